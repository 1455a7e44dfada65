// bvh.cpp - the bounding volume hierarchy of a compact layout's triangles,
// each triangle once: a four-wide tree of single-precision boxes made by a
// binned surface-area split, and the nearest-hit query on it.
//
// A nearest-hit query walks the tree nearest box first and tests each
// triangle it reaches with the compact layout's exact test, keeping every
// hit the walk of the octree could take: the nearest and the one after it.
// The octree walk takes the nearest hit unless another lies within the
// distance tolerance of it (where the order in which the two are tested
// decides) or the nearest lies within that tolerance of the segment's ends
// (where the cells the walk visits decide); in those cases the query answers
// that the octree walk must decide, else it records the nearest hit exactly
// as that walk would.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <emmintrin.h>
#include <xmmintrin.h>

#include "quarn/rishader.h"
#include "riraycor/raycast.h"

namespace {

constexpr RtDouble PARALLEL = 1e-12;
constexpr RtDouble ETA = 1e-12;
constexpr RtNat32 LEAF_MOST = 8;   // triangles of a leaf at most
constexpr RtNat32 LEAF_FEWEST = 2; // ranges this small are always leaves
constexpr int BINS = 16;
constexpr RtNat32 SWEEP_BELOW = 16;     // ranges smaller are split by an exact sweep
constexpr RtNat32 SAMPLE_ABOVE = 16384; // ranges larger are split by a sample
constexpr RtNat32 SAMPLE = 4096;        // of about this many references
constexpr int STACK = 128;

inline RtDouble dot3(const RtDouble *a, const RtDouble *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

} // namespace

// One node: four children's boxes (box[axis][0] the lower bounds, [1] the
// upper, one lane per child) and their entries: >= 0 an interior node's
// index, < 0 a leaf, -1 - (first * 8 + count - 1): the compact triangles
// first .. first + count - 1. A child not there has an empty box (lower
// +inf, upper -inf), which no ray enters.
struct alignas(64) RayBvhNode {
    float box[3][2][4];
    RtInt32 child[4];
    RtInt32 unused[4];
};

struct RayBvh {
    RayBvhNode *nodes;
    RtNat32 nodeCount;
    RtNat32 triCount;    // the compact triangles numbered below it are in the tree
    RtDouble reach;      // the largest coordinate magnitude of any box
    RtDouble extent;     // the largest side of the root box
};

namespace {

// ---- Build ----

// A box in four lanes (x, y, z, unused): lower and upper bounds.
struct Box4 {
    __m128 lo, hi;
    void clear() {
        lo = _mm_set1_ps(INFINITY);
        hi = _mm_set1_ps(-INFINITY);
    }
    void grow(const Box4 &b) {
        lo = _mm_min_ps(lo, b.lo);
        hi = _mm_max_ps(hi, b.hi);
    }
    void grow(__m128 p) {
        lo = _mm_min_ps(lo, p);
        hi = _mm_max_ps(hi, p);
    }
    float area() const {
        // The sides taken from the lanes in registers (no trip through memory).
        const __m128 d = _mm_sub_ps(hi, lo);
        const float d0 = _mm_cvtss_f32(d), d1 = _mm_cvtss_f32(_mm_shuffle_ps(d, d, 1)),
                    d2 = _mm_cvtss_f32(_mm_shuffle_ps(d, d, 2));
        return d0 < 0 ? 0.0f : d0 * d1 + d1 * d2 + d2 * d0;
    }
    float lower(int a) const {
        alignas(16) float v[4];
        _mm_store_ps(v, lo);
        return v[a];
    }
    float upper(int a) const {
        alignas(16) float v[4];
        _mm_store_ps(v, hi);
        return v[a];
    }
};

// The areas of four boxes' sides, one a lane, each as Box4::area() makes it.
inline __m128 areas4(const Box4 *b) {
    __m128 x = _mm_sub_ps(b[0].hi, b[0].lo), y = _mm_sub_ps(b[1].hi, b[1].lo), z = _mm_sub_ps(b[2].hi, b[2].lo),
           w = _mm_sub_ps(b[3].hi, b[3].lo);
    _MM_TRANSPOSE4_PS(x, y, z, w);
    const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, y), _mm_mul_ps(y, z)), _mm_mul_ps(z, x));
    return _mm_andnot_ps(_mm_cmplt_ps(x, _mm_setzero_ps()), sum);
}

// One triangle as the build sorts it: its box (lanes x, y, z) and its
// compact number (in the lower bound's fourth lane).
struct alignas(16) Ref {
    float lo[4], hi[4];
    RtNat32 id() const {
        RtNat32 v;
        std::memcpy(&v, &lo[3], sizeof v);
        return v;
    }
    // Twice its box's centre (the build compares centres only).
    __m128 centre() const { return _mm_add_ps(_mm_load_ps(lo), _mm_load_ps(hi)); }
    float centre(int a) const { return lo[a] + hi[a]; }
    Box4 box() const { return {_mm_load_ps(lo), _mm_load_ps(hi)}; }
};

// A range of references with its box and the box of its centres, and the
// array that holds it (1: the builder's scratch array).
struct Range {
    RtNat32 b, e;
    Box4 box, centres;
    RtNat32 in = 0;
};

// How a range splits by its bins: along axis, the references whose bin
// (of bins over the centres from lo, scale bins per unit) is below bestK
// go lower.
struct Plan {
    int axis, bins, bestK;
    float lo, scale;
    bool sampled;
    // The bin of a reference's centre (its lanes as Ref::centre() makes
    // them), read from the lane of axis A (axis == A): the loops over
    // references are made once per axis, so that each reads its centre at a
    // fixed place. No centre lies below lo, the lowest of the range's
    // centres, and the scale keeps the highest below `bins`: only a quotient
    // out of range (a centre beyond the float range) needs the bound, which
    // takes it to the last bin, the side lowerCentre() puts it on. The
    // quotient is truncated to 64 bits, the width the bin is used at: one
    // beyond that range, or NaN, gives the top bit alone, above every bin.
    // BOUND false leaves the bound out, where no quotient can reach it (see
    // needsBound()).
    template <int A, bool BOUND = true> size_t bin(__m128 centre) const {
        const float c = _mm_cvtss_f32(_mm_shuffle_ps(centre, centre, A));
        const auto k = (size_t)_mm_cvttss_si64(_mm_set_ss((c - lo) * scale));
        if constexpr (!BOUND) return k;
        return std::min(k, (size_t)bins - 1);
    }
    // Whether a quotient can reach the bound: not when the span of the
    // centres (hi - lo, rounded) and the scale are finite. Then every centre
    // c of the range is finite, 0 <= c - lo <= span as rounded, and
    // (c - lo) * scale <= span * scale, which is below bins * 0.99999 but
    // for a few roundings: below `bins`.
    static bool needsBound(float span, float scale) { return !(std::isfinite(span) && std::isfinite(scale)); }
    // Whether a reference of centre c (x of centre x.centre(A)) goes lower:
    // its bin < bestK, without the bin (the bins scaled are below `bins`,
    // and bestK lies in 1 .. bins - 1).
    bool lowerCentre(float c) const { return (c - lo) * scale < (float)bestK; }
    // The least centre that does not go lower (limited true), found once so
    // that the parting compares each centre with it alone: with lo and scale
    // finite and scale above zero, (c - lo) * scale rounded never falls as c
    // grows (infinities included: -infinity goes lower, +infinity does not),
    // so the centres that go lower are exactly those below the least that
    // does not. Both zeros go the same way (their differences from lo are
    // the same but for a zero's sign), so the compare, which holds them
    // equal, answers for both; a NaN goes lower by neither. Else (a span
    // beyond the float range) limited is false and lowerCentre() decides.
    float limit;
    bool limited;
    void findLimit(float span) {
        limited = !needsBound(span, scale) && scale > 0;
        if (!limited) return;
        // Floats in their order as unsigned keys (-0 just below +0).
        auto keyOf = [](float f) {
            RtNat32 u;
            std::memcpy(&u, &f, sizeof u);
            return u >> 31 ? ~u : u | 0x80000000u;
        };
        auto floatOf = [](RtNat32 key) {
            const RtNat32 u = key >> 31 ? key & 0x7FFFFFFFu : ~key;
            float f;
            std::memcpy(&f, &u, sizeof f);
            return f;
        };
        const RtNat32 least = keyOf(-INFINITY), most = keyOf(INFINITY);
        // low's float goes lower, high's does not: bracketed from the
        // quotient's own estimate, widened by doubling steps, then halved.
        RtNat32 low = least, high = most;
        const float guess = lo + (float)bestK / scale;
        if (guess == guess) {
            const RtNat32 g = keyOf(guess);
            RtNat32 step = 1;
            if (lowerCentre(guess)) {
                low = g;
                for (;;) {
                    const RtNat32 up = most - low > step ? low + step : most;
                    if (!lowerCentre(floatOf(up))) {
                        high = up;
                        break;
                    }
                    low = up;
                    step *= 2;
                }
            } else {
                high = g;
                for (;;) {
                    const RtNat32 down = high - least > step ? high - step : least;
                    if (lowerCentre(floatOf(down))) {
                        low = down;
                        break;
                    }
                    high = down;
                    step *= 2;
                }
            }
        }
        while (high - low > 1) {
            const RtNat32 mid = low + (high - low) / 2;
            if (lowerCentre(floatOf(mid))) low = mid;
            else high = mid;
        }
        limit = floatOf(high);
    }
    // Whether the reference of a centre (its lanes as Ref::centre() makes
    // them: lane A is x.centre(A)) goes lower: by the limit where there is
    // one, else by lowerCentre().
    template <int A, bool LIMITED> bool centreLower(__m128 centre) const {
        const float c = _mm_cvtss_f32(_mm_shuffle_ps(centre, centre, A));
        if constexpr (LIMITED) return c < limit;
        return lowerCentre(c);
    }
};

// fn(std::integral_constant<int, axis>()): fn made once per axis.
template <class Fn> inline void byAxis(int axis, Fn &&fn) {
    switch (axis) {
    case 0: fn(std::integral_constant<int, 0>()); break;
    case 1: fn(std::integral_constant<int, 1>()); break;
    default: fn(std::integral_constant<int, 2>()); break;
    }
}

// What the split of a range is: none (a leaf), halves by count, or by bins.
enum class Cut { LEAF, HALVES, BINS };

// The bins of one range: each bin's references counted and the box of
// their boxes.
struct Bins {
    struct Bin {
        Box4 box;
    } at[BINS];
    RtNat32 count[BINS];
};

// A range and how it splits.
struct Kid {
    Range whole, lower, upper;
    bool split;
};

// Places b .. e of a range whose references lie apart from the rest of
// it: the reference of place i is at[i - b].
struct Block {
    RtNat32 b, e;
    const Ref *at;
};

// The known splits of ranges, by range.
using Known = std::unordered_map<uint64_t, Kid>;
inline uint64_t keyOf(const Range &r) { return (uint64_t)r.b << 32 | r.e; }

