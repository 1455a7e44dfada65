// The string interface's state: start and stop, the current encoding and its
// change, the rotating scratch and conversion buffers, the work buffers and
// the standard strings; conversions and formatting in the current encoding;
// strings in object streams and archive elements, where they are UTF-8.
#include <string.h>

#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "quarn/risystem.h"
#include "risesman/core/smint.h"
#include "risesman/core/smstrint.h"

namespace {

// Keeps one RtGStringState inside smState and runs text work through its current function table.
// RiGStringInitialise must come before the buffer calls, which return null while the interface is
// stopped. RiGStringSetEncoding swaps the table and rebuilds what depended on the old one. Scratch
// and conversion buffers are handed out in rotation, so a pointer lives only until its slot comes
// round again; work buffers are picked by index. Stream and archive functions convert between
// UTF-8 and the current encoding at the boundary.
constexpr RtInt32 SCRATCH_COUNT = 10;
constexpr RtInt32 WORK_COUNT = 12;
constexpr RtInt32 CONVERSION_COUNT = 10;
constexpr RtInt32 STANDARD_COUNT = 7;

// The sources of the standard strings: the backslash separator, the entity
// path separator, the two quote characters, the slash separator, the name-id
// marker and the text of no name. Paths this system makes are joined with
// the slash (4); both separators are accepted wherever a path is read.
const char *const STANDARD_SOURCES[STANDARD_COUNT] = {"\\", "/", "\"", "'", "/", "\x01", "<Null>"};

// The string state while the interface is started, else null.
RtGStringState *started() {
    // RI_GSTRING_CURRENT is a selector and not a real encoding, so in the state's own field it
    // serves as the mark for "stopped".
    return smState && smState->strings.encoding != RI_GSTRING_CURRENT ? &smState->strings : nullptr;
}

// The table must be the one that allocated the buffer, so an encoding change passes the old table.
// Clearing the record makes a second release harmless.
void release(RtGStringBuffer &buffer, const RtGStringFunctions *table) {
    if (buffer.data) table->free(buffer.data);
    buffer = RtGStringBuffer{};
}

// Grows a buffer of characters of the table to at least `characters`
// (contents are not kept); the old buffer stays when memory fails.
void *grow(RtGStringBuffer &buffer, const RtGStringFunctions *table, RtInt32 characters) {
    if (characters < 1) characters = 1;
    // A buffer never shrinks: with 100 characters held, a request for 40 is raised to 100 and
    // returns the same block.
    if (characters < buffer.size) characters = buffer.size;
    const size_t bytes = (size_t)characters * smstr::bytesPerChar(table->encoding());
    // Both counts are compared because the bytes needed for a given number of characters depend on
    // the encoding.
    if (buffer.data && buffer.size >= characters && buffer.bytes >= bytes) return buffer.data;
    void *fresh = table->allocate(characters);
    if (!fresh) {
        smTrace("string buffer of %d characters: no memory\n", (int)characters);
        return nullptr;
    }
    if (buffer.data) table->free(buffer.data);
    buffer = RtGStringBuffer{fresh, characters, bytes};
    return fresh;
}

// Builds one standard string in the current encoding as a copy the state owns and later frees
// through the same table. Null when either step fails.
void *makeStandard(RtGStringState *state, RtInt32 index) {
    const RtGStringFunctions *table = state->current;
    const void *literal = table->literal(state->standardSource[index]);
    return literal ? table->duplicate(literal) : nullptr;
}

// ---- Reading a string data object ------------------------------------------------
// While a string is read, the string type's create function hands out a
// buffer of the reader's and its destroy function leaves that buffer alone.
// A stored text that does not fit the fixed buffer is read whole into a
// block of its own.

constexpr size_t READ_BUFFER_BYTES = 2056;

// Storage for one read, living on the stack of RiGStringRead. Texts of up to 2056 bytes use the
// fixed part; `large` is a heap block that the reader itself frees.
struct ReadBuffer {
    unsigned char fixed[READ_BUFFER_BYTES];
    void *large;
};

// Null except while this thread is inside RiDataObjectRead for a string. The replacement functions
// are seen by other threads too, and this tells them whose call it is.
thread_local ReadBuffer *reading;
RtObjectCreateFunc savedCreate;
RtObjectDestroyFunc savedDestroy;

// Gives zeroed memory, as the fallback allocation also does. A request of 2056 bytes gets the
// fixed buffer, one of 2057 a heap block.
void *readCreate(size_t size) {
    ReadBuffer *r = reading;
    if (!r) {
        // Another thread's read while the functions are replaced.
        if (savedCreate) return savedCreate(size);
        void *p = RiAllocate(size ? size : 1);
        if (p) memset(p, 0, size ? size : 1);
        return p;
    }
    if (size <= sizeof r->fixed) {
        memset(r->fixed, 0, size);
        return r->fixed;
    }
    // Only one large block is kept per read, so a second large request invalidates the first.
    RiDeallocate(r->large);
    r->large = RiAllocate(size);
    if (r->large) memset(r->large, 0, size);
    return r->large;
}

void readDestroy(void *object) {
    ReadBuffer *r = reading;
    // The reader's storage must survive this call: the text is converted after the read returns,
    // and `fixed` is not a heap block at all.
    if (r && (object == r->fixed || object == r->large)) return;
    if (savedDestroy) savedDestroy(object);
    else RiDeallocate(object);
}

} // namespace

