// interp.cpp - vertex interpolation plans: for each vertex contents, the
// list of linear, copy, normalise and function entries that a weighted
// combination of vertices applies, and the routine that applies them.
#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "quarn/risystem.h"
#include "rigeom/geomint.h"
#include "risystem/rootsq.h"

namespace {

constexpr RtControlId FL_PLANS = 0x20007u;

uintptr_t packEntry(RtInt32 offset, RtNat32 n) { return (uintptr_t)((RtNat32)offset << 16 | (n & 0xFFFFu)); }
RtInt32 entryOffset(uintptr_t e) { return (RtInt32)((e >> 16) & 0xFFFFu); }
RtNat32 entryCount(uintptr_t e) { return (RtNat32)(e & 0xFFFFu); }

using sysmath::rootOfSquares;

// The plan's function entries, in order (kept out of line: few plans have
// any, and the calls would make every application keep its registers).
__attribute__((noinline)) RtStatus applyFunctions(const RtVertexInterpolator *plan, RtNat32 count,
                                                  void *const *vertices, const double *weights, void *destination) {
    const uintptr_t *e = plan->entries;
    RtStatus st = 0;
    for (RtNat32 i = 0; i < plan->functionCount; ++i, ++e)
        st |= ((RtPropInterpolateFunc)*e)(plan->contents, count, vertices, weights, destination);
    return st;
}

// A nearest entry of another size than a word or a pointer (out of line,
// for the same reason).
__attribute__((noinline)) void copyBytes(char *to, const char *from, RtNat32 size) { std::memmove(to, from, size); }

// The plan's nearest entries (after its function and linear ones): the bytes
// of the vertex with the largest weight (the first one on equal weights).
__attribute__((noinline)) void applyCopies(const RtVertexInterpolator *plan, RtNat32 count, void *const *vertices,
                                           const double *weights, char *out) {
    const uintptr_t *e = plan->entries + plan->functionCount + plan->linearCount;
    RtNat32 nearest = 0;
    if (count == 2) nearest = weights[1] > weights[0] ? 1 : 0;
    else
        for (RtNat32 v = 1; v < count; ++v)
            if (weights[v] > weights[nearest]) nearest = v;
    const RtNat32 copies = plan->copyCount;
    const char *const from = count ? (const char *)vertices[nearest] : nullptr;
    for (RtNat32 i = 0; i < copies; ++i, ++e) {
        if (!from || from == out) continue;
        const RtInt32 off = entryOffset(*e);
        const RtNat32 size = entryCount(*e);
        // Pointers and words are moved through a register.
        if (size == 8) {
            uint64_t word;
            std::memcpy(&word, from + off, sizeof word);
            std::memcpy(out + off, &word, sizeof word);
        } else if (size == 4) {
            uint32_t word;
            std::memcpy(&word, from + off, sizeof word);
            std::memcpy(out + off, &word, sizeof word);
        } else {
            copyBytes(out + off, from + off, size);
        }
    }
}

// The linear entries of a plan applied to two vertices a and b of weights
// wa and wb (destination out). Each sum starts at 0 and adds the weighted
// vertices in order, as for any count.
__attribute__((always_inline)) inline void linearTwo(const RtVertexInterpolator *plan, const char *a, const char *b,
                                                     double wa, double wb, char *out) {
    const __m128d pa = _mm_set1_pd(wa), pb = _mm_set1_pd(wb);
    // Two doubles at a time: each lane does the scalar operations (a
    // double's sum reads only its own inputs, so the order of the doubles
    // does not matter).
    const auto pair = [pa, pb](const char *x, const char *y, char *to) __attribute__((always_inline)) {
        const __m128d sum = _mm_add_pd(_mm_add_pd(_mm_setzero_pd(), _mm_mul_pd(pa, _mm_loadu_pd((const double *)x))),
                                       _mm_mul_pd(pb, _mm_loadu_pd((const double *)y)));
        _mm_storeu_pd((double *)to, sum);
    };
    // The pairs and single doubles of the linear entries were listed
    // when the plan was built: one offset each, without taking the
    // entries apart on every call.
    // (Unrolled by two: the loop's own work is a good part of a pair's,
    // and a wider unrolling spends more on choosing where to enter it
    // than it saves for the few pairs a vertex has.)
    const RtNat32 *o = plan->twoOffsets;
#pragma GCC unroll 2
    for (RtNat32 k = plan->pairCount; k; --k, ++o) pair(a + *o, b + *o, out + *o);
    // Single doubles two at a time as well, one in each lane (each
    // lane's sum is the scalar one: 0, plus the first weighted double,
    // plus the second); an odd one is left to the scalar loop.
    RtNat32 k = plan->singleCount;
    for (; k >= 2; k -= 2, o += 2) {
        const __m128d x = _mm_loadh_pd(_mm_load_sd((const double *)(a + o[0])), (const double *)(a + o[1]));
        const __m128d y = _mm_loadh_pd(_mm_load_sd((const double *)(b + o[0])), (const double *)(b + o[1]));
        const __m128d sum = _mm_add_pd(_mm_add_pd(_mm_setzero_pd(), _mm_mul_pd(pa, x)), _mm_mul_pd(pb, y));
        _mm_storel_pd((double *)(out + o[0]), sum);
        _mm_storeh_pd((double *)(out + o[1]), sum);
    }
    for (; k; --k, ++o) {
        double xv, yv;
        std::memcpy(&xv, a + *o, sizeof xv);
        std::memcpy(&yv, b + *o, sizeof yv);
        double sum = 0;
        sum += wa * xv;
        sum += wb * yv;
        std::memcpy(out + *o, &sum, sizeof sum);
    }
}

// The normalised vectors of a plan in the destination out, one offset each
// (listed with the plan), in the order of the normalise entries.
__attribute__((always_inline)) inline void normaliseListed(const RtVertexInterpolator *plan, char *out) {
    const RtNat32 *n = plan->twoOffsets + plan->pairCount + plan->singleCount;
    // Each vector is read into three scalars (an array would be taken
    // through the stack on every vector).
    for (RtNat32 k = plan->normaliseVectors; k; --k, ++n) {
        char *const at = out + *n;
        double x, y, z;
        std::memcpy(&x, at, sizeof x);
        std::memcpy(&y, at + 8, sizeof y);
        std::memcpy(&z, at + 16, sizeof z);
        const double len = rootOfSquares(x * x + y * y + z * z);
        if (len > 0) {
            x /= len, y /= len, z /= len;
            std::memcpy(at, &x, sizeof x);
            std::memcpy(at + 8, &y, sizeof y);
            std::memcpy(at + 16, &z, sizeof z);
        }
    }
}

// Applies a plan: destination := weighted combination of the vertices (all
// of them, the weights and the destination given). Inlined into its callers,
// so that the two-vertex one is compiled for its count.
__attribute__((always_inline)) inline RtStatus applyGiven(const RtVertexInterpolator *plan, RtNat32 count,
                                                          void *const *vertices, const double *weights,
                                                          void *destination) {
    const RtStatus st = plan->functionCount ? applyFunctions(plan, count, vertices, weights, destination) : 0;
    // The plan, the vertex list and the weights are read into locals first:
    // the stores into the destination could otherwise alias them, and every
    // double would read them again.
    const RtNat32 linear = plan->linearCount;
    char *const out = (char *)destination;
    if (count == 2) {
        linearTwo(plan, (const char *)vertices[0], (const char *)vertices[1], weights[0], weights[1], out);
    } else {
        const uintptr_t *e = plan->entries + plan->functionCount;
        for (RtNat32 i = 0; i < linear; ++i, ++e) {
            const uintptr_t entry = *e;
            const RtInt32 off = entryOffset(entry);
            const RtNat32 n = entryCount(entry);
            for (RtNat32 d = 0; d < n; ++d) {
                double sum = 0;
                for (RtNat32 v = 0; v < count; ++v) {
                    double x;
                    std::memcpy(&x, (const char *)vertices[v] + off + 8 * d, sizeof x);
                    sum += weights[v] * x;
                }
                std::memcpy(out + off + 8 * d, &sum, sizeof sum);
            }
        }
    }
    // Nearest entries (few plans have any: out of line, so that the others
    // keep fewer registers).
    if (plan->copyCount) applyCopies(plan, count, vertices, weights, out);
    normaliseListed(plan, out);
    return st;
}

// Any plan applied to two vertices (out of line: the dispatch above keeps
// no registers).
__attribute__((noinline)) RtStatus applyTwoAny(const RtVertexInterpolator *plan, void *const vertices[2],
                                               const double weights[2], void *destination) {
    return applyGiven(plan, 2, vertices, weights, destination);
}

// A plan of linear and normalise entries only (no function or nearest
// entry: most plans) applied to two vertices, as applyGiven does it. It
// calls nothing, and so keeps no registers of its own.
__attribute__((noinline)) RtStatus applyTwoPlain(const RtVertexInterpolator *plan, void *const vertices[2],
                                                 const double weights[2], void *destination) {
    char *const out = (char *)destination;
    linearTwo(plan, (const char *)vertices[0], (const char *)vertices[1], weights[0], weights[1], out);
    normaliseListed(plan, out);
    return 0;
}

RtStatus applyPlan(const RtVertexInterpolator *plan, RtNat32 count, void *const *vertices, const double *weights,
                   void *destination) {
    if (!plan || !vertices || !weights || !destination) return RI_ERR_BAD_ARG;
    return applyGiven(plan, count, vertices, weights, destination);
}

// The general routine applies the whole plan.
RtStatus routineGeneral(const RtVertexInterpolator *p, RtNat32 n, void *const *v, const double *w, void *d) {
    return applyPlan(p, n, v, w, d);
}

// The specialised routines serve layouts whose interpolated properties are
// only "world", "normal", "texcoords" and "screen": they combine "world",
// "normal" (then normalised) and "texcoords" and leave "screen" as it is.
// Every given vertex is taken (renderers give two, or four).
// (The vertex count N given at compile time, 0 for any count n: renderers
// give two or four, and a fixed count lets every sum be taken in registers.)
template <RtNat32 N, int D>
__attribute__((always_inline)) inline void weightedSum(RtInt32 off, RtNat32 n, void *const *v, const double *w,
                                                       void *d) {
    static_assert(D == 2 || D == 3, "two or three doubles");
    if (N) n = N;
    // The first two doubles in the lanes of one register (each lane does the
    // scalar operations: 0, plus the weighted doubles in vertex order), a
    // third one beside them.
    __m128d pair = _mm_setzero_pd();
    double third = 0;
    for (RtNat32 j = 0; j < n; ++j) {
        const char *const from = (const char *)v[j] + off;
        const double wj = w[j];
        pair = _mm_add_pd(pair, _mm_mul_pd(_mm_set1_pd(wj), _mm_loadu_pd((const double *)from)));
        if (D == 3) {
            double x;
            std::memcpy(&x, from + 16, sizeof x);
            third += wj * x;
        }
    }
    _mm_storeu_pd((double *)((char *)d + off), pair);
    if (D == 3) std::memcpy((char *)d + off + 16, &third, sizeof third);
}
template <RtNat32 N>
__attribute__((always_inline)) inline void applySpecialOf(const RtContents *c, RtNat32 n, void *const *v,
                                                          const double *w, void *d, bool normal, bool texture) {
    const RtInt32 wo = geomOffset(c, RI_KIND_VERTEX, RI_PROP_INDEX(RI_VERT_WORLD));
    const RtInt32 no = normal ? geomOffset(c, RI_KIND_VERTEX, RI_PROP_INDEX(RI_VERT_NORMAL)) : -1;
    const RtInt32 to = texture ? geomOffset(c, RI_KIND_VERTEX, RI_PROP_INDEX(RI_VERT_TEXCOORDS)) : -1;
    if (wo >= 0) weightedSum<N, 3>(wo, n, v, w, d);
    if (to >= 0) weightedSum<N, 2>(to, n, v, w, d);
    if (no >= 0) {
        weightedSum<N, 3>(no, n, v, w, d);
        double x[3];
        std::memcpy(x, (char *)d + no, sizeof x);
        const double len = rootOfSquares(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
        if (len > 0) {
            for (double &e : x) e /= len;
            std::memcpy((char *)d + no, x, sizeof x);
        }
    }
}
__attribute__((always_inline)) inline RtStatus applySpecial(const RtVertexInterpolator *p, RtNat32 n,
                                                            void *const *v, const double *w, void *d, bool normal,
                                                            bool texture) {
    if (!p || !v || !w || !d) return RI_ERR_BAD_ARG;
    const RtContents *c = p->contents;
    if (n == 4) applySpecialOf<4>(c, n, v, w, d, normal, texture);
    else if (n == 2) applySpecialOf<2>(c, n, v, w, d, normal, texture);
    else applySpecialOf<0>(c, n, v, w, d, normal, texture);
    return 0;
}
RtStatus routinePosition(const RtVertexInterpolator *p, RtNat32 n, void *const *v, const double *w, void *d) {
    return applySpecial(p, n, v, w, d, false, false);
}
RtStatus routineNormal(const RtVertexInterpolator *p, RtNat32 n, void *const *v, const double *w, void *d) {
    return applySpecial(p, n, v, w, d, true, false);
}
RtStatus routineTexture(const RtVertexInterpolator *p, RtNat32 n, void *const *v, const double *w, void *d) {
    return applySpecial(p, n, v, w, d, false, true);
}
RtStatus routineBoth(const RtVertexInterpolator *p, RtNat32 n, void *const *v, const double *w, void *d) {
    return applySpecial(p, n, v, w, d, true, true);
}

// Fills a plan from the vertex layout of its contents. 0 or 0x20000006
// (the plan then keeps its previous entries).
RtStatus buildPlan(RtVertexInterpolator *plan) {
    const RtPropertyLayout *l = geomLayout(plan->contents, RI_KIND_VERTEX);
    const RtNat32 change = RI_PROP_INDEX(RI_VERT_PARAMCHANGE), derivs = RI_PROP_INDEX(RI_VERT_PARAMDERIVS);
    const bool hasChange = l->slots[change].offset >= 0, hasDerivs = l->slots[derivs].offset >= 0;
    uintptr_t fn[GEOM_INDICES], lin[GEOM_INDICES], cp[GEOM_INDICES], nm[GEOM_INDICES];
    RtNat32 nf = 0, nl = 0, nc = 0, nn = 0;
    bool general = false, normal = false, texture = false;
    for (RtNat32 i = 0; i < GEOM_INDICES; ++i) {
        if (l->slots[i].offset < 0) continue;
        RtPropertyDeclaration *d = geomDecl(RI_KIND_VERTEX, i);
        if (!d) continue;
        const RtInt32 off = l->slots[i].offset;
        uintptr_t mode = d->interpolation;
        if (i == derivs && mode > 3 && !hasChange) mode = 3;
        if (i == change) {
            if (hasDerivs) continue;
            mode = 2;
        }
        if (mode == 2) lin[nl++] = packEntry(off, l->slots[i].size / 8);
        else if (mode == 3) {
            lin[nl++] = packEntry(off, l->slots[i].size / 8);
            nm[nn++] = packEntry(off, l->slots[i].size / 24);
        } else if (mode == 1) cp[nc++] = packEntry(off, l->slots[i].size);
        else if (mode) fn[nf++] = mode;
        const RtPropertyId id = RI_KIND_VERTEX << 8 | i;
        if (id == RI_VERT_NORMAL) normal = true;
        else if (id == RI_VERT_TEXCOORDS) texture = true;
        else if (mode && id != RI_VERT_WORLD && id != RI_VERT_NEXT && id != RI_VERT_SCREEN && id != RI_VERT_COVERT &&
                 id != RI_VERT_FLAGS)
            general = true;
    }
    // Linear entries whose doubles follow one another in the block are one
    // entry: each double is summed the same way, with less of the loop's
    // work per property.
    RtNat32 merged = 0;
    for (RtNat32 i = 0; i < nl; ++i) {
        if (merged) {
            const uintptr_t last = lin[merged - 1];
            const RtNat32 count = entryCount(last) + entryCount(lin[i]);
            if (entryOffset(last) + 8 * (RtInt32)entryCount(last) == entryOffset(lin[i]) && count <= 0xFFFFu) {
                lin[merged - 1] = packEntry(entryOffset(last), count);
                continue;
            }
        }
        lin[merged++] = lin[i];
    }
    nl = merged;
    const RtNat32 total = nf + nl + nc + nn;
    // The two-vertex offsets: every entry's pairs of doubles, then the
    // doubles that end entries of odd counts.
    RtNat32 pairs = 0, singles = 0, vectors = 0;
    for (RtNat32 i = 0; i < nl; ++i) {
        pairs += entryCount(lin[i]) / 2;
        singles += entryCount(lin[i]) % 2;
    }
    for (RtNat32 i = 0; i < nn; ++i) vectors += entryCount(nm[i]);
    const size_t entryBytes = sizeof(uintptr_t) * (total ? total : 1);
    auto *entries = (uintptr_t *)RiAllocate(entryBytes + sizeof(RtNat32) * (pairs + singles + vectors));
    if (!entries) return RI_ERR_NO_MEMORY;
    uintptr_t *e = entries;
    for (RtNat32 i = 0; i < nf; ++i) *e++ = fn[i];
    for (RtNat32 i = 0; i < nl; ++i) *e++ = lin[i];
    for (RtNat32 i = 0; i < nc; ++i) *e++ = cp[i];
    for (RtNat32 i = 0; i < nn; ++i) *e++ = nm[i];
    auto *two = reinterpret_cast<RtNat32 *>(reinterpret_cast<char *>(entries) + entryBytes);
    RtNat32 *pairAt = two, *singleAt = two + pairs;
    for (RtNat32 i = 0; i < nl; ++i) {
        const RtNat32 off = (RtNat32)entryOffset(lin[i]), n = entryCount(lin[i]);
        for (RtNat32 k = 0; k + 1 < n; k += 2) *pairAt++ = off + 8 * k;
        if (n % 2) *singleAt++ = off + 8 * (n - 1);
    }
    RtNat32 *vectorAt = singleAt;
    for (RtNat32 i = 0; i < nn; ++i)
        for (RtNat32 k = 0; k < entryCount(nm[i]); ++k) *vectorAt++ = (RtNat32)entryOffset(nm[i]) + 24 * k;
    RiDeallocate(plan->entries);
    plan->entries = entries;
    plan->twoOffsets = two;
    plan->pairCount = pairs;
    plan->singleCount = singles;
    plan->normaliseVectors = vectors;
    plan->functionCount = nf;
    plan->linearCount = nl;
    plan->copyCount = nc;
    plan->normaliseCount = nn;
    if (nf || nc || general) plan->routine = routineGeneral;
    else if (normal && texture) plan->routine = routineBoth;
    else if (normal) plan->routine = routineNormal;
    else if (texture) plan->routine = routineTexture;
    else plan->routine = routinePosition;
    return 0;
}

} // namespace

RtStatus geomPlansStart(GeomState *s) {
    s->planRecords = RiFreeListCreate(FL_PLANS, sizeof(RtVertexInterpolator));
    s->plans = nullptr;
    return s->planRecords ? 0 : RI_ERR_NO_MEMORY;
}

void geomPlansEnd(GeomState *s) {
    for (RtVertexInterpolator *p = s->plans, *n; p; p = n) {
        n = p->next;
        RiDeallocate(p->entries);
        RiFreeListDeallocate(s->planRecords, p);
    }
    s->plans = nullptr;
    if (s->planRecords) RiFreeListDestroy(s->planRecords);
    s->planRecords = nullptr;
}

RtVertexInterpolator *geomPlanFor(RtContents *contents) {
    GeomState *s = geomState();
    if (!s || !contents || !geomLayout(contents, RI_KIND_VERTEX)->blockSize) return nullptr;
    for (RtVertexInterpolator *p = s->plans; p; p = p->next)
        if (p->contents == contents) return p;
    auto *p = (RtVertexInterpolator *)RiFreeListAllocate(s->planRecords);
    if (!p) return nullptr;
    std::memset(p, 0, sizeof *p);
    p->contents = contents;
    if (buildPlan(p) != 0) {
        RiFreeListDeallocate(s->planRecords, p);
        return nullptr;
    }
    p->next = s->plans;
    s->plans = p;
    return p;
}

RtStatus geomPlansRebuild(RtNat32 vertexIndex) {
    GeomState *s = geomState();
    RtStatus st = 0;
    for (RtVertexInterpolator *p = s ? s->plans : nullptr; p; p = p->next)
        if (geomLayout(p->contents, RI_KIND_VERTEX)->slots[vertexIndex].offset >= 0 && buildPlan(p) != 0) st = 2;
    return st;
}

RtVertexInterpolateFunc geomGeneralInterpolation() { return routineGeneral; }

RtStatus geomPlanApplyTwo(const RtVertexInterpolator *plan, void *const vertices[2], const double weights[2],
                          void *destination) {
    // The general routine's work, compiled for two vertices here (the call
    // through the routine and the checks of its arguments are left out).
    if (plan->routine == routineGeneral) {
        if (!plan->functionCount && !plan->copyCount) return applyTwoPlain(plan, vertices, weights, destination);
        return applyTwoAny(plan, vertices, weights, destination);
    }
    return plan->routine ? plan->routine(plan, 2, vertices, weights, destination) : RI_ERR_FAILURE;
}
