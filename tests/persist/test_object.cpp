// The data-object module: query answers, controls and the callback table;
// the ".rob" header, byte permutation and type table; round trips of every
// built-in value type and of arrays; shared objects; deferral of deep chains
// of shared objects; compressed envelopes checked with zlib itself; records
// of unknown types; checksums; old files with 4-byte doubles; and streams
// cut short or corrupted at every byte.
#include <gtest/gtest.h>

#include <string.h>
#include <zlib.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/rimemman.h"
#include "quarn/riobject.h"
#include "persist/memory_stream.h"
#include "riobject/objint.h"

namespace {

// A file in memory reached through the module's byte transport callbacks.
struct MemFile {
    std::vector<unsigned char> data;
    // One cursor serves both reading and writing. The fixture's open() sets it to 0, so a file
    // that was just written can be read from its start with the same object.
    size_t pos = 0;
};

// Writes at the cursor, over old bytes where there are some, and grows the file only by what is
// missing. With 12 bytes stored, the cursor at 10 and a count of 4, the size becomes 14: two bytes
// are replaced and two added.
RtStatus memWrite(const void *bytes, RtNat32 count, void *handle) {
    MemFile *f = (MemFile *)handle;
    const unsigned char *b = (const unsigned char *)bytes;
    if (f->pos + count > f->data.size()) f->data.resize(f->pos + count);
    memcpy(f->data.data() + f->pos, b, count);
    f->pos += count;
    return 0;
}

// Reads all of count or nothing: with too few bytes left it answers 2 and leaves the cursor where
// it was. Neither callback moves the cursor past the end, so the subtraction of the two unsigned
// sizes cannot wrap.
RtStatus memRead(void *buffer, RtNat32 count, void *handle) {
    MemFile *f = (MemFile *)handle;
    if (count > f->data.size() - f->pos) return 2;
    // A null buffer means skip: the cursor still moves on by count, but nothing is copied.
    if (buffer) memcpy(buffer, f->data.data() + f->pos, count);
    f->pos += count;
    return 0;
}


// Shifts the word out most significant byte first, so the result does not depend on the byte order
// of the host: 0x00000102 gives 00 00 01 02.
void putBe32(std::vector<unsigned char> &out, RtNat32 w) {
    out.push_back((unsigned char)(w >> 24));
    out.push_back((unsigned char)(w >> 16));
    out.push_back((unsigned char)(w >> 8));
    out.push_back((unsigned char)w);
}

// The helpers reach the module through its callback table rather than by calling functions
// directly, so the module must be installed and started first. The address of the MemFile is the
// stream's handle; between open and close the same object has to be passed to each call.
class ObjectTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // A fatal assertion inside the base SetUp returns from that function alone. Without this
        // check the module would be installed on a kernel that did not come up.
        ASSERT_FALSE(HasFatalFailure());
        startModule();
    }
    // The module is installed before the system start, and its byte callbacks are set after that.
    // Diagnostics are cleared last, so that a later sawDiagnostic cannot be satisfied by a message
    // from the start-up itself.
    void startModule() {
        ASSERT_EQ(RiInstallModule(RiEntryObject), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_OBJ_WRITE_BYTES, (RtFunc)memWrite), 0u);
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_OBJ_READ_BYTES, (RtFunc)memRead), 0u);
        capturedDiagnostics().clear();
    }
    // A fresh kernel whose registry knows only the built-in types.
    void restart() {
        // Ending the system drops the types a test has declared, which is how the unknown-type
        // test gets a reader that has never heard of its blob. The diagnostic callback is set
        // again before the new start, so reports are captured from there on.
        RiSystemTerminate();
        ASSERT_EQ(RiSystemInitialise(), 0u);
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_DIAGNOSTIC, (RtFunc)captureDiagnostic), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        startModule();
    }
    // The table stores untyped functions, so F has to be the right signature for id; nothing
    // checks the cast. A missing entry is only recorded as a failure here, and the caller still
    // receives the null.
    template <class F> static F fetch(RtControlId id) {
        F f = (F)RiCallBackGet(id);
        EXPECT_NE(f, nullptr) << std::hex << id;
        return f;
    }
    RtStatus open(MemFile &f, RtNat32 flags) {
        f.pos = 0;
        return fetch<RtObjectOpenFunc>(RI_CALLBACK_OBJ_OPEN)(&f, flags);
    }
    RtStatus close(MemFile &f) { return fetch<RtObjectCloseFunc>(RI_CALLBACK_OBJ_CLOSE)(&f); }
    RtStatus write(MemFile &f, RtObjectRecord &r) { return fetch<RtObjectRecordWriteFunc>(RI_CALLBACK_OBJ_RECORD_WRITE)(&f, &r); }
    RtStatus read(MemFile &f, RtObjectRecord &r) { return fetch<RtObjectRecordReadFunc>(RI_CALLBACK_OBJ_RECORD_READ)(&f, &r); }
    RtStatus readStatus(MemFile &f) { return fetch<RtObjectReadStatusFunc>(RI_CALLBACK_OBJ_READ_STATUS)(&f); }

    // The record starts zeroed, so byReference is 0 and the integer sits in the record itself. The
    // four bytes are copied in host order; turning them into file order is left to the writer.
    static RtObjectRecord intRecord(RtInt32 v) {
        RtObjectRecord r{};
        r.type = RI_DOT_INT32;
        memcpy(r.value.bytes, &v, 4);
        return r;
    }
    static RtInt32 intOf(const RtObjectRecord &r) {
        RtInt32 v;
        memcpy(&v, r.value.bytes, 4);
        return v;
    }
    // A small valid file: three integers, a string, a vector and the end record.
    MemFile smallFile() {
        // Uses EXPECT throughout, because a gtest ASSERT returns without a value and cannot stand
        // in a function that returns a MemFile.
        MemFile f;
        EXPECT_EQ(open(f, RI_OBJECT_OPEN_WRITE), 0u);
        for (RtInt32 v : {7, -1, 1 << 30}) {
            RtObjectRecord r = intRecord(v);
            EXPECT_EQ(write(f, r), 0u);
        }
        RtObjectRecord s{};
        s.type = RI_DOT_STRING;
        // For a string record the pointer is the text itself, not the address of a pointer, and
        // byReference stays 0.
        s.value.ptr = (void *)"hello";
        EXPECT_EQ(write(f, s), 0u);
        RtObjectRecord v{};
        v.type = RI_DOT_VECTOR;
        v.value.d[0] = 1.5, v.value.d[1] = -2, v.value.d[2] = 1e300;
        EXPECT_EQ(write(f, v), 0u);
        // Closing adds the end record, so five writes give a file from which readAll collects six
        // records.
        EXPECT_EQ(close(f), 0u);
        return f;
    }
    // Reads every record to the end; the first failing status, or 0.
    RtStatus readAll(MemFile &f, std::vector<RtObjectRecord> *out = nullptr) {
        RtStatus status = open(f, RI_OBJECT_OPEN_READ);
        if (status != 0) return status;
        // A damaged file may have lost its end record, so the loop is bounded. The hundred rounds
        // are far more than the six records that smallFile holds.
        for (int guard = 0; guard < 100; guard++) {
            RtObjectRecord r{};
            status = read(f, r);
            if (RI_STATUS_FAILED(status)) break;
            // Strings and objects read by reference are allocated by the reader. Without an out
            // vector they are freed here; with one, the pointers go to the caller in the records
            // and the caller must free them.
            if (r.type == RI_DOT_STRING || (r.byReference && r.value.ptr)) {
                if (!out) RiDeallocate(r.value.ptr);
            }
            if (out) out->push_back(r);
            if (r.type == RI_DOT_END) break;
        }
        // The status of the close is dropped on purpose of the return value: the caller gets the
        // status of the last read, even if closing a damaged stream fails as well.
        close(f);
        return status;
    }
};

