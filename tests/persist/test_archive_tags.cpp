// Tests of the archive's value tags (scalars, arrays, "BinaryCode" and
// "TextCode"), the image tags ("RtImage", "RtImageAttr") and the image codecs:
// round trips through the binary form, refused value types, hand-made and
// hostile elements.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "persist/seed_corpus.h"
#include "persist/memory_archive.h"
#include "persist/value_compare.h"
#include "quarn/riimage.h"
#include "quarn/rimemman.h"
#include "quarn/rismaio.h"
#include "rismaio/imagetags.h"
#include "rismaio/smaint.h"
#include "smaxml.h"

namespace {

// ---- A container type whose elements the tests write by hand -------------------------------------

constexpr RtNat32 BOX = 0x7F0101u;
// Only its address matters: it is the object of every Box, and getting the same address back shows
// that the Box was read.
int gBoxObject;
// Writes the inside of the next Box. boxRoundTrip sets it for a single write and clears it
// afterwards, as it may refer to locals of a test.
std::function<RtStatus(RcElementHandler *)> gBoxBody;
std::vector<RtArchiveValue> gBoxKids; // the child values a read Box took

// Takes over the children's values so that the tests can look at them after the read has finished.
// A failed child fails the Box, which then gets no object and adds nothing to gBoxKids.
RtStatus boxRead(RtArchiveElement *e, RtStatus children) {
    if (children & RI_FAILED_BIT) return children;
    if (RtGenericReference *list = RiSMAElementGetChildren(e)) {
        // The list is a ring and the pointer names its last entry, so the walk begins at next and
        // stops when it comes round again. That keeps the children in written order.
        RtGenericReference *p = list->next;
        do {
            RtArchiveValue *v = (RtArchiveValue *)p->datum;
            if (v && v->type != -1) {
                gBoxKids.push_back(*v);
                // Marks the value as taken. Without this both the element and gBoxKids would hold
                // the same pointer, and it would be released twice.
                v->type = -1;
                v->value = nullptr;
            }
            p = p->next;
        } while (p != list->next);
    }
    return RiSMAElementSetObject(e, &gBoxObject);
}

RtStatus boxWrite(RcElementHandler *w, void *, RcTagAttributes *table) {
    RtStatus s = RiSMAElementWriteAttributes(w, BOX, table);
    // The body runs after the attributes, so what it writes becomes the children of the Box.
    if (gBoxBody) s |= gBoxBody(w);
    return s;
}

// Nothing to free, since the Box object is a static.
void boxRelease(RtArchiveValue *) {}

void releaseBoxKids() {
    for (RtArchiveValue &v : gBoxKids) RiSMAValueRelease(&v);
    gBoxKids.clear();
}

// ---- Fixture ------------------------------------------------------------------------------------

class ArchiveTagsTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(RiInstallModule(RiEntrySMAIO), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_NE(smaModule(), nullptr);
        // Registers the codecs under the numbers the tests choose by: 1 raw, 2 zlib, 3 JPEG.
        // Numbers such as 9 and 77 stay unlisted for the failure tests.
        ASSERT_EQ(RiSMAImageCodecSet(1, (RtFunc)RiImageCodecRawEncode, (RtFunc)RiImageCodecRawDecode), 0u);
        ASSERT_EQ(RiSMAImageCodecSet(2, (RtFunc)RiImageCodecZlibEncode, (RtFunc)RiImageCodecZlibDecode), 0u);
        ASSERT_EQ(RiSMAImageCodecSet(3, (RtFunc)RiImageCodecJpegEncode, (RtFunc)RiImageCodecJpegDecode), 0u);
        ASSERT_NE(RiSMAObjectTypeDefine(BOX, "Box", nullptr, boxRead, boxWrite, boxRelease, nullptr, nullptr, nullptr),
                  nullptr);
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        // Comes before the base teardown, because releasing the values needs the archive module
        // that SetUp started.
        releaseBoxKids();
        gBoxBody = nullptr;
        KernelTest::TearDown();
    }
    // Sets the codec used for writing images; on reading, the number stored in the image's
    // attribute 11 counts.
    static void setCodec(RtNat32 codec) {
        RtData d = makeNat32(codec, RI_TYPE_ENUM);
        ASSERT_EQ(RiControlSet(RI_CONTROL_SMA_IMAGE_CODEC, &d), 0u);
    }
};

std::vector<RtNat8> writeValue(RtInt32 tag, void *value, RtStatus *status, RtInt32 text = 0) {
    return writePair(tag, value, text, status);
}

// The pair starts as type -1 with no value, so a caller can tell a read that delivered nothing
// from one that did, whatever the status says.
RtStatus readValue(const std::vector<RtNat8> &bytes, RtArchivePair *pair, RtInt32 text = 0) {
    *pair = RtArchivePair{-1, nullptr};
    return readPair(bytes, text, pair);
}

// Wraps the pair in an archive value because the release function takes that form, then resets it
// so the caller is not left with a freed pointer.
void releasePair(RtArchivePair &pair) {
    RtArchiveValue v{pair.type, pair.value, 0, 0, 0, 0};
    RiSMAValueRelease(&v);
    pair = RtArchivePair{-1, nullptr};
}

// Writes one element by hand (attributes, then what body writes inside it),
// keeping the writer's open element as the write-element algorithm does.
RtStatus handElement(RcElementHandler *w, RtNat32 tag, RcTagAttributes *table,
                     const std::function<RtStatus(RcElementHandler *)> &body = nullptr) {
    // The children written by the body may change current, so it is kept here and put back after
    // the element ends.
    RtInt32 saved = w->current;
    RtStatus s = w->BeginElement(tag, table);
    if (body) s |= body(w);
    s |= w->EndElement((RtInt32)tag);
    w->current = saved;
    return s;
}

