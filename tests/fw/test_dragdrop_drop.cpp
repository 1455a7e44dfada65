// Entities dragged onto a control window through the layer's drag loop:
// the effect shown, what the window's handlers get at the drop, the drop
// menu of the right button, and drags of a payload that another process
// wrote (a copy of this program started with the folder to write it to in
// QUARN_DROP_PAYLOAD_DIR).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "drag_helpers.h"
#include "fw_app_fixture.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfole.h"
#include "quarnfw/rfoledt.h"

// Each drag here runs the layer's own drag loop with a script in place of the user, from a host
// window onto a child window that records the handler calls it gets. A test builds a data source,
// a Plan steers the loop, and the layer's drag record gives the effect shown; the recorded calls
// and the entities' parents then show what the drop did. The foreign tests take the same path, but
// their data source holds bytes that a child process wrote before the first of them ran. The
// script, menu answer, key states and drag record are state shared through the layer, so they are
// set or cleared around each use.
extern char **environ;

namespace dragdroptest {

// One recorded handler call. Calls to the add handler are stored with a null source and same = -1,
// because that handler is given neither.
struct Call {
    RtEntity *target;
    RtEntity *source;
    RtEntity *entity;
    unsigned flags;
    int same;
};

// A control window over which every point holds `under`; its standard drop
// attaches the entity under the target.
class DropWindow : public RcCWnd {
public:
    RtEntity *under = nullptr;
    // Compared with the index of the call in overrides, so it counts from the last time that
    // vector was cleared; -1 matches no call.
    int handleAt = -1;   // the override handler drops this entity itself
    int choose = -1;     // the effect the override handlers choose (-1: they let the keys decide)
    // Both grow until a test clears them, so tests that loop over rows clear what they count at
    // the start of each row.
    std::vector<Call> overrides, adds;
    // The second argument of each RF_MSG_CUT_PASTED message the window received.
    std::vector<RtMessageValue> movesTaken;
    RtEntity *ODTInDragDrop(WnPoint) override { return under; }
    // Entering and moving over the window get the same answer, so choose holds from the first
    // event of a drag.
    unsigned ODTDragEnterOverride(WnPoint point, unsigned *effect, int same) override {
        return ODTInDragDropOverride(point, effect, same);
    }
    // Returning 2 leaves *effect alone and lets the keys decide; returning 0 hands over the
    // choice, which the caller still narrows to the accepted effects.
    unsigned ODTInDragDropOverride(WnPoint, unsigned *effect, int) override {
        if (choose < 0) return 2;
        *effect = (unsigned)choose;
        return 0;
    }
    // The call is stored before the comparison, so size() - 1 is its own index: with handleAt = 1
    // the second call answers 0 (handled) and the others answer 2.
    unsigned ODTOverrideStandardDrop(RtEntity *target, RtEntity *source, RtEntity *entity, unsigned flags,
                                     int same) override {
        overrides.push_back(Call{target, source, entity, flags, same});
        return (int)overrides.size() - 1 == handleAt ? 0u : 2u;
    }
    // Recorded before the attach, so the call is kept even if attaching fails; the caller gets the
    // attach's status.
    RtStatus ODTAddRcObjects(RtEntity *target, RtEntity *entity, unsigned flags) override {
        adds.push_back(Call{target, nullptr, entity, flags, -1});
        return RiEntitySetEntity(target, entity, nullptr, 0x30000);
    }
    // Listens only: the message still goes on to the base class with its arguments unchanged.
    RtStatus RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) override {
        if (id == RF_MSG_CUT_PASTED) movesTaken.push_back(b);
        return RcCWnd::RFM_GenUserMsg(id, a, b, c);
    }
};

