// A post-processed session view with the whole kernel running: the real
// post-processing module and real screen buffers. The picture a view's
// ordinary render leaves while the module has a list equals the plain
// render of the same view with the list's shaders run over it directly
// through the module: the feature seed pass that paints every pixel with
// the colour spread of its 3 x 3 neighbourhood (a visible, deterministic
// effect: edges light up, flat areas go dark), followed by "none".
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "quarn/riimage.h"
#include "quarn/rigeom.h"
#include "quarn/ripoly.h"
#include "quarn/riscrbuf.h"
#include "quarn/rishader.h"
#include "quarn/rishpost.h"
#include "quarn/ritone.h"
#include "quarn/riview.h"
#include "risesman/core/smsessions.h"
#include "risesman/tree/smupdate.h"
#include "risesman/views/smsvholder.h"
#include "risesman/views/smsview.h"
#include "risesman/views/smsvupdate.h"
#include "sesman_fixture.h"

namespace sview_postprocess_test {

constexpr RtNat32 WIDTH = 96, HEIGHT = 72;
constexpr RtNat32 VIEW_UPDATE = 0xB08001u;
constexpr RtNat32 CAP_PHOTOREALISTIC = 0x4u;
constexpr RtNat32 IMAGE_DEVICE = 9; // the in-memory image driver
// The seed pass paints each pixel's value with a spread computed from
// colours; the plain picture it is run over directly holds those colours
// rounded to bytes, the view's own buffer holds them unrounded. Half a
// byte step in each channel moves the spread by well under one percent.
constexpr const char *FUZZ = "1%";

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

std::string tempPath(const std::string &name) {
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/sview_post_" + std::to_string(::getpid()) + "_" + name;
}

// The RGB bytes of a 24-bit picture, row after row without padding.
std::vector<RtNat8> pixelsOf(const RtImage *image) {
    std::vector<RtNat8> rgb;
    if (!image || !image->data || image->bitsPerPixel != 24) return rgb;
    for (RtNat32 y = 0; y < image->height; ++y) {
        const RtNat8 *row = image->data + (size_t)y * image->rowSize;
        rgb.insert(rgb.end(), row, row + (size_t)image->width * 3);
    }
    return rgb;
}

bool writePpm(const std::string &path, const std::vector<RtNat8> &rgb) {
    std::ofstream f(path, std::ios::binary);
    f << "P6\n" << WIDTH << " " << HEIGHT << "\n255\n";
    f.write((const char *)rgb.data(), (std::streamsize)rgb.size());
    return (bool)f;
}

// The output of a command (stderr included), trailing white space removed.
std::string run(const std::string &command) {
    std::string out;
    if (FILE *p = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, p)) out += buffer;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// ImageMagick's count of pixels that differ by more than the fuzz.
std::string differingPixels(const std::vector<RtNat8> &a, const std::vector<RtNat8> &b, const std::string &name) {
    const std::string pa = tempPath(name + "_a.ppm"), pb = tempPath(name + "_b.ppm");
    if (!writePpm(pa, a) || !writePpm(pb, b)) return "unwritten";
    const std::string count =
        run(std::string("compare -metric AE -fuzz ") + FUZZ + " '" + pa + "' '" + pb + "' null:");
    std::remove(pa.c_str());
    std::remove(pb.c_str());
    return count;
}

class SessionViewPostProcessKitTest : public SessionManagerTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(startKit(0));
        target = RiImageCreate();
        ASSERT_NE(target, nullptr);
        session = RiEntityCreateSessionBody(text("Post"), nullptr);
        ASSERT_NE(session, nullptr);
        // A slab with an upright at one end, seen from above and aside.
        RtPrim *slab = meshBox(-2, 0, -1, 2, 0.4, 1), *upright = meshBox(-2, 0.4, -1, -1.6, 2.4, 1);
        ASSERT_EQ(giveSessionModel(session, {slab, upright}), RI_OK);
        RiPrimitiveDestroy(slab);
        RiPrimitiveDestroy(upright);
        view = RiEntityCreateSessionView(text("Front"), session, (void *)(intptr_t)IMAGE_DEVICE, target, nullptr);
        ASSERT_NE(view, nullptr);
        const RtPoint from = {4, 5, 9}, to = {0, 1, 0};
        ASSERT_EQ(aimSessionView(view, from, to, WIDTH, HEIGHT), RI_OK);
        record = (SessionViewEntity *)view->body->instance;
    }
    void TearDown() override {
        RiPostprocessListSet(nullptr);
        if (list) RiShaderReferenceDestroy(list, 1);
        if (view) RiEntityDestroy(view);
        if (session) RiEntityDestroy(session);
        if (target) RiImageDestroy(target);
        SessionManagerTest::TearDown();
    }

    // A standard render of the view into its image.
    std::vector<RtNat8> render() {
        EXPECT_FALSE(RI_STATUS_FAILED(RiEntityAction(view, VIEW_UPDATE, (RtNat32)RI_SVIEW_UPDATE_STANDARD)));
        EXPECT_EQ(target->width, WIDTH);
        EXPECT_EQ(target->height, HEIGHT);
        return pixelsOf(target);
    }

    // The seed pass (its colour output on) and "none", as the module's list.
    void makeList() {
        RtShader *seed = RiShaderCreate(RI_SHADER_CLASS_POSTPROCESS, "ffaa seed");
        ASSERT_NE(seed, nullptr);
        RtData on{};
        on.type = RI_TYPE_BOOLEAN;
        on.u.n32 = 1;
        ASSERT_EQ(RiShaderSetArg(seed, "update rgb", &on), RI_OK);
        RtShader *none = RiShaderCreate(RI_SHADER_CLASS_POSTPROCESS, "none");
        ASSERT_NE(none, nullptr);
        list = RiShaderReferenceAppend(RiShaderReferenceCreate(seed), RiShaderReferenceCreate(none));
        ASSERT_NE(list, nullptr);
    }

    // The list run directly over a buffer filled with the picture's bytes,
    // with the pass the view runs for its holder; nothing reaches a driver.
    std::vector<RtNat8> postProcessed(const std::vector<RtNat8> &picture, RtNat32 executeId) {
        std::vector<RtNat8> out(picture.size());
        RtScreenBuffer *b = RiScreenBufferCreate();
        EXPECT_NE(b, nullptr);
        if (!b) return {};
        const RtNat32 size[2] = {WIDTH, HEIGHT};
        RtData v{};
        v.type = RI_TYPE_GENERICPTR;
        v.u.ptr = (void *)size;
        EXPECT_EQ(RiScreenBufferSetControl(b, RI_CONTROL_SCREEN_BUFFER_SIZE, &v), RI_OK);
        EXPECT_EQ(RiScreenBufferAllocateData(b, RI_SCREEN_BUFFER_PLANE_COLOUR | RI_SCREEN_BUFFER_PLANE_STENCIL),
                  RI_OK);
        for (RtNat32 y = 0; y < HEIGHT; ++y)
            EXPECT_EQ(RiScreenBufferSetScanRGBNat8(b, y, picture.data() + (size_t)y * WIDTH * 3), RI_OK);
        RtData quiet{}, keptQuiet{};
        quiet.type = RI_TYPE_BOOLEAN;
        quiet.u.n32 = 1;
        EXPECT_EQ(RiControlGet(RI_CONTROL_SCREEN_BUFFER_QUIET, &keptQuiet), RI_OK);
        EXPECT_EQ(RiControlSet(RI_CONTROL_SCREEN_BUFFER_QUIET, &quiet), RI_OK);
        EXPECT_EQ(RiScreenBufferSet(b), RI_OK);
        EXPECT_EQ(RiExecute(executeId), RI_OK);
        EXPECT_EQ(RiScreenBufferSet(nullptr), RI_OK);
        RiControlSet(RI_CONTROL_SCREEN_BUFFER_QUIET, &keptQuiet);
        for (RtNat32 y = 0; y < HEIGHT; ++y)
            EXPECT_EQ(RiScreenBufferGetScanRGBNat8(b, y, out.data() + (size_t)y * WIDTH * 3), RI_OK);
        RiScreenBufferDestroy(b);
        return out;
    }

    RtImage *target = nullptr;
    RtEntity *session = nullptr, *view = nullptr;
    SessionViewEntity *record = nullptr;
    RtGenericReference *list = nullptr;
};

