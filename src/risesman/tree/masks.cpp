// Entity masks: immutable sets of ids 0 to 1023 (built-in entity types 0-255,
// flags 256-511, user entity classes 512-1023), interned so that every
// distinct set has one handle. Set work is done in a fixed expanded form on
// the stack; a node is made only when a set is new. Also the masks' form in
// object streams (type 0x170005) and as an RtData of type RtBitfield [].

#include <string.h>

#include "quarn/riobject.h"
#include "quarn/risystem.h"
#include "risesman/core/smint.h"
#include "risesman/tree/smentityio.h"

namespace {

constexpr RtControlId POOL_ID = 0x170016u;
constexpr RtNat32 SESMAN_DATA_TYPE = 0x170002u;
constexpr RtNat32 COMPLEMENT = RI_ENTITY_MASK_COMPLEMENT;
constexpr RtNat32 HEADER_RESERVED = 0x7F000000u;
constexpr RtInt32 ID_COUNT = 1024;
constexpr int WORDS = 32;        // id words of the expanded form
constexpr int SECTIONS = 3;      // built-in, flags, user
constexpr int SECTION_FIRST[SECTIONS] = {0, 8, 16};
constexpr int SECTION_SIZE[SECTIONS] = {8, 8, 16};
constexpr int COMPACT_MAX = 1 + WORDS; // header and every word

const char *const SMALL_NAMES[6] = {"All", "None", "Pre-Def-entities", "All-flags", "User-entities", "All-entities"};

// The work form: the header (only the complement bit counts) and the 32 words
// of ids 0 to 1023, word k holding ids 32k to 32k + 31.
struct Expanded {
    RtNat32 header;
    RtNat32 w[WORDS];
};

RtSmMaskState *maskState() {
    RtSessionManagerState *s = smState;
    return s && s->masks.pool ? &s->masks : nullptr;
}

RtNat32 sectionCount(RtNat32 header, int section) { return (header >> (8 * section)) & 0xFFu; }

RtNat32 storedWords(RtNat32 header) {
    return sectionCount(header, 0) + sectionCount(header, 1) + sectionCount(header, 2);
}

// A header that a compact form may have: no reserved bit, no section longer
// than it is.
bool headerValid(RtNat32 header) {
    if (header & HEADER_RESERVED) return false;
    for (int k = 0; k < SECTIONS; ++k)
        if (sectionCount(header, k) > (RtNat32)SECTION_SIZE[k]) return false;
    return true;
}

// Compact form (valid header) -> work form; the missing words are zero.
void expand(const RtNat32 *compact, Expanded &e) {
    memset(&e, 0, sizeof e);
    e.header = compact[0] & COMPLEMENT;
    const RtNat32 *word = compact + 1;
    for (int k = 0; k < SECTIONS; ++k) {
        const RtNat32 n = sectionCount(compact[0], k);
        for (RtNat32 i = 0; i < n; ++i) e.w[SECTION_FIRST[k] + i] = *word++;
    }
}

// Work form -> compact form without the trailing zero words of any section,
// so that equal forms compact alike. Answers the number of words written.
int compactOf(const Expanded &e, RtNat32 *out) {
    RtNat32 header = e.header & COMPLEMENT;
    int at = 1;
    for (int k = 0; k < SECTIONS; ++k) {
        int kept = SECTION_SIZE[k];
        while (kept > 0 && e.w[SECTION_FIRST[k] + kept - 1] == 0) --kept;
        header |= (RtNat32)kept << (8 * k);
        for (int i = 0; i < kept; ++i) out[at++] = e.w[SECTION_FIRST[k] + i];
    }
    out[0] = header;
    return at;
}

RtNat32 population(const Expanded &e) {
    RtNat32 n = 0;
    for (RtNat32 word : e.w) n += (RtNat32)__builtin_popcount(word);
    return n;
}

bool sameCompact(const RtNat32 *a, const RtNat32 *b) {
    return a[0] == b[0] && memcmp(a + 1, b + 1, storedWords(a[0]) * sizeof(RtNat32)) == 0;
}

// Whether a node holds the candidate's set. A plain and a complement form
// hold the same set when their words are each other's complement (their
// counts then add up to every id).
bool holdsSet(const RtEntityMaskNode *node, const RtNat32 *compact, RtNat32 count, const Expanded &e) {
    if (sameCompact(node->compact, compact)) return true;
    if (!((node->compact[0] ^ compact[0]) & COMPLEMENT) || node->count + count != (RtNat32)ID_COUNT) return false;
    Expanded other;
    expand(node->compact, other);
    for (int i = 0; i < WORDS; ++i)
        if (other.w[i] != ~e.w[i]) return false;
    return true;
}

RtEntityMask handleOf(const RtEntityMaskNode *node) { return (RtEntityMask)(uintptr_t)node; }

// The node of a handle (small values have theirs in the registry).
const RtEntityMaskNode *nodeOf(const RtSmMaskState *st, RtEntityMask mask) {
    if (mask < 6) return st->small[mask];
    return (const RtEntityMaskNode *)(uintptr_t)mask;
}

void *poolAllocate(RtFreeList *pool) { return RiFreeListAllocate(pool); }

// A new node holding a copy of the compact form of `words` words; null when
// either allocation fails.
RtEntityMaskNode *nodeMake(RtSmMaskState *st, const RtNat32 *compact, int words, RtNat32 count) {
    RtEntityMaskNode *node = (RtEntityMaskNode *)st->nodeAllocate(st->pool);
    if (!node) return nullptr;
    RtNat32 *copy = (RtNat32 *)st->formAllocate((size_t)words * sizeof(RtNat32));
    if (!copy) {
        RiFreeListDeallocate(st->pool, node);
        return nullptr;
    }
    memcpy(copy, compact, (size_t)words * sizeof(RtNat32));
    node->compact = copy;
    node->next = nullptr;
    node->count = count;
    return node;
}

void nodeFree(RtSmMaskState *st, RtEntityMaskNode *node) {
    if (!node) return;
    RiDeallocate(node->compact);
    RiFreeListDeallocate(st->pool, node);
}

// The handle of a work form, interning it when its set is new. A set that
// cannot be stored sets *failed and gives 1 ("None"): never the null
// handle, which would stand for every id.
RtEntityMask intern(RtSmMaskState *st, const Expanded &e, bool *failed = nullptr) {
    RtNat32 compact[COMPACT_MAX];
    const int words = compactOf(e, compact);
    const RtNat32 count = population(e);
    const bool complement = (e.header & COMPLEMENT) != 0;
    for (const RtEntityMaskNode *node = st->registry; node; node = node->next)
        if (holdsSet(node, compact, count, e)) return handleOf(node);
    // The empty set and the set of every id, in either form.
    if (count == (complement ? (RtNat32)ID_COUNT : 0u)) return RI_ENTITY_MASK_NONE;
    if (count == (complement ? 0u : (RtNat32)ID_COUNT)) return RI_ENTITY_MASK_ALL;
    for (RtEntityMask v = 2; v < 6; ++v)
        if (holdsSet(st->small[v], compact, count, e)) return v;
    RtEntityMaskNode *node = nodeMake(st, compact, words, count);
    if (!node) {
        smTrace("Entity-Mask: no memory for a new mask\n");
        if (failed) *failed = true;
        return RI_ENTITY_MASK_NONE;
    }
    node->next = st->registry;
    st->registry = node;
    return handleOf(node);
}

// The id list of an operation: count > 0 the ids, count < 0 every id but
// them, 0 every id.
RtNat32 listLength(RtInt32 count) { return count < 0 ? 0u - (RtNat32)count : (RtNat32)count; }

// A list the operations can use: every id in 0 to 1023 (an id beyond would
// land outside the work form).
bool listValid(RtInt32 count, const RtInt32 *ids) {
    const RtNat32 n = listLength(count);
    if (n == 0) return true;
    if (!ids) {
        smTrace("Entity-Mask: a list of %u ids without ids\n", (unsigned)n);
        return false;
    }
    for (RtNat32 i = 0; i < n; ++i)
        if (ids[i] < 0 || ids[i] >= ID_COUNT) {
            smTrace("Entity-Mask: id %d outside 0 to %d\n", (int)ids[i], (int)ID_COUNT - 1);
            return false;
        }
    return true;
}

void listForm(RtInt32 count, const RtInt32 *ids, Expanded &b) {
    memset(&b, 0, sizeof b);
    const RtNat32 n = listLength(count);
    if (count <= 0) b.header = COMPLEMENT;
    for (RtNat32 i = 0; i < n; ++i) b.w[ids[i] >> 5] |= 1u << (ids[i] & 31);
}

// Combines A (a, complement fa) and the list B (b, fb) for op 0 to 2 and
// answers the form that holds the result.
const Expanded &combine(RtInt32 op, Expanded &A, Expanded &B) {
    const bool fa = (A.header & COMPLEMENT) != 0, fb = (B.header & COMPLEMENT) != 0;
    RtNat32 *a = A.w, *b = B.w;
    switch (op) {
    case 0: // union
        if (fa && fb) {
            for (int i = 0; i < WORDS; ++i) a[i] &= b[i];
        } else if (fa) {
            for (int i = 0; i < WORDS; ++i) a[i] &= ~b[i];
        } else if (fb) {
            for (int i = 0; i < WORDS; ++i) b[i] &= ~a[i];
            return B;
        } else {
            for (int i = 0; i < WORDS; ++i) a[i] |= b[i];
        }
        return A;
    case 1: // intersection
        if (fa && !fb) {
            for (int i = 0; i < WORDS; ++i) b[i] &= ~a[i];
            return B;
        }
        if (fa && fb) {
            for (int i = 0; i < WORDS; ++i) a[i] |= b[i];
        } else if (fb) {
            for (int i = 0; i < WORDS; ++i) a[i] &= ~b[i];
        } else {
            for (int i = 0; i < WORDS; ++i) a[i] &= b[i];
        }
        return A;
    default: // removal
        if (fa && fb) {
            for (int i = 0; i < WORDS; ++i) b[i] &= ~a[i];
            B.header ^= COMPLEMENT;
            return B;
        }
        if (fa) {
            for (int i = 0; i < WORDS; ++i) a[i] |= b[i];
        } else if (fb) {
            for (int i = 0; i < WORDS; ++i) a[i] &= b[i];
        } else {
            for (int i = 0; i < WORDS; ++i) a[i] &= ~b[i];
        }
        return A;
    }
}

// Whether the set of A holds every id of the set of B.
bool contains(const Expanded &A, const Expanded &B) {
    const bool fa = (A.header & COMPLEMENT) != 0, fb = (B.header & COMPLEMENT) != 0;
    for (int i = 0; i < WORDS; ++i) {
        const RtNat32 a = A.w[i], b = B.w[i];
        RtNat32 missing;
        if (fa && fb) missing = a & ~b;      // ids outside A that B holds
        else if (fa) missing = a & b;
        else if (fb) missing = ~(a | b);     // a plain mask holds a complement list only when a | b is every id
        else missing = b & ~a;
        if (missing) return false;
    }
    return true;
}

// ---- Object-stream form ------------------------------------------------------------

// Writes the compact form: the header, then every stored word, each as an
// RtNat32; nothing more after a failed header.
RtStatus maskObjectWrite(void *value, RtObjectStream *stream) {
    const RtNat32 *compact = (const RtNat32 *)value;
    if (!compact) return RI_FAILED_BIT;
    RtNat32 header = compact[0];
    RtStatus status = RiDataObjectWrite(RI_DOT_NAT32, &header, stream);
    if (RI_STATUS_FAILED(status)) return status;
    const RtNat32 n = storedWords(header);
    for (RtNat32 i = 1; i <= n; ++i) {
        RtNat32 word = compact[i];
        status |= RiDataObjectWrite(RI_DOT_NAT32, &word, stream);
    }
    return status;
}

// Reads a compact form into the caller's RtEntityMask. The header's counts
// bound how many words are read.
RtStatus maskObjectRead(void *object, RtObjectStream *stream) {
    RtSmMaskState *st = maskState();
    if (!st || !object) return RI_FAILED_BIT;
    RtNat32 compact[COMPACT_MAX] = {};
    RtStatus status = RiDataObjectRead(RI_DOT_NAT32, &compact[0], stream);
    if (RI_STATUS_FAILED(status)) return status;
    if (!headerValid(compact[0])) {
        smTrace("Entity-Mask: bad header 0x%08X in a stream\n", (unsigned)compact[0]);
        return RI_ERR_BAD_ARG;
    }
    const RtNat32 n = storedWords(compact[0]);
    for (RtNat32 i = 1; i <= n; ++i) {
        status |= RiDataObjectRead(RI_DOT_NAT32, &compact[i], stream);
        if (RI_STATUS_FAILED(status)) return status;
    }
    Expanded e;
    expand(compact, e);
    // Masks of the first version that admit material roles 193 or 194 (the
    // seventh built-in word) also admit directories (1) and shaders (4).
    const RtNat32 version = RiDataObjectGetVersion(stream, RI_ENTITY_MASK_OBJECT_TYPE);
    if (version != 0 && version < RI_ENTITY_MASK_OBJECT_VERSION && sectionCount(compact[0], 0) >= 7 &&
        (e.w[6] & 0x6u))
        e.w[0] |= (1u << 1) | (1u << 4);
    bool failed = false;
    const RtEntityMask mask = intern(st, e, &failed);
    if (failed) return status | RI_ERR_NO_MEMORY;
    memcpy(object, &mask, sizeof mask);
    return status;
}

// The object type is declared with the data-object module, which the
// session manager requires; the object I/O manager forwards to it as well.
void maskObjectDeclare() {
    auto declare = (RtObjectDeclareFunc)RiCallBackGet(RI_CALLBACK_OBJ_DECLARE);
    if (declare)
        declare(RI_ENTITY_MASK_OBJECT_TYPE, RI_ENTITY_MASK_OBJECT_VERSION, maskObjectWrite, maskObjectRead, nullptr,
                nullptr);
}

// Frees every node of the registry and the small values and clears them.
void nodesFree(RtSmMaskState *st) {
    while (RtEntityMaskNode *node = st->registry) {
        st->registry = node->next;
        nodeFree(st, node);
    }
    for (RtEntityMaskNode *&node : st->small) {
        nodeFree(st, node);
        node = nullptr;
    }
}

} // namespace

