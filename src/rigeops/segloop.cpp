// segloop.cpp - segments, segment loops and the ear clipper that cuts a
// closed ring of 2-D points into triangles. The segment, loop and corner
// free lists live in the segment workspace, one per kernel context while a
// multithreaded request runs, shared otherwise.
#include <cmath>
#include <initializer_list>

#include "quarn/rigeops.h"
#include "quarn/rimemman.h"
#include "quarn/risysthread.h"
#include "quarn/risystem.h"
#include "rigeops/geopsint.h"
#include "rigeops/segint.h"

namespace {

// Cuts a closed ring of segments into triangles by taking off one ear at a time, and manages the
// memory of segments, loops and corners. geopsEarClip wraps each segment in a corner record, rates
// the corners with evaluate and hands the ring to a Clipper. The Clipper first splits the ring
// along diagonals between bridge corners, if there are several, then repeats choose, emit and
// remove until three corners are left. The caller's segments are only read during this. The ring
// must run counterclockwise, because only left turns can become ears. Every allocation goes
// through workspace(), so geopsSegmentsStart has to come first.
constexpr RtModuleId MODULE = RI_MODULE_GEOMETRY_OPERATORS;
constexpr RtControlId FL_SEGMENTS = 0x160001u;
constexpr RtControlId FL_LOOPS = 0x160002u;
constexpr RtControlId FL_CORNERS = 0x16000Au;
constexpr RtNat32 MULTITHREAD_EXECUTE = 0xE0001u;

constexpr RtNat32 CORNER_VALID = 8u;
constexpr RtNat32 CORNER_BRIDGE = 0x10u;
// Bounds the search in large rings: once a usable ear is known, choose looks at no more than this
// many further corners.
constexpr int SEARCH_LIMIT = 150;

struct SegmentWorkspace {
    RtFreeList *segments;
    RtFreeList *loops;
    RtFreeList *loopsShared; // the list the copies share (the same list)
    RtFreeList *corners;
    RtInt32 strict;          // strict-diagonal flag of the running clipping
    bool copy;               // a per-context copy with child lists
};

SegmentWorkspace *g_workspace = nullptr;

// A context with a record of its own gets that one; otherwise the module's record serves. Null
// means not started.
SegmentWorkspace *workspace() {
    auto *w = static_cast<SegmentWorkspace *>(RiContext(MODULE));
    return w ? w : g_workspace;
}

// A copy made during a multithreaded request gets child lists of the
// segment and loop lists and a corner list of its own, all locked; any other
// copy shares the module's record.
RtStatus workspaceCopy(void *record, void **copy) {
    auto *from = static_cast<SegmentWorkspace *>(record);
    RtNat32 running = 0;
    RiExecuteGet(&running);
    if (!from || running != MULTITHREAD_EXECUTE) {
        *copy = record;
        return 0;
    }
    auto *w = static_cast<SegmentWorkspace *>(RiAllocate(sizeof(SegmentWorkspace)));
    if (!w) {
        *copy = nullptr;
        return RI_ERR_NO_MEMORY;
    }
    *w = SegmentWorkspace{};
    w->copy = true;
    // A child list that cannot be created stays null, and the functions that allocate from it
    // check for that.
    w->segments = from->segments ? RiFreeListChildCreate(from->segments) : nullptr;
    w->loops = from->loops ? RiFreeListChildCreate(from->loops) : nullptr;
    w->loopsShared = w->loops;
    w->corners = RiFreeListCreate(FL_CORNERS, sizeof(RtEarCorner));
    for (RtFreeList *l : {w->segments, w->loops, w->corners})
        if (l) RiFreeListThreadSafetySet(l, 1);
    *copy = w;
    return 0;
}

// Gives a copy's child lists back to their parents and frees the copy; the
// module's own record is never freed here.
RtStatus workspaceDestroy(void *record) {
    auto *w = static_cast<SegmentWorkspace *>(record);
    // Null, the module's record and anything not marked as a copy are left alone and count as
    // success.
    if (!w || w == g_workspace || !w->copy) return 0;
    RtStatus st = 0;
    if (w->segments) st |= RiFreeListChildDestroy(w->segments);
    if (w->loops) st |= RiFreeListChildDestroy(w->loops);
    if (w->corners) st |= RiFreeListDestroy(w->corners);
    RiDeallocate(w);
    return st;
}

// ---- Geometry of the ear clipper ----
bool equalCoord(double a, double b) { return std::fabs(a - b) < (std::fabs(a) + std::fabs(b) + 1) * 1e-10; }
bool samePoint(const RtSegment *a, const RtSegment *b) { return equalCoord(a->x, b->x) && equalCoord(a->y, b->y); }
// Two corners count as one when they carry the same non-null datum, even if their coordinates
// differ, or when their points coincide.
bool sameCorner(const RtSegment *a, const RtSegment *b) {
    return (a->data && a->data == b->data) || samePoint(a, b);
}
// The exact orientation of c against the line a->b: >0 left, <0 right.
double orient(const RtSegment *a, const RtSegment *b, const RtSegment *c) {
    return (b->x - a->x) * (c->y - a->y) - (b->y - a->y) * (c->x - a->x);
}
int sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// Rates the triangle that starts at k, so next and next.next must already be linked. It has to run
// again whenever either of them changes.
void evaluate(RtEarCorner *k) {
    const RtSegment *p0 = k->segment, *p1 = k->next->segment, *p2 = k->next->next->segment;
    // An ear found valid earlier must be tested again, since its triangle may be a different one
    // now.
    k->flags &= ~CORNER_VALID;
    const double ax = p1->x - p0->x, ay = p1->y - p0->y, bx = p2->x - p0->x, by = p2->y - p0->y;
    const double cross = ax * by - ay * bx;
    k->area2 = std::fabs(cross);
    // A right turn leaves the circle fields as they were; they are read only for convex corners.
    if (cross < 0) {
        k->convexity = -1;
        k->quality = 0;
        return;
    }
    if (cross > 0) {
        const double d0 = ax * bx + ay * by;
        const double d1 = (p0->x - p1->x) * (p2->x - p1->x) + (p0->y - p1->y) * (p2->y - p1->y);
        const double d2 = (p0->x - p2->x) * (p1->x - p2->x) + (p0->y - p2->y) * (p1->y - p2->y);
        // The dot products at the three corners give weights for the circumcentre. For (0,0),
        // (1,0), (0,1) they are d0 = 0, d1 = 1, d2 = 1, so c0 = c = 1, the centre is (0.5, 0.5)
        // and radius2 is 1 * 2 * 1 / 4 = 0.5.
        const double c0 = d1 * d2, c1 = d0 * d2, c2 = d0 * d1, c = c0 + c1 + c2;
        if (c > 0) {
            k->convexity = 1;
            k->cx = ((c1 + c2) * p0->x + (c0 + c2) * p1->x + (c0 + c1) * p2->x) / (2 * c);
            k->cy = ((c1 + c2) * p0->y + (c0 + c2) * p1->y + (c0 + c1) * p2->y) / (2 * c);
            k->radius2 = (d0 + d1) * (d1 + d2) * (d2 + d0) / (4 * c);
            k->radius = std::sqrt(k->radius2);
            const double perimeter = std::hypot(ax, ay) + std::hypot(p2->x - p1->x, p2->y - p1->y) + std::hypot(bx, by);
            // Doubled area over perimeter is the inradius r, so this is 2r/R. The right triangle
            // above gives 2 / (3.414 * 0.707), about 0.83.
            k->quality = perimeter > 0 && k->radius > 0 ? 2 * k->area2 / (perimeter * k->radius) : 0;
            return;
        }
    }
    // Degenerate: folds back (reflex) or runs straight on.
    const double fold = (p1->x - p0->x) * (p1->x - p2->x) + (p1->y - p0->y) * (p1->y - p2->y);
    k->convexity = fold > 0 ? -1 : 0;
    k->quality = 0;
    k->cx = k->cy = 0;
    k->radius = 1e20;
    k->radius2 = 1e40;
}

// State of one ring being clipped. count and nonConvex must match the ring at every step, because
// the loops rely on count to end and the ear tests take shortcuts when nonConvex is zero.
struct Clipper {
    SegmentWorkspace *ws;
    RtSegmentTriangleFunc triangle;
    EarTriangleFunc internal;
    void *user;
    RtEarCorner *ring = nullptr; // any corner of the ring
    int count = 0;               // corners in the ring
    int nonConvex = 0;           // corners that are not convex
    bool fast = false;
    bool incomplete = false;
    // Edge vectors of the ear under the point-in-triangle test.
    const RtSegment *cached[3] = {nullptr, nullptr, nullptr};
    double e1x = 0, e1y = 0, e2x = 0, e2y = 0, e11 = 0, e12 = 0, e22 = 0, det = 0;

