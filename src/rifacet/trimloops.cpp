// trimloops.cpp - trimming loops in the parameter domain (see trimloops.h).
//
// A region is always on the left of its loops once codes are assigned: an
// outer loop (0xB) runs counter-clockwise and a hole (0x11) clockwise, and
// which of them a loop is follows from the parity of its nesting depth.
#include "rifacet/trimloops.h"

#include "rifacet/segments.h"
#include "rifacet/trimresolve.h"

#include <cmath>
#include <vector>

namespace {

constexpr RtDouble TWO_PI = 6.283185307179586;
constexpr RtDouble ANGLE_TOL = 2.5e-7;
constexpr RtDouble PI = 3.141592653589793;

bool eq(RtDouble x, RtDouble y) { return std::fabs(x - y) < 1e-10 * (std::fabs(x) + std::fabs(y) + 1.0); }

bool samePoint(const RtSegment *a, const RtSegment *b) { return eq(a->x, b->x) && eq(a->y, b->y); }

bool isClosed(const RtSegmentLoop *l) { return (l->flags & RI_TRIM_LOOP_CLOSED) != 0; }

// A discarded loop: bit 0x2 without the outer code (0xB holds 0x2 itself).
bool isDiscarded(const RtSegmentLoop *l) {
    return (l->flags & RI_TRIM_LOOP_DISCARDED) && !(l->flags & RI_TRIM_LOOP_CCW);
}

void discard(RtSegmentLoop *l) { l->flags = (l->flags & ~(RI_TRIM_LOOP_CCW | RI_TRIM_LOOP_CW)) | RI_TRIM_LOOP_DISCARDED; }

// Replaces the orientation code, keeping the loop's other bits.
void setCode(RtSegmentLoop *l, RtNat32 code) {
    l->flags = (l->flags & ~(RI_TRIM_LOOP_CCW | RI_TRIM_LOOP_CW | RI_TRIM_LOOP_UNDECIDED | RI_TRIM_LOOP_DISCARDED)) |
               code;
}

// The last segment of a closed ring (the one whose next is the first).
RtSegment *ringLast(RtSegment *first) {
    RtSegment *s = first;
    while (s && s->next && s->next != first) s = s->next;
    return s;
}

RtDouble cross(RtDouble ax, RtDouble ay, RtDouble bx, RtDouble by) { return ax * by - ay * bx; }

RtDouble angleAt(const RtSegment *a, const RtSegment *b, const RtSegment *c) {
    return RiFacetSegmentAngle(a, b, c);
}

RtDouble turnValue(RtDouble angle) { return angle > 0 ? TWO_PI - angle : -angle; }

bool isSpike(RtDouble angle) {
    const RtDouble m = std::fabs(angle);
    return m < ANGLE_TOL || std::fabs(m - TWO_PI) < ANGLE_TOL * (m + TWO_PI + 1.0);
}

// Makes a segment lying between a and b at parameter t with its datum from
// the point creator; u, v snapped onto the side the cut was made at.
RtSegment *cutSegment(RtSegment *a, RtSegment *b, RtDouble t, RtFacetLoopPointFunc point, RtInt32 snap,
                      const RtFacetTrimRect *box) {
    RtDouble p[2] = {a->x + t * (b->x - a->x), a->y + t * (b->y - a->y)};
    if (box) {
        const RtDouble sides[2][2] = {{box->umin, box->umax}, {box->vmin, box->vmax}};
        for (int k = 0; k < 2; k++)
            for (RtDouble side : sides[k])
                if (eq(p[k], side)) p[k] = side;
    }
    RtSegment *s = RiFacetSegmentCreate(p, nullptr, b);
    if (!s) {
        facetMemoryExhausted();
        return nullptr;
    }
    s->data = point ? point(a, b, t, snap) : nullptr;
    a->next = s;
    return s;
}

RtSegmentLoop *newLoop(RtNat32 flags, RtSegment *first, RtSegment *last) {
    RtSegmentLoop *l = RiFacetSegmentLoopCreateWithLast(flags, first, last, nullptr);
    if (!l) facetMemoryExhausted();
    return l;
}

void appendLoop(RtSegmentLoop **list, RtSegmentLoop *l) {
    RtSegmentLoop **p = list;
    while (*p) p = &(*p)->next;
    *p = l;
}

// Deep copy of a loop's segments (data shared); null when a record fails.
RtSegmentLoop *deepCopy(RtSegmentLoop *l) {
    std::vector<RtSegment *> segs;
    trimLoopSegments(l, segs);
    RtSegment *first = nullptr, *last = nullptr;
    for (RtSegment *s : segs) {
        RtDouble p[2] = {s->x, s->y};
        RtSegment *c = RiFacetSegmentCreate(p, s->data, nullptr);
        if (!c) {
            facetMemoryExhausted();
            for (RtSegment *d = first; d;) {
                RtSegment *n = d->next;
                RiFacetSegmentDestroy(&d, nullptr);
                d = n;
            }
            return nullptr;
        }
        if (last)
            last->next = c;
        else
            first = c;
        last = c;
    }
    if (last && (isClosed(l) || (l->flags & RI_TRIM_LOOP_POINT))) last->next = first;
    RtSegmentLoop *copy = newLoop(l->flags & ~RI_TRIM_LOOP_SHARED, first, last);
    if (!copy) {
        for (RtSegment *d = first; d;) {
            RtSegment *n = d == last ? nullptr : d->next;
            RiFacetSegmentDestroy(&d, nullptr);
            d = n;
        }
    }
    return copy;
}

RtSegmentLoop *shallowCopy(RtSegmentLoop *l) {
    RtSegment *last = l->last;
    if (isClosed(l) || (l->flags & RI_TRIM_LOOP_POINT)) last = ringLast(l->first);
    return newLoop(l->flags | RI_TRIM_LOOP_SHARED, l->first, last);
}

void destroyLoop(RtSegmentLoop *l) {
    if (!l) return;
    if (!(l->flags & RI_TRIM_LOOP_SHARED) && l->first) {
        // An open chain ends at its last segment, a ring at its first again.
        RtSegment *stop = (isClosed(l) || (l->flags & RI_TRIM_LOOP_POINT)) ? l->first : (l->last ? l->last->next : nullptr);
        RtSegment *s = l->first;
        do {
            RtSegment *n = s->next;
            RiFacetSegmentDestroy(&s, nullptr);
            s = n;
        } while (s && s != stop);
    }
    l->flags |= RI_TRIM_LOOP_SHARED;
    l->first = l->last = nullptr;
    RiFacetSegmentLoopDestroy(l, nullptr);
}

void destroyList(RtSegmentLoop **list) {
    for (RtSegmentLoop *l = *list; l;) {
        RtSegmentLoop *n = l->next;
        l->next = nullptr;
        destroyLoop(l);
        l = n;
    }
    *list = nullptr;
}




} // namespace

