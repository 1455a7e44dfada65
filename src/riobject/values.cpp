// values.cpp - the value encoding of object streams: tags, length words,
// identity words of shared objects, bodies (object functions, element
// functions or fields), compressed envelopes, deferral of deeply nested
// shared objects, top-level records with their checksums, reading the next
// record of whatever type, and passing over records that cannot be read.
//
// Reading never trusts a number from the stream: identities are looked up,
// never used as addresses; lengths only ever move forward and are bounded by
// the data a memory stream holds; an envelope's inflated size must match its
// stated size, which is itself bounded by the compressed size.
#include <stdint.h>
#include <string.h>

#include "quarn/risystem.h"
#include "riobject/objint.h"

namespace {

constexpr RtNat32 NULL_IDENTITY = 1;
constexpr RtNat32 NO_IDENTITY = 0xFFFFFFFFu;
constexpr RtNat32 DEFERRED_BIT = 0x80000000u;
constexpr uintptr_t FAILED_MARK = 1; // recorded for an identity whose object failed to read
// Beside each identity read, the table keeps the type of its object under the
// identity with this bit (never an address the writer records): a reference
// names its type, and one that reaches an object of another type is refused.
constexpr uintptr_t TYPE_KEY = (uintptr_t)1 << (sizeof(uintptr_t) * 8 - 1);
// zlib's deflate never shrinks data by more than about 1032 to 1.
constexpr uint64_t MAX_INFLATE_RATIO = 1032;

ObjType *typeForTag(RtNat32 tag) {
    RtNat32 id = tag & RI_DOT_ID_MASK;
    ObjType *t = riObjTypeFind(id);
    if (!t && (id & RI_DOT_ARRAY)) t = riObjTypeFind(RI_DOT_ARRAY);
    return t;
}

bool isArrayType(const ObjType *t) { return t->id == RI_DOT_ARRAY; }

bool inPlace(const ObjType *t) { return (t->flags & RI_DOT_FLAG_IN_PLACE) || t->stringLike; }

void *loadPointer(const void *address) {
    void *p;
    memcpy(&p, address, sizeof p);
    return p;
}

void storePointer(void *address, void *p) { memcpy(address, &p, sizeof p); }

RtStatus patchLength(RtObjectStream *s, size_t at, RtNat32 length) {
    if (!s->memory || at + 4 > s->cursor) return OBJ_STATUS_FAIL;
    unsigned char b[4] = {(unsigned char)(length >> 24), (unsigned char)(length >> 16), (unsigned char)(length >> 8),
                          (unsigned char)length};
    for (int i = 0; i < 4; i++) s->buffer[at + i] = s->scrambling ? s->writeTable[b[i]] : b[i];
    return RI_OK;
}

ObjDeferred *newNode(RtNat32 tag, void *value) {
    ObjState *state = riObjState();
    if (!state || !state->deferredNodes) return nullptr;
    ObjDeferred *node = (ObjDeferred *)RiFreeListAllocate(state->deferredNodes);
    if (!node) return nullptr;
    node->next = nullptr;
    node->tag = tag;
    node->value = value;
    return node;
}

void freeNode(ObjDeferred *node) {
    ObjState *state = riObjState();
    if (state && state->deferredNodes) RiFreeListDeallocate(state->deferredNodes, node);
}

void append(RtObjectStream *s, ObjDeferred *node) {
    ObjDeferred **link = &s->deferred;
    while (*link) link = &(*link)->next;
    *link = node;
}

bool queued(RtObjectStream *s, RtNat32 tag, void *value) {
    for (ObjDeferred *n = s->deferred; n; n = n->next)
        if (n->tag == tag && n->value == value) return true;
    return false;
}

ObjDeferred *takeOfType(RtObjectStream *s, RtNat32 id) {
    for (ObjDeferred **link = &s->deferred; *link; link = &(*link)->next) {
        if (((*link)->tag & RI_DOT_ID_MASK) == id) {
            ObjDeferred *node = *link;
            *link = node->next;
            return node;
        }
    }
    return nullptr;
}

// Writes (or, when drop is set, forgets) the postponed objects of type t.
RtStatus flushDeferred(RtObjectStream *s, ObjType *t, bool drop) {
    RtStatus status = RI_OK;
    while (ObjDeferred *node = takeOfType(s, t->id)) {
        if (!drop) {
            t->depth++;
            if (s->writing) {
                t->flush = 1;
                status |= riObjWriteValue(s, node->tag, &node->value, 0);
                t->flush = 0;
            } else {
                void *slot = nullptr;
                status |= riObjReadValue(s, node->tag, &slot, 0);
            }
            t->depth--;
        }
        if (t->deferredCount) t->deferredCount--;
        freeNode(node);
        if (RI_STATUS_FAILED(status)) drop = true;
    }
    return status;
}

RtStatus afterBody(RtObjectStream *s, ObjType *t, RtStatus status) {
    if (s->deferred && t->depth == t->deferralLimit && t->deferredCount)
        status |= flushDeferred(s, t, RI_STATUS_FAILED(status));
    return status;
}

// Clears a value whose record failed: a string it holds is freed, the
// contents of an RtData or array are released (shared objects go with the
// record's list of objects made).
void releaseValue(RtObjectStream *s, RtNat32 tag, void *value) {
    ObjType *t = typeForTag(tag);
    if (!t || !value) return;
    if (tag & RI_DOT_BY_REFERENCE) {
        // A type that counts references handed the value a reference of its
        // own (the list of objects made keeps another): it is given back.
        void *object = loadPointer(value);
        if (object && t->reference && t->destroy) t->destroy(object);
        storePointer(value, nullptr);
        return;
    }
    if (inPlace(t)) {
        // The value holds the object (or text) the read made.
        void *object = loadPointer(value);
        if (object && t->destroy) t->destroy(object);
        storePointer(value, nullptr);
        return;
    }
    riObjReleaseContents(t, value);
}

// ---- Writing ----------------------------------------------------------------------------

RtStatus writeRest(RtObjectStream *s, ObjType *t, RtNat32 tag, void *value, RtInt32 element) {
    ObjState *state = riObjState();
    bool byRef = (tag & RI_DOT_BY_REFERENCE) != 0;
    bool variable = t->size == 0;
    if (variable && element && !byRef) return OBJ_STATUS_FAIL; // elements need a size
    const size_t NONE = SIZE_MAX;
    size_t lengthAt = NONE;
    RtStatus status = RI_OK;
    if (variable && !element) {
        if (!s->memory) return OBJ_STATUS_FAIL;
        lengthAt = s->cursor;
        status |= riObjPutWord(s, byRef ? 4u : 0u);
    }
    void *object = value;
    if (byRef) {
        // A value with no body after its identity word (null, back
        // reference, postponed) gets the length 0, so that a reader passing
        // over the record by its length word stays in step.
        auto noBody = [&](RtStatus st) {
            if (lengthAt != NONE && !RI_STATUS_FAILED(st)) st |= patchLength(s, lengthAt, 0);
            return st;
        };
        void *p = loadPointer(value);
        if (!p) return noBody(status | riObjPutWord(s, NULL_IDENTITY));
        object = p;
        if (!(t->flags & RI_DOT_FLAG_NO_IDENTITY)) {
            RtHashTable *table = riObjPointerTable(s, t);
            if (!table) return RI_ERR_NO_MEMORY;
            RtNat32 n = (RtNat32)(uintptr_t)RiHashTableExtractRecord(table, (uintptr_t)p);
            if (n) {
                if (!t->flush) return noBody(status | riObjPutWord(s, n));
                t->flush = 0;
                status |= riObjPutWord(s, n | DEFERRED_BIT);
            } else if (state && state->noIdentity) {
                status |= riObjPutWord(s, NO_IDENTITY);
            } else {
                n = ++s->identity;
                if (RiHashTableStoreRecord(table, (uintptr_t)p, (void *)(uintptr_t)n) != RI_OK)
                    return RI_ERR_NO_MEMORY;
                if ((t->flags & RI_DOT_FLAG_DEFERRABLE) && !inPlace(t) && t->depth > t->deferralLimit) {
                    status |= riObjPutWord(s, n | DEFERRED_BIT);
                    if (!queued(s, tag, p)) {
                        ObjDeferred *node = newNode(tag, p);
                        if (!node) return status | RI_ERR_NO_MEMORY;
                        append(s, node);
                        t->deferredCount++;
                    }
                    return noBody(status);
                }
                status |= riObjPutWord(s, n);
            }
        }
        if (element && variable) {
            if (!s->memory) return OBJ_STATUS_FAIL;
            lengthAt = s->cursor;
            status |= riObjPutWord(s, 4u);
        }
    }
    if (RI_STATUS_FAILED(status)) return status;
    size_t bodyStart = s->cursor;
    size_t positionStart = s->position;
    s->depth++;
    t->depth++;
    RtStatus body = riObjWriteBody(s, t, tag, object);
    s->depth--;
    t->depth--;
    status |= body;
    if (lengthAt != NONE) {
        size_t bytes = s->memory ? s->cursor - bodyStart : s->position - positionStart;
        if (bytes > 0xFFFFFFFFu) status |= OBJ_STATUS_FAIL;
        else status |= patchLength(s, lengthAt, (RtNat32)bytes);
    }
    if (RI_STATUS_FAILED(body)) riObjDiagNat32(body, OBJ_DIAG_WRITE_FAILED, t->id);
    return afterBody(s, t, status);
}

RtStatus writeEnvelope(RtObjectStream *s, ObjType *t, RtNat32 tag, void *value) {
    RtObjectStream *sub = riObjSubStreamCreate(nullptr, 0, s, 1);
    if (!sub) {
        // No memory for the envelope: the value goes plain.
        RtStatus status = riObjPutWord(s, tag);
        return status | writeRest(s, t, tag, value, 0);
    }
    sub->envelope = 1;
    sub->scrambling = 0;
    RtStatus status = writeRest(sub, t, tag, value, 0);
    if (RI_STATUS_FAILED(status)) {
        // Not retried plain: the failed encoding has already given identities
        // to the shared objects it met, so a second encoding would write them
        // as references to bodies that were never written.
        riObjSubStreamRelease(sub, 1, s);
        return status;
    }
    if (sub->cursor > 0xFFFFFFFFu) {
        riObjSubStreamRelease(sub, 1, s);
        return OBJ_STATUS_FAIL;
    }
    void *packed = nullptr;
    RtNat32 packedLength = 0;
    RtStatus zs = RiDataObjectCompress(sub->buffer, (RtNat32)sub->cursor, &packed, &packedLength);
    RtNat32 plainLength = (RtNat32)sub->cursor;
    riObjSubStreamRelease(sub, 1, s);
    if (zs != RI_OK) return RI_ERR_NO_MEMORY;
    status |= riObjPutWord(s, tag | RI_DOT_COMPRESSED);
    status |= riObjPutWord(s, packedLength);
    status |= riObjPutWord(s, plainLength);
    status |= riObjPut(s, packed, packedLength);
    RiDeallocate(packed);
    return status;
}

// ---- Reading ----------------------------------------------------------------------------

bool tagMatches(RtNat32 found, RtNat32 wanted) {
    if (found == wanted) return true;
    if ((found & RI_DOT_BY_REFERENCE) != (wanted & RI_DOT_BY_REFERENCE)) return false;
    // An array tag may name its element type on either side; the body checks it.
    ObjType *f = typeForTag(found), *w = typeForTag(wanted);
    return f && f == w && isArrayType(f);
}


RtStatus readRest(RtObjectStream *s, ObjType *t, RtNat32 tag, void *value, RtInt32 element) {
    bool byRef = (tag & RI_DOT_BY_REFERENCE) != 0;
    bool variable = t->size == 0;
    if (variable && element && !byRef) return OBJ_STATUS_FAIL;
    const ObjFileType *file = s->writing ? nullptr : riObjFileType(s, t->id);
    RtNat32 version = file ? file->version : t->version;
    RtNat32 length = 0;
    bool haveLength = false;
    if (variable && !element) {
        if (riObjGetWord(s, &length) != RI_OK) return OBJ_STATUS_FAIL;
        haveLength = true;
    } else if (!variable) {
        length = file ? file->size : t->size;
        haveLength = true;
    }
    void *target = value;
    RtNat32 identity = 0; // recorded after the body (0: none)
    bool created = false, recordAfter = false;
    if (byRef) {
        if (t->flags & RI_DOT_FLAG_NO_IDENTITY) {
            identity = NO_IDENTITY;
        } else {
            RtNat32 word;
            if (riObjGetWord(s, &word) != RI_OK) return OBJ_STATUS_FAIL;
            if (word == NULL_IDENTITY) {
                storePointer(value, nullptr);
                t->lastShared = 0;
                return RI_OK;
            }
            identity = word;
            bool deferred = false;
            if (word != NO_IDENTITY) {
                deferred = (word & DEFERRED_BIT) != 0;
                identity = word & ~DEFERRED_BIT;
                if (identity < 2) return OBJ_STATUS_FAIL;
                RtHashTable *table = riObjPointerTable(s, t);
                if (!table) return RI_ERR_NO_MEMORY;
                void *known = RiHashTableExtractRecord(table, identity);
                if (known == (void *)FAILED_MARK) return OBJ_STATUS_FAIL;
                if (known && RiHashTableExtractRecord(table, identity | TYPE_KEY) != t) return OBJ_STATUS_FAIL;
                if (known) {
                    t->lastShared = 1;
                    if (!deferred) {
                        storePointer(value, t->reference ? t->reference(known) : known);
                        return RI_OK;
                    }
                    // The postponed body of an object already made.
                    storePointer(value, known);
                    target = known;
                    identity = 0;
                } else if (deferred) {
                    // Only deferrable types are ever postponed by a writer.
                    if (!(t->flags & RI_DOT_FLAG_DEFERRABLE) || inPlace(t) || !t->create) return OBJ_STATUS_FAIL;
                    void *object = t->create(t->objectSize);
                    if (!object) return RI_ERR_NO_MEMORY;
                    riObjRecordIdentity(s, t, identity, object);
                    riObjNoteMade(s, t, identity, object);
                    storePointer(value, object);
                    ObjDeferred *node = newNode(tag, object);
                    if (!node) return RI_ERR_NO_MEMORY;
                    append(s, node);
                    t->deferredCount++;
                    t->lastShared = 0;
                    return RI_OK;
                }
            }
        }
        if (target == value) {
            t->lastShared = 0;
            if (inPlace(t)) {
                s->readIdentity = (RtInt32)identity;
                recordAfter = true;
            } else {
                if (!t->create) return OBJ_STATUS_FAIL;
                void *object = t->create(t->objectSize);
                if (!object) return RI_ERR_NO_MEMORY;
                riObjRecordIdentity(s, t, identity, object);
                storePointer(value, object);
                target = object;
                created = true;
            }
        }
        if (element && variable) {
            if (riObjGetWord(s, &length) != RI_OK) return OBJ_STATUS_FAIL;
            haveLength = true;
        }
    }
    size_t start = s->position;
    s->depth++;
    t->depth++;
    RtStatus status = riObjReadBody(s, t, tag, target, version);
    s->depth--;
    t->depth--;
    size_t consumed = s->position - start;
    if (recordAfter) {
        if (!RI_STATUS_FAILED(status)) {
            riObjRecordIdentity(s, t, identity, loadPointer(value));
            riObjNoteMade(s, t, identity, loadPointer(value));
        }
        s->readIdentity = -1;
    }
    if (created && !RI_STATUS_FAILED(status)) riObjNoteMade(s, t, identity, target);
    if (RI_STATUS_FAILED(status)) {
        if (identity) riObjRecordIdentity(s, t, identity, (void *)FAILED_MARK);
        if (created) {
            if (t->destroy) t->destroy(target);
            storePointer(value, nullptr);
        } else if (t->stringLike && target == value) {
            // A string read before the value failed is nobody's.
            void *text = loadPointer(value);
            if (text && t->destroy) t->destroy(text);
            storePointer(value, nullptr);
        }
        if (status != OBJ_STATUS_SKIPPED) riObjDiagNat32(status, OBJ_DIAG_READ_FAILED, t->id);
        return afterBody(s, t, status);
    }
    if (haveLength && ((status & OBJ_STATUS_SKIPPED) || consumed < length)) {
        if (consumed < length) status |= riObjSkip(s, length - consumed);
        status |= OBJ_STATUS_SKIPPED;
    }
    return afterBody(s, t, status);
}

RtStatus readEnvelope(RtObjectStream *s, ObjType *t, RtNat32 tag, void *value) {
    RtNat32 packedLength, plainLength;
    if (riObjGetWord(s, &packedLength) != RI_OK || riObjGetWord(s, &plainLength) != RI_OK) return OBJ_STATUS_FAIL;
    if ((uint64_t)plainLength > (uint64_t)packedLength * MAX_INFLATE_RATIO + 64) {
        riObjDiagLength("envelope inflated length", plainLength, packedLength);
        return OBJ_STATUS_FAIL;
    }
    unsigned char *packed = nullptr;
    RtStatus status = riObjGetAlloc(s, packedLength, 0, &packed);
    if (status != RI_OK) return status == RI_ERR_NO_MEMORY ? status : OBJ_STATUS_FAIL;
    unsigned char *plain = (unsigned char *)RiAllocate(plainLength ? plainLength : 1);
    if (!plain) {
        RiDeallocate(packed);
        return RI_ERR_NO_MEMORY;
    }
    RtNat32 got = plainLength;
    status = RiDataObjectDecompress(packed, packedLength, plain, &got);
    RiDeallocate(packed);
    if (status != RI_OK || got != plainLength) {
        RiDeallocate(plain);
        riObjDiagLength("envelope inflated length", got, plainLength);
        return OBJ_STATUS_FAIL;
    }
    RtObjectStream *sub = riObjSubStreamCreate(plain, plainLength, s, 0);
    if (!sub) {
        RiDeallocate(plain);
        return RI_ERR_NO_MEMORY;
    }
    sub->ownsBuffer = 1;
    sub->envelope = 1;
    sub->scrambling = 0;
    status = readRest(sub, t, tag, value, 0);
    riObjSubStreamRelease(sub, 1, s);
    return status;
}

} // namespace