// The nodes a builder appends, in a block of the memory manager's aligned
// to a cache line, which the finished tree can keep as it is.
class NodeStore {
  public:
    NodeStore() = default;
    NodeStore(const NodeStore &) = delete;
    NodeStore &operator=(const NodeStore &) = delete;
    NodeStore(NodeStore &&o) noexcept { swap(o); }
    ~NodeStore() { RiDeallocate(block_); }
    void swap(NodeStore &o) noexcept {
        std::swap(block_, o.block_);
        std::swap(at_, o.at_);
        std::swap(size_, o.size_);
        std::swap(capacity_, o.capacity_);
    }
    size_t size() const { return size_; }
    // The bytes of its block (0: none).
    size_t room() const { return block_ ? sizeof(RayBvhNode) * capacity_ + 64 : 0; }
    RayBvhNode *data() { return at_; }
    const RayBvhNode *data() const { return at_; }
    RayBvhNode &operator[](size_t i) { return at_[i]; }
    const RayBvhNode &operator[](size_t i) const { return at_[i]; }
    // Room for count nodes (throws std::bad_alloc when there is none).
    void reserve(size_t count) {
        if (count <= capacity_) return;
        if (count > (std::numeric_limits<size_t>::max() - 64) / sizeof(RayBvhNode)) throw std::bad_alloc();
        void *b = RiAllocate(sizeof(RayBvhNode) * count + 64);
        if (!b) throw std::bad_alloc();
        auto *to = reinterpret_cast<RayBvhNode *>(((uintptr_t)b + 63) & ~(uintptr_t)63);
        if (size_) std::memcpy(static_cast<void *>(to), at_, sizeof(RayBvhNode) * size_);
        RiDeallocate(block_);
        block_ = b;
        at_ = to;
        capacity_ = count;
    }
    // Takes an empty store's room from a block of `bytes` (freed with the
    // store; nothing when it holds no node).
    void adopt(void *block, size_t bytes) {
        if (!block || bytes < sizeof(RayBvhNode) + 64) {
            RiDeallocate(block);
            return;
        }
        RiDeallocate(block_);
        block_ = block;
        at_ = reinterpret_cast<RayBvhNode *>(((uintptr_t)block + 63) & ~(uintptr_t)63);
        size_ = 0;
        capacity_ = (bytes - 64) / sizeof(RayBvhNode);
    }
    // A node's slot appended (the caller writes the whole node); its index.
    size_t append() {
        if (size_ == capacity_) reserve(capacity_ ? 2 * capacity_ : 64);
        return size_++;
    }
    // Frees the nodes.
    void release() {
        NodeStore none;
        swap(none);
    }
    // Hands the block over to the caller (who frees it with RiDeallocate);
    // the store is left empty.
    void *take() {
        void *b = block_;
        block_ = nullptr;
        at_ = nullptr;
        size_ = capacity_ = 0;
        return b;
    }

  private:
    void *block_ = nullptr;
    RayBvhNode *at_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
};

struct Builder {
    Ref *refs;
    Ref *scratch;                    // as many as refs, for the splits
    NodeStore nodes;
    struct Job;
    std::vector<Job> *jobs = nullptr;
    RtNat32 jobSize = 0;
    const Known *known = nullptr;    // splits made before, taken as they are
    RtNat32 knownAbove = 0;          // known holds only ranges larger than this
    // Whether a split writes both parts to the other array (which saves
    // moving the upper part back); else the parts stay in the array of the
    // range. A leaf is moved back to refs by node().
    bool flip = false;

    // The array that holds r.
    Ref *base(const Range &r) const { return r.in ? scratch : refs; }

    // The range b, e of the array `in` with its boxes.
    Range measured(RtNat32 b, RtNat32 e, RtNat32 in) const {
        Range r{b, e, {}, {}, in};
        const Ref *from = base(r);
        r.box.clear();
        r.centres.clear();
        for (RtNat32 i = b; i < e; ++i) {
            r.box.grow(from[i].box());
            r.centres.grow(from[i].centre());
        }
        return r;
    }

    // How r splits, with its bins when by bins. SCATTERED: r is larger than
    // a sample and its references lie in blocks (those of its places in
    // order) rather than in order from its start.
    template <bool SCATTERED = false> Cut plan(const Range &r, Plan &p, Bins &bin, const Block *blocks = nullptr) const {
        const RtNat32 n = r.e - r.b;
        if (n <= LEAF_FEWEST) return Cut::LEAF;
        alignas(16) float span4[4], lo4[4];
        _mm_store_ps(span4, _mm_sub_ps(r.centres.hi, r.centres.lo));
        _mm_store_ps(lo4, r.centres.lo);
        int axis = 0;
        for (int a = 1; a < 3; ++a)
            if (span4[a] > span4[axis]) axis = a;
        const float lo = lo4[axis], span = span4[axis];
        // Every centre the same: halves by count, or a leaf.
        if (!(span > 0)) return n <= LEAF_MOST ? Cut::LEAF : Cut::HALVES;
        // Fewer bins for a small range (whose bins cost more than its references).
        const int bins = n >= 2 * BINS ? BINS : std::max(4, (int)n / 2);
        p = Plan{axis, bins, -1, lo, (float)bins / span * 0.99999f, n > SAMPLE_ABOVE};
        // A large range is split by the surface areas of a sample of it.
        const RtNat32 step = p.sampled ? n / SAMPLE : 1;
        const Plan at = p;
        // A sample's references lie a page or more apart: each is asked for
        // well ahead of its use.
        constexpr RtNat32 AHEAD = 16;
        const RtNat32 ahead = p.sampled ? std::min(n, AHEAD * step) : 0;
        const Ref *refs = base(r);
        // Neighbouring references mostly fall in the same bin, and each
        // waits for the one before it to store that bin's box and count: a
        // range read whole alternates between two sets of bins, merged
        // after (a box grown in either order is the same box).
        Bins spare;
        const bool twoSets = !p.sampled && n >= 4 * BINS;
        Bins &odd = twoSets ? spare : bin;
        for (int k = 0; k < bins; ++k) {
            bin.at[k].box.clear(), bin.count[k] = 0;
            if (twoSets) spare.at[k].box.clear(), spare.count[k] = 0;
        }
        const bool bound = Plan::needsBound(span, p.scale);
        byAxis(axis, [&](auto A) {
            auto binAll = [&](auto asking, auto bounding) __attribute__((always_inline)) {
                auto add = [&](Bins &to, const Ref *x) __attribute__((always_inline)) {
                    const __m128 lo = _mm_load_ps(x->lo), hi = _mm_load_ps(x->hi);
                    const __m128 centre = _mm_add_ps(lo, hi);
                    const size_t k = at.template bin<A, decltype(bounding)::value>(centre);
                    ++to.count[k];
                    to.at[k].box.grow(Box4{lo, hi});
                };
                if constexpr (SCATTERED) {
                    // The same places read through the blocks, each found
                    // from the block of the place before it (the places
                    // rise; every reference goes to the one set of bins).
                    const Block *got = blocks, *ask = blocks;
                    auto find = [](const Block *&k, RtNat32 i) __attribute__((always_inline)) {
                        while (i >= k->e) ++k;
                        return k->at + (i - k->b);
                    };
                    for (RtNat32 i = r.b; i < r.e; i += step) {
                        if (decltype(asking)::value && i + ahead < r.e)
                            _mm_prefetch(reinterpret_cast<const char *>(find(ask, i + ahead)), _MM_HINT_T0);
                        add(bin, find(got, i));
                    }
                } else if constexpr (decltype(asking)::value) {
                    // (The loop made apart for a sample, the only one that asks ahead.)
                    RtNat32 i = r.b;
                    for (; i + step < r.e; i += 2 * step) {
                        if (i + ahead < r.e)
                            _mm_prefetch(reinterpret_cast<const char *>(refs + i + ahead), _MM_HINT_T0);
                        if (i + step + ahead < r.e)
                            _mm_prefetch(reinterpret_cast<const char *>(refs + i + step + ahead), _MM_HINT_T0);
                        add(bin, refs + i);
                        add(odd, refs + i + step);
                    }
                    if (i < r.e) add(bin, refs + i);
                } else {
                    // Every reference (step 1), walked by pointer.
                    const Ref *x = refs + r.b, *const end = refs + r.e, *const last = end - 1;
                    for (; x < last; x += 2) {
                        add(bin, x);
                        add(odd, x + 1);
                    }
                    if (x < end) add(bin, x);
                }
            };
            if (ahead) {
                if (bound) binAll(std::true_type(), std::true_type());
                else binAll(std::true_type(), std::false_type());
            } else if (bound) {
                binAll(std::false_type(), std::true_type());
            } else {
                binAll(std::false_type(), std::false_type());
            }
        });
        if (twoSets)
            for (int k = 0; k < bins; ++k) {
                bin.at[k].box.grow(spare.at[k].box);
                bin.count[k] += spare.count[k];
            }
        // The box and count of the bins below each cut k (grown first to
        // last) and of those from k on (grown last to first), for the cuts
        // k = 1 .. bins - 1, both grown in one loop; then the cuts' costs
        // four at a time, and the cheapest cut (the lowest of those equally
        // cheap). A cut with no reference on a side is none: its cost is a
        // NaN, never below another.
        Box4 first[BINS], rest[BINS];
        alignas(16) RtNat32 firstCount[BINS], restCount[BINS];
        {
            Box4 a, z;
            a.clear(), z.clear();
            RtNat32 ca = 0, cz = 0;
            for (int k = 1; k < bins; ++k) {
                a.grow(bin.at[k - 1].box);
                ca += bin.count[k - 1];
                first[k] = a;
                firstCount[k] = ca;
                z.grow(bin.at[bins - k].box);
                cz += bin.count[bins - k];
                rest[bins - k] = z;
                restCount[bins - k] = cz;
            }
        }
        // The lanes of no cut (0, and bins up to the group's end).
        const int through = (bins + 3) & ~3;
        const Box4 none{_mm_setzero_ps(), _mm_setzero_ps()};
        first[0] = rest[0] = none;
        firstCount[0] = restCount[0] = 0;
        for (int k = bins; k < through; ++k) first[k] = rest[k] = none, firstCount[k] = restCount[k] = 0;
        alignas(16) float cost[BINS];
        for (int g = 0; g < through; g += 4) {
            const __m128i cl = _mm_load_si128(reinterpret_cast<const __m128i *>(firstCount + g)),
                          cr = _mm_load_si128(reinterpret_cast<const __m128i *>(restCount + g));
            const __m128 c = _mm_add_ps(_mm_mul_ps(areas4(first + g), _mm_cvtepi32_ps(cl)),
                                        _mm_mul_ps(areas4(rest + g), _mm_cvtepi32_ps(cr)));
            const __m128i empty = _mm_or_si128(_mm_cmpeq_epi32(cl, _mm_setzero_si128()),
                                               _mm_cmpeq_epi32(cr, _mm_setzero_si128()));
            _mm_store_ps(cost + g, _mm_or_ps(c, _mm_castsi128_ps(empty)));
        }
        float best = INFINITY;
        int bestK = -1;
        for (int k = 1; k < bins; ++k)
            if (cost[k] < best) best = cost[k], bestK = k;
        if (bestK < 0) return n <= LEAF_MOST ? Cut::LEAF : Cut::HALVES;
        // A node test costs about as much as a triangle test.
        const float area = r.box.area();
        if (n <= LEAF_MOST && area * (float)n <= area + best) return Cut::LEAF;
        p.bestK = bestK;
        p.findLimit(span);
        return Cut::BINS;
    }

