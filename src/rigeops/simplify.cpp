// simplify.cpp - mesh simplification: neighbouring polygons of a mesh whose
// planes are nearly parallel are merged across their shared edge, then the
// vertices between two nearly collinear feature edges of a polygon are
// removed. The angular tolerance is control 0x160011 (kept as its cosine).
//
// The work is done on a model of the polygon outlines (one vertex vector per
// polygon and a table of directed edges); the primitive's outlines, polygon
// ring and vertex list are rewritten from the model at the end and the edge
// topology is built again.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quarn/rigeops.h"
#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "rigeops/geopsint.h"

namespace {

constexpr RtModuleId MODULE = RI_MODULE_GEOMETRY_OPERATORS;
constexpr RtStatus ERROR = 0x40000000u, WARNING = 0x20000000u;

void *loadPtr(const void *block, RtInt32 o) {
    void *v = nullptr;
    std::memcpy(&v, static_cast<const char *>(block) + o, sizeof v);
    return v;
}
void storePtr(void *block, RtInt32 o, const void *v) { std::memcpy(static_cast<char *>(block) + o, &v, sizeof v); }

void diagnostic(RtStatus status, RtInt32 number, const void *prim) {
    RiDiagnosticBegin(status, number, MODULE);
    if (prim) RiDiagnosticGenericPtr(prim);
    RiDiagnosticEnd();
}

// The offsets the simplification needs; every one must be stored.
struct SimplifyOffsets {
    RtInt32 primEdges, primPolys, primVerts;
    RtInt32 polyEdges, polyVrefs, polyPlane, polyNext;
    RtInt32 edgeNext, edgeFlags, edgeVrefs, edgePolys, edgeEdges;
    RtInt32 vertWorld, vertNext;
    // Optional ones.
    RtInt32 polyPrev, polyClip, vertCovert;

    bool read(RtContents *c) {
        const RtPropertyId ids[] = {RI_PROP_EDGES, RI_PROP_POLYS, RI_PROP_VERTS, RI_POLY_EDGES, RI_POLY_VREFS,
                                    RI_POLY_PLANE, RI_POLY_NEXT,  RI_EDGE_NEXT,  RI_EDGE_FLAGS, RI_EDGE_VREFS,
                                    772,           775,           RI_VERT_WORLD, RI_VERT_NEXT};
        RtInt32 *slots[] = {&primEdges, &primPolys, &primVerts, &polyEdges, &polyVrefs, &polyPlane, &polyNext,
                            &edgeNext,  &edgeFlags, &edgeVrefs, &edgePolys, &edgeEdges, &vertWorld, &vertNext};
        bool all = true;
        for (size_t i = 0; i < sizeof ids / sizeof ids[0]; ++i) {
            *slots[i] = RiContentsFindOffset(c, ids[i]);
            if (*slots[i] < 0) all = false;
        }
        polyPrev = RiContentsFindOffset(c, RI_POLY_PREV);
        polyClip = RiContentsFindOffset(c, RI_POLY_VREFSCLIP);
        vertCovert = RiContentsFindOffset(c, RI_VERT_COVERT);
        return all;
    }
};

// Adds the properties the work needs and builds the edge topology.
bool prepare(RtPrim *prim, SimplifyOffsets &off) {
    static const RtPropertyId added[] = {RI_POLY_FLAGS, RI_POLY_EDGES, 775,          772,          RI_EDGE_VREFS,
                                         RI_EDGE_FLAGS, 773,           RI_EDGE_NEXT, RI_PROP_NVERTS, RI_PROP_EDGES};
    RtContents *c = RiContentsUnion(RiPrimitiveGetContents(prim), sizeof added / sizeof added[0], added);
    if (!c) return false;
    if (c != RiPrimitiveGetContents(prim) && RI_STATUS_FAILED(RiPrimitiveSetContents(prim, c))) return false;
    if (RI_STATUS_FAILED(RiPrimitiveResetProperty(prim, RI_PROP_EDGES))) return false;
    return off.read(RiPrimitiveGetContents(prim));
}

struct Model {
    RtPrim *prim;
    const SimplifyOffsets &off;
    RtDouble cosA;

