// The archive manager: archives made, saved, closed and opened again from
// its tool bar, the tool bar's configurations and button states, the views
// and the pre-defined archive dialog it runs.
#include <fstream>
#include <iterator>

#include "archivemgr/amt_fixture.h"
#include "quarnfw/rfwinhelp.h"

extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

constexpr int AMT_BAR = 631;

std::vector<char> amtBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class AmtManager : public amtfix::Fixture {
protected:
    // A manager with all its buttons (level 1) for the archive type.
    RcWidgetArchiveManager *make(unsigned type = 0) {
        RcWidgetArchiveManager *w = open<RcWidgetArchiveManager>();
        EXPECT_EQ(w->SetLevel(1), 0u);
        if (type) EXPECT_EQ(w->SetArchiveType(type), 0u);
        pump();
        return w;
    }
    static RcArchiveManager *window(RcWidgetArchiveManager *w) {
        return dynamic_cast<RcArchiveManager *>(w->GetWindow());
    }
    static RcBar *bar(RcWidgetArchiveManager *w) { return window(w)->FindToolBar(AMT_BAR); }
    static void press(RcWidgetArchiveManager *w, uint32_t command) {
        RcToolBar wrapper(static_cast<void *>(bar(w)));
        EXPECT_EQ(w->OnButtonPress(wrapper, command), 0u);
        pump();
    }
    static std::vector<uint32_t> buttons(RcWidgetArchiveManager *w) {
        RcToolBar wrapper(static_cast<void *>(bar(w)));
        std::vector<uint32_t> ids;
        for (int i = 0; i < wrapper.GetButtonCount(); ++i) ids.push_back(wrapper.GetButtonID(i));
        return ids;
    }
    static bool enabled(RcWidgetArchiveManager *w, uint32_t command) {
        RcToolBar wrapper(static_cast<void *>(bar(w)));
        return wrapper.IsButtonEnabled(command) != 0;
    }
    static void select(RcWidgetArchiveManager *w, RtEntity *e) { sendEntity(w, RFM_ID_UPDATESELECTENTITY, e); }
};

// "New" names the archive by the file name before its first dot, and the
// archive saved to its file is in the kernel's archive format; closed and
// opened again it holds the same tree. The root's write permissions are
// only lent around each change.
TEST_F(AmtManager, NewArchiveSavesAndReopensAsTheSameTree) {
    RcWidgetArchiveManager *w = make();
    RcArchiveManager *m = window(w);
    ASSERT_NE(m, nullptr);
    RtEntity *root = m->GetRoot();
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root, entityVar(session, 0xC08405u));

    const std::string file = path("lib.v2.sma");
    user.file = file;
    press(w, 1525);
    ASSERT_EQ(user.dialogs, 1);
    EXPECT_EQ(user.kinds[0], WN_CDLG_SAVE);
    EXPECT_EQ(user.defExts[0], "sma");
    RtEntity *archive = childNamed(root, "lib");
    ASSERT_NE(archive, nullptr);
    RtNat32 reference = 0;
    RiEntityGetType(archive, &reference);
    EXPECT_EQ(reference, 5u);
    EXPECT_EQ(flagsOf(root, 0x8009u) & 0x92u, 0u);

    // Content inside the archive.
    EXPECT_TRUE(children(archive).empty());
    RtEntity *stones = RiEntityCreateDirectory((RtConstGString) "Stones", RI_ENTITY_MASK_ENTITIES);
    RtEntity *granite = RiEntityCreateDirectory((RtConstGString) "Granite", RI_ENTITY_MASK_ENTITIES);
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(archive, stones, nullptr, 0x30000u)));
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(stones, granite, nullptr, 0x30000u)));
    const std::vector<std::string> before = treeOf(archive);

    select(w, archive);
    EXPECT_EQ(m->GetSelected(), archive);
    EXPECT_TRUE(enabled(w, 1527));
    EXPECT_TRUE(enabled(w, 1528));
    press(w, 1528);
    const std::vector<char> bytes = amtBytes(file);
    ASSERT_GE(bytes.size(), 5u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), "RiSMA");

    press(w, 1527);
    EXPECT_EQ(childNamed(root, "lib"), nullptr);
    EXPECT_EQ(m->GetSelected(), nullptr);
    EXPECT_FALSE(enabled(w, 1527));
    EXPECT_EQ(flagsOf(root, 0x8009u) & 0x92u, 0u);

    user.file = file;
    press(w, 1526);
    ASSERT_EQ(user.dialogs, 2);
    EXPECT_EQ(user.kinds[1], WN_CDLG_OPEN);
    EXPECT_EQ(user.defExts[1], "smg");
    RtEntity *reopened = childNamed(root, "lib");
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(treeOf(reopened), before);
    EXPECT_EQ(flagsOf(root, 0x8009u) & 0x92u, 0u);
}


