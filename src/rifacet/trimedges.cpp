// trimedges.cpp - the face-edge stage of trimmed surfaces (see trimedges.h).
//
// A model edge's 3-D polyline runs in the model edge's direction with its
// parameters normalised to [0, 1]; each face edge on it keeps parameter-space
// entries over those points, found by evaluating its own curve at the mapped
// parameters. A face edge without a model edge is sampled on its own.
#include "rifacet/trimedges.h"

#include "quarn/risystem.h"
#include "rifacet/facetint.h"
#include "rifacet/segments.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr RtModuleId MODULE = RI_MODULE_FACETER;
// An unclosable loop is a fault of the input the caller must see.
constexpr RtStatus WARNING = RI_SEVERITY_WARNING | 0x12u;
constexpr RtStatus NO_MEMORY = 0x20000006u;
constexpr RtNat32 CONTEXT_FAILED = 0x80000080u;
constexpr int MAX_PASSES = 5;

bool eqRel(RtDouble a, RtDouble b, RtDouble tol) { return std::fabs(a - b) < tol * (std::fabs(a) + std::fabs(b) + 1.0); }

bool samePoint3(const RtDouble *a, const RtDouble *b, RtDouble tol) {
    for (int i = 0; i < 3; i++) {
        const bool tiny = std::fabs(a[i]) < 1e-10 && std::fabs(b[i]) < 1e-10;
        if (!tiny && !eqRel(a[i], b[i], tol)) return false;
    }
    return true;
}

RtSfEdge *modelOf(RtFaceEdge *fe) { return fe && fe->link ? fe->link->edge : nullptr; }

// The face edge runs with its model edge (or has none).
bool runsWith(RtFaceEdge *fe) { return !modelOf(fe) || (fe->link->flags & RI_TRIM_EDGE_WITH_MODEL); }

// The face edge's curve interval in the model edge's direction.
void intervalOf(RtFaceEdge *fe, RtDouble &start, RtDouble &end) {
    start = fe->start;
    end = RiFaceEdgeFinish(fe);
    if (!runsWith(fe)) std::swap(start, end);
}

// Face edges of a face loop, first to last in loop order: the pieces of a
// split face edge in its place (a grid face's loop is made of pieces).
std::vector<RtFaceEdge *> edgesOf(RtFaceLoop *loop) {
    std::vector<RtFaceEdge *> out;
    RtFaceEdge *first = RiFaceLoopFirstFaceEdge(loop), *last = RiFaceLoopLastFaceEdge(loop);
    for (RtFaceEdge *e = first; e && out.size() < (1u << 20);) {
        out.push_back(e);
        if (e == last) break;
        e = RiFaceEdgeNext(e);
        if (e == first) break;
    }
    return out;
}

struct Sample {
    RtDouble t, uv[2], P[3];
};

// Collector of the curve sampler's points.
struct Collector {
    std::vector<Sample> samples;
    RtCurve *curve = nullptr;
    bool failed = false;
};
thread_local Collector *t_collect = nullptr;

void putSample(RtDouble t, const RtDouble *uv, const RtDouble *P) {
    Sample s{};
    s.t = t;
    RtCurve *c = t_collect->curve;
    const bool onSurface = c->methods->surface && c->methods->surface(c);
    if (uv && onSurface) {
        s.uv[0] = uv[0];
        s.uv[1] = uv[1];
    } else if (c->methods->uvPoint) {
        // Without its surface the sampler gives no parameters: the curve's own.
        c->methods->uvPoint(c, t, s.uv);
    }
    if (P) std::memcpy(s.P, P, sizeof s.P);
    t_collect->samples.push_back(s);
}

RtStatus firstPoint(RtFacetOutput *, RtDouble t, const RtDouble *uv, const RtDouble *P, const RtDouble *,
                    const RtDouble *) {
    if (!t_collect) return 0;
    t_collect->samples.clear();
    putSample(t, uv, P);
    return 0;
}

RtStatus nextPoint(RtFacetOutput *, RtDouble t, const RtDouble *uv, const RtDouble *P, const RtDouble *,
                   const RtDouble *) {
    if (!t_collect || !P) return 0;
    if (!t_collect->samples.empty() && samePoint3(t_collect->samples.back().P, P, 1e-10)) return 0;
    putSample(t, uv, P);
    return 0;
}

RtStatus lastPoint(RtFacetOutput *, RtDouble t, const RtDouble *uv, const RtDouble *P, const RtDouble *,
                   const RtDouble *) {
    if (!t_collect || !P) return 0;
    auto &v = t_collect->samples;
    if (v.size() == 1 && eqRel(v.back().t, t, 1e-15) && samePoint3(v.back().P, P, 1e-10)) return 0;
    putSample(t, uv, P);
    return 0;
}

