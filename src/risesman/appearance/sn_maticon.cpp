// Material icons: the small built-in scenes in which material entities,
// decals and the shader entities of the four material classes render their
// 48 x 48 icons (a sphere on a checkered floor between two walls, lit by an
// ambient and a spot light, and a flat square seen from above for wrapped
// images), built once on first use and kept in the materials' area.

#include <string.h>

#include "quarn/rigeom.h"
#include "quarn/riimage.h"
#include "quarn/rimaterial.h"
#include "quarn/ripoly.h"
#include "quarn/risysref.h"
#include "quarn/riview.h"
#include "risesman/tree/smcopy.h"
#include "risesman/core/smint.h"
#include "risesman/appearance/smmat.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"
#include "risesman/views/smsview.h"

// The kinds the scenes are made of, reached through weak references: while
// one of them is absent no scene set can be made and no icon rendered.
extern "C" {
// The shader class of a shader entity's description (sn_mat.cpp).
RtNat32 RiShaderEntityGetClass(ShaderEntity *record);
}

// Two independent sets of entities: sphere, scene and view serve ordinary materials, while plane,
// wiMaterial, wiScenery and wiView serve wrapped images. The fields may be null while the set is
// being built, so the record is zeroed first and a half-built set can be handed to
// RiMaterialIconScenesDestroy.
struct MaterialIconScenes {
    RtEntity *sphere;
    RtEntity *scene;
    RtEntity *view;
    RtEntity *plane;
    RtEntity *wiMaterial;
    RtEntity *wiScenery;
    RtEntity *wiView;
};

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtStatus NO_MEMORY = RI_ERR_NO_MEMORY;
constexpr RtNat32 ATTACH_QUIET = 0x40030000u;
constexpr RtNat32 QUIET_DESTROY = 0x40000001u;
// First of four consecutive shader classes. materialEntity adds the slot number 0 to 3, which
// gives 0x50001 to 0x50004, and RiShaderEntityIconRender accepts that same range.
constexpr RtNat32 COLOUR_CLASS = 0x50001u;
constexpr RtNat32 TEXTURE_SPACE_CLASS = 0x50005u;
constexpr RtNat32 LIGHT_CLASS = 0x50008u;
// Compared with the index variable of a material's colour component to choose the flat scene
// instead of the sphere.
constexpr RtNat32 WRAPPED_IMAGE_INDEX = 25;
constexpr RtNat32 VIEW_UPDATE = 0xB08001u;
constexpr RtNat32 VIEW_SHOW = 0xB08003u;
constexpr RtNat32 VIEW_FLAGS = 0xB0800Bu;
constexpr RtNat32 VIEW_METHOD = 0xB08014u;
constexpr RtNat32 VIEW_WIDTH = 0xB08015u;
constexpr RtNat32 VIEW_HEIGHT = 0xB08016u;
constexpr RtNat32 VIEW_OUTPUT = 0xB08018u;
constexpr RtNat32 VIEW_SCENE = 0xB08408u;
constexpr RtNat32 PRIMITIVE_FLAGS = 0xA0C001u;
constexpr RtInt32 ICON_SIZE = 48;

// Null until the session state exists and its shader pool is set, so the entry points below can
// refuse work before the area has started.
RtSmMaterialState *area() { return smState && smState->materials.shaderPool ? &smState->materials : nullptr; }
const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// The pointer p is used for RI_TYPE_GENERICPTR alone. With other types n goes into the 32-bit
// member, so a double or a vector cannot be set through this helper.
RtStatus setVariable(RtEntity *e, RtNat32 id, RtType type, RtNat32 n, void *p = nullptr) {
    RtData d{};
    d.type = type;
    if (type == RI_TYPE_GENERICPTR) d.u.ptr = p;
    else d.u.n32 = n;
    return RiEntitySetVariableBody(e, id, &d);
}

// Takes charge of the child: when the kernel refuses the link, the child is destroyed here. After
// a false result the caller must drop its pointer and not destroy the child again.
bool attach(RtEntity *child, RtEntity *parent) {
    if (smEntityGone(child) || smEntityGone(parent)) return false;
    // The detach flag is kept only for a child that already has a parent to be detached from.
    const RtNat32 how = child->parent ? ATTACH_QUIET : (ATTACH_QUIET & ~RI_SET_ENTITY_DETACH);
    if (RI_STATUS_FAILED(RiEntitySetEntityBody(child, parent, nullptr, how))) {
        smEntityDestroy(child, QUIET_DESTROY);
        return false;
    }
    return true;
}

