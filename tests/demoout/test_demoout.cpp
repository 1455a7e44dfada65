// The demo's reporting: step lines, the progress line on a terminal and off
// it, the kernel's messages between log and screen, the closing summary; the
// kernel's own callbacks routed as a host routes them; and the demo program
// run piped at a tiny picture size.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "demo_report.h"
#include "quarn/risesman.h"
#include "quarn/ristart.h"
#include "quarn/risystem.h"

namespace {

double dmoClockNow = 0;
double dmoClock() { return dmoClockNow; }

std::string dmoRead(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Bytes below 0x20 other than newline, and DEL: what a pipe must not get.
bool dmoHasControl(const std::string &text) {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
    return false;
}

size_t dmoCount(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// A report writing to memory, its log in a scratch folder.
class DemoOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quarn-demoout-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        screen = open_memstream(&buffer, &size);
        ASSERT_NE(screen, nullptr);
        dmoClockNow = 100;
    }
    void TearDown() override {
        report.reset();
        if (screen) fclose(screen);
        free(buffer);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    DemoReport &make(bool terminal) {
        report = std::make_unique<DemoReport>(screen, terminal, dmoClock);
        report->setOutputFolder(folder);
        EXPECT_TRUE(report->openLog(folder + "/kernel.log"));
        return *report;
    }
    std::string shown() {
        fflush(screen);
        return std::string(buffer, size);
    }
    std::string logged() {
        fflush(report->log());
        return dmoRead(folder + "/kernel.log");
    }

    std::string folder;
    FILE *screen = nullptr;
    char *buffer = nullptr;
    size_t size = 0;
    std::unique_ptr<DemoReport> report;
};

TEST_F(DemoOutTest, StepsAreOneLineEachWithTheirResultAndLongOnesTheirTime) {
    DemoReport &r = make(false);
    r.beginStep("quick step");
    r.endStep(true);
    r.beginStep("slow step");
    dmoClockNow += 2.5;
    r.endStep(false, "why");
    dmoClockNow += 1.5;
    r.step("reported when it ended", true); // timed from the step before
    const std::string out = shown();
    EXPECT_NE(out.find("quick step"), std::string::npos);
    EXPECT_NE(out.find("slow step"), std::string::npos);
    EXPECT_NE(out.find("FAILED  (2.5 s)  why\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ok  (1.5 s)\n"), std::string::npos) << out;
    EXPECT_EQ(dmoCount(out, "\n"), 3u) << out;
    EXPECT_EQ(r.failures(), 1);
}

// Off a terminal progress is a line at each quarter, and only for work that
// runs long enough to be worth one; on a terminal it is one line redrawn in
// place and cleared before the next line.
TEST_F(DemoOutTest, ProgressOffATerminalIsALineAtEachQuarter) {
    DemoReport &r = make(false);
    r.beginStep("render");
    r.progressBegin("Rendering");
    for (int percent = 0; percent <= 100; percent += 5) {
        dmoClockNow += 0.1;
        r.progress(percent);
    }
    r.progressEnd();
    r.endStep(true);
    r.beginStep("quick render");
    r.progressBegin("Rendering");
    r.progress(50);
    r.progress(100);
    r.progressEnd();
    r.endStep(true);
    const std::string out = shown();
    EXPECT_FALSE(dmoHasControl(out)) << out;
    for (const char *quarter : {"Rendering: 25%", "Rendering: 50%", "Rendering: 75%", "Rendering: 100%"})
        EXPECT_EQ(dmoCount(out, quarter), 1u) << quarter << "\n" << out;
    EXPECT_EQ(dmoCount(out, "\n"), 6u) << out;
}

TEST_F(DemoOutTest, ProgressOnATerminalIsOneLineRedrawnInPlace) {
    DemoReport &r = make(true);
    r.beginStep("render");
    r.progressBegin("Rendering");
    dmoClockNow += 1;
    r.progress(40);
    r.progress(40.2); // the same percentage: not drawn again
    r.progress(80);
    r.kernel(DemoReport::DEMO_WARNING, "a warning while rendering");
    r.progressEnd();
    r.endStep(true);
    const std::string out = shown();
    EXPECT_NE(out.find("\r  Rendering"), std::string::npos) << out;
    EXPECT_NE(out.find("]  40%"), std::string::npos) << out;
    EXPECT_NE(out.find("]  80%"), std::string::npos) << out;
    // 40, 80, and 80 again after the warning's line.
    EXPECT_EQ(dmoCount(out, "\033[K"), 3u + 2u) << out; // three bars, two clears
    // The warning and the step line each begin on a cleared line.
    EXPECT_NE(out.find("\r\033[K  warning: a warning while rendering\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\r\033[K  render"), std::string::npos) << out;
    EXPECT_EQ(dmoCount(out, "\n"), 2u) << out;
}

// Everything the kernel says is logged; warnings and errors are shown once
// per text, provoked ones not at all; control characters in a message never
// reach the screen.
TEST_F(DemoOutTest, KernelMessagesAreLoggedAndOnlyWarningsAndErrorsShown) {
    DemoReport &r = make(false);
    struct Case {
        DemoReport::Severity severity;
        const char *text;
        bool expected;
    } cases[] = {
        {DemoReport::DEMO_INFO, "0234: Module risystem (id 1) started", false},
        {DemoReport::DEMO_WARNING, "0204: a warning", false},
        {DemoReport::DEMO_WARNING, "0204: a warning\n", false},
        {DemoReport::DEMO_ERROR, "1363: an error with \r\033[2J in it", false},
        {DemoReport::DEMO_WARNING, "0444: provoked", true},
        {DemoReport::DEMO_ERROR, "1363: provoked error", true},
    };
    for (const Case &c : cases) {
        r.expectDiagnostics(c.expected);
        r.kernel(c.severity, c.text);
    }
    r.expectDiagnostics(false);
    const std::string out = shown();
    EXPECT_FALSE(dmoHasControl(out)) << out;
    EXPECT_EQ(out.find("started"), std::string::npos) << out;
    EXPECT_EQ(dmoCount(out, "warning: 0204: a warning\n"), 1u) << out;
    EXPECT_NE(out.find("error: 1363: an error with   [2J in it\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("provoked"), std::string::npos) << out;
    EXPECT_EQ(r.warningsShown(), 2);
    EXPECT_EQ(r.warningsRepeated(), 1);
    const std::string log = logged();
    EXPECT_FALSE(dmoHasControl(log));
    for (const char *part : {"0234: Module risystem (id 1) started", "0444: provoked", "1363: provoked error"})
        EXPECT_NE(log.find(part), std::string::npos) << part;
    EXPECT_EQ(dmoCount(log, "0204: a warning"), 2u);
}

// The summary lists each file with its size and what it shows, the log
// among them; a file named in a tour's detail is listed with its section's
// description; a file that is not there is marked and counted.
TEST_F(DemoOutTest, TheSummaryListsTheFilesWrittenWithSizeAndWhatTheyShow) {
    DemoReport &r = make(false);
    { std::ofstream(folder + "/picture.tif") << std::string(3000, 'x'); }
    { std::ofstream(folder + "/detail.bmp") << "abc"; }
    r.file(folder + "/picture.tif", "the headline");
    r.section("Renderers: the bracket rendered into image files");
    r.detail("wireframe: status 0\n  %s/detail.bmp\n", folder.c_str());
    r.check("a check", true);
    r.file(folder + "/absent.png", "never written");
    const int failed = r.summary();
    const std::string out = shown();
    EXPECT_FALSE(dmoHasControl(out)) << out;
    EXPECT_NE(out.find("Renderers"), std::string::npos) << out;
    EXPECT_EQ(out.find("wireframe: status 0"), std::string::npos) << out; // the detail is logged only
    EXPECT_NE(logged().find("wireframe: status 0"), std::string::npos);
    EXPECT_NE(out.find("Files written in " + folder + ":"), std::string::npos) << out;
    struct Row {
        const char *name, *size, *what;
    } rows[] = {{"picture.tif", "2.9 KB", "the headline"},
                {"detail.bmp", "3 bytes", "the bracket rendered into image files"},
                {"absent.png", "missing", "never written"},
                {"kernel.log", "", "the kernel's messages"}};
    for (const Row &row : rows) {
        const size_t at = out.find(std::string("  ") + row.name);
        ASSERT_NE(at, std::string::npos) << row.name << "\n" << out;
        const std::string line = out.substr(at, out.find('\n', at) - at);
        EXPECT_NE(line.find(row.size), std::string::npos) << line;
        EXPECT_NE(line.find(row.what), std::string::npos) << line;
    }
    EXPECT_EQ(failed, 1); // the missing file
}

TEST_F(DemoOutTest, AFailedCheckIsShownAtOnceAndFailsItsSection) {
    DemoReport &r = make(false);
    r.section("Patches: a patch");
    r.check("the first", true);
    r.check("the second", false);
    r.section("Pipes: a pipe");
    r.check("the third", true);
    r.endSection();
    const std::string out = shown();
    EXPECT_NE(out.find("    FAILED: the second\n"), std::string::npos) << out;
    const size_t patches = out.find("  Patches ");
    ASSERT_NE(patches, std::string::npos) << out;
    EXPECT_NE(out.substr(patches, out.find('\n', patches) - patches).find("FAILED  1 of 2 checks"), std::string::npos)
        << out;
    EXPECT_NE(out.find("ok  1 check\n"), std::string::npos) << out;
    EXPECT_EQ(r.failures(), 1);
}

TEST(DemoOutSize, SizesReadAsAPersonReadsThem) {
    const struct {
        long long bytes;
        const char *text;
    } cases[] = {{0, "0 bytes"}, {1023, "1023 bytes"}, {1024, "1.0 KB"}, {3 * 1024 * 1024 + 104858, "3.1 MB"}};
    for (const auto &c : cases) EXPECT_EQ(demoReportSize(c.bytes), c.text) << c.bytes;
}

// The kernel started as the demo starts it: its diagnostics (module starts
// and stops), notices and progress reach the log through the host's
// callbacks, a message id the catalogue lacks is logged only, and nothing
// of it but a warning reaches the screen.
TEST_F(DemoOutTest, TheKernelsCallbacksRouteItsOutputToTheLog) {
    DemoReport &r = make(false);
    demoReportSetCurrent(&r);
    ASSERT_EQ(RiKernelStartModules(demoReportDiagnostic, nullptr) | RiKernelStartSessionManager(2), 0u);
    ASSERT_TRUE(demoReportInstallNotify());
    RiSessionSendMessage(nullptr, 1, 3, nullptr, "an event of the host"); // an event
    RiSessionSendMessage(nullptr, 2, 424242, nullptr);                   // an id without a text
    RiSessionSendMessage(nullptr, 2, 4, nullptr, "a warning of the host"); // a warning
    RtData reply{};
    EXPECT_EQ(RiSessionSendMessage(nullptr, 4, 5, &reply, "a question"), (RtInt32)RI_REPLY_NOT_HANDLED);
    EXPECT_EQ(RiKernelTerminate(), 0u);
    demoReportSetCurrent(nullptr);
    const std::string out = shown();
    const std::string log = logged();
    EXPECT_FALSE(dmoHasControl(out)) << out;
    EXPECT_NE(out.find("warning: "), std::string::npos) << out;
    EXPECT_NE(out.find("a warning of the host"), std::string::npos) << out;
    for (const char *quiet : {"started", "stopped", "Unknown message id", "question"})
        EXPECT_EQ(out.find(quiet), std::string::npos) << quiet << "\n" << out;
    for (const char *part : {"Module risystem (id 1) started", "Module risystem (id 1) stopped",
                             "Unknown message id: 424242", "an event of the host", "(not answered)"})
        EXPECT_NE(log.find(part), std::string::npos) << part;
}

#ifdef QUARN_DEMO_PROGRAM
// The demo as a person runs it with its output piped (its quick mode: the
// kernel's start and stop only): readable lines only, the kernel's output
// in kernel.log, the summary naming the files.
TEST_F(DemoOutTest, TheDemoPipedPrintsNoControlCharactersAndLogsTheKernel) {
    const std::string out = folder + "/run";
    const std::string command = std::string("'") + QUARN_DEMO_PROGRAM + "' --check '" + out + "' 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
    EXPECT_FALSE(dmoHasControl(text)) << text;
    for (const char *step : {"start the kernel with its kit", "stop the kernel"}) {
        const size_t at = text.find(std::string("  ") + step);
        ASSERT_NE(at, std::string::npos) << step << "\n" << text;
        const std::string line = text.substr(at, text.find('\n', at) - at);
        EXPECT_NE(line.find(" ok"), std::string::npos) << line;
    }
    EXPECT_NE(text.find("Files written in " + out + ":"), std::string::npos) << text;
    EXPECT_NE(text.find("  kernel.log "), std::string::npos) << text;
    for (const char *quiet : {"Module risystem (id 1)", "Kernel started", "has been attached", "Unknown message id"})
        EXPECT_EQ(text.find(quiet), std::string::npos) << quiet << "\n" << text;
    const std::string log = dmoRead(out + "/kernel.log");
    for (const char *part : {"Module risystem (id 1) started", "Module risystem (id 1) stopped", "Kernel started",
                             "has been attached"})
        EXPECT_NE(log.find(part), std::string::npos) << part;
    EXPECT_FALSE(dmoHasControl(log));
}
#endif

} // namespace
