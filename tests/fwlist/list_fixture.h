// The entity list control (widget kind 5) over a small named entity
// hierarchy, inside a top-level parent window that records what reaches it:
// the framework update messages the list sends up and the list-view notices
// (WM_NOTIFY) the list passes on.
//
//   FwList fixture: root() is the directory "Root" the list shows;
//   dir()/material() make named entities under a parent; makeList() makes
//   (or makes again) the list from the one wrapper widget, active, showing
//   an entity (Root by default) as its top entity; labels() lists the
//   items' labels in row order, entities() their parameters.
//   The wrapper (ListWidget) records the questions the list asks it and
//   answers them through settable hooks.
#ifndef QUARN_TESTS_FWLIST_LIST_FIXTURE_H
#define QUARN_TESTS_FWLIST_LIST_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fw/tree_fixture.h"
#include "quarnfw/rflistctrl.h"

namespace listfixture {

using treefixture::Update;

// One list-view notice that reached the parent.
struct ListNotice {
    WnWindow from = nullptr;
    int code = 0;
    int item = -1;
    RtEntity *entity = nullptr;    // the item's parameter, when the notice carries one
    std::string text;              // label-editing notices: the typed text
    bool cancelled = false;        // label editing ended without text
};

// A top-level framework window recording the updates (as the tree's) and
// the list-view notices.
class RecordingParent : public treefixture::RecordingParent {
public:
    std::vector<ListNotice> listNotices;
    // Called with each RFM_UpdateAddEntity (parent, copy) before it is
    // recorded: a test may attach the copy.
    std::function<void(RtEntity *, RtEntity *)> onAdd;

    void clear() {
        treefixture::RecordingParent::clear();
        listNotices.clear();
    }
    std::vector<ListNotice> listNoticesOf(int code) const {
        std::vector<ListNotice> out;
        for (const ListNotice &n : listNotices)
            if (n.code == code) out.push_back(n);
        return out;
    }

    bool OnNotify(WnWParam, WnLParam lParam, WnResult *result) override {
        const auto *hdr = reinterpret_cast<const WnNmHdr *>(lParam);
        if (!hdr) return false;
        ListNotice n;
        n.from = hdr->hwndFrom;
        n.code = (int)hdr->code;
        if (n.code == WN_LVN_BEGINLABELEDIT || n.code == WN_LVN_ENDLABELEDIT) {
            const auto *d = reinterpret_cast<const WnLvDispInfo *>(lParam);
            n.item = d->item.iItem;
            n.entity = (RtEntity *)d->item.lParam;
            n.cancelled = d->item.pszText == nullptr;
            if (d->item.pszText) n.text = d->item.pszText;
        } else if (n.code != WN_LVN_KEYDOWN && n.code <= -100 && n.code >= -199) {
            const auto *v = reinterpret_cast<const WnNmListView *>(lParam);
            n.item = v->iItem;
            n.entity = (RtEntity *)v->lParam;
        }
        listNotices.push_back(n);
        if (result) *result = noticeAnswer;
        return true;
    }

    RtStatus RFM_UpdateAddEntity(RtEntity *parentEntity, RtEntity *entity) override {
        if (onAdd) onAdd(parentEntity, entity);
        return treefixture::RecordingParent::RFM_UpdateAddEntity(parentEntity, entity);
    }
};

// The list's wrapper: records the questions and answers through hooks.
class ListWidget : public RcWidgetListCtrl {
public:
    std::vector<RtEntity *> filterAsked;
    std::function<int(RtEntity *)> filter;        // null: keep every entity
    std::function<int(RtEntity *)> hasTickBox;    // null: 1
    std::function<int(RtEntity *)> tickValue;     // null: 0

    int OnEntityFilter(RtEntity *entity) override {
        filterAsked.push_back(entity);
        return filter ? filter(entity) : 1;
    }
    int EntityHasTickBox(RtEntity *entity) override { return hasTickBox ? hasTickBox(entity) : 1; }
    int OnGetTickBoxValue(RtEntity *entity) override { return tickValue ? tickValue(entity) : 0; }
};

class FwList : public FwApplication {
protected:
    RecordingParent parent;
    ListWidget *widget = nullptr;   // owned
    RtEntity *rootEntity = nullptr;