// The tool bar keeps the buttons of the configuration and the separators
// between kept groups; the one before the web-site button always stays.
struct AmtBarCase {
    const char *what;
    int level;          // SetLevel's value, -1: not used
    int configuration;  // SetToolbarConfiguration's value, -1: not used
    std::vector<uint32_t> shown;
};

class AmtBarLayout : public AmtManager, public ::testing::WithParamInterface<AmtBarCase> {};

TEST_P(AmtBarLayout, ShowsTheConfiguredButtons) {
    const AmtBarCase &c = GetParam();
    RcWidgetArchiveManager *w = open<RcWidgetArchiveManager>();
    if (c.level >= 0) EXPECT_EQ(w->SetLevel((unsigned)c.level), 0u);
    if (c.configuration >= 0) EXPECT_EQ(w->SetToolbarConfiguration((unsigned)c.configuration), 0u);
    pump();
    EXPECT_EQ(buttons(w), c.shown) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, AmtBarLayout,
    ::testing::Values(
        AmtBarCase{"start", -1, -1, {1530, 0, 1531, 1532, 0, 1533}},
        AmtBarCase{"level 1", 1, -1, {1525, 1526, 1527, 1528, 0, 1529, 0, 1530, 0, 1531, 1532, 0, 1533}},
        AmtBarCase{"level 0 after 1", 0, -1, {1530, 0, 1531, 1532, 0, 1533}},
        AmtBarCase{"new and open", -1, 0x03, {1525, 1526, 0, 0, 1533}},
        AmtBarCase{"copy only", -1, 0x10, {1529, 0, 0, 1533}},
        AmtBarCase{"none", -1, 0x00, {0, 1533}}));

// Without a current session only the web-site button works; with one, new,
// open and the view are always there, up only in list view, and the
// archive buttons follow the selection and its modified flag.
TEST_F(AmtManager, ButtonStatesFollowSessionViewAndSelection) {
    RcWidgetArchiveManager *w = make();
    RcArchiveManager *m = window(w);
    for (uint32_t id : {1525u, 1526u, 1531u}) EXPECT_TRUE(enabled(w, id)) << id;
    for (uint32_t id : {1527u, 1528u, 1529u, 1530u, 1532u}) EXPECT_FALSE(enabled(w, id)) << id;
    RcToolBar wrapper(static_cast<void *>(bar(w)));
    EXPECT_TRUE(wrapper.IsButtonChecked(1531));

    press(w, 1531);
    EXPECT_FALSE(m->IsTreeMode());
    EXPECT_TRUE(enabled(w, 1532));
    EXPECT_FALSE(wrapper.IsButtonChecked(1531));

    user.file = path("plain.sma");
    press(w, 1525);
    RtEntity *archive = childNamed(m->GetRoot(), "plain");
    ASSERT_NE(archive, nullptr);
    RtData flags{};
    flags.type = RI_TYPE_BITFIELD;
    select(w, archive);
    const bool modified = (flagsOf(archive, 28) & 0x2u) != 0;
    EXPECT_TRUE(enabled(w, 1527));
    EXPECT_TRUE(enabled(w, 1529));
    EXPECT_EQ(enabled(w, 1528), modified);
    press(w, 1528);
    EXPECT_EQ(flagsOf(archive, 28) & 0x2u, 0u);
    EXPECT_FALSE(enabled(w, 1528));
    EXPECT_TRUE(enabled(w, 1527));

    // The session goes.
    RtEntity *gone = session;
    session = nullptr;
    RiSessionSet(nullptr);
    RiEntityDestroy(gone);
    pump();
    RfSendGenMsgToWindow(m, RFM_ID_EXCHANGEENTITY, (RtMessageValue)gone, 0, 0, 0);
    pump();
    EXPECT_EQ(m->GetRoot(), nullptr);
    EXPECT_EQ(m->GetSelected(), nullptr);
    for (uint32_t id = 1525; id <= 1532; ++id) EXPECT_FALSE(enabled(w, id)) << id;
    EXPECT_TRUE(enabled(w, 1533));
    press(w, 1533);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].rfind("http", 0), 0u) << opened[0];
}

