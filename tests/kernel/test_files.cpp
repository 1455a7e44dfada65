// File services: open modes and failures of the default open, the context
// word, the default search along a path list, close, flush, directory
// creation and path normalisation. Every test works in its own temporary
// folder, removed afterwards.
#include <gtest/gtest.h>

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/rimemman.h"
#include "quarn/risysfile.h"

namespace {

// Tests the file services in two ways: through the default open on real files in a temporary
// folder, and through recording callbacks that log each open without touching the disk. The
// callbacks share globals with the tests: gOpenable picks the one path that opens, gOpens keeps
// the attempts in order and gCloses counts closes. FilesTest resets these and makes the folder
// before each test, then removes it afterwards. Cases under plain TEST use neither the folder nor
// the recorder.
int removeEntry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

std::string readAll(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    // A marker in place of an empty string lets a test tell an absent file from an empty one.
    if (!f) return "<missing>";
    std::string out;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    fclose(f);
    return out;
}

void writeAll(const std::string &path, const char *text) {
    FILE *f = fopen(path.c_str(), "wb");
    // A fatal assertion leaves only this helper; the calling test carries on.
    ASSERT_NE(f, nullptr) << path;
    fputs(text, f);
    fclose(f);
}

bool isDirectory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A recording open callback: succeeds (with a dummy file) only for gOpenable.
struct OpenCall {
    // Held as a copy, so the log does not depend on how long the caller's path buffer lives.
    std::string path;
    RtNat32 flags, context;
};
std::vector<OpenCall> gOpens;
std::string gOpenable;
// Only its address matters: it serves as a non-null file handle and is not a real FILE.
int gDummy;
int gCloses;
void *recordOpen(const char *path, RtNat32 flags, RtNat32 context) {
    // Logged before the outcome is decided, so failed attempts show up in the search order too.
    gOpens.push_back({path, flags, context});
    return gOpenable == path ? &gDummy : nullptr;
}
RtStatus recordClose(void *file) {
    EXPECT_EQ(file, &gDummy);
    ++gCloses;
    return 0;
}

class FilesTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/quarn_files_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // The globals outlive a test, so leftovers from the one before would spoil the counts.
        gOpens.clear();
        gOpenable.clear();
        gCloses = 0;
    }
    void TearDown() override {
        KernelTest::TearDown();
        // Depth-first order empties each folder before removing it, as remove fails on a folder
        // with entries. FTW_PHYS keeps the walk from following symbolic links out of the folder.
        nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    // Open and close are replaced as a pair, because the dummy handle must not reach a close that
    // expects a real FILE.
    void useRecordingCallBacks() {
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_FILE_OPEN, (RtFunc)recordOpen), 0u);
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_FILE_CLOSE, (RtFunc)recordClose), 0u);
    }
    std::string at(const char *name) const { return dir + "/" + name; }
    std::string dir;
};

} // namespace

TEST_F(FilesTest, OpenModes) {
    // Each case opens a file holding "abc", reads it, writes X and closes. With 0x21 the read
    // leaves the position at the end, so X lands after "abc"; with 0x01 the stream is read-only
    // and the write changes nothing.
    const struct {
        RtNat32 flags;
        const char *read;  // what reading from the start gives
        const char *after; // the file after writing "X"
    } cases[] = {
        {0x01, "abc", "abc"},  {0x21, "abc", "abcX"}, {0x02, "", "X"},      {0x22, "", "X"},
        {0x12, "", "X"},       {0x03, "", "abcX"},    {0x23, "abc", "abcX"},
    };
    const std::string path = at("mode.txt");
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags);
        writeAll(path, "abc");
        FILE *f = (FILE *)RiFileOpen(path.c_str(), c.flags);
        ASSERT_NE(f, nullptr);
        char buffer[16] = {};
        const size_t n = fread(buffer, 1, sizeof buffer - 1, f);
        EXPECT_EQ(std::string(buffer, n), c.read);
        fseek(f, 0, SEEK_CUR); // required between a read and a write
        fputc('X', f);
        // The close has to come before the contents are checked, since written data may not be
        // under the file's name until then.
        EXPECT_EQ(RiFileClose(f), 0u);
        EXPECT_EQ(readAll(path), c.after);
    }
    EXPECT_TRUE(capturedDiagnostics().empty());
}

