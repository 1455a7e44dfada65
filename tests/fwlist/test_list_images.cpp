// The pictures of the entity list's items: two image lists (48 and 16
// pixels) kept in step, a class icon made once per kind and shared, a
// thumbnail of an entity's own that replaces only its item's picture, the
// ".." item's own pictures, the widened lists of significant overlays, and
// a failed addition that the list survives.
#include <gtest/gtest.h>

#include <cstdarg>
#include <vector>

#include "list_fixture.h"
#include "quarn/riimage.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfmodule.h"
#include "risesman/tree/smentity.h"

namespace listimagestest {

// Each colour has three different byte values, so a picture with red and blue swapped could not
// pass for the right one.
constexpr uint32_t BLUE = 0x2040C0, RED = 0xD02010, GREEN = 0x10A040;   // 0x00RRGGBB
constexpr unsigned MATERIAL = 3;

// Keeps the ids from 8000 to 8999 in the order they arrive and ignores the rest. Tests expect the
// record to stay empty, or to hold exactly the one notice a provoked failure gives.
struct Notices : RcCallBackHandler {
    std::vector<int32_t> ids;
    int32_t SessionNotifyHandler(RtEntity *, uint32_t, int32_t id, const char *, RtData *, va_list) override {
        if (id >= 8000 && id < 9000) ids.push_back(id);
        return 0;
    }
};

// Returns a new square image that the caller has to hand on: setClassIcon destroys what it is
// given, so each call there needs a fresh image.
RtImage *solidImage(int size, uint32_t colour) {
    RtImage *image = RiImageCreate();
    image->width = image->height = (RtNat32)size;
    EXPECT_EQ(RiImageAllocateData(image), RI_OK);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // Rows are stepped by rowSize, not by 3 * width, so padding at the end of a row does
            // no harm. Pixel x = 2, y = 1 starts at byte rowSize + 6.
            RtNat8 *p = image->data + (size_t)y * image->rowSize + 3 * (size_t)x;
            // The bytes are stored red first: 0x2040C0 becomes 0x20, 0x40, 0xC0.
            p[0] = (RtNat8)(colour >> 16), p[1] = (RtNat8)(colour >> 8), p[2] = (RtNat8)colour;
        }
    return image;
}