    bool convex(const RtEarCorner *k) const { return k->convexity == 1; }
    // An alias lets several corners at one point report the same datum in the triangles.
    void *datum(const RtEarCorner *k) const { return k->alias ? k->alias->data : k->segment->data; }

    // The internal callback wins when both are given. This must run before the tip k.next is
    // removed, since its datum is part of the triangle.
    void emit(RtEarCorner *k) {
        void *a = datum(k), *b = datum(k->next), *c = datum(k->next->next);
        if (internal)
            internal(user, a, b, c);
        else if (triangle)
            triangle(a, b, c);
    }

    void release(RtEarCorner *k) { RiFreeListDeallocate(ws->corners, k); }

    // Removes corner t from the ring; the corner before it and the one
    // before that are re-evaluated, keeping the non-convex count.
    void remove(RtEarCorner *t) {
        // Only the triangles of t, k and kp contain t, so no other corner needs a new rating.
        // Callers remove only while more than three corners remain.
        RtEarCorner *k = t->prev, *kp = k->prev;
        if (!convex(t)) --nonConvex;
        k->next = t->next;
        t->next->prev = k;
        // ring must not be left on a corner that is about to go back to the free list.
        if (ring == t) ring = k;
        release(t);
        --count;
        const bool kpWas = convex(kp);
        evaluate(kp);
        if (!kpWas && convex(kp)) --nonConvex;
        else if (kpWas && !convex(kp)) ++nonConvex;
        const bool kWas = convex(k);
        evaluate(k);
        if (!kWas && convex(k)) --nonConvex;
        else if (kWas && !convex(k)) ++nonConvex;
    }

