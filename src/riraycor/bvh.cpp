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
#include <new>
#include <type_traits>
#include <vector>

#include <xmmintrin.h>

#include "quarn/rishader.h"
#include "riraycor/raycast.h"

namespace {

constexpr RtDouble PARALLEL = 1e-12;
constexpr RtDouble ETA = 1e-12;
constexpr RtNat32 LEAF_MOST = 8;   // triangles of a leaf at most
constexpr RtNat32 LEAF_FEWEST = 2; // ranges this small are always leaves
constexpr int BINS = 16;
constexpr int STACK = 128;

inline RtDouble dot3(const RtDouble *a, const RtDouble *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

} // namespace

// One node: four children's boxes (box[axis][0] the lower bounds, [1] the
// upper, one lane per child) and their entries: >= 0 an interior node's
// index, < 0 a leaf, -1 - (first * 8 + count - 1): the compact triangles
// first .. first + count - 1. A child
// not there has an empty box (lower +inf, upper -inf), which no ray enters.
struct alignas(64) RayBvhNode {
    float box[3][2][4];
    RtInt32 child[4];
    RtInt32 unused[4];
};

struct RayBvh {
    RayBvhNode *nodes;
    RtNat32 nodeCount, triCount; // triangles in the tree: the compact ones numbered below triCount
    RtDouble reach;      // the largest coordinate magnitude of any box
    RtDouble extent;     // the largest side of the root box
};

namespace {

// ---- Build ----

struct Box {
    float lo[3], hi[3];
    void clear() {
        for (int a = 0; a < 3; ++a) lo[a] = INFINITY, hi[a] = -INFINITY;
    }
    void grow(const Box &b) {
        for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], b.lo[a]), hi[a] = std::max(hi[a], b.hi[a]);
    }
    float area() const {
        const float x = hi[0] - lo[0], y = hi[1] - lo[1], z = hi[2] - lo[2];
        return x < 0 ? 0.0f : x * y + y * z + z * x;
    }
};

struct Builder {
    const Box *boxes;          // by compact triangle number
    const float *centres;      // three per compact triangle
    RtNat32 *ids;
    std::vector<RayBvhNode> nodes;
    // Subtrees left for the threads: their range and the slot that names them.
    struct Job {
        RtNat32 begin, end;
        size_t node;
        int lane;
    };
    std::vector<Job> *jobs = nullptr;
    RtNat32 jobSize = 0;

    Box bounds(RtNat32 b, RtNat32 e) const {
        Box box;
        box.clear();
        for (RtNat32 i = b; i < e; ++i) box.grow(boxes[ids[i]]);
        return box;
    }

    // Where to split ids[b, e): the first index of the upper part (the
    // range reordered), or 0 when the range is better left a leaf.
    RtNat32 split(RtNat32 b, RtNat32 e, const Box &box) {
        const RtNat32 n = e - b;
        if (n <= LEAF_FEWEST) return 0;
        float clo[3] = {INFINITY, INFINITY, INFINITY}, chi[3] = {-INFINITY, -INFINITY, -INFINITY};
        for (RtNat32 i = b; i < e; ++i) {
            const float *c = centres + 3 * (size_t)ids[i];
            for (int a = 0; a < 3; ++a) clo[a] = std::min(clo[a], c[a]), chi[a] = std::max(chi[a], c[a]);
        }
        int axis = 0;
        for (int a = 1; a < 3; ++a)
            if (chi[a] - clo[a] > chi[axis] - clo[axis]) axis = a;
        const float span = chi[axis] - clo[axis];
        if (!(span > 0)) {
            if (n <= LEAF_MOST) return 0;
            return b + n / 2; // every centre the same: halves by count
        }
        const float scale = (float)BINS / span * 0.99999f;
        Box binBox[BINS];
        RtNat32 binCount[BINS] = {};
        for (Box &x : binBox) x.clear();
        auto binOf = [&](RtNat32 id) {
            const int k = (int)((centres[3 * (size_t)id + axis] - clo[axis]) * scale);
            return std::min(std::max(k, 0), BINS - 1);
        };
        for (RtNat32 i = b; i < e; ++i) {
            const int k = binOf(ids[i]);
            ++binCount[k];
            binBox[k].grow(boxes[ids[i]]);
        }
        float rightArea[BINS];
        RtNat32 rightCount[BINS];
        Box acc;
        acc.clear();
        RtNat32 cnt = 0;
        for (int k = BINS - 1; k > 0; --k) {
            acc.grow(binBox[k]);
            cnt += binCount[k];
            rightArea[k] = acc.area();
            rightCount[k] = cnt;
        }
        acc.clear();
        cnt = 0;
        float best = INFINITY;
        int bestK = -1;
        for (int k = 1; k < BINS; ++k) {
            acc.grow(binBox[k - 1]);
            cnt += binCount[k - 1];
            if (cnt == 0 || rightCount[k] == 0) continue;
            const float cost = acc.area() * (float)cnt + rightArea[k] * (float)rightCount[k];
            if (cost < best) best = cost, bestK = k;
        }
        // A node test costs about as much as a triangle test.
        const float leafCost = box.area() * (float)n, splitCost = box.area() + best;
        if (bestK < 0) return n <= LEAF_MOST ? 0 : b + n / 2;
        if (n <= LEAF_MOST && leafCost <= splitCost) return 0;
        RtNat32 *mid = std::partition(ids + b, ids + e, [&](RtNat32 id) { return binOf(id) < bestK; });
        return (RtNat32)(mid - ids);
    }

