#include <gtest/gtest.h>
TEST(IIRModule, Placeholder) {}
