// rcpropshared.cpp - what the sheet, page, page-container and
// dialog-control windows share: the report of a window that goes, messages
// to the children, and the pictures on a sheet's tabs.

#include "rcpropint.h"

#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfwindows.h"

namespace rcprop {

// Helpers for the property-sheet windows, called at different stages of a window's life. A window
// being destroyed climbs its ancestors to decide who clears its widget: a dialog, a frame or a
// widget of base type 12 or 13 above it means a message to the parent, otherwise the application
// does it directly. Two others walk direct child windows, and another puts a picture on a page's
// tab through the tab control's image list.
void reportDestroy(WcWnd *window) {
    RcApplication *app = RfApp();
    if (!app || !window || !window->m_hWnd) return;
    bool toParent = false;
    for (WnWindow a = WnGetParent(window->m_hWnd); a && !toParent; a = WnGetParent(a)) {
        WcWnd *o = WcWnd::FromHandlePermanent(a);
        if (!o) continue;
        if (app->DialogFromWinObject(o) || app->FrameFromWinObject(o)) toParent = true;
        else if (RcWidget *w = app->WidgetFromWinObject(o))
            toParent = w->GetBaseType() == 12 || w->GetBaseType() == 13;
    }
    // The window's address travels as the message value, so this must run while the object still
    // exists.
    if (toParent) RfSendGenMsgToParent(window, RFM_ID_DESTROYWIDGET, (RtMessageValue)window, 0, 0, 0);
    else app->DestroyWidgetOfWindow(window);
}

void toFrameworkChildren(WnWindow window, uint32_t id, RtMessageValue a, RtMessageValue b, int post) {
    if (!window) return;
    const WnWindow first = WnGetWindow(window, WN_GW_CHILD);
    for (WnWindow c = first; c; c = WnGetWindow(c, WN_GW_HWNDNEXT)) {
        WcWnd *o = WcWnd::FromHandlePermanent(c);
        // Only a receiver frees a posted block.
        if (o && dynamic_cast<RcMsgMap *>(o)) RfSendGenMsgToWindow(o, id, a, b, 0, post);
        // Ends the walk if the sibling chain leads back to the first child instead of to null.
        if (WnGetWindow(c, WN_GW_HWNDNEXT) == first) break;
    }
}

void commandToChildren(WnWindow window, WnWParam wParam, WnLParam lParam) {
    if (!window) return;
    const WnWindow first = WnGetWindow(window, WN_GW_CHILD);
    for (WnWindow c = first; c; c = WnGetWindow(c, WN_GW_HWNDNEXT)) {
        WnSendMessage(c, WN_WM_COMMAND, wParam, lParam);
        if (WnGetWindow(c, WN_GW_HWNDNEXT) == first) break;
    }
}

RtStatus setTabPicture(WcPropertyPage *page, uint32_t resource, int icon) {
    if (!page) return 0;
    WcPropertySheet *sheet = page->GetSheet();
    // Once the page has a window, its real parent decides the sheet; GetSheet serves only before
    // that.
    if (page->m_hWnd)
        sheet = dynamic_cast<WcPropertySheet *>(WcWnd::FromHandlePermanent(WnGetParent(page->m_hWnd)));
    const int index = sheet ? sheet->GetPageIndex(page) : -1;
    WnWindow tab = index >= 0 && sheet->m_hWnd ? (WnWindow)sheet->SendMessage(WC_PSM_GETTABCONTROL, 0, 0) : nullptr;
    if (!tab) return 0;
    const uintptr_t id = resource & 0xFFFF;
    WnBitmap image = nullptr, mask = nullptr;
    if (icon) {
        WnIcon i = WnLoadIcon(nullptr, id);
        WnIconInfo info{};
        // The icon's colour and mask bitmaps are copies that belong to the caller, hence the
        // deletes at the end.
        if (!i || !WnGetIconInfo(i, &info) || !info.colour) return 0;
        image = info.colour;
        mask = info.mask;
    } else {
        image = WnLoadBitmap(nullptr, id);
    }
    if (!image) return 0;
    RtStatus status = 0;
    auto list = reinterpret_cast<WnImageList>(WnSendMessage(tab, WN_TCM_GETIMAGELIST, 0, 0));
    if (!list) {
        WnSize size{};
        WnGetBitmapSize(image, &size);
        // The first picture fixes the size of the list for the whole tab control; later pictures
        // join the same list.
        list = WnImageList_Create(size.cx, size.cy, WN_ILC_COLOR24, 2, 2);
        if (list) WnSendMessage(tab, WN_TCM_SETIMAGELIST, 0, (WnLParam)list);
        else status = NO_MEMORY;
    }
    if (list) {
        const int added = WnImageList_Add(list, image, mask);
        if (added >= 0) {
            WnTcItem item{};
            item.mask = WN_TCIF_IMAGE;
            item.iImage = added;
            WnSendMessage(tab, WN_TCM_SETITEM, (WnWParam)index, (WnLParam)&item);
        }
    }
    WnDeleteObject(image);
    if (mask) WnDeleteObject(mask);
    return status;
}

// An object without a window gets no destroy message and so cannot delete itself. The application
// and the widget let go of it before the delete, so neither keeps a dangling pointer.
void freeUnmadeWindow(RcWidget *widget) {
    WcWnd *w = widget ? widget->GetWindow() : nullptr;
    if (!w || w->m_hWnd) return;
    if (RcApplication *app = RfApp()) app->WidgetWindowDestroyed(widget);
    widget->Reset();
    delete w;
}

WcString sheetCaption() {
    WcString text;
    RfGetNotifyResourceString(8115, text);
    return text;
}

}   // namespace rcprop