// Samples the face edge's curve in the model edge's direction.
RtStatus sampleCurve(RtFacetEdgeStage *st, RtFaceEdge *fe, const RtFacetCriteria *K, std::vector<Sample> &out) {
    out.clear();
    RtCurve *curve = fe->curve;
    if (!curve || !curve->methods || !st->output) return RI_ERR_BAD_ARG;
    RtDouble t0, t1;
    intervalOf(fe, t0, t1);
    const RtDouble *disc = nullptr;
    RtNat32 count = 0;
    if (curve->methods->discontinuities) count = curve->methods->discontinuities(curve, &disc);
    // A closed edge starts and ends at one point: its chord tells nothing,
    // so it is cut into quarters first.
    std::vector<RtDouble> cuts;
    if (curve->methods->uvPoint && t0 != t1) {
        RtDouble a[2] = {0, 0}, b[2] = {0, 0};
        curve->methods->uvPoint(curve, t0, a);
        curve->methods->uvPoint(curve, t1, b);
        if (eqRel(a[0], b[0], 1e-12) && eqRel(a[1], b[1], 1e-12)) {
            cuts.assign(disc, disc + count);
            for (int k = 1; k < 4; k++) cuts.push_back(t0 + (t1 - t0) * k / 4.0);
            std::sort(cuts.begin(), cuts.end());
            cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
            disc = cuts.data();
            count = static_cast<RtNat32>(cuts.size());
        }
    }
    Collector c;
    c.curve = curve;
    Collector *saved = t_collect;
    t_collect = &c;
    const RtNat32 options = st->output->options;
    st->output->options |= RI_FACET_OUT_UV;
    RtStatus s = RiFacetCurve(curve, st->transform, const_cast<RtFacetCriteria *>(K), 0, t0, t1, count, disc,
                              st->output, firstPoint, nextPoint, lastPoint);
    st->output->options = options;
    t_collect = saved;
    out.swap(c.samples);
    if (out.empty()) s |= 0x2u;
    return s;
}

// ---- Parameter mappings ----

RtDouble arcLength(RtCurve *c, RtDouble a, RtDouble b) {
    if (!c->methods->arcLength) return b - a;
    const RtDouble l = c->methods->arcLength(c, std::min(a, b), std::max(a, b), 1e-10);
    return a <= b ? l : -l;
}

enum class Mapping { Identity, Linear, ArcLength };

Mapping mappingOf(RtFaceEdge *fe) {
    if (!fe->link || !fe->link->edge) return Mapping::Linear;
    const RtNat32 f = fe->link->flags;
    if (!(f & RI_TRIM_EDGE_FIXED)) {
        fe->link->flags |= RI_TRIM_EDGE_FIXED;
        return Mapping::Linear;
    }
    if ((f & (RI_TRIM_EDGE_FIXED | RI_TRIM_EDGE_ARC_LENGTH)) == (RI_TRIM_EDGE_FIXED | RI_TRIM_EDGE_ARC_LENGTH))
        return fe->curve && fe->curve->methods && fe->curve->methods->arcLength ? Mapping::ArcLength
                                                                                : Mapping::Linear;
    if (f & RI_TRIM_EDGE_ARC_LENGTH) return Mapping::Identity;
    return Mapping::Linear;
}

// One point of a face edge's polyline: its (u, v), its 3-D point and, when
// the edge is on a model edge, the face edge's entry for it.
struct Entry {
    RtDouble uv[2];
    RtDouble P[3];
    RtFacetEdgeUV *record; // the face edge's entry, or null
};

// Frees one face edge's polyline, and its model edge's once no face edge
// on the model edge keeps one.
void freeEdgePolylines(RtFaceEdge *fe) {
    auto *uv = static_cast<RtFacetEdgeUVList *>(fe->word);
    if (uv) {
        RiFacetEdgeUVListFree(uv);
        fe->word = nullptr;
    }
    RtSfEdge *model = modelOf(fe);
    if (!model || !model->word) return;
    RtFaceEdge *partner = model->first;
    for (int guard = 0; partner && guard < (1 << 20); ++guard) {
        if (partner->word) return;
        partner = partner->link ? partner->link->next : nullptr;
        if (partner == model->first) break;
    }
    RiFacetEdgePointListFree(static_cast<RtFacetEdgePointList *>(model->word));
    model->word = nullptr;
}

// Frees the polylines of every face edge on the model edge but fe's own
// partners' uv lists (the chain changes under them).
void dropModelPolylines(RtFaceEdge *fe) {
    RtSfEdge *model = modelOf(fe);
    if (!model) {
        freeEdgePolylines(fe);
        return;
    }
    RtFaceEdge *e = model->first;
    for (int guard = 0; e && guard < (1 << 20); ++guard) {
        if (e->word) {
            RiFacetEdgeUVListFree(static_cast<RtFacetEdgeUVList *>(e->word));
            e->word = nullptr;
        }
        e = e->link ? e->link->next : nullptr;
        if (e == model->first) break;
    }
    if (model->word) RiFacetEdgePointListFree(static_cast<RtFacetEdgePointList *>(model->word));
    model->word = nullptr;
}

RtStatus noMemory(RtFacetEdgeStage *st) {
    st->status |= NO_MEMORY;
    return NO_MEMORY;
}

// The model edge's vertex at the start (end 0) or finish (end 1) of a face
// edge as it runs in its loop; null without a model edge.
RtSfVertex *loopVertexOf(RtFaceEdge *fe, int end) {
    RtSfEdge *model = modelOf(fe);
    if (!model) return nullptr;
    return (end == 0) == runsWith(fe) ? model->start : model->end;
}

