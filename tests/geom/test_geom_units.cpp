// Units of length and the geometry module's controls.
#include <cmath>
#include <limits>

#include "geom_fixture.h"
#include "quarn/riunits.h"

namespace {

// Checks the length-unit controls of the geometry module and the four scale functions that depend
// on them. A test writes a control through set, reads it back through get, and passes numbers
// through a scale function to see the factor in effect. Controls 0x20004 (scale) and 0x20005
// (units) are two views of one shared state, so writing either changes what the other answers.
// That state belongs to the module, not to the fixture, and several tests rely on starting from
// the default metres. The remaining tests cover display units, control defaults, the crease angle,
// tag sharing in groups and callback lookup.
class GeomUnitsTest : public GeomTest {
protected:
    // A failed ASSERT leaves only this helper, so the calling test carries on with the control
    // unset.
    static void set(RtControlId id, const RtData &v) { ASSERT_EQ(RiControlSet(id, &v), 0u) << std::hex << id; }
    static RtData get(RtControlId id) {
        RtData d{};
        EXPECT_EQ(RiControlGet(id, &d), 0u) << std::hex << id;
        return d;
    }
    // The scale functions work in place and return their argument. Here they change the by-value
    // copy, which is then handed back.
    static double scaled(double *(*f)(double *), double v) {
        EXPECT_EQ(f(&v), &v);
        return v;
    }
};

} // namespace

TEST_F(GeomUnitsTest, EveryUnitAnswersItsScalesAsListed) {
    struct Row {
        RtNat32 id;
        double linear, inverseLinear, square, inverseSquare;
    };
    // The inverses are listed as rounded constants and compared exactly. For feet, 1 / 0.3048 is
    // 3.28083989..., but 3.2808399 is expected, so computing the reciprocal instead would fail.
    const Row rows[] = {
        {0, 0.0254, 39.37007874, 0.00064516, 1550.0031},
        {1, 0.3048, 3.2808399, 0.09290304, 10.76391042},
        {2, 0.9144, 1.0936133, 0.83612736, 1.195990046},
        {3, 1609.344, 0.00062137, 2589988.110336, 3.861021585424e-7},
        {4, 0.001, 1000, 1e-6, 1000000},
        {5, 0.01, 100, 0.0001, 10000},
        {6, 1, 1, 1, 1},
        {7, 1000, 0.001, 1000000, 1e-6},
    };
    for (const Row &r : rows) {
        RtData d{};
        // Selector 0 asks for the linear scale and 1 for its inverse. The units are named by id
        // before they are made current, so the answer cannot come from the current units.
        ASSERT_EQ(RiUnitsGetArg(r.id, 0, 0, &d), 0u) << r.id;
        EXPECT_EQ(d.type, (RtType)RI_TYPE_FLOAT);
        EXPECT_EQ(d.u.d, r.linear) << r.id;
        ASSERT_EQ(RiUnitsGetArg(r.id, 1, 0, &d), 0u);
        EXPECT_EQ(d.u.d, r.inverseLinear) << r.id;
        set(0x20005, makeNat32(r.id, RI_TYPE_ENUM));
        EXPECT_EQ(get(0x20005).u.n32, r.id);
        // Scaling 1 yields the bare factor, which allows exact comparison.
        EXPECT_EQ(scaled(RiUnitsLinearScale, 1), r.linear) << r.id;
        EXPECT_EQ(scaled(RiUnitsInverseLinearScale, 1), r.inverseLinear) << r.id;
        EXPECT_EQ(scaled(RiUnitsSquareScale, 1), r.square) << r.id;
        EXPECT_EQ(scaled(RiUnitsInverseSquareScale, 1), r.inverseSquare) << r.id;
    }
    EXPECT_TRUE(capturedDiagnostics().empty());
}

