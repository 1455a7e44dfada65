// environment.cpp - environment records: the free list and the global
// environment, creation from six face images, a cross-layout image or one
// sphere, latitude-longitude or angular image, the seam fill that gives the
// reduced cube levels their neighbours' edges, fixed maps, conversion back
// into images and destruction; the part's steps in the module's life.
#include <cmath>
#include <cstring>

#include "quarn/riimage.h"
#include "quarn/ritexture.h"
#include "rishader/shadint.h"

namespace {

// Makes environment records from images and manages their lifetime. A record comes zeroed from a
// free list, is filled with either six cube maps or one single map, and goes back to the list when
// filling fails or the record is destroyed. Cross images are first cut into six faces and then
// take the cube path, so they end as cube records. After the maps are built, the borders of their
// reduced levels are filled from neighbouring faces or from the map's own edges. The list and the
// global environment live in the shading state: the start step has to run before records can be
// taken, and thread copies share the same list.
constexpr RtNat32 MAX_IMAGE_SIDE = 4096;
// The angle one cube face spans. Dividing it by the side of a map gives the texel angle, and it is
// also the footprint a new record starts with.
constexpr RtDouble HALF_PI = M_PI / 2;

using ReduceHook = RtImage *(*)(RtImage *image, RtInt32 one);
using ReleaseHook = void (*)(RtImage *image);

// 600 gives 1024, 1024 stays as it is, and 0 or 1 gives 1. The bound at 0x80000000 stops the shift
// before n would wrap to 0 and the loop would not end.
RtNat32 powerOfTwoAtLeast(RtNat32 side) {
    RtNat32 n = 1;
    while (n < side && n < 0x80000000u) n <<= 1;
    return n;
}

void diagnosticWithName(RtStatus status, RtInt32 number, const char *name) {
    const RtData arg = shDataText(name ? name : "");
    shDiagnostic(status, number, 1, &arg);
}

bool holdsPixels(const RtImage *image) { return image && image->data && image->width > 0 && image->height > 0; }

bool pyramidKind(const RtTexture *t) {
    return t->mapKind == RI_TEXTURE_MAP_PYRAMID || t->mapKind == RI_TEXTURE_MAP_FLOAT_PYRAMID;
}

// ---- Seam fill ----------------------------------------------------------------

// One texel position of a bordered level of side n (rows of n + 2).
struct Pos {
    RtInt32 x, y;
};

// The border texel and the interior texel beside it at step k of an edge.
void edgeAt(RtInt32 code, RtInt32 n, RtInt32 k, Pos *border, Pos *inner) {
    // Codes 0 to 3 walk the top, bottom, left and right edge with rising coordinates; 4 to 7 walk
    // the top, right, bottom and left edge backwards, for faces that meet with opposite
    // directions. With n = 4 and k = 0, code 0 gives border (1, 0) and code 4 gives border (4, 0).
    switch (code) {
    case 0: *border = {1 + k, 0}, *inner = {1 + k, 1}; break;
    case 1: *border = {1 + k, n + 1}, *inner = {1 + k, n}; break;
    case 2: *border = {0, 1 + k}, *inner = {1, 1 + k}; break;
    case 3: *border = {n + 1, 1 + k}, *inner = {n, 1 + k}; break;
    case 4: *border = {n - k, 0}, *inner = {n - k, 1}; break;
    case 5: *border = {n + 1, n - k}, *inner = {n, n - k}; break;
    case 6: *border = {n - k, n + 1}, *inner = {n - k, n}; break;
    default: *border = {0, n - k}, *inner = {1, n - k}; break;
    }
}

// Faces and edges exchanged, each pair copying the other's interior line
// into its border line.
constexpr RtInt32 EXCHANGES[12][4] = {{2, 3, 0, 2}, {0, 3, 3, 2}, {3, 3, 1, 2}, {1, 3, 2, 2},
                                      {4, 1, 0, 0}, {0, 1, 5, 0}, {5, 1, 1, 6}, {4, 0, 1, 4},
                                      {2, 0, 4, 2}, {3, 0, 4, 5}, {2, 1, 5, 7}, {5, 3, 3, 1}};

// Integers are widened before the addition so that the sum of two bytes does not overflow, and the
// half is rounded down: 10 and 13 give 11.
template <class T> T average(T p, T q) {
    if constexpr (std::is_floating_point_v<T>) return (T)((p + q) * 0.5f);
    else return (T)(((RtNat32)p + q) >> 1);
}

// T has to match the texel type of the maps, and the six maps must be pyramids with the same
// number of levels, because the level count of map 0 is used for them all.
template <class T> void seamFill(RtTexture *const maps[6]) {
    const RtInt32 levels = maps[0]->levelCount;
    for (RtInt32 L = levels - 1; L >= 0; --L) {
        // Level L has side 2 to the power L and a border one texel wide all round. For n = 4 a row
        // holds 6 texels, so interior texel (1, 1) starts at element (6 + 1) * 3 = 21.
        const RtInt32 n = 1 << L, row = n + 2;
        T *level[6];
        for (int f = 0; f < 6; ++f) level[f] = static_cast<T *>(maps[f]->levels[L]);
        auto at = [&](int f, Pos p) { return level[f] + ((size_t)p.y * row + p.x) * 3; };
        // The first entry, {2, 3, 0, 2}, joins the right edge of face 2 to the left edge of face
        // 0. The twelve entries cover the four edges of each face once. Copies read interior
        // texels and write border texels, so the order of the entries does not matter.
        for (const auto &x : EXCHANGES) {
            for (RtInt32 k = 0; k < n; ++k) {
                Pos ba, ia, bb, ib;
                edgeAt(x[1], n, k, &ba, &ia);
                edgeAt(x[3], n, k, &bb, &ib);
                std::memcpy(at(x[0], ba), at(x[2], ib), 3 * sizeof(T));
                std::memcpy(at(x[2], bb), at(x[0], ia), 3 * sizeof(T));
            }
        }
        // Corner texels belong to no edge, so the exchanges leave them unset. Each takes the
        // average of its two border neighbours, which is why this runs after the exchanges.
        for (int f = 0; f < 6; ++f) {
            const Pos corners[4][3] = {{{0, 0}, {1, 0}, {0, 1}},
                                       {{n + 1, 0}, {n, 0}, {n + 1, 1}},
                                       {{0, n + 1}, {0, n}, {1, n + 1}},
                                       {{n + 1, n + 1}, {n + 1, n}, {n, n + 1}}};
            for (const auto &c : corners) {
                T *out = at(f, c[0]);
                const T *p = at(f, c[1]), *q = at(f, c[2]);
                for (int ch = 0; ch < 3; ++ch) out[ch] = average(p[ch], q[ch]);
            }
        }
    }
}

// The borders of the reduced levels of a single map: its own edge texels,
// and for a latitude-longitude map the opposite column across the seam of
// longitude, so that reads at the map's edges see no empty border.
template <class T> void singleBorders(RtTexture *t, bool wrapColumns) {
    for (RtInt32 L = t->levelCount - 1; L >= 0; --L) {
        const RtInt32 n = 1 << L, row = n + 2;
        T *level = static_cast<T *>(t->levels[L]);
        auto at = [&](RtInt32 x, RtInt32 y) { return level + ((size_t)y * row + x) * 3; };
        // The columns come first and cover the interior rows; the rows below then copy the full
        // width, corners included, from lines whose end texels are already set. Swapping the two
        // loops would fill the corners from unset texels.
        for (RtInt32 y = 1; y <= n; ++y) {
            std::memcpy(at(0, y), at(wrapColumns ? n : 1, y), 3 * sizeof(T));
            std::memcpy(at(n + 1, y), at(wrapColumns ? 1 : n, y), 3 * sizeof(T));
        }
        for (RtInt32 x = 0; x < row; ++x) {
            std::memcpy(at(x, 0), at(x, 1), 3 * sizeof(T));
            std::memcpy(at(x, n + 1), at(x, n), 3 * sizeof(T));
        }
    }
}

// Hands out an empty record: type none, no maps, unit size. Returns null when the state or its
// free list is missing, so the start step or RiEnvironmentInitialise has to come first.
RtEnvironment *takeRecord() {
    RtShadingState *s = shState();
    if (!s || !s->environments.records) return nullptr;
    auto *e = static_cast<RtEnvironment *>(RiFreeListAllocate(s->environments.records));
    if (!e) return nullptr;
    // Free-list items come back as they were left: every field is set here.
    std::memset((void *)e, 0, sizeof *e);
    e->size = e->inverseSize = 1.0;
    e->lastFootprint = HALF_PI;
    return e;
}

// Returns the record alone. Maps it still holds have to be released before, since the pointers to
// them are lost here.
void giveBack(RtEnvironment *e) {
    RtShadingState *s = shState();
    if (s && s->environments.records) RiFreeListDeallocate(s->environments.records, e);
}

// The cube of six face images, with the oversize handling of faces.
RtEnvironment *createCube(RtImage **images) {
    if (!images) return nullptr;
    RtShadingState *s = shState();
    if (!s) return nullptr;
    RtImage *use[6] = {};
    RtImage *reduced[6] = {};
    bool ok = true;
    for (int f = 0; f < 6 && ok; ++f) {
        RtImage *m = images[f];
        if (!holdsPixels(m)) {
            ok = false;
            break;
        }
        use[f] = m;
        if (m->width > MAX_IMAGE_SIDE || m->height > MAX_IMAGE_SIDE) {
            diagnosticWithName(RI_SEVERITY_WARNING, SH_DIAG_ENV_TOO_LARGE, m->name);
            auto reduce = (ReduceHook)s->hooks.textureScale;
            // Stored before it is checked, so the release loop at the end also covers a reduced
            // image that turns out to be unusable. Without a reduce hook an oversize face fails
            // the cube.
            reduced[f] = reduce ? reduce(m, 1) : nullptr;
            if (!reduced[f] || !holdsPixels(reduced[f])) {
                ok = false;
                break;
            }
            diagnosticWithName(RI_SEVERITY_WARNING, SH_DIAG_ENV_REDUCED, reduced[f]->name);
            use[f] = reduced[f];
        }
    }
    RtEnvironment *e = nullptr;
    if (ok) {
        e = takeRecord();
        if (!e) {
            shDiagnostic(SH_NO_MEMORY, SH_DIAG_ENV_BUILD_END);
        } else {
            void *pixels[6];
            RtEnum formats[6];
            RtInt32 widths[6], heights[6];
            for (int f = 0; f < 6; ++f) {
                pixels[f] = use[f]->data;
                formats[f] = use[f]->format;
                widths[f] = (RtInt32)use[f]->width;
                heights[f] = (RtInt32)use[f]->height;
            }
            // A failed build has already released its maps and reset the type, so the bare record
            // can go back to the list.
            if (!shEnvironmentBuildCube(e, pixels, formats, widths, heights)) {
                giveBack(e);
                e = nullptr;
            }
        }
    }
    if (auto release = (ReleaseHook)s->hooks.textureScaleFree)
        for (RtImage *m : reduced)
            if (m) release(m);
    return e;
}

// Builds the single map of a sphere, latitude-longitude or angular record.
RtTexture *buildSingle(RtImage *image, RtEnvironmentMapType type) {
    const RtInt32 w = (RtInt32)image->width, h = (RtInt32)image->height;
    const RtInt32 size = (RtInt32)powerOfTwoAtLeast(image->width > image->height ? image->width : image->height);
    // Every single map is a bordered square pyramid: the level reads of the
    // samplers address reduced levels that way.
    RtTexture *t = type == RI_ENV_ANGULAR
                       ? RiTextureMapBuildSquare(0, image->data, image->format, 3, w, h, size, nullptr)
                       : RiTextureMapBuild(1, 0, image->data, image->format, 3, w, h, size, nullptr);
    // The border fill assumes levels of side 2 to the power L with a border, which applies to
    // square pyramids; maps of other kinds are left as built.
    if (t && pyramidKind(t) && t->square) {
        if (t->mapKind == RI_TEXTURE_MAP_FLOAT_PYRAMID) singleBorders<RtSingle>(t, type == RI_ENV_LATLONG);
        else singleBorders<RtNat8>(t, type == RI_ENV_LATLONG);
    }
    return t;
}

RtInt32 mapSide(const RtTexture *t) {
    return (RtInt32)(t->square ? t->mapSize
                               : (RtNat32)(t->baseWidth > t->baseHeight ? t->baseWidth : t->baseHeight));
}

} // namespace