void setFloat(RtShader *s, const char *name, RtDouble v) {
    RtData d{};
    d.type = RI_TYPE_FLOAT;
    d.u.d = v;
    RiShaderSetArg(s, name, &d);
}

void setPoint(RtShader *s, const char *name, RtDouble x, RtDouble y, RtDouble z) {
    RtData d{};
    d.type = RI_TYPE_POINT;
    d.u.dv[0] = x;
    d.u.dv[1] = y;
    d.u.dv[2] = z;
    RiShaderSetArg(s, name, &d);
}

// A square corner list in world coordinates, passed as the one vertex property. The result may be
// null, which primitiveEntity accepts.
RtPrim *polygon(const RtPoint points[4]) {
    RtPropertyId world = RI_VERT_WORLD;
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = (void *)points;
    return RiPrimitiveCreatePolygon(4, 1, &world, &d);
}

// A primitive entity of one kernel primitive, flagged for the icon scenes.
RtEntity *primitiveEntity(const char *name, RtPrim *prim) {
    // Lets callers pass the result of a create call straight in without testing it first.
    if (!prim) return nullptr;
    RtEntity *e = RiPrimitiveEntityCreate(text(name), 2, prim);
    if (!e) {
        // No entity took the primitive over, so it has to be freed here.
        RiPrimitiveDestroy(prim);
        return nullptr;
    }
    setVariable(e, PRIMITIVE_FLAGS, RI_TYPE_BITFIELD, 0x40000002u);
    return e;
}

// The callback sets the shader's arguments before the entity is made round it. A null callback
// leaves the prototype's own argument values.
RtEntity *textureSpace(const char *name, const char *prototype, void (*arguments)(RtShader *)) {
    RtShader *s = RiShaderCreate(TEXTURE_SPACE_CLASS, prototype);
    if (!s) return nullptr;
    if (arguments) arguments(s);
    return RiTextureSpaceEntityCreate(text(name), s);
}

// A material entity whose kernel material has the given shaders.
RtEntity *materialEntity(const char *name, const char *const shaders[4], bool fromTemplate) {
    RtMaterial *m = fromTemplate ? nullptr : RiMaterialCreate();
    // Reached both when a template copy is asked for and when RiMaterialCreate gives nothing, so a
    // failed create falls back to a copy of the template.
    if (!m) m = RiMaterialCopy(RiMaterialTemplateCreate());
    if (!m) return nullptr;
    // Slot i belongs to class COLOUR_CLASS + i. A null name leaves that slot of the material as it
    // was, which differs from naming the "none" prototype.
    for (RtNat32 i = 0; i < 4; ++i)
        if (shaders[i]) RiMaterialSetShaderByPrototype(m, COLOUR_CLASS + i, shaders[i]);
    return RiMaterialEntityCreate(text(name), m);
}

// A session view of 48 x 48 pixels with a pinhole camera, showing a scene.
RtEntity *iconView(const char *name, const RtPoint from, const RtPoint to, const RtVector up, RtEnum projection,
                   RtDouble dimension, RtEntity *scene, RtNat32 method) {
    RtView view = RiViewCreate();
    if (!view) return nullptr;
    RiViewSetPinhole(view, from, to, up, projection, dimension);
    RtEntity *e = RiSessionViewEntityCreate(text(name), 1, nullptr, nullptr, view);
    if (!e) {
        // The kernel view has no owner yet when the session view cannot be made.
        RiViewDestroy(view);
        return nullptr;
    }
    setVariable(e, VIEW_SCENE, RI_TYPE_GENERICPTR, 0, scene);
    setVariable(e, VIEW_WIDTH, RI_TYPE_NAT32, ICON_SIZE);
    setVariable(e, VIEW_HEIGHT, RI_TYPE_NAT32, ICON_SIZE);
    setVariable(e, VIEW_METHOD, RI_TYPE_ENUM, method);
    return e;
}

// Takes the pointer by reference so that the field is cleared as well, whether or not the entity
// was still there.
void destroyEntity(RtEntity *&e) {
    if (!smEntityGone(e)) smEntityDestroy(e, QUIET_DESTROY);
    e = nullptr;
}

