// The pictures of the entity tree's items: a class icon made once per kind
// and shared, a thumbnail of an entity's own that replaces only its item's
// picture, the one base image of the types outside the images mask, the
// switch to large pictures, and a failed addition that the tree survives.
#include <gtest/gtest.h>

#include <cstdarg>
#include <vector>

#include "quarn/riimage.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rftreectrl.h"
#include "tree_fixture.h"
#include "risesman/tree/smentity.h"

namespace treeimagestest {

constexpr uint32_t BLUE = 0x2040C0, RED = 0xD02010, GREEN = 0x10A040;   // 0x00RRGGBB
constexpr unsigned MATERIAL = 3;

struct Notices : RcCallBackHandler {
    std::vector<int32_t> ids;
    int32_t SessionNotifyHandler(RtEntity *, uint32_t, int32_t id, const char *, RtData *, va_list) override {
        ids.push_back(id);
        return 0;
    }
};

// A kernel image of size by size pixels of one colour (0x00RRGGBB).
RtImage *solidImage(int size, uint32_t colour) {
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

class TreeImages : public treefixture::FwTree {
protected:
    void SetUp() override {
        FwTree::SetUp();
        if (HasFatalFailure()) return;
        RfApp()->SetCallBackHandler(&notices);
        materialClass = RiEntityClassFromType(MATERIAL);
        ASSERT_NE(materialClass, nullptr);
        for (const char *name : {"Oak", "Pine"}) {
            RtEntity *m = material(name, root());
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
        FwTree::TearDown();
    }

    // The materials' class icon (the class keeps a copy); null removes it.
    void setClassIcon(RtImage *icon) {
        RtData value{};
        value.type = RI_TYPE_GENERICPTR;
        value.u.ptr = icon;
        if (materialClass) EXPECT_EQ(RiEntityClassSetAttribute(materialClass, 1, &value), RI_OK);
        if (icon) RiImageDestroy(icon);
    }
    // The entity's own thumbnail (the entity keeps the image; null drops it).
    static void setThumbnail(RtEntity *entity, RtImage *image) {
        RtData value{};
        value.type = RI_TYPE_GENERICPTR;
        value.u.ptr = image;
        ASSERT_EQ(RiEntitySetVariable(entity, 0x8040u, &value), RI_OK);
    }
    // The tree over Root, opened.
    RcTreeCtrl *openTree() {
        RcTreeCtrl *t = makeTree();
        EXPECT_NE(t, nullptr);
        if (t) EXPECT_TRUE(expand("Root"));
        return t;
    }

    int imageOf(WnTreeItem item) {
        WnTvItem tvi{};
        tvi.mask = WN_TVIF_HANDLE | WN_TVIF_IMAGE | WN_TVIF_SELECTEDIMAGE;
        tvi.hItem = item;
        EXPECT_TRUE(tree()->SendMessage(WN_TVM_GETITEM, 0, (WnLParam)&tvi));
        EXPECT_EQ(tvi.iImage, tvi.iSelectedImage);
        return tvi.iImage;
    }
    // The pixels of one image of the normal list (0x00RRGGBB, row-major).
    std::vector<uint32_t> picture(int index, int *width = nullptr, int *height = nullptr) {
        WnImageList list = tree()->NormalImageList();
        int cx = 0, cy = 0;
        EXPECT_TRUE(WnImageList_GetIconSize(list, &cx, &cy));
        if (width) *width = cx;
        if (height) *height = cy;
        std::vector<uint32_t> pixels((size_t)cx * cy, 0x123456);
        if (!cx || !cy) return pixels;
        WnDc screen = WnGetDC(nullptr);
        WnDc dc = WnCreateCompatibleDC(screen);
        WnBitmap bitmap = WnCreateCompatibleBitmap(screen, cx, cy);
        WnReleaseDC(nullptr, screen);
        WnObject old = WnSelectObject(dc, bitmap);
        EXPECT_TRUE(WnImageList_Draw(list, index, dc, 0, 0, WN_ILD_IMAGE)) << index;
        EXPECT_TRUE(WnTestReadDC(dc, 0, 0, cx, cy, pixels.data()));
        WnSelectObject(dc, old);
        WnDeleteObject(bitmap);
        WnDeleteDC(dc);
        return pixels;
    }
    // A pixel well inside the (square) picture, left of any badge column.
    uint32_t inside(int index) {
        int cx = 0, cy = 0;
        std::vector<uint32_t> p = picture(index, &cx, &cy);
        return p[(size_t)(cy / 2) * cx + cy / 4];
    }
    static uint32_t insideBase(int size) { return basePicture(size)[(size_t)(size / 2) * size + size / 4]; }
    // The base picture's pixels at the size (16 or 48).
    static std::vector<uint32_t> basePicture(int size) {
        RcResourceGuard guard;
        WnBitmap base = WnLoadBitmap(nullptr, size == 16 ? 515 : 530);
        EXPECT_NE(base, nullptr);
        std::vector<uint32_t> pixels((size_t)size * size);
        EXPECT_TRUE(WnTestReadBitmap(base, 0, 0, size, size, pixels.data()));
        WnDeleteObject(base);
        return pixels;
    }
    // What the tree shows.
    std::vector<uint32_t> surface() {
        WnUpdateWindow(tree()->m_hWnd);
        WnRect client{};
        EXPECT_TRUE(WnGetClientRect(tree()->m_hWnd, &client));
        std::vector<uint32_t> pixels((size_t)client.right * client.bottom);
        EXPECT_TRUE(WnTestReadSurface(tree()->m_hWnd, 0, 0, client.right, client.bottom, pixels.data()));
        return pixels;
    }

    Notices notices;
    RtEntityClass *materialClass = nullptr;
    std::vector<RtEntity *> materials;
};

TEST_F(TreeImages, AClassIconIsSharedUntilAThumbnailReplacesOneItemsPicture) {
    setClassIcon(solidImage(48, BLUE));
    RcTreeCtrl *t = openTree();
    ASSERT_NE(t, nullptr);
    WnTreeItem oak = item("Root/Oak"), pine = item("Root/Pine");
    ASSERT_NE(oak, nullptr);
    ASSERT_NE(pine, nullptr);
    const int shared = imageOf(oak);
    ASSERT_GE(shared, 0);
    EXPECT_EQ(imageOf(pine), shared);
    EXPECT_EQ(t->m_cache[MATERIAL], shared);
    EXPECT_EQ((WnImageList)t->SendMessage(WN_TVM_GETIMAGELIST, WN_TVSIL_NORMAL), t->NormalImageList());
    EXPECT_EQ(inside(shared), BLUE);
    const int count = WnImageList_GetImageCount(t->NormalImageList());

    // Oak gets a thumbnail of its own: a new image for its item alone.
    setThumbnail(materials[0], solidImage(48, RED));
    EXPECT_EQ(t->ReplaceEntityImage(materials[0], oak, t->NormalImageList()), 0u);
    const int own = imageOf(oak);
    EXPECT_GE(own, 0);
    EXPECT_NE(own, shared);
    EXPECT_EQ(imageOf(pine), shared);
    EXPECT_EQ(WnImageList_GetImageCount(t->NormalImageList()), count + 1);
    EXPECT_EQ(inside(own), RED);
    EXPECT_EQ(inside(shared), BLUE) << "the shared picture stays";

    // A changed thumbnail is drawn again in the item's own image.
    setThumbnail(materials[0], solidImage(48, GREEN));
    EXPECT_EQ(t->ReplaceEntityImage(materials[0], oak, t->NormalImageList()), 0u);
    EXPECT_EQ(imageOf(oak), own);
    EXPECT_EQ(WnImageList_GetImageCount(t->NormalImageList()), count + 1);
    EXPECT_EQ(inside(own), GREEN);
    EXPECT_EQ(inside(shared), BLUE);

    // A new item with a thumbnail never takes the cache's place.
    RtEntity *ash = material("Ash", nullptr);
    setThumbnail(ash, solidImage(48, RED));
    int image = -1;
    EXPECT_EQ(t->ChooseItemImage(ash, &image), 0u);
    EXPECT_NE(image, shared);
    EXPECT_EQ(t->m_cache[MATERIAL], shared);
    EXPECT_EQ(inside(image), RED);
    RiEntityDestroy(ash);

    // Hidden entity images: nothing is replaced.
    t->m_style &= ~RC_TREE_ENTITY_IMAGES;
    EXPECT_EQ(t->ReplaceEntityImage(materials[0], oak, t->NormalImageList()), 2u);
    EXPECT_TRUE(notices.ids.empty());
}

TEST_F(TreeImages, TypesOutsideTheImagesMaskShareTheBaseImage) {
    setClassIcon(solidImage(48, BLUE));
    setThumbnail(materials[0], solidImage(48, RED));
    RcTreeCtrl *t = makeTree();
    ASSERT_NE(t, nullptr);
    const RtInt32 directories[] = {(RtInt32)RiEntityGetType(root(), nullptr)};
    t->m_imagesMask = RiEntityMaskOperation(RI_ENTITY_MASK_ALL, 1, 1, directories);
    t->UpdateControls(0);
    ASSERT_TRUE(expand("Root"));
    WnTreeItem oak = item("Root/Oak"), pine = item("Root/Pine");
    const int base = imageOf(oak);
    ASSERT_GE(base, 0);
    EXPECT_EQ(imageOf(pine), base);
    EXPECT_EQ(t->m_baseImage, base);
    EXPECT_NE(imageOf(item("Root")), base) << "the directory has a base picture of its own";
    EXPECT_EQ(t->m_cache[MATERIAL], -1);
    EXPECT_EQ(picture(base), basePicture(16));
    EXPECT_EQ(t->ReplaceEntityImage(materials[0], oak, t->NormalImageList()), 2u) << "outside the mask";
    EXPECT_EQ(imageOf(oak), base);

    // Resetting drops the list and every shared index.
    t->ResetImages();
    EXPECT_EQ(t->NormalImageList(), nullptr);
    EXPECT_EQ(t->SendMessage(WN_TVM_GETIMAGELIST, WN_TVSIL_NORMAL), 0);
    EXPECT_EQ(t->m_baseImage, -1);
    for (int k = 0; k < 26; ++k) EXPECT_EQ(t->m_cache[k], -1) << k;
}

TEST_F(TreeImages, LargePicturesFollowTheToggle) {
    setClassIcon(solidImage(48, BLUE));
    setThumbnail(materials[1], solidImage(48, RED));
    struct Case { uint64_t overlays; int smallWidth, largeWidth; };
    const Case cases[] = {{0, 16, 48}, {RC_TREE_OVERLAYS, 19, 58}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.overlays ? "overlays" : "plain");
        RcTreeCtrl *t = openTree();
        ASSERT_NE(t, nullptr);
        t->RFM_ModifyStyle(RC_TREE_OVERLAYS, c.overlays);
        ASSERT_TRUE(expand("Root"));

        // Hidden images: only the sizes change; nothing on the screen does.
        t->RFM_ModifyStyle(RC_TREE_ENTITY_IMAGES, 0);
        ASSERT_TRUE(expand("Root"));
        const std::vector<uint32_t> before = surface();
        t->RFM_ModifyStyle(0, RC_TREE_LARGE_IMAGES);
        EXPECT_TRUE(t->HasStyle(RC_TREE_LARGE_IMAGES));
        EXPECT_EQ(t->ImageWidth(), 48);
        EXPECT_EQ(t->ImageHeight(), 48);
        EXPECT_EQ(t->NormalImageList(), nullptr);
        EXPECT_EQ(t->SendMessage(WN_TVM_GETIMAGELIST, WN_TVSIL_NORMAL), 0);
        EXPECT_EQ(surface(), before);

        // Shown again: the pictures are made at 48 pixels.
        t->RFM_ModifyStyle(0, RC_TREE_ENTITY_IMAGES);
        ASSERT_TRUE(expand("Root"));
        WnTreeItem oak = item("Root/Oak"), pine = item("Root/Pine");
        int cx = 0, cy = 0;
        const std::vector<uint32_t> large = picture(imageOf(oak), &cx, &cy);
        EXPECT_EQ(cx, c.largeWidth);
        EXPECT_EQ(cy, 48);
        EXPECT_EQ(large[(size_t)47 * cx + 47], BLUE) << "the icon fills the 48 pixels";
        EXPECT_EQ(inside(imageOf(item("Root"))), insideBase(48));

        // Back to small with the items in place: every item keeps its picture.
        WnImageList old = t->NormalImageList();
        t->RFM_ModifyStyle(RC_TREE_LARGE_IMAGES, 0);
        EXPECT_FALSE(t->HasStyle(RC_TREE_LARGE_IMAGES));
        EXPECT_EQ(t->ImageWidth(), 16);
        EXPECT_NE(t->NormalImageList(), old);
        EXPECT_EQ(WnImageList_GetImageCount(old), -1) << "the old list is gone";
        EXPECT_EQ((WnImageList)t->SendMessage(WN_TVM_GETIMAGELIST, WN_TVSIL_NORMAL), t->NormalImageList());
        picture(imageOf(oak), &cx, &cy);
        EXPECT_EQ(cx, c.smallWidth);
        EXPECT_EQ(cy, 16);
        EXPECT_EQ(inside(imageOf(oak)), BLUE);
        EXPECT_EQ(inside(imageOf(pine)), RED);
        EXPECT_EQ(inside(imageOf(item("Root"))), insideBase(16));
        destroyTree();
    }
    EXPECT_TRUE(notices.ids.empty());
}

TEST_F(TreeImages, AFailedAdditionGivesANegativeIndexAndTheTreeGoesOn) {
    setClassIcon(solidImage(48, BLUE));
    RcTreeCtrl *t = openTree();
    ASSERT_NE(t, nullptr);
    RtEntity *ash = material("Ash", nullptr);
    setThumbnail(ash, solidImage(48, RED));
    notices.ids.clear();

    WnTestImageListFailAdds(1);
    int image = 0;
    EXPECT_EQ(t->ChooseItemImage(materials[0], &image), 0u) << "a shared picture needs no addition";
    EXPECT_GE(image, 0);
    EXPECT_NE(t->ChooseItemImage(ash, &image), 0u);
    EXPECT_LT(image, 0);
    EXPECT_EQ(notices.ids, std::vector<int32_t>{8015});

    // The tree goes on: a failed item still appears, the next picture is
    // added, and the failed item gets one when its entity changes.
    notices.ids.clear();
    WnTestImageListFailAdds(1);
    EXPECT_EQ(t->TreeAdd(ash, item("Root"), WN_TVI_SORT), 0u);
    WnTreeItem added = item("Root/Ash");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(notices.ids, std::vector<int32_t>{8015});
    notices.ids.clear();
    EXPECT_EQ(t->ReplaceEntityImage(ash, added, t->NormalImageList()), 0u);
    EXPECT_GE(imageOf(added), 0);
    EXPECT_EQ(inside(imageOf(added)), RED);
    EXPECT_EQ(t->ChooseItemImage(ash, &image), 0u);
    EXPECT_GE(image, 0);
    EXPECT_TRUE(notices.ids.empty());
}

}   // namespace treeimagestest
