// cadpart.h - a CAD-like closed part shared by tests and benchmarks: a block
// with rounded vertical edges and round through holes, every face a trimmed
// bicubic B-spline face. The top and bottom are each one planar surface
// split into cells by trimming loops (straight sides, the rounded corners
// and the holes as cubic arcs); the walls, the corner fillets and the hole
// walls are split into rectangles of their parameter domains along the
// cells and into layers of the height. Neighbouring faces meet along whole
// edges, and one set of numbers makes both the kernel's surfaces (patches
// with face loops) and Open CASCADE faces (Geom_BSplineSurface with
// trimming wires of 2-D B-spline curves) of exactly the same geometry.
//
// Arcs are single cubic Bezier segments (the usual quarter-circle handle
// length): the part is round only to about 3e-4 of a radius, but both
// systems see the very same curves, so matching edges coincide to rounding.
#ifndef QUARN_BENCH_CADPART_H
#define QUARN_BENCH_CADPART_H

#include <array>
#include <cmath>
#include <vector>

#include "quarn/ripatch.h"
#include "quarn/risurf.h"

#if defined(QUARN_BENCH_OCCT) || defined(QUARN_TEST_OCCT)
#define QUARN_CADPART_OCCT 1
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepLib.hxx>
#include <TopoDS_Builder.hxx>
#include <Geom2d_BSplineCurve.hxx>
#include <Geom_BSplineSurface.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array1OfPnt2d.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Wire.hxx>
#endif

namespace cadpart {

using P2 = std::array<double, 2>;
using P3 = std::array<double, 3>;

// A trimming curve in a surface's parameter plane: a line (two points) or a
// cubic Bezier segment (four points), run from its first point to its last.
struct Curve {
    std::vector<P2> points;
};
using Loop = std::vector<Curve>;

// A bicubic single-span B-spline surface: 4 x 4 poles, u fastest, over
// [0, 1]^2.
struct Surface {
    std::array<P3, 16> poles;
};

// A face: its surface and its loops, the outer one first and counter-
// clockwise in the parameter plane, the holes clockwise.
struct Face {
    size_t surface;
    std::vector<Loop> loops;
};

struct Part {
    std::vector<Surface> surfaces;
    std::vector<Face> faces;
    size_t edgeCount() const { // face edges of all faces
        size_t n = 0;
        for (const Face &f : faces)
            for (const Loop &l : f.loops) n += l.size();
        return n;
    }
};

// The proportions: cx x cy square cells of side `cell` between the rounded
// corners (radius `corner`), a hole of radius `hole` in the middle of every
// cell, walls split into `layers` along the height, holes into `arcs` arcs.
struct Shape {
    int cx, cy, layers, arcs;
    double cell, corner, hole, height;
};

// 40 faces: 12 cells on top and bottom, 6 walls, 4 fillets, 2 holes of
// three arcs.
inline Shape fortyFaces() { return Shape{2, 1, 1, 3, 1.0, 0.5, 0.3, 1.0}; }
// 522 faces: 7 x 4 holes of four arcs, walls in three layers.
inline Shape manyFaces() { return Shape{7, 4, 3, 4, 1.0, 0.5, 0.3, 1.0}; }

namespace detail {

inline Surface plane(const P3 &o, const P3 &a, const P3 &b) {
    Surface s{};
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 3; ++k) s.poles[4 * j + i][k] = o[k] + a[k] * i / 3.0 + b[k] * j / 3.0;
    return s;
}

// A vertical surface over a plane curve (its four Bezier points) from z0 to z1.
inline Surface extrusion(const std::vector<P2> &c, double z0, double z1) {
    Surface s{};
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) s.poles[4 * j + i] = {c[i][0], c[i][1], z0 + (z1 - z0) * j / 3.0};
    return s;
}

// The cubic Bezier points of the arc of radius r about c from angle a0 to a1
// (either sense, a quarter turn or less).
inline std::vector<P2> arc(const P2 &c, double r, double a0, double a1) {
    const double k = 4.0 / 3.0 * std::tan((a1 - a0) / 4) * r;
    const P2 p0{c[0] + r * std::cos(a0), c[1] + r * std::sin(a0)};
    const P2 p3{c[0] + r * std::cos(a1), c[1] + r * std::sin(a1)};
    const P2 p1{p0[0] - k * std::sin(a0), p0[1] + k * std::cos(a0)};
    const P2 p2{p3[0] + k * std::sin(a1), p3[1] - k * std::cos(a1)};
    return {p0, p1, p2, p3};
}