// The caller passes a record without maps: pointers already in it are overwritten, not released.
// The pixels stay with the caller.
bool shEnvironmentBuildCube(RtEnvironment *e, void *const pixels[6], const RtEnum formats[6],
                            const RtInt32 widths[6], const RtInt32 heights[6]) {
    if (!e) return false;
    shDiagnostic(RI_SEVERITY_INFO, SH_DIAG_ENV_BUILD_BEGIN);
    // The six maps are built to one common side so that their levels line up for the seam fill. If
    // one face needs 1024 and the others 256, they are all built at 1024.
    RtNat32 common = 1;
    for (int f = 0; f < 6; ++f) {
        const RtNat32 side = powerOfTwoAtLeast((RtNat32)(widths[f] > heights[f] ? widths[f] : heights[f]));
        if (side > common) common = side;
    }
    RtTexture *maps[6] = {};
    bool ok = true;
    for (int f = 0; f < 6 && ok; ++f) {
        maps[f] = RiTextureMapBuild(1, 0, pixels[f], formats[f], 3, widths[f], heights[f], (RtInt32)common, nullptr);
        ok = maps[f] != nullptr;
    }
    // The seam fill needs six pyramids of one kind and size.
    for (int f = 1; f < 6 && ok && pyramidKind(maps[0]); ++f)
        ok = maps[f]->mapKind == maps[0]->mapKind && maps[f]->levelCount == maps[0]->levelCount;
    // Building stops at the first failure, so later entries are still null and are skipped. The
    // record gets its map pointers only after this point, so it holds none of the released maps.
    if (!ok) {
        for (RtTexture *t : maps)
            if (t) RiTextureRelease(t, 1);
        e->mapType = RI_ENV_NONE;
        shDiagnostic(RI_SEVERITY_INFO, SH_DIAG_ENV_BUILD_END);
        return false;
    }
    RtInt32 largest = 0;
    for (int f = 0; f < 6; ++f) {
        e->maps[f] = maps[f];
        if (mapSide(maps[f]) > largest) largest = mapSide(maps[f]);
    }
    e->mapType = RI_ENV_CUBE;
    e->maxFaceSize = largest;
    // For a face side of 512 this is about 0.00307 radians per texel.
    e->texelAngle = HALF_PI / largest;
    e->lastFootprint = HALF_PI;
    e->lastLevel = 0;
    if (pyramidKind(maps[0])) {
        if (maps[0]->mapKind == RI_TEXTURE_MAP_FLOAT_PYRAMID) seamFill<RtSingle>(e->maps);
        else seamFill<RtNat8>(e->maps);
    }
    shDiagnostic(RI_SEVERITY_INFO, SH_DIAG_ENV_BUILD_END);
    return true;
}

