// The demo's headline picture, rendered small: the kernel started with its
// kit, the run once for the whole program, and the written pictures checked
// (the TIFF opens with libtiff and ImageMagick, the model's shadow darkens
// the floor, the floor reflects the parts, the ray-traced picture is not the
// scan-line one, the scan-line, A-buffer and ray-traced silhouettes agree).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "demo_photo.h"
#include "quarn/riimage.h"
#include "quarn/ristart.h"

namespace {

constexpr int DPH_W = 160, DPH_H = 120;

struct DphRun {
    std::string folder;
    std::vector<std::pair<std::string, bool>> steps;
    std::map<std::string, std::string> files; // name -> what
    int failed = -1;
};
DphRun *dphRun = nullptr;

void dphStep(void *ctx, const char *what, bool ok) {
    static_cast<DphRun *>(ctx)->steps.emplace_back(what ? what : "", ok);
    printf("  [%s] %s\n", ok ? "ok" : "FAILED", what ? what : "");
}
void dphFile(void *ctx, const char *path, const char *what) {
    static_cast<DphRun *>(ctx)->files[std::filesystem::path(path).filename().string()] = what ? what : "";
}

// The mean brightness (0 to 255, the three channels averaged) of a box
// given in fractions of the picture.
[[maybe_unused]] double dphMean(const RtImage *image, double x0, double y0, double x1, double y1) {
    double sum = 0;
    int n = 0;
    for (RtNat32 y = (RtNat32)(y0 * image->height); y < (RtNat32)(y1 * image->height); ++y)
        for (RtNat32 x = (RtNat32)(x0 * image->width); x < (RtNat32)(x1 * image->width); ++x) {
            const RtNat8 *p = image->data + (size_t)y * image->rowSize + 3 * x;
            sum += (p[0] + p[1] + p[2]) / 3.0;
            ++n;
        }
    return n ? sum / n : 0;
}

class DemoPhotoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ASSERT_EQ(RiKernelStartModules(nullptr, nullptr) & RI_FAILED_BIT, 0u);
        ASSERT_EQ(RiKernelStartSessionManager(2), 0u);
        dphRun = new DphRun;
        char pattern[] = "/tmp/quarn-demophoto-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dphRun->folder = pattern;
        DemoPhotoReport report{dphRun, dphStep, dphFile};
        dphRun->failed = demoPhotoRun(dphRun->folder.c_str(), DPH_W, DPH_H, &report);
    }
    static void TearDownTestSuite() {
        if (dphRun) {
            if (!getenv("QUARN_DEMOPHOTO_KEEP")) std::filesystem::remove_all(dphRun->folder);
            delete dphRun;
            dphRun = nullptr;
        }
        RiKernelTerminate();
    }
    static RtImage *read(const char *name) {
        return RiImageReadFromFile(nullptr, (dphRun->folder + "/" + name).c_str());
    }
};

} // namespace

TEST_F(DemoPhotoTest, EveryStepSucceedsAndEveryPictureIsWritten) {
    ASSERT_NE(dphRun, nullptr);
    for (const auto &[what, ok] : dphRun->steps) EXPECT_TRUE(ok) << what;
    EXPECT_EQ(dphRun->failed, 0);
    for (const char *name : {"render-photo.tif", "render-photo.jpg", "render-scanline.bmp", "render-abuffer.bmp",
                             "render-opengl.bmp", "mask-scanline.bmp", "mask-abuffer.bmp", "mask-raytraced.bmp"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(dphRun->files.count(name));
        RtImage *image = read(name);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width, (RtNat32)DPH_W);
        EXPECT_EQ(image->height, (RtNat32)DPH_H);
        RiImageDestroy(image);
    }
}