    // A small range split by the surface areas of every cut between its
    // references sorted by centre along the widest axis of the centres (a
    // few compares, cheaper than bins and exact); as split().
    bool sweep(const Range &r, Range &lower, Range &upper) const {
        const RtNat32 n = r.e - r.b;
        alignas(16) float span4[4];
        _mm_store_ps(span4, _mm_sub_ps(r.centres.hi, r.centres.lo));
        int axis = 0;
        for (int a = 1; a < 3; ++a)
            if (span4[a] > span4[axis]) axis = a;
        if (!(span4[axis] > 0)) {
            if (n <= LEAF_MOST) return false;
            lower = measured(r.b, r.b + n / 2, r.in);
            upper = measured(r.b + n / 2, r.e, r.in);
            return true;
        }
        const Ref *from = base(r) + r.b;
        // Each reference's place by centre: the count of those before it
        // (lower, or the same and earlier), compared four at a time without
        // a branch.
        alignas(16) float key[SWEEP_BELOW + 1];
        for (RtNat32 i = 0; i < n; ++i) key[i] = from[i].centre(axis);
        // A range already in order along the axis (as each part of a range
        // swept along it is) keeps its order: each reference's place, the
        // count of those before it, is where it is.
        bool inOrder = true;
        for (RtNat32 i = 1; i < n; ++i) inOrder &= key[i - 1] <= key[i];
        Ref ranked[SWEEP_BELOW];
        const Ref *sorted = from;
        if (!inOrder) {
            for (RtNat32 i = n; i < SWEEP_BELOW; ++i) key[i] = INFINITY;
            const __m128 k0 = _mm_load_ps(key), k1 = _mm_load_ps(key + 4), k2 = _mm_load_ps(key + 8),
                         k3 = _mm_load_ps(key + 12);
            alignas(16) static constexpr RtInt32 LANE[SWEEP_BELOW] = {0, 1, 2, 3, 4, 5, 6, 7,
                                                                      8, 9, 10, 11, 12, 13, 14, 15};
            const RtNat32 columns = (n + 3) / 4;
            for (RtNat32 i = 0; i < n; ++i) {
                const __m128 c = _mm_set1_ps(key[i]);
                const __m128i at = _mm_set1_epi32((RtInt32)i);
                // Before i: lower, or the same and in an earlier lane (each lane
                // counts those of its column: -1 a compare that holds).
                auto before = [&](__m128 k, int l) {
                    const __m128i lane = _mm_load_si128(reinterpret_cast<const __m128i *>(LANE + l));
                    const __m128i earlier = _mm_cmpgt_epi32(at, lane);
                    const __m128 same = _mm_and_ps(_mm_cmpeq_ps(k, c), _mm_castsi128_ps(earlier));
                    return _mm_castps_si128(_mm_or_ps(_mm_cmplt_ps(k, c), same));
                };
                // Only the columns that hold references are counted (those
                // past n hold infinity, never before a reference's centre).
                __m128i count = before(k0, 0);
                if (columns > 1) count = _mm_add_epi32(count, before(k1, 4));
                if (columns > 2) count = _mm_add_epi32(count, before(k2, 8));
                if (columns > 3) count = _mm_add_epi32(count, before(k3, 12));
                count = _mm_add_epi32(count, _mm_shuffle_epi32(count, _MM_SHUFFLE(1, 0, 3, 2)));
                count = _mm_add_epi32(count, _mm_shuffle_epi32(count, _MM_SHUFFLE(2, 3, 0, 1)));
                ranked[-_mm_cvtsi128_si32(count)] = from[i];
            }
            sorted = ranked;
        }
        // The box of the first i references (grown first to last) and of
        // those from i on (grown last to first), for the cuts i = 1 .. n - 1,
        // both grown in one loop; then the cuts' costs four at a time, and
        // the cheapest cut (the highest of those equally cheap).
        Box4 first[SWEEP_BELOW], rest[SWEEP_BELOW];
        {
            Box4 a, z;
            a.clear(), z.clear();
            for (RtNat32 i = 1; i < n; ++i) {
                a.grow(sorted[i - 1].box());
                first[i] = a;
                z.grow(sorted[n - i].box());
                rest[n - i] = z;
            }
        }
        // The lanes of no cut (0, and n up to the group's end) hold empty
        // sides; their costs are never read.
        const RtNat32 through = (n + 3) & ~3u;
        const Box4 none{_mm_setzero_ps(), _mm_setzero_ps()};
        first[0] = rest[0] = none;
        for (RtNat32 i = n; i < through; ++i) first[i] = rest[i] = none;
        alignas(16) float cost[SWEEP_BELOW];
        const __m128 all = _mm_set1_ps((float)n);
        for (RtNat32 g = 0; g < through; g += 4) {
            const __m128 i = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32((RtInt32)g), _mm_setr_epi32(0, 1, 2, 3)));
            _mm_store_ps(cost + g, _mm_add_ps(_mm_mul_ps(areas4(first + g), i),
                                              _mm_mul_ps(areas4(rest + g), _mm_sub_ps(all, i))));
        }
        float best = INFINITY;
        RtNat32 cut = 0;
        for (RtNat32 i = n - 1; i >= 1; --i)
            if (cost[i] < best) best = cost[i], cut = i;
        // No cut of finite cost (areas beyond the float range): halves by
        // count, or a leaf, as by bins.
        if (cut == 0) {
            if (n <= LEAF_MOST) return false;
            lower = measured(r.b, r.b + n / 2, r.in);
            upper = measured(r.b + n / 2, r.e, r.in);
            return true;
        }
        // A node test costs about as much as a triangle test.
        const float area = r.box.area();
        if (n <= LEAF_MOST && area * (float)n <= area + best) return false;
        const RtNat32 to = flip ? r.in ^ 1u : r.in;
        // Written in order (unless they are there already), the boxes of the
        // parts' centres and the upper part's box grown as they go, first to
        // last; the lower part's box is the one its cut was costed with.
        Ref *out = (to ? scratch : refs) + r.b;
        Box4 lowCentres, highBox, highCentres;
        lowCentres.clear(), highBox.clear(), highCentres.clear();
        auto write = [&](auto copy) {
            for (RtNat32 i = 0; i < cut; ++i) {
                const Box4 x = sorted[i].box();
                if constexpr (decltype(copy)::value) _mm_store_ps(out[i].lo, x.lo), _mm_store_ps(out[i].hi, x.hi);
                lowCentres.grow(_mm_add_ps(x.lo, x.hi));
            }
            for (RtNat32 i = cut; i < n; ++i) {
                const Box4 x = sorted[i].box();
                if constexpr (decltype(copy)::value) _mm_store_ps(out[i].lo, x.lo), _mm_store_ps(out[i].hi, x.hi);
                highBox.grow(x);
                highCentres.grow(_mm_add_ps(x.lo, x.hi));
            }
        };
        if (out != sorted) write(std::true_type());
        else write(std::false_type());
        lower = Range{r.b, r.b + cut, first[cut], lowCentres, to};
        upper = Range{r.b + cut, r.e, highBox, highCentres, to};
        return true;
    }

    // Splits r into lower and upper (the references reordered); false when
    // r is better left a leaf.
    bool split(const Range &r, Range &lower, Range &upper) const {
        const RtNat32 n = r.e - r.b;
        if (n <= LEAF_FEWEST) return false;
        if (n < SWEEP_BELOW) return sweep(r, lower, upper);
        Plan p{};
        Bins bin;
        const Cut cut = plan(r, p, bin);
        if (cut == Cut::LEAF) return false;
        if (cut == Cut::HALVES) {
            lower = measured(r.b, r.b + n / 2, r.in);
            upper = measured(r.b + n / 2, r.e, r.in);
            return true;
        }
        // The parts without a branch per reference, the lower ones first
        // and the upper ones after them last to first: when flipping, both
        // straight to the other array; else the lower ones in place (never
        // ahead of the one read) and the upper ones through the scratch
        // array and then after them.
        Ref *in = base(r) + r.b;
        Ref *out = (r.in ? refs : scratch) + r.b;
        Ref *lowTo = flip ? out : in;
        // The next lower part's place, and the place after the next upper
        // one's (moved as pointers: no place is worked out from a count).
        Ref *lowAt = lowTo, *highAt = out + n;
        const Plan part = p;
        const RtNat32 to = flip ? r.in ^ 1u : r.in;
        lower = Range{r.b, r.b, {}, {}, to};
        upper = Range{r.b, r.e, {}, {}, to};
        lower.box.clear(), lower.centres.clear(), upper.box.clear(), upper.centres.clear();
        // A part goes below the cut exactly when its bin does: with bins over
        // every reference, the parts' boxes are those of their bins, and the
        // boxes of their centres are grown here as each is parted (the same
        // boxes but for the sign of a zero bound, which no use of a range's
        // centres tells apart). A plan made on a sample has no such bins:
        // the parts' boxes are then grown here too, in blocks: each bound
        // (of equal ones, which differ at most in a zero's sign) taken from
        // the lower part's last reference and, block by block, from the upper
        // part's first in the block, as growing them from each block's
        // references once written, in the order they lie, would take it.
        constexpr RtNat32 BLOCK = 256;
        Box4 lowBox = lower.box, lowCentres = lower.centres, highBox = upper.box, highCentres = upper.centres;
        auto parting = [&](auto A, auto boxes, auto limited) {
            // The places and boxes worked on in variables of the loop's own
            // (kept in registers, and stored back once at the end).
            Ref *lows = lowAt, *highs = highAt;
            Box4 lb = lowBox, lc = lowCentres, hb = highBox, hc = highCentres;
            for (RtNat32 b = 0; b < n; b += BLOCK) {
                const Ref *from = in + b, *const end = in + std::min(n, b + BLOCK);
                // The block's upper boxes, each bound the first of equal ones
                // (the operands of min and max turned about).
                [[maybe_unused]] Box4 blockBox, blockCentres;
                if constexpr (decltype(boxes)::value) blockBox.clear(), blockCentres.clear();
                for (; from < end; ++from) {
                    // Read once into registers: the centre's lane of the
                    // axis decides, and the bounds are stored as read.
                    const __m128 lo = _mm_load_ps(from->lo), hi = _mm_load_ps(from->hi);
                    const __m128 c = _mm_add_ps(lo, hi);
                    Ref *to;
                    if (part.template centreLower<A, decltype(limited)::value>(c)) {
                        to = lows++;
                        if constexpr (decltype(boxes)::value) lb.grow(Box4{lo, hi});
                        lc.grow(c);
                    } else {
                        to = --highs;
                        if constexpr (decltype(boxes)::value) {
                            blockBox.lo = _mm_min_ps(lo, blockBox.lo), blockBox.hi = _mm_max_ps(hi, blockBox.hi);
                            blockCentres.lo = _mm_min_ps(c, blockCentres.lo);
                            blockCentres.hi = _mm_max_ps(c, blockCentres.hi);
                        } else {
                            hc.grow(c);
                        }
                    }
                    _mm_store_ps(to->lo, lo);
                    _mm_store_ps(to->hi, hi);
                }
                if constexpr (decltype(boxes)::value) hb.grow(blockBox), hc.grow(blockCentres);
            }
            lowAt = lows, highAt = highs;
            lowBox = lb, lowCentres = lc, highBox = hb, highCentres = hc;
        };
        byAxis(p.axis, [&](auto A) {
            if (p.sampled) {
                if (p.limited) parting(A, std::true_type(), std::true_type());
                else parting(A, std::true_type(), std::false_type());
            } else if (p.limited) {
                parting(A, std::false_type(), std::true_type());
            } else {
                parting(A, std::false_type(), std::false_type());
            }
        });
        const auto low = (RtNat32)(lowAt - lowTo);
        lower.box = lowBox, lower.centres = lowCentres, upper.box = highBox, upper.centres = highCentres;
        if (!flip) std::memcpy(in + low, out + low, sizeof(Ref) * (n - low));
        lower.e = upper.b = r.b + low;
        if (p.sampled) return true;
        for (int k = 0; k < p.bins; ++k) {
            if (!bin.count[k]) continue;
            (k < p.bestK ? lower : upper).box.grow(bin.at[k].box);
        }
        return true;
    }

    // A subtree left for the threads, and the slot that names it.
    struct Job {
        Kid kid;
        size_t node;
        int lane;
    };
    Kid kid(const Range &r) const {
        Kid k;
        kid(r, k);
        return k;
    }
    // The same written to out (r may be out.lower, which it replaces, but
    // no other part of out).
    void kid(const Range &r, Kid &out) const {
        if (known && r.e - r.b > knownAbove) {
            const auto at = known->find(keyOf(r));
            if (at != known->end()) {
                out = at->second;
                return;
            }
        }
        out.whole = r;
        out.split = split(out.whole, out.lower, out.upper);
    }

    // The node of a range and those below it, appended; its index.
    size_t node(const Kid &root) {
        Kid kids[4];
        // Each child's box area, taken once (-1: the child does not split).
        float area[4];
        auto areaOf = [&](int i) { area[i] = kids[i].split ? kids[i].whole.box.area() : -1.0f; };
        // A range that splits starts with its two parts (the range itself is
        // not copied in first only to be replaced by them).
        int count = 1;
        if (root.split) {
            kid(root.lower, kids[0]);
            areaOf(0);
            kid(root.upper, kids[count]);
            areaOf(count++);
        } else {
            kids[0] = root;
            areaOf(0);
        }
        // The widest child that splits is split, until there are four.
        while (count < 4) {
            int pick = -1;
            for (int i = 0; i < count; ++i)
                if (kids[i].split && (pick < 0 || area[i] > area[pick])) pick = i;
            if (pick < 0) break;
            // The next slot takes the upper part's split, and then the
            // parent's slot the lower one's, each split from where it lies
            // (the parts are apart: neither split moves the other's
            // references).
            kid(kids[pick].upper, kids[count]);
            areaOf(count++);
            kid(kids[pick].lower, kids[pick]);
            areaOf(pick);
        }
        // The node's slot is taken first (a node comes before those below
        // it) and its boxes, the children's boxes turned lanes to rows, are
        // stored there; its entries once its children are numbered (the
        // slot found again then: the nodes below it may have moved the
        // store, with the boxes).
        const size_t at = nodes.append();
        {
            RayBvhNode &n0 = nodes[at];
            __m128 lo[4], hi[4];
            for (int i = 0; i < 4; ++i) {
                if (i < count) {
                    lo[i] = kids[i].whole.box.lo, hi[i] = kids[i].whole.box.hi;
                } else {
                    lo[i] = _mm_set1_ps(INFINITY), hi[i] = _mm_set1_ps(-INFINITY);
                }
            }
            _MM_TRANSPOSE4_PS(lo[0], lo[1], lo[2], lo[3]);
            _MM_TRANSPOSE4_PS(hi[0], hi[1], hi[2], hi[3]);
            for (int a = 0; a < 3; ++a) {
                _mm_store_ps(n0.box[a][0], lo[a]);
                _mm_store_ps(n0.box[a][1], hi[a]);
            }
        }
        alignas(16) RtInt32 child[4] = {0, 0, 0, 0};
        for (int i = 0; i < count; ++i) {
            const Range &w = kids[i].whole;
            if (!kids[i].split) {
                // Left whole by the split: a leaf (which holds LEAF_MOST at
                // most), in refs.
                if (w.in) std::memcpy(refs + w.b, scratch + w.b, sizeof(Ref) * (w.e - w.b));
                child[i] = -1 - (RtInt32)(w.b * 8 + (w.e - w.b - 1));
            } else if (jobs && w.e - w.b <= jobSize) {
                jobs->push_back({kids[i], at, i});
            } else {
                child[i] = (RtInt32)node(kids[i]);
            }
        }
        RayBvhNode &n0 = nodes[at];
        _mm_store_si128(reinterpret_cast<__m128i *>(n0.child), _mm_load_si128(reinterpret_cast<const __m128i *>(child)));
        _mm_store_si128(reinterpret_cast<__m128i *>(n0.unused), _mm_setzero_si128());
        return at;
    }
};

