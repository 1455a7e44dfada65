// Tests of the object I/O manager (module 149): the same objects written and
// read back through it as object streams and as archives, the choice of form,
// its controls and callbacks; and of the archive's "EmbeddedROB" and "Null"
// elements, including the restoring of the byte transport after a failure.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/riiomgr.h"
#include "quarn/rimemman.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "rismaio/smaint.h"
#include "smaxml.h"

namespace {

// A small object type known to both forms under the same id.
constexpr RtNat32 PT = 0x7E0001u;       // data-object type and archive tag
// In archives ptWriteElement picks this tag by the sign of n, so an object written as OTHER needs
// a negative n there; with n = 7 it would go out under PT.
constexpr RtNat32 OTHER = 0x7E0002u;    // a second type, for the read-specific checks
constexpr RtNat32 BOX = 0x7E0003u;      // archive tag: holds one embedded object
// EMB and EMB_TAG are paired in the archive type map by start(). boxWrite names the object by EMB,
// while boxRead looks for the value under EMB_TAG.
constexpr RtNat32 EMB = 0x7E0004u;      // data-object type travelling embedded
constexpr RtNat32 EMB_TAG = 0x7E0005u;  // archive tag the embedded type is mapped to
constexpr RtNat32 UNMAPPED = 0x7E0006u; // data-object type without archive tag

// Both forms carry the two fields separately, so padding in the struct never reaches a file. The
// interpreters for PT, OTHER and EMB_TAG share this layout.
struct Pt {
    double x;
    RtInt32 n;
};

// Counts calls of ptDestroy alone. The archive functions and the tests free with RiDeallocate
// directly, which leaves the counter as it is.
int gDestroyed = 0;

// The memory comes from RiAllocate, so whoever ends up owning the object has to free it with
// RiDeallocate, not with delete.
Pt *newPt(double x, RtInt32 n) {
    Pt *p = (Pt *)RiAllocate(sizeof(Pt));
    p->x = x;
    p->n = n;
    return p;
}

// Object-stream functions.
RtStatus ptWrite(void *value, RtObjectStream *s) {
    // The two statuses are merged bit by bit, so a failure bit from either call survives in the
    // result; both calls are made even when one of them fails.
    Pt *p = (Pt *)value;
    return RiDataObjectWriteBytes(&p->x, sizeof p->x, s) | RiDataObjectWriteBytes(&p->n, sizeof p->n, s);
}
RtStatus ptRead(void *object, RtObjectStream *s) {
    Pt *p = (Pt *)object;
    return RiDataObjectReadBytes(&p->x, sizeof p->x, s) | RiDataObjectReadBytes(&p->n, sizeof p->n, s);
}
// The fields stay uninitialised here; ptRead has to fill both before the object is used.
void *ptCreate(size_t) { return RiAllocate(sizeof(Pt)); }
void ptDestroy(void *p) {
    ++gDestroyed;
    RiDeallocate(p);
}

// Archive functions.
RtStatus ptCreateElement(RtArchiveElement *e) { return RiSMAElementSetUserData(e, newPt(0, 0)); }
// Runs after ptCreateElement, which left a zeroed Pt as user data. The attributes are copied into
// that object, which is then set as the element's object.
RtStatus ptReadElement(RtArchiveElement *e, RtStatus children) {
    Pt *p = (Pt *)RiSMAElementGetUserData(e);
    if (!p) return 2;
    // Bit 2 in the children's status means failure. The half-built object is freed here because it
    // is never set as the element's object, and the status is passed on unchanged.
    if (children & 2) {
        RiDeallocate(p);
        return children;
    }
    // A missing attribute gives null and leaves the zero set by ptCreateElement in place.
    if (RtData *d = RiSMAElementGetAttribute(e, 1, 1)) p->x = d->u.d;
    if (RtData *d = RiSMAElementGetAttribute(e, 2, 1)) p->n = d->u.i32;
    return RiSMAElementSetObject(e, p);
}
// Serves several tags, so it must find out from the object itself which one to write: {1.5, 7}
// goes out under PT, {-2.25, -3} under OTHER.
RtStatus ptWriteElement(RcElementHandler *w, void *object, RcTagAttributes *table) {
    Pt *p = (Pt *)object;
    RtData x{}, n{};
    x.type = RI_TYPE_DOUBLE;
    x.u.d = p->x;
    n.type = RI_TYPE_INT32;
    n.u.i32 = p->n;
    RtStatus s = RiSMAAttributesSetValue(table, 1, &x, 0) | RiSMAAttributesSetValue(table, 2, &n, 0);
    // The tag is the one this interpreter was registered under (PT or OTHER).
    RtNat32 tag = p->n < 0 ? OTHER : PT;
    return s | RiSMAElementWriteAttributes(w, tag, table);
}
// Clearing the value after freeing it keeps the archive value from holding a dangling pointer.
void ptRelease(RtArchiveValue *v) {
    RiDeallocate(v->value);
    v->value = nullptr;
}

// The box: one attribute-less element holding an embedded object.
struct Box {
    // Owned by the box once boxRead has taken it over; null when no embedded object arrived.
    // boxRelease frees it together with the box.
    Pt *child;
};
RtStatus boxCreate(RtArchiveElement *e) {
    Box *b = (Box *)RiAllocate(sizeof(Box));
    b->child = nullptr;
    return RiSMAElementSetUserData(e, b);
}
// Moves the embedded object out of the child values into the box. The box is handed on even if the
// children failed, in which case child may still be null.
RtStatus boxRead(RtArchiveElement *e, RtStatus children) {
    Box *b = (Box *)RiSMAElementGetUserData(e);
    // The list is circular and the returned pointer is its last node, so list->next is the first.
    // The do-while visits a single-node list once and stops on coming round to the first node
    // again.
    if (RtGenericReference *list = RiSMAElementGetChildren(e)) {
        RtGenericReference *p = list->next;
        do {
            RtArchiveValue *v = (RtArchiveValue *)p->datum;
            // The first value under EMB_TAG is taken; a later one would stay with the list, since
            // child is then already set.
            if (v && v->type == (RtInt32)EMB_TAG && !b->child) {
                b->child = (Pt *)v->value;
                // Marking the value as empty completes the change of ownership. Without it,
                // releasing the child values could free the Pt that the box now points to.
                v->type = -1;
                v->value = nullptr;
            }
            p = p->next;
        } while (p != list->next);
    }
    (void)children;
    return RiSMAElementSetObject(e, b);
}
// The element's own attributes are written first, then the child as an embedded object stream. The
// record carries the data-object type EMB, not the archive tag, because the content is written by
// ptWrite rather than by ptWriteElement.
RtStatus boxWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    Box *b = (Box *)object;
    RtStatus s = RiSMAElementWriteAttributes(w, BOX, table);
    RtObjectRecord r{};
    r.type = EMB;
    r.value.ptr = b->child;
    r.byReference = 1;
    return s | RiSMAObjectWrite(RI_SMA_TAG_EMBEDDED_ROB, w, 0, 0, &r);
}
void boxRelease(RtArchiveValue *v) {
    Box *b = (Box *)v->value;
    // The child has to go first, as its pointer is read from the box that the next line frees.
    if (b) RiDeallocate(b->child);
    RiDeallocate(b);
    v->value = nullptr;
}