namespace smstr {

RtInt32 currentEncoding() {
    const RtGStringState *state = started();
    return state ? state->encoding : RI_GSTRING_SINGLE;
}

// Hands out ten slots in turn, so the result of one call may be overwritten by the tenth call
// after it. The slot advances even when allocation fails, and its old block then stays in place.
// The memory comes from RiAllocate and not from a table, so these buffers are untouched by an
// encoding change.
void *conversionBuffer(size_t bytes) {
    RtGStringState *state = started();
    if (!state || bytes > (size_t)INT32_MAX) return nullptr;
    RtGStringBuffer &buffer = state->conversion[state->conversionNext];
    state->conversionNext = (state->conversionNext + 1) % CONVERSION_COUNT;
    if (buffer.data && buffer.bytes >= bytes) return buffer.data;
    void *fresh = RiAllocate(bytes);
    if (!fresh) {
        smTrace("string conversion buffer of %lu bytes: no memory\n", (unsigned long)bytes);
        return nullptr;
    }
    RiDeallocate(buffer.data);
    buffer = RtGStringBuffer{fresh, (RtInt32)bytes, bytes};
    return fresh;
}

void *scratchBytes(size_t bytes) {
    const RtGStringState *state = started();
    if (!state) return nullptr;
    const size_t each = bytesPerChar(state->encoding);
    // Rounds up to whole characters: 10 bytes at 3 bytes per character give (10 + 2) / 3 = 4
    // characters, or 12 bytes.
    const size_t characters = (bytes + each - 1) / each;
    if (characters > (size_t)INT32_MAX) return nullptr;
    return RiGStringScratchBuffer((RtInt32)characters);
}

} // namespace smstr

