// The container handler on a container widget made by the framework: the
// dispatch of its children's updates, selection and the shown entity,
// deleting with its questions (a scripted user answers them), the
// clipboard commands, new and added entities, cancel, and the container
// window's questions about its layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "fw_app_fixture.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rfhandler.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfole.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfwndmgr.h"
#include "risesman/tree/smentity.h"

namespace handlertest {

constexpr RtNat32 ATTACH = 0x30000u;
constexpr int YES_TO_ALL = 50010, QUESTION_TEXT = 50011;

std::string nameOf(RtEntity *e) {
    RtData v{};
    if (RI_STATUS_FAILED(RiEntityGetVariable(e, 0x8001u, &v)) || !v.u.str) return "";
    std::string name = v.u.str;
    RiGStringDestroy(v.u.str);
    return name;
}

// The names of the entity's children, sorted.
std::vector<std::string> childrenOf(RtEntity *e) {
    RtEntityRef *list = nullptr;
    RiEntityGetChildren(e, RI_ENTITY_MASK_ENTITIES, 0, &list);
    std::vector<std::string> names;
    for (RtEntityRef *n = list; n; n = n->next) names.push_back(nameOf(n->entity));
    RiEntityRefDestroy(list);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<RtEntity *> entitiesIn(RtEntityRef *list) {
    std::vector<RtEntity *> out;
    for (RtEntityRef *n = list; n; n = n->next) out.push_back(n->entity);
    return out;
}

// A reference list of the entities in order, freed with the object.
struct List {
    RtEntityRef *head = nullptr;
    explicit List(std::vector<RtEntity *> entities) {
        for (auto e = entities.rbegin(); e != entities.rend(); ++e) head = RiEntityRefPrepend(head, *e);
    }
    ~List() { RiEntityRefDestroy(head); }
    List(const List &) = delete;
    List &operator=(const List &) = delete;
};

// A framework message as a window got it.
struct Seen {
    uint32_t id;
    std::vector<RtEntity *> entities;
    RtMessageValue value;
    bool operator==(const Seen &o) const { return id == o.id && entities == o.entities && value == o.value; }
};

void PrintTo(const Seen &s, std::ostream *out) {
    *out << std::hex << "{0x" << s.id << " [";
    for (RtEntity *e : s.entities) *out << " " << (e ? nameOf(e) : "null");
    *out << " ] 0x" << s.value << "}";
}

// The container's parent: records the updates that reach it.
class Owner : public WcWnd, public RcMsgMap {
public:
    std::vector<Seen> seen;
    WcWnd *Window() override { return this; }
    RtStatus RFM_UpdateSelectEntity(RtEntityRef *list, RtMessageValue v) override {
        seen.push_back({RFM_ID_UPDATESELECTENTITY, entitiesIn(list), v});
        return 0;
    }
    RtStatus RFM_UpdateSetEntity(RtEntityRef *list, RtMessageValue v) override {
        seen.push_back({RFM_ID_UPDATESETENTITY, entitiesIn(list), v});
        return 0;
    }
    RtStatus RFM_UpdateOK() override {
        seen.push_back({RFM_ID_UPDATEOK, {}, 0});
        return 0;
    }
    RtStatus RFM_UpdateCancel() override {
        seen.push_back({RFM_ID_UPDATECANCEL, {}, 0});
        return 0;
    }
    RtStatus RFM_GenUserMsg(uint32_t id, RtMessageValue, RtMessageValue, RtMessageValue) override {
        seen.push_back({id, {}, 0});
        return 0;
    }
    WnResult OnFrameworkMessage(WnWParam wp, WnLParam lp) { return RFM_MsgMapTranslate(wp, lp); }
    WC_DECLARE_MESSAGE_MAP()
};
WC_BEGIN_MESSAGE_MAP(Owner, WcWnd)
    WC_ON_MESSAGE(RFM_MESSAGE, OnFrameworkMessage)
WC_END_MESSAGE_MAP()

// A child window of the container: records what comes down to it.
class Child : public WcWnd, public RcMsgMap {
public:
    std::vector<Seen> seen;
    WcWnd *Window() override { return this; }
    RtStatus RFM_SelectEntity(RtEntity *e, RtMessageValue v) override {
        seen.push_back({RFM_ID_SELECTENTITY, {e}, v});
        return 0;
    }
    RtStatus RFM_SelectEntity(RtEntityRef *list, RtMessageValue v) override {
        seen.push_back({RFM_ID_SELECTENTITY, entitiesIn(list), v});
        return 0;
    }
    RtStatus RFM_SetEntity(RtEntity *e, int flag) override {
        seen.push_back({RFM_ID_SETENTITY, e ? std::vector<RtEntity *>{e} : std::vector<RtEntity *>{}, (RtMessageValue)flag});
        return 0;
    }
    RtStatus RFM_SetEntity(RtEntityRef *list, int flag) override {
        seen.push_back({RFM_ID_SETENTITY, entitiesIn(list), (RtMessageValue)flag});
        return 0;
    }
    RtStatus RFM_CutEntity(RtEntity *e) override {
        seen.push_back({RFM_ID_CUTENTITY, {e}, 0});
        return 0;
    }
    RtStatus RFM_Refresh(uint32_t bits, uint32_t value) override {
        seen.push_back({RFM_ID_REFRESH, {}, (RtMessageValue)(bits << 16 | value)});
        return 0;
    }
    int count(uint32_t id) const {
        int n = 0;
        for (const Seen &s : seen) n += s.id == id;
        return n;
    }
    WnResult OnFrameworkMessage(WnWParam wp, WnLParam lp) { return RFM_MsgMapTranslate(wp, lp); }
    WC_DECLARE_MESSAGE_MAP()
};
WC_BEGIN_MESSAGE_MAP(Child, WcWnd)
    WC_ON_MESSAGE(RFM_MESSAGE, OnFrameworkMessage)
WC_END_MESSAGE_MAP()

// The container widget under test. While `intercept` is set its handlers
// only record which was called (answering 7); it counts its added entities.
struct Box : RcWidgetContainer {
    bool intercept = false;
    std::vector<std::string> calls;
    std::vector<RtEntity *> added;
    RtStatus note(const std::string &call) {
        calls.push_back(call);
        return 7;
    }
    RtStatus OnSetActive(int a, int r) override {
        return intercept ? note("active") : RcWidgetContainer::OnSetActive(a, r);
    }
    RtStatus OnSelectEntity(RtEntity *e, void *s) override {
        return intercept ? note("select " + nameOf(e)) : RcWidgetContainer::OnSelectEntity(e, s);
    }
    RtStatus OnSelectEntity(RtEntityRef *l, void *s) override {
        return intercept ? note("select list") : RcWidgetContainer::OnSelectEntity(l, s);
    }
    RtStatus OnSetEntity(RtEntity *e, void *s) override {
        return intercept ? note("set " + nameOf(e)) : RcWidgetContainer::OnSetEntity(e, s);
    }
    RtStatus OnSetEntity(RtEntityRef *l, void *s) override {
        return intercept ? note("set list") : RcWidgetContainer::OnSetEntity(l, s);
    }
    RtStatus OnDeleteEntity(RtEntity *e) override {
        return intercept ? note("delete " + nameOf(e)) : RcWidgetContainer::OnDeleteEntity(e);
    }
    RtStatus OnDeleteEntity(RtEntityRef *l) override {
        return intercept ? note("delete list") : RcWidgetContainer::OnDeleteEntity(l);
    }
    RtStatus OnCutEntity(RtEntity *e) override {
        return intercept ? note("cut " + nameOf(e)) : RcWidgetContainer::OnCutEntity(e);
    }
    RtStatus OnCutEntity(RtEntityRef *l) override {
        return intercept ? note("cut list") : RcWidgetContainer::OnCutEntity(l);
    }
    RtStatus OnAddEntity(RtEntity *p, RtEntity *e) override {
        added.push_back(e);
        return intercept ? note("add") : RcWidgetContainer::OnAddEntity(p, e);
    }
    RtStatus OnMoveEntity(RtEntity *p, RtEntity *e) override {
        return intercept ? note("move") : RcWidgetContainer::OnMoveEntity(p, e);
    }
    RtStatus OnLinkEntity(RtEntity *p, RtEntity *e) override {
        return intercept ? note("link") : RcWidgetContainer::OnLinkEntity(p, e);
    }
    RtStatus OnEntityChanged(RtEntity *e, uint32_t code) override {
        return intercept ? note("changed " + std::to_string(code)) : RcWidgetContainer::OnEntityChanged(e, code);
    }
    RtStatus OnNew(RtEntity *p, RtEntityMask *m, void *c) override {
        return intercept ? note("new") : RcWidgetContainer::OnNew(p, m, c);
    }
    RtStatus OnSave(RtEntity *e, void *v) override {
        return intercept ? note("save") : RcWidgetContainer::OnSave(e, v);
    }
    RtStatus OnCopyEntity(RtEntity *e) override { return intercept ? note("copy") : RcWidgetContainer::OnCopyEntity(e); }
    RtStatus OnUpdateMessage(uint32_t m, long v) override {
        return intercept ? note("message") : RcWidgetContainer::OnUpdateMessage(m, v);
    }
};

// The host's decisions: records the notices and which new entity was asked
// for (a material is made for every request).
struct Host : RcCallBackHandler {
    std::vector<int32_t> notices;
    std::vector<std::string> made;
    int32_t SessionNotifyHandler(RtEntity *, uint32_t, int32_t id, const char *, RtData *, va_list) override {
        notices.push_back(id);
        return 0;
    }
    RtEntity *make(const char *what) {
        made.push_back(what);
        return RiEntityCreateMaterial(what, nullptr);
    }
    RtEntity *NewMaterial(WcWnd *) override { return make("material"); }
    RtEntity *NewLight(WcWnd *) override { return make("light"); }
    RtEntity *NewDirectory(WcWnd *, RtEntity *) override { return make("directory"); }
};

// The scripted user: answers the questions in turn (message boxes with
// WN_IDYES or WN_IDNO, the yes-to-all dialog with WN_IDOK, WN_IDCANCEL or
// YES_TO_ALL) and notes each question asked.
struct User {
    std::vector<int> answers;
    std::vector<std::string> asked;
    static int run(const WnDialogScriptInfo *info, void *context) {
        if (info->call != 0) return WN_DIALOG_ANSWER_WAIT;
        auto *user = static_cast<User *>(context);
        if (info->dialog) {
            char text[512] = {};
            WnGetDlgItemText(info->dialog, QUESTION_TEXT, text, sizeof text);
            user->asked.push_back(std::string("dialog: ") + text);
        } else {
            user->asked.push_back(std::string("box: ") + (info->text ? info->text : ""));
        }
        if (user->answers.empty()) return info->dialog ? WN_IDCANCEL : WN_IDNO;
        const int answer = user->answers.front();
        user->answers.erase(user->answers.begin());
        return answer;
    }
};

class FwHandler : public FwApplication {
protected:
    Host host;
    User user;
    Owner owner;
    Box box;
    Child child;
    RtEntity *folder = nullptr;   // holds the entities the tests work on
    RtEntity *other = nullptr;    // a second folder

    void SetUp() override {
        FwApplication::SetUp();
        RcApplication *app = RfApp();
        app->SetCallBackHandler(&host);
        WnTestSetDialogScript(User::run, &user);
        ASSERT_TRUE(owner.CreateEx(0, nullptr, "owner", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 300, 200, nullptr, 0));
        ASSERT_EQ(box.Create(&owner, "box", 0x1 | RC_BWSTYLE_PROPORTIONAL), 0u);
        ASSERT_NE(box.GetWindow(), nullptr);
        box.MoveWindow(0, 0, 200, 100, 1);
        ASSERT_EQ(box.SetUp(box.GetWindow()), 0u);
        ASSERT_EQ(box.GetHandledKind(), (uint32_t)RC_HANDLED_WIDGET);
        ASSERT_TRUE(child.CreateEx(0, nullptr, "child", WN_WS_CHILD | WN_WS_VISIBLE, 0, 0, 20, 20,
                                   box.GetWindow()->m_hWnd, 1));
        folder = RiEntityCreateDirectory("Folder", RI_ENTITY_MASK_ENTITIES);
        other = RiEntityCreateDirectory("Other", RI_ENTITY_MASK_ENTITIES);
        ASSERT_NE(folder, nullptr);
        ASSERT_NE(other, nullptr);
    }
    void TearDown() override {
        WnTestSetKeyState(WN_VK_SHIFT, 0);
        if (folder) RiEntityDestroy(folder);
        if (other) RiEntityDestroy(other);
        if (child.m_hWnd) child.DestroyWindow();
        if (box.GetWindow()) box.GetWindow()->DestroyWindow();
        if (owner.m_hWnd) owner.DestroyWindow();
        RfApp()->SetCallBackHandler(nullptr);
        FwApplication::TearDown();
    }

    RcBaseWnd *part() { return RfBaseWndFromWinObject(box.GetWindow()); }
    void activate() { ASSERT_EQ(box.SetActive(1, 0), 0u); }
    RtEntity *material(const char *name, RtEntity *parent) {
        RtEntity *e = RiEntityCreateMaterial(name, nullptr);
        EXPECT_NE(e, nullptr);
        if (parent) {
            EXPECT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(parent, e, nullptr, ATTACH)));
        }
        return e;
    }
};

