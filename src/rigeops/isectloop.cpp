// isectloop.cpp - the boundary loops of the polygons of a prepared primitive
// (polygon property d0_data: a ring of IsectLoop records, each a ring of
// IsectEdgeUse records walking the polygon's edges), the stitching of open
// edges before an intersection, the test for loops lying along each other,
// and the release of the loops at finalisation.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

#include "quarn/rimemman.h"
#include "rigeops/isectint.h"

namespace {

// A use carries either USE_FORWARD or USE_BACKWARD, with USE_TWICE added when the same loop runs
// along the edge a second time. The kinds from 0x10 up only live inside walkLoops, which sorts
// loops by their number of uses. classifyLoops overwrites them with 0 to 2.
constexpr RtNat8 USE_FORWARD = 1, USE_BACKWARD = 2, USE_TWICE = 4;
constexpr RtNat8 LOOP_OUTER = 0, LOOP_INNER = 1, LOOP_HOLE = 2;
constexpr RtNat8 LOOP_EMPTY = 0x10, LOOP_SHORT = 0x20, LOOP_LONG = 0x40;

// Contents without the flags property read as 0, so no edge then counts as a boundary or a bridge.
// setEdgeFlags drops the write in the same case.
RtNat32 edgeFlags(const IsectPrim &ip, void *e) {
    RtNat32 v = 0;
    if (ip.eFlags >= 0) std::memcpy(&v, static_cast<char *>(e) + ip.eFlags, sizeof v);
    return v;
}
void setEdgeFlags(const IsectPrim &ip, void *e, RtNat32 v) {
    if (ip.eFlags >= 0) std::memcpy(static_cast<char *>(e) + ip.eFlags, &v, sizeof v);
}
// Side 0 is the polygon whose outline runs along the edge from start to end, side 1 the one that
// runs along it backwards. The walk, classifyLoops and isectReleaseLoops all depend on this
// pairing of side and direction.
void *edgePoly(const IsectPrim &ip, void *e, int side) {
    return isectLoadPtr(e, ip.ePolys + side * static_cast<RtInt32>(sizeof(void *)));
}
// Link 0 leads to the edge that follows after walking this one forward, link 1 to the one that
// follows after walking it backwards.
void *edgeLink(const IsectPrim &ip, void *e, int side) {
    return isectLoadPtr(e, ip.eEdges + side * static_cast<RtInt32>(sizeof(void *)));
}
// An edge stores no vertices of its own but a reference node: its start is that node's entity and
// its end the entity of the next node. Changing or unlinking nodes therefore changes what the
// edge's ends are.
void *edgeStart(const IsectPrim &ip, void *e) {
    auto *n = static_cast<RtGeomReference *>(isectLoadPtr(e, ip.eVrefs));
    return n ? n->entity : nullptr;
}
void *edgeEnd(const IsectPrim &ip, void *e) {
    auto *n = static_cast<RtGeomReference *>(isectLoadPtr(e, ip.eVrefs));
    return n && n->next ? n->next->entity : nullptr;
}
// The representative of coincident vertices (vertex "covert").
void *rep(const IsectPrim &ip, void *v) {
    if (!v || ip.vCovert < 0) return v;
    void *r = isectLoadPtr(v, ip.vCovert);
    return r ? r : v;
}
bool bridge(RtNat32 flags) { return (flags & ISECT_EDGE_DOUBLED) && !(flags & ISECT_EDGE_INTERSECTION); }

// Coordinates equal within (|p| + |q| + 1) x tolerance in each axis.
bool near(const double *p, const double *q, double tol) {
    // The slack grows with the coordinates: at 100 with tolerance 1e-8 it is (100 + 100 + 1) x
    // 1e-8, about 2e-6. The negated comparison makes a NaN coordinate count as different.
    for (int k = 0; k < 3; ++k)
        if (!(std::fabs(p[k] - q[k]) < (std::fabs(p[k]) + std::fabs(q[k]) + 1) * tol)) return false;
    return true;
}

template <class F> void eachPolygon(const IsectPrim &ip, F &&f) {
    void *first = isectPrimPtr(ip.prim, RI_PROP_POLYS), *poly = first;
    if (!first || ip.pNext < 0) return;
    do {
        void *next = isectLoadPtr(poly, ip.pNext);
        f(poly);
        poly = next;
    } while (poly && poly != first);
}

// The new use is a ring of one. Null means the allocation failed, and walkLoops turns that into
// its failed flag.
IsectEdgeUse *newUse(RtNat8 flags, void *edge) {
    auto *u = static_cast<IsectEdgeUse *>(RiFreeListAllocate(isectUseList()));
    if (!u) return nullptr;
    u->flags = flags;
    u->edge = edge;
    u->next = u;
    return u;
}

IsectLoop *newLoop() {
    auto *l = static_cast<IsectLoop *>(RiFreeListAllocate(isectLoopList()));
    if (!l) return nullptr;
    l->kind = 3;
    l->uses = nullptr;
    l->next = l;
    return l;
}

// Appends a use after the last use of a loop's ring (uses names the first
// use).
void appendUse(IsectLoop *l, IsectEdgeUse *&last, IsectEdgeUse *u) {
    // The ring is closed again after each append, so it can be walked or freed at any moment, also
    // when the walk is abandoned halfway. While the loop has no uses, last is not read and may be
    // null.
    if (!l->uses) {
        l->uses = u;
        u->next = u;
    } else {
        last->next = u;
        u->next = l->uses;
    }
    last = u;
}

// The next use is read before f runs, so f may free the one it is given. The end test still reads
// l->uses, so the loop record itself has to outlive the walk; freeLoop frees it last for that
// reason.
template <class F> void eachUse(IsectLoop *l, F &&f) {
    IsectEdgeUse *u = l->uses;
    if (!u) return;
    do {
        IsectEdgeUse *next = u->next;
        f(u);
        u = next;
    } while (u && u != l->uses);
}

template <class F> void eachLoop(IsectLoop *ring, F &&f) {
    IsectLoop *l = ring;
    if (!l) return;
    do {
        IsectLoop *next = l->next;
        f(l);
        l = next;
    } while (l && l != ring);
}

size_t useCount(IsectLoop *l) {
    size_t n = 0;
    eachUse(l, [&](IsectEdgeUse *) { ++n; });
    return n;
}

void freeLoop(IsectLoop *l) {
    eachUse(l, [](IsectEdgeUse *u) { RiFreeListDeallocate(isectUseList(), u); });
    RiFreeListDeallocate(isectLoopList(), l);
}

void freeRing(IsectLoop *ring) {
    eachLoop(ring, [](IsectLoop *l) { freeLoop(l); });
}

// The projection of a polygon: the axis of the normal's largest magnitude is
// dropped; the other two follow in cyclic order.
int droppedAxis(const double *n) {
    const double a = std::fabs(n[0]), b = std::fabs(n[1]), c = std::fabs(n[2]);
    // Ties fall to the later axis: (0.7, 0.7, 0) drops 1 and (0.7, 0, 0.7) drops 2. The dropped
    // component is never smaller in magnitude than the others, which keeps the projected area as
    // large as possible.
    if (a > b && c < a) return 0;
    if (b >= a && c < b) return 1;
    return 2;
}

const double *useStartPos(const IsectPrim &ip, const IsectEdgeUse *u) {
    return isectPos(ip, (u->flags & USE_FORWARD) ? edgeStart(ip, u->edge) : edgeEnd(ip, u->edge));
}
const double *useEndPos(const IsectPrim &ip, const IsectEdgeUse *u) {
    return isectPos(ip, (u->flags & USE_FORWARD) ? edgeEnd(ip, u->edge) : edgeStart(ip, u->edge));
}

// Walks a polygon's edges into loops. Answers the loop ring (null: none) and
// sets failed when a record cannot be allocated.
IsectLoop *walkLoops(const IsectPrim &ip, void *poly, bool &failed) {
    // Null without failed set means there is nothing to walk, which the caller treats as a polygon
    // without loops and not as an error.
    void *first = isectLoadPtr(poly, ip.pEdges);
    if (!first || ip.eEdges < 0 || ip.ePolys < 0 || ip.eVrefs < 0) return nullptr;
    std::vector<IsectLoop *> loops;
    struct Pushed {
        void *bridge;
        IsectLoop *loop;
    };
    // Bridges crossed once so far, each with the loop that was left there. Nested holes make the
    // stack deeper than one.
    std::vector<Pushed> stack;
    std::unordered_map<IsectLoop *, IsectEdgeUse *> lastUse;
    std::map<std::pair<IsectLoop *, void *>, IsectEdgeUse *> used; // the use of an edge in a loop
    IsectLoop *current = newLoop();
    if (!current) {
        failed = true;
        return nullptr;
    }
    loops.push_back(current);
    // With the polygon on one side only, that side decides the direction. With it on both sides,
    // the edge is walked forward if it starts at the vertex just reached, compared through rep so
    // that coincident vertices match. The first edge has no such vertex and starts forward.
    auto forwardAt = [&](void *e, void *at) {
        const bool s0 = edgePoly(ip, e, 0) == poly, s1 = edgePoly(ip, e, 1) == poly;
        if (s0 && s1) return !at || rep(ip, edgeStart(ip, e)) == at;
        return s0;
    };
    void *e = first;
    bool forward = forwardAt(e, nullptr);
    const bool firstForward = forward;
    size_t steps = 0;
    do {
        const RtNat32 flags = edgeFlags(ip, e);
        const bool both = edgePoly(ip, e, 0) == poly && edgePoly(ip, e, 1) == poly;
        if (both && bridge(flags)) {
            // Crossing a bridge the first time starts a loop; the second
            // time returns to the loop it left.
            auto it = std::find_if(stack.rbegin(), stack.rend(), [&](const Pushed &p) { return p.bridge == e; });
            // For an outer loop O with bridge B to a hole, the first crossing pushes {B, O} and
            // opens a new loop for the hole's edges; the second finds B, makes O current again and
            // removes B and whatever was pushed after it. The bridge itself is not recorded as a
            // use in either loop.
            if (it != stack.rend()) {
                current = it->loop;
                stack.erase(std::next(it).base(), stack.end());
            } else {
                stack.push_back({e, current});
                current = newLoop();
                if (!current) {
                    failed = true;
                    break;
                }
                loops.push_back(current);
            }
        } else {
            IsectEdgeUse *u = newUse(forward ? USE_FORWARD : USE_BACKWARD, e);
            if (!u) {
                failed = true;
                break;
            }
            // Only a repeat within the same loop counts as twice, and both uses get the mark. An
            // edge walked once in each of two loops stays unmarked.
            auto [it, fresh] = used.emplace(std::make_pair(current, e), u);
            if (!fresh) {
                it->second->flags |= USE_TWICE;
                u->flags |= USE_TWICE;
            }
            appendUse(current, lastUse[current], u);
        }
        void *at = rep(ip, forward ? edgeEnd(ip, e) : edgeStart(ip, e));
        // A missing link ends the walk early; the uses gathered up to there are kept and judged
        // below like the others.
        void *next = edgeLink(ip, e, forward ? 0 : 1);
        if (!next) break;
        forward = forwardAt(next, at);
        e = next;
    } while (!(e == first && forward == firstForward) && ++steps < 1000000);
    bool anyLong = false;
    // A loop stays empty when a bridge is crossed and crossed back at once. One or two uses
    // enclose no area, so unless some loop has at least three, every loop is discarded and the
    // polygon gets none.
    for (IsectLoop *l : loops) {
        const size_t n = useCount(l);
        l->kind = n == 0 ? LOOP_EMPTY : n <= 2 ? LOOP_SHORT : LOOP_LONG;
        anyLong |= n > 2;
    }
    IsectLoop *ring = nullptr, *last = nullptr;
    // The survivors are chained in the order the walk opened them. After a failure every loop is
    // freed here, so the caller receives null and owns nothing.
    for (IsectLoop *l : loops) {
        if (failed || !anyLong || l->kind == LOOP_EMPTY) {
            freeLoop(l);
            continue;
        }
        if (!ring)
            ring = l;
        else
            last->next = l;
        last = l;
    }
    if (last) last->next = ring;
    return ring;
}

// Whether an edge of one loop lies along an edge of another loop.
bool loopsOverlap(const IsectPrim &ip, IsectLoop *ring) {
    bool found = false;
    // Every ordered pair of loops is tried, because the box test below is one-sided: it asks
    // whether an end of w lies within u, and misses a w that covers u entirely. The swapped pair
    // catches that.
    eachLoop(ring, [&](IsectLoop *l1) {
        eachLoop(ring, [&](IsectLoop *l2) {
            if (l1 == l2 || found) return;
            eachUse(l1, [&](IsectEdgeUse *u) {
                if (found) return;
                const double *a = isectPos(ip, edgeStart(ip, u->edge)), *b = isectPos(ip, edgeEnd(ip, u->edge));
                double d[3], l2len = 0;
                for (int k = 0; k < 3; ++k) {
                    d[k] = b[k] - a[k];
                    l2len += d[k] * d[k];
                }
                // An edge without length has no direction to project on, and the division by l2len
                // needs a positive value.
                if (l2len <= 0) return;
                eachUse(l2, [&](IsectEdgeUse *w) {
                    if (found) return;
                    const double *ends[2] = {isectPos(ip, edgeStart(ip, w->edge)), isectPos(ip, edgeEnd(ip, w->edge))};
                    bool onLine = true, inBox = false;
                    // Both ends of w must lie on the infinite line through u, but only one needs
                    // to fall in u's box. For u from (0,0,0) to (4,0,0) and w from (3,0,0) to
                    // (6,0,0), t is 0.75 and 1.5; both are on the line and the first is in the
                    // box, so they overlap. Edges in line that merely touch at an end count too.
                    for (const double *q : ends) {
                        double t = 0;
                        for (int k = 0; k < 3; ++k) t += (q[k] - a[k]) * d[k];
                        t /= l2len;
                        double proj[3];
                        for (int k = 0; k < 3; ++k) proj[k] = a[k] + t * d[k];
                        if (!near(q, proj, 1e-5)) onLine = false;
                        bool in = true;
                        for (int k = 0; k < 3; ++k)
                            if (q[k] < std::min(a[k], b[k]) - 1e-6 || q[k] > std::max(a[k], b[k]) + 1e-6) in = false;
                        inBox |= in;
                    }
                    found = onLine && inBox;
                });
            });
        });
    });
    return found;
}

// The kinds of a polygon's loops: 0 outer, 1 closed inner curve, 2 hole or
// degenerate. Edges of holes lose the boundary mark.
void classifyLoops(const IsectPrim &ip, void *poly, const double *normal, IsectLoop *ring) {
    // ia and ib follow the dropped axis cyclically, so a loop that is counterclockwise about the
    // normal has a positive area when normal[drop] is positive and a negative one otherwise.
    const int drop = droppedAxis(normal);
    const int ia = (drop + 1) % 3, ib = (drop + 2) % 3;
    eachLoop(ring, [&](IsectLoop *l) {
        bool allTwice = true, allBoth = true;
        double s = 0;
        eachUse(l, [&](IsectEdgeUse *u) {
            if (!(edgePoly(ip, u->edge, 0) == poly && edgePoly(ip, u->edge, 1) == poly)) allBoth = false;
            // An edge walked both ways would add two terms that cancel, so it is left out of the
            // sum. A loop made only of such edges has no area and stays LOOP_HOLE.
            if (u->flags & USE_TWICE) return;
            allTwice = false;
            const double *p = useStartPos(ip, u), *q = useEndPos(ip, u);
            // Adds up twice the signed area. The unit square (0,0), (1,0), (1,1), (0,1) gives 0 +
            // 0 + 2 + 0 = 2, and the reverse order gives -2.
            s += (p[ib] + q[ib]) * (p[ia] - q[ia]);
        });
        RtNat8 kind = LOOP_HOLE;
        if (!allTwice) {
            // A zero sum matches neither case, so a loop without area is classed with the holes.
            const bool ccw = (s > 0 && normal[drop] > 0) || (s < 0 && !(normal[drop] > 0));
            if (ccw) kind = allBoth ? LOOP_INNER : LOOP_OUTER;
        }
        l->kind = kind;
        if (kind == LOOP_HOLE)
            eachUse(l, [&](IsectEdgeUse *u) { setEdgeFlags(ip, u->edge, edgeFlags(ip, u->edge) & ~ISECT_EDGE_BOUNDARY); });
    });
}

// Follows replacements to the last one: with C to B and B to A recorded, C gives A. The map must
// stay free of cycles or this never ends, so isectStitch links only final vertices, and only when
// they differ.
void *findVertex(std::unordered_map<void *, void *> &to, void *v) {
    for (auto it = to.find(v); it != to.end(); it = to.find(v)) v = it->second;
    return v;
}

// Removes the ring nodes that name the same vertex as the node before them.
void dropRepeatedNodes(const IsectPrim &ip, void *poly) {
    auto *ring = static_cast<RtGeomReference *>(isectLoadPtr(poly, ip.pVrefs));
    if (!ring) return;
    RtGeomReference *prev = ring;
    for (size_t guard = 0; guard < 1000000; ++guard) {
        RtGeomReference *n = prev->next;
        if (!n || n == prev) break;
        // A ring A A B A ends as A B: the second A goes first, then the head, which repeats the
        // last A. The head moves to that last node and is stored in the polygon before the old one
        // is destroyed.
        if (n->entity == prev->entity) {
            prev->next = n->next;
            // The node is made a ring of its own first, so it no longer leads into the polygon's
            // ring when it is destroyed.
            n->next = n;
            if (ring == n) {
                ring = prev;
                isectStorePtr(poly, ip.pVrefs, ring);
            }
            RiVertexReferenceDestroy(ip.prim, n, 0);
            continue;
        }
        prev = n;
        if (prev == ring) break;
    }
}

} // namespace

