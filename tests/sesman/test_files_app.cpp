// Application files: the flag-word rule, the path lists, splitting names,
// single open attempts, lock files, the search along the lists with the file
// dialog, the kernel's file callbacks and the shader-class queries.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quarn/rishaddb.h"
#include "quarn/risysfile.h"
#include "sesman/sesman_fixture.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as they are on disk. A missing file reads as an empty string, so
// tests that care whether a file is there ask exists() instead.
std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders first, because opening an ofstream does not create them. The
// temporary stream closes at the end of its statement, so the text is on disk before the caller's
// next line; old content is replaced.
void writeFile(const std::string &path, const std::string &text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

bool exists(const std::string &path) { return fs::exists(path); }

// Turns a null pointer into the visible word "<null>". Building a std::string from null is
// undefined, and this way one EXPECT_EQ covers both a string and its absence.
std::string text(const void *t) { return t ? std::string((const char *)t) : std::string("<null>"); }

// What the file dialog was asked and what it answers.
struct Dialog {
    // The callback writes calls, kind, messageId, fileName and filter; the test sets answer and
    // reply beforehand to choose what the callback returns.
    int calls = 0;
    RtNat32 kind = 0;
    RtInt32 messageId = 0;
    std::string fileName, filter;
    RtInt32 answer = RI_REPLY_NOT_HANDLED;
    std::string reply;
};
// Global because the callback is a plain function and receives no pointer to the fixture. SetUp
// resets it, so call counts and answers do not leak from one test to the next.
Dialog dialog;

// Stands in for the application's message handler. The variable arguments are read in a fixed
// order, file name and then filter, and text() accepts null for either.
RtInt32 dialogCallback(RtEntity *, RtNat32 kind, RtInt32 messageId, RtConstGString, RtData *reply,
                       va_list arguments) {
    ++dialog.calls;
    dialog.kind = kind;
    dialog.messageId = messageId;
    // Reading from a copy leaves the position of the caller's argument list unchanged.
    va_list copy;
    va_copy(copy, arguments);
    dialog.fileName = text(va_arg(copy, const void *));
    dialog.filter = text(va_arg(copy, const void *));
    va_end(copy);
    // A reply is filled in just for a value answer; for other answers the reply structure stays
    // untouched.
    if (dialog.answer == RI_REPLY_VALUE && reply) {
        reply->type = RI_TYPE_STRING;
        // Points into the global dialog, so the string stays valid after the return until a test
        // assigns dialog.reply again.
        reply->u.str = (char *)dialog.reply.c_str();
    }
    return dialog.answer;
}

// Gives each test its own temporary folder, a fresh dialog record and a list of streams to close
// at the end, on top of the session manager state from the base fixture.
class AppFileTest : public SessionManagerTest {
protected:
    void SetUp() override {
        SessionManagerTest::SetUp();
        // mkdtemp writes the unique name over the X characters, so the pattern has to be a
        // writable array and not a string literal.
        char pattern[] = "/tmp/quarn-appfile-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        dialog = Dialog{};
    }
    // Order matters: the streams are closed while the session manager is still up, and the folder
    // goes last, when the test holds nothing open in it. The error_code overload keeps a failed
    // removal from throwing out of the teardown.
    void TearDown() override {
        for (FILE *f : open) fclose(f);
        SessionManagerTest::TearDown();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    std::string at(const std::string &name) const { return root + "/" + name; }
    // Hands a stream to TearDown, so that it is closed even if a later ASSERT leaves the test
    // early. Null is dropped because fclose must not receive it.
    void keep(FILE *f) {
        if (f) open.push_back(f);
    }
    // Closes a kept file through the application files.
    RtStatus close(FILE *f, const void *path) {
        // The stream leaves the list before it is closed; otherwise TearDown would close it a
        // second time.
        std::erase(open, f);
        return RiApplicationFileClose(f, path);
    }
    // Flag 1 adds the path. A caller passes 0x10001 to mark it as a pre-defined location too. A
    // failed ASSERT in here leaves this helper but not the calling test.
    void addPath(RtInt32 list, const std::string &path, RtNat32 flags = 1) {
        ASSERT_EQ(RiApplicationModifyPathBody(list, path.c_str(), flags, nullptr), 0u);
    }
    void installDialog() {
        // The function travels through the generic RtFunc type, so dialogCallback has to keep
        // exactly the signature with which it is called back.
        RtData value{};
        value.type = RI_TYPE_FUNC;
        value.u.func = (RtFunc)dialogCallback;
        ASSERT_EQ(RiControlSet(0x170003u, &value), 0u);
    }
    // Has no trailing slash; at() puts the separator in.
    std::string root;
    std::vector<FILE *> open;
};

} // namespace

// The two top bits of the value choose the operation: 0x40000000 sets the remaining bits,
// 0x80000000 clears them, and with neither the value replaces the whole word. So 0x5 with
// 0x40000002 gives 0x5 | 0x2 = 0x7, and 0x7 with 0x80000002 gives 0x5. Clearing takes out the
// operation bit as well, which is why 0x80000007 ends as 0x6 and not 0x80000006.
TEST_F(AppFileTest, FlagWordRule) {
    struct Case {
        RtNat32 word, value, expected;
    } cases[] = {
        {0x5u, 0x40000002u, 0x7u},        // adds
        {0x7u, 0x80000002u, 0x5u},        // clears
        {0x80000007u, 0x80000001u, 0x6u}, // clears bit 31 of the word too
        {0x7u, 0x10u, 0x10u},             // replaces
        {0x7u, 0u, 0u},
    };
    for (const Case &c : cases) {
        RtNat32 word = c.word;
        EXPECT_EQ(RiSesmanFlagsUpdate(&word, c.value), 0u);
        EXPECT_EQ(word, c.expected) << std::hex << c.word << " " << c.value;
    }
    EXPECT_EQ(RiSesmanFlagsUpdate(nullptr, 1), RI_ERR_BAD_ARG);
}

// Follows list 3 through adding, finding and growing. The expected indexes and counts build on the
// calls before them, so a call inserted in the middle shifts the numbers below.
TEST_F(AppFileTest, PathListsKeepOneEntryPerPathAndGrow) {
    RtInt32 index = -1;
    EXPECT_EQ(RiApplicationModifyPathBody(3, "a", 0x10001u, &index), 0u);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(RiApplicationModifyPathBody(3, "b", 0, &index), 0u); // flags 0 count as 1
    EXPECT_EQ(index, 1);
    // The same path again: still one entry, current again.
    EXPECT_EQ(RiApplicationModifyPathBody(3, "a", 1, &index), 0u);
    EXPECT_EQ(index, 0);
    // A reference to the list record, not a copy, so count, paths and capacity show the current
    // state after each later call.
    const RtSmPathList &l = smState->files.lists[3];
    EXPECT_EQ(l.count, 2);
    EXPECT_EQ(l.current, 0);
    // The low command bits are not stored: 0x10001 leaves 0x10000. Adding "a" again with plain
    // flag 1 did not take that mark away.
    EXPECT_EQ(l.flags[0], 0x10000u);
    EXPECT_EQ(l.flags[1], 0u);
    // Finding only: a missing path is refused with flag 2, ignored without.
    EXPECT_EQ(RiApplicationModifyPathBody(3, "c", 2, &index), RI_ERR_BAD_ARG);
    // Status 0 does not prove that the path is in the list: without flag 1 or 2 a missing path
    // passes quietly and the count stays 2.
    EXPECT_EQ(RiApplicationModifyPathBody(3, "c", 8, &index), 0u);
    EXPECT_EQ(l.count, 2);
    EXPECT_EQ(RiApplicationModifyPathBody(3, nullptr, 1, &index), RI_ERR_BAD_ARG);
    // The lists are numbered 0 to 4, so 5 is the first number out of range.
    EXPECT_EQ(RiApplicationModifyPathBody(5, "a", 1, &index), RI_ERR_BAD_ARG);
    // Flag 4 keeps the directory part.
    EXPECT_EQ(RiApplicationModifyPathBody(3, "dir/sub/file.txt", 5, &index), 0u);
    EXPECT_EQ(text(l.paths[index]), "dir/sub/");
    // Three entries are present already ("a", "b", "dir/sub/"), so 25 more make 28. The capacity
    // starts at 10 and ends at 30, which fits growth by tens; doubling would have ended at 40.
    // "p0" sits at index 3, hence "p24" at 27.
    for (int i = 0; i < 25; ++i) {
        char name[16];
        snprintf(name, sizeof name, "p%d", i);
        EXPECT_EQ(RiApplicationModifyPathBody(3, name, 1, nullptr), 0u);
    }
    EXPECT_EQ(l.count, 28);
    EXPECT_EQ(l.capacity, 30);
    EXPECT_EQ(text(l.paths[27]), "p24");
    // The public function works on list 0 whatever its first argument.
    EXPECT_EQ(RiApplicationModifyPath(4, "public", 1, &index), 0u);
    EXPECT_EQ(text(smState->files.lists[0].paths[index]), "public");
}

// The split is made at the last slash or backslash, whichever comes later, and the separator stays
// with the directory. A part that does not exist comes back as null. A name that ends in a
// separator gives its directory but status 2, since no file name is left.
TEST_F(AppFileTest, SplitsNamesIntoDirectoryAndFile) {
    struct Case {
        const char *name;
        RtStatus status;
        const char *directory, *file;
    } cases[] = {
        {"dir/sub/file.txt", 0, "dir/sub/", "file.txt"},
        {"dir\\file", 0, "dir\\", "file"},
        {"a/b\\c", 0, "a/b\\", "c"},
        {"file", 0, "<null>", "file"},
        {"dir/", 2, "dir/", "<null>"},
        {"", RI_ERR_BAD_ARG, "<null>", "<null>"},
        {nullptr, RI_ERR_BAD_ARG, "<null>", "<null>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "null");
        // The non-null start values show that both outputs are written in each case, including the
        // refused ones.
        void *directory = (void *)1, *file = (void *)1;
        EXPECT_EQ(RiApplicationPathSplit(c.name, &directory, &file), c.status);
        EXPECT_EQ(text(directory), c.directory);
        EXPECT_EQ(text(file), c.file);
    }
    // A part given back may be split again.
    void *directory = nullptr, *file = nullptr;
    ASSERT_EQ(RiApplicationPathSplit("x/y/z", &directory, &file), 0u);
    // Here the name passed in is also the variable that receives the result. "z" has no separator,
    // so the directory must be reset to null and must not keep "x/y/".
    ASSERT_EQ(RiApplicationPathSplit(file, &directory, &file), 0u);
    EXPECT_EQ(text(file), "z");
    EXPECT_EQ(directory, nullptr);
}

// The results are 1 for opened, 3 for opened with a lock of its own, 0 for a passed test that
// opens nothing, 4 for locked by another, 5 for a failed existence test and 6 for a file that
// cannot be opened. Flags with neither READ nor WRITE ask for a test alone.
TEST_F(AppFileTest, OneAttemptAnswersByTestsModesAndLocks) {
    const std::string present = at("present.txt"), missing = at("missing.txt"), locked = at("locked.txt");
    writeFile(present, "kept");
    writeFile(locked, "kept");
    // An empty file beside the target, with .LCK appended to the full name, is enough to count as
    // another opener's lock.
    writeFile(locked + ".LCK", "");
    fs::create_directories(at("folder"));
    struct Case {
        const char *what;
        std::string path;
        RtNat32 flags;
        RtInt32 result;
    } cases[] = {
        {"read", present, RI_APPFILE_READ, 1},
        {"read missing", missing, RI_APPFILE_READ, 6},
        {"reading ignores the existence tests", present, RI_APPFILE_READ | RI_APPFILE_MUST_NOT_EXIST, 1},
        {"a folder is no file", at("folder"), RI_APPFILE_READ, 6},
        {"test only: present", present, RI_APPFILE_MUST_EXIST, 0},
        {"test only: missing", missing, RI_APPFILE_MUST_EXIST, 5},
        {"test only: must not exist", present, RI_APPFILE_MUST_NOT_EXIST, 5},
        {"test only: the tests switch the lock off", locked, RI_APPFILE_MUST_EXIST | RI_APPFILE_LOCK, 0},
        {"lock test only", locked, RI_APPFILE_LOCK, 4},
        {"write must not exist", present, RI_APPFILE_WRITE | RI_APPFILE_MUST_NOT_EXIST, 5},
        {"update must exist", missing, RI_APPFILE_WRITE | RI_APPFILE_READ | RI_APPFILE_MUST_EXIST, 5},
        {"write locked by another", locked, RI_APPFILE_WRITE | RI_APPFILE_LOCK, 4},
        {"append locked by another", locked, RI_APPFILE_WRITE | RI_APPFILE_APPEND | RI_APPFILE_LOCK, 4},
        {"backslashes become slashes", root + "\\present.txt", RI_APPFILE_READ, 1},
        {"empty", "", RI_APPFILE_READ, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A bogus start value, so a refusal that forgot to set the stream to null would show in
        // the check below.
        FILE *f = (FILE *)1;
        EXPECT_EQ(RiApplicationFileTryOpen(c.path.c_str(), c.flags, &f), c.result);
        EXPECT_EQ(f != nullptr, c.result == 1 || c.result == 3);
        if (f) fclose(f);
    }
    // Refused opens left the files as they were.
    EXPECT_EQ(readAll(present), "kept");
    EXPECT_EQ(readAll(locked), "kept");
    EXPECT_FALSE(exists(missing));
    EXPECT_FALSE(exists(present + ".LCK"));
}

// READ together with WRITE updates in place just when MUST_EXIST is given: writing "N" over "old"
// leaves "Nld". Without MUST_EXIST the file starts empty, so "x" is all that remains.
TEST_F(AppFileTest, ModesWriteAndUpdateAsAsked) {
    const std::string path = at("modes.txt");
    struct Case {
        RtNat32 flags;
        const char *before, *written, *after;
    } cases[] = {
        {RI_APPFILE_WRITE, "old", "new", "new"},
        {RI_APPFILE_WRITE | RI_APPFILE_APPEND, "old", "+", "old+"},
        {RI_APPFILE_WRITE | RI_APPFILE_READ | RI_APPFILE_MUST_EXIST, "old", "N", "Nld"},
        {RI_APPFILE_WRITE | RI_APPFILE_READ, "old", "x", "x"},
    };
    for (const Case &c : cases) {
        writeFile(path, c.before);
        FILE *f = nullptr;
        // An ASSERT, because the next lines would use a null stream if the open failed.
        ASSERT_EQ(RiApplicationFileTryOpen(path.c_str(), c.flags, &f), 1) << std::hex << c.flags;
        fputs(c.written, f);
        // The content is compared after the close, since what fputs wrote may still sit in the
        // stream's buffer until then.
        EXPECT_EQ(RiApplicationFileClose(f, nullptr), 0u);
        EXPECT_EQ(readAll(path), c.after) << std::hex << c.flags;
    }
}

// A lock is tied to both the path and the stream that made it. The steps depend on one another:
// the lock of the first opener must exist while the second opener and the unrelated close are
// tried.
TEST_F(AppFileTest, LockFilesBelongToTheirOpener) {
    const std::string path = at("scene.ses"), lock = path + ".LCK";
    const RtNat32 flags = RI_APPFILE_WRITE | RI_APPFILE_LOCK;
    FILE *first = nullptr, *second = (FILE *)1;
    ASSERT_EQ(RiApplicationFileTryOpen(path.c_str(), flags, &first), 3);
    keep(first);
    EXPECT_TRUE(exists(lock));
    fputs("first", first);
    fflush(first);
    // A second opener is refused without touching the first one's file.
    EXPECT_EQ(RiApplicationFileTryOpen(path.c_str(), flags, &second), 4);
    EXPECT_EQ(second, nullptr);
    // Closing another file with this path removes nothing.
    FILE *other = nullptr;
    ASSERT_EQ(RiApplicationFileTryOpen(at("other").c_str(), RI_APPFILE_WRITE, &other), 1);
    // The path matches the lock but the stream is not the one that made it, so the lock has to
    // survive.
    EXPECT_EQ(RiApplicationFileClose(other, path.c_str()), 0u);
    EXPECT_TRUE(exists(lock));
    // Closing the opener removes its lock; its file (a save, which takes
    // its name when closed) holds what it wrote.
    EXPECT_EQ(close(first, path.c_str()), 0u);
    EXPECT_FALSE(exists(lock));
    EXPECT_EQ(readAll(path), "first");
    EXPECT_EQ(RiApplicationFileClose(nullptr, path.c_str()), 2u);

    // A lock that this process did not make stays when a file of that path
    // is closed.
    writeFile(lock, "");
    FILE *reader = nullptr;
    // Without the LOCK flag the lock file is not consulted, so reading succeeds beside it.
    ASSERT_EQ(RiApplicationFileTryOpen(path.c_str(), RI_APPFILE_READ, &reader), 1);
    EXPECT_EQ(RiApplicationFileClose(reader, path.c_str()), 0u);
    EXPECT_TRUE(exists(lock));
    // The open without a stream pointer further down expects 1; a lock left here would make it 4.
    fs::remove(lock);

    // Refused or failed opens leave no lock behind, and so does an attempt
    // that wants no file back.
    EXPECT_EQ(RiApplicationFileTryOpen(path.c_str(), flags | RI_APPFILE_MUST_NOT_EXIST, &second), 5);
    EXPECT_FALSE(exists(lock));
    // The answer is 1 and not 3 although a lock was asked for, as no stream and no lock outlast
    // the call.
    EXPECT_EQ(RiApplicationFileTryOpen(path.c_str(), flags, nullptr), 1);
    EXPECT_FALSE(exists(lock));
    EXPECT_EQ(RiApplicationFileTryOpen(at("none/x").c_str(), flags, &second), 6);
    EXPECT_FALSE(exists(at("none/x.LCK")));
}

// Covers the search order: the name as given, then for each path of the selected list the whole
// name, then the file name alone, and list 0's first path as fallback. In the reported bits 1
// means found along a list and 4 a pre-defined location, so 5 is both. The fallback reports 5 even
// though base was added without 0x10000.
TEST_F(AppFileTest, SearchFindsAlongTheSelectedLists) {
    writeFile(at("a/only-a.txt"), "a");
    writeFile(at("b/only-b.txt"), "b");
    // Two files share the name both.txt but differ in content, so the text read back tells which
    // attempt succeeded.
    writeFile(at("a/sub/both.txt"), "a-sub");
    writeFile(at("a/both.txt"), "a-both");
    writeFile(at("base/base.txt"), "base");
    addPath(0, at("base"));
    addPath(1, at("a"), 0x10001u);
    addPath(1, at("b"));
    const RtNat32 read = RI_APPFILE_READ | RI_APPFILE_LIST(1);
    struct Case {
        const char *what;
        std::string name;
        RtNat32 flags;
        RtStatus status;
        std::string found;
        RtNat32 bits;
        const char *content;
    } cases[] = {
        {"by its full name", at("b/only-b.txt"), read, 0, at("b/only-b.txt"), 0, "b"},
        {"full name not tried", at("b/only-b.txt"), read | RI_APPFILE_NO_NAME_FIRST, 0, at("b/only-b.txt"), 1, "b"},
        {"in a pre-defined location", "only-a.txt", read, 0, at("a/only-a.txt"), 5, "a"},
        {"in the second path", "only-b.txt", read, 0, at("b/only-b.txt"), 1, "b"},
        {"path and whole name first", "sub\\both.txt", read, 0, at("a/sub\\both.txt"), 5, "a-sub"},
        {"then path and file name", "elsewhere\\both.txt", read, 0, at("a/both.txt"), 5, "a-both"},
        {"each path in turn", "elsewhere/only-b.txt", read, 0, at("b/only-b.txt"), 1, "b"},
        {"whole name: no file name alone", "elsewhere\\both.txt", read | RI_APPFILE_WHOLE_NAME, 2, "", 0, ""},
        {"list 0 not selected", "base.txt", read, 2, "", 0, ""},
        {"first path of list 0 as fallback", "base.txt", read | RI_APPFILE_FALLBACK, 0, at("base/base.txt"), 5,
         "base"},
        {"fallback with the file name alone", "x/base.txt", read | RI_APPFILE_FALLBACK, 0, at("base/base.txt"), 5,
         "base"},
        {"not found", "nowhere.txt", read | RI_APPFILE_FALLBACK, 2, "", 0, ""},
        {"name ending in a separator", "dir/", read, 2, "", 0, ""},
        {"no name", "", read, RI_ERR_BAD_ARG, "", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        void *found = (void *)1;
        FILE *f = (FILE *)1;
        // 99 is no valid result, so a search that fails must actively write 0.
        RtNat32 bits = 99;
        EXPECT_EQ(RiApplicationFileOpen(c.name.c_str(), c.flags, &found, &f, &bits), c.status);
        EXPECT_EQ(bits, c.bits);
        if (c.status == 0) {
            // The found path keeps the separators of the name as given, such as "a/sub\both.txt",
            // although opening treats the backslash as a slash.
            EXPECT_EQ(text(found), c.found);
            ASSERT_NE(f, nullptr);
            // Zero-filled and read one byte short of its size, so the content stays terminated for
            // EXPECT_STREQ.
            char content[16] = {};
            EXPECT_GT(fread(content, 1, sizeof content - 1, f), 0u);
            EXPECT_STREQ(content, c.content);
            fclose(f);
        } else {
            EXPECT_EQ(found, nullptr);
            EXPECT_EQ(f, nullptr);
        }
    }
}

TEST_F(AppFileTest, FoundPathMayBeSearchedAgain) {
    writeFile(at("a/x.txt"), "x");
    addPath(1, at("a"));
    void *found = nullptr;
    ASSERT_EQ(RiApplicationFileOpen("x.txt", RI_APPFILE_READ | RI_APPFILE_LIST(1), &found, nullptr, nullptr), 0u);
    // The found path lives in the work buffer that the search writes.
    void *again = nullptr;
    // Input and output share storage here, so the search must have taken over the name before it
    // writes its first candidate path.
    EXPECT_EQ(RiApplicationFileOpen(found, RI_APPFILE_READ | RI_APPFILE_LIST(1), &again, nullptr, nullptr), 0u);
    EXPECT_EQ(text(again), at("a/x.txt"));
}

// REMEMBER adds the directory part of the found file to the selected list, so a later search by
// bare name succeeds there.
TEST_F(AppFileTest, RemembersTheDirectoryOfAFileFoundByItsName) {
    writeFile(at("docs/x.txt"), "x");
    RtNat32 bits = 0;
    ASSERT_EQ(RiApplicationFileOpen(at("docs/x.txt").c_str(),
                                    RI_APPFILE_READ | RI_APPFILE_REMEMBER | RI_APPFILE_LIST(3), nullptr, nullptr,
                                    &bits),
              0u);
    const RtSmPathList &l = smState->files.lists[3];
    ASSERT_EQ(l.count, 1);
    EXPECT_EQ(text(l.paths[0]), at("docs/"));
    // Now the name alone is found along list 3.
    EXPECT_EQ(RiApplicationFileOpen("x.txt", RI_APPFILE_READ | RI_APPFILE_LIST(3), nullptr, nullptr, &bits), 0u);
    EXPECT_EQ(bits, 1u);
}

TEST_F(AppFileTest, AsksTheApplicationWhenNotFound) {
    // Has to precede the searches, as the dialog is reached through the installed callback.
    installDialog();
    writeFile(at("picked/chosen.txt"), "chosen");
    const RtNat32 flags = RI_APPFILE_READ | RI_APPFILE_ASK | RI_APPFILE_REMEMBER | RI_APPFILE_LIST(1);

    dialog.answer = RI_REPLY_VALUE;
    dialog.reply = at("picked/chosen.txt");
    void *found = nullptr;
    FILE *f = nullptr;
    RtNat32 bits = 0;
    ASSERT_EQ(RiApplicationFileOpen("some/where/wanted.txt", flags, &found, &f, &bits), 0u);
    keep(f);
    EXPECT_EQ(dialog.calls, 1);
    EXPECT_EQ(dialog.kind, 6u);
    EXPECT_EQ(dialog.messageId, 109); // list 1's dialog
    // The directories of the wanted name are stripped before the dialog sees it.
    EXPECT_EQ(dialog.fileName, "wanted.txt");
    const std::string all = "All Files (*.*)|*.*||";
    ASSERT_GE(dialog.filter.size(), all.size());
    // Compares the end of the filter, so that other entries may stand before the one for all
    // files.
    EXPECT_EQ(dialog.filter.substr(dialog.filter.size() - all.size()), all);
    // 3 is 1 for a result with a path plus 2 for a file that the dialog supplied.
    EXPECT_EQ(bits, 3u);
    EXPECT_EQ(text(found), at("picked/chosen.txt"));
    EXPECT_NE(f, nullptr);
    // The remembered directory is that of the chosen file, not "some/where/" from the name that
    // was asked for.
    EXPECT_EQ(text(smState->files.lists[1].paths[0]), at("picked/"));

    // A reply without a path, or any other answer, finds nothing.
    for (RtInt32 answer : {RI_REPLY_VALUE, RI_REPLY_CANCEL}) {
        dialog.answer = answer;
        dialog.reply = "";
        f = (FILE *)1;
        EXPECT_EQ(RiApplicationFileOpen("gone.txt", flags, &found, &f, &bits), 2u);
        EXPECT_EQ(f, nullptr);
        EXPECT_EQ(found, nullptr);
    }
    // Several lists selected: the dialog is list 0's.
    RiApplicationFileOpen("gone.txt", flags | RI_APPFILE_LIST(4), &found, nullptr, &bits);
    EXPECT_EQ(dialog.messageId, 110);
    // Without 0x800 nobody is asked.
    const int calls = dialog.calls;
    RiApplicationFileOpen("gone.txt", RI_APPFILE_READ | RI_APPFILE_LIST(1), &found, nullptr, &bits);
    EXPECT_EQ(dialog.calls, calls);
}

// The dialog keeps its default answer here, RI_REPLY_NOT_HANDLED, so the search ends with status 2
// while the texts it was given can still be inspected.
TEST_F(AppFileTest, ImageDialogOffersTheImageFilter) {
    installDialog();
    RtNat32 bits = 0;
    EXPECT_EQ(RiApplicationFileOpen("picture.bmp", RI_APPFILE_READ | RI_APPFILE_ASK | RI_APPFILE_LIST(2), nullptr,
                                    nullptr, &bits),
              2u);
    EXPECT_EQ(dialog.messageId, 202);
    // The filter is built for reading; each offered type names its suffix
    // twice, and the dialog filter ends with list 2's filter.
    EXPECT_EQ(smState->files.imageFilterBits, 0x100u);
    const std::string filter = text(smState->files.lists[2].filter);
    // Compares pointers: list 2 refers to the image filter buffer itself, so rebuilding that
    // buffer must keep this pointer valid.
    EXPECT_EQ(smState->files.lists[2].filter, smState->files.imageFilter);
    if (filter.empty()) {
        EXPECT_NE(dialog.filter.find("All Files (*.*)|*.*||"), std::string::npos);
    } else {
        EXPECT_EQ(dialog.filter.substr(dialog.filter.size() - filter.size()), filter);
        EXPECT_EQ(filter.back(), '|');
    }
}

TEST_F(AppFileTest, KernelCallbacksOpenAlongListZeroWithLocks) {
    // Writing and appending make a lock that the close removes.
    const std::string out = at("out.txt");
    // The order of modes makes the last check meaningful: writing leaves "ab", appending makes it
    // "abab", and write with update must start empty again to end as "ab". An update that kept the
    // old content would leave "abab".
    for (RtNat32 mode : {RI_FILE_WRITE, RI_FILE_APPEND, RI_FILE_WRITE | RI_FILE_UPDATE}) {
        void *f = RiSesmanFileOpenCallback(out.c_str(), mode, 0x1000000u);
        ASSERT_NE(f, nullptr) << mode;
        EXPECT_TRUE(exists(out + ".LCK")) << mode;
        // The first handle still holds the lock, so a second open of the same name is refused.
        EXPECT_EQ(RiSesmanFileOpenCallback(out.c_str(), mode, 0x1000000u), nullptr) << mode;
        EXPECT_EQ(RiSesmanFileWrite(f, "ab", 2), 0u);
        // The close gets the handle alone, without a path, and still has to find and remove the
        // matching lock.
        EXPECT_EQ(RiSesmanFileCloseCallback(f), 0u);
        EXPECT_FALSE(exists(out + ".LCK")) << mode;
    }
    EXPECT_EQ(readAll(out), "ab");

    // Reading finds the name along list 0.
    writeFile(at("base/in.txt"), "input");
    addPath(0, at("base"));
    void *in = RiSesmanFileOpenCallback("in.txt", RI_FILE_READ, 0);
    ASSERT_NE(in, nullptr);
    char bytes[5] = {};
    // Walks through the five bytes of "input": two are read, one is skipped by the null buffer,
    // two are read, and at the end a request for four fails. The seek then counts from the start
    // of the file, so offset 1 gives 'n'.
    EXPECT_EQ(RiSesmanFileRead(in, bytes, 2), 0u);
    EXPECT_EQ(std::string(bytes, 2), "in");
    EXPECT_EQ(RiSesmanFileRead(in, nullptr, 1), 0u); // skips
    EXPECT_EQ(RiSesmanFileRead(in, bytes, 2), 0u);
    EXPECT_EQ(std::string(bytes, 2), "ut");
    EXPECT_EQ(RiSesmanFileRead(in, bytes, 4), 2u); // short read
    EXPECT_EQ(RiSesmanFileSeek(in, 1), 0u);
    EXPECT_EQ(RiSesmanFileRead(in, bytes, 1), 0u);
    EXPECT_EQ(bytes[0], 'n');
    EXPECT_EQ(RiSesmanFileWrite(in, "x", 1), 2u); // opened for reading
    EXPECT_EQ(RiSesmanFileCloseCallback(in), 0u);
    EXPECT_EQ(RiSesmanFileCloseCallback(nullptr), 2u);
    // Opening for reading makes no lock.
    EXPECT_FALSE(exists(at("base/in.txt.LCK")));

    // The name callback gives the name back unchanged.
    const char *found = nullptr;
    EXPECT_EQ(RiSesmanFileNameCallback("name.txt", "x;y", &found, 1), 0u);
    EXPECT_STREQ(found, "name.txt");
    // The place for the result is required; the filter text may be null.
    EXPECT_EQ(RiSesmanFileNameCallback("name.txt", nullptr, nullptr, 0), RI_ERR_BAD_ARG);
}

// Separates what is there from the start, the message numbers and empty lists of capacity 10, from
// what initialise() adds: the dialog texts and the kit folder as first path of list 0.
TEST_F(AppFileTest, StartSetsTheListsAndTheirDialogTexts) {
    const RtSmFilesState &s = smState->files;
    const RtInt32 messages[] = {110, 109, 202, 304, 305};
    for (int n = 0; n < 5; ++n) {
        EXPECT_EQ(s.lists[n].messageId, messages[n]);
        EXPECT_EQ(s.lists[n].capacity, 10);
        EXPECT_EQ(s.lists[n].count, 0);
    }
    EXPECT_EQ(s.textsInitialised, 0);
    ASSERT_EQ(initialise(), 0u);
    EXPECT_EQ(s.textsInitialised, 1);
    // An ASSERT, since the next lines read entry 0.
    ASSERT_GE(s.lists[0].count, 1);
    EXPECT_EQ(text(s.lists[0].paths[0]), kitFolder());
    EXPECT_EQ(s.lists[0].flags[0], 0x10000u);
    // A second initialisation is refused, but the started check still passes afterwards.
    EXPECT_EQ(RiApplicationInitialise(&smState->files), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiApplicationCheckStarted(&smState->files), 0u);
}

TEST_F(AppFileTest, ShaderClassAndTypeOfAPrototype) {
    EXPECT_EQ(RiSesmanShaderGetClass(nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(RiSesmanShaderGetType(nullptr, nullptr), 0u);
    // A non-zero answer means the shader database is not up yet; installing and starting it a
    // second time is avoided if another part of the run has done so.
    if (RiModuleIsInitialised(RI_MODULE_SHADDB, 0) != 0) {
        ASSERT_EQ(RiInstallModule(RiEntryShaderDatabase), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
    }
    // Static, so the header outlives the test: the prototype is committed under this name and is
    // not removed at the end, while the shader is.
    static RtShaderVersionHeader header{RI_SHADER_TAG, RI_SHADER_CLASS_COLOUR, "appfile plain", 0x07040300u};
    RtHistory *versions = RiHistoryCreate();
    ASSERT_EQ(RiHistoryAddElement(versions, (RtParameter *)&header), 0u);
    ASSERT_EQ(RiShaderPrototypeCommit(RiShaderPrototypeCreate(RI_SHADER_CLASS_COLOUR, versions, nullptr, nullptr,
                                                              nullptr)),
              0u);
    RtShaderPrototype *prototype = RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, "appfile plain");
    ASSERT_NE(prototype, nullptr);
    RtShader *shader = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "appfile plain");
    ASSERT_NE(shader, nullptr);
    // 99 shows that the interface class is really written, to 0 for this shader.
    RtNat32 interfaceClass = 99;
    EXPECT_EQ(RiSesmanShaderGetClass(nullptr, shader, &interfaceClass), RI_SHADER_CLASS_COLOUR);
    EXPECT_EQ(interfaceClass, 0u);
    // The class can be taken from the prototype or from a shader made from it; one of the two may
    // be null.
    EXPECT_EQ(RiSesmanShaderGetClass(prototype, nullptr, nullptr), RI_SHADER_CLASS_COLOUR);
    EXPECT_STREQ((const char *)RiSesmanShaderGetType(nullptr, shader), "appfile plain");
    RiShaderDestroy(shader);
}