// The shared points of a model edge still span it: every face edge on it
// whose polyline they back starts and ends its polyline where its curve
// starts and ends now. A face edge split since (a faceting call on a grid
// cuts the face edges of its cells, and their partners with them, at the
// cells' sides) keeps the polyline of the whole edge, whose points then
// lie beyond the part it spans; a part made anew holds none.
bool sharedPointsFit(RtSfEdge *model) {
    RtFaceEdge *e = model->first;
    bool backed = false;
    for (int guard = 0; e && guard < (1 << 20); ++guard) {
        auto *list = static_cast<RtFacetEdgeUVList *>(e->word);
        backed = backed || list;
        if (list && list->first && list->last && e->curve && e->curve->methods && e->curve->methods->uvPoint) {
            RtDouble start, end, a[2] = {0, 0}, b[2] = {0, 0};
            intervalOf(e, start, end);
            e->curve->methods->uvPoint(e->curve, start, a);
            e->curve->methods->uvPoint(e->curve, end, b);
            const double tol = 1e-9;
            if (!eqRel(a[0], list->first->u, tol) || !eqRel(a[1], list->first->v, tol) ||
                !eqRel(b[0], list->last->u, tol) || !eqRel(b[1], list->last->v, tol))
                return false;
        }
        e = e->link ? e->link->next : nullptr;
        if (e == model->first) break;
    }
    // Points no face edge on the edge holds any more belong to a face edge
    // taken off it (a part of it cut off).
    return backed;
}

// Builds the face edge's entries (and the model edge's shared points when
// nobody has sampled them yet), in the model edge's direction.
RtStatus edgeEntries(RtFacetEdgeStage *st, RtFaceEdge *fe, const RtFacetCriteria *K, std::vector<Entry> &entries) {
    entries.clear();
    RtSfEdge *model = st->share ? modelOf(fe) : nullptr;
    auto *uvList = static_cast<RtFacetEdgeUVList *>(fe->word);
    // Points that no longer span the model edge would put the far ends of
    // the whole edge into this one's facets: the face edge is sampled on
    // its own then, its partners' polylines left as they are.
    if (model && !uvList && model->word && !sharedPointsFit(model)) model = nullptr;
    if (model && !uvList && model->word) {
        // The partner sampled the edge: this face edge's points over its samples.
        auto *pl = static_cast<RtFacetEdgePointList *>(model->word);
        RtDouble start, end;
        intervalOf(fe, start, end);
        RtFacetEdgeUV *first = nullptr, *last = nullptr;
        for (RtFacetEdgePoint *p = pl->first; p; p = p->next) {
            RtDouble t;
            if (p == pl->first)
                t = start;
            else if (p == pl->last)
                t = end;
            else
                t = RiFacetEdgeMapParameter(fe, 0, p->t);
            RtDouble uv[2] = {0, 0};
            if (fe->curve && fe->curve->methods->uvPoint) fe->curve->methods->uvPoint(fe->curve, t, uv);
            RtFacetEdgeUV *e = RiFacetEdgeUVCreate(uv, p);
            if (!e) {
                if (first) RiFacetEdgeUVListFree(RiFacetEdgeUVListCreate(first, last));
                return noMemory(st);
            }
            if (last)
                last->next = e;
            else
                first = e;
            last = e;
            if (p == pl->last) break;
        }
        uvList = RiFacetEdgeUVListCreate(first, last);
        if (!uvList) return noMemory(st);
        fe->word = uvList;
        fe->link->flags |= RI_TRIM_EDGE_SAMPLED;
    }
    if (!uvList) {
        std::vector<Sample> samples;
        RtStatus s = sampleCurve(st, fe, K, samples);
        if (s & 0x2u) {
            st->status |= s;
            return s ? s : 0x2u;
        }
        const size_t n = samples.size();
        if (!model) {
            // Only this face uses the samples: no shared records.
            for (const Sample &sm : samples) {
                Entry e{};
                std::memcpy(e.uv, sm.uv, sizeof e.uv);
                std::memcpy(e.P, sm.P, sizeof e.P);
                entries.push_back(e);
            }
            return 0;
        }
        RtFacetEdgePoint *pf = nullptr, *pl = nullptr;
        RtFacetEdgeUV *uf = nullptr, *ul = nullptr;
        bool failed = false;
        for (size_t i = 0; i < n && !failed; i++) {
            const Sample &sm = samples[i];
            RtDouble t = i == 0 ? 0.0 : (i + 1 == n ? 1.0 : RiFacetEdgeMapParameter(fe, 1, sm.t));
            RtFacetEdgePoint *p = RiFacetEdgePointCreate(t, sm.P);
            if (!p) {
                failed = true;
                break;
            }
            if (pl) pl->next = p; else pf = p;
            pl = p;
            RtFacetEdgeUV *u = RiFacetEdgeUVCreate(sm.uv, p);
            if (!u) {
                failed = true;
                break;
            }
            if (ul) ul->next = u; else uf = u;
            ul = u;
        }
        RtFacetEdgePointList *plist = (!failed && pf) ? RiFacetEdgePointListCreate(pf, pl) : nullptr;
        uvList = plist ? RiFacetEdgeUVListCreate(uf, ul) : nullptr;
        if (!uvList) {
            if (plist) RiFacetEdgePointListFree(plist); else if (pf) RiFacetEdgePointListFree(RiFacetEdgePointListCreate(pf, pl));
            if (uf) RiFacetEdgeUVListFree(RiFacetEdgeUVListCreate(uf, ul));
            return noMemory(st);
        }
        if (model->word) RiFacetEdgePointListFree(static_cast<RtFacetEdgePointList *>(model->word));
        model->word = plist;
        fe->word = uvList;
        if (fe->link) fe->link->flags &= ~RI_TRIM_EDGE_SAMPLED;
    }
    for (RtFacetEdgeUV *u = uvList->first; u; u = u->next) {
        Entry e{};
        e.uv[0] = u->u;
        e.uv[1] = u->v;
        if (u->point) std::memcpy(e.P, u->point->P, sizeof e.P);
        e.record = u;
        entries.push_back(e);
        if (u == uvList->last) break;
    }
    return 0;
}

