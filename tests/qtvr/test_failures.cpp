// Movies that cannot be written: streams that cannot seek, streams whose
// writes fail, frames that fail, a panorama beyond the memory budget, a view
// with the parallel projection. On every path the view, the current driver,
// the JPEG driver's controls and the stream control end as before or
// forgotten, and no failure answers 0.
#include <fcntl.h>

#include "qtvr/qtvr_fixture.h"

namespace {

// A seekable in-memory stream whose writes fail once `limit` bytes would be
// passed.
struct Sink {
    std::vector<char> bytes;
    // The next write position. Seeking moves it, so it can lie before the end when a finished part
    // is patched.
    size_t at = 0;
    // Compared with the end position of a write and not with the total written, so rewriting early
    // bytes still works when the sink is nearly full.
    size_t limit = SIZE_MAX;
    // Lets a test see that the movie closed its stream, also after a failure.
    bool closed = false;
};

// Writes all n bytes or none. For a stream made by fopencookie, a return of 0 reports a write
// error, which stdio passes on to its caller.
ssize_t sinkWrite(void *c, const char *buf, size_t n) {
    Sink *s = static_cast<Sink *>(c);
    if (s->at + n > s->limit) return 0; // the device is full
    // Grows only when the write passes the end: with 100 bytes held, 4 bytes at position 4 leave
    // the size at 100. A gap made by seeking past the end is filled with zeros.
    if (s->bytes.size() < s->at + n) s->bytes.resize(s->at + n);
    std::memcpy(s->bytes.data() + s->at, buf, n);
    s->at += n;
    return (ssize_t)n;
}

// The C library expects the new absolute position back through offset, so it is both input and
// output. A target before the start answers -1 and leaves the position as it was.
int sinkSeek(void *c, off64_t *offset, int whence) {
    Sink *s = static_cast<Sink *>(c);
    const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (off64_t)s->at : (off64_t)s->bytes.size();
    if (base + *offset < 0) return -1;
    s->at = (size_t)(base + *offset);
    *offset = (off64_t)s->at;
    return 0;
}

// Only marks the sink. It belongs to the test, which reads its bytes and flags after the stream is
// gone.
int sinkClose(void *c) {
    static_cast<Sink *>(c)->closed = true;
    return 0;
}

// Stdio buffers in front of the sink, so a refused write may come to light only at a later flush,
// seek or close. The sink must outlive the stream.
FILE *openSink(Sink *s) {
    cookie_io_functions_t io{};
    io.write = sinkWrite;
    io.seek = sinkSeek;
    io.close = sinkClose;
    return fopencookie(s, "w", io);
}

// Records the state that a movie may disturb, and expectRestored compares against it after each
// attempt. A test that sets another view must record view and pinhole again, or the comparison
// would use the old one.
class QtvrFailures : public QtvrTest {
protected:
    void SetUp() override {
        QtvrTest::SetUp();
        jpeg = RiDriverFindFromName("ridrvjpg");
        ASSERT_NE(jpeg, nullptr);
        // The JPEG driver's controls as the application left them.
        RtData v = makePointer(stderr);
        // Standard error serves as a pointer that a movie would not set itself, so a driver file
        // left behind by the movie stands out.
        ASSERT_EQ(RiDriverSetControl(jpeg, RI_CONTROL_DRIVER_FILE, &v), 0u);
        v = makeNat32(1, RI_TYPE_BOOLEAN);
        ASSERT_EQ(RiDriverSetControl(jpeg, RI_CONTROL_JPEG_REWIND, &v), 0u);
        view = RiViewGet();
        driver = RiDriverGet();
        RiViewGetPinhole(nullptr, from, to, up, &projection, &fov);
    }
    // The view, the current driver and the JPEG driver's controls are as
    // before the movie.
    void expectRestored() {
        EXPECT_EQ(RiViewGet(), view);
        EXPECT_EQ(RiDriverGet(), driver);
        RtPoint f, t;
        RtVector u;
        RtEnum p;
        RtDouble d;
        RiViewGetPinhole(nullptr, f, t, u, &p, &d);
        // Compared exactly, because the view must be put back from saved values; one turned back
        // by the opposite angle could differ by rounding.
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(f[k], from[k]);
            EXPECT_EQ(t[k], to[k]);
            EXPECT_EQ(u[k], up[k]);
        }
        EXPECT_EQ(d, fov);
        RtData v{};
        ASSERT_EQ(RiDriverGetControl(jpeg, RI_CONTROL_DRIVER_FILE, &v), 0u);
        EXPECT_EQ(v.u.ptr, (void *)stderr);
        ASSERT_EQ(RiDriverGetControl(jpeg, RI_CONTROL_JPEG_REWIND, &v), 0u);
        EXPECT_EQ(v.u.n32, 1u);
    }
    RtDriver *jpeg = nullptr, *driver = nullptr;
    RtView view = nullptr;
    RtPoint from{}, to{};
    RtVector up{};
    RtEnum projection = 0;
    RtDouble fov = 0;
};