TEST_F(FilesTest, OpenFailures) {
    const std::string missing = at("missing.txt");
    const std::string noFolder = at("no/such/file.txt");
    const struct {
        const std::string &path;
        RtNat32 flags;
        // The table gives 362 for failed read opens, 363 for write and 364 for append. Adding 0x10
        // silences these, as 0x01 against 0x11 shows, but not 365, which reports flags that name
        // no usable mode.
        RtInt32 number; // 0: no diagnostic
    } cases[] = {
        {missing, 0x01, 362}, {noFolder, 0x02, 363}, {noFolder, 0x03, 364}, {noFolder, 0x21, 362},
        {missing, 0x11, 0},   {noFolder, 0x12, 0},   {missing, 0x04, 365},  {missing, 0x00, 365},
        {missing, 0x14, 365},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags);
        // Cleared on each pass so that the size check below counts this open alone.
        capturedDiagnostics().clear();
        EXPECT_EQ(RiFileOpen(c.path.c_str(), c.flags), nullptr);
        if (c.number == 0) {
            EXPECT_TRUE(capturedDiagnostics().empty());
            continue;
        }
        ASSERT_EQ(capturedDiagnostics().size(), 1u);
        const CapturedDiagnostic &d = capturedDiagnostics()[0];
        EXPECT_EQ(d.number, c.number);
        EXPECT_EQ(d.status, RI_ERR_BAD_ARG);
        EXPECT_EQ(d.module, 1u);
        ASSERT_EQ(d.args.size(), 1u);
        // A flags error carries the flags as its argument, whereas the other failures carry the
        // path.
        if (c.number == 365) {
            EXPECT_EQ(d.args[0].type, (RtType)RI_TYPE_NAT32);
            EXPECT_EQ(d.args[0].u.n32, c.flags);
        } else {
            EXPECT_EQ(d.args[0].type, (RtType)RI_TYPE_STRING);
            EXPECT_EQ(d.text(0), c.path);
        }
    }
}

TEST_F(FilesTest, EmptyPathNeverReachesCallBack) {
    useRecordingCallBacks();
    EXPECT_EQ(RiFileOpen("", 1), nullptr);
    EXPECT_EQ(RiFileOpen(nullptr, 1), nullptr);
    EXPECT_EQ(RiFileOpenExtended("", 1, 5), nullptr);
    EXPECT_TRUE(gOpens.empty());
    // Setting the slot to null restores the default open.
    const RtFunc custom = RiCallBackGet(RI_CALLBACK_FILE_OPEN);
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_FILE_OPEN, nullptr), 0u);
    EXPECT_NE(RiCallBackGet(RI_CALLBACK_FILE_OPEN), custom);
    EXPECT_NE(RiCallBackGet(RI_CALLBACK_FILE_OPEN), nullptr);
    capturedDiagnostics().clear();
    EXPECT_EQ(RiFileOpen(at("missing").c_str(), 1), nullptr);
    // The recording open files no diagnostic, so 362 proves that the default open is back.
    EXPECT_TRUE(sawDiagnostic(362));
}

TEST_F(FilesTest, ContextWord) {
    useRecordingCallBacks();
    EXPECT_EQ(RiFileGetContext(), 0u);
    RiFileSetContext(7);
    EXPECT_EQ(RiFileGetContext(), 7u);
    RiFileOpen("a", 1);
    RiFileOpen("b", 1); // a replaced open leaves the word alone
    // The extended open takes its context as an argument, which must reach the callback in place
    // of the 7 set before.
    RiFileOpenExtended("c", 2, 0x1000000u);
    ASSERT_EQ(gOpens.size(), 3u);
    EXPECT_EQ(gOpens[0].context, 7u);
    EXPECT_EQ(gOpens[1].context, 7u);
    EXPECT_EQ(gOpens[2].context, 0x1000000u);
    EXPECT_EQ(gOpens[2].flags, 2u);

    // The default open clears the word after use, whether it opened or not.
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_FILE_OPEN, nullptr), 0u);
    // The default open returns a real FILE, which recordClose would reject.
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_FILE_CLOSE, nullptr), 0u);
    writeAll(at("there"), "x");
    for (const char *name : {"there", "missing"}) {
        RiFileSetContext(5);
        void *f = RiFileOpen(at(name).c_str(), 0x11);
        if (f) RiFileClose(f);
        EXPECT_EQ(RiFileGetContext(), 0u) << name;
    }
}