// Accepts null, so the fixed-map creators can pass on a failed creation unchecked. A null centre
// means the origin.
void shEnvironmentMakeFixed(RtEnvironment *e, const RtDouble centre[3], RtDouble size) {
    if (!e) return;
    static const RtDouble origin[3] = {0, 0, 0};
    if (!centre) centre = origin;
    e->fixed = 1;
    for (int i = 0; i < 3; ++i) e->centre[i] = centre[i];
    // The guard keeps the reciprocal from dividing by zero; a size of 0 or less counts as a scale
    // of 1.
    if (size > 0) {
        e->size = size;
        e->inverseSize = 1 / size;
    } else {
        e->size = e->inverseSize = 1.0;
    }
    // The box holds a lower and an upper bound per axis. Centre (1, 2, 3) with size 4 gives -1, 3,
    // 0, 4, 1, 5.
    for (int i = 0; i < 3; ++i) {
        e->box[2 * i] = centre[i] - size / 2;
        e->box[2 * i + 1] = centre[i] + size / 2;
    }
}

// The map type decides how many pointers are released, so it has to agree with what the record
// holds. The type is reset at the end, which makes a second call do nothing.
void shEnvironmentReleaseMaps(RtEnvironment *e) {
    if (!e) return;
    const int count = e->mapType == RI_ENV_CUBE || e->mapType == RI_ENV_CROSS ? 6
                      : e->mapType >= RI_ENV_SPHERE && e->mapType <= RI_ENV_ANGULAR ? 1
                                                                                    : 0;
    for (int f = 0; f < count; ++f) {
        RiTextureRelease(e->maps[f], 1);
        e->maps[f] = nullptr;
    }
    e->mapType = RI_ENV_NONE;
}

