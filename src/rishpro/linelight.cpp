// linelight.cpp - goniometric line lights: polylines that emit with a
// goniometric light's distribution shared out along their length. Every
// segment is a binary tree of pieces, subdivided per shaded point until
// each piece is short against its distance, then (adaptive lights) piece by
// piece in order of estimated error.
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "lightsint.h"
#include "quarn/riarealight.h"
#include "quarn/riphoto.h"
#include "quarn/risysrandom.h"
#include "quarn/riunits.h"

using namespace shpro;

namespace {

// Pieces shorter than this, in the primitive's own units, are not divided and count as dense
// enough. A top segment no longer than this is dropped when the tree is built.
constexpr double SHORT = 3e-10;
// NEVER means the halves have not been made yet. LEAF marks where the active tree ends for the
// current point. A node can be a LEAF without NEVER, because halves made for an earlier point are
// kept for reuse. The level sits in bits 3 to 6, just below LEAF, so it may not pass 15: 15 << 3
// is 0x78, and one more would run into 0x80.
constexpr RtNat32 SECOND = 0x1u, NEVER = 0x2u, TOP = 0x4u, LEAF = 0x80u;

// Per-vertex record, reached through the sample's first data word. A vertex is shared by the
// pieces that meet there, so its shadow test runs once per shaded point. The vertices belong to
// the ring in the render data, not to the tree nodes.
struct LineVertex {
    double position[3];
    RtLightSample *ringNext;
    // The pointStamp for which the geometry was last computed. A new record holds 0, a value the
    // point counter skips, so it is out of date at first use.
    RtNat32 stamp;
    // Set once the colour and visibility are known for this stamp. Geometry may be current while
    // this is still 0.
    RtInt32 evaluated;
    // The light class: 1 fully lit, 2 partly lit, 4 dark. They are separate bits so that the
    // classes of many pieces can be or-ed together.
    RtInt32 cls;
};

struct Link;

struct SegmentData {
    double mid[3];
    // This piece's fraction of the whole light's length. The top segments add up to 1 and each
    // half gets half of its parent's share.
    double share;
    double length;
    // Distance from the shaded point to the midpoint, divided by the piece's length. A larger
    // value means a finer piece; 100000 stands for a piece too short to divide.
    double ratio;
    // Estimated photometric error, already weighted by share. On an inner node it is the sum over
    // the halves once the tree has been aggregated in full.
    double error;
    RtLightSample *start;
    RtLightSample *end;
    double raw[3]; // the midpoint's own colour at the current point
};

} // namespace

// A piece of a segment. The halves stay allocated from one shaded point to the next, and only the
// LEAF flags decide how deep the tree is used for the current one.
struct RtLineSegmentNode {
    RtNat32 flags;
    RtLineSegmentNode *half[2];
    RtLineSegmentNode *parent;
    Link *links[2]; // top nodes: the link shared with the previous and the next segment
    RtLightSample *sample;
};