// ---- Query ----

// The exact test of one compact triangle, as the octree's leaf test makes it
// on the triangle's polygon (no ray ids: a query on the tree tests each
// triangle once).
struct Candidate {
    RtDouble t, dn, p[3];
    RtNat32 id;
};

struct Ray {
    RayQuery *q;
    RayTraceContext *c;
    const RayCompact *k;
    RtDouble eps, t0, t1;
    bool front, shadow, selfTest;
    bool anyHit; // any blocking hit well inside the segment answers the query
};

__attribute__((always_inline)) inline bool testTri(const Ray &r, RtNat32 id, Candidate &out) {
    RayQuery *q = r.q;
    RayTraceContext *c = r.c;
    const RayCompactTri &tri = r.k->tris[id];
    const RtDouble *plane = tri.plane;
    const RtDouble dn = dot3(q->direction, plane);
    if (r.front && !(tri.flags & (RAY_COMPACT_NO_PRIMITIVE | RAY_COMPACT_TWO_SIDED)) && dn > 0) return false;
    if (r.shadow && !(tri.flags & RAY_COMPACT_NO_PRIMITIVE) &&
        ((tri.flags & RAY_COMPACT_NO_CAST) || (!(tri.flags & RAY_COMPACT_TWO_SIDED) && dn < 0)))
        return false;
    if (std::fabs(dn) <= PARALLEL) return false;
    const RtDouble t = -(dot3(plane, q->origin) + plane[3]) / dn;
    if (r.t0 - t > r.eps) return false;
    if (t - r.t1 > r.eps) return false;
    RtDouble p[3] = {q->origin[0] + t * q->direction[0], q->origin[1] + t * q->direction[1],
                     q->origin[2] + t * q->direction[2]};
    const RtDouble off = dot3(plane, p) + plane[3];
    for (int m = 0; m < 3; ++m) p[m] -= off * plane[m];
    OctreeItem *item = nullptr;
    if (tri.flags & RAY_COMPACT_GENERAL) {
        item = rayItem(c, tri.handle);
        if (item->polygon == q->excludedPolygon && q->excludedPolygon) return false;
        rayBindPrimitive(c, item->primitive);
        if (!RiRayTracePointInPolygon(p, item->polygon, tri.handle & 7u, c)) return false;
    } else {
        int a = 0, b = 1;
        switch (tri.handle & 3u) {
        case 2: a = 2, b = 0; break;
        case 3: a = 1, b = 2; break;
        default: break;
        }
        const RtDouble pa = p[a], pb = p[b], up = pb + ETA, down = pb - ETA;
        RtDouble v[6];
        if (tri.flags & RAY_COMPACT_DOUBLE) std::memcpy(v, r.k->corners + 6 * (size_t)id, sizeof v);
        else
            for (int m = 0; m < 6; ++m) v[m] = tri.v[m];
        const bool l0 = v[0] < pa, l1 = v[2] < pa, l2 = v[4] < pa;
        const bool noneLeft = !(l0 | l1 | l2), allLeft = l0 & l1 & l2;
        const bool allBelow = (v[1] < down) & (v[3] < down) & (v[5] < down);
        const bool allAbove = (v[1] > up) & (v[3] > up) & (v[5] > up);
        if (noneLeft | allLeft | allBelow | allAbove) return false;
        // The crossing count of the point's projection, edge by edge.
        int above = 0;
        bool onEdge = false;
        const RtDouble tau = c->edgeTolerance;
        auto bits = [&](const RtDouble *w) __attribute__((always_inline)) {
            RtNat32 kb = 0;
            if (w[0] < pa) kb |= 1u;
            if (w[1] > up) kb |= 2u;
            if (w[1] < down) kb |= 4u;
            return kb;
        };
        auto edge = [&](const RtDouble *w0, RtNat32 k0, const RtDouble *w1,
                        RtNat32 k1) __attribute__((always_inline)) {
            if (((k0 ^ k1) & 1u) == 0) return;
            if (k0 & k1 & 4u) return;
            if (k0 & k1 & 2u) {
                ++above;
                return;
            }
            if (((k0 | k1) & 6u) == 0) {
                onEdge = true;
                return;
            }
            const RtDouble *A = (k0 & 1u) ? w0 : w1, *B = (k0 & 1u) ? w1 : w0;
            const RtDouble cr = (A[0] - pa) * (A[1] - B[1]) - (A[1] - pb) * (A[0] - B[0]);
            const RtDouble ea = A[0] - B[0], eb = A[1] - B[1];
            const RtDouble window = tau * (ea * ea + eb * eb);
            const RtDouble cc = cr * std::fabs(cr);
            if (cc > window) ++above;
            else if (cc >= -window) onEdge = true;
        };
        const RtNat32 b0 = bits(v), b1 = bits(v + 2), b2 = bits(v + 4);
        edge(v, b0, v + 2, b1);
        edge(v + 2, b1, v + 4, b2);
        edge(v + 4, b2, v, b0);
        if (!(onEdge || (above & 1))) return false;
        if (q->excludedPolygon) {
            item = rayItem(c, tri.handle);
            if (item->polygon == q->excludedPolygon) return false;
        }
    }
    if (r.selfTest) {
        if (!item) item = rayItem(c, tri.handle);
        if (item->traced && std::fabs(t) <= item->traced->diagonal * c->selfHitFactor &&
            RiPrimitiveGetTag(q->originPrimitive) == item->traced->tag) {
            const RtShadingGlobals *g = RiShaderGetGlobals();
            if (g && g->N && dot3(plane, g->N) > c->selfHitCosine) return false;
        }
    }
    out.t = t;
    out.dn = dn;
    std::memcpy(out.p, p, sizeof p);
    out.id = id;
    return true;
}

// fn(unit) for every unit below count, on the builder's threads.
template <class Fn> void forUnits(RayBvhThreads run, RtInt32 threads, size_t count, Fn &&fn) {
    if (count == 0) return;
    if (threads <= 1 || count == 1) {
        for (size_t u = 0; u < count; ++u) fn(u);
        return;
    }
    using F = std::remove_reference_t<Fn>;
    run(threads, count, [](void *f, size_t u) { (*static_cast<F *>(f))(u); }, &fn);
}