// The points of one built loop, for the crossing tests: per face edge, its
// uv polyline.
using Polyline = std::vector<std::pair<RtDouble, RtDouble>>;

bool polylinesCross(const Polyline &a, const Polyline &b, bool same) {
    for (size_t i = 0; i + 1 < a.size(); i++) {
        const RtDouble p0[2] = {a[i].first, a[i].second}, p1[2] = {a[i + 1].first, a[i + 1].second};
        for (size_t j = same ? i + 2 : 0; j + 1 < b.size(); j++) {
            const RtDouble q0[2] = {b[j].first, b[j].second}, q1[2] = {b[j + 1].first, b[j + 1].second};
            if (RiFacetSegmentsCross(p0, p1, q0, q1)) return true;
        }
    }
    return false;
}

struct LoopBuild {
    RtFaceLoop *face;
    std::vector<RtFaceEdge *> edges;
    std::vector<Polyline> lines; // per face edge, in the loop's direction
    std::vector<int> level;      // per face edge, the tightening its samples were taken with
    RtSegmentLoop *loop = nullptr;
};

void releaseLoop(RtFacetEdgeStage *st, RtSegmentLoop *&loop) {
    if (!loop) return;
    // Each segment once; data through the release function.
    RtSegment *first = loop->first, *s = first;
    const bool ring = loop->flags & (RI_TRIM_LOOP_CLOSED | RI_TRIM_LOOP_POINT);
    while (s) {
        RtSegment *n = s->next;
        const bool atLast = s == loop->last;
        RiFacetSegmentDestroy(&s, st->release);
        if ((ring && n == first) || (!ring && atLast) || !n) break;
        s = n;
    }
    loop->first = loop->last = nullptr;
    loop->flags |= RI_TRIM_LOOP_SHARED;
    RiFacetSegmentLoopDestroy(loop, nullptr);
    loop = nullptr;
}

void reportUnclosable(RtFaceEdge *fe) {
    RiDiagnosticBegin(WARNING, 583, MODULE);
    RiDiagnosticGenericPtr(fe);
    RiDiagnosticEnd();
}

