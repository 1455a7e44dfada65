// Measurements of a real part faceted by the kernel next to Open CASCADE:
// the part converted (bench/facetreal/realpart.h), the converter checked
// against Open CASCADE's own surfaces and faces, every face faceted at a
// chord error, the facets merged, and the merged mesh and the faces'
// facets measured against BRepMesh_IncrementalMesh at the same deflection
// and against the exact surfaces. The numbers of a part are computed once
// per program (kernel objects do not outlive a test; the numbers do) and
// read by the tests of each check.
#ifndef QUARN_TESTS_FACETREAL_MEASURE_H
#define QUARN_TESTS_FACETREAL_MEASURE_H

#ifdef QUARN_TEST_OCCT

#include <unistd.h>
// The leak checker's switches exist only in a sanitizer build (the header
// is there in every build).
#if defined(__SANITIZE_ADDRESS__)
#define QUARN_FACETREAL_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARN_FACETREAL_LSAN 1
#endif
#endif
#ifdef QUARN_FACETREAL_LSAN
#include <sanitizer/lsan_interface.h>
#endif

#include <BRepAdaptor_Surface.hxx>
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_Copy.hxx>
#include <BRepGProp.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <GProp_GProps.hxx>
#include <GeomAPI_ProjectPointOnCurve.hxx>
#include <GeomAPI_ProjectPointOnSurf.hxx>
#include <Poly_Triangulation.hxx>

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "../../bench/facetreal/realpart.h"
#include "facetsurf/facetsurf_fixture.h"
#include "quarn/rifacet.h"
#include "rifacet/facetdrv.h"
#include "rifacet/merge.h"

