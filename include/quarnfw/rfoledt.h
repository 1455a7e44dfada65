/*
 * rfoledt.h - kernel entities dropped onto framework control windows, and
 * the drag source's cursor over drop zones.
 *
 * Every control window carries the mixin RcOLEDT. Its drop target,
 * RcOleDropTarget, reads the framework payload of a drag (the entity
 * headers while the drag is over the window, the full entities at the drop
 * when they come from another process), asks the window which entity lies
 * under the cursor, decides the drop effect from the keys held, the
 * entities' attach tests and the effects the window accepts, offers a
 * choice menu for drags with the right button, and hands copies, moved
 * entities or references to the window's handlers.
 *
 * Drop effects are the layer's values: copy 1, move 2, link 4, none 0; 5
 * (copy and link together) is dropped as a copy. Key-state bits: right
 * button 0x2, Shift 0x4, Ctrl 0x8, Alt 0x20.
 *
 * A drag source keeps to this order: it makes the data source of the
 * entities (without setting the clipboard), marks its window as the drag
 * source, sets application metric 5 to 0, runs the drag with an
 * RcOleDropSource and, when the answer is a move and metric 5 is still 0,
 * destroys the dragged entities itself (a move dropped in the same process
 * sets the metric to 1, so the source leaves them alone; a move into
 * another process leaves it at 0, and the entities are the source's to
 * destroy); then it unmarks itself.
 */
#ifndef QUARN_RFOLEDT_H
#define QUARN_RFOLEDT_H

#include <stdint.h>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnwincls.h"

class RcOLEDT;

/* Flags word handed to ODTAddRcObjects and ODTOverrideStandardDrop: one of
 * the effect bits, the drop target's drop flags (bits 0x38, meaning what the
 * window that set them wants) and 0x40 while another entity follows in the
 * list being dropped. */
enum : unsigned {
    RC_DROP_COPY = 0x1,
    RC_DROP_MOVE = 0x2,
    RC_DROP_LINK = 0x4,
    RC_DROP_FLAGS_MASK = 0x38,
    RC_DROP_MORE_FOLLOW = 0x40
};

/* How the dragged entities may go under the target entity, as the attach
 * tests found: not at all, as themselves (or copies), or only as links. */
enum : int { RC_DROP_ATTACH_NONE = 0, RC_DROP_ATTACH_FULL = 1, RC_DROP_ATTACH_LINK_ONLY = 2 };

/* The drop effect of the keys held (key-state bits above) for entities that
 * may be attached as `attach` says, for a drag from this process
 * (sameProcess non-zero) or another, narrowed to the accepted effects (bits
 * 1 copy, 2 move, 4 link). copyable matters only for entities that may only
 * be linked: a plain drag of those in the same process copies them when
 * they may be copied and copies are accepted, else links them. */
RC_API uint32_t RfOleDropEffectFromKeys(uint32_t keyState, int sameProcess, uint32_t accepted, int attach,
                                        int copyable);

/* The drop target of one control window. */
class RC_API RcOleDropTarget : public WcOleDropTarget {
public:
    RC_KERNEL_ALLOCATION
    explicit RcOleDropTarget(RcOLEDT *owner = nullptr);
    ~RcOleDropTarget() override;
    RcOleDropTarget(const RcOleDropTarget &) = delete;
    RcOleDropTarget &operator=(const RcOleDropTarget &) = delete;

    uint32_t OnDragEnter(WcWnd *wnd, WcOleDataObject *data, uint32_t keyState, WnPoint point) override;
    uint32_t OnDragOver(WcWnd *wnd, WcOleDataObject *data, uint32_t keyState, WnPoint point) override;
    void OnDragLeave(WcWnd *wnd) override;
    bool OnDrop(WcWnd *wnd, WcOleDataObject *data, uint32_t effect, WnPoint point) override;
    uint32_t OnDropEx(WcWnd *wnd, WcOleDataObject *data, uint32_t defaultEffect, uint32_t allowedEffects,
                      WnPoint point) override;

    // The effect of the keys for the drag in progress over the current
    // target entity (none without one, or without entities to drop).
    uint32_t EffectFromKeys(uint32_t keyState);
    // Drops the entities with the effect (copy, move or link); 0, or 0x2
    // when nothing was dropped. A move from another process also answers
    // 0x2 unless the window's adds took every entity, since the source
    // destroys its own entities on a move. The lists are given up afterwards.
    RtStatus PerformDrop(WcOleDataObject *data, uint32_t effect);

