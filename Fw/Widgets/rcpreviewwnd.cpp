// rcpreviewwnd.cpp - the preview engine: a private session view rendered
// into the preview control's window, its cameras, output size, mouse
// gestures and repaints.

#include "quarnfw/rfpreviewctl.h"

RcPreviewWindow *RcPreviewWindow::Create(RcRenderer *renderer, WcWnd *window, RtDriver *driver) {
    auto *engine = new RcPreviewWindow;
    if (!engine) return nullptr;
    engine->m_renderer = renderer;
    engine->m_window = window;
    engine->m_driver = driver;
    return engine;
}
void RcPreviewWindow::Destroy() {}
RcPreviewWindow::~RcPreviewWindow() = default;
RtStatus RcPreviewWindow::InitialiseViews() { return 0; }
RtStatus RcPreviewWindow::CreateSessionView() { return 0x40000006; }
void RcPreviewWindow::SetSessionView(RtEntity *) {}
void RcPreviewWindow::ForgetOwnSessionView() { m_ownSessionView = nullptr; }
RtStatus RcPreviewWindow::SetPreviewObject(uint32_t object, int) {
    m_object = object;
    return 0;
}
RtStatus RcPreviewWindow::Update(uint32_t) { return 0; }
int RcPreviewWindow::Paint(int) { return 0; }
RtStatus RcPreviewWindow::SetViewSize() { return 0; }
void RcPreviewWindow::SetMouseAction(uint32_t action) { m_plainAction = action; }
uint32_t RcPreviewWindow::MouseModeOfAction(uint32_t) { return 1; }
void RcPreviewWindow::SetSize(int, int, int, int) {}
void RcPreviewWindow::SetPercentageSize(int, int, int) {}
void RcPreviewWindow::SetAspectRatio(double, int) {}
uint32_t RcPreviewWindow::GetSessionViewStyle() const { return 0; }
RtStatus RcPreviewWindow::SetSessionViewStyle(uint32_t) { return 0; }
void RcPreviewWindow::UseModelView(int on) { m_useModelView = on; }
RtStatus RcPreviewWindow::SetUpdateMethod(int method) {
    m_updateMethod = method;
    return 0;
}
void RcPreviewWindow::RefreshUpdateMethod() {}
void RcPreviewWindow::OnLButtonDown(int, int) {}
void RcPreviewWindow::OnMouseMove(int, int) {}
int RcPreviewWindow::OnLButtonUp(int, int, int) { return 0; }
void RcPreviewWindow::OnRButtonDown(int, int) {}
void RcPreviewWindow::OnRButtonUp(int, int) {}
void RcPreviewWindow::OnKeyDown(unsigned) {}
void RcPreviewWindow::OnTimer(uintptr_t) {}
