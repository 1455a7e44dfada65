// bspline.cpp - the B-spline patch kind and the Bezier patch kind that
// shares its record: span search and basis functions, evaluation of points
// and first and second derivatives (rational through the quotient rule), the
// bound over a parameter box from a refined copy of the control net, knot
// insertion, and the object-stream and debug forms.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "ripatch/patchint.h"

namespace {

PatchState *S() { return patchState(); }

// Grows the six scratch arrays to hold the basis triangle of `order`.
bool scratchFor(RtNat32 order) {
    PatchState *s = S();
    if (!s) return false;
    if (order <= s->scratchCap && s->scratch[0]) return true;
    const RtNat32 cap = std::max<RtNat32>(order, s->scratchCap);
    const size_t sizes[6] = {(size_t)cap * cap, 2 * (size_t)cap, cap + 1, cap + 1, 3 * (size_t)cap, 3 * (size_t)cap};
    for (int i = 0; i < 6; ++i) {
        auto *p = (double *)RiReallocate(s->scratch[i], sizes[i] * sizeof(double));
        if (!p) return false;
        s->scratch[i] = p;
    }
    s->scratchCap = cap;
    return true;
}

inline double safeDiv(double a, double b) { return std::fabs(b) < PATCH_EPS ? 0.0 : a / b; }

// Values and derivatives up to `nd` (at most 2) of the m basis functions of
// span k at t into ders[d * m + r] (scratch arrays ndu and a are used).
// With MFIXED non-zero the order is MFIXED (m is ignored): the same steps
// with the loops known to the compiler.
template <RtNat32 MFIXED = 0>
void basisDerivs(const double *U, RtNat32 k, RtNat32 mGiven, double t, RtNat32 nd, double *ders, double *ndu, double *a,
                 double *left, double *right) {
    const RtNat32 m = MFIXED ? MFIXED : mGiven;
    const RtNat32 p = m - 1;
    const RtNat32 W = m; // ndu row pitch
    auto N = [&](RtNat32 r, RtNat32 c) -> double & { return ndu[r * W + c]; };
    N(0, 0) = 1.0;
    for (RtNat32 j = 1; j <= p; ++j) {
        left[j] = t - U[k + 1 - j];
        right[j] = U[k + j] - t;
        double saved = 0.0;
        for (RtNat32 r = 0; r < j; ++r) {
            N(j, r) = right[r + 1] + left[j - r];
            const double temp = safeDiv(N(r, j - 1), N(j, r));
            N(r, j) = saved + right[r + 1] * temp;
            saved = left[j - r] * temp;
        }
        N(j, j) = saved;
    }
    for (RtNat32 j = 0; j <= p; ++j) ders[j] = N(j, p);
    if (nd > p) {
        for (RtNat32 d = p + 1; d <= nd; ++d)
            for (RtNat32 j = 0; j <= p; ++j) ders[d * m + j] = 0.0;
        nd = p;
    }
    double *A[2] = {a, a + m};
    for (RtNat32 r = 0; r <= p; ++r) {
        int s1 = 0, s2 = 1;
        A[0][0] = 1.0;
        for (RtNat32 kk = 1; kk <= nd; ++kk) {
            double d = 0.0;
            const int rk = (int)r - (int)kk, pk = (int)p - (int)kk;
            if ((int)r >= (int)kk) {
                A[s2][0] = safeDiv(A[s1][0], N(pk + 1, rk));
                d = A[s2][0] * N(rk, pk);
            }
            const int j1 = rk >= -1 ? 1 : -rk;
            const int j2 = ((int)r - 1 <= pk) ? (int)kk - 1 : (int)p - (int)r;
            for (int j = j1; j <= j2; ++j) {
                A[s2][j] = safeDiv(A[s1][j] - A[s1][j - 1], N(pk + 1, rk + j));
                d += A[s2][j] * N(rk + j, pk);
            }
            if ((int)r <= pk) {
                A[s2][kk] = safeDiv(-A[s1][kk - 1], N(pk + 1, r));
                d += A[s2][kk] * N(r, pk);
            }
            ders[kk * m + r] = d;
            std::swap(s1, s2);
        }
    }
    double f = p;
    for (RtNat32 kk = 1; kk <= nd; ++kk) {
        for (RtNat32 j = 0; j <= p; ++j) ders[kk * m + j] *= f;
        f *= (double)(p - kk);
    }
}

// The basis functions of order m at t in span k (left and right hold m
// doubles of scratch). Inlined where the order is known, so that its loops
// are the compiler's to unroll with the same arithmetic.
__attribute__((always_inline)) inline void basisSteps(const double *U, RtNat32 k, RtNat32 m, double t, double *N,
                                                      double *left, double *right) {
    N[0] = 1.0;
    for (RtNat32 j = 1; j < m; ++j) {
        left[j] = t - U[k + 1 - j];
        right[j] = U[k + j] - t;
        double saved = 0.0;
        for (RtNat32 r = 0; r < j; ++r) {
            const double temp = safeDiv(N[r], right[r + 1] + left[j - r]);
            N[r] = saved + right[r + 1] * temp;
            saved = left[j - r] * temp;
        }
        N[j] = saved;
    }
}

// The basis functions of a fixed order M at t in span k.
template <RtNat32 M> void basisOfOrder(const double *U, RtNat32 k, double t, double N[M]) {
    double left[M], right[M];
    basisSteps(U, k, M, t, N, left, right);
}

// Basis functions of order 4 at one parameter (values alone, or values and
// first derivatives), remembered per thread. A quadtree's points share
// their parameters along its rows and columns (every point of a column has
// the same u), so most evaluations ask again for a basis just worked out.
// The basis in span k reads only t and the knots U[k - 2] .. U[k + 3]: an
// entry keeps those seven numbers and is used only when all of them are the
// same bits as asked, so it gives exactly what the steps would compute
// again, whatever knot vector (or record, since gone) filled it.
template <RtNat32 W> struct BasisMemo {
    static constexpr RtNat32 SLOTS = 512;
    struct Entry {
        std::uint64_t key[7]; // the bits of t, then of the six knots
        double out[W];
        RtNat32 filled;
    };
    Entry slots[SLOTS];
};

// Both memos of a thread (about 112 KB). They live on the heap, made on the
// thread's first bicubic evaluation: thread-local storage itself stays a few
// words, which a library loaded at run time (dlopen) can always be given.
struct BasisMemos {
    BasisMemo<4> values;
    BasisMemo<8> firsts;
};

// The span last found in each of two knot vectors (a patch's u and v knots
// are asked in turn). Neighbouring parameters mostly fall in the same span
// or the one next to it: a span that holds t, with the next knot not equal
// to t within tolerance and t not at the end, is the one the search would
// find, so the remembered span and its two neighbours are tried before a
// search.
struct SpanHint {
    const double *knots = nullptr;
    RtNat32 span = 0;
};

// What an evaluation reads of its thread, reached through one thread-local
// lookup per evaluation and passed on from there. `memos` is null until the
// first bicubic evaluation, and stays null when the memory for it was not
// there (evaluations then work every basis out).
struct EvalThread {
    SpanHint spanHint[2];
    unsigned spanNext = 0;
    bool memosTried = false;
    BasisMemos *memos = nullptr;
};
thread_local constinit EvalThread t_eval;

// Gives the thread's memos back when the thread ends. Only touched when the
// memos are made, so the lookups of every evaluation do not go through the
// registration of its destructor.
struct MemosOwner {
    BasisMemos *memos = nullptr;
    ~MemosOwner() {
        std::free(memos);
        if (t_eval.memos == memos) t_eval.memos = nullptr;
    }
};
thread_local MemosOwner t_memosOwner;

// The thread's memos, made on first use (all entries empty); null when the
// memory is not there.
BasisMemos *memosOf(EvalThread &te) {
    if (te.memos || te.memosTried) return te.memos;
    te.memosTried = true;
    auto *m = static_cast<BasisMemos *>(std::calloc(1, sizeof(BasisMemos)));
    if (!m) return nullptr;
    t_memosOwner.memos = m;
    te.memos = m;
    return m;
}

// The span of t by bisection (t outside the knots' range is taken to the
// nearer end, with a warning when asked).
RtNat32 spanSearch(const double *U, RtNat32 n, RtNat32 m, double t, bool warn) {
    const double lo = U[m - 1], hi = U[n];
    double x = t;
    if (t < lo || t > hi) {
        const double edge = t < lo ? lo : hi;
        if (warn && !patchSame(t, edge)) {
            RiDiagnosticBegin(0x20000000u, 457, PATCH_MODULE);
            RiDiagnosticDouble(t);
            RiDiagnosticDouble(lo);
            RiDiagnosticDouble(hi);
            RiDiagnosticEnd();
        }
        x = edge;
    }
    if (patchSame(x, hi)) {
        RtNat32 k = n - 1;
        while (k > m - 1 && patchSame(U[k], x)) --k;
        return k;
    }
    if (m >= n) return m - 1;
    RtNat32 low = m - 1, high = n;
    while (high - low > 1) {
        const RtNat32 mid = (low + high) / 2;
        if (U[mid] == x) {
            RtNat32 k = mid;
            while (k + 1 < n && patchSame(U[k + 1], x)) ++k;
            return k;
        }
        if (x < U[mid]) high = mid;
        else low = mid;
    }
    RtNat32 k = low;
    // A knot equal to t within tolerance starts the span.
    while (k + 1 < n && patchSame(U[k + 1], x)) ++k;
    return k;
}

// The span of t in U (as spanSearch answers it), tried first at the span
// last found in U on this thread.
RtNat32 spanWithHints(EvalThread &te, const double *U, RtNat32 n, RtNat32 m, double t, bool warn) {
    SpanHint *slot = nullptr;
    for (SpanHint &h : te.spanHint)
        if (h.knots == U) {
            slot = &h;
            break;
        }
    if (slot && t >= U[m - 1] && t < U[n] && !patchSame(t, U[n])) {
        // Whether span k holds t as the search would answer it.
        const auto holds = [&](RtNat32 k) {
            return k + 1 >= m && k < n && U[k] <= t && t < U[k + 1] && !patchSame(U[k + 1], t);
        };
        const RtNat32 k = slot->span;
        if (holds(k)) return k;
        if (holds(k + 1)) return slot->span = k + 1;
        if (k > 0 && holds(k - 1)) return slot->span = k - 1;
    }
    const RtNat32 k = spanSearch(U, n, m, t, warn);
    if (!slot) slot = &te.spanHint[te.spanNext++ & 1u];
    slot->knots = U;
    slot->span = k;
    return k;
}

// The entry for t in span k of U: hit when it holds that basis, else made
// over to be filled (its key set, not yet marked filled).
template <RtNat32 W>
typename BasisMemo<W>::Entry &memoEntry(BasisMemo<W> &memo, const double *U, RtNat32 k, double t, bool &hit) {
    std::uint64_t bits[7];
    std::memcpy(bits, &t, sizeof(double));
    std::memcpy(bits + 1, U + k - 2, 6 * sizeof(double));
    std::uint64_t h = bits[0] ^ ((std::uint64_t)k << 7);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    typename BasisMemo<W>::Entry &e = memo.slots[h & (BasisMemo<W>::SLOTS - 1)];
    std::uint64_t differ = e.filled ^ 1u;
    for (int i = 0; i < 7; ++i) differ |= e.key[i] ^ bits[i];
    hit = differ == 0;
    if (!hit) {
        e.filled = 0;
        std::memcpy(e.key, bits, sizeof bits);
    }
    return e;
}

// basisOfOrder<4> through the thread's memo (worked out directly without
// one).
void basisOfOrder4(BasisMemos *memos, const double *U, RtNat32 k, double t, double N[4]) {
    if (!memos) {
        basisOfOrder<4>(U, k, t, N);
        return;
    }
    bool hit;
    BasisMemo<4>::Entry &e = memoEntry(memos->values, U, k, t, hit);
    if (!hit) {
        basisOfOrder<4>(U, k, t, e.out);
        e.filled = 1;
    }
    std::memcpy(N, e.out, sizeof e.out);
}

// Values and first derivatives of the order-4 basis (basisDerivs for nd 1)
// through the thread's memo (worked out directly without one).
void firstsOfOrder4(BasisMemos *memos, const double *U, RtNat32 k, double t, double D[8]) {
    double ndu[16], a[8], left[5], right[5];
    if (!memos) {
        basisDerivs<4>(U, k, 4, t, 1, D, ndu, a, left, right);
        return;
    }
    bool hit;
    BasisMemo<8>::Entry &e = memoEntry(memos->firsts, U, k, t, hit);
    if (!hit) {
        basisDerivs<4>(U, k, 4, t, 1, e.out, ndu, a, left, right);
        e.filled = 1;
    }
    std::memcpy(D, e.out, sizeof e.out);
}

// The homogeneous point sum over an M x M block of a net with the given
// stride (4: weights stored; 3: weight 1), added in the order of sums().
template <RtNat32 M, RtNat32 STRIDE>
void pointSums(const double *H, RtNat32 nu, RtNat32 i0, RtNat32 j0, const double Nu[M], const double Nv[M],
               double S[4]) {
    double S0 = 0.0, S1 = 0.0, S2 = 0.0, S3 = 0.0;
    for (RtNat32 j = 0; j < M; ++j) {
        const double *row = H + STRIDE * ((size_t)(j0 + j) * nu + i0);
        double T0 = 0.0, T1 = 0.0, T2 = 0.0, T3 = 0.0;
        for (RtNat32 i = 0; i < M; ++i) {
            const double *q = row + STRIDE * i;
            const double c = Nu[i];
            T0 += c * q[0], T1 += c * q[1], T2 += c * q[2], T3 += c * (STRIDE == 4 ? q[3] : 1.0);
        }
        const double c = Nv[j];
        S0 += c * T0, S1 += c * T1, S2 += c * T2, S3 += c * T3;
    }
    S[0] = S0, S[1] = S1, S[2] = S2, S[3] = S3;
}

// The sums of a point and its first derivatives over an M x M block (basis
// values and derivatives Du, Dv as basisDerivs gives them for nd 1), added
// in the order of sums().
template <RtNat32 M, RtNat32 STRIDE>
void firstSums(const double *H, RtNat32 nu, RtNat32 i0, RtNat32 j0, const double *Du, const double *Dv,
               double Sm[3][3][4]) {
    std::memset(Sm, 0, sizeof(double) * 36);
    for (RtNat32 j = 0; j < M; ++j) {
        const double *row = H + STRIDE * ((size_t)(j0 + j) * nu + i0);
        double T[2][4] = {};
        for (RtNat32 i = 0; i < M; ++i) {
            const double *q = row + STRIDE * i;
            const double w = STRIDE == 4 ? q[3] : 1.0;
            for (RtNat32 a = 0; a <= 1; ++a) {
                const double c = Du[a * M + i];
                T[a][0] += c * q[0], T[a][1] += c * q[1], T[a][2] += c * q[2], T[a][3] += c * w;
            }
        }
        for (RtNat32 a = 0; a <= 1; ++a)
            for (RtNat32 bb = 0; a + bb <= 1; ++bb) {
                const double c = Dv[bb * M + j];
                for (int x = 0; x < 4; ++x) Sm[a][bb][x] += c * T[a][x];
            }
    }
}

// Homogeneous sums S[a][b] (a u-derivatives, b v-derivatives, a + b <= nd)
// of a B-spline record at (u, v) (for nd 0 only S[0][0] is written); false
// when memory runs out.
bool sums(const RtBSplinePatch *b, const double uv[2], RtNat32 nd, double Sm[3][3][4]) {
    PatchState *s = S();
    const RtPatch *h = &b->head;
    const RtNat32 uo = b->u_order, vo = b->v_order;
    const RtNat32 order = std::max(uo, vo);
    // scratchFor's own first test, made here: it holds for every evaluation
    // after the first of a patch's order.
    if (!s || (!(order <= s->scratchCap && s->scratch[0]) && !scratchFor(order))) return false;
    // A record with its own points is read in place (w = 1 when not
    // rational); only sub-patches of a mesh go through the point cache.
    const bool direct = !(h->flags & RI_PATCH_SHARED_MESH);
    const double *H = direct ? h->points : patchHomogeneous(h);
    if (!H) return false;
    const RtNat32 stride = direct ? patchStride(h) : 4u;
    EvalThread &te = t_eval;
    const RtNat32 ku = spanWithHints(te, b->u_knots, h->nu, uo, uv[0], true);
    const RtNat32 kv = spanWithHints(te, b->v_knots, h->nv, vo, uv[1], true);
    double *Du = s->scratch[4], *Dv = s->scratch[5];
    const RtNat32 nu = h->nu, i0 = ku + 1 - uo, j0 = kv + 1 - vo;
    if (nd == 0 && uo == 4 && vo == 4) { // a bicubic point: the same sums, unrolled
        BasisMemos *memos = memosOf(te);
        double Nu[4], Nv[4];
        basisOfOrder4(memos, b->u_knots, ku, uv[0], Nu);
        basisOfOrder4(memos, b->v_knots, kv, uv[1], Nv);
        if (stride == 4) pointSums<4, 4>(H, nu, i0, j0, Nu, Nv, Sm[0][0]);
        else pointSums<4, 3>(H, nu, i0, j0, Nu, Nv, Sm[0][0]);
        return true;
    }
    if (nd == 1 && uo == 4 && vo == 4) { // a bicubic point with first derivatives, unrolled
        BasisMemos *memos = memosOf(te);
        double Du4[8], Dv4[8];
        firstsOfOrder4(memos, b->u_knots, ku, uv[0], Du4);
        firstsOfOrder4(memos, b->v_knots, kv, uv[1], Dv4);
        if (stride == 4) firstSums<4, 4>(H, nu, i0, j0, Du4, Dv4, Sm);
        else firstSums<4, 3>(H, nu, i0, j0, Du4, Dv4, Sm);
        return true;
    }
    if (nd == 0) { // values alone: the basis triangle without its derivative table
        bsplineBasis(b->u_knots, ku, uo, uv[0], Du, s->scratch[2], s->scratch[3]);
        bsplineBasis(b->v_knots, kv, vo, uv[1], Dv, s->scratch[2], s->scratch[3]);
        // The point's sums alone (the only ones read for a point), added in
        // the same order as below.
        double S0 = 0.0, S1 = 0.0, S2 = 0.0, S3 = 0.0;
        for (RtNat32 j = 0; j < vo; ++j) {
            const double *row = H + stride * ((size_t)(j0 + j) * nu + i0);
            double T0 = 0.0, T1 = 0.0, T2 = 0.0, T3 = 0.0;
            for (RtNat32 i = 0; i < uo; ++i) {
                const double *q = row + stride * i;
                const double c = Du[i];
                T0 += c * q[0], T1 += c * q[1], T2 += c * q[2], T3 += c * (stride == 4 ? q[3] : 1.0);
            }
            const double c = Dv[j];
            S0 += c * T0, S1 += c * T1, S2 += c * T2, S3 += c * T3;
        }
        Sm[0][0][0] = S0, Sm[0][0][1] = S1, Sm[0][0][2] = S2, Sm[0][0][3] = S3;
        return true;
    } else {
        basisDerivs(b->u_knots, ku, uo, uv[0], nd, Du, s->scratch[0], s->scratch[1], s->scratch[2], s->scratch[3]);
        basisDerivs(b->v_knots, kv, vo, uv[1], nd, Dv, s->scratch[0], s->scratch[1], s->scratch[2], s->scratch[3]);
    }
    std::memset(Sm, 0, sizeof(double) * 36);
    for (RtNat32 j = 0; j < vo; ++j) {
        const double *row = H + stride * ((size_t)(j0 + j) * nu + i0);
        double T[3][4] = {};
        for (RtNat32 i = 0; i < uo; ++i) {
            const double *q = row + stride * i;
            const double w = stride == 4 ? q[3] : 1.0;
            for (RtNat32 a = 0; a <= nd; ++a) {
                const double c = Du[a * uo + i];
                T[a][0] += c * q[0], T[a][1] += c * q[1], T[a][2] += c * q[2], T[a][3] += c * w;
            }
        }
        for (RtNat32 a = 0; a <= nd; ++a)
            for (RtNat32 bb = 0; a + bb <= nd; ++bb) {
                const double c = Dv[bb * vo + j];
                for (int x = 0; x < 4; ++x) Sm[a][bb][x] += c * T[a][x];
            }
    }
    return true;
}

RtStatus evaluate(void *data, const double uv[2], RtNat32 nd, double *P, double *Pu, double *Pv, double *Puu,
                  double *Puv, double *Pvv) {
    auto *b = (RtBSplinePatch *)data;
    if (!b || !uv) return PATCH_REFUSED;
    double Sm[3][3][4];
    if (!sums(b, uv, nd, Sm)) return PATCH_NOMEM;
    const double W = Sm[0][0][3];
    double p[3], pu[3], pv[3];
    for (int x = 0; x < 3; ++x) p[x] = Sm[0][0][x] / W;
    if (P) std::memcpy(P, p, sizeof p);
    if (nd < 1) return 0;
    const double Wu = Sm[1][0][3], Wv = Sm[0][1][3];
    for (int x = 0; x < 3; ++x) {
        pu[x] = (Sm[1][0][x] - p[x] * Wu) / W;
        pv[x] = (Sm[0][1][x] - p[x] * Wv) / W;
    }
    if (Pu) std::memcpy(Pu, pu, sizeof pu);
    if (Pv) std::memcpy(Pv, pv, sizeof pv);
    if (nd < 2) return 0;
    const double Wuu = Sm[2][0][3], Wuv = Sm[1][1][3], Wvv = Sm[0][2][3];
    for (int x = 0; x < 3; ++x) {
        if (Puu) Puu[x] = (Sm[2][0][x] - 2 * Wu * pu[x] - Wuu * p[x]) / W;
        if (Puv) Puv[x] = (Sm[1][1][x] - Wu * pv[x] - Wv * pu[x] - Wuv * p[x]) / W;
        if (Pvv) Pvv[x] = (Sm[0][2][x] - 2 * Wv * pv[x] - Wvv * p[x]) / W;
    }
    return 0;
}

RtStatus cbPoint(void *data, const double uv[2], double P[3]) {
    return evaluate(data, uv, 0, P, nullptr, nullptr, nullptr, nullptr, nullptr);
}
RtStatus cbDerivs1(void *data, const double uv[2], double P[3], double Pu[3], double Pv[3]) {
    return evaluate(data, uv, 1, P, Pu, Pv, nullptr, nullptr, nullptr);
}

void freeRecord(RtBSplinePatch *b) {
    PatchState *s = S();
    RiDeallocate(b->u_knots);
    RiDeallocate(b->v_knots);
    b->u_knots = b->v_knots = nullptr;
    patchFreeArrays(&b->head);
    if (s && s->bound.owner == b) s->bound.owner = nullptr;
    if (s && s->lists[K_BSPLINE]) RiFreeListDeallocate(s->lists[K_BSPLINE], b);
}

RtStatus cbDestroy(void *data) {
    auto *b = (RtBSplinePatch *)data;
    if (!b) return 0;
    if (b->head.refcount > 1) {
        --b->head.refcount;
        return 0;
    }
    freeRecord(b);
    return 0;
}

// ---- Bound over a parameter box ----

void breakpoints(const double *knots, RtNat32 count, double b[9]) {
    b[0] = knots[0];
    b[8] = knots[count - 1];
    b[4] = (b[0] + b[8]) / 2;
    b[2] = (b[0] + b[4]) / 2;
    b[1] = (b[0] + b[2]) / 2;
    b[3] = (b[2] + b[4]) / 2;
    b[6] = (b[4] + b[8]) / 2;
    b[5] = (b[4] + b[6]) / 2;
    b[7] = (b[6] + b[8]) / 2;
}

// Refines c at the seven inner breakpoints and fills the first/last column
// of each breakpoint.
bool refine(CurveNet &c, const double b[9], RtNat32 first[9], RtNat32 last[9]) {
    for (int i = 1; i < 8; ++i) {
        const RtNat32 p = c.order - 1;
        if (!(b[i] > c.knots[p]) || !(b[i] < c.knots[c.n]) || patchSame(b[i], c.knots[p]) ||
            patchSame(b[i], c.knots[c.n]))
            continue;
        if (!netInsert(c, b[i], c.order)) return false;
    }
    const RtNat32 p = c.order - 1;
    for (int i = 0; i < 9; ++i) {
        if (b[i] < c.knots[p] || patchSame(b[i], c.knots[p])) {
            first[i] = last[i] = 0;
            continue;
        }
        if (b[i] > c.knots[c.n] || patchSame(b[i], c.knots[c.n])) {
            first[i] = last[i] = c.n - 1;
            continue;
        }
        RtNat32 s = 0;
        while (s < c.n + c.order && !patchSame(c.knots[s], b[i])) ++s;
        if (s >= c.n + c.order) s = p; // not met: take the whole net
        first[i] = std::min(s, c.n - 1);
        last[i] = s > 0 ? std::min(s - 1, c.n - 1) : 0;
    }
    return true;
}

RtStatus buildBoundCache(const RtBSplinePatch *b) {
    PatchState *s = S();
    BoundCache &bc = s->bound;
    RiDeallocate(bc.points);
    bc.points = nullptr;
    bc.owner = nullptr;
    const RtPatch *h = &b->head;
    const double *H = patchHomogeneous(h);
    if (!H) return RI_ERR_ALLOC;
    const RtNat32 nu = h->nu, nv = h->nv;
    // Along u: one curve per row.
    CurveNet cu{};
    cu.n = nu, cu.order = b->u_order, cu.rows = nv;
    cu.knots = (double *)RiAllocate((nu + b->u_order) * sizeof(double));
    cu.pts = (double *)RiAllocate((size_t)nu * nv * 4 * sizeof(double));
    if (!cu.knots || !cu.pts) {
        netFree(cu);
        return RI_ERR_ALLOC;
    }
    std::memcpy(cu.knots, b->u_knots, (nu + b->u_order) * sizeof(double));
    for (RtNat32 j = 0; j < nv; ++j)
        for (RtNat32 i = 0; i < nu; ++i) std::memcpy(cu.pts + 4 * ((size_t)i * nv + j), H + 4 * ((size_t)j * nu + i), 32);
    breakpoints(b->u_knots, nu + b->u_order, bc.ub);
    if (!refine(cu, bc.ub, bc.uFirst, bc.uLast)) {
        netFree(cu);
        return RI_ERR_ALLOC;
    }
    // Along v: one curve per refined column.
    const RtNat32 rnu = cu.n;
    CurveNet cv{};
    cv.n = nv, cv.order = b->v_order, cv.rows = rnu;
    cv.knots = (double *)RiAllocate((nv + b->v_order) * sizeof(double));
    cv.pts = (double *)RiAllocate((size_t)rnu * nv * 4 * sizeof(double));
    if (!cv.knots || !cv.pts) {
        netFree(cu);
        netFree(cv);
        return RI_ERR_ALLOC;
    }
    std::memcpy(cv.knots, b->v_knots, (nv + b->v_order) * sizeof(double));
    for (RtNat32 i = 0; i < rnu; ++i)
        for (RtNat32 j = 0; j < nv; ++j)
            std::memcpy(cv.pts + 4 * ((size_t)j * rnu + i), cu.pts + 4 * ((size_t)i * nv + j), 32);
    netFree(cu);
    breakpoints(b->v_knots, nv + b->v_order, bc.vb);
    if (!refine(cv, bc.vb, bc.vFirst, bc.vLast)) {
        netFree(cv);
        return RI_ERR_ALLOC;
    }
    // cv.pts: point (column i, row j) at (j * rnu + i) * 4, the grid's own order.
    bc.points = cv.pts;
    cv.pts = nullptr;
    bc.rnu = rnu;
    bc.rnv = cv.n;
    netFree(cv);
    bc.owner = b;
    return 0;
}

bool matchLow(const double b[9], double x, int &j) {
    j = 0;
    while (j < 8 && b[j + 1] - PATCH_EPS < x) ++j;
    return patchSame(x, b[j]);
}
bool matchHigh(const double b[9], double x, int &m) {
    m = 8;
    while (m > 0 && b[m - 1] + PATCH_EPS > x) --m;
    return patchSame(x, b[m]);
}

RtStatus cbBound(void *data, const double rect[4], double box[6]) {
    auto *b = (RtBSplinePatch *)data;
    PatchState *s = S();
    if (!b || !rect || !box || !s) return PATCH_REFUSED;
    if (s->bound.owner != b) {
        const RtStatus st = buildBoundCache(b);
        if (st) return st;
    }
    const BoundCache &bc = s->bound;
    int j, m, k, n;
    if (!matchLow(bc.ub, rect[0], j) || !matchHigh(bc.ub, rect[1], m) || !matchLow(bc.vb, rect[2], k) ||
        !matchHigh(bc.vb, rect[3], n))
        return 2;
    RtNat32 i0 = bc.uFirst[j], i1 = bc.uLast[m], j0 = bc.vFirst[k], j1 = bc.vLast[n];
    if (i0 > i1) std::swap(i0, i1);
    if (j0 > j1) std::swap(j0, j1);
    double out[6];
    bool any = false;
    for (RtNat32 jj = j0; jj <= j1; ++jj) {
        double part[6];
        if (!patchNetBounds(bc.points + 4 * ((size_t)jj * bc.rnu + i0), i1 - i0 + 1, 4, part)) continue;
        for (int a = 0; a < 3; ++a) {
            if (!any || part[2 * a] < out[2 * a]) out[2 * a] = part[2 * a];
            if (!any || part[2 * a + 1] > out[2 * a + 1]) out[2 * a + 1] = part[2 * a + 1];
        }
        any = true;
    }
    if (!any) return 2;
    std::memcpy(box, out, sizeof out);
    return 0;
}

// ---- Streams and debug ----

RtStatus cbWrite(void *data, void *stream) {
    auto *b = (RtBSplinePatch *)data;
    if (!b) return PATCH_REFUSED;
    RtStatus st = patchWriteHead(&b->head, stream);
    st |= patchPutNat(stream, (RtNat32)b->u_order | ((RtNat32)b->v_order << 16));
    st |= patchPutDoubles(stream, b->u_knots, (RtNat32)b->head.nu + b->u_order);
    st |= patchPutDoubles(stream, b->v_knots, (RtNat32)b->head.nv + b->v_order);
    return st;
}

void *cbRead(void *stream) {
    RtBSplinePatch *b = bsplineNew();
    if (!b) return nullptr;
    RtStatus st = patchReadHead(&b->head, stream);
    RtNat32 w = 0;
    if (!RI_STATUS_FAILED(st)) st = patchGetNat(stream, &w);
    b->u_order = (RtNat16)(w & 0xFFFFu);
    b->v_order = (RtNat16)(w >> 16);
    // A record the evaluators could not walk is refused.
    if (!RI_STATUS_FAILED(st) && (b->head.type != RI_PATCH_BSPLINE || (b->head.flags & RI_PATCH_SHARED_MESH) ||
                                  b->u_order < 1 || b->v_order < 1 || b->u_order > b->head.nu ||
                                  b->v_order > b->head.nv))
        st = PATCH_REFUSED;
    if (!RI_STATUS_FAILED(st)) st = patchGetDoubles(stream, (RtNat32)b->head.nu + b->u_order, &b->u_knots);
    if (!RI_STATUS_FAILED(st)) st = patchGetDoubles(stream, (RtNat32)b->head.nv + b->v_order, &b->v_knots);
    if (RI_STATUS_FAILED(st)) {
        freeRecord(b);
        return nullptr;
    }
    return b;
}

void ownDebug(const RtPatch *p) {
    auto *b = (const RtBSplinePatch *)p;
    RiDiagnosticBegin(PATCH_DEBUG, 416, PATCH_MODULE);
    RiDiagnosticNat32(b->u_order);
    RiDiagnosticNat32((RtNat32)p->nu + b->u_order);
    RiDiagnosticEnd();
    patchDebugKnots(b->u_knots, (RtNat32)p->nu + b->u_order);
    RiDiagnosticBegin(PATCH_DEBUG, 417, PATCH_MODULE);
    RiDiagnosticNat32(b->v_order);
    RiDiagnosticNat32((RtNat32)p->nv + b->v_order);
    RiDiagnosticEnd();
    patchDebugKnots(b->v_knots, (RtNat32)p->nv + b->v_order);
}

RtStatus cbDebug(void *data) {
    if (!data) return PATCH_REFUSED;
    patchDebug("bspline_patch", (RtPatch *)data, ownDebug);
    return 0;
}
RtStatus cbDebugBezier(void *data) {
    if (!data) return PATCH_REFUSED;
    patchDebug("bezier_patch", (RtPatch *)data, nullptr);
    return 0;
}

RtStatus makeClass(PatchState *s, int k, const char *name, const RtPatchKind &kind, bool bound, bool prop) {
    RtSurfaceClass *c = RiSurfaceClassCreate();
    if (!c) return PATCH_NOMEM;
    RtStatus st = RiSurfaceClassSetName(c, name);
    const RtFunc slots[11] = {kind.destroy, kind.point,                       nullptr,     kind.derivs1,
                              kind.derivs2, bound ? kind.bound : nullptr,     prop ? (RtFunc)patchPropSlot : nullptr,
                              kind.copy,    kind.write,                       kind.read,   kind.debug};
    for (RtNat32 i = 0; i < 11 && !RI_STATUS_FAILED(st); ++i)
        if (slots[i]) st = RiSurfaceClassSetCallBack(c, i, slots[i]);
    if (!RI_STATUS_FAILED(st)) st = RiSurfaceClassSetObjectType(c, kind.objectType);
    if (RI_STATUS_FAILED(st)) {
        RiSurfaceClassDestroy(c);
        return st;
    }
    s->classes[k] = c;
    return 0;
}

} // namespace

