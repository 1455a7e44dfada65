// The entity list's right-click menu: the items and their enable states,
// the commands it sends to the parent, renaming (one label in place, or
// several names through the multiple rename dialog) and the end of label
// editing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fw/entity_dialogs.h"
#include "list_fixture.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfpopup.h"

namespace listmenutest {

using listfixture::FwList;
using treefixture::Update;

using entitydialogs::entityName;
using entitydialogs::menuLayout;
using entitydialogs::NameHandler;

// What the scripted user saw and picks.
struct MenuUser {
    unsigned pick = 0;
    std::vector<std::string> items;
    std::vector<unsigned> greyed;   // the commands shown greyed
    std::string renameText;
};

int answerMenu(WnMenu menu, WnWindow, int call, void *context) {
    auto *user = static_cast<MenuUser *>(context);
    if (call != 0) return 0;
    user->items = menuLayout(menu, false);
    user->greyed.clear();
    for (const std::string &item : user->items) {
        if (item == ">") continue;
        const unsigned id = (unsigned)std::stoul(item);
        if (WnGetMenuState(menu, id, WN_MF_BYCOMMAND) & WN_MF_GRAYED) user->greyed.push_back(id);
    }
    char text[128] = {};
    WnGetMenuString(menu, 1046, text, (int)sizeof text, WN_MF_BYCOMMAND);
    user->renameText = text;
    return (int)user->pick;
}

std::string catalogue(int id) {
    WcString text;
    RfGetNotifyResourceString(id, text);
    return text.GetString();
}

// The dialog user: notes each dialog's caption and cancels it.
struct DialogUser {
    std::vector<std::string> captions;
    static int run(const WnDialogScriptInfo *info, void *context) {
        if (!info->dialog || info->call != 0) return WN_DIALOG_ANSWER_WAIT;
        char caption[128] = {};
        WnGetWindowText(info->dialog, caption, sizeof caption);
        static_cast<DialogUser *>(context)->captions.push_back(caption);
        return 50000;
    }
};

class FwListMenu : public FwList {
protected:
    RtEntity *a = nullptr, *b = nullptr, *c = nullptr;

    void SetUp() override {
        FwList::SetUp();
        if (HasFatalFailure()) return;
        a = material("A", root());
        b = material("B", root());
        c = dir("C", root());
        ASSERT_TRUE(a && b && c);
        WnTestMenuTrackClear();
        WnTestSetMenuTimeLimit(5000);
    }
    void TearDown() override {
        WnTestSetMenuAnswer(nullptr, nullptr);
        WnTestSetMenuTimeLimit(0);
        WnTestSetDialogScript(nullptr, nullptr);
        FwList::TearDown();
    }