class ListImages : public listfixture::FwList {
protected:
    void SetUp() override {
        FwList::SetUp();
        // A failed ASSERT in the base only returns from the base's own SetUp, so without this
        // check the set-up would go on with a half-built fixture.
        if (HasFatalFailure()) return;
        RfApp()->SetCallBackHandler(&notices);
        materialClass = RiEntityClassFromType(MATERIAL);
        ASSERT_NE(materialClass, nullptr);
        for (const char *name : {"Oak", "Pine"}) {
            RtEntity *m = material(name, root());
            ASSERT_NE(m, nullptr);
            materials.push_back(m);
        }
    }
    // Runs even when SetUp gave up early, hence the null checks here and in setClassIcon. The base
    // comes last because the steps before it still use the application and the entity class.
    void TearDown() override {
        // A test that stops between switching failures on and off would otherwise pass them on to
        // the next test.
        WnTestImageListFailAdds(0);
        setClassIcon(nullptr);
        // The handler is a member of this fixture, so the application must let go of it before the
        // fixture is destroyed.
        if (RfApp()) RfApp()->SetCallBackHandler(nullptr);
        WcDeleteTempGdiMap();
        FwList::TearDown();
    }
    // Null clears the icon. An image is used up here: it is destroyed after the set, even if there
    // is no class, and the caller must not touch it again.
    void setClassIcon(RtImage *icon) {
        RtData value{};
        value.type = RI_TYPE_GENERICPTR;
        value.u.ptr = icon;
        if (materialClass) EXPECT_EQ(RiEntityClassSetAttribute(materialClass, 1, &value), RI_OK);
        if (icon) RiImageDestroy(icon);
    }
    static void setThumbnail(RtEntity *entity, RtImage *image) {
        RtData value{};
        value.type = RI_TYPE_GENERICPTR;
        value.u.ptr = image;
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(RiEntitySetVariable(entity, 0x8040u, &value), RI_OK);
    }
    // The pixels of one image of a list (0x00RRGGBB, row-major).
    static std::vector<uint32_t> picture(WnImageList images, int index, int *width = nullptr, int *height = nullptr) {
        int cx = 0, cy = 0;
        EXPECT_TRUE(WnImageList_GetIconSize(images, &cx, &cy));
        if (width) *width = cx;
        if (height) *height = cy;
        // The filler is none of the test colours, so pixels that were never read cannot pass for a
        // drawn picture.
        std::vector<uint32_t> pixels((size_t)cx * cy, 0x123456);
        if (!cx || !cy) return pixels;
        WnDc screen = WnGetDC(nullptr);
        WnDc dc = WnCreateCompatibleDC(screen);
        // Made from the screen, because a new memory DC holds a monochrome bitmap and a bitmap
        // compatible with it would lose the colours.
        WnBitmap bitmap = WnCreateCompatibleBitmap(screen, cx, cy);
        WnReleaseDC(nullptr, screen);
        WnObject old = WnSelectObject(dc, bitmap);
        EXPECT_TRUE(WnImageList_Draw(images, index, dc, 0, 0, WN_ILD_IMAGE)) << index;
        EXPECT_TRUE(WnTestReadDC(dc, 0, 0, cx, cy, pixels.data()));
        // The bitmap must be out of the DC before it can be deleted.
        WnSelectObject(dc, old);
        WnDeleteObject(bitmap);
        WnDeleteDC(dc);
        return pixels;
    }
    // A pixel well inside the square picture, left of any badge column.
    static uint32_t inside(WnImageList images, int index) {
        int cx = 0, cy = 0;
        std::vector<uint32_t> p = picture(images, index, &cx, &cy);
        // The column comes from the height because only the width grows with overlays. At 48 x 48
        // this is row 24, column 12, index 1164; at 58 x 48 it is the same spot at index 1404.
        return p[(size_t)(cy / 2) * cx + cy / 4];
    }
    // Gives the pixels in the same layout as picture(), so whole vectors compare and a wrong size
    // fails too.
    static std::vector<uint32_t> resourcePicture(unsigned id, int size) {
        RcResourceGuard guard;
        WnBitmap bitmap = WnLoadBitmap(nullptr, id);
        EXPECT_NE(bitmap, nullptr);
        std::vector<uint32_t> pixels((size_t)size * size);
        EXPECT_TRUE(WnTestReadBitmap(bitmap, 0, 0, size, size, pixels.data()));
        WnDeleteObject(bitmap);
        return pixels;
    }
    // Also called for its check alone, with the result dropped.
    int counts(RcListCtrl *l) {
        const int large = WnImageList_GetImageCount(l->LargeImageList());
        EXPECT_EQ(WnImageList_GetImageCount(l->SmallImageList()), large) << "the lists keep in step";
        return large;
    }

    Notices notices;
    RtEntityClass *materialClass = nullptr;
    std::vector<RtEntity *> materials;
};

TEST_F(ListImages, AClassIconIsSharedUntilAThumbnailReplacesOneItemsPicture) {
    // Set before the list is made, so that the first fill already finds the class icon.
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
    // One more image in each list, since counts() also compares the two.
    EXPECT_EQ(counts(l), before + 1);
    EXPECT_EQ(inside(l->LargeImageList(), own), RED);
    EXPECT_EQ(inside(l->SmallImageList(), own), RED);
    EXPECT_EQ(inside(l->LargeImageList(), shared), BLUE);

    // Changed again: drawn again in place.
    setThumbnail(materials[0], solidImage(48, GREEN));
    // Only the large list is passed, yet the small picture checked below must turn green as well.
    // Index and count stay, so repeated changes do not make the lists grow.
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
    // Bit 17 asks for the ".." item, which moves Oak to index 1 and Pine to 2.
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
    // As the base picture is not cached, Pine gets an image of its own, equal but under another
    // index.
    EXPECT_NE(imageOf(2), oak);
    counts(l);
    // A rebuild starts the lists afresh.
    l->UpdateControls();
    // One image each for "..", Oak and Pine; images left over from before the rebuild would make
    // it more.
    EXPECT_EQ(counts(l), 3);
}

