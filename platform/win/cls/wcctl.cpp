// Control wrappers: thin senders of the predefined controls' messages.
#include "wcctl.h"

// Turns method calls on the static, button, edit, list box and combo box wrappers into window
// messages and casts the answers back to plain types. Nearly every call runs through send, which
// answers a fallback chosen by the caller when m_hWnd is null. Text arguments pass through
// textParam, and item texts fetched into a WcString share itemText. Each Create hands its window
// class name to WcWnd::Create. The wrappers keep no copy of the control's state here, so each
// getter asks the window again.
WC_IMPLEMENT_DYNAMIC(WcStatic, WcWnd)
WC_IMPLEMENT_DYNAMIC(WcButton, WcWnd)
WC_IMPLEMENT_DYNAMIC(WcEdit, WcWnd)
WC_IMPLEMENT_DYNAMIC(WcListBox, WcWnd)
WC_IMPLEMENT_DYNAMIC(WcComboBox, WcWnd)

namespace {

// A message's answer, or fail on an empty wrapper.
WnResult send(const WcWnd *w, uint32_t message, WnWParam wParam, WnLParam lParam, WnResult fail) {
    // The fallback covers only a missing window; a failure reported by the control itself comes
    // back unchanged. List and combo callers mostly pass their ERR value, while the others pass 0.
    return w->m_hWnd ? w->SendMessage(message, wParam, lParam) : fail;
}

// Only the pointer travels in the message, so the text must stay alive until the send returns.
// Null becomes an empty string, so the control is given a readable pointer.
WnLParam textParam(const char *text) { return (WnLParam)(text ? text : ""); }

// An item's text through its length and text messages.
int itemText(const WcWnd *w, uint32_t lenMessage, uint32_t textMessage, int index, WcString &text, int err) {
    // Emptied first, so a failure at the length step leaves no text from an earlier call.
    text.Empty();
    int length = (int)send(w, lenMessage, (WnWParam)index, 0, err);
    if (length < 0) return err;
    // An item with empty text is a success with answer 0, unlike err, and needs no buffer.
    if (length == 0) return 0;
    char *buffer = text.GetBuffer(length);
    if (!buffer) return err;
    // Starts as an empty string, so a control that writes nothing leaves no stray characters
    // behind.
    buffer[0] = '\0';
    int got = (int)send(w, textMessage, (WnWParam)index, (WnLParam)buffer, err);
    // Ends the text where the control says it stopped. With length 5 and got 5 the terminator goes
    // to buffer[5], so GetBuffer(length) must leave room for one character beyond length. With a
    // negative got it goes to buffer[0] and the text comes out empty.
    buffer[got >= 0 && got <= length ? got : 0] = '\0';
    text.ReleaseBuffer();
    return got;
}

}   // namespace

bool WcStatic::Create(const char *text, uint32_t style, const WnRect &rect, WcWnd *parent, uint32_t id) {
    return WcWnd::Create("STATIC", text, style, rect, parent, id);
}

bool WcButton::Create(const char *text, uint32_t style, const WnRect &rect, WcWnd *parent, uint32_t id) {
    return WcWnd::Create("BUTTON", text, style, rect, parent, id);
}
int WcButton::GetCheck() const { return (int)send(this, WN_BM_GETCHECK, 0, 0, 0); }
void WcButton::SetCheck(int check) { send(this, WN_BM_SETCHECK, (WnWParam)check, 0, 0); }
uint32_t WcButton::GetState() const { return (uint32_t)send(this, WN_BM_GETSTATE, 0, 0, 0); }
void WcButton::SetState(bool highlight) { send(this, WN_BM_SETSTATE, highlight ? 1 : 0, 0, 0); }
// Reads the window's style bits instead of sending a message; the mask drops everything above the
// low byte, so 0x50010003 answers 3.
uint32_t WcButton::GetButtonStyle() const { return GetStyle() & 0xFFu; }
void WcButton::SetButtonStyle(uint32_t style, bool redraw) {
    // Only the low 16 bits of style are sent, so window style bits above them are not passed on;
    // redraw travels in lParam.
    send(this, WN_BM_SETSTYLE, (WnWParam)(style & 0xFFFFu), redraw ? 1 : 0, 0);
}

