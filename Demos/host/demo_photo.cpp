// The demo's headline picture: a real assembly read by the host's solid
// modeller, its parts faceted into two-sided meshes and set on a reflective
// floor in a session. The session's scene is lit by an area light and a sky
// light of the host's own (light shaders driving the photometric module's
// area and sky light machinery) and has a sky background; one part is of
// wood. A session view renders it in the "photorealistic" style through the
// full ray tracer into an in-memory picture, which is tone mapped and written
// as TIFF and JPEG. The same view is rendered through the scan-line ("simple
// shaded"), A-buffer ("photorealistic" with edge anti-aliasing) and OpenGL
// ("real time shaded", into an off-screen window) styles, and a mask view of
// the parts alone (white, on black, without the floor) checks that the
// scan-line, A-buffer and ray-traced pictures agree on silhouettes.
#include "demo_photo.h"

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "modeller.h"
#include "quarn/riarealight.h"
#include "quarn/ridriver.h"
#include "quarn/rigeom.h"
#include "quarn/riimage.h"
#include "quarn/riitface.h"
#include "quarn/rilight.h"
#include "quarn/rimaterial.h"
#include "quarn/riphoto.h"
#include "quarn/ripoly.h"
#include "quarn/riscrbuf.h"
#include "quarn/risesman.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/risky.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "quarnwin.h"

// The demo's windows: a paint repaints from the display driver's picture
// store (demoPaintingDriver), and the pump dispatches what is queued.
RtDriver *demoPaintingDriver = nullptr;

WnResult demoWindowProc(WnWindow w, uint32_t message, WnWParam wParam, WnLParam lParam) {
    switch (message) {
    case WN_WM_PAINT: {
        WnPaint ps;
        WnBeginPaint(w, &ps);
        if (demoPaintingDriver) RiDriverRefresh(demoPaintingDriver);
        WnEndPaint(w, &ps);
        return 0;
    }
    case WN_WM_ERASEBKGND: return 1;
    default: return WnDefWindowProc(w, message, wParam, lParam);
    }
}

void demoPumpMessages() {
    WnMessage m;
    for (int i = 0; i < 10000 && WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE); ++i) {
        if (m.message == WN_WM_QUIT) break;
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
}

namespace {

const char *const PHOTO_MODEL = "/usr/share/opencascade/data/step/linkrods.step";
const char *const PHOTO_FALLBACK_MODEL = "/usr/share/opencascade/data/occ/bottle.brep";

// Entity kinds, variables and actions of the session manager used here.
constexpr RtNat32 KIND_MATERIAL = 3;
constexpr RtNat32 KIND_TEXTURE_SPACE = 13;
constexpr RtNat32 ATTACH_UNDER_SESSION = 0x30000u;
constexpr RtNat32 SESSION_GEOMETRY_EDIT = 0xC08007u;
// The geometry edit's flags: the main list (0x4) replaced by copies (0x10)
// that the session owns (0x20) and destroys with its geometry.
constexpr RtNat32 SESSION_GEOMETRY_REPLACE_OWNED_COPIES = 0x4u | 0x10u | 0x20u;
constexpr RtNat32 SESSION_CURRENT_SCENE = 0xC08808u;
constexpr RtControlId SESSION_SHADER_TABLE_UPDATE = 0x1704B0u;
constexpr RtNat32 SCENE_FLAGS = 0x80C001u;
constexpr RtNat32 SCENE_NO_SCENERY = 0x4u;
constexpr RtNat32 VIEW_UPDATE = 0xB08001u;
constexpr RtNat32 VIEW_UPDATE_STANDARD = 1u;
constexpr RtNat32 VIEW_FLAGS = 0xB0800Bu;
constexpr RtNat32 VIEW_FLAGS_ADD = 0x40000000u;
constexpr RtNat32 VIEW_FLAG_OFF_SCREEN = 0x2000u;
constexpr RtNat32 VIEW_WIDTH = 0xB08015u;
constexpr RtNat32 VIEW_HEIGHT = 0xB08016u;
constexpr RtNat32 VIEW_DRIVER = 0xB08017u;
constexpr RtNat32 VIEW_DEVICE = 0xB08018u;
constexpr RtNat32 VIEW_CURRENT_RENDER_STYLE = 0xB08411u;

// The scene, in the model's normalised frame: the assembly stands on the
// floor z = 0, centred on the z axis, its box diagonal MODEL_SIZE long.
constexpr double MODEL_SIZE = 4.0;
constexpr double FLOOR_HALF = 14.0;
const RtPoint PHOTO_EYE = {4.3, -5.2, 3.4};
const RtPoint PHOTO_TARGET = {0.0, 0.0, 0.55};
constexpr double PHOTO_FIELD = 38.0;
// The area light: a square lamp above and to the left of the camera,
// facing down.
const RtPoint AREA_CENTRE = {-2.5, -3.0, 7.0};
constexpr double AREA_HALF = 0.6;

// ---- Reporting --------------------------------------------------------------------------

struct PhotoRun {
    const DemoPhotoReport *report = nullptr;
    std::string out;
    int width = 0, height = 0;
    int failed = 0;
    bool step(const std::string &what, bool ok) {
        if (report && report->step) report->step(report->ctx, what.c_str(), ok);
        if (!ok) ++failed;
        return ok;
    }
    void file(const std::string &path, const std::string &what) {
        if (report && report->file) report->file(report->ctx, path.c_str(), what.c_str());
    }
    std::string path(const char *name) const { return out + "/" + name; }
};

RtData photoWord(RtType type, RtNat32 value) {
    RtData d{};
    d.type = type;
    d.u.n32 = value;
    return d;
}
RtData photoReal(double value, RtType type = RI_TYPE_FLOAT) {
    RtData d{};
    d.type = type;
    d.u.d = value;
    return d;
}
RtData photoTriple(RtType type, double x, double y, double z) {
    RtData d{};
    d.type = type;
    d.u.dv[0] = x;
    d.u.dv[1] = y;
    d.u.dv[2] = z;
    return d;
}
RtData photoPointer(void *p) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = p;
    return d;
}

// ---- The assembly ----------------------------------------------------------------------

// One part: triangles as corner positions and normals, nine doubles each.
struct PhotoPart {
    std::vector<double> positions, normals;
    double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
};

struct PhotoFaceMesh {
    std::vector<double> positions, normals;
};

int photoFind(std::vector<int> &parent, int i) {
    while (parent[(size_t)i] != i) i = parent[(size_t)i] = parent[(size_t)parent[(size_t)i]];
    return i;
}

