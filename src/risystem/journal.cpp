// The journal of kernel calls: a replayable script of the calls that journal
// themselves, written token by token into a 200-byte line buffer and handed
// line by line to the journal writer (callback 0x10001).
//
// Divided into: the journal record and its line buffer (tokens, line breaks,
// hand-over), the header, the call bracket and new-style result binding, the
// argument writers, the statement lines that build typed values and property
// values before the call line, and the journal controls 0x10005, 0x10006 and
// 0x1000A with the default writer.
//
// Every writer does nothing while bit 0 of the journal flags is clear; no
// journal function reports an error to its caller.

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <type_traits>

#include "quarn/rimemman.h"
#include "quarn/risysjournal.h"
#include "quarn/risystem.h"
#include "sysint.h"
#include "systime.h"

namespace {

constexpr int LINE_SIZE = 200;  // bytes of the line and save buffers
constexpr int LINE_LIMIT = 197; // characters before a line's continuation
// Characters a pointer token may take besides the prefix: "P", the digits of
// an address and the blank (10 with 4-byte addresses).
constexpr int POINTER_RESERVE = sizeof(void *) == 8 ? 19 : 10;
constexpr int HEX_DIGITS = 2 * (int)sizeof(void *);
// Longest part of the prefix written into a name, so that "&" + prefix + a
// pointer name always fits on one line.
constexpr size_t PREFIX_LIMIT = LINE_LIMIT - POINTER_RESERVE - 1;
constexpr RtStatus START_FAILED = 6;

constexpr RtControlId PROPERTY_ENQUIRE_CALLBACK = 0x20001u;

enum Style {
    STYLE_OLD = 1,   // old style: a pointer before the head is the result
    STYLE_NEW = 2,   // new style, before the head
    STYLE_HEAD = 3,  // head written ("Z<n> = name")
    STYLE_ENDED = 4, // call line ended; the next pointer binds the result
    STYLE_DONE = 5   // result bound
};

// The geometry module's property enquiry RiPropertyEnquire (its callback
// 0x20001), of that function's type: (property id, out name, out value type,
// out element count, out 16-bit size).
typedef RtStatus (*PropertyEnquire)(RtNat32 id, const char **name, RtType *type, RtNat32 *count, RtNat16 *size);
typedef RtStatus (*JournalWriter)(const char *text);

struct JournalState {
    FILE *file;             // control 0x10005
    RtNat32 flags;          // control 0x10006; bit 0 switches journalling on
    char *prefix;           // control 0x1000A, a copy owned here (null: empty)
    RtNat32 remoteNesting;  // remote calls being served
    RtNat32 resultCounter;  // number of the last result variable
    int column;             // characters in line
    int savedColumn;        // characters in save
    int style;              // Style
    bool lineStart;         // the next token begins a call
    bool assignPending;     // old style: a result pointer was written before the head
    bool callLock;          // a journalled call is open
    bool headerPending;     // the header is still to be written
    bool handingOver;       // inside the journal writer: writers do nothing
    bool setAside;          // the call line is kept in save
    char line[LINE_SIZE];   // the line being built
    char save[LINE_SIZE];   // the interrupted call line
};

JournalState *journal;

// ---- Line buffer -----------------------------------------------------------------

bool active() { return journal && (journal->flags & 1u) && !journal->handingOver; }

const char *prefixText() { return journal->prefix ? journal->prefix : ""; }

size_t prefixLength() {
    size_t n = strlen(prefixText());
    return n < PREFIX_LIMIT ? n : PREFIX_LIMIT;
}

// Appends raw characters; never past the buffer (the break rules keep every
// line within LINE_LIMIT + "\\\n", so the clamp is a last guard only).
void put(const char *s, size_t n) {
    const size_t room = (size_t)(LINE_SIZE - 1 - journal->column);
    if (n > room) n = room;
    memcpy(journal->line + journal->column, s, n);
    journal->column += (int)n;
}

void put(const char *s) { put(s, strlen(s)); }

// Hands the line to the journal writer when bit 0 is set and a file is set;
// otherwise drops it. The column is 0 afterwards.
void handOver() {
    JournalState *j = journal;
    j->line[j->column] = '\0';
    if ((j->flags & 1u) && j->file) {
        JournalWriter writer = (JournalWriter)RiSysCallBackSlot(RI_CALLBACK_JOURNAL_WRITER);
        if (writer) {
            j->handingOver = true;
            writer(j->line);
            j->handingOver = false;
        }
    }
    j->column = 0;
}

void continuation() {
    put("\\\n", 2);
    handOver();
}

void endLine() {
    put("\n", 1);
    handOver();
    journal->lineStart = true;
}

void advanceStyle() {
    if (journal->style == STYLE_HEAD)
        journal->style = STYLE_ENDED;
    else if (journal->style == STYLE_ENDED)
        journal->style = STYLE_DONE;
}

// A fixed text or a caller's text, followed by a blank.
void textToken(const char *s) {
    const size_t n = strlen(s);
    if (n >= (size_t)LINE_LIMIT) {
        continuation(); // too long for any line: not written
        return;
    }
    if (journal->column + n + 2 > (size_t)LINE_LIMIT) continuation();
    put(s, n);
    put(" ", 1);
}

// A formatted value (number, TRUE or FALSE); its length counts the blank.
void valueToken(const char *s) {
    const size_t n = strlen(s) + 1;
    if (journal->column + n > (size_t)LINE_LIMIT) continuation();
    put(s, n - 1);
    put(" ", 1);
}

// An element of an array, point, bounds or matrix.
void elementToken(const char *s) {
    if (journal->column + 10 > LINE_LIMIT) continuation();
    valueToken(s);
}

// A pointer name or an address (at most the prefix and POINTER_RESERVE).
void nameToken(const char *s) {
    if (journal->column + prefixLength() + POINTER_RESERVE > (size_t)LINE_LIMIT) continuation();
    put(s);
    put(" ", 1);
}

// ---- Names and numbers -------------------------------------------------------------

void hexDigits(char *out, const void *p) {
    snprintf(out, HEX_DIGITS + 1, "%0*llX", HEX_DIGITS, (unsigned long long)(uintptr_t)p);
}

// lead ("" or "&"), the prefix, "P" and the address's digits reversed.
void pointerName(char *out, size_t size, const void *p, const char *lead) {
    char hex[HEX_DIGITS + 1];
    hexDigits(hex, p);
    char reversed[HEX_DIGITS + 1];
    for (int i = 0; i < HEX_DIGITS; i++) reversed[i] = hex[HEX_DIGITS - 1 - i];
    reversed[HEX_DIGITS] = '\0';
    snprintf(out, size, "%s%.*sP%s", lead, (int)prefixLength(), prefixText(), reversed);
}

// "Z" and the decimal digits of the number in reverse order.
void resultName(char *out, size_t size, RtNat32 number) {
    char digits[16];
    int n = snprintf(digits, sizeof digits, "%u", number);
    size_t k = 0;
    out[k++] = 'Z';
    for (int i = n - 1; i >= 0 && k + 1 < size; i--) out[k++] = digits[i];
    out[k] = '\0';
}

void *functionAddress(RtFunc f) {
    void *p;
    static_assert(sizeof p == sizeof f, "function and data addresses differ in size");
    memcpy(&p, &f, sizeof p);
    return p;
}

void writeName(const void *p) {
    if (!p) {
        textToken("NULL");
        return;
    }
    char name[LINE_SIZE];
    pointerName(name, sizeof name, p, "");
    nameToken(name);
}

void writeInt(long long v) {
    char b[32];
    snprintf(b, sizeof b, "%lli", v);
    valueToken(b);
}

void writeNat(unsigned long long v) {
    char b[32];
    snprintf(b, sizeof b, "%llu", v);
    valueToken(b);
}

void formatDouble(char *b, size_t n, double v) { snprintf(b, n, "%.*g", 17, v); }

void writeDouble(double v) {
    char b[40];
    formatDouble(b, sizeof b, v);
    valueToken(b);
}

void writeBoolean(RtBoolean v) {
    if (v == 1)
        valueToken("TRUE");
    else if (v == 0)
        valueToken("FALSE");
}

// The escape letter of a character written as a backslash pair, or 0.
char escapeOf(char c) {
    switch (c) {
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\v': return 'v';
    case '\f': return 'f';
    case '\r': return 'r';
    case '"': return '"';
    case '\\': return '\\';
    default: return 0;
    }
}

// The text in double quotes with its escapes. A text too long for one line
// is carried over continuation lines between escape pairs, so no line
// passes the limit and the joined lines give the text back.
void quotedToken(const char *s) {
    size_t length = 0, escapes = 0;
    for (const char *p = s; *p; p++) {
        length++;
        if (escapeOf(*p)) escapes++;
    }
    if (journal->column + length + escapes + 4 > (size_t)LINE_LIMIT && journal->column > 0) continuation();
    put("\"", 1);
    for (const char *p = s; *p; p++) {
        const char e = escapeOf(*p);
        const int unit = e ? 2 : 1;
        if (journal->column + unit > LINE_LIMIT) continuation();
        if (e) {
            const char pair[2] = {'\\', e};
            put(pair, 2);
        } else {
            put(p, 1);
        }
    }
    if (journal->column + 2 > LINE_LIMIT) continuation();
    put("\" ", 2);
}

void writeDoubles(const double *v, int n) {
    textToken("[");
    for (int i = 0; i < n; i++) {
        char b[40];
        formatDouble(b, sizeof b, v[i]);
        elementToken(b);
    }
    textToken("]");
}

// "[", count elements, "]"; "[]" for a missing array. Elements are read with
// memcpy, so any alignment of the caller's array is fine.
template <typename T> void writeArray(RtNat32 count, const void *values) {
    if (!values) {
        textToken("[]");
        return;
    }
    textToken("[");
    const char *bytes = (const char *)values;
    for (RtNat32 i = 0; i < count; i++) {
        T v;
        memcpy(&v, bytes + (size_t)i * sizeof(T), sizeof v);
        char b[40];
        if constexpr (std::is_floating_point_v<T>)
            formatDouble(b, sizeof b, (double)v);
        else if constexpr (std::is_signed_v<T>)
            snprintf(b, sizeof b, "%lli", (long long)v);
        else
            snprintf(b, sizeof b, "%llu", (unsigned long long)v);
        elementToken(b);
    }
    textToken("]");
}

void writePointerArray(RtNat32 count, const void *pointers) {
    if (!pointers) {
        textToken("[]");
        return;
    }
    textToken("[");
    for (RtNat32 i = 0; i < count; i++) {
        void *p;
        memcpy(&p, (const char *)pointers + (size_t)i * sizeof p, sizeof p);
        writeName(p);
    }
    textToken("]");
}

// ---- Pointers and result binding ----------------------------------------------------

enum PointerKind { POINTER_NAME, POINTER_ADDRESS, POINTER_FUNCTION };

void pointerToken(const void *p, PointerKind kind) {
    char b[LINE_SIZE];
    switch (kind) {
    case POINTER_NAME: pointerName(b, sizeof b, p, ""); break;
    case POINTER_ADDRESS: {
        char hex[HEX_DIGITS + 1];
        hexDigits(hex, p);
        snprintf(b, sizeof b, "%.*s0x%s", (int)prefixLength(), prefixText(), hex);
        break;
    }
    case POINTER_FUNCTION: RiSysFormatPointer(b, sizeof b, p); break;
    }
    nameToken(b);
}

// "=" joined to the current result name, the line ended (new style, after
// the call line).
void bindResult() {
    char name[24], token[26];
    resultName(name, sizeof name, journal->resultCounter);
    snprintf(token, sizeof token, "=%s", name);
    if (journal->column + strlen(token) + 2 > (size_t)LINE_LIMIT) continuation();
    put(token);
    endLine();
    journal->style = STYLE_DONE;
}

// The pointer and address writers: after a new-style call line they bind the
// result; at the start of a call they make an old-style assignment.
void pointerWriter(const void *p, PointerKind kind) {
    JournalState *j = journal;
    if (j->style == STYLE_ENDED) {
        if (!p) {
            // No object to name: a comment, and the line ends so that the
            // next call starts on a line of its own.
            textToken("# NULL");
            endLine();
            j->style = STYLE_DONE;
            return;
        }
        pointerToken(p, kind);
        bindResult();
        return;
    }
    if (!p) {
        textToken("NULL");
        return;
    }
    const bool atStart = j->lineStart;
    pointerToken(p, kind);
    if (atStart) j->assignPending = true;
}

// ---- Statement lines ------------------------------------------------------------------

// Moves the call line aside so that statement lines can be written before it.
bool setCallLineAside() {
    JournalState *j = journal;
    if (j->setAside) return false;
    memcpy(j->save, j->line, (size_t)j->column);
    j->savedColumn = j->column;
    j->column = 0;
    j->setAside = true;
    return true;
}

// Brings the call line back and writes "ADV" in the value's place; the call's
// argument list goes on.
void restoreCallLine() {
    JournalState *j = journal;
    memcpy(j->line, j->save, (size_t)j->savedColumn);
    j->column = j->savedColumn;
    j->setAside = false;
    j->lineStart = false;
    textToken("ADV");
}

void endStatement() {
    if (journal->column > 0) endLine();
}

bool isPointerType(RtType t) { return (t >= 11 && t <= 20) || t == RI_TYPE_DATA_PTR; }

void setter(const char *name) { textToken(name); }

void typedValueStatement(const RtData *v) {
    char b[40];
    switch (v->type) {
    case RI_TYPE_INT32:
        setter("RiDataSetInt32 ADV");
        writeInt(v->u.i32);
        break;
    case RI_TYPE_NAT32:
        setter("RiDataSetNat32 ADV");
        writeNat(v->u.n32);
        break;
    case RI_TYPE_FLOAT:
        setter("RiDataSetFloat ADV");
        writeDouble(v->u.d);
        break;
    case RI_TYPE_DOUBLE:
        setter("RiDataSetDouble ADV");
        writeDouble(v->u.d);
        break;
    case RI_TYPE_ENUM:
        setter("RiDataSetEnum ADV");
        writeNat(v->u.n32);
        break;
    case RI_TYPE_BOOLEAN:
        setter("RiDataSetBoolean ADV");
        writeBoolean(v->u.n32);
        break;
    case RI_TYPE_COLOUR:
        setter("RiDataSetColour ADV");
        writeDoubles(v->u.dv, 3);
        break;
    case RI_TYPE_VECTOR:
        setter("RiDataSetVector ADV");
        writeDoubles(v->u.dv, 3);
        break;
    case RI_TYPE_POINT:
        setter("RiDataSetPoint ADV");
        writeDoubles(v->u.dv, 3);
        break;
    case RI_TYPE_STRING:
        setter("RiDataSetString ADV");
        quotedToken(v->u.str ? v->u.str : "NULL");
        break;
    case RI_TYPE_STATUS:
        setter("RiDataSetStatus ADV");
        writeNat(v->u.n32);
        break;
    case RI_TYPE_HPOINT:
        setter("RiDataSetHPoint ADV");
        writeDoubles(v->u.dv, 4);
        break;
    case RI_TYPE_BITFIELD:
        setter("RiDataSetBitfield ADV");
        writeNat(v->u.n32);
        break;
    case RI_TYPE_DOUBLEPOINT:
        setter("RiDataSetDoublePoint ADV");
        writeDoubles(v->u.dv, 3);
        break;
    case RI_TYPE_DOUBLEVECTOR:
        setter("RiDataSetDoubleVector ADV");
        writeDoubles(v->u.dv, 3);
        break;
    case RI_TYPE_BOUNDS:
        setter("RiDataSetBounds ADV");
        writeDoubles(v->u.dv, 6);
        break;
    case RI_TYPE_SHADER:
        setter("RiDataSetShader ADV");
        writeName(v->u.ptr);
        break;
    case RI_TYPE_FUNC:
        // Functions cannot be replayed: the statement is a comment.
        setter("# RiDataSetFunc ADV");
        writeName(functionAddress(v->u.func));
        break;
    case RI_TYPE_INT32_ARRAY:
        setter("RiDataSetInt32Array ADV");
        writeArray<RtInt32>(v->u.arr.count, v->u.arr.data);
        break;
    case RI_TYPE_INT16_ARRAY:
        setter("RiDataSetInt16Array ADV");
        writeArray<RtInt16>(v->u.arr.count, v->u.arr.data);
        break;
    case RI_TYPE_NAT32_ARRAY:
        setter("RiDataSetNat32Array ADV");
        writeArray<RtNat32>(v->u.arr.count, v->u.arr.data);
        break;
    case RI_TYPE_NAT16_ARRAY:
        setter("RiDataSetNat16Array ADV");
        writeArray<RtNat16>(v->u.arr.count, v->u.arr.data);
        break;
    case RI_TYPE_BITFIELD_ARRAY:
        setter("RiDataSetBitfieldArray ADV");
        writeArray<RtBitfield>(v->u.arr.count, v->u.arr.data);
        break;
    case RI_TYPE_FLOAT_ARRAY:
        setter("RiDataSetFloatArray ADV");
        writeArray<RtDouble>(v->u.arr.count, v->u.arr.data);
        break;
    case RI_TYPE_DOUBLE_ARRAY:
        setter("RiDataSetDoubleArray ADV");
        writeArray<RtDouble>(v->u.arr.count, v->u.arr.data);
        break;
    case RI_TYPE_ENUM_ARRAY:
        setter("RiDataSetEnumArray ADV");
        writeArray<RtEnum>(v->u.arr.count, v->u.arr.data);
        break;
    default:
        if (isPointerType(v->type)) {
            setter("RiDataSetGenericPtr ADV");
            writeName(v->u.ptr);
        } else {
            // No setter can rebuild this type: say so in a comment.
            textToken("# WARNING - Cannot journal a value of type");
            const char *name = RiTypeGetTypeName(v->type);
            if (name && *name) {
                textToken(name);
            } else {
                snprintf(b, sizeof b, "%u", v->type);
                textToken(b);
            }
        }
        break;
    }
}

// Element forms of the property value types the journal can declare.
struct ElementForm {
    RtNat16 type;
    const char *declaration; // printf form of the declaration with the count
    bool real;
    bool isSigned;
    size_t size;
};

const ElementForm elementForms[] = {
    {RI_TYPE_INT32, "RtInt32[%u]", false, true, 4},       {RI_TYPE_NAT32, "RtNat32[%u]", false, false, 4},
    {RI_TYPE_FLOAT, "RtFloat[%u]", true, true, 8},        {RI_TYPE_DOUBLE, "RtDouble[%u]", true, true, 8},
    {RI_TYPE_ENUM, "RtEnum[%u]", false, false, 4},        {RI_TYPE_INT16, "RtInt16[%u]", false, true, 2},
    {RI_TYPE_NAT16, "RtNat16[%u]", false, false, 2},      {RI_TYPE_BITFIELD, "RtBitfield[%u]", false, false, 4},
};

const ElementForm *elementFormOf(RtNat16 type) {
    for (const ElementForm &f : elementForms)
        if (f.type == type) return &f;
    return nullptr;
}

void writePropertyElements(const ElementForm &form, RtNat32 count, const void *values) {
    switch (form.size) {
    case 2:
        if (form.isSigned)
            writeArray<RtInt16>(count, values);
        else
            writeArray<RtNat16>(count, values);
        break;
    case 4:
        if (form.isSigned)
            writeArray<RtInt32>(count, values);
        else
            writeArray<RtNat32>(count, values);
        break;
    default: writeArray<RtDouble>(count, values); break;
    }
}

void propertyStatements(RtNat16 id, const RtData *value) {
    RtNat16 type = 0;
    RtNat32 count = 0;
    PropertyEnquire enquire = (PropertyEnquire)RiSysKeptCallBack(PROPERTY_ENQUIRE_CALLBACK);
    if (enquire) {
        const char *name = nullptr;
        RtType declared = 0;
        RtNat16 size = 0;
        if (enquire(id, &name, &declared, &count, &size) != RI_OK) {
            declared = 0;
            count = 0;
        }
        type = (RtNat16)declared;
    }
    const void *values = value->u.ptr;
    if (const ElementForm *form = elementFormOf(type)) {
        char declaration[32];
        snprintf(declaration, sizeof declaration, form->declaration, count);
        textToken(declaration);
        writeName(values);
        endLine();
        writeName(values);
        textToken("=");
        writePropertyElements(*form, count, values);
    } else if (type == RI_TYPE_GENERICPTR) {
        textToken("# WARNING --- The following may point to application data\n");
        textToken("# which cannot be resolved by the command interpreter.\n");
        textToken("RtGenericPtr");
        writeName(values);
        endLine();
        writeName(values);
        textToken("=");
        void *stored = nullptr;
        if (values) memcpy(&stored, values, sizeof stored);
        writeName(stored);
    }
    endStatement();
    textToken("RiDataSetGenericPtr ADV");
    valueToken("0");
    endLine();
    textToken("RiDataSetGenericPtr ADV");
    writeName(values);
    endLine();
}

// The values of count vertices of one vertex property.
void vertexValues(RtNat32 count, RtNat32 id, const void *values) {
    if (!values) {
        textToken("NULL");
        return;
    }
    int numbers = 3;
    bool pointers = false;
    switch (id) {
    case 1026:
    case 1029: pointers = true; break;
    case 1027: numbers = 4; break;
    case 1031:
    case 1032:
    case 1034: numbers = 2; break;
    case 1036: return; // flags: nothing
    default: numbers = 3; break;
    }
    const char *bytes = (const char *)values;
    for (RtNat32 i = 0; i < count; i++) {
        if (pointers) {
            void *p;
            memcpy(&p, bytes + (size_t)i * sizeof p, sizeof p);
            writeName(p);
            continue;
        }
        for (int k = 0; k < numbers; k++) {
            double v;
            memcpy(&v, bytes + ((size_t)i * numbers + k) * sizeof v, sizeof v);
            char b[40];
            formatDouble(b, sizeof b, v);
            elementToken(b);
        }
    }
}

// ---- Header --------------------------------------------------------------------------

void headerPiece(const char *s) {
    size_t n = strlen(s);
    if (n > (size_t)(LINE_LIMIT - 10)) n = LINE_LIMIT - 10;
    if (journal->column + n + 10 > (size_t)LINE_LIMIT) continuation();
    put(s, n);
}

const char *systemText(RtNat32 query) {
    RtData answer;
    RiEntrySystem(query, &answer);
    return answer.type == RI_TYPE_STRING && answer.u.str ? answer.u.str : "";
}

void writeHeader() {
    JournalState *j = journal;
    // A line being built (there should be none) is kept and put back after.
    char kept[LINE_SIZE];
    const int keptColumn = j->column;
    memcpy(kept, j->line, (size_t)keptColumn);
    j->column = 0;
    const time_t now = time(nullptr);
    const char *date = ctime(&now);
    headerPiece("# Journal file generated: ");
    headerPiece(date ? date : "\n");
    headerPiece("# Sunmills version: ");
    headerPiece(systemText(RI_QUERY_BANNER));
    headerPiece("\n");
    headerPiece("# RI_CODE = ");
    headerPiece(systemText(RI_QUERY_BUILD_TAG));
    headerPiece("\n");
    textToken("ADV = RiDataCreate\n");
    endLine();
    memcpy(j->line, kept, (size_t)keptColumn);
    j->column = keptColumn;
    j->lineStart = true;
    j->resultCounter = 0;
    j->headerPending = false;
}

void checkHeader() {
    if (journal && journal->headerPending && journal->file && (journal->flags & 1u) && !journal->handingOver)
        writeHeader();
}

// Gate of the value writers: only inside an argument list.
bool inArguments() { return active() && !journal->lineStart; }

RtStatus numbersOrNull(const double *v, int n, const char *nullForm, bool quotedNull) {
    if (!inArguments()) return RI_OK;
    if (v)
        writeDoubles(v, n);
    else if (quotedNull)
        quotedToken(nullForm);
    else
        textToken(nullForm);
    return RI_OK;
}

RtInt32 openCall(int style) {
    if (!journal) return 1;
    if (!(journal->flags & 1u) || journal->callLock) return 0;
    journal->callLock = true;
    journal->lineStart = true;
    journal->assignPending = false;
    journal->style = style;
    return 1;
}

} // namespace

