// spanbuf.cpp - the span-buffer scan mode: every active edge of every
// polygon in one x-sorted list, spans opened and closed at the edges, the
// nearest polygon kept by comparing depths only where spans begin, end or
// cross, and each visible run handed to one span shader (colour with
// perspective-correct interpolation, or the distance of a shadow map).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "quarn/rimemman.h"
#include "quarn/rishadexec.h"
#include "quarn/risysprogress.h"
#include "quarn/risystem.h"
#include "quarn/ritone.h"
#include "quarn/riview.h"
#include "rirenadv/advint.h"

namespace {

// Renders an image line by line from polygon edges, through callbacks that advSpanInstall hangs on
// a scan mode. imageBegin resets the lists and picks colour or shadow output; lineStart builds
// edges from the line's polygons, which wait in g_pending until their own line and then join the
// sorted g_active. lineOutput pairs active edges into spans, writes the row from left to right as
// visible runs and background, and steps the edges to the next line, and imageEnd releases what is
// left. The lists are file-wide, so only one image can be in progress. A polygon lives until its
// edgeCount falls to zero.
struct SpanEdge;

// Extends the engine's polygon record. base must stay the first member, because the callbacks and
// polyOf cast between the two types.
struct SpanPolygon {
    RtScanPolygon base;
    void *scratch;
    // Parity of the edges met so far on the line: 1 between a left edge and its right edge.
    RtInt32 inside;
    RtInt32 open;
    RtInt32 spanEnd;
    int64_t depth;
    // While edges are paired, left is the edge waiting for its partner. During the walk both name
    // the span being drawn, and are set again for each run because a concave polygon can have
    // several spans on one line.
    SpanEdge *left, *right;
};

struct SpanEdge {
    RtScanEdge base;
    // The first covered pixel for a left edge, the last covered one for a right edge; worked out
    // anew on each line.
    RtInt32 pixel;
    RtInt32 isLeft;
    RtInt32 spanEnd;
    SpanEdge *rightEdge;
};

RtFreeList *g_polygons = nullptr, *g_edges = nullptr;
std::vector<SpanEdge *> g_active;                 // x-sorted
std::vector<std::vector<SpanEdge *>> g_pending;   // per line
std::vector<SpanEdge *> g_orphans;                // edges that start below the image
bool g_shadow = false;
bool g_parallel = false;
RtDouble g_near = 0;

SpanPolygon *polyOf(RtScanEdge *e) { return reinterpret_cast<SpanPolygon *>(e->polygon); }

// Must run while the edge's polygon still exists, since destroying the scratch vertex needs the
// polygon's primitive.
void freeEdge(SpanEdge *e) {
    if (e->base.scratch) {
        RiVertexDestroy(e->base.polygon->prim, e->base.scratch);
        e->base.scratch = nullptr;
    }
    RiFreeListDeallocate(g_edges, e);
}

void freePolygon(SpanPolygon *p) {
    if (p->scratch) RiVertexDestroy(p->base.prim, p->scratch);
    p->scratch = nullptr;
    RiFreeListDeallocate(g_polygons, p);
}

// ---- Mode callbacks ----
void polygonNew(RtScanPolygon *poly) {
    auto *p = reinterpret_cast<SpanPolygon *>(poly);
    p->scratch = RiVertexCreate(poly->prim);
    p->inside = p->open = 0;
    p->left = p->right = nullptr;
}

// Gives up only the scratch vertex; unlike freePolygon it does not return the record to the free
// list.
void polygonDiscard(RtScanPolygon *poly) {
    auto *p = reinterpret_cast<SpanPolygon *>(poly);
    if (p->scratch) RiVertexDestroy(poly->prim, p->scratch);
    p->scratch = nullptr;
}

void pendingInsert(RtScanPolygon *, RtInt32 key, RtScanEdge *edge) {
    auto *e = reinterpret_cast<SpanEdge *>(edge);
    edge->key = key;
    // An edge whose key lies outside the image's lines, negative keys included, is never drawn,
    // but it still counts in edgeCount, so it is kept for imageEnd to release.
    if (key >= 0 && (size_t)key < g_pending.size()) g_pending[(size_t)key].push_back(e);
    else g_orphans.push_back(e);
}

// Edges that meet at one x are ordered by inverseSlope, so two edges leaving the same vertex
// already stand in the left-to-right order they take on the lines below.
bool edgeLess(const SpanEdge *a, const SpanEdge *b) {
    if (a->base.x != b->base.x) return a->base.x < b->base.x;
    return a->base.inverseSlope < b->base.inverseSlope;
}

RtStatus lineStart(RtInt32 line, RtScanPolygon *bucket) {
    RtStatus st = 0;
    for (RtScanPolygon *p = bucket; p;) {
        RtScanPolygon *next = p->bucketNext;
        p->bucketNext = nullptr;
        // After the first failure no more edges are built, but the loop runs on so that the rest
        // of the bucket is still unlinked and polygons without edges are freed.
        const RtStatus b = st ? 0 : scanBuildEdges(p);
        st |= b;
        // Without edges nothing would ever count this polygon down to zero, so it has to be freed
        // here.
        if (p->edgeCount == 0) freePolygon(reinterpret_cast<SpanPolygon *>(p));
        p = next;
    }
    if (st) return st;
    for (SpanEdge *e : g_active) {
        polyOf(&e->base)->inside = 0;
        e->isLeft = 0;
    }
    // This comes after the build loop, so edges just inserted under this line's own key join at
    // once.
    if ((size_t)line < g_pending.size()) {
        for (SpanEdge *e : g_pending[(size_t)line]) g_active.push_back(e);
        g_pending[(size_t)line].clear();
    }
    std::stable_sort(g_active.begin(), g_active.end(), edgeLess);
    for (SpanEdge *e : g_active) e->base.pixel = (RtInt32)(e->base.x / 256);
    return 0;
}

// ---- Span shaders ----
ScanRenderState *rs() { return scanState(); }

RtDouble screenW(RtPrim *prim, void *v) {
    // A vertex without a screen position counts as w = 1; with both ends at 1, perspective answers
    // the linear fraction unchanged.
    const RtDouble *s = advVertexDoubles(prim, v, RI_VERT_SCREEN);
    return s ? s[3] : 1.0;
}

void interpolate(RtPrim *prim, void *a, void *b, RtDouble u, void *target) {
    void *const verts[2] = {a, b};
    const RtFloat weights[2] = {1.0 - u, u};
    RiVertexInterpolate(prim, prim->contents, 2, verts, weights, target);
}

// Perspective-correct parameter across a span for the linear fraction s.
RtDouble perspective(RtDouble s, RtDouble wl, RtDouble wr) {
    // Halfway across, with wl = 1 and wr = 3, d is 3 - 0.5 * 2 = 2 and the answer is 0.5 * 1 / 2 =
    // 0.25, nearer the end with the smaller w. A zero divisor falls back to the linear fraction.
    const RtDouble d = wr - s * (wr - wl);
    return d != 0 ? s * wl / d : s;
}

void colourSpan(SpanPolygon *p, SpanEdge *le, SpanEdge *re, RtInt32 a, RtInt32 b) {
    ScanRenderState *r = rs();
    RtShadingGlobals *g = r->globals;
    RtPrim *prim = p->base.prim;
    if (!g || !p->scratch) return;
    RiShadingInitialisePolygon(prim, p->base.poly);
    // Both edges still stand at the current line, because lineOutput steps them only after the
    // whole row is written.
    advEdgeInterpolate(&le->base, le->base.y, nullptr);
    advEdgeInterpolate(&re->base, re->base.y, nullptr);
    if (!le->base.scratch || !re->base.scratch) return;
    const RtDouble wl = screenW(prim, le->base.scratch), wr = screenW(prim, re->base.scratch);
    const int64_t xl = le->base.x, xr = re->base.x;
    const bool constant = xl == xr;
    const RtDouble step = constant ? 0 : 256.0 / (RtDouble)(xr - xl);
    // Fractions are taken at pixel centres. For xl = 256, xr = 1280 and a = 1, step is 256 / 1024
    // = 0.25 and s starts at (384 - 256) * 0.25 / 256 = 0.125. Edges at the same x use fraction 0
    // throughout.
    RtDouble s = constant ? 0 : (256.0 * a + 128 - (RtDouble)xl) * step / 256.0;
    g->xs = (a + 0.5) / r->xres;
    g->xi = a + 0.5;
    g->xp = a;
    void *at = advPixelAt(a);
    for (RtInt32 x = a; x <= b; ++x) {
        interpolate(prim, le->base.scratch, re->base.scratch, perspective(s, wl, wr), p->scratch);
        stdEyeVertexShade(prim, p->scratch);
        // The largest of the three To components decides how much alpha is scaled down.
        const RtDouble t = std::max(g->To[0], std::max(g->To[1], g->To[2]));
        g->alpha *= 1.0 - t;
        at = r->writer(at, g->Co);
        s += step;
        ++g->xp;
        g->xi += 1.0;
        g->xs += 1.0 / r->xres;
    }
}

// World position of an edge's vertices at the current line, perspective-correct.
void edgeWorld(RtScanEdge *e, RtDouble out[3], RtDouble *w) {
    RtPrim *prim = e->polygon->prim;
    const RtDouble *wu = advVertexDoubles(prim, e->upper, RI_VERT_WORLD);
    const RtDouble *wl = advVertexDoubles(prim, e->lower, RI_VERT_WORLD);
    const RtDouble w0 = screenW(prim, e->upper), w1 = screenW(prim, e->lower);
    // t is linear on the screen and u is its corrected form; blending w with u as well gives the w
    // that shadowSpan needs to correct across the span.
    const RtDouble t = (RtDouble)(e->y - e->Y0) * e->invDy;
    const RtDouble u = perspective(t, w0, w1);
    for (int k = 0; k < 3; ++k) out[k] = wu && wl ? (1 - u) * wu[k] + u * wl[k] : 0;
    *w = (1 - u) * w0 + u * w1;
}

void shadowSpan(SpanPolygon *, SpanEdge *le, SpanEdge *re, RtInt32 a, RtInt32 b) {
    ScanRenderState *r = rs();
    RtDouble pl[3], pr[3], wl, wr;
    edgeWorld(&le->base, pl, &wl);
    edgeWorld(&re->base, pr, &wr);
    const int64_t xl = le->base.x, xr = re->base.x;
    const bool constant = xl == xr;
    const RtDouble step = constant ? 0 : 256.0 / (RtDouble)(xr - xl);
    RtDouble s = constant ? 0 : (256.0 * a + 128 - (RtDouble)xl) * step / 256.0;
    RtDouble dir[3] = {r->direction[0], r->direction[1], r->direction[2]};
    const RtDouble len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    // A zero direction stays zero instead of dividing by zero.
    for (double &c : dir) c = len > 0 ? c / len : 0;
    auto *out = static_cast<RtDouble *>(advPixelAt(a));
    for (RtInt32 x = a; x <= b; ++x, s += step) {
        const RtDouble u = perspective(s, wl, wr);
        // A perspective map stores d2, the squared distance from the eye with no root taken: an
        // offset of (3, 4, 0) gives 25. A parallel map stores the distance along the view
        // direction less the near distance.
        RtDouble d2 = 0, along = 0;
        for (int k = 0; k < 3; ++k) {
            const RtDouble v = (1 - u) * pl[k] + u * pr[k] - r->eye[k];
            d2 += v * v;
            along += v * dir[k];
        }
        *out++ = g_parallel ? along - g_near : d2;
    }
}

void colourBackground(RtInt32 a, RtInt32 b) {
    ScanRenderState *r = rs();
    RtShadingGlobals *g = r->globals;
    void *at = advPixelAt(a);
    if (!g) {
        r->filler(at, b - a + 1);
        return;
    }
    g->xp = a;
    g->xs = (a + 0.5) / r->xres;
    g->xi = a + 0.5;
    RtPrim *saved = g->prim;
    // Background pixels belong to no primitive, so the shaders see null here; prim is put back
    // after the run.
    g->prim = nullptr;
    g->poly = nullptr;
    // Background shaders and the empty pixel's eye ray read the image
    // coordinates "xi", "yi" as fractions of the picture (0 to 1 across);
    // the row keeps its pixel-centre values, put back after the run.
    const RtDouble rowXi = g->xi, rowYi = g->yi;
    g->yi = g->ys;
    for (RtInt32 x = a; x <= b; ++x) {
        // Shading may change these values, so they are reset for each pixel and not once per run.
        g->modI = 1e38;
        g->alpha = 0;
        g->xi = g->xs;
        RiEmptyPixelShade(7);
        at = r->writer(at, g->Co);
        ++g->xp;
        g->xs += 1.0 / r->xres;
    }
    // Moves xi on by the length of the run, so it is again the pixel-centre value for the pixel
    // that follows.
    g->xi = rowXi + (b - a + 1);
    g->yi = rowYi;
    g->prim = saved;
}

void shadowBackground(RtInt32 a, RtInt32 b) {
    auto *out = static_cast<RtDouble *>(advPixelAt(a));
    for (RtInt32 x = a; x <= b; ++x) *out++ = 1e20;
}

void runSpan(SpanPolygon *p, RtInt32 a, RtInt32 b) {
    if (g_shadow) shadowSpan(p, p->left, p->right, a, b);
    else colourSpan(p, p->left, p->right, a, b);
}
void runBackground(RtInt32 a, RtInt32 b) {
    if (a > b) return;
    if (g_shadow) shadowBackground(a, b);
    else colourBackground(a, b);
}

// One polygon's stretch on the current line. start and end are inclusive and already clipped to
// the row; z is the depth at the walk's current pixel and moves along with it.
struct Span {
    SpanPolygon *poly;
    SpanEdge *left, *right;
    RtInt32 start, end;
    int64_t z;
};

RtStatus lineOutput(RtInt32) {
    ScanRenderState *r = rs();
    if (RtShadingGlobals *g = r->globals) {
        g->xp = r->x0;
        g->xs = (r->x0 + 0.5) / r->xres;
    }
    // Classify the edges and collect the spans in order of their start.
    std::vector<Span> spans;
    for (SpanEdge *e : g_active) {
        SpanPolygon *p = polyOf(&e->base);
        const int64_t x = e->base.x;
        p->inside ^= 1;
        // A pixel is covered when its centre lies right of the left edge and not right of the
        // right edge. At x = 1000, remainder 232, a left edge starts at pixel 4 and a right edge
        // ends at pixel 3, so two polygons sharing that edge neither overlap nor leave a gap.
        if (p->inside) {
            e->isLeft = 1;
            e->pixel = (RtInt32)(x % 256 < 128 ? x / 256 : x / 256 + 1);
            p->left = e;
        } else {
            e->isLeft = 0;
            e->pixel = (RtInt32)(x % 256 < 128 ? x / 256 - 1 : x / 256);
            if (SpanEdge *le = p->left) {
                le->spanEnd = e->pixel;
                le->rightEdge = e;
                RtInt32 start = std::max(le->pixel, r->x0), end = std::min(e->pixel, r->x1);
                if (end >= start) {
                    // Carries the depth from the edge to the centre of the first pixel; dzdx is
                    // per pixel. With z = 1000 at x = 256, dzdx = 64 and start = 1, the result is
                    // 1000 + 64 * 128 / 256 = 1032.
                    const int64_t z = le->base.z + (p->base.dzdx * (256 * (int64_t)start + 128 - le->base.x)) / 256;
                    spans.push_back(Span{p, le, e, start, end, z});
                }
                p->left = nullptr;
            }
        }
    }
    // Parity is cleared so that an odd number of edges on this line cannot turn left and right
    // round on the next.
    for (SpanEdge *e : g_active) polyOf(&e->base)->inside = 0;
    std::stable_sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.start < b.start; });

    // Walk the row.
    std::vector<Span *> open;
    // The open list and visible point into spans, so the vector must not grow or be reordered from
    // here on.
    size_t nextSpan = 0;
    RtInt32 x = r->x0;
    Span *visible = nullptr;
    while (x <= r->x1) {
        while (nextSpan < spans.size() && spans[nextSpan].start <= x) {
            Span *s = &spans[nextSpan++];
            // A span clipped on the left joins with its depth at x.
            if (s->start < x) s->z += s->poly->base.dzdx * (x - s->start);
            open.push_back(s);
        }
        open.erase(std::remove_if(open.begin(), open.end(), [x](Span *s) { return s->end < x; }), open.end());
        if (open.empty()) {
            visible = nullptr;
            // Background fills the gap up to the pixel before the next span, or to the end of the
            // row when none is left.
            const RtInt32 until = nextSpan < spans.size() ? std::min(spans[nextSpan].start - 1, r->x1) : r->x1;
            runBackground(x, until);
            x = until + 1;
            continue;
        }
        // The nearest open polygon; the one already visible stays on a tie.
        Span *best = nullptr;
        if (visible && std::find(open.begin(), open.end(), visible) != open.end()) best = visible;
        for (Span *s : open)
            if (!best || s->z < best->z) best = s;
        visible = best;
        // The run lasts until the next span starts, it ends, or another open
        // polygon's depth falls below it (the first pixel where it is less).
        int64_t until = best->end;
        if (nextSpan < spans.size()) until = std::min<int64_t>(until, spans[nextSpan].start - 1);
        const int64_t bestSlope = best->poly->base.dzdx;
        for (Span *s : open) {
            if (s == best) continue;
            const int64_t d = s->z - best->z;  // >= 0 here
            const int64_t closing = bestSlope - s->poly->base.dzdx;
            if (closing <= 0) continue;
            // With d = 10 and closing = 4, k is 3: the gap is 2 after two pixels and -2 after
            // three, so the run covers x to x + 2. With d = 8 the depths tie at x + 2, and the
            // visible polygon keeps that pixel.
            const int64_t k = d / closing + 1;  // first k with d - k * closing < 0
            until = std::min<int64_t>(until, x + k - 1);
        }
        if (until > r->x1) until = r->x1;
        best->poly->left = best->left;
        best->poly->right = best->right;
        runSpan(best->poly, x, (RtInt32)until);
        const int64_t count = until - x + 1;
        // Every open span moves on, hidden ones too, so the depths compared in the next round all
        // belong to the same pixel.
        for (Span *s : open) s->z += s->poly->base.dzdx * count;
        x = (RtInt32)until + 1;
    }

    // Step the edges to the next line.
    std::vector<SpanEdge *> kept;
    kept.reserve(g_active.size());
    for (SpanEdge *e : g_active) {
        RtScanEdge &b = e->base;
        b.y += 256;
        // An edge whose end lies above the new line is finished. Its polygon is fetched before the
        // edge is freed, and goes with its last edge.
        if (b.Y1 < b.y) {
            SpanPolygon *p = polyOf(&b);
            freeEdge(e);
            if (--p->base.edgeCount <= 0) freePolygon(p);
            continue;
        }
        // Whole-number stepping that carries the remainder, so x does not drift. With dy = 3, xr =
        // 1 and acc = 0, acc runs 1, 2, 0 and the third line adds the extra unit.
        const int64_t s = b.acc + b.xr;
        b.x += b.xq + s / b.dy;
        b.acc = s % b.dy;
        b.z += b.zstep;
        kept.push_back(e);
    }
    g_active.swap(kept);
    return 0;
}

