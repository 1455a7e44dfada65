/*
 * rcmatscale.h - the material scale (kind 79): one line with a label, a
 * thumb wheel and a numeric edit that shows and changes a material's scale
 * (entity variable 0x308002), enabled only when the material's flags
 * (0x308003) carry 0x20000.
 *
 * User-interface thread only.
 */
#ifndef QUARN_RCMATSCALE_H
#define QUARN_RCMATSCALE_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnfw/rfcwnd.h"

class RcBaseWindow;
class WcWnd;
class RcStatic;
class RcThumbEdit;
class RcEdit;

/* Control ids of the material scale's children. */
enum : uint32_t { RC_MATSCALE_LABEL_ID = 2000, RC_MATSCALE_WHEEL_ID = 2001, RC_MATSCALE_EDIT_ID = 2002 };

/* The material scale's window: label (message 8622), thumb wheel and
 * numeric edit in one line. Dragging the wheel changes the scale by the
 * wheel's step per pixel (live); Enter in the edit sets the typed scale.
 * After every change the parent gets 0xC0009 (the material, 0x10) and
 * 0xC0004 (1 during a drag, 0 at its end or after Enter). */
class RC_API RcMaterialScale : public RcCWnd {
public:
    RC_KERNEL_ALLOCATION
    RcMaterialScale();
    // Destroys and deletes the three child controls.
    ~RcMaterialScale() override;

    // Makes the label, the wheel and the edit (once each); a control that
    // cannot be made is left out. 0; 0x40000002 without window.
    RtStatus CreateControls();
    // Shows the material's scale and places the controls (nothing unless
    // all three exist); without a readable material the edit shows 1.0 and
    // the controls are disabled, as they are when the material's flags lack
    // 0x20000.
    void Layout();
    // Writes the edit's number as the scale when it differs from the
    // material's.
    void ApplyEditValue();

    RtEntity *Material() const { return m_material; }
    int ControlsMade() const { return m_controlsMade; }
    int IsDisabled() const { return m_disabled; }
    RcStatic *Label() const { return m_label; }
    RcThumbEdit *Wheel() const { return m_wheel; }
    RcEdit *Edit() const { return m_edit; }
    int IsDragging() const { return m_dragging; }

    RtStatus RFM_SetActive(int active, int flag) override;
    RtStatus RFM_SetEntity(RtEntity *entity, int flag) override;
    using RcMsgMap::RFM_SetEntity;
    RtStatus RFM_DeleteEntity(RtEntity *entity, const char *name) override;
    RtStatus RFM_EntityChanged(RtEntity *entity, uint32_t code) override;
    RtStatus RFM_UpdateMessage(uint32_t message, intptr_t key) override;
    RtStatus RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) override;

    WnResult OnScaleSize(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

protected:
    // The font of the children: the framework font given, else the window's.
    WnFont childFont();
    // One step of a wheel drag (0xC00CE).
    void wheelMouse(uint32_t message, int x, double step);
    // 0xC0009 (the material, 0x10) and 0xC0004 (live) to the parent.
    void notifyParent(int live);

    RtEntity *m_material = nullptr;
    int m_controlsMade = 0;
    int m_disabled = 0;
    RcStatic *m_label = nullptr;
    RcThumbEdit *m_wheel = nullptr;
    RcEdit *m_edit = nullptr;
    int m_dragging = 0;
    double m_step = 0.0;
    int m_lastX = 0;
    int m_changed = 0;
};

/* Create function of kind 79: marks the widget a control window, makes the
 * window (empty name, child and visible), sets its text to the widget's
 * name and adds the low option 0x20000 (button-face background). 0,
 * 0x40000002 for a null widget or a window that cannot be made, 0x40000006
 * when the object cannot be allocated. */
RC_API RtStatus RfCreateMaterialScale(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                      uint32_t controlId);

#endif