// ---- Module face ---------------------------------------------------------------------

TEST_F(ObjectTest, ModuleAnswersItsQueries) {
    // One RtData is reused for all the queries; each answer arrives in the union member that fits
    // it, so the member read must match the query. The module number 112 is 0x70, the same as the
    // leading byte of the control ids used below, such as 0x700004.
    RtData a{};
    RiEntryObject(RI_QUERY_MODULE_ID, &a);
    EXPECT_EQ(a.u.n32, 112u);
    RiEntryObject(RI_QUERY_NAME, &a);
    EXPECT_STREQ(a.u.str, "riobject");
    RiEntryObject(RI_QUERY_INTERFACE_VERSION, &a);
    EXPECT_EQ(a.u.i32, 8);
    RiEntryObject(RI_QUERY_BANNER, &a);
    EXPECT_STREQ(a.u.str, RI_KERNEL_BANNER);
    RiEntryObject(RI_QUERY_VERSION, &a);
    EXPECT_EQ(a.u.n32, RI_KERNEL_VERSION);
    EXPECT_EQ(RiModuleIsInitialised(112, 0), 0u);
}

TEST_F(ObjectTest, CallBackTableAndItsSetRules) {
    // Two ids may lead to the same function: 0x700004 and 0x70040C both answer RiDataObjectWrite.
    EXPECT_EQ(RiCallBackGet(0x700004u), (RtFunc)RiDataObjectWrite);
    EXPECT_EQ(RiCallBackGet(0x70040Cu), (RtFunc)RiDataObjectWrite);
    EXPECT_EQ(RiCallBackGet(0x700005u), (RtFunc)RiDataObjectRead);
    EXPECT_EQ(RiCallBackGet(0x70000Eu), (RtFunc)RiDataObjectCompress);
    // The low ids form an unbroken range with an entry for each, while the ids from 0x700400 up
    // have gaps, so those are listed one by one.
    for (RtControlId id = 0x700004u; id <= 0x70001Bu; id++) EXPECT_NE(RiCallBackGet(id), nullptr) << std::hex << id;
    for (RtControlId id : {0x700400u, 0x700401u, 0x700402u, 0x700403u, 0x70040Au, 0x70040Eu, 0x70040Fu, 0x700410u,
                           0x700413u, 0x700415u, 0x700416u, 0x700417u, 0x700418u, 0x700419u, 0x70041Cu, 0x70041Du})
        EXPECT_NE(RiCallBackGet(id), nullptr) << std::hex << id;
    EXPECT_EQ(RiCallBackGet(0x70041Eu), nullptr);

    // A refused set must leave the table as it was, so the entry is fetched again afterwards and
    // still has to be the write function.
    EXPECT_EQ(RiCallBackSet(0x700004u, (RtFunc)RiDataObjectRead), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiCallBackGet(0x700004u), (RtFunc)RiDataObjectWrite);
    // This id can be fetched, as the loop above shows, but it cannot be set. The answer here is 2,
    // not RI_ERR_BAD_ARG as for the write entry.
    EXPECT_EQ(RiCallBackSet(0x70001Bu, (RtFunc)RiDataObjectRead), 2u);
    EXPECT_EQ(RiCallBackSet(0x999999u & 0x70FFFFu, (RtFunc)RiDataObjectRead), 2u);
}

TEST_F(ObjectTest, ControlsKeepTheirDefaultsAndValues) {
    struct Case {
        RtControlId id;
        RtType type;
        double value;
    } cases[] = {{0x700002u, RI_TYPE_NAT32, 6}, {0x700004u, RI_TYPE_ENUM, 3},  {0x700005u, RI_TYPE_ENUM, 1},
                 {0x700006u, RI_TYPE_FLOAT, 0.000244140625}, {0x700007u, RI_TYPE_NAT32, 16},
                 {0x700008u, RI_TYPE_BOOLEAN, 0}, {0x700009u, RI_TYPE_BOOLEAN, 0}, {0x70000Au, RI_TYPE_BITFIELD, 0}};
    // Controls and callbacks are numbered apart: 0x700004 is the write function in the callback
    // table, yet as a control it is an enum with the value 3.
    for (const Case &c : cases) {
        RtData v{};
        ASSERT_EQ(RiControlGet(c.id, &v), 0u) << std::hex << c.id;
        EXPECT_EQ(v.type, c.type);
        // Float controls answer in the double member, the others in the 32-bit one. Comparing
        // doubles with equality is exact here: the small integers fit, and 0.000244140625 is
        // 1/4096, a power of two.
        EXPECT_EQ(c.type == RI_TYPE_FLOAT ? v.u.d : (double)v.u.n32, c.value) << std::hex << c.id;
    }
    RtData list{};
    ASSERT_EQ(RiControlGet(0x700001u, &list), 0u);
    const RtNat32 *ids = (const RtNat32 *)list.u.ptr;
    // The answer is a bare pointer with no length beside it; the test compares the first six ids,
    // and their order counts.
    EXPECT_EQ(std::vector<RtNat32>(ids, ids + 6), (std::vector<RtNat32>{266, 258, 1025, 1030, 262, 1034}));

    RtData on = makeNat32(1, RI_TYPE_BOOLEAN);
    EXPECT_EQ(RiControlSet(0x700009u, &on), 0x100u); // no "unknown" colour prototype
    RtData got{};
    // The failed set must not leave the control half changed, so it still reads 0. Switching it
    // off succeeds even without the prototype that switching it on asks for.
    RiControlGet(0x700009u, &got);
    EXPECT_EQ(got.u.n32, 0u);
    RtData off = makeNat32(0, RI_TYPE_BOOLEAN);
    EXPECT_EQ(RiControlSet(0x700009u, &off), 0u);
    RtData dummy{};
    EXPECT_EQ(RiControlGet(0x700003u, &dummy), 2u);
}

TEST_F(ObjectTest, PeekAndReadSpecificLeaveTheRecordInPlace) {
    MemFile f = smallFile();
    ASSERT_EQ(open(f, RI_OBJECT_OPEN_READ), 0u);
    auto next = fetch<RtObjectNextTypeFunc>(RI_CALLBACK_OBJ_NEXT_TYPE);
    auto specific = fetch<RtObjectReadSpecificFunc>(RI_CALLBACK_OBJ_READ_SPECIFIC);
    // Starts at 99 so that a peek which succeeds without storing a type would be noticed.
    RtNat32 type = 99;
    ASSERT_EQ(next(&f, &type), 0u);
    EXPECT_EQ(type, RI_DOT_INT32);
    RtObjectRecord r{};
    // Asking for the wrong type answers 2 and consumes nothing: the next call asks for an integer
    // and still gets the first record, the value 7.
    EXPECT_EQ(specific(&f, RI_DOT_STRING, &r), 2u);
    ASSERT_EQ(specific(&f, RI_DOT_INT32, &r), 0u); // checksum still good after the peek
    EXPECT_EQ(intOf(r), 7);
    EXPECT_EQ(close(f), 0u); // the rest is passed over
}

