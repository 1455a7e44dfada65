// Vertex normals and parametric derivatives asked for by the contents alone
// (the refinement is a chord tolerance, which needs neither): every vertex of
// the facets carries the unit normal of the surface at its point, and unit
// tangent directions across that normal.
#include <functional>

#include "facetsurf/facetsurf_fixture.h"

namespace {

// A shape pairs a maker with the exact normal to compare against. The maker is a function and not
// a finished primitive because each walk destroys the surface it facets, and the derivative test
// walks the same shape twice.
struct NrfShape {
    const char *name;
    std::function<RtPrim *()> make;
    // The unit outward normal of the surface at a point on it.
    std::function<std::array<double, 3>(const std::array<double, 3> &)> normal;
};

// Lies off the origin so that a normal computed without subtracting the centre would be caught.
// The makers and the sphere's normal share it and must stay in step.
const double NRF_CENTRE[3] = {0.2, -0.1, 0.3};

std::vector<NrfShape> nrfShapes() {
    return {
        {"sphere", [] { return RiPrimitiveCreateSphereSurface(NRF_CENTRE, 1.5); },
         [](const std::array<double, 3> &p) {
             // Dividing by the radius gives unit length only for points at distance 1.5 from the
             // centre. The point (1.7, -0.1, 0.3), for instance, gives (1, 0, 0).
             return std::array<double, 3>{(p[0] - NRF_CENTRE[0]) / 1.5, (p[1] - NRF_CENTRE[1]) / 1.5,
                                          (p[2] - NRF_CENTRE[2]) / 1.5};
         }},
        {"cylinder",
         [] {
             const RtDouble a[3] = {0, 0, -1}, b[3] = {0, 0, 2};
             return RiPrimitiveCreateCylinderSurface(a, b, 0.75);
         },
         [](const std::array<double, 3> &p) {
             // The axis is the z axis, so the normal has no z part and does not depend on height:
             // (0, 0.75, z) gives (0, 1, 0). The radius here must match the one passed to the
             // maker.
             return std::array<double, 3>{p[0] / 0.75, p[1] / 0.75, 0.0};
         }},
        {"disk",
         [] {
             const RtDouble n[3] = {0, 0, 1};
             return RiPrimitiveCreateDiskSurface(NRF_CENTRE, n, 0.0, 2.0);
         },
         [](const std::array<double, 3> &) { return std::array<double, 3>{0.0, 0.0, 1.0}; }},
    };
}

// Sets only the surface deviation to d and the flatness to 0. Neither asks for normals or
// derivatives, so any found on the vertices come from the requested contents. The caller owns the
// result.
RtFacetRefinement *nrfChordRefinement(double d) {
    RtFacetRefinement *r = RiFacetRefinementCreate();
    RtData v{};
    v.type = RI_TYPE_DOUBLE;
    v.u.d = d;
    EXPECT_EQ(RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_SURF_DEV, &v), 0u);
    v.u.d = 0;
    EXPECT_EQ(RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_FLATNESS, &v), 0u);
    return r;
}

// The fixture's readers of facets, for the walk below.
struct NrfAccess : FacetSurfTest {
    using FacetSurfTest::facetsOf;
    using FacetSurfTest::pointerProperty;
};

// Facets the shape at a chord tolerance with `extra` added to the mesh
// contents and hands every facet vertex (point and record) to `visit`.
void nrfVisitVertices(const NrfShape &shape, RtPropertyId extra,
                      const std::function<void(const std::array<double, 3> &, const char *, RtContents *)> &visit) {
    // A failed ASSERT leaves only this function, not the calling test. The callers' lower bounds
    // on the number of visits then fail too, so an aborted walk cannot pass unnoticed.
    RtPrim *s = shape.make();
    ASSERT_NE(s, nullptr);
    RtFacetRefinement *ref = nrfChordRefinement(0.02);
    ASSERT_EQ(RiPrimitiveSetFacetRefinement(s, ref), 0u);
    RtContents *contents = RiContentsUnion(RiPrimTypeGetDefaultContents(RI_PRIM_MESH), 1, &extra);
    ASSERT_NE(contents, nullptr);
    ASSERT_EQ(RiPrimitiveCreateFacets(s, contents), 0u);
    RtPrim *facets = NrfAccess::facetsOf(s);
    ASSERT_NE(facets, nullptr);
    RtContents *c = facets->contents;
    // Offsets are looked up in the contents the facets really have, not in those that were asked
    // for, because the records below are read by raw byte offset.
    const RtInt32 polyNext = RiContentsFindOffset(c, RI_POLY_NEXT);
    const RtInt32 vrefs = RiContentsFindOffset(c, RI_POLY_VREFS);
    const RtInt32 world = RiContentsFindOffset(c, RI_VERT_WORLD);
    // The visitors add this offset to the vertex record without checking it, so the walk stops
    // here if the extra field is not stored.
    ASSERT_GE(RiContentsFindOffset(c, extra), 0);
    void *first = NrfAccess::pointerProperty(facets, RI_PROP_POLYS);
    ASSERT_NE(first, nullptr);
    void *poly = first;
    // The walk ends on a null link or on coming back to the first polygon, so it copes with open
    // and closed lists. The guard bounds it should a damaged list do neither.
    for (int guard = 0; poly && guard < 1000000; ++guard) {
        RtGeomReference *vr = nullptr;
        std::memcpy(&vr, static_cast<char *>(poly) + vrefs, sizeof vr);
        RtGeomReference *r = vr;
        // Visits go by polygon corner, so a vertex shared by several polygons is seen several
        // times and the callers' counts are corners, not distinct points.
        for (int g = 0; r && g < 1000; ++g) {
            std::array<double, 3> P{};
            std::memcpy(P.data(), static_cast<char *>(r->entity) + world, sizeof(double) * 3);
            visit(P, static_cast<const char *>(r->entity), c);
            r = r->next;
            if (r == vr) break;
        }
        void *next = nullptr;
        std::memcpy(&next, static_cast<char *>(poly) + polyNext, sizeof next);
        if (next == first) break;
        poly = next;
    }
    // The facets go with the surface, so no pointer given to a visitor may be kept beyond this
    // point. The refinement goes last, after the surface has let go of its reference.
    EXPECT_EQ(RiPrimitiveDestroy(s), 0u);
    RiFacetRefinementDestroy(ref);
}

} // namespace