// The script: to the target's middle, the keys, then the end (drop or cancel).
struct Plan {
    // The window that the script's first step moves to; the point given there is its middle, as
    // the target is 200 by 200.
    WnWindow window;
    uint32_t keys;
    int end;
};
// The loop asks once per step and info->call counts from 0: call 0 moves, call 1 sets the keys,
// and any later call gives the end. The keys change when the cursor is already over the target, so
// the last effect recorded is the one for plan->keys.
int planStep(const WnDragScriptInfo *info, WnDragScriptStep *step, void *context) {
    const Plan *plan = static_cast<const Plan *>(context);
    if (info->call == 0) {
        step->window = plan->window;
        step->point = WnPoint{100, 100};
        return WN_DRAG_MOVE;
    }
    if (info->call == 1) {
        step->keyState = plan->keys;
        return WN_DRAG_KEYS;
    }
    return plan->end;
}

// The drop menu's scripted user: the command to pick, and the commands the
// menu offered.
struct MenuUser {
    // The command id given back to the menu as the user's answer.
    int pick;
    std::vector<uint32_t> offered;
};
// Stands in for the user when a menu is tracked. The list is cleared first, so it holds the last
// menu alone, in menu order; entries whose id is 0 are left out.
int pickCommand(WnMenu menu, WnWindow, int, void *context) {
    auto *user = static_cast<MenuUser *>(context);
    user->offered.clear();
    for (int i = 0, n = WnGetMenuItemCount(menu); i < n; ++i)
        if (uint32_t id = WnGetMenuItemID(menu, i)) user->offered.push_back(id);
    return user->pick;
}

using draghelp::nameOf;
using draghelp::parentOf;

// The own type of a reference, 0 for an entity that is not one.
RtNat32 ownType(RtEntity *e) {
    // The type comes back in two ways: the return value is the type of the entity referred to,
    // while the out parameter is the entity's own. For a reference to a material, the first is the
    // material type and own is 2.
    RtNat32 own = 0;
    RiEntityGetType(e, &own);
    return own;
}

// Sets up a 400 by 200 host whose right half is the target window, and two directories. An entity
// starts in sourceDir, and its parent after the drag tells whether it was moved.
class FwEntityDrops : public FwApplication {
protected:
    WcWnd host;
    // Made with new and not deleted here; TearDown destroys its parent window, host.
    DropWindow *target = nullptr;
    // Null until created, so TearDown can run after a SetUp that stopped half way.
    RtEntity *sourceDir = nullptr, *targetDir = nullptr;

