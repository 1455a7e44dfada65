// connect_match.cpp - matching and linking of face edges: the preparation of
// a surface's face edges, the comparison of two face edges (whole or in
// part), the pairwise and self connection of surfaces, best-first matching
// of one face edge and the release of a surface's connection data, which
// merges short unpartnered pieces back into their neighbours.
#include "quarn/ridriver.h"
#include "risurf/connectint.h"

namespace {

// Finds which face edges run along the same curve in space and links them. A surface is prepared
// first, which samples its free face edges and builds a box for each loop; the pair, self and
// best-first searches then narrow by box and hand two sides at a time to one comparison, which
// links them or only records a candidate. Linking part of a face edge splits it into pieces, so
// the searches check again and again what is still free. Samples, boxes, candidates and the
// interrupt flag are shared through the connection scratch, and the release step drops a surface's
// share of it.
bool isPiece(const void *e) { return surfKindNumber(e) == RI_SF_FACE_EDGE; }

RtTransform *xfOf(RtPrim *p) { return p ? RiPrimitiveGetTransform(p) : nullptr; }

// Only the low four flag bits count, and their value must exceed 2. Flags 3, 4 and 8 turn partial
// matching on; 1, 2 and 0x40 alone do not.
bool partialOn() {
    SurfState *s = surfState();
    return s && (s->connectFlags & 0xFu) > 2u;
}

} // namespace

// Returns a snapshot of the loops, empty for a primitive that is not a surface or has no record.
// The chain may end in null or come back to its first loop.
std::vector<RtFaceLoop *> connLoops(RtPrim *prim) {
    std::vector<RtFaceLoop *> out;
    RtSfFace *r = surfIsSurface(prim) ? surfRecordOf(prim) : nullptr;
    for (RtFaceLoop *l = r ? r->loops : nullptr; l && out.size() < 1000000; l = l->next) {
        if (!out.empty() && l == out.front()) break;
        out.push_back(l);
    }
    return out;
}

// Returns a snapshot in loop order. Face edges split after the call are still in it as they were,
// so callers that link while walking must test connAvailable on each entry.
std::vector<RtFaceEdge *> connEdgesOf(RtFaceLoop *loop) {
    std::vector<RtFaceEdge *> out;
    RtFaceEdge *first = RiFaceLoopFirstFaceEdge(loop);
    for (RtFaceEdge *e = first; e && out.size() < 10000000;) {
        out.push_back(e);
        e = RiFaceEdgeNext(e);
        if (e == first) break;
    }
    return out;
}

// A piece does not lead to the loop directly: its owner is the face edge it was split from, and
// that one's parent is the loop.
RtFaceLoop *connLoopOf(RtFaceEdge *fe) {
    if (!fe) return nullptr;
    if (isPiece(fe)) fe = (RtFaceEdge *)fe->owner;
    return fe ? fe->parent : nullptr;
}

// Tells whether a face edge may still take a partner. The partner count includes the face edge
// itself, so a link with a count of 1 is still free. When several partners are allowed, everything
// but null is available.
bool connAvailable(RtFaceEdge *fe) {
    SurfState *s = surfState();
    if (!fe) return false;
    if (s && s->multiPartner) return true;
    // A primitive-side face edge that has been split is walked as its pieces.
    if (!isPiece(fe) && isPiece(fe->owner)) return false;
    return !fe->link || RiFaceEdgePartnerCount(fe) <= 1;
}

bool connBoxesOverlap(const double a[6], const double b[6]) {
    for (int i = 0; i < 3; ++i)
        if (a[2 * i] > b[2 * i + 1] || b[2 * i] > a[2 * i + 1]) return false;
    return true;
}

void connTestInterrupt() {
    ConnScratch &cs = connScratch();
    // Once set, the flag stays set for the operation, and the driver is not asked again.
    if (cs.interrupted) return;
    if (RtDriver *d = RiDriverGet())
        if (RiDriverCheckInterrupt(d) & 64u) cs.interrupted = true;
}

