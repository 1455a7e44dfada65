// Notification of the application: every notice, event, warning, question
// and progress report of the kernel is one message id whose catalogue text,
// formatted with the message's arguments, goes to the session's or the
// global notification callback; the console handler answers on the standard
// streams until the application installs its own.
//
// Catalogue texts come from files and are used as formats. A text is
// formatted only when each of its conversions takes an argument of the kind
// the message is sent with (its argument signature); any other text is shown
// as it stands, so that a wrong or hostile catalogue cannot make the
// formatter read arguments that are not there or write through them.

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <unordered_map>

#include "risesman/core/smint.h"
#include "risesman/core/smsessions.h"

// ---- Argument signatures -------------------------------------------------------------

namespace {

constexpr size_t kSignatureMax = 32;

struct FixedSignature {
    RtInt32 id;
    const char *signature;
};

// The messages the session manager's own services send, with the arguments
// they are sent with.
constexpr FixedSignature kFixedSignatures[] = {
    {0, "d"},       // the message id that has no text
    {1, "ss"},      // catalogue file missing: file name, file-dialog filter
    {2, "s"},       // the caller's formatted text
    {3, "s"},       // a text of the host
    {4, "s"},       // a warning of the host
    {5, "s"},       // an error of the host
    {9, "sds"},     // assertion: file, line, text
    {16, "uuus"},   // kernel diagnostic: status, module id, code, text
    {52, ""},       // entity-class icons unreadable
    {53, "s"},      // catalogue loaded: path
    {55, "sus"},    // catalogue syntax error: file name, line, token
    {56, "s"},      // catalogue failed: path
    {100, "usp"},   // access refused: refused bit, entity name, entity
    {115, "spspd"}, // referenced entity changed: reference name, reference, target name, target, reason
    {122, "spspd"}, // change along references: reference name, reference, name, entity, argument
    {600, "udu"},   // progress begin: owner, depth, flags
    {601, "ud"},    // progress end: owner, depth
    {602, "uf"},    // progress value: owner, overall value
    {603, "ud"},    // progress count: owner, count
    {604, "u"},     // progress tick: owner
    {605, "s"},     // progress step text
    {606, ""},      // start-up progress
    {607, "sp"},    // file progress: file name, file
    {608, "sp"},    // marked file progress: file name, file
    {617, ""},      // renderer progress
};

bool validSignature(const char *signature) {
    size_t n = 0;
    for (const char *p = signature; *p; ++p, ++n)
        if (!strchr("dulfsp", *p) || n >= kSignatureMax) return false;
    return true;
}

} // namespace

struct RtSmSignatureTable {
    std::mutex lock;
    std::unordered_map<RtInt32, std::string> declared;
};

RtSmSignatureTable *smSignatureTableCreate() { return new (std::nothrow) RtSmSignatureTable(); }

void smSignatureTableDestroy(RtSmSignatureTable *table) { delete table; }

