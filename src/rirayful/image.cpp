// image.cpp - the full ray tracer's image function: one ray at every pixel
// corner, colour and alpha integrated along the four edges of each pixel
// with adaptive subdivision of the edges that show contrast, and each pixel
// made from its four edge integrals.
//
// A corner ray is shared by the four pixels around it and every edge is
// integrated once: the top edge of a pixel is the bottom edge of the pixel
// above it, kept with the corners in per-column row buffers, and the right
// edge of a pixel is the left edge of the next.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "quarn/rimemman.h"
#include "quarn/riraycast.h"
#include "quarn/rirayful.h"
#include "quarn/rirenstd.h"
#include "quarn/risysprogress.h"
#include "quarn/risysrandom.h"
#include "quarn/risysthread.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "rirayful/fullint.h"

// One edge between regions: the corners of a row and the sums of the edges
// of the pixels below them, from corner x0 to corner x1 + 1 and pixel x0 to
// pixel x1.
struct FullEdge {
    RtInt32 x0 = 0, x1 = -1;
    std::vector<RtDouble> cornerColour, cornerAlpha, topPosition, topColour, topAlpha;
    std::vector<RtInt32> topCount;
};

// The edges by the row of their corners, under one lock (taken up to four
// times per region): rows holds the last corner row and bottom edges a
// region left for the region below it, tops the first corner row and top
// edges a region cast itself, left for the region above it to take as its
// bottom ones. spare holds the edges already taken, whose memory the next
// filing reuses: the render's filings then touch a few edges' memory, not
// fresh memory each.
struct FullEdges {
    std::mutex lock;
    std::vector<std::unique_ptr<FullEdge>> rows, tops, spare;
};

FullEdges *fullEdgesCreate(void) { return new (std::nothrow) FullEdges; }

void fullEdgesDestroy(FullEdges *edges) { delete edges; }

namespace {

constexpr RtModuleId MODULE = RI_MODULE_RAY_TRACE_FULL;
constexpr RtInt32 IMAGE_MODE = 3;
constexpr RtNat32 PROGRESS_BEGIN = 0x890103u, PROGRESS_END = 0x890109u;
constexpr RtInt32 EDGE_DEPTH = 4;
constexpr RtNat32 REFINED_MARK = 0xA0u;

// The eye-ray record of every cast: shade the hit as an eye ray (1), then
// the words the caster passes on to the shading core: 1 and the two doubles
// 0.65, each double in one word.
RtRayEyeRecord eyeRecord() {
    RtRayEyeRecord r{};
    r.eyeFlag = 1;
    r.eye = 1;
    const RtDouble weight = 0.65;
    std::memcpy(&r.words[0], &weight, sizeof weight);
    std::memcpy(&r.words[1], &weight, sizeof weight);
    return r;
}
const RtRayEyeRecord EYE_RAY = eyeRecord();

// One ray sample: the corner's (or sub-sample's) camera vector (direction of
// a perspective ray, origin of any other), its colour and alpha.
struct Sample {
    RtDouble v[3];
    RtDouble colour[3];
    RtDouble alpha;
};

// The integral of one edge: leaf count, position sum, colour and alpha sums
// (each sum twice the edge's integral over t from 0 to 1).
struct EdgeSums {
    RtInt32 count;
    RtDouble position;
    RtDouble colour[3];
    RtDouble alpha;
};

// One interval of an edge being integrated. t runs from the corner cast last
// (0) towards the older corner (1).
struct Edge {
    RtDouble t0, t1;
    RtDouble v0[3], dv[3]; // camera vector at t0 and from t0 to t1
    RtDouble c0[3], a0, c1[3], a1;
    RtInt32 depth;
    RtDouble threshold;
    // The sample coordinate the sub-samples set: the slot, and the
    // coordinates of the edge's ends at t = 0 and t = 1.
    RtDouble *slot;
    RtDouble slotAt0, slotAt1;
};

class Renderer {
public:
    explicit Renderer(RayFullState *s) : s_(s) {}
    RtStatus run();

private:
    RayFullState *s_;
    bool perspective_ = false;
    RtDouble base_[3] = {0, 0, 0}; // camera vector of corner (0, 0)
    RtDouble a_[3] = {0, 0, 0}, b_[3] = {0, 0, 0};
    RtScanPixelWriter pixelWriter_ = nullptr;

