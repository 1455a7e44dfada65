// tf_input.cpp - the TIFF reader: finds the first image file directory it can
// read (8 bits per sample; RGB, RGBA, palette or grey; uncompressed, PackBits
// or, when enabled, LZW; strips; the four unrotated orientations) and draws
// its rows into a kernel image through the in-memory image driver.
//
// Every size, offset and count of the file is checked against the file's
// length before anything is allocated or read, so that lying headers answer a
// failure status instead of reading or allocating without bound.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "ridrvtif/tfint.h"

namespace {

// Reads a TIFF in two steps. tifInputTest() checks the header and walks the directory chain until
// readDirectory() accepts one, leaving geometry, strip table and colour map in the process-wide
// g_reader and the size in the image. tifInputData() reuses that result when file and name still
// match, or else runs the test again; drawStrips() then decodes strip by strip and sends each row
// to the ridrvimg driver. After the 8-byte header, file bytes are read through Reader::at(), which
// refuses ranges outside the file. A new test discards the previous result.
constexpr RtStatus BAD = 2;
constexpr int MAX_DIRECTORIES = 64;
constexpr uint64_t MAX_PIXELS = 1ull << 28;
enum { BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4 };
enum { COMP_NONE = 1, COMP_LZW = 5, COMP_PACKBITS = 32773 };

// The initial values stand for tags the file leaves out. A photometric of -1 means not given:
// readDirectory() refuses that for 3 or 4 samples but accepts it for one, which is then drawn as
// plain grey. A rowsPerStrip of 0 means the whole image is one strip.
struct Directory {
    RtNat32 width = 0, length = 0;
    RtNat32 samples = 1;
    bool samplesGiven = false;
    RtNat32 compression = COMP_NONE;
    RtInt32 photometric = -1;
    RtNat32 orientation = 1;
    RtNat32 rowsPerStrip = 0;
    RtNat32 predictor = 1;
    bool bitsOk = true;
    std::vector<RtNat32> offsets, counts;
    bool haveOffsets = false, haveCounts = false;
    std::vector<RtNat8> map; /* 3 bytes a palette entry */
    /* Reading geometry. */
    RtInt32 xStart = 0, xStep = 1, yStart = 0, rowStep = 1;
};

struct Reader {
    FILE *f = nullptr;
    bool swap = false;
    uint64_t size = 0;
    Directory d;
    bool found = false;

    // Where the file stands after the last read through at(); a seek is
    // only made when a read starts elsewhere, as every seek drops the
    // file's buffer.
    uint64_t position = UINT64_MAX;

