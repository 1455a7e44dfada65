// The pictures of the entity tree's items: a class icon made once per kind
// and shared, a thumbnail of an entity's own that replaces only its item's
// picture, the one base image of the types outside the images mask, the
// switch to large pictures, and a failed addition that the tree survives.
#include <gtest/gtest.h>

#include <cstdarg>
#include <vector>

#include "fw_app_fixture.h"
#include "quarn/riimage.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rftreectrl.h"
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

class TreeImages : public FwApplication {
protected:
    void SetUp() override {
        FwApplication::SetUp();
        RfApp()->SetCallBackHandler(&notices);
        ASSERT_TRUE(parent.CreateEx(0, nullptr, "parent", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 300, 300, nullptr, 0));
        tree = new RcTreeCtrl;
        ASSERT_TRUE(tree->Create(WN_WC_TREEVIEW, "", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 280, 280}, &parent, 7));
        tree->m_style |= RC_TREE_ENTITY_IMAGES;
        materialClass = RiEntityClassFromType(MATERIAL);
        ASSERT_NE(materialClass, nullptr);
        for (const char *name : {"Oak", "Pine", "Ash"}) {
            RtEntity *m = RiEntityCreateMaterial(name, nullptr);
            ASSERT_NE(m, nullptr);
            ASSERT_EQ(RiEntityGetType(m, nullptr), MATERIAL);
            materials.push_back(m);
        }
    }
    void TearDown() override {
        if (parent.m_hWnd) parent.DestroyWindow();   // the tree goes with its window
        setClassIcon(nullptr);
        for (RtEntity *m : materials) RiEntityDestroy(m);
        WnTestImageListFailAdds(0);
        if (RfApp()) RfApp()->SetCallBackHandler(nullptr);
        WcDeleteTempGdiMap();
        FwApplication::TearDown();
    }

    // The materials' class icon (a copy is kept); null removes it.
    void setClassIcon(RtImage *icon) {
        RtData value{};
        value.type = RI_TYPE_GENERICPTR;
        value.u.ptr = icon;
        if (materialClass) EXPECT_EQ(RiEntityClassSetAttribute(materialClass, 1, &value), RI_OK);
        if (icon) RiImageDestroy(icon);
    }
    // The entity's own thumbnail (the entity keeps the image).
    void setThumbnail(RtEntity *entity, RtImage *image) {
        RtData value{};
        value.type = RI_TYPE_GENERICPTR;
        value.u.ptr = image;
        ASSERT_EQ(RiEntitySetVariable(entity, 0x8040u, &value), RI_OK);
    }

    // An item for the entity at the end of the top level, pictured as a
    // new item is.
    WnTreeItem addItem(RtEntity *entity, RtStatus *status = nullptr) {
        int image = -1;
        const RtStatus chosen = tree->ChooseItemImage(entity, &image);
        if (status) *status = chosen;
        WnTvInsertStruct insert{};
        insert.hParent = WN_TVI_ROOT;
        insert.hInsertAfter = WN_TVI_LAST;
        insert.item.mask = WN_TVIF_TEXT | WN_TVIF_PARAM | WN_TVIF_IMAGE | WN_TVIF_SELECTEDIMAGE;
        insert.item.pszText = (char *)"item";
        insert.item.iImage = insert.item.iSelectedImage = image;
        insert.item.lParam = (WnLParam)entity;
        return (WnTreeItem)tree->SendMessage(WN_TVM_INSERTITEM, 0, (WnLParam)&insert);
    }
    int imageOf(WnTreeItem item) {
        WnTvItem tvi{};
        tvi.mask = WN_TVIF_HANDLE | WN_TVIF_IMAGE | WN_TVIF_SELECTEDIMAGE;
        tvi.hItem = item;
        EXPECT_TRUE(tree->SendMessage(WN_TVM_GETITEM, 0, (WnLParam)&tvi));
        EXPECT_EQ(tvi.iImage, tvi.iSelectedImage);
        return tvi.iImage;
    }
    // The pixels of one image of the normal list (0x00RRGGBB, row-major).
    std::vector<uint32_t> picture(int index, int *width = nullptr, int *height = nullptr) {
        WnImageList list = tree->NormalImageList();
        int cx = 0, cy = 0;
        EXPECT_TRUE(WnImageList_GetIconSize(list, &cx, &cy));
        if (width) *width = cx;
        if (height) *height = cy;
        std::vector<uint32_t> pixels((size_t)cx * cy, 0x123456);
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
    uint32_t centre(int index) {
        int cx = 0, cy = 0;
        std::vector<uint32_t> p = picture(index, &cx, &cy);
        return p[(size_t)(cy / 2) * cx + cx / 4];
    }
    // The base picture's pixels at the size (16 or 48).
    std::vector<uint32_t> basePicture(int size) {
        RcResourceGuard guard;
        WnBitmap base = WnLoadBitmap(nullptr, size == 16 ? 515 : 530);
        EXPECT_NE(base, nullptr);
        std::vector<uint32_t> pixels((size_t)size * size);
        EXPECT_TRUE(WnTestReadBitmap(base, 0, 0, size, size, pixels.data()));
        WnDeleteObject(base);
        return pixels;
    }

    Notices notices;
    WcWnd parent;
    RcTreeCtrl *tree = nullptr;
    RtEntityClass *materialClass = nullptr;
    std::vector<RtEntity *> materials;
};