// An object type that counts references, known to both forms under one id:
// the object stream's reference function and the archive's release
// function take and give back one reference; the last one frees the object.
constexpr RtNat32 COUNTED = 0x7E0007u;

// The count describes the object in memory and is not stored; both forms write n alone, and a
// newly read object begins again with one reference.
struct Counted {
    RtInt32 references;
    RtInt32 n;
};

// Raised when a last reference is given back, not on each release, so the test can tell one real
// free from two releases.
int gCountedFreed = 0;

// The caller owns the first reference and gives it back through countedRelease.
Counted *newCounted(RtInt32 n) {
    Counted *c = (Counted *)RiAllocate(sizeof(Counted));
    c->references = 1;
    c->n = n;
    return c;
}
// Serves as the object stream's destroy function and, through countedReleaseValue, as the
// archive's release. With two references the first call goes from 2 to 1 and keeps the object, the
// second reaches 0 and frees it.
void countedRelease(void *object) {
    Counted *c = (Counted *)object;
    if (c && --c->references == 0) {
        ++gCountedFreed;
        RiDeallocate(c);
    }
}
// Returns the same pointer with one more reference, so two records may share an object and still
// be released independently.
void *countedReference(void *object) {
    ++((Counted *)object)->references;
    return object;
}
RtStatus countedWrite(void *value, RtObjectStream *s) {
    return RiDataObjectWriteBytes(&((Counted *)value)->n, sizeof(RtInt32), s);
}
RtStatus countedRead(void *object, RtObjectStream *s) {
    ((Counted *)object)->references = 1;
    return RiDataObjectReadBytes(&((Counted *)object)->n, sizeof(RtInt32), s);
}
void *countedCreate(size_t) { return newCounted(0); }
RtStatus countedCreateElement(RtArchiveElement *e) { return RiSMAElementSetUserData(e, newCounted(0)); }
// On failure the object is freed directly instead of through countedRelease: nobody else can hold
// it yet, and gCountedFreed is not raised.
RtStatus countedReadElement(RtArchiveElement *e, RtStatus children) {
    Counted *c = (Counted *)RiSMAElementGetUserData(e);
    if (!c) return 2;
    if (children & 2) {
        RiDeallocate(c);
        return children;
    }
    if (RtData *d = RiSMAElementGetAttribute(e, 1, 1)) c->n = d->u.i32;
    return RiSMAElementSetObject(e, c);
}
RtStatus countedWriteElement(RcElementHandler *w, void *object, RcTagAttributes *table) {
    RtData n{};
    n.type = RI_TYPE_INT32;
    n.u.i32 = ((Counted *)object)->n;
    return RiSMAAttributesSetValue(table, 1, &n, 0) | RiSMAElementWriteAttributes(w, COUNTED, table);
}
// Gives back the one reference that this value holds; the object lives on while other records
// still hold theirs.
void countedReleaseValue(RtArchiveValue *v) {
    countedRelease(v->value);
    v->value = nullptr;
}

// Bytes of a FILE.
std::vector<unsigned char> fileBytes(FILE *f) {
    // The flush pushes buffered output to the file before its size is taken. Reading starts at
    // offset 0 whatever the position was, and the file is left rewound so that the caller can open
    // it for reading at once.
    std::vector<unsigned char> out;
    fflush(f);
    // The comma operator makes the seek to the end happen before ftell, so the position returned
    // is the file's size in bytes.
    long end = (fseek(f, 0, SEEK_END), ftell(f));
    out.resize((size_t)end);
    rewind(f);
    if (end > 0) {
        EXPECT_EQ(fread(out.data(), 1, out.size(), f), out.size());
    }
    rewind(f);
    return out;
}