TEST_F(ObjectTest, StdioFilesThroughTheDefaultTransport) {
    // Setting both byte callbacks to null brings back the module's own transport, for which the
    // handle is a FILE pointer instead of a MemFile.
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_OBJ_WRITE_BYTES, nullptr), 0u);
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_OBJ_READ_BYTES, nullptr), 0u);
    FILE *file = tmpfile();
    ASSERT_NE(file, nullptr);
    auto openF = fetch<RtObjectOpenFunc>(RI_CALLBACK_OBJ_OPEN);
    auto closeF = fetch<RtObjectCloseFunc>(RI_CALLBACK_OBJ_CLOSE);
    ASSERT_EQ(openF(file, RI_OBJECT_OPEN_WRITE), 0u);
    RtObjectRecord r = intRecord(42);
    ASSERT_EQ(fetch<RtObjectRecordWriteFunc>(RI_CALLBACK_OBJ_RECORD_WRITE)(file, &r), 0u);
    ASSERT_EQ(closeF(file), 0u);
    // Text placed right after the stream shows where closing leaves the file. If the close read
    // too far or stopped short of the end record, the four bytes read below would not be "tail".
    fputs("tail", file);
    rewind(file);
    ASSERT_EQ(openF(file, RI_OBJECT_OPEN_READ), 0u);
    ASSERT_EQ(closeF(file), 0u); // skips the unread record and the end record
    char tail[5] = {};
    EXPECT_EQ(fread(tail, 1, 4, file), 4u);
    EXPECT_STREQ(tail, "tail");
    fclose(file);
}

// ---- Header ------------------------------------------------------------------------------

TEST_F(ObjectTest, HeaderIsPlainAndTheRestPermuted) {
    std::vector<RtNat32> hookSeeds;
    // The hook has to convert to a plain function pointer, so the lambda cannot capture anything.
    // It reaches the local vector through this static pointer, which is set anew on each run.
    static std::vector<RtNat32> *seen;
    seen = &hookSeeds;
    RtObjectSeedHookFunc hook = [](RtNat32 h1, RtNat32 *seeds) -> RtStatus {
        EXPECT_EQ(h1, 3u);
        seen->assign(seeds, seeds + 256);
        return 0;
    };
    // The hook must be in place before the file is written, since the seeds are passed to it while
    // the header is being made.
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_OBJ_SEED_HOOK, (RtFunc)hook), 0u);
    MemFile f = smallFile();
    // The header is four words, 16 bytes, then 256 seed words, 1024 bytes, which ends at 1040. The
    // next four bytes are the type count, giving 1044.
    ASSERT_GT(f.data.size(), 1044u);
    EXPECT_EQ(memcmp(f.data.data(), "RiOb", 4), 0);
    EXPECT_EQ(be32(&f.data[4]), 3u);
    EXPECT_EQ(be32(&f.data[8]), 1u);
    EXPECT_EQ(be32(&f.data[12]), 1u);
    ASSERT_EQ(hookSeeds.size(), 256u);
    for (int i = 0; i < 256; i++) ASSERT_EQ(be32(&f.data[16 + 4 * i]), hookSeeds[i]);

    unsigned char w[256], r[256];
    // The seeds stand unpermuted in the file, so a reader can rebuild the same pair of tables from
    // them. r must undo w for each byte value, or the rest could not be read.
    riObjBuildTables(hookSeeds.data(), w, r);
    for (int b = 0; b < 256; b++) ASSERT_EQ(r[w[b]], b);
    // From byte 1040 on each stored byte is permuted; the same read table is used at every
    // position, so the whole remainder can be undone in one pass.
    std::vector<unsigned char> plain(f.data.begin() + 1040, f.data.end());
    for (auto &c : plain) c = r[c];
    RtNat32 n = be32(&plain[0]);
    EXPECT_GE(n, 23u); // 1 to 21, 25 and the array
    // Room for the count word, n entries of three words each and at least one more word, the tag
    // of the first record. This must hold before the entries are indexed below.
    ASSERT_GE(plain.size(), 4 + 12 * n + 4);
    // The table lists every built-in type with its version (1; the shader
    // and material values 30 and 31 have 2, views 32 and images 37 have 3)
    // and its size.
    std::vector<std::pair<RtNat32, RtNat32>> table;
    for (RtNat32 i = 0; i < n; i++) {
        const RtNat32 id = be32(&plain[4 + 12 * i]);
        EXPECT_EQ(be32(&plain[4 + 12 * i + 4]), id == 30 || id == 31 ? 2u : id == 32 || id == 37 ? 3u : 1u) << id;
        table.emplace_back(be32(&plain[4 + 12 * i]), be32(&plain[4 + 12 * i + 8]));
    }
    // Answers -1 for a type that is not listed, to tell it from size 0, which the table gives to
    // types 6 and 25 and to the array.
    auto sizeOf = [&](RtNat32 id) {
        for (auto &e : table)
            if (e.first == id) return (int)e.second;
        return -1;
    };
    EXPECT_EQ(sizeOf(1), 4);
    EXPECT_EQ(sizeOf(4), 8);
    EXPECT_EQ(sizeOf(6), 0);
    EXPECT_EQ(sizeOf(9), 4);
    EXPECT_EQ(sizeOf(13), 48);
    EXPECT_EQ(sizeOf(19), 128);
    EXPECT_EQ(sizeOf(25), 0);
    EXPECT_EQ(sizeOf(0x800000), 0);
    // First record: tag 1, the value 7, then the checksum over the permuted bytes.
    const unsigned char *rec = &plain[4 + 12 * n];
    EXPECT_EQ(be32(rec), 1u);
    EXPECT_EQ(be32(rec + 4), 7u);
    const unsigned char *raw = &f.data[1040 + 4 + 12 * n];
    // The sum runs over the eight stored bytes of tag and value, still permuted, and so uses raw
    // rather than rec. The checksum word itself is permuted too and is therefore compared in its
    // plain form. With eight bytes the shift stays below 24 and needs no wrapping.
    RtNat32 sum = 13;
    for (int i = 0; i < 8; i++) sum += (RtNat32)raw[i] << i;
    EXPECT_EQ(be32(rec + 8), sum);
    // The hook writes through a pointer to a vector that dies with this test, so it must not stay
    // installed.
    RiCallBackSet(RI_CALLBACK_OBJ_SEED_HOOK, nullptr);
}

TEST_F(ObjectTest, SmallFileReadsBack) {
    MemFile f = smallFile();
    std::vector<RtObjectRecord> records;
    ASSERT_EQ(readAll(f, &records), 0u);
    // The five values written and the end record, which readAll keeps as well.
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(intOf(records[0]), 7);
    EXPECT_EQ(intOf(records[1]), -1);
    EXPECT_EQ(intOf(records[2]), 1 << 30);
    EXPECT_EQ(records[3].type, RI_DOT_STRING);
    EXPECT_STREQ((const char *)records[3].value.ptr, "hello");
    RiDeallocate(records[3].value.ptr);
    EXPECT_EQ(records[4].type, RI_DOT_VECTOR);
    EXPECT_EQ(records[4].value.d[2], 1e300);
    EXPECT_EQ(records[5].type, RI_DOT_END);
    EXPECT_EQ(readStatus(f), 2u); // no stream any more
}

TEST_F(ObjectTest, HostileHeadersAreRefused) {
    MemFile good = smallFile();
    struct Case {
        const char *what;
        // Offset 1040 is the type count. At 1044 the first table entry starts with its id, so 1048
        // is that entry's version. The new magic word differs from "RiOb" in its last letter only.
        size_t offset;
        RtNat32 word; // replaces the plain word at offset
    } cases[] = {{"magic", 0, 0x52694F63u}, {"type count", 1040, 1000}, {"type version", 1048, 1000}};
    std::vector<unsigned char> w(256), r(256);
    std::vector<RtNat32> seeds(256);
    for (int i = 0; i < 256; i++) seeds[i] = be32(&good.data[16 + 4 * i]);
    riObjBuildTables(seeds.data(), w.data(), r.data());
    for (const Case &c : cases) {
        MemFile f = good;
        unsigned char b[4] = {(unsigned char)(c.word >> 24), (unsigned char)(c.word >> 16), (unsigned char)(c.word >> 8),
                              (unsigned char)c.word};
        // The replacement has to be stored the way the reader expects it: plain in the first 1040
        // bytes, through the write table after them. Otherwise the reader would see some other
        // word and the case would not test the one intended.
        for (int i = 0; i < 4; i++) f.data[c.offset + i] = c.offset >= 1040 ? w[b[i]] : b[i];
        // Cleared for each case, so that 1307 has to come from this open and not from the one
        // before.
        capturedDiagnostics().clear();
        EXPECT_EQ(open(f, RI_OBJECT_OPEN_READ), 2u) << c.what;
        EXPECT_TRUE(sawDiagnostic(1307)) << c.what;
    }
}

