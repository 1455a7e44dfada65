// Vertex interpolation plans of contents records.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "geom_fixture.h"
#include "rigeom/geomint.h"

// Checks how vertices are blended: which routine a contents record gets, and what that routine
// writes. Records come from RiContentsMatch, and their layout is known only at run time, so
// vertices are zeroed byte buffers filled by memcpy at looked-up offsets. The blend runs either
// straight through the record's routine and plan, or through RiVertexInterpolate with a primitive
// of the same contents. Results are read back at the same offsets, so offsets, buffers and
// primitive must all belong to one record.
TEST_F(GeomTest, ContentsChooseTheirInterpolationRoutine) {
    auto routine = [](std::initializer_list<RtPropertyId> ids) {
        std::vector<RtPropertyId> v(ids);
        return RiContentsGetVertexInterpolateFunc(RiContentsMatch((RtNat32)v.size(), v.data()));
    };
    // A normal, texture coordinates and the pair each have their own routine; one property outside
    // these, such as the flags here, sends the whole record to the general one.
    const RtFunc position = routine({}), normal = routine({RI_VERT_NORMAL}), texture = routine({RI_VERT_TEXCOORDS}),
                 both = routine({RI_VERT_NORMAL, RI_VERT_TEXCOORDS}), general = routine({RI_VERT_FLAGS, RI_VERT_NORMAL});
    const std::vector<RtFunc> all = {position, normal, texture, both, general};
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = i + 1; j < all.size(); ++j) EXPECT_NE(all[i], all[j]) << i << " " << j;
    EXPECT_EQ(routine({RI_VERT_SCREEN, RI_VERT_COVERT}), position); // these do not matter
    EXPECT_EQ(routine({RI_VERT_COLOUR}), general);
    // Null contents give the general routine, which SpecialisedRoutinesLeaveScreenAlone relies on
    // to recognise it.
    EXPECT_EQ(RiContentsGetVertexInterpolateFunc(nullptr), general);
}

