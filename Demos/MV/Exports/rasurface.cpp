// Modeller bodies as trimmed surface primitives: a surface class that
// evaluates the modeller's face equations, a surface-curve class that
// evaluates its coedges' parameter curves, the conversion of a body's faces
// into surface primitives added to a session's geometry, and the facet dump
// of what was added.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <new>

#include "../DerivedClasses/rcexmvapp.h"
#include "quarn/rigeom.h"
#include "quarn/rimaterial.h"
#include "quarn/rishaddb.h"
#include "quarn/risesman.h"
#include "quarn/risurf.h"
#include "quarn/risysfile.h"
#include "rahostint.h"

namespace {

constexpr RtNat32 SESSION_GEOMETRY_EDIT = 0xC08007u;
constexpr RtNat32 EDIT_EMPTY_MAIN = 4u;
// Added to the main list with the session owning them (0x20): nothing else
// holds the new primitives, so the session destroys them when it empties
// its geometry or goes.
constexpr RtNat32 EDIT_ADD_TO_MAIN_OWNED = 0x25u;
constexpr RtBitfield SURFACE_LEFT_HANDED = 0x800u;
constexpr RtNat32 LINK_MATERIAL = 3u;
constexpr RtNat32 LINK_TEXTURE_SPACE = 13u;
constexpr RtNat32 ATTACH_FLAGS = 0x30000u;
constexpr RtShaderClass COLOUR_SHADER = 0x50001u;
constexpr RtShaderClass TEXTURE_SPACE_SHADER = 0x50005u;
constexpr RtPropertyId POLYGON_NEXT = RI_POLY_NEXT;
constexpr RtPropertyId POLYGON_VREFS = RI_POLY_VREFS;
constexpr RtStatus EVALUATION_FAILED = 0x40000012u;
constexpr RtNat32 FILE_WRITE = 2u;
constexpr RtNat32 EXPAND_RENDERABLE = 6u;

const char FACE_CLASS_NAME[] = "modeller face";
const char COEDGE_CLASS_NAME[] = "modeller coedge";

// The argument record of the session's geometry edit.
struct GeometryEdit {
    RtNat32 operation;
    RtNat32 geometryId;
    void *list;
};

struct SurfaceClasses {
    RtSurfaceClass *face = nullptr;
    RtSurfaceCurveClass *coedge = nullptr;
};

SurfaceClasses &classes() {
    static SurfaceClasses c;
    return c;
}

// ---- the surface class of modeller faces: data is a copy of the face's
// equation, owned by the primitive (the host may delete its body while the
// session still shows the surfaces)

const surface &equationOf(void *data) { return *static_cast<const surface *>(data); }

RtStatus faceDestroy(void *data) {
    delete static_cast<surface *>(data);
    return 0;
}

void *faceCopy(void *data) { return new (std::nothrow) surface(equationOf(data)); }

void put(const SPAvector &v, double out[3]) {
    out[0] = v.x();
    out[1] = v.y();
    out[2] = v.z();
}

void put(const SPAposition &p, double out[3]) {
    out[0] = p.x();
    out[1] = p.y();
    out[2] = p.z();
}

RtStatus facePoint(void *data, const double uv[2], double P[3]) {
    SPAposition p;
    if (!equationOf(data).eval(SPApar_pos(uv[0], uv[1]), p)) return EVALUATION_FAILED;
    put(p, P);
    return 0;
}

RtStatus faceNormal(void *data, const double uv[2], double N[3]) {
    SPAvector n;
    if (!equationOf(data).eval_normal(SPApar_pos(uv[0], uv[1]), n)) return EVALUATION_FAILED;
    put(n, N);
    return 0;
}

RtStatus faceDerivs1(void *data, const double uv[2], double P[3], double Pu[3], double Pv[3]) {
    SPAposition p;
    SPAvector first[2];
    if (!equationOf(data).eval(SPApar_pos(uv[0], uv[1]), p, first)) return EVALUATION_FAILED;
    put(p, P);
    put(first[0], Pu);
    put(first[1], Pv);
    return 0;
}

RtStatus faceDerivs2(void *data, const double uv[2], double P[3], double Pu[3], double Pv[3], double Puu[3],
                     double Puv[3], double Pvv[3]) {
    SPAposition p;
    SPAvector first[2];
    SPAvector second[3];
    if (!equationOf(data).eval(SPApar_pos(uv[0], uv[1]), p, first, second)) return EVALUATION_FAILED;
    put(p, P);
    put(first[0], Pu);
    put(first[1], Pv);
    put(second[0], Puu);
    put(second[1], Puv);
    put(second[2], Pvv);
    return 0;
}

// The box (x min, x max, y min, y max, z min, z max) of the surface over a
// parameter rectangle (u min, u max, v min, v max).
RtStatus faceBound(void *data, const double rect[4], double box[6]) {
    SPAbox found;
    if (!equationOf(data).bound(SPApar_box(SPAinterval(rect[0], rect[1]), SPAinterval(rect[2], rect[3])), found))
        return EVALUATION_FAILED;
    for (int i = 0; i < 3; ++i) {
        box[2 * i] = found.low().coordinate(i);
        box[2 * i + 1] = found.high().coordinate(i);
    }
    return 0;
}

// ---- the surface-curve class of modeller coedges: data is a copy of the
// coedge's parameter curve, owned by the face edge

RtStatus coedgeDestroy(void *data) {
    delete static_cast<pcurve *>(data);
    return 0;
}

RtStatus coedgeUvPoint(void *data, double t, double uv[2]) {
    const pcurve *curve = static_cast<const pcurve *>(data);
    SPApar_pos p;
    if (!curve || !curve->eval(t, p)) return EVALUATION_FAILED;
    uv[0] = p.u;
    uv[1] = p.v;
    return 0;
}

RtStatus coedgeUvDeriv(void *data, double t, double uv[2], double duv[2]) {
    const pcurve *curve = static_cast<const pcurve *>(data);
    SPApar_pos p;
    SPApar_vec d;
    if (!curve || !curve->eval(t, p, &d)) return EVALUATION_FAILED;
    uv[0] = p.u;
    uv[1] = p.v;
    duv[0] = d.du;
    duv[1] = d.dv;
    return 0;
}

template <typename F> RtFunc asFunc(F *f) { return reinterpret_cast<RtFunc>(f); }

// The two classes, made on first need in the running kernel. Classes kept
// from a kernel that has stopped since are forgotten: the surface module's
// list no longer holds them.
bool haveClasses() {
    SurfaceClasses &c = classes();
    if (c.face && c.coedge && RiSurfaceClassFind(FACE_CLASS_NAME) == c.face) return true;
    c = SurfaceClasses();
    RtSurfaceClass *face = RiSurfaceClassCreate();
    if (!face) return false;
    RiSurfaceClassSetName(face, FACE_CLASS_NAME);
    RiSurfaceClassSetCallBack(face, RI_SURF_CB_DESTROY, asFunc(faceDestroy));
    RiSurfaceClassSetCallBack(face, RI_SURF_CB_COPY, asFunc(faceCopy));
    RiSurfaceClassSetCallBack(face, RI_SURF_CB_POINT, asFunc(facePoint));
    RiSurfaceClassSetCallBack(face, RI_SURF_CB_NORMAL, asFunc(faceNormal));
    RiSurfaceClassSetCallBack(face, RI_SURF_CB_DERIVS1, asFunc(faceDerivs1));
    RiSurfaceClassSetCallBack(face, RI_SURF_CB_DERIVS2, asFunc(faceDerivs2));
    RiSurfaceClassSetCallBack(face, RI_SURF_CB_BOUND, asFunc(faceBound));
    RtSurfaceCurveClass *coedge = RiSurfaceCurveClassCreate();
    if (!coedge) {
        RiSurfaceClassDestroy(face);
        return false;
    }
    RiSurfaceCurveClassSetName(coedge, COEDGE_CLASS_NAME);
    RiSurfaceCurveClassSetCallBack(coedge, RI_CURVE_CB_DESTROY, asFunc(coedgeDestroy));
    RiSurfaceCurveClassSetCallBack(coedge, RI_CURVE_CB_UVPOINT, asFunc(coedgeUvPoint));
    RiSurfaceCurveClassSetCallBack(coedge, RI_CURVE_CB_UVDERIV, asFunc(coedgeUvDeriv));
    c.face = face;
    c.coedge = coedge;
    return true;
}

// ---- faces into surface primitives

void setPointer(RtPrim *prim, RtPropertyId id, const void *value) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = const_cast<void *>(value);
    RiPrimitiveSetProperty(prim, id, &d);
}

