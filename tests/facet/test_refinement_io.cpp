// Facet refinements saved and read back: the "FacetRefinement" archive type
// in both archive forms and the data-object stream form, every criterion and
// flag round-tripping; truncated or damaged records refused with a status.
#include <functional>
#include <string>
#include <vector>

#include "facet/facet_fixture.h"
#include "persist/memory_archive.h"
#include "quarn/riiomgr.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "riobject/objint.h"
#include "smaxml.h"

namespace {

// One number serves both persistence paths: the archive calls take it as the pair's type, and the
// data-object calls take it combined with RI_DOT_BY_REFERENCE.
constexpr RtNat32 TYPE = 0xD0001u;

// Brings up the persistence modules on top of the facet fixture. The installs come before
// RiSystemStart, and the archive and data-object modules are then checked as initialised, so a
// failure there stops a test before it writes anything.
class RefinementIoTest : public FacetTest {
protected:
    void SetUp() override {
        FacetTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check the installs would go on over a half-built fixture.
        if (HasFatalFailure()) return;
        ASSERT_EQ(RiInstallModule(RiEntrySMAIO), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryObject), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryIOManager), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_ARCHIVE, 0), 0u);
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_DATAOBJ, 0), 0u);
        ASSERT_EQ(SmaXmlInstall(), 0u); // the text form's parser
    }
};

// The type tag and the union member must agree: the tag says which member of u holds the value.
RtData real(double x) {
    RtData d{};
    d.type = RI_TYPE_DOUBLE;
    d.u.d = x;
    return d;
}
RtData nat(RtNat32 x) {
    RtData d{};
    d.type = RI_TYPE_NAT32;
    d.u.n32 = x;
    return d;
}
// Fills the same union member as nat(); only the type tag tells a bit field from a number.
RtData bits(RtNat32 x) {
    RtData d{};
    d.type = RI_TYPE_BITFIELD;
    d.u.n32 = x;
    return d;
}

// The assertion returns from this helper alone: a refused criterion marks the test as failed, but
// the build function that called it carries on with its next line.
void set(RtFacetRefinement *r, RtNat32 id, RtData v) { ASSERT_EQ(RiFacetRefinementSetCriterion(r, id, &v), 0u) << id; }

// Refinements to save: every criterion set by number, the one without a
// number (uv_flatness), user flag bit 0, 16-bit levels, and the state bits.
struct Case {
    const char *name;
    std::function<void(RtFacetRefinement *)> build;
};

// The list is built on the first call and shared by the tests. Order matters: the truncation and
// damage tests take cases()[1], the record with every criterion set, so a new case belongs after
// it.
const std::vector<Case> &cases() {
    static const std::vector<Case> all = {
        {"default", [](RtFacetRefinement *) {}},
        {"every criterion",
         [](RtFacetRefinement *r) {
             set(r, RI_FACET_CRIT_FLATNESS, real(0.125));
             set(r, RI_FACET_CRIT_SIL_TOL, real(0.0625));
             set(r, RI_FACET_CRIT_MIN_PIXEL_AREA, real(3.5));
             set(r, RI_FACET_CRIT_SURF_DEV, real(1e-3));
             set(r, RI_FACET_CRIT_NORM_DEV, real(17.25));
             set(r, RI_FACET_CRIT_MIN_FACET_SIZE, real(0.01));
             set(r, RI_FACET_CRIT_ASPECT_RATIO, real(7.0));
             set(r, RI_FACET_CRIT_MIN_LEVEL, nat(3));
             set(r, RI_FACET_CRIT_MAX_LEVEL, nat(12));
             set(r, RI_FACET_CRIT_BDY_FACTOR, real(0.375));
             set(r, RI_FACET_CRIT_ARC_LENGTH, real(1.0625));
             r->uvFlatness = 0.03125; // no criterion id reaches it
         }},
        {"user flag and prepared bits",
         [](RtFacetRefinement *r) {
             set(r, RI_FACET_CRIT_USER_FLAGS, bits(0x40000001u));
             set(r, RI_FACET_CRIT_SURF_DEV, real(0.2));
             RtFacetCriteria c;
             ASSERT_EQ(RiFacetRefinementPrepare(r, &c), 0u); // derives the active bits in r
         }},
        {"levels in sixteen bits",
         [](RtFacetRefinement *r) {
             set(r, RI_FACET_CRIT_MIN_LEVEL, nat(70000)); // 4464
             set(r, RI_FACET_CRIT_MAX_LEVEL, nat(0xFFFF));
             set(r, RI_FACET_CRIT_FLATNESS, real(-2.5e-7));
         }},
        {"zeros", [](RtFacetRefinement *r) {
             set(r, RI_FACET_CRIT_FLATNESS, real(0));
             set(r, RI_FACET_CRIT_ASPECT_RATIO, real(0));
             set(r, RI_FACET_CRIT_MAX_LEVEL, nat(0));
         }},
    };
    return all;
}