// Reads the model with the host's modeller and facets it. Faces that share
// a facet vertex belong to one part (the modeller's faceter makes the
// shared edges of a solid's faces alike), so the parts of the assembly are
// the connected groups of faces. Empty when the file cannot be read.
std::vector<PhotoPart> readAssembly(const char *path, std::string *why) {
    std::vector<PhotoFaceMesh> faces;
    BODY *body = nullptr;
    MESH_MANAGER *previous = nullptr;
    auto manager = std::make_unique<INDEXED_MESH_MANAGER>();
    bool installed = false;
    try {
        outcome read;
        body = ModellerReadFile(path, &read);
        if (!body) {
            *why = "the modeller cannot read " + std::string(path);
            return {};
        }
        api_get_mesh_manager(previous);
        api_set_mesh_manager(manager.get());
        installed = true;
        api_facet_entity(body);
        ENTITY_LIST list;
        api_get_faces(body, list);
        list.init();
        for (ENTITY *face = list.next(); face; face = list.next()) {
            MESH *mesh = nullptr;
            af_query(face, INDEXED_MESH_ID, INDEXED_MESH_ID, mesh);
            auto *indexed = dynamic_cast<INDEXED_MESH *>(mesh);
            if (!indexed) continue;
            PhotoFaceMesh f;
            for (int p = 0; p < indexed->get_num_polygon(); ++p) {
                const indexed_polygon *polygon = indexed->get_polygon(p);
                if (!polygon || polygon->num_vertex() < 3) continue;
                const polygon_vertex *first = polygon->get_vertex(0);
                for (int i = 1; i + 1 < polygon->num_vertex(); ++i) {
                    const polygon_vertex *corners[3] = {first, polygon->get_vertex(i), polygon->get_vertex(i + 1)};
                    if (!corners[0] || !corners[1] || !corners[2]) continue;
                    for (const polygon_vertex *v : corners) {
                        f.positions.insert(f.positions.end(), v->position, v->position + 3);
                        f.normals.insert(f.normals.end(), v->normal, v->normal + 3);
                    }
                }
            }
            if (!f.positions.empty()) faces.push_back(std::move(f));
        }
    } catch (...) {
        *why = "the modeller failed on " + std::string(path);
        faces.clear();
    }
    if (installed) {
        try {
            api_set_mesh_manager(previous);
        } catch (...) {
        }
    }
    if (body) {
        try {
            api_del_entity(body);
        } catch (...) {
        }
    }
    if (faces.empty()) {
        if (why->empty()) *why = "no facets in " + std::string(path);
        return {};
    }
    // Faces joined through shared vertices (positions welded at a tolerance
    // of the model's size).
    double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const PhotoFaceMesh &f : faces)
        for (size_t i = 0; i < f.positions.size(); ++i) {
            low[i % 3] = std::min(low[i % 3], f.positions[i]);
            high[i % 3] = std::max(high[i % 3], f.positions[i]);
        }
    const double diagonal = sqrt((high[0] - low[0]) * (high[0] - low[0]) + (high[1] - low[1]) * (high[1] - low[1]) +
                                 (high[2] - low[2]) * (high[2] - low[2]));
    const double weld = std::max(diagonal * 1e-6, 1e-12);
    std::vector<int> parent(faces.size());
    std::iota(parent.begin(), parent.end(), 0);
    std::map<std::tuple<long long, long long, long long>, int> owner;
    for (size_t f = 0; f < faces.size(); ++f)
        for (size_t i = 0; i + 2 < faces[f].positions.size(); i += 3) {
            const double *p = &faces[f].positions[i];
            const auto key = std::make_tuple(llround(p[0] / weld), llround(p[1] / weld), llround(p[2] / weld));
            auto [at, added] = owner.emplace(key, (int)f);
            if (!added) parent[(size_t)photoFind(parent, (int)f)] = photoFind(parent, at->second);
        }
    std::map<int, size_t> partOf;
    std::vector<PhotoPart> parts;
    for (size_t f = 0; f < faces.size(); ++f) {
        const int root = photoFind(parent, (int)f);
        auto [at, added] = partOf.emplace(root, parts.size());
        if (added) parts.emplace_back();
        PhotoPart &part = parts[at->second];
        part.positions.insert(part.positions.end(), faces[f].positions.begin(), faces[f].positions.end());
        part.normals.insert(part.normals.end(), faces[f].normals.begin(), faces[f].normals.end());
    }
    // Into the scene's frame: centred on the z axis, standing on z = 0,
    // MODEL_SIZE across.
    const double scale = diagonal > 0 ? MODEL_SIZE / diagonal : 1;
    const double centre[2] = {(low[0] + high[0]) / 2, (low[1] + high[1]) / 2};
    for (PhotoPart &part : parts) {
        for (size_t i = 0; i < part.positions.size(); ++i) {
            double &c = part.positions[i];
            const size_t axis = i % 3;
            c = (c - (axis < 2 ? centre[axis] : low[2])) * scale;
            part.low[axis] = std::min(part.low[axis], c);
            part.high[axis] = std::max(part.high[axis], c);
        }
    }
    // Largest parts first.
    std::stable_sort(parts.begin(), parts.end(),
                     [](const PhotoPart &a, const PhotoPart &b) { return a.positions.size() > b.positions.size(); });
    return parts;
}

RtPrim *photoMesh(const std::vector<double> &positions, const std::vector<double> &normals) {
    const size_t triangles = positions.size() / 9;
    if (triangles == 0 || triangles > 0x7FFFFFFFu / 3) return nullptr;
    std::vector<RtNat32> counts(triangles, 3u), indices(triangles * 3);
    std::iota(indices.begin(), indices.end(), 0u);
    const RtPropertyId ids[2] = {RI_VERT_WORLD, RI_VERT_NORMAL};
    RtData data[2] = {photoPointer(const_cast<double *>(positions.data())),
                      photoPointer(const_cast<double *>(normals.data()))};
    return RiPrimitiveCreateMesh((RtNat32)triangles, nullptr, counts.data(), indices.data(), normals.empty() ? 1 : 2,
                                 ids, data);
}

RtPrim *photoFloor() {
    const double h = FLOOR_HALF;
    const std::vector<double> p = {-h, -h, 0, h, -h, 0, h, h, 0, -h, -h, 0, h, h, 0, -h, h, 0};
    const std::vector<double> n = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    return photoMesh(p, n);
}

// ---- The host's area and sky lights ------------------------------------------------------

// What the two light shaders light with: set by the run, cleared after it
// (a light without them gives no light).
struct PhotoLighting {
    RtPrim *lamp = nullptr;     // the area light's emitting square
    double lampValue = 0;       // its emitted quantity (units 0)
    double skyZenith = 0;       // the sky's zenith luminance, used as it is
};
PhotoLighting photoLighting;

RtShaderVersionHeader photoAreaHeader{RI_SHADER_TAG, RI_SHADER_CLASS_LIGHT, "demo area light", 0x07040300u};
RtShaderVersionHeader photoSkyHeader{RI_SHADER_TAG, RI_SHADER_CLASS_LIGHT, "demo sky light", 0x07040300u};

