// edges.cpp - model edges and partners: partner links of face edges, the
// rings of face edges along one model edge, the vertices shared where model
// edges meet, the partner across a non-manifold edge, splitting a face edge
// with its partners, merging pieces and reversing a face record.
#include <algorithm>
#include <cmath>
#include <vector>

#include "risurf/surfint.h"

namespace {

bool isPiece(const void *e) { return surfKindNumber(e) == RI_SF_FACE_EDGE; }

RtFaceEdgeLink *newLink() {
    SurfState *s = surfState();
    return s ? surfNew<RtFaceEdgeLink>(s->linkList) : nullptr;
}

void freeLink(RtFaceEdgeLink *l) {
    if (SurfState *s = surfState(); s && l) RiFreeListDeallocate(s->linkList, l);
}

// A face edge's orientation bit (set when it has no link).
bool bitOf(const RtFaceEdge *fe) { return !fe->link || (fe->link->flags & 1u); }

RtSfEdge *edgeOf(const RtFaceEdge *fe) { return fe && fe->link ? fe->link->edge : nullptr; }

// The face edges of a model edge's ring, from its first.
std::vector<RtFaceEdge *> ringOf(RtSfEdge *e) {
    std::vector<RtFaceEdge *> out;
    if (!e || !e->first) return out;
    RtFaceEdge *f = e->first;
    do {
        out.push_back(f);
        f = f->link ? f->link->next : nullptr;
    } while (f && f != e->first && out.size() < 1000000);
    return out;
}

// Joins a ring right after its first face edge (a ring of one names itself).
void joinRing(RtSfEdge *e, RtFaceEdge *fe) {
    fe->link->edge = e;
    if (!e->first) {
        e->first = fe;
        fe->link->next = fe;
        return;
    }
    fe->link->next = e->first->link->next;
    e->first->link->next = fe;
}

// Takes a face edge out of its edge's ring (link kept, edge cleared).
void leaveRing(RtSfEdge *e, RtFaceEdge *fe) {
    if (!e || !fe->link) return;
    if (fe->link->next == fe || !fe->link->next) {
        if (e->first == fe) e->first = nullptr;
    } else {
        RtFaceEdge *p = fe;
        while (p->link->next != fe) p = p->link->next;
        p->link->next = fe->link->next;
        if (e->first == fe) e->first = fe->link->next;
    }
    fe->link->next = nullptr;
    fe->link->edge = nullptr;
}

// In the ring, the face edge from takes the place of to (its link moves).
void replaceInRing(RtFaceEdge *from, RtFaceEdge *to) {
    RtFaceEdgeLink *l = from->link;
    from->link = nullptr;
    to->link = l;
    if (!l) return;
    RtSfEdge *e = l->edge;
    if (l->next == from) l->next = to;
    else if (l->next) {
        RtFaceEdge *p = l->next;
        for (int guard = 0; p && p->link && p->link->next != from && guard < 1000000; ++guard) p = p->link->next;
        if (p && p->link && p->link->next == from) p->link->next = to;
    }
    if (e && e->first == from) e->first = to;
}

RtSfVertex *&vertexAt(RtSfEdge *e, int end) { return end == 0 ? e->start : e->end; }

// Shares one vertex among every model edge that meets at one end of e.
RtStatus shareVertices(RtSfEdge *e, int end) {
    std::vector<std::pair<RtSfEdge *, int>> pairs;
    std::vector<std::pair<RtSfEdge *, int>> work{{e, end}};
    while (!work.empty()) {
        auto [edge, at] = work.back();
        work.pop_back();
        bool seen = false;
        for (auto &p : pairs) seen |= p.first == edge && p.second == at;
        if (seen) continue;
        pairs.push_back({edge, at});
        for (RtFaceEdge *f : ringOf(edge)) {
            const bool bit = bitOf(f);
            const bool atStart = (bit && at == 0) || (!bit && at == 1);
            if (atStart) {
                RtFaceEdge *p = RiFaceEdgePrevious(f);
                if (RtSfEdge *pe = edgeOf(p)) work.push_back({pe, bitOf(p) ? 1 : 0});
            } else {
                RtFaceEdge *n = RiFaceEdgeNext(f);
                if (RtSfEdge *ne = edgeOf(n)) work.push_back({ne, bitOf(n) ? 0 : 1});
            }
        }
    }
    RtSfVertex *v = nullptr;
    for (auto &p : pairs)
        if ((v = vertexAt(p.first, p.second))) break;
    if (!v) {
        v = surfVertexCreate();
        if (!v) return 4;
    }
    for (auto &p : pairs) {
        RtSfVertex *&slot = vertexAt(p.first, p.second);
        if (slot == v) continue;
        RtSfVertex *old = slot;
        slot = v;
        v->count++;
        if (old) surfVertexRelease(old);
    }
    // A vertex made here that no end took (cannot happen: the first pair takes it).
    return 0;
}

RtStatus shareBoth(RtSfEdge *e) { return shareVertices(e, 0) | shareVertices(e, 1); }

bool linkable(RtFaceEdge *fe) {
    if (isPiece(fe)) return true;
    if (!surfIsPrimSide(fe) || isPiece(fe->owner)) return false;
    return fe->parent != nullptr;
}

// The 3-D frame of a face edge at its middle: normal N, tangent T and S = T x N.
bool middleFrame(RtFaceEdge *fe, double N[3], double T[3], double S[3]) {
    RtCurve *c = fe->curve;
    if (!c) return false;
    const double a = fe->start, b = RiFaceEdgeFinish(fe);
    const double m = 0.5 * (a + b);
    const double m2 = m + (b >= a ? 0.00001 : -0.00001);
    double uv[2], P0[3], P1[3];
    if (c->methods->uvPoint(c, m, uv) || c->methods->point(c, m, P0) || c->methods->point(c, m2, P1)) return false;
    RtSurfaceEvaluator *e = RiPrimitiveGetSurface(RiSfEntityGetPrimitive(fe));
    if (!e || RiSurfaceCalculateNormal(e, uv, nullptr, N) != 0) return false;
    for (int i = 0; i < 3; ++i) T[i] = P1[i] - P0[i];
    double l = std::sqrt(T[0] * T[0] + T[1] * T[1] + T[2] * T[2]);
    if (l == 0.0) return false;
    for (int i = 0; i < 3; ++i) T[i] /= l;
    S[0] = T[1] * N[2] - T[2] * N[1];
    S[1] = T[2] * N[0] - T[0] * N[2];
    S[2] = T[0] * N[1] - T[1] * N[0];
    l = std::sqrt(S[0] * S[0] + S[1] * S[1] + S[2] * S[2]);
    if (l > 0.0)
        for (int i = 0; i < 3; ++i) S[i] /= l;
    return true;
}

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double distance3(const double a[3], const double b[3]) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// The point of a face edge's curve at t on its surface: from the curve's
// (u, v) and the evaluator of the face edge's primitive, so that a face
// edge whose surface has not been brought up to date yet can be evaluated
// too; the curve's own point otherwise.
bool edgePoint(RtFaceEdge *fe, RtSurfaceEvaluator *e, double t, double P[3]) {
    RtCurve *c = fe->curve;
    if (!c || !c->methods) return false;
    double uv[2];
    if (e && e->methods && e->methods->point && c->methods->uvPoint && c->methods->uvPoint(c, t, uv) == 0)
        return e->methods->point(e, uv, P) == 0;
    return c->methods->point && c->methods->point(c, t, P) == 0;
}

// The parameter of R's curve, strictly between rs and rf, whose point lies
// nearest to P: the partners of a split face edge are cut where the edge is
// cut in space, whatever their own parametrisations. Partners that run at
// proportional speeds meet at `guess` (the parameter at the same fraction
// of R's interval), which is kept when R's curve cannot be evaluated or no
// point of R comes nearer.
double partnerParameter(RtFaceEdge *R, double rs, double rf, double guess, const double P[3]) {
    if (rs == rf) return guess;
    RtSurfaceEvaluator *e = RiPrimitiveGetSurface(RiSfEntityGetPrimitive(R));
    auto gap = [&](double s, double &d) {
        double Q[3];
        if (!edgePoint(R, e, s, Q)) return false;
        d = distance3(P, Q);
        return std::isfinite(d);
    };
    double best = guess, bestGap = 0;
    if (!gap(guess, bestGap)) return guess;
    // The nearest of evenly spaced samples brackets the nearest point; a
    // golden-section search narrows the bracket.
    constexpr int STEPS = 32;
    const double lo = std::min(rs, rf), hi = std::max(rs, rf), h = (hi - lo) / STEPS;
    int at = -1;
    double atGap = 0;
    for (int i = 0; i <= STEPS; ++i) {
        double d;
        if (!gap(lo + i * h, d)) return guess;
        if (at < 0 || d < atGap) at = i, atGap = d;
    }
    double a = lo + std::max(at - 1, 0) * h, b = lo + std::min(at + 1, STEPS) * h;
    const double g = 0.5 * (std::sqrt(5.0) - 1.0);
    double x1 = b - g * (b - a), x2 = a + g * (b - a), d1, d2;
    if (!gap(x1, d1) || !gap(x2, d2)) return guess;
    for (int i = 0; i < 100 && b - a > 1e-15 * (std::fabs(a) + std::fabs(b) + 1.0); ++i) {
        if (d1 <= d2) {
            b = x2, x2 = x1, d2 = d1, x1 = b - g * (b - a);
            if (!gap(x1, d1)) return guess;
        } else {
            a = x1, x1 = x2, d1 = d2, x2 = a + g * (b - a);
            if (!gap(x2, d2)) return guess;
        }
    }
    const double s = 0.5 * (a + b);
    double d;
    if (gap(s, d) && d < bestGap && s > lo && s < hi) best = s;
    return best;
}

// Splits one face edge alone at t; answers the new piece (and the first
// piece when a whole face edge was split).
RtFaceEdge *splitAlone(RtFaceEdge *F, double t, RtFaceEdge **first) {
    if (first) *first = nullptr;
    if (!isPiece(F) && isPiece(F->owner)) {
        // Already split: the piece holding t.
        RtFaceEdge *p = (RtFaceEdge *)F->owner;
        const bool up = F->finish >= F->start;
        while (p->next && (up ? p->next->start <= t : p->next->start >= t)) p = p->next;
        F = p;
    }
    RtFaceEdge *Q = surfPieceCreate();
    if (!Q) return nullptr;
    Q->start = t;
    Q->curve = F->curve;
    if (isPiece(F)) {
        Q->owner = F->owner;
        Q->parent = F->parent;
        Q->next = F->next;
        F->next = Q;
        if (F->parent && F->parent->last == F) F->parent->last = Q;
        return Q;
    }
    RtFaceEdge *P = surfPieceCreate();
    if (!P) {
        surfPieceDestroy(Q);
        return nullptr;
    }
    auto *mirror = surfKindNumber(F->owner) == RI_SF_LOOP ? (RtFaceLoop *)F->owner : nullptr;
    P->start = F->start;
    P->curve = F->curve;
    P->owner = Q->owner = F;
    P->parent = Q->parent = mirror;
    P->next = Q;
    F->owner = P;
    if (mirror) {
        if (mirror->first == F) mirror->first = P;
        if (mirror->last == F) mirror->last = Q;
    }
    if (first) *first = P;
    return Q;
}

} // namespace