namespace facetreal {

// The numbers of one surface kind (Open CASCADE's GeomAbs_SurfaceType).
struct KindNumbers {
    int faces = 0;
    size_t ours = 0, peer = 0;     // triangles
    double worstVertex = 0;        // largest vertex distance from the surface
    double worstChord = 0;         // largest edge-midpoint or centroid distance
    double oursArea = 0, exactArea = 0;
};

struct Numbers {
    bool made = false;
    std::string failure; // why the numbers could not be made
    double diag = 0, deviation = 0;
    double tolerance = 0; // the largest edge tolerance of the part's data
    // The converter.
    size_t faces = 0, failedFaces = 0, failedEdges = 0, modelEdges = 0, linkFailures = 0;
    size_t sharedEdges = 0;         // edges of the shape used twice (the model edges expected)
    double worstPole = 0;           // our patch point against Open CASCADE's B-spline, relative to diag
    double worstLinkGap = 0;        // ends of linked face edges apart in space, relative to diag
    double worstEdgeApart = 0;      // a linked face edge's points from its partner's curve, relative
    double worstVertexShare = 0;    // face-edge ends at one model vertex apart, relative
    size_t sharedVertices = 0, missingVertices = 0;
    double worstCurve = 0;          // our face edges' uv points against Open CASCADE's parameter curves
    std::string worstCurveKind;     //   (where those lie on their surfaces)
    double worstTrace = 0;          // our face edges' points from the edges' 3-D curves, relative
    size_t offCurves = 0;           // Open CASCADE's parameter curves off their edges (made again on repeated surfaces)
    size_t strayPoints = 0;         // loop points farther than 1e-7 of the box outside their surface's box
    double worstLoop = 0;           // our patch at loop points against the original face's surface, relative
    double worstFaceArea = 0;       // |grid area - exact| / exact of the worst face
    std::string worstFaceAreaKind;
    int wrongSense = 0;             // faces whose loops do not enclose a positive parameter area
    // Faceting.
    size_t unfaceted = 0;           // faces that gave no facets
    RtStatus facetStatus = 0;       // the faceting calls' statuses ORed
    size_t ours = 0, peer = 0;      // triangles
    double oursArea = 0, peerArea = 0, exactArea = 0, oursVolume = 0, exactVolume = 0;
    double worstVertex = 0, worstChord = 0; // absolute
    std::string worstVertexKind, worstChordKind;
    size_t open = 0, overused = 0, sameWay = 0; // merged mesh edges used once, more than twice, twice the same way
    long euler = 0;
    double worstWeld = 0; // merged vertices moved by the weld (absolute)
    std::map<int, KindNumbers> kinds;
    // admesh's report of the merged mesh as binary STL.
    bool admeshRan = false;
    std::map<std::string, long> admesh;
    std::string admeshReport;
};

inline const char *kindName(int k) {
    static const char *names[] = {"plane",     "cylinder",    "cone",          "sphere",
                                  "torus",     "bezier",      "bspline",       "revolution",
                                  "extrusion", "offset",      "other"};
    return k >= 0 && k <= 10 ? names[k] : "?";
}

inline int kindOf(const TopoDS_Face &f) { return (int)BRepAdaptor_Surface(f, Standard_False).GetType(); }

inline double distance(const double a[3], const double b[3]) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// The surface of the face in the shape's space.
inline Handle(Geom_Surface) surfaceOf(const TopoDS_Face &f) {
    TopLoc_Location loc;
    Handle(Geom_Surface) s = BRep_Tool::Surface(f, loc);
    if (!loc.IsIdentity()) s = Handle(Geom_Surface)::DownCast(s->Transformed(loc.Transformation()));
    return s;
}

// The distance of a point from the face's surface, over the face's
// parameter box grown by a tenth on each side (the nearest point of a
// facet's point lies there): the nearer of the gradient and the tree
// searches, since either can stop in a local minimum (on the link rods'
// B-spline faces the gradient search answers 5e-3 for a point on the
// surface, on the bottle's the tree search worse). Any point either finds
// is on the surface, so the nearer is still an upper bound.
struct Projector {
    GeomAPI_ProjectPointOnSurf grad, tree;
    explicit Projector(const TopoDS_Face &f) {
        double u0, u1, v0, v1;
        BRepTools::UVBounds(f, u0, u1, v0, v1);
        const double mu = 0.1 * (u1 - u0), mv = 0.1 * (v1 - v0);
        const Handle(Geom_Surface) s = surfaceOf(f);
        grad.Init(s, u0 - mu, u1 + mu, v0 - mv, v1 + mv, 1e-9, Extrema_ExtAlgo_Grad);
        tree.Init(s, u0 - mu, u1 + mu, v0 - mv, v1 + mv, 1e-9, Extrema_ExtAlgo_Tree);
    }
    double distance(const std::array<double, 3> &p) {
        double best = 1e300;
        for (GeomAPI_ProjectPointOnSurf *q : {&grad, &tree}) {
            q->Perform(gp_Pnt(p[0], p[1], p[2]));
            if (q->NbPoints() > 0) best = std::min(best, q->LowerDistance());
        }
        return best;
    }
};

// A point of our surface at uv moved into the surface's parameter box: the
// evaluation refuses points outside it, and loops of real parts stray out
// by their data's rounding (a few 1e-10). Counts the points that were
// farther out than 1e-7 of the box.
inline size_t &strayCount() {
    static size_t n = 0;
    return n;
}
inline void pointAt(RtPrim *p, const double uvIn[2], double P[3]) {
    RtData d{};
    double b[4] = {-1e300, 1e300, -1e300, 1e300};
    if (RiPrimitiveGetProperty(p, RI_SURF_PROP_UV_BOUND, &d) == 0 && d.u.ptr) std::memcpy(b, d.u.ptr, sizeof b);
    const double uv[2] = {std::clamp(uvIn[0], b[0], b[1]), std::clamp(uvIn[1], b[2], b[3])};
    if (std::fabs(uv[0] - uvIn[0]) > 1e-7 * (b[1] - b[0]) || std::fabs(uv[1] - uvIn[1]) > 1e-7 * (b[3] - b[2]))
        ++strayCount();
    P[0] = P[1] = P[2] = 0;
    RiPrimitiveSurfacePoint(p, uv, P);
}

// The uv points of a face edge at k + 1 even parameter steps.
inline std::vector<std::array<double, 2>> sampleEdge(RtFaceEdge *fe, int k) {
    std::vector<std::array<double, 2>> out;
    const double t0 = fe->start, t1 = RiFaceEdgeFinish(fe);
    for (int i = 0; i <= k; ++i) {
        double uv[2];
        fe->curve->methods->uvPoint(fe->curve, t0 + (t1 - t0) * i / k, uv);
        out.push_back({uv[0], uv[1]});
    }
    return out;
}

inline std::vector<RtFaceEdge *> loopEdges(RtFaceLoop *l) {
    std::vector<RtFaceEdge *> out;
    RtFaceEdge *first = RiFaceLoopFirstFaceEdge(l);
    for (RtFaceEdge *e = first; e && out.size() < 100000;) {
        out.push_back(e);
        e = RiFaceEdgeNext(e);
        if (e == first) break;
    }
    return out;
}

inline RtSfFace *recordOf(RtPrim *p) {
    RtData d{};
    if (RiPrimitiveGetProperty(p, RI_SURF_PROP_FACE_LOOP, &d) != 0 || !d.u.ptr) return nullptr;
    RtSfFace *r = nullptr;
    std::memcpy(&r, d.u.ptr, sizeof r);
    return r;
}

// Checks of the converter on one face: our patch against Open CASCADE's
// B-spline at a grid of parameters, loop points against the original
// surface, the sense of the loops, and the area of the trimmed patch on a
// 48 x 48 grid against the face's exact area.
inline void checkFace(const realpart::Converted &c, size_t i, Numbers &n) {
    RtPrim *p = c.prims[i];
    const Handle(Geom_BSplineSurface) &s = c.surfaces[i];
    double u0, u1, v0, v1;
    s->Bounds(u0, u1, v0, v1);
    for (int a = 0; a <= 6; ++a)
        for (int b = 0; b <= 6; ++b) {
            const double uv[2] = {u0 + (u1 - u0) * a / 6, v0 + (v1 - v0) * b / 6};
            double P[3] = {0, 0, 0};
            RiPrimitiveSurfacePoint(p, uv, P);
            const gp_Pnt q = s->Value(uv[0], uv[1]);
            const double Q[3] = {q.X(), q.Y(), q.Z()};
            n.worstPole = std::max(n.worstPole, distance(P, Q) / n.diag);
        }
    RtSfFace *record = recordOf(p);
    Projector proj(c.faces[i]);
    const Handle(Geom_BSplineSurface) original = Handle(Geom_BSplineSurface)::DownCast(surfaceOf(c.faces[i]));
    double uvArea = 0;
    for (RtFaceLoop *l = record ? record->loops : nullptr; l; l = l->next)
        for (RtFaceEdge *fe : loopEdges(l)) {
            const auto pts = sampleEdge(fe, 16);
            for (size_t k = 0; k < pts.size(); ++k) {
                if (k + 1 < pts.size()) uvArea += pts[k][0] * pts[k + 1][1] - pts[k + 1][0] * pts[k][1];
                const double uv[2] = {pts[k][0], pts[k][1]};
                std::array<double, 3> P;
                pointAt(p, uv, P.data());
                double e = proj.distance(P);
                // A B-spline face keeps its parameters through the
                // conversion: its own surface at the same uv is a point of
                // it too (the searches miss some on the link rods).
                if (!original.IsNull()) {
                    const gp_Pnt Q = original->Value(uv[0], uv[1]);
                    e = std::min(e, Q.Distance(gp_Pnt(P[0], P[1], P[2])));
                }
                n.worstLoop = std::max(n.worstLoop, e / n.diag);
            }
        }
    if (!(uvArea > 0)) ++n.wrongSense;
    // The trimmed patch's area by the midpoint rule on a grid over the
    // loops' box, cells inside by the kernel's own point test.
    double box[4] = {1e300, -1e300, 1e300, -1e300};
    for (RtFaceLoop *l = record ? record->loops : nullptr; l; l = l->next)
        for (RtFaceEdge *fe : loopEdges(l))
            for (auto &q : sampleEdge(fe, 16)) {
                box[0] = std::min(box[0], q[0]), box[1] = std::max(box[1], q[0]);
                box[2] = std::min(box[2], q[1]), box[3] = std::max(box[3], q[1]);
            }
    const int g = 48;
    double area = 0;
    const double du = (box[1] - box[0]) / g, dv = (box[3] - box[2]) / g;
    for (int a = 0; a < g; ++a)
        for (int b = 0; b < g; ++b) {
            const double uv[2] = {box[0] + (a + 0.5) * du, box[2] + (b + 0.5) * dv};
            if (!RiFacePointInside(p, record->loops, uv)) continue;
            double P[3], Pu[3], Pv[3];
            RiPrimitiveSurfaceDerivs1(p, uv, P, Pu, Pv);
            const double x = Pu[1] * Pv[2] - Pu[2] * Pv[1], y = Pu[2] * Pv[0] - Pu[0] * Pv[2],
                         z = Pu[0] * Pv[1] - Pu[1] * Pv[0];
            area += std::sqrt(x * x + y * y + z * z) * du * dv;
        }
    GProp_GProps g2;
    BRepGProp::SurfaceProperties(c.faces[i], g2);
    const double err = std::fabs(area - g2.Mass()) / g2.Mass();
    if (err > n.worstFaceArea) {
        n.worstFaceArea = err;
        n.worstFaceAreaKind = kindName(kindOf(c.faces[i]));
    }
}

// The triangles of the merged mesh by covert representative, their edge
// uses and the mesh written as binary STL.
struct MergedMesh {
    std::vector<std::array<double, 3>> points;
    std::vector<std::array<int, 3>> triangles;
    double worstWeld = 0; // largest distance from a polygon's vertex to the vertex standing for it
};

// Triangles of a polygon (indices into pts) by ear clipping in the plane of
// its Newell normal: the faceter's general polygons (planar faces' regions,
// triangles that took a vertex of a neighbour's edge) need not be convex,
// and a fan over them would fold. A vertex is an ear when the turn there is
// convex beyond rounding and no other vertex lies inside its triangle;
// vertices in line with their neighbours (inserted on an edge) are never
// ears, so no triangle is degenerate. Whatever is left when no ear can be
// found is fanned.
inline void triangulate(const std::vector<std::array<double, 3>> &pts, const std::vector<int> &ring,
                        std::vector<std::array<int, 3>> &out) {
    const size_t n = ring.size();
    if (n < 3) return;
    double N[3] = {0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
        const auto &a = pts[ring[i]], &b = pts[ring[(i + 1) % n]];
        N[0] += (a[1] - b[1]) * (a[2] + b[2]);
        N[1] += (a[2] - b[2]) * (a[0] + b[0]);
        N[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    const int drop = std::fabs(N[0]) >= std::fabs(N[1]) && std::fabs(N[0]) >= std::fabs(N[2]) ? 0
                     : std::fabs(N[1]) >= std::fabs(N[2])                                      ? 1
                                                                                               : 2;
    const int ax = (drop + 1) % 3, ay = (drop + 2) % 3;
    const double sign = N[drop] >= 0 ? 1.0 : -1.0;
    std::vector<std::array<double, 2>> q(n);
    double scale = 0;
    for (size_t i = 0; i < n; ++i) {
        q[i] = {pts[ring[i]][ax], sign * pts[ring[i]][ay]};
        scale = std::max({scale, std::fabs(q[i][0] - q[0][0]), std::fabs(q[i][1] - q[0][1])});
    }
    const double eps = 1e-12 * scale * scale;
    auto cross = [&](size_t a, size_t b, size_t c) {
        return (q[b][0] - q[a][0]) * (q[c][1] - q[b][1]) - (q[b][1] - q[a][1]) * (q[c][0] - q[b][0]);
    };
    std::vector<size_t> left(n);
    for (size_t i = 0; i < n; ++i) left[i] = i;
    while (left.size() > 3) {
        bool clipped = false;
        const size_t m = left.size();
        for (size_t k = 0; k < m && !clipped; ++k) {
            const size_t a = left[(k + m - 1) % m], b = left[k], c = left[(k + 1) % m];
            if (cross(a, b, c) <= eps) continue;
            bool empty = true;
            for (size_t j : left) {
                if (j == a || j == b || j == c || ring[j] == ring[a] || ring[j] == ring[b] || ring[j] == ring[c])
                    continue;
                if (cross(a, b, j) >= -eps && cross(b, c, j) >= -eps && cross(c, a, j) >= -eps) {
                    empty = false;
                    break;
                }
            }
            if (!empty) continue;
            out.push_back({ring[a], ring[b], ring[c]});
            left.erase(left.begin() + (long)k);
            clipped = true;
        }
        if (!clipped) break;
    }
    for (size_t k = 1; k + 1 < left.size(); ++k) out.push_back({ring[left[0]], ring[left[k]], ring[left[k + 1]]});
}

// The vertex rings of a facet primitive's polygons.
inline std::vector<std::vector<void *>> polygonRings(RtPrim *prim) {
    std::vector<std::vector<void *>> all;
    RtContents *c = prim->contents;
    const RtInt32 polyNext = RiContentsFindOffset(c, RI_POLY_NEXT);
    const RtInt32 vrefs = RiContentsFindOffset(c, RI_POLY_VREFS);
    RtData d{};
    if (RiPrimitiveGetProperty(prim, RI_PROP_POLYS, &d) != 0 || !d.u.ptr) return all;
    void *first = nullptr;
    std::memcpy(&first, d.u.ptr, sizeof first);
    for (void *poly = first; poly && all.size() < 100000000;) {
        RtGeomReference *ref = nullptr;
        std::memcpy(&ref, static_cast<char *>(poly) + vrefs, sizeof ref);
        std::vector<void *> ring;
        for (RtGeomReference *r = ref; r && ring.size() < 10000;) {
            ring.push_back(r->entity);
            r = r->next;
            if (r == ref) break;
        }
        all.push_back(ring);
        void *next = nullptr;
        std::memcpy(&next, static_cast<char *>(poly) + polyNext, sizeof next);
        if (next == first) break;
        poly = next;
    }
    return all;
}

inline MergedMesh readMerged(RtPrim *merged) {
    MergedMesh m;
    std::map<void *, int> index;
    RtContents *c = merged->contents;
    const RtInt32 world = RiContentsFindOffset(c, RI_VERT_WORLD);
    for (auto ring : polygonRings(merged)) {
        std::vector<int> ids;
        for (void *v : ring) {
            void *r = RiFacetMergeRepresentative(merged, v);
            double pv[3], pr[3];
            std::memcpy(pv, static_cast<char *>(v) + world, sizeof pv);
            std::memcpy(pr, static_cast<char *>(r) + world, sizeof pr);
            m.worstWeld = std::max(m.worstWeld, distance(pv, pr));
            auto it = index.find(r);
            if (it == index.end()) {
                std::array<double, 3> p{};
                std::memcpy(p.data(), static_cast<char *>(r) + world, sizeof p);
                m.points.push_back(p);
                it = index.emplace(r, int(m.points.size()) - 1).first;
            }
            ids.push_back(it->second);
        }
        triangulate(m.points, ids, m.triangles);
    }
    return m;
}

// The merged triangles as a binary STL file, read back by admesh; its
// report's counters by name ("Facets with 1 disconnected edge", "Edges
// fixed", "Backwards edges", "Number of parts", ...), original column.
inline void runAdmesh(const MergedMesh &m, Numbers &n) {
#ifdef QUARN_ADMESH
    char path[] = "/tmp/facetreal_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return;
    close(fd);
    {
        std::ofstream out(path, std::ios::binary);
        char header[80] = "facetreal";
        out.write(header, 80);
        const uint32_t count = (uint32_t)m.triangles.size();
        out.write(reinterpret_cast<const char *>(&count), 4);
        for (const auto &t : m.triangles) {
            const auto &a = m.points[t[0]], &b = m.points[t[1]], &c = m.points[t[2]];
            const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            double nn[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            const double len = std::sqrt(nn[0] * nn[0] + nn[1] * nn[1] + nn[2] * nn[2]);
            float f[12];
            for (int k = 0; k < 3; ++k) f[k] = len > 0 ? float(nn[k] / len) : 0.0f;
            for (int k = 0; k < 3; ++k) f[3 + k] = float(a[k]), f[6 + k] = float(b[k]), f[9 + k] = float(c[k]);
            out.write(reinterpret_cast<const char *>(f), sizeof f);
            const uint16_t attr = 0;
            out.write(reinterpret_cast<const char *>(&attr), 2);
        }
    }
    const std::string command = std::string(QUARN_ADMESH) + " " + path + " 2>&1";
    FILE *pipe = ::popen(command.c_str(), "r");
    if (pipe) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) n.admeshReport += buffer;
        n.admeshRan = ::pclose(pipe) == 0;
    }
    std::remove(path);
    std::istringstream in(n.admeshReport);
    std::string line;
    while (std::getline(in, line)) {
        // "Name   :   value   [value]" lines; several on a line after a
        // second name ("Number of parts : 1   Volume : 2").
        size_t from = 0;
        while (true) {
            const size_t colon = line.find(':', from);
            if (colon == std::string::npos) break;
            std::string name = line.substr(from, colon - from);
            while (!name.empty() && name.back() == ' ') name.pop_back();
            while (!name.empty() && name.front() == ' ') name.erase(0, 1);
            const char *num = line.c_str() + colon + 1;
            char *end = nullptr;
            const long v = std::strtol(num, &end, 10);
            if (end != num && !name.empty()) n.admesh[name] = v;
            // On to a second name on the same line, after the numbers.
            size_t next = (size_t)(end - line.c_str());
            while (next < line.size() && (line[next] == ' ' || std::isdigit((unsigned char)line[next]) ||
                                          line[next] == '.' || line[next] == '-'))
                ++next;
            if (end == num || next >= line.size()) break;
            from = next;
        }
    }
#else
    (void)m;
    (void)n;
#endif
}

// A chord-error refinement: surf_dev d alone (no view flatness, no aspect
// bound, as BRepMesh's linear deflection with a wide angle).
inline RtFacetRefinement *chordRefinement(double d) {
    RtFacetRefinement *r = RiFacetRefinementCreate();
    RtData v{};
    v.type = RI_TYPE_DOUBLE;
    v.u.d = d;
    RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_SURF_DEV, &v);
    v.u.d = 0;
    RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_FLATNESS, &v);
    RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_ASPECT_RATIO, &v);
    return r;
}