extern "C" {

RtInt32 RiFacetParamEqual(RtDouble x, RtDouble y) { return eq(x, y) ? 1 : 0; }

// Crossing parity of the ray towards -u; classify selects the answer form.
static RtInt32 classify(RtDouble u, RtDouble v, RtSegmentLoop *loop, bool withBoundary) {
    std::vector<RtSegment *> segs;
    trimLoopSegments(loop, segs);
    const size_t n = segs.size();
    if (n == 0) return RI_TRIM_OUTSIDE;
    int count = 0;
    for (size_t i = 0; i < n; i++) {
        const RtSegment *a = segs[i], *b = segs[(i + 1) % n];
        const bool aBelow = a->y <= v, bBelow = b->y <= v;
        if (aBelow != bBelow) {
            const RtDouble x = a->x - (a->x - b->x) * (a->y - v) / (a->y - b->y);
            if (eq(x, u)) return RI_TRIM_ON;
            if (x < u) count++;
        } else if (withBoundary) {
            const RtDouble lo = std::fmin(a->x, b->x), hi = std::fmax(a->x, b->x);
            if ((a->y == v || b->y == v) && u >= lo && u <= hi) return RI_TRIM_ON;
        }
    }
    return (count & 1) ? RI_TRIM_INSIDE : RI_TRIM_OUTSIDE;
}

RtInt32 RiFacetPointInLoop(RtDouble u, RtDouble v, RtSegmentLoop *loop) {
    if (!loop) return 0;
    // On the loop, also along a horizontal edge, is not inside.
    return classify(u, v, loop, true) == RI_TRIM_INSIDE ? 1 : 0;
}

RtInt32 RiFacetPointClassifyLoop(RtDouble u, RtDouble v, RtSegmentLoop *loop) {
    if (!loop) return RI_TRIM_OUTSIDE;
    return classify(u, v, loop, true);
}

RtInt32 RiFacetLoopNestingDepth(RtSegmentLoop *loop, RtSegmentLoop *list) {
    if (!loop || !loop->first) return -1;
    std::vector<RtSegment *> segs;
    trimLoopSegments(loop, segs);
    RtInt32 depth = 0;
    for (RtSegmentLoop *other = list; other; other = other->next) {
        if (other == loop || !other->first) continue;
        if (other->flags & RI_TRIM_LOOP_POINT) continue;
        if (isDiscarded(other)) continue;
        RtInt32 c = RI_TRIM_ON;
        for (RtSegment *s : segs) {
            c = RiFacetPointClassifyLoop(s->x, s->y, other);
            if (c != RI_TRIM_ON) break;
        }
        if (c == RI_TRIM_ON) return -1;
        if (c == RI_TRIM_INSIDE) depth++;
    }
    return depth;
}

RtInt32 RiFacetSegmentClipRect(RtDouble u0, RtDouble v0, RtDouble u1, RtDouble v1, const RtFacetTrimRect *rect,
                               RtInt32 boundary, RtDouble *tIn, RtDouble *tOut, RtInt32 *touch) {
    if (!rect) return 0;
    const bool touchAllowed = touch && *touch;
    if (touch) *touch = 0;
    const RtDouble p0[2] = {u0, v0}, p1[2] = {u1, v1};
    const RtDouble lo[2] = {rect->umin, rect->vmin}, hi[2] = {rect->umax, rect->vmax};
    // Wholly beyond a side.
    for (int k = 0; k < 2; k++) {
        const RtDouble a = std::fmin(p0[k], p1[k]), b = std::fmax(p0[k], p1[k]);
        if (b < lo[k] && !eq(b, lo[k])) return 0;
        if (a > hi[k] && !eq(a, hi[k])) return 0;
    }
    RtDouble t0 = 0.0, t1 = 1.0;
    bool onSide = false;
    for (int k = 0; k < 2; k++) {
        const RtDouble d = p1[k] - p0[k];
        if (std::fabs(d) > 1e-10) {
            RtDouble ta = (lo[k] - p0[k]) / d, tb = (hi[k] - p0[k]) / d;
            if (d < 0) std::swap(ta, tb);
            ta = std::fmin(std::fmax(ta, 0.0), 1.0);
            tb = std::fmin(std::fmax(tb, 0.0), 1.0);
            t0 = std::fmax(t0, ta);
            t1 = std::fmin(t1, tb);
        } else {
            // Parallel to the sides of this coordinate: within them, or on one.
            const RtDouble c = p0[k];
            if (eq(c, lo[k]) || eq(c, hi[k]))
                onSide = true;
            else if (c < lo[k] || c > hi[k])
                return 0;
        }
    }
    const bool coincide = std::fabs(t1 - t0) <= 1e-12;
    if (onSide && !boundary) {
        // Lying along a side: it only touches the rectangle.
        if (t0 > t1 && !coincide) return 0;
        if (!touchAllowed) return 0;
        if (touch) *touch = 1;
        if (tIn) *tIn = t0;
        if (tOut) *tOut = t1;
        return 1;
    }
    if (t0 >= t1 || coincide) {
        if (!(coincide && touchAllowed)) return 0;
        if (touch) *touch = 1;
        t1 = t0;
    }
    if (tIn) *tIn = t0;
    if (tOut) *tOut = t1;
    return 1;
}

RtInt32 RiFacetPointClassifyRect(RtDouble u, RtDouble v, const RtFacetTrimRect *rect, RtNat32 *sides,
                                 RtNat32 *corners) {
    RtNat32 s = 0;
    if (eq(v, rect->vmin)) s |= 1u;
    if (eq(u, rect->umax)) s |= 2u;
    if (eq(v, rect->vmax)) s |= 4u;
    if (eq(u, rect->umin)) s |= 8u;
    const bool inU = (u >= rect->umin && u <= rect->umax) || (s & 0xAu);
    const bool inV = (v >= rect->vmin && v <= rect->vmax) || (s & 0x5u);
    RtNat32 c = 0;
    if ((s & 9u) == 9u) c |= 1u;
    if ((s & 3u) == 3u) c |= 2u;
    if ((s & 6u) == 6u) c |= 4u;
    if ((s & 12u) == 12u) c |= 8u;
    if (sides) *sides = s;
    if (corners) *corners = c;
    if (!inU || !inV) return -1;
    return static_cast<RtInt32>(s);
}

RtInt32 RiFacetLoopClean(RtSegmentLoop *loop, RtFacetTrimKeepFunc keep, void *keepData,
                         RtSegmentDataDestructor release, RtInt32 *turns, RtDouble *angleSum) {
    if (turns) *turns = 0;
    if (angleSum) *angleSum = 0.0;
    if (!loop || !loop->first || (loop->flags & RI_TRIM_LOOP_POINT)) return 0;
    const bool closed = isClosed(loop);
    std::vector<RtSegment *> segs;
    trimLoopSegments(loop, segs);
    const bool shared = (loop->flags & RI_TRIM_LOOP_SHARED) != 0;
    auto drop = [&](RtSegment *s) {
        if (!shared) RiFacetSegmentDestroy(&s, release);
    };
    bool changed = false;
    // Exact and near duplicates first.
    std::vector<RtSegment *> pts;
    for (RtSegment *s : segs) {
        if (!pts.empty() && samePoint(pts.back(), s)) {
            drop(s);
            changed = true;
            continue;
        }
        pts.push_back(s);
    }
    if (closed && pts.size() > 1 && samePoint(pts.back(), pts.front())) {
        drop(pts.back());
        pts.pop_back();
        changed = true;
    }
    // Spikes (no predicate) or collinear points (predicate), repeated until
    // nothing more goes.
    bool again = true;
    while (again && pts.size() >= 3) {
        again = false;
        const size_t n = pts.size();
        for (size_t i = 0; i < n; i++) {
            if (!closed && (i == 0 || i + 1 == n)) continue;
            RtSegment *a = pts[(i + n - 1) % n], *b = pts[i], *c = pts[(i + 1) % n];
            bool remove;
            if (!keep) {
                remove = isSpike(angleAt(a, b, c));
            } else {
                const RtDouble dx = c->x - a->x, dy = c->y - a->y, len2 = dx * dx + dy * dy;
                const RtDouble t = len2 > 0 ? ((b->x - a->x) * dx + (b->y - a->y) * dy) / len2 : 0.0;
                const RtDouble px = a->x + t * dx, py = a->y + t * dy;
                remove = len2 > 0 && t > 0 && t < 1 && eq(px, b->x) && eq(py, b->y) && !keep(b, keepData);
                if (!remove) remove = isSpike(angleAt(a, b, c));
            }
            if (remove) {
                drop(b);
                pts.erase(pts.begin() + static_cast<long>(i));
                // a and the next point may now coincide.
                const size_t m = pts.size();
                if (m >= 2) {
                    size_t ia = (i + m - 1) % m, ic = i % m;
                    if ((closed || i < m) && ia != ic && samePoint(pts[ia], pts[ic])) {
                        drop(pts[ic]);
                        pts.erase(pts.begin() + static_cast<long>(ic));
                    }
                }
                changed = true;
                again = true;
                break;
            }
        }
    }
    // Relink.
    if (!pts.empty()) {
        for (size_t i = 0; i + 1 < pts.size(); i++) pts[i]->next = pts[i + 1];
        if (closed) {
            pts.back()->next = pts.front();
        } else if (!shared) {
            pts.back()->next = nullptr;
        } else {
            pts.back()->next = loop->last ? loop->last->next : nullptr;
        }
        loop->first = pts.front();
        loop->last = pts.back();
    } else {
        loop->first = loop->last = nullptr;
    }
    const size_t n = pts.size();
    if ((closed && n < 3) || n == 0) {
        loop->flags = (loop->flags & (RI_TRIM_KEEP_BITS | 0x800u)) | RI_TRIM_LOOP_DEGENERATE | RI_TRIM_LOOP_REPAIRED;
        return 1;
    }
    if (closed) {
        RtDouble sum = 0.0;
        RtInt32 count = 0;
        for (size_t i = 0; i < n; i++) {
            RtDouble a = angleAt(pts[(i + n - 1) % n], pts[i], pts[(i + 1) % n]);
            sum += turnValue(a);
            count++;
        }
        if (turns) *turns = count;
        if (angleSum) *angleSum = sum;
    }
    if (changed) loop->flags |= RI_TRIM_LOOP_REPAIRED;
    return changed ? 1 : 0;
}

// The orientation from the turn sum of a ring of points: 0xB, 0x11, or 0
// for a degenerate ring.
static RtNat32 orientationOf(const std::vector<RtSegment *> &pts) {
    const size_t n = pts.size();
    if (n < 3) return 0;
    RtDouble sum = 0.0, area = 0.0;
    for (size_t i = 0; i < n; i++) {
        RtDouble a = angleAt(pts[(i + n - 1) % n], pts[i], pts[(i + 1) % n]);
        if (isSpike(a)) return 0;
        sum += turnValue(a);
        area += cross(pts[i]->x, pts[i]->y, pts[(i + 1) % n]->x, pts[(i + 1) % n]->y);
    }
    if (area == 0.0) return 0;
    const RtDouble np = static_cast<RtDouble>(n) * PI;
    if (sum >= np && std::fabs(sum - np) > ANGLE_TOL * (std::fabs(sum) + np + 1.0)) return RI_TRIM_CODE_HOLE;
    return RI_TRIM_CODE_OUTER;
}

void RiFacetLoopOrient(RtSegmentLoop *loop) {
    if (!loop || !isClosed(loop) || (loop->flags & RI_TRIM_LOOP_POINT)) return;
    std::vector<RtSegment *> segs;
    trimLoopSegments(loop, segs);
    RtNat32 code = orientationOf(segs);
    if (!code) {
        // Clean a copy of the ring (points only) and try again.
        std::vector<RtSegment *> pts;
        for (RtSegment *s : segs)
            if (pts.empty() || !samePoint(pts.back(), s)) pts.push_back(s);
        if (pts.size() > 1 && samePoint(pts.back(), pts.front())) pts.pop_back();
        bool again = true;
        while (again && pts.size() >= 3) {
            again = false;
            for (size_t i = 0, n = pts.size(); i < n; i++) {
                if (isSpike(angleAt(pts[(i + n - 1) % n], pts[i], pts[(i + 1) % n]))) {
                    pts.erase(pts.begin() + static_cast<long>(i));
                    again = true;
                    break;
                }
            }
        }
        code = orientationOf(pts);
    }
    if (!code) {
        loop->flags |= RI_TRIM_LOOP_DEGENERATE;
        return;
    }
    setCode(loop, code);
}

// 1 when each corner of the box lies inside or on one of the closed loops:
// loops read as holes would then leave nothing of the box.
static bool loopsCoverBox(RtSegmentLoop *list, const RtFacetTrimRect *box) {
    const RtDouble corners[4][2] = {
        {box->umin, box->vmin}, {box->umax, box->vmin}, {box->umax, box->vmax}, {box->umin, box->vmax}};
    for (const auto &c : corners) {
        bool covered = false;
        for (RtSegmentLoop *l = list; l && !covered; l = l->next) {
            if (!isClosed(l) || (l->flags & (RI_TRIM_LOOP_POINT | RI_TRIM_LOOP_DEGENERATE)) || isDiscarded(l))
                continue;
            covered = RiFacetPointClassifyLoop(c[0], c[1], l) != RI_TRIM_OUTSIDE;
        }
        if (!covered) return false;
    }
    return true;
}

// Outer/hole codes by nesting parity. With a box, loops whose outermost
// loop runs clockwise are read as holes of the box only while the box
// reaches beyond them: a clockwise outermost loop that takes in the box's
// corners (a face bounded by its parameter rectangle, given the other way
// round) is the outer boundary of the face, or the face would vanish.
static RtInt32 assignOrientation(RtSegmentLoop *list, RtInt32 *reversed, const RtFacetTrimRect *box) {
    RtInt32 domainCount = 0;
    RtSegmentLoop *ref = nullptr, *first = nullptr;
    RtNat32 refCode = 0, firstCode = 0;
    for (RtSegmentLoop *l = list; l; l = l->next) {
        if (l->flags & RI_TRIM_LOOP_DOMAIN) domainCount++;
        if (ref || isDiscarded(l)) continue;
        RtNat32 code = 0;
        if ((l->flags & RI_TRIM_LOOP_UNDECIDED) && !(l->flags & RI_TRIM_LOOP_POINT)) {
            RiFacetLoopOrient(l);
            if (l->flags & RI_TRIM_LOOP_DEGENERATE) continue;
            code = l->flags & RI_TRIM_LOOP_CW ? RI_TRIM_CODE_HOLE : RI_TRIM_CODE_OUTER;
            l->flags |= RI_TRIM_LOOP_UNDECIDED; // still gets its code from its depth below
        } else if (l->flags & (RI_TRIM_LOOP_CCW | RI_TRIM_LOOP_DOMAIN)) {
            code = RI_TRIM_CODE_OUTER;
        } else if (l->flags & RI_TRIM_LOOP_CW) {
            code = RI_TRIM_CODE_HOLE;
        } else {
            continue;
        }
        if (!first) {
            first = l;
            firstCode = code;
        }
        // An outermost loop decides how the loops read: when they are not
        // all given consistently, the answer then does not hang on their order.
        if (RiFacetLoopNestingDepth(l, list) == 0) {
            ref = l;
            refCode = code;
        }
    }
    if (!ref) {
        ref = first;
        refCode = firstCode;
    }
    if (!ref) {
        if (reversed) *reversed = 1;
        return 0;
    }
    const RtInt32 d = RiFacetLoopNestingDepth(ref, list);
    RtInt32 rev = refCode != ((d & 1) ? RI_TRIM_CODE_HOLE : RI_TRIM_CODE_OUTER) ? 1 : 0;
    if (rev && box && domainCount == 0 && loopsCoverBox(list, box)) rev = 0;
    if (reversed) *reversed = rev;
    for (RtSegmentLoop *l = list; l; l = l->next) {
        if (isDiscarded(l) && !(l->flags & RI_TRIM_LOOP_DEGENERATE)) continue;
        if (l->flags & RI_TRIM_LOOP_POINT) {
            const RtInt32 depth = RiFacetLoopNestingDepth(l, list);
            if (depth < 0 || (depth & 1) == rev) discard(l);
            continue;
        }
        if (!(l->flags & (RI_TRIM_LOOP_UNDECIDED | RI_TRIM_LOOP_DEGENERATE))) continue;
        if (l->flags & RI_TRIM_LOOP_DEGENERATE) {
            // A degenerate loop bounds nothing: it takes part nowhere.
            discard(l);
            continue;
        }
        const RtInt32 depth = RiFacetLoopNestingDepth(l, list);
        if (depth < 0) {
            discard(l);
            continue;
        }
        const bool odd = ((depth & 1) != 0) != (rev != 0);
        setCode(l, odd ? RI_TRIM_CODE_HOLE : RI_TRIM_CODE_OUTER);
    }
    if ((domainCount & 1) && rev) {
        for (RtSegmentLoop *l = list; l; l = l->next) {
            if (isDiscarded(l)) continue;
            if ((l->flags & (RI_TRIM_LOOP_CCW | RI_TRIM_LOOP_DOMAIN)) && !(l->flags & RI_TRIM_LOOP_DOMAIN))
                setCode(l, RI_TRIM_CODE_HOLE);
            else if (l->flags & RI_TRIM_LOOP_CW)
                setCode(l, RI_TRIM_CODE_OUTER);
        }
    }
    return 1;
}

RtInt32 RiFacetLoopsAssignOrientation(RtSegmentLoop *list, RtInt32 *reversed) {
    return assignOrientation(list, reversed, nullptr);
}

} // extern "C"