// Every coedge of the face's loops, loop by loop, each loop's ring once.
template <typename F> void forEachCoedge(LOOP *loop, F f) {
    COEDGE *start = loop->start();
    for (COEDGE *coedge = start; coedge;) {
        f(coedge);
        coedge = coedge->next();
        if (coedge == start) break;
    }
}

template <typename F> void forEachLoop(FACE *face, F f) {
    LOOP *first = face->loop();
    for (LOOP *loop = first; loop;) {
        f(loop);
        loop = loop->next(0);
        if (loop == first) break;
    }
}

// The face loop of a modeller loop: one face edge per coedge with a
// parameter curve, running from its start to its finish (the other way for
// a reversed coedge); null when no edge was made.
RtFaceLoop *faceLoopOf(LOOP *loop) {
    RtFaceLoop *faceLoop = nullptr;
    forEachCoedge(loop, [&](COEDGE *coedge) {
        const PCURVE *curve = coedge->geometry();
        if (!curve) return;
        const SPAinterval range = curve->equation(0).param_range();
        double start = range.start_pt();
        double finish = range.end_pt();
        if (coedge->sense() == REVERSED) std::swap(start, finish);
        // The face edge takes the copy over, also when it cannot be made.
        pcurve *copy = new (std::nothrow) pcurve(curve->equation(0));
        if (!copy) return;
        if (RtFaceEdge *edge = RiFaceEdgeCreate(classes().coedge, copy, start, finish, 0, 0, 0, nullptr))
            RiFaceLoopAddFaceEdge(&faceLoop, edge);
    });
    return faceLoop;
}

