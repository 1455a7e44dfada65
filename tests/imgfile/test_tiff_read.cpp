// The TIFF reader: files that ImageMagick and libtiff write read back to
// exactly the pixels those tools report; handmade files for orientations,
// thumbnails, palettes and grey; lying and truncated files fail cleanly.
#include <algorithm>
#include <functional>

#include "imgfile/test_tiff_fixture.h"

namespace {

// A one-IFD (or chained) TIFF file built entry by entry.
struct TiffBuilder {
    // Set this before adding entries: shorts() and longs() encode their values at once, and
    // build() does not convert them later.
    bool big = false;
    struct Entry {
        // The type is 3 for 16-bit and 4 for 32-bit values. The count is kept apart from the value
        // bytes, so a test can push an entry whose count doesn't match them.
        RtNat32 tag, type, count;
        Bytes value; // the bytes of the values (laid out after the IFD when over 4)
    };
    // There is one empty IFD from the start. Entries go to the last one, so pushing another IFD
    // begins the next image.
    std::vector<std::vector<Entry>> ifds{{}};
    // All IFDs share this list: build() gives the whole table to each IFD that has no entry 273.
    std::vector<Bytes> strips;
    bool loop = false; // the last IFD points back at the first

    void put16(Bytes &b, RtNat32 v) const {
        if (big) b.insert(b.end(), {(RtNat8)(v >> 8), (RtNat8)v});
        else b.insert(b.end(), {(RtNat8)v, (RtNat8)(v >> 8)});
    }
    void put32(Bytes &b, RtNat32 v) const {
        // The order of the halves and the bytes inside them both change: 0x01020304 becomes 01 02
        // 03 04 when big, else 04 03 02 01.
        if (big) put16(b, v >> 16), put16(b, v & 0xFFFF);
        else put16(b, v & 0xFFFF), put16(b, v >> 16);
    }
    void shorts(RtNat32 tag, std::vector<RtNat32> v) {
        Bytes b;
        for (RtNat32 x : v) put16(b, x);
        // The count is the number of values, not bytes. Two values fill the 4-byte field; three
        // already go outside the entry.
        ifds.back().push_back({tag, 3, (RtNat32)v.size(), b});
    }
    void longs(RtNat32 tag, std::vector<RtNat32> v) {
        Bytes b;
        for (RtNat32 x : v) put32(b, x);
        ifds.back().push_back({tag, 4, (RtNat32)v.size(), b});
    }
    // A strip; its offset is patched into tag 273 of the IFD by build().
    void strip(const Bytes &data) { strips.push_back(data); }

    // The basic entries of an image: the caller adds photometric and more.
    void image(RtNat32 w, RtNat32 h, RtNat32 samples, RtNat32 rowsPerStrip) {
        longs(256, {w});
        longs(257, {h});
        // One depth per sample: three samples take 6 bytes, so RGB files have at least one value
        // outside the entries.
        std::vector<RtNat32> bits(samples, 8);
        shorts(258, bits);
        shorts(277, {samples});
        longs(278, {rowsPerStrip});
    }