// Samples the free face edges and joins their boxes into the loop's box. againstLoop reads these
// loop boxes, so both surfaces must have been through here before they are matched.
RtStatus connPrepareSurface(RtPrim *prim) {
    ConnScratch &cs = connScratch();
    RtTransform *xf = xfOf(prim);
    RtStatus st = 0;
    for (RtFaceLoop *l : connLoops(prim)) {
        ConnEdge &lb = cs.loops[l];
        bool first = true;
        for (RtFaceEdge *fe : connEdgesOf(l)) {
            if (!connAvailable(fe)) continue;
            ConnEdge *ce = connEnsureSampled(fe, xf, st);
            if (RI_STATUS_FAILED(st)) return st;
            const double *b = ce ? ce->box : cs.edges[fe].box;
            if (first) {
                std::memcpy(lb.box, b, sizeof lb.box);
                first = false;
            } else if (b[0] <= b[1]) {
                for (int i = 0; i < 3; ++i) {
                    lb.box[2 * i] = std::min(lb.box[2 * i], b[2 * i]);
                    lb.box[2 * i + 1] = std::max(lb.box[2 * i + 1], b[2 * i + 1]);
                }
            }
        }
    }
    return st;
}

// Compares two face edges. The result is 2 when a is fully linked, 1 when a part was linked and a
// can still take a partner, and 0 otherwise. Without commit nothing is linked: matches go to the
// candidate list and the result is 0 even when one was found.
int connCompare(const ConnSide &a, const ConnSide &b, bool commit, RtStatus &st, RtFaceEdge **cont) {
    SurfState *s = surfState();
    ConnScratch &cs = connScratch();
    if (cont) *cont = nullptr;
    if (!s || a.fe == b.fe) return 0;
    if (s->multiPartner) {
        // With several partners allowed, connAvailable no longer filters out linked face edges, so
        // a pair that is already joined has to be caught here.
        if (RiFaceEdgeIsPartner(a.fe, b.fe)) return 0;
    }
    RtStatus one = 0;
    ConnEdge *eb = connEnsureSampled(b.fe, b.xf, one);
    ConnEdge *ea = connEnsureSampled(a.fe, a.xf, one);
    st |= one;
    if (RI_STATUS_FAILED(one) || !ea || !eb) return 0;
    if (!connBoxesOverlap(ea->box, eb->box)) return 0;
    const double la = ea->arc, lb = eb->arc;
    const double t = connTolerance();
    // A cheap test before the points are compared. Lengths 1.0 and 1.2 differ by 0.2, below the
    // limit of 0.32, and go on; 1.0 and 1.5 differ by 0.5, above 0.35, and are left to partial
    // matching. The added 1 keeps the limit from vanishing for very short face edges.
    if (std::fabs(la - lb) < (std::fabs(la) + std::fabs(lb) + 1.0) * 0.1) {
        int k = connEndMatch(ea->ring, eb->ring);
        if (k != 0 && connCoincide(ea->ring, eb->ring, k)) {
            if (!commit) {
                // A whole match scores the full parameter span of a.
                const double score = std::fabs(ea->ring.back().t - ea->ring.front().t);
                try {
                    cs.candidates.push_back({b.prim, b.fe, b.xf, score, t});
                } catch (const std::bad_alloc &) {
                    st |= SURF_NOMEM;
                }
                return 0;
            }
            bool reversed;
            // On a face edge about as short as the tolerance both pairings of the ends can match,
            // so the end match says little about direction. The chords are compared instead: a dot
            // product of zero or less means reversed.
            if (lb >= std::max(t, 0.01)) {
                reversed = k == 2;
            } else {
                const ConnPoint &a0 = ea->ring.front(), &a1 = ea->ring.back();
                const ConnPoint &b0 = eb->ring.front(), &b1 = eb->ring.back();
                const double d = (a1.x - a0.x) * (b1.x - b0.x) + (a1.y - a0.y) * (b1.y - b0.y) +
                                 (a1.z - a0.z) * (b1.z - b0.z);
                reversed = !(d > 0);
            }
            const RtStatus ls = RiFaceEdgeLink(a.fe, b.fe, reversed ? 1 : 0);
            if (ls) st |= ls;
            // A status that is not a failure is passed on, and the link still counts as made.
            return RI_STATUS_FAILED(ls) ? 0 : 2;
        }
    }
    // Partial matching needs both lengths above the minimum, so that tiny face edges are not cut
    // further.
    if (!partialOn() || !(la > s->minEdgeLength) || !(lb > s->minEdgeLength)) return 0;
    bool matched = false;
    st |= connPartial(a, b, commit, false, cont, matched);
    if (!commit || !matched) return 0;
    // The matched face edge (its earliest piece now) is fully matched when
    // it took part in the link.
    return a.fe->link && RiFaceEdgePartnerCount(a.fe) > 1 ? 2 : 1;
}