// Splits every range of the tree larger than `above` ahead of the node
// build, a level of the tree at a time on the threads, into known: a large
// range's references are parted in pieces, each thread parting one piece
// into the other array within the piece's own span (its lower ones forward
// from its start, its upper ones backward from its end) with the parts'
// boxes; smaller ranges are split whole, one a thread. The parts of a range
// then lie in blocks, two a piece: a part to be parted in pieces again is
// read from the blocks where it lies by the next level's pieces (unless its
// other part is split whole there, which would write over them), a part
// too small for pieces but larger than a sample is split from them straight
// into its place, and the others are moved back to their places in the
// range's own array (each block keeps its order, and the whole range's
// parts lie as one parting of it would lay them). Each range is split as
// split() would split it (the pieces keep the references' order), and
// every range left to the node build lies in order in one of the arrays,
// as its range in known tells. The tree made with threads can still differ
// from the one-thread build's (at 1M triangles by a few dozen nodes); no
// hit depends on its shape, since a query keeps the walk's hit among the
// triangles it tests exactly.
void splitAhead(const Builder &top, const Range &all, RtNat32 above, RtInt32 threads, RayBvhThreads run, Known &known) {
    // Pieces of about an eighth of a thread's share (a few thousand
    // references at least), and ranges split on the threads a level at a
    // time down to about a quarter of a thread's share: the ranges left to
    // split depth first are then several a thread (a tree of 100k triangles
    // would otherwise leave two for eight threads).
    const size_t share = (size_t)(all.e - all.b) / (size_t)std::max<RtInt32>(threads, 1);
    const RtNat32 PIECE = (RtNat32)std::clamp<size_t>(share / 8, 4096, 16384);
    const RtNat32 DEEP = (RtNat32)std::clamp<size_t>(share / 4, 4 * 4096, 4 * 16384);
    struct Piece {
        size_t range;
        RtNat32 b, e, low;
        Box4 box[2], centres[2];
    };
    // A level's ranges, each with the blocks it lies in (none: in order in
    // the array of its `in`; else in blocks of that array), and the plans
    // of those planned already.
    struct Level {
        std::vector<Range> ranges;
        std::vector<std::vector<Block>> blocks;
        std::vector<Plan> plans;
        std::vector<Cut> cuts;
        std::vector<unsigned char> planned;
        void add(const Range &r) {
            ranges.push_back(r);
            blocks.emplace_back();
            plans.emplace_back();
            cuts.push_back(Cut::LEAF);
            planned.push_back(0);
        }
    };
    // The plans of a level's ranges `which`, a range a thread when there
    // are a few (each reads its sample scattered over the range; up to
    // three are planned here without waking the threads).
    auto planAll = [&](Level &at, const std::vector<size_t> &which) {
        forUnits(run, which.size() < 4 ? 1 : threads, which.size(), [&](size_t u) {
            const size_t i = which[u];
            Bins bin;
            if (at.blocks[i].empty()) at.cuts[i] = top.plan(at.ranges[i], at.plans[i], bin);
            else at.cuts[i] = top.plan<true>(at.ranges[i], at.plans[i], bin, at.blocks[i].data());
            at.planned[i] = 1;
        });
    };
    // Whether a range planned is parted in pieces.
    auto inPieces = [&](const Level &at, size_t i) {
        return at.ranges[i].e - at.ranges[i].b >= DEEP && at.cuts[i] == Cut::BINS && at.plans[i].sampled;
    };
    Level level;
    level.add(all);
    // The ranges too small for pieces: each is split by one thread together
    // with the ranges below it, depth first while they stay in its caches,
    // once the levels are done (no range waits for the others of its level,
    // nor a level for it).
    std::vector<Range> deferred;
    while (!level.ranges.empty()) {
        const std::vector<Range> &ranges = level.ranges;
        std::vector<Kid> out(ranges.size());
        std::vector<Piece> pieces;
        std::vector<size_t> whole;
        std::vector<unsigned char> deepOf(ranges.size(), 0);
        {
            std::vector<size_t> large;
            for (size_t i = 0; i < ranges.size(); ++i)
                if (ranges[i].e - ranges[i].b >= DEEP && !level.planned[i]) large.push_back(i);
            planAll(level, large);
        }
        for (size_t i = 0; i < ranges.size(); ++i) {
            const Range &r = ranges[i];
            if (inPieces(level, i)) {
                for (RtNat32 b = r.b; b < r.e; b += PIECE) pieces.push_back({i, b, std::min(r.e, b + PIECE), 0, {}, {}});
                out[i].whole = r;
                out[i].split = true;
            } else if (r.e - r.b < DEEP) {
                deferred.push_back(r);
                deepOf[i] = 1;
            } else {
                whole.push_back(i);
            }
        }
        // The others split whole here, the largest first (each lies in
        // order: only a range parted in pieces is left in blocks).
        std::stable_sort(whole.begin(), whole.end(), [&](size_t x, size_t y) {
            return ranges[x].e - ranges[x].b > ranges[y].e - ranges[y].b;
        });
        forUnits(run, threads, pieces.size() + whole.size(), [&](size_t u) {
            if (u >= pieces.size()) {
                const size_t i = whole[u - pieces.size()];
                out[i] = top.kid(ranges[i]);
                return;
            }
            // The piece parted into its span of the other array, the boxes
            // of each part grown first to last in registers, read in order
            // from the range's array or from the blocks that hold its places.
            Piece &pc = pieces[u];
            const Range &r = ranges[pc.range];
            const std::vector<Block> &blocks = level.blocks[pc.range];
            const Plan &p = level.plans[pc.range];
            const Ref *const in = top.base(r);
            Ref *const to = r.in ? top.refs : top.scratch;
            auto parting = [&](auto A, auto limited) {
                Ref *lows = to + pc.b, *highs = to + pc.e;
                Box4 lb, lc, hb, hc;
                lb.clear(), lc.clear(), hb.clear(), hc.clear();
                auto part = [&](const Ref *from, const Ref *const end) __attribute__((always_inline)) {
                    for (; from < end; ++from) {
                        const __m128 lo = _mm_load_ps(from->lo), hi = _mm_load_ps(from->hi);
                        const __m128 c = _mm_add_ps(lo, hi);
                        Ref *at;
                        if (p.template centreLower<decltype(A)::value, decltype(limited)::value>(c)) {
                            at = lows++;
                            lb.grow(Box4{lo, hi});
                            lc.grow(c);
                        } else {
                            at = --highs;
                            hb.grow(Box4{lo, hi});
                            hc.grow(c);
                        }
                        _mm_store_ps(at->lo, lo);
                        _mm_store_ps(at->hi, hi);
                    }
                };
                if (blocks.empty()) {
                    part(in + pc.b, in + pc.e);
                } else {
                    auto k = std::partition_point(blocks.begin(), blocks.end(),
                                                  [&](const Block &x) { return x.e <= pc.b; });
                    for (; k != blocks.end() && k->b < pc.e; ++k) {
                        const RtNat32 b = std::max(k->b, pc.b), e = std::min(k->e, pc.e);
                        part(k->at + (b - k->b), k->at + (e - k->b));
                    }
                }
                pc.low = (RtNat32)(lows - (to + pc.b));
                pc.box[0] = lb, pc.centres[0] = lc, pc.box[1] = hb, pc.centres[1] = hc;
            };
            byAxis(p.axis, [&](auto A) {
                if (p.limited) parting(A, std::true_type());
                else parting(A, std::false_type());
            });
        });
        // Where each piece's parts go: its lower ones after the lower ones of
        // the pieces before it, its upper ones (held last to first) before
        // theirs, as the whole range's parting lays them; and the blocks
        // that hold each part where its pieces left them.
        std::vector<RtNat32> lowBefore(pieces.size()), highBefore(pieces.size());
        std::vector<std::vector<Block>> partBlocks(2 * ranges.size());
        for (size_t j = 0; j < pieces.size();) {
            const size_t i = pieces[j].range;
            Kid &k = out[i];
            const Range &r = ranges[i];
            Range lower{r.b, r.b, {}, {}, r.in}, upper{r.b, r.e, {}, {}, r.in};
            lower.box.clear(), lower.centres.clear(), upper.box.clear(), upper.centres.clear();
            RtNat32 lows = 0, highs = 0;
            const size_t first = j;
            const Ref *const to = r.in ? top.refs : top.scratch;
            std::vector<Block> &lowBlocks = partBlocks[2 * i];
            for (; j < pieces.size() && pieces[j].range == i; ++j) {
                const Piece &pc = pieces[j];
                lowBefore[j] = lows;
                highBefore[j] = highs;
                if (pc.low) lowBlocks.push_back({r.b + lows, r.b + lows + pc.low, to + pc.b});
                lows += pc.low;
                highs += pc.e - pc.b - pc.low;
                lower.box.grow(pc.box[0]), lower.centres.grow(pc.centres[0]);
                upper.box.grow(pc.box[1]), upper.centres.grow(pc.centres[1]);
            }
            std::vector<Block> &highBlocks = partBlocks[2 * i + 1];
            for (size_t q = j; q-- > first;) {
                const Piece &pc = pieces[q];
                const RtNat32 count = pc.e - pc.b - pc.low;
                const RtNat32 b = r.e - highBefore[q] - count;
                if (count) highBlocks.push_back({b, b + count, to + pc.b + pc.low});
            }
            lower.e = upper.b = r.b + lows;
            k.lower = lower;
            k.upper = upper;
        }
        // The next level: the parts larger than `above`. Those of a range
        // parted in pieces are planned where they lie when both are to be
        // parted in pieces (else the range's blocks are moved back, and its
        // parts planned once there). A part too small for pieces but larger
        // than a sample is split from its blocks, once they are all parted,
        // straight into its place in the range's own array (its two parts
        // there, as a split to the other array lays them).
        Level next;
        constexpr size_t NONE = ~(size_t)0;
        // Each part's place in the next level when it is planned where it
        // lies (by 2 * range + (0 the lower part, 1 the upper)).
        std::vector<size_t> nextOf(2 * ranges.size(), NONE);
        std::vector<size_t> asked;
        struct Early {
            size_t part; // 2 * range + (0 the lower part, 1 the upper)
            Kid kid;
        };
        std::vector<Early> early;
        // (A range planned where it lies is larger than a sample.)
        const RtNat32 least = std::max({above + 1, SAMPLE_ABOVE + 1, DEEP});
        for (size_t i = 0; i < ranges.size(); ++i) {
            if (deepOf[i]) continue;
            const Kid &k = out[i];
            if (!k.split) continue;
            const bool parted = inPieces(level, i);
            for (int h = 0; h < 2; ++h) {
                Range part = h ? k.upper : k.lower;
                const RtNat32 size = part.e - part.b;
                if (parted && size >= least) {
                    nextOf[2 * i + h] = next.ranges.size();
                    asked.push_back(next.ranges.size());
                    part.in = ranges[i].in ^ 1u;
                    next.add(part);
                    next.blocks.back() = partBlocks[2 * i + h];
                } else if (parted && size < DEEP && size > std::max(above, SAMPLE_ABOVE)) {
                    early.push_back({2 * i + (size_t)h, Kid{}});
                } else if (size > above) {
                    next.add(part);
                }
            }
        }
        planAll(next, asked);
        // Whether each part stays in its blocks: when it is to be parted in
        // pieces, and its other part writes nothing until the next level's
        // pieces have read them (it stays too, or is too small for pieces:
        // split from its blocks below, or left whole to split depth first,
        // or left to the node build). Else it is moved back: it lies in
        // order in the range's own array, its plan as it was.
        std::vector<unsigned char> stays(2 * ranges.size(), 0);
        for (size_t i = 0; i < ranges.size(); ++i) {
            if (deepOf[i] || !out[i].split || !inPieces(level, i)) continue;
            auto wouldStay = [&](size_t h) {
                const size_t at = nextOf[2 * i + h];
                return at != NONE && inPieces(next, at);
            };
            for (size_t h = 0; h < 2; ++h) {
                const Range &other = h ? out[i].lower : out[i].upper;
                stays[2 * i + h] = wouldStay(h) && (other.e - other.b < DEEP || wouldStay(h ^ 1));
                const size_t at = nextOf[2 * i + h];
                if (stays[2 * i + h]) {
                    (h ? out[i].upper : out[i].lower).in = ranges[i].in ^ 1u;
                } else if (at != NONE) {
                    next.ranges[at].in = ranges[i].in;
                    next.blocks[at].clear();
                }
            }
        }
        // Places b .. e of a part moved from its blocks to their places in
        // `to`, a reference a step, as two aligned halves.
        auto move = [](const std::vector<Block> &blocks, Ref *to, RtNat32 b, RtNat32 e) {
            auto k = std::partition_point(blocks.begin(), blocks.end(), [&](const Block &x) { return x.e <= b; });
            for (; k != blocks.end() && k->b < e; ++k) {
                const RtNat32 from = std::max(k->b, b), end = std::min(k->e, e);
                const Ref *x = k->at + (from - k->b), *const last = k->at + (end - k->b);
                for (Ref *at = to + from; x < last; ++x, ++at) {
                    const __m128 lo = _mm_load_ps(x->lo), hi = _mm_load_ps(x->hi);
                    _mm_store_ps(at->lo, lo);
                    _mm_store_ps(at->hi, hi);
                }
            }
        };
        // A part split from its blocks as split() splits it by a plan made
        // on a sample: parted into `to` (its lower ones forward from its
        // start, its upper ones backward from its end), each bound of the
        // upper part's box grown from blocks of BLOCK places as split()
        // grows it.
        auto splitFrom = [&](const Range &r, const std::vector<Block> &blocks, const Plan &p, Ref *to, RtNat32 in,
                             Kid &k) {
            constexpr RtNat32 BLOCK = 256;
            Ref *lows = to + r.b, *highs = to + r.e;
            Box4 lb, lc, hb, hc;
            lb.clear(), lc.clear(), hb.clear(), hc.clear();
            auto parting = [&](auto A, auto limited) {
                auto blk = blocks.begin();
                for (RtNat32 b = r.b; b < r.e; b += BLOCK) {
                    const RtNat32 e = std::min(r.e, b + BLOCK);
                    Box4 blockBox, blockCentres;
                    blockBox.clear(), blockCentres.clear();
                    for (RtNat32 v = b; v < e;) {
                        while (v >= blk->e) ++blk;
                        const RtNat32 stop = std::min(e, blk->e);
                        const Ref *from = blk->at + (v - blk->b), *const end = blk->at + (stop - blk->b);
                        for (; from < end; ++from) {
                            const __m128 lo = _mm_load_ps(from->lo), hi = _mm_load_ps(from->hi);
                            const __m128 c = _mm_add_ps(lo, hi);
                            Ref *at;
                            if (p.template centreLower<decltype(A)::value, decltype(limited)::value>(c)) {
                                at = lows++;
                                lb.grow(Box4{lo, hi});
                                lc.grow(c);
                            } else {
                                at = --highs;
                                blockBox.lo = _mm_min_ps(lo, blockBox.lo), blockBox.hi = _mm_max_ps(hi, blockBox.hi);
                                blockCentres.lo = _mm_min_ps(c, blockCentres.lo);
                                blockCentres.hi = _mm_max_ps(c, blockCentres.hi);
                            }
                            _mm_store_ps(at->lo, lo);
                            _mm_store_ps(at->hi, hi);
                        }
                        v = stop;
                    }
                    hb.grow(blockBox), hc.grow(blockCentres);
                }
            };
            byAxis(p.axis, [&](auto A) {
                if (p.limited) parting(A, std::true_type());
                else parting(A, std::false_type());
            });
            const auto low = (RtNat32)(lows - (to + r.b));
            k.whole = r;
            k.split = true;
            k.lower = Range{r.b, r.b + low, lb, lc, in};
            k.upper = Range{r.b + low, r.e, hb, hc, in};
        };
        // The parts of the ranges whose blocks do not stay: each split from
        // its blocks when it is one of those (and its plan is by bins), else
        // moved to its places in the range's own array, a piece's length at
        // a time.
        struct Move {
            size_t part;
            RtNat32 b, e;
        };
        std::vector<Move> moves;
        {
            std::vector<unsigned char> isEarly(2 * ranges.size(), 0);
            for (const Early &x : early) isEarly[x.part] = 1;
            for (size_t i = 0; i < ranges.size(); ++i) {
                if (deepOf[i] || !out[i].split || !inPieces(level, i)) continue;
                for (size_t h = 0; h < 2; ++h) {
                    if (isEarly[2 * i + h] || stays[2 * i + h]) continue;
                    const Range &part = h ? out[i].upper : out[i].lower;
                    for (RtNat32 b = part.b; b < part.e; b += PIECE)
                        moves.push_back({2 * i + h, b, std::min(part.e, b + PIECE)});
                }
            }
        }
        forUnits(run, threads, early.size() + moves.size(), [&](size_t u) {
            if (u < early.size()) {
                Early &x = early[u];
                const size_t i = x.part / 2;
                const Range &r = x.part & 1 ? out[i].upper : out[i].lower;
                const std::vector<Block> &blocks = partBlocks[x.part];
                Ref *const to = ranges[i].in ? top.scratch : top.refs;
                Plan p{};
                Bins bin;
                if (top.plan<true>(r, p, bin, blocks.data()) == Cut::BINS) {
                    splitFrom(r, blocks, p, to, ranges[i].in, x.kid);
                } else {
                    move(blocks, to, r.b, r.e);
                    x.kid.split = false;
                }
                return;
            }
            const Move &m = moves[u - early.size()];
            move(partBlocks[m.part], ranges[m.part / 2].in ? top.scratch : top.refs, m.b, m.e);
        });
        // Those split from their blocks are known, and their parts left to
        // split depth first; the others are left whole.
        for (const Early &x : early) {
            if (!x.kid.split) {
                deferred.push_back(x.part & 1 ? out[x.part / 2].upper : out[x.part / 2].lower);
                continue;
            }
            known.emplace(keyOf(x.kid.whole), x.kid);
            for (const Range *part : {&x.kid.lower, &x.kid.upper})
                if (part->e - part->b > above) deferred.push_back(*part);
        }
        for (size_t i = 0; i < ranges.size(); ++i)
            if (!deepOf[i]) known.emplace(keyOf(ranges[i]), out[i]);
        level = std::move(next);
    }
    // The deferred ranges, the largest first, each split writing its parts
    // straight to the other array (none moved back: each range left to the
    // node build lies in the array its range in known tells).
    std::stable_sort(deferred.begin(), deferred.end(),
                     [](const Range &x, const Range &y) { return x.e - x.b > y.e - y.b; });
    Builder flipping{top.refs, top.scratch, {}};
    flipping.flip = true;
    std::vector<std::vector<Kid>> deep(deferred.size());
    forUnits(run, threads, deferred.size(), [&](size_t u) {
        std::vector<Kid> &got = deep[u];
        std::vector<Range> todo{deferred[u]};
        while (!todo.empty()) {
            const Range x = todo.back();
            todo.pop_back();
            got.push_back(flipping.kid(x));
            const Kid &k = got.back();
            if (!k.split) continue;
            if (k.upper.e - k.upper.b > above) todo.push_back(k.upper);
            if (k.lower.e - k.lower.b > above) todo.push_back(k.lower);
        }
    });
    for (const std::vector<Kid> &got : deep)
        for (const Kid &k : got) known.emplace(keyOf(k.whole), k);
}

