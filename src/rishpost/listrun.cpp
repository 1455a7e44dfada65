// listrun.cpp - the run of the post-process list over the current screen
// buffer, its three execution kinds (convolution with a kernel the shader
// gives, gather of the shader's contributions, direct), "Render &
// Postprocess" and the compiled post-process shader "none".
//
// The convolution and gather kinds read the input rows of the whole buffer
// through a ring of the rows the kernel covers, so each input row is read
// once and the result is the convolution of the image as it was before the
// pass, also when the output is the input buffer itself.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "quarn/rimemman.h"
#include "quarn/rimultit.h"
#include "quarn/riview.h"
#include "quarn/risystem.h"
#include "rishpost/postint.h"
#include "rishslte/slpattern.h"

namespace post {

namespace {

constexpr double NEGLIGIBLE = 1e-6;

struct Globals {
    void **Bi = nullptr, **Bo = nullptr;
    RtInt32 *Fwidth = nullptr, *Fheight = nullptr, *xf = nullptr, *yf = nullptr, *xp = nullptr, *yp = nullptr;
    RtDouble *Co = nullptr, *alpha = nullptr, *modI = nullptr;
    RtDouble **Ci = nullptr;
    bool find() {
        Bi = static_cast<void **>(RiShaderFindGlobalAddress("Bi"));
        Bo = static_cast<void **>(RiShaderFindGlobalAddress("Bo"));
        Fwidth = static_cast<RtInt32 *>(RiShaderFindGlobalAddress("Fwidth"));
        Fheight = static_cast<RtInt32 *>(RiShaderFindGlobalAddress("Fheight"));
        xf = static_cast<RtInt32 *>(RiShaderFindGlobalAddress("xf"));
        yf = static_cast<RtInt32 *>(RiShaderFindGlobalAddress("yf"));
        xp = static_cast<RtInt32 *>(RiShaderFindGlobalAddress("xp"));
        yp = static_cast<RtInt32 *>(RiShaderFindGlobalAddress("yp"));
        Co = static_cast<RtDouble *>(RiShaderFindGlobalAddress("Co"));
        alpha = static_cast<RtDouble *>(RiShaderFindGlobalAddress("alpha"));
        modI = static_cast<RtDouble *>(RiShaderFindGlobalAddress("modI"));
        Ci = static_cast<RtDouble **>(RiShaderFindGlobalAddress("Ci"));
        // An unknown name answers the record's start: every slot must differ from it.
        void *start = RiShaderGetGlobals();
        return start && Bi && Bo && Fwidth && Fheight && xf && yf && Co && (void *)Bi != start &&
               (void *)Fwidth != start && (void *)Co != start;
    }
};

// The rows of the whole buffer that a kernel of the given half height needs
// around an output row, each read once and kept while in reach.
class RowRing {
public:
    RowRing(RtScreenBuffer *b, RtNat32 width, RtNat32 height, RtNat32 channels, RtNat32 reach)
        : buffer_(b), width_(width), channels_(channels),
          slots_(reach), rows_(std::vector<RtDouble>((size_t)width * channels * reach)),
          rowOf_(reach, -1) {}
    bool ok() const { return !rows_.empty(); }
    // The pixels of row y (0 to height - 1) of the buffer, or null when it cannot be read.
    const RtDouble *row(RtNat32 y) {
        const RtNat32 slot = y % slots_;
        RtDouble *p = rows_.data() + (size_t)slot * width_ * channels_;
        if (rowOf_[slot] == (int64_t)y) return p;
        RtStatus st;
        switch (channels_) {
        case 3: st = RiScreenBufferGetScanRGBFloat(buffer_, y, p); break;
        case 4: st = RiScreenBufferGetScanRGBAFloat(buffer_, y, p); break;
        default: st = RiScreenBufferGetScanRGBAZFloat(buffer_, y, p); break;
        }
        if (RI_STATUS_FAILED(st)) return nullptr;
        rowOf_[slot] = y;
        return p;
    }

private:
    RtScreenBuffer *buffer_;
    RtNat32 width_, channels_, slots_;
    std::vector<RtDouble> rows_;
    std::vector<int64_t> rowOf_;
};

// The window of the whole buffer (row r of a scan is buffer row r).
RtScreenBufferWindow whole(RtNat32 width, RtNat32 height) { return {0, width - 1, 0, height - 1}; }

// Writes the row y of the output: the pass's columns from result, the
// others from the input row, through the whole-buffer window.
RtStatus writeRow(RtScreenBuffer *out, RtNat32 y, const RtDouble *input, const RtDouble *result, RtNat32 inChannels,
                  const RtScreenBufferWindow &w, RtNat32 width, std::vector<RtDouble> &line) {
    line.resize((size_t)width * 3);
    for (RtNat32 x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) line[(size_t)x * 3 + c] = input[(size_t)x * inChannels + c];
    for (RtNat32 x = w.x0; x <= w.x1; ++x)
        for (int c = 0; c < 3; ++c) line[(size_t)x * 3 + c] = result[(size_t)(x - w.x0) * 3 + c];
    return RiScreenBufferSetScanRGBFloat(out, y, line.data());
}

// Runs the shader's entry on the current globals.
RtStatus runEntry(RtShader *shader, RtNat32 entry) { return RiShaderExecuteEntry(shader, entry, nullptr); }

// Clips the kernel's columns (or rows) around p to the buffer: the first and
// last kernel cell that fall inside, and whether any cell fell outside.
void clip(int64_t p, int64_t size, int64_t cells, int64_t *first, int64_t *last, bool *clipped) {
    const int64_t half = cells / 2;
    int64_t a = 0, b = cells - 1;
    if (p - half < 0) a = half - p;
    if (p - half + b > size - 1) b = size - 1 - p + half;
    *first = a;
    *last = b;
    *clipped = a > 0 || b < cells - 1;
}

} // namespace

RtStatus convolve(RtPostprocessState *s, RtShader *shader, RtNat32 entry) {
    Globals g;
    if (!g.find()) return REFUSED;
    auto *in = static_cast<RtScreenBuffer *>(*g.Bi);
    auto *out = static_cast<RtScreenBuffer *>(*g.Bo);
    const int64_t fw = *g.Fwidth, fh = *g.Fheight;
    if (fw <= 0 || fh <= 0) return REFUSED;
    const RtNat32 width = s->width, height = s->height;
    const RtScreenBufferWindow window = s->window;

    // 1. The kernel: one weight per cell from the shader.
    std::vector<RtDouble> kernel;
    try {
        kernel.resize((size_t)(fw * fh * 3));
    } catch (...) {
        error(738);
        return NO_MEMORY;
    }
    RtDouble sum[3] = {0, 0, 0};
    RtStatus st = 0;
    for (int64_t i = 0; i < fh; ++i) {
        *g.yf = (RtInt32)(i - fh / 2);
        for (int64_t j = 0; j < fw; ++j) {
            *g.xf = (RtInt32)(j - fw / 2);
            st |= runEntry(shader, entry);
            for (int c = 0; c < 3; ++c) {
                kernel[(size_t)((i * fw + j) * 3 + c)] = g.Co[c];
                sum[c] += g.Co[c];
            }
        }
    }
    if (RI_STATUS_FAILED(st)) return st;

    // 2. Channels with a positive sum are normalised; the others are left
    // as the shader gave them (a zero-sum kernel such as an edge detector
    // keeps its weights).
    for (int c = 0; c < 3; ++c)
        if (sum[c] > 0)
            for (size_t k = (size_t)c; k < kernel.size(); k += 3) kernel[k] /= sum[c];

    // Cells of zero weight add nothing: the rows and columns of the kernel
    // that are zero throughout are left out of the sums.
    int64_t r0 = fh, r1 = -1, c0 = fw, c1 = -1;
    for (int64_t i = 0; i < fh; ++i)
        for (int64_t j = 0; j < fw; ++j) {
            const RtDouble *k = &kernel[(size_t)((i * fw + j) * 3)];
            if (k[0] != 0 || k[1] != 0 || k[2] != 0) {
                r0 = std::min(r0, i), r1 = std::max(r1, i), c0 = std::min(c0, j), c1 = std::max(c1, j);
            }
        }

    // 3. and 4. The rows of the window.
    const RtNat32 reach = (RtNat32)std::min<int64_t>(fh, height);
    RowRing ring(in, width, height, 3, reach);
    const RtNat32 columns = window.x1 - window.x0 + 1, rows = window.y1 - window.y0 + 1;
    std::vector<RtDouble> result((size_t)columns * 3), line;
    RtScreenBufferWindow all = whole(width, height);
    st |= RiScreenBufferSetSubImage(in, &all);
    if (out != in) st |= RiScreenBufferSetSubImage(out, &all);
    if (RI_STATUS_FAILED(st)) return st;
    std::vector<const RtDouble *> rowPtr((size_t)fh);
    double percent = 0;
    for (RtNat32 y = window.y0; y <= window.y1 && !RI_STATUS_FAILED(st); ++y) {
        if (interrupted(s)) {
            st |= RI_INTERRUPTED;
            break;
        }
        int64_t ya, yb;
        bool clippedY;
        clip(y, height, fh, &ya, &yb, &clippedY);
        for (int64_t i = ya; i <= yb; ++i) {
            rowPtr[(size_t)i] = ring.row((RtNat32)(y - fh / 2 + i));
            if (!rowPtr[(size_t)i]) st |= REFUSED;
        }
        if (RI_STATUS_FAILED(st)) break;
        const int64_t ia = std::max(ya, r0), ib = std::min(yb, r1);
        for (RtNat32 x = window.x0; x <= window.x1; ++x) {
            int64_t xa, xb;
            bool clippedX;
            clip(x, width, fw, &xa, &xb, &clippedX);
            const int64_t ja = std::max(xa, c0), jb = std::min(xb, c1);
            RtDouble colour[3] = {0, 0, 0}, weight[3] = {0, 0, 0};
            for (int64_t i = ia; i <= ib; ++i) {
                const RtDouble *row = rowPtr[(size_t)i];
                const RtDouble *k = &kernel[(size_t)((i * fw + ja) * 3)];
                const RtDouble *p = row + (size_t)(x - fw / 2 + ja) * 3;
                for (int64_t j = ja; j <= jb; ++j, k += 3, p += 3) {
                    weight[0] += k[0], weight[1] += k[1], weight[2] += k[2];
                    if (std::fabs(p[0]) < NEGLIGIBLE && std::fabs(p[1]) < NEGLIGIBLE && std::fabs(p[2]) < NEGLIGIBLE)
                        continue;
                    colour[0] += k[0] * p[0], colour[1] += k[1] * p[1], colour[2] += k[2] * p[2];
                }
            }
            if (clippedX || clippedY)
                for (int c = 0; c < 3; ++c)
                    if (weight[c] > 0) colour[c] /= weight[c];
            for (int c = 0; c < 3; ++c) result[(size_t)(x - window.x0) * 3 + c] = colour[c];
        }
        const RtDouble *own = ring.row(y);
        st |= own ? writeRow(out, y, own, result.data(), 3, window, width, line) : REFUSED;
        percent += 100.0 / rows;
        progressPercent(8, percent);
    }

    // 5. The windows as they were.
    RiScreenBufferSetSubImage(in, &window);
    if (out != in) RiScreenBufferSetSubImage(out, &window);
    return st;
}

RtStatus gather(RtPostprocessState *s, RtShader *shader, RtNat32 entry, bool ownWindows) {
    Globals g;
    if (!g.find()) return REFUSED;
    auto *in = static_cast<RtScreenBuffer *>(*g.Bi);
    auto *out = static_cast<RtScreenBuffer *>(*g.Bo);
    const int64_t fw = *g.Fwidth, fh = *g.Fheight;
    if (fw <= 0 || fh <= 0) return REFUSED;
    const RtNat32 width = s->width, height = s->height;
    const RtScreenBufferWindow window = s->window;
    const bool useDepth = RiShaderGetGlobalUse(shader, "modI") != 0;
    const bool useAlpha = useDepth || RiShaderGetGlobalUse(shader, "alpha") != 0;
    const RtNat32 channels = useDepth ? 5 : useAlpha ? 4 : 3;
    const RtNat32 reach = (RtNat32)std::min<int64_t>(fh, height);
    RowRing ring(in, width, height, channels, reach);
    const RtNat32 columns = window.x1 - window.x0 + 1;
    std::vector<RtDouble> result((size_t)columns * 3), line;
    RtScreenBufferWindow all = whole(width, height);
    RtStatus st = 0;
    if (ownWindows) {
        st |= RiScreenBufferSetSubImage(in, &all);
        if (out != in) st |= RiScreenBufferSetSubImage(out, &all);
    }
    if (RI_STATUS_FAILED(st)) return st;
    RtDouble *ci = g.Ci && (void *)g.Ci != RiShaderGetGlobals() ? *g.Ci : nullptr;
    for (RtNat32 y = window.y0; y <= window.y1 && !RI_STATUS_FAILED(st); ++y) {
        if (interrupted(s)) {
            st |= RI_INTERRUPTED;
            break;
        }
        if (g.yp) *g.yp = (RtInt32)y;
        int64_t ya, yb;
        bool clippedY;
        clip(y, height, fh, &ya, &yb, &clippedY);
        for (RtNat32 x = window.x0; x <= window.x1 && !RI_STATUS_FAILED(st); ++x) {
            if (g.xp) *g.xp = (RtInt32)x;
            int64_t xa, xb;
            bool clippedX;
            clip(x, width, fw, &xa, &xb, &clippedX);
            RtDouble sum[3] = {0, 0, 0};
            for (int64_t i = ya; i <= yb && !RI_STATUS_FAILED(st); ++i) {
                const int64_t yy = (int64_t)y - fh / 2 + i;
                const RtDouble *row = ring.row((RtNat32)yy);
                if (!row) {
                    st |= REFUSED;
                    break;
                }
                for (int64_t j = xa; j <= xb; ++j) {
                    const int64_t xx = (int64_t)x - fw / 2 + j;
                    const RtDouble *p = row + (size_t)xx * channels;
                    if (std::fabs(p[0]) < NEGLIGIBLE && std::fabs(p[1]) < NEGLIGIBLE && std::fabs(p[2]) < NEGLIGIBLE)
                        continue;
                    if (ci) ci[0] = p[0], ci[1] = p[1], ci[2] = p[2];
                    if (useAlpha && g.alpha) *g.alpha = p[3];
                    if (useDepth && g.modI) *g.modI = p[4];
                    *g.xf = (RtInt32)(xx - (int64_t)x);
                    *g.yf = (RtInt32)(yy - (int64_t)y);
                    st |= runEntry(shader, entry);
                    sum[0] += g.Co[0], sum[1] += g.Co[1], sum[2] += g.Co[2];
                }
            }
            for (int c = 0; c < 3; ++c) result[(size_t)(x - window.x0) * 3 + c] = sum[c];
        }
        if (RI_STATUS_FAILED(st)) break;
        const RtDouble *own = ring.row(y);
        st |= own ? writeRow(out, y, own, result.data(), channels, window, width, line) : REFUSED;
    }
    if (ownWindows) {
        RiScreenBufferSetSubImage(in, &window);
        if (out != in) RiScreenBufferSetSubImage(out, &window);
    }
    return st;
}

namespace {

// A worker's job: the gather over the job's rows, with the worker's own
// copy of the module record and shading globals.
RtStatus gatherRows(RtInt32, void *job, void *) {
    RtPostprocessState *s = state();
    if (!s || !job || !s->currentShader) return REFUSED;
    const auto *r = static_cast<const RtMultiThreadRegion *>(job);
    s->window = RtScreenBufferWindow{r->x0, r->x1, r->y0, r->y1};
    return gather(s, s->currentShader, s->passEntry, false);
}
RtStatus gatherNothing(void *) { return 0; }
// Workers begin and end one at a time: their context copies read the main
// records that the copy callbacks of another worker may change, and ending
// gives shared records back.
std::mutex g_gatherBegin;
void gatherWorker(void *datum) {
    RtStatus st;
    {
        std::lock_guard<std::mutex> hold(g_gatherBegin);
        st = RiMultiThreadWorkerBegin(gatherNothing, datum);
    }
    if (!RI_STATUS_FAILED(st)) st |= RiMultiThreadWorkerRun(gatherRows, datum);
    std::lock_guard<std::mutex> hold(g_gatherBegin);
    RiMultiThreadWorkerEnd(gatherNothing, datum, st);
}
// Results of a gather's workers: they write the output buffer themselves.
RtStatus gatherResult(RtInt32, void *, void *) { return 0; }

// The gather as a region dispatch over the current buffer's window; without
// worker threads it runs once on the calling thread. Workers write rows of
// a separate output buffer; a pass that writes the buffer it reads runs on
// the calling thread, since its rows are read as they were before the pass.
RtStatus gatherDispatch(RtPostprocessState *s, RtShader *shader, RtNat32 entry) {
    RtData kind{};
    RtNat32 regionKind = controlGet(CONTROL_MT_REGION_KIND, &kind) ? kind.u.n32 : 0;
    RtMultiThreadJobSource *source = nullptr;
    const RtScreenBufferWindow &w = s->window;
    if (regionKind == 0) source = RiMultiThreadRegionJobsCreate(w.x0, w.x1, w.y0, w.y1);
    else if (regionKind == 1) source = RiMultiThreadRegionJobsCreateAlt(w.x0, w.x1, w.y0, w.y1);
    else return NO_MEMORY;
    Globals g;
    const bool separate = g.find() && *g.Bi != *g.Bo;
    RtData enabled{};
    const bool haveEnabled = controlGet(CONTROL_MT_ENABLED, &enabled);
    if (haveEnabled) controlSet(CONTROL_MT_ENABLED, word(RI_TYPE_BOOLEAN, 0));
    RtStatus st = 0;
    if (!source || !separate || RI_STATUS_FAILED(RiMultiThreadBegin(source)) || !RiMultiThreadIsActive()) {
        st = gather(s, shader, entry);
    } else {
        auto *in = static_cast<RtScreenBuffer *>(*g.Bi);
        auto *out = static_cast<RtScreenBuffer *>(*g.Bo);
        const RtScreenBufferWindow window = s->window, all = whole(s->width, s->height);
        st |= RiScreenBufferSetSubImage(in, &all);
        st |= RiScreenBufferSetSubImage(out, &all);
        if (!RI_STATUS_FAILED(st)) {
            s->currentShader = shader;
            s->passEntry = entry;
            st |= RiMultiThreadWorkersStart(gatherWorker);
            st |= RiMultiThreadDispatch(gatherResult, nullptr);
            st |= RiMultiThreadWorkersStop();
        }
        RiScreenBufferSetSubImage(in, &window);
        RiScreenBufferSetSubImage(out, &window);
    }
    if (source) {
        RiMultiThreadEnd();
        RiMultiThreadJobSourceDestroy(source);
    }
    if (haveEnabled) controlSet(CONTROL_MT_ENABLED, enabled);
    return st;
}

RtStatus runShader(RtPostprocessState *s, RtScreenBuffer *buffer, RtShader *shader, RtNat32 entry) {
    // 1. Current shader, enquiry.
    s->currentShader = shader;
    RtShaderClass code = 0;
    const char *name = nullptr;
    if (RI_STATUS_FAILED(RiShaderEnquire(shader, &code, &name, nullptr, nullptr))) {
        error(775);
        return REFUSED;
    }
    if (code != RI_SHADER_CLASS_POSTPROCESS) {
        error(774, name);
        return REFUSED;
    }
    information(773, name);

    // 2. Kernel size and input.
    RtNat32 width = 0, height = 0;
    if (!bufferSize(buffer, &width, &height)) return REFUSED;
    Globals g;
    if (!g.find()) return REFUSED;
    *g.Fwidth = (RtInt32)(2 * width + 1);
    *g.Fheight = (RtInt32)(2 * height + 1);
    *g.Bi = buffer;
    s->globalBi = g.Bi;
    s->globalBo = g.Bo;

    // 3. Output.
    const RtInt32 mode = RiShaderArgBlockGetDefaultMode(static_cast<RtShaderArgBlock *>(RiShaderGetData(shader)));
    const bool separate = ((RtNat32)mode & RI_POSTPROCESS_OUTPUT_MASK) == RI_POSTPROCESS_OUTPUT_SEPARATE;
    s->outputKind = (RtEnum)mode;
    RtScreenBuffer *output = buffer;
    const bool mainThread = !s->threadCopy;
    if (separate) {
        if (mainThread) {
            output = RiScreenBufferCopy(buffer);
            if (!output) return NO_MEMORY;
        } else {
            output = static_cast<RtScreenBuffer *>(s->main->globalBo ? *s->main->globalBo : buffer);
        }
    }
    *g.Bo = output;

    // 4. Cached sizes and window; the shader's update may shrink the kernel.
    s->width = width;
    s->height = height;
    RtStatus st = RiScreenBufferGetSubImage(buffer, &s->window);
    if (!RI_STATUS_FAILED(st)) {
        const RtStatus u = RiShaderExecuteEntry(shader, 4, nullptr);
        if (u != RI_NOTHING) st |= u; // a shader without an update entry is not refused
    }

    // 5. The pass.
    if (!RI_STATUS_FAILED(st)) {
        RtData n{};
        n.type = RI_TYPE_STRING;
        n.u.str = (char *)(name ? name : "");
        progress(8, 2, &n);
        switch ((RtNat32)mode & RI_POSTPROCESS_KIND_MASK) {
        case RI_POSTPROCESS_KIND_CONVOLUTION: st |= convolve(s, shader, entry); break;
        case RI_POSTPROCESS_KIND_GATHER: st |= gatherDispatch(s, shader, entry); break;
        case RI_POSTPROCESS_KIND_DIRECT: st |= RiShaderExecuteEntry(shader, entry, nullptr); break;
        default: st |= REFUSED; break;
        }
        progress(8, 8);
    }

    // 6. The pass status and the interrupt word.
    st |= s->passStatus;
    if (s->interruptWord) st |= *s->interruptWord;

    // 7. The separate output goes back into the buffer.
    if (separate && mainThread) {
        if (!RI_STATUS_FAILED(st)) st |= RiScreenBufferCopyContents(buffer, output);
        RiScreenBufferDestroy(output);
        *g.Bo = buffer;
    }
    return st;
}

} // namespace

} // namespace post