    // Point-in-triangle test of q against the ear of corner k.
    bool inside(const RtEarCorner *k, const RtSegment *q) {
        // A point outside the circumcircle cannot be in the triangle, which settles most distant
        // points before the costlier test.
        const double dx = q->x - k->cx, dy = q->y - k->cy, d2 = dx * dx + dy * dy;
        if (d2 >= k->radius2 && !(std::fabs(d2 - k->radius2) < (std::fabs(d2) + std::fabs(k->radius2) + 1) * 1e-20))
            return false;
        const RtSegment *p0 = k->segment, *p1 = k->next->segment, *p2 = k->next->next->segment;
        if (cached[0] != p0 || cached[1] != p1 || cached[2] != p2) {
            cached[0] = p0;
            cached[1] = p1;
            cached[2] = p2;
            e1x = p1->x - p0->x;
            e1y = p1->y - p0->y;
            e2x = p2->x - p0->x;
            e2y = p2->y - p0->y;
            e11 = e1x * e1x + e1y * e1y;
            e12 = e1x * e2x + e1y * e2y;
            e22 = e2x * e2x + e2y * e2y;
            det = e11 * e22 - e12 * e12;
        }
        // det is the square of the doubled area, so a triangle this thin is taken to contain
        // nothing.
        if (std::fabs(det) < 1e-20) return false;
        const double qx = q->x - p0->x, qy = q->y - p0->y;
        const double q1 = qx * e1x + qy * e1y, q2 = qx * e2x + qy * e2y;
        // u, v and w are the weights of p1, p2 and p0 and add up to 1; a point is inside when none
        // is negative.
        const double u = (e22 * q1 - e12 * q2) / det, v = (e11 * q2 - e12 * q1) / det, w = 1 - u - v;
        auto strictly = [](double x) { return x >= 1e-10 && std::fabs(x - 1) >= (x + 2) * 1e-10; };
        // A point on the diagonal p0-p2 (u = 0) counts as inside, one on the two ring edges does
        // not. In the triangle (0,0), (1,0), (0,1) the point (0, 0.5) has u = 0, v = w = 0.5 and
        // is inside; (0.5, 0) has v = 0 and is not.
        return strictly(v) && strictly(w) && (strictly(u) || std::fabs(u) < 1e-10);
    }

    // Side of point p against the line a->b after normalising the line's
    // direction: -1 right, 0 on, 1 left.
    static int side(const RtSegment *a, const RtSegment *b, const RtSegment *p) {
        const double dx = b->x - a->x, dy = b->y - a->y, len = std::hypot(dx, dy);
        if (len == 0) return 0;
        // Dividing by the length turns the cross product into a distance, so the 1e-10 band is
        // equally wide for short and long lines.
        const double d = (dx * (p->y - a->y) - dy * (p->x - a->x)) / len;
        return std::fabs(d) < 1e-10 ? 0 : (d > 0 ? 1 : -1);
    }
    static bool sharesEnd(const RtSegment *p, const RtSegment *q) { return sameCorner(p, q); }