bool WcEdit::Create(uint32_t style, const WnRect &rect, WcWnd *parent, uint32_t id) {
    return WcWnd::Create("EDIT", nullptr, style, rect, parent, id);
}
// The positions come back through two 32-bit variables, not the message's packed answer, whose
// halves hold only 16 bits each. Both start at 0, so an empty wrapper reports 0 and 0.
void WcEdit::GetSel(int &start, int &end) const {
    uint32_t s = 0, e = 0;
    if (m_hWnd) SendMessage(WN_EM_GETSEL, (WnWParam)&s, (WnLParam)&e);
    start = (int)s;
    end = (int)e;
}
// The third argument is accepted but has no effect: only start and end reach the control.
void WcEdit::SetSel(int start, int end, bool) { send(this, WN_EM_SETSEL, (WnWParam)start, (WnLParam)end, 0); }
void WcEdit::ReplaceSel(const char *text, bool canUndo) {
    send(this, WN_EM_REPLACESEL, canUndo ? 1 : 0, textParam(text), 0);
}
// A negative limit is sent as 0, because the cast to the unsigned parameter would otherwise make
// it a huge number.
void WcEdit::LimitText(int chars) { send(this, WN_EM_LIMITTEXT, (WnWParam)(chars > 0 ? chars : 0), 0, 0); }
uint32_t WcEdit::GetLimitText() const { return (uint32_t)send(this, WN_EM_GETLIMITTEXT, 0, 0, 0); }
int WcEdit::GetLineCount() const { return (int)send(this, WN_EM_GETLINECOUNT, 0, 0, 0); }
// Answers whether the control accepted the change, not the read-only state itself.
bool WcEdit::SetReadOnly(bool readOnly) { return send(this, WN_EM_SETREADONLY, readOnly ? 1 : 0, 0, 0) != 0; }
bool WcEdit::GetModify() const { return send(this, WN_EM_GETMODIFY, 0, 0, 0) != 0; }
void WcEdit::SetModify(bool modified) { send(this, WN_EM_SETMODIFY, modified ? 1 : 0, 0, 0); }

bool WcListBox::Create(uint32_t style, const WnRect &rect, WcWnd *parent, uint32_t id) {
    return WcWnd::Create("LISTBOX", nullptr, style, rect, parent, id);
}
int WcListBox::AddString(const char *text) { return (int)send(this, WN_LB_ADDSTRING, 0, textParam(text), WN_LB_ERR); }
int WcListBox::InsertString(int index, const char *text) {
    return (int)send(this, WN_LB_INSERTSTRING, (WnWParam)index, textParam(text), WN_LB_ERR);
}
int WcListBox::DeleteString(int index) { return (int)send(this, WN_LB_DELETESTRING, (WnWParam)index, 0, WN_LB_ERR); }
void WcListBox::ResetContent() { send(this, WN_LB_RESETCONTENT, 0, 0, 0); }
int WcListBox::GetCount() const { return (int)send(this, WN_LB_GETCOUNT, 0, 0, WN_LB_ERR); }
int WcListBox::GetCurSel() const { return (int)send(this, WN_LB_GETCURSEL, 0, 0, WN_LB_ERR); }
int WcListBox::SetCurSel(int index) { return (int)send(this, WN_LB_SETCURSEL, (WnWParam)index, 0, WN_LB_ERR); }
int WcListBox::GetText(int index, char *buffer) const {
    // The message carries no buffer size, so the caller must provide room for the whole text and
    // its terminator; only null is caught here.
    if (!buffer) return WN_LB_ERR;
    return (int)send(this, WN_LB_GETTEXT, (WnWParam)index, (WnLParam)buffer, WN_LB_ERR);
}
int WcListBox::GetText(int index, WcString &text) const {
    return itemText(this, WN_LB_GETTEXTLEN, WN_LB_GETTEXT, index, text, WN_LB_ERR);
}
int WcListBox::GetTextLen(int index) const {
    return (int)send(this, WN_LB_GETTEXTLEN, (WnWParam)index, 0, WN_LB_ERR);
}
int WcListBox::FindString(int startAfter, const char *text) const {
    // startAfter is passed on as given, and a null text searches for the empty string.
    return (int)send(this, WN_LB_FINDSTRING, (WnWParam)startAfter, textParam(text), WN_LB_ERR);
}
int WcListBox::FindStringExact(int startAfter, const char *text) const {
    return (int)send(this, WN_LB_FINDSTRINGEXACT, (WnWParam)startAfter, textParam(text), WN_LB_ERR);
}
int WcListBox::SetItemData(int index, uintptr_t data) {
    return (int)send(this, WN_LB_SETITEMDATA, (WnWParam)index, (WnLParam)data, WN_LB_ERR);
}
uintptr_t WcListBox::GetItemData(int index) const {
    // The failure value shares its type with the data, so an item that stores (uintptr_t)LB_ERR
    // cannot be told from a failed call.
    return (uintptr_t)send(this, WN_LB_GETITEMDATA, (WnWParam)index, 0, WN_LB_ERR);
}
int WcListBox::GetSel(int index) const { return (int)send(this, WN_LB_GETSEL, (WnWParam)index, 0, WN_LB_ERR); }
int WcListBox::SetSel(int index, bool select) {
    // The parameters are the other way round from the neighbouring messages: the flag goes in
    // wParam and the index in lParam.
    return (int)send(this, WN_LB_SETSEL, select ? 1 : 0, (WnLParam)index, WN_LB_ERR);
}
int WcListBox::GetSelCount() const { return (int)send(this, WN_LB_GETSELCOUNT, 0, 0, WN_LB_ERR); }
int WcListBox::GetSelItems(int maxItems, int *items) const {
    // No room for answers gives 0 even on an empty wrapper; with usable arguments an empty wrapper
    // gives LB_ERR. items must hold at least maxItems ints.
    if (!items || maxItems <= 0) return 0;
    return (int)send(this, WN_LB_GETSELITEMS, (WnWParam)maxItems, (WnLParam)items, WN_LB_ERR);
}