// Compares with exact equality and no tolerance, so the text form too must give back values such
// as 1e-3 and -2.5e-7 unchanged. The reference count is left out because it belongs to each
// record, not to what was saved; the tests check it themselves.
void expectSame(const RtFacetRefinement *a, const RtFacetRefinement *b) {
    EXPECT_EQ(a->flatness, b->flatness);
    EXPECT_EQ(a->silTol, b->silTol);
    EXPECT_EQ(a->minPixelArea, b->minPixelArea);
    EXPECT_EQ(a->surfDev, b->surfDev);
    EXPECT_EQ(a->normDev, b->normDev);
    EXPECT_EQ(a->minFacetSize, b->minFacetSize);
    EXPECT_EQ(a->aspectRatio, b->aspectRatio);
    EXPECT_EQ(a->uvFlatness, b->uvFlatness);
    EXPECT_EQ(a->arcLength, b->arcLength);
    EXPECT_EQ(a->bdyFactor, b->bdyFactor);
    // The whole word is compared, user bits and state bits together. This suits live records only:
    // a destroyed original differs from its copy in RI_FACET_DESTROYED.
    EXPECT_EQ(a->flags, b->flags);
    // Levels are compared as stored, not as handed to the setter: the case that sets 70000
    // compares 4464, which is 70000 - 65536.
    EXPECT_EQ(a->minLevel, b->minLevel);
    EXPECT_EQ(a->maxLevel, b->maxLevel);
}

// A stream of one by-reference refinement record.
struct Stream {
    // Starts without a buffer of its own to write into; after a write, the bytes are the first
    // `cursor` bytes of `buffer`, which is what reader() hands on.
    RtObjectStream *out = riObjSubStreamCreate(nullptr, 0, nullptr, 1);
    RtObjectStream *in = nullptr;
    Stream() = default;
    // Copying is ruled out because the destructor releases both streams, and a copy would release
    // them a second time.
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
    ~Stream() {
        // The reader was created over the writer's buffer, so it goes before the writer does.
        dropReader();
        riObjSubStreamRelease(out, 1, nullptr);
    }
    // Clearing `in` makes a repeated call harmless, which reader() and the destructor rely on.
    void dropReader() {
        if (in) riObjSubStreamRelease(in, 0, nullptr);
        in = nullptr;
    }
    // A reader of the first `size` bytes written (all of them by default).
    RtObjectStream *reader(size_t size = (size_t)-1) {
        // Only one reader exists at a time: each call ends the one before, so a pointer returned
        // earlier must not be used again. The size is capped at the bytes written; the default,
        // the largest size_t, therefore selects all of them.
        dropReader();
        in = riObjSubStreamCreate(out->buffer, size < out->cursor ? size : out->cursor, nullptr, 0);
        return in;
    }
};

TEST_F(RefinementIoTest, TypesAreRegisteredOnceWithTheRunningPersistenceModules) {
    ASSERT_NE(RiSMAObjectTypeFind(TYPE), nullptr);
    EXPECT_EQ(RiSMATypeMapFind(TYPE), (RtInt32)TYPE);
    EXPECT_NE(state->refinements.archiveType, nullptr);
    EXPECT_NE(state->refinements.streamType, nullptr);
    EXPECT_NE(RiObjectGetFunc(TYPE, RI_OBJECT_FUNC_REFERENCE), nullptr);
    // Kept so that the check after the update can tell the same registration from a new one.
    void *archiveType = state->refinements.archiveType;
    EXPECT_EQ(RiSystemUpdate(), 0u); // a second update changes nothing
    EXPECT_EQ(state->refinements.archiveType, archiveType);
}