// Each update reaches its handler with the update's values; a list of one
// entity the entity form, of two the list form; unknown ids answer 256 and
// a handler without window 0x40000102.
TEST_F(FwHandler, UpdatesReachTheirHandlers) {
    Box unmade;
    EXPECT_EQ(unmade.ProcessMessage(RFM_ID_UPDATEADDENTITY, nullptr, nullptr, nullptr), 0x40000102u);
    RtEntity *a = material("A", folder), *b = material("B", folder);
    List one({a}), two({a, b});
    box.intercept = true;
    struct Case {
        uint32_t id;
        void *first;
        const char *call;
    } cases[] = {
        {RFM_ID_SETACTIVE, (void *)1, "active"},
        {RFM_ID_UPDATESELECTENTITY, one.head, "select A"},
        {RFM_ID_UPDATESELECTENTITY, two.head, "select list"},
        {RFM_ID_UPDATESELECTENTITY, nullptr, "select "},
        {RFM_ID_UPDATESETENTITY, one.head, "set A"},
        {RFM_ID_UPDATESETENTITY, two.head, "set list"},
        {RFM_ID_UPDATEDELETEENTITY, one.head, "delete A"},
        {RFM_ID_UPDATEDELETEENTITY, two.head, "delete list"},
        {RFM_ID_UPDATECUTENTITY, one.head, "cut A"},
        {RFM_ID_UPDATECUTENTITY, two.head, "cut list"},
        {RFM_ID_UPDATEADDENTITY, folder, "add"},
        {RFM_ID_UPDATEMOVEENTITY, folder, "move"},
        {RFM_ID_UPDATELINKENTITY, folder, "link"},
        {RFM_ID_UPDATEENTITYCHANGED, a, "changed 0"},
        {RFM_ID_UPDATENEWENTITY, folder, "new"},
        {RFM_ID_UPDATESAVEENTITY, a, "save"},
        {0xC000Cu, a, "copy"},
        {RFM_ID_UPDATEMESSAGE, nullptr, "message"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        box.calls.clear();
        EXPECT_EQ(box.ProcessMessage(c.id, c.first, nullptr, nullptr), 7u);
        EXPECT_EQ(box.calls, std::vector<std::string>{c.call});
    }
    box.calls.clear();
    EXPECT_EQ(box.ProcessMessage(0xC0077u, a, nullptr, nullptr), 256u);
    EXPECT_TRUE(box.calls.empty());
    // A child's update arrives the same way through the container's window.
    box.intercept = false;
    activate();
    box.intercept = true;
    box.calls.clear();
    RfSendEntityMsgToWindow(box.GetWindow(), RFM_ID_UPDATESELECTENTITY, two.head, nullptr, 0, 0, 0);
    EXPECT_EQ(box.calls, std::vector<std::string>{"select list"});
}

// Selecting on an inactive container changes nothing and tells nobody; an
// active one keeps the selection and its source, and tells its children
// and its parent.
TEST_F(FwHandler, SelectionNeedsAnActiveContainer) {
    RtEntity *a = material("A", folder);
    EXPECT_EQ(box.OnSelectEntity(a, &child), 0u);
    ASSERT_NE(part(), nullptr);
    EXPECT_EQ(part()->GetSelectedEntity(), nullptr);
    EXPECT_EQ(part()->GetSelectWindow(), nullptr);
    EXPECT_TRUE(child.seen.empty());
    EXPECT_TRUE(owner.seen.empty());
    activate();
    child.seen.clear();
    EXPECT_EQ(box.OnSelectEntity(a, &child), 0u);
    EXPECT_EQ(entitiesIn(part()->GetSelectedEntity()), std::vector<RtEntity *>{a});
    EXPECT_EQ(part()->GetSelectWindow(), (void *)&child);
    EXPECT_EQ(child.seen, (std::vector<Seen>{{RFM_ID_SELECTENTITY, {a}, (RtMessageValue)&child}}));
    EXPECT_EQ(owner.seen, (std::vector<Seen>{{RFM_ID_UPDATESELECTENTITY, {a}, (RtMessageValue)&child}}));
    EXPECT_EQ(box.IsForwarding(), 0);
}

// The list the container shows already is not set again; another list is
// shown, and the parent is told.
TEST_F(FwHandler, SettingTheShownListAgainDoesNothing) {
    activate();
    RtEntity *a = material("A", folder), *b = material("B", folder);
    List two({a, b});
    ASSERT_EQ(box.SetEntity(two.head, 1), 0u);
    RtEntityRef *shown = part()->GetEntity();
    ASSERT_EQ(entitiesIn(shown), (std::vector<RtEntity *>{a, b}));
    child.seen.clear();
    owner.seen.clear();
    EXPECT_EQ(box.OnSetEntity(shown, nullptr), 0u);
    EXPECT_EQ(part()->GetEntity(), shown);
    EXPECT_TRUE(child.seen.empty());
    EXPECT_TRUE(owner.seen.empty());
    List reversed({b, a});
    EXPECT_EQ(box.OnSetEntity(reversed.head, nullptr), 0u);
    EXPECT_EQ(entitiesIn(part()->GetEntity()), (std::vector<RtEntity *>{b, a}));
    EXPECT_EQ(child.count(RFM_ID_SETENTITY), 1);
    EXPECT_EQ(owner.seen, (std::vector<Seen>{{RFM_ID_UPDATESETENTITY, {b, a}, 0}}));
}

// With Shift held the shown entity goes without a question and the window
// shows nothing; a locked entity answered yes, then no, stays.
TEST_F(FwHandler, DeletingOneEntityAsksUnlessShiftIsHeld) {
    activate();
    RtEntity *a = material("Oak", folder), *b = material("Ash", folder);
    ASSERT_EQ(box.SetEntity(a, 1), 0u);
    WnTestSetKeyState(WN_VK_SHIFT, 1);
    child.seen.clear();
    EXPECT_EQ(box.OnDeleteEntity(a), 0u);
    EXPECT_TRUE(user.asked.empty());
    EXPECT_EQ(childrenOf(folder), std::vector<std::string>{"Ash"});
    EXPECT_EQ(part()->GetEntity(), nullptr);
    EXPECT_EQ(child.seen, (std::vector<Seen>{{RFM_ID_SETENTITY, {}, 1}}));
    WnTestSetKeyState(WN_VK_SHIFT, 0);
    ASSERT_EQ(RiEntityLock(b), (RtStatus)RI_OK);
    user.answers = {WN_IDYES, WN_IDNO};
    EXPECT_EQ(box.OnDeleteEntity(b), 2u);
    ASSERT_EQ(user.asked.size(), 2u);
    EXPECT_NE(user.asked[0].find("Ash"), std::string::npos);
    EXPECT_NE(user.asked[1].find("Ash"), std::string::npos);
    EXPECT_NE(user.asked[0], user.asked[1]);
    EXPECT_EQ(childrenOf(folder), std::vector<std::string>{"Ash"});
    RiEntityUnlock(b);
}

// Yes to all on the first entity asks no more first questions, but every
// locked entity still gets the lock question; "no" to it keeps the entity.
TEST_F(FwHandler, YesToAllStillAsksAboutLockedEntities) {
    activate();
    RtEntity *a = material("A", folder), *b = material("B", folder), *c = material("C", folder);
    ASSERT_EQ(RiEntityLock(b), (RtStatus)RI_OK);
    ASSERT_EQ(RiEntityLock(c), (RtStatus)RI_OK);
    List three({a, b, c});
    user.answers = {YES_TO_ALL, WN_IDOK, WN_IDCANCEL};
    box.OnDeleteEntity(three.head);
    ASSERT_EQ(user.asked.size(), 3u);
    EXPECT_NE(user.asked[0].find("A"), std::string::npos);
    EXPECT_NE(user.asked[1].find("B"), std::string::npos);
    EXPECT_NE(user.asked[2].find("C"), std::string::npos);
    EXPECT_EQ(childrenOf(folder), std::vector<std::string>{"C"});
    RiEntityUnlock(c);
}

// A cut of three entities tells the select window once per entity, in
// order.
TEST_F(FwHandler, CutTellsTheSelectWindowOfEachEntity) {
    activate();
    RtEntity *a = material("A", folder), *b = material("B", folder), *c = material("C", folder);
    List three({a, b, c});
    ASSERT_EQ(box.OnSelectEntity(three.head, &child), 0u);
    child.seen.clear();
    EXPECT_EQ(box.OnCutEntity(three.head), 0u);
    EXPECT_EQ(child.seen, (std::vector<Seen>{{RFM_ID_CUTENTITY, {a}, 0},
                                             {RFM_ID_CUTENTITY, {b}, 0},
                                             {RFM_ID_CUTENTITY, {c}, 0}}));
}

// Within this process a paste after a cut moves the cut entities under the
// selected entity and empties the clipboard; after a copy it adds copies.
TEST_F(FwHandler, PasteMovesAfterACutAndAddsCopiesAfterACopy) {
    activate();
    RtEntity *a = material("A", folder), *b = material("B", folder);
    List two({a, b});
    ASSERT_EQ(box.OnSelectEntity(two.head, &child), 0u);
    ASSERT_EQ(box.OnCutEntity(two.head), 0u);
    ASSERT_EQ(RfClipboardHasEntities(), 1);
    ASSERT_EQ(box.OnSelectEntity(other, &child), 0u);
    EXPECT_EQ(box.PasteEntity(1), 0u);
    EXPECT_TRUE(childrenOf(folder).empty());
    EXPECT_EQ(childrenOf(other), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(RfClipboardHasEntities(), 0);
    EXPECT_TRUE(box.added.empty());

    ASSERT_EQ(box.OnSelectEntity(a, &child), 0u);
    ASSERT_EQ(box.CopyEntity(static_cast<RtEntity *>(nullptr)), 0u);
    ASSERT_EQ(box.OnSelectEntity(folder, &child), 0u);
    EXPECT_EQ(box.PasteEntity(1), 0u);
    ASSERT_EQ(box.added.size(), 1u);
    EXPECT_NE(box.added[0], a);
    EXPECT_EQ(childrenOf(folder), std::vector<std::string>{"A"});
    EXPECT_EQ(childrenOf(other), (std::vector<std::string>{"A", "B"}));
}

// A cut whose entities cannot all go under the target moves none of them.
TEST_F(FwHandler, PasteAfterACutMovesNothingWhenOneCannotGo) {
    activate();
    const RtInt32 materials[] = {3};
    RtEntity *onlyMaterials =
        RiEntityCreateDirectory("Materials", RiEntityMaskOperation(RI_ENTITY_MASK_NONE, 0, 1, materials));
    ASSERT_NE(onlyMaterials, nullptr);
    RtEntity *a = material("A", folder);
    RtEntity *sub = RiEntityCreateDirectory("Sub", RI_ENTITY_MASK_ENTITIES);
    ASSERT_NE(sub, nullptr);
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(folder, sub, nullptr, ATTACH)));
    ASSERT_TRUE(RI_STATUS_FAILED(RiEntitySetEntity(onlyMaterials, sub, nullptr, 0x30001u)));
    List two({a, sub});
    ASSERT_EQ(box.OnSelectEntity(two.head, &child), 0u);
    ASSERT_EQ(box.OnCutEntity(two.head), 0u);
    ASSERT_EQ(box.OnSelectEntity(onlyMaterials, &child), 0u);
    EXPECT_TRUE(RI_STATUS_FAILED(box.PasteEntity(1)));
    EXPECT_EQ(childrenOf(folder), (std::vector<std::string>{"A", "Sub"}));
    EXPECT_TRUE(childrenOf(onlyMaterials).empty());
    RiEntityDestroy(onlyMaterials);
}

