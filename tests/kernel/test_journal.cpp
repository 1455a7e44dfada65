// Tests of the journal of kernel calls: the script against a reviewed golden
// file, the switch by flags and file, result names, line breaking, typed and
// property values with and without the geometry module's property enquiry,
// remote-call locking and the journal controls.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/risysjournal.h"
#include "quarn/risystem.h"

namespace {

void *fake(uintptr_t address) { return (void *)address; }

// The lines handed to the journal writer, when the capture writer is set.
std::string &captured() {
    // One string for the whole process, since a plain function pointer carries no state of its
    // own. It outlives a test, so SetUp empties it.
    static std::string text;
    return text;
}

// Adds the text exactly as handed over, so line ends in captured() come from the journal itself.
// The 0 tells the caller that the write succeeded.
RtStatus captureWriter(const char *text) {
    captured() += text;
    return 0;
}

std::string readAll(FILE *f) {
    // A stream that was just written must be flushed or repositioned before it is read. The loop
    // below stops at end of file, so the journal may write on afterwards and its text lands behind
    // what was read.
    fflush(f);
    rewind(f);
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    return out;
}

// The line ends are dropped, and a newline at the end of the text adds no empty entry: "a\nb\n"
// and "a\nb" both give two lines. Tests that care about the last newline must compare the whole
// text.
std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The journal name of a real address: "P" and its 16 hex digits reversed.
std::string nameOf(const void *p, const std::string &prefix = "") {
    // Sixteen digits with leading zeros, which turn into trailing zeros once reversed: 0x1000
    // prints as 0000000000001000 and gives the name P0001000000000000.
    char hex[32];
    snprintf(hex, sizeof hex, "%016llX", (unsigned long long)(uintptr_t)p);
    std::string h = hex;
    return prefix + "P" + std::string(h.rbegin(), h.rend());
}

// Gives each test an empty capture string and its own temporary file. Neither is connected to the
// journal until the test calls setFile or startCapture, so a test can also look at the journal
// while it is off.
class JournalTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        captured().clear();
        file = tmpfile();
        ASSERT_NE(file, nullptr);
    }
    void TearDown() override {
        // The journal is detached from the stream before the kernel goes down, and the stream is
        // closed last. In another order the kernel could still hold a FILE pointer that is already
        // closed.
        RtData none = makePointer(nullptr);
        RiControlSet(RI_CONTROL_JOURNAL_FILE, &none);
        KernelTest::TearDown();
        fclose(file);
    }
    void setFile(FILE *f) {
        // The stream travels as a generic pointer value. A failed ASSERT in this helper and its
        // neighbours marks the test as failed but leaves only the helper; the test body runs on.
        RtData v = makePointer(f);
        ASSERT_EQ(RiControlSet(RI_CONTROL_JOURNAL_FILE, &v), 0u);
    }
    void setFlags(RtNat32 flags) {
        // The type tag matters: the control wants a bitfield, and an int32 value is answered with
        // RI_ERR_BAD_ARG.
        RtData v = makeNat32(flags, RI_TYPE_BITFIELD);
        ASSERT_EQ(RiControlSet(RI_CONTROL_JOURNAL_FLAGS, &v), 0u);
    }
    void setPrefix(const char *prefix) {
        RtData v = makeString(prefix);
        ASSERT_EQ(RiControlSet(RI_CONTROL_JOURNAL_PREFIX, &v), 0u);
    }
    RtNat32 flags() {
        // Zeroed first, so a failed enquiry yields 0 and not a stray value. EXPECT is used because
        // ASSERT needs a function that returns void.
        RtData v{};
        EXPECT_EQ(RiControlGet(RI_CONTROL_JOURNAL_FLAGS, &v), 0u);
        return v.u.n32;
    }
    // Journal on, lines captured (the header is left out of captured()).
    void startCapture() {
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_JOURNAL_WRITER, (RtFunc)captureWriter), 0u);
        // The file is needed although the text goes to captureWriter: without one, lines are
        // dropped before they reach the writer.
        setFile(file);
        setFlags(1);
        // Switching on sends the header through the writer at once, so the clear must come after
        // setFlags. From here on captured() starts with the first call of the test.
        captured().clear();
    }
    FILE *file = nullptr;
};

