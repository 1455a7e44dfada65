// Vertex normals asked for by the contents alone (the refinement is a chord
// tolerance, which needs no normals): every vertex of the facets carries the
// unit normal of the surface at its point.
#include <functional>

#include "facetsurf/facetsurf_fixture.h"

namespace {

struct NrfShape {
    const char *name;
    std::function<RtPrim *()> make;
    // The unit outward normal of the surface at a point on it.
    std::function<std::array<double, 3>(const std::array<double, 3> &)> normal;
};

const double NRF_CENTRE[3] = {0.2, -0.1, 0.3};

std::vector<NrfShape> nrfShapes() {
    return {
        {"sphere", [] { return RiPrimitiveCreateSphereSurface(NRF_CENTRE, 1.5); },
         [](const std::array<double, 3> &p) {
             return std::array<double, 3>{(p[0] - NRF_CENTRE[0]) / 1.5, (p[1] - NRF_CENTRE[1]) / 1.5,
                                          (p[2] - NRF_CENTRE[2]) / 1.5};
         }},
        {"cylinder",
         [] {
             const RtDouble a[3] = {0, 0, -1}, b[3] = {0, 0, 2};
             return RiPrimitiveCreateCylinderSurface(a, b, 0.75);
         },
         [](const std::array<double, 3> &p) {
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

} // namespace

TEST_F(FacetSurfTest, NormalsAskedByTheContentsAreTheUnitSurfaceNormals) {
    for (const NrfShape &shape : nrfShapes()) {
        SCOPED_TRACE(shape.name);
        RtPrim *s = shape.make();
        ASSERT_NE(s, nullptr);
        RtFacetRefinement *ref = nrfChordRefinement(0.02);
        ASSERT_EQ(RiPrimitiveSetFacetRefinement(s, ref), 0u);
        const RtPropertyId normalId = RI_VERT_NORMAL;
        RtContents *contents = RiContentsUnion(RiPrimTypeGetDefaultContents(RI_PRIM_MESH), 1, &normalId);
        ASSERT_NE(contents, nullptr);
        ASSERT_EQ(RiPrimitiveCreateFacets(s, contents), 0u);
        RtPrim *facets = facetsOf(s);
        ASSERT_NE(facets, nullptr);
        RtContents *c = facets->contents;
        const RtInt32 polyNext = RiContentsFindOffset(c, RI_POLY_NEXT);
        const RtInt32 vrefs = RiContentsFindOffset(c, RI_POLY_VREFS);
        const RtInt32 world = RiContentsFindOffset(c, RI_VERT_WORLD);
        const RtInt32 normal = RiContentsFindOffset(c, RI_VERT_NORMAL);
        ASSERT_GE(normal, 0);
        void *first = pointerProperty(facets, RI_PROP_POLYS);
        ASSERT_NE(first, nullptr);
        int vertices = 0, badLength = 0, badDirection = 0;
        double worst = 0;
        void *poly = first;
        for (int guard = 0; poly && guard < 1000000; ++guard) {
            RtGeomReference *ref = nullptr;
            std::memcpy(&ref, static_cast<char *>(poly) + vrefs, sizeof ref);
            RtGeomReference *r = ref;
            for (int g = 0; r && g < 1000; ++g) {
                std::array<double, 3> P{}, N{};
                std::memcpy(P.data(), static_cast<char *>(r->entity) + world, sizeof(double) * 3);
                std::memcpy(N.data(), static_cast<char *>(r->entity) + normal, sizeof(double) * 3);
                const std::array<double, 3> A = shape.normal(P);
                const double len = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
                const double dev = std::sqrt((N[0] - A[0]) * (N[0] - A[0]) + (N[1] - A[1]) * (N[1] - A[1]) +
                                             (N[2] - A[2]) * (N[2] - A[2]));
                badLength += std::fabs(len - 1.0) > 1e-9;
                badDirection += dev > 1e-6;
                worst = std::max(worst, dev);
                ++vertices;
                r = r->next;
                if (r == ref) break;
            }
            void *next = nullptr;
            std::memcpy(&next, static_cast<char *>(poly) + polyNext, sizeof next);
            if (next == first) break;
            poly = next;
        }
        EXPECT_GT(vertices, 20);
        EXPECT_EQ(badLength, 0);
        EXPECT_EQ(badDirection, 0) << "largest deviation " << worst;
        EXPECT_EQ(RiPrimitiveDestroy(s), 0u);
        RiFacetRefinementDestroy(ref);
    }
}
