// rcnewdlg.cpp - the choice of one item, the new-light and new-shader
// dialogs and the yes/no/yes-to-all question.

#include "quarnfw/rcnewdlg.h"

#include "quarn/rishaddb.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"

namespace newdlg {

// Catalogue texts of the dialogs.
enum : int {
    TEXT_LIGHT_NAME = 427,   // the default name of a new light
    TEXT_LIGHT_CAPTION = 9200, TEXT_LIGHT_OK = 9201, TEXT_LIGHT_CANCEL = 9202,
    TEXT_LIGHT_NAME_LABEL = 9203, TEXT_LIGHT_TYPE_LABEL = 9204,
    TEXT_CHOICE_CAPTION = 9212, TEXT_CHOICE_OK = 9213, TEXT_CHOICE_CANCEL = 9214,
    TEXT_YES = 9215, TEXT_NO = 9216, TEXT_YES_TO_ALL = 9217,
    TEXT_SHADER_CAPTION = 9218, TEXT_SHADER_CANCEL = 9219, TEXT_SHADER_OK = 9220,
    TEXT_SHADER_CLASSES = 9221, TEXT_SHADER_SHADERS = 9222,
};

// Counted in bytes, not characters, since clipped cuts UTF-8 text.
constexpr int NAME_LIMIT = 255;
constexpr RtInt32 MASK_CONTAINS = 4;
constexpr RtInt32 KIND_SHADER = 4, KIND_COLOUR = 192, KIND_REFLECTANCE = 193, KIND_TRANSPARENCY = 194,
                  KIND_DISPLACEMENT = 195, KIND_RENDER_STYLE = 17;
constexpr RtNat32 RENDER_STYLE_TEXT_INDEX = 14;

// The status is not looked at: an id without a text gives an empty string.
WcString catalogueText(int id) {
    WcString text;
    RfGetNotifyResourceString(id, text);
    return text;
}

// A control's (or with id 0 the dialog's own) text from the catalogue; left
// empty when the catalogue has none.
void showText(WcWnd &dialog, int control, int id) {
    const WcString text = catalogueText(id);
    if (control == 0) dialog.SetWindowText(text);
    else WnSetDlgItemText(dialog.m_hWnd, control, text);
}

// The font on the window and its direct children.
void setFont(WnWindow window, WnFont font) {
    WnSendMessage(window, WN_WM_SETFONT, (WnWParam)font, 1);
    // Goes along the siblings of the first child, so windows nested deeper keep their font.
    for (WnWindow child = WnGetWindow(window, WN_GW_CHILD); child; child = WnGetWindow(child, WN_GW_HWNDNEXT))
        WnSendMessage(child, WN_WM_SETFONT, (WnWParam)font, 1);
}

// The shader-table indices of a class; false when the table refuses.
bool classIndices(RtNat32 shaderClass, RtNat32 &count, RtNat16 *&indices) {
    RtNat32 defaultIndex = 0;
    count = 0;
    indices = nullptr;
    const RtStatus status = RiShaderClassGetIndices(shaderClass, 0, &defaultIndex, &count, &indices);
    // A failure or a null table both become a count of 0, so callers can loop over the count
    // without testing the pointer.
    if (RI_STATUS_FAILED(status) || !indices) count = 0;
    return count > 0;
}

// A missing string becomes an empty one, so the lists still get a row for it and their positions
// keep matching the index table.
const char *indexText(RtNat32 index) {
    const char *text = (const char *)RiShaderIndexGetString(index);
    return text ? text : "";
}

// The first `limit` bytes of a UTF-8 text, never ending inside a character.
WcString clipped(const WcString &text, int limit) {
    if (text.GetLength() <= limit) return text;
    // The byte tested is the first one dropped. If it is a continuation byte, the cut lies inside
    // a character and moves back to its start: with limit 255 and a two-byte character at 254 and
    // 255, the result has 254 bytes.
    int end = limit;
    while (end > 0 && ((unsigned char)text.GetAt(end) & 0xC0u) == 0x80u) end--;
    return text.Left(end);
}

} // namespace newdlg

using namespace newdlg;

// ---- The choice of one item ---------------------------------------------------------------

WC_BEGIN_MESSAGE_MAP(RcNewObject, WcDialog)
    WC_ON_CONTROL(WN_LBN_DBLCLK, RC_IDC_NEW_FIRST, OnListDoubleClick)
WC_END_MESSAGE_MAP()

RcNewObject::RcNewObject(int *answer, const char *title, const RcNewObjectItem *items, int count, WcWnd *parent,
                         WcFont *font)
    : WcDialog(RC_IDD_NEW_OBJECT, parent), m_answer(answer), m_items(items), m_count(count), m_title(title),
      m_font(font) {}

RcNewObject::~RcNewObject() = default;