// Writes a Box whose body the caller gives and reads it back; the Box's child values land in gBoxKids.
RtStatus boxRoundTrip(std::function<RtStatus(RcElementHandler *)> body, RtStatus *writeStatus = nullptr,
                      std::vector<RtNat8> *out = nullptr) {
    // Values from an earlier call stay in gBoxKids, so a test that calls this repeatedly must
    // empty the list with releaseBoxKids between calls.
    gBoxBody = std::move(body);
    RtStatus ws;
    std::vector<RtNat8> bytes = writeValue((RtInt32)BOX, &gBoxObject, &ws);
    gBoxBody = nullptr;
    if (writeStatus) *writeStatus = ws;
    if (out) *out = bytes;
    RtArchivePair pair;
    RtStatus s = readValue(bytes, &pair);
    // A failed element yields no value (the status of a failed top-level
    // element is not handed back by the reader, so callers look at the value).
    if (pair.type != -1) { EXPECT_EQ(pair.value, &gBoxObject); }
    // Turns a missing Box into a failure status, so callers can test one result for both kinds of
    // failure.
    return pair.type == -1 ? (s | RI_FAILED_BIT) : s;
}

// ---- Value tags -----------------------------------------------------------------------------------

struct TagRow {
    RtNat32 id;
    const char *name;
    // 0 for the scalar and code tags, 0x07040000 for the array tags from 112 to 121.
    RtVersion version;
    // The type the tag's content must have. Tags 112 and 32 share the byte array type and 17 and
    // 33 the string type, so a type alone does not always name one tag.
    RtType content;
};

const TagRow TAGS[] = {
    {1, "RtInt32", 0, RI_TYPE_INT32},          {2, "RtNat32", 0, RI_TYPE_NAT32},
    {3, "RtNat8", 0, RI_TYPE_NAT8},            {4, "RtFloat", 0, RI_TYPE_FLOAT},
    {5, "RtDouble", 0, RI_TYPE_DOUBLE},        {6, "RtColour", 0, RI_TYPE_COLOUR},
    {7, "RtColour4", 0, RI_TYPE_COLOUR4},      {8, "RtVector", 0, RI_TYPE_VECTOR},
    {9, "RtPoint", 0, RI_TYPE_POINT},          {10, "RtDoublePoint", 0, RI_TYPE_DOUBLEPOINT},
    {11, "RtDoubleVector", 0, RI_TYPE_DOUBLEVECTOR}, {12, "RtEnum", 0, RI_TYPE_ENUM},
    {13, "RtBitfield", 0, RI_TYPE_BITFIELD},   {14, "RtBoolean", 0, RI_TYPE_BOOLEAN},
    {15, "RtBounds", 0, RI_TYPE_BOUNDS},       {16, "RtComplex", 0, RI_TYPE_COMPLEX},
    {17, "RtString", 0, RI_TYPE_STRING},
    {112, "RtNat8Array", 0x07040000u, RI_TYPE_NAT8_ARRAY},
    {113, "RtNat16Array", 0x07040000u, RI_TYPE_NAT16_ARRAY},
    {114, "RtInt16Array", 0x07040000u, RI_TYPE_INT16_ARRAY},
    {115, "RtNat32Array", 0x07040000u, RI_TYPE_NAT32_ARRAY},
    {116, "RtInt32Array", 0x07040000u, RI_TYPE_INT32_ARRAY},
    {117, "RtFloatArray", 0x07040000u, RI_TYPE_FLOAT_ARRAY},
    {118, "RtDoubleArray", 0x07040000u, RI_TYPE_DOUBLE_ARRAY},
    {119, "RtEnumArray", 0x07040000u, RI_TYPE_ENUM_ARRAY},
    {120, "RtBitfieldArray", 0x07040000u, RI_TYPE_BITFIELD_ARRAY},
    {121, "RtStringArray", 0x07040000u, RI_TYPE_GENERICPTR_ARRAY},
    {32, "BinaryCode", 0, RI_TYPE_NAT8_ARRAY},
    {33, "TextCode", 0, RI_TYPE_STRING},
};

// Compares the table with the registered tags in both directions: from number to name, version and
// content, and from content type back to number, except where a type serves two tags.
TEST_F(ArchiveTagsTest, EveryValueTagIsRegisteredWithItsContentType) {
    for (const TagRow &row : TAGS) {
        SCOPED_TRACE(row.name);
        RcTagIntBase *t = smaFindTag(row.id);
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t->name, row.name);
        EXPECT_EQ(t->version, row.version);
        EXPECT_EQ(t->count, 1u); // the content and nothing else
        ASSERT_NE(t->Arg(0), nullptr);
        EXPECT_EQ(t->Arg(0)->valueType, row.content);
        // A value's own type picks its tag (byte arrays are written under an explicit tag).
        if (row.id != 32 && row.id != 33 && row.id != 112) { EXPECT_EQ(RiSMATagFromType(row.content), (RtInt32)row.id); }
    }
    RcTagIntBase *image = smaFindTag(18), *attr = smaFindTag(19);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(image->version, 0x07040300u);
    EXPECT_EQ(image->count, 15u);
    EXPECT_STREQ(image->Arg(6)->name, "row_offset");
    EXPECT_EQ(attr->Arg(2)->valueType, 0u);
    EXPECT_STREQ(attr->Arg(2)->name, "width");
}

