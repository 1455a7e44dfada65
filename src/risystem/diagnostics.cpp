// Numbered diagnostics: the open diagnostic and its typed arguments, the line
// formatter (message-file form and raw form), the message-file lookup, the
// default diagnostic callback and the line writers.
//
// A diagnostic is built by RiDiagnosticBegin, the argument calls and
// RiDiagnosticEnd, which hands it to the diagnostic callback (system slot
// 0x10000). The default callback formats one line into a 512-byte buffer and
// gives it to the line writer: the diagnostics file when one is set, else the
// current output driver's text output.

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "quarn/risysthread.h"
#include "sysint.h"

namespace {

// Bounds both a formatted line and a line read from the message file, terminator included, so at
// most 511 characters of either are kept.
constexpr RtNat32 LINE_SIZE = 512;
constexpr RtControlId DRIVER_TEXT_OUTPUT = 0x1A0017u;
constexpr RtInt32 DIAG_LINES_LOST = 442;

typedef RtStatus (*TextOutput)(const char *text);

// The module's one shared record. It holds the output settings and also the single diagnostic
// being built, so a new RiDiagnosticBegin reuses the same argument slots.
struct DiagState {
    FILE *messageFile;
    // Set when a message file is assigned; the next RiDiagnosticFormat then tests the file once
    // and clears the flag, so the test is not repeated for each diagnostic.
    bool messageFileNew;
    bool messageFileUsable;
    // While this is set it takes precedence over the driver's text output.
    FILE *diagnosticsFile;
    RtNat32 severityMask;
    char *lineBuffer;   // reading the message file
    char *outputBuffer; // the default callback's line
    TextOutput writer;  // the driver's text output, or null for the built-in writer
    bool pending;       // a line was dropped for want of a writer
    RtRecursiveLock *lock;
    // The open diagnostic.
    bool open;
    // True while the open diagnostic holds the lock, so that RiDiagnosticEnd releases it exactly
    // when RiDiagnosticBegin took it.
    bool locked;
    RtStatus status;
    RtInt32 number;
    RtModuleId module;
    RtInt32 argCount;
    RtData args[RI_DIAGNOSTIC_MAX_ARGS];
};

// Null before RiSysDiagSetup and after RiSysDiagEnd. The public calls test it, so building a
// diagnostic outside that span does nothing.
DiagState *diag;

// ---- Bounded output --------------------------------------------------------

// Appends whole pieces to a buffer; once a piece does not fit (with room for
// the terminator) nothing more is written.
struct LineOut {
    char *buf;
    RtNat32 size;
    RtNat32 used;
    // Sticky: without it a short piece could still slip in after a longer one was dropped, leaving
    // a gap in the middle of the line.
    bool full;

