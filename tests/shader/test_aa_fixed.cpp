// Fixed and explicit footprints: ST methods 3 and 4, PP methods 3 and 4 of
// the anti-aliasing contexts.
#include <cstring>

#include "quarn/riaa.h"
#include "rishader/shadint.h"
#include "shader/shader_fixture.h"

namespace {

// The type tag is chosen apart from the payload, so a test can send the same kind of number under
// RI_TYPE_FLOAT, which the width arguments accept, or RI_TYPE_DOUBLE, which they refuse.
RtData value(RtType type, RtDouble d) {
    RtData v{};
    v.type = type;
    v.u.d = d;
    return v;
}
RtData count(RtNat32 n) {
    RtData v{};
    v.type = RI_TYPE_NAT32;
    v.u.n32 = n;
    return v;
}
// As with value(), the tag is free: the explicit s and t arrays need RI_AA_TYPE_DOUBLE_PTR, while
// world points, normals and axis vectors go in as RI_TYPE_GENERICPTR.
RtData pointer(RtType type, void *p) {
    RtData v{};
    v.type = type;
    v.u.ptr = p;
    return v;
}

// Fixture that puts the current s,t at (0.4, 0.6), the centre about which the fixed-width
// footprints are expected.
class AAFixedTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        // Valid only after the base SetUp, which fetches the shading state.
        aa = state->tone.aa;
        ASSERT_NE(aa, nullptr);
        globals()->s = 0.4;
        globals()->t = 0.6;
    }
    // The single rectangle of the decomposed area.
    void rectangle(RtAAContext *c, RtInt32 clamp, RtDouble out[4]) {
        // Starts at a wrong count, so the check for 1 passes only if the call writes it.
        RtInt32 n = 6;
        RtDouble *r = nullptr;
        ASSERT_EQ(RiAAContextGetDecomposedSTArea(c, 1, 0.45, clamp, &n, &r), 0u);
        ASSERT_EQ(n, 1);
        // Copied out as s min, s max, t min, t max, so the caller's numbers do not depend on the
        // context's pointer after later calls.
        for (int i = 0; i < 4; ++i) out[i] = r[i];
    }
    RtAAState *aa = nullptr;
};

