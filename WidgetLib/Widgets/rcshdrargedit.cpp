// rcshdrargedit.cpp - the argument editors (kinds 67, 68 and 63).

#include "quarnfw/rcshdrargs.h"

RtStatus RfCreateShaderArgEditor(RcBaseWindow *, WcWnd *, const char *, uint64_t, uint32_t) { return 0x40000002; }
RtStatus RfCreateShaderArgMaterialEditor(RcBaseWindow *, WcWnd *, const char *, uint64_t, uint32_t) {
    return 0x40000002;
}
RtStatus RfCreateTexSpShdrArgEditor(RcBaseWindow *, WcWnd *, const char *, uint64_t, uint32_t) { return 0x40000002; }