// A whole script, compared with the reviewed golden file (date line masked).
TEST_F(JournalTest, ScriptMatchesGoldenFile) {
    setFile(file);
    // The header is written at this moment, which makes the date line the first line of the file.
    // The masking at the end of the test counts on that.
    setFlags(1);

    // A new-style call passing a typed value.
    ASSERT_EQ(RiJournalLockNewStyle(), 1);
    RiJournalFunction("RiControlSet");
    RiJournalNat32(65541);
    // A typed value becomes a statement of its own that fills ADV, and the call line then passes
    // ADV. The call line therefore cannot go out before its arguments are known.
    RtData five = makeInt32(5);
    RiJournalDataPtr(&five);
    RiJournalEnd();
    RiJournalUnlock();

    // A new-style call whose result is bound to Z2.
    ASSERT_EQ(RiJournalLockNewStyle(), 1);
    RiJournalFunction("RiEntityCreate");
    RiJournalGenericPtr(fake(0x0012FF40));
    RiJournalString("a\"b\n");
    RiJournalBoolean(1);
    RiJournalEnd();
    // Written after RiJournalEnd, so it is taken as the result and not as an argument. The name is
    // Z2 because the new-style call above already used Z1.
    RiJournalGenericPtr(fake(0x00ABCDEF));
    RiJournalUnlock();

    // An old-style call: the result pointer comes before the head.
    ASSERT_EQ(RiJournalLock(), 1);
    RiJournalGenericPtr(fake(0x1000));
    RiJournalFunction("RiShaderCreate");
    RiJournalInt32(-3);
    RiJournalDouble(0.1);
    RiJournalFloat(2.5);
    const RtFloat point[3] = {1, 2, 3};
    RiJournalPoint(point);
    // Null for a box, a matrix and a vector: the writers must put something in the argument's
    // place without reading through the pointer.
    RiJournalBounds(nullptr);
    RiJournalMatrix(nullptr);
    RiJournalDoubleVector(nullptr);
    RiJournalEnd();
    RiJournalUnlock();

    // A comment line; a value writer before the head writes nothing.
    ASSERT_EQ(RiJournalLock(), 1);
    RiJournalFunction("# RiNote hello");
    RiJournalEnd();
    RiJournalUnlock();
    ASSERT_EQ(RiJournalLock(), 1);
    RiJournalInt32(7);
    RiJournalFunction("RiPurge");
    RiJournalEnd();
    RiJournalUnlock();

    // Arguments after a typed value stay in the call line.
    ASSERT_EQ(RiJournalLock(), 1);
    RiJournalFunction("RiSetTwo");
    // The braces zero the value, so dv[1], which is not set below, is 0 and the colour reads 0.5,
    // 0, 1.
    RtData colour{};
    colour.type = RI_TYPE_COLOUR;
    colour.u.dv[0] = 0.5;
    colour.u.dv[2] = 1;
    RiJournalDataPtr(&colour);
    RiJournalInt32(9);
    RiJournalEnd();
    RiJournalUnlock();

    // One statement per kind of typed value.
    RtInt32 ints[3] = {1, -2, 3};
    RtData intArray{};
    intArray.type = RI_TYPE_INT32_ARRAY;
    intArray.u.arr.count = 3;
    // The value only points at ints, so the array has to live until the call has been journalled;
    // count must match its length.
    intArray.u.arr.data = ints;
    RtData doubleVector{};
    doubleVector.type = RI_TYPE_DOUBLEVECTOR;
    doubleVector.u.dv[0] = 0.25;
    doubleVector.u.dv[1] = -1;
    doubleVector.u.dv[2] = 1e20;
    RtData bounds{};
    bounds.type = RI_TYPE_BOUNDS;
    for (int i = 0; i < 6; i++) bounds.u.dv[i] = i;
    const RtData values[] = {makeString("x\ty"), makeNat32(6, RI_TYPE_BITFIELD), makePointer(fake(0x2000)),
                             intArray,           doubleVector,                  bounds,
                             makeNat32(7, RI_TYPE_NAT16)};
    // Each value gets its own lock, head and unlock, so a change in the text of one type shows up
    // in the golden file as a difference in that call alone.
    for (const RtData &v : values) {
        ASSERT_EQ(RiJournalLock(), 1);
        RiJournalFunction("RiSet");
        RiJournalDataPtr(&v);
        RiJournalEnd();
        RiJournalUnlock();
    }

    // Typed values the call fills.
    ASSERT_EQ(RiJournalLockNewStyle(), 1);
    RiJournalFunction("RiControlGet");
    RiJournalNat32(65541);
    // The two output calls differ in the type that the value holds on entry: a pointer here, a
    // bitfield in the second.
    RtData out = makePointer(fake(0x3000));
    RiJournalDataPtrForOutput(&out);
    RiJournalEnd();
    RiJournalUnlock();
    ASSERT_EQ(RiJournalLockNewStyle(), 1);
    RiJournalFunction("RiControlGet");
    RiJournalNat32(65542);
    RtData outFlags = makeNat32(0, RI_TYPE_BITFIELD);
    RiJournalDataPtrForOutput(&outFlags);
    RiJournalEnd();
    RiJournalUnlock();

    // A declared result, then a null result.
    ASSERT_EQ(RiJournalLockNewStyle(), 1);
    RiJournalFunction("RiViewCreate");
    RiJournalEnd();
    // Like a result pointer this follows RiJournalEnd, but it also names the type, so that the
    // result can be declared.
    RiJournalVariableDeclaration("RtView", fake(0x4000));
    RiJournalUnlock();
    ASSERT_EQ(RiJournalLockNewStyle(), 1);
    RiJournalFunction("RiFind");
    RiJournalText("name");
    RiJournalEnd();
    RiJournalGenericPtr(nullptr);
    RiJournalUnlock();

    // The pointer prefix.
    setPrefix("s1_");
    ASSERT_EQ(RiJournalLock(), 1);
    RiJournalFunction("RiUse");
    // The same address goes through three writers, so their forms can be compared side by side.
    // Following nameOf, the plain name is s1_P8765432100000000.
    RiJournalGenericPtr(fake(0x12345678));
    RiJournalAddress(fake(0x12345678));
    RiJournalAddressOfGenericPtr(fake(0x12345678));
    RiJournalEnd();
    RiJournalUnlock();
    // The prefix stays in force until it is changed, so it is emptied here to keep plain names in
    // the rest of the script.
    setPrefix("");

    // Arrays and scalars.
    ASSERT_EQ(RiJournalLock(), 1);
    RiJournalFunction("RiArrays");
    const RtNat8 bytes[3] = {1, 2, 255};
    RiJournalNat8Array(3, bytes);
    const RtInt16 shorts[2] = {-1, 5};
    RiJournalInt16Array(2, shorts);
    // No array, yet a count of 4: the writer must look at the pointer before it trusts the count.
    RiJournalDoubleArray(4, nullptr);
    // A null entry in the middle of an argument list must be written too, or the array would come
    // out shorter than its count.
    void *const pointers[2] = {fake(0x10), nullptr};
    RiJournalGenericPtrArray(2, pointers);
    RiJournalEnd();
    RiJournalUnlock();
    ASSERT_EQ(RiJournalLock(), 1);
    RiJournalFunction("RiScalars");
    RiJournalInt16(-7);
    // This and the calls with 255 and 0xFFFFFFFF use the largest value of their width. A writer
    // that took them as signed would print -1.
    RiJournalNat16(65535);
    RiJournalNat8(255);
    RiJournalStatus(0x20000012u);
    RiJournalEnum(3);
    RiJournalBitfield(0xFFFFFFFFu);
    RiJournalIntAddr(fake(0x1234));
    // 2 is neither RI_TRUE nor RI_FALSE; it covers the case of a true value other than 1.
    RiJournalBoolean(2);
    RiJournalBoolean(0);
    RiJournalInt32Ptr(nullptr);
    RiJournalEnd();
    RiJournalUnlock();
    ASSERT_EQ(RiJournalLock(), 1);
    RiJournalFunction("RiMatrixCall");
    RtMatrix identity = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    RiJournalMatrix(identity);
    const RtFloat hpoint[4] = {1, 2, 3, 4};
    RiJournalHPoint(hpoint);
    RiJournalEnd();
    RiJournalUnlock();

    // A run of numbers continues onto a second line.
    std::vector<RtDouble> run;
    // The values run from 1000.5 to 1039.5, six characters each. That is 240 characters before any
    // separators, more than the 197 a line holds, so the run has to break.
    for (int i = 0; i < 40; i++) run.push_back(1000.5 + i);
    ASSERT_EQ(RiJournalLock(), 1);
    RiJournalFunction("RiLong");
    RiJournalDoubleArray((RtNat32)run.size(), run.data());
    RiJournalEnd();
    RiJournalUnlock();

    // A property value without the geometry module: only the generic setters.
    ASSERT_EQ(RiJournalLock(), 1);
    RiJournalFunction("RiPrimitiveSetProperty");
    RiJournalGenericPtr(fake(0x5000));
    RtData property = makePointer(fake(0x6000));
    RiJournalPropertyData(271, &property);
    RiJournalEnd();
    RiJournalUnlock();

    // Vertex property values.
    ASSERT_EQ(RiJournalLock(), 1);
    RiJournalFunction("RiVerts");
    // Two vertices with three doubles each. The writer gets no length for the array, only the
    // vertex count and the property id, so both must fit the data.
    const RtDouble colours[6] = {0, 0.5, 1, 1, 0.25, 0};
    RiJournalPropValues(2, 1028, colours);
    const RtDouble uv[2] = {0.25, 0.75};
    const RtNat32 flagsRecord[1] = {3};
    const RtNat32 ids[2] = {1031, 1036};
    // ids and records run in parallel: the record for 1031 holds two doubles, the one for 1036 a
    // single 32-bit number. Swapping the entries of one array alone would have the data read as
    // the wrong type.
    const void *const records[2] = {uv, flagsRecord};
    RiJournalPropValuesArray(2, 1, ids, records);
    void *const next[1] = {fake(0x7000)};
    RiJournalPropValues(1, 1026, next);
    RiJournalEnd();
    RiJournalUnlock();

    // Nothing is journalled while a remote call is served.
    RiRemoteProcedureCallLock();
    // The refused lock is not paired with an unlock, because nothing was taken. The head and end
    // that follow are still called, to show that they write nothing without the lock.
    EXPECT_EQ(RiJournalLockNewStyle(), 0);
    RiJournalFunction("RiRemote");
    RiJournalEnd();
    RiRemoteProcedureCallUnlock();
    ASSERT_EQ(RiJournalLockNewStyle(), 1);
    RiJournalFunction("RiAfterRemote");
    RiJournalEnd();
    RiJournalUnlock();

    std::string actual = readAll(file);
    const std::string dateHead = "# Journal file generated: ";
    ASSERT_EQ(actual.compare(0, dateHead.size(), dateHead), 0);
    const size_t dateEnd = actual.find('\n');
    // Only the date changes from run to run, so just that stretch is masked. Its length is checked
    // first: 3+1+3+1+2+1+8+1+4 characters make 24.
    const std::string date = actual.substr(dateHead.size(), dateEnd - dateHead.size());
    // The runtime's standard date text: "Www Mmm dd hh:mm:ss yyyy".
    EXPECT_EQ(date.size(), 24u) << date;
    actual.replace(dateHead.size(), dateEnd - dateHead.size(), "@DATE@");

    const std::filesystem::path golden =
        std::filesystem::path(QUARN_TEST_DATA_DIR) / "golden" / "journal_script.jnl";
    // Binary mode keeps the line ends of the golden file as they are stored, so the final
    // comparison sees the exact bytes.
    std::ifstream in(golden, std::ios::binary);
    ASSERT_TRUE(in) << golden;
    std::stringstream expected;
    expected << in.rdbuf();
    const auto want = splitLines(expected.str());
    const auto got = splitLines(actual);
    // The comparison by line comes first to name the lines that differ; it stops at the shorter
    // text. The size check and the comparison of the whole text then catch missing lines and a
    // missing last newline.
    for (size_t i = 0; i < want.size() && i < got.size(); i++) EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(actual, expected.str());
}