// These arrays are globals because arrayOf stores only their address; the cases returned by
// valueCases still point into them.
std::vector<RtInt32> gInts = {1, -2, 3};
std::vector<RtNat32> gNats = {0, 0xFFFFFFFFu, 7};
// Chosen for the edges: 0.1 has no exact binary form, -1e300 lies outside the single range, and
// 5e-324 is the smallest positive double.
std::vector<double> gDoubles = {0.1, -1e300, 5e-324};
std::vector<RtNat8> gBytes = {0, 255, 128, 1};
// An empty text, UTF-8 bytes and markup characters in one list. The seed corpus is written from it
// and from gDoubles, so changing either changes the expected archives.
const char *gTexts[] = {"alpha", "", "g\xC3\xA4mma <&>"};

// Borrows data without copying, so the array must live as long as the value is used.
RtData arrayOf(RtType type, RtNat32 count, const void *data) {
    RtData d{};
    d.type = type;
    d.u.arr.count = count;
    d.u.arr.data = (void *)data;
    return d;
}

// Components rise by a third, so each differs from its neighbours and a swapped order would show:
// first = 0.25 with n = 3 gives 0.25, 0.583 and 0.917.
RtData vectorOf(RtType type, int n, double first) {
    RtData d{};
    d.type = type;
    for (int i = 0; i < n; ++i) d.u.dv[i] = first + i / 3.0;
    return d;
}


struct ValueCase {
    const char *what;
    RtNat32 tag;
    RtData value;
};

// Only values the binary form can carry; complex, colour4 and the 16-bit arrays are tested apart
// as refused. The lowest int32 is spelled as a subtraction because 2147483648 does not fit an int.
std::vector<ValueCase> valueCases() {
    return {
        {"int32", 1, makeInt32(-2147483647 - 1)},
        {"nat32", 2, makeNat32(0xDEADBEEFu)},
        {"nat8", 3, [] { RtData d{}; d.type = RI_TYPE_NAT8; d.u.n8 = 200; return d; }()},
        {"float 0.1 as its single", 4, makeDouble(0.1, RI_TYPE_FLOAT)},
        {"double", 5, makeDouble(-1.0 / 3)},
        {"colour", 6, vectorOf(RI_TYPE_COLOUR, 3, 0.25)},
        {"vector", 8, vectorOf(RI_TYPE_VECTOR, 3, -1)},
        {"point", 9, vectorOf(RI_TYPE_POINT, 3, 1e10)},
        {"double point", 10, vectorOf(RI_TYPE_DOUBLEPOINT, 3, 0.1)},
        {"double vector", 11, vectorOf(RI_TYPE_DOUBLEVECTOR, 3, -0.7)},
        {"enum", 12, makeNat32(5, RI_TYPE_ENUM)},
        {"bitfield", 13, makeNat32(0x80000001u, RI_TYPE_BITFIELD)},
        {"boolean true", 14, makeNat32(1, RI_TYPE_BOOLEAN)},
        {"boolean false", 14, makeNat32(0, RI_TYPE_BOOLEAN)},
        {"bounds", 15, vectorOf(RI_TYPE_BOUNDS, 6, -3)},
        {"string", 17, makeString("h\xC3\xA9llo <world>")},
        {"empty string", 17, makeString("")},
        {"byte array", 112, arrayOf(RI_TYPE_NAT8_ARRAY, 4, gBytes.data())},
        {"nat32 array", 115, arrayOf(RI_TYPE_NAT32_ARRAY, 3, gNats.data())},
        {"int32 array", 116, arrayOf(RI_TYPE_INT32_ARRAY, 3, gInts.data())},
        {"float array", 117, arrayOf(RI_TYPE_FLOAT_ARRAY, 3, gDoubles.data())},
        {"double array", 118, arrayOf(RI_TYPE_DOUBLE_ARRAY, 3, gDoubles.data())},
        {"empty double array", 118, arrayOf(RI_TYPE_DOUBLE_ARRAY, 0, nullptr)},
        {"enum array", 119, arrayOf(RI_TYPE_ENUM_ARRAY, 3, gNats.data())},
        {"bitfield array", 120, arrayOf(RI_TYPE_BITFIELD_ARRAY, 3, gNats.data())},
        {"string array", 121, arrayOf(RI_TYPE_GENERICPTR_ARRAY, 3, gTexts)},
        {"binary code", 32, arrayOf(RI_TYPE_NAT8_ARRAY, 4, gBytes.data())},
        {"text code", 33, makeString("x = 1;\n")},
    };
}

TEST_F(ArchiveTagsTest, EveryCarriedValueRoundTripsThroughTheBinaryForm) {
    for (ValueCase &c : valueCases()) {
        SCOPED_TRACE(c.what);
        RtStatus ws;
        std::vector<RtNat8> bytes = writeValue((RtInt32)c.tag, &c.value, &ws);
        ASSERT_EQ(ws, 0u);
        RtArchivePair pair;
        ASSERT_EQ(readValue(bytes, &pair), 0u);
        // The tag is checked as well as the value, since the same bytes are written once under 112
        // and once under 32.
        ASSERT_EQ(pair.type, (RtInt32)c.tag);
        ASSERT_NE(pair.value, nullptr);
        expectReadBack(c.value, *(RtData *)pair.value);
        releasePair(pair);
    }
}

// Writes all cases as children of a single Box, giving them the groups 0, 1, 2, 0, 1 and so on, so
// that a lost, moved or regrouped child shows at its index.
TEST_F(ArchiveTagsTest, ValuesAsChildrenKeepTheirOrderAndGroups) {
    std::vector<ValueCase> cases = valueCases();
    RtStatus ws;
    ASSERT_EQ(boxRoundTrip(
                  [&](RcElementHandler *w) {
                      RtStatus s = 0;
                      for (size_t i = 0; i < cases.size(); ++i)
                          s |= RiSMAObjectWrite(cases[i].tag, w, (RtNat32)(i % 3), 0, &cases[i].value);
                      return s;
                  },
                  &ws),
              0u);
    ASSERT_EQ(ws, 0u);
    ASSERT_EQ(gBoxKids.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(gBoxKids[i].type, (RtInt32)cases[i].tag);
        EXPECT_EQ(gBoxKids[i].group, i % 3);
        expectReadBack(cases[i].value, *(RtData *)gBoxKids[i].value);
    }
}

