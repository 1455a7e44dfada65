// Container windows on real windows: the updates of child widgets reach
// the container's handler (or, with style bit 25, the container's parent),
// set and select echoes, change codes, the window's answers, deletions,
// activation, the apply-changes question, splitter drags, the style and
// control changes, the create function and the ends of containers however
// their windows go.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "fw_app_fixture.h"
#include "fw_fixture.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfwndmgr.h"

namespace basewndtest {

using Seen = std::tuple<uint32_t, void *, void *, void *>;

void *V(uintptr_t v) { return reinterpret_cast<void *>(v); }

// A container widget whose handler part notes what its window hands it.
// Updates are only noted unless passThrough asks for the real handling;
// activation is always real.
struct Recording : RcWidgetContainer {
    std::vector<Seen> seen;
    bool passThrough = false;
    int toolBarUpdates = 0, applies = 0, cancels = 0, previews = 0, refreshes = 0, sizes = 0;
    std::vector<void *> destroyed;
    std::function<void()> beforeDestroy;
    RtStatus ProcessMessage(uint32_t id, void *a, void *b, void *c) override {
        if (id == RFM_ID_SETACTIVE || passThrough) return RcWidgetContainer::ProcessMessage(id, a, b, c);
        seen.emplace_back(id, a, b, c);
        return 0;
    }
    void OnUpdateToolBars() override { ++toolBarUpdates; }
    RtStatus OnApply() override {
        ++applies;
        return 0;
    }
    RtStatus OnCancel() override {
        ++cancels;
        return 0;
    }
    RtStatus OnUpdatePreview(uint32_t) override {
        ++previews;
        return 0;
    }
    RtStatus OnRefresh(uint32_t, uint32_t) override {
        ++refreshes;
        return 0;
    }
    RtStatus OnWindowSize(void *, int, int) override {
        ++sizes;
        return 0;
    }
    RtStatus OnDestroyWidget(void *window) override {
        destroyed.push_back(window);
        return RcWidgetContainer::OnDestroyWidget(window);
    }
    RtStatus OnPreDestroyWindow() override {
        if (beforeDestroy) beforeDestroy();
        return RcWidgetContainer::OnPreDestroyWindow();
    }
};

// A top-level window that notes the framework messages it receives.
class Parent : public WcWnd {
public:
    std::vector<uint32_t> ids;
    std::function<void(uint32_t)> onMessage;
    WnResult OnFramework(WnWParam, WnLParam lParam) {
        const uint32_t id = (uint32_t)lParam;
        ids.push_back(id);
        if (onMessage) onMessage(id);
        return 0;
    }
    WC_DECLARE_MESSAGE_MAP()
};
WC_BEGIN_MESSAGE_MAP(Parent, WcWnd)
    WC_ON_MESSAGE(RFM_MESSAGE, OnFramework)
WC_END_MESSAGE_MAP()

RcBaseWnd *mixinOf(RcBaseWindow &w) { return RfBaseWndFromWinObject(w.GetWindow()); }

// The window's rectangle in its parent's client coordinates.
WnRect placed(RcBaseWindow &w) {
    WnRect r{};
    WnGetWindowRect(w.GetWindow()->m_hWnd, &r);
    WnPoint a{r.left, r.top}, b{r.right, r.bottom};
    WnWindow parent = WnGetParent(w.GetWindow()->m_hWnd);
    WnScreenToClient(parent, &a);
    WnScreenToClient(parent, &b);
    return WnRect{a.x, a.y, b.x, b.y};
}

void pump() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) WnDispatchMessage(&m);
}

class FwContainer : public FwApplication {
protected:
    Parent parent;
    void SetUp() override {
        FwApplication::SetUp();
        ASSERT_TRUE(parent.CreateEx(0, nullptr, "parent", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 300, 200, nullptr, 0));
    }
    // The container in the parent, 201 by 100 and active.
    void make(RcWidgetContainer &c, uint64_t style = 0x261) {
        ASSERT_EQ(c.Create(&parent, "container", style), 0u);
        ASSERT_NE(mixinOf(c), nullptr);
        ASSERT_EQ(c.MoveWindow(0, 0, 201, 100, 1), 0u);
        ASSERT_EQ(c.SetActive(1, 0), 0u);
        ASSERT_TRUE(mixinOf(c)->IsActive());
    }
    // A control widget in the container's layout (beside the relative one
    // when given).
    void child(RcWidgetContainer &c, RcWidgetCWnd &k, RcWidget *relative = nullptr, double split = 0) {
        ASSERT_EQ(k.Create(c.GetWindow(), "child", 0x261), 0u);
        ASSERT_EQ(mixinOf(c)->AddWidget(&k, relative, relative ? (uint32_t)RC_PLACE_RIGHT : 0u, 1, split), 0u);
    }
};

