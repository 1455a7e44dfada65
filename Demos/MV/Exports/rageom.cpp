// The host's geometry: modeller entities faceted into mesh primitives with
// a material and the shared texture space, the base-colour materials, and
// the session's shown geometry made from its views list.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>

#include "../DerivedClasses/rcexmvapp.h"
#include "../DerivedClasses/rcexmvsession.h"
#include "quarn/rimaterial.h"
#include "quarn/ripoly.h"
#include "quarn/rishaddb.h"
#include "rahostint.h"

namespace {

// Turns a modeller entity into one shaded mesh in two stages: the facets are first gathered into
// flat corner lists, then those lists become a single primitive that receives a material and the
// texture space. RaAddACISFacets drives this and puts the mesh on the session's complete list, and
// on the views list when asked. The views list only selects what is to be shown:
// RaUpdateSessionGeometry must run afterwards to copy it into the session's geometry. Materials
// and the texture space are looked up by name before being made, so meshes of one session share
// them. Both entry points cancel the running render before they touch the session's lists or
// geometry.
constexpr unsigned RA_OK = 0;
constexpr unsigned RA_FAILED = 2;
constexpr RtNat32 KIND_MATERIAL = 3;
constexpr RtNat32 KIND_TEXTURE_SPACE = 13;
constexpr RtShaderClass CLASS_TRANSPARENCY = 0x50003u;
constexpr RtShaderClass CLASS_TEXTURE_SPACE = 0x50005u;
constexpr RtNat32 ATTACH_UNDER_SESSION = 0x30000u;
constexpr RtNat32 ACTION_THUMBNAIL = 0x8001u;
constexpr RtInt32 SESSION_GEOMETRY_REPLACE = 4;
// Add (0x1) to the main list (0x4) copies (0x10) that the session owns
// (0x20): it destroys them when it replaces or drops its geometry.
constexpr RtInt32 SESSION_GEOMETRY_ADD_COPY = 0x35;
constexpr const char *DEFAULT_TEXTURE_SPACE = "Def Texture Space";

// Puts a backslash before each pattern character, so "a*b" becomes "a\*b". The name must not be
// null; RhFindEntityNamed checks that before calling.
std::string escapedPattern(const char *name) {
    std::string pattern;
    for (const char *c = name; *c; ++c) {
        if (*c == '*' || *c == '?' || *c == '\\') pattern += '\\';
        pattern += *c;
    }
    return pattern;
}

// The first mesh that needs the texture space makes it, and later ones find it by name. When it
// cannot be made the mesh simply stays without the link, as nothing is reported to the caller.
void linkTextureSpace(RcExMVSession *session, RtPrim *mesh) {
    RtEntity *space = RhFindEntityNamed(session->GetRepository(KIND_TEXTURE_SPACE), DEFAULT_TEXTURE_SPACE, 0);
    if (!space) {
        RtShader *shader = RiShaderCreate(CLASS_TEXTURE_SPACE, "local auto axis");
        // The entity takes the shader over, also when it is refused.
        space = shader ? RiEntityCreateTextureSpace(DEFAULT_TEXTURE_SPACE, shader) : nullptr;
        if (!space) return;
        RiEntitySetEntity(session->GetRtEntity(), space, nullptr, ATTACH_UNDER_SESSION);
    }
    RiPrimitiveSetEntity(mesh, KIND_TEXTURE_SPACE, space);
}

} // namespace

// The list is a ring held by its last node, so stepping to next before comparing starts at the
// first node and tests the held one last. A ring of one node, whose next is itself, is tested
// once. The primitive is only compared by address and never read, so a stale handle can be asked
// about.
bool RhListHolds(RtGeomReference *list, const void *prim) {
    if (!list) return false;
    const RtGeomReference *node = list;
    do {
        node = node->next;
        if (node->entity == prim) return true;
    } while (node != list);
    return false;
}

RcExMVSession *RhFindMVSession(const char *name) {
    RcExMVApp *app = RcExMVApp::GetMVApp();
    if (!app) return nullptr;
    return RcExMVSession::AsMVSession(app->FindSession(RcString(name ? name : "")));
}