// BRepMesh's angular deflection next to our chord error alone.
constexpr double PEER_ANGLE = 0.5;

inline const TopoDS_Shape &shapeOf(const std::string &name) {
    static std::map<std::string, TopoDS_Shape> shapes;
    auto it = shapes.find(name);
    if (it != shapes.end()) return it->second;
    TopoDS_Shape s;
    // Open CASCADE's STEP reader registers its controllers once per
    // process and never releases them: what it allocates while reading is
    // not reported as leaked.
#ifdef QUARN_FACETREAL_LSAN
    __lsan_disable();
#endif
    for (const auto &f : realpart::partFiles())
        if (name == f.name && realpart::fileExists(f.path)) s = realpart::readShape(f.path);
#ifdef QUARN_FACETREAL_LSAN
    __lsan_enable();
#endif
    return shapes[name] = s;
}

// Measures a part faceted at `fraction` of its diagonal (the kernel must be
// running with the faceter installed).
inline Numbers measure(const std::string &name, double fraction) {
    Numbers n;
    const TopoDS_Shape &shape = shapeOf(name);
    if (shape.IsNull()) {
        n.failure = "the part's file could not be read";
        return n;
    }
    n.diag = realpart::diagonal(shape);
    n.tolerance = BRep_Tool::MaxTolerance(shape, TopAbs_EDGE);
    n.deviation = fraction * n.diag;
    const double d = n.deviation;
    realpart::Converted c;
    realpart::convert(shape, c);
    n.faces = c.prims.size();
    n.failedFaces = c.failedFaces, n.failedEdges = c.failedEdges, n.modelEdges = c.modelEdges;
    n.linkFailures = c.linkFailures;
    for (const auto &u : c.edgeUses) n.sharedEdges += u.size() == 2;
    // The face edges of a model edge meet end to end in space as their
    // senses say: the same ends when they run the same way, crossed when
    // opposite.
    for (const auto &u : c.edgeUses)
        for (size_t k = 1; k < u.size(); ++k) {
            auto ends = [](RtFaceEdge *fe, std::array<double, 3> &a, std::array<double, 3> &b) {
                RtPrim *p = RiSfEntityGetPrimitive(fe);
                double uv[2];
                fe->curve->methods->uvPoint(fe->curve, fe->start, uv);
                pointAt(p, uv, a.data());
                fe->curve->methods->uvPoint(fe->curve, RiFaceEdgeFinish(fe), uv);
                pointAt(p, uv, b.data());
            };
            std::array<double, 3> a0, a1, b0, b1;
            ends(u[0].faceEdge, a0, a1);
            ends(u[k].faceEdge, b0, b1);
            const bool same = u[0].forward == u[k].forward;
            const double gap = same ? std::max(distance(a0.data(), b0.data()), distance(a1.data(), b1.data()))
                                    : std::max(distance(a0.data(), b1.data()), distance(a1.data(), b0.data()));
            n.worstLinkGap = std::max(n.worstLinkGap, gap / n.diag);
            // Along the way too: points of one side against a fine polyline
            // of the other.
            auto polyline = [](RtFaceEdge *fe, int k) {
                std::vector<std::array<double, 3>> out;
                RtPrim *p = RiSfEntityGetPrimitive(fe);
                for (auto &uv : sampleEdge(fe, k)) {
                    std::array<double, 3> P;
                    pointAt(p, uv.data(), P.data());
                    out.push_back(P);
                }
                return out;
            };
            const auto fine = polyline(u[k].faceEdge, 512);
            for (const auto &P : polyline(u[0].faceEdge, 16)) {
                double best = 1e300;
                for (size_t j = 0; j + 1 < fine.size(); ++j) {
                    const auto &A = fine[j], &B = fine[j + 1];
                    const double d[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
                    const double w[3] = {P[0] - A[0], P[1] - A[1], P[2] - A[2]};
                    const double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
                    const double t = len2 > 0 ? std::clamp((w[0] * d[0] + w[1] * d[1] + w[2] * d[2]) / len2, 0.0, 1.0) : 0;
                    const double x[3] = {A[0] + t * d[0], A[1] + t * d[1], A[2] + t * d[2]};
                    best = std::min(best, distance(P.data(), x));
                }
                n.worstEdgeApart = std::max(n.worstEdgeApart, best / n.diag);
            }
        }
    strayCount() = 0;
    for (size_t i = 0; i < c.prims.size(); ++i)
        if (c.prims[i]) checkFace(c, i, n);
    n.strayPoints = strayCount();
    // Our face edges lie along the edges' 3-D curves and trace Open
    // CASCADE's parameter curves at the same parameters (the conversion
    // keeps them), except the curves off their edges on a surface repeated
    // along u (beyond the one turn of a periodic surface's B-spline form):
    // the converter makes those again from the 3-D curves. Off and along are measured as the
    // distance from the curve, not at the same parameter (the conversion
    // lets the parameters of the curves it approximates drift).
    for (const auto &u : c.edgeUses)
        for (const realpart::EdgeUse &use : u) {
            const TopoDS_Face f = TopoDS::Face(c.nurbsFaces[use.face].Oriented(TopAbs_FORWARD));
            double a, b, ca, cb;
            Handle(Geom2d_Curve) pc = BRep_Tool::CurveOnSurface(use.edge, f, a, b);
            TopLoc_Location loc;
            Handle(Geom_Curve) curve = BRep_Tool::Curve(use.edge, loc, ca, cb);
            const Handle(Geom_BSplineSurface) &s = c.surfaces[use.face];
            const int index = c.edges.FindIndex(use.edge);
            const double tolerance = index > 0 ? c.tolerances[index] : BRep_Tool::Tolerance(use.edge);
            auto fromCurve = [&](const gp_Pnt &P) {
                GeomAPI_ProjectPointOnCurve on(P.Transformed(loc.Transformation().Inverted()), curve, ca, cb);
                return on.NbPoints() ? on.LowerDistance() : 0.0;
            };
            bool off = false;
            double worst = 0;
            for (int k = 0; k <= 8; ++k) {
                const double t = a + (b - a) * k / 8;
                double uv[2];
                use.faceEdge->curve->methods->uvPoint(use.faceEdge->curve, t, uv);
                const gp_Pnt2d q = pc->Value(t);
                if (!curve.IsNull()) {
                    std::array<double, 3> P;
                    pointAt(c.prims[use.face], uv, P.data());
                    n.worstTrace = std::max(n.worstTrace, fromCurve(gp_Pnt(P[0], P[1], P[2])) / n.diag);
                    off = off || fromCurve(s->Value(q.X(), q.Y())) > tolerance;
                }
                worst = std::max(worst, std::hypot(uv[0] - q.X(), uv[1] - q.Y()));
            }
            if (off) ++n.offCurves;
            if (!(off && c.repeated[use.face]) && worst > n.worstCurve) {
                n.worstCurve = worst;
                n.worstCurveKind = pc->DynamicType()->Name();
            }
        }
    // Model edges meeting at a point share one vertex: the ends of the face
    // edges that reach a vertex lie at one point.
    {
        std::map<RtSfVertex *, std::vector<std::array<double, 3>>> at;
        for (const auto &u : c.edgeUses)
            for (const realpart::EdgeUse &use : u) {
                RtFaceEdge *fe = use.faceEdge;
                if (!fe->link || !fe->link->edge) continue;
                const bool bit = fe->link->flags & 1u;
                RtSfVertex *vs = bit ? fe->link->edge->start : fe->link->edge->end;
                RtSfVertex *vf = bit ? fe->link->edge->end : fe->link->edge->start;
                RtPrim *p = RiSfEntityGetPrimitive(fe);
                double uv[2];
                std::array<double, 3> P;
                fe->curve->methods->uvPoint(fe->curve, fe->start, uv);
                pointAt(p, uv, P.data());
                at[vs].push_back(P);
                fe->curve->methods->uvPoint(fe->curve, RiFaceEdgeFinish(fe), uv);
                pointAt(p, uv, P.data());
                at[vf].push_back(P);
            }
        for (const auto &[v, pts] : at) {
            if (!v) ++n.missingVertices;
            for (const auto &P : pts) n.worstVertexShare = std::max(n.worstVertexShare, distance(P.data(), pts[0].data()) / n.diag);
        }
        n.sharedVertices = at.size();
    }

    // Ours: every face at chord error d, then merged (copy form: the faces
    // keep their own facets for the per-face checks).
    RtFacetRefinement *ref = chordRefinement(d);
    for (RtPrim *p : c.prims)
        if (p) {
            RiPrimitiveSetFacetRefinement(p, ref);
            n.facetStatus |= RiPrimitiveCreateFacets(p, nullptr);
        }
    RiFacetRefinementDestroy(ref);

    // The peer on a copy of the shape at the same linear deflection.
    TopoDS_Shape peer = BRepBuilderAPI_Copy(shape).Shape();
    BRepMesh_IncrementalMesh mesher(peer, d, Standard_False, PEER_ANGLE, Standard_False);
    GProp_GProps exact, meshed, volume;
    BRepGProp::SurfaceProperties(shape, exact);
    BRepGProp::SurfaceProperties(peer, meshed, Standard_False, Standard_True);
    BRepGProp::VolumeProperties(shape, volume);
    n.exactArea = exact.Mass(), n.peerArea = meshed.Mass(), n.exactVolume = volume.Mass();
    std::vector<TopoDS_Face> peerFaces;
    for (TopExp_Explorer x(peer, TopAbs_FACE); x.More(); x.Next()) peerFaces.push_back(TopoDS::Face(x.Current()));

    for (size_t i = 0; i < c.prims.size(); ++i) {
        const int kind = kindOf(c.faces[i]);
        KindNumbers &k = n.kinds[kind];
        ++k.faces;
        if (i < peerFaces.size()) {
            TopLoc_Location loc;
            Handle(Poly_Triangulation) t = BRep_Tool::Triangulation(peerFaces[i], loc);
            if (!t.IsNull()) k.peer += (size_t)t->NbTriangles(), n.peer += (size_t)t->NbTriangles();
        }
        GProp_GProps fa;
        BRepGProp::SurfaceProperties(c.faces[i], fa);
        k.exactArea += fa.Mass();
        RtPrim *facets = c.prims[i] ? static_cast<RtPrim *>(RiFacetPropertyPointer(c.prims[i], RI_FACET_PROP_FACETS))
                                    : nullptr;
        if (!facets) {
            ++n.unfaceted;
            continue;
        }
        const Mesh m = Mesh::read(facets);
        std::vector<std::array<int, 3>> tris;
        for (const auto &poly : m.polygons) triangulate(m.points, poly, tris);
        k.ours += tris.size();
        Projector proj(c.faces[i]);
        for (const auto &p : m.points) {
            const double e = proj.distance(p);
            k.worstVertex = std::max(k.worstVertex, e);
            if (e > n.worstVertex) n.worstVertex = e, n.worstVertexKind = kindName(kind);
        }
        for (const auto &t : tris) {
            const auto &a = m.points[t[0]], &b = m.points[t[1]], &cc = m.points[t[2]];
            const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
            const double vx = cc[0] - a[0], vy = cc[1] - a[1], vz = cc[2] - a[2];
            const double x = uy * vz - uz * vy, y = uz * vx - ux * vz, z = ux * vy - uy * vx;
            k.oursArea += 0.5 * std::sqrt(x * x + y * y + z * z);
            const std::array<std::array<double, 3>, 4> probes = {
                std::array<double, 3>{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2},
                std::array<double, 3>{(b[0] + cc[0]) / 2, (b[1] + cc[1]) / 2, (b[2] + cc[2]) / 2},
                std::array<double, 3>{(cc[0] + a[0]) / 2, (cc[1] + a[1]) / 2, (cc[2] + a[2]) / 2},
                std::array<double, 3>{(a[0] + b[0] + cc[0]) / 3, (a[1] + b[1] + cc[1]) / 3,
                                      (a[2] + b[2] + cc[2]) / 3}};
            for (const auto &q : probes) {
                const double e = proj.distance(q);
                k.worstChord = std::max(k.worstChord, e);
                if (e > n.worstChord) n.worstChord = e, n.worstChordKind = kindName(kind);
            }
        }
    }

    std::vector<RtPrim *> faced;
    for (RtPrim *p : c.prims)
        if (p) faced.push_back(p);
    RtGeomReference *list = nullptr;
    for (RtPrim *p : faced) list = RiPrimitiveReferenceAppend(list, p);
    RtPrim *merged = RiPrimitiveMergeFacets(list, 1);
    RiPrimitiveReferenceDestroy(list, 0);
    if (!merged) {
        n.failure = "the merge made no primitive";
        return n;
    }
    const MergedMesh mm = readMerged(merged);
    RiPrimitiveDestroy(merged);
    n.ours = mm.triangles.size();
    n.worstWeld = mm.worstWeld;
    std::map<std::pair<int, int>, int> directed, undirected;
    for (const auto &t : mm.triangles) {
        const auto &a = mm.points[t[0]], &b = mm.points[t[1]], &cc = mm.points[t[2]];
        const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
        const double vx = cc[0] - a[0], vy = cc[1] - a[1], vz = cc[2] - a[2];
        const double x = uy * vz - uz * vy, y = uz * vx - ux * vz, z = ux * vy - uy * vx;
        n.oursArea += 0.5 * std::sqrt(x * x + y * y + z * z);
        n.oursVolume += (a[0] * (b[1] * cc[2] - b[2] * cc[1]) - a[1] * (b[0] * cc[2] - b[2] * cc[0]) +
                         a[2] * (b[0] * cc[1] - b[1] * cc[0])) / 6.0;
        for (int k = 0; k < 3; ++k) {
            const int p = t[k], q = t[(k + 1) % 3];
            ++directed[{p, q}];
            ++undirected[{std::min(p, q), std::max(p, q)}];
        }
    }
    for (const auto &[e, uses] : undirected) {
        n.open += uses == 1;
        n.overused += uses > 2;
        if (uses == 2 && (directed.count(e) ? directed[e] : 0) != 1) ++n.sameWay;
    }
    n.euler = (long)mm.points.size() - (long)undirected.size() + (long)mm.triangles.size();
    runAdmesh(mm, n);
    n.made = true;
    return n;
}

// The numbers of a part at the chord error the checks use, made once.
inline const Numbers &numbersOf(const std::string &name, double fraction) {
    static std::map<std::pair<std::string, double>, Numbers> cache;
    auto key = std::make_pair(name, fraction);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    return cache[key] = measure(name, fraction);
}

} // namespace facetreal

#endif
#endif