namespace {

// Copies the signature of a message id into out; an id without a known
// signature gets the empty one, so that only texts without conversions fit.
void signatureOf(RtInt32 id, char (&out)[kSignatureMax + 1]) {
    out[0] = '\0';
    RtSessionManagerState *s = smState;
    if (s && s->notify.signatures) {
        RtSmSignatureTable *table = s->notify.signatures;
        std::lock_guard<std::mutex> guard(table->lock);
        auto found = table->declared.find(id);
        if (found != table->declared.end()) {
            snprintf(out, sizeof out, "%s", found->second.c_str());
            return;
        }
    }
    for (const FixedSignature &f : kFixedSignatures)
        if (f.id == id) {
            snprintf(out, sizeof out, "%s", f.signature);
            return;
        }
}

bool isDigit(RtInt32 c) { return c >= '0' && c <= '9'; }

// Walks the conversions of a format held in units of one type (bytes for
// the single-byte, multi-byte and UTF-8 encodings, 16-bit units for the wide
// one: the formatters find their conversions by the ASCII characters, which
// no unit of another character can equal).
template <typename Unit> bool formatFits(const Unit *p, const char *signature) {
    const size_t count = strlen(signature);
    size_t next = 0;
    // Takes the next argument; true when it is of one of the kinds.
    auto take = [&](const char *kinds) {
        if (next >= count) return false;
        return strchr(kinds, signature[next++]) != nullptr;
    };
    for (; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0' || *p == '\'') ++p;
        if (*p == '*') {
            if (!take("du")) return false;
            ++p;
        } else {
            while (isDigit(*p)) ++p;
        }
        if (*p == '$') return false; // arguments chosen by position
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                if (!take("du")) return false;
                ++p;
            } else {
                while (isDigit(*p)) ++p;
            }
        }
        enum { NONE, SHORT, LONG1, LONG64, OTHER } length = NONE;
        if (*p == 'h') {
            ++p;
            if (*p == 'h') ++p;
            length = SHORT;
        } else if (*p == 'l') {
            ++p;
            length = LONG1;
            if (*p == 'l') {
                ++p;
                length = LONG64;
            }
        } else if (*p == 'j' || *p == 'z' || *p == 't') {
            ++p;
            length = LONG64;
        } else if (*p == 'L' || *p == 'q') {
            ++p;
            length = OTHER;
        }
        switch (*p) {
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            if (length == NONE || length == SHORT) {
                if (!take("du")) return false;
            } else if (length == LONG1 || length == LONG64) {
                if (!take("lp")) return false;
            } else {
                return false;
            }
            break;
        case 'c':
            if (length != NONE || !take("du")) return false;
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if ((length != NONE && length != LONG1) || !take("f")) return false;
            break;
        case 's':
            if (length != NONE || !take("s")) return false;
            break;
        case 'p':
            if (length != NONE || !take("p")) return false;
            break;
        default: // %n, the end of the text, wide and unknown conversions
            return false;
        }
    }
    return true;
}

constexpr size_t kTextBytes = 6144;

struct TextBuffer {
    alignas(8) unsigned char bytes[kTextBytes];
};

// The number of characters of the current encoding a 6144-byte buffer holds.
RtInt32 textChars(const RtGStringFunctions *t) {
    RtInt32 cell = t->bytesPerChar ? t->bytesPerChar() : 1;
    if (cell <= 0 && t->maxLength) cell = t->maxLength();
    if (cell <= 0) cell = 1;
    return (RtInt32)(kTextBytes / (size_t)cell);
}

void makeEmpty(void *buffer) { memset(buffer, 0, 4); }

RtStatus formatOne(const RtGStringFunctions *t, void *out, RtInt32 chars, const void *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    RtStatus status = t->format(out, chars, format, arguments);
    va_end(arguments);
    return status;
}

// The text of a message formatted with arguments of the given signature,
// or the text as it stands when it does not fit them or formatting fails.
const void *formatChecked(const RtGStringFunctions *t, RtInt32 id, const void *text, const char *signature,
                          void *out, RtInt32 chars, va_list arguments) {
    if (!RiSesmanFormatFits(text, signature)) {
        smTrace("message %d: text does not fit its arguments \"%s\"; shown unformatted\n", (int)id, signature);
        return text;
    }
    va_list copy;
    va_copy(copy, arguments);
    RtStatus status = t->format(out, chars, text, copy);
    va_end(copy);
    if (RI_STATUS_FAILED(status)) {
        smTrace("message %d: formatting failed (0x%x); shown unformatted\n", (int)id, (unsigned)status);
        return text;
    }
    return out;
}

} // namespace