    RcOLEDT *GetOwner() const { return m_owner; }
    void SetOwner(RcOLEDT *owner) { m_owner = owner; }
    void SetDragSource(int on) { m_dragSource = on; }
    int IsDragSource() const { return m_dragSource; }
    void SetDropFlags(int flags) { m_dropFlags = flags; }
    int GetDropFlags() const { return m_dropFlags; }
    int IsRightDrag() const { return m_rightDrag; }
    RtEntity *TargetEntity() const { return m_target; }
    // The payload's process id and window, and whether it is this process.
    int SourceProcess() const { return m_sourceProcess; }
    WnWindow SourceWindow() const { return m_sourceWindow; }
    int IsSameProcess() const;
    int HasDropList() const { return m_dropList != nullptr; }
    int HasHandleList() const { return m_handles != nullptr; }

private:
    // Destroys the drop list's entities and frees both lists.
    void discardLists();
    // Reads the header (header non-zero) or the object form of the payload
    // into the lists; 1 when a form was read.
    int readPayload(WcOleDataObject *data, int header);
    // The effect an override handler chose (it answered 0).
    uint32_t handlerEffect(uint32_t chosen) const;
    // The effect at an enter or over: the handler's choice or the keys'.
    uint32_t decide(int enter, uint32_t keyState, WnPoint point);
    // The dragged entity of a handle value of this process, or null.
    RtEntity *draggedEntity(RtEntity *handle) const;
    // The drop menu's choice: 0 cancelled, else an effect.
    uint32_t chooseFromMenu(WcWnd *wnd, WnPoint point);
    RtStatus dropCopies(WcOleDataObject *data, unsigned flags);
    RtStatus dropMoves(WcOleDataObject *data, unsigned flags);
    RtStatus dropLinks(WcOleDataObject *data, unsigned flags);

    RcOLEDT *m_owner = nullptr;
    int m_dragSource = 0;
    int m_rightDrag = 0;
    RtEntity *m_target = nullptr;
    RtEntityRef *m_dropList = nullptr;
    int m_sourceProcess = 0;
    WnWindow m_sourceWindow = nullptr;
    RtEntityRef *m_handles = nullptr;
    int m_dropFlags = 0;
};

/* The drop-target mixin of the control windows. The window says what lies
 * under the cursor and what a drop means through the virtual handlers;
 * those with a body decline (2). */
class RC_API RcOLEDT {
public:
    RcOLEDT();
    virtual ~RcOLEDT();
    RcOLEDT(const RcOLEDT &) = delete;
    RcOLEDT &operator=(const RcOLEDT &) = delete;

    // The window's drop target is registered for the window (non-zero on
    // success), or revoked.
    int Register(WcWnd *window);
    void Revoke();

    // The window started the drag in progress.
    void SetDragSource(int on);
    int IsDragSource() const;
    // The drop flags (bits 0x38) handed to the handlers.
    void SetDropFlags(int flags);
    int GetDropFlags() const;

    // While disabled no payload is read, so nothing can be dropped.
    void EnableDrop(int on) { m_enabled = on; }
    int IsDropEnabled() const { return m_enabled; }
    // The effects the window accepts (1 copy, 2 move, 4 link; 7 at first).
    void SetAcceptedEffects(uint32_t effects) { m_accepted = effects; }
    uint32_t GetAcceptedEffects() const { return m_accepted; }
    // The kernel type of the entities dragged over the window, recorded when
    // a drag enters (0 at first).
    uint32_t GetDraggedEntityType() const { return m_draggedType; }
    void SetDraggedEntityType(uint32_t type) { m_draggedType = type; }
    RcOleDropTarget *GetDropTarget() const { return m_dropTarget; }

    // The entity under the point that would receive the drop, or null.
    virtual RtEntity *ODTDragEnter(WnPoint point) = 0;
    virtual RtStatus ODTDragLeave() = 0;
    // Called first when a drop happens.
    virtual RtStatus ODTDragDrop() = 0;
    // As ODTDragEnter while the drag moves over the window.
    virtual RtEntity *ODTInDragDrop(WnPoint point) = 0;
    // The standard drop of one entity under the target.
    virtual RtStatus ODTAddRcObjects(RtEntity *target, RtEntity *entity, unsigned flags) = 0;
    // 0: the handler chose the effect (1 copy, 2 move, 4 link) and stored
    // it; anything else lets the keys decide.
    virtual unsigned ODTDragEnterOverride(WnPoint point, unsigned *effect, int sameProcess);
    virtual unsigned ODTInDragDropOverride(WnPoint point, unsigned *effect, int sameProcess);
    // 0: the handler dropped this entity itself (source: the dragged entity
    // when the drag comes from this process and there is one; entity: the
    // entity made in this process, null for a move or link in the same
    // process). Any handled entity stops the standard adds of the whole
    // list.
    virtual unsigned ODTOverrideStandardDrop(RtEntity *target, RtEntity *source, RtEntity *entity, unsigned flags,
                                             int sameProcess);

private:
    RcOleDropTarget *m_dropTarget = nullptr;
    int m_enabled = 1;
    uint32_t m_accepted = 7;
    uint32_t m_draggedType = 0;
};

/* The drag source's feedback: over a drop zone that lets the cursor change
 * (extended style bits 0x20 and 0x2000) the library's own cursors show the
 * effect the keys ask for; elsewhere the layer's default cursors. */
class RC_API RcOleDropSource : public WcOleDropSource {
public:
    RC_KERNEL_ALLOCATION
    WnHResult GiveFeedback(uint32_t effect) override;
};

#endif
