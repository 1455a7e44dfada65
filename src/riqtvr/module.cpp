// module.cpp - the movie module (module 80, "riqtvr"): its query function,
// state record, controls, callbacks and execute requests, the by-name
// bindings, and the pieces both movie kinds share (the sample table, closing
// the stream, the JPEG driver's take-over, the time stamp, the crash-safe
// file writer).
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "qtvrint.h"
#include "quarn/ridriver.h"
#include "quarn/ridrvsmi.h"
#include "quarn/rimemman.h"
#include "quarn/risysfile.h"
#include "quarn/risystem.h"
#include "risystem/modentry.h"
#include "risystem/vmstub.h"

namespace qtvr {

// The module's one state record, null before moduleStart and after moduleTerminate. The controls,
// the execute request and the file writer test it and answer RI_NOT_STARTED, while addSample and
// closeStream use it unchecked, so a movie must test it before calling them.
State *g = nullptr;

namespace {

// Kept outside State, so a clock that has been set survives a terminate and a new start. Null
// means the system clock.
RtQuickTimeVRClockFunc g_clock = nullptr;

int64_t systemClock() { return (int64_t)time(nullptr); }

// Brings an angle into 0..360 by whole turns; false for a value that is not
// a number or not finite.
bool wrapAngle(RtDouble *v) {
    // NaN and the infinities are refused here, because fmod would return NaN for them and the
    // range comparisons in controlSet would then all be false and let the value through.
    if (!std::isfinite(*v)) return false;
    // fmod keeps the sign of its first argument, so a negative angle needs one more turn: -90
    // stays -90 here and becomes 270, while 450 becomes 90. A positive multiple such as 720 gives
    // 0 and is turned into 360 below; 0 itself stays 0.
    RtDouble a = std::fmod(*v, 360.0);
    if (a < 0) a += 360.0;
    // 360 itself stays 360 (a full circle's end); fmod makes it 0.
    if (a == 0.0 && *v > 0.0) a = 360.0;
    *v = a;
    return true;
}

bool inTilt(RtDouble v) { return std::isfinite(v) && v >= -90.0 && v <= 90.0; }

// A private copy of the text (null for null); *ok false when memory fails.
char *copyText(const char *text, bool *ok) {
    *ok = true;
    if (!text) return nullptr;
    const size_t n = std::strlen(text) + 1;
    char *c = static_cast<char *>(RiAllocate(n));
    if (!c) {
        *ok = false;
        return nullptr;
    }
    std::memcpy(c, text, n);
    return c;
}

// Replaces an owned text. The copy is made before the old text is released, so the old text stays
// in place when memory fails, and a pointer that controlGet handed out earlier can be passed back
// in. A null string clears the slot.
RtStatus setText(char **slot, const RtData *value) {
    bool ok;
    char *c = copyText(value->u.str, &ok);
    if (!ok) return RI_ERR_NO_MEMORY;
    RiDeallocate(*slot);
    *slot = c;
    return 0;
}

// The strip count rule: the largest listed divisor of 1248 not above n.
RtNat32 stripCountFor(RtNat32 n) {
    // Must stay in descending order, since the first entry that fits is returned: 100 passes over
    // 1248 down to 104 and gives 96. Anything below 16, including 0, falls through to 12.
    static const RtNat32 counts[] = {1248, 624, 416, 312, 208, 156, 104, 96, 78, 48, 32, 24, 16};
    for (RtNat32 c : counts)
        if (c <= n) return c;
    return 12;
}

// ---- Controls ----
RtStatus controlSet(RtControlId id, const RtData *value) {
    State *s = g;
    if (!s) return RI_NOT_STARTED;
    // Tested before the value pointer, so an id outside this module's range gets RI_NOTHING even
    // with a null value. The test relies on PAN_START and RENDER_STYLE being the lowest and
    // highest ids.
    if (id < RI_CONTROL_QTVR_PAN_START || id > RI_CONTROL_QTVR_RENDER_STYLE) return RI_NOTHING;
    if (!value) return RI_ERR_BAD_ARG;
    // Read for every control but meaningful only for the angle ones; the other cases read their
    // own union member.
    RtDouble v = value->u.d;
    switch (id) {
    case RI_CONTROL_QTVR_PAN_START:
        // Keeps panStart <= panInitial <= panEnd at every step, so the order of calls matters. To
        // move a range from 0..90 up to 180..270, set the end first, then the initial angle, then
        // the start; starting with 180 as the start would be refused.
        if (!wrapAngle(&v) || v > s->panInitial || v > s->panEnd) return RI_NOTHING;
        s->panStart = v;
        return 0;
    case RI_CONTROL_QTVR_PAN_END:
        if (!wrapAngle(&v) || v < s->panInitial || v < s->panStart) return RI_NOTHING;
        s->panEnd = v;
        return 0;
    case RI_CONTROL_QTVR_PAN_INITIAL:
        if (!wrapAngle(&v) || v < s->panStart || v > s->panEnd) return RI_NOTHING;
        s->panInitial = v;
        return 0;
    case RI_CONTROL_QTVR_PAN_STEPS:
        if (value->u.n32 == 0) return RI_NOTHING;
        s->panSteps = value->u.n32;
        return 0;
    case RI_CONTROL_QTVR_TILT_START:
        if (!inTilt(v) || v > s->tiltEnd) return RI_NOTHING;
        s->tiltStart = v;
        return 0;
    case RI_CONTROL_QTVR_TILT_END:
        if (!inTilt(v) || v < s->tiltStart) return RI_NOTHING;
        s->tiltEnd = v;
        return 0;
    case RI_CONTROL_QTVR_TILT_INITIAL:
        if (!inTilt(v) || v < s->tiltStart || v > s->tiltEnd) return RI_NOTHING;
        s->tiltInitial = v;
        return 0;
    case RI_CONTROL_QTVR_TILT_STEPS:
        if (value->u.n32 == 0) return RI_NOTHING;
        s->tiltSteps = value->u.n32;
        return 0;
    case RI_CONTROL_QTVR_INFORMATION: return setText(&s->information, value);
    case RI_CONTROL_QTVR_COPYRIGHT: return setText(&s->copyright, value);
    case RI_CONTROL_QTVR_SOURCE: return setText(&s->source, value);
    case RI_CONTROL_QTVR_RENDERER: s->renderer = value->u.n32; return 0;
    // Sizes below 4 are raised to 4 instead of being refused.
    case RI_CONTROL_QTVR_DISPLAY_WIDTH: s->displayWidth = value->u.n32 < 4 ? 4 : value->u.n32; return 0;
    case RI_CONTROL_QTVR_DISPLAY_HEIGHT: s->displayHeight = value->u.n32 < 4 ? 4 : value->u.n32; return 0;
    case RI_CONTROL_QTVR_STRIP_COUNT: s->stripCount = stripCountFor(value->u.n32); return 0;
    case RI_CONTROL_QTVR_RESET_BOUNDS: s->resetBounds = value->u.n32 ? 1 : 0; return 0;
    case RI_CONTROL_QTVR_STREAM: s->stream = value->u.ptr ? static_cast<FILE *>(value->u.ptr) : stdout; return 0;
    case RI_CONTROL_QTVR_PANORAMA_WIDTH: {
        const RtNat32 w = value->u.n32;
        // 27456 is 22 * 1248, the widest panorama taken. A larger request leaves the old width
        // standing and still returns 0.
        if (w > 27456) return 0;
        // Integer division rounds down to a multiple of 1248, with two multiples as the minimum:
        // 1000 gives 2496, 3000 gives 2496 and 5000 gives 4992. Every entry of the strip count
        // table divides 1248, so it divides such a width too.
        s->panoramaWidth = (w < 2496 ? 2496 : w) / 1248 * 1248;
        return 0;
    }
    case RI_CONTROL_QTVR_PANORAMA_LEVEL:
        if (value->u.n32 > 10) return 0;
        // A level is another way to set the same width field: level 0 gives 2496 and level 10
        // gives 14976. The last of the width and level controls to be set wins.
        s->panoramaWidth = (value->u.n32 + 2) * 1248;
        return 0;
    case RI_CONTROL_QTVR_LIGHTS_FOLLOW: s->lightsFollow = value->u.n32 ? 1 : 0; return 0;
    case RI_CONTROL_QTVR_ZOOM:
        if (value->u.n32 >= 1 && value->u.n32 <= 100) s->zoom = value->u.n32;
        return 0;
    case RI_CONTROL_QTVR_PANORAMA_TILT:
        if (inTilt(v)) s->panoramaTilt = v;
        return 0;
    case RI_CONTROL_QTVR_RENDER_STYLE: s->renderStyle = static_cast<RtShader *>(value->u.ptr); return 0;
    default: return RI_NOTHING;
    }
}

// Reads one control into a local record and copies it out only at the end, so the caller's value
// is untouched when the id is unknown. Texts are returned as the module's own pointers, not
// copies: they go stale at the next set of that text or at terminate.
RtStatus controlGet(RtControlId id, RtData *value) {
    State *s = g;
    if (!s) return RI_NOT_STARTED;
    if (id < RI_CONTROL_QTVR_PAN_START || id > RI_CONTROL_QTVR_RENDER_STYLE) return RI_NOTHING;
    if (!value) return RI_ERR_BAD_ARG;
    RtData d{};
    auto real = [&](RtDouble x) { d.type = RI_TYPE_FLOAT, d.u.d = x; };
    auto nat = [&](RtNat32 x, RtType t = RI_TYPE_NAT32) { d.type = t, d.u.n32 = x; };
    auto text = [&](char *x) { d.type = RI_TYPE_STRING, d.u.str = x; };
    switch (id) {
    case RI_CONTROL_QTVR_PAN_START: real(s->panStart); break;
    case RI_CONTROL_QTVR_PAN_END: real(s->panEnd); break;
    case RI_CONTROL_QTVR_PAN_INITIAL: real(s->panInitial); break;
    case RI_CONTROL_QTVR_PAN_STEPS: nat(s->panSteps); break;
    case RI_CONTROL_QTVR_TILT_START: real(s->tiltStart); break;
    case RI_CONTROL_QTVR_TILT_END: real(s->tiltEnd); break;
    case RI_CONTROL_QTVR_TILT_INITIAL: real(s->tiltInitial); break;
    case RI_CONTROL_QTVR_TILT_STEPS: nat(s->tiltSteps); break;
    case RI_CONTROL_QTVR_INFORMATION: text(s->information); break;
    case RI_CONTROL_QTVR_COPYRIGHT: text(s->copyright); break;
    case RI_CONTROL_QTVR_SOURCE: text(s->source); break;
    case RI_CONTROL_QTVR_RENDERER: nat(s->renderer, RI_TYPE_ENUM); break;
    case RI_CONTROL_QTVR_DISPLAY_WIDTH: nat(s->displayWidth); break;
    case RI_CONTROL_QTVR_DISPLAY_HEIGHT: nat(s->displayHeight); break;
    case RI_CONTROL_QTVR_STRIP_COUNT: nat(s->stripCount); break;
    case RI_CONTROL_QTVR_RESET_BOUNDS: nat(s->resetBounds, RI_TYPE_BOOLEAN); break;
    case RI_CONTROL_QTVR_STREAM: d.type = RI_TYPE_GENERICPTR, d.u.ptr = s->stream; break;
    case RI_CONTROL_QTVR_PANORAMA_WIDTH: nat(s->panoramaWidth); break;
    // The inverse of the level rule, 4992 / 1248 - 2 = 2. A width set directly can exceed the
    // highest settable level; 27456 reads back as 20.
    case RI_CONTROL_QTVR_PANORAMA_LEVEL: nat(s->panoramaWidth / 1248 - 2); break;
    case RI_CONTROL_QTVR_LIGHTS_FOLLOW: nat(s->lightsFollow, RI_TYPE_BOOLEAN); break;
    case RI_CONTROL_QTVR_ZOOM: nat(s->zoom); break;
    case RI_CONTROL_QTVR_PANORAMA_TILT: real(s->panoramaTilt); break;
    case RI_CONTROL_QTVR_RENDER_STYLE: d.type = RI_TYPE_SHADER, d.u.ptr = s->renderStyle; break;
    default: return RI_NOTHING;
    }
    *value = d;
    return 0;
}

// ---- Callbacks: mode 1 sets, 0 gets ----
RtStatus callBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    State *s = g;
    if (!function) return RI_ERR_BAD_ARG;
    if (mode) {
        if (id != RI_CALLBACK_QTVR_FRAME || !s) return RI_ERR_BAD_ARG;
        s->frameCallback = (RtQuickTimeVRFrameFunc)*function;
        return 0;
    }
    switch (id) {
    case RI_CALLBACK_QTVR_FRAME: *function = s ? (RtFunc)s->frameCallback : nullptr; return 0;
    case RI_CALLBACK_QTVR_STRIP_SIZE: *function = (RtFunc)RiQuickTimeVRCalcPanoramicMovieStripSize; return 0;
    case RI_CALLBACK_QTVR_PANORAMIC: *function = (RtFunc)RiQuickTimeVRPanoramicMovie; return 0;
    case RI_CALLBACK_QTVR_OBJECT: *function = (RtFunc)RiQuickTimeVRObjectMovie; return 0;
    default: *function = nullptr; return RI_ERR_BAD_ARG;
    }
}

// ---- Execute: the two movies, each to the stream of the control ----
RtStatus moduleExecute(RtNat32 id) {
    if (!g) return RI_NOT_STARTED;
    switch (id) {
    case RI_EXECUTE_QTVR_PANORAMIC: return RiQuickTimeVRPanoramicMovie(g->stream);
    case RI_EXECUTE_QTVR_OBJECT: return RiQuickTimeVRObjectMovie(g->stream);
    default: return RI_ERR_BAD_ARG;
    }
}

// ---- By-name bindings ----
const vmstub::Binding NAMES[] = {
    VMSTUB_BIND(RiEntryQuickTimeVR),
    VMSTUB_BIND(RiQuickTimeVRCalcPanoramicMovieStripSize),
    VMSTUB_BIND(RiQuickTimeVRObjectMovie),
    VMSTUB_BIND(RiQuickTimeVRPanoramicMovie),
};

// ---- Start, update and terminate ----
RtStatus moduleStart() {
    if (g) return 0;
    void *memory = RiAllocate(sizeof(State));
    if (!memory) return RI_ERR_NO_MEMORY;
    // The record is built in memory from RiAllocate, so moduleTerminate has to run the destructor
    // by hand and release the memory with RiDeallocate; a plain delete would not match.
    g = new (memory) State();
    return 0;
}

// Registers the public names for lookup, and does nothing until the module has been started.
RtStatus moduleUpdate() {
    if (!g) return 0;
    return vmstub::registerNames(NAMES, sizeof NAMES / sizeof NAMES[0]);
}

RtStatus moduleTerminate() {
    State *s = g;
    // Cleared before anything is released, so no later call can reach the record being taken
    // apart.
    g = nullptr;
    if (!s) return 0;
    RiDeallocate(s->information);
    RiDeallocate(s->copyright);
    RiDeallocate(s->source);
    RiDeallocate(s->sampleSizes);
    s->~State();
    RiDeallocate(s);
    return 0;
}

const RtModuleDescription movieModule = {
    .id = MODULE,
    .name = "riqtvr",
    .buildTag = "riqtvr 7.41.25",
    .buildTime = 0x4017D827u,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = moduleStart,
    .purge = nullptr,
    .execute = moduleExecute,
    .terminate = moduleTerminate,
    .update = moduleUpdate,
    .callBack = callBack,
    .progressSet = nullptr,
    .progressGet = nullptr,
    .processText = nullptr,
    .preTerminate = nullptr,
};

} // namespace

