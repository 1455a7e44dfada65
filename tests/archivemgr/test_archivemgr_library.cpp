// The library browser: its explorer and check boxes, the list that does
// not go above the archive repository, and its commands that make, save,
// close and open archives named by their full path under the session.
#include <fstream>
#include <iterator>

#include "archivemgr/amt_fixture.h"

namespace {

class LbtLibrary : public amtfix::Fixture {
protected:
    RcWidgetLibrary *make() { return open<RcWidgetLibrary>(); }
    static RcLibrary *window(RcWidgetLibrary *w) { return dynamic_cast<RcLibrary *>(w->GetWindow()); }
    static void command(RcWidgetLibrary *w, uint32_t id, bool menu) {
        if (menu) RfSendGenMsgToWindow(w->GetWindow(), RFM_ID_MENUPRESS, id, 0, 0, 0);
        else RfSendGenMsgToWindow(w->GetWindow(), RFM_ID_BUTTONPRESS, 0, id, 0, 0);
        pump();
    }
    static bool checked(RcWidgetLibrary *w, int id) {
        return WnIsDlgButtonChecked(w->GetWindow()->GetSafeHwnd(), id) == WN_BST_CHECKED;
    }
    static void click(RcWidgetLibrary *w, int id) {
        WcWnd *box = w->GetWindow()->GetDlgItem(id);
        ASSERT_NE(box, nullptr);
        w->GetWindow()->SendMessage(WN_WM_COMMAND, WN_MAKEWPARAM(id, 0), (WnLParam)box->GetSafeHwnd());
        pump();
    }
};

// Made on a session: the explorer is answered through the wrapper, its tree
// holds the repository, both boxes are checked; each click toggles its box.
TEST_F(LbtLibrary, CreatedWithBothBoxesCheckedAndClicksToggleThem) {
    RcWidgetLibrary *w = make();
    RcLibrary *l = window(w);
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(l->IsCreated());
    ASSERT_NE(w->GetWidgetEntityExplorer(), nullptr);
    EXPECT_EQ(w->GetWidgetEntityExplorer(), l->Explorer());
    EXPECT_EQ(w->GetToolBarResource(), 615);
    RcWidgetTreeCtrl *tree = l->Explorer()->GetTreeCtrl();
    ASSERT_NE(tree, nullptr);
    EXPECT_TRUE(checked(w, 2004));
    EXPECT_TRUE(checked(w, 2005));
    EXPECT_TRUE(l->IsTreeShown());
    EXPECT_TRUE(l->IsListView());

    click(w, 2004);
    EXPECT_FALSE(checked(w, 2004));
    EXPECT_FALSE(l->IsTreeShown());
    click(w, 2005);
    EXPECT_FALSE(checked(w, 2005));
    EXPECT_FALSE(l->IsListView());
    click(w, 2004);
    EXPECT_TRUE(checked(w, 2004));
    EXPECT_TRUE(l->IsTreeShown());

    EXPECT_EQ(w->SetLibraryMask(RI_ENTITY_MASK_USER), 0u);
    EXPECT_EQ(l->GetLibraryMask(), RI_ENTITY_MASK_USER);
}

// Without a current session the library does not count as created and its
// boxes do not change.
TEST_F(LbtLibrary, WithoutSessionClicksChangeNothing) {
    RtEntity *gone = session;
    session = nullptr;
    RiSessionSet(nullptr);
    RiEntityDestroy(gone);
    RcWidgetLibrary *w = make();
    RcLibrary *l = window(w);
    ASSERT_NE(l, nullptr);
    EXPECT_FALSE(l->IsCreated());
    click(w, 2004);
    click(w, 2005);
    EXPECT_TRUE(l->IsTreeShown());
    EXPECT_TRUE(l->IsListView());
    EXPECT_TRUE(checked(w, 2004));
    // Commands without selection or session do nothing.
    command(w, 1310, false);
    command(w, 1312, true);
    EXPECT_EQ(user.dialogs, 0);
}

// The list follows the explorer's set-entity notices, but an entity above
// the repository sets the list back on what it showed.
TEST_F(LbtLibrary, ListDoesNotGoAboveTheRepository) {
    RcWidgetLibrary *w = make();
    RcLibrary *l = window(w);
    RtEntity *repository = entityVar(session, 0xC08405u);
    ASSERT_NE(repository, nullptr);
    RtEntity *above = entityVar(repository, 2);
    ASSERT_NE(above, nullptr);
    sendEntity(w, RFM_ID_UPDATESETENTITY, repository);
    EXPECT_EQ(l->GetShown(), repository);
    sendEntity(w, RFM_ID_UPDATESETENTITY, above);
    EXPECT_EQ(l->GetShown(), repository);
}

// "New" (button or menu) makes an archive named by its full path, attached
// under the session (which files it in its archive repository); saved and
// closed it opens again under the same full-path name and place, with the
// same tree.
TEST_F(LbtLibrary, ArchivesAreNamedByFullPathUnderTheSession) {
    RcWidgetLibrary *w = make();
    RcLibrary *l = window(w);
    RtEntity *repository = entityVar(session, 0xC08405u);
    ASSERT_NE(repository, nullptr);
    const std::string file = path("lib.v2.sma");
    user.file = file;
    command(w, 1311, true);
    ASSERT_EQ(user.dialogs, 1);
    EXPECT_EQ(user.kinds[0], WN_CDLG_SAVE);
    EXPECT_EQ(user.defExts[0], "sma");
    RtEntity *archive = childNamed(repository, file);
    ASSERT_NE(archive, nullptr);
    RtNat32 reference = 0;
    RiEntityGetType(archive, &reference);
    EXPECT_EQ(reference, 5u);
    EXPECT_EQ(entityVar(archive, 2), repository);
    RtEntity *stones = RiEntityCreateDirectory((RtConstGString) "Stones", RI_ENTITY_MASK_ENTITIES);
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(archive, stones, nullptr, 0x30000u)));
    const std::vector<std::string> before = treeOf(archive);

    // Save acts on the archive that holds the selection.
    sendEntity(w, RFM_ID_UPDATESELECTENTITY, stones);
    EXPECT_EQ(l->GetSelected(), stones);
    command(w, 1312, false);
    std::ifstream in(file, std::ios::binary);
    std::string magic(5, '\0');
    in.read(magic.data(), 5);
    EXPECT_EQ(magic, "RiSMA");
    sendEntity(w, RFM_ID_UPDATESELECTENTITY, archive);
    command(w, 1310, false);
    EXPECT_EQ(childNamed(repository, file), nullptr);
    EXPECT_EQ(l->GetSelected(), nullptr);

    user.file = file;
    command(w, 1309, false);
    ASSERT_EQ(user.dialogs, 2);
    EXPECT_EQ(user.kinds[1], WN_CDLG_OPEN);
    RtEntity *reopened = childNamed(repository, file);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(entityVar(reopened, 2), repository);
    EXPECT_EQ(treeOf(reopened), before);

    // An archive a write-protected repository refuses does not stay open
    // outside the tree.
    destroyed.names.clear();
    RtData permissions{};
    permissions.type = RI_TYPE_BITFIELD;
    permissions.u.n32 = 0x80000092u;
    RiEntitySetVariable(repository, 0x8009u, &permissions);
    const std::string other = path("other.sma");
    user.file = other;
    command(w, 1311, false);
    EXPECT_EQ(childNamed(repository, other), nullptr);
    EXPECT_TRUE(wasDestroyed(other));

    // A cancelled dialog adds nothing.
    const std::vector<std::string> all = treeOf(repository);
    user.file.clear();
    command(w, 1309, true);
    command(w, 1311, false);
    EXPECT_EQ(treeOf(repository), all);
}

}   // namespace