    void piece(const char *text, size_t len) {
        if (full) return;
        // The extra 1 is the terminator. With size 512 and used 505, a piece of 6 characters just
        // fits (512), while one of 7 needs 513 and is dropped whole.
        if (used + len + 1 > size) {
            full = true;
            return;
        }
        memcpy(buf + used, text, len);
        used += (RtNat32)len;
        buf[used] = '\0';
    }
    void piece(const char *text) { piece(text, strlen(text)); }
    template <typename... A> void format(const char *fmt, A... args) {
        char tmp[LINE_SIZE];
        int n = snprintf(tmp, sizeof tmp, fmt, args...);
        if (n < 0) return;
        // snprintf returns the length it wanted to write, so a result of 512 or more was cut in
        // tmp. It counts as a piece that does not fit rather than being added in part.
        if ((size_t)n >= sizeof tmp) {
            full = true;
            return;
        }
        piece(tmp, (size_t)n);
    }
};

// ---- Message file ----------------------------------------------------------

// Finds message `number`; copies its text (with its line end) into out.
bool lookupMessage(FILE *file, RtInt32 number, char *out, size_t outSize) {
    // Only digits are compared below, so a negative number could not match a line.
    if (!file || number < 0) return false;
    char digits[16];
    snprintf(digits, sizeof digits, "%d", number);
    size_t ndigits = strlen(digits);
    // Each lookup scans from the top, so the file needs no order and the first line with the
    // number wins. This moves the stream's position, which matters to anyone else reading it.
    rewind(file);
    char line[LINE_SIZE];
    while (fgets(line, sizeof line, file)) {
        size_t len = strlen(line);
        if (len > 0 && line[len - 1] != '\n' && !feof(file)) {
            // A line longer than the buffer: its text is cut here and the rest
            // of the physical line is skipped, never read as a line of its own.
            int c;
            while ((c = fgetc(file)) != EOF && c != '\n') {
            }
            if (len + 1 < sizeof line) {
                line[len++] = '\n';
                line[len] = '\0';
            }
        }
        // Text-mode reading: a carriage return before the line feed goes.
        if (len >= 2 && line[len - 2] == '\r' && line[len - 1] == '\n') {
            line[len - 2] = '\n';
            line[--len] = '\0';
        }
        const char *p = line;
        while (*p == '0') p++;
        // Leading zeros are skipped before comparing: for number 42 the line "0042 text" leaves
        // "42", which equals digits. A line numbered "000" leaves no digits, so zero is recognised
        // by zeros having been skipped.
        const char *start = p;
        while (isdigit((unsigned char)*p)) p++;
        size_t n = (size_t)(p - start);
        bool match;
        if (n == 0)
            match = (number == 0 && p > line); // "0", "00" ...
        else
            match = (n == ndigits && memcmp(start, digits, n) == 0);
        if (!match || isdigit((unsigned char)*p)) continue;
        if (p == line) continue; // no number at all
        while (*p == ' ' || *p == '\t') p++;
        snprintf(out, outSize, "%s", p);
        return true;
    }
    return false;
}

// Accepts a message file only if all the listed numbers are found in it; otherwise the raw form is
// used for every diagnostic. scratch must hold LINE_SIZE bytes and is overwritten.
bool messageFileUsable(char *scratch) {
    static const RtInt32 required[] = {1, 2, 3, 5};
    for (RtInt32 n : required)
        if (!lookupMessage(diag->messageFile, n, scratch, LINE_SIZE)) return false;
    return true;
}

// Widths are minimums: longer text is written uncut. Padding goes out one character at a time, so
// when the buffer fills up a part of it may remain.
void padded(LineOut &out, const char *text, int width, bool left, char pad) {
    int len = (int)strlen(text);
    if (left) {
        out.piece(text);
        for (int i = len; i < width; i++) out.piece(&pad, 1);
    } else {
        for (int i = len; i < width; i++) out.piece(&pad, 1);
        out.piece(text);
    }
}

// Expands placeholders and escapes of a message text.
void expandText(LineOut &out, const char *text, RtInt32 argCount, const RtData *args) {
    // Index of the argument for the next placeholder; arguments are used strictly in order, as the
    // text cannot name a position.
    RtInt32 next = 0;
    for (const char *p = text; *p;) {
        if (*p == '\\') {
            char c = p[1];
            // A lone backslash at the end has nothing to escape, and stepping two characters on
            // would pass the terminator.
            if (c == '\0') break;
            const char *mapped = nullptr;
            switch (c) {
            case '"': mapped = "\""; break;
            case '\'': mapped = "'"; break;
            case '?': mapped = "?"; break;
            case '\\': mapped = "\\"; break;
            case 'b': mapped = "\b"; break;
            case 'f': mapped = "\f"; break;
            case 'n': mapped = "\n"; break;
            case 'r': mapped = "\r"; break;
            case 't': mapped = "\t"; break;
            case 'v': mapped = "\v"; break;
            default: break;
            }
            // An unknown escape is left out altogether, backslash and letter both.
            if (mapped) out.piece(mapped, 1);
            p += 2;
            continue;
        }
        if (*p != '%') {
            out.piece(p, 1);
            p++;
            continue;
        }
        // A placeholder.
        if (p[1] == '\0') break;
        if (next >= argCount) {
            out.piece("?");
            p += 2;
            continue;
        }
        const char *q = p + 1;
        bool zero = false;
        if (*q == '0') {
            zero = true;
            q++;
        }
        // The width is bounded while it is read: a line never holds more than
        // LINE_SIZE characters, and a longer run of digits would overflow.
        int width = 0;
        while (isdigit((unsigned char)*q)) {
            width = width * 10 + (*q++ - '0');
            if (width > (int)LINE_SIZE) width = (int)LINE_SIZE;
        }
        const RtData &a = args[next];
        char tmp[64];
        switch (*q) {
        case 'd':
        case 'u':
        case 'x':
            snprintf(tmp, sizeof tmp, *q == 'd' ? "%d" : *q == 'u' ? "%u" : "%x", a.u.n32);
            // Numbers are set to the right: 42 gives "00042" for %05d and three spaces before "42"
            // for %5d.
            padded(out, tmp, width, false, zero ? '0' : ' ');
            next++;
            break;
        case 'f':
        case 'g':
            snprintf(tmp, sizeof tmp, "%.15g", a.u.d);
            out.piece(tmp);
            next++;
            break;
        case 'p':
            RiSysFormatPointer(tmp, sizeof tmp, a.u.ptr);
            out.piece(tmp);
            next++;
            break;
        case 's':
            // The type is checked because the union member is followed as a pointer; an argument
            // of another type shows as "?" instead. Strings are set to the left, so "abc" under
            // %5s gets two spaces after it.
            if (a.type != RI_TYPE_STRING)
                padded(out, "?", width, true, ' ');
            else
                padded(out, a.u.str ? a.u.str : "<null string>", width, true, ' ');
            next++;
            break;
        default:
            break; // produces nothing, consumes no argument
        }
        // The text ended inside a placeholder; q + 1 would lie beyond the terminator.
        if (*q == '\0') break;
        p = q + 1;
    }
}

// Needs no message file: it prints severity, module, number and the arguments by their own types.
// Module 1, code 7 and one integer argument 3 end in "Module 1, diagnostic code 7 [ 3 ]".
void rawForm(LineOut &out, RtStatus status, RtInt32 number, RtModuleId module, RtInt32 argCount,
             const RtData *args) {
    // The first matching bit decides, so a status with both error and warning bits is labelled an
    // error.
    const char *word = (status & RI_SEVERITY_ERROR)     ? "ERROR: "
                       : (status & RI_SEVERITY_WARNING) ? "WARNING: "
                       : (status & RI_SEVERITY_INFO)    ? "INFO: "
                       : (status & RI_SEVERITY_DEBUG)   ? "DEBUG: "
                                                        : "<UNKNOWN>: ";
    out.piece(word);
    out.piece(" Module ");
    out.format("%d", (int)module);
    out.piece(", diagnostic code ");
    out.format("%d", number);
    if (argCount <= 0) {
        out.piece("\n");
        return;
    }
    out.piece(" [");
    for (RtInt32 i = 0; i < argCount; i++) {
        const RtData &a = args[i];
        switch (a.type) {
        case RI_TYPE_INT32: out.format(" %d", a.u.i32); break;
        case RI_TYPE_NAT32: out.format(" %u", a.u.n32); break;
        case RI_TYPE_FLOAT: out.format("%.15g", a.u.d); break;
        case RI_TYPE_DOUBLE: out.format(" %.15g", a.u.d); break;
        case RI_TYPE_STRING: {
            const char *s = a.u.str ? a.u.str : "";
            size_t len = strlen(s);
            // Long strings are split because piece drops whatever does not fit as a whole. 600
            // characters come out as two quoted pieces of 508 and 92; the first piece shorter than
            // 508 ends the loop.
            for (size_t at = 0;; at += 508) {
                size_t n = len - at < 508 ? len - at : 508;
                out.piece(" \"");
                out.piece(s + at, n);
                out.piece("\"");
                if (n < 508) break;
            }
            break;
        }
        case RI_TYPE_GENERICPTR: {
            char tmp[40];
            RiSysFormatPointer(tmp, sizeof tmp, a.u.ptr);
            out.piece(" ");
            out.piece(tmp);
            break;
        }
        default: out.piece(" ?"); break;
        }
    }
    out.piece(" ]\n");
}

// ---- Writers ---------------------------------------------------------------

TextOutput driverTextOutput() { return (TextOutput)RiCallBackGet(DRIVER_TEXT_OUTPUT); }

// Reads the slot for each diagnostic, so a replaced callback takes effect at once. With an empty
// slot the diagnostic is dropped.
void deliver(RtStatus status, RtInt32 number, RtModuleId module, RtInt32 argCount, const RtData *args) {
    RtDiagnosticCallBack cb = (RtDiagnosticCallBack)RiSysCallBackSlot(RI_CALLBACK_DIAGNOSTIC);
    if (cb) cb(status, number, module, argCount, args);
}

void builtInWrite(const char *line) {
    if (diag->diagnosticsFile) {
        fputs(line, diag->diagnosticsFile);
        // Flushed line by line so that the last diagnostic has left the stream's buffer even if
        // the program stops right after it.
        fflush(diag->diagnosticsFile);
        return;
    }
    TextOutput out = driverTextOutput();
    if (!out) {
        // The line itself is not kept; the flag only lets the loss be reported once a driver
        // offers text output.
        diag->pending = true;
        return;
    }
    // Stored before the warning below is delivered, so that the warning, if the default callback
    // handles it, goes straight to the writer.
    diag->writer = out;
    out(line);
    if (diag->pending) {
        // Cleared before delivering, otherwise a nested pass through here would report the loss
        // again.
        diag->pending = false;
        bool lock = RiSysThreadsExist() && diag->lock;
        // This warning bypasses RiDiagnosticBegin and so takes the lock itself. The lock is
        // recursive, as the calling thread may already hold it from the diagnostic whose line is
        // being written.
        if (lock) RiThreadLockRecursive(diag->lock);
        // Must follow out(line): the default callback formats this warning into the same
        // outputBuffer that line points to when it calls here.
        deliver(RI_SEVERITY_WARNING, DIAG_LINES_LOST, RI_MODULE_SYSTEM, 0, nullptr);
        if (lock) RiThreadUnlockRecursive(diag->lock);
    }
}

void writeLine(const char *line) {
    // The cached writer is the short path. builtInWrite handles the diagnostics file and the case
    // where no driver output has been found yet, which it looks up again for each line.
    if (diag->writer && !diag->diagnosticsFile)
        diag->writer(line);
    else
        builtInWrite(line);
}

} // namespace