// Joins the samples of one face loop into a trimming loop.
RtStatus buildLoop(RtFacetEdgeStage *st, LoopBuild &b, const RtFacetCriteria *levels) {
    struct Point {
        RtDouble uv[2], P[3];
        void *datum;
        RtSegment *seg;
    };
    std::vector<Point> pts;
    b.lines.assign(b.edges.size(), Polyline());
    std::vector<std::vector<size_t>> edgeIndex(b.edges.size());
    std::vector<Entry> entries;
    RtNat32 code = RI_TRIM_CLOSURE_OPEN;
    bool closedOnFirst = false;
    for (size_t k = 0; k < b.edges.size(); k++) {
        RtFaceEdge *fe = b.edges[k];
        const RtStatus s = edgeEntries(st, fe, &levels[b.level[k]], entries);
        if (s) return s;
        if (!runsWith(fe)) std::reverse(entries.begin(), entries.end());
        const bool lastEdge = k + 1 == b.edges.size();
        for (size_t i = 0; i < entries.size(); i++) {
            Entry &e = entries[i];
            const bool lastPoint = lastEdge && i + 1 == entries.size();
            b.lines[k].push_back({e.uv[0], e.uv[1]});
            if (i == 0 && !pts.empty()) {
                // The edge starts where the previous one ended.
                edgeIndex[k].push_back(pts.size() - 1);
                if (e.record) e.record->segment = nullptr;
                if (!lastPoint) continue;
            } else if (!lastPoint && !pts.empty() && samePoint3(pts.back().P, e.P, st->pointTolerance) &&
                       eqRel(pts.back().uv[0], e.uv[0], 0.01) && eqRel(pts.back().uv[1], e.uv[1], 0.01)) {
                // A repeated point (a degenerate edge, or samples that coincide).
                edgeIndex[k].push_back(pts.size() - 1);
                continue;
            }
            if (lastPoint && !pts.empty()) {
                RtDouble uv[2] = {e.uv[0], e.uv[1]};
                code = RiFacetLoopClosure(&st->domain, st->paramTolerance, st->pointTolerance, pts.front().uv,
                                          pts.front().P, pts.size() == 1, uv, e.P);
                // A loop whose last face edge ends at the model vertex its
                // first starts from, next to its first point in (u, v), is
                // closed, though the ends' points lie apart by the gaps of
                // the data (they may come from the neighbouring faces'
                // samples of the edges).
                RtSfVertex *from = loopVertexOf(b.edges.front(), 0);
                if (code == RI_TRIM_CLOSURE_NONE && from && from == loopVertexOf(fe, 1) && b.edges.size() > 1 &&
                    eqRel(uv[0], pts.front().uv[0], 0.01) && eqRel(uv[1], pts.front().uv[1], 0.01))
                    code = RI_TRIM_CLOSURE_CLOSED;
                if (code == RI_TRIM_CLOSURE_CLOSED || code == RI_TRIM_CLOSURE_POINT) {
                    closedOnFirst = true;
                    edgeIndex[k].push_back(0);
                    break;
                }
                if (code == RI_TRIM_CLOSURE_NONE) {
                    reportUnclosable(fe);
                    st->status |= RI_TRIM_ERR_UNCLOSABLE;
                }
                e.uv[0] = uv[0];
                e.uv[1] = uv[1];
                if (i == 0) {
                    // A one-point edge closing an open loop: the last point moves.
                    pts.back().uv[0] = uv[0];
                    pts.back().uv[1] = uv[1];
                    break;
                }
            }
            Point p{};
            std::memcpy(p.uv, e.uv, sizeof p.uv);
            std::memcpy(p.P, e.P, sizeof p.P);
            pts.push_back(p);
            edgeIndex[k].push_back(pts.size() - 1);
        }
    }
    if (pts.empty()) return 0;
    if (!closedOnFirst && code != RI_TRIM_CLOSURE_OPEN && code != RI_TRIM_CLOSURE_NONE) code = RI_TRIM_CLOSURE_OPEN;
    if (pts.size() == 1) code = RI_TRIM_CLOSURE_POINT;
    if (st->leftHanded) std::reverse(pts.begin(), pts.end());
    // Segments with their boundary vertices.
    RtSegment *first = nullptr, *last = nullptr;
    for (size_t i = 0; i < pts.size(); i++) {
        Point &p = pts[i];
        p.datum = st->vertex ? st->vertex(st->vertexData, p.uv, p.P) : nullptr;
        RtSegment *s = (st->vertex && !p.datum) ? nullptr : RiFacetSegmentCreate(p.uv, p.datum, nullptr);
        if (!s) {
            if (p.datum && st->release) st->release(p.datum);
            for (RtSegment *d = first; d;) {
                RtSegment *n = d->next;
                RiFacetSegmentDestroy(&d, st->release);
                d = n;
            }
            return noMemory(st);
        }
        p.seg = s;
        if (last) last->next = s; else first = s;
        last = s;
    }
    RtNat32 flags = code == RI_TRIM_CLOSURE_NONE ? RI_TRIM_CLOSURE_OPEN : code;
    if (flags & (RI_TRIM_LOOP_CLOSED | RI_TRIM_LOOP_POINT)) last->next = first;
    b.loop = RiFacetSegmentLoopCreateWithLast(flags, first, last, nullptr);
    if (!b.loop) {
        for (RtSegment *d = first; d;) {
            RtSegment *n = d == last ? nullptr : d->next;
            RiFacetSegmentDestroy(&d, st->release);
            d = n;
        }
        return noMemory(st);
    }
    // The entries' segments, for facet merging along shared edges.
    for (size_t k = 0; k < b.edges.size(); k++) {
        auto *list = static_cast<RtFacetEdgeUVList *>(b.edges[k]->word);
        if (!list) continue;
        std::vector<RtFacetEdgeUV *> recs;
        for (RtFacetEdgeUV *u = list->first; u; u = u->next) {
            recs.push_back(u);
            if (u == list->last) break;
        }
        if (!runsWith(b.edges[k])) std::reverse(recs.begin(), recs.end());
        for (size_t i = 0; i < recs.size() && i < edgeIndex[k].size(); i++) {
            size_t at = edgeIndex[k][i];
            if (st->leftHanded) at = pts.size() - 1 - at;
            recs[i]->segment = pts[at].seg;
        }
    }
    return 0;
}

// Scales a copy of the criteria for resampling: squared tolerances by a
// sixteenth, angles by a quarter, levels one deeper.
void tighten(RtFacetCriteria &K) {
    K.r.flatness *= 0.0625;
    K.r.silTol *= 0.0625;
    K.r.surfDev *= 0.0625;
    K.r.uvFlatness *= 0.0625;
    K.bdyFlatness *= 0.0625;
    K.bdySurfDev *= 0.0625;
    if (K.r.flags & RI_FACET_NORM_DEV) {
        const RtDouble a = std::acos(std::max(-1.0, std::min(1.0, 1.0 - K.r.normDev)));
        K.r.normDev = 1.0 - std::cos(0.25 * a);
    }
    // The curve sampler stops at the maximum level whether or not it was
    // set, so it goes one deeper too.
    if (K.r.flags & RI_FACET_MIN_LEVEL) K.r.minLevel++;
    if (K.r.maxLevel < 255) K.r.maxLevel++;
    K.r.flags |= RI_FACET_CHANGED;
}

} // namespace

