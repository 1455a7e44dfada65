// The date controls' internal interface: what the month calendar and the
// date-and-time picker (ctl/datetime.cpp) ask of their Qt widgets
// (qt/qtdatetime.cpp). Every function here runs on the GUI thread (callers
// go through guiCall) and does nothing when the window has no widget.
#ifndef QUARN_PLATFORM_WIN_CTL_DATETIMEINT_H
#define QUARN_PLATFORM_WIN_CTL_DATETIMEINT_H

#include "quarnwin.h"

namespace wn {

// What a date control holds and shows.
struct DateCtlView {
    bool calendar = true;     // a month calendar; else a picker
    uint32_t style = 0;       // the window's style (a picker's format)
    bool hasValue = true;     // a picker with DTS_SHOWNONE may hold none
    WnSystemTime value{};     // the day (and for a picker the time)
};

// Builds (or rebuilds) the control's widget and shows the view.
void qtDateSync(WnWindow window, const DateCtlView &view);
// Replays an input message into the widget and reads what it shows back
// into value (date and time fields only). False without a widget.
bool qtDateReplay(WnWindow window, const DateCtlView &view, uint32_t message, WnWParam wParam, WnLParam lParam,
                  WnSystemTime *value);
// Forgets the widget of a control that goes away.
void qtDateForget(WnWindow window);

}   // namespace wn

#endif
