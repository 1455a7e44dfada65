// The widget the application's registry stand-in answers for a registered
// window: an object of no framework class. This file sees none of the
// framework's headers, so that classes of the framework's widget names
// give the program the type information its casts refer to (the widget
// classes themselves are not built here); a cast of this object to any of
// them finds nothing, so no widget member is ever reached through it.
#include "fw_standins.h"

class RcBaseWindow {
public:
    virtual ~RcBaseWindow();
    // Forwarded queries of control windows (none here: no widget answers).
    RtStatus GetValue(uint32_t id, RtData *value) const;
    RtStatus GetControl(uint32_t id, void **control) const;
};
RcBaseWindow::~RcBaseWindow() = default;
RtStatus RcBaseWindow::GetValue(uint32_t, RtData *) const { return 2; }
RtStatus RcBaseWindow::GetControl(uint32_t, void **) const { return 2; }

class RcWidget {
public:
    virtual ~RcWidget();
};
RcWidget::~RcWidget() = default;

class RcWidgetCWnd {
public:
    virtual ~RcWidgetCWnd();
};
RcWidgetCWnd::~RcWidgetCWnd() = default;

class RcWidgetPreview {
public:
    virtual ~RcWidgetPreview();
};
RcWidgetPreview::~RcWidgetPreview() = default;

namespace {
// Of a class of its own: none of the names above.
class FwpRegisteredWidget {
public:
    virtual ~FwpRegisteredWidget() = default;
};
}   // namespace

void *FwPreviewStandInWidget() {
    static FwpRegisteredWidget widget;
    return &widget;
}