// The area light's render data and type data, in the light's render-data
// slot and kept here for their destruction.
struct PhotoAreaData {
    RtLightAreaRenderData *render = nullptr;
    RtLightAreaTypeData *type = nullptr;
};
std::map<RtLight *, PhotoAreaData> photoAreas;

RtStatus photoAreaEvaluate(RtLight *light, RtLightContext **context) {
    auto *data = static_cast<RtLightAreaRenderData *>(light->renderData);
    if (!data) {
        (*context)->sample = nullptr;
        return 0;
    }
    RtInt32 lit = 1;
    const RtStatus st = RiLightAreaSamplesInitialise(*context, &lit, data);
    if (!lit) (*context)->sample = nullptr;
    return st;
}

RtStatus photoSkyEvaluate(RtLight *light, RtLightContext **context) {
    auto *data = static_cast<RtLightSkyRenderData *>(light->renderData);
    if (!data) {
        (*context)->sample = nullptr;
        return 0;
    }
    RtInt32 lit = 1;
    const RtStatus st = RiLightSkySamplesInitialise(*context, &lit, data);
    if (!lit) (*context)->sample = nullptr;
    return st;
}

// Both lights cast ray-traced (hard, per sample) shadows.
void photoShadows(RtLight *light) {
    light->castsShadows = 1;
    light->shadowKind = 2;
    light->fallOffType = 1; // no fall-off: the samples carry their own
}

RtStatus photoAreaInitialise(void *block) {
    auto *light = static_cast<RtLight *>(block);
    photoShadows(light);
    return RiLightSetMethod(light, RI_LIGHT_METHOD_EVALUATE, (RtFunc)photoAreaEvaluate) |
           RiLightSetMethod(light, RI_LIGHT_METHOD_REFINE, (RtFunc)RiLightAreaRefineSolution);
}

RtStatus photoSkyInitialise(void *block) {
    auto *light = static_cast<RtLight *>(block);
    photoShadows(light);
    return RiLightSetMethod(light, RI_LIGHT_METHOD_EVALUATE, (RtFunc)photoSkyEvaluate) |
           RiLightSetMethod(light, RI_LIGHT_METHOD_REFINE, (RtFunc)RiLightSkyRefineSolution);
}

RtStatus photoNothing(void *) { return 0; }

void photoAreaRelease(RtLight *light) {
    auto at = photoAreas.find(light);
    if (at == photoAreas.end()) return;
    if (light->renderData == at->second.render) light->renderData = nullptr;
    RiLightAreaRenderDataDestroy(at->second.render);
    RiLightAreaTypeDataDestroy(at->second.type);
    photoAreas.erase(at);
}

// Before a render: the lamp's patches are made (a uniform emitter of the
// lamp's value in white).
RtStatus photoAreaPrerender(void *block) {
    auto *light = static_cast<RtLight *>(block);
    photoShadows(light);
    photoAreaRelease(light);
    if (!photoLighting.lamp) return 0;
    PhotoAreaData d;
    d.render = RiLightAreaRenderDataCreate();
    d.type = RiLightAreaTypeDataCreate();
    if (!d.render || !d.type) {
        if (d.render) RiLightAreaRenderDataDestroy(d.render);
        if (d.type) RiLightAreaTypeDataDestroy(d.type);
        return RI_ERR_FAILURE;
    }
    RtData v = photoPointer(photoLighting.lamp);
    RiLightAreaRenderDataSetArg(d.render, 3, &v);
    v = photoWord(RI_TYPE_ENUM, 0);
    RiLightAreaRenderDataSetArg(d.render, 4, &v);
    v = photoReal(photoLighting.lampValue);
    RiLightAreaRenderDataSetArg(d.render, 5, &v);
    v = photoTriple(RI_TYPE_COLOUR, 1, 0.96, 0.9);
    RiLightAreaRenderDataSetArg(d.render, 7, &v);
    v = photoReal(0.1);
    RiLightAreaRenderDataSetArg(d.render, 0, &v);
    v = photoReal(0.4);
    RiLightAreaRenderDataSetArg(d.render, 1, &v);
    v = photoReal(0.05);
    RiLightAreaRenderDataSetArg(d.render, 9, &v);
    v = photoPointer(d.type);
    RiLightAreaRenderDataSetArg(d.render, 32, &v);
    light->renderData = d.render;
    photoAreas[light] = d;
    const RtStatus st = RiLightAreaRenderDataPrerender(d.render, light);
    if (st != 0) photoAreaRelease(light);
    return st;
}

RtStatus photoAreaPostrender(void *block) {
    photoAreaRelease(static_cast<RtLight *>(block));
    return 0;
}

std::map<RtLight *, RtLightSkyRenderData *> photoSkies;

void photoSkyRelease(RtLight *light) {
    auto at = photoSkies.find(light);
    if (at == photoSkies.end()) return;
    if (light->renderData == at->second) light->renderData = nullptr;
    RiLightSkyRenderDataDestroy(at->second);
    photoSkies.erase(at);
}

// Before a render: an overcast sky over the z axis, its zenith luminance
// used as it is.
RtStatus photoSkyPrerender(void *block) {
    auto *light = static_cast<RtLight *>(block);
    photoShadows(light);
    photoSkyRelease(light);
    if (photoLighting.skyZenith <= 0) return 0;
    RtLightSkyRenderData *sky = RiLightSkyRenderDataCreate();
    if (!sky) return RI_ERR_FAILURE;
    RtData v = photoWord(RI_TYPE_INT32, 1);
    RiLightSkyRenderDataSetArg(sky, 8, &v);
    v = photoTriple(RI_TYPE_COLOUR, 0.85, 0.9, 1.0);
    RiLightSkyRenderDataSetArg(sky, 0, &v);
    v = photoReal(photoLighting.skyZenith);
    RiLightSkyRenderDataSetArg(sky, 2, &v);
    v = photoWord(RI_TYPE_INT32, 7);
    RiLightSkyRenderDataSetArg(sky, 3, &v);
    v = photoReal(0.0);
    RiLightSkyRenderDataSetArg(sky, 4, &v);
    v = photoReal(0.1);
    RiLightSkyRenderDataSetArg(sky, 12, &v);
    v = photoReal(45);
    RiLightSkyRenderDataSetArg(sky, 6, &v);
    v = photoTriple(RI_TYPE_VECTOR, 0, 1, 0);
    RiLightSkyRenderDataSetArg(sky, 9, &v);
    v = photoTriple(RI_TYPE_VECTOR, 0, 0, 1);
    RiLightSkyRenderDataSetArg(sky, 10, &v);
    light->renderData = sky;
    photoSkies[light] = sky;
    const RtStatus st = RiLightSkyRenderDataPrerender(sky, light);
    if (st != 0) photoSkyRelease(light);
    return st;
}

