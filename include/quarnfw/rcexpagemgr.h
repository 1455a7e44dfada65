/*
 * rcexpagemgr.h - the page manager: a property sheet whose pages each hold
 * one ready-made widget.
 *
 * The caller creates the page manager like any widget, then hands it
 * widgets with their captions: each AddPage makes a property page (made
 * auto-delete, so that it goes with the sheet's window), creates the widget
 * inside it and lets the widget follow the page's size. Pages appear in the
 * order of the calls. The widgets stay the caller's objects; only their
 * windows go with the sheet.
 *
 * User-interface thread only.
 */
#ifndef QUARN_RCEXPAGEMGR_H
#define QUARN_RCEXPAGEMGR_H

#include "quarnfw/rfpropsheet.h"
#include "quarnfw/rfvalues.h"

class RC_API RcExPageManager : public RcWidgetPropertySheet {
public:
    RC_KERNEL_ALLOCATION
    RcExPageManager();
    // The sheet's window and pages cannot be shared by two objects.
    RcExPageManager(const RcExPageManager &) = delete;
    RcExPageManager &operator=(const RcExPageManager &) = delete;
    ~RcExPageManager() override;

    // One page titled with the caption holding the widget, created in the
    // page with an empty name and the style 0x261, auto-resized and
    // activated. The widget's addition to the page is the answer;
    // 0x40000002 for a null widget, a page manager without window, or when
    // the page or the widget could not be made (the pages added so far
    // stay; a page whose widget failed stays empty).
    RtStatus AddPage(RcWidget *widget, RcString caption);
};

#endif
