// Makes the checkered textures of the kit, written through the library's
// own TIFF driver: "textures/patterns/bluegreychecks.tif",
// "bluewhitechecks.tif" and "blackgreychecks.tif", the walls and floor of
// the material thumbnail scene. Each is 64 x 64 pixels of 16-pixel squares
// of two colours, uncompressed.
// Usage: quarn_texgen <kit folder>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "quarn/ridriver.h"
#include "quarn/ridrvtif.h"
#include "quarn/risystem.h"

namespace {

constexpr int SIZE = 64;
constexpr int SQUARE = 16;

// The name is both the file name under patterns/ and the text printed when that texture fails.
struct Checks {
    const char *name;
    RtNat8 first[3], second[3];
};

const Checks TEXTURES[] = {
    {"bluegreychecks.tif", {70, 100, 170}, {170, 170, 170}},
    {"bluewhitechecks.tif", {70, 100, 170}, {245, 245, 245}},
    {"blackgreychecks.tif", {25, 25, 25}, {150, 150, 150}},
};

int fail(const char *what) {
    fprintf(stderr, "quarn_texgen: %s\n", what);
    return 1;
}

// Statuses are ORed together, so a later success cannot clear an earlier error, and a failed step
// still runs on to the End calls and fclose. Only a failed fopen returns early, before the driver
// is touched.
RtStatus write(RtDriver *d, const std::string &path, const Checks &c) {
    FILE *f = fopen(path.c_str(), "w+b");
    if (!f) return RI_ERR_BAD_ARG;
    RtData file{};
    file.type = RI_TYPE_GENERICPTR;
    file.u.ptr = f;
    RtStatus s = RiDriverSetControl(d, RI_CONTROL_DRIVER_FILE, &file);
    RtData compression{};
    compression.type = RI_TYPE_ENUM;
    s |= RiDriverSetControl(d, RI_CONTROL_DRIVER_COMPRESSION, &compression);
    s |= RiDriverDisplayBegin(d);
    // The bounds are inclusive, so 0 to 63 gives 64 pixels each way.
    s |= RiDriverImageBegin(d, 0, SIZE - 1, 0, SIZE - 1);
    std::vector<RtNat8> row(SIZE * 3);
    for (int y = 0; y < SIZE; ++y) {
        for (int x = 0; x < SIZE; ++x) {
            // An odd sum of column and row squares picks the second colour: x = 20, y = 5 gives 1
            // + 0, second; x = 20, y = 20 gives 1 + 1, first.
            const RtNat8 *colour = ((x / SQUARE) + (y / SQUARE)) % 2 ? c.second : c.first;
            for (int k = 0; k < 3; ++k) row[x * 3 + k] = colour[k];
        }
        s |= RiDriverScanRGBNat8(d, y, row.data());
    }
    s |= RiDriverImageEnd(d);
    s |= RiDriverDisplayEnd(d);
    // The same driver serves the next texture, so its file pointer is cleared before fclose makes
    // it stale.
    file.u.ptr = nullptr;
    RiDriverSetControl(d, RI_CONTROL_DRIVER_FILE, &file);
    // Buffered data may reach the disk only here, so a full disk can first show up as a failed
    // close.
    if (fclose(f) != 0) s |= RI_ERR_BAD_ARG;
    return s;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) return fail("usage: quarn_texgen <kit folder>");
    const std::string textures = std::string(argv[1]) + "/textures";
    const std::string patterns = textures + "/patterns";
    // Parent before child, as mkdir makes one level. Results are ignored because the folders may
    // already exist; if one is really missing, fopen in write fails.
    mkdir(textures.c_str(), 0777);
    mkdir(patterns.c_str(), 0777);
    if (RiSystemInitialise() != RI_OK) return fail("the kernel does not initialise");
    RiInstallModule(RiEntryDriver);
    RiInstallModule(RiEntryDriverTif);
    if (RI_STATUS_FAILED(RiSystemStart())) {
        RiSystemTerminate();
        return fail("the TIFF driver does not start");
    }
    RtDriver *d = RiDriverFindFromName("ridrvtif");
    int result = d ? 0 : fail("no TIFF driver");
    // One failed texture does not stop the others, but the exit code stays 1.
    for (const Checks &c : TEXTURES)
        if (d && RI_STATUS_FAILED(write(d, patterns + "/" + c.name, c))) result = fail(c.name);
    RiSystemTerminate();
    return result;
}