RtStatus photoSkyPostrender(void *block) {
    photoSkyRelease(static_cast<RtLight *>(block));
    return 0;
}

RtStatus photoFree(void *block) {
    auto *light = static_cast<RtLight *>(block);
    photoAreaRelease(light);
    photoSkyRelease(light);
    return 0;
}

RtStatus photoEntry(RtNat32 entry, RtFunc function) {
    RtData f{};
    f.type = RI_TYPE_FUNC;
    f.u.func = function;
    return RiShaderSetEntry(entry, &f);
}

// Defines the two light shaders once (they stay for the kernel's life):
// sample-list lights whose every sample is shadowed.
bool definePhotoLights() {
    struct Light {
        RtShaderVersionHeader *header;
        RtFunc initialise, prerender, postrender;
    };
    const Light lights[2] = {
        {&photoAreaHeader, (RtFunc)photoAreaInitialise, (RtFunc)photoAreaPrerender, (RtFunc)photoAreaPostrender},
        {&photoSkyHeader, (RtFunc)photoSkyInitialise, (RtFunc)photoSkyPrerender, (RtFunc)photoSkyPostrender},
    };
    static RtNat32 lightData[3] = {RI_LIGHT_MODEL_SAMPLE_LIST, RI_LIGHT_TYPE_POINT, 1};
    for (const Light &l : lights) {
        if (RiShaderPrototypeFind(RI_SHADER_CLASS_LIGHT, l.header->name)) continue;
        RtHistory *h = RiHistoryCreate();
        RiHistoryAddElement(h, (RtParameter *)l.header);
        RtStatus st = RiShaderPrototypeCreate(RI_SHADER_CLASS_LIGHT, h, nullptr, nullptr, nullptr);
        RtData words = photoPointer(lightData);
        st |= RiShaderPrototypeSetArg(RiShaderPrototypeGetCurrent(), "SMD:light data", nullptr, &words);
        st |= photoEntry(5, l.initialise);
        st |= photoEntry(4, (RtFunc)photoNothing);
        st |= photoEntry(11, l.prerender);
        st |= photoEntry(13, l.postrender);
        st |= photoEntry(6, (RtFunc)photoFree);
        if (RiShaderPrototypeCommit(st) != 0) return false;
        // The session manager builds the lights of a render from its shader
        // table: the new prototype gets a run-time entry there.
        using DynamicUpdate = RtStatus (*)(RtShaderPrototype *, RtNat32);
        auto update = (DynamicUpdate)RiCallBackGet(SESSION_SHADER_TABLE_UPDATE);
        RtShaderPrototype *prototype = RiShaderPrototypeFind(RI_SHADER_CLASS_LIGHT, l.header->name);
        if (!update || !prototype || RI_STATUS_FAILED(update(prototype, 1))) return false;
    }
    return true;
}

// ---- Materials ---------------------------------------------------------------------------

RtShader *photoShader(RtShaderClass cls, const char *name,
                      std::initializer_list<std::pair<const char *, RtData>> args = {}) {
    RtShader *shader = RiShaderCreate(cls, name);
    if (!shader) return nullptr;
    for (const auto &[arg, value] : args) RiShaderSetArg(shader, arg, &value);
    return shader;
}

// A material entity under the session of the colour and reflectance
// shaders given (each taken over; null keeps the template's).
RtEntity *photoMaterial(RtEntity *session, const char *name, RtShader *colour, RtShader *reflectance) {
    RtMaterial *material = RiMaterialCreate();
    if (!material) {
        if (colour) RiShaderDestroy(colour);
        if (reflectance) RiShaderDestroy(reflectance);
        return nullptr;
    }
    for (RtShader *s : {colour, reflectance})
        if (s) {
            RiMaterialSetShader(material, s);
            RiShaderDestroy(s);
        }
    RtEntity *entity = RiEntityCreateMaterial((RtConstGString)name, material);
    if (entity && RiEntitySetEntity(session, entity, nullptr, ATTACH_UNDER_SESSION) != 0) {
        RiEntityDestroy(entity);
        return nullptr;
    }
    return entity;
}

RtEntity *photoPlain(RtEntity *session, const char *name, double r, double g, double b, RtShader *reflectance) {
    return photoMaterial(session, name,
                         photoShader(RI_SHADER_CLASS_COLOUR, "plain", {{"colour", photoTriple(RI_TYPE_COLOUR, r, g, b)}}),
                         reflectance);
}

RtShader *photoPlastic() {
    return photoShader(RI_SHADER_CLASS_REFLECTANCE, "plastic",
                       {{"ambient factor", photoReal(0.2)},
                        {"diffuse factor", photoReal(0.8)},
                        {"specular factor", photoReal(0.5)},
                        {"roughness", photoReal(0.15)}});
}

// ---- Sessions and views ----------------------------------------------------------------

// The session's main list becomes copies of the primitives, which the
// session owns (the caller's are destroyed).
bool photoGeometry(RtEntity *session, std::vector<RtPrim *> &prims) {
    RtGenericReference *list = RiPrimitiveListCreate((RtInt32)prims.size(), (void *const *)prims.data());
    struct {
        RtNat32 flags, geometryId;
        void *data;
    } edit = {SESSION_GEOMETRY_REPLACE_OWNED_COPIES, 0, list};
    const RtStatus st = list ? RiEntityAction(session, SESSION_GEOMETRY_EDIT, &edit) : RI_ERR_FAILURE;
    if (list) RiGenericReferenceDestroy(list, nullptr);
    for (RtPrim *p : prims) RiPrimitiveDestroy(p);
    prims.clear();
    return !RI_STATUS_FAILED(st);
}

RtEntity *photoScene(RtEntity *session) {
    RtData scene{};
    if (RiEntityGetVariable(session, SESSION_CURRENT_SCENE, &scene) != 0) return nullptr;
    return (RtEntity *)scene.u.ptr;
}

// The session's scene shows its own floor: the default scenery's geometry
// is switched off for renders.
bool photoNoScenery(RtEntity *session) {
    RtEntity *scene = photoScene(session);
    RtData flags{};
    if (!scene || RiEntityGetVariable(scene, SCENE_FLAGS, &flags) != 0) return false;
    flags = photoWord(RI_TYPE_BITFIELD, flags.u.n32 | SCENE_NO_SCENERY);
    return RiEntitySetVariable(scene, SCENE_FLAGS, &flags) == 0;
}

bool photoBackground(RtEntity *session, RtShader *shader) {
    RtEntity *scene = photoScene(session);
    RtEntity *background = shader && scene ? RiEntityCreateBackground((RtConstGString) "Backdrop", shader) : nullptr;
    if (!background) {
        if (shader) RiShaderDestroy(shader);
        return false;
    }
    if (RiEntitySetEntity(scene, background, nullptr, 0) != 0) {
        RiEntityDestroy(background);
        return false;
    }
    return true;
}