RtStatus imageBegin(RtScanMode *) {
    ScanRenderState *r = rs();
    AdvancedRendererState *s = advState();
    g_shadow = s && s->executeId == RI_EXECUTE_ADVREN_SHADOW_MAP;
    g_parallel = !r->perspective;
    g_near = 0;
    RtDouble farDistance = 0;
    if (RtView v = RiViewGet()) RiViewGetClipping(v, &g_near, &farDistance);
    g_active.clear();
    g_orphans.clear();
    try {
        // One list for each line of the image; a failed allocation becomes a status here, so the
        // exception does not reach the engine.
        g_pending.assign((size_t)r->lines, {});
    } catch (...) {
        return 0x20000006u;
    }
    if (g_shadow) {
        // One double per pixel in place of the colour buffer; never smaller
        // than the colour row the engine's own output may read from it.
        const size_t perPixel = r->bytesPerPixel > 8 ? r->bytesPerPixel : 8;
        auto *buffer = static_cast<RtNat8 *>(RiAllocate((RtNat32)(perPixel * (size_t)r->width)));
        // The old buffer is still in place at this point, so a failure leaves the render state's
        // pointer valid.
        if (!buffer) return 0x20000006u;
        std::memset(buffer, 0, perPixel * (size_t)r->width);
        if (r->buffer) RiDeallocate(r->buffer);
        r->buffer = buffer;
        // advPixelAt steps by this size, so it must match the doubles that the shadow writers
        // store.
        r->bytesPerPixel = 8;
        // The word shared with the module state would otherwise go on pointing at the buffer just
        // freed.
        if (r->mode->bufferWord) *r->mode->bufferWord = buffer;
    }
    return 0;
}