extern "C" {

RtInt32 RiFacetSegmentsCross(const RtDouble p0[2], const RtDouble p1[2], const RtDouble q0[2], const RtDouble q1[2]) {
    for (int k = 0; k < 2; k++) {
        if (std::max(p0[k], p1[k]) < std::min(q0[k], q1[k])) return 0;
        if (std::max(q0[k], q1[k]) < std::min(p0[k], p1[k])) return 0;
    }
    const RtDouble dx = p1[0] - p0[0], dy = p1[1] - p0[1], ex = q1[0] - q0[0], ey = q1[1] - q0[1];
    const RtDouble g = dx * ey - dy * ex;
    if (std::fabs(g) < 1e-10 * (std::fabs(dx * ey) + std::fabs(dy * ex)) || g == 0.0) {
        // Parallel: only overlapping starts count.
        return std::hypot(p0[0] - q0[0], p0[1] - q0[1]) < 1e-10 ? 1 : 0;
    }
    const RtDouble wx = q0[0] - p0[0], wy = q0[1] - p0[1];
    const RtDouble s = (wx * ey - wy * ex) / g, t = (wx * dy - wy * dx) / g;
    const RtDouble tol = 1e-10;
    return (s > tol && s < 1 - tol && t > tol && t < 1 - tol) ? 1 : 0;
}

RtInt32 RiFacetPolylinesCross(RtSegment *aFirst, RtSegment *aLast, RtSegment *bFirst, RtSegment *bLast) {
    auto collect = [](RtSegment *f, RtSegment *l) {
        Polyline out;
        for (RtSegment *s = f; s && out.size() < (1u << 24); s = s->next) {
            out.push_back({s->x, s->y});
            if (s == l) break;
        }
        return out;
    };
    const Polyline a = collect(aFirst, aLast);
    if (aFirst == bFirst && aLast == bLast) return polylinesCross(a, a, true) ? 1 : 0;
    return polylinesCross(a, collect(bFirst, bLast), false) ? 1 : 0;
}

RtNat32 RiFacetLoopClosure(const RtFacetTrimRect *d, RtDouble paramTol, RtDouble pointTol, const RtDouble firstUV[2],
                           const RtDouble firstP[3], RtInt32 single, RtDouble uv[2], const RtDouble P[3]) {
    const bool paramSame = std::fabs(uv[0] - firstUV[0]) <= paramTol && std::fabs(uv[1] - firstUV[1]) <= paramTol;
    const bool nearSame = eqRel(uv[0], firstUV[0], 0.01) && eqRel(uv[1], firstUV[1], 0.01) && firstP && P &&
                          samePoint3(firstP, P, pointTol);
    if (paramSame || nearSame) return single ? RI_TRIM_CLOSURE_POINT : RI_TRIM_CLOSURE_CLOSED;
    auto onSide = [d](const RtDouble *p) {
        return eqRel(p[0], d->umin, 1e-10) || eqRel(p[0], d->umax, 1e-10) || eqRel(p[1], d->vmin, 1e-10) ||
               eqRel(p[1], d->vmax, 1e-10);
    };
    if (onSide(firstUV) && onSide(uv)) return RI_TRIM_CLOSURE_OPEN;
    auto near = [paramTol](RtDouble a, RtDouble b) { return std::fabs(a - b) <= paramTol; };
    const bool firstNear = near(firstUV[0], d->umin) || near(firstUV[0], d->umax) || near(firstUV[1], d->vmin) ||
                           near(firstUV[1], d->vmax);
    if (!firstNear) return RI_TRIM_CLOSURE_NONE;
    bool snapped = false;
    if (near(uv[0], d->umin)) uv[0] = d->umin, snapped = true;
    else if (near(uv[0], d->umax)) uv[0] = d->umax, snapped = true;
    if (near(uv[1], d->vmin)) uv[1] = d->vmin, snapped = true;
    else if (near(uv[1], d->vmax)) uv[1] = d->vmax, snapped = true;
    return snapped ? RI_TRIM_CLOSURE_OPEN : RI_TRIM_CLOSURE_NONE;
}

RtDouble RiFacetEdgeMapParameter(RtFaceEdge *fe, RtInt32 forward, RtDouble x) {
    if (!fe) return x;
    RtDouble start, end;
    intervalOf(fe, start, end);
    switch (mappingOf(fe)) {
    case Mapping::Identity:
        return x;
    case Mapping::ArcLength: {
        RtCurve *c = fe->curve;
        const RtDouble total = arcLength(c, start, end);
        if (total == 0.0) return forward ? 0.0 : start;
        if (forward) return arcLength(c, start, x) / total;
        // The parameter at arc length x * total from start, by bisection.
        RtDouble lo = start, hi = end;
        const RtDouble want = x * total;
        for (int i = 0; i < 200 && !eqRel(lo, hi, 1e-15); i++) {
            const RtDouble mid = 0.5 * (lo + hi);
            if ((arcLength(c, start, mid) < want) == (total > 0)) lo = mid; else hi = mid;
        }
        return 0.5 * (lo + hi);
    }
    case Mapping::Linear:
    default:
        if (end == start) return forward ? 0.0 : start;
        return forward ? (x - start) * (1.0 / (end - start)) : x * (end - start) + start;
    }
}

RtStatus RiFacetFaceLoopsSample(RtFacetEdgeStage *st) {
    if (!st || !st->criteria || !st->output) return RI_ERR_BAD_ARG;
    st->loops = nullptr;
    st->passes = 0;
    st->status = 0;
    std::vector<LoopBuild> builds;
    for (RtFaceLoop *fl = st->faceLoops; fl; fl = fl->next) {
        LoopBuild b;
        b.face = fl;
        b.edges = edgesOf(fl);
        b.level.assign(b.edges.size(), 0);
        if (!b.edges.empty()) builds.push_back(b);
    }
    auto finish = [&](RtStatus s) {
        RtSegmentLoop **tail = &st->loops;
        for (LoopBuild &b : builds) {
            if (!b.loop) continue;
            *tail = b.loop;
            tail = &b.loop->next;
        }
        *tail = nullptr;
        st->status |= s;
        return st->status;
    };
    // Criteria by tightening: each level scales the one before, so the
    // scaling accumulates from pass to pass.
    RtFacetCriteria levels[MAX_PASSES + 1];
    levels[0] = *st->criteria;
    for (int i = 1; i <= MAX_PASSES; i++) {
        levels[i] = levels[i - 1];
        tighten(levels[i]);
    }
    for (LoopBuild &b : builds) {
        const RtStatus s = buildLoop(st, b, levels);
        if (s) return finish(s);
    }
    // Crossing polylines: resample the edges involved with tighter tolerances.
    for (int pass = 0; pass < MAX_PASSES; pass++) {
        bool changed = false;
        std::vector<bool> redo(builds.size(), false);
        for (size_t i = 0; i < builds.size(); i++) {
            for (size_t k = 0; k < builds[i].edges.size(); k++) {
                const Polyline &mine = builds[i].lines[k];
                bool cross = polylinesCross(mine, mine, true);
                for (size_t j = 0; j < builds.size() && !cross; j++) {
                    for (size_t m = 0; m < builds[j].edges.size() && !cross; m++) {
                        if (j == i && m == k) continue;
                        cross = polylinesCross(mine, builds[j].lines[m], false);
                    }
                }
                if (!cross) continue;
                RtFaceEdge *fe = builds[i].edges[k];
                builds[i].level[k] = pass + 1;
                if (modelOf(fe) && st->share) {
                    dropModelPolylines(fe);
                    std::vector<Entry> entries;
                    const RtStatus s = edgeEntries(st, fe, &levels[pass + 1], entries);
                    if (s) return finish(s);
                }
                changed = true;
                redo[i] = true;
            }
        }
        if (!changed) break;
        st->passes = pass + 1;
        for (size_t i = 0; i < builds.size(); i++) {
            if (!redo[i]) continue;
            releaseLoop(st, builds[i].loop);
            const RtStatus s = buildLoop(st, builds[i], levels);
            if (s) return finish(s);
        }
    }
    return finish(0);
}

void RiFacetFaceLoopsRelease(RtFaceLoop *loops) {
    for (RtFaceLoop *fl = loops; fl; fl = fl->next)
        for (RtFaceEdge *fe : edgesOf(fl)) freeEdgePolylines(fe);
}

} // extern "C"

