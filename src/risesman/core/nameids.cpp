// Built-in message texts, which let the catalogue machinery report its own
// problems without a catalogue, and name ids: short marker texts in entity
// names that stand for a catalogue message ("\x01" digits for the main
// catalogue, "\x01u" digits for its user range from 0x5000, "\x01f" name
// "\x01" digits for a named catalogue).

#include <stdio.h>
#include <string.h>

#include "risesman/core/smint.h"

namespace {

constexpr RtInt32 MARKER = 1;           // standard string 5
constexpr RtInt32 USER_RANGE = 0x5000;
constexpr RtInt32 NAME_LIMIT = 255;     // characters of a catalogue name in a name id

} // namespace

extern "C" {

const char *RiMessageBuiltInText(RtInt32 messageId) {
    switch (messageId) {
    case 0: return "Warning: Unknown message id: %d\n";
    case 1: return "Open messages file";
    case 2: return "Debug: %s\n";
    case 3: return "%s\n";
    case 4: return "Warning: %s\n";
    case 5: return "Error: %s\n";
    case 9: return "\"%s:%d\": Assertion failed: %s\n";
    case 16: return "QUARN(status[0x%x], module[%u], code[%u]):\n   %s\n";
    case 55: return "Message file syntax error at \"%s:%u\":\n   \"%s\"\n";
    case 56: return "Failed to load message file \"%s\"\n";
    default: return nullptr;
    }
}

RtStatus RiMessageNameIdMake(const void *catalogue, RtInt32 messageId, void *buffer) {
    if (!catalogue || !buffer || messageId < 0 || !smState) return RI_ERR_BAD_ARG;
    const RtGStringFunctions *t = RiGStringCurrent();
    const void *marker = RiGStringStandard(5);
    if (!marker) return RI_ERR_NO_MEMORY;
    char digits[16];
    if (catalogue == RI_CATALOGUE_MAIN) {
        t->copy(buffer, marker);
        if (messageId >= USER_RANGE) {
            t->append(buffer, t->literal("u"));
            snprintf(digits, sizeof digits, "%u", (unsigned)(messageId - USER_RANGE));
        } else {
            snprintf(digits, sizeof digits, "%u", (unsigned)messageId);
        }
    } else {
        // A longer name would not fit the buffer, nor be read back.
        const RtInt32 length = t->length(catalogue, nullptr);
        if (length <= 0 || length > NAME_LIMIT) return RI_ERR_BAD_ARG;
        t->copy(buffer, marker);
        t->append(buffer, t->literal("f"));
        t->append(buffer, catalogue);
        t->append(buffer, marker);
        snprintf(digits, sizeof digits, "%u", (unsigned)messageId);
    }
    t->append(buffer, t->literal(digits));
    return RI_OK;
}

RtInt32 RiMessageNameIdParse(const void *text, const void **catalogue, const void **rest) {
    if (catalogue) *catalogue = nullptr;
    if (rest) *rest = nullptr;
    if (!text || !smState || !smState->catalogues.pool) return 0;
    const RtGStringFunctions *t = RiGStringCurrent();
    if (t->isEmpty(text) || t->get(text) != MARKER) return 0;
    const void *p = t->move(text, 1);
    const void *from = RI_CATALOGUE_MAIN;
    long long base = 0, id = 0;
    if (p && t->get(p) == 'u') {
        base = USER_RANGE;
        p = t->move(p, 1);
    } else if (p && t->get(p) == 'f') {
        // The catalogue's name runs to the next marker.
        p = t->move(p, 1);
        void *end = nullptr;
        const RtInt32 length = p ? t->find(p, MARKER, &end) : -1;
        if (length <= 0 || length > NAME_LIMIT || !end) return 0;
        char *name = smState->catalogues.nameIdCatalogue;
        const size_t bytes = (size_t)((const char *)end - (const char *)p);
        if (bytes + 4 > sizeof smState->catalogues.nameIdCatalogue) return 0;
        memcpy(name, p, bytes);
        memset(name + bytes, 0, 4); // a terminator in every encoding
        from = name;
        p = t->move(end, 1);
    }
    bool digits = false;
    for (RtInt32 c; p && (c = t->get(p)) >= '0' && c <= '9'; p = t->move(p, 1)) {
        id = id * 10 + (c - '0');
        if (base + id > 0x7FFFFFFFll) return 0;
        digits = true;
    }
    if (!digits || !p) return 0;
    if (catalogue) *catalogue = from;
    if (rest && !t->isEmpty(p)) *rest = p;
    return (RtInt32)(base + id);
}

} // extern "C"