RtStatus patchMakeClass(PatchState *s, int k, const char *name, bool bound, bool prop) {
    return makeClass(s, k, name, s->kinds[k], bound, prop);
}

RtNat32 bsplineSpan(const double *U, RtNat32 n, RtNat32 m, double t, bool warn) {
    return spanWithHints(t_eval, U, n, m, t, warn);
}

void bsplineBasis(const double *U, RtNat32 k, RtNat32 m, double t, double *N, double *left, double *right) {
    basisSteps(U, k, m, t, N, left, right);
}

bool netInsert(CurveNet &c, double t, RtNat32 times) {
    const RtNat32 p = c.order - 1;
    RtNat32 mult = 0;
    for (RtNat32 i = 0; i < c.n + c.order; ++i)
        if (patchSame(c.knots[i], t)) {
            t = c.knots[i];
            ++mult;
        }
    for (; mult < times; ++mult) {
        RtNat32 k = p;
        while (k + 1 < c.n && c.knots[k + 1] <= t) ++k;
        auto *K = (double *)RiAllocate((c.n + c.order + 1) * sizeof(double));
        auto *Q = (double *)RiAllocate((size_t)(c.n + 1) * c.rows * 4 * sizeof(double));
        if (!K || !Q) {
            RiDeallocate(K);
            RiDeallocate(Q);
            return false;
        }
        for (RtNat32 i = 0; i <= k; ++i) K[i] = c.knots[i];
        K[k + 1] = t;
        for (RtNat32 i = k + 1; i < c.n + c.order; ++i) K[i + 1] = c.knots[i];
        const size_t pitch = (size_t)c.rows * 4;
        for (RtNat32 i = 0; i <= c.n; ++i) {
            double *q = Q + i * pitch;
            if (i + p <= k) std::memcpy(q, c.pts + i * pitch, pitch * sizeof(double));
            else if (i >= k + 1) std::memcpy(q, c.pts + (i - 1) * pitch, pitch * sizeof(double));
            else {
                const double a = safeDiv(t - c.knots[i], c.knots[i + p] - c.knots[i]);
                const double *P1 = c.pts + i * pitch, *P0 = c.pts + (i - 1) * pitch;
                for (size_t x = 0; x < pitch; ++x) q[x] = a * P1[x] + (1 - a) * P0[x];
            }
        }
        RiDeallocate(c.knots);
        RiDeallocate(c.pts);
        c.knots = K;
        c.pts = Q;
        ++c.n;
    }
    return true;
}

