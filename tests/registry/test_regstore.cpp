// The registry store of the window layer: typed values, buffers too small,
// enumeration, deletion, access rights, bad key names, damaged files and
// the atomic write of the file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "quarnwin.h"
#include "registry/reg_fixture.h"

namespace {

// Runs the registry calls against a file on disk and checks their status codes, the values they
// hand back and what a fresh open finds afterwards. A test gets its handle from rsCreate or an
// open call, works through it and closes it; checks on the file come after a close or a delete,
// the two calls that report a failed write. The added writer puts raw text at m_file, so the next
// call meets a file the store did not write. The two tests that redirect QUARN_REGISTRY_FILE point
// it back at m_file before they end.
class RsStore : public RegTempStore {
protected:
    // The "wb" mode empties an existing file first, so a short text leaves no tail of a longer
    // one. A failed open ends only this helper: ASSERT_NE returns from the function it stands in,
    // and the calling test goes on.
    void rsWriteFile(const std::string &text) const {
        FILE *f = std::fopen(m_file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
};

// Failure is reported with EXPECT_EQ because the ASSERT forms need a function that returns void.
// The caller then gets whatever key holds, which is null unless the call filled it in.
WnHKey rsCreate(const char *path, uint32_t access = WN_KEY_ALL_ACCESS) {
    WnHKey key = nullptr;
    EXPECT_EQ(WnRegCreateKeyEx(WN_HKEY_CURRENT_USER, path, 0, "", 0, access, nullptr, &key, nullptr), 0) << path;
    return key;
}

TEST_F(RsStore, TypedValuesAndCallerBuffers) {
    WnHKey key = rsCreate("Software\\Rs\\Values");
    ASSERT_NE(key, nullptr);
    const uint8_t number[4] = {0x64, 0, 0, 0};
    ASSERT_EQ(WnRegSetValueEx(key, "n", 0, WN_REG_DWORD, number, 4), 0);
    // The length counts the closing zero: five letters and one byte make 6, the size expected
    // below. Storing that byte is what lets the text be compared as a C string after it is read
    // back.
    ASSERT_EQ(WnRegSetValueEx(key, "t", 0, WN_REG_SZ, (const uint8_t *)"hello", 6), 0);
    EXPECT_EQ(WnRegSetValueEx(key, "bad", 0, WN_REG_DWORD, number, 3), WN_ERROR_INVALID_PARAMETER);

    uint32_t type = 0, size = 0;
    EXPECT_EQ(WnRegQueryValueEx(key, "T", nullptr, &type, nullptr, &size), 0);   // names ignore case
    EXPECT_EQ(type, (uint32_t)WN_REG_SZ);
    EXPECT_EQ(size, 6u);
    char small[3];
    // The size goes in as the room in the buffer and comes back as the length of the value, so it
    // is set again before a buffer is passed. Here 3 goes in and 6 comes out.
    size = sizeof small;
    EXPECT_EQ(WnRegQueryValueEx(key, "t", nullptr, &type, (uint8_t *)small, &size), WN_ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);   // what it takes
    char text[16];
    size = sizeof text;
    EXPECT_EQ(WnRegQueryValueEx(key, "t", nullptr, &type, (uint8_t *)text, &size), 0);
    EXPECT_STREQ(text, "hello");
    EXPECT_EQ(WnRegQueryValueEx(key, "missing", nullptr, &type, nullptr, &size), WN_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(WnRegDeleteValue(key, "t"), 0);
    EXPECT_EQ(WnRegQueryValueEx(key, "t", nullptr, &type, nullptr, &size), WN_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(WnRegCloseKey(key), 0);
    EXPECT_EQ(WnRegCloseKey(key), WN_ERROR_INVALID_HANDLE);   // closed already

    // After the close the file holds the number with its type.
    WnHKey read = nullptr;
    ASSERT_EQ(WnRegOpenKeyEx(WN_HKEY_CURRENT_USER, "software\\rs\\values", 0, WN_KEY_READ, &read), 0);
    uint32_t n = 0;
    size = 4;
    EXPECT_EQ(WnRegQueryValueEx(read, "n", nullptr, &type, (uint8_t *)&n, &size), 0);
    EXPECT_EQ(type, (uint32_t)WN_REG_DWORD);
    // The stored bytes 64 00 00 00 are read as a little-endian number: 0x64 is 6 * 16 + 4 = 100.
    EXPECT_EQ(n, 100u);
    WnRegCloseKey(read);
}

TEST_F(RsStore, AccessRightsAreHeld) {
    WnHKey write = rsCreate("Rs\\Access", WN_KEY_WRITE);
    const uint8_t one[4] = {1, 0, 0, 0};
    ASSERT_EQ(WnRegSetValueEx(write, "v", 0, WN_REG_DWORD, one, 4), 0);
    uint32_t size = 0;
    // The value exists, since the set above succeeded, so the refusal comes from the rights this
    // handle was opened with.
    EXPECT_EQ(WnRegQueryValueEx(write, "v", nullptr, nullptr, nullptr, &size), WN_ERROR_ACCESS_DENIED);
    WnHKey read = nullptr;
    ASSERT_EQ(WnRegOpenKeyEx(WN_HKEY_CURRENT_USER, "Rs\\Access", 0, WN_KEY_READ, &read), 0);
    EXPECT_EQ(WnRegSetValueEx(read, "v", 0, WN_REG_DWORD, one, 4), WN_ERROR_ACCESS_DENIED);
    WnHKey child = nullptr;
    // Write access is asked for the new key, but the right that decides is that of the parent
    // handle, which was opened for reading.
    EXPECT_EQ(WnRegCreateKeyEx(read, "New", 0, "", 0, WN_KEY_WRITE, nullptr, &child, nullptr), WN_ERROR_ACCESS_DENIED);
    WnRegCloseKey(read);
    WnRegCloseKey(write);
}

TEST_F(RsStore, BadKeyNamesAreRefused) {
    const std::string longName(256, 'k');
    // With the C++ escapes resolved, the first four paths have an empty part between, before or
    // after separators, and the last is a single part of 256 characters. Its pointer stays good
    // because longName outlives the table.
    const char *const cases[] = {"a\\\\b", "\\a", "a\\", "\\", longName.c_str()};
    for (const char *path : cases) {
        WnHKey key = nullptr;
        EXPECT_EQ(WnRegCreateKeyEx(WN_HKEY_CURRENT_USER, path, 0, "", 0, WN_KEY_WRITE, nullptr, &key, nullptr),
                  WN_ERROR_BADKEY)
            << path;
        EXPECT_EQ(key, nullptr);
        EXPECT_EQ(WnRegOpenKeyEx(WN_HKEY_CURRENT_USER, path, 0, WN_KEY_READ, &key), WN_ERROR_BADKEY) << path;
    }
    EXPECT_EQ(WnRegDeleteKey(WN_HKEY_CURRENT_USER, ""), WN_ERROR_BADKEY);
    // Handle and result pointer are both bad here, and the answer names the parameter, so the null
    // pointer is reported ahead of the handle. The call after it leaves only the handle wrong.
    EXPECT_EQ(WnRegOpenKeyEx((WnHKey)(uintptr_t)0x1234, "a", 0, WN_KEY_READ, nullptr), WN_ERROR_INVALID_PARAMETER);
    WnHKey key = nullptr;
    EXPECT_EQ(WnRegOpenKeyEx((WnHKey)(uintptr_t)0x1234, "a", 0, WN_KEY_READ, &key), WN_ERROR_INVALID_HANDLE);
}

TEST_F(RsStore, EnumerationAndDeletion) {
    WnHKey top = rsCreate("Rs\\Tree");
    // The path "c\\deep" creates c on the way to deep. The list below therefore holds c, but not
    // deep, which is no direct child of the tree key.
    for (const char *name : {"b", "A", "c\\deep"}) WnRegCloseKey(rsCreate((std::string("Rs\\Tree\\") + name).c_str()));
    std::vector<std::string> names;
    for (uint32_t i = 0;; ++i) {
        char name[8];
        // The call overwrites the length with that of the name, without the closing zero, so the
        // full room is given again on each pass.
        uint32_t length = sizeof name;
        const int32_t e = WnRegEnumKeyEx(top, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (e == WN_ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(e, 0);
        EXPECT_EQ(length, std::strlen(name));
        names.push_back(name);
    }
    // Created as b, A, c and listed as A, b, c: the order goes by name, not by creation.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "c"}));
    char tiny[1];
    uint32_t length = sizeof tiny;
    EXPECT_EQ(WnRegEnumKeyEx(top, 0, tiny, &length, nullptr, nullptr, nullptr, nullptr), WN_ERROR_MORE_DATA);

    EXPECT_EQ(WnRegDeleteKey(top, "c"), WN_ERROR_ACCESS_DENIED);   // it has a sub-key
    WnHKey deep = nullptr;
    // Opened before the deletion, so that a handle to a key that is gone is left for the two
    // KEY_DELETED checks.
    ASSERT_EQ(WnRegOpenKeyEx(top, "c\\deep", 0, WN_KEY_READ, &deep), 0);
    EXPECT_EQ(WnRegDeleteKey(top, "c\\deep"), 0);
    EXPECT_EQ(WnRegDeleteKey(top, "c"), 0);
    EXPECT_EQ(WnRegDeleteKey(top, "c"), WN_ERROR_FILE_NOT_FOUND);
    uint32_t size = 0;
    EXPECT_EQ(WnRegQueryValueEx(deep, "x", nullptr, nullptr, nullptr, &size), WN_ERROR_KEY_DELETED);
    WnHKey under = nullptr;
    // This handle has read access only, so the deleted key is reported ahead of the missing right.
    EXPECT_EQ(WnRegCreateKeyEx(deep, "under", 0, "", 0, WN_KEY_WRITE, nullptr, &under, nullptr), WN_ERROR_KEY_DELETED);
    WnRegCloseKey(deep);
    WnRegCloseKey(top);
}

// Whatever the file holds, it reads as an empty registry and the next
// write replaces it.
TEST_F(RsStore, DamagedFilesReadAsEmpty) {
    // The number after E counts the K and V lines: one of each gives 2. The damaged texts keep
    // this count right unless the count itself, or a missing E line, is the damage under test.
    const std::string good = "QuarnRegistry 1\nK HKEY_CURRENT_USER\\Rs\nV v 4 01000000\nE 2\n";
    const char *const damaged[] = {
        "",
        "\177ELF\002\001\001",
        "QuarnRegistry 2\nK HKEY_CURRENT_USER\\Rs\nE 1\n",
        "QuarnRegistry 1\nK HKEY_CURRENT_USER\\Rs\nV v 4 01000000\n",      // cut short
        "QuarnRegistry 1\nK HKEY_CURRENT_USER\\Rs\nV v 4 010000\nE 2\n",   // a number of 3 bytes
        "QuarnRegistry 1\nK HKEY_CURRENT_USER\\Rs\nV v 4 0100000g\nE 2\n",
        "QuarnRegistry 1\nK HKEY_CURRENT_USER\\Rs\nV v 4 01000000\nE 3\n",
        "QuarnRegistry 1\nK HKEY_NOWHERE\\Rs\nE 1\n",
        "QuarnRegistry 1\nK HKEY_CURRENT_USER\\\\Rs\nE 1\n",
        "QuarnRegistry 1\nV v 4 01000000\nE 1\n",
        "QuarnRegistry 1\nK HKEY_CURRENT_USER\\R%4\nE 1\n",
    };
    // The good form is read, so a refusal below is the damage's doing.
    rsWriteFile(good);
    WnHKey key = nullptr;
    ASSERT_EQ(WnRegOpenKeyEx(WN_HKEY_CURRENT_USER, "Rs", 0, WN_KEY_READ, &key), 0);
    WnRegCloseKey(key);
    for (const char *text : damaged) {
        rsWriteFile(text);
        // Cleared on each pass, so that the close below acts only on a handle opened in this pass.
        key = nullptr;
        EXPECT_EQ(WnRegOpenKeyEx(WN_HKEY_CURRENT_USER, "Rs", 0, WN_KEY_READ, &key), WN_ERROR_FILE_NOT_FOUND) << text;
        if (key) WnRegCloseKey(key);
    }
    // The last damaged text is still in the file here. Creating and closing a key has to replace
    // it, which the open below confirms.
    WnRegCloseKey(rsCreate("Rs\\Again"));
    key = nullptr;
    EXPECT_EQ(WnRegOpenKeyEx(WN_HKEY_CURRENT_USER, "Rs\\Again", 0, WN_KEY_READ, &key), 0);
    WnRegCloseKey(key);
}

TEST_F(RsStore, WritesLeaveOnlyTheFile) {
    for (int i = 0; i < 5; ++i) {
        WnHKey key = rsCreate(("Rs\\Atomic\\" + std::to_string(i)).c_str());
        const uint8_t v[4] = {(uint8_t)i, 0, 0, 0};
        EXPECT_EQ(WnRegSetValueEx(key, "i", 0, WN_REG_DWORD, v, 4), 0);
        WnRegCloseKey(key);
    }
    EXPECT_EQ(WnRegDeleteKey(WN_HKEY_CURRENT_USER, "Rs\\Atomic\\4"), 0);
    // A temporary file left behind by one of the writes would show up as a second name in the
    // folder.
    EXPECT_EQ(folder(), std::vector<std::string>{"registry"});
}

// A file that cannot be written (its folder is a plain file) answers so;
// the registry itself keeps working in memory.
TEST_F(RsStore, UnwritableFileAnswersCantWrite) {
    rsWriteFile("");
    setenv("QUARN_REGISTRY_FILE", (m_file + "/registry").c_str(), 1);
    WnHKey key = nullptr;
    EXPECT_EQ(
        WnRegCreateKeyEx(WN_HKEY_CURRENT_USER, "Rs\\Lost", 0, "", 0, WN_KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
    EXPECT_EQ(WnRegCloseKey(key), WN_ERROR_CANTWRITE);
    // Answering that the file can't be written, rather than that the key is missing, shows that
    // the key was still found in memory.
    EXPECT_EQ(WnRegDeleteKey(WN_HKEY_CURRENT_USER, "Rs\\Lost"), WN_ERROR_CANTWRITE);
    // Back on a writable file, the changes that could not be written are
    // dropped, not written to the file chosen now.
    setenv("QUARN_REGISTRY_FILE", m_file.c_str(), 1);
    EXPECT_EQ(WnRegDeleteKey(WN_HKEY_CURRENT_USER, "Rs\\Lost"), WN_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(folder(), std::vector<std::string>{"registry"});
}

// Threads writing keys of their own at once lose nothing.
TEST_F(RsStore, ThreadsShareTheStore) {
    constexpr int kRsThreads = 4, kRsValues = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kRsThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kRsValues; ++i) {
                WnHKey key = nullptr;
                const std::string path = "Rs\\Threads\\t" + std::to_string(t);
                if (WnRegCreateKeyEx(WN_HKEY_CURRENT_USER, path.c_str(), 0, "", 0, WN_KEY_WRITE, nullptr, &key,
                                     nullptr) != 0)
                    return;
                // The factor 1000 exceeds the 40 values of a thread, so no number occurs twice:
                // thread 3 ends at 3039. A value stored under another thread's key would be
                // noticed.
                const uint32_t v = (uint32_t)(t * 1000 + i);
                WnRegSetValueEx(key, ("v" + std::to_string(i)).c_str(), 0, WN_REG_DWORD, (const uint8_t *)&v, 4);
                WnRegCloseKey(key);
            }
        });
    for (std::thread &t : threads) t.join();
    for (int t = 0; t < kRsThreads; ++t) {
        WnHKey key = nullptr;
        ASSERT_EQ(WnRegOpenKeyEx(WN_HKEY_CURRENT_USER, ("Rs\\Threads\\t" + std::to_string(t)).c_str(), 0,
                                 WN_KEY_READ, &key),
                  0);
        for (int i = 0; i < kRsValues; ++i) {
            uint32_t v = 0, size = 4;
            EXPECT_EQ(WnRegQueryValueEx(key, ("v" + std::to_string(i)).c_str(), nullptr, nullptr, (uint8_t *)&v, &size),
                      0);
            EXPECT_EQ(v, (uint32_t)(t * 1000 + i));
        }
        WnRegCloseKey(key);
    }
    EXPECT_EQ(folder(), std::vector<std::string>{"registry"});
}

TEST_F(RsStore, ChosenFileFollowsTheEnvironment) {
    char path[4096];
    ASSERT_TRUE(WnTestRegistryFile(path, sizeof path));
    EXPECT_EQ(path, m_file);
    unsetenv("QUARN_REGISTRY_FILE");
    const char *xdg = getenv("XDG_CONFIG_HOME");
    // Copied because a later setenv may invalidate the text that getenv points to. After that, xdg
    // serves only to tell a variable that was set from one that was not.
    const std::string keep = xdg ? xdg : "";
    setenv("XDG_CONFIG_HOME", "/tmp/rs-config", 1);
    ASSERT_TRUE(WnTestRegistryFile(path, sizeof path));
    EXPECT_STREQ(path, "/tmp/rs-config/Sunmills/registry");
    if (xdg) setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    setenv("QUARN_REGISTRY_FILE", m_file.c_str(), 1);
}

}   // namespace
