// images.cpp - the ray-tracing core's own images: the ray-traced preview
// (one eye ray per pixel, colour scan lines to the current driver) and the
// ray-traced depth image (squared ray lengths, row by row to the standard
// renderer's scan-line override), their dispatch over the multithreading
// module's region jobs, the per-image set-up and clean-up with
// oversampling, and the progress report and interrupt check that the full
// ray tracer reuses.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "quarn/ridriver.h"
#include "quarn/rimemman.h"
#include "quarn/rirenstd.h"
#include "quarn/rishader.h"
#include "quarn/rishadesetup.h"
#include "quarn/rishadexec.h"
#include "quarn/risysprogress.h"
#include "quarn/risysrandom.h"
#include "quarn/risysthread.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "riraycor/raycast.h"

namespace {

constexpr RtModuleId STANDARD_RENDERER = 12u;
constexpr RtModuleId MULTITHREADING = 82u;
constexpr RtStatus NO_MEMORY = 0x20000006u;
constexpr RtStatus REFUSED = 0x20000012u;
constexpr RtStatus INTERRUPTED = 0x40u;
constexpr RtControlId GEOMETRY_FLAGS = 0x20009u;
constexpr RtNat32 GEOMETRY_RENDER_BITS = 0x2800u;
constexpr RtDouble MISS = 1e38;

// What the image set-up chose, for this thread: whether an image is begun
// on the driver (so that the clean-up ends exactly what was begun), the
// driver's writer behind an accumulating writer, and its accumulation
// layout.
struct ImageState {
    bool begun = false;
    RtFunc driverWriter = nullptr;
    RtNat32 format = 0;
};
thread_local ImageState t_image;

// Pixel formats by the standard renderer's output control.
struct PixelFormat {
    RtNat32 bytes;       // per pixel of the row buffer
    RtNat32 channels;    // 3 or 4
    bool bytesPerChannel; // 8-bit channels
    RtNat32 accumBytes;  // per output pixel of the accumulation; 0: no accumulating writer
    RtControlId driverOp;
};
PixelFormat formatOf(RtNat32 control) {
    switch (control) {
    case RI_STDREN_FORMAT_RGB8: return {3, 3, true, 6, RI_DRIVER_SCAN_RGB_NAT8};
    case RI_STDREN_FORMAT_RGB_DOUBLE:
    case RI_STDREN_FORMAT_RGB_DOUBLE_CLAMPED: return {24, 3, false, 24, RI_DRIVER_SCAN_RGB_FLOAT};
    case RI_STDREN_FORMAT_RGBA_DOUBLE_CLAMPED:
    case RI_STDREN_FORMAT_RGBA_DOUBLE: return {32, 4, false, 32, RI_DRIVER_SCAN_RGBA_FLOAT};
    default: return {3, 3, true, 0, RI_DRIVER_SCAN_RGB_NAT8};
    }
}

bool standardRendererPresent() { return RiModuleIsInitialised(STANDARD_RENDERER, 0) == 0; }

RtNat32 natControl(RtControlId id, RtNat32 otherwise) {
    RtData d{};
    return RiControlGet(id, &d) == 0 ? d.u.n32 : otherwise;
}

// The output control when the standard renderer is there, else "other".
RtNat32 outputFormat() { return standardRendererPresent() ? natControl(RI_CONTROL_STDREN_OUTPUT_FORMAT, 0) : 0; }

const void *viewParameter(RtNat32 number) {
    RtData d{};
    return RiViewParamGet(number, &d) == 0 ? d.u.ptr : nullptr;
}

void refreshDriver(RayTraceContext *c) {
    c->driverInterrupt = RiCallBackGet(RI_DRIVER_CHECK_INTERRUPT);
    c->driverImageBegin = RiCallBackGet(RI_DRIVER_IMAGE_BEGIN);
    c->driverImageEnd = RiCallBackGet(RI_DRIVER_IMAGE_END);
    c->driverAccept = RiCallBackGet(RI_DRIVER_IMAGE_TYPE);
    c->driverRowRGB8 = RiCallBackGet(RI_DRIVER_SCAN_RGB_NAT8);
    c->driverRowRGB = RiCallBackGet(RI_DRIVER_SCAN_RGB_FLOAT);
    c->driverRowRGBA = RiCallBackGet(RI_DRIVER_SCAN_RGBA_FLOAT);
}

RtFunc driverWriterOf(const RayTraceContext *c, RtControlId op) {
    switch (op) {
    case RI_DRIVER_SCAN_RGB_FLOAT: return c->driverRowRGB;
    case RI_DRIVER_SCAN_RGBA_FLOAT: return c->driverRowRGBA;
    default: return c->driverRowRGB8;
    }
}

RtStatus callWriter(RtFunc writer, RtInt32 row, void *buffer) {
    return writer ? reinterpret_cast<RtRayTraceScanWriter>(writer)(row, buffer) : 0;
}

// The accumulating writers of an oversampled image: s x s rays make one
// output pixel.
RtStatus accumulateRow(RtInt32 y, void *buffer) {
    RayTraceContext *c = RiRayTraceContext();
    if (!c || !buffer || !c->accumulation) return 0;
    const PixelFormat f = formatOf(t_image.format);
    const RtNat32 s = c->oversample ? c->oversample : 1, width = c->outputWidth, channels = f.channels;
    if (f.bytesPerChannel) {
        auto *sum = static_cast<RtNat16 *>(c->accumulation);
        const auto *in = static_cast<const RtNat8 *>(buffer);
        for (RtNat32 i = 0; i < width; ++i)
            for (RtNat32 j = 0; j < s; ++j)
                for (RtNat32 k = 0; k < channels; ++k) sum[i * channels + k] += in[(i * s + j) * channels + k];
        if ((RtNat32)y % s != s - 1) return 0;
        auto *out = static_cast<RtNat8 *>(buffer);
        for (RtNat32 i = 0; i < width * channels; ++i) out[i] = (RtNat8)(sum[i] / (s * s));
    } else {
        auto *sum = static_cast<RtDouble *>(c->accumulation);
        const auto *in = static_cast<const RtDouble *>(buffer);
        for (RtNat32 i = 0; i < width; ++i)
            for (RtNat32 j = 0; j < s; ++j)
                for (RtNat32 k = 0; k < channels; ++k) sum[i * channels + k] += in[(i * s + j) * channels + k];
        if ((RtNat32)y % s != s - 1) return 0;
        auto *out = static_cast<RtDouble *>(buffer);
        const RtDouble scale = 1.0 / (s * s);
        for (RtNat32 i = 0; i < width * channels; ++i) out[i] = sum[i] * scale;
    }
    std::memset(c->accumulation, 0, (size_t)width * f.accumBytes);
    callWriter(t_image.driverWriter, (RtInt32)((RtNat32)y / s), buffer);
    return 0;
}

// The camera rays of the current view, set up once per image.
struct Camera {
    bool perspective = false;
    RtDouble eye[3] = {}, base[3] = {}, a[3] = {}, b[3] = {}, V[3] = {}, Q[3] = {};
    RtDouble nearDistance = 0, farDistance = 0, m = 1;
    RtInt32 x0 = 0, x1 = -1, y0 = 0, y1 = -1;
    bool valid = false;