TEST_F(ObjectTest, UnscrambledFileWithFourByteDoubles) {
    // Written by hand: scrambling flag 0, type 4 of size 4, one type-4 record.
    std::vector<unsigned char> d = {'R', 'i', 'O', 'b'};
    putBe32(d, 3), putBe32(d, 1), putBe32(d, 0);
    // The 256 seed words are present even with scrambling off; the type count comes after them at
    // its usual place.
    for (int i = 0; i < 256; i++) putBe32(d, (RtNat32)i * 2654435761u);
    putBe32(d, 2);
    // Each entry is id, version and size. The file gives type 4 a size of 4, where this module's
    // own table says 8, and this is what tells the reader to take a four-byte body.
    putBe32(d, 4), putBe32(d, 1), putBe32(d, 4);
    putBe32(d, 9), putBe32(d, 1), putBe32(d, 4);
    // The checksum covers the record alone, so its start is noted after the header: eight bytes,
    // the tag and the float.
    size_t start = d.size();
    putBe32(d, 4);
    // 0.15625 is 5/32 and exact in both float and double, so the widened value can be compared
    // with equality.
    float f = 0.15625f;
    RtNat32 bits;
    memcpy(&bits, &f, 4);
    putBe32(d, bits);
    RtNat32 sum = riObjChecksumOf(&d[start], d.size() - start);
    putBe32(d, sum);
    MemFile file;
    file.data = d;
    ASSERT_EQ(open(file, RI_OBJECT_OPEN_READ), 0u);
    RtObjectRecord rec{};
    ASSERT_EQ(read(file, rec), 0u);
    EXPECT_EQ(rec.type, RI_DOT_FLOAT);
    EXPECT_EQ(rec.value.d[0], 0.15625);
    EXPECT_EQ(close(file), 2u); // no end record: the skip runs out of bytes
}

// ---- Values through memory streams ------------------------------------------------------------


TEST_F(ObjectTest, ScalarsAndGroupsRoundTrip) {
    struct Case {
        RtNat32 type;
        size_t size;
        // In the group types each member has a tag of its own. Type 10 holds three doubles: 4 for
        // its tag, 3 times 12, and 4 for the checksum make 44. Type 9 holds one four-byte member:
        // 4 + 8 + 4 = 16. Plain scalars have just the outer tag, so type 4 takes 4 + 8 + 4 = 16.
        size_t encoded; // bytes of the record: tag, body, checksum
    } cases[] = {{1, 4, 12},   {2, 4, 12},   {3, 4, 12},   {4, 8, 16},   {5, 8, 16},   {8, 4, 12},
                 {9, 4, 16},   {10, 24, 44}, {11, 24, 44}, {12, 24, 44}, {13, 48, 80}, {14, 24, 44},
                 {15, 24, 44}, {16, 16, 32}, {17, 32, 56}, {18, 32, 56}, {19, 128, 200}, {20, 32, 56},
                 {21, 32, 56}};
    for (const Case &c : cases) {
        // Sixteen doubles are enough for the largest value, type 19 with its 128 bytes. Smaller
        // types use the leading bytes of the same buffer, so only c.size bytes are compared after
        // reading.
        std::vector<double> in(16);
        for (int i = 0; i < 16; i++) in[i] = (i + 1) * -1.25e-3 + c.type;
        Memory m;
        ASSERT_EQ(RiDataObjectWrite(c.type, in.data(), m.out), 0u) << c.type;
        EXPECT_EQ(m.out->cursor, c.encoded) << c.type;
        EXPECT_EQ(be32(m.out->buffer), c.type);
        std::vector<double> out(16, 0.0);
        ASSERT_EQ(RiDataObjectRead(c.type, out.data(), m.reader()), 0u) << c.type;
        EXPECT_EQ(memcmp(in.data(), out.data(), c.size), 0) << c.type;
        // The reader must end exactly at the end of the bytes, which shows that it consumed as
        // much as the writer produced.
        EXPECT_EQ(m.in->cursor, m.in->capacity);
    }
}

TEST_F(ObjectTest, StringsAndWideStrings) {
    struct Case {
        const char *text;
        // The first word counts the characters with the terminator, which keeps null and empty
        // apart: null has count 0 and no bytes, "" has count 1 and a single zero byte.
        std::vector<unsigned char> body; // after tag and length word
    } cases[] = {{nullptr, {0, 0, 0, 0}}, {"", {0, 0, 0, 1, 0}}, {"ab", {0, 0, 0, 3, 'a', 'b', 0}}};
    for (const Case &c : cases) {
        Memory m;
        ASSERT_EQ(RiDataObjectWrite(RI_DOT_STRING, (void *)c.text, m.out), 0u);
        auto b = m.bytes();
        EXPECT_EQ(std::vector<unsigned char>(b.begin() + 8, b.end() - 4), c.body);
        EXPECT_EQ(be32(&b[4]), c.body.size()); // length word: body bytes
        // Starts as an invalid non-null pointer, so the null case passes only if the reader really
        // stores a null.
        char *back = (char *)0x1;
        ASSERT_EQ(RiDataObjectRead(RI_DOT_STRING, &back, m.reader()), 0u);
        if (c.text) EXPECT_STREQ(back, c.text);
        else EXPECT_EQ(back, nullptr);
        RiDeallocate(back);
    }
    // The count of a wide string is in bytes, not units: three units with the terminator give 6.
    // Each unit is stored high byte first, so 0x20AC becomes 20 AC whatever the host's order.
    RtNat16 wide[] = {0x0041, 0x20AC, 0};
    Memory m;
    ASSERT_EQ(RiDataObjectWrite(RI_DOT_WSTRING, wide, m.out), 0u);
    auto b = m.bytes();
    EXPECT_EQ(std::vector<unsigned char>(b.begin() + 8, b.end() - 4),
              (std::vector<unsigned char>{0, 0, 0, 6, 0x00, 0x41, 0x20, 0xAC, 0, 0}));
    RtNat16 *back = nullptr;
    ASSERT_EQ(RiDataObjectRead(RI_DOT_WSTRING, &back, m.reader()), 0u);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back[0], 0x41);
    EXPECT_EQ(back[1], 0x20AC);
    EXPECT_EQ(back[2], 0);
    RiDeallocate(back);
}

