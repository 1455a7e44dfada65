// Real CAD parts from Open CASCADE's sample data (a screw and a link-rod
// assembly read from STEP, a bottle from a BRep file) converted face by face
// into trimmed B-spline patches with linked model edges, faceted at a
// chord error of 0.1% of the part's diagonal, merged, and compared with
// BRepMesh_IncrementalMesh at the same linear deflection and with the exact
// surfaces: the merged mesh of a closed solid must be closed and manifold
// (counted directly and by admesh), no facet vertex may lie off its face's
// surface by more than the deviation, the area must agree with BRepMesh's
// and the exact one within 0.5%, and the triangles must number at most 1.1
// times BRepMesh's.
#ifdef QUARN_TEST_OCCT

#include "facetreal/facetreal_measure.h"

namespace {

constexpr double FR_FRACTION = 0.001; // chord error: 0.1% of the diagonal

class FacetRealTest : public FacetSurfTest, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override {
        FacetSurfTest::SetUp();
        for (const auto &f : realpart::partFiles())
            if (std::string(GetParam()) == f.name && !realpart::fileExists(f.path))
                GTEST_SKIP() << f.path << " is not installed";
    }
    const facetreal::Numbers &numbers() {
        const facetreal::Numbers &n = facetreal::numbersOf(GetParam(), FR_FRACTION);
        report(n);
        return n;
    }
    // The numbers next to each check, for the record.
    void report(const facetreal::Numbers &n) {
        RecordProperty("diag", std::to_string(n.diag));
        RecordProperty("ours_triangles", std::to_string(n.ours));
        RecordProperty("brepmesh_triangles", std::to_string(n.peer));
        RecordProperty("ours_area", std::to_string(n.oursArea));
        RecordProperty("brepmesh_area", std::to_string(n.peerArea));
        RecordProperty("exact_area", std::to_string(n.exactArea));
    }
};

std::string frKinds(const facetreal::Numbers &n) {
    std::ostringstream s;
    s << "kind: faces, ours/peer triangles, worst vertex and chord (in deviations), area ours/exact\n";
    for (const auto &[k, v] : n.kinds)
        s << "  " << facetreal::kindName(k) << ": " << v.faces << ", " << v.ours << "/" << v.peer << ", "
          << v.worstVertex / n.deviation << " " << v.worstChord / n.deviation << ", " << v.oursArea << "/"
          << v.exactArea << "\n";
    return s.str();
}

// Every number of a part, one line each.
std::string frSummary(const facetreal::Numbers &n) {
    std::ostringstream s;
    s << "diag " << n.diag << " deviation " << n.deviation << "\n";
    s << "faces " << n.faces << " failed " << n.failedFaces << " failed edges " << n.failedEdges << " model edges "
      << n.modelEdges << "/" << n.sharedEdges << " link failures " << n.linkFailures << "\n";
    s << "converter: pole " << n.worstPole << " loop " << n.worstLoop << " curve " << n.worstCurve << " (" << n.worstCurveKind << ") link gap " << n.worstLinkGap << " apart " << n.worstEdgeApart << " vertices " << n.sharedVertices << " (missing " << n.missingVertices << ", spread " << n.worstVertexShare << ")"
      << " face area " << n.worstFaceArea << " (" << n.worstFaceAreaKind << ") wrong sense " << n.wrongSense << "\n";
    s << "triangles ours " << n.ours << " peer " << n.peer << " ratio " << (n.peer ? double(n.ours) / n.peer : 0)
      << "\n";
    s << "area ours " << n.oursArea << " peer " << n.peerArea << " exact " << n.exactArea << "; volume ours "
      << n.oursVolume << " exact " << n.exactVolume << "\n";
    s << "worst vertex " << n.worstVertex / n.deviation << " (" << n.worstVertexKind << ") chord "
      << n.worstChord / n.deviation << " (" << n.worstChordKind << ") deviations\n";
    s << "merged: open " << n.open << " overused " << n.overused << " same way " << n.sameWay << " euler "
      << n.euler << " unfaceted " << n.unfaceted << " worst weld " << n.worstWeld / n.deviation << " deviations\n";
    for (const char *k : {"Facets with 1 disconnected edge", "Facets with 2 disconnected edges",
                          "Facets with 3 disconnected edges", "Edges fixed", "Backwards edges", "Normals fixed",
                          "Facets reversed", "Number of parts"})
        s << "admesh " << k << ": " << (n.admesh.count(k) ? n.admesh.at(k) : -1) << "\n";
    return s.str() + frKinds(n);
}

} // namespace