    void setup();
    void cornerVector(RtDouble x, RtDouble y, RtDouble v[3]) const;
    void cast(Sample &sample);
    RtInt32 integrate(const Edge &edge, EdgeSums &sums);
    RtInt32 integrateEdge(const Sample &from, const Sample &to, RtDouble threshold, RtDouble *slot,
                          RtDouble slotFrom, RtDouble slotTo, EdgeSums &sums);
    RtStatus allocateRows(RtNat32 width);
    bool takeEdge(RtInt32 y, RtInt32 x0, RtInt32 x1);
    void leaveEdge(RtInt32 y, RtInt32 x0, RtInt32 x1);
    std::unique_ptr<FullEdge> takeTop(RtInt32 y, RtInt32 x0, RtInt32 x1);
    void giveBack(std::unique_ptr<FullEdge> &edge);
    void leaveTop(RtInt32 y, RtInt32 x0, RtInt32 x1);
    void fileRow(std::vector<std::unique_ptr<FullEdge>> FullEdges::*list, RtInt32 y, RtInt32 x0, RtInt32 x1);
    void takeScreenBuffer();
    void writeScreen(RtInt32 x, RtInt32 y, const RtDouble colour[3], RtInt32 refined);
    void report(RtDouble percent);
};

void set(RtDouble *slot, RtDouble v) {
    if (slot) *slot = v;
}
void set(RtInt32 *slot, RtInt32 v) {
    if (slot) *slot = v;
}
RtDouble dot(const RtDouble a[3], const RtDouble b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void Renderer::setup() {
    RayFullState *s = s_;
    perspective_ = s->projection && *s->projection == 2;
    const RtNat32 w = s->resolution ? s->resolution[0] : 1, h = s->resolution ? s->resolution[1] : 1;
    static const RtDouble ZERO[6] = {0, 0, 0, 0, 0, 0};
    const RtDouble *p = s->planePoint ? s->planePoint : ZERO;
    const RtDouble *axes = s->planeAxes ? s->planeAxes : ZERO;
    const RtDouble *eye = s->eye ? s->eye : ZERO;
    for (int i = 0; i < 3; ++i) {
        a_[i] = axes[i] / (w ? w : 1);
        b_[i] = axes[3 + i] / (h ? h : 1);
    }
    if (perspective_) {
        for (int i = 0; i < 3; ++i) base_[i] = p[i] - eye[i];
    } else {
        const RtDouble *V = s->direction ? s->direction : ZERO;
        const RtDouble *Q = s->axis ? s->axis : ZERO;
        const RtDouble m = 1.0 / std::max(dot(Q, V), 0.001);
        for (int i = 0; i < 3; ++i) base_[i] = p[i] - m * V[i];
    }
}

void Renderer::cornerVector(RtDouble x, RtDouble y, RtDouble v[3]) const {
    for (int i = 0; i < 3; ++i) v[i] = base_[i] + x * a_[i] + y * b_[i];
}

// Casts the camera ray of the sample's vector and stores its colour and
// alpha in the sample.
void Renderer::cast(Sample &sample) {
    RayFullState *s = s_;
    static const RtDouble ZERO[3] = {0, 0, 0};
    const RtDouble nearD = s->nearDistance ? *s->nearDistance : 0.0;
    const RtDouble farD = s->farDistance ? *s->farDistance : 0.0;
    const RtDouble *Q = s->axis ? s->axis : ZERO;
    RtDouble origin[3], dir[3], t0, t1;
    if (perspective_) {
        std::memcpy(origin, s->eye ? s->eye : ZERO, sizeof origin);
        const RtDouble len = std::sqrt(dot(sample.v, sample.v));
        for (int i = 0; i < 3; ++i) dir[i] = len > 0 ? sample.v[i] / len : 0.0;
        const RtDouble m = 1.0 / std::max(dot(dir, Q), 0.001);
        t0 = nearD * m;
        t1 = farD * m;
    } else {
        std::memcpy(origin, sample.v, sizeof origin);
        std::memcpy(dir, s->direction ? s->direction : ZERO, sizeof dir);
        const RtDouble m = 1.0 / std::max(dot(Q, dir), 0.001);
        t0 = nearD * m;
        t1 = std::max(nearD, farD) * m;
    }
    if (!(t0 > 0.001)) t0 = 0.001;
    if (!(t1 > t0)) t1 = t0;
    if (s->origin) std::memcpy(s->origin, origin, sizeof origin);
    if (s->unitI) std::memcpy(s->unitI, dir, sizeof dir);
    RtDouble colour[3] = {0, 0, 0};
    // The sample's random numbers follow from its camera vector alone: a
    // corner shared by two regions of a threaded render is the same there.
    RiRandomInitialise(RiRayTraceSampleSeed(sample.v[0], sample.v[1], sample.v[2]));
    RiRayTraceCastRay(colour, origin, dir, t0, t1, nullptr, nullptr, 1.0, &EYE_RAY);
    std::memcpy(sample.colour, colour, sizeof colour);
    sample.alpha = s->alpha ? *s->alpha : 1.0;
}

// Integrates one interval; answers the number of leaf intervals at the depth
// limit.
RtInt32 Renderer::integrate(const Edge &e, EdgeSums &sums) {
    RtDouble d = 0, mean[3], m = 0;
    for (int i = 0; i < 3; ++i) {
        d = std::max(d, std::fabs(e.c0[i] - e.c1[i]));
        mean[i] = (e.c0[i] + e.c1[i]) * 0.5;
        m = std::max(m, mean[i]);
    }
    if (s_->alphaContrast) d = std::max(d, std::fabs(e.a0 - e.a1));
    const RtDouble w = e.t1 - e.t0;
    const RtDouble L = std::max(w * e.threshold, w * e.threshold * m);
    if (d <= L || e.depth < 1) {
        for (int i = 0; i < 3; ++i) sums.colour[i] += w * (e.c0[i] + e.c1[i]);
        sums.alpha += w * (e.a0 + e.a1);
        if (e.depth < 1) {
            sums.position += (e.t0 + e.t1) * 0.5;
            return 1;
        }
        return 0;
    }
    const RtDouble tm = (e.t0 + e.t1) * 0.5;
    Sample mid;
    for (int i = 0; i < 3; ++i) mid.v[i] = e.v0[i] + 0.5 * e.dv[i];
    set(e.slot, e.slotAt0 + (e.slotAt1 - e.slotAt0) * tm);
    cast(mid);
    RtDouble err = 0;
    for (int i = 0; i < 3; ++i) err = std::max(err, std::fabs(mean[i] - mid.colour[i]));
    if (s_->alphaContrast) err = std::max(err, std::fabs((e.a0 + e.a1) * 0.5 - mid.alpha));
    if (err <= L) {
        for (int i = 0; i < 3; ++i) sums.colour[i] += w * 0.5 * (e.c0[i] + 2 * mid.colour[i] + e.c1[i]);
        sums.alpha += w * 0.5 * (e.a0 + 2 * mid.alpha + e.a1);
        return 0;
    }
    Edge first = e, second = e;
    first.depth = second.depth = e.depth - 1;
    first.t1 = second.t0 = tm;
    for (int i = 0; i < 3; ++i) {
        first.dv[i] = second.dv[i] = 0.5 * e.dv[i];
        second.v0[i] = mid.v[i];
        first.c1[i] = second.c0[i] = mid.colour[i];
    }
    first.a1 = second.a0 = mid.alpha;
    const RtInt32 n = integrate(first, sums);
    return n + integrate(second, sums);
}

// Integrates the whole edge from the corner cast last (from) to the older
// corner (to); the sums are cleared first.
RtInt32 Renderer::integrateEdge(const Sample &from, const Sample &to, RtDouble threshold, RtDouble *slot,
                                RtDouble slotFrom, RtDouble slotTo, EdgeSums &sums) {
    sums = EdgeSums{};
    Edge e{};
    e.t0 = 0.0;
    e.t1 = 1.0;
    for (int i = 0; i < 3; ++i) {
        e.v0[i] = from.v[i];
        e.dv[i] = to.v[i] - from.v[i];
        e.c0[i] = from.colour[i];
        e.c1[i] = to.colour[i];
    }
    e.a0 = from.alpha;
    e.a1 = to.alpha;
    e.depth = EDGE_DEPTH;
    e.threshold = threshold;
    e.slot = slot;
    e.slotAt0 = slotFrom;
    e.slotAt1 = slotTo;
    const RtInt32 n = integrate(e, sums);
    sums.count = n;
    // The sample coordinate names the corner cast last again.
    set(slot, slotFrom);
    return n;
}

RtStatus Renderer::allocateRows(RtNat32 width) {
    RayFullState *s = s_;
    fullFreeRows(s);
    const size_t corners = (size_t)width + 1;
    const size_t doubles = corners * 4 + (size_t)width * 5;
    const size_t bytes = doubles * sizeof(RtDouble) + (size_t)width * sizeof(RtInt32);
    auto *block = static_cast<RtDouble *>(RiAllocate(bytes));
    if (!block) return RI_ERR_NO_MEMORY;
    std::memset(block, 0, bytes);
    s->rowBlock = block;
    s->bufferWidth = width;
    s->cornerColour = block;
    s->cornerAlpha = s->cornerColour + 3 * corners;
    s->topPosition = s->cornerAlpha + corners;
    s->topColour = s->topPosition + width;
    s->topAlpha = s->topColour + 3 * (size_t)width;
    s->topCount = reinterpret_cast<RtInt32 *>(s->topAlpha + width);
    return 0;
}

// Fills the row buffers from corners x0 to x1 + 1 of row y as another
// region left them; false when none did (or it covered other columns).
bool Renderer::takeEdge(RtInt32 y, RtInt32 x0, RtInt32 x1) {
    RayFullState *s = s_;
    if (!s->edges || y < 0) return false;
    std::lock_guard<std::mutex> hold(s->edges->lock);
    if ((size_t)y >= s->edges->rows.size() || !s->edges->rows[(size_t)y]) return false;
    const FullEdge &e = *s->edges->rows[(size_t)y];
    if (e.x0 != x0 || e.x1 != x1) return false;
    const size_t corners = (size_t)(x1 - x0) + 2, pixels = corners - 1;
    std::memcpy(s->cornerColour + 3 * (size_t)x0, e.cornerColour.data(), 3 * corners * sizeof(RtDouble));
    std::memcpy(s->cornerAlpha + x0, e.cornerAlpha.data(), corners * sizeof(RtDouble));
    std::memcpy(s->topPosition + x0, e.topPosition.data(), pixels * sizeof(RtDouble));
    std::memcpy(s->topColour + 3 * (size_t)x0, e.topColour.data(), 3 * pixels * sizeof(RtDouble));
    std::memcpy(s->topAlpha + x0, e.topAlpha.data(), pixels * sizeof(RtDouble));
    std::memcpy(s->topCount + x0, e.topCount.data(), pixels * sizeof(RtInt32));
    // Taken: only the region beginning on row y takes it, and it is spare.
    try {
        s->edges->spare.push_back(std::move(s->edges->rows[(size_t)y]));
    } catch (const std::bad_alloc &) {
    }
    return true;
}

// Keeps an edge taken from tops as spare (freed when that fails).
void Renderer::giveBack(std::unique_ptr<FullEdge> &edge) {
    if (!edge || !s_->edges) return;
    std::lock_guard<std::mutex> hold(s_->edges->lock);
    try {
        s_->edges->spare.push_back(std::move(edge));
    } catch (const std::bad_alloc &) {
    }
}

// Files a copy of the row buffers (corners x0 to x1 + 1 and the top edges
// of the pixels between) under row y of list, rows or tops. Without memory
// nothing is filed, and the region that would have taken it casts the row
// itself.
void Renderer::fileRow(std::vector<std::unique_ptr<FullEdge>> FullEdges::*list, RtInt32 y, RtInt32 x0, RtInt32 x1) {
    RayFullState *s = s_;
    std::unique_ptr<FullEdge> e;
    {
        std::lock_guard<std::mutex> hold(s->edges->lock);
        if (!s->edges->spare.empty()) {
            e = std::move(s->edges->spare.back());
            s->edges->spare.pop_back();
        }
    }
    if (!e) e.reset(new (std::nothrow) FullEdge);
    if (!e) return;
    const size_t corners = (size_t)(x1 - x0) + 2, pixels = corners - 1;
    try {
        e->cornerColour.assign(s->cornerColour + 3 * (size_t)x0, s->cornerColour + 3 * ((size_t)x0 + corners));
        e->cornerAlpha.assign(s->cornerAlpha + x0, s->cornerAlpha + x0 + corners);
        e->topPosition.assign(s->topPosition + x0, s->topPosition + x0 + pixels);
        e->topColour.assign(s->topColour + 3 * (size_t)x0, s->topColour + 3 * ((size_t)x0 + pixels));
        e->topAlpha.assign(s->topAlpha + x0, s->topAlpha + x0 + pixels);
        e->topCount.assign(s->topCount + x0, s->topCount + x0 + pixels);
        e->x0 = x0;
        e->x1 = x1;
        std::lock_guard<std::mutex> hold(s->edges->lock);
        auto &rows = s->edges->*list;
        if (rows.size() <= (size_t)y) rows.resize((size_t)y + 1);
        rows[(size_t)y] = std::move(e);
    } catch (const std::bad_alloc &) {
    }
}

// Leaves the row buffers (corners x0 to x1 + 1 of row y, the last row's
// bottom edges) for a region that begins on row y.
void Renderer::leaveEdge(RtInt32 y, RtInt32 x0, RtInt32 x1) {
    if (s_->edges && y >= 0) fileRow(&FullEdges::rows, y, x0, x1);
}

// Takes the first corner row and top edges (corners x0 to x1 + 1 of row y)
// that a region beginning on row y cast and left; null when none did (or it
// covered other columns).
std::unique_ptr<FullEdge> Renderer::takeTop(RtInt32 y, RtInt32 x0, RtInt32 x1) {
    RayFullState *s = s_;
    if (!s->edges || y < 0) return nullptr;
    std::lock_guard<std::mutex> hold(s->edges->lock);
    if ((size_t)y >= s->edges->tops.size() || !s->edges->tops[(size_t)y]) return nullptr;
    if (s->edges->tops[(size_t)y]->x0 != x0 || s->edges->tops[(size_t)y]->x1 != x1) return nullptr;
    return std::move(s->edges->tops[(size_t)y]);
}

// Leaves the row buffers as the first row left them (corners x0 to x1 + 1
// of row y and the top edges of its pixels) for the region that ends on
// row y - 1: it takes them as its last row's bottom corners and edges.
void Renderer::leaveTop(RtInt32 y, RtInt32 x0, RtInt32 x1) {
    if (s_->edges && y > 0) fileRow(&FullEdges::tops, y, x0, x1);
}

// The current screen buffer and its functions; with none, or when its
// planes cannot be read, nothing is written to it.
void Renderer::takeScreenBuffer() {
    RayFullState *s = s_;
    s->screenBuffer = nullptr;
    s->screenPlanes = nullptr;
    s->screenRead = nullptr;
    s->screenWrite = nullptr;
    s->planeMask = 0;
    auto current = (RtFullScreenBufferGet)RiCallBackGet(0x450001u);
    s->screenBuffer = current ? current() : nullptr;
    s->screenPlanes = (RtFullScreenPlanes)RiCallBackGet(0x450006u);
    s->screenRead = (RtFullScreenPixelRead)RiCallBackGet(0x450005u);
    s->screenWrite = (RtFullScreenPixelWrite)RiCallBackGet(0x450004u);
    RtBitfield planes = 0;
    if (s->screenBuffer && s->screenPlanes && s->screenWrite && s->screenPlanes(s->screenBuffer, &planes) == 0)
        s->planeMask = planes & s->planes;
}

void Renderer::writeScreen(RtInt32 x, RtInt32 y, const RtDouble colour[3], RtInt32 refined) {
    RayFullState *s = s_;
    auto write = [&](RtBitfield plane, const RtData &value) {
        const RtStatus st = s->screenWrite(s->screenBuffer, plane, x, y, &value);
        if (st == 0) return;
        RiDiagnosticBegin(st, RI_DIAG_RAYFUL_SCREEN_WRITE, MODULE);
        RiDiagnosticNat32(st);
        RiDiagnosticEnd();
    };
    if (s->planeMask & RI_RAYFUL_PLANE_REFINEMENT) {
        RtData mark{};
        mark.type = RI_TYPE_NAT32;
        mark.u.n32 = refined ? REFINED_MARK : 0u;
        write(RI_RAYFUL_PLANE_REFINEMENT, mark);
    }
    if (s->planeMask & RI_RAYFUL_PLANE_COLOUR) {
        RtData c{};
        c.type = RI_TYPE_COLOUR;
        std::memcpy(c.u.dv, colour, 3 * sizeof(RtDouble));
        write(RI_RAYFUL_PLANE_COLOUR, c);
    }
}

void Renderer::report(RtDouble percent) {
    RiRayTraceProgress(MODULE, s_->processNumber, percent);
}

// The colour and alpha of a pixel from its left, right, top and bottom
// edges; answers the number of leaf intervals of the four.
RtInt32 combine(const EdgeSums &l, const EdgeSums &r, const EdgeSums &t, const EdgeSums &b, RtDouble colour[3],
                RtDouble *alpha) {
    const RtInt32 n = l.count + r.count + t.count + b.count;
    RtDouble u = 0.5, v = 0.5;
    if (n >= 1) {
        u = (l.count + t.position + b.position) / n;
        v = (t.count + r.position + l.position) / n;
    }
    for (int i = 0; i < 3; ++i)
        colour[i] = (v * b.colour[i] + (1 - v) * t.colour[i] + u * r.colour[i] + (1 - u) * l.colour[i]) * 0.25;
    *alpha = ((1 - u) * l.alpha + u * r.alpha + (1 - v) * t.alpha + v * b.alpha) * 0.25;
    return n;
}

RtStatus Renderer::run() {
    RayFullState *s = s_;
    // The kernel's status word is shared: a worker's rows leave it to the
    // dispatch, which cleared it before the workers started.
    if (s->statusWord && RiThreadSelf() == RiThreadMain()) __atomic_store_n(s->statusWord, 0u, __ATOMIC_RELAXED);
    RiProgress(PROGRESS_BEGIN, nullptr);
    RtStatus st = RiRayTraceImageBegin(IMAGE_MODE);
    if (st == 0) {
        fullRefreshView(s);
        const RtNat32 W = s->resolution ? s->resolution[0] : 0;
        const RtNat32 H = s->resolution ? s->resolution[1] : 0;
        const RtNat32 *win = s->window;
        if (!win || W == 0 || H == 0 || win[0] > win[1] || win[2] > win[3] || win[1] >= W || win[3] >= H)
            st = RI_ERR_BAD_ARG;
        else
            st = allocateRows(W);
        if (st == 0) {
            takeScreenBuffer();
            setup();
            const RtInt32 x0 = (RtInt32)win[0], x1 = (RtInt32)win[1], y0 = (RtInt32)win[2], y1 = (RtInt32)win[3];
            const RtDouble threshold = s->threshold;
            auto corner = [&](RtInt32 x, RtInt32 y, Sample &out) {
                cornerVector(x, y, out.v);
                cast(out);
            };
            auto store = [&](RtInt32 x, const Sample &c) {
                std::memcpy(s->cornerColour + 3 * x, c.colour, sizeof c.colour);
                s->cornerAlpha[x] = c.alpha;
            };
            auto stored = [&](RtInt32 x, RtInt32 y) {
                Sample c;
                cornerVector(x, y, c.v);
                std::memcpy(c.colour, s->cornerColour + 3 * x, sizeof c.colour);
                c.alpha = s->cornerAlpha[x];
                return c;
            };
            auto keepTop = [&](RtInt32 x, const EdgeSums &e) {
                s->topCount[x] = e.count;
                s->topPosition[x] = e.position;
                std::memcpy(s->topColour + 3 * x, e.colour, sizeof e.colour);
                s->topAlpha[x] = e.alpha;
            };
            auto top = [&](RtInt32 x) {
                EdgeSums e{};
                e.count = s->topCount[x];
                e.position = s->topPosition[x];
                std::memcpy(e.colour, s->topColour + 3 * x, sizeof e.colour);
                e.alpha = s->topAlpha[x];
                return e;
            };

            // The top edges of the first row.
            // The corners of the top edge are cast in the state the row above
            // casts them in, so that a region's first row matches the one
            // rendered as part of a larger region.
            // A worker's region may begin where another region ended: its
            // corners and edges are taken from there.
            const bool onWorker = RiThreadSelf() != RiThreadMain();
            const bool taken = onWorker && takeEdge(y0, x0, x1);
            set(s->xi, s->startX);
            set(s->yi, (y0 - 0.5) * s->pixelHeight);
            set(s->xp, x0);
            set(s->yp, y0 - 1);
            set(s->xs, x0);
            set(s->ys, y0);
            Sample left{};
            if (!taken) {
                corner(x0, y0, left);
                store(x0, left);
            }
            report(0.0);
            for (RtInt32 x = x0; x <= x1 && !taken; ++x) {
                set(s->xp, x);
                set(s->xs, x + 1);
                Sample right;
                corner(x + 1, y0, right);
                store(x + 1, right);
                EdgeSums e;
                integrateEdge(right, left, threshold, s->xs, x + 1, x, e);
                keepTop(x, e);
                left = right;
                if (s->xi) *s->xi += s->pixelWidth;
            }
            // A worker's region that cast its first row leaves it for the
            // region above, which may not have reached its last row yet.
            if (onWorker && !taken) leaveTop(y0, x0, x1);

            // The rows.
            const RtDouble rows = (RtDouble)(y1 - y0 + 1);
            RtNat32 countdown = s->firstCheck;
            s->percent = 0.0;
            s->rowsFinished = 0;
            for (RtInt32 y = y0; y <= y1 && st == 0; ++y) {
                set(s->ys, y);
                if (s->statusWord && __atomic_load_n(s->statusWord, __ATOMIC_RELAXED)) {
                    // Workers mark the shared word while others read it.
                    st = __atomic_load_n(s->statusWord, __ATOMIC_RELAXED);
                    break;
                }
                if (countdown == 0) {
                    if (RiRayTraceCheckInterrupt()) {
                        st = RI_INTERRUPTED;
                        break;
                    }
                    countdown = s->checkInterval;
                } else {
                    --countdown;
                }
                set(s->xi, s->startX);
                set(s->yi, (y + 0.5) * s->pixelHeight);
                set(s->yp, y);
                set(s->xs, x0);
                set(s->ys, y + 1);
                // The last row's bottom corners and edges, when the region
                // below cast them first: the same rays, cast in the same
                // state, are not cast again.
                std::unique_ptr<FullEdge> below;
                if (onWorker && y == y1) below = takeTop(y + 1, x0, x1);
                auto lowerCorner = [&](RtInt32 x, Sample &out) {
                    if (!below) return corner(x, y + 1, out);
                    cornerVector(x, y + 1, out.v);
                    std::memcpy(out.colour, &below->cornerColour[3 * (size_t)(x - x0)], sizeof out.colour);
                    out.alpha = below->cornerAlpha[(size_t)(x - x0)];
                };
                Sample lower;
                lowerCorner(x0, lower);
                EdgeSums leftEdge;
                integrateEdge(lower, stored(x0, y), threshold, s->ys, y + 1, y, leftEdge);
                void *position = RiRayTraceGetPixelBuffer();
                void *const row = position;
                pixelWriter_ = (RtScanPixelWriter)RiCallBackGet(RI_CALLBACK_STDREN_PIXEL_WRITER);
                for (RtInt32 x = x0; x <= x1; ++x) {
                    set(s->xp, x);
                    set(s->ys, y + 1);
                    set(s->xs, x + 1);
                    Sample next;
                    lowerCorner(x + 1, next);
                    EdgeSums bottom, rightEdge;
                    if (below) {
                        const size_t at = (size_t)(x - x0);
                        bottom.count = below->topCount[at];
                        bottom.position = below->topPosition[at];
                        std::memcpy(bottom.colour, &below->topColour[3 * at], sizeof bottom.colour);
                        bottom.alpha = below->topAlpha[at];
                    } else {
                        integrateEdge(next, lower, threshold, s->xs, x + 1, x, bottom);
                    }
                    integrateEdge(next, stored(x + 1, y), threshold, s->ys, y + 1, y, rightEdge);
                    RtDouble colour[3], alpha;
                    const RtInt32 n = combine(leftEdge, rightEdge, top(x), bottom, colour, &alpha);
                    set(s->alpha, alpha);
                    if (s->planeMask) writeScreen(x, y, colour, n);
                    if (pixelWriter_ && position) position = pixelWriter_(position, colour);
                    if (s->xi) *s->xi += s->pixelWidth;
                    store(x, lower);
                    keepTop(x, bottom);
                    lower = next;
                    leftEdge = rightEdge;
                }
                store(x1 + 1, lower);
                RtRayTraceScanWriter writer = RiRayTraceGetScanLineWriter();
                if (writer && row) {
                    const RtStatus w = writer(y, row);
                    if (w) {
                        st = w;
                        break;
                    }
                }
                ++s->rowsFinished;
                s->percent += 100.0 / rows;
                report(s->percent);
                giveBack(below);
            }
            if (st == 0 && onWorker) leaveEdge(y1 + 1, x0, x1);
        }
    }
    s->screenBuffer = nullptr;
    s->screenPlanes = nullptr;
    s->screenRead = nullptr;
    s->screenWrite = nullptr;
    s->planeMask = 0;
    const RtStatus end = RiRayTraceImageEnd();
    if (end == 0) {
        fullFreeRows(s);
        s->processNumber = 1;
        RiProgress(PROGRESS_END, nullptr);
    }
    return st | end;
}

} // namespace

RtStatus fullImage(void) {
    RayFullState *s = fullState();
    if (!s) return RI_NOT_STARTED;
    // A worker's copy of the record was made while the thread's own shading
    // state did not exist yet: its global addresses are taken again here.
    if (RiThreadSelf() != RiThreadMain()) fullRefreshGlobals(s);
    Renderer r(s);
    return r.run();
}
