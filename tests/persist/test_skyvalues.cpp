// Sky types (0x5000B) and emission sets (0x5000C) in object streams: round
// trips directly and through object files, sharing, the stored order of the
// sky values, emission sets with one theta or without phi angles, damaged
// and cut streams, and the data-object module without the photometry module.
//
// Sky types are the classic shaders' own. The emission-set functions come
// from a stand-in photometry module that publishes the three callbacks: it
// makes the sets the codec must carry that the real module refuses (no phi
// angle, fewer than three with one theta), counts the sets alive, which the
// real module's pooled records (freed wholesale when it stops) would not
// show, and refuses a set on request.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <vector>

#include "geom/geom_fake_module.h"
#include "kernel/kernel_fixture.h"
#include "quarn/riobject.h"
#include "quarn/rishclas.h"
#include "persist/memory_stream.h"
#include "riobject/objint.h"

namespace {

// ---- Stand-in photometry module (module 76) ----------------------------------------------------

struct FakeSet {
    RtNat32 thetaCount, phiCount, flags;
    std::vector<double> thetas, phis, values;
};

int liveSets = 0;

void *setCreate(RtNat32 thetaCount, const double *thetas, RtNat32 phiCount, const double *phis, const double *values,
                RtNat32 flags) {
    if (flags == 0xBADu) return nullptr; // stands for a set the module refuses
    auto *s = new FakeSet{thetaCount, phiCount, flags, {}, {}, {}};
    if (thetaCount > 1) s->thetas.assign(thetas, thetas + thetaCount);
    if (phiCount) s->phis.assign(phis, phis + phiCount);
    if ((size_t)thetaCount * phiCount != 0) s->values.assign(values, values + (size_t)thetaCount * phiCount);
    liveSets++;
    return s;
}

RtStatus setEnquire(void *set, RtNat32 *thetaCount, double **thetas, RtNat32 *phiCount, double **phis,
                    double **values, RtNat32 *flags) {
    auto *s = (FakeSet *)set;
    if (!s) return 0x40000012u;
    *thetaCount = s->thetaCount;
    *thetas = s->thetas.empty() ? nullptr : s->thetas.data();
    *phiCount = s->phiCount;
    *phis = s->phis.empty() ? nullptr : s->phis.data();
    *values = s->values.empty() ? nullptr : s->values.data();
    *flags = s->flags;
    return 0;
}

RtStatus setDestroy(void *set) {
    if (!set) return 0x40000012u;
    liveSets--;
    delete (FakeSet *)set;
    return 0;
}

FakeSet *makeSet(RtNat32 thetaCount, RtNat32 phiCount, RtNat32 flags) {
    std::vector<double> t(thetaCount), p(phiCount), v((size_t)thetaCount * phiCount);
    for (RtNat32 i = 0; i < thetaCount; i++) t[i] = 10.0 * i;
    for (RtNat32 i = 0; i < phiCount; i++) p[i] = 22.5 * i;
    for (size_t i = 0; i < v.size(); i++) v[i] = 100.0 + 0.5 * (double)i;
    return (FakeSet *)setCreate(thetaCount, t.data(), phiCount, p.data(), v.data(), flags);
}



// Reads bytes as a stream.
RtStatus readFrom(std::vector<unsigned char> bytes, RtNat32 tag, void **handle) {
    RtObjectStream *in = riObjSubStreamCreate(bytes.data(), bytes.size(), nullptr, 0);
    RtStatus status = RiDataObjectRead(tag, handle, in);
    riObjSubStreamRelease(in, 0, nullptr);
    return status;
}

constexpr RtNat32 SKY = 0x5000Bu | RI_DOT_BY_REFERENCE;
constexpr RtNat32 SET = 0x5000Cu | RI_DOT_BY_REFERENCE;

class SkyValueTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        start(true);
    }
    void TearDown() override {
        KernelTest::TearDown();
        EXPECT_EQ(liveSets, 0);
        liveSets = 0;
    }
    // Starts the data-object module, after the photometry stand-in when asked.
    void start(bool photometry) {
        if (photometry) {
            ASSERT_EQ((installFakeModule<76>(76, "riphoto",
                                             {{0x4C000Bu, (RtFunc)setCreate},
                                              {0x4C0012u, (RtFunc)setEnquire},
                                              {0x4C000Cu, (RtFunc)setDestroy}})),
                      0u);
        }
        ASSERT_EQ(RiInstallModule(RiEntryObject), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        capturedDiagnostics().clear();
    }
    void restartWithoutPhotometry() {
        RiSystemTerminate();
        ASSERT_EQ(RiSystemInitialise(), 0u);
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_DIAGNOSTIC, (RtFunc)captureDiagnostic), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        start(false);
    }
    static void expectSameSet(const FakeSet &a, const FakeSet &b) {
        EXPECT_EQ(a.thetaCount, b.thetaCount);
        EXPECT_EQ(a.phiCount, b.phiCount);
        EXPECT_EQ(a.thetas, b.thetas);
        EXPECT_EQ(a.phis, b.phis);
        EXPECT_EQ(a.values, b.values);
        EXPECT_EQ(a.flags & ~0x10000u, b.flags);
    }
};