    struct Poly {
        void *block;
        RtDouble n[3];
        bool alive = true;
        bool changed = false;
        std::vector<void *> ring; // vertices in outline order
    };
    std::vector<Poly> polys; // in ring order from the first polygon
    using Key = std::pair<void *, void *>;
    struct KeyHash {
        size_t operator()(const Key &k) const {
            const auto x = reinterpret_cast<uintptr_t>(k.first), y = reinterpret_cast<uintptr_t>(k.second);
            return std::hash<uintptr_t>()(x * 0x9E3779B97F4A7C15ull ^ (y + (x << 6) + (x >> 2)));
        }
    };
    std::unordered_map<Key, std::vector<int>, KeyHash> owners; // directed edge (start, end) -> polygons running it
    std::unordered_map<void *, int> uses;   // vertex key -> references in live outlines
    std::vector<void *> dropped;            // vertices taken out of outlines

    Model(RtPrim *p, const SimplifyOffsets &o, RtDouble c) : prim(p), off(o), cosA(c) {}

    // Coincident vertices share the key of their canonical vertex.
    void *key(void *v) const {
        if (!v || off.vertCovert < 0) return v;
        void *r = loadPtr(v, off.vertCovert);
        return r ? r : v;
    }
    const RtDouble *world(void *v) const {
        return reinterpret_cast<const RtDouble *>(static_cast<const char *>(v) + off.vertWorld);
    }

    bool load() {
        void *first = loadPtr(prim->block, off.primPolys);
        for (void *p = first; p;) {
            Poly q;
            q.block = p;
            RtDouble plane[4];
            std::memcpy(plane, static_cast<char *>(p) + off.polyPlane, sizeof plane);
            RtDouble len = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
            for (int i = 0; i < 3; ++i) q.n[i] = len > 0 ? plane[i] / len : 0.0;
            auto *last = static_cast<RtGeomReference *>(loadPtr(p, off.polyVrefs));
            if (last) {
                RtGeomReference *r = last;
                do {
                    r = r->next;
                    q.ring.push_back(r->entity);
                } while (r != last);
            }
            polys.push_back(std::move(q));
            p = loadPtr(p, off.polyNext);
            if (p == first || polys.size() > (1u << 28)) break;
        }
        for (int i = 0; i < (int)polys.size(); ++i) {
            const auto &r = polys[i].ring;
            for (size_t k = 0; k < r.size(); ++k) {
                owners[{key(r[k]), key(r[(k + 1) % r.size()])}].push_back(i);
                ++uses[key(r[k])];
            }
        }
        return !polys.empty();
    }

    bool coplanar(int a, int b) const {
        if (a < 0 || b < 0 || !polys[a].alive || !polys[b].alive) return false;
        const RtDouble *x = polys[a].n, *y = polys[b].n;
        return std::fabs(x[0] * y[0] + x[1] * y[1] + x[2] * y[2]) >= cosA;
    }

    const std::vector<int> *ownersOf(void *a, void *b) const {
        auto it = owners.find({a, b});
        return it == owners.end() ? nullptr : &it->second;
    }
    // The polygon across the edge (a, b) of p: -1 for a boundary edge, or an
    // edge that more than two polygons run (such an edge is never merged).
    int across(int p, void *a, void *b) const {
        const std::vector<int> *fwd = ownersOf(a, b), *rev = ownersOf(b, a);
        if (!rev || rev->size() != 1 || !fwd || fwd->size() != 1 || (*fwd)[0] != p) return -1;
        return (*rev)[0];
    }
    bool feature(int p, void *a, void *b) const {
        const int q = across(p, a, b);
        if (q < 0) return true;
        return q != p && !coplanar(p, q);
    }
    bool hasFeature(int p) const {
        const auto &r = polys[p].ring;
        for (size_t k = 0; k < r.size(); ++k)
            if (feature(p, key(r[k]), key(r[(k + 1) % r.size()]))) return true;
        return false;
    }

