// rcshdrbase.cpp - what the argument rows share: argument query and write,
// the numeric value channel with linked arguments, the row layout, labels
// and help tips.

#include "quarnfw/rcshdrsub.h"

RtStatus RcShdrQueryArgument(RtEntity *, uint16_t, RtData *) { return 0x40000002; }
RtStatus RcShdrQueryArgumentInfo(RtEntity *, uint16_t, uint32_t, RtData *) { return 0x40000002; }
RtStatus RcShdrWriteArgument(RtEntity *, uint16_t, const RtData *) { return 0x40000002; }
void RcShdrCancelRender() {}
void RcShdrNotifyWritten(WcWnd *, int) {}
void RcShdrAddHelpTip(WcWnd *, const char *) {}
void RcShdrRelayMouse(WcWnd *, uint32_t, WnWParam, WnLParam) {}
RcStatic *RcShdrCreateLabel(WcWnd *, unsigned *, const char *, uint16_t, WnFont) { return nullptr; }
void RcShdrPlaceInRow(WcWnd *, WcWnd *, double, double, int, int) {}

RcShdrEditBase::~RcShdrEditBase() = default;
RtStatus RcShdrEditBase::SetArgument(RtEntity *entity, uint16_t argument, uint16_t linked, uint32_t linkFlags) {
    m_entity = entity;
    m_argument = argument;
    m_linked = linked;
    m_linkFlags = linkFlags;
    return ReadValue();
}
RtStatus RcShdrEditBase::ReadValue() { return 0; }
RtStatus RcShdrEditBase::ApplyValue(int) { return 0; }

RcShaderResize::~RcShaderResize() = default;
RtStatus RcShaderResize::LayoutRow(int, int, WcWnd *, uint32_t, WcWnd *, uint32_t, WcWnd *, uint32_t) { return 0; }
