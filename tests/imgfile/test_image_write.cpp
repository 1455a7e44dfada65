// Writing an image as a named file through every image-file driver: the
// file appears whole under its name, with ordinary permissions, or not at
// all (a failed write keeps the old file and leaves no temporary behind).
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/ridriver.h"
#include "quarn/ridrvps.h"
#include "quarn/ridrvsmi.h"
#include "quarn/ridrvtif.h"
#include "quarn/riimage.h"

namespace {

// Starts a kernel with the image-file drivers installed and gives each test an empty folder, so
// that counting its files shows whatever a write left behind.
class ImageFileWriteTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        for (RtModuleEntry entry : {RiEntryDriver, RiEntryDriverSmi, RiEntryDriverJpg, RiEntryDriverBmp,
                                  RiEntryDriverTga, RiEntryDriverTif, RiEntryDriverPs})
            ASSERT_EQ(RiInstallModule(entry), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        // The process id keeps test runs side by side out of each other's folder; remove_all
        // clears one left under the same id.
        dir = std::filesystem::temp_directory_path() / ("quarn_imagewrite_" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code form reports a failed removal without throwing, so the base teardown
        // still runs.
        std::filesystem::remove_all(dir, ec);
        KernelTest::TearDown();
    }
    // A noisy 24-bit image, so that every format needs several kilobytes.
    static RtImage *noise(RtNat32 w, RtNat32 h) {
        RtImage *m = RiImageCreate();
        m->width = w;
        m->height = h;
        EXPECT_EQ(RiImageAllocateData(m), 0u);
        RtNat32 v = 12345;
        // A fixed start value makes the noise repeatable. Bits 16 to 23 are taken because the
        // lowest bits of such a generator repeat after short periods.
        for (RtNat32 i = 0; i < m->rowSize * h; ++i) {
            v = v * 1103515245u + 12345u;
            m->data[i] = (RtNat8)(v >> 16);
        }
        return m;
    }
    static std::vector<char> bytes(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    size_t files() const {
        size_t n = 0;
        // Adds 1 for a regular file and 0 for anything else, without entering subfolders.
        for (const auto &e : std::filesystem::directory_iterator(dir)) n += e.is_regular_file();
        return n;
    }
    std::filesystem::path dir;
};

TEST_F(ImageFileWriteTest, EveryDriverWritesWholeFilesOrNone) {
    RtImage *m = noise(96, 64);
    for (const char *name : {"ridrvsmi", "ridrvjpg", "ridrvbmp", "ridrvtga", "ridrvtif", "ridrvps"}) {
        SCOPED_TRACE(name);
        RtDriver *d = RiDriverFindFromName(name);
        ASSERT_NE(d, nullptr);
        const std::string target = (dir / (std::string("picture.") + name)).string();
        ASSERT_EQ(RiImageWriteToFile(d, m, target.c_str()) & RI_FAILED_BIT, 0u);
        const std::vector<char> whole = bytes(target);
        // Must be well above the 2048-byte limit used below, or the second write would not fail.
        EXPECT_GT(whole.size(), 4096u);
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives
        // 0644.
        const mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

        // A file size limit makes the writes fail part way.
        struct rlimit old;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        // By default this signal ends the process; when ignored, the write past the limit returns
        // an error instead.
        void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        // Only the soft limit is lowered, so it can be raised again without privileges.
        small.rlim_cur = 2048;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const RtStatus s = RiImageWriteToFile(d, m, target.c_str());
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, previous);
        EXPECT_TRUE(RI_STATUS_FAILED(s));
        EXPECT_EQ(bytes(target), whole);
        std::filesystem::remove(target);
        // The target is already removed, so a file still counted is a leftover temporary.
        EXPECT_EQ(files(), 0u);
    }
    RiImageDestroy(m);
}

} // namespace
