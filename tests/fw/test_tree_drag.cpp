// The entity tree as drag source and drop target, and its clipboard cut,
// copy and paste: drags run in the layer's scripted drag loop between two
// trees (or onto a target that stands for another process); the payload of
// another process is written by a copy of this program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfole.h"
#include "quarnfw/rfoledt.h"
#include "drag_helpers.h"
#include "tree_fixture.h"

// Checks who ends up with an entity after a drag or a paste: the target by reparenting it, the
// target's parent window by an add request, or the source by destroying its own. source() and
// second() show two separate hierarchies, Root and Other. Drags then run through dragFrom() or a
// data source, while the clipboard tests call the tree's cut, copy and paste directly. Moves are
// judged by an entity's parent or by the children left under Root, and copies by the add updates
// that the parent windows recorded. Those windows only record, so each test destroys the offered
// entities itself.
extern char **environ;

namespace treedragtest {

using treefixture::RecordingParent;
using treefixture::Update;

constexpr uint32_t CTRL = WN_MK_CONTROL, SHIFT = WN_MK_SHIFT;
constexpr uint64_t DRAG_AND_DROP = 1 | RC_TREE_DRAG_LEAVE | RC_TREE_ACCEPT_DROPS;

// A parent that records the updates and refuses every add.
class RefusingParent : public RecordingParent {
public:
    RtStatus RFM_UpdateAddEntity(RtEntity *parentEntity, RtEntity *entity) override {
        // The call is recorded before it is refused, so adds() reads the offers the same way from
        // either kind of parent. The base class's own status is dropped in favour of the failure
        // below.
        RecordingParent::RFM_UpdateAddEntity(parentEntity, entity);
        return 0x40000002;
    }
};

using namespace draghelp;   // the drag script, the other-process target, names and lists

// The names of an entity's children, in order.
std::vector<std::string> childNames(RtEntity *e) {
    RtEntityRef *list = nullptr;
    RiEntityGetChildren(e, RI_ENTITY_MASK_ALL, 0, &list);
    std::vector<std::string> names;
    // The names are copied into strings, so they outlive the reference list destroyed on the next
    // line.
    for (RtEntityRef *n = list; n; n = n->next) names.push_back(nameOf(n->entity));
    RiEntityRefDestroy(list);
    return names;
}

// A payload written by another process (this program started to run the
// drag-and-drop writer test, which drags two materials "f0" and "f1"): the
// bytes of the object and the header format, read once.
const std::vector<std::string> &elsewhereBytes() {
    static std::vector<std::string> bytes;
    static bool tried = false;
    if (tried) return bytes;
    // Set before anything can fail, so a failure is final: later calls return the empty vector and
    // do not start a second process.
    tried = true;
    char dir[] = "/tmp/quarn-tree-drop-XXXXXX";
    if (!mkdtemp(dir)) return bytes;
    std::string self(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    // readlink returns a length and writes no terminator, so the string is cut to that length. On
    // failure (-1) it becomes empty, and the spawn below then fails instead of running something
    // else.
    self.resize(n > 0 ? (size_t)n : 0);
    std::string filter = "--gtest_filter=FwEntityDrops.PayloadWriterOfAnotherProcess";
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) env.push_back(*e);
    env.push_back(std::string("QUARN_DROP_PAYLOAD_DIR=") + dir);
    std::vector<char *> argv{self.data(), filter.data(), nullptr}, envp;
    // The pointers refer into the strings of env, so they are taken only once env is complete; a
    // later push_back could move the strings. Both argv and envp must end with a null pointer.
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    // Descriptor 1 of the writer goes to /dev/null, which keeps its test report out of this
    // program's standard output.
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t writer = -1;
    // The value -1 stays when the spawn fails and waitpid is skipped. WIFEXITED is false for it,
    // so the files are not read and the result stays empty.
    int status = -1;
    if (posix_spawn(&writer, self.c_str(), &quiet, nullptr, argv.data(), envp.data()) == 0)
        waitpid(writer, &status, 0);
    posix_spawn_file_actions_destroy(&quiet);
    const std::string files[2] = {std::string(dir) + "/object", std::string(dir) + "/header"};
    // Only a writer that exited with 0 is believed. The object bytes are stored first and the
    // header bytes second, the order elsewherePayload() counts on.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        for (const std::string &f : files) {
            std::ifstream in(f, std::ios::binary);
            bytes.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    // Removal happens whether or not the writer succeeded, and the files go first because rmdir
    // takes only an empty directory.
    for (const std::string &f : files) std::remove(f.c_str());
    rmdir(dir);
    return bytes;
}

// A data source offering the other process's payload (null without one).
WcOleDataSource *elsewherePayload() {
    const std::vector<std::string> &bytes = elsewhereBytes();
    EXPECT_EQ(bytes.size(), 2u) << "the other process wrote no payload";
    if (bytes.size() != 2) return nullptr;
    auto *source = new WcOleDataSource;
    // The order matches elsewhereBytes(): index 0 is the object and index 1 the header. Swapping
    // either list alone would put the bytes under the wrong format.
    const char *formats[2] = {RF_CF_SMA_OBJECT, RF_CF_SMA_OBJECT_HEADER};
    for (int i = 0; i < 2; ++i) {
        WnGlobal block = WnGlobalAlloc(WN_GMEM_MOVEABLE, bytes[i].size());
        std::memcpy(WnGlobalLock(block), bytes[i].data(), bytes[i].size());
        // The block is unlocked before it is handed to the source, and it is not freed here
        // afterwards.
        WnGlobalUnlock(block);
        source->CacheGlobalData(WnRegisterClipboardFormat(formats[i]), block);
    }
    return source;
}

// Fixture with A, B and C under Root for the source tree, and Dest under Other for the second one.
// Other has no parent, so TearDown destroys it explicitly. widget2 exists from SetUp on, but its
// window is made only when a test calls second().
class FwTreeDrag : public treefixture::FwTree {
protected:
    RtEntity *a = nullptr, *b = nullptr, *c = nullptr;
    RtEntity *other = nullptr, *dest = nullptr;   // what the second tree shows
    RcWidgetTreeCtrl *widget2 = nullptr;
    RefusingParent refusing;

