// The pictures of the entity list's items: two image lists (48 and 16
// pixels) kept in step, a class icon made once per kind and shared, a
// thumbnail of an entity's own that replaces only its item's picture, the
// ".." item's own pictures, the widened lists of significant overlays, and
// a failed addition that the list survives.
#include <gtest/gtest.h>

#include <vector>

#include "fw/entity_images.h"
#include "list_fixture.h"
#include "quarn/riimage.h"
#include "quarnfw/rfmodule.h"
#include "risesman/tree/smentity.h"

namespace listimagestest {

using entityimages::BLUE;
using entityimages::GREEN;
using entityimages::inside;
using entityimages::MATERIAL;
using entityimages::picture;
using entityimages::RED;
using entityimages::resourcePicture;
using entityimages::setThumbnail;
using entityimages::solidImage;

class ListImages : public entityimages::MaterialPictures<listfixture::FwList> {
protected:
    int counts(RcListCtrl *l) {
        const int large = WnImageList_GetImageCount(l->LargeImageList());
        EXPECT_EQ(WnImageList_GetImageCount(l->SmallImageList()), large) << "the lists keep in step";
        return large;
    }
};

TEST_F(ListImages, AClassIconIsSharedUntilAThumbnailReplacesOneItemsPicture) {
    setClassIcon(solidImage(48, BLUE));
    RcListCtrl *l = makeList();
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(count(), 2);
    EXPECT_EQ((WnImageList)l->SendMessage(WN_LVM_GETIMAGELIST, WN_LVSIL_NORMAL), l->LargeImageList());
    EXPECT_EQ((WnImageList)l->SendMessage(WN_LVM_GETIMAGELIST, WN_LVSIL_SMALL), l->SmallImageList());
    const int shared = imageOf(0);
    ASSERT_GE(shared, 0);
    EXPECT_EQ(imageOf(1), shared);
    EXPECT_EQ(l->m_cache[MATERIAL], shared);
    EXPECT_EQ(inside(l->LargeImageList(), shared), BLUE);
    EXPECT_EQ(inside(l->SmallImageList(), shared), BLUE);
    const int before = counts(l);

    // Oak gets a thumbnail: new images for its item alone.
    setThumbnail(materials[0], solidImage(48, RED));
    EXPECT_EQ(l->RFM_EntityChanged(materials[0], 0x4), 0u);
    const int own = imageOf(l->FindItem(materials[0]));
    EXPECT_NE(own, shared);
    EXPECT_EQ(imageOf(l->FindItem(materials[1])), shared);
    EXPECT_EQ(counts(l), before + 1);
    EXPECT_EQ(inside(l->LargeImageList(), own), RED);
    EXPECT_EQ(inside(l->SmallImageList(), own), RED);
    EXPECT_EQ(inside(l->LargeImageList(), shared), BLUE);

    // Changed again: drawn again in place.
    setThumbnail(materials[0], solidImage(48, GREEN));
    EXPECT_EQ(l->UpdateEntityImage(materials[0], l->FindItem(materials[0]), l->LargeImageList(), 1), 0u);
    EXPECT_EQ(imageOf(l->FindItem(materials[0])), own);
    EXPECT_EQ(counts(l), before + 1);
    EXPECT_EQ(inside(l->SmallImageList(), own), GREEN);

    // Without a thumbnail nothing is refreshed; without images nothing at all.
    EXPECT_EQ(l->UpdateEntityImage(materials[1], l->FindItem(materials[1]), l->LargeImageList(), 0), 0u);
    EXPECT_EQ(counts(l), before + 1);
    EXPECT_TRUE(notices.ids.empty());
}

TEST_F(ListImages, TheParentItemHasItsOwnPicturesAndTheBaseFillsIn) {
    RcListCtrl *l = makeList(1 | bit(17));
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(labels().front(), "..");
    const int up = imageOf(0);
    ASSERT_GE(up, 0);
    EXPECT_EQ(picture(l->LargeImageList(), up), resourcePicture(546, 48));
    EXPECT_EQ(picture(l->SmallImageList(), up), resourcePicture(547, 16));
    // No class icon, no thumbnail: the base picture, not cached.
    const int oak = imageOf(1);
    EXPECT_NE(oak, up);
    EXPECT_EQ(picture(l->LargeImageList(), oak), resourcePicture(530, 48));
    EXPECT_EQ(picture(l->SmallImageList(), oak), resourcePicture(515, 16));
    EXPECT_EQ(l->m_cache[MATERIAL], -1);
    EXPECT_NE(imageOf(2), oak);
    counts(l);
    // A rebuild starts the lists afresh.
    l->UpdateControls();
    EXPECT_EQ(counts(l), 3);
}

TEST_F(ListImages, APictureChangeWithoutEntityRefreshesEveryThumbnail) {
    setClassIcon(solidImage(48, BLUE));
    RcListCtrl *l = makeList(1 | bit(17));
    ASSERT_NE(l, nullptr);
    const int up = imageOf(0);
    setThumbnail(materials[0], solidImage(48, RED));
    setThumbnail(materials[1], solidImage(48, GREEN));
    EXPECT_EQ(l->RFM_EntityChanged(nullptr, 0x4), 0u);
    EXPECT_EQ(inside(l->LargeImageList(), imageOf(l->FindItem(materials[0]))), RED);
    EXPECT_EQ(inside(l->SmallImageList(), imageOf(l->FindItem(materials[1]))), GREEN);
    EXPECT_EQ(imageOf(0), up);
    EXPECT_EQ(picture(l->LargeImageList(), up), resourcePicture(546, 48)) << "the \"..\" item keeps its picture";
    counts(l);
    // Other change bits without an entity change nothing.
    EXPECT_EQ(l->RFM_EntityChanged(nullptr, 0x2), 0u);
    EXPECT_TRUE(notices.ids.empty());
}

TEST_F(ListImages, AddParentItemPutsAnItemWithoutEntityFirst) {
    for (uint64_t sortingOff : {uint64_t{0}, bit(28)}) {
        RcListCtrl *l = makeList(1 | sortingOff);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->AddParentItem(), 0u);
        std::vector<std::string> expected = sortingOff ? childNames(root()) : std::vector<std::string>{"Oak", "Pine"};
        expected.insert(expected.begin(), "..");
        EXPECT_EQ(labels(), expected);
        EXPECT_EQ(l->ItemEntity(0), nullptr);
        EXPECT_EQ(picture(l->LargeImageList(), imageOf(0)), resourcePicture(530, 48));
        EXPECT_EQ(picture(l->SmallImageList(), imageOf(0)), resourcePicture(515, 16));
        counts(l);
        l->DestroyWindow();
    }
}

