// The panoramic movie method of a session view: the movie module gets a
// perspective pinhole copy of the current view, the holder's style and the
// movie output the application gave the view, and runs the holder's
// panoramic code; without an output nothing runs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quarn/rigeom.h"
#include "quarn/riimage.h"
#include "quarn/riitface.h"
#include "quarn/ripoly.h"
#include "quarn/riqtvr.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/rixform.h"
#include "risesman/core/smsessions.h"
#include "risesman/views/smsvholder.h"
#include "risesman/views/smsview.h"
#include "risesman/views/smsvupdate.h"
#include "sesman/sesman_fixture.h"

namespace {

constexpr RtStatus REFUSED = RI_ERR_BAD_ARG;

const void *panoText(const char *s) { return RiGStringCurrent()->literal(s); }

// What the movie module saw while it made its frames.
struct MovieFrames {
    RtNat32 frames = 0;
    RtShader *style = nullptr;
    RtEnum projection = 0;
    RtPoint from = {};
    RtDouble nearDistance = 0, farDistance = 0;
};

MovieFrames &movieFrames() {
    static MovieFrames seen;
    return seen;
}

RtStatus paintGrey(RtImage *image, RtNat32, RtNat32) {
    MovieFrames &seen = movieFrames();
    if (seen.frames++ == 0) {
        RtData style{};
        if (RiControlGet(RI_CONTROL_QTVR_RENDER_STYLE, &style) == RI_OK) seen.style = (RtShader *)style.u.ptr;
        RtPoint to;
        RtVector up;
        RtDouble angle = 0;
        RiViewGetPinhole(nullptr, seen.from, to, up, &seen.projection, &angle);
        RiViewGetClipping(nullptr, &seen.nearDistance, &seen.farDistance);
    }
    for (RtNat32 y = 0; y < image->height; ++y)
        for (RtNat32 x = 0; x < image->width * 3; ++x) image->data[(size_t)y * image->rowSize + x] = 128;
    return RI_OK;
}

class SessionViewPanoramaTest : public SessionManagerTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        movieFrames() = MovieFrames{};
        for (RtModuleEntry entry : {RiEntryView, RiEntryShaderDatabase, RiEntryGeometry, RiEntryTransforms,
                                    RiEntryPolygons, RiEntryShader, RiEntryInterfaces, RiEntryQuickTimeVR})
            RiInstallModule(entry);
        ASSERT_FALSE(RI_STATUS_FAILED(startWithObjectFiles()));
        ASSERT_EQ(initialise(), RI_OK);
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_QTVR_FRAME, (RtFunc)paintGrey), RI_OK);
        RtEntity *session = RiEntityCreateSessionBody(panoText("S"), nullptr);
        ASSERT_NE(session, nullptr);
        RtEntity *e = RiSessionViewEntityCreate(panoText("V"), (intptr_t)session, nullptr, nullptr, nullptr);
        ASSERT_NE(e, nullptr);
        r = (SessionViewEntity *)e->body->instance;
        // A simple shaded style that also makes panoramic movies.
        ASSERT_EQ(RiRenderStyleHolderSetMethod(&r->standard, 0xC0002u), RI_OK);
        ASSERT_NE(r->standard.shader, nullptr);
        ASSERT_EQ(RiRenderStyleHolderSetMethod(&r->standard, RI_RENDER_METHOD_PANORAMIC_1), RI_OK);
        r->inUse = &r->standard;
        ASSERT_NE(RiRenderStyleHolderTestCapabilities(r->inUse, RI_HOLDER_CAP_PANORAMIC), 0u);
        // The render view, current as in the update bracket.
        renderView = RiViewCreate();
        ASSERT_NE(renderView, nullptr);
        ASSERT_EQ(RiViewSet(renderView), RI_OK);
        movie = (std::filesystem::temp_directory_path() /
                 ("quarn_svpanorama_" + std::to_string(getpid()) + ".mov")).string();
        std::filesystem::remove(movie);
    }
    void TearDown() override {
        r->applicationData = nullptr;
        if (output) fclose(output);
        std::filesystem::remove(movie);
        SessionManagerTest::TearDown();
    }

    static void aim(RtView v, RtEnum projection, RtDouble dimension) {
        const RtPoint from = {0, -10, 0}, to = {0, 0, 0};
        const RtVector up = {0, 0, 1};
        ASSERT_EQ(RiViewSetPinhole(v, from, to, up, projection, dimension), RI_OK);
        ASSERT_EQ(RiViewSetResolution(v, 64, 48, 1.0), RI_OK);
        ASSERT_EQ(RiViewSetClipping(v, 0.5, 40.0), RI_OK);
        ASSERT_EQ(RiViewEvaluate(v), RI_OK);
    }
    void giveOutput() {
        output = fopen(movie.c_str(), "w+b");
        ASSERT_NE(output, nullptr);
        r->applicationData = output;
    }
    std::vector<unsigned char> movieBytes() const {
        std::ifstream in(movie, std::ios::binary);
        return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static bool holds(const std::vector<unsigned char> &bytes, const char *tag) {
        const std::string all(bytes.begin(), bytes.end());
        return all.find(tag) != std::string::npos;
    }

    SessionViewEntity *r = nullptr;
    RtView renderView = nullptr;
    FILE *output = nullptr;
    std::string movie;
};

} // namespace