// Brings up the object stream, archive and I/O manager modules and registers the test types in
// both forms, so that a test can change form through setKind and setVersion alone.
class IoManagerTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // A failed ASSERT in the base class leaves only that function, so the fatal state has to
        // be checked before going on.
        ASSERT_FALSE(HasFatalFailure());
        start(true, true);
    }
    // Installs the chosen modules, then the manager, and starts the system before any type is
    // declared. The flags let a test leave out one form together with its registrations.
    void start(bool objects, bool archives) {
        if (objects) {
            ASSERT_EQ(RiInstallModule(RiEntryObject), 0u);
        }
        if (archives) {
            ASSERT_EQ(RiInstallModule(RiEntrySMAIO), 0u);
        }
        ASSERT_EQ(RiInstallModule(RiEntryIOManager), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        if (objects) {
            ASSERT_EQ(RiObjectDeclare(PT, 1, ptWrite, ptRead, ptCreate, ptDestroy), 0u);
            ASSERT_EQ(RiObjectDeclare(OTHER, 1, ptWrite, ptRead, ptCreate, ptDestroy), 0u);
            ASSERT_EQ(RiObjectDeclare(EMB, 1, ptWrite, ptRead, ptCreate, ptDestroy), 0u);
            ASSERT_EQ(RiObjectDeclare(UNMAPPED, 1, ptWrite, ptRead, ptCreate, ptDestroy), 0u);
        }
        if (archives) {
            // The three tags share one set of functions over Pt. EMB_TAG needs them too, although
            // its objects are written through the embedded stream.
            for (RtNat32 id : {PT, OTHER, EMB_TAG}) {
                RcTagIntBase *t = RiSMAObjectTypeDefine(id, id == EMB_TAG ? "Emb" : "Pt", ptCreateElement,
                                                        ptReadElement, ptWriteElement, ptRelease, nullptr, nullptr,
                                                        nullptr);
                ASSERT_NE(t, nullptr);
                ASSERT_EQ(RiSMAObjectTypeAddAttribute(t, 1, "x", RI_TYPE_DOUBLE), 0u);
                ASSERT_EQ(RiSMAObjectTypeAddAttribute(t, 2, "n", RI_TYPE_INT32), 0u);
            }
            ASSERT_NE(RiSMAObjectTypeDefine(BOX, "Box", boxCreate, boxRead, boxWrite, boxRelease, nullptr, nullptr,
                                            nullptr),
                      nullptr);
            // Objects of PT are written by reference (shared) in archives too.
            ASSERT_EQ(RiSMATypeMapAdd((RtInt32)PT, PT | RI_SMA_BY_REFERENCE), 0u);
            // Unlike PT, this mapping carries no by-reference flag.
            ASSERT_EQ(RiSMATypeMapAdd((RtInt32)OTHER, OTHER), 0u);
            // The archive tag comes first and the data-object type second. UNMAPPED gets no entry
            // on purpose; EmbeddedReadOutcomes depends on that.
            ASSERT_EQ(RiSMATypeMapAdd((RtInt32)EMB_TAG, EMB), 0u);
        }
        // Reset last, so that a test sees only the destructions and diagnostics it causes itself.
        gDestroyed = 0;
        capturedDiagnostics().clear();
    }
    // An ASSERT in this helper ends the helper and marks the test as failed, but the calling test
    // runs on.
    static void setKind(RtNat32 kind) {
        RtData d{};
        d.type = RI_TYPE_ENUM;
        d.u.n32 = kind;
        ASSERT_EQ(RiControlSet(RI_CONTROL_IOM_STREAM_KIND, &d), 0u);
    }
    static void setVersion(RtNat32 v) {
        RtData d{};
        d.type = RI_TYPE_ENUM;
        d.u.n32 = v;
        ASSERT_EQ(RiControlSet(RI_CONTROL_IOM_VERSION, &d), 0u);
    }
    // Sets byReference, which is what lets a pointer written twice come back as one shared object.
    static RtObjectRecord record(RtNat32 type, void *object) {
        RtObjectRecord r{};
        r.type = type;
        r.value.ptr = object;
        r.byReference = 1;
        return r;
    }
    // Writes the objects (type, object) as records of one file.
    static void writeFile(FILE *f, const std::vector<std::pair<RtNat32, Pt *>> &objects) {
        ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_WRITE), 0u);
        for (auto &o : objects) {
            RtObjectRecord r = record(o.first, o.second);
            ASSERT_EQ(RiObjectWrite(f, &r), 0u);
        }
        // The stream is closed before the FILE is flushed and rewound; the FILE itself stays open
        // and belongs to the caller, who can read it from the start.
        ASSERT_EQ(RiObjectClose(f), 0u);
        fflush(f);
        rewind(f);
    }
};

// ---- Both forms ------------------------------------------------------------------------------------