// The surface primitive of a face, or null. Every coedge of the face gets
// its parameter curve first, whether or not a primitive is made.
RtPrim *surfaceOfFace(FACE *face) {
    forEachLoop(face, [](LOOP *loop) { forEachCoedge(loop, [](COEDGE *c) { sg_add_pcurve_to_coedge(c, 0, 0); }); });
    SURFACE *geometry = face->geometry();
    if (!geometry || !classes().face) return nullptr;
    const surface &equation = geometry->equation();
    surface *copy = new (std::nothrow) surface(equation);
    if (!copy) return nullptr;
    RtPrim *prim = RiPrimitiveCreateSurface(classes().face, copy);
    if (!prim) {
        // A primitive that was not made leaves the data with its caller.
        delete copy;
        return nullptr;
    }
    ENTITY_LIST one;
    one.add(face);
    SPAposition low;
    SPAposition high;
    api_get_entity_box(one, nullptr, low, high);
    const double bounds[6] = {low.x(), high.x(), low.y(), high.y(), low.z(), high.z()};
    setPointer(prim, RI_PROP_BOUNDS, bounds);
    const SPApar_box range = equation.param_range(SPAbox(low, high));
    const SPAinterval &u = range.u_range();
    const SPAinterval &v = range.v_range();
    const double uvBound[4] = {std::min(u.start_pt(), u.end_pt()), std::max(u.start_pt(), u.end_pt()),
                               std::min(v.start_pt(), v.end_pt()), std::max(v.start_pt(), v.end_pt())};
    setPointer(prim, RI_SURF_PROP_UV_BOUND, uvBound);
    forEachLoop(face, [&](LOOP *loop) {
        if (RtFaceLoop *faceLoop = faceLoopOf(loop)) {
            if (RiPrimitiveAddFaceLoop(prim, faceLoop) & RI_FAILED_BIT) RiFaceLoopDestroy(faceLoop);
        }
    });
    if (face->sense() == REVERSED) RiPrimitiveSetSurfaceFlags(prim, SURFACE_LEFT_HANDED, SURFACE_LEFT_HANDED);
    return prim;
}