namespace {

// A boundary vertex of the cell: evaluated at (u, v), its point the shared
// sample's, so that both faces of an edge put the same points on it.
void *cellBoundaryVertex(void *data, const RtDouble uv[2], const RtDouble P[3]) {
    auto *cell = static_cast<RtFacetCell *>(data);
    RtFacetSurfaceVertex *v = RiFacetSurfaceVertexCreateEvaluated(cell, uv);
    if (!v) return nullptr;
    std::memcpy(v->P, P, sizeof v->P);
    v->flags |= RI_FACET_VERTEX_BOUNDARY;
    return v;
}

void releaseBoundaryVertex(void *v) { RiFacetSurfaceVertexRelease(static_cast<RtFacetSurfaceVertex *>(v), nullptr, -1); }

// Samples the face loops of a cell into trimming loops (appended to *out).
RtStatus cellLoops(RtFacetContext *c, RtFacetCell *cell, RtSegmentLoop **out) {
    auto *face = static_cast<RtSfFace *>(cell->face);
    if (!face || !face->loops) return 0;
    RtFacetState *fs = RiFacetState();
    RtFacetEdgeStage st{};
    st.faceLoops = face->loops;
    st.domain = RtFacetTrimRect{cell->u0, cell->u1, cell->v0, cell->v1};
    st.transform = c->transform;
    st.criteria = &c->criteria;
    st.output = &c->output;
    // Every model edge is tessellated once while the facets using it live.
    st.share = 1;
    const bool left = cell->surface && (cell->surface->flags & RI_SURF_LEFT_HANDED);
    st.leftHanded = left != ((c->options2 & RI_FACET_OPTION_LOOPS_TURNED) != 0) ? 1 : 0;
    st.pointTolerance = fs ? fs->controls.pointTolerance.value : 1e-10;
    st.paramTolerance = fs ? fs->controls.paramTolerance.value : 1e-10;
    st.vertex = cellBoundaryVertex;
    st.vertexData = cell;
    st.release = releaseBoundaryVertex;
    RiFacetSurfaceVertexPush(cell);
    const RtStatus s = RiFacetFaceLoopsSample(&st);
    RiFacetSurfaceVertexPop();
    *out = RiFacetLoopListAppend(*out, st.loops);
    if (s & NO_MEMORY) c->status |= CONTEXT_FAILED;
    if (s & 0x80000000u) c->status |= s;
    return s;
}

RtStatus cellEdges(RtFacetContext *c, RtFacetCell *cell) { return cellLoops(c, cell, &cell->loops); }

// The trimming preparation's point creator, handed the caller's.
thread_local RtFacetSurfaceVertex *(*t_cutPoint)(RtSegment *, RtSegment *, RtDouble, RtInt32) = nullptr;
void *cutPointThrough(RtSegment *a, RtSegment *b, RtDouble t, RtInt32 snap) {
    return t_cutPoint ? t_cutPoint(a, b, t, snap) : nullptr;
}

} // namespace

