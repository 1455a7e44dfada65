// The kernel-only layer of the typed entity wrappers: placing a light on the
// selected geometry, merging materials and radiosity references with the
// session's ones of the same name, and building a primitive entity from
// kernel primitives. A wrapper never creates or destroys its own entity.
#include "quarnfw/rcextyped.h"

#include "quarn/rishaddb.h"
#include "quarn/rixform.h"
#include "quarnfw/rcexapp.h"
#include "quarnfw/rcexfind.h"
#include "quarnfw/rcexselect.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rfapp.h"
#include "rcexint.h"

namespace {

constexpr RtNat32 VAR_FLAGS = 0x8009u;
constexpr RtNat32 VAR_SHADER_INDEX = 0x8045u;
constexpr RtNat32 VAR_SHADER = 0x400001u;
constexpr RtNat32 VAR_PRIMITIVE_PRIM = 0xA00002u;
constexpr RtNat32 VAR_PRIMITIVE_FLAGS = 0xA0C001u;
constexpr RtNat32 VAR_SESSION_MATERIALS = 0xC08403u;
constexpr RtNat32 VAR_SESSION_RADIOSITY_REFS = 0xC08410u;
constexpr RtNat32 ACTION_QUERY_ARG = 10u;
// The same number as VAR_FLAGS, but this one is the action passed to RiEntityAction, while
// VAR_FLAGS is a variable id passed to RiEntitySetVariable.
constexpr RtNat32 ACTION_SET_ARG = 0x8009u;
constexpr RtNat32 QUERY_ARG_VALUE = 0x170002u;
constexpr RtNat32 QUERY_ARG_SUPPLIER = 0x170009u;
constexpr RtNat32 QUERY_ARG_IDS = 0x170027u;
constexpr RtNat32 PRIMITIVE_FROM_LIST = 3u;
constexpr RtNat32 ATTACH_FLAGS = 0x30000u;
constexpr uint32_t ROLE_COLOUR = 192u;
constexpr uint32_t ROLE_DISPLACEMENT = 195u;
constexpr uint32_t CHANGE_LIGHT_PLACED = 0x20u;
constexpr uint32_t CHANGE_MATERIAL_MERGED = 168u;
constexpr uint32_t CHANGE_RADIOSITY_REF_MERGED = 160u;

RcExApp *theApp() { return RcExApp::GetRcExApp(); }


// Without an application object the change goes unreported and the caller carries on.
void announce(RtEntity *entity, uint32_t changes) {
    if (RcExApp *app = theApp()) app->EntityChanged(entity, changes);
}

// A null entity counts as unreadable, so callers can pass a lookup result straight in without
// testing it first.
bool readVariable(RtEntity *entity, RtNat32 id, RtData *value) {
    return entity && !RI_STATUS_FAILED(RiEntityGetVariable(entity, id, value));
}

// The shader-table index (low 16 bits), or -1 when unreadable.
int32_t shaderIndexOf(RtEntity *entity) {
    // For example 0x0001005D gives 93. A masked index lies between 0 and 65535, so the -1 of an
    // unreadable entity can match no shader index asked for.
    RtData value{};
    return readVariable(entity, VAR_SHADER_INDEX, &value) ? (int32_t)(value.u.n32 & 0xFFFFu) : -1;
}

// The update is an instruction and not the new value of the word: bit 30 adds the other bits given
// and bit 31 clears them. So 0x40000002 sets bit 0x2, 0x80000002 clears it, and the remaining bits
// of the variable stay as they are.
RtStatus setBits(RtEntity *entity, RtNat32 id, RtNat32 update) {
    RtData value{};
    value.type = RI_TYPE_BITFIELD;
    value.u.n32 = update;
    return RiEntitySetVariable(entity, id, &value);
}

// The entity's first child of a role (an entity type).
RtEntity *firstChildOfRole(RtEntity *entity, uint32_t role) {
    // The child still belongs to its parent and must not be destroyed by the caller. Null means
    // that there is no child of that type.
    RcExEntityExpand children(entity);
    return children.BeginExpansion(0, role, 0);
}

// Finds at most one entity of the type and name directly in a session
// repository.
RtEntity *findInRepository(RtEntity *session, RtNat32 repositoryId, uint32_t type, const RcString &name) {
    // Null covers three cases alike: the repository variable cannot be read, it is empty, or
    // nothing in it has this type and name.
    RtData repository{};
    if (!readVariable(session, repositoryId, &repository) || !repository.u.ptr) return nullptr;
    RcExEntityFind find((RtEntity *)repository.u.ptr);
    return find.BeginFind(name.c_str(), 0, type, nullptr, 0, 0, 1);
}

// Clears the kept-by-merges bit of the copy's component of a role when the
// wrapped material's component of that role runs the same shader with the
// same arguments: the copy's component then replaces nothing that matters,
// and the existing one stays.
void unmarkEqualComponent(RtEntity *mine, RtEntity *copy, uint32_t role, int32_t shaderIndex) {
    // Each early return leaves the bit set, so in doubt the incoming component still takes part in
    // the merge as it would without this call.
    RtEntity *own = firstChildOfRole(mine, role);
    if (!own || shaderIndexOf(own) != shaderIndex) return;
    RtEntity *incoming = firstChildOfRole(copy, role);
    if (!incoming || shaderIndexOf(incoming) != shaderIndex) return;
    RtData a{}, b{};
    if (!readVariable(own, VAR_SHADER, &a) || !readVariable(incoming, VAR_SHADER, &b)) return;
    // Starts at a value that means different, so that components count as equal only when the
    // comparison has written a zero.
    RtInt32 differing = -1;
    if (RI_STATUS_FAILED(RiShaderCompare((RtShader *)a.u.ptr, (RtShader *)b.u.ptr, &differing, nullptr)) ||
        differing != 0)
        return;
    // Clears bit 0x20000. The change lands on the copy made by MergeMaterial, so the material the
    // caller passed in keeps its own flags.
    setBits(incoming, VAR_FLAGS, 0x80020000u);
}

// A light's shader-table index, the argument that places it and whether
// that argument takes the primitive (else the centre point); the two
// studio kinds set it on the entity that supplies another argument.
struct LightPlacement {
    int32_t shaderIndex;
    RtNat32 argument;
    bool primitive;
    // Zero means that the argument sits on the light itself.
    RtNat32 supplier;
};
// Two rows traced: a light with shader index 93 gets the box centre in its argument 96. A light
// with index 925 is first asked which entity supplies its argument 926, and that entity then gets
// the primitive in its argument 574. A light whose index is not listed is left unchanged.
constexpr LightPlacement LIGHT_PLACEMENTS[] = {
    {93, 96, false, 0},    {107, 110, false, 0}, {122, 125, false, 0}, {587, 607, false, 0},
    {573, 574, true, 0},   {920, 922, true, 0},  {925, 574, true, 926}, {928, 574, true, 929},
};

} // namespace