TEST_F(FacetSurfTest, NormalsAskedByTheContentsAreTheUnitSurfaceNormals) {
    for (const NrfShape &shape : nrfShapes()) {
        SCOPED_TRACE(shape.name);
        int vertices = 0, badLength = 0, badDirection = 0;
        double worst = 0;
        nrfVisitVertices(shape, RI_VERT_NORMAL,
                         [&](const std::array<double, 3> &P, const char *vertex, RtContents *c) {
                             std::array<double, 3> N{};
                             std::memcpy(N.data(), vertex + RiContentsFindOffset(c, RI_VERT_NORMAL),
                                         sizeof(double) * 3);
                             const std::array<double, 3> A = shape.normal(P);
                             const double len = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
                             // The distance between the two vectors catches a flipped normal as
                             // well as a tilted one: for unit vectors pointing opposite ways it is
                             // 2, although the length test would pass.
                             const double dev =
                                 std::sqrt((N[0] - A[0]) * (N[0] - A[0]) + (N[1] - A[1]) * (N[1] - A[1]) +
                                           (N[2] - A[2]) * (N[2] - A[2]));
                             // Failures are counted instead of asserted per vertex, so a bad mesh
                             // gives one message with the largest deviation and not one for each
                             // corner.
                             badLength += std::fabs(len - 1.0) > 1e-9;
                             badDirection += dev > 1e-6;
                             worst = std::max(worst, dev);
                             ++vertices;
                         });
        // Without a lower bound, an empty walk would pass the two zero checks below.
        EXPECT_GT(vertices, 20);
        EXPECT_EQ(badLength, 0);
        EXPECT_EQ(badDirection, 0) << "largest deviation " << worst;
    }
}

// The rates of change (1032) are the lengths of Pu and Pv, nonzero away from
// poles; the derivative directions (1033) are unit tangents across the normal.
TEST_F(FacetSurfTest, DerivativesAskedByTheContentsAreTheSurfaceTangents) {
    for (const NrfShape &shape : nrfShapes()) {
        SCOPED_TRACE(shape.name);
        int vertices = 0, moving = 0, badChange = 0;
        nrfVisitVertices(shape, RI_VERT_PARAMCHANGE,
                         [&](const std::array<double, 3> &, const char *vertex, RtContents *c) {
                             double q[2];
                             std::memcpy(q, vertex + RiContentsFindOffset(c, RI_VERT_PARAMCHANGE), sizeof q);
                             moving += std::fabs(q[0]) > 1e-6 && std::fabs(q[1]) > 1e-6;
                             badChange += !std::isfinite(q[0]) || !std::isfinite(q[1]);
                             ++vertices;
                         });
        EXPECT_GT(vertices, 20);
        EXPECT_EQ(badChange, 0);
        // Not all corners can be required to move, since a rate may vanish where a parameter line
        // collapses to a point, as at the sphere's poles or the disk's centre.
        EXPECT_GT(moving, vertices / 2);

        int unit = 0, badTangent = 0;
        // The counter is reused for the second walk and must start from zero, as the number of
        // unit tangents is measured against it.
        vertices = 0;
        nrfVisitVertices(shape, RI_VERT_PARAMDERIVS,
                         [&](const std::array<double, 3> &P, const char *vertex, RtContents *c) {
                             double q[6];
                             std::memcpy(q, vertex + RiContentsFindOffset(c, RI_VERT_PARAMDERIVS), sizeof q);
                             const std::array<double, 3> A = shape.normal(P);
                             // The six numbers are two directions of three components each,
                             // starting at q[0] and q[3].
                             for (int k = 0; k < 2; ++k) {
                                 const double *d = q + 3 * k;
                                 const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                                 if (len < 1e-12) continue; // a pole
                                 unit += std::fabs(len - 1.0) < 1e-9;
                                 // A tangent has a zero dot product with the normal. The absolute
                                 // value makes the check independent of which way either vector
                                 // points.
                                 badTangent += std::fabs(d[0] * A[0] + d[1] * A[1] + d[2] * A[2]) > 1e-6;
                             }
                             ++vertices;
                         });
        // A corner can add up to two unit directions, so 100 corners give at most 200 and need at
        // least 101. That cannot be reached unless some corners have both directions at unit
        // length.
        EXPECT_GT(unit, vertices);
        EXPECT_EQ(badTangent, 0);
    }
}
