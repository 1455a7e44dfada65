// stream.cpp - object streams of the data-object module: creation and release
// of file and memory streams, the byte transport (memory buffer or the
// module's read and write functions), the byte permutation built from the
// header's seed values, the read checksum, the ".rob" header step, and zlib
// compression of envelopes.
//
// Every number goes through riObjPutWord / riObjGetWord, most significant
// byte first; nothing is ever written or read as a whole struct.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <zlib.h>

#include "quarn/risystem.h"
#include "riobject/objint.h"

namespace {

// ---- The seeded generator of the byte permutation ---------------------------------
// The published ISAAC generator (32-bit words, 256-word state), seeded mode.

struct Isaac {
    // The rsl array serves twice: isaacInit reads the 256 seed words from it, and isaacGenerate
    // then overwrites it with each block of output.
    uint32_t rsl[256];
    uint32_t mem[256];
    uint32_t a, b, c;
};

// The mask keeps the index within the 256 words: x = 0x404 gives 0x101, and masked, word 1.
inline uint32_t ind(const uint32_t *mm, uint32_t x) { return mm[(x >> 2) & 255u]; }

// One call replaces all 256 words of rsl and of mem, and carries a, b and c over to the next call,
// so blocks depend on how many came before.
void isaacGenerate(Isaac *ctx) {
    uint32_t *mm = ctx->mem, *r = ctx->rsl;
    uint32_t a = ctx->a, b = ctx->b + (++ctx->c);
    uint32_t x, y;
    // The mix argument is computed from a before the call, so the xor works on the old a. The out
    // pointer is taken by reference and moves on with each step, which lets the two loops below
    // fill rsl without a gap.
    auto step = [&](uint32_t mix, uint32_t *m, uint32_t *m2, uint32_t *&out) {
        x = *m;
        a = (a ^ mix) + *m2;
        *m = y = ind(mm, x) + a + b;
        *out++ = b = ind(mm, y >> 8) + x;
    };
    // The first loop pairs word i with word i + 128, for i from 0 to 127.
    uint32_t *m = mm, *m2 = mm + 128, *mend = mm + 128;
    for (; m < mend;) {
        step(a << 13, m++, m2++, r);
        step(a >> 6, m++, m2++, r);
        step(a << 2, m++, m2++, r);
        step(a >> 16, m++, m2++, r);
    }
    // Only m2 goes back to the start. m carries on at word 128, so this half pairs word 128 + i
    // with word i, which the first loop has already renewed.
    for (m2 = mm; m2 < mend;) {
        step(a << 13, m++, m2++, r);
        step(a >> 6, m++, m2++, r);
        step(a << 2, m++, m2++, r);
        step(a >> 16, m++, m2++, r);
    }
    ctx->b = b;
    ctx->a = a;
}

// The arguments are read and assigned several times, so they must be plain variables. Shifts and
// order decide the generated words, and through them the byte tables: any change makes scrambled
// files already written unreadable.
#define ISAAC_MIX(a, b, c, d, e, f, g, h) \
    do {                                  \
        a ^= b << 11; d += a; b += c;     \
        b ^= c >> 2; e += b; c += d;      \
        c ^= d << 8; f += c; d += e;      \
        d ^= e >> 16; g += d; e += f;     \
        e ^= f << 10; h += e; f += g;     \
        f ^= g >> 4; a += f; g += h;      \
        g ^= h << 8; b += g; h += a;      \
        h ^= a >> 9; c += h; a += b;      \
    } while (0)

// Expects the seeds in rsl. The record may come uncleared from the allocator, since a, b and c are
// set here and mem is filled by the first pass before anything reads it.
void isaacInit(Isaac *ctx) {
    uint32_t a, b, c, d, e, f, g, h;
    uint32_t *m = ctx->mem, *r = ctx->rsl;
    ctx->a = ctx->b = ctx->c = 0;
    a = b = c = d = e = f = g = h = 0x9e3779b9u;
    for (int i = 0; i < 4; ++i) ISAAC_MIX(a, b, c, d, e, f, g, h);
    for (int pass = 0; pass < 2; ++pass) {
        // The first pass mixes the seeds into mem; the second runs over mem itself, so that the
        // last seeds also affect the first words.
        const uint32_t *src = pass == 0 ? r : m;
        for (int i = 0; i < 256; i += 8) {
            a += src[i]; b += src[i + 1]; c += src[i + 2]; d += src[i + 3];
            e += src[i + 4]; f += src[i + 5]; g += src[i + 6]; h += src[i + 7];
            ISAAC_MIX(a, b, c, d, e, f, g, h);
            m[i] = a; m[i + 1] = b; m[i + 2] = c; m[i + 3] = d;
            m[i + 4] = e; m[i + 5] = f; m[i + 6] = g; m[i + 7] = h;
        }
    }
    // Leaves the first block ready in rsl, so a caller generates only from the second block on.
    isaacGenerate(ctx);
}

// ---- Transport ------------------------------------------------------------------------

// Makes room for count more bytes in a memory write stream. The buffer grows
// geometrically (at least by count + 51,200 bytes) so that long streams are
// not copied over and over.
bool reserve(RtObjectStream *s, size_t count) {
    // Keeps more than 1,024 bytes spare after the write. With a capacity of 10,000 and the cursor
    // at 8,000, 975 bytes still fit, while 976 make the buffer grow.
    if (s->cursor + count + 1024 < s->capacity) return true;
    size_t want = s->cursor + count + 1024 + OBJ_MEMORY_STEP;
    if (want < s->capacity * 2) want = s->capacity * 2;
    // The result goes to a separate pointer first, so that on failure the stream still holds its
    // old buffer and riObjStreamDestroy can release it.
    unsigned char *grown = (unsigned char *)RiReallocate(s->buffer, want);
    if (!grown) return false;
    s->buffer = grown;
    s->capacity = want;
    s->ownsBuffer = 1;
    return true;
}

// The records are allocated one by one in riObjHeaderRead, so they are released here while the
// table can still be walked, and the table goes last.
void freeFileTypes(RtHashTable *table) {
    if (!table) return;
    void *record = nullptr;
    if (RiHashTableGetFirst(table, nullptr, &record)) {
        do RiDeallocate(record);
        while (RiHashTableGetNext(table, nullptr, &record));
    }
    RiHashTableDestroy(table);
}

// With these tables a byte maps to itself, so scrambling changes nothing until riObjBuildTables
// has run.
void identityTables(RtObjectStream *s) {
    for (int i = 0; i < 256; i++) s->writeTable[i] = s->readTable[i] = (unsigned char)i;
}

RtNat32 currentFileVersion() {
    RtData v;
    memset(&v, 0, sizeof v);
    // The control is asked only when its module is initialised. If that, the query or the value's
    // type does not fit, the default version applies.
    if (RiModuleIsInitialised(RI_MODULE_OBJIO, 0) == RI_OK && RiControlGet(0x950002u, &v) == RI_OK && (v.type == RI_TYPE_ENUM || v.type == RI_TYPE_NAT32)) return v.u.n32;
    return OBJ_DEFAULT_FILE_VERSION;
}

RtObjectStream *newStream() {
    RtObjectStream *s = (RtObjectStream *)RiAllocate(sizeof(RtObjectStream));
    if (!s) return nullptr;
    // The cleared record has null pointers and no ownership flags, so riObjStreamDestroy can also
    // take a stream that is only partly set up.
    memset(s, 0, sizeof *s);
    s->swap = 1;
    s->checksum = OBJ_CHECKSUM_START;
    s->checksumEnabled = 1;
    s->identity = 1;
    s->readIdentity = -1;
    s->header1 = 3;
    s->header2 = 1;
    // A stream is its own root unless riObjSubStreamCreate makes it a reading sub-stream, which
    // takes over its parent's root.
    s->root = s;
    identityTables(s);
    return s;
}

} // namespace