TEST_F(GeomUnitsTest, ScalesFollowTheCurrentUnits) {
    EXPECT_EQ(get(0x20005).u.n32, RI_UNITS_METRES);
    EXPECT_EQ(get(0x20005).type, (RtType)RI_TYPE_ENUM);
    set(0x20005, makeNat32(RI_UNITS_FEET, RI_TYPE_ENUM));
    // 2 feet * 0.3048 = 0.6096 metres.
    EXPECT_DOUBLE_EQ(scaled(RiUnitsLinearScale, 2.0), 0.6096);
    EXPECT_EQ(scaled(RiUnitsInverseLinearScale, 1.0), 3.2808399);
    // The scale control was never written here; it answers the linear scale of the units just
    // selected.
    RtData d = get(0x20004);
    EXPECT_EQ(d.type, (RtType)RI_TYPE_FLOAT);
    EXPECT_EQ(d.u.d, 0.3048);
    EXPECT_EQ(RiUnitsLinearScale(nullptr), nullptr);
}

TEST_F(GeomUnitsTest, ApplicationScaleBecomesTheCurrentUnits) {
    set(0x20004, makeDouble(0.5, RI_TYPE_FLOAT));
    EXPECT_EQ(get(0x20005).u.n32, RI_UNITS_APPLICATION);
    EXPECT_EQ(get(0x20004).u.d, 0.5);
    // The inverses are derived for an application scale: 1 / 0.5 = 2, 0.5 * 0.5 = 0.25 and 1 /
    // 0.25 = 4. Powers of two are exact, so plain equality holds.
    EXPECT_EQ(scaled(RiUnitsInverseLinearScale, 1), 2.0);
    EXPECT_EQ(scaled(RiUnitsSquareScale, 1), 0.25);
    EXPECT_EQ(scaled(RiUnitsInverseSquareScale, 1), 4.0);
    RtData d{};
    ASSERT_EQ(RiUnitsGetArg(RI_UNITS_APPLICATION, 1, 0, &d), 0u);
    EXPECT_EQ(d.u.d, 2.0);
    EXPECT_TRUE(capturedDiagnostics().empty());
}

TEST_F(GeomUnitsTest, UnusableScalesAndUnknownUnitsWarnAndSelectMetres) {
    struct Case {
        RtControlId id;
        RtData value;
        RtInt32 diagnostic;
    };
    // A scale that is tiny, negative, NaN or infinite gives 905. Units outside 0 to 7 give 904,
    // and that includes RI_UNITS_CURRENT, which is a way to ask and not a unit to select.
    const Case cases[] = {
        {0x20004, makeDouble(0.00001, RI_TYPE_FLOAT), 905},
        {0x20004, makeDouble(-1, RI_TYPE_FLOAT), 905},
        {0x20004, makeDouble(std::numeric_limits<double>::quiet_NaN(), RI_TYPE_FLOAT), 905},
        {0x20004, makeDouble(std::numeric_limits<double>::infinity(), RI_TYPE_FLOAT), 905},
        {0x20005, makeNat32(8, RI_TYPE_ENUM), 904},
        {0x20005, makeNat32(RI_UNITS_CURRENT, RI_TYPE_ENUM), 904},
    };
    // Each case starts from feet, so finding metres afterwards proves a fallback and not a
    // leftover value.
    for (const Case &c : cases) {
        set(0x20005, makeNat32(RI_UNITS_FEET, RI_TYPE_ENUM));
        capturedDiagnostics().clear();
        EXPECT_EQ(RiControlSet(c.id, &c.value), 0u); // a warning only
        // ASSERT, because the lines below index the first entry.
        ASSERT_EQ(capturedDiagnostics().size(), 1u);
        EXPECT_EQ(capturedDiagnostics()[0].number, c.diagnostic);
        EXPECT_EQ(capturedDiagnostics()[0].status, RI_SEVERITY_WARNING);
        EXPECT_EQ(capturedDiagnostics()[0].module, RI_MODULE_GEOMETRY);
        EXPECT_EQ(get(0x20005).u.n32, RI_UNITS_METRES);
        EXPECT_EQ(scaled(RiUnitsLinearScale, 3), 3.0);
    }
}