    // Lays out the header, the strips, then for each IFD its long values followed by the entries.
    // Offsets known only later, the header's pointer and each IFD's link to the next, are written
    // as 0 and filled in by patch32().
    Bytes build() {
        // Strips first after the header, then the IFDs.
        Bytes b = {(RtNat8)(big ? 'M' : 'I'), (RtNat8)(big ? 'M' : 'I')};
        put16(b, 42);
        put32(b, 0); // patched
        std::vector<RtNat32> offsets, counts;
        for (const Bytes &s : strips) {
            // The header takes 8 bytes, so the first strip is at 8; tests that write entry 273
            // themselves use this.
            offsets.push_back((RtNat32)b.size());
            counts.push_back((RtNat32)s.size());
            b.insert(b.end(), s.begin(), s.end());
        }
        RtNat32 first = 0;
        std::vector<size_t> nextSlots;
        for (auto &ifd : ifds) {
            bool hasOffsets = false;
            for (auto &e : ifd) hasOffsets |= e.tag == 273;
            // An IFD with its own entry 273 gets neither table from here, so the test must supply
            // 279 too. Without strips nothing is added, which leaves both entries missing.
            if (!hasOffsets && !strips.empty()) {
                Bytes o, c;
                for (RtNat32 x : offsets) put32(o, x);
                for (RtNat32 x : counts) put32(c, x);
                ifd.push_back({273, 4, (RtNat32)offsets.size(), o});
                ifd.push_back({279, 4, (RtNat32)counts.size(), c});
            }
            // TIFF wants the entries in ascending tag order, while tests add them in any order,
            // such as 254 after 278.
            std::sort(ifd.begin(), ifd.end(), [](const Entry &a, const Entry &e) { return a.tag < e.tag; });
            // Keeps the next offset even: a lone 3-byte strip ends at 11 and gets one zero byte.
            if (b.size() & 1) b.push_back(0);
            // Out-of-line values first.
            std::vector<RtNat32> at;
            for (auto &e : ifd) {
                // An offset is noted for short values too, so that at[i] belongs to ifd[i]; it is
                // used only for values over 4 bytes.
                at.push_back((RtNat32)b.size());
                if (e.value.size() > 4) b.insert(b.end(), e.value.begin(), e.value.end());
            }
            if (b.size() & 1) b.push_back(0);
            RtNat32 here = (RtNat32)b.size();
            // 0 can stand for "not set", since the header lies there and no IFD can.
            if (!first) first = here;
            // Links the previous IFD to this one; for the first IFD the list is empty.
            for (size_t slot : nextSlots) patch32(b, slot, here);
            nextSlots.clear();
            put16(b, (RtNat32)ifd.size());
            for (size_t i = 0; i < ifd.size(); ++i) {
                const Entry &e = ifd[i];
                put16(b, e.tag);
                put16(b, e.type);
                put32(b, e.count);
                if (e.value.size() > 4) put32(b, at[i]);
                else {
                    Bytes v = e.value;
                    // A short value sits at the start of the field in either byte order, with
                    // zeros after it: a big-endian 2 is 00 02 00 00.
                    v.resize(4, 0);
                    b.insert(b.end(), v.begin(), v.end());
                }
            }
            // Remembers where the link to the next IFD lies. The 0 written there ends the chain
            // unless it is patched.
            nextSlots.push_back(b.size());
            put32(b, 0);
        }
        // With a single IFD this makes it point at itself.
        if (loop) patch32(b, nextSlots.back(), first);
        patch32(b, 4, first);
        return b;
    }
    // Overwrites 4 bytes in the file's byte order without moving anything, so offsets already
    // noted stay right.
    void patch32(Bytes &b, size_t at, RtNat32 v) const {
        Bytes t;
        put32(t, v);
        std::copy(t.begin(), t.end(), b.begin() + at);
    }
};

class TiffReadTest : public FileDriverTest {
protected:
    void SetUp() override {
        FileDriverTest::SetUp();
        // LZW files are refused unless this control is on, and several tests read them.
        enableLzw(true);
    }
    void enableLzw(bool on) {
        RtDriver *d = RiDriverFindFromName("ridrvtif");
        ASSERT_NE(d, nullptr);
        RtData v = makeNat32(on ? 1 : 0);
        ASSERT_EQ(d->setControl(RI_CONTROL_TIFF_ENABLE_LZW, &v), 0u);
    }
    Bytes readBytes(const Bytes &file, RtNat32 *w = nullptr, RtNat32 *h = nullptr) {
        // The same file is overwritten on each call, so only the latest bytes are on disk.
        std::string p = path("in.tif");
        writeFile(p, file);
        return readImage(p, w, h);
    }
};

// Files written by ImageMagick and libtiff in the layouts the reader takes.
TEST_F(TiffReadTest, FilesOfOutsideWriters) {
    if (!haveTool("convert") || !haveTool("tiffcp")) GTEST_SKIP() << "ImageMagick or libtiff tools not installed";
    const unsigned seed = testSeed();
    const int w = 37, h = 23;
    // Pixels with runs give the compressed cases repeats as well as literals.
    Bytes rgb = randomPixels(w, h, seed, true);
    std::string ppm = path("in.ppm");
    writePpm(ppm, w, h, rgb);
    const std::string src = "'" + ppm + "'";
    struct Case {
        const char *name;
        std::string make; // shell command writing OUT
    } cases[] = {
        {"magick none", "convert " + src + " -compress None OUT"},
        {"magick LZW", "convert " + src + " -compress LZW OUT"},
        {"magick PackBits", "convert " + src + " -compress RLE OUT"},
        {"magick strips of 3 rows", "convert " + src + " -compress None -define tiff:rows-per-strip=3 OUT"},
        {"magick big-endian LZW", "convert " + src + " -endian MSB -compress LZW OUT"},
        {"libtiff LZW predictor 2, strips of 4",
         "convert " + src + " -compress None T.tif && tiffcp -c lzw:2 -r 4 T.tif OUT"},
        {"libtiff big-endian PackBits", "convert " + src + " -compress None T.tif && tiffcp -B -c packbits T.tif OUT"},
        {"magick palette", "convert " + src + " -colors 200 -type Palette -compress None OUT"},
        {"magick palette PackBits", "convert " + src + " -colors 150 -type Palette -compress RLE OUT"},
        {"magick grey", "convert " + src + " -colorspace Gray -type Grayscale -depth 8 -compress None OUT"},
        {"magick grey PackBits, strips of 5",
         "convert " + src + " -colorspace Gray -type Grayscale -depth 8 -compress RLE "
                            "-define tiff:rows-per-strip=5 OUT"},
        {"magick RGBA", "convert " + src + " -alpha set -channel A -fx 0.5 -compress LZW OUT"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = path("x.tif"), tmp = path("t.tif");
        std::string cmd = c.make;
        for (size_t k; (k = cmd.find("OUT")) != std::string::npos;) cmd.replace(k, 3, "'" + out + "'");
        // The replacement ends in a lowercase t.tif, so the search doesn't find it again and the
        // loop ends.
        for (size_t k; (k = cmd.find("T.tif")) != std::string::npos;) cmd.replace(k, 5, "'" + tmp + "'");
        std::string err;
        ASSERT_EQ(run(cmd + " 2>&1", &err), 0) << err;
        // The expected pixels come from the finished file and not from rgb, because the palette,
        // grey and alpha commands change the picture.
        Bytes want = magickPixels(out);
        // Catches a failed decode, which would give too few bytes, before the comparison.
        ASSERT_EQ(want.size(), rgb.size());
        RtNat32 rw = 0, rh = 0;
        EXPECT_EQ(readImage(out, &rw, &rh), want);
        EXPECT_EQ(rw, (RtNat32)w);
        EXPECT_EQ(rh, (RtNat32)h);
    }
}

TEST_F(TiffReadTest, OrientationsGiveTheSameImage) {
    const RtNat32 w = 3, h = 2;
    Bytes rgb = randomPixels(w, h, 7);
    for (RtNat32 orientation : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(orientation);
        // Stored rows and pixels in the order the orientation gives.
        Bytes stored(rgb.size());
        for (RtNat32 r = 0; r < h; ++r)
            for (RtNat32 k = 0; k < w; ++k) {
                // Orientations 2 and 3 mirror the columns, 3 and 4 the rows. With orientation 3
                // the first stored pixel is the one at x = 2, y = 1, the last of the 3 by 2 image.
                RtNat32 x = orientation == 2 || orientation == 3 ? w - 1 - k : k;
                RtNat32 y = orientation >= 3 ? h - 1 - r : r;
                memcpy(&stored[(r * w + k) * 3], &rgb[(y * w + x) * 3], 3);
            }
        for (bool big : {false, true}) {
            TiffBuilder t;
            t.big = big;
            t.image(w, h, 3, h);
            t.shorts(262, {2});
            t.shorts(274, {orientation});
            t.strip(stored);
            EXPECT_EQ(readBytes(t.build()), rgb);
        }
    }
    // Orientations that turn the image are refused.
    TiffBuilder t;
    t.image(w, h, 3, h);
    t.shorts(262, {2});
    // Orientation 6 is a quarter turn, which would swap width and height.
    t.shorts(274, {6});
    t.strip(rgb);
    EXPECT_TRUE(readBytes(t.build()).empty());
}

// LZW rows take the orientation too: libtiff's LZW copy of a bottom-left file
// reads as the same picture.
TEST_F(TiffReadTest, LzwRowsFollowTheOrientation) {
    if (!haveTool("tiffcp")) GTEST_SKIP() << "libtiff tools not installed";
    const RtNat32 w = 5, h = 4;
    Bytes rgb = randomPixels(w, h, 12);
    Bytes stored(rgb.size());
    // Orientation 4 stores the bottom row first and leaves the columns alone.
    for (RtNat32 r = 0; r < h; ++r) memcpy(&stored[r * w * 3], &rgb[(h - 1 - r) * w * 3], w * 3);
    TiffBuilder t;
    t.image(w, h, 3, h);
    t.shorts(262, {2});
    t.shorts(274, {4});
    t.strip(stored);
    writeFile(path("o.tif"), t.build());
    // Strips of 2 rows make two strips of the 4 rows, so the flip has to work across a strip
    // boundary.
    ASSERT_EQ(run("tiffcp -c lzw -r 2 '" + path("o.tif") + "' '" + path("l.tif") + "' 2>&1"), 0);
    // The uncompressed source is checked first; if only the next line fails, the LZW path is the
    // cause.
    EXPECT_EQ(readImage(path("o.tif")), rgb);
    EXPECT_EQ(readImage(path("l.tif")), rgb);
}

TEST_F(TiffReadTest, ThumbnailIsSkipped) {
    TiffBuilder t;
    t.image(1, 1, 3, 1);
    // The value 1 in tag 254 marks a reduced copy of another image.
    t.longs(254, {1});
    t.shorts(262, {2});
    // The entry of its own keeps build() from giving this IFD the strip table. Offset 8 with 3
    // bytes is the start of the real image's strip, so the thumbnail is valid and is passed over
    // only for its mark.
    t.longs(273, {8});
    t.longs(279, {3});
    // From here on the entries belong to the second IFD, the full image.
    t.ifds.push_back({});
    Bytes rgb = randomPixels(2, 2, 8);
    t.image(2, 2, 3, 2);
    t.shorts(262, {2});
    t.strip(rgb);
    RtNat32 w = 0;
    EXPECT_EQ(readBytes(t.build(), &w), rgb);
    EXPECT_EQ(w, 2u);
}

TEST_F(TiffReadTest, PaletteAndGrey) {
    // The map holds all reds, then all greens, then all blues, 8 of each.
    std::vector<RtNat32> map(3 * 8);
    for (RtNat32 i = 0; i < 8; ++i) {
        map[i] = (i * 30) * 257;
        // A factor of 257 spreads 8 bits over 16. The added 100 tells dividing by 257 from taking
        // the high byte: 200 * 257 + 100 = 51500 gives 200 by division, but its high byte is 201.
        map[8 + i] = (200 - i * 10) * 257 + 100;
        // The added 200 tells cutting from rounding: 35 * 257 + 200 = 9195 is 35.8 times 257 and
        // must give 35.
        map[16 + i] = (i * 7) * 257 + 200;
    }
    TiffBuilder t;
    t.image(2, 1, 1, 1);
    t.shorts(262, {3});
    t.shorts(320, map);
    t.strip({5, 0});
    // Index 5 gives red 5 * 30 = 150, green 200 - 50 = 150 and blue 5 * 7 = 35; index 0 gives 0,
    // 200, 0.
    EXPECT_EQ(readBytes(t.build()), (Bytes{150, 150, 35, 0, 200, 0}));
    for (RtNat32 photometric : {0u, 1u}) {
        TiffBuilder g;
        g.image(2, 1, 1, 1);
        g.shorts(262, {photometric});
        g.strip({0, 200});
        // Photometric 0 counts from white, so 0 becomes 255 and 200 becomes 55; with 1 the values
        // stay. Each grey fills all three channels.
        Bytes want = photometric == 0 ? Bytes{255, 255, 255, 55, 55, 55} : Bytes{0, 0, 0, 200, 200, 200};
        EXPECT_EQ(readBytes(g.build()), want);
    }
}

TEST_F(TiffReadTest, LzwNeedsItsControl) {
    if (!haveTool("convert")) GTEST_SKIP() << "ImageMagick not installed";
    Bytes rgb = randomPixels(4, 4, 9, true);
    writePpm(path("in.ppm"), 4, 4, rgb);
    ASSERT_EQ(run("convert '" + path("in.ppm") + "' -compress LZW '" + path("l.tif") + "'"), 0);
    enableLzw(false);
    EXPECT_TRUE(readImage(path("l.tif")).empty());
    enableLzw(true);
    // The same file reads once the control is on again, so the refusal came from the control and
    // not from the file.
    EXPECT_EQ(readImage(path("l.tif")), rgb);
}

// Files that lie answer a failure (and the read's diagnostic), never a crash,
// a hang or an allocation beyond what the file can hold.
TEST_F(TiffReadTest, LyingFilesFail) {
    Bytes rgb = randomPixels(4, 3, 10);
    struct Case {
        const char *name;
        std::function<void(TiffBuilder &)> make;
    } cases[] = {
        {"huge dimensions", [&](TiffBuilder &t) {
             // The pixels would take about 1.4e19 bytes, which overflows 32-bit and signed 64-bit
             // arithmetic.
             t.image(0x7FFFFFFF, 0x7FFFFFFF, 3, 1);
             t.shorts(262, {2});
             t.strip(rgb);
         }},
        {"dimensions beyond the file", [&](TiffBuilder &t) {
             // Claims 48,000,000 bytes of pixels against a strip of 36.
             t.image(4000, 4000, 3, 4000);
             t.shorts(262, {2});
             t.strip(rgb);
         }},
        {"fewer strips than rows need", [&](TiffBuilder &t) {
             // One row per strip calls for three strips. The only one has all 36 bytes of the
             // image, but the table is still too short.
             t.image(4, 3, 3, 1);
             t.shorts(262, {2});
             t.strip(rgb);
         }},
        {"strip offset beyond the file", [&](TiffBuilder &t) {
             t.image(4, 3, 3, 3);
             t.shorts(262, {2});
             // Offset plus length is 0x80000014, past the signed 32-bit limit as well as the
             // file's end.
             t.longs(273, {0x7FFFFFF0});
             t.longs(279, {36});
         }},
        {"strip table beyond the file", [&](TiffBuilder &t) {
             t.image(4, 3, 3, 3);
             t.shorts(262, {2});
             // 0x40000000 values of 4 bytes are 2^32 bytes, a size that becomes 0 in 32 bits and
             // could slip through a bounds check done there.
             t.ifds.back().push_back({273, 4, 0x40000000, {0xF0, 0, 0, 0}});
         }},
        {"palette index beyond the map", [&](TiffBuilder &t) {
             t.image(2, 1, 1, 1);
             t.shorts(262, {3});
             // Twelve values are 4 colours per channel, so index 1 is good and 9 is not.
             t.shorts(320, std::vector<RtNat32>(12, 0x8000));
             t.strip({1, 9});
         }},
        {"palette without a map", [&](TiffBuilder &t) {
             t.image(2, 1, 1, 1);
             t.shorts(262, {3});
             t.strip({1, 2});
         }},
        {"strip offsets of 0 values", [&](TiffBuilder &t) {
             t.image(2, 1, 3, 1);
             t.shorts(262, {2});
             // Pushed directly because longs() would take the count from its list; here the count
             // is 0 while the field still has 4 bytes.
             t.ifds.back().push_back({273, 4, 0, {0, 0, 0, 0}});
             t.longs(279, {6});
         }},
        {"strip byte counts of 0 values", [&](TiffBuilder &t) {
             t.image(2, 1, 3, 1);
             t.shorts(262, {2});
             // The offset is present and in range, so only the empty count table is at fault.
             t.longs(273, {8});
             t.ifds.back().push_back({279, 4, 0, {0, 0, 0, 0}});
         }},
        {"colour map of 0 values", [&](TiffBuilder &t) {
             t.image(2, 1, 1, 1);
             t.shorts(262, {3});
             t.ifds.back().push_back({320, 3, 0, {0, 0, 0, 0}});
             t.strip({1, 2});
         }},
        {"missing strip offsets", [&](TiffBuilder &t) {
             t.image(2, 1, 3, 1);
             t.shorts(262, {2});
         }},
        {"PackBits strip cut short", [&](TiffBuilder &t) {
             t.image(4, 3, 3, 3);
             t.shorts(262, {2});
             t.shorts(259, {32773});
             // The header 5 announces 6 literal bytes, but only 2 follow.
             t.strip({5, 1, 2});
         }},
        {"LZW garbage", [&](TiffBuilder &t) {
             t.image(4, 3, 3, 3);
             t.shorts(262, {2});
             t.shorts(259, {5});
             // The first 9-bit code is 511, which a fresh LZW table doesn't contain yet.
             t.strip({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
         }},
        {"LZW predictor 3", [&](TiffBuilder &t) {
             t.image(4, 3, 3, 3);
             t.shorts(262, {2});
             t.shorts(259, {5});
             t.shorts(317, {3});
             t.strip({0x80, 0x00, 0x20, 0x20});
         }},
        {"IFD chain loops", [&](TiffBuilder &t) {
             t.image(1, 1, 3, 1);
             // Marked as a thumbnail, the only IFD sends the reader on along the chain, and loop
             // leads it back to the same one.
             t.longs(254, {1});
             t.shorts(262, {2});
             t.strip({1, 2, 3});
             t.loop = true;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder t;
        c.make(t);
        // Cleared for each case, so the diagnostic found below belongs to this read.
        capturedDiagnostics().clear();
        EXPECT_TRUE(readBytes(t.build()).empty());
        EXPECT_FALSE(capturedDiagnostics().empty());
    }
}

TEST_F(TiffReadTest, TruncatedFilesFail) {
    if (!haveTool("convert")) GTEST_SKIP() << "ImageMagick not installed";
    Bytes rgb = randomPixels(6, 5, 11);
    writePpm(path("in.ppm"), 6, 5, rgb);
    for (const char *compression : {"None", "LZW", "RLE"}) {
        SCOPED_TRACE(compression);
        ASSERT_EQ(run("convert '" + path("in.ppm") + "' -compress " + compression + " '" + path("f.tif") + "'"), 0);
        Bytes whole = readFile(path("f.tif"));
        // The whole file must read correctly first, or the failing cuts would prove nothing.
        ASSERT_EQ(readBytes(whole), rgb);
        // Cuts at each length from 0 to 16, then in growing steps: 18, 20 and so on. The full
        // length is never among them.
        for (size_t n = 0; n < whole.size(); n += 1 + n / 16) {
            Bytes cut(whole.begin(), whole.begin() + n);
            Bytes got = readBytes(cut);
            // A cut that drops only texts after the pixels may still read.
            if (!got.empty()) { EXPECT_EQ(got, rgb) << n; }
        }
    }
}

} // namespace