extern "C" {

RtStatus RiSysDiagSetup(void) {
    // A repeated set-up keeps the existing state and settings.
    if (diag) return RI_OK;
    diag = (DiagState *)RiAllocate(sizeof(DiagState));
    if (!diag) return RI_ERR_ALLOC;
    // RiSysDiagEnd relies on these zeros when a later allocation fails, as it looks at every
    // pointer in the record.
    memset(diag, 0, sizeof *diag);
    diag->lineBuffer = (char *)RiAllocate(LINE_SIZE);
    diag->outputBuffer = (char *)RiAllocate(LINE_SIZE);
    diag->lock = RiThreadLockRecursiveCreate();
    // The lock is not required: a null one is tolerated, and the code that locks tests for it.
    if (!diag->lineBuffer || !diag->outputBuffer) {
        RiSysDiagEnd();
        return RI_ERR_ALLOC;
    }
    diag->severityMask = RI_SEVERITY_ALL;
    RiSysDiagChooseWriter();
    return RI_OK;
}

// Frees the record and its buffers but does not close the message or diagnostics file; both
// streams remain the caller's.
void RiSysDiagEnd(void) {
    if (!diag) return;
    RiDeallocate(diag->lineBuffer);
    RiDeallocate(diag->outputBuffer);
    if (diag->lock) RiThreadLockRecursiveDestroy(diag->lock);
    RiDeallocate(diag);
    diag = nullptr;
}

// Refreshes the cached writer. Once a writer is cached, a different driver's text output is not
// picked up until this runs again.
RtStatus RiSysDiagChooseWriter(void) {
    if (!diag) return RI_OK;
    diag->writer = diag->diagnosticsFile ? nullptr : driverTextOutput();
    return RI_OK;
}

RtStatus RiSysDiagControlSet(RtControlId id, const RtData *value) {
    if (!diag) return RI_NOTHING;
    switch (id) {
    case RI_CONTROL_MESSAGE_FILE:
        diag->messageFile = (FILE *)value->u.ptr;
        // The file is not read here; RiDiagnosticFormat tests it on first use. Assigning a null
        // file therefore switches back to the raw form.
        diag->messageFileNew = true;
        diag->messageFileUsable = false;
        return RI_OK;
    case RI_CONTROL_DIAGNOSTICS_FILE:
        diag->diagnosticsFile = (FILE *)value->u.ptr;
        return RiSysDiagChooseWriter();
    case RI_CONTROL_SEVERITY_MASK:
        diag->severityMask = value->u.n32;
        return RI_OK;
    default:
        return RI_NOTHING;
    }
}

RtStatus RiSysDiagControlGet(RtControlId id, RtData *value) {
    if (!diag) return RI_NOTHING;
    // Done before the id is known, so value is zeroed even when RI_NOTHING is returned for an
    // unknown id.
    memset(value, 0, sizeof *value);
    switch (id) {
    case RI_CONTROL_MESSAGE_FILE:
        value->type = RI_TYPE_GENERICPTR;
        value->u.ptr = diag->messageFile;
        return RI_OK;
    case RI_CONTROL_DIAGNOSTICS_FILE:
        value->type = RI_TYPE_GENERICPTR;
        value->u.ptr = diag->diagnosticsFile;
        return RI_OK;
    case RI_CONTROL_SEVERITY_MASK:
        value->type = RI_TYPE_NAT32;
        value->u.n32 = diag->severityMask;
        return RI_OK;
    default:
        return RI_NOTHING;
    }
}

// Tries the message file first and falls back to the raw form. RI_OK means the whole line fitted
// or the severity was masked out; RI_NO_HANDLER means there was no buffer or the line was cut.
RtStatus RiDiagnosticFormat(char *buffer, RtNat32 size, RtStatus status, RtInt32 number, RtModuleId module,
                            RtInt32 argCount, const RtData *args) {
    if (!buffer || size == 0) return RI_NO_HANDLER;
    // LineOut leaves the buffer untouched when its first piece does not fit, so it has to be a
    // valid empty string beforehand.
    buffer[0] = '\0';
    LineOut out{buffer, size, 0, false};
    if (argCount < 0 || !args) argCount = 0;
    if (argCount > RI_DIAGNOSTIC_MAX_ARGS) argCount = RI_DIAGNOSTIC_MAX_ARGS;
    RtNat32 mask = diag ? diag->severityMask : RI_SEVERITY_ALL;
    // A masked severity leaves an empty string in buffer and still counts as success.
    if ((status & mask) == 0) return RI_OK;

    char text[LINE_SIZE];
    bool catalogue = false;
    if (diag) {
        if (diag->messageFileNew) {
            // text serves as scratch space here and is filled afresh by the lookup below.
            diag->messageFileUsable = diag->messageFile && messageFileUsable(text);
            diag->messageFileNew = false;
        }
        if (diag->messageFileUsable) {
            if (lookupMessage(diag->messageFile, number, text, sizeof text)) {
                catalogue = true;
                out.format("%04d: ", number);
                expandText(out, text, argCount, args);
            } else {
                // catalogue stays false, so the raw form follows this prefix on the same line.
                out.format("<UNKNOWN CODE[%d]> ", number);
            }
        }
    }
    if (!catalogue) rawForm(out, status, number, module, argCount, args);
    if (out.full) {
        // The message text carries its own line end, which is lost when the line is cut, so one is
        // put back if two bytes remain. With size 512 that works up to used 510: line feed at 510,
        // terminator at 511.
        if (catalogue && out.used + 2 <= size) {
            buffer[out.used++] = '\n';
            buffer[out.used] = '\0';
        }
        return RI_NO_HANDLER;
    }
    return RI_OK;
}

void RiSysDiagDefaultCallBack(RtStatus status, RtInt32 number, RtModuleId module, RtInt32 argCount,
                              const RtData *args) {
    if (!diag) return;
    // The result is not checked: a cut line is still worth writing.
    RiDiagnosticFormat(diag->outputBuffer, LINE_SIZE, status, number, module, argCount, args);
    writeLine(diag->outputBuffer);
}

void RiDiagnosticBegin(RtStatus status, RtInt32 number, RtModuleId module) {
    if (!diag) return;
    if (RiSysThreadsExist() && diag->lock && !diag->locked) {
        RiThreadLockRecursive(diag->lock);
        diag->locked = true;
    }
    diag->open = true;
    diag->status = status;
    diag->number = number;
    diag->module = module;
    // Arguments of an earlier diagnostic that was never ended are discarded here.
    diag->argCount = 0;
}

// Hands out the next free slot, or null when no diagnostic is open or all RI_DIAGNOSTIC_MAX_ARGS
// slots are taken; the argument calls then drop their value silently.
static RtData *nextArg(void) {
    if (!diag || !diag->open || diag->argCount >= RI_DIAGNOSTIC_MAX_ARGS) return nullptr;
    RtData *a = &diag->args[diag->argCount++];
    // Slots are reused between diagnostics, and a narrow value such as an Int32 need not cover the
    // whole union.
    memset(a, 0, sizeof *a);
    return a;
}

void RiDiagnosticInt32(RtInt32 value) {
    if (RtData *a = nextArg()) {
        a->type = RI_TYPE_INT32;
        a->u.i32 = value;
    }
}

void RiDiagnosticNat32(RtNat32 value) {
    if (RtData *a = nextArg()) {
        a->type = RI_TYPE_NAT32;
        a->u.n32 = value;
    }
}

void RiDiagnosticDouble(RtDouble value) {
    if (RtData *a = nextArg()) {
        a->type = RI_TYPE_DOUBLE;
        a->u.d = value;
    }
}

void RiDiagnosticString(const char *text) {
    // A null text takes no slot, so later arguments would move up one placeholder.
    // RiSysFileDefaultOpen passes "" instead to keep the place.
    if (!text) return;
    if (RtData *a = nextArg()) {
        a->type = RI_TYPE_STRING;
        // Only the pointer is kept, so the text must stay valid until RiDiagnosticEnd returns.
        a->u.str = (char *)text;
    }
}

void RiDiagnosticGenericPtr(const void *address) {
    if (RtData *a = nextArg()) {
        a->type = RI_TYPE_GENERICPTR;
        a->u.ptr = (void *)address;
    }
}

RtStatus RiDiagnosticEnd(void) {
    if (!diag || !diag->open) return RI_OK;
    // Closed before delivery, so argument calls made by the callback cannot add to this
    // diagnostic.
    diag->open = false;
    // Copy the diagnostic out first: a callback may begin a nested one.
    RtData args[RI_DIAGNOSTIC_MAX_ARGS];
    RtInt32 count = diag->argCount;
    memcpy(args, diag->args, sizeof(RtData) * (size_t)count);
    bool locked = diag->locked;
    // Handed over to the local copy, so that a nested diagnostic in the callback takes and
    // releases the recursive lock for itself and this level still releases its own.
    diag->locked = false;
    deliver(diag->status, diag->number, diag->module, count, args);
    // diag is tested again because the callback may have shut the diagnostics down, which destroys
    // the lock and sets diag to null.
    if (locked && diag) RiThreadUnlockRecursive(diag->lock);
    return RI_OK;
}

} // extern "C"
