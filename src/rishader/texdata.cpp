// texdata.cpp - the data blocks of filtered textures kept apart from the
// textures: detaching a texture's block, attaching a block to a detached
// texture, freeing it, and the size of such a block.
//
// A block is a 32-bit key (the texture's block size) followed, for a
// pyramid of levels 0 to n, by the n + 1 byte offsets of the levels from the
// start of the block and the level data; a summed-area table starts at byte
// 4. A texture whose base level was adopted from its caller keeps that level
// (level n and the base-pixel address) whatever happens to the block.
#include <cstdint>
#include <cstring>

#include "rishader/shadint.h"

namespace {

bool isPyramid(const RtTexture *t) {
    return t->mapKind == RI_TEXTURE_MAP_PYRAMID || t->mapKind == RI_TEXTURE_MAP_FLOAT_PYRAMID;
}

bool isTable(const RtTexture *t) {
    return t->mapKind == RI_TEXTURE_MAP_TABLE || t->mapKind == RI_TEXTURE_MAP_FLOAT_TABLE;
}

RtStatus refuse(const RtTexture *texture) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = (void *)texture;
    shDiagnostic(SH_REFUSED, SH_DIAG_TEXTURE_DATA, 1, &d);
    return SH_REFUSED;
}

RtNat32 word(const void *block, size_t offset) {
    RtNat32 w;
    std::memcpy(&w, static_cast<const char *>(block) + offset, sizeof w);
    return w;
}

// The last pyramid level the level table can hold, whatever the count says.
RtInt32 lastLevel(const RtTexture *t) {
    return t->levelCount < (RtInt32)RI_TEXTURE_LEVELS_MAX ? t->levelCount : (RtInt32)RI_TEXTURE_LEVELS_MAX - 1;
}

RtStatus detach(RtTexture *t) {
    t->detached = 1;
    t->block = nullptr;
    if (isTable(t)) {
        t->table = nullptr;
    } else if (isPyramid(t)) {
        const RtInt32 n = lastLevel(t);
        for (RtInt32 i = 0; i <= n; ++i)
            if (i < n || !t->adopted) t->levels[i] = nullptr;
        if (!t->adopted) t->basePixels = nullptr;
    }
    return 0;
}

} // namespace

extern "C" RtStatus RiTextureDataGet(RtTexture *texture, RtInt32 *one, RtNat32 **keyAddress, void ***blockAddress) {
    if (!texture) return refuse(texture);
    if (one) *one = 1;
    if (keyAddress) *keyAddress = &texture->blockSize;
    if (blockAddress) *blockAddress = &texture->block;
    return 0;
}

extern "C" RtStatus RiTextureDataUnlink(RtTexture *texture) {
    if (!texture || texture->detached) return refuse(texture);
    return detach(texture);
}

extern "C" RtStatus RiTextureDataFree(RtTexture *texture) {
    if (!texture || texture->detached) return refuse(texture);
    RiDeallocate(texture->block);
    return detach(texture);
}

extern "C" RtStatus RiTextureDataLink(RtTexture *texture, void *block) {
    if (!texture || !texture->detached || !block) return refuse(texture);
    const RtNat32 key = word(block, 0);
    if (key != texture->blockSize) return refuse(texture);
    if (isPyramid(texture)) {
        // The key is the block's size: every level used must start inside
        // it, after the offsets.
        const RtInt32 n = texture->levelCount;
        if (n < 0 || n >= (RtInt32)RI_TEXTURE_LEVELS_MAX) return refuse(texture);
        const size_t header = 4 + 4 * (size_t)(n + 1);
        if (header > key) return refuse(texture);
        for (RtInt32 i = 0; i <= n; ++i) {
            if (i == n && texture->adopted) break;
            const RtNat32 offset = word(block, 4 + 4 * (size_t)i);
            if (offset < header || offset >= key) return refuse(texture);
        }
        char *base = static_cast<char *>(block);
        for (RtInt32 i = 0; i < n; ++i) texture->levels[i] = base + word(block, 4 + 4 * (size_t)i);
        if (!texture->adopted) {
            texture->levels[n] = base + word(block, 4 + 4 * (size_t)n);
            texture->basePixels = texture->levels[n];
        }
    } else if (isTable(texture)) {
        if (key < 4) return refuse(texture);
        texture->table = static_cast<char *>(block) + 4;
    }
    texture->block = block;
    texture->detached = 0;
    return 0;
}

extern "C" RtInt32 RiTextureDataIsLinked(RtTexture *texture) { return texture && !texture->detached ? 1 : 0; }

extern "C" RtStatus RiTextureDataSize(RtInt32 width, RtInt32 height, RtNat32 bytes, RtBoolean pyramid,
                                      RtNat32 *size) {
    RtData d[2]{};
    d[0].type = d[1].type = RI_TYPE_INT32;
    d[0].u.i32 = width;
    d[1].u.i32 = height;
    if (!size || width < 0 || height < 0) {
        shDiagnostic(SH_REFUSED, SH_DIAG_TEXTURE_SIZE, 2, d);
        return SH_REFUSED;
    }
    uint64_t texels; // texels (pyramid) or table entries per channel
    if (pyramid) {
        uint64_t w = (uint64_t)width, h = (uint64_t)height, sum = 0;
        while (w > 1 || h > 1) {
            w = (w + 1) / 2;
            h = (h + 1) / 2;
            sum += w * h;
        }
        texels = (uint64_t)width * (uint64_t)height + sum;
    } else {
        texels = ((uint64_t)width + 1) * ((uint64_t)height + 1);
    }
    // texels is below 2^63; with bytes below 2^32 the product cannot wrap
    // once texels fits 32 bits.
    const uint64_t total = texels > UINT32_MAX ? UINT64_MAX : (pyramid ? texels * bytes + 52 : texels * bytes * 4);
    if (total > UINT32_MAX) {
        shDiagnostic(SH_REFUSED, SH_DIAG_TEXTURE_SIZE, 2, d);
        return SH_REFUSED;
    }
    *size = (RtNat32)total;
    return 0;
}