TEST_F(ListImages, OverlaysWidenBothLists) {
    struct Case { uint64_t style; int large, small; };
    for (const Case &c : {Case{0, 48, 16}, Case{bit(31), 58, 19}}) {
        RcListCtrl *l = makeList(1 | c.style);
        ASSERT_NE(l, nullptr);
        int cx = 0, cy = 0;
        EXPECT_TRUE(WnImageList_GetIconSize(l->LargeImageList(), &cx, &cy));
        EXPECT_EQ(cx, c.large);
        EXPECT_EQ(cy, 48);
        EXPECT_TRUE(WnImageList_GetIconSize(l->SmallImageList(), &cx, &cy));
        EXPECT_EQ(cx, c.small);
        EXPECT_EQ(cy, 16);
        l->DestroyWindow();
    }
}

TEST_F(ListImages, HiddenImagesMakeNoLists) {
    RcListCtrl *l = makeList(1);
    ASSERT_NE(l, nullptr);
    widget->ShowEntityImages(0);
    l->UpdateControls();
    EXPECT_EQ(l->LargeImageList(), nullptr);
    EXPECT_EQ(l->SmallImageList(), nullptr);
    int image = 5;
    EXPECT_EQ(l->ChooseItemImage(materials[0], &image), 0u);
    EXPECT_EQ(image, -1);
    EXPECT_EQ(count(), 2);
}

TEST_F(ListImages, AFailedAdditionGivesANegativeIndexAndTheListGoesOn) {
    setClassIcon(solidImage(48, BLUE));
    RcListCtrl *l = makeList();
    ASSERT_NE(l, nullptr);
    RtEntity *ash = material("Ash", nullptr);
    setThumbnail(ash, solidImage(48, RED));
    notices.ids.clear();
    WnTestImageListFailAdds(1);
    int image = 0;
    EXPECT_EQ(l->ChooseItemImage(materials[0], &image), 0u) << "a shared picture needs no addition";
    EXPECT_GE(image, 0);
    EXPECT_NE(l->ChooseItemImage(ash, &image), 0u);
    EXPECT_LT(image, 0);
    EXPECT_EQ(notices.ids, std::vector<int32_t>{8014});
    WnTestImageListFailAdds(0);
    counts(l);
    RiEntityDestroy(ash);
}

}   // namespace listimagestest
