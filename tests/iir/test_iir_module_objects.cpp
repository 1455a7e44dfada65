// IIR objects: creation with the default settings, the settings by index,
// the current object (also when it is destroyed), the disk-cache name, the
// memory query, and the operations the module does not support.
#include <gtest/gtest.h>

#include "iir/iir_module_fixture.h"

TEST_F(IIRModuleTest, NewObjectsHoldTheDefaultSettings) {
    RtIIRObject *o = object();
    ASSERT_NE(o, nullptr);
    const struct {
        RtNat32 index;
        RtType type;
        RtNat32 value;
    } rows[] = {
        {RI_IIR_MODE, RI_TYPE_ENUM, 2},        {RI_IIR_NO_RAY_TRACING, RI_TYPE_BOOLEAN, 0},
        {RI_IIR_MAX_RAY_BOUNCES, RI_TYPE_NAT32, 5}, {RI_IIR_USE_LIGHT_GROUPS, RI_TYPE_BOOLEAN, 1},
        {RI_IIR_MASK, RI_TYPE_BITFIELD, 0xFFFF}, {RI_IIR_MEMORY_LIMIT, RI_TYPE_NAT32, 0},
    };
    for (const auto &r : rows) {
        RtData d{};
        ASSERT_EQ(RiIIRObjectGetControl(o, r.index, &d), 0u) << r.index;
        EXPECT_EQ(d.type, r.type) << r.index;
        EXPECT_EQ(d.u.n32, r.value) << r.index;
    }
    // A new object's memory is its own record: no buffer, no model states.
    RtData memory{};
    ASSERT_EQ(RiIIRObjectQuery(o, 0, &memory), 0u);
    EXPECT_EQ(memory.type, (RtType)RI_TYPE_NAT32);
    EXPECT_EQ(memory.u.n32, 120u);
}

TEST_F(IIRModuleTest, SettingsTakeOnlyTheirOwnType) {
    RtIIRObject *o = object();
    const struct {
        RtNat32 index;
        RtData value;
        RtStatus answer;
        RtNat32 after;
    } rows[] = {
        {RI_IIR_MAX_RAY_BOUNCES, value(RI_TYPE_BOOLEAN, 1), 18, 5},
        {RI_IIR_MAX_RAY_BOUNCES, value(RI_TYPE_NAT32, 9), 0, 9},
        {RI_IIR_NO_RAY_TRACING, value(RI_TYPE_NAT32, 1), 18, 0},
        {RI_IIR_NO_RAY_TRACING, value(RI_TYPE_BOOLEAN, 1), 0, 1},
        {RI_IIR_MODE, value(RI_TYPE_ENUM, 7), 0, 7},
        {RI_IIR_MASK, value(RI_TYPE_BITFIELD, 0x3), 0, 0x3},
        {RI_IIR_MEMORY_LIMIT, value(RI_TYPE_NAT32, 4096), 0, 4096},
        {RI_IIR_USE_LIGHT_GROUPS, value(RI_TYPE_BOOLEAN, 0), 0, 0},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(RiIIRObjectSetControl(o, r.index, &r.value), r.answer) << r.index;
        RtData d{};
        ASSERT_EQ(RiIIRObjectGetControl(o, r.index, &d), 0u);
        EXPECT_EQ(d.u.n32, r.after) << r.index;
    }
    const RtData v = value(RI_TYPE_NAT32, 1);
    RtData out{};
    EXPECT_EQ(RiIIRObjectSetControl(o, 6, &v), 18u);
    EXPECT_EQ(RiIIRObjectGetControl(o, 6, &out), 18u);
    EXPECT_EQ(RiIIRObjectSetControl(nullptr, 2, &v), 18u);
    EXPECT_EQ(RiIIRObjectSetControl(o, 2, nullptr), 18u);
    EXPECT_EQ(RiIIRObjectGetControl(nullptr, 2, &out), 18u);
}

TEST_F(IIRModuleTest, DiskCacheNameIsCountedInTheMemoryFigure) {
    RtIIRObject *o = object();
    RtData before{}, after{};
    ASSERT_EQ(RiIIRObjectQuery(o, 0, &before), 0u);
    EXPECT_EQ(RiIIRObjectDiskCache(o, "cache.ii"), 0u);
    ASSERT_EQ(RiIIRObjectQuery(o, 0, &after), 0u);
    EXPECT_EQ(after.u.n32, before.u.n32 + 9);
    // A second name replaces the first and its count.
    EXPECT_EQ(RiIIRObjectDiskCache(o, "c2"), 0u);
    ASSERT_EQ(RiIIRObjectQuery(o, 0, &after), 0u);
    EXPECT_EQ(after.u.n32, before.u.n32 + 3);
    EXPECT_EQ(RiIIRObjectDiskCache(nullptr, "x"), 18u);
}

TEST_F(IIRModuleTest, QueryRefusals) {
    RtIIRObject *o = object();
    RtData out{};
    EXPECT_EQ(RiIIRObjectQuery(nullptr, 0, &out), 18u);
    EXPECT_EQ(RiIIRObjectQuery(o, 0, nullptr), 18u);
    // No model state yet to enquire.
    EXPECT_EQ(RiIIRObjectQuery(o, 0x50002u, &out), 18u);
}

TEST_F(IIRModuleTest, TheCurrentObject) {
    EXPECT_EQ(RiIIRObjectGet(), nullptr);
    RtIIRObject *a = object(), *b = object();
    EXPECT_EQ(RiIIRObjectSet(a), 0u);
    EXPECT_EQ(RiIIRObjectGet(), a);
    EXPECT_EQ(RiIIRObjectSet(b), 0u);
    EXPECT_EQ(RiIIRObjectGet(), b);
    EXPECT_EQ(RiIIRObjectSet(nullptr), 0u);
    EXPECT_EQ(RiIIRObjectGet(), nullptr);
    EXPECT_EQ(RiIIRObjectDestroy(nullptr), 0u);
}

// Destroying the current object must not leave the module pointing at the
// freed record: nothing is current afterwards, and the module's executes
// answer as without an object (under ASan a stale pointer would be read).
TEST_F(IIRModuleTest, DestroyingTheCurrentObjectLeavesNoObjectCurrent) {
    RtIIRObject *a = object(), *b = object();
    ASSERT_EQ(RiIIRObjectSet(a), 0u);
    forget(a);
    EXPECT_EQ(RiIIRObjectDestroy(a), 0u);
    EXPECT_EQ(RiIIRObjectGet(), nullptr);
    EXPECT_EQ(RiModuleExecute(114, RI_EXECUTE_IIR_PREVIEW), 18u);
    EXPECT_EQ(RiModuleExecute(114, RI_EXECUTE_IIR_REGENERATE), 18u);
    // Destroying another object leaves the current one alone.
    RtIIRObject *c = object();
    ASSERT_EQ(RiIIRObjectSet(c), 0u);
    forget(b);
    EXPECT_EQ(RiIIRObjectDestroy(b), 0u);
    EXPECT_EQ(RiIIRObjectGet(), c);
}

TEST_F(IIRModuleTest, UnsupportedOperations) {
    RtIIRObject *o = object();
    EXPECT_EQ(RiIIRObjectSave(o, "file"), 0x20000102u);
    EXPECT_EQ(RiPrimitiveSetIIRObject(nullptr, o), 0x20000102u);
    // Loading reads nothing and hands back no object.
    RtIIRObject *loaded = o;
    EXPECT_EQ(RiIIRObjectLoad("file", &loaded), 0u);
    EXPECT_EQ(loaded, nullptr);
    EXPECT_EQ(RiIIRObjectLoad("file", nullptr), 0u);
}