// Five cases in two forms make ten round trips, each with a fresh refinement and its own trace
// label.
TEST_F(RefinementIoTest, EveryCriterionAndFlagRoundTripsThroughBothArchiveForms) {
    for (const Case &c : cases())
        for (RtInt32 text : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (text ? " (text)" : " (binary)"));
            RtFacetRefinement *r = RiFacetRefinementCreate();
            ASSERT_NE(r, nullptr);
            c.build(r);
            // Starts as a failure value, so a write that never reports a status cannot pass for a
            // success.
            RtStatus st = 1;
            std::vector<RtNat8> bytes = writePair((RtInt32)TYPE, r, text, &st);
            ASSERT_EQ(st, 0u);
            RtArchivePair back{};
            // The archive text and the captured diagnostics are put together only when the
            // assertion fails, as the streamed operands are not evaluated otherwise.
            ASSERT_FALSE(RI_STATUS_FAILED(readPair(bytes, text, &back)))
                << std::string(bytes.begin(), bytes.end()) << [] {
                       std::string all;
                       for (auto &d : capturedDiagnostics()) all += d.line + "\n";
                       return all;
                   }();
            ASSERT_EQ(back.type, (RtInt32)TYPE);
            auto *got = static_cast<RtFacetRefinement *>(back.value);
            ASSERT_NE(got, nullptr);
            // The reader must build a new record; were it the original, the comparison below would
            // hold trivially.
            EXPECT_NE(got, r);
            expectSame(r, got);
            EXPECT_EQ(got->refcount, 1u);
            RtData v{};
            EXPECT_EQ(RiFacetRefinementGetCriterion(got, RI_FACET_CRIT_USER_FLAGS, &v), 0u);
            // User flags occupy the upper sixteen bits of the flags word: a word of 0x00010000
            // reads back as 1.
            EXPECT_EQ(v.u.n32, r->flags >> 16);
            RtArchiveValue value{back.type, back.value, 0, 0, 0, 0};
            RiSMAValueRelease(&value); // the reader's reference
            EXPECT_EQ(RiFacetRefinementDestroy(r), 0u);
        }
}

TEST_F(RefinementIoTest, EveryCriterionAndFlagRoundTripsThroughAnObjectStream) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        RtFacetRefinement *r = RiFacetRefinementCreate();
        ASSERT_NE(r, nullptr);
        c.build(r);
        // A new stream for each case keeps its record the first one written there, so the read
        // cannot be met by a back reference.
        Stream m;
        // By reference, the value is the pointer itself, hence &r here and &got for the read.
        ASSERT_EQ(RiDataObjectWrite(TYPE | RI_DOT_BY_REFERENCE, &r, m.out), 0u);
        RtFacetRefinement *got = nullptr;
        ASSERT_EQ(RiDataObjectRead(TYPE | RI_DOT_BY_REFERENCE, &got, m.reader()), 0u);
        ASSERT_NE(got, nullptr);
        EXPECT_NE(got, r);
        expectSame(r, got);
        EXPECT_EQ(got->refcount, 1u);
        EXPECT_EQ(RiFacetRefinementDestroy(got), 0u);
        EXPECT_EQ(RiFacetRefinementDestroy(r), 0u);
    }
}

// A second value naming a refinement already read is a reference of its own.
TEST_F(RefinementIoTest, ABackReferenceInAStreamTakesAReference) {
    RtFacetRefinement *r = RiFacetRefinementCreate();
    ASSERT_NE(r, nullptr);
    set(r, RI_FACET_CRIT_NORM_DEV, real(5));
    Stream m;
    ASSERT_EQ(RiDataObjectWrite(TYPE | RI_DOT_BY_REFERENCE, &r, m.out), 0u);
    ASSERT_EQ(RiDataObjectWrite(TYPE | RI_DOT_BY_REFERENCE, &r, m.out), 0u);
    // Both reads share this reader. Calling m.reader() again would start over at the first record
    // and never reach the second value.
    RtObjectStream *in = m.reader();
    RtFacetRefinement *a = nullptr, *b = nullptr;
    ASSERT_EQ(RiDataObjectRead(TYPE | RI_DOT_BY_REFERENCE, &a, in), 0u);
    ASSERT_EQ(RiDataObjectRead(TYPE | RI_DOT_BY_REFERENCE, &b, in), 0u);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    // One count for each value read, matched by the two releases below.
    EXPECT_EQ(a->refcount, 2u);
    EXPECT_EQ(a->normDev, 5.0);
    RiFacetRefinementRelease(b);
    RiFacetRefinementRelease(a);
    RiFacetRefinementDestroy(r);
}