// Writes each type the encoding refuses under its own registered tag, so the refusal comes from
// the value's type and not from an unknown tag.
TEST_F(ArchiveTagsTest, TypesTheBinaryEncodingCannotCarryAreRefused) {
    RtNat16 shorts[2] = {1, 2};
    struct {
        RtNat32 tag;
        RtData value;
    } cases[] = {
        {16, vectorOf(RI_TYPE_COMPLEX, 2, 1)},
        {7, vectorOf(RI_TYPE_COLOUR4, 4, 0)},
        {113, arrayOf(RI_TYPE_NAT16_ARRAY, 2, shorts)},
        {114, arrayOf(RI_TYPE_INT16_ARRAY, 2, shorts)},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.tag);
        RtStatus ws;
        writeValue((RtInt32)c.tag, &c.value, &ws);
        // Masked before comparing, because the status may carry further bits from the steps around
        // the refusal.
        EXPECT_EQ(ws & RI_ERR_UNSUPPORTED, RI_ERR_UNSUPPORTED);
    }
}

TEST_F(ArchiveTagsTest, MissingWriterOrValueAndMissingContent) {
    RcTagIntBase *t = smaFindTag(5);
    ASSERT_NE(t, nullptr);
    RtData d = makeDouble(1);
    // Calls the tag directly without a writer, a state the normal write path of the other tests
    // does not reach.
    EXPECT_EQ(t->Write(nullptr, &d, nullptr), 0x40000012u);
    EXPECT_EQ(t->End(nullptr, 0), RI_ERR_BAD_ARG);
    EXPECT_EQ(smaFindTag(18)->Write(nullptr, nullptr, nullptr), 0x40000012u);
    EXPECT_EQ(smaFindTag(19)->Write(nullptr, nullptr, nullptr), 0x40000012u);
    // A "RtString" element without content gives no value and no failure.
    ASSERT_EQ(boxRoundTrip([](RcElementHandler *w) {
                  return handElement(w, 17, new RcTagAttributes);
              }),
              0u);
    // The Box itself must still be read, which boxRoundTrip's 0 proves; only the empty child is
    // left out.
    EXPECT_TRUE(gBoxKids.empty());
}

TEST_F(ArchiveTagsTest, TextFormCarriesWhatItCanAndWritesTheRestEmpty) {
    // The text form is installed first, as the calls below ask for it with a last argument of 1.
    ASSERT_EQ(SmaXmlInstall(), 0u);
    // Values chosen to be exact in any decimal layout: the tags are under test, not number formatting.
    static std::vector<double> exact = {0.25, -1.5, 3};
    // The strings hold angle brackets, ampersands and quotes, which have to be escaped in the text
    // and come back unchanged.
    std::vector<ValueCase> cases = {
        {"int32", 1, makeInt32(-2147483647 - 1)},
        {"nat32", 2, makeNat32(0xDEADBEEFu)},
        {"nat8", 3, [] { RtData d{}; d.type = RI_TYPE_NAT8; d.u.n8 = 200; return d; }()},
        {"float", 4, makeDouble(0.75, RI_TYPE_FLOAT)},
        {"double", 5, makeDouble(-2.5)},
        {"colour", 6, vectorOf(RI_TYPE_COLOUR, 3, 0.5)},
        {"double point", 10, vectorOf(RI_TYPE_DOUBLEPOINT, 3, 1)},
        {"enum", 12, makeNat32(5, RI_TYPE_ENUM)},
        {"bitfield", 13, makeNat32(0x80000001u, RI_TYPE_BITFIELD)},
        {"boolean", 14, makeNat32(1, RI_TYPE_BOOLEAN)},
        {"bounds", 15, vectorOf(RI_TYPE_BOUNDS, 6, -3)},
        {"string", 17, makeString("h\xC3\xA9llo <world> & \"you\"")},
        {"byte array", 112, arrayOf(RI_TYPE_NAT8_ARRAY, 4, gBytes.data())},
        {"int32 array", 116, arrayOf(RI_TYPE_INT32_ARRAY, 3, gInts.data())},
        {"double array", 118, arrayOf(RI_TYPE_DOUBLE_ARRAY, 3, exact.data())},
        {"binary code", 32, arrayOf(RI_TYPE_NAT8_ARRAY, 4, gBytes.data())},
        {"text code", 33, makeString("if (a < b) x = 1;")},
    };
    for (ValueCase &c : cases) {
        SCOPED_TRACE(c.what);
        RtStatus ws;
        std::vector<RtNat8> bytes = writeValue((RtInt32)c.tag, &c.value, &ws, 1);
        ASSERT_EQ(ws, 0u);
        RtArchivePair pair;
        // On failure the written text is printed, which shows whether the writer or the reader
        // went wrong.
        ASSERT_EQ(readValue(bytes, &pair, 1), 0u) << std::string(bytes.begin(), bytes.end());
        ASSERT_EQ(pair.type, (RtInt32)c.tag);
        expectReadBack(c.value, *(RtData *)pair.value);
        releasePair(pair);
    }
    // Types the text form cannot carry: the element is written with no content and reads as no value.
    RtNat16 shorts[2] = {1, 2};
    ValueCase empty[] = {
        {"complex", 16, vectorOf(RI_TYPE_COMPLEX, 2, 1)},
        {"nat16 array", 113, arrayOf(RI_TYPE_NAT16_ARRAY, 2, shorts)},
        {"string array", 121, arrayOf(RI_TYPE_GENERICPTR_ARRAY, 3, gTexts)},
    };
    for (ValueCase &c : empty) {
        SCOPED_TRACE(c.what);
        RtStatus ws;
        std::vector<RtNat8> bytes = writeValue((RtInt32)c.tag, &c.value, &ws, 1);
        RtArchivePair pair;
        // The status is left out of the test; what counts is that no value comes back.
        readValue(bytes, &pair, 1);
        EXPECT_EQ(pair.value, nullptr);
        if (pair.type != -1) { releasePair(pair); }
    }
}