// Both widths start at 0.005, so the rectangle reaches 0.0025 to each side: s runs from 0.4 -
// 0.0025 = 0.3975 to 0.4025.
TEST_F(AAFixedTest, FixedWidthsAroundTheCurrentST) {
    RtAAContext *c = RiAAContextGetShadingContext(6);
    ASSERT_NE(c, nullptr);
    RtDouble r[4];
    rectangle(c, 0, r);
    EXPECT_NEAR(r[0], 0.3975, 1e-12);
    EXPECT_NEAR(r[1], 0.4025, 1e-12);
    EXPECT_NEAR(r[2], 0.5975, 1e-12);
    EXPECT_NEAR(r[3], 0.6025, 1e-12);
    // The polygon: (s-hs, t-ht), (s-hs, t+ht), (s+hs, t+ht), (s+hs, t-ht).
    RtInt32 n = 0;
    RtDouble *p = nullptr;
    ASSERT_EQ(RiAAContextGetSTAreaPoly(c, 3, &n, &p), 0u);
    ASSERT_EQ(n, 4);
    const double sgn[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    for (int i = 0; i < 4; ++i) {
        // Points lie three doubles apart, with s at offset 0 and t at offset 1.
        EXPECT_NEAR(p[3 * i], 0.4 + sgn[i][0] * 0.0025, 1e-12);
        EXPECT_NEAR(p[3 * i + 1], 0.6 + sgn[i][1] * 0.0025, 1e-12);
    }

    // The cases run in order on one context, and the two widths are what must be read back after
    // each. The negative s width is refused and also leaves the stored width at 0, down from 0.1;
    // a wrong type or a foreign id changes neither width. An exact zero is accepted.
    struct Case {
        RtInt32 id;
        RtData v;
        RtStatus status;
        RtDouble sWidth, tWidth;
    } cases[] = {
        {1, value(RI_TYPE_FLOAT, 0.1), 0, 0.1, 0.005},
        {2, value(RI_TYPE_FLOAT, 0.2), 0, 0.1, 0.2},
        {1, value(RI_TYPE_FLOAT, -0.5), 0x2000000Au, 0, 0.2},
        {2, value(RI_TYPE_DOUBLE, 0.3), 0x20000102u, 0, 0.2}, // wrong type
        {3, count(2), 0x20000102u, 0, 0.2},                    // not a method 3 argument
        {1, value(RI_TYPE_FLOAT, 0.0), 0, 0, 0.2},
    };
    for (const Case &k : cases) {
        RtData v = k.v;
        EXPECT_EQ(RiAAContextSTSetArg(c, k.id, &v), k.status) << k.id;
        // Both widths are read after every case, so a set that disturbs the other width shows up
        // too.
        RtData w{};
        ASSERT_EQ(RiAAContextSTGetArg(c, 1, &w), 0u);
        EXPECT_EQ(w.type, RI_TYPE_FLOAT);
        EXPECT_DOUBLE_EQ(w.u.d, k.sWidth);
        ASSERT_EQ(RiAAContextSTGetArg(c, 2, &w), 0u);
        EXPECT_DOUBLE_EQ(w.u.d, k.tWidth);
    }
    // A zero s width gives a zero-wide rectangle; with clamping it is held
    // at the texture's half texel.
    rectangle(c, 0, r);
    EXPECT_DOUBLE_EQ(r[0], r[1]);
    // The minimum is a half width: the zero s width grows to 2/512, while t, with a half width of
    // 0.1, stays as it is.
    aa->minimumSHalfWidth = 1.0 / 512;
    aa->minimumTHalfWidth = 1.0 / 512;
    rectangle(c, 1, r);
    EXPECT_NEAR(r[1] - r[0], 2.0 / 512, 1e-12);
    EXPECT_NEAR(r[3] - r[2], 0.2, 1e-12); // wider than the minimum: kept
    // Clamping has an upper limit as well: a width of 3 has a half width of 1.5, which is held at
    // 0.4999, giving 0.9998 in all.
    RtData big = value(RI_TYPE_FLOAT, 3.0);
    ASSERT_EQ(RiAAContextSTSetArg(c, 2, &big), 0u);
    rectangle(c, 1, r);
    EXPECT_NEAR(r[3] - r[2], 2 * 0.4999, 1e-12);
    // Configuring again resets the widths and the minimum half widths.
    ASSERT_EQ(RiAAContextSTConfigure(c, 3, 6), 0u);
    // Checked directly because the rectangle below cannot show it: its half width of 0.0025
    // already exceeds 1/512, about 0.00195.
    EXPECT_EQ(aa->minimumSHalfWidth, 0.0);
    rectangle(c, 1, r);
    EXPECT_NEAR(r[1] - r[0], 0.005, 1e-12);
}

// The point count has to be set before the arrays, since it decides how many values are taken from
// them.
TEST_F(AAFixedTest, ExplicitPoints) {
    RtAAContext *c = RiAAContextGetShadingContext(7);
    ASSERT_NE(c, nullptr);
    // No points yet: no footprint.
    RtInt32 n = 1;
    RtDouble *r = nullptr;
    EXPECT_EQ(RiAAContextGetDecomposedSTArea(c, 1, 0.45, 0, &n, &r), 0x20000102u);
    RtDouble s[3] = {0.1, 0.5, 0.3}, t[3] = {0.9, 0.2, 0.4};
    RtData ds = pointer(RI_AA_TYPE_DOUBLE_PTR, s), dt = pointer(RI_AA_TYPE_DOUBLE_PTR, t);
    EXPECT_EQ(RiAAContextSTSetArg(c, 4, &ds), 0u); // copies nothing while n is 0
    RtData one = count(1);
    ASSERT_EQ(RiAAContextSTSetArg(c, 3, &one), 0u);
    ASSERT_EQ(RiAAContextSTSetArg(c, 4, &ds), 0u);
    ASSERT_EQ(RiAAContextSTSetArg(c, 5, &dt), 0u);
    RtDouble rect[4];
    // A single point gives a rectangle of no size, even with clamping asked for.
    rectangle(c, 1, rect);
    EXPECT_DOUBLE_EQ(rect[0], 0.1);
    EXPECT_DOUBLE_EQ(rect[1], 0.1);
    EXPECT_DOUBLE_EQ(rect[2], 0.9);
    EXPECT_DOUBLE_EQ(rect[3], 0.9);

    // Counts of 0 and 21 are refused and leave the earlier count of 3 in force.
    RtData three = count(3), bad = count(21), zero = count(0);
    ASSERT_EQ(RiAAContextSTSetArg(c, 3, &three), 0u);
    EXPECT_EQ(RiAAContextSTSetArg(c, 3, &bad), 0x2000000Au);
    EXPECT_EQ(RiAAContextSTSetArg(c, 3, &zero), 0x2000000Au);
    RtData got{};
    ASSERT_EQ(RiAAContextSTGetArg(c, 3, &got), 0u);
    EXPECT_EQ(got.type, RI_TYPE_NAT32);
    EXPECT_EQ(got.u.n32, 3u);
    // The arrays are handed over again because the earlier calls ran with a count of 1.
    ASSERT_EQ(RiAAContextSTSetArg(c, 4, &ds), 0u);
    ASSERT_EQ(RiAAContextSTSetArg(c, 5, &dt), 0u);
    rectangle(c, 0, rect);
    // The rectangle is the bounding box of the points: s spans 0.1 to 0.5 and t spans 0.2 to 0.9,
    // whatever their order.
    EXPECT_DOUBLE_EQ(rect[0], 0.1);
    EXPECT_DOUBLE_EQ(rect[1], 0.5);
    EXPECT_DOUBLE_EQ(rect[2], 0.2);
    EXPECT_DOUBLE_EQ(rect[3], 0.9);
    ASSERT_EQ(RiAAContextGetSTAreaPoly(c, 3, &n, &r), 0u);
    ASSERT_EQ(n, 3);
    // The polygon keeps the points themselves, not the box corners: the third is (0.3, 0.4).
    EXPECT_DOUBLE_EQ(r[3 * 2], 0.3);
    EXPECT_DOUBLE_EQ(r[3 * 2 + 1], 0.4);
    ASSERT_EQ(RiAAContextSTGetArg(c, 5, &got), 0u);
    EXPECT_EQ(got.type, RI_AA_TYPE_DOUBLE_PTR);
    // Index 1 holds the first point's t, 0.9, whereas the array passed in has 0.2 there; the
    // answer is not laid out like the input.
    EXPECT_DOUBLE_EQ(static_cast<RtDouble *>(got.u.ptr)[1], 0.9);

    // World points and normals; the pixel-plane queries answer them.
    RtDouble world[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, normals[9] = {0, 0, 1, 0, 1, 0, 1, 0, 0};
    RtData dw = pointer(RI_TYPE_GENERICPTR, world), dn = pointer(RI_TYPE_GENERICPTR, normals);
    ASSERT_EQ(RiAAContextSTSetArg(c, 6, &dw), 0u);
    ASSERT_EQ(RiAAContextSTSetArg(c, 7, &dn), 0u);
    RtDouble *pw = nullptr, *pn = nullptr, *pp = nullptr;
    ASSERT_EQ(RiAAContextGetSPPCoordsPwN(c, &n, &pw, &pn), 0u);
    ASSERT_EQ(n, 3);
    // Index 7 is the y of the third point, and index 6 below is the x of the third normal.
    EXPECT_DOUBLE_EQ(pw[7], 8);
    EXPECT_DOUBLE_EQ(pn[6], 1);
    ASSERT_EQ(RiAAContextGetSPPCoordsP(c, &n, &pp), 0u); // no shading transform: P equals Pw
    for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(pp[i], world[i]);
    // Bad values and ids.
    RtData nullPoints = pointer(RI_TYPE_GENERICPTR, nullptr), wrongType = pointer(RI_TYPE_GENERICPTR, s);
    // A null pointer is refused as a bad value, while a wrong tag or an id of another method gets
    // the other status.
    EXPECT_EQ(RiAAContextSTSetArg(c, 6, &nullPoints), 0x2000000Au);
    EXPECT_EQ(RiAAContextSTSetArg(c, 4, &wrongType), 0x20000102u);
    EXPECT_EQ(RiAAContextSTSetArg(c, 1, &wrongType), 0x20000102u);
    // No primitive to build the polygon on.
    globals()->prim = nullptr;
    EXPECT_EQ(RiAAContextGetPPAreaPoly(c, 3), nullptr);
}

TEST_F(AAFixedTest, FixedVectorsAroundTheWorldPoint) {
    // This context is made by the test, which therefore destroys it and its copy.
    RtAAContext *c = RiAAContextCreate();
    ASSERT_EQ(RiAAContextPPConfigure(c, 3, 6), 0u);
    EXPECT_EQ(c->methodDataKind, RI_AA_DATA_FIXED);
    RtDouble pw[3] = {1, 2, 3};
    std::memcpy(globals()->PwStore, pw, sizeof pw);
    globals()->Pw = globals()->PwStore;
    // Without a transform, P and Pw coincide, which the later P query relies on.
    globals()->transform = nullptr;
    // a = b: the corners pair up.
    RtDouble axes[6] = {0.5, 0, 0, 0.5, 0, 0};
    RtData da = pointer(RI_TYPE_GENERICPTR, axes);
    ASSERT_EQ(RiAAContextPPSetArg(c, 8, &da), 0u);
    RtData dn{};
    dn.type = RI_TYPE_VECTOR;
    dn.u.dv[2] = 1;
    ASSERT_EQ(RiAAContextPPSetArg(c, 9, &dn), 0u);
    RtInt32 n = 0;
    RtDouble *p = nullptr, *normals = nullptr;
    ASSERT_EQ(RiAAContextGetSPPCoordsPwN(c, &n, &p, &normals), 0u);
    ASSERT_EQ(n, 4);
    // Each corner is moved by one vector only: 1 - 0.5 twice, then 1 + 0.5 twice. Adding a and b
    // together would give 0 or 2.
    const RtDouble x[4] = {0.5, 0.5, 1.5, 1.5};
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(p[3 * i], x[i]) << i;
        EXPECT_DOUBLE_EQ(p[3 * i + 1], 2);
        // The one normal set as argument 9 is repeated for all four corners.
        EXPECT_DOUBLE_EQ(normals[3 * i + 2], 1);
    }
    ASSERT_EQ(RiAAContextGetSPPCoordsP(c, &n, &p), 0u);
    EXPECT_DOUBLE_EQ(p[6], 1.5);
    RtData got{};
    ASSERT_EQ(RiAAContextPPGetArg(c, 8, &got), 0u);
    EXPECT_EQ(got.type, RI_TYPE_GENERICPTR);
    EXPECT_DOUBLE_EQ(static_cast<RtDouble *>(got.u.ptr)[3], 0.5);
    ASSERT_EQ(RiAAContextPPGetArg(c, 9, &got), 0u);
    EXPECT_EQ(got.type, RI_TYPE_VECTOR);
    EXPECT_DOUBLE_EQ(got.u.dv[2], 1);
    RtData wrong = pointer(RI_TYPE_GENERICPTR, axes);
    EXPECT_EQ(RiAAContextPPSetArg(c, 9, &wrong), 0x20000102u);
    EXPECT_EQ(RiAAContextPPSetArg(c, 7, &wrong), 0x20000102u);
    // A copy keeps its own record.
    RtAAContext *copy = RiAAContextCopy(c);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->methodData, c->methodData);
    // The original goes first, so the copy's points must come from its own record.
    EXPECT_EQ(RiAAContextDestroy(c), 0u);
    ASSERT_EQ(RiAAContextGetSPPCoordsPw(copy, &n, &p), 0u);
    EXPECT_DOUBLE_EQ(p[0], 0.5);
    EXPECT_EQ(RiAAContextDestroy(copy), 0u);
}

} // namespace

namespace {

// Pixel-plane method 1 works over a fixed or explicit record too: its
// polygon is the pixel-coverage polygon (none without a renderer), while the
// record's s,t footprint stays; over no record at all it is refused.
TEST_F(AAFixedTest, PixelPolygonOverFixedRecords) {
    RtAAContext *c = RiAAContextCreate();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(RiAAContextPPConfigure(c, 1, 6), 0x20000012u);
    // The s,t side has to be configured first, as it supplies the record that the refused call
    // above lacked.
    ASSERT_EQ(RiAAContextSTConfigure(c, 3, 6), 0u);
    ASSERT_EQ(RiAAContextPPConfigure(c, 1, 6), 0u);
    // Configuring the pixel plane leaves the kind of the existing record unchanged.
    EXPECT_EQ(c->methodDataKind, RI_AA_DATA_FIXED);
    EXPECT_EQ(RiAAContextGetPPAreaPoly(c, 3), nullptr);
    RtAAContext *copy = RiAAContextCopy(c);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(RiAAContextGetPPAreaPoly(copy, 3), nullptr);
    EXPECT_EQ(RiAAContextDestroy(copy), 0u);
    EXPECT_EQ(RiAAContextDestroy(c), 0u);
}

} // namespace
