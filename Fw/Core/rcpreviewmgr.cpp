// rcpreviewmgr.cpp - the preview manager: the one floating frame with the
// shared preview widget, made when first asked for and made anew for
// another parent or when what it kept has gone.

#include "quarnfw/rfappwnd.h"
#include "quarnfw/rfpreview.h"

#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfwindows.h"

namespace {
}   // namespace

RcPreviewManager::RcPreviewManager() = default;

RcPreviewManager::~RcPreviewManager() {
    RcResourceGuard guard;
    RcApplication *app = RfApp();
    if (!app) return;
    // Each destruction comes back here and clears its slot.
    if (m_widget) app->DestroyWidget(m_widget);
    if (m_frame) app->DestroyFrame(m_frame);
    m_widget = nullptr;
    m_frame = nullptr;
    m_preview = nullptr;
}

RcFrameWindow *RcPreviewManager::GetPreviewFrame(RcWidgetPreview **preview, WcWnd *parent) {
    RcResourceGuard guard;
    if (preview) *preview = nullptr;
    RcApplication *app = RfApp();
    if (!app) return nullptr;
    const WnWindow parentHandle = parent ? parent->m_hWnd : nullptr;
    // A frame under another parent, or one whose preview widget went alone,
    // is replaced.
    if (m_frame && (m_parent != parentHandle || !m_preview)) {
        app->DestroyFrame(m_frame);
        // A frame the application did not know of is only forgotten.
        m_frame = nullptr;
        m_preview = nullptr;
    }
    if (m_frame) {
        if (preview) *preview = m_preview;
        return m_frame;
    }
    // Both objects are deleted by the application when their windows go.
    auto *frame = new RcFrameWindow(FRAME_KIND);
    if (!frame) return nullptr;
    RtStatus st = frame->Create(parent, "", FRAME_STYLE);
    if (RI_STATUS_FAILED(st) || !frame->GetWindow()) {
        delete frame;
        return nullptr;
    }
    auto *widget = new RcWidgetPreview;
    if (widget) widget->SetType(m_previewKind);
    st = widget ? widget->Create(frame->GetWindow(), "", PREVIEW_STYLE) : 0x40000006;
    if (widget && (RI_STATUS_FAILED(st) || !widget->GetWindow())) {
        delete widget;
        widget = nullptr;
    }
    if (!widget || RI_STATUS_FAILED(frame->AddWidget(widget, nullptr, 0, 1, 0.0))) {
        // The frame takes a widget it holds with it.
        app->DestroyFrame(frame);
        return nullptr;
    }
    m_frame = frame;
    m_parent = parentHandle;
    m_preview = widget;
    widget->FitToWindow(1);
    frame->MoveWindow(0, 0, 0, 0, 1);
    if (preview) *preview = widget;
    frame->SetActive(1, 0);
    return frame;
}

int RcPreviewManager::OnFrameDestroyed(RcFrameWindow *frame) {
    if (frame && frame == m_frame) {
        m_frame = nullptr;
        // The preview widget goes with its frame.
        m_preview = nullptr;
    }
    return 0;
}

int RcPreviewManager::OnWidgetDestroyed(RcWidget *widget) {
    if (!widget) return 0;
    if (widget == m_widget) m_widget = nullptr;
    if (widget == m_preview) m_preview = nullptr;
    return 0;
}
