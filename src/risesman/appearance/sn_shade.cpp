// The shader table: its area steps, entry pools and slots, entry access and
// display texts, reports to the application, loading "shaders.rob", the
// ordering of its lists, and its object-stream and archive forms.

#include <stdio.h>
#include <string.h>

#include <new>
#include <string>

#include "quarn/riiomgr.h"
#include "quarn/riobject.h"
#include "quarn/rishaddb.h"
#include "quarn/rismaio.h"
#include "quarn/risystem.h"
#include "quarn/risystime.h"
#include "quarn/risysversion.h"
#include "risesman/core/smcat.h"
#include "risesman/core/smint.h"
#include "risesman/appearance/smshade.h"
#include "risesman/appearance/smshidx.h"

namespace {

constexpr RtNat32 MODULE_PHOTOMETRIC = 76;
constexpr RtControlId CONTROL_SHADER_DATA_VERSION = 0x9B0002u;
constexpr RtControlId CALLBACK_DYNAMIC_UPDATE = 0x1704B0u;
constexpr RtNat32 SCRATCH_BYTES = 24;
constexpr RtVersion ARCHIVE_VERSION = 0x7040000u;

// Null until the session manager state exists; most functions below test for that first.
ShaderTable *table() { return smState ? &smState->shaderTable : nullptr; }
// The enumeration pool stands for the whole set-up: initialisation leaves either all pools in
// place or none.
bool ready(const ShaderTable *t) { return t && t->enumPool; }
const RtGStringFunctions *S() { return RiGStringCurrent(); }

// Chooses the pool by kind, both when an entry is made and when it is freed. An entry's kind must
// therefore not move to another pool group during its life. Kinds not listed count as shader
// arguments.
RtFreeList *poolOf(ShaderTable *t, RtNat32 kind) {
    switch (kind) {
    case 0: return nullptr;
    case SHT_KIND_ENUM_DEF:
    case SHT_KIND_ENUM_VALUE:
    case SHT_KIND_OPEN_VALUE: return t->enumPool;
    case SHT_KIND_CLASS: return t->classPool;
    case SHT_KIND_SHADER: return t->shaderPool;
    default: return t->argPool;
    }
}

// A filter has three forms. Zero accepts every kind, a filter with bits in its low byte must equal
// the kind, and one with higher bits only is a mask. So 0x100 accepts kind 0x102, while 0x102
// accepts nothing but 0x102.
bool filterMatches(RtNat32 kind, RtNat32 filter) {
    if (!filter) return true;
    if (filter & 0xFFu) return kind == filter;
    return (kind & filter) != 0;
}

// Upper-cases the first letter of every word; a word is a run of letters,
// digits and '-'.
void capitaliseWords(char *text) {
    bool inWord = false;
    for (char *p = text; *p; ++p) {
        const unsigned char c = (unsigned char)*p;
        // Bytes from 0x80 up belong to multi-byte UTF-8 characters and count as part of the word,
        // so the letter after an accented one is not raised. "phong glass-2" becomes "Phong
        // Glass-2", and "a_b" becomes "A_B" because the underscore ends a word.
        const bool wordChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              c == '-' || c >= 0x80;
        if (wordChar && !inWord && c >= 'a' && c <= 'z') *p = (char)(c - 'a' + 'A');
        inWord = wordChar;
    }
}

RtStatus setShaderDataVersion(RtNat32 version) {
    RtData value{};
    value.type = RI_TYPE_ENUM;
    value.u.n32 = version;
    return RiControlSet(CONTROL_SHADER_DATA_VERSION, &value);
}

// ---- Object-stream form -------------------------------------------------------

RtStatus writeWord(RtNat32 word, RtObjectStream *stream) { return RiDataObjectWrite(RI_DOT_NAT32, &word, stream); }

// The word is cleared first, so callers that split it without testing the status work on zero.
RtStatus readWord(RtNat32 *word, RtObjectStream *stream) {
    *word = 0;
    return RiDataObjectRead(RI_DOT_NAT32, word, stream);
}

// A missing name is written as an empty string, which keeps the sequence of values the same for
// each entry.
RtStatus writeName(const char *name, RtObjectStream *stream) {
    return RiDataObjectWrite(RI_DOT_STRING, (void *)(name ? name : ""), stream);
}

// A name read as a UTF-8 string, owned by the caller (RiDeallocate).
RtStatus readName(char **name, RtObjectStream *stream) {
    *name = nullptr;
    // The text arrives in the current encoding, is converted to UTF-8 and then copied. The copy is
    // needed because the result of a conversion lies in a buffer that later conversions overwrite.
    void *text = nullptr;
    RtStatus status = RiGStringRead(stream, &text);
    if (status != RI_OK) return status;
    // No text is no failure: the name stays null and the status is RI_OK.
    if (!text) return RI_OK;
    const char *utf8 = (const char *)RiGStringConvert(text, RI_GSTRING_CURRENT, RI_GSTRING_UTF8);
    *name = utf8 ? RiSesmanStringDuplicate(utf8) : nullptr;
    S()->free(text);
    return *name ? RI_OK : RI_ERR_NO_MEMORY;
}

// Defined by exclusion, like the default cases in poolOf and in the entry readers and writers. A
// new kind that is not an argument has to be named in all of them.
bool isArgumentKind(RtNat32 kind) {
    return kind != 0 && kind != SHT_KIND_SHADER && kind != SHT_KIND_CLASS && kind != SHT_KIND_ENUM_VALUE &&
           kind != SHT_KIND_ENUM_DEF && kind != SHT_KIND_OPEN_VALUE;
}

// These kinds store one more word than other arguments. Writers and readers ask this same
// function, which keeps both sides in step.
bool carriesEnumeration(RtNat32 kind) { return kind == SHT_KIND_ENUM_ARG || kind == SHT_KIND_BITFIELD_ARG; }

// Allocates the slot array of a table being read; old entries are freed first.
RtStatus allocateSlots(ShaderTable *t, RtNat32 size) {
    // Emptying also clears ident, version, count and list heads, so callers fill in those fields
    // after this call.
    RiShaderTableEmpty(t);
    // A table of size zero is valid and has no slot array.
    if (size == 0) return RI_OK;
    t->slots = (ShaderTableEntry **)RiAllocate(size * sizeof(ShaderTableEntry *));
    if (!t->slots) return RI_ERR_NO_MEMORY;
    // A null slot means that the id is unused; the loops over the table rely on this.
    memset(t->slots, 0, size * sizeof(ShaderTableEntry *));
    t->size = size;
    return RI_OK;
}

// Allocates an entry of the kind and stores it in its slot; entries of kind
// 0 and entries whose slot lies outside the table are dropped (null, no failure).
RtStatus storeReadEntry(ShaderTable *t, ShaderTableEntry &header, ShaderTableEntry **stored, bool count = true) {
    *stored = nullptr;
    // Id 0 stands for "no entry" in the links, so it cannot be stored. With size 100, ids 1 to 99
    // are kept and 100 is dropped. The name is released here, since the caller gives it up on
    // every path.
    if (header.kind == 0 || header.id == 0 || header.id >= t->size) {
        RiDeallocate(header.name);
        header.name = nullptr;
        return RI_OK;
    }
    RtFreeList *pool = poolOf(t, header.kind);
    auto *e = pool ? (ShaderTableEntry *)RiFreeListAllocate(pool) : nullptr;
    if (!e) {
        RiDeallocate(header.name);
        header.name = nullptr;
        return RI_ERR_NO_MEMORY;
    }
    *e = header;
    // The name now belongs to the stored entry; clearing it in the header leaves one owner.
    header.name = nullptr;
    // An entry whose id is already in use replaces the earlier one, which is freed before its slot
    // is overwritten. The count grows only for a new slot, and only when the caller has not
    // already set the total.
    if (ShaderTableEntry *old = t->slots[e->id]) RiShaderTableEntryFree(t, old);
    else if (count) t->nEntries++;
    t->slots[e->id] = e;
    *stored = e;
    return RI_OK;
}

// Brings short class codes to their full form: 3 becomes 0x50003, while 0x50003 stays as it is.
// Lookups by class compare the full form.
RtNat32 classCodeOf(RtNat32 code) { return code < 32 ? (0x50000u | code) : code; }

// ---- Archive form ---------------------------------------------------------------

RtStatus setAttribute(RcTagAttributes *attributes, RtNat32 number, RtType type, RtNat32 word) {
    RtData value{};
    value.type = type;
    // The byte type has its own union member. Writing the 32-bit member instead would put the
    // value in the wrong byte on a big-endian machine.
    if (type == RI_TYPE_NAT8) value.u.n8 = (RtNat8)word;
    else value.u.n32 = word;
    return RiSMAAttributesSetValue(attributes, number, &value, 0);
}

RtStatus setNameAttribute(RcTagAttributes *attributes, RtNat32 number, const char *name) {
    RtData value{};
    value.type = RI_TYPE_STRING;
    // A copy is handed over rather than the entry's own name, and a null name becomes an empty
    // one.
    value.u.str = RiSesmanStringDuplicate(name ? name : "");
    if (!value.u.str) return RI_ERR_NO_MEMORY;
    return RiSMAAttributesSetValue(attributes, number, &value, 1);
}

// Accepts any of the integer-like types, since the value may arrive as a byte or as a full word.
// When the attribute is missing or has another type, the result is false and the word is left
// alone.
bool wordAttribute(RtArchiveElement *element, RtNat32 number, RtNat32 *word) {
    const RtData *d = RiSMAElementGetAttribute(element, number, 1);
    if (!d) return false;
    switch (d->type) {
    case RI_TYPE_NAT8: *word = d->u.n8; return true;
    case RI_TYPE_NAT32:
    case RI_TYPE_INT32:
    case RI_TYPE_ENUM:
    case RI_TYPE_BITFIELD: *word = d->u.n32; return true;
    default: return false;
    }
}

// Packs the entry into numbered attributes, two 16-bit fields to a word with the first in the
// upper half. Which attributes follow the four common ones depends on the kind, and entryRead
// demands the same set.
RtStatus entryWrite(RcElementHandler *writer, void *object, RcTagAttributes *attributes) {
    auto *e = (ShaderTableEntry *)object;
    if (!e) return RI_ERR_BAD_ARG;
    RtStatus status = setNameAttribute(attributes, 1, e->name);
    // Parent 5 and id 18 become 0x00050012.
    status |= setAttribute(attributes, 2, RI_TYPE_NAT32, (RtNat32)e->parent << 16 | e->id);
    status |= setAttribute(attributes, 3, RI_TYPE_NAT32, (RtNat32)e->kind << 16 | e->flags);
    status |= setAttribute(attributes, 4, RI_TYPE_NAT32, (RtNat32)e->firstChild << 16 | e->next);
    switch (e->kind) {
    case SHT_KIND_SHADER: status |= setAttribute(attributes, 7, RI_TYPE_NAT8, e->product); break;
    case SHT_KIND_CLASS: status |= setAttribute(attributes, 5, RI_TYPE_NAT32, e->word); break;
    case SHT_KIND_ENUM_VALUE: status |= setAttribute(attributes, 6, RI_TYPE_NAT32, e->word); break;
    case 0:
    case SHT_KIND_ENUM_DEF:
    case SHT_KIND_OPEN_VALUE: break;
    default:
        status |= setAttribute(attributes, 8, RI_TYPE_NAT32, (RtNat32)e->link << 16 | e->group);
        // Level 1, style 2 and order 3 become 0x00010203.
        status |= setAttribute(attributes, 9, RI_TYPE_NAT32,
                               (RtNat32)e->level << 16 | (RtNat32)e->style << 8 | e->order);
        if (carriesEnumeration(e->kind)) status |= setAttribute(attributes, 6, RI_TYPE_NAT32, e->value.u.n32);
    }
    // The element is written only when all its attributes could be set.
    if (RI_STATUS_FAILED(status)) return status;
    return RiSMAElementWriteAttributes(writer, SHT_ARCHIVE_ENTRY, attributes);
}

RtStatus tableWrite(RcElementHandler *writer, void *object, RcTagAttributes *attributes) {
    auto *t = (ShaderTable *)object;
    if (!t) return RI_ERR_BAD_ARG;
    RtStatus status = setNameAttribute(attributes, 1, t->ident ? t->ident : "unknown");
    status |= setAttribute(attributes, 2, RI_TYPE_NAT32, t->version);
    status |= setAttribute(attributes, 3, RI_TYPE_NAT32, t->size);
    // Size is the number of slots, the next attribute the number of entries. Ids may have gaps, so
    // the two usually differ.
    status |= setAttribute(attributes, 4, RI_TYPE_NAT32, t->nEntries);
    status |= setAttribute(attributes, 5, RI_TYPE_NAT32, (RtNat32)t->classHead << 16 | t->enumHead);
    status |= RiSMAElementWriteAttributes(writer, SHT_ARCHIVE_TABLE, attributes);
    // The entries follow the table's element, in id order.
    for (RtNat32 id = 0; id < t->size && !RI_STATUS_FAILED(status); ++id)
        if (ShaderTableEntry *e = t->slots[id]) status |= RiSMAObjectWrite(SHT_ARCHIVE_ENTRY, writer, 0, 0, e);
    return status;
}

// Fills the session manager's own table from the element's attributes before the entries arrive. A
// table that still has entries is refused, so it has to be emptied beforehand.
RtStatus tableCreate(RtArchiveElement *element) {
    ShaderTable *t = table();
    if (!ready(t) || t->nEntries) return RI_ERR_BAD_ARG;
    RtNat32 version = 0, size = 0, count = 0, heads = 0;
    void *ident = nullptr;
    // The name is fetched last, so nothing has to be freed when one of the numbers is missing.
    if (!wordAttribute(element, 2, &version) || !wordAttribute(element, 3, &size) ||
        !wordAttribute(element, 4, &count) || !wordAttribute(element, 5, &heads) ||
        RiGStringElementGet(element, 1, &ident) != RI_OK || !ident) {
        if (ident) S()->free(ident);
        return 2;
    }
    const char *utf8 = (const char *)RiGStringConvert(ident, RI_GSTRING_CURRENT, RI_GSTRING_UTF8);
    // Copied before ident is freed and before another conversion can reuse the buffer.
    char *copy = RiSesmanStringDuplicate(utf8 ? utf8 : "unknown");
    S()->free(ident);
    // Allocating empties the table first, which is why its fields are filled only below.
    RtStatus status = copy ? allocateSlots(t, size) : RI_ERR_NO_MEMORY;
    if (status != RI_OK) {
        RiDeallocate(copy);
        return status;
    }
    t->ident = copy;
    t->version = version;
    // The announced total is set at once, because entryRead refuses a table without entries. The
    // entries are then stored without counting them again.
    t->nEntries = count;
    t->classHead = (RtNat16)(heads >> 16);
    t->enumHead = (RtNat16)heads;
    return RI_OK;
}

// Runs at the end of an entry element: unpacks the attributes into a header on the stack and lets
// storeReadEntry put it into the table.
RtStatus entryRead(RtArchiveElement *element, RtStatus) {
    ShaderTable *t = table();
    // An entry makes sense only after tableCreate has allocated the slots and set the count.
    if (!ready(t) || !t->slots || t->nEntries == 0) return RI_ERR_BAD_ARG;
    RtNat32 pidId = 0, kindFlags = 0, firstNext = 0;
    void *name = nullptr;
    if (!wordAttribute(element, 2, &pidId) || !wordAttribute(element, 3, &kindFlags) ||
        !wordAttribute(element, 4, &firstNext) || RiGStringElementGet(element, 1, &name) != RI_OK || !name) {
        if (name) S()->free(name);
        return 2;
    }
    // Starting from zero leaves the display text null, so it is made when first asked for, and
    // gives fields of other kinds a defined value.
    ShaderTableEntry header{};
    const char *utf8 = (const char *)RiGStringConvert(name, RI_GSTRING_CURRENT, RI_GSTRING_UTF8);
    header.name = RiSesmanStringDuplicate(utf8 ? utf8 : "");
    S()->free(name);
    if (!header.name) return RI_ERR_NO_MEMORY;
    // The upper half goes to the first field: 0x00050012 gives parent 5 and id 18.
    header.parent = (RtNat16)(pidId >> 16);
    header.id = (RtNat16)pidId;
    header.kind = (RtNat16)(kindFlags >> 16);
    header.flags = (RtNat16)kindFlags;
    header.firstChild = (RtNat16)(firstNext >> 16);
    header.next = (RtNat16)firstNext;
    RtNat32 word = 0;
    bool ok = true;
    switch (header.kind) {
    case SHT_KIND_SHADER:
        ok = wordAttribute(element, 7, &word);
        header.product = (RtNat8)word;
        break;
    case SHT_KIND_CLASS:
        ok = wordAttribute(element, 5, &word);
        header.word = classCodeOf(word);
        break;
    case SHT_KIND_ENUM_VALUE:
        ok = wordAttribute(element, 6, &word);
        header.word = word;
        break;
    case 0:
    case SHT_KIND_ENUM_DEF:
    case SHT_KIND_OPEN_VALUE: break;
    default: {
        RtNat32 linkGroup = 0, levels = 0;
        ok = wordAttribute(element, 8, &linkGroup) && wordAttribute(element, 9, &levels);
        header.link = (RtNat16)(linkGroup >> 16);
        header.group = (RtNat16)linkGroup;
        header.level = (RtNat8)(levels >> 16);
        header.style = (RtNat8)(levels >> 8);
        header.order = (RtNat8)levels;
        // The extra word is the last one demanded for an argument, and only for the two kinds that
        // carry an enumeration.
        if (ok && carriesEnumeration(header.kind)) {
            ok = wordAttribute(element, 6, &word);
            header.value.type = RI_TYPE_NAT32;
            header.value.u.n32 = word;
        }
    }
    }
    // The name has not been handed to storeReadEntry yet, so it must be freed here.
    if (!ok) {
        RiDeallocate(header.name);
        return 2;
    }
    ShaderTableEntry *stored = nullptr;
    // Not counted: the table element has already set the total.
    return storeReadEntry(t, header, &stored, false);
}

// The table read is the session manager's own: the element hands it on as its object.
RtStatus tableEnd(RtArchiveElement *element, RtStatus children) {
    if (RI_STATUS_FAILED(children)) return children;
    ShaderTable *t = table();
    return t ? RiSMAElementSetObject(element, t) : RI_ERR_BAD_ARG;
}

// A table element nobody takes (one inside another element) is released
// with the values nobody took: the table stays the session manager's, so
// only the value's pointer goes.
void tableRelease(RtArchiveValue *value) {
    if (value) value->value = nullptr;
}

// Looks up each type first and defines it only when absent, so a second start of the session
// manager does not define it twice. The attribute numbers are the ones used by the read and write
// functions above and must change together with them.
RtStatus registerArchiveTypes() {
    RtStatus status = RI_OK;
    RcTagIntBase *t = RiSMAObjectTypeFind(SHT_ARCHIVE_TABLE);
    if (!t) {
        t = RiSMAObjectTypeDefineVersion(SHT_ARCHIVE_TABLE, "ShaderTable", ARCHIVE_VERSION, tableCreate, tableEnd,
                                         tableWrite, tableRelease, nullptr, nullptr, nullptr);
        if (!t) return 2;
        status |= RiSMAObjectTypeAddAttribute(t, 1, "ident", RI_TYPE_STRING);
        status |= RiSMAObjectTypeAddAttribute(t, 2, "version", RI_TYPE_NAT32);
        status |= RiSMAObjectTypeAddAttribute(t, 3, "size", RI_TYPE_NAT32);
        status |= RiSMAObjectTypeAddAttribute(t, 4, "n_entries", RI_TYPE_NAT32);
        status |= RiSMAObjectTypeAddAttribute(t, 5, "shd_classes_enum_typedefs", RI_TYPE_NAT32);
    }
    RcTagIntBase *e = RiSMAObjectTypeFind(SHT_ARCHIVE_ENTRY);
    if (!e) {
        // An entry has no step at its beginning; entryRead does all the work once the element is
        // complete.
        e = RiSMAObjectTypeDefineVersion(SHT_ARCHIVE_ENTRY, "ShaderTableEntry", ARCHIVE_VERSION, nullptr, entryRead,
                                         entryWrite, nullptr, nullptr, nullptr, nullptr);
        if (!e) return status | 2;
        status |= RiSMAObjectTypeAddAttribute(e, 1, "name", RI_TYPE_STRING);
        status |= RiSMAObjectTypeAddAttribute(e, 2, "pid_id", RI_TYPE_NAT32);
        status |= RiSMAObjectTypeAddAttribute(e, 3, "type_flags", RI_TYPE_NAT32);
        status |= RiSMAObjectTypeAddAttribute(e, 4, "first_next", RI_TYPE_NAT32);
        status |= RiSMAObjectTypeAddAttribute(e, 5, "shd_class", RI_TYPE_NAT32);
        status |= RiSMAObjectTypeAddAttribute(e, 6, "enum_val", RI_TYPE_NAT32);
        status |= RiSMAObjectTypeAddAttribute(e, 7, "product", RI_TYPE_NAT8);
        status |= RiSMAObjectTypeAddAttribute(e, 8, "link_id_grp_id", RI_TYPE_NAT32);
        status |= RiSMAObjectTypeAddAttribute(e, 9, "level_style_order", RI_TYPE_NAT32);
    }
    status |= RiSMATypeMapAdd((RtInt32)SHT_ARCHIVE_TABLE, SHT_OBJECT_TYPE);
    return status;
}

// Display-text order of two shader entries (heap sort: non-zero when a may stay before b).
RtInt32 compareText(void *a, void *b) {
    const void *ta = RiShaderTableEntryDisplayText((ShaderTableEntry *)a);
    const void *tb = RiShaderTableEntryDisplayText((ShaderTableEntry *)b);
    // A missing text never reaches the compare function: a text against none gives 1, and none
    // against anything gives 0.
    if (!ta || !tb) return ta ? 1 : 0;
    return S()->compare(ta, tb, -1) >= 0 ? 1 : 0;
}

} // namespace