TEST_F(ObjectTest, TypedValuesRoundTrip) {
    std::vector<RtData> cases;
    cases.push_back(makeInt32(-5));
    cases.push_back(makeNat32(0xFFFFFFFFu));
    cases.push_back(makeNat32(4, RI_TYPE_ENUM));
    cases.push_back(makeNat32(1, RI_TYPE_BOOLEAN));
    cases.push_back(makeNat32(0xF0F0u, RI_TYPE_BITFIELD));
    cases.push_back(makeDouble(0.1, RI_TYPE_FLOAT));
    cases.push_back(makeDouble(-1e-300));
    cases.push_back(makeString("text"));
    cases.push_back(makeString(nullptr));
    cases.push_back(makePointer((void *)(uintptr_t)RI_DOT_MATRIX)); // a type mark
    RtData nul{};
    cases.push_back(nul);
    for (RtType t : {RI_TYPE_COLOUR, RI_TYPE_VECTOR, RI_TYPE_POINT, RI_TYPE_BOUNDS}) {
        RtData d{};
        d.type = t;
        for (int i = 0; i < 6; i++) d.u.dv[i] = i * 0.5 - 1;
        // These three types carry three doubles, bounds six. The whole union is compared below
        // against a value read into zeroed memory, so the unused half has to be zero here too.
        if (t != RI_TYPE_BOUNDS) d.u.dv[3] = d.u.dv[4] = d.u.dv[5] = 0;
        cases.push_back(d);
    }
    for (const RtData &d : cases) {
        Memory m;
        ASSERT_EQ(RiDataObjectWrite(RI_DOT_DATA, (void *)&d, m.out), 0u) << d.type;
        RtData back{};
        ASSERT_EQ(RiDataObjectRead(RI_DOT_DATA, &back, m.reader()), 0u) << d.type;
        EXPECT_EQ(back.type, d.type);
        if (d.type == RI_TYPE_STRING) {
            if (d.u.str) EXPECT_STREQ(back.u.str, d.u.str);
            else EXPECT_EQ(back.u.str, nullptr);
            RiDeallocate(back.u.str);
        } else {
            EXPECT_EQ(memcmp(&back.u, &d.u, sizeof d.u), 0) << d.type;
        }
    }
    // A function value writes only its type and reads back untouched.
    RtData func{};
    func.type = RI_TYPE_FUNC;
    func.u.func = (RtFunc)RiDataObjectWrite;
    Memory m;
    ASSERT_EQ(RiDataObjectWrite(RI_DOT_DATA, &func, m.out), 0u);
    // Tag, length word, RtType and checksum, with nothing for the function itself.
    EXPECT_EQ(m.out->cursor, 4u + 4u + 4u + 4u);
    RtData back{};
    // Preset to a different function from the one written, so the check below can tell an
    // untouched member from one that was overwritten.
    back.u.func = (RtFunc)RiDataObjectRead;
    ASSERT_EQ(RiDataObjectRead(RI_DOT_DATA, &back, m.reader()), 0u);
    EXPECT_EQ(back.type, RI_TYPE_FUNC);
    EXPECT_EQ(back.u.func, (RtFunc)RiDataObjectRead);
    // An address is never written, nor read back as one.
    RtData address = makePointer(&back);
    Memory m2;
    ASSERT_EQ(RiDataObjectWrite(RI_DOT_DATA, &address, m2.out), 0u);
    RtData got{};
    ASSERT_EQ(RiDataObjectRead(RI_DOT_DATA, &got, m2.reader()), 0u);
    EXPECT_EQ(be32(m2.out->buffer + 12), 0u);
    EXPECT_EQ(got.u.ptr, nullptr);
}

TEST_F(ObjectTest, ArraysRoundTripAndCheckTheirElementType) {
    double values[] = {1, 2.5, -3};
    RtDataObjectArray a{3, RI_DOT_DOUBLE, values};
    Memory m;
    ASSERT_EQ(RiDataObjectWrite(RI_DOT_ARRAY, &a, m.out), 0u);
    RtDataObjectArray back{};
    ASSERT_EQ(RiDataObjectRead(RI_DOT_ARRAY, &back, m.reader()), 0u);
    EXPECT_EQ(back.count, 3u);
    EXPECT_EQ(back.elementType, RI_DOT_DOUBLE);
    EXPECT_EQ(memcmp(back.elements, values, sizeof values), 0);
    // Frees the block of elements and clears the pointer in the array, which lets the same
    // variable be used again below.
    EXPECT_EQ(RiDataObjectDeallocateArray(&back), 0u);
    EXPECT_EQ(back.elements, nullptr);
    // Asking for an array of another element type fails.
    EXPECT_EQ(RiDataObjectRead(RI_DOT_ARRAY | RI_DOT_INT32, &back, m.reader()) & 2u, 2u);
    EXPECT_EQ(RiDataObjectRead(RI_DOT_ARRAY | RI_DOT_DOUBLE, &back, m.reader()), 0u);
    RiDataObjectDeallocateArray(&back);

    RtDataObjectArray empty{0, RI_DOT_INT32, nullptr};
    Memory e;
    ASSERT_EQ(RiDataObjectWrite(RI_DOT_ARRAY, &empty, e.out), 0u);
    // An invalid pointer to begin with: reading an empty array has to store null itself.
    back.elements = (void *)0x1;
    ASSERT_EQ(RiDataObjectRead(RI_DOT_ARRAY, &back, e.reader()), 0u);
    EXPECT_EQ(back.count, 0u);
    EXPECT_EQ(back.elements, nullptr);

    const char *texts[] = {"one", nullptr, "three"};
    RtDataObjectArray strings{3, RI_DOT_STRING | RI_DOT_BY_REFERENCE, texts};
    Memory s;
    ASSERT_EQ(RiDataObjectWrite(RI_DOT_ARRAY, &strings, s.out), 0u);
    ASSERT_EQ(RiDataObjectRead(RI_DOT_ARRAY, &back, s.reader()), 0u);
    char **got = (char **)back.elements;
    EXPECT_STREQ(got[0], "one");
    EXPECT_EQ(got[1], nullptr);
    EXPECT_STREQ(got[2], "three");
    // Freeing the array releases the block of pointers but not what they point to. The strings
    // therefore go first, while the pointers can still be read; the null element needs nothing.
    RiDeallocate(got[0]);
    RiDeallocate(got[2]);
    RiDataObjectDeallocateArray(&back);
}

TEST_F(ObjectTest, SharedObjectsAreWrittenOnceAndReadAsOne) {
    double p[3] = {1, 2, 3}, q[3] = {4, 5, 6};
    void *elements[] = {p, p, q, nullptr, q};
    RtDataObjectArray a{5, RI_DOT_VECTOR | RI_DOT_BY_REFERENCE, elements};
    Memory m;
    ASSERT_EQ(RiDataObjectWrite(RI_DOT_ARRAY, &a, m.out), 0u);
    auto b = m.bytes();
    // tag, length, element type, count, then identity 2 and p's 36 body bytes,
    // the single word 2, identity 3 and q, the word 1 for null, the word 3.
    ASSERT_EQ(b.size(), 4u * 4 + (4 + 36) + 4 + (4 + 36) + 4 + 4 + 4);
    EXPECT_EQ(be32(&b[16]), 2u);
    EXPECT_EQ(be32(&b[56]), 2u);
    EXPECT_EQ(be32(&b[60]), 3u);
    EXPECT_EQ(be32(&b[100]), 1u);
    EXPECT_EQ(be32(&b[104]), 3u);
    RtDataObjectArray back{};
    ASSERT_EQ(RiDataObjectRead(RI_DOT_ARRAY, &back, m.reader()), 0u);
    void **got = (void **)back.elements;
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(got[2], got[4]);
    EXPECT_NE(got[0], got[2]);
    EXPECT_EQ(got[3], nullptr);
    EXPECT_EQ(memcmp(got[0], p, sizeof p), 0);
    EXPECT_EQ(memcmp(got[2], q, sizeof q), 0);
    // Reading a repeated identity leaves a mark on the type, by which a caller can learn that
    // pointers may be shared and must not be freed twice.
    EXPECT_NE(RiObjectGetFlags(RI_DOT_VECTOR) & RI_DOT_FLAG_WAS_SHARED, 0u);
    // Two frees for four pointers: got[1] is the same object as got[0], and got[4] the same as
    // got[2].
    RiDeallocate(got[0]);
    RiDeallocate(got[2]);
    RiDataObjectDeallocateArray(&back);
}