TEST_F(IoManagerTest, SameObjectsRoundTripInBothForms) {
    struct Case {
        RtNat32 kind, version;
        const char *magic;
    };
    // The first two rows share one version, so the kind alone decides the form. The last two share
    // the automatic kind, so there the version decides: 0x702FFFF still gives an object stream,
    // 0x7040300 an archive.
    const Case cases[] = {
        {RI_IOM_KIND_OBJECT_STREAMS, 0x7040300u, "RiOb"},
        {RI_IOM_KIND_ARCHIVES, 0x7040300u, "RiSMA"},
        {RI_IOM_KIND_AUTOMATIC, 0x702FFFFu, "RiOb"}, // not above the bound: object stream
        {RI_IOM_KIND_AUTOMATIC, 0x7040300u, "RiSMA"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.magic);
        SCOPED_TRACE(c.version);
        setKind(c.kind);
        setVersion(c.version);
        FILE *f = tmpfile();
        ASSERT_NE(f, nullptr);
        // The negative n of b is needed for the archive rows, where ptWriteElement derives the tag
        // OTHER from it.
        Pt a{1.5, 7}, b{-2.25, -3};
        writeFile(f, {{PT, &a}, {OTHER, &b}, {PT, &a}});
        std::vector<unsigned char> bytes = fileBytes(f);
        ASSERT_GE(bytes.size(), strlen(c.magic));
        EXPECT_EQ(memcmp(bytes.data(), c.magic, strlen(c.magic)), 0);

        // Read back in automatic mode: the object-stream open fails on an archive's magic.
        setKind(RI_IOM_KIND_AUTOMATIC);
        ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_READ), 0u);
        RtNat32 next = 0;
        EXPECT_EQ(RiObjectGetNextObjectType(f, &next), 0u);
        // Only the low 24 bits are compared with PT, so bits above them in the reported type do
        // not matter to the test.
        EXPECT_EQ(next & 0xFFFFFFu, PT);
        RtObjectRecord r{};
        // The wrong type leaves the record in place.
        EXPECT_EQ(RiObjectReadSpecific(f, OTHER, &r), 2u);
        // Succeeds after the refused attempt above because asking for the next type and asking for
        // the wrong one both leave the record unread.
        ASSERT_EQ(RiObjectReadSpecific(f, PT, &r), 0u);
        EXPECT_EQ(r.type, PT);
        Pt *first = (Pt *)r.value.ptr;
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->x, 1.5);
        EXPECT_EQ(first->n, 7);
        ASSERT_EQ(RiObjectRead(f, &r), 0u);
        EXPECT_EQ(r.type, OTHER);
        Pt *second = (Pt *)r.value.ptr;
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->x, -2.25);
        EXPECT_EQ(second->n, -3);
        ASSERT_EQ(RiObjectRead(f, &r), 0u);
        EXPECT_EQ(r.type, PT);
        Pt *third = (Pt *)r.value.ptr;
        // Written twice by reference: read back as the one object.
        EXPECT_EQ(third, first);
        ASSERT_EQ(RiObjectRead(f, &r), 0u);
        EXPECT_EQ(r.type, 9u); // end record
        EXPECT_EQ(RiObjectClose(f), 0u);
        EXPECT_EQ(RiObjectGetReadStatus(f), 2u); // no stream any more
        // The objects outlive the closed stream and belong to the reader. As third is expected to
        // be the same pointer as first, it is freed separately only if that expectation failed,
        // which avoids a double free.
        RiDeallocate(first);
        RiDeallocate(second);
        if (third != first) RiDeallocate(third);
        fclose(f);
    }
}

// An object written twice by reference comes back as two records of the one
// object, each holding a reference of its own in either form: releasing
// every record once frees the object once.
TEST_F(IoManagerTest, RecordsOfACountedObjectEachOwnAReference) {
    ASSERT_EQ(RiObjectDeclare(COUNTED, 1, countedWrite, countedRead, countedCreate, countedRelease), 0u);
    // RiObjectDeclare takes no reference function, so it is added separately. It is what gives the
    // second record of the object stream a reference of its own.
    ASSERT_EQ(RiObjectSetFunc(COUNTED, RI_OBJECT_FUNC_REFERENCE, (RtFunc)countedReference), 0u);
    RcTagIntBase *t = RiSMAObjectTypeDefine(COUNTED, "Counted", countedCreateElement, countedReadElement,
                                            countedWriteElement, countedReleaseValue, nullptr, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(RiSMAObjectTypeAddAttribute(t, 1, "n", RI_TYPE_INT32), 0u);
    ASSERT_EQ(RiSMATypeMapAdd((RtInt32)COUNTED, COUNTED | RI_SMA_BY_REFERENCE), 0u);
    for (RtNat32 kind : {RI_IOM_KIND_OBJECT_STREAMS, RI_IOM_KIND_ARCHIVES}) {
        SCOPED_TRACE(kind);
        setKind(kind);
        FILE *f = tmpfile();
        ASSERT_NE(f, nullptr);
        // Holds one reference owned by the test. It is given back after the writing stream is
        // closed, so what is read later must be a new object.
        Counted *written = newCounted(11);
        ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_WRITE), 0u);
        for (int i = 0; i < 2; ++i) {
            RtObjectRecord w = record(COUNTED, written);
            ASSERT_EQ(RiObjectWrite(f, &w), 0u);
        }
        ASSERT_EQ(RiObjectClose(f), 0u);
        countedRelease(written);
        rewind(f);
        // Cleared after the written object is released, so that its free is not counted with that
        // of the object read back.
        gCountedFreed = 0;
        ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_READ), 0u);
        RtObjectRecord r[2]{};
        for (RtObjectRecord &one : r) {
            ASSERT_EQ(RiObjectRead(f, &one), 0u);
            ASSERT_EQ(one.type, COUNTED);
        }
        EXPECT_EQ(RiObjectClose(f), 0u);
        fclose(f);
        auto *read = (Counted *)r[0].value.ptr;
        ASSERT_NE(read, nullptr);
        ASSERT_EQ(r[1].value.ptr, (void *)read);
        EXPECT_EQ(read->n, 11);
        // This must be an ASSERT: with a count of 1, the loop below would release the object a
        // second time after it had been freed.
        ASSERT_EQ(read->references, 2);
        // One release for each record takes the count from 2 to 1 to 0, and gCountedFreed goes up
        // once, at the last step.
        for (RtObjectRecord &one : r) countedRelease(one.value.ptr);
        EXPECT_EQ(gCountedFreed, 1);
    }
}

