// An in-memory object stream for the entity tests: written, then read back
// from its bytes with a type table that records the entity body version the
// data was written with, as a file's table would.
#ifndef QUARN_TESTS_SESMAN_ENTITY_STREAM_H
#define QUARN_TESTS_SESMAN_ENTITY_STREAM_H

#include "quarn/riobject.h"
#include "quarn/risyshash.h"
#include "riobject/objint.h"
#include "risesman/tree/smentityio.h"

struct EntityMemoryStream {
    RtObjectStream *out = riObjSubStreamCreate(nullptr, 0, nullptr, 1);
    RtObjectStream *in = nullptr;
    RtHashTable *versions = nullptr;
    ObjFileType body{0, 23};
    ObjFileType image{0, 3}; // kernel images (type 37): the current form, placeholder first
    EntityMemoryStream() = default;
    EntityMemoryStream(const EntityMemoryStream &) = delete;
    EntityMemoryStream &operator=(const EntityMemoryStream &) = delete;
    ~EntityMemoryStream() {
        release();
        riObjSubStreamRelease(out, 1, nullptr);
    }
    void release() {
        if (in) {
            in->fileTypes = nullptr;
            riObjSubStreamRelease(in, 0, nullptr);
        }
        in = nullptr;
        if (versions) RiHashTableDestroy(versions);
        versions = nullptr;
    }
    // A reader of the bytes written so far; version is the body version the
    // stream's type table gives.
    RtObjectStream *reader(RtNat32 version = 23) {
        release();
        body.version = version;
        in = riObjSubStreamCreate(out->buffer, out->cursor, nullptr, 0);
        versions = RiHashTableCreate(7);
        RiHashTableStoreRecord(versions, RI_ENTITY_OBJECT_BODY, &body);
        RiHashTableStoreRecord(versions, 37, &image);
        in->fileTypes = versions;
        return in;
    }
};

#endif