TEST_F(JournalTest, NothingIsWrittenUntilBitZeroThenTheHeaderAtOnce) {
    setFile(file);
    // A file alone is not enough: with bit 0 off the lock answers 0, and the calls after it leave
    // the file empty.
    EXPECT_EQ(RiJournalLock(), 0);
    RiJournalFunction("RiSomething");
    RiJournalEnd();
    EXPECT_EQ(readAll(file), "");
    setFlags(1);
    const auto lines = splitLines(readAll(file));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].rfind("# Journal file generated: ", 0), 0u);
    EXPECT_EQ(lines[1], std::string("# Sunmills version: ") + RI_KERNEL_BANNER);
    // The header creates ADV, the variable that later typed-value statements fill, so a journal
    // without its header could not be replayed.
    EXPECT_EQ(lines[3], "ADV = RiDataCreate");
    EXPECT_EQ(lines[4], " ");
    // Setting the flags again does not repeat the header; a new file does.
    setFlags(1);
    // readAll starts again from the beginning of the file, so a repeated header would make ten
    // lines here.
    EXPECT_EQ(splitLines(readAll(file)).size(), 5u);
}

TEST_F(JournalTest, WithoutAFileLinesAreDropped) {
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_JOURNAL_WRITER, (RtFunc)captureWriter), 0u);
    setFlags(1);
    // The lock depends on the flags and not on the file: it answers 1 although the lines have
    // nowhere to go.
    ASSERT_EQ(RiJournalLock(), 1);
    RiJournalFunction("RiDropped");
    RiJournalEnd();
    RiJournalUnlock();
    EXPECT_EQ(captured(), "");
    // A null writer drops the lines too.
    setFile(file);
    // The flags are already on, so setting the file can send a header to captureWriter. It is
    // cleared here so that the last check sees only what follows the null writer.
    captured().clear();
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_JOURNAL_WRITER, nullptr), 0u);
    ASSERT_EQ(RiJournalLock(), 1);
    RiJournalFunction("RiDropped");
    RiJournalEnd();
    RiJournalUnlock();
    EXPECT_EQ(captured(), "");
}