TEST_F(IoManagerTest, TextArchiveReadInAutomaticMode) {
    // The text form needs this support installed for both writing and reading; it is removed again
    // at the end of the test.
    ASSERT_EQ(SmaXmlInstall(), 0u);
    RtData d{};
    d.type = RI_TYPE_ENUM;
    d.u.n32 = 1; // the archive module writes the text form
    ASSERT_EQ(RiControlSet(RI_CONTROL_SMA_STREAM_KIND, &d), 0u);
    setKind(RI_IOM_KIND_ARCHIVES);
    FILE *f = tmpfile();
    Pt a{0.25, 5};
    writeFile(f, {{PT, &a}, {PT, &a}});
    std::vector<unsigned char> bytes = fileBytes(f);
    ASSERT_GE(bytes.size(), 5u);
    EXPECT_EQ(bytes[0], '<');
    // Goes back to automatic so that the open has to recognise the text form from the file's
    // content rather than from the control.
    setKind(RI_IOM_KIND_AUTOMATIC);
    ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_READ), 0u);
    RtObjectRecord r{};
    ASSERT_EQ(RiObjectRead(f, &r), 0u);
    EXPECT_EQ(r.type, PT);
    Pt *got = (Pt *)r.value.ptr;
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->x, 0.25);
    EXPECT_EQ(got->n, 5);
    ASSERT_EQ(RiObjectRead(f, &r), 0u);
    // The second record points to the same object as the first, which is why a single RiDeallocate
    // at the end is enough.
    EXPECT_EQ(r.value.ptr, (void *)got);
    ASSERT_EQ(RiObjectRead(f, &r), 0u);
    EXPECT_EQ(r.type, 9u);
    EXPECT_EQ(RiObjectClose(f), 0u);
    RiDeallocate(got);
    fclose(f);
    SmaXmlUninstall();
}

TEST_F(IoManagerTest, WriteAndOpenFailures) {
    EXPECT_EQ(RiObjectOpen(nullptr, RI_OBJECT_OPEN_WRITE), 2u);
    EXPECT_EQ(RiObjectOpen(nullptr, RI_OBJECT_OPEN_READ), 2u);
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(RiObjectOpen(f, 7), RI_ERR_BAD_ARG);
    // A file that is neither form: both opens fail.
    fputs("not an object file at all", f);
    rewind(f);
    // Tests the failure bit rather than an exact value, since the status may carry further bits.
    EXPECT_NE(RiObjectOpen(f, RI_OBJECT_OPEN_READ) & 2u, 0u);
    RtObjectRecord r{};
    // The failed open must leave no stream behind for this FILE, so reading from it fails as well.
    EXPECT_NE(RiObjectRead(f, &r) & 2u, 0u);
    // Starts at 1 so that the zero expected below proves the call clears its output even when it
    // fails.
    RtNat32 next = 1;
    EXPECT_NE(RiObjectGetNextObjectType(f, &next) & 2u, 0u);
    EXPECT_EQ(next, 0u);
    // Writing a record whose type is declared nowhere fails in either form.
    for (RtNat32 kind : {RI_IOM_KIND_OBJECT_STREAMS, RI_IOM_KIND_ARCHIVES}) {
        setKind(kind);
        FILE *g = tmpfile();
        // Opening succeeds in both forms; it is the record with the undeclared type, and then the
        // null record, that must be refused with 2.
        ASSERT_EQ(RiObjectOpen(g, RI_OBJECT_OPEN_WRITE), 0u);
        Pt a{0, 0};
        RtObjectRecord w = record(0x7E00FFu, &a);
        EXPECT_EQ(RiObjectWrite(g, &w), 2u);
        EXPECT_EQ(RiObjectWrite(g, nullptr), 2u);
        RiObjectClose(g);
        fclose(g);
    }
    fclose(f);
}

// ---- Controls and callbacks ------------------------------------------------------------------------