// ---- Decals, texture spaces, schemes ------------------------------------------------

RcExStdDecal::~RcExStdDecal() = default;
RtStatus RcExStdDecal::SetEntity(RtEntity *entity) { return RcExEntity::SetEntity(entity); }

RcExStdTextureSpace::~RcExStdTextureSpace() = default;
RtStatus RcExStdTextureSpace::SetEntity(RtEntity *entity) { return RcExEntity::SetEntity(entity); }

RcExStdScheme::~RcExStdScheme() = default;

// ---- Lights ----------------------------------------------------------------------------

RcExStdLight::~RcExStdLight() = default;
RtStatus RcExStdLight::SetEntity(RtEntity *entity) { return RcExEntity::SetEntity(entity); }

// The status is 0 on every path, also when nothing is selected or the light is of an unlisted
// kind, so a caller cannot tell from it whether the light was placed.
RtStatus RcExStdLight::AttachLightToSelectedGeometry(RcExRenderView *view) {
    RcExPrimTravTool tool(nullptr, view);
    // Rendering stops before the scene is read or changed, even if it then turns out that nothing
    // is selected.
    RcExCancelRender();
    RtGeomReference *selection = tool.BeginSelectedPrimitives();
    // Just the first selected primitive counts; a larger selection does not move the light to a
    // common centre.
    RtPrim *prim = selection ? (RtPrim *)selection->entity : nullptr;
    if (!prim || !m_entity) return 0;
    double box[6];
    // The box is required for the kinds that take the primitive too, so a primitive without one
    // places no light.
    if (!RcExPrimitiveBox(prim, box)) return 0;
    const int32_t index = shaderIndexOf(m_entity);
    for (const LightPlacement &place : LIGHT_PLACEMENTS) {
        if (place.shaderIndex != index) continue;
        RtEntity *target = m_entity;
        if (place.supplier) {
            RtData supplier{};
            if (RI_STATUS_FAILED(
                    RiEntityAction(m_entity, ACTION_QUERY_ARG, place.supplier, QUERY_ARG_SUPPLIER, &supplier)) ||
                !supplier.u.ptr)
                return 0;
            // From here on the supplying entity stands in for the light, both for the argument and
            // for the change notice.
            target = (RtEntity *)supplier.u.ptr;
        }
        RtData value{};
        if (place.primitive) {
            value.type = RI_TYPE_GENERICPTR;
            value.u.ptr = prim;
        } else {
            value.type = RI_TYPE_POINT;
            // The box holds two bounds for each axis side by side, x in 0 and 1, y in 2 and 3, z
            // in 4 and 5. Bounds of 2 and 6 in x give a centre of 4.
            for (int axis = 0; axis < 3; ++axis) value.u.dv[axis] = (box[2 * axis] + box[2 * axis + 1]) * 0.5;
        }
        RiEntityAction(target, ACTION_SET_ARG, place.argument, &value);
        announce(target, CHANGE_LIGHT_PLACED);
        return 0;
    }
    return 0;
}

