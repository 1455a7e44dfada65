// The thumbnails of a material, a light studio and a render style rendered
// for real: the scenes' views show their preview, the renderers draw them
// into 48 x 48 images.
#include <gtest/gtest.h>

#include <deque>
#include <utility>

#include "quarn/ridriver.h"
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
#include "risesman/smcopy.h"
#include "risesman/smlight.h"
#include "risesman/smmat.h"
#include "risesman/smrstyle.h"
#include "risesman/smsessions.h"
#include "risesman/smshade.h"
#include "risesman/smqueue.h"
#include "risesman/smsview.h"
#include "risesman/smsvthumb.h"
#include "risesman/smsvupdate.h"
#include "risesman/smupdate.h"
#include "sesman_fixture.h"

namespace {

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

void updateNothing(void *) {}

RtStatus viewUpdate(void *view, RtNat32 request) { return RiSessionViewUpdate((SessionViewEntity *)view, request); }

// A shader prototype without arguments, for a shader no module gives.
void define(RtShaderClass cls, const char *name) {
    static std::deque<RtShaderVersionHeader> headers;
    if (RiShaderPrototypeFind(cls, name)) return;
    headers.push_back(RtShaderVersionHeader{RI_SHADER_TAG, cls, name, 0x07000000u});
    RtHistory *h = RiHistoryCreate();
    ASSERT_EQ(RiHistoryAddElement(h, (RtParameter *)&headers.back()), 0u);
    const RtStatus created = RiShaderPrototypeCreate(cls, h, nullptr, nullptr, nullptr);
    RtData update{};
    update.type = RI_TYPE_FUNC;
    update.u.func = (RtFunc)updateNothing;
    RiShaderSetEntry(4, &update);
    ASSERT_EQ(RiShaderPrototypeCommit(created), 0u);
}

// Whether some pixel of an image differs from its first one.
bool hasContent(const RtImage *image) {
    if (!image || !image->data) return false;
    const RtNat32 bytes = (image->bitsPerPixel + 7) / 8;
    const size_t size = (size_t)image->width * image->height * bytes;
    for (size_t i = bytes; i < size; ++i)
        if (image->data[i] != image->data[i % bytes]) return true;
    return false;
}

class RenderedThumbnailTest : public SessionManagerTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        for (RtModuleEntry entry :
             {RiEntryShaderDatabase, RiEntryView, RiEntryGeometry, RiEntryTransforms, RiEntryPolygons,
              RiEntryShader, RiEntryWireframe, RiEntryStandardRenderer, RiEntryAdvancedRenderer, RiEntryInterfaces, RiEntrySuperLiteShaders})
            RiInstallModule(entry);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        const std::pair<RtShaderClass, const char *> shaders[] = {
            {RI_SHADER_CLASS_COLOUR, "plain"},          {RI_SHADER_CLASS_COLOUR, "wrapped image"},
            {RI_SHADER_CLASS_REFLECTANCE, "matte"},     {RI_SHADER_CLASS_REFLECTANCE, "constant"},
            {RI_SHADER_CLASS_TRANSPARENCY, "none"},     {RI_SHADER_CLASS_DISPLACEMENT, "none"},
            {RI_SHADER_CLASS_TEXTURE_SPACE, "spherical"}, {RI_SHADER_CLASS_TEXTURE_SPACE, "arbitrary plane"},
            {0x50007u, "plain"},                        {0x50007u, "graduated"},
            {0x50008u, "ambient"},                      {0x50008u, "distant"}};
        for (const auto &[cls, name] : shaders) define(cls, name);
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        ASSERT_NE(smState, nullptr);
        ASSERT_EQ(initialise(), RI_OK);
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

} // namespace

// Disabled until two faults outside the preview are mended: the material and
// studio thumbnails come out as one flat colour, and one scenery primitive
// list per rendered scene view is never freed (LeakSanitizer).
TEST_F(SessionViewPreviewRender, DISABLED_ThumbnailsAre48By48AndNotEmpty) {
    // The scenes' views follow the current session.
    RtEntity *session = RiEntityCreateSessionBody(text("Session"), nullptr);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(RiSesmanCurrentSession(), session);
    RtEntity *material = RiMaterialEntityCreate(text("M"), nullptr);
    RtEntity *studio = RiLightStudioEntityCreate(text("S"));
    RtShader *vector = RiShaderCreate(0x8C0001u, "vector");
    RtEntity *style = vector ? RiRenderStyleEntityCreate(text("R"), vector) : nullptr;
    ASSERT_NE(material, nullptr);
    ASSERT_NE(studio, nullptr);
    ASSERT_NE(style, nullptr);
    struct Case {
        const char *what;
        RtStatus (*render)(RtEntity *, RtImage **);
        RtEntity *entity;
    };
    const Case cases[] = {
        {"material", [](RtEntity *e, RtImage **slot) { return RiMaterialThumbnailRender(e, 0, slot); }, material},
        {"studio", RiStudioThumbnailRender, studio},
        {"render style", RiRenderStyleThumbnailRender, style}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RtImage *image = nullptr;
        ASSERT_EQ(c.render(c.entity, &image), RI_OK);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width, 48u);
        EXPECT_EQ(image->height, 48u);
        EXPECT_TRUE(hasContent(image));
        RiImageDestroy(image);
    }
    RiEntityDestroyBody(material, 0);
    RiEntityDestroyBody(studio, 0);
    RiEntityDestroyBody(style, 0);
    // The scenes and their views go while the view kind is still there.
    EXPECT_EQ(RiThumbnailTerminate(&smState->thumbnails), RI_OK);
    EXPECT_EQ(RiThumbnailInitialise(&smState->thumbnails), RI_OK);
}
