// qtvrint.h - the movie module's state record and what its parts share: the
// frame rendering of both movie kinds, the working view, the sample table,
// the atom writer and the two movie-header writers.
#ifndef QUARN_RIQTVR_QTVRINT_H
#define QUARN_RIQTVR_QTVRINT_H

#include <cstdint>
#include <cstdio>

#include "quarn/ribase.h"
#include "quarn/riqtvr.h"
#include "quarn/riview.h"

struct RtShader;
typedef struct RtDriver RtDriver;

namespace qtvr {

constexpr RtModuleId MODULE = RI_MODULE_QTVR;
constexpr RtNat32 TILE_COUNT = 24;

struct State {
    RtBoolean lightsFollow = 0;
    RtDouble panStart = 0.0, panEnd = 360.0, panInitial = 180.0;
    RtNat32 panSteps = 36;
    RtDouble tiltStart = -90.0, tiltEnd = 90.0, tiltInitial = 0.0;
    RtNat32 tiltSteps = 19;
    char *information = nullptr, *copyright = nullptr, *source = nullptr;
    RtNat32 renderer = 0x200001;
    RtShader *renderStyle = nullptr;
    RtBoolean resetBounds = 0;
    RtNat32 panoramaWidth = 2496;
    RtNat32 stripHeight = 768;
    RtNat32 tileCount = TILE_COUNT;
    RtNat32 zoom = 0;
    RtDouble panoramaTilt = 0.0;
    RtView savedView = nullptr, workView = nullptr;
    RtNat32 written = 0, expected = 0;
    RtNat32 *sampleSizes = nullptr; // RiAllocate'd, `written` entries used
    RtNat32 sampleCapacity = 0;
    RtNat32 totalBytes = 0;
    RtDouble trackWidth = 0, trackHeight = 0;
    RtNat32 trackId = 0;
    RtNat32 displayWidth = 440, displayHeight = 220;
    RtNat32 stripCount = 32;
    RtDouble fov = 0;
    RtNat8 trackFlags = 0;
    RtQuickTimeVRFrameFunc frameCallback = nullptr;
    FILE *stream = stdout;
};

// The module's state; null while the module is not started.
extern State *g;

// ---- Atom writer ----------------------------------------------------------------
// Writes big-endian fields into the movie stream. The first failed write or
// seek makes the writer failed; later calls then do nothing.
class Writer {
public:
    explicit Writer(FILE *f) : f_(f) {}
    bool ok() const { return ok_; }
    void fail() { ok_ = false; }
    FILE *file() const { return f_; }
    // The stream position, -1 after a failure.
    int64_t tell();
    void bytes(const void *p, size_t n);
    void zeros(size_t n);
    void u8(RtNat32 v);
    void u16(RtNat32 v);
    void u32(RtNat32 v);
    void type(const char *code) { bytes(code, 4); }
    void fixed(RtDouble v);          // 16.16, rounded to nearest
    void pstring(const char *text);  // length byte and text
    void pstringField(const char *text, size_t n); // in an n-byte field
    // Begins an atom: notes its position and writes a placeholder size and
    // the type; answers the position for finish().
    int64_t begin(const char *code);
    // Seeks back to the atom's start, writes its true size and seeks to the end.
    void finish(int64_t start);

private:
    FILE *f_;
    bool ok_ = true;
};

// The whole-movie time stamp from the module's clock.
RtNat32 movieTime();

// ---- Shared movie steps ---------------------------------------------------------
// Remembers the current view, makes a copy current and gives the copy an up
// vector perpendicular to its viewing direction. 0, or 4 when the copy fails.
RtStatus prepareWorkingView();
// Makes the remembered view current again and destroys the working copy.
void restoreView();
// Renders one frame: the frame callback, else the render style, else the
// renderer of the control.
RtStatus renderFrame(RtImage *image, RtNat32 frame, RtNat32 count);
// Appends one sample length; 4 when the table cannot grow.
RtStatus addSample(RtNat32 length);
// Closes the stream, frees the sample table, resets the counters and forgets
// the stream; the close status.
RtStatus closeStream(FILE *stream);
// The diagnostic of a failed write; answers RI_ERR_FAILURE.
RtStatus writeFailed();
// Whether the stream can be positioned; emits diagnostic 972 when not.
bool seekable(FILE *stream);

// Points the in-memory image driver at the image, answering the image it
// drew into before (for imageDriverRestore); the control's status in *status.
void *imageDriverTarget(RtDriver *image, RtImage *target, RtStatus *status);
void imageDriverRestore(RtDriver *image, void *previous);

// The JPEG driver's output and rewind controls, saved before a movie points
// them at its stream and put back afterwards.
struct JpegControls {
    RtDriver *driver = nullptr;
    void *file = nullptr;
    RtNat32 rewind = 1;
    bool saved = false;
};
// Finds "ridrvjpg" (null when absent), saves its controls, points its output
// at the stream and turns rewinding off.
RtDriver *jpegTakeOver(FILE *stream, JpegControls *saved);
void jpegRestore(JpegControls *saved);
// The JPEG driver's quality control; 85 when it cannot be read.
RtNat32 jpegQuality(RtDriver *jpeg);

// ---- Movie headers ----------------------------------------------------------------
// Panorama values of the header: p' (scene width), W (scene height), the
// field of view, the panorama tilt.
void writePanoramaHeader(Writer &w, RtNat32 pPrime, RtNat32 width, RtDouble fov, RtDouble tilt, RtNat32 quality);
void writePanoramaSample(Writer &w, RtDouble fov);
void writeObjectHeader(Writer &w, RtNat32 frames, RtNat32 frameWidth, RtNat32 frameHeight, RtNat32 quality);
// The poster frame of an object movie: pan steps x row + column.
RtNat32 objectPosterFrame();

} // namespace qtvr

#endif
