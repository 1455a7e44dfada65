// Diagnostics: the raw and message-file line forms, placeholders and escapes,
// the severity mask, line limits and the line writers.
#include <stdio.h>
#include <string.h>

#include <string>

#include "kernel_fixture.h"

namespace {

class Diagnostics : public KernelTest {
protected:
    void TearDown() override {
        KernelTest::TearDown();
        if (messages) fclose(messages);
        if (output) fclose(output);
    }
    // Sets a message file holding the given lines.
    void useMessages(const char *text) {
        messages = tmpfile();
        ASSERT_NE(messages, nullptr);
        fputs(text, messages);
        fflush(messages);
        RtData v = makePointer(messages);
        ASSERT_EQ(RiControlSet(RI_CONTROL_MESSAGE_FILE, &v), 0u);
    }
    static std::string format(RtStatus status, RtInt32 number, RtModuleId module, std::vector<RtData> args = {},
                              RtStatus *result = nullptr, RtNat32 size = 512) {
        char buffer[512];
        RtStatus s = RiDiagnosticFormat(buffer, size, status, number, module, (RtInt32)args.size(), args.data());
        if (result) *result = s;
        return buffer;
    }
    FILE *messages = nullptr;
    FILE *output = nullptr;
};

const char *BASE_MESSAGES = "1 Error\n2 Warning\n3 Information\n5 Debug\n";

std::string readAll(FILE *f) {
    std::string out;
    rewind(f);
    int c;
    while ((c = fgetc(f)) != EOF) out += (char)c;
    return out;
}

} // namespace

TEST_F(Diagnostics, RawForm) {
    EXPECT_EQ(format(0x20000012u, 444, 1, {makeInt32(2), makeInt32(65539), makeInt32(1)}),
              "WARNING:  Module 1, diagnostic code 444 [ 2 65539 1 ]\n");
    EXPECT_EQ(format(0x08000000u, 547, 5), "INFO:  Module 5, diagnostic code 547\n");
    EXPECT_EQ(format(0x40000006u, 3, 17), "ERROR:  Module 17, diagnostic code 3\n");
    EXPECT_EQ(format(0x10000000u, 4, 2), "DEBUG:  Module 2, diagnostic code 4\n");
    EXPECT_EQ(format(0x2u, 4, 2), "<UNKNOWN>:  Module 2, diagnostic code 4\n");
    // Argument forms: a float has no leading blank; unknown types print " ?".
    EXPECT_EQ(format(0x10000000u, 9, 1,
                     {makeNat32(7), makeDouble(0.5, RI_TYPE_FLOAT), makeDouble(1.25), makeString("t"),
                      makePointer((void *)0x1F), makeNat32(1, RI_TYPE_BOOLEAN)}),
              "DEBUG:  Module 1, diagnostic code 9 [ 70.5 1.25 \"t\" 000000000000001F ? ]\n");
}

TEST_F(Diagnostics, LongTextArgumentIsCutIntoQuotedPieces) {
    std::string text(600, 'a');
    // 600 characters do not fit a 512-byte line: the first piece does, then
    // nothing more is written.
    RtStatus s;
    std::string line = format(0x10000000u, 9, 1, {makeString(text.c_str())}, &s);
    EXPECT_EQ(s, 2u);
    EXPECT_EQ(line, "DEBUG:  Module 1, diagnostic code 9 [ \"");
    // The pieces themselves, through a larger buffer.
    char big[2048];
    RtData a = makeString(text.c_str());
    ASSERT_EQ(RiDiagnosticFormat(big, sizeof big, 0x10000000u, 9, 1, 1, &a), 0u);
    EXPECT_EQ(std::string(big), "DEBUG:  Module 1, diagnostic code 9 [ \"" + std::string(508, 'a') + "\" \"" +
                                    std::string(92, 'a') + "\" ]\n");
    std::string exact(508, 'b');
    a = makeString(exact.c_str());
    ASSERT_EQ(RiDiagnosticFormat(big, sizeof big, 0x10000000u, 9, 1, 1, &a), 0u);
    EXPECT_EQ(std::string(big), "DEBUG:  Module 1, diagnostic code 9 [ \"" + exact + "\" \"\" ]\n");
}