    // The node of ids[b, e) and those below it, appended; its index.
    size_t node(RtNat32 b, RtNat32 e) {
        struct Kid {
            RtNat32 b, e, mid;
            Box box;
        };
        Kid kids[4];
        int count = 1;
        kids[0] = {b, e, 0, bounds(b, e)};
        kids[0].mid = split(b, e, kids[0].box);
        while (count < 4) {
            int pick = -1;
            for (int i = 0; i < count; ++i)
                if (kids[i].mid && (pick < 0 || kids[i].box.area() > kids[pick].box.area())) pick = i;
            if (pick < 0) break;
            const Kid k = kids[pick];
            kids[pick] = {k.b, k.mid, 0, bounds(k.b, k.mid)};
            kids[count] = {k.mid, k.e, 0, bounds(k.mid, k.e)};
            kids[pick].mid = split(kids[pick].b, kids[pick].e, kids[pick].box);
            kids[count].mid = split(kids[count].b, kids[count].e, kids[count].box);
            ++count;
        }
        const size_t at = nodes.size();
        nodes.emplace_back();
        RayBvhNode &n0 = nodes[at];
        for (int a = 0; a < 3; ++a)
            for (int l = 0; l < 4; ++l) n0.box[a][0][l] = INFINITY, n0.box[a][1][l] = -INFINITY;
        for (int l = 0; l < 4; ++l) n0.child[l] = 0, n0.unused[l] = 0;
        for (int i = 0; i < count; ++i) {
            const Kid &k = kids[i];
            for (int a = 0; a < 3; ++a) {
                nodes[at].box[a][0][i] = k.box.lo[a];
                nodes[at].box[a][1][i] = k.box.hi[a];
            }
            if (!k.mid) {
                // The split left it whole: a leaf (which holds LEAF_MOST at most).
                nodes[at].child[i] = -1 - (RtInt32)(k.b * 8 + (k.e - k.b - 1));
            } else if (jobs && k.e - k.b <= jobSize) {
                jobs->push_back({k.b, k.e, at, i});
            } else {
                const size_t c = node(k.b, k.e);
                nodes[at].child[i] = (RtInt32)c;
            }
        }
        return at;
    }
};

// ---- Query ----

// The exact test of one compact triangle, as the compact leaf test makes it
// (no ray ids: a query on the tree tests each triangle once).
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
};

