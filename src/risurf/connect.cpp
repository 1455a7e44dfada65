// connect.cpp - connecting surfaces: the public connect and disconnect
// operations, the preparation and finish of the surfaces taking part, the
// schedules of passes at growing tolerance, the boundary loops given to
// untrimmed surfaces and the connection statistics.
#include <new>

#include "quarn/risysref.h"
#include "risurf/connectint.h"


namespace {

// Joins surfaces along face edges that coincide, and takes such joins apart again. A connect call
// turns its list into a vector, gives untrimmed surfaces a loop when the state asks for it,
// prepares each surface with a world box and scratch properties, and then runs one or two
// schedules of passes. The passes steer the matching code through the tolerance and connectFlags
// in the shared surface state, so both are put back after each pass. Per-surface records live in
// the shared connection scratch, which has to be filled before a schedule starts and is cleared by
// the finish step.
constexpr RtControlId CB_FACE_EDGE_CREATE_LINEAR = 0x18040Cu;
constexpr RtNat16 RECORD_SPLIT_DONE = 0x1u;
constexpr RtNat16 RECORD_MARKED = 0x8000u;

// Keeps the three stored forms of the tolerance in step, so a change must go through here. With t
// = 0.1 the squared form is 0.01 and the half squared form 0.005.
void setTolerance(double t) {
    SurfState *s = surfState();
    s->tolerance = t;
    s->toleranceSquared = t * t;
    s->halfToleranceSquared = t * t * 0.5;
}

bool hasLoop(RtPrim *p) {
    RtSfFace *r = surfIsSurface(p) ? surfRecordOf(p) : nullptr;
    return r && r->loops;
}

// Gives a surface without loops a loop along its parameter rectangle.
RtStatus addBoundaryLoop(RtPrim *p) {
    // The face edge constructor is reached through a callback, so it may not be installed. In that
    // case diagnostic 826 is raised and nothing has been built yet.
    typedef RtFaceEdge *(*CreateLinear)(RtNat32, const double *, const double *);
    auto create = (CreateLinear)RiCallBackGet(CB_FACE_EDGE_CREATE_LINEAR);
    if (!create) {
        RiDiagnosticBegin(SURF_BAD, 826, SURF_MODULE);
        RiDiagnosticEnd();
        return SURF_BAD;
    }
    double b[4];
    surfUvBoundOf(p, b);
    // The bounds are ordered u low, u high, v low, v high. The first corner is repeated at the
    // end, so side i runs from corner i to i + 1 and the fourth side closes the loop. For 0..1 by
    // 0..2 the path is (0,0), (1,0), (1,2), (0,2), (0,0).
    const double corner[5][2] = {{b[0], b[2]}, {b[1], b[2]}, {b[1], b[3]}, {b[0], b[3]}, {b[0], b[2]}};
    const double params[2] = {0.0, 1.0};
    RtFaceLoop *loop = nullptr;
    for (int i = 0; i < 4; ++i) {
        const double uv[4] = {corner[i][0], corner[i][1], corner[i + 1][0], corner[i + 1][1]};
        RtFaceEdge *fe = create(2, params, uv);
        if (!fe || RiFaceLoopAddFaceEdge(&loop, fe) != 0) {
            // The loop is not yet attached to the primitive here, so the sides gathered so far are
            // destroyed with it.
            if (loop) RiFaceLoopDestroy(loop);
            return SURF_NOMEM;
        }
    }
    return RiPrimitiveAddFaceLoop(p, loop);
}

// Splits the face edges of a surface where their curves turn by more than
// 60 degrees (at the curves' discontinuities).
RtStatus splitAtTurns(RtPrim *p) {
    RtSfFace *r = surfRecordOf(p);
    if (!r || (r->flags & RECORD_SPLIT_DONE)) return 0;
    // Set before the work begins, so a later call that finds the flag on this record does not
    // split its curves again.
    r->flags |= RECORD_SPLIT_DONE;
    for (RtFaceLoop *l : connLoops(p)) {
        // The face edges are gathered before any of them is split, because splitting puts pieces
        // into the chain that this walk follows.
        std::vector<RtFaceEdge *> whole;
        RtFaceEdge *fe = l->first;
        if (fe) do {
                whole.push_back(fe);
                fe = fe->next;
            } while (fe && fe != l->first && whole.size() < 10000000);
        for (RtFaceEdge *F : whole) {
            RtCurve *c = F->curve;
            if (!c || !c->methods || !c->methods->discontinuities || !c->methods->deriv) continue;
            const double *d = nullptr;
            const RtNat32 n = c->methods->discontinuities(c, &d);
            if (!n || !d) continue;
            double r0 = 0, r1 = 0;
            if (c->methods->range) c->methods->range(c, &r0, &r1);
            // A private copy, so the loop below does not depend on the curve's own array while its
            // face edges are being split.
            const std::vector<double> disc(d, d + n);
            for (RtNat32 k = 0; k < n; ++k) {
                // Each discontinuity is probed one hundredth of the way towards its neighbours,
                // with the curve's range standing in at both ends. For a single one at 0.5 on the
                // range 0..1 the tangents are taken at 0.495 and 0.505.
                const double m = disc[k], prev = k ? disc[k - 1] : r0, next = k + 1 < n ? disc[k + 1] : r1;
                double d0[3], d1[3];
                if (c->methods->deriv(c, m - 0.01 * (m - prev), d0) != 0) continue;
                if (c->methods->deriv(c, m + 0.01 * (next - m), d1) != 0) continue;
                const double l0 = std::sqrt(d0[0] * d0[0] + d0[1] * d0[1] + d0[2] * d0[2]);
                const double l1 = std::sqrt(d1[0] * d1[0] + d1[1] * d1[1] + d1[2] * d1[2]);
                if (l0 <= 0 || l1 <= 0) continue;
                // This is the cosine of the turn, and 0.5 is 60 degrees. A right angle gives 0 and
                // is split; a turn of 45 degrees gives about 0.71 and is left whole.
                if ((d0[0] * d1[0] + d0[1] * d1[1] + d0[2] * d1[2]) / (l0 * l1) >= 0.5) continue;
                // The piece whose open interval holds m.
                RtFaceEdge *hit = nullptr;
                // Once a face edge has been split, its owner field leads to its first piece and
                // the search follows the pieces. An unsplit one is tested alone, which is why the
                // loop stops after F itself.
                RtFaceEdge *q = surfKindNumber(F->owner) == RI_SF_FACE_EDGE ? (RtFaceEdge *)F->owner : F;
                for (; q; q = q == F ? nullptr : q->next) {
                    const double s = q->start, f = RiFaceEdgeFinish(q);
                    // The ends are ordered first because a face edge may run against its curve.
                    // The test is strict, so a value already at the end of a piece does not split
                    // it again.
                    if (m > std::min(s, f) && m < std::max(s, f)) {
                        hit = q;
                        break;
                    }
                }
                if (!hit) break;
                RtFaceEdge *first = nullptr;
                if (!RiFaceEdgeSplit(hit, m, &first)) return SURF_NOMEM;
            }
        }
    }
    return 0;
}

// Scratch properties that preparation adds to a surface's contents. They go when the contents are
// set back to the empty set, in connRelease or at the latest in connFinish.
const RtPropertyId SCRATCH_IDS[4] = {RI_FE_PROP_BOUNDS, RI_FE_PROP_ARC_LENGTH, RI_FE_PROP_CONN_PTS,
                                     RI_FL_PROP_BOUNDS};

// A plain schedule: passes from a tenth (or a hundredth) of the tolerance up
// to the tolerance, whole face edges first.
RtStatus plainSchedule(const std::vector<RtPrim *> &prims, bool releaseAtEnd) {
    SurfState *s = surfState();
    ConnScratch &cs = connScratch();
    const double t0 = s->tolerance;
    const RtBitfield D = s->connectFlags;
    // Passes 0 to f compare whole face edges, and e further passes use the caller's flags. With
    // flags 8, f and e are both 2: the whole passes run at 0.01, 0.1 and 1 times the tolerance,
    // the others at 0.1 and 1 times. With flags 1 there are just two whole passes, at 0.1 and 1
    // times.
    const int f = (D & 0xAu) ? 2 : 1;
    const int e = (D > 2u ? 1 : 0) + ((D & 0x8u) ? 1 : 0);
    cs.startTolerance = t0;
    RtStatus st = 0;
    std::vector<RtPrim *> surfaces;
    for (RtPrim *p : prims)
        if (hasLoop(p) && cs.prims.count(p)) surfaces.push_back(p);
    for (int k = 0; k <= f + e; ++k) {
        if (k <= f) {
            setTolerance(t0 * std::pow(0.1, f - k));
            // Whole face edges only; a request for no connections within one
            // surface holds in these passes too.
            s->connectFlags = D & 0x40u;
        } else {
            const int j = e - 1 - (k - f - 1);
            setTolerance(j > 0 ? t0 * std::pow(0.1, j) : t0);
            s->connectFlags = D;
        }
        const bool last = k == f + e;
        // A surface is paired with those after it only, so a pair is met once per pass. This also
        // lets S be released at the end of its own turn in the last pass, since no later turn
        // needs it.
        for (size_t i = 0; i < surfaces.size(); ++i) {
            RtPrim *S = surfaces[i];
            const bool stop = RI_STATUS_FAILED(st) || cs.interrupted;
            if (!stop) {
                st |= connPrepareSurface(S);
                for (size_t j = i + 1; j < surfaces.size() && !RI_STATUS_FAILED(st) && !cs.interrupted; ++j) {
                    RtPrim *T = surfaces[j];
                    // World boxes are compared before T is prepared, so surfaces that lie apart
                    // cost no sampling.
                    if (!connBoxesOverlap(cs.prims[S].world, cs.prims[T].world)) continue;
                    st |= connPrepareSurface(T);
                    if (!RI_STATUS_FAILED(st)) st |= connPair(S, T);
                    connTestInterrupt();
                }
                if (!RI_STATUS_FAILED(st) && !cs.interrupted && !(s->connectFlags & 0x40u)) st |= connSelf(S);
                connTestInterrupt();
            }
            const bool failed = RI_STATUS_FAILED(st) || cs.interrupted;
            // After a failure or an interrupt the loop keeps running without matching, so that the
            // remaining surfaces are released too. An interrupt alone still lets short pieces be
            // merged; a failed status does not.
            if ((last && releaseAtEnd) || failed) st |= connRelease(S, !RI_STATUS_FAILED(st));
        }
        setTolerance(t0);
        s->connectFlags = D;
        if (RI_STATUS_FAILED(st) || cs.interrupted) break;
    }
    return st;
}

// Best-first schedule: each face edge takes the best of its candidates.
RtStatus bestFirstSchedule(const std::vector<RtPrim *> &prims) {
    SurfState *s = surfState();
    ConnScratch &cs = connScratch();
    const double t0 = s->tolerance;
    const RtBitfield D = s->connectFlags;
    // Counts the passes before the last. With n = 2 the tolerances are 0.1, 1 and 1 times the
    // start value; with n = 0 there is a single pass at the full tolerance.
    const int n = ((D & 0xFu) > 2u ? 1 : 0) + ((D & 0x8u) ? 1 : 0);
    cs.startTolerance = t0;
    std::vector<RtPrim *> surfaces;
    for (RtPrim *p : prims)
        if (hasLoop(p) && cs.prims.count(p)) surfaces.push_back(p);
    RtStatus st = 0;
    for (int k = 0; k <= n; ++k) {
        const int x = n - 1 - k;
        setTolerance(x > 0 ? t0 * std::pow(0.1, x) : t0);
        s->connectFlags = D;
        const bool last = k == n;
        for (size_t i = 0; i < surfaces.size(); ++i) {
            RtPrim *S = surfaces[i];
            if (!RI_STATUS_FAILED(st) && !cs.interrupted) {
                st |= connPrepareSurface(S);
                // Only later surfaces are offered as partners, since earlier ones have already had
                // their turn against S.
                const std::vector<RtPrim *> after(surfaces.begin() + (long)i + 1, surfaces.end());
                for (RtFaceLoop *L : connLoops(S)) {
                    for (RtFaceEdge *fe : connEdgesOf(L)) {
                        if (RI_STATUS_FAILED(st) || cs.interrupted) break;
                        // The list of face edges was taken before matching began, so one that has
                        // since been linked or split is passed over here.
                        if (!connAvailable(fe)) continue;
                        st |= connBestFirst(S, fe, after);
                        connTestInterrupt();
                    }
                }
            }
            const bool failed = RI_STATUS_FAILED(st) || cs.interrupted;
            if (last || failed) st |= connRelease(S, !RI_STATUS_FAILED(st));
        }
        setTolerance(t0);
        s->connectFlags = D;
        if (RI_STATUS_FAILED(st) || cs.interrupted) break;
    }
    return st;
}

} // namespace