RtStatus build(RayCompact *k, const float *triBoxes, RtNat32 *order, RtInt32 threads, RayBvhThreads run) {
    const RtNat32 n = k->triCount;
    // The references of the triangles that have boxes, in their order: each
    // run of triangles written where it lies when every run before it is
    // full (each triangle read once), then, when some triangle has no box,
    // moved down after the runs before it.
    constexpr size_t RUN = 16384;
    const size_t runs = ((size_t)n + RUN - 1) / RUN;
    std::vector<RtNat32> kept(runs + 1, 0);
    bool unbounded = false;
    // A box's six bounds read as four and two (the two with two zeros
    // after them).
    auto boundsOf = [&](RtNat32 i, __m128 &x, __m128 &y) __attribute__((always_inline)) {
        const float *b = triBoxes + 6 * (size_t)i;
        x = _mm_loadu_ps(b);
        y = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64 *>(b + 4));
    };
    // The layout's triangle records are written only after the build, and
    // their room (a cache line each) holds both arrays: when it is there,
    // the build works in it, so that its pages are touched once a render
    // for the two (the records' room, 64 bytes a triangle, is twice a
    // reference's 32 bytes, and refCount <= n). The references take its
    // first half, below the triangles' boxes (which lie past it), and the
    // scratch array the room after them, which holds boxes until every box
    // is read.
    static_assert(2 * sizeof(Ref) <= sizeof(RayCompactTri), "a triangle record's room holds two references");
    std::unique_ptr<Ref[]> ownRefs, ownScratch;
    Ref *refs = nullptr, *scratch = nullptr;
    const bool inRoom = k->tris && (uintptr_t)k->tris % alignof(Ref) == 0;
    if (inRoom) {
        refs = static_cast<Ref *>(static_cast<void *>(k->tris));
    } else {
        ownRefs.reset(new Ref[std::max<size_t>(n, 1)]);
        refs = ownRefs.get();
    }
    // Each run's references written with their boxes grown as they go (the
    // root's boxes are those of the runs together); a bound that is not
    // finite (a magnitude above the largest float, or a NaN) of a triangle
    // that has a box leaves no tree.
    std::vector<Range> parts(runs);
    forUnits(run, threads, runs, [&](size_t u) {
        Ref *const start = refs + u * RUN;
        Ref *to = start;
        Box4 box, centres;
        box.clear(), centres.clear();
        bool bad = false;
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)),
                     most = _mm_set1_ps(std::numeric_limits<float>::max());
        const RtNat32 end = (RtNat32)std::min<size_t>(n, (u + 1) * RUN);
        for (RtNat32 i = (RtNat32)(u * RUN); i < end; ++i) {
            if (std::isnan(triBoxes[6 * (size_t)i])) continue;
            // Made in registers and stored whole (a reference stored lane by
            // lane and then read as a whole waits for the stores): the lower
            // bounds and the number, the upper bounds and a zero.
            __m128 x, y;
            boundsOf(i, x, y);
            const __m128 finite = _mm_and_ps(_mm_cmple_ps(_mm_and_ps(x, magnitude), most),
                                             _mm_cmple_ps(_mm_and_ps(y, magnitude), most));
            bad = bad || _mm_movemask_ps(finite) != 15;
            float id;
            std::memcpy(&id, &i, sizeof id);
            const __m128 tail = _mm_unpacklo_ps(y, _mm_set_ss(id)); // b4, id, b5, 0
            const __m128 lo = _mm_shuffle_ps(x, tail, _MM_SHUFFLE(1, 0, 2, 0)),
                         hi = _mm_shuffle_ps(x, tail, _MM_SHUFFLE(3, 2, 3, 1));
            Ref &r = *to++;
            _mm_store_ps(r.lo, lo);
            _mm_store_ps(r.hi, hi);
            box.grow(Box4{lo, hi});
            centres.grow(_mm_add_ps(lo, hi));
        }
        kept[u + 1] = (RtNat32)(to - start);
        parts[u].box = box, parts[u].centres = centres;
        if (bad) __atomic_store_n(&unbounded, true, __ATOMIC_RELAXED);
    });
    if (unbounded) return 1;
    for (size_t u = 0; u < runs; ++u) kept[u + 1] += kept[u];
    const size_t refCount = kept[runs];
    if (refCount == 0 || refCount > (1u << 27)) return 1;
    // (Each run moved down in order: its place lies below where it was
    // written and above the runs moved before it.)
    if (refCount < n)
        for (size_t u = 1; u < runs; ++u)
            if (kept[u] != u * RUN) std::memmove(refs + kept[u], refs + u * RUN, sizeof(Ref) * (kept[u + 1] - kept[u]));
    if (inRoom) {
        scratch = refs + refCount;
    } else {
        ownScratch.reset(new Ref[refCount]);
        scratch = ownScratch.get();
    }
    Builder top{refs, scratch, {}};
    const size_t refRuns = (refCount + RUN - 1) / RUN;
    Range all{0, (RtNat32)refCount, {}, {}};
    all.box.clear(), all.centres.clear();
    for (const Range &p : parts) all.box.grow(p.box), all.centres.grow(p.centres);
    std::vector<Builder::Job> jobs;
    Known known;
    if (threads > 1 && refCount >= 4096) {
        top.jobs = &jobs;
        top.jobSize = (RtNat32)std::max<size_t>(1024, refCount / (8 * (size_t)threads));
        // The top of the tree split ahead on the threads; the rest of each
        // job's subtree is made by the job. The top finds the split of each
        // job's range before it hands the job out: with jobs smaller than
        // the known ranges' least (a small tree), the ranges down to about a
        // quarter of a job are split ahead too, not by the top on one thread.
        top.knownAbove = std::min<RtNat32>(std::max<RtNat32>(2048, top.jobSize / 8), top.jobSize / 4);
        splitAhead(top, all, top.knownAbove, threads, run, known);
        top.known = &known;
    }
    top.flip = true;
    // Without jobs the whole tree is made here, in a block it then keeps:
    // about one node for every four triangles, room made once with some to
    // spare (the pages not reached are never touched), in the block offered
    // when it fits.
    if (!top.jobs) {
        const size_t need = refCount / 3 + 16;
        if (rayRoomFits(k->bvhBytes, sizeof(RayBvhNode) * need + 64)) top.nodes.adopt(k->bvhBlock, k->bvhBytes);
        else RiDeallocate(k->bvhBlock);
        k->bvhBlock = nullptr;
        k->bvhBytes = 0;
        top.nodes.reserve(need);
    }
    top.node(top.kid(all));
    std::vector<NodeStore> subtrees(jobs.size());
    bool failed = false;
    auto buildJob = [&](size_t j) {
        try {
            Builder b{refs, scratch, {}};
            b.known = top.known;
            b.knownAbove = top.knownAbove;
            b.flip = true;
            // About one node for every four triangles: room made once.
            b.nodes.reserve((jobs[j].kid.whole.e - jobs[j].kid.whole.b) / 4 + 16);
            b.node(jobs[j].kid);
            subtrees[j].swap(b.nodes);
        } catch (const std::bad_alloc &) {
            __atomic_store_n(&failed, true, __ATOMIC_RELAXED);
        }
    };
    // The largest jobs first, so that no large one is left for the end.
    std::vector<size_t> bySize(jobs.size());
    for (size_t j = 0; j < jobs.size(); ++j) bySize[j] = j;
    std::stable_sort(bySize.begin(), bySize.end(), [&](size_t x, size_t y) {
        return jobs[x].kid.whole.e - jobs[x].kid.whole.b > jobs[y].kid.whole.e - jobs[y].kid.whole.b;
    });
    forUnits(run, threads, jobs.size(), [&](size_t u) { buildJob(bySize[u]); });
    if (failed) return 0x20000006u;
    std::vector<size_t> startOf(jobs.size() + 1, top.nodes.size());
    for (size_t j = 0; j < jobs.size(); ++j) startOf[j + 1] = startOf[j] + subtrees[j].size();
    const size_t total = startOf[jobs.size()];
    if (total > (size_t)std::numeric_limits<RtInt32>::max()) return 1;
    // The tree's record, freed on every way out but success (also when
    // memory runs out on the way); the nodes' block is the layout's
    // (k->bvhBlock), which frees it with the layout.
    std::unique_ptr<RayBvh, decltype(&RiDeallocate)> held(static_cast<RayBvh *>(RiAllocate(sizeof(RayBvh))),
                                                          RiDeallocate);
    RayBvh *bvh = held.get();
    if (!bvh) return 0x20000006u;
    std::memset(bvh, 0, sizeof *bvh);
    if (jobs.empty()) {
        // The top's nodes are the whole tree: their block is kept as it is
        // (the block offered, when not taken by them, is freed).
        RiDeallocate(k->bvhBlock);
        bvh->nodes = top.nodes.data();
        k->bvhBytes = top.nodes.room();
        k->bvhBlock = top.nodes.take();
    } else {
        // In the block offered when it fits.
        const size_t need = sizeof(RayBvhNode) * total + 64;
        if (!rayRoomFits(k->bvhBytes, need)) {
            RiDeallocate(k->bvhBlock);
            k->bvhBlock = RiAllocate(need);
            k->bvhBytes = k->bvhBlock ? need : 0;
            if (!k->bvhBlock) return 0x20000006u;
        }
        bvh->nodes = reinterpret_cast<RayBvhNode *>(((uintptr_t)k->bvhBlock + 63) & ~(uintptr_t)63);
        std::memcpy(static_cast<void *>(bvh->nodes), top.nodes.data(), sizeof(RayBvhNode) * top.nodes.size());
    }
    for (size_t j = 0; j < jobs.size(); ++j) bvh->nodes[jobs[j].node].child[jobs[j].lane] = (RtInt32)startOf[j];
    // In one run of the threads: each job's subtree after the top's nodes
    // and those before it (the largest first), and the triangles numbered
    // leaf by leaf, run by run.
    forUnits(run, threads, jobs.size() + refRuns, [&](size_t u) {
        if (u >= jobs.size()) {
            const size_t v = u - jobs.size();
            for (size_t i = v * RUN; i < std::min(refCount, (v + 1) * RUN); ++i) order[i] = refs[i].id();
            return;
        }
        // Each node copied as eight aligned quarters, its interior entries
        // (those above zero) moved by the subtree's offset, and stored past
        // the caches (the tree is far larger than they are, and no line is
        // read for the store).
        const size_t j = bySize[u];
        const __m128i offset = _mm_set1_epi32((RtInt32)startOf[j]);
        RayBvhNode *to = bvh->nodes + startOf[j];
        const RayBvhNode *from = subtrees[j].data();
        for (const RayBvhNode *const end = from + subtrees[j].size(); from < end; ++from, ++to) {
            for (int a = 0; a < 3; ++a)
                for (int side = 0; side < 2; ++side) _mm_stream_ps(to->box[a][side], _mm_load_ps(from->box[a][side]));
            const __m128i child = _mm_load_si128(reinterpret_cast<const __m128i *>(from->child));
            const __m128i inner = _mm_cmpgt_epi32(child, _mm_setzero_si128());
            _mm_stream_si128(reinterpret_cast<__m128i *>(to->child), _mm_add_epi32(child, _mm_and_si128(inner, offset)));
            _mm_stream_si128(reinterpret_cast<__m128i *>(to->unused),
                             _mm_load_si128(reinterpret_cast<const __m128i *>(from->unused)));
        }
        _mm_sfence();
        subtrees[j].release();
    });
    ownRefs.reset();
    ownScratch.reset();
    // Those left out numbered after them.
    if (refCount < n) {
        std::vector<unsigned char> inTree(n, 0);
        for (size_t i = 0; i < refCount; ++i) inTree[order[i]] = 1;
        size_t at = refCount;
        for (RtNat32 i = 0; i < n; ++i)
            if (!inTree[i]) order[at++] = i;
    }
    bvh->nodeCount = (RtNat32)total;
    bvh->triCount = (RtNat32)refCount;
    RtDouble reach = 0, extent = 0;
    for (int a = 0; a < 3; ++a) {
        const RtDouble lo = all.box.lower(a), hi = all.box.upper(a);
        reach = std::max({reach, std::fabs(lo), std::fabs(hi)});
        extent = std::max(extent, hi - lo);
    }
    bvh->reach = reach;
    bvh->extent = extent;
    k->bvh = held.release();
    return 0;
}

