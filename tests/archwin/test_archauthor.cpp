// The archive author on real windows: its layout and customisation, what
// setting and selecting entities on it do (the current material made
// through a shared reference slot), deleting from a modified archive with a
// scripted user, and the archive directory opened only for its own moves.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archwin/archwin_fixture.h"
#include "quarnfw/rcexarchauthor.h"
#include "quarnfw/rfpreviewctl.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rftreectrl.h"
#include "risesman/tree/smentity.h"

namespace {

constexpr uint64_t AA_TEST_STYLE = 0x261;
constexpr uint64_t AA_TEST_HIDE_ROOT = 1ull << 21;
// Variable ids handed to RiEntityGetVariable: an entity's permission flags, the directory an
// archive holds its content in, and an entity's name.
constexpr RtNat32 AA_TEST_FLAGS = 0x8009u, AA_TEST_ROOT = 6u, AA_TEST_NAME = 0x8001u;
constexpr RtNat32 AA_TEST_CURRENT_MATERIAL = 0xC08803u, AA_TEST_NOTIFY = 0xC08014u;
// Three bits tested together: 0x92 is 0x80, 0x10 and 0x02. The tests take all three set as an open
// directory and none set as a protected one.
constexpr uint32_t AA_TEST_WRITE_BITS = 0x92u;

// The changes of the session's current material as the kernel reports
// them (message 205): the entity before and after.
struct AaTestChange {
    // Both are bare pointers, kept for comparison only. When the selecting test reads its record,
    // the entity in before has already been destroyed, so it must not be dereferenced.
    RtEntity *before;
    RtEntity *after;
};
// Filled by aaTestNotify and shared by the whole file, so a test clears it right before the step
// whose changes it wants to count.
std::vector<AaTestChange> aaTestChanges;

// Installed on the session as a function variable. It answers "not handled" on each path, so it
// records a change without claiming the message.
RtInt32 aaTestNotify(RtEntity *, RtNat32, RtInt32 messageId, RtConstGString, RtData *, va_list arguments) {
    if (messageId != 205) return RI_REPLY_NOT_HANDLED;
    va_list copy;
    // Reading from a copy leaves the caller's argument list where it was, which matters because
    // the message is handed back as not handled.
    va_copy(copy, arguments);
    // The arguments are positional: variable id, a pointer not needed here, then the entities
    // before and after. The unused pointer must still be consumed, or both entities would be read
    // one place too early.
    const unsigned id = va_arg(copy, unsigned);
    (void)va_arg(copy, void *);
    auto *before = static_cast<RtEntity *>(va_arg(copy, void *));
    auto *after = static_cast<RtEntity *>(va_arg(copy, void *));
    va_end(copy);
    if (id == AA_TEST_CURRENT_MATERIAL) aaTestChanges.push_back({before, after});
    return RI_REPLY_NOT_HANDLED;
}

// A failed read gives 0, which looks like an entity without flags. The directory access test
// therefore also expects the write bits to be set at times, which a failed read could not satisfy.
uint32_t aaTestFlags(RtEntity *entity) {
    RtData value{};
    if (RiEntityGetVariable(entity, AA_TEST_FLAGS, &value) != 0) return 0;
    return value.u.n32;
}

// Null entities, failed reads and null strings all give an empty name. The string the variable
// returns belongs to the caller, so it is copied before it is destroyed.
std::string aaTestName(RtEntity *entity) {
    RtData value{};
    if (!entity || RiEntityGetVariable(entity, AA_TEST_NAME, &value) != 0 || !value.u.str) return {};
    std::string name = value.u.str;
    RiGStringDestroy(value.u.str);
    return name;
}

// The list starts null, so a call that leaves it untouched gives an empty vector. Only the list
// nodes are released at the end; the entities returned stay owned by their directory.
std::vector<RtEntity *> aaTestChildren(RtEntity *directory) {
    std::vector<RtEntity *> out;
    RtEntityRef *list = nullptr;
    RiEntityGetChildren(directory, RI_ENTITY_MASK_ENTITIES, 0, &list);
    for (RtEntityRef *node = list; node; node = node->next) out.push_back(node->entity);
    RiEntityRefDestroy(list);
    return out;
}

// The scripted user: the answer to yes/no questions; other boxes are
// acknowledged.
int aaTestAnswer = WN_IDNO;
// Real dialogs are left waiting; only message boxes are answered. The low four bits of the style
// choose the button set, so masking with 0xF keeps icon bits from disturbing the comparison.
int aaTestScript(const WnDialogScriptInfo *info, void *) {
    if (info->dialog) return WN_DIALOG_ANSWER_WAIT;
    return (info->style & 0xFu) == (uint32_t)WN_MB_YESNO ? aaTestAnswer : WN_IDOK;
}

// Returns the box at the given index, not the latest one. Passing the box count taken before an
// action gives the first box that action raised: with 3 boxes counted, index 3 is the fourth. An
// index without a record gives an empty string.
std::string aaTestLastBox(int index) {
    WnMessageBoxRecord record{};
    if (!WnTestMessageBox(index, &record)) return {};
    return record.text;
}

class ArchiveAuthorTest : public ArchwinTest {
protected:
    // Only status bit 0x2 counts as failure here. The assertions leave just this helper, so tests
    // call it through ASSERT_NO_FATAL_FAILURE to stop as well.
    void create(RcExArchiveAuthor &author, uint64_t style = AA_TEST_STYLE) {
        ASSERT_EQ(author.Create(&parent, "author", style) & 0x2u, 0u);
        ASSERT_NE(author.GetWindow(), nullptr);
        ASSERT_EQ(author.MoveWindow(0, 0, 800, 600, 1), 0u);
    }
    // The render window's preview shows a preview geometry (object 1) or
    // the session's scene (253).
    void showPreviewGeometry(RcExArchiveAuthor &author, bool geometry) {
        RcExWidgetPreview *preview = author.GetRenderWindow()->GetPreview();
        ASSERT_NE(preview, nullptr);
        ASSERT_EQ(preview->SetPreviewObject(geometry ? 1u : 253u) & 0x2u, 0u);
        ASSERT_EQ(author.GetRenderWindow()->IsViewingPreviewGeometry(), geometry ? 1 : 0);
    }
    // Passed as the sender of a set or select notice, so that it appears to come from the author's
    // own tree. The selecting test passes the parent window instead to show the difference.
    void *treeData(RcExArchiveAuthor &author) { return author.GetTreeCtrl()->GetWindow(); }
};

// ------------------------------------------------------------ layout

TEST_F(ArchiveAuthorTest, CreateShowsTheArchiveDirectoryAndCustomisesPreviewAndNewEntityMask) {
    RcExArchiveAuthor author;
    ASSERT_NO_FATAL_FAILURE(create(author));
    RcWidgetTreeCtrl *tree = author.GetTreeCtrl();
    // The list type is spelled out because the three pointers have different types and could not
    // be deduced to one.
    for (RcBaseWindow *w : std::initializer_list<RcBaseWindow *>{author.GetRenderWindow(), tree,
                                                                  author.GetGeneralEditor()}) {
        ASSERT_NE(w->GetWindow(), nullptr);
        EXPECT_EQ(WnGetParent(w->GetWindow()->m_hWnd), author.GetWindow()->m_hWnd);
    }
    auto *control = dynamic_cast<RcTreeCtrl *>(tree->GetWindow());
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->GetRootEntity(), author.GetArchiveDirectory());
    EXPECT_NE(tree->GetStyle() & AA_TEST_HIDE_ROOT, 0u);
    EXPECT_EQ(tree->GetStyle() & RcWidget::STYLE_SET_ENTITY, 0u);