TEST_F(GeomUnitsTest, GetArgAnswersTheCurrentOrNamedUnits) {
    RtData d{};
    ASSERT_EQ(RiUnitsGetArg(RI_UNITS_CURRENT, 1, 0, &d), 0u);
    EXPECT_EQ(d.type, (RtType)RI_TYPE_FLOAT);
    EXPECT_EQ(d.u.d, 1.0);
    EXPECT_EQ(RiUnitsGetArg(RI_UNITS_CURRENT, 0, 0, nullptr), RI_ERR_BAD_ARG);
    // The -7 is a marker that shows whether the output was written. A status of 0 does not prove
    // that it was, as selector 2 shows.
    RtData untouched = makeInt32(-7);
    EXPECT_NE(RiUnitsGetArg(8, 0, 0, &untouched), 0u); // no such units
    EXPECT_EQ(untouched.u.i32, -7);
    EXPECT_EQ(RiUnitsGetArg(RI_UNITS_MILES, 2, 0, &untouched), 0u); // another selector writes nothing
    EXPECT_EQ(untouched.u.i32, -7);
}

TEST_F(GeomUnitsTest, DisplayUnitsAreNoneUntilSelected) {
    RtData d = get(0x20040);
    EXPECT_EQ(d.type, (RtType)RI_TYPE_ENUM);
    EXPECT_EQ(d.u.n32, RI_UNITS_CURRENT);
    set(0x20040, makeNat32(RI_UNITS_MILLIMETRES, RI_TYPE_ENUM));
    EXPECT_EQ(get(0x20040).u.n32, RI_UNITS_MILLIMETRES);
    EXPECT_EQ(get(0x20005).u.n32, RI_UNITS_METRES); // the current units stay
    set(0x20040, makeNat32(12, RI_TYPE_ENUM));       // unknown: none
    // RI_UNITS_CURRENT stands for "none" in this control.
    EXPECT_EQ(get(0x20040).u.n32, RI_UNITS_CURRENT);
    set(0x20040, makeNat32(RI_UNITS_INCHES, RI_TYPE_ENUM));
    set(0x20040, makeNat32(RI_UNITS_CURRENT, RI_TYPE_ENUM));
    EXPECT_EQ(get(0x20040).u.n32, RI_UNITS_CURRENT);
}

TEST_F(GeomUnitsTest, ControlsAnswerTheirTypesAndDefaults) {
    struct Case {
        RtControlId id;
        RtType type;
        double value; // the double of double controls, else the word
    };
    // Defaults must be read before the loop further down overwrites two of these controls.
    const Case cases[] = {
        {0x20001, RI_TYPE_GENERICPTR, 0}, {0x20002, RI_TYPE_DOUBLE, 1e-15}, {0x20003, RI_TYPE_DOUBLE, 0.0001},
        {0x20004, RI_TYPE_FLOAT, 1},      {0x20005, RI_TYPE_ENUM, 6},       {0x20006, RI_TYPE_DOUBLE, 80},
        {0x20007, RI_TYPE_BITFIELD, 1},   {0x20008, RI_TYPE_BOOLEAN, 0},    {0x20009, RI_TYPE_BITFIELD, 0x1400},
        {0x2000A, RI_TYPE_BOOLEAN, 0},    {0x2000B, RI_TYPE_BOOLEAN, 1},    {0x2000C, RI_TYPE_GENERICPTR, 0},
        {0x2000D, RI_TYPE_BITFIELD, 0},   {0x2000E, RI_TYPE_BITFIELD, 2},   {0x20040, RI_TYPE_ENUM, 9},
    };
    for (const Case &c : cases) {
        RtData d = get(c.id);
        EXPECT_EQ(d.type, c.type) << std::hex << c.id;
        // The type decides which union member is valid. Null pointers and 32-bit words convert to
        // double exactly, so one comparison serves all rows.
        const double got = c.type == RI_TYPE_DOUBLE || c.type == RI_TYPE_FLOAT ? d.u.d
                           : c.type == RI_TYPE_GENERICPTR                  ? (double)(uintptr_t)d.u.ptr
                                                                           : (double)d.u.n32;
        EXPECT_EQ(got, c.value) << std::hex << c.id;
    }
    // Plain controls keep what they are given.
    for (RtControlId id : {0x20008u, 0x2000Du}) {
        set(id, makeNat32(0x55, get(id).type));
        // 0x20008 is a boolean, yet it keeps 0x55 and is not reduced to 1.
        EXPECT_EQ(get(id).u.n32, 0x55u) << std::hex << id;
    }
    RtData d{}, v = makeNat32(1);
    // These ids lie just outside the known ones: either side of 0x20001 to 0x2000E and of 0x20040.
    for (RtControlId id : {0x20000u, 0x2000Fu, 0x2003Fu, 0x20041u}) {
        EXPECT_EQ(RiControlSet(id, &v), RI_NOTHING) << std::hex << id;
        EXPECT_EQ(RiControlGet(id, &d), RI_NOTHING) << std::hex << id;
    }
}

