// vm_rtl.cpp - the 43 runtime-library names the bytecode machine binds itself
// at start (registry entries 0 to 42, ahead of every module's names).
//
// Each stub reads its arguments from the records' values (32-bit words,
// doubles for floating-point arguments) and writes the result (type word 0
// and the value, or type word 1 for the four functions without one). While
// the machine calls them, every pointer argument is checked against the
// machine's regions for the bytes the function reads or writes through it:
// texts must end inside their region, buffers must hold their byte counts,
// streams must be handles a native handed out. A buffer handed to setbuf or
// setvbuf would be kept by the stream beyond the call, so those two let the
// library own the buffer instead.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "rivm/vmint.h"

namespace rivm {
namespace {

// One call's argument access.
struct Call {
    // The caller's argument records, read in place. `RTL` tests the count and the array with
    // `shortList` before it makes a `Call`, so the accessors below index without a bounds test; a
    // stub must stay below the `params` it declares.
    const RtData *a;
    // Fetched once for each stub call. Null when no translator is active; the records then hold
    // real host pointers.
    const vmstub::Translator *t = vmstub::activeTranslator();
    // Sticky: the machine's translator only ever clears it, so a stub can fetch several pointers
    // and test once with `CHECK`.
    bool ok = true;

    // The raw 32 bits. Stubs for which the sign matters cast the word themselves, as rtlFseek
    // does: an offset word of 0xFFFFFFFF becomes -1 through RtInt32 before it is widened to long.
    RtNat32 word(int i) const { return a[i].u.n32; }
    double number(int i) const { return a[i].u.d; }
    // Without a translator the pointer is returned as it stands, and `bytes` and `mode` have no
    // effect. With one, a word of 0 gives null and leaves `ok` true: null is a value to be handled
    // after `CHECK`, not a refusal. That is why rtlStrlen answers 0 for it and rtlFrexp skips its
    // store.
    void *pointer(int i, size_t bytes, int mode) {
        if (!t) return a[i].u.ptr;
        return t->toHost(t->context, a[i].u.n32, bytes, mode, &ok);
    }
    // Texts and buffers are bytes: a handle is no such place.
    const char *text(int i) {
        // No length is passed because the translator looks for the ending zero itself, from the
        // word to the end of what the program may read. POINTER_BYTES makes it refuse a handle
        // unless the program is of kit origin.
        return static_cast<const char *>(pointer(i, 0, vmstub::POINTER_TEXT | vmstub::POINTER_BYTES));
    }
    // The whole span must fit between the word and the end of its region: at offset 12 of a
    // 16-byte region, n = 4 passes and n = 5 clears `ok`. With n = 0 a nonzero word must still
    // name a place.
    const void *in(int i, size_t n) { return pointer(i, n, vmstub::POINTER_SIZED | vmstub::POINTER_BYTES); }
    // POINTER_WRITE adds the region's writable range to the size test. A global string "abc" is a
    // region of 4 bytes of which 0 to 2 may be written, so setting 3 bytes passes and setting 4 is
    // refused, which keeps its ending zero.
    void *out(int i, size_t n) {
        return pointer(i, n, vmstub::POINTER_SIZED | vmstub::POINTER_WRITE | vmstub::POINTER_BYTES);
    }
    // POINTER_HANDLE refuses a word that names a place in a region, and also a handle whose object
    // was released. Without POINTER_BYTES a handle is accepted whatever the program's origin.
    FILE *stream(int i) { return static_cast<FILE *>(pointer(i, 0, vmstub::POINTER_HANDLE)); }
    // A text read for at most n bytes: either n bytes or a terminated text.
    const char *boundedText(int i, size_t n) {
        // Kept because the first try below may clear `ok` for a text that is perfectly good but
        // shorter than n.
        bool saved = ok;
        // First try: n readable bytes are enough, with no ending zero needed, since strncmp looks
        // at no more than n.
        const void *p = pointer(i, n, vmstub::POINTER_SIZED | vmstub::POINTER_BYTES);
        if (ok) return static_cast<const char *>(p);
        // Put back rather than set to true, or a refusal of an earlier argument would be forgotten
        // here.
        ok = saved;
        // Second try: for "abc" in a 4-byte region and n = 10 the sized test fails, but the zero
        // at byte 3 ends the comparison in time. If no zero is found either, `ok` ends up false.
        return text(i);
    }
};

// memcmp and strcmp promise only the sign of their result, and its size differs between libraries.
// Folded to -1, 0 or 1, the word a program sees is the same everywhere; -1 arrives as 0xFFFFFFFF.
int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

RtNat32 word(RtData *r, RtNat32 v) { return vmstub::writeResult<RtNat32>(v, r); }
RtNat32 number(RtData *r, double v) { return vmstub::writeResult<double>(v, r); }
// Leaves the record's value untouched and marks only its type. The result record may be null; the
// 0 returned is the stub's status.
RtNat32 nothing(RtData *r) {
    if (r) r->type = RI_VM_STUB_NO_VALUE;
    return 0;
}
// Takes the host pointer that `out` gave, not the program's word. The copying stubs return their
// destination this way, also when the count is 0 or the pointer null.
RtNat32 address(RtData *r, void *p) { return vmstub::writeResult<void *>(p, r); }

// Extra arguments are accepted and ignored: strncmp with 2 records is refused, with 5 it runs on
// the first 3. A null array is fine only for a function without parameters, such as getchar.
bool shortList(const RtData *a, RtNat32 n, RtNat32 params) { return n < params || (!a && params); }

// Defines one stub. `describe` comes first, and when it answers, the stub returns 0 before any
// argument is touched. The body is passed as `__VA_ARGS__` because braces do not shield commas
// from the preprocessor: a declaration such as `*x = ..., *y = ...` would otherwise split it into
// several macro arguments. Bodies rely on the names `c`, `a`, `n` and `r`.
#define RTL(name, value, params, ...)                                                                             \
    RtNat32 name(const RtData *a, RtNat32 n, RtData *r) {                                                        \
        if (vmstub::describe(a, n, r, value, params)) return 0;                                                  \
        if (shortList(a, n, params)) return vmstub::refuse(r);                                                   \
        [[maybe_unused]] Call c{a};                                                                              \
        __VA_ARGS__                                                                                              \
    }                                                                                                            \
    VMSTUB_SHAPE(name, value, params);
// Belongs after the pointers are fetched and before the first is used. It is a complete statement,
// so code may follow on the same line. rtlStrcpy and rtlStrcat need it twice: strlen may run only
// on a checked text, and its result sizes the destination. Appending "cde" to "ab" asks for 2 + 3
// + 1 = 6 writable bytes.
#define CHECK                                                                                                    \
    if (!c.ok) return vmstub::refuse(r);

// The stubs from here on fetch, check, then call. rtlFread and rtlFwrite multiply size and count
// in 64 bits, so 0x10000 times 0x10000 is checked as 4 GiB and does not wrap to 0; a product of 0
// skips the buffer and answers 0. rtlStrxfrm fetches no destination for a count of 0, which C
// allows for asking the length. rtlMemcpy moves rather than copies, so overlapping ranges keep
// their bytes.
RTL(rtlStrcoll, true, 2, {
    const char *x = c.text(0), *y = c.text(1);
    CHECK return word(r, (RtNat32)std::strcoll(x, y));
})
RTL(rtlStrcspn, true, 2, {
    const char *x = c.text(0), *y = c.text(1);
    CHECK return word(r, (RtNat32)std::strcspn(x, y));
})
RTL(rtlStrncmp, true, 3, {
    size_t k = c.word(2);
    const char *x = c.boundedText(0, k), *y = c.boundedText(1, k);
    CHECK return word(r, (RtNat32)std::strncmp(x, y, k));
})
RTL(rtlStrspn, true, 2, {
    const char *x = c.text(0), *y = c.text(1);
    CHECK return word(r, (RtNat32)std::strspn(x, y));
})
RTL(rtlStrxfrm, true, 3, {
    size_t k = c.word(2);
    const char *src = c.text(1);
    char *dst = static_cast<char *>(k ? c.out(0, k) : nullptr);
    CHECK return word(r, (RtNat32)std::strxfrm(dst, src, k));
})
RTL(rtlCeil, true, 1, { return number(r, std::ceil(c.number(0))); })
RTL(rtlFloor, true, 1, { return number(r, std::floor(c.number(0))); })
RTL(rtlFrexp, true, 2, {
    auto *e = static_cast<RtInt32 *>(c.out(1, sizeof(RtInt32)));
    CHECK int x = 0;
    double m = std::frexp(c.number(0), &x);
    if (e) *e = x;
    return number(r, m);
})
RTL(rtlLdexp, true, 2, { return number(r, std::ldexp(c.number(0), (RtInt32)c.word(1))); })
RTL(rtlModf, true, 2, {
    auto *whole = static_cast<double *>(c.out(1, sizeof(double)));
    CHECK double w = 0;
    double f = std::modf(c.number(0), &w);
    if (whole) *whole = w;
    return number(r, f);
})
RTL(rtlClearerr, false, 1, {
    FILE *s = c.stream(0);
    CHECK if (s) std::clearerr(s);
    return nothing(r);
})
#define STREAM_INT(name, fn)                                                                                      \
    RTL(name, true, 1, {                                                                                         \
        FILE *s = c.stream(0);                                                                                   \
        CHECK return word(r, s ? (RtNat32)(fn(s)) : (RtNat32)EOF);                                               \
    })
STREAM_INT(rtlFclose, std::fclose)
STREAM_INT(rtlFeof, std::feof)
STREAM_INT(rtlFerror, std::ferror)
STREAM_INT(rtlFflush, std::fflush)
STREAM_INT(rtlFgetc, std::fgetc)
STREAM_INT(rtlGetc, std::getc)
STREAM_INT(rtlFtell, (long)std::ftell)
RTL(rtlFgetpos, true, 2, {
    FILE *s = c.stream(0);
    auto *pos = static_cast<fpos_t *>(c.out(1, sizeof(fpos_t)));
    CHECK return word(r, s && pos ? (RtNat32)std::fgetpos(s, pos) : (RtNat32)-1);
})
RTL(rtlFsetpos, true, 2, {
    FILE *s = c.stream(0);
    auto *pos = static_cast<const fpos_t *>(c.in(1, sizeof(fpos_t)));
    CHECK return word(r, s && pos ? (RtNat32)std::fsetpos(s, pos) : (RtNat32)-1);
})
RTL(rtlFputc, true, 2, {
    FILE *s = c.stream(1);
    CHECK return word(r, s ? (RtNat32)std::fputc((int)c.word(0), s) : (RtNat32)EOF);
})
RTL(rtlFputs, true, 2, {
    const char *x = c.text(0);
    FILE *s = c.stream(1);
    CHECK return word(r, s && x ? (RtNat32)std::fputs(x, s) : (RtNat32)EOF);
})
RTL(rtlFread, true, 4, {
    uint64_t bytes = (uint64_t)c.word(1) * c.word(2);
    void *buffer = bytes ? c.out(0, bytes) : nullptr;
    FILE *s = c.stream(3);
    CHECK return word(r, s && bytes ? (RtNat32)std::fread(buffer, c.word(1), c.word(2), s) : 0u);
})
RTL(rtlFwrite, true, 4, {
    uint64_t bytes = (uint64_t)c.word(1) * c.word(2);
    const void *buffer = bytes ? c.in(0, bytes) : nullptr;
    FILE *s = c.stream(3);
    CHECK return word(r, s && bytes ? (RtNat32)std::fwrite(buffer, c.word(1), c.word(2), s) : 0u);
})
RTL(rtlFseek, true, 3, {
    FILE *s = c.stream(0);
    CHECK return word(r, s ? (RtNat32)std::fseek(s, (long)(RtInt32)c.word(1), (int)c.word(2)) : (RtNat32)-1);
})
RTL(rtlGetchar, true, 0, { return word(r, (RtNat32)std::getchar()); })
RTL(rtlPerror, false, 1, {
    const char *x = c.text(0);
    CHECK std::perror(x);
    return nothing(r);
})
RTL(rtlPutc, true, 2, {
    FILE *s = c.stream(1);
    CHECK return word(r, s ? (RtNat32)std::putc((int)c.word(0), s) : (RtNat32)EOF);
})
RTL(rtlPutchar, true, 1, { return word(r, (RtNat32)std::putchar((int)c.word(0))); })
RTL(rtlPuts, true, 1, {
    const char *x = c.text(0);
    CHECK return word(r, x ? (RtNat32)std::puts(x) : (RtNat32)EOF);
})
RTL(rtlRemove, true, 1, {
    const char *x = c.text(0);
    CHECK return word(r, x ? (RtNat32)std::remove(x) : (RtNat32)-1);
})
RTL(rtlRename, true, 2, {
    const char *x = c.text(0), *y = c.text(1);
    CHECK return word(r, x && y ? (RtNat32)std::rename(x, y) : (RtNat32)-1);
})
RTL(rtlRewind, false, 1, {
    FILE *s = c.stream(0);
    CHECK if (s) std::rewind(s);
    return nothing(r);
})
RTL(rtlSetbuf, false, 2, {
    FILE *s = c.stream(0);
    CHECK if (s) std::setvbuf(s, nullptr, c.word(1) ? _IOFBF : _IONBF, BUFSIZ);
    return nothing(r);
})
RTL(rtlSetvbuf, true, 4, {
    FILE *s = c.stream(0);
    CHECK return word(r, s ? (RtNat32)std::setvbuf(s, nullptr, (int)c.word(2), c.word(3)) : (RtNat32)-1);
})
RTL(rtlUngetc, true, 2, {
    FILE *s = c.stream(1);
    CHECK return word(r, s ? (RtNat32)std::ungetc((int)c.word(0), s) : (RtNat32)EOF);
})
RTL(rtlMemcpy, true, 3, {
    size_t k = c.word(2);
    void *d = c.out(0, k);
    const void *s = c.in(1, k);
    CHECK if (k && d && s) std::memmove(d, s, k);
    return address(r, d);
})
RTL(rtlMemcmp, true, 3, {
    size_t k = c.word(2);
    const void *x = c.in(0, k), *y = c.in(1, k);
    CHECK return word(r, (RtNat32)(k && x && y ? sign(std::memcmp(x, y, k)) : 0));
})
RTL(rtlMemset, true, 3, {
    size_t k = c.word(2);
    void *d = c.out(0, k);
    CHECK if (k && d) std::memset(d, (int)(c.word(1) & 0xFF), k);
    return address(r, d);
})
RTL(rtlStrcpy, true, 2, {
    const char *s = c.text(1);
    CHECK size_t k = s ? std::strlen(s) + 1 : 0;
    char *d = static_cast<char *>(c.out(0, k));
    CHECK if (d && s) std::memmove(d, s, k);
    return address(r, d);
})
RTL(rtlStrcat, true, 2, {
    const char *s = c.text(1);
    const char *existing = c.text(0);
    CHECK size_t have = existing ? std::strlen(existing) : 0, add = s ? std::strlen(s) : 0;
    char *d = static_cast<char *>(c.out(0, have + add + 1));
    CHECK if (d && s) std::memmove(d + have, s, add + 1);
    return address(r, d);
})
RTL(rtlStrcmp, true, 2, {
    const char *x = c.text(0), *y = c.text(1);
    CHECK return word(r, (RtNat32)(x && y ? sign(std::strcmp(x, y)) : 0));
})
RTL(rtlStrlen, true, 1, {
    const char *x = c.text(0);
    CHECK return word(r, x ? (RtNat32)std::strlen(x) : 0u);
})

const vmstub::Binding RUNTIME_LIBRARY[] = {
    {"strcoll", rtlStrcoll}, {"strcspn", rtlStrcspn},   {"strncmp", rtlStrncmp}, {"strspn", rtlStrspn},
    {"strxfrm", rtlStrxfrm}, {"ceil", rtlCeil},         {"floor", rtlFloor},     {"frexp", rtlFrexp},
    {"ldexp", rtlLdexp},     {"modf", rtlModf},         {"clearerr", rtlClearerr}, {"fclose", rtlFclose},
    {"feof", rtlFeof},       {"ferror", rtlFerror},     {"fflush", rtlFflush},   {"fgetc", rtlFgetc},
    {"fgetpos", rtlFgetpos}, {"fputc", rtlFputc},       {"fputs", rtlFputs},     {"fread", rtlFread},
    {"fsetpos", rtlFsetpos}, {"fseek", rtlFseek},       {"ftell", rtlFtell},     {"fwrite", rtlFwrite},
    {"getc", rtlGetc},       {"getchar", rtlGetchar},   {"perror", rtlPerror},   {"putc", rtlPutc},
    {"putchar", rtlPutchar}, {"puts", rtlPuts},         {"remove", rtlRemove},   {"rename", rtlRename},
    {"rewind", rtlRewind},   {"setbuf", rtlSetbuf},     {"setvbuf", rtlSetvbuf}, {"ungetc", rtlUngetc},
    {"memcpy", rtlMemcpy},   {"memcmp", rtlMemcmp},     {"memset", rtlMemset},   {"strcpy", rtlStrcpy},
    {"strcat", rtlStrcat},   {"strcmp", rtlStrcmp},     {"strlen", rtlStrlen},
};
// Catches a row added or lost, which would shift the entries registered after these. It does not
// notice two rows changing places, although that changes their entry numbers too.
static_assert(sizeof RUNTIME_LIBRARY / sizeof RUNTIME_LIBRARY[0] == 43, "43 runtime-library names");

// Names through which a program reaches files: resolved only for programs of
// the kit's plug-in folder.
const char *const FILE_NAMES[] = {
    "remove",  "rename",  "clearerr", "fclose",  "feof",    "ferror",  "fflush",     "fgetc",
    "fgetpos", "fputc",   "fputs",    "fread",   "fsetpos", "fseek",   "ftell",      "fwrite",
    "getc",    "putc",    "rewind",   "setbuf",  "setvbuf", "ungetc",  "RiFileOpen", "RiFileOpenExtended",
    "RiFileClose", "RiFileFlush", "RiFileSearch", "RiFileGetContext", "RiFileSetContext", "RiDirectoryCreate",
    // Session-manager names that write or read an entity tree by file name,
    // or change the search path.
    "RiEntitySave", "RiEntityRestore", "RiEntityCreateArchive", "RiApplicationModifyPath",
};

} // namespace

// Registers in table order, so strcoll comes first and strlen last; this has to run before
// anything else is registered for the numbers to start at 0.
RtStatus registerRuntimeLibrary() {
    RtStatus s = 0;
    // A failure does not stop the loop. The statuses are merged bit by bit, so the result tells
    // only zero (all registered) from nonzero; it need not equal any single status.
    for (const vmstub::Binding &b : RUNTIME_LIBRARY) s |= RiVMNativeRegister(b.name, b.stub);
    return s;
}

// Compares exactly, case included; `name` must not be null. getchar, putchar, puts and perror are
// not in the list: they take no stream and work on the standard ones.
bool isFileName(const char *name) {
    for (const char *f : FILE_NAMES)
        if (std::strcmp(f, name) == 0) return true;
    // An unlisted name counts as not reaching files, so a new native that opens or changes files
    // must be added to FILE_NAMES as well.
    return false;
}

} // namespace rivm
