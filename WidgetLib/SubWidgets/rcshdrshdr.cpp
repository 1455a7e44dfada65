// rcshdrshdr.cpp - the shader row, its button and the button's drop zone.

#include "quarnfw/rcshdrshdr.h"

RcShdrShdrEdit::RcShdrShdrEdit(WnFont font) : RcStatic(font), m_rowFont(font) {}
RcShdrShdrEdit::~RcShdrShdrEdit() = default;
RtStatus RcShdrShdrEdit::Setup(unsigned *, RtEntity *, uint32_t, int, int, WnFont) { return 0x40000002; }
RtStatus RcShdrShdrEdit::Refresh() { return 0; }
RtStatus RcShdrShdrEdit::SetShader(RtEntity *) { return 0x40000002; }
void RcShdrShdrEdit::Layout() {}
WnResult RcShdrShdrEdit::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    return RcStatic::WindowProc(message, wParam, lParam);
}

RcShdrShdrButt::RcShdrShdrButt(RcShdrShdrEdit *owner, RtEntity *entity, uint16_t argument, WnFont font)
    : m_owner(owner), m_entity(entity), m_argument(argument), m_font(font) {}
RcShdrShdrButt::~RcShdrShdrButt() = default;
void RcShdrShdrButt::SetShaderClass(RtShaderClass) {}
void RcShdrShdrButt::ShowEmptyText(RtEntity *) {}
RtStatus RcShdrShdrButt::RFM_GenUserMsg(uint32_t, RtMessageValue, RtMessageValue, RtMessageValue) {
    return 0x40000002;
}
RtStatus RcShdrShdrButt::RFM_UpdateSelectEntity(RtEntityRef *, RtMessageValue) { return 0; }
RtStatus RcShdrShdrButt::RFM_UpdateSetEntity(RtEntityRef *, RtMessageValue) { return 0; }
RtStatus RcShdrShdrButt::RFM_UpdateOK() { return 0; }
RtStatus RcShdrShdrButt::RFM_UpdateCancel() { return 0; }
bool RcShdrShdrButt::OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) {
    return WcButton::OnChildNotify(message, wParam, lParam, result);
}
WnResult RcShdrShdrButt::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    return WcButton::WindowProc(message, wParam, lParam);
}

RcShdrShdrDZH::RcShdrShdrDZH(RcShdrShdrEdit *owner) : RcBaseWindow(11), m_owner(owner) {}
RcShdrShdrDZH::~RcShdrShdrDZH() = default;
RtStatus RcShdrShdrDZH::DZHDropEntity(RtEntity *entity, RtEntity *target, unsigned flags) {
    return RcWidgetDropZone::DZHDropEntity(entity, target, flags);
}
