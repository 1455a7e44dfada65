#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "quarnfw/rfpreviewctl.h"