TEST_F(ObjectTest, WithoutIdentitiesEveryReferenceIsWrittenInFull) {
    RtData on = makeNat32(1, RI_TYPE_BOOLEAN);
    ASSERT_EQ(RiControlSet(RI_CONTROL_OBJ_NO_IDENTITY, &on), 0u);
    double p[3] = {7, 8, 9};
    void *elements[] = {p, p};
    RtDataObjectArray a{2, RI_DOT_VECTOR | RI_DOT_BY_REFERENCE, elements};
    Memory m;
    ASSERT_EQ(RiDataObjectWrite(RI_DOT_ARRAY, &a, m.out), 0u);
    auto b = m.bytes();
    // With the control on, the word 0xFFFFFFFF stands where an identity would be and a full body
    // follows each time. The first body takes 36 bytes, so the second marker is at 16 + 4 + 36 =
    // 56.
    EXPECT_EQ(be32(&b[16]), 0xFFFFFFFFu);
    EXPECT_EQ(be32(&b[56]), 0xFFFFFFFFu);
    RtDataObjectArray back{};
    ASSERT_EQ(RiDataObjectRead(RI_DOT_ARRAY, &back, m.reader()), 0u);
    void **got = (void **)back.elements;
    EXPECT_NE(got[0], got[1]);
    EXPECT_EQ(memcmp(got[1], p, sizeof p), 0);
    // Sharing is lost in this mode: the reader makes two separate objects, and each must be freed.
    RiDeallocate(got[0]);
    RiDeallocate(got[1]);
    RiDataObjectDeallocateArray(&back);
}

// A chain of shared nodes far deeper than the deferral limit.
struct Node {
    Node *next;
    RtInt32 value;
};

constexpr RtNat32 NODE = 0x700100u;

// Declares the deferrable node type: fields {next: NODE by reference, value: type 1}.
ObjType *declareNodeType() {
    const RtNat32 fieldTypes[] = {NODE | RI_DOT_BY_REFERENCE, RI_DOT_INT32};
    const RtNat32 repeats[] = {1, 1};
    const RtNat32 offsets[] = {offsetof(Node, next), offsetof(Node, value)};
    // The node type refers to itself: declare it with the value field only,
    // then add the link once the type exists.
    ObjType *t = nullptr;
    // The arrays are passed from their second entry on with a count of 1, so just the value field
    // is declared at first.
    EXPECT_EQ(riObjTypeDeclare(NODE, sizeof(Node), 1, 1, &fieldTypes[1], &repeats[1], &offsets[1], nullptr, nullptr, &t),
              0u);
    if (!t) return nullptr;
    ObjField *fields = (ObjField *)RiReallocate(t->fields, 2 * sizeof(ObjField));
    if (!fields) return nullptr;
    // The value field moves to the second slot so that the link is written first. The byte test
    // for postponed objects depends on this order. The new first field points back to t as its own
    // type.
    fields[1] = fields[0];
    fields[0] = ObjField{fieldTypes[0], 1, (RtNat32)offsets[0], 0, t};
    t->fields = fields;
    t->fieldCount = 2;
    // Both sizes are set together with the second field, so that they cover the whole node
    // including the link.
    t->size = t->objectSize = sizeof(Node);
    EXPECT_EQ(RiObjectSetFlags(NODE, RI_DOT_FLAG_DEFERRABLE), 0u);
    return t;
}

TEST_F(ObjectTest, DeepChainsOfDeferrableObjectsRoundTrip) {
    ObjType *t = declareNodeType();
    ASSERT_NE(t, nullptr);

    std::vector<Node> chain(300);
    // The vector already has its full size, so the addresses taken here stay valid. The last node
    // gets a null link.
    for (size_t i = 0; i < chain.size(); i++) chain[i] = {i + 1 < chain.size() ? &chain[i + 1] : nullptr, (RtInt32)i};
    Node *head = &chain[0];
    Memory m;
    ASSERT_EQ(RiDataObjectWrite(NODE | RI_DOT_BY_REFERENCE, &head, m.out), 0u);
    // Both counters must be back at 0 once the outermost object is done. Anything left over would
    // mean a node was postponed and not written, or would upset the next write of this type.
    EXPECT_EQ(t->depth, 0u);
    EXPECT_EQ(t->deferredCount, 0u);
    Node *back = nullptr;
    ASSERT_EQ(RiDataObjectRead(NODE | RI_DOT_BY_REFERENCE, &back, m.reader()), 0u);
    EXPECT_EQ(t->deferredCount, 0u);
    size_t n = 0;
    for (Node *p = back; p; n++) {
        EXPECT_EQ(p->value, (RtInt32)n);
        // The link is fetched before the node is freed. The break below bounds the walk if the
        // chain comes back longer than it was written.
        Node *next = p->next;
        RiDeallocate(p);
        p = next;
        if (n > chain.size()) break;
    }
    EXPECT_EQ(n, chain.size());
}

// ---- Envelopes ----------------------------------------------------------------------------------

TEST_F(ObjectTest, CompressedEnvelopeInflatesWithZlib) {
    std::vector<double> values(2000);
    // The seventeen repeating values make the data very regular, so that the check for less than a
    // tenth of the plain length holds with room to spare.
    for (size_t i = 0; i < values.size(); i++) values[i] = (double)(i % 17);
    RtDataObjectArray a{(RtNat32)values.size(), RI_DOT_DOUBLE, values.data()};
    Memory plain, packed;
    ASSERT_EQ(RiDataObjectWrite(RI_DOT_ARRAY, &a, plain.out), 0u);
    ASSERT_EQ(RiDataObjectWrite(RI_DOT_ARRAY | RI_DOT_COMPRESSED, &a, packed.out), 0u);
    auto p = plain.bytes(), z = packed.bytes();
    // The envelope holds the value without its tag: length word and body.
    std::vector<unsigned char> expected(p.begin() + 4, p.end() - 4);
    EXPECT_EQ(be32(&z[0]), RI_DOT_ARRAY | RI_DOT_COMPRESSED);
    RtNat32 packedLength = be32(&z[4]), plainLength = be32(&z[8]);
    EXPECT_EQ(plainLength, expected.size());
    // Three words come before the deflated bytes: the tag with its compressed mark, the packed
    // length and the plain length. The checksum follows them.
    ASSERT_EQ(z.size(), 12u + packedLength + 4);
    EXPECT_LT(packedLength, plainLength / 10);
    std::vector<unsigned char> inflated(plainLength);
    uLongf size = plainLength;
    ASSERT_EQ(uncompress(inflated.data(), &size, &z[12], packedLength), Z_OK);
    EXPECT_EQ(inflated, expected);

    RtDataObjectArray back{};
    // The caller asks for a plain array; the reader finds the compressed mark in the tag and
    // inflates the value on its own.
    ASSERT_EQ(RiDataObjectRead(RI_DOT_ARRAY, &back, packed.reader()), 0u);
    ASSERT_EQ(back.count, values.size());
    EXPECT_EQ(memcmp(back.elements, values.data(), values.size() * 8), 0);
    RiDataObjectDeallocateArray(&back);

    // A stated inflated size that the data cannot reach, or a lie about it.
    for (RtNat32 lie : {0xFFFFFFF0u, plainLength + 1, plainLength - 1}) {
        auto bad = z;
        // Bytes 8 to 11 are the stated plain length. The three lies are a huge size, one byte too
        // many and one too few; each has to be reported as 1308, not merely fail.
        bad[8] = (unsigned char)(lie >> 24), bad[9] = (unsigned char)(lie >> 16);
        bad[10] = (unsigned char)(lie >> 8), bad[11] = (unsigned char)lie;
        RtObjectStream *in = riObjSubStreamCreate(bad.data(), bad.size(), nullptr, 0);
        capturedDiagnostics().clear();
        EXPECT_EQ(RiDataObjectRead(RI_DOT_ARRAY, &back, in) & 2u, 2u) << lie;
        EXPECT_TRUE(sawDiagnostic(1308)) << lie;
        riObjSubStreamRelease(in, 0, nullptr);
    }
}