TEST_F(FwContainer, UpdatesOfChildrenReachTheHandlerOrWithBit25TheParent) {
    RcWidgetCWnd k;
    Recording c;
    ASSERT_NO_FATAL_FAILURE(make(c));
    ASSERT_NO_FATAL_FAILURE(child(c, k));
    RcBaseWnd *mixin = mixinOf(c);
    RtEntity *e = RiEntityCreateMaterial((RtConstGString) "Red", nullptr);
    RtEntity *p = RiEntityCreateMaterial((RtConstGString) "Blue", nullptr);
    RtEntityRef *list = RiEntityRefPrepend(nullptr, e);
    RtEntityMask mask = RI_ENTITY_MASK_ENTITIES;
    int value = 0;
    WcWnd *kw = k.GetWindow();
    struct Case {
        const char *name;
        std::function<void()> send;
        Seen expected;
    } cases[] = {
        {"message", [&] { k.UpdateMessage(7, 9); }, {0xC003C, V(7), V(9), nullptr}},
        {"new", [&] { k.UpdateNewEntity(e, &mask, &value); }, {0xC000A, e, &mask, &value}},
        {"save", [&] { k.UpdateSaveEntity(e, &value); }, {0xC000B, e, &value, nullptr}},
        {"select", [&] { k.UpdateSelectEntity(list, &value); }, {0xA0001, list, &value, nullptr}},
        {"delete", [&] { k.UpdateDeleteEntity(list); }, {0xA0005, list, nullptr, nullptr}},
        {"cut", [&] { k.UpdateCutEntity(list); }, {0xA0006, list, nullptr, nullptr}},
        {"set", [&] { k.UpdateSetEntity(list, &value); }, {0xA0002, list, &value, nullptr}},
        {"add", [&] { k.UpdateAddEntity(e, p); }, {0xC0003, e, p, nullptr}},
        {"move", [&] { k.UpdateMoveEntity(e, p); }, {0xC0007, e, p, nullptr}},
        {"link", [&] { k.UpdateLinkEntity(e, p); }, {0xC0008, e, p, nullptr}},
        {"changed", [&] { k.UpdateEntityChanged(e, 2); }, {0xC0009, e, V(2), nullptr}},
        {"entity user message", [&] { RfSendEntityMsgToParent(kw, 0xA0077, list, nullptr, 3, 4, 0); },
         {0xA0077, list, V(3), V(4)}},
        {"general user message", [&] { RfSendGenMsgToParent(kw, 0xC0077, 1, 2, 3, 0); }, {0xC0077, V(1), V(2), V(3)}},
    };
    for (bool up : {false, true}) {
        if (up) {
            ASSERT_EQ(c.ModifyStyle(0, RC_BWSTYLE_PASS_UP), 0u);
        }
        for (const Case &x : cases) {
            SCOPED_TRACE(std::string(x.name) + (up ? " (bit 25)" : ""));
            c.seen.clear();
            parent.ids.clear();
            x.send();
            if (up) {
                EXPECT_TRUE(c.seen.empty());
                EXPECT_EQ(parent.ids, std::vector<uint32_t>{std::get<0>(x.expected)});
            } else {
                ASSERT_EQ(c.seen.size(), 1u);
                EXPECT_EQ(c.seen[0], x.expected);
                EXPECT_TRUE(parent.ids.empty());
            }
        }
        // The preview update goes to the handler's own operation.
        parent.ids.clear();
        c.previews = 0;
        k.UpdatePreview(5);
        EXPECT_EQ(c.previews, up ? 0 : 1);
        EXPECT_EQ(parent.ids, up ? std::vector<uint32_t>{0xC0004} : std::vector<uint32_t>{});
    }
    // Change codes with bit 29 or 30 set or clear the question switch and
    // reach no handler.
    ASSERT_EQ(c.ModifyStyle(RC_BWSTYLE_PASS_UP, 0), 0u);
    c.seen.clear();
    k.UpdateEntityChanged(e, 0x20000000);
    EXPECT_TRUE(mixin->IsChangeQuestionOff());
    EXPECT_TRUE(mixin->CouldEntityBeChanged());
    k.UpdateEntityChanged(e, 0x40000000);
    EXPECT_FALSE(mixin->IsChangeQuestionOff());
    k.UpdateEntityChanged(e, 0x60000000);
    EXPECT_TRUE(mixin->IsChangeQuestionOff());
    EXPECT_TRUE(c.seen.empty());
    RiEntityRefDestroy(list);
    RiEntityDestroy(e);
    RiEntityDestroy(p);
}