// Copies a reference list into a vector in list order. The list may be a ring or end in null; an
// empty list gives an empty vector, and repeated entries are kept.
std::vector<RtPrim *> connListPrims(void *list) {
    std::vector<RtPrim *> out;
    auto *node = (RtGenericReference *)list;
    for (RtGenericReference *n = node; n && out.size() < 100000000;) {
        out.push_back((RtPrim *)n->datum);
        n = n->next;
        if (n == node) break;
    }
    return out;
}

// Enters each usable surface in the scratch and in the prepared list. That list is also valid
// after an early failure return, which is how the caller knows what connFinish has to undo.
RtStatus connPrepareList(const std::vector<RtPrim *> &prims, std::vector<RtPrim *> &prepared) {
    SurfState *s = surfState();
    ConnScratch &cs = connScratch();
    for (RtPrim *p : prims) {
        // Passed over without an error: primitives that are not surfaces, repeats already in the
        // scratch, and surfaces whose update fails. The schedules later ignore them because they
        // have no scratch record.
        if (!surfIsSurface(p) || cs.prims.count(p) || RiPrimitiveUpdateSurface(p) != 0) continue;
        RtSurfContents *c = RiSurfContentsUnion(RiPrimitiveGetSurfContents(p), 4, SCRATCH_IDS);
        if (!c) return SURF_NOMEM;
        RtStatus st = RiPrimitiveSetSurfContents(p, c);
        if (RI_STATUS_FAILED(st)) return st;
        // World bounds, grown a little; the primitive's own bounds are left
        // as they are.
        ConnPrepared pr{};
        double b[6];
        // A surface whose bounds were never given (absent, or the empty box
        // at the origin) is not pruned by them.
        const bool stored = RiContentsFindOffset(p->contents, RI_PROP_BOUNDS) >= 0;
        const bool got = stored && RiPrimitiveGetBounds(p, b) == 0;
        const bool zero = got && b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0 && b[4] == 0 && b[5] == 0;
        if (got && !zero && b[0] <= b[1] && b[2] <= b[3] && b[4] <= b[5]) {
            if (RtTransform *xf = RiPrimitiveGetTransform(p)) {
                RtBounds src, dst;
                for (int i = 0; i < 6; ++i) src[i] = (RtFloat)b[i];
                RiTransformBounds(dst, src, xf);
                for (int i = 0; i < 6; ++i) b[i] = dst[i];
            }
            // The margin keeps surfaces whose boxes only just touch from being pruned by rounding.
            for (int i = 0; i < 3; ++i) {
                pr.world[2 * i] = b[2 * i] - 0.00001;
                pr.world[2 * i + 1] = b[2 * i + 1] + 0.00001;
            }
        } else {
            // A box this large overlaps any ordinary one, so a surface with unknown bounds is
            // compared with all the others.
            for (int i = 0; i < 3; ++i) {
                pr.world[2 * i] = -1e300;
                pr.world[2 * i + 1] = 1e300;
            }
        }
        // Recorded before the splitting below, so that a surface whose split fails is still
        // cleaned up by connFinish.
        cs.prims[p] = pr;
        prepared.push_back(p);
        if (!(s->connectFlags & 0x80u)) {
            st = splitAtTurns(p);
            if (RI_STATUS_FAILED(st)) return st;
        }
    }
    return 0;
}