// Holders whose renders reach the buffer as scan lines: the simple shaded
// style and the photorealistic one, with anti-aliasing (the full passes
// when the full ray tracer is there) and without (the preview passes).
TEST_F(SessionViewPostProcessKitTest, ThePostProcessedPictureIsThePlainRenderWithTheListRunOverIt) {
    if (run("command -v compare").empty()) GTEST_SKIP() << "ImageMagick's compare is not installed";
    ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_POSTPROCESS, 0), RI_OK);
    ASSERT_NO_FATAL_FAILURE(makeList());
    struct Case {
        const char *style;
        RtNat32 code;
    };
    const Case cases[] = {
        {"simple shaded, smoothed", 0xC0002u},
        {"photorealistic, anti-aliased", 0x200002u},
        {"photorealistic, not anti-aliased", 0x200004u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.style);
        ASSERT_EQ(RiRenderStyleHolderSetMethod(&record->standard, c.code), RI_OK);
        ASSERT_NE(record->standard.shader, nullptr);
        // The plain render, while the module has no list.
        ASSERT_EQ(RiPostprocessListSet(nullptr), RI_OK);
        const std::vector<RtNat8> plain = render();
        ASSERT_EQ(plain.size(), (size_t)WIDTH * HEIGHT * 3);
        // The same view again while the module has the list.
        ASSERT_EQ(RiPostprocessListSet(list), RI_OK);
        const std::vector<RtNat8> viewed = render();
        ASSERT_EQ(viewed.size(), plain.size());
        EXPECT_EQ(record->postProcess, (void *)list);
        EXPECT_NE(record->screenBuffer, nullptr);
        const RtNat32 pass = smSessionViewHolderTest(record->inUse, CAP_PHOTOREALISTIC)
                                 ? RI_EXECUTE_POSTPROCESS_FULL
                                 : RI_EXECUTE_POSTPROCESS_PREVIEW;
        ASSERT_EQ(RiPostprocessListSet(list), RI_OK);
        const std::vector<RtNat8> expected = postProcessed(plain, pass);
        ASSERT_EQ(expected.size(), plain.size());
        // The pass changes the picture visibly, and the view shows its result.
        EXPECT_NE(differingPixels(plain, expected, "effect"), "0");
        EXPECT_EQ(differingPixels(viewed, expected, "same"), "0");
    }
}

// A line drawing never reaches the screen buffer (it has no scan lines): a
// pass over the empty buffer would paint the picture over. The view keeps
// its line drawing while the module has a list.
TEST_F(SessionViewPostProcessKitTest, ALineDrawingIsNotPostProcessed) {
    ASSERT_NO_FATAL_FAILURE(makeList());
    ASSERT_EQ(RiRenderStyleHolderSetMethod(&record->standard, RI_SVIEW_METHOD_VECTOR), RI_OK);
    ASSERT_EQ(RiPostprocessListSet(nullptr), RI_OK);
    const std::vector<RtNat8> plain = render();
    ASSERT_EQ(plain.size(), (size_t)WIDTH * HEIGHT * 3);
    ASSERT_EQ(RiPostprocessListSet(list), RI_OK);
    EXPECT_EQ(render(), plain);
    EXPECT_EQ(record->screenBuffer, nullptr);
}

} // namespace sview_postprocess_test
