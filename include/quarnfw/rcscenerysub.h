/*
 * rcscenerysub.h - the two value rows of the scenery editors.
 *
 * RcSceneryRotate: label, horizontal slider (0 to 360 degrees over a number
 * of slider steps) and numeric edit. A released drag or a committed edit
 * that changed the angle reports it to the parent.
 *
 * RcSceneryScale: label, jog wheel (an owner-drawn bitmap button dragged
 * sideways, each pixel changing a positive value by the step chosen from a
 * right-click menu) and numeric edit, for a value from 0.001 to 1000.
 *
 * Both report with the general framework message id their owner chose:
 * (address of the new value, a double; the control; 1 while a drag goes on,
 * 0 for a final value). Both lay their row out again on RFM_ParentNotify
 * with value 0.
 *
 * User-interface thread only.
 */
#ifndef QUARN_RCSCENERYSUB_H
#define QUARN_RCSCENERYSUB_H

#include <cstdint>

#include "quarnfw/rcshdrsub.h"
#include "quarnwincls.h"

class RcStatic;

/* Step-menu commands of the jog wheel and their steps (1305 0.00001 to
 * 1308 1000); 0.0 for any other command. */
RC_API double RcSceneryStepOfCommand(uint32_t command);
/* The knob image (bitmap 600, 601 or 602) a drag of dx pixels shows. */
RC_API uint32_t RcSceneryKnobImage(int dx);

class RC_API RcSceneryRotate : public WcWnd {
public:
    RC_KERNEL_ALLOCATION
    RcSceneryRotate();
    // Destroys and deletes the label and the numeric edit.
    ~RcSceneryRotate() override;

    using WcWnd::Create;
    // Builds the row around the slider window the owner made (its text is
    // the label): label, slider range 0..steps and the numeric edit, taking
    // control ids from *nextId. 0; 0x40000002 without slider window or
    // counter.
    RtStatus Create(unsigned *nextId, uint32_t messageId, int x, int y, WnFont font, double steps);
    // Removes (0) or adds WS_VISIBLE on the edit, the slider and the label.
    void Show(int flag);
    // Shows the angle without reporting it; a typed angle is then a change
    // from it.
    void SetValue(double value);
    // The font of the row's label and edit and of its layout.
    void SetFont(WnFont font);
    // The edit's angle into the value and the slider; with report, tells the
    // parent when it differs from the value at the last press.
    void ValueChanged(int report);
    // The row laid out in the parent's width; 0x40000000 without label or
    // edit.
    RtStatus Layout();

    double Value() const { return m_value; }
    double SliderValue() const;
    int PositionOf(double value) const;
    RcEdit *Edit() const { return m_edit; }
    RcStatic *Label() const { return m_label; }
    int IsDragging() const { return m_dragging; }

    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override;

protected:
    WnFont m_font = nullptr;
    uint32_t m_messageId = 0;
    int m_dragging = 0;
    double m_value = 0.0;
    double m_pressValue = 0.0;
    double m_steps = 0.0;
    double m_stepSize = 0.0;
    int m_x = 0, m_y = 0;
    RcEdit *m_edit = nullptr;
    RcStatic *m_label = nullptr;
    double m_minimum = 0.0, m_maximum = 360.0;
    int m_layoutEnabled = 1;
};

class RC_API RcSceneryScale : public WcButton {
public:
    RC_KERNEL_ALLOCATION
    RcSceneryScale();
    // Destroys the step menu, the label and the edit, deletes the bitmaps.
    ~RcSceneryScale() override;

    using WcButton::Create;
    // Builds the row around the button the owner made (child, visible,
    // BS_BITMAP | BS_OWNERDRAW, the label as its text). 0.
    RtStatus Create(unsigned *nextId, uint32_t messageId, int x, int y, double value, WnFont font);
    // Shows the value without reporting it; a typed value is then a change
    // from it.
    void SetValue(double value);
    // The font of the row's label and edit and of its layout.
    void SetFont(WnFont font);
    void SetLabel(const char *text);
    // Removes (0) or adds WS_VISIBLE on the edit, the button and the label.
    void Show(int flag);
    // Reports the edit's value when it differs from the value at the last
    // drag start (or last report).
    void NotifyValueChanged();
    // The row laid out in the parent's width; 0x40000000 without label or
    // edit.
    RtStatus Layout();

    double Value() const { return m_value; }
    double Step() const { return m_step; }
    void SetStep(double step) { m_step = step; }
    // The knob bitmap shown (600, 601, 602), 0 for none.
    uint32_t ShownImage() const { return m_shownId; }
    WnMenu StepMenu() const { return m_menu; }
    RcEdit *Edit() const { return m_edit; }
    RcStatic *Label() const { return m_label; }
    int IsDragging() const { return m_dragging; }

    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override;
    bool OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) override;

protected:
    void showImage(uint32_t id);
    double dragValue(bool turn);
    void checkStep();
    void onRButtonDown();

    WnFont m_font = nullptr;
    WnBitmap m_current = nullptr;
    uint32_t m_shownId = 0;
    uint32_t m_messageId = 0;
    WnPoint m_start{}, m_point{};
    double m_step = 0.01;
    double m_value = 1.0;
    double m_startValue = 1.0;
    double m_reported = 0.0;
    int m_dragging = 0;
    RcEdit *m_edit = nullptr;
    RcStatic *m_label = nullptr;
    int m_x = 0, m_y = 0;
    double m_minimum = 0.001, m_maximum = 1000.0;
    WnBitmap m_bitmaps[4] = {};   // 600, 601, 602, mask 604
    WnMenu m_menu = nullptr;
    int m_layoutEnabled = 1;
};

#endif