void RhColourComponents(unsigned long colour, RtDouble rgb[3]) {
    rgb[0] = (double)(colour & 0xFFu) / 255.0;
    rgb[1] = (double)((colour >> 8) & 0xFFu) / 255.0;
    rgb[2] = (double)((colour >> 16) & 0xFFu) / 255.0;
}

// The name doubles as the lookup key for sharing materials. Colour 0x000080FF at 49.9 percent
// gives "BC255,128,0(49)", the same name as at 49.2 percent. RaSetBaseColourShader recognises such
// materials by the leading "BC", so the prefix must stay in step with it.
std::string RhBaseColourName(unsigned long colour, double transparency) {
    // Truncated toward zero, within the range of an int.
    const double bounded = transparency != transparency ? 0.0 : fmin(fmax(transparency, -2147483647.0), 2147483647.0);
    char name[64];
    snprintf(name, sizeof name, "BC%d,%d,%d(%d)", (int)(colour & 0xFFu), (int)((colour >> 8) & 0xFFu),
             (int)((colour >> 16) & 0xFFu), (int)bounded);
    return name;
}

// 30 percent gives 0.7; 150 percent would give -0.5 and is held at 0, and -20 percent would give
// 1.2 and is held at 1.
double RhTransmittedFraction(double transparency) {
    const double fraction = 1.0 - transparency * 0.01;
    return fraction < 0.0 ? 0.0 : fraction > 1.0 ? 1.0 : fraction;
}

RtEntity *RhFindEntityNamed(RtEntity *repository, const char *name, RtInt32 depth) {
    if (!repository || !name || !*name) return nullptr;
    // The finder reads '*', '?' and '\' as a pattern: escaped, the name
    // matches only itself, and the answer is checked against it all the
    // same (a name with path separators reads as a path).
    const std::string pattern = escapedPattern(name);
    RtEntityRef *list = nullptr;
    RiEntityFind(repository, pattern.c_str(), RI_ENTITY_MASK_ENTITIES, nullptr, depth, 0, 1, &list);
    // The entity pointer is taken out before the reference list that carried it is destroyed.
    RtEntity *found = list ? list->entity : nullptr;
    if (list) RiEntityRefDestroy(list);
    return found && RhEntityName(found) == name ? found : nullptr;
}

std::string RhPrimitiveMaterialName(RtPrim *prim) {
    return prim ? RhEntityName(RiPrimitiveGetEntity(prim, KIND_MATERIAL)) : std::string();
}

void RhLinkBaseColourMaterial(RcExMVSession *session, RtPrim *prim, unsigned long colour, double transparency) {
    if (!session || !prim) return;
    const std::string name = RhBaseColourName(colour, transparency);
    // A material found by name is linked as it stands, without setting its colour or coverage
    // again. Transparencies that truncate to the same percentage therefore share the coverage of
    // whichever was made first.
    if (RtEntity *found = RhFindEntityNamed(session->GetRepository(KIND_MATERIAL), name.c_str(), 0)) {
        RiPrimitiveSetEntity(prim, KIND_MATERIAL, found);
        return;
    }
    RtMaterial *material = RiMaterialCreate();
    if (!material) return;
    RtDouble rgb[3];
    RhColourComponents(colour, rgb);
    RiMaterialSetColour(material, rgb);
    // At zero, below zero or for NaN the material gets no transparency shader at all.
    if (transparency > 0.0) {
        if (RtShader *shader = RiShaderCreate(CLASS_TRANSPARENCY, "plain coverage")) {
            RtData coverage{};
            coverage.type = RI_TYPE_FLOAT;
            coverage.u.d = RhTransmittedFraction(transparency);
            RiShaderSetArg(shader, "coverage", &coverage);
            RiMaterialSetShader(material, shader);
            RiShaderDestroy(shader);
        }
    }
    // The entity takes the material's reference over, also when refused.
    RtEntity *entity = RiEntityCreateMaterial(name.c_str(), material);
    if (!entity) return;
    RiEntitySetEntity(session->GetRtEntity(), entity, nullptr, ATTACH_UNDER_SESSION);
    RiPrimitiveSetEntity(prim, KIND_MATERIAL, entity);
    RiEntityAction(entity, ACTION_THUMBNAIL);
}