// The distance within which a second hit makes the octree walk decide.
inline RtDouble hitWindow(RtDouble eps, RtDouble t) { return 2 * eps + 1e-9 * (1 + std::fabs(t)); }
// A distance rounded up to the float the node test compares with.
inline float boundAbove(RtDouble t) { return rayFloatAbove(t + std::fabs(t) * 1e-6 + 1e-30); }

// What the walk of the tree keeps: the nearest hit and the distance of the
// one after it; early: best is the first hit found well inside the segment
// of an any-hit query, which ended the walk there.
struct Found {
    Candidate best; // read only when have is set
    bool have = false;
    bool early = false;
    RtDouble second = INFINITY;
};

// The ray parameters at which the ray meets four boxes' planes of one axis,
// (plane - o) * inv; fused (on a processor with the fused multiply-subtract)
// plane * inv - o * inv, the product o * inv given as o. The instruction is
// written out so that nothing else of the walk is compiled for that
// processor (its double-precision tests stay as they are).
template <bool FUSED> __attribute__((always_inline)) inline __m128 slab(__m128 plane, __m128 o, __m128 inv) {
    if constexpr (FUSED) {
        __asm__("vfmsub213ps %2, %1, %0" : "+x"(plane) : "x"(inv), "x"(o));
        return plane;
    } else {
        return _mm_mul_ps(_mm_sub_ps(plane, o), inv);
    }
}