namespace {

// One link is held by both neighbours, as links[1] of the earlier and links[0] of the later
// segment, so it must be given back to its pool only once.
struct Link {
    RtLineSegmentNode *side[2]; // the segments before and after the shared vertex
};

// The index is fixed by the order in RiLightLineGonioPoolsCreate: 0 vertices, 1 segment data, 2
// links, 3 tree nodes. Null when there is no context or the pools are not ready, so callers have
// to check it.
RtFreeList *pool(int i) {
    RtProShadersContext *c = RiProShadersContextGet();
    return c && c->lineGonioPools.ready ? c->lineGonioPools.lists[i] : nullptr;
}
LineVertex *lv(const RtLightSample *s) { return sampleData<LineVertex>(s); }
SegmentData *sd(const RtLightSample *s) { return sampleData<SegmentData>(s); }
SegmentData *sd(const RtLineSegmentNode *n) { return sd(n->sample); }
int level(const RtLineSegmentNode *n) { return (int)((n->flags >> 3) & 15u); }
bool isLeaf(const RtLineSegmentNode *n) { return (n->flags & LEAF) != 0; }
bool neverMade(const RtLineSegmentNode *n) { return (n->flags & NEVER) != 0; }
double vis(const RtLineSegmentNode *n) { return n->sample->visibility; }

// Makes a sample with its vertex record and adds it to the ring, where lastVertex->ringNext is the
// first vertex. On failure nothing stays allocated and the ring is unchanged.
RtLightSample *makeVertex(RtLightLineGonioRenderData *d, const double *pos) {
    RtFreeList *p = pool(0);
    if (!p) return nullptr;
    RtLightSample *s = RiLightSampleCreate();
    auto *v = s ? static_cast<LineVertex *>(RiFreeListAllocate(p)) : nullptr;
    if (!v) {
        if (s) RiLightSampleDestroy(s);
        return nullptr;
    }
    std::memset((void *)v, 0, sizeof *v);
    copy3(v->position, pos);
    setSampleData(s, v);
    if (!d->lastVertex) {
        v->ringNext = s;
        d->firstVertex = s;
    } else {
        v->ringNext = lv(d->lastVertex)->ringNext;
        lv(d->lastVertex)->ringNext = s;
    }
    d->lastVertex = s;
    return s;
}

// Allocates the node, its data and its sample together, or gives back whatever was obtained and
// answers null. The end vertices are only referred to. The parent, links and halves start null and
// are set by the caller.
RtLineSegmentNode *makeNode(RtLightSample *start, RtLightSample *end, double share, RtNat32 flags) {
    RtFreeList *dp = pool(1), *np = pool(3);
    if (!dp || !np) return nullptr;
    auto *n = static_cast<RtLineSegmentNode *>(RiFreeListAllocate(np));
    auto *data = static_cast<SegmentData *>(RiFreeListAllocate(dp));
    RtLightSample *s = RiLightSampleCreate();
    if (!n || !data || !s) {
        if (n) RiFreeListDeallocate(np, n);
        if (data) RiFreeListDeallocate(dp, data);
        if (s) RiLightSampleDestroy(s);
        return nullptr;
    }
    std::memset((void *)n, 0, sizeof *n);
    std::memset((void *)data, 0, sizeof *data);
    data->start = start;
    data->end = end;
    double e[3];
    for (int k = 0; k < 3; ++k) {
        data->mid[k] = 0.5 * (lv(start)->position[k] + lv(end)->position[k]);
        e[k] = lv(end)->position[k] - lv(start)->position[k];
    }
    data->length = norm(e);
    data->share = share;
    data->ratio = 100000.0;
    setSampleData(s, data);
    n->sample = s;
    n->flags = flags;
    return n;
}

// Frees the subtree below n, whether or not it is active at the moment. The segment data has to go
// before the sample, since sd(n) finds it through the sample. The end vertices stay, as other
// pieces may use them and the ring owns them.
void freeNode(RtLineSegmentNode *n) {
    if (!n) return;
    if (!neverMade(n) || n->half[0] || n->half[1]) {
        freeNode(n->half[0]);
        freeNode(n->half[1]);
    }
    if (RtFreeList *dp = pool(1)) RiFreeListDeallocate(dp, sd(n));
    RiLightSampleDestroy(n->sample);
    if (RtFreeList *np = pool(3)) RiFreeListDeallocate(np, n);
}

// Sets distance, direction and cosine of s for the position q. When q coincides with the shaded
// point there is no direction: the cosine becomes 0, which the evaluation treats as facing away,
// and the inverse distance becomes a large finite number instead of a division by zero.
void geometry(RtLightContext *ctx, RtLightSample *s, const double *q) {
    double L[3] = {q[0] - ctx->point[0], q[1] - ctx->point[1], q[2] - ctx->point[2]};
    const double len = norm(L);
    s->squaredDistance = len * len;
    s->distance = len;
    if (len > 1e-10) {
        for (int k = 0; k < 3; ++k) s->direction[k] = L[k] / len;
        s->inverseDistance = 1 / len;
        s->cosine = ctx->noNormal ? 1.0 : dot(s->direction, ctx->normal);
    } else {
        set3(s->direction, 0);
        s->distance = s->squaredDistance = s->cosine = 0;
        s->inverseDistance = 1e20;
    }
}

// Places the sample back at the midpoint, which also undoes a jittered position left by an earlier
// evaluation, and renews the ratio that decides about subdivision.
void nodeGeometry(RtLightContext *ctx, RtLineSegmentNode *n) {
    SegmentData *data = sd(n);
    geometry(ctx, n->sample, data->mid);
    data->ratio = data->length < SHORT ? 100000.0 : n->sample->distance / data->length;
}

// The intensity colour along the sample's direction; false when none.
bool intensity(const RtLightLineGonioRenderData *d, const RtLightSample *s, double *colour) {
    const RtGonioLight *g = d->gonio;
    if (d->usesEmission && g) {
        double phi, theta;
        // The angles are taken with this light's own flipped normals, not with the planes in the
        // shared goniometric record.
        RiLightAreaGonioAngles(g, d->gonioNormal1, d->gonioNormal2, s->direction, &phi, &theta);
        const double I = g->emission(g->userData, phi, theta);
        if (I <= 0) return false;
        for (int k = 0; k < 3; ++k) colour[k] = I * g->emissionMultiplier * g->colour[k];
        return true;
    }
    if (g) {
        for (int k = 0; k < 3; ++k) colour[k] = g->constantIntensity * g->colour[k];
    } else {
        set3(colour, 1);
    }
    return true;
}

// Shadow and fall-off of a sample of intensity colour I: its class.
int shade(RtLightContext *ctx, RtLightSample *s, const double *I, bool test) {
    RtLight *light = ctx->light;
    double V = 1;
    int cls = 1;
    if (ctx->shadowsOn) {
        if (test) {
            shadowTest(light, ctx, s);
            V = s->visibility;
        } else {
            V = 0;
        }
        cls = V >= 1 ? 1 : V > 0 ? 2 : 4;
    }
    if (cls == 4) {
        s->visibility = 0;
        set3(s->colour, 0);
        return 4;
    }
    s->visibility = V;
    const bool transmitted = (ctx->shadowFlags & RI_SHADOW_FLAG_TRANSPARENT) != 0;
    double t[3];
    // The shadow test leaves the transmitted colour in s->colour, so it is saved before the result
    // overwrites it. With shadows off this copies an old value, but t is read only for class 2,
    // which needs a shadow test to have run.
    copy3(t, s->colour);
    // Fall-off type 1, or no light at all, leaves the intensity independent of distance. A partly
    // lit sample is then dimmed either by the transmitted colour or by the visibility, not by
    // both.
    if (!light || light->fallOffType == 1) {
        for (int k = 0; k < 3; ++k)
            s->colour[k] = cls == 2 ? (transmitted ? I[k] * t[k] : V * I[k]) : I[k];
        return cls;
    }
    auto fallOff = (RtLightFallOffMethod)(light->activeFallOff ? light->activeFallOff
                                                               : light->methods[RI_LIGHT_METHOD_FALL_OFF]);
    // The unit scaling works in place, so copies are scaled and the sample keeps its distance in
    // the units of the scene.
    double dist = s->distance, sq = s->squaredDistance;
    RiUnitsLinearScale(&dist);
    RiUnitsSquareScale(&sq);
    const double A = fallOff ? fallOff(light->fallOffType, light->fallOffData, dist, sq) : 1.0;
    for (int k = 0; k < 3; ++k) {
        if (transmitted) s->colour[k] = cls == 2 ? A * I[k] * t[k] : A * I[k];
        else s->colour[k] = A * V * I[k];
    }
    return cls;
}

// The first call for a new point renews the geometry. Later calls for the same point, from
// neighbouring pieces, return the stored class without another shadow test.
int evaluateVertex(RtLightLineGonioRenderData *d, RtLightContext *ctx, RtLightSample *s) {
    LineVertex *v = lv(s);
    if (v->stamp != d->pointStamp) {
        v->stamp = d->pointStamp;
        v->evaluated = 0;
        geometry(ctx, s, v->position);
    }
    if (v->evaluated) return v->cls;
    v->evaluated = 1;
    double I[3];
    if (s->cosine <= 0 || !intensity(d, s, I)) {
        s->visibility = 0;
        set3(s->colour, 0);
        return v->cls = 4;
    }
    return v->cls = shade(ctx, s, I, true);
}

// The piece estimate from its midpoint and end vertices.
int estimate(RtLineSegmentNode *n) {
    SegmentData *data = sd(n);
    RtLightSample *s = n->sample;
    double visibility = 0, value = 0, colour[3] = {0, 0, 0};
    double largest = -1e300, smallest = 1e300;
    const double midValue = RiPhotoConvertToPhoto(data->raw);
    if (s->visibility != 0) {
        visibility += 0.5 * s->visibility;
        value += 0.5 * midValue;
        for (int k = 0; k < 3; ++k) colour[k] += 0.5 * data->raw[k];
        largest = std::fmax(largest, midValue);
        smallest = std::fmin(smallest, midValue);
    }
    // A dark or zero midpoint pulls the lower extreme to 0 although it adds nothing to the mean.
    // Without this, a blocked midpoint between two lit ends would show too small an error.
    if (s->visibility == 0 || midValue <= 0) smallest = 0;
    for (RtLightSample *e : {data->start, data->end}) {
        if (e->visibility != 0) {
            const double ev = RiPhotoConvertToPhoto(e->colour);
            visibility += 0.25 * e->visibility;
            value += 0.25 * ev;
            for (int k = 0; k < 3; ++k) colour[k] += 0.25 * e->colour[k];
            largest = std::fmax(largest, ev);
            smallest = std::fmin(smallest, ev);
        } else {
            smallest = 0;
        }
    }
    if (visibility <= 0) {
        data->error = 0;
        s->visibility = 0;
        set3(s->colour, 0);
        return 4;
    }
    data->error = data->share * std::fmax(largest - value, value - smallest);
    s->visibility = visibility;
    for (int k = 0; k < 3; ++k) s->colour[k] = data->share * colour[k];
    // The tolerance is relative: a visibility of 1 within about 0.00003 is fully lit, anything
    // else above 0 is partly lit.
    return std::fabs(visibility - 1) < (visibility + 2) * 0.00001 ? 1 : 2;
}

// Evaluates both ends, through their per-point cache, then the middle, and combines them with
// estimate. The node's geometry must be current, so nodeGeometry has to run first.
int evaluatePiece(RtLightLineGonioRenderData *d, RtLightContext *ctx, RtLineSegmentNode *n) {
    SegmentData *data = sd(n);
    RtLightSample *s = n->sample;
    evaluateVertex(d, ctx, data->start);
    evaluateVertex(d, ctx, data->end);
    bool faces = s->cosine > 0;
    // With jitter, a midpoint facing away may still be moved to a part of the piece that faces the
    // point, so one facing end is enough to go on.
    if (!faces && d->jitterPointer && (data->start->cosine > 0 || data->end->cosine > 0)) faces = true;
    double I[3];
    if (!faces || !intensity(d, s, I)) {
        s->visibility = 0;
        set3(s->colour, 0);
    } else {
        bool test = s->cosine > 0;
        if (ctx->shadowsOn && d->jitterPointer && RiRandomFloat() < d->jitter) {
            const double u = RiRandomFloat();
            double q[3];
            for (int k = 0; k < 3; ++k) q[k] = u * lv(data->end)->position[k] + (1 - u) * lv(data->start)->position[k];
            geometry(ctx, s, q);
            test = s->cosine > 0;
        }
        shade(ctx, s, I, test);
    }
    // Keeps the middle's unweighted colour, since estimate replaces s->colour with the weighted
    // total of the piece.
    copy3(data->raw, s->colour);
    return estimate(n);
}

// The piece across the vertex v of n (the same level when the tree has
// it, else the coarser piece holding v); null at an open end.
RtLineSegmentNode *across(RtLineSegmentNode *n, RtLightSample *v, bool activeOnly) {
    RtLineSegmentNode *found = nullptr;
    if (n->flags & TOP) {
        const int side = sd(n)->start == v ? 0 : sd(n)->end == v ? 1 : -1;
        if (side < 0 || !n->links[side]) return nullptr;
        Link *l = n->links[side];
        found = l->side[0] == n ? l->side[1] : l->side[0];
    } else {
        RtLineSegmentNode *p = n->parent;
        RtLineSegmentNode *sibling = p->half[0] == n ? p->half[1] : p->half[0];
        if (sd(sibling)->start == v || sd(sibling)->end == v) return sibling;
        found = across(p, v, activeOnly);
    }
    while (found && level(found) < level(n) && !neverMade(found) && !(activeOnly && isLeaf(found))) {
        RtLineSegmentNode *next = nullptr;
        for (RtLineSegmentNode *h : found->half)
            if (h && (sd(h)->start == v || sd(h)->end == v)) next = h;
        if (!next) break;
        found = next;
    }
    return found;
}

// Colour and error of an inner node are sums over its halves, so the change in one node can be
// added unaltered to those of its ancestors, without aggregating the tree again.
void addUp(RtLineSegmentNode *n, const double *dc, double dv, double de) {
    for (RtLineSegmentNode *a = n->parent; a; a = a->parent) {
        for (int k = 0; k < 3; ++k) a->sample->colour[k] += dc[k];
        a->sample->visibility += dv;
        sd(a)->error += de;
    }
}

// Replaces the active leaf n by its halves, making them if they do not exist yet. Without refine
// only their geometry is set and evaluateTree must follow; with refine the halves are evaluated
// and the totals up to the top node are brought up to date. A piece that may not be divided leaves
// *done at 0 with status 0.
RtStatus split(RtLightLineGonioRenderData *d, RtLightContext *ctx, RtLineSegmentNode *n, bool refine, RtInt32 *done) {
    *done = 0;
    SegmentData *data = sd(n);
    if (neverMade(n) && (level(n) >= 15 || data->length < SHORT)) return 0;
    // A coarser active leaf at either end is split first. With n at level 2 beside a leaf at level
    // 1, the neighbour goes to level 2 before n goes to level 3. The recursion ends because it
    // moves only to lower levels. A neighbour that cannot be divided does not stop n from being
    // split.
    for (RtLightSample *v : {data->start, data->end}) {
        RtLineSegmentNode *nb = across(n, v, true);
        if (nb && isLeaf(nb) && level(nb) < level(n)) {
            RtInt32 did = 0;
            RtStatus status = split(d, ctx, nb, refine, &did);
            if (status) return status;
        }
    }
    RtLightSample *mid = nullptr;
    if (neverMade(n)) {
        // If a half cannot be made below, this vertex stays in the ring and is released with it,
        // while n remains an undivided leaf.
        mid = makeVertex(d, data->mid);
        if (!mid) return NO_MEMORY;
        const RtNat32 flags = NEVER | LEAF | ((RtNat32)(level(n) + 1) << 3);
        n->half[0] = makeNode(data->start, mid, data->share * 0.5, flags);
        n->half[1] = n->half[0] ? makeNode(mid, data->end, data->share * 0.5, flags | SECOND) : nullptr;
        if (!n->half[1]) {
            freeNode(n->half[0]);
            n->half[0] = nullptr;
            return NO_MEMORY;
        }
        n->half[0]->parent = n->half[1]->parent = n;
        n->flags &= ~(NEVER | LEAF);
    } else {
        mid = sd(n->half[0])->end;
        // The halves are marked as leaves again, since their flags may come from an earlier point
        // at which they were themselves divided. Anything below them is thereby out of use until
        // they are split.
        for (RtLineSegmentNode *h : n->half) h->flags |= LEAF;
        n->flags &= ~LEAF;
    }
    *done = 1;
    LineVertex *mv = lv(mid);
    if (mv->stamp != d->pointStamp) {
        mv->stamp = d->pointStamp;
        mv->evaluated = 0;
        geometry(ctx, mid, mv->position);
    }
    // Existing halves still carry the distances of an earlier point, and subdivide reads their
    // ratio right after this.
    for (RtLineSegmentNode *h : n->half) nodeGeometry(ctx, h);
    if (!refine) return 0;
    RtLightSample *s = n->sample;
    const double oldVisibility = s->visibility, oldError = data->error;
    double oldColour[3];
    copy3(oldColour, s->colour);
    evaluateVertex(d, ctx, mid);
    for (RtLineSegmentNode *h : n->half) evaluatePiece(d, ctx, h);
    double sv = 0.5 * vis(n->half[0]) + 0.5 * vis(n->half[1]);
    // The parent was partly lit, yet both halves came out uniformly lit or uniformly dark. Taking
    // the halves alone would drop the partial shadow already found. With an old visibility of 0.5
    // and both halves at 1, one half is set to 0.5 and the parent becomes 0.25 + 0.5 = 0.75, so it
    // still counts as partly lit.
    if (oldVisibility > 0 && oldVisibility < 1 && (sv >= 1 || sv <= 0)) {
        // The parent's own result goes to the half holding the position it
        // was evaluated at (each half keeps its own midpoint).
        double at[3];
        // The sample may have been jittered, so its position is rebuilt from direction and
        // distance instead of being taken from data->mid.
        for (int k = 0; k < 3; ++k) at[k] = ctx->point[k] + s->direction[k] * s->distance;
        double fromStart[3];
        for (int k = 0; k < 3; ++k) fromStart[k] = at[k] - lv(data->start)->position[k];
        const int i = norm(fromStart) < 0.5 * data->length ? 0 : 1;
        RtLineSegmentNode *to = n->half[i], *other = n->half[1 - i];
        RtLightSample *t = to->sample;
        copy3(t->direction, s->direction);
        t->distance = s->distance;
        t->squaredDistance = s->squaredDistance;
        t->inverseDistance = s->inverseDistance;
        t->visibility = oldVisibility;
        t->cosine = s->cosine;
        // A half carries half the share, hence half of the parent's colour and error. The
        // visibility is not weighted by share and passes over whole.
        for (int k = 0; k < 3; ++k) t->colour[k] = 0.5 * oldColour[k];
        sd(to)->error = 0.5 * oldError;
        double colour[3];
        copy3(colour, t->colour);
        double error = sd(to)->error;
        if (vis(other) != 0) {
            for (int k = 0; k < 3; ++k) colour[k] += other->sample->colour[k];
            error += sd(other)->error;
        }
        copy3(s->colour, colour);
        data->error = error;
        s->visibility = 0.5 * oldVisibility + 0.5 * vis(other);
    } else {
        for (int k = 0; k < 3; ++k) s->colour[k] = n->half[0]->sample->colour[k] + n->half[1]->sample->colour[k];
        data->error = sd(n->half[0])->error + sd(n->half[1])->error;
        s->visibility = sv;
    }
    const double dc[3] = {s->colour[0] - oldColour[0], s->colour[1] - oldColour[1], s->colour[2] - oldColour[2]};
    addUp(n, dc, 0.5 * (s->visibility - oldVisibility), data->error - oldError);
    return 0;
}

// Divides until each piece's distance is at least minimumDensity times its length or it cannot be
// divided. At a density of 1.125, a piece of length 2 at distance 2 has ratio 1 and is split;
// halves of length 1 at about the same distance reach about 2 and stay. A node already split on
// behalf of a neighbour is not a leaf here, and its halves are visited directly.
RtStatus subdivide(RtLightLineGonioRenderData *d, RtLightContext *ctx, RtLineSegmentNode *n) {
    if (isLeaf(n)) {
        if (sd(n)->ratio >= d->minimumDensity) return 0;
        RtInt32 done = 0;
        RtStatus status = split(d, ctx, n, false, &done);
        if (status || !done) return status;
    }
    for (RtLineSegmentNode *h : n->half) {
        RtStatus status = subdivide(d, ctx, h);
        if (status) return status;
    }
    return 0;
}

int evaluateTree(RtLightLineGonioRenderData *d, RtLightContext *ctx, RtLineSegmentNode *n) {
    if (isLeaf(n)) return evaluatePiece(d, ctx, n);
    // The bitwise or makes both halves be evaluated; a logical or would skip the second. The
    // result is 4 only when every leaf is dark, and 1 only when every leaf is fully lit.
    return evaluateTree(d, ctx, n->half[0]) | evaluateTree(d, ctx, n->half[1]);
}

// Fills inner nodes from their leaves, bottom up. Visibility is the mean of the halves, colour and
// error are sums. Without full, inner colours and errors keep old values, which is enough for
// buildList because it reads only their visibility; refineNeeded and choose need the full form.
void aggregate(RtLineSegmentNode *n, bool full) {
    if (isLeaf(n)) {
        if (vis(n) == 0) set3(n->sample->colour, 0);
        return;
    }
    double v = 0, colour[3] = {0, 0, 0}, error = 0;
    for (RtLineSegmentNode *h : n->half) {
        aggregate(h, full);
        if (vis(h) == 0) continue;
        v += 0.5 * vis(h);
        for (int k = 0; k < 3; ++k) colour[k] += h->sample->colour[k];
        error += sd(h)->error;
    }
    n->sample->visibility = v;
    if (full) {
        copy3(n->sample->colour, colour);
        sd(n)->error = error;
    }
}

// Uses the same tolerance as estimate, so a piece classed as fully lit there is not partial here.
bool partly(double v) { return v > 0 && std::fabs(v - 1) >= (v + 2) * 0.00001; }

// Tells whether a partly lit leaf below n could still be refined: its error counts, it is long
// enough, and it has not passed maximumDensity. Dark subtrees are skipped.
bool partlyLeafBelow(const RtLightLineGonioRenderData *d, const RtLineSegmentNode *n) {
    if (vis(n) <= 0) return false;
    if (isLeaf(n))
        return partly(vis(n)) && sd(n)->error >= 1e-10 && sd(n)->length >= SHORT && sd(n)->ratio <= d->maximumDensity;
    return partlyLeafBelow(d, n->half[0]) || partlyLeafBelow(d, n->half[1]);
}

// Compares the total error with the light's photometric power W, taken as at least 0.1. With W = 1
// and a threshold of 0.05, an error of 0.06 asks for refinement and 0.00005 ends it. In between,
// refinement goes on only while a partly lit leaf can still be divided.
bool refineNeeded(const RtLightLineGonioRenderData *d) {
    double E = 0;
    for (int i = 0; i < d->segmentCount; ++i) E += sd(d->segments[i])->error;
    const double W = std::fmax(d->photometricPower, 0.1);
    if (E < W * 0.0001) return false;
    // The error of pieces that could not be split still counts here. This can answer true with
    // nothing left to divide; the refinement loop then ends because choose finds no candidate.
    if (W * d->threshold <= E + d->removedError) return true;
    for (int i = 0; i < d->segmentCount; ++i) {
        RtLineSegmentNode *t = d->segments[i];
        if (partly(vis(t)) && sd(t)->error >= 1e-10 && partlyLeafBelow(d, t)) return true;
    }
    return false;
}

// Searches for the leaf to split next. Fully lit leaves compete by error until a partly lit leaf
// beats the best so far; from then on only partly lit ones count. For leaves met in the order full
// 0.3, partial 0.2, partial 0.4, full 0.9, the choice is the partial one with 0.4. best,
// foundPartial and candidate carry over from one segment to the next.
void choose(const RtLightLineGonioRenderData *d, RtLineSegmentNode *n, double &best, bool &foundPartial,
            RtLineSegmentNode *&candidate) {
    const double v = vis(n);
    if (v <= 0) return;
    const bool part = partly(v);
    if (!part && foundPartial) return;
    // An inner node's error is the sum of the errors below it, so when it does not exceed best no
    // leaf inside can, and the subtree is skipped.
    if (part && sd(n)->error <= best) return;
    if (!isLeaf(n)) {
        choose(d, n->half[0], best, foundPartial, candidate);
        choose(d, n->half[1], best, foundPartial, candidate);
        return;
    }
    const SegmentData *data = sd(n);
    // The level limit is not checked here. A leaf that split refuses for that reason comes back
    // with done at 0, and the refinement loop takes its error out.
    if (data->length < SHORT || data->ratio > d->maximumDensity) return;
    if (!foundPartial) {
        if (part) {
            if (data->error <= 1e-10) return;
            foundPartial = true;
        } else if (data->error <= best) {
            return;
        }
    }
    best = data->error;
    candidate = n;
}

void appendLeaves(RtLineSegmentNode *n, RtLightSample *&list) {
    if (vis(n) <= 0) return;
    if (!isLeaf(n)) {
        appendLeaves(n->half[0], list);
        appendLeaves(n->half[1], list);
        return;
    }
    // The sample's next pointer may still lead into the list of an earlier point, so it is made a
    // ring of one before it is appended.
    n->sample->next = n->sample;
    list = RiLightSampleVisibleAppend(list, n->sample);
}

// Gathers the visible leaves of all segments and marks the solution complete. The samples still
// belong to the tree, so the list holds only until the next point is evaluated or the tree is
// released. With nothing visible the list is null.
void buildList(RtLightLineGonioRenderData *d, RtLightContext *ctx) {
    RtLightSample *list = nullptr;
    for (int i = 0; i < d->segmentCount; ++i) appendLeaves(d->segments[i], list);
    ctx->sample = list;
    ctx->complete = 1;
}

// Releases what a prerender made.
void releaseBuilt(RtLightLineGonioRenderData *d) {
    RiDeallocate(d->tags);
    d->tags = nullptr;
    d->tagCount = 0;
    for (int i = 0; i < d->segmentCount; ++i) {
        RtLineSegmentNode *t = d->segments[i];
        // The next segment holds this same link as its links[0]. That pointer is cleared here,
        // otherwise the second loop would free the link again.
        if (t->links[1]) {
            if (RtFreeList *lp = pool(2)) RiFreeListDeallocate(lp, t->links[1]);
            // The neighbour on that side no longer has the link.
            for (int j = 0; j < d->segmentCount; ++j)
                if (d->segments[j]->links[0] == t->links[1]) d->segments[j]->links[0] = nullptr;
            t->links[1] = nullptr;
        }
    }
    for (int i = 0; i < d->segmentCount; ++i) {
        RtLineSegmentNode *t = d->segments[i];
        if (t->links[0]) {
            if (RtFreeList *lp = pool(2)) RiFreeListDeallocate(lp, t->links[0]);
            t->links[0] = nullptr;
        }
        freeNode(t);
    }
    RiDeallocate(d->segments);
    d->segments = nullptr;
    d->segmentCount = 0;
    if (d->lastVertex) {
        // Starts from lastVertex because its ringNext is the first vertex. The successor and the
        // record are read before the sample that leads to them is destroyed.
        RtLightSample *first = lv(d->lastVertex)->ringNext, *s = first;
        do {
            RtLightSample *next = lv(s)->ringNext;
            if (RtFreeList *vp = pool(0)) RiFreeListDeallocate(vp, lv(s));
            RiLightSampleDestroy(s);
            s = next;
        } while (s != first);
    }
    d->firstVertex = d->lastVertex = nullptr;
    if (d->expanded) {
        // A single reference to the primitive itself is what the prerender makes when the
        // expansion yields nothing, and it is destroyed as such. Any other list came from the
        // expansion and is contracted.
        if (d->expanded->next == d->expanded && d->expanded->entity == d->primitive)
            RiPrimitiveReferenceDestroy(d->expanded, 0);
        else
            RiPrimitiveReferenceContract(d->expanded);
        d->expanded = nullptr;
    }
    d->totalLength = d->inverseTotalLength = 0;
}

struct Polyline {
    RtPrim *prim;
    std::vector<void *> vertices;
    bool closed;
};

// The list argument is the last entry of a ring, so the walk begins at list->next and ends after
// list itself. Entries without an entity are passed over. A polygon without vertices still yields
// an entry, which the prerender skips when making segments.
std::vector<Polyline> polylinesOf(RtGeomReference *list) {
    std::vector<Polyline> out;
    if (!list) return out;
    RtGeomReference *r = list->next;
    for (;;) {
        auto *p = static_cast<RtPrim *>(r->entity);
        if (p) {
            const bool open = (RiPrimitiveGetFlags(p) & 0x800u) != 0;
            RtData polys{};
            void *first = nullptr;
            if (!RiPrimitiveGetProperty(p, RI_PROP_POLYS, &polys) && polys.u.ptr)
                first = *static_cast<void *const *>(polys.u.ptr);
            for (void *poly = first; poly;) {
                Polyline line{p, {}, !open};
                RtData vr{};
                if (!RiPolygonGetProperty(p, poly, RI_POLY_VREFS, &vr) && vr.u.ptr) {
                    // The vertex references form a ring of the same kind: the property leads to
                    // the last one, and the first is its successor. The guard bounds the walk
                    // should the ring not close.
                    auto *last = *static_cast<RtGeomReference *const *>(vr.u.ptr);
                    if (last) {
                        RtGeomReference *v = last->next;
                        for (int guard = 0; guard < 10000000; ++guard) {
                            line.vertices.push_back(v->entity);
                            if (v == last) break;
                            v = v->next;
                        }
                    }
                }
                out.push_back(std::move(line));
                RtData nx{};
                if (RiPolygonGetProperty(p, poly, RI_POLY_NEXT, &nx) || !nx.u.ptr) break;
                poly = *static_cast<void *const *>(nx.u.ptr);
                // The polygon chain may end in null or lead back to the first polygon; both end
                // the loop.
                if (poly == first) break;
            }
        }
        if (r == list) break;
        r = r->next;
    }
    return out;
}

} // namespace

