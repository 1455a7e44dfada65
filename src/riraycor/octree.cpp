// octree.cpp - the ray tracer's octree over the render primitive list: the
// primitive records and the root built at the start of a render, the items
// made of the polygons of primitives that rays reach, the lazy split of
// leaves that rays visit, the insertion of new items, the exact polygon-box
// overlap test and the byte budget every structure is charged to.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <emmintrin.h>

#include "quarn/rimaterial.h"
#include "quarn/rishaddb.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "quarn/risysthread.h"
#include "rimemman/memclear.h"
#include "riraycor/rayint.h"
#include "risystem/sysint.h"

namespace {

constexpr RtStatus NO_MEMORY = 0x20000006u;
constexpr RtDouble TOL = 1e-12;
constexpr RtNat32 EXPAND_FLAGS = 0x76u;
constexpr RtPropertyId PROP_POLYS = 0x106, PROP_NPOLYS = 0x109, PROP_PREFS = 0x124, POLY_NEXT = 0x204;

// A property stored in the primitive's own block (null / 0 when not stored).
void *storedPointer(RtPrim *p, RtPropertyId id) {
    const RtInt32 o = RiContentsFindOffset(p->contents, id);
    void *v = nullptr;
    if (o >= 0 && p->block) std::memcpy(&v, static_cast<char *>(p->block) + o, sizeof v);
    return v;
}
RtNat32 storedWord(RtPrim *p, RtPropertyId id) {
    const RtInt32 o = RiContentsFindOffset(p->contents, id);
    RtNat32 v = 0;
    if (o >= 0 && p->block) std::memcpy(&v, static_cast<char *>(p->block) + o, sizeof v);
    return v;
}

// The polygons of a mesh: its stored count, or (when the count is not
// stored) those of its polygon ring.
RtNat32 meshPolygonCount(RtPrim *p) {
    if (RiContentsFindOffset(p->contents, PROP_NPOLYS) >= 0) return storedWord(p, PROP_NPOLYS);
    void *first = storedPointer(p, PROP_POLYS);
    const RtInt32 next = RiContentsFindOffset(p->contents, POLY_NEXT);
    if (!first) return 0;
    if (next < 0) return 1;
    RtNat32 n = 0;
    void *poly = first;
    do {
        ++n;
        std::memcpy(&poly, static_cast<char *>(poly) + next, sizeof poly);
    } while (poly && poly != first && n < 0x7FFFFFFFu);
    return n;
}

void uncharge(RayTraceContext *c, uint64_t bytes) { c->bytesUsed = bytes < c->bytesUsed ? c->bytesUsed - bytes : 0; }

void reportNoMemory(RayTraceContext *c) {
    RiDiagnosticBegin(NO_MEMORY, 849, RAY_MODULE);
    RiDiagnosticNat32((RtNat32)std::min<uint64_t>(c->currentBudget, 0xFFFFFFFFu));
    RiDiagnosticEnd();
}

bool isSentinel(const RayTraceContext *c, const OctreeNode *n) { return n == (const OctreeNode *)&c->empty; }
OctreeNode *sentinel(RayTraceContext *c) { return (OctreeNode *)&c->empty; }

bool overlaps(const RtDouble *b, const RtDouble *cell) {
    return b[0] <= cell[1] && cell[0] <= b[1] && b[2] <= cell[3] && cell[2] <= b[3] && b[4] <= cell[5] &&
           cell[4] <= b[5];
}
bool strictlyContains(const RtDouble *b, const RtDouble *cell) {
    return b[0] < cell[0] && cell[1] < b[1] && b[2] < cell[2] && cell[3] < b[3] && b[4] < cell[4] && cell[5] < b[5];
}

// ---- Records ----

enum { POOL_INTERIORS, POOL_LEAVES, POOL_LINKS };

RtFreeList *poolList(RayTraceContext *c, int kind) {
    return kind == POOL_INTERIORS ? c->interiors : kind == POOL_LEAVES ? c->leaves : c->links;
}

void *takeRecord(RayTraceContext *c, int kind) { return RiFreeListAllocate(poolList(c, kind)); }
void giveRecord(RayTraceContext *c, int kind, void *record) { RiFreeListDeallocate(poolList(c, kind), record); }

// ---- Threads ----

// Runs fn(unit, thread) for every unit below count on `threads` threads (the
// caller is thread 0, the others the thread layer's helpers; without
// workers every thread's part runs on the caller), each unit once. A unit
// that runs out of memory (std::bad_alloc) ends the units not yet begun,
// and the exception is thrown again on the caller once every thread is done.
template <class Fn> void runUnits(RtInt32 threads, size_t count, Fn &&fn) {
    struct Run {
        std::atomic<size_t> next{0};
        std::atomic<bool> outOfMemory{false};
        size_t count;
        Fn *fn;
    } run;
    run.count = count;
    run.fn = &fn;
    const RtInt32 n = (RtInt32)std::min<size_t>((size_t)std::max<RtInt32>(threads, 1), std::max<size_t>(count, 1));
    RiSysThreadTeamRun(
        n,
        [](void *datum, RtInt32 thread) {
            auto *r = static_cast<Run *>(datum);
            try {
                for (size_t u; (u = r->next.fetch_add(1, std::memory_order_relaxed)) < r->count;) (*r->fn)(u, thread);
            } catch (const std::bad_alloc &) {
                r->outOfMemory.store(true, std::memory_order_relaxed);
                r->next.store(r->count, std::memory_order_relaxed);
            }
        },
        &run);
    if (run.outOfMemory.load(std::memory_order_relaxed)) throw std::bad_alloc();
}

// The run that unit u of count runs stands for when the runs are taken
// `stride` apart (units 0, 1, ... are runs 0, stride, 2 * stride, ..., then
// 1, 1 + stride, ...): each run once. Threads that take units one after
// another then first touch pages lying far apart, not the pages of one page
// table, whose lock each first touch takes.
size_t spreadRun(size_t u, size_t count, size_t stride) {
    const size_t q = count / stride, rem = count % stride, tall = rem * (q + 1);
    if (u < tall) return u % (q + 1) * stride + u / (q + 1);
    const size_t v = u - tall;
    return q == 0 ? u : v % q * stride + rem + v / q;
}

// The stride for spreadRun of runs that first touch `bytes` each: the runs
// in about 2 MB (one page table's pages).
size_t runsPerTable(size_t bytes) {
    constexpr size_t TABLE = (size_t)2 << 20;
    return bytes == 0 || bytes >= TABLE ? 1 : TABLE / bytes;
}

// The threads that prepare an octree for its compact layout: the kernel's
// workers when it has them and the main thread asks (a worker that prepares
// an octree of its own does so alone, beside the other workers), else 1.
RtInt32 preparingThreads() { return RiThreadSelf() == RiThreadMain() ? RiThreadProcessors() : 1; }

// ---- The compact layout's rooms ----

// The room of a layout's triangle records (64 bytes a triangle) and the
// block of its hierarchy's nodes are the largest blocks a render makes: the
// main record keeps them from one layout to the next, which saves a fresh
// block's page faults every render and giving its pages back while other
// threads run.
bool keepsRooms(const RayTraceContext *c) { return c == rayMainRecord; }

// Hands over the block kept in room slot `room` (null when none; *bytes
// its size).
void *takeKept(RayTraceContext *c, int room, size_t *bytes) {
    void *kept = c->keptRoom[room];
    *bytes = c->keptRoomBytes[room];
    c->keptRoom[room] = nullptr;
    c->keptRoomBytes[room] = 0;
    return kept;
}

// Gives back a layout's block of `bytes` for room slot `room`: kept when
// the record keeps rooms (the larger of it and the one kept), else freed.
void keepRoom(RayTraceContext *c, int room, void *block, size_t bytes) {
    if (block && keepsRooms(c) && bytes >= c->keptRoomBytes[room]) {
        RiDeallocate(c->keptRoom[room]);
        c->keptRoom[room] = block;
        c->keptRoomBytes[room] = bytes;
    } else {
        RiDeallocate(block);
    }
}

// Gives back k's triangle records' room (keepRoom).
void giveTrisRoom(RayTraceContext *c, RayCompact *k) {
    keepRoom(c, RAY_ROOM_TRIS, k->trisBlock, k->trisBytes);
    k->trisBlock = nullptr;
    k->trisBytes = 0;
    k->tris = nullptr;
}

// Gives back k's triangle records' room and its nodes' block (keepRoom);
// its hierarchy, if any, is to be freed next.
void giveRooms(RayTraceContext *c, RayCompact *k) {
    giveTrisRoom(c, k);
    keepRoom(c, RAY_ROOM_NODES, k->bvhBlock, k->bvhBytes);
    k->bvhBlock = nullptr;
    k->bvhBytes = 0;
}

// ---- Freeing ----

void freeLeaf(RayTraceContext *c, OctreeLeaf *leaf, bool account) {
    RtInt32 links = 0;
    for (OctreeLink *l = leaf->links; l;) {
        OctreeLink *next = l->next;
        giveRecord(c, POOL_LINKS, l);
        l = next;
        ++links;
    }
    if (account)
        uncharge(c, RAY_CHARGE_LEAF + (uint64_t)RAY_CHARGE_HANDLE * (RtNat32)leaf->itemCount +
                        (uint64_t)RAY_CHARGE_LINK * (RtNat32)links);
    RiDeallocate(leaf->items);
    giveRecord(c, POOL_LEAVES, leaf);
}

// A leaf a split replaced in an octree the workers walk side by side, kept
// until the octree is freed.
struct RayRetiredLeaf {
    OctreeLeaf *leaf;
    RayRetiredLeaf *next;
};

// Frees the leaves kept since their splits (their bytes were uncharged at
// the split).
void freeRetiredLeaves(RayTraceContext *c) {
    for (auto *r = static_cast<RayRetiredLeaf *>(c->retiredLeaves); r;) {
        RayRetiredLeaf *next = r->next;
        freeLeaf(c, r->leaf, false);
        delete r;
        r = next;
    }
    c->retiredLeaves = nullptr;
}

void freeNode(RayTraceContext *c, OctreeNode *n, bool account) {
    if (!n || isSentinel(c, n)) return;
    if (n->kind == RAY_NODE_INTERIOR) {
        auto *in = reinterpret_cast<OctreeInterior *>(n);
        for (OctreeNode *child : in->child) freeNode(c, child, account);
        if (account) uncharge(c, RAY_CHARGE_INTERIOR);
        giveRecord(c, POOL_INTERIORS, in);
    } else {
        freeLeaf(c, reinterpret_cast<OctreeLeaf *>(n), account);
    }
}

// Frees the item arrays of the leaves below n (the records stay).
void freeItemArrays(RayTraceContext *c, OctreeNode *n) {
    if (!n || isSentinel(c, n)) return;
    if (n->kind == RAY_NODE_INTERIOR) {
        for (OctreeNode *child : reinterpret_cast<OctreeInterior *>(n)->child) freeItemArrays(c, child);
    } else {
        auto *leaf = reinterpret_cast<OctreeLeaf *>(n);
        RiDeallocate(leaf->items);
        leaf->items = nullptr;
    }
}

// The item arrays of the leaves below n, each leaf's pointer cleared.
void collectItemArrays(RayTraceContext *c, OctreeNode *n, std::vector<OctreeItemHandle *> &out) {
    if (!n || isSentinel(c, n)) return;
    if (n->kind == RAY_NODE_INTERIOR) {
        for (OctreeNode *child : reinterpret_cast<OctreeInterior *>(n)->child) collectItemArrays(c, child, out);
    } else {
        auto *leaf = reinterpret_cast<OctreeLeaf *>(n);
        if (leaf->items) out.push_back(leaf->items);
        leaf->items = nullptr;
    }
}

// Frees the items' blocks, the traced primitives' records and the scratch
// array (nothing when they are gone already).
void freeItemRecords(RayTraceContext *c) {
    for (RtNat32 b = 0; b < c->blocksAllocated; ++b) {
        RiDeallocate(c->itemBlocks[b]);
        c->itemBlocks[b] = nullptr;
    }
    c->blocksAllocated = c->itemsUsed = c->itemCapacity = 0;
    RiDeallocate(c->traced);
    c->traced = nullptr;
    c->tracedCount = 0;
    RiDeallocate(c->scratch);
    c->scratch = nullptr;
    c->scratchCapacity = 0;
}

void freeOctree(RayTraceContext *c) {
    // Another record's octree is only let go; the workers stop reading this
    // one before it is freed.
    RiRayTraceShareDetach(c);
    if (c->listRecord && c->listRecord->shared == c) {
        c->listRecord->shared = nullptr;
        delete static_cast<std::mutex *>(c->walkLock);
        c->walkLock = nullptr;
    }
    const bool records = c->root && !isSentinel(c, c->root) && c->interiors && c->leaves && c->links;
    const RtInt32 threads = records ? preparingThreads() : 1;
    // The leaves splits replaced: with workers, their item arrays are freed
    // with the others (below).
    if (threads <= 1) freeRetiredLeaves(c);
    if (threads <= 1) RiRayTraceCompactFree(c);
    c->compactQueries = 0;
    if (records) {
        // Every node and link record goes with the octree: the leaves' item
        // arrays are freed, and the free lists are made anew (a list's
        // destroy frees all its records at once) rather than given each
        // record back. With workers the arrays are listed first; then the
        // threads that prepare octrees free them (each a run of them), the
        // records and the items at once, and give back the pages of the
        // compact layout's large blocks in slices, which are freed after.
        const RtInt32 safe = RiFreeListThreadSafetyGet(c->interiors);
        if (threads > 1) {
            std::vector<OctreeItemHandle *> arrays;
            try {
                collectItemArrays(c, c->root, arrays);
                for (auto *r = static_cast<RayRetiredLeaf *>(c->retiredLeaves); r; r = r->next) {
                    if (r->leaf->items) arrays.push_back(r->leaf->items);
                    r->leaf->items = nullptr;
                }
            } catch (const std::bad_alloc &) {
                // No room for the list: the rest are freed leaf by leaf.
                freeItemArrays(c, c->root);
            }
            // The records go with the free lists.
            for (auto *r = static_cast<RayRetiredLeaf *>(c->retiredLeaves); r;) {
                RayRetiredLeaf *next = r->next;
                RiDeallocate(r->leaf->items);
                delete r;
                r = next;
            }
            c->retiredLeaves = nullptr;
            RayCompact *own = c->sharedFrom && c->compactOwner == c->sharedFrom ? nullptr : rayCompact(c);
            // The rooms the record keeps are not given back.
            if (own && keepsRooms(c)) giveRooms(c, own);
            void *const large[2] = {own ? own->trisBlock : nullptr, own ? own->bvhBlock : nullptr};
            constexpr unsigned SLICES = 8;
            constexpr size_t FIRST = 2 * SLICES;
            constexpr size_t RUN = 2048;
            // Each large block is freed by the thread that gives back its
            // last slice, beside the other threads' work (freeing a block
            // may also give back the memory freed before it).
            std::atomic<unsigned> slicesLeft[2] = {{SLICES}, {SLICES}};
            // The free lists go first (the longest unit), beside the slices.
            runUnits(threads, FIRST + 2 + (arrays.size() + RUN - 1) / RUN, [&](size_t v, RtInt32) {
                const size_t u = v == 0 ? FIRST : v <= FIRST ? v - 1 : v;
                if (u < FIRST) {
                    riDiscardPart(large[u / SLICES], (unsigned)(u % SLICES), SLICES);
                    if (own && slicesLeft[u / SLICES].fetch_sub(1, std::memory_order_acq_rel) == 1) {
                        if (u / SLICES == 0) {
                            giveTrisRoom(c, own);
                        } else {
                            rayBvhFree(own);
                        }
                    }
                } else if (u == FIRST) {
                    RiRayTraceFreeListsDestroy(c);
                    RiRayTraceFreeListsCreate(c, safe);
                } else if (u == FIRST + 1) {
                    freeItemRecords(c);
                } else {
                    const size_t from = (u - FIRST - 2) * RUN;
                    for (size_t i = from; i < std::min(arrays.size(), from + RUN); ++i) RiDeallocate(arrays[i]);
                }
            });
            RiRayTraceCompactFree(c);
        } else {
            freeItemArrays(c, c->root);
            RiRayTraceFreeListsDestroy(c);
            RiRayTraceFreeListsCreate(c, safe);
        }
    } else {
        freeNode(c, c->root, false);
    }
    c->root = nullptr;
    freeItemRecords(c);
    if (c->interiors) RiFreeListPurge(c->interiors);
    if (c->leaves) RiFreeListPurge(c->leaves);
    if (c->links) RiFreeListPurge(c->links);
    c->hitHandle = 0;
}

// ---- Leaves and item arrays ----

OctreeLeaf *newLeaf(RayTraceContext *c) {
    auto *leaf = static_cast<OctreeLeaf *>(takeRecord(c, POOL_LEAVES));
    if (leaf) std::memset(leaf, 0, sizeof *leaf);
    return leaf;
}

// Makes room for `more` handles in an array of *capacity entries holding count.
bool growHandles(OctreeItemHandle **array, RtNat32 count, RtNat32 *capacity, RtNat32 more) {
    const uint64_t need = (uint64_t)count + more;
    if (need <= *capacity) return true;
    uint64_t cap = std::max<uint64_t>(need, (uint64_t)*capacity * 2);
    cap = std::max<uint64_t>(cap, 16);
    if (cap > 0x7FFFFFFFu) cap = need;
    if (need > 0x7FFFFFFFu) return false;
    void *p = RiReallocate(*array, cap * sizeof(OctreeItemHandle));
    if (!p) return false;
    *array = static_cast<OctreeItemHandle *>(p);
    *capacity = (RtNat32)cap;
    return true;
}

bool leafAppend(OctreeLeaf *leaf, OctreeItemHandle h) {
    RtNat32 cap = (RtNat32)leaf->itemCapacity;
    if (!growHandles(&leaf->items, (RtNat32)leaf->itemCount, &cap, 1)) return false;
    leaf->itemCapacity = (RtInt32)cap;
    leaf->items[leaf->itemCount++] = h;
    return true;
}

// ---- Primitive records ----

// The primitive's bounds in world space.
void worldBounds(RtPrim *p, RtDouble out[6]) {
    RtDouble b[6] = {0, 0, 0, 0, 0, 0};
    RiPrimitiveGetBounds(p, b);
    std::memcpy(out, b, sizeof b);
    if (!(RiPrimitiveGetFlags(p) & RI_PRIM_HAS_TRANSFORM)) return;
    auto *transform = static_cast<RtTransform *>(storedPointer(p, RI_PROP_TRANSFORM));
    RtMatrix m;
    if (!transform || RiTransformGetMatrix(transform, m) != 0) return;
    bool first = true;
    for (int i = 0; i < 8; ++i) {
        const RtDouble x = b[i & 1], y = b[2 + ((i >> 1) & 1)], z = b[4 + ((i >> 2) & 1)];
        RtDouble q[3];
        const RtDouble w = x * m[0][3] + y * m[1][3] + z * m[2][3] + m[3][3];
        for (int k = 0; k < 3; ++k) {
            q[k] = x * m[0][k] + y * m[1][k] + z * m[2][k] + m[3][k];
            if (w != 0 && w != 1) q[k] /= w;
        }
        for (int k = 0; k < 3; ++k) {
            if (first || q[k] < out[2 * k]) out[2 * k] = q[k];
            if (first || q[k] > out[2 * k + 1]) out[2 * k + 1] = q[k];
        }
        first = false;
    }
}

RtDouble diagonalOf(const RtDouble b[6]) {
    const RtDouble dx = b[1] - b[0], dy = b[3] - b[2], dz = b[5] - b[4];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Materials and shaders are shared by every thread of a render: only the
// main thread resets them (before the workers start, in a threaded render).
void resetShading(RtPrim *p) {
    if (RiThreadSelf() != RiThreadMain()) return;
    if (RtMaterial *m = RiPrimitiveGetMaterial(p)) RiMaterialReset(m);
    if (RtShader *s = RiPrimitiveGetTextureSpace(p)) RiShaderReset(s);
}

// Counts the records a render list needs: groups none, an instance those of
// the list it refers to (at least one: it gets a record itself).
RtInt32 countRecords(RtGeomReference *list, RtInt32 depth) {
    if (!list || depth > 64) return 0;
    RtInt32 n = 0;
    RtGeomReference *r = list;
    do {
        r = r->next;
        auto *p = static_cast<RtPrim *>(r->entity);
        if (!p) continue;
        const RtNat32 type = p->flags & RI_PRIM_TYPE_MASK;
        if (type == RI_PRIM_GROUP) continue;
        if (type == RI_PRIM_INSTANCE) {
            const RtInt32 inner =
                countRecords(static_cast<RtGeomReference *>(storedPointer(p, PROP_PREFS)), depth + 1);
            n += std::max<RtInt32>(inner, 1);
        } else {
            ++n;
        }
    } while (r != list);
    return n;
}

// The polygon code of a polygon (layout bound).
RtNat32 polygonCode(const RayTraceContext *c, const void *poly) {
    RtNat32 code = 1;
    if (c->offPlane >= 0) {
        const RtDouble *n = rayPlane(c, poly);
        const RtDouble ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
        if (ax >= ay && ax >= az) code = 3;
        else if (ay > ax && ay >= az) code = 2;
    }
    RtInt32 vertices = 0;
    if (c->offVertices >= 0) {
        RtGeomReference *ring = rayVertexRing(c, poly);
        if (ring) {
            RtGeomReference *r = ring;
            do {
                r = r->next;
                ++vertices;
            } while (r != ring && vertices < 4);
        }
    }
    return vertices == 3 ? code : code + 4;
}

// Makes room for `more` items (new blocks as needed).
RtStatus growItems(RayTraceContext *c, RtNat32 more) {
    const uint64_t need = (uint64_t)c->itemsUsed + more;
    while (need > c->itemCapacity) {
        if (c->blocksAllocated >= RAY_MAX_BLOCKS) return NO_MEMORY;
        auto *block = static_cast<OctreeItem *>(RiAllocate(sizeof(OctreeItem) * RAY_ITEMS_PER_BLOCK));
        if (!block) return NO_MEMORY;
        c->itemBlocks[c->blocksAllocated++] = block;
        c->itemCapacity += RAY_ITEMS_PER_BLOCK;
    }
    return 0;
}

// The polygons of a list of base primitives items are made of: polygon
// primitives count one, meshes their polygons.
uint64_t listPolygonCount(RtGeomReference *list) {
    uint64_t total = 0;
    RtGeomReference *r = list;
    do {
        r = r->next;
        auto *p = static_cast<RtPrim *>(r->entity);
        if (!p) continue;
        const RtNat32 type = p->flags & RI_PRIM_TYPE_MASK;
        if (type == RI_PRIM_POLYGON) total += 1;
        else if (type == RI_PRIM_MESH) total += meshPolygonCount(p);
    } while (r != list);
    return total;
}

// Calls fn(polygon, primitive) for each polygon of the list an item is made
// of, in order, with its primitive's layout bound in bind, and answers the
// count listPolygonCount answers: a polygon primitive's 1 and a mesh's
// stored count read where they are stored (a stored count bounds the mesh's
// polygons), a ring without one counted as its polygons are found (its end
// bounds them: its first polygon again, or none), so a count and a walk read
// each ring once. Once the count would pass limit it stops and answers what
// it has counted (more than limit): fn is called at most limit times.
template <class Fn> uint64_t listPolygons(RayTraceContext *bind, RtGeomReference *list, uint64_t limit, Fn &&fn) {
    uint64_t total = 0;
    RtGeomReference *r = list;
    do {
        r = r->next;
        auto *p = static_cast<RtPrim *>(r->entity);
        if (!p) continue;
        const RtNat32 type = p->flags & RI_PRIM_TYPE_MASK;
        if (type != RI_PRIM_POLYGON && type != RI_PRIM_MESH) continue;
        const bool stored = type == RI_PRIM_MESH && RiContentsFindOffset(p->contents, PROP_NPOLYS) >= 0;
        const RtNat32 expected = type == RI_PRIM_POLYGON ? 1u : stored ? storedWord(p, PROP_NPOLYS) : 0x7FFFFFFFu;
        if (type == RI_PRIM_POLYGON || stored) total += expected;
        if (total > limit) return total;
        void *first = storedPointer(p, PROP_POLYS);
        if (!first) continue;
        const RtInt32 nextOffset = RiContentsFindOffset(p->contents, POLY_NEXT);
        rayBindPrimitive(bind, p);
        void *poly = first;
        RtNat32 inPrimitive = 0;
        while (poly && inPrimitive < expected) {
            if (type == RI_PRIM_MESH && !stored && ++total > limit) return total;
            fn(poly, p);
            ++inPrimitive;
            if (type == RI_PRIM_POLYGON || nextOffset < 0) break;
            void *next = nullptr;
            std::memcpy(&next, static_cast<char *>(poly) + nextOffset, sizeof next);
            if (next == first) break;
            poly = next;
        }
    } while (r != list);
    return total;
}

// A new item of a polygon, its box not yet read.
void setItem(OctreeItem *item, void *polygon, RtPrim *primitive, TracedPrimitive *record) {
    item->polygon = polygon;
    item->primitive = primitive;
    item->traced = record;
    item->rayId = 0;
    item->box[0] = std::numeric_limits<float>::quiet_NaN();
    item->box[1] = 0;
}

// ---- Polygon-box test ----

struct P2 {
    RtDouble a, b;
};

// Coordinates (first, second) of the projection of a polygon code.
inline P2 project(RtNat32 code, const RtDouble *p) {
    switch (code & 3u) {
    case 2: return {p[2], p[0]};
    case 3: return {p[1], p[2]};
    default: return {p[0], p[1]};
    }
}

RtNat32 outcode(const RtDouble *p, const RtDouble *box) {
    RtNat32 o = 0;
    if (p[0] < box[0]) o |= 1;
    if (p[0] > box[1]) o |= 2;
    if (p[1] < box[2]) o |= 4;
    if (p[1] > box[3]) o |= 8;
    if (p[2] < box[4]) o |= 16;
    if (p[2] > box[5]) o |= 32;
    return o;
}

// Whether the line through p and q, projected on the coordinate plane of
// axes (i, j), has all four corners of the box's projection strictly on one
// side.
bool lineMissesBox(const RtDouble *p, const RtDouble *q, int i, int j, const RtDouble *box) {
    const RtDouble ei = q[i] - p[i], ej = q[j] - p[j];
    int sign = 0;
    for (int k = 0; k < 4; ++k) {
        const RtDouble ci = box[2 * i + (k & 1)], cj = box[2 * j + (k >> 1)];
        const RtDouble cross = ei * (cj - p[j]) - ej * (ci - p[i]);
        const int s = cross > TOL ? 1 : cross < -TOL ? -1 : 0;
        if (s == 0) return false;
        if (sign == 0) sign = s;
        else if (s != sign) return false;
    }
    return true;
}

// A plane against a box: the box's corners nearest to and farthest along
// the plane's normal, and the plane's values there.
struct PlaneAgainstBox {
    RtDouble nearC[3], farC[3];
    RtDouble e, f;
};

inline __attribute__((always_inline)) PlaneAgainstBox planeAgainstBox(const RtDouble *n, const RtDouble box[6]) {
    PlaneAgainstBox pb;
    for (int a = 0; a < 3; ++a) {
        pb.nearC[a] = n[a] >= 0 ? box[2 * a] : box[2 * a + 1];
        pb.farC[a] = n[a] >= 0 ? box[2 * a + 1] : box[2 * a];
    }
    pb.e = n[0] * pb.nearC[0] + n[1] * pb.nearC[1] + n[2] * pb.nearC[2] + n[3];
    pb.f = n[0] * pb.farC[0] + n[1] * pb.farC[1] + n[2] * pb.farC[2] + n[3];
    return pb;
}

// The polygon-box test of a polygon of plane n whose corners lie inside the
// box: 3 when the plane reaches the box, else 2.
inline RtInt32 planeTest(const RtDouble *n, const RtDouble box[6]) {
    const PlaneAgainstBox pb = planeAgainstBox(n, box);
    return pb.f < -TOL || pb.e > TOL ? 2 : 3;
}

// Where the plane crosses the box's diagonal from its near to its far
// corner, projected by the polygon's code (the middle when the plane runs
// along the diagonal).
P2 diagonalCrossing(RtNat32 code, const PlaneAgainstBox &pb) {
    RtDouble wn = 0.5, wf = 0.5;
    if (pb.f - pb.e != 0) {
        wn = pb.f / (pb.f - pb.e);
        wf = -pb.e / (pb.f - pb.e);
    }
    RtDouble cross[3];
    for (int a = 0; a < 3; ++a) cross[a] = wn * pb.nearC[a] + wf * pb.farC[a];
    return project(code, cross);
}

// The polygon-box test of a polygon of plane n and projection code (the
// handle's low bits) against the box: 2 when they are apart, 3 when a corner
// or an edge reaches into the box, 1 when the box's diagonal crosses the
// polygon. The ring gives the corners: start() names the ring's own corner,
// next() the one after, pos() a corner's position, in the order of the
// polygon's vertex ring (first the one after start()).
template <class Ring> RtInt32 polygonBoxTest(const RtDouble box[6], RtNat32 code, const RtDouble *n, const Ring &ring) {
    // 1. The plane against the box's nearest and farthest corners.
    const PlaneAgainstBox pb = planeAgainstBox(n, box);
    if (pb.f < -TOL || pb.e > TOL) return 2;
    // 2. Vertex codes.
    const auto first = ring.start();
    RtNat32 all = ~0u;
    auto r = first;
    do {
        r = ring.next(r);
        const RtNat32 o = outcode(ring.pos(r), box);
        if (o == 0) return 3;
        all &= o;
    } while (r != first);
    if (all) return 2;
    // 3. Where the plane crosses the box's diagonal from near to far corner.
    const P2 P = diagonalCrossing(code, pb);
    // 4. Edges through the box; 5. the crossing point inside the polygon.
    bool inside = false;
    r = first;
    do {
        const auto s = ring.next(r);
        const RtDouble *v = ring.pos(r), *w = ring.pos(s);
        const RtNat32 ov = outcode(v, box), ow = outcode(w, box);
        if (ov != ow && (ov & ow) == 0 && !lineMissesBox(v, w, 0, 1, box) && !lineMissesBox(v, w, 1, 2, box) &&
            !lineMissesBox(v, w, 0, 2, box))
            return 3;
        const P2 A = project(code, v), B = project(code, w);
        const RtDouble cr = (B.a - A.a) * (P.b - A.b) - (B.b - A.b) * (P.a - A.a);
        if (std::fabs(cr) <= TOL && P.a >= std::min(A.a, B.a) - TOL && P.a <= std::max(A.a, B.a) + TOL &&
            P.b >= std::min(A.b, B.b) - TOL && P.b <= std::max(A.b, B.b) + TOL)
            return 1;
        if ((A.b > P.b) != (B.b > P.b)) {
            const RtDouble at = A.a + (P.b - A.b) * (B.a - A.a) / (B.b - A.b);
            if (P.a < at) inside = !inside;
        }
        r = s;
    } while (r != first);
    return inside ? 1 : 2;
}

// A polygon's vertex ring as the test walks it.
struct VertexRing {
    const RayTraceContext *c;
    RtGeomReference *ring;
    RtGeomReference *start() const { return ring; }
    RtGeomReference *next(RtGeomReference *r) const { return r->next; }
    const RtDouble *pos(RtGeomReference *r) const { return rayPosition(c, r->entity); }
};

// Whether box b (of an item's corners) lies inside the cell, its sides
// included.
bool insideBox(const RtDouble *b, const RtDouble *cell) {
    return b[0] >= cell[0] && b[1] <= cell[1] && b[2] >= cell[2] && b[3] <= cell[3] && b[4] >= cell[4] &&
           b[5] <= cell[5];
}

// The polygon-box test of an item (RiRayTracePolygonBoxTest). Contained:
// the item's box of corners lies inside the box (insideBox), so every
// corner's outcode is 0 and the test answers 3 as soon as the plane reaches
// the box: the plane is all it has to read.
template <bool Contained> RtInt32 itemBoxTest(const RtDouble box[6], OctreeItemHandle h, RayTraceContext *c) {
    const OctreeItem *item = rayItem(c, h);
    rayBindPrimitive(c, item->primitive);
    if (c->offPlane < 0 || c->offVertices < 0 || c->offPosition < 0) return 2;
    const RtDouble *n = rayPlane(c, item->polygon);
    RtGeomReference *ring = rayVertexRing(c, item->polygon);
    if (!ring) return 2;
    if constexpr (Contained) {
        return planeTest(n, box);
    } else {
        return polygonBoxTest(box, h & 7u, n, VertexRing{c, ring});
    }
}

// The box of the corners of a vertex ring (not empty; xmin, xmax, ymin,
// ymax, zmin, zmax); answers how many they are.
inline __attribute__((always_inline)) RtInt32 ringBox(const RayTraceContext *c, RtGeomReference *ring,
                                                      RtDouble box[6]) {
    bool first = true;
    RtInt32 corners = 0;
    RtGeomReference *r = ring;
    do {
        r = r->next;
        ++corners;
        const RtDouble *p = rayPosition(c, r->entity);
        for (int a = 0; a < 3; ++a) {
            if (first || p[a] < box[2 * a]) box[2 * a] = p[a];
            if (first || p[a] > box[2 * a + 1]) box[2 * a + 1] = p[a];
        }
        first = false;
    } while (r != ring);
    return corners;
}

// The box of an item's corners (xmin, xmax, ymin, ymax, zmin, zmax); false
// when it has no corners to read.
bool itemBox(RayTraceContext *c, OctreeItemHandle h, RtDouble box[6]) {
    const OctreeItem *item = rayItem(c, h);
    rayBindPrimitive(c, item->primitive);
    if (c->offPlane < 0 || c->offVertices < 0 || c->offPosition < 0) return false;
    RtGeomReference *ring = rayVertexRing(c, item->polygon);
    if (!ring) return false;
    ringBox(c, ring, box);
    return true;
}

// Keeps with the item the box of its corners read (itemBox), rounded
// outwards to single precision. Corners mostly lie on floats: the six bounds
// are rounded two at a time and, when each comes back the same, kept as
// they are; else each is rounded outwards on its own.
void keepItemBox(OctreeItem *item, const RtDouble read[6]) {
    const __m128d x01 = _mm_loadu_pd(read), x23 = _mm_loadu_pd(read + 2), x45 = _mm_loadu_pd(read + 4);
    const __m128 f01 = _mm_cvtpd_ps(x01), f23 = _mm_cvtpd_ps(x23), f45 = _mm_cvtpd_ps(x45);
    const __m128d moved = _mm_or_pd(_mm_or_pd(_mm_cmpneq_pd(_mm_cvtps_pd(f01), x01), _mm_cmpneq_pd(_mm_cvtps_pd(f23), x23)),
                                    _mm_cmpneq_pd(_mm_cvtps_pd(f45), x45));
    if (_mm_movemask_pd(moved) == 0) {
        _mm_storeu_ps(item->box, _mm_movelh_ps(f01, f23));
        _mm_storel_pi(reinterpret_cast<__m64 *>(item->box + 4), f45);
        return;
    }
    for (int i = 0; i < 6; ++i) item->box[i] = i % 2 == 0 ? rayFloatBelow(read[i]) : rayFloatAbove(read[i]);
}

// The polygon code of a new item's polygon (polygonCode; its primitive's
// layout bound in c), the box of its corners read (itemBox: into box, the
// answer in *boxed) from the same walk of its vertex ring and kept with it
// as keptItem keeps it.
RtNat32 newItemCode(RayTraceContext *c, OctreeItem *item, RtDouble box[6], bool *boxed) {
    const void *poly = item->polygon;
    RtGeomReference *ring = c->offVertices >= 0 ? rayVertexRing(c, poly) : nullptr;
    if (c->offPlane < 0 || c->offPosition < 0 || !ring) {
        // No corners to read.
        *boxed = false;
        item->box[1] = 1;
        return polygonCode(c, poly);
    }
    const RtDouble *n = rayPlane(c, poly);
    const RtDouble ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
    RtNat32 code = 1;
    if (ax >= ay && ax >= az) code = 3;
    else if (ay > ax && ay >= az) code = 2;
    const RtInt32 corners = ringBox(c, ring, box);
    keepItemBox(item, box);
    *boxed = true;
    return corners == 3 ? code : code + 4;
}

// The box of an item's corners as itemBox reads it, kept with the item after
// the first read: an item is split through every level of the octree it
// reaches, and its corners are read once instead of at every split. The box
// kept is rounded outwards, so the cells it lies beside are among those the
// exact box would lie beside (it spares no test that box would not).
// keptItem returns the item with its box kept, or null when it has no
// corners to read.
// (The first read, out of the line: most items have their boxes kept as
// they are made.)
__attribute__((noinline)) const OctreeItem *firstKeptItem(RayTraceContext *c, OctreeItemHandle h, OctreeItem *item) {
    if (item->box[1] != 0) return nullptr;
    RtDouble read[6];
    if (!itemBox(c, h, read)) {
        item->box[1] = 1;
        return nullptr;
    }
    keepItemBox(item, read);
    return item;
}

inline __attribute__((always_inline)) const OctreeItem *keptItem(RayTraceContext *c, OctreeItemHandle h) {
    OctreeItem *item = rayItem(c, h);
    if (std::isnan(item->box[0])) return firstKeptItem(c, h, item);
    return item;
}

inline __attribute__((always_inline)) bool keptItemBox(RayTraceContext *c, OctreeItemHandle h, RtDouble box[6]) {
    const OctreeItem *item = keptItem(c, h);
    if (!item) return false;
    for (int i = 0; i < 6; ++i) box[i] = item->box[i];
    return true;
}

// Whether every corner inside item box b lies strictly below or strictly
// above the cell on one axis.
bool besideBox(const RtDouble *b, const RtDouble *cell) {
    return b[1] < cell[0] || b[0] > cell[1] || b[3] < cell[2] || b[2] > cell[3] || b[5] < cell[4] ||
           b[4] > cell[5];
}

// The children of a node (by bit, child i bit i) whose boxes the item box
// b does not lie beside (besideBox), from the eight children's boxes cbox:
// they are the node's box halved on each axis, child i on axis a in the
// half of child 0 or of child 1 << a as bit a of i is 0 or 1, so a child is
// beside when b is beside its half on some axis.
inline __attribute__((always_inline)) unsigned childrenNotBeside(const RtDouble *b, const RtDouble cbox[8][6]) {
    // The children an axis leaves open, by whether b is not beside the half
    // of the children with bit a set (bit 0 of the index) and of the others
    // (bit 1).
    static constexpr unsigned char AXIS_CHILDREN[3][4] = {
        {0x00, 0xAA, 0x55, 0xFF}, {0x00, 0xCC, 0x33, 0xFF}, {0x00, 0xF0, 0x0F, 0xFF}};
    unsigned open = 0xFF;
    for (int a = 0; a < 3; ++a) {
        const RtDouble *set = cbox[1 << a], *clear = cbox[0];
        const unsigned inSet = !(b[2 * a + 1] < set[2 * a] || b[2 * a] > set[2 * a + 1]);
        const unsigned inClear = !(b[2 * a + 1] < clear[2 * a] || b[2 * a] > clear[2 * a + 1]);
        open &= AXIS_CHILDREN[a][inSet | inClear << 1];
    }
    return open;
}

// Whether a visit of the leaf would expand a primitive or split it.
bool leafNeedsWork(const OctreeLeaf *leaf, RtInt32 half, RtInt32 limit) {
    if (half > 0 && (leaf->itemCount > limit || leaf->linkCount >= 3)) return true;
    for (const OctreeLink *l = leaf->links; l; l = l->next)
        if (l->traced->state >= 0) return true;
    return false;
}

// The plane of an item for the test of itemBoxTest<true> (bound in c), or
// null when that test answers 2 whatever the box.
const RtDouble *containedPlane(RayTraceContext *c, OctreeItemHandle h) {
    const OctreeItem *item = rayItem(c, h);
    rayBindPrimitive(c, item->primitive);
    if (c->offPlane < 0 || c->offVertices < 0 || c->offPosition < 0) return nullptr;
    if (!rayVertexRing(c, item->polygon)) return nullptr;
    return rayPlane(c, item->polygon);
}

// An item as the tests below read it: its kept box (keptItemBox, when it
// has one) and, read at the first box that needs it, its plane for the test
// of itemBoxTest<true> (containedPlane).
struct ItemRead {
    OctreeItemHandle h;
    bool kept;
    bool planeRead;
    const RtDouble *plane;
    RtDouble b[6];
};

inline ItemRead readItem(RayTraceContext *bind, OctreeItemHandle h) {
    ItemRead r;
    r.h = h;
    r.kept = keptItemBox(bind, h, r.b);
    r.planeRead = false;
    r.plane = nullptr;
    return r;
}

// The polygon-box test of an item (RiRayTracePolygonBoxTest) against a box.
// An item inside the box (its kept box rounded outwards, so its corners are
// inside too) needs the plane test only (itemBoxTest<true>).
inline RtInt32 itemTest(RayTraceContext *bind, ItemRead &r, const RtDouble box[6]) {
    if (r.kept && insideBox(r.b, box)) {
        if (!r.planeRead) {
            r.plane = containedPlane(bind, r.h);
            r.planeRead = true;
        }
        return r.plane ? planeTest(r.plane, box) : 2;
    }
    return RiRayTracePolygonBoxTest(box, r.h, bind);
}

// Calls reach(i) for each of the eight child boxes the item reaches, in
// order. The item's kept box is held against every child box (a child box
// it lies wholly on one side of is one the exact test would refuse too:
// every corner shares an outcode bit, so that test is spared). bind is the
// record the polygons' layouts are bound in (the calling thread's).
template <class Reach>
void childrenReached(RayTraceContext *bind, ItemRead &r, const RtDouble cbox[8][6], Reach &&reach) {
    for (unsigned open = r.kept ? childrenNotBeside(r.b, cbox) : 0xFFu; open; open &= open - 1) {
        const size_t i = (size_t)__builtin_ctz(open);
        if (itemTest(bind, r, cbox[i]) == 2) continue;
        reach(i);
    }
}

template <class Reach>
void childrenReached(RayTraceContext *bind, OctreeItemHandle h, const RtDouble cbox[8][6], Reach &&reach) {
    ItemRead r = readItem(bind, h);
    childrenReached(bind, r, cbox, reach);
}

// The items of a leaf that reach each of the eight child boxes, in the
// leaf's order, in one pass over the items: child i's are out[i * count ..
// i * count + counts[i]), count the leaf's items.
void childItems(RayTraceContext *bind, const OctreeLeaf *leaf, const RtDouble cbox[8][6],
                std::unique_ptr<OctreeItemHandle[]> &out, size_t counts[8]) {
    const size_t count = (size_t)std::max<RtInt32>(leaf->itemCount, 0);
    // Room for every item in every child, left unset: only the entries
    // counted are written and read.
    out.reset(new OctreeItemHandle[std::max<size_t>(8 * count, 1)]);
    for (int i = 0; i < 8; ++i) counts[i] = 0;
    for (size_t k = 0; k < count; ++k) {
        const OctreeItemHandle h = leaf->items[k];
        childrenReached(bind, h, cbox, [&](size_t i) { out[i * count + counts[i]++] = h; });
    }
}

// The box of child i (by walk index, mirrored) of the node at s.
void childBox(const RayTraceContext *c, RtNat32 mirror, const OctreeTraversal *s, RtNat32 i, RtDouble cbox[6]) {
    const RtInt32 half = s->size / 2;
    const RtNat32 code = i ^ mirror;
    RiRayTraceNodeBox(c, mirror, code & 1 ? s->X - half : s->X, code & 2 ? s->Y - half : s->Y,
                      code & 4 ? s->Z - half : s->Z, half, cbox);
}

// Splits the leaf in *s->slot: an interior takes its place with a leaf for
// each child box that an item or a primitive still to expand reaches (the
// slot holds the sentinel when none does). The leaf's primitives whose
// bounds the node's box strictly contains are anchored at it. given, when
// not null, holds each child's items worked out already (childItems).
// retire, when not null, keeps the leaf replaced (and is then owned by c's
// list of retired leaves) instead of freeing it: other walks may still read
// it. made, when not null, holds for each child with items an array of
// them (given's, made ahead so that the split itself only takes records):
// an array a child takes is cleared in made, the others stay the caller's.
// The slot is written last, with release order, so that a walk that reads
// it with acquire order sees the new nodes whole.
// 0, or 1 when memory ran out (the leaf then unchanged).
RtInt32 splitLeaf(RayTraceContext *c, RayTraceContext *bind, RtNat32 mirror, OctreeTraversal *s,
                  std::vector<OctreeItemHandle> *given, RayRetiredLeaf *retire = nullptr,
                  OctreeItemHandle **made = nullptr) {
    auto *leaf = reinterpret_cast<OctreeLeaf *>(*s->slot);
    if (RiRayTraceCharge(c, RAY_CHARGE_INTERIOR)) return 1;
    auto *node = static_cast<OctreeInterior *>(takeRecord(c, POOL_INTERIORS));
    if (!node) {
        uncharge(c, RAY_CHARGE_INTERIOR);
        return 1;
    }
    node->kind = RAY_NODE_INTERIOR;
    for (OctreeNode *&child : node->child) child = sentinel(c);
    RtDouble box[6];
    RiRayTraceNodeBox(c, mirror, s->X, s->Y, s->Z, s->size, box);
    for (OctreeLink *l = leaf->links; l; l = l->next) {
        TracedPrimitive *t = l->traced;
        if (t->state >= 0 && strictlyContains(box, t->bounds)) {
            t->anchor = node;
            t->anchorX = s->X;
            t->anchorY = s->Y;
            t->anchorZ = s->Z;
            t->anchorSize = s->size;
            t->state = (RtInt32)mirror;
        }
    }
    RtDouble cboxes[8][6];
    for (RtNat32 i = 0; i < 8; ++i) childBox(c, mirror, s, i, cboxes[i]);
    std::unique_ptr<OctreeItemHandle[]> mine;
    size_t mineCounts[8];
    if (!given) childItems(bind, leaf, cboxes, mine, mineCounts);
    const size_t leafCount = (size_t)std::max<RtInt32>(leaf->itemCount, 0);
    bool failed = false, allEmpty = true;
    for (RtNat32 i = 0; i < 8 && !failed; ++i) {
        const RtDouble *cbox = cboxes[i];
        const OctreeItemHandle *itemsAt = given ? given[i].data() : mine.get() + i * leafCount;
        const size_t itemsCount = given ? given[i].size() : mineCounts[i];
        OctreeLeaf *child = nullptr;
        auto take = [&]() -> bool {
            if (child) return true;
            if (RiRayTraceCharge(c, RAY_CHARGE_LEAF)) return false;
            child = newLeaf(c);
            if (!child) uncharge(c, RAY_CHARGE_LEAF);
            return child != nullptr;
        };
        if (itemsCount > 0) {
            const uint64_t bytes = (uint64_t)RAY_CHARGE_HANDLE * itemsCount;
            if (!take() || RiRayTraceCharge(c, bytes)) {
                failed = true;
            } else {
                if (made && made[i]) {
                    child->items = made[i];
                    made[i] = nullptr;
                } else {
                    child->items = static_cast<OctreeItemHandle *>(RiAllocate(itemsCount * sizeof(OctreeItemHandle)));
                    if (child->items) std::memcpy(child->items, itemsAt, itemsCount * sizeof(OctreeItemHandle));
                }
                if (!child->items) {
                    uncharge(c, bytes);
                    failed = true;
                } else {
                    child->itemCount = child->itemCapacity = (RtInt32)itemsCount;
                }
            }
        }
        bool allContain = true;
        RtInt32 kept = 0;
        for (OctreeLink *l = leaf->links; l && !failed; l = l->next) {
            TracedPrimitive *t = l->traced;
            if (t->state < 0 || !overlaps(t->bounds, cbox)) continue;
            if (!take() || RiRayTraceCharge(c, RAY_CHARGE_LINK)) {
                failed = true;
                break;
            }
            auto *link = static_cast<OctreeLink *>(takeRecord(c, POOL_LINKS));
            if (!link) {
                uncharge(c, RAY_CHARGE_LINK);
                failed = true;
                break;
            }
            link->traced = t;
            link->next = child->links;
            child->links = link;
            ++kept;
            if (!strictlyContains(t->bounds, cbox)) allContain = false;
        }
        if (child) {
            child->linkCount = kept && allContain ? -kept : kept;
            node->child[i] = reinterpret_cast<OctreeNode *>(child);
            allEmpty = false;
        }
    }
    if (failed) {
        freeNode(c, reinterpret_cast<OctreeNode *>(node), true);
        return 1;
    }
    if (retire) {
        RtInt32 links = 0;
        for (const OctreeLink *l = leaf->links; l; l = l->next) ++links;
        uncharge(c, RAY_CHARGE_LEAF + (uint64_t)RAY_CHARGE_HANDLE * (RtNat32)leaf->itemCount +
                        (uint64_t)RAY_CHARGE_LINK * (RtNat32)links);
        retire->leaf = leaf;
        retire->next = static_cast<RayRetiredLeaf *>(c->retiredLeaves);
        c->retiredLeaves = retire;
    } else {
        freeLeaf(c, leaf, true);
    }
    OctreeNode *replacement = reinterpret_cast<OctreeNode *>(node);
    if (allEmpty) {
        freeNode(c, replacement, true);
        replacement = sentinel(c);
    }
    __atomic_store_n(s->slot, replacement, __ATOMIC_RELEASE);
    return 0;
}

// ---- Compact layout ----

// The traversal state of child i of an interior at s, as a preparing pass
// (mirror 0) visits it (with no slot when in is null: the cell of a child
// not made yet).
OctreeTraversal childState(OctreeInterior *in, const OctreeTraversal &s, RtNat32 i) {
    const RtInt32 half = s.size / 2;
    OctreeTraversal t{};
    t.slot = in ? &in->child[i] : nullptr;
    t.X = i & 1 ? s.X - half : s.X;
    t.Y = i & 2 ? s.Y - half : s.Y;
    t.Z = i & 4 ? s.Z - half : s.Z;
    t.size = half;
    return t;
}

// Whether a leaf links a primitive still to expand.
bool leafHasUnexpanded(const OctreeLeaf *leaf) {
    for (const OctreeLink *l = leaf->links; l; l = l->next)
        if (l->traced->state >= 0) return true;
    return false;
}

// Visits every leaf below the node in *s->slot that links a primitive still
// to expand, as a ray would (with the walk's own leaf visit and no leaf
// test): it expands them, splitting first where the walk would. false when
// memory ran out.
bool expandNode(RayQuery *q, OctreeTraversal *s, bool &worked) {
    RayTraceContext *c = q->context;
    OctreeNode *node = *s->slot;
    if (!node || isSentinel(c, node)) return true;
    if (node->kind != RAY_NODE_INTERIOR) {
        if (!leafHasUnexpanded(reinterpret_cast<OctreeLeaf *>(node))) return true;
        worked = true;
        if (rayOctreeLeafVisit(q, s)) return false;
        node = *s->slot;
        if (!node || isSentinel(c, node) || node->kind != RAY_NODE_INTERIOR) return true;
    }
    auto *in = reinterpret_cast<OctreeInterior *>(node);
    for (RtNat32 i = 0; i < 8; ++i) {
        OctreeTraversal t = childState(in, *s, i);
        if (!expandNode(q, &t, worked)) return false;
    }
    return true;
}

struct SplitCell {
    OctreeNode **slot;
    RtInt32 X, Y, Z, size;
};

// Collects the leaves below the node at s that a walk would split.
void collectSplitCells(RayTraceContext *c, const OctreeTraversal &s, RtInt32 limit, std::vector<SplitCell> &out) {
    OctreeNode *node = *s.slot;
    if (!node || isSentinel(c, node)) return;
    if (node->kind != RAY_NODE_INTERIOR) {
        if (leafNeedsWork(reinterpret_cast<OctreeLeaf *>(node), s.size / 2, limit))
            out.push_back(SplitCell{s.slot, s.X, s.Y, s.Z, s.size});
        return;
    }
    auto *in = reinterpret_cast<OctreeInterior *>(node);
    for (RtNat32 i = 0; i < 8; ++i) collectSplitCells(c, childState(in, s, i), limit, out);
}

OctreeTraversal cellState(const SplitCell &cell) {
    OctreeTraversal t{};
    t.slot = cell.slot;
    t.X = cell.X, t.Y = cell.Y, t.Z = cell.Z, t.size = cell.size;
    return t;
}

// The records the threads that prepare an octree beside each other bind
// the polygons' layouts in, one each (byte copies of c as it is now, of its
// table of item blocks only the blocks it has: the table's 16384 places,
// most of the record's bytes, are otherwise copied to each thread's record
// on the main thread while the threads wait); fewer than two when the
// kernel has no workers or memory ran out.
std::vector<RayTraceContext *> crewOf(RayTraceContext *c) {
    std::vector<RayTraceContext *> binds;
    const RtInt32 threads = preparingThreads();
    if (threads > 1) binds.reserve((size_t)threads);
    constexpr size_t TABLE = offsetof(RayTraceContext, itemBlocks), AFTER = TABLE + sizeof c->itemBlocks;
    for (RtInt32 t = 0; t < threads && threads > 1; ++t) {
        auto *b = static_cast<RayTraceContext *>(RiAllocate(sizeof(RayTraceContext)));
        if (!b) break;
        const size_t used = sizeof(OctreeItem *) * std::min<size_t>(c->blocksAllocated, RAY_MAX_BLOCKS);
        std::memcpy(static_cast<void *>(b), c, TABLE + used);
        std::memcpy(reinterpret_cast<char *>(b) + AFTER, reinterpret_cast<const char *>(c) + AFTER, sizeof *c - AFTER);
        binds.push_back(b);
    }
    return binds;
}

void crewFree(std::vector<RayTraceContext *> &binds) {
    for (RayTraceContext *b : binds) RiDeallocate(b);
    binds.clear();
}

// Frees a crew when its scope ends (also when memory runs out on the way).
struct CrewHold {
    std::vector<RayTraceContext *> &binds;
    ~CrewHold() { crewFree(binds); }
};

// Expands each primitive still to expand that the leaf links, in the order
// of its links, and drops its link: take(record, list) is handed the
// expansion's list (which is then its own) to put its items in place. An
// expansion that fails (or an interrupt) drops its link and ends the
// expansions; non-zero from take (memory ran out) ends them at once, that
// link kept and the leaf's link count as it was, and is answered.
template <class Take> RtInt32 expandLinks(RayTraceContext *c, OctreeLeaf *leaf, Take &&take) {
    RtInt32 handled = 0;
    for (OctreeLink **at = &leaf->links; *at;) {
        OctreeLink *l = *at;
        TracedPrimitive *t = l->traced;
        if (t->state < 0) {
            at = &l->next;
            continue;
        }
        RtGeomReference *list = nullptr;
        const RtStatus st = RiRayTracePrimitiveExpand(t->primitive, &list, c);
        bool stop = false;
        if (st != 0 || !list) {
            if (list) RiPrimitiveReferenceDestroy(list, 0);
            stop = true;
        } else if (const RtInt32 failed = take(t, list)) {
            return failed;
        }
        t->state = -1;
        *at = l->next;
        RiFreeListDeallocate(c->links, l);
        uncharge(c, RAY_CHARGE_LINK);
        ++handled;
        if (stop) break;
    }
    // (Unchanged when none was handled: other walks may be reading the leaf.)
    if (handled) leaf->linkCount += leaf->linkCount < 0 ? handled : -handled;
    return 0;
}

// A large-leaf split's lists of a run of a leaf's items: eight for the
// children, then 64 for the grandchildren (child i's j-th at 8 + 8 * i + j)
// when the leaf is split two levels deep.
constexpr size_t SPLIT_LISTS = 72;
// A leaf is split by the threads when it has more items than this (and a
// share of all the leaves' items), and two levels deep at once when it has
// eight times as many (see splitLargeLeaves).
constexpr size_t LARGE_LEAF = 4096;

// The root's items held against its children's and grandchildren's boxes
// as they are made (expandIntoRoot), while their polygons are in the
// caches, for the split of the root two levels deep that follows
// (splitLargeLeaves): each run's SPLIT_LISTS lists, in the order of the
// runs and of the items in each.
struct RootLists {
    const OctreeLeaf *leaf = nullptr; // the root leaf they are of; null: none
    size_t count = 0;                 // its items then
    size_t runs = 0;
    std::vector<std::vector<OctreeItemHandle>> pieces;
};

// A fresh octree, a root leaf that links every primitive: every primitive
// is expanded into that leaf, in the order of its links, before any split
// (the splits then share out among threads; see splitLargeLeaves). false
// when memory ran out; an expansion that fails (or an interrupt) ends the
// expansions here with its link dropped, as a walk's visit ends. lists,
// when the root will be split two levels deep, gets its items' lists for
// that split (RootLists).
bool expandIntoRoot(RayTraceContext *c, RootLists *lists) {
    auto *leaf = reinterpret_cast<OctreeLeaf *>(c->root);
    // The expansions, in the order of the links (room for all of them made
    // first: an expansion's list is then always kept), each destroyed at
    // the end, also when memory runs out on the way.
    std::vector<std::pair<TracedPrimitive *, RtGeomReference *>> expanded;
    size_t links = 0;
    for (const OctreeLink *l = leaf->links; l; l = l->next) ++links;
    expanded.reserve(links);
    struct Lists {
        std::vector<std::pair<TracedPrimitive *, RtGeomReference *>> &expanded;
        ~Lists() {
            for (auto &e : expanded)
                if (e.second) RiPrimitiveReferenceDestroy(e.second, 0);
        }
    } held{expanded};
    expandLinks(c, leaf, [&](TracedPrimitive *t, RtGeomReference *list) -> RtInt32 {
        expanded.push_back({t, list});
        return 0;
    });
    // The items of their polygons, as RiRayTracePolygonItemsAdd makes them
    // one expansion after another: each expansion's polygons are found by a
    // thread (which binds their layouts in a record of its own), then given
    // their items (and codes) in order.
    struct Pending {
        void *polygon;
        RtPrim *primitive;
    };
    std::vector<std::vector<Pending>> pending(expanded.size());
    std::vector<unsigned char> tooMany(expanded.size());
    std::vector<RayTraceContext *> binds = crewOf(c);
    CrewHold crew{binds};
    runUnits((RtInt32)binds.size(), expanded.size(), [&](size_t u, RtInt32 t) {
        RayTraceContext *bind = binds.empty() ? c : binds[(size_t)t];
        RtGeomReference *list = expanded[u].second;
        if (listPolygons(bind, list, 0x7FFFFFFFu, [&](void *poly, RtPrim *p) {
                pending[u].push_back(Pending{poly, p});
            }) > 0x7FFFFFFFu) {
            tooMany[u] = 1;
            std::vector<Pending>().swap(pending[u]);
        }
    });
    std::vector<size_t> base(expanded.size() + 1, 0);
    for (size_t u = 0; u < expanded.size(); ++u) base[u + 1] = base[u] + pending[u].size();
    const size_t total = base.back();
    const bool failed = std::count(tooMany.begin(), tooMany.end(), 1) > 0 || total > 0x7FFFFFFFu ||
                        growItems(c, (RtNat32)total) != 0;
    // The items' blocks have grown since the threads' records were copied.
    crewFree(binds);
    // Each expansion's items made in order, in runs of their places (a run
    // may span expansions): each item set with its polygon's code, then its
    // kept box read and the item held against the root's box while its
    // polygon is in the caches,
    // by as many threads as the kernel has workers, each run's items inside
    // kept at the run's start in order and counted; the runs are then
    // appended in order, by the threads too. (Every place of handles is
    // written by the threads, which touch its pages first.) The handles'
    // array is of kernel memory: when every item is inside the root's box
    // (as nearly always) and the root has none yet, it becomes the root's
    // item array as it is.
    // The root is split two levels deep when it has more than eight times
    // LARGE_LEAF items in a grid of more than two cells.
    const bool twoLevels = lists && leaf->itemCount == 0 && total > 8 * LARGE_LEAF && c->cells > 2;
    // Runs small enough that each thread takes several (the threads start
    // at different times on a busy machine); with the root's lists made too
    // (SPLIT_LISTS a run, joined after), about 32 a thread.
    const size_t RUN =
        twoLevels ? std::clamp<size_t>(total / (32 * (size_t)std::max<RtInt32>(preparingThreads(), 1)), 1024, 8192)
                  : 1024;
    const size_t runs = (total + RUN - 1) / RUN;
    struct Handles {
        OctreeItemHandle *at = nullptr;
        ~Handles() { RiDeallocate(at); }
    } handles;
    std::vector<size_t> before(runs + 1, 0);
    RtInt32 threads = 1;
    if (!failed) {
        binds = crewOf(c);
        threads = std::max<RtInt32>((RtInt32)binds.size(), 1);
        handles.at = static_cast<OctreeItemHandle *>(RiAllocate(sizeof(OctreeItemHandle) * std::max<size_t>(total, 1)));
        if (!handles.at) throw std::bad_alloc();
        RtDouble box[6];
        RiRayTraceNodeBox(c, 0, c->rootState.X, c->rootState.Y, c->rootState.Z, c->rootState.size, box);
        const RtNat32 first = c->itemsUsed;
        RtDouble cbox[8][6], gbox[8][8][6];
        if (twoLevels) {
            lists->pieces.resize(runs * SPLIT_LISTS);
            OctreeTraversal s{};
            s.X = s.Y = s.Z = s.size = c->cells;
            for (RtNat32 i = 0; i < 8; ++i) {
                childBox(c, 0, &s, i, cbox[i]);
                const OctreeTraversal g = childState(nullptr, s, i);
                for (RtNat32 j = 0; j < 8; ++j) childBox(c, 0, &g, j, gbox[i][j]);
            }
        }
        runUnits((RtInt32)binds.size(), runs, [&](size_t u, RtInt32 t) {
            RayTraceContext *bind = binds.empty() ? c : binds[(size_t)t];
            const size_t end = std::min(total, (u + 1) * RUN);
            size_t e = (size_t)(std::upper_bound(base.begin(), base.end(), u * RUN) - base.begin()) - 1;
            size_t kept = 0;
            for (size_t at = u * RUN; at < end; ++at) {
                while (at >= base[e + 1]) ++e;
                const Pending &m = pending[e][at - base[e]];
                const RtNat32 index = first + (RtNat32)at;
                OctreeItem *item = &c->itemBlocks[index >> 15][index & 0x7FFFu];
                setItem(item, m.polygon, m.primitive, expanded[e].first);
                rayBindPrimitive(bind, m.primitive);
                RtDouble read6[6];
                bool boxed;
                const OctreeItemHandle h = index * 8u + newItemCode(bind, item, read6, &boxed);
                ItemRead read = readItem(bind, h);
                // (The place written is at or before `at`: the run's items
                // not yet tested are never overwritten.)
                handles.at[u * RUN + kept] = h;
                if (itemTest(bind, read, box) == 2) continue;
                ++kept;
                if (!twoLevels) continue;
                std::vector<OctreeItemHandle> *mine = &lists->pieces[SPLIT_LISTS * u];
                childrenReached(bind, read, cbox, [&](size_t i) {
                    mine[i].push_back(h);
                    childrenReached(bind, read, gbox[i], [&](size_t j) { mine[8 + 8 * i + j].push_back(h); });
                });
            }
            before[u + 1] = kept;
        });
        if (twoLevels) {
            lists->leaf = leaf;
            lists->runs = runs;
        }
        crewFree(binds);
        c->itemsUsed += (RtNat32)total;
    }
    for (auto &e : expanded) {
        RiPrimitiveReferenceDestroy(e.second, 0);
        e.second = nullptr;
    }
    std::vector<std::vector<Pending>>().swap(pending);
    if (failed) {
        if (lists) *lists = RootLists{};
        return false;
    }
    for (size_t u = 0; u < runs; ++u) before[u + 1] += before[u];
    const size_t count = before[runs];
    if (count == 0) return true;
    if (RiRayTraceCharge(c, (uint64_t)RAY_CHARGE_HANDLE * count)) return false;
    if (count == total && leaf->itemCount == 0 && !leaf->items) {
        // Every item kept, each in its place already.
        leaf->items = handles.at;
        handles.at = nullptr;
        leaf->itemCapacity = leaf->itemCount = (RtInt32)count;
        if (lists) lists->count = count;
        return true;
    }
    RtNat32 capacity = (RtNat32)leaf->itemCapacity;
    if (count > 0x7FFFFFFFu - (size_t)leaf->itemCount ||
        !growHandles(&leaf->items, (RtNat32)leaf->itemCount, &capacity, (RtNat32)count)) {
        uncharge(c, (uint64_t)RAY_CHARGE_HANDLE * count);
        return false;
    }
    leaf->itemCapacity = (RtInt32)capacity;
    OctreeItemHandle *const to = leaf->items + leaf->itemCount;
    runUnits(threads, runs, [&](size_t u, RtInt32) {
        std::copy(handles.at + u * RUN, handles.at + u * RUN + (before[u + 1] - before[u]), to + before[u]);
    });
    leaf->itemCount += (RtInt32)count;
    if (lists) lists->count = (size_t)leaf->itemCount;
    return true;
}

// With every primitive expanded and workers on: splits, as a walk would,
// every leaf with many items (a share of all the leaves' items, and at
// least a few thousand: the same whatever the number of threads), by the
// kernel's threads (as many as it has
// workers), a level at a time: first each item's kept box is read (unless
// the expansions into the root read them all); then each large leaf's items
// in runs, each run by a thread, each child's items kept in their order.
// A leaf with so many items that its children will most likely be split
// too has its items held against its grandchildren's boxes in the same
// pass (each item and its polygon read once for both levels): the children
// split at the next level take their children's items from there, and the
// lists of children that are not split are dropped. The tests are the same
// either way, so are the items and their order. rootLists, when not null,
// holds the lists made with the root's items (expandIntoRoot), taken by the
// root's split when they are of the root as it is, else dropped.
// The smaller leaves are left for the walks that visit them to split (one
// at a time, as the workers share the octree: the large leaves would keep
// the others waiting). The octree is the same whatever the number of
// threads, and the one the walks would make. false when memory ran out.
bool splitLargeLeaves(RayTraceContext *c, bool boxesRead, RootLists *rootLists) {
    const RtInt32 limit = (RtInt32)std::min<RtNat32>(c->leafItems, 0x7FFFFFFFu);
    OctreeTraversal root{};
    root.slot = &c->root;
    root.X = root.Y = root.Z = root.size = c->cells;
    std::vector<RayTraceContext *> binds = crewOf(c);
    CrewHold crew{binds};
    if (binds.size() < 2) return true;
    const RtInt32 n = (RtInt32)binds.size();
    constexpr size_t BOX_RUN = 4096;
    runUnits(n, boxesRead ? 0 : ((size_t)c->itemsUsed + BOX_RUN - 1) / BOX_RUN, [&](size_t u, RtInt32 t) {
        const size_t end = std::min<size_t>((u + 1) * BOX_RUN, c->itemsUsed);
        RtDouble box[6];
        for (size_t i = u * BOX_RUN; i < end; ++i) keptItemBox(binds[(size_t)t], (OctreeItemHandle)(i * 8u), box);
    });
    std::vector<SplitCell> cells;
    collectSplitCells(c, root, limit, cells);
    size_t total = 0;
    for (const SplitCell &cell : cells) total += (size_t)reinterpret_cast<OctreeLeaf *>(*cell.slot)->itemCount;
    const size_t big = std::max<size_t>(LARGE_LEAF, total / 64);
    // The children's items worked out ahead, eight lists a child, by the
    // child's slot (made by the level before).
    using Lists = std::array<std::vector<OctreeItemHandle>, 8>;
    std::vector<std::pair<OctreeNode **, Lists>> ahead;
    while (!cells.empty()) {
        std::vector<SplitCell> large;
        for (const SplitCell &cell : cells)
            if (reinterpret_cast<OctreeLeaf *>(*cell.slot)->itemCount > (RtInt32)big && cell.size > 1) large.push_back(cell);
        cells.clear();
        if (large.empty()) break;
        // Which large leaves have their children's items already (ready:
        // their lists in ahead, null when not), and which are tested two
        // levels deep.
        const std::less<OctreeNode **> slotBefore;
        std::sort(ahead.begin(), ahead.end(), [&](const auto &a, const auto &b) { return slotBefore(a.first, b.first); });
        std::vector<Lists *> ready(large.size(), nullptr);
        std::vector<unsigned char> deep(large.size(), 0);
        for (size_t l = 0; l < large.size(); ++l) {
            const auto at = std::lower_bound(ahead.begin(), ahead.end(), large[l].slot,
                                             [&](const auto &a, OctreeNode **b) { return slotBefore(a.first, b); });
            if (at != ahead.end() && at->first == large[l].slot) ready[l] = &at->second;
            else deep[l] = large[l].size > 2 &&
                           (size_t)reinterpret_cast<OctreeLeaf *>(*large[l].slot)->itemCount > 8 * big;
        }
        // The root split two levels deep takes the lists made with its
        // items when they are of the root as it is.
        const bool made = rootLists && rootLists->leaf && large.size() == 1 && !ready[0] && deep[0] &&
                          large[0].slot == &c->root &&
                          *large[0].slot == reinterpret_cast<const OctreeNode *>(rootLists->leaf) &&
                          (size_t)rootLists->leaf->itemCount == rootLists->count &&
                          rootLists->pieces.size() == rootLists->runs * SPLIT_LISTS;
        constexpr size_t LISTS = SPLIT_LISTS;
        std::vector<size_t> firstRun(large.size() + 1, 0);
        std::vector<std::vector<OctreeItemHandle>> pieces;
        if (made) {
            firstRun[1] = rootLists->runs;
            pieces.swap(rootLists->pieces);
        }
        if (rootLists) *rootLists = RootLists{};
        // The level's items in runs of a few thousand, about sixteen runs a
        // thread or more (a level of one or two leaves is otherwise shared
        // out in too few runs to keep the threads busy to its end).
        size_t levelItems = 0;
        for (size_t l = 0; l < large.size() && !made; ++l)
            if (!ready[l])
                levelItems += (size_t)reinterpret_cast<OctreeLeaf *>(*large[l].slot)->itemCount;
        const RtInt32 ITEM_RUN = (RtInt32)std::clamp<size_t>(levelItems / (16 * (size_t)n), 2048, 16384);
        for (size_t l = 0; l < large.size() && !made; ++l) {
            const RtInt32 count = ready[l] ? 0 : reinterpret_cast<OctreeLeaf *>(*large[l].slot)->itemCount;
            firstRun[l + 1] = firstRun[l] + (size_t)((count + ITEM_RUN - 1) / ITEM_RUN);
        }
        if (!made) pieces.resize(firstRun.back() * LISTS);
        runUnits(n, made ? 0 : firstRun.back(), [&](size_t u, RtInt32 t) {
            const size_t l = (size_t)(std::upper_bound(firstRun.begin(), firstRun.end(), u) - firstRun.begin()) - 1;
            const OctreeTraversal s = cellState(large[l]);
            auto *leaf = reinterpret_cast<OctreeLeaf *>(*large[l].slot);
            RtDouble cbox[8][6], gbox[8][8][6];
            for (RtNat32 i = 0; i < 8; ++i) {
                childBox(c, 0, &s, i, cbox[i]);
                if (!deep[l]) continue;
                const OctreeTraversal g = childState(nullptr, s, i);
                for (RtNat32 j = 0; j < 8; ++j) childBox(c, 0, &g, j, gbox[i][j]);
            }
            RayTraceContext *bind = binds[(size_t)t];
            std::vector<OctreeItemHandle> *mine = &pieces[LISTS * u];
            const RtInt32 from = (RtInt32)(u - firstRun[l]) * ITEM_RUN;
            const RtInt32 to = std::min(leaf->itemCount, from + ITEM_RUN);
            for (RtInt32 k = from; k < to; ++k) {
                const OctreeItemHandle h = leaf->items[k];
                ItemRead read = readItem(bind, h);
                childrenReached(bind, read, cbox, [&](size_t i) {
                    mine[i].push_back(h);
                    if (deep[l])
                        childrenReached(bind, read, gbox[i], [&](size_t j) { mine[8 + 8 * i + j].push_back(h); });
                });
            }
        });
        // Each list joined from its runs, in order: the children's of every
        // leaf tested now, and the grandchildren's of the deep ones.
        std::vector<size_t> firstList(large.size() + 1, 0);
        for (size_t l = 0; l < large.size(); ++l)
            firstList[l + 1] = firstList[l] + (ready[l] ? 0 : deep[l] ? LISTS : 8);
        std::vector<std::vector<OctreeItemHandle>> items(firstList.back());
        runUnits(n, items.size(), [&](size_t v, RtInt32) {
            const size_t l = (size_t)(std::upper_bound(firstList.begin(), firstList.end(), v) - firstList.begin()) - 1;
            const size_t i = v - firstList[l];
            size_t count = 0;
            for (size_t u = firstRun[l]; u < firstRun[l + 1]; ++u) count += pieces[LISTS * u + i].size();
            items[v].reserve(count);
            for (size_t u = firstRun[l]; u < firstRun[l + 1]; ++u) {
                std::vector<OctreeItemHandle> &piece = pieces[LISTS * u + i];
                items[v].insert(items[v].end(), piece.begin(), piece.end());
                std::vector<OctreeItemHandle>().swap(piece);
            }
        });
        std::vector<std::vector<OctreeItemHandle>>().swap(pieces);
        // Each child's items copied by a thread into an array of kernel
        // memory (whose pages it touches first), which the split takes as
        // the child's own: the split itself then only takes records. The
        // arrays no child takes are freed.
        struct Arrays {
            std::vector<OctreeItemHandle *> at;
            ~Arrays() {
                for (OctreeItemHandle *a : at) RiDeallocate(a);
            }
        } arrays;
        arrays.at.assign(8 * large.size(), nullptr);
        const auto childList = [&](size_t l, size_t i) -> std::vector<OctreeItemHandle> & {
            return ready[l] ? (*ready[l])[i] : items[firstList[l] + i];
        };
        runUnits(n, arrays.at.size(), [&](size_t v, RtInt32) {
            const std::vector<OctreeItemHandle> &from = childList(v / 8, v % 8);
            if (from.empty()) return;
            auto *to = static_cast<OctreeItemHandle *>(RiAllocate(from.size() * sizeof(OctreeItemHandle)));
            if (!to) throw std::bad_alloc();
            std::memcpy(to, from.data(), from.size() * sizeof(OctreeItemHandle));
            arrays.at[v] = to;
        });
        std::vector<std::pair<OctreeNode **, Lists>> next;
        for (size_t l = 0; l < large.size(); ++l) {
            OctreeTraversal s = cellState(large[l]);
            std::vector<OctreeItemHandle> *given = &childList(l, 0);
            if (splitLeaf(c, binds[0], 0, &s, given, nullptr, &arrays.at[8 * l])) return false;
            for (size_t i = 0; i < 8; ++i) {
                std::vector<OctreeItemHandle>().swap(given[i]);
                RiDeallocate(arrays.at[8 * l + i]);
                arrays.at[8 * l + i] = nullptr;
            }
            OctreeNode *node = *s.slot;
            if (deep[l] && !isSentinel(c, node)) {
                auto *in = reinterpret_cast<OctreeInterior *>(node);
                for (RtNat32 i = 0; i < 8; ++i) {
                    next.emplace_back(&in->child[i], Lists{});
                    for (size_t j = 0; j < 8; ++j) next.back().second[j].swap(items[firstList[l] + 8 + 8 * i + j]);
                }
            }
            collectSplitCells(c, s, limit, cells);
        }
        ahead.swap(next);
    }
    return true;
}

// The compact record of one item, its four quarters made in registers and
// each stored once to t (STREAM: past the caches); false when its corners
// need double precision (written to corners, six entries).
template <bool STREAM>
__attribute__((always_inline)) inline bool compactTri(RayTraceContext *c, OctreeItemHandle h, RayCompactTri *t,
                                                      RtDouble *corners) {
    RtNat32 flags = 0;
    const OctreeItem *item = rayItem(c, h);
    if (!item->primitive) flags |= RAY_COMPACT_NO_PRIMITIVE;
    else {
        if (item->primitive->flags & RI_PRIM_TWO_SIDED) flags |= RAY_COMPACT_TWO_SIDED;
        if (item->primitive->flags & RI_PRIM_NO_CAST) flags |= RAY_COMPACT_NO_CAST;
    }
    // The handle and flags, then the plane (nothing: zeros) and the corners
    // (v01: the first two floats, v25 the other four; nothing: zeros).
    static_assert(offsetof(RayCompactTri, flags) == 4 && offsetof(RayCompactTri, plane) == 8 &&
                      offsetof(RayCompactTri, v) == 40,
                  "a compact triangle's quarters: handle and flags, then plane, then corners");
    auto put = [&](const RtDouble *plane, __m128 v01, __m128 v25) __attribute__((always_inline)) {
        const __m128i head = _mm_cvtsi64_si128((long long)((uint64_t)flags << 32 | h));
        __m128i q0 = head, q1 = _mm_setzero_si128(), q2 = _mm_castps_si128(v01), q3 = _mm_castps_si128(v25);
        if (plane) {
            q0 = _mm_unpacklo_epi64(head, _mm_castpd_si128(_mm_load_sd(plane)));
            q1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(plane + 1));
            q2 = _mm_castpd_si128(_mm_unpacklo_pd(_mm_load_sd(plane + 3), _mm_castps_pd(v01)));
        }
        auto *to = reinterpret_cast<__m128i *>(t);
        if constexpr (STREAM) {
            _mm_stream_si128(to, q0), _mm_stream_si128(to + 1, q1);
            _mm_stream_si128(to + 2, q2), _mm_stream_si128(to + 3, q3);
        } else {
            _mm_store_si128(to, q0), _mm_store_si128(to + 1, q1);
            _mm_store_si128(to + 2, q2), _mm_store_si128(to + 3, q3);
        }
    };
    int a = 0, b = 1;
    switch (h & 3u) {
    case 2: a = 2, b = 0; break;
    case 3: a = 1, b = 2; break;
    default: break;
    }
    rayBindPrimitive(c, item->primitive);
    if (c->offPlane < 0 || c->offVertices < 0 || c->offPosition < 0) {
        flags |= RAY_COMPACT_SKIP;
        put(nullptr, _mm_setzero_ps(), _mm_setzero_ps());
        return true;
    }
    const RtDouble *plane = rayPlane(c, item->polygon);
    RtGeomReference *ring = rayVertexRing(c, item->polygon);
    if ((h & 4u) || !ring || !ring->next) {
        flags |= RAY_COMPACT_GENERAL;
        put(plane, _mm_setzero_ps(), _mm_setzero_ps());
        return true;
    }
    const RtDouble *v[3] = {rayPosition(c, ring->next->entity), rayPosition(c, ring->next->next->entity),
                            rayPosition(c, ring->entity)};
    // Each corner's two coordinates as a pair, rounded to floats a pair at
    // a time and compared back: exact when every one comes back the same.
    __m128d pair[3];
    for (int k = 0; k < 3; ++k) {
        corners[2 * k] = v[k][a];
        corners[2 * k + 1] = v[k][b];
        pair[k] = _mm_loadh_pd(_mm_load_sd(&v[k][a]), &v[k][b]);
    }
    const __m128 f0 = _mm_cvtpd_ps(pair[0]), f1 = _mm_cvtpd_ps(pair[1]), f2 = _mm_cvtpd_ps(pair[2]);
    const __m128d same = _mm_and_pd(_mm_and_pd(_mm_cmpeq_pd(_mm_cvtps_pd(f0), pair[0]),
                                               _mm_cmpeq_pd(_mm_cvtps_pd(f1), pair[1])),
                                    _mm_cmpeq_pd(_mm_cvtps_pd(f2), pair[2]));
    const bool exact = _mm_movemask_pd(same) == 3;
    if (!exact) flags |= RAY_COMPACT_DOUBLE;
    put(plane, f0, _mm_movelh_ps(f1, f2));
    return exact;
}

// runUnits for the hierarchy's builder.
void runBvhUnits(RtInt32 threads, size_t count, void (*fn)(void *, size_t), void *data) {
    runUnits(threads, count, [&](size_t u, RtInt32) { fn(data, u); });
}

template <class T> T *copyOut(const std::vector<T> &v) {
    auto *p = static_cast<T *>(RiAllocate(sizeof(T) * std::max<size_t>(v.size(), 1)));
    if (p && !v.empty()) std::memcpy(p, v.data(), sizeof(T) * v.size());
    return p;
}

// Lists the leaves below n that hold items.
void listItemLeaves(const RayTraceContext *c, const OctreeNode *n, std::vector<const OctreeLeaf *> &out) {
    if (!n || isSentinel(c, n)) return;
    if (n->kind == RAY_NODE_INTERIOR) {
        for (const OctreeNode *child : reinterpret_cast<const OctreeInterior *>(n)->child) listItemLeaves(c, child, out);
        return;
    }
    const auto *leaf = reinterpret_cast<const OctreeLeaf *>(n);
    if (leaf->itemCount > 0) out.push_back(leaf);
}

// The handles of the items the octree's leaves hold, each once, in item
// order (*count of them), found on `threads` threads: the leaves' items
// marked by item index, in slices of the leaves' lists (a handle is the
// same in every leaf that holds it), then the marks gathered run by run.
std::unique_ptr<OctreeItemHandle[]> leafItemsInOrder(const RayTraceContext *c, RtInt32 threads, size_t *count) {
    const size_t n = c->itemsUsed;
    std::vector<const OctreeLeaf *> leaves;
    listItemLeaves(c, c->root, leaves);
    constexpr OctreeItemHandle NONE = ~0u;
    // Runs of a quarter the size on several threads (the team's helpers,
    // watching for the next run between a build's runs, take them at once).
    const size_t RUN = threads > 1 ? 16384 : 65536;
    struct Slice {
        const OctreeItemHandle *from;
        RtInt32 count;
    };
    std::vector<Slice> slices;
    for (const OctreeLeaf *leaf : leaves)
        for (RtInt32 k = 0; k < leaf->itemCount; k += (RtInt32)RUN)
            slices.push_back({leaf->items + k, std::min<RtInt32>((RtInt32)RUN, leaf->itemCount - k)});
    const size_t runs = (n + RUN - 1) / RUN;
    // (Fewer items than a few runs are gathered here in less time than the
    // threads take to wake.)
    const RtInt32 crew = n > 4 * RUN ? threads : 1;
    std::unique_ptr<OctreeItemHandle[]> handleOf(new OctreeItemHandle[std::max<size_t>(n, 1)]);
    runUnits(crew, runs, [&](size_t u, RtInt32) {
        std::fill(handleOf.get() + u * RUN, handleOf.get() + std::min(n, (u + 1) * RUN), NONE);
    });
    runUnits(crew, slices.size(), [&](size_t u, RtInt32) {
        // The slice and the marks' array taken once, into registers (each
        // mark's store could otherwise be any of them, read again after each).
        const OctreeItemHandle *const from = slices[u].from;
        const RtInt32 count = slices[u].count;
        const size_t items = n;
        OctreeItemHandle *const marks = handleOf.get();
        for (RtInt32 k = 0; k < count; ++k) {
            const OctreeItemHandle h = from[k];
            if ((h >> 3) < items) __atomic_store_n(&marks[h >> 3], h, __ATOMIC_RELAXED);
        }
    });
    std::vector<size_t> before(runs + 1, 0);
    runUnits(crew, runs, [&](size_t u, RtInt32) {
        size_t kept = 0;
        for (size_t i = u * RUN; i < std::min(n, (u + 1) * RUN); ++i) kept += handleOf[i] != NONE;
        before[u + 1] = kept;
    });
    for (size_t u = 0; u < runs; ++u) before[u + 1] += before[u];
    *count = before[runs];
    std::unique_ptr<OctreeItemHandle[]> order(new OctreeItemHandle[std::max<size_t>(*count, 1)]);
    runUnits(crew, runs, [&](size_t u, RtInt32) {
        OctreeItemHandle *to = order.get() + before[u];
        for (size_t i = u * RUN; i < std::min(n, (u + 1) * RUN); ++i)
            if (handleOf[i] != NONE) *to++ = handleOf[i];
    });
    return order;
}

// The records of the triangles from..end (as the layout's fill writes them,
// each mark set when its corners need double precision), with what each
// record reads fetched ahead a step at a time: its item, then its polygon's
// ring, then the ring's nodes and their vertices, each step a few triangles
// nearer than the one before and each from what the one before fetched.
// Many threads filling side by side wait on memory far longer than one
// alone; with each triangle's chain of reads under way well before it is
// needed, more of them are in flight at once. A triangle whose primitive's
// layout is not the one bound (or is not a triangle) has only its item
// fetched ahead: its polygon's fields lie elsewhere.
void fillRecordsAhead(RayTraceContext *bind, RayTraceContext *items, const OctreeItemHandle *handles,
                      const RtNat32 *places, unsigned char *marks, RayCompactTri *tris, size_t from, size_t end) {
    constexpr size_t ITEM = 32, POLYGON = 24, RING = 18, FIRST = 13, SECOND = 9, LAST = 5, SLOTS = 32;
    struct Chain {
        const char *polygon;
        const RtGeomReference *ring, *first, *second;
        RtInt32 offVertices, offPosition;
    };
    Chain chain[SLOTS];
    const auto position = [](const RtGeomReference *r, RtInt32 off) {
        return static_cast<const char *>(r->entity) + off;
    };
    // Step s fills triangle s - ITEM (when it is one of from..end) and, for
    // each step of the fetches d places ahead, fetches for triangle
    // s - ITEM + d.
    for (size_t s = from; s < end + ITEM; ++s) {
        size_t i = 0;
        const auto ahead = [&](size_t d) {
            if (s + d < from + ITEM) return false;
            i = s + d - ITEM;
            return i < end;
        };
        if (ahead(ITEM)) __builtin_prefetch(rayItem(items, handles[i]));
        if (ahead(POLYGON)) {
            const OctreeItemHandle h = handles[i];
            const OctreeItem *item = rayItem(items, h);
            Chain &at = chain[i % SLOTS];
            at.polygon = nullptr;
            if (!(h & 4u) && item->primitive && item->primitive->contents == bind->boundContents &&
                bind->offVertices >= 0 && bind->offPosition >= 0) {
                at.polygon = static_cast<const char *>(item->polygon);
                at.offVertices = bind->offVertices;
                at.offPosition = bind->offPosition;
                __builtin_prefetch(at.polygon + at.offVertices);
            }
        }
        if (ahead(RING)) {
            Chain &at = chain[i % SLOTS];
            at.ring = nullptr;
            if (at.polygon) {
                std::memcpy(&at.ring, at.polygon + at.offVertices, sizeof at.ring);
                if (at.ring) __builtin_prefetch(at.ring);
            }
        }
        // The ring node after `from` and from's corner position asked for.
        const auto follow = [&](const RtGeomReference *from, const RtGeomReference *&to, RtInt32 offPosition) {
            to = from ? from->next : nullptr;
            if (to) {
                __builtin_prefetch(to);
                __builtin_prefetch(position(from, offPosition));
            }
        };
        if (ahead(FIRST)) {
            Chain &at = chain[i % SLOTS];
            follow(at.ring, at.first, at.offPosition);
        }
        if (ahead(SECOND)) {
            Chain &at = chain[i % SLOTS];
            follow(at.first, at.second, at.offPosition);
        }
        if (ahead(LAST)) {
            const Chain &at = chain[i % SLOTS];
            if (at.second) __builtin_prefetch(position(at.second, at.offPosition));
        }
        if (!ahead(0)) continue;
        RtDouble v[6];
        marks[i] = !compactTri<true>(bind, handles[i], &tris[places[i]], v);
    }
    _mm_sfence();
}

// The layout nearest-hit queries read, made from an octree whose every
// primitive is expanded but whose leaves are not split to the end: the records
// of the triangles its leaves hold (each once, in item order) and their
// hierarchy. The queries the hierarchy leaves to the walk go through the
// pointer octree, which splits the leaves they
// visit as it always does (and the layout stays valid, since splits add no
// items). 0; 0x20000006 when memory ran out, or 1 when the hierarchy cannot
// be made (no triangle with a box): then there is no layout and the walk
// answers every query. May throw std::bad_alloc.
RtStatus hierarchyLayout(RayTraceContext *c) {
    const RtInt32 threads = preparingThreads();
    size_t itemCount = 0;
    const std::unique_ptr<OctreeItemHandle[]> itemOrder = leafItemsInOrder(c, threads, &itemCount);
    auto *k = static_cast<RayCompact *>(RiAllocate(sizeof(RayCompact)));
    if (!k) {
        c->compactState = -1;
        return NO_MEMORY;
    }
    std::memset(k, 0, sizeof *k);
    c->compact = k;
    c->compactOwner = c;
    k->triCount = (RtNat32)itemCount;
    static_assert(sizeof(RayCompactTri) == 64, "a compact triangle fills one cache line");
    {
        const size_t need = sizeof(RayCompactTri) * (std::max<size_t>(k->triCount, 1) + 1);
        k->trisBlock = takeKept(c, RAY_ROOM_TRIS, &k->trisBytes);
        if (!rayRoomFits(k->trisBytes, need)) {
            RiDeallocate(k->trisBlock);
            k->trisBlock = RiAllocate(need);
            k->trisBytes = k->trisBlock ? need : 0;
        }
        // The nodes' block kept is offered to the hierarchy's build.
        k->bvhBlock = takeKept(c, RAY_ROOM_NODES, &k->bvhBytes);
    }
    if (k->trisBlock)
        k->tris = reinterpret_cast<RayCompactTri *>(((uintptr_t)k->trisBlock + 63) & ~(uintptr_t)63);
    // The triangles' boxes (24 bytes each) lie in the records' room past its
    // first half, which the hierarchy build reads before it writes there.
    float *const triBoxes =
        k->tris ? reinterpret_cast<float *>(reinterpret_cast<char *>(k->tris) + 32 * (size_t)k->triCount) : nullptr;
    std::unique_ptr<RtNat32[]> order;
    try {
        order.reset(new RtNat32[std::max<size_t>(k->triCount, 1)]);
    } catch (const std::bad_alloc &) {
    }
    if (!k->tris || !order) {
        RiRayTraceCompactFree(c);
        c->compactState = -1;
        return NO_MEMORY;
    }
    // The box of each triangle's corners (NaN: none) for the hierarchy,
    // shared out among the kernel's workers (each binds the layouts in a
    // record of its own).
    std::vector<RayTraceContext *> binds = crewOf(c);
    CrewHold crew{binds};
    const RtInt32 crewSize = (RtInt32)binds.size();
    // Runs small enough that each thread takes several, taken far apart:
    // the boxes' room is first touched here.
    constexpr size_t RUN = 1024;
    constexpr size_t AHEAD = 8;
    const size_t runs = ((size_t)k->triCount + RUN - 1) / RUN;
    runUnits(crewSize, runs, [&](size_t unit, RtInt32 t) {
        const size_t u = spreadRun(unit, runs, runsPerTable(RUN * 6 * sizeof(float)));
        RayTraceContext *bind = binds.empty() ? c : binds[(size_t)t];
        const size_t end = std::min<size_t>(k->triCount, (u + 1) * RUN);
        // The context, the handles and the boxes' room taken once, into
        // registers (each box's stores could otherwise be any of them, read
        // again after each).
        RayTraceContext *const items = c;
        const OctreeItemHandle *const handles = itemOrder.get();
        float *const boxes = triBoxes;
        for (size_t i = u * RUN; i < end; ++i) {
            if (i + AHEAD < end) __builtin_prefetch(rayItem(items, handles[i + AHEAD]));
            // The kept box is already single precision: it is copied as it
            // is, its six bounds as four and two.
            float *out = &boxes[6 * i];
            if (const OctreeItem *item = keptItem(bind, handles[i])) {
                const __m128 x = _mm_loadu_ps(item->box);
                const __m128 y = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64 *>(item->box + 4));
                _mm_storeu_ps(out, x);
                _mm_storel_pi(reinterpret_cast<__m64 *>(out + 4), y);
            } else {
                out[0] = std::numeric_limits<float>::quiet_NaN();
            }
        }
    });
    // The hierarchy, which numbers the triangles (order: the place in
    // itemOrder of the triangle numbered i).
    const RtStatus built = rayBvhBuild(k, triBoxes, order.get(), std::max<RtInt32>(threads, 1), runBvhUnits);
    if (built != 0 || !k->bvh) {
        RiRayTraceCompactFree(c);
        c->compactState = -1;
        return built == NO_MEMORY ? NO_MEMORY : 1;
    }
    // The triangles' records, each written once in its place: read in item
    // order (the items, their polygons and corners lie in memory about in
    // that order) and each stored whole to its line in the hierarchy's
    // order, past the caches (no line is read for the store). Those whose
    // corners need double precision are noted and their corners written
    // after.
    std::unique_ptr<RtNat32[]> placeOf(new RtNat32[std::max<size_t>(k->triCount, 1)]);
    // (In runs of a quarter the size on the crew's threads, the team's
    // helpers watching for the next run; fewer places than a few runs are
    // written here.)
    const size_t PLACE_RUN = crewSize > 1 ? 16384 : 65536;
    runUnits(k->triCount > 4 * PLACE_RUN ? crewSize : 1, ((size_t)k->triCount + PLACE_RUN - 1) / PLACE_RUN, [&](size_t u, RtInt32) {
        const size_t end = std::min<size_t>(k->triCount, (u + 1) * PLACE_RUN);
        for (size_t i = u * PLACE_RUN; i < end; ++i) placeOf[order[i]] = (RtNat32)i;
    });
    order.reset();
    std::unique_ptr<unsigned char[]> inexact(new unsigned char[std::max<size_t>(k->triCount, 1)]);
    // (By the crew's threads each run's reads are fetched further ahead.)
    if (!binds.empty()) {
        runUnits(crewSize, runs, [&](size_t u, RtInt32 t) {
            fillRecordsAhead(binds[(size_t)t], c, itemOrder.get(), placeOf.get(), inexact.get(), k->tris, u * RUN,
                             std::min<size_t>(k->triCount, (u + 1) * RUN));
        });
    } else {
        runUnits(crewSize, runs, [&](size_t u, RtInt32) {
            RayTraceContext *const bind = c;
            const size_t end = std::min<size_t>(k->triCount, (u + 1) * RUN);
            // What the loop reads taken once, into registers (each record's and
            // mark's stores could otherwise be any of it, read again after each).
            RayTraceContext *const items = c;
            const OctreeItemHandle *const handles = itemOrder.get();
            const RtNat32 *const places = placeOf.get();
            unsigned char *const marks = inexact.get();
            RayCompactTri *const tris = k->tris;
            for (size_t j = u * RUN; j < end; ++j) {
                if (j + AHEAD < end) __builtin_prefetch(rayItem(items, handles[j + AHEAD]));
                RtDouble v[6];
                marks[j] = !compactTri<true>(bind, handles[j], &tris[places[j]], v);
            }
            _mm_sfence();
        });
    }
    crewFree(binds);
    std::vector<RtDouble> corners;
    // (The marks are 0 or 1: each found by a search for the next 1.)
    const unsigned char *const marks = inexact.get(), *const marksEnd = marks + k->triCount;
    for (const unsigned char *at = marks;
         (at = static_cast<const unsigned char *>(std::memchr(at, 1, (size_t)(marksEnd - at)))) != nullptr; ++at) {
        const auto j = (RtNat32)(at - marks);
        const RtNat32 i = placeOf[j];
        RtDouble v[6];
        compactTri<false>(c, itemOrder[j], &k->tris[i], v);
        corners.resize(6 * (size_t)k->triCount);
        std::memcpy(&corners[6 * (size_t)i], v, sizeof v);
    }
    if (!corners.empty()) {
        k->corners = copyOut(corners);
        if (!k->corners) {
            RiRayTraceCompactFree(c);
            c->compactState = -1;
            return NO_MEMORY;
        }
    }
    c->compactState = 1;
    return 0;
}

