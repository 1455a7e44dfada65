// The shader-table compiler: reads the table's text source (with nested
// include files) through the session manager's text reader, builds and links
// the entries, orders them, checks every shader against the prototypes
// registered now and writes the object-stream form beside the source. The
// same entry building adds entries for prototypes defined at run time.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "quarn/riiomgr.h"
#include "quarn/riobject.h"
#include "quarn/rishaddb.h"
#include "quarn/risystem.h"
#include "quarn/risysparam.h"
#include "quarn/risysversion.h"
#include "risesman/core/smint.h"
#include "risesman/appearance/smshade.h"

namespace {

// The same value goes to each push and pop of the text reader here, so the two calls have to stay
// paired on it.
constexpr RtNat32 READER_KIND = 2;
// From this version on, checkArgs derives the scale flag from the prototype's parameter flags
// instead, so the test there and the one in parseEntry must keep using the same bound.
constexpr RtNat32 SCALE_OPTION_LAST_VERSION = 0x07010300u; // "scale" is an option below this
constexpr RtNat32 OPEN_READ = 5u;
// Used by parseInclude for its last attempt, after OPEN_INCLUDE has failed both for the name as
// written and for the including file's directory.
constexpr RtNat32 OPEN_READ_LISTS = 0x10005u;
constexpr RtNat32 OPEN_WRITE = 10u;
constexpr RtNat32 OPEN_INCLUDE = 0x40000405u;

// Maps a word of the source to an entry kind. Bit 0x200 of a kind marks entries that need a value
// (see the end of parseEntry), and the low byte tells argument types apart. Several words may
// share one kind.
struct Keyword {
    const char *word;
    RtNat16 kind;
};

// Matching is exact, case included. FILENAME (0x18A) and STRING (0x10A) are separate kinds but
// both give 0x0A under the 0x7F mask of RiShaderTableArgKindType, so checkArgs accepts the same
// parameter type for either.
const Keyword KEYWORDS[] = {
    {"CLASS", 0x281},     {"PROTO", 0x281},     {"SHADER", 0x82},     {"INTERFACE", 0x82},  {"ENUM-DEF", 0x83},
    {"BIT-DEF", 0x83},    {"ENUM-VAL", 0x285},  {"BIT-VAL", 0x285},   {"BOOLEAN", 0x106},   {"ENUM", 0x305},
    {"BITFIELD", 0x327},  {"INTEGER", 0x101},   {"NAT32", 0x102},     {"FLOAT", 0x103},     {"DOUBLE", 0x104},
    {"FILENAME", 0x18A},  {"STRING", 0x10A},    {"COLOUR", 0x107},    {"POINT", 0x109},     {"VECTOR", 0x108},
    {"DPOINT", 0x12A},    {"DVECTOR", 0x12B},   {"COMPLEX", 0x130},   {"BOUNDS", 0x12C},    {"PRIM", 0x13A},
    {"POINTER", 0x10B},   {"FUNCTION", 0x116},  {"SH-COL", 0x195},    {"SH-REFL", 0x196},   {"SH-TRANS", 0x197},
    {"SH-DISPL", 0x198},  {"SH-TEXSP", 0x199},  {"SH-FOREG", 0x19A},  {"SH-BACKG", 0x19B},  {"SH-LIGHT", 0x19C},
    {"SH-FILTR", 0x19E},  {"SH-TONE", 0x1A0},   {"SH-POST", 0x1A1},   {"IF-RSTYLE", 0x1B3}, {"IF-RADREF", 0x1B4},
    {"IF-TREE", 0x1B5},   {"IF-CNTRL", 0x1B6},  {"IF-RPC", 0x1B7},    {"IF-VIEW", 0x1B8},   {"IF-STUDIO", 0x1B9},
    {"IF-PHMAP", 0x1BA},  {"IF-PHREF", 0x1BB},  {"IF-ENVMP", 0x1BC},
};

// The product lines, in the order they are tested, with their codes.
struct Product {
    const char *word;
    // Codes need not be unique: "external" and "plugin" share 5, which RiShaderTableDynamicUpdate
    // also gives to the shaders it adds.
    RtNat8 code;
};
const Product PRODUCTS[] = {{"pattern", 1},  {"classic", 2}, {"raytrace", 3}, {"photometric", 4},
                            {"external", 5}, {"plugin", 5},  {"interface", 6}};

// Null until the session state exists. The exported functions test for that once; the helpers that
// parse, link and check use the result without testing it again.
ShaderTable *table() { return smState ? &smState->shaderTable : nullptr; }
const RtGStringFunctions *S() { return RiGStringCurrent(); }

RtStatus error(RtNat32 id, const char *what) {
    // The status of the level 3 report is the return value, so a caller can report and fail in one
    // statement. An id of 0 is passed when the message belongs to no single entry.
    return RiShaderTableReport(3, "Reading shader table entry for %u: (%s)\n", (unsigned)id, what);
}
void warning(RtNat32 id, const char *what) {
    // The status is dropped, so the entry being read carries on after the message.
    RiShaderTableReport(2, "Reading shader table entry for %u: (%s)\n", (unsigned)id, what);
}

// A decimal number with at least one digit (a sign allowed when `signedValue`).
bool decimal(const char *text, long *value, bool signedValue = false, const char **end = nullptr) {
    if (!text) return false;
    const char *p = text;
    // The sign is skipped only for the digit test below. strtol starts again from the beginning of
    // the text and reads the sign itself, so "-3" gives -3.
    if (signedValue && (*p == '-' || *p == '+')) ++p;
    // The first character must be a digit, because strtol alone would accept leading blanks and
    // would return 0 for text with no number in it.
    if (*p < '0' || *p > '9') return false;
    char *stop = nullptr;
    *value = strtol(text, &stop, 10);
    // A caller that passes `end` can check what follows the digits, as bracketed does for its
    // closing bracket. Without it, the text after the digits is not looked at.
    if (end) *end = stop;
    return true;
}

bool hexadecimal(const char *text, RtNat32 *value) {
    if (!text) return false;
    const char *p = text;
    // The prefix is optional, so "07010300" and "0x07010300" give the same number. A bare "0x"
    // fails the digit test that follows.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    // The cast is needed because isxdigit is undefined for negative values, which a plain char
    // above 0x7F can be.
    if (!isxdigit((unsigned char)*p)) return false;
    *value = (RtNat32)strtoul(p, nullptr, 16);
    return true;
}

// Text of the current encoding as UTF-8 (for reports and names).
std::string utf8Of(const void *text) {
    if (!text) return std::string();
    // The converted text is copied into the string at once, so callers need not care how long the
    // converter's result lives. A failed conversion gives an empty string, as null input does.
    const char *u = (const char *)RiGStringConvert(text, RI_GSTRING_CURRENT, RI_GSTRING_UTF8);
    return u ? std::string(u) : std::string();
}

// Arguments are defined by exclusion: a kind that is not listed here counts as an argument. A new
// structural kind has to be added, or parseEntry would accept level, group and link on it and
// checkArgs would look for it among the prototype's parameters.
bool isArgument(RtNat32 kind) {
    return kind != 0 && kind != SHT_KIND_SHADER && kind != SHT_KIND_CLASS && kind != SHT_KIND_ENUM_VALUE &&
           kind != SHT_KIND_ENUM_DEF && kind != SHT_KIND_OPEN_VALUE;
}

// Tests the low byte only: SH-COL (0x195) gives 0x95 and passes, ENUM (0x305) gives 0x05 and does
// not. RiShaderTableArgKindType uses the same range, so the two must change together.
bool isShaderValued(RtNat32 kind) { return (kind & 0xFFu) >= 0x95u && (kind & 0xFFu) <= 0xA1u; }

// The value text of an entry: 0 when taken, 2 when it does not fit the kind,
// 1 when the kind takes no value.
int setValueText(ShaderTableEntry *e, const char *text) {
    long number = 0;
    switch (e->kind) {
    case SHT_KIND_CLASS:
        if (!decimal(text, &number) || number < 0) return 2;
        // Small numbers are shorthand for a class code: "value=2" becomes 0x50002. From 32 up the
        // number is taken as the full code, so 4456449 stays 0x440001. The result is the code that
        // RiShaderTableCheckShaders uses to look up prototypes.
        e->word = number < 32 ? (0x50000u | (RtNat32)number) : (RtNat32)number;
        return 0;
    case SHT_KIND_ENUM_VALUE:
    case SHT_KIND_OPEN_VALUE:
        // An asterisk changes the kind of the entry instead of storing a number; `word` keeps the
        // zero it got on allocation. Both kinds come from the same pool, so the entry can still be
        // freed correctly.
        if (text && strcmp(text, "*") == 0) {
            e->kind = SHT_KIND_OPEN_VALUE;
            return 0;
        }
        // Enumeration values may be negative: -1 is stored as 0xFFFFFFFF.
        if (!decimal(text, &number, true)) return 2;
        e->word = (RtNat32)number;
        return 0;
    default:
        // These arguments carry a number that refers to something else; for enumerations and bit
        // fields dynamicEnumeration puts the id of the definition entry here.
        if (e->kind == SHT_KIND_ENUM_ARG || e->kind == SHT_KIND_BITFIELD_ARG || isShaderValued(e->kind)) {
            if (!decimal(text, &number) || number < 0) return 2;
            e->value.type = RI_TYPE_ENUM;
            e->value.u.n32 = (RtNat32)number;
            return 0;
        }
        // The caller only warns for this result, so a stray value on such a kind does not stop the
        // compile.
        return 1;
    }
}

// One bracketed option "word(number)": the error texts are WORD(, WORD and WORD().
RtStatus bracketed(RtNat32 id, const char *token, size_t wordLength, const char *errorWord, bool signedValue,
                   long *value) {
    // The token has been matched by prefix only, so whatever follows the word arrives here.
    // "level3" is reported as LEVEL(, "level(x)" as LEVEL and "level(3" as LEVEL().
    const char *p = token + wordLength;
    std::string w = errorWord;
    if (*p != '(') return error(id, (w + "(").c_str());
    const char *end = nullptr;
    if (!decimal(p + 1, value, signedValue, &end)) return error(id, w.c_str());
    if (*end != ')') return error(id, (w + "()").c_str());
    return RI_OK;
}

void freeEntry(ShaderTableEntry *e) {
    // The table is needed because entries go back to its pools. The entry must already be out of
    // every list and slot, since nothing is unlinked here.
    if (ShaderTable *t = table()) RiShaderTableEntryFree(t, e);
}

// Declared early because parseInclude and parseFile call each other: each nested include is one
// more level of recursion.
RtStatus parseFile(const std::string &including, FILE *push, char *first);

// The include line after its "include" token.
RtStatus parseInclude(const std::string &including) {
    char *token = RiTextReaderToken();
    // A null token marks the end of the line, so here the line holds nothing after "include".
    if (!token) return error(0, "include");
    bool optional = false;
    if (strcmp(token, "opt") == 0) {
        optional = true;
        token = RiTextReaderToken();
        if (!token) return error(0, "include <filename>");
    }
    // Copied before the next read, so that the name does not depend on the reader's token storage.
    const std::string name = token;
    if (RiTextReaderToken()) return error(0, "TRAILING-GARBAGE");
    const void *nameText = RiGStringConvert(name.c_str(), RI_GSTRING_UTF8, RI_GSTRING_CURRENT);
    void *found = nullptr;
    FILE *file = nullptr;
    RtNat32 result = 0;
    // First of three attempts: the name as written, then the name beside the including file, then
    // the name as written again with the other open mode. The first one that yields a file wins.
    RtStatus status = nameText ? RiApplicationFileOpen(nameText, OPEN_INCLUDE, &found, &file, &result) : 2;
    if (!file) {
        // Both separators are searched for, so either style of path works. With "/a/b/table.dat"
        // including "more.dat", the cut keeps "/a/b/" and the second attempt is "/a/b/more.dat".
        const size_t cut = including.find_last_of("/\\");
        if (cut != std::string::npos) {
            const std::string relative = including.substr(0, cut + 1) + name;
            if (const void *r = RiGStringConvert(relative.c_str(), RI_GSTRING_UTF8, RI_GSTRING_CURRENT))
                status = RiApplicationFileOpen(r, OPEN_INCLUDE, &found, &file, &result);
        }
    }
    // The name is converted again instead of reusing the earlier pointer, because another
    // conversion may have run in between.
    if (!file && (nameText = RiGStringConvert(name.c_str(), RI_GSTRING_UTF8, RI_GSTRING_CURRENT)))
        status = RiApplicationFileOpen(nameText, OPEN_READ_LISTS, &found, &file, &result);
    if (!file) {
        // "opt" forgives only a file that is not found. Once the file opens, an error inside it
        // fails the compile like any other.
        if (optional) return RI_OK;
        RiShaderTableReport(3, "Could not find include file\"%s\"\n", name.c_str());
        // The open call may leave no file and still report no failure. A failing status is forced
        // then, or parseFile would carry on past the missing file.
        return RI_STATUS_FAILED(status) ? status : RI_ERR_BAD_ARG;
    }
    // The path actually opened becomes the `including` path of the nested file, so its own
    // includes resolve against its own directory.
    const std::string path = utf8Of(found);
    RiShaderTableReport(1, "Including \"%s\"\n", path.c_str());
    // Hands the open file over: parseFile closes it on every path, including a failed push.
    return parseFile(path, file, nullptr);
}

// Declared early because parseFile, above its definition, dispatches to it.
RtStatus parseEntry(char *first);

// The line loop of one file; a pushed file is popped and closed at its end.
RtStatus parseFile(const std::string &including, FILE *push, char *first) {
    // Null for the outermost source, which RiShaderTableCompile has pushed itself and closes
    // itself.
    if (push) {
        const RtStatus pushed = RiTextReaderPush(READER_KIND, push);
        if (pushed != RI_OK) {
            RiApplicationFileClose(push, nullptr);
            return error(0, "include");
        }
    }
    RtStatus status = RI_OK;
    for (;;) {
        // `first` is a token the caller has already taken from the reader. It is used once and
        // then cleared, so later rounds read normally.
        char *token = first ? first : RiTextReaderToken();
        first = nullptr;
        // Both line handlers read up to the null that ends their line. A null at the start of a
        // line therefore means the file has no more lines.
        if (!token) break;
        status = strcmp(token, "include") == 0 ? parseInclude(including) : parseEntry(token);
        if (RI_STATUS_FAILED(status)) break;
    }
    // Reached after an error too, so the reader always returns to the including file before the
    // status goes up.
    if (push) {
        RiTextReaderPop(READER_KIND);
        RiApplicationFileClose(push, nullptr);
    }
    return status;
}

RtStatus parseEntry(char *first) {
    ShaderTable *t = table();
    long number = 0;
    // Id 0 is refused because 0 stands for "no entry" in the parent, child and next links. The
    // upper bound is what the 16-bit links can hold.
    if (!decimal(first, &number) || number <= 0 || number > 0xFFFF) return error(0, first);
    ShaderTableEntry header{};
    header.id = (RtNat16)number;
    const RtNat32 id = header.id;
    char *token = RiTextReaderToken();
    // Unlike the id, the parent may be 0, which marks a top-level entry. RiShaderTableAddEntry
    // allows that only for classes and enumeration definitions.
    if (!decimal(token, &number) || number < 0 || number > 0xFFFF) return error(id, "PID");
    header.parent = (RtNat16)number;
    char *name = RiTextReaderToken();
    if (!name) return error(id, "IDENT");
    // Duplicated before the next token is read. Until an entry has been allocated, each error path
    // has to free this copy itself.
    header.name = RiSesmanStringDuplicate(name);
    if (!header.name) return error(id, "IDENT");
    char *keyword = RiTextReaderToken();
    if (!keyword) {
        RiDeallocate(header.name);
        return error(id, "ARG-TYPE");
    }
    // On success the entry takes over the name pointer, so from here on the error paths release
    // only the entry. The final 0 asks for the kind to be looked up from the keyword.
    ShaderTableEntry *e = RiShaderTableEntryAlloc(&header, keyword, 0);
    if (!e) {
        RiDeallocate(header.name);
        return error(id, "ARG-TYPE/ALLOC");
    }
    // Options until the line ends.
    bool hasValue = false;
    RtStatus status = RI_OK;
    while (!RI_STATUS_FAILED(status) && (token = RiTextReaderToken())) {
        // The break below leaves only the product loop, so this flag tells the outer loop that the
        // token has been used.
        bool productWord = false;
        for (const Product &p : PRODUCTS)
            if (strcmp(token, p.word) == 0) {
                productWord = true;
                if (e->kind == SHT_KIND_SHADER) e->product = p.code;
                else warning(id, "Option: product not valid");
                break;
            }
        if (productWord) continue;
        // In a table of a later version the word matches no branch and ends as an unknown option
        // error. A source without a VERSION line has version 0 here and so accepts it. On an
        // argument the flag is also raised on the parent shader, if that is already in the table.
        if (strcmp(token, "scale") == 0 && t->version < SCALE_OPTION_LAST_VERSION) {
            e->flags |= SHT_FLAG_SCALE;
            if (isArgument(e->kind))
                if (ShaderTableEntry *parent = RiShaderTableGetEntry(e->parent, SHT_KIND_SHADER))
                    parent->flags |= SHT_FLAG_SCALE;
        } else if (strcmp(token, "enabled") == 0) {
            e->flags &= (RtNat16)~SHT_FLAG_DISABLED;
        } else if (strcmp(token, "disabled") == 0) {
            e->flags |= SHT_FLAG_DISABLED;
        } else if (strcmp(token, "ignore") == 0) {
            // The masks for ignore (0x12), invalid (0x03) and obsolete (0x06) share bit 0x02, and
            // each adds one bit of its own: 0x10, 0x01 and 0x04.
            e->flags |= 0x12u;
        } else if (strcmp(token, "invalid") == 0) {
            e->flags |= 0x03u;
        } else if (strcmp(token, "obsolete") == 0) {
            e->flags |= 0x06u;
        } else if (strncmp(token, "level", 5) == 0 || strncmp(token, "class", 5) == 0) {
            // "level(3)" and "class(3)" mean the same and share the error word LEVEL. The number
            // is parsed even when the entry is not an argument, so a malformed option is an error
            // while a misplaced one is only a warning.
            if (RI_STATUS_FAILED(status = bracketed(id, token, 5, "LEVEL", false, &number))) break;
            if (isArgument(e->kind)) e->level = (RtNat8)number;
            else warning(id, "Option: class not valid");
        } else if (strncmp(token, "group", 5) == 0) {
            if (RI_STATUS_FAILED(status = bracketed(id, token, 5, "GROUP", false, &number))) break;
            // Only the low byte is kept: group(300) is stored as 44.
            if (isArgument(e->kind)) e->group = (RtNat16)(number & 0xFF);
            else warning(id, "Option: group not valid");
        } else if (strncmp(token, "link", 4) == 0) {
            if (RI_STATUS_FAILED(status = bracketed(id, token, 4, "LINK", true, &number))) break;
            // A link may be negative, and its low byte is kept: link(-1) is stored as 255.
            if (isArgument(e->kind)) e->link = (RtNat16)(number & 0xFF);
            else warning(id, "Option: link not valid");
        } else if (strncmp(token, "value", 5) == 0) {
            // "value=text", "value= text", "value =text" or "value = text".
            std::string rest = token + 5;
            // The word stood alone, so the equals sign must begin the next token. For "value = 7"
            // this reads "=", the erase below leaves nothing, and the second read then fetches
            // "7".
            if (rest.empty()) {
                char *next = RiTextReaderToken();
                rest = next ? next : "";
            }
            // Also catches a token such as "value7", which matched by prefix but has no equals
            // sign.
            if (rest.empty() || rest[0] != '=') {
                status = error(id, "VALUE=");
                break;
            }
            rest.erase(0, 1);
            if (rest.empty()) {
                char *next = RiTextReaderToken();
                rest = next ? next : "";
            }
            // The length test keeps a lone quote character from counting as both ends. An empty
            // pair of quotes leaves no text and is reported as a missing value just below.
            if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') rest = rest.substr(1, rest.size() - 2);
            if (rest.empty()) {
                status = error(id, "VALUE");
                break;
            }
            const int taken = setValueText(e, rest.c_str());
            if (taken == 2) status = error(id, "VALUE");
            else if (taken == 1) warning(id, "Unexpected value");
            else hasValue = true;
        } else if (strcmp(token, "-") == 0) {
        } else {
            // An unknown word is fatal for the entry, so a misspelt option cannot be passed over
            // silently.
            status = error(id, token);
        }
    }
    if (RI_STATUS_FAILED(status)) {
        // The entry is in no list yet, so freeing it is all the cleanup there is.
        freeEntry(e);
        return status;
    }
    // Kinds with bit 0x200 need a value. When none was given "*" is tried: an enumeration value
    // accepts it and becomes an open value, while a class, enumeration or bit-field argument
    // rejects it. That is an error unless the entry is disabled, where a warning is enough.
    if ((e->kind & 0x200u) && !hasValue && setValueText(e, "*") != 0) {
        if (!(e->flags & SHT_FLAG_DISABLED)) {
            freeEntry(e);
            return error(id, "STRING-ENUM-VALUE");
        }
        warning(id, "STRING-ENUM-VALUE");
    }
    // The table owns the entry only when this succeeds. On failure it has been left out of, or
    // taken back out of, every list, so it can be freed here.
    status = RiShaderTableAddEntry(e);
    if (RI_STATUS_FAILED(status)) freeEntry(e);
    return status;
}

// The unmatched-parameter mask grows with the prototype's parameters.
RtStatus checkArgs(ShaderTableEntry *shaderEntry, RtShaderPrototype *prototype, bool listNew) {
    ShaderTable *t = table();
    RtData answer{};
    RtCollection *parameters = nullptr;
    // With no prototype, or no parameter collection, the count stays 0 and each argument without
    // the obsolete flag is reported and disabled as if its parameter had gone.
    if (prototype && RiShaderPrototypeEnquire(prototype, 0x9B0004u, nullptr, &answer) == RI_OK)
        parameters = (RtCollection *)answer.u.ptr;
    RtNat32 count = 0;
    if (parameters) RiCollectionGetCount(parameters, 0, &count);
    std::vector<bool> matched(count, false);
    RtStatus result = RI_OK;
    // Bounds the walk by the number of slots, which no sound list can exceed, so a chain of `next`
    // ids that runs in a circle still ends. The other list walks here use the same guard.
    RtNat32 steps = t->size;
    for (ShaderTableEntry *a = RiShaderTableGetEntry(shaderEntry->firstChild, 0); a && steps--;
         a = RiShaderTableGetEntry(a->next, 0)) {
        if (!isArgument(a->kind)) continue;
        RtParameter *parameter = nullptr;
        // Names decide the match, not positions, so the order of the source lines is free. The
        // search stops at the first parameter with that name.
        for (RtNat32 i = 0; i < count && !parameter; ++i) {
            void *element = nullptr;
            if (RiCollectionGetElement(parameters, 0, i, &element) == RI_OK && element &&
                strcmp(((RtParameter *)element)->name, a->name) == 0) {
                parameter = (RtParameter *)element;
                matched[i] = true;
            }
        }
        if (parameter) {
            // The prototype decides about scaling for these versions, and one scaled argument is
            // enough to mark the whole shader.
            if (t->version >= SCALE_OPTION_LAST_VERSION && (parameter->flags & 0x10u)) {
                a->flags |= SHT_FLAG_SCALE;
                shaderEntry->flags |= SHT_FLAG_SCALE;
            }
            const RtType want = RiShaderTableArgKindType(a->kind);
            const RtType have = parameter->type;
            // Types must be equal except for the pairs listed: an enumeration argument may also
            // stand for a string or execute parameter, and 0x13A and 0x10B each accept one further
            // pointer-like type.
            const bool fits = have == want ||
                              (a->kind == SHT_KIND_ENUM_ARG && (have == RI_TYPE_STRING || have == RI_TYPE_EXECUTE)) ||
                              (a->kind == 0x13A && have == RI_TYPE_GENERICPTR) ||
                              (a->kind == 0x10B && have == RI_TYPE_SCREENBUFFER);
            if (!fits) {
                RiShaderTableReport(3, "Shader \"%s\": (%u): Arg = \"%s\"\n   %s\n", shaderEntry->name,
                                    (unsigned)a->id, a->name, "Incorrect type");
                a->flags |= SHT_FLAG_DISABLED;
                // Only a wrong type sets the failure bit, which later fails the compile. The walk
                // goes on so that all mismatches of the shader are reported in one run.
                result |= RI_FAILED_BIT;
            }
        } else if (!(a->flags & SHT_FLAG_OBSOLETE)) {
            // An argument the prototype no longer has is disabled with a warning, and the result
            // is not touched.
            RiShaderTableReport(2, "Shader \"%s\": (%u): Arg = \"%s\"\n   %s\n", shaderEntry->name, (unsigned)a->id,
                                a->name, "Obsolete argument");
            a->flags |= SHT_FLAG_DISABLED;
        }
    }
    // The opposite direction: parameters that no entry matched. They are only reported; nothing is
    // added to the table.
    if (listNew)
        for (RtNat32 i = 0; i < count; ++i) {
            if (matched[i]) continue;
            void *element = nullptr;
            if (RiCollectionGetElement(parameters, 0, i, &element) != RI_OK || !element) continue;
            RiShaderTableReport(2, "Shader \"%s\": (%u): Arg = \"%s\"\n   %s\n", shaderEntry->name,
                                (unsigned)shaderEntry->id, ((RtParameter *)element)->name, "New argument");
        }
    return result;
}

// Unlinks an entry from its parent's child list or its top-level list.
void unlink(ShaderTable *t, ShaderTableEntry *e) {
    // Holds the address of the link to change instead of an entry, so the first element and later
    // ones are handled alike. Taking 9 out of 5, 9, 12 writes 12 into the `next` of 5.
    RtNat16 *head = nullptr;
    // The list is chosen in the same way as in RiShaderTableAddEntry. The parent is found through
    // its slot, so it must still be in the table when a child is unlinked.
    if (ShaderTableEntry *parent = RiShaderTableGetEntry(e->parent, 0)) head = &parent->firstChild;
    else if (e->kind == SHT_KIND_CLASS) head = &t->classHead;
    else if (e->kind == SHT_KIND_ENUM_DEF) head = &t->enumHead;
    if (!head) return;
    RtNat32 steps = t->size;
    for (RtNat16 *link = head; *link && steps--;) {
        if (*link == e->id) {
            *link = e->next;
            return;
        }
        ShaderTableEntry *n = RiShaderTableGetEntry(*link, 0);
        if (!n) return;
        link = &n->next;
    }
}

// A new run-time entry with the next dynamic id, linked and stored.
ShaderTableEntry *dynamicEntry(const char *name, RtNat32 kind, RtNat32 parent, const char *display) {
    ShaderTable *t = table();
    ShaderTableEntry header{};
    // The id is used up even if a later step fails; RiShaderTableDynamicUpdate puts the counter
    // back when it undoes its work.
    header.id = t->nextDynamicId++;
    header.parent = (RtNat16)parent;
    header.name = RiSesmanStringDuplicate(name ? name : "");
    // The counter has 16 bits. An id below the first dynamic one means it has wrapped past 0xFFFF
    // and would run into ids that belong to the compiled table.
    if (!header.name || header.id < SHT_FIRST_DYNAMIC_ID) {
        RiDeallocate(header.name);
        error(header.id, "DYNAMIC ARG-TYPE/ALLOC");
        return nullptr;
    }
    ShaderTableEntry *e = RiShaderTableEntryAlloc(&header, nullptr, kind);
    // The kind is passed directly, so no keyword is needed. If this fails the name still belongs
    // to this function.
    if (!e) {
        RiDeallocate(header.name);
        error(header.id, "DYNAMIC ARG-TYPE/ALLOC");
        return nullptr;
    }
    if (display) {
        // A display text that cannot be converted is left out, and the entry is still made.
        if (const void *d = RiGStringConvert(display, RI_GSTRING_UTF8, RI_GSTRING_CURRENT)) e->display = S()->duplicate(d);
    }
    if (RI_STATUS_FAILED(RiShaderTableAddEntry(e))) {
        freeEntry(e);
        return nullptr;
    }
    return e;
}

// The localised name of a parameter for the language, then without one; null when none.
std::string parameterLocaleName(RtParameter *parameter, const void *language) {
    RtData locale{}, out{};
    locale.type = RI_TYPE_STRING;
    // The language is converted to the multi-byte encoding, in which it goes into the string of
    // the request. Without a language the pointer stays null and the first request is skipped.
    locale.u.str = (char *)(language ? (const char *)RiGStringConvert(language, RI_GSTRING_CURRENT, RI_GSTRING_MULTI)
                                     : nullptr);
    if (locale.u.str && RiParameterGetArg(parameter, RI_PARAM_KEY_LOCALE_NAME, &locale, &out) == RI_OK &&
        out.type == RI_TYPE_STRING && out.u.str && *out.u.str)
        return out.u.str;
    // Cleared so that nothing from the first request can be mistaken for the answer to the second.
    out = RtData{};
    if (RiParameterGetArg(parameter, RI_PARAM_KEY_LOCALE_NAME, nullptr, &out) == RI_OK &&
        out.type == RI_TYPE_STRING && out.u.str && *out.u.str)
        return out.u.str;
    // An empty string stands for no name; RiShaderTableDynamicUpdate turns it into a null display
    // text.
    return std::string();
}

// The enumeration of an enumerated or bit-field run-time parameter.
RtStatus dynamicEnumeration(ShaderTableEntry *argument, RtParameter *parameter, const void *language,
                            std::vector<RtNat16> &made) {
    ShaderTable *t = table();
    const bool bits = parameter->type == RI_TYPE_BITFIELD;
    RtData values{};
    // Bit fields and enumerations use different enquiry numbers for the same question: 11 or 9 for
    // the values, 12 or 10 for their names. A parameter without a value list is no error; its
    // argument just gets no definition.
    if (RiParameterEnquire(parameter, bits ? 11u : 9u, &values) != RI_OK) return RI_OK;
    const RtNat32 count = values.u.arr.count;
    const RtNat32 *list = (const RtNat32 *)values.u.arr.data;
    if (count == 0 || !list) return RI_OK;
    // The value names for the language, else those without one.
    RtNat32 nameCount = 0;
    char **nameList = nullptr;
    RtData names{};
    names.type = RI_TYPE_STRING;
    names.u.str = (char *)(language ? RiGStringConvert(language, RI_GSTRING_CURRENT, RI_GSTRING_MULTI) : nullptr);
    bool named = names.u.str && RiParameterEnquire(parameter, bits ? 12u : 10u, &names) == RI_OK;
    if (!named) {
        names = RtData{};
        named = RiParameterEnquire(parameter, bits ? 12u : 10u, &names) == RI_OK;
    }
    // Any other answer type is ignored, and the values are then treated as having no names.
    if (named && names.type == RI_TYPE_GENERICPTR_ARRAY) {
        nameCount = names.u.arr.count;
        nameList = (char **)names.u.arr.data;
    }
    // Names would have to be made up here, so an existing definition is looked for first. A reused
    // one is not added to `made`, because its children are already in order.
    if (!nameList || nameCount == 0) {
        // An enabled definition of the parameter's name serves again.
        RtNat32 steps = t->size;
        for (ShaderTableEntry *d = RiShaderTableGetEntry(t->enumHead, SHT_KIND_ENUM_DEF); d && steps--;
             d = RiShaderTableGetEntry(d->next, SHT_KIND_ENUM_DEF))
            if (!(d->flags & SHT_FLAG_DISABLED) && strcmp(d->name, parameter->name) == 0) {
                argument->value.type = RI_TYPE_NAT32;
                argument->value.u.n32 = d->id;
                return RI_OK;
            }
    }
    ShaderTableEntry *definition = dynamicEntry(parameter->name, SHT_KIND_ENUM_DEF, 0, nullptr);
    if (!definition) return RI_ERR_NO_MEMORY;
    // Duplicated, so that the argument and the definition each hold a display text of their own.
    if (argument->display) definition->display = S()->duplicate(argument->display);
    // Recorded so that RiShaderTableDynamicUpdate can reverse the children of exactly the
    // definitions made in this call.
    made.push_back(definition->id);
    // At most 32 values get made-up names; values beyond them are not listed.
    const RtNat32 limit = (nameList && nameCount) ? count : (count < 32 ? count : 32);
    for (RtNat32 i = 0; i < limit; ++i) {
        char made_name[32];
        const char *valueName = (nameList && i < nameCount && nameList[i]) ? nameList[i] : nullptr;
        if (!valueName) {
            // Value 4 becomes "Bit-00000004" in a bit field and "Enum-4" in an enumeration. The
            // buffer may be reused on the next round because dynamicEntry duplicates the name.
            snprintf(made_name, sizeof made_name, bits ? "Bit-%08x" : "Enum-%u", (unsigned)list[i]);
            valueName = made_name;
        }
        ShaderTableEntry *v = dynamicEntry(valueName, SHT_KIND_ENUM_VALUE, definition->id, valueName);
        if (!v) return RI_ERR_NO_MEMORY;
        v->word = list[i];
    }
    // The argument refers to its definition by id, and this is set only after all the values have
    // been added.
    argument->value.type = RI_TYPE_NAT32;
    argument->value.u.n32 = definition->id;
    return RI_OK;
}

// Picks the kind that a source line would have named with a keyword, so that run-time arguments
// pass through the same checks as compiled ones.
RtNat32 dynamicArgKind(RtParameter *parameter) {
    switch (parameter->type) {
    case RI_TYPE_ENUM: return SHT_KIND_ENUM_ARG;
    case RI_TYPE_BITFIELD: return SHT_KIND_BITFIELD_ARG;
    // Strings take the same kind as the FILENAME keyword, not that of STRING.
    case RI_TYPE_STRING: return 0x18A;
    case RI_TYPE_SHADER: {
        RtNat32 shaderClass = 0;
        RtData constraint{};
        if (RiParameterEnquire(parameter, 4, &constraint) == RI_OK && constraint.u.ptr) {
            // The constraint's first value names the class.
            RtData count{}, values{};
            // The count is asked for first, so the first value is read only when there is one.
            if (RiParamConstraintEnquire((RtParamConstraint *)constraint.u.ptr, 6, &count) == RI_OK &&
                count.u.n32 > 0 &&
                RiParamConstraintEnquire((RtParamConstraint *)constraint.u.ptr, 7, &values) == RI_OK && values.u.ptr)
                shaderClass = *(const RtNat32 *)values.u.ptr;
        }
        // Class 0x50003 gives 0x194 + 3 = 0x197, the kind of SH-TRANS. A parameter with no
        // constraint, or with a class outside these cases, ends at the general kind 0x134.
        if (shaderClass >= 0x50002u && shaderClass <= 0x5000Bu) return 0x194u + (shaderClass - 0x50000u);
        if (shaderClass == 0x440001u) return 0x1A1u;
        return 0x134u;
    }
    // For types below 0x80 this is the reverse of the mask in RiShaderTableArgKindType: type 0x01
    // gives 0x101, which masks back to 0x01.
    default: return 0x100u | (parameter->type & 0xFFu);
    }
}

} // namespace