    bool setUp() {
        const auto *res = static_cast<const RtNat32 *>(viewParameter(12));
        const auto *sub = static_cast<const RtNat32 *>(viewParameter(9));
        const auto *kind = static_cast<const RtEnum *>(viewParameter(11));
        const auto *p27 = static_cast<const RtDouble *>(viewParameter(27));
        const auto *p28 = static_cast<const RtDouble *>(viewParameter(28));
        const auto *p36 = static_cast<const RtDouble *>(viewParameter(36));
        const auto *p39 = static_cast<const RtDouble *>(viewParameter(39));
        const auto *p40 = static_cast<const RtDouble *>(viewParameter(40));
        const auto *p41 = static_cast<const RtDouble *>(viewParameter(41));
        const auto *p42 = static_cast<const RtDouble *>(viewParameter(42));
        if (!res || !sub || !kind || !p27 || !p28 || !p36 || !p39 || !p40 || !p41 || !p42 || !res[0] || !res[1])
            return valid = false;
        x0 = (RtInt32)sub[0], x1 = (RtInt32)sub[1], y0 = (RtInt32)sub[2], y1 = (RtInt32)sub[3];
        perspective = *kind == 2;
        for (int k = 0; k < 3; ++k) {
            a[k] = p28[k] / res[0];
            b[k] = p28[3 + k] / res[1];
            eye[k] = p36[k];
            V[k] = p39[k];
            Q[k] = p42[k];
        }
        nearDistance = *p40, farDistance = *p41;
        if (perspective) {
            for (int k = 0; k < 3; ++k) base[k] = p27[k] - eye[k];
        } else {
            const RtDouble qv = Q[0] * V[0] + Q[1] * V[1] + Q[2] * V[2];
            m = 1.0 / (qv > 0.001 ? qv : 0.001);
            for (int k = 0; k < 3; ++k) base[k] = p27[k] - m * V[k];
        }
        return valid = true;
    }
    // The ray through the centre of pixel (x, y).
    void ray(RtInt32 x, RtInt32 y, RtDouble origin[3], RtDouble direction[3], RtDouble &t0, RtDouble &t1) const {
        const RtDouble fx = x + 0.5, fy = y + 0.5;
        if (perspective) {
            RtDouble D[3];
            for (int k = 0; k < 3; ++k) D[k] = base[k] + fx * a[k] + fy * b[k];
            const RtDouble n = std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
            for (int k = 0; k < 3; ++k) direction[k] = n > 0 ? D[k] / n : 0;
            std::memcpy(origin, eye, 3 * sizeof(RtDouble));
            const RtDouble dq = direction[0] * Q[0] + direction[1] * Q[1] + direction[2] * Q[2];
            const RtDouble mm = 1.0 / (dq > 0.001 ? dq : 0.001);
            t0 = nearDistance * mm;
            if (!(t0 > 0.001)) t0 = 0.001;
            t1 = farDistance * mm;
            if (!(t1 > t0)) t1 = t0;
        } else {
            std::memcpy(direction, V, 3 * sizeof(RtDouble));
            for (int k = 0; k < 3; ++k) origin[k] = base[k] + fx * a[k] + fy * b[k];
            t0 = nearDistance * m;
            t1 = (farDistance > nearDistance ? farDistance : nearDistance) * m;
        }
    }
};

void reportBegin(RayTraceContext *c) {
    c->processNumber = 2;
    const RtData none{};
    RiProgress(RI_PROGRESS_RAYTRACE_BEGIN, &none);
}
void reportEnd(RayTraceContext *c) {
    c->processNumber = 2;
    const RtData none{};
    RiProgress(RI_PROGRESS_RAYTRACE_END, &none);
}

// The interrupt check before a row: 0, or 0x40 when the image must stop.
RtStatus rowCheck(RayTraceContext *c, RtNat32 &countdown) {
    if (countdown == 0) {
        countdown = c->checkInterval;
        return RiRayTraceCheckInterrupt();
    }
    --countdown;
    return 0;
}

// One image of eye rays: preview (colour rows to the chosen writer) or
// depth (squared ray lengths to the depth hook).
RtStatus renderImage(bool depth) {
    RayTraceContext *c = RiRayTraceContext();
    if (!c) return RI_NOT_STARTED;
    c->rowsFinished = 0;
    // The kernel's status word is shared: a worker's rows leave it to the
    // dispatch, which cleared it before the workers started.
    if (RiThreadSelf() == RiThreadMain()) rayStatusWordSet(c, 0);
    c->status = 0;
    reportBegin(c);
    RtStatus st = RiRayTraceImageBegin(2);
    if (!RI_STATUS_FAILED(st)) {
        RtShadingGlobals *g = RiShaderGetGlobals();
        RtRayTraceScanWriter hook = nullptr;
        RtScanPixelWriter writer = nullptr;
        RtDouble *depthRow = nullptr;
        Camera camera;
        RtNat32 resolution[2] = {0, 0};
        RiViewGetResolution(nullptr, &resolution[0], &resolution[1], nullptr);
        const RtInt32 width = (RtInt32)resolution[0];
        if (!g || !camera.setUp()) {
            st |= REFUSED;
        } else if (depth) {
            hook = reinterpret_cast<RtRayTraceScanWriter>(RiCallBackGet(RI_CALLBACK_STDREN_SCANLINE_OVERRIDE));
            if (hook) {
                depthRow = static_cast<RtDouble *>(RiAllocate((size_t)(width > 0 ? width : 1) * sizeof(RtDouble)));
                if (!depthRow) st |= NO_MEMORY;
            }
        } else {
            writer = reinterpret_cast<RtScanPixelWriter>(RiCallBackGet(RI_CALLBACK_STDREN_PIXEL_WRITER));
            if (!writer || !c->rowBuffer) st |= REFUSED;
        }
        const bool run = !RI_STATUS_FAILED(st) && (depth ? hook != nullptr : writer != nullptr);
        if (run) {
            RtNat32 countdown = c->firstCheck;
            g->xs = c->pixelStart[0];
            g->ys = c->pixelStart[1];
            g->xp = camera.x0;
            g->yp = camera.y0;
            RiRayTraceProgress(RAY_MODULE, 2, 0.0);
            const RtInt32 rows = camera.y1 - camera.y0 + 1;
            RtDouble percent = 0;
            RtRayEyeRecord eye{};
            eye.eyeFlag = 1;
            eye.eye = 1;
            const RtDouble one = 1.0;
            std::memcpy(&eye.words[0], &one, sizeof one);
            std::memcpy(&eye.words[1], &one, sizeof one);
            for (RtInt32 y = camera.y0; y <= camera.y1; ++y) {
                if (c->status || rayStatusWord(c)) {
                    st |= c->status | rayStatusWord(c);
                    break;
                }
                const RtStatus check = rowCheck(c, countdown);
                if (check) {
                    st |= check;
                    break;
                }
                g->xs = c->pixelStart[0];
                // From the row number itself, so that a row gets the same
                // value whichever region (and thread) renders it.
                g->ys = (y + 0.5) * c->pixelSize[1];
                g->yp = y;
                void *position = c->rowBuffer;
                bool stop = false;
                for (RtInt32 x = camera.x0; x <= camera.x1; ++x) {
                    g->xp = x;
                    RtDouble origin[3], direction[3], t0, t1, colour[3];
                    camera.ray(x, y, origin, direction, t0, t1);
                    std::memcpy(g->unitI, direction, sizeof g->unitI);
                    std::memcpy(g->E, origin, sizeof g->E);
                    // Random samples of the pixel depend on the pixel alone.
                    RiRandomInitialise(RiRayTraceSampleSeed(x, y, 0));
                    RiRayTraceCastRay(colour, origin, direction, t0, t1, nullptr, nullptr, 1.0, &eye);
                    if (c->status) {
                        st |= c->status;
                        stop = true;
                        break;
                    }
                    if (depth) {
                        const RtDouble L = RiShadingGetRayLength();
                        depthRow[x - camera.x0] = L >= MISS ? L : L * L;
                    } else {
                        RtDouble saved[3];
                        std::memcpy(saved, g->Co, sizeof saved);
                        std::memcpy(g->Co, colour, sizeof g->Co);
                        position = writer(position, g->Co);
                        std::memcpy(g->Co, saved, sizeof saved);
                    }
                    g->xs += c->pixelSize[0];
                }
                if (stop) break;
                const RtStatus w = depth ? hook(y, depthRow) : callWriter(c->scanWriter, y, c->rowBuffer);
                if (w) {
                    st |= w;
                    break;
                }
                ++c->rowsFinished;
                percent += 100.0 / rows;
                RiRayTraceProgress(RAY_MODULE, 2, percent);
            }
        }
        if (depthRow) RiDeallocate(depthRow);
    }
    st |= RiRayTraceImageEnd();
    reportEnd(c);
    return st;
}

// ---- The dispatch's workers (a dispatch with worker threads) ----

RtStatus runJob(RtInt32, void *job, void *) {
    RayTraceContext *c = RiRayTraceContext();
    if (!c || !job || !c->jobFunction) return REFUSED;
    const auto *r = static_cast<const RtMultiThreadRegion *>(job);
    const RtInt32 rect[4] = {(RtInt32)r->x0, (RtInt32)r->x1, (RtInt32)r->y0, (RtInt32)r->y1};
    RtStatus st = RiViewSetSubImage(nullptr, rect);
    if (RI_STATUS_FAILED(st)) return st;
    return reinterpret_cast<RtRayTraceImageJob>(c->jobFunction)();
}
RtStatus workerBegin(void *datum) { return RiShadingInitialiseThread(datum); }
RtStatus workerClose(void *) { return RiShadingTerminateThread(); }
// Workers begin (and end) one at a time: copying the kernel context reads every
// module's main record, which another worker's copy callbacks may change
// (the shader database counts the shaders a view copy makes), and the
// main thread waits for all of them to be ready anyway.
std::mutex g_workerBegin;
void workerEntry(void *datum) {
    RtStatus st;
    {
        std::lock_guard<std::mutex> hold(g_workerBegin);
        st = RiMultiThreadWorkerBegin(workerBegin, datum);
    }
    if (!RI_STATUS_FAILED(st)) st |= RiMultiThreadWorkerRun(runJob, datum);
    // and end one at a time: destroying the copy gives shared records back.
    std::lock_guard<std::mutex> hold(g_workerBegin);
    RiMultiThreadWorkerEnd(workerClose, datum, st);
}
// Relays a finished scan line from a worker to the driver: the message's
// kind is the row number, its payload the row's pixels.
RtStatus relayResult(RtInt32 kind, void *payload, void *) {
    RayTraceContext *c = RiRayTraceContext();
    if (kind < 0 || !payload || !c) return 0;
    return RiMultiThreadScanLineWrite(kind, payload, reinterpret_cast<RtMultiThreadScanWriter>(c->scanWriter));
}

} // namespace