// The items of a list (RiRayTracePolygonItemsAdd): room made for them and
// for their handles after the *count in *handles, then ready(total) called,
// then each item made in order, its handle's code answered by code(item, k),
// k the handle's place.
template <class Ready, class Code>
RtStatus addListItems(RtGeomReference *list, RayTraceContext *c, TracedPrimitive *record, OctreeItemHandle **handles,
                      RtInt32 *count, RtNat32 *capacity, Ready &&ready, Code &&code) {
    const uint64_t total = listPolygonCount(list);
    if (total == 0) return 0;
    if (total > 0x7FFFFFFFu) return NO_MEMORY;
    RtStatus st = growItems(c, (RtNat32)total);
    if (st) return st;
    if (!growHandles(handles, (RtNat32)*count, capacity, (RtNat32)total)) return NO_MEMORY;
    ready((size_t)total);
    listPolygons(c, list, total, [&](void *poly, RtPrim *p) {
        const RtNat32 index = c->itemsUsed++;
        OctreeItem *item = &c->itemBlocks[index >> 15][index & 0x7FFFu];
        setItem(item, poly, p, record);
        const size_t k = (size_t)(*count)++;
        (*handles)[k] = index * 8u + code(item, k);
    });
    return 0;
}

// RiRayTracePolygonItemsAdd into c->scratch (from its start) for an
// insertion of count items: each item's corners read as its code is found
// (newItemCode), their boxes into boxes and whether each was read into
// boxed (entries made here, one for each item).
RtStatus insertionItemsAdd(RtGeomReference *list, RayTraceContext *c, TracedPrimitive *record, RtInt32 *count,
                           std::unique_ptr<RtDouble[]> &boxes, std::unique_ptr<unsigned char[]> &boxed) {
    *count = 0;
    return addListItems(
        list, c, record, &c->scratch, count, &c->scratchCapacity,
        [&](size_t total) {
            // (Left unset: each entry is written before it is read, a box
            // only where its item has one.)
            boxes.reset(new RtDouble[6 * total]);
            boxed.reset(new unsigned char[total]);
        },
        [&](OctreeItem *item, size_t k) {
            bool read;
            const RtNat32 code = newItemCode(c, item, &boxes[6 * k], &read);
            boxed[k] = read;
            return code;
        });
}

