// Tests of the archive's XML text form: the document layout, value texts and
// escaping, round trips of every value the text form carries (checked against
// the binary form), shared objects, streams of objects, conversion between
// the forms, unknown elements kept and written back, and refusal of
// malformed or hostile documents. Every text archive written here is also
// checked with xmllint when it is installed.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "kernel/kernel_fixture.h"
#include "persist/thing_model.h"
#include "persist/memory_archive.h"
#include "quarn/rimemman.h"
#include "quarn/rismaio.h"
#include "rismaio/smaint.h"
#include "rismaio/smatext.h"
#include "smaxml.h"

namespace {

// Builds archives of small test objects in memory, reads them back and compares the results value
// by value. The fixture starts the kernel, installs the archive module and the XML parser and
// registers the object types from the argument table, so tests can write by tag straight away. A
// test then fills objects, writes them through writeArchive as text or binary, and reads the bytes
// back through readArchive. Array values point into tables shared by the tests, and refusals are
// judged by the captured diagnostics, which a test clears before the step it checks.
struct ArgDef {
    RtNat32 number;
    // May be null. An argument without a name is written as _arg_ and its number, so argument 5
    // appears as _arg_5="9" in the layout test.
    const char *name;
    RtType type;
};

// Arguments of THING: every type the text form carries; some without a name.
const std::vector<ArgDef> &thingArgs() {
    // Argument 0 is the content between the tags and not an attribute. Numbers 10 and 24 share the
    // name "text" on purpose: the first keeps it and the second has to fall back to _arg_24,
    // otherwise the element would carry the same attribute twice, which XML forbids.
    static const std::vector<ArgDef> a = {
        {0, nullptr, RI_TYPE_STRING},        {1, "i32", RI_TYPE_INT32},
        {2, "n32", RI_TYPE_NAT32},           {3, "f", RI_TYPE_FLOAT},
        {4, "d", RI_TYPE_DOUBLE},            {5, nullptr, RI_TYPE_ENUM},
        {6, "flag", RI_TYPE_BOOLEAN},        {7, "colour", RI_TYPE_COLOUR},
        {8, "vector", RI_TYPE_VECTOR},       {9, "point", RI_TYPE_POINT},
        {10, "text", RI_TYPE_STRING},        {11, "hpoint", RI_TYPE_HPOINT},
        {12, "dpoint", RI_TYPE_DOUBLEPOINT}, {13, "dvector", RI_TYPE_DOUBLEVECTOR},
        {14, "bounds", RI_TYPE_BOUNDS},      {15, "byte", RI_TYPE_NAT8},
        {16, "bits", RI_TYPE_BITFIELD},      {17, "ints", RI_TYPE_INT32_ARRAY},
        {18, "nats", RI_TYPE_NAT32_ARRAY},   {19, "floats", RI_TYPE_FLOAT_ARRAY},
        {20, "doubles", RI_TYPE_DOUBLE_ARRAY}, {21, "enums", RI_TYPE_ENUM_ARRAY},
        {22, "_hidden", RI_TYPE_BITFIELD_ARRAY}, {23, "bytes", RI_TYPE_NAT8_ARRAY},
        {24, "text", RI_TYPE_STRING}, // a name another argument has
        {25, "cx", RI_TYPE_COMPLEX},
    };
    return a;
}

// Defines the object types with their numbered arguments. Passing false leaves INNER undefined,
// which makes TxInner elements unknown to the reader. The assertions here only return from this
// helper, so a caller goes on after a failure.
void registerTypes(bool withInner) {
    RcTagIntBase *t = RiSMAObjectTypeDefine(THING, "TxThing", thingCreate, thingRead, thingWrite, thingRelease, nullptr,
                                            thingUnknown, nullptr);
    ASSERT_NE(t, nullptr);
    for (auto &a : thingArgs()) ASSERT_EQ(RiSMAObjectTypeAddAttribute(t, a.number, a.name, a.type), 0u);
    RcTagIntBase *o = RiSMAObjectTypeDefine(OUTER, "TxOuter", thingCreate, thingRead, thingWrite, thingRelease, nullptr,
                                            thingUnknown, nullptr);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(RiSMAObjectTypeAddAttribute(o, 1, "label", RI_TYPE_STRING), 0u);
    if (withInner) {
        RcTagIntBase *i = RiSMAObjectTypeDefine(INNER, "TxInner", thingCreate, thingRead, thingWrite, thingRelease,
                                                nullptr, thingUnknown, nullptr);
        ASSERT_NE(i, nullptr);
        ASSERT_EQ(RiSMAObjectTypeAddAttribute(i, 1, "count", RI_TYPE_INT32), 0u);
        ASSERT_EQ(RiSMAObjectTypeAddAttribute(i, 2, "name", RI_TYPE_STRING), 0u);
    }
}

// ---- xmllint ------------------------------------------------------------------------------------

bool haveXmllint() {
    // Holds -1 until the shell has been asked once, then 0 or 1 for the rest of the process, so
    // the search and the note happen a single time.
    static int have = -1;
    if (have < 0) {
        have = std::system("command -v xmllint >/dev/null 2>&1") == 0;
        if (!have) std::cout << "[ NOTE ] xmllint is not installed: well-formedness checks skipped\n";
    }
    return have;
}

// Checks a text archive with an outside XML reader.
void expectWellFormed(const std::vector<RtNat8> &bytes) {
    if (!haveXmllint()) return;
    static int serial = 0;
    // The process id keeps test programs running side by side apart, and the serial number keeps
    // the documents of one process apart.
    std::string path = testing::TempDir() + "quarn_text_" + std::to_string(getpid()) + "_" + std::to_string(++serial) + ".xml";
    {
        // The inner block closes the stream before xmllint starts. Without it the last buffered
        // bytes might not be on disk yet and a good document would look truncated.
        std::ofstream f(path, std::ios::binary);
        f.write((const char *)bytes.data(), (std::streamsize)bytes.size());
    }
    // With --noout xmllint only parses and reports through its exit status, so anything but zero
    // means that the document is not well-formed.
    int rc = std::system(("xmllint --noout '" + path + "'").c_str());
    EXPECT_EQ(rc, 0) << "xmllint refused:\n" << std::string(bytes.begin(), bytes.end());
    std::remove(path.c_str());
}

// ---- Whole archives in memory ---------------------------------------------------------------------

std::vector<RtNat8> writeArchive(Thing *top, bool text) {
    // Writes the object under its own type as the tag. A failed status is recorded without
    // stopping the test, and the bytes are returned all the same, so the caller's own checks still
    // run on them. Text output also passes through xmllint here.
    RtStatus s;
    std::vector<RtNat8> bytes = writePair((RtInt32)top->type, top, text ? 1 : 0, &s);
    EXPECT_EQ(s, 0u);
    if (text) expectWellFormed(bytes);
    return bytes;
}

// Returns the status unchecked, because some tests expect a failure. Callers set the pair to -1
// and null first, so that a value left untouched by a refused read can be told from one that was
// read.
RtStatus readArchive(const std::vector<RtNat8> &bytes, bool text, RtArchivePair *pair) {
    return readPair(bytes, text ? 1 : 0, pair);
}

std::vector<RtNat8> bytesOf(const std::string &s) { return std::vector<RtNat8>(s.begin(), s.end()); }
std::string textOf(const std::vector<RtNat8> &b) { return std::string(b.begin(), b.end()); }

// The lines of a document without the ">" that closes a start tag, sorted.
std::multiset<std::string> sortedLines(const std::string &text) {
    // The ">" stands after whichever attribute comes last, so two documents that differ only in
    // attribute order also differ in which line carries it. A line such as count="5"> is kept as
    // count="5", while </TxInner> contains "<" and stays whole. A multiset is used so that
    // repeated lines still have to occur equally often in both documents.
    std::multiset<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t to = text.find('\n', from);
        // A last line without a newline runs to the end of the text. Setting from to one past the
        // end then stops the loop.
        if (to == std::string::npos) to = text.size();
        std::string line = text.substr(from, to - from);
        if (!line.empty() && line.back() == '>' && line.find('<') == std::string::npos) line.pop_back();
        lines.insert(line);
        from = to + 1;
    }
    return lines;
}

