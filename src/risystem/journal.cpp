// The journal of kernel calls: its controls (journal file, flags, pointer
// prefix) and the default journal writer.
#include <stdio.h>
#include <string.h>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "sysint.h"

namespace {

struct JournalState {
    FILE *file;    // control 0x10005
    RtNat32 flags; // control 0x10006
    char *prefix;  // control 0x1000A, a copy owned here
};

JournalState journal;

} // namespace

extern "C" {

RtStatus RiSysJournalStart(void) { return RI_OK; }

RtStatus RiSysJournalEnd(void) {
    RiDeallocate(journal.prefix);
    journal = JournalState{};
    return RI_OK;
}

RtStatus RiSysJournalControlGet(RtControlId id, RtData *value) {
    memset(value, 0, sizeof *value);
    switch (id) {
    case RI_CONTROL_JOURNAL_FILE:
        value->type = RI_TYPE_GENERICPTR;
        value->u.ptr = journal.file;
        return RI_OK;
    case RI_CONTROL_JOURNAL_FLAGS:
        value->type = RI_TYPE_BITFIELD;
        value->u.n32 = journal.flags;
        return RI_OK;
    case RI_CONTROL_JOURNAL_PREFIX:
        value->type = RI_TYPE_STRING;
        value->u.str = journal.prefix ? journal.prefix : (char *)"";
        return RI_OK;
    default: return RI_NOTHING;
    }
}

RtStatus RiSysJournalControlSet(RtControlId id, const RtData *value) {
    switch (id) {
    case RI_CONTROL_JOURNAL_FILE: journal.file = (FILE *)value->u.ptr; return RI_OK;
    case RI_CONTROL_JOURNAL_FLAGS: journal.flags = value->u.n32; return RI_OK;
    case RI_CONTROL_JOURNAL_PREFIX: {
        // The prefix is copied: the caller keeps its own text.
        char *copy = nullptr;
        if (value->u.str) {
            size_t len = strlen(value->u.str);
            copy = (char *)RiAllocate(len + 1);
            if (!copy) return RI_ERR_NO_MEMORY;
            memcpy(copy, value->u.str, len + 1);
        }
        RiDeallocate(journal.prefix);
        journal.prefix = copy;
        return RI_OK;
    }
    default: return RI_NOTHING;
    }
}

RtStatus RiSysJournalDefaultWriter(const char *text) {
    if (!journal.file || !text) return RI_OK;
    fputs(text, journal.file);
    fflush(journal.file);
    return RI_OK;
}

} // extern "C"
