// textures.cpp - textures shared per image or file name: the texture list
// with its recursive lock, create, read, destroy and release, properties,
// rendering a texture back into an image, the texture cache's life, the
// search paths and the purge flag, and the part's life in the module with
// its name bindings.
#include <cmath>
#include <cstring>

#include "quarn/risysfile.h"
#include "quarn/risysprogress.h"
#include "rishader/shadint.h"

namespace {

constexpr RtNat32 PROGRESS_CREATE_BEGIN = 0x50102u;
constexpr RtNat32 PROGRESS_CREATE_END = 0x50108u;
constexpr RtInt32 DIAG_CREATE_BEGIN = 535;
constexpr RtInt32 DIAG_CREATE_END = 536;
constexpr RtInt32 DIAG_CREATE_FAILED = 537;
constexpr RtInt32 DIAG_READ_BEGIN = 538;
constexpr RtInt32 DIAG_READ_IMAGE = 539;
constexpr RtInt32 DIAG_READ_FAILED = 516;
constexpr RtInt32 DIAG_TOO_LARGE = 1392;
constexpr RtInt32 DIAG_REDUCED = 1393;
// A larger side triggers the scaling hook if one is installed. Without a hook the image is used at
// full size.
constexpr RtNat32 MAX_SIDE = 4096;

using ReduceHook = RtImage *(*)(RtImage *image, RtInt32 one);
using ReleaseHook = void (*)(RtImage *image);

// The caller owns the result. Null means either that there was no text or that memory ran out.
char *copyText(const char *text) {
    if (!text) return nullptr;
    const size_t n = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(RiAllocate(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

void diagnosticWithName(RtStatus status, RtInt32 number, const char *name) {
    const RtData d = shDataText(name ? name : "");
    shDiagnostic(status, number, 1, &d);
}

// Holds the texture lock for a scope. The lock is recursive, which RiTextureRead needs because it
// calls RiTextureCreate while holding it. With no lock in the state, the object does nothing.
class Locked {
public:
    explicit Locked(RtShadingState *s) : lock_(shTextureLock(s)) {
        if (lock_) RiThreadLockRecursive(lock_);
    }
    ~Locked() {
        if (lock_) RiThreadUnlockRecursive(lock_);
    }
    // A copy would unlock a second time for a single lock.
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    RtRecursiveLock *lock_;
};

// Under the lock: the listed texture of that name (never one with an
// alternative name), its count raised; null when there is none.
RtTexture *lookup(RtShadingState *s, const char *name) {
    if (!name) return nullptr;
    // The comparison is exact, including case. Holding the lock keeps the list from changing
    // during the walk.
    for (RtTexture *t = s->textures.list; t; t = t->next)
        if (t->name && !t->alternativeName && std::strcmp(t->name, name) == 0) {
            // The new reference belongs to whoever receives the texture, and must be given back
            // with a destroy or release.
            ++t->referenceCount;
            return t;
        }
    return nullptr;
}

bool isListed(const RtShadingState *s, const RtTexture *t) {
    // The only texture in the list has no neighbours, so the list head has to be compared as well.
    return t->previous || t->next || s->textures.list == t;
}

// Enough pixel bytes behind the image for the texels the readers take.
bool imageHoldsTexels(const RtImage *image, RtInt32 channels) {
    if (!image->data || !image->width || !image->height) return false;
    const uint64_t texel = image->format == RI_IMAGE_FORMAT_FLOAT ? 4u : 1u;
    // Computed in 64 bits because large images overflow 32: 40000 x 40000 texels with 3 channels
    // need 4.8 thousand million bytes.
    const uint64_t wanted = (uint64_t)image->width * image->height * (uint64_t)channels * texel;
    const uint64_t held = (uint64_t)image->rowSize * image->height;
    return held >= wanted;
}

bool isTable(const RtTexture *t) {
    // The two table kinds hold running sums; the other kinds are read as pyramids throughout.
    return t->mapKind == RI_TEXTURE_MAP_TABLE || t->mapKind == RI_TEXTURE_MAP_FLOAT_TABLE;
}

bool isFloat(const RtTexture *t) {
    return t->mapKind == RI_TEXTURE_MAP_FLOAT_PYRAMID || t->mapKind == RI_TEXTURE_MAP_FLOAT_TABLE;
}

// A coordinate wrapped into [0, 1) for texel reads: values within
// 1e-6 x (|value| + 2) of 1 become 0.
RtDouble wrapTexel(RtDouble v) {
    // The remainder keeps the sign, so -0.25 becomes 0.75 with the next line.
    RtDouble w = std::fmod(v, 1.0);
    if (w < 0) w += 1.0;
    // A slightly negative input such as -1e-9 lands just below 1 and would pick the last texel.
    // This sends it to the first one instead.
    if (std::fabs(w - 1.0) < 1e-6 * (std::fabs(w) + 2.0)) w = 0.0;
    return w;
}

// Replaces one of the two stored search paths with a private copy. Null clears it.
RtStatus setPath(RtShadingState *s, RtControlId id, const char *path) {
    if (id != RI_CONTROL_SHADING_TEXTURE_PATH && id != RI_CONTROL_SHADING_TEXTURE_PATH2) return SH_REFUSED;
    char *&slot = s->controls.texturePath[id == RI_CONTROL_SHADING_TEXTURE_PATH ? 0 : 1];
    RiDeallocate(slot);
    // Cleared after the free so that no stale pointer remains if the path is null or the copy
    // fails.
    slot = nullptr;
    if (!path) return 0;
    slot = copyText(path);
    return slot ? 0 : SH_NO_MEMORY;
}

} // namespace

RtRecursiveLock *shTextureLock(RtShadingState *s) { return s ? s->textures.lock : nullptr; }

// Tells exactly one caller that its reference was the last, since lowering and testing happen
// under one hold of the lock. That caller then frees the texture.
bool shTextureUnreference(RtTexture *t) {
    RtShadingState *s = shState();
    RtRecursiveLock *lock = shTextureLock(s);
    if (lock) RiThreadLockRecursive(lock);
    const bool last = --t->referenceCount == 0;
    if (lock) RiThreadUnlockRecursive(lock);
    return last;
}

extern "C" {

// Returns the listed texture of the image's name or builds a new one. The lock is held throughout,
// so two threads cannot both miss the name and build it twice.
RtTexture *RiTextureCreate(RtImage *image, RtInt32 channels) {
    if (!image) return nullptr;
    RtShadingState *s = shState();
    if (!s) return nullptr;
    Locked locked(s);
    // A texture found by name is returned as it is, whatever number of channels was asked for.
    if (RtTexture *found = lookup(s, image->name)) return found;

    RtData name = shDataText(image->name);
    RiProgress(PROGRESS_CREATE_BEGIN, &name);
    diagnosticWithName(RI_SEVERITY_INFO, DIAG_CREATE_BEGIN, image->name);

    RtImage *source = image;
    RtImage *reduced = nullptr;
    if (image->width > MAX_SIDE || image->height > MAX_SIDE) {
        diagnosticWithName(RI_SEVERITY_WARNING, DIAG_TOO_LARGE, image->name);
        if (auto reduce = (ReduceHook)s->hooks.textureScale) {
            reduced = reduce(image, 1);
            // The begin message has already gone out, so this early way out has to send the
            // matching end message itself.
            if (!reduced) {
                RtData none{};
                RiProgress(PROGRESS_CREATE_END, &none);
                return nullptr;
            }
            diagnosticWithName(RI_SEVERITY_WARNING, DIAG_REDUCED, reduced->name);
            // From here on pixels, size, name and the kept duplicate all come from the reduced
            // image.
            source = reduced;
        }
    }

    RtTexture *t = nullptr;
    // A pixel buffer smaller than its stated size would be read past its end, so nothing is built
    // and the failure is reported below.
    if (imageHoldsTexels(source, channels))
        t = RiTextureMapBuild(0, 0, source->data, source->format, channels, (RtInt32)source->width,
                              (RtInt32)source->height, 0, nullptr);
    diagnosticWithName(RI_SEVERITY_INFO, DIAG_CREATE_END, image->name);
    RtData none{};
    RiProgress(PROGRESS_CREATE_END, &none);

    if (t) {
        // New textures go to the front of the list, and the old first entry must point back at
        // this one for a later unlinking.
        t->next = s->textures.list;
        if (t->next) t->next->previous = t;
        t->previous = nullptr;
        s->textures.list = t;
        t->name = copyText(source->name);
        // The texture keeps its own duplicate, so the caller may destroy its image. If duplication
        // fails the texture is still returned.
        RtImage *dup = nullptr;
        if (RiImageDup(source, &dup) == 0) t->image = dup;
    } else {
        shDiagnostic(SH_NO_MEMORY, DIAG_CREATE_FAILED);
    }
    // Released only now, because the name and the duplicate were still taken from it above.
    if (reduced)
        if (auto release = (ReleaseHook)s->hooks.textureScaleFree) release(reduced);
    return t;
}

// Looks for the name in the list, then on disk through the first search path, and finally builds
// from the image. Holding the lock over the whole read stops other threads from loading the same
// name meanwhile.
RtTexture *RiTextureRead(const char *name, RtInt32 channels) {
    if (!name || !*name) return nullptr;
    RtShadingState *s = shState();
    if (!s) return nullptr;
    Locked locked(s);
    if (RtTexture *found = lookup(s, name)) return found;
    diagnosticWithName(RI_SEVERITY_INFO, DIAG_READ_BEGIN, name);
    if (RiFileGetContext() == 0) RiFileSetContext(2);

    RtImage *image = nullptr;
    bool readByName = true;
    if (const char *path = s->controls.texturePath[0]) {
        const char *found = nullptr;
        RiFileSearch(name, path, &found, 1);
        if (found) {
            // Once the search has found a file, the plain name is not tried any more, even if
            // reading that file fails.
            readByName = false;
            if (char *copy = copyText(found)) {
                image = RiImageRead(copy);
                RiDeallocate(copy);
            }
        }
    }
    if (readByName) image = RiImageRead(name);

    RtTexture *t = nullptr;
    if (image) {
        diagnosticWithName(RI_SEVERITY_INFO, DIAG_READ_IMAGE, name);
        t = RiTextureCreate(image, channels);
        if (t) {
            // Lists the texture under the name that was asked for, which can differ from the
            // image's own. Otherwise the next read of this name would miss it and load the file
            // again. If the copy fails, the old name stays.
            if (char *key = copyText(name)) {
                RiDeallocate(t->name);
                t->name = key;
            }
        }
        // The texture has its own duplicate, so the image that was read is no longer needed.
        RiImageDestroy(image);
    } else {
        diagnosticWithName(RI_SEVERITY_WARNING, DIAG_READ_FAILED, name);
    }
    return t;
}

// Takes the texture out of the list if this is its last reference, then gives the reference up.
// Unlinking must come first, or the list would point at a freed record.
RtStatus RiTextureDestroy(RtTexture *texture) {
    if (!texture) return 0;
    RtShadingState *s = shState();
    if (s) {
        Locked locked(s);
        // With purge set, a texture leaves the list even while others hold it: they keep using it,
        // and the next request for its name builds a new one. The listed test matters because
        // unlinking an unlisted texture would set the list head to null.
        if ((s->controls.texturePurge || texture->referenceCount == 1) && isListed(s, texture)) {
            if (texture->previous) texture->previous->next = texture->next;
            else s->textures.list = texture->next;
            if (texture->next) texture->next->previous = texture->previous;
            // Cleared links make isListed answer false when a remaining holder destroys the
            // texture later.
            texture->previous = texture->next = nullptr;
        }
    }
    return RiTextureRelease(texture, 1);
}

// Gives up one reference and frees the contents when it was the last. It does not unlink, so a
// texture in the list should go through RiTextureDestroy.
RtStatus RiTextureRelease(RtTexture *texture, RtInt32 freeAdopted) {
    if (!texture) return 0;
    // The count is lowered under the texture lock, as it is raised, so that
    // two holders letting go at once cannot both see the last reference.
    if (!shTextureUnreference(texture)) return 0;
    RiDeallocate(texture->block);
    texture->block = nullptr;
    // These pointers are dropped and not freed on their own.
    texture->table = nullptr;
    texture->levels[0] = nullptr;
    // Adopted base pixels are freed only when the caller allows it. In the other cases just the
    // pointer is forgotten.
    if (freeAdopted && texture->adopted) RiDeallocate(texture->basePixels);
    texture->basePixels = nullptr;
    RiDeallocate(texture->name);
    RiDeallocate(texture->alternativeName);
    if (texture->image) RiImageDestroy(texture->image);
    RtShadingState *s = shState();
    // The record came from a free list and returns there. After shTexturesTerminate that list is
    // gone, and with it this step.
    if (s && s->textures.records) RiFreeListDeallocate(s->textures.records, texture);
    return 0;
}

// Properties by number. Selectors 0 and 1, width and height, are what rowsReset uses for its
// border.
RtStatus RiTexturePropertyGet(RtTexture *texture, RtInt32 selector, RtData *value) {
    if (!texture || !value) return SH_REFUSED;
    const bool pyramid = !isTable(texture);
    switch (selector) {
    case 0: *value = shDataNumber(RI_TYPE_NAT32, (RtNat32)texture->width); return 0;
    case 1: *value = shDataNumber(RI_TYPE_NAT32, (RtNat32)texture->height); return 0;
    case 2: *value = shDataNumber(RI_TYPE_NAT32, texture->blockSize); return 0;
    case 3: *value = shDataText(texture->name); return 0;
    case 4: *value = shDataNumber(RI_TYPE_NAT32, (RtNat32)texture->channels); return 0;
    case 5: *value = shDataNumber(RI_TYPE_ENUM, pyramid ? 1u : 0u); return 0;
    // 1 for a pyramid and 0 for a table; the level count that follows is 0 for a table.
    case 6: *value = shDataNumber(RI_TYPE_NAT32, pyramid ? (RtNat32)texture->levelCount : 0u); return 0;
    case 7: *value = shDataNumber(RI_TYPE_NAT32, 1u); return 0;
    // Constant, whatever the texture.
    case 8: *value = shDataText(texture->alternativeName ? texture->alternativeName : texture->name); return 0;
    default: return SH_REFUSED;
    }
}

// Changes the recorded size only; the texels and the table's own dimensions stay. The integer
// member is read whatever the value's type says.
RtStatus RiTexturePropertySet(RtTexture *texture, RtInt32 selector, const RtData *value) {
    if (!texture || !value) return SH_REFUSED;
    switch (selector) {
    case 0: texture->width = value->u.i32; return 0;
    case 1: texture->height = value->u.i32; return 0;
    default: return SH_REFUSED;
    }
}

// Reads one texel without filtering and writes it as floats or bytes, whichever the texture
// stores. The buffer must hold that many channels of that type.
RtStatus RiTextureTexelAt(RtTexture *t, RtInt32 channels, RtDouble s, RtDouble tc, void *pixel) {
    if (!t || !pixel || t->detached) return SH_REFUSED;
    s = wrapTexel(s);
    tc = wrapTexel(tc);
    RtDouble texel[3] = {0, 0, 0};
    const RtInt32 stored = t->channels;
    if (isTable(t)) {
        // Table indices start at 1 because entry 0 is the border that the differences below reach
        // back to. For s = 0.5 and a table width of 4, x is 3.
        RtInt32 x = (RtInt32)(s * t->tableWidth) + 1, y = (RtInt32)(tc * t->tableHeight) + 1;
        if (x >= t->tableColumns) x = 1;
        if (y >= t->tableRows) y = 1;
        const size_t stride = (size_t)t->tableStride;
        for (RtInt32 c = 0; c < stored; ++c) {
            // a is the sum at the texel and b the one a row before. Subtracting both neighbours
            // and adding back the diagonal leaves the texel itself: 30 - 18 - 16 + 11 = 7.
            const size_t a = (size_t)y * stride + (size_t)x * stored + c, b = a - stride;
            if (isFloat(t)) {
                const auto *S = static_cast<const RtSingle *>(t->table);
                texel[c] = (RtDouble)S[a] - S[b] - S[a - stored] + S[b - stored];
            } else {
                const auto *S = static_cast<const RtNat32 *>(t->table);
                // Unsigned arithmetic wraps, so the difference is right even where the running
                // sums have overflowed 32 bits.
                texel[c] = (RtDouble)(RtNat32)(S[a] - S[b] - S[a - stored] + S[b - stored]);
            }
        }
    } else {
        // The map size is both the scale for s and t and the number of texels in a row. Positions
        // past the base width or height wrap to the first texel.
        const RtInt32 n = (RtInt32)t->mapSize;
        RtInt32 x = (RtInt32)(s * n), y = (RtInt32)(tc * n);
        if (x >= t->baseWidth) x = 0;
        if (y >= t->baseHeight) y = 0;
        const size_t at = ((size_t)y * (size_t)n + (size_t)x) * stored;
        for (RtInt32 c = 0; c < stored; ++c)
            texel[c] = isFloat(t) ? static_cast<const RtSingle *>(t->basePixels)[at + c]
                                  : static_cast<const RtNat8 *>(t->basePixels)[at + c];
    }
    for (RtInt32 c = 0; c < channels; ++c) {
        // A texture with one channel repeats its value in all the channels asked for.
        const RtDouble v = texel[stored == 1 ? 0 : c];
        if (isFloat(t)) static_cast<RtSingle *>(pixel)[c] = (RtSingle)v;
        else static_cast<RtNat8 *>(pixel)[c] = (RtNat8)v;
    }
    return 0;
}

// Samples the texture once at the centre of each pixel. The image has the texture's own channels
// and type, and belongs to the caller.
RtImage *RiTextureRenderToImage(RtTexture *texture, RtInt32 width, RtInt32 height) {
    if (!texture || width <= 0 || height <= 0 || texture->detached) return nullptr;
    RtImage *image = RiImageCreate();
    if (!image) return nullptr;
    // Size and bits per pixel must be in place before the pixel buffer is allocated.
    image->width = (RtNat32)width;
    image->height = (RtNat32)height;
    const RtInt32 channels = texture->channels;
    if (isFloat(texture)) {
        image->format = RI_IMAGE_FORMAT_FLOAT;
        image->bitsPerPixel = 32u * (RtNat32)channels;
    } else {
        image->bitsPerPixel = 8u * (RtNat32)channels;
    }
    if (RiImageAllocateData(image) != 0) {
        RiImageDestroy(image);
        return nullptr;
    }
    const size_t texel = (size_t)channels * (isFloat(texture) ? 4u : 1u);
    RtNat8 *out = image->data;
    const RtDouble dt = 1.0 / height, ds = 1.0 / width;
    RtInt32 rows = 0;
    // For a height of 4 the samples are 0.125, 0.375, 0.625 and 0.875. Repeated adding can drift,
    // so the row count also limits the loop and keeps the writes inside the buffer.
    for (RtDouble t = 0.5 / height; t < 1.0 && rows < height; t += dt, ++rows) {
        RtInt32 columns = 0;
        for (RtDouble s = 0.5 / width; s < 1.0 && columns < width; s += ds, ++columns) {
            RiTextureTexelAt(texture, channels, s, t, out);
            out += texel;
        }
    }
    return image;
}

RtImage *RiTextureToImage(RtTexture *texture) {
    // Pyramids are refused here; RiTextureRenderToImage takes both sorts when a size is given.
    if (!texture || !isTable(texture)) return nullptr;
    return RiTextureRenderToImage(texture, texture->width, texture->height);
}

RtStatus RiShadingSetTexturePath(RtControlId id, const char *path) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    return setPath(s, id, path);
}

const char *RiShadingGetTexturePath(RtControlId id) {
    RtShadingState *s = shState();
    if (!s) return nullptr;
    // This is the stored string and not a copy, so it is valid until the same path is set again.
    if (id == RI_CONTROL_SHADING_TEXTURE_PATH) return s->controls.texturePath[0];
    if (id == RI_CONTROL_SHADING_TEXTURE_PATH2) return s->controls.texturePath[1];
    return nullptr;
}

RtStatus RiTextureSetPurge(RtNat32 purge) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    // Reduced to 0 or 1, so the getter returns 1 for whatever non-zero value was set.
    s->controls.texturePurge = purge != 0;
    return 0;
}

RtNat32 RiTextureGetPurge(void) {
    RtShadingState *s = shState();
    return s ? s->controls.texturePurge : 0;
}

// Can be called again: an existing free list and lock are kept. The list is emptied each time, so
// textures listed earlier are no longer found by name.
RtStatus RiTextureCacheInitialise(void) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    s->textures.list = nullptr;
    if (!s->textures.records) s->textures.records = RiFreeListCreate(SH_FREELIST_TEXTURES, sizeof(RtTexture));
    if (!s->textures.lock) s->textures.lock = RiThreadLockRecursiveCreate();
    return s->textures.records && s->textures.lock ? 0 : SH_NO_MEMORY;
}

RtStatus RiTextureCacheTerminate(void) {
    RtShadingState *s = shState();
    // The lock doubles as the sign that the cache is running, so a second call returns 0 without
    // doing anything.
    if (!s || !s->textures.lock) return 0;
    const RtStatus st = RiThreadLockRecursiveDestroy(s->textures.lock);
    // With the pointer cleared, Locked and shTextureUnreference go on without locking.
    s->textures.lock = nullptr;
    return st;
}

} // extern "C"

