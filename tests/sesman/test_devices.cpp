// The output device table: the driver of each device index, found on first
// use with its capability bits, the current driver for 0, drivers passed
// through, and the image-file filter of path list 2 built from the drivers
// of this build with the kit catalogue's file-type texts. Also the session
// manager's reallocation.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "quarn/ridriver.h"
#include "quarn/ridrvps.h"
#include "quarn/ridrvsmi.h"
#include "quarn/ridrvtif.h"
#include "sesman_fixture.h"

namespace {

void *device(intptr_t index) { return (void *)index; }

RtInt32 refuseDialog(RtEntity *, RtNat32, RtInt32, RtConstGString, RtData *, va_list) { return RI_REPLY_CANCEL; }

class DevicesTest : public SessionManagerTest {
protected:
    // The image file drivers of this build besides the JPEG driver that the
    // session manager needs.
    static void installImageDrivers() {
        for (RtModuleEntry entry : {RiEntryDriverBmp, RiEntryDriverTga, RiEntryDriverTif, RiEntryDriverPs,
                                    RiEntryDriverSmi})
            RiInstallModule(entry);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
    }
    // List 2's filter after a file dialog of these open flags.
    static std::string imageFilter(RtNat32 flags) {
        RtData callback{};
        callback.type = RI_TYPE_FUNC;
        callback.u.func = (RtFunc)refuseDialog;
        EXPECT_EQ(RiControlSet(0x170003u, &callback), 0u);
        RtNat32 bits = 0;
        // A folder that does not exist: nothing is made by the write case.
        const std::string name = testing::TempDir() + "quarn-devices-no-such-folder/picture";
        RiApplicationFileOpen(name.c_str(), flags | RI_APPFILE_ASK | RI_APPFILE_LIST(2), nullptr, nullptr, &bits);
        const void *filter = smState->files.lists[2].filter;
        return filter ? (const char *)filter : "";
    }
};

} // namespace

TEST_F(DevicesTest, DeviceIndicesGiveTheTableDrivers) {
    installImageDrivers();
    struct Case {
        intptr_t device;
        const char *driver; // null: no driver in this build
    } cases[] = {
        {1, nullptr},     {2, "ridrvtif"}, {3, "ridrvtga"}, {4, "ridrvbmp"},  {5, "ridrvjpg"},  {6, nullptr},
        {7, nullptr},     {8, "ridrvps"},  {9, "ridrvimg"},    {10, "ridrvsmi"}, {11, nullptr}, {12, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.device);
        RtDriver *d = RiSessionViewDeviceGetDriver(device(c.device));
        const RtSmDeviceEntry &e = smState->files.devices[c.device - 1];
        if (!c.driver) {
            EXPECT_EQ(d, nullptr);
            EXPECT_EQ(e.driver, nullptr);
            continue;
        }
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d, RiDriverFindFromName(c.driver));
        // Kept, with the capability bits the driver answers.
        EXPECT_EQ(e.driver, (void *)d);
        RtData capability{};
        ASSERT_EQ(RiDriverGetControl(d, RI_CONTROL_DRIVER_CAPABILITY, &capability), 0u);
        EXPECT_EQ(e.capability, capability.u.n32);
        EXPECT_EQ(RiSessionViewDeviceGetDriver(device(c.device)), d);
    }
}

TEST_F(DevicesTest, ZeroIsTheCurrentDriverAndDriversPassThrough) {
    EXPECT_EQ(RiSessionViewDeviceGetDriver(device(0)), RiDriverGet());
    RtDriver *jpeg = RiDriverFindFromName("ridrvjpg");
    ASSERT_NE(jpeg, nullptr);
    EXPECT_EQ(RiSessionViewDeviceGetDriver(jpeg), jpeg);
    // Values that are neither an index nor a driver give no driver.
    for (intptr_t stray : {(intptr_t)13, (intptr_t)-1, (intptr_t)0x1000})
        EXPECT_EQ(RiSessionViewDeviceGetDriver(device(stray)), nullptr) << stray;
    RtDriver fake{};
    EXPECT_EQ(RiSessionViewDeviceGetDriver(&fake), nullptr);
}

TEST_F(DevicesTest, AMissingDriverIsLookedUpAgain) {
    EXPECT_EQ(RiSessionViewDeviceGetDriver(device(4)), nullptr);
    EXPECT_EQ(smState->files.devices[3].capability, 0u);
    installImageDrivers();
    RtDriver *bmp = RiSessionViewDeviceGetDriver(device(4));
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(bmp, RiDriverFindFromName("ridrvbmp"));
    EXPECT_NE(smState->files.devices[3].capability, 0u);
}

TEST_F(DevicesTest, ImageFilterOffersTheDriversOfThisBuild) {
    installImageDrivers();
    ASSERT_EQ(initialise(), 0u);
    struct Case {
        const char *what;
        RtNat32 flags;
        std::string expected;
    } cases[] = {
        // PostScript is only written, never read.
        {"reading", RI_APPFILE_READ,
         "TIFF Files (*.tif)|*.tif|Targa Files (*.tga)|*.tga|Bitmap Files (*.bmp)|*.bmp|JPEG Files (*.jpg)|*.jpg|"
         "Sunmill Image Files (*.smi)|*.smi|"},
        {"writing", RI_APPFILE_WRITE,
         "TIFF Files (*.tif)|*.tif|Targa Files (*.tga)|*.tga|Bitmap Files (*.bmp)|*.bmp|JPEG Files (*.jpg)|*.jpg|"
         "PostScript Files (*.ps)|*.ps|Sunmill Image Files (*.smi)|*.smi|"},
        {"reading, all types first", RI_APPFILE_READ | RI_APPFILE_IMAGE_FILTER,
         "All Image Files|*.tif;*.tga;*.bmp;*.jpg;*.smi|"
         "TIFF Files (*.tif)|*.tif|Targa Files (*.tga)|*.tga|Bitmap Files (*.bmp)|*.bmp|JPEG Files (*.jpg)|*.jpg|"
         "Sunmill Image Files (*.smi)|*.smi|"},
    };
    for (const Case &c : cases) EXPECT_EQ(imageFilter(c.flags), c.expected) << c.what;
}

TEST_F(DevicesTest, ReallocateAllocatesGrowsAndFrees) {
    auto *p = (char *)RiSesmanReallocate(nullptr, 16);
    ASSERT_NE(p, nullptr);
    memcpy(p, "0123456789abcde", 16);
    p = (char *)RiSesmanReallocate(p, 4096);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "0123456789abcde");
    EXPECT_EQ(RiSesmanReallocate(p, 0), nullptr);
}
