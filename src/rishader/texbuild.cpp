// texbuild.cpp - building the map of a texture from pixels: image pyramids
// (reduced levels of 2 x 2 means, smallest first), the square variant with
// bordered levels and its in-place bilinear stretch, and summed-area tables
// in bytes or floats, all in one self-describing block.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "quarn/risysprogress.h"
#include "rishader/shadint.h"

namespace {

// Turns pixels into a texture record with either a pyramid of reduced levels or a summed-area
// table. RiTextureMapBuild checks the request, takes a record from the state's free list, sizes
// and clears one block, then reads the pixels through a reader or adopts the caller's. After that
// it either has RiTexturePyramidBuild fill the levels from the largest down or sums the table. The
// default readers share the read cursor in the shading state, so pixels must be asked for row by
// row. Failures after the block is allocated release it and the record together.
constexpr RtNat32 PROGRESS_BUILD = 0x50104u;
constexpr RtInt32 MAX_DOUBLINGS = 13;          // a side over 4096
constexpr RtNat32 MAX_SIDE = 4096;
// 4 + 13 x 4 = 56. With at most 12 reduced levels, the entry of the base level at 4 + 4 x 12 = 52
// still fits.
constexpr RtNat32 OFFSETS_END = 56;           // size word and 13 level offsets
// The limit is compared with the sum of one channel. A 512 x 512 channel full of 255 sums to
// 66846720 and stays narrow; 1024 x 512 gives 133693440 and needs the wide rectangle methods.
constexpr RtNat32 NARROW_TABLE_TOTAL = 0x4000000u;

void progress(RtDouble percent) {
    RtData d{};
    d.type = RI_TYPE_DOUBLE;
    d.u.d = percent;
    RiProgress(PROGRESS_BUILD, &d);
}

bool floatKind(RtEnum kind) { return kind == RI_TEXTURE_MAP_FLOAT_PYRAMID || kind == RI_TEXTURE_MAP_FLOAT_TABLE; }
bool tableKind(RtEnum kind) { return kind == RI_TEXTURE_MAP_TABLE || kind == RI_TEXTURE_MAP_FLOAT_TABLE; }

// Copied bytewise, so the offset need not suit the alignment of a word.
void putWord(void *block, size_t offset, RtNat32 value) {
    std::memcpy(static_cast<char *>(block) + offset, &value, sizeof value);
}

// The source row (or column) pair of target index i: the first of the two,
// the second is the next one (the same for a source of one).
struct PairRule {
    RtInt32 source, target;
    RtInt32 first(RtInt32 i) const {
        // Odd sources advance by one instead of two once, after target
        // (target / 2 - 1), so that the last pair ends on the last row.
        const RtInt32 half = target / 2 - 1;
        // Five rows reduced to three give the pairs 0-1, 1-2 and 3-4, so row 1 counts twice. A
        // source of one is let through here because the line below would turn its index 0 into -1.
        if (!(source & 1) || i <= half || source == 1) return 2 * i;
        return 2 * i - 1;
    }
    // The clamp makes a source of one pair with itself, so a 1 x n image is averaged along its
    // length only.
    RtInt32 second(RtInt32 first) const { return first + 1 < source ? first + 1 : first; }
};

template <class T, class Acc>
void reduce(const T *src, RtInt32 sw, RtInt32 sh, T *dst, RtInt32 tw, RtInt32 th, RtInt32 ch) {
    const PairRule rows{sh, th}, cols{sw, tw};
    for (RtInt32 i = 0; i < th; ++i) {
        const RtInt32 r0 = rows.first(i), r1 = rows.second(r0);
        const T *a = src + (size_t)r0 * sw * ch, *b = src + (size_t)r1 * sw * ch;
        T *out = dst + (size_t)i * tw * ch;
        for (RtInt32 j = 0; j < tw; ++j) {
            const RtInt32 c0 = cols.first(j), c1 = cols.second(c0);
            for (RtInt32 c = 0; c < ch; ++c) {
                // The sum is formed in Acc because four bytes can reach 1020, which a byte cannot
                // hold. The shift for bytes rounds down: 1 + 2 + 2 + 2 gives 1.
                const Acc sum = (Acc)a[c0 * ch + c] + a[c1 * ch + c] + b[c0 * ch + c] + b[c1 * ch + c];
                if constexpr (std::is_floating_point_v<T>) out[j * ch + c] = (T)(sum * 0.25f);
                else out[j * ch + c] = (T)(sum >> 2);
            }
        }
    }
}

// The default reader of a kind and channel count.
RtTexturePixelReader defaultReader(bool isFloat, RtInt32 channels) {
    if (isFloat) return channels == 1 ? RiTexturePixelReadGreyFloat : RiTexturePixelReadRGBFloat;
    return channels == 1 ? RiTexturePixelReadGrey : RiTexturePixelReadRGB;
}

// Stretches the top-left width x height texels of a square n x n copy to
// the whole square in place, bilinearly, corners onto corners: positions
// in 1/1024 texel, rows made from the last up so that every source row is
// read (into one of the two row buffers) before it is overwritten.
template <class T>
bool stretch(RtShadingState *s, T *pixels, RtInt32 width, RtInt32 height, RtInt32 n, RtInt32 ch) {
    const size_t rowValues = (size_t)width * ch;
    // An allocator set in the texture state takes the place of RiAllocate, but the buffers are
    // still returned through RiDeallocate, so it must hand out memory that this call can release.
    auto alloc = s->textures.rowAllocate ? s->textures.rowAllocate : RiAllocate;
    T *buffer[2] = {static_cast<T *>(alloc(rowValues * sizeof(T))), static_cast<T *>(alloc(rowValues * sizeof(T)))};
    if (!buffer[0] || !buffer[1]) {
        RiDeallocate(buffer[0]);
        RiDeallocate(buffer[1]);
        return false;
    }
    RtInt32 held[2] = {-1, -1};
    auto row = [&](RtInt32 r) -> const T * {
        for (int k = 0; k < 2; ++k)
            if (held[k] == r) return buffer[k];
        // Replace the buffer that does not hold the other row still needed
        // (rows are asked for in falling order: the higher one goes).
        const int k = held[0] > held[1] ? 0 : 1;
        std::memcpy(buffer[k], pixels + (size_t)r * n * ch, rowValues * sizeof(T));
        held[k] = r;
        return buffer[k];
    };
    // A square of one would divide by zero, hence the test. The division rounds down: height 3 in
    // a square of 4 gives a step of 682, so target row 3 lies at 2046, which splits into row 1 and
    // fraction 1022.
    const RtInt32 vstep = n > 1 ? (RtInt32)((int64_t)(height - 1) * 1024 / (n - 1)) : 0;
    const RtInt32 hstep = n > 1 ? (RtInt32)((int64_t)(width - 1) * 1024 / (n - 1)) : 0;
    for (RtInt32 y = n - 1; y >= 0; --y) {
        const RtInt32 py = y * vstep, j = py >> 10, f = py & 1023;
        const RtInt32 j1 = j + 1 < height ? j + 1 : height - 1;
        const T *lower = row(j1);
        const T *upper = row(j);
        // The samples come from the row buffers and not from the square, so filling this wider row
        // cannot disturb texels that are still to be read for it.
        T *out = pixels + (size_t)y * n * ch;
        for (RtInt32 x = 0; x < n; ++x) {
            const RtInt32 px = x * hstep, i = px >> 10, g = px & 1023;
            const RtInt32 i1 = i + 1 < width ? i + 1 : width - 1;
            for (RtInt32 c = 0; c < ch; ++c) {
                if constexpr (std::is_floating_point_v<T>) {
                    const float k = 1.0f / 1024.0f;
                    const float v0 = ((1024 - f) * upper[i * ch + c] + f * lower[i * ch + c]) * k;
                    const float v1 = ((1024 - f) * upper[i1 * ch + c] + f * lower[i1 * ch + c]) * k;
                    out[x * ch + c] = ((1024 - g) * v0 + g * v1) * k;
                } else {
                    // The two weights add up to 1024, so a blend of bytes never exceeds 255 and
                    // the final cast loses nothing. Each shift rounds down.
                    const RtInt32 v0 = ((1024 - f) * upper[i * ch + c] + f * lower[i * ch + c]) >> 10;
                    const RtInt32 v1 = ((1024 - f) * upper[i1 * ch + c] + f * lower[i1 * ch + c]) >> 10;
                    out[x * ch + c] = (T)(((1024 - g) * v0 + g * v1) >> 10);
                }
            }
        }
    }
    RiDeallocate(buffer[0]);
    RiDeallocate(buffer[1]);
    return true;
}

template <class T> void averageOf(RtTexture *t, const T *texel, RtDouble scale) {
    // A grey texel fills all three colour entries. The scale brings bytes or table sums to the
    // same range as the averages of float maps.
    for (int c = 0; c < 3; ++c) t->averageColour[c] = texel[t->channels == 1 ? 0 : c] * scale;
}

// Reduced levels of a square pyramid, each stored with a one-texel border.
template <class T, class Acc> void squareLevels(RtTexture *t) {
    const RtInt32 ch = t->channels, n = t->levelCount;
    // Each level is made from the next larger one, so the order must fall from the base to level
    // 0.
    for (RtInt32 i = n - 1; i >= 0; --i) {
        const RtInt32 side = t->levelWidths[i];
        const bool bordered = i + 1 < n;
        // The base level is stored without a border, the reduced ones with it. For side 2 read
        // from a bordered level the source stride is 6 and its first inner texel is at 7; read
        // from the base they are 4 and 0.
        const RtInt32 sstride = bordered ? 2 * side + 2 : 2 * side, origin = bordered ? 1 : 0;
        const T *src = static_cast<const T *>(t->levels[i + 1]);
        T *dst = static_cast<T *>(t->levels[i]);
        for (RtInt32 y = 0; y < side; ++y) {
            const T *a = src + ((size_t)(2 * y + origin) * sstride + origin) * ch;
            const T *b = a + (size_t)sstride * ch;
            // Skips the border row above and the border texel on the left. With side 2 the target
            // stride is 4, so the inner rows start at texels 5 and 9.
            T *out = dst + ((size_t)(y + 1) * (side + 2) + 1) * ch;
            for (RtInt32 x = 0; x < side; ++x)
                for (RtInt32 c = 0; c < ch; ++c) {
                    const Acc sum = (Acc)a[2 * x * ch + c] + a[(2 * x + 1) * ch + c] + b[2 * x * ch + c] +
                                    b[(2 * x + 1) * ch + c];
                    if constexpr (std::is_floating_point_v<T>) out[x * ch + c] = (T)(sum * 0.25f);
                    else out[x * ch + c] = (T)(sum >> 2);
                }
        }
    }
    const T *centre = static_cast<const T *>(t->levels[0]) + 4 * ch; // texel (1, 1) of 3 x 3
    averageOf(t, centre, std::is_floating_point_v<T> ? 1.0 : 1.0 / 255.0);
}

// Lays out the reduced levels (sizes, count, bytes) without writing them.
void layoutLevels(RtTexture *t, RtInt32 width, RtInt32 height, size_t texelBytes) {
    if (t->square) {
        // A map size of 8 gives three levels with sides 1, 2 and 4. Stored with borders they take
        // 9 + 16 + 36 = 61 texels.
        RtInt32 n = 0;
        while ((1u << n) < t->mapSize) ++n;
        size_t bytes = 0;
        for (RtInt32 i = 0; i < n; ++i) {
            t->levelWidths[i] = t->levelHeights[i] = 1 << i;
            bytes += (size_t)((1 << i) + 2) * ((1 << i) + 2) * texelBytes;
        }
        t->levelCount = n;
        // Index n, one past the reduced levels, describes the base; it is not part of the reduced
        // bytes.
        t->levelWidths[n] = t->levelHeights[n] = (RtInt32)t->mapSize;
        t->reducedBytes = (RtNat32)bytes;
        return;
    }
    RtInt32 sizes[RI_TEXTURE_LEVELS_MAX][2];
    RtInt32 w = width, h = height, n = 0;
    do {
        // Odd sides are rounded up, as PairRule expects. An image of 5 x 3 gives 3 x 2, 2 x 1 and
        // 1 x 1. The loop body runs at least once, so even a 1 x 1 image gets one reduced level.
        w = w / 2 + (w & 1);
        h = h / 2 + (h & 1);
        sizes[n][0] = w;
        sizes[n][1] = h;
        ++n;
    } while ((w > 1 || h > 1) && n < (RtInt32)RI_TEXTURE_LEVELS_MAX - 1);
    size_t bytes = 0;
    for (RtInt32 i = 0; i < n; ++i) {
        // The sizes were found from large to small and are stored the other way round, so that
        // level 0 is the smallest.
        t->levelWidths[i] = sizes[n - 1 - i][0];
        t->levelHeights[i] = sizes[n - 1 - i][1];
        bytes += (size_t)t->levelWidths[i] * t->levelHeights[i] * texelBytes;
    }
    t->levelCount = n;
    t->levelWidths[n] = width;
    t->levelHeights[n] = height;
    t->reducedBytes = (RtNat32)bytes;
}

void giveBack(RtShadingState *s, RtTexture *t) { RiFreeListDeallocate(s->textures.records, t); }

template <class Src, class T> RtNat32 fillTable(RtTexture *t, const Src *texels, T *table) {
    const RtInt32 w = t->tableWidth, h = t->tableHeight, ch = t->channels;
    const size_t stride = (size_t)t->tableStride;
    // Row 0 and column 0 stay zero, so the sum below needs no special case at the top and left
    // edges.
    std::memset(table, 0, stride * sizeof(T));
    for (RtInt32 y = 1; y <= h; ++y) {
        T *row = table + (size_t)y * stride, *above = row - stride;
        const Src *src = texels + (size_t)(y - 1) * w * ch;
        for (RtInt32 c = 0; c < ch; ++c) row[c] = 0;
        for (RtInt32 x = 1; x <= w; ++x)
            for (RtInt32 c = 0; c < ch; ++c) {
                const size_t at = (size_t)x * ch + c;
                // Each entry is the sum of all texels above and to the left of it, its own
                // included. For the rows 1 2 and 3 4 the last entry is 4 + 4 + 3 - 1 = 10. Even
                // 4096 x 4096 bytes of 255 sum to 4278190080, which still fits 32 unsigned bits.
                row[at] = (T)(row[at - ch] + (T)src[(x - 1) * ch + c] + above[at] - above[at - ch]);
            }
    }
    // The last entry holds the total of each channel, so scaling it gives the average colour
    // without another pass.
    const T *last = table + (size_t)h * stride + (size_t)w * ch;
    averageOf(t, last, t->tableScale);
    RtNat32 over = 0;
    if constexpr (!std::is_floating_point_v<T>)
        for (RtInt32 c = 0; c < ch; ++c)
            if ((RtNat32)last[c] > NARROW_TABLE_TOTAL) over = 1;
    return over;
}

} // namespace