void isectRebuildEdges(RtPrim *prim) {
    // Edge pointers taken before this call do not survive it, including those held in loop uses.
    RiEdgeDestroy(prim, nullptr);
    RiPrimitiveResetProperty(prim, RI_PROP_EDGES);
}

bool isectStitch(IsectPrim &ip) {
    if (ip.eFlags < 0 || ip.eVrefs < 0 || ip.ePolys < 0 || ip.vWorld < 0) return false;
    bool bridges = false;
    isectEachEdge(ip, [&](void *e) { bridges |= bridge(edgeFlags(ip, e)); });
    if (bridges) return false;
    // Boundary edges by polygon, in edge-list order.
    std::unordered_map<void *, std::vector<void *>> open;
    // Keeps the polygons in the order their first open edge was met, so that the merging does not
    // depend on the hash order of pointers.
    std::vector<void *> polys;
    isectEachEdge(ip, [&](void *e) {
        if (!(edgeFlags(ip, e) & ISECT_EDGE_BOUNDARY)) return;
        void *poly = edgePoly(ip, e, 0) ? edgePoly(ip, e, 0) : edgePoly(ip, e, 1);
        if (!poly) return;
        auto &list = open[poly];
        if (list.empty()) polys.push_back(poly);
        list.push_back(e);
    });
    std::unordered_map<void *, void *> to; // vertex -> the vertex it becomes
    for (void *poly : polys) {
        std::vector<void *> &list = open[poly];
        std::vector<bool> used(list.size(), false);
        for (size_t i = 0; i < list.size(); ++i) {
            void *s1 = edgeStart(ip, list[i]), *t1 = edgeEnd(ip, list[i]);
            if (!s1 || !t1) continue;
            // An edge whose two ends coincide is bypassed.
            if (s1 != t1 && near(isectPos(ip, s1), isectPos(ip, t1), 1e-8)) {
                // The end vertex gives way to the start vertex. Comparing the final vertices first
                // avoids linking one to itself.
                if (findVertex(to, t1) != findVertex(to, s1)) to[findVertex(to, t1)] = findVertex(to, s1);
                used[i] = true;
                continue;
            }
            // Each open edge takes at most one partner, the first that fits in list order.
            for (size_t j = i + 1; j < list.size() && !used[i]; ++j) {
                if (used[j]) continue;
                void *s2 = edgeStart(ip, list[j]), *t2 = edgeEnd(ip, list[j]);
                // One outline runs along the two sides of a seam in opposite directions, so start
                // is compared with end. For an edge P to Q and a partner Q' to P', P' becomes P
                // and Q' becomes Q.
                if (!s2 || !t2 || !near(isectPos(ip, s1), isectPos(ip, t2), 1e-8) ||
                    !near(isectPos(ip, t1), isectPos(ip, s2), 1e-8))
                    continue;
                used[i] = used[j] = true;
                if (findVertex(to, t2) != findVertex(to, s1)) to[findVertex(to, t2)] = findVertex(to, s1);
                if (findVertex(to, s2) != findVertex(to, t1)) to[findVertex(to, s2)] = findVertex(to, t1);
            }
        }
    }
    if (to.empty()) return false;
    // The edges name nodes of the rings about to change: they are built
    // again from the stitched rings.
    RiEdgeDestroy(ip.prim, nullptr);
    // Every polygon is renamed, not just those with open edges, since a neighbour may share a
    // replaced vertex. Only the primitive's own rings change; outlines already copied into
    // ip.polys keep the old vertices.
    eachPolygon(ip, [&](void *poly) {
        auto *ring = static_cast<RtGeomReference *>(isectLoadPtr(poly, ip.pVrefs));
        if (!ring) return;
        bool changed = false;
        RtGeomReference *n = ring;
        do {
            void *v = findVertex(to, n->entity);
            if (v != n->entity) {
                n->entity = v;
                changed = true;
            }
            n = n->next;
        } while (n && n != ring);
        if (!changed) return;
        dropRepeatedNodes(ip, poly);
        // Merged neighbours may have shortened the ring, so the vertex count is reset before the
        // edges are built from it.
        RiPolygonResetProperty(ip.prim, poly, RI_POLY_NVERTS);
    });
    ip.prim->flags &= ~0x80u;
    RiPrimitiveResetProperty(ip.prim, RI_PROP_EDGES);
    return true;
}

