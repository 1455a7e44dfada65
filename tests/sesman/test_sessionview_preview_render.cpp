// The thumbnails of a material, a light studio and a render style rendered
// for real: the scenes' views show their preview, the renderers draw them
// into 48 x 48 images.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <utility>

#include "quarn/ridriver.h"
#include "quarn/ridrvtif.h"
#include "quarn/rigeom.h"
#include "quarn/riimage.h"
#include "quarn/riitface.h"
#include "quarn/ripoly.h"
#include "quarn/rirenadv.h"
#include "quarn/rirenstd.h"
#include "quarn/rirenwir.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/rishslte.h"
#include "quarn/riview.h"
#include "risesman/tree/smcopy.h"
#include "risesman/scene/smlight.h"
#include "risesman/appearance/smmat.h"
#include "risesman/appearance/smrstyle.h"
#include "risesman/core/smsessions.h"
#include "risesman/appearance/smshade.h"
#include "risesman/appearance/smshidx.h"
#include "risesman/core/smqueue.h"
#include "risesman/views/smsview.h"
#include "risesman/views/smsvthumb.h"
#include "risesman/views/smsvupdate.h"
#include "risesman/tree/smupdate.h"
#include "sesman_fixture.h"
#include "sview_scene_fixture.h"

namespace {

using sviewscene::define;

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

RtStatus viewUpdate(void *view, RtNat32 request) { return RiSessionViewUpdate((SessionViewEntity *)view, request); }

// Whether some pixel of an image differs from its first one.
bool hasContent(const RtImage *image) {
    if (!image || !image->data) return false;
    const RtNat32 bytes = (image->bitsPerPixel + 7) / 8;
    const size_t size = (size_t)image->width * image->height * bytes;
    for (size_t i = bytes; i < size; ++i)
        if (image->data[i] != image->data[i % bytes]) return true;
    return false;
}

// Pixels of an RGB image that are clearly blue: the blue squares of the
// checkered walls.
int bluePixels(const RtImage *image) {
    int count = 0;
    for (RtNat32 y = 0; y < image->height; ++y)
        for (RtNat32 x = 0; x < image->width; ++x) {
            const RtNat8 *p = image->data + (size_t)y * image->rowSize + (size_t)x * 3;
            if (p[2] > 60 && p[2] > p[0] + 40) ++count;
        }
    return count;
}

// Pixels of an RGB image that are clearly red.
int redPixels(const RtImage *image) {
    int count = 0;
    for (RtNat32 y = 0; y < image->height; ++y)
        for (RtNat32 x = 0; x < image->width; ++x) {
            const RtNat8 *p = image->data + (size_t)y * image->rowSize + (size_t)x * 3;
            if (p[0] > 100 && p[0] > 2 * p[1] && p[0] > 2 * p[2]) ++count;
        }
    return count;
}

// The brightest channel value of an RGB image.
int brightest(const RtImage *image) {
    int most = 0;
    for (RtNat32 y = 0; y < image->height; ++y)
        for (RtNat32 i = 0; i < image->width * 3; ++i)
            most = std::max(most, (int)image->data[(size_t)y * image->rowSize + i]);
    return most;
}

class RenderedThumbnailTest : public sviewscene::SceneShadersTest {
protected:
    void SetUp() override {
        startWithSceneShaders({RiEntryShaderDatabase, RiEntryView, RiEntryGeometry, RiEntryTransforms,
                               RiEntryPolygons, RiEntryShader, RiEntryWireframe, RiEntryStandardRenderer,
                               RiEntryAdvancedRenderer, RiEntryInterfaces, RiEntrySuperLiteShaders,
                               RiEntryDriver, RiEntryDriverTif});
        if (HasFatalFailure()) return;
        // The views' interface shaders as run-time shader-table entries;
        // harmless when the kit has them.
        for (const char *name : {"unknown view", "pinhole view", "matrix view", "opengl view"})
            if (RtShaderPrototype *p = RiShaderPrototypeFind(RI_SHADER_CLASS_INTERFACE, name))
                RiShaderTableDynamicUpdate(p, 1);
        // The render queue runs the session views' own update.
        RiRenderQueueSetUpdate(viewUpdate, nullptr);
    }
    void TearDown() override {
        RiRenderQueueSetUpdate(nullptr, nullptr);
        SessionManagerTest::TearDown();
    }
};

using SessionViewPreviewRender = RenderedThumbnailTest;

// A material entity of a plain red colour.
RtEntity *redMaterial() {
    RtMaterial *red = RiMaterialCreate();
    RtShader *plain = red ? RiShaderCreate(RI_SHADER_CLASS_COLOUR, "plain") : nullptr;
    if (!plain) {
        if (red) RiMaterialDestroy(red);
        return nullptr;
    }
    RtData colour{};
    colour.type = RI_TYPE_COLOUR;
    colour.u.dv[0] = 0.9, colour.u.dv[1] = 0.1, colour.u.dv[2] = 0.1;
    RiShaderSetArg(plain, "colour", &colour);
    RiMaterialSetShader(red, plain);
    RiShaderDestroy(plain);
    return RiMaterialEntityCreate(text("M"), red);
}

// A light entity put into a studio; false when either cannot be made.
bool addLight(RtEntity *studio, const char *name, RtShader *shader) {
    RtEntity *light = shader ? RiLightEntityCreate(text(name), shader) : nullptr;
    return light && RiEntitySetEntityBody(light, studio, nullptr, 0x40020000u) == RI_OK;
}

// A distant light shining down into the studio scene's room.
RtShader *distantLight() {
    RtShader *distant = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "distant");
    RtData point{};
    point.type = RI_TYPE_POINT;
    point.u.dv[0] = 1, point.u.dv[1] = 0.3, point.u.dv[2] = 1;
    if (distant) RiShaderSetArg(distant, "location", &point);
    return distant;
}