// ---- Images ---------------------------------------------------------------------------------------

RtImage *makeImage(RtNat32 width, RtNat32 height, RtNat32 bits, bool pixels = true) {
    RtImage *m = RiImageCreate();
    EXPECT_NE(m, nullptr);
    m->width = width;
    m->height = height;
    m->bitsPerPixel = bits;
    if (pixels) {
        EXPECT_EQ(RiImageAllocateData(m), 0u);
        // Depth is rounded up to whole bytes per pixel: 12 bits take (12 + 7) / 8 = 2 bytes, so 3
        // by 2 pixels make 12 bytes.
        RtNat32 n = ((bits + 7) / 8) * width * height;
        // A fixed pattern that wraps at 256: 11, 48, 85 and, at i = 7, 270 - 256 = 14. The seed
        // corpus images depend on it.
        for (RtNat32 i = 0; i < n; ++i) m->data[i] = (RtNat8)(i * 37 + 11);
    }
    return m;
}

RtImage *readImage(const std::vector<RtNat8> &bytes, RtStatus *status) {
    RtArchivePair pair;
    *status = readValue(bytes, &pair);
    // Anything but an image is released here and answered with null, so the caller has to destroy
    // only what it gets back, with RiImageDestroy.
    if (pair.type != 18) {
        if (pair.type != -1) releasePair(pair);
        return nullptr;
    }
    return (RtImage *)pair.value;
}

TEST_F(ArchiveTagsTest, ImagesRoundTripWithEachCodec) {
    // Codecs 1 and 2 keep the pixels exactly, so they can be compared byte for byte; JPEG has a
    // test of its own with a tolerance.
    for (RtNat32 codec : {1u, 2u}) {
        SCOPED_TRACE(codec);
        setCodec(codec);
        RtImage *m = makeImage(3, 2, 12); // 12 pixel bytes
        m->xoffset = 4;
        m->yoffset = 5;
        m->xmin = 1; // replaced by the allocation on reading
        m->format = 2;
        m->samplingType = 3;
        RtSingle samples[3] = {0.5f, -1.25f, 3.0f};
        // The samples come from RiAllocate and not from the local array, because they stay with
        // the image until RiImageDestroy.
        m->samples = (RtSingle *)RiAllocate(sizeof samples);
        memcpy(m->samples, samples, sizeof samples);
        m->sampleCount = 3;
        RtData name = makeString("gamma.txt"), level = makeDouble(2.2);
        RtData list = arrayOf(RI_TYPE_INT32_ARRAY, 3, gInts.data());
        ASSERT_EQ(RiImageSetAttribute(m, "file", &name), 0u);
        ASSERT_EQ(RiImageSetAttribute(m, "gamma", &level), 0u);
        ASSERT_EQ(RiImageSetAttribute(m, "list", &list), 0u);
        RtStatus ws, rs;
        std::vector<RtNat8> bytes = writeValue(18, m, &ws);
        ASSERT_EQ(ws, 0u);
        RtImage *r = readImage(bytes, &rs);
        ASSERT_EQ(rs, 0u);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->width, 3u);
        EXPECT_EQ(r->height, 2u);
        EXPECT_EQ(r->bitsPerPixel, 12u);
        EXPECT_EQ(r->xoffset, 4u);
        EXPECT_EQ(r->yoffset, 5u);
        // The 1 set before writing is gone: the allocation on reading sets the bounds from the
        // size, giving 0 to 2 across and an upper y of 1 for a 3 by 2 image.
        EXPECT_EQ(r->xmin, 0u);
        EXPECT_EQ(r->xmax, 2u);
        EXPECT_EQ(r->ymax, 1u);
        // Three pixels of two bytes each, the 12 bits rounded up.
        EXPECT_EQ(r->rowSize, 6u);
        EXPECT_EQ(r->format, 2u);
        EXPECT_EQ(r->samplingType, 3u);
        ASSERT_EQ(r->sampleCount, 3u);
        EXPECT_EQ(memcmp(r->samples, samples, sizeof samples), 0);
        ASSERT_NE(r->data, nullptr);
        EXPECT_EQ(memcmp(r->data, m->data, 12), 0);
        ASSERT_EQ(RiImageAttributeCount(r), 3u);
        // Attributes keep the order in which they were set.
        EXPECT_STREQ(RiImageAttributeName(r, 0), "file");
        RtData got;
        ASSERT_EQ(RiImageGetAttribute(r, "file", &got), 0u);
        expectReadBack(name, got);
        ASSERT_EQ(RiImageGetAttribute(r, "gamma", &got), 0u);
        expectReadBack(level, got);
        ASSERT_EQ(RiImageGetAttribute(r, "list", &got), 0u);
        expectReadBack(list, got);
        EXPECT_EQ(RiImageDestroy(r), 0u);
        EXPECT_EQ(RiImageDestroy(m), 0u);
    }
}