    // Whether the diagonal from corner a to corner b stays inside the ring.
    bool diagonal(const RtEarCorner *a, const RtEarCorner *b) {
        const RtSegment *A = a->segment, *B = b->segment;
        const RtEarCorner *c = a->next;
        int s = side(A, B, c->segment);
        while (c != a->prev) {
            const RtEarCorner *n = c->next;
            if (n->segment == B) {
                const int sp = side(A, B, c->segment), sn = side(A, B, n->next->segment);
                // Corner records describe the point after them, so b's turn is stored in the
                // corner before it.
                const bool reflex = !convex(n->prev); // the ring corner at b
                // At a convex b, the corner before must lie right of the diagonal and the one
                // after must lie left. At a reflex b, one of the two is enough.
                const bool ok = sn != 1 ? (sp == -1 && reflex) : (sp == -1 || reflex);
                if (!ok) return false;
                // The walk goes on after b: its edges there share b's end.
                if (n == a->prev || n->next == a->prev) break;
                c = n->next;
                s = side(A, B, c->segment);
                continue;
            }
            const int sn = side(A, B, n->segment);
            // An edge with both ends on the same side cannot cross, so only a change of side leads
            // to the intersection test.
            if (sn != s) {
                const RtSegment *P = c->segment, *Q = n->segment;
                if (std::fmin(P->x, Q->x) <= std::fmax(A->x, B->x) && std::fmax(P->x, Q->x) >= std::fmin(A->x, B->x) &&
                    std::fmin(P->y, Q->y) <= std::fmax(A->y, B->y) && std::fmax(P->y, Q->y) >= std::fmin(A->y, B->y)) {
                    const double rx = B->x - A->x, ry = B->y - A->y, sx = Q->x - P->x, sy = Q->y - P->y;
                    const double den = rx * sy - ry * sx;
                    if (std::fabs(den) >= 1e-10) {
                        // t is the position of the crossing along a-b and u along the edge. For A
                        // (0,0), B (4,0), P (2,1), Q (2,-1), den is -8 and both are 0.5, a
                        // crossing in the middle.
                        const double t = ((P->x - A->x) * sy - (P->y - A->y) * sx) / den;
                        const double u = ((P->x - A->x) * ry - (P->y - A->y) * rx) / den;
                        if (t >= 0 && t <= 1 && u >= 0 && u <= 1) {
                            if (ws->strict) return false;
                            // Bridges visit the same point twice, so an edge may touch the
                            // diagonal merely because it ends where the diagonal does.
                            const bool shared = sharesEnd(A, P) || sharesEnd(A, Q) || sharesEnd(B, P) || sharesEnd(B, Q);
                            if (!shared) return false;
                        }
                    }
                }
            }
            s = sn;
            c = n;
        }
        return true;
    }

    // Whether the point of corner q blocks the ear of corner k.
    bool blocks(const RtEarCorner *k, const RtEarCorner *q) {
        const RtSegment *P0 = k->segment, *P1 = k->next->segment, *P2 = k->next->next->segment, *Q = q->segment;
        const bool p0p1 = P0->x == P1->x && P0->y == P1->y;
        const int sd = sign(orient(P0, P2, Q)); // P1's side of the diagonal is the right of P0->P2
        const int s1 = sign(orient(P0, P1, Q)), s2 = sign(orient(P1, P2, Q));
        const bool leftBoth = s1 > 0 && s2 > 0;
        const int p1side = sign(orient(P0, P2, P1));
        bool decide = false;
        if (sd != 0 && sd == p1side) {
            // Left of both edges and on P1's side of the diagonal means inside the ear. With the
            // ear (0,0), (1,0), (0,1), the point (0.2, 0.2) ends here.
            if (leftBoth) return true;
            if (s1 == 0 || p0p1) {
                // On the line of the first edge. If it is on the second line too, it sits at the
                // tip, and it blocks only when the ring goes from there into the ear.
                if (s2 != 0) return true;
                auto leftOf = [&](const RtSegment *r) {
                    return sign(orient(P0, P1, r)) > 0 && sign(orient(P1, P2, r)) > 0;
                };
                return leftOf(q->prev->segment) || leftOf(q->next->segment);
            }
            decide = true;
        } else {
            if (p0p1 || !leftBoth) return false;
            decide = true;
        }
        if (!decide) return false;
        int n = 0;
        // Neighbours in the ring see each other without a test. Seen from both ends of the
        // diagonal the point blocks; seen from one end, it must also be visible from the tip.
        if (q == k->prev || diagonal(k, q)) ++n;
        const RtEarCorner *c2 = k->next->next;
        if (q == c2->next || diagonal(c2, q)) ++n;
        if (n == 2) return true;
        if (n == 1) return diagonal(k->next, q);
        return false;
    }

