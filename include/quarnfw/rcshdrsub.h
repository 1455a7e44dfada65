/*
 * rcshdrsub.h - what every argument sub-editor of the shader editors
 * shares: the value channel of the numeric rows (an argument read and
 * written as one double, optionally shown relative to a second, linked
 * argument), the row layout, the label and help-tip conventions, the
 * argument query and write, and the numeric edit box that sits beside the
 * sliders, thumb wheels and 3-D fields.
 *
 * A sub-editor edits one argument of a kernel entity that carries a shader
 * description (a shader entity, a material component or a texture space),
 * addressed by its 16-bit shader-table index. After every write it sends
 * 0xC00CB to its parent (first value 1 during a drag, else 0).
 *
 * User-interface thread only.
 */
#ifndef QUARN_RCSHDRSUB_H
#define QUARN_RCSHDRSUB_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnwincls.h"

class RcStatic;
class RcEdit;
class RcShdr3DEdit;
class RcShdrSliderEdit;
class RcShdrThumbEdit;
class RcSceneryScale;
class RcSceneryRotate;

/* Messages of the sub-editors (framework general messages). */
enum : uint32_t {
    RC_SHDR_MSG_WRITTEN = 0xC00CB,    // to the parent after a write; first value 1 during a drag
    RC_SHDR_MSG_KEY = 0xC003C,        // numeric edit key and mouse events
    RC_SHDR_MSG_COMMIT = 0xC00CF      // numeric edit commit by leaving the field, when enabled
};

/* Link flags of the numeric value channel. */
enum : uint32_t {
    RC_SHDR_LINK_WRITE_BOTH = 0x1,    // link mode 1
    RC_SHDR_LINK_RELATIVE = 0x2,      // link mode 2
    RC_SHDR_LINK_X = 0x100000,
    RC_SHDR_LINK_Y = 0x200000,
    RC_SHDR_LINK_Z = 0x400000
};

/* The argument's value (action 10, query 0x170002) into *value; the
 * status of the action. */
RC_API RtStatus RcShdrQueryArgument(RtEntity *entity, uint16_t argument, RtData *value);
/* A query of the argument by id (action 10). */
RC_API RtStatus RcShdrQueryArgumentInfo(RtEntity *entity, uint16_t argument, uint32_t query, RtData *value);
/* Writes the argument (action 0x8009); the status of the action. */
RC_API RtStatus RcShdrWriteArgument(RtEntity *entity, uint16_t argument, const RtData *value);
/* Stops a running render of the application before a write. */
RC_API void RcShdrCancelRender();
/* Sends 0xC00CB to the window's parent with first value live (0 or 1). */
RC_API void RcShdrNotifyWritten(WcWnd *window, int live);
/* Adds a tool for the window with the text to its parent's tool tip when
 * the parent is a framework control window; nothing otherwise. */
RC_API void RcShdrAddHelpTip(WcWnd *window, const char *text);
/* Passes the mouse message to the parent's tool tip (parent a framework
 * control window); after a button-up gives the focus back to the parent. */
RC_API void RcShdrRelayMouse(WcWnd *window, uint32_t message, WnWParam wParam, WnLParam lParam);
/* A mouse message to a row window: the default processing of its window
 * class Base, then RcShdrRelayMouse; the default processing's answer. */
template <class Base>
inline WnResult RcShdrRelayAfterDefault(Base *window, uint32_t message, WnWParam wParam, WnLParam lParam) {
    const WnResult result = window->Base::WindowProc(message, wParam, lParam);
    RcShdrRelayMouse(window, message, wParam, lParam);
    return result;
}
/* The left-button release of a row's button that opens a dialog: the
 * button's default processing (its answer through *result), then whether
 * the release was a click. The button's own click notice comes back to it
 * from its parent during the default processing and sets *clicked; a parent
 * without a window object offers nothing, and then a release inside the
 * pushed button is the click. *clicked is cleared before and after. False
 * as well when the button's window went during the processing. */
