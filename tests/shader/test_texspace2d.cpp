// 2-D texture spaces: the argument protocol and family switch, the
// transform and row-offset kinds, and the tiling kinds' cell lookups and
// footprint query.
#include <cmath>

#include <gtest/gtest.h>

#include "quarn/rimatrix.h"
#include "quarn/risysrandom.h"
#include "quarn/ritexspace2d.h"
#include "rishader/shadint.h"
#include "shader/shader_fixture.h"

namespace {

// Drives a 2-D texture space through its calls: create it, set numbered arguments, reset it, then
// map points or query the footprint. Argument 1 picks the kind: 1 to 4 are tilings, 5 is a
// transform and 6 shifts rows. Values travel in tagged RtData records, and small builders fill
// these so that the tag matches the member in use. Reset works out what mapping relies on, such as
// the inverse matrix, so it follows changes of kind or transform. Mapping rewrites the coordinates
// in place and can also change the global orientation and the tiling's work area.
RtData enumOf(RtNat32 v) {
    RtData d{};
    d.type = RI_TYPE_ENUM;
    d.u.n32 = v;
    return d;
}
RtData natOf(RtNat32 v) {
    RtData d{};
    d.type = RI_TYPE_NAT32;
    d.u.n32 = v;
    return d;
}
RtData floatOf(double v) {
    RtData d{};
    d.type = RI_TYPE_FLOAT;
    d.u.d = v;
    return d;
}
RtData pointerOf(void *p) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = p;
    return d;
}

// Holds the one space a test works on. Tests call create() themselves, and TearDown destroys the
// space before the base class takes down the shader state.
class TexSpace2DTest : public ShaderTest {
protected:
    void TearDown() override {
        RiTextureSpace2DDestroy(space);
        ShaderTest::TearDown();
    }
    void create() {
        space = RiTextureSpace2DCreate();
        ASSERT_NE(space, nullptr);
    }
    // A failed ASSERT leaves only this helper, not the calling test, so the test goes on after a
    // refused argument. Tests that expect a refusal call RiTextureSpace2DSetArg directly.
    void set(RtInt32 id, RtData v) { ASSERT_EQ(RiTextureSpace2DSetArg(space, id, &v), 0u) << id; }
    // Reads the double member whatever the tag says, so it suits only arguments of float type.
    double getDouble(RtInt32 id) {
        RtData d{};
        EXPECT_EQ(RiTextureSpace2DGetArg(space, id, &d), 0u);
        return d.u.d;
    }
    // Kind 5 with the given matrix, reset.
    RtStatus transformKind(const RtMatrix m) {
        set(1, enumOf(5));
        RtTransform *t = RiTransformDefine(m);
        EXPECT_NE(t, nullptr);
        RtData v = pointerOf(t);
        EXPECT_EQ(RiTextureSpace2DSetArg(space, 12, &v), 0u);
        // The caller's transform can go at once, because the space stays usable without it.
        RiTransformDestroy(t);
        // The status is handed back unchecked so that a test can also expect the reset to fail, as
        // the singular matrix does.
        return RiTextureSpace2DReset(space);
    }
    RtTextureSpace2D *space = nullptr;
};

void identityWith(RtMatrix m, std::initializer_list<std::pair<int, double>> entries) {
    RiMatrixSetIdentity(m);
    // Entries are numbered row by row: 5 is m[1][1], and 12 is m[3][0], the shift along s.
    for (auto [k, v] : entries) m[k / 4][k % 4] = v;
}