// The primitive's own material "def mat" (height colours) and texture space
// "UV Texsp" (uv), both kept under the current kernel session so that they
// go with it.
void giveOwnMaterial(RtPrim *prim) {
    RtEntity *session = RiSessionGet();
    if (RtMaterial *material = RiMaterialCreate()) {
        if (RtShader *colour = RiShaderCreate(COLOUR_SHADER, "height colours")) {
            RiMaterialSetShader(material, colour);
            RiShaderDestroy(colour);
        }
        if (RtEntity *entity = RiEntityCreateMaterial("def mat", material)) {
            if (session) RiEntitySetEntity(session, entity, nullptr, ATTACH_FLAGS);
            RiPrimitiveSetEntity(prim, LINK_MATERIAL, entity);
        } else {
            RiMaterialDestroy(material);
        }
    }
    if (RtShader *uv = RiShaderCreate(TEXTURE_SPACE_SHADER, "uv")) {
        if (RtEntity *space = RiEntityCreateTextureSpace("UV Texsp", uv)) {
            if (session) RiEntitySetEntity(session, space, nullptr, ATTACH_FLAGS);
            RiPrimitiveSetEntity(prim, LINK_TEXTURE_SPACE, space);
        } else {
            RiShaderDestroy(uv);
        }
    }
}

// ---- the facet dump

// The number of polygons in the ring from first, or 0 when the polygons
// carry no next link.
int polygonRingLength(RtPrim *prim, void *first) {
    int count = 0;
    for (void *poly = first; poly;) {
        ++count;
        RtData next{};
        if (RiPolygonGetProperty(prim, poly, POLYGON_NEXT, &next) != 0 || !next.u.ptr) return count == 1 ? 0 : count;
        poly = *static_cast<void *const *>(next.u.ptr);
        if (poly == first) break;
    }
    return count;
}

void dumpPolygon(FILE *out, RtPrim *prim, void *poly) {
    RtData vrefs{};
    if (RiPolygonGetProperty(prim, poly, POLYGON_VREFS, &vrefs) != 0 || !vrefs.u.ptr) return;
    RtGeomReference *last = *static_cast<RtGeomReference *const *>(vrefs.u.ptr);
    if (!last) return;
    int count = 0;
    for (RtGeomReference *r = last->next;; r = r->next) {
        ++count;
        if (r == last) break;
    }
    fprintf(out, "NV %d\n", count);
    for (RtGeomReference *r = last->next;; r = r->next) {
        RtData world{};
        double p[3] = {0.0, 0.0, 0.0};
        if (RiVertexGetProperty(prim, r->entity, RI_VERT_WORLD, &world) == 0 && world.u.ptr) {
            const double *q = static_cast<const double *>(world.u.ptr);
            p[0] = q[0];
            p[1] = q[1];
            p[2] = q[2];
        }
        fprintf(out, "\t %f %f %f\n", p[0], p[1], p[2]);
        if (r == last) break;
    }
    fprintf(out, "NP 1\n\t");
    for (int i = 0; i < count; ++i) fprintf(out, " %d", 0);
    fprintf(out, "\n");
}