// On success the caller owns the six faces and has to destroy them; on failure the array is all
// null.
bool shEnvironmentCrossFaces(RtImage *image, RtImage *faces[6]) {
    for (int f = 0; f < 6; ++f) faces[f] = nullptr;
    if (!holdsPixels(image)) return false;
    // The cross is three cells wide and four high, with square cells: 768 by 1024 gives n = 256.
    // The divisions round down, so a few surplus pixels at the right or bottom are accepted and
    // ignored.
    const RtNat32 n = image->width / 3, q = image->height / 4;
    if (n != q || n == 0) return false;
    const bool isFloat = image->format == RI_IMAGE_FORMAT_FLOAT;
    if (image->format > RI_IMAGE_FORMAT_FLOAT) return false;
    const RtNat32 bytesIn = (image->bitsPerPixel + 7) / 8;
    if ((isFloat && bytesIn < 12) || (!isFloat && bytesIn != 1 && bytesIn != 3 && bytesIn != 4)) return false;
    // A row size of 0 is taken to mean rows without padding.
    const RtNat32 row = image->rowSize ? image->rowSize : image->width * bytesIn;
    // Column and row of each face's cell. With n = 256, face 3 at {2, 1} starts at pixel (512,
    // 256).
    constexpr RtNat32 CELLS[6][2] = {{1, 1}, {1, 3}, {0, 1}, {2, 1}, {1, 0}, {1, 2}};
    for (int f = 0; f < 6; ++f) {
        RtImage *m = isFloat ? RiFloatImageCreate() : RiImageCreate();
        if (!m) break;
        // Recorded before its data is allocated, so the cleanup below destroys it if a later step
        // breaks off the loop.
        faces[f] = m;
        m->width = m->height = n;
        m->format = isFloat ? RI_IMAGE_FORMAT_FLOAT : RI_IMAGE_FORMAT_RGB8;
        if (RiImageSetBitsPerPixel(m, isFloat ? 96 : 24) != 0 || RiImageAllocateData(m) != 0 || !m->data) break;
        const RtNat32 bytesOut = isFloat ? 12 : 3;
        const RtNat32 outRow = m->rowSize ? m->rowSize : n * bytesOut;
        for (RtNat32 y = 0; y < n; ++y)
            for (RtNat32 x = 0; x < n; ++x) {
                // Face 1 is stored upside down in the cross: turned by 180°.
                const RtNat32 sx = f == 1 ? n - 1 - x : x, sy = f == 1 ? n - 1 - y : y;
                // With n = 256, output pixel (0, 0) of face 1 reads cross pixel (511, 1023), the
                // far corner of its cell.
                const RtNat8 *in =
                    image->data + (size_t)(CELLS[f][1] * n + sy) * row + (size_t)(CELLS[f][0] * n + sx) * bytesIn;
                RtNat8 *out = m->data + (size_t)y * outRow + (size_t)x * bytesOut;
                // Bytes beyond three channels are dropped, such as a fourth byte per pixel.
                // One-byte pixels fill the first channel and leave the others 0.
                if (isFloat || bytesIn >= 3) std::memcpy(out, in, bytesOut);
                else out[0] = in[0], out[1] = out[2] = 0;
            }
    }
    bool ok = true;
    for (int f = 0; f < 6; ++f) ok = ok && faces[f] && faces[f]->data;
    if (!ok)
        for (int f = 0; f < 6; ++f) {
            if (faces[f]) RiImageDestroy(faces[f]);
            faces[f] = nullptr;
        }
    return ok;
}