    void rightClick(MenuUser &user) {
        WnTestSetMenuAnswer(answerMenu, &user);
        EXPECT_EQ(list()->OnRClick(), 0u);
        WnTestSetMenuAnswer(nullptr, nullptr);
    }
};

// The default configuration's items; rename reads "several" with more
// than one entity selected and stays enabled; without a selection the
// entity commands are greyed.
TEST_F(FwListMenu, ItemsAndTheirStates) {
    RcListCtrl *l = makeList(1 | RC_LIST_MULTIPLE_SELECTION);
    ASSERT_NE(l, nullptr);
    const std::vector<std::string> standard = {">", "1006", "1007", "1008", "1012", "1029", "1046"};
    struct Case {
        std::vector<RtEntity *> selected;
        std::string rename;
        std::vector<unsigned> greyed;   // among others
        bool renameGreyed;
    } cases[] = {
        {{a}, catalogue(8229), {}, false},
        {{a, b}, catalogue(8229) + catalogue(8125), {}, false},
        {{}, catalogue(8229), {1006, 1007, 1012, 1029, 1046}, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.selected.size());
        if (k.selected.empty()) {
            // Nothing selected, the cursor over an item.
            for (int i = 0; i < count(); ++i) l->SetItemState(i, 0, WN_LVIS_SELECTED | WN_LVIS_FOCUSED);
            cursorTo(middleOf(a));
        } else {
            select(k.selected);
        }
        MenuUser user;
        rightClick(user);
        EXPECT_EQ(user.items, standard);
        EXPECT_EQ(user.renameText, k.rename);
        for (unsigned id : k.greyed)
            EXPECT_NE(std::find(user.greyed.begin(), user.greyed.end(), id), user.greyed.end()) << id;
        const bool renameGreyed = std::find(user.greyed.begin(), user.greyed.end(), 1046u) != user.greyed.end();
        EXPECT_EQ(renameGreyed, k.renameGreyed);
    }
}

// Rename with several entities selected opens the multiple rename dialog
// and edits no label; with one it edits the label in place.
TEST_F(FwListMenu, RenameOfSeveralOpensTheDialog) {
    ASSERT_NE(makeList(1 | RC_LIST_MULTIPLE_SELECTION), nullptr);
    struct Case {
        std::vector<RtEntity *> selected;
        size_t dialogs;
        bool editing;
    } cases[] = {{{a, b}, 1, false}, {{b}, 0, true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.selected.size());
        select(k.selected);
        DialogUser dialogs;
        WnTestSetDialogScript(DialogUser::run, &dialogs);
        WnTestDialogRecordClear();
        MenuUser user;
        user.pick = 1046;
        rightClick(user);
        WnTestSetDialogScript(nullptr, nullptr);
        EXPECT_EQ(dialogs.captions.size(), k.dialogs);
        EXPECT_EQ(WnTestDialogRecordCount(), (int)k.dialogs);
        if (k.dialogs) EXPECT_EQ(dialogs.captions[0], "Rename Entities");
        const WnResult edit = list()->SendMessage(WN_LVM_GETEDITCONTROL);
        EXPECT_EQ(edit != 0, k.editing);
        if (edit) list()->SendMessage(WN_LVM_CANCELEDITLABEL);
        EXPECT_EQ(entityName(a), "A");
        EXPECT_EQ(entityName(b), "B");
    }
}

// The commands that go to the parent: New for the operand's item, set
// entity with the selection, delete always with the list, save once per
// entity; apply through the callback handler when the wrapper leaves it.
TEST_F(FwListMenu, CommandsForTheParent) {
    RcListCtrl *l = makeList(1 | RC_LIST_MULTIPLE_SELECTION);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(widget->SetRClickMenuConf(0xFFF), 0u);
    const int32_t kinds[1] = {1};
    const RtEntityMask directories = RiEntityMaskOperation(RI_ENTITY_MASK_ALL, 1, 1, kinds);
    select({c});
    struct Case {
        unsigned pick;
        uint32_t update;
        RtEntity *entity;        // for New
        std::vector<RtEntity *> list;
    } cases[] = {
        {1049, RFM_ID_UPDATENEWENTITY, c, {}},
        {1072, RFM_ID_UPDATESETENTITY, nullptr, {c}},
        {1012, RFM_ID_UPDATEDELETEENTITY, nullptr, {c}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.pick);
        parent.clear();
        MenuUser user;
        user.pick = k.pick;
        rightClick(user);
        const std::vector<Update> sent = parent.updatesOf(k.update);
        ASSERT_EQ(sent.size(), 1u);
        if (k.entity) {
            EXPECT_EQ(sent[0].entity, k.entity);
            EXPECT_EQ(sent[0].code, (uint32_t)directories);
            EXPECT_EQ(sent[0].value, (intptr_t)l);
        } else {
            EXPECT_EQ(sent[0].list, k.list);
        }
    }

    parent.clear();
    EXPECT_EQ(l->EditNew(-1, RI_ENTITY_MASK_ENTITIES), 0u);
    ASSERT_EQ(parent.updatesOf(RFM_ID_UPDATENEWENTITY).size(), 1u);
    EXPECT_EQ(parent.updatesOf(RFM_ID_UPDATENEWENTITY)[0].entity, root());
    RtEntityRef *two = RiEntityRefPrepend(RiEntityRefPrepend(nullptr, b), a);
    EXPECT_EQ(l->EditDelete(two), 0u);
    EXPECT_EQ(parent.updatesOf(RFM_ID_UPDATEDELETEENTITY)[0].list, (std::vector<RtEntity *>{a, b}));
    EXPECT_EQ(l->EditDelete(nullptr), 0x40000002u);
    EXPECT_EQ(l->EditSave(two), 0u);
    const std::vector<Update> saved = parent.updatesOf(RFM_ID_UPDATESAVEENTITY);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].entity, a);
    EXPECT_EQ(saved[1].entity, b);

    // The wrapper leaves applying to the handler, whose status comes back.
    NameHandler handler(0);
    RcCallBackHandler *previous = RfApp()->SetCallBackHandler(&handler);
    EXPECT_EQ(l->Attach(two), NameHandler::APPLY_ANSWER);
    RfApp()->SetCallBackHandler(previous);
    EXPECT_EQ(handler.applied, (std::vector<RtEntity *>{a, b}));
    RiEntityRefDestroy(two);
}

// The end of label editing: the typed name (trimmed when the handler asks)
// becomes the entity's name and the label, the parent hears of it; a
// refused or cancelled name leaves both.
TEST_F(FwListMenu, EndOfLabelEditing) {
    RcListCtrl *l = makeList();
    ASSERT_NE(l, nullptr);
    struct Case {
        int trim;
        const char *typed;   // null: cancelled
        const char *name;    // null: unchanged
    } cases[] = {
        {1, "Name  ", "Name"},
        {0, "Other  ", "Other  "},
        {1, "", nullptr},
        {0, nullptr, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.typed ? k.typed : "(cancelled)");
        const int item = l->FindItem(a);
        ASSERT_GE(item, 0);
        const std::string before = label(item);
        NameHandler handler(k.trim);
        RcCallBackHandler *previous = RfApp()->SetCallBackHandler(&handler);
        parent.clear();
        std::string typed = k.typed ? k.typed : "";
        WnLvDispInfo info{};
        info.hdr.hwndFrom = l->m_hWnd;
        info.hdr.code = (uint32_t)WN_LVN_ENDLABELEDIT;
        info.item.iItem = item;
        info.item.pszText = k.typed ? typed.data() : nullptr;
        EXPECT_EQ(l->OnEndLabelEdit(&info), 0);
        RfApp()->SetCallBackHandler(previous);
        const std::string expected = k.name ? k.name : before;
        EXPECT_EQ(label(l->FindItem(a)), expected);
        EXPECT_EQ(entityName(a), expected);
        const std::vector<Update> changed = parent.updatesOf(RFM_ID_UPDATEENTITYCHANGED);
        ASSERT_EQ(changed.size(), k.name ? 1u : 0u);
        if (k.name) {
            EXPECT_EQ(changed[0].entity, a);
            EXPECT_EQ(changed[0].code, 2u);
        }
    }
    // Renaming: an entity without item answers 0, no item at all refuses.
    EXPECT_EQ(l->EditRename((RtEntity *)nullptr), 0u);
    l->m_currentItem = -1;
    EXPECT_EQ(l->EditRename(-1), 0x40000002u);
    EXPECT_EQ(l->EditRename(count()), 0x40000002u);
    EXPECT_EQ(l->EditRename(a), 0u);
    EXPECT_NE(l->SendMessage(WN_LVM_GETEDITCONTROL), 0);
    l->SendMessage(WN_LVM_CANCELEDITLABEL);
}

}   // namespace listmenutest