    void SetUp() override {
        FwApplication::SetUp();
        ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 400, 200, nullptr, 0));
        target = new DropWindow;
        ASSERT_TRUE(target->Create(nullptr, "target", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{200, 0, 400, 200}, &host, 2));
        sourceDir = RiEntityCreateDirectory((RtConstGString) "source", RI_ENTITY_MASK_ALL);
        targetDir = RiEntityCreateDirectory((RtConstGString) "target", RI_ENTITY_MASK_ALL);
        ASSERT_NE(sourceDir, nullptr);
        ASSERT_NE(targetDir, nullptr);
        target->under = targetDir;
        // Bounds a drag whose script does not end it; dragSource then fails the test through
        // record.timedOut.
        WnTestSetDragTimeLimit(5000);
    }
    // The callbacks are cleared first, and the windows go before the directories because
    // target->under still points to one of them.
    void TearDown() override {
        WnTestSetDragScript(nullptr, nullptr);
        WnTestSetMenuAnswer(nullptr, nullptr);
        host.DestroyWindow();
        if (sourceDir) RiEntityDestroy(sourceDir);
        if (targetDir) RiEntityDestroy(targetDir);
        FwApplication::TearDown();
    }
    // New materials "m0", "m1", ... in the source directory.
    std::vector<RtEntity *> materials(int count) {
        std::vector<RtEntity *> made;
        for (int i = 0; i < count; ++i) {
            std::string name = "m" + std::to_string(i);
            RtEntity *m = RiEntityCreateMaterial((RtConstGString)name.c_str(), nullptr);
            // EXPECT rather than ASSERT: the fatal macros return without a value and do not
            // compile in a function that returns one.
            EXPECT_NE(m, nullptr);
            EXPECT_EQ(RiEntitySetEntity(sourceDir, m, nullptr, 0x30000), 0u);
            made.push_back(m);
        }
        return made;
    }
    // Drags the entities with the data source onto the target; the answer is
    // the drag's effect, *shown the effect shown just before its end.
    uint32_t dragSource(WcOleDataSource *source, uint32_t keys, int end, bool right, uint32_t *shown) {
        RcOleDropSource feedback;
        // This point lies in the host's left half, outside the target, so the script's first move
        // is what brings the drag into the target.
        WnPoint start{10, 10};
        WnClientToScreen(host.m_hWnd, &start);
        WnTestSetCursorPos(start.x, start.y);
        // The button must read as down before the loop starts, and the drop source must know that
        // it is this button whose release drops.
        if (right) {
            WnTestSetKeyState(0x02, 1);
            feedback.m_dwButtonDrop = WN_MK_RBUTTON;
        }
        // The script keeps a pointer to this local plan, so it has to be unset before the function
        // returns.
        Plan plan{target->m_hWnd, keys, end};
        WnTestSetDragScript(planStep, &plan);
        // Clearing the records makes index 0 below the record of this drag.
        WnTestDragRecordClear();
        // 7 offers all effects: copy (1), move (2) and link (4). Any narrowing is thus the
        // target's doing.
        const uint32_t effect = source->DoDragDrop(7, &feedback);
        WnTestSetDragScript(nullptr, nullptr);
        if (right) WnTestSetKeyState(0x02, 0);
        WnDragRecord record{};
        EXPECT_EQ(WnTestDragRecordGet(0, &record), 1);
        EXPECT_EQ(record.timedOut, 0);
        // The value 0xFF stays if the target had no enter or over event. Otherwise each such event
        // overwrites the one before, which leaves the last; events past the 32nd are not looked
        // at.
        if (shown) {
            *shown = 0xFF;
            for (int i = 0; i < record.eventCount && i < 32; ++i)
                if (record.events[i].kind == WN_DRAG_EVENT_ENTER || record.events[i].kind == WN_DRAG_EVENT_OVER)
                    *shown = record.events[i].effect;
        }
        return effect;
    }
    uint32_t drag(const std::vector<RtEntity *> &entities, uint32_t keys, int end, bool right = false,
                  uint32_t *shown = nullptr) {
        RtEntityRef *list = nullptr;
        // Prepending reverses, so the loop runs from the back: m2, m1, m0 are prepended to give
        // the list m0, m1, m2. Testing i-- > 0 keeps the unsigned index from wrapping, and an
        // empty vector gives a null list.
        for (size_t i = entities.size(); i-- > 0;) list = RiEntityRefPrepend(list, entities[i]);
        WcOleDataSource *source = RfOleCreateDataSource(list, 0, 0);
        // The list can go as soon as the data source is made; destroying it leaves the entities
        // themselves in place.
        RiEntityRefDestroy(list);
        EXPECT_NE(source, nullptr);
        // 0xFF is no effect a test expects, so the caller's comparison fails as well.
        if (!source) return 0xFF;
        const uint32_t effect = dragSource(source, keys, end, right, shown);
        delete source;
        return effect;
    }
};

constexpr uint32_t CTRL = WN_MK_CONTROL, SHIFT = WN_MK_SHIFT, ALT = WN_MK_ALT;

// What the window's standard drop got in place of the dragged entity.
enum Added { ITSELF, A_COPY, A_REFERENCE };