    void removeOwner(void *a, void *b, int p) {
        auto it = owners.find({a, b});
        if (it == owners.end()) return;
        auto &v = it->second;
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i] == p) {
                v.erase(v.begin() + (long)i);
                break;
            }
        if (v.empty()) owners.erase(it);
    }

    // While merging, the outlines are doubly linked rings of nodes so that a
    // merge splices in the absorbed outline without copying the survivor's.
    struct Node {
        void *vertex;
        int next, prev;
        bool alive;
    };
    std::vector<Node> nodes;
    std::vector<int> heads;   // per polygon: a node of its ring (-1: none)
    std::vector<size_t> size; // per polygon: nodes in its ring

    void link() {
        heads.assign(polys.size(), -1);
        size.assign(polys.size(), 0);
        for (size_t p = 0; p < polys.size(); ++p) {
            const auto &r = polys[p].ring;
            if (r.empty()) continue;
            const int first = (int)nodes.size(), n = (int)r.size();
            for (int k = 0; k < n; ++k)
                nodes.push_back(Node{r[k], first + (k + 1) % n, first + (k + n - 1) % n, true});
            heads[p] = first;
            size[p] = r.size();
        }
    }
    void unlink() {
        for (size_t p = 0; p < polys.size(); ++p) {
            if (!polys[p].alive || !polys[p].changed) continue;
            auto &r = polys[p].ring;
            r.clear();
            int x = heads[p];
            for (size_t k = 0; k < size[p]; ++k, x = nodes[x].next) r.push_back(nodes[x].vertex);
        }
        nodes.clear();
    }
    void *keyAt(int x) const { return key(nodes[x].vertex); }

    // Merges into p every coplanar neighbour and takes out the free ends of
    // edges that run into p and back out again, until none is left. The
    // edges to look at are kept on a stack: an edge found unmergeable stays
    // so while p merges (p keeps its plane), so only the edges a change
    // makes need a second look.
    void mergeAll(int p) {
        std::vector<int> work;
        int x = heads[p];
        for (size_t k = 0; k < size[p]; ++k, x = nodes[x].next) work.push_back(x);
        std::reverse(work.begin(), work.end()); // the first edge is looked at first
        while (!work.empty()) {
            x = work.back();
            work.pop_back();
            if (!nodes[x].alive || size[p] < 3) continue;
            const int y = nodes[x].next;
            void *a = keyAt(x), *b = keyAt(y);
            const int q = across(p, a, b);
            if (q < 0) continue;
            if (q != p) {
                if (!coplanar(p, q)) continue;
                const int w = absorb(p, q, x);
                if (w < 0) continue;
                for (int c = w; c != y; c = nodes[c].next) work.push_back(c);
                work.push_back(nodes[x].prev);
                work.push_back(x);
            } else if (size[p] > 3 && keyAt(nodes[y].next) == a) {
                dangling(p, x);
                work.push_back(nodes[x].prev);
                work.push_back(x);
            }
        }
    }

    // Joins q's outline into p's at p's edge from node x (vertex a) to its
    // follower (vertex b); q runs that edge from b to a. Answers the first
    // node spliced in after x, or -1 when nothing was joined.
    int absorb(int p, int q, int x) {
        const int y = nodes[x].next;
        void *a = keyAt(x), *b = keyAt(y);
        const size_t m = size[q];
        if (m < 3 || heads[q] < 0) return -1;
        int u = -1;
        int c = heads[q];
        for (size_t k = 0; k < m && u < 0; ++k, c = nodes[c].next)
            if (keyAt(c) == b && keyAt(nodes[c].next) == a) u = c;
        if (u < 0) return -1;
        const int v = nodes[u].next, w = nodes[v].next, z = nodes[u].prev;
        removeOwner(a, b, p);
        removeOwner(b, a, q);
        for (c = v; c != u; c = nodes[c].next) {
            auto it = owners.find({keyAt(c), keyAt(nodes[c].next)});
            if (it != owners.end())
                for (int &o : it->second)
                    if (o == q) o = p;
        }
        // The two references of the edge's ends in q go; the rest of q's
        // outline goes between a and b.
        --uses[a];
        --uses[b];
        nodes[u].alive = nodes[v].alive = false;
        nodes[x].next = w;
        nodes[w].prev = x;
        nodes[z].next = y;
        nodes[y].prev = z;
        size[p] += m - 2;
        heads[q] = -1;
        size[q] = 0;
        polys[p].changed = true;
        polys[q].alive = false;
        polys[q].ring.clear();
        return w;
    }

    // p's outline runs a, m, a from node x: m is the free end of an edge
    // inside p; it and the second a go.
    void dangling(int p, int x) {
        const int y = nodes[x].next, z = nodes[y].next, after = nodes[z].next;
        void *a = keyAt(x), *mk = keyAt(y);
        removeOwner(a, mk, p);
        removeOwner(mk, a, p);
        --uses[mk];
        --uses[a];
        if (uses[mk] <= 0) dropped.push_back(nodes[y].vertex);
        nodes[y].alive = nodes[z].alive = false;
        nodes[x].next = after;
        nodes[after].prev = x;
        if (heads[p] == y || heads[p] == z) heads[p] = x;
        size[p] -= 2;
        polys[p].changed = true;
    }

    bool hasFeatureLinked(int p) const {
        int x = heads[p];
        for (size_t k = 0; k < size[p]; ++k, x = nodes[x].next)
            if (feature(p, keyAt(x), keyAt(nodes[x].next))) return true;
        return false;
    }

    void merge() {
        const int count = (int)polys.size();
        int p0 = -1;
        for (int i = 0; i < count && p0 < 0; ++i)
            if (hasFeature(i)) p0 = i;
        if (p0 < 0) return;
        link();
        // Every polygon with a feature edge, in ring order from the first
        // one, merges its neighbours until none is left to merge.
        for (int step = 0; step < count; ++step) {
            const int p = (p0 + step) % count;
            if (!polys[p].alive || heads[p] < 0 || (step && !hasFeatureLinked(p))) continue;
            mergeAll(p);
        }
        unlink();
    }

    // Whether the directions of (a, b) and (b, c) are parallel within the
    // tolerance (either way round).
    bool collinear(void *a, void *b, void *c) const {
        const RtDouble *pa = world(a), *pb = world(b), *pc = world(c);
        RtDouble u[3], v[3];
        for (int i = 0; i < 3; ++i) {
            u[i] = pb[i] - pa[i];
            v[i] = pc[i] - pb[i];
        }
        const RtDouble lu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        const RtDouble lv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (lu <= 0 || lv <= 0) return false;
        return std::fabs((u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / (lu * lv)) > cosA;
    }

    // Joins the edges of p at index i (E, from u to m) and i + 1 (F, from m to
    // w) when both are feature edges in one line. m also leaves the polygon
    // across F when that one fails the coplanar test and runs w, m, u; a
    // vertex that any other polygon still uses stays.
    bool join(int p, size_t i) {
        auto &r = polys[p].ring;
        const size_t n = r.size();
        if (n <= 3) return false;
        const size_t im = (i + 1) % n, iw = (i + 2) % n;
        void *u = key(r[i]), *m = key(r[im]), *w = key(r[iw]);
        if (u == m || m == w || u == w) return false;
        if (!feature(p, u, m) || !feature(p, m, w) || !collinear(r[i], r[im], r[iw])) return false;
        const int q = across(p, m, w);
        int other = -1;
        size_t qm = 0;
        if (q >= 0 && q != p && !coplanar(p, q)) {
            auto &qr = polys[q].ring;
            const size_t k = qr.size();
            for (size_t j = 0; j < k; ++j)
                if (key(qr[j]) == m && key(qr[(j + k - 1) % k]) == w && key(qr[(j + 1) % k]) == u && k > 3) {
                    other = q;
                    qm = j;
                    break;
                }
        }
        if (uses[m] != (other >= 0 ? 2 : 1)) return false;
        void *vertex = r[im];
        removeOwner(u, m, p);
        removeOwner(m, w, p);
        owners[{u, w}].push_back(p);
        r.erase(r.begin() + (long)im);
        polys[p].changed = true;
        if (other >= 0) {
            auto &qr = polys[other].ring;
            removeOwner(w, m, other);
            removeOwner(m, u, other);
            owners[{w, u}].push_back(other);
            qr.erase(qr.begin() + (long)qm);
            polys[other].changed = true;
        }
        uses[m] = 0;
        dropped.push_back(vertex);
        return true;
    }

    void collinearVertices() {
        for (int p = 0; p < (int)polys.size(); ++p) {
            if (!polys[p].alive) continue;
            for (bool joined = true; joined;) {
                joined = false;
                for (size_t i = 0; i < polys[p].ring.size(); ++i) {
                    const size_t n = polys[p].ring.size();
                    if (join(p, i)) {
                        joined = true;
                        if ((i + 1) % n == 0 && i > 0) --i; // the first vertex went
                    }
                }
            }
        }
    }

    // Writes the model back: outlines, polygon ring, vertex list; the edges
    // are destroyed first and built again at the end.
    RtStatus store() {
        RtStatus st = RiEdgeDestroy(prim, nullptr);
        std::vector<void *> live;
        for (Poly &q : polys) {
            if (!q.alive) continue;
            live.push_back(q.block);
            if (!q.changed) continue;
            RtGeomReference *ring = nullptr;
            for (void *v : q.ring) {
                RtGeomReference *node = RiVertexReferenceCreate(v);
                if (!node) {
                    RiVertexReferenceDestroy(prim, ring, 0);
                    return RI_ERR_NO_MEMORY;
                }
                ring = RiVertexReferenceAppend(ring, node);
            }
            auto *old = static_cast<RtGeomReference *>(loadPtr(q.block, off.polyVrefs));
            if (off.polyClip >= 0 && loadPtr(q.block, off.polyClip) == old) storePtr(q.block, off.polyClip, nullptr);
            storePtr(q.block, off.polyVrefs, ring);
            RiVertexReferenceDestroy(prim, old, 0);
        }
        for (size_t i = 0; i < live.size(); ++i) {
            storePtr(live[i], off.polyNext, live[(i + 1) % live.size()]);
            if (off.polyPrev >= 0) storePtr(live[i], off.polyPrev, live[(i + live.size() - 1) % live.size()]);
        }
        storePtr(prim->block, off.primPolys, live.empty() ? nullptr : live[0]);
        for (Poly &q : polys)
            if (!q.alive) {
                storePtr(q.block, off.polyNext, q.block);
                if (off.polyPrev >= 0) storePtr(q.block, off.polyPrev, q.block);
                st |= RiPolygonDestroy(prim, q.block);
            }
        st |= dropVertices();
        st |= RiPrimitiveResetProperty(prim, RI_PROP_EDGES);
        RiPrimitiveResetProperty(prim, RI_PROP_NVERTS);
        RiPrimitiveResetProperty(prim, RI_PROP_NPOLYS);
        return st;
    }

    // The vertices taken out of outlines that nothing names any more leave
    // the vertex list and are destroyed.
    RtStatus dropVertices() {
        if (dropped.empty()) return 0;
        std::unordered_set<void *> named;
        for (Poly &q : polys)
            for (void *v : q.ring) named.insert(v);
        std::vector<void *> order;
        void *head = loadPtr(prim->block, off.primVerts);
        for (void *v = head; v;) {
            order.push_back(v);
            if (off.vertCovert >= 0) {
                void *c = loadPtr(v, off.vertCovert);
                if (c && c != v) named.insert(c);
            }
            v = loadPtr(v, off.vertNext);
            if (v == head) break;
        }
        std::unordered_set<void *> gone;
        for (void *v : dropped)
            if (!named.count(v)) gone.insert(v);
        if (gone.empty()) return 0;
        std::vector<void *> kept;
        for (void *v : order)
            if (!gone.count(v)) kept.push_back(v);
        for (size_t i = 0; i < kept.size(); ++i) storePtr(kept[i], off.vertNext, kept[(i + 1) % kept.size()]);
        storePtr(prim->block, off.primVerts, kept.empty() ? nullptr : kept[0]);
        RtStatus st = 0;
        for (void *v : order)
            if (gone.count(v)) {
                storePtr(v, off.vertNext, v);
                st |= RiVertexDestroy(prim, v);
            }
        return st;
    }
};