TEST_F(JournalTest, ResultNamesHaveTheirDigitsReversed) {
    startCapture();
    for (int i = 1; i <= 100; i++) {
        ASSERT_EQ(RiJournalLockNewStyle(), 1);
        RiJournalFunction("RiCall");
        RiJournalEnd();
        RiJournalUnlock();
    }
    const auto lines = splitLines(captured());
    // One line per call, as no results are written after RiJournalEnd. The index is one behind the
    // number: lines[11] is call 12, whose digits reversed give Z21.
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines[0], "Z1 = RiCall ");
    EXPECT_EQ(lines[9], "Z01 = RiCall ");
    EXPECT_EQ(lines[11], "Z21 = RiCall ");
    EXPECT_EQ(lines[99], "Z001 = RiCall ");
}

TEST_F(JournalTest, OnlyOneCallIsOpenAtATime) {
    startCapture();
    ASSERT_EQ(RiJournalLock(), 1);
    // A second request is answered with 0 at once and does not wait, even though it comes from the
    // same thread. Both styles share the one lock.
    EXPECT_EQ(RiJournalLock(), 0);
    EXPECT_EQ(RiJournalLockNewStyle(), 0);
    RiJournalUnlock();
    EXPECT_EQ(RiJournalLock(), 1);
    RiJournalUnlock();
}

