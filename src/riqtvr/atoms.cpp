// atoms.cpp - the movie file's bytes: the big-endian atom writer and the two
// movie headers ("moov") written after the media data, with the panorama
// sample that sits inside the panoramic movie's media data.
//
// Every field is written one by one in file order; a failed write or seek
// marks the writer failed and the movie reports it.
#include <cmath>
#include <cstring>

#include "qtvrint.h"
#include "quarn/risystem.h"

namespace qtvr {

// ---- Writer ----------------------------------------------------------------------

int64_t Writer::tell() {
    // Failure is sticky: once ok_ is false, no later call touches the file, so the atom functions
    // can write whole sequences unchecked and leave the verdict to the end.
    if (!ok_) return -1;
    const off_t at = ftello(f_);
    if (at < 0) ok_ = false;
    return at;
}

void Writer::bytes(const void *p, size_t n) {
    // The early return for n == 0 also covers a null p, which pstring and pstringField pass on for
    // a null text.
    if (!ok_ || n == 0) return;
    if (fwrite(p, 1, n, f_) != n) ok_ = false;
}

// Writes in blocks of up to 64 bytes: zeros(100) writes 64 and then 36. Testing ok_ ends the loop
// at the first failed block.
void Writer::zeros(size_t n) {
    static const RtNat8 nothing[64] = {};
    while (n > 0 && ok_) {
        const size_t k = n < sizeof nothing ? n : sizeof nothing;
        bytes(nothing, k);
        n -= k;
    }
}

void Writer::u8(RtNat32 v) {
    const RtNat8 b = (RtNat8)v;
    bytes(&b, 1);
}

// Takes the low 16 bits, high byte first, whatever the machine's byte order: 0x0040 is written as
// 00 40.
void Writer::u16(RtNat32 v) {
    const RtNat8 b[2] = {(RtNat8)(v >> 8), (RtNat8)v};
    bytes(b, 2);
}

void Writer::u32(RtNat32 v) {
    const RtNat8 b[4] = {(RtNat8)(v >> 24), (RtNat8)(v >> 16), (RtNat8)(v >> 8), (RtNat8)v};
    bytes(b, 4);
}

// Signed 16.16 fixed point, rounded to nearest: 72.0 becomes 0x00480000. Going through 64-bit
// integers lets negative values wrap to two's complement, so -1.0 becomes 0xFFFF0000.
void Writer::fixed(RtDouble v) { u32((RtNat32)(uint64_t)std::llround(v * 65536.0)); }

void Writer::pstring(const char *text) {
    size_t n = text ? std::strlen(text) : 0;
    if (n > 255) n = 255;
    u8((RtNat32)n);
    bytes(text, n);
}

// Always fills exactly field bytes, counting the length byte: "Photo - JPEG" in a field of 32
// gives the length 12, 12 characters and 19 zeros. field must be at least 1, as field - 1 is
// unsigned.
void Writer::pstringField(const char *text, size_t field) {
    size_t n = text ? std::strlen(text) : 0;
    if (n > field - 1) n = field - 1;
    if (n > 255) n = 255;
    u8((RtNat32)n);
    bytes(text, n);
    zeros(field - 1 - n);
}

// Writes a placeholder where the size belongs and returns the atom's start, which must be handed
// to finish once the contents are written. Atoms nest by finishing the inner one before the outer
// one.
int64_t Writer::begin(const char *code) {
    const int64_t at = tell();
    u32(0xDEADBEEFu);
    type(code);
    return at;
}

void Writer::finish(int64_t start) {
    // After a failure start may be -1, so it must not be used for a seek.
    if (!ok_) return;
    const int64_t end = tell();
    if (!ok_) return;
    const int64_t size = end - start;
    // The size counts the atom's own 8-byte header, so less than 8 cannot be right, and more than
    // 32 bits cannot be stored. Either marks the writer failed instead of writing a wrong size.
    if (size < 8 || size > 0xFFFFFFFFLL || fseeko(f_, (off_t)start, SEEK_SET) != 0) {
        ok_ = false;
        return;
    }
    u32((RtNat32)size);
    // Returns to the end of the atom; without this the next write would overwrite the atom's
    // contents.
    if (ok_ && fseeko(f_, (off_t)end, SEEK_SET) != 0) ok_ = false;
}

namespace {

// ---- Common atoms ----------------------------------------------------------------

void fullHeader(Writer &w, RtNat32 flags) { w.u32(flags & 0xFFFFFFu); }

void matrix(Writer &w) {
    // The identity matrix. The last entry is 1.0 in 2.30 fixed point, unlike the 16.16 used for
    // the other two ones.
    const RtNat32 m[9] = {0x00010000u, 0, 0, 0, 0x00010000u, 0, 0, 0, 0x40000000u};
    for (RtNat32 v : m) w.u32(v);
}

void vmhd(Writer &w) {
    const int64_t a = w.begin("vmhd");
    fullHeader(w, 1);
    w.u16(0x0040);
    for (int i = 0; i < 3; ++i) w.u16(0x8000);
    w.finish(a);
}

// A handler reference: the component type and subtype, Apple as the
// manufacturer (or none), and the handler's name.
void handler(Writer &w, const char *type, const char *subtype, bool apple, const char *name) {
    const int64_t a = w.begin("hdlr");
    fullHeader(w, 0);
    w.type(type);
    w.type(subtype);
    if (apple)
        w.type("appl");
    else
        w.zeros(4);
    w.zeros(8);
    w.pstring(name);
    w.finish(a);
}

void dataHandler(Writer &w, bool apple) { handler(w, "dhlr", "alis", apple, "Apple Alias Data Handler"); }

void dinf(Writer &w) {
    const int64_t a = w.begin("dinf");
    const int64_t r = w.begin("dref");
    fullHeader(w, 0);
    w.u32(1);
    // The single entry has a constant length, so its size is written directly: 4 bytes each for
    // size, type and the word after it make 12.
    w.u32(12);
    w.type("alis");
    w.u32(1);
    w.finish(r);
    w.finish(a);
}

// One entry, starting at chunk 1, puts one sample in each chunk. The chunk offset tables therefore
// need one offset per sample, which is how sizesAndOffsets fills them.
void stsc(Writer &w) {
    const int64_t a = w.begin("stsc");
    fullHeader(w, 0);
    w.u32(1);
    w.u32(1);
    w.u32(1);
    w.u32(1);
    w.finish(a);
}

// A single run: count samples, each lasting duration time units.
void stts(Writer &w, RtNat32 count, RtNat32 duration) {
    const int64_t a = w.begin("stts");
    fullHeader(w, 0);
    w.u32(1);
    w.u32(count);
    w.u32(duration);
    w.finish(a);
}

void jpegDescription(Writer &w, RtNat32 width, RtNat32 height, RtNat32 quality) {
    const int64_t d = w.begin("stsd");
    fullHeader(w, 0);
    w.u32(1);
    const int64_t a = w.begin("jpeg");
    w.zeros(6);
    w.u16(1);
    w.u16(0);
    w.u16(0);
    w.type("appl");
    w.u32(1023);
    // Scales a percentage to 0..1023 with integer division: 100 gives 1023 and 50 gives 511.
    w.u32(quality * 1023 / 100);
    w.u16(width);
    w.u16(height);
    w.fixed(72.0);
    w.fixed(72.0);
    w.u32(0);
    w.u16(1);
    w.pstringField("Photo - JPEG", 32);
    w.u16(24);
    w.u16(0xFFFF);
    w.finish(a);
    w.finish(d);
}

// One edit that plays the media from its start at normal speed for the whole duration.
void edts(Writer &w, RtNat32 duration) {
    const int64_t e = w.begin("edts");
    const int64_t a = w.begin("elst");
    fullHeader(w, 0);
    w.u32(1);
    w.u32(duration);
    w.u32(0);
    w.fixed(1.0);
    w.finish(a);
    w.finish(e);
}

void tkhd(Writer &w, RtNat32 flags, RtNat32 time, RtNat32 track, RtNat32 duration, RtDouble width,
          RtDouble height) {
    const int64_t a = w.begin("tkhd");
    fullHeader(w, flags);
    w.u32(time);
    w.u32(time);
    w.u32(track);
    w.zeros(4);
    w.u32(duration);
    w.zeros(8);
    w.u16(0);
    w.u16(0);
    w.u16(0x0100);
    w.zeros(2);
    matrix(w);
    w.fixed(width);
    w.fixed(height);
    w.finish(a);
}

void mdhd(Writer &w, RtNat32 time, RtNat32 duration, RtNat32 quality) {
    const int64_t a = w.begin("mdhd");
    fullHeader(w, 0);
    w.u32(time);
    w.u32(time);
    // Time units per second, the same as in mvhd. Since movie and media share the scale, one
    // duration value serves the movie, track, edit and media headers alike.
    w.u32(600);
    w.u32(duration);
    w.u16(0);
    w.u16(quality);
    w.finish(a);
}

// The six times of the movie header after the matrix, then the next track id.
void mvhd(Writer &w, RtNat32 time, RtNat32 duration, const RtNat32 times[6], RtNat32 nextTrack) {
    const int64_t a = w.begin("mvhd");
    fullHeader(w, 0);
    w.u32(time);
    w.u32(time);
    w.u32(600);
    w.u32(duration);
    w.fixed(1.0);
    w.u16(0x0100);
    w.zeros(10);
    matrix(w);
    for (int i = 0; i < 6; ++i) w.u32(times[i]);
    w.u32(nextTrack);
    w.finish(a);
}

void videoMediaHandler(Writer &w, bool apple) { handler(w, "mhlr", "vide", apple, "Apple Video Media Handler"); }

void textItem(Writer &w, const char *code, const char *text) {
    // A null text leaves the item out entirely, while an empty one is written with length 0.
    // Longer texts are cut to what the 16-bit length can state.
    if (!text) return;
    size_t n = std::strlen(text);
    if (n > 0xFFFF) n = 0xFFFF;
    const int64_t a = w.begin(code);
    w.u16((RtNat32)n);
    w.u16(0);
    w.bytes(text, n);
    w.finish(a);
}

void userData(Writer &w, const char *kind) {
    const int64_t c = w.begin("ctyp");
    w.type(kind);
    w.finish(c);
    // The literal is split because a hex escape takes in every hex digit that follows: the c of
    // cpy would otherwise become part of the escape.
    textItem(w, "\xA9" "cpy", g->copyright);
    textItem(w, "\xA9" "inf", g->information);
    textItem(w, "\xA9" "src", g->source);
    // A zero word ends the user data list, so this must be the last thing written into the atom.
    w.u32(0);
}

// One sample table's sizes and offsets: every sample's length, and the
// offsets from first, each adding the previous sample's length plus gap
// after sample `gapAfter`.
void sizesAndOffsets(Writer &w, RtNat32 count, RtNat32 gapAfter, RtNat32 gap) {
    const int64_t z = w.begin("stsz");
    fullHeader(w, 0);
    // A common size of 0 announces that a size for each sample follows. Samples beyond g->written
    // are listed with length 0.
    w.u32(0);
    w.u32(count);
    for (RtNat32 i = 0; i < count; ++i) w.u32(i < g->written ? g->sampleSizes[i] : 0);
    w.finish(z);
    const int64_t o = w.begin("stco");
    fullHeader(w, 0);
    w.u32(count);
    // The first sample lies behind the media data atom's 8-byte header. With sizes 1000, 900 and
    // 800 and a gap of 64 after sample 0, the offsets are 8, 1072 and 1972.
    uint64_t at = 8;
    for (RtNat32 i = 0; i < count; ++i) {
        w.u32((RtNat32)at);
        at += i < g->written ? g->sampleSizes[i] : 0;
        if (i == gapAfter) at += gap;
    }
    w.finish(o);
}

} // namespace

// ---- Panoramic movie -----------------------------------------------------------

void writePanoramaSample(Writer &w, RtDouble fov) {
    // The atom must stay exactly 64 bytes: the 8-byte header, one word, nine fixed values and four
    // words. writePanoramaHeader relies on that length both as the gap after the first tile and as
    // the size of the panorama sample.
    const int64_t a = w.begin("pHdr");
    w.u32(1);
    w.fixed(0.0);
    w.fixed(0.0);
    // Narrows the view by the zoom percentage and adds a small margin: a fov of 60 with a zoom of
    // 25 gives 45.01.
    w.fixed(fov * (100.0 - g->zoom) / 100.0 + 0.01);
    for (int i = 0; i < 6; ++i) w.fixed(0.0);
    w.u32(0);
    w.u32(0);
    w.u32(0);
    w.u32(0);
    w.finish(a);
}

// Builds the movie header with two tracks over the same duration: the tiles as video samples, and
// one panorama sample describing how they fit together. It reads g->written and the sample sizes,
// so the samples must have been recorded before it is called.
void writePanoramaHeader(Writer &w, RtNat32 pPrime, RtNat32 width, RtDouble fov, RtDouble tilt, RtNat32 quality) {
    const RtNat32 time = movieTime();
    // Each tile lasts 300 units, half a second at 600 units per second.
    const RtNat32 duration = 300 * TILE_COUNT;
    const RtNat32 tileRows = width / TILE_COUNT;
    const int64_t moov = w.begin("moov");
    const RtNat32 times[6] = {0, 0, 0, 0, 0, 0};
    mvhd(w, time, duration, times, 3);

    // The tile track.
    int64_t trak = w.begin("trak");
    tkhd(w, 0x00000E, time, 1, duration, pPrime, tileRows);
    edts(w, duration);
    int64_t mdia = w.begin("mdia");
    mdhd(w, time, duration, 0);
    videoMediaHandler(w, true);
    int64_t minf = w.begin("minf");
    vmhd(w);
    dataHandler(w, true);
    dinf(w);
    int64_t stbl = w.begin("stbl");
    jpegDescription(w, pPrime, tileRows, quality);
    stts(w, TILE_COUNT, 300);
    stsc(w);
    // The gap after tile 0 skips the 64-byte panorama sample that lies between the first and
    // second tiles.
    sizesAndOffsets(w, TILE_COUNT, 0, 64);
    w.finish(stbl);
    w.finish(minf);
    w.finish(mdia);
    w.finish(trak);

    // The panorama track.
    trak = w.begin("trak");
    // The atom positions kept in trak, mdia, minf and stbl are reused from here on, which works
    // only because the tile track's atoms are all finished.
    tkhd(w, 0x00000F, time, 2, duration, g->displayWidth, g->displayHeight);
    edts(w, duration);
    mdia = w.begin("mdia");
    mdhd(w, time, duration, 0);
    int64_t h = w.begin("hdlr");
    fullHeader(w, 0);
    w.type("mhlr");
    w.type("STpn");
    w.type("QRNK"); // the handler's manufacturer code
    w.zeros(8);
    w.u8(0);
    w.finish(h);
    minf = w.begin("minf");
    const int64_t gmhd = w.begin("gmhd");
    const int64_t gmin = w.begin("gmin");
    fullHeader(w, 0);
    w.u16(0x0040);
    for (int i = 0; i < 3; ++i) w.u16(0x8000);
    w.u16(0);
    w.u16(0);
    w.finish(gmin);
    w.finish(gmhd);
    dataHandler(w, true);
    dinf(w);
    stbl = w.begin("stbl");
    const int64_t stsd = w.begin("stsd");
    fullHeader(w, 0);
    w.u32(1);
    // Tilt limits: the tilt kept within 80 degrees of the horizon, then moved
    // so that the horizon lies in the view.
    const RtDouble half = fov / 2;
    // With a fov of 60, a tilt of 70 is first held to 50, which still leaves the lower edge at 20,
    // so it moves on to 30 and the view spans 60 to 0. A tilt of 20 stays, spanning 50 to -10.
    RtDouble t = tilt;
    if (t > 0 && t > 80 - half) t = 80 - half;
    if (t < 0 && t < half - 80) t = half - 80;
    const RtDouble clamped = t;
    if (t + half < 0) t = -half;
    if (t - half > 0) t = half;
    // Only the second adjustment, for the horizon, is reported; being held within the 80-degree
    // limit alone emits nothing.
    if (t != clamped) {
        RiDiagnosticBegin(RI_SEVERITY_DEBUG, RI_DIAG_QTVR_TILT_MOVED, MODULE);
        RiDiagnosticDouble(t);
        RiDiagnosticDouble(80.0);
        RiDiagnosticEnd();
    }
    const int64_t pano = w.begin("pano");
    w.zeros(8);
    w.u16(0);
    w.u16(0);
    w.u32(1);
    w.u32(0);
    w.zeros(24);
    w.u32(0);
    w.zeros(36);
    w.fixed(0.0);
    w.fixed(360.0);
    w.fixed(t + half);
    w.fixed(t - half);
    w.fixed(0.0);
    w.fixed(0.0);
    w.u32(pPrime);
    w.u32(width);
    w.u32(TILE_COUNT);
    w.u16(0);
    w.u16(1);
    w.u16(TILE_COUNT);
    w.u16(24);
    w.u32(0);
    w.u32(0);
    w.u16(0);
    w.u16(0);
    w.u16(0);
    w.u16(8);
    w.finish(pano);
    w.finish(stsd);
    // The single panorama sample lasts as long as all the tiles together.
    stts(w, 1, duration);
    stsc(w);
    const int64_t z = w.begin("stsz");
    fullHeader(w, 0);
    w.u32(64);
    w.u32(1);
    w.u32(64);
    w.finish(z);
    const int64_t o = w.begin("stco");
    fullHeader(w, 0);
    w.u32(1);
    // The panorama sample starts right behind the first tile: with a first tile of 1000 bytes it
    // is at 1008, and the second tile follows at 1072.
    w.u32(8 + (g->written > 0 ? g->sampleSizes[0] : 0));
    w.finish(o);
    w.finish(stbl);
    w.finish(minf);
    w.finish(mdia);
    w.finish(trak);

    const int64_t udta = w.begin("udta");
    userData(w, "STpn");
    w.finish(udta);
    w.finish(moov);
}

// ---- Object movie ------------------------------------------------------------------

RtNat32 objectPosterFrame() {
    const State *s = g;
    // Both stay 0 when the range is close to zero, which avoids dividing by it, or when there are
    // no steps. Positions are truncated: a pan from 0 to 360 in 36 steps with initial 180 gives
    // 17.5, hence column 17.
    RtNat32 column = 0, row = 0;
    const RtDouble panRange = s->panEnd - s->panStart;
    if (std::fabs(panRange) >= 0.00001 && s->panSteps != 0)
        column = (RtNat32)((s->panInitial - s->panStart) / panRange * (s->panSteps - 1));
    // Rows run from the highest tilt down, so the initial tilt's row counts
    // from the tilt end.
    const RtDouble tiltRange = s->tiltEnd - s->tiltStart;
    if (std::fabs(tiltRange) >= 0.00001 && s->tiltSteps != 0)
        row = (RtNat32)((s->tiltEnd - s->tiltInitial) / tiltRange * (s->tiltSteps - 1));
    // Frames are numbered row by row: with 36 pan steps, row 4 and column 17 make frame 161.
    return s->panSteps * row + column;
}

void writeObjectHeader(Writer &w, RtNat32 frames, RtNat32 frameWidth, RtNat32 frameHeight, RtNat32 quality) {
    const State *s = g;
    const RtNat32 time = movieTime();
    const RtNat32 k = objectPosterFrame();
    const int64_t moov = w.begin("moov");
    // Every frame lasts one time unit, so the frame number k serves directly as a time, and the 1s
    // are lengths of a single frame.
    const RtNat32 times[6] = {k, 1, k, k, 1, k};
    mvhd(w, time, frames, times, 2);

    const int64_t trak = w.begin("trak");
    tkhd(w, 0x000003, time, 1, frames, frameWidth, frameHeight);
    edts(w, frames);
    const int64_t mdia = w.begin("mdia");
    mdhd(w, time, frames, 60);
    videoMediaHandler(w, false);
    const int64_t minf = w.begin("minf");
    vmhd(w);
    dataHandler(w, false);
    dinf(w);
    const int64_t stbl = w.begin("stbl");
    jpegDescription(w, frameWidth, frameHeight, quality);
    stts(w, frames, 1);
    stsc(w);
    // No sample index reaches 0xFFFFFFFF, so no gap is added and the frames lie back to back.
    sizesAndOffsets(w, frames, 0xFFFFFFFFu, 0);
    w.finish(stbl);
    w.finish(minf);
    w.finish(mdia);
    w.finish(trak);

    const int64_t udta = w.begin("udta");
    const int64_t navg = w.begin("NAVG");
    w.u16(1);
    // Columns and rows of the frame grid, which has to match the row-by-row numbering used by
    // objectPosterFrame.
    w.u16(s->panSteps);
    w.u16(s->tiltSteps);
    w.zeros(2);
    w.u16(1);
    w.u16(1);
    w.u16(1);
    w.u16(0);
    w.fixed(180.0);
    w.fixed(s->panStart);
    w.fixed(s->panEnd);
    w.fixed(s->tiltStart);
    w.fixed(s->tiltEnd);
    w.fixed(s->panInitial);
    w.fixed(s->tiltInitial);
    w.zeros(4);
    w.finish(navg);
    userData(w, "stna");
    w.finish(udta);
    w.finish(moov);
}

} // namespace qtvr