extern "C" {

RtStatus RiSesmanMessageSignatureSet(RtInt32 messageId, const char *signature) {
    RtSessionManagerState *s = smState;
    if (!s || !s->notify.signatures) return RI_ERR_BAD_ARG;
    if (signature && !validSignature(signature)) {
        smTrace("RiSesmanMessageSignatureSet(%d): bad signature \"%s\"\n", (int)messageId, signature);
        return RI_ERR_BAD_ARG;
    }
    RtSmSignatureTable *table = s->notify.signatures;
    std::lock_guard<std::mutex> guard(table->lock);
    try {
        if (signature)
            table->declared[messageId] = signature;
        else
            table->declared.erase(messageId);
    } catch (const std::bad_alloc &) {
        return RI_ERR_NO_MEMORY;
    }
    return RI_OK;
}

const char *RiSesmanMessageSignatureGet(RtInt32 messageId) {
    RtSessionManagerState *s = smState;
    if (s && s->notify.signatures) {
        RtSmSignatureTable *table = s->notify.signatures;
        std::lock_guard<std::mutex> guard(table->lock);
        auto found = table->declared.find(messageId);
        if (found != table->declared.end()) return found->second.c_str();
    }
    for (const FixedSignature &f : kFixedSignatures)
        if (f.id == messageId) return f.signature;
    return nullptr;
}

RtInt32 RiSesmanFormatFits(RtConstGString text, const char *signature) {
    if (!text) return 0;
    if (!signature) signature = "";
    const RtGStringFunctions *t = RiGStringCurrent();
    if (t->encoding && t->encoding() == RI_GSTRING_WIDE) return formatFits((const char16_t *)text, signature);
    return formatFits((const unsigned char *)text, signature);
}

RtInt32 RiSessionNotify(RtEntity *session, RtNat32 kind, RtInt32 messageId, RtData *reply, va_list arguments) {
    RtSessionManagerState *s = smState;
    if (!s || !s->notify.started) return RI_REPLY_NONE;
    RtSessionNotifyRecord *record = RiSessionNotifyRecordGet(session);
    if (!session) session = RiSesmanCurrentSession();

    const RtGStringFunctions *t = RiGStringCurrent();
    const RtInt32 chars = textChars(t);
    TextBuffer found, inner, out;
    const void *text = nullptr;
    if (const void *source = RiMessageIdGetGStringBody(RI_CATALOGUE_MAIN, messageId, found.bytes)) {
        if (messageId == 2) {
            // The first argument is the caller's own format (trusted, like
            // printf's); message 2's text wraps the result.
            makeEmpty(inner.bytes);
            va_list copy;
            va_copy(copy, arguments);
            const void *format = va_arg(copy, const void *);
            if (format && RI_STATUS_FAILED(t->format(inner.bytes, chars, format, copy))) makeEmpty(inner.bytes);
            va_end(copy);
            if (!RiSesmanFormatFits(source, "s"))
                text = source;
            else if (RI_STATUS_FAILED(formatOne(t, out.bytes, chars, source, (const void *)inner.bytes)))
                text = source;
            else
                text = out.bytes;
        } else {
            char signature[kSignatureMax + 1];
            signatureOf(messageId, signature);
            text = formatChecked(t, messageId, source, signature, out.bytes, chars, arguments);
        }
    } else {
        const void *fallback = RiMessageIdGetGStringBody(RI_CATALOGUE_MAIN, 0, found.bytes);
        if (!fallback) {
            if (!s->notify.warnMissing) return RI_REPLY_NONE;
            fallback = t->literal("Warning: Unknown message id: %d\n");
        }
        if (!fallback) return RI_REPLY_NONE;
        if (!RiSesmanFormatFits(fallback, "d") ||
            RI_STATUS_FAILED(formatOne(t, out.bytes, chars, fallback, (int)messageId)))
            text = fallback;
        else
            text = out.bytes;
    }

    RtInt32 answer = RI_REPLY_NONE;
    const RtNat32 kindOnly = kind & 0xFFFFFFu;
    if (!(kind & RI_MESSAGE_KIND_FORMAT_ONLY)) {
        RtNotifyCallback callback = record && record->callback ? record->callback : s->notify.callback.load();
        if (!callback) callback = RiSessionNotifyConsole;
        if (reply) reply->type = RI_TYPE_NULL;
        va_list copy;
        va_copy(copy, arguments);
        answer = callback(session, kindOnly, messageId, text, reply, copy);
        va_end(copy);
        // A text reply without a text (or with a value that is no text) is
        // no answer.
        if (kindOnly == 6 && answer == RI_REPLY_VALUE &&
            (!reply || reply->type != RI_TYPE_STRING || t->isEmpty(reply->u.ptr)))
            answer = RI_REPLY_NOT_HANDLED;
    }
    va_list copy;
    va_copy(copy, arguments);
    RiSessionNotifyHook(messageId, copy);
    va_end(copy);
    return answer;
}

RtInt32 RiSesmanNotify(RtEntity *session, RtNat32 kind, RtInt32 messageId, RtData *reply, ...) {
    va_list arguments;
    va_start(arguments, reply);
    RtInt32 answer = RiSessionNotify(session, kind, messageId, reply, arguments);
    va_end(arguments);
    return answer;
}

// ---- The console handler -----------------------------------------------------------

RtInt32 RiSessionNotifyConsole(RtEntity *, RtNat32 kind, RtInt32, RtConstGString text, RtData *reply, va_list) {
    // The answer of text input lives until the next line is read.
    static char line[4096];
    kind &= 0xFFFFFFu;
    if (kind == 10) return RI_REPLY_NONE;
    if (text) {
        if (const char *shown = (const char *)RiGStringConvert(text, RI_GSTRING_CURRENT, RI_GSTRING_MULTI)) {
            fputs(shown, stderr);
            fflush(stderr);
        }
    }
    if (kind > 9) return RI_REPLY_NOT_HANDLED;
    if (kind < 4) return RI_REPLY_NONE;
    // Questions and input need somewhere to put the answer.
    if (kind >= 6 && !reply) return RI_REPLY_NOT_HANDLED;
    if (!fgets(line, sizeof line, stdin)) {
        line[0] = '\0';
        return RI_REPLY_NOT_HANDLED; // end of input: nothing was answered
    }
    size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\n') {
        line[--n] = '\0';
        if (n > 0 && line[n - 1] == '\r') line[--n] = '\0';
    } else if (n == sizeof line - 1) {
        // A longer line keeps its first part; the rest is not the next answer.
        int c;
        while ((c = fgetc(stdin)) != EOF && c != '\n') {
        }
    }
    switch (kind) {
    case 4:
        if (line[0] == 'y') return RI_REPLY_YES;
        if (line[0] == 'n') return RI_REPLY_NO;
        return RI_REPLY_NOT_HANDLED;
    case 5:
        if (line[0] == 'c') return RI_REPLY_CANCEL;
        if (line[0] == 'n') return RI_REPLY_NO;
        if (line[0] == 'y') return RI_REPLY_YES;
        return RI_REPLY_NOT_HANDLED;
    case 6:
    case 9:
        reply->type = RI_TYPE_STRING;
        reply->u.str = line;
        return RI_REPLY_VALUE;
    default: { // 7 point, 8 vector: three numbers, each where the last ended
        double v[3];
        const char *p = line;
        for (double &x : v) {
            char *end = nullptr;
            x = strtod(p, &end);
            if (end == p) return RI_REPLY_NOT_HANDLED; // fewer than three numbers
            p = end;
        }
        reply->type = kind == 7 ? RI_TYPE_POINT : RI_TYPE_VECTOR;
        reply->u.dv[0] = v[0];
        reply->u.dv[1] = v[1];
        reply->u.dv[2] = v[2];
        return RI_REPLY_VALUE;
    }
    }
}

