// Vertex interpolation plans of contents records.
#include <cmath>

#include "geom_fixture.h"
#include "rigeom/geomint.h"

TEST_F(GeomTest, ContentsChooseTheirInterpolationRoutine) {
    auto routine = [](std::initializer_list<RtPropertyId> ids) {
        std::vector<RtPropertyId> v(ids);
        return RiContentsGetVertexInterpolateFunc(RiContentsMatch((RtNat32)v.size(), v.data()));
    };
    const RtFunc position = routine({}), normal = routine({RI_VERT_NORMAL}), texture = routine({RI_VERT_TEXCOORDS}),
                 both = routine({RI_VERT_NORMAL, RI_VERT_TEXCOORDS}), general = routine({RI_VERT_FLAGS, RI_VERT_NORMAL});
    const std::vector<RtFunc> all = {position, normal, texture, both, general};
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = i + 1; j < all.size(); ++j) EXPECT_NE(all[i], all[j]) << i << " " << j;
    EXPECT_EQ(routine({RI_VERT_SCREEN, RI_VERT_COVERT}), position); // these do not matter
    EXPECT_EQ(routine({RI_VERT_COLOUR}), general);
    EXPECT_EQ(RiContentsGetVertexInterpolateFunc(nullptr), general);
}

TEST_F(GeomTest, InterpolationIsLinearWithNormalsRenormalised) {
    const RtPropertyId ids[] = {RI_VERT_NORMAL, RI_VERT_FLAGS};
    RtContents *c = RiContentsMatch(2, ids);
    ASSERT_NE(c->plan, nullptr);
    const RtInt32 wo = RiContentsFindOffset(c, RI_VERT_WORLD), no = RiContentsFindOffset(c, RI_VERT_NORMAL),
                  fo = RiContentsFindOffset(c, RI_VERT_FLAGS);
    const RtNat32 size = RiContentsGetEntitySize(c, RI_KINDS_VERTEX);
    std::vector<char> a(size), b(size), out(size);
    const double wa[3] = {0, 0, 0}, wb[3] = {2, 4, 6}, na[3] = {1, 0, 0}, nb[3] = {0, 1, 0};
    const RtNat32 flags = 9;
    std::memcpy(&a[wo], wa, 24), std::memcpy(&b[wo], wb, 24);
    std::memcpy(&a[no], na, 24), std::memcpy(&b[no], nb, 24);
    std::memcpy(&a[fo], &flags, 4);
    void *const verts[2] = {a.data(), b.data()};
    const double weights[2] = {0.5, 0.5};
    auto f = (RtVertexInterpolateFunc)RiContentsGetVertexInterpolateFunc(c);
    ASSERT_EQ(f(c->plan, 2, verts, weights, out.data()), 0u);
    double w[3], n[3];
    RtNat32 fl = 0;
    std::memcpy(w, &out[wo], 24), std::memcpy(n, &out[no], 24), std::memcpy(&fl, &out[fo], 4);
    EXPECT_EQ(std::vector<double>(w, w + 3), (std::vector<double>{1, 2, 3}));
    EXPECT_NEAR(n[0], std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(n[1], std::sqrt(0.5), 1e-15);
    EXPECT_EQ(fl, 9u); // copied
    // A new mode for the normal rebuilds the plans that hold it.
    EXPECT_EQ(c->plan->normaliseCount, 1u);
    EXPECT_EQ(RiPropertySetCallBack(RI_VERT_NORMAL, 21, (RtFunc)(uintptr_t)2), 0u);
    EXPECT_EQ(c->plan->normaliseCount, 0u);
    EXPECT_EQ(RiPropertySetCallBack(RI_VERT_NORMAL, 21, (RtFunc)(uintptr_t)3), 0u);
    EXPECT_EQ(c->plan->normaliseCount, 1u);
}