// A cancelled file dialog changes nothing.
TEST_F(AmtManager, CancelledFileDialogsChangeNothing) {
    RcWidgetArchiveManager *w = make();
    RtEntity *root = window(w)->GetRoot();
    const std::vector<std::string> before = treeOf(root);
    const RtNat32 flags = flagsOf(root, 0x8009u);
    user.file.clear();
    for (uint32_t command : {1525u, 1526u}) press(w, command);
    EXPECT_EQ(user.dialogs, 2);
    EXPECT_EQ(treeOf(root), before);
    EXPECT_EQ(flagsOf(root, 0x8009u), flags);
}

// The selected archive destroyed elsewhere is forgotten; close and save
// go off with it.
TEST_F(AmtManager, ArchiveDeletedElsewhereClearsTheSelection) {
    RcWidgetArchiveManager *w = make();
    RcArchiveManager *m = window(w);
    user.file = path("gone.sma");
    press(w, 1525);
    RtEntity *archive = childNamed(m->GetRoot(), "gone");
    ASSERT_NE(archive, nullptr);
    select(w, archive);
    ASSERT_TRUE(enabled(w, 1527));
    // Another view deletes it, with the root's write permissions lent as
    // the manager lends them.
    RtData permissions{};
    permissions.type = RI_TYPE_BITFIELD;
    permissions.u.n32 = 0x40000092u;
    RiEntitySetVariable(m->GetRoot(), 0x8009u, &permissions);
    EXPECT_FALSE(RI_STATUS_FAILED(RiEntityDestroy(archive)));
    permissions.u.n32 = 0x80000092u;
    RiEntitySetVariable(m->GetRoot(), 0x8009u, &permissions);
    pump();
    EXPECT_EQ(m->GetSelected(), nullptr);
    EXPECT_FALSE(enabled(w, 1527));
    EXPECT_FALSE(enabled(w, 1528));
    // Close and save without a selection do nothing.
    press(w, 1527);
    press(w, 1528);
    EXPECT_EQ(childNamed(m->GetRoot(), "gone"), nullptr);
}

// In list view the list shows the folder of a selected material; going up
// from there shows the archive, and up again the root.
TEST_F(AmtManager, ListViewShowsTheFolderOfTheSelectionAndGoesUp) {
    RcWidgetArchiveManager *w = make();
    RcArchiveManager *m = window(w);
    user.file = path("woods.sma");
    press(w, 1525);
    RtEntity *archive = childNamed(m->GetRoot(), "woods");
    ASSERT_NE(archive, nullptr);
    RtEntity *folder = RiEntityCreateDirectory((RtConstGString) "Oak", RI_ENTITY_MASK_ENTITIES);
    RtEntity *material = RiEntityCreateMaterial((RtConstGString) "Oak plank", nullptr);
    ASSERT_NE(material, nullptr);
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(archive, folder, nullptr, 0x30000u)));
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(folder, material, nullptr, 0x30000u)));
    select(w, material);
    press(w, 1531);
    ASSERT_FALSE(m->IsTreeMode());
    EXPECT_EQ(m->GetShown(), folder);
    // Up follows the parents (the folder's is the archive's own directory)
    // and ends at the root, where it stays.
    press(w, 1532);
    EXPECT_EQ(m->GetShown(), entityVar(folder, 2));
    for (int i = 0; i < 4 && m->GetShown() != m->GetRoot(); ++i) press(w, 1532);
    EXPECT_EQ(m->GetShown(), m->GetRoot());
    press(w, 1532);
    EXPECT_EQ(m->GetShown(), m->GetRoot());
}