// Writes to the record only once the map is built, so a failure leaves it unchanged. Maps already
// in the record are not released here.
RtStatus shEnvironmentFillSingle(RtEnvironment *e, RtImage *image, RtEnvironmentMapType type) {
    if (!e || !holdsPixels(image)) return SH_REFUSED;
    RtShadingState *s = shState();
    if (!s) return SH_REFUSED;
    RtImage *source = image, *reduced = nullptr;
    RtStatus status = 0;
    // The size limit is applied to sphere images alone; the other types go to the map builder at
    // their own size. Without a reduce hook an oversize sphere image is tried at full size too.
    if (type == RI_ENV_SPHERE && (image->width > MAX_IMAGE_SIDE || image->height > MAX_IMAGE_SIDE)) {
        diagnosticWithName(RI_SEVERITY_WARNING, SH_DIAG_ENV_TOO_LARGE, image->name);
        if (auto reduce = (ReduceHook)s->hooks.textureScale) {
            reduced = reduce(image, 1);
            if (!reduced || !holdsPixels(reduced)) {
                diagnosticWithName(RI_SEVERITY_WARNING, SH_DIAG_ENV_TOO_LARGE, image->name);
                if (reduced)
                    if (auto release = (ReleaseHook)s->hooks.textureScaleFree) release(reduced);
                return SH_REFUSED;
            }
            diagnosticWithName(RI_SEVERITY_WARNING, SH_DIAG_ENV_REDUCED, reduced->name);
            source = reduced;
        }
    }
    shDiagnostic(RI_SEVERITY_INFO, SH_DIAG_ENV_BUILD_BEGIN);
    RtTexture *t = buildSingle(source, type);
    if (!t) {
        if (reduced) shDiagnostic(RI_SEVERITY_WARNING, SH_DIAG_ENV_REDUCED_FAILED);
        else if (type == RI_ENV_SPHERE && (image->width > MAX_IMAGE_SIDE || image->height > MAX_IMAGE_SIDE))
            diagnosticWithName(RI_SEVERITY_WARNING, SH_DIAG_ENV_TOO_LARGE, image->name);
        status = SH_REFUSED;
    } else {
        e->maps[0] = t;
        e->mapType = type;
        e->maxFaceSize = mapSide(t);
        // Every single-map kind compares footprints with the texel angle.
        e->texelAngle = HALF_PI / e->maxFaceSize;
        e->lastFootprint = HALF_PI;
        e->lastLevel = 0;
    }
    shDiagnostic(RI_SEVERITY_INFO, SH_DIAG_ENV_BUILD_END);
    if (reduced)
        if (auto release = (ReleaseHook)s->hooks.textureScaleFree) release(reduced);
    return status;
}

