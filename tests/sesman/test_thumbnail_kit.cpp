// Thumbnails with the kit started: every module of the kernel runs and the
// kit's shader table is loaded, so the scenes take their shaders from the
// table as a host sees them. The material picture stands before the
// background of its scene (shader-table entries 88 and 406), the studio
// picture in its lit room: neither leaves its corners black.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "quarn/riimage.h"
#include "quarn/rimaterial.h"
#include "quarn/rigeom.h"
#include "quarn/ripoly.h"
#include "quarn/rishaddb.h"
#include "quarn/rixform.h"
#include "quarn/rishader.h"
#include "risesman/appearance/smmat.h"
#include "risesman/tree/smcopy.h"
#include "risesman/appearance/smshade.h"
#include "risesman/core/smqueue.h"
#include "risesman/core/smsessions.h"
#include "risesman/scene/smlight.h"
#include "risesman/views/smsview.h"
#include "risesman/views/smsvthumb.h"
#include "risesman/views/smsvupdate.h"
#include "sesman_fixture.h"

namespace kit_thumbnail_test {

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

RtStatus renderNow(void *view, RtNat32 request) { return RiSessionViewUpdate((SessionViewEntity *)view, request); }

// The brightest channel of the 3 x 3 pixels at one corner of an RGB image.
int cornerBrightness(const RtImage *image, bool right, bool bottom) {
    int most = 0;
    for (RtNat32 dy = 0; dy < 3; ++dy)
        for (RtNat32 dx = 0; dx < 3; ++dx) {
            const RtNat32 x = right ? image->width - 1 - dx : dx;
            const RtNat32 y = bottom ? image->height - 1 - dy : dy;
            const RtNat8 *p = image->data + (size_t)y * image->rowSize + (size_t)x * 3;
            most = std::max({most, (int)p[0], (int)p[1], (int)p[2]});
        }
    return most;
}

class KitThumbnailTest : public SessionManagerTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(startKit(0));
        RiRenderQueueSetUpdate(renderNow, nullptr);
    }
    void TearDown() override {
        RiRenderQueueSetUpdate(nullptr, nullptr);
        SessionManagerTest::TearDown();
    }
};

TEST_F(KitThumbnailTest, MaterialAndStudioPicturesHaveNoBlackCorners) {
    RtEntity *session = RiEntityCreateSessionBody(text("Session"), nullptr);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(RiSesmanCurrentSession(), session);
    RtEntity *material = RiMaterialEntityCreate(text("Material"), nullptr);
    ASSERT_NE(material, nullptr);
    RtEntity *studio = smState->lights.lights.defaultStudio;
    ASSERT_NE(studio, nullptr);
    struct Case {
        const char *what;
        RtStatus (*render)(RtEntity *, RtImage **);
        RtEntity *entity;
        int cornerAtLeast; // the brightest channel near each corner
    };
    const Case cases[] = {
        // Past the quads the material scene shows its background: the
        // white "plain" shader that the "ray cube" sends primary rays to.
        {"material", [](RtEntity *e, RtImage **slot) { return RiMaterialThumbnailRender(e, 0, slot); }, material,
         200},
        // The studio's room fills its picture: walls lit by the studio.
        {"studio", RiStudioThumbnailRender, studio, 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RtImage *image = nullptr;
        ASSERT_EQ(c.render(c.entity, &image), RI_OK);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->bitsPerPixel, 24u);
        ASSERT_EQ(image->width, 48u);
        ASSERT_EQ(image->height, 48u);
        for (bool right : {false, true})
            for (bool bottom : {false, true})
                EXPECT_GE(cornerBrightness(image, right, bottom), c.cornerAtLeast) << (bottom ? "bottom " : "top ")
                                                                      << (right ? "right" : "left");
        RiImageDestroy(image);
    }
    RiEntityDestroyBody(material, 0);
}

// A material's image is made with no session open: the material scene's view
// shows its own scene, so it renders without a session's model. The entity
// then holds a 48 x 48 picture of many colours (the checkered walls, the
// lit sphere and the graduated background).
TEST_F(KitThumbnailTest, AMaterialsImageIsMadeWithNoSessionOpen) {
    ASSERT_EQ(RiSesmanCurrentSession(), nullptr);
    RtEntity *material = RiMaterialEntityCreate(text("Material"), nullptr);
    ASSERT_NE(material, nullptr);
    ASSERT_EQ(RiEntityAction(material, 0x8001u), RI_OK);
    RtData icon{};
    ASSERT_EQ(RiEntityGetVariable(material, 0x8040u, &icon), RI_OK);
    const auto *image = (const RtImage *)icon.u.ptr;
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 48u);
    EXPECT_EQ(image->height, 48u);
    ASSERT_EQ(image->bitsPerPixel, 24u);
    std::set<RtNat32> colours;
    for (RtNat32 y = 0; y < image->height; ++y)
        for (RtNat32 x = 0; x < image->width; ++x) {
            const RtNat8 *p = image->data + (size_t)y * image->rowSize + (size_t)x * 3;
            colours.insert((RtNat32)p[0] << 16 | (RtNat32)p[1] << 8 | p[2]);
        }
    EXPECT_GT(colours.size(), 16u);
    RiEntityDestroyBody(material, 0);
}

} // namespace kit_thumbnail_test
