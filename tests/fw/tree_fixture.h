// The entity tree control (widget kind 6) over a small named entity
// hierarchy, inside a top-level parent window that records what reaches it:
// the framework update messages the tree sends up and the tree-view notices
// (WM_NOTIFY) the tree raises or passes on.
//
//   FwTree fixture: root() is the directory "Root" the tree shows;
//   dir()/material() make named entities under a parent; makeTree() makes
//   (or makes again) the tree from the one wrapper widget; item("Root/A/B")
//   finds an item by its label path; outline() lists the items reachable
//   through expanded parents, two spaces per level.
#ifndef QUARN_TESTS_FW_TREE_FIXTURE_H
#define QUARN_TESTS_FW_TREE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fw_app_fixture.h"
#include "fw_host.h"
#include "quarn/risesman.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rftreectrl.h"
#include "quarnfw/rfwidgets.h"
#include "quarnfw/rfwindows.h"

namespace treefixture {

// One framework update message that reached the parent.
struct Update {
    uint32_t id = 0;                  // RFM_ID_UPDATE*
    std::vector<RtEntity *> list;     // the reference list, when the message has one
    RtEntity *entity = nullptr;       // first entity argument (parent for add, entity for changed/new)
    RtEntity *other = nullptr;        // second entity argument
    uint32_t code = 0;                // change code, or the first number of RFM_UpdateMessage
    intptr_t value = 0;               // second number / value argument
};

// One tree-view notice that reached the parent.
struct Notice {
    WnWindow from = nullptr;
    uintptr_t idFrom = 0;
    int code = 0;
    uint32_t action = 0;
    WnTreeItem oldItem = nullptr, newItem = nullptr;
    uint32_t oldState = 0, newState = 0;
    RtEntity *oldEntity = nullptr, *newEntity = nullptr;
    const char *text = nullptr;       // label-editing notices: the typed text (only valid during the send)
};

inline std::vector<RtEntity *> entitiesOf(RtEntityRef *list) {
    std::vector<RtEntity *> out;
    for (RtEntityRef *r = list; r; r = r->next) out.push_back(r->entity);
    return out;
}

// A top-level framework window that records the updates and notices.
class RecordingParent : public fwtest::FrameworkHost {
public:
    std::vector<Update> updates;
    std::vector<Notice> notices;
    // Answer given to every notice (0: let the tree view go on).
    WnResult noticeAnswer = 0;

    void clear() {
        updates.clear();
        notices.clear();
    }
    // The updates of one id.
    std::vector<Update> updatesOf(uint32_t id) const {
        std::vector<Update> out;
        for (const Update &u : updates)
            if (u.id == id) out.push_back(u);
        return out;
    }
    std::vector<Notice> noticesOf(int code) const {
        std::vector<Notice> out;
        for (const Notice &n : notices)
            if (n.code == code) out.push_back(n);
        return out;
    }

    bool OnNotify(WnWParam, WnLParam lParam, WnResult *result) override {
        const auto *hdr = reinterpret_cast<const WnNmHdr *>(lParam);
        if (!hdr) return false;
        Notice n;
        n.from = hdr->hwndFrom;
        n.idFrom = hdr->idFrom;
        n.code = (int)hdr->code;
        if (n.code == WN_TVN_BEGINLABELEDIT || n.code == WN_TVN_ENDLABELEDIT) {
            const auto *d = reinterpret_cast<const WnTvDispInfo *>(lParam);
            n.newItem = d->item.hItem;
            n.newEntity = (RtEntity *)d->item.lParam;
            n.text = d->item.pszText;
        } else if (n.code == WN_TVN_KEYDOWN) {   // a WnNmTvKeyDown: the key in action
            n.action = reinterpret_cast<const WnNmTvKeyDown *>(lParam)->wVKey;
        } else if (n.code <= -400 && n.code >= -499) {
            const auto *t = reinterpret_cast<const WnNmTreeView *>(lParam);
            n.action = t->action;
            n.oldItem = t->itemOld.hItem;
            n.newItem = t->itemNew.hItem;
            n.oldState = t->itemOld.state;
            n.newState = t->itemNew.state;
            n.oldEntity = (RtEntity *)t->itemOld.lParam;
            n.newEntity = (RtEntity *)t->itemNew.lParam;
        }
        notices.push_back(n);
        if (result) *result = noticeAnswer;
        return true;
    }