    // Reads exactly n bytes or answers false. Testing offset > size first keeps size - offset from
    // wrapping: with size 100, offset 96 and n 8, the second test finds 8 > 4 and refuses. After a
    // failed seek or short read the file position is unknown, so UINT64_MAX forces a seek next
    // time.
    bool at(uint64_t offset, void *buffer, size_t n) {
        if (offset > size || n > size - offset) return false;
        if (position != offset && fseeko(f, (off_t)offset, SEEK_SET) != 0) {
            position = UINT64_MAX;
            return false;
        }
        const bool whole = fread(buffer, 1, n, f) == n;
        position = whole ? offset + n : UINT64_MAX;
        return whole;
    }
    // swap means the file is big-endian, whatever the machine is, because the value is built by
    // shifts: bytes 01 02 give 258 with swap and 513 without.
    RtNat32 u16(const RtNat8 *b) const { return swap ? (RtNat32)(b[0] << 8 | b[1]) : (RtNat32)(b[1] << 8 | b[0]); }
    RtNat32 u32(const RtNat8 *b) const {
        return swap ? ((RtNat32)b[0] << 24 | (RtNat32)b[1] << 16 | (RtNat32)b[2] << 8 | b[3])
                    : ((RtNat32)b[3] << 24 | (RtNat32)b[2] << 16 | (RtNat32)b[1] << 8 | b[0]);
    }
};

Reader *g_reader = nullptr;

// Reads an array of SHORT or LONG values of an entry (in the entry itself when
// it fits in four bytes). False when it does not lie in the file, and for a
// count of 0: strip offsets, strip byte counts and colour maps are never
// empty.
bool readArray(Reader &r, unsigned type, RtNat32 count, const RtNat8 *field, std::vector<RtNat32> &out) {
    if (count == 0) return false;
    size_t unit = type == SHORT ? 2 : 4;
    // The 64-bit product cannot wrap, and comparing it with the file size bounds the allocation
    // below: a count of 0xFFFFFFFF is refused unless the file really is that long.
    if ((uint64_t)count * unit > r.size) return false;
    std::vector<RtNat8> raw((size_t)count * unit);
    if (raw.size() <= 4) memcpy(raw.data(), field, raw.size());
    else if (!r.at(r.u32(field), raw.data(), raw.size())) return false;
    out.resize(count);
    for (RtNat32 i = 0; i < count; ++i) out[i] = unit == 2 ? r.u16(&raw[i * 2]) : r.u32(&raw[i * 4]);
    return true;
}

// Skip alone lets test() go on to the next directory; Error and Refused both end the search with
// BAD. Error stands for entries that are malformed or cannot be read, Refused for a set of tags
// that together describe an image this reader does not take.
enum class Outcome { Found, Skip, Error, Refused };

// Reads the 2-byte entry count and then the 12-byte entries into r.d, which is overwritten even if
// the directory is not accepted. The loop stops at the first outcome other than Found. Checks that
// combine several tags wait until after the loop, when all entries have been seen. On Found,
// *nextOffset stays 0.
Outcome readDirectory(Reader &r, uint64_t offset, RtNat32 *nextOffset, bool lzw) {
    *nextOffset = 0;
    RtNat8 two[2];
    if (!r.at(offset, two, 2)) return Outcome::Error;
    RtNat32 n = r.u16(two);
    std::vector<RtNat8> entries((size_t)n * 12);
    if (!r.at(offset + 2, entries.data(), entries.size())) return Outcome::Error;
    r.d = Directory();
    Directory &d = r.d;
    Outcome outcome = Outcome::Found;
    for (RtNat32 i = 0; i < n && outcome == Outcome::Found; ++i) {
        const RtNat8 *e = &entries[i * 12];
        RtNat32 tag = r.u16(e), type = r.u16(e + 2), count = r.u32(e + 4);
        const RtNat8 *field = e + 8;
        bool one = count == 1;
        bool isShort = type == SHORT, isLong = type == LONG;
        // A SHORT fills the first two bytes of the field in either byte order, so it must not be
        // read as 32 bits: a big-endian 8 is stored as 00 08 00 00, which would read as 524288.
        // For types other than SHORT and LONG the value means nothing, so the cases check the type
        // through need() before using it.
        RtNat32 value = isShort ? r.u16(field) : r.u32(field);
        auto need = [&](bool ok) {
            if (!ok) outcome = Outcome::Error;
            return ok;
        };
        switch (tag) {
        case 254:
            // Bit 1 marks a reduced-size copy and bit 4 a transparency mask; skipping them lets
            // the search reach the full image.
            if (need(one && (isLong || isShort)) && (value & 5)) outcome = Outcome::Skip;
            break;
        case 255:
            if (need(one && isShort) && (value & 2)) outcome = Outcome::Skip;
            break;
        case 256:
            if (need(one && (isShort || isLong))) d.width = value;
            break;
        case 257:
            if (need(one && (isShort || isLong))) d.length = value;
            break;
        case 258: {
            if (!need(isShort)) break;
            // Until tag 277 is seen, the number of bit depths serves as the sample count.
            // samplesGiven keeps this from overwriting a 277 that came first, so the result does
            // not depend on the order of the entries.
            if (!d.samplesGiven) d.samples = count;
            if (count == 1) {
                if (value != 8) outcome = Outcome::Skip;
            } else if (count == 3 || count == 4) {
                std::vector<RtNat32> v;
                if (!need(readArray(r, SHORT, count, field, v))) break;
                for (RtNat32 b : v)
                    if (b != 8) outcome = Outcome::Skip;
            } else {
                outcome = Outcome::Skip;
            }
            break;
        }
        case 259:
            if (!need(one && isShort)) break;
            // A coding that cannot be read, or LZW while it is not enabled, skips the directory
            // instead of failing the file, so a later directory can still be used.
            if (value == COMP_NONE || value == COMP_PACKBITS || (value == COMP_LZW && lzw)) d.compression = value;
            else outcome = Outcome::Skip;
            break;
        case 262:
            if (!need(one && isShort)) break;
            if (value <= 3) d.photometric = (RtInt32)value;
            else outcome = Outcome::Skip;
            break;
        case 263:
        case 264:
        case 265: need(one && isShort); break;
        case 273:
            if (need(isShort || isLong) && need(readArray(r, type, count, field, d.offsets))) d.haveOffsets = true;
            break;
        case 279:
            if (need(isShort || isLong) && need(readArray(r, type, count, field, d.counts))) d.haveCounts = true;
            break;
        case 274:
            if (need(one && isShort)) d.orientation = value;
            break;
        case 277:
            if (need(one && isShort)) {
                d.samples = value;
                d.samplesGiven = true;
            }
            break;
        case 278:
            if (need(one && (isShort || isLong))) d.rowsPerStrip = value;
            break;
        case 284:
            if (need(one && isShort) && value != 1) outcome = Outcome::Skip;
            break;
        case 317:
            if (need(one && isShort)) d.predictor = value;
            break;
        case 320: {
            // 16-bit colour values scaled to 8 bits (v * 255 / 65535): a
            // value v * 257 gives back v, and values between go down to the
            // byte other readers report.
            std::vector<RtNat32> v;
            if (!need(isShort) || !need(readArray(r, SHORT, count, field, v))) break;
            // The file holds all reds, then all greens, then all blues, while map wants them
            // interleaved: with 256 entries, entry 5 takes v[5], v[261] and v[517]. A value of
            // 32768 becomes 127. A count below 3 leaves the map empty, which a palette image is
            // refused for below.
            size_t entriesIn = count / 3;
            d.map.resize(entriesIn * 3);
            for (size_t k = 0; k < entriesIn; ++k)
                for (size_t c = 0; c < 3; ++c) d.map[k * 3 + c] = (RtNat8)(v[c * entriesIn + k] * 255u / 65535u);
            break;
        }
        default: break; // texts and other tags are not used
        }
    }
    if (outcome == Outcome::Found) {
        const bool compressed = d.compression != COMP_NONE;
        // A missing or oversized strip height means one strip. With 100 rows and 30 per strip,
        // (100 + 29) / 30 gives 4 strips, the last holding 10 rows. A length of 0 makes rps 0, so
        // the division is guarded until the check below refuses it.
        RtNat32 rps = d.rowsPerStrip == 0 || d.rowsPerStrip > d.length ? d.length : d.rowsPerStrip;
        d.rowsPerStrip = rps;
        uint64_t strips = rps ? ((uint64_t)d.length + rps - 1) / rps : 0;
        uint64_t pixels = (uint64_t)d.width * d.length;
        uint64_t stored = pixels * (d.samples == 4 ? 4 : d.samples == 3 ? 3 : 1);
        // The ratio of the densest coding to its output bounds what a file of
        // this length can hold.
        uint64_t ratio = d.compression == COMP_NONE ? 1 : d.compression == COMP_PACKBITS ? 128 : 4096;
        // The pixel limit also keeps width and length within RtInt32 for an accepted image. An
        // uncompressed 1000 x 1000 RGB image needs a file of at least 3000000 bytes to pass. Byte
        // counts are required for compressed strips only, as drawStrips() works out the size of
        // plain ones itself.
        if (!d.width || !d.length || !d.haveOffsets || pixels > MAX_PIXELS || stored > r.size * ratio ||
            d.offsets.size() < strips || (compressed && (!d.haveCounts || d.counts.size() < strips)))
            outcome = Outcome::Refused;
        else if (d.samples == 3 || d.samples == 4) {
            if (d.photometric != 2) outcome = Outcome::Refused;
            if (d.compression == COMP_LZW && d.predictor != 1 && d.predictor != 2) outcome = Outcome::Refused;
        } else if (d.samples == 1) {
            if (d.compression == COMP_LZW) outcome = Outcome::Refused;
            // A palette image needs its colour map.
            if (d.photometric == 3 && d.map.empty()) outcome = Outcome::Refused;
        } else {
            outcome = Outcome::Refused;
        }
        RtInt32 w = (RtInt32)d.width, h = (RtInt32)d.length;
        // Gives the place of the first stored pixel and the direction from there. With width 4 and
        // height 3, orientation 3 starts at x 3, y 2 and runs left and up. Orientations 5 to 8
        // exchange rows and columns, which these steps cannot express.
        switch (d.orientation) {
        case 1: d.xStart = 0, d.xStep = 1, d.yStart = 0, d.rowStep = 1; break;
        case 2: d.xStart = w - 1, d.xStep = -1, d.yStart = 0, d.rowStep = 1; break;
        case 3: d.xStart = w - 1, d.xStep = -1, d.yStart = h - 1, d.rowStep = -1; break;
        case 4: d.xStart = 0, d.xStep = 1, d.yStart = h - 1, d.rowStep = -1; break;
        default: outcome = Outcome::Refused; break;
        }
        if (outcome == Outcome::Found) return outcome;
    }
    RtNat8 four[4];
    if (!r.at(offset + 2 + 12 * (uint64_t)n, four, 4)) return Outcome::Error;
    *nextOffset = r.u32(four);
    return outcome;
}

// Clears tested first and sets it again only at the end, so a failed test leaves nothing for
// tifInputData() to reuse. The Reader is kept between the two calls, but its contents are replaced
// here.
RtStatus test(TiffState *s, RtImage *image) {
    s->tested = false;
    if (!image || !image->file) return BAD;
    if (!g_reader) {
        g_reader = new (std::nothrow) Reader;
        if (!g_reader) return RI_ERR_NO_MEMORY;
    }
    Reader &r = *g_reader;
    r = Reader();
    r.f = (FILE *)image->file;
    if (fseeko(r.f, 0, SEEK_END) != 0) return BAD;
    off_t end = ftello(r.f);
    if (end < 8) return BAD;
    r.size = (uint64_t)end;
    RtNat8 head[8];
    if (fseeko(r.f, 0, SEEK_SET) != 0 || fread(head, 1, 8, r.f) != 8) return BAD;
    RtNat32 order = (RtNat32)head[0] << 8 | head[1];
    // swap has to be set before the 42 is checked, because u16() depends on it.
    r.swap = order != 0x4949;
    if ((order != 0x4949 && order != 0x4D4D) || r.u16(head + 2) != 42) return BAD;
    RtNat32 offset = r.u32(head + 4);
    std::vector<RtNat32> seen;
    while (offset != 0) {
        // A chain that comes back to a directory already read, or runs on
        // without end, fails.
        for (RtNat32 o : seen)
            if (o == offset) return BAD;
        if ((int)seen.size() >= MAX_DIRECTORIES) return BAD;
        seen.push_back(offset);
        RtNat32 next = 0;
        Outcome o = readDirectory(r, offset, &next, s->enableLzw != 0);
        if (o == Outcome::Found) {
            r.found = true;
            break;
        }
        if (o != Outcome::Skip) return BAD;
        offset = next;
    }
    if (!r.found) return BAD;
    image->height = r.d.length;
    image->width = r.d.width;
    if (r.d.samples == 4) RiImageSetBitsPerPixel(image, 32);
    RiDeallocate(s->inName);
    s->inName = nullptr;
    if (image->name) {
        size_t n = strlen(image->name);
        // If this allocation fails, inName stays null while the image has a name. tifInputData()
        // then sees a mismatch and tests again, so the test itself need not fail.
        s->inName = (char *)RiAllocate(n + 1);
        if (s->inName) memcpy(s->inName, image->name, n + 1);
    }
    s->inFile = image->file;
    s->tested = true;
    return 0;
}

// PackBits decoding of a strip into dst; answers the bytes produced.
size_t unpackBits(const RtNat8 *src, size_t n, RtNat8 *dst, size_t size) {
    size_t i = 0, o = 0;
    while (i < n && o < size) {
        RtNat8 h = src[i++];
        if (h == 128) continue;
        if (h > 128) {
            if (i >= n) break;
            size_t k = 257 - h;
            if (k > size - o) k = size - o;
            memset(dst + o, src[i++], k);
            o += k;
        } else {
            size_t k = (size_t)h + 1;
            if (k > n - i) k = n - i;
            if (k > size - o) k = size - o;
            memcpy(dst + o, src + i, k);
            i += (size_t)h + 1;
            o += k;
        }
    }
    return o;
}

// Relies on readDirectory() having accepted r.d: rowsPerStrip is not 0 and the offsets cover each
// strip. Damaged data does not stop the drawing; it adds BAD to the status, so the caller gets a
// failure along with the rows that could be read. A failure from the driver ends it at once.
RtStatus drawStrips(Reader &r, RtDriver *drv, bool alpha) {
    Directory &d = r.d;
    const size_t spp = d.samples == 1 ? 1 : d.samples;
    const size_t rowBytes = (size_t)d.width * spp;
    const size_t outPixel = alpha ? 4 : 3;
    std::vector<RtNat8> strip, raw, row((size_t)d.width * outPixel);
    RtStatus status = 0;
    const RtNat32 rps = d.rowsPerStrip;
    const size_t strips = ((size_t)d.length + rps - 1) / rps;
    const size_t mapEntries = d.map.size() / 3;
    // Rows stored as the image wants them, left to right, go to the driver
    // straight from the strip.
    const bool direct = spp == outPixel && d.xStep == 1 && d.xStart == 0;
    r.position = UINT64_MAX; // others may have moved the file since the test
    for (size_t k = 0; k < strips; ++k) {
        RtNat32 first = (RtNat32)(k * rps);
        RtNat32 rows = d.length - first < rps ? d.length - first : rps;
        size_t want = rows * rowBytes;
        strip.resize(want);
        size_t got = 0;
        uint64_t offset = d.offsets[k];
        if (d.compression == COMP_NONE) {
            uint64_t avail = offset < r.size ? r.size - offset : 0;
            // at() refuses a range that passes the end of the file as a whole, so the request is
            // cut first: a strip of 3000 bytes with 1000 left still yields those 1000.
            got = want < avail ? want : (size_t)avail;
            if (got && !r.at(offset, strip.data(), got)) got = 0;
        } else {
            uint64_t count = d.counts[k];
            uint64_t avail = offset < r.size ? r.size - offset : 0;
            if (count > avail) {
                count = avail;
                status |= BAD;
            }
            raw.resize((size_t)count);
            if (count && !r.at(offset, raw.data(), (size_t)count)) raw.clear();
            if (d.compression == COMP_PACKBITS) {
                got = unpackBits(raw.data(), raw.size(), strip.data(), want);
            } else {
                long n = tifLzwDecode(raw.data(), raw.size(), strip.data(), want);
                got = n < 0 ? 0 : (size_t)n;
                // Predictor 2 stores each sample as the difference from the pixel to its left, so
                // sums run along the row modulo 256: RGB bytes 10 20 30 5 0 255 become 10 20 30 15
                // 20 29. This must come before the zero fill below; otherwise the last decoded
                // pixel would be smeared over the missing part of its row.
                if (d.predictor == 2)
                    for (RtNat32 y = 0; y < rows; ++y) {
                        RtNat8 *p = strip.data() + y * rowBytes;
                        for (size_t i = spp; i < rowBytes; ++i) p[i] = (RtNat8)(p[i] + p[i - spp]);
                    }
            }
        }
        if (got < want) {
            // What the file does not hold reads as zeros.
            memset(strip.data() + got, 0, want - got);
            status |= BAD;
        }
        for (RtNat32 y = 0; y < rows; ++y) {
            const RtNat8 *p = strip.data() + y * rowBytes;
            // Counts rows over the whole image, not the strip. With 100 rows and orientation 4,
            // stored row 0 goes to 99 and row 99 to 0.
            RtInt32 target = d.yStart + (RtInt32)(first + y) * d.rowStep;
            if (direct) {
                RtStatus sent = alpha ? RiDriverScanRGBANat8(drv, target, p) : RiDriverScanRGBNat8(drv, target, p);
                if (RI_STATUS_FAILED(sent)) return status | sent;
                continue;
            }
            // Fills row from either end: with width 4 and orientation 2, the stored pixels land at
            // x 3, 2, 1, 0.
            RtInt32 x = d.xStart;
            for (RtNat32 i = 0; i < d.width; ++i, x += d.xStep) {
                RtNat8 *q = row.data() + (size_t)x * outPixel;
                if (spp >= 3) {
                    const RtNat8 *from = p + i * spp;
                    q[0] = from[0];
                    q[1] = from[1];
                    q[2] = from[2];
                    if (outPixel == 4) q[3] = from[3];
                } else if (d.photometric == 3) {
                    RtNat8 v = p[i];
                    if (v < mapEntries) memcpy(q, &d.map[(size_t)v * 3], 3);
                    else {
                        memset(q, 0, 3);
                        status |= BAD; // an index beyond the colour map
                    }
                } else {
                    // Photometric 0 stores white as 0, so the value is inverted: 0 becomes 255.
                    // Other grey values are used as stored.
                    RtNat8 v = d.photometric == 0 ? (RtNat8)(255 - p[i]) : p[i];
                    q[0] = q[1] = q[2] = v;
                }
            }
            RtStatus sent = alpha ? RiDriverScanRGBANat8(drv, target, row.data())
                                  : RiDriverScanRGBNat8(drv, target, row.data());
            if (RI_STATUS_FAILED(sent)) return status | sent;
        }
    }
    return status;
}

} // namespace