TEST_F(FwEntityDrops, SameProcessDropsMoveCopyOrLinkAsTheKeysAndTheAcceptedEffectsSay) {
    struct Row {
        const char *name;
        uint32_t keys;
        uint32_t accepted;
        uint32_t effect;
        Added added;
    } rows[] = {
        {"no keys: a move", 0, 7, 2, ITSELF},
        {"Ctrl and Alt: copy and link, dropped as copies", CTRL | ALT, 7, 5, A_COPY},
        {"Ctrl: a copy", CTRL, 7, 1, A_COPY},
        {"Alt: a link", ALT, 7, 4, A_REFERENCE},
        {"Ctrl and Shift: a link", CTRL | SHIFT, 7, 4, A_REFERENCE},
        {"only copies accepted: the move becomes a link, then a copy", 0, 1, 1, A_COPY},
        {"copies and links accepted: the move becomes a link", 0, 5, 4, A_REFERENCE},
    };
    // Taken from a spare material that is not dragged; it stays in sourceDir.
    const RtNat32 materialType = RiEntityGetType(materials(1)[0], nullptr);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<RtEntity *> m = materials(1);
        target->overrides.clear();
        target->adds.clear();
        target->SetAcceptedEffects(r.accepted);
        // This and the metric below are reset so that the values checked after the drag come from
        // this row and not from the one before.
        target->SetDraggedEntityType(0);
        RfApp()->SetMetrics(RC_METRIC_DROP_HANDLED, 0);
        uint32_t shown = 0;
        EXPECT_EQ(drag(m, r.keys, WN_DRAG_DROP, false, &shown), r.effect);
        EXPECT_EQ(shown, r.effect);
        EXPECT_EQ(target->GetDraggedEntityType(), materialType);
        // The standard drop gets a single effect bit, and copy wins: effect 5 (copy and link)
        // gives 1, while 2 and 4 stay as they are.
        const unsigned bit = (r.effect & 1) ? 1 : r.effect;
        // ASSERT, since the lines below index the vector.
        ASSERT_EQ(target->overrides.size(), 1u);
        EXPECT_EQ(target->overrides[0].target, targetDir);
        EXPECT_EQ(target->overrides[0].source, m[0]);
        EXPECT_EQ(target->overrides[0].flags, bit);
        EXPECT_EQ(target->overrides[0].same, 1);
        ASSERT_EQ(target->adds.size(), 1u);
        EXPECT_EQ(target->adds[0].target, targetDir);
        EXPECT_EQ(target->adds[0].flags, bit);
        RtEntity *added = target->adds[0].entity;
        // A move drops the entity itself and tells the source so.
        EXPECT_EQ(RfApp()->GetMetrics(RC_METRIC_DROP_HANDLED), r.added == ITSELF ? 1 : 0);
        EXPECT_EQ(parentOf(m[0]), r.added == ITSELF ? targetDir : sourceDir);
        if (r.added == ITSELF) {
            EXPECT_EQ(added, m[0]);
            // For a move the override learns of the entity through source alone; entity is filled
            // only when a copy was made.
            EXPECT_EQ(target->overrides[0].entity, nullptr);
        } else if (r.added == A_COPY) {
            EXPECT_NE(added, m[0]);
            EXPECT_EQ(ownType(added), 0u);
            EXPECT_EQ(nameOf(added), "m0");
            EXPECT_EQ(target->overrides[0].entity, added);
        } else {
            // The added entity is a reference by its own type (2) and a material by the type it
            // refers to.
            EXPECT_EQ(ownType(added), 2u);
            EXPECT_EQ(RiEntityGetType(added, nullptr), materialType);
            // The override sees null for a link, although the add handler receives a finished
            // reference.
            EXPECT_EQ(target->overrides[0].entity, nullptr);
        }
        EXPECT_EQ(parentOf(added), targetDir);
    }
    // The window that is not enabled reads nothing: nothing can be dropped.
    target->EnableDrop(0);
    uint32_t shown = 9;
    // The effect shown is 0 and not 0xFF, so the drag did reach the window, which answered with no
    // effect. This check comes last because the window stays disabled.
    EXPECT_EQ(drag(materials(1), 0, WN_DRAG_CANCEL, false, &shown), 0u);
    EXPECT_EQ(shown, 0u);
}