// ---- Callbacks and session records --------------------------------------------------

RtStatus RiSesmanNotifySetCallback(RtNotifyCallback *slot, RtNotifyCallback callback) {
    if (slot) {
        *slot = callback;
        return RI_OK;
    }
    RtSessionManagerState *s = smState;
    if (!s || !s->notify.started) return RI_ERR_BAD_ARG;
    // A session starts with the global callback; one that was never given its
    // own keeps following it, so that an application that installs its
    // callback after sessions exist still hears from them.
    const RtNotifyCallback previous = s->notify.callback.exchange(callback ? callback : RiSessionNotifyConsole);
    RiSessionNotifyFollowGlobal(previous, s->notify.callback.load());
    return RI_OK;
}

RtNotifyCallback RiSesmanNotifyGetCallback(RtNotifyCallback *slot) {
    if (slot) return *slot;
    RtSessionManagerState *s = smState;
    return s && s->notify.started ? s->notify.callback.load() : nullptr;
}

RtStatus RiSessionNotifyRecordInit(RtSessionNotifyRecord *record) {
    if (!record) return RI_ERR_BAD_ARG;
    RtSessionManagerState *s = smState;
    record->callback = s && s->notify.started ? s->notify.callback.load() : RiSessionNotifyConsole;
    record->text = RiAllocate(RI_SESSION_NOTIFY_TEXT_BYTES);
    if (!record->text) return RI_ERR_NO_MEMORY;
    memset(record->text, 0, RI_SESSION_NOTIFY_TEXT_BYTES);
    RiGStringCurrent()->put(record->text, 0);
    return RI_OK;
}