// ---- Exact bytes ----------------------------------------------------------------------------------
// Expected streams built by hand from the format's rules: every word most
// significant byte first; a record is its value then a checksum that starts at
// 13 and adds each stored byte shifted left by (its index in the record mod
// 24); with scrambling on every stored byte, checksum included, is the write
// table's entry for the plain byte.

RtNat32 recordChecksum(const std::vector<unsigned char> &stored) {
    // The bytes 00 00 00 01 give 13 + (1 << 3) = 21. At index 24 the shift starts again from 0, so
    // the largest is 23 and a byte never loses bits from a 32-bit word; the sum itself may wrap.
    RtNat32 sum = 13;
    for (size_t i = 0; i < stored.size(); i++) sum += (RtNat32)stored[i] << (i % 24);
    return sum;
}

std::vector<unsigned char> words(std::initializer_list<RtNat32> list) {
    std::vector<unsigned char> out;
    for (RtNat32 w : list) putBe32(out, w);
    return out;
}

// Appends one record (plain value bytes) as stored: permuted through table
// (null: scrambling off), then its checksum.
void appendRecord(std::vector<unsigned char> &out, const std::vector<unsigned char> &plain,
                  const unsigned char *table = nullptr) {
    auto put = [&](std::vector<unsigned char> &to, unsigned char b) { to.push_back(table ? table[b] : b); };
    std::vector<unsigned char> stored;
    for (unsigned char b : plain) put(stored, b);
    std::vector<unsigned char> sum;
    // The sum is taken over the bytes as stored, after the permutation, and only then permuted in
    // its turn. Summing the plain bytes would give a different word.
    putBe32(sum, recordChecksum(stored));
    for (unsigned char b : sum) put(stored, b);
    out.insert(out.end(), stored.begin(), stored.end());
}

TEST_F(ObjectTest, PermutedRecordsHaveTheSpecifiedBytes) {
    // A fixed permutation of the byte values (167 is odd, so b -> 167b + 13 is one-to-one).
    unsigned char w[256], r[256];
    for (int b = 0; b < 256; b++) w[b] = (unsigned char)(b * 167 + 13);
    for (int b = 0; b < 256; b++) r[w[b]] = (unsigned char)b;
    Memory m;
    // These streams have no header from which tables could be built, so the flag and the table are
    // set directly on the stream before the first write.
    m.out->scrambling = 1;
    memcpy(m.out->writeTable, w, 256);

    const char *text = "ab", *none = nullptr;
    RtInt32 ints[] = {1, 2, 3};
    RtDataObjectArray array{3, RI_DOT_INT32, ints};
    RtData single = makeDouble(0.1, RI_TYPE_FLOAT);
    const RtNat32 sharedText = RI_DOT_STRING | RI_DOT_BY_REFERENCE;
    ASSERT_EQ(RiDataObjectWrite(sharedText, &text, m.out), 0u);
    ASSERT_EQ(RiDataObjectWrite(sharedText, &text, m.out), 0u);
    ASSERT_EQ(RiDataObjectWrite(sharedText, &none, m.out), 0u);
    ASSERT_EQ(RiDataObjectWrite(RI_DOT_DATA, &single, m.out), 0u);
    ASSERT_EQ(RiDataObjectWrite(RI_DOT_ARRAY | RI_DOT_COMPRESSED, &array, m.out), 0u);

    std::vector<unsigned char> want;
    // Tag, length of the body after the identity word (patched through the
    // table), identity 2, count 3 and "ab\0".
    auto first = words({sharedText, 7, 2, 3});
    first.insert(first.end(), {'a', 'b', 0});
    appendRecord(want, first, w);
    appendRecord(want, words({sharedText, 0, 2}), w); // the same string again: identity 2 alone
    appendRecord(want, words({sharedText, 0, 1}), w); // null
    // RtData: RtType 3 then the double high word first, no tag.
    appendRecord(want, words({RI_DOT_DATA, 12, 3, 0x3FB99999u, 0x9999999Au}), w);
    // Envelope: the value without its tag (length, element type, count,
    // elements), unpermuted and deflated by zlib's compress; the parent holds
    // tag | 0x2000000, the two lengths and the deflated bytes, all permuted.
    auto inner = words({20, RI_DOT_INT32, 3, 1, 2, 3});
    std::vector<unsigned char> packed(compressBound(inner.size()));
    uLongf packedLength = packed.size();
    ASSERT_EQ(compress(packed.data(), &packedLength, inner.data(), inner.size()), Z_OK);
    auto envelope = words({RI_DOT_ARRAY | RI_DOT_COMPRESSED, (RtNat32)packedLength, (RtNat32)inner.size()});
    envelope.insert(envelope.end(), packed.begin(), packed.begin() + packedLength);
    appendRecord(want, envelope, w);
    EXPECT_EQ(m.bytes(), want);

    // Read back through the inverse table; every checksum holds.
    RtObjectStream *in = m.reader();
    // The reader needs its flag and the inverse table before the first read, because even the tag
    // of the first record is permuted.
    in->scrambling = 1;
    memcpy(in->readTable, r, 256);
    char *got[3] = {};
    for (char *&g : got) ASSERT_EQ(RiDataObjectRead(sharedText, &g, in), 0u);
    ASSERT_NE(got[0], nullptr);
    EXPECT_STREQ(got[0], "ab");
    // The second record holds only the identity, so the reader returns the object it already made;
    // there is one string to free.
    EXPECT_EQ(got[1], got[0]);
    EXPECT_EQ(got[2], nullptr);
    RiDeallocate(got[0]);
    RtData back{};
    ASSERT_EQ(RiDataObjectRead(RI_DOT_DATA, &back, in), 0u);
    EXPECT_EQ(back.type, (RtType)RI_TYPE_FLOAT);
    EXPECT_EQ(back.u.d, 0.1);
    RtDataObjectArray ints2{};
    ASSERT_EQ(RiDataObjectRead(RI_DOT_ARRAY, &ints2, in), 0u);
    ASSERT_EQ(ints2.count, 3u);
    EXPECT_EQ(memcmp(ints2.elements, ints, sizeof ints), 0);
    RiDataObjectDeallocateArray(&ints2);
    EXPECT_EQ(in->cursor, in->capacity);
}

