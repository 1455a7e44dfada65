/*
 * rcshdrchoice.h - the one-control rows of the shader editors: a colour
 * swatch that opens the application's colour chooser, a check box for a
 * Boolean, a drop-down list of an enumeration's names, and a text box with
 * a browse button for a string (typically a file name).
 *
 * Each row edits one argument of a kernel entity with a shader description
 * and tells its parent (0xC00CB, first value 0) after every write. The
 * editor creates the row's own window, then calls Setup; Refresh re-reads
 * the argument without writing or notifying. A row keeps and destroys its
 * label and extra windows.
 *
 * User-interface thread only.
 */
#ifndef QUARN_RCSHDRCHOICE_H
#define QUARN_RCSHDRCHOICE_H

#include <cstdint>

#include "quarnfw/rcshdrsub.h"
#include "quarnfw/rfmsg.h"

class RcStatic;
class RcShdrBrowseButt;

/* Messages the rows post to themselves so that an action runs after the
 * control's own mouse or key handling. */
enum : uint32_t {
    RC_SHDR_CHOICE_MSG_COMMIT_TEXT = 0xC00C8,   // the string row commits its text
    RC_SHDR_CHOICE_MSG_BROWSE = 0xC00FA         // the browse button opens the file choice
};

/* Statuses of Setup. */
enum : RtStatus {
    RC_SHDR_CHOICE_WRONG_TYPE = 0x40000102,     // the argument is not of the row's type
    RC_SHDR_CHOICE_NO_MEMORY = 0x40000006       // the enumeration's list could not be had
};

/* W' of the direct row layout: the width of the parent's window rectangle
 * less a vertical scroll bar (0 without parent). */
RC_API int RcShdrChoiceRowWidth(WcWnd *parent);
/* A framework message (RFM_MESSAGE) to a row that is no RcMsgMap: its id
 * without the posted bit and its first value; a posted block is freed.
 * False (nothing freed) for a message without block. */
RC_API bool RcShdrChoiceTakeMessage(WnWParam wParam, WnLParam lParam, uint32_t *id, RtMessageValue *first);
/* The answer of such a row to RFM_MESSAGE: 0x40000002 for a message without
 * block, else 0; relayout() is called for RFM_ParentNotify 0. */
template <class Relayout>
inline WnResult RcShdrChoiceRowMessage(WnWParam wParam, WnLParam lParam, Relayout relayout) {
    uint32_t id = 0;
    RtMessageValue first = 0;
    if (!RcShdrChoiceTakeMessage(wParam, lParam, &id, &first)) return 0x40000002;
    if (id == RFM_ID_PARENTNOTIFY && first == 0) relayout();
    return 0;
}

/* An RtColour argument as a filled swatch; a click opens the colour
 * chooser of the application's callback handler. */
class RC_API RcShdrColEdit : public WcStatic, public RcShaderResize, public RcShdrRowSite {
public:
    RC_KERNEL_ALLOCATION
    RcShdrColEdit();
    ~RcShdrColEdit() override;

    // 0, or RC_SHDR_CHOICE_WRONG_TYPE (nothing created). label null: the
    // argument's display text.
    RtStatus Setup(unsigned *nextId, RtEntity *entity, uint32_t argument, int rowHeight, int rowTop, WnFont font,
                   const char *label);
    RtStatus Refresh();
    // The editor's way to open the chooser for this row.
    RtStatus ChooseColour();
    WcWnd *Window() override { return this; }
    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override;

    void SetHideEdit(int hide) { m_hideEdit = hide; }
    WnColour Colour() const { return m_colour; }
    RcStatic *Label() const { return m_label; }
    uint32_t ValueType() const { return m_type; }

private:
    // The chooser with the current colour: 1 chosen into out, 0 nothing to
    // do (cancelled, or the colour the row holds), 2 the handler failed.
    int choose(double out[3]);
    // Writes the chosen colour (render cancelled first).
    void write(const double colour[3]);
    void layout();
    void paint();

    RcStatic *m_label = nullptr;
    uint32_t m_type = 0;
    WnColour m_colour = 0;
    int m_layoutEnabled = 1;
    int m_hideEdit = 0;
};