RC_API bool RcShdrButtonReleaseClicked(WcButton *button, int *clicked, WnWParam wParam, WnLParam lParam,
                                       WnResult *result);
/* A label for the row: an RcStatic with the font, visible child, child of
 * parent, id taken from *nextId (then incremented); the text, or the
 * argument's display text when text is null. Null on failure. */
RC_API RcStatic *RcShdrCreateLabel(WcWnd *parent, unsigned *nextId, const char *text, uint16_t argument,
                                   WnFont font);
/* The direct row layout of the Boolean, enumeration, 3-D, string, shader,
 * bit-set and pointer rows: W' = the parent's window width less a vertical
 * scroll bar; the slot [from, to) as fractions of W', the row's top and
 * height; the window is moved there and redrawn. */
RC_API void RcShdrPlaceInRow(WcWnd *window, WcWnd *parent, double from, double to, int top, int height);

/* What a direct row edits and where it sits: the Boolean, enumeration,
 * colour, string, bit-set and pointer rows share these and the opening of
 * their Setup. */
class RC_API RcShdrRowSite {
public:
    // The entity and argument the row shows.
    RtEntity *SiteEntity() const { return m_entity; }
    uint16_t SiteArgument() const { return m_argument; }

protected:
    // Stores the entity, the argument's 16-bit index, the row's height and
    // top and the font, then reads the argument into *value: true when the
    // read succeeded and the value has the type.
    bool setupSite(RtEntity *entity, uint32_t argument, int rowHeight, int rowTop, WnFont font, uint32_t type,
                   RtData *value);
    // The label at 0.025 to 0.325 of the row and the window at 0.675 to
    // 0.975 (the bit-set and pointer rows); nothing without the window or
    // its parent, the label only when it has a window.
    void placeLabelAndButton(WcWnd *window, WcWnd *label) const;
    // Reads the argument again into *value (a Refresh): 0, the status of a
    // failed read, or wrongType when the value is not of the type.
    RtStatus readSite(uint32_t type, RtData *value, RtStatus wrongType) const;

    RtEntity *m_entity = nullptr;
    uint16_t m_argument = 0;
    int m_rowTop = 0;
    int m_rowHeight = 0;
    WnFont m_font = nullptr;
};

/* The numeric value channel of the slider, thumb-wheel and material-scale
 * rows. */
class RC_API RcShdrEditBase {
public:
    RC_KERNEL_ALLOCATION
    RcShdrEditBase() = default;
    virtual ~RcShdrEditBase();
    RcShdrEditBase(const RcShdrEditBase &) = delete;
    RcShdrEditBase &operator=(const RcShdrEditBase &) = delete;

    // Stores the four and reads the value; a failing status is handed back.
    RtStatus SetArgument(RtEntity *entity, uint16_t argument, uint16_t linked, uint32_t linkFlags);
    // Reads the argument into the value (shown relative to the linked one in
    // link mode 2). 0.
    virtual RtStatus ReadValue();
    // The number the control now shows.
    virtual double GetControlValue() = 0;
    // Writes the control's number into the argument and tells the parent.
    virtual RtStatus ApplyValue(int live);
    // The sub-editor's own window.
    virtual WcWnd *Window() = 0;

    double Value() const { return m_value; }
    double ValueAtLastWrite() const { return m_lastWritten; }
    uint32_t ValueType() const { return m_type; }
    RtEntity *Entity() const { return m_entity; }
    uint16_t Argument() const { return m_argument; }
    uint16_t LinkedArgument() const { return m_linked; }
    uint32_t LinkFlags() const { return m_linkFlags; }
    int Applied() const { return m_applied; }
    void ClearApplied() { m_applied = 0; }

protected:
    // A write that the entity refused, or that could not be made (a link
    // operation dividing by zero): the argument kept its value, so the row
    // must not keep showing the new number. The default re-reads the value;
    // an owner extends it to put the value back into its controls.
    virtual void OnWriteRefused();
    // Whether a linked argument is in use (non-zero, not the argument).
    bool hasLink() const;
    // Writes the argument; refused set when the write failed.
    RtStatus writeOwn(const RtData &data, bool &refused);

