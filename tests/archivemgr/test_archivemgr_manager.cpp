// The archive manager: archives made, saved, closed and opened again from
// its tool bar, the tool bar's configurations and button states, the views
// and the pre-defined archive dialog it runs.
#include <fstream>
#include <iterator>

#include "archivemgr/amt_fixture.h"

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

}   // namespace