    // Tree left of the render window, general editor below it.
    WnRect t{}, r{}, g{};
    // Window rectangles are in screen coordinates, so those of different windows compare directly.
    WnGetWindowRect(tree->GetWindow()->m_hWnd, &t);
    WnGetWindowRect(author.GetRenderWindow()->GetWindow()->m_hWnd, &r);
    WnGetWindowRect(author.GetGeneralEditor()->GetWindow()->m_hWnd, &g);
    EXPECT_LE(t.right, r.left);
    EXPECT_LE(r.bottom, g.top);
    // One pixel of overlap is allowed: with a tree ending at 200, the editor may start at 199.
    EXPECT_GE(g.left, t.right - 1);

    RcExWidgetPreview *preview = author.GetRenderWindow()->GetPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(static_cast<RcExRenderView *>(preview)->GetMouseActionCount(), 2u);
    auto *previewControl = static_cast<RcPreview *>(preview->GetWindow());
    ASSERT_NE(previewControl, nullptr);
    ASSERT_NE(previewControl->Preview(), nullptr);
    EXPECT_EQ(previewControl->Preview()->PreviewObject(), 253u);
    RcExEntityDragDropMode *mode = preview->GetDropZone()->EffectiveDragDropMode();
    ASSERT_NE(mode, nullptr);
    // The same value arrives as the flags of the default action in the setting test.
    EXPECT_EQ(mode->GetDragDropAction(), 0x408u);
    EXPECT_EQ(mode->IsHighLighting(), 1);