TEST_F(TexSpace2DTest, NewSpaceIsBasketWeaveWithTheTilingDefaults) {
    create();
    RtData d{};
    ASSERT_EQ(RiTextureSpace2DGetArg(space, 1, &d), 0u);
    EXPECT_EQ(d.type, RI_TYPE_ENUM);
    EXPECT_EQ(d.u.n32, 1u);
    EXPECT_DOUBLE_EQ(getDouble(2), 0.4);
    EXPECT_DOUBLE_EQ(getDouble(3), 0.1);
    EXPECT_DOUBLE_EQ(getDouble(5), 0.5);
    EXPECT_DOUBLE_EQ(getDouble(6), 0.02);
    EXPECT_DOUBLE_EQ(getDouble(11), 1.0);
    double s = 0.45, t = 0.05, dPds[3] = {1, 0, 0}, dPdt[3] = {0, 1, 0};
    RtInt32 tile = -1;
    ASSERT_EQ(RiTextureSpace2DTransform(space, &s, &t, &tile, nullptr, nullptr, dPds, dPdt), 0u);
    // The point falls in a turned tile with its corner at (0.4, 0). There local s runs along t,
    // giving 0.05 / 0.4 = 0.125, and local t runs along s, giving 0.05 / 0.1 = 0.5. The two
    // derivative vectors change places for the same reason.
    EXPECT_NEAR(s, 0.125, 1e-12);
    EXPECT_NEAR(t, 0.5, 1e-9);
    EXPECT_EQ(dPds[1], 1.0);
    EXPECT_EQ(dPdt[0], 1.0);
    EXPECT_GE(tile, 0);
    EXPECT_LT(tile, 1000);
}

TEST_F(TexSpace2DTest, ArgumentProtocolRefusals) {
    create();
    struct Case {
        RtInt32 id;
        RtData value;
        RtStatus want;
    };
    // Kinds outside 1 to 6, or a kind with the wrong tag, give 2; the other refusals give 16.
    // Among those are arguments 7 and 10, which the footprint query fills and a caller cannot set.
    const Case cases[] = {
        {1, enumOf(0), 2},           {1, enumOf(7), 2},         {1, natOf(3), 2},
        {2, floatOf(0), 16},         {4, natOf(0), 16},         {11, floatOf(1e-7), 16},
        {6, floatOf(-0.1), 16},      {2, natOf(1), 16},         {7, floatOf(0.5), 16},
        {10, enumOf(1), 16},         {40, floatOf(1), 16},      {16, floatOf(1e-7), 16},
    };
    for (const Case &c : cases) EXPECT_EQ(RiTextureSpace2DSetArg(space, c.id, &c.value), c.want) << c.id;
    // A refused value must leave the old one in place, so the defaults are read back.
    EXPECT_DOUBLE_EQ(getDouble(2), 0.4);
    EXPECT_DOUBLE_EQ(getDouble(11), 1.0);
    RtData d{};
    EXPECT_EQ(RiTextureSpace2DGetArg(space, 4, &d), 0u);
    EXPECT_EQ(d.u.n32, 4u);
    // An unknown number gives 2 when read, although setting it gave 16 above.
    EXPECT_EQ(RiTextureSpace2DGetArg(space, 40, &d), 2u);
    // A null space gives 2 from the reset and the mapping but 16 from the footprint query, and a
    // null coordinate gives 16.
    EXPECT_EQ(RiTextureSpace2DReset(nullptr), 2u);
    EXPECT_EQ(RiTextureSpace2DFilter(nullptr), 16u);
    double s = 0, t = 0;
    EXPECT_EQ(RiTextureSpace2DTransform(nullptr, &s, &t, nullptr, nullptr, nullptr, nullptr, nullptr), 2u);
    EXPECT_EQ(RiTextureSpace2DTransform(space, nullptr, &t, nullptr, nullptr, nullptr, nullptr, nullptr), 16u);
}