    RtStatus RFM_UpdateSelectEntity(RtEntityRef *list, RtMessageValue value) override {
        return record(RFM_ID_UPDATESELECTENTITY, list, nullptr, nullptr, 0, (intptr_t)value);
    }
    RtStatus RFM_UpdateSetEntity(RtEntityRef *list, RtMessageValue value) override {
        return record(RFM_ID_UPDATESETENTITY, list, nullptr, nullptr, 0, (intptr_t)value);
    }
    RtStatus RFM_UpdateDeleteEntity(RtEntityRef *list) override {
        return record(RFM_ID_UPDATEDELETEENTITY, list, nullptr, nullptr, 0, 0);
    }
    RtStatus RFM_UpdateCutEntity(RtEntityRef *list) override {
        return record(RFM_ID_UPDATECUTENTITY, list, nullptr, nullptr, 0, 0);
    }
    RtStatus RFM_UpdateMessage(uint32_t a, intptr_t b) override {
        return record(RFM_ID_UPDATEMESSAGE, nullptr, nullptr, nullptr, a, b);
    }
    RtStatus RFM_UpdateEntityChanged(RtEntity *entity, uint32_t code) override {
        return record(RFM_ID_UPDATEENTITYCHANGED, nullptr, entity, nullptr, code, 0);
    }
    RtStatus RFM_UpdateSelectParent(RtEntity *entity) override {
        return record(RFM_ID_UPDATESELECTPARENT, nullptr, entity, nullptr, 0, 0);
    }
    RtStatus RFM_UpdateNewEntity(RtEntity *entity, RtEntityMask mask, void *value) override {
        return record(RFM_ID_UPDATENEWENTITY, nullptr, entity, nullptr, (uint32_t)mask, (intptr_t)value);
    }
    RtStatus RFM_UpdateSaveEntity(RtEntity *entity, void *value) override {
        return record(RFM_ID_UPDATESAVEENTITY, nullptr, entity, nullptr, 0, (intptr_t)value);
    }
    RtStatus RFM_UpdateAddEntity(RtEntity *parent, RtEntity *entity) override {
        return record(RFM_ID_UPDATEADDENTITY, nullptr, parent, entity, 0, 0);
    }
    RtStatus RFM_UpdateMoveEntity(RtEntity *entity, RtEntity *other) override {
        return record(RFM_ID_UPDATEMOVEENTITY, nullptr, entity, other, 0, 0);
    }
    RtStatus RFM_UpdateLinkEntity(RtEntity *entity, RtEntity *other) override {
        return record(RFM_ID_UPDATELINKENTITY, nullptr, entity, other, 0, 0);
    }
    RtStatus RFM_UpdatePreview(uint32_t flags) override {
        return record(RFM_ID_UPDATEPREVIEW, nullptr, nullptr, nullptr, flags, 0);
    }

private:
    RtStatus record(uint32_t id, RtEntityRef *list, RtEntity *entity, RtEntity *other, uint32_t code, intptr_t value) {
        Update u;
        u.id = id;
        u.list = entitiesOf(list);
        u.entity = entity;
        u.other = other;
        u.code = code;
        u.value = value;
        updates.push_back(u);
        return 0;
    }
};

// A named directory (or material) under a parent (null: under nothing).
inline RtEntity *namedDirectory(const char *name, RtEntity *under) {
    RtEntity *e = RiEntityCreateDirectory((RtConstGString)name, RI_ENTITY_MASK_ENTITIES);
    if (e && under) RiEntitySetEntity(under, e, nullptr, 0x30000);
    return e;
}
inline RtEntity *namedMaterial(const char *name, RtEntity *under) {
    RtEntity *e = RiEntityCreateMaterial((RtConstGString)name, nullptr);
    if (e && under) RiEntitySetEntity(under, e, nullptr, 0x30000);
    return e;
}

// An entity view's fixture: a top-level recording parent window (of type
// Parent) titled as given, the view's wrapper widget (of type Widget, made
// anew for each test and deleted with its window), and the directory
// "Root" the view shows; dir()/material() make named entities under a
// parent.
template <class Parent, class Widget>
class EntityViewFixture : public FwApplication {
protected:
    explicit EntityViewFixture(const char *title) : m_title(title) {}

    Parent parent;
    Widget *widget = nullptr;   // owned
    RtEntity *rootEntity = nullptr;

    void SetUp() override {
        FwApplication::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(parent.CreateEx(0, nullptr, m_title, WN_WS_OVERLAPPED | WN_WS_VISIBLE, 0, 0, 320, 400, nullptr, 0));
        rootEntity = RiEntityCreateDirectory((RtConstGString) "Root", RI_ENTITY_MASK_ENTITIES);
        ASSERT_NE(rootEntity, nullptr);
        widget = new Widget;
    }
    void TearDown() override {
        delete widget;   // takes its window along
        widget = nullptr;
        if (parent.m_hWnd) parent.DestroyWindow();
        FwApplication::TearDown();
    }

    RtEntity *root() const { return rootEntity; }

    static RtEntity *dir(const char *name, RtEntity *under) { return namedDirectory(name, under); }
    static RtEntity *material(const char *name, RtEntity *under) { return namedMaterial(name, under); }

private:
    const char *m_title;
};

class FwTree : public EntityViewFixture<RecordingParent, RcWidgetTreeCtrl> {
protected:
    FwTree() : EntityViewFixture("tree parent") {}

    // The tree control of the widget (null without window).
    RcTreeCtrl *tree() const { return widget ? dynamic_cast<RcTreeCtrl *>(widget->GetWindow()) : nullptr; }