    // The corner whose tip goes next; handOut is false for a flat corner that is dropped without a
    // triangle.
    struct Choice {
        RtEarCorner *corner = nullptr;
        bool handOut = true;
    };

    // Walks the ring from start and answers the best ear. In fast mode an ear needs only to hold
    // no ring point; otherwise its whole circumcircle must be free of points that block it, which
    // favours well-shaped triangles.
    Choice choose(RtEarCorner *start) {
        RtEarCorner *best = nullptr, *fallback = nullptr, *degenerate = nullptr;
        const bool large = count > SEARCH_LIMIT;
        int after = 0;
        RtEarCorner *k = start;
        do {
            // after is counted only once a best ear exists, so a large ring is still searched in
            // full when none turns up.
            if (best && large && ++after > SEARCH_LIMIT) break;
            if (!convex(k)) {
                if (k->area2 < 1e-15) degenerate = k;
            } else if (fast) {
                bool valid = (k->flags & CORNER_VALID) || nonConvex == 0;
                if (!valid) {
                    valid = true;
                    // Only a corner that is not convex can poke into an ear, and j.prev holds the
                    // turn at j. The ear's own three points are left out.
                    for (RtEarCorner *j = k->next->next->next; j != k; j = j->next)
                        if (!convex(j->prev) && inside(k, j->segment)) {
                            valid = false;
                            break;
                        }
                }
                if (valid) {
                    k->flags |= CORNER_VALID;
                    // Fast mode takes the first ear that is not a sliver instead of comparing all
                    // of them.
                    if (k->quality > 1e-5) return {k, true};
                    if (!best || k->quality > best->quality) best = k;
                } else if (!best && (!fallback || k->quality > fallback->quality)) {
                    fallback = k;
                }
            } else if (k->flags & CORNER_VALID) {
                // Clipping only takes corners out of a ring, so an ear that passed stays valid
                // until evaluate clears the flag.
                if (!best || k->quality > best->quality) best = k;
            } else {
                bool rejected = false, byCoincident = false;
                RtEarCorner *tip = k->next;
                for (RtEarCorner *j = tip->next->next; j != k; j = j->next) {
                    const double f = std::hypot(j->segment->x - k->cx, j->segment->y - k->cy);
                    const bool off = std::fabs(f - k->radius) >= (std::fabs(f) + std::fabs(k->radius) + 1) * 1e-10;
                    // Points outside the circle do not matter, and those on it are skipped unless
                    // they repeat the tip. Without that, four points on one circle would reject
                    // each other's ears.
                    if (off && f > k->radius) continue;
                    bool coincident = false;
                    if (!off) {
                        if (!sameCorner(j->segment, tip->segment)) continue;
                        // The tip and the corner at the same point are given one common datum, so
                        // the triangles on both sides name the same one.
                        RtSegment *to = tip->alias ? tip->alias : tip->segment;
                        tip->alias = to;
                        j->alias = to;
                        coincident = true;
                    }
                    // When every corner is convex, each point in the circle is visible, so the
                    // test in blocks is not needed.
                    if (nonConvex > 0 && !blocks(k, j)) continue;
                    rejected = true;
                    byCoincident = coincident;
                    break;
                }
                if (!rejected) {
                    k->flags |= CORNER_VALID;
                    if (!best || k->quality > best->quality) best = k;
                } else if (!best && !byCoincident && (!fallback || k->quality > fallback->quality)) {
                    fallback = k;
                }
            }
            k = k->next;
        } while (k != start);
        // The order of preference keeps the clipping going: a valid ear, then a flat corner
        // dropped silently, then the best rejected ear. An empty choice means that no corner can
        // be taken.
        if (best) return {best, true};
        if (degenerate) return {degenerate, false};
        if (fallback) return {fallback, true};
        return {};
    }