inline bool testTri(const Ray &r, RtNat32 id, Candidate &out) {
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
        auto bits = [&](const RtDouble *w) {
            RtNat32 kb = 0;
            if (w[0] < pa) kb |= 1u;
            if (w[1] > up) kb |= 2u;
            if (w[1] < down) kb |= 4u;
            return kb;
        };
        auto edge = [&](const RtDouble *w0, RtNat32 k0, const RtDouble *w1, RtNat32 k1) {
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

// Rounds a double to a float no greater (lower) or no less (upper).
inline float floatBelow(RtDouble x) {
    float f = (float)x;
    if ((RtDouble)f > x) f = std::nextafter(f, -INFINITY);
    return f;
}
inline float floatAbove(RtDouble x) {
    float f = (float)x;
    if ((RtDouble)f < x) f = std::nextafter(f, INFINITY);
    return f;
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

// The leaf blocks below compact entry e (their starts in k->nodes).
void blocksOf(const RtInt32 *nodes, RtInt32 e, std::vector<RtNat32> &out) {
    if (e > 0)
        for (int i = 0; i < 8; ++i) blocksOf(nodes, nodes[(size_t)e - 1 + (size_t)i], out);
    else if (e < 0)
        out.push_back((RtNat32)(-(int64_t)e - 1));
}

// Numbers the compact layout's triangles in the order `order` lists them
// (every number once): the tree's leaves then name runs of triangles that
// lie side by side. Their records, corners and ray ids move, the item index
// and the leaf blocks are renamed; the order the compact walk tests them in
// stays. 0, or 0x20000006 (nothing changed) when memory ran out.
RtStatus renumber(RayCompact *k, const std::vector<RtNat32> &order, RtNat32 *stamps, RtInt32 threads,
                  RayBvhThreads run) {
    const size_t n = k->triCount;
    constexpr size_t RUN = 8192;
    const size_t units = (n + RUN - 1) / RUN;
    std::vector<RtNat32> newOf(n), blocks, movedStamps(stamps ? n : 0);
    blocksOf(k->nodes, k->root, blocks);
    void *trisBlock = RiAllocate(sizeof(RayCompactTri) * (std::max<size_t>(n, 1) + 1));
    RtDouble *corners = k->corners ? static_cast<RtDouble *>(RiAllocate(sizeof(RtDouble) * 6 * n)) : nullptr;
    if (!trisBlock || (k->corners && !corners)) {
        RiDeallocate(trisBlock);
        RiDeallocate(corners);
        return 0x20000006u;
    }
    auto *tris = reinterpret_cast<RayCompactTri *>(((uintptr_t)trisBlock + 63) & ~(uintptr_t)63);
    forUnits(run, threads, units, [&](size_t u) {
        for (size_t i = u * RUN; i < std::min(n, (u + 1) * RUN); ++i) {
            const RtNat32 old = order[i];
            newOf[old] = (RtNat32)i;
            tris[i] = k->tris[old];
            if (corners) std::memcpy(corners + 6 * i, k->corners + 6 * (size_t)old, 6 * sizeof(RtDouble));
            if (stamps) movedStamps[i] = stamps[old];
        }
    });
    if (stamps && n) std::memcpy(stamps, movedStamps.data(), sizeof(RtNat32) * n);
    const size_t itemUnits = ((size_t)k->itemCount + RUN - 1) / RUN;
    forUnits(run, threads, itemUnits, [&](size_t u) {
        for (size_t i = u * RUN; i < std::min<size_t>(k->itemCount, (u + 1) * RUN); ++i)
            if (k->idOfItem[i] != ~0u) k->idOfItem[i] = newOf[k->idOfItem[i]];
    });
    constexpr size_t BLOCK_RUN = 1024;
    forUnits(run, threads, (blocks.size() + BLOCK_RUN - 1) / BLOCK_RUN, [&](size_t u) {
        for (size_t b = u * BLOCK_RUN; b < std::min(blocks.size(), (u + 1) * BLOCK_RUN); ++b) {
            RtInt32 *block = k->nodes + blocks[b];
            for (RtInt32 i = 1; i <= block[0]; ++i) block[i] = (RtInt32)newOf[(RtNat32)block[i]];
        }
    });
    RiDeallocate(k->trisBlock);
    k->trisBlock = trisBlock;
    k->tris = tris;
    if (corners) {
        RiDeallocate(k->corners);
        k->corners = corners;
    }
    return 0;
}

RtStatus build(RayCompact *k, const float *triBoxes, RtNat32 *stamps, RtInt32 threads, RayBvhThreads run) {
    const RtNat32 n = k->triCount;
    std::vector<Box> boxes(n);
    std::vector<float> centres(3 * (size_t)n);
    std::vector<RtNat32> ids;
    ids.reserve(n);
    Box all;
    all.clear();
    for (RtNat32 i = 0; i < n; ++i) {
        const float *b = triBoxes + 6 * (size_t)i;
        if ((k->tris[i].flags & RAY_COMPACT_SKIP) || std::isnan(b[0])) continue;
        bool finite = true;
        for (int a = 0; a < 6; ++a) finite = finite && std::isfinite(b[a]);
        if (!finite) return 1;
        for (int a = 0; a < 3; ++a) {
            boxes[i].lo[a] = b[2 * a];
            boxes[i].hi[a] = b[2 * a + 1];
            centres[3 * (size_t)i + a] = 0.5f * b[2 * a] + 0.5f * b[2 * a + 1];
        }
        all.grow(boxes[i]);
        ids.push_back(i);
    }
    if (ids.empty() || ids.size() > (1u << 27)) return 1;
    Builder top{boxes.data(), centres.data(), ids.data(), {}};
    std::vector<Builder::Job> jobs;
    if (threads > 1 && ids.size() >= 4096) {
        top.jobs = &jobs;
        top.jobSize = (RtNat32)std::max<size_t>(1024, ids.size() / (8 * (size_t)threads));
    }
    top.node(0, (RtNat32)ids.size());
    std::vector<std::vector<RayBvhNode>> parts(jobs.size());
    bool failed = false;
    auto buildJob = [&](size_t j) {
        try {
            Builder b{boxes.data(), centres.data(), ids.data(), {}};
            b.node(jobs[j].begin, jobs[j].end);
            parts[j].swap(b.nodes);
        } catch (const std::bad_alloc &) {
            __atomic_store_n(&failed, true, __ATOMIC_RELAXED);
        }
    };
    forUnits(run, threads, jobs.size(), buildJob);
    if (failed) return 0x20000006u;
    size_t total = top.nodes.size();
    for (const auto &p : parts) total += p.size();
    if (total > (size_t)std::numeric_limits<RtInt32>::max()) return 1;
    auto *bvh = static_cast<RayBvh *>(RiAllocate(sizeof(RayBvh)));
    auto *block = static_cast<RayBvhNode *>(RiAllocate(sizeof(RayBvhNode) * total + 64));
    if (!bvh || !block) {
        RiDeallocate(bvh);
        RiDeallocate(block);
        return 0x20000006u;
    }
    // The triangles numbered leaf by leaf, those left out after them.
    const size_t kept = ids.size();
    {
        std::vector<unsigned char> inTree(n, 0);
        for (RtNat32 id : ids) inTree[id] = 1;
        for (RtNat32 i = 0; i < n; ++i)
            if (!inTree[i]) ids.push_back(i);
    }
    if (renumber(k, ids, stamps, threads, run) != 0) {
        RiDeallocate(bvh);
        RiDeallocate(block);
        return 0x20000006u;
    }
    std::memset(bvh, 0, sizeof *bvh);
    bvh->nodes = reinterpret_cast<RayBvhNode *>(((uintptr_t)block + 63) & ~(uintptr_t)63);
    std::memcpy(bvh->nodes, top.nodes.data(), sizeof(RayBvhNode) * top.nodes.size());
    size_t at = top.nodes.size();
    for (size_t j = 0; j < jobs.size(); ++j) {
        const RtInt32 offset = (RtInt32)at;
        for (size_t i = 0; i < parts[j].size(); ++i) {
            RayBvhNode nd = parts[j][i];
            for (RtInt32 &ch : nd.child)
                if (ch > 0) ch += offset;
            bvh->nodes[at + i] = nd;
        }
        bvh->nodes[jobs[j].node].child[jobs[j].lane] = offset;
        at += parts[j].size();
    }
    bvh->nodeCount = (RtNat32)total;
    bvh->triCount = (RtNat32)kept;
    RtDouble reach = 0, extent = 0;
    for (int a = 0; a < 3; ++a) {
        reach = std::max({reach, std::fabs((RtDouble)all.lo[a]), std::fabs((RtDouble)all.hi[a])});
        extent = std::max(extent, (RtDouble)all.hi[a] - (RtDouble)all.lo[a]);
    }
    bvh->reach = reach;
    bvh->extent = extent;
    k->bvh = bvh;
    k->bvhBlock = block;
    return 0;
}

} // namespace

extern "C" {

RtStatus rayBvhBuild(RayCompact *k, const float *triBoxes, RtNat32 *stamps, RtInt32 threads, RayBvhThreads run) {
    if (!k) return 1;
    k->bvh = nullptr;
    try {
        return build(k, triBoxes, stamps, threads, run);
    } catch (const std::bad_alloc &) {
        return 0x20000006u;
    }
}

void rayBvhFree(RayCompact *k) {
    if (!k || !k->bvh) return;
    RiDeallocate(k->bvhBlock);
    RiDeallocate(k->bvh);
    k->bvh = nullptr;
    k->bvhBlock = nullptr;
}

RtInt32 RiRayTraceBvhNearest(RayQuery *q) {
    RayTraceContext *c = q->context;
    const RayCompact *k = rayCompact(c);
    if (!k || !k->bvh) return 0;
    if (q->filter && q->filter != RiRayTraceFrontFilter && q->filter != RiRayTraceShadowFilter) return 0;
    const RayBvh *bvh = k->bvh;
    const RtDouble eps = c->epsilon, t0 = q->t0, t1 = q->t1;
    if (!(eps >= 0) || !(t0 <= t1) || !std::isfinite(t0) || !std::isfinite(t1) || !std::isfinite(eps)) return 0;
    RtDouble dmax = 0, omax = 0;
    for (int a = 0; a < 3; ++a) {
        if (!std::isfinite(q->direction[a]) || !std::isfinite(q->origin[a])) return 0;
        dmax = std::max(dmax, std::fabs(q->direction[a]));
        omax = std::max(omax, std::fabs(q->origin[a]));
    }
    if (!(dmax >= 1e-15 && dmax <= 1e15) || omax > 1e30) return 0;
    // The boxes grown by what the single-precision test may lose (the
    // origin and direction rounded, the differences and products rounded)
    // and by the tolerance of the point-in-triangle test.
    const RtDouble pad = (omax + bvh->reach) * 0x1p-18 + bvh->extent * 1e-9 +
                         4 * std::sqrt(std::max(c->edgeTolerance, 0.0)) + 1e-9;
    float nearO[3], farO[3], inv[3];
    int nearSide[3];
    for (int a = 0; a < 3; ++a) {
        const RtDouble d = q->direction[a];
        const bool neg = d < 0;
        RtDouble i = std::fabs(d) >= dmax * 1e-20 ? 1.0 / d : 1e20 / dmax;
        inv[a] = (float)i;
        nearSide[a] = neg ? 1 : 0;
        nearO[a] = (float)(neg ? q->origin[a] - pad : q->origin[a] + pad);
        farO[a] = (float)(neg ? q->origin[a] + pad : q->origin[a] - pad);
    }
    const RtDouble lowT = t0 - eps;
    const float tLow = floatBelow(lowT - std::fabs(lowT) * 1e-6 - 1e-30);
    auto upper = [](RtDouble t) { return floatAbove(t + std::fabs(t) * 1e-6 + 1e-30); };
    float tHigh = upper(t1 + eps);
    const __m128 vInv[3] = {_mm_set1_ps(inv[0]), _mm_set1_ps(inv[1]), _mm_set1_ps(inv[2])};
    const __m128 vNearO[3] = {_mm_set1_ps(nearO[0]), _mm_set1_ps(nearO[1]), _mm_set1_ps(nearO[2])};
    const __m128 vFarO[3] = {_mm_set1_ps(farO[0]), _mm_set1_ps(farO[1]), _mm_set1_ps(farO[2])};
    const __m128 vLow = _mm_set1_ps(tLow);

    Ray r{q, c, k, eps, t0, t1, q->filter == RiRayTraceFrontFilter, q->filter == RiRayTraceShadowFilter,
          c->kind != RI_RAYKIND_EYE && c->kind != RI_RAYKIND_SHADOW && q->originPrimitive != nullptr};
    Candidate best{}, cand{};
    bool have = false;
    RtDouble second = INFINITY;
    // What the decision needs: the nearest hit and whether another lies
    // within `window` of it.
    auto window = [&](RtDouble t) { return 2 * eps + 1e-9 * (1 + std::fabs(t)); };

    struct Entry {
        RtInt32 child;
        float t;
    };
    Entry stack[STACK];
    int top = 0;
    stack[top++] = {0, tLow};
    const RayBvhNode *nodes = bvh->nodes;
    while (top > 0) {
        const Entry e = stack[--top];
        if (e.t > tHigh) continue;
        if (e.child < 0) {
            const RtNat32 code = (RtNat32)(-1 - e.child);
            const RtNat32 first = code >> 3, end = first + (code & 7u) + 1;
            for (RtNat32 id = first; id < end; ++id) {
                if (!testTri(r, id, cand)) continue;
                if (!have || cand.t < best.t) {
                    // The caller reads the hit's item next.
                    _mm_prefetch(reinterpret_cast<const char *>(rayItem(c, k->tris[cand.id].handle)), _MM_HINT_T0);
                    if (have) second = best.t;
                    best = cand;
                    have = true;
                } else if (cand.t < second) {
                    second = cand.t;
                }
                const RtDouble bound = std::min(t1 + eps, best.t + window(best.t));
                tHigh = std::min(tHigh, upper(bound));
            }
            continue;
        }
        const RayBvhNode &n = nodes[e.child];
        const __m128 vHigh = _mm_set1_ps(tHigh);
        __m128 tn = vLow, tf = vHigh;
        for (int a = 0; a < 3; ++a) {
            const __m128 lo = _mm_load_ps(n.box[a][nearSide[a]]), hi = _mm_load_ps(n.box[a][1 - nearSide[a]]);
            tn = _mm_max_ps(tn, _mm_mul_ps(_mm_sub_ps(lo, vNearO[a]), vInv[a]));
            tf = _mm_min_ps(tf, _mm_mul_ps(_mm_sub_ps(hi, vFarO[a]), vInv[a]));
        }
        int mask = _mm_movemask_ps(_mm_cmple_ps(tn, tf));
        if (!mask) continue;
        alignas(16) float tns[4];
        _mm_store_ps(tns, tn);
        // The children entered, farthest pushed first.
        Entry hit[4];
        int h = 0;
        while (mask) {
            const int l = __builtin_ctz((unsigned)mask);
            mask &= mask - 1;
            Entry x{n.child[l], tns[l]};
            int j = h++;
            while (j > 0 && hit[j - 1].t < x.t) {
                hit[j] = hit[j - 1];
                --j;
            }
            hit[j] = x;
        }
        if (top + h > STACK) return 0; // deeper than the stack: the octree walk decides
        // Every child entered is asked for now; the nearest is read first.
        for (int j = 0; j < h; ++j) {
            const RtInt32 ch = hit[j].child;
            if (ch >= 0) {
                const char *at = reinterpret_cast<const char *>(nodes + ch);
                _mm_prefetch(at, _MM_HINT_T0);
                _mm_prefetch(at + 64, _MM_HINT_T0);
            } else {
                const RtNat32 code = (RtNat32)(-1 - ch);
                const RayCompactTri *t = k->tris + (code >> 3);
                for (RtNat32 i = 0; i <= (code & 7u); ++i) _mm_prefetch(reinterpret_cast<const char *>(t + i), _MM_HINT_T0);
            }
            stack[top++] = hit[j];
        }
    }
    if (!have) return 1;
    const RtDouble w = window(best.t);
    if (second <= best.t + w || best.t > t1 - w || best.t < t0 + w) return 0;
    c->hitDistance = best.t;
    c->bestFacing = best.dn;
    q->t1 = best.t;
    c->hitHandle = k->tris[best.id].handle;
    std::memcpy(c->hitPoint, best.p, sizeof best.p);
    return 1;
}

} // extern "C"