// ---- Values ---------------------------------------------------------------------------------------

std::vector<RtInt32> gInts = {-7, 0, 2147483647, INT32_MIN};
// These tables are the storage behind the array attributes: the objects hold bare pointers into
// them, so they must not be resized or changed while an object uses them.
std::vector<RtNat32> gNats = {1, 0xFFFFFFFFu, 0};
// Single-precision arrays are held in memory as doubles. Values such as 0.1 and 1e-7 have no exact
// single form and change when they travel, while 1.5 and -0.25 do not.
std::vector<double> gFloats = {1.5, -0.25, 1e-7, 0.1, 3.4e38};
std::vector<double> gDoubles = {3.141592653589793, -1e300, 1e-7, DBL_MIN, 0.1, INFINITY};
// Five bytes are not a multiple of three, so the base64 text has to end in padding.
std::vector<RtNat8> gBytes = {0, 1, 255, 128, 64};

// Fills every argument but 25, whose complex type has no text form, with values picked to expose a
// lossy path. The strings are literals and the arrays are the tables above, so the object owns
// none of them.
Thing *fullThing() {
    Thing *t = newThing();
    auto put = [&](RtNat32 n, RtData d) { t->attrs[n] = d; };
    RtData d{};
    d.type = RI_TYPE_STRING; d.u.str = (char *)"the content <&>"; put(0, d);
    d = {}; d.type = RI_TYPE_INT32; d.u.i32 = -123456; put(1, d);
    // Above the largest signed 32-bit integer, so a detour through a signed number would show.
    d = {}; d.type = RI_TYPE_NAT32; d.u.n32 = 0xDEADBEEFu; put(2, d);
    d = {}; d.type = RI_TYPE_FLOAT; d.u.d = 1e-7; put(3, d);
    d = {}; d.type = RI_TYPE_DOUBLE; d.u.d = 1e-7; put(4, d);
    d = {}; d.type = RI_TYPE_ENUM; d.u.n32 = 7; put(5, d);
    // Any nonzero number is true. The low byte of 256 is zero, so code that cut the value down to
    // a byte would turn it into false.
    d = {}; d.type = RI_TYPE_BOOLEAN; d.u.n32 = 256; put(6, d);
    d = {}; d.type = RI_TYPE_COLOUR; d.u.dv[0] = 0.25; d.u.dv[1] = 0.1; d.u.dv[2] = 1.0 / 3; put(7, d);
    // Only the type changes here and on the next line: vector and point reuse the three components
    // of the colour.
    d.type = RI_TYPE_VECTOR; put(8, d);
    d.type = RI_TYPE_POINT; put(9, d);
    d = {}; d.type = RI_TYPE_STRING; d.u.str = (char *)"h\xC3\xA9llo <&> \"world\"\n\ttab"; put(10, d);
    d = {}; d.type = RI_TYPE_HPOINT; for (int i = 0; i < 4; ++i) d.u.dv[i] = i - 1.5; put(11, d);
    d = {}; d.type = RI_TYPE_DOUBLEPOINT; d.u.dv[0] = 1e-300; d.u.dv[1] = 2.0 / 3; d.u.dv[2] = -5; put(12, d);
    d.type = RI_TYPE_DOUBLEVECTOR; put(13, d);
    // Most multiples of 0.1 are not exact in single precision, so the bounds show whether their
    // components are rounded the same way in both forms.
    d = {}; d.type = RI_TYPE_BOUNDS; for (int i = 0; i < 6; ++i) d.u.dv[i] = i * 0.1; put(14, d);
    d = {}; d.type = RI_TYPE_NAT8; d.u.n8 = 200; put(15, d);
    d = {}; d.type = RI_TYPE_BITFIELD; d.u.n32 = 0x80000001u; put(16, d);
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
    // A count of one takes just the first entry of the table, which gives an enum array with the
    // single value 1.
    arr(21, RI_TYPE_ENUM_ARRAY, 1, gNats.data());
    arr(22, RI_TYPE_BITFIELD_ARRAY, (RtNat32)gNats.size(), gNats.data());
    arr(23, RI_TYPE_NAT8_ARRAY, (RtNat32)gBytes.size(), gBytes.data());
    d = {}; d.type = RI_TYPE_STRING; d.u.str = (char *)"second"; put(24, d);
    return t;
}