RtStatus RiSessionNotifyRecordRelease(RtSessionNotifyRecord *record) {
    if (!record) return RI_ERR_BAD_ARG;
    RiDeallocate(record->text);
    record->text = nullptr;
    record->callback = nullptr;
    return RI_OK;
}

// ---- Argument trace -------------------------------------------------------------------

RtInt32 RiMessageArgDebugFormat(const RtData *argument, char *buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = '\0';
    if (!argument) return 0;
    const char *indent = "         ";
    int n = 0;
    const auto &u = argument->u;
    switch (argument->type) {
    case RI_TYPE_INT32:
    case RI_TYPE_ENUM:
    case RI_TYPE_STATUS: n = snprintf(buffer, size, "%s%d\n", indent, (int)u.i32); break;
    case RI_TYPE_NAT32: n = snprintf(buffer, size, "%s%d\n", indent, (int)u.n32); break;
    case RI_TYPE_INT16: n = snprintf(buffer, size, "%s%d\n", indent, (int)u.i16); break;
    case RI_TYPE_NAT16: n = snprintf(buffer, size, "%s%d\n", indent, (int)u.n16); break;
    case RI_TYPE_NAT8: n = snprintf(buffer, size, "%s%d\n", indent, (int)u.n8); break;
    case RI_TYPE_BITFIELD: n = snprintf(buffer, size, "%s0x%0x\n", indent, (unsigned)u.n32); break;
    case RI_TYPE_FLOAT:
    case RI_TYPE_DOUBLE: n = snprintf(buffer, size, "%s%.6g\n", indent, u.d); break;
    case RI_TYPE_SINGLE: n = snprintf(buffer, size, "%s%.6g\n", indent, (double)u.f32); break;
    case RI_TYPE_STRING: {
        const char *text = u.str ? (const char *)RiGStringConvert(u.str, RI_GSTRING_CURRENT, RI_GSTRING_MULTI) : "";
        n = snprintf(buffer, size, "%s\"%s\"\n", indent, text ? text : "");
        break;
    }
    case RI_TYPE_BOOLEAN: n = snprintf(buffer, size, "%s%s\n", indent, u.n32 ? "TRUE" : "FALSE"); break;
    case RI_TYPE_GENERICPTR:
    case RI_TYPE_FUNC:
    case RI_TYPE_INT32_PTR:
    case RI_TYPE_POINT_PTR:
    case RI_TYPE_DATA_PTR:
    case RI_TYPE_INT16_PTR:
    case RI_TYPE_NAT16_PTR:
    case RI_TYPE_BITFIELD_PTR:
    case RI_TYPE_NAT8_PTR:
    case RI_TYPE_COMPLEX_PTR:
    case RI_TYPE_COLOUR4_PTR:
        // The address as sixteen upper-case hexadecimal digits after "0x".
        n = snprintf(buffer, size, "%s0x%016" PRIXPTR "\n", indent, (uintptr_t)u.ptr);
        break;
    case RI_TYPE_COLOUR:
    case RI_TYPE_VECTOR:
    case RI_TYPE_POINT:
    case RI_TYPE_DOUBLEPOINT:
    case RI_TYPE_DOUBLEVECTOR:
        n = snprintf(buffer, size, "%s[%.6g %.6g %.6g]\n", indent, u.dv[0], u.dv[1], u.dv[2]);
        break;
    default: n = snprintf(buffer, size, "%s<UNKNOWN-DATA-TYPE> = %d\n", indent, (int)argument->type); break;
    }
    if (n < 0) return 0;
    return (size_t)n < size ? n : (RtInt32)(size - 1);
}

void RiMessageArgDebug(const RtData *argument) {
    char line[512];
    if (RiMessageArgDebugFormat(argument, line, sizeof line) > 0) smTrace("%s", line);
}

} // extern "C"