// Lines never pass 197 characters before their continuation, whatever the
// tokens; continued lines end in a backslash and join back to the tokens.
TEST_F(JournalTest, NoLineIsLongerThan199Characters) {
    // A new seed for each run widens the cover over time. It is printed and traced so that a
    // failing sequence can be repeated by putting the number in here.
    const unsigned seed = std::random_device{}();
    printf("random seed %u\n", seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    startCapture();
    // With this prefix a pointer name has 300 + 1 + 16 = 317 characters and cannot fit on a line
    // at all, which exercises the replacement by a continuation.
    setPrefix(std::string(300, 'p').c_str()); // longer than a line
    const std::string longText(150, 'x');
    std::string escapes;
    // Cycles through a letter, a quote, a backslash and a newline, so line breaks fall next to
    // characters that need special treatment.
    for (int i = 0; i < 120; i++) escapes += "a\"\\\n"[i % 4];
    for (int round = 0; round < 200; round++) {
        ASSERT_EQ(RiJournalLock(), 1);
        RiJournalFunction("RiMixed");
        for (int k = 0; k < 12; k++) {
            // The values 0 to 7 have their own cases and 8 falls to the default, so the nine kinds
            // of token are about equally likely.
            switch (random() % 9) {
            case 0: RiJournalDouble(-1.2345678901234567e-300); break;
            case 1: RiJournalBoolean(random() % 2); break;
            case 2: RiJournalGenericPtr(fake(random())); break;
            case 3: RiJournalAddressOfGenericPtr(fake(random())); break;
            case 4: RiJournalAddress(fake(random())); break;
            case 5: RiJournalText(longText.c_str()); break;
            case 6: RiJournalString(escapes.c_str()); break;
            case 7: {
                RtData s = makeString(escapes.c_str());
                RiJournalDataPtr(&s);
                break;
            }
            default: RiJournalInt32((RtInt32)random()); break;
            }
        }
        RiJournalEnd();
        RiJournalUnlock();
    }
    for (const std::string &line : splitLines(captured())) {
        // getline removed the newline, hence the + 1: 197 characters, the backslash and the
        // newline make 199. A line of 198 characters is therefore a full one and must end in the
        // backslash.
        ASSERT_LE(line.size() + 1, 199u) << line;
        if (line.size() == 198) {
            EXPECT_EQ(line.back(), '\\');
        }
    }
}

TEST_F(JournalTest, ATextTooLongForALineIsReplacedByAContinuation) {
    startCapture();
    ASSERT_EQ(RiJournalLock(), 1);
    RiJournalFunction("RiF");
    // A text is followed by a space, so 197 characters need 198 and fit on no line; the text
    // itself is lost from the journal. The next one needs 196 + 1 = 197 and just fits.
    RiJournalText(std::string(197, 'a').c_str());
    RiJournalText(std::string(196, 'b').c_str());
    RiJournalEnd();
    RiJournalUnlock();
    EXPECT_EQ(captured(), "RiF \\\n\\\n" + std::string(196, 'b') + " \n");
}

TEST_F(JournalTest, ALongStringIsCarriedOverContinuationLines) {
    startCapture();
    std::string text;
    // Places 43 quotes and 24 backslashes among the 300 characters. Each gains a backslash, so the
    // escaped text has 367 characters and must span lines. Unlike RiJournalText, RiJournalString
    // splits its text and loses nothing.
    for (int i = 0; i < 300; i++) text += (i % 7 == 0) ? '"' : (i % 11 == 0 ? '\\' : char('a' + i % 26));
    ASSERT_EQ(RiJournalLock(), 1);
    RiJournalFunction("RiS");
    RiJournalString(text.c_str());
    RiJournalEnd();
    RiJournalUnlock();
    std::string joined;
    for (const std::string &line : splitLines(captured())) {
        ASSERT_LE(line.size(), 198u);
        // A backslash at the end of a line marks a continuation and is not part of the string, so
        // it is cut before joining. The last line ends in a space and is kept whole.
        joined += line.back() == '\\' ? line.substr(0, line.size() - 1) : line;
    }
    std::string escaped;
    for (char c : text) escaped += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    EXPECT_EQ(joined, "RiS \"" + escaped + "\" ");
}

TEST_F(JournalTest, RemoteCallsSwitchJournallingOffUntilTheOutermostEnds) {
    setFlags(0);
    RiRemoteProcedureCallLock();
    RiRemoteProcedureCallLock();
    EXPECT_EQ(flags(), 0u);
    RiRemoteProcedureCallUnlock();
    EXPECT_EQ(flags(), 0u);
    RiRemoteProcedureCallUnlock();
    // The flags were 0 before the first lock and are 1 now: the outermost unlock switches
    // journalling on and does not bring back the earlier value.
    EXPECT_EQ(flags(), 1u);
    // An unlock without a lock changes nothing.
    setFlags(4);
    RiRemoteProcedureCallUnlock();
    EXPECT_EQ(flags(), 4u);
}

TEST_F(JournalTest, UnlockClosesACallOpenedBeforeJournallingWentOff) {
    startCapture();
    ASSERT_EQ(RiJournalLock(), 1);
    RiRemoteProcedureCallLock();
    // The flags are 0 at this point, yet the unlock must still release the call. If it returned
    // early because journalling is off, the lock below would answer 0 for good.
    RiJournalUnlock();
    RiRemoteProcedureCallUnlock();
    EXPECT_EQ(RiJournalLock(), 1);
    RiJournalUnlock();
}

TEST_F(JournalTest, ControlsAnswerTheirDefaultsAndCopyThePrefix) {
    RtData v{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_JOURNAL_FILE, &v), 0u);
    EXPECT_EQ(v.type, (RtType)RI_TYPE_GENERICPTR);
    EXPECT_EQ(v.u.ptr, nullptr);
    ASSERT_EQ(RiControlGet(RI_CONTROL_JOURNAL_FLAGS, &v), 0u);
    EXPECT_EQ(v.type, (RtType)RI_TYPE_BITFIELD);
    EXPECT_EQ(v.u.n32, 0u);
    ASSERT_EQ(RiControlGet(RI_CONTROL_JOURNAL_PREFIX, &v), 0u);
    EXPECT_EQ(v.type, (RtType)RI_TYPE_STRING);
    EXPECT_STREQ(v.u.str, "");
    char prefix[] = "abc";
    setPrefix(prefix);
    // Changing the caller's buffer after the set shows that the control holds its own copy; a
    // stored pointer would now read "Xbc".
    prefix[0] = 'X';
    ASSERT_EQ(RiControlGet(RI_CONTROL_JOURNAL_PREFIX, &v), 0u);
    EXPECT_STREQ(v.u.str, "abc");
    // A value of the wrong type is refused by the control dispatcher.
    RtData wrong = makeInt32(1);
    EXPECT_EQ(RiControlSet(RI_CONTROL_JOURNAL_FLAGS, &wrong), RI_ERR_BAD_ARG);
}