// ---- Materials -------------------------------------------------------------------------

RcExStdMaterial::~RcExStdMaterial() = default;
RtStatus RcExStdMaterial::SetEntity(RtEntity *entity) { return RcExEntity::SetEntity(entity); }

// Walks the main primitives and puts the wrapped material on each one whose present material has
// the same name. Primitives without a material are passed over and get none.
RtStatus RcExStdMaterial::ReplaceSameNameMaterialsOnPrimsInSession(RcExSession *session) {
    RcExPrimTravTool tool(session, nullptr);
    if (!tool.BeginMainPrimitives()) return 0;
    const RcString name = GetName();
    RtEntity *reference = nullptr;
    for (RtPrim *prim = tool.GetNextMainPrimitive(); prim; prim = tool.GetNextMainPrimitive()) {
        RtEntity *material = RiPrimitiveGetEntity(prim, RC_EX_KIND_MATERIAL);
        if (!material) continue;
        // A short-lived wrapper, used just to read the name for the comparison.
        RcExMaterial other(material);
        if (other.GetName() != name) continue;
        RiPrimitiveSetEntity(prim, RC_EX_KIND_MATERIAL, m_entity);
        if (!reference && RiEntityIsType(material, RC_EX_KIND_REFERENCE)) reference = material;
    }
    // This has to wait until the walk is over: several primitives may carry the same reference,
    // and the loop reads the name of each one it meets.
    if (reference) RiEntityDestroy(reference);
    return 0;
}

// The session's material is the one that changes; the wrapped one serves as the source. The result
// is 2 when there is nothing to merge with, otherwise that of MergeMaterial.
RtStatus RcExStdMaterial::MergeWithSameNameMaterialInSession(RcExSession *session) {
    if (!m_entity || !session) return 2;
    RtEntity *found =
        findInRepository(session->GetRtEntity(), VAR_SESSION_MATERIALS, RC_EX_KIND_MATERIAL, GetName());
    if (!found) return 2;
    RcExMaterial same(found);
    return same.MergeMaterial(this);
}

RtStatus RcExStdMaterial::MergeMaterial(RcExStdMaterial *other) {
    if (!other || !m_entity || !other->m_entity) return 0;
    // A copy is needed for two reasons: the merge consumes what it is given, and
    // unmarkEqualComponent changes flags on it. The other wrapper's entity stays whole.
    RtEntity *copy = RiEntityCopy(other->m_entity, nullptr);
    if (!copy) return 0;
    // Components are compared just when both run the shader index given here, 25 for colour and
    // 284 for displacement. With other shaders the incoming component keeps its bit.
    unmarkEqualComponent(m_entity, copy, ROLE_COLOUR, 25);
    unmarkEqualComponent(m_entity, copy, ROLE_DISPLACEMENT, 284);
    RcApplication *framework = RfApp();
    // The metric is 1 for the length of the merge and back to 0 before announce runs, so the
    // single notice at the end goes out with it off. A return added between the two calls would
    // leave it on.
    if (framework) framework->SetMetrics(RC_METRIC_NO_ENTITY_CHANGED, 1);
    // The merge takes the copy.
    RiEntityMerge(m_entity, copy, RI_ENTITY_MASK_ENTITIES, 0);
    if (framework) framework->SetMetrics(RC_METRIC_NO_ENTITY_CHANGED, 0);
    announce(m_entity, CHANGE_MATERIAL_MERGED);
    return 0;
}

// ---- Radiosity references -------------------------------------------------------------

RcExStdRadiosityRef::~RcExStdRadiosityRef() = default;
RtStatus RcExStdRadiosityRef::SetEntity(RtEntity *entity) { return RcExEntity::SetEntity(entity); }

