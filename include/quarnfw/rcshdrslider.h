/*
 * rcshdrslider.h - the slider row of the shader editors: a label, a
 * horizontal track bar and a numeric edit for a numeric argument (RtInt32,
 * RtNat32, RtFloat, RtDouble or one component of a vector) whose range the
 * editor knows. Dragging the slider moves the number in the edit and, with
 * live update, writes the argument at every new position; the release
 * writes it once more. A commit in the edit writes it too and moves the
 * slider.
 *
 * The editor creates the window as a track bar (WN_TRACKBAR_CLASS; child,
 * visible, WN_TBS_NOTICKS), sets the range and the hide-edit flag, then
 * calls Setup. User-interface thread only.
 */
#ifndef QUARN_RCSHDRSLIDER_H
#define QUARN_RCSHDRSLIDER_H

#include "quarnfw/rcshdrsub.h"

class RC_API RcShdrSliderEdit : public WcWnd, public RcShdrEditBase, public RcShaderResize {
public:
    RC_KERNEL_ALLOCATION
    // liveUpdate: write while dragging (the application's OpenGL metric).
    explicit RcShdrSliderEdit(int liveUpdate);
    ~RcShdrSliderEdit() override;

    // Binds the row to the argument (in the low 16 bits of argument) and
    // builds it: label, slider range and position, numeric edit (ids from
    // *nextId), layout. Answers the numeric edit's window; null when the
    // argument cannot be read or is no numeric argument (status 0x40000102
    // in *status when given), in which case no child window is made.
    WcWnd *Setup(unsigned *nextId, RtEntity *entity, uint32_t argument, int rowHeight, int rowTop, WnFont font,
                 int steps, const char *label, uint16_t linked, uint32_t linkFlags, RtStatus *status = nullptr);
    // Re-reads the argument and shows it in the edit and the slider; writes
    // nothing and tells nobody.
    void Refresh();
    // Lays the row out again (label, slider, edit; the edit collapsed when
    // hidden).
    void Layout();

    void SetRange(double minimum, double maximum) {
        m_minimum = minimum;
        m_maximum = maximum;
    }
    void SetHideEdit(int hide) { m_hideEdit = hide; }
    double Minimum() const { return m_minimum; }
    double Maximum() const { return m_maximum; }
    double Steps() const { return m_steps; }
    double StepSize() const { return m_stepSize; }
    int Dragging() const { return m_dragging; }
    int LiveUpdate() const { return m_liveUpdate; }
    RcStatic *Label() const { return m_label; }
    RcEdit *NumericEdit() const { return m_edit; }
    // The value of the slider's present position.
    double SliderValue() const;
    // The slider position of a value (truncated, inside the range).
    int PositionOf(double value) const;

    double GetControlValue() override;
    WcWnd *Window() override { return this; }

    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override;

protected:
    // A refused write: the edit (and, outside a drag, the slider) show
    // again what the argument holds.
    void OnWriteRefused() override;
    void onLButtonDown(WnWParam wParam, WnLParam lParam);
    void onMouseMove(WnWParam wParam, WnLParam lParam);
    void onLButtonUp(WnWParam wParam, WnLParam lParam);
    void onRButtonDown(WnLParam lParam);
    // Shows the value in the edit (and repaints it at once when asked).
    void showInEdit(double value, bool repaintNow);
    void destroyChildren();

    int m_liveUpdate = 0;
    int m_hideEdit = 0;
    double m_minimum = 0.0;
    double m_maximum = 1.0;
    double m_steps = 0.0;
    double m_stepSize = 0.0;
    int m_dragging = 0;
    double m_previousDragValue = -9999999.0;
    RcStatic *m_label = nullptr;
    RcEdit *m_edit = nullptr;
    int m_rowTop = 0;
    int m_rowHeight = 0;
    WnFont m_font = nullptr;
    int m_layoutEnabled = 1;
};

#endif