// Five corners give the triangles (0,1,2), (0,2,3) and (0,3,4). A vertex that cannot be read ends
// the fan, and the triangles added before it stay.
void RhAddFacetPolygon(RhFacetLists &lists, const indexed_polygon &polygon) {
    const int count = polygon.num_vertex();
    const polygon_vertex *first = count >= 3 ? polygon.get_vertex(0) : nullptr;
    if (!first) return;
    for (int i = 1; i + 1 < count; ++i) {
        const polygon_vertex *corners[3] = {first, polygon.get_vertex(i), polygon.get_vertex(i + 1)};
        if (!corners[1] || !corners[2]) return;
        const size_t at = lists.positions.size();
        // Both lists grow by three corners of three doubles, and one offset serves both, so they
        // must be equally long on entry. The write pointers are taken only after resizing, which
        // may move the storage.
        lists.positions.resize(at + 9);
        lists.normals.resize(at + 9);
        double *position = lists.positions.data() + at;
        double *normal = lists.normals.data() + at;
        for (const polygon_vertex *v : corners) {
            memcpy(position, v->position, sizeof v->position);
            memcpy(normal, v->normal, sizeof v->normal);
            position += 3;
            normal += 3;
        }
    }
}

RhFacetLists RhFacetEntity(ENTITY *entity, bool *twoSided) {
    RhFacetLists lists;
    if (twoSided) *twoSided = false;
    MESH_MANAGER *previous = nullptr;
    // The manager and the two flags live outside the bracketed calls, so they outlast a throw and
    // the manager still exists when the previous one is put back.
    auto local = std::make_unique<INDEXED_MESH_MANAGER>();
    bool installed = false;
    bool restored = false;
    auto restore = [&]() {
        api_set_mesh_manager(previous);
        // Reached only when the call above returns; if it throws, the flag stays false and the
        // retry after the bracket runs.
        restored = true;
    };
    RhModellerBracket([&]() {
        api_get_mesh_manager(previous);
        api_set_mesh_manager(local.get());
        installed = true;
        // Any exception first puts the previous manager back and is then thrown on, so that the
        // bracket can turn a modeller error into its outcome.
        try {
            api_facet_entity(entity);
            ENTITY_LIST faces;
            api_get_faces(entity, faces);
            faces.init();
            for (ENTITY *face = faces.next(); face; face = faces.next()) {
                MESH *mesh = nullptr;
                af_query(face, INDEXED_MESH_ID, INDEXED_MESH_ID, mesh);
                auto *indexed = dynamic_cast<INDEXED_MESH *>(mesh);
                // A face without an indexed mesh adds no corners and has no say in twoSided.
                if (!indexed) continue;
                // Room for the face's triangles at once, still growing by
                // doubling at least.
                const size_t wanted = lists.positions.size() + 9 * (size_t)indexed->get_num_polygon();
                // Nine doubles per polygon is exact for triangles; larger polygons grow the lists
                // further as they are added. With 900 doubles stored at capacity 900 and ten more
                // triangles, 990 are wanted and 1800 reserved.
                if (wanted > lists.positions.capacity()) {
                    const size_t room = std::max(wanted, 2 * lists.positions.capacity());
                    lists.positions.reserve(room);
                    lists.normals.reserve(room);
                }
                for (int p = 0; p < indexed->get_num_polygon(); ++p)
                    if (const indexed_polygon *polygon = indexed->get_polygon(p)) RhAddFacetPolygon(lists, *polygon);
                auto *modellerFace = dynamic_cast<FACE *>(face);
                // One double-sided face is enough, since sidedness is later set on the whole mesh.
                if (twoSided && modellerFace && modellerFace->sides() == DOUBLE_SIDED) *twoSided = true;
            }
        } catch (...) {
            restore();
            throw;
        }
        restore();
    });
    // The put-back itself failed: once more, so that the manager about to
    // go is never left current.
    if (installed && !restored) RhModellerBracket(restore);
    return lists;
}