TEST_F(GeomUnitsTest, CreaseAngleIsKeptBetweenZeroAndHalfATurn) {
    // NaN compares false with both limits, so it needs handling of its own; it ends as 0.
    const double in[] = {200, -5, std::numeric_limits<double>::quiet_NaN(), 45};
    const double out[] = {180, 0, 0, 45};
    for (int i = 0; i < 4; ++i) {
        set(0x20006, makeDouble(in[i]));
        EXPECT_EQ(get(0x20006).u.d, out[i]) << in[i];
    }
}

TEST_F(GeomUnitsTest, GroupTagShareGivesMembersTheGroupsTag) {
    // Control 0x2000A is read by group expansion (members take the group's
    // tag) and by the render list (instance materials re-applied by tag).
    for (RtNat32 share : {0u, 1u}) {
        set(0x2000A, makeNat32(share, RI_TYPE_BOOLEAN));
        RtPrim *member = RiPrimitiveCreate(nullptr, RI_PRIM_MESH);
        ASSERT_NE(member, nullptr);
        RtGeomReference *list = RiPrimitiveReferenceAppend(nullptr, member);
        RtPrim *group = RiPrimitiveCreateGroup(list);
        ASSERT_NE(group, nullptr);
        ASSERT_EQ(RiPrimitiveSetTag(group, 4711), 0u);
        // Taken after the group is tagged but before expansion, so with sharing off the member
        // must still have this tag.
        const RtNat32 before = RiPrimitiveGetTag(member);
        RtGeomReference *out = RiPrimitiveExpand(group, nullptr, 0);
        ASSERT_NE(out, nullptr);
        // The returned reference is the ring's last entry, and its next is the first.
        EXPECT_EQ(out->next->entity, member);
        EXPECT_EQ(RiPrimitiveGetTag(member), share ? 4711u : before);
        // The expansion goes first, then the group, and the list with its member last, since the
        // earlier two refer to that member.
        EXPECT_EQ(RiPrimitiveReferenceContract(out), 0u);
        EXPECT_EQ(RiPrimitiveDestroy(group), 0u);
        EXPECT_EQ(RiPrimitiveReferenceDestroy(list, 1), 0u);
    }
}

TEST_F(GeomUnitsTest, UnitFunctionsArePublishedByCallBackId) {
    // The ids run downwards, from linear at 0x2043F to inverse square at 0x2043C.
    EXPECT_EQ(RiCallBackGet(0x2043F), (RtFunc)RiUnitsLinearScale);
    EXPECT_EQ(RiCallBackGet(0x2043E), (RtFunc)RiUnitsInverseLinearScale);
    EXPECT_EQ(RiCallBackGet(0x2043D), (RtFunc)RiUnitsSquareScale);
    EXPECT_EQ(RiCallBackGet(0x2043C), (RtFunc)RiUnitsInverseSquareScale);
}
