// The shading module's entry, controls, function table and state copies.
#include <cstring>

#include "shader/shader_fixture.h"

namespace {

using ShaderModuleTest = ShaderTest;

TEST_F(ShaderModuleTest, QueriesAnswerTheModule) {
    RtData a{};
    ASSERT_EQ(RiEntryShader(4, &a), 0u);
    EXPECT_EQ(a.u.n32, 5u);
    ASSERT_EQ(RiEntryShader(3, &a), 0u);
    EXPECT_EQ(a.u.i32, 8);
    ASSERT_EQ(RiEntryShader(6, &a), 0u);
    EXPECT_STREQ(a.u.str, "rishader");
    ASSERT_EQ(RiEntryShader(13, &a), 0u);
    EXPECT_EQ(a.u.n32, 0x07041319u);
    a.type = RI_TYPE_INT32;
    RiEntryShader(7, &a); // purge: no value
    EXPECT_EQ(a.type, 0u);
}

} // namespace
