// rcpropint.h - what the sheet, page, page-container and dialog-control
// windows share.
#ifndef QUARN_FW_RCPROPINT_H
#define QUARN_FW_RCPROPINT_H

#include <cstdint>

#include "quarnfw/rfmsg.h"
#include "wcpropsheet.h"

class RcWidget;

namespace rcprop {

constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NO_MEMORY = 0x40000006;

// The window is going: inside a framework dialog, frame or container
// (base kind 12 or 13) the parent is told (RFM_DestroyWidget) and removes
// the widget; otherwise the widget bound to the window is destroyed here.
void reportDestroy(WcWnd *window);
// The framework message to each direct child that receives framework
// messages, sent or (post non-zero) posted.
void toFrameworkChildren(WnWindow window, uint32_t id, RtMessageValue a, RtMessageValue b, int post);
// WM_COMMAND to each direct child.
void commandToChildren(WnWindow window, WnWParam wParam, WnLParam lParam);
// The bitmap (icon non-zero: the icon) resource appended to the image list
// of the tab control of the page's sheet and shown on the page's tab.
// Nothing when the page is in no sheet, the sheet has no tab control or the
// resource is missing; 0x40000006 when the image list cannot be made.
RtStatus setTabPicture(WcPropertyPage *page, uint32_t resource, int icon);
// A sheet or page widget goes while its window object was made but its
// window never was (or is gone): the widget lets go of the object and
// frees it, since no window end will.
void freeUnmadeWindow(RcWidget *widget);
// The text of message 8115 (or the empty text).
WcString sheetCaption();

}   // namespace rcprop

#endif