// Puts a payload naming the entities on the clipboard as another writer of
// this process would, without the clipboard's own records of them.
void putPayload(WcWnd &owner, RtEntityRef *entities) {
    WnGlobal blocks[2] = {};
    const char *formats[2] = {RF_CF_SMA_OBJECT, RF_CF_SMA_OBJECT_HEADER};
    for (int i = 0; i < 2; ++i) {
        WcObList objects;
        ASSERT_EQ(RfOleMakeObjectList(objects, entities, i, nullptr), 0u);
        WnStream stream = RfOleWriteObjects(objects, formats[i]);
        RfOleMakeObjectList(objects, nullptr, 0, nullptr);
        ASSERT_NE(stream, nullptr);
        blocks[i] = WnGlobalDuplicate(WnStreamGetGlobal(stream));
        WnStreamRelease(stream);
    }
    ASSERT_TRUE(WnOpenClipboard(owner.m_hWnd));
    WnEmptyClipboard();
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(WnSetClipboardData(WnRegisterClipboardFormat(formats[i]), blocks[i]));
    WnCloseClipboard();
}

// A payload of this process names entities by their handle values: only
// those this process placed on the clipboard are pasted.
TEST_F(FwHandler, PasteTakesOnlyEntitiesThisProcessPutOnTheClipboard) {
    activate();
    RtEntity *a = material("A", folder), *b = material("B", folder);
    ASSERT_EQ(box.OnSelectEntity(b, &child), 0u);
    ASSERT_EQ(box.CopyEntity(static_cast<RtEntity *>(nullptr)), 0u);
    List named({a});
    ASSERT_NO_FATAL_FAILURE(putPayload(owner, named.head));
    ASSERT_EQ(RfClipboardHasEntities(), 1);
    ASSERT_EQ(box.OnSelectEntity(other, &child), 0u);
    EXPECT_EQ(box.PasteEntity(1), 0u);
    EXPECT_TRUE(box.added.empty());
    EXPECT_TRUE(childrenOf(other).empty());
    EXPECT_EQ(childrenOf(folder), (std::vector<std::string>{"A", "B"}));
}

