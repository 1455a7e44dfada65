// streams.cpp - archive streams on callers' file handles: the object I/O
// manager opens one per handle and writes or reads object records through
// it. A writing stream writes the form's header and the root element
// "SMARoot" at its first record and finishes the archive at close; a reading
// stream reads the whole archive at its first read, peek or count and hands
// the top-level objects out in file order.
//
// Streams live in the module record's open-streams table under the handle;
// the handle itself stays the caller's to open and close.
#include <cstdio>
#include <cstring>

#include "quarn/riobject.h"
#include "rismaio/smaint.h"

namespace {

// One open archive stream. Owns its source (one reference), writer, reader and root.
struct SmaStream {
    RcDataSource *source;
    RcObjectWriter *writer;
    RcObjectReader *reader;
    RcRootElement *root;
    RtNat32 rootRead;
    RtNat32 rootBegun; // the writer has started "SMARoot"
};

constexpr RtNat32 DOT_END = 9;
constexpr RtNat32 CONTROL_FILE_NAME = 0x950003u;
constexpr RtNat32 CB_GET_FUNC = 0x700410u; // module 112: a function of a data-object type

SmaStream *findStream(void *file) {
    SmaModule *m = smaModule();
    if (!m || !m->openStreams || !file) return nullptr;
    return (SmaStream *)RiHashTableExtractRecord(m->openStreams, (uintptr_t)file);
}

// The current file name set on the object I/O manager (null when none).
const char *currentFileName() {
    RtData v{};
    if (RiControlGet(CONTROL_FILE_NAME, &v) != 0) return nullptr;
    return (const char *)v.u.ptr;
}

// A user source over the caller's handle with the module's five functions.
RcDataSource *newUserSource(SmaModule *m, void *file, RtNat32 text) {
    RcDataSourceUser *u = new RcDataSourceUser(text);
    if (!u) return nullptr;
    u->readFn = (RtSMASourceReadFunc)m->sourceRead;
    u->writeFn = (RtSMASourceWriteFunc)m->sourceWrite;
    u->seekFn = (RtSMASourceSeekFunc)m->sourceSeek;
    u->openFn = (RtSMASourceOpenFunc)m->sourceOpen;
    u->closeFn = (RtSMASourceCloseFunc)m->sourceClose;
    u->handle = file;
    u->openFlags = 3;
    if (const char *name = currentFileName()) {
        u->fileName = smaStringCopy(name);
        if (!u->fileName && *name) u->ok = 0;
    }
    return u;
}

void destroyStream(SmaStream *st) {
    if (!st) return;
    delete st->reader;
    delete st->writer;
    delete st->root;
    RcDataSource::ReleaseSource(st->source);
    RiDeallocate(st);
}

// The first type-map pair of a data-object type: its tag with the pair's flag
// bits (by reference). -1 when there is none.
RtInt32 tagOfType(SmaModule *m, RtNat32 type, RtNat32 *flags) {
    RcTagManager::Instance(); // the built-in pairs come with the tag manager
    *flags = 0;
    for (RtNat32 i = 0; i < m->typeMapCount; ++i) {
        const SmaTypePair &p = m->typeMap[i];
        if ((p.dataObjectType & 0xFFFFFFu) != (type & 0xFFFFFFu)) continue;
        if (p.tag == -1) return -1;
        *flags = (p.dataObjectType | (RtNat32)p.tag) & RI_SMA_BY_REFERENCE;
        return (RtInt32)((RtNat32)p.tag & 0xFFFFFFu);
    }
    return -1;
}

// The data-object type of the first pair whose tag is `tag`; 0 when none.
RtNat32 typeOfTag(SmaModule *m, RtInt32 tag) {
    RcTagManager::Instance();
    for (RtNat32 i = 0; i < m->typeMapCount; ++i)
        if (m->typeMap[i].tag != -1 && ((RtNat32)m->typeMap[i].tag & 0xFFFFFFu) == ((RtNat32)tag & 0xFFFFFFu))
            return m->typeMap[i].dataObjectType & 0xFFFFFFu;
    return 0;
}

// A reference of its own to an object of the data-object type, through the
// type's reference function (kind 5); the object itself when the type
// counts no references or the data-object module is absent.
void *ownReference(RtNat32 type, void *object) {
    auto getFunc = (RtObjectGetFuncFunc)RiCallBackGet(CB_GET_FUNC);
    auto reference = getFunc && object ? (RtObjectReferenceFunc)getFunc(type, RI_OBJECT_FUNC_REFERENCE) : nullptr;
    return reference ? reference(object) : object;
}

// Reads the whole archive of a reading stream once. Answers the read status
// the first time (a failure is reported once; the stream then behaves as
// empty) and 0 afterwards.
RtStatus readArchive(SmaStream *st) {
    if (!st->source) return 2;
    if (st->writer || !st->reader) return RI_ERR_BAD_ARG;
    if (st->rootRead) return 0;
    st->rootRead = 1;
    RtStatus s = st->reader->Read(nullptr);
    RtArchivePair pair = st->reader->Result();
    st->reader->result = RtArchivePair{-1, nullptr};
    if (s & RI_FAILED_BIT) {
        RtArchiveValue r{pair.type, pair.value, 0, 0, 0, 0};
        smaReleaseValueRecord(&r);
        return s;
    }
    if (pair.type == (RtInt32)RI_SMA_TAG_ROOT) {
        st->root = (RcRootElement *)pair.value;
        return s;
    }
    if (pair.type == -1) return s; // an empty archive
    // A single top-level value: wrapped in a root of one record.
    RcRootElement *root = new RcRootElement;
    RtArchiveValue *record = (RtArchiveValue *)RiAllocate(sizeof(RtArchiveValue));
    RtGenericReference *node = record ? RiGenericReferenceCreate(record) : nullptr;
    if (!root || !node) {
        RtArchiveValue r{pair.type, pair.value, 0, 0, 0, 0};
        smaReleaseValueRecord(&r);
        RiDeallocate(record);
        delete root;
        return RI_ERR_NO_MEMORY;
    }
    *record = RtArchiveValue{pair.type, pair.value, 0, 0, 0, 0};
    root->list = RiGenericReferenceAppend(nullptr, node);
    root->cursor = root->list ? root->list->next : nullptr;
    root->built = 1;
    st->root = root;
    return s;
}

// Whether the tag is one of the value tags handed out in the record itself.
bool isValueTag(RtInt32 tag) {
    switch (tag) {
    case 1: case 2: case 12: case 4: case 5: case 17: return true;
    default: return false;
    }
}

// Moves the root's cursor past its current value without taking it: the
// value stays in the root's list.
void passOver(RcRootElement *root) {
    RtGenericReference *node = root->cursor;
    if (!node) return;
    if (node == root->list) {
        // The newest value was the last one.
        root->cursor = nullptr;
        root->done = 1;
    } else {
        root->cursor = node->next;
    }
}

// The value a value tag reads: an RtData (null for other tags).
RtData *valueData(RtArchiveValue *v) { return (RtData *)v->value; }

} // namespace