TEST_F(FwEntityDrops, AHandlerMayChooseTheEffectWithinTheAcceptedOnes) {
    // A choice outside the accepted effects gives none: 2 with 5 accepted is 0, where the same
    // move wished by the keys would become a link. Of two chosen bits, 6 gives the move. A choice
    // of 0 ends as a copy if copies are accepted (7 gives 1, 6 gives 0).
    struct Row {
        int choose;
        uint32_t accepted;
        uint32_t effect;
    } rows[] = {
        {2, 7, 2}, {2, 5, 0}, {6, 7, 2}, {4, 7, 4}, {4, 3, 0}, {1, 7, 1}, {0, 7, 1}, {0, 6, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "choice " << r.choose << " accepted " << r.accepted);
        std::vector<RtEntity *> m = materials(1);
        target->adds.clear();
        target->choose = r.choose;
        target->SetAcceptedEffects(r.accepted);
        uint32_t shown = 0xFF;
        // Ctrl would copy: the handler decides instead.
        EXPECT_EQ(drag(m, CTRL, WN_DRAG_DROP, false, &shown), r.effect);
        EXPECT_EQ(shown, r.effect);
        // An effect of 0 at the drop means that the add handler is not called at all.
        ASSERT_EQ(target->adds.size(), r.effect ? 1u : 0u);
        if (r.effect == 2) {
            EXPECT_EQ(target->adds[0].entity, m[0]);
        }
        if (r.effect == 4) {
            EXPECT_EQ(ownType(target->adds[0].entity), 2u);
        }
    }
}

TEST_F(FwEntityDrops, AnEntityDraggedOntoItselfShowsNoneUnlessCtrlIsHeldWithoutAlt) {
    RtEntity *folder = RiEntityCreateDirectory((RtConstGString) "folder", RI_ENTITY_MASK_ALL);
    ASSERT_EQ(RiEntitySetEntity(sourceDir, folder, nullptr, 0x30000), 0u);
    // The dragged folder is also what the window reports under each point.
    target->under = folder;
    struct Row {
        const char *name;
        uint32_t keys;
        bool right;
        bool some;
    } rows[] = {
        {"no keys", 0, false, false},
        {"Shift", SHIFT, false, false},
        {"Alt", ALT, false, false},
        {"Ctrl and Alt", CTRL | ALT, false, false},
        {"Ctrl", CTRL, false, true},
        {"Ctrl and Shift", CTRL | SHIFT, false, true},
        {"the right button, no keys", 0, true, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        uint32_t shown = 0xFF;
        // The drag is cancelled, so the returned effect says nothing here; the effect shown before
        // the end is what counts.
        drag({folder}, r.keys, WN_DRAG_CANCEL, r.right, &shown);
        if (r.some) EXPECT_NE(shown, 0u);
        else EXPECT_EQ(shown, 0u);
    }
    EXPECT_TRUE(target->adds.empty());
    EXPECT_EQ(parentOf(folder), sourceDir);
}

TEST_F(FwEntityDrops, AnOverrideThatDropsOneEntityStopsTheStandardDropOfAll) {
    std::vector<RtEntity *> m = materials(3);
    target->handleAt = 1;
    // The flags set here mix with those of the drop: 0x18 is kept, while 0x41 is replaced by the
    // drop's own bits.
    target->SetDropFlags(0x18 | 0x41);
    // The drag still reports a move although no entity changes its parent, because the override
    // claimed the drop.
    EXPECT_EQ(drag(m, 0, WN_DRAG_DROP), 2u);
    // All three entities are offered to the override, even after the second was handled, before
    // the standard drop is given up for all of them.
    ASSERT_EQ(target->overrides.size(), 3u);
    // 0x2 is the move and 0x40 is set while more entities follow: 0x5A, 0x5A, then 0x1A for the
    // last.
    const unsigned flags[3] = {0x2 | 0x18 | 0x40, 0x2 | 0x18 | 0x40, 0x2 | 0x18};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(target->overrides[i].source, m[i]);
        EXPECT_EQ(target->overrides[i].flags, flags[i]);
    }
    EXPECT_TRUE(target->adds.empty());
    for (RtEntity *e : m) EXPECT_EQ(parentOf(e), sourceDir);
}

