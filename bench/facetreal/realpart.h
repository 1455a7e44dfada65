// realpart.h - real CAD parts read with Open CASCADE and turned into the
// kernel's trimmed surfaces, shared by the tests and the benchmark that
// facet them next to BRepMesh.
//
// A part (a STEP file or a BRep file) is converted face by face: the whole
// shape goes through BRepBuilderAPI_NurbsConvert, which makes every surface
// a Geom_BSplineSurface and every parameter curve a 2-D B-spline expressed
// in that surface's parameters, with the topology (shared edges, seams)
// kept. Each face becomes a B-spline patch (poles u fastest, rational poles
// homogeneous, knots with their multiplicities expanded, periodic surfaces
// made non-periodic, a surface closed along u repeated when the face winds
// round it more than once) with one face loop per wire: the wire's edges in
// connection order, each a face edge on its parameter curve, run backwards
// for an edge used reversed (on a repeated surface a parameter curve off
// its edge is made again from the edge's 3-D curve). The loops are read from the face taken
// forward, so the outer loop runs counter-clockwise in the parameter plane
// and holes clockwise, whatever the face's orientation; a face used
// reversed in the shape gets the Reversed surface flag (its normal is -Su x
// Sv). Face edges that stand for one Open CASCADE edge (two faces of a
// solid, or the two sides of a seam) are linked into one model edge, the
// opposite flag telling whether they run opposite ways along it.
#ifndef QUARN_BENCH_FACETREAL_REALPART_H
#define QUARN_BENCH_FACETREAL_REALPART_H

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_NurbsConvert.hxx>
#include <BRepTools.hxx>
#include <BRepTools_WireExplorer.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <Geom2dAPI_Interpolate.hxx>
#include <Geom2dConvert.hxx>
#include <Geom2d_BSplineCurve.hxx>
#include <Geom2d_TrimmedCurve.hxx>
#include <GeomAPI_ProjectPointOnCurve.hxx>
#include <GeomConvert.hxx>
#include <Geom_Curve.hxx>
#include <Geom_BSplineSurface.hxx>
#include <STEPControl_Reader.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColStd_Array2OfReal.hxx>
#include <TColStd_HArray1OfReal.hxx>
#include <TColgp_HArray1OfPnt2d.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Shape.hxx>
#include <TopoDS_Wire.hxx>

#include "quarn/ripatch.h"
#include "quarn/risurf.h"

namespace realpart {

// The parts of Open CASCADE's sample data this machine may have.
struct PartFile {
    const char *name;
    const char *path;
};
inline const std::vector<PartFile> &partFiles() {
    static const std::vector<PartFile> files = {
        {"screw", "/usr/share/opencascade/data/step/screw.step"},
        {"linkrods", "/usr/share/opencascade/data/step/linkrods.step"},
        {"bottle", "/usr/share/opencascade/data/occ/bottle.brep"},
    };
    return files;
}

inline bool fileExists(const char *path) {
    FILE *f = std::fopen(path, "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

// The shape of a STEP or BRep file; a null shape when it cannot be read.
inline TopoDS_Shape readShape(const std::string &path) {
    TopoDS_Shape shape;
    if (path.size() > 5 && path.compare(path.size() - 5, 5, ".brep") == 0) {
        BRep_Builder builder;
        if (!BRepTools::Read(shape, path.c_str(), builder)) return TopoDS_Shape();
        return shape;
    }
    STEPControl_Reader reader;
    if (reader.ReadFile(path.c_str()) != IFSelect_RetDone) return TopoDS_Shape();
    reader.TransferRoots();
    return reader.OneShape();
}

// The diagonal of the shape's tight bounding box (from the geometry, not
// from control points or tolerances).
inline double diagonal(const TopoDS_Shape &shape) {
    Bnd_Box box;
    BRepBndLib::AddOptimal(shape, box, Standard_False, Standard_False);
    if (box.IsVoid()) return 0;
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    return std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0) + (z1 - z0) * (z1 - z0));
}

// One face edge made for an edge use, and whether it runs along the edge's
// 3-D curve (forward) or against it.
struct EdgeUse {
    RtFaceEdge *faceEdge;
    bool forward;
    TopoDS_Edge edge; // as used in the forward face
    size_t face;      // index of the face
};

// A converted part: per face of the shape (explorer order), the Open
// CASCADE face, its B-spline form (the surface our patch was made from) and
// our primitive.
struct Converted {
    TopoDS_Shape shape, nurbs;
    std::vector<TopoDS_Face> faces;              // the shape's own faces
    std::vector<TopoDS_Face> nurbsFaces;         // the same faces after the conversion
    std::vector<Handle(Geom_BSplineSurface)> surfaces; // our patches' surfaces
    std::vector<RtPrim *> prims;
    std::vector<char> repeated; // per face: its surface repeated along u (its curves checked, made again when off)
    std::vector<std::vector<EdgeUse>> edgeUses; // per edge of the converted shape's edge map
    // Per edge of that map, the edge's tolerance in the shape read (the
    // conversion raises the tolerances of edges whose parameter curves it
    // could not keep on their surfaces).
    std::vector<double> tolerances;
    TopTools_IndexedMapOfShape edges;
    size_t failedFaces = 0, failedEdges = 0, modelEdges = 0, linkFailures = 0;