// With archive type 6 the root is the session's light-studio archive
// folder; the current light studio is copied into the selected archive.
TEST_F(AmtManager, LightStudioArchiveTakesACopyOfTheCurrentStudio) {
    RtEntity *studio = RiEntityCreateLightStudio((RtConstGString) "Evening");
    ASSERT_NE(studio, nullptr);
    RtEntity *studios = entityVar(session, 0xC08406u);
    ASSERT_NE(studios, nullptr);
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(studios, studio, nullptr, 0x30000u)));
    RtData current{};
    current.type = RI_TYPE_GENERICPTR;
    current.u.ptr = studio;
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetVariable(session, 0xC08806u, &current)));

    RcWidgetArchiveManager *w = make(6);
    RcArchiveManager *m = window(w);
    RtEntity *root = m->GetRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_NE(root, entityVar(session, 0xC08405u));
    EXPECT_FALSE(enabled(w, 1530));   // the pre-defined archives are the materials'
    user.file = path("studios.sma");
    press(w, 1525);
    RtEntity *archive = childNamed(root, "studios");
    ASSERT_NE(archive, nullptr);
    select(w, archive);
    ASSERT_TRUE(enabled(w, 1529));
    press(w, 1529);
    RtEntity *copy = childNamed(archive, "Evening");
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, studio);
    EXPECT_EQ(entityVar(studio, 2), studios);
    EXPECT_EQ(flagsOf(root, 0x8009u) & 0x92u, 0u);
}

// The pre-defined archive dialog run from 1530: its caption and buttons
// come from the catalogue, Remove is off while the session has no
// pre-defined archive directory, and Add asks the session for an archive
// file. An archive the session does not take as pre-defined does not stay
// open. Afterwards the manager shows the tree without selection.
struct AmtPdaUser {
    std::vector<int> steps;   // buttons to press, in order
    size_t next = 0;
    int removeEnabled = -1;
    std::string caption, add, remove, close;
};

std::string amtItemText(WnWindow dialog, int id) {
    char text[256] = {};
    WnGetWindowText(id ? WnGetDlgItem(dialog, id) : dialog, text, sizeof text);
    return text;
}

int amtPdaScript(const WnDialogScriptInfo *info, void *context) {
    auto *user = static_cast<AmtPdaUser *>(context);
    if (!info->dialog) return WN_DIALOG_ANSWER_WAIT;
    if (info->call == 0) {
        user->removeEnabled = WnIsWindowEnabled(WnGetDlgItem(info->dialog, 50001)) ? 1 : 0;
        user->caption = amtItemText(info->dialog, 0);
        user->add = amtItemText(info->dialog, 50000);
        user->remove = amtItemText(info->dialog, 50001);
        user->close = amtItemText(info->dialog, 50002);
    }
    if (user->next < user->steps.size()) return user->steps[user->next++];
    return 50002;
}

TEST_F(AmtManager, PredefinedArchiveDialogRunsFromTheToolBar) {
    RcWidgetArchiveManager *w = make(3);
    RcArchiveManager *m = window(w);
    ASSERT_NE(m->GetRoot(), nullptr);
    ASSERT_TRUE(enabled(w, 1530));
    // An archive file to offer, made here and closed again.
    const std::string file = path("stones.sma");
    user.file = file;
    press(w, 1525);
    RtEntity *made = childNamed(m->GetRoot(), "stones");
    ASSERT_NE(made, nullptr);
    select(w, made);
    press(w, 1528);
    press(w, 1527);
    press(w, 1531);
    ASSERT_FALSE(m->IsTreeMode());
    ASSERT_TRUE(std::filesystem::exists(file));
    ASSERT_EQ(entityVar(session, 0xC00002u), nullptr);

    AmtPdaUser pda;
    pda.steps = {50000};
    WnTestSetDialogScript(amtPdaScript, &pda);
    const int dialogs = user.dialogs;
    user.file = file;
    destroyed.names.clear();
    press(w, 1530);
    WnTestSetDialogScript(nullptr, nullptr);
    EXPECT_EQ(pda.caption, "Pre-defined Archive Manager");
    EXPECT_EQ(pda.add, "Add...");
    EXPECT_EQ(pda.remove, "Remove");
    EXPECT_EQ(pda.close, "Close");
    EXPECT_EQ(pda.removeEnabled, 0);
    EXPECT_EQ(user.dialogs, dialogs + 1);
    EXPECT_EQ(user.kinds.back(), WN_CDLG_OPEN);
    EXPECT_EQ(user.defExts.back(), "sma");
    EXPECT_TRUE(m->IsTreeMode());
    EXPECT_EQ(m->GetSelected(), nullptr);
    EXPECT_EQ(m->GetShown(), nullptr);
    // The session refuses an archive as pre-defined here; the archive
    // opened for the file does not stay open.
    EXPECT_EQ(entityVar(session, 0xC00002u), nullptr);
    EXPECT_TRUE(wasDestroyed(file));
}

