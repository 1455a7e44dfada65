// Tests of archive streams on callers' handles: records written and read
// back through file handles and through caller-supplied data sources
// (callbacks 0x960001-0x960005), peeking, counting, the failure answers of
// open, read and write, and streams still open when the kernel terminates.
#include <cstdio>
#include <cstring>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/rimemman.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "rismaio/smaint.h"

namespace {

// Both types share the four item functions and differ only in number; itemWrite and writeItems
// choose between them by the value of n, with 1000 as the border.
constexpr RtNat32 ITEM = 0x7D0001u;  // archive tag and data-object type
constexpr RtNat32 OTHER = 0x7D0002u; // a second one

struct Item {
    RtInt32 n;
};

// The new Item travels as the element's user data until itemRead either passes it on as the object
// or frees it. Setting n to 0 gives the result for an element that has no attribute 1.
RtStatus itemCreate(RtArchiveElement *e) {
    Item *i = (Item *)RiAllocate(sizeof(Item));
    i->n = 0;
    return RiSMAElementSetUserData(e, i);
}
RtStatus itemRead(RtArchiveElement *e, RtStatus children) {
    Item *i = (Item *)RiSMAElementGetUserData(e);
    // On failed children no object is set, so the Item from itemCreate has to be freed here; the
    // status goes back unchanged.
    if (children & 2) {
        RiDeallocate(i);
        return children;
    }
    if (RtData *d = RiSMAElementGetAttribute(e, 1, 1)) i->n = d->u.i32;
    // The same allocation becomes the object, so from here on it is freed by itemRelease or by the
    // test that receives it.
    return RiSMAElementSetObject(e, i);
}
RtStatus itemWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    RtData d{};
    d.type = RI_TYPE_INT32;
    d.u.i32 = ((Item *)object)->n;
    RtStatus s = RiSMAAttributesSetValue(table, 1, &d, 0);
    // The tag comes from the value, not from the record: n = 2000 is written as OTHER, n = 3 as
    // ITEM. The two statuses are or-ed, so a failure to set the attribute still shows after a good
    // write.
    return s | RiSMAElementWriteAttributes(w, ((Item *)object)->n >= 1000 ? OTHER : ITEM, table);
}
void itemRelease(RtArchiveValue *v) {
    RiDeallocate(v->value);
    v->value = nullptr;
}

// A caller's byte store behind the user data-source functions.
struct Store {
    std::vector<unsigned char> bytes;
    // One position serves reading, writing and seeking, so a test that wrote to the store must set
    // it back to 0 before reading.
    size_t pos = 0;
    int opens = 0, closes = 0;
};

// Reads are all or nothing: with 10 bytes stored and pos at 8, a request for 4 answers 2 and
// leaves pos at 8. A null buffer skips the bytes without copying.
RtStatus storeRead(void *buffer, RtNat32 count, void *handle) {
    Store *s = (Store *)handle;
    if (s->pos + count > s->bytes.size()) return 2;
    if (buffer) memcpy(buffer, s->bytes.data() + s->pos, count);
    s->pos += count;
    return 0;
}
// Overwrites from pos and grows the store only as far as needed; it does not shrink it. Null bytes
// stand for a run of count zeros.
RtStatus storeWrite(const void *bytes, RtNat32 count, void *handle) {
    Store *s = (Store *)handle;
    if (s->pos + count > s->bytes.size()) s->bytes.resize(s->pos + count);
    if (bytes)
        memcpy(s->bytes.data() + s->pos, bytes, count);
    else
        memset(s->bytes.data() + s->pos, 0, count);
    s->pos += count;
    return 0;
}
RtStatus storeSeek(RtNat32 offset, void *handle) {
    Store *s = (Store *)handle;
    // An offset equal to the size is accepted, since that is the position just past the last byte;
    // a larger one leaves pos as it was.
    if (offset > s->bytes.size()) return 2;
    s->pos = offset;
    return 0;
}

