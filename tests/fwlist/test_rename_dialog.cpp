// The multiple-entity rename dialog: one find-and-replace over the names of
// several entities, the name changes broadcast to every view, and the
// dialog's own round run modally with a scripted user.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fw/entity_dialogs.h"
#include "fw/fw_app_fixture.h"
#include "quarn/risesman.h"
#include "quarnfw/rflistctrl.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfwindows.h"

namespace renamedlgtest {

using entitydialogs::captionOf;
using entitydialogs::dlgItemText;
using entitydialogs::entityName;

// The user of the modal dialog: act() is called at each round of the loop
// with the round's number and answers the control to press.
struct ScriptedUser {
    std::function<int(WnWindow, int)> act;
    int round = 0;
    static int run(const WnDialogScriptInfo *info, void *context) {
        auto *user = static_cast<ScriptedUser *>(context);
        if (!info->dialog) return WN_DIALOG_ANSWER_WAIT;
        return user->act(info->dialog, user->round++);
    }
};

class RenameDialog : public FwApplication {
protected:
    entitydialogs::ChangeHost host{2};   // name changes
    entitydialogs::HostDialog hostDialog;
    std::vector<RtEntity *> made;

    void SetUp() override {
        FwApplication::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(host.CreateEx(0, nullptr, "views", WN_WS_OVERLAPPED, 0, 0, 100, 100, nullptr, 0));
        hostDialog.SetWindow(&host);
        ASSERT_EQ(RfApp()->AddDialog(&hostDialog), 0u);
    }
    void TearDown() override {
        for (RtEntity *e : made) RiEntityDestroy(e);
        if (RfApp()) RfApp()->DialogWindowDestroyed(&hostDialog);
        if (host.m_hWnd) host.DestroyWindow();
        FwApplication::TearDown();
    }

    // Named materials in a list, in the order given.
    RtEntityRef *materials(const std::vector<std::string> &names) {
        RtEntityRef *list = nullptr;
        std::vector<RtEntity *> these;
        for (const std::string &name : names) {
            RtEntity *e = RiEntityCreateMaterial((RtConstGString)name.c_str(), nullptr);
            EXPECT_NE(e, nullptr) << name;
            if (!e) continue;
            made.push_back(e);
            these.push_back(e);
        }
        for (auto at = these.rbegin(); at != these.rend(); ++at) list = RiEntityRefPrepend(list, *at);
        return list;
    }
    static std::vector<std::string> namesOf(RtEntityRef *list) {
        std::vector<std::string> out;
        for (RtEntityRef *r = list; r; r = r->next) out.push_back(entityName(r->entity));
        return out;
    }
    static std::vector<RtEntity *> entitiesOf(RtEntityRef *list) {
        std::vector<RtEntity *> out;
        for (RtEntityRef *r = list; r; r = r->next) out.push_back(r->entity);
        return out;
    }
};

// Every occurrence is replaced in one pass; a name without the find text
// keeps its text and is not broadcast; a name the kernel refuses (an empty
// one) stays as it was while the others change; an empty find text
// changes nothing and tells nobody.
TEST_F(RenameDialog, ReplaceAllRenamesWhatContainsTheFindText) {
    struct Case {
        std::vector<std::string> names;
        const char *find;
        const char *replace;
        std::vector<std::string> after;
        std::vector<int> broadcast;   // indices of the entities broadcast, in order
    } cases[] = {
        {{"Mat 1", "Mat 2", "Other"}, "Mat", "Wood", {"Wood 1", "Wood 2", "Other"}, {0, 1}},
        {{"Mat and Mat", "Mat"}, "Mat", "Oak", {"Oak and Oak", "Oak"}, {0, 1}},
        {{"Oak", "Oak 2"}, "Oak", "", {"Oak", " 2"}, {1}},
        {{"Tile", "Tiles"}, "i", "ii", {"Tiile", "Tiiles"}, {0, 1}},
        {{"Mat 1", "Other"}, "", "X", {"Mat 1", "Other"}, {}},
        {{"Other"}, "Mat", "Wood", {"Other"}, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.find) + " -> " + k.replace);
        RtEntityRef *list = materials(k.names);
        const std::vector<RtEntity *> entities = entitiesOf(list);
        ASSERT_EQ(entities.size(), k.names.size());
        host.changes.clear();
        RcMultipleEntityRenameDlg dialog(list, nullptr);
        EXPECT_TRUE(dialog.m_find.IsEmpty());
        EXPECT_TRUE(dialog.m_replace.IsEmpty());
        dialog.m_find = k.find;
        dialog.m_replace = k.replace;
        EXPECT_EQ(dialog.ReplaceAll(), (int)k.broadcast.size());
        EXPECT_EQ(namesOf(list), k.after);
        std::vector<RtEntity *> expected;
        for (int i : k.broadcast) expected.push_back(entities[(size_t)i]);
        EXPECT_EQ(host.changes, expected);
        RiEntityRefDestroy(list);
    }
}