// Runs without the fixture because it needs a kernel that is not initialised: the context word
// then ignores the set and reads 0.
TEST(Files, BeforeSetUp) {
    RiFileSetContext(3);
    EXPECT_EQ(RiFileGetContext(), 0u);
    EXPECT_EQ(RiFileOpen("/tmp", 1), nullptr); // no open callback yet
    // Once set up, a null file gives RI_ERR_BAD_ARG instead, so the absent handler is noticed
    // before the argument is judged.
    EXPECT_EQ(RiFileClose(nullptr), RI_NO_HANDLER);
    const char *found = "x";
    EXPECT_EQ(RiFileSearch("a", "", &found, 1), RI_NO_HANDLER);
}

TEST_F(FilesTest, SearchOrder) {
    useRecordingCallBacks();
    const struct {
        const char *list;
        // Non-zero puts the bare name ahead of the list: "A;B/" then tries n.txt, A/n.txt,
        // B/n.txt. An element that already ends in a slash or backslash gets no second separator.
        RtInt32 tryName;
        const char *openable; // the one candidate that opens, or ""
        // The expected attempts end at the first that opens; later elements must not be tried.
        std::vector<std::string> tried;
    } cases[] = {
        {"A;B/", 0, "", {"A/n.txt", "B/n.txt"}},
        {"A;B/", 1, "", {"n.txt", "A/n.txt", "B/n.txt"}},
        {"", 0, "", {"n.txt"}},
        {nullptr, 0, "", {"n.txt"}},
        {"A;B/", 0, "A/n.txt", {"A/n.txt"}},
        {"A;B/", 1, "n.txt", {"n.txt"}},
        {"A;B/", 0, "B/n.txt", {"A/n.txt", "B/n.txt"}},
        {"A;;B", 0, "", {"A/n.txt", "n.txt", "B/n.txt"}}, // empty element: current folder
        {"A;", 0, "", {"A/n.txt", "n.txt"}},
        {"C:\\x\\", 0, "", {"C:\\x\\n.txt"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.list ? c.list : "(null)") << " " << c.tryName);
        gOpens.clear();
        gCloses = 0;
        gOpenable = c.openable;
        RiFileSetContext(9);
        // A non-null start value shows that the search itself writes null when nothing is found.
        const char *found = "stale";
        // Finding nothing still counts as success, so callers have to look at found and not at the
        // status.
        EXPECT_EQ(RiFileSearch("n.txt", c.list, &found, c.tryName), 0u);
        std::vector<std::string> tried;
        for (auto &o : gOpens) {
            tried.push_back(o.path);
            // The 0x10 bit keeps the misses along the list from filing diagnostics.
            EXPECT_EQ(o.flags, 0x11u);
            EXPECT_EQ(o.context, 9u);
        }
        EXPECT_EQ(tried, c.tried);
        if (*c.openable) {
            ASSERT_NE(found, nullptr);
            EXPECT_STREQ(found, c.openable);
            // The search closes the file it opened to test the candidate; the caller receives just
            // the name.
            EXPECT_EQ(gCloses, 1);
        } else {
            EXPECT_EQ(found, nullptr);
            EXPECT_EQ(gCloses, 0);
        }
    }
}

TEST_F(FilesTest, SearchFindsRealFile) {
    ASSERT_EQ(mkdir(at("a").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(at("b").c_str(), 0777), 0);
    writeAll(at("b/f.txt"), "found");
    // One folder is listed without a closing slash and one with it, and the file is in the second,
    // so the search has to pass a miss first.
    const std::string list = at("a") + ";" + at("b") + "/";
    const char *found = nullptr;
    ASSERT_EQ(RiFileSearch("f.txt", list.c_str(), &found, 0), 0u);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found), at("b/f.txt"));
    EXPECT_EQ(readAll(found), "found");
    // The next search replaces the result.
    ASSERT_EQ(RiFileSearch("g.txt", list.c_str(), &found, 1), 0u);
    EXPECT_EQ(found, nullptr);
    EXPECT_TRUE(capturedDiagnostics().empty());
}