    // Scenes, sessions, primitives, shaders, decals, environments and
    // remote objects are never made new; the other kinds are.
    const RtEntityMask mask = author.GetNewEntityMask();
    // Operation 4 serves as the query: zero means the kind is not in the mask.
    for (RtInt32 type : {22, 192, 193, 194, 195, 14, 12, 8, 15, 10, 4})
        EXPECT_EQ(RiEntityMaskFlagOperation(mask, 4, type), (RtEntityMask)0) << type;
    for (RtInt32 type : {1, 3, 6, 9, 16, 18, 19})
        EXPECT_NE(RiEntityMaskFlagOperation(mask, 4, type), (RtEntityMask)0) << type;
}

// ------------------------------------------------------------ setting

TEST_F(ArchiveAuthorTest, SettingAppliesTheEntityItselfUnlessDirectoryArchiveOrPreviewGeometry) {
    RcExArchiveAuthor author;
    ASSERT_NO_FATAL_FAILURE(create(author));
    archwinMode() = ArchwinMode::Take;
    RtEntity *directory = RiEntityCreateDirectory((RtConstGString) "Folder", RI_ENTITY_MASK_ENTITIES);
    RtEntity *root = RiEntityCreateDirectory((RtConstGString) "Root", RI_ENTITY_MASK_ENTITIES);
    RtEntity *archive = RiEntityCreateArchive((RtConstGString) "Arch", (RtConstGString) "/nonexistent/a.sma", root);
    ASSERT_NE(archive, nullptr);
    RtEntity *material = RiEntityCreateMaterial((RtConstGString) "Slate", nullptr);
    ASSERT_NE(material, nullptr);

    // The last row differs from the successful call further down only in the preview geometry, so
    // that alone must be what makes the author ignore the material.
    struct {
        RtEntity *entity;
        bool geometry;
    } ignored[] = {{directory, false}, {archive, false}, {material, true}};
    for (const auto &c : ignored) {
        ASSERT_NO_FATAL_FAILURE(showPreviewGeometry(author, c.geometry));
        EXPECT_EQ(author.OnSetEntity(c.entity, treeData(author)), 0u);
        EXPECT_TRUE(archwinActions().empty());
    }

    ASSERT_NO_FATAL_FAILURE(showPreviewGeometry(author, false));
    EXPECT_EQ(author.OnSetEntity(material, treeData(author)), 0u);
    ASSERT_EQ(archwinActions().size(), 1u);
    EXPECT_EQ(archwinActions()[0].entity, material);   // no copy
    EXPECT_EQ(archwinActions()[0].flags, 0x408u);
    EXPECT_EQ(archwinActions()[0].view, static_cast<RcExRenderView *>(author.GetRenderWindow()));
    // Neither of these was passed to the session, so the test still has to destroy them. The
    // material was attached to the session by Take mode and is left to it.
    RiEntityDestroy(directory);
    RiEntityDestroy(archive);
}

