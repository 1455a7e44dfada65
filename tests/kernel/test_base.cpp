// The base types keep the layout every file and stream relies on.
#include <gtest/gtest.h>

#include "quarn/ribase.h"

TEST(Base, DataLayout) {
    EXPECT_EQ(sizeof(RtData), 56u);
    EXPECT_EQ(offsetof(RtData, u), 8u);
    EXPECT_EQ(offsetof(RtData, u.arr.data), 16u);
}