TEST_F(TreeImages, AClassIconIsSharedUntilAThumbnailReplacesOneItemsPicture) {
    setClassIcon(solidImage(48, BLUE));
    WnTreeItem oak = addItem(materials[0]), pine = addItem(materials[1]);
    ASSERT_NE(oak, nullptr);
    ASSERT_NE(pine, nullptr);
    const int shared = imageOf(oak);
    ASSERT_GE(shared, 0);
    EXPECT_EQ(imageOf(pine), shared);
    EXPECT_EQ(tree->m_cache[MATERIAL], shared);
    EXPECT_EQ(WnImageList_GetImageCount(tree->NormalImageList()), 1) << "the icon was converted once";
    EXPECT_EQ((WnImageList)tree->SendMessage(WN_TVM_GETIMAGELIST, WN_TVSIL_NORMAL), tree->NormalImageList());
    EXPECT_EQ(centre(shared), BLUE);

    // Oak gets a thumbnail of its own: a new image for its item alone.
    setThumbnail(materials[0], solidImage(48, RED));
    EXPECT_EQ(tree->ReplaceEntityImage(materials[0], oak, tree->NormalImageList()), 0u);
    const int own = imageOf(oak);
    EXPECT_GE(own, 0);
    EXPECT_NE(own, shared);
    EXPECT_EQ(imageOf(pine), shared);
    EXPECT_EQ(centre(own), RED);
    EXPECT_EQ(centre(shared), BLUE) << "the shared picture stays";

    // A changed thumbnail is drawn again in the item's own image.
    setThumbnail(materials[0], solidImage(48, GREEN));
    const int count = WnImageList_GetImageCount(tree->NormalImageList());
    EXPECT_EQ(tree->ReplaceEntityImage(materials[0], oak, tree->NormalImageList()), 0u);
    EXPECT_EQ(imageOf(oak), own);
    EXPECT_EQ(WnImageList_GetImageCount(tree->NormalImageList()), count);
    EXPECT_EQ(centre(own), GREEN);
    EXPECT_EQ(centre(shared), BLUE);

    // A new item with a thumbnail never takes the cache's place.
    setThumbnail(materials[2], solidImage(48, RED));
    WnTreeItem ash = addItem(materials[2]);
    EXPECT_NE(imageOf(ash), shared);
    EXPECT_EQ(tree->m_cache[MATERIAL], shared);
    EXPECT_EQ(centre(imageOf(ash)), RED);

    // Hidden entity images: nothing to replace.
    tree->m_style &= ~RC_TREE_ENTITY_IMAGES;
    EXPECT_EQ(tree->ReplaceEntityImage(materials[0], oak, tree->NormalImageList()), 2u);
    EXPECT_TRUE(notices.ids.empty());
}

TEST_F(TreeImages, TypesOutsideTheImagesMaskShareTheBaseImage) {
    setClassIcon(solidImage(48, BLUE));
    const RtInt32 folders[] = {4};
    tree->m_imagesMask = RiEntityMaskOperation(RI_ENTITY_MASK_ALL, 1, 1, folders);
    setThumbnail(materials[0], solidImage(48, RED));
    WnTreeItem oak = addItem(materials[0]), pine = addItem(materials[1]);
    const int base = imageOf(oak);
    ASSERT_GE(base, 0);
    EXPECT_EQ(imageOf(pine), base);
    EXPECT_EQ(tree->m_baseImage, base);
    EXPECT_EQ(tree->m_cache[MATERIAL], -1);
    EXPECT_EQ(WnImageList_GetImageCount(tree->NormalImageList()), 1);
    EXPECT_EQ(picture(base), basePicture(16));
    EXPECT_EQ(tree->ReplaceEntityImage(materials[0], oak, tree->NormalImageList()), 2u) << "outside the mask";
    EXPECT_EQ(imageOf(oak), base);

    // Resetting drops the list and every shared index.
    tree->ResetImages();
    EXPECT_EQ(tree->NormalImageList(), nullptr);
    EXPECT_EQ(tree->SendMessage(WN_TVM_GETIMAGELIST, WN_TVSIL_NORMAL), 0);
    EXPECT_EQ(tree->m_baseImage, -1);
    for (int k = 0; k < 26; ++k) EXPECT_EQ(tree->m_cache[k], -1) << k;
}