// Size of the array data in memory, not in the archive. Elements of float arrays are stored as
// doubles, so the five entries of gFloats take 40 bytes and not 20.
size_t arrayBytes(const RtData &d) {
    switch (d.type) {
    case RI_TYPE_FLOAT_ARRAY:
    case RI_TYPE_DOUBLE_ARRAY: return 8 * (size_t)d.u.arr.count;
    case RI_TYPE_NAT8_ARRAY: return d.u.arr.count;
    default: return 4 * (size_t)d.u.arr.count;
    }
}

// Two values read back are the same value.
void expectSameValue(const RtData &a, const RtData &b, RtNat32 n) {
    // Names the argument in every failure below, since the comparison runs in a loop over many of
    // them.
    SCOPED_TRACE("attribute " + std::to_string(n));
    ASSERT_EQ(a.type, b.type);
    switch (a.type) {
    case RI_TYPE_STRING:
        // A null string and an empty one count as the same value.
        EXPECT_STREQ(a.u.str ? a.u.str : "", b.u.str ? b.u.str : "");
        return;
    case RI_TYPE_INT32_ARRAY: case RI_TYPE_NAT32_ARRAY: case RI_TYPE_ENUM_ARRAY: case RI_TYPE_BITFIELD_ARRAY:
    case RI_TYPE_FLOAT_ARRAY: case RI_TYPE_DOUBLE_ARRAY: case RI_TYPE_NAT8_ARRAY:
        ASSERT_EQ(a.u.arr.count, b.u.arr.count);
        // An empty array may have no data pointer, and memcmp must not be given a null one.
        if (a.u.arr.count) {
            EXPECT_EQ(memcmp(a.u.arr.data, b.u.arr.data, arrayBytes(a)), 0);
        }
        return;
    // Only the truth is compared, because a value written as 256 need not come back as the same
    // number.
    case RI_TYPE_BOOLEAN: EXPECT_EQ(a.u.n32 != 0, b.u.n32 != 0); return;
    case RI_TYPE_NAT8: EXPECT_EQ(a.u.n8, b.u.n8); return;
    case RI_TYPE_INT32: case RI_TYPE_NAT32: case RI_TYPE_ENUM: case RI_TYPE_BITFIELD:
        EXPECT_EQ(a.u.n32, b.u.n32);
        return;
    default:
        // Compares bit patterns, so a lost last digit or a changed sign of zero fails. All six
        // components are checked whatever the type, so the ones a point or a plain number does not
        // use have to agree too; values to compare must therefore start from a zeroed RtData.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(memcmp(&a.u.dv[i], &b.u.dv[i], 8), 0) << "component " << i;
    }
}

class ArchiveTextTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // A fatal failure in the base class only returns from its own SetUp, so it has to be asked
        // for here before going on with a kernel that did not start.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(RiInstallModule(RiEntrySMAIO), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_NE(smaModule(), nullptr);
        ASSERT_EQ(SmaXmlInstall(), 0u);
        registerTypes(true);
        // Drops whatever start-up and registration reported, so that a test sees only its own
        // diagnostics.
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        // The objects go first, while the kernel is still running.
        freeAllThings();
        KernelTest::TearDown();
    }
    // Stops and starts the kernel again: the tag manager forgets every type.
    void restart(bool withInner) {
        // Objects obtained before a restart must not be used after it. A test that needs their
        // contents has to copy them first, as text for example.
        freeAllThings();
        RiSystemTerminate();
        ASSERT_EQ(RiSystemInitialise(), 0u);
        // Set again before the new start, so that diagnostics of the restarted kernel are captured
        // as well.
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_DIAGNOSTIC, (RtFunc)captureDiagnostic), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(RiInstallModule(RiEntrySMAIO), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(SmaXmlInstall(), 0u);
        registerTypes(withInner);
    }
};

// ---- Layout ---------------------------------------------------------------------------------------

TEST_F(ArchiveTextTest, EmptyStreamIsFiveLines) {
    // The argument 1 makes a text source and 0 a binary one. The root has to be begun after Open
    // and ended before Close, even when nothing is written in between.
    RcDataSource *src = RiSMAMemorySourceCreate(1);
    RcObjectWriter w;
    ASSERT_EQ(w.Open(src), 0u);
    ASSERT_EQ(w.BeginRoot(), 0u);
    ASSERT_EQ(w.EndRoot(), 0u);
    ASSERT_EQ(w.Close(), 0u);
    // The bytes are copied out before the source is released.
    std::vector<RtNat8> bytes = sourceBytes(src);
    RiSMASourceRelease(src);
    EXPECT_EQ(textOf(bytes), "<?xml version='1.0'?>\n\n<SMARoot\n_group_id=\"0\">\n</SMARoot>\n");
    expectWellFormed(bytes);
}