// ------------------------------------------------------------ selecting

TEST_F(ArchiveAuthorTest, SelectingMaterialsOverPreviewGeometryMakesReferencesCurrentAndReplacesThem) {
    RtEntity *brick = sessionMaterial("Brick");
    RtEntity *stone = sessionMaterial("Stone");
    RtEntity *folder = RiEntityCreateDirectory((RtConstGString) "Folder", RI_ENTITY_MASK_ENTITIES);
    ASSERT_EQ(session->SetCurrentEntity(brick) & 0x2u, 0u);
    RtData notify{};
    notify.type = RI_TYPE_FUNC;
    notify.u.func = (RtFunc)aaTestNotify;
    ASSERT_EQ(RiEntitySetVariable(session->GetRtEntity(), AA_TEST_NOTIFY, &notify), 0u);
    aaTestChanges.clear();

    // Declared outside the block because the reference has to be examined after the author that
    // made it is gone.
    RtEntity *first = nullptr;
    {
        RcExArchiveAuthor author;
        ASSERT_NO_FATAL_FAILURE(create(author));
        // Without preview geometry a material only reaches the general
        // editor.
        ASSERT_NO_FATAL_FAILURE(showPreviewGeometry(author, false));
        // The slot is shared by all authors and may already be filled, so the check is for no
        // change rather than for null.
        RtEntity *before = RcExArchiveAuthor::GetCurrentMaterialReference();
        EXPECT_EQ(author.OnSelectEntity(stone, treeData(author)) & 0x2u, 0u);
        EXPECT_EQ(author.GetGeneralEditor()->GetCurrentKind(), 3u);
        EXPECT_EQ(session->GetCurrentEntity(3), brick);
        EXPECT_EQ(RcExArchiveAuthor::GetCurrentMaterialReference(), before);

        ASSERT_NO_FATAL_FAILURE(showPreviewGeometry(author, true));
        // A selection from another window, and one of a non-material,
        // change nothing current.
        EXPECT_EQ(author.OnSelectEntity(stone, &parent) & 0x2u, 0u);
        EXPECT_EQ(author.OnSelectEntity(folder, treeData(author)) & 0x2u, 0u);
        EXPECT_EQ(author.GetGeneralEditor()->GetCurrentKind(), 1u);
        EXPECT_EQ(session->GetCurrentEntity(3), brick);
        EXPECT_TRUE(aaTestChanges.empty());

        // Now all conditions hold at once: a material, sent from the tree, while preview geometry
        // is showing.
        EXPECT_EQ(author.OnSelectEntity(stone, treeData(author)), 0u);
        first = RcExArchiveAuthor::GetCurrentMaterialReference();
        ASSERT_NE(first, nullptr);
        EXPECT_NE(first, stone);
        EXPECT_EQ(RiEntityIsType(first, 3), 1);
        EXPECT_EQ(session->GetCurrentEntity(3), first);
        EXPECT_EQ(aaTestName(first), aaTestName(stone));
        WnTestSetMessageBoxAnswer(WN_IDNO);
    }
    // A later author replaces the reference the first one left: the new
    // one is current before the old one goes, so that the session never
    // reports a destroyed (or no) current material in between.
    RcExArchiveAuthor author;
    ASSERT_NO_FATAL_FAILURE(create(author));
    ASSERT_NO_FATAL_FAILURE(showPreviewGeometry(author, true));
    // Destroying the first author did not take its reference along; the session still uses it as
    // current material.
    EXPECT_FALSE(RiEntityIsDestroyed(first));
    aaTestChanges.clear();
    EXPECT_EQ(author.OnSelectEntity(brick, treeData(author)), 0u);
    RtEntity *second = RcExArchiveAuthor::GetCurrentMaterialReference();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(session->GetCurrentEntity(3), second);
    EXPECT_TRUE(RiEntityIsDestroyed(first));
    EXPECT_FALSE(RiEntityIsDestroyed(second));
    // One record, first to second, proves the order. Emptying the slot first would have been
    // reported as two changes, first to null and null to second.
    ASSERT_EQ(aaTestChanges.size(), 1u);
    EXPECT_EQ(aaTestChanges[0].before, first);
    EXPECT_EQ(aaTestChanges[0].after, second);
    // The same author's next selection replaces its own reference too.
    EXPECT_EQ(author.OnSelectEntity(stone, treeData(author)), 0u);
    RtEntity *third = RcExArchiveAuthor::GetCurrentMaterialReference();
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(session->GetCurrentEntity(3), third);
    EXPECT_TRUE(RiEntityIsDestroyed(second));
    EXPECT_FALSE(RiEntityIsDestroyed(third));
    RiEntityDestroy(folder);
}