// Flushes first so that the end position counts buffered writes too, and leaves the handle at the
// start, ready for a stream to be opened for reading on it.
std::vector<unsigned char> fileBytes(FILE *f) {
    std::vector<unsigned char> out;
    fflush(f);
    fseek(f, 0, SEEK_END);
    out.resize((size_t)ftell(f));
    rewind(f);
    if (!out.empty()) {
        EXPECT_EQ(fread(out.data(), 1, out.size(), f), out.size());
    }
    rewind(f);
    return out;
}

class ArchiveStreamTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // A failed ASSERT in the base SetUp leaves only that function, so the result has to be
        // asked for here before modules are installed.
        ASSERT_FALSE(HasFatalFailure());
        startModules();
    }
    // Called for the first start and again by restartKernel, because the types and the type map
    // are set up anew after a restart.
    void startModules() {
        ASSERT_EQ(RiInstallModule(RiEntrySMAIO), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        for (RtNat32 id : {ITEM, OTHER}) {
            RcTagIntBase *t = RiSMAObjectTypeDefine(id, id == ITEM ? "Item" : "Other", itemCreate, itemRead,
                                                    itemWrite, itemRelease, nullptr, nullptr, nullptr);
            ASSERT_NE(t, nullptr);
            ASSERT_EQ(RiSMAObjectTypeAddAttribute(t, 1, "n", RI_TYPE_INT32), 0u);
            // Each number is paired with itself, so a record's type and its archive tag are the
            // same number in these tests.
            ASSERT_EQ(RiSMATypeMapAdd((RtInt32)id, id), 0u);
        }
        // Drops whatever the setup reported, so a test sees only diagnostics of its own calls.
        capturedDiagnostics().clear();
    }
    // Expects the kernel to have been terminated. The diagnostic callback is set before the start,
    // so messages from starting are captured as well.
    void restartKernel() {
        ASSERT_EQ(RiSystemInitialise(), 0u);
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_DIAGNOSTIC, (RtFunc)captureDiagnostic), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        startModules();
    }
    // The record only points at the object, so the object must outlive the write call.
    static RtObjectRecord record(RtNat32 type, void *object) {
        RtObjectRecord r{};
        r.type = type;
        r.value.ptr = object;
        return r;
    }
    // Leaves the stream open on purpose: the caller either closes it or lets the kernel terminate
    // with it open.
    static void writeItems(void *handle, const std::vector<Item> &items) {
        ASSERT_EQ(RiSMAStreamOpen(handle, 2), 0u);
        for (const Item &i : items) {
            // The record needs a pointer to non-const data, which the const list cannot give.
            Item copy = i;
            RtObjectRecord r = record(i.n >= 1000 ? OTHER : ITEM, &copy);
            ASSERT_EQ(RiSMAStreamWriteObject(handle, &r), 0u);
        }
    }
    // Reads every record up to the end record; answers the values of n.
    static std::vector<RtInt32> readItems(void *handle) {
        std::vector<RtInt32> out;
        // The limit keeps a stream that does not reach its end record from hanging the test run.
        for (int guard = 0; guard < 1000; ++guard) {
            RtObjectRecord r{};
            RtStatus s = RiSMAStreamReadObject(handle, &r);
            EXPECT_EQ(s, 0u);
            if (s || r.type == 9) break;
            EXPECT_TRUE(r.type == ITEM || r.type == OTHER);
            Item *i = (Item *)r.value.ptr;
            if (!i) break;
            out.push_back(i->n);
            // The object read belongs to the caller, so it is freed once its n has been noted.
            RiDeallocate(i);
        }
        return out;
    }
};

