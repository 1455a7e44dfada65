// decide.cpp - the refinement decision of an untrimmed cell: the working
// criteria (screen flatness and silhouette tolerance, minimum pixel area,
// chord deviation, minimum facet size, normal deviation, aspect ratio,
// minimum and maximum levels), the interior-sample convergence test, the
// interrupt poll, and the split code handed to the subdivider.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "quarn/rixform.h"
#include "rifacet/facetctx.h"
#include "rifacet/facetint.h"

namespace {

constexpr double EPS = 1e-10;
constexpr double FAR = 1e20;

class PointCache;
PointCache *runningCache();

struct Call {
    PointCache *points; // the tree's point cache while a decision runs, else null
    RtFacetRefineContext *job;
    RtFacetContext *ctx;
    RtFacetCell *cell;
    RtSurfaceEvaluator *E;
    RtNat32 ef;    // surface flags
    RtNat32 cf;    // criterion flags
    bool boundary; // boundary forms apply
};

bool callOf(Call &c) {
    c.job = RiFacetRefineContextGet();
    if (!c.job || !c.job->context || !c.job->cell) return false;
    c.ctx = c.job->context;
    c.cell = c.job->cell;
    c.E = c.cell->surface;
    if (!c.E || !c.E->methods) return false;
    c.ef = c.E->flags;
    c.cf = c.job->criteriaFlags;
    c.boundary = false;
    c.points = runningCache();
    return true;
}

double dot3(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double len3(const double *a) { return std::sqrt(dot3(a, a)); }
double dist2(const double *a, const double *b) {
    const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return dot3(d, d);
}

// The surface point at (u, v), through the object transform.
void surfacePoint(const Call &c, double u, double v, double P[3]) {
    const double uv[2] = {u, v};
    double Q[3] = {0, 0, 0};
    if (c.E->methods->point) c.E->methods->point(c.E, uv, Q);
    else if (c.E->methods->derivs1) {
        double a[3], b[3];
        c.E->methods->derivs1(c.E, uv, Q, a, b);
    }
    if (c.ctx->transform) RiTransformDoublePoint(P, Q, c.ctx->transform);
    else std::memcpy(P, Q, sizeof Q);
}

// Surface points of the tree being refined, by their exact parameters. The
// midpoint of a side is measured by both cells that share it, and the
// points a side's probes take at 1/4 and 3/4 are the midpoints its halves
// are measured at after a split: each is evaluated (and taken to view
// coordinates) once while it stays in the cache. The cache has a fixed
// number of slots, each point having one (a point that finds its slot taken
// replaces the one there): it stays small enough to be fast to reach (all
// of it is touched while one tree is refined, so its size is memory traffic
// of every call), and a point pushed out is only evaluated again. Only the decisions of one tree
// use it: it is emptied whenever a decision starts on another tree, and the
// surface, transform and view of a tree do not change while it is refined.
class PointCache {
public:
    struct Entry {
        double u, v;
        double P[3];
        double view[4];
        double ref[4]; // the chord midpoint the screen deviation below was measured against
        double dev;
        RtNat32 stamp; // the fill the entry belongs to (0: never filled)
        RtNat32 state; // bit 0: view coordinates known, bit 1: in front of the eye, bit 2: new,
                       // bit 3: dev known
    };
    void restart() {
        if (++stamp_ == 0) { // stamps wrapped: every entry is forgotten
            for (Entry &e : slots_) e.stamp = 0;
            stamp_ = 1;
        }
    }
    void enable(bool on) { on_ = on; }
    bool enabled() const { return on_; }
    // Starts bringing the slot of (u, v) into the cache: a decision looks up
    // its four sides' midpoints one after another, with an evaluation
    // between lookups, and asking for all four slots first lets their
    // memory reads overlap instead of each waiting in turn.
    void prefetch(double u, double v) const {
        if (slots_.empty()) return;
        const char *p = reinterpret_cast<const char *>(&slots_[hash(u, v) & (SLOTS - 1)]);
        __builtin_prefetch(p, 1);
        __builtin_prefetch(p + sizeof(Entry) - 1, 1);
    }
    // The entry for (u, v): the known one, or its slot made new (state 4)
    // to be filled.
    Entry *find(double u, double v) {
        if (slots_.empty()) slots_.assign(SLOTS, Entry{});
        Entry &e = slots_[hash(u, v) & (SLOTS - 1)];
        if (e.stamp != stamp_ || !same(e.u, u) || !same(e.v, v)) e.u = u, e.v = v, e.stamp = stamp_, e.state = 4;
        return &e;
    }

private:
    static constexpr size_t SLOTS = 1024;
    static bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
    static size_t hash(double u, double v) {
        std::uint64_t a, b;
        std::memcpy(&a, &u, sizeof a);
        std::memcpy(&b, &v, sizeof b);
        // Parameters of a quad tree are short binary fractions (low bits
        // zero): both words are mixed through every bit before the slot is
        // taken from the low ones.
        std::uint64_t h = a ^ (b * 0x9E3779B97F4A7C15ull + (b >> 17));
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 33;
        return (size_t)h;
    }
    std::vector<Entry> slots_;
    RtNat32 stamp_ = 1;
    bool on_ = false;
};

// The thread's point cache of the tree being refined.
thread_local PointCache t_points;

// The point cache when a decision has it on (see RiFacetCellDecide), else
// null: a call reads the thread's cache once and passes it on.
PointCache *runningCache() { return t_points.enabled() ? &t_points : nullptr; }

// The surface point at the parameter midpoint of a and b, through the object transform.
void midPoint(const Call &c, const RtFacetSurfaceVertex *a, const RtFacetSurfaceVertex *b, double P[3]);

// View coordinates of a point; false when it lies behind the eye plane.
bool toView(const Call &c, const double P[3], double out[4]) {
    if (!c.ctx->view) {
        out[0] = P[0], out[1] = P[1], out[2] = P[2], out[3] = 1.0;
        return true;
    }
    return RiFacetViewProject(c.ctx->view, P, out) != 0;
}

// The surface point at (u, v), from the tree's cache while a decision runs.
void pointAt(const Call &c, double u, double v, double P[3]) {
    if (!c.points) {
        surfacePoint(c, u, v, P);
        return;
    }
    PointCache::Entry *e = c.points->find(u, v);
    if (e->state & 4) {
        surfacePoint(c, u, v, e->P);
        e->state = 0;
    }
    std::memcpy(P, e->P, sizeof e->P);
}

// The cache's entry for (u, v) with its point and view coordinates known
// (bit 1 of its state tells whether it lies in front of the eye plane).
PointCache::Entry *viewEntry(const Call &c, double u, double v) {
    PointCache::Entry *e = c.points->find(u, v);
    if (e->state & 4) {
        surfacePoint(c, u, v, e->P);
        e->state = 0;
    }
    if (!(e->state & 1)) e->state |= toView(c, e->P, e->view) ? 3u : 1u;
    return e;
}

// The surface point at (u, v) and its view coordinates; false when it lies
// behind the eye plane.
bool viewAt(const Call &c, double u, double v, double P[3], double V[4]) {
    if (!c.points) {
        surfacePoint(c, u, v, P);
        return toView(c, P, V);
    }
    PointCache::Entry *e = viewEntry(c, u, v);
    std::memcpy(P, e->P, sizeof e->P);
    std::memcpy(V, e->view, sizeof e->view);
    return (e->state & 2) != 0;
}

void midPoint(const Call &c, const RtFacetSurfaceVertex *a, const RtFacetSurfaceVertex *b, double P[3]) {
    pointAt(c, 0.5 * (a->u + b->u), 0.5 * (a->v + b->v), P);
}

// The midpoint of a and b with its view coordinates (see viewAt).
bool midView(const Call &c, const RtFacetSurfaceVertex *a, const RtFacetSurfaceVertex *b, double P[3], double V[4]) {
    return viewAt(c, 0.5 * (a->u + b->u), 0.5 * (a->v + b->v), P, V);
}

bool inFront(const Call &c, const RtFacetSurfaceVertex *v) {
    return !c.ctx->view || v->screen[3] > c.ctx->view->nearLimit;
}

double screenDev(const Call &c, const double a[4], const double b[4]) {
    return RiFacetViewScreenDistance2(c.ctx->view, a, b);
}

RtNat32 classOf(const Call &c, RtFacetSurfaceVertex *v) {
    if (!c.ctx->view || !(c.ctx->evalOptions & RI_FACET_EVAL_NORMALS)) return 0;
    return RiFacetVertexClassifyView(v);
}

bool onSilhouette(const Call &c, RtFacetSurfaceVertex *k[4]) {
    RtNat32 bits = 0;
    for (int i = 0; i < 4; ++i) bits |= classOf(c, k[i]);
    return (bits & 3u) == 3u;
}

// The squared chord deviation of side (a, b): the distance of the surface
// at its parameter midpoint from the chord's line.
double lineDistance2(const double M[3], const double A[3], const double B[3]) {
    const double ba[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
    const double ma[3] = {M[0] - A[0], M[1] - A[1], M[2] - A[2]};
    const double l2 = dot3(ba, ba), m2 = dot3(ma, ma);
    if (l2 < EPS) return m2;
    const double t = dot3(ma, ba);
    return std::max(0.0, m2 - t * t / l2);
}

double chordDeviation(const Call &c, RtFacetSurfaceVertex *a, RtFacetSurfaceVertex *b) {
    double M[3];
    midPoint(c, a, b, M);
    return lineDistance2(M, a->P, b->P);
}

// Whether a single side found too far from its chord is still too far from
// the chords of its halves: the surface points at 1/4 and 3/4 of the side
// against the chords from its ends to its midpoint. Halving the side alone
// leaves a leaf whose two new edges are never measured again, so the cell
// is split instead while either half fails (its children's sides are then
// measured in turn). A side whose other sides do not fail (the opposite one
// collapsed to a pole, or straight) would otherwise stop one halving short
// of the tolerance, however far off the surface it is.
bool probeChord(const Call &c, RtFacetSurfaceVertex *k[4], int side, double tol) {
    static const int ends[4][2] = {{0, 1}, {1, 2}, {3, 2}, {0, 3}};
    const RtFacetSurfaceVertex *a = k[ends[side][0]], *b = k[ends[side][1]];
    double M[3];
    midPoint(c, a, b, M);
    for (int q = 0; q < 2; ++q) {
        const double t = q == 0 ? 0.25 : 0.75;
        double P[3];
        pointAt(c, a->u + t * (b->u - a->u), a->v + t * (b->v - a->v), P);
        if (lineDistance2(P, q == 0 ? a->P : M, q == 0 ? M : b->P) >= tol) return true;
    }
    return false;
}

// The squared screen deviation of side (a, b): the midpoint's projection
// against the mean of the ends' (FAR when either end or the midpoint lies
// behind the eye plane; 0 without a view).
//
// Both cells that share a side measure it with the same ends: the deviation
// is kept with the midpoint's cache entry together with the mean of the
// ends' projections it was measured against, and given again when that mean
// is the same to the bit (the measure depends on nothing else while a tree
// is refined).
double screenDeviation(const Call &c, RtFacetSurfaceVertex *a, RtFacetSurfaceVertex *b) {
    if (!c.ctx->view) return 0.0;
    if (!inFront(c, a) || !inFront(c, b)) return FAR;
    double ref[4];
    for (int i = 0; i < 4; ++i) ref[i] = 0.5 * (a->screen[i] + b->screen[i]);
    if (c.points) {
        PointCache::Entry *e = viewEntry(c, 0.5 * (a->u + b->u), 0.5 * (a->v + b->v));
        if (!(e->state & 2)) return FAR;
        if ((e->state & 8) && std::memcmp(e->ref, ref, sizeof ref) == 0) return e->dev;
        e->dev = screenDev(c, ref, e->view);
        std::memcpy(e->ref, ref, sizeof ref);
        e->state |= 8;
        return e->dev;
    }
    double M[3], mv[4];
    if (!midView(c, a, b, M, mv)) return FAR;
    return screenDev(c, ref, mv);
}

// Measures of a side against its chord, for a decision under way (the
// module's entry points find the decision themselves).
typedef double (*Measure)(const Call &, RtFacetSurfaceVertex *, RtFacetSurfaceVertex *);

// Sides 0 (c0, c1), 1 (c1, c2), 2 (c3, c2), 3 (c0, c3); answers true when a
// four-way split is decided. The deviation of every side measured is left in
// `value` (0 for a side not measured).
bool sideDeviations(const Call &c, RtFacetSurfaceVertex *k[4], double tol, bool diagonals, Measure m, int &count,
                    RtNat8 &code, double value[4]) {
    const bool su = c.ef & RI_SURF_U_LINEAR, sv = c.ef & RI_SURF_V_LINEAR, planar = c.ef & RI_SURF_PLANAR;
    value[0] = value[1] = value[2] = value[3] = 0.0;
    if (su && sv && !planar) {
        if (m(c, k[0], k[2]) >= tol || m(c, k[1], k[3]) >= tol) {
            code = 0x1F;
            return true;
        }
        return false;
    }
    if (!sv) {
        if ((value[1] = m(c, k[1], k[2])) >= tol) ++count, code |= 2;
        if ((value[3] = m(c, k[0], k[3])) >= tol) ++count, code |= 8;
    }
    if (!su) {
        if ((value[0] = m(c, k[0], k[1])) >= tol) ++count, code |= 1;
        if ((value[2] = m(c, k[3], k[2])) >= tol) ++count, code |= 4;
    }
    if (diagonals && !sv && code <= 0x10 && count <= 1 && onSilhouette(c, k)) {
        if (m(c, k[0], k[2]) >= tol || m(c, k[1], k[3]) >= tol) {
            code = 0x1F;
            return true;
        }
    }
    return false;
}

int popcount4(RtNat8 code) {
    int n = 0;
    for (int i = 0; i < 4; ++i) n += (code >> i) & 1;
    return n;
}

// Normal pairs against the tolerance; `unit` compares as unit vectors.
void normalDeviations(const double *pairs[4][2], bool unit, double tol, int &count, RtNat8 &code) {
    for (int i = 0; i < 4; ++i) {
        if (code & (1u << i)) continue;
        const double *a = pairs[i][0], *b = pairs[i][1];
        const double d = unit ? 1.0 : len3(a) * len3(b);
        if (d > EPS && std::fabs(dot3(a, b) / d - 1.0) >= tol) {
            ++count;
            code |= (RtNat8)(1u << i);
        }
    }
}

RtNat8 aspectAdjust(RtFacetSurfaceVertex *k[4], RtNat8 code, double x) {
    auto side = [](const RtFacetSurfaceVertex *a, const RtFacetSurfaceVertex *b) {
        const double d = dist2(a->P, b->P);
        return d < EPS ? 0.0 : std::sqrt(d);
    };
    const double e = std::max(side(k[0], k[1]), side(k[3], k[2]));
    const double l = std::max(side(k[0], k[3]), side(k[1], k[2]));
    if (e < 0.0001) return code | 0x1A;
    if (l < 0.0001) return code | 0x15;
    if (code & 0x5) return l > e * x ? (RtNat8)(code | 0x1A) : code;
    if ((code & 0xA) && e > l * x) return code | 0x15;
    return code;
}

RtNat8 adjusted(const Call &c, RtFacetSurfaceVertex *k[4], RtNat8 code) {
    if ((c.cf & RI_FACET_ASPECT_RATIO) && code != 0x1F)
        return aspectAdjust(k, code, c.ctx->criteria.r.aspectRatio);
    return code;
}

// A temporary vertex at (u, v), fully evaluated; released by the caller.
RtFacetSurfaceVertex *sampleVertex(const Call &c, double u, double v) {
    const double uv[2] = {u, v};
    return RiFacetSurfaceVertexCreateEvaluated(c.cell, uv);
}

void dropVertex(RtFacetSurfaceVertex *v) {
    if (v) RiFacetSurfaceVertexRelease(v, nullptr, -1);
}

// First derivatives of a vertex (re-evaluated when the context keeps none), transformed.
void derivsOf(const Call &c, const RtFacetSurfaceVertex *v, double Pu[3], double Pv[3]) {
    if (c.ctx->evalOptions & RI_FACET_EVAL_DERIVS) {
        std::memcpy(Pu, v->dPdu, sizeof v->dPdu);
        std::memcpy(Pv, v->dPdv, sizeof v->dPdv);
        return;
    }
    double P[3], a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
    const double uv[2] = {v->u, v->v};
    if (c.E->methods->derivs1) c.E->methods->derivs1(c.E, uv, P, a, b);
    if (len3(a) < EPS) std::memset(a, 0, sizeof a);
    if (len3(b) < EPS) std::memset(b, 0, sizeof b);
    if (c.ctx->transform) {
        RiTransformDoubleVector(Pu, a, c.ctx->transform);
        RiTransformDoubleVector(Pv, b, c.ctx->transform);
    } else {
        std::memcpy(Pu, a, sizeof a);
        std::memcpy(Pv, b, sizeof b);
    }
}

bool hasDerivs(const Call &c) { return (c.ef & RI_EVAL_HAS_DERIVS1) && c.E->methods->derivs1; }

bool sampleConverged(const Call &c, RtFacetSurfaceVertex *s, RtFacetSurfaceVertex *k[4], RtNat32 flags) {
    const RtFacetRefinement &r = c.ctx->criteria.r;
    if (flags & (RI_FACET_FLATNESS | RI_FACET_SURF_DEV)) {
        const double du = k[2]->u - k[0]->u, dv = k[2]->v - k[0]->v;
        if (std::fabs(du) < EPS || std::fabs(dv) < EPS) return true;
        const double wu0 = (s->u - k[0]->u), wu1 = (k[2]->u - s->u);
        const double wv0 = (s->v - k[0]->v), wv1 = (k[2]->v - s->v);
        double B[3];
        for (int i = 0; i < 3; ++i) {
            const double bottom = wu1 * k[0]->P[i] + wu0 * k[1]->P[i];
            const double top = wu1 * k[3]->P[i] + wu0 * k[2]->P[i];
            B[i] = (wv1 * bottom + wv0 * top) / (du * dv);
        }
        if ((flags & RI_FACET_FLATNESS) && c.ctx->view) {
            double a[4], b[4];
            const bool fa = toView(c, B, a), fb = toView(c, s->P, b);
            const double d = (fa && fb) ? screenDev(c, a, b) : FAR;
            if (d >= r.flatness) return false;
        }
        if ((flags & RI_FACET_SURF_DEV) && dist2(B, s->P) >= r.surfDev) return false;
    }
    if (flags & RI_FACET_NORM_DEV) {
        const double tol = r.normDev;
        if (!(c.ef & RI_SURF_PLANAR) && (c.ctx->evalOptions & RI_FACET_EVAL_NORMALS)) {
            for (int i = 0; i < 4; ++i)
                if (std::fabs(dot3(s->N, k[i]->N) - 1.0) >= tol) return false;
        }
        if (hasDerivs(c) || (c.ef & RI_SURF_PLANAR)) {
            double su[3], sv[3];
            derivsOf(c, s, su, sv);
            for (int i = 0; i < 4; ++i) {
                double ku[3], kv[3];
                derivsOf(c, k[i], ku, kv);
                const double pairs[2][2][3] = {{{su[0], su[1], su[2]}, {ku[0], ku[1], ku[2]}},
                                               {{sv[0], sv[1], sv[2]}, {kv[0], kv[1], kv[2]}}};
                for (const auto &p : pairs) {
                    const double d = len3(p[0]) * len3(p[1]);
                    if (d > EPS && std::fabs(dot3(p[0], p[1]) / d - 1.0) >= tol) return false;
                }
            }
        }
    }
    return true;
}

// The cell's box in world space: the surface's own bound, else the corners and samples enlarged.
void cellBox(const Call &c, RtFacetSurfaceVertex *k[4], double box[6]) {
    if ((c.ef & RI_EVAL_HAS_BOUND) && c.E->methods->bound) {
        const double rect[4] = {k[0]->u, k[2]->u, k[0]->v, k[2]->v};
        double b[6];
        if (c.E->methods->bound(c.E, rect, b) == 0) {
            if (c.ctx->transform) {
                RtBounds in, out;
                std::memcpy(in, b, sizeof in);
                RiTransformBounds(out, in, c.ctx->transform);
                std::memcpy(box, out, sizeof out);
            } else {
                std::memcpy(box, b, sizeof b);
            }
            return;
        }
    }
    double pts[68][3];
    int n = RiFacetCellSampleGrid(k, pts);
    for (int i = 0; i < 4; ++i) std::memcpy(pts[n + i], k[i]->P, sizeof pts[0]);
    n += 4;
    for (int a = 0; a < 3; ++a) {
        double lo = pts[0][a], hi = pts[0][a];
        for (int i = 1; i < n; ++i) lo = std::min(lo, pts[i][a]), hi = std::max(hi, pts[i][a]);
        box[2 * a] = 1.6 * lo - 0.6 * hi;
        box[2 * a + 1] = 1.6 * hi - 0.6 * lo;
    }
}

// Probes a single failing side at 1/4 and 3/4 against the chords of its halves.
bool probeSide(const Call &c, RtFacetSurfaceVertex *k[4], int side, double tol) {
    static const int ends[4][2] = {{0, 1}, {1, 2}, {3, 2}, {0, 3}};
    RtFacetSurfaceVertex *a = k[ends[side][0]], *b = k[ends[side][1]];
    double M[3], mv[4];
    if (!midView(c, a, b, M, mv)) return true;
    for (int q = 0; q < 2; ++q) {
        const double t = q == 0 ? 0.25 : 0.75;
        RtFacetSurfaceVertex *near = q == 0 ? a : b;
        double P[3], pv[4], ref[4];
        if (!viewAt(c, a->u + t * (b->u - a->u), a->v + t * (b->v - a->v), P, pv)) return true;
        for (int i = 0; i < 4; ++i) ref[i] = 0.5 * (near->screen[i] + mv[i]);
        if (screenDev(c, ref, pv) >= tol) return true;
    }
    return false;
}

// Edges a leaf's facets cut across its interior, as (s, t) fractions of
// the cell: the leaf patterns join corners across the diagonals, side
// midpoints to the corners of the far sides and opposite side midpoints to
// each other, and a fan of the leaf's ring from corner 0 runs along such
// edges too. Which of them a leaf gets is known only once its neighbours
// are refined (a neighbour split later halves the shared side), so a cell
// about to stay a leaf is held to the flatness along every one of them.
// Edges between the midpoints of adjacent sides are left out: they run
// across a quarter of the cell, where the surface stands off them about a
// quarter as far as off the diagonal parallel to them.
constexpr double INTERIOR_CHORDS[12][4] = {
    {0, 0, 1, 1},     {1, 0, 0, 1},                     // diagonals
    {0.5, 0, 0.5, 1}, {0, 0.5, 1, 0.5},                 // opposite side midpoints
    {0.5, 0, 1, 1},   {0.5, 0, 0, 1},   {1, 0.5, 0, 1}, // side midpoints to far corners
    {1, 0.5, 0, 0},   {0.5, 1, 0, 0},   {0.5, 1, 1, 0}, //
    {0, 0.5, 1, 0},   {0, 0.5, 1, 1},
};

// The squared distance of the surface point M at the parameter midpoint of
// an edge (A, B) cut across a cell from the edge, taken across the cell's
// surface: along the cell's mean normal n (the cross product of its
// diagonals) made square to the edge. That is how far the facets along the
// edge stand off the surface. The offset of M along the surface (a cell
// narrower at one end than the other has its parameter midpoints off the
// edges' lines within the facets' own plane) is no deviation. Where n does
// not give a direction square to the edge the distance from the line counts
// whole.
double acrossDistance2(const double M[3], const double A[3], const double B[3], const double n[3]) {
    const double d[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
    const double dd = dot3(d, d), nn = dot3(n, n);
    if (dd < EPS || !(nn > 0.0)) return lineDistance2(M, A, B);
    const double s = dot3(n, d) / dd;
    const double w[3] = {n[0] - s * d[0], n[1] - s * d[1], n[2] - s * d[2]};
    const double ww = dot3(w, w);
    if (ww <= 1e-12 * nn) return lineDistance2(M, A, B);
    const double ma[3] = {M[0] - A[0], M[1] - A[1], M[2] - A[2]};
    const double h = dot3(ma, w);
    return h * h / ww;
}

// The largest squared deviation of the surface from the edges cut across
// the cell's interior (see INTERIOR_CHORDS): on the screen (`screen`, the
// distance between the projections of an edge's midpoint and of the surface
// at its ends' parameter midpoint), else in space across the cell's surface
// (see acrossDistance2). It stops at the first that reaches tol. A side
// whose corners are one point (a pole, an apex) gives every point on it
// whatever parameter along the side is nearest the edge's other end: an edge
// from a pole runs along the surface line through its other end, and is
// measured against that line, not against one leaving the pole at the
// parameter the pole's corner happens to carry.
double interiorDeviation(const Call &c, RtFacetSurfaceVertex *k[4], double tol, bool screen) {
    const double u0 = k[0]->u, v0 = k[0]->v, du = k[2]->u - u0, dv = k[2]->v - v0;
    double span = 0.0;
    for (int i = 0; i < 4; ++i) span = std::max(span, dist2(k[i]->P, k[(i + 1) & 3]->P));
    bool collapsed[4];
    for (int i = 0; i < 4; ++i) collapsed[i] = dist2(k[i]->P, k[(i + 1) & 3]->P) <= 1e-24 * span;
    double n[3] = {0, 0, 0};
    if (!screen) {
        const double *P0 = k[0]->P, *P1 = k[1]->P, *P2 = k[2]->P, *P3 = k[3]->P;
        const double a[3] = {P2[0] - P0[0], P2[1] - P0[1], P2[2] - P0[2]};
        const double b[3] = {P3[0] - P1[0], P3[1] - P1[1], P3[2] - P1[2]};
        n[0] = a[1] * b[2] - a[2] * b[1], n[1] = a[2] * b[0] - a[0] * b[2], n[2] = a[0] * b[1] - a[1] * b[0];
        if (dot3(n, n) <= 1e-12 * dot3(a, a) * dot3(b, b)) n[0] = n[1] = n[2] = 0.0;
    }
    // The ring point at fractions (s, t): a corner's own, a side midpoint's
    // from the surface; on the screen, its screen position, false behind the
    // eye plane.
    auto ringPoint = [&](double s, double t, double V[4]) {
        const int corner = s == 0 ? (t == 0 ? 0 : t == 1 ? 3 : -1) : s == 1 ? (t == 0 ? 1 : t == 1 ? 2 : -1) : -1;
        if (corner >= 0) {
            if (!screen) {
                std::memcpy(V, k[corner]->P, sizeof k[corner]->P);
                return true;
            }
            std::memcpy(V, k[corner]->screen, sizeof k[corner]->screen);
            return inFront(c, k[corner]);
        }
        double P[3];
        if (!screen) {
            pointAt(c, u0 + s * du, v0 + t * dv, V);
            return true;
        }
        return viewAt(c, u0 + s * du, v0 + t * dv, P, V);
    };
    // Moves an end on a collapsed side to the other end's parameter along it.
    auto along = [&](double &s, double &t, double os, double ot) {
        if ((t == 0 && collapsed[0]) || (t == 1 && collapsed[2])) s = os;
        if ((s == 1 && collapsed[1]) || (s == 0 && collapsed[3])) t = ot;
    };
    double worst = 0.0;
    for (const auto &e : INTERIOR_CHORDS) {
        double A[4], B[4], M[3], mv[4];
        if (!ringPoint(e[0], e[1], A) || !ringPoint(e[2], e[3], B)) return FAR;
        double sa = e[0], ta = e[1], sb = e[2], tb = e[3];
        along(sa, ta, e[2], e[3]);
        along(sb, tb, e[0], e[1]);
        const double sm = 0.5 * (sa + sb), tm = 0.5 * (ta + tb);
        if (!screen) {
            pointAt(c, u0 + sm * du, v0 + tm * dv, M);
            worst = std::max(worst, acrossDistance2(M, A, B, n));
        } else {
            if (!viewAt(c, u0 + sm * du, v0 + tm * dv, M, mv)) return FAR;
            double ref[4];
            for (int i = 0; i < 4; ++i) ref[i] = 0.5 * (A[i] + B[i]);
            worst = std::max(worst, screenDev(c, ref, mv));
        }
        if (worst >= tol) break;
    }
    return worst;
}

// Pixel-space squared length of a side (1e20 when an end is behind the eye).
double pixelLength2(const Call &c, const RtFacetSurfaceVertex *a, const RtFacetSurfaceVertex *b) {
    if (!inFront(c, a) || !inFront(c, b)) return FAR;
    const RtFacetViewContext *V = c.ctx->view;
    const double dx = V->xRes * (a->screen[0] / a->screen[3] - b->screen[0] / b->screen[3]);
    const double dy = V->yRes * (a->screen[1] / a->screen[3] - b->screen[1] / b->screen[3]);
    return dx * dx + dy * dy;
}

// The split of a cell whose surface stands too far off the edges cut across
// its interior, given its sides' squared deviations and the squared bulge
// (the largest deviation across the interior). The bulge is
// made of the curvature along u (what sides 0 and 2 show), along v (sides 1
// and 3) and the twist. Where one direction's curvature accounts for most
// of it, halving across that direction removes three quarters of that
// share and leaves the other direction's sides as they are: two cells where
// four would be much finer than the tolerance asks. A bulge the sides do not
// explain is twist, which halves whichever way the cell is cut: into four.
RtNat8 bulgeSplit(const double value[4], double bulge) {
    const double su = std::sqrt(std::max(value[0], value[2])), sv = std::sqrt(std::max(value[1], value[3]));
    if (std::max(su, sv) < 0.5 * std::sqrt(bulge)) return 0x1F;
    return su >= sv ? 0x15 : 0x1A;
}

RtNat8 finish(RtNat8 code, int count) {
    if (code <= 0x10 && count == 1 && !(code & 0x10)) return code;
    return code | 0x10;
}

// A set of quad addresses kept in one open-addressed table: inserting takes
// no allocation of its own (the table only grows, by doubling, and is kept
// for the next tree), and clearing empties the slots in place.
class QuadSet {
public:
    void clear() {
        if (count_ == 0) return;
        std::fill(slots_.begin(), slots_.end(), nullptr);
        count_ = 0;
    }
    void insert(const RtFacetQuad *q) {
        if (!q) return;
        if (2 * (count_ + 1) > slots_.size()) grow();
        const RtFacetQuad **s = slotOf(slots_, q);
        if (*s) return;
        *s = q;
        ++count_;
    }
    bool contains(const RtFacetQuad *q) const { return q && !slots_.empty() && *slotOf(slots_, q) == q; }

private:
    // The slot holding q, or the empty one where it would go.
    template <class V> static auto slotOf(V &slots, const RtFacetQuad *q) -> decltype(&slots[0]) {
        const size_t mask = slots.size() - 1;
        size_t i = (size_t)(((std::uintptr_t)q >> 4) * 0x9E3779B97F4A7C15ull >> 20) & mask;
        while (slots[i] && slots[i] != q) i = (i + 1) & mask;
        return &slots[i];
    }
    void grow() {
        std::vector<const RtFacetQuad *> bigger(slots_.empty() ? 64 : 2 * slots_.size(), nullptr);
        for (const RtFacetQuad *q : slots_)
            if (q) *slotOf(bigger, q) = q;
        slots_.swap(bigger);
    }
    std::vector<const RtFacetQuad *> slots_;
    size_t count_ = 0;
};

// Quads of the tree being refined that were found wholly in view, and
// whether the parent of the quad being decided is one of them.
thread_local QuadSet t_inside;
thread_local bool t_parentInside = false;
thread_local const RtFacetQuadTree *t_insideTree = nullptr;

RtNat8 criteria(const Call &c, RtFacetQuad *quad, RtFacetSurfaceVertex *k[4]) {
    const RtFacetCriteria &cr = c.ctx->criteria;
    const RtFacetRefinement &r = cr.r;
    const RtNat32 cf = c.cf;
    const bool bdy = (cf & RI_FACET_BDY_FACTOR) && RiFacetQuadTouchesBoundary(quad);
    const bool planar = c.ef & RI_SURF_PLANAR;
    RtNat8 code = 0;
    int count = 0;
    bool screenTests = (cf & (RI_FACET_FLATNESS | RI_FACET_SIL_TOL | RI_FACET_MIN_PIXEL_AREA)) && c.ctx->view;
    bool only3d = false;
    if (screenTests && c.points)
        for (int i = 0; i < 4; ++i) {
            const RtFacetSurfaceVertex *a = k[i], *b = k[(i + 1) & 3];
            c.points->prefetch(0.5 * (a->u + b->u), 0.5 * (a->v + b->v));
        }
    if (screenTests) {
        const RtNat32 viewClass = (c.cell->flags & RI_FACET_CELL_VIEW_CLASS_MASK) >> RI_FACET_CELL_VIEW_CLASS_SHIFT;
        if (viewClass == 2) screenTests = false;
        else if (viewClass != 1) {
            // A quad inside a quad wholly in view is wholly in view too: its box
            // (dozens of surface samples) is not worked out again.
            RtNat32 where = RI_FACET_BOX_INSIDE;
            if (!t_parentInside) {
                double box[6];
                cellBox(c, k, box);
                where = RiFacetViewClassifyBox(c.ctx->view, box);
            }
            if (where == RI_FACET_BOX_INSIDE) t_inside.insert(quad);
            const bool keepGoing = (r.flags & RI_FACET_VIEW_INDEPENDENT) != 0;
            if (where == RI_FACET_BOX_OUTSIDE) {
                if (keepGoing) only3d = true;
                else {
                    const RtFacetRefineContext *j = c.job;
                    if ((c.ef & RI_EVAL_HAS_BOUND) && c.E->methods->bound) return 0;
                    if ((j->uLevel > j->minU || (c.ef & RI_SURF_U_LINEAR)) &&
                        (j->vLevel > j->minV || (c.ef & RI_SURF_V_LINEAR)))
                        return 0;
                    if (j->uLevel < j->minU || j->vLevel < j->minV) return j->defaultSplit;
                    return 0x10;
                }
            } else if (viewClass == 0 && where == RI_FACET_BOX_NEAR) {
                if (keepGoing) only3d = true;
                else {
                    RtNat8 toggles = 0;
                    for (int i = 0; i < 4; ++i)
                        if (!inFront(c, k[i])) toggles ^= (RtNat8)((1u << ((i + 3) & 3)) | (1u << i));
                    if (toggles) return toggles | 0x10;
                    double M[3], mv[4];
                    surfacePoint(c, 0.5 * (k[0]->u + k[2]->u), 0.5 * (k[0]->v + k[2]->v), M);
                    return toView(c, M, mv) ? 0x1F : 0;
                }
            }
        }
    }
    if (screenTests && !only3d) {
        // Flatness, or the silhouette tolerance where the silhouette crosses the cell.
        if (cf & RI_FACET_FLATNESS) {
            double tol = bdy ? cr.bdyFlatness : r.flatness;
            if ((cf & RI_FACET_SIL_TOL) && onSilhouette(c, k)) tol = bdy ? std::min(r.silTol, cr.bdyFlatness) : r.silTol;
            double value[4];
            if (sideDeviations(c, k, tol, !planar, screenDeviation, count, code, value)) return code | 0x10;
            if (code == 0x1F || count == 4) return code | 0x10;
            if (count == 1 && !(code & 0x10)) {
                int side = 0;
                while (!(code & (1u << side))) ++side;
                if (probeSide(c, k, side, tol)) code |= 0x10;
            }
            // A cell about to stay a leaf (or only have one side halved) is
            // also cut across its interior: the sides being flat enough on the
            // screen does not make those edges so (a cell curved both ways
            // stands off its diagonals about as far as off two sides together).
            const bool bilinear = (c.ef & RI_SURF_U_LINEAR) && (c.ef & RI_SURF_V_LINEAR);
            if (!planar && !bilinear && !(code & 0x10) && count <= 1) {
                const double across = interiorDeviation(c, k, tol, true);
                // A side found to need halving is halved in the same split.
                if (across >= tol) return (RtNat8)(bulgeSplit(value, across) | code);
            }
        }
        if (cf & RI_FACET_MIN_PIXEL_AREA) {
            const double l = std::max(pixelLength2(c, k[0], k[3]), pixelLength2(c, k[1], k[2]));
            const double e = std::max(pixelLength2(c, k[0], k[1]), pixelLength2(c, k[3], k[2]));
            if (l < r.minPixelArea || e < r.minPixelArea) return finish(code, count);
        }
    }
    if (cf & RI_FACET_SURF_DEV) {
        const double tol = bdy ? cr.bdySurfDev : r.surfDev;
        double value[4];
        if (sideDeviations(c, k, tol, false, chordDeviation, count, code, value)) return code | 0x10;
        if (count == 1 && !(code & 0x10)) {
            int side = 0;
            while (!(code & (1u << side))) ++side;
            if (value[side] >= tol && probeChord(c, k, side, tol)) code |= 0x10;
        }
        // A cell about to stay a leaf (or only have one side halved) is cut
        // into triangles across its interior: straight sides do not make its
        // facets close to the surface when the cell is twisted or bulges both
        // ways (a cell curved both ways stands off its diagonals about as far
        // as off two sides together). Every edge a leaf pattern may cut
        // across it is held to the tolerance as its sides are; the centroid
        // of a facet between such edges then stays within them too.
        const bool bilinear = (c.ef & RI_SURF_U_LINEAR) && (c.ef & RI_SURF_V_LINEAR);
        if (!planar && !bilinear && !(code & 0x10) && count <= 1) {
            const double across = interiorDeviation(c, k, tol, false);
            // A side found to need halving is halved in the same split.
            if (across >= tol) return (RtNat8)(bulgeSplit(value, across) | code);
        }
    }
    if (cf & RI_FACET_MIN_FACET_SIZE) {
        double s[3] = {0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            const double *a = k[i]->P, *b = k[(i + 1) & 3]->P;
            s[0] += a[1] * b[2] - a[2] * b[1];
            s[1] += a[2] * b[0] - a[0] * b[2];
            s[2] += a[0] * b[1] - a[1] * b[0];
        }
        const double area = 0.5 * len3(s);
        if (area >= EPS && area < r.minFacetSize) return 0x10;
    }
    if (cf & RI_FACET_NORM_DEV) {
        const double tol = bdy ? cr.bdyNormal : r.normDev;
        if (!planar && (c.ctx->evalOptions & RI_FACET_EVAL_NORMALS)) {
            const double *pairs[4][2] = {{k[0]->N, k[1]->N}, {k[1]->N, k[2]->N}, {k[2]->N, k[3]->N}, {k[0]->N, k[3]->N}};
            normalDeviations(pairs, true, tol, count, code);
        }
        if ((count <= 1 && !(code & 0x10) && hasDerivs(c)) || planar) {
            double du[4][3], dv[4][3];
            for (int i = 0; i < 4; ++i) derivsOf(c, k[i], du[i], dv[i]);
            const double *pairs[4][2] = {{du[0], du[1]}, {dv[1], dv[2]}, {du[2], du[3]}, {dv[0], dv[3]}};
            normalDeviations(pairs, false, tol, count, code);
        }
    }
    if ((cf & RI_FACET_ASPECT_RATIO)) {
        const RtNat8 withSplit = code | 0x10;
        if (withSplit != 0x10 && withSplit != 0x1F) code = aspectAdjust(k, code, r.aspectRatio);
    }
    return finish(code, popcount4(code & 0xF) == 1 && !(code & 0x10) ? 1 : count);
}

bool corners(RtFacetQuad *quad, RtFacetSurfaceVertex *k[4]) {
    void *p[4] = {nullptr, nullptr, nullptr, nullptr};
    RiFacetQuadCorners(quad, p);
    for (int i = 0; i < 4; ++i) {
        k[i] = static_cast<RtFacetSurfaceVertex *>(p[i]);
        if (!k[i]) return false;
    }
    return true;
}

bool converged(const Call &c, RtFacetSurfaceVertex *k[4], RtNat32 flags) {
    const int n = c.job->sampleCount;
    const double du = k[2]->u - k[0]->u, dv = k[2]->v - k[0]->v;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            RtFacetSurfaceVertex *s =
                sampleVertex(c, k[0]->u + c.job->sampleTable[i] * du, k[0]->v + c.job->sampleTable[8 + j] * dv);
            if (!s) return true;
            const bool ok = sampleConverged(c, s, k, flags);
            dropVertex(s);
            if (!ok) return false;
        }
    return true;
}

} // namespace

extern "C" {

RtDouble RiFacetChordDeviation(RtFacetSurfaceVertex *a, RtFacetSurfaceVertex *b) {
    Call c;
    if (!a || !b || !callOf(c)) return 0.0;
    return chordDeviation(c, a, b);
}

RtDouble RiFacetScreenDeviation(RtFacetSurfaceVertex *a, RtFacetSurfaceVertex *b) {
    Call c;
    if (!a || !b || !callOf(c)) return 0.0;
    return screenDeviation(c, a, b);
}

RtNat8 RiFacetAspectAdjust(RtFacetSurfaceVertex *k[4], RtNat8 code, RtDouble aspect) {
    return k ? aspectAdjust(k, code, aspect) : code;
}

RtInt32 RiFacetCellSampleGrid(RtFacetSurfaceVertex *k[4], RtDouble (*points)[3]) {
    Call c;
    if (!k || !points || !callOf(c)) return 0;
    const int n = c.job->sampleCount;
    const double du = k[2]->u - k[0]->u, dv = k[2]->v - k[0]->v;
    int m = 0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            surfacePoint(c, k[0]->u + c.job->sampleTable[i] * du, k[0]->v + c.job->sampleTable[8 + j] * dv, points[m++]);
    return m;
}

RtInt32 RiFacetCellConverged(RtFacetSurfaceVertex *k[4], RtNat32 flags) {
    Call c;
    if (!k || !callOf(c)) return 1;
    return converged(c, k, flags) ? 1 : 0;
}

RtNat8 RiFacetCellCriteria(RtFacetQuad *quad, RtFacetSurfaceVertex *k[4]) {
    Call c;
    if (!quad || !k || !callOf(c)) return 0x10;
    t_parentInside = false; // no parent known: the quad's own box decides
    return criteria(c, quad, k);
}

RtNat8 RiFacetCellDecide(RtFacetQuad *quad, RtFacetQuad *parent) {
    Call c;
    if (!quad || !callOf(c)) return 0;
    RtFacetRefineContext *j = c.job;
    RtFacetContext *ctx = c.ctx;
    RtFacetSurfaceVertex *k[4];
    if (!corners(quad, k)) return 0x10;
    j->uLevel = quad->u_level;
    j->vLevel = quad->v_level;
    const bool first = j->highU < 0 && j->highV < 0;
    if (first || quad->tree != t_insideTree) { // a new tree: quads of earlier ones are gone
        t_inside.clear();
        t_insideTree = quad->tree;
        t_points.restart();
    }
    // The tree's point cache serves this decision only.
    struct CacheOn {
        CacheOn() { t_points.enable(true); }
        ~CacheOn() { t_points.enable(false); }
    } cacheOn;
    c.points = &t_points;
    t_parentInside = parent && t_inside.contains(parent);
    j->highU = std::max(j->highU, j->uLevel);
    j->highV = std::max(j->highV, j->vLevel);
    if (first) {
        // A closed surface is never left as one cell.
        const RtNat32 closed = (c.cell == &ctx->root) ? (c.ef & (RI_SURF_U_CLOSED | RI_SURF_V_CLOSED)) : 0;
        if (closed == (RI_SURF_U_CLOSED | RI_SURF_V_CLOSED)) return 0x1F;
        if (closed == RI_SURF_U_CLOSED) return 0x15;
        if (closed == RI_SURF_V_CLOSED) return 0x1A;
        if (!converged(c, k, c.cf)) return adjusted(c, k, j->defaultSplit);
    }
    if (ctx->status & RI_FACET_STATUS_FAILED) return 0;
    if (j->cancel) {
        ctx->status |= RI_FACET_STATUS_NO_MEMORY;
        return 0;
    }
    RtFacetOutput &o = ctx->output;
    if (o.poll) {
        const RtNat32 old = o.pollCounter++;
        if ((old & o.pollMask) == 0 && o.poll()) {
            ctx->status |= RI_FACET_STATUS_INTERRUPTED;
            return 0;
        }
    }
    const RtFacetRefinement &r = ctx->criteria.r;
    const RtInt32 maxLevel = (r.flags & RI_FACET_MAX_LEVEL) ? std::min<RtInt32>(r.maxLevel, 255) : 255;
    if (j->uLevel >= maxLevel || j->vLevel >= maxLevel) return 0x10;
    const RtNat32 any = RI_FACET_FLATNESS | RI_FACET_SIL_TOL | RI_FACET_MIN_PIXEL_AREA | RI_FACET_SURF_DEV |
                        RI_FACET_NORM_DEV | RI_FACET_MIN_FACET_SIZE | RI_FACET_UV_FLATNESS;
    if (!(c.cf & any)) return adjusted(c, k, j->defaultSplit);
    RtNat8 low = 0;
    if (j->uLevel < j->minU) low = 0x15;
    if (j->vLevel < j->minV) low |= 0x1A;
    if (low) return low == 0x1F ? low : adjusted(c, k, low);
    const RtNat8 code = criteria(c, quad, k);
    if (((code & 0x10) && (code & 0xF)) || code == 0 || j->uLevel > j->sampleLevel || j->vLevel > j->sampleLevel)
        return code;
    if (converged(c, k, c.cf)) return code;
    return adjusted(c, k, j->defaultSplit);
}

} // extern "C"