TEST_F(Diagnostics, SeverityMaskSilencesOtherSeverities) {
    RtData mask = makeNat32(0x40000000u);
    ASSERT_EQ(RiControlSet(RI_CONTROL_SEVERITY_MASK, &mask), 0u);
    EXPECT_EQ(format(0x20000012u, 444, 1), "");
    EXPECT_NE(format(0x40000002u, 444, 1), "");
}

TEST_F(Diagnostics, MessageFileForm) {
    useMessages("1 Error\n2 Warning\n3 Information\n5 Debug\n"
                "0201 Module %d is installed already\n"
                "120 One hundred and twenty\n"
                "300 [%05d] [%3d] [%x] [%s] [%5s|] [%u]\n"
                "301 %s %d %d\n"
                "302 tab\\there \\q\\\"quoted\\\" 100%% %g %f\n"
                "303 trailing %");
    EXPECT_EQ(format(0x20000012u, 201, 1, {makeInt32(17)}), "0201: Module 17 is installed already\n");
    EXPECT_EQ(format(0x20000012u, 12, 1), "<UNKNOWN CODE[12]> WARNING:  Module 1, diagnostic code 12\n");
    EXPECT_EQ(format(0x10000000u, 300, 1,
                     {makeInt32(42), makeInt32(7), makeNat32(255), makeInt32(3), makeString("ab"), makeNat32(9)}),
              "0300: [00042] [  7] [ff] [?] [ab   |] [9]\n");
    EXPECT_EQ(format(0x10000000u, 301, 1, {makeString(nullptr), makeInt32(1)}), "0301: <null string> 1 ?\n");
    EXPECT_EQ(format(0x10000000u, 302, 1, {makeDouble(0.1), makeDouble(2.0)}),
              "0302: tab\there \"quoted\" 100 0.1 2\n");
    EXPECT_EQ(format(0x10000000u, 303, 1), "0303: trailing ");
}

TEST_F(Diagnostics, HugePlaceholderWidthsAreBoundedToTheLine) {
    // A width of more digits than an int holds is read without overflow and
    // pads to no more than a line (found by fuzzing the message file).
    useMessages("1 Error\n2 Warning\n3 Information\n5 Debug\n"
                "304 [%11111111111d]\n"
                "305 [%099999999999999999u]\n");
    RtStatus s;
    std::string line = format(0x10000000u, 304, 1, {makeInt32(5)}, &s);
    EXPECT_EQ(line.rfind("0304: [", 0), 0u) << line;
    EXPECT_LE(line.size(), 512u);
    line = format(0x10000000u, 305, 1, {makeNat32(7)}, &s);
    EXPECT_EQ(line.rfind("0305: [000", 0), 0u) << line;
}

TEST_F(Diagnostics, MessageFileLackingTheBaseMessagesIsNotUsed) {
    useMessages("1 Error\n2 Warning\n3 Information\n201 Installed %d\n");
    EXPECT_EQ(format(0x20000012u, 201, 1, {makeInt32(17)}),
              "WARNING:  Module 1, diagnostic code 201 [ 17 ]\n");
}

TEST_F(Diagnostics, CatalogueLineThatDoesNotFitEndsWithALineEnd) {
    std::string text = std::string(BASE_MESSAGES) + "400 " + std::string(90, 'x') + "%s\n";
    useMessages(text.c_str());
    RtStatus s;
    std::string line = format(0x10000000u, 400, 1, {makeString("twenty characters...")}, &s, 100);
    EXPECT_EQ(s, 2u);
    EXPECT_EQ(line, "0400: " + std::string(90, 'x') + "\n");
}

TEST_F(Diagnostics, OverlongMessageLinesDoNotBecomeLinesOfTheirOwn) {
    // The tail of a 700-character line starts with digits; it must not be
    // taken for message 777.
    std::string text = std::string(BASE_MESSAGES) + "500 " + std::string(507, 'y') + "777 tail\n";
    useMessages(text.c_str());
    EXPECT_EQ(format(0x10000000u, 777, 1), "<UNKNOWN CODE[777]> DEBUG:  Module 1, diagnostic code 777\n");
}

