// rcrenamedlg.cpp - the multiple-entity rename dialog: one find-and-replace over the names of several entities.
// (stub: filled in by its owner)

#include "quarnfw/rflistctrl.h"

RcMultipleEntityRenameDlg::RcMultipleEntityRenameDlg(RtEntityRef *list, WcWnd *parent) : WcDialog(571, parent), m_list(list) {}
RcMultipleEntityRenameDlg::~RcMultipleEntityRenameDlg() {}
int RcMultipleEntityRenameDlg::ReplaceAll() { return 0; }
void RcMultipleEntityRenameDlg::DoDataExchange(WcDataExchange *) {}
bool RcMultipleEntityRenameDlg::OnInitDialog() { return WcDialog::OnInitDialog(); }
void RcMultipleEntityRenameDlg::OnOK() {}
bool RcMultipleEntityRenameDlg::OnCommand(WnWParam wParam, WnLParam lParam) { return WcDialog::OnCommand(wParam, lParam); }
intptr_t RfEntityRenameMultiple(RtEntityRef *, WcWnd *) { return -1; }