// New: the mask of all entities asks for nothing; the first kind of the
// table that the mask holds chooses the host's operation (materials before
// lights), and the new entity goes under the parent.
TEST_F(FwHandler, NewAsksTheHostForTheFirstKindOfTheMask) {
    RtEntityMask all = RI_ENTITY_MASK_ENTITIES;
    EXPECT_EQ(box.OnNew(folder, &all, nullptr), 0u);
    EXPECT_TRUE(host.made.empty());
    const RtInt32 kinds[] = {7, 3};
    RtEntityMask lightsAndMaterials = RiEntityMaskOperation(RI_ENTITY_MASK_NONE, 0, 2, kinds);
    EXPECT_EQ(box.OnNew(folder, &lightsAndMaterials, nullptr), 0u);
    EXPECT_EQ(host.made, std::vector<std::string>{"material"});
    EXPECT_EQ(childrenOf(folder), std::vector<std::string>{"material"});
}

// An added light studio refreshes the container; an added material does
// not. Both go under the parent.
TEST_F(FwHandler, AddingALightStudioRefreshes) {
    activate();
    child.seen.clear();
    EXPECT_EQ(box.OnAddEntity(folder, RiEntityCreateMaterial("Oak", nullptr)), 0u);
    EXPECT_EQ(child.count(RFM_ID_REFRESH), 0);
    EXPECT_EQ(box.OnAddEntity(folder, RiEntityCreateLightStudio("Studio")), 0u);
    EXPECT_EQ(child.count(RFM_ID_REFRESH), 1);
    EXPECT_EQ(childrenOf(folder), (std::vector<std::string>{"Oak", "Studio"}));
    EXPECT_EQ(RfApp()->GetMetrics(RC_METRIC_DROP_HANDLED), 1);
}