extern "C" {

// Creates the four pools or none of those it began: when one fails, the lists made earlier in this
// call are destroyed again. Pools that are already ready are refused.
RtStatus RiLightLineGonioPoolsCreate(RtLightLineGonioPools *pools) {
    if (!pools || pools->ready) return REFUSED;
    // Ids and sizes must stay in the same order, as the functions above address the pools by these
    // indices.
    const RtControlId ids[4] = {RI_FREELIST_SHPRO_LINE_GONIO_VERTICES, RI_FREELIST_SHPRO_LINE_GONIO_SEGMENTS,
                                RI_FREELIST_SHPRO_LINE_GONIO_LINKS, RI_FREELIST_SHPRO_LINE_GONIO_TREE_NODES};
    const RtNat32 sizes[4] = {(RtNat32)sizeof(LineVertex), (RtNat32)sizeof(SegmentData), (RtNat32)sizeof(Link),
                              (RtNat32)sizeof(RtLineSegmentNode)};
    for (int i = 0; i < 4; ++i) {
        if (pools->lists[i]) return NOT_FOUND;
        pools->lists[i] = RiFreeListCreate(ids[i], sizes[i]);
        if (!pools->lists[i]) {
            for (int j = 0; j < i; ++j) {
                RiFreeListDestroy(pools->lists[j]);
                pools->lists[j] = nullptr;
            }
            return NO_MEMORY;
        }
    }
    pools->ready = 1;
    return 0;
}

RtStatus RiLightLineGonioPoolsDestroy(RtLightLineGonioPools *pools) {
    if (!pools || !pools->ready) return REFUSED;
    return destroyPoolLists(pools->ready, pools->lists);
}

// The zeroed record is what lets the first prerender call releaseBuilt on it: there are no
// segments, no vertex ring and no expansion to release.
RtLightLineGonioRenderData *RiLightLineGonioRenderDataCreate(void) {
    auto *d = static_cast<RtLightLineGonioRenderData *>(RiAllocate(sizeof(RtLightLineGonioRenderData)));
    if (d) std::memset((void *)d, 0, sizeof *d);
    return d;
}

// Codes 0 and 1 take pointers, 2 to 5 take floats; another type is refused and an unknown code
// answers BAD_UNITS. Values out of range are clamped, not refused. The light and primitive are
// only referred to and must outlive their use here.
RtStatus RiLightLineGonioRenderDataSetArg(RtLightLineGonioRenderData *d, RtInt32 code, const RtData *value) {
    if (!d || !value) return REFUSED;
    const bool pointerCode = code == 0 || code == 1;
    if (code < 0 || code > 5) return BAD_UNITS;
    if (pointerCode ? value->type != RI_TYPE_GENERICPTR : value->type != RI_TYPE_FLOAT) return REFUSED;
    const double v = value->u.d;
    switch (code) {
    case 0: {
        // The pointer names a light whose render data is read as a goniometric record, so the
        // caller must pass a light of that kind. A null pointer clears the setting with status 0;
        // a light without render data clears it too but answers NOT_FOUND.
        RtLight *light = value->u.ptr ? RiLightAliasGetLight(static_cast<RtShader *>(value->u.ptr)) : nullptr;
        RtGonioLight *g = light ? static_cast<RtGonioLight *>(light->renderData) : nullptr;
        if (!value->u.ptr || !g) {
            d->gonio = nullptr;
            d->usesEmission = 0;
            set3(d->colour, 1);
            return value->u.ptr ? NOT_FOUND : 0;
        }
        d->gonio = g;
        d->usesEmission = g->emission && !g->loadFailed && !g->constant;
        // The record is shared with its point light (and other lights): the
        // flipped normals are this line light's own.
        for (int k = 0; k < 3; ++k) {
            d->gonioNormal1[k] = -g->plane1[k];
            d->gonioNormal2[k] = -g->plane2[k];
        }
        if (RiPhotoConvertToPhoto(g->colour) > 1e-10) {
            // This is the power of the whole light; the prerender later scales it by the inverse
            // total length.
            for (int k = 0; k < 3; ++k) d->colour[k] = g->power * g->colour[k];
            d->photometricPower = RiPhotoConvertToPhoto(d->colour);
        } else {
            set3(d->colour, 0);
            d->photometricPower = 0;
        }
        break;
    }
    case 1: d->primitive = static_cast<RtPrim *>(value->u.ptr); break;
    case 2: d->minimumQuality = v < 0 ? 0 : v; break;
    case 3: d->maximumQuality = v < 0 ? 0 : v; break;
    case 4:
        d->jitter = std::fmin(1.0, std::fmax(0.0, v));
        // Points into the record itself, so the record must not be copied or moved byte by byte.
        // Below 0.0001 the pointer is null, which turns jitter off.
        d->jitterPointer = d->jitter >= 0.0001 ? &d->jitter : nullptr;
        break;
    case 5: d->threshold = v < 0.001 ? 0.001 : v; break;
    }
    return 0;
}

// Accepts polylines directly, and groups, instances and procedurals when everything they expand to
// is accepted. The walk stops at the first fault, but the expansion is contracted in either case
// and its status is or-ed in.
RtStatus RiLineGonioValidatePrimitive(RtPrim *prim) {
    if (!prim) return REFUSED;
    const RtNat32 type = RiPrimitiveGetFlags(prim) & RI_PRIM_TYPE_MASK;
    if (type == RI_PRIM_POLYLINE || type == RI_PRIM_POLYLINESET) return 0;
    if (type != RI_PRIM_GROUP && type != RI_PRIM_INSTANCE && type != RI_PRIM_PROCEDURAL) return REFUSED;
    RtGeomReference *list = RiPrimitiveExpand(prim, nullptr, 4);
    if (!list) return NOT_FOUND;
    RtStatus status = 0;
    RtGeomReference *r = list->next;
    for (;;) {
        if (r->entity) status = RiLineGonioValidatePrimitive(static_cast<RtPrim *>(r->entity));
        if (status || r == list) break;
        r = r->next;
    }
    return status | RiPrimitiveReferenceContract(list);
}

// Turns the primitive's polylines into top segments, linked where they meet, and derives the
// densities from the quality range. It must succeed before samples are asked for. Failures while
// building release everything built so far.
RtStatus RiLightLineGonioRenderDataPrerender(RtLightLineGonioRenderData *d, RtLight *) {
    if (!d) return REFUSED;
    if (d->minimumQuality > d->maximumQuality) std::swap(d->minimumQuality, d->maximumQuality);
    const double mn = d->minimumQuality, mx = d->maximumQuality;
    // Equal qualities, within a relative tolerance, leave nothing to refine between them, so the
    // light is then not adaptive.
    d->adaptive = std::fabs(mn - mx) >= (std::fabs(mn) + std::fabs(mx) + 1) * 0.0001;
    // Maps quality linearly to density: 0 gives 1.125, 0.5 gives 8.0625 and 1 gives 15.
    d->minimumDensity = mn * 13.875 + 1.125;
    d->maximumDensity = mx * 13.875 + 1.125;
    if (d->threshold < 0.001) d->threshold = 0.001;
    // A second prerender rebuilds: what the first made is released first.
    releaseBuilt(d);
    if (!d->primitive) return REFUSED;
    d->expanded = RiPrimitiveExpand(d->primitive, nullptr, 4);
    if (!d->expanded) {
        const RtNat32 type = RiPrimitiveGetFlags(d->primitive) & RI_PRIM_TYPE_MASK;
        if (type != RI_PRIM_POLYLINE && type != RI_PRIM_POLYLINESET) return NOT_FOUND;
        d->expanded = RiPrimitiveReferenceCreate(d->primitive);
        if (!d->expanded) return NO_MEMORY;
    }
    std::vector<Polyline> lines = polylinesOf(d->expanded);
    size_t count = 0;
    std::vector<RtPrim *> prims;
    for (const Polyline &l : lines) {
        const size_t m = l.vertices.size();
        // An upper bound for the segment array, since segments that are too short are dropped
        // later. Four vertices give four segments when closed and three when open.
        if (m >= 2) count += l.closed ? m : m - 1;
        // Comparing with the last entry is enough to avoid repeats, because the polylines of one
        // primitive come one after the other.
        if (prims.empty() || prims.back() != l.prim) prims.push_back(l.prim);
    }
    if (count == 0) {
        releaseBuilt(d);
        return REFUSED;
    }
    d->tags = static_cast<RtNat32 *>(RiAllocate(sizeof(RtNat32) * prims.size()));
    d->segments = static_cast<RtLineSegmentNode **>(RiAllocate(sizeof(RtLineSegmentNode *) * count));
    if (!d->tags || !d->segments) {
        releaseBuilt(d);
        return NO_MEMORY;
    }
    for (RtPrim *p : prims) d->tags[d->tagCount++] = RiPrimitiveGetTag(p);
    RtStatus status = 0;
    for (const Polyline &l : lines) {
        const size_t m = l.vertices.size();
        if (m < 2) continue;
        const size_t segments = l.closed ? m : m - 1;
        RtLightSample *first = nullptr, *previousEnd = nullptr;
        RtLineSegmentNode *previous = nullptr, *firstKept = nullptr;
        for (size_t i = 0; i < segments && !status; ++i) {
            auto position = [&](void *vertex, double *out) {
                RtData w{};
                if (!RiVertexGetProperty(l.prim, vertex, RI_VERT_WORLD, &w) && w.u.ptr)
                    copy3(out, static_cast<const double *>(w.u.ptr));
                else
                    set3(out, 0);
            };
            double p[3];
            // The end vertex of one segment is reused as the start of the next. This sharing of
            // one sample, not equal coordinates, is what across and the link test below rely on.
            RtLightSample *start = previousEnd;
            if (!start) {
                position(l.vertices[i], p);
                start = makeVertex(d, p);
            }
            if (!first) first = start;
            RtLightSample *end = nullptr;
            // The closing segment ends at the very first vertex sample instead of a second one at
            // the same place.
            if (l.closed && i + 1 == segments) {
                end = first;
            } else {
                position(l.vertices[(i + 1) % m], p);
                end = makeVertex(d, p);
            }
            if (!start || !end) {
                status = NO_MEMORY;
                break;
            }
            previousEnd = end;
            RtLineSegmentNode *node = makeNode(start, end, 0, NEVER | TOP);
            if (!node) {
                status = NO_MEMORY;
                break;
            }
            // A dropped segment breaks the chain: the next one still starts at this end vertex but
            // gets no link to the segment before the gap. The vertices stay in the ring.
            if (sd(node)->length <= SHORT) {
                freeNode(node);
                previous = nullptr;
                continue;
            }
            if (previous && sd(previous)->end == start) {
                // From here on the link is reachable through the nodes, and node is stored in
                // d->segments right after, so releaseBuilt will find both.
                auto *link = static_cast<Link *>(RiFreeListAllocate(pool(2)));
                if (!link) {
                    freeNode(node);
                    status = NO_MEMORY;
                    break;
                }
                link->side[0] = previous;
                link->side[1] = node;
                previous->links[1] = link;
                node->links[0] = link;
            }
            if (!firstKept) firstKept = node;
            d->segments[d->segmentCount++] = node;
            d->totalLength += sd(node)->length;
            previous = node;
        }
        // A closed polyline's last segment links back to its first.
        if (!status && l.closed && previous && firstKept && previous != firstKept &&
            sd(previous)->end == sd(firstKept)->start && !previous->links[1]) {
            auto *link = static_cast<Link *>(RiFreeListAllocate(pool(2)));
            if (!link) {
                status = NO_MEMORY;
            } else {
                link->side[0] = previous;
                link->side[1] = firstKept;
                previous->links[1] = link;
                firstKept->links[0] = link;
            }
        }
    }
    if (status) {
        releaseBuilt(d);
        return status;
    }
    // Each kept segment is longer than SHORT, so this means that none was kept and segmentCount is
    // 0.
    if (d->totalLength <= SHORT) return BAD_UNITS;
    d->inverseTotalLength = 1 / d->totalLength;
    // Shares can only be set now that the total is known, and before any node is halved, as halves
    // take theirs from the parent. Segments of length 3 and 1 get 0.75 and 0.25, and a half of the
    // first then 0.375.
    for (int i = 0; i < d->segmentCount; ++i) sd(d->segments[i])->share = sd(d->segments[i])->length / d->totalLength;
    RiUnitsInverseLinearScale(&d->inverseTotalLength);
    for (double &c : d->colour) c *= d->inverseTotalLength;
    return 0;
}

// Evaluates the light for a new shaded point. Either the sample list is ready and complete is 1,
// or, for a light that needs refinement, the list is null and complete is 0, and
// RiLightLineGonioRefineSolution has to follow. *lit is written only when the light contributes
// nothing.
RtStatus RiLightLineGonioSamplesInitialise(RtLightContext *ctx, RtInt32 *lit, RtLightLineGonioRenderData *d) {
    if (!ctx || !d) return REFUSED;
    if (d->segmentCount == 0) {
        if (lit) *lit = 0;
        ctx->sample = nullptr;
        return 0;
    }
    d->context = ctx;
    if (ctx->primitive) {
        const RtNat32 tag = RiPrimitiveGetTag(ctx->primitive);
        // The shaded primitive is one of the light's own. It gets a single unshadowed sample along
        // the normal with the light's colour per length, borrowed from the first segment's node.
        for (int i = 0; i < d->tagCount; ++i)
            if (d->tags[i] == tag) {
                RtLightSample *s = d->segments[0]->sample;
                copy3(s->colour, d->colour);
                copy3(s->direction, ctx->normal);
                s->distance = s->squaredDistance = s->cosine = 1;
                s->inverseDistance = 1;
                s->visibility = 1;
                s->next = s;
                ctx->sample = s;
                ctx->complete = 1;
                return 0;
            }
    }
    // A new stamp makes all cached vertex results out of date at once. Zero is skipped because
    // newly made vertices carry it.
    if (++d->pointStamp == 0) d->pointStamp = 1;
    int cls = 0;
    for (int i = 0; i < d->segmentCount; ++i) {
        RtLineSegmentNode *t = d->segments[i];
        // Folds the tree back to its top node without freeing the halves, so that split can reuse
        // them.
        t->flags |= LEAF;
        nodeGeometry(ctx, t);
        RtStatus status = subdivide(d, ctx, t);
        if (status) return status;
    }
    // Runs only after all segments are subdivided, because splitting a piece can also split one in
    // a neighbouring segment; evaluating earlier would spend shadow tests on pieces that are then
    // replaced.
    for (int i = 0; i < d->segmentCount; ++i) cls |= evaluateTree(d, ctx, d->segments[i]);
    if (cls == 4) {
        if (lit) *lit = 0;
        ctx->sample = nullptr;
        return 0;
    }
    d->removedError = 0;
    // Only a light that is not evenly lit, with shadows on and a real quality range, can need
    // refinement. In the other cases the starting subdivision is the result.
    const bool full = cls != 1 && d->adaptive && ctx->shadowsOn && ctx->shadowKind != 1 && ctx->rayPass != 1;
    for (int i = 0; i < d->segmentCount; ++i) aggregate(d->segments[i], full);
    if (full && refineNeeded(d)) {
        ctx->sample = nullptr;
        ctx->complete = 0;
        return 0;
    }
    buildList(d, ctx);
    return 0;
}

// Continues from the tree that RiLightLineGonioSamplesInitialise left for the same point. Each
// round splits the leaf chosen by error and checks the total again. The sample list is built only
// at the end, so after an error status it remains unset.
RtStatus RiLightLineGonioRefineSolution(RtLightContext *ctx, RtDouble, RtDouble, RtDouble, RtInt32, RtInt32 *lit,
                                        RtDouble *) {
    if (lit) *lit = 0;
    if (!ctx || !ctx->light) return REFUSED;
    auto *d = static_cast<RtLightLineGonioRenderData *>(ctx->light->renderData);
    if (!d) return REFUSED;
    d->removedError = 0;
    for (int guard = 0; guard < 1000000; ++guard) {
        double best = 0;
        bool foundPartial = false;
        RtLineSegmentNode *candidate = nullptr;
        for (int i = 0; i < d->segmentCount; ++i) choose(d, d->segments[i], best, foundPartial, candidate);
        if (!candidate) break;
        RtInt32 done = 0;
        RtStatus status = split(d, ctx, candidate, true, &done);
        if (status) return status;
        // The leaf cannot be divided. Its error is zeroed and taken from its ancestors, otherwise
        // choose would pick it again in every round; removedError keeps it in the threshold test.
        if (!done) {
            const double e = sd(candidate)->error;
            d->removedError += e;
            sd(candidate)->error = 0;
            for (RtLineSegmentNode *a = candidate->parent; a; a = a->parent) sd(a)->error = std::fmax(0.0, sd(a)->error - e);
        }
        if (!refineNeeded(d)) break;
    }
    buildList(d, ctx);
    return 0;
}

// The pieces must be back in the pools before these are purged, and the record goes last. The
// pools themselves stay, as they belong to the shader context and serve the other line lights.
void RiLightLineGonioRenderDataDestroy(RtLightLineGonioRenderData *d) {
    if (!d) return;
    releaseBuilt(d);
    for (int i = 0; i < 4; ++i)
        if (RtFreeList *p = pool(i)) RiFreeListPurge(p);
    RiDeallocate(d);
}

// Reads the four shadow arguments in turn and stops at the first that fails. A status of 0 with a
// null map is passed on as it is. If setting the sampling fails, the map already made is still
// left in *map for the caller.
RtStatus RiLightLineGonioShadowMapCreate(void *, RtShader *shader, RtPrim *primitive, RtShadowMap **map) {
    if (!shader || !map) return REFUSED;
    RtData resolution{}, softness{}, quality{}, tolerance{};
    RtStatus status = RiShaderGetArg(shader, "shadow resolution", &resolution);
    if (!status) status = RiShaderGetArg(shader, "shadow softness", &softness);
    if (!status) status = RiShaderGetArg(shader, "shadow quality", &quality);
    if (!status) status = RiShaderGetArg(shader, "shadow tolerance", &tolerance);
    if (status) return status;
    status = RiLightAreaShadowMapCreate(resolution.u.i32, primitive, map);
    if (status || !*map) return status;
    return RiLightShadowMapSetSampling(*map, 0.01, quality.u.i32, softness.u.d, tolerance.u.d);
}

} // extern "C"
