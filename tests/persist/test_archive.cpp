// Tests of the archive module core: the binary value encoding and grow
// buffers, the module's controls and callbacks, object-type registration,
// the binary archive form (layout, pages, shared objects, unknown tags) and
// its reader's behaviour on truncated and corrupted files.
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "persist/thing_model.h"
#include "persist/memory_archive.h"
#include "persist/value_compare.h"
#include "persist/seed_corpus.h"
#include "quarn/riiomgr.h"
#include "quarn/rimemman.h"
#include "quarn/rismaio.h"
#include "rismaio/smaint.h"

namespace {

// Attribute numbers and types of THING.
const std::vector<std::pair<RtNat32, RtType>> &thingAttributes() {
    // fullThing stores its values under these numbers with these types, so the two lists have to
    // change together. Type 0 for number 25 leaves the value type open, and the writer then puts
    // the type in front of the value.
    static const std::vector<std::pair<RtNat32, RtType>> a = {
        {1, RI_TYPE_INT32},         {2, RI_TYPE_NAT32},          {3, RI_TYPE_FLOAT},
        {4, RI_TYPE_DOUBLE},        {5, RI_TYPE_ENUM},           {6, RI_TYPE_BOOLEAN},
        {7, RI_TYPE_COLOUR},        {8, RI_TYPE_VECTOR},         {9, RI_TYPE_POINT},
        {10, RI_TYPE_STRING},       {11, RI_TYPE_HPOINT},        {12, RI_TYPE_DOUBLEPOINT},
        {13, RI_TYPE_DOUBLEVECTOR}, {14, RI_TYPE_BOUNDS},        {15, RI_TYPE_NAT8},
        {16, RI_TYPE_BITFIELD},     {17, RI_TYPE_INT32_ARRAY},   {18, RI_TYPE_NAT32_ARRAY},
        {19, RI_TYPE_FLOAT_ARRAY},  {20, RI_TYPE_DOUBLE_ARRAY},  {21, RI_TYPE_ENUM_ARRAY},
        {22, RI_TYPE_BITFIELD_ARRAY}, {23, RI_TYPE_NAT8_ARRAY},  {24, RI_TYPE_GENERICPTR_ARRAY},
        {25, 0},
    };
    return a;
}

// Inner can be left out, which lets a test read a file that uses a type the running kernel has not
// registered. The assertions return from this function only, so a caller that depends on the
// registration has to check HasFatalFailure.
void registerTypes(bool withInner) {
    RcTagIntBase *t = RiSMAObjectTypeDefine(THING, "Thing", thingCreate, thingRead, thingWrite, thingRelease,
                                            nullptr, thingUnknown, nullptr);
    ASSERT_NE(t, nullptr);
    for (auto &a : thingAttributes()) ASSERT_EQ(RiSMAObjectTypeAddAttribute(t, a.first, nullptr, a.second), 0u);
    RcTagIntBase *o = RiSMAObjectTypeDefineVersion(OUTER, "Outer", 0x07040000u, thingCreate, thingRead, thingWrite,
                                                   thingRelease, nullptr, thingUnknown, nullptr);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(RiSMAObjectTypeAddAttribute(o, 1, "label", RI_TYPE_STRING), 0u);
    if (withInner) {
        RcTagIntBase *i = RiSMAObjectTypeDefineVersion(INNER, "Inner", 0x07040000u, thingCreate, thingRead,
                                                       thingWrite, thingRelease, nullptr, thingUnknown, nullptr);
        ASSERT_NE(i, nullptr);
        ASSERT_EQ(RiSMAObjectTypeAddAttribute(i, 1, "count", RI_TYPE_INT32), 0u);
        ASSERT_EQ(RiSMAObjectTypeAddAttribute(i, 2, "name", RI_TYPE_STRING), 0u);
    }
}

// Gives each test a running kernel with the archive module installed and an empty list of
// diagnostics. The object types are not registered here: a test calls registerTypes itself, since
// some need Inner and some must do without it.
class ArchiveTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function only. Without this check
        // the module would be installed into a kernel that did not start.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(RiInstallModule(RiEntrySMAIO), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_NE(smaModule(), nullptr);
        // Messages from start-up are dropped, so sawDiagnostic speaks about the test's own calls.
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        freeAllThings();
        KernelTest::TearDown();
    }
    // Stops and starts the kernel again: the tag manager forgets every type.
    void restart(bool withInner) {
        // Things go while the kernel that served them is still up. Tests therefore carry byte
        // vectors, not Thing or tag pointers, across a restart.
        freeAllThings();
        RiSystemTerminate();
        ASSERT_EQ(RiSystemInitialise(), 0u);
        // The callback is set between initialise and start, so that messages raised during the
        // start are captured as well.
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_DIAGNOSTIC, (RtFunc)captureDiagnostic), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(RiInstallModule(RiEntrySMAIO), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        registerTypes(withInner);
    }
    // The value has to go into the member that fits the type: the page size is a one-byte control
    // and the flag words are 32-bit ones. A failed assertion ends this helper, not the calling
    // test.
    static void setControl(RtControlId id, RtNat32 v, RtType type = RI_TYPE_BITFIELD) {
        RtData d{};
        d.type = type;
        if (type == RI_TYPE_NAT8)
            d.u.n8 = (RtNat8)v;
        else
            d.u.n32 = v;
        ASSERT_EQ(RiControlSet(id, &d), 0u) << std::hex << id;
    }
};

// Writes one object as a whole archive into memory; answers the bytes.
std::vector<RtNat8> writeArchive(Thing *top, RtStatus *status = nullptr) {
    RtStatus s;
    // The Thing's own type number becomes the pair's type, and the 0 selects the binary form.
    std::vector<RtNat8> bytes = writePair((RtInt32)top->type, top, 0, &s);
    if (status)
        *status = s;
    else
        EXPECT_EQ(s, 0u);
    return bytes;
}

// Reads an archive from a copy of the bytes.
RtStatus readArchive(const std::vector<RtNat8> &bytes, RtArchivePair *pair) { return readPair(bytes, 0, pair); }

// The four bytes from at onwards must exist, as the index is not checked here.
RtNat32 be32(const std::vector<RtNat8> &b, size_t at) { return smaLoadN32(b.data() + at); }

// A THING carrying one value of every attribute type.
std::vector<RtInt32> gInts = {-7, 0, 2147483647};
std::vector<RtNat32> gNats = {1, 0xFFFFFFFFu};
// Float arrays are held as doubles in memory and narrowed to four bytes each when written. The
// value 1e-7 has no exact float form, so it comes back slightly changed.
std::vector<double> gFloats = {1.5, -0.25, 1e-7};
std::vector<double> gDoubles = {3.141592653589793, -1e300};
std::vector<RtNat8> gBytes = {0, 1, 255, 128};
const char *gTexts[] = {"alpha", "", "gamma"};

// Builds the Thing that most round trips use. The array attributes and strings point at the
// globals and literals above and below, with nothing copied, so those must stay unchanged while
// the Thing is in use.
Thing *fullThing() {
    Thing *t = newThing();
    auto put = [&](RtNat32 n, RtData d) { t->attrs[n] = d; };
    RtData d{};
    d.type = RI_TYPE_INT32; d.u.i32 = -123456; put(1, d);
    d = {}; d.type = RI_TYPE_NAT32; d.u.n32 = 0xDEADBEEFu; put(2, d);
    // The same 0.1 is stored as a float here and as a double in attribute 4, so a mix-up of the
    // two widths shows in the value read back.
    d = {}; d.type = RI_TYPE_FLOAT; d.u.d = 0.1; put(3, d);
    d = {}; d.type = RI_TYPE_DOUBLE; d.u.d = 0.1; put(4, d);
    d = {}; d.type = RI_TYPE_ENUM; d.u.n32 = 7; put(5, d);
    // 256 is true although its low byte is 0. A writer that just cut the value to one byte would
    // turn it into false.
    d = {}; d.type = RI_TYPE_BOOLEAN; d.u.n32 = 256; put(6, d);
    d = {}; d.type = RI_TYPE_COLOUR; d.u.dv[0] = 0.25; d.u.dv[1] = 0.5; d.u.dv[2] = 1.0 / 3; put(7, d);
    // Attributes 8 and 9 reuse the three numbers of the colour; only the type changes.
    d.type = RI_TYPE_VECTOR; put(8, d);
    d.type = RI_TYPE_POINT; put(9, d);
    // The text holds a two-byte UTF-8 character as well as the characters that markup would have
    // to escape.
    d = {}; d.type = RI_TYPE_STRING; d.u.str = (char *)"h\xC3\xA9llo <&> \"world\""; put(10, d);
    d = {}; d.type = RI_TYPE_HPOINT; for (int i = 0; i < 4; ++i) d.u.dv[i] = i - 1.5; put(11, d);
    d = {}; d.type = RI_TYPE_DOUBLEPOINT; d.u.dv[0] = 1e-300; d.u.dv[1] = 2.0 / 3; d.u.dv[2] = -5; put(12, d);
    d.type = RI_TYPE_DOUBLEVECTOR; put(13, d);
    d = {}; d.type = RI_TYPE_BOUNDS; for (int i = 0; i < 6; ++i) d.u.dv[i] = i * 0.5; put(14, d);
    d = {}; d.type = RI_TYPE_NAT8; d.u.n8 = 200; put(15, d);
    d = {}; d.type = RI_TYPE_BITFIELD; d.u.n32 = 0x80000001u; put(16, d);
    // Wraps a count and a borrowed pointer as an array attribute. The count is in elements, not
    // bytes.
    auto arr = [&](RtNat32 n, RtType type, RtNat32 count, void *data) {
        RtData a{};
        a.type = type;
        a.u.arr.count = count;
        a.u.arr.data = data;
        put(n, a);
    };
    arr(17, RI_TYPE_INT32_ARRAY, (RtNat32)gInts.size(), gInts.data());
    arr(18, RI_TYPE_NAT32_ARRAY, (RtNat32)gNats.size(), gNats.data());
    arr(19, RI_TYPE_FLOAT_ARRAY, (RtNat32)gFloats.size(), gFloats.data());
    arr(20, RI_TYPE_DOUBLE_ARRAY, (RtNat32)gDoubles.size(), gDoubles.data());
    // An empty array with a pointer that is not null: the count alone decides that nothing is
    // written.
    arr(21, RI_TYPE_ENUM_ARRAY, 0, gNats.data());
    arr(22, RI_TYPE_BITFIELD_ARRAY, (RtNat32)gNats.size(), gNats.data());
    arr(23, RI_TYPE_NAT8_ARRAY, (RtNat32)gBytes.size(), gBytes.data());
    arr(24, RI_TYPE_GENERICPTR_ARRAY, 3, (void *)gTexts);
    d = {}; d.type = RI_TYPE_DOUBLE; d.u.d = -2.5; put(25, d); // a self-typed attribute
    return t;
}