extern "C" {

RtNat32 RiRayTraceSampleSeed(RtDouble a, RtDouble b, RtDouble c) {
    // The bits of the three values mixed as a 64-bit hash (splitmix
    // finaliser per value); a seed of 0 is as good as any other.
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (const RtDouble v : {a, b, c}) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        h ^= bits + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
        h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
        h ^= h >> 31;
    }
    return (RtNat32)(h ^ (h >> 32));
}

RtStatus RiRayTraceProgress(RtNat32 module, RtNat32 process, RtDouble percent) {
    RtData d{};
    d.type = RI_TYPE_DOUBLE;
    d.u.d = percent;
    return RiProgress(module * 65536u + process * 256u + 5u, &d);
}

RtStatus RiRayTraceCheckInterrupt(void) {
    RayTraceContext *c = RiRayTraceContext();
    if (!c || !c->driverInterrupt) return 0;
    if (reinterpret_cast<RtDrvOpVoid>(c->driverInterrupt)() == 0) return 0;
    rayStatusWordMark(c, INTERRUPTED);
    return INTERRUPTED;
}

void *RiRayTraceGetPixelBuffer(void) {
    RayTraceContext *c = RiRayTraceContext();
    return c ? c->rowBuffer : nullptr;
}

RtRayTraceScanWriter RiRayTraceGetScanLineWriter(void) {
    RayTraceContext *c = RiRayTraceContext();
    return c ? reinterpret_cast<RtRayTraceScanWriter>(c->scanWriter) : nullptr;
}