TEST_F(ListImages, APictureChangeWithoutEntityRefreshesEveryThumbnail) {
    setClassIcon(solidImage(48, BLUE));
    RcListCtrl *l = makeList(1 | bit(17));
    ASSERT_NE(l, nullptr);
    const int up = imageOf(0);
    setThumbnail(materials[0], solidImage(48, RED));
    setThumbnail(materials[1], solidImage(48, GREEN));
    // With a null entity the change goes to all items, so both thumbnails must show up after a
    // single call.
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
    // Bit 28 turns sorting off: the items then follow the container's own order instead of the
    // alphabet, but ".." comes first either way.
    for (uint64_t sortingOff : {uint64_t{0}, bit(28)}) {
        RcListCtrl *l = makeList(1 | sortingOff);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->AddParentItem(), 0u);
        std::vector<std::string> expected = sortingOff ? childNames(root()) : std::vector<std::string>{"Oak", "Pine"};
        expected.insert(expected.begin(), "..");
        EXPECT_EQ(labels(), expected);
        EXPECT_EQ(l->ItemEntity(0), nullptr);
        // This item has no entity and shows the base pictures 530 and 515, not the 546 and 547 of
        // a ".." item made by the list's own fill.
        EXPECT_EQ(picture(l->LargeImageList(), imageOf(0)), resourcePicture(530, 48));
        EXPECT_EQ(picture(l->SmallImageList(), imageOf(0)), resourcePicture(515, 16));
        counts(l);
        l->DestroyWindow();
    }
}

TEST_F(ListImages, OverlaysWidenBothLists) {
    struct Case { uint64_t style; int large, small; };
    // Bit 31 adds 10 pixels to the large width and 3 to the small one (48 to 58, 16 to 19); the
    // heights stay.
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
    // Starts at a value that is not the answer, so the -1 proves that the call wrote it, although
    // it returns success.
    int image = 5;
    EXPECT_EQ(l->ChooseItemImage(materials[0], &image), 0u);
    EXPECT_EQ(image, -1);
    EXPECT_EQ(count(), 2);
}

TEST_F(ListImages, AFailedAdditionGivesANegativeIndexAndTheListGoesOn) {
    setClassIcon(solidImage(48, BLUE));
    RcListCtrl *l = makeList();
    ASSERT_NE(l, nullptr);
    // Has no parent, so the list does not show it and the test must destroy it itself at the end.
    RtEntity *ash = material("Ash", nullptr);
    // A thumbnail of its own forces an addition; with the class icon alone the shared picture
    // would do.
    setThumbnail(ash, solidImage(48, RED));
    // Drops whatever building the list may have reported, so that the comparison below sees only
    // the failure's notice.
    notices.ids.clear();
    WnTestImageListFailAdds(1);
    int image = 0;
    EXPECT_EQ(l->ChooseItemImage(materials[0], &image), 0u) << "a shared picture needs no addition";
    EXPECT_GE(image, 0);
    EXPECT_NE(l->ChooseItemImage(ash, &image), 0u);
    EXPECT_LT(image, 0);
    // Exactly one notice for the failed picture, not one for each of the two lists.
    EXPECT_EQ(notices.ids, std::vector<int32_t>{8014});
    WnTestImageListFailAdds(0);
    // The failure must not leave an image in one list only, or later indices would point to
    // different pictures in the two.
    counts(l);
    RiEntityDestroy(ash);
}

}   // namespace listimagestest