// A refinement its creator destroyed while primitives still hold it is saved
// with its destroyed mark; the record read is a new one nobody destroyed.
TEST_F(RefinementIoTest, ARecordReadIsLiveEvenWhenItsOriginalWasDestroyed) {
    RtFacetRefinement *r = RiFacetRefinementCreate();
    ASSERT_NE(r, nullptr);
    set(r, RI_FACET_CRIT_SURF_DEV, real(0.5));
    // With this extra count, the creator's Destroy marks the record but leaves it in existence to
    // be saved.
    r->refcount++; // a primitive's hold
    ASSERT_EQ(RiFacetRefinementDestroy(r), 0u);
    ASSERT_TRUE(r->flags & RI_FACET_DESTROYED);
    // Gathers three copies, from the binary archive, the text archive and the stream, to put them
    // through the same checks.
    std::vector<RtFacetRefinement *> read;
    for (RtInt32 text : {0, 1}) {
        RtStatus st = 1;
        std::vector<RtNat8> bytes = writePair((RtInt32)TYPE, r, text, &st);
        ASSERT_EQ(st, 0u);
        RtArchivePair back{};
        ASSERT_FALSE(RI_STATUS_FAILED(readPair(bytes, text, &back)));
        read.push_back(static_cast<RtFacetRefinement *>(back.value));
    }
    Stream m;
    ASSERT_EQ(RiDataObjectWrite(TYPE | RI_DOT_BY_REFERENCE, &r, m.out), 0u);
    RtFacetRefinement *got = nullptr;
    ASSERT_EQ(RiDataObjectRead(TYPE | RI_DOT_BY_REFERENCE, &got, m.reader()), 0u);
    read.push_back(got);
    for (RtFacetRefinement *x : read) {
        ASSERT_NE(x, nullptr);
        EXPECT_FALSE(x->flags & RI_FACET_DESTROYED);
        EXPECT_EQ(x->surfDev, 0.5);
        RtData v = real(0.25);
        EXPECT_EQ(RiFacetRefinementSetCriterion(x, RI_FACET_CRIT_SURF_DEV, &v), 0u);
        EXPECT_EQ(RiFacetRefinementDestroy(x), 0u);
    }
    // Gives up the hold added by hand above, the last one on the original.
    RiFacetRefinementRelease(r);
}

// Text archives with an attribute left out, or with an attribute's value
// spoilt, give no refinement.
TEST_F(RefinementIoTest, AnArchiveRecordWithoutAnAttributeIsRefused) {
    RtFacetRefinement *r = RiFacetRefinementCreate();
    ASSERT_NE(r, nullptr);
    RtStatus st = 1;
    std::vector<RtNat8> bytes = writePair((RtInt32)TYPE, r, 1, &st);
    ASSERT_EQ(st, 0u);
    const std::string text(bytes.begin(), bytes.end());
    RtArchivePair whole{};
    // Reading the undamaged text first shows that a later refusal comes from the missing
    // attribute.
    ASSERT_EQ(readPair(bytes, 1, &whole), 0u); // the record as written reads
    ASSERT_NE(whole.value, nullptr);
    RiFacetRefinementRelease(static_cast<RtFacetRefinement *>(whole.value));
    for (const char *name : {"flatness", "uv_flatness", "bdy_factor", "flags", "min_level", "max_level"}) {
        SCOPED_TRACE(name);
        // The leading space keeps "flatness" from matching inside "uv_flatness".
        const std::string key = std::string(" ") + name + "=\"";
        const size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << text;
        // The search starts just past the opening quote, so it finds the closing one.
        const size_t end = text.find('"', at + key.size());
        ASSERT_NE(end, std::string::npos);
        std::string damaged = text;
        // Removes the attribute with its leading space and closing quote. For ` flags="0"` found
        // at 10, the closing quote is at 19 and ten characters go.
        damaged.erase(at, end + 1 - at);
        RtArchivePair back{};
        RtStatus rs = readPair(std::vector<RtNat8>(damaged.begin(), damaged.end()), 1, &back);
        EXPECT_TRUE(RI_STATUS_FAILED(rs) || back.value == nullptr);
        EXPECT_EQ(back.value, nullptr);
        if (back.value) {
            RtArchiveValue v{back.type, back.value, 0, 0, 0, 0};
            RiSMAValueRelease(&v);
        }
    }
    RiFacetRefinementDestroy(r);
}