void tifReaderRelease(TiffState *s) {
    delete g_reader;
    g_reader = nullptr;
    RiDeallocate(s->inName);
    s->inName = nullptr;
    s->tested = false;
}

RtStatus tifInputTest(RtImage *image) {
    TiffState *s = tifState();
    if (!s) return BAD;
    // The vectors used by the test throw when memory runs out. The exception is turned into a
    // status here, and tested is cleared so that a half-read directory is not reused.
    try {
        return test(s, image);
    } catch (...) {
        s->tested = false;
        return RI_ERR_NO_MEMORY;
    }
}

RtStatus tifInputData(RtImage *image) {
    TiffState *s = tifState();
    if (!s || !image) return BAD;
    try {
        // The earlier test counts only if both the file pointer and the name agree, with two
        // missing names taken as equal.
        bool same = s->tested && s->inFile == image->file && g_reader &&
                    ((!s->inName && !image->name) ||
                     (s->inName && image->name && strcmp(s->inName, image->name) == 0));
        if (!same) {
            RtStatus t = test(s, image);
            if (t) return t;
        }
        // Pixel memory that is already there is kept when the image size matches the directory.
        if (!image->data || image->width != g_reader->d.width || image->height != g_reader->d.length) {
            RtStatus a = RiImageAllocateData(image);
            if (a) return a;
        }
        RtDriver *drv = RiDriverFindFromName("ridrvimg");
        if (!drv) return RI_ERR_FAILURE;
        RtStatus status = RiDriverDisplayBegin(drv);
        RtData target;
        memset(&target, 0, sizeof target);
        target.type = RI_TYPE_GENERICPTR;
        target.u.ptr = image;
        status |= RiControlSet(RI_CONTROL_DRIVER_IMAGE, &target);
        // The ranges include both ends, so a width of 640 is passed as 0 to 639.
        status |= RiDriverImageBegin(drv, 0, (RtInt32)image->width - 1, 0, (RtInt32)image->height - 1);
        // Starts as a failure, so that a driver that could not be begun answers RI_ERR_FAILURE
        // without any strip being decoded. The two end calls below follow in either case.
        RtStatus drawn = RI_ERR_FAILURE;
        if (!RI_STATUS_FAILED(status)) drawn = drawStrips(*g_reader, drv, g_reader->d.samples == 4);
        RiDriverImageEnd(drv);
        RiDriverDisplayEnd(drv);
        return drawn;
    } catch (...) {
        return RI_ERR_NO_MEMORY;
    }
}
