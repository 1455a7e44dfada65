// The application data kept in the registry: key paths, window placements
// and split histories read back by a second process, partial reads,
// deletion of whole subtrees, long histories, write statuses and passes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quarnfw/rcexregistry.h"
#include "quarnfw/rfhistory.h"
#include "registry/reg_fixture.h"

// Saves window placements and split histories through RcExRegistryAppData, then checks the store
// from two sides: raw registry queries by the helpers, and the handler's own reads. Tests on
// RaRegistry get a fresh store file each, and its teardown expects no key left open. The layout
// tests save in this process and spawn the same program as a reader, so nothing held in memory can
// stand in for what was stored. The child finds the store through the inherited environment and
// leaves a marker file once its checks have passed. The remaining tests cover key paths, failure
// statuses, deletion and the ownership of histories.
extern char **environ;

namespace {

const char *const kRaApp = "Software\\Sunmills\\RaTest";
const char *const kRaGlobal = "Software\\Sunmills\\RaGlobal";
const char *const kRaChildVariable = "QUARN_RA_CHILD";
// The text of the tree raSavePass builds: root 0.5, "L" with the left child 0.3, "l r" for that
// child's two empty sides, and "r" for the root's empty right side. Both the stored value and the
// history read back are compared with it, so it must change together with raSavePass.
const char *const kRaHistoryText = "0.500000 L 0.300000 l r r ";

using RaRegistry = RegTempStore;

// Only the rectangle varies. The other fields are fixed and distinct, so a value read back into
// the wrong field shows up; several tests rely on these numbers, such as maxY 20.
RcWindowPlacement raPlacement(int32_t l, int32_t t, int32_t r, int32_t b) {
    RcWindowPlacement p;
    p.left = l, p.top = t, p.right = r, p.bottom = b;
    p.flags = 2, p.showCmd = 3;
    p.minX = -1, p.minY = -2, p.maxX = 10, p.maxY = 20;
    return p;
}

std::string raText(RcContainerHistory *h) {
    // A failed or missing conversion gives "?", which no real history text equals, so the
    // comparison fails instead of a null pointer being read.
    char *text = nullptr;
    if (RcContainerHistory::GetStringRepresentation(h, &text) != 0 || !text) return "?";
    return text;
}

// A full tree of the depth given (depth 1: one node).
RcContainerHistory *raTree(int depth, double value = 0.25) {
    // Children get value / 2 on the left and 1 - value / 2 on the right: 0.25 gives 0.125 and
    // 0.875. Starting between 0 and 1, every value stays there. A depth of n makes 2^n - 1 nodes,
    // and deleting the root is how the tests free a tree.
    auto *node = new RcContainerHistory(value);
    if (depth > 1) {
        node->SetLeft(raTree(depth - 1, value / 2));
        node->SetRight(raTree(depth - 1, 1 - value / 2));
    }
    return node;
}

// A value's type and, for a number, its value; -1 type when missing.
struct RaValue {
    // Wider than the registry's unsigned 32-bit type, so -1 can never be mistaken for a stored
    // type.
    int64_t type = -1;
    int32_t number = 0;
    std::string text;
};

RaValue raQuery(const std::string &path, const char *name) {
    RaValue out;
    WnHKey key = nullptr;
    if (WnRegOpenKeyEx(WN_HKEY_CURRENT_USER, path.c_str(), 0, WN_KEY_READ, &key) != 0) return out;
    uint32_t type = 0, size = 0;
    // The first query passes no buffer and only learns the type and size; the second fetches the
    // data into a buffer of that size.
    if (WnRegQueryValueEx(key, name, nullptr, &type, nullptr, &size) == 0) {
        std::vector<uint8_t> data(size);
        WnRegQueryValueEx(key, name, nullptr, &type, data.data(), &size);
        out.type = type;
        if (type == WN_REG_DWORD && size == 4) std::memcpy(&out.number, data.data(), 4);
        // Takes all the stored bytes, so a terminating null that was stored stays in the text and
        // expected strings must include it.
        if (type == WN_REG_SZ) out.text.assign((const char *)data.data(), size);
    }
    WnRegCloseKey(key);
    return out;
}

// Sub-key names of a key; {"<none>"} when it cannot be opened.
std::vector<std::string> raSubKeys(const std::string &path) {
    WnHKey key = nullptr;
    if (WnRegOpenKeyEx(WN_HKEY_CURRENT_USER, path.c_str(), 0, WN_KEY_READ, &key) != 0) return {"<none>"};
    std::vector<std::string> names;
    char name[256];
    // The length is both input and output: the call replaces the buffer's capacity with the name's
    // length. It is reset after each name, or a longer name following a short one would no longer
    // fit and would end the loop early.
    uint32_t length = sizeof name;
    for (uint32_t i = 0; WnRegEnumKeyEx(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) == 0; ++i) {
        names.push_back(name);
        length = sizeof name;
    }
    WnRegCloseKey(key);
    return names;
}

// The rows fix the joining rule: the global flag picks the base key, then sub-key, index and name
// follow, each after a backslash. A null part or index -1 is left out, while index 0 counts. An
// empty string is not the same as null: it still adds its backslash, so two empty parts leave
// "App" with two backslashes. A null application name behaves as an empty one.
TEST(RaKeys, KeyPathsFromTheirParts) {
    RcExRegistryAppData data(WN_HKEY_CURRENT_USER, "App", "Glob");
    struct Case {
        const char *subKey;
        int index;
        const char *name;
        int global;
        const char *path;
    } const cases[] = {
        {nullptr, -1, "Main Window", 0, "App\\Main Window"},
        {"Containers", 7, nullptr, 0, "App\\Containers\\7"},
        {"Containers", 7, "Container Window Placement", 0, "App\\Containers\\7\\Container Window Placement"},
        {nullptr, -1, "Gamma", 1, "Glob\\Gamma"},
        {nullptr, 0, nullptr, 0, "App\\0"},
        {"", -1, "", 0, "App\\\\"},
        {nullptr, -1, nullptr, 1, "Glob"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(std::string(data.GetKeyFromInput(c.subKey, c.index, c.name, c.global)), c.path) << c.path;
    EXPECT_EQ(data.GetTopHKey(), WN_HKEY_CURRENT_USER);
    RcExRegistryAppData none(WN_HKEY_CURRENT_USER, nullptr, nullptr);
    EXPECT_STREQ(none.GetAppKeyName(), "");
    EXPECT_EQ(std::string(none.GetKeyFromInput("Containers", 1, nullptr, 0)), "\\Containers\\1");
}

// Writes a save pass of the main window and container 7 (placement and
// history) in the number locale asked for; answers the pass's status.
RtStatus raSavePass(const char *numberLocale) {
    // Copied into a string because a later setlocale call may overwrite the text behind the
    // returned pointer.
    const std::string keep = std::setlocale(LC_NUMERIC, nullptr);
    if (numberLocale) std::setlocale(LC_NUMERIC, numberLocale);
    RcExRegistryAppData data(WN_HKEY_CURRENT_USER, kRaApp, kRaGlobal);
    const RcWindowPlacement placement = raPlacement(100, 50, 400, 350);
    data.SetMainWindowPlacement(&placement);
    data.AddContainerWindowPlacement(&placement, 7);
    auto *history = new RcContainerHistory(0.5);
    history->NewLeftRight(0.3, 1);
    data.AddContainerHistory(history, 7);
    // The write happens while the requested locale is still active, which is what puts number
    // formatting to the test; the old locale comes back only afterwards.
    const RtStatus st = data.WriteValidData();
    std::setlocale(LC_NUMERIC, keep.c_str());
    return st;
}

// Runs this program again with only the reading test selected; answers
// its exit status.
int raRunReader(const char *numberLocale) {
    // The filter must match the name of the reading test exactly, or the child would select
    // nothing.
    std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=RaChild.ReadsWhatTheParentWrote"};
    std::vector<std::string> env;
    // The child runs its one test whole: no sharding or report file of ours.
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, kRaChildVariable, std::strlen(kRaChildVariable)) != 0 &&
            std::strncmp(*e, "GTEST_", 6) != 0)
            env.push_back(*e);
    // The variable is always set, with "C" as the default, because its presence is what tells the
    // child to run instead of skip. Any inherited copy was dropped above, so there is just one.
    env.push_back(std::string(kRaChildVariable) + "=" + (numberLocale ? numberLocale : "C"));
    std::vector<char *> argv, envp;
    // Pointers are collected only once both string vectors are complete; a later push_back could
    // move the strings and leave the pointers dangling. Both arrays must end in a null pointer.
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A child killed by a signal gives 128 plus the signal number, so a crash never looks like
    // success; -1 means it could not be started or waited for.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The reading half, run only as the child of the test below.
TEST(RaChild, ReadsWhatTheParentWrote) {
    // A plain TEST on purpose: the fixture would point the store variable at a new empty folder,
    // while the child has to read the parent's file. In a normal run the variable is unset and the
    // test skips.
    const char *numberLocale = std::getenv(kRaChildVariable);
    if (!numberLocale) GTEST_SKIP() << "run by RaRegistry.FreshProcessReadsTheSavedLayout";
    std::setlocale(LC_NUMERIC, numberLocale);
    const std::string app = kRaApp;
    // The stored form: numbers typed as numbers, the history as text.
    const struct {
        // The rectangle is stored as a position and a size: from 100, 50, 400, 350 come width 400
        // - 100 = 300 and height 350 - 50 = 300.
        const char *name;
        int32_t number;
    } numbers[] = {{"x", 100}, {"y", 50}, {"width", 300}, {"height", 300}, {"minx", -1},
                   {"miny", -2}, {"maxx", 10}, {"maxy", 20}, {"showcmd", 3}};
    for (const std::string &key : {app + "\\Main Window", app + "\\Containers\\7\\Container Window Placement"}) {
        for (const auto &n : numbers) {
            const RaValue v = raQuery(key, n.name);
            EXPECT_EQ(v.type, WN_REG_DWORD) << key << " " << n.name;
            EXPECT_EQ(v.number, n.number) << key << " " << n.name;
        }
        EXPECT_EQ(raQuery(key, "flags").type, -1);   // never stored
    }
    const RaValue split = raQuery(app + "\\Containers\\7", "Container Split");
    EXPECT_EQ(split.type, WN_REG_SZ);
    // The stored string includes its terminating null, which raQuery keeps.
    EXPECT_EQ(split.text, std::string(kRaHistoryText) + '\0');

    // Read back through the handler.
    RcExRegistryAppData data(WN_HKEY_CURRENT_USER, kRaApp, kRaGlobal);
    RcWindowPlacement main;
    ASSERT_EQ(data.GetMainWindowPlacement(&main), 0);
    RcWindowPlacement container;
    ASSERT_EQ(data.GetContainerWindowPlacement(&container, 7), 0);
    // flags is not compared, since it is not stored.
    for (const RcWindowPlacement &p : {main, container}) {
        EXPECT_EQ(p.left, 100);
        EXPECT_EQ(p.top, 50);
        EXPECT_EQ(p.right, 400);
        EXPECT_EQ(p.bottom, 350);
        EXPECT_EQ(p.showCmd, 3);
        EXPECT_EQ(p.minX, -1);
        EXPECT_EQ(p.minY, -2);
        EXPECT_EQ(p.maxX, 10);
        EXPECT_EQ(p.maxY, 20);
    }
    RcContainerHistory *history = data.GetContainerHistory(7);
    ASSERT_NE(history, nullptr);
    // The history has already been parsed under the child's locale; only the text for the
    // comparison is made under "C".
    std::setlocale(LC_NUMERIC, "C");
    // An exit status of 0 is not enough for the parent, because a skipped test gives it too. The
    // marker lies next to the store file, so the parent's teardown removes it with the rest of the
    // folder.
    EXPECT_EQ(raText(history), kRaHistoryText);
    // Tells the parent that the reading ran to its end.
    if (!HasFailure())
        if (FILE *done = std::fopen((std::string(std::getenv("QUARN_REGISTRY_FILE")) + ".read").c_str(), "w"))
            std::fclose(done);
}

TEST_F(RaRegistry, FreshProcessReadsTheSavedLayout) {
    ASSERT_EQ(raSavePass(nullptr), 0);
    // Checked before the child starts: the save pass must have closed every key it opened.
    EXPECT_EQ(WnTestRegistryOpenKeys(), 0);
    EXPECT_EQ(raRunReader(nullptr), 0);
    EXPECT_EQ(access((m_file + ".read").c_str(), F_OK), 0);
}

// Under a number locale with a decimal comma the text keeps the decimal
// point, and a reader in that locale still reads it.
TEST_F(RaRegistry, FreshProcessReadsTheLayoutUnderACommaLocale) {
    const char *comma = nullptr;
    const std::string keep = std::setlocale(LC_NUMERIC, nullptr);
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"})
        if (std::setlocale(LC_NUMERIC, name)) {
            char probe[16];
            std::snprintf(probe, sizeof probe, "%f", 0.5);
            // An accepted locale name does not prove a decimal comma, so 0.5 is printed and
            // searched for one. The name kept is the literal from the list, which stays valid
            // after the locale is restored.
            if (std::strchr(probe, ',')) {
                comma = name;
                break;
            }
        }
    std::setlocale(LC_NUMERIC, keep.c_str());
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma is installed";
    ASSERT_EQ(raSavePass(comma), 0);
    EXPECT_EQ(raRunReader(comma), 0);
    EXPECT_EQ(access((m_file + ".read").c_str(), F_OK), 0);
}

TEST_F(RaRegistry, MissingValueKeepsTheRestAndFails) {
    RcExRegistryAppData data(WN_HKEY_CURRENT_USER, kRaApp, kRaGlobal);
    const RcWindowPlacement written = raPlacement(100, 50, 400, 350);
    ASSERT_EQ(data.WriteWindowData(&written, nullptr, -1, "Main Window"), 0);
    WnHKey key = nullptr;
    ASSERT_EQ(WnRegOpenKeyEx(WN_HKEY_CURRENT_USER, (std::string(kRaApp) + "\\Main Window").c_str(), 0,
                             WN_KEY_SET_VALUE, &key),
              0);
    // miny sits in the middle of the reading order, so the test sees both the values before the
    // gap and those after it.
    ASSERT_EQ(WnRegDeleteValue(key, "miny"), 0);
    WnRegCloseKey(key);

    RcWindowPlacement read;
    // 77 marks fields the read must leave alone. Reading stops at the missing miny, so maxX, maxY
    // and showCmd keep 77 although their values are still stored.
    read.minY = read.maxX = read.maxY = read.showCmd = 77;
    EXPECT_NE(data.ReadWindowData(&read, nullptr, -1, "Main Window"), 0);
    EXPECT_EQ(read.left, 100);
    EXPECT_EQ(read.top, 50);
    EXPECT_EQ(read.right, 400);
    EXPECT_EQ(read.bottom, 350);
    EXPECT_EQ(read.minX, -1);
    EXPECT_EQ(read.minY, 77);
    EXPECT_EQ(read.maxX, 77);
    EXPECT_EQ(read.maxY, 77);
    EXPECT_EQ(read.showCmd, 77);
    // A key that does not exist gives this particular status.
    EXPECT_EQ(data.ReadWindowData(&read, nullptr, -1, "No Window"), 0x40000002);
}

TEST_F(RaRegistry, WrongTypesReadAsNothing) {
    RcExRegistryAppData data(WN_HKEY_CURRENT_USER, kRaApp, kRaGlobal);
    const RcWindowPlacement written = raPlacement(1, 2, 3, 4);
    ASSERT_EQ(data.WriteWindowData(&written, "Containers", 3, "Container Window Placement"), 0);
    WnHKey key = nullptr;
    ASSERT_EQ(WnRegOpenKeyEx(WN_HKEY_CURRENT_USER, (std::string(kRaApp) + "\\Containers\\3").c_str(), 0,
                             WN_KEY_SET_VALUE, &key),
              0);
    const uint8_t number[4] = {5, 0, 0, 0};
    ASSERT_EQ(WnRegSetValueEx(key, "Container Split", 0, WN_REG_DWORD, number, 4), 0);
    WnHKey placementKey = nullptr;
    ASSERT_EQ(WnRegOpenKeyEx(key, "Container Window Placement", 0, WN_KEY_SET_VALUE, &placementKey), 0);
    // showcmd is the last value read, so all the others are already filled in when its type is
    // found wrong. The text "3" is not converted: showCmd stays 0. The size 2 counts the
    // terminating null.
    ASSERT_EQ(WnRegSetValueEx(placementKey, "showcmd", 0, WN_REG_SZ, (const uint8_t *)"3", 2), 0);
    WnRegCloseKey(placementKey);
    WnRegCloseKey(key);
    EXPECT_EQ(data.ReadContainerHistory("Containers", 3, "Container Split"), nullptr);
    RcWindowPlacement read;
    EXPECT_NE(data.ReadWindowData(&read, "Containers", 3, "Container Window Placement"), 0);
    EXPECT_EQ(read.maxY, 20);   // everything before the text was stored
    EXPECT_EQ(read.showCmd, 0);
}

TEST_F(RaRegistry, DeletingContainersRemovesTheSubtree) {
    RcExRegistryAppData data(WN_HKEY_CURRENT_USER, kRaApp, kRaGlobal);
    const RcWindowPlacement placement = raPlacement(0, 0, 10, 10);
    data.SetMainWindowPlacement(&placement);
    for (uint32_t id : {3u, 7u, 12u}) {
        data.AddContainerWindowPlacement(&placement, id);
        data.AddContainerHistory(raTree(2), id);
    }
    ASSERT_EQ(data.WriteValidData(), 0);
    const std::string app = kRaApp;
    // Sub-keys come back in text order, not by number, so "12" precedes "3".
    ASSERT_EQ(raSubKeys(app + "\\Containers"), (std::vector<std::string>{"12", "3", "7"}));
    // Argument 1 removes the containers with everything below them and leaves the main window's
    // key in place.
    EXPECT_EQ(data.DeleteDataKey(1), 0);
    EXPECT_EQ(raSubKeys(app), std::vector<std::string>{"Main Window"});
    EXPECT_EQ(raSubKeys(app + "\\Containers"), std::vector<std::string>{"<none>"});
    EXPECT_EQ(data.DeleteData("Containers", -1, nullptr), 0);   // missing: no error
    // The recursive delete is stricter than DeleteData: it refuses an empty or null path and
    // reports a missing key instead of passing over it.
    EXPECT_EQ(data.RegDeleteKeyRecursive(WN_HKEY_CURRENT_USER, ""), WN_ERROR_BADKEY);
    EXPECT_EQ(data.RegDeleteKeyRecursive(WN_HKEY_CURRENT_USER, nullptr), WN_ERROR_BADKEY);
    EXPECT_EQ(data.RegDeleteKeyRecursive(WN_HKEY_CURRENT_USER, "Software\\Nothing"), WN_ERROR_FILE_NOT_FOUND);
}

// Histories whose text passes 512 and 2048 bytes are written whole and
// read back whole.
TEST_F(RaRegistry, LongHistoriesRoundTrip) {
    RcExRegistryAppData data(WN_HKEY_CURRENT_USER, kRaApp, kRaGlobal);
    for (int depth : {6, 9}) {
        RcContainerHistory *tree = raTree(depth);
        const std::string text = raText(tree);
        // Going by kRaHistoryText, a node takes 13 bytes: nine for its number and two for each
        // side. Depth 6 has 63 nodes, about 819 bytes; depth 9 has 511, about 6643. A depth of 5
        // would give only 403 and miss the first limit.
        ASSERT_GT(text.size(), depth == 6 ? 512u : 2048u);
        ASSERT_EQ(data.WriteContainerHistory(tree, "Containers", depth, "Container Split"), 0);
        RcContainerHistory *back = data.ReadContainerHistory("Containers", depth, "Container Split");
        ASSERT_NE(back, nullptr) << depth;
        EXPECT_EQ(raText(back), text);
        // The tree read back belongs to the caller, and writing does not take over the one passed
        // in, so both are deleted here.
        delete back;
        delete tree;
    }
    EXPECT_EQ(data.WriteContainerHistory(nullptr, "Containers", 1, "Container Split"), 0x40000002);
    EXPECT_EQ(data.ReadContainerHistory("Containers", 1, "Container Split"), nullptr);
}

TEST_F(RaRegistry, WindowWriteReportsAnyFailedValue) {
    RcExRegistryAppData data(WN_HKEY_CURRENT_USER, kRaApp, kRaGlobal);
    const RcWindowPlacement placement = raPlacement(1, 2, 3, 4);
    // Covers the first value, a late one and the last, so a failure must be remembered even when
    // later writes succeed.
    for (const char *failing : {"x", "maxy", "showcmd"}) {
        WnTestSetRegistryWriteFailure(failing);
        EXPECT_NE(data.WriteWindowData(&placement, nullptr, -1, "Main Window"), 0) << failing;
    }
    WnTestSetRegistryWriteFailure(nullptr);
    EXPECT_EQ(data.WriteWindowData(&placement, nullptr, -1, "Main Window"), 0);
    EXPECT_EQ(data.WriteWindowData(&placement, "", -1, "Main Window"), 0x40000002);   // empty key part
}

TEST_F(RaRegistry, WritePassesCloseTheirKeys) {
    RcExRegistryAppData data(WN_HKEY_CURRENT_USER, kRaApp, kRaGlobal);
    ASSERT_EQ(data.BeginWriteData(0), 0);
    // Begins a second pass without ending the first. The handler holds one pass key at a time, so
    // the count below is 1 and not 2.
    ASSERT_EQ(data.BeginWriteData(1), 0);
    EXPECT_EQ(WnTestRegistryOpenKeys(), 1);   // the first pass's key was closed
    EXPECT_EQ(data.EndWriteData(1), 0);
    EXPECT_EQ(WnTestRegistryOpenKeys(), 0);
    EXPECT_EQ(raSubKeys(kRaApp), std::vector<std::string>{});
    EXPECT_EQ(raSubKeys(kRaGlobal), std::vector<std::string>{});

    // The doubled backslash makes an empty key part, which is refused. Ending a pass whose start
    // failed is still no error.
    RcExRegistryAppData bad(WN_HKEY_CURRENT_USER, "Bad\\\\Key", "");
    EXPECT_EQ(bad.BeginWriteData(0), 0x40000002);
    EXPECT_EQ(bad.EndWriteData(0), 0);
}

TEST_F(RaRegistry, GenericDataOnlyMakesTheGlobalKey) {
    RcExRegistryAppData data(WN_HKEY_CURRENT_USER, kRaApp, kRaGlobal);
    data.GlobalValue().type = RI_TYPE_INT32;
    data.GlobalValue().u.i32 = 5;
    data.SetGlobalDataValid(0, 1);
    // The write reports failure, yet the global key exists afterwards without sub-keys and without
    // a "Gamma" value.
    EXPECT_EQ(data.WriteValidGlobalData(), 0x40000002);
    EXPECT_EQ(raSubKeys(kRaGlobal), std::vector<std::string>{});
    EXPECT_EQ(raQuery(kRaGlobal, "Gamma").type, -1);
    RtData value{};
    EXPECT_EQ(data.ReadGenericData(&value, nullptr, -1, "Gamma", 1), 2);
    EXPECT_EQ(data.DeleteGlobalDataKey(0), 0);
}

TEST_F(RaRegistry, ValuesOfOtherTypesAreRefused) {
    RcExRegistryAppData data(WN_HKEY_CURRENT_USER, kRaApp, kRaGlobal);
    // The last argument 1 creates the key and opens it for writing; with 0, as at the end of this
    // test, a missing key gives null.
    WnHKey key = data.CreateAndOpenKey(WN_HKEY_CURRENT_USER, kRaApp, 1);
    ASSERT_NE(key, nullptr);
    RtData value{};
    value.type = RI_TYPE_DOUBLE;
    value.u.d = 1.5;
    EXPECT_EQ(data.SetValue(key, "d", &value), 2);
    value.type = RI_TYPE_STRING;
    value.u.str = nullptr;
    EXPECT_EQ(data.SetValue(key, "s", &value), 2);
    EXPECT_EQ(data.SetValue(key, "s", nullptr), 2);
    EXPECT_EQ(data.GetValue(key, "s", &value), 2);   // a write key does not read
    // Closed by hand, since the fixture's teardown expects no open key.
    EXPECT_EQ(data.CloseKey(key), 0);
    EXPECT_EQ(data.CreateAndOpenKey(WN_HKEY_CURRENT_USER, "Software\\Missing", 0), nullptr);
}

TEST_F(RaRegistry, DamagedStoreReadsAsNothing) {
    FILE *f = std::fopen(m_file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Writes the store file directly, bypassing the registry calls, with a last record that cannot
    // be read. The handler then answers as it does for a missing key, with the same status and a
    // null history.
    std::fputs("QuarnRegistry 1\nK HKEY_CURRENT_USER\\Software\nV x 4 zz\n", f);
    std::fclose(f);
    RcExRegistryAppData data(WN_HKEY_CURRENT_USER, kRaApp, kRaGlobal);
    RcWindowPlacement read;
    EXPECT_EQ(data.ReadWindowData(&read, nullptr, -1, "Main Window"), 0x40000002);
    EXPECT_EQ(data.GetContainerHistory(7), nullptr);
}

// Each chunk frees only its own history: a copy owns a copy of an owned
// one and shares one it does not own.
TEST(RaChunk, CopiesOwnTheirHistories) {
    RcAppDataContainerDataChunk empty;
    EXPECT_EQ(empty.containerId, 0u);
    EXPECT_FALSE(empty.IsHistoryValid());
    EXPECT_FALSE(empty.IsWinPlacementValid());
    EXPECT_EQ(empty.placement.right, 0);

    RcAppDataContainerDataChunk owner;
    owner.containerId = 7;
    owner.history = raTree(3);
    owner.SetHistoryValid();
    owner.placement = raPlacement(1, 2, 3, 4);
    owner.SetWinPlacementValid();
    {
        RcAppDataContainerDataChunk copy(owner);
        RcAppDataContainerDataChunk assigned;
        assigned = owner;
        for (const RcAppDataContainerDataChunk *c : {&copy, &assigned}) {
            EXPECT_EQ(c->containerId, 7u);
            EXPECT_TRUE(c->IsHistoryValid());
            EXPECT_TRUE(c->IsWinPlacementValid());
            EXPECT_EQ(c->placement.bottom, 4);
            ASSERT_NE(c->history, nullptr);
            // Different pointers with equal text show a deep copy, for both construction and
            // assignment.
            EXPECT_NE(c->history, owner.history);
            EXPECT_EQ(raText(c->history), raText(owner.history));
        }
    }
    // The copies are gone by now, and the owner's tree must have outlived them. Deleting an owned
    // history also clears the pointer.
    owner.DeleteHistory();
    EXPECT_EQ(owner.history, nullptr);

    RcContainerHistory *shared = raTree(1);
    RcAppDataContainerDataChunk borrower;
    borrower.history = shared;   // bit 0 clear: not owned
    {
        RcAppDataContainerDataChunk copy(borrower);
        EXPECT_EQ(copy.history, shared);
    }
    borrower.DeleteHistory();
    // Deleting does nothing to a history that is not owned, not even to the pointer. Had the copy
    // or the borrower freed it, the delete below would free it twice.
    EXPECT_EQ(borrower.history, shared);
    delete shared;
}

}   // namespace
