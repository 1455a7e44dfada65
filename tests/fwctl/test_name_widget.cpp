// The name widget (kind 18): the placements of its label, edit and thumbnail
// by configuration, the read-only edit, the controls made on the first
// activation only, the entity chosen by set or by selection, the entity
// mask, the override name and the edit's height in a low row.
#include <gtest/gtest.h>

#include <string>

#include "fw/fw_app_fixture.h"
#include "fw/fw_host.h"
#include "quarn/risesman.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnamewidget.h"
#include "quarnfw/rfstatic.h"
#include "quarnfw/rfwidgets.h"

namespace namewidget {

using fwtest::Box;

class FwName : public FwApplication {
protected:
    void SetUp() override {
        FwApplication::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(appFont.CreateFont(-13, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "Sans"));
        previousFont = RfApp()->SetFont(&appFont);
        ASSERT_TRUE(host.CreateEx(0, nullptr, "name host", WN_WS_OVERLAPPED | WN_WS_VISIBLE, 0, 0, 420, 240, nullptr,
                                  0));
        oak = RiEntityCreateMaterial((RtConstGString) "Oak", nullptr);
        ASSERT_NE(oak, nullptr);
        widget = new RcWidgetName;
        ASSERT_EQ(widget->Create(&host, "name", 0x261), 0u);
        ASSERT_NE(window(), nullptr);
    }
    void TearDown() override {
        delete widget;
        widget = nullptr;
        if (host.m_hWnd) host.DestroyWindow();
        if (RfApp()) RfApp()->SetFont(previousFont);
        FwApplication::TearDown();
    }

    RcName *window() const { return widget ? dynamic_cast<RcName *>(widget->GetWindow()) : nullptr; }

    // Activates the widget at the client size.
    void activate(int32_t width, int32_t height) {
        window()->MoveWindow(0, 0, width, height);
        ASSERT_EQ(widget->SetActive(1, 0), 0u);
        ASSERT_TRUE(window()->IsInitialised());
        ASSERT_NE(window()->Edit(), nullptr);
    }

    // A child's rectangle in the widget's client coordinates.
    Box boxOf(uint32_t id) const {
        WcWnd *child = window()->GetDlgItem((int)id);
        return fwtest::boxIn(child ? child->m_hWnd : nullptr, window()->m_hWnd);
    }

    std::string editText() const {
        WcString text;
        window()->Edit()->GetWindowText(text);
        return text.GetString();
    }

    // 1.5 times the height of "SOME" in the widget's font, truncated.
    int32_t editHeight() const {
        WnSize size{0, 0};
        EXPECT_EQ(RfGetTextExtent(window(), (WnFont)appFont.m_hObject, "SOME", &size), 0u);
        return (int32_t)(size.cy * 1.5);
    }

    RtStatus setEntity(RtEntity *entity) {
        return (RtStatus)RfSendEntityMsgToWindow(window(), RFM_ID_SETENTITY, nullptr, entity, 0, 0, 0);
    }
    RtStatus selectEntity(RtEntity *entity) {
        return (RtStatus)RfSendEntityMsgToWindow(window(), RFM_ID_SELECTENTITY, nullptr, entity, 0, 0, 0);
    }

    static RtEntityMask maskOf(RtInt32 type) { return RiEntityMaskOperation(RI_ENTITY_MASK_NONE, 0, 1, &type); }