// The facets of the new primitives written as text to the file the
// environment names in QUARN_HOST_FACET_DUMP; nothing without that setting.
void dumpFacets(RtGeomReference *list) {
    const char *path = getenv("QUARN_HOST_FACET_DUMP");
    if (!path || !*path) return;
    // The file is made (or emptied) even when there is nothing to write.
    RtGeomReference *expanded = list ? RiPrimitiveReferenceExpand(list, EXPAND_RENDERABLE) : nullptr;
    FILE *out = static_cast<FILE *>(RiFileOpen(path, FILE_WRITE));
    if (expanded && out) {
        for (RtGeomReference *r = expanded->next;; r = r->next) {
            RtPrim *prim = static_cast<RtPrim *>(r->entity);
            const RtNat32 type = prim ? (RiPrimitiveGetFlags(prim) & RI_PRIM_TYPE_MASK) : 0u;
            RtData polys{};
            void *first = nullptr;
            if ((type == RI_PRIM_POLYGON || type == RI_PRIM_MESH) &&
                RiPrimitiveGetProperty(prim, RI_PROP_POLYS, &polys) == 0 && polys.u.ptr)
                first = *static_cast<void *const *>(polys.u.ptr);
            if (first) {
                const int count = polygonRingLength(prim, first);
                fprintf(out, "NF %d\n", count == 0 ? 1 : count);
                void *poly = first;
                for (int i = 0; i < count && poly; ++i) {
                    dumpPolygon(out, prim, poly);
                    RtData next{};
                    if (RiPolygonGetProperty(prim, poly, POLYGON_NEXT, &next) != 0 || !next.u.ptr) break;
                    poly = *static_cast<void *const *>(next.u.ptr);
                }
            }
            if (r == expanded) break;
        }
    }
    if (out) RiFileClose(out);
    if (expanded) RiPrimitiveReferenceContract(expanded);
}

void cancelRender() {
    if (RcExApp *app = RcExApp::GetRcExApp()) app->RenderCancel();
}

} // namespace

void RhSurfaceClassesRelease() {
    SurfaceClasses &c = classes();
    if (c.face && RiSurfaceClassFind(FACE_CLASS_NAME) == c.face) {
        RiSurfaceClassDestroy(c.face);
        RiSurfaceCurveClassDestroy(c.coedge);
    }
    c = SurfaceClasses();
}

extern "C" unsigned RaAddACISGeometry(BODY *body, const char *session, int /*unused*/, int clear) {
    // The render reads the geometry: it stops before either path changes it.
    cancelRender();
    if (clear) {
        if (RtEntity *kernelSession = session ? RiSessionLookup(session) : nullptr) {
            GeometryEdit edit{EDIT_EMPTY_MAIN, 0, nullptr};
            RiEntityAction(kernelSession, SESSION_GEOMETRY_EDIT, &edit);
        }
        return 0;
    }
    haveClasses();
    RtGeomReference *added = nullptr;
    RhModellerBracket([&]() {
        ENTITY_LIST faces;
        api_get_faces(body, faces, 0, nullptr);
        faces.init();
        for (ENTITY *entity = faces.next(); entity; entity = faces.next()) {
            RtPrim *prim = surfaceOfFace(static_cast<FACE *>(entity));
            if (!prim) continue;
            giveOwnMaterial(prim);
            added = RiPrimitiveReferenceAppend(added, prim);
        }
        RtEntity *kernelSession = session ? RiSessionLookup(session) : nullptr;
        if (!kernelSession) return;
        dumpFacets(added);
        if (added) {
            GeometryEdit edit{EDIT_ADD_TO_MAIN_OWNED, 0, added};
            if (!(RiEntityAction(kernelSession, SESSION_GEOMETRY_EDIT, &edit) & RI_FAILED_BIT)) added = nullptr;
        }
    });
    // What no session took (an unknown session, a modeller error part-way,
    // a refused edit) is destroyed here.
    if (added) RiPrimitiveReferenceDestroy(added, 1);
    return 0;
}