RtStatus RiRayTraceImageBegin(RtInt32 mode) {
    (void)mode;  // the set-up is the same for every caller
    RayTraceContext *c = RiRayTraceContext();
    if (!c) return RI_NOT_STARTED;
    c->rowBuffer = nullptr;
    if (c->status) return c->status;
    t_image = ImageState{};
    // Oversampling by the standard renderer's factor.
    RtNat32 s = standardRendererPresent() ? natControl(RI_CONTROL_STDREN_SUPERSAMPLE, 1) : 1;
    if (s < 1) s = 1;
    c->oversample = 1;
    RtNat32 width = 0, height = 0;
    RiViewGetResolution(nullptr, &width, &height, nullptr);
    c->outputWidth = width;
    if (s > 1) {
        RtView current = RiViewGet();
        RtView scaled = current ? RiViewCopy(current) : nullptr;
        if (!scaled) return NO_MEMORY;
        RtStatus st = RiViewScaleImage(scaled, (RtInt32)s);
        if (!RI_STATUS_FAILED(st)) st |= RiViewSet(scaled);
        if (RI_STATUS_FAILED(st)) {
            RiViewDestroy(scaled);
            return st;
        }
        c->savedView = current;
        c->scaledView = scaled;
        c->oversample = s;
    }
    RtStatus st = RiViewEvaluate(nullptr);
    RiViewGetResolution(nullptr, &width, &height, nullptr);
    const RtNat32 format = outputFormat();
    const PixelFormat f = formatOf(format);
    t_image.format = format;
    RtStatus failure = 0;
    if (!RI_STATUS_FAILED(st) && width > 0) {
        c->rowBuffer = RiAllocate((size_t)width * f.bytes);
        if (!c->rowBuffer) failure = NO_MEMORY;
        else std::memset(c->rowBuffer, 0, (size_t)width * f.bytes);
        // The relay of a dispatch with workers is set up by the main
        // thread for the whole region; a worker's image over its own rows
        // leaves it alone.
        if (RiThreadSelf() == RiThreadMain()) RiMultiThreadScanLineSetup(f.bytes, width, height);
    } else if (!RI_STATUS_FAILED(st)) {
        failure = REFUSED;
    }
    refreshDriver(c);
    const auto *sub = static_cast<const RtNat32 *>(viewParameter(9));
    const RtNat32 x0 = sub ? sub[0] : 0, x1 = sub ? sub[1] : 0, y0 = sub ? sub[2] : 0, y1 = sub ? sub[3] : 0;
    if (width && height) {
        c->pixelSize[0] = 1.0 / width;
        c->pixelSize[1] = 1.0 / height;
        c->pixelStart[0] = (x0 + 0.5) / width;
        c->pixelStart[1] = (y0 + 0.5) / height;
    }
    if (RI_STATUS_FAILED(st) || failure) {
        st |= failure;
        // Nothing was begun on the driver: undo the set-up.
        if (c->rowBuffer) RiDeallocate(c->rowBuffer);
        c->rowBuffer = nullptr;
        if (c->oversample > 1) {
            RiViewSet(static_cast<RtView>(c->savedView));
            RiViewDestroy(static_cast<RtView>(c->scaledView));
            c->savedView = c->scaledView = nullptr;
            c->oversample = 1;
        }
        return st;
    }
    if (c->driverAccept) st |= reinterpret_cast<RtDrvOpIndex>(c->driverAccept)(2);
    t_image.driverWriter = driverWriterOf(c, f.driverOp);
    c->scanWriter = t_image.driverWriter;
    if (s > 1 && f.accumBytes) {
        c->accumulation = RiAllocate((size_t)c->outputWidth * f.accumBytes);
        if (!c->accumulation) {
            st |= NO_MEMORY;
        } else {
            std::memset(c->accumulation, 0, (size_t)c->outputWidth * f.accumBytes);
            c->scanWriter = reinterpret_cast<RtFunc>(accumulateRow);
        }
    }
    if (c->driverImageBegin) {
        const RtInt32 q = (RtInt32)s;
        const RtStatus b =
            s > 1 ? reinterpret_cast<RtDrvOpImageBegin>(c->driverImageBegin)((RtInt32)x0 / q, (RtInt32)x1 / q,
                                                                             (RtInt32)y0 / q, (RtInt32)y1 / q)
                  : reinterpret_cast<RtDrvOpImageBegin>(c->driverImageBegin)((RtInt32)x0, (RtInt32)x1,
                                                                             (RtInt32)y0, (RtInt32)y1);
        st |= b;
        t_image.begun = !RI_STATUS_FAILED(b);
    }
    return st;
}