// A view of the session through the in-memory image driver into target,
// from the headline's camera.
RtEntity *photoView(RtEntity *session, RtImage *target) {
    RtDriver *driver = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
    RtView camera = RiViewCreate();
    if (!driver || !camera) {
        if (camera) RiViewDestroy(camera);
        return nullptr;
    }
    const RtVector up = {0, 0, 1};
    RiViewSetPinhole(camera, PHOTO_EYE, PHOTO_TARGET, up, RI_VIEW_PERSPECTIVE, PHOTO_FIELD);
    RiViewSetClipping(camera, 0.5, 200);
    // The view owns the camera it is made with.
    RtEntity *view = RiEntityCreateSessionView((RtConstGString) "Headline", session, driver, target, camera);
    if (!view) {
        RiViewDestroy(camera);
        return nullptr;
    }
    RtData v = photoWord(RI_TYPE_BITFIELD, VIEW_FLAGS_ADD | VIEW_FLAG_OFF_SCREEN);
    RiEntitySetVariable(view, VIEW_FLAGS, &v);
    v = photoWord(RI_TYPE_NAT32, target->width);
    RiEntitySetVariable(view, VIEW_WIDTH, &v);
    v = photoWord(RI_TYPE_NAT32, target->height);
    RiEntitySetVariable(view, VIEW_HEIGHT, &v);
    return view;
}

RtImage *photoImage(int width, int height) {
    RtImage *image = RiImageCreate();
    if (!image) return nullptr;
    image->width = (RtNat32)width;
    image->height = (RtNat32)height;
    image->bitsPerPixel = 24;
    if (RiImageAllocateData(image) != 0) {
        RiImageDestroy(image);
        return nullptr;
    }
    memset(image->data, 0, (size_t)image->rowSize * image->height);
    return image;
}

// The render styles: "photorealistic" through the full ray tracer (anti-
// aliased shadows; threads 0: the machine's, else that many) or the
// A-buffer (anti-aliased edges), and the scan-line and OpenGL styles.
enum class PhotoStyle { RAY_TRACED, A_BUFFER, SCAN_LINE, OPENGL };

RtEntity *photoStyle(PhotoStyle kind, RtNat32 threads) {
    const char *name = kind == PhotoStyle::SCAN_LINE ? "simple shaded"
                       : kind == PhotoStyle::OPENGL  ? "real time shaded"
                                                     : "photorealistic";
    auto *shader = (RtShader *)RiInterfaceCreate(RI_INTERFACE_RENDER_STYLE, name);
    if (!shader) return nullptr;
    if (kind == PhotoStyle::RAY_TRACED || kind == PhotoStyle::A_BUFFER) {
        RtData on = photoWord(RI_TYPE_BOOLEAN, 1), off = photoWord(RI_TYPE_BOOLEAN, 0);
        RiShaderSetArg(shader, "anti aliasing", &on);
        RiShaderSetArg(shader, "reflections", &on);
        RiShaderSetArg(shader, "transparency", &off);
        RiShaderSetArg(shader, "anti alias edges", &on);
        RiShaderSetArg(shader, "anti alias shadows", kind == PhotoStyle::RAY_TRACED ? &on : &off);
        RtData n = photoWord(RI_TYPE_NAT32, 3);
        RiShaderSetArg(shader, "max ray bounces", &n);
        n = photoWord(RI_TYPE_NAT32, threads);
        RiShaderSetArg(shader, "number of threads", &n);
        n = photoWord(RI_TYPE_ENUM, 1);
        RiShaderSetArg(shader, "texture quality", &n);
    }
    // The entity owns the shader once it is made.
    RtEntity *style = RiEntityCreateRenderStyle((RtConstGString)name, shader);
    if (!style) RiShaderDestroy(shader);
    return style;
}

// Renders the view in the style into its target: the update's status.
RtStatus photoRender(RtEntity *view, RtEntity *style) {
    RtData s = photoPointer(style);
    const RtStatus set = RiEntitySetVariable(view, VIEW_CURRENT_RENDER_STYLE, &s);
    if (set != 0) return set;
    return RiEntityAction(view, VIEW_UPDATE, VIEW_UPDATE_STANDARD);
}

// ---- The OpenGL style through a window ----------------------------------------------------


// A real-time style draws only into a window: the view moves to the display
// driver with an off-screen window of the window layer as its device, and
// the window's surface is read back into picture. Empty on success, else
// why not.
std::string photoRenderOpenGL(RtEntity *view, RtEntity *style, RtImage *picture) {
    RtDriver *display = RiDriverFindFromName("ridrvwin");
    RtDriver *image = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
    if (!display) return "no display driver";
    if (!WnAppInitialise()) return "the window layer cannot start";
    WnWindowClass c;
    memset(&c, 0, sizeof c);
    c.proc = demoWindowProc;
    c.className = "quarn_demo_photo";
    WnRegisterClass(&c);
    const int w = (int)picture->width, h = (int)picture->height;
    WnWindow window = WnCreateWindow(0, "quarn_demo_photo", "Headline",
                                     WN_WS_POPUP | WN_WS_VISIBLE | WN_WS_CLIPCHILDREN | WN_WS_CLIPSIBLINGS, 0, 0, w,
                                     h, nullptr, nullptr, nullptr, nullptr);
    if (!window) return "no window";
    demoPumpMessages();
    std::string why;
    RtData d = photoPointer(display);
    RtData dev = photoPointer(window);
    if (RiEntitySetVariable(view, VIEW_DRIVER, &d) != 0 || RiEntitySetVariable(view, VIEW_DEVICE, &dev) != 0) {
        why = "the view does not take the window";
    } else {
        demoPaintingDriver = display;
        const RtStatus st = photoRender(view, style);
        demoPumpMessages();
        std::vector<uint32_t> surface((size_t)w * h, 0);
        if (RI_STATUS_FAILED(st)) {
            char text[96];
            snprintf(text, sizeof text, "the real-time render failed (status %#x)", st);
            why = text;
        } else if (WnTestReadSurface(window, 0, 0, w, h, surface.data()) == 0) {
            why = "the window's surface cannot be read";
        } else {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint32_t p = surface[(size_t)y * w + x];
                    RtNat8 *q = picture->data + (size_t)y * picture->rowSize + 3 * x;
                    q[0] = (RtNat8)(p >> 16), q[1] = (RtNat8)(p >> 8), q[2] = (RtNat8)p;
                }
        }
        demoPaintingDriver = nullptr;
    }
    // Back to the picture.
    d = photoPointer(image);
    dev = photoPointer(picture);
    RiEntitySetVariable(view, VIEW_DEVICE, &dev);
    RiEntitySetVariable(view, VIEW_DRIVER, &d);
    RiDriverSet(RiDriverFindFromName(RI_DRIVER_NAME_NULL));
    WnDestroyWindow(window);
    demoPumpMessages();
    return why;
}