extern "C" {

RtType RiShaderTableArgKindType(RtNat32 kind) {
    // Classes, shaders and enumeration parts have no parameter type, so they give the null type.
    if (!isArgument(kind)) return RI_TYPE_NULL;
    const RtNat32 low = kind & 0xFFu;
    if (low >= 0x95u && low <= 0xA1u) return RI_TYPE_SHADER;
    if (low >= 0xB3u && low <= 0xBCu) return RI_TYPE_INTERFACE;
    // Outside the two ranges above, the low seven bits are the type itself, so 0x18A and 0x10A
    // both give 0x0A.
    return (RtType)(kind & 0x7Fu);
}

// A non-zero `kind` decides alone and the keyword is ignored; with 0 the keyword is looked up. On
// null nothing has been taken over and the header's strings remain the caller's.
ShaderTableEntry *RiShaderTableEntryAlloc(const ShaderTableEntry *header, const char *keyword, RtNat32 kind) {
    ShaderTable *t = table();
    if (!t || !t->enumPool || !header) return nullptr;
    if (!kind) {
        if (!keyword) return nullptr;
        for (const Keyword &k : KEYWORDS)
            if (strcmp(k.word, keyword) == 0) {
                kind = k.kind;
                break;
            }
        if (!kind) return nullptr;
    }
    // The pool follows from the kind. Enumeration values and open values must share one, because
    // setValueText can turn the first into the second after allocation.
    RtFreeList *pool = kind == SHT_KIND_CLASS                                   ? t->classPool
                       : kind == SHT_KIND_SHADER                                ? t->shaderPool
                       : (kind == SHT_KIND_ENUM_DEF || kind == SHT_KIND_ENUM_VALUE ||
                          kind == SHT_KIND_OPEN_VALUE)                          ? t->enumPool
                                                                                : t->argPool;
    auto *e = (ShaderTableEntry *)RiFreeListAllocate(pool);
    if (!e) return nullptr;
    *e = ShaderTableEntry{};
    // The string pointers are moved over, not duplicated, so the caller must not free them once
    // this has succeeded.
    e->name = header->name;
    e->display = header->display;
    e->id = header->id;
    e->parent = header->parent;
    e->firstChild = header->firstChild;
    e->next = header->next;
    e->flags = header->flags;
    e->kind = (RtNat16)kind;
    e->value.type = RI_TYPE_NULL;
    if (kind == SHT_KIND_CLASS || kind == SHT_KIND_SHADER) e->flags |= SHT_FLAG_SETUP;
    return e;
}

RtStatus RiShaderTableAddEntry(ShaderTableEntry *e) {
    ShaderTable *t = table();
    if (!t || !e) return RI_ERR_BAD_ARG;
    // The slot is checked before the entry is linked, so that a duplicate
    // leaves every list as it was.
    if (e->id < t->size && t->slots[e->id]) {
        error(e->id, "Duplicate table entry");
        return error(e->id, "ADD-TO-TABLE");
    }
    if (e->parent) {
        // The parent has to be in the table already, so a source must list each parent before its
        // children.
        ShaderTableEntry *parent = RiShaderTableGetEntry(e->parent, 0);
        if (!parent) return error(e->id, "ADD-TO-PARENT");
        // New entries go to the front, so children added as 5, 6, 7 are linked 7, 6, 5. The
        // sorting and reversing steps that run after the entries are built deal with that order.
        e->next = parent->firstChild;
        parent->firstChild = e->id;
    } else if (e->kind == SHT_KIND_CLASS) {
        e->next = t->classHead;
        t->classHead = e->id;
    } else if (e->kind == SHT_KIND_ENUM_DEF) {
        e->next = t->enumHead;
        t->enumHead = e->id;
    } else {
        // Only classes and enumeration definitions may stand at the top level; any other kind with
        // parent 0 is refused.
        error(e->id, "ADD-ENTRY-TO-PROTOS");
        return error(e->id, "ADD-TO-PARENT");
    }
    // Grows in fixed steps until the id fits, so an id far beyond the present end takes several
    // rounds. Entries refer to each other by id, so moving the slot array breaks no links.
    while (e->id >= t->size) {
        const RtNat32 grown = t->size + SHT_SLOT_STEP;
        auto **slots = (ShaderTableEntry **)RiReallocate(t->slots, grown * sizeof(ShaderTableEntry *));
        if (!slots) {
            // The entry was linked before the growth, so it has to come out again or a list would
            // lead to an id with an empty slot.
            unlink(t, e);
            return RI_ERR_NO_MEMORY;
        }
        // A null slot means the id is free, so the new part must be cleared before `size` makes it
        // reachable.
        memset(slots + t->size, 0, SHT_SLOT_STEP * sizeof(ShaderTableEntry *));
        t->slots = slots;
        t->size = grown;
    }
    t->slots[e->id] = e;
    t->nEntries++;
    return RI_OK;
}

RtStatus RiShaderTableCheckArgs(ShaderTableEntry *entry, RtShader *shader, RtInt32 listNew) {
    if (!entry || !table() || !shader) return RI_ERR_BAD_ARG;
    RtShaderClass code = 0;
    const char *name = nullptr;
    RtNat32 count = 0;
    const char *const *names = nullptr;
    // The class code and type name come from the shader itself, and the prototype to compare
    // against is found from those two.
    if (RiShaderEnquire(shader, &code, &name, &count, &names) != RI_OK || !name) return RI_ERR_BAD_ARG;
    // The check's mask of matched parameters is a C++ container.
    try {
        return checkArgs(entry, RiShaderPrototypeFindFromName(code, name), listNew != 0);
    } catch (const std::bad_alloc &) {
        // No C++ exception may cross this C interface, so a failed allocation becomes a status.
        return RI_ERR_NO_MEMORY;
    }
}

RtStatus RiShaderTableCheckVersion(void) {
    ShaderTable *t = table();
    if (!t) return RI_ERR_BAD_ARG;
    const RtNat32 current = smState->application.shaderDataVersion;
    RtStatus status = RI_OK;
    // Version 0 means none was given, and the table then takes the version of the running
    // application.
    if (t->version == 0) t->version = current;
    if (t->version & 0xC00u) status = RI_ERR_THREAD; // 0x20000022: not a release version
    else if ((t->version & ~0xFFFu) > (current & ~0xFFFu)) {
        RiShaderTableReport(3, "Incorrect shader data for this version\n");
        status = RI_ERR_BAD_ARG;
    }
    // The data version is set and the message sent even when the check has failed; the caller
    // learns of the failure only from the returned status.
    RiShaderTableSetDataVersion(t->version);
    const void *ident = RiGStringConvert(t->ident ? t->ident : "unknown", RI_GSTRING_UTF8, RI_GSTRING_CURRENT);
    const void *versionText = RiGStringConvert(RiVersionString(t->version), RI_GSTRING_MULTI, RI_GSTRING_CURRENT);
    RiSessionSendMessage(nullptr, 0, 51, nullptr, ident, versionText);
    return status;
}

RtStatus RiShaderTableCheckShaders(void) {
    ShaderTable *t = table();
    // A table without any class is an error, so a source that defines none cannot compile.
    if (!t || !RiShaderTableGetEntry(t->classHead, SHT_KIND_CLASS)) return RI_ERR_BAD_ARG;
    RtStatus result = RI_OK;
    RtNat32 steps = t->size;
    for (ShaderTableEntry *c = RiShaderTableGetEntry(t->classHead, SHT_KIND_CLASS); c && steps--;
         c = RiShaderTableGetEntry(c->next, SHT_KIND_CLASS)) {
        RtNat32 walk = t->size;
        for (ShaderTableEntry *s = RiShaderTableGetEntry(c->firstChild, SHT_KIND_SHADER); s && walk--;
             s = RiShaderTableGetEntry(s->next, SHT_KIND_SHADER)) {
            RiShaderTableEntryDisplayText(s);
            // Ignored shaders are not checked against a prototype and are not disabled when theirs
            // is missing.
            if (s->flags & SHT_FLAG_IGNORE) continue;
            // The shader is created only to prove that this works, and is destroyed again after
            // the check. A name without a prototype and a failed creation are treated alike.
            RtShader *shader = RiShaderPrototypeExists(c->word, s->name) ? RiShaderCreate(c->word, s->name) : nullptr;
            if (shader) {
                // Results are combined instead of returned at once, so one run reports the
                // mismatches of every class.
                result |= checkArgs(s, RiShaderPrototypeFindFromName(c->word, s->name), true);
                RiShaderDestroy(shader);
            } else if (!(s->flags & SHT_FLAG_DISABLED)) {
                // A missing shader is disabled with a warning and does not fail the check. One
                // that is disabled already is passed over without a message.
                s->flags |= SHT_FLAG_DISABLED;
                RiShaderTableReport(2, "Shader \"%s\" is uninitialised\n", s->name);
            }
        }
        RtNat32 count = 0;
        RtShaderPrototype **prototypes = nullptr;
        // The opposite direction: each registered prototype of the class is looked for by name.
        // Flags play no part, so an ignored or disabled entry still counts as listed. A missing
        // one is reported only.
        if (RiShaderGetPrototypes(c->word, &count, &prototypes) == RI_OK && prototypes) {
            for (RtNat32 i = 0; i < count; ++i) {
                const char *name = (const char *)RiSesmanShaderGetType(prototypes[i], nullptr);
                if (!name) continue;
                bool listed = false;
                RtNat32 w = t->size;
                for (ShaderTableEntry *s = RiShaderTableGetEntry(c->firstChild, SHT_KIND_SHADER); s && w-- && !listed;
                     s = RiShaderTableGetEntry(s->next, SHT_KIND_SHADER))
                    listed = strcmp(s->name, name) == 0;
                if (!listed)
                    RiShaderTableReport(2, "Class \"%s\": Shader = \"%s\" -> Undefined\n", c->name, name);
            }
        }
    }
    return result;
}

RtStatus RiShaderTableCompile(const void *sourcePath) {
    ShaderTable *t = table();
    if (!t || !t->enumPool || !sourcePath) return RI_ERR_BAD_ARG;
    const std::string given = utf8Of(sourcePath);
    void *found = nullptr;
    FILE *file = nullptr;
    RtNat32 result = 0;
    RtStatus status = RiApplicationFileOpen(sourcePath, OPEN_READ, &found, &file, &result);
    if (!file) {
        RiShaderTableReport(3, "Could not find \"%s\"\n", given.c_str());
        return RI_STATUS_FAILED(status) ? status : RI_ERR_BAD_ARG;
    }
    // The path that was actually opened is preferred, because relative includes and the name of
    // the output file both derive from it.
    const std::string source = found ? utf8Of(found) : given;
    // Emptied only after the source has opened, so a wrong path leaves the present table as it
    // was.
    RiShaderTableEmpty(t);
    RiShaderTableReport(1, "Compiling \"%s\"\n", source.c_str());
    status = RiTextReaderPush(READER_KIND, file);
    if (status != RI_OK) {
        RiApplicationFileClose(file, nullptr);
        RiShaderTableReport(3, "Compilation failed\n");
        return RI_STATUS_FAILED(status) ? status : RI_ERR_BAD_ARG;
    }
    t->version = 0;
    status = RI_OK;
    char *token = RiTextReaderToken();
    // Header lines may come in either order and may repeat, the last one counting. The first line
    // that starts with another word ends the header, and its token is handed on to parseFile.
    while (token && (strcmp(token, "IDENT") == 0 || strcmp(token, "VERSION") == 0)) {
        // Decided before the next read, since `token` may not survive it.
        const bool ident = token[0] == 'I';
        char *value = RiTextReaderToken();
        if (ident) {
            if (!value) {
                status = error(0, "IDENT");
                break;
            }
            RiDeallocate(t->ident);
            t->ident = RiSesmanStringDuplicate(value);
        } else {
            RtNat32 version = 0;
            if (!hexadecimal(value, &version)) {
                status = error(0, "VERSION");
                break;
            }
            t->version = version;
            // Checked at once, so a table from a later release is refused before any entry is
            // read. "VERSION 0" adopts the current version here.
            if (RI_STATUS_FAILED(RiShaderTableCheckVersion())) {
                status = error(0, "VERSION-CHECK");
                break;
            }
        }
        // This read must return null, which also finishes the line, so the one after it starts the
        // next line.
        if (RiTextReaderToken()) {
            status = error(0, "TRAILING-GARBAGE");
            break;
        }
        token = RiTextReaderToken();
    }
    // No token means that no line is left. The shader check below then fails, because there is no
    // class.
    if (!RI_STATUS_FAILED(status) && token) status = parseFile(source, nullptr, token);
    if (!RI_STATUS_FAILED(status)) {
        RiShaderTableSortShaders(1);
        RiShaderTableReverseEnums();
        // Runs after all files have been read, and a failure here means that no output file is
        // created.
        if (RI_STATUS_FAILED(RiShaderTableCheckShaders())) status = error(0, "SHADER/ARGS MISMATCH");
    }
    // Pops every file still pushed by this compile (a failed include leaves none).
    while (RiTextReaderPop(READER_KIND)) {
    }
    // Closed only after the loop above has taken it off the reader.
    RiApplicationFileClose(file, nullptr);
    if (!t->ident || !*t->ident) {
        RiDeallocate(t->ident);
        t->ident = RiSesmanStringDuplicate("unknown");
    }
    if (RI_STATUS_FAILED(status)) {
        RiShaderTableReport(3, "Compilation failed\n");
        return status;
    }
    std::string output = source;
    // "x.dat" becomes "x.rob", and any other name gets the ending added, as in "x.txt.rob". The
    // length test means that a path of just ".dat" counts as having no such ending.
    if (output.size() > 4 && S()->equal(RiGStringConvert(output.substr(output.size() - 4).c_str(), RI_GSTRING_UTF8,
                                                         RI_GSTRING_CURRENT),
                                        S()->literal(".dat")))
        output.replace(output.size() - 4, 4, ".rob");
    else
        output += ".rob";
    const void *outputText = RiGStringConvert(output.c_str(), RI_GSTRING_UTF8, RI_GSTRING_CURRENT);
    FILE *out = nullptr;
    void *written = nullptr;
    status = outputText ? RiApplicationFileOpen(outputText, OPEN_WRITE, &written, &out, &result) : RI_ERR_NO_MEMORY;
    if (!out) {
        RiShaderTableReport(3, "Could not create \"%s\" - file may already exist\n", output.c_str());
        // As with the includes, a missing file is turned into a failure even when the open call
        // reported none.
        return RI_STATUS_FAILED(status) ? status : RI_ERR_BAD_ARG;
    }
    const std::string outputPath = written ? utf8Of(written) : output;
    RiShaderTableReport(1, "Compilation succeeded\n");
    status = RiShaderTableFileWrite(out);
    // The close status is merged in, because buffered data may be written only then and a failure
    // at that point would otherwise be lost.
    status |= RiApplicationFileClose(out, nullptr);
    const void *name = RiGStringConvert(outputPath.c_str(), RI_GSTRING_UTF8, RI_GSTRING_CURRENT);
    RiShaderTableSetFileName(name && !S()->isEmpty(name) ? name : nullptr);
    return status;
}

// Bit 1 of `flags` adds an entry for the prototype and bit 2 disables the one present, so 3
// replaces it. With neither bit, only the message at the end is sent.
RtStatus RiShaderTableDynamicUpdate(RtShaderPrototype *prototype, RtNat32 flags) {
    ShaderTable *t = table();
    if (!prototype || !t || !t->enumPool) return RI_ERR_BAD_ARG;
    const RtNat32 shaderClass = RiSesmanShaderGetClass(prototype, nullptr, nullptr);
    const char *name = (const char *)RiSesmanShaderGetType(prototype, nullptr);
    ShaderTableEntry *classEntry = RiShaderTableFindClass(shaderClass);
    ShaderTableEntry *found = nullptr;
    if (classEntry && name) {
        RtNat32 steps = t->size;
        for (ShaderTableEntry *s = RiShaderTableFirstChild(classEntry, SHT_KIND_SHADER); s && steps--;
             s = RiShaderTableNextSibling(s, SHT_KIND_SHADER))
            if (strcmp(s->name, name) == 0) {
                found = s;
                break;
            }
    }
    const RtNat32 oldId = found ? found->id : 0;
    if (flags & 2u) {
        // The old entry is disabled instead of removed, so its id stays valid and can be named in
        // the message. A missing entry is an error only when nothing is to be added.
        if (found) found->flags |= SHT_FLAG_DISABLED;
        else if (!(flags & 1u)) return RI_ERR_BAD_ARG;
    }
    RtNat32 newId = 0;
    if (flags & 1u) {
        // Without the replace bit an existing entry of the same name blocks the addition, even if
        // that entry is disabled.
        if (found && !(flags & 2u)) return RI_ERR_BAD_ARG;
        // Together with the entry count this marks the state to return to: ids from here up to the
        // counter are the ones this call has created.
        const RtNat16 firstId = t->nextDynamicId;
        const RtNat32 countBefore = t->nEntries;
        std::vector<RtNat16> definitions;
        RtStatus status = RI_OK;
        ShaderTableEntry *shaderEntry = nullptr;
        if (!classEntry) status = error(0, "Unknown shader-class");
        else if (!name) status = error(0, "Unknown shader-type");
        if (!RI_STATUS_FAILED(status)) {
            // The display text: the prototype's localised name for the language, else without one.
            std::string display;
            RtData locale{}, out{};
            locale.type = RI_TYPE_STRING;
            const void *language = smState->catalogues.language;
            locale.u.str = (char *)(language ? RiGStringConvert(language, RI_GSTRING_CURRENT, RI_GSTRING_MULTI) : nullptr);
            if (locale.u.str && RiShaderPrototypeGetArg(prototype, RI_PARAM_KEY_LOCALE_NAME, &locale, &out) == RI_OK &&
                out.type == RI_TYPE_STRING && out.u.str && *out.u.str)
                display = out.u.str;
            else if ((out = RtData{}, RiShaderPrototypeGetArg(prototype, RI_PARAM_KEY_LOCALE_NAME, nullptr, &out)) ==
                         RI_OK &&
                     out.type == RI_TYPE_STRING && out.u.str && *out.u.str)
                display = out.u.str;
            shaderEntry = dynamicEntry(name, SHT_KIND_SHADER, classEntry->id, display.empty() ? nullptr : display.c_str());
            if (!shaderEntry) status = RI_ERR_NO_MEMORY;
            else shaderEntry->product = 5;
        }
        if (!RI_STATUS_FAILED(status)) {
            RtData answer{};
            RtCollection *parameters = nullptr;
            if (RiShaderPrototypeEnquire(prototype, 0x9B0004u, nullptr, &answer) == RI_OK)
                parameters = (RtCollection *)answer.u.ptr;
            RtNat32 count = 0;
            if (parameters) RiCollectionGetCount(parameters, 0, &count);
            for (RtNat32 i = 0; i < count && !RI_STATUS_FAILED(status); ++i) {
                void *element = nullptr;
                if (RiCollectionGetElement(parameters, 0, i, &element) != RI_OK || !element) continue;
                auto *parameter = (RtParameter *)element;
                RtData parameterFlags{};
                // Parameters with flag 0x04 get no entry, and neither do those whose flags cannot
                // be read.
                if (RiParameterEnquire(parameter, 22, &parameterFlags) != RI_OK || (parameterFlags.u.n32 & 0x04u))
                    continue;
                const std::string display = parameterLocaleName(parameter, smState->catalogues.language);
                ShaderTableEntry *argument = dynamicEntry(parameter->name, dynamicArgKind(parameter), shaderEntry->id,
                                                          display.empty() ? nullptr : display.c_str());
                if (!argument) {
                    status = RI_ERR_NO_MEMORY;
                    break;
                }
                if (argument->kind == SHT_KIND_ENUM_ARG || argument->kind == SHT_KIND_BITFIELD_ARG)
                    status = dynamicEnumeration(argument, parameter, smState->catalogues.language, definitions);
            }
        }
        if (!RI_STATUS_FAILED(status)) {
            // dynamicEntry puts each child at the front, so parameters a, b, c are linked c, b, a.
            // Reversing restores the order of the prototype, and the new definitions need the same
            // for their values.
            shaderEntry->firstChild = RiShaderTableReverseChildren(shaderEntry->firstChild);
            for (RtNat16 d : definitions)
                if (ShaderTableEntry *def = RiShaderTableGetEntry(d, SHT_KIND_ENUM_DEF))
                    def->firstChild = RiShaderTableReverseChildren(def->firstChild);
            RiShaderTableSortShaders(0);
        }
        if (RI_STATUS_FAILED(status)) {
            // Everything this call made goes, newest first, and the counter
            // and entry count go back: the table is as it was.
            for (RtNat32 id = t->nextDynamicId; id-- > firstId;) {
                ShaderTableEntry *e = RiShaderTableGetEntry(id, 0);
                if (!e) continue;
                // Must come before the slot is cleared and the entry freed, because unlink reads
                // the entry's parent, kind and `next`.
                unlink(t, e);
                t->slots[id] = nullptr;
                freeEntry(e);
            }
            t->nextDynamicId = firstId;
            t->nEntries = countBefore;
            if (found && (flags & 2u)) found->flags &= (RtNat16)~SHT_FLAG_DISABLED;
            return status;
        }
        newId = shaderEntry->id;
    }
    const void *nameText = name ? RiGStringConvert(name, RI_GSTRING_UTF8, RI_GSTRING_CURRENT) : nullptr;
    // Sent only on success. An id of 0 means that there was no old entry, or that no new one was
    // made.
    RiSessionSendMessage(nullptr, 1, 57, nullptr, (void *)prototype, nameText, (unsigned)oldId, (unsigned)newId);
    return RI_OK;
}

} // extern "C"