TEST_F(SkyValueTest, TypesAreDeclaredWithTheirVersionsAndFlags) {
    Memory m;
    EXPECT_EQ(RiDataObjectGetVersion(m.out, 0x5000Bu), 1u);
    EXPECT_EQ(RiDataObjectGetVersion(m.out, 0x5000Cu), 1u);
    EXPECT_EQ(RiObjectGetFlags(0x5000Bu), 0u);
    EXPECT_EQ(RiObjectGetFlags(0x5000Cu), (RtNat32)RI_DOT_FLAG_IN_PLACE);
}

TEST_F(SkyValueTest, SkyTypesKeepTheirValuesInTheStoredOrderAndAreShared) {
    RtSkyType *sky = RiSkyTypeCreate();
    sky->cloudiness = 0.25, sky->aerosol = 0.5, sky->alpha = 1.5, sky->pressure = 950;
    Memory m;
    ASSERT_EQ(RiDataObjectWrite(SKY, &sky, m.out), 0u);
    size_t first = m.out->cursor;
    ASSERT_EQ(RiDataObjectWrite(SKY, &sky, m.out), 0u);
    auto b = m.bytes();
    // Tag, length, identity 2, then four nested type-4 records (tag, double,
    // checksum) for the codes 1, 4, 3, 2; the second record is a back reference.
    ASSERT_EQ(first, 12u + 4 * 16 + 4);
    EXPECT_EQ(be32(&b[0]), SKY);
    EXPECT_EQ(be32(&b[4]), 64u);
    EXPECT_EQ(be32(&b[8]), 2u);
    const double stored[4] = {0.25, 950, 1.5, 0.5};
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(be32(&b[12 + 16 * k]), RI_DOT_FLOAT);
        EXPECT_EQ(beDouble(&b[16 + 16 * k]), stored[k]);
    }
    EXPECT_EQ(be32(&b[first + 8]), 2u);
    EXPECT_EQ(b.size(), first + 16);

    RtObjectStream *in = m.reader();
    RtSkyType *a = nullptr, *c = nullptr;
    ASSERT_EQ(RiDataObjectRead(SKY, &a, in), 0u);
    ASSERT_EQ(RiDataObjectRead(SKY, &c, in), 0u);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, c);
    EXPECT_NE(a, sky);
    EXPECT_EQ(memcmp(a, sky, sizeof *sky), 0);
    RiSkyTypeDestroy(a);
    RiSkyTypeDestroy(sky);
}

TEST_F(SkyValueTest, EmissionSetsRoundTripWithOrWithoutTheirLists) {
    struct Case {
        RtNat32 thetaCount, phiCount, flags;
        size_t arrays; // arrays written
    } cases[] = {{3, 4, 0x10004u, 3}, {1, 5, 1u, 2}, {3, 0, 2u, 1}, {1, 0, 0u, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.thetaCount << " x " << c.phiCount);
        FakeSet *set = makeSet(c.thetaCount, c.phiCount, c.flags);
        Memory m;
        ASSERT_EQ(RiDataObjectWrite(SET, &set, m.out), 0u);
        ASSERT_EQ(RiDataObjectWrite(SET, &set, m.out), 0u); // the single word 2
        auto b = m.bytes();
        // Three counts (12 bytes each); each array record: tag, length, element
        // type, count, 8 bytes per element, checksum.
        size_t elements = (c.thetaCount > 1 ? c.thetaCount : 0) + c.phiCount + (size_t)c.thetaCount * c.phiCount;
        size_t first = 12 + 3 * 12 + c.arrays * 20 + elements * 8 + 4;
        ASSERT_EQ(b.size(), first + 16);
        EXPECT_EQ(be32(&b[first + 8]), 2u);

        RtObjectStream *in = m.reader();
        FakeSet *back = nullptr, *again = nullptr;
        ASSERT_EQ(RiDataObjectRead(SET, &back, in), 0u);
        ASSERT_EQ(RiDataObjectRead(SET, &again, in), 0u);
        EXPECT_EQ(in->cursor, in->capacity);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back, again);
        EXPECT_NE(back, set);
        expectSameSet(*set, *back);
        EXPECT_EQ(liveSets, 2);
        setDestroy(back);
        setDestroy(set);
    }
}

