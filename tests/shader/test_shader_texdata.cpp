// Shared texture data: detaching, attaching and freeing the data block of a
// texture, and the size of such a block.
#include <cstring>
#include <vector>

#include "quarn/rimemman.h"
#include "quarn/rishadevent.h"
#include "shader/shader_fixture.h"

namespace {

using TextureDataTest = ShaderTest;

// A block of a three-level byte pyramid (1x1, 2x2, 4x4, one channel) or of
// a summed-area table, allocated as the texture module allocates blocks.
struct Block {
    // Key, three level offsets and the pixels of the levels: 4 + 12 + 1 + 4 + 16 = 37 bytes.
    static constexpr RtNat32 PYRAMID_SIZE = 4 + 3 * 4 + 1 + 4 + 16;
    // The defaults give a valid block; a test passes another key or last offset to get one that
    // must be refused. The allocation has PYRAMID_SIZE bytes whatever the key says.
    static void *pyramid(RtNat32 key = PYRAMID_SIZE, RtNat32 lastOffset = 4 + 3 * 4 + 1 + 4) {
        auto *b = static_cast<char *>(RiAllocate(PYRAMID_SIZE));
        // The key comes first, then the byte offsets of levels 0, 1 and 2 from the start of the
        // block: 16, 17 and 21.
        const RtNat32 words[4] = {key, 16, 17, lastOffset};
        std::memcpy(b, words, sizeof words);
        std::memset(b + 16, 7, PYRAMID_SIZE - 16);
        return b;
    }
    // The key is also the allocated size, so it must be at least 4 for the key itself to fit.
    static void *table(RtNat32 key) {
        auto *b = static_cast<char *>(RiAllocate(key));
        std::memset(b, 0, key);
        std::memcpy(b, &key, 4);
        return b;
    }
};

// Returns a texture with the block linked. The texture is only a local value with no clean-up of
// its own, so the test must free the block through it or unlink and deallocate it.
RtTexture pyramidTexture(void *block) {
    RtTexture t{};
    t.mapKind = RI_TEXTURE_MAP_PYRAMID;
    // The index of the largest level, not the number of levels: 2 means levels 0 to 2.
    t.levelCount = 2;
    t.blockSize = Block::PYRAMID_SIZE;
    t.detached = 1;
    EXPECT_EQ(RiTextureDataLink(&t, block), 0u);
    return t;
}

TEST_F(TextureDataTest, SizeOfABlock) {
    struct Case {
        RtInt32 w, h;
        RtNat32 bytes;
        RtBoolean pyramid;
        RtNat32 size;
    };
    // A table takes (w + 1) * (h + 1) * bytes * 4: 5 * 5 * 3 * 4 = 300. A pyramid takes 52 plus
    // the pixels of its levels, each side halved and rounded up down to 1 x 1: 5 x 3, 3 x 2, 2 x 1
    // and 1 x 1 hold 24 pixels, so 76.
    const Case cases[] = {
        {4, 4, 3, 0, 300}, {4, 4, 3, 1, 115}, {1, 1, 1, 1, 53}, {0, 0, 1, 1, 52},
        {5, 3, 1, 1, 76},  {0, 0, 2, 0, 8},   {3, 1, 4, 1, 4 * (3 + 2 + 1) + 52},
    };
    for (const Case &c : cases) {
        RtNat32 size = 0;
        EXPECT_EQ(RiTextureDataSize(c.w, c.h, c.bytes, c.pyramid, &size), 0u);
        EXPECT_EQ(size, c.size) << c.w << "x" << c.h << " " << c.bytes << " " << c.pyramid;
    }
    // A size that cannot be given is refused, nothing written.
    const Case bad[] = {{-1, 4, 3, 0, 0}, {4, -4, 3, 1, 0}, {65535, 65535, 4, 0, 0}, {0x7FFFFFFF, 0x7FFFFFFF, 3, 1, 0}};
    for (const Case &c : bad) {
        // A marker that must survive the refusal. The 65535 square case fails on range: 65536 *
        // 65536 * 4 * 4 is 2 to the power 36, too much for 32 bits.
        RtNat32 size = 99;
        EXPECT_EQ(RiTextureDataSize(c.w, c.h, c.bytes, c.pyramid, &size), RI_ERR_BAD_ARG);
        EXPECT_EQ(size, 99u);
    }
    EXPECT_EQ(RiTextureDataSize(4, 4, 3, 0, nullptr), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sawDiagnostic(1385));
}

TEST_F(TextureDataTest, PyramidBlockIsDetachedAttachedAndFreed) {
    void *block = Block::pyramid();
    RtTexture t = pyramidTexture(block);
    char *b = static_cast<char *>(block);
    EXPECT_EQ(RiTextureDataIsLinked(&t), 1);
    EXPECT_EQ(t.block, block);
    // Each level pointer is the block address plus the offset stored in the block.
    EXPECT_EQ(t.levels[0], b + 16);
    EXPECT_EQ(t.levels[1], b + 17);
    EXPECT_EQ(t.levels[2], b + 21);
    EXPECT_EQ(t.basePixels, b + 21);
    EXPECT_EQ(RiTextureDataLink(&t, block), RI_ERR_BAD_ARG); // has one already

    RtInt32 one = 0;
    RtNat32 *key = nullptr;
    void **address = nullptr;
    EXPECT_EQ(RiTextureDataGet(&t, &one, &key, &address), 0u);
    EXPECT_EQ(one, 1);
    // The key and address come back as pointers to the texture's own fields, not as copies, so a
    // write through them changes the texture.
    EXPECT_EQ(key, &t.blockSize);
    EXPECT_EQ(address, &t.block);

    // Unlinking clears the pointers but does not free the block, which the test still holds and
    // links again further down.
    EXPECT_EQ(RiTextureDataUnlink(&t), 0u);
    EXPECT_EQ(RiTextureDataIsLinked(&t), 0);
    EXPECT_EQ(t.detached, 1);
    EXPECT_EQ(t.block, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t.levels[i], nullptr);
    EXPECT_EQ(t.basePixels, nullptr);
    EXPECT_EQ(RiTextureDataUnlink(&t), RI_ERR_BAD_ARG);
    // A texture without a block has nothing to free; after unlinking, the block is the holder's to
    // release.
    EXPECT_EQ(RiTextureDataFree(&t), RI_ERR_BAD_ARG);

    // A block of another key, or with a level outside it, is refused and
    // leaves the texture as it was.
    void *wrongKey = Block::pyramid(Block::PYRAMID_SIZE + 1);
    // The key is right here, but the last level would start at byte 37, just past the end of the
    // block.
    void *wrongOffset = Block::pyramid(Block::PYRAMID_SIZE, Block::PYRAMID_SIZE);
    EXPECT_EQ(RiTextureDataLink(&t, wrongKey), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiTextureDataLink(&t, wrongOffset), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiTextureDataLink(&t, nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(t.detached, 1);
    EXPECT_EQ(t.levels[0], nullptr);
    // A refused block stays with the caller, who has to free it.
    RiDeallocate(wrongKey);
    RiDeallocate(wrongOffset);

    // The block moves to another texture of the same key.
    RtTexture other = pyramidTexture(block);
    // The same memory as before: the pointers are worked out anew from the offsets and no pixels
    // move.
    EXPECT_EQ(other.levels[2], b + 21);
    EXPECT_EQ(RiTextureDataFree(&other), 0u); // freed (the sanitiser sees a leak otherwise)
    EXPECT_EQ(other.block, nullptr);
    EXPECT_EQ(RiTextureDataIsLinked(&other), 0);
    EXPECT_EQ(RiTextureDataFree(&other), RI_ERR_BAD_ARG);
}

TEST_F(TextureDataTest, AdoptedBaseLevelStaysWithTheTexture) {
    // The base level lives on the test's stack, so the texture functions must neither free nor
    // replace it.
    char pixels[16];
    void *block = Block::pyramid();
    RtTexture t{};
    t.mapKind = RI_TEXTURE_MAP_FLOAT_PYRAMID;
    t.levelCount = 2;
    t.blockSize = Block::PYRAMID_SIZE;
    // With this set, linking takes only levels 0 and 1 from the block and ignores its offset for
    // level 2.
    t.adopted = 1;
    t.levels[2] = t.basePixels = pixels;
    t.detached = 1;
    ASSERT_EQ(RiTextureDataLink(&t, block), 0u);
    EXPECT_EQ(t.levels[0], static_cast<char *>(block) + 16);
    EXPECT_EQ(t.levels[2], pixels);
    EXPECT_EQ(t.basePixels, pixels);
    ASSERT_EQ(RiTextureDataFree(&t), 0u);
    EXPECT_EQ(t.levels[0], nullptr);
    EXPECT_EQ(t.levels[1], nullptr);
    // Freeing drops what came from the block and leaves the adopted level in place.
    EXPECT_EQ(t.levels[2], pixels);
    EXPECT_EQ(t.basePixels, pixels);
}

TEST_F(TextureDataTest, SummedAreaTableStartsAfterTheKey) {
    for (RtEnum kind : {RI_TEXTURE_MAP_TABLE, RI_TEXTURE_MAP_FLOAT_TABLE}) {
        void *block = Block::table(64);
        RtTexture t{};
        t.mapKind = kind;
        t.blockSize = 64;
        t.detached = 1;
        ASSERT_EQ(RiTextureDataLink(&t, block), 0u);
        // The map kind decides how a block is read: a table has only the 4-byte key before its
        // data, and no level pointers are set.
        EXPECT_EQ(t.table, static_cast<char *>(block) + 4);
        EXPECT_EQ(t.levels[0], nullptr);
        ASSERT_EQ(RiTextureDataUnlink(&t), 0u);
        EXPECT_EQ(t.table, nullptr);
        EXPECT_EQ(t.detached, 1);
        // Unlinked, not freed, so the block is still the test's to release.
        RiDeallocate(block);
    }
}

TEST_F(TextureDataTest, NullTextureIsRefused) {
    // A well-formed block, so the refusal of the link below can only come from the null texture.
    void *block = Block::table(16);
    EXPECT_EQ(RiTextureDataIsLinked(nullptr), 0);
    EXPECT_EQ(RiTextureDataUnlink(nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiTextureDataFree(nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiTextureDataLink(nullptr, block), RI_ERR_BAD_ARG);
    RtInt32 one = 0;
    EXPECT_EQ(RiTextureDataGet(nullptr, &one, nullptr, nullptr), RI_ERR_BAD_ARG);
    // The refused call leaves its output as it was.
    EXPECT_EQ(one, 0);
    EXPECT_TRUE(sawDiagnostic(1384));
    RiDeallocate(block);
}

} // namespace
