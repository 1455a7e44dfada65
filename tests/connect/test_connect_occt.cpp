// A closed box split into 40 quads, connected here and sewn by Open CASCADE
// at the same tolerance: both find the same shared and free edges.
#ifdef QUARN_TEST_OCCT
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <TopoDS_Wire.hxx>
#include <gp_Pnt.hxx>

#include <random>
#include <set>

#include "quarn/risysref.h"
#include "surf/surf_fixture.h"

namespace {

// Builds the surface of a box as bilinear quads and compares how two systems pair up the quads'
// edges. boxQuads makes the corner data; the kernel evaluates it through the boxQuadDerivs1 and
// boxQuadPoint callbacks of a surface class, while Open CASCADE gets each quad as a polygon face.
// The test counts edges with two faces and edges with one on each side, first for the whole box
// and then with one quad omitted.
struct Corner {
    double p[3];
};
struct QuadFace {
    Corner c[4]; // counter-clockwise seen from outside
};

// Evaluates the quad as a bilinear patch. Along a side of the parameter square it reduces to the
// straight segment between two corners, so neighbouring quads with equal corners have coinciding
// edges.
RtStatus boxQuadDerivs1(void *d, const double uv[2], double P[3], double Pu[3], double Pv[3]) {
    auto *q = (QuadFace *)d;
    // Parameter square corners (0,0), (1,0), (1,1), (0,1) map to c[0..3].
    const double u = uv[0], v = uv[1];
    for (int i = 0; i < 3; ++i) {
        const double a = q->c[0].p[i], b = q->c[1].p[i], c = q->c[2].p[i], e = q->c[3].p[i];
        P[i] = (1 - u) * (1 - v) * a + u * (1 - v) * b + u * v * c + (1 - u) * v * e;
        // Pu is the u derivative of the line above: the bottom side b - a at v = 0, the top side c
        // - e at v = 1, and a blend between them.
        Pu[i] = (1 - v) * (b - a) + v * (c - e);
        Pv[i] = (1 - u) * (e - a) + u * (c - b);
    }
    return 0;
}
// Goes through the derivative callback and drops the derivatives, so both callbacks give the same
// point for the same parameters.
RtStatus boxQuadPoint(void *d, const double uv[2], double P[3]) {
    double Pu[3], Pv[3];
    return boxQuadDerivs1(d, uv, P, Pu, Pv);
}

// The quads of the surface of a box whose grid lines along x, y and z are
// given, each face of the box split along the two lines crossing it.
std::vector<QuadFace> boxQuads(const std::vector<double> &xs, const std::vector<double> &ys,
                               const std::vector<double> &zs) {
    std::vector<QuadFace> out;
    const std::vector<double> *g[3] = {&xs, &ys, &zs};
    for (int axis = 0; axis < 3; ++axis) {
        // The cyclic choice keeps (a, b, axis) right-handed: axis 1 gives a = 2 and b = 0, and z
        // cross x is y. The winding below relies on it.
        const int a = (axis + 1) % 3, b = (axis + 2) % 3;
        for (int side = 0; side < 2; ++side) {
            const double level = side ? g[axis]->back() : g[axis]->front();
            for (size_t i = 0; i + 1 < g[a]->size(); ++i)
                for (size_t j = 0; j + 1 < g[b]->size(); ++j) {
                    const double a0 = (*g[a])[i], a1 = (*g[a])[i + 1], b0 = (*g[b])[j], b1 = (*g[b])[j + 1];
                    const double uv[4][2] = {{a0, b0}, {a1, b0}, {a1, b1}, {a0, b1}};
                    QuadFace q{};
                    for (int k = 0; k < 4; ++k) {
                        // The order a0 b0, a1 b0, a1 b1, a0 b1 turns counter-clockwise seen from
                        // the positive end of the axis, which is outside for the high side. The
                        // low side walks it backwards.
                        const int kk = side ? k : 3 - k; // outward on both sides
                        q.c[k].p[axis] = level;
                        q.c[k].p[a] = uv[kk][0];
                        q.c[k].p[b] = uv[kk][1];
                    }
                    out.push_back(q);
                }
        }
    }
    return out;
}

} // namespace

class ConnectSewTest : public SurfTest {};

