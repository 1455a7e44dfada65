// rfregister.cpp - the kinds the framework knows from the start: the
// built-in widget kinds with the create functions that make their
// windows, the basic frame and the basic dialog.
//
// The entity views (tree, list, tree list, preview, explorer, drop zone,
// name field, button bar, text and image) are registered here under their
// kinds and names.

#include <cstdint>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfbuttons.h"
#include "quarnfw/rfcontrolbar.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfdialog.h"
#include "quarnfw/rfdropzone.h"
#include "quarnfw/rfframe.h"
#include "quarnfw/rflistctrl.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnamewidget.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfpreviewctl.h"
#include "quarnfw/rfpropsheet.h"
#include "quarnfw/rfregister.h"
#include "quarnfw/rftextimage.h"
#include "quarnfw/rftreectrl.h"
#include "quarnfw/rftreelist.h"
#include "quarnfw/rfwindows.h"

namespace {

constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus BAD_ARGUMENTS = 0x40000082;
constexpr RtStatus NO_CREATE_FUNCTION = 0x40000100;
constexpr int32_t NOTICE_BAD_ARGUMENT = 8021, NOTICE_NO_WIDGET_KIND = 8018;

struct Registration {
    uint16_t kind;
    int nameText;
    RcCreateObjectFunc create;
};

// In the order they are made.
const Registration WIDGET_KINDS[] = {
    {6, 8127, RfCreateTreeCtrl},                 // tree
    {5, 8128, RfCreateListCtrl},                 // list
    {10, 8129, RfCreateTreeList},                // tree list
    {7, 8130, RfCreatePreview},                  // preview
    {8, 8131, RfCreatePropertySheet},            // property sheet
    {9, 8132, RfCreatePropertyPage},             // property page
    {11, 8133, RfCreateControlWindow},           // control window
    {12, 8134, RfCreateContainerWindow},         // control-window container
    {13, 8135, RfCreatePropertyPageContainer},   // property-page container
    {14, 8136, RfCreateDialogControl},           // dialog
    {15, 8137, RfCreateEntityExplorer},          // explorer
    {16, 8138, RfCreateDropZone},                // drop zone
    {18, 8164, RfCreateNameWidget},              // name
    {19, 8166, RfCreateButtons},                 // buttons
    {20, 8167, RfCreateTextAndImage},            // text and image
    {21, 8169, RfCreateControlBar},              // control bar
};

int registerKind(uint32_t registry, uint16_t id, RcCreateObjectFunc create, int nameText) {
    RcApplication *app = RfApp();
    if (!app) return (int)REFUSED;
    WcString name;
    RfGetNotifyResourceString(nameText, name);   // empty when the catalogue has none
    return (int)app->RegisterObject(registry, id, create, (const char *)name);
}

}   // namespace

int RfWidgetRegister() {
    int result = 0;
    for (const Registration &r : WIDGET_KINDS) result |= registerKind(RC_KIND_WIDGET, r.kind, r.create, r.nameText);
    return result;
}

int RfFrameRegister() { return registerKind(RC_KIND_FRAME, 800, RfCreateFrameBasic, 8154); }

int RfDialogRegister() { return registerKind(RC_KIND_DIALOG, 600, RfCreateDialogBasic, 8155); }

uint32_t RfCreateWidgetBasic(unsigned short kind, RcWidget *widget, void *parent, const char *name, uint64_t style,
                             unsigned controlId) {
    RcResourceGuard guard;
    RcApplication *app = RfApp();
    if (!app) return BAD_ARGUMENTS;
    int argument = 0;
    if (!widget) argument = 2;
    else if (!parent) argument = 3;
    else if (widget->GetType() == kind) argument = 1;
    if (argument) {
        app->Notify(NOTICE_BAD_ARGUMENT, (uintptr_t)argument, (uintptr_t) "RfCreateWidgetBasic");
        return BAD_ARGUMENTS;
    }
    RcCreateObjectFunc create = app->GetCreateObjectFunc(RC_KIND_WIDGET, kind);
    if (!create) {
        app->Notify(NOTICE_NO_WIDGET_KIND, kind);
        return NO_CREATE_FUNCTION;
    }
    return create(widget, static_cast<WcWnd *>(parent), name, style, controlId);
}