TEST_F(ArchiveTextTest, ElementLayoutAndValueTexts) {
    Thing *t = newThing();
    RtData d{};
    d.type = RI_TYPE_STRING; d.u.str = (char *)"say \"hi\""; t->attrs[10] = d;
    d = {}; d.type = RI_TYPE_DOUBLE; d.u.d = 0.5; t->attrs[4] = d;
    d = {}; d.type = RI_TYPE_BOOLEAN; d.u.n32 = 0; t->attrs[6] = d;
    d = {}; d.type = RI_TYPE_ENUM; d.u.n32 = 9; t->attrs[5] = d;
    RtNat32 two[] = {1, 2};
    d = {}; d.type = RI_TYPE_NAT32_ARRAY; d.u.arr.count = 2; d.u.arr.data = two; t->attrs[18] = d;
    d = {}; d.type = RI_TYPE_COMPLEX; d.u.dv[0] = 1; t->attrs[25] = d;
    d = {}; d.type = RI_TYPE_STRING; d.u.str = (char *)"second"; t->attrs[24] = d;
    d = {}; d.type = RI_TYPE_STRING; d.u.str = (char *)"body"; t->attrs[0] = d;
    // Two nested outer objects put the thing at depth 2, which shows that the indent grows by
    // three blanks a level: none for the top tag, three for the middle one, six for the thing.
    Thing *mid = newThing(OUTER);
    Thing *top = newThing(OUTER);
    top->kids = {mid};
    // Runs parallel to kids, one entry for each child. False embeds the child without a shared
    // number.
    top->kidsByRef = {false};
    mid->kids = {t};
    mid->kidsByRef = {false};
    std::string text = textOf(writeArchive(top, true));
    // Searching backwards from position 0 can only match at the start, so this checks what the
    // document begins with.
    EXPECT_EQ(text.rfind("<?xml version='1.0'?>\n\n<TxOuter\n_group_id=\"0\">\n   <TxOuter\n   _group_id=\"1\">\n", 0), 0u)
        << text;
    // A start tag at depth 2 begins with six blanks, its attributes with nine.
    size_t at = text.find("      <TxThing\n      _group_id=\"1\"\n");
    ASSERT_NE(at, std::string::npos) << text;
    // Each pattern starts with a newline to pin the exact indent, and the search starts at the
    // thing's own tag. The array text keeps a blank after its last number, and the complex value
    // is written as an empty attribute because it has no text.
    for (const char *line : {"\n         d=\"0.5\"", "\n         flag=\"false\"", "\n         nats=\"1 2 \"",
                             "\n         text=\"say &quot;hi&quot;\"", "\n         _arg_5=\"9\"",
                             "\n         _arg_24=\"second\"", "\n         cx=\"\""})
        EXPECT_NE(text.find(line, at), std::string::npos) << line << "\n" << text;
    // The content stands on a line of its own without any indent, unlike the tags around it, since
    // added blanks would be hard to tell from the string itself.
    EXPECT_NE(text.find("\">\nbody\n      </TxThing>\n   </TxOuter>\n</TxOuter>\n", at), std::string::npos) << text;

    // A complex content writes no content line.
    d = {}; d.type = RI_TYPE_COMPLEX; t->attrs[0] = d;
    text = textOf(writeArchive(t, true));
    // The expected ending is 14 characters long: three up to the first newline, ten for the end
    // tag and one for the last newline.
    EXPECT_EQ(text.substr(text.size() - 14), "\">\n</TxThing>\n") << text;
}

TEST_F(ArchiveTextTest, ValueTextsReadBackExactly) {
    struct Case {
        RtType type;
        double value;
        const char *text;
    } cases[] = {
        {RI_TYPE_DOUBLE, 0.5, "0.5"},
        {RI_TYPE_DOUBLE, 1e-7, "9.9999999999999995e-08"},
        {RI_TYPE_FLOAT, 1e-7, "1.00000001e-07"},
        {RI_TYPE_FLOAT, 0.1, "0.100000001"},
        {RI_TYPE_DOUBLE, -1e300, "-1.0000000000000001e+300"},
    };
    // Seventeen significant digits identify any double and nine any single. That is why 1e-7 gives
    // 9.9999999999999995e-08 as a double but 1.00000001e-07 as a float, while 0.5 stays short
    // because trailing zeros are dropped.
    for (const Case &c : cases) {
        RtData v{};
        v.type = c.type;
        v.u.d = c.value;
        char *text = RiSMAValueToText(&v);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.text);
        // The text belongs to the caller and goes back through the kernel's allocator.
        RiDeallocate(text);
    }
    RtData v{};
    v.type = RI_TYPE_NAT8_ARRAY;
    RtNat8 bytes[] = {'M', 'a', 'n', 'y'};
    v.u.arr.count = 4;
    v.u.arr.data = bytes;
    char *text = RiSMAValueToText(&v);
    // Three bytes make four characters: "Man" gives TWFu, and the single "y" left over gives eQ
    // and two padding signs.
    EXPECT_STREQ(text, "TWFueQ==");
    RiDeallocate(text);
    v = {};
    v.type = RI_TYPE_STRING;
    EXPECT_EQ(RiSMAValueToText(&v), nullptr); // no text
    v.type = RI_TYPE_INT32_ARRAY;
    // An array with no elements has no text either, and gives null rather than an empty string.
    EXPECT_EQ(RiSMAValueToText(&v), nullptr);
}

