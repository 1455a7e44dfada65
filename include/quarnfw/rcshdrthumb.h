/*
 * rcshdrthumb.h - thumb wheels: a small owner-drawn button showing a ribbed
 * wheel that the user drags sideways, each pixel changing a number by the
 * current step (chosen from a right-click menu, 0.0001 to 1000).
 *
 * RcShdrThumbEdit is the argument row of the shader editors built round a
 * wheel: label, wheel and numeric edit; the drag writes the argument
 * (continuously when live update is on, finally at the release).
 * RcShdrMaterialScale is the same row bound to a material's scale.
 * RcThumbEdit is a free-standing wheel that reports the mouse to its parent
 * (0xC00CE), which turns the drag into value changes itself. RcComboBox is
 * a combo box that relays the mouse to its parent's tool tip and can make
 * its dropped list four times as high as its placement.
 *
 * The wheel pictures are the bitmap resources 600, 601 and 602 (turning),
 * 630 (disabled) and 604 (mask: white where the button face shows). The
 * step menus are menus 14 (all eight steps) and 17 (1 to 1000, integer
 * arguments) of the application's menu functions; their first sub-menu is
 * used.
 *
 * User-interface thread only.
 */
#ifndef QUARN_RCSHDRTHUMB_H
#define QUARN_RCSHDRTHUMB_H

#include <cstdint>

#include "quarnfw/rcshdrsub.h"

class RcStatic;

/* Messages and menu commands of the wheels. */
enum : uint32_t {
    RC_THUMB_MSG_MOUSE = 0xC00CE,     // RcThumbEdit's mouse report to its parent
    RC_THUMB_MENU_FULL = 14,          // step menu: every step
    RC_THUMB_MENU_WHOLE = 17,         // step menu: steps 1 to 1000
    RC_THUMB_CMD_MINIMUM = 10000,     // range entries the menu shows while open
    RC_THUMB_CMD_MAXIMUM = 10001,
    RC_THUMB_CMD_SEPARATOR1 = 10002,
    RC_THUMB_CMD_SEPARATOR2 = 10003
};

/* The step of a step-menu command (1300 to 1308); 0.0 for any other
 * command. */
RC_API double RcThumbStepOfCommand(uint32_t command);
/* The step-menu command of a step; 0 for a step of no entry. */
RC_API uint32_t RcThumbCommandOfStep(double step);
/* The wheel value: value + dx × step, stepped back into the range (while
 * above the maximum the step is taken off, then while below the minimum it
 * is added), computed without a loop over the steps: the same number as
 * stepping one at a time wherever that ends, and at once for far values,
 * tiny steps and a minimum above the maximum. With a step that is not a
 * positive number the value stays where it was, brought to the bound it
 * crossed; a step too small to change the value ends at the bound. */
RC_API double RcThumbWheelValue(double value, int dx, double step, double minimum, double maximum);
/* Which wheel picture a drag of dx pixels from the press shows: 0, 1 or 2
 * for wheel images 1, 2 and 3 (it turns every four pixels). */
RC_API int RcThumbWheelImage(int dx);
/* Every pixel of picture whose mask pixel is white becomes the button
 * face colour (over the part both bitmaps cover); nothing for a null
 * bitmap. */
RC_API void RcThumbMaskToFace(WnBitmap picture, WnBitmap mask);

/* Takes the range entries (10000 to 10003) that the right-click adds out
 * of the step menu again. */
RC_API void RcThumbRemoveRangeEntries(WnMenu steps);

/* The five pictures of a wheel, loaded under the library's resource guard,
 * with the mask's white turned into the button face in the other four. */
struct RC_API RcThumbImages {
    RcThumbImages() = default;
    ~RcThumbImages();
    RcThumbImages(const RcThumbImages &) = delete;
    RcThumbImages &operator=(const RcThumbImages &) = delete;
    // Loads the five (again); 0, or 0x40000002 when one is missing.
    RtStatus Load();
    // 0, 1, 2: wheel images 1 to 3; 3: disabled; 4: mask.
    WnBitmap image[5] = {};
};

/* Draws a wheel button: the shown image copied into the item rectangle
 * unscaled or, with stretch, stretched from its own size; without image the
 * face of a plain button. */
RC_API void RcThumbDrawItem(const WnDrawItemStruct *item, WnBitmap shown, int stretch);

/* The thumb-wheel argument row. The editor creates the window as a button
 * with text "thumb" and styles child, visible, BS_BITMAP and BS_OWNERDRAW. */
class RC_API RcShdrThumbEdit : public WcButton, public RcShdrEditBase, public RcShaderResize {
public:
    RC_KERNEL_ALLOCATION
    // live: write while dragging (the application's metric 2).
    explicit RcShdrThumbEdit(int live);
    ~RcShdrThumbEdit() override;

    // Reads the argument, loads the pictures and the step menu, makes label
    // and numeric edit and lays the row out; the numeric edit's window, or
    // null when the argument cannot be read.
    WcWnd *Setup(unsigned *nextId, RtEntity *entity, uint32_t argument, int rowHeight, int rowTop, WnFont font,
                 const char *label, uint16_t linked, uint32_t linkFlags);
    // Reads the argument again and shows it; writes nothing.
    void Refresh();

    double GetControlValue() override;
    WcWnd *Window() override { return this; }