TEST_F(FilesTest, SearchBadName) {
    // The cast is needed because a bare nullptr has a type of its own, and the list could not be
    // deduced to one element type.
    for (const char *name : {"", (const char *)nullptr}) {
        const char *found = "stale";
        EXPECT_EQ(RiFileSearch(name, "A", &found, 1), RI_ERR_BAD_ARG);
        // The result is cleared even when the name is rejected, so no stale path is left to use.
        EXPECT_EQ(found, nullptr);
    }
    EXPECT_EQ(RiFileSearch("n", "A", nullptr, 1), RI_ERR_BAD_ARG);
}

TEST_F(FilesTest, BackslashPaths) {
    ASSERT_EQ(mkdir(at("sub").c_str(), 0777), 0);
    writeAll(at("sub/file.txt"), "ok");
    // On a POSIX system a backslash is an ordinary name character, so without conversion this
    // would name a single odd entry in /tmp instead of a file in sub.
    std::string windows = dir + "\\sub\\file.txt";
    FILE *f = (FILE *)RiFileOpen(windows.c_str(), 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(RiFileClose(f), 0u);
    EXPECT_EQ(RiDirectoryCreate((dir + "\\sub\\made").c_str()), 0u);
    EXPECT_TRUE(isDirectory(at("sub/made")));
}

TEST(Files, PathNormalise) {
    const struct {
        // Null means the input has no backslash to convert, or is null, and the caller goes on
        // using its own string.
        const char *in, *out; // out null: no copy
    } cases[] = {
        {"a\\b\\c", "a/b/c"}, {"\\", "/"}, {"C:\\x/y", "C:/x/y"}, {"a/b", nullptr}, {"", nullptr}, {nullptr, nullptr},
    };
    for (auto &c : cases) {
        char *copy = RiFilePathNormalise(c.in);
        if (c.out) {
            ASSERT_NE(copy, nullptr);
            EXPECT_STREQ(copy, c.out);
            EXPECT_NE(copy, c.in);
        } else {
            EXPECT_EQ(copy, nullptr);
        }
        // The copy belongs to the caller. This also runs with null for the cases that make no
        // copy.
        RiDeallocate(copy);
    }
}

TEST_F(FilesTest, CloseAndFlush) {
    EXPECT_EQ(RiFileClose(nullptr), RI_ERR_BAD_ARG);
    const CapturedDiagnostic *d = lastDiagnostic(917);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->status, RI_ERR_BAD_ARG);
    EXPECT_EQ(RiFileFlush(nullptr), RI_ERR_BAD_ARG);
    FILE *f = (FILE *)RiFileOpen(at("flush.txt").c_str(), 2);
    ASSERT_NE(f, nullptr);
    fputs("data", f);
    // The flush succeeds although the file cannot yet be found under its name.
    EXPECT_EQ(RiFileFlush(f), 0u);
    // A file written from the start is a crash-safe save: it takes its name
    // when closed, never earlier.
    EXPECT_EQ(readAll(at("flush.txt")), "<missing>");
    EXPECT_EQ(RiFileClose(f), 0u);
    EXPECT_EQ(readAll(at("flush.txt")), "data");
}

TEST_F(FilesTest, DirectoryCreate) {
    // The order matters: the second case fails only because the first has made the folder. The
    // third shows that missing parents are not created.
    const struct {
        std::string path;
        RtStatus status;
    } cases[] = {
        {at("new"), 0},
        {at("new"), RI_ERR_BAD_ARG}, // exists already
        {at("none/deeper"), RI_ERR_BAD_ARG},
        {"", RI_ERR_BAD_ARG},
    };
    for (auto &c : cases) {
        EXPECT_EQ(RiDirectoryCreate(c.path.c_str()), c.status) << c.path;
        if (c.status == 0) {
            EXPECT_TRUE(isDirectory(c.path));
        }
    }
    EXPECT_EQ(RiDirectoryCreate(nullptr), RI_ERR_BAD_ARG);
}