// Every cut of a written record, in both archive forms and in a stream, is
// read without a crash: refused, or (for cuts past the record) the record.
TEST_F(RefinementIoTest, TruncatedRecordsAreRefusedWithAStatus) {
    RtFacetRefinement *r = RiFacetRefinementCreate();
    ASSERT_NE(r, nullptr);
    cases()[1].build(r);
    for (RtInt32 text : {0, 1}) {
        SCOPED_TRACE(text ? "text" : "binary");
        RtStatus st = 1;
        std::vector<RtNat8> bytes = writePair((RtInt32)TYPE, r, text, &st);
        ASSERT_EQ(st, 0u);
        int refused = 0;
        // Runs from the empty input to one byte short of the whole.
        for (size_t n = 0; n < bytes.size(); ++n) {
            std::vector<RtNat8> cut(bytes.begin(), bytes.begin() + n);
            RtArchivePair back{};
            RtStatus rs = readPair(cut, text, &back);
            if (RI_STATUS_FAILED(rs) || !back.value) {
                ++refused;
                EXPECT_TRUE(RI_STATUS_FAILED(rs) || back.value == nullptr);
            } else {
                ASSERT_EQ(back.type, (RtInt32)TYPE) << n;
                expectSame(r, static_cast<RtFacetRefinement *>(back.value));
            }
            // Looks at the value whatever the status, so one delivered along with a failure is
            // released too.
            if (back.value) {
                RtArchiveValue v{back.type, back.value, 0, 0, 0, 0};
                RiSMAValueRelease(&v);
            }
        }
        EXPECT_GT(refused, 0);
    }
    Stream m;
    ASSERT_EQ(RiDataObjectWrite(TYPE | RI_DOT_BY_REFERENCE, &r, m.out), 0u);
    const size_t size = m.out->cursor;
    // Stricter than the archive loop: here every cut must fail, down to the loss of the last byte.
    for (size_t n = 0; n < size; ++n) {
        SCOPED_TRACE(n);
        RtFacetRefinement *got = nullptr;
        const RtStatus rs = RiDataObjectRead(TYPE | RI_DOT_BY_REFERENCE, &got, m.reader(n));
        EXPECT_TRUE(RI_STATUS_FAILED(rs));
    }
    RiFacetRefinementDestroy(r);
}

// Bytes of the stream body spoilt one at a time: whatever is read is either
// refused or a refinement, never a crash.
TEST_F(RefinementIoTest, DamagedStreamBytesNeverCrashTheReader) {
    RtFacetRefinement *r = RiFacetRefinementCreate();
    ASSERT_NE(r, nullptr);
    cases()[1].build(r);
    Stream m;
    ASSERT_EQ(RiDataObjectWrite(TYPE | RI_DOT_BY_REFERENCE, &r, m.out), 0u);
    const size_t size = m.out->cursor;
    int refused = 0;
    for (size_t i = 0; i < size; ++i) {
        // The mask is not zero, so the byte is sure to change, and the same XOR after the read
        // restores it: 0x00 becomes 0xA5, then 0x00 again. Each pass thus damages a single byte.
        m.out->buffer[i] ^= 0xA5;
        RtFacetRefinement *got = nullptr;
        const RtStatus rs = RiDataObjectRead(TYPE | RI_DOT_BY_REFERENCE, &got, m.reader());
        // A read that succeeds is allowed, and its contents are not compared, since a spoilt byte
        // may just give another value.
        if (RI_STATUS_FAILED(rs)) ++refused;
        else if (got) {
            // Holds whichever byte was spoilt, those of the flags included.
            EXPECT_FALSE(got->flags & RI_FACET_DESTROYED);
            RiFacetRefinementDestroy(got);
        }
        m.out->buffer[i] ^= 0xA5;
    }
    EXPECT_GT(refused, 0);
    RiFacetRefinementDestroy(r);
}

} // namespace
