// rcshdreditor.cpp - the shader editor (kind 51) and the texture-space
// editor (kind 62).

#include "quarnfw/rcshdreditor.h"

RtStatus RfCreateShaderEditor(RcBaseWindow *, WcWnd *, const char *, uint64_t, uint32_t) { return 0x40000002; }
RtStatus RfCreateTexSpEditor(RcBaseWindow *, WcWnd *, const char *, uint64_t, uint32_t) { return 0x40000002; }
int RfShaderEditorIs2DTextureSpace(WcWnd *) { return 0; }