    // Set by the editor before Setup.
    void SetRange(double minimum, double maximum) {
        m_minimum = minimum;
        m_maximum = maximum;
    }
    void SetHideEdit(int hide) { m_hideEdit = hide; }
    double Minimum() const { return m_minimum; }
    double Maximum() const { return m_maximum; }
    double Step() const { return m_step; }
    void SetStep(double step) { m_step = step; }
    int Live() const { return m_live; }
    RcEdit *Edit() const { return m_edit; }
    RcStatic *Label() const { return m_label; }
    WnMenu StepMenu() const { return m_menu; }
    // The picture shown: 0 to 2 wheel images, 3 disabled, -1 none.
    int ShownImage() const { return m_shown; }

    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override;
    bool OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) override;

protected:
    // A refused write: the value read again is what the edit shows.
    void OnWriteRefused() override;
    // Pictures, sized button and step menu (menuType 14 or 17); the label
    // and the numeric edit with the help text; the row laid out.
    void setupControls(unsigned *nextId, int rowTop, const char *label, uint16_t labelArgument, int menuType,
                       const char *helpText);
    void showImage(int index);
    double wheelValue() const;
    void onLButtonDown(WnPoint point);
    void onMouseMove(WnPoint point);
    void onLButtonUp();
    void onRButtonDown();
    // Checks the entry of the current step (all eight cleared first).
    void checkStep();

    int m_live;
    int m_hideEdit = 0;
    WnPoint m_press{}, m_reference{}, m_current{};
    int m_dragging = 0;
    double m_step = 0.01;
    double m_minimum = -1000.0, m_maximum = 1000.0;
    int m_enabled = 1;
    int m_shown = -1;
    RcThumbImages m_images;
    WnMenu m_menu = nullptr;
    RcStatic *m_label = nullptr;
    RcEdit *m_edit = nullptr;
    int m_rowTop = 0, m_rowHeight = 0;
    WnFont m_font = nullptr;
    int m_layoutEnabled = 1;
};

/* The thumb wheel bound to a material's scale (variable 0x308002, a
 * double). The editor sets minimum 0.00001 and maximum 1.0e20 first. */
class RC_API RcShdrMaterialScale : public RcShdrThumbEdit {
public:
    RC_KERNEL_ALLOCATION
    explicit RcShdrMaterialScale(int live);
    ~RcShdrMaterialScale() override;

    // The numeric edit's window, or null.
    WcWnd *Setup(unsigned *nextId, RtEntity *material, int rowHeight, int rowTop, WnFont font);
    RtStatus ReadValue() override;
    RtStatus ApplyValue(int live) override;
};

/* A free-standing thumb wheel. */
class RC_API RcThumbEdit : public WcButton {
public:
    RC_KERNEL_ALLOCATION
    // reportMoves: report mouse moves while dragging.
    explicit RcThumbEdit(int reportMoves);
    ~RcThumbEdit() override;

    // Loads the pictures, sizes the button to them and makes the step menu
    // (menu 14). 0.
    RtStatus Initialise();
    // Moves the button to (x, y) with the size of wheel image 1.
    void MoveAndSizeToBitmap(int x, int y);
    void SetSubRange(double low, double high);
    // 1 0.0001, 2 0.001, 4 0.1, 5 1, 6 10, 7 100, 8 1000, other 0.01.
    void SetResolution(int code);
    // Stores the range of the edited value as given (a minimum above the
    // maximum included); nothing is redrawn.
    void SetMinMax(double minimum, double maximum) {
        m_minimum = minimum;
        m_maximum = maximum;
    }
    // Stores whether the wheel's picture is stretched to the button.
    void SetResizeImage(int resize) { m_stretch = resize; }
    double Step() const { return m_step; }
    WnMenu StepMenu() const { return m_menu; }
    int ShownImage() const { return m_shown; }

    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override;
    bool OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) override;

protected:
    void UpdateBitmap();
    // Removes the steps the range (and the sub-range) cannot use.
    void RemoveMenuItems(WnMenu menu);
    void SetMenuCheck();
    void showImage(int index);
    void report(uint32_t message, WnPoint point, int withStep);

    RcThumbImages m_images;
    WnPoint m_lastReported{}, m_current{}, m_press{};
    int m_enabled = 1;
    double m_minimum = -1000.0, m_maximum = 1000.0;
    double m_step = 0.01;
    double m_subLow = 0.0, m_subHigh = 0.0;
    int m_subRangeSet = 0;
    int m_dragging = 0;
    int m_reportMoves;
    int m_shown = -1;
    int m_stretch = 0;
    WnMenu m_menu = nullptr;
};

/* The values of a thumb edit as its owner keeps them: range, step code and
 * whether the picture is stretched. Made empty; the owner fills it. */
struct RcThumbEditData {
    RcThumbEditData() {}
    double minimum, maximum;
    int resolution;
    int resizeImage;
};

/* The block of RcThumbEdit's report (the third value of 0xC00CE): the
 * point, and on a button press the step (an RtDouble). */
struct RcThumbReport {
    int32_t x, y;
    RtData step;
};

/* A combo box that relays the mouse to its parent's tool tip; with enlarge
 * its dropped list is four times as high as its placement. */
class RC_API RcComboBox : public WcComboBox {
public:
    RC_KERNEL_ALLOCATION
    explicit RcComboBox(int enlarge);
    ~RcComboBox() override;
    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override;

protected:
    int m_enlarge;
    int m_guard = 0;
};

#endif