using namespace post;

extern "C" {

RtStatus RiPostprocessListRun(RtNat32 executeId) {
    RtPostprocessState *s = state();
    if (!s) return RI_NOT_STARTED;
    // 1. Interrupt word, list and buffer.
    if (s->interruptWord) *s->interruptWord = 0;
    if (!s->list) {
        error(737);
        return REFUSED;
    }
    RtScreenBuffer *buffer = RiScreenBufferGet();
    if (!buffer) {
        error(736);
        return REFUSED;
    }
    // 2. Entry and process.
    const RtNat32 entry = executeId == RI_EXECUTE_POSTPROCESS_FULL ? 3 : 2;
    const RtNat32 process = entry;
    progress(process, 3);
    // 3. Pass status, quiet.
    s->passStatus = 0;
    QuietScope quiet;
    quiet.begin(s->quiet);
    information(755);
    // 4. The shaders.
    RtStatus st = 0;
    bool all = true;
    RtGenericReference *node = s->list->next;
    for (;;) {
        st |= runShader(s, buffer, static_cast<RtShader *>(node->datum), entry);
        if (RI_STATUS_FAILED(st) || (st & RI_INTERRUPTED)) {
            all = false;
            break;
        }
        if (node == s->list) break;
        node = node->next;
    }
    s->currentShader = nullptr;
    // 5. Close.
    information(all ? 756 : 809);
    quiet.restore();
    RiScreenBufferDisplay(buffer);
    progress(process, 9);
    return st;
}

RtStatus RiPostprocessRenderAndPostprocess(void) {
    RtPostprocessState *s = state();
    if (!s) return RI_NOT_STARTED;
    // 1. The buffer.
    RtScreenBuffer *buffer = RiScreenBufferGet();
    bool created = false;
    if (!buffer) {
        buffer = RiScreenBufferCreate();
        if (!buffer || RI_STATUS_FAILED(RiScreenBufferAllocateData(buffer, RI_SCREEN_BUFFER_PLANE_COLOUR))) {
            if (buffer) RiScreenBufferDestroy(buffer);
            return NO_MEMORY;
        }
        created = true;
    }
    // 2. Its size.
    RtNat32 width = 0, height = 0;
    RtDouble aspect = 1;
    RtStatus st = RiViewGetResolution(nullptr, &width, &height, &aspect);
    if (!RI_STATUS_FAILED(st)) {
        const RtNat32 size[2] = {width, height};
        RtData v = pointer((void *)size);
        st |= RiScreenBufferSetControl(buffer, RI_CONTROL_SCREEN_BUFFER_SIZE, &v);
    }
    if (RI_STATUS_FAILED(st)) {
        if (created) RiScreenBufferDestroy(buffer);
        return st;
    }
    // 3. Target.
    progress(5, 3);
    st |= RiScreenBufferSet(buffer);
    // 4. Render, then post-process.
    QuietScope quiet;
    quiet.begin(s->quiet);
    const RtNat32 render = s->renderExecute, post = s->postExecute;
    const RtStatus r = RiExecute(render);
    st |= r;
    if (!RI_STATUS_FAILED(r)) st |= RiExecute(post);
    quiet.restore();
    // 5. Display, release.
    if (!RI_STATUS_FAILED(st)) RiScreenBufferDisplay(buffer);
    if (created) {
        RiScreenBufferSet(nullptr);
        RiScreenBufferDestroy(buffer);
    }
    progress(5, 9);
    return st;
}

RtStatus RiShaderDefinePostprocessNone(void) {
    static RtShaderVersionHeader identity;
    static const RtBitfield FLAGS[8] = {0, 0, 4, 0x440023u, 0, 0, 0, 0};
    struct Empty {
        static RtStatus pass(RtShaderPrototype *, RtShadingGlobals *, RtShaderArgBlock *) { return 0; }
        static RtStatus update(RtShaderArgBlock *) { return 0; }
    };
    sl::Shader d{};
    d.identity = &identity;
    d.shaderClass = RI_SHADER_CLASS_POSTPROCESS;
    d.name = "none";
    d.defaultFlags = FLAGS;
    d.entries = sl::Entries{Empty::pass, Empty::pass, nullptr, nullptr, (RtFunc)Empty::update,
                            nullptr,             nullptr,             nullptr, nullptr};
    d.shadeSlots = true;
    const RtStatus st = sl::define(d);
    if (RtShaderPrototype *p = RiShaderPrototypeFind(RI_SHADER_CLASS_POSTPROCESS, "none")) {
        RtData mode{};
        mode.type = RI_TYPE_INT32;
        mode.u.i32 = 0x440023;
        RiShaderPrototypeSetArg(p, "SMD:default mode", nullptr, &mode);
    }
    return st;
}

} // extern "C"
