// polyline.cpp - wide polylines: a polyline (or the edges of a primitive)
// with a line width becomes a mesh of one quadrilateral per segment, each
// segment widened on the screen by half the line width (in pixels) and its
// corners mapped back into the scene, at the depth of the segment's ends or
// onto a plane through the segment. The view module is reached through its
// callbacks only; without it nothing is widened.
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "rigeom/expandint.h"
#include "rigeom/polylineint.h"
#include "quarn/rimaterial.h"

namespace {

constexpr RtNat32 X_PARENT = 0x20u, X_EDGES = 0x10000u, X_WIDEN = 2u;
constexpr RtNat32 PRIM_OPEN = 0x800u;
constexpr double EPS = 1e-5;

// View functions by callback id (view module, 9): evaluate (view or null
// for the current one), the current view's evaluated parameters (the data
// word addresses the value), and the two projections (screen points are
// homogeneous x, y, z, w).
constexpr RtControlId VIEW_EVALUATE = 0x90400u, VIEW_PARAM_GET = 0x90401u, VIEW_SCREEN_TO_WORLD = 0x9040Eu,
                      VIEW_WORLD_TO_SCREEN = 0x90411u;
constexpr RtNat32 PARAM_EYE = 4, PARAM_RESOLUTION = 12, PARAM_DIRECTION = 19;
// Each pointer has the type of the view or transform function its id answers.
typedef decltype(&RiViewEvaluate) ViewEvaluate;
typedef decltype(&RiViewParamGet) ViewParamGet;
typedef decltype(&RiViewProjectWorldToScreen) WorldToScreen;
typedef decltype(&RiViewProjectScreenToWorld) ScreenToWorld;
typedef decltype(&RiTransformPoint) XformPoint; // (destination, source, transform)
typedef decltype(&RiPrimitiveSetTransform) SetTransform;

struct View {
    double resX = 0, resY = 0;
    double eye[3] = {0, 0, 0}, dir[3] = {0, 0, 1};
    WorldToScreen toScreen = nullptr;
    ScreenToWorld toWorld = nullptr;
};

// State of this part, bound to the running module by its run number.
struct WideState {
    RtNat32 run = 0; // the module run it belongs to (0: none)
    RtContents *meshContents = nullptr; // default mesh contents with "material"
    double half[2] = {0, 0};            // current half width, normalised screen units
};

WideState &ws() {
    static WideState st;
    GeomState *s = geomState();
    const RtNat32 run = s ? s->run : 0;
    if (st.run != run) {
        st = WideState{};
        st.run = run;
    }
    return st;
}

// The value addressed by a view parameter; false when it cannot be read.
bool viewParam(ViewParamGet get, RtNat32 number, void *out, size_t size) {
    RtData d{};
    if (get(number, &d) != 0 || !d.u.ptr) return false;
    std::memcpy(out, d.u.ptr, size);
    return true;
}

// The current view, evaluated: RI_NOT_STARTED when the view module is
// absent, 2 when it cannot be evaluated or gives no usable resolution.
RtStatus currentView(View &v) {
    auto eval = (ViewEvaluate)RiCallBackGet(VIEW_EVALUATE);
    auto param = (ViewParamGet)RiCallBackGet(VIEW_PARAM_GET);
    v.toScreen = (WorldToScreen)RiCallBackGet(VIEW_WORLD_TO_SCREEN);
    v.toWorld = (ScreenToWorld)RiCallBackGet(VIEW_SCREEN_TO_WORLD);
    if (!eval || !param || !v.toScreen || !v.toWorld) return RI_NOT_STARTED;
    if (RI_STATUS_FAILED(eval(nullptr))) return 2;
    RtNat32 res[2] = {0, 0};
    if (!viewParam(param, PARAM_RESOLUTION, res, sizeof res) || !res[0] || !res[1]) return 2;
    v.resX = res[0];
    v.resY = res[1];
    viewParam(param, PARAM_EYE, v.eye, sizeof v.eye);
    viewParam(param, PARAM_DIRECTION, v.dir, sizeof v.dir);
    return 0;
}

using Screen = std::array<double, 4>;

struct Segment {
    void *a, *b; // vertices of P
    bool hasPlane;
    double plane[4];
};

struct Widener {
    RtPrim *P, *M;
    const View &view;
    double w; // pixel half width
    std::unordered_map<void *, Screen> screen;
    RtInt32 worldOff, normalOff;
    void *lastVertex = nullptr, *lastPoly = nullptr;