TEST_F(ArchiveTagsTest, ImagesRoundTripThroughTheTextForm) {
    ASSERT_EQ(SmaXmlInstall(), 0u);
    for (RtNat32 codec : {1u, 2u}) {
        SCOPED_TRACE(codec);
        setCodec(codec);
        // 32 bits per pixel give 7 * 3 * 4 = 84 bytes, the length compared below.
        RtImage *m = makeImage(7, 3, 32);
        // The tab and the markup characters must survive the escaping of the text form.
        RtData note = makeString("<tab>\t&");
        ASSERT_EQ(RiImageSetAttribute(m, "note", &note), 0u);
        RtStatus ws, rs;
        std::vector<RtNat8> bytes = writeValue(18, m, &ws, 1);
        ASSERT_EQ(ws, 0u);
        RtArchivePair pair;
        rs = readValue(bytes, &pair, 1);
        ASSERT_EQ(rs, 0u) << std::string(bytes.begin(), bytes.end());
        ASSERT_EQ(pair.type, 18);
        RtImage *r = (RtImage *)pair.value;
        ASSERT_NE(r->data, nullptr);
        EXPECT_EQ(memcmp(r->data, m->data, 7 * 3 * 4), 0);
        RtData got;
        ASSERT_EQ(RiImageGetAttribute(r, "note", &got), 0u);
        expectReadBack(note, got);
        RiImageDestroy(r);
        RiImageDestroy(m);
    }
}

TEST_F(ArchiveTagsTest, DefaultsAreLeftOutAndImagesWithoutPixelsReadBackBlack) {
    setCodec(2);
    RtImage *m = makeImage(4, 3, 24, false); // a size, no pixel data
    RtStatus ws, rs;
    std::vector<RtNat8> bytes = writeValue(18, m, &ws);
    ASSERT_EQ(ws, 0u);
    RtImage *r = readImage(bytes, &rs);
    ASSERT_EQ(rs, 0u);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->format, 0u);
    EXPECT_EQ(r->samplingType, 1u);
    EXPECT_EQ(r->sampleCount, 0u);
    ASSERT_NE(r->data, nullptr);
    // 4 by 3 pixels of 3 bytes make 36 bytes, which the reader allocates and leaves at zero.
    for (int i = 0; i < 36; ++i) EXPECT_EQ(r->data[i], 0) << i;
    RiImageDestroy(r);
    // Neither "format" nor "sampling_type" nor "samples" is written.
    struct Recorder : RcWriter {
        std::vector<RtNat32> numbers;
        Recorder() : RcWriter(nullptr) {}
        RtStatus BeginElement(RtNat32 w, RcTagAttributes *table) override {
            // Notes the attribute numbers before passing the table on to the base writer, so it
            // sees exactly what the image tag put in.
            for (RcElement *e = table->First(); e; e = table->Next()) numbers.push_back(e->id);
            return RcWriter::BeginElement(w, table);
        }
    } recorder;
    EXPECT_EQ(smaFindTag(18)->Write(&recorder, m, new RcTagAttributes), 0u);
    // Sorted because the test is about which attributes are written, not about their order in the
    // table.
    std::sort(recorder.numbers.begin(), recorder.numbers.end());
    // Number 0, the content, is missing as well, since the image has no pixels; 11 is the codec.
    EXPECT_EQ(recorder.numbers, (std::vector<RtNat32>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    RiImageDestroy(m);
    // An image without a size survives the trip too.
    RtImage *empty = RiImageCreate();
    bytes = writeValue(18, empty, &ws);
    ASSERT_EQ(ws, 0u);
    r = readImage(bytes, &rs);
    ASSERT_EQ(rs, 0u);
    ASSERT_NE(r, nullptr);
    // Without a size there is nothing to allocate, so unlike the image above this one comes back
    // with no pixel buffer.
    EXPECT_EQ(r->data, nullptr);
    RiImageDestroy(r);
    RiImageDestroy(empty);
}

TEST_F(ArchiveTagsTest, ImagesRoundTripWithJpegContent) {
    // Codec control default: 3. RGB and grey images come back within the
    // coding's loss; smooth content keeps it small.
    for (RtNat32 bits : {24u, 8u}) {
        SCOPED_TRACE(bits);
        RtImage *m = makeImage(19, 11, bits);
        const RtNat32 bpp = bits / 8;
        // Replaces the pattern of makeImage by a gentle slope, as JPEG loses little on smooth
        // content. The largest value is 40 + 5 * 18 + 3 * 10 + 30 * 2 = 220, so nothing wraps
        // round and makes a hard edge.
        for (RtNat32 y = 0; y < 11; ++y)
            for (RtNat32 x = 0; x < 19; ++x)
                for (RtNat32 c = 0; c < bpp; ++c) m->data[(y * 19 + x) * bpp + c] = (RtNat8)(40 + 5 * x + 3 * y + 30 * c);
        RtStatus ws, rs;
        std::vector<RtNat8> bytes = writeValue(18, m, &ws);
        ASSERT_EQ(ws, 0u);
        RtImage *r = readImage(bytes, &rs);
        ASSERT_EQ(rs, 0u);
        ASSERT_NE(r, nullptr);
        ASSERT_NE(r->data, nullptr);
        EXPECT_EQ(r->width, 19u);
        EXPECT_EQ(r->bitsPerPixel, bits);
        int worst = 0;
        // Both bytes are widened to int first, so the difference can be negative before abs takes
        // it.
        for (RtNat32 i = 0; i < 19 * 11 * bpp; ++i) worst = std::max(worst, std::abs((int)r->data[i] - (int)m->data[i]));
        EXPECT_LE(worst, 12);
        RiImageDestroy(r);
        RiImageDestroy(m);
    }
}

TEST_F(ArchiveTagsTest, FloatImageWithJpegWarnsAndIsStillWritten) {
    // 96 bits are 12 bytes per pixel, the room for three single-precision channels.
    RtImage *m = makeImage(1, 1, 96);
    m->format = 3;
    RtStatus ws;
    std::vector<RtNat8> bytes = writeValue(18, m, &ws);
    // Only a warning is expected, so the archive must still have been produced.
    EXPECT_FALSE(bytes.empty());
    const CapturedDiagnostic *d = lastDiagnostic(1391);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->status, RI_SEVERITY_WARNING);
    EXPECT_EQ(d->module, RI_MODULE_ARCHIVE);
    ASSERT_EQ(d->args.size(), 2u);
    EXPECT_EQ(d->args[0].u.n32, 3u);
    EXPECT_EQ(d->args[1].u.n32, 3u);
    RiImageDestroy(m);
}