inline double signedArea(const Loop &l) {
    // Polygon of the control points: its sense is the curve's for these
    // gently bent arcs.
    double a = 0;
    for (const Curve &c : l)
        for (size_t i = 0; i + 1 < c.points.size(); ++i)
            a += c.points[i][0] * c.points[i + 1][1] - c.points[i + 1][0] * c.points[i][1];
    return 0.5 * a;
}

inline Loop reversed(const Loop &l) {
    Loop r(l.rbegin(), l.rend());
    for (Curve &c : r) c.points = std::vector<P2>(c.points.rbegin(), c.points.rend());
    return r;
}

inline Loop oriented(Loop l, bool ccw) { return (signedArea(l) > 0) == ccw ? l : reversed(l); }

inline Loop rectangle(double u0, double u1, double v0, double v1) {
    return {Curve{{{u0, v0}, {u1, v0}}}, Curve{{{u1, v0}, {u1, v1}}}, Curve{{{u1, v1}, {u0, v1}}},
            Curve{{{u0, v1}, {u0, v0}}}};
}

} // namespace detail

inline Part build(const Shape &s) {
    using namespace detail;
    Part part;
    const double R = s.corner, W = 2 * R + s.cx * s.cell, D = 2 * R + s.cy * s.cell, H = s.height;
    // Grid lines of the cells along x and y.
    std::vector<double> xs{0}, ys{0};
    for (int i = 0; i <= s.cx; ++i) xs.push_back(R + i * s.cell);
    for (int j = 0; j <= s.cy; ++j) ys.push_back(R + j * s.cell);
    xs.push_back(W), ys.push_back(D);
    const size_t nx = xs.size() - 1, ny = ys.size() - 1;

    // Top (normal up) and bottom (normal down, v along -y).
    const size_t top = part.surfaces.size();
    part.surfaces.push_back(plane({0, 0, H}, {W, 0, 0}, {0, D, 0}));
    const size_t bottom = part.surfaces.size();
    part.surfaces.push_back(plane({0, D, 0}, {W, 0, 0}, {0, -D, 0}));
    auto toTop = [&](const P2 &p) { return P2{p[0] / W, p[1] / D}; };
    auto toBottom = [&](const P2 &p) { return P2{p[0] / W, 1 - p[1] / D}; };
    const double quarter = M_PI / 2;
    const P2 corners[4] = {{R, R}, {W - R, R}, {W - R, D - R}, {R, D - R}};
    // The corners' arcs, counter-clockwise round the block.
    std::vector<P2> cornerArc[4];
    for (int k = 0; k < 4; ++k) cornerArc[k] = arc(corners[k], R, (k + 2) * quarter, (k + 3) * quarter);
    auto holeCentre = [&](size_t i, size_t j) { return P2{(xs[i] + xs[i + 1]) / 2, (ys[j] + ys[j + 1]) / 2}; };
    auto holeArc = [&](const P2 &c, int k) {
        return arc(c, s.hole, -2 * M_PI * k / s.arcs, -2 * M_PI * (k + 1) / s.arcs); // clockwise
    };

    for (size_t j = 0; j < ny; ++j)
        for (size_t i = 0; i < nx; ++i) {
            // The cell's sides in plane coordinates, counter-clockwise; a
            // corner cell has its outer corner replaced by the arc.
            const P2 c[4] = {{xs[i], ys[j]}, {xs[i + 1], ys[j]}, {xs[i + 1], ys[j + 1]}, {xs[i], ys[j + 1]}};
            int cut = -1, arcIndex = -1;
            if (i == 0 && j == 0) cut = 0, arcIndex = 0;
            else if (i == nx - 1 && j == 0) cut = 1, arcIndex = 1;
            else if (i == nx - 1 && j == ny - 1) cut = 2, arcIndex = 2;
            else if (i == 0 && j == ny - 1) cut = 3, arcIndex = 3;
            Loop outer;
            for (int k = 0; k < 4; ++k) {
                if (k == cut) continue;
                const int n = (k + 1) % 4;
                if (n == cut) outer.push_back(Curve{cornerArc[arcIndex]});
                else outer.push_back(Curve{{c[k], c[n]}});
            }
            Loop hole;
            const bool holed = i >= 1 && i <= (size_t)s.cx && j >= 1 && j <= (size_t)s.cy;
            if (holed)
                for (int k = 0; k < s.arcs; ++k) hole.push_back(Curve{holeArc(holeCentre(i, j), k)});
            for (int side = 0; side < 2; ++side) {
                auto map = [&](const Loop &l) {
                    Loop m = l;
                    for (Curve &cv : m)
                        for (P2 &p : cv.points) p = side ? toBottom(p) : toTop(p);
                    return m;
                };
                Face f{side ? bottom : top, {oriented(map(outer), true)}};
                if (holed) f.loops.push_back(oriented(map(hole), false));
                part.faces.push_back(f);
            }
        }

    // Walls and fillets, counter-clockwise round the block (outward normals),
    // and the hole walls, clockwise seen from above (normals into the hole).
    auto layered = [&](size_t surface, int pieces) {
        for (int l = 0; l < s.layers; ++l)
            for (int k = 0; k < pieces; ++k)
                part.faces.push_back(Face{surface, {rectangle(double(k) / pieces, double(k + 1) / pieces,
                                                              double(l) / s.layers, double(l + 1) / s.layers)}});
    };
    const P2 wallFrom[4] = {{R, 0}, {W, R}, {W - R, D}, {0, D - R}};
    const P2 wallTo[4] = {{W - R, 0}, {W, D - R}, {R, D}, {0, R}};
    for (int k = 0; k < 4; ++k) {
        const P2 a = wallFrom[k], b = wallTo[k];
        part.surfaces.push_back(plane({a[0], a[1], 0}, {b[0] - a[0], b[1] - a[1], 0}, {0, 0, H}));
        layered(part.surfaces.size() - 1, k % 2 ? s.cy : s.cx);
        part.surfaces.push_back(extrusion(cornerArc[(k + 1) % 4], 0, H));
        layered(part.surfaces.size() - 1, 1);
    }
    for (size_t j = 1; j <= (size_t)s.cy; ++j)
        for (size_t i = 1; i <= (size_t)s.cx; ++i)
            for (int k = 0; k < s.arcs; ++k) {
                part.surfaces.push_back(extrusion(holeArc(holeCentre(i, j), k), 0, H));
                layered(part.surfaces.size() - 1, 1);
            }
    return part;
}