    void world(void *v, double out[3]) const { std::memcpy(out, (char *)v + worldOff, 3 * sizeof(double)); }

    // The plane through a segment whose normal is the mean end normal made
    // perpendicular to the segment; false without normals or when degenerate.
    bool normalPlane(void *a, void *b, double plane[4]) const {
        if (normalOff < 0) return false;
        double pa[3], pb[3], na[3], nb[3];
        world(a, pa);
        world(b, pb);
        std::memcpy(na, (char *)a + normalOff, sizeof na);
        std::memcpy(nb, (char *)b + normalOff, sizeof nb);
        const double d[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
        const double m[3] = {(na[0] + nb[0]) / 2, (na[1] + nb[1]) / 2, (na[2] + nb[2]) / 2};
        const double mxd[3] = {m[1] * d[2] - m[2] * d[1], m[2] * d[0] - m[0] * d[2], m[0] * d[1] - m[1] * d[0]};
        double n[3] = {d[1] * mxd[2] - d[2] * mxd[1], d[2] * mxd[0] - d[0] * mxd[2], d[0] * mxd[1] - d[1] * mxd[0]};
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (!(len > 0)) return false;
        for (double &c : n) c /= len;
        const double mid[3] = {(pa[0] + pb[0]) / 2, (pa[1] + pb[1]) / 2, (pa[2] + pb[2]) / 2};
        plane[0] = n[0], plane[1] = n[1], plane[2] = n[2];
        plane[3] = -(n[0] * mid[0] + n[1] * mid[1] + n[2] * mid[2]);
        return true;
    }

    bool polyPlane(void *poly, double plane[4]) const {
        const RtInt32 o = RiContentsFindOffset(P->contents, RI_POLY_PLANE);
        if (!poly || o < 0) return false;
        std::memcpy(plane, (char *)poly + o, 4 * sizeof(double));
        return true;
    }

    // The scene point of a screen corner (x, y at the end's depth). An end
    // that could not be projected (w = 0) keeps its scene position, which its
    // screen entry holds (through P's transform, like the projected ends).
    void cornerWorld(const Screen &end, double x, double y, double out[3]) const {
        if (end[3] != 0) {
            const double s[4] = {x * end[3], y * end[3], end[2] * end[3], end[3]};
            if (view.toWorld(s, out) == 0) return;
        }
        std::memcpy(out, end.data(), 3 * sizeof(double));
    }

    RtStatus addVertex(RtGeomReference **ring, const double pos[3]) {
        void *v = RiVertexCreate(M);
        if (!v) return RI_ERR_NO_MEMORY;
        const RtInt32 wo = RiContentsFindOffset(M->contents, RI_VERT_WORLD);
        if (wo >= 0) std::memcpy((char *)v + wo, pos, 3 * sizeof(double));
        RtGeomReference *r = RiVertexReferenceCreate(v);
        if (!r) {
            RiVertexDestroy(M, v);
            return RI_ERR_NO_MEMORY;
        }
        *ring = RiVertexReferenceAppend(*ring, r);
        // Chain into M's vertex ring (kept in creation order).
        const RtInt32 nx = RiContentsFindOffset(M->contents, RI_VERT_NEXT);
        if (!lastVertex) grpSetPtr(M, RI_PROP_VERTS, v);
        else {
            void *first = grpGetPtr(M, RI_PROP_VERTS);
            geomStorePtr(lastVertex, nx, v);
            geomStorePtr(v, nx, first);
        }
        if (!lastVertex) geomStorePtr(v, nx, v);
        lastVertex = v;
        return 0;
    }

    RtStatus quad(const Segment &seg) {
        Screen A = screen[seg.a], B = screen[seg.b];
        if (std::fabs(A[1] - B[1]) < EPS ? A[0] < B[0] : A[1] < B[1]) std::swap(A, B);
        const double dx = A[0] - B[0], dy = A[1] - B[1];
        const double L = std::sqrt(dx * dx + dy * dy);
        const double mx = std::max(std::fabs(dx), std::fabs(dy)), mn = std::min(std::fabs(dx), std::fabs(dy));
        const double wp = mx > 0 ? w + 0.207 * mn / mx : w;
        ws().half[0] = wp / view.resX;
        ws().half[1] = wp / view.resY;
        if (!(L > EPS)) return 0;
        const double ox = dy * (wp / view.resX) / L, oy = dx * (wp / view.resY) / L;
        void *poly = RiPolygonCreate(M);
        if (!poly) return RI_ERR_NO_MEMORY;
        struct Corner {
            const Screen *end;
            double sx, sy;
        } corners[4] = {{&B, -ox, +oy}, {&A, -ox, +oy}, {&A, +ox, -oy}, {&B, +ox, -oy}};
        const bool usePlane = seg.hasPlane && (seg.plane[0] > 0 || seg.plane[1] > 0 || seg.plane[2] > 0) &&
                              std::fabs(seg.plane[0] * view.dir[0] + seg.plane[1] * view.dir[1] +
                                        seg.plane[2] * view.dir[2]) >= 0.3;
        RtGeomReference *ring = nullptr;
        RtStatus st = 0;
        for (const Corner &c : corners) {
            double p[3];
            cornerWorld(*c.end, (*c.end)[0] + c.sx, (*c.end)[1] + c.sy, p);
            if (usePlane) {
                const double r[3] = {p[0] - view.eye[0], p[1] - view.eye[1], p[2] - view.eye[2]};
                const double den = seg.plane[0] * r[0] + seg.plane[1] * r[1] + seg.plane[2] * r[2];
                if (den != 0) {
                    const double t = -(seg.plane[0] * view.eye[0] + seg.plane[1] * view.eye[1] +
                                       seg.plane[2] * view.eye[2] + seg.plane[3]) / den;
                    for (int i = 0; i < 3; ++i) p[i] = view.eye[i] + t * r[i];
                }
            }
            st = addVertex(&ring, p);
            if (st) break;
        }
        const RtInt32 vo = RiContentsFindOffset(M->contents, RI_POLY_VREFS);
        RtStatus set = 0;
        if (vo >= 0) geomStorePtr(poly, vo, ring);
        else set = RI_ERR_BAD_ARG, RiVertexReferenceDestroy(M, ring, 0);
        // Chain into M's polygon ring ("next" and "prev" name the polygon when made).
        const RtInt32 nx = RiContentsFindOffset(M->contents, RI_POLY_NEXT);
        const RtInt32 pv = RiContentsFindOffset(M->contents, RI_POLY_PREV);
        if (!lastPoly) grpSetPtr(M, RI_PROP_POLYS, poly);
        else if (nx >= 0) {
            void *first = grpGetPtr(M, RI_PROP_POLYS);
            geomStorePtr(lastPoly, nx, poly);
            geomStorePtr(poly, nx, first);
            if (pv >= 0) {
                geomStorePtr(poly, pv, lastPoly);
                geomStorePtr(first, pv, poly);
            }
        }
        lastPoly = poly;
        RiPolygonResetProperty(M, poly, RI_POLY_PRIM);
        RiPolygonResetProperty(M, poly, RI_POLY_PLANE);
        RiPolygonResetProperty(M, poly, RI_POLY_NVERTS);
        return st ? st : set;
    }
};

// Calls f on the entity the primitive names in head and on those linked
// from it through next. A contents without the link property holds the
// named entity alone (the polygon of a polyline made by the builders has
// no "next"): it is still visited.
template <class F> void eachLinked(RtPrim *p, RtPropertyId head, RtPropertyId next, F f) {
    void *first = grpGetPtr(p, head);
    const RtInt32 o = RiContentsFindOffset(p->contents, next);
    for (void *e = first; e;) {
        void *n = o >= 0 ? geomLoadPtr(e, o) : nullptr; // read before f: f may not unlink, but keep the walk simple
        if (!f(e)) return;
        if (!n || n == first) return;
        e = n;
    }
}

} // namespace

// Widens P into a mesh. *out (owned by the caller) receives a one-node
// ring holding the mesh, or holding null when no polygon was made or a step
// failed (the status then says which), or null when nothing was done:
// 18 when f lacks 2 or P has no vertices, RI_NOT_STARTED when the view
// module is absent, 2 when the current view cannot be evaluated.
RtStatus geomPolylineWiden(RtPrim *P, RtContents *K, RtNat32 f, RtGeomReference **out) {
    *out = nullptr;
    GeomState *s = geomState();
    if (!s) return RI_NOT_STARTED;
    if (!P) return RI_ERR_BAD_ARG;
    if (!(f & X_WIDEN)) return RI_NOTHING;
    const RtNat32 type = P->flags & RI_PRIM_TYPE_MASK;
    RtContents *def = RiPrimTypeGetDefaultContents(type);
    if (def && P->contents != def) {
        RtContents *u = RiContentsUnionContents(P->contents, def, RI_KINDS_ALL);
        if (u && u != P->contents && RiPrimitiveSetContents(P, u) == 0 && (P->flags & RI_PRIM_HAS_EDGES))
            RiPrimitiveResetProperty(P, RI_PROP_EDGES);
    }
    if (!grpGetPtr(P, RI_PROP_VERTS)) return RI_NOTHING;
    View view;
    if (RtStatus st = currentView(view)) return st;
    RtData d{};
    RtNat32 width = 1;
    if (RiPrimitiveGetProperty(P, RI_PROP_LINE_WIDTH, &d) == 0 && d.u.ptr) std::memcpy(&width, d.u.ptr, sizeof width);
    const double w = width * 0.50005;

    WideState &st = ws();
    const RtPropertyId material = RI_PROP_MATERIAL;
    RtContents *meshDefault = RiPrimTypeGetDefaultContents(RI_PRIM_MESH);
    RtContents *mc;
    if (K) {
        mc = RiContentsUnion(RiContentsUnionContents(K, meshDefault, RI_KINDS_ALL), 1, &material);
    } else {
        if (!st.meshContents) st.meshContents = RiContentsUnionContents(RiContentsMatch(1, &material), meshDefault, RI_KINDS_ALL);
        mc = st.meshContents;
    }
    if (!mc) return RI_ERR_NO_MEMORY;
    RtPrim *M = RiPrimitiveCreate(mc, RI_PRIM_MESH);
    if (!M) return RI_ERR_NO_MEMORY;
    RtGeomReference *ring = geomRefCreate(M);
    if (!ring) {
        RiPrimitiveDestroy(M);
        return RI_ERR_NO_MEMORY;
    }
    *out = ring;
    st.half[0] = w / view.resX;
    st.half[1] = w / view.resY;
    RiPrimitiveExpandUpdate(P, M, 1);
    M->flags |= P->flags & (RI_PRIM_NO_CAST | RI_PRIM_NO_RECEIVE | RI_PRIM_BACKDROP);
    RiPrimitiveSetMaterial(M, RiPrimitiveGetMaterial(P));
    RiPrimitiveSetTextureSpace(M, RiPrimitiveGetTextureSpace(P));
    if (f & X_PARENT) grpSetPtr(M, RI_PROP_PARENT, P);
    void *xf = (P->flags & RI_PRIM_HAS_TRANSFORM) ? grpGetPtr(P, RI_PROP_TRANSFORM) : nullptr;
    if (xf)
        if (auto attach = (SetTransform)RiCallBackGet(0xF0006u)) attach(M, (RtTransform *)xf);

    Widener wd{P, M, view, w, {}, RiContentsFindOffset(P->contents, RI_VERT_WORLD),
               RiContentsFindOffset(P->contents, RI_VERT_NORMAL)};
    // Screen positions of P's vertices (kept aside, and in "screen" when P stores it).
    const RtInt32 screenOff = RiContentsFindOffset(P->contents, RI_VERT_SCREEN);
    auto point = (XformPoint)RiCallBackGet(0xF0001u);
    eachLinked(P, RI_PROP_VERTS, RI_VERT_NEXT, [&](void *v) {
        double p[3], h[4] = {0, 0, 0, 0};
        wd.world(v, p);
        if (xf && point) {
            double t[3];
            if (point(t, p, (RtTransform *)xf) == 0) std::memcpy(p, t, sizeof p);
        }
        view.toScreen(p, h);
        Screen sc = std::fabs(h[3]) >= EPS ? Screen{h[0] / h[3], h[1] / h[3], h[2] / h[3], h[3]}
                                           : Screen{p[0], p[1], p[2], 0};
        wd.screen[v] = sc;
        if (screenOff >= 0) {
            if (sc[3] == 0) std::memcpy((char *)v + screenOff + 3 * sizeof(double), &sc[3], sizeof(double));
            else std::memcpy((char *)v + screenOff, sc.data(), sizeof(double) * 4);
        }
        return true;
    });

    RtStatus failed = 0;
    const RtInt32 edgeVrefs = RiContentsFindOffset(P->contents, RI_EDGE_VREFS);
    if ((P->flags & RI_PRIM_HAS_EDGES) && edgeVrefs >= 0) {
        const RtInt32 edgePolys = RiContentsFindOffset(P->contents, 772);
        eachLinked(P, RI_PROP_EDGES, RI_EDGE_NEXT, [&](void *e) {
            auto *r = (RtGeomReference *)geomLoadPtr(e, edgeVrefs);
            if (!r || !r->next) return true;
            Segment seg{r->entity, r->next->entity, false, {}};
            seg.hasPlane = wd.normalPlane(seg.a, seg.b, seg.plane) ||
                           (wd.normalOff < 0 && edgePolys >= 0 && wd.polyPlane(geomLoadPtr(e, edgePolys), seg.plane));
            failed = wd.quad(seg);
            return failed == 0;
        });
    } else {
        const bool open = (P->flags & PRIM_OPEN) != 0;
        const RtInt32 vrefs = RiContentsFindOffset(P->contents, RI_POLY_VREFS);
        eachLinked(P, RI_PROP_POLYS, RI_POLY_NEXT, [&](void *poly) {
            // From the reference the polygon names (its first vertex) along
            // the ring; an open polyline has no closing segment.
            auto *head = vrefs >= 0 ? (RtGeomReference *)geomLoadPtr(poly, vrefs) : nullptr;
            if (!head || head->next == head) return true;
            for (RtGeomReference *r = head;; r = r->next) {
                const bool closing = r->next == head;
                if (closing && open) break;
                Segment seg{r->entity, r->next->entity, false, {}};
                seg.hasPlane = wd.normalPlane(seg.a, seg.b, seg.plane) ||
                               (wd.normalOff < 0 && wd.polyPlane(poly, seg.plane));
                if ((failed = wd.quad(seg)) != 0) return false;
                if (closing) break;
            }
            return true;
        });
    }
    if (failed || !grpGetPtr(M, RI_PROP_POLYS)) {
        RiPrimitiveDestroy(M);
        ring->entity = nullptr;
        return failed;
    }
    RiPrimitiveResetProperty(M, RI_PROP_NPOLYS);
    RiPrimitiveResetProperty(M, RI_PROP_BOUNDS);
    if (f & X_EDGES) RiPrimitiveResetProperty(M, RI_PROP_EDGES);
    return 0;
}

extern "C" RtGeomReference *RiPolylineExpand(RtPrim *prim, RtContents *contents, RtNat32 flags) {
    RtGeomReference *ring = nullptr;
    geomPolylineWiden(prim, contents, flags, &ring);
    return ring;
}