TEST_F(IoManagerTest, ControlsAndCallbacks) {
    RtData d{};
    // Checks the defaults before anything is set: version 0x7040300 and kind 1. Together they make
    // a write choose archives.
    ASSERT_EQ(RiControlGet(RI_CONTROL_IOM_VERSION, &d), 0u);
    EXPECT_EQ(d.u.n32, 0x7040300u);
    ASSERT_EQ(RiControlGet(RI_CONTROL_IOM_STREAM_KIND, &d), 0u);
    EXPECT_EQ(d.u.n32, 1u);
    d.type = RI_TYPE_ENUM;
    for (RtNat32 bad : {0u, 4u, 99u}) {
        d.u.n32 = bad;
        EXPECT_EQ(RiControlSet(RI_CONTROL_IOM_STREAM_KIND, &d), RI_ERR_BAD_ARG) << bad;
    }
    char name[] = "scene.sma";
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = name;
    ASSERT_EQ(RiControlSet(RI_CONTROL_IOM_FILE_NAME, &d), 0u);
    RtData back{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_IOM_FILE_NAME, &back), 0u);
    // The control hands back the very pointer it was given, so the string has to live as long as
    // it is set. It is cleared below because name is a local array.
    EXPECT_EQ(back.u.ptr, (void *)name);
    d.u.ptr = nullptr;
    RiControlSet(RI_CONTROL_IOM_FILE_NAME, &d);

    // Get-only functions are published and refuse to be set.
    const std::pair<RtControlId, RtFunc> published[] = {
        {0x950006u, (RtFunc)RiObjectDeclare},          {0x950007u, (RtFunc)RiObjectWrite},
        {0x950008u, (RtFunc)RiObjectRead},             {0x950009u, (RtFunc)RiObjectSetFunc},
        {0x950019u, (RtFunc)RiObjectGetVersion},       {0x950410u, (RtFunc)RiObjectGetFunc},
        {0x950413u, (RtFunc)RiObjectSetVersion},       {0x950417u, (RtFunc)RiObjectGetReadStatus},
        {0x950418u, (RtFunc)RiObjectReadSpecific},     {0x950419u, (RtFunc)RiObjectGetNextObjectType},
        {0x95041Cu, (RtFunc)RiObjectClose},            {0x95041Du, (RtFunc)RiObjectOpen},
        {0x95041Eu, (RtFunc)RiImageCodecGetCallBack},  {0x95041Fu, (RtFunc)RiImageCodecSetCallBack},
    };
    for (auto &p : published) {
        EXPECT_EQ(RiCallBackGet(p.first), p.second) << std::hex << p.first;
        // Even setting the function already in place is refused, which shows that the ids are
        // read-only and not merely checked for a changed value.
        EXPECT_EQ(RiCallBackSet(p.first, p.second), RI_ERR_BAD_ARG) << std::hex << p.first;
    }
    EXPECT_EQ(RiCallBackGet(0x950100u), nullptr);

    // The byte functions are mirrored into both modules.
    RtFunc savedRead = RiCallBackGet(0x700002u);
    // The lambda captures nothing, so the unary plus turns it into a plain function pointer that
    // can be stored and compared as an RtFunc.
    auto reader = [](void *, RtNat32, void *) -> RtStatus { return 2; };
    // One set through the manager must show up at three ids: its own, 0x700002 and 0x960002.
    ASSERT_EQ(RiCallBackSet(0x950001u, (RtFunc)+reader), 0u);
    EXPECT_EQ(RiCallBackGet(0x700002u), (RtFunc)+reader);
    EXPECT_EQ(RiCallBackGet(0x960002u), (RtFunc)+reader);
    EXPECT_EQ(RiCallBackGet(0x950001u), (RtFunc)+reader);
    // Both modules are put back separately, so the reader that always fails stays in neither of
    // them.
    ASSERT_EQ(RiCallBackSet(0x700002u, savedRead), 0u);
    ASSERT_EQ(RiCallBackSet(0x960002u, nullptr), 0u);
    // The archive's seek, open and close functions go through unchanged.
    auto seek = [](RtNat32, void *) -> RtStatus { return 0; };
    ASSERT_EQ(RiCallBackSet(0x950003u, (RtFunc)+seek), 0u);
    EXPECT_EQ(RiCallBackGet(0x960003u), (RtFunc)+seek);
}

TEST_F(IoManagerTest, ImageCodecsOfBothForms) {
    for (RtNat32 id : {1u, 2u, 3u}) {
        RtImageEncodeFunc e = nullptr;
        RtImageDecodeFunc d = nullptr;
        ASSERT_EQ(RiImageCodecGetCallBack(id, &e, &d), 0u) << id;
        EXPECT_NE(e, nullptr);
        EXPECT_NE(d, nullptr);
        // The archive's codec list is compared only when tag 18 is registered; the functions must
        // then be the same ones that the manager reports.
        if (smaFindTag(18)) {
            RtFunc ae = nullptr, ad = nullptr;
            ASSERT_EQ(RiSMAImageCodecGet(id, &ae, &ad), 0u) << id;
            EXPECT_EQ(ae, (RtFunc)e);
            EXPECT_EQ(ad, (RtFunc)d);
        }
    }
    RtImageEncodeFunc e = nullptr;
    RtImageDecodeFunc d = nullptr;
    // 0x102 contains the failure bit 2. The outputs are cleared as well, so e no longer holds the
    // codec of an earlier id.
    EXPECT_EQ(RiImageCodecGetCallBack(77, &e, &d), 0x102u);
    EXPECT_EQ(e, nullptr);
    // An id already listed is refused by each list.
    EXPECT_NE(RiImageCodecSetCallBack(1, nullptr, nullptr) & 2u, 0u);
    auto decode = [](const void *, RtNat32, void *, RtNat32) -> RtStatus { return 0; };
    // A codec may have one direction only: with a null encoder the registration succeeds, and the
    // lookup then returns null for that side.
    ASSERT_EQ(RiImageCodecSetCallBack(77, nullptr, +decode), 0u);
    ASSERT_EQ(RiImageCodecGetCallBack(77, &e, &d), 0u);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(d, +decode);
}

TEST_F(IoManagerTest, DeclareAndFunctions) {
    EXPECT_EQ(RiObjectDeclare(0x7E0100u, 1, nullptr, ptRead, ptCreate, ptDestroy), 2u);
    // The refused declaration must not leave a partly registered type behind.
    EXPECT_EQ(RiObjectGetFunc(0x7E0100u, RI_OBJECT_FUNC_READ), nullptr);
    // Declaring again replaces the functions and answers 2.
    EXPECT_EQ(RiObjectDeclare(PT, 1, ptWrite, ptRead, nullptr, ptDestroy), 2u);
    // Shows that a null create function is accepted and really replaced the old one, although the
    // declaration answered 2. By contrast, a null write function is refused below.
    EXPECT_EQ(RiObjectGetFunc(PT, RI_OBJECT_FUNC_CREATE), nullptr);
    EXPECT_EQ(RiObjectGetFunc(PT, RI_OBJECT_FUNC_DESTROY), (RtFunc)ptDestroy);
    EXPECT_EQ(RiObjectSetFunc(PT, RI_OBJECT_FUNC_WRITE, nullptr), 2u);
    EXPECT_EQ(RiObjectSetFunc(PT, 99, (RtFunc)ptWrite), 2u);
    EXPECT_EQ(RiObjectGetFunc(PT, 99), nullptr);
    EXPECT_EQ(RiObjectSetFunc(PT, RI_OBJECT_FUNC_CREATE, (RtFunc)ptCreate), 0u);
    EXPECT_EQ(RiObjectSetVersion(PT, 3), 0u);
    // The type was declared with version 1, so the 3 comes from RiObjectSetVersion. A null stream
    // asks for the declared version instead of that of an open file.
    EXPECT_EQ(RiObjectGetVersion(nullptr, PT), 3u);
    EXPECT_EQ(RiObjectSetVersion(0x7E0100u, 3), 2u);
}