// Builds the sphere scene into s; false when a part cannot be made.
bool buildSphereScene(MaterialIconScenes *s) {
    // Stored in the record at once, so that a failure in a later step still lets
    // RiMaterialIconScenesDestroy find the scene. The scenery and the light studio have no field
    // of their own and are reached through it.
    s->scene = RiSceneEntityCreate(text("$Material scene"));
    if (!s->scene) return false;
    RtEntity *scenery = RiSceneryEntityCreate(text("$Material scenery"), 0);
    if (!attach(scenery, s->scene)) return false;
    setVariable(scenery, 0x90C001u, RI_TYPE_BITFIELD, 0x2000u);
    setVariable(scenery, 0x90800Bu, RI_TYPE_NAT32, 0);
    setVariable(scenery, 0x90800Au, RI_TYPE_NAT32, 0);
    // A floor of 2.8 by 2.8 at height 0, centred on the origin.
    static const RtPoint BASE[4] = {{1.4, -1.4, 0}, {1.4, 1.4, 0}, {-1.4, 1.4, 0}, {-1.4, -1.4, 0}};
    RtEntity *base = primitiveEntity("$Material icon base", polygon(BASE));
    if (!attach(base, scenery)) return false;
    static const char *const CHECKER[4] = {"wrapped checker", "plastic", nullptr, nullptr};
    if (!attach(materialEntity("$Material icon checker base", CHECKER, false), base)) return false;
    RtEntity *space = textureSpace("$Material icon tex-sp", "arbitrary plane", [](RtShader *t) {
        // The origin is the floor corner at x = y = 1.4, so moving or resizing BASE means changing
        // this point too.
        setPoint(t, "origin", 1.4, 1.4, 0);
        setFloat(t, "scale", 1.12);
    });
    if (!attach(space, base)) return false;
    // The first wall stands on y = -1.4 and the second on x = -1.4, both from height 0 to 2.8.
    // They meet at the corner opposite the camera, which looks in from positive x and y.
    static const RtPoint WALL1[4] = {{1.4, -1.4, 0}, {-1.4, -1.4, 0}, {-1.4, -1.4, 2.8}, {1.4, -1.4, 2.8}};
    static const RtPoint WALL2[4] = {{-1.4, -1.4, 0}, {-1.4, 1.4, 0}, {-1.4, 1.4, 2.8}, {-1.4, -1.4, 2.8}};
    RtPrim *w1 = polygon(WALL1), *w2 = polygon(WALL2);
    RtGenericReference *ring = w1 && w2 ? RiGenericReferenceCreate(w1) : nullptr;
    // Both walls go into one reference list, so a single primitive entity carries them and one
    // material or flag setting covers the pair.
    if (ring) ring = RiGenericReferenceAppend(ring, RiGenericReferenceCreate(w2));
    RtEntity *sides = ring ? RiPrimitiveEntityCreate(text("$Material icon sides"), 3, ring) : nullptr;
    if (!sides) {
        // Without an entity nothing owns the walls. The list is released with no callback for its
        // data, and the primitives are then freed one by one, since either may exist without the
        // other.
        if (ring) RiGenericReferenceDestroy(ring, nullptr);
        if (w1) RiPrimitiveDestroy(w1);
        if (w2) RiPrimitiveDestroy(w2);
        return false;
    }
    setVariable(sides, PRIMITIVE_FLAGS, RI_TYPE_BITFIELD, 0x40000002u);
    if (!attach(sides, scenery)) return false;
    RtEntity *studio = RiLightStudioEntityCreate(text("$Material icon studio"));
    if (!attach(studio, s->scene)) return false;
    setVariable(studio, 0x60800Au, RI_TYPE_NAT32, 0);
    setVariable(studio, 0x60C001u, RI_TYPE_BITFIELD, 0x40000010u);
    RtShader *ambient = RiShaderCreate(LIGHT_CLASS, "ambient");
    if (!ambient || !attach(RiLightEntityCreate(text("$Material icon ambient"), ambient), studio)) return false;
    RtShader *spot = RiShaderCreate(LIGHT_CLASS, "spot");
    if (!spot) return false;
    setPoint(spot, "location", 1, 5, 3);
    // The point (0, 0, 1) is also the camera's target and the centre of the spherical texture
    // space below. Keep the three in step when the sphere moves.
    setPoint(spot, "to", 0, 0, 1);
    RtData on{};
    on.type = RI_TYPE_BOOLEAN;
    on.u.n32 = 1;
    RiShaderSetArg(spot, "shadows", &on);
    if (!attach(RiLightEntityCreate(text("$Material icon spot"), spot), studio)) return false;
    static const RtPoint FROM = {2.0, 1.75, 1.8}, TO = {0, 0, 1};
    static const RtVector UP = {0, 0, 1};
    s->view = iconView("$Material icon view", FROM, TO, UP, 2, 60, s->scene, 0x200002u);
    if (!s->view) return false;
    s->sphere = primitiveEntity("$Material icon sphere", RiSimpleShapeCreate(3, 0, 0.9, 0, 0, 1.0, nullptr));
    if (!s->sphere) return false;
    // The sphere is never attached to the scene entity. It is handed to the view by this action,
    // which is why the record keeps it and destroys it separately.
    RiEntityActionBody(s->view, VIEW_SHOW, 4, 255, s->sphere);
    RtEntity *sphereSpace = textureSpace("$Material icon sph tex-sp", "spherical", [](RtShader *t) {
        setPoint(t, "centre point", 0, 0, 1);
        setPoint(t, "origin", 1, 0, 1);
    });
    return attach(sphereSpace, s->sphere);
}

