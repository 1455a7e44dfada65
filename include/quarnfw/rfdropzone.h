/*
 * rfdropzone.h - the window of the drop-zone widget (widget kind 16): a
 * transparent child window (extended style WS_EX_TRANSPARENT) laid over
 * another window, usually a render view, that takes kernel entities
 * dropped on it.
 *
 * Everything else the user does over the zone (mouse buttons and moves,
 * the wheel, keys, non-client mouse messages, dropped files) is passed on
 * to the covered window with its parameters packed as the layer packs
 * them, so that the covered window keeps working under the zone. Drags of
 * entities go to the zone's widget, an RcWidgetDropZone, whose DZH*
 * handlers decide; a zone without such a widget answers as a plain control
 * window.
 */
#ifndef QUARN_RFDROPZONE_H
#define QUARN_RFDROPZONE_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnfw/rfcwnd.h"
#include "quarnwincls.h"

class RcBaseWindow;
class RcWidgetDropZone;

/* The control id of every drop-zone window, whatever id its widget asks
 * for. */
enum : uint32_t { RC_DROP_ZONE_ID = 1000 };

class RC_API RcDropZone : public RcCWnd {
public:
    RC_KERNEL_ALLOCATION
    // Takes dropped entities (style bit 16) with the drop flags 16; filter
    // "All-entities", no handler and no covered window yet.
    RcDropZone();
    ~RcDropZone() override;

    // The control window's creation, then dropped files are accepted.
    using RcCWnd::Create;
    bool Create(const char *className, const char *windowName, uint32_t style, const WnRect &rect, WcWnd *parent,
                uint32_t id, void *createParams = nullptr) override;

    // The window becomes a tool of its own tool tip with the text.
    RtStatus InitialiseToolTipText(const char *text);
    // Hides a tip being shown, then changes the tool's text.
    RtStatus UpdateToolTipText(const char *text);
    // The zone's widget when it is a drop-zone widget, else null.
    RcWidgetDropZone *DZHandler();
    // The drag-drop parent is made again for a mask other than the one
    // held (answering what that answers); the same mask changes nothing (0).
    RtStatus SetEntityFilter(RtEntityMask mask);
    RtEntityMask EntityFilter() const { return m_entityFilter; }
    // Sends the message to the covered window; nothing without one.
    void ProcessMessage(uint32_t message, WnWParam wParam, WnLParam lParam);
    WcWnd *CoveredWindow() const { return m_covered; }

    // The drag events go to the widget's namesake handlers; without a
    // drop-zone widget the control window's answers (2 for the overrides).
    RtEntity *ODTDragEnter(WnPoint point) override;
    RtStatus ODTDragLeave() override;
    RtStatus ODTDragDrop() override;
    RtEntity *ODTInDragDrop(WnPoint point) override;
    RtStatus ODTAddRcObjects(RtEntity *target, RtEntity *entity, unsigned flags) override;
    unsigned ODTDragEnterOverride(WnPoint point, unsigned *effect, int sameProcess) override;
    unsigned ODTInDragDropOverride(WnPoint point, unsigned *effect, int sameProcess) override;
    unsigned ODTOverrideStandardDrop(RtEntity *target, RtEntity *source, RtEntity *entity, unsigned flags,
                                     int sameProcess) override;

    // 0x10002 entity filter (the value is the mask), 0x10009 accepted drop
    // effects, 0x100000 covered window; others as the control window. 0.
    RtStatus RFM_ModifyControl(uint32_t controlId, void *value, int flag) override;
    // Self-deleting, except while Create runs: a window that fails to be
    // made leaves the object to whoever called Create.
    void PostNcDestroy() override;

    // The handler of each forwarded message of the map.
    template <uint32_t message>
    WnResult OnZoneInput(WnWParam wParam, WnLParam lParam) {
        return zoneInput(message, wParam, lParam);
    }
    // The default code with DLGC_WANTALLKEYS: every key reaches the zone.
    WnResult OnZoneGetDlgCode(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

private:
    // The message's own processing, then the message to the covered window
    // with its parameters packed again from what the processing read.
    WnResult zoneInput(uint32_t message, WnWParam wParam, WnLParam lParam);
    // The handler, looked up on first need and kept.
    RcWidgetDropZone *handler();

    RcWidgetDropZone *m_handler = nullptr;
    RtEntityMask m_entityFilter = RI_ENTITY_MASK_ENTITIES;
    WcWnd *m_covered = nullptr;
    int m_inCreate = 0;
};

/* The create function of kind 16: the widget's window becomes a new drop
 * zone, child of parent with control id 1000 (controlId is not used),
 * showing the widget's tool-tip text. 0x40000002 for no widget or a window
 * that cannot be made, 0x40000006 without memory, else 0. */
RC_API RtStatus RfCreateDropZone(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                 uint32_t controlId);

#endif