TEST_F(JournalTest, FunctionPointersAndFunctionValues) {
    startCapture();
    ASSERT_EQ(RiJournalLockNewStyle(), 1);
    RiJournalFunction("RiCallBackGet");
    RiJournalNat32(0x10001);
    RiJournalEnd();
    // A function pointer as a result appears as plain hex digits in normal order, without the P,
    // followed by the result name.
    RiJournalFuncPtr((RtFunc)captureWriter);
    RiJournalUnlock();
    ASSERT_EQ(RiJournalLock(), 1);
    RiJournalFunction("RiSetFunc");
    // A function cannot be set by replaying a statement, so its RiDataSetFunc line is written as a
    // comment. There the address has the usual reversed name.
    RtData f{};
    f.type = RI_TYPE_FUNC;
    f.u.func = (RtFunc)captureWriter;
    RiJournalDataPtr(&f);
    RiJournalEnd();
    RiJournalUnlock();
    char hex[32];
    snprintf(hex, sizeof hex, "%016llX", (unsigned long long)(uintptr_t)(void *)captureWriter);
    const std::string expected = "Z1 = RiCallBackGet 65537 \n" + std::string(hex) + " =Z1\n# RiDataSetFunc ADV " +
                                 nameOf((void *)captureWriter) + " \nRiSetFunc ADV \n";
    EXPECT_EQ(captured(), expected);
}