void connFinish(const std::vector<RtPrim *> &prepared, bool report) {
    ConnScratch &cs = connScratch();
    RtNat32 edges = 0, linked = 0;
    RtSurfContents *empty = RiSurfContentsMatch(0, nullptr);
    for (RtPrim *p : prepared) {
        for (RtFaceLoop *l : connLoops(p))
            for (RtFaceEdge *fe : connEdgesOf(l)) {
                ++edges;
                // The partner count includes the face edge itself, so 2 is the smallest count that
                // means a join.
                if (RiFaceEdgePartnerCount(fe) >= 2) ++linked;
                cs.edges.erase(fe);
            }
        // Scratch properties still present (a surface not released) go.
        if (RiPrimitiveGetSurfContents(p) != empty) RiPrimitiveSetSurfContents(p, empty);
        cs.prims.erase(p);
    }
    if (report) {
        RiDiagnosticBegin(0x10000000u, 825, SURF_MODULE);
        // The share of linked face edges in percent: 3 of 4 gives 75. With no face edges the
        // divisor becomes 1 and the result is 0.
        RiDiagnosticDouble((double)linked / (edges ? edges : 1) * 100.0);
        RiDiagnosticEnd();
    }
    connScratchClear();
}

extern "C" {

RtStatus RiConnectSurfacesDebug(void) { return 0; }

// Runs one whole connect operation. A null list is a success with nothing done, while a missing
// surface state is an error. The tolerance and flags found on entry are the ones put back at the
// end.
static RtStatus connectList(void *list) {
    SurfState *s = surfState();
    if (!list) return 0;
    if (!s) return SURF_BAD;
    connScratchClear();
    ConnScratch &cs = connScratch();
    cs.interrupted = false;
    const std::vector<RtPrim *> prims = connListPrims(list);
    RtStatus st = 0;
    if (s->buildBoundary) {
        for (RtPrim *p : prims) {
            if (!surfIsSurface(p) || hasLoop(p)) continue;
            st |= addBoundaryLoop(p);
        }
        if (RI_STATUS_FAILED(st)) {
            connScratchClear();
            return st;
        }
    }
    std::vector<RtPrim *> prepared;
    RtStatus ps = connPrepareList(prims, prepared);
    // Any nonzero status stops here, not just a failure. What was prepared is undone and no
    // statistics are reported.
    if (ps) {
        connFinish(prepared, false);
        return st | ps;
    }
    const double t0 = s->tolerance;
    const RtBitfield D = s->connectFlags;
    if (!(D & 0x10u)) {
        st |= plainSchedule(prims, true);
    } else {
        // The plain schedule reads its passes from connectFlags, so the flags are cut down to
        // leave partial matching to the best-first run. With flags 0x18 it sees 0 and makes two
        // whole passes; best-first then makes three with the full flags.
        if (D & 0xCu) s->connectFlags = D & 0x40u;
        // The surfaces are not released in between, because the best-first schedule goes on using
        // their scratch records and does the release itself.
        st |= plainSchedule(prims, false);
        s->connectFlags = D;
        setTolerance(t0);
        if (!RI_STATUS_FAILED(st) && !cs.interrupted) st |= bestFirstSchedule(prims);
        else
            for (RtPrim *p : prepared) connRelease(p, false);
    }
    setTolerance(t0);
    s->connectFlags = D;
    connFinish(prepared, true);
    return st;
}

RtStatus RiPrimitiveReferenceConnectSurfaces(void *list) {
    // Scratch that cannot grow ends the operation with the memory status.
    try {
        return connectList(list);
    } catch (const std::bad_alloc &) {
        // The exception must not leave this C entry point. The scratch is emptied so that the next
        // operation does not start from half-built records.
        connScratchClear();
        return SURF_NOMEM;
    }
}

// Connects two surfaces through a temporary reference list. Unlike the list form, which passes
// over a surface whose update fails, this returns that status. With a equal to b the list has one
// entry, so only connections within the surface are tried.
RtStatus RiPrimitiveConnectSurfaces(RtPrim *a, RtPrim *b) {
    if (!surfIsSurface(a) || !surfIsSurface(b)) return surfRunState(SURF_BAD);
    RtStatus st = RiPrimitiveUpdateSurface(a);
    if (st) return st;
    if (b != a && (st = RiPrimitiveUpdateSurface(b)) != 0) return st;
    RtGenericReference *list = RiGenericReferenceCreate(a);
    if (!list) return SURF_NOMEM;
    if (b != a) {
        RtGenericReference *second = RiGenericReferenceCreate(b);
        if (!second) {
            RiGenericReferenceDestroy(list, nullptr);
            return SURF_NOMEM;
        }
        list = RiGenericReferenceAppend(list, second);
    }
    st = RiPrimitiveReferenceConnectSurfaces(list);
    RiGenericReferenceDestroy(list, nullptr);
    return st;
}

// Takes apart the edges of the listed surfaces. With null others each shared edge is dissolved for
// everyone on it; otherwise a face edge leaves its edge only if one of its partners belongs to a
// surface in others. Those surfaces are found by a temporary mark on their records.
RtStatus RiPrimitiveReferenceDisconnectSurfaces(void *list, void *others) {
    const std::vector<RtPrim *> prims = connListPrims(list);
    const std::vector<RtPrim *> marked = connListPrims(others);
    for (RtPrim *p : marked)
        if (RtSfFace *r = surfIsSurface(p) ? surfRecordOf(p) : nullptr) r->flags |= RECORD_MARKED;
    for (RtPrim *p : prims) {
        if (!surfIsSurface(p) || !surfRecordOf(p)) continue;
        for (RtFaceLoop *l : connLoops(p)) {
            for (RtFaceEdge *fe : connEdgesOf(l)) {
                if (!fe->link || !fe->link->edge) continue;
                RtSfEdge *edge = fe->link->edge;
                if (!others) {
                    RiSfEdgeRemoveAll(edge);
                    RiSfEdgeDestroy(edge);
                    continue;
                }
                // The partners form a ring through their links, so the walk ends when it is back
                // at fe.
                RtFaceEdge *partner = fe->link->next;
                for (int guard = 0; partner && partner != fe && guard < 1000000; ++guard) {
                    RtPrim *pp = RiSfEntityGetPrimitive(partner);
                    RtSfFace *pr = pp ? surfRecordOf(pp) : nullptr;
                    if (pr && (pr->flags & RECORD_MARKED)) {
                        RiSfEdgeRemoveFaceEdge(edge, fe);
                        RiFaceEdgeReleaseLink(fe);
                        // An edge with a single face edge left joins nothing and is destroyed. If
                        // A, B and C share an edge and A is parted from B, the count for B is
                        // still 2 and B and C stay joined.
                        if (RiFaceEdgePartnerCount(partner) <= 1 && partner->link && partner->link->edge) {
                            RtSfEdge *e = partner->link->edge;
                            RiSfEdgeRemoveAll(e);
                            RiSfEdgeDestroy(e);
                        }
                        break;
                    }
                    partner = partner->link ? partner->link->next : nullptr;
                }
            }
        }
    }
    // The mark has to come off again, or a later disconnect would take these surfaces for ones
    // named in its own list.
    for (RtPrim *p : marked)
        if (RtSfFace *r = surfIsSurface(p) ? surfRecordOf(p) : nullptr) r->flags &= (RtNat16)~RECORD_MARKED;
    return 0;
}

} // extern "C"