// ---- The part's life ---------------------------------------------------------------

RtStatus shTexturesStart(RtShadingState *s) {
    s->textures.started = 1;
    // Row buffers come from the general allocator unless something replaces this pointer later.
    s->textures.rowAllocate = RiAllocate;
    // The filter factor is 1 until the first image sets it from the
    // footprint scale.
    if (!s->setup.imageBegun) s->setup.footprintReciprocal = 1.0;
    return RiTextureCacheInitialise();
}

RtStatus shTexturesUpdate(RtShadingState *) { return 0; }

RtStatus shTexturesTerminate(RtShadingState *s) {
    RtStatus st = RiTextureCacheTerminate();
    // The two results are merged bit by bit: 0 means both worked, while another value need not
    // match a single status.
    if (s->textures.records) st |= RiFreeListDestroy(s->textures.records);
    s->textures.records = nullptr;
    // Textures still listed are forgotten here and not released one by one.
    s->textures.list = nullptr;
    s->textures.started = 0;
    return st;
}

// A thread's copy shares the lists, the free list and the lock.
RtStatus shTexturesCopy(RtShadingState *, const RtShadingState *) { return 0; }
// Nothing to free for a copy, since what it points to still belongs to the original state.
RtStatus shTexturesFree(RtShadingState *) { return 0; }

