// The core shader library's module entry: its query answers and the two
// names its update handler binds in the bytecode machine.
#include <gtest/gtest.h>

#include "kernel/kernel_fixture.h"
#include "kernel/vm_standin.h"
#include "quarn/rishaddb.h"
#include "quarn/rishslte.h"

namespace {

using namespace vmstandin;

class CoreAModule : public KernelTest {};

TEST_F(CoreAModule, QueriesAnswerTheModuleAndNothingElse) {
    struct Row {
        RtNat32 query;
        RtType type;
    } rows[] = {
        {3, RI_TYPE_INT32}, {4, RI_TYPE_NAT32}, {5, RI_TYPE_FUNC},     {6, RI_TYPE_STRING},
        {10, RI_TYPE_FUNC}, {11, RI_TYPE_STRING}, {13, RI_TYPE_NAT32}, {14, RI_TYPE_STRING},
        {15, RI_TYPE_NAT32}, {16, RI_TYPE_BOOLEAN}, {1, RI_TYPE_NULL}, {2, RI_TYPE_NULL},
        {7, RI_TYPE_NULL},  {8, RI_TYPE_NULL},    {9, RI_TYPE_NULL},   {12, RI_TYPE_NULL},
        {17, RI_TYPE_NULL}, {40, RI_TYPE_NULL},
    };
    for (const Row &r : rows) {
        RtData a{};
        // A query without an answer still returns 0, so the type is what tells. Presetting it
        // catches an entry that returns without writing, even for the RI_TYPE_NULL rows.
        a.type = 99;
        EXPECT_EQ(RiEntrySuperLiteShaders(r.query, &a), 0u) << r.query;
        EXPECT_EQ(a.type, r.type) << r.query;
    }
    RtData a{};
    RiEntrySuperLiteShaders(3, &a);
    EXPECT_EQ(a.u.i32, 8);
    RiEntrySuperLiteShaders(4, &a);
    EXPECT_EQ(a.u.n32, 73u);
    RiEntrySuperLiteShaders(6, &a);
    EXPECT_STREQ(a.u.str, "rishslte");
    RiEntrySuperLiteShaders(13, &a);
    EXPECT_EQ(a.u.n32, 0x07041319u);
    RiEntrySuperLiteShaders(15, &a);
    EXPECT_EQ(a.u.n32, 0x4017D77Bu);
    RiEntrySuperLiteShaders(16, &a);
    EXPECT_EQ(a.u.n32, 0u);
    RiEntrySuperLiteShaders(10, &a);
    EXPECT_EQ(a.u.func, (RtFunc)RiSuperLiteShadersBindNames);
    RiEntrySuperLiteShaders(5, &a);
    ASSERT_NE(a.u.func, nullptr);
    EXPECT_EQ(((RtStatus(*)())a.u.func)(), 0u);
    // The banner is the kernel's, as every module answers it.
    RtData banner{};
    RiEntrySuperLiteShaders(11, &a);
    ASSERT_EQ(RiEntryShaderDatabase(11, &banner), 0u);
    EXPECT_STREQ(a.u.str, banner.u.str);
}

TEST_F(CoreAModule, NamesAreBoundOnceAndOnlyWithTheMachine) {
    registry().clear();
    // Without the bytecode machine nothing is registered.
    EXPECT_EQ(RiSuperLiteShadersBindNames(), 0u);
    EXPECT_TRUE(registry().empty());

    ASSERT_EQ(RiInstallModule(vmEntry), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    // Emptied after the start, so the names listed next can come from the direct call alone.
    registry().clear();
    EXPECT_EQ(RiSuperLiteShadersBindNames(), 0u);
    EXPECT_EQ(names(), (std::vector<std::string>{"RiEntrySuperLiteShaders", "RiInitialiseSuperLiteShaders"}));
    // Binding again succeeds but adds no duplicates: the registry stays at two names.
    EXPECT_EQ(RiSuperLiteShadersBindNames(), 0u);
    EXPECT_EQ(registry().size(), 2u);

    // The stubs call the functions: the query with its number and out pointer.
    RtData out{};
    RtData args[2]{};
    args[0].type = RI_TYPE_NAT32;
    args[0].u.n32 = 4;
    args[1].type = RI_TYPE_GENERICPTR;
    args[1].u.ptr = &out;
    RtData result{};
    result.type = 5;
    // The answer travels through the pointer in args[1], while result itself only turns from the
    // preset 5 to RI_TYPE_NULL. Query 4 gives 73, as in the direct call.
    EXPECT_EQ(vmFind("RiEntrySuperLiteShaders")(args, sizeof args / sizeof args[0], &result), 0u);
    EXPECT_EQ(result.type, (RtType)RI_TYPE_NULL);
    EXPECT_EQ(out.u.n32, 73u);
    result.type = 5;
    EXPECT_EQ(vmFind("RiInitialiseSuperLiteShaders")(nullptr, 0, &result), 0u);
    EXPECT_EQ(result.type, (RtType)RI_TYPE_NULL);
}

} // namespace