// ---- Pictures ----------------------------------------------------------------------------

bool photoWrite(PhotoRun &run, const char *driverName, RtImage *image, const char *name, const char *what) {
    RtDriver *driver = RiDriverFindFromName(driverName);
    const std::string file = run.path(name);
    const bool ok = driver && image && !RI_STATUS_FAILED(RiImageWriteToFile(driver, image, file.c_str()));
    if (ok) run.file(file, what);
    return ok;
}

// Ward's contrast-based scale factor of the photometric module's "contrast"
// tone map, measured on a picture; 0 when it cannot be measured.
double photoContrastScale(const RtImage *image) {
    RtScreenBuffer *buffer = RiScreenBufferCreate();
    const RtNat32 size[2] = {image->width, image->height};
    RtData v = photoPointer((void *)size);
    // Sized twice, so that its window covers the whole buffer.
    bool ok = buffer && RiScreenBufferSetControl(buffer, RI_CONTROL_SCREEN_BUFFER_SIZE, &v) == 0 &&
              RiScreenBufferSetControl(buffer, RI_CONTROL_SCREEN_BUFFER_SIZE, &v) == 0 &&
              RiScreenBufferAllocateData(buffer, RI_SCREEN_BUFFER_PLANE_COLOUR) == 0;
    for (RtNat32 y = 0; ok && y < image->height; ++y)
        ok = RiScreenBufferSetScanRGBNat8(buffer, y, image->data + (size_t)y * image->rowSize) == 0;
    RtToneMap *tone = ok ? RiToneMapCreate("contrast") : nullptr;
    const double scale = tone && RiToneMapInitialise(tone, buffer) == 0 ? tone->scaleFactor : 0;
    if (tone) RiToneMapDestroy(tone);
    if (buffer) RiScreenBufferDestroy(buffer);
    return scale;
}

// Tone maps the picture in place: the "contrast" tone map's scale factor of
// the picture against that of a mid-grey picture of the same size (Ward's
// law compresses the exposure: a brighter picture is scaled down, a darker
// one up, a mid-grey one left as it is). The factor applied, 0 when the
// picture could not be measured.
double photoToneMap(RtImage *image) {
    constexpr RtNat8 MID_GREY = 100;
    RtImage *grey = photoImage(16, 16);
    if (grey) memset(grey->data, MID_GREY, (size_t)grey->rowSize * grey->height);
    const double reference = grey ? photoContrastScale(grey) : 0;
    if (grey) RiImageDestroy(grey);
    const double measured = photoContrastScale(image);
    if (reference <= 0 || measured <= 0) return 0;
    const double factor = measured / reference;
    for (RtNat32 y = 0; y < image->height; ++y)
        for (RtNat32 x = 0; x < image->width; ++x) {
            RtNat8 *p = image->data + (size_t)y * image->rowSize + 3 * x;
            for (int i = 0; i < 3; ++i) p[i] = (RtNat8)lround(std::clamp(p[i] * factor, 0.0, 255.0));
        }
    return factor;
}

// Pixels whose brightness is above half: the parts in a mask picture.
std::vector<bool> photoMask(const RtImage *image) {
    std::vector<bool> mask((size_t)image->width * image->height);
    for (RtNat32 y = 0; y < image->height; ++y)
        for (RtNat32 x = 0; x < image->width; ++x) {
            const RtNat8 *p = image->data + (size_t)y * image->rowSize + 3 * x;
            mask[(size_t)y * image->width + x] = p[0] + p[1] + p[2] > 3 * 127;
        }
    return mask;
}

double photoMaskDifference(const std::vector<bool> &a, const std::vector<bool> &b) {
    if (a.size() != b.size() || a.empty()) return 1;
    size_t differ = 0;
    for (size_t i = 0; i < a.size(); ++i) differ += a[i] != b[i];
    return (double)differ / (double)a.size();
}

size_t photoCount(const std::vector<bool> &mask) { return (size_t)std::count(mask.begin(), mask.end(), true); }

// ---- The run -----------------------------------------------------------------------------

struct PhotoScene {
    RtEntity *session = nullptr;
    std::vector<RtEntity *> owned; // entities outside the session (lights, studio, styles)
    void release() {
        for (auto it = owned.rbegin(); it != owned.rend(); ++it) RiEntityDestroy(*it);
        owned.clear();
        if (session) RiEntityDestroy(session);
        session = nullptr;
    }
};