// ------------------------------------------------------------ deleting

TEST_F(ArchiveAuthorTest, DeletingFromAModifiedArchiveOffersToSaveItFirst) {
    // mkdtemp writes the final name into this array, so it must be writable and outlive the
    // pointer returned.
    char pattern[] = "/tmp/archauthorXXXXXX";
    const char *made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    const std::string file = std::string(made) + "/bricks.sma";
    {
        RcExArchive maker;
        RtEntity *root = RiEntityCreateDirectory((RtConstGString) "Bricks", RI_ENTITY_MASK_ENTITIES);
        for (const char *name : {"Red", "Yellow"}) {
            RtEntity *m = RiEntityCreateMaterial((RtConstGString)name, nullptr);
            ASSERT_EQ(RiEntitySetEntity(root, m, nullptr, 0x30000u), 0u);
        }
        RtEntity *archive = RiEntityCreateArchive((RtConstGString) "Bricks", (RtConstGString)file.c_str(), root);
        ASSERT_NE(archive, nullptr);
        WnTestSetMessageBoxAnswer(WN_IDOK);
        ASSERT_EQ(maker.SaveArchiveAs(archive, file.c_str()), 0u);
        RiEntityDestroy(archive);
    }

    RcExArchiveAuthor author;
    ASSERT_NO_FATAL_FAILURE(create(author));
    RtEntity *archive = author.LoadArchive(file.c_str(), 0);
    ASSERT_NE(archive, nullptr);
    RtData value{};
    ASSERT_EQ(RiEntityGetVariable(archive, AA_TEST_ROOT, &value), 0u);
    auto *root = static_cast<RtEntity *>(value.u.ptr);
    ASSERT_NE(root, nullptr);
    std::vector<RtEntity *> bricks = aaTestChildren(root);
    ASSERT_EQ(bricks.size(), 2u);

    // The scripted user: "no" keeps the entity (and does not save), "yes"
    // saves the archive and deletes it. Either way the save question comes
    // first.
    struct {
        int answer;
        bool deleted;
    } cases[] = {{WN_IDNO, false}, {WN_IDYES, true}};
    // The "no" round has to run first: it leaves bricks[0] alive for the "yes" round to delete.
    for (const auto &c : cases) {
        // Adding a directory marks the loaded archive as modified, without which there would be
        // nothing to offer saving.
        RtEntity *extra = RiEntityCreateDirectory((RtConstGString) "Extra", RI_ENTITY_MASK_ENTITIES);
        ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(root, extra, nullptr, 0x30000u)));
        const auto before = std::filesystem::last_write_time(file);
        aaTestAnswer = c.answer;
        WnTestSetDialogScript(aaTestScript, nullptr);
        const int boxes = WnTestMessageBoxCount();
        author.OnDeleteEntity(bricks[0]);
        // At least two boxes must have appeared, the save question and one more: with 3 before,
        // the count must reach 5.
        ASSERT_GT(WnTestMessageBoxCount(), boxes + 1) << c.answer;
        EXPECT_EQ(aaTestLastBox(boxes),
                  "The archive \"" + file + "\" has been modified, would you like to save your changes now?");
        EXPECT_EQ(RiEntityIsDestroyed(bricks[0]) != 0, c.deleted) << c.answer;
        EXPECT_EQ(std::filesystem::last_write_time(file) != before, c.deleted) << c.answer;
        WnTestSetDialogScript(nullptr, nullptr);
    }
    // The directory is write-protected again.
    EXPECT_EQ(aaTestFlags(author.GetArchiveDirectory()) & AA_TEST_WRITE_BITS, 0u);
    WnTestSetMessageBoxAnswer(WN_IDNO);
}