RtPrim *RhMeshFromFacetLists(const RhFacetLists &lists) {
    const size_t triangles = lists.Corners() / 3;
    // The upper limit keeps triangles * 3 within 0x7FFFFFFF, so the corner count and indices fit
    // 32 bits.
    if (triangles == 0 || triangles > 0x7FFFFFFFu / 3) return nullptr;
    const RtNat32 corners = (RtNat32)(triangles * 3);
    std::vector<RtNat32> counts(triangles, 3u);
    std::vector<RtNat32> indices(corners);
    // Each corner is a vertex of its own, so neighbouring triangles share none and each keeps its
    // own normals.
    for (RtNat32 i = 0; i < corners; ++i) indices[i] = i;
    const RtPropertyId ids[2] = {RI_VERT_WORLD, RI_VERT_NORMAL};
    RtData data[2] = {};
    data[0].type = data[1].type = RI_TYPE_GENERICPTR;
    // RaAddACISFacets empties the lists right after this call, so it relies on the mesh not
    // pointing into these arrays.
    data[0].u.ptr = const_cast<double *>(lists.positions.data());
    data[1].u.ptr = const_cast<double *>(lists.normals.data());
    return RiPrimitiveCreateMesh((RtNat32)triangles, nullptr, counts.data(), indices.data(), 2, ids, data);
}

extern "C" unsigned RaAddACISFacets(WcString sessionName, RtPrim *&prim, ENTITY *entity, WcString materialName,
                                    unsigned long colour, double transparency, bool clearViews, bool addToViews) {
    unsigned result = RA_FAILED;
    RcExMVSession *session = RhFindMVSession(sessionName.GetString());
    if (!session) return result;
    RcExMVApp::GetMVApp()->RenderCancel();
    // Only the reference nodes go; the primitives stay with the session's other lists. The
    // session's pointer is then cleared so that it does not keep the destroyed list.
    if (clearViews && session->GetViewsPrimitiveList()) {
        RiPrimitiveReferenceDestroy(session->GetViewsPrimitiveList(), 0);
        session->SetViewsPrimitiveList(nullptr);
        result = RA_OK;
    }
    // A handle passed in means reuse: nothing is faceted, and the result only tells whether a
    // views list was cleared above. The handle must be on this session's complete list before it
    // is appended.
    if (prim) {
        if (addToViews && RhListHolds(session->GetCompletePrimitiveList(), prim)) session->AppendPrimitive(RcExMVSession::VIEWS_LIST, prim);
        return result;
    }
    if (!entity) return result;

    bool twoSided = false;
    RhFacetLists lists = RhFacetEntity(entity, &twoSided);
    RtPrim *mesh = RhMeshFromFacetLists(lists);
    // Frees the corner arrays before the material work, as the mesh is already built.
    lists = RhFacetLists();
    if (!mesh) return RA_FAILED;
    if (twoSided) RiPrimitiveSetSidedness(mesh, 1);

    const char *wanted = materialName.GetString();
    RtEntity *material = nullptr;
    if (wanted && *wanted) material = RhFindEntityNamed(session->GetRepository(KIND_MATERIAL), wanted, 1);
    // A found entity the kernel will not link as a material is no material
    // of that name.
    if (!material || RiPrimitiveSetEntity(mesh, KIND_MATERIAL, material) != 0)
        RhLinkBaseColourMaterial(session, mesh, colour, transparency);
    linkTextureSpace(session, mesh);

    // A mesh the complete list cannot hold would belong to nobody.
    if (!session->AppendPrimitive(RcExMVSession::COMPLETE_LIST, mesh)) {
        RiPrimitiveDestroy(mesh);
        return RA_FAILED;
    }
    // The handle is given out only once the complete list holds the mesh, so a failure leaves the
    // caller's handle null. A failed append to the views list does not change the result.
    prim = mesh;
    if (addToViews) session->AppendPrimitive(RcExMVSession::VIEWS_LIST, mesh);
    return RA_OK;
}

extern "C" unsigned RaUpdateSessionGeometry(WcString sessionName) {
    RcExMVSession *session = RhFindMVSession(sessionName.GetString());
    if (!session) return RA_FAILED;
    RcExMVApp::GetMVApp()->RenderCancel();
    // Empties the shown geometry first; otherwise the copies added next would join those of the
    // previous update.
    session->SetGeometry(nullptr, SESSION_GEOMETRY_REPLACE, 0);
    // The session takes copies of its own: the wrapper keeps its list and
    // primitives.
    session->SetGeometry(session->GetViewsPrimitiveList(), SESSION_GEOMETRY_ADD_COPY, 0);
    return RA_OK;
}