TEST_F(FwContainer, EchoesOfTheHandlersOwnForwardingAreIgnored) {
    RcWidgetCWnd k;
    Recording c;
    ASSERT_NO_FATAL_FAILURE(make(c));
    ASSERT_NO_FATAL_FAILURE(child(c, k));
    c.passThrough = true;
    RcBaseWnd *mixin = mixinOf(c);
    RtEntity *a = RiEntityCreateMaterial((RtConstGString) "A", nullptr);
    RtEntity *b = RiEntityCreateMaterial((RtConstGString) "B", nullptr);
    RtEntityRef *listA = RiEntityRefPrepend(nullptr, a);
    // The parent answers the forwarded update with a set or select of B.
    std::vector<RtMessageValue> echoes;
    parent.onMessage = [&](uint32_t id) {
        if (id == RFM_ID_UPDATESELECTENTITY)
            echoes.push_back(RfSendEntityMsgToWindow(c.GetWindow(), RFM_ID_SELECTENTITY, nullptr, b, 0, 0, 0));
        if (id == RFM_ID_UPDATESETENTITY)
            echoes.push_back(RfSendEntityMsgToWindow(c.GetWindow(), RFM_ID_SETENTITY, nullptr, b, 1, 0, 0));
    };
    k.UpdateSelectEntity(listA, k.GetWindow());
    ASSERT_EQ(echoes.size(), 1u);
    EXPECT_EQ(echoes[0], 0u);
    ASSERT_NE(mixin->GetSelectedEntity(), nullptr);
    EXPECT_EQ(mixin->GetSelectedEntity()->entity, a);
    EXPECT_EQ(mixin->GetSelectWindow(), (void *)k.GetWindow());
    k.UpdateSetEntity(listA, k.GetWindow());
    ASSERT_EQ(echoes.size(), 2u);
    ASSERT_NE(mixin->GetEntity(), nullptr);
    EXPECT_EQ(mixin->GetEntity()->entity, a);
    // Outside the forwarding the same messages are taken.
    parent.onMessage = nullptr;
    RfSendEntityMsgToWindow(c.GetWindow(), RFM_ID_SELECTENTITY, nullptr, b, 0, 0, 0);
    EXPECT_EQ(mixin->GetSelectedEntity()->entity, b);
    RfSendEntityMsgToWindow(c.GetWindow(), RFM_ID_SETENTITY, nullptr, b, 1, 0, 0);
    EXPECT_EQ(mixin->GetEntity()->entity, b);
    RiEntityRefDestroy(listA);
    RiEntityDestroy(a);
    RiEntityDestroy(b);
}

TEST_F(FwContainer, AnswersToolBarsAndDeletions) {
    Recording c;
    ASSERT_NO_FATAL_FAILURE(make(c));
    RcBaseWnd *mixin = mixinOf(c);
    WcWnd *w = c.GetWindow();
    RtEntity *a = RiEntityCreateMaterial((RtConstGString) "A", nullptr);
    RtEntity *b = RiEntityCreateMaterial((RtConstGString) "B", nullptr);
    RtEntity *other = RiEntityCreateMaterial((RtConstGString) "C", nullptr);
    RfSendEntityMsgToWindow(w, RFM_ID_SETENTITY, nullptr, a, 0, 0, 0);
    RfSendEntityMsgToWindow(w, RFM_ID_SELECTENTITY, nullptr, b, 0, 0, 0);
    // Questions 5 to 10; 4 and 11 are not the container's.
    struct Ask {
        uint32_t id;
        RtType type;
        uintptr_t value;
    } asks[] = {
        {5, RI_TYPE_GENERICPTR, (uintptr_t)mixin->GetEntity()},
        {6, RI_TYPE_GENERICPTR, (uintptr_t)mixin->GetSelectedEntity()},
        {7, RI_TYPE_BOOLEAN, 1},
        {8, RI_TYPE_BOOLEAN, 0},
        {10, RI_TYPE_BITFIELD, 5},
    };
    for (const Ask &q : asks) {
        SCOPED_TRACE(q.id);
        RtData d{};
        ASSERT_EQ(c.GetValue(q.id, &d), 0u);
        EXPECT_EQ(d.type, q.type);
        EXPECT_EQ(q.type == RI_TYPE_GENERICPTR ? (uintptr_t)d.u.ptr : d.u.n32, q.value);
    }
    RtData d{};
    EXPECT_EQ(c.GetValue(9, &d), 0u);
    EXPECT_EQ(d.type, (RtType)RI_TYPE_BOOLEAN);
    EXPECT_EQ(c.GetValue(4, &d), 2u);
    EXPECT_EQ(c.GetValue(11, &d), 2u);
    EXPECT_EQ(c.GetEntity(), mixin->GetEntity());
    EXPECT_EQ(c.GetEntityViewMode(), 5u);
    // Entity changes bring the tool bars up to date unless bit 17 says not.
    c.toolBarUpdates = 0;
    RfSendGenMsgToWindow(w, RFM_ID_ENTITYCHANGED, (RtMessageValue)a, 0x20000, 0, 0);
    EXPECT_EQ(c.toolBarUpdates, 0);
    RfSendGenMsgToWindow(w, RFM_ID_ENTITYCHANGED, (RtMessageValue)a, 2, 0, 0);
    EXPECT_EQ(c.toolBarUpdates, 1);
    // Deleting an entity the window does not hold changes nothing; the
    // selected one clears the shown entity too.
    RfApp()->DeleteEntity(other, "C");
    EXPECT_NE(mixin->GetEntity(), nullptr);
    EXPECT_NE(mixin->GetSelectedEntity(), nullptr);
    RfApp()->DeleteEntity(b, "B");
    EXPECT_EQ(mixin->GetEntity(), nullptr);
    EXPECT_EQ(mixin->GetSelectedEntity(), nullptr);
    for (RtEntity *x : {a, b, other}) RiEntityDestroy(x);
}