// No light is made for this scene; its material uses the "constant" shader in the second slot. The
// camera looks straight down on the middle of a unit square.
bool buildPlaneScene(MaterialIconScenes *s) {
    s->wiScenery = RiSceneryEntityCreate(text("$Material icon wi-scene"), 1);
    if (!s->wiScenery) return false;
    static const RtPoint FROM = {0.5, 0.5, 1.0}, TO = {0.5, 0.5, 0};
    // The line of sight runs along z, so up must be another axis; z would be parallel to it and
    // give no orientation.
    static const RtVector UP = {0, 1, 0};
    s->wiView = iconView("$Material icon wi-view", FROM, TO, UP, 1, 1.0, s->wiScenery, 0x200001u);
    if (!s->wiView) return false;
    setVariable(s->wiView, VIEW_FLAGS, RI_TYPE_BITFIELD, 0x40000420u);
    static const RtPoint SQUARE[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    s->plane = primitiveEntity("$Material icon plane", polygon(SQUARE));
    if (!s->plane) return false;
    RiEntityActionBody(s->wiView, VIEW_SHOW, 4, 255, s->plane);
    static const char *const WRAPPED[4] = {"wrapped image", "constant", "none", "none"};
    // Kept in the record because RiMaterialIconRender hangs a reference to the real colour
    // component under this material.
    s->wiMaterial = materialEntity("$Material icon wi-mat", WRAPPED, false);
    if (!attach(s->wiMaterial, s->plane)) {
        // attach destroys a child it cannot link, so the field is cleared to keep the later
        // cleanup from using a dead pointer.
        s->wiMaterial = nullptr;
        return false;
    }
    return attach(textureSpace("$Material icon plane tex-sp", "arbitrary plane", nullptr), s->plane);
}

// The colour component of a material entity, resolved when missing.
RtEntity *colourComponent(RtEntity *material) {
    RtEntityClass *c = smEntityGone(material) ? nullptr : material->body->entityClass;
    // A class need not supply a children callback; without one the material counts as having no
    // colour component and gets the sphere icon.
    auto children = c ? (RtEntityChildrenFunc)c->callbacks[RI_ENTITY_CB_CHILDREN] : nullptr;
    if (!children || !material->body->instance) return nullptr;
    RtEntityRef *list = nullptr;
    children(material, material->body->instance, RiEntityMaskFromType(192), RI_CHILDREN_HIDDEN, &list);
    // Takes the first entry of the list. The list belongs to this function and is destroyed, while
    // the returned entity is merely borrowed.
    RtEntity *found = list ? list->entity : nullptr;
    RiEntityRefDestroyBody(list);
    return found;
}

} // namespace