namespace {

// One stretch of a loop edge inside the box: from segment s to segment e
// (both on the chain after the cuts).
struct Stretch {
    RtSegment *s, *e;
    bool inside; // on the region side when it lies along a side
};

// 1 when direction d from the point lies on the left of the polyline a-p-b.
bool leftOfCorner(const RtSegment *a, const RtSegment *p, const RtSegment *b, RtDouble dx, RtDouble dy) {
    const RtDouble c1 = cross(p->x - a->x, p->y - a->y, dx, dy);
    const RtDouble c2 = cross(b->x - p->x, b->y - p->y, dx, dy);
    const RtDouble turn = cross(p->x - a->x, p->y - a->y, b->x - p->x, b->y - p->y);
    return turn > 0 ? (c1 > 0 && c2 > 0) : (c1 > 0 || c2 > 0);
}

} // namespace

extern "C" {

RtInt32 RiFacetLoopClipToBox(const RtFacetTrimRect *box, RtSegmentLoop *loop, RtFacetLoopPointFunc point,
                             RtSegmentLoop **pieces, RtInt32 keepTouching, RtInt32 snap) {
    if (!box || !loop || !pieces || !loop->first || isDiscarded(loop)) return 0;
    const RtNat32 pieceBits = (loop->flags & (RI_TRIM_LOOP_CCW | RI_TRIM_LOOP_CW | RI_TRIM_LOOP_DISCARDED |
                                              RI_TRIM_LOOP_REPAIRED | RI_TRIM_LOOP_DOMAIN)) |
                              RI_TRIM_LOOP_SHARED;
    if (loop->flags & RI_TRIM_LOOP_POINT) {
        RtSegment *p = loop->first;
        if (RiFacetPointClassifyRect(p->x, p->y, box, nullptr, nullptr) < 0) return 0;
        RtSegmentLoop *l = newLoop(pieceBits | RI_TRIM_LOOP_POINT, p, p);
        if (!l) return 0;
        appendLoop(pieces, l);
        return 1;
    }
    const bool closed = isClosed(loop);
    const bool doSnap = snap && !(loop->flags & RI_TRIM_LOOP_DOMAIN);
    const RtDouble cu = 0.5 * (box->umin + box->umax), cv = 0.5 * (box->vmin + box->vmax);
    std::vector<RtSegment *> segs;
    trimLoopSegments(loop, segs);
    const size_t n = segs.size();
    const size_t edges = closed ? n : (n ? n - 1 : 0);
    std::vector<Stretch> stretches;
    std::vector<RtSegment *> touches;
    std::vector<RtSegment *> touchPrev, touchNext;
    bool failed = false;
    for (size_t i = 0; i < edges && !failed; i++) {
        RtSegment *a = segs[i], *b = segs[(i + 1) % n];
        RtDouble t0 = 0, t1 = 0;
        RtInt32 touch = 1;
        if (!RiFacetSegmentClipRect(a->x, a->y, b->x, b->y, box, 1, &t0, &t1, &touch)) continue;
        // Points of the stretch: the ends themselves where the cut coincides with them.
        auto at = [&](RtDouble t) -> RtSegment * {
            const RtDouble u = a->x + t * (b->x - a->x), v = a->y + t * (b->y - a->y);
            if (eq(u, a->x) && eq(v, a->y)) return a;
            if (eq(u, b->x) && eq(v, b->y)) return b;
            return nullptr;
        };
        RtSegment *s = at(t0);
        RtSegment *e = touch ? s : at(t1);
        RtSegment *after = a; // the segment after which the next cut goes
        if (!s) {
            s = cutSegment(a, b, t0, point, doSnap, box);
            if (!s) {
                failed = true;
                break;
            }
            after = s;
        }
        if (touch) {
            e = s;
        } else if (!e) {
            // Cut between the entry point and b.
            RtSegment *from = after == a ? a : after;
            const RtDouble tl = (t1 - t0) / (1.0 - t0);
            RtSegment *base = from;
            e = cutSegment(base, b, from == a ? t1 : tl, nullptr, doSnap, box);
            if (!e) {
                failed = true;
                break;
            }
            e->data = point ? point(a, b, t1, doSnap) : nullptr;
        }
        if (touch || s == e) {
            touches.push_back(s);
            RtSegment *prev = a, *next = b;
            if (s == a) {
                prev = (closed || i > 0) ? segs[(i + n - 1) % n] : nullptr;
            } else if (s == b) {
                next = (closed || i + 2 < n) ? segs[(i + 2) % n] : nullptr;
            }
            touchPrev.push_back(prev);
            touchNext.push_back(next);
            continue;
        }
        // A stretch lying along a side belongs to the region only when the box is on its left.
        RtNat32 ss = 0, se = 0;
        RiFacetPointClassifyRect(s->x, s->y, box, &ss, nullptr);
        RiFacetPointClassifyRect(e->x, e->y, box, &se, nullptr);
        bool inside = true;
        if (ss & se) inside = cross(e->x - s->x, e->y - s->y, cu - s->x, cv - s->y) > 0;
        stretches.push_back(Stretch{s, e, inside});
    }
    if (failed) return 0;
    // Runs of connected inside stretches become pieces.
    const size_t m = stretches.size();
    bool appended = false;
    std::vector<bool> startsRun(m, false);
    size_t insideCount = 0;
    for (size_t k = 0; k < m; k++) {
        if (!stretches[k].inside) continue;
        insideCount++;
        const size_t pk = (k + m - 1) % m;
        const bool joined =
            (k > 0 || closed) && m > 1 && stretches[pk].inside && stretches[pk].e == stretches[k].s;
        startsRun[k] = !joined;
    }
    // A closed loop inside the box whole: no run starts anywhere.
    if (closed && insideCount == m && m > 0 && m == edges) {
        bool anyStart = false;
        for (size_t k = 0; k < m; k++) anyStart = anyStart || startsRun[k];
        if (!anyStart) {
            RtSegmentLoop *l = newLoop((loop->flags & ~RI_TRIM_LOOP_UNDECIDED) | RI_TRIM_LOOP_SHARED, loop->first,
                                       ringLast(loop->first));
            if (!l) return 0;
            appendLoop(pieces, l);
            return 1;
        }
    }
    std::vector<RtSegment *> runEnds;
    for (size_t k = 0; k < m; k++) {
        if (!stretches[k].inside || !startsRun[k]) continue;
        size_t j = k;
        while (true) {
            const size_t nj = (j + 1) % m;
            if (nj == k || !stretches[nj].inside || startsRun[nj] || stretches[nj].s != stretches[j].e) break;
            if (!closed && nj == 0) break;
            j = nj;
        }
        RtSegmentLoop *l = newLoop(pieceBits | RI_TRIM_LOOP_OPEN, stretches[k].s, stretches[j].e);
        if (!l) return 0;
        appendLoop(pieces, l);
        runEnds.push_back(stretches[k].s);
        runEnds.push_back(stretches[j].e);
        appended = true;
    }
    if (keepTouching) {
        // A point where the loop only touches the box is kept when the box lies on the region side there.
        std::vector<RtSegment *> kept;
        for (size_t k = 0; k < touches.size(); k++) {
            RtSegment *p = touches[k];
            bool known = false;
            for (RtSegment *r : runEnds) known = known || r == p;
            for (RtSegment *r : kept) known = known || r == p;
            for (const Stretch &st : stretches) known = known || st.s == p || st.e == p;
            if (known) continue;
            RtSegment *a = touchPrev[k], *b = touchNext[k];
            bool region;
            const RtDouble dx = cu - p->x, dy = cv - p->y;
            if (a && b && a != p && b != p)
                region = leftOfCorner(a, p, b, dx, dy);
            else if (b && b != p)
                region = cross(b->x - p->x, b->y - p->y, dx, dy) > 0;
            else if (a && a != p)
                region = cross(p->x - a->x, p->y - a->y, dx, dy) > 0;
            else
                region = false;
            if (!region) continue;
            RtSegmentLoop *l = newLoop(pieceBits | RI_TRIM_LOOP_POINT, p, p);
            if (!l) return 0;
            appendLoop(pieces, l);
            kept.push_back(p);
            appended = true;
        }
    }
    return appended ? 1 : 0;
}

} // extern "C"

