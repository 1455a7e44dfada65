/*
 * rcexgenmgr.h - the general manager: one manager window per entity kind,
 * opened on request.
 *
 * Each request names an entity type; the first request for a type takes
 * the next of 100 slots for it for the general manager's life. The slot's
 * frame (RcExGeneralManagerFrame, a basic frame of kind 800) gets a window
 * titled after the kind ("General Material Manager" ...) holding a new
 * manager of that kind, made auto-delete so that it goes with the window.
 * A request while the slot's window is open answers the same frame; after
 * it was closed the request builds a new manager in the same frame object.
 * A type without manager gets a frame window that is not shown.
 *
 * With a manager id offset (not negative) the frames save their placement
 * under offset + type and the managers their split layout under offset +
 * type + 25 (50 ids from the offset on). A connector set is handed to the
 * managers created afterwards.
 *
 * The frames own windows: the general manager is not copied. User-interface
 * thread only.
 */
#ifndef QUARN_RCEXGENMGR_H
#define QUARN_RCEXGENMGR_H

#include "quarnfw/rcexmanager.h"
#include "quarnfw/rfwindows.h"

class RC_API RcExGeneralManagerFrame : public RcFrameWindow {
public:
    RC_KERNEL_ALLOCATION
    RcExGeneralManagerFrame();
    RcExGeneralManagerFrame(const RcExGeneralManagerFrame &) = delete;
    RcExGeneralManagerFrame &operator=(const RcExGeneralManagerFrame &) = delete;
    ~RcExGeneralManagerFrame() override;
};

class RC_API RcExGeneralManager {
public:
    RC_KERNEL_ALLOCATION
    static constexpr unsigned SLOT_COUNT = 100;

    RcExGeneralManager();
    RcExGeneralManager(const RcExGeneralManager &) = delete;
    RcExGeneralManager &operator=(const RcExGeneralManager &) = delete;
    virtual ~RcExGeneralManager();

    // The frame of the type's slot, with its manager created and shown when
    // the slot had no window (parent: the frame's parent window, a WcWnd).
    // The frame is answered whether or not its creation succeeded; null
    // only when all 100 slots are taken by other types.
    RcFrameWindow *CreateManager(void *parent, unsigned entityType);
    // Every slot whose window is open, in slot order, rebuilt with a new
    // window and manager; closed slots stay closed. 0.
    RtStatus RegenerateManagers(void *parent);

    int GetManagerIDOffset() const { return m_idOffset; }
    void SetManagerIDOffset(int offset) { m_idOffset = offset; }
    int GetManagerIDNum() const { return 50; }
    void SetConnector(RcExConnector *connector) { m_connector = connector; }
    RcExConnector *GetConnector() const { return m_connector; }

    unsigned GetSlotsInUse() const { return m_used; }
    // The frame and the kind of slot i; null and 0 outside the slots in use.
    RcExGeneralManagerFrame *GetFrame(unsigned slot);
    unsigned GetSlotKind(unsigned slot) const { return slot < m_used ? m_kinds[slot] : 0; }

private:
    RcExGeneralManagerFrame m_frames[SLOT_COUNT];
    unsigned m_kinds[SLOT_COUNT] = {};
    unsigned m_used = 0;
    int m_idOffset = -1;
    RcExConnector *m_connector = nullptr;
};

#endif
