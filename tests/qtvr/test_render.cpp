// Movies rendered for real by the wireframe renderer (which draws into the
// in-memory image driver): a box in front of the camera shows in the tiles
// that look towards it and not in those that look away, and in every frame
// of an object movie orbiting it.
#include "qtvr/qtvr_fixture.h"
#include "quarn/ripoly.h"
#include "quarn/rirenwir.h"
#include "quarn/risysref.h"

namespace {

class QtvrRender : public QtvrTest {
protected:
    void SetUp() override {
        QtvrTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryPolygons), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryWireframe), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        // A box of side 4 around the origin, which the view looks at.
        std::vector<std::array<double, 3>> v;
        for (int i = 0; i < 8; ++i) v.push_back({i & 1 ? 2.0 : -2.0, i & 2 ? 2.0 : -2.0, i & 4 ? 2.0 : -2.0});
        const std::vector<RtNat32> counts = {4, 4, 4, 4, 4, 4};
        const std::vector<RtNat32> index = {0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5};
        RtPropertyId id = RI_VERT_WORLD;
        RtData data = makePointer((void *)v.data());
        box = RiPrimitiveCreateMesh(6, nullptr, counts.data(), index.data(), 1, &id, &data);
        ASSERT_NE(box, nullptr);
        void *items[1] = {box};
        scene = RiPrimitiveListCreate(1, items);
        ASSERT_EQ(RiPrimitiveListSet(scene), 0u);
        ASSERT_EQ(set(RI_CONTROL_QTVR_RENDERER, makeNat32(RI_EXECUTE_WIREFRAME, RI_TYPE_ENUM)), 0u);
        // The in-memory image driver stands for the display: current, and
        // drawing into an image of its own.
        image = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(RiDriverSet(image), 0u);
        display = RiImageCreate();
        display->width = 48;
        display->height = 32;
        ASSERT_EQ(RiImageAllocateData(display), 0u);
        RtData target = makePointer(display);
        ASSERT_EQ(RiDriverSetControl(image, RI_CONTROL_DRIVER_IMAGE, &target), 0u);
    }
    // The image driver still draws into the display image.
    void expectDisplayKept() {
        EXPECT_EQ(RiDriverGet(), image);
        RtData v{};
        ASSERT_EQ(RiDriverGetControl(image, RI_CONTROL_DRIVER_IMAGE, &v), 0u);
        EXPECT_EQ(v.u.ptr, (void *)display);
    }
    void TearDown() override {
        RiPrimitiveListSet(nullptr);
        if (scene) RiGenericReferenceDestroy(scene, nullptr);
        if (box) RiPrimitiveDestroy(box);
        QtvrTest::TearDown();
    }
    // The number of samples darker than the white background in the JPEG
    // sample (the renderer draws black lines).
    long litPixels(const std::string &file, RtNat32 width, RtNat32 height) {
        const std::vector<RtNat8> bytes = fileBytes(path(file));
        RtImage *m = RiImageCreate();
        m->width = width;
        m->height = height;
        EXPECT_EQ(RiImageAllocateData(m), 0u);
        long lit = -1;
        if (RiJpegImageDecodeFromMemory(bytes.data(), (RtNat32)bytes.size(), m) == 0) {
            lit = 0;
            for (RtNat32 y = 0; y < height; ++y)
                for (RtNat32 x = 0; x < width * 3; ++x) lit += m->data[(size_t)y * m->rowSize + x] < 128;
        }
        RiImageDestroy(m);
        return lit;
    }
    RtPrim *box = nullptr;
    RtGenericReference *scene = nullptr;
    RtDriver *image = nullptr;
    RtImage *display = nullptr;
};

TEST_F(QtvrRender, PanoramaShowsTheBoxOnlyWhereTheViewLooksAtIt) {
    setView(60.0, 64, 48);
    ASSERT_EQ(setNat(RI_CONTROL_QTVR_STRIP_COUNT, 24), 0u);
    RtNat32 p = 0, q = 0;
    ASSERT_EQ(RiQuickTimeVRCalcPanoramicMovieStripSize(64, 48, 60, 0, &p, &q), 0u);
    ASSERT_EQ(movie(RI_EXECUTE_QTVR_PANORAMIC, "wire.mov"), 0u);
    int rc = 0;
    const std::string json = walk("wire.mov", "tiles", &rc);
    ASSERT_EQ(rc, 0) << json;
    std::vector<long> lit;
    for (int t = 0; t < 24; ++t) lit.push_back(litPixels("tiles/track1_" + std::to_string(t) + ".bin", p, 104));
    // The box spans about 23 degrees seen from 10 away: the first and last
    // tiles (15 degrees each, either side of the start direction) show it,
    // the tiles looking away from it are dark.
    EXPECT_GT(lit[0] + lit[23], 0);
    for (int t = 4; t <= 19; ++t) EXPECT_EQ(lit[t], 0) << t;
    expectDisplayKept();
}

TEST_F(QtvrRender, EveryObjectFrameShowsTheBox) {
    setView(60.0, 48, 32);
    ASSERT_EQ(setNat(RI_CONTROL_QTVR_PAN_STEPS, 6), 0u);
    ASSERT_EQ(setNat(RI_CONTROL_QTVR_TILT_STEPS, 3), 0u);
    ASSERT_EQ(setReal(RI_CONTROL_QTVR_TILT_START, -60), 0u);
    ASSERT_EQ(setReal(RI_CONTROL_QTVR_TILT_END, 60), 0u);
    ASSERT_EQ(movie(RI_EXECUTE_QTVR_OBJECT, "wire.mov"), 0u);
    int rc = 0;
    const std::string json = walk("wire.mov", "frames", &rc);
    ASSERT_EQ(rc, 0) << json;
    ASSERT_EQ(jsonList(json, "sizes").size(), 18u);
    for (int k = 0; k < 18; ++k) EXPECT_GT(litPixels("frames/track1_" + std::to_string(k) + ".bin", 48, 32), 0) << k;
    expectDisplayKept();
    // The last frame was shown on the display as well.
    long ink = 0;
    for (RtNat32 i = 0; i < 48 * 32 * 3; ++i) ink += display->data[i] < 128;
    EXPECT_GT(ink, 0);
}

} // namespace