RtStatus shTexturesControlSet(RtShadingState *s, RtControlId id, const RtData *value) {
    // An id that belongs elsewhere gets a different answer from a path of the wrong type, so the
    // caller can tell the two apart.
    if (id != RI_CONTROL_SHADING_TEXTURE_PATH && id != RI_CONTROL_SHADING_TEXTURE_PATH2) return SH_NOT_MINE;
    if (value->type != RI_TYPE_STRING) return SH_REFUSED;
    return setPath(s, id, value->u.str);
}

RtStatus shTexturesControlGet(RtShadingState *, RtControlId, RtData *) { return SH_NOT_MINE; }

// ---- Function table and names -------------------------------------------------------------------

const ShFunction shTexturesFunctions[] = {{0, nullptr}};

// The names under which functions are bound, including ones for map building, sampling and bump
// maps. The pair of nulls marks the end and must stay last.
const vmstub::Binding shTexturesNames[] = {
    // Textures.
    VMSTUB_BIND(RiTextureCacheInitialise),
    VMSTUB_BIND(RiTextureCacheTerminate),
    VMSTUB_BIND(RiTextureCreate),
    VMSTUB_BIND(RiTextureDestroy),
    VMSTUB_BIND(RiTextureGetPurge),
    VMSTUB_BIND(RiTexturePropertyGet),
    VMSTUB_BIND(RiTexturePropertySet),
    VMSTUB_BIND(RiTextureRead),
    VMSTUB_BIND(RiTextureRelease),
    VMSTUB_BIND(RiTextureRenderToImage),
    VMSTUB_BIND(RiTextureSetPurge),
    VMSTUB_BIND(RiTextureTexelAt),
    VMSTUB_BIND(RiTextureToImage),
    VMSTUB_BIND(RiShadingGetTexturePath),
    VMSTUB_BIND(RiShadingSetTexturePath),
    // Map building.
    VMSTUB_BIND(RiTextureMapBuild),
    VMSTUB_BIND(RiTextureMapBuildSquare),
    VMSTUB_BIND(RiTexturePyramidBuild),
    // Sampling and filters.
    VMSTUB_BIND(RiTextureFiltersInstall),
    VMSTUB_BIND(RiTexturePyramidFilter),
    VMSTUB_BIND(RiTexturePyramidFilterDecomposed),
    VMSTUB_BIND(RiTexturePyramidPoint),
    VMSTUB_BIND(RiTextureSampleArea),
    VMSTUB_BIND(RiTextureSamplePoint),
    VMSTUB_BIND(RiTextureTableFilter),
    VMSTUB_BIND(RiTextureTableFilterDecomposed),
    VMSTUB_BIND(RiTextureTablePoint),
    VMSTUB_BIND(RiTextureTableRect),
    VMSTUB_BIND(RiTextureTableRectFloat),
    VMSTUB_BIND(RiTextureTableRectRGB),
    VMSTUB_BIND(RiTextureTableRectRGBFloat),
    VMSTUB_BIND(RiTextureTableRectRGBWide),
    VMSTUB_BIND(RiTextureTableRectWide),
    // Bump maps.
    VMSTUB_BIND(RiBumpCreate),
    VMSTUB_BIND(RiBumpDestroy),
    VMSTUB_BIND(RiBumpRead),
    VMSTUB_BIND(RiBumpSampleArea),
    VMSTUB_BIND(RiBumpSamplePoint),
    VMSTUB_BIND(RiBumpTileCreate),
    VMSTUB_BIND(RiBumpTileRead),
    {nullptr, nullptr},
};