// ---- Shared pieces ------------------------------------------------------------------

RtNat32 movieTime() {
    return RiQuickTimeVRTimeStamp(g_clock ? g_clock() : systemClock());
}

// Records the byte length of one finished frame. The table starts at 64 entries and doubles (64,
// 128, 256). When growing fails, the stored pointer and capacity are left unchanged and
// closeStream releases the table. The object movie also numbers its frames from the written count,
// as written + 1.
RtStatus addSample(RtNat32 length) {
    State *s = g;
    if (s->written >= s->sampleCapacity) {
        const RtNat32 grown = s->sampleCapacity ? s->sampleCapacity * 2 : 64;
        auto *t = static_cast<RtNat32 *>(RiReallocate(s->sampleSizes, (size_t)grown * sizeof(RtNat32)));
        if (!t) return 4;
        s->sampleSizes = t;
        s->sampleCapacity = grown;
    }
    s->sampleSizes[s->written++] = length;
    s->totalBytes += length;
    return 0;
}

// Ends a movie: drops its sample table and counts, then closes the stream. It must come after the
// movie header, which still needs the written count, and after jpegRestore, so that the JPEG
// driver no longer holds the stream when it is closed.
RtStatus closeStream(FILE *stream) {
    State *s = g;
    RiDeallocate(s->sampleSizes);
    s->sampleSizes = nullptr;
    s->sampleCapacity = 0;
    s->written = s->expected = s->totalBytes = 0;
    // The stream is gone once closed: the next movie needs a new one.
    if (s->stream == stream) s->stream = nullptr;
    return RiFileClose(stream);
}