namespace {

// Position of a point along the domain boundary, counter-clockwise from
// (umin, vmin): side k covers [k, k + 1); -1 when it is not on the boundary.
RtDouble perimeterPosition(const RtFacetTrimRect &r, RtDouble u, RtDouble v) {
    const RtDouble w = r.umax - r.umin, h = r.vmax - r.vmin;
    if (w <= 0 || h <= 0) return -1;
    if (eq(v, r.vmin) && !eq(u, r.umax)) return (u - r.umin) / w;
    if (eq(u, r.umax) && !eq(v, r.vmax)) return 1 + (v - r.vmin) / h;
    if (eq(v, r.vmax) && !eq(u, r.umin)) return 2 + (r.umax - u) / w;
    if (eq(u, r.umin)) return 3 + (r.vmax - v) / h;
    return -1;
}

// A closed copy of open loops joined along the domain boundary: the points
// of each, then the boundary counter-clockwise from its last point to the
// first point of the next (round to the first loop's), so that the region on
// the loops' left is enclosed. One loop alone is closed round to its own
// first point. Null when a record fails.
RtSegmentLoop *joinedCopy(const std::vector<RtSegmentLoop *> &chain, const RtFacetTrimRect &r) {
    const RtDouble corners[4][2] = {{r.umax, r.vmin}, {r.umax, r.vmax}, {r.umin, r.vmax}, {r.umin, r.vmin}};
    RtSegment *first = nullptr, *last = nullptr;
    bool failed = false;
    auto put = [&](const RtDouble *p, void *data) {
        RtSegment *seg = RiFacetSegmentCreate(p, data, nullptr);
        if (!seg) {
            facetMemoryExhausted();
            failed = true;
            return;
        }
        if (last) last->next = seg; else first = seg;
        last = seg;
    };
    std::vector<RtSegment *> segs;
    for (size_t i = 0; i < chain.size() && !failed; i++) {
        trimLoopSegments(chain[i], segs);
        for (RtSegment *x : segs) {
            const RtDouble p[2] = {x->x, x->y};
            put(p, x->data);
            if (failed) break;
        }
        if (failed || segs.empty()) continue;
        RtSegment *next = chain[(i + 1) % chain.size()]->first;
        const RtDouble s0 = perimeterPosition(r, segs.back()->x, segs.back()->y);
        const RtDouble s1 = next ? perimeterPosition(r, next->x, next->y) : -1;
        if (s0 < 0 || s1 < 0) continue;
        const RtDouble end = (chain.size() == 1 ? s1 <= s0 : s1 < s0) ? s1 + 4 : s1;
        for (int k = static_cast<int>(std::floor(s0)) + 1; k < end && !failed; k++) put(corners[(k - 1) & 3], nullptr);
    }
    if (failed || !first) {
        if (last) last->next = nullptr;
        for (RtSegment *d = first; d;) {
            RtSegment *n = d->next;
            RiFacetSegmentDestroy(&d, nullptr);
            d = n;
        }
        return nullptr;
    }
    last->next = first;
    RtSegmentLoop *c = newLoop(((chain.front()->flags & ~(RI_TRIM_LOOP_OPEN | RI_TRIM_LOOP_CCW | RI_TRIM_LOOP_CW |
                                                         RI_TRIM_LOOP_SHARED)) |
                                RI_TRIM_LOOP_CLOSED | RI_TRIM_LOOP_UNDECIDED),
                               first, last);
    if (!c) {
        last->next = nullptr;
        for (RtSegment *d = first; d;) {
            RtSegment *n = d->next;
            RiFacetSegmentDestroy(&d, nullptr);
            d = n;
        }
    }
    return c;
}

RtInt32 keepNothing(RtSegment *, void *) { return 0; }

// What the preparation made for one input loop.
struct Prepared {
    RtSegmentLoop *input;
    RtSegmentLoop *copy;   // the prepared loop (closed copy, or the open loop's copy)
    RtSegmentLoop *domain; // the closed copy the open loops joined with this one own (held by the first)
    RtSegmentLoop *cycle;  // the closed copy an open loop belongs to (its code is this loop's)
};

void destroyPrepared(std::vector<Prepared> &items) {
    for (Prepared &p : items) {
        destroyLoop(p.copy);
        destroyLoop(p.domain);
        p.copy = p.domain = nullptr;
    }
}

} // namespace