// Simplifies one primitive; report switches the per-primitive diagnostics.
RtPrim *simplifyOne(RtPrim *prim, const void *copy, bool report) {
    if (!prim) {
        if (report) diagnostic(ERROR, 1139, nullptr);
        return nullptr;
    }
    if ((RiPrimitiveGetFlags(prim) & RI_PRIM_TYPE_MASK) != RI_PRIM_MESH) {
        if (report) {
            diagnostic(ERROR, 1138, prim);
            diagnostic(WARNING, 1140, nullptr);
        }
        return nullptr;
    }
    GeometryOperatorsState *s = geopsState();
    if (!s) return nullptr;
    RtPrim *work = prim;
    if (copy) {
        work = RiPrimitiveCopy(prim, nullptr);
        if (!work) {
            if (report) diagnostic(WARNING, 1140, nullptr);
            return nullptr;
        }
    }
    auto fail = [&]() -> RtPrim * {
        if (report) {
            diagnostic(ERROR, 1141, prim);
            diagnostic(WARNING, 1140, nullptr);
        }
        if (work != prim) RiPrimitiveDestroy(work);
        return nullptr;
    };
    SimplifyOffsets off{};
    if (!prepare(work, off) || !work->block) return fail();
    Model model(work, off, s->coplanarCosine);
    if (!model.load()) return fail();
    bool anyFeature = false;
    for (int i = 0; i < (int)model.polys.size() && !anyFeature; ++i) anyFeature = model.hasFeature(i);
    if (!anyFeature) return work;
    model.merge();
    model.collinearVertices();
    if (RI_STATUS_FAILED(model.store()) && report) diagnostic(WARNING, 1140, nullptr);
    return work;
}

} // namespace

