// A CAD-like closed part of 40 trimmed bicubic B-spline faces (a block with
// rounded edges and two through holes, split into cells, walls, fillets and
// hole walls) connected here and sewn by Open CASCADE at the same
// tolerance: both find the same shared and free edges, with the part
// closed and with one face left out.
#ifdef QUARN_TEST_OCCT
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepGProp.hxx>
#include <GProp_GProps.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>

#include <set>

#include "../../bench/cadpart.h"
#include "patch/patch_fixture.h"
#include "quarn/risysref.h"

namespace {

struct EdgeCounts {
    size_t shared = 0, free = 0;
};

// Model edges shared by two face edges, and face edges no other face shares.
EdgeCounts connectedCounts(const std::vector<RtPrim *> &faces) {
    std::set<RtSfEdge *> shared;
    EdgeCounts n;
    for (RtPrim *p : faces) {
        RtSfFace *r = nullptr;
        RtData d{};
        if (RiPrimitiveGetProperty(p, RI_SURF_PROP_FACE_LOOP, &d) == 0 && d.u.ptr) std::memcpy(&r, d.u.ptr, sizeof r);
        for (RtFaceLoop *l = r ? r->loops : nullptr; l; l = l->next) {
            RtFaceEdge *first = RiFaceLoopFirstFaceEdge(l);
            for (RtFaceEdge *e = first; e;) {
                const RtNat32 k = RiFaceEdgePartnerCount(e);
                if (k == 2) shared.insert(e->link->edge);
                else if (k < 2) ++n.free;
                e = RiFaceEdgeNext(e);
                if (e == first) break;
            }
        }
    }
    n.shared = shared.size();
    return n;
}

EdgeCounts sewnCounts(const std::vector<TopoDS_Face> &faces, double tolerance) {
    BRepBuilderAPI_Sewing sewing(tolerance);
    for (const TopoDS_Face &f : faces) sewing.Add(f);
    sewing.Perform();
    TopTools_IndexedDataMapOfShapeListOfShape edgeFaces;
    TopExp::MapShapesAndAncestors(sewing.SewedShape(), TopAbs_EDGE, TopAbs_FACE, edgeFaces);
    EdgeCounts n;
    for (int i = 1; i <= edgeFaces.Extent(); ++i) {
        const int k = edgeFaces.FindFromIndex(i).Extent();
        if (k == 2) ++n.shared;
        else if (k == 1) ++n.free;
    }
    return n;
}

class CadPartConnectTest : public PatchTest {};

} // namespace

TEST_F(CadPartConnectTest, FortyTrimmedBSplineFacesConnectLikeSewing) {
    const cadpart::Part part = cadpart::build(cadpart::fortyFaces());
    ASSERT_EQ(part.faces.size(), 40u);
    const size_t edges = part.edgeCount();
    ASSERT_EQ(edges % 2, 0u);
    const double tolerance = 0.01; // the connection's default
    // The whole part; a top cell with a hole (seven free edges then); a
    // hole-wall face (four).
    for (size_t skip : {part.faces.size(), size_t(10), part.faces.size() - 1}) {
        SCOPED_TRACE(skip);
        size_t missing = 0;
        if (skip < part.faces.size())
            for (const cadpart::Loop &l : part.faces[skip].loops) missing += l.size();

        const std::vector<RtPrim *> faces = cadpart::kernelFaces(part, skip);
        ASSERT_EQ(faces.size(), part.faces.size() - (missing ? 1 : 0));
        RtGenericReference *list = nullptr;
        for (RtPrim *p : faces) list = RiGenericReferenceAppend(list, RiGenericReferenceCreate(p));
        ASSERT_EQ(RiPrimitiveReferenceConnectSurfaces(list), 0u);
        const EdgeCounts ours = connectedCounts(faces);
        for (RtPrim *p : faces) RiPrimitiveDestroy(p);
        RiGenericReferenceDestroy(list, nullptr);

        const std::vector<TopoDS_Face> occt = cadpart::occtFaces(part, skip);
        for (const TopoDS_Face &f : occt) ASSERT_FALSE(f.IsNull());
        const EdgeCounts sewn = sewnCounts(occt, tolerance);

        EXPECT_EQ(ours.shared, sewn.shared);
        EXPECT_EQ(ours.free, sewn.free);
        // Every face edge of the part meets one other along its whole length.
        EXPECT_EQ(ours.shared, (edges - 2 * missing) / 2);
        EXPECT_EQ(ours.free, missing);
    }
}

// The two systems' faces are one geometry: our patches and Open CASCADE's
// surfaces agree at the loops' points, every Open CASCADE face has an area,
// and the part's area agrees with its closed form to the accuracy of the cubic
// arcs.
TEST_F(CadPartConnectTest, KernelAndOpenCascadeFacesAreTheSameSurfaces) {
    const cadpart::Part part = cadpart::build(cadpart::fortyFaces());
    const std::vector<TopoDS_Face> occt = cadpart::occtFaces(part);
    double total = 0;
    for (size_t i = 0; i < part.faces.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(occt[i].IsNull());
        GProp_GProps g;
        BRepGProp::SurfaceProperties(occt[i], g);
        EXPECT_GT(g.Mass(), 0.0);
        total += g.Mass();
        // Our patch at the corners of its loops' points lies on Open
        // CASCADE's surface at the same parameters.
        RtPrim *p = cadpart::kernelFace(part, part.faces[i]);
        ASSERT_NE(p, nullptr);
        const Handle(Geom_BSplineSurface) s = cadpart::occtSurface(part.surfaces[part.faces[i].surface]);
        for (const cadpart::Loop &l : part.faces[i].loops)
            for (const cadpart::Curve &c : l) {
                double P[3];
                ASSERT_EQ(RiPrimitiveSurfacePoint(p, c.points[0].data(), P), 0u);
                const gp_Pnt Q = s->Value(c.points[0][0], c.points[0][1]);
                EXPECT_NEAR(P[0], Q.X(), 1e-12);
                EXPECT_NEAR(P[1], Q.Y(), 1e-12);
                EXPECT_NEAR(P[2], Q.Z(), 1e-12);
            }
        RiPrimitiveDestroy(p);
    }
    // Block 3 x 2 x 1 with corner radius 0.5 and two holes of radius 0.3:
    // top and bottom, four walls, four quarter cylinders, two hole walls.
    const double r = 0.5, h = 0.3, pi = M_PI;
    const double cap = 3 * 2 - (4 - pi) * r * r - 2 * pi * h * h;
    const double sides = 2 * (2 + 1) + 2 * pi * r + 2 * 2 * pi * h;
    // The cubic arcs bulge by up to about 1e-3 of a radius (third-turn arcs
    // of the holes); the smallest face has area 0.19.
    EXPECT_NEAR(total, 2 * cap + sides, 0.01);
}
#endif
