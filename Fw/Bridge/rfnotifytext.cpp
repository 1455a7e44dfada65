// rfnotifytext.cpp - catalogue texts of the framework and the help-text
// placeholders.

#include <cstdio>

#include "quarn/risesman.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"

namespace {
constexpr RtStatus REFUSED = 0x40000002;
}

RtStatus RfGetNotifyResourceString(int id, WcString &text) {
    RcResourceGuard guard;
    text.Empty();
    RtGString found = RiMessageIdGetGString(id);
    if (!found) return REFUSED;
    text = (const char *)found;
    return 0;
}

const char *RfGetHelpString(unsigned id, int index) {
    // Per thread, so that texts asked for on two threads do not overwrite
    // each other while read.
    static thread_local char text[128];
    std::snprintf(text, sizeof text, "%s - (%u,%d)",
                  index >= 0 ? "This is a tooltip message."
                             : "This is an Online Help message or a shader argument desc ",
                  id, index);
    return text;
}

const char *RfGetWidgetHelpString(unsigned id, int controlId) { return RfGetHelpString(id, controlId - 50000); }

const char *RfGetShaderHelpString(unsigned short id) { return RfGetHelpString(id, -1); }
