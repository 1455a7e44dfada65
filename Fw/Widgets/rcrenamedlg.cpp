// rcrenamedlg.cpp - the multiple-entity rename dialog: one find-and-replace
// over the names of several entities at once.
//
// The dialog stays open after each replacement so that the user can go on
// with another pair of texts; only its cancel button (or closing the
// window) ends it, and Enter in an edit box does nothing. A name the kernel
// takes is broadcast as changed, so that every view relabels the entity; a
// name the kernel refuses leaves that entity as it was.

#include <string>

#include "quarnfw/rfapp.h"
#include "quarnfw/rflistctrl.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"

namespace {

constexpr uint32_t TEMPLATE_RENAME = 571;

// Controls of the template.
enum : int {
    IDC_CANCEL = 50000, IDC_FIND_LABEL = 50001, IDC_REPLACE_LABEL = 50002, IDC_REPLACE_ALL = 50003,
    IDC_FIND = 50004, IDC_REPLACE = 50005
};

// Catalogue texts.
enum : int {
    TEXT_FIND_LABEL = 9245, TEXT_REPLACE_LABEL = 9246, TEXT_REPLACE_ALL = 9247, TEXT_CANCEL = 9248,
    TEXT_CAPTION = 9249
};

constexpr uint32_t VARIABLE_NAME = 0x8001u;
constexpr uint32_t CHANGE_NAME = 2;

void showText(WcWnd &dialog, int control, int id) {
    WcString text;
    RfGetNotifyResourceString(id, text);
    if (control == 0) dialog.SetWindowText(text);
    else WnSetDlgItemText(dialog.m_hWnd, control, text);
}

// Every occurrence of find in name replaced, left to right, in one pass
// (a replacement that contains the find text is not searched again).
// False when find does not occur.
bool replaceEvery(const std::string &name, const std::string &find, const std::string &replace, std::string &out) {
    out.clear();
    size_t from = 0;
    bool found = false;
    for (size_t at = name.find(find); at != std::string::npos; at = name.find(find, from)) {
        found = true;
        out.append(name, from, at - from);
        out += replace;
        from = at + find.size();
    }
    if (!found) return false;
    out.append(name, from, std::string::npos);
    return true;
}

}   // namespace

RcMultipleEntityRenameDlg::RcMultipleEntityRenameDlg(RtEntityRef *list, WcWnd *parent)
    : WcDialog(TEMPLATE_RENAME, parent), m_list(list) {}

RcMultipleEntityRenameDlg::~RcMultipleEntityRenameDlg() = default;

void RcMultipleEntityRenameDlg::DoDataExchange(WcDataExchange *exchange) {
    WcDDX_Text(exchange, IDC_REPLACE, m_replace);
    WcDDX_Text(exchange, IDC_FIND, m_find);
}

bool RcMultipleEntityRenameDlg::OnInitDialog() {
    RcResourceGuard guard;
    WcDialog::OnInitDialog();
    showText(*this, 0, TEXT_CAPTION);
    showText(*this, IDC_FIND_LABEL, TEXT_FIND_LABEL);
    showText(*this, IDC_REPLACE_LABEL, TEXT_REPLACE_LABEL);
    showText(*this, IDC_REPLACE_ALL, TEXT_REPLACE_ALL);
    showText(*this, IDC_CANCEL, TEXT_CANCEL);
    return true;
}

// Enter in an edit box must not end the dialog.
void RcMultipleEntityRenameDlg::OnOK() {}

bool RcMultipleEntityRenameDlg::OnCommand(WnWParam wParam, WnLParam lParam) {
    const int id = (int)WN_LOWORD(wParam);
    const int code = (int)WN_HIWORD(wParam);
    if (code == WN_BN_CLICKED && id == IDC_REPLACE_ALL) {
        ReplaceAll();
        return true;
    }
    if (code == WN_BN_CLICKED && id == IDC_CANCEL) {
        OnCancel();
        return true;
    }
    return WcDialog::OnCommand(wParam, lParam);
}

int RcMultipleEntityRenameDlg::ReplaceAll() {
    RcResourceGuard guard;
    // The texts as typed; without a window the members are used as they are.
    if (m_hWnd && !UpdateData(true)) return 0;
    const std::string find = m_find.GetString() ? m_find.GetString() : "";
    const std::string replace = m_replace.GetString() ? m_replace.GetString() : "";
    // An empty find text occurs nowhere worth replacing: no name changes.
    if (find.empty()) return 0;

    RcApplication *app = RfApp();
    int changed = 0;
    for (RtEntityRef *r = m_list; r; r = r->next) {
        if (!r->entity) continue;
        RtData name{};
        if (RI_STATUS_FAILED(RiEntityGetVariable(r->entity, VARIABLE_NAME, &name)) || !name.u.str) continue;
        const std::string old = name.u.str;
        RiGStringDestroy(name.u.str);
        std::string renamed;
        if (!replaceEvery(old, find, replace, renamed)) continue;
        RtData value{};
        value.type = RI_TYPE_STRING;
        value.u.str = renamed.data();
        // The kernel's own notice of the write is held back, so that each
        // new name reaches the views exactly once, from here; a name the
        // kernel refuses leaves the entity as it was and tells nobody.
        const int held = app ? app->GetMetrics(RC_METRIC_NO_ENTITY_CHANGED) : 0;
        if (app) app->SetMetrics(RC_METRIC_NO_ENTITY_CHANGED, held + 1);
        const RtStatus written = RiEntitySetVariable(r->entity, VARIABLE_NAME, &value);
        if (app) app->SetMetrics(RC_METRIC_NO_ENTITY_CHANGED, held);
        if (RI_STATUS_FAILED(written)) continue;
        ++changed;
        if (app) app->EntityChanged(r->entity, CHANGE_NAME);
    }
    return changed;
}

intptr_t RfEntityRenameMultiple(RtEntityRef *list, WcWnd *parent) {
    RcResourceGuard guard;
    RcMultipleEntityRenameDlg dialog(list, parent);
    return dialog.DoModal();
}