bool WcComboBox::Create(uint32_t style, const WnRect &rect, WcWnd *parent, uint32_t id) {
    return WcWnd::Create("COMBOBOX", nullptr, style, rect, parent, id);
}
int WcComboBox::AddString(const char *text) { return (int)send(this, WN_CB_ADDSTRING, 0, textParam(text), WN_CB_ERR); }
int WcComboBox::InsertString(int index, const char *text) {
    return (int)send(this, WN_CB_INSERTSTRING, (WnWParam)index, textParam(text), WN_CB_ERR);
}
int WcComboBox::DeleteString(int index) {
    return (int)send(this, WN_CB_DELETESTRING, (WnWParam)index, 0, WN_CB_ERR);
}
void WcComboBox::ResetContent() { send(this, WN_CB_RESETCONTENT, 0, 0, 0); }
int WcComboBox::GetCount() const { return (int)send(this, WN_CB_GETCOUNT, 0, 0, WN_CB_ERR); }
int WcComboBox::GetCurSel() const { return (int)send(this, WN_CB_GETCURSEL, 0, 0, WN_CB_ERR); }
int WcComboBox::SetCurSel(int index) { return (int)send(this, WN_CB_SETCURSEL, (WnWParam)index, 0, WN_CB_ERR); }
int WcComboBox::GetLBText(int index, char *buffer) const {
    // As in the list box, null is refused before sending, and the buffer's size is the caller's
    // duty.
    if (!buffer) return WN_CB_ERR;
    return (int)send(this, WN_CB_GETLBTEXT, (WnWParam)index, (WnLParam)buffer, WN_CB_ERR);
}
int WcComboBox::GetLBText(int index, WcString &text) const {
    // Uses the same two-step fetch as the list box, with the combo box's own messages and error
    // value.
    return itemText(this, WN_CB_GETLBTEXTLEN, WN_CB_GETLBTEXT, index, text, WN_CB_ERR);
}
int WcComboBox::GetLBTextLen(int index) const {
    return (int)send(this, WN_CB_GETLBTEXTLEN, (WnWParam)index, 0, WN_CB_ERR);
}
int WcComboBox::FindString(int startAfter, const char *text) const {
    return (int)send(this, WN_CB_FINDSTRING, (WnWParam)startAfter, textParam(text), WN_CB_ERR);
}
int WcComboBox::FindStringExact(int startAfter, const char *text) const {
    return (int)send(this, WN_CB_FINDSTRINGEXACT, (WnWParam)startAfter, textParam(text), WN_CB_ERR);
}
int WcComboBox::SetItemData(int index, uintptr_t data) {
    return (int)send(this, WN_CB_SETITEMDATA, (WnWParam)index, (WnLParam)data, WN_CB_ERR);
}
uintptr_t WcComboBox::GetItemData(int index) const {
    // Data equal to (uintptr_t)CB_ERR reads the same as a failure.
    return (uintptr_t)send(this, WN_CB_GETITEMDATA, (WnWParam)index, 0, WN_CB_ERR);
}
void WcComboBox::ShowDropDown(bool show) { send(this, WN_CB_SHOWDROPDOWN, show ? 1 : 0, 0, 0); }
// An empty wrapper counts as closed, since the fallback is 0.
bool WcComboBox::GetDroppedState() const { return send(this, WN_CB_GETDROPPEDSTATE, 0, 0, 0) != 0; }
