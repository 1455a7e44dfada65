// The demo's headline picture, rendered small: the kernel started with its
// kit, the run once for the whole program, and the written pictures checked
// (the TIFF opens with libtiff and ImageMagick, the model's shadow darkens
// the floor, the floor reflects the parts, the ray-traced picture is not the
// scan-line one, the scan-line, A-buffer and ray-traced silhouettes agree).
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "demo_photo.h"
#include "quarn/riimage.h"
#include "quarn/ristart.h"

// Leaks that are not this program's: the window layer's font configuration
// and Open CASCADE's data-exchange tables (made once per process). The
// library's own allocations are checked: the headline's graduated
// background is wrapped by the view in shaders of its own, which go with it.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libTKernel.so\nleak:libTKXSBase.so\n";
}

namespace {

// The picture size: small, unless QUARN_DEMOPHOTO_SIZE asks for another
// ("1280x960" for the demo's own size).
int dphWidth = 128, dphHeight = 96;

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

// The mean of red minus blue (-255 to 255) of a box given in fractions of
// the picture.
double dphWarmth(const RtImage *image, double x0, double y0, double x1, double y1) {
    double sum = 0;
    int n = 0;
    for (RtNat32 y = (RtNat32)(y0 * image->height); y < (RtNat32)(y1 * image->height); ++y)
        for (RtNat32 x = (RtNat32)(x0 * image->width); x < (RtNat32)(x1 * image->width); ++x) {
            const RtNat8 *p = image->data + (size_t)y * image->rowSize + 3 * x;
            sum += (double)p[0] - (double)p[2];
            ++n;
        }
    return n ? sum / n : 0;
}

// The pixels brighter than half: the parts in a mask picture.
std::vector<bool> dphMask(const RtImage *image) {
    std::vector<bool> mask;
    for (RtNat32 y = 0; y < image->height; ++y)
        for (RtNat32 x = 0; x < image->width; ++x) {
            const RtNat8 *p = image->data + (size_t)y * image->rowSize + 3 * x;
            mask.push_back(p[0] + p[1] + p[2] > 3 * 127);
        }
    return mask;
}

// The mean brightness (0 to 255, the three channels averaged) of a box
// given in fractions of the picture.
double dphMean(const RtImage *image, double x0, double y0, double x1, double y1) {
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
        if (const char *size = getenv("QUARN_DEMOPHOTO_SIZE")) sscanf(size, "%dx%d", &dphWidth, &dphHeight);
        DemoPhotoReport report{dphRun, dphStep, dphFile};
        dphRun->failed = demoPhotoRun(dphRun->folder.c_str(), dphWidth, dphHeight, &report);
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
        EXPECT_EQ(image->width, (RtNat32)dphWidth);
        EXPECT_EQ(image->height, (RtNat32)dphHeight);
        RiImageDestroy(image);
    }
}

// The headline file opens with libtiff's and ImageMagick's own readers.
TEST_F(DemoPhotoTest, TheTiffOpensWithLibtiffAndImageMagick) {
    const std::string file = dphRun->folder + "/render-photo.tif";
    for (const char *tool : {"tiffinfo", "identify"}) {
        const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
        if (system(probe.c_str()) != 0) GTEST_SKIP() << tool << " is not installed";
        const std::string command = std::string(tool) + " '" + file + "' >/dev/null 2>&1";
        EXPECT_EQ(system(command.c_str()), 0) << tool;
    }
}

// The area light stands above the camera's left and in front of the part:
// the part's soft shadow falls on the floor behind its right-hand boss, a
// patch the light reaches lies in front of it at the same distance across.
// Below the part the floor mirrors it: warm, where the open floor mirrors
// the sky and is cool.
TEST_F(DemoPhotoTest, TheFloorCarriesTheShadowAndTheMirrorImageOfThePart) {
    RtImage *photo = read("render-photo.tif");
    ASSERT_NE(photo, nullptr);
    const double shadowed = dphMean(photo, 0.76, 0.685, 0.9, 0.72);
    const double lit = dphMean(photo, 0.76, 0.8, 0.9, 0.88);
    EXPECT_LT(shadowed, 0.6 * lit) << "shadowed " << shadowed << ", lit " << lit;
    const double mirrored = dphWarmth(photo, 0.36, 0.68, 0.6, 0.74);
    const double open = dphWarmth(photo, 0.0, 0.68, 0.25, 0.74);
    EXPECT_GT(mirrored, open + 30) << "below the part " << mirrored << ", open floor " << open;
    RiImageDestroy(photo);
}

TEST_F(DemoPhotoTest, TheRayTracedPictureIsNotTheScanLineOne) {
    RtImage *photo = read("render-photo.tif"), *scan = read("render-scanline.bmp");
    ASSERT_TRUE(photo && scan);
    size_t differ = 0;
    for (RtNat32 y = 0; y < photo->height; ++y)
        for (RtNat32 x = 0; x < photo->width; ++x) {
            const RtNat8 *a = photo->data + (size_t)y * photo->rowSize + 3 * x;
            const RtNat8 *b = scan->data + (size_t)y * scan->rowSize + 3 * x;
            differ += abs(a[0] - b[0]) + abs(a[1] - b[1]) + abs(a[2] - b[2]) > 24;
        }
    EXPECT_GT(differ, (size_t)(dphWidth * dphHeight / 4));
    RiImageDestroy(photo);
    RiImageDestroy(scan);
}

// The mask view (the parts white on black) agrees on silhouettes within 1%
// of the pixels between the scan-line, A-buffer and ray-traced renders.
TEST_F(DemoPhotoTest, SilhouettesAgreeAcrossTheRenderers) {
    RtImage *scan = read("mask-scanline.bmp");
    ASSERT_NE(scan, nullptr);
    const std::vector<bool> reference = dphMask(scan);
    RiImageDestroy(scan);
    const size_t model = (size_t)std::count(reference.begin(), reference.end(), true);
    EXPECT_GT(model, reference.size() / 50);
    for (const char *name : {"mask-abuffer.bmp", "mask-raytraced.bmp"}) {
        SCOPED_TRACE(name);
        RtImage *image = read(name);
        ASSERT_NE(image, nullptr);
        const std::vector<bool> mask = dphMask(image);
        RiImageDestroy(image);
        ASSERT_EQ(mask.size(), reference.size());
        size_t differ = 0;
        for (size_t i = 0; i < mask.size(); ++i) differ += mask[i] != reference[i];
        EXPECT_LE(differ, reference.size() / 100);
    }
}
