// test_subedit_base.cpp - the shared parts of the argument rows: value
// channel, row layout and numeric edit.

#include <gtest/gtest.h>

#include "quarnfw/rcshdrsub.h"

extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }

TEST(SubeditBase, Builds) { SUCCEED(); }