TEST_F(TexSpace2DTest, AxisAlignedTransformMapsThroughTheInverse) {
    create();
    RtMatrix m;
    // Scales s by 2 and t by 4, then shifts s by 1. The point (3, 4) therefore goes back to ((3 -
    // 1) / 2, 4 / 4) = (1, 1).
    identityWith(m, {{0, 2.0}, {5, 4.0}, {12, 1.0}});
    set(1, enumOf(5));
    RtTransform *t0 = RiTransformDefine(m);
    RtData v = pointerOf(t0);
    ASSERT_EQ(RiTextureSpace2DSetArg(space, 12, &v), 0u);
    RiTransformDestroy(t0);
    double s = 3, t = 4, ds = 1, dt = 1;
    RtInt32 tile = 7;
    // No inverse before the reset.
    EXPECT_EQ(RiTextureSpace2DTransform(space, &s, &t, &tile, &ds, &dt, nullptr, nullptr), 16u);
    // The refused call must not have touched the coordinates, which the next mapping uses.
    EXPECT_EQ(s, 3.0);
    ASSERT_EQ(RiTextureSpace2DReset(space), 0u);
    ASSERT_EQ(RiTextureSpace2DTransform(space, &s, &t, &tile, &ds, &dt, nullptr, nullptr), 0u);
    EXPECT_DOUBLE_EQ(s, 1);
    EXPECT_DOUBLE_EQ(t, 1);
    // The widths come back multiplied by the matrix's own factors, 2 and 4, although the point
    // went through the inverse.
    EXPECT_DOUBLE_EQ(ds, 2);
    EXPECT_DOUBLE_EQ(dt, 4);
    // A kind without tiles sets the tile number to 0, replacing the 7 put there before.
    EXPECT_EQ(tile, 0);
    RtData held{};
    ASSERT_EQ(RiTextureSpace2DGetArg(space, 12, &held), 0u);
    ASSERT_NE(held.u.ptr, nullptr);
    RtMatrix back;
    RiTransformGetMatrix(static_cast<RtTransform *>(held.u.ptr), back);
    // The argument reads back as the matrix that was set, not as its inverse. The transform handed
    // out is the caller's to destroy.
    EXPECT_EQ(back[0][0], 2.0);
    EXPECT_EQ(back[3][0], 1.0);
    RiTransformDestroy(static_cast<RtTransform *>(held.u.ptr));
}

TEST_F(TexSpace2DTest, GeneralTransformCarriesTheDerivativeVectors) {
    create();
    RtMatrix m;
    // A quarter turn that takes (s, t) to (-t, s). Its inverse takes (1, 0) to (0, -1).
    identityWith(m, {{0, 0.0}, {1, 1.0}, {4, -1.0}, {5, 0.0}});
    ASSERT_EQ(transformKind(m), 0u);
    double s = 1, t = 0, ds = 1, dt = 1, dPds[3] = {1, 0, 0}, dPdt[3] = {0, 1, 0};
    const RtInt32 before = globals()->orientation;
    ASSERT_EQ(RiTextureSpace2DTransform(space, &s, &t, nullptr, &ds, &dt, dPds, dPdt), 0u);
    EXPECT_NEAR(s, 0, 1e-12);
    EXPECT_NEAR(t, -1, 1e-12);
    const double wantS[3] = {0, -1, 0}, wantT[3] = {1, 0, 0};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(dPds[k], wantS[k], 1e-12);
        EXPECT_NEAR(dPdt[k], wantT[k], 1e-12);
    }
    EXPECT_NEAR(ds, 1, 1e-12);
    EXPECT_NEAR(dt, 1, 1e-12);
    // The determinant of a turn is +1, so handedness stays as it was.
    EXPECT_EQ(globals()->orientation, before);
}