namespace {

RtEnvironment *createSingle(RtImage *image, RtEnvironmentMapType type) {
    if (!holdsPixels(image)) return nullptr;
    RtEnvironment *e = takeRecord();
    if (!e) {
        shDiagnostic(SH_NO_MEMORY, SH_DIAG_ENV_BUILD_END);
        return nullptr;
    }
    if (shEnvironmentFillSingle(e, image, type) != 0) {
        giveBack(e);
        return nullptr;
    }
    return e;
}

} // namespace

extern "C" {

RtEnvironment *RiEnvironmentCreateCube(RtImage **images) { return createCube(images); }

// The faces are temporary and are destroyed whether or not the cube was built. The record's type
// is cube, not cross.
RtEnvironment *RiEnvironmentCreateCross(RtImage *image) {
    RtImage *faces[6];
    if (!shEnvironmentCrossFaces(image, faces)) return nullptr;
    RtEnvironment *e = createCube(faces);
    for (RtImage *m : faces) RiImageDestroy(m);
    return e;
}

RtEnvironment *RiEnvironmentCreateFixedCube(RtImage **images, const RtDouble centre[3], RtDouble size) {
    RtEnvironment *e = createCube(images);
    shEnvironmentMakeFixed(e, centre, size);
    return e;
}

RtEnvironment *RiEnvironmentCreateFixedCross(RtImage *image, const RtDouble centre[3], RtDouble size) {
    RtEnvironment *e = RiEnvironmentCreateCross(image);
    shEnvironmentMakeFixed(e, centre, size);
    return e;
}

RtEnvironment *RiEnvironmentCreateSphere(RtImage *image) { return createSingle(image, RI_ENV_SPHERE); }

// The cube type reads six images; the others read images[0] alone. An unknown type gives null.
RtEnvironment *RiEnvironmentCreate(RtImage **images, RtEnvironmentMapType type) {
    if (!images) return nullptr;
    switch (type) {
    case RI_ENV_CUBE: return RiEnvironmentCreateCube(images);
    case RI_ENV_SPHERE: return RiEnvironmentCreateSphere(images[0]);
    case RI_ENV_LATLONG: return createSingle(images[0], RI_ENV_LATLONG);
    case RI_ENV_ANGULAR: return createSingle(images[0], RI_ENV_ANGULAR);
    case RI_ENV_CROSS: return RiEnvironmentCreateCross(images[0]);
    default: return nullptr;
    }
}

// The caller owns the images. If one fails, those made before it are destroyed and their entries
// cleared. A record without maps returns 0 and writes no image.
RtStatus RiEnvironmentToImages(RtEnvironment *e, RtInt32 width, RtInt32 height, RtImage **images) {
    if (!e || !images) return 2;
    const int count = e->mapType == RI_ENV_CUBE || e->mapType == RI_ENV_CROSS ? 6
                      : e->mapType >= RI_ENV_SPHERE && e->mapType <= RI_ENV_ANGULAR ? 1
                                                                                    : 0;
    for (int f = 0; f < count; ++f) {
        images[f] = RiTextureRenderToImage(e->maps[f], width, height);
        if (!images[f]) {
            for (int g = 0; g < f; ++g) {
                RiImageDestroy(images[g]);
                images[g] = nullptr;
            }
            return 2;
        }
    }
    return 0;
}

RtEnvironment *RiEnvironmentGet(void) {
    RtShadingState *s = shState();
    return s ? s->environments.global : nullptr;
}

// Stores the pointer alone: the former global environment is not destroyed, and null clears the
// setting.
RtStatus RiEnvironmentSet(RtEnvironment *environment) {
    if (RtShadingState *s = shState()) s->environments.global = environment;
    return 0;
}

RtStatus RiEnvironmentDestroy(RtEnvironment *e) {
    if (!e) return 0;
    RtShadingState *s = shState();
    // The global pointer is cleared first so that it does not outlive the record. The maps go
    // before the record, because releasing them reads its map type.
    if (s && s->environments.global == e) s->environments.global = nullptr;
    shEnvironmentReleaseMaps(e);
    giveBack(e);
    return 0;
}

RtEnvironmentMapType RiEnvironmentGetMapType(RtEnvironment *e) { return e ? e->mapType : RI_ENV_NONE; }

RtEnvironment *RiEnvironmentAllocate(void) { return takeRecord(); }

RtStatus RiEnvironmentInitialise(void) {
    RtShadingState *s = shState();
    if (!s) return SH_REFUSED;
    // An existing list is kept, so repeated calls do not lose the records taken from it.
    if (s->environments.records) return 0;
    s->environments.records = RiFreeListCreate(SH_FREELIST_ENVIRONMENTS, sizeof(RtEnvironment));
    s->environments.global = nullptr;
    return s->environments.records ? 0 : SH_NO_MEMORY;
}

RtStatus RiEnvironmentTerminate(void) {
    RtShadingState *s = shState();
    if (!s || !s->environments.records) return 0;
    RtStatus st = RiFreeListDestroy(s->environments.records);
    s->environments.records = nullptr;
    s->environments.global = nullptr;
    return st;
}

} // extern "C"