    fwtest::FrameworkHost host;
    WcFont appFont;
    WcFont *previousFont = nullptr;
    RcWidgetName *widget = nullptr;
    RtEntity *oak = nullptr;
};

// Every row of the placement table on a 300 by 80 client area: the label,
// edit and thumbnail rectangles (hidden ones at 0, 0, 0, 0) and whether the
// label is centred.
TEST_F(FwName, PlacesTheControlsByConfiguration) {
    constexpr int32_t W = 300, H = 80;
    ASSERT_NO_FATAL_FAILURE(activate(W, H));
    const int32_t h = editHeight();
    ASSERT_GT(h, 0);
    ASSERT_LT(h, H / 2);
    const int32_t y1 = (H - h) / 2, y2 = (H / 2 - h) / 2;   // one row, two rows
    const Box hidden{0, 0, 0, 0};
    struct Case {
        unsigned config;
        Box label, edit, image;
        bool centred;
    } cases[] = {
        {0x22, hidden, {52, y1, W - 52, h}, {0, H / 2 - 24, 48, 48}, false},
        {0x02, hidden, {0, y1, W, h}, hidden, false},
        {0x21, {52, 0, W - 52, H / 2}, {48, H / 2 + y2, W - 48, h}, {0, H / 2 - 24, 48, 48}, true},
        {0x01, {0, 0, W, H / 2}, {0, H / 2 + y2, W, h}, hidden, true},
        {0x20, {52, 0, (W - 52) / 2, H}, {52 + (W - 52) / 2, y1, (W - 52) / 2, h}, {0, H / 2 - 24, 48, 48}, false},
        {0x00, {0, 0, W / 2, H}, {W / 2, y1, W / 2, h}, hidden, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.config);
        ASSERT_EQ(widget->SetNameConfig(c.config), 0u);
        if (c.config & 0x02) {
            EXPECT_EQ(boxOf(RC_NAME_LABEL_ID), hidden);
        } else {
            EXPECT_EQ(boxOf(RC_NAME_LABEL_ID), c.label);
            EXPECT_EQ((window()->Label()->GetStyle() & WN_SS_CENTER) != 0, c.centred);
        }
        EXPECT_EQ(boxOf(RC_NAME_EDIT_ID), c.edit);
        EXPECT_EQ(boxOf(RC_NAME_IMAGE_ID), c.image);
    }
}

// A row lower than one and a half text lines gives the edit the whole row
// from its top, in one row and in each of two rows.
TEST_F(FwName, EditTakesTheWholeOfALowRow) {
    ASSERT_NO_FATAL_FAILURE(activate(200, 40));
    const int32_t h = editHeight();
    ASSERT_GT(h, 6);
    const int32_t low = h - 4;
    struct Case {
        unsigned config;
        int32_t height;
        Box edit;
    } cases[] = {
        {0x00, low, {100, 0, 100, low}},
        {0x02, low, {0, 0, 200, low}},
        {0x01, 2 * low, {0, low, 200, low}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.config);
        ASSERT_EQ(widget->SetNameConfig(c.config), 0u);
        window()->MoveWindow(0, 0, 200, c.height);
        EXPECT_EQ(boxOf(RC_NAME_EDIT_ID), c.edit);
    }
}

// The edit is read-only under bit 0x04 or when the entity may not be
// written, and writable otherwise.
TEST_F(FwName, ReadOnlyEntityGivesAReadOnlyEdit) {
    RtEntity *locked = RiEntityCreateMaterial((RtConstGString) "Locked", nullptr);
    ASSERT_NE(locked, nullptr);
    RtData flags{};
    ASSERT_EQ(RiEntityGetVariable(locked, 0x8009u, &flags), 0u);
    flags.u.n32 &= ~(0x2u | 0x10u | 0x80u);
    ASSERT_EQ(RiEntitySetVariable(locked, 0x8009u, &flags), 0u);
    ASSERT_EQ(RfEntityHaveWriteAccess(locked), 0);
    ASSERT_NE(RfEntityHaveWriteAccess(oak), 0);

    ASSERT_NO_FATAL_FAILURE(activate(300, 40));
    struct Case {
        RtEntity *entity;
        unsigned config;
        bool readOnly;
    } cases[] = {{oak, 0, false}, {locked, 0, true}, {oak, 0x04, true}, {locked, 0x04, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.entity == oak ? "writable" : "read-only") << " config " << c.config);
        ASSERT_EQ(widget->SetNameConfig(c.config), 0u);
        ASSERT_EQ(setEntity(c.entity), 0u);
        EXPECT_EQ((window()->Edit()->GetStyle() & WN_ES_READONLY) != 0, c.readOnly);
    }
}

// Before its first activation the widget has no controls, whatever it is
// given; the first activation makes them and shows the entity.
TEST_F(FwName, NeverActivatedWidgetMakesNoControls) {
    RcName *name = window();
    name->MoveWindow(0, 0, 300, 40);
    ASSERT_EQ(setEntity(oak), 0u);
    ASSERT_EQ(widget->SetNameConfig(0x21), 0u);
    ASSERT_EQ(widget->SetDescriptorText("Material"), 0u);
    name->MoveWindow(0, 0, 320, 60);
    EXPECT_FALSE(name->IsInitialised());
    EXPECT_EQ(name->Label(), nullptr);
    EXPECT_EQ(name->Edit(), nullptr);
    EXPECT_EQ(name->Image(), nullptr);
    for (uint32_t id : {RC_NAME_LABEL_ID, RC_NAME_EDIT_ID, RC_NAME_IMAGE_ID}) EXPECT_EQ(name->GetDlgItem((int)id), nullptr);

    ASSERT_EQ(widget->SetActive(1, 0), 0u);
    ASSERT_NE(name->Edit(), nullptr);
    EXPECT_EQ(editText(), "Oak");
    EXPECT_EQ(boxOf(RC_NAME_LABEL_ID).w, 320 - 52);
}