intptr_t RcNewObject::DoModal() {
    RcResourceGuard guard;
    return WcDialog::DoModal();
}

void RcNewObject::DoDataExchange(WcDataExchange *dx) { WcDDX_Control(dx, RC_IDC_NEW_FIRST, m_list); }

bool RcNewObject::OnInitDialog() {
    RcResourceGuard guard;
    // The base call comes first because it runs the data exchange that attaches m_list to its
    // control.
    WcDialog::OnInitDialog();
    if (m_title.IsEmpty()) showText(*this, 0, TEXT_CHOICE_CAPTION);
    else SetWindowText(m_title);
    showText(*this, WN_IDOK, TEXT_CHOICE_OK);
    showText(*this, WN_IDCANCEL, TEXT_CHOICE_CANCEL);
    if (m_items)
        for (int i = 0; i < m_count; i++) m_list.AddString(m_items[i].text ? m_items[i].text : "");
    m_list.SetCurSel(-1);
    if (m_font && m_font->GetSafeHandle()) setFont(m_hWnd, m_font->GetSafeHandle());
    return true;
}

void RcNewObject::OnOK() {
    RcResourceGuard guard;
    const int selected = m_list.GetCurSel();
    // With nothing selected the answer stays as the caller set it, though the dialog still ends
    // with OK. A caller that must tell the cases apart sets a start value first.
    if (selected >= 0 && selected < m_count && m_items && m_answer) *m_answer = m_items[selected].value;
    EndDialog(WN_IDOK);
}

void RcNewObject::OnCancel() {
    RcResourceGuard guard;
    // Cancel is reported as -1, so an item should not use that as its value.
    if (m_answer) *m_answer = -1;
    EndDialog(WN_IDCANCEL);
}

void RcNewObject::OnListDoubleClick() { OnOK(); }

// ---- The new light -------------------------------------------------------------------------

WC_BEGIN_MESSAGE_MAP(RcLightNewDlg, WcDialog)
    WC_ON_CONTROL(WN_EN_CHANGE, RC_IDC_NEW_FIRST, OnNothing)
    WC_ON_CONTROL(WN_CBN_SELCHANGE, RC_IDC_NEW_SECOND, OnNothing)
WC_END_MESSAGE_MAP()

RcLightNewDlg::RcLightNewDlg(WcWnd *parent) : WcDialog(RC_IDD_NEW_LIGHT, parent), m_answer(nullptr) {}

RcLightNewDlg::~RcLightNewDlg() = default;

intptr_t RcLightNewDlg::DoModal(RtEntity **answer) {
    RcResourceGuard guard;
    m_answer = answer;
    // Cleared before the run, so a cancelled dialog or a failed creation leaves null. The pointer
    // is kept until OnOK and must stay valid for the whole modal run.
    if (m_answer) *m_answer = nullptr;
    return WcDialog::DoModal();
}

unsigned RcLightNewDlg::GetNames(WcString &name, unsigned short *index) {
    RcResourceGuard guard;
    WcString typed;
    m_name.GetWindowText(typed);
    // Cuts the typed name to NAME_LIMIT bytes, whole characters only.
    name = clipped(typed, NAME_LIMIT);
    const int selected = m_type.GetCurSel();
    const uintptr_t data = selected >= 0 ? m_type.GetItemData(selected) : 0;
    // Index 0 is also given when nothing is selected or the item data cannot be read, so it alone
    // does not prove a choice.
    if (index) *index = data == (uintptr_t)WN_CB_ERR ? 0 : (unsigned short)data;
    return 0;
}

void RcLightNewDlg::DoDataExchange(WcDataExchange *dx) {
    WcDDX_Control(dx, RC_IDC_NEW_FIRST, m_name);
    WcDDX_Control(dx, RC_IDC_NEW_SECOND, m_type);
}

bool RcLightNewDlg::OnInitDialog() {
    RcResourceGuard guard;
    WcDialog::OnInitDialog();
    m_name.SetWindowText(catalogueText(TEXT_LIGHT_NAME));
    showText(*this, 0, TEXT_LIGHT_CAPTION);
    showText(*this, WN_IDOK, TEXT_LIGHT_OK);
    showText(*this, WN_IDCANCEL, TEXT_LIGHT_CANCEL);
    showText(*this, RC_IDC_NEW_LABEL_1, TEXT_LIGHT_NAME_LABEL);
    showText(*this, RC_IDC_NEW_LABEL_2, TEXT_LIGHT_TYPE_LABEL);
    RtNat32 count = 0;
    RtNat16 *indices = nullptr;
    if (classIndices(RI_SHADER_CLASS_LIGHT, count, indices)) {
        for (RtNat32 i = 0; i < count; i++) {
            const int at = m_type.AddString(indexText(indices[i]));
            // The shader index travels with the row as item data, at the position AddString
            // returned. The box may therefore sort its rows without mixing up the types.
            if (at >= 0) m_type.SetItemData(at, indices[i]);
        }
        m_type.SetCurSel(0);
    }
    return true;
}

