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
// for an edge used reversed. The loops are read from the face taken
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
#include <Geom2dConvert.hxx>
#include <Geom2d_BSplineCurve.hxx>
#include <Geom2d_TrimmedCurve.hxx>
#include <GeomConvert.hxx>
#include <Geom_BSplineSurface.hxx>
#include <STEPControl_Reader.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColStd_Array2OfReal.hxx>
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
    std::vector<std::vector<EdgeUse>> edgeUses; // per edge of the converted shape's edge map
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
// when the edge is used reversed. Null when it could not be made.
inline RtFaceEdge *faceEdgeOf(const TopoDS_Edge &edge, const TopoDS_Face &face) {
    double first = 0, last = 0;
    Handle(Geom2d_Curve) c = BRep_Tool::CurveOnSurface(edge, face, first, last);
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
            ++out.failedFaces;
            continue;
        }
        out.faces.push_back(face);
        out.nurbsFaces.push_back(nf);
        const TopoDS_Face fwd = TopoDS::Face(nf.Oriented(TopAbs_FORWARD));
        Handle(Geom_BSplineSurface) s = detail::bsplineSurface(fwd);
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
            if (umin <= umax) s = detail::coverAlongU(s, umin, umax);
        }
        out.surfaces.push_back(s);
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
                RtFaceEdge *fe = detail::faceEdgeOf(edge, fwd);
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