extern "C" {

// The caller must have set the encoding field to RI_GSTRING_CURRENT beforehand; any other value
// counts as already started and is refused. Standard strings are left null and made on first use.
RtStatus RiGStringInitialise(RtGStringState *state) {
    if (!state || state->encoding != RI_GSTRING_CURRENT) return RI_ERR_BAD_ARG;
    for (RtInt32 e = 0; e < 4; e++) state->tables[e] = RiGStringTable(e);
    state->current = state->tables[RI_GSTRING_SINGLE];
    state->encoding = RI_GSTRING_SINGLE;
    for (RtInt32 i = 0; i < STANDARD_COUNT; i++) {
        state->standardSource[i] = STANDARD_SOURCES[i];
        state->standard[i] = nullptr;
    }
    for (RtGStringBuffer &b : state->scratch) b = RtGStringBuffer{};
    for (RtGStringBuffer &b : state->work) b = RtGStringBuffer{};
    for (RtGStringBuffer &b : state->conversion) b = RtGStringBuffer{};
    state->scratchNext = 0;
    state->conversionNext = 0;
    return RI_OK;
}

RtStatus RiGStringTerminate(RtGStringState *state) {
    if (!state || state->encoding == RI_GSTRING_CURRENT) return RI_ERR_BAD_ARG;
    // Taken before `current` is cleared below, since the scratch, work and standard memory has to
    // go back through it.
    const RtGStringFunctions *table = state->current;
    for (RtGStringBuffer &b : state->scratch) release(b, table);
    for (RtGStringBuffer &b : state->work) release(b, table);
    for (void *&s : state->standard) {
        if (s) table->free(s);
        s = nullptr;
    }
    // Conversion buffers came from RiAllocate, so they bypass the table here.
    for (RtGStringBuffer &b : state->conversion) {
        RiDeallocate(b.data);
        b = RtGStringBuffer{};
    }
    state->current = nullptr;
    // Marks the state stopped, which also lets RiGStringInitialise accept it again.
    state->encoding = RI_GSTRING_CURRENT;
    return RI_OK;
}

RtStatus RiGStringCheckStarted(RtGStringState *state) {
    return state && state->encoding != RI_GSTRING_CURRENT ? RI_OK : RI_ERR_BAD_ARG;
}

// Switches the encoding of a started interface. Scratch, work and standard pointers obtained
// earlier are dead afterwards. A memory failure is reported, but the switch is still carried
// through.
RtStatus RiGStringSetEncoding(RtInt32 encoding) {
    RtGStringState *state = started();
    if (!state || encoding < 0 || encoding > RI_GSTRING_CURRENT) return RI_ERR_BAD_ARG;
    if (encoding == RI_GSTRING_CURRENT || encoding == state->encoding) return RI_OK;
    const RtGStringFunctions *old = state->current;
    const RtInt32 oldEncoding = state->encoding;
    const RtGStringFunctions *table = state->tables[encoding];
    // The new table goes in first because makeStandard and conversions to RI_GSTRING_CURRENT read
    // it from the state; the old one is kept in a local for freeing.
    state->current = table;
    state->encoding = encoding;
    RtStatus status = RI_OK;
    for (RtGStringBuffer &b : state->scratch) release(b, old);
    for (RtGStringBuffer &b : state->work) {
        if (!b.size) continue;
        // The size is saved because release clears it. The new buffer holds as many characters as
        // before, but not their contents.
        const RtInt32 characters = b.size;
        release(b, old);
        if (!grow(b, table, characters)) status = RI_ERR_NO_MEMORY;
    }
    for (void *&s : state->standard) {
        if (s) old->free(s);
        s = nullptr;
    }
    // A string that fails here stays null, and RiGStringStandard tries it again when asked.
    for (RtInt32 i = 0; i < STANDARD_COUNT; i++)
        if (!(state->standard[i] = makeStandard(state, i))) status = RI_ERR_NO_MEMORY;
    // Texts the areas keep (paths, names, the language) are in the old
    // encoding: read with the new table they would be misread or overrun.
    smTextsRecode(oldEncoding);
    return status;
}

// Replaces a kept text by its form in the current encoding. `from` is passed in because the state
// has already moved on when the encoding changes. If conversion or copying fails, the old text is
// still freed and the pointer becomes null.
void RiGStringRecode(void **text, RtInt32 from) {
    if (!text || !*text) return;
    const void *converted = RiGStringConvert(*text, from, RI_GSTRING_CURRENT);
    void *copy = converted ? RiGStringCurrent()->duplicate(converted) : nullptr;
    RiDeallocate(*text);
    *text = copy;
}

// While stopped this reports RI_GSTRING_CURRENT, unlike smstr::currentEncoding, which falls back
// to single-byte.
RtInt32 RiGStringGetEncoding(void) { return smState ? smState->strings.encoding : RI_GSTRING_CURRENT; }

// Falls back to the single-byte table while stopped, so formatting can be called before the start.
const RtGStringFunctions *RiGStringCurrent(void) {
    const RtGStringState *state = started();
    return state ? state->current : RiGStringTable(RI_GSTRING_SINGLE);
}

void *RiGStringConvert(const void *string, RtInt32 from, RtInt32 to) {
    return smstr::convertInto(string, from, to, false);
}

void *RiGStringFromSystem(const char *text) {
    if (!text) return nullptr;
    if (smstr::currentEncoding() != RI_GSTRING_MULTI)
        return smstr::convertInto(text, RI_GSTRING_MULTI, RI_GSTRING_CURRENT, false);
    // With multi-byte current no conversion is needed, but the text is still copied so that the
    // result does not point into the caller's memory.
    const size_t bytes = strlen(text) + 1;
    void *copy = smstr::conversionBuffer(bytes);
    if (copy) memcpy(copy, text, bytes);
    return copy;
}

RtStatus RiGStringFormatV(void *buffer, RtInt32 size, const void *format, va_list arguments) {
    return RiGStringCurrent()->format(buffer, size, format, arguments);
}

RtStatus RiGStringFormat(void *buffer, RtInt32 size, const void *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const RtStatus status = RiGStringFormatV(buffer, size, format, arguments);
    va_end(arguments);
    return status;
}

// The state owns the result, which lasts until the encoding changes or the interface stops. While
// stopped, the plain char source is returned instead.
const void *RiGStringStandard(RtInt32 index) {
    if (index < 0 || index >= STANDARD_COUNT) return nullptr;
    RtGStringState *state = started();
    if (!state) return STANDARD_SOURCES[index];
    if (!state->standard[index]) state->standard[index] = makeStandard(state, index);
    return state->standard[index];
}

// Ten slots rotate, so a caller may hold at most the ten latest results at once.
void *RiGStringScratchBuffer(RtInt32 characters) {
    RtGStringState *state = started();
    if (!state) return nullptr;
    RtGStringBuffer &buffer = state->scratch[state->scratchNext];
    state->scratchNext = (state->scratchNext + 1) % SCRATCH_COUNT;
    return grow(buffer, state->current, characters);
}

// Each index names one shared buffer. A larger request for the same index frees the earlier block
// and loses its contents.
void *RiGStringWorkBuffer(RtInt32 index, RtInt32 characters) {
    RtGStringState *state = started();
    if (!state || index < 0 || index >= WORK_COUNT) return nullptr;
    return grow(state->work[index], state->current, characters);
}

RtStatus RiGStringWrite(const void *string, RtObjectStream *stream) {
    if (!stream) return RI_ERR_BAD_ARG;
    void *text = nullptr;
    // A null string skips the conversion and is passed on as a null text, so null here means
    // failure only when there was a string.
    if (string && !(text = RiGStringConvert(string, RI_GSTRING_CURRENT, RI_GSTRING_UTF8)))
        return RI_ERR_NO_MEMORY;
    return RiDataObjectWrite(RI_DOT_STRING, text, stream);
}

// On success the caller owns the duplicate in *string. A stored null text gives RI_OK with *string
// null, so the status alone does not promise a text.
RtStatus RiGStringRead(RtObjectStream *stream, void **string) {
    if (!string) return RI_ERR_BAD_ARG;
    *string = nullptr;
    if (!stream) return RI_ERR_BAD_ARG;
    auto setFunc = (RtObjectSetFuncFunc)RiCallBackGet(RI_CALLBACK_OBJ_SET_FUNC);
    auto getFunc = (RtObjectGetFuncFunc)RiCallBackGet(RI_CALLBACK_OBJ_GET_FUNC);
    if (!setFunc || !getFunc) {
        smTrace("string read: the data-object module is not started\n");
        return RI_ERR_BAD_ARG;
    }
    ReadBuffer buffer;
    buffer.large = nullptr;
    // The original functions must be fetched before the replacements are set, or the restore below
    // would put the replacements back.
    savedCreate = (RtObjectCreateFunc)getFunc(RI_DOT_STRING, RI_OBJECT_FUNC_CREATE);
    savedDestroy = (RtObjectDestroyFunc)getFunc(RI_DOT_STRING, RI_OBJECT_FUNC_DESTROY);
    setFunc(RI_DOT_STRING, RI_OBJECT_FUNC_CREATE, (RtFunc)readCreate);
    setFunc(RI_DOT_STRING, RI_OBJECT_FUNC_DESTROY, (RtFunc)readDestroy);
    reading = &buffer;
    char *text = nullptr;
    RtStatus status = RiDataObjectRead(RI_DOT_STRING, &text, stream);
    // Cleared as soon as the read ends, since `buffer` goes away with this call.
    reading = nullptr;
    setFunc(RI_DOT_STRING, RI_OBJECT_FUNC_CREATE, (RtFunc)savedCreate);
    setFunc(RI_DOT_STRING, RI_OBJECT_FUNC_DESTROY, (RtFunc)savedDestroy);
    if (status == RI_OK && text) {
        const void *converted = RiGStringConvert(text, RI_GSTRING_UTF8, RI_GSTRING_CURRENT);
        if (!converted) {
            smTrace("string read: the stored text is not UTF-8\n");
            status = RI_ERR_BAD_ARG;
        } else if (!(*string = RiGStringCurrent()->duplicate(converted))) {
            status = RI_ERR_NO_MEMORY;
        }
    }
    // Freed only now because `text` may point into this block until it has been converted.
    RiDeallocate(buffer.large);
    return status;
}

RtStatus RiGStringElementSet(const void *string, RcTagAttributes *attributes, RtNat32 attribute) {
    if (!string) return RI_OK;
    if (!attributes) return RI_ERR_BAD_ARG;
    const char *text = (const char *)RiGStringConvert(string, RI_GSTRING_CURRENT, RI_GSTRING_UTF8);
    // The attribute table keeps the pointer it accepts, so it is given a copy of its own.
    char *copy = text ? RiSesmanStringDuplicate(text) : nullptr;
    if (!copy) return RI_ERR_NO_MEMORY;
    RtData value{};
    value.type = RI_TYPE_STRING;
    value.u.str = copy;
    const RtStatus status = RiSMAAttributesSetValue(attributes, attribute, &value, 1);
    if (status != RI_OK) RiDeallocate(copy); // the table did not take it
    return status;
}

// An absent attribute, a null value and a null text all give RI_OK with *string null. A value of
// another type is an error. A returned text belongs to the caller.
RtStatus RiGStringElementGet(RtArchiveElement *element, RtNat32 attribute, void **string) {
    if (!string) return RI_ERR_BAD_ARG;
    *string = nullptr;
    if (!element) return RI_ERR_BAD_ARG;
    const RtData *value = RiSMAElementGetAttribute(element, attribute, 1);
    if (!value || value->type == RI_TYPE_NULL || (value->type == RI_TYPE_STRING && !value->u.str)) return RI_OK;
    if (value->type != RI_TYPE_STRING) {
        smTrace("string attribute %u: not a text\n", (unsigned)attribute);
        return RI_ERR_BAD_ARG;
    }
    const void *converted = RiGStringConvert(value->u.str, RI_GSTRING_UTF8, RI_GSTRING_CURRENT);
    if (!converted) {
        smTrace("string attribute %u: the text is not UTF-8\n", (unsigned)attribute);
        return RI_ERR_BAD_ARG;
    }
    return (*string = RiGStringCurrent()->duplicate(converted)) ? RI_OK : RI_ERR_NO_MEMORY;
}

// Copies up to and including the first zero byte, which suits single-byte, multi-byte and UTF-8
// texts but not wide ones. Null is returned for null input and when memory fails.
char *RiSesmanStringDuplicate(const char *text) {
    if (!text) return nullptr;
    const size_t n = strlen(text) + 1;
    char *copy = (char *)RiAllocate(n);
    if (copy) memcpy(copy, text, n);
    return copy;
}

} // extern "C"