TEST_F(FwContainer, AWindowWithoutHandlerNeverBecomesActive) {
    RcWidgetCWnd k;
    auto *bare = new RcCWndContainer(0x261);
    ASSERT_NE(bare, nullptr);
    ASSERT_TRUE(bare->Create(nullptr, "bare", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 201, 100}, &parent, 77));
    EXPECT_EQ(bare->GetSubGroupHandler(), nullptr);
    ASSERT_EQ(k.Create(bare, "child", 0x261), 0u);
    ASSERT_EQ(bare->AddWidget(&k, nullptr, 0, 1, 0), 0u);
    EXPECT_EQ(RfSendGenMsgToWindow(bare, RFM_ID_SETACTIVE, 1, 1, 0, 0), 0u);
    EXPECT_FALSE(bare->IsActive());
    bare->MoveWindow(0, 0, 150, 80, true);
    const WnRect r = placed(k);
    EXPECT_EQ(r.right - r.left, 0);   // never laid out
    // The same widget in a container with handler fills it.
    RcWidgetCWnd k2;
    Recording c;
    ASSERT_NO_FATAL_FAILURE(make(c));
    ASSERT_NO_FATAL_FAILURE(child(c, k2));
    EXPECT_EQ(placed(k2).right, 201);
    bare->DestroyWindow();   // the wrapper deletes itself
    EXPECT_EQ(k.GetWindow(), nullptr);
}

// A material whose first child (a shader entity) has an edit under way in
// which its shader was changed for another of its class.
RtEntity *changedMaterial(RtEntity **changedChild) {
    RtEntity *m = RiEntityCreateMaterial((RtConstGString) "Edited", nullptr);
    RtEntityRef *children = nullptr;
    if (!m || RiEntityGetChildren(m, RI_ENTITY_MASK_ENTITIES, 0, &children) <= 0) return m;
    RtEntity *shader = children->entity;
    RiEntityRefDestroy(children);
    RtData edit{};
    edit.type = RI_TYPE_BITFIELD;
    edit.u.n32 = 0x100;   // start an edit
    EXPECT_FALSE(RI_STATUS_FAILED(RiEntitySetVariable(shader, 0x8046u, &edit)));
    RtData index{}, shaderClass{};
    EXPECT_EQ(RiEntityGetVariable(shader, 0x8045u, &index), 0u);
    EXPECT_EQ(RiEntityGetVariable(shader, 71u, &shaderClass), 0u);
    RtNat32 flags = 0, count = 0;
    RtNat16 *indices = nullptr;
    EXPECT_EQ(RiShaderClassGetIndices(shaderClass.u.n32, 0, &flags, &count, &indices), 0u);
    for (RtNat32 i = 0; i < count; ++i) {
        if (indices[i] == (index.u.n32 & 0xFFFFu)) continue;
        RtData other{};
        other.type = RI_TYPE_NAT32;
        other.u.n32 = indices[i];
        EXPECT_EQ(RiEntitySetVariable(shader, 0x8045u, &other), 0u);
        break;
    }
    *changedChild = shader;
    return m;
}

int scriptedAnswer(const WnDialogScriptInfo *info, void *context) {
    auto *answers = static_cast<std::vector<int> *>(context);
    if (info->dialog || answers->empty()) return WN_IDNO;
    const int a = answers->front();
    answers->erase(answers->begin());
    return a;
}