extern "C" {

RtStatus RiSMAStreamOpen(void *file, RtNat32 mode) {
    if (!file) return RI_ERR_BAD_ARG;
    SmaModule *m = smaModule();
    if (!m || !m->openStreams) return 2;
    // One stream per handle: a second open would lose the first one's data.
    if (findStream(file)) return RI_ERR_BAD_ARG;
    RtNat32 kind = m->streamKind;
    RcDataSource *source = nullptr;
    RtInt32 reading;
    if (kind == 1) {
        reading = (mode & 1) != 0;
        if (reading) {
            // The handle goes to the XML parser, which reads from the current
            // position: the archive is read from the start of the file, as the
            // binary form's detection does (an object-stream open tried first
            // may have moved it).
            fseek((FILE *)file, 0, SEEK_SET);
            source = new RcDataSourceFile(file, 1, 1, 1);
        }
        else if (m->sourceRead && m->sourceWrite)
            source = newUserSource(m, file, 1);
        else
            source = new RcDataSourceFile(file, 2, 1, 0);
    } else if (kind == 2) {
        if (mode != 1 && mode != 2) return RI_ERR_NO_MEMORY;
        reading = mode == 1;
        if (reading ? m->sourceRead != nullptr : m->sourceWrite != nullptr)
            source = newUserSource(m, file, 0);
        else
            source = new RcDataSourceFile(file, mode, 0, 0);
    } else {
        return RI_ERR_BAD_ARG;
    }
    if (!source) return RI_ERR_NO_MEMORY;
    if (!source->ok) {
        RcDataSource::ReleaseSource(source);
        return RI_ERR_NO_MEMORY;
    }
    if (kind == 2 && reading && !source->IsBinaryArchive()) {
        RcDataSource::ReleaseSource(source);
        return 2;
    }
    SmaStream *st = (SmaStream *)RiAllocate(sizeof(SmaStream));
    if (!st) {
        RcDataSource::ReleaseSource(source);
        return RI_ERR_NO_MEMORY;
    }
    *st = SmaStream{source, nullptr, nullptr, nullptr, 0, 0};
    if (reading) {
        st->reader = new RcObjectReader;
        if (!st->reader) {
            destroyStream(st);
            return RI_ERR_NO_MEMORY;
        }
        RtStatus s = st->reader->Open(source);
        if (s & RI_FAILED_BIT) {
            destroyStream(st);
            return s;
        }
    }
    RtStatus s = RiHashTableStoreRecord(m->openStreams, (uintptr_t)file, st);
    if (s) {
        // The stream is dropped as a whole, its source included.
        destroyStream(st);
        return s;
    }
    return 0;
}

RtStatus RiSMAStreamClose(void *file) {
    SmaModule *m = smaModule();
    if (!m || !m->openStreams || !file) return 2;
    SmaStream *st = findStream(file);
    RtStatus s = 0;
    if (st) {
        if (st->writer) {
            if (st->rootBegun) s |= st->writer->EndRoot();
            // Finishing the form writes the binary form's tables and pages.
            s |= st->writer->Close();
        }
        delete st->reader;
        st->reader = nullptr;
        delete st->writer;
        st->writer = nullptr;
        delete st->root;
        st->root = nullptr;
        // The handle is the caller's: it stays open (a user source's close
        // function is not called on it, so the caller's own close is the only one).
        if (st->source && st->source->Kind() != 1) {
            st->source->CloseRead();
            st->source->CloseWrite();
        }
        destroyStream(st);
    }
    // Failures to finish the archive are reported, not only the table's status.
    RtStatus t = RiHashTableStoreRecord(m->openStreams, (uintptr_t)file, nullptr);
    return (s & RI_FAILED_BIT) ? (s | t) : t;
}

RtStatus RiSMAStreamWriteObject(void *file, RtObjectRecord *record) {
    SmaModule *m = smaModule();
    if (!m || !record) return 2;
    RtNat32 flags = 0;
    RtInt32 tag = tagOfType(m, record->type, &flags);
    if (tag == -1) return 2;
    SmaStream *st = findStream(file);
    if (!st || !st->source || st->reader) return 2;
    if (!st->writer) {
        RcObjectWriter *w = new RcObjectWriter;
        if (!w) return RI_ERR_NO_MEMORY;
        RtStatus s = w->Open(st->source);
        if (s) {
            delete w;
            return s == RI_ERR_NO_MEMORY ? s : 2;
        }
        s = w->BeginRoot();
        if (s) {
            delete w; // the stream stays as it was
            return s;
        }
        st->writer = w;
        st->rootBegun = 1;
    }
    RtNat32 type = record->type & 0xFFFFFFu;
    RtData temporary{};
    void *object;
    RtNat32 word;
    memcpy(&word, record->value.bytes, sizeof word);
    switch (type) {
    case 1: temporary.type = RI_TYPE_INT32; temporary.u.n32 = word; object = &temporary; break;
    case 2: temporary.type = RI_TYPE_NAT32; temporary.u.n32 = word; object = &temporary; break;
    case 3: temporary.type = RI_TYPE_ENUM; temporary.u.n32 = word; object = &temporary; break;
    case 4: temporary.type = RI_TYPE_FLOAT; temporary.u.d = record->value.d[0]; object = &temporary; break;
    case 5: temporary.type = RI_TYPE_DOUBLE; temporary.u.d = record->value.d[0]; object = &temporary; break;
    case 6: temporary.type = RI_TYPE_STRING; temporary.u.str = (char *)record->value.ptr; object = &temporary; break;
    default: object = record->value.ptr; break;
    }
    if (!object) return 0;
    // The temporary lives on the stack and lends the record's text: nothing to release.
    return st->writer->WriteObject(object, (RtNat32)tag | flags);
}

RtStatus RiSMAStreamReadObject(void *file, RtObjectRecord *record) {
    if (!record) return RI_ERR_BAD_ARG;
    memset(record, 0, sizeof *record);
    record->type = DOT_END;
    record->byReference = 1;
    SmaModule *m = smaModule();
    SmaStream *st = findStream(file);
    if (!m || !st) return 2;
    RtStatus s = readArchive(st);
    if (s & RI_FAILED_BIT) return s;
    if (!st->root) return s;
    // A value whose tag has no data-object type (an unknown element kept
    // whole, a value of a tag without a type) could be released by no
    // caller: it is passed over, as the object stream passes over records of
    // types it does not know, and stays with the root, which releases it
    // with the values nobody took when the stream closes (a part of another
    // value may borrow from it until then).
    for (RtArchiveValue *next; (next = st->root->Current()) && next->type != -1 && !isValueTag(next->type) &&
                               typeOfTag(m, next->type) == 0;)
        passOver(st->root);
    // The oldest value not handed out yet; the record is freed after its value
    // is taken or released.
    RtArchiveValue *v = st->root->TakeNext();
    if (!v) return s;
    if (v->type == -1) {
        RiDeallocate(v);
        return s | 2; // the value had been taken already
    }
    RtData *d = valueData(v);
    RtNat32 type = 0;
    switch (v->type) {
    case 1: case 2: case 12:
        type = v->type == 12 ? 3u : (RtNat32)v->type;
        if (d) memcpy(record->value.bytes, &d->u.n32, sizeof d->u.n32);
        break;
    case 4: case 5:
        type = (RtNat32)v->type;
        if (d) record->value.d[0] = d->u.d;
        break;
    case 17:
        type = 6;
        if (d) {
            record->value.ptr = d->u.str; // the caller owns the text now
            d->u.str = nullptr;
        }
        break;
    default:
        record->type = typeOfTag(m, v->type);
        // The caller owns the object. A reference to an object that another
        // value owns (an earlier record, or a part of one) only borrows it:
        // where the object's data-object type counts references, the caller
        // is given a reference of its own, as the object stream gives one for
        // an object it has read before, so that each record is released once.
        record->value.ptr = v->borrowed ? ownReference(record->type, v->value) : v->value;
        record->byReference = 1;
        v->type = -1;
        v->value = nullptr;
        RiDeallocate(v);
        return s;
    }
    record->type = type;
    record->byReference = 0;
    // The RtData that carried the value is released (its text was handed over).
    smaReleaseValueRecord(v);
    RiDeallocate(v);
    return s;
}

RtStatus RiSMAStreamNextObjectType(void *file, RtNat32 *type) {
    if (!type) return RI_ERR_BAD_ARG;
    *type = 0;
    SmaModule *m = smaModule();
    SmaStream *st = findStream(file);
    if (!m || !st) return 2;
    RtStatus s = readArchive(st);
    if (s & RI_FAILED_BIT) return s;
    if (!st->root) return s;
    RtArchiveValue *v = st->root->Current();
    *type = v ? typeOfTag(m, v->type) : DOT_END;
    return s;
}

RtStatus RiSMAStreamReadObjectOfType(void *file, RtNat32 type, RtObjectRecord *record) {
    if (!record) return RI_ERR_BAD_ARG;
    RtNat32 next = 0;
    RtStatus s = RiSMAStreamNextObjectType(file, &next);
    if (s & RI_FAILED_BIT) return s;
    if ((next & 0xFFFFFFu) != (type & 0xFFFFFFu)) return 2;
    return s | RiSMAStreamReadObject(file, record);
}

RtStatus RiSMAStreamCountObjects(void *file, RtNat32 *count) {
    if (!count) return RI_ERR_BAD_ARG;
    *count = 0;
    SmaStream *st = findStream(file);
    if (!st) return 2;
    RtStatus s = readArchive(st);
    if (s & RI_FAILED_BIT) return s;
    *count = st->root ? st->root->built : 0;
    return s;
}

RtVersion RiSMAStreamGetVersion(void *file) {
    SmaStream *st = findStream(file);
    return st && st->source && st->source->pager ? st->source->pager->version : 0;
}

RcDataSource *RiSMAStreamFind(void *file) {
    SmaStream *st = findStream(file);
    return st ? st->source : nullptr;
}

RtStatus RiSMAStreamSetCallBack(RcDataSource *source, RtNat32 id, RtFunc function) {
    if (!source) return RI_ERR_BAD_ARG;
    if (source->Kind() != 1) return 2; // only user sources call functions
    return ((RcDataSourceUser *)source)->SetCallBack(id, function);
}

} // extern "C"
