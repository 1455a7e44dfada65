// walk.cpp - the integer walk of a ray segment through the octree: the
// segment is clipped to the root box, mirrored so that every direction
// component is non-negative and turned into 15-bit fixed point; from then on
// the child a ray enters and the face it leaves by are decided by the signs
// of integer cross terms, with no division per cell. A walk that runs out of
// memory rebuilds the octree and tries once more.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "quarn/risystem.h"
#include "riraycor/raycast.h"

namespace {

constexpr RtStatus NO_MEMORY = 0x20000006u;

// 32-bit arithmetic that wraps like the machine's: intermediate values of the
// walk may leave the signed range although every result it tests does not.
inline RtInt32 add(RtInt32 a, RtInt32 b) { return (RtInt32)((RtNat32)a + (RtNat32)b); }
inline RtInt32 sub(RtInt32 a, RtInt32 b) { return (RtInt32)((RtNat32)a - (RtNat32)b); }
inline RtInt32 dbl(RtInt32 a) { return (RtInt32)((RtNat32)a << 1); }
inline RtInt32 neg(RtInt32 a) { return (RtInt32)(0u - (RtNat32)a); }

// Moves endpoint p of segment p-q onto the plane x[axis] = value.
void clipTo(RtDouble p[3], const RtDouble q[3], int axis, RtDouble value) {
    const RtDouble span = q[axis] - p[axis];
    RtDouble wp = 0.5, wq = 0.5;
    if (span != 0) {
        wq = (value - p[axis]) / span;
        wp = 1 - wq;
    }
    for (int a = 0; a < 3; ++a) p[a] = a == axis ? value : wp * p[a] + wq * q[a];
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

// Cohen-Sutherland clip of a-b to the box; false when it misses.
bool clipSegment(RtDouble a[3], RtDouble b[3], const RtDouble *box) {
    for (int guard = 0; guard < 16; ++guard) {
        const RtNat32 oa = outcode(a, box), ob = outcode(b, box);
        if ((oa | ob) == 0) return true;
        if (oa & ob) return false;
        RtDouble *p = oa ? a : b;
        const RtDouble *q = oa ? b : a;
        const RtNat32 o = oa ? oa : ob;
        for (int bit = 0; bit < 6; ++bit)
            if (o & (1u << bit)) {
                clipTo(p, q, bit / 2, box[bit]);
                break;
            }
    }
    return false;
}

// Distance of p from the root's entry side along an axis, as a fraction of
// the root's extent (in [0, 1]).
RtDouble fraction(const RayTraceContext *c, RtNat32 mirror, int axis, const RtDouble *p) {
    const RtDouble u = (mirror >> axis) & 1u ? (c->rootBox[2 * axis + 1] - p[axis]) * c->rootInverse[axis]
                                             : (p[axis] - c->rootBox[2 * axis]) * c->rootInverse[axis];
    return u < 0 ? 0 : u > 1 ? 1 : u;
}

RtNat32 exitCountdown(const RayTraceContext *c, RtDouble u) {
    return (RtNat32)c->cells - (RtNat32)std::trunc((RtDouble)c->cells * u);
}

// Sets up the ray integers and the root's traversal state; false when the
// segment is not walked.
bool setUp(RayQuery *q, OctreeTraversal *root) {
    RayTraceContext *c = q->context;
    if (!(q->t0 <= q->t1)) return false;
    RtDouble a[3], b[3];
    for (int k = 0; k < 3; ++k) {
        a[k] = std::fabs(q->t0) <= 1e-12 ? q->origin[k] : q->origin[k] + q->t0 * q->direction[k];
        b[k] = q->origin[k] + q->t1 * q->direction[k];
        if (!std::isfinite(a[k]) || !std::isfinite(b[k])) return false;
    }
    if (!clipSegment(a, b, c->rootBox)) return false;
    c->bestFacing = 2.0;
    RtNat32 mirror = 0;
    RtDouble entry[3], leave[3], scaled[3];
    for (int k = 0; k < 3; ++k)
        if (q->direction[k] < 0) mirror |= 1u << k;
    for (int k = 0; k < 3; ++k) {
        entry[k] = fraction(c, mirror, k, a);
        leave[k] = fraction(c, mirror, k, b);
        scaled[k] = std::fabs(q->direction[k]) * c->rootInverse[k];
    }
    const RtDouble largest = std::max({scaled[0], scaled[1], scaled[2]});
    // A ray without a direction (or with a non-finite one) goes nowhere.
    if (!(largest > 0) || !std::isfinite(largest)) return false;
    RtInt32 cc[3], d[3];
    for (int k = 0; k < 3; ++k) {
        cc[k] = 0x8000 - (RtInt32)std::trunc(entry[k] * 32768.0);
        d[k] = (RtInt32)std::trunc(scaled[k] / largest * 32767.0 + 0.5);
        q->exit[k] = exitCountdown(c, leave[k]);
    }
    q->mirror = mirror;
    *root = OctreeTraversal{};
    // A split of the root leaf is seen by every record that reads it.
    root->slot = &rayOctreeOwner(c)->root;
    root->X = root->Y = root->Z = root->size = c->cells;
    root->w = 0x8000;
    root->cx = cc[0];
    root->cy = cc[1];
    root->cz = cc[2];
    root->kyz = d[1] * cc[2] - d[2] * cc[1];
    root->kzx = d[2] * cc[0] - d[0] * cc[2];
    root->kxy = d[0] * cc[1] - d[1] * cc[0];
    for (int k = 0; k < 3; ++k) q->D[k] = d[k] << 15;
    return true;
}

// Walks the children of an interior node that the ray passes, in order;
// visit(t, i) walks child index i with traversal state t.
template <class Visit> inline RtInt32 walkChildren(RayQuery *q, const OctreeTraversal *s, Visit &&visit) {
    const RtInt32 Dx = q->D[0], Dy = q->D[1], Dz = q->D[2];
    const RtInt32 half = s->size / 2;
    OctreeTraversal t{};
    t.size = half;
    t.w = s->w;
    t.X = s->X;
    t.Y = s->Y;
    t.Z = s->Z;
    t.cx = dbl(s->cx);
    t.cy = dbl(s->cy);
    t.cz = dbl(s->cz);
    t.kyz = dbl(s->kyz);
    t.kzx = dbl(s->kzx);
    t.kxy = dbl(s->kxy);
    RtNat32 code = 0;
    // The child the ray enters first.
    if (sub(t.cx, t.w) > 0) {
        t.cx = sub(t.cx, t.w);
        t.kzx = sub(t.kzx, Dz);
        t.kxy = add(t.kxy, Dy);
    } else {
        code |= 1;
        t.X -= half;
    }
    if (sub(t.cy, t.w) > 0) {
        t.cy = sub(t.cy, t.w);
        t.kxy = sub(t.kxy, Dx);
        t.kyz = add(t.kyz, Dz);
    } else {
        code |= 2;
        t.Y -= half;
    }
    if (sub(t.cz, t.w) > 0) {
        t.cz = sub(t.cz, t.w);
        t.kyz = sub(t.kyz, Dy);
        t.kzx = add(t.kzx, Dx);
    } else {
        code |= 4;
        t.Z -= half;
    }
    for (;;) {
        const RtInt32 failed = visit(t, code ^ q->mirror);
        if (failed) return failed;
        // The faces the ray leaves the child by.
        RtNat32 axes;
        if (t.kyz < 0) axes = t.kzx < 0 ? 1u : t.kzx == 0 ? 5u : 4u;
        else if (t.kyz == 0) axes = t.kzx < 0 ? 1u : t.kzx == 0 ? 7u : 6u;
        else axes = t.kxy > 0 ? 1u : t.kxy == 0 ? 3u : 2u;
        if (code & axes) return 0;
        switch (axes) {
        case 1: // x
            t.cx = t.w = Dx;
            t.cy = t.kxy;
            t.cz = neg(t.kzx);
            t.kxy = sub(t.kxy, Dy);
            t.kzx = add(t.kzx, Dz);
            break;
        case 2: // y
            t.cy = t.w = Dy;
            t.cz = t.kyz;
            t.cx = neg(t.kxy);
            t.kyz = sub(t.kyz, Dz);
            t.kxy = add(t.kxy, Dx);
            break;
        case 4: // z
            t.cz = t.w = Dz;
            t.cx = t.kzx;
            t.cy = neg(t.kyz);
            t.kzx = sub(t.kzx, Dx);
            t.kyz = add(t.kyz, Dy);
            break;
        case 5: // x and z
            t.cx = t.cz = t.w = Dx;
            t.cy = t.kxy;
            t.kzx = sub(Dz, Dx);
            t.kxy = sub(t.kxy, Dy);
            t.kyz = add(t.kyz, Dy);
            break;
        case 6: // y and z
            t.cy = t.cz = t.w = Dz;
            t.cx = t.kzx;
            t.kyz = sub(Dy, Dz);
            t.kzx = sub(t.kzx, Dx);
            t.kxy = add(t.kxy, Dx);
            break;
        case 3: // x and y
            t.cx = t.cy = t.w = Dy;
            t.cz = t.kyz;
            t.kxy = sub(Dx, Dy);
            t.kzx = add(t.kzx, Dz);
            t.kyz = sub(t.kyz, Dz);
            break;
        default: // all three
            t.cx = t.cy = t.cz = t.w = Dx;
            t.kyz = sub(Dy, Dz);
            t.kzx = sub(Dz, Dx);
            t.kxy = sub(Dx, Dy);
            break;
        }
        code |= axes;
        bool beyond = false;
        if (axes & 1u) {
            t.X -= half;
            beyond |= (RtNat32)t.X < q->exit[0];
        }
        if (axes & 2u) {
            t.Y -= half;
            beyond |= (RtNat32)t.Y < q->exit[1];
        }
        if (axes & 4u) {
            t.Z -= half;
            beyond |= (RtNat32)t.Z < q->exit[2];
        }
        if (beyond) return 0;
    }
}

RtInt32 walkInterior(RayQuery *q, const OctreeTraversal *s, OctreeInterior *node) {
    return walkChildren(q, s, [&](OctreeTraversal &t, RtNat32 i) {
        t.slot = &node->child[i];
        return RiRayTraceOctreeTraverse(q, &t);
    });
}

void reportBudget(const RayTraceContext *c, RtStatus status, RtInt32 number) {
    RiDiagnosticBegin(status, number, RAY_MODULE);
    RiDiagnosticNat32((RtNat32)std::min<uint64_t>(c->currentBudget, 0xFFFFFFFFu));
    RiDiagnosticEnd();
}

} // namespace

extern "C" {

RtInt32 RiRayTraceOctreeTraverse(RayQuery *q, OctreeTraversal *s) {
    RayTraceContext *c = q->context;
    // Acquire order: a split on another thread publishes its nodes in the
    // slot with release order (a shared octree is walked with no lock held).
    OctreeNode *node = __atomic_load_n(s->slot, __ATOMIC_ACQUIRE);
    if (!node || node == (OctreeNode *)&rayOctreeOwner(c)->empty) return 0;
    if (node->kind != RAY_NODE_INTERIOR) {
        const RtInt32 failed = rayOctreeLeafVisit(q, s);
        if (failed) return failed;
        node = __atomic_load_n(s->slot, __ATOMIC_ACQUIRE);
        if (!node || node->kind != RAY_NODE_INTERIOR) return 0;
    }
    return walkInterior(q, s, reinterpret_cast<OctreeInterior *>(node));
}

RtStatus RiRayTraceWalk(RayQuery *q) {
    if (!q || !q->context) return 1;
    RayTraceContext *c = q->context;
    if (!c->root) return 1;
    q->attempt = 0;
    OctreeTraversal root;
    if (!setUp(q, &root)) return 1;
    // A walk may split the leaves it visits. The workers walk an octree
    // they share side by side: a split takes the walk lock only to publish
    // its nodes (rayOctreeLeafVisit).
    std::mutex *lock = static_cast<std::mutex *>(rayWalkLock(c));
    const RtInt32 failed = RiRayTraceOctreeTraverse(q, &root);
    if (failed == 0) return 0;
    // Out of memory: start again from a fresh octree, once. A worker lets
    // the shared octree go and builds one of its own; the owner of an octree
    // the workers still read cannot build it afresh.
    reportBudget(c, 0x10000000u, 531);
    bool done = false;
    if (!lock || c->sharedFrom) {
        RiRayTraceOctreeRelease(c);
        c->rowsFinished = 0;
        if (RiRayTraceOctreeBuild() == 0) {
            q->attempt = 1;
            if (!c->root) done = true;
            else if (!setUp(q, &root)) done = true;
            else done = RiRayTraceOctreeTraverse(q, &root) == 0;
        }
    }
    if (done) return 0;
    c->hitHandle = 0;
    c->status |= NO_MEMORY;
    rayStatusWordMark(c, NO_MEMORY);
    reportBudget(c, NO_MEMORY, 850);
    return NO_MEMORY;
}

void RiRayTraceExitCountdownsSet(RayQuery *q, const RtDouble point[3]) {
    RayTraceContext *c = q->context;
    if (!c || !c->root) return;
    for (int k = 0; k < 3; ++k) q->exit[k] = exitCountdown(c, fraction(c, q->mirror, k, point));
}

} // extern "C"