TEST_F(FwEntityDrops, TheRightButtonOffersTheAcceptedEffectsInAMenu) {
    // The commands are 1079 for move, 1000 for copy, 1001 for link and 1002 for cancel. Move is
    // offered only if it is accepted, and a single accepted effect is taken without asking.
    struct Row {
        const char *name;
        uint32_t accepted;
        int pick;
        bool menu;
        std::vector<uint32_t> offered;
        uint32_t effect;
    } rows[] = {
        {"all accepted, link picked", 7, 1001, true, {1079, 1000, 1001, 1002}, 4},
        {"all accepted, move picked", 7, 1079, true, {1079, 1000, 1001, 1002}, 2},
        {"no moves, copy picked", 5, 1000, true, {1000, 1001, 1002}, 1},
        {"all accepted, cancelled", 7, 1002, true, {1079, 1000, 1001, 1002}, 0},
        {"copies only: no menu", 1, 0, false, {}, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<RtEntity *> m = materials(1);
        target->adds.clear();
        target->SetAcceptedEffects(r.accepted);
        // A new user for each row, so that offered is empty when no menu comes up.
        MenuUser user{r.pick, {}};
        WnTestSetMenuAnswer(pickCommand, &user);
        // Clears the count of tracked menus, so that the check below sees this drag's menu alone.
        WnTestMenuTrackClear();
        EXPECT_EQ(drag(m, 0, WN_DRAG_DROP, true), r.effect);
        WnTestSetMenuAnswer(nullptr, nullptr);
        EXPECT_EQ(WnTestMenuTrackCount(), r.menu ? 1 : 0);
        EXPECT_EQ(user.offered, r.offered);
        EXPECT_EQ(target->adds.size(), r.effect ? 1u : 0u);
        if (r.effect == 2) EXPECT_EQ(parentOf(m[0]), targetDir);
        else EXPECT_EQ(parentOf(m[0]), sourceDir);
    }
}

TEST_F(FwEntityDrops, FeedbackOverADropZoneShowsTheCopyCursorWithCtrl) {
    // Both style bits are needed; a window that is only transparent gets the layer's default
    // cursors.
    WnSetWindowLongPtr(target->m_hWnd, WN_GWL_EXSTYLE, WN_WS_EX_TRANSPARENT | 0x2000);
    uint32_t shown = 0;
    drag(materials(1), CTRL, WN_DRAG_CANCEL, false, &shown);
    EXPECT_EQ(shown, 1u);
    // WnSetCursor returns the cursor it replaces, which here is the one the drag's feedback left
    // behind.
    EXPECT_EQ(WnSetCursor(nullptr), WnLoadCursor(RfGetHINSTANCE(), 586));
}

// ------------------------------------------------ a payload from another process

const char *const payloadFormats[2] = {RF_CF_SMA_OBJECT, RF_CF_SMA_OBJECT_HEADER};

// Index 0 is the object data and 1 the header data, in the order of payloadFormats. Writer and
// reader both go through this function, so the names agree.
std::string payloadFile(const std::string &dir, int i) { return dir + (i ? "/header" : "/object"); }

// The other process's part: two materials "f0" and "f1" dragged from there,
// written as the data of both formats.
TEST_F(FwEntityDrops, PayloadWriterOfAnotherProcess) {
    // In a normal run the variable is not set and the test is skipped; the spawned copy runs this
    // test alone, with the variable set.
    const char *dir = std::getenv("QUARN_DROP_PAYLOAD_DIR");
    if (!dir) GTEST_SKIP() << "the writer runs in a process of its own";
    std::vector<RtEntity *> m;
    RtEntityRef *list = nullptr;
    // f1 comes first because prepending reverses the order; the payload then lists f0 before f1,
    // as the reading tests expect.
    for (const char *name : {"f1", "f0"}) {
        m.push_back(RiEntityCreateMaterial((RtConstGString)name, nullptr));
        ASSERT_EQ(RiEntitySetEntity(sourceDir, m.back(), nullptr, 0x30000), 0u);
        list = RiEntityRefPrepend(list, m.back());
    }
    WcOleDataSource *source = RfOleCreateDataSource(list, 0, 0);
    RiEntityRefDestroy(list);
    ASSERT_NE(source, nullptr);
    WcOleDataObject data;
    // Attach takes over one reference and Release gives it back, so an extra one is added first
    // and the source keeps its own.
    WnDataObjectAddRef(source->GetDataObject());
    data.Attach(source->GetDataObject(), true);
    for (int i = 0; i < 2; ++i) {
        // The block belongs to the caller, hence the free once it is written.
        WnGlobal block = data.GetGlobalData(WnRegisterClipboardFormat(payloadFormats[i]));
        ASSERT_NE(block, nullptr);
        std::ofstream out(payloadFile(dir, i), std::ios::binary);
        out.write((const char *)WnGlobalLock(block), (std::streamsize)WnGlobalSize(block));
        WnGlobalUnlock(block);
        WnGlobalFree(block);
        // A failed write fails the test and so makes this process exit with a non-zero status,
        // which is how the parent learns of it.
        ASSERT_TRUE(out.good());
    }
    data.Release();
    delete source;
}

class FwForeignDrops : public FwEntityDrops {
protected:
    // Kept after the child has ended, because the tests compare it with the process the drop
    // target reads from the payload.
    static inline pid_t writer = -1;
    // Holds the object and header bytes, or nothing if the writer failed.
    static inline std::vector<std::string> payload;

    // The other process writes its payload once for all the tests.
    static void SetUpTestSuite() {
        // An array and not a pointer to a literal: mkdtemp writes the final name over the X's.
        char dir[] = "/tmp/quarn-drop-XXXXXX";
        if (!mkdtemp(dir)) return;
        std::string self(4096, '\0');
        // readlink adds no terminator and returns the length, to which the string is cut. On
        // failure the path is empty, the spawn fails and payload stays empty.
        const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
        self.resize(n > 0 ? (size_t)n : 0);
        std::string filter = "--gtest_filter=FwEntityDrops.PayloadWriterOfAnotherProcess";
        std::vector<std::string> env;
        // The environment passed to the child replaces the inherited one, so the present one is
        // copied and the variable added.
        for (char **e = environ; *e; ++e) env.push_back(*e);
        env.push_back(std::string("QUARN_DROP_PAYLOAD_DIR=") + dir);
        // These vectors point into the strings above, so env must be complete before its pointers
        // are taken; growing it later could move the strings.
        std::vector<char *> argv{self.data(), filter.data(), nullptr}, envp;
        for (std::string &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        // Sends the child's standard output away, so that its test report does not mix with this
        // one.
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        // The value -1 does not read as a normal exit, so a spawn that failed also skips the
        // reading below.
        int status = -1;
        if (posix_spawn(&writer, self.c_str(), &quiet, nullptr, argv.data(), envp.data()) == 0)
            waitpid(writer, &status, 0);
        posix_spawn_file_actions_destroy(&quiet);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            for (int i = 0; i < 2; ++i) {
                std::ifstream in(payloadFile(dir, i), std::ios::binary);
                payload.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        // The files go first, since rmdir removes only an empty directory.
        for (int i = 0; i < 2; ++i) std::remove(payloadFile(dir, i).c_str());
        rmdir(dir);
    }
    static void TearDownTestSuite() { payload.clear(); }

    void SetUp() override {
        FwEntityDrops::SetUp();
        ASSERT_EQ(payload.size(), 2u) << "the other process wrote no payload";
    }
    // A data source offering the other process's payload.
    WcOleDataSource *foreignSource() {
        auto *source = new WcOleDataSource;
        for (int i = 0; i < 2; ++i) {
            WnGlobal block = WnGlobalAlloc(WN_GMEM_MOVEABLE, payload[i].size());
            std::memcpy(WnGlobalLock(block), payload[i].data(), payload[i].size());
            WnGlobalUnlock(block);
            // The block is handed to the source and not freed here; it is unlocked before that.
            source->CacheGlobalData(WnRegisterClipboardFormat(payloadFormats[i]), block);
        }
        return source;
    }
    uint32_t dragForeign(uint32_t keys, int end, bool right = false, uint32_t *shown = nullptr) {
        WcOleDataSource *source = foreignSource();
        const uint32_t effect = dragSource(source, keys, end, right, shown);
        delete source;
        return effect;
    }
};

TEST_F(FwForeignDrops, EntitiesOfAnotherProcessArriveAsCopiesOfWhatItWrote) {
    // shown and flags differ for Shift: the drag reports a move (2), yet this side adds copies
    // (1), since the originals live in the other process.
    struct Row {
        const char *name;
        uint32_t keys;
        uint32_t shown;
        unsigned flags;   // the standard drop's effect bit
    } rows[] = {
        {"no keys: a copy", 0, 1, 1},
        {"Ctrl and Alt: a copy", CTRL | ALT, 1, 1},
        {"Alt: a copy", ALT, 1, 1},
        {"Shift: a move, the source removes its own", SHIFT, 2, 1},
    };
    const RtNat32 materialType = RiEntityGetType(materials(1)[0], nullptr);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        target->overrides.clear();
        target->adds.clear();
        target->SetDraggedEntityType(0);
        RfApp()->SetMetrics(RC_METRIC_DROP_HANDLED, 0);
        uint32_t shown = 0;
        EXPECT_EQ(dragForeign(r.keys, WN_DRAG_DROP, false, &shown), r.shown);
        EXPECT_EQ(shown, r.shown);
        // The drag starts in this process, but the target goes by the process recorded in the
        // payload, and so treats it as foreign.
        EXPECT_EQ(target->GetDropTarget()->SourceProcess(), (int)writer);
        EXPECT_EQ(target->GetDropTarget()->IsSameProcess(), 0);
        EXPECT_EQ(target->GetDraggedEntityType(), materialType);
        ASSERT_EQ(target->overrides.size(), 2u);
        ASSERT_EQ(target->adds.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            // Of the two entities the first carries the bit for more to follow: 0x41, then 0x01.
            const unsigned flags = r.flags | (i == 0 ? 0x40u : 0u);
            // There is no source entity in this process to point to, so the override gets the copy
            // alone.
            EXPECT_EQ(target->overrides[i].source, nullptr);
            EXPECT_EQ(target->overrides[i].same, 0);
            EXPECT_EQ(target->overrides[i].flags, flags);
            // One copy is made per entity, and the same pointer goes to both handlers.
            EXPECT_EQ(target->overrides[i].entity, target->adds[i].entity);
            EXPECT_EQ(target->adds[i].flags, flags);
            EXPECT_EQ(nameOf(target->adds[i].entity), "f" + std::to_string(i));
            EXPECT_EQ(ownType(target->adds[i].entity), 0u);
            EXPECT_EQ(parentOf(target->adds[i].entity), targetDir);
        }
        // Only the source can complete a move of its own entities, once:
        // this process neither marks the drop as handled nor asks the
        // source's window.
        EXPECT_EQ(RfApp()->GetMetrics(RC_METRIC_DROP_HANDLED), 0);
        EXPECT_TRUE(target->movesTaken.empty());
    }
}

TEST_F(FwForeignDrops, EntitiesOfAnotherProcessAreNeverLinked) {
    // The drop menu leaves link out.
    MenuUser user{1079, {}};
    WnTestSetMenuAnswer(pickCommand, &user);
    EXPECT_EQ(dragForeign(0, WN_DRAG_DROP, true), 2u);
    WnTestSetMenuAnswer(nullptr, nullptr);
    // In the same process this menu also has 1001, the link.
    EXPECT_EQ(user.offered, (std::vector<uint32_t>{1079, 1000, 1002}));
    EXPECT_EQ(target->adds.size(), 2u);
    // Keys that would link in the same process copy.
    uint32_t shown = 0;
    // Within one process these keys give a link (4); here they show a copy (1).
    dragForeign(CTRL | SHIFT, WN_DRAG_CANCEL, false, &shown);
    EXPECT_EQ(shown, 1u);
    // Links only accepted: nothing.
    target->SetAcceptedEffects(4);
    dragForeign(0, WN_DRAG_CANCEL, false, &shown);
    EXPECT_EQ(shown, 0u);
    // Nor when a handler asks for a link.
    target->SetAcceptedEffects(7);
    // The choice is refused even though links are in the accepted set again.
    target->choose = 4;
    dragForeign(0, WN_DRAG_CANCEL, false, &shown);
    EXPECT_EQ(shown, 0u);
}

}   // namespace dragdroptest
