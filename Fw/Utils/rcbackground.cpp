// rcbackground.cpp - a window's background picture: a 24-bit uncompressed
// BMP file read into one block (a 40-byte information header and the
// pixel rows) and painted unscaled over the window's update rectangle.
//
// The reader trusts nothing in the file: the signature, the header size,
// the depth, the compression, the size and the pixel offset are checked,
// every pixel row must be in the file before the block is allocated (so
// the allocation never exceeds the file's size), and only the rows the
// block holds are read, from the file's pixel offset.

#include "quarnfw/rftooltip.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "quarn/rimemman.h"
#include "quarnfw/rfmodule.h"

namespace {

constexpr RtStatus REFUSED = RI_ERR_FAILURE; // 0x40000002
constexpr RtStatus NO_MEMORY = RI_ERR_ALLOC; // 0x40000006

constexpr size_t FILE_HEADER_SIZE = 14;
constexpr size_t INFO_HEADER_SIZE = 40;
// The largest width and height accepted, as the layer's bitmaps have.
constexpr int32_t LARGEST_SIDE = 32767;

uint32_t backgroundLe32(const unsigned char *bytes) {
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

uint16_t backgroundLe16(const unsigned char *bytes) { return (uint16_t)(bytes[0] | bytes[1] << 8); }

// An open file, closed with the object.
struct BackgroundFile {
    std::FILE *file;
    explicit BackgroundFile(const char *name) : file(std::fopen(name, "rb")) {}
    ~BackgroundFile() {
        if (file) std::fclose(file);
    }
    BackgroundFile(const BackgroundFile &) = delete;
    BackgroundFile &operator=(const BackgroundFile &) = delete;
    bool Read(void *buffer, size_t size) const { return std::fread(buffer, 1, size, file) == size; }
};

} // namespace

RcBackground::RcBackground(WnWindow window) : window(window) {
    WnRect client{0, 0, 0, 0};
    if (window && WnGetClientRect(window, &client)) {
        areaWidth = client.right - client.left;
        areaHeight = client.bottom - client.top;
    }
}

RcBackground::~RcBackground() { FreePicture(); }

void RcBackground::FreePicture() {
    if (picture) RiDeallocate(picture);
    picture = nullptr;
    loaded = 0;
    width = height = 0;
}

RtStatus RcBackground::Load(const char *file) {
    RcResourceGuard guard;
    FreePicture();
    if (!file) return REFUSED;
    BackgroundFile in(file);
    struct stat status;
    if (!in.file || fstat(fileno(in.file), &status) != 0 || !S_ISREG(status.st_mode)) return REFUSED;
    const uint64_t fileSize = (uint64_t)status.st_size;

    unsigned char header[FILE_HEADER_SIZE + INFO_HEADER_SIZE];
    if (!in.Read(header, sizeof header)) return REFUSED;
    const unsigned char *info = header + FILE_HEADER_SIZE;
    const uint32_t pixelOffset = backgroundLe32(header + 10);
    const uint32_t infoSize = backgroundLe32(info);
    const int32_t fileWidth = (int32_t)backgroundLe32(info + 4);
    const int32_t fileHeight = (int32_t)backgroundLe32(info + 8);
    if (header[0] != 'B' || header[1] != 'M' || infoSize < INFO_HEADER_SIZE ||
        FILE_HEADER_SIZE + (uint64_t)infoSize > fileSize)
        return REFUSED;
    // One plane of 24-bit pixels, uncompressed.
    if (backgroundLe16(info + 12) != 1 || backgroundLe16(info + 14) != 24 || backgroundLe32(info + 16) != 0)
        return REFUSED;
    const int32_t rows = fileHeight < 0 ? (fileHeight == INT32_MIN ? 0 : -fileHeight) : fileHeight;
    if (fileWidth <= 0 || fileWidth > LARGEST_SIDE || rows <= 0 || rows > LARGEST_SIDE) return REFUSED;
    const uint64_t stride = ((uint64_t)fileWidth * 3 + 3) & ~(uint64_t)3;
    const uint64_t pixelBytes = stride * (uint64_t)rows;
    if (pixelOffset < FILE_HEADER_SIZE + (uint64_t)infoSize || pixelOffset > fileSize ||
        pixelBytes > fileSize - pixelOffset)
        return REFUSED;

    unsigned char *block = (unsigned char *)RiAllocate((size_t)(INFO_HEADER_SIZE + pixelBytes));
    if (!block) return NO_MEMORY;
    std::memset(block, 0, INFO_HEADER_SIZE);
    // The header of the block: its own size, then the file's fields from
    // the width through the vertical resolution; the colour counts stay 0.
    WnBitmapInfoHeader own{};
    own.size = (uint32_t)INFO_HEADER_SIZE;
    own.width = fileWidth;
    own.height = fileHeight;
    own.planes = 1;
    own.bitCount = 24;
    own.compression = WN_BI_RGB;
    own.sizeImage = (uint32_t)pixelBytes;
    own.xPelsPerMeter = (int32_t)backgroundLe32(info + 24);
    own.yPelsPerMeter = (int32_t)backgroundLe32(info + 28);
    std::memcpy(block, &own, INFO_HEADER_SIZE);
    if (std::fseek(in.file, (long)pixelOffset, SEEK_SET) != 0 || !in.Read(block + INFO_HEADER_SIZE, (size_t)pixelBytes)) {
        RiDeallocate(block);
        return REFUSED;
    }
    picture = block;
    width = fileWidth;
    height = rows;
    loaded = 1;
    return RI_OK;
}

void RcBackground::Paint(WnWindow target) const {
    if (!target) target = window;
    if (!loaded || !picture || !target) return;
    WnRect update{0, 0, 0, 0};
    if (!WnGetUpdateRect(target, &update, 0)) return;
    // Unscaled, inside the area and the picture.
    const int32_t left = update.left > 0 ? update.left : 0;
    const int32_t top = update.top > 0 ? update.top : 0;
    int32_t right = update.right < areaWidth ? update.right : areaWidth;
    int32_t bottom = update.bottom < areaHeight ? update.bottom : areaHeight;
    if (right > width) right = width;
    if (bottom > height) bottom = height;
    if (right <= left || bottom <= top) return;
    WnDc dc = WnGetDC(target);
    if (!dc) return;
    WnBitmapInfoHeader header;
    std::memcpy(&header, picture, sizeof header);
    // A bottom-up picture counts source rows from its bottom row.
    const int32_t sourceY = header.height > 0 ? height - bottom : top;
    WnStretchDIBits(dc, left, top, right - left, bottom - top, left, sourceY, right - left, bottom - top,
                    picture + INFO_HEADER_SIZE, (const WnBitmapInfo *)(const void *)picture, WN_DIB_RGB_COLORS,
                    WN_SRCCOPY);
    WnReleaseDC(target, dc);
}

RtStatus RfBackgroundCreate(RcBackground **out, WnWindow window, const char *file) {
    RcResourceGuard guard;
    if (!out) return REFUSED;
    *out = new RcBackground(window);
    if (!*out) return NO_MEMORY;
    return (*out)->Load(file);
}

void RfBackgroundDestroy(RcBackground **holder) {
    RcResourceGuard guard;
    if (!holder) return;
    delete *holder;
    *holder = nullptr;
}

void RfBackgroundPaint(RcBackground **holder, WnWindow window) {
    RcResourceGuard guard;
    if (holder && *holder) (*holder)->Paint(window);
}
