/*
 * rfgroup.h - several framework containers (frames, dialogs, container
 * widgets) acting as one.
 *
 * A container joins the group with flags: RC_GROUP_ROUTE makes its
 * container half hand every handler request to the group handler (which
 * then knows the container's window as the current window), and
 * RC_GROUP_RECEIVE_ALL makes it receive every call the group passes on.
 * The group passes each handler call on to the own handlers of the
 * containers that receive everything and of the container the call came
 * from. The list holds plain pointers: a container that goes is removed
 * first.
 */
#ifndef QUARN_RFGROUP_H
#define QUARN_RFGROUP_H

#include <cstdint>

#include "quarnfw/rfgenlist.h"
#include "quarnfw/rfhandler.h"

class RcBaseWindow;

enum : uint32_t { RC_GROUP_ROUTE = 0x1, RC_GROUP_RECEIVE_ALL = 0x2 };

class RC_API RcGroupHandler : public RcHandler {
public:
    RcGroupHandler();
    ~RcGroupHandler() override;

    /* Lists the container (the most recently added first): 0, 0x40000002
     * for a null container, 0x20000002 when it is listed already,
     * 0x40000006 when no memory is left. A container without container half
     * is not listed (0). With RC_GROUP_ROUTE its container half routes its
     * requests here. */
    RtStatus AddContainer(RcBaseWindow *container, uint32_t flags);
    /* Takes the container off the list with its message set and stops its
     * routing (also when it was not listed). Answers 0. */
    RtStatus RemoveContainer(RcBaseWindow *container);
    /* The window of the container whose request is handled (null before
     * any). */
    WcWnd *GetCurrentWindow() const;
    /* The number of listed containers. */
    int GetContainerCount() const;

    // Passed to every container that receives everything and to the
    // current one; each answers 0.
    RtStatus OnButtonPress(RcToolBar &bar, uint32_t command) override;
    RtStatus OnInitMenu(RcMenu &menu) override;
    RtStatus OnMenuPress(uint32_t command) override;
    RtStatus OnMenuSelect(uint32_t item, uint32_t flags, RcMenu &menu) override;
    RtStatus InitStandardMenu(RcMenu &menu) override;
    RtStatus UpdateStandardToolBar(RcToolBar &bar) override;
    RtStatus ProcessMessage(uint32_t id, void *a, void *b, void *c) override;
    RtStatus OnSetActive(int active, int redraw) override;
    RtStatus OnSetEntity(RtEntity *entity, void *source) override;
    RtStatus OnSetEntity(RtEntityRef *list, void *source) override;
    RtStatus OnSelectEntity(RtEntity *entity, void *source) override;
    RtStatus OnSelectEntity(RtEntityRef *list, void *source) override;
    // Passed to the most recently added container only, when it receives
    // everything or is the current one.
    RtStatus OnDeleteEntity(RtEntityRef *list) override;
    RtStatus OnDeleteEntity(RtEntity *entity) override;
    RtStatus OnCutEntity(RtEntityRef *list) override;
    RtStatus OnCutEntity(RtEntity *entity) override;
    RtStatus OnAddEntity(RtEntity *parent, RtEntity *entity) override;
    RtStatus OnMoveEntity(RtEntity *parent, RtEntity *entity) override;
    RtStatus OnCopyEntity(RtEntity *entity) override;
    RtStatus OnLinkEntity(RtEntity *parent, RtEntity *entity) override;
    RtStatus OnEntityChanged(RtEntity *entity, uint32_t code) override;
    RtStatus OnEntityDeleted(RtEntity *entity, const char *name) override;
    RtStatus OnUpdateMessage(uint32_t message, long value) override;
    void OnUpdateToolBars() override;
    RtStatus OnNew(RtEntity *parent, RtEntityMask *mask, void *unused) override;
    RtStatus OnSave(RtEntity *entity, void *unused) override;
    RtStatus OnApply() override;
    RtStatus OnOK() override;
    RtStatus OnCancel() override;
    RtStatus OnRenderNow() override;
    RtStatus OnInterrupt() override;
    RtStatus OnDestroyFrame() override;
    RtStatus OnDestroyDialog() override;
    RtStatus OnDestroyWidget(void *window) override;
    RtStatus OnUpdatePreview(uint32_t value) override;
    // The current container's; null without current window or handler.
    RtEntityRef *GetEntity() const override;
    RtEntityRef *GetSelectedEntity() const override;

private:
    // Which listed containers a call reaches.
    enum class Reach { Qualified, Newest, Every };
    // Calls op on the own handler of every listed container the reach
    // admits, newest first.
    template <typename Op>
    void passOn(Reach reach, Op op);
    // The own handler of the container of the current window, or null.
    RcHandler *currentHandler() const;
    // The container's entry, or null.
    RcGenListEntry *entryOf(RcBaseWindow *container) const;

    // The message sets of listed containers (ids without repeats): replaced,
    // added to (a count of 0 deletes the set), taken from (an empty set is
    // deleted). 0x40000002 for a null or unlisted container, 0x40000006
    // when no memory is left.
    RtStatus SetContainerMessages(RcBaseWindow *container, const uint32_t *ids, unsigned count);
    RtStatus AppendContainerMessages(RcBaseWindow *container, const uint32_t *ids, unsigned count);
    RtStatus RemoveContainerMessages(RcBaseWindow *container, const uint32_t *ids, unsigned count);

    RcGenListHdlr *m_containers = nullptr;
    RcGenListSlot m_added = 0;   // containers added so far
};

#endif
