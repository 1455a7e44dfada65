// A closed cylinder made of one cylinder face whose two seam edges share one
// model edge and two planar caps bounded by a single closed circular face
// edge each (both ends at the same model vertex), merged into a closed
// 2-manifold mesh.
#include <map>
#include <set>

#include "facetsurf/facetsurf_fixture.h"
#include "fmerge/fmerge_shared.h"
#include "quarn/rifacet.h"
#include "rifacet/merge.h"

namespace {

using namespace fmergetest;

// A plane P(u, v) = o + u a + v b.
struct FcePlane {
    V3 o, a, b;
};
RtStatus fcePlaneDerivs1(void *d, const double uv[2], double P[3], double Pu[3], double Pv[3]) {
    auto *p = static_cast<FcePlane *>(d);
    for (int i = 0; i < 3; ++i) {
        P[i] = p->o[i] + uv[0] * p->a[i] + uv[1] * p->b[i];
        Pu[i] = p->a[i];
        Pv[i] = p->b[i];
    }
    return 0;
}
RtStatus fcePlanePoint(void *d, const double uv[2], double P[3]) {
    double Pu[3], Pv[3];
    return fcePlaneDerivs1(d, uv, P, Pu, Pv);
}

// A circle in the parameter plane: centre, radius, angles a0 to a1 over t
// in [0, 1].
struct FceArc {
    double c[2], r, a0, a1;
};
RtStatus fceArcUv(void *d, double t, double uv[2]) {
    auto *k = static_cast<FceArc *>(d);
    const double a = k->a0 + t * (k->a1 - k->a0);
    uv[0] = k->c[0] + k->r * std::cos(a);
    uv[1] = k->c[1] + k->r * std::sin(a);
    return 0;
}
RtStatus fceArcUvDeriv(void *d, double t, double uv[2], double duv[2]) {
    auto *k = static_cast<FceArc *>(d);
    const double a = k->a0 + t * (k->a1 - k->a0), da = k->a1 - k->a0;
    fceArcUv(d, t, uv);
    duv[0] = -k->r * std::sin(a) * da;
    duv[1] = k->r * std::cos(a) * da;
    return 0;
}

struct FceCounts {
    long verts = 0, edges = 0, polys = 0, once = 0, more = 0, sameWay = 0;
    double volume = 0;
    long euler() const { return verts - edges + polys; }
};

FceCounts fceCount(RtPrim *merged) {
    FceCounts c;
    std::map<std::pair<void *, void *>, int> directed, undirected;
    std::set<void *> verts;
    for (auto ring : polygonsOf(merged)) {
        for (void *&v : ring) v = RiFacetMergeRepresentative(merged, v);
        ++c.polys;
        for (size_t i = 0; i < ring.size(); ++i) {
            void *a = ring[i], *b = ring[(i + 1) % ring.size()];
            verts.insert(a);
            ++directed[{a, b}];
            ++undirected[{std::min(a, b), std::max(a, b)}];
        }
        const V3 o = worldOf(merged, ring[0]);
        for (size_t i = 1; i + 1 < ring.size(); ++i)
            c.volume += dot(o, cross(worldOf(merged, ring[i]), worldOf(merged, ring[i + 1]))) / 6.0;
    }
    c.verts = (long)verts.size();
    c.edges = (long)undirected.size();
    for (auto &[e, n] : undirected) {
        c.once += n == 1;
        c.more += n > 2;
    }
    for (auto &[e, n] : directed) c.sameWay += n > 1;
    return c;
}

constexpr double FCE_HEIGHT = 1.0;
// The cylinder's whole turn spans this much of u: narrower than its height,
// so that the box round a seam covers the whole parameter rectangle.
constexpr double FCE_TURN = 0.2;

// Cylinder of radius 1 around z: a turn over u in [0, FCE_TURN], v the height.
RtStatus fceCylinderDerivs1(void *, const double uv[2], double P[3], double Pu[3], double Pv[3]) {
    const double k = 2 * M_PI / FCE_TURN, a = k * uv[0];
    P[0] = std::cos(a);
    P[1] = std::sin(a);
    P[2] = uv[1];
    Pu[0] = -k * std::sin(a);
    Pu[1] = k * std::cos(a);
    Pu[2] = 0;
    Pv[0] = Pv[1] = 0;
    Pv[2] = 1;
    return 0;
}
RtStatus fceCylinderPoint(void *d, const double uv[2], double P[3]) {
    double Pu[3], Pv[3];
    return fceCylinderDerivs1(d, uv, P, Pu, Pv);
}

// Chord errors of the cylinder and the two caps, the copy switch, and
// whether the caps are faceted first.
struct FceCase {
    double chord[3];
    RtNat32 copy;
    bool capsFirst;
};

} // namespace

