// A running kernel with the driver module and the ".smi" and JPEG file
// drivers started, a scratch folder, and helpers to make images, write them
// through a driver, read files back and run outside tools.
#ifndef QUARN_TESTS_IMGFILE_SMI_JPEG_FIXTURE_H
#define QUARN_TESTS_IMGFILE_SMI_JPEG_FIXTURE_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/ridriver.h"
#include "quarn/ridrvsmi.h"
#include "quarn/riimage.h"

class SmiJpegTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryDriver), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryDriverSmi), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryDriverJpg), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        smi = RiDriverFindFromName("ridrvsmi");
        jpg = RiDriverFindFromName("ridrvjpg");
        ASSERT_NE(smi, nullptr);
        ASSERT_NE(jpg, nullptr);
        const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::filesystem::temp_directory_path() /
              (std::string("quarn_smijpg_") + t->test_suite_name() + "_" + t->name() + "_" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        setFlag(RI_CONTROL_DRIVER_CLEAR, false);
        setFlag(RI_CONTROL_DRIVER_SET_AT_ORIGIN, false);
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        KernelTest::TearDown();
    }

    std::string path(const std::string &name) const { return (dir / name).string(); }

    static void setFlag(RtControlId id, bool on) {
        RtData v = makeNat32(on ? 1 : 0, RI_TYPE_BOOLEAN);
        ASSERT_EQ(RiControlSet(id, &v), 0u);
    }
    static void setTitle(const char *title) {
        RtData v = makeString(title);
        ASSERT_EQ(RiControlSet(RI_CONTROL_DRIVER_TITLE, &v), 0u);
    }
    static void setFile(RtDriver *d, FILE *f) {
        RtData v = makePointer(f);
        ASSERT_EQ(RiDriverSetControl(d, RI_CONTROL_DRIVER_FILE, &v), 0u);
    }

    // A 24-bit image; each pixel from the generator (x, y) -> 0xRRGGBB.
    template <class F> static RtImage *makeImage(RtNat32 w, RtNat32 h, F colour) {
        RtImage *m = RiImageCreate();
        EXPECT_NE(m, nullptr);
        m->width = w;
        m->height = h;
        EXPECT_EQ(RiImageAllocateData(m), 0u);
        for (RtNat32 y = 0; y < h; ++y)
            for (RtNat32 x = 0; x < w; ++x) {
                RtNat32 c = colour(x, y);
                RtNat8 *p = m->data + (size_t)y * m->rowSize + (size_t)x * 3;
                p[0] = (RtNat8)(c >> 16);
                p[1] = (RtNat8)(c >> 8);
                p[2] = (RtNat8)c;
            }
        return m;
    }

    // Draws the whole image through the driver into the open file: display,
    // image begin, every row, image end; the statuses ORed.
    static RtStatus drawInto(RtDriver *d, RtImage *m, FILE *f) {
        setFile(d, f);
        RtStatus s = RiDriverDisplayBegin(d);
        s |= RiDriverImageBegin(d, 0, (RtInt32)m->width - 1, 0, (RtInt32)m->height - 1);
        for (RtNat32 y = 0; y < m->height; ++y) s |= RiDriverScanRGBNat8(d, (RtInt32)y, m->data + (size_t)y * m->rowSize);
        s |= RiDriverImageEnd(d);
        s |= RiDriverDisplayEnd(d);
        return s;
    }

    // Writes the image as the named file through the driver; its bytes.
    std::vector<RtNat8> writeBytes(RtDriver *d, RtImage *m, const std::string &name, RtStatus *status = nullptr) {
        FILE *f = fopen(path(name).c_str(), "wb");
        EXPECT_NE(f, nullptr);
        RtStatus s = drawInto(d, m, f);
        fclose(f);
        if (status) *status = s;
        return fileBytes(path(name));
    }

    static std::vector<RtNat8> fileBytes(const std::string &p) {
        std::ifstream in(p, std::ios::binary);
        return std::vector<RtNat8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static void putBytes(const std::string &p, const std::vector<RtNat8> &bytes) {
        std::ofstream out(p, std::ios::binary);
        out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
    }

    // Reads the file through the kernel's image reading (the driver chosen
    // by the name's suffix); null when it cannot be read.
    static RtImage *readFile(const std::string &p) {
        FILE *f = fopen(p.c_str(), "rb");
        if (!f) return nullptr;
        RtImage *m = RiImageReadFromFile(f, p.c_str());
        fclose(f);
        return m;
    }

    static bool samePixels(const RtImage *a, const RtImage *b) {
        if (!a || !b || a->width != b->width || a->height != b->height) return false;
        for (RtNat32 y = 0; y < a->height; ++y)
            if (memcmp(a->data + (size_t)y * a->rowSize, b->data + (size_t)y * b->rowSize, (size_t)a->width * 3))
                return false;
        return true;
    }

    // Whether an outside program can be run.
    static bool haveTool(const char *tool) {
        std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
        return std::system(probe.c_str()) == 0;
    }
    // Runs a shell command; its exit status (0 on success).
    static int run(const std::string &command) { return std::system(command.c_str()); }
    static std::string textOf(const std::string &p) {
        std::ifstream in(p);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    RtDriver *smi = nullptr;
    RtDriver *jpg = nullptr;
    std::filesystem::path dir;
};

#endif
