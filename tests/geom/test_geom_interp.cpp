// Vertex interpolation plans of contents records.
#include <cmath>
#include <cstring>
#include <vector>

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

// "parametricderivs": with "parametricchange" stored, the weighted sums of
// both derivative vectors give their lengths to the change and are made
// unit length; alone they are interpolated linearly and normalised; the
// change alone is linear.
TEST_F(GeomTest, ParametricDerivativesGiveTheirLengthsToTheChange) {
    const double da[6] = {2, 0, 0, 0, 3, 0}, db[6] = {4, 0, 0, 0, 1, 0}, ca[2] = {1, 1}, cb[2] = {3, 5};
    const double weights[2] = {0.5, 0.5};
    struct Case {
        std::vector<RtPropertyId> ids;
        std::vector<double> derivs, change; // expected; empty when not stored
    } cases[] = {
        {{RI_VERT_PARAMDERIVS, RI_VERT_PARAMCHANGE}, {1, 0, 0, 0, 1, 0}, {3, 2}},
        {{RI_VERT_PARAMDERIVS}, {1, 0, 0, 0, 1, 0}, {}},
        {{RI_VERT_PARAMCHANGE}, {}, {2, 3}},
    };
    for (const Case &k : cases) {
        RtContents *c = RiContentsMatch((RtNat32)k.ids.size(), k.ids.data());
        ASSERT_NE(c, nullptr);
        const RtInt32 od = RiContentsFindOffset(c, RI_VERT_PARAMDERIVS), oc = RiContentsFindOffset(c, RI_VERT_PARAMCHANGE);
        const RtNat32 size = RiContentsGetEntitySize(c, RI_KINDS_VERTEX);
        std::vector<char> a(size), b(size), out(size);
        if (od >= 0) std::memcpy(&a[od], da, sizeof da), std::memcpy(&b[od], db, sizeof db);
        if (oc >= 0) std::memcpy(&a[oc], ca, sizeof ca), std::memcpy(&b[oc], cb, sizeof cb);
        void *const verts[2] = {a.data(), b.data()};
        RtPrim *p = RiPrimitiveCreate(c, RI_PRIM_MESH);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(RiVertexInterpolate(p, nullptr, 2, verts, weights, out.data()), 0u);
        std::vector<double> d(6), ch(2);
        if (od >= 0) std::memcpy(d.data(), &out[od], 48);
        if (oc >= 0) std::memcpy(ch.data(), &out[oc], 16);
        if (!k.derivs.empty()) { EXPECT_EQ(d, k.derivs); }
        if (!k.change.empty()) { EXPECT_EQ(ch, k.change); }
        EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
    }
}

// The specialised routines combine "world", "normal" and "texcoords" and
// leave "screen" as it was; the general routine interpolates "screen" too.
TEST_F(GeomTest, SpecialisedRoutinesLeaveScreenAlone) {
    const double weights[2] = {0.25, 0.75};
    for (bool general : {false, true}) {
        SCOPED_TRACE(general ? "general" : "specialised");
        std::vector<RtPropertyId> ids = {RI_VERT_SCREEN, RI_VERT_NORMAL, RI_VERT_TEXCOORDS};
        if (general) ids.push_back(RI_VERT_COLOUR);
        RtContents *c = RiContentsMatch((RtNat32)ids.size(), ids.data());
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(RiContentsGetVertexInterpolateFunc(c) == RiContentsGetVertexInterpolateFunc(nullptr), general);
        const RtInt32 wo = RiContentsFindOffset(c, RI_VERT_WORLD), no = RiContentsFindOffset(c, RI_VERT_NORMAL),
                      to = RiContentsFindOffset(c, RI_VERT_TEXCOORDS), so = RiContentsFindOffset(c, RI_VERT_SCREEN);
        const RtNat32 size = RiContentsGetEntitySize(c, RI_KINDS_VERTEX);
        std::vector<char> a(size), b(size), out(size);
        const double wa[3] = {0, 0, 0}, wb[3] = {4, 8, 4}, na[3] = {1, 0, 0}, nb[3] = {1, 0, 0};
        const double ta[2] = {0, 1}, tb[2] = {1, 1}, sa[4] = {1, 1, 1, 1}, sb[4] = {5, 5, 5, 5}, keep[4] = {9, 9, 9, 9};
        std::memcpy(&a[wo], wa, 24), std::memcpy(&b[wo], wb, 24);
        std::memcpy(&a[no], na, 24), std::memcpy(&b[no], nb, 24);
        std::memcpy(&a[to], ta, 16), std::memcpy(&b[to], tb, 16);
        std::memcpy(&a[so], sa, 32), std::memcpy(&b[so], sb, 32), std::memcpy(&out[so], keep, 32);
        void *const verts[2] = {a.data(), b.data()};
        RtPrim *p = RiPrimitiveCreate(c, RI_PRIM_MESH);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(RiVertexInterpolate(p, nullptr, 2, verts, weights, out.data()), 0u);
        double w[3], n[3], t[2], s[4];
        std::memcpy(w, &out[wo], 24), std::memcpy(n, &out[no], 24), std::memcpy(t, &out[to], 16);
        std::memcpy(s, &out[so], 32);
        EXPECT_EQ(std::vector<double>(w, w + 3), (std::vector<double>{3, 6, 3}));
        EXPECT_EQ(std::vector<double>(n, n + 3), (std::vector<double>{1, 0, 0}));
        EXPECT_EQ(std::vector<double>(t, t + 2), (std::vector<double>{0.75, 1}));
        EXPECT_EQ(s[0], general ? 4.0 : 9.0);
        EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
    }
}