// Under bit 0x08 the widget follows selections only; without it, it takes
// set entities only.
TEST_F(FwName, FollowSelectionTakesSelectedEntitiesOnly) {
    ASSERT_NO_FATAL_FAILURE(activate(300, 40));
    struct Case {
        unsigned config;
        bool bySelection;
        RtEntity *watched;
    } cases[] = {
        {0x08, false, nullptr},
        {0x08, true, oak},
        {0x00, true, nullptr},
        {0x00, false, oak},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "config " << c.config << (c.bySelection ? " selected" : " set"));
        window()->RcEntityManager::SetEntity(nullptr);
        ASSERT_EQ(widget->SetNameConfig(c.config), 0u);
        ASSERT_EQ(editText(), "");
        ASSERT_EQ(c.bySelection ? selectEntity(oak) : setEntity(oak), 0u);
        EXPECT_EQ(window()->m_pEntity, c.watched);
        EXPECT_EQ(editText(), c.watched ? "Oak" : "");
    }
}

// An entity outside the mask is refused; narrowing the mask drops a watched
// entity of another type and keeps one of the mask's type.
TEST_F(FwName, EntityMaskRefusesAndDropsOtherTypes) {
    ASSERT_NO_FATAL_FAILURE(activate(300, 40));
    RtEntity *folder = RiEntityCreateDirectory((RtConstGString) "Folder", RI_ENTITY_MASK_ENTITIES);
    ASSERT_NE(folder, nullptr);
    const RtEntityMask directories = maskOf((RtInt32)RiEntityGetType(folder, nullptr));

    ASSERT_EQ(setEntity(oak), 0u);
    ASSERT_EQ(editText(), "Oak");
    ASSERT_EQ(widget->SetEntityMask(directories), 0u);
    EXPECT_EQ(window()->m_pEntity, nullptr);
    EXPECT_EQ(editText(), "");

    ASSERT_EQ(setEntity(oak), 0u);   // refused
    EXPECT_EQ(window()->m_pEntity, nullptr);
    ASSERT_EQ(setEntity(folder), 0u);
    EXPECT_EQ(editText(), "Folder");
    ASSERT_EQ(widget->SetEntityMask(directories), 0u);   // the same type stays
    EXPECT_EQ(window()->m_pEntity, folder);

    // The named entity follows the mask too.
    ASSERT_EQ(widget->SetNamedEntity(oak), 0u);
    ASSERT_EQ(widget->SetNameConfig(0x10), 0u);
    EXPECT_EQ(editText(), "Oak");
    ASSERT_EQ(widget->SetEntityMask(directories), 0u);
    EXPECT_EQ(window()->NamedEntity(), nullptr);
    EXPECT_EQ(window()->m_pEntity, folder);
    EXPECT_EQ(editText(), "");
}

// A non-empty override name hides the entity's name and is never written
// into the entity; an empty one shows the name again.
TEST_F(FwName, OverrideNameHidesTheEntityName) {
    ASSERT_NO_FATAL_FAILURE(activate(300, 40));
    ASSERT_EQ(setEntity(oak), 0u);
    ASSERT_EQ(editText(), "Oak");
    ASSERT_EQ(widget->OverrideEntityName("Several materials"), 0u);
    EXPECT_EQ(editText(), "Several materials");
    window()->Edit()->SendMessage(WN_WM_KEYDOWN, WN_VK_RETURN, 0);
    RtData name{};
    ASSERT_EQ(RiEntityGetVariable(oak, 0x8001u, &name), 0u);
    EXPECT_STREQ(name.u.str, "Oak");
    RiGStringDestroy(name.u.str);
    ASSERT_EQ(widget->OverrideEntityName(""), 0u);
    EXPECT_EQ(editText(), "Oak");
}