// Asks the source for the list of its argument ids, then reads and sets the arguments one by one.
// An empty list is a success with nothing to do.
RtStatus RcExStdRadiosityRef::EntityCopyArgs(RtEntity *to, RtEntity *from) {
    RtData listed{};
    RtStatus status = RiEntityAction(from, ACTION_QUERY_ARG, (RtNat32)0, QUERY_ARG_IDS, &listed);
    if (RI_STATUS_FAILED(status)) return status;
    const auto *ids = (const RtNat16 *)listed.u.arr.data;
    if (!ids || listed.u.arr.count == 0) return 0;
    status = 0;
    for (RtNat32 i = 0; i < listed.u.arr.count; ++i) {
        RtData value{};
        // The statuses are combined bit by bit, so a non-zero result says that some step reported
        // something, but not which step or which code.
        status |= RiEntityAction(from, ACTION_QUERY_ARG, (RtNat32)ids[i], QUERY_ARG_VALUE, &value);
        status |= RiEntityAction(to, ACTION_SET_ARG, (RtNat32)ids[i], &value);
    }
    return status;
}

RtStatus RcExStdRadiosityRef::MergeWithSameNameRadiosityRefInSession(RcExSession *session) {
    if (!m_entity || !session) return 2;
    RtEntity *found = findInRepository(session->GetRtEntity(), VAR_SESSION_RADIOSITY_REFS,
                                       RC_EX_KIND_RADIOSITY_REF, GetName());
    // The search may return the wrapped entity itself when it already lies in the repository;
    // copying its arguments onto itself and announcing that would be pointless.
    if (found && found != m_entity) {
        EntityCopyArgs(found, m_entity);
        announce(found, CHANGE_RADIOSITY_REF_MERGED);
    }
    return 2;
}

// ---- Primitives ------------------------------------------------------------------------

RcExStdPrimitive::RcExStdPrimitive(RtEntity *entity, RtPrim *prim, RtGeomReference *list)
    : RcExEntity(entity), m_prim(prim), m_list(list ? RiPrimitiveReferenceCopy(list, 0) : nullptr) {}

// Each wrapper holds its own copy of the reference list, because each destroys its list at the
// end. The primitive pointer is merely shared.
RcExStdPrimitive::RcExStdPrimitive(const RcExStdPrimitive &other)
    : RcExBase(other), RcExEntity(other), m_prim(other.m_prim),
      m_list(other.m_list ? RiPrimitiveReferenceCopy(other.m_list, 0) : nullptr) {}

RcExStdPrimitive &RcExStdPrimitive::operator=(const RcExStdPrimitive &other) {
    if (this == &other) return *this;
    RcExEntity::operator=(other);
    // The new list is copied before the old one is released, and the self-assignment test above
    // keeps the source list from being destroyed here.
    RtGeomReference *list = other.m_list ? RiPrimitiveReferenceCopy(other.m_list, 0) : nullptr;
    if (m_list) RiPrimitiveReferenceDestroy(m_list, 0);
    m_list = list;
    m_prim = other.m_prim;
    return *this;
}

RcExStdPrimitive::~RcExStdPrimitive() {
    if (m_list) RiPrimitiveReferenceDestroy(m_list, 0);
    m_list = nullptr;
}

RtStatus RcExStdPrimitive::SetEntity(RtEntity *entity) { return RcExEntity::SetEntity(entity); }

// Stores the pointer without taking ownership. A reference list, if set, takes precedence over it
// in PreparePrims and CreatePrimitiveEntity.
RtStatus RcExStdPrimitive::SetPrim(RtPrim *prim) {
    m_prim = prim;
    return 0;
}

RtPrim *RcExStdPrimitive::GetPrim() { return m_prim; }

// The caller keeps its list, as a copy is stored. Null drops the present list. If the copy cannot
// be made, the present list stays in place and an error comes back.
RtStatus RcExStdPrimitive::SetPrimitiveRef(RtGeomReference *list) {
    RtGeomReference *copy = list ? RiPrimitiveReferenceCopy(list, 0) : nullptr;
    if (list && !copy) return 0x40000006u;
    if (m_list) RiPrimitiveReferenceDestroy(m_list, 0);
    m_list = copy;
    return 0;
}

// Hands out the wrapper's own list, not a copy. The pointer goes stale with the next
// SetPrimitiveRef, assignment or successful CreatePrimitiveEntity, and when the wrapper ends.
RtGeomReference *RcExStdPrimitive::GetPrimitiveRef() { return m_list; }