// The written value comes first and the one read back second. The trace adds the attribute number
// to any failure reported inside.
void expectSameValue(const RtData &w, const RtData &r, RtNat32 n) {
    SCOPED_TRACE("attribute " + std::to_string(n));
    expectReadBack(w, r);
}

// ---- Grow buffers and the value encoding ---------------------------------------------------------

TEST_F(ArchiveTest, EncodingWritesTheSpecifiedBytes) {
    struct Case {
        RtData value;
        std::vector<RtNat8> bytes;
    };
    auto mk = [](RtType t, auto set) {
        RtData d{};
        d.type = t;
        set(d);
        return d;
    };
    // The expected bytes show the rules: numbers are big-endian, strings and arrays start with a
    // four-byte count and have no terminator, and a boolean takes one byte. The float 1.5 has sign
    // 0, exponent 127 and the top fraction bit set, which gives 3F C0 00 00.
    std::vector<Case> cases = {
        {mk(RI_TYPE_STRING, [](RtData &d) { d.u.str = (char *)"abc"; }), {0, 0, 0, 3, 'a', 'b', 'c'}},
        {mk(RI_TYPE_FLOAT, [](RtData &d) { d.u.d = 1.5; }), {0x3F, 0xC0, 0, 0}},
        {mk(RI_TYPE_DOUBLE, [](RtData &d) { d.u.d = 1.5; }), {0x3F, 0xF8, 0, 0, 0, 0, 0, 0}},
        {mk(RI_TYPE_DOUBLE, [](RtData &d) { d.u.d = 1.0; }), {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {mk(RI_TYPE_INT32, [](RtData &d) { d.u.i32 = -2; }), {0xFF, 0xFF, 0xFF, 0xFE}},
        {mk(RI_TYPE_BOOLEAN, [](RtData &d) { d.u.n32 = 256; }), {1}}, // true stays true
        {mk(RI_TYPE_BOOLEAN, [](RtData &d) { d.u.n32 = 0; }), {0}},
        {mk(RI_TYPE_NAT8, [](RtData &d) { d.u.n8 = 0xAB; }), {0xAB}},
        {mk(RI_TYPE_NAT8_ARRAY, [](RtData &d) { static RtNat8 b[] = {9, 8}; d.u.arr.count = 2; d.u.arr.data = b; }),
         {0, 0, 0, 2, 9, 8}},
        {mk(RI_TYPE_FLOAT, [](RtData &d) { d.u.d = 0.1; }), {0x3D, 0xCC, 0xCC, 0xCD}}, // narrowed, nearest
        {mk(RI_TYPE_BITFIELD, [](RtData &d) { d.u.n32 = 0x80000001u; }), {0x80, 0, 0, 1}},
        {mk(RI_TYPE_COLOUR, [](RtData &d) { d.u.dv[0] = 0.5; d.u.dv[1] = 1; d.u.dv[2] = -2; }),
         {0x3F, 0, 0, 0, 0x3F, 0x80, 0, 0, 0xC0, 0, 0, 0}},
        {mk(RI_TYPE_HPOINT, [](RtData &d) { d.u.dv[0] = 0.5; d.u.dv[1] = 1; d.u.dv[2] = -2; d.u.dv[3] = 0; }),
         {0x3F, 0, 0, 0, 0x3F, 0x80, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0}},
        {mk(RI_TYPE_BOUNDS, [](RtData &d) { for (int i = 0; i < 6; ++i) d.u.dv[i] = i % 2 ? 1 : 0.5; }),
         {0x3F, 0, 0, 0, 0x3F, 0x80, 0, 0, 0x3F, 0, 0, 0, 0x3F, 0x80, 0, 0, 0x3F, 0, 0, 0, 0x3F, 0x80, 0, 0}},
        {mk(RI_TYPE_DOUBLEPOINT, [](RtData &d) { d.u.dv[0] = 1.5; d.u.dv[1] = -2; d.u.dv[2] = 0; }),
         {0x3F, 0xF8, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {mk(RI_TYPE_INT32_ARRAY, [](RtData &d) { static RtInt32 v[] = {-2, 1}; d.u.arr.count = 2; d.u.arr.data = v; }),
         {0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 1}},
        {mk(RI_TYPE_ENUM_ARRAY, [](RtData &d) { d.u.arr.count = 0; }), {0, 0, 0, 0}},
        {mk(RI_TYPE_FLOAT_ARRAY, [](RtData &d) { static double v[] = {1.5}; d.u.arr.count = 1; d.u.arr.data = v; }),
         {0, 0, 0, 1, 0x3F, 0xC0, 0, 0}},
        {mk(RI_TYPE_DOUBLE_ARRAY, [](RtData &d) { static double v[] = {1.5}; d.u.arr.count = 1; d.u.arr.data = v; }),
         {0, 0, 0, 1, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0}},
        {mk(RI_TYPE_GENERICPTR_ARRAY,
            [](RtData &d) { static const char *v[] = {"a", ""}; d.u.arr.count = 2; d.u.arr.data = (void *)v; }),
         {0, 0, 0, 2, 0, 0, 0, 1, 'a', 0, 0, 0, 0}},
    };
    for (auto &c : cases) {
        RcGrowBuffer b(0, 0);
        ASSERT_EQ(smaWriteValue(&b, &c.value), 0u);
        EXPECT_EQ(std::vector<RtNat8>(b.data, b.data + b.size), c.bytes) << "type " << c.value.type;
    }
    RtData refused{};
    // A type without an encoding is refused in both directions, and the refused write must leave
    // the buffer empty, not half filled.
    for (RtType t : {RI_TYPE_COMPLEX, RI_TYPE_COLOUR4, RI_TYPE_INT16_ARRAY, RI_TYPE_GENERICPTR}) {
        refused.type = t;
        RcGrowBuffer b(0, 0);
        EXPECT_EQ(smaWriteValue(&b, &refused), RI_ERR_UNSUPPORTED);
        EXPECT_EQ(b.size, 0u);
        EXPECT_EQ(smaReadValue(&b, &refused, 0), RI_ERR_UNSUPPORTED);
    }
}

TEST_F(ArchiveTest, EveryEncodableValueRoundTripsAndSkips) {
    Thing *t = fullThing();
    RcGrowBuffer b(0, 0);
    // The values lie back to back with no type or number between them. Each read must therefore
    // consume exactly what its write produced, or the following values are read from the wrong
    // place.
    for (auto &a : t->attrs) ASSERT_EQ(smaWriteValue(&b, &a.second), 0u) << a.first;
    RtNat32 size = b.size;
    for (auto &a : t->attrs) {
        RtData r{};
        r.type = a.second.type;
        ASSERT_EQ(smaReadValue(&b, &r, 0), 0u);
        expectSameValue(a.second, r, a.first);
        // Reading a string or an array allocates its data, which belongs to the test and is
        // released here after the comparison.
        smaFreeValueData(&r);
    }
    EXPECT_TRUE(b.AtEnd());
    // The second pass goes over the same bytes with the skip argument set to 1. It must end at the
    // same position as the write, which proves that skipping measures every type as reading does.
    // Nothing is freed in this pass.
    b.SetPosition(0);
    for (auto &a : t->attrs) {
        RtData r{};
        r.type = a.second.type;
        ASSERT_EQ(smaReadValue(&b, &r, 1), 0u);
    }
    EXPECT_EQ(b.Position(), size);
}

TEST_F(ArchiveTest, GrowBufferGrowsAndReadsAsSpecified) {
    RcGrowBuffer *b = RiSMAGrowBufferCreate(0, 0);
    std::vector<RtNat8> big(3000, 7);
    ASSERT_EQ(RiSMAGrowBufferWrite(b, big.data(), 3000), 0u);
    // The first write needs 3000 bytes and the buffer grows to 3000 + 8192 = 11192. The next 10
    // bytes fit in that room, so the capacity stays.
    EXPECT_EQ(b->capacity, 11192u);
    ASSERT_EQ(RiSMAGrowBufferWrite(b, big.data(), 10), 0u);
    EXPECT_EQ(b->capacity, 11192u);
    std::vector<RtNat8> out(4000);
    // Of the 3010 bytes written, this read takes 3006.
    ASSERT_EQ(RiSMAGrowBufferRead(b, out.data(), 3006), 0u);
    // 4 bytes left: a 10-byte read copies them but does not answer success.
    EXPECT_EQ(RiSMAGrowBufferRead(b, out.data(), 10), 0x20000000u);
    EXPECT_EQ(RiSMAGrowBufferRead(b, out.data(), 1), 0x20000000u);
    void *data = nullptr;
    RtNat32 n = 0;
    // Taking the data hands the block over to the caller, who frees it with RiDeallocate. The
    // buffer is then empty, so a second take answers 2 and sets the pointer to null.
    ASSERT_EQ(RiSMAGrowBufferTakeData(b, &data, &n), 0u);
    EXPECT_EQ(n, 3010u);
    RiDeallocate(data);
    EXPECT_EQ(RiSMAGrowBufferTakeData(b, &data, &n), 2u);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(RiSMAGrowBufferDestroy(b), 0u);
    EXPECT_EQ(RiSMAGrowBufferDestroy(nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiSMAGrowBufferWrite(nullptr, "x", 1), RI_ERR_BAD_ARG);
}

TEST_F(ArchiveTest, HostileCountsAreBoundedAndTruncatedValuesFail) {
    // A count of 2^32-1 doubles backed by 8 bytes: refused without a huge allocation.
    RtNat8 bytes[] = {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
    for (RtType t : {RI_TYPE_DOUBLE_ARRAY, RI_TYPE_NAT8_ARRAY, RI_TYPE_STRING, RI_TYPE_GENERICPTR_ARRAY}) {
        RcGrowBuffer b(0, 0);
        // The buffer reads the local array in place and does not own it. Forget has to run before
        // b goes out of scope, because stack memory must not be freed with it.
        b.Lend(bytes, sizeof bytes);
        RtData r{};
        r.type = t;
        EXPECT_NE(smaReadValue(&b, &r, 0), 0u) << t;
        // Checked through the array member for the string case too: after a refusal no pointer may
        // be left for the caller to free.
        EXPECT_EQ(r.u.arr.data, nullptr);
        b.Forget();
    }
    // A count within the bound whose bytes are missing fails and keeps nothing.
    RtNat8 shortArray[] = {0, 0, 0x10, 0, 1, 2, 3, 4};
    RcGrowBuffer b(0, 0);
    // The count is 0x1000 = 4096 integers, which need 16384 bytes, while four bytes follow it.
    b.Lend(shortArray, sizeof shortArray);
    RtData r{};
    r.type = RI_TYPE_INT32_ARRAY;
    EXPECT_NE(smaReadValue(&b, &r, 0), 0u);
    EXPECT_EQ(r.u.arr.data, nullptr);
    b.Forget();
}

// ---- Module front -----------------------------------------------------------------------------------

TEST_F(ArchiveTest, QueryControlsAndCallbacks) {
    RtData a;
    RiEntrySMAIO(RI_QUERY_MODULE_ID, &a);
    EXPECT_EQ(a.u.n32, 150u);
    RiEntrySMAIO(RI_QUERY_NAME, &a);
    EXPECT_STREQ(a.u.str, "rismaio");
    RiEntrySMAIO(RI_QUERY_INTERFACE_VERSION, &a);
    EXPECT_EQ(a.u.i32, 8);
    RiEntrySMAIO(RI_QUERY_VERSION, &a);
    EXPECT_EQ(a.u.n32, 0x07041319u);
    // An unknown query is answered with the null type.
    RiEntrySMAIO(99, &a);
    EXPECT_EQ(a.type, (RtType)RI_TYPE_NULL);

    RtData v{};
    v.type = RI_TYPE_NAT8;
    // The page size is given as an exponent of two. 8 (256 bytes) to 21 (2 MiB) are accepted, and
    // the neighbours 7 and 22 are refused.
    for (RtNat8 e : {7, 22}) {
        v.u.n8 = e;
        EXPECT_EQ(RiControlSet(RI_CONTROL_SMA_PAGE_SIZE, &v), RI_ERR_BAD_ARG);
    }
    for (RtNat8 e : {8, 21}) {
        v.u.n8 = e;
        EXPECT_EQ(RiControlSet(RI_CONTROL_SMA_PAGE_SIZE, &v), 0u);
    }
    // The last accepted value is the one that counts: 21 was set after the refused tries.
    EXPECT_EQ(RiControlGet(RI_CONTROL_SMA_PAGE_SIZE, &v), 0u);
    EXPECT_EQ(v.u.n8, 21);
    v = {};
    v.type = RI_TYPE_ENUM;
    v.u.n32 = 3;
    // A kind of 3 is refused with status 2, and the control still holds 2 afterwards.
    EXPECT_EQ(RiControlSet(RI_CONTROL_SMA_STREAM_KIND, &v), 2u);
    EXPECT_EQ(RiControlGet(RI_CONTROL_SMA_STREAM_KIND, &v), 0u);
    EXPECT_EQ(v.u.n32, 2u);
    EXPECT_EQ(RiControlGet(RI_CONTROL_SMA_STREAM_FLAGS, &v), 0u);
    EXPECT_EQ(v.u.n32, 0x2Eu);
    EXPECT_EQ(RiControlGet(0x960499u, &v), 2u);

    EXPECT_EQ(RiCallBackGet(0x960406u), nullptr);
    EXPECT_EQ(RiCallBackSet(0x960420u, (RtFunc)RiSMAValueRelease), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiCallBackGet(0x96043Cu), (RtFunc)RiSMAGrowBufferCreate);
    EXPECT_EQ(RiCallBackGet(0x96044Cu), (RtFunc)RiSMAValueRelease);
    EXPECT_NE(RiCallBackGet(0x960004u), nullptr); // the default open slot
    EXPECT_EQ(RiCallBackSet(0x960002u, (RtFunc)RiSMAValueRelease), 0u);
    EXPECT_EQ(RiCallBackGet(0x960002u), (RtFunc)RiSMAValueRelease);
}

TEST_F(ArchiveTest, RegistrationAndMaps) {
    registerTypes(false);
    RcTagIntBase *first = RiSMAObjectTypeFind(THING);
    ASSERT_NE(first, nullptr);
    // The extra bits 0x3000000 are flags, not part of the type number. This is thus a second
    // definition of THING: it is refused with null, and the first registration stays in force.
    EXPECT_EQ(RiSMAObjectTypeDefine(THING | 0x3000000u, "Again", nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr),
              nullptr);
    EXPECT_EQ(RiSMAObjectTypeFind(THING), first);
    RcTagIntBase *x = RiSMAObjectTypeDefine(0x7F0010, "X", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
    ASSERT_NE(x, nullptr);
    // Only the low byte of an attribute number counts: 257 = 0x101 is stored as 1. That is why
    // adding number 1 next is a duplicate and answers 2.
    EXPECT_EQ(RiSMAObjectTypeAddAttribute(x, 257, "one", RI_TYPE_INT32), 0u);
    EXPECT_NE(x->Arg(1), nullptr);
    EXPECT_EQ(RiSMAObjectTypeAddAttribute(x, 1, "dup", RI_TYPE_INT32), 2u);
    EXPECT_EQ(RiSMAObjectTypeAddAttribute(RiSMAObjectTypeFind(RI_SMA_TAG_ROOT), 1, "r", RI_TYPE_INT32),
              RI_ERR_BAD_ARG);
    EXPECT_EQ(RiSMAObjectTypeAddAttribute(nullptr, 1, "r", RI_TYPE_INT32), RI_ERR_NO_MEMORY);
    // The duplicate gives status 2 but does not stop the copying: number 25, the last one, has
    // arrived as well.
    EXPECT_EQ(RiSMAObjectTypeCopyAttributes(first, x), 2u); // number 1 is taken
    EXPECT_NE(x->Arg(25), nullptr);

    // Numbers without an entry answer -1, and two numbers may share a result, as 4 and 8 both give
    // 4.
    EXPECT_EQ(RiSMATypeMapFind(0x1000006u), 17);
    EXPECT_EQ(RiSMATypeMapFind(7), -1);
    EXPECT_EQ(RiSMATypeMapFind(4), 4);
    EXPECT_EQ(RiSMATypeMapFind(8), 4);
    EXPECT_EQ(RiSMATagFromType(47), -1);
    EXPECT_EQ(RiSMATagFromType(32), 121);
    EXPECT_EQ(RiSMATagFromType(3), 4);
}

// ---- Binary form ----------------------------------------------------------------------------------

TEST_F(ArchiveTest, EmptyRootHasTheSpecifiedLayout) {
    // The two flag words differ in the width of the attribute terminator, one byte for 0x2E and
    // four for 0, and so in the length of the stream.
    for (RtNat32 flags : {0x2Eu, 0u}) {
        setControl(RI_CONTROL_SMA_STREAM_FLAGS, flags);
        RcDataSource *src = RiSMAMemorySourceCreate(0);
        RcObjectWriter w;
        ASSERT_EQ(w.Open(src), 0u);
        ASSERT_EQ(w.BeginRoot(), 0u);
        ASSERT_EQ(w.EndRoot(), 0u);
        // The bytes are fetched after Close, and copied before the source that owns them is
        // released.
        ASSERT_EQ(w.Close(), 0u);
        void *data;
        RtNat32 n = RiSMAMemorySourceGetData(src, &data);
        std::vector<RtNat8> b((RtNat8 *)data, (RtNat8 *)data + n);
        RiSMASourceRelease(src);
        ASSERT_GT(b.size(), 40u);
        EXPECT_EQ(memcmp(b.data(), "RiSMA", 5), 0);
        // 22 = 4 + 4 + 4 + 1 + 1 + 4 + 4. The header starts at byte 9, after the five magic bytes
        // and this length word, and so ends at byte 31.
        ASSERT_EQ(be32(b, 5), 22u); // marker, version, format, e, flags, index word, reserved
        EXPECT_EQ(be32(b, 9), 0u);
        EXPECT_EQ(be32(b, 13), 0x07040300u);
        EXPECT_EQ(be32(b, 17), 1u);
        EXPECT_EQ(b[21], 16);
        EXPECT_EQ(b[22], 2);
        EXPECT_EQ(be32(b, 23), 1u);
        EXPECT_EQ(be32(b, 27), 0xFFFFFFFFu);
        // The length of the tag section, which itself begins at byte 35. The first page record
        // follows it at 35 + t.
        RtNat32 t = be32(b, 31);
        EXPECT_EQ(be32(b, 35), flags);  // stream flags
        EXPECT_EQ(be32(b, 39), 0u);     // start page
        size_t base = 35 + t;
        // The record's length includes its own 12 bytes of head, and nothing may follow the record
        // in the file.
        ASSERT_EQ(b.size(), base + be32(b, base));
        RtNat32 length = be32(b, base);
        EXPECT_EQ(be32(b, base + 4), 0xFFFFFFFFu); // the only page is the last
        RtNat32 used = be32(b, base + 8);
        // An independent zlib reader inflates the page to its specified bytes.
        std::vector<RtNat8> page(65536, 0xAA);
        uLongf out = page.size();
        ASSERT_EQ(uncompress(page.data(), &out, b.data() + base + 12, length - 12), Z_OK);
        EXPECT_EQ(out, 65536u);
        // The root's tag (4 bytes), its group byte, the attribute terminator and the four-byte end
        // marker: 4 + 1 + 1 + 4 = 10 bytes, or 13 with a four-byte terminator.
        std::vector<RtNat8> expect = flags ? std::vector<RtNat8>{0, 0xFF, 0xFF, 0xFC, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}
                                           : std::vector<RtNat8>{0, 0xFF, 0xFF, 0xFC, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                                                                 0xFF, 0xFF, 0xFF, 0xFF};
        ASSERT_EQ(used, expect.size());
        EXPECT_EQ(std::vector<RtNat8>(page.begin(), page.begin() + used), expect);
        // The buffer was filled with 0xAA before inflating, so zeros found here come from the page
        // itself.
        EXPECT_EQ(std::count(page.begin() + used, page.end(), 0), (long)(65536 - used)); // zero-filled
    }
}

// The element stream of an indexed archive whose stream fits in page 0, inflated
// by an independent zlib reader: the page's used bytes.
std::vector<RtNat8> streamOfPageZero(const std::vector<RtNat8> &b) {
    // Five magic bytes and the header length word make 9. Then come the header, the tag section's
    // length word (4) and the tag section. With a 22-byte header this is 35 plus the section's
    // length.
    const size_t base = 9 + be32(b, 5) + 4 + be32(b, 9 + be32(b, 5));
    std::vector<RtNat8> page(65536);
    uLongf out = page.size();
    EXPECT_EQ(uncompress(page.data(), &out, b.data() + base + 12, be32(b, base) - 12), Z_OK);
    // This next-page word marks the last page. It fails here if the stream has outgrown one page,
    // because the comparison in the test would then see just its beginning.
    EXPECT_EQ(be32(b, base + 4), 0xFFFFFFFFu);
    RtNat32 used = be32(b, base + 8);
    return std::vector<RtNat8>(page.begin(), page.begin() + std::min<size_t>(used, page.size()));
}

std::vector<RtNat8> bytesOf(std::initializer_list<std::vector<RtNat8>> parts) {
    std::vector<RtNat8> all;
    for (auto &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::vector<RtNat8> n32(RtNat32 v) { return {(RtNat8)(v >> 24), (RtNat8)(v >> 16), (RtNat8)(v >> 8), (RtNat8)v}; }

// A string as it stands in an archive: a four-byte length and the characters, with no closing
// zero.
std::vector<RtNat8> text(const char *t) {
    const size_t length = strlen(t);
    std::vector<RtNat8> b = n32((RtNat32)length);
    b.resize(4 + length);
    std::copy(t, t + length, b.begin() + 4);
    return b;
}

TEST_F(ArchiveTest, TagTableEntriesHaveTheSpecifiedLayout) {
    registerTypes(false);
    constexpr RtNat32 PINNED = 0x7F0010u;
    RcTagIntBase *p = RiSMAObjectTypeDefineVersion(PINNED, "Pinned", 0x07040000u, thingCreate, thingRead,
                                                   thingWrite, thingRelease, nullptr, nullptr, nullptr);
    ASSERT_NE(p, nullptr);
    // Attribute 0 stands for the element's content. It has no name in the table even when the
    // flags ask for names.
    ASSERT_EQ(RiSMAObjectTypeAddAttribute(p, 0, nullptr, RI_TYPE_NAT32), 0u); // content: no name
    struct Case {
        RtNat32 flags;
        std::vector<RtNat8> outer, pinned;
        bool oldTagsLeftOut;
    };
    // The expected entries for each flag word. Bit 0x2 makes the value types one byte wide, 0x4
    // does so for the attribute numbers and their terminator, and 0x10 adds the names. The tag
    // number and the version take four bytes in each case.
    const std::vector<Case> cases = {
        {0x2E,
         bytesOf({n32(OUTER), n32(0x07040000u), {1, RI_TYPE_STRING, 0xFF}}),
         bytesOf({n32(PINNED), n32(0x07040000u), {0, RI_TYPE_NAT32, 0xFF}}), true},
        {0x1E,
         bytesOf({n32(OUTER), n32(0x07040000u), text("Outer"), {1}, text("label"), {RI_TYPE_STRING, 0xFF}}),
         bytesOf({n32(PINNED), n32(0x07040000u), text("Pinned"), {0, RI_TYPE_NAT32, 0xFF}}), false},
        {0x00,
         bytesOf({n32(OUTER), n32(0x07040000u), n32(1), n32(RI_TYPE_STRING), n32(0xFFFFFFFFu)}),
         bytesOf({n32(PINNED), n32(0x07040000u), n32(0), n32(RI_TYPE_NAT32), n32(0xFFFFFFFFu)}), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        setControl(RI_CONTROL_SMA_STREAM_FLAGS, c.flags);
        std::vector<RtNat8> b = writeArchive(newThing(OUTER));
        // The section starts after the 9 leading bytes, the header and the section's own length
        // word, hence 13 plus the header length. The length is the word just before it.
        const size_t section = 13 + be32(b, 5);
        const RtNat32 t = be32(b, section - 4);
        ASSERT_LE(section + t, b.size());
        EXPECT_EQ(be32(b, section), c.flags);   // stream flags
        EXPECT_EQ(be32(b, section + 4), 0u);    // start page
        // Cut the table into its entries by the layout's own rules.
        const bool small = c.flags & 0x4, smallType = c.flags & 0x2, names = c.flags & 0x10;
        std::map<RtNat32, std::vector<RtNat8>> entries;
        size_t at = section + 8, end = section + t;
        // Reads the next number, one or four bytes wide, and moves on. The one-byte form uses
        // at(), so running off the end raises an exception.
        auto number = [&](bool n8) -> RtNat32 {
            if (n8) return b.at(at++);
            RtNat32 v = be32(b, at);
            at += 4;
            return v;
        };
        auto skipText = [&]() { at += 4 + be32(b, at); };
        for (;;) {
            ASSERT_LE(at + 4, end);
            size_t start = at;
            RtNat32 id = number(false);
            if (id == 0xFFFFFFFFu) break;
            number(false); // version
            if (names) skipText();
            for (;;) {
                RtNat32 arg = number(small);
                // The terminator has the same width as the attribute numbers: 255 in one byte or
                // 0xFFFFFFFF in four.
                if (arg == (small ? 255u : 0xFFFFFFFFu)) break;
                if (names && arg) skipText();
                number(smallType);
                ASSERT_LE(at, end);
            }
            // The entry is kept as raw bytes, from its tag number up to and including its
            // terminator, for the comparison with the expected bytes.
            entries[id] = std::vector<RtNat8>(b.begin() + start, b.begin() + at);
        }
        EXPECT_EQ(at, end); // the table's -1 is the section's last word
        EXPECT_EQ(entries[OUTER], c.outer);
        EXPECT_EQ(entries[PINNED], c.pinned);
        EXPECT_EQ(entries.count(RI_SMA_TAG_NULL), 1u); // version 0x07040000 is always listed
        EXPECT_EQ(entries.count(1), c.oldTagsLeftOut ? 0u : 1u); // "RtInt32", version 0
    }
}

TEST_F(ArchiveTest, ElementHeadersAttributesAndEndMarkersHaveTheSpecifiedBytes) {
    registerTypes(false);
    RtData label{};
    label.type = RI_TYPE_STRING;
    label.u.str = (char *)"ab";
    Thing *shared = newThing();
    RtData selfTyped{};
    selfTyped.type = RI_TYPE_DOUBLE;
    selfTyped.u.d = -2.5;
    shared->attrs[25] = selfTyped; // argument 25 has value type 0: the type travels with the value
    // -2.5 is -1.25 times 2: the sign bit and the exponent 1024 give C0 0, and the fraction 0.25
    // gives the following 4.
    const std::vector<RtNat8> minus2_5 = {0xC0, 0x04, 0, 0, 0, 0, 0, 0};
    for (RtNat32 flags : {0x2Eu, 0u}) {
        SCOPED_TRACE(flags);
        setControl(RI_CONTROL_SMA_STREAM_FLAGS, flags);
        // Attribute numbers, value types and the terminator change width with the flags, while tag
        // numbers, shared numbers and end markers stay at four bytes.
        const bool small = flags & 0x4;
        auto num = [&](RtNat32 v) { return small ? std::vector<RtNat8>{(RtNat8)v} : n32(v); };
        const std::vector<RtNat8> terminator = small ? std::vector<RtNat8>{0xFF} : n32(0xFFFFFFFFu);
        RcDataSource *src = RiSMAMemorySourceCreate(0);
        {
            RcObjectWriter w;
            ASSERT_EQ(w.Open(src), 0u);
            ASSERT_EQ(w.BeginRoot(), 0u);
            // An element whose type word asks for the extra word (bit 25).
            SmaContext context;
            // The group byte goes into the element's header in any case. The extra word is written
            // because the tag passed below has bit 25 set.
            context.group = 7;
            context.extra = 0x11223344u;
            ASSERT_EQ(w.writer->SetContext(context), 0u);
            RcTagAttributes *table = new RcTagAttributes;
            ASSERT_EQ(RiSMAAttributesSetValue(table, 1, &label, 0), 0u);
            ASSERT_EQ(RiSMAElementWriteAttributes(w.writer, OUTER | 0x2000000u, table), 0u);
            // The element was opened by writing its attributes by hand, so it must be ended by
            // hand too. RiSMAObjectWrite below does both for the shared Thing.
            ASSERT_EQ(w.writer->EndElement((RtInt32)OUTER), 0u);
            // The same Thing goes out twice by reference: the first time in full, the second time
            // as a bare reference to its number.
            for (int i = 0; i < 2; ++i)
                ASSERT_EQ(RiSMAObjectWrite(THING | RI_SMA_BY_REFERENCE, w.writer, 0, 0, shared), 0u);
            ASSERT_EQ(w.EndRoot(), 0u);
            ASSERT_EQ(w.Close(), 0u);
        }
        void *data;
        RtNat32 n = RiSMAMemorySourceGetData(src, &data);
        std::vector<RtNat8> b((RtNat8 *)data, (RtNat8 *)data + n);
        RiSMASourceRelease(src);
        const std::vector<RtNat8> expect = bytesOf({
            n32(RI_SMA_TAG_ROOT), {0}, terminator,                          // root, no attributes
            n32(OUTER | 0x2000000u), {7}, {0x44, 0x33, 0x22, 0x11},         // group 7, extra word LSB first
            num(1), text("ab"), terminator, n32(0xFFFFFFFFu),               // typed attribute, end marker
            n32(THING | RI_SMA_BY_REFERENCE), {0}, n32(2),                  // first appearance: number 2
            num(25), num(RI_TYPE_DOUBLE), minus2_5, terminator, n32(0xFFFFFFFFu),
            n32(THING | RI_SMA_BY_REFERENCE), {0}, n32(2),                  // nine-byte reference
            n32(0xFFFFFFFFu),                                               // end of the root
        });
        EXPECT_EQ(streamOfPageZero(b), expect);
        // And the reader takes the same bytes back: one object, the extra word and group kept.
        RtArchivePair pair;
        ASSERT_EQ(readArchive(b, &pair), 0u);
        ASSERT_EQ(pair.type, (RtInt32)RI_SMA_TAG_ROOT);
        ASSERT_EQ(RiSMARootCount(pair.value), 3u);
        std::vector<RtArchiveValue *> got;
        while (RtArchiveValue *v = RiSMARootTakeNext(pair.value)) got.push_back(v);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0]->group, 7);
        EXPECT_STREQ(((Thing *)got[0]->value)->attrs[1].u.str, "ab");
        // Two records, but one object: the second element was resolved to the Thing read from the
        // first.
        EXPECT_EQ(got[1]->value, got[2]->value);
        EXPECT_EQ(((Thing *)got[1]->value)->attrs[25].u.d, -2.5);
        // Records taken from the root belong to the caller and are dropped one by one. The emptied
        // root is then wrapped in a record of its own, because RiSMAValueRelease works on records.
        for (auto *v : got) smaDropValueRecord(v);
        RtArchiveValue root{pair.type, pair.value, 0, 0, 0, 0};
        RiSMAValueRelease(&root);
    }
}

TEST_F(ArchiveTest, OldObjectFileVersionWritesTheOldHeaderLayout) {
    // The version control set in the loop belongs to the I/O manager, so that module has to be
    // installed and started first.
    ASSERT_EQ(RiInstallModule(RiEntryIOManager), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    registerTypes(false);
    struct Case {
        RtNat32 version, pagerFlags;
        std::vector<RtNat8> header;
    };
    // The old header has neither the marker nor the format word: 4 + 2 + 4 + 4 = 14 bytes, or 10
    // without the index word, which depends on pager flag 2. The version in the file is 0x07040300
    // in all three cases. The last case shows that 0x07030301 already selects the 22-byte layout.
    const std::vector<Case> cases = {
        {0x07030300u, 2, bytesOf({n32(14), n32(0x07040300u), {16, 2}, n32(1), n32(0xFFFFFFFFu)})},
        {0x07030300u, 0, bytesOf({n32(10), n32(0x07040300u), {16, 0}, n32(0xFFFFFFFFu)})},
        {0x07030301u, 2, bytesOf({n32(22), n32(0), n32(0x07040300u), n32(1), {16, 2}, n32(1), n32(0xFFFFFFFFu)})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        RtData v{};
        v.type = RI_TYPE_ENUM;
        v.u.n32 = c.version;
        ASSERT_EQ(RiControlSet(RI_CONTROL_IOM_VERSION, &v), 0u);
        setControl(RI_CONTROL_SMA_PAGER_FLAGS, c.pagerFlags);
        Thing *t = fullThing();
        std::vector<RtNat8> b = writeArchive(t);
        ASSERT_GT(b.size(), 5 + c.header.size());
        EXPECT_EQ(std::vector<RtNat8>(b.begin(), b.begin() + 5), std::vector<RtNat8>({'R', 'i', 'S', 'M', 'A'}));
        EXPECT_EQ(std::vector<RtNat8>(b.begin() + 5, b.begin() + 5 + c.header.size()), c.header);
        // The reader gets no hint about the layout and has to recognise it from the header itself.
        RtArchivePair pair;
        ASSERT_EQ(readArchive(b, &pair), 0u);
        ASSERT_NE(pair.value, nullptr);
        expectSameValue(t->attrs[24], ((Thing *)pair.value)->attrs[24], 24);
    }
}

TEST_F(ArchiveTest, RootValuesAreTakenOldestFirstUntilNoneRemain) {
    registerTypes(false);
    RcDataSource *src = RiSMAMemorySourceCreate(0);
    RcObjectWriter w;
    ASSERT_EQ(w.Open(src), 0u);
    ASSERT_EQ(w.BeginRoot(), 0u);
    std::vector<Thing *> written;
    for (int i = 0; i < 3; ++i) {
        written.push_back(newThing());
        ASSERT_EQ(w.WriteObject(written.back(), THING), 0u);
    }
    ASSERT_EQ(w.EndRoot(), 0u);
    // The root has to be ended and the writer closed before the bytes are taken, or the archive
    // would be incomplete.
    ASSERT_EQ(w.Close(), 0u);
    void *data;
    RtNat32 n = RiSMAMemorySourceGetData(src, &data);
    std::vector<RtNat8> bytes((RtNat8 *)data, (RtNat8 *)data + n);
    RiSMASourceRelease(src);

    // The type starts as -1, so the check below can only pass if the reader really filled the pair
    // in.
    RtArchivePair pair{-1, nullptr};
    ASSERT_EQ(readArchive(bytes, &pair), 0u);
    ASSERT_EQ(pair.type, (RtInt32)RI_SMA_TAG_ROOT);
    EXPECT_EQ(RiSMARootCount(pair.value), 3u);
    int taken = 0;
    // Taking moves a value out of the root, and null marks the end. The loop thus stops by itself,
    // and the count shows that no value is lost or delivered twice.
    while (RtArchiveValue *v = RiSMARootTakeNext(pair.value)) {
        EXPECT_EQ(v->type, (RtInt32)THING);
        taken++;
        smaDropValueRecord(v);
    }
    EXPECT_EQ(taken, 3);
    RtArchiveValue root{pair.type, pair.value, 0, 0, 0, 0};
    RiSMAValueRelease(&root);
}

TEST_F(ArchiveTest, AllValuesRoundTripThroughAnArchive) {
    registerTypes(false);
    Thing *t = fullThing();
    std::vector<RtNat8> bytes = writeArchive(t);
    RtArchivePair pair;
    ASSERT_EQ(readArchive(bytes, &pair), 0u);
    ASSERT_EQ(pair.type, (RtInt32)THING);
    Thing *r = (Thing *)pair.value;
    ASSERT_NE(r, nullptr);
    // The counts are compared first. The loop below looks values up with [], which would quietly
    // add an empty entry for an attribute that was not read.
    ASSERT_EQ(r->attrs.size(), t->attrs.size());
    for (auto &a : t->attrs) expectSameValue(a.second, r->attrs[a.first], a.first);
}

TEST_F(ArchiveTest, OneLetterMagicIsRead) {
    registerTypes(false);
    Thing *t = fullThing();
    std::vector<RtNat8> bytes = writeArchive(t);
    std::vector<RtNat8> shortForm = {'A'};
    // All bytes behind the five-letter magic are kept, so everything moves four bytes forward. The
    // reader thus has to count positions from the end of the magic, not from fixed offsets.
    shortForm.insert(shortForm.end(), bytes.begin() + 5, bytes.end());
    RtArchivePair pair;
    ASSERT_EQ(readArchive(shortForm, &pair), 0u);
    Thing *r = (Thing *)pair.value;
    ASSERT_NE(r, nullptr);
    expectSameValue(t->attrs[10], r->attrs[10], 10);
}

TEST_F(ArchiveTest, OldHeaderLayoutIsRead) {
    registerTypes(false);
    Thing *t = fullThing();
    std::vector<RtNat8> bytes = writeArchive(t);
    ASSERT_EQ(be32(bytes, 5), 22u);
    // Old layout: the version first, no marker and no format flag (H = 14).
    std::vector<RtNat8> old(bytes.begin(), bytes.begin() + 5);
    // 22 - 4 for the marker - 4 for the format word = 14.
    old.insert(old.end(), {0, 0, 0, 14});
    old.insert(old.end(), bytes.begin() + 13, bytes.begin() + 17); // version
    // Copying resumes at byte 21, which leaves out the format word in bytes 17 to 20.
    old.insert(old.end(), bytes.begin() + 21, bytes.end());         // e, flags, index word, reserved, ...
    RtArchivePair pair;
    ASSERT_EQ(readArchive(old, &pair), 0u);
    Thing *r = (Thing *)pair.value;
    ASSERT_NE(r, nullptr);
    expectSameValue(t->attrs[20], r->attrs[20], 20);
    // A format flag above 1 is refused.
    std::vector<RtNat8> bad = bytes;
    // Byte 20 is the low byte of the big-endian format word, so the word becomes 2.
    bad[20] = 2;
    EXPECT_EQ(readArchive(bad, &pair), 0x102u);
    EXPECT_EQ(pair.value, nullptr);
}

TEST_F(ArchiveTest, RandomCorruptionNeverCrashes) {
    registerTypes(false);
    Thing *top = newThing(OUTER);
    Thing *shared = fullThing();
    // One child appears twice by reference and one is written in place, so damage can strike
    // references as well as full elements.
    top->kids = {shared, newThing(), shared};
    top->kidsByRef = {true, false, true};
    setControl(RI_CONTROL_SMA_PAGER_FLAGS, 0); // direct layout: the element stream is not compressed
    // Pages of 256 bytes spread the stream over several page records, which gives the flips more
    // record heads to hit.
    setControl(RI_CONTROL_SMA_PAGE_SIZE, 8, RI_TYPE_NAT8);
    std::vector<RtNat8> bytes = writeArchive(top);
    std::mt19937 random(testSeed());
    for (int i = 0; i < 400; ++i) {
        std::vector<RtNat8> bad = bytes;
        int flips = 1 + (int)(random() % 4);
        // One to four bits are flipped, each in a random byte.
        for (int f = 0; f < flips; ++f) bad[random() % bad.size()] ^= (RtNat8)(1u << (random() % 8));
        RtArchivePair pair{0, nullptr};
        RtStatus s = readArchive(bad, &pair);
        // A damaged archive may still read well, for instance when a flip hits a plain value. The
        // rule tested is that a failed read hands out no object.
        if (s & RI_FAILED_BIT) {
            EXPECT_EQ(pair.value, nullptr);
        }
        RtArchiveValue v{pair.type, pair.value, 0, 0, 0, 0};
        RiSMAValueRelease(&v); // a corrupted tag id may have made another kind of value
    }
}

TEST_F(ArchiveTest, SharedObjectsAreWrittenOnceAndReadBackAsOne) {
    registerTypes(false);
    Thing *top = newThing(OUTER);
    Thing *shared = newThing();
    RtData d{};
    d.type = RI_TYPE_INT32;
    d.u.i32 = 42;
    shared->attrs[1] = d;
    Thing *plain = newThing();
    for (Thing *k : {shared, plain, shared, shared}) {
        top->kids.push_back(k);
        // The shared child is marked as by reference and the plain one is not, so the plain one is
        // written in full inside its parent.
        top->kidsByRef.push_back(k == shared);
    }
    std::vector<RtNat8> bytes = writeArchive(top);
    RtArchivePair pair;
    ASSERT_EQ(readArchive(bytes, &pair), 0u);
    Thing *r = (Thing *)pair.value;
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->kids.size(), 4u);
    // Equal pointers, not just equal values: the reader must build one object for the three
    // appearances.
    EXPECT_EQ(r->kids[0], r->kids[2]);
    EXPECT_EQ(r->kids[0], r->kids[3]);
    EXPECT_NE(r->kids[0], r->kids[1]);
    EXPECT_EQ(r->kids[0]->attrs[1].u.i32, 42);
    EXPECT_TRUE(r->kidsByRef[0] && r->kidsByRef[2] && !r->kidsByRef[1]);

    // In the stream: one full element numbered 2, later nine-byte references.
    const size_t base = 35 + be32(bytes, 31);
    std::vector<RtNat8> page(65536);
    uLongf out = page.size();
    ASSERT_EQ(uncompress(page.data(), &out, bytes.data() + base + 12, be32(bytes, base) - 12), Z_OK);
    // The nine bytes are THING's tag with the reference bit, the group byte 1 and the shared
    // number 2. The full element starts with the same nine bytes, so three hits are expected for
    // three appearances.
    std::vector<RtNat8> ref = {0x01, 0x7F, 0x00, 0x01, 0x01, 0, 0, 0, 2};
    auto it = std::search(page.begin(), page.end(), ref.begin(), ref.end());
    ASSERT_NE(it, page.end());
    auto second = std::search(it + 1, page.end(), ref.begin(), ref.end());
    ASSERT_NE(second, page.end());
    auto third = std::search(second + 1, page.end(), ref.begin(), ref.end());
    EXPECT_NE(third, page.end());
    // The first is the full element: its attribute list follows the header.
    EXPECT_EQ(*(it + 9), 1); // attribute 1
}

TEST_F(ArchiveTest, SmallPagesDirectLayoutAndLargeArrays) {
    registerTypes(false);
    // 5000 doubles take 40000 bytes, which is more than 156 pages of 256 bytes, so the array must
    // be put together from many pages.
    std::vector<double> values(5000);
    for (size_t i = 0; i < values.size(); ++i) values[i] = i * 0.5;
    for (RtNat32 pageFlags : {0u, 2u}) {
        SCOPED_TRACE(pageFlags);
        setControl(RI_CONTROL_SMA_PAGE_SIZE, 8, RI_TYPE_NAT8);
        setControl(RI_CONTROL_SMA_PAGER_FLAGS, pageFlags);
        Thing *t = newThing();
        RtData a{};
        a.type = RI_TYPE_DOUBLE_ARRAY;
        a.u.arr.count = (RtNat32)values.size();
        a.u.arr.data = values.data();
        t->attrs[20] = a;
        std::vector<RtNat8> bytes = writeArchive(t);
        RtArchivePair pair;
        ASSERT_EQ(readArchive(bytes, &pair), 0u);
        Thing *r = (Thing *)pair.value;
        ASSERT_NE(r, nullptr);
        expectSameValue(a, r->attrs[20], 20);
        if (pageFlags == 0) {
            // Page n of the direct layout starts at base + n * (256 + 8).
            size_t base = 9 + be32(bytes, 5) + 4 + be32(bytes, 9 + be32(bytes, 5));
            // A direct record is the next-page word, the used-bytes word and the 256-byte page,
            // 264 bytes in all, and is not shortened for the last page.
            size_t pages = (bytes.size() - base) / 264;
            EXPECT_EQ((bytes.size() - base) % 264, 0u);
            // The last page is left out here because its next-page word is the end mark and it
            // need not be full.
            for (size_t n = 0; n + 1 < pages; ++n) {
                EXPECT_EQ(be32(bytes, base + n * 264), n + 1);
                EXPECT_EQ(be32(bytes, base + n * 264 + 4), 256u);
            }
            EXPECT_EQ(be32(bytes, base + (pages - 1) * 264), 0xFFFFFFFFu);
        }
    }
}

TEST_F(ArchiveTest, LargePagesAreEvictedFromTheCacheWhileReading) {
    registerTypes(false);
    setControl(RI_CONTROL_SMA_PAGE_SIZE, 21, RI_TYPE_NAT8); // 2 MiB pages: the cache holds three
    // 1500000 doubles are 12000000 bytes, close to six pages of 2 MiB and so twice what the cache
    // holds.
    std::vector<double> values(1500000);
    // A page holds 262144 doubles, and 262144 mod 977 = 308. The pattern is therefore shifted from
    // page to page, and a page delivered in place of another would show.
    for (size_t i = 0; i < values.size(); ++i) values[i] = (double)(i % 977) * 0.125;
    Thing *t = newThing();
    RtData a{};
    a.type = RI_TYPE_DOUBLE_ARRAY;
    a.u.arr.count = (RtNat32)values.size();
    a.u.arr.data = values.data();
    t->attrs[20] = a;
    std::vector<RtNat8> bytes = writeArchive(t);
    RtArchivePair pair;
    ASSERT_EQ(readArchive(bytes, &pair), 0u);
    ASSERT_NE(pair.value, nullptr);
    expectSameValue(a, ((Thing *)pair.value)->attrs[20], 20);
}

TEST_F(ArchiveTest, FileSourcesRoundTrip) {
    registerTypes(false);
    for (RtNat32 pageFlags : {2u, 0u}) {
        SCOPED_TRACE(pageFlags);
        setControl(RI_CONTROL_SMA_PAGER_FLAGS, pageFlags);
        setControl(RI_CONTROL_SMA_PAGE_SIZE, 9, RI_TYPE_NAT8);
        FILE *f = tmpfile();
        ASSERT_NE(f, nullptr);
        Thing *t = fullThing();
        // The second argument is the open mode, 2 for writing here and 1 for reading below.
        RcDataSource *out = new RcDataSourceFile(f, 2, 0, 0);
        RtArchivePair pair{(RtInt32)THING, t};
        ASSERT_EQ(RiSMASourceWrite(out, &pair), 0u);
        RiSMASourceRelease(out);
        // Releasing the source leaves the stream open, since the test owns it. The same stream is
        // rewound and read, and closed at the end after the reading source is gone.
        rewind(f);
        RcDataSource *in = new RcDataSourceFile(f, 1, 0, 0);
        EXPECT_EQ(in->OpenRead(), 0x100u); // the caller owns the stream
        // The pair that named the written Thing is overwritten with the one read; t still points
        // to the original for the comparison.
        ASSERT_EQ(RiSMASourceRead(in, &pair), 0u);
        ASSERT_NE(pair.value, nullptr);
        for (auto &a : t->attrs) expectSameValue(a.second, ((Thing *)pair.value)->attrs[a.first], a.first);
        RiSMASourceRelease(in);
        fclose(f);
    }
}

TEST_F(ArchiveTest, UnknownTagsAreKeptAndWrittenBack) {
    // Run 1 knows Inner; the tag table carries names and every tag.
    registerTypes(true);
    setControl(RI_CONTROL_SMA_STREAM_FLAGS, 0x1E);
    Thing *outer = newThing(OUTER);
    RtData label{};
    label.type = RI_TYPE_STRING;
    label.u.str = (char *)"box";
    outer->attrs[1] = label;
    Thing *inner = newThing(INNER);
    RtData count{};
    count.type = RI_TYPE_INT32;
    count.u.i32 = 9;
    RtData name{};
    name.type = RI_TYPE_STRING;
    name.u.str = (char *)"kept";
    inner->attrs[1] = count;
    inner->attrs[2] = name;
    outer->kids = {inner};
    outer->kidsByRef = {false};
    std::vector<RtNat8> v1 = writeArchive(outer);

    // Run 2 does not know Inner: it is kept as an unknown element with Outer.
    restart(false);
    // The assertions inside restart return from the helper only, so the test has to stop here
    // itself if one failed.
    ASSERT_FALSE(HasFatalFailure());
    // Set again for the new kernel, so that the second archive carries Inner's name and table
    // entry as well.
    setControl(RI_CONTROL_SMA_STREAM_FLAGS, 0x1E);
    RtArchivePair pair;
    ASSERT_EQ(readArchive(v1, &pair), 0u);
    Thing *o2 = (Thing *)pair.value;
    ASSERT_NE(o2, nullptr);
    // Without a registered type no Thing can be made for the child. Its content hangs on the
    // parent's unknown list instead, and its tag was entered with the name from the file's table.
    EXPECT_TRUE(o2->kids.empty());
    ASSERT_NE(o2->unknown, nullptr);
    RcTagIntBase *unknownTag = RiSMAObjectTypeFind(INNER);
    ASSERT_NE(unknownTag, nullptr);
    EXPECT_EQ(unknownTag->unknownMarker, 1u);
    EXPECT_STREQ(unknownTag->name, "Inner");
    // Writing the parent also writes the unknown child it holds, although this run knows no
    // functions for Inner.
    std::vector<RtNat8> v2 = writeArchive(o2);

    // Run 3 knows Inner again: the child came through.
    restart(true);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(readArchive(v2, &pair), 0u);
    Thing *o3 = (Thing *)pair.value;
    ASSERT_NE(o3, nullptr);
    EXPECT_STREQ(o3->attrs[1].u.str, "box");
    // The child is a normal Thing again with both attributes, so nothing was lost on the way
    // through the run that did not know it.
    ASSERT_EQ(o3->kids.size(), 1u);
    EXPECT_EQ(o3->kids[0]->type, INNER);
    EXPECT_EQ(o3->kids[0]->attrs[1].u.i32, 9);
    EXPECT_STREQ(o3->kids[0]->attrs[2].u.str, "kept");
}

TEST_F(ArchiveTest, ConvertCopiesSharedObjects) {
    registerTypes(false);
    Thing *top = newThing(OUTER);
    Thing *shared = newThing();
    top->kids = {shared, shared};
    top->kidsByRef = {true, true};
    std::vector<RtNat8> bytes = writeArchive(top);
    RcDataSource *from = RiSMAMemorySourceCreate(0);
    // The source gets its own block from RiAllocate, and the test does not free it after handing
    // it over.
    void *copy = RiAllocate(bytes.size());
    memcpy(copy, bytes.data(), bytes.size());
    RiSMAMemorySourceSetData(from, copy, (RtNat32)bytes.size());
    RcDataSource *to = RiSMAMemorySourceCreate(0);
    ASSERT_EQ(RiSMASourceConvert(from, to), 0u);
    void *data;
    RtNat32 n = RiSMAMemorySourceGetData(to, &data);
    std::vector<RtNat8> converted((RtNat8 *)data, (RtNat8 *)data + n);
    RiSMASourceRelease(from);
    RiSMASourceRelease(to);
    RtArchivePair pair;
    ASSERT_EQ(readArchive(converted, &pair), 0u);
    Thing *r = (Thing *)pair.value;
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->kids.size(), 2u);
    // The reference survived the conversion: the target archive still yields one object for both
    // children, not two copies.
    EXPECT_EQ(r->kids[0], r->kids[1]);
}

// A type whose content is loaded later from a saved position.
constexpr RtNat32 DEFER = 0x7F0004u;
// deferCreate leaves the retained source and the saved address here for the test, which uses them
// for the later read and then has to release both.
RcDataSource *gDeferSource = nullptr;
RcDataSourceAddress *gDeferAddress = nullptr;

RtStatus deferCreate(RtArchiveElement *e) {
    // The Thing is created first in any case, so a deferred element still gives its parent an
    // object, just one without content.
    RtStatus s = thingCreate(e);
    RcDataSource *src = RiSMAElementGetSource(e);
    if (!RiSMASourceIsText(src) && (RiSMASourceGetCapabilities(src) & 2)) {
        // The reading helper releases its own hold on the source when it returns. This extra one
        // keeps the source alive for the later read at the saved address.
        gDeferSource = RiSMASourceRetain(src);
        gDeferAddress = RiSMASourceGetAddress(src);
        // Flag 2 makes the reader skip the element's content. It is set only once an address is
        // held, because otherwise the content could not be fetched later.
        if (gDeferAddress) RiSMAElementSetFlags(e, 2);
    }
    return s;
}

TEST_F(ArchiveTest, ContentIsLoadedLaterFromASavedPosition) {
    registerTypes(false);
    ASSERT_NE(RiSMAObjectTypeDefine(DEFER, "Deferred", deferCreate, thingRead, thingWrite, thingRelease, nullptr,
                                    nullptr, nullptr),
              nullptr);
    setControl(RI_CONTROL_SMA_PAGE_SIZE, 8, RI_TYPE_NAT8); // the content starts on a later page
    Thing *top = newThing(DEFER);
    Thing *pad = newThing();
    // 600 bytes span at least three of the 256-byte pages, so the later read has to follow page
    // links from its starting point.
    std::vector<RtNat8> filler(600, 3);
    RtData a{};
    a.type = RI_TYPE_NAT8_ARRAY;
    a.u.arr.count = (RtNat32)filler.size();
    a.u.arr.data = filler.data();
    pad->attrs[23] = a;
    Thing *content = newThing();
    RtData d{};
    d.type = RI_TYPE_INT32;
    d.u.i32 = 5;
    content->attrs[1] = d;
    Thing *wrapper = newThing(DEFER);
    wrapper->kids = {content};
    wrapper->kidsByRef = {false};
    top->kids = {pad, wrapper};
    top->kidsByRef = {false, false};
    std::vector<RtNat8> bytes = writeArchive(top);
    // Cleared before reading, so that an address left by another test cannot satisfy the check
    // below.
    gDeferSource = nullptr;
    gDeferAddress = nullptr;
    RtArchivePair pair;
    // The top element defers first: its saved position is its first child.
    ASSERT_EQ(readArchive(bytes, &pair), 0u);
    ASSERT_NE(gDeferAddress, nullptr);
    Thing *r = (Thing *)pair.value;
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->kids.empty()); // skipped
    RtArchivePair later;
    EXPECT_EQ(RiSMASourceReadAt(gDeferSource, gDeferAddress, &later), 0u);
    ASSERT_EQ(later.type, (RtInt32)THING);
    ASSERT_NE(later.value, nullptr);
    // The pad with its 600 bytes comes back, which shows that the saved address was the start of
    // the first child.
    EXPECT_EQ(((Thing *)later.value)->attrs[23].u.arr.count, 600u);
    RiSMAAddressDestroy(gDeferAddress);
    RiSMASourceRelease(gDeferSource);
}

TEST_F(ArchiveTest, ContentReadLaterResolvesReferencesToObjectsReadBefore) {
    registerTypes(false);
    ASSERT_NE(RiSMAObjectTypeDefine(DEFER, "Deferred", deferCreate, thingRead, thingWrite, thingRelease, nullptr,
                                    nullptr, nullptr),
              nullptr);
    // Outer { shared (number 2), Deferred { wrapper { reference to 2 } } }
    Thing *shared = newThing();
    RtData d{};
    d.type = RI_TYPE_INT32;
    d.u.i32 = 42;
    shared->attrs[1] = d;
    Thing *wrapper = newThing();
    wrapper->kids = {shared};
    wrapper->kidsByRef = {true};
    Thing *deferred = newThing(DEFER);
    deferred->kids = {wrapper};
    deferred->kidsByRef = {false};
    Thing *top = newThing(OUTER);
    // The shared child comes first. The first pass thus reads its full element and number before
    // it skips the deferred one.
    top->kids = {shared, deferred};
    top->kidsByRef = {true, false};
    std::vector<RtNat8> bytes = writeArchive(top);
    gDeferSource = nullptr;
    gDeferAddress = nullptr;
    RtArchivePair pair;
    ASSERT_EQ(readArchive(bytes, &pair), 0u);
    ASSERT_NE(gDeferAddress, nullptr);
    Thing *r = (Thing *)pair.value;
    ASSERT_NE(r, nullptr);
    ASSERT_GE(r->kids.size(), 1u); // the skipped element yields nothing
    // The deferred wrapper's reference names the object read in the first pass:
    // it is a bodiless nine-byte element, not the start of a new object.
    RtArchivePair later;
    EXPECT_EQ(RiSMASourceReadAt(gDeferSource, gDeferAddress, &later), 0u);
    ASSERT_EQ(later.type, (RtInt32)THING);
    ASSERT_NE(later.value, nullptr);
    ASSERT_EQ(((Thing *)later.value)->kids.size(), 1u);
    // The same pointer, although the two come from separate reads: the source must keep its table
    // of shared numbers between them.
    EXPECT_EQ(((Thing *)later.value)->kids[0], r->kids[0]);
    RiSMAAddressDestroy(gDeferAddress);
    RiSMASourceRelease(gDeferSource);
}

TEST_F(ArchiveTest, AttributeNumber255NeverPosesAsTheOneByteTerminator) {
    registerTypes(false);
    constexpr RtNat32 WIDE = 0x7F0011u;
    RcTagIntBase *t = RiSMAObjectTypeDefineVersion(WIDE, "Wide", 0x07040000u, thingCreate, thingRead, thingWrite,
                                                   thingRelease, nullptr, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(RiSMAObjectTypeAddAttribute(t, 1, "first", RI_TYPE_INT32), 0u);
    // 255 is 0xFF, the value that ends an attribute list when the numbers are one byte wide.
    ASSERT_EQ(RiSMAObjectTypeAddAttribute(t, 255, "last", RI_TYPE_INT32), 0u);
    Thing *w = newThing(WIDE);
    RtData d{};
    d.type = RI_TYPE_INT32;
    d.u.i32 = 7;
    w->attrs[1] = d;
    w->attrs[255] = d;
    // 0x2E has bit 0x4 and uses one-byte numbers; 0x2A and 0 lack it and use four bytes, where 255
    // differs from the terminator 0xFFFFFFFF.
    for (RtNat32 flags : {0x2Eu, 0x2Au, 0u}) { // one-byte numbers, then four-byte numbers
        SCOPED_TRACE(flags);
        setControl(RI_CONTROL_SMA_STREAM_FLAGS, flags);
        RtStatus s = 0;
        std::vector<RtNat8> bytes = writeArchive(w, &s);
        RtArchivePair pair{0, nullptr};
        // The tag table stays readable either way.
        ASSERT_EQ(readArchive(bytes, &pair), 0u);
        Thing *r = (Thing *)pair.value;
        ASSERT_NE(r, nullptr);
        if (flags & 0x4) {
            EXPECT_EQ(s, RI_ERR_UNSUPPORTED); // refused, not cut short
            EXPECT_EQ(r->attrs.count(255), 0u);
        } else {
            EXPECT_EQ(s, 0u);
            ASSERT_EQ(r->attrs.count(255), 1u);
            EXPECT_EQ(r->attrs[255].u.i32, 7);
        }
    }
}

TEST_F(ArchiveTest, AnObjectThatWritesNoElementLeavesNoNumberBehind) {
    registerTypes(false);
    constexpr RtNat32 FAILS = 0x7F0012u;
    // Fails before it writes anything, so no element exists that a later reference could point to.
    auto failingWrite = [](RcElementHandler *, void *, RcTagAttributes *) -> RtStatus { return 2; };
    ASSERT_NE(RiSMAObjectTypeDefine(FAILS, "Fails", thingCreate, thingRead, failingWrite, thingRelease, nullptr,
                                    nullptr, nullptr),
              nullptr);
    Thing *bad = newThing(FAILS);
    Thing *top = newThing(OUTER);
    // The failing object is offered twice by reference. If the first try left its number
    // registered, the second would be written as a reference to an element that is not in the
    // file.
    top->kids = {bad, newThing(), bad};
    top->kidsByRef = {true, false, true};
    RtStatus s = 0;
    std::vector<RtNat8> bytes = writeArchive(top, &s);
    // The failure is reported at the end, but it does not keep the sibling from being written.
    EXPECT_EQ(s, 2u);
    // The plain child carries no shared number, and no reference names one.
    const std::vector<RtNat8> expect = bytesOf({
        n32(OUTER), {0}, {0xFF},           // the top, no attributes
        n32(THING), {1}, {0xFF}, n32(0xFFFFFFFFu),
        n32(0xFFFFFFFFu),
    });
    EXPECT_EQ(streamOfPageZero(bytes), expect);
}

TEST_F(ArchiveTest, PagesBelow128BytesInAFileAreReadAtTheirSizeWithAWarning) {
    registerTypes(false);
    const std::string words(100, 'w');
    // A THING whose string attribute spans two 64-byte pages (e = 6).
    const std::vector<RtNat8> stream =
        bytesOf({n32(THING), {0}, {10}, text(words.c_str()), {0xFF}, n32(0xFFFFFFFFu)});
    const RtNat32 P = 64;
    for (RtNat8 pageFlags : {0, 2}) {
        SCOPED_TRACE((int)pageFlags);
        // The archive is built by hand because the page size control does not accept exponents
        // below 8. The index word is present only with page flag 2, so the header takes 22 or 18
        // bytes.
        std::vector<RtNat8> header = bytesOf({n32(0), n32(0x07040300u), n32(1), {6, pageFlags}});
        if (pageFlags & 2) header = bytesOf({header, n32(1)});
        header = bytesOf({header, n32(0xFFFFFFFFu)});
        // The tag table holds nothing but its end mark: THING is registered in this kernel, so the
        // file need not declare it.
        const std::vector<RtNat8> tagSection = bytesOf({n32(0x2E), n32(0), n32(0xFFFFFFFFu)});
        std::vector<RtNat8> file = bytesOf({{'R', 'i', 'S', 'M', 'A'}, n32((RtNat32)header.size()), header,
                                            n32((RtNat32)tagSection.size()), tagSection});
        const size_t pages = (stream.size() + P - 1) / P;
        for (size_t n = 0; n < pages; ++n) {
            // Pages are stored at full size, and the rest of the last one is zero.
            std::vector<RtNat8> page(P, 0);
            const size_t used = std::min<size_t>(P, stream.size() - n * P);
            memcpy(page.data(), stream.data() + n * P, used);
            const RtNat32 next = n + 1 == pages ? 0xFFFFFFFFu : (RtNat32)n + 1;
            if (pageFlags & 2) {
                std::vector<RtNat8> packed(compressBound(P));
                uLongf length = packed.size();
                ASSERT_EQ(compress(packed.data(), &length, page.data(), P), Z_OK);
                packed.resize(length);
                // The packed record's length word counts the 12 bytes of its head too. The direct
                // form below has no length word, because its pages have one fixed size.
                file = bytesOf({file, n32((RtNat32)length + 12), n32(next), n32((RtNat32)used), packed});
            } else {
                file = bytesOf({file, n32(next), n32((RtNat32)used), page});
            }
        }
        RtArchivePair pair{0, nullptr};
        // The status is a warning, not a failure, so the object must be delivered along with it.
        EXPECT_EQ(readArchive(file, &pair), 0x20000000u);
        ASSERT_EQ(pair.type, (RtInt32)THING);
        ASSERT_NE(pair.value, nullptr);
        EXPECT_STREQ(((Thing *)pair.value)->attrs[10].u.str, words.c_str());
    }
}

// ---- Bad input -------------------------------------------------------------------------------------

TEST_F(ArchiveTest, DeepNestingOfUnknownElementsIsBounded) {
    registerTypes(true);
    setControl(RI_CONTROL_SMA_STREAM_FLAGS, 0x1E);
    // A real archive of one Inner supplies the header and a tag table that names Inner. The bytes
    // up to base are reused in front of each stream made by hand.
    std::vector<RtNat8> bytes = writeArchive(newThing(INNER));
    const size_t base = 9 + be32(bytes, 5) + 4 + be32(bytes, 9 + be32(bytes, 5));
    restart(false); // Inner is now an unknown tag declared by the file
    ASSERT_FALSE(HasFatalFailure());
    for (RtNat32 depth : {100u, 5000u}) {
        SCOPED_TRACE(depth);
        std::vector<RtNat8> stream;
        // Each level opens with six bytes: Inner's tag, group 0 and the one-byte terminator. It
        // closes with a four-byte end marker. A depth of 5000 gives 30000 + 20000 = 50000 bytes,
        // which still fits in one page.
        for (RtNat32 i = 0; i < depth; ++i) stream.insert(stream.end(), {0x00, 0x7F, 0x00, 0x03, 0x00, 0xFF});
        for (RtNat32 i = 0; i < depth; ++i) stream.insert(stream.end(), {0xFF, 0xFF, 0xFF, 0xFF});
        std::vector<RtNat8> file(bytes.begin(), bytes.begin() + base);
        // This must equal the page size named in the borrowed header, exponent 16.
        const size_t P = 65536;
        size_t pages = (stream.size() + P - 1) / P;
        for (size_t n = 0; n < pages; ++n) {
            std::vector<RtNat8> page(P, 0);
            size_t used = std::min(P, stream.size() - n * P);
            memcpy(page.data(), stream.data() + n * P, used);
            std::vector<RtNat8> packed(compressBound(P));
            uLongf length = packed.size();
            ASSERT_EQ(compress(packed.data(), &length, page.data(), P), Z_OK);
            RtNat8 words[12];
            smaStoreN32(words, (RtNat32)length + 12);
            smaStoreN32(words + 4, n + 1 == pages ? 0xFFFFFFFFu : (RtNat32)n + 1);
            smaStoreN32(words + 8, (RtNat32)used);
            file.insert(file.end(), words, words + 12);
            file.insert(file.end(), packed.begin(), packed.begin() + length);
        }
        capturedDiagnostics().clear();
        RtArchivePair pair{0, nullptr};
        RtStatus s = readArchive(file, &pair);
        // The nesting limit decides the outcome: up to it the elements are kept as unknown, and
        // beyond it the read fails with a diagnostic and no object.
        if (depth <= SMA_MAX_DEPTH) {
            EXPECT_EQ(s, 0u);
            ASSERT_NE(pair.value, nullptr);
            EXPECT_EQ(pair.type, (RtInt32)INNER);
            RtArchiveValue v{pair.type, pair.value, 0, 0, 0, 0};
            RiSMAValueRelease(&v); // the nested unknown elements go with it
        } else {
            EXPECT_TRUE(s & RI_FAILED_BIT);
            EXPECT_EQ(pair.value, nullptr);
            EXPECT_TRUE(sawDiagnostic(SMA_DIAG_BAD_FILE));
        }
    }
}


TEST_F(ArchiveTest, TruncationAtEveryOffsetFails) {
    registerTypes(false);
    Thing *top = newThing(OUTER);
    top->kids = {fullThing(), newThing()};
    top->kidsByRef = {true, false};
    std::vector<RtNat8> bytes = writeArchive(top);
    // The lengths run from 0 to one byte short of the whole, since the complete archive would read
    // well. A cut at any place, even inside the last page record, must fail and hand out nothing.
    for (size_t n = 0; n < bytes.size(); ++n) {
        std::vector<RtNat8> cut(bytes.begin(), bytes.begin() + n);
        RtArchivePair pair{0, nullptr};
        RtStatus s = readArchive(cut, &pair);
        EXPECT_TRUE(s & RI_FAILED_BIT) << "cut at " << n << " status " << std::hex << s;
        EXPECT_EQ(pair.value, nullptr) << n;
    }
}

TEST_F(ArchiveTest, BitFlipsInTheHeadersNeverCrash) {
    registerTypes(false);
    Thing *t = fullThing();
    std::vector<RtNat8> bytes = writeArchive(t);
    // Covers the magic, the header, the tag section and the 12-byte head of the first page record.
    // The compressed page data behind it is left alone.
    size_t headers = 35 + be32(bytes, 31) + 12;
    for (size_t i = 0; i < headers; ++i)
        for (int bit = 0; bit < 8; ++bit) {
            std::vector<RtNat8> bad = bytes;
            bad[i] ^= (RtNat8)(1 << bit);
            RtArchivePair pair{0, nullptr};
            RtStatus s = readArchive(bad, &pair);
            // Some flips change nothing that matters, so success is allowed. A failed read must
            // leave the value null.
            if (s & RI_FAILED_BIT) {
                EXPECT_EQ(pair.value, nullptr) << i << ":" << bit;
            }
            RtArchiveValue v{pair.type, pair.value, 0, 0, 0, 0};
            // The object is released as a record with the type the file named, because a flipped
            // bit may have produced something other than a Thing.
            RiSMAValueRelease(&v);
        }
}

TEST_F(ArchiveTest, HostileHeaderFieldsAreRefusedWithADiagnostic) {
    registerTypes(false);
    std::vector<RtNat8> bytes = writeArchive(newThing());
    struct Case {
        const char *what;
        size_t at;
        std::vector<RtNat8> value;
    };
    // Each case overwrites one field in place, so the file keeps its length. The last three lie in
    // the first page record: its length, its next-page word, which now leads back to page 0, and
    // its used bytes, where 0x20000 = 131072 exceeds the 65536-byte page.
    std::vector<Case> cases = {
        {"page exponent 40", 21, {40}},
        {"page exponent 255", 21, {255}},
        {"header length", 5, {0x7F, 0xFF, 0xFF, 0xFF}},
        {"tag section length", 31, {0xFF, 0xFF, 0xFF, 0xF0}},
        {"record length", 35 + be32(bytes, 31), {0xFF, 0xFF, 0xFF, 0xFF}},
        {"next page loops", 35 + be32(bytes, 31) + 4, {0, 0, 0, 0}},
        {"used bytes", 35 + be32(bytes, 31) + 8, {0, 2, 0, 0}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        capturedDiagnostics().clear();
        std::vector<RtNat8> bad = bytes;
        std::copy(c.value.begin(), c.value.end(), bad.begin() + c.at);
        RtArchivePair pair{0, nullptr};
        EXPECT_TRUE(readArchive(bad, &pair) & RI_FAILED_BIT);
        EXPECT_EQ(pair.value, nullptr);
        // Which of the two messages appears depends on where the reader notices the bad field;
        // either one will do.
        EXPECT_TRUE(sawDiagnostic(SMA_DIAG_BAD_FILE) || sawDiagnostic(SMA_DIAG_BAD_DATA));
    }
    // Not an archive at all: "A" followed by an implausible header length.
    std::vector<RtNat8> notArchive = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
    RtArchivePair pair{0, nullptr};
    // The A passes as the one-letter magic, and BCDE is then read as a header length of
    // 0x42434445, far beyond the eight bytes present.
    EXPECT_TRUE(readArchive(notArchive, &pair) & RI_FAILED_BIT);
}

TEST_F(ArchiveTest, MemorySourceBehaviour) {
    RcDataSource *src = RiSMAMemorySourceCreate(0);
    void *block = RiAllocate(4);
    memcpy(block, "RiSM", 4);
    ASSERT_EQ(RiSMAMemorySourceSetData(src, block, 4), 0u);
    EXPECT_EQ(src->IsBinaryArchive(), 0);
    EXPECT_EQ(src->IsBinaryArchive(), 1); // detection is remembered
    // A seek past the end stops at the end, position 4, and answers 0x20000000.
    EXPECT_EQ(src->Seek(10), 0x20000000u);
    EXPECT_EQ(((RcDataSourceMemory *)src)->buffer->Position(), 4u);
    EXPECT_EQ(RiSMASourceGetCapabilities(src), 7u);
    src->openFlags = 2;
    // With the open flags set to 2, the writing mode, the source refuses to be opened for reading.
    EXPECT_EQ(src->OpenRead(), RI_ERR_BAD_ARG);
    RiSMASourceRelease(src);
    RcDataSourceUser user(0);
    user.seekFn = [](RtNat32, void *) -> RtStatus { return 0; };
    user.openFn = [](const char *, RtInt32) -> void * { return nullptr; };
    EXPECT_EQ(user.Capabilities(), 1u);
}

// The archives the writer makes today are the seed corpus, byte for byte.
TEST_F(ArchiveTest, WrittenArchivesMatchTheSeedCorpus) {
    // Inner has to be registered because the shared archive below contains one.
    registerTypes(true);
    auto check = expectSeedArchive;
    check("full.sma", writeArchive(fullThing()));
    Thing *top = newThing(OUTER);
    Thing *shared = newThing(INNER);
    top->kids = {shared, newThing(), shared};
    top->kidsByRef = {true, false, true};
    check("shared.sma", writeArchive(top));
    // The controls stay set from one write to the next, so each archive depends on the calls above
    // it. Moving a setControl line would change the bytes and break the comparison with the stored
    // files.
    setControl(RI_CONTROL_SMA_STREAM_FLAGS, 0x1E);
    check("names.sma", writeArchive(top));
    // The last archive combines the uncompressed direct layout, 256-byte pages and four-byte
    // numbers, so that the corpus also covers the plainest form.
    setControl(RI_CONTROL_SMA_PAGER_FLAGS, 0);
    setControl(RI_CONTROL_SMA_PAGE_SIZE, 8, RI_TYPE_NAT8);
    setControl(RI_CONTROL_SMA_STREAM_FLAGS, 0);
    check("direct.sma", writeArchive(top));
}

} // namespace