TEST_F(FwContainer, ChangesAreOfferedForApplyingBeforeTheEntityGoes) {
    RcWidgetCWnd k;
    Recording c;
    ASSERT_NO_FATAL_FAILURE(make(c));
    ASSERT_NO_FATAL_FAILURE(child(c, k));
    RcBaseWnd *mixin = mixinOf(c);
    RtEntity *shader = nullptr;
    RtEntity *m = changedMaterial(&shader);
    ASSERT_NE(shader, nullptr);
    RtData state{};
    ASSERT_EQ(RiEntityGetVariable(shader, 0x8046u, &state), 0u);
    ASSERT_TRUE(state.u.n32 & 0x4);
    RtEntity *plain = RiEntityCreateDirectory((RtConstGString) "plain", RI_ENTITY_MASK_ENTITIES);
    RtEntity *fresh = RiEntityCreateMaterial((RtConstGString) "Fresh", nullptr);
    // Which entities count as changed.
    struct Shown {
        const char *name;
        std::vector<RtEntity *> entities;
        int changed;
    } shown[] = {
        {"material with a changed child", {m}, 1},
        {"the changed shader itself", {shader}, 1},
        {"an untouched material", {fresh}, 0},
        {"an entity without shader", {plain}, 0},
        {"two entities", {m, shader}, 0},
    };
    for (const Shown &s : shown) {
        SCOPED_TRACE(s.name);
        RtEntityRef *list = nullptr;
        for (RtEntity *e : s.entities) list = RiEntityRefPrepend(list, e);
        mixin->SetEntity(list);
        RiEntityRefDestroy(list);
        EXPECT_EQ(mixin->HasEntityChanged(), s.changed);
    }
    mixin->SetEntity(m);
    // Nothing is asked until a child reported a change.
    WnTestDialogRecordClear();
    EXPECT_EQ(mixin->CheckEntityChanged(), 0u);
    EXPECT_EQ(WnTestDialogRecordCount(), 0);
    k.UpdateEntityChanged(m, 2);
    std::vector<int> answers{WN_IDYES, WN_IDNO};
    WnTestSetDialogScript(scriptedAnswer, &answers);
    const int boxes = WnTestMessageBoxCount();
    mixin->CheckEntityChanged();
    EXPECT_EQ(c.applies, 1);
    EXPECT_EQ(c.cancels, 0);
    mixin->CheckEntityChanged();
    EXPECT_EQ(c.applies, 1);
    EXPECT_EQ(c.cancels, 1);
    ASSERT_EQ(WnTestMessageBoxCount(), boxes + 2);
    WnMessageBoxRecord box{};
    ASSERT_TRUE(WnTestMessageBox(boxes, &box));
    WcString caption;
    RfGetNotifyResourceString(8104, caption);
    EXPECT_STREQ(box.caption, (const char *)caption);
    const uint32_t style = WN_MB_YESNO | WN_MB_ICONQUESTION | 0x40000u | WN_MB_TASKMODAL;
    EXPECT_EQ(box.style & style, style);
    // A code with bit 29 switches the question off.
    k.UpdateEntityChanged(m, 0x20000000);
    EXPECT_EQ(mixin->HasEntityChanged(), 0);
    RtData modified{};
    ASSERT_EQ(c.GetValue(8, &modified), 0u);
    EXPECT_EQ(modified.u.n32, 0u);
    mixin->CheckEntityChanged();
    EXPECT_EQ(WnTestMessageBoxCount(), boxes + 2);
    WnTestSetDialogScript(nullptr, nullptr);
    mixin->SetEntity((RtEntity *)nullptr);
    for (RtEntity *x : {m, plain, fresh}) RiEntityDestroy(x);
}

struct DragTo {
    WnWindow window;
    WnPoint point;
};
int dragTo(const WnDragScriptInfo *info, WnDragScriptStep *step, void *context) {
    const DragTo *to = static_cast<const DragTo *>(context);
    if (info->call == 0) {
        step->window = to->window;
        step->point = to->point;
        return WN_DRAG_MOVE;
    }
    return WN_DRAG_DROP;
}

TEST_F(FwContainer, ASplitterDragMovesTheSplitAndLaysOutAgain) {
    RcWidgetCWnd left, right;
    Recording c;
    ASSERT_NO_FATAL_FAILURE(make(c, 0x261 | RC_BWSTYLE_PROPORTIONAL));
    ASSERT_NO_FATAL_FAILURE(child(c, left));
    ASSERT_NO_FATAL_FAILURE(child(c, right, &left, 0.5));
    EXPECT_EQ(placed(right).left, 101);
    // Style bit 25 does not send the bar's move up.
    ASSERT_EQ(c.ModifyStyle(0, RC_BWSTYLE_PASS_UP), 0u);
    WcWnd *w = c.GetWindow();
    WnPoint probe{100, 50};
    WnClientToScreen(w->m_hWnd, &probe);
    WnWindow bar = WnWindowFromPoint(probe);
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(bar, w->m_hWnd);
    DragTo to{w->m_hWnd, {150, 50}};
    WnTestSetDragScript(dragTo, &to);
    WnSendMessage(bar, WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, WN_MAKELPARAM(1, 50));
    WnTestSetDragScript(nullptr, nullptr);
    parent.ids.clear();
    pump();
    EXPECT_TRUE(parent.ids.empty());
    // The bar moved 46 pixels: 146 of 201 pixels on the left, less the bar.
    EXPECT_NEAR(placed(right).left, 147, 1);
    EXPECT_EQ(placed(left).right + 2, placed(right).left);
}