extern "C" {

RtPrim *RiPrimitiveSimplifyMesh(RtPrim *prim, void *copy) { return simplifyOne(prim, copy, true); }

RtGeomReference *RiPrimitiveReferenceSimplifyMesh(RtGeomReference *list, void *copy) {
    if (!list) {
        diagnostic(ERROR, 1144, nullptr);
        return nullptr;
    }
    RtGeomReference *answer = nullptr;
    RtNat32 failures = 0;
    RtGeomReference *r = list;
    do {
        r = r->next;
        RtPrim *result = r->entity ? simplifyOne(static_cast<RtPrim *>(r->entity), copy, false) : nullptr;
        if (!result) {
            ++failures;
            continue;
        }
        RtGeomReference *node = RiPrimitiveReferenceCreate(result);
        if (!node) {
            ++failures;
            if (result != r->entity) RiPrimitiveDestroy(result);
            continue;
        }
        answer = RiVertexReferenceAppend(answer, node);
    } while (r != list);
    if (failures) {
        if (answer) {
            RiDiagnosticBegin(WARNING, 1142, MODULE);
            RiDiagnosticNat32(failures);
            RiDiagnosticEnd();
        } else {
            diagnostic(WARNING, 1143, nullptr);
        }
    }
    return answer;
}

} // extern "C"