// OK, cancel and help tell the parent, also when nothing was changed.
TEST_F(FwHandler, OkCancelAndHelpTellTheParent) {
    struct Case {
        RtStatus (RcHandler::*command)();
        uint32_t id;
    } cases[] = {{&RcHandler::OnOK, RFM_ID_UPDATEOK}, {&RcHandler::OnCancel, RFM_ID_UPDATECANCEL},
                 {&RcHandler::OnHelp, 0xC002Bu}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        owner.seen.clear();
        EXPECT_EQ((box.*c.command)(), 0u);
        EXPECT_EQ(owner.seen, (std::vector<Seen>{{c.id, {}, 0}}));
    }
}

// A plain window stands for a managed widget of kind 30.
struct Cell {
    WcWnd window;
    RcWidget widget{30};
    Cell(WcWnd *owner, int id) {
        EXPECT_TRUE(window.Create(nullptr, "cell", WN_WS_VISIBLE, WnRect{0, 0, 1, 1}, owner, (uint32_t)id));
        widget.SetWindow(&window);
        widget.SetStyle(0x1 | 0x20);
    }
    ~Cell() { widget.Reset(); }
};

struct Container : RcContainerWindow {
    Container() : RcContainerWindow(30) {}
};

// The container window asks its container part: update rendering (1 without
// such a part), the managed widgets of a kind, and its split history, which
// it applies there too. Without window: a notice and nothing (the status
// bar without notice).
TEST_F(FwHandler, ContainerWindowsAskTheirLayout) {
    Container plain;
    host.notices.clear();
    EXPECT_EQ(plain.StatusBar(1), nullptr);   // without a notice
    EXPECT_EQ(plain.IsUpdateRendering(), 0);
    RcWidget *found[4] = {};
    EXPECT_EQ(plain.FindManagedWidget(30, found, 4), 0u);
    EXPECT_EQ(plain.GetContainerHistory(), nullptr);
    RcContainerHistory half(0.5);
    EXPECT_EQ(plain.SetContainerHistory(&half), 0u);
    EXPECT_EQ(host.notices, (std::vector<int32_t>{8029, 8029, 8029, 8029}));
    plain.SetWindow(&owner);   // a window without container part
    EXPECT_EQ(plain.IsUpdateRendering(), 1);
    EXPECT_EQ(plain.FindManagedWidget(30, found, 4), 0u);
    EXPECT_EQ(plain.GetContainerHistory(), nullptr);
    plain.Reset();

    activate();
    EXPECT_EQ(box.IsUpdateRendering(), 1);
    Cell a(box.GetWindow(), 11), b(box.GetWindow(), 12);
    ASSERT_EQ(part()->AddWidget(&a.widget, nullptr, 0, 0, 0), 0u);
    ASSERT_EQ(part()->AddWidget(&b.widget, &a.widget, RC_PLACE_RIGHT, 0, 0.25), 0u);
    EXPECT_EQ(box.FindManagedWidget(30, found, 4), 2u);
    EXPECT_EQ(box.FindManagedWidget(30, found, 1), 1u);
    EXPECT_EQ(box.FindManagedWidget(30, nullptr, 4), 0u);
    EXPECT_EQ(box.FindManagedWidget(30, found, 0), 0u);
    RcContainerHistory *history = box.GetContainerHistory();
    ASSERT_NE(history, nullptr);
    EXPECT_DOUBLE_EQ(history->GetSplitVal(), 0.25);
    delete history;
    RcContainerHistory wider(0.75);
    EXPECT_EQ(box.SetContainerHistory(&wider), 0u);
    history = box.GetContainerHistory();
    ASSERT_NE(history, nullptr);
    EXPECT_DOUBLE_EQ(history->GetSplitVal(), 0.75);
    delete history;
    EXPECT_EQ(box.SetContainerHistory(nullptr), 0u);
    part()->RemoveAllWidgets(0, 0);
}

}   // namespace handlertest