// The dialog shows the catalogue's texts; Replace All reads both edit
// boxes and leaves the dialog open, Enter (the OK command) does nothing,
// and the cancel button ends it.
TEST_F(RenameDialog, RunsUntilCancelled) {
    RtEntityRef *list = materials({"Mat 1", "Mat 2", "Other"});
    std::vector<std::string> seen;
    std::vector<std::string> namesAfterReplace;
    bool openAfterEnter = false;
    ScriptedUser user{[&](WnWindow d, int round) {
        switch (round) {
        case 0:
            seen = {captionOf(d),          dlgItemText(d, 50001), dlgItemText(d, 50002), dlgItemText(d, 50003),
                    dlgItemText(d, 50000), dlgItemText(d, 50004), dlgItemText(d, 50005)};
            WnSetDlgItemText(d, 50004, "Mat");
            WnSetDlgItemText(d, 50005, "Wood");
            return 50003;
        case 1:
            namesAfterReplace = namesOf(list);
            return (int)WN_IDOK;
        case 2:
            openAfterEnter = WnIsWindow(d) && WnIsWindowVisible(d);
            return 50000;
        default: return (int)WN_DIALOG_ANSWER_WAIT;
        }
    }};
    WnTestSetDialogScript(ScriptedUser::run, &user);
    EXPECT_EQ(RfEntityRenameMultiple(list, &host), (intptr_t)WN_IDCANCEL);
    WnTestSetDialogScript(nullptr, nullptr);

    EXPECT_EQ(seen, (std::vector<std::string>{"Rename Entities", "Find:", "Replace with:", "Replace All", "Cancel", "",
                                              ""}));
    EXPECT_EQ(namesAfterReplace, (std::vector<std::string>{"Wood 1", "Wood 2", "Other"}));
    EXPECT_TRUE(openAfterEnter);
    EXPECT_EQ(host.changes, (std::vector<RtEntity *>{list->entity, list->next->entity}));
    ASSERT_EQ(WnTestDialogRecordCount(), 1);
    WnDialogRecord record{};
    ASSERT_TRUE(WnTestDialogRecordGet(0, &record));
    EXPECT_FALSE(record.timedOut);
    RiEntityRefDestroy(list);
}

// Closing the window ends the dialog as cancelled, with no name touched.
TEST_F(RenameDialog, ClosingTheWindowCancels) {
    RtEntityRef *list = materials({"Mat 1"});
    ScriptedUser user{[&](WnWindow d, int round) {
        if (round == 0) {
            WnSetDlgItemText(d, 50004, "Mat");
            WnPostMessage(d, WN_WM_CLOSE, 0, 0);
        }
        return (int)WN_DIALOG_ANSWER_WAIT;
    }};
    WnTestSetDialogScript(ScriptedUser::run, &user);
    EXPECT_EQ(RfEntityRenameMultiple(list, nullptr), (intptr_t)WN_IDCANCEL);
    WnTestSetDialogScript(nullptr, nullptr);
    EXPECT_EQ(namesOf(list), (std::vector<std::string>{"Mat 1"}));
    EXPECT_TRUE(host.changes.empty());
    RiEntityRefDestroy(list);
}

}   // namespace renamedlgtest

// Fontconfig (under the off-screen widgets) keeps its caches for the life of
// the process; they are not ours. (One definition for the whole program.)
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }
