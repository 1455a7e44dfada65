// rcgrouphandler.cpp - containers acting as one: the group's list of
// containers, the routing of their handler requests through the group, and
// the calls passed on to the containers' own handlers.
//
// The current window is the window the group handler was last set up for:
// a routed container half sets its handler up with its own window each
// time it is asked for the handler.
#include "quarnfw/rfgroup.h"

#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfgenlist.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfwindows.h"

namespace {

// The slots of a container's record. The list makes the entry after a
// removed one its head; the order of adding kept in each record finds the
// most recently added container whatever was removed.
enum : unsigned { SLOT_CONTAINER = 0, SLOT_FLAGS = 1, SLOT_MESSAGES = 2, SLOT_ORDER = 3, CONTAINER_WIDTH = 4 };

// Slots are plain integers, so pointers travel through reinterpret_cast in both directions. The
// container is only referred to: dropping an entry does not delete it.
RcBaseWindow *containerOf(const RcGenListEntry *e) { return reinterpret_cast<RcBaseWindow *>(e->data[SLOT_CONTAINER]); }
// Null until ids are appended for the container. The set belongs to the record, so code that drops
// a record must delete the set first.
RcGenListHdlr *messagesOf(const RcGenListEntry *e) { return reinterpret_cast<RcGenListHdlr *>(e->data[SLOT_MESSAGES]); }

// Null when there is no container, when it has no window, or when that window has no RcBaseWnd
// half; callers have to test the result.
RcBaseWnd *mixinOf(RcBaseWindow *container) {
    WcWnd *window = container ? container->GetWindow() : nullptr;
    return window ? RfBaseWndFromWinObject(window) : nullptr;
}

// The entry of the most recently added container (the circle runs from it
// to the earlier ones), or null.
RcGenListEntry *newestEntry(const RcGenListHdlr *list) {
    RcGenListEntry *head = list ? list->Head() : nullptr;
    if (!head) return nullptr;
    RcGenListEntry *newest = head;
    // The head cannot be taken for the newest. With A=1, B=2, C=3 in the circle C, B, A, removing
    // B makes A the head; the scan then finds 3 > 1 and answers C.
    for (RcGenListEntry *e = head->next; e && e != head; e = e->next)
        if (e->data[SLOT_ORDER] > newest->data[SLOT_ORDER]) newest = e;
    return newest;
}

}   // namespace

RcGroupHandler::RcGroupHandler() = default;

// The message sets go first, while the entries holding their pointers still exist. Deleting a set
// leaves its entry intact, so e->next can still be read afterwards.
RcGroupHandler::~RcGroupHandler() {
    if (!m_containers) return;
    if (RcGenListEntry *head = m_containers->Head()) {
        RcGenListEntry *e = head;
        do {
            delete messagesOf(e);
            e = e->next;
        } while (e && e != head);
    }
    delete m_containers;
}

WcWnd *RcGroupHandler::GetCurrentWindow() const { return static_cast<WcWnd *>(GetHandledWindow()); }

int RcGroupHandler::GetContainerCount() const { return m_containers ? m_containers->Count() : 0; }

// Matches on the stored address alone and never dereferences the container, so an entry is still
// found after the container's window has gone.
RcGenListEntry *RcGroupHandler::entryOf(RcBaseWindow *container) const {
    if (!m_containers || !container) return nullptr;
    return m_containers->Find(reinterpret_cast<RcGenListSlot>(container), SLOT_CONTAINER);
}

// The list is created on first use, even if the container is then refused. A null container gives
// 0x40000002. One without an RcBaseWnd half is not recorded although the status stays 0, so a zero
// status alone does not prove membership.
RtStatus RcGroupHandler::AddContainer(RcBaseWindow *container, uint32_t flags) {
    RtStatus status = 0;
    if (!m_containers) {
        m_containers = new RcGenListHdlr(CONTAINER_WIDTH);
        if (!m_containers) status |= 0x40000006;
    }
    if (!container) return status | 0x40000002;
    RcBaseWnd *mixin = mixinOf(container);
    if (!mixin) return status;
    if (!m_containers) return status;
    // A second add changes nothing: the flags, message set and order of the first one stay.
    if (entryOf(container)) return 0x20000002;
    RcGenListEntry *e = m_containers->Add();
    if (!e) return 0x40000006;
    e->data[SLOT_CONTAINER] = reinterpret_cast<RcGenListSlot>(container);
    e->data[SLOT_FLAGS] = flags;
    e->data[SLOT_MESSAGES] = 0;
    // Removal never lowers m_added, so a number is not handed out again and a later container
    // outranks those before it.
    e->data[SLOT_ORDER] = ++m_added;
    // Without RC_GROUP_ROUTE the container is still recorded and can receive passed-on calls, but
    // its window half is not pointed at this group.
    if (flags & RC_GROUP_ROUTE) mixin->SetGroupHandler(this);
    return status;
}

RtStatus RcGroupHandler::RemoveContainer(RcBaseWindow *container) {
    if (RcGenListEntry *e = entryOf(container)) {
        // The set's pointer lives in the entry, so it has to be deleted before the entry is
        // removed.
        delete messagesOf(e);
        m_containers->Remove(e);
    }
    if (RcBaseWnd *mixin = mixinOf(container)) mixin->SetGroupHandler(nullptr);
    return 0;
}

// ------------------------------------------------------------ message sets

RtStatus RcGroupHandler::SetContainerMessages(RcBaseWindow *container, const uint32_t *ids, unsigned count) {
    RcGenListEntry *e = entryOf(container);
    if (!e) return 0x40000002;
    delete messagesOf(e);
    // Cleared at once, because AppendContainerMessages reads this slot and would otherwise add ids
    // to the deleted set.
    e->data[SLOT_MESSAGES] = 0;
    if (!count) return 0;
    return AppendContainerMessages(container, ids, count);
}

// A count of 0 does not mean "add nothing": it drops the whole set. Null ids are refused only when
// count is not 0.
RtStatus RcGroupHandler::AppendContainerMessages(RcBaseWindow *container, const uint32_t *ids, unsigned count) {
    RcGenListEntry *e = entryOf(container);
    if (!e) return 0x40000002;
    RcGenListHdlr *set = messagesOf(e);
    if (!count) {
        delete set;
        e->data[SLOT_MESSAGES] = 0;
        return 0;
    }
    if (!ids) return 0x40000002;
    if (!set) {
        set = new RcGenListHdlr(1);
        if (!set) return 0x40000006;
        e->data[SLOT_MESSAGES] = reinterpret_cast<RcGenListSlot>(set);
    }
    for (unsigned i = 0; i < count; ++i) {
        // Keeps each id once: appending 5, 7, 7 to a set holding 5 leaves 5 and 7.
        if (set->Find(ids[i], 0)) continue;
        RcGenListEntry *id = set->Add();
        // Ids added before the failure stay in the set.
        if (!id) return 0x40000006;
        id->data[0] = ids[i];
    }
    return 0;
}

RtStatus RcGroupHandler::RemoveContainerMessages(RcBaseWindow *container, const uint32_t *ids, unsigned count) {
    RcGenListEntry *e = entryOf(container);
    if (!e) return 0x40000002;
    RcGenListHdlr *set = messagesOf(e);
    if (!set) return 0;
    // Null ids remove nothing, and ids that are not in the set are passed over.
    for (unsigned i = 0; ids && i < count; ++i)
        if (RcGenListEntry *id = set->Find(ids[i], 0)) set->Remove(id);
    // A set emptied here becomes a null slot, the same state as a container that was never given
    // ids.
    if (!set->Count()) {
        delete set;
        e->data[SLOT_MESSAGES] = 0;
    }
    return 0;
}

// --------------------------------------------------------- passing calls on

template <typename Op>
void RcGroupHandler::passOn(Reach reach, Op op) {
    // Walks from the newest container to the earliest and calls op on the own handler of each one
    // that the reach admits. Qualified takes containers that receive everything or own the current
    // window; Every takes them all; Newest looks at the first one only.
    RcGenListEntry *head = newestEntry(m_containers);
    if (!head) return;
    WcWnd *current = GetCurrentWindow();
    RcGenListEntry *e = head;
    do {
        // Read before op runs, so that moving on does not touch e if the call removed its entry.
        RcGenListEntry *next = e->next;
        if (RcBaseWindow *container = containerOf(e)) {
            // The test for a current window keeps a container without a window from matching when
            // both pointers are null.
            const bool qualified =
                (e->data[SLOT_FLAGS] & RC_GROUP_RECEIVE_ALL) || (current && container->GetWindow() == current);
            if (reach == Reach::Every || qualified) {
                RcBaseWnd *mixin = mixinOf(container);
                if (RcHandler *own = mixin ? mixin->GetSubGroupHandler() : nullptr) op(own);
            }
        }
        // Ends the walk even if the newest container did not qualify. If A receives everything and
        // B, added later, neither does so nor is current, a Newest call reaches nobody.
        if (reach == Reach::Newest) break;
        e = next;
    } while (e && e != head);
}

// Goes straight from the current window to its own handler without consulting the container list.
RcHandler *RcGroupHandler::currentHandler() const {
    WcWnd *current = GetCurrentWindow();
    RcBaseWnd *mixin = current ? RfBaseWndFromWinObject(current) : nullptr;
    return mixin ? mixin->GetSubGroupHandler() : nullptr;
}

// The guard stays alive for the whole walk. The arguments are captured by reference, which holds
// because op runs before passOn returns. Statuses of the own handlers are discarded, so the
// methods below return 0 whatever happened.
#define RC_GROUP_PASS(reach, call)                       \
    do {                                                 \
        RcResourceGuard guard;                           \
        passOn(reach, [&](RcHandler *own) { own->call; }); \
    } while (0)

RtStatus RcGroupHandler::OnButtonPress(RcToolBar &bar, uint32_t command) {
    RC_GROUP_PASS(Reach::Qualified, OnButtonPress(bar, command));
    return 0;
}

RtStatus RcGroupHandler::OnInitMenu(RcMenu &menu) {
    RC_GROUP_PASS(Reach::Qualified, OnInitMenu(menu));
    return 0;
}

RtStatus RcGroupHandler::OnMenuPress(uint32_t command) {
    RC_GROUP_PASS(Reach::Qualified, OnMenuPress(command));
    return 0;
}

RtStatus RcGroupHandler::OnMenuSelect(uint32_t item, uint32_t flags, RcMenu &menu) {
    RC_GROUP_PASS(Reach::Qualified, OnMenuSelect(item, flags, menu));
    return 0;
}

// Every container may contribute to the menu, newest first, whether or not it is current.
RtStatus RcGroupHandler::InitStandardMenu(RcMenu &menu) {
    RC_GROUP_PASS(Reach::Every, InitStandardMenu(menu));
    return 0;
}

RtStatus RcGroupHandler::UpdateStandardToolBar(RcToolBar &bar) {
    RC_GROUP_PASS(Reach::Every, UpdateStandardToolBar(bar));
    return 0;
}

// The 256 that RcHandler answers for an id it does not know is lost here too: the caller sees 0.
RtStatus RcGroupHandler::ProcessMessage(uint32_t id, void *a, void *b, void *c) {
    RC_GROUP_PASS(Reach::Qualified, ProcessMessage(id, a, b, c));
    return 0;
}

RtStatus RcGroupHandler::OnSetActive(int active, int redraw) {
    RC_GROUP_PASS(Reach::Qualified, OnSetActive(active, redraw));
    return 0;
}

RtStatus RcGroupHandler::OnSetEntity(RtEntity *entity, void *source) {
    RC_GROUP_PASS(Reach::Qualified, OnSetEntity(entity, source));
    return 0;
}

// Each receiver gets the same list pointer, so a handler must not free or alter it; RcHandler
// works on a duplicate.
RtStatus RcGroupHandler::OnSetEntity(RtEntityRef *list, void *source) {
    RC_GROUP_PASS(Reach::Qualified, OnSetEntity(list, source));
    return 0;
}

RtStatus RcGroupHandler::OnSelectEntity(RtEntity *entity, void *source) {
    RC_GROUP_PASS(Reach::Qualified, OnSelectEntity(entity, source));
    return 0;
}

RtStatus RcGroupHandler::OnSelectEntity(RtEntityRef *list, void *source) {
    RC_GROUP_PASS(Reach::Qualified, OnSelectEntity(list, source));
    return 0;
}

// Limited to one container because RcHandler destroys the entities: a second receiver would be
// given pointers to entities already gone.
RtStatus RcGroupHandler::OnDeleteEntity(RtEntityRef *list) {
    RC_GROUP_PASS(Reach::Newest, OnDeleteEntity(list));
    return 0;
}

// A null entity is passed on as it is; RcHandler then falls back to the selection of its own
// container.
RtStatus RcGroupHandler::OnDeleteEntity(RtEntity *entity) {
    RC_GROUP_PASS(Reach::Newest, OnDeleteEntity(entity));
    return 0;
}

RtStatus RcGroupHandler::OnCutEntity(RtEntityRef *list) {
    RC_GROUP_PASS(Reach::Newest, OnCutEntity(list));
    return 0;
}

RtStatus RcGroupHandler::OnCutEntity(RtEntity *entity) {
    RC_GROUP_PASS(Reach::Newest, OnCutEntity(entity));
    return 0;
}

// One receiver at most, since RcHandler attaches the entity and destroys it if attaching fails; a
// second call would act on an entity already dealt with.
RtStatus RcGroupHandler::OnAddEntity(RtEntity *parent, RtEntity *entity) {
    RC_GROUP_PASS(Reach::Newest, OnAddEntity(parent, entity));
    return 0;
}

RtStatus RcGroupHandler::OnMoveEntity(RtEntity *parent, RtEntity *entity) {
    RC_GROUP_PASS(Reach::Newest, OnMoveEntity(parent, entity));
    return 0;
}

RtStatus RcGroupHandler::OnCopyEntity(RtEntity *entity) {
    RC_GROUP_PASS(Reach::Newest, OnCopyEntity(entity));
    return 0;
}

// RcHandler creates a new reference on each call, so reaching several containers would link the
// entity several times.
RtStatus RcGroupHandler::OnLinkEntity(RtEntity *parent, RtEntity *entity) {
    RC_GROUP_PASS(Reach::Newest, OnLinkEntity(parent, entity));
    return 0;
}

RtStatus RcGroupHandler::OnEntityChanged(RtEntity *entity, uint32_t code) {
    RC_GROUP_PASS(Reach::Qualified, OnEntityChanged(entity, code));
    return 0;
}

RtStatus RcGroupHandler::OnEntityDeleted(RtEntity *entity, const char *name) {
    RC_GROUP_PASS(Reach::Qualified, OnEntityDeleted(entity, name));
    return 0;
}

RtStatus RcGroupHandler::OnUpdateMessage(uint32_t message, long value) {
    RC_GROUP_PASS(Reach::Qualified, OnUpdateMessage(message, value));
    return 0;
}

void RcGroupHandler::OnUpdateToolBars() { RC_GROUP_PASS(Reach::Every, OnUpdateToolBars()); }

RtStatus RcGroupHandler::OnNew(RtEntity *parent, RtEntityMask *mask, void *unused) {
    RC_GROUP_PASS(Reach::Qualified, OnNew(parent, mask, unused));
    return 0;
}

RtStatus RcGroupHandler::OnSave(RtEntity *entity, void *unused) {
    RC_GROUP_PASS(Reach::Qualified, OnSave(entity, unused));
    return 0;
}

// RcHandler applies only if its own container has a pending change, so receivers without one do
// nothing.
RtStatus RcGroupHandler::OnApply() {
    RC_GROUP_PASS(Reach::Qualified, OnApply());
    return 0;
}

// RcHandler applies through its own OnApply, not the group's, so one OK does not fan out a second
// time.
RtStatus RcGroupHandler::OnOK() {
    RC_GROUP_PASS(Reach::Qualified, OnOK());
    return 0;
}

RtStatus RcGroupHandler::OnCancel() {
    RC_GROUP_PASS(Reach::Qualified, OnCancel());
    return 0;
}

RtStatus RcGroupHandler::OnRenderNow() {
    RC_GROUP_PASS(Reach::Qualified, OnRenderNow());
    return 0;
}

RtStatus RcGroupHandler::OnInterrupt() {
    RC_GROUP_PASS(Reach::Qualified, OnInterrupt());
    return 0;
}

// The own handler may delete its window object during the call; passOn uses neither the container
// nor its window half once op has returned.
RtStatus RcGroupHandler::OnDestroyFrame() {
    RC_GROUP_PASS(Reach::Qualified, OnDestroyFrame());
    return 0;
}

RtStatus RcGroupHandler::OnDestroyDialog() {
    RC_GROUP_PASS(Reach::Qualified, OnDestroyDialog());
    return 0;
}

RtStatus RcGroupHandler::OnDestroyWidget(void *window) {
    RC_GROUP_PASS(Reach::Qualified, OnDestroyWidget(window));
    return 0;
}

RtStatus RcGroupHandler::OnUpdatePreview(uint32_t value) {
    RC_GROUP_PASS(Reach::Qualified, OnUpdatePreview(value));
    return 0;
}

// Answers for the current window's container alone, not for the group as a whole; null without a
// current window or an own handler.
RtEntityRef *RcGroupHandler::GetEntity() const {
    RcHandler *own = currentHandler();
    return own ? own->GetEntity() : nullptr;
}

RtEntityRef *RcGroupHandler::GetSelectedEntity() const {
    RcHandler *own = currentHandler();
    return own ? own->GetSelectedEntity() : nullptr;
}