    void SetUp() override {
        FwTree::SetUp();
        if (HasFatalFailure()) return;
        a = material("A", root());
        b = material("B", root());
        c = material("C", root());
        other = dir("Other", nullptr);
        dest = dir("Dest", other);
        ASSERT_TRUE(a && b && c && other && dest);
        widget2 = new RcWidgetTreeCtrl;
        WnTestSetDragTimeLimit(5000);
    }
    void TearDown() override {
        // The script goes first because it works on a Plan that lives on a test's stack. The
        // second tree is deleted before the window that may host it and before Other, the entity
        // it shows.
        WnTestSetDragScript(nullptr, nullptr);
        delete widget2;
        widget2 = nullptr;
        if (refusing.m_hWnd) refusing.DestroyWindow();
        if (other) RiEntityDestroy(other);
        FwTree::TearDown();
    }

    // The source tree on the left half of the parent, Root opened.
    RcTreeCtrl *source(uint64_t style = DRAG_AND_DROP) {
        RcTreeCtrl *t = makeTree(style);
        if (!t) return nullptr;
        t->MoveWindow(0, 0, 150, 380);
        expand("Root");
        return t;
    }
    // The second tree (showing Other, opened) on the right half of the
    // parent, or in a parent that refuses adds.
    RcTreeCtrl *second(bool refuseAdds = false) {
        WcWnd *host = &parent;
        if (refuseAdds) {
            if (!refusing.CreateEx(0, nullptr, "refusing", WN_WS_OVERLAPPED | WN_WS_VISIBLE, 400, 0, 320, 400,
                                   nullptr, 0))
                return nullptr;
            host = &refusing;
        }
        if (widget2->Create(host, "tree2", DRAG_AND_DROP) != 0) return nullptr;
        auto *t = dynamic_cast<RcTreeCtrl *>(widget2->GetWindow());
        if (!t) return nullptr;
        // The source tree covers x from 0 to 150 and this one starts at 160, so when both share
        // the parent a point lies in at most one of them.
        t->MoveWindow(160, 0, 150, 380);
        t->RcEntityManager::SetEntity(other);
        // The items have to exist before the root item can be asked for. It is expanded afterwards
        // so that Dest is a visible item with a rectangle for middleOf().
        t->UpdateControls(0);
        WnTreeItem top = t->GetNextItem(nullptr, WN_TVGN_ROOT);
        t->SendMessage(WN_TVM_EXPAND, WN_TVE_EXPAND, (WnLParam)top);
        return t;
    }
    // Selects the item of the path alone.
    void select(RcTreeCtrl *t, WnTreeItem i) {
        // A failed assertion returns from this helper only. The calling test goes on, with the
        // selection as it was.
        ASSERT_NE(i, nullptr);
        t->ClearSelection(0);
        t->SelectMultiple(i, 0, 0, 0);
    }
    // The middle of the item's label (client coordinates of the tree).
    static WnPoint middleOf(RcTreeCtrl *t, WnTreeItem i) {
        WnRect r{};
        *reinterpret_cast<WnTreeItem *>(&r) = i;
        EXPECT_NE(t->SendMessage(WN_TVM_GETITEMRECT, 1, (WnLParam)&r), 0);
        return WnPoint{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // The first item of the second tree under Other ("Dest").
    static WnTreeItem destItem(RcTreeCtrl *t) {
        return t->GetNextItem(t->GetNextItem(nullptr, WN_TVGN_ROOT), WN_TVGN_CHILD);
    }
    // Runs a drag from the tree to the point of the window with the keys
    // (the cursor starting over the tree); answers how many drags ran.
    int dragFrom(RcTreeCtrl *from, WnWindow to, WnPoint at, uint32_t keys) {
        WnPoint start{10, 10};
        WnClientToScreen(from->m_hWnd, &start);
        WnTestSetCursorPos(start.x, start.y);
        // The plan is a local that the script points to, so the script is cleared again before
        // returning. Clearing the drag record first makes the count cover this call alone: 0 means
        // that no drag loop ran.
        Plan plan{to, at, keys};
        WnTestSetDragScript(planStep, &plan);
        WnTestDragRecordClear();
        from->DoADragDrop(from->m_dragLeaveType & 7);
        WnTestSetDragScript(nullptr, nullptr);
        return WnTestDragRecordCount();
    }
    std::vector<Update> adds(RecordingParent &p) { return p.updatesOf(RFM_ID_UPDATEADDENTITY); }
};

TEST_F(FwTreeDrag, DropsOnAnotherTreeMoveOrOfferCopiesUnderTheItemOrTheRoot) {
    struct Row {
        const char *name;
        bool onItem;
        uint32_t keys;
        bool move;
    } rows[] = {
        {"a move onto an item", true, 0, true},
        {"a copy onto an item", true, CTRL, false},
        {"a move onto empty space", false, 0, true},
        {"a copy onto empty space", false, CTRL, false},
    };
    // One material for each drag.
    std::vector<RtEntity *> made;
    // Made before the tree, and one for each row, because a move takes its material out of Root
    // and a copy row destroys its own at the end. Row 2, for example, drags "M2".
    for (size_t i = 0; i < std::size(rows); ++i) made.push_back(material(("M" + std::to_string(i)).c_str(), root()));
    RcTreeCtrl *from = source();
    RcTreeCtrl *to = second();
    ASSERT_TRUE(from && to);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row &r = rows[i];
        SCOPED_TRACE(r.name);
        const std::string name = "M" + std::to_string(i);
        RtEntity *m = made[i];
        ASSERT_NE(m, nullptr);
        select(from, item("Root/" + name));
        parent.clear();
        // An earlier move row leaves this at 1. Without the reset, a later move could pass on the
        // old value.
        RfApp()->SetMetrics(RC_METRIC_DROP_HANDLED, 0);
        RtEntity *target = r.onItem ? dest : other;
        // The tree is 380 high and shows just Other and Dest at its top, so y = 360 lies below
        // both items. A drop there goes to Other, the entity the tree shows.
        const WnPoint at = r.onItem ? middleOf(to, destItem(to)) : WnPoint{75, 360};
        EXPECT_EQ(dragFrom(from, to->m_hWnd, at, r.keys), 1);
        EXPECT_EQ(from->IsDragSource(), 0);
        EXPECT_EQ(from->m_leftDrag, 0);
        if (r.move) {
            // The target moved it (and said so): the source keeps it.
            EXPECT_EQ(RfApp()->GetMetrics(RC_METRIC_DROP_HANDLED), 1);
            EXPECT_EQ(parentOf(m), target);
            EXPECT_TRUE(adds(parent).empty());
        } else {
            EXPECT_EQ(parentOf(m), root());
            const std::vector<Update> offered = adds(parent);
            ASSERT_EQ(offered.size(), 1u);
            EXPECT_EQ(offered[0].entity, target);
            ASSERT_NE(offered[0].other, nullptr);
            EXPECT_NE(offered[0].other, m);
            EXPECT_EQ(nameOf(offered[0].other), name);
            RiEntityDestroy(offered[0].other);
            RiEntityDestroy(m);
        }
    }
}

TEST_F(FwTreeDrag, WithoutDragLeaveOrWithoutSelectionNoDragStarts) {
    struct Row {
        const char *name;
        bool dragLeave;
        bool selected;
    } rows[] = {
        {"drag leave off", false, true},
        {"nothing selected", true, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts with a new tree, since the first one takes the drag-leave style off its
        // own.
        destroyTree();
        RcTreeCtrl *from = source();
        ASSERT_NE(from, nullptr);
        if (!r.dragLeave) from->RFM_ModifyStyle(RC_TREE_DRAG_LEAVE, 0);
        from->ClearSelection(0);
        if (r.selected) select(from, item("Root/A"));
        EXPECT_EQ(dragFrom(from, parent.m_hWnd, WnPoint{300, 300}, 0), 0);
        EXPECT_EQ(parentOf(a), root());
        EXPECT_EQ(from->IsDragSource(), 0);
    }
}

TEST_F(FwTreeDrag, AMoveNoTargetCompletedIsCompletedByDestroyingAtTheSource) {
    RcTreeCtrl *from = source(DRAG_AND_DROP | RC_TREE_MULTIPLE_SELECTION);
    ASSERT_NE(from, nullptr);
    WcWnd elsewhere;
    ASSERT_TRUE(elsewhere.CreateEx(0, nullptr, "elsewhere", WN_WS_POPUP | WN_WS_VISIBLE, 400, 0, 200, 200, nullptr, 0));
    ElsewhereTarget target;
    ASSERT_TRUE(target.Register(&elsewhere));
    select(from, item("Root/A"));
    from->SelectMultiple(item("Root/B"), RC_TREE_KEY_CONTROL, 0, 0);
    ASSERT_EQ(from->GetSelectedCount(), 2);
    // At 0 nobody has claimed the drop. The target answers with a move but leaves this alone, and
    // that is how the source knows it must finish the move itself.
    RfApp()->SetMetrics(RC_METRIC_DROP_HANDLED, 0);
    EXPECT_EQ(dragFrom(from, elsewhere.m_hWnd, WnPoint{50, 50}, 0), 1);
    WnDragRecord record{};
    ASSERT_EQ(WnTestDragRecordGet(0, &record), 1);
    EXPECT_EQ(record.effect, (uint32_t)WN_DROPEFFECT_MOVE);
    // A and B were destroyed by the source, so a and b must not be used from here on.
    EXPECT_EQ(childNames(root()), (std::vector<std::string>{"C"}));
    EXPECT_EQ(from->IsDragSource(), 0);
    target.Revoke();
    elsewhere.DestroyWindow();
}

TEST_F(FwTreeDrag, AMoveFromAnotherProcessIsAnsweredAsAMoveOnlyWhenEveryEntityWasAdded) {
    struct Row {
        const char *name;
        bool refuse;
        uint32_t effect;
    } rows[] = {
        {"the parent adds them", false, WN_DROPEFFECT_MOVE},
        {"the parent refuses them: the source keeps its own", true, WN_DROPEFFECT_NONE},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // A new widget for each row, because second() creates a window with it. It is deleted
        // before the refusing window, which may be its host.
        delete widget2;
        widget2 = new RcWidgetTreeCtrl;
        if (refusing.m_hWnd) refusing.DestroyWindow();
        refusing.clear();
        parent.clear();
        RcTreeCtrl *to = second(r.refuse);
        ASSERT_NE(to, nullptr);
        WcOleDataSource *payload = elsewherePayload();
        ASSERT_NE(payload, nullptr);
        WnTestSetCursorPos(0, 0);
        Plan plan{to->m_hWnd, middleOf(to, destItem(to)), SHIFT};
        WnTestSetDragScript(planStep, &plan);
        // The answer tells the source whether to give up its entities. A refused add must
        // therefore come back as no effect, or they would be lost on both sides.
        EXPECT_EQ(payload->DoDragDrop(7), r.effect);
        WnTestSetDragScript(nullptr, nullptr);
        delete payload;
        // Either way each entity read was offered to the parent under Dest.
        const std::vector<Update> offered = adds(r.refuse ? refusing : parent);
        // Two offers are expected even from the refusing parent, so a refusal of f0 must not stop
        // f1 from being offered.
        ASSERT_EQ(offered.size(), 2u);
        for (size_t i = 0; i < offered.size(); ++i) {
            EXPECT_EQ(offered[i].entity, dest);
            EXPECT_EQ(nameOf(offered[i].other), "f" + std::to_string(i));
            RiEntityDestroy(offered[i].other);
        }
    }
}

TEST_F(FwTreeDrag, CutMarksStayUntilSomethingElseGoesOnTheClipboard) {
    RcTreeCtrl *t = source();
    ASSERT_NE(t, nullptr);
    WnTreeItem ia = item("Root/A"), ib = item("Root/B"), ic = item("Root/C");
    RtEntityRef *cut = listOf({a, b});
    EXPECT_EQ(t->CutEntity(cut), 0u);
    RiEntityRefDestroy(cut);
    // The clipboard's notice of the cut itself leaves the marks.
    serve();
    EXPECT_EQ(t->GetCutCount(), 2);
    EXPECT_EQ(t->ItemState(ia, WN_TVIS_CUT), (uint32_t)WN_TVIS_CUT);
    EXPECT_EQ(t->ItemState(ib, WN_TVIS_CUT), (uint32_t)WN_TVIS_CUT);
    EXPECT_EQ(t->ItemState(ic, WN_TVIS_CUT), 0u);
    RtEntityRef *copy = listOf({c});
    EXPECT_EQ(t->CopyEntity(copy), 0u);
    RiEntityRefDestroy(copy);
    // The marks of A and B are checked after the pending notices are served, as it is the notice
    // of the new clipboard content that clears them.
    serve();
    EXPECT_EQ(t->GetCutCount(), 0);
    EXPECT_EQ(t->ItemState(ia, WN_TVIS_CUT), 0u);
    EXPECT_EQ(t->ItemState(ib, WN_TVIS_CUT), 0u);
    // Nothing to cut, or nothing to copy.
    EXPECT_EQ(t->CutEntity(nullptr), 0u);
    // The two differ on an empty list: a cut of nothing succeeds, while a copy of nothing reports
    // a failure status.
    EXPECT_EQ(t->CopyEntity(nullptr), 0x40000002u);
}

TEST_F(FwTreeDrag, PastingACutMovesAndPastingACopyOffersCopies) {
    struct Row {
        const char *name;
        bool cut;
        bool elsewhere;
    } rows[] = {
        {"a cut of this process", true, false},
        {"a copy of this process", false, false},
        {"a copy of another process", false, true},
    };
    RcTreeCtrl *t = source();
    ASSERT_NE(t, nullptr);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        RtEntity *x = material("X", root()), *y = material("Y", root());
        RtEntity *target = dir("T", root());
        RtEntityRef *list = listOf({x, y});
        if (r.elsewhere) {
            WcOleDataSource *payload = elsewherePayload();
            ASSERT_NE(payload, nullptr);
            ASSERT_TRUE(payload->SetClipboard());
        } else if (r.cut) {
            ASSERT_EQ(t->CutEntity(list), 0u);
        } else {
            ASSERT_EQ(t->CopyEntity(list), 0u);
        }
        // The list is destroyed before the paste, so the clipboard operation may not depend on the
        // caller's references.
        RiEntityRefDestroy(list);
        parent.clear();
        RtEntityRef *at = listOf({target});
        EXPECT_EQ(t->PasteEntity(at), 0u);
        RiEntityRefDestroy(at);
        const std::vector<Update> offered = adds(parent);
        if (r.cut) {
            EXPECT_EQ(parentOf(x), target);
            EXPECT_EQ(parentOf(y), target);
            EXPECT_TRUE(offered.empty());
        } else {
            EXPECT_EQ(parentOf(x), root());
            EXPECT_EQ(parentOf(y), root());
            ASSERT_EQ(offered.size(), 2u);
            std::vector<std::string> names;
            for (const Update &u : offered) {
                EXPECT_EQ(u.entity, target);
                // The offered entities must be new ones, not the originals that stay under Root.
                // In the row of the other process X and Y are never put on the clipboard, and the
                // names expected are f0 and f1.
                EXPECT_NE(u.other, x);
                EXPECT_NE(u.other, y);
                names.push_back(nameOf(u.other));
                RiEntityDestroy(u.other);
            }
            EXPECT_EQ(names, r.elsewhere ? (std::vector<std::string>{"f0", "f1"})
                                         : (std::vector<std::string>{"X", "Y"}));
        }
        RiEntityDestroy(target);
        // After a cut X and Y are children of T and go with it, so destroying them again here
        // would be a double destruction.
        if (!r.cut) {
            RiEntityDestroy(x);
            RiEntityDestroy(y);
        }
        // Neither cut marks nor clipboard content may reach the next row, whose paste would
        // otherwise depend on this one.
        t->CutCancel(1);
        RfOleEmptyClipboard(parent.m_hWnd);
    }
}

}   // namespace treedragtest