TEST_F(SessionViewPanoramaTest, WithoutAMovieOutputNothingRuns) {
    aim(renderView, RI_VIEW_PERSPECTIVE, 60);
    EXPECT_EQ(RiSessionViewRenderMethod(nullptr, r), REFUSED);
    EXPECT_EQ(movieFrames().frames, 0u);
    EXPECT_EQ(RiViewGet(), renderView);
    // A holder that lost its panoramic code refuses as well.
    giveOutput();
    const RtNat32 code = r->standard.panoramic;
    r->standard.panoramic = 0;
    EXPECT_NE(RiSessionViewRenderMethod(nullptr, r), RI_OK);
    r->standard.panoramic = code;
    EXPECT_EQ(movieFrames().frames, 0u);
}

TEST_F(SessionViewPanoramaTest, TheMovieIsMadeFromAPerspectiveCopyOfTheViewWithTheHoldersStyle) {
    // A parallel view turned perspective moves its eye back along the line
    // of sight; the clipping planes stay where they were.
    struct Case {
        const char *what;
        RtEnum projection;
        RtDouble dimension;
        bool keepsEye;
    } cases[] = {
        {"perspective view", RI_VIEW_PERSPECTIVE, 60, true},
        {"parallel view", RI_VIEW_PARALLEL, 12, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        movieFrames() = MovieFrames{};
        aim(renderView, c.projection, c.dimension);
        giveOutput();
        RtData styleBefore{};
        ASSERT_EQ(RiControlGet(RI_CONTROL_QTVR_RENDER_STYLE, &styleBefore), RI_OK);

        EXPECT_EQ(RiSessionViewRenderMethod(nullptr, r), RI_OK);
        // The module closed the output it took: the view no longer hands it out.
        output = nullptr;
        EXPECT_EQ(r->applicationData, nullptr);

        const MovieFrames &seen = movieFrames();
        EXPECT_GT(seen.frames, 0u);
        EXPECT_EQ(seen.style, r->standard.shader);
        EXPECT_EQ(seen.projection, (RtEnum)RI_VIEW_PERSPECTIVE);
        // The eye stays on the line of sight; the clipping runs from the
        // near to the far plane of the view.
        EXPECT_NEAR(seen.from[0], 0.0, 1e-9);
        EXPECT_NEAR(seen.from[2], 0.0, 1e-9);
        if (c.keepsEye) {
            EXPECT_NEAR(seen.from[1], -10.0, 1e-9);
        } else {
            EXPECT_LT(seen.from[1], -10.0);
        }
        EXPECT_NEAR(seen.from[1] + seen.nearDistance, -9.5, 1e-9);
        EXPECT_NEAR(seen.from[1] + seen.farDistance, 30.0, 1e-9);

        // The render view is current again and unchanged; the style
        // control is what it was.
        EXPECT_EQ(RiViewGet(), renderView);
        RtPoint from, to;
        RtVector up;
        RtEnum projection = 0;
        RtDouble dimension = 0;
        ASSERT_EQ(RiViewGetPinhole(renderView, from, to, up, &projection, &dimension), RI_OK);
        EXPECT_EQ(projection, c.projection);
        EXPECT_DOUBLE_EQ(dimension, c.dimension);
        RtData styleAfter{};
        ASSERT_EQ(RiControlGet(RI_CONTROL_QTVR_RENDER_STYLE, &styleAfter), RI_OK);
        EXPECT_EQ(styleAfter.u.ptr, styleBefore.u.ptr);

        // The movie on disk: media data first, then the movie header.
        const std::vector<unsigned char> bytes = movieBytes();
        ASSERT_GT(bytes.size(), 16u);
        EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 8), "mdat");
        EXPECT_TRUE(holds(bytes, "moov"));
        EXPECT_TRUE(holds(bytes, "pano"));

        // A second render has no output left to give.
        const RtNat32 frames = seen.frames;
        EXPECT_EQ(RiSessionViewRenderMethod(nullptr, r), REFUSED);
        EXPECT_EQ(movieFrames().frames, frames);
        std::filesystem::remove(movie);
    }
}