namespace {

// Matches the face edges of S's loops in order, each against the face edges
// offered by `each` (called with the face edge and a compare function).
template <class Offer> RtStatus matchLoops(RtPrim *S, Offer offer) {
    SurfState *s = surfState();
    ConnScratch &cs = connScratch();
    RtTransform *xs = xfOf(S);
    RtStatus st = 0;
    for (RtFaceLoop *L : connLoops(S)) {
        std::vector<RtFaceEdge *> seen;
        // The loop is walked live and not from a snapshot, because the pieces that a split leaves
        // behind must get their own turn.
        RtFaceEdge *cur = RiFaceLoopFirstFaceEdge(L);
        size_t guard = 0;
        while (cur && !RI_STATUS_FAILED(st) && !cs.interrupted && ++guard < 10000000) {
            if (connAvailable(cur)) {
                // The chain fields belong to one face edge at a time and are reset before each is
                // offered.
                cs.chainFirst = nullptr;
                cs.chainCount = cs.chainLinked = 0;
                ConnSide A{S, cur, xs};
                connEnsureSampled(cur, xs, st);
                offer(A, st);
                cur = A.fe;
            }
            // A whole face edge split meanwhile is walked as its pieces.
            if (!isPiece(cur) && isPiece(cur->owner)) cur = (RtFaceEdge *)cur->owner;
            RtFaceEdge *next = RiFaceEdgeNext(cur);
            // The first face edge is fetched anew, since a split may have put a piece in its place
            // and the old pointer would not end the walk.
            if (!next || next == RiFaceLoopFirstFaceEdge(L)) break;
            cur = next;
        }
        (void)s;
        if (RI_STATUS_FAILED(st) || cs.interrupted) break;
    }
    return st;
}

// Compares A with every available face edge of a loop, stopping once A is
// fully matched (unless several partners are allowed).
void againstLoop(ConnSide &A, RtPrim *T, RtFaceLoop *L, RtStatus &st, int &result) {
    SurfState *s = surfState();
    ConnScratch &cs = connScratch();
    const ConnEdge &la = cs.loops[connLoopOf(A.fe)];
    const ConnEdge &lb = cs.loops[L];
    if (!connBoxesOverlap(la.box, lb.box)) return;
    // With partial matching a second scan gives what is left of A another chance against face
    // edges it passed before a split. The list is taken again for each scan, so pieces made in the
    // first are included.
    const int scans = partialOn() ? 2 : 1;
    for (int scan = 0; scan < scans; ++scan) {
        for (RtFaceEdge *U : connEdgesOf(L)) {
            if (result == 2 && !s->multiPartner) return;
            // A is tested again for each candidate because the comparison before may have linked
            // it.
            if (U == A.fe || !connAvailable(U) || !connAvailable(A.fe)) continue;
            ConnSide B{T, U, xfOf(T)};
            RtFaceEdge *cont = nullptr;
            const int r = connCompare(A, B, true, st, &cont);
            if (r > result) result = r;
            // After a split, A is its earliest piece: go on while it is free.
            if (r == 1) result = connAvailable(A.fe) ? 0 : 2;
            if (RI_STATUS_FAILED(st)) return;
        }
        if (result == 2 && !s->multiPartner) return;
    }
}

} // namespace

// Offers each free face edge of S to the loops of T in turn and stops at the first full match,
// unless several partners are allowed. Both surfaces must be prepared.
RtStatus connPair(RtPrim *S, RtPrim *T) {
    return matchLoops(S, [&](ConnSide &A, RtStatus &st) {
        int result = 0;
        for (RtFaceLoop *L : connLoops(T)) {
            againstLoop(A, T, L, st, result);
            if (RI_STATUS_FAILED(st) || (result == 2 && !surfState()->multiPartner)) break;
        }
    });
}