// A stand-in for the geometry module (module 2) answering the property
// enquiry through its callback 0x20001.
// It has the type of the geometry module's RiPropertyEnquire.
RtStatus fakeEnquire(RtNat32 id, const char **name, RtType *type, RtNat32 *count, RtNat16 *size) {
    *name = "";
    *size = 0;
    // The answers fix how a value is read: 257 is three int16, 258 one pointer, 259 two doubles.
    // Other ids get the status 2, and the journal then writes no declaration for them.
    switch (id) {
    case 257: *count = 3, *type = RI_TYPE_INT16; return 0;
    case 258: *count = 1, *type = RI_TYPE_GENERICPTR; return 0;
    case 259: *count = 2, *type = RI_TYPE_DOUBLE; return 0;
    default: *count = 0, *type = 0; return 2;
    }
}

RtStatus fakeGeometryCallBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    // Other requests leave *function untouched and still answer 0, so a caller has to set it to
    // null beforehand.
    if (mode == 0 && id == 0x20001u) *function = (RtFunc)fakeEnquire;
    return 0;
}

RtStatus fakeGeometryStart(void) { return 0; }

// The answer is zeroed first, so a query without a case returns success with an empty value.
// Function answers need both the type tag and the pointer.
RtStatus fakeGeometryEntry(RtNat32 query, RtData *answer) {
    *answer = RtData{};
    switch (query) {
    case RI_QUERY_INTERFACE_VERSION: *answer = makeInt32(RI_INTERFACE_VERSION); break;
    case RI_QUERY_MODULE_ID: *answer = makeNat32(RI_MODULE_GEOMETRY); break;
    case RI_QUERY_NAME: *answer = makeString("geometry stand-in"); break;
    case RI_QUERY_START:
        answer->type = RI_TYPE_FUNC;
        answer->u.func = (RtFunc)fakeGeometryStart;
        break;
    case RI_QUERY_CALLBACK:
        answer->type = RI_TYPE_FUNC;
        answer->u.func = (RtFunc)fakeGeometryCallBack;
        break;
    default: break;
    }
    return 0;
}

