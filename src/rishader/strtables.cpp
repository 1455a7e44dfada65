// strtables.cpp - the module's registry of named string tables (held until
// the module ends) and the string duplicate used by the texture code.
#include <cstring>

#include "rishader/shadint.h"

namespace {

// Keeps named string tables as a linked list in the main shading state. Creation copies the
// header, the pointer array, the name and the strings into one allocation, so the caller's strings
// need not outlive the call and one release frees a table whole. Freeing works on the state passed
// in, walks its list and leaves it empty.
enum {
    DIAG_TABLE_MEMORY = 248,
    DIAG_TABLE_EXISTS = 249,
};

// The tables are the module's: they live in the main state.
RtShadingState *registry() { return shMainState(); }

char **stringsOf(ShStringTable *t) { return reinterpret_cast<char **>(t + 1); }

} // namespace

void shStringTablesFree(RtShadingState *s) {
    ShStringTable *t = s->reflect.stringTables;
    while (t) {
        // The link is read before the block that holds it is released.
        ShStringTable *next = t->next;
        RiDeallocate(t);
        t = next;
    }
    s->reflect.stringTables = nullptr;
}

extern "C" {

RtStatus RiStringTableCreate(const char *name, RtNat32 count, const char *const *strings) {
    if (!name || !strings || count == 0) return 0;
    RtShadingState *s = registry();
    if (!s) return RI_NOT_STARTED;
    for (ShStringTable *t = s->reflect.stringTables; t; t = t->next)
        if (std::strcmp(t->name, name) == 0) {
            shDiagnostic(SH_REFUSED, DIAG_TABLE_EXISTS);
            return SH_REFUSED;
        }
    // Name ab with the strings x and null needs the header, two pointers, then 3 + 2 + 1 bytes of
    // text.
    size_t size = sizeof(ShStringTable) + count * sizeof(char *) + std::strlen(name) + 1;
    for (RtNat32 i = 0; i < count; ++i) size += (strings[i] ? std::strlen(strings[i]) : 0) + 1;
    auto *t = static_cast<ShStringTable *>(RiAllocate(size));
    if (!t) {
        shDiagnostic(SH_NO_MEMORY, DIAG_TABLE_MEMORY);
        return SH_NO_MEMORY;
    }
    char **slots = stringsOf(t);
    char *text = reinterpret_cast<char *>(slots + count);
    t->count = count;
    t->name = text;
    const size_t nameLength = std::strlen(name) + 1;
    std::memcpy(text, name, nameLength);
    text += nameLength;
    for (RtNat32 i = 0; i < count; ++i) {
        // A null entry is stored as an empty string, matching the one byte counted for it above,
        // so a slot is never null.
        const char *from = strings[i] ? strings[i] : "";
        const size_t n = std::strlen(from) + 1;
        std::memcpy(text, from, n);
        slots[i] = text;
        text += n;
    }
    t->next = s->reflect.stringTables;
    s->reflect.stringTables = t;
    return 0;
}

RtStatus RiStringTableRead(void) { return 0; }

char *RiStringDuplicate(const char *text) {
    if (!text) return nullptr;
    const size_t n = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(RiAllocate(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

} // extern "C"