void RcLightNewDlg::OnOK() {
    RcResourceGuard guard;
    WcString name;
    unsigned short index = 0;
    GetNames(name, &index);
    // Without an answer to hand it back in, nothing is made.
    if (m_answer && m_type.GetCurSel() >= 0) {
        if (RtShader *shader = RiShaderCreateByIndex(RI_SHADER_CLASS_LIGHT, index)) {
            RtEntity *light = RiEntityCreateLight(name.GetString(), shader);
            // A refused light leaves the shader with its maker.
            if (light) *m_answer = light;
            else RiShaderDestroy(shader);
        }
    }
    // The dialog ends with OK even when no light was made; the caller learns of that from the null
    // answer.
    EndDialog(WN_IDOK);
}

void RcLightNewDlg::OnNothing() {}

// ---- The new shader ------------------------------------------------------------------------

WC_BEGIN_MESSAGE_MAP(RcNewShaderDlg, WcDialog)
    WC_ON_CONTROL(WN_LBN_SELCHANGE, RC_IDC_NEW_FIRST, OnClassChange)
    WC_ON_CONTROL(WN_LBN_DBLCLK, RC_IDC_NEW_SECOND, OnShaderDoubleClick)
WC_END_MESSAGE_MAP()

RcNewShaderDlg::RcNewShaderDlg(WcWnd *parent)
    : WcDialog(RC_IDD_NEW_SHADER, parent), m_answer(nullptr), m_allowed(nullptr), m_lastClass(-1), m_classes{} {}

RcNewShaderDlg::~RcNewShaderDlg() = default;

intptr_t RcNewShaderDlg::DoModal(RtEntity **answer, RtEntityMask *allowed) {
    RcResourceGuard guard;
    m_answer = answer;
    if (m_answer) *m_answer = nullptr;
    // The mask is kept as a pointer and read in OnInitDialog, so it must outlive the start of the
    // dialog.
    m_allowed = allowed;
    for (RtNat32 &c : m_classes) c = 0;
    return WcDialog::DoModal();
}

void RcNewShaderDlg::DoDataExchange(WcDataExchange *dx) {
    WcDDX_Control(dx, RC_IDC_NEW_FIRST, m_classList);
    WcDDX_Control(dx, RC_IDC_NEW_SECOND, m_shaders);
}

void RcNewShaderDlg::AddClass(RtNat32 shaderClass, RtNat32 textIndex) {
    // The row about to be added is also the slot in m_classes, which is how OnClassChange and OnOK
    // get from a row to its class. The list must therefore keep the order of adding; a full table
    // or a refused row adds nothing.
    const int at = m_classList.GetCount();
    if (at < 0 || at >= CLASS_TABLE_SIZE) return;
    if (m_classList.AddString(indexText(textIndex)) < 0) return;
    m_classes[at] = shaderClass;
}

bool RcNewShaderDlg::OnInitDialog() {
    RcResourceGuard guard;
    WcDialog::OnInitDialog();
    showText(*this, 0, TEXT_SHADER_CAPTION);
    showText(*this, WN_IDCANCEL, TEXT_SHADER_CANCEL);
    showText(*this, WN_IDOK, TEXT_SHADER_OK);
    showText(*this, RC_IDC_NEW_LABEL_1, TEXT_SHADER_CLASSES);
    showText(*this, RC_IDC_NEW_LABEL_2, TEXT_SHADER_SHADERS);
    // A kind is allowed when the containment operation gives the mask back unchanged. Without a
    // mask nothing is allowed, and the class list stays empty.
    auto allows = [this](RtInt32 kind) {
        return m_allowed && RiEntityMaskFlagOperation(*m_allowed, MASK_CONTAINS, kind) == *m_allowed;
    };
    // The general shader kind opens the four classes at once; otherwise each kind is asked for by
    // itself. The interface class is offered in the second case alone.
    if (allows(KIND_SHADER)) {
        AddClass(RI_SHADER_CLASS_COLOUR, 1);
        AddClass(RI_SHADER_CLASS_REFLECTANCE, 2);
        AddClass(RI_SHADER_CLASS_TRANSPARENCY, 3);
        AddClass(RI_SHADER_CLASS_DISPLACEMENT, 4);
    } else {
        if (allows(KIND_COLOUR)) AddClass(RI_SHADER_CLASS_COLOUR, 1);
        if (allows(KIND_REFLECTANCE)) AddClass(RI_SHADER_CLASS_REFLECTANCE, 2);
        if (allows(KIND_TRANSPARENCY)) AddClass(RI_SHADER_CLASS_TRANSPARENCY, 3);
        if (allows(KIND_DISPLACEMENT)) AddClass(RI_SHADER_CLASS_DISPLACEMENT, 4);
        if (allows(KIND_RENDER_STYLE)) AddClass(RI_SHADER_CLASS_INTERFACE, RENDER_STYLE_TEXT_INDEX);
        // A single class is chosen for the user. Selecting by code sends no change notification,
        // so the shader list is filled by a direct call.
        if (m_classList.GetCount() == 1) {
            m_classList.SetCurSel(0);
            OnClassChange();
        }
    }
    return true;
}