RtStatus connSelf(RtPrim *S) {
    // Loops against later loops, then face edges against the face edges
    // following them in their own loop.
    std::vector<RtFaceLoop *> loops = connLoops(S);
    RtStatus st = matchLoops(S, [&](ConnSide &A, RtStatus &st2) {
        int result = 0;
        RtFaceLoop *own = connLoopOf(A.fe);
        // Turns true once the walk has passed A's own loop, so two loops are compared only from
        // the earlier one.
        bool later = false;
        for (RtFaceLoop *L : loops) {
            if (L == own) {
                later = true;
                continue;
            }
            if (!later) continue;
            againstLoop(A, S, L, st2, result);
            if (RI_STATUS_FAILED(st2) || (result == 2 && !surfState()->multiPartner)) return;
        }
        // Within its own loop: the face edges after it.
        std::vector<RtFaceEdge *> edges = connEdgesOf(own);
        // Starting after A avoids comparing two face edges of the loop twice. If A is no longer in
        // the list there is no position to start from.
        auto at = std::find(edges.begin(), edges.end(), A.fe);
        if (at == edges.end()) return;
        for (auto it = at + 1; it != edges.end(); ++it) {
            if (result == 2 && !surfState()->multiPartner) return;
            if (!connAvailable(*it) || !connAvailable(A.fe)) continue;
            ConnSide B{S, *it, xfOf(S)};
            RtFaceEdge *cont = nullptr;
            int r = connCompare(A, B, true, st2, &cont);
            if (r == 1) r = connAvailable(A.fe) ? 0 : 2;
            result = std::max(result, r);
            if (RI_STATUS_FAILED(st2)) return;
        }
    });
    return st;
}

// Works in two steps: collect every match of a without linking, then link from the greatest score
// down. Linking may split either side, so each candidate is tested and compared again when its
// turn comes.
RtStatus connBestFirst(RtPrim *S, RtFaceEdge *a, const std::vector<RtPrim *> &after) {
    SurfState *s = surfState();
    ConnScratch &cs = connScratch();
    cs.candidates.clear();
    cs.chainFirst = nullptr;
    cs.chainCount = cs.chainLinked = 0;
    if (!connAvailable(a)) return 0;
    RtStatus st = 0;
    ConnSide A{S, a, xfOf(S)};
    ConnEdge *ea = connEnsureSampled(a, A.xf, st);
    if (!ea || RI_STATUS_FAILED(st)) return st;
    double abox[6];
    // Copied, so that the box does not depend on the sample record while other face edges are
    // sampled.
    std::memcpy(abox, ea->box, sizeof abox);
    auto offerAll = [&](RtPrim *R) {
        for (RtFaceLoop *L : connLoops(R))
            for (RtFaceEdge *U : connEdgesOf(L)) {
                if (U == a || !connAvailable(U)) continue;
                ConnSide B{R, U, xfOf(R)};
                connCompare(A, B, false, st, nullptr);
                if (RI_STATUS_FAILED(st)) return;
            }
    };
    for (RtPrim *R : after) {
        auto it = cs.prims.find(R);
        if (it == cs.prims.end() || !connBoxesOverlap(it->second.world, abox)) continue;
        st |= connPrepareSurface(R);
        if (RI_STATUS_FAILED(st)) return st;
        offerAll(R);
        if (RI_STATUS_FAILED(st)) return st;
    }
    if (!(s->connectFlags & 0x40u)) offerAll(S);
    // Greatest score first; among equal scores the one recorded first.
    while (!cs.candidates.empty() && !RI_STATUS_FAILED(st)) {
        size_t best = 0;
        for (size_t i = 1; i < cs.candidates.size(); ++i)
            if (cs.candidates[i].score > cs.candidates[best].score) best = i;
        ConnCandidate c = cs.candidates[best];
        // Erasing keeps the order of the rest, which the rule for equal scores relies on. With
        // scores 0.4, 0.9 and 0.9 the second entry is taken first, then the third.
        cs.candidates.erase(cs.candidates.begin() + (long)best);
        if (!connAvailable(c.fe) || !connAvailable(A.fe)) continue;
        // Cleared before the comparison, so that pieces reported for an earlier candidate are not
        // offered again below.
        cs.splitOff[0] = cs.splitOff[1] = nullptr;
        ConnSide B{c.prim, c.fe, c.xf};
        RtFaceEdge *cont = nullptr;
        const int r = connCompare(A, B, true, st, &cont);
        if ((r == 2 || !connAvailable(A.fe)) && !s->multiPartner) break;
        // Free pieces reported by this comparison were not in the collected list, so they are
        // compared with A and may join the candidates.
        for (RtFaceEdge *piece : cs.splitOff) {
            if (!piece || !connAvailable(piece)) continue;
            ConnSide P{c.prim, piece, c.xf};
            connCompare(A, P, false, st, nullptr);
        }
    }
    cs.candidates.clear();
    return st;
}