// Collects a polygon when its last edge goes, leaving imageEnd to free it once all the edges are
// released.
void releaseEdge(SpanEdge *e, std::vector<SpanPolygon *> &polys) {
    SpanPolygon *p = polyOf(&e->base);
    freeEdge(e);
    if (--p->base.edgeCount <= 0) polys.push_back(p);
}

RtStatus imageEnd(RtScanMode *) {
    std::vector<SpanPolygon *> polys;
    for (SpanEdge *e : g_active) releaseEdge(e, polys);
    for (auto &line : g_pending)
        for (SpanEdge *e : line) releaseEdge(e, polys);
    for (SpanEdge *e : g_orphans) releaseEdge(e, polys);
    for (SpanPolygon *p : polys) freePolygon(p);
    g_active.clear();
    // Swapping with an empty vector also gives back the storage, which clear need not do.
    std::vector<std::vector<SpanEdge *>>().swap(g_pending);
    g_orphans.clear();
    return 0;
}

void progress(RtDouble percent) {
    AdvancedRendererState *s = advState();
    RtData v{};
    v.type = RI_TYPE_DOUBLE;
    v.u.d = percent;
    RiProgress(0x200005u | ((s ? s->progressMode : 1) << 8), &v);
}

} // namespace

const RtDouble *advVertexDoubles(RtPrim *prim, void *v, RtPropertyId id) {
    // A property the vertex holds is at its offset in the vertex block.
    if (prim && v)
        if (const RtInt32 off = RiContentsFindOffset(prim->contents, id); off >= 0)
            return reinterpret_cast<const RtDouble *>(static_cast<const char *>(v) + off);
    // Otherwise the property is asked for by id. The answer is null when there is no vertex or the
    // query fails, so callers have to test it.
    RtData d{};
    return v && RiVertexGetProperty(prim, v, id, &d) == 0 ? static_cast<const RtDouble *>(d.u.ptr) : nullptr;
}