extern "C" {

// ---- Lifecycle -------------------------------------------------------------------------

RtStatus RiSysJournalStart(void) {
    RtStatus status = RiSysTimeStart();
    if (journal) return status;
    journal = (JournalState *)RiAllocate(sizeof(JournalState));
    if (!journal) return status | START_FAILED;
    memset(journal, 0, sizeof *journal);
    journal->lineStart = true;
    journal->style = STYLE_OLD;
    return status;
}

RtStatus RiSysJournalEnd(void) {
    if (journal) {
        RiDeallocate(journal->prefix);
        RiDeallocate(journal);
        journal = nullptr;
    }
    return RiSysTimeEnd();
}

// ---- Controls and the default writer ---------------------------------------------------

RtStatus RiSysJournalControlGet(RtControlId id, RtData *value) {
    if (!value) return RI_ERR_BAD_ARG;
    memset(value, 0, sizeof *value);
    switch (id) {
    case RI_CONTROL_JOURNAL_FILE:
        value->type = RI_TYPE_GENERICPTR;
        value->u.ptr = journal ? journal->file : nullptr;
        return RI_OK;
    case RI_CONTROL_JOURNAL_FLAGS:
        value->type = RI_TYPE_BITFIELD;
        value->u.n32 = journal ? journal->flags : 0;
        return RI_OK;
    case RI_CONTROL_JOURNAL_PREFIX:
        value->type = RI_TYPE_STRING;
        value->u.str = journal && journal->prefix ? journal->prefix : (char *)"";
        return RI_OK;
    default: return RI_NOTHING;
    }
}

RtStatus RiSysJournalControlSet(RtControlId id, const RtData *value) {
    if (!value) return RI_ERR_BAD_ARG;
    if (!journal) return RI_NOTHING;
    switch (id) {
    case RI_CONTROL_JOURNAL_FILE:
        journal->file = (FILE *)value->u.ptr;
        journal->headerPending = true;
        break;
    case RI_CONTROL_JOURNAL_FLAGS: journal->flags = value->u.n32; break;
    case RI_CONTROL_JOURNAL_PREFIX: {
        // The prefix is copied: the caller keeps its own text.
        char *copy = nullptr;
        if (value->u.str) {
            size_t len = strlen(value->u.str);
            copy = (char *)RiAllocate(len + 1);
            if (!copy) return RI_ERR_NO_MEMORY;
            memcpy(copy, value->u.str, len + 1);
        }
        RiDeallocate(journal->prefix);
        journal->prefix = copy;
        break;
    }
    default: return RI_NOTHING;
    }
    checkHeader();
    return RI_OK;
}

RtStatus RiSysJournalDefaultWriter(const char *text) {
    if (!journal || !journal->file || !text) return RI_OK;
    fputs(text, journal->file);
    fflush(journal->file);
    return RI_OK;
}

// ---- Call bracket ----------------------------------------------------------------------

RtInt32 RiJournalLock(void) { return openCall(STYLE_OLD); }

RtInt32 RiJournalLockNewStyle(void) { return openCall(STYLE_NEW); }

RtStatus RiJournalUnlock(void) {
    // Also while journalling is off: a call opened before the flags were
    // cleared must not stay open for ever.
    if (journal) journal->callLock = false;
    return RI_OK;
}

RtStatus RiJournalBeforeFunction(RtInt32 flag) {
    if (active()) journal->lineStart = flag != 0;
    return RI_OK;
}

RtStatus RiJournalFunction(const char *name) {
    if (!active() || !journal->lineStart || !name) return RI_OK;
    JournalState *j = journal;
    if (name[0] == '#') {
        textToken("# ");
        name++;
        if (*name == ' ') name++;
    }
    j->lineStart = false;
    if (j->style == STYLE_NEW) {
        j->resultCounter++;
        char result[24];
        resultName(result, sizeof result, j->resultCounter);
        textToken(result);
        textToken("=");
        j->style = STYLE_HEAD;
    } else if (j->assignPending) {
        textToken("=");
    }
    textToken(name);
    return RI_OK;
}

RtStatus RiJournalEnd(void) {
    if (!active()) return RI_OK;
    if (journal->column > 0) endLine();
    journal->lineStart = true;
    advanceStyle();
    return RI_OK;
}

RtStatus RiJournalVariableDeclaration(const char *typeText, const void *pointer) {
    if (!active()) return RI_OK;
    if (journal->column > 0) {
        endLine();
        advanceStyle();
    }
    if (typeText) textToken(typeText);
    if (journal->style == STYLE_ENDED) {
        pointerWriter(pointer, POINTER_NAME); // binds the result and ends the line
        return RI_OK;
    }
    writeName(pointer);
    endLine();
    return RI_OK;
}

RtStatus RiJournalText(const char *text) {
    if (active() && text) textToken(text);
    return RI_OK;
}

// ---- Remote calls ----------------------------------------------------------------------

RtStatus RiRemoteProcedureCallLock(void) {
    if (journal) {
        journal->flags = 0;
        journal->remoteNesting++;
    }
    return RI_OK;
}

RtStatus RiRemoteProcedureCallUnlock(void) {
    if (journal && journal->remoteNesting > 0 && --journal->remoteNesting == 0) {
        journal->flags = 1;
        checkHeader();
    }
    return RI_OK;
}

// ---- Scalar writers --------------------------------------------------------------------

RtStatus RiJournalInt32(RtInt32 value) {
    if (inArguments()) writeInt(value);
    return RI_OK;
}

RtStatus RiJournalInt16(RtInt16 value) {
    if (inArguments()) writeInt(value);
    return RI_OK;
}

RtStatus RiJournalNat32(RtNat32 value) {
    if (inArguments()) writeNat(value);
    return RI_OK;
}

RtStatus RiJournalBitfield(RtBitfield value) { return RiJournalNat32(value); }
RtStatus RiJournalStatus(RtStatus value) { return RiJournalNat32(value); }
RtStatus RiJournalEnum(RtEnum value) { return RiJournalNat32(value); }
RtStatus RiJournalNat16(RtNat16 value) { return RiJournalNat32(value); }
RtStatus RiJournalNat8(RtNat8 value) { return RiJournalNat32(value); }

RtStatus RiJournalDouble(RtDouble value) {
    if (inArguments()) writeDouble(value);
    return RI_OK;
}

RtStatus RiJournalFloat(RtFloat value) { return RiJournalDouble(value); }

RtStatus RiJournalBoolean(RtBoolean value) {
    if (inArguments()) writeBoolean(value);
    return RI_OK;
}

RtStatus RiJournalString(const char *text) {
    if (inArguments()) quotedToken(text ? text : "NULL");
    return RI_OK;
}

// ---- Pointer writers -------------------------------------------------------------------

RtStatus RiJournalGenericPtr(const void *pointer) {
    if (active()) pointerWriter(pointer, POINTER_NAME);
    return RI_OK;
}

RtStatus RiJournalShader(const void *shader) { return RiJournalGenericPtr(shader); }

RtStatus RiJournalAddressOfGenericPtr(const void *pointer) {
    if (!active()) return RI_OK;
    const bool atStart = journal->lineStart;
    char b[LINE_SIZE];
    if (pointer)
        pointerName(b, sizeof b, pointer, "&");
    else
        snprintf(b, sizeof b, "&NULL");
    nameToken(b);
    if (atStart && pointer) journal->assignPending = true;
    return RI_OK;
}

RtStatus RiJournalAddress(const void *address) {
    if (active()) pointerWriter(address, POINTER_ADDRESS);
    return RI_OK;
}

RtStatus RiJournalFuncPtr(RtFunc function) {
    if (active()) pointerWriter(functionAddress(function), POINTER_FUNCTION);
    return RI_OK;
}

RtStatus RiJournalIntAddr(const void *address) {
    if (!inArguments()) return RI_OK;
    char b[40];
    RiSysFormatPointer(b, sizeof b, address);
    valueToken(b);
    return RI_OK;
}

// ---- Points, bounds and matrices ---------------------------------------------------------

RtStatus RiJournalPoint(const RtFloat *point) { return numbersOrNull(point, 3, "NULL", false); }
RtStatus RiJournalVector(const RtFloat *vector) { return numbersOrNull(vector, 3, "NULL", false); }
RtStatus RiJournalColour(const RtFloat *colour) { return numbersOrNull(colour, 3, "NULL", false); }
RtStatus RiJournalDoublePoint(const RtDouble *point) { return numbersOrNull(point, 3, "NULL", false); }
RtStatus RiJournalDoubleVector(const RtDouble *vector) { return numbersOrNull(vector, 3, "NULL", true); }
RtStatus RiJournalHPoint(const RtFloat *point) { return numbersOrNull(point, 4, "NULL", false); }
RtStatus RiJournalDoubleHPoint(const RtDouble *point) { return numbersOrNull(point, 4, "NULL", false); }
RtStatus RiJournalBounds(const RtFloat *bounds) { return numbersOrNull(bounds, 6, "[]", false); }
RtStatus RiJournalMatrix(const RtMatrix matrix) {
    return numbersOrNull(matrix ? &matrix[0][0] : nullptr, 16, "NULL", false);
}

// ---- Arrays --------------------------------------------------------------------------------

RtStatus RiJournalInt32Array(RtNat32 count, const RtInt32 *values) {
    if (inArguments()) writeArray<RtInt32>(count, values);
    return RI_OK;
}
RtStatus RiJournalInt16Array(RtNat32 count, const RtInt16 *values) {
    if (inArguments()) writeArray<RtInt16>(count, values);
    return RI_OK;
}
RtStatus RiJournalNat32Array(RtNat32 count, const RtNat32 *values) {
    if (inArguments()) writeArray<RtNat32>(count, values);
    return RI_OK;
}
RtStatus RiJournalNat16Array(RtNat32 count, const RtNat16 *values) {
    if (inArguments()) writeArray<RtNat16>(count, values);
    return RI_OK;
}
RtStatus RiJournalNat8Array(RtNat32 count, const RtNat8 *values) {
    if (inArguments()) writeArray<RtNat8>(count, values);
    return RI_OK;
}
RtStatus RiJournalBitfieldArray(RtNat32 count, const RtBitfield *values) {
    if (inArguments()) writeArray<RtBitfield>(count, values);
    return RI_OK;
}
RtStatus RiJournalFloatArray(RtNat32 count, const RtFloat *values) {
    if (inArguments()) writeArray<RtDouble>(count, values);
    return RI_OK;
}
RtStatus RiJournalDoubleArray(RtNat32 count, const RtDouble *values) {
    if (inArguments()) writeArray<RtDouble>(count, values);
    return RI_OK;
}
RtStatus RiJournalGenericPtrArray(RtNat32 count, void *const *pointers) {
    if (inArguments()) writePointerArray(count, pointers);
    return RI_OK;
}

// ---- Output arguments: nothing is written ---------------------------------------------------

RtStatus RiJournalInt32Ptr(const void *) { return RI_OK; }
RtStatus RiJournalNat32Ptr(const void *) { return RI_OK; }
RtStatus RiJournalNat16Ptr(const void *) { return RI_OK; }
RtStatus RiJournalNat8Ptr(const void *) { return RI_OK; }
RtStatus RiJournalInt16Ptr(const void *) { return RI_OK; }
RtStatus RiJournalEnumPtr(const void *) { return RI_OK; }
RtStatus RiJournalBitfieldPtr(const void *) { return RI_OK; }
RtStatus RiJournalBooleanPtr(const void *) { return RI_OK; }
RtStatus RiJournalFloatPtr(const void *) { return RI_OK; }
RtStatus RiJournalDoublePtr(const void *) { return RI_OK; }
RtStatus RiJournalDoubleArrayPtr(const void *) { return RI_OK; }
RtStatus RiJournalMatrixPtr(const void *) { return RI_OK; }
RtStatus RiJournalStringPtr(const void *) { return RI_OK; }

// ---- Typed values and property values ----------------------------------------------------------

RtStatus RiJournalDataPtr(const RtData *value) {
    if (!inArguments()) return RI_OK;
    if (!value) {
        textToken("NULL");
        return RI_OK;
    }
    if (!setCallLineAside()) return RI_OK;
    typedValueStatement(value);
    endStatement();
    restoreCallLine();
    return RI_OK;
}

RtStatus RiJournalDataPtrForOutput(const RtData *value) {
    if (!inArguments()) return RI_OK;
    if (!value) {
        textToken("NULL");
        return RI_OK;
    }
    textToken("ADV");
    endLine();
    if (isPointerType(value->type)) {
        writeName(value->u.ptr);
        textToken("= RiDataGetGenericPtr ADV");
    } else if (value->type == RI_TYPE_FUNC) {
        writeName(functionAddress(value->u.func));
        textToken("= RiDataGetFunc ADV");
    } else {
        textToken("# WARNING - Cannot journal RiControlGet of non-pointer variable.");
    }
    return RI_OK;
}

RtStatus RiJournalPropertyData(RtNat16 propertyId, const RtData *value) {
    if (!active()) return RI_OK;
    journal->lineStart = false;
    if (!value) {
        textToken("NULL");
        return RI_OK;
    }
    if (!setCallLineAside()) return RI_OK;
    propertyStatements(propertyId, value);
    restoreCallLine();
    return RI_OK;
}

RtStatus RiJournalPropValues(RtNat32 count, RtNat32 propertyId, const void *values) {
    if (inArguments()) vertexValues(count, propertyId, values);
    return RI_OK;
}

RtStatus RiJournalPropValuesArray(RtNat32 n, RtNat32 count, const RtNat32 *propertyIds,
                                  const void *const *values) {
    if (!inArguments()) return RI_OK;
    if (!propertyIds || !values) {
        textToken("[]");
        return RI_OK;
    }
    for (RtNat32 i = 0; i < n; i++) {
        textToken("[");
        vertexValues(count, propertyIds[i], values[i]);
        textToken("]");
    }
    return RI_OK;
}

} // extern "C"
