// The module's names for the bytecode machine: bound once by the update
// handler when the machine's registry is there, with stubs that call the
// functions.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "iir/iir_module_fixture.h"
#include "kernel/vm_standin.h"

using namespace vmstandin;

TEST_F(IIRModuleTest, NamesAreBoundOnceWithWorkingStubs) {
    registry().clear();
    ASSERT_EQ(RiInstallModule(vmEntry), 0u);
    ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
    RiSystemUpdate();
    RiSystemUpdate();
    const char *const ours[] = {"RiEntryIIR",          "RiIIRObjectCreate",      "RiIIRObjectDestroy",
                                "RiIIRObjectDiskCache", "RiIIRObjectGet",         "RiIIRObjectGetControl",
                                "RiIIRObjectLoad",      "RiIIRObjectQuery",       "RiIIRObjectRegenerate",
                                "RiIIRObjectSave",      "RiIIRObjectSet",         "RiIIRObjectSetControl",
                                "RiPrimitiveSetIIRObject"};
    std::map<std::string, int> count;
    for (const std::string &n : names()) ++count[n];
    for (const char *n : ours) EXPECT_EQ(count[n], 1) << n;
    // Saving and per-primitive objects share the stub that answers
    // "not supported".
    EXPECT_EQ(vmFind("RiIIRObjectSave"), vmFind("RiPrimitiveSetIIRObject"));
    RtData two[2] = {};
    EXPECT_EQ(vmFind("RiIIRObjectSave")(two, sizeof two / sizeof two[0], nullptr), 0x20000102u);
    // The stubs call the functions: an object made, made current, read back.
    RtData made{};
    ASSERT_EQ(vmFind("RiIIRObjectCreate")(nullptr, 0, &made), 0u);
    ASSERT_NE(made.u.ptr, nullptr);
    RtData arg[1] = {};
    arg[0].type = RI_TYPE_GENERICPTR;
    arg[0].u.ptr = made.u.ptr;
    EXPECT_EQ(vmFind("RiIIRObjectSet")(arg, sizeof arg / sizeof arg[0], nullptr), 0u);
    RtData current{};
    vmFind("RiIIRObjectGet")(nullptr, 0, &current);
    EXPECT_EQ(current.u.ptr, made.u.ptr);
    EXPECT_EQ(vmFind("RiIIRObjectDestroy")(arg, sizeof arg / sizeof arg[0], nullptr), 0u);
    EXPECT_EQ(RiIIRObjectGet(), nullptr);
    RtData answer{};
    RtData query[2] = {};
    query[0].u.n32 = RI_QUERY_MODULE_ID;
    query[1].u.ptr = &answer;
    EXPECT_EQ(vmFind("RiEntryIIR")(query, sizeof query / sizeof query[0], nullptr), 0u);
    EXPECT_EQ(answer.u.n32, 114u);
}
