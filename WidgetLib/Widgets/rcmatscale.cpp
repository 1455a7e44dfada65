// rcmatscale.cpp - the material scale (kind 79).

#include "quarnfw/rcmatscale.h"

RtStatus RfCreateMaterialScale(RcBaseWindow *, WcWnd *, const char *, uint64_t, uint32_t) { return 0x40000002; }