// ---- The kernel's surfaces ------------------------------------------------

inline RtFaceEdge *faceEdge(const Curve &c) {
    static const double bezier[8] = {0, 0, 0, 0, 1, 1, 1, 1};
    std::vector<double> uv;
    for (const P2 &p : c.points) uv.insert(uv.end(), {p[0], p[1]});
    if (c.points.size() == 2) return RiFaceEdgeCreateLinear(2, nullptr, uv.data());
    return RiFaceEdgeCreateBSpline(0, (RtNat32)c.points.size(), 4, bezier, 0, 1, uv.data());
}

// A patch with the face's loops; null when any part could not be made.
inline RtPrim *kernelFace(const Part &part, const Face &f) {
    static const double knots[8] = {0, 0, 0, 0, 1, 1, 1, 1};
    const Surface &s = part.surfaces[f.surface];
    std::vector<double> poles;
    for (const P3 &p : s.poles) poles.insert(poles.end(), p.begin(), p.end());
    RtPrim *prim = RiPrimitiveCreateBSplinePatch(0, 4, 4, knots, 0, 1, 4, 4, knots, 0, 1, poles.data());
    if (!prim) return nullptr;
    for (const Loop &l : f.loops) {
        RtFaceLoop *loop = nullptr;
        for (const Curve &c : l) {
            RtFaceEdge *fe = faceEdge(c);
            if (!fe || RiFaceLoopAddFaceEdge(&loop, fe) != 0) {
                if (loop) RiFaceLoopDestroy(loop);
                RiPrimitiveDestroy(prim);
                return nullptr;
            }
        }
        if (RiPrimitiveAddFaceLoop(prim, loop) != 0) {
            RiPrimitiveDestroy(prim);
            return nullptr;
        }
    }
    return prim;
}