extern "C" {

RtStatus RiEntityMaskInitialise(RtSmMaskState *st) {
    if (!st || st->pool) return RI_ERR_BAD_ARG;
    st->nodeAllocate = poolAllocate;
    st->formAllocate = RiAllocate;
    st->registry = nullptr;
    for (RtEntityMaskNode *&node : st->small) node = nullptr;
    st->pool = RiFreeListCreate(POOL_ID, (RtNat32)sizeof(RtEntityMaskNode));
    if (!st->pool) return RI_ERR_NO_MEMORY;
    st->smallCount = 6;
    // The six small values, from all-ones words behind their headers.
    RtNat32 form[COMPACT_MAX];
    for (RtNat32 &word : form) word = 0xFFFFFFFFu;
    const RtNat32 headers[6] = {COMPLEMENT, 0, 8, 8u << 8, 16u << 16, 8u | 16u << 16};
    const RtNat32 counts[6] = {0, 0, 256, 256, 512, 768};
    for (int v = 0; v < 6; ++v) {
        form[0] = headers[v];
        st->small[v] = nodeMake(st, form, 1 + (int)storedWords(headers[v]), counts[v]);
        if (!st->small[v]) {
            nodesFree(st);
            RiFreeListDestroy(st->pool);
            st->pool = nullptr;
            return RI_ERR_NO_MEMORY;
        }
    }
    maskObjectDeclare();
    return RI_OK;
}

RtStatus RiEntityMaskTerminate(RtSmMaskState *st) {
    if (!st || !st->pool) return RI_ERR_BAD_ARG;
    nodesFree(st);
    RiFreeListDestroy(st->pool);
    st->pool = nullptr;
    return RI_OK;
}

RtStatus RiEntityMaskPurge(RtSmMaskState *st) {
    if (!st || !st->pool) return RI_ERR_BAD_ARG;
    RiFreeListPurge(st->pool);
    return RI_OK;
}

RtEntityMask RiEntityMaskOperationBody(RtEntityMask mask, RtInt32 op, RtInt32 count, const RtInt32 *ids) {
    const bool test = op < 0 || op > 2;
    // What a list that cannot be used answers: no id for ops 0 to 2, "not
    // contained" for a test.
    const RtEntityMask refused = test ? (mask == RI_ENTITY_MASK_ALL ? 1 : 0) : RI_ENTITY_MASK_NONE;
    RtSmMaskState *st = maskState();
    if (!st || !listValid(count, ids)) return refused;
    Expanded A, B;
    switch (test ? 3 : op) {
    case 0:
        if (mask == RI_ENTITY_MASK_ALL || count == 0) return RI_ENTITY_MASK_ALL;
        if (mask == RI_ENTITY_MASK_NONE) {
            listForm(count, ids, B);
            return intern(st, B);
        }
        break;
    case 1:
        if (mask == RI_ENTITY_MASK_ALL) {
            if (count == 0) return RI_ENTITY_MASK_ALL;
            listForm(count, ids, B);
            return intern(st, B);
        }
        if (count == 0) return mask;
        if (mask == RI_ENTITY_MASK_NONE) return RI_ENTITY_MASK_NONE;
        break;
    case 2:
        if (count == 0 || mask == RI_ENTITY_MASK_NONE) return RI_ENTITY_MASK_NONE;
        if (mask == RI_ENTITY_MASK_ALL) {
            listForm(count, ids, B);
            B.header ^= COMPLEMENT;
            return intern(st, B);
        }
        break;
    default:
        // "All" holds every id; a list of every id is held by no other mask,
        // and "None" holds only a complement list that names every id.
        if (mask == RI_ENTITY_MASK_ALL) return RI_ENTITY_MASK_ALL;
        if (count == 0 || (mask == RI_ENTITY_MASK_NONE && count > 0)) return 0;
        expand(nodeOf(st, mask)->compact, A);
        listForm(count, ids, B);
        return contains(A, B) ? mask : 0;
    }
    expand(nodeOf(st, mask)->compact, A);
    listForm(count, ids, B);
    return intern(st, combine(op, A, B));
}

RtEntityMask RiEntityMaskFlagOperationBody(RtEntityMask mask, RtInt32 op, RtInt32 id) {
    return RiEntityMaskOperationBody(mask, op, 1, &id);
}

RtInt32 RiEntityMaskGetFlagsBody(RtEntityMask mask, RtInt32 *ids) {
    RtSmMaskState *st = maskState();
    if (!st || mask == RI_ENTITY_MASK_ALL || mask == RI_ENTITY_MASK_NONE) return 0;
    const RtEntityMaskNode *node = nodeOf(st, mask);
    if (!ids) return (RtInt32)node->count;
    Expanded e;
    expand(node->compact, e);
    RtInt32 n = 0;
    for (int k = 0; k < WORDS; ++k)
        for (RtNat32 word = e.w[k]; word; word &= word - 1) ids[n++] = 32 * k + __builtin_ctz(word);
    return (e.header & COMPLEMENT) ? -n : n;
}

RtEntityMask RiEntityMaskFromType(RtInt32 id) { return RiEntityMaskOperationBody(RI_ENTITY_MASK_ALL, 1, 1, &id); }

RtInt32 RiEntityMaskTest(RtEntityMask mask, RtInt32 id) {
    return RiEntityMaskOperationBody(mask, 4, 1, &id) == mask ? 1 : 0;
}

RtEntityMask RiEntityMaskIntern(const RtNat32 *compact) {
    RtSmMaskState *st = maskState();
    if (!st || !compact || !headerValid(compact[0])) {
        smTrace("Entity-Mask: no compact form to intern\n");
        return RI_ENTITY_MASK_NONE;
    }
    Expanded e;
    expand(compact, e);
    return intern(st, e);
}

RtStatus RiEntityMaskWrite(RtEntityMask mask, RtObjectStream *stream) {
    RtSmMaskState *st = maskState();
    if (!st) return RI_ERR_BAD_ARG;
    const RtNat32 *compact = nodeOf(st, mask)->compact;
    if (RiEntityIOVersionCheck(3, 0))
        return RiDataObjectWrite(RI_ENTITY_MASK_OBJECT_TYPE, (void *)compact, stream);
    // Older entity data holds ids 0 to 31 in one word.
    RtNat32 word = sectionCount(compact[0], 0) ? compact[1] : 0;
    return RiDataObjectWrite(RI_DOT_NAT32, &word, stream);
}

RtStatus RiEntityMaskRead(RtObjectStream *stream, RtEntityMask *mask) {
    RtSmMaskState *st = maskState();
    if (!st || !mask) return RI_ERR_BAD_ARG;
    const RtNat32 version = RiDataObjectGetVersion(stream, SESMAN_DATA_TYPE);
    if (version == 0 || version >= 3) {
        RtEntityMask read = RI_ENTITY_MASK_NONE;
        RtStatus status = RiDataObjectRead(RI_ENTITY_MASK_OBJECT_TYPE, &read, stream);
        if (!RI_STATUS_FAILED(status)) *mask = read;
        return status;
    }
    // Older data: one word of ids 0 to 31, a zero word meaning every id.
    RtNat32 word = 0;
    RtStatus status = RiDataObjectRead(RI_DOT_NAT32, &word, stream);
    if (RI_STATUS_FAILED(status)) return status;
    RtInt32 ids[32];
    RtInt32 n = 0;
    for (RtInt32 bit = 0; bit < 32; ++bit)
        if (word & (1u << bit)) ids[n++] = bit;
    if (n == 0) {
        *mask = RI_ENTITY_MASK_ALL;
        return status;
    }
    Expanded e;
    listForm(n, ids, e);
    bool failed = false;
    const RtEntityMask m = intern(st, e, &failed);
    if (failed) return status | RI_ERR_NO_MEMORY;
    *mask = m;
    return status;
}

RtStatus RiEntityMaskToData(RtEntityMask mask, RtData *out) {
    RtSmMaskState *st = maskState();
    if (!st || !out) return RI_ERR_BAD_ARG;
    const RtNat32 *compact = nodeOf(st, mask)->compact;
    const RtNat32 words = 1 + storedWords(compact[0]);
    RtNat32 *copy = (RtNat32 *)RiAllocate(words * sizeof(RtNat32));
    if (!copy) return RI_ERR_NO_MEMORY;
    memcpy(copy, compact, words * sizeof(RtNat32));
    memset(out, 0, sizeof *out);
    out->type = RI_TYPE_BITFIELD_ARRAY;
    out->u.arr.count = words;
    out->u.arr.data = copy;
    return RI_OK;
}

RtStatus RiEntityMaskFromData(const RtData *value, RtEntityMask *mask) {
    RtSmMaskState *st = maskState();
    if (!st || !value || !mask) return RI_ERR_BAD_ARG;
    const RtNat32 *compact = (const RtNat32 *)value->u.arr.data;
    if (value->type != RI_TYPE_BITFIELD_ARRAY || value->u.arr.count == 0 || !compact || !headerValid(compact[0]) ||
        value->u.arr.count < 1 + storedWords(compact[0])) {
        smTrace("Entity-Mask: the value is no compact form\n");
        return RI_ERR_BAD_ARG;
    }
    Expanded e;
    expand(compact, e);
    bool failed = false;
    const RtEntityMask m = intern(st, e, &failed);
    if (failed) return RI_ERR_NO_MEMORY;
    *mask = m;
    return RI_OK;
}

void RiEntityMaskDebug(RtEntityMask mask) {
    RtSmMaskState *st = maskState();
    if (!st) return;
    if (mask < 6) {
        smTrace("Entity-Mask: %s\n", SMALL_NAMES[mask]);
        return;
    }
    const RtEntityMaskNode *node = nodeOf(st, mask);
    const RtNat32 header = node->compact[0];
    smTrace("Entity-Mask: %d %u %u %u %u\n", (int)node->count, (unsigned)sectionCount(header, 0),
            (unsigned)sectionCount(header, 1), (unsigned)sectionCount(header, 2), (header & COMPLEMENT) ? 1u : 0u);
    RtInt32 local[32];
    RtInt32 *ids = node->count < 32 ? local : (RtInt32 *)RiAllocate(node->count * sizeof(RtInt32));
    if (!ids) return;
    RtInt32 n = RiEntityMaskGetFlagsBody(mask, ids);
    if (n < 0) n = -n;
    RtInt32 i = 0;
    for (; i + 16 <= n; i += 16) {
        for (RtInt32 k = 0; k < 16; ++k) smTrace(" %4u", (unsigned)ids[i + k]);
        smTrace("\n");
    }
    for (; i < n; ++i) smTrace(" %4u", (unsigned)ids[i]);
    if (ids != local) RiDeallocate(ids);
}

} // extern "C"