    int m_applied = 0;
    uint32_t m_type = 0;
    RtEntity *m_entity = nullptr;
    uint16_t m_argument = 0;
    uint16_t m_linked = 0;
    uint32_t m_linkFlags = 0;
    double m_value = 0.0;
    double m_lastWritten = 0.0;
};

/* The row layout of the colour, slider, thumb-wheel and material-scale rows
 * (and of the light-studio editor). */
class RC_API RcShaderResize {
public:
    // Window flags of LayoutRow.
    enum : uint32_t { KEEP_SIZE = 0x1, HIDE = 0x2, HIDE_KEEP_SLOT = 0x4, SPAN_NEXT = 0x8 };
    virtual ~RcShaderResize();
    // The window whose parent gives the row width.
    virtual WcWnd *Window() = 0;
    // Up to three windows side by side in the row; 2 without window or
    // parent, else 0.
    RtStatus LayoutRow(int top, int height, WcWnd *a, uint32_t aFlags, WcWnd *b, uint32_t bFlags, WcWnd *c,
                       uint32_t cFlags);
};

/* The numeric edit box. An owner gets the committed number (slider and
 * thumb wheel: ApplyValue(0); 3-D: its three fields written; scale and
 * rotation controls: their value change). Each owner's constructor is
 * defined with its owner class. */
class RC_API RcEdit : public WcEdit {
public:
    RC_KERNEL_ALLOCATION
    explicit RcEdit(int commitNotice = 0);
    RcEdit(RcShdrThumbEdit *owner, uint32_t type, double value, double minimum, double maximum);
    RcEdit(RcShdr3DEdit *owner, uint32_t type, double value, double minimum, double maximum);
    RcEdit(RcSceneryScale *owner, uint32_t type, double value, double minimum, double maximum);
    RcEdit(RcSceneryRotate *owner, uint32_t type, double value, double minimum, double maximum);
    RcEdit(RcShdrSliderEdit *owner, uint32_t type, double value, double minimum, double maximum);
    ~RcEdit() override;

    double GetValue() const { return m_value; }
    // Stores the value and prints it into the window.
    void SetValue(double value);
    void SetRange(double minimum, double maximum);
    double Minimum() const { return m_minimum; }
    double Maximum() const { return m_maximum; }
    uint32_t ValueType() const { return m_type; }
    // Reads the text, clamps and stores the number; 1 when it changed (or
    // was clamped), else 0.
    int Commit();
    // The text of the value by the value type ("%d" or "%.6g"); false for a
    // type that prints nothing.
    static bool Format(uint32_t type, double value, char *buffer, size_t size);

    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override;
    bool OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) override;

protected:
    // The owner's reaction to a changed commit; nothing without owner.
    void notifyOwner();
    // What creation adds: WS_EX_CONTROLPARENT and the printed value. Given
    // to the creation itself (the edit class's own creation messages do not
    // reach the object, which takes the window over when it is made), and
    // on WM_CREATE when that reaches the object.
    bool PreCreateWindow(WnCreateParams &cs) override;
    void finishCreate();
    // Relays a mouse message to the parent's tool tip.
    void relayToolTip(uint32_t message, WnWParam wParam, WnLParam lParam);
    int m_createDone = 0;
    RcShdr3DEdit *m_owner3D = nullptr;
    RcSceneryScale *m_ownerScale = nullptr;
    RcSceneryRotate *m_ownerRotate = nullptr;
    RcShdrThumbEdit *m_ownerThumb = nullptr;
    RcShdrSliderEdit *m_ownerSlider = nullptr;
    uint32_t m_type = 0;
    double m_value = 0.0;
    double m_minimum = 0.0;
    double m_maximum = 0.0;
    int m_commitNotice = 0;
    // Set by the owner's constructor: what a changed commit calls.
    void (*m_notify)(RcEdit *edit) = nullptr;
};

#endif