TEST_F(SkyValueTest, BothRoundTripThroughAnObjectFile) {
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    auto open = (RtObjectOpenFunc)RiCallBackGet(RI_CALLBACK_OBJ_OPEN);
    auto close = (RtObjectCloseFunc)RiCallBackGet(RI_CALLBACK_OBJ_CLOSE);
    auto write = (RtObjectRecordWriteFunc)RiCallBackGet(RI_CALLBACK_OBJ_RECORD_WRITE);
    auto read = (RtObjectRecordReadFunc)RiCallBackGet(RI_CALLBACK_OBJ_RECORD_READ);
    RtSkyType *sky = RiSkyTypeCreate();
    sky->cloudiness = 0.75;
    FakeSet *set = makeSet(2, 3, 4);
    ASSERT_EQ(open(f, RI_OBJECT_OPEN_WRITE), 0u);
    // By reference (the set twice), then both by value.
    const RtNat32 types[5] = {0x5000Bu, 0x5000Cu, 0x5000Cu, 0x5000Bu, 0x5000Cu};
    for (int i = 0; i < 5; i++) {
        RtObjectRecord r{};
        r.type = types[i];
        r.value.ptr = types[i] == 0x5000Bu ? (void *)sky : (void *)set;
        r.byReference = i < 3;
        ASSERT_EQ(write(f, &r), 0u);
    }
    ASSERT_EQ(close(f), 0u);
    rewind(f);
    ASSERT_EQ(open(f, RI_OBJECT_OPEN_READ), 0u);
    RtObjectRecord r[5]{};
    for (RtObjectRecord &one : r) ASSERT_EQ(read(f, &one), 0u);
    EXPECT_EQ(close(f), 0u);
    fclose(f);
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(r[i].type, types[i]);
        ASSERT_NE(r[i].value.ptr, nullptr);
        EXPECT_EQ(r[i].byReference, i < 3 ? 1u : 0u);
    }
    EXPECT_EQ(((RtSkyType *)r[0].value.ptr)->cloudiness, 0.75);
    EXPECT_EQ(((RtSkyType *)r[3].value.ptr)->cloudiness, 0.75);
    EXPECT_NE(r[0].value.ptr, r[3].value.ptr);
    EXPECT_EQ(r[1].value.ptr, r[2].value.ptr);
    EXPECT_NE(r[1].value.ptr, r[4].value.ptr);
    expectSameSet(*set, *(FakeSet *)r[1].value.ptr);
    expectSameSet(*set, *(FakeSet *)r[4].value.ptr);
    RiSkyTypeDestroy((RtSkyType *)r[0].value.ptr);
    RiSkyTypeDestroy((RtSkyType *)r[3].value.ptr);
    setDestroy(r[1].value.ptr);
    setDestroy(r[4].value.ptr);
    RiSkyTypeDestroy(sky);
    setDestroy(set);
}

// A sky type and an emission set in one stream, cut at every byte or with
// single bits flipped: never a crash, never a half-made object.
TEST_F(SkyValueTest, DamagedStreamsFailCleanly) {
    RtSkyType *sky = RiSkyTypeCreate();
    FakeSet *set = makeSet(3, 2, 4);
    Memory m;
    ASSERT_EQ(RiDataObjectWrite(SKY, &sky, m.out), 0u);
    ASSERT_EQ(RiDataObjectWrite(SET, &set, m.out), 0u);
    const auto good = m.bytes();
    auto readBoth = [](std::vector<unsigned char> bytes) {
        RtObjectStream *in = riObjSubStreamCreate(bytes.data(), bytes.size(), nullptr, 0);
        RtSkyType *a = nullptr;
        FakeSet *b = nullptr;
        RtStatus st = RiDataObjectRead(SKY, &a, in);
        if (RI_STATUS_FAILED(st)) {
            EXPECT_EQ(a, nullptr);
        }
        RtStatus st2 = RiDataObjectRead(SET, &b, in);
        if (RI_STATUS_FAILED(st2)) {
            EXPECT_EQ(b, nullptr);
        }
        riObjSubStreamRelease(in, 0, nullptr);
        RiSkyTypeDestroy(a);
        if (b) setDestroy(b);
        return st | st2;
    };
    ASSERT_EQ(readBoth(good), 0u);
    {
        // A well-formed back reference from a set to the sky type's identity:
        // a reference to an object of another type is refused.
        size_t at = 12 + 4 * 16 + 4;
        std::vector<unsigned char> bytes(good.begin(), good.begin() + (long)at);
        for (RtNat32 w : {SET, 0u, 2u}) {
            for (int i = 0; i < 4; i++) bytes.push_back((unsigned char)(w >> (24 - 8 * i)));
        }
        RtNat32 sum = riObjChecksumOf(&bytes[at], 12);
        for (int i = 0; i < 4; i++) bytes.push_back((unsigned char)(sum >> (24 - 8 * i)));
        RtObjectStream *in = riObjSubStreamCreate(bytes.data(), bytes.size(), nullptr, 0);
        RtSkyType *a = nullptr;
        void *b = &b;
        EXPECT_EQ(RiDataObjectRead(SKY, &a, in), 0u);
        EXPECT_EQ(RiDataObjectRead(SET, &b, in), 2u);
        EXPECT_EQ(b, nullptr);
        riObjSubStreamRelease(in, 0, nullptr);
        RiSkyTypeDestroy(a);
    }
    for (size_t cut = 0; cut < good.size(); cut++) {
        std::vector<unsigned char> bytes(good.begin(), good.begin() + (long)cut);
        EXPECT_TRUE(RI_STATUS_FAILED(readBoth(bytes))) << "cut at " << cut;
    }
    unsigned seed = testSeed();
    std::mt19937 rng(seed);
    for (int round = 0; round < 300; round++) {
        auto bytes = good;
        bytes[rng() % bytes.size()] ^= (unsigned char)(1u << (rng() % 8));
        readBoth(bytes);
    }
    EXPECT_EQ(liveSets, 1);
    RiSkyTypeDestroy(sky);
    setDestroy(set);
}