// The headline's session: the parts (one of wood, the others plastic in
// colours) and the reflective floor, the sky background, and a studio of
// the area and sky lights.
bool buildHeadline(PhotoRun &run, const std::vector<PhotoPart> &parts, PhotoScene &s) {
    s.session = RiEntityCreateSession((RtConstGString) "Headline", nullptr);
    if (!run.step("a session for the headline", s.session != nullptr)) return false;
    RtEntity *session = s.session;
    // Materials: the first (largest) part of wood, the others in colours.
    RtShader *wood = photoShader(RI_SHADER_CLASS_COLOUR, "simple wood",
                                 {{"scale", photoReal(0.35)},
                                  {"light wood colour", photoTriple(RI_TYPE_COLOUR, 0.85, 0.62, 0.36)},
                                  {"dark wood colour", photoTriple(RI_TYPE_COLOUR, 0.52, 0.3, 0.14)},
                                  {"axis direction", photoTriple(RI_TYPE_VECTOR, 1, 0.1, 0.05)}});
    RtEntity *woodMaterial = photoMaterial(session, "Oak", wood, photoPlastic());
    const double colours[][3] = {{0.75, 0.12, 0.08}, {0.12, 0.3, 0.75}, {0.85, 0.7, 0.15}, {0.2, 0.6, 0.3}};
    std::vector<RtEntity *> partMaterials;
    for (size_t i = 0; i < 4; ++i) {
        const std::string name = "Part colour " + std::to_string(i + 1);
        partMaterials.push_back(
            photoPlain(session, name.c_str(), colours[i][0], colours[i][1], colours[i][2], photoPlastic()));
    }
    RtShader *mirror = photoShader(RI_SHADER_CLASS_REFLECTANCE, "mirror",
                                   {{"ambient factor", photoReal(0.1)},
                                    {"diffuse factor", photoReal(0.75)},
                                    {"specular factor", photoReal(0.3)},
                                    {"mirror factor", photoReal(0.3)},
                                    {"roughness", photoReal(0.1)}});
    RtEntity *floorMaterial = photoPlain(session, "Polished floor", 0.5, 0.5, 0.5, mirror);
    RtShader *spaceShader = RiShaderCreate(RI_SHADER_CLASS_TEXTURE_SPACE, "local auto axis");
    RtEntity *space = spaceShader ? RiEntityCreateTextureSpace((RtConstGString) "Wood grain", spaceShader) : nullptr;
    if (space && RiEntitySetEntity(session, space, nullptr, ATTACH_UNDER_SESSION) != 0) {
        RiEntityDestroy(space);
        space = nullptr;
    }
    bool materials = woodMaterial && floorMaterial && space;
    for (RtEntity *m : partMaterials) materials = materials && m;
    std::string missing;
    if (!woodMaterial) missing += " wood";
    if (!floorMaterial) missing += " floor";
    if (!space) missing += " texture-space";
    run.step("materials: a wood pattern, coloured plastics and a reflective floor" +
                 (missing.empty() ? std::string() : " (missing:" + missing + ")"),
             materials);

    std::vector<RtPrim *> prims;
    bool meshes = true;
    for (size_t i = 0; i < parts.size(); ++i) {
        RtPrim *mesh = photoMesh(parts[i].positions, parts[i].normals);
        if (!mesh) {
            meshes = false;
            continue;
        }
        // CAD meshes come with either winding: every part is two-sided.
        RiPrimitiveSetSidedness(mesh, 1);
        RtEntity *material = i == 0 ? woodMaterial : partMaterials[(i - 1) % partMaterials.size()];
        if (material) RiPrimitiveSetEntity(mesh, KIND_MATERIAL, material);
        if (i == 0 && space) RiPrimitiveSetEntity(mesh, KIND_TEXTURE_SPACE, space);
        prims.push_back(mesh);
    }
    RtPrim *floor = photoFloor();
    if (floor && floorMaterial) RiPrimitiveSetEntity(floor, KIND_MATERIAL, floorMaterial);
    if (floor) prims.push_back(floor);
    run.step("the parts as two-sided meshes and the floor", meshes && floor);
    if (!run.step("the session holds the parts and the floor", photoGeometry(session, prims))) return false;

    run.step("the scene shows no default scenery", photoNoScenery(session));
    run.step("the scene has a sky background",
             photoBackground(session, photoShader(RI_SHADER_CLASS_BACKGROUND, "graduated",
                                                  {{"top colour", photoTriple(RI_TYPE_COLOUR, 0.5, 0.62, 0.82)},
                                                   {"bottom colour", photoTriple(RI_TYPE_COLOUR, 0.9, 0.9, 0.92)}})));

    // The lights: the area light's lamp and the sky, in a studio of their own.
    const double h = AREA_HALF;
    const double lamp[12] = {AREA_CENTRE[0] - h, AREA_CENTRE[1] - h, AREA_CENTRE[2],
                             AREA_CENTRE[0] - h, AREA_CENTRE[1] + h, AREA_CENTRE[2],
                             AREA_CENTRE[0] + h, AREA_CENTRE[1] + h, AREA_CENTRE[2],
                             AREA_CENTRE[0] + h, AREA_CENTRE[1] - h, AREA_CENTRE[2]};
    RtPropertyId world = RI_VERT_WORLD;
    RtData corners = photoPointer((void *)lamp);
    photoLighting.lamp = RiPrimitiveCreatePolygon(4, 1, &world, &corners);
    photoLighting.lampValue = 2.0;
    photoLighting.skyZenith = 10;
    const bool defined = definePhotoLights();
    RtShader *areaShader = defined ? RiShaderCreate(RI_SHADER_CLASS_LIGHT, photoAreaHeader.name) : nullptr;
    RtShader *skyShader = defined ? RiShaderCreate(RI_SHADER_CLASS_LIGHT, photoSkyHeader.name) : nullptr;
    RtEntity *area = areaShader ? RiEntityCreateLight((RtConstGString) "Area light", areaShader) : nullptr;
    RtEntity *sky = skyShader ? RiEntityCreateLight((RtConstGString) "Sky light", skyShader) : nullptr;
    if (areaShader && !area) RiShaderDestroy(areaShader);
    if (skyShader && !sky) RiShaderDestroy(skyShader);
    RtEntity *studio = RiEntityCreateLightStudio((RtConstGString) "Headline lights");
    bool lit = area && sky && studio && RiEntitySetEntity(studio, area, nullptr, 0) == 0 &&
               RiEntitySetEntity(studio, sky, nullptr, 0) == 0;
    RtEntity *scene = photoScene(session);
    lit = lit && scene && RiEntitySetEntity(scene, studio, nullptr, 0) == 0;
    if (!lit) {
        for (RtEntity *e : {sky, area, studio})
            if (e) s.owned.push_back(e);
    }
    run.step("the scene is lit by an area light and a sky light", lit);
    return true;
}

// The mask session: the parts alone, plain white and unlit (constant), on
// a black background.
bool buildMask(PhotoRun &run, const std::vector<PhotoPart> &parts, PhotoScene &s) {
    s.session = RiEntityCreateSession((RtConstGString) "Headline mask", nullptr);
    if (!s.session) return false;
    RtEntity *white = photoPlain(s.session, "Mask white", 1, 1, 1,
                                 photoShader(RI_SHADER_CLASS_REFLECTANCE, "constant"));
    std::vector<RtPrim *> prims;
    for (const PhotoPart &part : parts)
        if (RtPrim *mesh = photoMesh(part.positions, part.normals)) {
            RiPrimitiveSetSidedness(mesh, 1);
            if (white) RiPrimitiveSetEntity(mesh, KIND_MATERIAL, white);
            prims.push_back(mesh);
        }
    const bool made = white && !prims.empty() && photoGeometry(s.session, prims) && photoNoScenery(s.session) &&
                      photoBackground(s.session, photoShader(RI_SHADER_CLASS_BACKGROUND, "plain",
                                                             {{"colour", photoTriple(RI_TYPE_COLOUR, 0, 0, 0)}}));
    return run.step("a mask session: the parts in white on black, without the floor", made);
}

std::string photoStatus(const char *what, RtStatus st) {
    char text[160];
    snprintf(text, sizeof text, "%s (status %#x)", what, st);
    return text;
}

} // namespace