TEST_F(IoManagerTest, ArchivesKindRefusedWithoutArchiveModule) {
    // The fixture has already started both forms, so the system is taken down and brought up again
    // with the object streams alone.
    RiSystemTerminate();
    ASSERT_EQ(RiSystemInitialise(), 0u);
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_DIAGNOSTIC, (RtFunc)captureDiagnostic), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    start(true, false);
    RtData d{};
    d.type = RI_TYPE_ENUM;
    d.u.n32 = RI_IOM_KIND_ARCHIVES;
    EXPECT_EQ(RiControlSet(RI_CONTROL_IOM_STREAM_KIND, &d), 0x102u);
    // Reading the control overwrites d, so the 1 expected below comes from the manager and shows
    // that the refused set changed nothing.
    ASSERT_EQ(RiControlGet(RI_CONTROL_IOM_STREAM_KIND, &d), 0u);
    EXPECT_EQ(d.u.n32, 1u);
    // Automatic mode with the default version would pick archives: there is no such form.
    FILE *f = tmpfile();
    EXPECT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_WRITE), RI_ERR_BAD_ARG);
    Pt a{0, 0};
    RtObjectRecord r = record(PT, &a);
    EXPECT_EQ(RiObjectWrite(f, &r), 0x40000012u);
    fclose(f);
}

// ---- Embedded object streams and the null tag --------------------------------------------------------

TEST_F(IoManagerTest, EmbeddedObjectStreamInsideArchive) {
    // 0x700001 and 0x700002 hold the byte write and read functions. Embedding redirects them to
    // memory for a while, so both are remembered for comparison.
    RtFunc savedWrite = RiCallBackGet(0x700001u), savedRead = RiCallBackGet(0x700002u);
    // The box lies on the stack and only its child is allocated, so the test frees the child
    // itself at the end instead of calling boxRelease.
    Box box{newPt(4.75, 11)};
    for (RtInt32 text : {0}) {
        RcDataSource *src = RiSMAMemorySourceCreate(text);
        ASSERT_NE(src, nullptr);
        RtArchivePair pair{(RtInt32)BOX, &box};
        // Passes through both forms: boxWrite opens the element, the embedded tag writes an object
        // stream with ptWrite, and on reading the result arrives as an EMB_TAG value that boxRead
        // moves into the new box.
        ASSERT_EQ(RiSMASourceWrite(src, &pair), 0u);
        EXPECT_EQ(RiCallBackGet(0x700001u), savedWrite);
        RtArchivePair back{};
        ASSERT_EQ(RiSMASourceRead(src, &back), 0u);
        EXPECT_EQ(RiCallBackGet(0x700002u), savedRead);
        ASSERT_EQ(back.type, (RtInt32)BOX);
        Box *b = (Box *)back.value;
        ASSERT_NE(b, nullptr);
        ASSERT_NE(b->child, nullptr);
        EXPECT_EQ(b->child->x, 4.75);
        EXPECT_EQ(b->child->n, 11);
        // Wraps the pair in a value so that it can be released by its type; boxRelease then frees
        // the child and the box.
        RtArchiveValue v{back.type, back.value, 0, 0, 0, 0};
        RiSMAValueRelease(&v);
        RiSMASourceRelease(src);
    }
    RiDeallocate(box.child);
}

// The bytes of a one-record object stream.
std::vector<unsigned char> streamOf(RtNat32 type, Pt *object) {
    // Forces the object-stream form, since the default version would choose an archive and the
    // embedded element expects object-stream bytes.
    RtData d{};
    d.type = RI_TYPE_ENUM;
    d.u.n32 = RI_IOM_KIND_OBJECT_STREAMS;
    RiControlSet(RI_CONTROL_IOM_STREAM_KIND, &d);
    FILE *f = tmpfile();
    RtObjectRecord r{};
    r.type = type;
    r.value.ptr = object;
    r.byReference = 1;
    EXPECT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_WRITE), 0u);
    EXPECT_EQ(RiObjectWrite(f, &r), 0u);
    EXPECT_EQ(RiObjectClose(f), 0u);
    std::vector<unsigned char> bytes = fileBytes(f);
    fclose(f);
    // Sets the automatic kind rather than restoring an earlier one, so a caller that had chosen
    // another kind must set it again.
    d.u.n32 = RI_IOM_KIND_AUTOMATIC;
    RiControlSet(RI_CONTROL_IOM_STREAM_KIND, &d);
    return bytes;
}

// Runs the embedded element's read step over `bytes` (null: no content).
RtStatus endEmbedded(const std::vector<unsigned char> *bytes, RtArchiveElement &e) {
    // 0xDEAD has bit 2 clear, so a missing tag also fails the checks that expect a failure status,
    // instead of passing for one.
    RcTagIntBase *tag = smaFindTag(RI_SMA_TAG_EMBEDDED_ROB);
    if (!tag) return 0xDEAD;
    e.tag = tag;
    e.attributes = new RcTagAttributes;
    if (bytes) {
        RtData content{};
        content.type = RI_TYPE_NAT8_ARRAY;
        content.u.arr.count = (RtNat32)bytes->size();
        // The extra byte keeps the requested size above zero even for an empty vector.
        content.u.arr.data = RiAllocate(bytes->size() + 1);
        memcpy(content.u.arr.data, bytes->data(), bytes->size());
        e.attributes->SetValue(0, &content, 0);
    }
    RtStatus s = tag->End(&e, 0);
    // The table belongs to this helper and is gone on return. The caller may look only at the
    // result type and value left in the element.
    delete e.attributes;
    e.attributes = nullptr;
    return s;
}