    // Makes the widget's tree window (again), sized to the parent, showing
    // the root entity (filled from scratch). Widget style bit 0 shows it.
    RcTreeCtrl *makeTree(uint64_t style = 1, RtEntity *shown = nullptr) {
        if (widget->Create(&parent, "tree", style) != 0) return nullptr;
        RcTreeCtrl *t = tree();
        if (!t) return nullptr;
        t->MoveWindow(0, 0, 300, 380);
        t->RcEntityManager::SetEntity(shown ? shown : rootEntity);
        t->UpdateControls(0);
        return t;
    }
    // Destroys the tree window the way a closing manager does.
    void destroyTree() {
        if (RcTreeCtrl *t = tree())
            if (t->m_hWnd) t->DestroyWindow();
    }

    std::string label(WnTreeItem item) const {
        RcTreeCtrl *t = tree();
        if (!t || !item) return {};
        char buffer[256] = {};
        WnTvItem tv{};
        tv.mask = WN_TVIF_HANDLE | WN_TVIF_TEXT;
        tv.hItem = item;
        tv.pszText = buffer;
        tv.cchTextMax = (int32_t)sizeof buffer;
        if (!t->SendMessage(WN_TVM_GETITEM, 0, (WnLParam)&tv)) return {};
        return buffer;
    }

    // The item of a label path ("Root/A/B"), looking only at items that
    // exist; with open, every item on the way is expanded first (which fills
    // it).
    WnTreeItem item(const std::string &path, bool open = false) {
        RcTreeCtrl *t = tree();
        if (!t) return nullptr;
        WnTreeItem level = t->GetNextItem(nullptr, WN_TVGN_ROOT), found = nullptr;
        size_t at = 0;
        while (at <= path.size()) {
            size_t slash = path.find('/', at);
            if (slash == std::string::npos) slash = path.size();
            const std::string part = path.substr(at, slash - at);
            found = nullptr;
            for (WnTreeItem i = level; i && !found; i = t->GetNextItem(i, WN_TVGN_NEXT))
                if (label(i) == part) found = i;
            if (!found) return nullptr;
            at = slash + 1;
            if (at > path.size()) break;
            if (open) t->SendMessage(WN_TVM_EXPAND, WN_TVE_EXPAND, (WnLParam)found);
            level = t->GetNextItem(found, WN_TVGN_CHILD);
        }
        return found;
    }
    // Expands the item of the path and every item on the way.
    bool expand(const std::string &path) {
        WnTreeItem i = item(path, true);
        if (!i) return false;
        tree()->SendMessage(WN_TVM_EXPAND, WN_TVE_EXPAND, (WnLParam)i);
        return true;
    }

    // The labels of the items reachable through expanded parents, in row
    // order, indented two spaces per level.
    std::vector<std::string> outline() {
        std::vector<std::string> out;
        RcTreeCtrl *t = tree();
        if (t) walk(t, t->GetNextItem(nullptr, WN_TVGN_ROOT), 0, out, true);
        return out;
    }
    // The same without indentation.
    std::vector<std::string> visibleLabels() {
        std::vector<std::string> out;
        RcTreeCtrl *t = tree();
        if (t) walk(t, t->GetNextItem(nullptr, WN_TVGN_ROOT), 0, out, false);
        return out;
    }
    // The labels of an item's children (all that exist, expanded or not).
    std::vector<std::string> childLabels(WnTreeItem parentItem) {
        std::vector<std::string> out;
        RcTreeCtrl *t = tree();
        if (!t || !parentItem) return out;
        for (WnTreeItem i = t->GetNextItem(parentItem, WN_TVGN_CHILD); i; i = t->GetNextItem(i, WN_TVGN_NEXT))
            out.push_back(label(i));
        return out;
    }
    // The children count the tree view shows for the item (the button).
    int children(WnTreeItem i) const {
        WnTvItem tv{};
        tv.mask = WN_TVIF_HANDLE | WN_TVIF_CHILDREN;
        tv.hItem = i;
        if (!tree() || !tree()->SendMessage(WN_TVM_GETITEM, 0, (WnLParam)&tv)) return -1;
        return tv.cChildren;
    }
    int itemCount() const { return tree() ? (int)tree()->SendMessage(WN_TVM_GETCOUNT) : 0; }

private:
    void walk(RcTreeCtrl *t, WnTreeItem first, int depth, std::vector<std::string> &out, bool indent) {
        for (WnTreeItem i = first; i; i = t->GetNextItem(i, WN_TVGN_NEXT)) {
            out.push_back((indent ? std::string((size_t)depth * 2, ' ') : std::string()) + label(i));
            if (t->ItemState(i, WN_TVIS_EXPANDED)) walk(t, t->GetNextItem(i, WN_TVGN_CHILD), depth + 1, out, indent);
        }
    }
};

}   // namespace treefixture

#endif
