// rwdialogedit.cpp - the create step of the widget library's dialog
// editors: a dialog control made from the editor's template.

#include "quarnfw/rwdialogedit.h"

#include "quarnfw/rfmodule.h"
#include "quarnfw/rfpropsheet.h"
#include "quarnfw/rfwindows.h"

RtStatus RfCreateDialogEditor(RcBaseWindow *widget, RcDialog *dialog, uint32_t templateId, WcWnd *parent,
                              const char *name) {
    constexpr uint16_t KIND_DIALOG_CONTROL = 14;
    if (!widget) {
        delete dialog;
        return 0x40000002u;
    }
    if (!dialog) return 0x40000006u;
    RcResourceGuard guard;
    widget->SetBaseType(KIND_DIALOG_CONTROL);
    dialog->SetInCreate(1);
    const bool made = dialog->Create(templateId, parent);
    dialog->SetInCreate(0);
    if (!made) {
        if (dialog->GetSafeHwnd()) dialog->DestroyWindow();
        delete dialog;
        return 0x40000002u;
    }
    dialog->SetWindowText(name ? name : "");
    widget->SetWindow(dialog);
    return 0;
}