// ---- Insertion ----

// The items of an insertion a node's children may take: count indices into
// its handles from `from` in the insertion's index stack (from SIZE_MAX:
// every one).
struct InsertSubset {
    size_t from, count;
};

// RiRayTraceOctreeInsert below node (its box at X, Y, Z, size) of the items
// of parent. reach, when not null, is the index stack of an insertion whose
// items' boxes are in c->insertBoxes: an interior keeps on top of it, in
// order, the items of parent that do not lie beside its box (besideBox),
// for its children to take from; a leaf tests those of parent that do not.
// A child's box lies inside its node's, so an item beside a node's box is
// beside every box below it: a leaf tests the items it would test were
// every item held against its box, in the same order.
RtStatus insertItems(RayTraceContext *c, OctreeNode *node, RtNat32 mirror, RtInt32 X, RtInt32 Y, RtInt32 Z,
                     RtInt32 size, const OctreeItemHandle *handles, RtInt32 count, TracedPrimitive *record,
                     std::vector<RtInt32> *reach, InsertSubset parent) {
    if (!node || isSentinel(c, node) || count <= 0) return 0;
    RtDouble box[6];
    RiRayTraceNodeBox(c, mirror, X, Y, Z, size, box);
    if (!overlaps(record->bounds, box)) return 0;
    const auto itemAt = [&](size_t j) {
        return parent.from == SIZE_MAX ? (RtInt32)j : (*reach)[parent.from + j];
    };
    const auto beside = [&](RtInt32 k) {
        return reach && c->insertBoxed[k] && besideBox(&c->insertBoxes[6 * (size_t)k], box);
    };
    if (node->kind == RAY_NODE_INTERIOR) {
        // This node's items on top of the stack, dropped on the way out.
        struct Drop {
            std::vector<RtInt32> *reach;
            size_t top;
            ~Drop() {
                if (reach) reach->resize(top);
            }
        } drop{reach, reach ? reach->size() : 0};
        InsertSubset mine = parent;
        if (reach) {
            reach->resize(drop.top + parent.count);
            size_t kept = 0;
            for (size_t j = 0; j < parent.count; ++j) {
                const RtInt32 k = itemAt(j);
                if (!beside(k)) (*reach)[drop.top + kept++] = k;
            }
            reach->resize(drop.top + kept);
            mine = InsertSubset{drop.top, kept};
        }
        auto *in = reinterpret_cast<OctreeInterior *>(node);
        const RtInt32 half = size / 2;
        for (RtNat32 i = 0; i < 8; ++i) {
            const RtNat32 code = i ^ mirror;
            OctreeNode *child = in->child[i];
            RtStatus st = insertItems(c, child, mirror, code & 1 ? X - half : X, code & 2 ? Y - half : Y,
                                      code & 4 ? Z - half : Z, half, handles, count, record, reach, mine);
            if (st) return st;
            if (isSentinel(c, child)) continue;
            bool empty = false;
            if (child->kind == RAY_NODE_INTERIOR) {
                empty = true;
                for (OctreeNode *g : reinterpret_cast<OctreeInterior *>(child)->child)
                    if (!isSentinel(c, g)) empty = false;
            } else {
                auto *leaf = reinterpret_cast<OctreeLeaf *>(child);
                empty = leaf->itemCount == 0 && leaf->links == nullptr;
            }
            if (empty) {
                freeNode(c, child, true);
                in->child[i] = sentinel(c);
            }
        }
        return 0;
    }
    auto *leaf = reinterpret_cast<OctreeLeaf *>(node);
    for (size_t j = 0; j < parent.count; ++j) {
        const RtInt32 k = itemAt(j);
        if (beside(k)) continue;
        const bool boxed = reach && c->insertBoxed[k];
        const RtInt32 test = boxed && insideBox(&c->insertBoxes[6 * (size_t)k], box)
                                 ? itemBoxTest<true>(box, handles[k], c)
                                 : RiRayTracePolygonBoxTest(box, handles[k], c);
        if (test == 2) continue;
        if (RiRayTraceCharge(c, RAY_CHARGE_HANDLE)) return NO_MEMORY;
        if (!leafAppend(leaf, handles[k])) {
            uncharge(c, RAY_CHARGE_HANDLE);
            return NO_MEMORY;
        }
    }
    return 0;
}

} // namespace

