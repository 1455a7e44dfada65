// The file size query: by path and by open file (which takes precedence),
// the refusals, and files beyond a 32-bit size (sparse files), which are
// refused with a diagnostic instead of answered with a wrapped size.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "kernel/kernel_fixture.h"
#include "quarn/risysfile.h"
#include "quarn/risysfilesize.h"

namespace {

class FileSizeTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        char pattern[] = "/tmp/quarn-filesize-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        for (const std::string &path : made) unlink(path.c_str());
        rmdir(folder.c_str());
        KernelTest::TearDown();
    }
    // A file of the given size; sizes above a few bytes are sparse.
    std::string makeFile(const char *name, off_t size) {
        std::string path = folder + "/" + name;
        int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        EXPECT_GE(fd, 0) << path;
        if (fd >= 0) {
            EXPECT_EQ(ftruncate(fd, size), 0) << path;
            close(fd);
        }
        made.push_back(path);
        return path;
    }
    std::string folder;
    std::vector<std::string> made;
};

TEST_F(FileSizeTest, SizesByPathAndByOpenFile) {
    struct Case {
        off_t size;
        RtStatus status;
        RtNat32 answer;
    };
    const Case cases[] = {
        {0, 0, 0},
        {123, 0, 123},
        {0xFFFFFFFFll, 0, 0xFFFFFFFFu},            // the largest size that fits
        {0x100000000ll, 0x20000012u, 0},           // 4 GiB: would wrap to 0
        {0x100000000ll + 5, 0x20000012u, 0},       // would wrap to 5
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        std::string name = "f";
        name += std::to_string(n++);
        std::string path = makeFile(name.c_str(), c.size);
        capturedDiagnostics().clear();
        RtNat32 size = 77;
        EXPECT_EQ(RiFileGetSize(path.c_str(), nullptr, &size), c.status);
        EXPECT_EQ(size, c.answer);

        void *file = RiFileOpen(path.c_str(), RI_FILE_READ);
        ASSERT_NE(file, nullptr);
        size = 77;
        // The open file wins over a path that names nothing.
        EXPECT_EQ(RiFileGetSize((folder + "/missing").c_str(), file, &size), c.status);
        EXPECT_EQ(size, c.answer);
        RiFileClose(file);

        if (c.status != 0) {
            ASSERT_EQ(capturedDiagnostics().size(), 2u);
            const CapturedDiagnostic &byPath = capturedDiagnostics()[0];
            EXPECT_EQ(byPath.number, 1870);
            EXPECT_EQ(byPath.status, 0x20000012u);
            EXPECT_EQ(byPath.module, 1u);
            EXPECT_STREQ(byPath.text(0), path.c_str());
            EXPECT_STREQ(byPath.text(1), std::to_string(c.size).c_str());
            EXPECT_STREQ(capturedDiagnostics()[1].text(0), "(open file)");
        } else {
            EXPECT_TRUE(capturedDiagnostics().empty());
        }
    }
}

TEST_F(FileSizeTest, Refusals) {
    std::string missing = folder + "/missing";
    for (const char *path : {(const char *)nullptr, "", missing.c_str()}) {
        RtNat32 size = 77;
        EXPECT_EQ(RiFileGetSize(path, nullptr, &size), 0x20000012u) << (path ? path : "(null)");
        EXPECT_EQ(size, 0u);
    }
    std::string path = makeFile("small", 10);
    EXPECT_EQ(RiFileGetSize(path.c_str(), nullptr, nullptr), 0x20000012u);

    // An open file whose descriptor was closed underneath it.
    void *file = RiFileOpen(path.c_str(), RI_FILE_READ);
    ASSERT_NE(file, nullptr);
    close(fileno(static_cast<FILE *>(file)));
    RtNat32 size = 77;
    EXPECT_EQ(RiFileGetSize(path.c_str(), file, &size), 0x20000012u);
    EXPECT_EQ(size, 0u);
    RiFileClose(file);
    EXPECT_TRUE(capturedDiagnostics().empty() ||
                capturedDiagnostics().back().number != 1870); // no size diagnostic here
}

} // namespace