extern "C" {

RtInt32 RiFacetLoopsPrepare(RtFacetTrimPrepare *args) {
    if (!args) return 0;
    args->status = 0;
    args->outerNeeded = 0;
    args->pieces = nullptr;
    args->boundary = nullptr;
    if (!args->loops) {
        args->status = RI_ERR_BAD_ARG;
        return 0;
    }

    RtFacetTrimRect box = args->box;
    if (box.umax < box.umin)
        RiFacetSegmentLoopListBounds(*args->loops, &box.umin, &box.umax, &box.vmin, &box.vmax);
    const bool repair = args->kind != 0;
    // Closed loops and single points first, then the open loops.
    std::vector<RtSegmentLoop *> closedIn, openIn;
    for (RtSegmentLoop *l = *args->loops; l; l = l->next) {
        if (l->flags & (RI_TRIM_LOOP_CLOSED | RI_TRIM_LOOP_POINT))
            closedIn.push_back(l);
        else
            openIn.push_back(l);
    }
    {
        RtSegmentLoop **slot = args->loops;
        for (RtSegmentLoop *l : closedIn) {
            *slot = l;
            slot = &l->next;
        }
        for (RtSegmentLoop *l : openIn) {
            *slot = l;
            slot = &l->next;
        }
        *slot = nullptr;
    }
    std::vector<Prepared> items;
    bool repaired = false;
    auto fail = [&]() {
        destroyPrepared(items);
        args->status = RI_TRIM_ERR_MEMORY;
        return 0;
    };
    auto undecided = [](RtSegmentLoop *c) {
        if (!(c->flags & (RI_TRIM_LOOP_CCW | RI_TRIM_LOOP_CW | RI_TRIM_LOOP_DOMAIN | RI_TRIM_LOOP_POINT)))
            c->flags |= RI_TRIM_LOOP_UNDECIDED;
    };
    for (RtSegmentLoop *l : closedIn) {
        if (isDiscarded(l) || !l->first) continue;
        RtSegmentLoop *c = nullptr;
        if (l->flags & RI_TRIM_LOOP_POINT) {
            c = newLoop(l->flags | RI_TRIM_LOOP_SHARED, l->first, l->first);
            if (!c) return fail();
            repaired = true;
        } else if (repair) {
            c = deepCopy(l);
            if (!c) return fail();
            const RtInt32 changed = RiFacetLoopClean(c, keepNothing, nullptr, nullptr, nullptr, nullptr);
            if (c->flags & RI_TRIM_LOOP_DEGENERATE) {
                destroyLoop(c);
                l->flags = (l->flags & 0x803u) | RI_TRIM_LOOP_DEGENERATE | RI_TRIM_LOOP_REPAIRED;
                discard(l);
                repaired = true;
                continue;
            }
            if (changed) {
                l->flags |= RI_TRIM_LOOP_REPAIRED;
                c->flags |= RI_TRIM_LOOP_REPAIRED;
                repaired = true;
            } else {
                destroyLoop(c);
                c = shallowCopy(l);
                if (!c) return fail();
            }
        } else {
            c = shallowCopy(l);
            if (!c) return fail();
        }
        undecided(c);
        items.push_back(Prepared{l, c, nullptr});
    }
    for (RtSegmentLoop *l : openIn) {
        if (isDiscarded(l) || !l->first) continue;
        RtSegmentLoop *c = nullptr;
        if (repair) {
            c = deepCopy(l);
            if (!c) return fail();
            if (RiFacetLoopClean(c, keepNothing, nullptr, nullptr, nullptr, nullptr)) {
                l->flags |= RI_TRIM_LOOP_REPAIRED;
                c->flags |= RI_TRIM_LOOP_REPAIRED;
                repaired = true;
            }
        } else {
            c = shallowCopy(l);
            if (!c) return fail();
        }
        c->flags = (c->flags & ~RI_TRIM_LOOP_CLOSED) | RI_TRIM_LOOP_OPEN;
        items.push_back(Prepared{l, c, nullptr, nullptr});
    }
    // The open loops are joined along the domain boundary into closed
    // loops: from the end of one, counter-clockwise to the nearest start of
    // another, as the region between them lies on their left. (Closed one by
    // one, the copies of two loops cutting off different corners would read
    // as nested.)
    {
        std::vector<size_t> open;
        for (size_t i = 0; i < items.size(); i++)
            if (items[i].copy->flags & RI_TRIM_LOOP_OPEN) open.push_back(i);
        std::vector<RtDouble> startAt(items.size(), -1), endAt(items.size(), -1);
        for (size_t i : open) {
            RtSegmentLoop *c = items[i].copy;
            RtSegment *last = c->last ? c->last : RiFacetSegmentLastOf(c->first);
            startAt[i] = perimeterPosition(box, c->first->x, c->first->y);
            endAt[i] = last ? perimeterPosition(box, last->x, last->y) : -1;
        }
        auto onBoundary = [&](size_t i) { return startAt[i] >= 0 && endAt[i] >= 0; };
        std::vector<bool> used(items.size(), false);
        for (size_t i : open) {
            if (used[i]) continue;
            used[i] = true;
            std::vector<size_t> cycle{i};
            for (size_t cur = i; onBoundary(i);) {
                size_t best = i;
                RtDouble bestD = 5;
                for (size_t j : open) {
                    if ((used[j] && j != i) || !onBoundary(j)) continue;
                    RtDouble d = startAt[j] - endAt[cur];
                    if (d < 0) d += 4;
                    if (j == i && d == 0 && cycle.size() == 1) d = 4; // alone: round the whole boundary
                    if (d < bestD) {
                        bestD = d;
                        best = j;
                    }
                }
                if (best == i) break;
                used[best] = true;
                cycle.push_back(best);
                cur = best;
            }
            std::vector<RtSegmentLoop *> chain;
            for (size_t k : cycle) chain.push_back(items[k].copy);
            RtSegmentLoop *d = joinedCopy(chain, box);
            if (!d) return fail();
            items[i].domain = d;
            for (size_t k : cycle) items[k].cycle = d;
        }
    }
    // Outer and hole codes by nesting, on one list of the closed copies and
    // the open loops' domain copies.
    RtSegmentLoop *work = nullptr;
    for (Prepared &p : items) {
        if (p.cycle && !p.domain) continue; // joined into another's closed copy
        RtSegmentLoop *w = p.domain ? p.domain : p.copy;
        w->next = nullptr;
        appendLoop(&work, w);
    }
    RtInt32 reversed = 0;
    const RtInt32 found = assignOrientation(work, &reversed, &box);
    RtInt32 domainLoops = 0;
    for (RtSegmentLoop *w = work; w; w = w->next) {
        if (w->flags & RI_TRIM_LOOP_DOMAIN) domainLoops++;
    }
    for (RtSegmentLoop *w = work; w;) {
        RtSegmentLoop *n = w->next;
        w->next = nullptr;
        w = n;
    }
    if (!found) {
        // Nothing bounds a region: the caller covers the domain rectangle.
        args->outerNeeded = 1;
        for (Prepared &p : items) {
            if (!(p.copy->flags & RI_TRIM_LOOP_POINT)) p.input->flags |= RI_TRIM_LOOP_DEGENERATE;
            discard(p.input);
        }
        destroyPrepared(items);
        args->kind = 1;
        return args->strict ? 0 : 1;
    }
    // Loops that run the other way round than the usual reading make their
    // outermost loops holes: the domain rectangle must then enclose them,
    // or the parity of the inside tests would be inverted.
    if (reversed && !(domainLoops & 1)) args->outerNeeded = 1;
    RtSegmentLoop **piecesTail = &args->pieces, **boundaryTail = &args->boundary;
    // An open loop takes the code of the closed copy it was joined into.
    for (Prepared &p : items) {
        if (!p.cycle) continue;
        p.copy->flags = (p.copy->flags & ~(RI_TRIM_LOOP_CCW | RI_TRIM_LOOP_CW | RI_TRIM_LOOP_DISCARDED |
                                           RI_TRIM_LOOP_UNDECIDED)) |
                        (p.cycle->flags & (RI_TRIM_LOOP_CCW | RI_TRIM_LOOP_CW | RI_TRIM_LOOP_DISCARDED));
    }
    for (Prepared &p : items) {
        RtSegmentLoop *w = p.copy;
        if (isDiscarded(w)) {
            discard(p.input);
            destroyLoop(p.copy);
            destroyLoop(p.domain);
            p.copy = p.domain = nullptr;
            continue;
        }
        p.copy->flags &= ~RI_TRIM_LOOP_UNDECIDED;
        p.input->flags = (p.copy->flags & ~(RI_TRIM_LOOP_SHARED | RI_TRIM_LOOP_UNDECIDED)) |
                         (p.input->flags & RI_TRIM_LOOP_SHARED);
        if (p.cycle) p.input->flags = (p.input->flags & ~RI_TRIM_LOOP_CLOSED) | RI_TRIM_LOOP_OPEN;
        if (repair && args->clip) RiFacetLoopResolvePrepared(p.input, &p.copy, p.domain ? args->boundary : nullptr);
        *piecesTail = p.copy;
        piecesTail = &p.copy->next;
        RtSegmentLoop *b = nullptr;
        if (p.domain) {
            b = p.domain;
            p.domain = nullptr;
        } else if (!p.cycle && !(p.copy->flags & RI_TRIM_LOOP_POINT)) {
            b = shallowCopy(p.copy);
            if (!b) {
                *piecesTail = nullptr;
                destroyList(&args->pieces);
                destroyList(&args->boundary);
                for (Prepared &q : items) {
                    if (&q == &p) q.copy = nullptr;
                }
                // Items after this one still own their records.
                bool after = false;
                for (Prepared &q : items) {
                    if (after) {
                        destroyLoop(q.copy);
                        destroyLoop(q.domain);
                    }
                    if (&q == &p) after = true;
                }
                args->status = RI_TRIM_ERR_MEMORY;
                return 0;
            }
            b->flags &= ~RI_TRIM_LOOP_UNDECIDED;
        }
        if (b) {
            *boundaryTail = b;
            boundaryTail = &b->next;
        }
    }
    *piecesTail = nullptr;
    *boundaryTail = nullptr;
    if (repair && args->clip) RiFacetLoopsDropPieces(*args->loops, &args->pieces, &args->boundary, reversed);
    args->kind = (repaired && !args->outerNeeded) ? 2 : 1;
    return 1;
}

void RiFacetLoopsWrapSeams(const RtFacetTrimRect *rect, RtInt32 uClosed, RtInt32 vClosed, RtSegmentLoop *loops,
                           RtFacetLoopPointFunc point, RtSegmentLoop **holder) {
    if (!rect || !holder || (!uClosed && !vClosed)) return;
    const RtNat32 closedSides = (uClosed ? 0xAu : 0u) | (vClosed ? 0x5u : 0u);
    // The images join the holder once every loop is read: the holder may be
    // the list being read, whose images must not get images of their own.
    RtSegmentLoop *made = nullptr;
    // One image as a single-point loop of its own. The point creator is
    // handed the image's segment (t = 0 on it) holding, until then, the
    // datum of the loop point it stands for: the image is the same surface
    // point seen from the seam's other side, and a creator may share it.
    auto image = [&](RtSegment *of, RtDouble u, RtDouble v) {
        const RtDouble p[2] = {u, v};
        RtSegment *s = RiFacetSegmentCreate(p, of->data, nullptr);
        if (!s) {
            facetMemoryExhausted();
            return;
        }
        s->next = s;
        s->data = point ? point(s, s, 0.0, 1) : nullptr;
        if (point && !s->data) {
            // No vertex for the image: none is added (a loop point without
            // one would reach the facets as a hole in a polygon).
            RiFacetSegmentDestroy(&s, nullptr);
            if (of->data) facetMemoryExhausted();
            return;
        }
        RtSegmentLoop *l = newLoop(RI_TRIM_LOOP_POINT | RI_TRIM_LOOP_CLOSED, s, s);
        if (!l) {
            RiFacetSegmentDestroy(&s, nullptr);
            return;
        }
        appendLoop(&made, l);
    };
    auto images = [&](RtSegment *p, RtNat32 sides) {
        const RtDouble u = p->x, v = p->y;
        const bool onU = sides & 0xAu, onV = sides & 0x5u;
        const RtDouble ou = (sides & 0x8u) ? rect->umax : rect->umin;
        const RtDouble ov = (sides & 0x1u) ? rect->vmax : rect->vmin;
        if (onU) image(p, ou, v);
        if (onV) image(p, u, ov);
        if (onU && onV) image(p, ou, ov);
    };
    std::vector<RtSegment *> segs;
    for (RtSegmentLoop *l = loops; l; l = l->next) {
        if (isDiscarded(l) || !l->first) continue;
        if (l->flags & RI_TRIM_LOOP_POINT) {
            RtNat32 sides = 0;
            RiFacetPointClassifyRect(l->first->x, l->first->y, rect, &sides, nullptr);
            if (sides & closedSides) images(l->first, sides & closedSides);
            continue;
        }
        if (!isClosed(l)) continue;
        trimLoopSegments(l, segs);
        const size_t n = segs.size();
        if (n < 3) continue;
        for (size_t i = 0; i < n; i++) {
            RtSegment *a = segs[(i + n - 1) % n], *p = segs[i], *b = segs[(i + 1) % n];
            RtNat32 sp = 0, sa = 0, sb = 0;
            RiFacetPointClassifyRect(p->x, p->y, rect, &sp, nullptr);
            sp &= closedSides;
            if (!sp) continue;
            RiFacetPointClassifyRect(a->x, a->y, rect, &sa, nullptr);
            RiFacetPointClassifyRect(b->x, b->y, rect, &sb, nullptr);
            // Not where the loop runs along the side, and only where it turns inwards.
            if ((sa & sb & sp) != 0) continue;
            if (angleAt(a, p, b) <= 0) continue;
            images(p, sp);
        }
    }
    if (made) appendLoop(holder, made);
}

RtInt32 RiFacetLoopMatchCode(RtSegmentLoop *loop) {
    if (!loop || !isClosed(loop) || (loop->flags & (RI_TRIM_LOOP_POINT | RI_TRIM_LOOP_SHARED)) || isDiscarded(loop))
        return 0;
    const RtNat32 code = loop->flags & (RI_TRIM_LOOP_CCW | RI_TRIM_LOOP_CW);
    if (!code) return 0;
    std::vector<RtSegment *> segs;
    trimLoopSegments(loop, segs);
    const size_t n = segs.size();
    if (n < 3) return 0;
    RtDouble area = 0.0;
    for (size_t i = 0; i < n; i++) area += cross(segs[i]->x, segs[i]->y, segs[(i + 1) % n]->x, segs[(i + 1) % n]->y);
    const bool ccw = area > 0;
    if (area == 0.0 || ccw == ((code & RI_TRIM_LOOP_CCW) != 0)) return 0;
    // The ring backwards from the same first segment.
    for (size_t i = 1; i < n; i++) segs[i]->next = segs[i - 1];
    segs[0]->next = segs[n - 1];
    loop->first = segs[0];
    loop->last = segs[1];
    return 1;
}

RtSegmentLoop *RiFacetLoopListAppend(RtSegmentLoop *a, RtSegmentLoop *b) {
    if (!a) return b;
    appendLoop(&a, b);
    return a;
}

void RiFacetTrimLoopsFree(RtSegmentLoop **list) {
    if (list) destroyList(list);
}

} // extern "C"

// The segments of a loop in order: a closed loop's ring up to the segment
// before its first (its last field may be stale after cuts); an open loop's
// chain up to its last segment.
void trimLoopSegments(const RtSegmentLoop *l, std::vector<RtSegment *> &out) {
    out.clear();
    RtSegment *s = l ? l->first : nullptr;
    if (!s) return;
    if (l->flags & RI_TRIM_LOOP_POINT) {
        out.push_back(s);
        return;
    }
    const bool closed = (l->flags & RI_TRIM_LOOP_CLOSED) != 0;
    for (RtSegment *first = s; s;) {
        out.push_back(s);
        if (!closed && s == l->last) break;
        s = s->next;
        if (s == first) break;
        if (out.size() > 100000000u) break; // a broken ring: stop rather than run forever
    }
}

RtSegmentLoop *trimLoopDeepCopy(RtSegmentLoop *l) { return deepCopy(l); }
RtSegmentLoop *trimLoopShallowCopy(RtSegmentLoop *l) { return shallowCopy(l); }
void trimLoopDestroy(RtSegmentLoop *l) { destroyLoop(l); }
