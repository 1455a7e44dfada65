// The page manager: one property page per widget handed in.

#include "quarnfw/rcexpagemgr.h"

#include "quarnfw/rfwindows.h"

namespace {

constexpr RtStatus PAGEMGR_REFUSED = 0x40000002u;
constexpr uint64_t PAGEMGR_CHILD_STYLE = 0x261;

// A creation counts only when it answered no failure and left a window.
bool pageMgrCreated(const RcBaseWindow *w, RtStatus status) { return !RI_STATUS_FAILED(status) && w->GetWindow(); }

}   // namespace

RcExPageManager::RcExPageManager() : RcBaseWindow(8) {}

RcExPageManager::~RcExPageManager() = default;

RtStatus RcExPageManager::AddPage(RcWidget *widget, RcString caption) {
    if (!widget || !GetWindow()) return PAGEMGR_REFUSED;
    auto *page = new RcWidgetPropertyPage;
    if (!page) return PAGEMGR_REFUSED;
    if (!pageMgrCreated(page, page->Create(GetWindow(), caption.c_str(), PAGEMGR_CHILD_STYLE))) {
        delete page;
        return PAGEMGR_REFUSED;
    }
    const RtStatus added = AddWidget(page);
    if (RI_STATUS_FAILED(added) || GetPageIndex(page) < 0) {
        // A page the sheet does not hold is ours to drop; one it holds goes
        // with the sheet.
        if (GetPageIndex(page) < 0)
            delete page;
        else
            page->EnableAutoDelete(1);
        return PAGEMGR_REFUSED;
    }
    if (RI_STATUS_FAILED(page->EnableAutoDelete(1))) return PAGEMGR_REFUSED;
    if (!pageMgrCreated(widget, widget->Create(page->GetWindow(), "", PAGEMGR_CHILD_STYLE))) return PAGEMGR_REFUSED;
    const RtStatus status = page->AddWidget(widget);
    widget->EnableAutoResize(1);
    widget->SetActive(1, 1);
    return status;
}
