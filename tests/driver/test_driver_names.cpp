// The driver module's names for the bytecode machine: registered once by its
// update handler when the machine's registry is there, each with a stub that
// calls the function with the arguments taken from typed values.
#include <map>
#include <string>

#include "test_driver_recorder.h"

namespace {

typedef RtStatus (*Stub)(const RtData *args, const char *name, RtData *result);

std::map<std::string, Stub> &registry() {
    static std::map<std::string, Stub> r;
    return r;
}
int &registrations() {
    static int n = 0;
    return n;
}

RtStatus registerName(const char *name, Stub stub) {
    ++registrations();
    registry()[name] = stub;
    return 0;
}
Stub findName(const char *name) {
    auto it = registry().find(name);
    return it == registry().end() ? nullptr : it->second;
}

// A stand-in for the bytecode machine (module 154) that answers its two
// registry callbacks.
RtStatus vmCallBack(RtInt32 set, RtControlId id, RtFunc *f) {
    if (set) return RI_ERR_BAD_ARG;
    if (id == 0x9A0014u) *f = (RtFunc)registerName;
    else if (id == 0x9A0016u) *f = (RtFunc)findName;
    else return RI_ERR_BAD_ARG;
    return 0;
}
RtStatus vmStart() { return 0; }
RtStatus vmEntry(RtNat32 q, RtData *a) {
    memset(a, 0, sizeof *a);
    switch (q) {
    case RI_QUERY_INTERFACE_VERSION: a->type = RI_TYPE_INT32, a->u.i32 = RI_INTERFACE_VERSION; break;
    case RI_QUERY_MODULE_ID: a->type = RI_TYPE_NAT32, a->u.n32 = 154; break;
    case RI_QUERY_NAME: a->type = RI_TYPE_STRING, a->u.str = (char *)"rivmtest"; break;
    case RI_QUERY_START: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)vmStart; break;
    case RI_QUERY_CALLBACK: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)vmCallBack; break;
    default: break;
    }
    return 0;
}

TEST_F(DriverTest, NamesAreBoundOnceWithWorkingStubs) {
    registry().clear();
    registrations() = 0;
    ASSERT_EQ(RiInstallModule(vmEntry), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    ASSERT_EQ(RiCallBackGet(0x9A0014u), (RtFunc)registerName);
    EXPECT_EQ(registry().size(), 84u); // the start's update ran
    const int once = registrations();
    RiSystemUpdate();
    EXPECT_EQ(registrations(), once);
    EXPECT_EQ(registry().count("RiDriverScanRGBANat8"), 0u);

    RtDriver *d = RiDriverCreate(TestDriver<0>::query);
    RtData args[3] = {makePointer(d), makeInt32(300)};
    RtData result = makeInt32(7);
    ASSERT_NE(findName("RiDriverColourIndex"), nullptr);
    EXPECT_EQ(findName("RiDriverColourIndex")(args, "RiDriverColourIndex", &result), 0u);
    EXPECT_EQ(result.type, (RtType)RI_TYPE_NULL);
    EXPECT_EQ(TestDriver<0>::rec().log.back(), "ColourIndex 300");
    // A double argument and a pointer result.
    args[1] = makeDouble(2.5);
    EXPECT_EQ(findName("RiDriverLineThickness")(args, "RiDriverLineThickness", &result), 258u);
    RtData name[1] = {makeString("testdrv0")};
    EXPECT_EQ(findName("RiDriverFindFromName")(name, "RiDriverFindFromName", &result), 0u);
    EXPECT_EQ(result.u.ptr, d);
}

} // namespace