void endThumbnails() {
    // The scenes and their views go while the view kind is still there.
    EXPECT_EQ(RiThumbnailTerminate(&smState->thumbnails), RI_OK);
    EXPECT_EQ(RiThumbnailInitialise(&smState->thumbnails), RI_OK);
}

} // namespace

// The three thumbnails are 48 x 48 pictures of their scenes: the material
// one shows the material's colour on its spheres, the studio one its room
// lit by the studio's light. Rendered under LeakSanitizer, the scenery lists
// of the studio and render-style views must also be freed with the views.
TEST_F(SessionViewPreviewRender, ThumbnailsAre48By48AndNotEmpty) {
    // The scenes' views follow the current session.
    RtEntity *session = RiEntityCreateSessionBody(text("Session"), nullptr);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(RiSesmanCurrentSession(), session);
    RtEntity *material = redMaterial();
    ASSERT_NE(material, nullptr);
    RtEntity *studio = RiLightStudioEntityCreate(text("S"));
    ASSERT_NE(studio, nullptr);
    ASSERT_TRUE(addLight(studio, "L", distantLight()));
    RtShader *vector = RiShaderCreate(0x8C0001u, "vector");
    RtEntity *style = vector ? RiRenderStyleEntityCreate(text("R"), vector) : nullptr;
    ASSERT_NE(style, nullptr);
    struct Case {
        const char *what;
        RtStatus (*render)(RtEntity *, RtImage **);
        RtEntity *entity;
        enum { MATERIAL, NOTHING_RED, ANY } colours;
    };
    const Case cases[] = {
        {"material", [](RtEntity *e, RtImage **slot) { return RiMaterialThumbnailRender(e, 0, slot); }, material, Case::MATERIAL},
        {"studio", RiStudioThumbnailRender, studio, Case::NOTHING_RED},
        {"render style", RiRenderStyleThumbnailRender, style, Case::ANY}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RtImage *image = nullptr;
        ASSERT_EQ(c.render(c.entity, &image), RI_OK);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->bitsPerPixel, 24u);
        EXPECT_EQ(image->width, 48u);
        EXPECT_EQ(image->height, 48u);
        EXPECT_TRUE(hasContent(image));
        // The spheres take up a good part of the material picture, and the
        // checkered wall behind them shows its texture.
        if (c.colours == Case::MATERIAL) {
            EXPECT_GE(redPixels(image), 100);
            EXPECT_GE(bluePixels(image), 50);
        } else if (c.colours == Case::NOTHING_RED) {
            EXPECT_EQ(redPixels(image), 0);
        }
        RiImageDestroy(image);
    }
    RiEntityDestroyBody(material, 0);
    RiEntityDestroyBody(studio, 0);
    RiEntityDestroyBody(style, 0);
    endThumbnails();
}

// A light that cannot be built (its shader has no entry in the shader
// table) leaves the studio's other lights in the picture.
TEST_F(SessionViewPreviewRender, StudioLightThatCannotBeBuiltLeavesTheOthers) {
    define(RI_SHADER_CLASS_LIGHT, "unlisted lamp");
    RtEntity *session = RiEntityCreateSessionBody(text("Session"), nullptr);
    ASSERT_NE(session, nullptr);
    RtEntity *studio = RiLightStudioEntityCreate(text("S"));
    ASSERT_NE(studio, nullptr);
    ASSERT_TRUE(addLight(studio, "Unlisted", RiShaderCreate(RI_SHADER_CLASS_LIGHT, "unlisted lamp")));
    ASSERT_TRUE(addLight(studio, "L", distantLight()));
    ASSERT_TRUE(addLight(studio, "Unlisted too", RiShaderCreate(RI_SHADER_CLASS_LIGHT, "unlisted lamp")));
    RtImage *image = nullptr;
    ASSERT_EQ(RiStudioThumbnailRender(studio, &image), RI_OK);
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(hasContent(image));
    EXPECT_GT(brightest(image), 100);
    RiImageDestroy(image);
    RiEntityDestroyBody(studio, 0);
    endThumbnails();
}

// The lights of the thumbnail scenes have entries in the kit's shader table:
// a light description without one cannot be applied to its kernel light.
TEST_F(SessionViewPreviewRender, KitTableHoldsTheThumbnailLights) {
    for (const char *name : {"ambient", "distant"}) {
        SCOPED_TRACE(name);
        RtShader *light = RiShaderCreate(RI_SHADER_CLASS_LIGHT, name);
        ASSERT_NE(light, nullptr);
        EXPECT_NE(RiShaderGetIndexBody(light), 0u);
        RiShaderDestroy(light);
    }
}
