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
// made non-periodic) with one face loop per wire: the wire's edges in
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
#include <TColStd_Array1OfReal.hxx>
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