    // Removes repeated corners around k; false when three corners remain.
    bool removeRepeated(RtEarCorner *&k) {
        // After a repeat of k itself was removed, the next pass looks behind k before looking
        // ahead again.
        bool backward = false;
        while (count > 3) {
            if (!backward) {
                RtEarCorner *s = k->next, *t = s->next;
                const bool ks = sameCorner(k->segment, s->segment);
                // Three cases take out s: it repeats k, it shares its point with t under another
                // datum, or the ring goes from k to s and straight back.
                if (ks || (samePoint(s->segment, t->segment) && s->segment->data != t->segment->data) ||
                    sameCorner(k->segment, t->segment)) {
                    remove(s);
                    backward = ks;
                    continue;
                }
            }
            backward = false;
            RtEarCorner *kp = k->prev, *kn = k->next;
            if (sameCorner(kp->segment, k->segment) ||
                (samePoint(k->segment, kn->segment) && k->segment->data != kn->segment->data) ||
                sameCorner(kp->segment, kn->segment)) {
                RtEarCorner *victim = k;
                // k steps back before its corner is released, so the caller always gets a corner
                // that is still in the ring.
                k = kp;
                remove(victim);
                continue;
            }
            break;
        }
        return count > 3;
    }

    void finish() {
        if (count == 3) {
            RtEarCorner *k = ring;
            // The last triangle's corner is the one at k.next.
            if (convex(k) && k->area2 > 0) emit(k);
        }
        RtEarCorner *k = ring;
        for (int i = 0; i < count; ++i) {
            // next is read before the release, since the corner's memory is gone afterwards.
            RtEarCorner *n = k->next;
            release(k);
            k = n;
        }
        ring = nullptr;
        count = 0;
    }

    void clip() {
        RtEarCorner *k = ring;
        while (count > 3) {
            // Checked anew for each ear: with a limit of 100, a ring of 101 corners is clipped in
            // fast mode, and from 100 down the circle test takes over.
            fast = geopsState() && geopsState()->fastEarLimit != 0 && (int)geopsState()->fastEarLimit < count;
            Choice c = choose(k);
            if (!c.corner) {
                incomplete = true;
                break;
            }
            k = c.corner;
            // The ear at k gives up its tip k.next. Starting the next search at k looks first at
            // the corners that have just changed.
            if (c.handOut) emit(k);
            remove(k->next);
            ring = k;
            if (!removeRepeated(k)) break;
            ring = k;
        }
        if (incomplete) {
            // Corners no ear could take are released without triangles.
            RtEarCorner *q = ring;
            for (int i = count; i > 0; --i) {
                RtEarCorner *n = q->next;
                release(q);
                q = n;
            }
            ring = nullptr;
            count = 0;
            return;
        }
        finish();
    }

    // Splits the ring at bridge corners, then clips what is left.
    RtStatus split(RtEarCorner *start, int bridges) {
        while (bridges > 1) {
            RtEarCorner *anchor = start;
            // The guard ends the search after one lap if no corner carries the flag.
            int guard = count;
            while (!(anchor->flags & CORNER_BRIDGE) && guard-- > 0) anchor = anchor->next;
            if (!(anchor->flags & CORNER_BRIDGE)) break;
            bool done = false;
            // Neighbours of anchor are left out, since a cut there would leave no area on one
            // side.
            for (RtEarCorner *p = anchor->next->next; p != anchor->prev && p != anchor; p = p->next) {
                if (!(p->flags & CORNER_BRIDGE) || !diagonal(anchor, p)) continue;
                RtEarCorner *before = anchor->prev, *after = p->next;
                // The part anchor ... p becomes its own ring.
                int partCount = 1, partBridges = 0;
                for (RtEarCorner *c = anchor; c != p; c = c->next) {
                    ++partCount;
                    if (c->flags & CORNER_BRIDGE) ++partBridges;
                }
                ++partBridges;
                // Both copies are obtained before a link changes, so running out of memory here
                // does not leave a half-cut ring.
                RtEarCorner *na = static_cast<RtEarCorner *>(RiFreeListAllocate(ws->corners));
                RtEarCorner *np = static_cast<RtEarCorner *>(RiFreeListAllocate(ws->corners));
                if (!na || !np) {
                    if (na) release(na);
                    if (np) release(np);
                    return 0x40000006u;
                }
                p->next = anchor;
                anchor->prev = p;
                *na = *anchor;
                *np = *p;
                Clipper part = *this;
                part.ring = anchor;
                part.count = partCount;
                // p now runs on to anchor, which changes the triangles of p.prev and p; anchor's
                // own stays the same.
                evaluate(p->prev);
                evaluate(p);
                part.recount();
                // The rest: before -> na -> np -> after.
                na->prev = before;
                na->next = np;
                np->prev = na;
                np->next = after;
                before->next = na;
                after->prev = np;
                na->flags |= CORNER_BRIDGE;
                np->flags |= CORNER_BRIDGE;
                na->alias = np->alias = nullptr;
                // Both ends of the cut belong to both rings. Cutting 5 corners from a ring of 10
                // leaves 10 - (5 - 2) = 7.
                count -= partCount - 2;
                ring = np;
                evaluate(na);
                evaluate(np);
                evaluate(before);
                recount();
                RtStatus st = part.split(anchor, partBridges);
                if (st) return st;
                if (part.incomplete) incomplete = true;
                bridges = countBridges();
                // The recursive call has released anchor and p, so the loop must carry on from a
                // corner of the remaining ring.
                start = np;
                done = true;
                break;
            }
            if (!done) {
                // A bridge with no partner in sight is demoted, which makes the loop end.
                anchor->flags &= ~CORNER_BRIDGE;
                --bridges;
                start = anchor->next;
            }
        }
        clip();
        return 0;
    }

