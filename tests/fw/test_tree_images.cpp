// The pictures of the entity tree's items: a class icon made once per kind
// and shared, a thumbnail of an entity's own that replaces only its item's
// picture, the one base image of the types outside the images mask, the
// switch to large pictures, and a failed addition that the tree survives.
#include <gtest/gtest.h>

#include <vector>

#include "quarn/riimage.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rftreectrl.h"
#include "entity_images.h"
#include "tree_fixture.h"
#include "risesman/tree/smentity.h"

namespace treeimagestest {

using entityimages::BLUE;
using entityimages::GREEN;
using entityimages::MATERIAL;
using entityimages::RED;
using entityimages::resourcePicture;
using entityimages::setThumbnail;
using entityimages::solidImage;

class TreeImages : public entityimages::MaterialPictures<treefixture::FwTree> {
protected:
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
        return entityimages::picture(tree()->NormalImageList(), index, width, height);
    }
    // A pixel well inside the (square) picture, left of any badge column.
    uint32_t inside(int index) { return entityimages::inside(tree()->NormalImageList(), index); }
    // The base picture's pixels at the size (16 or 48).
    static std::vector<uint32_t> basePicture(int size) { return resourcePicture(size == 16 ? 515 : 530, size); }
    // What the tree shows.
    std::vector<uint32_t> surface() {
        WnUpdateWindow(tree()->m_hWnd);
        WnRect client{};
        EXPECT_TRUE(WnGetClientRect(tree()->m_hWnd, &client));
        std::vector<uint32_t> pixels((size_t)client.right * client.bottom);
        EXPECT_TRUE(WnTestReadSurface(tree()->m_hWnd, 0, 0, client.right, client.bottom, pixels.data()));
        return pixels;
    }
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

    // Large pictures: the shared base image keeps its place, drawn large.
    t->RFM_ModifyStyle(0, RC_TREE_LARGE_IMAGES);
    EXPECT_EQ(t->m_baseImage, base);
    EXPECT_EQ(imageOf(oak), base);
    EXPECT_EQ(imageOf(pine), base);
    EXPECT_EQ(picture(base), basePicture(48));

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