TEST_F(GeomTest, InterpolationIsLinearWithNormalsRenormalised) {
    const RtPropertyId ids[] = {RI_VERT_NORMAL, RI_VERT_FLAGS};
    RtContents *c = RiContentsMatch(2, ids);
    ASSERT_NE(c->plan, nullptr);
    // World was not asked for in ids, yet the record holds it. The offsets index the buffers
    // directly, so each must be that of a stored property; an absent one is negative.
    const RtInt32 wo = RiContentsFindOffset(c, RI_VERT_WORLD), no = RiContentsFindOffset(c, RI_VERT_NORMAL),
                  fo = RiContentsFindOffset(c, RI_VERT_FLAGS);
    const RtNat32 size = RiContentsGetEntitySize(c, RI_KINDS_VERTEX);
    std::vector<char> a(size), b(size), out(size);
    const double wa[3] = {0, 0, 0}, wb[3] = {2, 4, 6}, na[3] = {1, 0, 0}, nb[3] = {0, 1, 0};
    // Only the first vertex gets flags; the second keeps the 0 of its zeroed buffer. On equal
    // weights the first vertex supplies the word, so 9 comes out whole and is not averaged with 0.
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
    // The weighted sum is (0.5, 0.5, 0), of length sqrt(0.5), and 0.5 / 0.7071 = 0.7071. Square
    // root and division round, hence the tolerance.
    EXPECT_NEAR(n[0], std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(n[1], std::sqrt(0.5), 1e-15);
    EXPECT_EQ(fl, 9u); // copied
    // A new mode for the normal rebuilds the plans that hold it.
    EXPECT_EQ(c->plan->normaliseCount, 1u);
    // The third argument is a small number cast to a function pointer, a mode and not an address
    // to call. Mode 2 takes the normal out of the plan's normalised properties and mode 3 below
    // puts it back. The plan is read through c each time, since a rebuild may replace it.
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
    // The derivative sums are (3, 0, 0) and (0, 2, 0), so their lengths are 3 and 2. The stored
    // changes average to 2 and 3, the other way round, so the expected values tell which source
    // was used.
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
        // An offset is negative when the record does not hold the property, which is why the
        // copies in and out are guarded.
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
        // Colour is added only to force the general routine; its bytes stay 0 and are not checked.
        if (general) ids.push_back(RI_VERT_COLOUR);
        RtContents *c = RiContentsMatch((RtNat32)ids.size(), ids.data());
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(RiContentsGetVertexInterpolateFunc(c) == RiContentsGetVertexInterpolateFunc(nullptr), general);
        const RtInt32 wo = RiContentsFindOffset(c, RI_VERT_WORLD), no = RiContentsFindOffset(c, RI_VERT_NORMAL),
                      to = RiContentsFindOffset(c, RI_VERT_TEXCOORDS), so = RiContentsFindOffset(c, RI_VERT_SCREEN);
        const RtNat32 size = RiContentsGetEntitySize(c, RI_KINDS_VERTEX);
        std::vector<char> a(size), b(size), out(size);
        const double wa[3] = {0, 0, 0}, wb[3] = {4, 8, 4}, na[3] = {1, 0, 0}, nb[3] = {1, 0, 0};
        // keep goes into the output before the call, so an untouched screen can be told from a
        // blended one: 9 stays, while blending gives 0.25 * 1 + 0.75 * 5 = 4.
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

// The general routine's weighted sums start at 0 and add the vertices in
// order, whatever their count and however many doubles a property holds
// (3 for "world" and "colour", 4 for "screen"): bit for bit the sums of
// the scalar loop, a -0 product included, also when the destination is the
// first vertex. The "flags" word comes from the vertex of the largest
// weight, the first one on equal weights.
TEST_F(GeomTest, GeneralSumsAreTheScalarSumsInOrder) {
    const RtPropertyId ids[] = {RI_VERT_COLOUR, RI_VERT_SCREEN, RI_VERT_FLAGS};
    RtContents *c = RiContentsMatch(3, ids);
    ASSERT_NE(c, nullptr);
    const RtInt32 fo = RiContentsFindOffset(c, RI_VERT_FLAGS);
    // Each row is a byte offset and a number of doubles. The expected sums and the comparison must
    // walk the rows in the same order, as a running index pairs them up.
    const RtInt32 doubles[3][2] = {{RiContentsFindOffset(c, RI_VERT_WORLD), 3},
                                   {RiContentsFindOffset(c, RI_VERT_COLOUR), 3},
                                   {RiContentsFindOffset(c, RI_VERT_SCREEN), 4}};
    const RtNat32 size = RiContentsGetEntitySize(c, RI_KINDS_VERTEX);
    RtPrim *p = RiPrimitiveCreate(c, RI_PRIM_MESH);
    ASSERT_NE(p, nullptr);
    struct Case {
        std::vector<double> weights;
        bool intoFirst;
        RtNat32 flags; // expected
    } cases[] = {
        {{0.1, 0.7}, false, 2},       {{0.7, 0.1}, false, 1},         {{0.5, 0.5}, false, 1},
        {{0, 1}, false, 2},           {{1.0 / 3, 2.0 / 3}, true, 2},  {{0.3, 0.3, 0.4}, false, 3},
        {{-0.25, 1.25, 0}, true, 2},
    };
    for (const Case &k : cases) {
        const size_t n = k.weights.size();
        SCOPED_TRACE(testing::Message() << n << " vertices, weight " << k.weights[0]);
        std::vector<std::vector<char>> v(n, std::vector<char>(size));
        for (size_t j = 0; j < n; ++j) {
            // Numbered from 1, so the expected flags name the chosen vertex and a word left at 0
            // matches none: weights 0.3, 0.3, 0.4 pick the third vertex and give 3.
            const RtNat32 flags = (RtNat32)j + 1;
            std::memcpy(&v[j][fo], &flags, 4);
            for (const auto &d : doubles)
                for (RtInt32 i = 0; i < d[1]; ++i) {
                    // The second double of each property is -0 in every
                    // vertex (its sum is +0, the products' sum -0); the
                    // first vertex's fourth is negative.
                    const double x = i == 1 ? -0.0 : j == 0 && i == 3 ? -0.3 : 0.1 + 0.37 * i + 1.1 * (double)j;
                    std::memcpy(&v[j][d[0] + 8 * i], &x, 8);
                }
        }
        // Worked out before the call, because with intoFirst the output overwrites v[0], one of
        // the inputs.
        std::vector<double> expected;
        for (const auto &d : doubles)
            for (RtInt32 i = 0; i < d[1]; ++i) {
                // Starting from +0 matters: +0 plus -0 is +0, while starting from the first
                // product would leave -0 when all products are -0.
                double sum = 0;
                for (size_t j = 0; j < n; ++j) {
                    double x;
                    std::memcpy(&x, &v[j][d[0] + 8 * i], 8);
                    sum += k.weights[j] * x;
                }
                expected.push_back(sum);
            }
        std::vector<char> separate(size);
        std::vector<void *> verts;
        for (auto &x : v) verts.push_back(x.data());
        // With intoFirst the destination is also an input, so the routine has to read a double
        // from each vertex before it stores that double's sum.
        void *out = k.intoFirst ? v[0].data() : separate.data();
        ASSERT_EQ(RiVertexInterpolate(p, nullptr, (RtNat32)n, verts.data(), k.weights.data(), out), 0u);
        size_t at = 0;
        for (const auto &d : doubles)
            for (RtInt32 i = 0; i < d[1]; ++i, ++at) {
                // Compared as bits, since == holds +0 and -0 equal and would miss a wrong sign of
                // zero.
                uint64_t got, want;
                std::memcpy(&got, static_cast<char *>(out) + d[0] + 8 * i, 8);
                std::memcpy(&want, &expected[at], 8);
                EXPECT_EQ(got, want) << "offset " << d[0] << " double " << i;
            }
        RtNat32 flags = 0;
        std::memcpy(&flags, static_cast<char *>(out) + fo, 4);
        EXPECT_EQ(flags, k.flags);
    }
    EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
}