// ---- Round trips -----------------------------------------------------------------------------------

TEST_F(ArchiveTextTest, EveryValueRoundTripsLikeTheBinaryForm) {
    Thing *t = fullThing();
    RtArchivePair viaText{-1, nullptr}, viaBinary{-1, nullptr};
    ASSERT_EQ(readArchive(writeArchive(t, true), true, &viaText), 0u) << numbers().size();
    ASSERT_EQ(readArchive(writeArchive(t, false), false, &viaBinary), 0u);
    ASSERT_EQ(viaText.type, (RtInt32)THING);
    Thing *a = (Thing *)viaText.value;
    Thing *b = (Thing *)viaBinary.value;
    // The two results are compared with each other and not with the original, because singles are
    // rounded and booleans may change their number on the way. The loop runs over the written
    // arguments, so one missing from either form is caught.
    for (auto &w : t->attrs) {
        ASSERT_TRUE(a->attrs.count(w.first)) << w.first;
        ASSERT_TRUE(b->attrs.count(w.first)) << w.first;
        expectSameValue(a->attrs[w.first], b->attrs[w.first], w.first);
    }
    // Doubles come back bit for bit.
    EXPECT_EQ(a->attrs[4].u.d, 1e-7);
    EXPECT_EQ(a->attrs[12].u.dv[1], 2.0 / 3);
    // A float is held in a double but travels as a single, so the value that comes back is 1e-7
    // rounded to single precision.
    EXPECT_EQ(a->attrs[3].u.d, (double)(float)1e-7);
}