// Reads the geometry from the kernel entity, whereas GetPrim returns the pointer stored in the
// wrapper; the two are independent.
RtPrim *RcExStdPrimitive::GetGeometry() {
    RtData value{};
    return readVariable(m_entity, VAR_PRIMITIVE_PRIM, &value) ? (RtPrim *)value.u.ptr : nullptr;
}

// Reports the material, texture space and radiosity reference of the first primitive. With
// requireSame the call fails with 2 if another primitive differs in one of them; with clearOthers
// the other primitives lose theirs. The outputs are written on success only, and each may be null.
RtStatus RcExStdPrimitive::PreparePrims(RtEntity **material, RtEntity **textureSpace, RtEntity **radiosityRef,
                                        int32_t clearOthers, int32_t requireSame) {
    static constexpr uint32_t kinds[3] = {RC_EX_KIND_MATERIAL, RC_EX_KIND_TEXTURE_SPACE, RC_EX_KIND_RADIOSITY_REF};
    RtGeomReference *list = m_list;
    RtGeomReference *made = nullptr;
    if (!list) {
        // A lone primitive gets a temporary list so that the code below has one form to deal with.
        // Each way out from here must release it.
        list = made = RiPrimitiveReferenceCreate(m_prim);
        if (!list) return 2;
    }
    auto *head = (RtPrim *)list->entity;
    RtEntity *found[3];
    for (int k = 0; k < 3; ++k) found[k] = head ? RiPrimitiveGetEntity(head, kinds[k]) : nullptr;
    if (requireSame) {
        // The list is a ring: the walk starts after the head and ends on coming back to it, so a
        // list of one node is not walked. The check comes before the clearing, so a refused call
        // has changed nothing.
        for (RtGeomReference *n = list->next; n != list; n = n->next)
            for (int k = 0; k < 3; ++k)
                if ((n->entity ? RiPrimitiveGetEntity((RtPrim *)n->entity, kinds[k]) : nullptr) != found[k]) {
                    if (made) RiPrimitiveReferenceDestroy(made, 0);
                    return 2;
                }
    }
    if (clearOthers)
        for (RtGeomReference *n = list->next; n != list; n = n->next)
            if (n->entity && n->entity != head)
                for (uint32_t kind : kinds) RiPrimitiveSetEntity((RtPrim *)n->entity, kind, nullptr);
    if (material) *material = found[0];
    if (textureSpace) *textureSpace = found[1];
    if (radiosityRef) *radiosityRef = found[2];
    if (made) RiPrimitiveReferenceDestroy(made, 0);
    return 0;
}

// Returns the wrapped entity if there is one. A newly built entity is handed to the caller and
// does not become the wrapped one.
RtEntity *RcExStdPrimitive::CreatePrimitiveEntity(int32_t copyEntities, int32_t requireSame) {
    if (m_entity) return m_entity;
    if (!m_prim && !m_list) return nullptr;
    RtEntity *linked[3] = {};
    if (PreparePrims(&linked[0], &linked[1], &linked[2], copyEntities, requireSame) != 0) return nullptr;
    // The entity gets a list of its own, so the wrapper still has its list and primitive if the
    // creation fails.
    RtGeomReference *data = m_list ? RiPrimitiveReferenceCopy(m_list, 0) : RiPrimitiveReferenceCreate(m_prim);
    if (!data) return nullptr;
    // The new entity takes the list and its primitives.
    RtEntity *made = RiEntityCreatePrimitive((RtConstGString) "Group", PRIMITIVE_FROM_LIST, data);
    if (!made) return nullptr;
    // The primitives now belong to the new entity, so the wrapper lets go of them; a second call
    // finds nothing to build from and returns null.
    if (m_list) RiPrimitiveReferenceDestroy(m_list, 0);
    m_list = nullptr;
    m_prim = nullptr;
    // Bit 0x2 is set while the copies are attached and cleared again after the loop. References
    // are attached without it.
    if (copyEntities) setBits(made, VAR_PRIMITIVE_FLAGS, 0x40000002u);
    for (RtEntity *entity : linked) {
        if (!entity) continue;
        RtEntity *child = copyEntities ? RiEntityCopy(entity, nullptr) : RiEntityCreateReference(nullptr, entity);
        // An attached child belongs to the new entity; one that could not be attached has no owner
        // and is destroyed here.
        if (child && RI_STATUS_FAILED(RiEntitySetEntity(made, child, nullptr, ATTACH_FLAGS))) RiEntityDestroy(child);
    }
    if (copyEntities) setBits(made, VAR_PRIMITIVE_FLAGS, 0x80000002u);
    return made;
}