// Reports the failure and returns the error code, so that callers can return the result directly
// or merge it into their own status.
RtStatus writeFailed() {
    RiDiagnosticBegin(RI_ERR_FAILURE, RI_DIAG_QTVR_WRITE_FAILED, MODULE);
    RiDiagnosticString(std::strerror(errno));
    RiDiagnosticEnd();
    return RI_ERR_FAILURE;
}

bool seekable(FILE *stream) {
    struct stat st;
    const int fd = fileno(stream);
    // Pipes and sockets are ruled out by file type. A stream without a descriptor skips this test
    // and is judged by the position calls alone.
    const bool pipeLike = fd >= 0 && fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
    // Seeking by 0 from the current position tries out seeking without moving anything.
    bool ok = !pipeLike && ftello(stream) >= 0 && fseeko(stream, 0, SEEK_CUR) == 0;
    if (!ok) {
        RiDiagnosticBegin(RI_ERR_FAILURE, RI_DIAG_QTVR_NOT_SEEKABLE, MODULE);
        RiDiagnosticEnd();
    }
    return ok;
}

// Points the JPEG driver at the movie's stream and turns its rewind control off, first storing
// both old settings in the caller's record. Returns null, with nothing marked as saved, when the
// driver cannot be found. Each successful call needs a jpegRestore.
RtDriver *jpegTakeOver(FILE *stream, JpegControls *saved) {
    RtDriver *jpeg = RiDriverFindFromName("ridrvjpg");
    saved->driver = jpeg;
    if (!jpeg) return nullptr;
    RtData v{};
    if (RiDriverGetControl(jpeg, RI_CONTROL_DRIVER_FILE, &v) == 0) saved->file = v.u.ptr;
    v = RtData{};
    if (RiDriverGetControl(jpeg, RI_CONTROL_JPEG_REWIND, &v) == 0) saved->rewind = v.u.n32;
    // Set only once the driver is known; jpegRestore does nothing without it.
    saved->saved = true;
    v = RtData{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = stream;
    RiDriverSetControl(jpeg, RI_CONTROL_DRIVER_FILE, &v);
    v = RtData{};
    v.type = RI_TYPE_BOOLEAN;
    v.u.n32 = 0;
    RiDriverSetControl(jpeg, RI_CONTROL_JPEG_REWIND, &v);
    return jpeg;
}

// Can be called on every path, even when the take-over failed or never ran, and a second call does
// nothing because the saved mark is cleared.
void jpegRestore(JpegControls *saved) {
    if (!saved->saved || !saved->driver) return;
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = saved->file;
    RiDriverSetControl(saved->driver, RI_CONTROL_DRIVER_FILE, &v);
    v = RtData{};
    v.type = RI_TYPE_BOOLEAN;
    v.u.n32 = saved->rewind;
    RiDriverSetControl(saved->driver, RI_CONTROL_JPEG_REWIND, &v);
    saved->saved = false;
}

// Redirects the image driver to the given image and returns the earlier target for
// imageDriverRestore, or null when it could not be read. The outcome of the redirection goes to
// *status, separate from the returned pointer.
void *imageDriverTarget(RtDriver *image, RtImage *target, RtStatus *status) {
    RtData v{};
    void *previous = RiDriverGetControl(image, RI_CONTROL_DRIVER_IMAGE, &v) == 0 ? v.u.ptr : nullptr;
    v = RtData{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = target;
    *status = RiDriverSetControl(image, RI_CONTROL_DRIVER_IMAGE, &v);
    return previous;
}

void imageDriverRestore(RtDriver *image, void *previous) {
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = previous;
    RiDriverSetControl(image, RI_CONTROL_DRIVER_IMAGE, &v);
}

// Falls back to 85 when there is no driver or it does not answer, so the movie header has a
// quality value either way.
RtNat32 jpegQuality(RtDriver *jpeg) {
    RtData v{};
    if (!jpeg || RiDriverGetControl(jpeg, RI_CONTROL_JPEG_QUALITY, &v) != 0) return 85;
    return v.u.n32;
}

} // namespace qtvr

using namespace qtvr;

extern "C" {

RtStatus RiEntryQuickTimeVR(RtNat32 query, RtData *answer) { return RiModuleAnswerQuery(&movieModule, query, answer); }

void RiQuickTimeVRSetClock(RtQuickTimeVRClockFunc clock) { g_clock = clock; }

// Turns Unix seconds into the movie's time stamp, counted from 1904 in local time. For 0 the
// result is 2082844800 in a UTC zone and 2082848400 in a zone one hour ahead.
RtNat32 RiQuickTimeVRTimeStamp(int64_t unixSeconds) {
    // Local wall-clock seconds: the broken-down local time read back as if
    // it were UTC.
    const time_t t = (time_t)unixSeconds;
    struct tm local;
    int64_t seconds = unixSeconds;
    // timegm reads the fields without applying a zone, which leaves the local offset in the
    // result; mktime would take it out again. If the conversion fails, the UTC seconds are used as
    // they are.
    if (localtime_r(&t, &local)) seconds = (int64_t)timegm(&local);
    const int64_t from1904 = seconds + 2082844800LL; // 1904-01-01 to 1970-01-01
    // Keeps the low 32 bits, so the stamp wraps around to 0 in the year 2040.
    return (RtNat32)(uint64_t)from1904;
}

// Writes a movie under a temporary name and renames it to the target only when the movie has not
// failed, so an existing target file stays as it was after a failure. It takes over the stream
// control, which is null afterwards.
RtStatus RiQuickTimeVRWriteFile(RtNat32 executeId, const char *path) {
    if (!path || !*path || (executeId != RI_EXECUTE_QTVR_PANORAMIC && executeId != RI_EXECUTE_QTVR_OBJECT))
        return RI_ERR_BAD_ARG;
    if (!g) return RI_NOT_STARTED;
    const std::string target(path);
    // The temporary file sits in the target's own directory because rename cannot move a file
    // between file systems. The process id keeps two processes writing the same target apart.
    const std::string temporary = target + ".tmp" + std::to_string((long)getpid());
    FILE *f = static_cast<FILE *>(RiFileOpen(temporary.c_str(), RI_FILE_WRITE));
    if (!f) return RI_ERR_FAILURE;
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = f;
    controlSet(RI_CONTROL_QTVR_STREAM, &v);
    RtStatus s = moduleExecute(executeId);
    // closeStream clears the control when it closes the file, so a control that still holds f
    // means no movie has closed it. Closing without this test could close the same file twice.
    if (g && g->stream == f) {
        // Refused before the movie took the stream: it is still open.
        RiFileClose(f);
        g->stream = nullptr;
    }
    // Only a failed status discards the file. A nonzero status that does not count as failed still
    // leads to the rename and is passed on to the caller.
    if (RI_STATUS_FAILED(s)) {
        std::remove(temporary.c_str());
        return s;
    }
    // On POSIX systems rename replaces an existing target in one step, so a reader opening the
    // path finds either the old movie or the complete new one.
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        std::remove(temporary.c_str());
        return RI_ERR_FAILURE;
    }
    return s;
}

} // extern "C"