RtDouble advEdgeInterpolate(RtScanEdge *e, int64_t y, RtDouble *xOut) {
    RtPrim *prim = e->polygon->prim;
    // Created at first use and then reused on each line; freeEdge destroys it.
    if (!e->scratch) e->scratch = RiVertexCreate(prim);
    const RtDouble w0 = screenW(prim, e->upper), w1 = screenW(prim, e->lower);
    const RtDouble t = e->dy ? (RtDouble)(y - e->Y0) * e->invDy : 0;
    const RtDouble u = perspective(t, w0, w1);
    if (e->scratch) interpolate(prim, e->upper, e->lower, u, e->scratch);
    // x takes the linear t and not u, because an edge is straight on the screen. X0 = 256, X1 =
    // 768 and t = 0.5 give 512.
    if (xOut) *xOut = (RtDouble)e->X0 + t * (RtDouble)(e->X1 - e->X0);
    return u;
}

void *advPixelAt(RtInt32 x) {
    ScanRenderState *r = scanState();
    // x must not lie left of x0, since the difference is turned into an unsigned size; the buffer
    // begins at pixel x0.
    return r->buffer + (size_t)(x - r->x0) * r->bytesPerPixel;
}

RtStatus advSpanInstall(RtScanMode *mode) {
    // Both lists use the size of the extended records, because the callbacks cast the engine's
    // polygons and edges to them.
    g_polygons = RiFreeListCreate(0x200001u, sizeof(SpanPolygon));
    g_edges = RiFreeListCreate(0x200002u, sizeof(SpanEdge));
    // A list that was created stays in its global, and moduleTerminate releases it through
    // advSpanRelease after the failed start.
    if (!g_polygons || !g_edges) return 0x20000006u;
    mode->polygonNew = polygonNew;
    mode->polygonDiscard = polygonDiscard;
    mode->edgeInsert = pendingInsert;
    mode->lineStart = lineStart;
    mode->lineOutput = lineOutput;
    mode->imageBegin = imageBegin;
    mode->imageEnd = imageEnd;
    mode->progress = progress;
    mode->modeFlag = 1;
    mode->shadingPass = 2;
    mode->polygonList = g_polygons;
    mode->edgeList = g_edges;
    return 0;
}

void advSpanRelease() {
    if (g_polygons) RiFreeListDestroy(g_polygons);
    if (g_edges) RiFreeListDestroy(g_edges);
    // Cleared so that a repeated release does nothing.
    g_polygons = g_edges = nullptr;
}