extern "C" {

RtStatus RiFacetCellEdgesTessellate(RtFacetContext *c) {
    if (!c) return RI_ERR_BAD_ARG;
    return cellEdges(c, &c->root);
}

RtStatus RiFacetGridEdgesTessellate(RtFacetContext *c) {
    if (!c) return RI_ERR_BAD_ARG;
    if (!c->cells) return cellEdges(c, &c->root);
    RtStatus st = 0;
    const RtNat32 count = (c->nu + 1) * (c->nv + 1);
    for (RtNat32 i = 0; i < count && !(st & 0x80000000u) && !(st & NO_MEMORY); i++) {
        RtFacetCell *cell = &c->cells[i];
        if (cell->flags & RI_FACET_CELL_RELEASED) continue;
        st |= cellEdges(c, cell);
    }
    return st;
}

} // extern "C"

extern "C" {

RtInt32 RiFacetTrimLoopsPrepare(void *faceLoops, RtFacetQuad *root, const RtDouble box[4], RtInt32 one, RtNat32 mode,
                                RtNat32 *kind, RtInt32 *outer,
                                RtFacetSurfaceVertex *(*point)(RtSegment *, RtSegment *, RtDouble, RtInt32),
                                RtSegmentLoop **loops, RtSegmentLoop **boundary) {
    if (loops) *loops = nullptr;
    if (boundary) *boundary = nullptr;
    if (outer) *outer = 0;
    RtFacetState *fs = RiFacetState();
    RtFacetCell *cell = fs && fs->vertices.started ? fs->vertices.current : nullptr;
    auto *face = cell ? static_cast<RtSfFace *>(cell->face) : nullptr;
    if (!faceLoops || !box || !loops || !boundary || !cell || !cell->context || !face ||
        face->loops != static_cast<RtFaceLoop *>(faceLoops))
        return 0;
    RtFacetContext *c = cell->context;
    // The cell's loops when the edge stage has run for it; else made here,
    // and then handed over to the prepared loops.
    const bool own = cell->loops == nullptr;
    RtSegmentLoop *input = cell->loops;
    if (own) {
        const RtStatus s = cellLoops(c, cell, &input);
        if (s) {
            RiFacetSegmentLoopListDestroy(&input, 1, releaseBoundaryVertex);
            return 0;
        }
    }
    RtFacetTrimPrepare args{};
    args.loops = &input;
    args.root = root;
    args.box = RtFacetTrimRect{box[0], box[1], box[2], box[3]};
    args.clip = one;
    args.strict = mode ? 1 : 0;
    // The edge stage drops repeated points already; the prepared loops share
    // the sampled loops' vertices, so no cleaned copies are made here.
    args.kind = 0;
    auto *saved = t_cutPoint;
    t_cutPoint = point;
    args.point = cutPointThrough;
    const RtInt32 ok = RiFacetLoopsPrepare(&args);
    t_cutPoint = saved;
    // The preparation puts closed loops before open ones: the cell keeps
    // the reordered list's head.
    if (!own) cell->loops = input;
    if (!ok) {
        RiFacetTrimLoopsFree(&args.pieces);
        RiFacetTrimLoopsFree(&args.boundary);
        if (args.status & NO_MEMORY) c->status |= CONTEXT_FAILED;
        if (own) RiFacetSegmentLoopListDestroy(&input, 1, releaseBoundaryVertex);
        return 0;
    }
    if (own) {
        // Each prepared loop takes over the segments of the loop it copies;
        // loops that take no part go with their vertices.
        for (RtSegmentLoop *p = args.pieces; p; p = p->next) {
            if (!(p->flags & RI_TRIM_LOOP_SHARED)) continue;
            for (RtSegmentLoop *l = input; l; l = l->next) {
                if (l->first != p->first || (l->flags & RI_TRIM_LOOP_SHARED)) continue;
                l->flags |= RI_TRIM_LOOP_SHARED;
                p->flags &= ~RI_TRIM_LOOP_SHARED;
                break;
            }
        }
        RiFacetSegmentLoopListDestroy(&input, 1, releaseBoundaryVertex);
        // The covering takes the region to lie on the left of every loop:
        // a loop given the other way round than its nesting says is turned.
        for (RtSegmentLoop *p = args.pieces; p; p = p->next) {
            if (!RiFacetLoopMatchCode(p)) continue;
            for (RtSegmentLoop *b = args.boundary; b; b = b->next)
                if (b->first == p->first) b->last = p->last;
        }
    } else {
        // The prepared loops share the cell's loops' segments: the cell's
        // loops (which own them, and got their codes) are turned, and the
        // copies follow.
        for (RtSegmentLoop *l = input; l; l = l->next) {
            if (!RiFacetLoopMatchCode(l)) continue;
            for (RtSegmentLoop *q : {args.pieces, args.boundary})
                for (; q; q = q->next)
                    if (q->first == l->first) q->last = l->last;
        }
    }
    *loops = args.pieces;
    *boundary = args.boundary;
    if (kind) *kind = static_cast<RtNat32>(args.kind);
    if (outer) *outer = args.outerNeeded;
    return 1;
}

} // extern "C"