    void SetUp() override {
        FwApplication::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(parent.CreateEx(0, nullptr, "list parent", WN_WS_OVERLAPPED | WN_WS_VISIBLE, 0, 0, 320, 400,
                                    nullptr, 0));
        rootEntity = RiEntityCreateDirectory((RtConstGString) "Root", RI_ENTITY_MASK_ENTITIES);
        ASSERT_NE(rootEntity, nullptr);
        widget = new ListWidget;
    }
    void TearDown() override {
        delete widget;   // takes its window along
        widget = nullptr;
        if (parent.m_hWnd) parent.DestroyWindow();
        FwApplication::TearDown();
    }

    RtEntity *root() const { return rootEntity; }

    static RtEntity *dir(const char *name, RtEntity *under) {
        RtEntity *e = RiEntityCreateDirectory((RtConstGString)name, RI_ENTITY_MASK_ENTITIES);
        if (e && under) RiEntitySetEntity(under, e, nullptr, 0x30000);
        return e;
    }
    static RtEntity *material(const char *name, RtEntity *under) {
        RtEntity *e = RiEntityCreateMaterial((RtConstGString)name, nullptr);
        if (e && under) RiEntitySetEntity(under, e, nullptr, 0x30000);
        return e;
    }

    // A leaf: an entity of a class of the test's own without children.
    RtEntity *leaf(const char *name, RtEntity *under) {
        if (!leafClass) leafClass = RiEntityClassCreate((RtConstGString) "list test leaf");
        RtEntity *e = leafClass ? RiEntityCreate((RtConstGString)name, leafClass, nullptr) : nullptr;
        if (e && under) RiEntitySetEntity(under, e, nullptr, 0x30000);
        return e;
    }
    RtEntityClass *leafClass = nullptr;

    // The list control of the widget (null without window).
    RcListCtrl *list() const { return widget ? dynamic_cast<RcListCtrl *>(widget->GetWindow()) : nullptr; }

    // Makes the widget's list window (again), sized to the parent, active,
    // with `shown` (null: Root) as watched container and top entity, filled
    // from scratch. Widget style bit 0 shows it; other bits are options.
    RcListCtrl *makeList(uint64_t style = 1, RtEntity *shown = nullptr) {
        if (widget->Create(&parent, "list", style) != 0) return nullptr;
        RcListCtrl *l = list();
        if (!l) return nullptr;
        l->MoveWindow(0, 0, 300, 380);
        l->RFM_SetActive(1, 0);
        l->RcEntityManager::SetEntity(shown ? shown : rootEntity);
        l->m_topEntity = shown ? shown : rootEntity;
        l->UpdateControls();
        return l;
    }
    // Widget style bits of list options (as the wrapper's setters send them).
    static uint64_t bit(unsigned n) { return uint64_t{1} << n; }

    int count() const { return list() ? list()->GetItemCount() : 0; }
    std::string label(int index) const {
        RcListCtrl *l = list();
        if (!l) return {};
        char buffer[256] = {};
        WnLvItem item{};
        item.mask = WN_LVIF_TEXT;
        item.iItem = index;
        item.pszText = buffer;
        item.cchTextMax = (int32_t)sizeof buffer;
        if (!l->SendMessage(WN_LVM_GETITEM, 0, (WnLParam)&item)) return {};
        return buffer;
    }
    // The labels of the items in row order.
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (int i = 0; i < count(); ++i) out.push_back(label(i));
        return out;
    }
    std::vector<RtEntity *> entities() const {
        std::vector<RtEntity *> out;
        for (int i = 0; i < count(); ++i) out.push_back(list()->ItemEntity(i));
        return out;
    }
    int imageOf(int index) const {
        WnLvItem item{};
        item.mask = WN_LVIF_IMAGE;
        item.iItem = index;
        if (!list() || !list()->SendMessage(WN_LVM_GETITEM, 0, (WnLParam)&item)) return -2;
        return item.iImage;
    }
    // The kernel's order of a container's children (names).
    static std::vector<std::string> childNames(RtEntity *container) {
        std::vector<std::string> out;
        RtEntityRef *children = nullptr;
        RiEntityGetChildren(container, RI_ENTITY_MASK_ENTITIES, 0, &children);
        for (RtEntityRef *r = children; r; r = r->next) {
            RtData name{};
            if (RiEntityGetVariable(r->entity, 0x8001u, &name) == 0 && name.u.str) {
                out.push_back(name.u.str);
                RiGStringDestroy(name.u.str);
            }
        }
        if (children) RiEntityRefDestroy(children);
        return out;
    }
};

}   // namespace listfixture

#endif