extern "C" {

RtStatus RiRayTraceFreeListsCreate(RayTraceContext *c, RtInt32 threadSafe) {
    c->interiors = RiFreeListCreate(RAY_FREELIST_INTERIORS, sizeof(OctreeInterior));
    c->leaves = RiFreeListCreate(RAY_FREELIST_LEAVES, sizeof(OctreeLeaf));
    c->links = RiFreeListCreate(RAY_FREELIST_LINKS, sizeof(OctreeLink));
    if (!c->interiors || !c->leaves || !c->links) return NO_MEMORY;
    if (threadSafe) {
        RiFreeListThreadSafetySet(c->interiors, 1);
        RiFreeListThreadSafetySet(c->leaves, 1);
        RiFreeListThreadSafetySet(c->links, 1);
    }
    return 0;
}

RtStatus RiRayTraceFreeListsDestroy(RayTraceContext *c) {
    RtStatus st = 0;
    for (RtFreeList **l : {&c->interiors, &c->leaves, &c->links}) {
        if (*l) st |= RiFreeListDestroy(*l);
        *l = nullptr;
    }
    return st;
}

void RiRayTraceCompactFree(RayTraceContext *c) {
    if (!c) return;
    // A record reading another's layout only forgets it.
    if (RayCompact *k = c->sharedFrom && c->compactOwner == c->sharedFrom ? nullptr : rayCompact(c)) {
        giveRooms(c, k);
        rayBvhFree(k);
        RiDeallocate(k->corners);
        RiDeallocate(k);
    }
    c->compact = nullptr;
    c->compactOwner = nullptr;
    c->answered.rayId = 0;
    c->answeredLayout = nullptr;
}

RtStatus RiRayTraceCompactPrepare(RayTraceContext *c) {
    if (!c || !c->root || rayCompact(c)) return 1;
    // Pointers a byte copy of another record brought along are not ours.
    RiRayTraceCompactFree(c);
    // 1. Every primitive expanded, until a pass finds none left (an
    // expansion may fill leaves already passed); the leaves are split only
    // where the walk splits them before an expansion.
    RayQuery q{};
    q.context = c;
    bool done = false, failed = false, intoRoot = false, walked = false;
    RootLists rootLists;
    // With workers, a fresh octree's primitives are all expanded into its
    // root first, their polygons found and their items made by the threads
    // side by side; then its large leaves are split by the threads (the
    // walks, which share the octree, split one at a time).
    // Running out of C++ memory on the way (std::bad_alloc) fails as running
    // out of kernel memory does.
    try {
        if (preparingThreads() > 1 && c->root && !isSentinel(c, c->root) && c->root->kind != RAY_NODE_INTERIOR)
            failed = !(intoRoot = expandIntoRoot(c, &rootLists));
        for (int pass = 0; pass < 64 && !done && !failed; ++pass) {
            OctreeTraversal root{};
            root.slot = &c->root;
            root.X = root.Y = root.Z = root.size = c->cells;
            bool worked = false;
            failed = !expandNode(&q, &root, worked);
            done = !worked;
            walked = walked || worked;
        }
        if (done && !failed && c->root && preparingThreads() > 1)
            failed = !splitLargeLeaves(c, intoRoot && !walked, intoRoot && !walked ? &rootLists : nullptr);
    } catch (const std::bad_alloc &) {
        failed = true;
    }
    if (failed) {
        // As after a walk that ran out of memory: a fresh octree, left lazy.
        RiRayTraceOctreeRelease(c);
        if (c == RiRayTraceContext()) RiRayTraceOctreeBuild();
        c->compactState = -1;
        return NO_MEMORY;
    }
    if (!done || !c->root) {
        c->compactState = -1;
        return 1;
    }
    // 2. The triangles' records and their hierarchy; without them (memory
    // ran out) the octree walk answers on its own.
    try {
        return hierarchyLayout(c);
    } catch (const std::bad_alloc &) {
        RiRayTraceCompactFree(c);
        c->compactState = -1;
        return NO_MEMORY;
    }
}

RtStatus RiRayTraceShareAttach(RayTraceContext *c, RayTraceContext *from) {
    if (!c || !from || from == c || from->sharedFrom || from->compactOwner != from || !from->compact ||
        from->compactState != 1)
        return 1;
    // The root as the other threads' walks leave it (a split of the root
    // leaf replaces it under the walk lock); this record's walks start from
    // the owner's slot, and its own copy only tells that there is a root.
    OctreeNode *root;
    {
        auto *lock = static_cast<std::mutex *>(rayWalkLock(from));
        if (lock) lock->lock();
        root = from->root;
        if (lock) lock->unlock();
    }
    if (!root) return 1;
    auto *itemStamps = static_cast<RtNat32 *>(RiAllocate(sizeof(RtNat32) * std::max<size_t>(from->itemsUsed, 1)));
    if (!itemStamps) return NO_MEMORY;
    std::memset(itemStamps, 0, sizeof(RtNat32) * std::max<size_t>(from->itemsUsed, 1));
    RiRayTraceOctreeRelease(c);
    // Everything the walk and the leaf tests read, as the other record holds it.
    std::memcpy(c->itemBlocks, from->itemBlocks, sizeof c->itemBlocks);
    c->itemsUsed = from->itemsUsed;
    c->itemCapacity = from->itemCapacity;
    c->blocksAllocated = from->blocksAllocated;
    c->traced = from->traced;
    c->tracedCount = from->tracedCount;
    std::memcpy(c->rootBox, from->rootBox, sizeof c->rootBox);
    for (int a = 0; a < 3; ++a) c->split[a] = from->split[a];
    c->cells = from->cells;
    c->backdrop = from->backdrop;
    c->backdropCount = from->backdropCount;
    c->root = root;
    c->rootState = from->rootState;
    std::memcpy(c->rootExtent, from->rootExtent, sizeof c->rootExtent);
    std::memcpy(c->rootInverse, from->rootInverse, sizeof c->rootInverse);
    c->compact = from->compact;
    c->compactOwner = from;
    c->compactState = 1;
    c->compactQueries = 0;
    c->itemStamps = itemStamps;
    c->sharedFrom = from;
    c->hitHandle = 0;
    return 0;
}

void RiRayTraceKeptFree(RayTraceContext *c) {
    if (!c) return;
    for (int r = 0; r < RAY_ROOMS; ++r) {
        RiDeallocate(c->keptRoom[r]);
        c->keptRoom[r] = nullptr;
        c->keptRoomBytes[r] = 0;
    }
}

void RiRayTraceCompactForget(RayTraceContext *c) {
    c->answered.rayId = 0;
    c->answeredLayout = nullptr;
    c->compact = nullptr;
    c->compactOwner = nullptr;
    c->compactState = 0;
    c->compactQueries = 0;
    c->sharedFrom = nullptr;
    c->itemStamps = nullptr;
    c->walkLock = nullptr;
}

void RiRayTraceShareDetach(RayTraceContext *c) {
    if (!c || !c->sharedFrom) return;
    RiDeallocate(c->itemStamps);
    RiRayTraceCompactForget(c);
    std::memset(c->itemBlocks, 0, sizeof c->itemBlocks);
    c->itemsUsed = c->itemCapacity = c->blocksAllocated = 0;
    c->traced = nullptr;
    c->tracedCount = 0;
    for (RtDouble *&s : c->split) s = nullptr;
    c->backdrop = nullptr;
    c->backdropCount = 0;
    c->root = nullptr;
    c->rootState = OctreeTraversal{};
    c->hitHandle = 0;
}

void RiRayTraceLayoutBind(RayTraceContext *c, RtContents *contents) {
    c->boundContents = contents;
    c->offPlane = RiContentsFindOffset(contents, RI_POLY_PLANE);
    c->offVertices = RiContentsFindOffset(contents, RI_POLY_VREFS);
    c->off203 = RiContentsFindOffset(contents, RI_POLY_VREFSCLIP);
    c->offPosition = RiContentsFindOffset(contents, RI_VERT_WORLD);
    c->off403 = RiContentsFindOffset(contents, RI_VERT_SCREEN);
    c->offNormal = RiContentsFindOffset(contents, RI_VERT_NORMAL);
}

RtInt32 RiRayTraceCharge(RayTraceContext *c, uint64_t bytes) {
    const uint64_t used = c->bytesUsed + bytes;
    if (c->rowsFinished < 5) {
        // A budget of 0 would never grow by doubling.
        if (c->currentBudget == 0) c->currentBudget = 1;
        while (c->currentBudget < used) c->currentBudget *= 2;
    }
    if (used > c->currentBudget) return 1;
    c->bytesUsed = used;
    return 0;
}

void RiRayTraceNodeBox(const RayTraceContext *c, RtNat32 mirror, RtInt32 X, RtInt32 Y, RtInt32 Z, RtInt32 size,
                       RtDouble box[6]) {
    const RtInt32 N = c->cells, coord[3] = {X, Y, Z};
    for (int a = 0; a < 3; ++a) {
        const RtInt32 lo = (mirror >> a) & 1u ? coord[a] - size : N - coord[a];
        box[2 * a] = c->split[a][lo];
        box[2 * a + 1] = c->split[a][lo + size];
    }
}

RtInt32 RiRayTracePolygonBoxTest(const RtDouble box[6], OctreeItemHandle handle, RayTraceContext *c) {
    return itemBoxTest<false>(box, handle, c);
}

RtStatus RiRayTracePrimitiveExpand(RtPrim *primitive, RtGeomReference **out, RayTraceContext *c) {
    if (!primitive || !out || !c) return 2;
    // Expansions that depend on the image see the region being rendered.
    RtView view = RiMultiThreadIsActive() ? RiViewGet() : nullptr;
    RtInt32 saved[4] = {0, 0, 0, 0};
    bool restore = false;
    if (view && RiViewGetSubImage(view, saved) == 0) {
        RtNat32 region[4] = {0, 0, 0, 0};
        if (RiMultiThreadJobSourceGetData(nullptr, region) == 0) {
            const RtInt32 rect[4] = {(RtInt32)region[0], (RtInt32)region[1], (RtInt32)region[2], (RtInt32)region[3]};
            restore = RiViewSetSubImage(view, rect) == 0;
        }
    }
    RtStatus st = 0;
    if (c->driverInterrupt && reinterpret_cast<RtInt32 (*)(void *)>(c->driverInterrupt)(nullptr) != 0) {
        rayStatusWordMark(c, 0x40u);
        st = 0x40u;
    } else if (rayStatusWord(c)) {
        st = rayStatusWord(c);
    } else {
        const bool wasRetained = (RiPrimitiveGetFlags(primitive) & RI_PRIM_RETAINED) != 0;
        RtGeomReference *list = RiPrimitiveExpandBase(primitive, c->layout, EXPAND_FLAGS);
        if (!list) {
            st = 2;
        } else {
            bool any = false;
            while (list) {
                RtGeomReference *node = nullptr;
                list = RiPrimitiveReferenceRemove(list, &node);
                if (!node) break;
                auto *base = static_cast<RtPrim *>(node->entity);
                if (!base) {
                    RiPrimitiveReferenceDestroy(node, 0);
                    continue;
                }
                resetShading(base);
                RiPrimitiveReferenceDestroy(node, 0);
                *out = RiPrimitiveReferenceAppend(*out, base);
                any = true;
            }
            const bool nowRetained = (RiPrimitiveGetFlags(primitive) & RI_PRIM_RETAINED) != 0;
            if (any || (!wasRetained && nowRetained)) c->retained = RiPrimitiveReferenceAppend(c->retained, primitive);
        }
        if ((c->driverInterrupt && reinterpret_cast<RtInt32 (*)(void *)>(c->driverInterrupt)(nullptr) != 0) ||
            (rayStatusWord(c) & 0x40u)) {
            rayStatusWordMark(c, 0x40u);
            st = 0x40u;
        }
        if (RiMultiThreadIsActive()) resetShading(primitive);
    }
    if (restore) {
        RiViewSetSubImage(view, saved);
        RiViewEvaluate(view);
    }
    return st;
}

RtStatus RiRayTracePolygonItemsAdd(RtGeomReference *list, RayTraceContext *c, TracedPrimitive *record,
                                   OctreeItemHandle **handles, RtInt32 *count, RtNat32 *capacity) {
    if (!list || !c || !handles || !count || !capacity) return 0;
    return addListItems(
        list, c, record, handles, count, capacity, [](size_t) {},
        [&](OctreeItem *item, size_t) { return polygonCode(c, item->polygon); });
}

RtStatus RiRayTraceOctreeInsert(RayTraceContext *c, OctreeNode *node, RtNat32 mirror, RtInt32 X, RtInt32 Y,
                                RtInt32 Z, RtInt32 size, const OctreeItemHandle *handles, RtInt32 count,
                                TracedPrimitive *record) {
    if (!node || isSentinel(c, node) || count <= 0) return 0;
    const bool boxes = c->insertBoxes && c->insertBoxed && c->insertHandles == handles;
    std::vector<RtInt32> reach;
    try {
        return insertItems(c, node, mirror, X, Y, Z, size, handles, count, record, boxes ? &reach : nullptr,
                           InsertSubset{SIZE_MAX, (size_t)count});
    } catch (const std::bad_alloc &) {
        return NO_MEMORY;
    }
}

void RiRayTraceOctreeFree(void) {
    RayTraceContext *c = RiRayTraceContext();
    if (c) freeOctree(c);
}

void RiRayTraceOctreeRelease(RayTraceContext *c) {
    if (!c) return;
    freeOctree(c);
    for (RtDouble *&s : c->split) {
        RiDeallocate(s);
        s = nullptr;
    }
    RiDeallocate(c->backdrop);
    c->backdrop = nullptr;
    c->backdropCount = 0;
    c->bytesUsed = 0;
}

RtStatus RiRayTraceOctreeBuild(void) {
    RayTraceContext *c = RiRayTraceContext();
    if (!c) return RI_NOT_STARTED;
    RtGeomReference *list = c->listRecord && c->listRecord->inUse ? c->listRecord->renderList : c->renderList;
    // 1. The list's bounds and an inverted accumulator.
    RtDouble lb[6] = {0, 0, 0, 0, 0, 0};
    if (list) RiBoundsGet(lb);
    RtDouble acc[6];
    for (int a = 0; a < 3; ++a) {
        acc[2 * a] = lb[2 * a + 1];
        acc[2 * a + 1] = lb[2 * a];
    }
    // 2. The root leaf; empty item storage and records.
    freeOctree(c);
    c->compactState = 0;
    OctreeLeaf *root = nullptr;
    if (RiRayTraceCharge(c, RAY_CHARGE_LEAF) == 0) root = newLeaf(c);
    if (!root) {
        reportNoMemory(c);
        RiRayTraceOctreeRelease(c);
        c->initialised = 0;
        return NO_MEMORY;
    }
    // 3. The records.
    const RtInt32 records = countRecords(list, 0);
    if (records > 0) {
        c->traced = static_cast<TracedPrimitive *>(RiAllocate(sizeof(TracedPrimitive) * (size_t)records));
        if (!c->traced) {
            freeLeaf(c, root, false);
            reportNoMemory(c);
            RiRayTraceOctreeRelease(c);
            c->initialised = 0;
            return NO_MEMORY;
        }
        std::memset(c->traced, 0, sizeof(TracedPrimitive) * (size_t)records);
    }
    // 4. Walk the list.
    RtStatus failed = 0;
    bool backdropFailed = false;
    RtNat32 backdropCapacity = 0;
    RtInt32 links = 0;
    if (list) {
        RtGeomReference *r = list;
        do {
            r = r->next;
            auto *p = static_cast<RtPrim *>(r->entity);
            if (!p) continue;
            rayBindPrimitive(c, p);
            resetShading(p);
            if ((p->flags & RI_PRIM_TYPE_MASK) == RI_PRIM_GROUP) continue;
            if (c->tracedCount >= records) break;
            TracedPrimitive *t = &c->traced[c->tracedCount];
            if (!(p->flags & RI_PRIM_BACKDROP)) {
                OctreeLink *link = static_cast<OctreeLink *>(RiFreeListAllocate(c->links));
                if (!link) {
                    failed = NO_MEMORY;
                    break;
                }
                ++c->tracedCount;
                std::memset(t, 0, sizeof *t);
                t->primitive = p;
                t->tag = RiPrimitiveGetTag(p);
                worldBounds(p, t->bounds);
                t->diagonal = diagonalOf(t->bounds);
                for (int a = 0; a < 3; ++a) {
                    acc[2 * a] = std::min(acc[2 * a], t->bounds[2 * a]);
                    acc[2 * a + 1] = std::max(acc[2 * a + 1], t->bounds[2 * a + 1]);
                }
                link->traced = t;
                link->next = root->links;
                root->links = link;
                root->linkCount = ++links;
            } else {
                ++c->tracedCount;
                std::memset(t, 0, sizeof *t);
                t->primitive = p;
                t->state = -1;
                RtGeomReference *expanded = nullptr;
                const RtStatus st = RiRayTracePrimitiveExpand(p, &expanded, c);
                if (st == 0 && expanded && !backdropFailed) {
                    const RtInt32 before = c->backdropCount;
                    if (RiRayTracePolygonItemsAdd(expanded, c, t, &c->backdrop, &c->backdropCount,
                                                  &backdropCapacity) != 0 ||
                        RiRayTraceCharge(c, (uint64_t)RAY_CHARGE_HANDLE * (RtNat32)(c->backdropCount - before))) {
                        failed = NO_MEMORY;
                    }
                    auto *first = static_cast<RtPrim *>(expanded->next->entity);
                    RtDouble fb[6];
                    worldBounds(first, fb);
                    t->tag = RiPrimitiveGetTag(first);
                    t->diagonal = diagonalOf(fb);
                    // The expanded list stays with the render until it ends.
                    while (expanded) {
                        RtGeomReference *node = nullptr;
                        expanded = RiPrimitiveReferenceRemove(expanded, &node);
                        if (!node) break;
                        c->spareList = RiPrimitiveReferenceAppend(c->spareList, node->entity);
                        RiPrimitiveReferenceDestroy(node, 0);
                    }
                } else {
                    if (st != 0 || !expanded) backdropFailed = true;
                    if (expanded) RiPrimitiveReferenceDestroy(expanded, 0);
                }
                if (failed) break;
            }
        } while (r != list);
    }
    // 5. An interrupt during expansion ends the build.
    RtStatus status = failed | rayStatusWord(c);
    // 6. Clamp the accumulator to the list's bounds.
    for (int a = 0; a < 3; ++a) {
        acc[2 * a] = std::max(acc[2 * a], lb[2 * a]);
        acc[2 * a + 1] = std::min(acc[2 * a + 1], lb[2 * a + 1]);
        if (acc[2 * a] > acc[2 * a + 1]) std::swap(acc[2 * a], acc[2 * a + 1]);
    }
    // 7. Charge the root's links; a root without links is not built.
    if (!status && RiRayTraceCharge(c, (uint64_t)RAY_CHARGE_LINK * (RtNat32)links)) status = NO_MEMORY;
    if (!status && root->itemCount == 0 && !root->links) {
        freeLeaf(c, root, true);
        c->root = nullptr;
        c->hitHandle = 0;
        return status;
    }
    // 8. The grid.
    const RtNat32 depth = c->octreeDepth % 32u;
    const uint64_t N = (uint64_t)1 << depth;
    // 9. The root box: padded, then grown by half a cell.
    RtDouble box[6];
    for (int a = 0; a < 3; ++a) {
        const RtDouble extent = acc[2 * a + 1] - acc[2 * a];
        const RtDouble pad = extent > 1 ? extent * 0.0001 : 0.0001;
        box[2 * a] = acc[2 * a] - pad;
        box[2 * a + 1] = acc[2 * a + 1] + pad;
        const RtDouble padded = box[2 * a + 1] - box[2 * a];
        box[2 * a] -= padded * 0.5 / (RtDouble)N;
        box[2 * a + 1] += padded * 0.5 / (RtDouble)N;
        c->rootBox[2 * a] = box[2 * a];
        c->rootBox[2 * a + 1] = box[2 * a + 1];
        c->rootExtent[a] = std::max(box[2 * a + 1] - box[2 * a], 1e-12);
        c->rootInverse[a] = 1.0 / c->rootExtent[a];
    }
    // 10. The split planes (a grid finer than 2^30 cells per axis cannot be held).
    for (int a = 0; a < 3 && !status; ++a) {
        RiDeallocate(c->split[a]);
        c->split[a] = N <= ((uint64_t)1 << 30) ? static_cast<RtDouble *>(RiAllocate(sizeof(RtDouble) * (N + 1)))
                                                : nullptr;
        if (!c->split[a]) {
            reportNoMemory(c);
            status = NO_MEMORY;
            break;
        }
        RtDouble *s = c->split[a];
        s[0] = box[2 * a];
        s[N] = box[2 * a + 1];
        // Every other entry is the exact midpoint of two filled ones.
        for (uint64_t step = N; step > 1; step /= 2)
            for (uint64_t i = 0; i < N; i += step) s[i + step / 2] = (s[i] + s[i + step]) * 0.5;
    }
    // 11. The root.
    c->hitHandle = 0;
    if (status) {
        freeLeaf(c, root, false);
        RiRayTraceOctreeRelease(c);
        c->initialised = 0;
        return status;
    }
    c->cells = (RtInt32)N;
    c->root = reinterpret_cast<OctreeNode *>(root);
    c->rootState = OctreeTraversal{};
    c->rootState.slot = &c->root;
    c->rootState.X = c->rootState.Y = c->rootState.Z = c->rootState.size = (RtInt32)N;
    return 0;
}

RtInt32 rayOctreeLeafVisit(RayQuery *q, OctreeTraversal *s) {
    RayTraceContext *c = q->context;
    // The octree's records come from and go back to its owner's lists.
    RayTraceContext *own = rayOctreeOwner(c);
    OctreeNode *node = __atomic_load_n(s->slot, __ATOMIC_ACQUIRE);
    // In a shared octree another walk may have split the leaf since the
    // caller read the slot: the caller then walks what the slot holds now.
    if (!node || isSentinel(own, node) || node->kind == RAY_NODE_INTERIOR) return 0;
    auto *leaf = reinterpret_cast<OctreeLeaf *>(node);
    const RtInt32 half = s->size / 2;
    const RtInt32 limit = (RtInt32)std::min<RtNat32>(c->leafItems, 0x7FFFFFFFu);
    // The compact layout stays when the leaf is split: splits add no items.
    if (half == 0 || (leaf->itemCount <= limit && leaf->linkCount < 3)) {
        // a. Expand the primitives linked here and put their items in place;
        // each link handled is dropped once its items are in (until then it
        // keeps this leaf from counting as empty).
        const RtInt32 failed = expandLinks(own, leaf, [&](TracedPrimitive *t, RtGeomReference *list) -> RtInt32 {
            // The corners of each new item are read once for all the
            // leaves the insertion reaches (and the splits below, which
            // read each item's box kept with it).
            RtInt32 count = 0;
            std::unique_ptr<RtDouble[]> boxes;
            std::unique_ptr<unsigned char[]> boxed;
            RtStatus add = 0;
            try {
                add = insertionItemsAdd(list, c, t, &count, boxes, boxed);
            } catch (const std::bad_alloc &) {
                add = NO_MEMORY;
            }
            RiPrimitiveReferenceDestroy(list, 0);
            if (add) return 1;
            c->insertHandles = c->scratch;
            c->insertBoxes = boxes.get();
            c->insertBoxed = boxed.get();
            if (t->anchor)
                add = RiRayTraceOctreeInsert(c, reinterpret_cast<OctreeNode *>(t->anchor), (RtNat32)t->state,
                                             t->anchorX, t->anchorY, t->anchorZ, t->anchorSize, c->scratch, count,
                                             t);
            else
                add = RiRayTraceOctreeInsert(c, c->root, q->mirror, c->rootState.X, c->rootState.Y, c->rootState.Z,
                                             c->rootState.size, c->scratch, count, t);
            c->insertHandles = nullptr;
            c->insertBoxes = nullptr;
            c->insertBoxed = nullptr;
            return add ? 1 : 0;
        });
        if (failed) return 1;
        if (half == 0 || leaf->itemCount <= limit) {
            if (q->visitLeaf) {
                q->cell = s;
                q->visitLeaf(q, leaf);
                q->cell = nullptr;
            }
            return 0;
        }
    }
    // b. Split the leaf. The workers walk an octree they share side by
    // side, with no lock held: a leaf, once in the octree, is never changed
    // (every primitive of a shared octree is expanded before the workers
    // start, so a walk only splits), and a split replaces it whole. The
    // leaf's items are shared out among its children with no lock held
    // (most of a split's work, which reads nothing a walk changes: the
    // items, their kept boxes and polygons); then, under the walk lock, the
    // split is made and published in the leaf's slot unless another walk
    // split the leaf meanwhile (its slot then holds what that split left).
    // The children's item arrays are made before the lock is taken, so that
    // the split under it only takes and charges records. The leaf replaced
    // is kept until the octree is freed.
    if (auto *lock = static_cast<std::mutex *>(rayWalkLock(c))) {
        std::vector<OctreeItemHandle> given[8];
        OctreeItemHandle *made[8] = {};
        struct Made {
            OctreeItemHandle **made;
            RayRetiredLeaf *retire;
            ~Made() {
                for (int i = 0; i < 8; ++i) RiDeallocate(made[i]);
                delete retire;
            }
        } hold{made, new (std::nothrow) RayRetiredLeaf{nullptr, nullptr}};
        if (!hold.retire) return 1;
        try {
            RtDouble cboxes[8][6];
            for (RtNat32 i = 0; i < 8; ++i) childBox(c, q->mirror, s, i, cboxes[i]);
            const RtInt32 count = std::max<RtInt32>(leaf->itemCount, 0);
            for (RtInt32 k = 0; k < count; ++k) {
                const OctreeItemHandle h = leaf->items[k];
                childrenReached(c, h, cboxes, [&](size_t i) { given[i].push_back(h); });
            }
        } catch (const std::bad_alloc &) {
            return 1;
        }
        for (int i = 0; i < 8; ++i) {
            if (given[i].empty()) continue;
            made[i] = static_cast<OctreeItemHandle *>(RiAllocate(given[i].size() * sizeof(OctreeItemHandle)));
            if (!made[i]) return 1;
            std::memcpy(made[i], given[i].data(), given[i].size() * sizeof(OctreeItemHandle));
        }
        std::lock_guard<std::mutex> locked(*lock);
        if (__atomic_load_n(s->slot, __ATOMIC_ACQUIRE) != reinterpret_cast<OctreeNode *>(leaf)) return 0;
        const RtInt32 failed = splitLeaf(own, c, q->mirror, s, given, hold.retire, made);
        if (!failed) hold.retire = nullptr;
        return failed;
    }
    return splitLeaf(own, c, q->mirror, s, nullptr);
}

} // extern "C"