void netFree(CurveNet &c) {
    RiDeallocate(c.knots);
    RiDeallocate(c.pts);
    c.knots = c.pts = nullptr;
}

RtBSplinePatch *bsplineNew() {
    PatchState *s = S();
    if (!s || !s->lists[K_BSPLINE]) return nullptr;
    auto *b = (RtBSplinePatch *)RiFreeListAllocate(s->lists[K_BSPLINE]);
    if (!b) return nullptr;
    std::memset((void *)b, 0, sizeof *b);
    b->head.refcount = 1;
    b->head.type = RI_PATCH_BSPLINE;
    return b;
}

RtStatus bsplineDerivs2(void *data, const double uv[2], double P[3], double Pu[3], double Pv[3], double Puu[3],
                        double Puv[3], double Pvv[3]) {
    return evaluate(data, uv, 2, P, Pu, Pv, Puu, Puv, Pvv);
}

RtStatus bsplineKindStart(PatchState *s) {
    s->kinds[K_BSPLINE] = RtPatchKind{(RtFunc)cbDestroy, (RtFunc)cbPoint, nullptr, (RtFunc)cbDerivs1,
                                      (RtFunc)bsplineDerivs2, (RtFunc)cbBound, (RtFunc)patchCopySlot,
                                      (RtFunc)cbWrite, (RtFunc)cbRead, (RtFunc)cbDebug, 0x180006};
    if (s->kindStarted[K_BSPLINE]) return PATCH_REFUSED;
    s->lists[K_BSPLINE] = RiFreeListCreate(0x180006u, sizeof(RtBSplinePatch));
    if (!s->lists[K_BSPLINE]) return PATCH_NOMEM;
    if (!scratchFor(50)) return PATCH_NOMEM;
    const RtStatus st = makeClass(s, K_BSPLINE, "sm:bspline-patch", s->kinds[K_BSPLINE], true, true);
    if (st) return st;
    s->kindStarted[K_BSPLINE] = true;
    return 0;
}

RtStatus bezierKindStart(PatchState *s) {
    s->kinds[K_BEZIER] = s->kinds[K_BSPLINE];
    s->kinds[K_BEZIER].bound = nullptr;
    s->kinds[K_BEZIER].debug = (RtFunc)cbDebugBezier;
    if (s->kindStarted[K_BEZIER]) return PATCH_REFUSED;
    const RtStatus st = makeClass(s, K_BEZIER, "sm:bezier-patch", s->kinds[K_BEZIER], false, false);
    if (st) return st;
    s->kindStarted[K_BEZIER] = true;
    return 0;
}

void bsplineKindStop(PatchState *s) {
    RiDeallocate(s->bound.points);
    s->bound.points = nullptr;
    s->bound.owner = nullptr;
    for (double *&a : s->scratch) {
        RiDeallocate(a);
        a = nullptr;
    }
    s->scratchCap = 0;
    for (bool &b : s->kindStarted) b = false;
}
