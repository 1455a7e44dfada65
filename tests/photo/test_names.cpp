// The colour and photometry modules' names for the bytecode machine: bound
// once each, in the documented order, with stubs that reach the functions.
#include <algorithm>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "kernel/vm_standin.h"
#include "quarn/ricolour.h"
#include "quarn/riphoto.h"

namespace {

using namespace vmstandin;

class NamesTest : public KernelTest {};

TEST_F(NamesTest, ModulesBindTheirNamesOnce) {
    registry().clear();
    ASSERT_EQ(RiInstallModule(vmEntry), 0u);
    ASSERT_EQ(RiInstallModule(RiEntryPhotometry), 0u);
    ASSERT_EQ(RiInstallModule(RiEntryColourUtilities), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    const std::vector<std::string> photo = {
        "RiEntryPhotometry",         "RiPhotoColourHandle",         "RiPhotoConvertToPhoto",
        "RiPhotoConvertToRadio",     "RiPhotoFreeColourHandle",     "RiPhotoGetGonioDirection",
        "RiPhotoGetGonioEquator",    "RiPhotoGetGonioIntensity",    "RiPhotoGetGonioRadIntensity",
        "RiPhotoGetGonioTemperature", "RiPhotoSetGonioDirection",   "RiPhotoSetGonioEquator",
        "RiPhotoSetGonioTemperature", "RiToneMapApply",             "RiToneMapCopy",
        "RiToneMapCreate",           "RiToneMapDestroy",            "RiToneMapGetArg",
        "RiToneMapInitialise",       "RiToneMapSetArg",
    };
    const std::vector<std::string> colour = {
        "RiColourClip",
        "RiColourClipNonNegative",
        "RiColourHLSToRGBFloat",
        "RiColourHSVToRGBFloat",
        "RiColourRGBEInt32ToRGBFloat",
        "RiColourRGBEInt32ToRGBNat8",
        "RiColourRGBFloatToHLS",
        "RiColourRGBFloatToHSV",
        "RiColourRGBFloatToRGBEInt32",
        "RiColourRGBNat8ToRGBEInt32",
        "RiColourTemperatureToXYZ",
        "RiEntryColourUtilities",
    };
    std::vector<std::string> want = photo;
    want.insert(want.end(), colour.begin(), colour.end());
    // The names from the photometry module's probe on (the system module's
    // list comes before them).
    auto ours = [] {
        std::vector<std::string> all = names();
        return std::vector<std::string>(std::find(all.begin(), all.end(), "RiEntryPhotometry"), all.end());
    };
    EXPECT_EQ(ours(), want);
    RiSystemUpdate();
    EXPECT_EQ(ours(), want); // the probe names are bound already

    // A double argument and a double result; a pointer argument and a
    // status result.
    const double white[3] = {1, 1, 1};
    RtData args[3] = {};
    args[0].type = RI_TYPE_GENERICPTR, args[0].u.ptr = (void *)white;
    RtData result{};
    ASSERT_NE(vmFind("RiPhotoConvertToPhoto"), nullptr);
    vmFind("RiPhotoConvertToPhoto")(args, sizeof args / sizeof args[0], &result);
    EXPECT_DOUBLE_EQ(result.u.d, 179.0);
    double hsv[3] = {};
    const double grey[3] = {0.5, 0.5, 0.5};
    args[0].u.ptr = (void *)grey;
    args[1].type = RI_TYPE_GENERICPTR, args[1].u.ptr = hsv;
    EXPECT_EQ(vmFind("RiColourRGBFloatToHSV")(args, sizeof args / sizeof args[0], &result), 2u);
    EXPECT_EQ(hsv[0], -1.0);
    EXPECT_EQ(hsv[2], 0.5);
}

} // namespace