namespace {

std::string driverText;
RtStatus fakeTextOutput(const char *text) {
    driverText += text;
    return 0;
}
RtStatus driverCallBack(RtInt32 mode, RtControlId id, RtFunc *f) {
    if (mode == 0 && id == 0x1A0017u) *f = (RtFunc)fakeTextOutput;
    return 0;
}
RtStatus driverStart() { return 0; }
RtStatus fakeDriverEntry(RtNat32 q, RtData *a) {
    memset(a, 0, sizeof *a);
    switch (q) {
    case 3: a->type = RI_TYPE_INT32; a->u.i32 = 8; break;
    case 4: a->type = RI_TYPE_NAT32; a->u.n32 = 26; break;
    case 5: a->type = RI_TYPE_FUNC; a->u.func = (RtFunc)driverStart; break;
    case 6: a->type = RI_TYPE_STRING; a->u.str = (char *)"ridriver"; break;
    case 12: a->type = RI_TYPE_FUNC; a->u.func = (RtFunc)driverCallBack; break;
    default: break;
    }
    return 0;
}

} // namespace

TEST(DiagnosticWriters, FileThenDriverAndTheReportOfLostLines) {
    ASSERT_EQ(RiSystemInitialise(), 0u);
    RiSystemStart();
    // Without a diagnostics file and without a driver, lines are dropped.
    RiDiagnosticBegin(0x20000000u, 444, 1);
    RiDiagnosticEnd();

    // With a diagnostics file every line is written and flushed there.
    FILE *out = tmpfile();
    RtData f = makePointer(out);
    ASSERT_EQ(RiControlSet(RI_CONTROL_DIAGNOSTICS_FILE, &f), 0u);
    RiDiagnosticBegin(0x20000000u, 445, 1);
    RiDiagnosticInt32(3);
    RiDiagnosticEnd();
    EXPECT_EQ(readAll(out), "WARNING:  Module 1, diagnostic code 445 [ 3 ]\n");

    // Without the file, the driver's text output takes the lines, and the
    // earlier loss is reported once (442) after the first line it takes.
    f.u.ptr = nullptr;
    ASSERT_EQ(RiControlSet(RI_CONTROL_DIAGNOSTICS_FILE, &f), 0u);
    driverText.clear();
    ASSERT_EQ(RiInstallModule(fakeDriverEntry), 0u);
    RiSystemStart();
    EXPECT_NE(driverText.find("diagnostic code 203"), std::string::npos);
    EXPECT_NE(driverText.find("diagnostic code 442"), std::string::npos);
    driverText.clear();
    RiDiagnosticBegin(0x20000000u, 446, 1);
    RiDiagnosticEnd();
    EXPECT_NE(driverText.find("diagnostic code 446\n"), std::string::npos);
    RiSystemTerminate();
    fclose(out);
}

TEST_F(Diagnostics, ArgumentsBeyondTwentyAreDropped) {
    RiDiagnosticBegin(0x10000000u, 9, 1);
    for (int i = 0; i < 25; i++) RiDiagnosticInt32(i);
    RiDiagnosticEnd();
    ASSERT_EQ(capturedDiagnostics().size(), 1u);
    EXPECT_EQ(capturedDiagnostics()[0].args.size(), 20u);
    // A null text appends nothing.
    capturedDiagnostics().clear();
    RiDiagnosticBegin(0x10000000u, 9, 1);
    RiDiagnosticString(nullptr);
    RiDiagnosticEnd();
    EXPECT_EQ(capturedDiagnostics()[0].args.size(), 0u);
}

TEST(DiagnosticsUninitialised, DiagnosticsBeforeInitialiseAreIgnored) {
    RiDiagnosticBegin(0x40000000u, 1, 1);
    RiDiagnosticInt32(1);
    EXPECT_EQ(RiDiagnosticEnd(), 0u);
}

// The kit's message catalogue: one line per number, in number order, so a
// number never finds another module's text and merges of the file stay sound.
TEST(MessageCatalogue, NumbersAreUniqueAndInOrder) {
    const std::string path = std::string(QUARN_SOURCE_DIR) + "/kit/Sunmills/messages/english/diagnos";
    FILE *file = fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr) << path;
    char line[1024];
    long previous = -1;
    int lineNumber = 0;
    while (fgets(line, sizeof line, file)) {
        lineNumber++;
        char *end = nullptr;
        const long number = strtol(line, &end, 10);
        EXPECT_TRUE(end == line + 4 && *end == ' ') << "line " << lineNumber << ": " << line;
        EXPECT_GT(number, previous) << "line " << lineNumber << ": " << line;
        previous = number;
    }
    fclose(file);
    EXPECT_GT(lineNumber, 0);
}