// ---- The part's steps -----------------------------------------------------------------

RtStatus shEnvironmentsStart(RtShadingState *s) {
    if (!s || s->environments.started) return 0;
    s->environments.records = RiFreeListCreate(SH_FREELIST_ENVIRONMENTS, sizeof(RtEnvironment));
    s->environments.global = nullptr;
    s->environments.rowBytes = 0;
    s->environments.rowWrite = nullptr;
    if (!s->environments.records) return SH_NO_MEMORY;
    s->environments.started = 1;
    return 0;
}

RtStatus shEnvironmentsUpdate(RtShadingState *) { return 0; }

RtStatus shEnvironmentsTerminate(RtShadingState *s) {
    if (!s || !s->environments.started) return 0;
    RtStatus st = 0;
    // The list may already be gone if RiEnvironmentTerminate ran before, hence the second check.
    if (s->environments.records) st = RiFreeListDestroy(s->environments.records);
    s->environments.records = nullptr;
    s->environments.global = nullptr;
    s->environments.started = 0;
    return st;
}

// A thread's copy shares the free list and the global environment.
RtStatus shEnvironmentsCopy(RtShadingState *copy, const RtShadingState *original) {
    if (!copy || !original) return 0;
    // The copy has its own global pointer from here on, so a later RiEnvironmentSet on one state
    // does not change the other. The row collector is reset because it describes a cube render of
    // the original.
    copy->environments = original->environments;
    copy->environments.rowBytes = 0;
    copy->environments.rowWrite = nullptr;
    return 0;
}

