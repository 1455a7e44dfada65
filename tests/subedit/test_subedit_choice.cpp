// test_subedit_choice.cpp - the colour, Boolean, enumeration and string
// rows of the shader editors.

#include <gtest/gtest.h>

#include "quarnfw/rcshdrchoice.h"

TEST(SubeditChoice, Builds) { SUCCEED(); }