TEST_F(IoManagerTest, EmbeddedReadOutcomes) {
    Pt p{8.5, 2};
    std::vector<unsigned char> good = streamOf(EMB, &p);
    std::vector<unsigned char> unmapped = streamOf(UNMAPPED, &p);
    ASSERT_GT(good.size(), 1040u);
    // Taken after streamOf has finished, as the reference for the checks that every failed read
    // puts the transport back.
    RtFunc savedRead = RiCallBackGet(0x700002u);

    {   // A mapped type: the element yields the object under the mapped tag.
        RtArchiveElement e;
        ASSERT_EQ(endEmbedded(&good, e), 0u);
        EXPECT_EQ(e.resultType, (RtInt32)EMB_TAG);
        Pt *got = (Pt *)e.resultValue;
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->x, 8.5);
        RiDeallocate(got);
    }
    {   // No archive tag for the type: the object is destroyed, 2.
        RtArchiveElement e;
        EXPECT_EQ(endEmbedded(&unmapped, e), 2u);
        // Exactly 1, because the counter starts at zero in SetUp and the object of the block above
        // was freed with RiDeallocate, past ptDestroy.
        EXPECT_EQ(gDestroyed, 1);
        EXPECT_EQ(e.resultValue, nullptr);
    }
    {   // No content: nothing, 0.
        RtArchiveElement e;
        EXPECT_EQ(endEmbedded(nullptr, e), 0u);
        // An element without content keeps the type -1, the same mark that boxRead leaves on a
        // value it has emptied.
        EXPECT_EQ(e.resultType, -1);
    }
    // Truncated and corrupted streams fail (a short read is no success) and
    // the transport that was set before is back.
    std::vector<std::vector<unsigned char>> bad;
    // The cases cut the stream at different depths: after 1046 bytes, 3 bytes before the end, and
    // after 10 bytes. The last keeps its full length but turns the leading 'R' of the magic into
    // 'X'.
    bad.push_back(std::vector<unsigned char>(good.begin(), good.begin() + 1040 + 6));
    bad.push_back(std::vector<unsigned char>(good.begin(), good.end() - 3));
    bad.push_back(std::vector<unsigned char>(good.begin(), good.begin() + 10));
    std::vector<unsigned char> flipped = good;
    flipped[0] = 'X';
    bad.push_back(flipped);
    for (size_t i = 0; i < bad.size(); ++i) {
        RtArchiveElement e;
        RtStatus s = endEmbedded(&bad[i], e);
        EXPECT_NE(s & 2u, 0u) << "case " << i << " status " << std::hex << s;
        // A failed read must not hand out a partly read object, since the caller would have no
        // reason to release it.
        EXPECT_EQ(e.resultValue, nullptr) << "case " << i;
        EXPECT_EQ(RiCallBackGet(0x700002u), savedRead) << "case " << i;
    }
}

TEST_F(IoManagerTest, FailedEmbeddedWriteRestoresTransport) {
    RtFunc savedWrite = RiCallBackGet(0x700001u);
    RcTagIntBase *tag = smaFindTag(RI_SMA_TAG_EMBEDDED_ROB);
    ASSERT_NE(tag, nullptr);
    RcDataSource *src = RiSMAMemorySourceCreate(0);
    RcBinWriter *writer = new RcBinWriter(src);
    RcTagAttributes *table = new RcTagAttributes;
    Pt a{1, 1};
    RtObjectRecord r = record(0x7E00FFu, &a); // declared nowhere
    // Calls the tag directly instead of writing a whole archive, so the status and the attribute
    // table can be examined right after the failure.
    EXPECT_NE(tag->Write(writer, &r, table) & 2u, 0u);
    EXPECT_EQ(RiCallBackGet(0x700001u), savedWrite);
    EXPECT_EQ(table->GetValue(0, 0), nullptr); // nothing handed to the element
    EXPECT_EQ(tag->Write(writer, nullptr, table), 0x40000012u);
    delete table;
    // The writer was built over the source, so it is deleted before the source is released.
    delete writer;
    RiSMASourceRelease(src);
}

TEST_F(IoManagerTest, NullValueWrittenAsNullElement) {
    RcDataSource *src = RiSMAMemorySourceCreate(0);
    ASSERT_NE(src, nullptr);
    RtArchivePair pair{(RtInt32)PT, nullptr};
    ASSERT_EQ(RiSMASourceWrite(src, &pair), 0u);
    RtArchivePair back{};
    ASSERT_EQ(RiSMASourceRead(src, &back), 0u);
    // The null element has to carry the original type along, so that a null PT is still recognised
    // as a PT after reading.
    EXPECT_EQ(back.type, (RtInt32)PT);
    EXPECT_EQ(back.value, nullptr);
    RiSMASourceRelease(src);
    // A "Null" element without its "tag" yields nothing and answers 2.
    RcTagIntBase *tag = smaFindTag(RI_SMA_TAG_NULL);
    ASSERT_NE(tag, nullptr);
    // Built by hand without attributes, so the lookup of the type finds nothing to work with.
    RtArchiveElement e;
    e.tag = tag;
    EXPECT_EQ(tag->End(&e, 0), 2u);
    EXPECT_EQ(tag->End(nullptr, 0), RI_ERR_BAD_ARG);
    EXPECT_EQ(tag->Write(nullptr, nullptr, nullptr), 0x40000012u);
}

} // namespace