TEST_F(TreeImages, LargePicturesFollowTheToggle) {
    setClassIcon(solidImage(48, BLUE));
    struct Case { bool overlays; int smallWidth, largeWidth; };
    const Case cases[] = {{false, 16, 48}, {true, 19, 58}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.overlays ? "overlays" : "plain");
        tree->SendMessage(WN_TVM_DELETEITEM, 0, (WnLParam)WN_TVI_ROOT);
        tree->ResetImages();
        tree->m_imageWidth = tree->m_imageHeight = 16;
        tree->m_style = (tree->m_style & ~RC_TREE_OVERLAYS) | (c.overlays ? RC_TREE_OVERLAYS : 0);

        // Hidden images: only the sizes change, no list appears.
        tree->m_style &= ~RC_TREE_ENTITY_IMAGES;
        EXPECT_EQ(tree->ToggleLargeImages(), 0u);
        EXPECT_EQ(tree->ImageWidth(), 48);
        EXPECT_EQ(tree->ImageHeight(), 48);
        EXPECT_EQ(tree->NormalImageList(), nullptr);
        EXPECT_EQ(tree->SendMessage(WN_TVM_GETIMAGELIST, WN_TVSIL_NORMAL), 0);

        // Shown again: the pictures are made at 48 pixels.
        tree->m_style |= RC_TREE_ENTITY_IMAGES;
        WnTreeItem oak = addItem(materials[0]);
        int cx = 0, cy = 0;
        const std::vector<uint32_t> large = picture(imageOf(oak), &cx, &cy);
        EXPECT_EQ(cx, c.largeWidth);
        EXPECT_EQ(cy, 48);
        EXPECT_EQ(large[(size_t)47 * cx + 47], BLUE) << "the whole 48 pixels are the icon";

        // Back to small with items in place: every item keeps a right picture.
        setThumbnail(materials[1], solidImage(48, RED));
        WnTreeItem pine = addItem(materials[1]);
        WnImageList before = tree->NormalImageList();
        EXPECT_EQ(tree->ToggleLargeImages(), 0u);
        EXPECT_NE(tree->NormalImageList(), before);
        EXPECT_EQ((WnImageList)tree->SendMessage(WN_TVM_GETIMAGELIST, WN_TVSIL_NORMAL), tree->NormalImageList());
        EXPECT_EQ(WnImageList_GetImageCount(before), -1) << "the old list is gone";
        picture(imageOf(oak), &cx, &cy);
        EXPECT_EQ(cx, c.smallWidth);
        EXPECT_EQ(cy, 16);
        EXPECT_EQ(centre(imageOf(oak)), BLUE);
        EXPECT_EQ(centre(imageOf(pine)), RED);
        setThumbnail(materials[1], nullptr);
    }
    EXPECT_TRUE(notices.ids.empty());
}

TEST_F(TreeImages, AFailedAdditionGivesANegativeIndexAndTheTreeGoesOn) {
    setClassIcon(solidImage(48, BLUE));
    addItem(materials[2]);   // makes the list
    notices.ids.clear();
    WnTestImageListFailAdds(1);
    RtStatus status = 0;
    WnTreeItem oak = addItem(materials[0], &status);   // the cache is filled: no addition
    EXPECT_EQ(status, 0u);
    EXPECT_GE(imageOf(oak), 0);
    setThumbnail(materials[1], solidImage(48, RED));
    WnTreeItem pine = addItem(materials[1], &status);
    EXPECT_NE(status, 0u);
    ASSERT_NE(pine, nullptr) << "the item is there all the same";
    EXPECT_LT(imageOf(pine), 0);
    EXPECT_EQ(notices.ids, std::vector<int32_t>{8015});

    // The tree goes on: the next picture is added, and the failed item
    // gets one when its entity changes.
    notices.ids.clear();
    EXPECT_EQ(tree->ReplaceEntityImage(materials[1], pine, tree->NormalImageList()), 0u);
    EXPECT_GE(imageOf(pine), 0);
    EXPECT_EQ(centre(imageOf(pine)), RED);
    EXPECT_TRUE(notices.ids.empty());
}

}   // namespace treeimagestest