// Every face but `skip` (none when out of range); empty when one failed.
inline std::vector<RtPrim *> kernelFaces(const Part &part, size_t skip = (size_t)-1) {
    std::vector<RtPrim *> out;
    for (size_t i = 0; i < part.faces.size(); ++i) {
        if (i == skip) continue;
        RtPrim *p = kernelFace(part, part.faces[i]);
        if (!p) {
            for (RtPrim *q : out) RiPrimitiveDestroy(q);
            return {};
        }
        out.push_back(p);
    }
    return out;
}

#ifdef QUARN_CADPART_OCCT
// ---- Open CASCADE faces ---------------------------------------------------

inline Handle(Geom_BSplineSurface) occtSurface(const Surface &s) {
    TColgp_Array2OfPnt poles(0, 3, 0, 3); // from 0: gcc misreads the rows of a 1-based array
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            const P3 &p = s.poles[4 * j + i];
            poles.SetValue(i, j, gp_Pnt(p[0], p[1], p[2]));
        }
    TColStd_Array1OfReal knots(1, 2);
    TColStd_Array1OfInteger mults(1, 2);
    knots(1) = 0, knots(2) = 1, mults(1) = mults(2) = 4;
    return new Geom_BSplineSurface(poles, knots, knots, mults, mults, 3, 3);
}

inline TopoDS_Edge occtEdge(const Curve &c, const Handle(Geom_Surface) &surface) {
    const int n = (int)c.points.size();
    TColgp_Array1OfPnt2d poles(1, n);
    for (int i = 0; i < n; ++i) poles.SetValue(i + 1, gp_Pnt2d(c.points[i][0], c.points[i][1]));
    TColStd_Array1OfReal knots(1, 2);
    TColStd_Array1OfInteger mults(1, 2);
    knots(1) = 0, knots(2) = 1, mults(1) = mults(2) = n;
    Handle(Geom2d_BSplineCurve) curve = new Geom2d_BSplineCurve(poles, knots, mults, n - 1);
    TopoDS_Edge e = BRepBuilderAPI_MakeEdge(curve, surface).Edge();
    BRepLib::BuildCurve3d(e);
    return e;
}

// The face with its wires; a null face when a wire could not be made.
inline TopoDS_Face occtFace(const Face &f, const std::vector<Handle(Geom_BSplineSurface)> &surfaces) {
    const Handle(Geom_Surface) surface(surfaces[f.surface]);
    BRepBuilderAPI_MakeFace mf;
    for (size_t l = 0; l < f.loops.size(); ++l) {
        BRepBuilderAPI_MakeWire mw;
        for (const Curve &c : f.loops[l]) mw.Add(occtEdge(c, surface));
        if (!mw.IsDone()) return TopoDS_Face();
        if (l == 0) mf.Init(surface, Standard_False, 1e-7);
        mf.Add(mw.Wire());
    }
    if (!mf.IsDone()) return TopoDS_Face();
    TopoDS_Face face = mf.Face();
    BRepLib::SameParameter(face, 1e-7);
    return face;
}

inline std::vector<TopoDS_Face> occtFaces(const Part &part, size_t skip = (size_t)-1) {
    std::vector<Handle(Geom_BSplineSurface)> surfaces;
    for (const Surface &s : part.surfaces) surfaces.push_back(occtSurface(s));
    std::vector<TopoDS_Face> out;
    for (size_t i = 0; i < part.faces.size(); ++i)
        if (i != skip) out.push_back(occtFace(part.faces[i], surfaces));
    return out;
}

inline TopoDS_Compound occtCompound(const std::vector<TopoDS_Face> &faces) {
    TopoDS_Compound c;
    TopoDS_Builder b;
    b.MakeCompound(c);
    for (const TopoDS_Face &f : faces) b.Add(c, f);
    return c;
}
#endif

} // namespace cadpart

#endif