TEST_F(TexSpace2DTest, MirrorTogglesHandednessAndSingularIsRefused) {
    create();
    RtMatrix m;
    identityWith(m, {{0, -1.0}});
    ASSERT_EQ(transformKind(m), 0u);
    const RtInt32 before = globals()->orientation;
    double s = 0.5, t = 0.5;
    ASSERT_EQ(RiTextureSpace2DTransform(space, &s, &t, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
    // A mirror has a negative determinant, so a mapping call switches the global orientation
    // between 0 and 1. The second call below switches it back, so code that maps twice ends where
    // it began.
    EXPECT_EQ(globals()->orientation, before ? 0 : 1);
    ASSERT_EQ(RiTextureSpace2DTransform(space, &s, &t, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(globals()->orientation, before);
    // Swapping t and the third axis keeps the matrix invertible but leaves
    // a singular 2-D part.
    RtMatrix swap;
    // The upper left 2 by 2 part becomes {1, 0, 0, 0}. It loses t altogether, so there is nothing
    // to invert although the full matrix could be.
    identityWith(swap, {{5, 0.0}, {6, 1.0}, {9, 1.0}, {10, 0.0}});
    EXPECT_EQ(transformKind(swap), 10u);
    // The old transform stays without an inverse: the mapping refuses.
    EXPECT_EQ(RiTextureSpace2DTransform(space, &s, &t, nullptr, nullptr, nullptr, nullptr, nullptr), 16u);
}

TEST_F(TexSpace2DTest, RowOffsetShiftsRowsAndInsetsTheBorder) {
    create();
    RtTexture texture{};
    texture.width = 16;
    texture.height = 2;
    set(1, enumOf(6));
    set(13, pointerOf(&texture));
    set(14, enumOf(1));
    set(15, floatOf(0.25));
    // A scale never set counts as 1.
    ASSERT_EQ(RiTextureSpace2DReset(space), 0u);
    double s = 0.1, t = 2.5;
    ASSERT_EQ(RiTextureSpace2DTransform(space, &s, &t, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
    // t = 2.5 lies in row 2, and rows move by 0.25 each, so s = 0.1 + 2 * 0.25 = 0.6.
    EXPECT_NEAR(s, 0.6, 1e-12);
    EXPECT_NEAR(t, 2.5, 1e-12);
    set(16, floatOf(1));
    // Setting the scale to 1 outright must give the same answer as leaving it unset.
    s = 0.1, t = 2.5;
    ASSERT_EQ(RiTextureSpace2DTransform(space, &s, &t, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_NEAR(s, 0.6, 1e-12);
    set(16, floatOf(0.5));
    EXPECT_DOUBLE_EQ(getDouble(16), 0.5);
    // With scale 0.5 the point is first divided, to (0.1, 2.5), and then shifted by row 2 to 0.6.
    // The new scale counts at once, without another reset.
    s = 0.05, t = 1.25;
    double ds = 1, dt = 1;
    ASSERT_EQ(RiTextureSpace2DTransform(space, &s, &t, nullptr, &ds, &dt, nullptr, nullptr), 0u);
    EXPECT_NEAR(t, 2.5, 1e-12);
    EXPECT_NEAR(s, 0.6, 1e-12);
    EXPECT_DOUBLE_EQ(ds, 0.5);
    texture.height = 64;
    // The border is worked out by the reset, so it has to run again after the texture changes.
    ASSERT_EQ(RiTextureSpace2DReset(space), 0u);
    EXPECT_DOUBLE_EQ(space->rows->border, 0.03125);
    set(13, pointerOf(nullptr));
    // Without a texture the reset fails and also clears the border, so no old value is left
    // behind.
    EXPECT_EQ(RiTextureSpace2DReset(space), 2u);
    EXPECT_EQ(space->rows->border, 0.0);
}

TEST_F(TexSpace2DTest, ReferencesAndIndependentCopies) {
    create();
    space->references = 2;
    // With a count of 2 this only drops one reference, which is why the space can still be read on
    // the next line.
    EXPECT_EQ(RiTextureSpace2DDestroy(space), 0u);
    EXPECT_EQ(space->references, 1u);
    space->references = 0;
    RtMatrix m;
    identityWith(m, {{0, 2.0}, {5, 4.0}});
    ASSERT_EQ(transformKind(m), 0u);
    RtTextureSpace2D *copy = RiTextureSpace2DCopy(space);
    ASSERT_NE(copy, nullptr);
    // The copy's current kind must point into the copy's own record; pointing into the source
    // would tie the two lifetimes together.
    EXPECT_EQ(copy->current, (void *)copy->transform);
    EXPECT_NE(copy->transform->transform, space->transform->transform);
    EXPECT_NE(copy->transform->inverse, space->transform->inverse);
    EXPECT_NE(copy->transform->slot, space->transform->slot);
    EXPECT_NE(copy->tiling->tiles, space->tiling->tiles);
    EXPECT_EQ(RiTextureSpace2DDestroy(copy), 0u);
    double s = 2, t = 4;
    // Mapping through the source after the copy is gone shows that destroying the copy took
    // nothing of the source's with it.
    ASSERT_EQ(RiTextureSpace2DTransform(space, &s, &t, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_DOUBLE_EQ(s, 1);
    EXPECT_DOUBLE_EQ(t, 1);
}

TEST_F(TexSpace2DTest, TileTableIsDrawnFromSeedFive) {
    // Drawing the table leaves the shared generator where it was.
    RiRandomInitialise(42);
    const float first = RiRandomFloat();
    RiRandomInitialise(42);
    create();
    // Creating the space draws 1000 numbers of its own, yet the next number must be the one that
    // seed 42 gives first.
    EXPECT_EQ(RiRandomFloat(), first);
    // The push and the pop below keep this reseeding from changing the generator for later code.
    ASSERT_EQ(RiRandomPush(), 0u);
    RiRandomInitialise(5);
    for (int i = 0; i < 1000; ++i) {
        // A draw of 0.5 gives tile 500. The limit keeps a draw of 1.0 inside 0 to 999.
        const int want = std::min((int)(RiRandomFloat() * 1000.0), 999);
        ASSERT_EQ(space->tiling->tiles[i], want) << i;
    }
    ASSERT_EQ(RiRandomPop(), 0u);
}

// A point, and the cell it should fall in. Orientation 1 means the tile's width runs along s, and
// 0 means it is turned to run along t.
struct LookupCase {
    RtNat32 kind;
    double s, t;
    double localS, localT;
    int tileIndex; // -1: not checked
    double originS, originT;
    int orientation;
};

TEST_F(TexSpace2DTest, CellLookupsOfTheTilingKinds) {
    create();
    // These use the default width 0.4 and height 0.1. In the first, row 0 of kind 3 starts half a
    // width back at -0.2, so s = 0.1 becomes 0.3 / 0.4 = 0.75. In the last, the tile is turned
    // with its corner at (0.6, -0.2), so local s = 0.3 / 0.4 and local t = 0.05 / 0.1.
    const LookupCase cases[] = {
        {3, 0.1, 0.05, 0.75, 0.5, 0, -0.2, 0.0, 1},
        {3, 0.1, 0.45, 0.25, 0.5, 248, 0.0, 0.4, 1},
        {1, 0.1, 0.05, 0.25, 0.5, 0, 0.0, 0.0, 1},
        {1, 0.45, 0.05, 0.125, 0.5, -1, 0.4, 0.0, 0},
        {4, 0.65, 0.1, 0.75, 0.5, -1, 0.6, -0.2, 0},
    };
    for (const LookupCase &c : cases) {
        set(1, enumOf(c.kind));
        ASSERT_EQ(RiTextureSpace2DReset(space), 0u);
        double s = c.s, t = c.t;
        RtInt32 tile = -1;
        ASSERT_EQ(RiTextureSpace2DTransform(space, &s, &t, &tile, nullptr, nullptr, nullptr, nullptr), 0u);
        // The mapping call leaves the cell's corner and orientation here, so they must be read
        // before the next mapping.
        const ShTilingWork &w = space->tiling->work;
        EXPECT_NEAR(s, c.localS, 1e-9) << c.kind << " " << c.s;
        EXPECT_NEAR(t, c.localT, 1e-9) << c.kind << " " << c.s;
        EXPECT_NEAR(w.originS, c.originS, 1e-9) << c.kind << " " << c.s;
        EXPECT_NEAR(w.originT, c.originT, 1e-9) << c.kind << " " << c.s;
        EXPECT_EQ(w.orientation, c.orientation) << c.kind << " " << c.s;
        if (c.tileIndex >= 0) {
            EXPECT_EQ(tile, space->tiling->tiles[c.tileIndex]);
        }
    }
    // Kind 1's reset makes the strip height W / N.
    set(1, enumOf(1));
    set(3, floatOf(0.3));
    ASSERT_EQ(RiTextureSpace2DReset(space), 0u);
    // 0.4 / 4 = 0.1, which replaces the 0.3 just set.
    EXPECT_DOUBLE_EQ(getDouble(3), 0.1);
}

TEST_F(TexSpace2DTest, TileOriginPlusLocalCoordinatesGivesThePointBack) {
    create();
    set(2, floatOf(0.37));
    set(3, floatOf(0.06));
    set(4, natOf(3));
    set(5, floatOf(0.3));
    // A fixed seed gives the same points on every run, so a failure can be repeated.
    RiRandomInitialise(77);
    for (RtNat32 kind = 1; kind <= 4; ++kind) {
        for (int tall = 0; tall < 2; ++tall) {
            set(1, enumOf(kind));
            set(3, floatOf(tall ? 0.2 : 0.06));
            ASSERT_EQ(RiTextureSpace2DReset(space), 0u);
            const ShTiling &r = *space->tiling;
            for (int k = 0; k < 200; ++k) {
                // The range from -10 to 10 includes negative cells, where rounding towards zero
                // instead of down would pick the wrong tile.
                const double s0 = RiRandomDouble() * 20 - 10, t0 = RiRandomDouble() * 20 - 10;
                double s = s0, t = t0;
                RtInt32 tile = -1;
                ASSERT_EQ(RiTextureSpace2DTransform(space, &s, &t, &tile, nullptr, nullptr, nullptr, nullptr), 0u);
                const ShTilingWork &w = r.work;
                const bool unturned = w.orientation == 1;
                // Undoes the mapping. In a turned tile local t runs along s: corner 0.4, height
                // 0.1 and local t 0.5 give back 0.45.
                const double backS = w.originS + (unturned ? r.width * s : r.height * t);
                const double backT = w.originT + (unturned ? r.height * t : r.width * s);
                EXPECT_NEAR(backS, s0, 1e-9) << kind << " " << s0 << " " << t0;
                EXPECT_NEAR(backT, t0, 1e-9) << kind << " " << s0 << " " << t0;
                // The small slack allows for rounding when a point lies on a tile's edge.
                EXPECT_GE(s, -1e-9);
                EXPECT_LE(s, 1 + 1e-9) << kind << " " << s0 << " " << t0;
                EXPECT_GE(t, -1e-9);
                EXPECT_LE(t, 1 + 1e-9) << kind << " " << s0 << " " << t0;
                EXPECT_GE(tile, 0);
                EXPECT_LT(tile, 1000);
            }
        }
    }
}

TEST_F(TexSpace2DTest, FootprintQueryWithoutContextMarksTheGroove) {
    create();
    set(1, enumOf(3));
    ASSERT_EQ(RiTextureSpace2DReset(space), 0u);
    // Courses at the defaults: half groove 0.025 along s and 0.1 along t.
    struct Case {
        double s, t;
        double coverage;
    };
    // The second point is 0.009 past the joint at 0.2, and 0.009 / 0.4 = 0.0225 lies under 0.025,
    // so it is groove. For the last, 0.0115 / 0.1 = 0.115 lies just over 0.1, so it is tile.
    const Case cases[] = {{0.1, 0.05, 0}, {0.209, 0.05, 1}, {0.1, 0.001, 1}, {0.1, 0.0115, 0}};
    for (const Case &c : cases) {
        // The query takes no point; it reads s and t from the globals, so they must be set first.
        globals()->s = c.s;
        globals()->t = c.t;
        ASSERT_EQ(RiTextureSpace2DFilter(space), 0u);
        // The result is fetched as argument 7, and here it is plainly 0 or 1, with nothing in
        // between.
        EXPECT_DOUBLE_EQ(getDouble(7), c.coverage) << c.s << " " << c.t;
        EXPECT_DOUBLE_EQ(getDouble(8), 0);
        EXPECT_DOUBLE_EQ(getDouble(9), 1);
        RtData d{};
        ASSERT_EQ(RiTextureSpace2DGetArg(space, 10, &d), 0u);
        EXPECT_EQ(d.u.n32, 0u);
    }
}

} // namespace