// Most tests below run both movie kinds through the same checks, with the kind in the trace to
// tell the failures apart.
const RtNat32 KINDS[] = {RI_EXECUTE_QTVR_PANORAMIC, RI_EXECUTE_QTVR_OBJECT};

// Three pans by three tilts make an object movie of 9 frames in place of the default 36 x 19 =
// 684, which keeps the repeated movies short.
void smallObjectGrid() {
    RtData v = makeNat32(3);
    ASSERT_EQ(RiControlSet(RI_CONTROL_QTVR_PAN_STEPS, &v), 0u);
    ASSERT_EQ(RiControlSet(RI_CONTROL_QTVR_TILT_STEPS, &v), 0u);
}

TEST_F(QtvrFailures, StreamThatCannotSeekIsRefusedBeforeAnythingIsWritten) {
    useCallback(true);
    callbackLog().stripRows = 78;
    for (RtNat32 kind : KINDS) {
        SCOPED_TRACE(kind);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        // Without this, reading the empty pipe below would wait forever while its write end is
        // open.
        fcntl(ends[0], F_SETFL, O_NONBLOCK);
        FILE *w = fdopen(ends[1], "wb");
        ASSERT_EQ(set(RI_CONTROL_QTVR_STREAM, makePointer(w)), 0u);
        capturedDiagnostics().clear();
        EXPECT_EQ(RiExecute(kind), 2u);
        EXPECT_TRUE(sawDiagnostic(RI_DIAG_QTVR_NOT_SEEKABLE));
        EXPECT_TRUE(callbackLog().frames.empty());
        // Nothing written, and the stream is still the caller's to close.
        EXPECT_EQ(fflush(w), 0);
        char c;
        // -1 means an empty pipe with its writer still open; had the movie closed the stream, the
        // read would answer 0.
        EXPECT_EQ(read(ends[0], &c, 1), -1);
        EXPECT_EQ(fclose(w), 0);
        close(ends[0]);
        expectRestored();
    }
}