TEST_F(ObjectTest, PostponedObjectsHaveTheSpecifiedBytes) {
    ObjType *t = declareNodeType();
    ASSERT_NE(t, nullptr);
    // Lowering the limit to 1 makes a chain of three nodes long enough to postpone one, which
    // keeps the expected bytes short enough to write out.
    t->deferralLimit = 1;
    Node c{nullptr, 2}, b{&c, 1}, a{&b, 0};
    Node *head = &a;
    Memory m;
    ASSERT_EQ(RiDataObjectWrite(NODE | RI_DOT_BY_REFERENCE, &head, m.out), 0u);
    const RtNat32 ref = NODE | RI_DOT_BY_REFERENCE;
    std::vector<unsigned char> want;
    // Identity 4 occurs twice with its top bit set: first in place of c's body, inside b, and then
    // again in front of that body once b is finished. c therefore lands before a.value, still
    // within the one record, and a single checksum covers it all.
    appendRecord(want,
                 words({ref, 2,             // a: identity 2 and its body
                        ref, 3,             //   a.next = b, nesting depth 1: identity 3 and its body
                        ref, 0x80000004u,   //     b.next = c, depth 2 > limit 1: flagged identity only
                        1, 1,               //     b.value
                        ref, 0x80000004u,   //   b done, depth back at the limit: c flushed, flagged identity
                        ref, 1,             //     c.next = null
                        1, 2,               //     c.value
                        1, 0}));            //   a.value
    EXPECT_EQ(m.bytes(), want);
    Node *back = nullptr;
    ASSERT_EQ(RiDataObjectRead(ref, &back, m.reader()), 0u);
    // All three links are checked before they are followed below. b's link must lead to c although
    // c's body came later in the stream.
    ASSERT_TRUE(back && back->next && back->next->next);
    EXPECT_EQ(back->value, 0);
    EXPECT_EQ(back->next->value, 1);
    EXPECT_EQ(back->next->next->value, 2);
    EXPECT_EQ(back->next->next->next, nullptr);
    // Freed from the tail forward, since each node is reached through the one before it.
    RiDeallocate(back->next->next);
    RiDeallocate(back->next);
    RiDeallocate(back);
}

// ---- Unknown types and checksums -------------------------------------------------------------------

RtStatus blobWrite(void *value, RtObjectStream *s) { return RiDataObjectWriteBytes(value, 6, s); }
RtStatus blobRead(void *object, RtObjectStream *s) { return RiDataObjectReadBytes(object, 6, s); }
// Ignores the size it is given and allocates the six bytes that blobRead fills; the two numbers
// must stay the same.
void *blobCreate(size_t) { return RiAllocate(6); }
void blobDestroy(void *p) { RiDeallocate(p); }

TEST_F(ObjectTest, RecordsOfUnknownTypesAreSkippedAndLaterDamageStillSeen) {
    constexpr RtNat32 BLOB = 0x700200u;
    auto declare = fetch<RtObjectDeclareFunc>(RI_CALLBACK_OBJ_DECLARE);
    ASSERT_EQ(declare(BLOB, 1, blobWrite, blobRead, blobCreate, blobDestroy), 0u);
    // A number that is already taken is refused. The next line uses a fresh number, so its refusal
    // comes from the missing write function and not from a clash.
    EXPECT_EQ(declare(BLOB, 1, blobWrite, blobRead, blobCreate, blobDestroy), 2u);
    EXPECT_EQ(declare(BLOB + 1, 1, nullptr, blobRead, blobCreate, blobDestroy), 2u);

    MemFile f;
    ASSERT_EQ(open(f, RI_OBJECT_OPEN_WRITE), 0u);
    RtObjectRecord r = intRecord(1);
    ASSERT_EQ(write(f, r), 0u);
    RtObjectRecord blob{};
    blob.type = BLOB;
    blob.byReference = 1;
    blob.value.ptr = (void *)"abcdef";
    ASSERT_EQ(write(f, blob), 0u);
    ASSERT_EQ(write(f, blob), 0u); // a second reference: the identity word only
    r = intRecord(2);
    ASSERT_EQ(write(f, r), 0u);
    r = intRecord(3);
    ASSERT_EQ(write(f, r), 0u);
    ASSERT_EQ(close(f), 0u);

    // Read with a registry that does not know the type.
    restart();
    std::vector<RtObjectRecord> records;
    ASSERT_EQ(readAll(f, &records), 0u);
    // Three integers and the end record: both blobs are passed over inside the read, without a
    // record of their own and without a failing status.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(intOf(records[0]), 1);
    EXPECT_EQ(intOf(records[1]), 2);
    EXPECT_EQ(intOf(records[2]), 3);

    // Damage to the last integer's checksum is reported after the skip.
    MemFile bad = f;
    size_t endRecord = 4 + 4 + 4 + 4; // tag, length, field tag and value... plus checksum
    // Steps back over the 16 bytes of the end record and one more, to the last byte of the third
    // integer's checksum. XOR with a nonzero value is sure to change it.
    bad.data[bad.data.size() - endRecord - 1] ^= 0x5A;
    ASSERT_EQ(open(bad, RI_OBJECT_OPEN_READ), 0u);
    RtObjectRecord rec{};
    EXPECT_EQ(read(bad, rec), 0u);
    EXPECT_EQ(read(bad, rec), 0u);
    EXPECT_EQ(intOf(rec), 2);
    // The second read has already returned 2 successfully, yet the stream's status now carries
    // this bit for the damage ahead. The failure and diagnostic 1309 come when the third integer
    // is asked for.
    EXPECT_EQ(readStatus(bad) & 0x20000000u, 0x20000000u);
    capturedDiagnostics().clear();
    EXPECT_EQ(read(bad, rec), 2u);
    EXPECT_TRUE(sawDiagnostic(1309));
    close(bad);
}

// ---- Damaged streams -------------------------------------------------------------------------------

TEST_F(ObjectTest, EveryTruncationFailsCleanly) {
    MemFile good = smallFile();
    // Without knowing that the whole file reads well, the failures in the loop would prove nothing
    // about the cuts.
    ASSERT_EQ(readAll(good), 0u);
    // Tries each shorter length, from the empty file to one lacking just its last byte, and so
    // cuts inside the header, the type table, the records and the end record.
    for (size_t cut = 0; cut < good.data.size(); cut++) {
        MemFile f;
        f.data.assign(good.data.begin(), good.data.begin() + cut);
        EXPECT_TRUE(RI_STATUS_FAILED(readAll(f))) << "cut at " << cut;
    }
}

TEST_F(ObjectTest, BitFlipsNeverCrash) {
    MemFile good = smallFile();
    unsigned seed = testSeed();
    std::mt19937 rng(seed);
    int failures = 0;
    for (int round = 0; round < 400; round++) {
        MemFile f = good;
        // Rounds 0 to 63 flip each bit of bytes 0 to 7, the magic and the version word. Rounds 64
        // to 127 do the same for bytes 1040 to 1047, as round 64 gives 8 + 1032 = 1040: the type
        // count and the first type's id. Later rounds pick a byte at random.
        size_t at = round < 128 ? (size_t)round / 8 + (round < 64 ? 0 : 1032) : rng() % f.data.size();
        f.data[at] ^= (unsigned char)(1u << (round % 8));
        if (RI_STATUS_FAILED(readAll(f))) failures++;
    }
    // The main point is that each read returns at all. The number of failures depends on where the
    // random flips fall, so only one is required.
    EXPECT_GT(failures, 0);
}

TEST_F(ObjectTest, StreamsOfTheWrongDirectionOrTypeAreRefused) {
    Memory m;
    RtInt32 v = 5;
    EXPECT_EQ(RiDataObjectWrite(0x7FFF00u, &v, m.out), 2u);
    EXPECT_EQ(RiDataObjectRead(RI_DOT_INT32, &v, m.out), 2u);
    ASSERT_EQ(RiDataObjectWrite(RI_DOT_INT32, &v, m.out), 0u);
    EXPECT_EQ(RiDataObjectWrite(RI_DOT_INT32, &v, m.reader()), 2u);
    // Goes on with m.in, the reader made by the call just above, instead of asking for a new one.
    // The refused write must have left it usable.
    EXPECT_EQ(RiDataObjectRead(RI_DOT_NAT32, &v, m.in), 2u); // another tag
    EXPECT_EQ(RiDataObjectGetVersion(m.out, RI_DOT_INT32), 1u);
    // Version 0 means the type is not known; the built-in integer above has version 1.
    EXPECT_EQ(RiDataObjectGetVersion(m.out, 0x7FFF00u), 0u);
    EXPECT_EQ(RiDataObjectDeallocateArray(nullptr), 0u);
}

} // namespace