RtStatus shEnvironmentsFree(RtShadingState *copy) {
    // Forgets the shared list without destroying it, since the original still uses it. The started
    // flag becomes 0, so a terminate step on this copy would do nothing.
    if (copy) copy->environments = ShEnvironments{};
    return 0;
}

RtStatus shEnvironmentsControlSet(RtShadingState *, RtControlId, const RtData *) { return SH_NOT_MINE; }
RtStatus shEnvironmentsControlGet(RtShadingState *, RtControlId, RtData *) { return SH_NOT_MINE; }

const ShFunction shEnvironmentsFunctions[] = {{0, nullptr}};

// The null name ends the list, so new entries go before it.
const vmstub::Binding shEnvironmentsNames[] = {
    VMSTUB_BIND(RiAAEnvironmentSample),
    VMSTUB_BIND(RiAASampleGlobalEnvironment),
    VMSTUB_BIND(RiEnvironmentAllocate),
    VMSTUB_BIND(RiEnvironmentCreate),
    VMSTUB_BIND(RiEnvironmentCreateCross),
    VMSTUB_BIND(RiEnvironmentCreateCube),
    VMSTUB_BIND(RiEnvironmentCreateFixedCross),
    VMSTUB_BIND(RiEnvironmentCreateFixedCube),
    VMSTUB_BIND(RiEnvironmentCreateSphere),
    VMSTUB_BIND(RiEnvironmentDestroy),
    VMSTUB_BIND(RiEnvironmentDetectMapType),
    VMSTUB_BIND(RiEnvironmentGet),
    VMSTUB_BIND(RiEnvironmentGetMapType),
    VMSTUB_BIND(RiEnvironmentInitFromShader),
    VMSTUB_BIND(RiEnvironmentRenderCube),
    VMSTUB_BIND(RiEnvironmentSample),
    VMSTUB_BIND(RiEnvironmentSet),
    VMSTUB_BIND(RiEnvironmentToImages),
    VMSTUB_BIND(RiSampleGlobalEnvironment),
    VMSTUB_BIND(RiShaderDefineEnvironmentFixedCrossMap),
    VMSTUB_BIND(RiShaderDefineEnvironmentFixedCubeMap),
    VMSTUB_BIND(RiShaderDefineEnvironmentInfiniteCrossMap),
    VMSTUB_BIND(RiShaderDefineEnvironmentInfiniteCubeMap),
    VMSTUB_BIND(RiShaderDefineEnvironmentNone),
    VMSTUB_BIND(RiShaderDefineEnvironmentSphereMap),
    VMSTUB_BIND(RiSurfaceCurvature),
    {nullptr, nullptr},
};