    void recount() {
        nonConvex = 0;
        RtEarCorner *k = ring;
        for (int i = 0; i < count; ++i, k = k->next)
            if (!convex(k)) ++nonConvex;
    }
    int countBridges() const {
        int n = 0;
        RtEarCorner *k = ring;
        for (int i = 0; i < count; ++i, k = k->next)
            if (k->flags & CORNER_BRIDGE) ++n;
        return n;
    }
};

} // namespace

RtStatus geopsEarClip(RtSegment *first, RtInt32 strict, RtSegmentTriangleFunc triangle, EarTriangleFunc internal,
                      void *user, RtSegmentBridgeFunc bridge, RtBoolean *incomplete) {
    if (incomplete) *incomplete = 0;
    SegmentWorkspace *ws = workspace();
    if (!ws || !ws->corners) return RI_GEOPS_ERR_ARG;
    if (!first) return RI_GEOPS_ERR_ARG;
    // Kept in the workspace, where diagonal reads it. A callback that starts another clipping in
    // the same context would change it for the one still running.
    ws->strict = strict;
    Clipper c{ws, triangle, internal, user};
    RtEarCorner *prev = nullptr, *head = nullptr;
    RtSegment *s = first;
    do {
        auto *k = static_cast<RtEarCorner *>(RiFreeListAllocate(ws->corners));
        if (!k) {
            // The chain is not closed yet, so its last next is null and ends this walk.
            for (RtEarCorner *q = head; q;) {
                RtEarCorner *n = q->next;
                c.release(q);
                q = n;
            }
            return 0x40000006u;
        }
        *k = RtEarCorner{};
        k->segment = s;
        k->prev = prev;
        if (prev)
            prev->next = k;
        else
            head = k;
        prev = k;
        ++c.count;
        s = s->next;
    } while (s && s != first);
    // Closing the corners here makes a ring even of a segment list that ends in null.
    head->prev = prev;
    prev->next = head;
    c.ring = head;
    // Fewer than three corners give a message and no triangles, but still count as success.
    if (c.count < 3) {
        RiDiagnosticBegin(0x20000000u, 1285, MODULE);
        RiDiagnosticEnd();
        RtEarCorner *k = head;
        for (int i = c.count; i > 0; --i) {
            RtEarCorner *n = k->next;
            c.release(k);
            k = n;
        }
        return 0;
    }
    int bridges = 0;
    RtEarCorner *k = head;
    for (int i = 0; i < c.count; ++i, k = k->next) {
        // Rating comes after linking, because each corner reads the two that follow it.
        evaluate(k);
        k->alias = nullptr;
        if (bridge && bridge(k->segment->data)) {
            k->flags |= CORNER_BRIDGE;
            ++bridges;
        }
        if (k->convexity != 1) ++c.nonConvex;
    }
    RtStatus st = 0;
    // A lone bridge corner has no partner to cut to, so the ring is clipped whole.
    if (bridge && bridges > 1)
        st = c.split(head, bridges);
    else
        c.clip();
    if (incomplete) *incomplete = c.incomplete ? 1 : 0;
    return st;
}

// ---- Start, purge, terminate ----
RtStatus geopsSegmentsStart() {
    if (g_workspace) return RI_GEOPS_ERR_ARG;
    auto *w = static_cast<SegmentWorkspace *>(RiAllocate(sizeof(SegmentWorkspace)));
    if (!w) return 2;
    *w = SegmentWorkspace{};
    g_workspace = w;
    // A failure from here on is added to the status and the workspace stays in place, so
    // geopsSegmentsTerminate can still clean up.
    RtStatus st = RiContextRegister(MODULE, w, workspaceCopy, workspaceDestroy, nullptr);
    w->segments = RiFreeListCreate(FL_SEGMENTS, sizeof(RtSegment));
    w->loops = RiFreeListCreate(FL_LOOPS, sizeof(RtSegmentLoop));
    w->loopsShared = w->loops;
    if (!w->segments || !w->loops) st |= 0x40000006u;
    w->corners = RiFreeListCreate(FL_CORNERS, sizeof(RtEarCorner));
    if (!w->corners) st |= 0x40000006u;
    return st;
}