TEST_F(FwContainer, ControlsAndStylesOfTheContainer) {
    RcWidgetCWnd left, right;
    Recording c;
    ASSERT_NO_FATAL_FAILURE(make(c));
    ASSERT_NO_FATAL_FAILURE(child(c, left));
    ASSERT_NO_FATAL_FAILURE(child(c, right, &left, 0.5));
    RcBaseWnd *mixin = mixinOf(c);
    RcWndMgr *layout = mixin->GetWndMgr();
    ASSERT_NE(layout, nullptr);
    // Widget separation: half of it, rounded toward zero.
    for (auto [given, half] : {std::pair<int, int>{7, 3}, {-7, -3}, {8, 4}}) {
        ASSERT_EQ(c.ModifyControl(0x20000, (void *)(intptr_t)given, 0), 0u);
        EXPECT_EQ(layout->SplitterHalfWidth(), half);
    }
    ASSERT_EQ(c.ModifyControl(0x20000, (void *)(intptr_t)2, 0), 0u);
    // The spacing block is copied; null clears it.
    const int widths[] = {100, 50};
    ASSERT_EQ(c.SetStatusBarSpacing(widths, 2), 0u);
    const int *kept = mixin->GetStatusBarSpacing();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(std::vector<int>(kept, kept + 3), (std::vector<int>{3, 100, 50}));
    ASSERT_EQ(c.ModifyControl(0x20002, nullptr, 0), 0u);
    EXPECT_EQ(mixin->GetStatusBarSpacing(), nullptr);
    const int bad[] = {0};
    EXPECT_EQ(c.ModifyControl(0x20002, (void *)bad, 0), 0x40000002u);
    EXPECT_EQ(mixin->GetStatusBarSpacing(), nullptr);
    // The status-bar configuration; the request of a bar shows in bit 19.
    ASSERT_EQ(c.ModifyControl(0x20001, (void *)(uintptr_t)0x8, 0), 0u);
    EXPECT_EQ(mixin->GetStatusBarConfig(), 0x8u);
    EXPECT_TRUE(mixin->Style() & RC_BWSTYLE_STATUSBAR);
    // Style bits.
    struct Bit {
        const char *name;
        uint64_t bit;
        std::function<bool()> on;   // what the bit being set shows
    } bits[] = {
        {"status bar", RC_BWSTYLE_STATUSBAR, [&] { return (mixin->Style() & RC_BWSTYLE_STATUSBAR) != 0; }},
        {"parent notifications off", RC_BWSTYLE_NO_PARENT_NOTIFY, [&] { return mixin->GetParentNotify() == 0; }},
        {"widget outlines", RC_BWSTYLE_OUTLINES, [&] { return (layout->Style() & 0x100000) != 0; }},
        {"widget titles", RC_BWSTYLE_TITLES, [&] { return (layout->Style() & 0x10000000) != 0; }},
        {"visible", RC_BWSTYLE_VISIBLE, [&] { return c.GetWindow()->IsWindowVisible(); }},
        {"auto-resizable (the receiver's)", 0x80, [&] { return mixin->IsAutoResizable() != 0; }},
        {"proportional splits", RC_BWSTYLE_PROPORTIONAL,
         [&] {
             mixin->ReDraw(0);   // a split of 0.5 is half the width, or half a pixel
             return placed(left).right > 50;
         }},
    };
    for (const Bit &b : bits) {
        SCOPED_TRACE(b.name);
        ASSERT_EQ(c.ModifyStyle(b.bit, 0), 0u);
        EXPECT_FALSE(b.on());
        EXPECT_FALSE(mixin->Style() & b.bit);
        ASSERT_EQ(c.ModifyStyle(0, b.bit), 0u);
        EXPECT_TRUE(b.on());
        EXPECT_TRUE(mixin->Style() & b.bit);
    }
    // Bit 19 set again made a bar of configuration 0x8: the message pane
    // and two more.
    ASSERT_NE(mixin->GetStatusBar(), nullptr);
    EXPECT_EQ(mixin->GetStatusBar()->GetCount(), 3);
}

// An allocator that lets `allowed` more blocks through, then fails.
int allowed = 0;
void *limitedAllocate(size_t size) { return allowed-- > 0 ? std::malloc(size) : nullptr; }
void *limitedReallocate(void *memory, size_t size) { return std::realloc(memory, size); }