TEST_F(ArchiveTagsTest, UnlistedCodecWritesNoContentAndReadsAsFailure) {
    // SetUp registers 1, 2 and 3 only, so the writer finds no encoder for 9.
    setCodec(9);
    RtImage *m = makeImage(2, 1, 8);
    RtStatus ws, rs;
    std::vector<RtNat8> bytes = writeValue(18, m, &ws);
    EXPECT_EQ(ws & RI_FAILED_BIT, RI_FAILED_BIT);
    EXPECT_EQ(readImage(bytes, &rs), nullptr);
    // The failed top element fails the read.
    EXPECT_EQ(rs & RI_FAILED_BIT, RI_FAILED_BIT);
    RiImageDestroy(m);
}

TEST_F(ArchiveTagsTest, CodecListRefusesDuplicatesAndFindsById) {
    RtFunc e = nullptr, d = nullptr;
    EXPECT_EQ(RiSMAImageCodecSet(2, (RtFunc)RiImageCodecRawEncode, (RtFunc)RiImageCodecRawDecode), 2u);
    // Fetching codec 2 after the refused call shows that the first registration is still the one
    // in force.
    ASSERT_EQ(RiSMAImageCodecGet(2, &e, &d), 0u);
    EXPECT_EQ(e, (RtFunc)RiImageCodecZlibEncode);
    EXPECT_EQ(d, (RtFunc)RiImageCodecZlibDecode);
    // A recognisable address that is no codec function, so the check below can tell whether a
    // failed lookup wrote to the outputs.
    e = d = (RtFunc)&gBoxObject;
    EXPECT_EQ(RiSMAImageCodecGet(42, &e, &d), 2u);
    EXPECT_EQ(e, (RtFunc)&gBoxObject); // untouched
    // A codec with a decode function only still decodes; encoding answers 2.
    RcImageCodecUser decodeOnly(7, nullptr, RiImageCodecRawDecode);
    RtImage *m = makeImage(2, 1, 8, true);
    void *buffer = nullptr;
    RtNat32 length = 0;
    EXPECT_EQ(decodeOnly.Encode(m, 2, &buffer, &length), 2u);
    const RtNat8 bytes[2] = {9, 8};
    EXPECT_EQ(decodeOnly.Decode(bytes, 2, m, 2), 0u);
    // makeImage had put 48 into this byte, so the 8 can only come from the decoder.
    EXPECT_EQ(m->data[1], 8);
    RiImageDestroy(m);
}

// Writes an "RtImage" element by hand: the given attributes, optional content
// and optional "BinaryCode" child.
RtStatus handImage(RcElementHandler *w, const std::vector<std::pair<RtNat32, RtNat32>> &words, const RtData *content,
                   const RtData *binaryCode) {
    RcTagAttributes *t = new RcTagAttributes;
    for (auto &p : words) {
        // Attribute 11, the codec, is an enum; the other numbers are plain nat32 values.
        RtData d = makeNat32(p.second, p.first == 11 ? RI_TYPE_ENUM : RI_TYPE_NAT32);
        t->SetValue(p.first, &d, 1);
    }
    // Number 0 is the element's content. Leaving it out lets a test put the pixels into a child or
    // omit them altogether.
    if (content) t->SetValue(0, content, 1);
    return handElement(w, 18, t, [&](RcElementHandler *h) {
        // Writes the child under tag 32 explicitly, because a byte array's type alone would not
        // lead to "BinaryCode".
        return binaryCode ? RcTagIntBase::WriteElement(smaFindTag(32), 32, h, (void *)binaryCode, 0, 0) : 0u;
    });
}

// Gives a complete set of the numbers 1 to 11 with the ones between the depth and the codec at
// zero, so a test varies only what it is about.
std::vector<std::pair<RtNat32, RtNat32>> imageWords(RtNat32 w, RtNat32 h, RtNat32 bits, RtNat32 codec) {
    return {{1, w}, {2, h}, {3, bits}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}, {11, codec}};
}

TEST_F(ArchiveTagsTest, PixelsComeFromABinaryCodeChildWhenThereIsNoContent) {
    RtNat8 pixels[6] = {1, 2, 3, 4, 5, 6};
    RtData code = arrayOf(RI_TYPE_NAT8_ARRAY, 6, pixels);
    // Codec 1 is raw, so the six bytes of the child are the pixels themselves: 2 by 1 at 3 bytes
    // each.
    ASSERT_EQ(boxRoundTrip([&](RcElementHandler *w) { return handImage(w, imageWords(2, 1, 24, 1), nullptr, &code); }),
              0u);
    ASSERT_EQ(gBoxKids.size(), 1u);
    ASSERT_EQ(gBoxKids[0].type, 18);
    RtImage *r = (RtImage *)gBoxKids[0].value;
    EXPECT_EQ(memcmp(r->data, pixels, 6), 0);
}

