#include <gtest/gtest.h>
TEST(ShdrEditorPlaceholder, Builds) { SUCCEED(); }