TEST_F(FwContainer, CreateFunctionStatuses) {
    const int windows = WnTestLiveWindows();
    EXPECT_EQ(RfCreateContainerWindow(nullptr, &parent, "none", 0x261, 5000), 0x40000002u);
    struct Case {
        const char *name;
        WcWnd *parent;
        int allocations;   // -1: no limit
        RtStatus status;
    } cases[] = {
        {"no memory for the window object", &parent, 0, 0x40000006},
        {"its layout cannot be made: the creation is refused", &parent, 1, 0x40000002},
        {"no parent for the child window", nullptr, -1, 0x40000002},
        {"made", &parent, -1, 0},
    };
    for (const Case &x : cases) {
        SCOPED_TRACE(x.name);
        RcWidgetContainer w;
        w.SetStyle(0x261 | RC_BWSTYLE_STATUSBAR);   // as Create leaves it for the create function
        if (x.allocations >= 0) {
            allowed = x.allocations;
            RiSysMemorySetSystemAllocator(limitedAllocate, limitedReallocate);
        }
        const RtStatus st = RfCreateContainerWindow(&w, x.parent, "made", 0x261 | RC_BWSTYLE_STATUSBAR, 5000);
        normalAllocations();
        EXPECT_EQ(st, x.status);
        if (x.allocations >= 0) {
            EXPECT_EQ(allowed, -1);   // the one refused block was the last asked for
        }
        EXPECT_EQ(w.GetBaseType(), 12);
        if (st != 0) {
            EXPECT_EQ(w.GetWindow(), nullptr);
            EXPECT_EQ(WnTestLiveWindows(), windows);
            continue;
        }
        auto *made = dynamic_cast<RcCWndContainer *>(w.GetWindow());
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->GetType(), 2u);
        EXPECT_TRUE(made->Style() & RC_BWSTYLE_STATUSBAR);
        char text[32] = {};
        made->GetWindowText(text, sizeof text);
        EXPECT_STREQ(text, "made");
        // Never registered: the object goes with its window.
        made->DestroyWindow();
        w.Reset();
    }
    EXPECT_EQ(WnTestLiveWindows(), windows);
}

TEST_F(FwContainer, ContainersEndOnceHoweverTheirWindowsGo) {
    const int windows = WnTestLiveWindows();
    const int registered = RfApp()->Widgets()->Count();
    // The parent window goes: an auto-delete container and its auto-delete
    // child go with it (ASan checks each is freed once).
    {
        Parent box;
        ASSERT_TRUE(box.CreateEx(0, nullptr, "box", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 100, 100, nullptr, 0));
        auto *c = new Recording;
        ASSERT_EQ(c->Create(&box, "auto", 0x261 | 0x100), 0u);
        auto *k = new RcWidgetCWnd;
        ASSERT_EQ(k->Create(c->GetWindow(), "auto child", 0x261 | 0x100), 0u);
        ASSERT_EQ(mixinOf(*c)->AddWidget(k, nullptr, 0, 1, 0), 0u);
        box.DestroyWindow();
    }
    EXPECT_EQ(RfApp()->Widgets()->Count(), registered);
    // The container object goes while its window lives.
    {
        RcWidgetCWnd k;
        auto *c = new Recording;
        ASSERT_NO_FATAL_FAILURE(make(*c));
        ASSERT_NO_FATAL_FAILURE(child(*c, k));
        WnWindow h = c->GetWindow()->m_hWnd;
        delete c;
        EXPECT_FALSE(WnIsWindow(h));
        EXPECT_EQ(k.GetWindow(), nullptr);
    }
    // Through the application: the container's window and its widgets go.
    {
        RcWidgetCWnd k;
        Recording c;
        ASSERT_NO_FATAL_FAILURE(make(c));
        ASSERT_NO_FATAL_FAILURE(child(c, k));
        ASSERT_EQ(RfApp()->DestroyWidget(&c), 0u);
        EXPECT_EQ(c.GetWindow(), nullptr);
        EXPECT_EQ(k.GetWindow(), nullptr);
        EXPECT_FALSE(RfApp()->IsWidgetValid(&c));
    }
    EXPECT_EQ(WnTestLiveWindows(), windows);
    EXPECT_EQ(RfApp()->Widgets()->Count(), registered);
}