RtSfVertex *surfVertexCreate() {
    SurfState *s = surfState();
    return s ? surfNew<RtSfVertex>(s->vertexList) : nullptr;
}

void surfVertexRelease(RtSfVertex *v) {
    if (!v) return;
    if (v->count > 0) v->count--;
    if (v->count == 0) {
        surfArchiveForgetObject(v);
        if (SurfState *s = surfState()) RiFreeListDeallocate(s->vertexList, v);
    }
}

RtStatus surfEdgeLeaveRing(RtFaceEdge *fe) {
    if (!fe || !fe->link) return 0;
    RtSfEdge *e = fe->link->edge;
    leaveRing(e, fe);
    RiFaceEdgeReleaseLink(fe);
    if (e && !e->first) RiSfEdgeDestroy(e);
    return 0;
}

extern "C" {

RtStatus RiFaceEdgeReleaseLink(RtFaceEdge *fe) {
    if (!fe || !fe->link) return 0;
    freeLink(fe->link);
    fe->link = nullptr;
    return 0;
}

RtStatus RiSfEdgeRemoveFaceEdge(RtSfEdge *edge, RtFaceEdge *fe) {
    if (!edge || !fe) return SURF_BAD;
    leaveRing(edge, fe);
    return 0;
}

RtStatus RiSfEdgeRemoveAll(RtSfEdge *edge) {
    if (!edge) return SURF_BAD;
    for (RtFaceEdge *f : ringOf(edge)) RiFaceEdgeReleaseLink(f);
    edge->first = nullptr;
    return 0;
}

RtStatus RiSfEdgeDestroy(RtSfEdge *edge) {
    if (!edge) return SURF_BAD;
    surfVertexRelease(edge->start);
    surfVertexRelease(edge->end);
    edge->start = edge->end = nullptr;
    return edge->kind->destroy(edge);
}

RtStatus RiFaceEdgeLink(RtFaceEdge *a, RtFaceEdge *b, RtInt32 opposite) {
    if (!a) return surfRunState(SURF_BAD);
    if (!b) {
        RtSfEdge *e = edgeOf(a);
        if (!e) return surfRunState(SURF_BAD);
        RiSfEdgeRemoveAll(e);
        RiSfEdgeDestroy(e);
        return surfRunState(0);
    }
    if (!linkable(a) || !linkable(b)) return surfRunState(SURF_BAD);
    RtSfEdge *ea = edgeOf(a), *eb = edgeOf(b);
    RtSfEdge *result = nullptr;
    if (ea && eb) {
        if (ea != eb) {
            bool opp = opposite != 0;
            if (bitOf(a) != bitOf(b)) opp = !opp;
            for (RtFaceEdge *f : ringOf(eb)) {
                leaveRing(eb, f);
                if (opp) f->link->flags ^= 1u;
                joinRing(ea, f);
            }
            eb->first = nullptr;
            // The merged edge's ends take the vertices met there.
            RtSfVertex *s = eb->start, *t = eb->end;
            eb->start = eb->end = nullptr;
            RiSfEdgeDestroy(eb);
            surfVertexRelease(s);
            surfVertexRelease(t);
        }
        result = ea;
    } else if (ea || eb) {
        RtFaceEdge *has = ea ? a : b, *lacks = ea ? b : a;
        RtFaceEdgeLink *l = newLink();
        if (!l) return surfRunState(0x40000006u);
        l->flags = bitOf(has) ? 1u : 0u;
        if (opposite) l->flags ^= 1u;
        lacks->link = l;
        result = ea ? ea : eb;
        joinRing(result, lacks);
    } else {
        RtSfEdge *e = surfEdgeCreate();
        RtFaceEdgeLink *la = e ? newLink() : nullptr;
        RtFaceEdgeLink *lb = la && b != a ? newLink() : nullptr;
        if (!e || !la || (b != a && !lb)) {
            if (e) e->kind->destroy(e);
            freeLink(la);
            return surfRunState(0x40000006u);
        }
        la->flags = 1u;
        a->link = la;
        joinRing(e, a);
        if (b != a) {
            lb->flags = opposite ? 0u : 1u;
            b->link = lb;
            joinRing(e, b);
        }
        result = e;
    }
    RtStatus st = shareBoth(result);
    return surfRunState(st ? st | 0x40000002u : 0);
}

RtStatus RiFaceEdgeLinkEnds(RtFaceEdge *a, RtInt32 endA, RtFaceEdge *b, RtInt32 endB) {
    if (!a || !b) return surfRunState(SURF_BAD);
    RtSfEdge *ea = edgeOf(a), *eb = edgeOf(b);
    if (!ea || !eb) return surfRunState(0);
    // end non-zero: the face edge's start; a face edge whose bit is set starts at its edge's start.
    const int atA = (endA != 0) == bitOf(a) ? 0 : 1;
    const int atB = (endB != 0) == bitOf(b) ? 0 : 1;
    RtSfVertex *v = vertexAt(eb, atB);
    RtSfVertex *&slot = vertexAt(ea, atA);
    if (slot != v) {
        RtSfVertex *old = slot;
        slot = v;
        if (v) v->count++;
        surfVertexRelease(old);
    }
    return surfRunState(0);
}

RtNat32 RiFaceEdgePartnerCount(RtFaceEdge *fe) {
    if (!fe || !fe->link || !fe->link->next) return 0;
    RtNat32 n = 0;
    RtFaceEdge *f = fe;
    do {
        ++n;
        f = f->link ? f->link->next : nullptr;
    } while (f && f != fe && n < 1000000);
    return n;
}

RtInt32 RiFaceEdgeIsPartner(RtFaceEdge *a, RtFaceEdge *b) {
    if (!a || !b || !a->link || !a->link->next) return 0;
    RtFaceEdge *f = a;
    RtNat32 n = 0;
    do {
        if (f == b) return 1;
        f = f->link ? f->link->next : nullptr;
    } while (f && f != a && ++n < 1000000);
    return 0;
}

RtFaceEdge *RiFaceEdgeGetPartner(RtFaceEdge *F) {
    if (!F || !F->link || !F->link->next) return nullptr;
    if (RiFaceEdgePartnerCount(F) <= 2) return F->link->next;
    double N[3], T[3], S[3];
    if (!middleFrame(F, N, T, S)) return F->link->next;
    RtFaceEdge *choice = nullptr;
    double best = 1.0;
    bool first = true;
    for (RtFaceEdge *R = F->link->next; R && R != F; R = R->link ? R->link->next : nullptr) {
        double NR[3], TR[3], SR[3];
        if (!middleFrame(R, NR, TR, SR)) continue;
        const double d = dot(SR, S);
        bool choose = false;
        if ((d > 0 && dot(N, NR) < 0) || (d < 0 && dot(N, NR) > 0)) {
            if (first) {
                if (dot(SR, N) > 0) {
                    choose = true;
                    first = false;
                } else if (d < best) {
                    choose = true;
                }
            } else if (dot(SR, N) > 0 && d > best) {
                choose = true;
            }
        } else if (d == 0) {
            if (dot(SR, N) >= 0 && dot(NR, S) > 0) {
                if (first) {
                    choose = true;
                    first = false;
                } else if (d > best) {
                    choose = true;
                }
            } else if (dot(SR, N) < 0 && dot(NR, S) < 0 && first && d < best) {
                choose = true;
            }
        }
        if (choose) {
            choice = R;
            best = d;
        }
    }
    return choice;
}

RtFaceEdge *RiFaceEdgeSplit(RtFaceEdge *F, double t, RtFaceEdge **first) {
    if (first) *first = nullptr;
    if (!F) return nullptr;
    const double fStart = F->start, fFinish = RiFaceEdgeFinish(F);
    RtSfEdge *E = edgeOf(F);
    const bool b = bitOf(F);
    // The point where F is cut, for its partners.
    double cut[3] = {0, 0, 0};
    const bool atT = E && edgePoint(F, RiPrimitiveGetSurface(RiSfEntityGetPrimitive(F)), t, cut);
    RtFaceEdge *firstPart = nullptr;
    RtFaceEdge *Q = splitAlone(F, t, &firstPart);
    if (!Q) return nullptr;
    if (first) *first = firstPart;
    if (!E) return Q;
    std::vector<RtFaceEdge *> ring = ringOf(E);
    std::vector<bool> bits;
    for (RtFaceEdge *f : ring) bits.push_back(bitOf(f));
    for (RtFaceEdge *f : ring) leaveRing(E, f);
    E->first = nullptr;
    RtSfEdge *E2 = surfEdgeCreate();
    RtSfVertex *V = E2 ? surfVertexCreate() : nullptr;
    if (!E2 || !V) {
        if (E2) E2->kind->destroy(E2);
        // Out of memory: the parts stay out of any ring.
        for (RtFaceEdge *f : ring) RiFaceEdgeReleaseLink(f);
        return Q;
    }
    E2->end = E->end;
    E2->start = V;
    E->end = V;
    V->count = 2;
    const double len = fFinish - fStart;
    const double f = len != 0.0 ? (t - fStart) / len : 0.0;
    // Places the two parts of a ring member on E and E2 by its own bit; the
    // parts keep that bit.
    auto place = [&](RtFaceEdge *whole, RtFaceEdge *part1, RtFaceEdge *part2, bool bit) {
        RtFaceEdgeLink *l1 = newLink(), *l2 = newLink();
        if (!l1 || !l2) {
            freeLink(l1);
            freeLink(l2);
            return;
        }
        if (whole != part1) RiFaceEdgeReleaseLink(whole);
        else RiFaceEdgeReleaseLink(part1);
        l1->flags = l2->flags = bit ? 1u : 0u;
        part1->link = l1;
        part2->link = l2;
        joinRing(bit ? E : E2, part1);
        joinRing(bit ? E2 : E, part2);
    };
    for (size_t i = 0; i < ring.size(); ++i) {
        RtFaceEdge *R = ring[i];
        if (R == F) {
            place(F, firstPart ? firstPart : F, Q, b);
            continue;
        }
        const double rs = R->start, rf = RiFaceEdgeFinish(R);
        double tr = bits[i] == b ? rs + f * (rf - rs) : rf + f * (rs - rf);
        if (atT) tr = partnerParameter(R, rs, rf, tr, cut);
        RtFaceEdge *rFirst = nullptr;
        RtFaceEdge *rQ = splitAlone(R, tr, &rFirst);
        if (!rQ) {
            RiFaceEdgeReleaseLink(R);
            continue;
        }
        place(R, rFirst ? rFirst : R, rQ, bits[i]);
    }
    return Q;
}

RtStatus RiFaceEdgeMergeNext(RtFaceEdge *P, RtFaceEdge **whole) {
    if (whole) *whole = nullptr;
    if (!P || !isPiece(P) || !P->next) return SURF_BAD;
    RtFaceEdge *Q = P->next;
    if (P->curve != Q->curve) return SURF_BAD;
    if (P->link && Q->link) return SURF_BAD;
    auto *F = (RtFaceEdge *)P->owner;
    const bool wholeChain = F && F->owner == P && !Q->next;
    auto removePiece = [&](RtFaceEdge *piece, RtFaceEdge *survivor) {
        RtCurve *c = piece->curve;
        if (c && c != F->curve && c != survivor->curve && !(piece->next && piece->next->curve == c) &&
            c->methods->destroy)
            c->methods->destroy(c);
        if (RtFaceLoop *l = piece->parent) {
            if (l->first == piece) l->first = survivor;
            if (l->last == piece) l->last = survivor;
        }
        surfEdgeLeaveRing(piece);
        surfPieceDestroy(piece);
    };
    if (!wholeChain) {
        if (!P->link && Q->link) replaceInRing(Q, P);
        P->next = Q->next;
        removePiece(Q, P);
        return 0;
    }
    RtFaceEdge *holder = P->link ? P : Q;
    if (holder->link) replaceInRing(holder, F);
    RtFaceLoop *mirror = P->parent;
    F->owner = mirror;
    removePiece(Q, F);
    removePiece(P, F);
    if (whole) *whole = F;
    return 0;
}

RtStatus RiFaceRecordReverse(RtSfFace *record) {
    if (!record) return SURF_BAD;
    for (RtFaceLoop *l = record->loops; l; l = l->next) {
        std::vector<RtFaceEdge *> ring;
        RtFaceEdge *fe = l->first;
        if (fe) do {
                ring.push_back(fe);
                fe = fe->next;
            } while (fe && fe != l->first);
        if (ring.empty()) continue;
        for (size_t i = 0; i < ring.size(); ++i) ring[i]->next = ring[(i + ring.size() - 1) % ring.size()];
        l->first = ring.back();
        l->last = ring.front();
        for (RtFaceEdge *e : ring) {
            const double s = e->start;
            e->start = e->finish;
            e->finish = s;
            if (isPiece(e->owner)) {
                std::vector<RtFaceEdge *> pieces;
                for (RtFaceEdge *p = (RtFaceEdge *)e->owner; p; p = p->next) pieces.push_back(p);
                std::vector<double> finishes;
                for (RtFaceEdge *p : pieces) finishes.push_back(RiFaceEdgeFinish(p));
                // finish of the last piece was the face edge's old finish (now its start)
                finishes.back() = e->start;
                for (size_t i = 0; i < pieces.size(); ++i) {
                    RtFaceEdge *p = pieces[i];
                    p->start = finishes[i];
                    p->next = i > 0 ? pieces[i - 1] : nullptr;
                    if (p->link) p->link->flags ^= 1u;
                }
                e->owner = pieces.back();
            } else if (e->link) {
                e->link->flags ^= 1u;
            }
        }
    }
    if (record->evaluator) record->evaluator->flags ^= RI_SURF_LEFT_HANDED;
    if (record->grid) {
        const RtNat32 n = (RtNat32)record->gridU * record->gridV;
        for (RtNat32 i = 0; i < n; ++i) {
            RtSfFace *cell = record->grid[i];
            for (RtFaceLoop *l = cell->loops; l; l = l->next) std::swap(l->first, l->last);
            if (cell->evaluator) cell->evaluator->flags ^= RI_SURF_LEFT_HANDED;
        }
    }
    return 0;
}

} // extern "C"