/* An RtBoolean argument as a check box that does not toggle itself: the
 * row toggles, writes and notifies on a click. */
class RC_API RcShdrBoolEdit : public WcButton, public RcShdrRowSite {
public:
    RC_KERNEL_ALLOCATION
    RcShdrBoolEdit();
    ~RcShdrBoolEdit() override;

    RtStatus Setup(unsigned *nextId, RtEntity *entity, uint32_t argument, int rowHeight, int rowTop, WnFont font);
    RtStatus Refresh();
    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override;
    bool OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) override;

    int CheckState() const { return m_check; }
    RcStatic *Label() const { return m_label; }

private:
    void layout();

    RcStatic *m_label = nullptr;
    uint32_t m_type = 0;
    int m_check = 0;
    int m_layoutEnabled = 1;
};

/* An RtEnum argument as a drop-down list of the enumeration's names, in
 * the enumeration's order; a choice of the user writes the name index. */
class RC_API RcShdrEnumEdit : public WcComboBox, public RcShdrRowSite {
public:
    RC_KERNEL_ALLOCATION
    RcShdrEnumEdit();
    ~RcShdrEnumEdit() override;

    // 0, RC_SHDR_CHOICE_WRONG_TYPE or RC_SHDR_CHOICE_NO_MEMORY.
    RtStatus Setup(unsigned *nextId, RtEntity *entity, uint32_t argument, int rowHeight, int rowTop, WnFont font);
    RtStatus Refresh();
    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override;
    bool OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) override;

    uint16_t CurrentValue() const { return m_current; }
    int CurrentPosition() const { return m_position; }
    uint32_t Count() const { return m_count; }
    RcStatic *Label() const { return m_label; }

private:
    void layout();
    // The position of the name index in the list, -1 when absent.
    int positionOf(uint16_t nameIndex) const;

    RcStatic *m_label = nullptr;
    uint32_t m_type = 0;
    uint16_t m_current = 0;
    uint16_t *m_names = nullptr;
    uint32_t m_count = 0;
    int m_position = -1;
    int m_layoutEnabled = 1;
};

/* An RtString argument in a one-line text box with a browse button. Text
 * is written on Enter or when the box loses the focus. */
class RC_API RcShdrStrEdit : public RcEdit, public RcShdrRowSite {
public:
    RC_KERNEL_ALLOCATION
    RcShdrStrEdit();
    ~RcShdrStrEdit() override;

    RtStatus Setup(unsigned *nextId, RtEntity *entity, uint32_t argument, int rowHeight, int rowTop, WnFont font);
    RtStatus Refresh();
    // Shows the text and tells the parent, only when it differs from what
    // is shown.
    void ShowText(const char *text);
    // Writes the shown text when it differs from the argument's.
    void CommitText();
    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override;
    bool OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) override;

    RcStatic *Label() const { return m_label; }
    RcShdrBrowseButt *BrowseButton() const { return m_browse; }

private:
    void layout();

    RcStatic *m_label = nullptr;
    RcShdrBrowseButt *m_browse = nullptr;
    uint32_t m_stringType = 0;
    int m_layoutEnabled = 1;
    int m_committing = 0;
};

/* The browse button of the string row: the user chooses a file whose name
 * becomes the argument's text. */
class RC_API RcShdrBrowseButt : public WcButton, public RcMsgMap {
public:
    RC_KERNEL_ALLOCATION
    RcShdrBrowseButt(RcShdrStrEdit *owner, RtEntity *entity, uint16_t argument, WnFont font);
    ~RcShdrBrowseButt() override;

    // The browse itself: the file dialog, starting at the argument's name;
    // a chosen file is written (render cancelled first) and shown by the
    // owner. 2 when no file was chosen (nothing written), else the status
    // of the write.
    RtStatus Browse();
    WcWnd *Window() override { return this; }
    RcShdrStrEdit *Owner() const { return m_owner; }
    WnFont ButtonFont() const { return m_font; }
    RtStatus RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) override;
    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override;
    bool OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) override;

private:
    RcShdrStrEdit *m_owner;
    RtEntity *m_entity;
    uint16_t m_argument;
    WnFont m_font;
};

#endif