TEST_F(ArchiveStreamTest, FileHandleRoundTripWithPeekAndCount) {
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    writeItems(f, {{1}, {2000}, {3}});
    ASSERT_EQ(RiSMAStreamClose(f), 0u);
    EXPECT_EQ(RiSMAStreamFind(f), nullptr);
    // Also rewinds f, which the open for reading below relies on.
    std::vector<unsigned char> bytes = fileBytes(f);
    ASSERT_GE(bytes.size(), 5u);
    EXPECT_EQ(memcmp(bytes.data(), "RiSMA", 5), 0);

    ASSERT_EQ(RiSMAStreamOpen(f, 1), 0u);
    EXPECT_NE(RiSMAStreamFind(f), nullptr);
    EXPECT_NE(RiSMAStreamGetVersion(f), 0u);
    RtNat32 count = 0, next = 0;
    // Counting looks ahead without using anything up: the peek after it still finds the first
    // ITEM, and the first read still gives n = 1.
    ASSERT_EQ(RiSMAStreamCountObjects(f, &count), 0u);
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(RiSMAStreamNextObjectType(f, &next), 0u);
    EXPECT_EQ(next, ITEM);
    // A wrong type answers 2 and leaves the object for the next read.
    RtObjectRecord r{};
    EXPECT_EQ(RiSMAStreamReadObjectOfType(f, OTHER, &r), 2u);
    ASSERT_EQ(RiSMAStreamReadObjectOfType(f, ITEM, &r), 0u);
    ASSERT_NE(r.value.ptr, nullptr);
    EXPECT_EQ(((Item *)r.value.ptr)->n, 1);
    RiDeallocate(r.value.ptr);
    // Only two values are left, since the first was taken by the typed read above.
    EXPECT_EQ(readItems(f), (std::vector<RtInt32>{2000, 3}));
    // After the end: the end record again, and a peek says 9.
    ASSERT_EQ(RiSMAStreamNextObjectType(f, &next), 0u);
    EXPECT_EQ(next, 9u);
    ASSERT_EQ(RiSMAStreamReadObject(f, &r), 0u);
    EXPECT_EQ(r.type, 9u);
    // The count includes the values handed out.
    ASSERT_EQ(RiSMAStreamCountObjects(f, &count), 0u);
    EXPECT_EQ(count, 3u);
    // Writing on a reading stream fails.
    Item i{5};
    RtObjectRecord w = record(ITEM, &i);
    EXPECT_EQ(RiSMAStreamWriteObject(f, &w), 2u);
    EXPECT_EQ(RiSMAStreamClose(f), 0u);
    fclose(f);
}

TEST_F(ArchiveStreamTest, OpenAndCallFailures) {
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(RiSMAStreamOpen(nullptr, 1), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiSMAStreamOpen(f, 3), RI_ERR_NO_MEMORY); // kind 2 knows only modes 1 and 2
    EXPECT_EQ(RiSMAStreamGetVersion(f), 0u);
    // Not an archive: the open fails and nothing stays registered.
    fputs("RiSMb and the rest", f);
    // The write left the position at the end, and C requires a repositioning between writing and
    // reading on the same FILE.
    rewind(f);
    EXPECT_EQ(RiSMAStreamOpen(f, 1), 2u);
    EXPECT_EQ(RiSMAStreamFind(f), nullptr);
    // Unknown handles.
    RtObjectRecord r{};
    // Starts at 7 so that the check for 0 below proves the failed peek really stored a result.
    RtNat32 out = 7;
    // The failed open registered nothing, so f can serve as the unknown handle here.
    EXPECT_EQ(RiSMAStreamReadObject(f, &r), 2u);
    EXPECT_EQ(RiSMAStreamNextObjectType(f, &out), 2u);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(RiSMAStreamCountObjects(f, &out), 2u);
    EXPECT_EQ(RiSMAStreamReadObject(f, nullptr), RI_ERR_BAD_ARG);
    // A record type without a pair in the type map cannot be written.
    FILE *g = tmpfile();
    ASSERT_EQ(RiSMAStreamOpen(g, 2), 0u);
    EXPECT_EQ(RiSMAStreamOpen(g, 2), RI_ERR_BAD_ARG); // one stream per handle
    Item i{1};
    RtObjectRecord w = record(0x7D00FFu, &i);
    EXPECT_EQ(RiSMAStreamWriteObject(g, &w), 2u);
    // A null object writes nothing.
    w = record(ITEM, nullptr);
    EXPECT_EQ(RiSMAStreamWriteObject(g, &w), 0u);
    // Reading from a writing stream.
    EXPECT_EQ(RiSMAStreamReadObject(g, &r), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiSMAStreamClose(g), 0u);
    EXPECT_EQ(RiSMAStreamSetCallBack(nullptr, 0x950001u, nullptr), RI_ERR_BAD_ARG);
    fclose(g);
    fclose(f);
}