// The walk of the tree for a ray whose direction has the signs of mirror
// (bit a: component a negative), nearest box first: each node's near and far
// bounds are then at fixed places. false when it went deeper than the stack
// (the octree walk decides). FUSED: the box test of slab with the products
// of the padded origins and inv, which the caller has found well within
// range.
template <unsigned M, bool FUSED>
__attribute__((noinline)) bool walkTree(const Ray &r, const RayBvh *bvh, const float nearO[3], const float farO[3],
                                        const float inv[3], float tLow, float tHigh, Found &f) {
    constexpr size_t nearAt[3] = {(M & 1u) ? 4u : 0u, 8u + ((M & 2u) ? 4u : 0u), 16u + ((M & 4u) ? 4u : 0u)};
    constexpr size_t farAt[3] = {(M & 1u) ? 0u : 4u, 8u + ((M & 2u) ? 0u : 4u), 16u + ((M & 4u) ? 0u : 4u)};
    const RayCompact *k = r.k;
    RayTraceContext *c = r.c;
    const RtDouble eps = r.eps, t1 = r.t1;
    const __m128 vInv0 = _mm_set1_ps(inv[0]), vInv1 = _mm_set1_ps(inv[1]), vInv2 = _mm_set1_ps(inv[2]);
    // The fused test takes the products of the origins and inv.
    auto origin = [&](const float *o, int a) __attribute__((always_inline)) {
        return _mm_set1_ps(FUSED ? o[a] * inv[a] : o[a]);
    };
    const __m128 vNear0 = origin(nearO, 0), vNear1 = origin(nearO, 1), vNear2 = origin(nearO, 2);
    const __m128 vFar0 = origin(farO, 0), vFar1 = origin(farO, 1), vFar2 = origin(farO, 2);
    const __m128 vLow = _mm_set1_ps(tLow);
    __m128 vHigh = _mm_set1_ps(tHigh);
    Candidate cand; // written by each test that finds a hit, read only then

    struct Entry {
        RtInt32 child;
        float t;
    };
    Entry stack[STACK];
    int top = 0;
    const RayBvhNode *nodes = bvh->nodes;
    // The entry being visited: the nearest child entered is visited next
    // without going through the stack (it would be the next one taken off
    // it, and its distance is within the bound it was entered with).
    RtInt32 at = 0;
    for (;;) {
        if (at < 0) {
            const RtNat32 code = (RtNat32)(-1 - at);
            const RtNat32 first = code >> 3, end = first + (code & 7u) + 1;
            // Every record of the leaf asked for at once, so that their
            // misses overlap instead of coming one test after another.
            for (RtNat32 id = first + 1; id < end; ++id)
                _mm_prefetch(reinterpret_cast<const char *>(k->tris + id), _MM_HINT_T0);
            for (RtNat32 id = first; id < end; ++id) {
                if (!testTri(r, id, cand)) continue;
                if (r.anyHit) {
                    // Away from the segment's ends the walk of the octree
                    // finds a hit too (this one or a nearer one): the query
                    // is answered.
                    const RtDouble w = hitWindow(eps, cand.t);
                    if (!(cand.t > t1 - w) && !(cand.t < r.t0 + w)) {
                        f.best = cand;
                        f.have = f.early = true;
                        return true;
                    }
                }
                if (!f.have || cand.t < f.best.t) {
                    // The caller reads the hit's item next.
                    _mm_prefetch(reinterpret_cast<const char *>(rayItem(c, k->tris[cand.id].handle)), _MM_HINT_T0);
                    if (f.have) f.second = f.best.t;
                    f.best = cand;
                    f.have = true;
                } else if (cand.t < f.second) {
                    f.second = cand.t;
                }
                const RtDouble bound = std::min(t1 + eps, f.best.t + hitWindow(eps, f.best.t));
                tHigh = std::min(tHigh, boundAbove(bound));
                vHigh = _mm_set1_ps(tHigh);
            }
        } else {
            const float *box = nodes[at].box[0][0];
            const RtInt32 *child = nodes[at].child;
            __m128 tn = _mm_max_ps(vLow, slab<FUSED>(_mm_load_ps(box + nearAt[0]), vNear0, vInv0));
            __m128 tf = _mm_min_ps(vHigh, slab<FUSED>(_mm_load_ps(box + farAt[0]), vFar0, vInv0));
            tn = _mm_max_ps(tn, slab<FUSED>(_mm_load_ps(box + nearAt[1]), vNear1, vInv1));
            tf = _mm_min_ps(tf, slab<FUSED>(_mm_load_ps(box + farAt[1]), vFar1, vInv1));
            tn = _mm_max_ps(tn, slab<FUSED>(_mm_load_ps(box + nearAt[2]), vNear2, vInv2));
            tf = _mm_min_ps(tf, slab<FUSED>(_mm_load_ps(box + farAt[2]), vFar2, vInv2));
            unsigned mask = (unsigned)_mm_movemask_ps(_mm_cmple_ps(tn, tf));
            if (mask) {
                // (A walk deeper than the stack ends below, where children
                // are pushed: the octree walk decides.)
                if ((mask & (mask - 1)) == 0) {
                    // One child entered: visited next, nothing pushed.
                    at = child[__builtin_ctz(mask)];
                    continue;
                }
                alignas(16) float tns[4];
                _mm_store_ps(tns, tn);
                // Asks for a child about to be pushed.
                auto ask = [&](RtInt32 ch) __attribute__((always_inline)) {
                    if (ch >= 0) {
                        const char *p = reinterpret_cast<const char *>(nodes + ch);
                        _mm_prefetch(p, _MM_HINT_T0);
                        _mm_prefetch(p + 64, _MM_HINT_T0);
                    } else {
                        const RtNat32 code = (RtNat32)(-1 - ch);
                        const RayCompactTri *t = k->tris + (code >> 3);
                        for (RtNat32 i = 0; i <= (code & 7u); ++i)
                            _mm_prefetch(reinterpret_cast<const char *>(t + i), _MM_HINT_T0);
                    }
                };
                const unsigned rest = mask & (mask - 1);
                if ((rest & (rest - 1)) == 0) {
                    // Two children entered: the nearer visited next (the
                    // later lane on a tie, as the sort below takes them),
                    // the other pushed.
                    if (top + 2 > STACK) return false;
                    const int l0 = __builtin_ctz(mask), l1 = __builtin_ctz(rest);
                    const bool firstNearer = tns[l0] < tns[l1];
                    const int nearL = firstNearer ? l0 : l1, farL = firstNearer ? l1 : l0;
                    ask(child[farL]);
                    stack[top++] = Entry{child[farL], tns[farL]};
                    at = child[nearL];
                    continue;
                }
                // The children entered, nearest last.
                Entry hit[4];
                int h = 0;
                while (mask) {
                    const int l = __builtin_ctz(mask);
                    mask &= mask - 1;
                    Entry x{child[l], tns[l]};
                    int j = h++;
                    while (j > 0 && hit[j - 1].t < x.t) {
                        hit[j] = hit[j - 1];
                        --j;
                    }
                    hit[j] = x;
                }
                if (top + h > STACK) return false;
                // The others are pushed, farthest first, and asked for now.
                for (int j = 0; j + 1 < h; ++j) {
                    ask(hit[j].child);
                    stack[top++] = hit[j];
                }
                at = hit[h - 1].child;
                continue;
            }
        }
        // The nearest entry left that is not beyond the bound.
        for (;;) {
            if (top == 0) return true;
            const Entry &e = stack[--top];
            if (e.t <= tHigh) {
                at = e.child;
                break;
            }
        }
    }
}

using WalkTree = bool (*)(const Ray &, const RayBvh *, const float *, const float *, const float *, float, float,
                          Found &);
constexpr WalkTree WALKS[2][8] = {
    {walkTree<0, false>, walkTree<1, false>, walkTree<2, false>, walkTree<3, false>, walkTree<4, false>,
     walkTree<5, false>, walkTree<6, false>, walkTree<7, false>},
    {walkTree<0, true>, walkTree<1, true>, walkTree<2, true>, walkTree<3, true>, walkTree<4, true>,
     walkTree<5, true>, walkTree<6, true>, walkTree<7, true>}};

} // namespace

extern "C" {

RtStatus rayBvhBuild(RayCompact *k, const float *triBoxes, RtNat32 *order, RtInt32 threads, RayBvhThreads run) {
    if (!k) return 1;
    k->bvh = nullptr;
    try {
        return build(k, triBoxes, order, threads, run);
    } catch (const std::bad_alloc &) {
        return 0x20000006u;
    }
}

void rayBvhFree(RayCompact *k) {
    if (!k) return;
    RiDeallocate(k->bvhBlock);
    RiDeallocate(k->bvh);
    k->bvh = nullptr;
    k->bvhBlock = nullptr;
    k->bvhBytes = 0;
}

RtInt32 RiRayTraceBvhNearest(RayQuery *q) {
    RayTraceContext *c = q->context;
    const RayCompact *k = rayCompact(c);
    if (!k || !k->bvh) return 0;
    // The two filters the tree's records answer for; any other leaves the
    // query to the octree walk.
    const bool front = q->filter == RiRayTraceFrontFilter, shadow = q->filter == RiRayTraceShadowFilter;
    if (q->filter && !front && !shadow) return 0;
    const RayBvh *bvh = k->bvh;
    const RtDouble eps = c->epsilon, t0 = q->t0, t1 = q->t1;
    if (!(eps >= 0) || !(t0 <= t1)) return 0;
    // x - x is 0 for a finite x and NaN for an infinite or NaN one: the
    // segment and the tolerance are finite when the sum of theirs is 0. The
    // origin and direction are by their bounds below, which neither an
    // infinity nor a NaN passes.
    const RtDouble *o = q->origin, *d = q->direction;
    if (!(((t0 - t0) + (t1 - t1)) + (eps - eps) == 0)) return 0;
    RtDouble dmax = 0, omax = 0;
    for (int a = 0; a < 3; ++a) {
        const RtDouble da = std::fabs(d[a]), oa = std::fabs(o[a]);
        if (!(da <= 1e15 && oa <= 1e30)) return 0;
        dmax = std::max(dmax, da);
        omax = std::max(omax, oa);
    }
    if (!(dmax >= 1e-15)) return 0;
    // The boxes grown by what the single-precision test may lose (the
    // origin and direction rounded, the differences and products rounded)
    // and by the tolerance of the point-in-triangle test.
    // The tolerance's square root by the instruction alone: the argument is
    // no less than zero (or a NaN), where the library's root gives the same
    // and has no error to report.
    const RtDouble tolerance = std::max(c->edgeTolerance, 0.0);
    const RtDouble root = _mm_cvtsd_f64(_mm_sqrt_sd(_mm_set_sd(tolerance), _mm_set_sd(tolerance)));
    const RtDouble pad = (omax + bvh->reach) * 0x1p-18 + bvh->extent * 1e-9 + 4 * root + 1e-9;
    float nearO[3], farO[3], inv[3];
    unsigned mirror = 0;
    for (int a = 0; a < 3; ++a) {
        const RtDouble d = q->direction[a];
        const bool neg = d < 0;
        RtDouble i = std::fabs(d) >= dmax * 1e-20 ? 1.0 / d : 1e20 / dmax;
        inv[a] = (float)i;
        mirror |= neg ? 1u << a : 0u;
        nearO[a] = (float)(neg ? q->origin[a] - pad : q->origin[a] + pad);
        farO[a] = (float)(neg ? q->origin[a] + pad : q->origin[a] - pad);
    }
    const RtDouble lowT = t0 - eps;
    const float tLow = rayFloatBelow(lowT - std::fabs(lowT) * 1e-6 - 1e-30);
    const float tHigh = boundAbove(t1 + eps);

    Ray r{q, c, k, eps, t0, t1, front, shadow,
          c->kind != RI_RAYKIND_EYE && c->kind != RI_RAYKIND_SHADOW && q->originPrimitive != nullptr,
          c->anyHitQuery && shadow};
    Found f;
    // The fused box test where the processor has it and the products are
    // well within range: no inv is above 1e20 / dmax, so that they stay
    // below 1e29 (a ray of a tiny direction far out keeps the plain test).
    const bool fused = __builtin_cpu_supports("fma") && omax + pad < 1e9 * dmax;
    if (!WALKS[fused][mirror](r, bvh, nearO, farO, inv, tLow, tHigh, f)) return 0;
    if (!f.have) return 1;
    const Candidate &best = f.best;
    const RtDouble w = hitWindow(eps, best.t);
    if (!f.early && (f.second <= best.t + w || best.t > t1 - w || best.t < t0 + w)) return 0;
    // A hit that ended the walk early is not necessarily the nearest: the
    // record says so until the nearest is asked for.
    c->hitUnsettled = f.early;
    c->hitDistance = best.t;
    c->bestFacing = best.dn;
    q->t1 = best.t;
    c->hitHandle = k->tris[best.id].handle;
    std::memcpy(c->hitPoint, best.p, sizeof best.p);
    // A caster's hit is shaded next, which reads its polygon's plane and
    // vertex ring first: asked for now (its item was asked for when the
    // walk found it).
    if (r.front) {
        const OctreeItem *item = rayItem(c, c->hitHandle);
        if (item->primitive && item->primitive->contents == c->boundContents && c->offPlane >= 0 &&
            c->offVertices >= 0) {
            const char *poly = static_cast<const char *>(item->polygon);
            _mm_prefetch(poly + c->offPlane, _MM_HINT_T0);
            _mm_prefetch(poly + c->offVertices, _MM_HINT_T0);
        }
    }
    return 1;
}

} // extern "C"