int demoPhotoRun(const char *outDir, int width, int height, const DemoPhotoReport *report) {
    PhotoRun run;
    run.report = report;
    run.out = outDir && *outDir ? outDir : ".";
    run.width = width;
    run.height = height;
    if (width < 16 || height < 16 || width > 16384 || height > 16384) {
        run.step("the picture size is between 16 and 16384 pixels a side", false);
        return run.failed;
    }

    // The assembly.
    std::string why;
    const char *model = PHOTO_MODEL;
    std::vector<PhotoPart> parts = readAssembly(model, &why);
    if (parts.empty()) {
        run.step(why, false);
        model = PHOTO_FALLBACK_MODEL;
        why.clear();
        parts = readAssembly(model, &why);
    }
    size_t triangles = 0;
    for (const PhotoPart &p : parts) triangles += p.positions.size() / 9;
    {
        char text[512];
        snprintf(text, sizeof text, "the modeller reads %s: %zu parts, %zu triangles", model, parts.size(), triangles);
        if (!run.step(parts.empty() ? why : std::string(text), !parts.empty())) return run.failed;
    }

    PhotoScene headline, mask;
    RtImage *picture = photoImage(width, height);
    RtEntity *view = nullptr;
    std::vector<RtEntity *> styles;
    if (buildHeadline(run, parts, headline) && picture) {
        view = photoView(headline.session, picture);
        run.step("a session view of the headline into an in-memory picture", view != nullptr);
    }
    auto style = [&](PhotoStyle kind, RtNat32 threads) {
        RtEntity *e = photoStyle(kind, threads);
        if (e) styles.push_back(e);
        return e;
    };

    RtImage *scanline = nullptr;
    if (view) {
        // The headline: ray traced on one thread, timed.
        RtEntity *rayTraced = style(PhotoStyle::RAY_TRACED, 1);
        const auto start = std::chrono::steady_clock::now();
        const RtStatus st = rayTraced ? photoRender(view, rayTraced) : RI_ERR_FAILURE;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char text[160];
        snprintf(text, sizeof text, "the \"photorealistic\" style ray traces the headline on one thread in %.2f s",
                 seconds);
        if (run.step(RI_STATUS_FAILED(st) ? photoStatus("the ray-traced render fails", st) : std::string(text),
                     !RI_STATUS_FAILED(st))) {
            const double scale = photoToneMap(picture);
            snprintf(text, sizeof text, "the picture is tone mapped (\"contrast\" tone map: exposure x %.3f)", scale);
            run.step(text, scale > 0);
            run.step("render-photo.tif is written",
                     photoWrite(run, "ridrvtif", picture, "render-photo.tif",
                                "the headline: the assembly on a reflective floor, ray traced (TIFF)"));
            run.step("render-photo.jpg is written",
                     photoWrite(run, "ridrvjpg", picture, "render-photo.jpg",
                                "the headline: the assembly on a reflective floor, ray traced (JPEG)"));
        }
        // The same view through the other styles.
        struct Other {
            PhotoStyle kind;
            const char *file, *what, *label;
        };
        const Other others[] = {
            {PhotoStyle::SCAN_LINE, "render-scanline.bmp", "the headline's view through the scan-line renderer",
             "\"simple shaded\" (scan-line)"},
            {PhotoStyle::A_BUFFER, "render-abuffer.bmp", "the headline's view through the A-buffer renderer",
             "\"photorealistic\" with edge anti-aliasing (A-buffer)"},
        };
        for (const Other &o : others) {
            RtImage *image = photoImage(width, height);
            RtEntity *v = image ? photoView(headline.session, image) : nullptr;
            RtEntity *e = v ? style(o.kind, 1) : nullptr;
            const RtStatus rendered = e ? photoRender(v, e) : RI_ERR_FAILURE;
            const std::string label = std::string("the ") + o.label + " style renders the same view";
            if (run.step(RI_STATUS_FAILED(rendered) ? photoStatus(label.c_str(), rendered) : label,
                         !RI_STATUS_FAILED(rendered)))
                run.step(std::string(o.file) + " is written", photoWrite(run, "ridrvbmp", image, o.file, o.what));
            if (v) RiEntityDestroy(v);
            if (o.kind == PhotoStyle::SCAN_LINE && image && !RI_STATUS_FAILED(rendered)) scanline = image;
            else if (image) RiImageDestroy(image);
        }
        if (scanline) {
            size_t differ = 0;
            for (RtNat32 y = 0; y < picture->height; ++y)
                differ += memcmp(picture->data + (size_t)y * picture->rowSize,
                                 scanline->data + (size_t)y * scanline->rowSize, 3 * picture->width) != 0;
            run.step("the ray-traced picture differs from the scan-line one", differ > 0);
        }
        // OpenGL.
        {
            RtImage *image = photoImage(width, height);
            RtEntity *v = image ? photoView(headline.session, image) : nullptr;
            RtEntity *e = v ? style(PhotoStyle::OPENGL, 1) : nullptr;
            std::string failure = !e ? "no \"real time shaded\" style" : photoRenderOpenGL(v, e, image);
            if (run.step(failure.empty() ? "the \"real time shaded\" style (OpenGL, off-screen) renders the same view"
                                         : "the OpenGL style: " + failure,
                         failure.empty()))
                run.step("render-opengl.bmp is written",
                         photoWrite(run, "ridrvbmp", image, "render-opengl.bmp",
                                    "the headline's view through OpenGL (real time shaded)"));
            if (v) RiEntityDestroy(v);
            if (image) RiImageDestroy(image);
        }
    }

    // Silhouettes: the mask view through the scan-line, A-buffer and ray
    // tracer.
    if (view && buildMask(run, parts, mask)) {
        struct MaskStyle {
            PhotoStyle kind;
            const char *file, *what;
        };
        const MaskStyle kinds[] = {
            {PhotoStyle::SCAN_LINE, "mask-scanline.bmp", "the parts' silhouette through the scan-line renderer"},
            {PhotoStyle::A_BUFFER, "mask-abuffer.bmp", "the parts' silhouette through the A-buffer renderer"},
            {PhotoStyle::RAY_TRACED, "mask-raytraced.bmp", "the parts' silhouette through the ray tracer"},
        };
        std::vector<std::vector<bool>> masks;
        for (const MaskStyle &k : kinds) {
            RtImage *image = photoImage(width, height);
            RtEntity *v = image ? photoView(mask.session, image) : nullptr;
            RtEntity *e = v ? style(k.kind, 0) : nullptr;
            const RtStatus rendered = e ? photoRender(v, e) : RI_ERR_FAILURE;
            if (!RI_STATUS_FAILED(rendered)) {
                masks.push_back(photoMask(image));
                photoWrite(run, "ridrvbmp", image, k.file, k.what);
            }
            if (v) RiEntityDestroy(v);
            if (image) RiImageDestroy(image);
        }
        if (run.step("the mask view renders in the three styles", masks.size() == 3)) {
            const double ab = photoMaskDifference(masks[0], masks[1]), rt = photoMaskDifference(masks[0], masks[2]);
            char text[200];
            snprintf(text, sizeof text,
                     "silhouettes agree: %zu model pixels; A-buffer differs on %.3f%%, ray tracer on %.3f%%",
                     photoCount(masks[0]), 100 * ab, 100 * rt);
            run.step(text, photoCount(masks[0]) > 0 && ab <= 0.01 && rt <= 0.01);
        }
    }

    if (view) RiEntityDestroy(view);
    for (RtEntity *e : styles) RiEntityDestroy(e);
    if (scanline) RiImageDestroy(scanline);
    if (picture) RiImageDestroy(picture);
    mask.release();
    headline.release();
    if (photoLighting.lamp) RiPrimitiveDestroy(photoLighting.lamp);
    photoLighting = PhotoLighting();
    return run.failed;
}
