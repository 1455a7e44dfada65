// Orientation records: the placement transform over given bounds, the axes
// chosen from the view, the scale types, the flag refresh, fixed bounds,
// the object-stream form and the orientation area steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "quarn/riobject.h"
#include "quarn/rixform.h"
#include "riobject/objint.h"
#include "quarn/rismaio.h"
#include "risesman/appearance/smorient.h"
#include "sesman/sesman_fixture.h"
#include "smaxml.h"

namespace {

// Aggregate without constructors, so the case tables below can write a vector as a brace list in
// x, y, z order. Reordering the fields would silently change every table row.
struct Vec {
    double x, y, z;
};

// A memory stream written, then read back from its bytes.
struct MemoryStream {
    RtObjectStream *out = riObjSubStreamCreate(nullptr, 0, nullptr, 1);
    RtObjectStream *in = nullptr;
    MemoryStream() = default;
    MemoryStream(const MemoryStream &) = delete;
    MemoryStream &operator=(const MemoryStream &) = delete;
    // The reader was created over out->buffer, so it is released first, while the stream that
    // holds those bytes still exists.
    ~MemoryStream() {
        if (in) riObjSubStreamRelease(in, 0, nullptr);
        riObjSubStreamRelease(out, 1, nullptr);
    }
    // Take the reader only after all writing is done: it covers just the out->cursor bytes written
    // so far and starts at the first of them. Calling it again releases the previous reader, so a
    // pointer kept from an earlier call is no longer usable.
    RtObjectStream *reader() {
        if (in) riObjSubStreamRelease(in, 0, nullptr);
        in = riObjSubStreamCreate(out->buffer, out->cursor, nullptr, 0);
        return in;
    }
};

// The zeroing is needed because RiOrientationSetDefault leaves scale, offset and the axes as they
// were. The check is an EXPECT because a function that returns a value cannot use the fatal ASSERT
// form.
Orientation fresh(RtInt32 axisCode, RtInt32 scaleType) {
    Orientation o;
    memset(&o, 0, sizeof o);
    EXPECT_EQ(RiOrientationSetDefault(&o, axisCode, scaleType), RI_OK);
    return o;
}

void expectVec(const RtDouble got[3], Vec want, const char *what) {
    EXPECT_NEAR(got[0], want.x, 1e-9) << what;
    EXPECT_NEAR(got[1], want.y, 1e-9) << what;
    EXPECT_NEAR(got[2], want.z, 1e-9) << what;
}

// The box that the unit cube round the origin becomes through t.
void unitCubeImage(RtTransform *t, RtBounds out) {
    // The layout is min, max for each axis in turn. A failed ASSERT here leaves only this helper,
    // not the calling test, so the caller would carry on with out unfilled.
    const RtBounds cube = {-0.5f, 0.5f, -0.5f, 0.5f, -0.5f, 0.5f};
    ASSERT_EQ(RiTransformBounds(out, cube, t), RI_OK);
}

class OrientationTest : public SessionManagerTest {
protected:
    // The kernel with the transform module besides the session manager and
    // the modules it needs.
    void SetUp() override {
        // Calls the kernel fixture's SetUp directly instead of the session manager fixture's, so
        // that the transform module is installed before the session manager is installed and
        // initialised.
        KernelTest::SetUp();
        RiInstallModule(RiEntryTransforms);
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        ASSERT_NE(smState, nullptr);
        ASSERT_EQ(initialise(), RI_OK);
    }
};

TEST_F(OrientationTest, SceneryOverBoundsIsAPlainTranslationToTheCentre) {
    Orientation o = fresh(0, 0);
    const RtBounds bounds = {0, 10, 0, 4, 0, 2};
    RtTransform *t = RiOrientationGetTransform(&o, bounds, nullptr);
    ASSERT_NE(t, nullptr);
    RtMatrix m;
    ASSERT_EQ(RiTransformGetMatrix(t, m), RI_OK);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(m[r][c], r == c ? 1.0 : 0.0, 1e-9) << r << "," << c;
    // Points are row vectors, so the translation sits in the fourth row. The centre of 0..10,
    // 0..4, 0..2 is (5, 2, 1). Scale type 0 leaves the diagonal at 1 although the record still
    // notes the extents 10, 4, 2.
    EXPECT_NEAR(m[3][0], 5, 1e-6);
    EXPECT_NEAR(m[3][1], 2, 1e-6);
    EXPECT_NEAR(m[3][2], 1, 1e-6);
    // The record keeps the extent and centre of the bounds it was fitted to.
    expectVec(o.scale, {10, 4, 2}, "scale");
    expectVec(o.offset, {5, 2, 1}, "offset");
    RiTransformDestroy(t);
}

TEST_F(OrientationTest, FittingMapsTheUnitCubeOntoRandomBounds) {
    // The fixed seed repeats the same boxes from run to run with a given standard library. Sizes
    // start at 0.5, well away from the zero extents that scale type 3 replaces by the default
    // size.
    std::mt19937 random(20261214u);
    std::uniform_real_distribution<double> corner(-50, 50), size(0.5, 40);
    // Sceneries (axis code 0) and light studios (axis code 3, turned by the
    // default view) with the per-axis scale type.
    for (RtInt32 axisCode : {0, 2, 3}) {
        for (int round = 0; round < 25; ++round) {
            RtBounds b;
            for (int a = 0; a < 3; ++a) {
                b[2 * a] = (RtFloat)corner(random);
                b[2 * a + 1] = b[2 * a] + (RtFloat)size(random);
            }
            Orientation o = fresh(axisCode, 3);
            RtTransform *t = RiOrientationGetTransform(&o, b, nullptr);
            ASSERT_NE(t, nullptr);
            RtBounds image;
            unitCubeImage(t, image);
            // The tolerance grows with the coordinate, since the bounds are floats: a slot at 50
            // may be off by 0.051. Axis code 3 turns u to -x under the default view, but the cube
            // is symmetric about the origin, so its image must still fill the same box.
            for (int i = 0; i < 6; ++i)
                EXPECT_NEAR(image[i], b[i], 1e-3 * (1 + std::fabs(b[i]))) << "axis code " << axisCode << " slot " << i;
            RiTransformDestroy(t);
        }
    }
}

TEST_F(OrientationTest, KeepTheBaseLiftsTheFittedCubeOntoTheFloorOfTheBounds) {
    // Uniform scaling by the largest extent would push the cube below the
    // bounds; with flag 0x80 its bottom stays on the bounds' floor.
    Orientation o = fresh(0, 1);
    o.flags |= RI_ORIENT_KEEP_BASE;
    const RtBounds bounds = {0, 4, 0, 2, 0, 1};
    RtTransform *t = RiOrientationGetTransform(&o, bounds, nullptr);
    ASSERT_NE(t, nullptr);
    RtBounds image;
    unitCubeImage(t, image);
    // Scale type 1 stretches the cube to 4 on each axis. Centred on z = 0.5 it would span -1.5 to
    // 2.5, so keeping the base lifts it by 1.5 to 0..4. Along x the centre is 2 and the span is
    // 0..4 without any lift.
    EXPECT_NEAR(image[4], 0, 1e-5);
    EXPECT_NEAR(image[5], 4, 1e-5);
    EXPECT_NEAR(image[0], 0, 1e-5);
    EXPECT_NEAR(image[1], 4, 1e-5);
    RiTransformDestroy(t);
}

TEST_F(OrientationTest, UserOffsetRotationAndNoFitting) {
    // No fitting: placed at the origin, only the user parts apply.
    Orientation o = fresh(0, 3);
    o.flags = RI_ORIENT_NO_FIT | RI_ORIENT_OFFSET_EDITED | RI_ORIENT_ROTATION_EDITED;
    o.userOffset[0] = 3;
    o.userRotation[2] = 90;
    // Centred on 150 on each axis, so any fitting that slipped through would throw the point far
    // from the expected place.
    const RtBounds ignored = {100, 200, 100, 200, 100, 200};
    RtTransform *t = RiOrientationGetTransform(&o, ignored, nullptr);
    ASSERT_NE(t, nullptr);
    // Asking for the transform also refreshes the flags. The two edited bits are gone, and what
    // remains says which user parts count: the offset, and rotation about z alone because the x
    // and y angles are zero.
    EXPECT_EQ(o.flags, RI_ORIENT_NO_FIT | RI_ORIENT_USER_OFFSET | RI_ORIENT_ROTATE_Z);
    RtPoint p = {1, 0, 0}, q;
    ASSERT_EQ(RiTransformPoint(q, p, t), RI_OK);
    // (1, 0, 0) turned a quarter about z, then moved 3 along u.
    EXPECT_NEAR(q[0], 3, 1e-5);
    EXPECT_NEAR(q[1], 1, 1e-5);
    EXPECT_NEAR(q[2], 0, 1e-5);
    RiTransformDestroy(t);
}

TEST_F(OrientationTest, ScaleTypesReplaceZeroExtentsByTheDefaultSize) {
    // Type 1 applies the largest extent to all three axes, type 2 the larger of the first two to
    // both of them and the third to itself, and type 3 each extent to its own axis. So (2, 5, 3)
    // gives (5, 5, 5) under type 1 and (5, 5, 3) under type 2. Types 0 and 7 leave the size at 1.
    // In each row the returned value equals the scale on the third axis.
    struct Case {
        RtInt32 type;
        Vec extents;
        double value;
        Vec scale; // the diagonal appended to the transform
    } cases[] = {
        {0, {0, 0, 0}, 1, {1, 1, 1}},       {1, {0, 0, 0}, 0.1, {0.1, 0.1, 0.1}},
        {2, {0, 0, 0}, 0.1, {0.1, 0.1, 0.1}}, {3, {0, 0, 0}, 0.1, {0.1, 0.1, 0.1}},
        {1, {2, 5, 3}, 5, {5, 5, 5}},       {2, {2, 5, 3}, 3, {5, 5, 3}},
        {3, {2, 0, 3}, 3, {2, 0.1, 3}},     {7, {2, 5, 3}, 1, {1, 1, 1}},
    };
    for (const Case &c : cases) {
        // The scale is appended to what the transform already holds, so each row needs a new one;
        // a shared transform would multiply the rows together.
        RtTransform *t = RiTransformCreate();
        ASSERT_NE(t, nullptr);
        EXPECT_NEAR(RiOrientationApplyScale(t, c.type, c.extents.x, c.extents.y, c.extents.z), c.value, 1e-9)
            << "type " << c.type;
        RtMatrix m;
        ASSERT_EQ(RiTransformGetMatrix(t, m), RI_OK);
        EXPECT_NEAR(m[0][0], c.scale.x, 1e-9) << "type " << c.type;
        EXPECT_NEAR(m[1][1], c.scale.y, 1e-9) << "type " << c.type;
        EXPECT_NEAR(m[2][2], c.scale.z, 1e-9) << "type " << c.type;
        RiTransformDestroy(t);
    }
}

TEST_F(OrientationTest, FlagRefreshFollowsTheEditedUserParts) {
    // In these rows 0x200 has the scale bit worked out again, 0x400 the rotation bits and 0x800
    // the offset bit, and the refresh clears the request. A scale of all ones or all zeros counts
    // as no user scale, and 1e-11 counts as zero. Rotation (5, 1e-11, -3) therefore drops the
    // stale y bit and sets x and z.
    struct Case {
        Vec scale, rotation, offset;
        RtNat32 before, after;
    } cases[] = {
        {{1, 1, 1}, {0, 0, 0}, {0, 0, 0}, 0x200 | RI_ORIENT_USER_SCALE, 0},
        {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0x200 | RI_ORIENT_USER_SCALE, 0},
        {{1, 2, 1}, {0, 0, 0}, {0, 0, 0}, 0x200, RI_ORIENT_USER_SCALE},
        {{1, 1, 1}, {5, 1e-11, -3}, {0, 0, 0}, 0x400 | RI_ORIENT_ROTATE_Y, RI_ORIENT_ROTATE_X | RI_ORIENT_ROTATE_Z},
        {{1, 1, 1}, {0, 0, 0}, {0, 1e-11, 0}, 0x800 | RI_ORIENT_USER_OFFSET, 0},
        {{1, 1, 1}, {0, 0, 0}, {0, 0, -2}, 0x800, RI_ORIENT_USER_OFFSET},
        // Without an edited bit nothing is recomputed.
        {{2, 2, 2}, {9, 9, 9}, {1, 1, 1}, RI_ORIENT_FIXED_BOUNDS, RI_ORIENT_FIXED_BOUNDS},
    };
    for (const Case &c : cases) {
        Orientation o = fresh(0, 0);
        o.userScale[0] = c.scale.x, o.userScale[1] = c.scale.y, o.userScale[2] = c.scale.z;
        o.userRotation[0] = c.rotation.x, o.userRotation[1] = c.rotation.y, o.userRotation[2] = c.rotation.z;
        o.userOffset[0] = c.offset.x, o.userOffset[1] = c.offset.y, o.userOffset[2] = c.offset.z;
        o.flags = (RtNat16)c.before;
        EXPECT_EQ(RiOrientationUpdateFlags(&o), RI_OK);
        EXPECT_EQ(o.flags, c.after) << std::hex << c.before;
    }
}

TEST_F(OrientationTest, AxesFromTheViewVectors) {
    // In the default-view rows code 3 takes w along the up vector and u along the view direction,
    // while code 4 reverses both. Codes 1 and 2 snap up to a main axis first, so up (0, 1, 1)
    // becomes w = (0, 1, 0). In the code 0 row the axes stay x, y, z although the view is a
    // different one.
    struct Case {
        RtInt32 code;
        Vec up, direction;
        Vec u, v, w;
    } cases[] = {
        {0, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        // The default view: up z, looking along -x.
        {1, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {2, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {3, {0, 0, 1}, {-1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {4, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}},
        // Up along y: snapped to y, the view direction picks the turn.
        {1, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
        {2, {0, -1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 0, -1}, {0, -1, 0}},
        // y wins a tie with z.
        {2, {0, 1, 1}, {1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
    };
    for (const Case &c : cases) {
        // The axes are computed from this shared state, so each row sets both view vectors in full
        // and does not depend on the row before it.
        smState->orientation.up[0] = c.up.x, smState->orientation.up[1] = c.up.y, smState->orientation.up[2] = c.up.z;
        smState->orientation.direction[0] = c.direction.x, smState->orientation.direction[1] = c.direction.y,
        smState->orientation.direction[2] = c.direction.z;
        RtDouble u[3], v[3], w[3];
        ASSERT_EQ(RiOrientationComputeAxes(c.code, nullptr, u, v, w), RI_OK) << "code " << c.code;
        expectVec(u, c.u, "u");
        expectVec(v, c.v, "v");
        expectVec(w, c.w, "w");
    }
}

TEST_F(OrientationTest, ExactAxesFailWhenTheViewLooksAlongItsUpVector) {
    // With the direction parallel to up, their cross product is zero and nothing fixes the turn
    // about w. Codes 3 and 4 use the exact vectors and must report this rather than return
    // unusable axes.
    smState->orientation.direction[0] = 0, smState->orientation.direction[1] = 0,
    smState->orientation.direction[2] = -1; // up is z
    for (RtInt32 code : {3, 4}) {
        RtDouble u[3], v[3], w[3];
        EXPECT_EQ(RiOrientationComputeAxes(code, nullptr, u, v, w), RI_ERR_BAD_ARG) << code;
        Orientation o = fresh(code, 3);
        const RtBounds b = {0, 1, 0, 1, 0, 1};
        EXPECT_EQ(RiOrientationGetTransform(&o, b, nullptr), nullptr) << code;
        EXPECT_EQ(RiOrientationSetBounds(&o, b, 1, nullptr), RI_ERR_BAD_ARG) << code;
        // The failed call must not leave the fixed-axes flag behind, or a later transform would
        // use axes that were never computed.
        EXPECT_EQ(o.flags & RI_ORIENT_FIXED_AXES, 0u);
    }
    // Snapped axes do not need the direction.
    RtDouble u[3], v[3], w[3];
    EXPECT_EQ(RiOrientationComputeAxes(1, nullptr, u, v, w), RI_OK);
}

TEST_F(OrientationTest, FixedBoundsAndAxesOverrideTheGivenBounds) {
    Orientation o = fresh(3, 3);
    const RtBounds fixed = {-1, 3, 0, 2, 1, 2};
    // The third argument, 1, also freezes the axes of the current view into the record. With 0, as
    // in the archive test below, only the bounds are fixed.
    ASSERT_EQ(RiOrientationSetBounds(&o, fixed, 1, nullptr), RI_OK);
    EXPECT_EQ(o.flags, RI_ORIENT_FIXED_BOUNDS | RI_ORIENT_FIXED_AXES);
    expectVec(o.uAxis, {-1, 0, 0}, "u");
    expectVec(o.wAxis, {0, 0, 1}, "w");
    RtBounds back;
    ASSERT_EQ(RiOrientationGetBounds(&o, nullptr, back), RI_OK);
    // The record holds bounds as extent and centre, here (4, 2, 1) about (1, 1, 1.5), which gives
    // back -1 and 3 on x as 1 - 2 and 1 + 2.
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(back[i], fixed[i]) << i;
    // A later view change leaves the fixed axes alone, and other bounds
    // given to the transform are ignored.
    smState->orientation.direction[0] = 0, smState->orientation.direction[1] = -1;
    const RtBounds other = {50, 60, 50, 60, 50, 60};
    RtTransform *t = RiOrientationGetTransform(&o, other, nullptr);
    ASSERT_NE(t, nullptr);
    RtBounds image;
    unitCubeImage(t, image);
    // Both changes would show here. Bounds taken from the argument would put the box around 55,
    // and axes taken from the new direction along -y would swap the 4 by 2 footprint to 2 by 4.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(image[i], fixed[i], 1e-5) << i;
    RiTransformDestroy(t);
    // Without fixed bounds the scene bounds answer: the unit box round the
    // origin when nothing has bounds.
    Orientation loose = fresh(0, 0);
    ASSERT_EQ(RiOrientationGetBounds(&loose, nullptr, back), RI_OK);
    EXPECT_FLOAT_EQ(back[0], -0.5f);
    EXPECT_FLOAT_EQ(back[5], 0.5f);
}

TEST_F(OrientationTest, StreamFormWritesWhatTheFlagsCallFor) {
    // Without fixed bounds or axes and no user parts: one word.
    {
        Orientation o = fresh(3, 3);
        o.flags = RI_ORIENT_KEEP_BASE;
        MemoryStream m;
        ASSERT_EQ(RiOrientationWrite(&o, m.out), RI_OK);
        // Measures what one RtNat32 takes up in a stream, so the size check does not depend on the
        // stream's encoding.
        MemoryStream word;
        RtNat32 w = 0;
        ASSERT_EQ(RiDataObjectWrite(RI_DOT_NAT32, &w, word.out), RI_OK);
        EXPECT_EQ(m.out->cursor, word.out->cursor);
        Orientation back = fresh(0, 0);
        ASSERT_EQ(RiOrientationRead(&back, m.reader()), RI_OK);
        EXPECT_EQ(back.flags, RI_ORIENT_KEEP_BASE);
        // The target started with axis code 0 and scale type 0, so both 3s come from the stream: a
        // single word carries the flags, the axis code and the scale type.
        EXPECT_EQ(back.axisCode, 3u);
        EXPECT_EQ(back.scaleType, 3u);
    }
    // Everything: the vectors come back and w is made from u and v.
    Orientation o = fresh(4, 2);
    // Extents 2, 4, 6 about the centre (1, 2, 3), all different so that swapped components would
    // be noticed after reading.
    const RtBounds fixed = {0, 2, 0, 4, 0, 6};
    ASSERT_EQ(RiOrientationSetBounds(&o, fixed, 1, nullptr), RI_OK);
    o.userScale[1] = 2;
    o.userRotation[0] = 30;
    o.userOffset[2] = -1;
    o.flags |= RI_ORIENT_SCALE_EDITED | RI_ORIENT_ROTATION_EDITED | RI_ORIENT_OFFSET_EDITED;
    MemoryStream m;
    ASSERT_EQ(RiOrientationWrite(&o, m.out), RI_OK);
    Orientation back = fresh(0, 0);
    ASSERT_EQ(RiOrientationRead(&back, m.reader()), RI_OK);
    // The edited bits set above do not come back. They have been resolved into the parts that
    // differ from the defaults: the scale of 2, the 30 degrees about x and the offset of -1.
    EXPECT_EQ(back.flags, RI_ORIENT_FIXED_BOUNDS | RI_ORIENT_FIXED_AXES | RI_ORIENT_USER_SCALE | RI_ORIENT_ROTATE_X |
                              RI_ORIENT_USER_OFFSET);
    EXPECT_EQ(back.axisCode, 4u);
    EXPECT_EQ(back.scaleType, 2u);
    expectVec(back.scale, {2, 4, 6}, "scale");
    expectVec(back.offset, {1, 2, 3}, "offset");
    expectVec(back.uAxis, {o.uAxis[0], o.uAxis[1], o.uAxis[2]}, "u");
    expectVec(back.vAxis, {o.vAxis[0], o.vAxis[1], o.vAxis[2]}, "v");
    // The expected w is the cross product of u and v. With code 4 and the default view, (1, 0, 0)
    // x (0, -1, 0) gives (0, 0, -1).
    expectVec(back.wAxis,
              {o.uAxis[1] * o.vAxis[2] - o.uAxis[2] * o.vAxis[1], o.uAxis[2] * o.vAxis[0] - o.uAxis[0] * o.vAxis[2],
               o.uAxis[0] * o.vAxis[1] - o.uAxis[1] * o.vAxis[0]},
              "w");
    expectVec(back.userScale, {1, 2, 1}, "user scale");
    expectVec(back.userRotation, {30, 0, 0}, "user rotation");
    expectVec(back.userOffset, {0, 0, -1}, "user offset");
}

TEST_F(OrientationTest, DefaultsAndCopy) {
    Orientation o;
    // Filling the record with a non-zero pattern shows which fields the default call really
    // writes; on a zeroed record the checks on flags and element would pass without it.
    memset(&o, 0x5A, sizeof o);
    o.scale[0] = 7;
    ASSERT_EQ(RiOrientationSetDefault(&o, 3, 3), RI_OK);
    EXPECT_EQ(o.flags, 0u);
    EXPECT_EQ(o.element, nullptr);
    expectVec(o.userScale, {1, 1, 1}, "user scale");
    expectVec(o.userRotation, {0, 0, 0}, "user rotation");
    expectVec(o.userOffset, {0, 0, 0}, "user offset");
    EXPECT_EQ(o.scale[0], 7); // scale, offset and axes stay
    Orientation copy;
    ASSERT_EQ(RiOrientationCopy(&copy, &o), RI_OK);
    // The copy starts uninitialised and is compared byte by byte, so a copy that skipped a field
    // would be expected to differ.
    EXPECT_EQ(memcmp(&copy, &o, sizeof o), 0);
}

TEST_F(OrientationTest, AreaStepsRefuseCallsOutOfTurn) {
    EXPECT_DOUBLE_EQ(smState->orientation.defaultSize, 0.1);
    // The fixture has already initialised this area, so a second call is refused; a reset is
    // allowed in that state.
    EXPECT_EQ(RiOrientationInitialise(&smState->orientation), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiOrientationReset(&smState->orientation), RI_OK);
    // A zeroed area counts as not initialised, so reset and terminate are refused until the
    // initialise call. Terminating sets the default size back to 0, and a second terminate is
    // refused again.
    RtSmOrientationState area{};
    EXPECT_EQ(RiOrientationReset(&area), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiOrientationTerminate(&area), RI_ERR_BAD_ARG);
    ASSERT_EQ(RiOrientationInitialise(&area), RI_OK);
    EXPECT_DOUBLE_EQ(area.defaultSize, 0.1);
    expectVec(area.up, {0, 0, 1}, "up");
    expectVec(area.direction, {-1, 0, 0}, "direction");
    EXPECT_EQ(RiOrientationTerminate(&area), RI_OK);
    EXPECT_EQ(area.defaultSize, 0.0);
    EXPECT_EQ(RiOrientationTerminate(&area), RI_ERR_BAD_ARG);
}

TEST_F(OrientationTest, ArchiveFormHoldsTheAttributesTheFlagsCallForAndBelongsInsideAnOwner) {
    ASSERT_EQ(SmaXmlInstall(), 0u); // the text form's parser
    Orientation o = fresh(3, 3);
    const RtBounds fixed = {0, 2, 0, 2, 0, 2};
    // The 0 fixes the bounds but not the axes, which is why the axis attributes are expected to be
    // absent from the text below.
    ASSERT_EQ(RiOrientationSetBounds(&o, fixed, 0, nullptr), RI_OK);
    o.userOffset[1] = 4;
    o.flags |= RI_ORIENT_OFFSET_EDITED;
    RcDataSource *source = RiSMAMemorySourceCreate(1);
    RtArchivePair pair{(RtInt32)RI_ORIENT_TAG, &o};
    ASSERT_EQ(RiSMASourceWrite(source, &pair), RI_OK);
    void *data = nullptr;
    const RtNat32 n = RiSMAMemorySourceGetData(source, &data);
    // Copied into a string before the source is released, as the pointer refers to the source's
    // data. A null pointer gives an empty string instead of undefined behaviour.
    const std::string xml(data ? (const char *)data : "", data ? n : 0);
    RiSMASourceRelease(source);
    for (const char *present : {"Orientation", "orient_flags", "orient_scale", "orient_offset", "orient_user_offset"})
        EXPECT_NE(xml.find(present), std::string::npos) << present << "\n" << xml;
    for (const char *absent : {"orient_u_axis", "orient_v_axis", "orient_user_scale", "orient_user_rotation"})
        EXPECT_EQ(xml.find(absent), std::string::npos) << absent << "\n" << xml;
    // Read on its own, outside a light studio or scenery, it fills nothing.
    RcDataSource *in = RiSMAMemorySourceCreate(1);
    // The bytes go to the source in a block from the kernel's allocator, which the test does not
    // free itself. At least one byte is requested even when the text is empty.
    void *copy = RiAllocate(n ? n : 1);
    memcpy(copy, xml.data(), n);
    RiSMAMemorySourceSetData(in, copy, n);
    // Starts with no type and a null value, so the check after the failed read shows that no
    // record was handed out.
    RtArchivePair back{-1, nullptr};
    EXPECT_NE(RiSMASourceRead(in, &back), RI_OK);
    EXPECT_EQ(back.value, nullptr);
    RiSMASourceRelease(in);
}

} // namespace