extern "C" {

MaterialIconScenes *RiMaterialIconScenesCreate(void) {
    if (!area()) return nullptr;
    auto *s = (MaterialIconScenes *)RiAllocate(sizeof(MaterialIconScenes));
    if (!s) return nullptr;
    // RiMaterialIconScenesDestroy reads all seven fields, so those not reached by a failed build
    // must be null.
    memset(s, 0, sizeof *s);
    if (!buildSphereScene(s) || !buildPlaneScene(s)) {
        RiMaterialIconScenesDestroy(s);
        return nullptr;
    }
    return s;
}

// Frees the record itself but does not touch the area's iconScenes field, so a caller that got the
// set from there has to clear it.
RtStatus RiMaterialIconScenesDestroy(MaterialIconScenes *s) {
    if (!s) return BAD;
    destroyEntity(s->sphere);
    destroyEntity(s->scene);
    destroyEntity(s->view);
    destroyEntity(s->plane);
    destroyEntity(s->wiMaterial);
    destroyEntity(s->wiScenery);
    destroyEntity(s->wiView);
    RiDeallocate(s);
    return RI_OK;
}

RtStatus RiMaterialIconRender(RtEntity *material, RtImage **slot) {
    RtSmMaterialState *a = area();
    if (!a || !slot || smEntityGone(material)) return BAD;
    // Built on the first request and shared by later ones. A failed build leaves the field null,
    // so the next request tries again.
    if (!a->iconScenes) a->iconScenes = RiMaterialIconScenesCreate();
    MaterialIconScenes *s = a->iconScenes;
    if (!s) return NO_MEMORY;
    RtImage *image = RiImageCreate();
    if (!image) return NO_MEMORY;
    RtEntity *colour = colourComponent(material);
    RtData index{};
    // Flat needs all three: a colour component, a readable index, and the index 25. Anything else
    // falls back to the sphere.
    const bool flat = colour && RiEntityGetVariableBody(colour, RI_SHADER_ENTITY_VAR_INDEX, &index) == RI_OK &&
                      index.u.n32 == WRAPPED_IMAGE_INDEX;
    RtEntity *view = flat ? s->wiView : s->view;
    // The flat scene refers to the colour component alone and places it under wiMaterial; the
    // sphere refers to the whole material.
    RtEntity *reference = flat ? RiReferenceEntityCreate(text("$Material icon wi-ref"), nullptr, colour)
                               : RiReferenceEntityCreate(text("$Material icon ref"), nullptr, material);
    if (!reference || !attach(reference, flat ? s->wiMaterial : s->sphere)) {
        RiImageDestroy(image);
        return NO_MEMORY;
    }
    // The output image must be set before the update action, which renders into it.
    RtStatus status = setVariable(view, VIEW_OUTPUT, RI_TYPE_GENERICPTR, 0, image);
    if (!RI_STATUS_FAILED(status)) status = RiEntityActionBody(view, VIEW_UPDATE, 0);
    if (RI_STATUS_FAILED(status)) {
        // Takes the image away from the view before it is destroyed, so that the view keeps no
        // pointer to freed memory.
        setVariable(view, VIEW_OUTPUT, RI_TYPE_GENERICPTR, 0, nullptr);
        RiImageDestroy(image);
        return status;
    }
    // The old icon is given up only after a successful render; on the failure paths above the
    // caller's slot stays unchanged.
    if (*slot && *slot != image) RiImageDestroy(*slot);
    *slot = image;
    return status;
}

RtStatus RiShaderEntityIconRender(RtEntity *entity, ShaderEntity *record) {
    RtSmMaterialState *a = area();
    if (!a || !record || !record->description) return BAD;
    const RtNat32 cls = RiShaderEntityGetClass(record);
    if (cls < COLOUR_CLASS || cls > COLOUR_CLASS + 3) return BAD;
    // One carrier material serves all shader entities. It is made on first use and made again if
    // it has been destroyed in the meantime.
    if (smEntityGone(a->componentMaterial)) {
        static const char *const COMPONENT[4] = {"plain", "matte", "none", "none"};
        a->componentMaterial = materialEntity("$Comp material", COMPONENT, false);
        if (!a->componentMaterial) return NO_MEMORY;
    }
    RtEntity *reference = RiReferenceEntityCreate(text("$Component ref"), nullptr, entity);
    if (!reference) return NO_MEMORY;
    // The reference is new and has no parent, so the detach flag is left out, as in attach.
    if (RI_STATUS_FAILED(RiEntitySetEntityBody(reference, a->componentMaterial, nullptr,
                                               ATTACH_QUIET & ~RI_SET_ENTITY_DETACH))) {
        smEntityDestroy(reference, QUIET_DESTROY);
        return BAD;
    }
    const RtStatus status = RiMaterialIconRender(a->componentMaterial, &record->icon);
    // Removed whether or not the render succeeded, so that the next shader entity does not find
    // this one still under the shared material.
    if (!smEntityGone(reference)) smEntityDestroy(reference, QUIET_DESTROY);
    return status;
}

} // extern "C"