TEST_F(QtvrFailures, WriteFailuresFailTheMovie) {
    useCallback(true);
    callbackLog().stripRows = 78;
    smallObjectGrid();
    for (RtNat32 kind : KINDS) {
        // A complete movie first, to place the failures.
        Sink whole;
        ASSERT_EQ(set(RI_CONTROL_QTVR_STREAM, makePointer(openSink(&whole))), 0u);
        ASSERT_EQ(RiExecute(kind), 0u);
        ASSERT_TRUE(whole.closed);
        const size_t length = whole.bytes.size();
        // The first four bytes are the big-endian size of the leading media data atom, so this is
        // also where the part after it begins.
        const size_t mdat = (size_t)be32(std::vector<RtNat8>(whole.bytes.begin(), whole.bytes.begin() + 4), 0);
        ASSERT_LT(mdat, length);
        // The failures fall at the very first byte, inside the 8-byte atom header, early and
        // halfway in the media data, in what follows it, and at the last byte alone. The last one
        // may surface only when the stream is flushed or closed, so that result must be checked as
        // well.
        const size_t limits[] = {0, 7, 100, mdat / 2, mdat + 20, length - 1};
        for (size_t limit : limits) {
            SCOPED_TRACE(testing::Message() << kind << " limit " << limit << " of " << length);
            Sink s;
            s.limit = limit;
            ASSERT_EQ(set(RI_CONTROL_QTVR_STREAM, makePointer(openSink(&s))), 0u);
            const RtStatus status = RiExecute(kind);
            EXPECT_TRUE(RI_STATUS_FAILED(status)) << std::hex << status;
            // A movie that has begun writing closes its stream even when it fails, unlike the
            // refusals made before the start.
            EXPECT_TRUE(s.closed);
            expectRestored();
        }
    }
    // A full device.
    for (RtNat32 kind : KINDS) {
        SCOPED_TRACE(kind);
        // This device opens normally but fails writes for lack of space, which tests a real
        // descriptor beside the sink.
        FILE *full = fopen("/dev/full", "wb");
        if (!full) GTEST_SKIP() << "no /dev/full";
        ASSERT_EQ(set(RI_CONTROL_QTVR_STREAM, makePointer(full)), 0u);
        EXPECT_TRUE(RI_STATUS_FAILED(RiExecute(kind)));
        expectRestored();
    }
}

TEST_F(QtvrFailures, TheStreamIsForgottenOnceClosed) {
    useCallback(true);
    callbackLog().stripRows = 78;
    smallObjectGrid();
    for (RtNat32 kind : KINDS) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(movie(kind, "first.mov"), 0u);
        // The movie has closed the file, so the control must not keep the dead pointer. It reads
        // null and does not fall back to standard output.
        EXPECT_EQ(get(RI_CONTROL_QTVR_STREAM).u.ptr, nullptr);
        // A second movie without a new stream fails cleanly.
        EXPECT_EQ(RiExecute(kind), 2u);
        expectRestored();
    }
}

TEST_F(QtvrFailures, FailedFrameLeavesNoMovieHeader) {
    useCallback(true);
    callbackLog().stripRows = 78;
    callbackLog().failAt = 3;
    smallObjectGrid();
    for (RtNat32 kind : KINDS) {
        SCOPED_TRACE(kind);
        // The log runs on across both kinds, so it is cleared to make the count of 3 below hold
        // for each.
        callbackLog().frames.clear();
        const std::string name = kind == RI_EXECUTE_QTVR_OBJECT ? "object.mov" : "pano.mov";
        EXPECT_EQ(movie(kind, name), RI_ERR_FAILURE);
        // Frames 1 and 2 are painted and 3 fails; no further frame may be asked for.
        EXPECT_EQ(callbackLog().frames.size(), 3u);
        const std::vector<RtNat8> bytes = fileBytes(path(name));
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_EQ(text.find("moov"), std::string::npos);
        if (kind == RI_EXECUTE_QTVR_OBJECT) {
            // The media data was begun and never finished.
            ASSERT_GE(bytes.size(), 8u);
            // This marker stands where a complete movie has the size of its media data, so it
            // shows that the size was never patched in.
            EXPECT_EQ(be32(bytes, 0), 0xDEADBEEFu);
        } else {
            EXPECT_TRUE(bytes.empty()); // nothing but the rewind
        }
        expectRestored();
    }
}