TEST_F(ConnectSewTest, FortyQuadsConnectLikeSewing) {
    RtSurfaceClass *cls = RiSurfaceClassCreate();
    RiSurfaceClassSetName(cls, "boxquad");
    RiSurfaceClassSetCallBack(cls, RI_SURF_CB_POINT, (RtFunc)boxQuadPoint);
    RiSurfaceClassSetCallBack(cls, RI_SURF_CB_DERIVS1, (RtFunc)boxQuadDerivs1);
    RiSurfaceClassSetCallBack(cls, RI_SURF_CB_DESTROY, (RtFunc)surftest::freeData);
    // The fixed seed makes the loop directions repeatable. The second pass carries on with the
    // same generator, so it draws its own directions.
    std::mt19937 rng(7);
    // Uneven spacing with 2, 2 and 4 cells along the axes: 2 * (2 * 4 + 4 * 2 + 2 * 2) = 40 quads.
    const std::vector<double> xs = {0, 0.37, 1}, ys = {0, 0.61, 1}, zs = {0, 0.3, 0.95, 1.4, 2};
    const std::vector<QuadFace> quads = boxQuads(xs, ys, zs);
    ASSERT_EQ(quads.size(), 40u);
    // An index equal to quads.size() matches no quad, so that pass keeps the box closed.
    for (size_t dropped : {quads.size(), (size_t)5}) { // closed, then one quad left out
        // Ours.
        std::vector<RtPrim *> prims;
        RtGenericReference *list = nullptr;
        for (size_t i = 0; i < quads.size(); ++i) {
            if (i == dropped) continue;
            RtPrim *p = surface(cls, surftest::make(quads[i]));
            std::vector<std::pair<double, double>> pts = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            // Neighbouring loops may then run along their common edge in the same or in opposite
            // directions, and the counts must come out the same.
            if (rng() & 1u) std::reverse(pts.begin(), pts.end());
            RiPrimitiveAddFaceLoop(p, polygonLoop(pts));
            prims.push_back(p);
            list = RiGenericReferenceAppend(list, RiGenericReferenceCreate(p));
        }
        ASSERT_EQ(RiPrimitiveReferenceConnectSurfaces(list), 0u);
        std::set<RtSfEdge *> shared;
        size_t freeEdges = 0;
        for (RtPrim *p : prims) {
            RtSfFace *r = surftest::recordOf(p);
            for (RtFaceLoop *l = r ? r->loops : nullptr; l; l = l->next) {
                RtFaceEdge *first = RiFaceLoopFirstFaceEdge(l);
                for (RtFaceEdge *e = first; e;) {
                    // Both face edges of a joined pair arrive here with the same model edge, and
                    // the set keeps it once. Free edges are counted per face edge.
                    if (RiFaceEdgePartnerCount(e) == 2) shared.insert(e->link->edge);
                    else if (RiFaceEdgePartnerCount(e) < 2) ++freeEdges;
                    e = RiFaceEdgeNext(e);
                    if (e == first) break;
                }
            }
        }
        // Open CASCADE's.
        BRepBuilderAPI_Sewing sewing(0.01);
        for (size_t i = 0; i < quads.size(); ++i) {
            if (i == dropped) continue;
            BRepBuilderAPI_MakePolygon poly;
            for (auto &c : quads[i].c) poly.Add(gp_Pnt(c.p[0], c.p[1], c.p[2]));
            poly.Close();
            sewing.Add(BRepBuilderAPI_MakeFace(poly.Wire(), Standard_True).Face());
        }
        sewing.Perform();
        TopTools_IndexedDataMapOfShapeListOfShape edgeFaces;
        // An edge that sewing has merged is one map key with two faces in its list. The map's
        // indices start at 1.
        TopExp::MapShapesAndAncestors(sewing.SewedShape(), TopAbs_EDGE, TopAbs_FACE, edgeFaces);
        size_t occtShared = 0, occtFree = 0;
        for (int i = 1; i <= edgeFaces.Extent(); ++i) {
            const int n = edgeFaces.FindFromIndex(i).Extent();
            if (n == 2) ++occtShared;
            else if (n == 1) ++occtFree;
        }
        EXPECT_EQ(shared.size(), occtShared) << "left out " << dropped;
        EXPECT_EQ(freeEdges, occtFree) << "left out " << dropped;
        // 40 quads have 160 sides, which pair into 80 edges. Leaving out one quad takes its 4
        // edges from the shared ones and makes them free.
        EXPECT_EQ(shared.size(), dropped == quads.size() ? 80u : 76u);
        for (RtPrim *p : prims) RiPrimitiveDestroy(p);
        RiGenericReferenceDestroy(list, nullptr);
    }
}
#endif