void RcNewShaderDlg::OnClassChange() {
    RcResourceGuard guard;
    const int selected = m_classList.GetCurSel();
    if (selected < 0 || selected >= CLASS_TABLE_SIZE) {
        // Emptied: choosing the same class again fills the list again.
        m_shaders.ResetContent();
        m_lastClass = -1;
        return;
    }
    // Clicking the class already shown must not refill the list, as that would lose the shader
    // selected in it.
    if (selected == m_lastClass) return;
    m_lastClass = selected;
    m_shaders.ResetContent();
    RtNat32 count = 0;
    RtNat16 *indices = nullptr;
    if (classIndices(m_classes[selected], count, indices))
        for (RtNat32 i = 0; i < count; i++) m_shaders.AddString(indexText(indices[i]));
}

void RcNewShaderDlg::OnOK() {
    RcResourceGuard guard;
    const int classSelected = m_classList.GetCurSel();
    const int shaderSelected = m_shaders.GetCurSel();
    RtNat32 count = 0;
    RtNat16 *indices = nullptr;
    // The shader rows carry no data, so the table of the class is fetched again and the row number
    // used as its index. The last test keeps a row beyond the table out.
    if (m_answer && classSelected >= 0 && classSelected < CLASS_TABLE_SIZE && shaderSelected >= 0 &&
        classIndices(m_classes[classSelected], count, indices) && (RtNat32)shaderSelected < count) {
        if (RtShader *shader = RiShaderCreateByIndex(m_classes[classSelected], indices[shaderSelected])) {
            // As with the light, a refused entity leaves the shader here to be destroyed, and the
            // answer stays null.
            RtEntity *made = RiEntityCreateShader(nullptr, shader);
            if (made) *m_answer = made;
            else RiShaderDestroy(shader);
        }
    }
    EndDialog(WN_IDOK);
}

void RcNewShaderDlg::OnCancel() {
    RcResourceGuard guard;
    if (m_answer) *m_answer = nullptr;
    EndDialog(WN_IDCANCEL);
}

void RcNewShaderDlg::OnShaderDoubleClick() { OnOK(); }

// ---- The yes/no/yes-to-all question --------------------------------------------------------

WC_BEGIN_MESSAGE_MAP(RcYesToAllDialog, WcDialog)
    WC_ON_COMMAND(RC_IDC_NEW_FIRST, OnYesToAll)
WC_END_MESSAGE_MAP()

RcYesToAllDialog::RcYesToAllDialog(WcWnd *parent, WcString text, WcString caption, int *answer)
    : WcDialog(RC_IDD_YES_TO_ALL, parent), m_answer(answer), m_text(text), m_caption(caption) {}

RcYesToAllDialog::~RcYesToAllDialog() = default;

intptr_t RcYesToAllDialog::DoModal() {
    RcResourceGuard guard;
    return WcDialog::DoModal();
}

bool RcYesToAllDialog::OnInitDialog() {
    RcResourceGuard guard;
    WcDialog::OnInitDialog();
    // The second control holds the question; the first is the yes-to-all button, which the message
    // map ties to OnYesToAll.
    WnSetDlgItemText(m_hWnd, RC_IDC_NEW_SECOND, m_text);
    showText(*this, WN_IDOK, TEXT_YES);
    showText(*this, WN_IDCANCEL, TEXT_NO);
    showText(*this, RC_IDC_NEW_FIRST, TEXT_YES_TO_ALL);
    SetWindowText(m_caption);
    return true;
}

void RcYesToAllDialog::OnOK() {
    RcResourceGuard guard;
    // The answers are 0 for yes, 1 for no and 2 for yes to all. Both kinds of yes end the dialog
    // with OK, so the caller must read the answer, not the return value, to tell them apart.
    if (m_answer) *m_answer = 0;
    EndDialog(WN_IDOK);
}

void RcYesToAllDialog::OnCancel() {
    RcResourceGuard guard;
    // Whatever cancels the dialog, the Escape key included, counts as no.
    if (m_answer) *m_answer = 1;
    EndDialog(WN_IDCANCEL);
}

void RcYesToAllDialog::OnYesToAll() {
    RcResourceGuard guard;
    if (m_answer) *m_answer = 2;
    EndDialog(WN_IDOK);
}