RtStatus geopsSegmentsPurge() {
    SegmentWorkspace *w = g_workspace;
    if (!w) return RI_GEOPS_ERR_ARG;
    RtStatus st = 0;
    // A missing list is reported, but the others are still purged.
    for (RtFreeList *l : {w->segments, w->loops, w->corners}) st |= l ? RiFreeListPurge(l) : RI_GEOPS_ERR_ARG;
    return st;
}

RtStatus geopsSegmentsTerminate() {
    SegmentWorkspace *w = g_workspace;
    if (!w) return RI_GEOPS_ERR_ARG;
    RtStatus st = 0;
    // loopsShared is the same list as loops and must not be destroyed a second time.
    for (RtFreeList *l : {w->segments, w->loops, w->corners})
        if (l) st |= RiFreeListDestroy(l);
    // The context entry goes before the memory, so RiContext can no longer hand out the freed
    // record.
    RiContextUnregister(MODULE);
    RiDeallocate(w);
    g_workspace = nullptr;
    return st;
}

// ---- Public segment functions ----
extern "C" {

// Reads two numbers from point. next may be null and linked later, but a ring must be complete
// before it is triangulated.
RtSegment *RiSegmentCreate(const RtDouble *point, void *data, RtSegment *next) {
    SegmentWorkspace *w = workspace();
    if (!w || !w->segments || !point) return nullptr;
    auto *s = static_cast<RtSegment *>(RiFreeListAllocate(w->segments));
    if (!s) return nullptr;
    s->x = point[0];
    s->y = point[1];
    s->data = data;
    s->next = next;
    return s;
}

// Frees this one segment only; neighbours that still point to it are for the caller to relink.
RtStatus RiSegmentDestroy(RtSegment *segment, RtSegmentDataDestructor destructor) {
    SegmentWorkspace *w = workspace();
    if (!segment) return RI_GEOPS_ERR_ARG;
    if (!w || !w->segments) return RI_NOT_STARTED;
    if (destructor && segment->data) destructor(segment->data);
    return RiFreeListDeallocate(w->segments, segment);
}

RtSegmentLoop *RiSegmentLoopCreate(RtNat32 flags, RtSegment *first, RtSegment *last, RtSegmentLoop *next) {
    SegmentWorkspace *w = workspace();
    if (!w || !w->loops) return nullptr;
    auto *l = static_cast<RtSegmentLoop *>(RiFreeListAllocate(w->loops));
    if (!l) return nullptr;
    l->flags = flags;
    // Unless the flags say to keep them, the segments are freed together with the loop.
    l->first = first;
    l->last = last;
    l->next = next;
    return l;
}

RtStatus RiSegmentLoopDestroy(RtSegmentLoop *loop, RtSegmentDataDestructor destructor) {
    SegmentWorkspace *w = workspace();
    if (!loop) return RI_GEOPS_ERR_ARG;
    if (!w || !w->loops || !w->segments) return RI_NOT_STARTED;
    RtStatus st = 0;
    if (!(loop->flags & RI_SEGMENT_LOOP_KEEP_SEGMENTS) && loop->first) {
        // Without a last segment the walk ends where the ring returns to its start.
        RtSegment *stop = loop->last ? loop->last->next : loop->first;
        RtSegment *s = loop->first;
        while (s) {
            // Read before the segment is freed. In a ring a, b, c with last = c, stop is a, so the
            // walk ends once c is gone.
            RtSegment *n = s->next;
            // Unlike in RiSegmentDestroy, the destructor is also called for a null datum and has
            // to accept one.
            if (destructor) destructor(s->data);
            st |= RiFreeListDeallocate(w->segments, s);
            if (!n || n == stop) break;
            s = n;
        }
    }
    st |= RiFreeListDeallocate(w->loops, loop);
    return st;
}

RtStatus RiSegmentLoopTriangulate(RtSegmentLoop *loop, RtSegmentTriangleFunc triangle, RtSegmentBridgeFunc bridge) {
    if (!loop || !loop->first) return RI_GEOPS_ERR_ARG;
    // Walks from first and does not look at last. No incomplete flag is passed, so a ring that
    // could be cut only in part still answers 0.
    return geopsEarClip(loop->first, 1, triangle, nullptr, nullptr, bridge, nullptr);
}

} // extern "C"