    Converted() = default;
    Converted(const Converted &) = delete;
    Converted &operator=(const Converted &) = delete;
    ~Converted() { release(); }
    void release() {
        for (RtPrim *p : prims)
            if (p) RiPrimitiveDestroy(p);
        prims.clear();
    }
};

namespace detail {

inline Handle(Geom_BSplineSurface) bsplineSurface(const TopoDS_Face &face) {
    TopLoc_Location loc;
    Handle(Geom_Surface) s = BRep_Tool::Surface(face, loc);
    if (s.IsNull()) return nullptr;
    Handle(Geom_BSplineSurface) b = Handle(Geom_BSplineSurface)::DownCast(s);
    if (b.IsNull()) b = GeomConvert::SurfaceToBSplineSurface(s);
    else b = Handle(Geom_BSplineSurface)::DownCast(b->Copy());
    if (b.IsNull()) return nullptr;
    if (!loc.IsIdentity()) b = Handle(Geom_BSplineSurface)::DownCast(b->Transformed(loc.Transformation()));
    if (b->IsUPeriodic()) b->SetUNotPeriodic();
    if (b->IsVPeriodic()) b->SetVNotPeriodic();
    return b;
}

// A surface closed along u (its first and last pole columns one) repeated
// along u, period after period, until it covers [umin, umax]: a face on a
// cylinder may wind round it more than once (a thread's parameter curves
// run over two turns), while the B-spline form covers one turn. The copies
// meet at knots of multiplicity degree. The surface itself when it covers
// the range already or is not closed.
inline Handle(Geom_BSplineSurface) coverAlongU(const Handle(Geom_BSplineSurface) &s, double umin, double umax) {
    double u0, u1, v0, v1;
    s->Bounds(u0, u1, v0, v1);
    const double period = u1 - u0, eps = 1e-9 * (std::fabs(u0) + std::fabs(u1) + 1);
    if (!(period > 0) || (umin >= u0 - eps && umax <= u1 + eps)) return s;
    const int nu = s->NbUPoles(), nv = s->NbVPoles(), p = s->UDegree();
    for (int j = 1; j <= nv; ++j)
        if (s->Pole(1, j).Distance(s->Pole(nu, j)) > 1e-9 * (1 + s->Pole(1, j).Distance(gp_Pnt(0, 0, 0))) ||
            std::fabs(s->Weight(1, j) - s->Weight(nu, j)) > 1e-12)
            return s;
    const int low = (int)std::floor((umin - u0) / period + 1e-9), high = (int)std::ceil((umax - u0) / period - 1e-9);
    const int copies = high - low;
    if (copies < 1 || copies > 16) return s;
    TColStd_Array1OfReal uk(1, nu + p + 1);
    s->UKnotSequence(uk);
    const int n2 = copies * (nu - 1) + 1;
    TColgp_Array2OfPnt poles(1, n2, 1, nv);
    TColStd_Array2OfReal weights(1, n2, 1, nv);
    for (int c = 0; c < copies; ++c)
        for (int i = (c ? 2 : 1); i <= nu; ++i)
            for (int j = 1; j <= nv; ++j) {
                const int k = c * (nu - 1) + i;
                poles.SetValue(k, j, s->Pole(i, j));
                weights.SetValue(k, j, s->Weight(i, j));
            }
    // Distinct knots and multiplicities: the ends p + 1, the joints p.
    std::vector<double> knots;
    std::vector<int> mults;
    const double start = u0 + low * period;
    knots.push_back(start), mults.push_back(p + 1);
    for (int c = 0; c < copies; ++c) {
        const double shift = (low + c) * period;
        for (int i = p + 2; i <= nu; ++i) { // the interior flat knots of one period
            const double k = uk(i) + shift;
            if (std::fabs(k - knots.back()) < eps) ++mults.back();
            else knots.push_back(k), mults.push_back(1);
        }
        knots.push_back(u1 + shift), mults.push_back(c + 1 < copies ? p : p + 1);
    }
    TColStd_Array1OfReal uKnots(1, (int)knots.size());
    TColStd_Array1OfInteger uMults(1, (int)knots.size());
    for (size_t i = 0; i < knots.size(); ++i) uKnots((int)i + 1) = knots[i], uMults((int)i + 1) = mults[i];
    TColStd_Array1OfReal vKnots(1, s->NbVKnots());
    TColStd_Array1OfInteger vMults(1, s->NbVKnots());
    s->VKnots(vKnots);
    s->VMultiplicities(vMults);
    return new Geom_BSplineSurface(poles, weights, uKnots, vKnots, uMults, vMults, p, s->VDegree());
}

// The point of the surface nearest to P, found by Gauss-Newton from uv
// (which must lie near it); false when the iteration fails.
inline bool nearestUV(const Handle(Geom_BSplineSurface) &s, const gp_Pnt &P, double uv[2]) {
    double u0, u1, v0, v1;
    s->Bounds(u0, u1, v0, v1);
    for (int it = 0; it < 50; ++it) {
        gp_Pnt S;
        gp_Vec Su, Sv;
        s->D1(uv[0], uv[1], S, Su, Sv);
        const gp_Vec r(S, P);
        const double a = Su.Dot(Su), b = Su.Dot(Sv), c = Sv.Dot(Sv), det = a * c - b * b;
        if (!(det > 1e-300)) return false;
        const double ru = Su.Dot(r), rv = Sv.Dot(r);
        const double du = (c * ru - b * rv) / det, dv = (a * rv - b * ru) / det;
        uv[0] = std::clamp(uv[0] + du, u0, u1), uv[1] = std::clamp(uv[1] + dv, v0, v1);
        if (std::fabs(du) <= 1e-14 * (u1 - u0) && std::fabs(dv) <= 1e-14 * (v1 - v0)) return true;
    }
    return true;
}

// The parameter curve of an edge on a surface that had to be repeated
// along u, where Open CASCADE's curve does not lie on the surface: its
// B-spline form of a periodic surface covers one turn, and the part of a
// parameter curve beyond that turn keeps the periodic surface's own
// parameter (the angle of a cylinder, say), which is not the B-spline
// form's. The curve is made again from the edge's 3-D curve: points at
// parameters along it, each put on the surface starting from Open
// CASCADE's (nearby) parameters, and interpolated at the same parameters.
// Open CASCADE's curve when it lies on the surface within the edge's
// tolerance (the one read, not the one the conversion raised); null when
// the curve could not be made.
inline Handle(Geom2d_Curve) curveOnRepeated(const TopoDS_Edge &edge, const TopoDS_Face &face,
                                            const Handle(Geom_BSplineSurface) &s, double tolerance, double &first,
                                            double &last) {
    Handle(Geom2d_Curve) pc = BRep_Tool::CurveOnSurface(edge, face, first, last);
    if (pc.IsNull() || BRep_Tool::Degenerated(edge) || !(last > first)) return pc;
    double a = 0, b = 0;
    TopLoc_Location loc;
    Handle(Geom_Curve) c = BRep_Tool::Curve(edge, loc, a, b);
    if (c.IsNull()) return pc;
    const gp_Trsf move = loc.Transformation();
    auto pointAt = [&](double t) { return c->Value(t).Transformed(move); };
    // Off the edge: farther from its 3-D curve than the tolerance (the
    // distance from the curve, as the conversion lets the parameters of
    // the curves it approximates drift).
    bool off = false;
    for (int k = 0; k <= 32 && !off; ++k) {
        const gp_Pnt2d q = pc->Value(first + (last - first) * k / 32);
        GeomAPI_ProjectPointOnCurve on(s->Value(q.X(), q.Y()).Transformed(move.Inverted()), c, a, b);
        off = on.NbPoints() > 0 && on.LowerDistance() > tolerance;
    }
    if (!off) return pc;
    const int n = 256;
    Handle(TColgp_HArray1OfPnt2d) points = new TColgp_HArray1OfPnt2d(1, n + 1);
    Handle(TColStd_HArray1OfReal) params = new TColStd_HArray1OfReal(1, n + 1);
    for (int k = 0; k <= n; ++k) {
        const double t = first + (last - first) * k / n;
        const gp_Pnt2d q = pc->Value(t);
        double uv[2] = {q.X(), q.Y()};
        if (!nearestUV(s, pointAt(t), uv)) return nullptr;
        points->SetValue(k + 1, gp_Pnt2d(uv[0], uv[1]));
        params->SetValue(k + 1, t);
    }
    Geom2dAPI_Interpolate fit(points, params, Standard_False, 1e-12);
    fit.Perform();
    if (!fit.IsDone()) return nullptr;
    return Handle(Geom2d_Curve)(fit.Curve());
}

// Our B-spline patch of the surface over its whole knot range.
inline RtPrim *patchOf(const Handle(Geom_BSplineSurface) &s) {
    const int nu = s->NbUPoles(), nv = s->NbVPoles();
    const int uo = s->UDegree() + 1, vo = s->VDegree() + 1;
    TColStd_Array1OfReal uk(1, nu + uo), vk(1, nv + vo);
    s->UKnotSequence(uk);
    s->VKnotSequence(vk);
    std::vector<double> uknots(uk.begin(), uk.end()), vknots(vk.begin(), vk.end());
    const bool rational = s->IsURational() || s->IsVRational();
    std::vector<double> points;
    points.reserve(size_t(nu) * nv * (rational ? 4 : 3));
    for (int j = 1; j <= nv; ++j)
        for (int i = 1; i <= nu; ++i) {
            const gp_Pnt p = s->Pole(i, j);
            if (rational) {
                const double w = s->Weight(i, j);
                points.insert(points.end(), {p.X() * w, p.Y() * w, p.Z() * w, w});
            } else {
                points.insert(points.end(), {p.X(), p.Y(), p.Z()});
            }
        }
    double u0, u1, v0, v1;
    s->Bounds(u0, u1, v0, v1);
    return RiPrimitiveCreateBSplinePatch(rational ? 1 : 0, (RtNat32)nu, (RtNat32)uo, uknots.data(), u0, u1,
                                         (RtNat32)nv, (RtNat32)vo, vknots.data(), v0, v1, points.data());
}

// The face edge of an edge used in the forward face: its parameter curve as
// a 2-D B-spline, run from its first to its last parameter, or backwards
// when the edge is used reversed; on a surface repeated along u (not null)
// the curve checked against it within the edge's tolerance, and made
// again when off it. Null when it could not be
// made.
inline RtFaceEdge *faceEdgeOf(const TopoDS_Edge &edge, const TopoDS_Face &face,
                              const Handle(Geom_BSplineSurface) &repeated, double tolerance) {
    double first = 0, last = 0;
    Handle(Geom2d_Curve) c = repeated.IsNull() ? BRep_Tool::CurveOnSurface(edge, face, first, last)
                                               : curveOnRepeated(edge, face, repeated, tolerance, first, last);
    if (c.IsNull() || !(last > first)) return nullptr;
    Handle(Geom2d_BSplineCurve) b = Geom2dConvert::CurveToBSplineCurve(new Geom2d_TrimmedCurve(c, first, last));
    if (b.IsNull()) return nullptr;
    if (b->IsPeriodic()) b->SetNotPeriodic();
    const int n = b->NbPoles(), order = b->Degree() + 1;
    TColStd_Array1OfReal k(1, n + order);
    b->KnotSequence(k);
    std::vector<double> knots(k.begin(), k.end());
    const bool rational = b->IsRational();
    std::vector<double> points;
    for (int i = 1; i <= n; ++i) {
        const gp_Pnt2d p = b->Pole(i);
        if (rational) {
            const double w = b->Weight(i);
            points.insert(points.end(), {p.X() * w, p.Y() * w, w});
        } else {
            points.insert(points.end(), {p.X(), p.Y()});
        }
    }
    // The trimmed curve keeps the edge's parameters.
    double t0 = b->FirstParameter(), t1 = b->LastParameter();
    if (edge.Orientation() == TopAbs_REVERSED) std::swap(t0, t1);
    return RiFaceEdgeCreateBSpline(rational ? 1 : 0, (RtNat32)n, (RtNat32)order, knots.data(), t0, t1,
                                   points.data());
}

} // namespace detail

// Converts every face of the shape and links the face edges of shared
// edges. Faces that could not be made are null in prims and counted.
inline void convert(const TopoDS_Shape &shape, Converted &out) {
    out.release();
    out.shape = shape;
    BRepBuilderAPI_NurbsConvert nc(shape, Standard_True);
    out.nurbs = nc.Shape();
    TopExp::MapShapes(out.nurbs, TopAbs_EDGE, out.edges);
    out.edgeUses.assign(out.edges.Extent() + 1, {});
    out.tolerances.assign(out.edges.Extent() + 1, 0.0);
    for (TopExp_Explorer e(shape, TopAbs_EDGE); e.More(); e.Next()) {
        const TopoDS_Edge edge = TopoDS::Edge(e.Current());
        const int index = out.edges.FindIndex(nc.ModifiedShape(edge));
        if (index > 0) out.tolerances[index] = BRep_Tool::Tolerance(edge);
    }
    // The converted shape's faces in the same order and with the same
    // orientations (the modified-shape map answers them forward).
    TopExp_Explorer y(out.nurbs, TopAbs_FACE);
    for (TopExp_Explorer x(shape, TopAbs_FACE); x.More() && y.More(); x.Next(), y.Next()) {
        const TopoDS_Face face = TopoDS::Face(x.Current());
        const TopoDS_Face nf = TopoDS::Face(y.Current());
        if (!nf.IsSame(nc.ModifiedShape(face))) {
            out.prims.push_back(nullptr);
            out.faces.push_back(face);
            out.nurbsFaces.push_back(nf);
            out.surfaces.push_back(nullptr);
            out.repeated.push_back(0);
            ++out.failedFaces;
            continue;
        }
        out.faces.push_back(face);
        out.nurbsFaces.push_back(nf);
        const TopoDS_Face fwd = TopoDS::Face(nf.Oriented(TopAbs_FORWARD));
        Handle(Geom_BSplineSurface) s = detail::bsplineSurface(fwd), repeated;
        if (!s.IsNull()) {
            // The parameter curves' own extent along u (the face's UV box
            // folds periodic parameters back into one period).
            double umin = 1e300, umax = -1e300;
            for (TopExp_Explorer e(fwd, TopAbs_EDGE); e.More(); e.Next()) {
                double a = 0, b = 0;
                Handle(Geom2d_Curve) pc = BRep_Tool::CurveOnSurface(TopoDS::Edge(e.Current()), fwd, a, b);
                if (pc.IsNull()) continue;
                for (int k = 0; k <= 32; ++k) {
                    const double u = pc->Value(a + (b - a) * k / 32).X();
                    umin = std::min(umin, u), umax = std::max(umax, u);
                }
            }
            if (umin <= umax) {
                const Handle(Geom_BSplineSurface) one = s;
                s = detail::coverAlongU(s, umin, umax);
                if (s != one) repeated = s;
            }
        }
        out.surfaces.push_back(s);
        out.repeated.push_back(!repeated.IsNull());
        RtPrim *prim = s.IsNull() ? nullptr : detail::patchOf(s);
        if (!prim) {
            out.prims.push_back(nullptr);
            ++out.failedFaces;
            continue;
        }
        std::vector<std::pair<int, EdgeUse>> uses;
        bool ok = true;
        const TopoDS_Wire outer = BRepTools::OuterWire(fwd);
        std::vector<TopoDS_Wire> wires;
        if (!outer.IsNull()) wires.push_back(outer);
        for (TopoDS_Iterator w(fwd); w.More(); w.Next())
            if (w.Value().ShapeType() == TopAbs_WIRE && !w.Value().IsSame(outer))
                wires.push_back(TopoDS::Wire(w.Value()));
        for (const TopoDS_Wire &wire : wires) {
            RtFaceLoop *loop = nullptr;
            for (BRepTools_WireExplorer e(wire, fwd); e.More(); e.Next()) {
                const TopoDS_Edge edge = e.Current();
                const int index = out.edges.FindIndex(edge);
                RtFaceEdge *fe =
                    detail::faceEdgeOf(edge, fwd, repeated, index > 0 ? out.tolerances[index] : BRep_Tool::Tolerance(edge));
                if (!fe) {
                    ++out.failedEdges;
                    ok = false;
                    continue;
                }
                if (RiFaceLoopAddFaceEdge(&loop, fe) != 0) {
                    ok = false;
                    continue;
                }
                if (!BRep_Tool::Degenerated(edge))
                    uses.push_back({out.edges.FindIndex(edge),
                                    EdgeUse{fe, edge.Orientation() != TopAbs_REVERSED, edge, out.prims.size()}});
            }
            if (loop && RiPrimitiveAddFaceLoop(prim, loop) != 0) {
                RiFaceLoopDestroy(loop);
                ok = false;
            }
        }
        if (!ok) ++out.failedFaces;
        if (nf.Orientation() == TopAbs_REVERSED) RiPrimitiveSetSurfaceFlags(prim, RI_SURF_REVERSED, RI_SURF_REVERSED);
        out.prims.push_back(prim);
        for (auto &[index, use] : uses)
            if (index > 0) out.edgeUses[index].push_back(use);
    }
    // One model edge per shared edge.
    for (const std::vector<EdgeUse> &u : out.edgeUses) {
        if (u.size() < 2) continue;
        for (size_t k = 1; k < u.size(); ++k)
            if (RiFaceEdgeLink(u[0].faceEdge, u[k].faceEdge, u[0].forward != u[k].forward ? 1 : 0) != 0)
                ++out.linkFailures;
        ++out.modelEdges;
    }
}

} // namespace realpart

#endif