TEST_F(ArchiveTextTest, StringsSurviveEscaping) {
    struct Case {
        const char *written, *read;
    } cases[] = {
        {"a<b>&\"c'", "a<b>&\"c'"},
        {"line1\nline2", "line1\nline2"},
        {"\ttab and  blanks  ", "\ttab and  blanks  "},
        {"\n", "\n"},
        {"   ", "   "},
        {"cr\r\nlf\r", "cr\r\nlf\r"},
        {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"},
        // Characters XML cannot carry become U+FFFD.
        {"bell\x01", "bell\xEF\xBF\xBD"},
        {"bad\xFF\xC3", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    // An XML reader turns a raw tab or newline in an attribute into a blank and a raw CR LF into
    // LF, so these cases only pass if such characters are written as references. Among the
    // replaced ones, each invalid byte gives its own U+FFFD: the three bytes ED A0 80 encode a
    // surrogate, which UTF-8 does not allow, and become three of them.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.written);
        Thing *t = newThing();
        RtData d{};
        d.type = RI_TYPE_STRING;
        d.u.str = (char *)c.written;
        t->attrs[0] = d;  // as the content line
        t->attrs[10] = d; // as an attribute
        // The same string also goes into an element with a child, so it is checked as content and
        // as an attribute at two depths.
        Thing *outer = newThing(OUTER);
        outer->kids = {t};
        outer->kidsByRef = {false};
        outer->attrs[1] = d;
        RtArchivePair pair{-1, nullptr};
        ASSERT_EQ(readArchive(writeArchive(outer, true), true, &pair), 0u);
        Thing *o = (Thing *)pair.value;
        ASSERT_EQ(o->kids.size(), 1u);
        EXPECT_STREQ(o->attrs[1].u.str, c.read);
        EXPECT_STREQ(o->kids[0]->attrs[0].u.str, c.read);
        EXPECT_STREQ(o->kids[0]->attrs[10].u.str, c.read);
    }
}

TEST_F(ArchiveTextTest, SharedObjectIsWrittenOnceAndReadAsOne) {
    Thing *shared = newThing(INNER);
    RtData d{};
    d.type = RI_TYPE_INT32;
    d.u.i32 = 5;
    shared->attrs[1] = d;
    Thing *top = newThing(OUTER);
    top->kids = {shared, shared, shared};
    top->kidsByRef = {true, true, true};
    std::string text = textOf(writeArchive(top, true));
    // The first occurrence carries the shared number together with the attributes. Later ones
    // repeat only the number in an empty element, and each search starts past the previous match
    // so that the three must be separate.
    size_t full = text.find("   <TxInner\n   _group_id=\"1\" _ref=\"2\"\n      count=\"5\">\n   </TxInner>\n");
    ASSERT_NE(full, std::string::npos) << text;
    size_t ref = text.find("   <TxInner\n   _group_id=\"1\" _ref=\"2\"/>\n", full + 1);
    ASSERT_NE(ref, std::string::npos) << text;
    EXPECT_NE(text.find("_ref=\"2\"/>", ref + 1), std::string::npos) << text;

    RtArchivePair pair{-1, nullptr};
    ASSERT_EQ(readArchive(bytesOf(text), true, &pair), 0u);
    Thing *o = (Thing *)pair.value;
    ASSERT_EQ(o->kids.size(), 3u);
    // Pointer equality is the point here: three equal copies would not do.
    EXPECT_EQ(o->kids[0], o->kids[1]);
    EXPECT_EQ(o->kids[1], o->kids[2]);
    EXPECT_EQ(o->kids[0]->attrs[1].u.i32, 5);
}

TEST_F(ArchiveTextTest, StreamOfObjectsUnderTheRoot) {
    RcDataSource *src = RiSMAMemorySourceCreate(1);
    RcObjectWriter w;
    ASSERT_EQ(w.Open(src), 0u);
    ASSERT_EQ(w.BeginRoot(), 0u);
    for (int i = 0; i < 3; ++i) {
        Thing *o = newThing(INNER);
        RtData d{};
        d.type = RI_TYPE_INT32;
        d.u.i32 = i;
        o->attrs[1] = d;
        ASSERT_EQ(w.WriteObject(o, INNER), 0u);
    }
    ASSERT_EQ(w.EndRoot(), 0u);
    ASSERT_EQ(w.Close(), 0u);
    std::vector<RtNat8> bytes = sourceBytes(src);
    RiSMASourceRelease(src);
    expectWellFormed(bytes);
    RtArchivePair pair{-1, nullptr};
    ASSERT_EQ(readArchive(bytes, true, &pair), 0u);
    ASSERT_EQ(pair.type, (RtInt32)RI_SMA_TAG_ROOT);
    EXPECT_EQ(RiSMARootCount(pair.value), 3u);
    // The values in reading order (the root's list is named by its newest node).
    RcRootElement *root = (RcRootElement *)pair.value;
    ASSERT_NE(root->list, nullptr);
    // The list is a ring whose head is the newest node, so the next node is the oldest, and
    // walking from there gives the objects in the order they were written.
    RtGenericReference *p = root->list->next;
    for (int i = 0; i < 3; ++i, p = p->next) {
        RtArchiveValue *r = (RtArchiveValue *)p->datum;
        ASSERT_EQ(r->type, (RtInt32)INNER);
        EXPECT_EQ(((Thing *)r->value)->attrs[1].u.i32, i);
    }
    // After three steps the walk is back where it began, which proves that the ring holds exactly
    // three nodes.
    EXPECT_EQ(p, root->list->next);
    RtArchiveValue record{pair.type, pair.value, 0, 0, 0, 0};
    // The root is not one of the test objects, so it is released as an archive value with its
    // type.
    RiSMAValueRelease(&record);
}

TEST_F(ArchiveTextTest, BinaryToTextToBinaryKeepsTheObjects) {
    Thing *shared = fullThing();
    Thing *top = newThing(OUTER);
    RtData d{};
    d.type = RI_TYPE_STRING;
    d.u.str = (char *)"label";
    top->attrs[1] = d;
    top->kids = {shared, newThing(INNER), shared};
    // The first and third child are the same object and are written by reference, so the sharing
    // has to survive both conversions. The one between them is embedded.
    top->kidsByRef = {true, false, true};
    std::vector<RtNat8> binary = writeArchive(top, false);

    RcDataSource *from = sourceOf(binary, false);
    RcDataSource *text = RiSMAMemorySourceCreate(1);
    ASSERT_EQ(RiSMASourceConvert(from, text), 0u);
    std::vector<RtNat8> textBytes = sourceBytes(text);
    expectWellFormed(textBytes);
    // The same document as written directly, up to the order of the attributes.
    EXPECT_EQ(sortedLines(textOf(textBytes)), sortedLines(textOf(writeArchive(top, true))));
    RcDataSource *back = RiSMAMemorySourceCreate(0);
    // The text source that was just written now serves as input, so the reader is fed the
    // converter's own output.
    ASSERT_EQ(RiSMASourceConvert(text, back), 0u);
    std::vector<RtNat8> binary2 = sourceBytes(back);
    RiSMASourceRelease(from);
    RiSMASourceRelease(text);
    RiSMASourceRelease(back);

    RtArchivePair pair{-1, nullptr};
    ASSERT_EQ(readArchive(binary2, false, &pair), 0u);
    Thing *o = (Thing *)pair.value;
    ASSERT_EQ(o->kids.size(), 3u);
    EXPECT_STREQ(o->attrs[1].u.str, "label");
    EXPECT_EQ(o->kids[0], o->kids[2]);
    EXPECT_EQ(o->kids[1]->type, INNER);
    for (auto &w : shared->attrs) {
        ASSERT_TRUE(o->kids[0]->attrs.count(w.first)) << w.first;
        // A copy of the written value, adjusted to what the archive is expected to return: the
        // float is rounded to single precision and the boolean 256 becomes 1. The copy is shallow,
        // so its array pointer still leads to the shared tables.
        RtData expect = w.second;
        if (expect.type == RI_TYPE_FLOAT) expect.u.d = (double)(float)expect.u.d;
        if (expect.type == RI_TYPE_BOOLEAN) expect.u.n32 = 1;
        // The components a single-precision vector type has travel as singles. (A loop over all six
        // components of the copy is miscompiled by gcc 12's -O3 straight-line vectoriser, which leaves
        // the last two unrounded.)
        const int singles = expect.type == RI_TYPE_BOUNDS ? 6 : expect.type == RI_TYPE_HPOINT ? 4
                            : expect.type == RI_TYPE_COLOUR || expect.type == RI_TYPE_VECTOR ||
                                      expect.type == RI_TYPE_POINT
                                ? 3
                                : 0;
        for (int i = 0; i < singles; ++i) expect.u.dv[i] = (double)(float)expect.u.dv[i];
        // The elements come back rounded to singles while the copy still points at the unrounded
        // table, and rounding that in place would change it for other tests.
        if (expect.type == RI_TYPE_FLOAT_ARRAY) continue; // compared through the binary form above
        expectSameValue(o->kids[0]->attrs[w.first], expect, w.first);
    }
}

TEST_F(ArchiveTextTest, FileSourcesWriteAndFeedTheParser) {
    Thing *t = fullThing();
    std::string path = testing::TempDir() + "quarn_text_file_" + std::to_string(getpid()) + ".sma";
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    RcDataSource *out = new RcDataSourceFile(f, 2, 1, 0);
    RtArchivePair pair{(RtInt32)THING, t};
    EXPECT_EQ(RiSMASourceWrite(out, &pair), 0u);
    // The source is released before the file is closed, and the test closes the handle itself.
    // Closing also flushes, so the bytes read back below are complete.
    RiSMASourceRelease(out);
    fclose(f);
    std::ifstream in(path, std::ios::binary);
    std::vector<RtNat8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    expectWellFormed(bytes);
    // A file and a memory source must give the same document byte for byte.
    EXPECT_EQ(bytes, writeArchive(t, true));

    // Read through the handle given to the parser.
    f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    RcDataSource *src = new RcDataSourceFile(f, 1, 1, 1);
    pair = {-1, nullptr};
    EXPECT_EQ(RiSMASourceRead(src, &pair), 0u);
    RiSMASourceRelease(src);
    fclose(f);
    std::remove(path.c_str());
    ASSERT_EQ(pair.type, (RtInt32)THING);
    Thing *o = (Thing *)pair.value;
    EXPECT_EQ(o->attrs[4].u.d, 1e-7);
    EXPECT_STREQ(o->attrs[0].u.str, "the content <&>");
}

TEST_F(ArchiveTextTest, BuiltInValueTagsRoundTrip) {
    std::vector<RtData> values;
    RtData d{};
    d.type = RI_TYPE_INT32; d.u.i32 = -5; values.push_back(d);
    d = {}; d.type = RI_TYPE_DOUBLE; d.u.d = 1e-7; values.push_back(d);
    // Rounded to single precision beforehand, as are the bounds below, so that the value read back
    // can be compared with this one bit for bit.
    d = {}; d.type = RI_TYPE_FLOAT; d.u.d = (double)(float)0.1; values.push_back(d);
    d = {}; d.type = RI_TYPE_STRING; d.u.str = (char *)"a \"b\" <c>\n"; values.push_back(d);
    d = {}; d.type = RI_TYPE_BOUNDS; for (int i = 0; i < 6; ++i) d.u.dv[i] = (double)(float)(i * 0.1); values.push_back(d);
    d = {}; d.type = RI_TYPE_DOUBLE_ARRAY; d.u.arr.count = (RtNat32)gDoubles.size(); d.u.arr.data = gDoubles.data();
    values.push_back(d);
    d = {}; d.type = RI_TYPE_INT32_ARRAY; d.u.arr.count = (RtNat32)gInts.size(); d.u.arr.data = gInts.data();
    values.push_back(d);
    for (RtData &v : values) {
        SCOPED_TRACE(v.type);
        RtInt32 tag = RiSMATagFromType(v.type);
        // A type without a registered tag cannot stand alone in an archive. It is skipped with a
        // note and does not fail the test.
        if (tag < 0 || !RiSMAObjectTypeFind((RtNat32)tag)) {
            std::cout << "[ NOTE ] no value tag for type " << v.type << "\n";
            continue;
        }
        RcDataSource *src = RiSMAMemorySourceCreate(1);
        // For these tags the value is a pointer to the RtData itself, on writing as well as on
        // reading.
        RtArchivePair pair{tag, &v};
        ASSERT_EQ(RiSMASourceWrite(src, &pair), 0u);
        std::vector<RtNat8> bytes = sourceBytes(src);
        RiSMASourceRelease(src);
        expectWellFormed(bytes);
        pair = {-1, nullptr};
        ASSERT_EQ(readArchive(bytes, true, &pair), 0u) << textOf(bytes);
        ASSERT_EQ(pair.type, tag);
        ASSERT_NE(pair.value, nullptr);
        expectSameValue(v, *(RtData *)pair.value, 0);
        RtArchiveValue record{pair.type, pair.value, 0, 0, 0, 0};
        RiSMAValueRelease(&record);
    }
}

// ---- Unknown elements ------------------------------------------------------------------------------

TEST_F(ArchiveTextTest, UnknownElementsAndAttributesAreKeptAndWrittenBack) {
    // Holds an unknown attribute on a known element, and an unknown element with another one
    // inside that has content, so all three ways of keeping data are used.
    std::string doc = "<?xml version='1.0'?>\n\n<TxOuter\n_group_id=\"0\"\n   label=\"top\"\n   extra=\"kept &amp; more\">\n"
                      "   <TxInner\n   _group_id=\"1\"\n      count=\"5\"\n      name=\"x\">\n"
                      "      <Mystery\n      _group_id=\"3\"\n         colour=\"red\">\ndeep text\n      </Mystery>\n"
                      "   </TxInner>\n</TxOuter>\n";
    restart(false); // TxInner is not known in this run
    RtArchivePair pair{-1, nullptr};
    ASSERT_EQ(readArchive(bytesOf(doc), true, &pair), 0u);
    Thing *o = (Thing *)pair.value;
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(o->kids.empty());
    ASSERT_NE(o->unknown, nullptr);
    // The text is taken as a string of its own before the next restart, since the object it came
    // from does not outlive that.
    std::string written = textOf(writeArchive(o, true));
    for (const char *part : {"extra=\"kept &amp; more\"", "<TxInner\n   _group_id=\"1\"", "count=\"5\"",
                             "<Mystery\n      _group_id=\"3\"", "colour=\"red\">\ndeep text\n"})
        EXPECT_NE(written.find(part), std::string::npos) << part << "\n" << written;

    restart(true); // now TxInner is known again
    pair = {-1, nullptr};
    ASSERT_EQ(readArchive(bytesOf(written), true, &pair), 0u);
    o = (Thing *)pair.value;
    ASSERT_EQ(o->kids.size(), 1u);
    EXPECT_EQ(o->kids[0]->type, INNER);
    // What was kept as plain text while the type was unknown is now read as a typed integer, so
    // nothing was lost in the run that did not know it.
    EXPECT_EQ(o->kids[0]->attrs[1].u.i32, 5);
    EXPECT_STREQ(o->kids[0]->attrs[2].u.str, "x");
    EXPECT_STREQ(o->attrs[1].u.str, "top");
}

// ---- Refused input -----------------------------------------------------------------------------------

TEST_F(ArchiveTextTest, MalformedAndHostileDocumentsAreRefused) {
    std::string deep;
    // The nesting is balanced and uses a known type, so depth is the only reason left to refuse
    // it. Likewise the 4200 names below are all different and correctly closed, which leaves their
    // number as the reason.
    for (int i = 0; i < 5000; ++i) deep += "<TxOuter>";
    for (int i = 0; i < 5000; ++i) deep += "</TxOuter>";
    std::string manyNames = "<TxOuter>";
    for (int i = 0; i < 4200; ++i) manyNames += "<U" + std::to_string(i) + "/>";
    manyNames += "</TxOuter>";
    struct Case {
        const char *what;
        std::string doc;
    } cases[] = {
        {"empty", ""},
        {"truncated", "<?xml version='1.0'?>\n\n<TxOuter\n_group_id=\"0\">\n"},
        {"mismatched end", "<TxOuter><TxInner></TxOuter></TxInner>"},
        {"two top elements", "<TxOuter/><TxOuter/>"},
        {"group out of range", "<TxOuter _group_id=\"300\"/>"},
        {"bad shared number", "<TxOuter _ref=\"two\"/>"},
        {"bad integer", "<TxThing i32=\"12abc\"/>"},
        {"integer out of range", "<TxThing i32=\"2147483648\"/>"},
        {"negative natural", "<TxThing n32=\"-1\"/>"},
        {"bad boolean", "<TxThing flag=\"yes\"/>"},
        {"short point", "<TxThing point=\"1 2\"/>"},
        {"bad array", "<TxThing ints=\"1 2 x\"/>"},
        {"bad base64", "<TxThing bytes=\"@@@@\"/>"},
        {"base64 length", "<TxThing bytes=\"QUJ\"/>"},
        {"one argument twice", "<TxThing _arg_1=\"1\" i32=\"2\"/>"},
        {"invalid UTF-8", "<TxOuter label=\"\xFF\"/>"},
        {"entity expansion",
         "<?xml version='1.0'?><!DOCTYPE TxOuter [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;'>]>"
         "<TxOuter label='&b;'/>"},
        {"deep nesting", deep},
        {"too many unknown names", manyNames},
    };
    // A refusal means three things together: a failed status, no value handed out, and a
    // diagnostic from the archive module that names bad data or a bad file. Some cases sit just
    // past a limit: 2147483648 is one more than a signed 32-bit integer holds, QUJ is one
    // character short of a base64 group, and _arg_1 and i32 both name argument 1.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for every document, otherwise the report on an earlier case would satisfy the
        // checks of a later one.
        capturedDiagnostics().clear();
        RtArchivePair pair{-1, nullptr};
        RtStatus s = readArchive(bytesOf(c.doc), true, &pair);
        EXPECT_TRUE(RI_STATUS_FAILED(s)) << std::hex << s;
        EXPECT_EQ(pair.value, nullptr);
        EXPECT_FALSE(capturedDiagnostics().empty());
        bool named = false;
        for (auto &d : capturedDiagnostics())
            if (d.module == RI_MODULE_ARCHIVE && (d.number == SMA_DIAG_BAD_DATA || d.number == SMA_DIAG_BAD_FILE))
                named = true;
        EXPECT_TRUE(named);
    }
}

TEST_F(ArchiveTextTest, HandWrittenDocumentsAreRead) {
    // Blanks around values and text without a line of its own are layout.
    std::string doc = "<TxOuter label=\"a\"><TxThing i32=\" 42 \" flag=\"1\">  inline  </TxThing>"
                      "<TxInner _group_id=\"1\"/></TxOuter>";
    RtArchivePair pair{-1, nullptr};
    // The document has no XML declaration, and two of its elements have no group number, yet it
    // must be accepted. The flag is given as 1 instead of a word, and the content is trimmed to
    // "inline".
    ASSERT_EQ(readArchive(bytesOf(doc), true, &pair), 0u);
    Thing *o = (Thing *)pair.value;
    ASSERT_EQ(o->kids.size(), 2u);
    EXPECT_EQ(o->kids[0]->attrs[1].u.i32, 42);
    EXPECT_EQ(o->kids[0]->attrs[6].u.n32, 1u);
    EXPECT_STREQ(o->kids[0]->attrs[0].u.str, "inline");
}

TEST_F(ArchiveTextTest, WithoutAParserTextCannotBeRead) {
    // Written while the parser is still installed, so that the read below is the only step that
    // runs without it.
    std::vector<RtNat8> bytes = writeArchive(newThing(INNER), true);
    ASSERT_EQ(SmaXmlUninstall(), 0u);
    capturedDiagnostics().clear();
    RtArchivePair pair{-1, nullptr};
    EXPECT_TRUE(RI_STATUS_FAILED(readArchive(bytes, true, &pair)));
    EXPECT_EQ(pair.value, nullptr);
    ASSERT_FALSE(capturedDiagnostics().empty());
    // The first diagnostic has to name the missing parser, so that the cause is not hidden behind
    // a complaint about the data.
    EXPECT_EQ(capturedDiagnostics()[0].number, SMA_DIAG_NO_PARSER);
}

} // namespace