extern "C" {

void riObjRecordIdentity(RtObjectStream *s, ObjType *t, RtNat32 n, void *object) {
    if (n < 2 || n == NO_IDENTITY) return;
    RtHashTable *table = riObjPointerTable(s, t);
    if (!table) return;
    RiHashTableStoreRecord(table, n, object);
    RiHashTableStoreRecord(table, n | TYPE_KEY, t);
}

// Remembers a shared object made by the reader (identity n, or none). Of a
// type that counts references the list keeps a reference of its own: the
// value the object was read into (a record's or a holder's, such as a list
// transform's node) owns the one the object was made with.
void riObjNoteMade(RtObjectStream *s, ObjType *t, RtNat32 n, void *object) {
    RtObjectStream *root = s->root ? s->root : s;
    if (!object) return;
    if (root->madeCount == root->madeCapacity) {
        RtNat32 want = root->madeCapacity ? root->madeCapacity * 2 : 16;
        ObjMade *grown = (ObjMade *)RiReallocate(root->made, want * sizeof(ObjMade));
        if (!grown) return;
        root->made = grown;
        root->madeCapacity = want;
    }
    root->made[root->madeCount++] = ObjMade{n, t, object};
    if (t->reference) t->reference(object);
}

// Empties the list once the outermost record has handed its objects over:
// only the list's own references are given back.
void riObjHandOverMade(RtObjectStream *root) {
    while (root->madeCount) {
        ObjMade m = root->made[--root->madeCount];
        if (m.type->reference && m.type->destroy) m.type->destroy(m.object);
    }
}

void riObjReleaseMade(RtObjectStream *s, RtNat32 mark) {
    RtObjectStream *root = s->root ? s->root : s;
    while (root->madeCount > mark) {
        ObjMade m = root->made[--root->madeCount];
        bool waiting = false; // still queued for a postponed body: left alone
        for (ObjDeferred *d = s->deferred; d; d = d->next) waiting |= d->value == m.object;
        if (waiting) {
            if (m.type->reference && m.type->destroy) m.type->destroy(m.object); // the list's own
            continue;
        }
        riObjRecordIdentity(s, m.type, m.identity, (void *)FAILED_MARK);
        riObjReleaseContents(m.type, m.object);
        if (m.type->destroy) m.type->destroy(m.object);
    }
}

void riObjDropDeferred(RtObjectStream *s) {
    while (ObjDeferred *node = s->deferred) {
        s->deferred = node->next;
        if (ObjType *t = typeForTag(node->tag))
            if (t->deferredCount) t->deferredCount--;
        freeNode(node);
    }
}

RtNat32 riObjTypeVersionIn(RtObjectStream *s, ObjType *t) {
    if (s->writing) return t->version;
    const ObjFileType *f = riObjFileType(s, t->id);
    return f ? f->version : t->version;
}

RtStatus riObjWriteBody(RtObjectStream *s, ObjType *t, RtNat32 tag, void *object) {
    if (t->objectWrite) return t->objectWrite(object, s);
    if (t->elementWrite) return t->elementWrite(t->id, tag, object, s);
    RtStatus status = RI_OK;
    for (RtNat32 i = 0; i < t->fieldCount && !RI_STATUS_FAILED(status); i++) {
        const ObjField &f = t->fields[i];
        size_t element = (f.typeWord & RI_DOT_BY_REFERENCE) ? sizeof(void *) : f.type->size;
        for (RtNat32 k = 0; k < f.repeat && !RI_STATUS_FAILED(status); k++)
            status |= riObjWriteValue(s, f.typeWord, (char *)object + f.offset + k * element, 0);
    }
    return status;
}

RtStatus riObjReadBody(RtObjectStream *s, ObjType *t, RtNat32 tag, void *object, RtNat32 version) {
    if (t->objectRead) return t->objectRead(object, s);
    if (t->elementRead) return t->elementRead(t->id, tag, object, version, s);
    RtStatus status = RI_OK;
    for (RtNat32 i = 0; i < t->fieldCount && !RI_STATUS_FAILED(status); i++) {
        const ObjField &f = t->fields[i];
        if (f.since > version) continue;
        size_t element = (f.typeWord & RI_DOT_BY_REFERENCE) ? sizeof(void *) : f.type->size;
        for (RtNat32 k = 0; k < f.repeat && !RI_STATUS_FAILED(status); k++)
            status |= riObjReadValue(s, f.typeWord, (char *)object + f.offset + k * element, 0);
    }
    return status;
}

RtStatus riObjWriteValue(RtObjectStream *s, RtNat32 tag, void *value, RtInt32 element) {
    ObjType *t = typeForTag(tag);
    if (!t) return OBJ_STATUS_FAIL;
    if ((tag & RI_DOT_COMPRESSED) && t->tagged && !s->envelope && !element)
        return writeEnvelope(s, t, tag & ~RI_DOT_COMPRESSED, value);
    tag &= ~RI_DOT_COMPRESSED;
    RtStatus status = RI_OK;
    if (!element && t->tagged) status = riObjPutWord(s, tag);
    if (RI_STATUS_FAILED(status)) return status;
    return writeRest(s, t, tag, value, element);
}

RtStatus riObjReadValue(RtObjectStream *s, RtNat32 wanted, void *value, RtInt32 element) {
    ObjType *t = typeForTag(wanted);
    if (!t) return OBJ_STATUS_FAIL;
    wanted &= ~RI_DOT_COMPRESSED;
    RtNat32 tag = wanted;
    if (!element && t->tagged) {
        if (s->peeked) {
            tag = s->peekTag;
            s->checksum = s->peekChecksum;
            s->checksumCount = s->peekCount;
            s->peeked = 0;
        } else if (riObjGetWord(s, &tag) != RI_OK) {
            return OBJ_STATUS_FAIL;
        }
        bool compressed = (tag & RI_DOT_COMPRESSED) != 0;
        tag &= ~RI_DOT_COMPRESSED;
        if (!tagMatches(tag, wanted)) return OBJ_STATUS_FAIL;
        // The body checks an array's element type against the request.
        if (isArrayType(t)) tag = (tag & ~RI_DOT_ID_MASK) | (wanted & RI_DOT_ID_MASK);
        if (compressed) return readEnvelope(s, t, tag, value);
    }
    return readRest(s, t, tag, value, element);
}

// ---- Top-level records ---------------------------------------------------------------------

RtStatus RiDataObjectWrite(RtNat32 type, void *value, RtObjectStream *stream) {
    if (!stream || !stream->writing || stream->failed) return OBJ_STATUS_FAIL;
    if (!typeForTag(type)) return OBJ_STATUS_FAIL;
    if (!stream->memory) {
        // A record is built whole in memory and handed on in one piece.
        if (stream->headerPending) {
            RtStatus h = riObjHeaderWrite(stream);
            if (h != RI_OK) return h;
        }
        RtObjectStream *sub = riObjSubStreamCreate(nullptr, 0, stream, 1);
        if (!sub) return RI_ERR_NO_MEMORY;
        RtStatus status = RiDataObjectWrite(type, value, sub);
        if (!RI_STATUS_FAILED(status)) status |= riObjPutRaw(stream, sub->buffer, sub->cursor);
        riObjSubStreamRelease(sub, 1, stream);
        return status;
    }
    stream->recordStart = stream->cursor;
    RtStatus status = riObjWriteValue(stream, type, value, 0);
    // Inner records written by codecs move the record start: the checksum
    // covers the bytes from the last record start to the end.
    size_t from = stream->recordStart <= stream->cursor ? stream->recordStart : stream->cursor;
    RtNat32 sum = riObjChecksumOf(stream->buffer + from, stream->cursor - from);
    status |= riObjPutWord(stream, sum);
    return status;
}

RtStatus RiDataObjectRead(RtNat32 type, void *value, RtObjectStream *stream) {
    if (!stream || stream->writing || !typeForTag(type)) return OBJ_STATUS_FAIL;
    if (stream->failed) return OBJ_STATUS_FAIL;
    if (stream->headerPending) {
        RtStatus h = riObjHeaderRead(stream);
        if (h != RI_OK) return h;
    }
    if (!stream->peeked) riObjChecksumReset(stream);
    RtObjectStream *root = stream->root ? stream->root : stream;
    RtNat32 mark = root->madeCount;
    root->recordDepth++;
    RtStatus status = riObjReadValue(stream, type, value, 0);
    root->recordDepth--;
    RtNat32 computed = stream->checksum;
    RtNat32 gap = stream->checksumGap;
    RtNat32 stored = 0;
    if (!RI_STATUS_FAILED(status) && riObjGetWord(stream, &stored) != RI_OK) status |= OBJ_STATUS_FAIL;
    if (RI_STATUS_FAILED(status)) {
        stream->readStatus |= status & OBJ_STATUS_SKIPPED;
        status &= ~OBJ_STATUS_SKIPPED;
        status |= OBJ_STATUS_FAIL;
    } else if (status & OBJ_STATUS_SKIPPED) {
        stream->readStatus |= OBJ_STATUS_SKIPPED;
        status &= ~OBJ_STATUS_SKIPPED;
    } else if (!gap && computed != stored) {
        RiDiagnosticBegin(OBJ_STATUS_FAIL, OBJ_DIAG_BAD_CHECKSUM, RI_MODULE_DATAOBJ);
        RiDiagnosticNat32(type & RI_DOT_ID_MASK);
        RiDiagnosticNat32(stored);
        RiDiagnosticNat32(computed);
        RiDiagnosticEnd();
        status |= OBJ_STATUS_FAIL;
    }
    if (RI_STATUS_FAILED(status)) {
        // A failed record hands nothing over: what it made is released.
        releaseValue(stream, type, value);
        riObjReleaseMade(stream, mark);
    } else if (mark == 0 && !root->recordDepth && !root->keepMade) {
        // The outermost record hands them to its reader. A record nested in
        // a body keeps them on the list until the outermost one ends, so that
        // the outermost one's failure still marks their identities failed.
        riObjHandOverMade(root);
    }
    stream->readStatus |= status;
    return status;
}

RtStatus RiDataObjectForget(void *object, RtObjectStream *stream) {
    if (!stream || stream->writing || !object) return OBJ_STATUS_FAIL;
    RtObjectStream *root = stream->root ? stream->root : stream;
    for (RtNat32 i = root->madeCount; i-- > 0;) {
        if (root->made[i].object != object) continue;
        const ObjMade m = root->made[i];
        for (RtNat32 j = i + 1; j < root->madeCount; ++j) root->made[j - 1] = root->made[j];
        root->madeCount--;
        riObjRecordIdentity(stream, m.type, m.identity, (void *)FAILED_MARK);
        // The list's own reference of a counted object goes back with it.
        if (m.type->reference && m.type->destroy) m.type->destroy(m.object);
        return RI_OK;
    }
    return OBJ_STATUS_FAIL;
}

RtStatus RiDataObjectWriteBytes(const void *bytes, RtNat32 count, RtObjectStream *stream) {
    if (!stream || !stream->writing || (!bytes && count)) return OBJ_STATUS_FAIL;
    return riObjPut(stream, bytes, count);
}

RtStatus RiDataObjectReadBytes(void *buffer, RtNat32 count, RtObjectStream *stream) {
    if (!stream || stream->writing || (!buffer && count)) return OBJ_STATUS_FAIL;
    return riObjGet(stream, buffer, count);
}

RtStatus riObjPeek(RtObjectStream *s, RtNat32 *tag) {
    *tag = 0;
    if (s->writing || s->failed || s->ended) return OBJ_STATUS_FAIL;
    if (s->headerPending) {
        RtStatus h = riObjHeaderRead(s);
        if (h != RI_OK) return h;
    }
    if (!s->peeked) {
        riObjChecksumReset(s);
        RtNat32 word;
        if (riObjGetWord(s, &word) != RI_OK) {
            s->readStatus |= OBJ_STATUS_FAIL;
            return OBJ_STATUS_FAIL;
        }
        s->peeked = 1;
        s->peekTag = word;
        s->peekChecksum = s->checksum;
        s->peekCount = s->checksumCount;
    }
    *tag = s->peekTag & ~RI_DOT_COMPRESSED;
    return RI_OK;
}

RtStatus riObjReadAny(RtObjectStream *s, RtNat32 *tagOut, void **valueOut) {
    *tagOut = 0;
    *valueOut = nullptr;
    RtNat32 tag;
    RtStatus status = riObjPeek(s, &tag);
    if (status != RI_OK) return status;
    RtNat32 raw = s->peekTag;
    ObjType *t = typeForTag(tag);
    if (!t) {
        // An undeclared type that the file's table knows is passed over.
        const ObjFileType *f = riObjFileType(s, tag & RI_DOT_ID_MASK);
        s->peeked = 0;
        if (!f) {
            s->readStatus |= OBJ_STATUS_FAIL;
            return OBJ_STATUS_FAIL;
        }
        uint64_t skip;
        RtNat32 word = 0;
        if (raw & RI_DOT_COMPRESSED) {
            RtNat32 plain;
            if (riObjGetWord(s, &word) != RI_OK || riObjGetWord(s, &plain) != RI_OK) status = OBJ_STATUS_FAIL;
            skip = word;
        } else {
            if (f->size == 0 && riObjGetWord(s, &word) != RI_OK) status = OBJ_STATUS_FAIL;
            skip = f->size ? f->size : word;
            if (tag & RI_DOT_BY_REFERENCE) skip += 4;
        }
        skip += 4; // the checksum
        if (status == RI_OK && riObjSkip(s, (size_t)skip) != RI_OK) status = OBJ_STATUS_FAIL;
        if (RI_STATUS_FAILED(status)) {
            s->readStatus |= OBJ_STATUS_FAIL;
            return OBJ_STATUS_FAIL;
        }
        s->readStatus |= OBJ_STATUS_SKIPPED;
        *tagOut = tag;
        return OBJ_STATUS_SKIPPED;
    }
    bool pointerValue = (tag & RI_DOT_BY_REFERENCE) || t->stringLike;
    // A value of a type read by its object function whose objects are of no
    // size known here is read into an object of the type's create function.
    bool object = !pointerValue && t->objectRead && !t->objectSize && !inPlace(t);
    void *slot = nullptr;
    void *storage = &slot;
    if (object) {
        if (!t->create) {
            s->readStatus |= OBJ_STATUS_FAIL;
            return OBJ_STATUS_FAIL;
        }
        storage = t->create(t->objectSize);
        if (!storage) return RI_ERR_NO_MEMORY;
    } else if (!pointerValue) {
        size_t size = t->objectSize ? t->objectSize : sizeof(void *);
        storage = RiAllocate(size);
        if (!storage) return RI_ERR_NO_MEMORY;
        memset(storage, 0, size);
    }
    status = RiDataObjectRead(tag, storage, s);
    *tagOut = tag;
    if (RI_STATUS_FAILED(status)) {
        if (object) {
            if (t->destroy) t->destroy(storage);
        } else if (!pointerValue) {
            RiDeallocate(storage);
        }
        return status;
    }
    *valueOut = pointerValue ? slot : storage;
    return status;
}

} // extern "C"