// Builds the archive from one bare pair through a memory source instead of a stream, then reads it
// as a stream to show that such a value counts and reads as one object.
TEST_F(ArchiveStreamTest, SingleTopLevelValueWithoutRoot) {
    RcDataSource *src = RiSMAMemorySourceCreate(0);
    ASSERT_NE(src, nullptr);
    Item item{42};
    RtArchivePair pair{(RtInt32)ITEM, &item};
    ASSERT_EQ(RiSMASourceWrite(src, &pair), 0u);
    void *data = nullptr;
    RtNat32 n = RiSMAMemorySourceGetData(src, &data);
    FILE *f = tmpfile();
    ASSERT_EQ(fwrite(data, 1, n, f), n);
    rewind(f);
    // Released only after the bytes are in the file, because data was obtained from this source.
    RiSMASourceRelease(src);
    ASSERT_EQ(RiSMAStreamOpen(f, 1), 0u);
    RtNat32 count = 0;
    ASSERT_EQ(RiSMAStreamCountObjects(f, &count), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(readItems(f), (std::vector<RtInt32>{42}));
    EXPECT_EQ(RiSMAStreamClose(f), 0u);
    fclose(f);
}

TEST_F(ArchiveStreamTest, UserDataSourceFunctions) {
    // The functions are set before writeItems opens its stream, whose handle is a Store and not a
    // FILE.
    ASSERT_EQ(RiCallBackSet(0x960001u, (RtFunc)storeWrite), 0u);
    ASSERT_EQ(RiCallBackSet(0x960002u, (RtFunc)storeRead), 0u);
    ASSERT_EQ(RiCallBackSet(0x960003u, (RtFunc)storeSeek), 0u);
    Store store;
    writeItems(&store, {{7}, {8}, {1009}});
    RcDataSource *src = RiSMAStreamFind(&store);
    ASSERT_NE(src, nullptr);
    // Seek set, no file name known: bit 0 only.
    EXPECT_EQ(RiSMASourceGetCapabilities(src), 1u);
    ASSERT_EQ(RiSMAStreamClose(&store), 0u);
    ASSERT_GE(store.bytes.size(), 5u);
    EXPECT_EQ(memcmp(store.bytes.data(), "RiSMA", 5), 0);

    // The same bytes read back through the caller's functions, and through a file.
    store.pos = 0;
    ASSERT_EQ(RiSMAStreamOpen(&store, 1), 0u);
    EXPECT_EQ(readItems(&store), (std::vector<RtInt32>{7, 8, 1009}));
    ASSERT_EQ(RiSMAStreamClose(&store), 0u);

    // storeRead would treat the FILE handle as a Store, so it has to be removed before a stream
    // reads from f.
    ASSERT_EQ(RiCallBackSet(0x960002u, nullptr), 0u);
    FILE *f = tmpfile();
    ASSERT_EQ(fwrite(store.bytes.data(), 1, store.bytes.size(), f), store.bytes.size());
    rewind(f);
    ASSERT_EQ(RiSMAStreamOpen(f, 1), 0u);
    EXPECT_EQ(readItems(f), (std::vector<RtInt32>{7, 8, 1009}));
    ASSERT_EQ(RiSMAStreamClose(f), 0u);
    fclose(f);

    // A read function that fails part way: the read fails once, then the stream is empty.
    ASSERT_EQ(RiCallBackSet(0x960002u, (RtFunc)storeRead), 0u);
    Store cut;
    // Half the bytes make storeRead answer 2 as soon as a request passes the cut.
    cut.bytes.assign(store.bytes.begin(), store.bytes.begin() + store.bytes.size() / 2);
    ASSERT_EQ(RiSMAStreamOpen(&cut, 1), 0u);
    RtObjectRecord r{};
    // Tests only the failure bit, as the status may carry other bits too.
    EXPECT_NE(RiSMAStreamReadObject(&cut, &r) & 2u, 0u);
    EXPECT_EQ(RiSMAStreamReadObject(&cut, &r), 0u);
    EXPECT_EQ(r.type, 9u);
    RiSMAStreamClose(&cut);
    // Replacing one function of the source.
    ASSERT_EQ(RiSMAStreamOpen(&store, 1), 0u);
    src = RiSMAStreamFind(&store);
    // These numbers address the functions of one source, unlike the kernel-wide 0x96000n ones.
    // Taking function 3 away drops the capability from 1 to 0.
    EXPECT_EQ(RiSMAStreamSetCallBack(src, 0x950003u, nullptr), 0u);
    EXPECT_EQ(RiSMASourceGetCapabilities(src), 0u);
    EXPECT_EQ(RiSMAStreamSetCallBack(src, 0x950009u, nullptr), RI_ERR_BAD_ARG);
    RiSMAStreamClose(&store);
    // The kernel-wide functions expect a Store as handle, so they are removed before the test
    // ends.
    for (RtControlId id : {0x960001u, 0x960002u, 0x960003u}) RiCallBackSet(id, nullptr);
}

TEST_F(ArchiveStreamTest, StreamsOpenAtTerminateAreFinished) {
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    writeItems(f, {{11}, {12}});
    RiSystemTerminate(); // no close: terminate finishes the archive
    restartKernel();
    // restartKernel asserts inside itself, which does not stop this test without the check.
    ASSERT_FALSE(HasFatalFailure());
    rewind(f);
    ASSERT_EQ(RiSMAStreamOpen(f, 1), 0u);
    EXPECT_EQ(readItems(f), (std::vector<RtInt32>{11, 12}));
    EXPECT_EQ(RiSMAStreamClose(f), 0u);
    fclose(f);
}

TEST_F(ArchiveStreamTest, ValueRecordsRoundTrip) {
    // The three tags are those the records below are written under, so without them there is
    // nothing to test.
    if (!smaFindTag(1) || !smaFindTag(4) || !smaFindTag(17)) GTEST_SKIP() << "value tags not in this library";
    FILE *f = tmpfile();
    ASSERT_EQ(RiSMAStreamOpen(f, 2), 0u);
    RtObjectRecord r{};
    r.type = 1;
    RtInt32 v = -17;
    // A number lies inside the record itself and is copied bytewise, while the string record
    // further down holds a pointer.
    memcpy(r.value.bytes, &v, sizeof v);
    ASSERT_EQ(RiSMAStreamWriteObject(f, &r), 0u);
    r = RtObjectRecord{};
    r.type = 4;
    // 0.5 is exact in single precision too, so the comparison after reading can ask for equality.
    r.value.d[0] = 0.5;
    ASSERT_EQ(RiSMAStreamWriteObject(f, &r), 0u);
    char text[] = "hello";
    r = RtObjectRecord{};
    // Record types and value tags are numbered apart: text is record type 6 but tag 17.
    r.type = 6;
    r.value.ptr = text;
    ASSERT_EQ(RiSMAStreamWriteObject(f, &r), 0u);
    ASSERT_EQ(RiSMAStreamClose(f), 0u);
    rewind(f);
    ASSERT_EQ(RiSMAStreamOpen(f, 1), 0u);
    ASSERT_EQ(RiSMAStreamReadObject(f, &r), 0u);
    EXPECT_EQ(r.type, 1u);
    memcpy(&v, r.value.bytes, sizeof v);
    EXPECT_EQ(v, -17);
    ASSERT_EQ(RiSMAStreamReadObject(f, &r), 0u);
    EXPECT_EQ(r.type, 4u);
    EXPECT_EQ(r.value.d[0], 0.5);
    ASSERT_EQ(RiSMAStreamReadObject(f, &r), 0u);
    EXPECT_EQ(r.type, 6u);
    ASSERT_NE(r.value.ptr, nullptr);
    EXPECT_STREQ((char *)r.value.ptr, "hello");
    // The reader must hand out its own copy, which is why the test frees it while text is a local
    // array.
    EXPECT_NE(r.value.ptr, (void *)text);
    RiDeallocate(r.value.ptr);
    RiSMAStreamClose(f);
    fclose(f);
}

} // namespace