TEST_F(ArchiveTagsTest, HostileImageElementsFailCleanly) {
    RtNat8 six[6] = {1, 2, 3, 4, 5, 6};
    // One byte short of the 2 * 1 * 3 = 6 that the raw image needs.
    RtData shortRaw = arrayOf(RI_TYPE_NAT8_ARRAY, 5, six);
    RtData notZlib = arrayOf(RI_TYPE_NAT8_ARRAY, 6, six);
    // Sizes are the main danger here. The huge one overflows 32-bit arithmetic, while 16385 * 4096
    // * 4 = 268451840 passes 2 to the power of 28 by a single column of 16384 bytes.
    struct Case {
        const char *what;
        std::vector<std::pair<RtNat32, RtNat32>> words;
        const RtData *content;
        // 0 means that the case asks for no particular diagnostic, only for the failure.
        RtInt32 diagnostic;
    } cases[] = {
        {"missing height", {{1, 2}, {3, 24}, {11, 1}}, nullptr, 0},
        {"huge size", imageWords(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 1), nullptr, SMA_DIAG_BAD_FILE},
        {"just over the bound", imageWords(16385, 4096, 32, 1), nullptr, SMA_DIAG_BAD_FILE},
        {"raw block too short", imageWords(2, 1, 24, 1), &shortRaw, SMA_DIAG_BAD_FILE},
        {"not a zlib stream", imageWords(2, 1, 24, 2), &notZlib, SMA_DIAG_BAD_DATA},
        {"unlisted codec", imageWords(2, 1, 24, 77), &notZlib, 0},
        {"a size but no bits", imageWords(2, 1, 0, 1), nullptr, 0},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, as several expect the same diagnostic and an earlier one would
        // otherwise satisfy the check.
        capturedDiagnostics().clear();
        RtStatus s = boxRoundTrip([&](RcElementHandler *w) { return handImage(w, c.words, c.content, nullptr); });
        EXPECT_EQ(s & RI_FAILED_BIT, RI_FAILED_BIT);
        EXPECT_TRUE(gBoxKids.empty());
        if (c.diagnostic) { EXPECT_TRUE(sawDiagnostic(c.diagnostic)); }
        releaseBoxKids();
    }
}

TEST_F(ArchiveTagsTest, ImageAttrOutsideAnImageYieldsTwo) {
    // Puts the attribute element straight into a Box, so its parent is not an image that could
    // take the name and value.
    RtStatus s = boxRoundTrip([](RcElementHandler *w) {
        RcTagAttributes *t = new RcTagAttributes;
        RtData name = makeString("n"), v = makeInt32(3);
        t->SetValue(1, &name, 1);
        t->SetValue(2, &v, 1);
        return handElement(w, 19, t);
    });
    EXPECT_EQ(s & RI_FAILED_BIT, RI_FAILED_BIT);
    EXPECT_TRUE(gBoxKids.empty());
    // An element without a parent gets the answer 2, while a null element is refused as a bad
    // argument.
    RtArchiveElement alone;
    EXPECT_EQ(smaFindTag(19)->End(&alone, 0), 2u);
    EXPECT_EQ(smaFindTag(19)->End(nullptr, 0), RI_ERR_BAD_ARG);
}

// Feeds the reader each proper prefix of a good archive, from no bytes up to all but the last, and
// for each one also a damaged copy of the whole.
TEST_F(ArchiveTagsTest, TruncatedImageArchivesNeverCrashOrLeak) {
    setCodec(2);
    RtImage *m = makeImage(5, 4, 24);
    RtData note = makeString("a note");
    ASSERT_EQ(RiImageSetAttribute(m, "note", &note), 0u);
    RtStatus ws;
    std::vector<RtNat8> bytes = writeValue(18, m, &ws);
    ASSERT_EQ(ws, 0u);
    RiImageDestroy(m);
    // The damage is drawn from the test seed, so running with the same seed repeats the same
    // sequence.
    unsigned seed = testSeed();
    std::mt19937 random(seed);
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        std::vector<RtNat8> part(bytes.begin(), bytes.begin() + (long)cut);
        RtStatus rs;
        // Either outcome is accepted, so the status is ignored; an image that does come back still
        // has to be destroyed.
        if (RtImage *r = readImage(part, &rs)) RiImageDestroy(r);
        // And a corrupted copy of the whole.
        std::vector<RtNat8> bad = bytes;
        // Flips exactly one bit at a random place, so the copy always differs from the good
        // archive.
        bad[random() % bad.size()] ^= (RtNat8)(1u << (random() % 8));
        if (RtImage *r = readImage(bad, &rs)) RiImageDestroy(r);
    }
}

// Archives of value and image tags are the seed corpus, byte for byte.
TEST_F(ArchiveTagsTest, WrittenValueAndImageArchivesMatchTheSeedCorpus) {
    auto save = expectSeedArchive;
    RtStatus ws;
    RtData texts = arrayOf(RI_TYPE_GENERICPTR_ARRAY, 3, gTexts);
    // The bytes have to match exactly, so a change to the shared arrays, to the pattern in
    // makeImage or to the written layout needs a matching corpus file.
    save("value_strings.sma", writeValue(121, &texts, &ws));
    RtData doubles = arrayOf(RI_TYPE_DOUBLE_ARRAY, 3, gDoubles.data());
    save("value_doubles.sma", writeValue(118, &doubles, &ws));
    for (RtNat32 codec : {1u, 2u}) {
        setCodec(codec);
        RtImage *m = makeImage(3, 2, 24);
        RtData note = makeString("seed");
        RiImageSetAttribute(m, "note", &note);
        // Yields image_codec1.sma and image_codec2.sma; the second also depends on the exact bytes
        // zlib produces.
        save("image_codec" + std::to_string(codec) + ".sma", writeValue(18, m, &ws));
        RiImageDestroy(m);
    }
}

} // namespace