// Counts that do not match the arrays that follow, values the sky module
// refuses and sets the photometry module refuses: status 2, null handle.
TEST_F(SkyValueTest, InconsistentValuesAreRefused) {
    FakeSet *set = makeSet(3, 2, 4);
    Memory m;
    ASSERT_EQ(RiDataObjectWrite(SET, &set, m.out), 0u);
    auto bytes = m.bytes();
    // The theta count's nested record starts after tag, length and identity.
    ASSERT_EQ(be32(&bytes[12]), RI_DOT_NAT32);
    ASSERT_EQ(be32(&bytes[16]), 3u);
    bytes[19] = 4;
    RtNat32 sum = riObjChecksumOf(&bytes[12], 8);
    for (int i = 0; i < 4; i++) bytes[20 + i] = (unsigned char)(sum >> (24 - 8 * i));
    void *back = &back;
    EXPECT_EQ(readFrom(bytes, SET, &back), 2u);
    EXPECT_EQ(back, nullptr);
    EXPECT_TRUE(sawDiagnostic(1308));
    EXPECT_TRUE(sawDiagnostic(1210));
    setDestroy(set);

    FakeSet *refused = makeSet(2, 2, 0xBADu);
    ASSERT_EQ(liveSets, 0); // the stand-in refuses it
    FakeSet stored{2, 2, 0xBADu, {0, 10}, {0, 22.5}, {1, 2, 3, 4}};
    FakeSet *p = &stored;
    Memory r;
    ASSERT_EQ(RiDataObjectWrite(SET, &p, r.out), 0u);
    back = &back;
    EXPECT_EQ(RiDataObjectRead(SET, &back, r.reader()), 2u);
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(refused, nullptr);

    RtSkyType fake{5000, 0.2, 1.14, 0.5}; // a pressure the sky module refuses
    RtSkyType *q = &fake;
    Memory s;
    ASSERT_EQ(RiDataObjectWrite(SKY, &q, s.out), 0u);
    RtSkyType *sky = &fake;
    EXPECT_TRUE(RI_STATUS_FAILED(RiDataObjectRead(SKY, &sky, s.reader())));
    EXPECT_EQ(sky, nullptr);
}

TEST_F(SkyValueTest, WithoutThePhotometryModuleSetsAreNeitherWrittenNorRead) {
    FakeSet *set = makeSet(2, 2, 4);
    std::vector<unsigned char> bytes;
    {
        Memory m;
        ASSERT_EQ(RiDataObjectWrite(SET, &set, m.out), 0u);
        bytes = m.bytes();
    }
    restartWithoutPhotometry();
    Memory m;
    EXPECT_EQ(RiDataObjectWrite(SET, &set, m.out), 0x102u);
    EXPECT_TRUE(sawDiagnostic(1306));
    void *back = &back;
    EXPECT_EQ(readFrom(bytes, SET, &back), 0x102u);
    EXPECT_EQ(back, nullptr);
    auto getFunc = (RtObjectGetFuncFunc)RiCallBackGet(0x700410u);
    ASSERT_NE(getFunc, nullptr);
    EXPECT_EQ(getFunc(0x5000Cu, RI_OBJECT_FUNC_CREATE), nullptr);
    EXPECT_NE(getFunc(0x5000Cu, RI_OBJECT_FUNC_READ), nullptr);
    setDestroy(set);
}

} // namespace