class FceClosedEdgeMerge : public FacetSurfTest {
protected:
    void TearDown() override {
        for (RtPrim *p : results) RiPrimitiveDestroy(p);
        for (RtPrim *p : made) RiPrimitiveDestroy(p);
        for (RtFacetRefinement *r : refinements) RiFacetRefinementDestroy(r);
        FacetSurfTest::TearDown();
    }
    std::vector<RtPrim *> made, results;
    std::vector<RtFacetRefinement *> refinements;
};

TEST_F(FceClosedEdgeMerge, CylinderWithSeamAndSingleEdgeCirclesMergesClosed) {
    RtSurfaceCurveClass *lineClass = surftest::makeLineClass();
    RtSurfaceCurveClass *arcClass = RiSurfaceCurveClassCreate();
    RiSurfaceCurveClassSetName(arcClass, "fcearc");
    RiSurfaceCurveClassSetCallBack(arcClass, RI_CURVE_CB_UVPOINT, (RtFunc)fceArcUv);
    RiSurfaceCurveClassSetCallBack(arcClass, RI_CURVE_CB_UVDERIV, (RtFunc)fceArcUvDeriv);
    RiSurfaceCurveClassSetCallBack(arcClass, RI_CURVE_CB_DESTROY, (RtFunc)surftest::freeData);
    RtSurfaceClass *cylinderClass = RiSurfaceClassCreate();
    RiSurfaceClassSetName(cylinderClass, "fcecylinder");
    RiSurfaceClassSetCallBack(cylinderClass, RI_SURF_CB_POINT, (RtFunc)fceCylinderPoint);
    RiSurfaceClassSetCallBack(cylinderClass, RI_SURF_CB_DERIVS1, (RtFunc)fceCylinderDerivs1);
    RtSurfaceClass *planeClass = RiSurfaceClassCreate();
    RiSurfaceClassSetName(planeClass, "fceplane");
    RiSurfaceClassSetCallBack(planeClass, RI_SURF_CB_POINT, (RtFunc)fcePlanePoint);
    RiSurfaceClassSetCallBack(planeClass, RI_SURF_CB_DERIVS1, (RtFunc)fcePlaneDerivs1);
    RiSurfaceClassSetCallBack(planeClass, RI_SURF_CB_DESTROY, (RtFunc)surftest::freeData);
    auto bound = [](RtPrim *p, double u0, double u1, double v0, double v1) {
        double b[4] = {u0, u1, v0, v1};
        RtData d{};
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = b;
        RiPrimitiveSetProperty(p, RI_SURF_PROP_UV_BOUND, &d);
        EXPECT_EQ(RiPrimitiveSetSurfaceFlags(p, 0x3F0000u, 0x3F0000u), 0u);
    };
    const FceCase cases[] = {{{0.05, 0.05, 0.05}, 1, true}};
    for (const FceCase &k : cases) {
        SCOPED_TRACE(testing::Message() << k.chord[0] << " " << k.chord[1] << " " << k.chord[2] << " " << k.copy);
        std::vector<RtPrim *> faces;
        // The cylinder: one face over the whole turn, its loop running
        // counter-clockwise round the parameter square: bottom rim, seam up,
        // top rim, seam down.
        RtPrim *cyl = RiPrimitiveCreateSurface(cylinderClass, nullptr);
        ASSERT_NE(cyl, nullptr);
        made.push_back(cyl);
        bound(cyl, 0, FCE_TURN, 0, FCE_HEIGHT);
        const std::pair<double, double> pts[4] = {{0, 0}, {FCE_TURN, 0}, {FCE_TURN, FCE_HEIGHT}, {0, FCE_HEIGHT}};
        RtFaceEdge *side[4];
        RtFaceLoop *loop = nullptr;
        for (size_t i = 0; i < 4; ++i) {
            surftest::Line l{{pts[i].first, pts[i].second}, {pts[(i + 1) % 4].first, pts[(i + 1) % 4].second}};
            side[i] = RiFaceEdgeCreate(lineClass, surftest::make(l), 0.0, 1.0, 0, 1, 0, nullptr);
            RiFaceLoopAddFaceEdge(&loop, side[i]);
        }
        ASSERT_EQ(RiPrimitiveAddFaceLoop(cyl, loop), 0u);
        faces.push_back(cyl);
        // The caps, each bounded by one closed circle starting and ending on
        // the seam (x = 1, y = 0); the bottom one's parameters run along y
        // and x so that its normal points down.
        RtFaceEdge *circle[2];
        for (int c = 0; c < 2; ++c) {
            const FcePlane plane =
                c == 0 ? FcePlane{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}} : FcePlane{{0, 0, FCE_HEIGHT}, {1, 0, 0}, {0, 1, 0}};
            RtPrim *p = RiPrimitiveCreateSurface(planeClass, surftest::make(plane));
            ASSERT_NE(p, nullptr);
            made.push_back(p);
            bound(p, -1.25, 1.25, -1.25, 1.25);
            const double a0 = c == 0 ? M_PI / 2 : 0.0;
            FceArc arc{{0, 0}, 1.0, a0, a0 + 2 * M_PI};
            circle[c] = RiFaceEdgeCreate(arcClass, surftest::make(arc), 0.0, 1.0, 0, 0, 0, nullptr);
            RtFaceLoop *capLoop = nullptr;
            RiFaceLoopAddFaceEdge(&capLoop, circle[c]);
            ASSERT_EQ(RiPrimitiveAddFaceLoop(p, capLoop), 0u);
            faces.push_back(p);
        }
        // Model edges: the seam with itself, each rim with its cap's circle;
        // every pair runs opposite ways.
        ASSERT_EQ(RiFaceEdgeLink(side[1], side[3], 1), 0u);
        ASSERT_EQ(RiFaceEdgeLink(side[0], circle[0], 1), 0u);
        ASSERT_EQ(RiFaceEdgeLink(side[2], circle[1], 1), 0u);
        std::set<RtSfEdge *> model;
        for (RtPrim *p : faces)
            for (RtFaceEdge *fe : walkedEdges(p))
                if (fe->link && fe->link->edge) model.insert(fe->link->edge);
        ASSERT_EQ(model.size(), 3u);
        for (int i : k.capsFirst ? std::vector<int>{1, 2, 0} : std::vector<int>{0, 1, 2}) {
            RtFacetRefinement *r = RiFacetRefinementCreate();
            refinements.push_back(r);
            RtData v{};
            v.type = RI_TYPE_DOUBLE;
            v.u.d = k.chord[i];
            EXPECT_EQ(RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_SURF_DEV, &v), 0u);
            ASSERT_EQ(RiPrimitiveSetFacetRefinement(faces[i], r), 0u);
            ASSERT_EQ(RiPrimitiveCreateFacets(faces[i], nullptr), 0u);
            ASSERT_NE(facetsOf(faces[i]), nullptr);
        }
        RtGeomReference *list = reinterpret_cast<RtGeomReference *>(listOf(faces));
        RtPrim *merged = RiPrimitiveMergeFacets(list, k.copy);
        RiGenericReferenceDestroy(reinterpret_cast<RtGenericReference *>(list), nullptr);
        ASSERT_NE(merged, nullptr);
        results.push_back(merged);
        const FceCounts n = fceCount(merged);
        EXPECT_EQ(n.once, 0);
        EXPECT_EQ(n.more, 0);
        EXPECT_EQ(n.sameWay, 0);
        EXPECT_EQ(n.euler(), 2) << n.verts << " " << n.edges << " " << n.polys;
        // An inscribed polyhedron: a little less than the cylinder's volume.
        EXPECT_LT(n.volume, M_PI * FCE_HEIGHT);
        EXPECT_GT(n.volume, (M_PI - 0.2) * FCE_HEIGHT);
        for (RtPrim *p : faces) {
            RiPrimitiveDestroy(p);
            made.erase(std::find(made.begin(), made.end(), p));
        }
    }
}