// Renaming in the edit writes the entity's name; the broadcast change
// reaches the widget, which shows the name as the entity holds it.
TEST_F(FwName, RenameInTheEditRenamesTheEntity) {
    ASSERT_NO_FATAL_FAILURE(activate(300, 40));
    ASSERT_EQ(setEntity(oak), 0u);
    window()->Edit()->SetWindowText("Walnut");
    window()->Edit()->SendMessage(WN_WM_KEYDOWN, WN_VK_RETURN, 0);
    RtData name{};
    ASSERT_EQ(RiEntityGetVariable(oak, 0x8001u, &name), 0u);
    EXPECT_STREQ(name.u.str, "Walnut");
    RiGStringDestroy(name.u.str);
    EXPECT_EQ(editText(), "Walnut");
}

// A deleted watched or named entity leaves the widget and its edit.
TEST_F(FwName, DeletedEntityIsForgotten) {
    ASSERT_NO_FATAL_FAILURE(activate(300, 40));
    ASSERT_EQ(setEntity(oak), 0u);
    ASSERT_EQ(RfSendGenMsgToWindow(window(), RFM_ID_DELETEENTITY, (RtMessageValue)oak, 0, 0, 0), 0u);
    EXPECT_EQ(window()->m_pEntity, nullptr);
    EXPECT_EQ(window()->Edit()->GetEntity(), nullptr);
    EXPECT_EQ(editText(), "");
}

// Under bit 0x20 the thumbnail static shows the watched entity's picture
// (48 by 48); another entity replaces it.
TEST_F(FwName, ThumbnailShowsTheWatchedEntitysPicture) {
    RtImage *image = RiImageCreate();
    image->width = image->height = 48;
    ASSERT_EQ(RiImageAllocateData(image), RI_OK);
    for (RtNat32 y = 0; y < 48; ++y)
        for (RtNat32 x = 0; x < 48; ++x) {
            RtNat8 *p = image->data + (size_t)y * image->rowSize + 3 * (size_t)x;
            p[0] = 200, p[1] = 30, p[2] = 40;
        }
    RtData value{};
    value.type = RI_TYPE_GENERICPTR;
    value.u.ptr = image;
    ASSERT_EQ(RiEntitySetVariable(oak, 0x8040u, &value), RI_OK);
    RtEntity *folder = RiEntityCreateDirectory((RtConstGString) "Folder", RI_ENTITY_MASK_ENTITIES);
    ASSERT_NE(folder, nullptr);

    ASSERT_NO_FATAL_FAILURE(activate(300, 60));
    ASSERT_EQ(widget->SetNameConfig(0x20), 0u);
    ASSERT_EQ(setEntity(oak), 0u);
    auto shown = [&] { return (WnBitmap)window()->Image()->SendMessage(WN_STM_GETIMAGE, WN_IMAGE_BITMAP, 0); };
    ASSERT_NE(shown(), nullptr);
    WnSize size{0, 0};
    ASSERT_TRUE(WnGetBitmapSize(shown(), &size));
    EXPECT_EQ(size.cx, 48);
    EXPECT_EQ(size.cy, 48);
    uint32_t pixel = 0;
    ASSERT_TRUE(WnTestReadBitmap(shown(), 24, 24, 1, 1, &pixel));
    EXPECT_EQ(pixel & 0xFFFFFF, 0xC81E28u);

    ASSERT_EQ(setEntity(folder), 0u);
    pixel = 0;
    if (shown()) WnTestReadBitmap(shown(), 24, 24, 1, 1, &pixel);
    EXPECT_NE(pixel & 0xFFFFFF, 0xC81E28u);
}

// Exchanges: outside the session's current-entity band the watched entity
// is followed when it is the old one; inside it the mixin decides.
TEST_F(FwName, ExchangedEntityIsFollowed) {
    RtEntity *walnut = RiEntityCreateMaterial((RtConstGString) "Walnut", nullptr);
    ASSERT_NE(walnut, nullptr);
    ASSERT_NO_FATAL_FAILURE(activate(300, 40));
    ASSERT_EQ(setEntity(oak), 0u);
    struct Case {
        RtEntity *oldEntity, *newEntity;
        uint32_t code;
        const char *shown;
    } cases[] = {
        {walnut, oak, 0xC08403u, "Oak"},      // not the watched entity
        {oak, walnut, 0xC08403u, "Walnut"},   // repository band: followed
        {walnut, oak, 0xC08803u, "Oak"},      // current-entity band: the mixin re-targets
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        ASSERT_EQ(RfSendGenMsgToWindow(window(), RFM_ID_EXCHANGEENTITY, (RtMessageValue)c.oldEntity,
                                       (RtMessageValue)c.newEntity, c.code, 0),
                  0u);
        EXPECT_EQ(editText(), c.shown);
    }
}

}   // namespace namewidget