extern "C" {

// The default readers ignore the source pointer and the coordinates and simply take the next texel
// at the cursor. They are right only when called once per texel, row by row, on tightly packed
// pixels.
void RiTexturePixelReadGrey(RtShadingState *state, void *destination, const void *, RtInt32, RtInt32) {
    auto *d = static_cast<RtNat8 *>(destination);
    d[0] = *state->textures.readCursor++;
}

void RiTexturePixelReadRGB(RtShadingState *state, void *destination, const void *, RtInt32, RtInt32) {
    std::memcpy(destination, state->textures.readCursor, 3);
    state->textures.readCursor += 3;
}

void RiTexturePixelReadGreyFloat(RtShadingState *state, void *destination, const void *, RtInt32, RtInt32) {
    // The cursor counts bytes, so the float is copied out and not read through a cast pointer,
    // which would need alignment.
    std::memcpy(destination, state->textures.readCursor, sizeof(RtSingle));
    state->textures.readCursor += sizeof(RtSingle);
}

void RiTexturePixelReadRGBFloat(RtShadingState *state, void *destination, const void *, RtInt32, RtInt32) {
    std::memcpy(destination, state->textures.readCursor, 3 * sizeof(RtSingle));
    state->textures.readCursor += 3 * sizeof(RtSingle);
}

// The target sides must be half the source sides, rounded up, since PairRule derives its rows and
// columns from that relation; a larger target would read past the source. Null pointers and sides
// below one leave the target untouched.
void RiTexturePyramidReduce(const RtNat8 *source, RtInt32 sw, RtInt32 sh, RtNat8 *target, RtInt32 tw, RtInt32 th,
                            RtInt32 channels) {
    if (!source || !target || sw <= 0 || sh <= 0 || tw <= 0 || th <= 0) return;
    reduce<RtNat8, RtNat32>(source, sw, sh, target, tw, th, channels);
}

void RiTexturePyramidReduceFloat(const RtSingle *source, RtInt32 sw, RtInt32 sh, RtSingle *target, RtInt32 tw,
                                 RtInt32 th, RtInt32 channels) {
    if (!source || !target || sw <= 0 || sh <= 0 || tw <= 0 || th <= 0) return;
    reduce<RtSingle, RtSingle>(source, sw, sh, target, tw, th, channels);
}

RtStatus RiTexturePyramidBuild(RtTexture *t) {
    // The level sizes, the block and the base pixels must have been set up beforehand, as
    // RiTextureMapBuild does through layoutLevels.
    if (!t || !t->block || !t->basePixels || t->levelCount <= 0 ||
        t->levelCount >= (RtInt32)RI_TEXTURE_LEVELS_MAX)
        return SH_REFUSED;
    const bool isFloat = t->mapKind == RI_TEXTURE_MAP_FLOAT_PYRAMID;
    const RtInt32 n = t->levelCount, ch = t->channels;
    const size_t texelBytes = (size_t)ch * (isFloat ? 4 : 1);
    char *block = static_cast<char *>(t->block);
    size_t offset = OFFSETS_END;
    for (RtInt32 i = 0; i < n; ++i) {
        t->levels[i] = block + offset;
        putWord(block, 4 + 4 * (size_t)i, (RtNat32)offset);
        const RtInt32 border = t->square ? 2 : 0;
        offset += (size_t)(t->levelWidths[i] + border) * (t->levelHeights[i] + border) * texelBytes;
    }
    t->levels[n] = t->basePixels;
    // Adopted pixels lie outside the block, so no offset could describe them and the entry is left
    // alone.
    if (!t->adopted) putWord(block, 4 + 4 * (size_t)n, (RtNat32)offset);
    t->smallestWidth = t->levelWidths[0];
    t->smallestHeight = t->levelHeights[0];
    if (t->square) {
        if (isFloat) squareLevels<RtSingle, RtSingle>(t);
        else squareLevels<RtNat8, RtNat32>(t);
        return 0;
    }
    // The map size becomes the larger side; the aspect exponent covers the
    // distance to the power-of-two size too.
    const RtInt32 larger = t->baseWidth > t->baseHeight ? t->baseWidth : t->baseHeight;
    // Must be worked out before the map size is replaced below. For 600 x 500 the power of two is
    // 1024: log2(1024 / 600) is about 0.77 and exceeds the aspect's 0.26, so 0.77 is kept and the
    // map size becomes 600.
    const RtDouble toPower = std::log2(t->mapSizeD / larger);
    if (toPower > t->aspectExponent) t->aspectExponent = toPower;
    t->mapSize = (RtNat32)larger;
    t->mapSizeD = larger;
    for (RtInt32 i = n - 1; i >= 0; --i) {
        if (isFloat)
            reduce<RtSingle, RtSingle>(static_cast<const RtSingle *>(t->levels[i + 1]), t->levelWidths[i + 1],
                                       t->levelHeights[i + 1], static_cast<RtSingle *>(t->levels[i]),
                                       t->levelWidths[i], t->levelHeights[i], ch);
        else
            reduce<RtNat8, RtNat32>(static_cast<const RtNat8 *>(t->levels[i + 1]), t->levelWidths[i + 1],
                                    t->levelHeights[i + 1], static_cast<RtNat8 *>(t->levels[i]), t->levelWidths[i],
                                    t->levelHeights[i], ch);
    }
    if (isFloat) averageOf(t, static_cast<const RtSingle *>(t->levels[0]), 1.0);
    else averageOf(t, static_cast<const RtNat8 *>(t->levels[0]), 1.0 / 255.0);
    return 0;
}

RtTexture *RiTextureMapBuild(RtInt32 square, RtInt32 adopt, void *pixels, RtEnum format, RtInt32 channels,
                             RtInt32 width, RtInt32 height, RtInt32 requestedSize, RtTexturePixelReader reader) {
    // Pixels may be null when a custom reader is given, because that reader can produce them
    // itself; the default readers need them.
    if (width <= 0 || height <= 0 || (channels != 1 && channels != 3) || (!adopt && !pixels && !reader))
        return nullptr;
    // Adopted pixels are the base level itself: they must be there.
    if (adopt && !pixels) return nullptr;
    RtShadingState *s = shState();
    if (!s || !s->textures.records) return nullptr;
    progress(0.0);
    auto *t = static_cast<RtTexture *>(RiFreeListAllocate(s->textures.records));
    if (!t) {
        progress(100.0);
        return nullptr;
    }
    std::memset((void *)t, 0, sizeof *t);
    t->referenceCount = 1;
    t->square = square ? 1 : 0;
    const bool tableBit = (s->controls.aaFlags & 0x1u) != 0;
    if (format <= RI_IMAGE_FORMAT_BYTE) t->mapKind = tableBit ? RI_TEXTURE_MAP_TABLE : RI_TEXTURE_MAP_PYRAMID;
    else if (format == RI_IMAGE_FORMAT_FLOAT)
        t->mapKind = tableBit ? RI_TEXTURE_MAP_FLOAT_TABLE : RI_TEXTURE_MAP_FLOAT_PYRAMID;
    else {
        giveBack(s, t);
        return nullptr;
    }
    t->width = width;
    t->height = height;
    t->channels = channels;

    const RtInt32 larger = width > height ? width : height;
    RtNat32 n = 1;
    RtInt32 doublings = 0;
    // The bound on the doublings keeps n from being shifted out of 32 bits for huge sides, which
    // are refused below.
    while (n < (RtNat32)larger && doublings < 31) {
        n <<= 1;
        ++doublings;
    }
    // A requested size replaces the power of two when it is not below it;
    // it must be a power of two itself, at most 4096.
    const bool badRequest = requestedSize > 0 && ((RtNat32)requestedSize > MAX_SIDE ||
                                                  (requestedSize & (requestedSize - 1)) != 0);
    // For a side of 600 n is 1024: a request of 2048 is taken, 512 is ignored, and 3000 fails the
    // build. Zero or a negative size means no request.
    if (requestedSize > 0 && (RtNat32)requestedSize >= n) n = (RtNat32)requestedSize;
    if (doublings >= MAX_DOUBLINGS || badRequest) {
        giveBack(s, t);
        return nullptr;
    }
    t->mapSize = n;
    t->mapSizeD = n;
    const bool isFloat = floatKind(t->mapKind), isTable = tableKind(t->mapKind);
    const bool squarePyramid = t->square && !isTable;
    // Adopted pixels are stretched in place: only a full square can be.
    if (squarePyramid && adopt && (width != (RtInt32)n || height != (RtInt32)n)) {
        giveBack(s, t);
        return nullptr;
    }
    const size_t texelBytes = (size_t)channels * (isFloat ? 4 : 1);
    // A square copy is given rows of n texels from the start, so the image is read into its
    // top-left corner and stretched there without a second image.
    const RtInt32 rowTexels = squarePyramid ? (RtInt32)n : width;
    const RtInt32 rows = squarePyramid ? (RtInt32)n : height;
    const size_t copyBytes = (size_t)rowTexels * rows * texelBytes;

    size_t blockSize;
    if (isTable) {
        // One extra row and column for the zero edges, four bytes per entry for both byte and
        // float sources, and the size word in front.
        blockSize = (size_t)(width + 1) * (height + 1) * channels * 4 + 4;
    } else {
        layoutLevels(t, width, height, texelBytes);
        // The 52 bytes are the 13 offsets; the size word is added separately below. Adopted pixels
        // need no room in the block.
        t->mapBytes = t->reducedBytes + 52;
        blockSize = (size_t)t->mapBytes + 4 + (adopt ? 0 : copyBytes);
    }
    void *block = RiAllocate(blockSize);
    if (!block) {
        giveBack(s, t);
        return nullptr;
    }
    std::memset(block, 0, blockSize);
    putWord(block, 0, (RtNat32)blockSize);
    t->block = block;
    t->blockSize = (RtNat32)blockSize;
    if (isTable) {
        t->mapBytes = (RtNat32)(blockSize - 4);
        t->table = static_cast<char *>(block) + 4;
    }

    void *temporary = nullptr;
    // Captures by reference, so it releases whatever temporary holds at the moment of the call.
    // Adopted pixels are not touched and remain the caller's.
    auto fail = [&]() -> RtTexture * {
        RiDeallocate(temporary);
        RiDeallocate(block);
        giveBack(s, t);
        return nullptr;
    };
    if (adopt) {
        t->basePixels = pixels;
        t->adopted = 1;
    } else {
        // A table needs the pixels only while it is summed, so they go to a temporary copy and not
        // into the block.
        if (isTable) {
            temporary = RiAllocate(copyBytes);
            if (!temporary) return fail();
            t->basePixels = temporary;
        } else {
            t->basePixels = static_cast<char *>(block) + OFFSETS_END + t->reducedBytes;
        }
        RtTexturePixelReader read = reader ? reader : defaultReader(isFloat, channels);
        // The cursor is shared state. It is put back after the loop, so a build started from
        // within another build's reader does not lose the outer one's place.
        const RtNat8 *savedCursor = s->textures.readCursor;
        s->textures.readCursor = static_cast<const RtNat8 *>(pixels);
        auto *base = static_cast<RtNat8 *>(t->basePixels);
        // The default readers depend on this order, rows outside and columns inside.
        for (RtInt32 y = 0; y < height; ++y)
            for (RtInt32 x = 0; x < width; ++x)
                read(s, base + ((size_t)y * rowTexels + x) * texelBytes, pixels, x, y);
        s->textures.readCursor = savedCursor;
    }
    t->baseWidth = squarePyramid ? (RtInt32)n : width;
    t->baseHeight = squarePyramid ? (RtInt32)n : height;
    t->baseWidthD = t->baseWidth;
    t->baseHeightD = t->baseHeight;
    t->aspect = (RtDouble)width / height;
    // The absolute value makes tall and wide images alike: 512 x 128 and 128 x 512 both give 2.
    t->aspectExponent = std::fabs(std::log2(t->aspect));

    if (squarePyramid && (width != (RtInt32)n || height != (RtInt32)n)) {
        // Without its two row buffers the square would stay partly
        // unwritten: the build fails instead.
        const bool done = isFloat ? stretch(s, static_cast<RtSingle *>(t->basePixels), width, height, (RtInt32)n,
                                            channels)
                                  : stretch(s, static_cast<RtNat8 *>(t->basePixels), width, height, (RtInt32)n,
                                            channels);
        if (!done) {
            progress(100.0);
            return fail();
        }
        progress(50.0);
    }

    if (!isTable) {
        if (RiTexturePyramidBuild(t) != 0) return fail();
    } else {
        t->tableColumns = width + 1;
        t->tableRows = height + 1;
        t->tableStride = (width + 1) * channels;
        t->tableWidth = width;
        t->tableHeight = height;
        t->inverseWidth = 1.0 / width;
        t->inverseHeight = 1.0 / height;
        t->halfInverseWidth = 0.5 / width;
        t->halfInverseHeight = 0.5 / height;
        if (isFloat) {
            // Dividing by the texel count turns the total into a mean; the byte case below also
            // divides by 255.
            t->tableScale = 1.0 / ((RtDouble)width * height);
            fillTable(t, static_cast<const RtSingle *>(t->basePixels), static_cast<RtSingle *>(t->table));
            t->integral3 = (RtFunc)RiTextureTableRectRGBFloat;
            t->integral1 = (RtFunc)RiTextureTableRectFloat;
        } else {
            t->tableScale = 1.0 / 255.0 / ((RtDouble)width * height);
            const bool wide =
                fillTable(t, static_cast<const RtNat8 *>(t->basePixels), static_cast<RtNat32 *>(t->table)) != 0;
            // The choice is made once per texture from its channel totals, and both the
            // three-channel and the one-channel method follow it.
            t->integral3 = wide ? (RtFunc)RiTextureTableRectRGBWide : (RtFunc)RiTextureTableRectRGB;
            t->integral1 = wide ? (RtFunc)RiTextureTableRectWide : (RtFunc)RiTextureTableRect;
        }
        // The temporary pixels go away here, so the pointer to them must be cleared as well. An
        // adopted base stays reachable through the record.
        if (!adopt) {
            RiDeallocate(temporary);
            temporary = nullptr;
            t->basePixels = nullptr;
        }
    }
    t->detached = 0;
    progress(100.0);
    return t;
}

// The square flag changes the layout of pyramids only; when the state asks for tables, the image
// is summed at its own size.
RtTexture *RiTextureMapBuildSquare(RtInt32 adopt, void *pixels, RtEnum format, RtInt32 channels, RtInt32 width,
                                   RtInt32 height, RtInt32 requestedSize, RtTexturePixelReader reader) {
    return RiTextureMapBuild(1, adopt, pixels, format, channels, width, height, requestedSize, reader);
}

} // extern "C"