RtStatus RiRayTraceImageEnd(void) {
    RayTraceContext *c = RiRayTraceContext();
    if (!c) return 0;
    if (t_image.begun && c->driverImageEnd)
        reinterpret_cast<RtDrvOpVoid>(c->driverImageEnd)();
    t_image.begun = false;
    if (c->rowBuffer) RiDeallocate(c->rowBuffer);
    c->rowBuffer = nullptr;
    if (c->oversample > 1) {
        c->oversample = 1;
        if (c->accumulation) RiDeallocate(c->accumulation);
        c->accumulation = nullptr;
        RiViewSet(static_cast<RtView>(c->savedView));
        RiViewDestroy(static_cast<RtView>(c->scaledView));
        c->savedView = c->scaledView = nullptr;
    }
    return 0;
}

RtStatus RiRayTracePreviewImage(void) { return renderImage(false); }

RtStatus RiRayTraceDepthImage(void) { return renderImage(true); }

RtStatus RiRayTraceDispatch(RtInt32 shadingMode, RtRayTraceImageJob job) {
    RayTraceContext *c = RiRayTraceContext();
    if (!c) return RI_NOT_STARTED;
    rayStatusWordSet(c, 0);
    c->status = 0;
    if (RiModuleIsInitialised(MULTITHREADING, 0) != 0) {
        RiDiagnosticBegin(2, 826, RAY_MODULE);
        RiDiagnosticEnd();
        return 2;
    }
    if (!job) return REFUSED;
    RtStatus st = RiViewEvaluate(nullptr);
    if (RI_STATUS_FAILED(st)) return st;
    RtInt32 rect[4] = {0, -1, 0, -1};
    RiViewGetSubImage(nullptr, rect);
    for (int k = 0; k < 4; ++k) c->jobRegion[k] = (RtNat32)rect[k];
    RtMultiThreadJobSource *source = nullptr;
    switch (natControl(RI_CONTROL_MT_REGION_KIND, 0)) {
    case 0: source = RiMultiThreadRegionJobsCreate(c->jobRegion[0], c->jobRegion[1], c->jobRegion[2], c->jobRegion[3]); break;
    case 1: source = RiMultiThreadRegionJobsCreateAlt(c->jobRegion[0], c->jobRegion[1], c->jobRegion[2], c->jobRegion[3]); break;
    default: break;
    }
    if (!source) return st | REFUSED;
    st |= RiShadingInitialiseImage(shadingMode);
    RtData geometryFlags{};
    RtStatus g = RiControlGet(GEOMETRY_FLAGS, &geometryFlags);
    if (!RI_STATUS_FAILED(g)) {
        RtData set = geometryFlags;
        set.u.n32 |= GEOMETRY_RENDER_BITS;
        g = RiControlSet(GEOMETRY_FLAGS, &set);
    }
    if (RI_STATUS_FAILED(g)) {
        st |= g;
    } else {
        const RtStatus b = RiMultiThreadBegin(source);
        st |= b;
        if (!RI_STATUS_FAILED(b)) {
            if (!RiMultiThreadIsActive()) {
                st |= job();
            } else {
                c->jobFunction = reinterpret_cast<RtFunc>(job);
                // The workers build their octrees from the list the main
                // thread takes for the render.
                if (c->enabled && c->status == 0) {
                    RiRayTraceRenderListTake();
                    // One expanded octree for all workers, made before any starts.
                    RiRayTraceSharePrepare();
                }
                const PixelFormat f = formatOf(outputFormat());
                t_image.format = outputFormat();
                c->scanWriter = driverWriterOf(c, f.driverOp);
                const RtNat32 columns = c->jobRegion[1] - c->jobRegion[0] + 1;
                const RtNat32 rows = c->jobRegion[3] - c->jobRegion[2] + 1;
                st |= RiMultiThreadScanLineSetup(f.bytes, columns, rows);
                st |= RiMultiThreadWorkersStart(workerEntry);
                st |= RiDriverImageBegin(nullptr, rect[0], rect[1], rect[2], rect[3]);
                st |= RiMultiThreadDispatch(relayResult, nullptr);
                st |= RiMultiThreadWorkersStop();
                st |= RiDriverImageEnd(nullptr);
            }
        }
        st |= RiMultiThreadEnd();
        RiControlSet(GEOMETRY_FLAGS, &geometryFlags);
    }
    st |= RiShadingTerminateImage();
    RiMultiThreadJobSourceDestroy(source);
    return st;
}

} // extern "C"