// Drops the sample and box records of a surface and takes off its scratch properties. Only with
// final set are short free pieces merged; without it the pieces stay as they are. The surface's
// own record in the scratch is left for connFinish.
RtStatus connRelease(RtPrim *S, bool final) {
    SurfState *s = surfState();
    ConnScratch &cs = connScratch();
    RtStatus st = 0;
    // Flag 0x20 makes this ten times as long: at a tolerance of 0.01, pieces shorter than 0.1 are
    // merged instead of those shorter than 0.01.
    const double limit = connTolerance() * ((s && (s->connectFlags & 0x20u)) ? 10.0 : 1.0);
    RtTransform *xf = xfOf(S);
    std::vector<std::pair<RtFaceEdge *, RtFaceEdge *>> pairs;
    for (RtFaceLoop *L : connLoops(S)) {
        cs.loops.erase(L);
        for (RtFaceEdge *fe : connEdgesOf(L)) {
            if (!isPiece(fe)) {
                cs.edges.erase(fe);
                continue;
            }
            // Pieces of one face edge in order: short unpartnered ones are
            // paired with a partnered neighbour.
            if (fe != ((RtFaceEdge *)fe->owner)->owner) continue;
            cs.edges.erase((RtFaceEdge *)fe->owner);
            RtFaceEdge *prev = nullptr;
            bool prevShortFree = false;
            for (RtFaceEdge *p = fe; p; p = p->next) {
                const bool partnered = p->link && RiFaceEdgePartnerCount(p) > 1;
                bool shortFree = false;
                if (final && !RI_STATUS_FAILED(st) && !partnered) {
                    ConnEdge *ce = connEnsureSampled(p, xf, st);
                    shortFree = ce && ce->arc < limit;
                }
                if (prev && final) {
                    const bool prevPartnered = prev->link && RiFaceEdgePartnerCount(prev) > 1;
                    // Just one of the two may be partnered: a short free piece joins a linked
                    // neighbour, while two free ones are not paired. The pairs are collected first
                    // because merging changes the chain being walked.
                    if (shortFree && prevPartnered) pairs.emplace_back(prev, p);
                    else if (partnered && prevShortFree) pairs.emplace_back(prev, p);
                }
                // Erased after the length test, which may itself have created the record.
                cs.edges.erase(p);
                prev = p;
                prevShortFree = shortFree;
            }
        }
    }
    // Merge each pair; a pair beginning with a piece just absorbed carries on
    // from the survivor when its second piece is free.
    RtFaceEdge *absorbed = nullptr, *survivor = nullptr;
    for (size_t i = 0; i < pairs.size() && !RI_STATUS_FAILED(st); ++i) {
        RtFaceEdge *first = pairs[i].first, *second = pairs[i].second;
        // For a short free P1, a linked P2 and a short free P3 the pairs are (P1, P2) and (P2,
        // P3). The first merge absorbs P2 into P1, so the second goes on as (P1, P3). If the
        // second piece is linked the pair is dropped.
        if (first == absorbed) {
            if (second->link) continue;
            first = survivor;
        }
        // Earlier merges may have made a pair stale, so the pieces must still be neighbours on the
        // same curve.
        if (!first || first->next != second || first->curve != second->curve) continue;
        if (first->link && second->link) continue;
        RtFaceEdge *whole = nullptr;
        if (RiFaceEdgeMergeNext(first, &whole) != 0) continue;
        absorbed = second;
        // When the merge hands back a whole face edge no piece survives, and a following pair that
        // starts from the absorbed one is dropped by the null test above.
        survivor = whole ? nullptr : first;
    }
    for (RtFaceLoop *L : connLoops(S)) {
        for (RtFaceEdge *fe : connEdgesOf(L)) cs.edges.erase(fe);
    }
    if (s) {
        RtSurfContents *empty = RiSurfContentsMatch(0, nullptr);
        if (RiPrimitiveGetSurfContents(S) != empty) RiPrimitiveSetSurfContents(S, empty);
    }
    return st;
}