TEST_F(JournalTest, PropertyValuesAreDeclaredThroughTheGeometryEnquiry) {
    // The module has to be installed before the start, and both come before startCapture, so that
    // the capture holds only what the cases below write.
    ASSERT_EQ(RiInstallModule(fakeGeometryEntry), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    startCapture();
    const RtInt16 shorts[3] = {-1, 2, 300};
    int object = 0;
    // The value for 258 is the address of a pointer. The journal names that place and then the
    // pointer stored in it, one step further and no more.
    void *stored = &object;
    const RtDouble doubles[2] = {0.5, -2};
    RtData a = makePointer((void *)shorts), b = makePointer(&stored), c = makePointer((void *)doubles);
    RtData none = makePointer(nullptr);
    // statements holds only the part that depends on the property type; the lines common to the
    // four cases are added in the comparison.
    struct Case {
        RtNat16 id;
        RtData *value;
        std::string statements;
    } cases[] = {
        {257, &a,
         "RtInt16[3] " + nameOf(shorts) + " \n" + nameOf(shorts) + " = [ -1 2 300 ] \n"},
        {258, &b,
         "# WARNING --- The following may point to application data\n # which cannot be resolved by the "
         "command interpreter.\n RtGenericPtr " + nameOf(&stored) + " \n" + nameOf(&stored) + " = " +
             nameOf(&object) + " \n"},
        {259, &none, "RtDouble[2] NULL \nNULL = [] \n"},
        {999, &c, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.id);
        captured().clear();
        ASSERT_EQ(RiJournalLock(), 1);
        RiJournalFunction("RiPrimitiveSetProperty");
        RiJournalPropertyData(k.id, k.value);
        RiJournalEnd();
        RiJournalUnlock();
        // For the null value the journal writes NULL in place of a name. The enquiry still
        // declares two doubles, but the list stays empty because there is nothing to read.
        const std::string name = k.value->u.ptr ? nameOf(k.value->u.ptr) : "NULL";
        // ADV is set to 0 and then to the pointer before the call, whatever the enquiry said. For
        // the unknown id 999 these lines are the entire output.
        EXPECT_EQ(captured(), k.statements + "RiDataSetGenericPtr ADV 0 \nRiDataSetGenericPtr ADV " + name +
                                  " \nRiPrimitiveSetProperty ADV \n");
    }
}

TEST(JournalWithoutKernel, CallsAreHarmless) {
    // A plain TEST, so the fixture starts no kernel. The lock answers 1 here, which lets a caller
    // go on to the writers; they must then return 0 without any kernel state.
    EXPECT_EQ(RiJournalLock(), 1);
    EXPECT_EQ(RiJournalFunction("RiNothing"), 0u);
    EXPECT_EQ(RiJournalString("text"), 0u);
    RtData v = makeInt32(1);
    EXPECT_EQ(RiJournalDataPtr(&v), 0u);
    EXPECT_EQ(RiJournalEnd(), 0u);
    EXPECT_EQ(RiJournalUnlock(), 0u);
    EXPECT_EQ(RiRemoteProcedureCallLock(), 0u);
    EXPECT_EQ(RiRemoteProcedureCallUnlock(), 0u);
}

} // namespace