// The converter: every face and edge made, every edge shared by two faces
// a model edge of two face edges; our patches reproduce Open CASCADE's
// B-spline surfaces (to rounding) and the loops lie on the original faces'
// surfaces; every face's loops enclose a positive parameter area (outer
// counter-clockwise) and the trimmed patch's area on a 100 x 100 grid
// agrees with the face's exact area within 3% (the grid's cells along the
// boundary are whole or nothing: up to a cell's width times the boundary).
TEST_P(FacetRealTest, ConverterReproducesTheFaces) {
    const facetreal::Numbers &n = numbers();
    ASSERT_TRUE(n.made) << n.failure;
    if (std::getenv("FACETREAL_PRINT")) std::printf("%s: %s", GetParam(), frSummary(n).c_str());
    EXPECT_EQ(n.failedFaces, 0u);
    EXPECT_EQ(n.failedEdges, 0u);
    EXPECT_EQ(n.linkFailures, 0u);
    EXPECT_EQ(n.modelEdges, n.sharedEdges);
    EXPECT_GT(n.modelEdges, 0u);
    EXPECT_LT(n.worstPole, 1e-12);
    EXPECT_LT(n.worstCurve, 1e-9) << n.worstCurveKind;
    EXPECT_LT(n.worstLoop, 1e-7);
    EXPECT_LT(n.worstLinkGap, 1e-7);
    EXPECT_LT(n.worstEdgeApart, 1e-5) << "a linked face edge strays from its partner";
    EXPECT_EQ(n.missingVertices, 0u);
    EXPECT_LT(n.worstVertexShare, 1e-7) << "model edges share a vertex at different points";
    EXPECT_EQ(n.wrongSense, 0);
    EXPECT_LT(n.worstFaceArea, 0.03) << n.worstFaceAreaKind;
}

// (a) The merged mesh of the closed solid is closed and manifold: every
// edge used by exactly two triangles, in opposite directions, Euler
// characteristic 2 (each part is one solid of genus 0... or the genus the
// part has), and admesh finds nothing to connect or turn.
TEST_P(FacetRealTest, MergedMeshIsClosedAndManifold) {
    const facetreal::Numbers &n = numbers();
    ASSERT_TRUE(n.made) << n.failure;
    EXPECT_EQ(n.unfaceted, 0u);
    EXPECT_EQ(n.open, 0u);
    EXPECT_EQ(n.overused, 0u);
    EXPECT_EQ(n.sameWay, 0u);
    EXPECT_NEAR(n.oursVolume, n.exactVolume, 0.01 * std::fabs(n.exactVolume)) << "outward and closed";
#ifdef QUARN_ADMESH
    EXPECT_TRUE(n.admeshRan) << n.admeshReport;
    for (const char *zero : {"Facets with 1 disconnected edge", "Facets with 2 disconnected edges",
                             "Facets with 3 disconnected edges", "Total disconnected facets", "Edges fixed",
                             "Backwards edges", "Normals fixed", "Facets reversed"}) {
        auto it = n.admesh.find(zero);
        ASSERT_NE(it, n.admesh.end()) << zero << "\n" << n.admeshReport;
        EXPECT_EQ(it->second, 0) << zero << "\n" << n.admeshReport;
    }
#endif
}

// (b) Facet vertices lie on their faces' surfaces (they are surface points
// of the patch that reproduces the surface), and the chord error at edge
// midpoints and centroids stays within the deviation asked, with 5% for
// the faceter's deviation estimate, which samples the cell rather than
// solving for the farthest point.
TEST_P(FacetRealTest, FacetsStayWithinTheDeviation) {
    const facetreal::Numbers &n = numbers();
    ASSERT_TRUE(n.made) << n.failure;
    EXPECT_LE(n.worstVertex, n.deviation) << n.worstVertexKind << "\n" << frKinds(n);
    EXPECT_LE(n.worstChord, 1.05 * n.deviation) << n.worstChordKind << "\n" << frKinds(n);
}

// (c) Area within 0.5% of BRepMesh's and of the exact area.
TEST_P(FacetRealTest, AreaAgreesWithBRepMeshAndTheExactArea) {
    const facetreal::Numbers &n = numbers();
    ASSERT_TRUE(n.made) << n.failure;
    EXPECT_NEAR(n.oursArea, n.peerArea, 0.005 * n.peerArea) << frKinds(n);
    EXPECT_NEAR(n.oursArea, n.exactArea, 0.005 * n.exactArea) << frKinds(n);
}

// (d) At most 1.1 times BRepMesh's triangles.
TEST_P(FacetRealTest, TrianglesAtMostATenthAboveBRepMesh) {
    const facetreal::Numbers &n = numbers();
    ASSERT_TRUE(n.made) << n.failure;
    EXPECT_LE((double)n.ours, 1.1 * (double)n.peer) << frKinds(n);
}

INSTANTIATE_TEST_SUITE_P(Parts, FacetRealTest, ::testing::Values("screw", "linkrods", "bottle"));

#endif