extern "C" {

// ---- Area steps ---------------------------------------------------------------

RtStatus RiShaderTableInitialise(ShaderTable *t) {
    if (!t) return RI_ERR_BAD_ARG;
    // An existing pool means the table is already running. Clearing it below would lose its pools
    // and entries.
    if (t->enumPool) return RI_ERR_BAD_ARG;
    *t = ShaderTable{};
    t->enumPool = RiFreeListCreate(0x170051u, sizeof(ShaderTableEntry));
    t->classPool = RiFreeListCreate(0x170054u, sizeof(ShaderTableEntry));
    t->shaderPool = RiFreeListCreate(0x170052u, sizeof(ShaderTableEntry));
    t->argPool = RiFreeListCreate(0x170053u, sizeof(ShaderTableEntry));
    t->scratch = (RtDouble *)RiAllocate(SCRATCH_BYTES);
    // All or nothing: if one allocation fails, those that succeeded are released and the table is
    // blank again, so ready() does not report a half-built table.
    if (!t->enumPool || !t->classPool || !t->shaderPool || !t->argPool || !t->scratch) {
        for (RtFreeList *p : {t->enumPool, t->classPool, t->shaderPool, t->argPool})
            if (p) RiFreeListDestroy(p);
        RiDeallocate(t->scratch);
        *t = ShaderTable{};
        return RI_ERR_NO_MEMORY;
    }
    t->scratchBytes = SCRATCH_BYTES;
    t->nextDynamicId = SHT_FIRST_DYNAMIC_ID;
    // The object-stream module keeps declared types for the life of the
    // process: a type declared by an earlier start is not declared again.
    // The table file is an object stream: the type is declared with the
    // data-object module itself.
    RtStatus status = 2;
    // The declare functions come from the object-stream module. If neither is available, the
    // status stays at 2.
    auto declare = (RtObjectDeclareFunc)RiCallBackGet(RI_CALLBACK_OBJ_DECLARE);
    auto getFunc = (RtObjectGetFuncFunc)RiCallBackGet(RI_CALLBACK_OBJ_GET_FUNC);
    if (getFunc && getFunc(SHT_OBJECT_TYPE, RI_OBJECT_FUNC_WRITE) == (RtFunc)RiShaderTableObjectWrite)
        status = RI_OK;
    else if (declare)
        status = declare(SHT_OBJECT_TYPE, SHT_OBJECT_VERSION, RiShaderTableObjectWrite, RiShaderTableObjectRead,
                         RiShaderTableObjectGet, nullptr);
    // Archive registration does not depend on the declaration above; both results are merged into
    // the returned status.
    status |= registerArchiveTypes();
    smRegisterPublicFunction(CALLBACK_DYNAMIC_UPDATE, (RtFunc)RiShaderTableDynamicUpdate);
    smShaderIndexRegisterPublicFunctions();
    // The signatures give the argument forms of the messages: 51 takes two texts, the table's name
    // and its version, and 54 takes the one line sent by RiShaderTableReport.
    RiSesmanMessageSignatureSet(51, "ss");
    RiSesmanMessageSignatureSet(54, "s");
    RiSesmanMessageSignatureSet(57, "psuu");
    return status;
}

RtStatus RiShaderTableCreateDefaults(ShaderTable *t) {
    if (!ready(t)) return RI_ERR_BAD_ARG;
    // The callbacks are held only while the photometric module is running. When it is not, both
    // are cleared so that no pointer into a stopped module is kept.
    if (RiModuleIsInitialised(MODULE_PHOTOMETRIC, 0) == RI_OK) {
        // They are used as a pair, so if one is missing both are fetched again.
        if (!t->photometricDuplicate || !t->photometricFree) {
            t->photometricDuplicate = RiCallBackGet(0x4C0011u);
            t->photometricFree = RiCallBackGet(0x4C000Cu);
        }
    } else {
        t->photometricDuplicate = nullptr;
        t->photometricFree = nullptr;
    }
    return RI_OK;
}

RtStatus RiShaderTableTerminate(ShaderTable *t) {
    if (!ready(t)) return RI_ERR_BAD_ARG;
    // The entries must go back before the pools are destroyed. The final reset makes ready()
    // false, so a second termination is refused.
    RiShaderTableEmpty(t);
    RiDeallocate(t->scratch);
    if (t->fileName) S()->free(t->fileName);
    for (RtFreeList *p : {t->enumPool, t->classPool, t->shaderPool, t->argPool}) RiFreeListDestroy(p);
    *t = ShaderTable{};
    return RI_OK;
}

// Removes the contents but leaves pools, scratch memory and file name, so the table can be loaded
// again at once. Calling it on an empty table does no harm.
void RiShaderTableEmpty(ShaderTable *t) {
    if (!t) return;
    if (t->slots) {
        for (RtNat32 id = 0; id < t->size; ++id)
            if (ShaderTableEntry *e = t->slots[id]) RiShaderTableEntryFree(t, e);
        // The array goes after its entries, since it holds the only pointers through which they
        // are found.
        RiDeallocate(t->slots);
    }
    t->slots = nullptr;
    RiDeallocate(t->ident);
    t->ident = nullptr;
    t->version = 0;
    t->nEntries = 0;
    t->size = 0;
    t->classHead = 0;
    t->enumHead = 0;
    t->enquiryId = 0;
    t->enquiry = ShaderEnquiry{};
    t->enquiryWork = ShaderEnquiry{};
}

// ---- Configuration --------------------------------------------------------------

RtStatus RiShaderTableSetFileName(const void *name) {
    ShaderTable *t = table();
    if (!ready(t)) return RI_ERR_BAD_ARG;
    if (t->fileName) S()->free(t->fileName);
    t->fileName = nullptr;
    // A null or empty name leaves none set, and loading then looks for "shaders.rob" by default.
    if (name && !S()->isEmpty(name)) {
        t->fileName = S()->duplicate(name);
        if (!t->fileName) return RI_ERR_NO_MEMORY;
    }
    return RI_OK;
}

// The returned name stays the table's and is valid until the next one is set or the table is
// terminated.
const void *RiShaderTableGetFileName(void) {
    ShaderTable *t = table();
    return t ? t->fileName : nullptr;
}

RtStatus RiShaderTableSetDataVersion(RtNat32 version) {
    ShaderTable *t = table();
    // Version 1 asks for no change, and 0 stands for the version of the loaded table. Other values
    // are passed on as they are.
    if (version == 1 || !t) return RI_OK;
    setShaderDataVersion(version ? version : t->version);
    return RI_OK;
}

// ---- Entry access ---------------------------------------------------------------

ShaderTableEntry *RiShaderTableGetEntry(RtNat32 id, RtNat32 kindFilter) {
    // The one place where ids are turned into entries. The id is cut to 16 bits, so 0x20007 means
    // 7. Id 0, an id beyond the table, an empty slot and a kind the filter rejects all give null,
    // which is how the walks below end.
    ShaderTable *t = table();
    id &= 0xFFFFu;
    if (!t || !t->slots || id == 0 || id >= t->size) return nullptr;
    ShaderTableEntry *e = t->slots[id];
    return e && filterMatches(e->kind, kindFilter) ? e : nullptr;
}

// Returns the next enabled entry in the chain that passes the filter, or null. Disabled entries
// and other kinds are stepped over without ending the walk.
ShaderTableEntry *RiShaderTableNextSibling(ShaderTableEntry *entry, RtNat32 kindFilter) {
    ShaderTable *t = table();
    if (!entry || !t) return nullptr;
    // A bounded walk: a broken chain that loops ends after every slot was seen.
    RtNat32 steps = t->size;
    for (ShaderTableEntry *e = RiShaderTableGetEntry(entry->next, 0); e && steps--;
         e = RiShaderTableGetEntry(e->next, 0))
        if (!(e->flags & SHT_FLAG_DISABLED) && filterMatches(e->kind, kindFilter)) return e;
    return nullptr;
}

ShaderTableEntry *RiShaderTableFirstChild(ShaderTableEntry *entry, RtNat32 kind) {
    if (!entry) return nullptr;
    // Looked up without a filter: the first child may be of another kind while a later one
    // matches. If it does not fit, the search goes on through its siblings.
    ShaderTableEntry *first = RiShaderTableGetEntry(entry->firstChild, 0);
    if (!first) return nullptr;
    if (!(first->flags & SHT_FLAG_DISABLED) && filterMatches(first->kind, kind)) return first;
    return RiShaderTableNextSibling(first, kind);
}

RtInt32 RiShaderTableIsChild(RtNat32 parent, RtNat32 child) {
    ShaderTableEntry *p = RiShaderTableGetEntry(parent, 0);
    ShaderTableEntry *c = RiShaderTableGetEntry(child, 0);
    // The parent id is masked as in RiShaderTableGetEntry, so that higher bits do not spoil the
    // comparison.
    return p && c && c->parent == (parent & 0xFFFFu) ? 1 : 0;
}

// Compares full class codes, as classCodeOf stores them: 0x50003 is found, 3 is not. An entry of
// another kind in the chain ends the search.
ShaderTableEntry *RiShaderTableFindClass(RtNat32 classCode) {
    ShaderTable *t = table();
    if (!t) return nullptr;
    RtNat32 steps = t->size;
    for (ShaderTableEntry *e = RiShaderTableGetEntry(t->classHead, SHT_KIND_CLASS); e && steps--;
         e = RiShaderTableGetEntry(e->next, SHT_KIND_CLASS))
        if (e->word == classCode) return e;
    return nullptr;
}

const char *RiShaderTableIndexGetName(RtNat32 id) {
    ShaderTableEntry *e = RiShaderTableGetEntry(id, 0);
    return e ? e->name : nullptr;
}

// Gives the class code an entry belongs to, or 0. A shader whose set-up flag is on is set up by
// this enquiry first, so the call can change the table.
RtNat32 RiShaderTableIndexGetClass(RtNat32 id) {
    ShaderTableEntry *e = RiShaderTableGetEntry(id, 0);
    if (e && e->kind == SHT_KIND_SHADER && (e->flags & SHT_FLAG_SETUP)) {
        ShaderTableEntry *c = RiShaderTableGetEntry(e->parent, SHT_KIND_CLASS);
        if (!c) return 0;
        if (RiShaderTableShaderSetUp(e, c->word, nullptr) != RI_OK) {
            // A shader that cannot be set up is disabled, and the sibling walks then pass over it.
            e->flags |= SHT_FLAG_INVALID | SHT_FLAG_DISABLED;
            return 0;
        }
        return c->word;
    }
    // Climbs at most from argument to shader to class, which makes three looks. The limit also
    // ends a parent chain that loops. Enumeration entries belong to no class and give 0.
    for (int depth = 0; e && depth < 3; ++depth) {
        if (e->kind == SHT_KIND_CLASS) return e->word;
        if (e->kind != SHT_KIND_SHADER && !isArgumentKind(e->kind)) return 0;
        e = RiShaderTableGetEntry(e->parent, 0);
    }
    return 0;
}

// Name and display text come from different allocators and go back separately; the pool follows
// from the kind. The slot is not cleared here, so the caller has to overwrite it or drop the
// array.
void RiShaderTableEntryFree(ShaderTable *t, ShaderTableEntry *entry) {
    if (!t || !entry) return;
    RiDeallocate(entry->name);
    entry->name = nullptr;
    if (entry->display) S()->free(entry->display);
    entry->display = nullptr;
    if (RtFreeList *pool = poolOf(t, entry->kind)) RiFreeListDeallocate(pool, entry);
}

void *RiShaderTableMakeDisplayText(const char *name) {
    if (!name) return nullptr;
    std::string text = name;
    // Done while the text is still UTF-8, because capitaliseWords works on the bytes of that
    // encoding.
    capitaliseWords(text.data());
    const void *converted = RiGStringConvert(text.c_str(), RI_GSTRING_UTF8, RI_GSTRING_CURRENT);
    // The converted text lies in a shared buffer, so the caller gets its own copy, to be freed
    // with the string functions.
    return converted ? S()->duplicate(converted) : nullptr;
}

// Made on first request and kept in the entry, which owns it. The message catalogue comes first,
// at 4000 plus the id, so entry 12 uses message 4012; without such a message the text is made from
// the name.
const void *RiShaderTableEntryDisplayText(ShaderTableEntry *entry) {
    if (!entry) return nullptr;
    if (!entry->display) {
        if (const void *text = RiMessageIdGetGStringBody(RI_CATALOGUE_MAIN, 4000 + entry->id, nullptr))
            entry->display = S()->duplicate(text);
        if (!entry->display) entry->display = RiShaderTableMakeDisplayText(entry->name);
    }
    return entry->display;
}

// ---- Shaders in object streams -----------------------------------------------------

RtStatus RiShaderObjectWrite(RtShader *shader, RtObjectStream *stream) {
    return RiDataObjectWrite(0x100001Eu, &shader, stream); // the data object takes the slot
}

RtStatus RiShaderObjectRead(RtShader **shader, RtObjectStream *stream) {
    return RiDataObjectRead(0x100001Eu, shader, stream);
}

// ---- Reports ---------------------------------------------------------------------

RtStatus RiShaderTableReport(RtInt32 severity, const char *format, ...) {
    // Indexed by severity 0 to 3, and the test below refuses other values. Severity 1 is plain
    // information and has no prefix.
    static const char *const PREFIX[] = {"Debug: ", "", "Warning: ", "Error: "};
    if (severity < 0 || severity > 3 || !format) return RI_ERR_BAD_ARG;
    // The arguments are UTF-8 texts and numbers: the line is formatted first
    // and then carried over to the current encoding as a whole.
    std::string joined = std::string(PREFIX[severity]) + format;
    char line[2048];
    va_list arguments;
    va_start(arguments, format);
    // Bounded by the buffer: a longer line is cut to 2047 bytes and its terminating zero.
    vsnprintf(line, sizeof line, joined.c_str(), arguments);
    va_end(arguments);
    const void *text = RiGStringConvert(line, RI_GSTRING_UTF8, RI_GSTRING_CURRENT);
    if (text) RiSessionSendMessage(nullptr, (RtNat32)severity, 54, nullptr, text);
    // An error report returns a failure status, so a caller can report and fail in one statement.
    return severity == 3 ? RI_ERR_BAD_ARG : RI_OK;
}

// ---- Ordering ---------------------------------------------------------------------

RtNat16 RiShaderTableReverseChildren(RtNat32 id) {
    // The id names the first entry of the chain, not its parent. The result is the new first id,
    // which the caller must store: 4, 7, 9 becomes 9, 7, 4 and returns 9.
    ShaderTable *t = table();
    ShaderTableEntry *e = RiShaderTableGetEntry(id, 0);
    if (!e || !t) return 0;
    RtNat16 previous = 0;
    RtNat32 steps = t->size;
    while (e && steps--) {
        // Fetched before the link is overwritten, or the rest of the chain would be lost.
        ShaderTableEntry *following = RiShaderTableGetEntry(e->next, 0);
        const RtNat16 self = e->id;
        e->next = previous;
        previous = self;
        e = following;
    }
    return previous;
}

RtStatus RiShaderTableReverseEnums(void) {
    ShaderTable *t = table();
    // A table without enumerations has nothing to reverse and is no error. A head that names
    // something else is one.
    if (!t || t->enumHead == 0) return RI_OK;
    if (!RiShaderTableGetEntry(t->enumHead, SHT_KIND_ENUM_DEF)) return RI_ERR_BAD_ARG;
    RtNat32 steps = t->size;
    // Reverses the values inside each definition; the definitions themselves keep their order.
    for (ShaderTableEntry *d = RiShaderTableGetEntry(t->enumHead, SHT_KIND_ENUM_DEF); d && steps--;
         d = RiShaderTableGetEntry(d->next, SHT_KIND_ENUM_DEF))
        d->firstChild = RiShaderTableReverseChildren(d->firstChild);
    return RI_OK;
}

RtStatus RiShaderTableSortShaders(RtInt32 reverseArguments) {
    ShaderTable *t = table();
    if (!t || !RiShaderTableGetEntry(t->classHead, SHT_KIND_CLASS)) return RI_ERR_BAD_ARG;
    // The entries sit at 1 to count and work[0] stays unused, which is why the array has one more
    // place than the limit.
    ShaderTableEntry *work[SHT_MAX_CLASS_SHADERS + 1];
    RtNat32 steps = t->size;
    for (ShaderTableEntry *c = RiShaderTableGetEntry(t->classHead, SHT_KIND_CLASS); c && steps--;
         c = RiShaderTableGetEntry(c->next, SHT_KIND_CLASS)) {
        // Every shader child is collected, also those after a child of
        // another kind, so that sorting never loses a shader from the list;
        // other children keep their place behind the sorted shaders.
        RtNat32 count = 0;
        ShaderTableEntry *others = nullptr, *othersTail = nullptr;
        RtNat32 walk = t->size;
        for (ShaderTableEntry *s = RiShaderTableGetEntry(c->firstChild, 0); s && walk--;) {
            ShaderTableEntry *following = RiShaderTableGetEntry(s->next, 0);
            // A shader beyond the limit joins the other children unsorted instead of running past
            // the end of the array.
            if (s->kind == SHT_KIND_SHADER && count < SHT_MAX_CLASS_SHADERS) {
                work[++count] = s;
            } else {
                if (othersTail) othersTail->next = s->id;
                else others = s;
                othersTail = s;
            }
            s = following;
        }
        // Ends the rest chain; its last entry may still point to a shader that is about to move in
        // front of it.
        if (othersTail) othersTail->next = 0;
        for (RtNat32 i = 1; i <= count; ++i) {
            // Creates the text before sorting, so the comparisons find it ready in the entry.
            RiShaderTableEntryDisplayText(work[i]);
            if (reverseArguments) work[i]->firstChild = RiShaderTableReverseChildren(work[i]->firstChild);
        }
        if (count >= 2) RiHeapSort((void **)work, count, compareText);
        // Without shaders the list keeps its old order and its first child is still right.
        if (count == 0) continue;
        // Links the list anew: the class points to the first sorted shader, each shader to the one
        // after it, and the last to the remaining children, or to 0 when there are none.
        c->firstChild = work[1]->id;
        for (RtNat32 i = 1; i < count; ++i) work[i]->next = work[i + 1]->id;
        work[count]->next = others ? others->id : 0;
    }
    return RI_OK;
}

// ---- Loading -------------------------------------------------------------------------

RtStatus RiShaderTableLoad(RtNat32 allowCompile) {
    // Finds the table file, reads it and sorts the result. When compiling is allowed, a file name
    // that has been set is taken as source text; otherwise it is opened as a compiled table.
    // Without a name, "shaders.rob" is tried first and "shaders.dat" is compiled only if that
    // cannot be opened.
    ShaderTable *t = table();
    if (!ready(t)) return RI_ERR_BAD_ARG;
    void *found = nullptr;
    FILE *file = nullptr;
    RtNat32 result = 0;
    RtStatus status;
    if (t->fileName) {
        if (allowCompile) {
            // The compile replaces the name; it works on its own copy.
            void *source = S()->duplicate(t->fileName);
            if (!source) return RI_ERR_NO_MEMORY;
            status = RiShaderTableCompile(source);
            S()->free(source);
            return status;
        }
        status = RiApplicationFileOpen(t->fileName, 0x10005u, &found, &file, &result);
    } else {
        status = RiApplicationFileOpen(S()->literal("shaders.rob"), 0x10005u, &found, &file, &result);
        if (!file && allowCompile) {
            // The source beside where the compiled table is looked for: the
            // first "shaders.dat" along the same path lists.
            void *source = nullptr;
            FILE *probe = nullptr;
            RiApplicationFileOpen(S()->literal("shaders.dat"), 0x10005u, &source, &probe, &result);
            // The found name is given back when the probe is closed, so the compile needs a copy.
            // If none was found, the bare name is compiled.
            void *path = probe && source ? S()->duplicate(source) : nullptr;
            if (probe) RiApplicationFileClose(probe, source);
            status = RiShaderTableCompile(path ? path : S()->literal("shaders.dat"));
            if (path) S()->free(path);
            return status;
        }
    }
    // The open call may report no failure and still deliver no file, and that counts as an error
    // here.
    if (!file) return RI_STATUS_FAILED(status) ? status : RI_ERR_BAD_ARG;
    const char *path = found ? (const char *)RiGStringConvert(found, RI_GSTRING_CURRENT, RI_GSTRING_UTF8) : "";
    // The name for the reports, a copy: the conversion buffer is overwritten by later conversions.
    std::string where;
    try {
        where = path ? path : "";
    } catch (const std::bad_alloc &) {
        RiApplicationFileClose(file, found);
        return RI_ERR_NO_MEMORY;
    }
    RiShaderTableReport(1, "Loading: \"%s\"\n", where.c_str());
    // Needed before reading: RiShaderTableObjectGet hands out the table only while it has no
    // entries.
    RiShaderTableEmpty(t);
    status = RiShaderTableFileRead(file);
    // Closed before the status is looked at, so a failed read does not leave the file open.
    RiApplicationFileClose(file, found);
    if (RI_STATUS_FAILED(status)) {
        RiShaderTableReport(3, "Load of \"%s\" failed\n", where.c_str());
        return status;
    }
    const RtNat32 current = smState->application.shaderDataVersion;
    // A table without a version takes the current one. Otherwise the low 12 bits are ignored:
    // against 0x7040000, a table of 0x7041000 is reported as too new and 0x7040200 is not. The
    // report does not stop the load.
    if (t->version == 0) t->version = current;
    else if (!(t->version & 0xC00u) && (t->version & ~0xFFFu) > (current & ~0xFFFu))
        RiShaderTableReport(3, "Incorrect shader data for this version\n");
    setShaderDataVersion(t->version);
    const void *ident = RiGStringConvert(t->ident ? t->ident : "unknown", RI_GSTRING_UTF8, RI_GSTRING_CURRENT);
    const void *versionText = RiGStringConvert(RiVersionString(t->version), RI_GSTRING_MULTI, RI_GSTRING_CURRENT);
    RiSessionSendMessage(nullptr, 0, 51, nullptr, ident, versionText);
    // Sorted after each load, so the order in the file does not matter for shaders. The arguments
    // keep the order they were stored in.
    RiShaderTableSortShaders(0);
    return RI_OK;
}

// ---- Object-stream form ---------------------------------------------------------------

RtStatus RiShaderTableFileWrite(void *file) {
    // Writes the table as the single record of an object stream. The functions are looked up
    // through the callback table, so this fails cleanly when the object-stream module is absent.
    auto open = (RtObjectOpenFunc)RiCallBackGet(RI_CALLBACK_OBJ_OPEN);
    auto close = (RtObjectCloseFunc)RiCallBackGet(RI_CALLBACK_OBJ_CLOSE);
    auto write = (RtObjectRecordWriteFunc)RiCallBackGet(RI_CALLBACK_OBJ_RECORD_WRITE);
    ShaderTable *t = table();
    if (!open || !close || !write || !t || !file) return RI_ERR_BAD_ARG;
    RtStatus status = open(file, RI_OBJECT_OPEN_WRITE);
    if (RI_STATUS_FAILED(status)) return status;
    RtObjectRecord record{};
    record.type = SHT_OBJECT_TYPE;
    record.value.ptr = t;
    // The record refers to the live table and makes no copy of it.
    record.byReference = 1;
    status |= write(file, &record);
    // The stream is closed after a failed write too, and either failure reaches the caller.
    return status | close(file);
}

// Reads one record and expects it to be the table. The contents land in the session manager's
// table through the declared get and read functions, so nothing is taken from the record here.
RtStatus RiShaderTableFileRead(void *file) {
    auto open = (RtObjectOpenFunc)RiCallBackGet(RI_CALLBACK_OBJ_OPEN);
    auto close = (RtObjectCloseFunc)RiCallBackGet(RI_CALLBACK_OBJ_CLOSE);
    auto read = (RtObjectRecordReadFunc)RiCallBackGet(RI_CALLBACK_OBJ_RECORD_READ);
    if (!open || !close || !read || !file) return RI_ERR_BAD_ARG;
    RtStatus status = open(file, RI_OBJECT_OPEN_READ);
    if (RI_STATUS_FAILED(status)) return status;
    RtObjectRecord record{};
    status = read(file, &record);
    if (!RI_STATUS_FAILED(status) && (record.type & 0xFFFFFFu) != SHT_OBJECT_TYPE) {
        // Another object where the table belongs is nobody's: it goes.
        auto getFunc = (RtObjectGetFuncFunc)RiCallBackGet(RI_CALLBACK_OBJ_GET_FUNC);
        const RtNat32 type = record.type & 0xFFFFFFu;
        // Only records held by reference and the two string types own memory; for others the value
        // lies in the record itself.
        if ((record.byReference || type == RI_DOT_STRING || type == RI_DOT_WSTRING) && record.value.ptr) {
            // The type's own destroy function is preferred, because it can also release what the
            // object holds. Plain deallocation is the fallback.
            auto destroy = getFunc ? (RtObjectDestroyFunc)getFunc(type, RI_OBJECT_FUNC_DESTROY) : nullptr;
            if (destroy)
                destroy(record.value.ptr);
            else
                RiDeallocate(record.value.ptr);
        }
        status = RI_ERR_BAD_ARG;
    }
    return status | close(file);
}

// Supplies the memory for a table read from a stream: the session manager's own table, whatever
// size is asked for. A table that still has entries is not handed out, so a read cannot overwrite
// it.
void *RiShaderTableObjectGet(size_t) {
    ShaderTable *t = table();
    return ready(t) && t->nEntries == 0 ? t : nullptr;
}

// Writes name, version, counts and list heads, then the entries in id order. There are no markers
// between the fields, so RiShaderTableObjectRead must take the same words in the same order.
RtStatus RiShaderTableObjectWrite(void *object, RtObjectStream *stream) {
    auto *t = (ShaderTable *)object;
    if (!t || !stream) return RI_ERR_BAD_ARG;
    RtStatus status = writeName(t->ident ? t->ident : "unknown", stream);
    status |= writeWord(t->version, stream);
    // 300 entries in 4096 slots become 0x012C1000. Both numbers have 16 bits in this form.
    status |= writeWord(t->nEntries << 16 | (t->size & 0xFFFFu), stream);
    status |= writeWord((RtNat32)t->classHead << 16 | t->enumHead, stream);
    for (RtNat32 id = 0; id < t->size && !RI_STATUS_FAILED(status); ++id) {
        const ShaderTableEntry *e = t->slots[id];
        if (!e) continue;
        status |= writeName(e->name, stream);
        status |= writeWord((RtNat32)e->parent << 16 | e->id, stream);
        status |= writeWord((RtNat32)e->kind << 16 | e->flags, stream);
        status |= writeWord((RtNat32)e->firstChild << 16 | e->next, stream);
        // The kind has been written by now, and the reader uses it to decide which words follow.
        switch (e->kind) {
        case SHT_KIND_SHADER: status |= writeWord(e->product, stream); break;
        case SHT_KIND_CLASS:
        case SHT_KIND_ENUM_VALUE: status |= writeWord(e->word, stream); break;
        case 0:
        case SHT_KIND_ENUM_DEF:
        case SHT_KIND_OPEN_VALUE: break;
        default:
            status |= writeWord((RtNat32)e->link << 16 | e->group, stream);
            status |= writeWord((RtNat32)e->level << 16 | (RtNat32)e->style << 8 | e->order, stream);
            if (carriesEnumeration(e->kind)) status |= writeWord(e->value.u.n32, stream);
        }
    }
    return status;
}

// Reads the form written above into the given table. Until the slots are allocated, the name
// belongs to this function and is freed on each failure.
RtStatus RiShaderTableObjectRead(void *object, RtObjectStream *stream) {
    auto *t = (ShaderTable *)object;
    if (!t || !stream) return RI_ERR_BAD_ARG;
    char *ident = nullptr;
    RtNat32 version = 0;
    RtStatus status = RI_OK;
    // Older streams start directly with the counts. Their version stays 0, and RiShaderTableLoad
    // replaces it with the current one.
    if (RiDataObjectGetVersion(stream, SHT_OBJECT_TYPE) >= 2) {
        status = readName(&ident, stream);
        if (status == RI_OK) status = readWord(&version, stream);
        if (status != RI_OK) {
            RiDeallocate(ident);
            return status;
        }
    }
    RtNat32 counts = 0, heads = 0;
    if ((status = readWord(&counts, stream)) != RI_OK || (status = readWord(&heads, stream)) != RI_OK) {
        RiDeallocate(ident);
        return status;
    }
    // Empties the table before allocating, so name, version and heads can be set only after it.
    if ((status = allocateSlots(t, counts & 0xFFFFu)) != RI_OK) {
        RiDeallocate(ident);
        return status;
    }
    t->ident = ident ? ident : RiSesmanStringDuplicate("unknown");
    t->version = version;
    t->classHead = (RtNat16)(heads >> 16);
    t->enumHead = (RtNat16)heads;
    if (t->size == 0) return RI_OK;
    // Only tells how many entries to read. The table's own count grows in storeReadEntry, so
    // dropped and repeated entries do not add to it.
    const RtNat32 count = counts >> 16;
    for (RtNat32 i = 0; i < count; ++i) {
        ShaderTableEntry header{};
        RtNat32 pidId = 0, kindFlags = 0, firstNext = 0;
        if ((status = readName(&header.name, stream)) != RI_OK) return status;
        // Once a read fails the rest are skipped, and the status is tested once after the switch.
        status = readWord(&pidId, stream);
        if (status == RI_OK) status = readWord(&kindFlags, stream);
        if (status == RI_OK) status = readWord(&firstNext, stream);
        header.parent = (RtNat16)(pidId >> 16);
        header.id = (RtNat16)pidId;
        header.kind = (RtNat16)(kindFlags >> 16);
        header.flags = (RtNat16)kindFlags;
        header.firstChild = (RtNat16)(firstNext >> 16);
        header.next = (RtNat16)firstNext;
        RtNat32 word = 0;
        if (status == RI_OK) switch (header.kind) {
            case SHT_KIND_SHADER:
                status = readWord(&word, stream);
                header.product = (RtNat8)word;
                break;
            case SHT_KIND_CLASS:
                status = readWord(&word, stream);
                // Short codes in the stream are brought to the full form here, just as the archive
                // reader does.
                header.word = classCodeOf(word);
                break;
            case SHT_KIND_ENUM_VALUE:
                status = readWord(&header.word, stream);
                break;
            case 0:
            case SHT_KIND_ENUM_DEF:
            case SHT_KIND_OPEN_VALUE: break;
            default: {
                RtNat32 linkGroup = 0, levels = 0;
                status = readWord(&linkGroup, stream);
                if (status == RI_OK) status = readWord(&levels, stream);
                header.link = (RtNat16)(linkGroup >> 16);
                header.group = (RtNat16)linkGroup;
                header.level = (RtNat8)(levels >> 16);
                header.style = (RtNat8)(levels >> 8);
                header.order = (RtNat8)levels;
                // The same test as in the writer decides whether another word belongs to this
                // entry.
                if (carriesEnumeration(header.kind)) {
                    if (status == RI_OK) status = readWord(&word, stream);
                    header.value.type = RI_TYPE_NAT32;
                    header.value.u.n32 = word;
                }
            }
            }
        // Only this entry's name is freed. Entries already stored stay in the table until it is
        // emptied.
        if (status != RI_OK) {
            RiDeallocate(header.name);
            return status;
        }
        ShaderTableEntry *stored = nullptr;
        // The name needs no release after this call, because storeReadEntry has either kept it or
        // freed it.
        if ((status = storeReadEntry(t, header, &stored)) != RI_OK) return status;
    }
    return RI_OK;
}

} // extern "C"
