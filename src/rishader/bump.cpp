// bump.cpp - bump maps: textures of the brightness slopes of an image
// (horizontal, vertical, zero; 128 is flat) that tilt the shading normal
// along dPds and dPdt; the bump list (under the texture lock), shared reads
// per file name and tiling, and the tiled variant that staggers rows or
// columns of tiles.
#include <cinttypes>
#include <cstdint>
#include <utility>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "quarn/risysfile.h"
#include "rishader/shadint.h"

namespace {

// Turns 24-bit images into slope textures and tilts shading normals with them. Creation copies the
// caller's image, staggers its tiles if asked, overwrites the copy with slope bytes, builds a
// texture from it and links that into the state's bump list. Reads search the list first by a key
// made from name and tiling, and raise the reference count of a match instead of building again.
// They hold the texture lock while they call creation, which takes it again, so the lock has to be
// recursive. Destruction unlinks a map at its last reference before releasing it.
constexpr RtInt32 DIAG_CREATE_BEGIN = 576;
constexpr RtInt32 DIAG_CREATE_END = 577;
constexpr RtInt32 DIAG_CREATE_FAILED = 578;
constexpr RtInt32 DIAG_READ_BEGIN = 579;
constexpr RtInt32 DIAG_READ_IMAGE = 580;
constexpr RtInt32 DIAG_READ_FAILED = 530;
constexpr RtInt32 DIAG_TOO_LARGE = 1397;
constexpr RtInt32 DIAG_REDUCED = 1395;
constexpr RtInt32 DIAG_REDUCED_FAILED = 1399;
constexpr RtNat32 MAX_SIDE = 4096;
// A zero slope is stored as byte 128, about 0.50196 as a fraction of 255. Subtracting 0.5 instead
// would leave a slight tilt on flat areas.
constexpr RtDouble FLAT = 128.0 / 255.0;

using ReduceHook = RtImage *(*)(RtImage *image, RtInt32 one);
using ReleaseHook = void (*)(RtImage *image);

void diagnosticWithName(RtStatus status, RtInt32 number, const char *name) {
    const RtData d = shDataText(name ? name : "");
    shDiagnostic(status, number, 1, &d);
}

char *copyText(const char *text) {
    const size_t n = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(RiAllocate(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

// Slopes are read as three bytes a pixel, rows directly after each other.
bool threeBytesAPixel(const RtImage *image) {
    // The row size has to equal width times 3 because slopes() steps through the pixels with that
    // stride; padding bytes would shift its rows.
    return image->data && image->width && image->height && image->format != RI_IMAGE_FORMAT_FLOAT &&
           image->bitsPerPixel == 24 && image->rowSize == image->width * 3u;
}

RtInt32 luminance(const RtNat8 *p) { return (RtInt32)(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]); }

// Luminances lie in 0 to 255, so halving their difference gives -128 to 127 and adding 128 fits a
// byte. A difference of 255 gives 255, -255 gives 0, and 0 gives 128.
RtNat8 slope(RtInt32 difference) { return (RtNat8)(((difference >> 1) + 128) & 255); }

// Fills width + 1 entries: the extra one repeats the first pixel, so the horizontal difference at
// the last column wraps round to column 0.
void luminanceRow(const RtNat8 *row, RtInt32 width, RtInt32 *out) {
    for (RtInt32 x = 0; x < width; ++x) out[x] = luminance(row + 3 * (size_t)x);
    out[width] = out[0];
}

// Writes the slope texels over the image's pixels; false when the scratch
// rows cannot be had.
bool slopes(RtImage *image) {
    const RtInt32 w = (RtInt32)image->width, h = (RtInt32)image->height;
    const size_t rowBytes = 3 * (size_t)w;
    // The first pass overwrites row 0, yet the last row still needs its colours, so they are saved
    // before the loop.
    auto *first = static_cast<RtNat8 *>(RiAllocate(rowBytes));
    auto *a = static_cast<RtInt32 *>(RiAllocate(sizeof(RtInt32) * (w + 1)));
    auto *b = static_cast<RtInt32 *>(RiAllocate(sizeof(RtInt32) * (w + 1)));
    const bool ok = first && a && b;
    if (ok) {
        std::memcpy(first, image->data, rowBytes);
        luminanceRow(image->data, w, a);
        // In pass y, a holds the luminance of row y from before it was overwritten, and b receives
        // row y + 1, which is still untouched. With h = 1 the row meets its own copy and the
        // vertical slope is 128 throughout.
        for (RtInt32 y = 0; y < h; ++y) {
            // The last row wraps to the saved copy of row 0.
            luminanceRow(y + 1 < h ? image->data + (size_t)(y + 1) * rowBytes : first, w, b);
            RtNat8 *row = image->data + (size_t)y * rowBytes;
            for (RtInt32 x = 0; x < w; ++x) {
                // With luminance 100 here, 140 to the right and 90 below, the texel becomes 148,
                // 123, 0.
                row[3 * x] = slope(a[x + 1] - a[x]);
                row[3 * x + 1] = slope(b[x] - a[x]);
                row[3 * x + 2] = 0;
            }
            std::swap(a, b);
        }
    }
    RiDeallocate(first);
    RiDeallocate(a);
    RiDeallocate(b);
    return ok;
}

// The bump map of an image; *refused is set when the image's pixels are not
// three bytes a pixel.
RtTexture *build(RtImage *image, bool *refused) {
    *refused = false;
    if (!image) return nullptr;
    RtShadingState *s = shState();
    if (!s) return nullptr;
    RtImage *source = image, *reduced = nullptr;
    // A side of exactly 4096 passes. Without a reduce hook a larger image goes on at full size
    // after the warning.
    if (image->width > MAX_SIDE || image->height > MAX_SIDE) {
        diagnosticWithName(RI_SEVERITY_WARNING, DIAG_TOO_LARGE, image->name);
        if (auto reduce = (ReduceHook)s->hooks.textureScale) {
            reduced = reduce(image, 1);
            if (!reduced) return nullptr;
            diagnosticWithName(RI_SEVERITY_WARNING, DIAG_REDUCED, reduced->name);
            source = reduced;
        }
    }
    auto release = (ReleaseHook)s->hooks.textureScaleFree;
    // Tested after the reduction, since the reduced image is the one whose pixels are read. The
    // refused flag tells create() that the reason is already reported, so it adds no out-of-memory
    // message.
    if (!threeBytesAPixel(source)) {
        *refused = true;
        diagnosticWithName(SH_REFUSED, DIAG_CREATE_FAILED, source->name);
        if (reduced && release) release(reduced);
        return nullptr;
    }
    RtTexture *t = nullptr;
    if (slopes(source))
        t = RiTextureMapBuild(0, 0, source->data, RI_IMAGE_FORMAT_BYTE, 3, (RtInt32)source->width,
                              (RtInt32)source->height, 0, nullptr);
    if (!t) diagnosticWithName(RI_SEVERITY_WARNING, reduced ? DIAG_REDUCED_FAILED : DIAG_TOO_LARGE, image->name);
    if (reduced && release) release(reduced);
    return t;
}

// Staggers rows (mode 1) or columns (mode 2) of tiles, then builds.
RtTexture *tilePrepare(RtImage *image, RtInt32 mode, RtDouble scale, bool *refused) {
    *refused = false;
    if (!image) return nullptr;
    if ((mode != 1 && mode != 2) || !threeBytesAPixel(image)) return build(image, refused);
    const bool rows = mode == 1;
    const RtInt32 H = (RtInt32)(rows ? image->height : image->width);
    const RtInt32 W = (RtInt32)(rows ? image->width : image->height);
    const RtInt32 d = H - 4;
    if (d < 4) return build(image, refused);
    const size_t bytes = (size_t)image->width * image->height * 3;
    auto *scratch = static_cast<RtNat8 *>(RiAllocate(bytes));
    if (!scratch) return nullptr;
    std::memset(scratch, 0, bytes);
    const size_t rowBytes = (size_t)image->width * 3;
    // Texel (line, column) in the staggered direction.
    auto at = [&](RtNat8 *base, RtInt32 line, RtInt32 column) {
        return rows ? base + (size_t)line * rowBytes + 3 * (size_t)column
                    : base + (size_t)column * rowBytes + 3 * (size_t)line;
    };
    for (RtInt32 i = 0; i < d; ++i) {
        const RtDouble g = (RtDouble)i * H / d;
        const RtInt32 upper = (RtInt32)g, lower = upper + 1 < H ? upper + 1 : H - 1;
        const RtDouble f = g - upper;
        for (RtInt32 j = 0; j < W; ++j) {
            RtNat8 *out = at(scratch, 2 + i, j);
            const RtNat8 *p = at(image->data, upper, j), *q = at(image->data, lower, j);
            for (int c = 0; c < 2; ++c) out[c] = (RtNat8)((1 - f) * p[c] + f * q[c]);
            out[2] = 0;
        }
    }
    const RtInt32 o = (RtInt32)(scale * W);
    // The remainder of a negative number is negative in C++, so W is added and the remainder taken
    // again: with W = 64, -32 becomes 32.
    auto wrap = [W](int64_t v) { return (RtInt32)(((v % W) + W) % W); };
    for (RtInt32 r = 0; r < 2; ++r)
        for (RtInt32 j = 0; j < W; ++j) {
            std::memcpy(at(scratch, r, j), at(scratch, d + r, wrap((int64_t)j - o)), 3);
            std::memcpy(at(scratch, d + 2 + r, j), at(scratch, 2 + r, wrap((int64_t)j + o)), 3);
        }
    std::memcpy(image->data, scratch, bytes);
    RiDeallocate(scratch);
    return build(image, refused);
}

// Creates a bump map from a copy of the caller's image (the slopes are
// written over the copy, which the bump map keeps).
RtTexture *create(RtImage *image, RtInt32 mode, RtDouble scale, bool tiled) {
    if (!image) return nullptr;
    RtShadingState *s = shState();
    if (!s) return nullptr;
    if (!threeBytesAPixel(image)) {
        diagnosticWithName(SH_REFUSED, DIAG_CREATE_FAILED, image->name);
        return nullptr;
    }
    diagnosticWithName(RI_SEVERITY_INFO, DIAG_CREATE_BEGIN, image->name);
    RtImage *work = nullptr;
    RtTexture *t = nullptr;
    bool refused = false;
    if (RiImageDup(image, &work) == 0 && work) {
        if (tiled && (mode == 1 || mode == 2) && scale > 1e-6) t = tilePrepare(work, mode, scale, &refused);
        else t = build(work, &refused);
    }
    diagnosticWithName(RI_SEVERITY_INFO, DIAG_CREATE_END, image->name);
    RtRecursiveLock *lock = shTextureLock(s);
    if (lock) RiThreadLockRecursive(lock);
    if (t) {
        auto *head = static_cast<RtTexture *>(s->setup.bumpList);
        t->next = head;
        t->previous = nullptr;
        if (head) head->previous = t;
        s->setup.bumpList = t;
        // The map takes over the copy; clearing work keeps the destroy call below from freeing it.
        t->image = work;
        work = nullptr;
    } else if (!refused) {
        shDiagnostic(SH_NO_MEMORY, DIAG_CREATE_FAILED);
    }
    if (lock) RiThreadUnlockRecursive(lock);
    if (work) RiImageDestroy(work);
    return t;
}

// The sharing key of a tiled read: stem, S or T, the two halves of the
// scale in hexadecimal, the rest of the name from its first '.'.
char *tiledKey(const char *name, RtInt32 mode, RtDouble scale) {
    // The exact bits of the scale go into the key, not a rounded decimal. For brick.tif, mode 1
    // and scale 0.5 (0x3FE0000000000000) the key is brickS03FE00000.tif.
    uint64_t bits;
    std::memcpy(&bits, &scale, sizeof bits);
    const char *dot = std::strchr(name, '.');
    const size_t stem = dot ? (size_t)(dot - name) : std::strlen(name);
    char middle[32];
    std::snprintf(middle, sizeof middle, "%s%X%X", mode == 1 ? "S" : "T", (unsigned)(bits & 0xFFFFFFFFu),
                  (unsigned)(bits >> 32));
    const char *rest = dot ? dot : "";
    const size_t n = stem + std::strlen(middle) + std::strlen(rest) + 1;
    auto *key = static_cast<char *>(RiAllocate(n));
    if (!key) return nullptr;
    std::memcpy(key, name, stem);
    std::snprintf(key + stem, n - stem, "%s%s", middle, rest);
    return key;
}

RtStatus sample(RtDouble *normal, RtDouble amount, RtTexture *bump, bool area) {
    if (!bump || !normal) return 0;
    RtShadingState *s = shState();
    if (!s || !s->globals) return 0;
    RtDouble uv[3] = {0, 0, 0};
    if (area) RiTextureSampleArea(uv, 3, bump);
    else RiTextureSamplePoint(uv, 3, bump);
    const RtShadingGlobals *g = s->globals;
    const RtDouble a = amount * 2 * (uv[0] - FLAT), b = amount * 2 * (uv[1] - FLAT);
    RtDouble n[3];
    for (int i = 0; i < 3; ++i) {
        const RtDouble N = g->N ? g->N[i] : 0, ds = g->dPds ? g->dPds[i] : 0, dt = g->dPdt ? g->dPdt[i] : 0;
        // Subtracting slope times tangent leans the normal away from rising brightness. A vector
        // missing from the globals counts as zero.
        n[i] = N - a * ds - b * dt;
    }
    const RtDouble length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int i = 0; i < 3; ++i) normal[i] = length > 0 ? n[i] / length : n[i];
    return 0;
}

} // namespace

extern "C" {

// Works on the caller's image directly, so its pixels may be replaced by slopes. The map is not
// put on the bump list.
RtTexture *RiBumpMapBuild(RtImage *image) {
    bool refused;
    return build(image, &refused);
}

RtTexture *RiBumpTilePrepare(RtImage *image, RtInt32 mode, RtDouble scale) {
    bool refused;
    return tilePrepare(image, mode, scale, &refused);
}

RtTexture *RiBumpCreate(RtImage *image) { return create(image, 0, 0, false); }

RtTexture *RiBumpTileCreate(RtImage *image, RtInt32 mode, RtDouble scale) { return create(image, mode, scale, true); }

RtTexture *RiBumpRead(const char *name) { return RiBumpTileRead(name, 0, 0); }

RtTexture *RiBumpTileRead(const char *name, RtInt32 mode, RtDouble scale) {
    if (!name || !*name) return nullptr;
    RtShadingState *s = shState();
    if (!s) return nullptr;
    char *key = mode != 0 && std::fabs(scale) >= 1e-6 ? tiledKey(name, mode, scale) : copyText(name);
    if (!key) return nullptr;
    RtRecursiveLock *lock = shTextureLock(s);
    // Held from the search until a new map has its key, so two threads asking for the same key do
    // not both load it and neither sees an entry still without its key.
    if (lock) RiThreadLockRecursive(lock);
    RtTexture *t = nullptr;
    for (auto *b = static_cast<RtTexture *>(s->setup.bumpList); b; b = b->next)
        if (b->alternativeName && std::strcmp(b->alternativeName, key) == 0) {
            ++b->referenceCount;
            t = b;
            break;
        }
    if (!t) {
        diagnosticWithName(RI_SEVERITY_INFO, DIAG_READ_BEGIN, name);
        if (RiFileGetContext() == 0) RiFileSetContext(3);
        const char *found = nullptr;
        RiFileSearch(name, s->controls.texturePath[0], &found, 1);
        if (!found) RiFileSearch(name, s->controls.texturePath[1], &found, 0);
        RtImage *image = nullptr;
        if (found)
            if (char *path = copyText(found)) {
                image = RiImageRead(path);
                RiDeallocate(path);
            }
        if (image) {
            diagnosticWithName(RI_SEVERITY_INFO, DIAG_READ_IMAGE, name);
            t = RiBumpTileCreate(image, mode, scale);
            if (t) {
                t->name = copyText(name);
                // If this copy fails the map still works, but later reads cannot match it and load
                // the file again.
                t->alternativeName = copyText(key);
            }
            RiImageDestroy(image);
        } else {
            diagnosticWithName(RI_SEVERITY_WARNING, DIAG_READ_FAILED, name);
        }
    }
    if (lock) RiThreadUnlockRecursive(lock);
    RiDeallocate(key);
    return t;
}

RtStatus RiBumpDestroy(RtTexture *bump) {
    if (!bump) return 0;
    RtShadingState *s = shState();
    RtRecursiveLock *lock = shTextureLock(s);
    if (lock) RiThreadLockRecursive(lock);
    // A map with neighbours, or one that is the head, is on the list; maps from RiBumpMapBuild
    // were not linked and skip this. While other references remain the entry stays, so reads can
    // go on sharing it.
    if (s && bump->referenceCount == 1 && (bump->previous || bump->next || s->setup.bumpList == bump)) {
        if (bump->previous) bump->previous->next = bump->next;
        else s->setup.bumpList = bump->next;
        if (bump->next) bump->next->previous = bump->previous;
        bump->previous = bump->next = nullptr;
    }
    if (lock) RiThreadUnlockRecursive(lock);
    return RiTextureRelease(bump, 1);
}

RtStatus RiBumpSamplePoint(RtDouble *normal, RtDouble amount, RtTexture *bump) {
    return sample(normal, amount, bump, false);
}

RtStatus RiBumpSampleArea(RtDouble *normal, RtDouble amount, RtTexture *bump) {
    return sample(normal, amount, bump, true);
}

} // extern "C"