RtStatus isectBuildLoops(IsectPrim &ip) {
    if (ip.pD0 < 0 || ip.pEdges < 0 || !isectPrimPtr(ip.prim, RI_PROP_EDGES)) {
        // Without loops to build (no edge topology), an outline with area
        // stands for one outer loop.
        for (IsectPoly &poly : ip.polys) {
            poly.loops = poly.valid ? 1 : 0;
            poly.outer = poly.valid;
            if (ip.pD0 >= 0) isectStorePtr(poly.poly, ip.pD0, nullptr);
        }
        return 0;
    }
    bool failed = false;
    for (IsectPoly &poly : ip.polys) {
        // Once failed is set it stays set, and walkLoops then discards the loops of each later
        // polygon. Their d0_data becomes null, while rings stored earlier remain for
        // isectReleaseLoops to free.
        IsectLoop *ring = walkLoops(ip, poly.poly, failed);
        if (failed) {
            freeRing(ring);
            ring = nullptr;
        }
        isectStorePtr(poly.poly, ip.pD0, ring);
        poly.loops = 0;
        poly.outer = false;
        if (!ring) continue;
        eachLoop(ring, [&](IsectLoop *) { ++poly.loops; });
        const GeometryOperatorsState *s = geopsState();
        // The overlap test comes before classifyLoops because that clears boundary marks, which
        // isectReleaseLoops restores only for polygons that still have a ring. An excluded
        // primitive is no failure: the other polygons are still walked and the status stays 0.
        if (s && s->stitch && poly.loops > 1 && loopsOverlap(ip, ring)) {
            // Loops lying along each other: the primitive leaves the
            // operation.
            ip.prim->flags |= ISECT_EXCLUDED;
            freeRing(ring);
            isectStorePtr(poly.poly, ip.pD0, nullptr);
            continue;
        }
        classifyLoops(ip, poly.poly, poly.plane, ring);
        eachLoop(ring, [&](IsectLoop *l) { poly.outer |= l->kind == LOOP_OUTER; });
    }
    if (failed) {
        RiDiagnosticBegin(0x40000000u, 102, RI_MODULE_GEOMETRY_OPERATORS);
        RiDiagnosticEnd();
        return 0x40000006u;
    }
    return 0;
}

// Must run while the edges named by the uses still exist, so before they are destroyed or rebuilt.
// Polygons with null d0_data are passed over, so a second call changes nothing.
void isectReleaseLoops(IsectPrim &ip) {
    if (ip.pD0 < 0) return;
    for (IsectPoly &poly : ip.polys) {
        auto *ring = static_cast<IsectLoop *>(isectLoadPtr(poly.poly, ip.pD0));
        if (!ring) continue;
        // Edges with no polygon across a use are boundary edges again.
        eachLoop(ring, [&](IsectLoop *l) {
            eachUse(l, [&](IsectEdgeUse *u) {
                // A forward use belongs to side 0, so the other polygon is on side 1, and the
                // reverse for a backward use. This gives back the mark classifyLoops took from the
                // edges of holes.
                const int across = (u->flags & USE_FORWARD) ? 1 : 0;
                if (!edgePoly(ip, u->edge, across))
                    setEdgeFlags(ip, u->edge, edgeFlags(ip, u->edge) | ISECT_EDGE_BOUNDARY);
            });
        });
        freeRing(ring);
        isectStorePtr(poly.poly, ip.pD0, nullptr);
    }
}
