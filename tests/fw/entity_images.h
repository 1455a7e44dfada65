// Pictures of the entity views' items (the entity tree and the entity list):
// kernel images of one colour, the material class's icon and an entity's
// own thumbnail, the pixels of an image list's image and of a resource
// bitmap, and a fixture mixin over a view fixture with two materials "Oak"
// and "Pine" under its root, recording the framework's own notices.
#ifndef QUARN_TESTS_FW_ENTITY_IMAGES_H
#define QUARN_TESTS_FW_ENTITY_IMAGES_H

#include <gtest/gtest.h>

#include <cstdarg>
#include <vector>

#include "quarn/riimage.h"
#include "quarn/risesman.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfmodule.h"
#include "quarnwin.h"
#include "quarnwincls.h"
#include "risesman/tree/smentity.h"

namespace entityimages {

constexpr uint32_t BLUE = 0x2040C0, RED = 0xD02010, GREEN = 0x10A040;   // 0x00RRGGBB
constexpr unsigned MATERIAL = 3;

// Records the framework's own notices (ids 8000 to 8999).
struct Notices : RcCallBackHandler {
    std::vector<int32_t> ids;
    int32_t SessionNotifyHandler(RtEntity *, uint32_t, int32_t id, const char *, RtData *, va_list) override {
        if (id >= 8000 && id < 9000) ids.push_back(id);
        return 0;
    }
};

// A kernel image of size by size pixels of one colour (0x00RRGGBB).
inline RtImage *solidImage(int size, uint32_t colour) {
    RtImage *image = RiImageCreate();
    image->width = image->height = (RtNat32)size;
    EXPECT_EQ(RiImageAllocateData(image), RI_OK);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            RtNat8 *p = image->data + (size_t)y * image->rowSize + 3 * (size_t)x;
            p[0] = (RtNat8)(colour >> 16), p[1] = (RtNat8)(colour >> 8), p[2] = (RtNat8)colour;
        }
    return image;
}

// The entity's own thumbnail (the entity keeps the image; null drops it).
inline void setThumbnail(RtEntity *entity, RtImage *image) {
    RtData value{};
    value.type = RI_TYPE_GENERICPTR;
    value.u.ptr = image;
    ASSERT_EQ(RiEntitySetVariable(entity, 0x8040u, &value), RI_OK);
}

// The pixels of one image of a list (0x00RRGGBB, row-major), with its size.
inline std::vector<uint32_t> picture(WnImageList images, int index, int *width = nullptr, int *height = nullptr) {
    int cx = 0, cy = 0;
    EXPECT_TRUE(WnImageList_GetIconSize(images, &cx, &cy));
    if (width) *width = cx;
    if (height) *height = cy;
    std::vector<uint32_t> pixels((size_t)cx * cy, 0x123456);
    if (!cx || !cy) return pixels;
    WnDc screen = WnGetDC(nullptr);
    WnDc dc = WnCreateCompatibleDC(screen);
    WnBitmap bitmap = WnCreateCompatibleBitmap(screen, cx, cy);
    WnReleaseDC(nullptr, screen);
    WnObject old = WnSelectObject(dc, bitmap);
    EXPECT_TRUE(WnImageList_Draw(images, index, dc, 0, 0, WN_ILD_IMAGE)) << index;
    EXPECT_TRUE(WnTestReadDC(dc, 0, 0, cx, cy, pixels.data()));
    WnSelectObject(dc, old);
    WnDeleteObject(bitmap);
    WnDeleteDC(dc);
    return pixels;
}

// A pixel well inside the (square) picture, left of any badge column.
inline uint32_t inside(WnImageList images, int index) {
    int cx = 0, cy = 0;
    std::vector<uint32_t> p = picture(images, index, &cx, &cy);
    return p[(size_t)(cy / 2) * cx + cy / 4];
}

// The pixels of the framework's bitmap resource id, size by size.
inline std::vector<uint32_t> resourcePicture(unsigned id, int size) {
    RcResourceGuard guard;
    WnBitmap bitmap = WnLoadBitmap(nullptr, id);
    EXPECT_NE(bitmap, nullptr);
    std::vector<uint32_t> pixels((size_t)size * size);
    EXPECT_TRUE(WnTestReadBitmap(bitmap, 0, 0, size, size, pixels.data()));
    WnDeleteObject(bitmap);
    return pixels;
}

// A view fixture (with material() and root()) with two materials under its
// root, the framework's notices recorded and the material class's icon
// settable; every test ends with the image lists' additions working again
// and the class without icon.
template <class View>
class MaterialPictures : public View {
protected:
    void SetUp() override {
        View::SetUp();
        if (this->HasFatalFailure()) return;
        RfApp()->SetCallBackHandler(&notices);
        materialClass = RiEntityClassFromType(MATERIAL);
        ASSERT_NE(materialClass, nullptr);
        for (const char *name : {"Oak", "Pine"}) {
            RtEntity *m = this->material(name, this->root());
            ASSERT_NE(m, nullptr);
            ASSERT_EQ(RiEntityGetType(m, nullptr), MATERIAL);
            materials.push_back(m);
        }
    }
    void TearDown() override {
        WnTestImageListFailAdds(0);
        setClassIcon(nullptr);
        if (RfApp()) RfApp()->SetCallBackHandler(nullptr);
        WcDeleteTempGdiMap();
        View::TearDown();
    }

    // The materials' class icon (the class keeps a copy); null removes it.
    void setClassIcon(RtImage *icon) {
        RtData value{};
        value.type = RI_TYPE_GENERICPTR;
        value.u.ptr = icon;
        if (materialClass) EXPECT_EQ(RiEntityClassSetAttribute(materialClass, 1, &value), RI_OK);
        if (icon) RiImageDestroy(icon);
    }

    Notices notices;
    RtEntityClass *materialClass = nullptr;
    std::vector<RtEntity *> materials;   // Oak, Pine
};

}   // namespace entityimages

#endif