extern "C" {

// Takes the low byte of each generated word and skips those seen before; the order of first
// appearance is the permutation, and readTable is its inverse. If the first byte drawn is 0x41,
// writeTable[0] is 0x41 and readTable[0x41] is 0, so a data byte 0 is stored as 0x41 and read back
// as 0. The seeds must be 256 words.
void riObjBuildTables(const RtNat32 *seeds, unsigned char *writeTable, unsigned char *readTable) {
    Isaac *ctx = (Isaac *)RiAllocate(sizeof(Isaac));
    bool placed[256] = {};
    int count = 0;
    if (ctx) {
        for (int i = 0; i < 256; i++) ctx->rsl[i] = seeds[i];
        isaacInit(ctx);
        // Every fresh block is used from its last word to its first; the
        // generator places all 256 bytes within a few blocks, the bound only
        // guards the loop.
        for (int block = 0; block < 4096 && count < 256; block++) {
            // Block 0 was already generated by isaacInit; generating again here would drop it and
            // change the tables.
            if (block > 0) isaacGenerate(ctx);
            for (int i = 255; i >= 0 && count < 256; i--) {
                unsigned char byte = (unsigned char)(ctx->rsl[i] & 0xFFu);
                if (placed[byte]) continue;
                placed[byte] = true;
                readTable[byte] = (unsigned char)count;
                writeTable[count++] = byte;
            }
        }
        RiDeallocate(ctx);
    }
    // Bytes not placed so far take the remaining places in ascending order, so both tables are
    // complete on return.
    for (int b = 0; b < 256 && count < 256; b++) {
        if (placed[b]) continue;
        placed[b] = true;
        readTable[b] = (unsigned char)count;
        writeTable[count++] = (unsigned char)b;
    }
}

// The handle is only passed on to the module's read and write functions. One live stream at a time
// holds the firstStream place; streams created meanwhile get a pointer table of their own.
RtObjectStream *riObjStreamCreate(void *handle, RtNat32 writing) {
    ObjState *state = riObjState();
    if (!state) return nullptr;
    RtObjectStream *s = newStream();
    if (!s) return nullptr;
    s->handle = handle;
    s->writing = writing ? 1 : 0;
    s->scrambling = 1;
    s->headerPending = 1;
    s->fileVersion = currentFileVersion();
    if (!state->firstStream) {
        // The first stream works with the per-type identity tables, which
        // start empty for it.
        state->firstStream = s;
        s->firstStream = 1;
        riObjResetTypePointers();
    } else {
        s->pointers = RiHashTableCreate(OBJ_POINTER_BUCKETS);
        s->ownsPointers = 1;
        if (!s->pointers) {
            // Nothing but the bare record exists at this point, so releasing it is enough.
            RiDeallocate(s);
            return nullptr;
        }
    }
    s->fileTypes = RiHashTableCreate(37);
    s->ownsFileTypes = 1;
    if (!s->fileTypes) {
        // The full release is needed here, because the stream may already hold the firstStream
        // place or own a pointer table.
        riObjStreamDestroy(s);
        return nullptr;
    }
    return s;
}

// A writing sub-stream allocates its own buffer and takes size as the first capacity, ignoring the
// buffer argument. A reading one works directly on the caller's bytes, which must stay in place
// until it is released.
RtObjectStream *riObjSubStreamCreate(void *buffer, size_t size, RtObjectStream *parent, RtNat32 writing) {
    RtObjectStream *s = newStream();
    if (!s) return nullptr;
    s->memory = 1;
    s->headerless = 1;
    s->writing = writing ? 1 : 0;
    if (writing) {
        size_t want = size ? size : OBJ_MEMORY_STEP;
        s->buffer = (unsigned char *)RiAllocate(want);
        if (!s->buffer) {
            RiDeallocate(s);
            return nullptr;
        }
        s->capacity = want;
        s->ownsBuffer = 1;
    } else {
        s->buffer = (unsigned char *)buffer;
        // A null buffer counts as empty, so a read of one byte or more fails instead of touching
        // it.
        s->capacity = buffer ? size : 0;
    }
    if (parent) {
        // The pointer and file-type tables are shared without the ownership flags, so the parent
        // must outlive the sub-stream. The byte tables are copied, so they must be final in the
        // parent before this call.
        s->pointers = parent->pointers;
        s->firstStream = parent->firstStream;
        s->identity = parent->identity;
        s->readIdentity = parent->readIdentity;
        memcpy(s->writeTable, parent->writeTable, 256);
        memcpy(s->readTable, parent->readTable, 256);
        s->scrambling = parent->scrambling;
        s->swap = parent->swap;
        s->envelope = parent->envelope;
        s->fileTypes = parent->fileTypes;
        s->fileDoubleSize = parent->fileDoubleSize;
        s->fileVersion = parent->fileVersion;
        if (!writing) s->root = parent->root;
    } else {
        s->pointers = RiHashTableCreate(OBJ_POINTER_BUCKETS);
        s->ownsPointers = 1;
        s->fileVersion = currentFileVersion();
        if (!s->pointers) {
            riObjStreamDestroy(s);
            return nullptr;
        }
    }
    return s;
}

// Hands the identity values back, so the parent continues where the sub-stream stopped. With
// freeBuffer 0 the buffer passes to the caller, who must fetch its pointer and length beforehand,
// because the sub-stream record itself is freed here.
RtStatus riObjSubStreamRelease(RtObjectStream *sub, RtInt32 freeBuffer, RtObjectStream *parent) {
    if (!sub) return RI_ERR_BAD_ARG;
    if (parent) {
        parent->identity = sub->identity;
        parent->readIdentity = sub->readIdentity;
    }
    if (!freeBuffer) sub->ownsBuffer = 0;
    riObjStreamDestroy(sub);
    return RI_OK;
}

void riObjStreamDestroy(RtObjectStream *s) {
    if (!s) return;
    ObjState *state = riObjState();
    riObjDropDeferred(s);
    RiDeallocate(s->made);
    if (s->ownsBuffer) RiDeallocate(s->buffer);
    if (s->ownsPointers) RiHashTableDestroy(s->pointers);
    if (s->ownsFileTypes) freeFileTypes(s->fileTypes);
    // Compared by address, not by the firstStream flag: sub-streams copy that flag from their
    // parent and must not give up its place.
    if (state && state->firstStream == s) {
        state->firstStream = nullptr;
        riObjResetTypePointers();
    }
    RiDeallocate(s);
}

// Sends the bytes as they are, without the write table. The position advances only when all of
// them went out.
RtStatus riObjPutRaw(RtObjectStream *s, const void *bytes, size_t count) {
    if (count == 0) return RI_OK;
    if (s->memory) {
        if (!reserve(s, count)) return RI_ERR_NO_MEMORY;
        memcpy(s->buffer + s->cursor, bytes, count);
        s->cursor += count;
    } else {
        ObjState *state = riObjState();
        if (!state || !state->writeBytes) return OBJ_STATUS_FAIL;
        const unsigned char *p = (const unsigned char *)bytes;
        for (size_t left = count; left > 0;) {
            // The write function takes a 32-bit length, so larger blocks are split: 5 GiB go out
            // as five parts of 1 GiB.
            RtNat32 part = left > 0x40000000u ? 0x40000000u : (RtNat32)left;
            if (state->writeBytes(p, part, s->handle) != RI_OK) return OBJ_STATUS_FAIL;
            p += part;
            left -= part;
        }
    }
    s->position += count;
    return RI_OK;
}

// The mapping is done in a local buffer so that the caller's bytes stay unchanged. 1,300 bytes go
// out as 512, 512 and 276, and the first failing part ends the loop.
RtStatus riObjPut(RtObjectStream *s, const void *bytes, size_t count) {
    if (!s->scrambling || count == 0) return riObjPutRaw(s, bytes, count);
    unsigned char local[512];
    const unsigned char *in = (const unsigned char *)bytes;
    RtStatus status = RI_OK;
    while (count > 0 && status == RI_OK) {
        size_t part = count < sizeof local ? count : sizeof local;
        for (size_t i = 0; i < part; i++) local[i] = s->writeTable[in[i]];
        status = riObjPutRaw(s, local, part);
        in += part;
        count -= part;
    }
    return status;
}

RtStatus riObjGet(RtObjectStream *s, void *bytes, size_t count) {
    if (count == 0) return RI_OK;
    unsigned char *out = (unsigned char *)bytes;
    if (s->memory) {
        // The first test keeps the subtraction from wrapping, and comparing with the difference
        // avoids a sum of cursor and count that could overflow.
        if (s->cursor > s->capacity || count > s->capacity - s->cursor) return OBJ_STATUS_FAIL;
        memcpy(out, s->buffer + s->cursor, count);
        s->cursor += count;
    } else {
        ObjState *state = riObjState();
        if (!state || !state->readBytes) return OBJ_STATUS_FAIL;
        unsigned char *p = out;
        for (size_t left = count; left > 0;) {
            RtNat32 part = left > 0x40000000u ? 0x40000000u : (RtNat32)left;
            if (state->readBytes(p, part, s->handle) != RI_OK) return OBJ_STATUS_FAIL;
            p += part;
            left -= part;
        }
    }
    s->position += count;
    if (s->checksumEnabled) {
        // The sum covers the bytes as stored, so it must run before they are mapped back. The
        // count carries on between calls, so splitting a read differently gives the same result.
        // After a reset, stored bytes 1, 2, 3 add 1 + 4 + 12 = 17; the shift returns to 0 at the
        // 25th byte.
        RtNat32 sum = s->checksum, n = s->checksumCount;
        for (size_t i = 0; i < count; i++, n++) sum += (RtNat32)out[i] << (n % 24u);
        s->checksum = sum;
        s->checksumCount = n;
    }
    if (s->scrambling)
        for (size_t i = 0; i < count; i++) out[i] = s->readTable[out[i]];
    return RI_OK;
}

RtStatus riObjSkip(RtObjectStream *s, size_t count) {
    if (count == 0) return RI_OK;
    if (s->memory) {
        if (s->cursor > s->capacity || count > s->capacity - s->cursor) return OBJ_STATUS_FAIL;
        s->cursor += count;
    } else {
        ObjState *state = riObjState();
        if (!state || !state->readBytes) return OBJ_STATUS_FAIL;
        for (size_t left = count; left > 0;) {
            RtNat32 part = left > 0x40000000u ? 0x40000000u : (RtNat32)left;
            // A null destination stands for passing over the bytes, so the installed read function
            // has to accept it.
            if (state->readBytes(nullptr, part, s->handle) != RI_OK) return OBJ_STATUS_FAIL;
            left -= part;
        }
    }
    s->position += count;
    // The bytes passed over are not in the accumulator: the record's stored
    // checksum cannot be compared until the accumulator restarts.
    s->checksumGap = 1;
    return RI_OK;
}

// Goes through riObjPut, so the four bytes are scrambled when scrambling is on: 0x12345678 is
// handed over as 12, 34, 56, 78 (hexadecimal).
RtStatus riObjPutWord(RtObjectStream *s, RtNat32 word) {
    unsigned char b[4] = {(unsigned char)(word >> 24), (unsigned char)(word >> 16), (unsigned char)(word >> 8),
                          (unsigned char)word};
    return riObjPut(s, b, 4);
}

// On failure the word is set to 0, so the caller never holds an undefined value.
RtStatus riObjGetWord(RtObjectStream *s, RtNat32 *word) {
    unsigned char b[4];
    RtStatus status = riObjGet(s, b, 4);
    *word = status == RI_OK ? ((RtNat32)b[0] << 24 | (RtNat32)b[1] << 16 | (RtNat32)b[2] << 8 | b[3]) : 0;
    return status;
}

// SIZE_MAX means that the length is unknown, as for a file; a count checked against it passes, and
// only the read itself finds the end.
size_t riObjRemaining(const RtObjectStream *s) {
    if (!s->memory || s->writing) return SIZE_MAX;
    return s->cursor <= s->capacity ? s->capacity - s->cursor : 0;
}

// On success the caller owns the buffer and releases it with RiDeallocate; it holds count bytes
// followed by extra zero bytes. On failure the result stays null.
RtStatus riObjGetAlloc(RtObjectStream *s, size_t count, size_t extra, unsigned char **out) {
    *out = nullptr;
    if (count > riObjRemaining(s)) return OBJ_STATUS_FAIL;
    // Below this limit room * 2 cannot wrap, because room is smaller than count whenever it is
    // doubled.
    if (count > SIZE_MAX / 2) return OBJ_STATUS_FAIL;
    // Bytes of an unknown-length source arrive in chunks so that a lying
    // count fails at the end of the data, not at the allocation.
    size_t have = 0, room = count < 65536 ? count : 65536;
    // At least one byte is requested, so success gives a non-null pointer even when count and
    // extra are both 0.
    unsigned char *buffer = (unsigned char *)RiAllocate(room + extra ? room + extra : 1);
    if (!buffer) return RI_ERR_NO_MEMORY;
    while (have < count) {
        if (have == room) {
            // For 200,000 bytes the room goes 65,536, then 131,072, then 200,000, and each turn
            // reads only the part just added.
            size_t next = room * 2 < count ? room * 2 : count;
            unsigned char *grown = (unsigned char *)RiReallocate(buffer, next + extra);
            if (!grown) {
                RiDeallocate(buffer);
                return RI_ERR_NO_MEMORY;
            }
            buffer = grown;
            room = next;
        }
        RtStatus status = riObjGet(s, buffer + have, room - have);
        if (status != RI_OK) {
            RiDeallocate(buffer);
            return status;
        }
        have = room;
    }
    if (extra) memset(buffer + count, 0, extra);
    *out = buffer;
    return RI_OK;
}

void riObjChecksumReset(RtObjectStream *s) {
    s->checksum = OBJ_CHECKSUM_START;
    s->checksumCount = 0;
    s->checksumGap = 0;
}

// Same sum as the accumulator in riObjGet after a reset. To match it, the bytes must be given as
// stored, that is, after scrambling.
RtNat32 riObjChecksumOf(const unsigned char *bytes, size_t count) {
    RtNat32 sum = OBJ_CHECKSUM_START;
    for (size_t i = 0; i < count; i++) sum += (RtNat32)bytes[i] << (RtNat32)(i % 24u);
    return sum;
}

// Only ids that riObjHeaderRead found with a version other than 0 have an entry.
const ObjFileType *riObjFileType(RtObjectStream *s, RtNat32 id) {
    if (!s->fileTypes) return nullptr;
    return (const ObjFileType *)RiHashTableExtractRecord(s->fileTypes, id);
}

// ---- Header step -------------------------------------------------------------------

RtStatus riObjHeaderWrite(RtObjectStream *s) {
    ObjState *state = riObjState();
    if (!state) return OBJ_STATUS_FAIL;
    s->headerPending = 0;
    RtStatus status = riObjPutRaw(s, "RiOb", 4);
    RtNat32 seeds[256];
    srand((unsigned)time(nullptr));
    // The values need not be repeatable, since they are stored in the header and the reader builds
    // its tables from there.
    for (int i = 0; i < 256; i++) seeds[i] = (RtNat32)rand();
    // Swaps neighbours before the values are either stored or used, so the reader takes them in
    // file order without swapping.
    for (int i = 0; i < 256; i += 2) {
        RtNat32 t = seeds[i];
        seeds[i] = seeds[i + 1];
        seeds[i + 1] = t;
    }
    // The first 1040 bytes are plain.
    RtNat32 keep = s->scrambling;
    // That is 4 bytes of magic, 3 words and 256 seed words: 4 + 12 + 1,024 = 1,040. They must be
    // plain because the reader has no tables until it knows the seeds.
    s->scrambling = 0;
    status |= riObjPutWord(s, s->header1);
    status |= riObjPutWord(s, s->header2);
    status |= riObjPutWord(s, keep);
    for (int i = 0; i < 256; i++) status |= riObjPutWord(s, seeds[i]);
    s->scrambling = keep;
    // Called after the seeds are stored and before the tables are built, as in riObjHeaderRead. If
    // a hook alters the values, the reading side needs one with the same effect.
    if (state->seedHook) state->seedHook(s->header1, seeds);
    riObjBuildTables(seeds, s->writeTable, s->readTable);
    // The type table is the first part that goes through the new write table, if scrambling is on.
    status |= riObjPutWord(s, state->typeCount);
    for (RtNat32 i = 0; i < state->typeCount; i++) {
        ObjType *t = riObjTypeFind(state->typeOrder[i]);
        // A type no longer found is stored with version 0, which the reader passes over; the row
        // is still needed because the count is already written.
        status |= riObjPutWord(s, t ? t->id : state->typeOrder[i]);
        status |= riObjPutWord(s, t ? t->version : 0);
        status |= riObjPutWord(s, t ? t->size : 0);
    }
    if (RI_STATUS_FAILED(status)) {
        s->failed = 1;
        return OBJ_STATUS_FAIL;
    }
    return RI_OK;
}

RtStatus riObjHeaderRead(RtObjectStream *s) {
    ObjState *state = riObjState();
    s->headerPending = 0;
    // Reports the reason, marks the stream as failed and returns the status, so each check below
    // can leave with one statement.
    auto refuse = [&](const char *what, RtNat32 value) {
        RiDiagnosticBegin(OBJ_STATUS_FAIL, OBJ_DIAG_BAD_HEADER, RI_MODULE_DATAOBJ);
        RiDiagnosticString(what);
        RiDiagnosticNat32(value);
        RiDiagnosticEnd();
        s->failed = 1;
        s->readStatus |= OBJ_STATUS_FAIL;
        return OBJ_STATUS_FAIL;
    };
    if (!state) return refuse("module", 0);
    RtNat32 keep = s->scrambling;
    s->scrambling = 0;
    unsigned char magic[4];
    if (riObjGet(s, magic, 4) != RI_OK) return refuse("magic", 0);
    if (memcmp(magic, "RiOb", 4) != 0)
        return refuse("magic", (RtNat32)magic[0] << 24 | (RtNat32)magic[1] << 16 | (RtNat32)magic[2] << 8 | magic[3]);
    RtNat32 scrambling = 0;
    RtNat32 seeds[256];
    if (riObjGetWord(s, &s->header1) != RI_OK || riObjGetWord(s, &s->header2) != RI_OK ||
        riObjGetWord(s, &scrambling) != RI_OK)
        return refuse("truncated header", 0);
    for (int i = 0; i < 256; i++)
        if (riObjGetWord(s, &seeds[i]) != RI_OK) return refuse("truncated seed values", (RtNat32)i);
    (void)keep;
    // The file decides whether its bytes are scrambled, whatever the stream was created with.
    s->scrambling = scrambling ? 1 : 0;
    if (state->seedHook) state->seedHook(s->header1, seeds);
    riObjBuildTables(seeds, s->writeTable, s->readTable);
    RtNat32 n = 0;
    if (riObjGetWord(s, &n) != RI_OK) return refuse("truncated type count", 0);
    if (n > OBJ_MAX_TYPES) return refuse("type count", n);
    for (RtNat32 i = 0; i < n; i++) {
        RtNat32 id, version, size;
        if (riObjGetWord(s, &id) != RI_OK || riObjGetWord(s, &version) != RI_OK || riObjGetWord(s, &size) != RI_OK)
            return refuse("truncated type table", i);
        // Noted before the version is looked at, so the stored size of a double is known even from
        // a row with version 0.
        if (id == RI_DOT_FLOAT) s->fileDoubleSize = size;
        if (version > OBJ_MAX_VERSION) return refuse("type version", version);
        if (version == 0) continue;
        // An id that occurs twice keeps one entry, and the later row replaces its values.
        ObjFileType *entry = (ObjFileType *)RiHashTableExtractRecord(s->fileTypes, id);
        if (!entry) {
            entry = (ObjFileType *)RiAllocate(sizeof(ObjFileType));
            if (!entry) return refuse("memory", i);
            if (RiHashTableStoreRecord(s->fileTypes, id, entry) != RI_OK) {
                // The table did not take the entry, so freeFileTypes would not find it.
                RiDeallocate(entry);
                return refuse("memory", i);
            }
        }
        entry->size = size;
        entry->version = version;
    }
    return RI_OK;
}

// ---- Compression -------------------------------------------------------------------

RtStatus RiDataObjectCompress(const void *source, RtNat32 length, void **result, RtNat32 *resultLength) {
    if (!result || !resultLength || (!source && length)) return OBJ_STATUS_FAIL;
    *result = nullptr;
    *resultLength = 0;
    // Leaves 2 percent and 12 bytes for data that does not shrink: 1,000 bytes get 1,032, and
    // empty input gets 12.
    uLongf size = (uLongf)(12.0 + (double)length * 1.02);
    Bytef *buffer = (Bytef *)RiAllocate(size);
    if (!buffer) return OBJ_STATUS_FAIL;
    static const Bytef empty = 0;
    // Size goes in as the buffer's capacity and comes back as the compressed length. The caller
    // later owns the buffer.
    if (compress(buffer, &size, source ? (const Bytef *)source : &empty, length) != Z_OK) {
        RiDeallocate(buffer);
        return OBJ_STATUS_FAIL;
    }
    *result = buffer;
    *resultLength = (RtNat32)size;
    return RI_OK;
}

RtStatus RiDataObjectDecompress(const void *source, RtNat32 length, void *destination, RtNat32 *destinationLength) {
    if (!source || !destination || !destinationLength) return OBJ_STATUS_FAIL;
    // The caller's value is the capacity of the destination, and it is replaced by the real length
    // only on success. Output larger than that capacity makes the call fail.
    uLongf size = *destinationLength;
    if (uncompress((Bytef *)destination, &size, (const Bytef *)source, length) != Z_OK) return OBJ_STATUS_FAIL;
    *destinationLength = (RtNat32)size;
    return RI_OK;
}

} // extern "C"