TEST_F(QtvrFailures, PanoramaBeyondTheMemoryBudgetIsRefused) {
    // The strip height grows with the tangent of half the angle, and tan(89.5) is about 114.6, so
    // the panorama becomes enormously tall.
    setView(179.0, 64, 48);
    view = RiViewGet();
    RiViewGetPinhole(nullptr, from, to, up, &projection, &fov);
    useCallback(true);
    // 27456 is 22 x 1248 and so is stored unrounded. With 32 strips each is 858 wide, and 858 x
    // tan(89.5) / tan(5.625) is near a million rows, at three bytes a pixel some 82 GB.
    ASSERT_EQ(setNat(RI_CONTROL_QTVR_PANORAMA_WIDTH, 27456), 0u);
    capturedDiagnostics().clear();
    EXPECT_EQ(movie(RI_EXECUTE_QTVR_PANORAMIC, "huge.mov"), RI_ERR_NO_MEMORY);
    EXPECT_TRUE(sawDiagnostic(RI_DIAG_QTVR_TOO_LARGE));
    EXPECT_TRUE(callbackLog().frames.empty());
    // The helper created the file by opening it, so it exists, but the refusal came before the
    // first byte.
    EXPECT_EQ(std::filesystem::file_size(path("huge.mov")), 0u);
    expectRestored();
}

TEST_F(QtvrFailures, ParallelViewIsRefusedAndTheStreamLeftOpen) {
    setView(4.0, 64, 48, RI_VIEW_PARALLEL);
    view = RiViewGet();
    RiViewGetPinhole(nullptr, from, to, up, &projection, &fov);
    useCallback(true);
    FILE *f = fopen(path("parallel.mov").c_str(), "wb");
    ASSERT_EQ(set(RI_CONTROL_QTVR_STREAM, makePointer(f)), 0u);
    EXPECT_EQ(RiExecute(RI_EXECUTE_QTVR_PANORAMIC), 2u);
    ASSERT_TRUE(sawDiagnostic(RI_DIAG_QTVR_PARALLEL));
    EXPECT_EQ(lastDiagnostic(RI_DIAG_QTVR_PARALLEL)->status, RI_SEVERITY_DEBUG);
    // The refusal comes before the movie takes over the stream, so the caller can still write to
    // it and must close it.
    EXPECT_EQ(fputc('x', f), 'x'); // still open
    EXPECT_EQ(fclose(f), 0);
    EXPECT_TRUE(callbackLog().frames.empty());
    expectRestored();
    // Called directly with no stream, both movie functions answer 2.
    EXPECT_EQ(RiQuickTimeVRPanoramicMovie(nullptr), 2u);
    EXPECT_EQ(RiQuickTimeVRObjectMovie(nullptr), 2u);
}

TEST_F(QtvrFailures, FileWriterReplacesTheTargetOnlyAfterSuccess) {
    useCallback(true);
    callbackLog().stripRows = 78;
    smallObjectGrid();
    const std::string target = path("kept.mov");
    {
        std::ofstream out(target);
        out << "older movie";
    }
    // The second of the 9 frames fails, when the new movie has already begun, so writing straight
    // into the target would have destroyed the old text.
    callbackLog().failAt = 2;
    EXPECT_EQ(RiQuickTimeVRWriteFile(RI_EXECUTE_QTVR_OBJECT, target.c_str()), RI_ERR_FAILURE);
    const std::vector<RtNat8> kept = fileBytes(target);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "older movie");
    callbackLog().failAt = 0;
    ASSERT_EQ(RiQuickTimeVRWriteFile(RI_EXECUTE_QTVR_OBJECT, target.c_str()), 0u);
    int rc = 0;
    const std::string json = walk("kept.mov", "", &rc);
    ASSERT_EQ(rc, 0) << json;
    // The duration of 9 matches the 3 x 3 frames, so the file now holds the complete new movie.
    EXPECT_EQ(jsonNumber(json, "duration", "\"mvhd\""), 9);
    // No temporary file is left beside it.
    size_t files = 0;
    for (auto &e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file() ? 1 : 0;
    // Only the target itself may remain, after one failed and one successful run.
    EXPECT_EQ(files, 1u);
    // An unknown execute id and a null path are both refused as bad arguments.
    EXPECT_EQ(RiQuickTimeVRWriteFile(0x500003u, target.c_str()), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiQuickTimeVRWriteFile(RI_EXECUTE_QTVR_OBJECT, nullptr), RI_ERR_BAD_ARG);
    expectRestored();
}

} // namespace