TEST_F(FwContainer, WidgetsLeaveTheLayoutWhenTheirWindowsGo) {
    RcWidgetCWnd first, second;
    Recording c;
    ASSERT_NO_FATAL_FAILURE(make(c));
    ASSERT_NO_FATAL_FAILURE(child(c, first));
    ASSERT_NO_FATAL_FAILURE(child(c, second, &first, 0));
    RcBaseWnd *mixin = mixinOf(c);
    RcWidget *found[4] = {};
    ASSERT_EQ(mixin->FindManagedWidget(11, found, 4), 2u);
    // Destroyed through the application: out of the layout first, then
    // its window tells the container.
    WcWnd *w = first.GetWindow();
    ASSERT_EQ(RfApp()->DestroyWidget(&first), 0u);
    EXPECT_EQ(first.GetWindow(), nullptr);
    EXPECT_EQ(c.destroyed, std::vector<void *>{w});
    ASSERT_EQ(mixin->FindManagedWidget(11, found, 4), 1u);
    EXPECT_EQ(found[0], &second);
    // A control window destroyed inside the container tells the container,
    // whose handler takes the widget out of the layout.
    c.destroyed.clear();
    w = second.GetWindow();
    WnDestroyWindow(w->m_hWnd);
    EXPECT_EQ(c.destroyed, std::vector<void *>{w});
    EXPECT_EQ(second.GetWindow(), nullptr);
    EXPECT_EQ(mixin->FindManagedWidget(11, found, 4), 0u);
    EXPECT_EQ(mixin->ReDraw(1), 0u);
    // A wrapper of an arbitrary child window: its window's end reaches the
    // container as a parent notification.
    WcWnd plain;
    ASSERT_TRUE(plain.Create(nullptr, "plain", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 10, 10}, c.GetWindow(), 9));
    RcWidget any;
    ASSERT_EQ(any.ModifyControl(0x110000, &plain, 0), 0u);
    ASSERT_EQ(RfApp()->AddWidget(&any), 0u);
    ASSERT_EQ(mixin->AddWidget(&any, nullptr, 0, 1, 0), 0u);
    c.destroyed.clear();
    WnDestroyWindow(plain.m_hWnd);
    EXPECT_EQ(c.destroyed, std::vector<void *>{&plain});
    EXPECT_EQ(any.GetWindow(), nullptr);
    EXPECT_EQ(mixin->FindManagedWidget(17, found, 4), 0u);
    // A container in the container, whose window does not tell its parent:
    // destroyed through the application, it leaves the layout all the same.
    Recording inner;
    ASSERT_EQ(inner.Create(c.GetWindow(), "inner", 0x261), 0u);
    ASSERT_EQ(mixin->AddWidget(&inner, nullptr, 0, 1, 0), 0u);
    ASSERT_EQ(mixin->FindManagedWidget(12, found, 4), 1u);
    ASSERT_EQ(RfApp()->DestroyWidget(&inner), 0u);
    EXPECT_EQ(inner.GetWindow(), nullptr);
    EXPECT_EQ(mixin->FindManagedWidget(12, found, 4), 0u);
}

TEST_F(FwContainer, AClosedContainerLaysOutNoMore) {
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed" : "destroyed");
        RcWidgetCWnd k;
        Recording c;
        ASSERT_NO_FATAL_FAILURE(make(c));
        ASSERT_NO_FATAL_FAILURE(child(c, k));
        // While the window goes it is made smaller.
        WnRect last{};
        c.beforeDestroy = [&] {
            c.GetWindow()->MoveWindow(0, 0, 120, 60, true);
            last = placed(k);
        };
        c.sizes = 0;
        if (close) c.GetWindow()->SendMessage(WN_WM_CLOSE);
        else ASSERT_EQ(RfApp()->DestroyWidget(&c), 0u);
        EXPECT_EQ(c.GetWindow(), nullptr);
        EXPECT_EQ(c.sizes, close ? 0 : 1);
        EXPECT_EQ(last.right, close ? 201 : 120);
    }
}

// Widgets deleted while their container still lays them out (directly, or
// from inside a scroll window the layout made for them) leave the layout:
// the next layout pass must not reach them.
TEST_F(FwContainer, DeletedWidgetsLeaveTheLayout) {
    Recording c;
    ASSERT_NO_FATAL_FAILURE(make(c));
    RcBaseWnd *mixin = mixinOf(c);
    RcWidgetCWnd *plain = new RcWidgetCWnd;
    RcWidgetCWnd *scrolled = new RcWidgetCWnd;
    ASSERT_NO_FATAL_FAILURE(child(c, *plain));
    ASSERT_EQ(scrolled->Create(c.GetWindow(), "scrolled", 0x261), 0u);
    scrolled->SetScrollWindowSize(RcRect{0, 0, 1000, 0});
    ASSERT_EQ(mixin->AddWidget(scrolled, plain, RC_PLACE_RIGHT | RC_PLACE_SCROLL, 1, 0.5), 0u);
    ASSERT_NE(WnGetParent(scrolled->GetWindow()->m_hWnd), c.GetWindow()->m_hWnd);   // in its scroll window
    RcWidget *found[4] = {};
    ASSERT_EQ(mixin->FindManagedWidget(11, found, 4), 2u);
    delete scrolled;
    EXPECT_EQ(mixin->FindManagedWidget(11, found, 4), 1u);
    EXPECT_EQ(mixin->ReDraw(1), 0u);
    delete plain;
    EXPECT_EQ(mixin->FindManagedWidget(11, found, 4), 0u);
    EXPECT_EQ(mixin->ReDraw(1), 0u);
    pump();
}

}   // namespace basewndtest