// ------------------------------------------------------------ directory access

TEST_F(ArchiveAuthorTest, DirectoryAccessZeroOpensOneProtectsAndReferencesGoInBetween) {
    RcExArchiveAuthor author;
    RtEntity *directory = author.GetArchiveDirectory();
    ASSERT_NE(directory, nullptr);
    struct {
        int32_t access;
        uint32_t writeBits;
    } cases[] = {{0, AA_TEST_WRITE_BITS}, {1, 0u}, {0, AA_TEST_WRITE_BITS}, {1, 0u}};
    // Running the pair twice also covers opening a directory that was protected before, and ends
    // with it protected for the checks below.
    for (const auto &c : cases) {
        EXPECT_EQ(author.SetArchiveDirectoryAccess(c.access), 0u);
        EXPECT_EQ(aaTestFlags(directory) & AA_TEST_WRITE_BITS, c.writeBits) << c.access;
    }
    // Protected: nothing else places entities in it.
    RtEntity *loose = RiEntityCreateDirectory((RtConstGString) "Loose", RI_ENTITY_MASK_ENTITIES);
    EXPECT_TRUE(RI_STATUS_FAILED(RiEntitySetEntity(directory, loose, nullptr, 0x30000u)));
    RiEntityDestroy(loose);

    RtEntity *slate = sessionMaterial("Slate");
    EXPECT_EQ(author.AddEntityAsReferenceToArchive(nullptr), 0u);
    EXPECT_TRUE(aaTestChildren(directory).empty());
    // The directory is protected at this point, so the call must lend itself write access and, as
    // the last check shows, take it back.
    EXPECT_EQ(author.AddEntityAsReferenceToArchive(slate), 0u);
    std::vector<RtEntity *> children = aaTestChildren(directory);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_NE(children[0], slate);
    EXPECT_EQ(RiEntityIsType(children[0], 3), 1);
    EXPECT_EQ(aaTestFlags(directory) & AA_TEST_WRITE_BITS, 0u);
}

// ------------------------------------------------------------ status bar

TEST_F(ArchiveAuthorTest, WithTheStatusBarStylePaneTwoShowsThePreviewResolution) {
    for (bool withBar : {true, false}) {
        RcExArchiveAuthor author;
        ASSERT_NO_FATAL_FAILURE(
            create(author, AA_TEST_STYLE | (withBar ? RcExArchiveAuthor::STYLE_STATUS_BAR : 0u)));
        RtEntity *view = author.GetRenderWindow()->GetRtSessionView();
        ASSERT_NE(view, nullptr);
        // Width and height differ so that swapped values would show in the text.
        for (auto [id, size] : {std::pair{0xB08015u, 320u}, std::pair{0xB08016u, 240u}}) {
            RtData data{};
            data.type = RI_TYPE_NAT32;
            data.u.n32 = size;
            ASSERT_EQ(RiEntitySetVariable(view, id, &data), 0u);
        }
        author.OnUpdateToolBars();
        RcStatusBar *bar = author.StatusBar(1);
        char text[256] = {};
        // Without the style there may be no bar at all; the text then stays empty and the check
        // below still holds.
        if (bar && bar->m_hWnd) WnSendMessage(bar->m_hWnd, WN_SB_GETTEXT, (WnWParam)2, (WnLParam)text);
        if (withBar) {
            ASSERT_NE(bar, nullptr);
            EXPECT_STREQ(text, "Image Resolution = (320x240)");
        } else {
            EXPECT_EQ(std::string(text).find("Image Resolution"), std::string::npos);
        }
    }
}

} // namespace