// An archive that its place does not take (here a kind without an archive
// folder, so without root) is destroyed again rather than left open
// outside the tree; so is a copy the selection does not take.
TEST_F(AmtManager, ArchivesAndCopiesNotTakenAreDestroyed) {
    RcWidgetArchiveManager *w = make(999);
    ASSERT_EQ(window(w)->GetRoot(), nullptr);
    user.file = path("stray.sma");
    press(w, 1525);
    EXPECT_TRUE(wasDestroyed("stray"));

    RcWidgetArchiveManager *studios = make(6);
    RtEntity *studio = RiEntityCreateLightStudio((RtConstGString) "Dawn");
    ASSERT_NE(studio, nullptr);
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(entityVar(session, 0xC08406u), studio, nullptr, 0x30000u)));
    RtData current{};
    current.type = RI_TYPE_GENERICPTR;
    current.u.ptr = studio;
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetVariable(session, 0xC08806u, &current)));
    // A material takes no light studio below it.
    RtEntity *material = RiEntityCreateMaterial((RtConstGString) "Slate", nullptr);
    ASSERT_NE(material, nullptr);
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(entityVar(session, 0xC08403u), material, nullptr, 0x30000u)));
    select(studios, material);
    destroyed.names.clear();
    press(studios, 1529);
    EXPECT_TRUE(wasDestroyed("Dawn"));
    EXPECT_EQ(entityVar(studio, 2), entityVar(session, 0xC08406u));
}

// Entities set on the manager: one outside any archive or a session is
// ignored, one inside an archive becomes the shown entity; in list view a
// set-entity notice from the list moves the shown entity too.
TEST_F(AmtManager, SetEntityShowsOnlyEntitiesInsideArchives) {
    RcWidgetArchiveManager *w = make();
    RcArchiveManager *m = window(w);
    user.file = path("shelf.sma");
    press(w, 1525);
    RtEntity *archive = childNamed(m->GetRoot(), "shelf");
    ASSERT_NE(archive, nullptr);
    RtEntity *inside = RiEntityCreateDirectory((RtConstGString) "Inside", RI_ENTITY_MASK_ENTITIES);
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(archive, inside, nullptr, 0x30000u)));
    RtEntity *outside = RiEntityCreateDirectory((RtConstGString) "Outside", RI_ENTITY_MASK_ENTITIES);
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(entityVar(session, 0xC08401u), outside, nullptr, 0x30000u)));

    for (RtEntity *ignored : {session, outside}) {
        sendEntity(w, RFM_ID_SETENTITY, ignored);
        EXPECT_EQ(m->GetShown(), nullptr) << nameOf(ignored);
    }
    sendEntity(w, RFM_ID_SETENTITY, inside);
    EXPECT_EQ(m->GetShown(), inside);

    press(w, 1531);
    ASSERT_FALSE(m->IsTreeMode());
    sendEntity(w, RFM_ID_UPDATESETENTITY, archive, (RtMessageValue)w->GetListCtrl()->GetWindow());
    EXPECT_EQ(m->GetShown(), archive);
    EXPECT_EQ(w->GetListCtrl(), &m->List());
    EXPECT_EQ(w->GetTreeCtrl(), &m->Tree());
}

// Every command of the two tool bars has its prompt and tool tip.
TEST_F(AmtManager, CommandsHavePromptAndToolTip) {
    for (int id : {1309, 1310, 1311, 1312, 1525, 1526, 1527, 1528, 1529, 1530, 1531, 1532, 1533}) {
        char text[256] = {};
        ASSERT_NE(RfAfxLoadString(id, text, sizeof text), 0) << id;
        const std::string both(text);
        const size_t newline = both.find('\n');
        ASSERT_NE(newline, std::string::npos) << id << ": " << both;
        EXPECT_GT(newline, 0u) << id;
        EXPECT_LT(newline + 1, both.size()) << id;
    }
}

}   // namespace
