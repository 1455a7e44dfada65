// skymesh.cpp - the sky's hemisphere mesh of spherical triangles and its
// adaptive sampling for a shaded point: uniform subdivision to the minimum
// level, then, for an adaptive sky, splitting the patch of largest
// estimated error until the error is small against the total.
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "lightsint.h"
#include "quarn/rigeom.h"
#include "quarn/riphoto.h"
#include "quarn/risky.h"
#include "quarn/risysrandom.h"
#include "skyint.h"
#include "quarn/riraycast.h"

using namespace shpro;

namespace {

// Samples the sky for one point at a time on a tree of spherical triangles under four roots.
// Starting a point makes the roots active again, subdivides to the minimum level and evaluates the
// active leaves; sums and errors then go up the tree, and refinement follows the largest error
// down to the next leaf to split. Patches and vertices are kept from point to point, so activity
// is a matter of flags, and a stamp tells which vertices are up to date. The current root, level
// cap and stamp are shared through the render data, so a point must be finished before the next is
// started.
constexpr double FACING = 0.008726535498373935; // sin 0.5 degrees
// One centre and three corners weigh 19/46 + 3 x 9/46 = 1, so four equal values give back that
// same value.
constexpr double W_CENTRE = 0.41304347826086957;  // 19/46
constexpr double W_CORNER = 0.1956521739130435;   // 9/46
constexpr RtNat32 ROOT = RI_SKY_PATCH_ROOT, NEVER = RI_SKY_PATCH_NEVER_SPLIT, LEAF = RI_SKY_PATCH_ACTIVE_LEAF;

// A mesh vertex's own record (the light-specific data of its sample).
struct SkyVertex {
    RtSkyPatch *patch;       // the patch whose centre it is (corners: the last patch made with it)
    // The sample's own direction may be moved for a jittered test or a handed-over result; this
    // one stays and is used to restore it.
    double dir[3];           // its fixed direction
    // Fixed when the vertex is made, since it depends on the sky and not on the shaded point.
    double radiance;         // distribution x zenith luminance, cd/m2
    double pointRadiance;    // the radiance it stands for at the current point
    double value;            // radiance x visibility at the current point
    // Kept apart because the estimate overwrites the centre sample's colour with the patch's
    // total.
    double raw[3];           // its own colour at the current point (before the patch estimate)
    // Neighbouring points are often blocked by the same polygon, so it is tried before a full
    // shadow test.
    RtPrim *occluderPrim;    // the primitive and polygon that last blocked it
    void *occluderPoly;
    RtLightSample *ringNext; // corner vertices: the next on the vertex ring
    // Corners are shared by several patches; comparing this with the point's stamp saves repeated
    // shadow tests.
    RtNat32 stamp;           // the point it was last evaluated at
};

SkyVertex *vd(const RtLightSample *s) { return sampleData<SkyVertex>(s); }
RtFreeList *vertexPool() {
    RtProShadersContext *c = RiProShadersContextGet();
    return c ? c->skyPools.lists[0] : nullptr;
}
RtFreeList *patchPool() {
    RtProShadersContext *c = RiProShadersContextGet();
    return c ? c->skyPools.lists[1] : nullptr;
}

int level(const RtSkyPatch *p) { return (int)((p->flags >> RI_SKY_PATCH_LEVEL_SHIFT) & 15u); }
// Leaf means active for the current point, not childless: a leaf may still have children made for
// an earlier point.
bool isLeaf(const RtSkyPatch *p) { return (p->flags & LEAF) != 0; }
// Set until the four children exist. Code that goes down into children has to look at this or at
// the leaf flag first.
bool neverMade(const RtSkyPatch *p) { return (p->flags & NEVER) != 0; }
// Two bits naming the child with the largest error; following them from a root leads to the worst
// leaf.
int bestIndex(const RtSkyPatch *p) { return (int)((p->flags >> RI_SKY_PATCH_BEST_SHIFT) & 3u); }
void setBest(RtSkyPatch *p, int i) {
    p->flags = (p->flags & ~(3u << RI_SKY_PATCH_BEST_SHIFT)) | ((RtNat32)i << RI_SKY_PATCH_BEST_SHIFT);
}
double vis(const RtSkyPatch *p) { return p->centre->visibility; }

// Makes a sample with its record and works out its sky radiance, for which the sun direction,
// zenith luminance and distribution must be set. Corner vertices join the ring, which owns them; a
// centre belongs to its patch. Answers null, with nothing left behind, when either allocation
// fails.
RtLightSample *makeVertex(RtLightSkyRenderData *d, const double dir[3], RtSkyPatch *patch, bool corner) {
    RtFreeList *pool = vertexPool();
    if (!pool) return nullptr;
    RtLightSample *s = RiLightSampleCreate();
    if (!s) return nullptr;
    auto *v = static_cast<SkyVertex *>(RiFreeListAllocate(pool));
    if (!v) {
        RiLightSampleDestroy(s);
        return nullptr;
    }
    std::memset((void *)v, 0, sizeof *v);
    setSampleData(s, v);
    // A direction below the horizon is treated as lying on it, and both clamps keep asin and acos
    // in their domain.
    const double sh = std::fmin(1.0, std::fmax(0.0, dot(dir, d->zenith)));
    const double cg = std::fmin(1.0, std::fmax(-1.0, dot(dir, d->sunDirection)));
    v->radiance = d->distribution(std::asin(sh), d->solarAltitude, std::acos(cg)) * d->zenithLuminance;
    copy3(v->dir, dir);
    copy3(s->direction, dir);
    s->distance = d->skyDistance;
    s->squaredDistance = d->skyDistanceSquared;
    s->inverseDistance = d->inverseSkyDistance;
    v->patch = patch;
    if (corner) {
        if (!d->vertexRing) {
            v->ringNext = s;
        } else {
            // The ring is circular and the render data points at its last member, so a new vertex
            // goes in between the last and the first without a walk.
            SkyVertex *last = vd(d->vertexRing);
            v->ringNext = last->ringNext;
            last->ringNext = s;
        }
        d->vertexRing = s;
    }
    return s;
}

// Does not unlink the vertex from the ring, so a corner may be freed only when the whole ring
// goes. The record is released first because it is reached through the sample.
void freeVertex(RtLightSample *s) {
    if (!s) return;
    if (SkyVertex *v = vd(s)) RiFreeListDeallocate(vertexPool(), v);
    RiLightSampleDestroy(s);
}

// Spherical excess: the sum of the three angles between the edge planes, less pi. For the three
// axis directions each angle is pi/2, which leaves pi/2, an eighth of the sphere. The winding does
// not matter, since reversing it flips all the normals together.
double solidAngle(const double *a, const double *b, const double *c) {
    double n1[3], n2[3], n3[3];
    cross(b, a, n1);
    cross(c, b, n2);
    cross(a, c, n3);
    normalise(n1);
    normalise(n2);
    normalise(n3);
    const double d1 = -dot(n3, n1), d2 = -dot(n2, n1), d3 = -dot(n3, n2);
    // Rounding above 1 means an angle of practically nothing, so the triangle counts as empty.
    if (d1 > 1 || d2 > 1 || d3 > 1) return 0;
    auto ac = [](double x) { return std::acos(std::fmax(-1.0, x)); };
    return ac(d1) + ac(d2) + ac(d3) - 3.141592653589793;
}

RtSkyPatch *makePatch(RtLightSkyRenderData *d, RtLightSample *a, RtLightSample *b, RtLightSample *c,
                      RtSkyPatch *parent, RtNat32 flags) {
    RtFreeList *pool = patchPool();
    if (!pool) return nullptr;
    auto *p = static_cast<RtSkyPatch *>(RiFreeListAllocate(pool));
    if (!p) return nullptr;
    std::memset((void *)p, 0, sizeof *p);
    p->flags = flags;
    p->parent = parent;
    p->corners[0] = a;
    p->corners[1] = b;
    p->corners[2] = c;
    double dir[3];
    // The centre is the normalised sum of the corner directions, not the point of equal areas.
    for (int k = 0; k < 3; ++k) dir[k] = vd(a)->dir[k] + vd(b)->dir[k] + vd(c)->dir[k];
    normalise(dir);
    p->centre = makeVertex(d, dir, p, false);
    if (!p->centre) {
        RiFreeListDeallocate(pool, p);
        return nullptr;
    }
    // Done only once the centre exists, so a failed patch leaves the corners pointing where they
    // did.
    for (RtLightSample *corner : p->corners) vd(corner)->patch = p;
    p->solidAngle = solidAngle(vd(a)->dir, vd(b)->dir, vd(c)->dir);
    ++d->patchCount;
    return p;
}

// Frees the children first, then the centre. Corners and midpoints are left alone: patches share
// them and the ring owns them.
void freePatchTree(RtLightSkyRenderData *d, RtSkyPatch *p) {
    if (!p) return;
    for (RtSkyPatch *child : p->children) freePatchTree(d, child);
    freeVertex(p->centre);
    RiFreeListDeallocate(patchPool(), p);
    if (d->patchCount) --d->patchCount;
}

bool hasCorner(const RtSkyPatch *p, const RtLightSample *s) {
    return p->corners[0] == s || p->corners[1] == s || p->corners[2] == s;
}

// The edge of p (opposite corner i) with the end points a and b, or -1.
int edgeOf(const RtSkyPatch *p, const RtLightSample *a, const RtLightSample *b) {
    // Edge i joins corners i+1 and i+2. Both directions are tried, because the patch on the other
    // side runs along the edge the opposite way.
    for (int i = 0; i < 3; ++i) {
        const RtLightSample *x = p->corners[(i + 1) % 3], *y = p->corners[(i + 2) % 3];
        if ((x == a && y == b) || (x == b && y == a)) return i;
    }
    return -1;
}

// Vertices are compared by address, which works because patches that meet share their midpoints.
// An edge that has been halved belongs to no single child and gives null.
RtSkyPatch *childWith(const RtSkyPatch *n, const RtLightSample *a, const RtLightSample *b) {
    for (RtSkyPatch *c : n->children)
        if (c && hasCorner(c, a) && hasCorner(c, b)) return c;
    return nullptr;
}

// The patch across the edge (a, b) of p: the one at p's level when the
// mesh has it, else the smallest coarser patch covering the edge. With
// activeOnly the search stays within the active mesh (it stops at active
// leaves); otherwise it descends through every child made.
RtSkyPatch *across(RtLightSkyRenderData *d, RtSkyPatch *p, RtLightSample *a, RtLightSample *b, bool activeOnly) {
    if (p->flags & ROOT) {
        // Root k has corners k, k+1 and the top vertex. Its edge 0 borders root k+1, its edge 1
        // root k+3, and its edge 2 lies along the horizon with nothing beyond.
        const int k = (int)(p->flags & 3u);
        const int e = edgeOf(p, a, b);
        if (e == 0) return d->roots[(k + 1) % 4];
        if (e == 1) return d->roots[(k + 3) % 4];
        return nullptr;
    }
    RtSkyPatch *q = p->parent;
    // The edges of the middle child are all shared with siblings, so its search ends here.
    for (RtSkyPatch *s : q->children)
        if (s && s != p && hasCorner(s, a) && hasCorner(s, b)) return s;
    for (int j = 0; j < 3; ++j) {
        // The edge is not shared with a sibling, so it is half of one of the parent's edges: both
        // ends are among that edge's two corners and its midpoint.
        RtLightSample *A = q->corners[(j + 1) % 3], *B = q->corners[(j + 2) % 3], *M = q->midpoints[j];
        auto on = [&](RtLightSample *x) { return x == A || x == B || x == M; };
        if (!on(a) || !on(b)) continue;
        // Goes up until a sibling or another root is found, then steps down again one level at a
        // time, as far as the level of p.
        RtSkyPatch *n = across(d, q, A, B, activeOnly);
        while (n && level(n) < level(p) && !neverMade(n) && !(activeOnly && isLeaf(n))) {
            RtSkyPatch *c = childWith(n, a, b);
            if (!c) break;
            n = c;
        }
        return n;
    }
    return nullptr;
}

RtSkyPatch *neighbour(RtLightSkyRenderData *d, RtSkyPatch *p, int edge, bool activeOnly) {
    return across(d, p, p->corners[(edge + 1) % 3], p->corners[(edge + 2) % 3], activeOnly);
}

// ---- Evaluation at the current point ------------------------------------------

// Whether the ray from the point along dir meets the cached occluder.
bool occluderBlocks(RtLightSkyRenderData *d, const RtLightContext *ctx, SkyVertex *v, const double *dir) {
    RtPrim *prim = v->occluderPrim;
    void *poly = v->occluderPoly;
    RtData plane{};
    // A false answer anywhere here costs just the full shadow test; it does not mean the direction
    // is open.
    if (RiPolygonGetProperty(prim, poly, RI_POLY_PLANE, &plane) || !plane.u.ptr) return false;
    const double *n = static_cast<const double *>(plane.u.ptr);
    const double denominator = dot(n, dir);
    if (std::fabs(denominator) < 1e-12) return false;
    // Distance along the ray to the plane; a crossing behind the point or beyond the dome does not
    // block.
    const double t = -(dot(n, ctx->point) + n[3]) / denominator;
    if (t < 1e-12 || t > d->skyDistance) return false;
    double hit[3];
    for (int k = 0; k < 3; ++k) hit[k] = ctx->point[k] + t * dir[k];
    // Pulls the hit back onto the plane, to remove the rounding error that a long ray leaves.
    const double off = dot(n, hit) + n[3];
    for (int k = 0; k < 3; ++k) hit[k] -= off * n[k];
    // Project along the axis of the normal's largest component.
    int axis = 0;
    // Dropping the largest component keeps the projected outline from collapsing to a line: a
    // normal of (0.1, 0.2, 0.97) drops z and compares x and y.
    for (int k = 1; k < 3; ++k)
        if (std::fabs(n[k]) > std::fabs(n[axis])) axis = k;
    const int u = (axis + 1) % 3, w = (axis + 2) % 3;
    RtData vrefs{};
    if (RiPolygonGetProperty(prim, poly, RI_POLY_VREFS, &vrefs) || !vrefs.u.ptr) return false;
    auto *last = *static_cast<RtGeomReference *const *>(vrefs.u.ptr);
    if (!last) return false;
    std::vector<std::pair<double, double>> outline;
    // The property gives the last reference of a ring, so the walk starts at the one after it and
    // ends when the last has been added.
    RtGeomReference *r = last->next;
    for (int guard = 0; guard < 100000; ++guard) {
        RtData pos{};
        if (RiVertexGetProperty(prim, r->entity, RI_VERT_WORLD, &pos) || !pos.u.ptr) return false;
        const double *q = static_cast<const double *>(pos.u.ptr);
        outline.emplace_back(q[u], q[w]);
        if (r == last) break;
        r = r->next;
    }
    const double px = hit[u], py = hit[w];
    bool inside = false;
    for (size_t i = 0, m = outline.size(); i < m; ++i) {
        const auto [x1, y1] = outline[i];
        const auto [x2, y2] = outline[(i + 1) % m];
        const double ex = x2 - x1, ey = y2 - y1;
        const double c = ex * (py - y1) - ey * (px - x1);
        const double len2 = ex * ex + ey * ey;
        // Compares squares to avoid a root: the hit counts as on the edge when it is within 1e-10
        // of its line and inside its extent.
        if (c * c <= 1e-20 * len2 && px >= std::fmin(x1, x2) - 1e-12 && px <= std::fmax(x1, x2) + 1e-12 &&
            py >= std::fmin(y1, y2) - 1e-12 && py <= std::fmax(y1, y2) + 1e-12)
            return true; // on an edge
        // Even-odd rule: each edge crossed to the right flips the answer. The half-open comparison
        // counts a shared corner once and also rules out a zero ey in the division below.
        if ((y1 > py) != (y2 > py)) {
            const double x = x1 + (py - y1) * ex / ey;
            if (x > px) inside = !inside;
        }
    }
    return inside;
}

// The visibility of a vertex from the point (shadow cache first).
double visibilityTest(RtLightSkyRenderData *d, RtLightContext *ctx, RtLightSample *s, bool jittered,
                      const RtSkyPatch *patch) {
    SkyVertex *v = vd(s);
    if (jittered) {
        double u, w, x;
        do {
            u = RiRandomFloat();
            w = RiRandomFloat();
            x = RiRandomFloat();
        } while (u + w + x < 1e-8);
        double dir[3];
        // Weights that are not negative keep the jittered direction inside the patch.
        for (int k = 0; k < 3; ++k)
            dir[k] = u * vd(patch->corners[0])->dir[k] + w * vd(patch->corners[1])->dir[k] +
                     x * vd(patch->corners[2])->dir[k];
        normalise(dir);
        copy3(s->direction, dir);
        s->cosine = ctx->noNormal ? 1.0 : dot(dir, ctx->normal);
        // The jittered direction can dip behind the surface even where the centre does not; it
        // then counts as dark without a ray.
        if (s->cosine <= 0) {
            copy3(s->direction, v->dir);
            s->visibility = 0;
            return 0;
        }
    }
    if (v->occluderPoly && occluderBlocks(d, ctx, v, s->direction)) {
        s->visibility = 0;
        set3(s->colour, 0);
        copy3(s->direction, v->dir);
        return 0;
    }
    // The old occluder missed, so it is forgotten before the full test, which may find another one
    // or none.
    v->occluderPrim = nullptr;
    v->occluderPoly = nullptr;
    const RtInt32 hit = shadowTest(ctx->light, ctx, s);
    if (hit == 0) {
        v->occluderPrim = RiRayTraceIntersectPrimitive();
        v->occluderPoly = RiRayTraceIntersectPolygon();
        // The cached test needs the primitive to read the polygon, so one without the other is of
        // no use.
        if (!v->occluderPrim) v->occluderPoly = nullptr;
    }
    // The ray used the jittered direction; the sample goes back to its fixed one.
    copy3(s->direction, v->dir);
    return s->visibility;
}

int estimate(RtSkyPatch *p);

// Evaluates a corner or centre vertex at the point; a centre answers its
// patch's estimate.
int evaluateVertex(RtLightSkyRenderData *d, RtLightContext *ctx, RtLightSample *s, RtSkyPatch *centreOf) {
    SkyVertex *v = vd(s);
    // Stamped at once, so that patches sharing this vertex do not evaluate it again at this point.
    v->stamp = d->pointStamp;
    copy3(s->direction, v->dir);
    v->pointRadiance = v->radiance;
    const double cosine = ctx->noNormal ? 1.0 : dot(v->dir, ctx->normal);
    s->cosine = cosine;
    bool faces = cosine > FACING;
    // With jitter a centre behind the surface may still yield a facing direction, as long as one
    // of its corners faces.
    if (centreOf && !faces && d->jitterPointer)
        for (RtLightSample *k : centreOf->corners)
            if ((ctx->noNormal ? 1.0 : dot(vd(k)->dir, ctx->normal)) > FACING) faces = true;
    double converted[3] = {0, 0, 0};
    const bool usable = faces && v->radiance > 0 &&
                        RiPhotoConvertToRadio(v->radiance, d->skyColour ? d->skyColour : d->filterColour, converted) == 0;
    // The classes are bits: 1 fully lit, 2 partly lit, 4 dark. ORing them over patches shows
    // whether all agree; 1 with 4 gives 5, a mixed sky.
    int cls = 4;
    if (!usable) {
        set3(s->colour, 0);
        s->visibility = 0;
        v->value = 0;
    } else {
        double V = 1.0;
        if (ctx->shadowsOn) {
            // Corners are not jittered, since their result is shared by the patches around them.
            const bool jittered = centreOf && d->jitterPointer && RiRandomFloat() < d->jitter;
            V = visibilityTest(d, ctx, s, jittered, centreOf);
        }
        s->visibility = V;
        if (V > 0) {
            cls = V >= 1 ? 1 : 2;
            v->value = cls == 1 ? v->radiance : V * v->radiance;
            for (int k = 0; k < 3; ++k)
                s->colour[k] = cls == 1 ? converted[k]
                                        : (ctx->shadowFlags & RI_SHADOW_FLAG_TRANSPARENT) ? converted[k] * s->colour[k]
                                                                                        : V * converted[k];
        } else {
            set3(s->colour, 0);
            v->value = 0;
            s->visibility = 0;
        }
    }
    copy3(v->raw, s->colour);
    if (centreOf) return estimate(centreOf);
    return cls;
}

// The patch estimate from its centre and corners (weights 19/46 and 9/46).
int estimate(RtSkyPatch *p) {
    RtLightSample *c = p->centre;
    SkyVertex *cv = vd(c);
    // The centre's visibility is read here and replaced by the patch estimate below, so a second
    // call needs it set again first.
    const double vc = c->visibility > 0 ? c->visibility : 0;
    double visibility = W_CENTRE * vc;
    double value = W_CENTRE * cv->value;
    double largest = cv->value, smallest = cv->value;
    double colour[3];
    for (int k = 0; k < 3; ++k) colour[k] = W_CENTRE * cv->raw[k];
    // A dark corner adds nothing but pulls the smallest value to 0. With the centre and two
    // corners at 100 and one corner dark, the estimate is 80.4 and the error 80.4 times the solid
    // angle.
    for (RtLightSample *corner : p->corners) {
        SkyVertex *kv = vd(corner);
        if (corner->visibility != 0) {
            const double vk = corner->visibility > 0 ? corner->visibility : 0;
            visibility += W_CORNER * vk;
            value += W_CORNER * kv->value;
            largest = std::fmax(largest, kv->value);
            smallest = std::fmin(smallest, kv->value);
            for (int k = 0; k < 3; ++k) colour[k] += W_CORNER * corner->colour[k];
        } else {
            smallest = 0;
        }
    }
    if (visibility <= 0) {
        p->error = 0;
        c->visibility = 0;
        set3(c->colour, 0);
        return 4;
    }
    // Weighting by solid angle makes a large patch come before a small one with the same spread.
    p->error = p->solidAngle * std::fmax(largest - value, value - smallest);
    // Colour is stored already multiplied by the solid angle, so patches can simply be added;
    // visibility remains a fraction.
    for (int k = 0; k < 3; ++k) c->colour[k] = p->solidAngle * colour[k];
    c->visibility = visibility;
    // Within about 0.0003 of 1 counts as fully lit, to absorb rounding in the weights.
    return std::fabs(visibility - 1) < (visibility + 2) * 0.0001 ? 1 : 2;
}

// Inner patches take their children's sums (over active subtrees).
void aggregate(RtSkyPatch *p) {
    if (isLeaf(p)) return;
    // Starting the error at -1 lets a visible child with zero error be chosen; if all children are
    // dark it ends as 0.
    double visibility = 0, colour[3] = {0, 0, 0}, error = -1;
    int best = 0;
    for (int i = 0; i < 4; ++i) {
        RtSkyPatch *c = p->children[i];
        aggregate(c);
        if (vis(c) == 0) continue;
        // Visibility is averaged by solid angle, while the colours already contain theirs and are
        // added.
        visibility += vis(c) * c->solidAngle / p->solidAngle;
        for (int k = 0; k < 3; ++k) colour[k] += c->centre->colour[k];
        if (c->error > error) {
            error = c->error;
            best = i;
        }
    }
    p->centre->visibility = visibility;
    copy3(p->centre->colour, colour);
    // The error is the largest among the children, not their sum, so it is that of the single
    // worst leaf below.
    p->error = error < 0 ? 0 : error;
    setBest(p, best);
}

void largestChildError(RtSkyPatch *p) {
    double error = p->children[0]->error;
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (p->children[i]->error > error) {
            error = p->children[i]->error;
            best = i;
        }
    p->error = error;
    setBest(p, best);
}

// Roots that are practically dark are passed over. Null means there is nothing left to refine,
// which ends the search for leaves.
void chooseRoot(RtLightSkyRenderData *d) {
    RtSkyPatch *best = nullptr;
    for (RtSkyPatch *r : d->roots)
        if (r && vis(r) > 1e-8 && (!best || r->error > best->error)) best = r;
    d->currentRoot = best;
}

RtSkyPatch *rootOf(RtSkyPatch *p) {
    while (p->parent) p = p->parent;
    return p;
}

// Takes a patch out of the search while leaving its colour in the totals. The ancestors' errors
// and best children must be renewed, or the search would come straight back to this patch.
void retire(RtLightSkyRenderData *d, RtSkyPatch *p) {
    p->error = 0;
    setBest(p, 0);
    for (RtSkyPatch *a = p->parent; a; a = a->parent) largestChildError(a);
    chooseRoot(d);
}

RtStatus split(RtLightSkyRenderData *d, RtLightContext *ctx, RtSkyPatch *p, bool refine, RtInt32 *didSplit);

// The tree after a refining split of p: p takes its children's sums (or
// hands its own centre result to the child that holds its direction when
// the children come out all lit or all dark), and the change goes up.
void updateAfterSplit(RtLightSkyRenderData *d, RtSkyPatch *p) {
    const double oldVisibility = vis(p);
    double oldColour[3];
    copy3(oldColour, p->centre->colour);
    auto sums = [&](double &s) {
        s = 0;
        for (RtSkyPatch *c : p->children) s += vis(c) * c->solidAngle / p->solidAngle;
    };
    double s;
    sums(s);
    // The parent was partly lit, yet its children came out uniform, so the finer samples missed
    // what the parent had seen. Its result is kept by giving it to one child.
    if (oldVisibility > 0 && oldVisibility < 1 && (s >= 1 || s <= 0)) {
        const double *pd = p->centre->direction;
        RtSkyPatch *to = p->children[3];
        // The middle child is tried first, as it normally holds the parent's centre, and it is
        // also the fallback when no child passes.
        for (int i : {3, 2, 1, 0}) {
            RtSkyPatch *c = p->children[i];
            bool in = true;
            for (int e = 0; e < 3 && in; ++e) {
                const double *ca = vd(c->corners[e])->dir, *cb = vd(c->corners[(e + 1) % 3])->dir;
                double x[3] = {ca[0] - pd[0], ca[1] - pd[1], ca[2] - pd[2]};
                double y[3] = {cb[0] - pd[0], cb[1] - pd[1], cb[2] - pd[2]}, z[3];
                cross(x, y, z);
                // The direction is inside when it lies on the inner side of all three edges; the
                // small margin accepts directions on the border.
                if (dot(z, vd(c->centre)->dir) < -0.0001 * c->solidAngle) in = false;
            }
            if (in) {
                to = c;
                break;
            }
        }
        RtLightSample *cs = to->centre;
        SkyVertex *cv = vd(cs), *pv = vd(p->centre);
        // The child's sample now stands for the parent's direction, until its next evaluation
        // restores its own.
        copy3(cs->direction, pd);
        cs->visibility = oldVisibility;
        cs->cosine = p->centre->cosine;
        cv->pointRadiance = pv->pointRadiance;
        cv->value = pv->value;
        copy3(cv->raw, pv->raw);
        if (s <= 0) {
            // All children are dark, so the child takes the parent's colour and error by area: a
            // quarter of the solid angle takes a quarter of each.
            const double f = to->solidAngle / p->solidAngle;
            for (int k = 0; k < 3; ++k) cs->colour[k] = oldColour[k] * f;
            to->error = p->error * f;
        } else {
            // The handed-over centre is combined with the child's own corners.
            estimate(to);
        }
        sums(s);
    }
    double colour[3] = {0, 0, 0};
    for (RtSkyPatch *c : p->children)
        for (int k = 0; k < 3; ++k) colour[k] += c->centre->colour[k];
    p->centre->visibility = s;
    copy3(p->centre->colour, colour);
    largestChildError(p);
    // Carry the change up to the root.
    RtSkyPatch *x = p;
    double dv = s - oldVisibility;
    double dc[3] = {colour[0] - oldColour[0], colour[1] - oldColour[1], colour[2] - oldColour[2]};
    for (RtSkyPatch *a = p->parent; a; x = a, a = a->parent) {
        const double before = vis(a);
        // Each ancestor's visibility changes by the child's change times its share of the area;
        // colour changes are passed on in full.
        a->centre->visibility += dv * x->solidAngle / a->solidAngle;
        for (int k = 0; k < 3; ++k) a->centre->colour[k] += dc[k];
        largestChildError(a);
        dv = vis(a) - before;
    }
    // The current root's error has changed, so another root may now be the worst.
    if (rootOf(p) == d->currentRoot) chooseRoot(d);
}

RtStatus split(RtLightSkyRenderData *d, RtLightContext *ctx, RtSkyPatch *p, bool refine, RtInt32 *didSplit) {
    *didSplit = 0;
    const int l = level(p);
    // Refinement stops at the cap set for the run, uniform subdivision at level 9.
    if (refine ? l >= (int)d->levelCap : l >= 9) return 0;
    // Coarser active neighbours are split first: active leaves sharing an
    // edge never differ by more than one level.
    for (int e = 0; e < 3; ++e) {
        // The neighbour may have to split its own coarser neighbours first, so one split can
        // spread across the dome.
        RtSkyPatch *n = neighbour(d, p, e, true);
        if (n && isLeaf(n) && level(n) < l) {
            RtInt32 done = 0;
            RtStatus status = split(d, ctx, n, refine, &done);
            if (status) return status;
            if (!done) return 0; // the patch cannot go deeper than its neighbour allows
        }
    }
    RtLightSample *newMidpoints[3] = {nullptr, nullptr, nullptr};
    if (neverMade(p)) {
        for (int e = 0; e < 3; ++e) {
            // A midpoint left by an earlier attempt that ran out of memory is used again.
            if (p->midpoints[e]) continue;
            RtLightSample *a = p->corners[(e + 1) % 3], *b = p->corners[(e + 2) % 3];
            // The search covers inactive patches too, because a neighbour split for an earlier
            // point already has the midpoint. Making a second one would break the address
            // comparisons that find neighbours.
            RtSkyPatch *n = across(d, p, a, b, false);
            if (n && level(n) == l && !neverMade(n)) {
                const int j = edgeOf(n, a, b);
                if (j >= 0) p->midpoints[e] = n->midpoints[j];
            }
            if (!p->midpoints[e]) {
                double dir[3];
                for (int k = 0; k < 3; ++k) dir[k] = vd(a)->dir[k] + vd(b)->dir[k];
                normalise(dir);
                p->midpoints[e] = makeVertex(d, dir, nullptr, true);
                if (!p->midpoints[e]) return NO_MEMORY;
                newMidpoints[e] = p->midpoints[e];
            }
        }
        RtLightSample *c0 = p->corners[0], *c1 = p->corners[1], *c2 = p->corners[2];
        RtLightSample *m0 = p->midpoints[2], *m1 = p->midpoints[0], *m2 = p->midpoints[1];
        const RtNat32 orient = p->flags & RI_SKY_PATCH_INVERTED;
        const RtNat32 base = NEVER | LEAF | ((RtNat32)(l + 1) << RI_SKY_PATCH_LEVEL_SHIFT);
        // Children 0 to 2 sit at corners 2, 1 and 0, child 3 in the middle. All keep the parent's
        // winding, on which the inside test after a split depends.
        RtLightSample *layout[4][3] = {{m2, m1, c2}, {m0, c1, m1}, {c0, m0, m2}, {m2, m0, m1}};
        if (orient) {
            layout[3][0] = m0;
            layout[3][1] = m1;
            layout[3][2] = m2;
        }
        for (int i = 0; i < 4; ++i) {
            // The middle child is turned over against its parent, the other three are not.
            const RtNat32 o = i == 3 ? (orient ^ RI_SKY_PATCH_INVERTED) : orient;
            p->children[i] = makePatch(d, layout[i][0], layout[i][1], layout[i][2], p, base | o | (RtNat32)i);
            if (!p->children[i]) {
                for (RtSkyPatch *&c : p->children) {
                    freePatchTree(d, c);
                    c = nullptr;
                }
                // The children had taken over the corners' patch pointers, so these go back to the
                // parent, which stays a leaf.
                for (RtLightSample *corner : p->corners) vd(corner)->patch = p;
                return NO_MEMORY;
            }
        }
        // The flags change only once all four children exist, so a failed split is not taken for a
        // finished one.
        p->flags &= ~(NEVER | LEAF);
    } else {
        // The children exist from an earlier point and are just made active. What lies below them
        // stays inactive until they are split again.
        for (RtSkyPatch *c : p->children) c->flags |= LEAF;
        p->flags &= ~LEAF;
    }
    *didSplit = 1;
    // Uniform subdivision ends here; its leaves are evaluated together afterwards.
    if (!refine) return 0;
    // A neighbour's split may already have evaluated a midpoint. All of them must be current
    // before the children's centres, whose estimates read the corners.
    for (RtLightSample *m : p->midpoints)
        if (vd(m)->stamp != d->pointStamp) evaluateVertex(d, ctx, m, nullptr);
    (void)newMidpoints;
    for (RtSkyPatch *c : p->children) evaluateVertex(d, ctx, c->centre, c);
    updateAfterSplit(d, p);
    // Children at the cap cannot be split further, so they leave the search now but keep their
    // light.
    if (l + 1 >= (int)d->levelCap)
        for (RtSkyPatch *c : p->children) retire(d, c);
    return 0;
}

// A patch already split to balance a neighbour is not a leaf, and the descent simply goes on below
// it. A split that is not possible ends that branch without an error.
RtStatus subdivide(RtLightSkyRenderData *d, RtLightContext *ctx, RtSkyPatch *p, int target) {
    if (isLeaf(p)) {
        if (level(p) >= target) return 0;
        RtInt32 done = 0;
        RtStatus status = split(d, ctx, p, false, &done);
        if (status || !done) return status;
    }
    for (RtSkyPatch *c : p->children) {
        RtStatus status = subdivide(d, ctx, c, target);
        if (status) return status;
    }
    return 0;
}

int evaluateLeaves(RtLightSkyRenderData *d, RtLightContext *ctx, RtSkyPatch *p) {
    if (!isLeaf(p)) {
        int cls = 0;
        for (RtSkyPatch *c : p->children) cls |= evaluateLeaves(d, ctx, c);
        return cls;
    }
    // Corners first, since the centre's evaluation ends in an estimate that reads them. Their own
    // classes are not passed on.
    for (RtLightSample *corner : p->corners)
        if (vd(corner)->stamp != d->pointStamp) evaluateVertex(d, ctx, corner, nullptr);
    return evaluateVertex(d, ctx, p->centre, p);
}

// The root of largest error among the visible roots (first wins ties).
RtSkyPatch *largestRoot(RtLightSkyRenderData *d) {
    RtSkyPatch *best = nullptr;
    for (RtSkyPatch *r : d->roots)
        if (vis(r) > 1e-8 && (!best || r->error > best->error)) best = r;
    return best;
}

// True while refinement should go on.
bool refineNeeded(RtLightSkyRenderData *d, bool first) {
    double total = 0;
    for (RtSkyPatch *r : d->roots)
        if (vis(r) > 1e-8) total += RiPhotoConvertToPhoto(r->centre->colour);
    // The floor keeps a very dark sky from being refined for differences that hardly count.
    if (total < 0.1) total = 0.1;
    if (first) d->currentRoot = largestRoot(d);
    RtSkyPatch *r = d->currentRoot;
    if (!r) return false;
    // Both limits are relative to the total: at 50 with a threshold of 0.01, refinement goes on
    // while the error is at least 0.5. The fixed 0.0001 holds when no threshold was set.
    return r->error >= total * 0.0001 && r->error >= total * d->threshold;
}

RtSkyPatch *nextLeaf(RtLightSkyRenderData *d) {
    for (;;) {
        RtSkyPatch *r = d->currentRoot;
        if (!r || r->error <= 0) return nullptr;
        RtSkyPatch *p = r;
        while (!isLeaf(p)) p = p->children[bestIndex(p)];
        // A leaf that is too deep or too small is retired and the search starts again; each round
        // zeroes one error, so it comes to an end.
        if (level(p) < (int)d->levelCap && p->solidAngle >= 1e-8) return p;
        retire(d, p);
    }
}

RtStatus refineLoop(RtLightSkyRenderData *d, RtLightContext *ctx) {
    for (;;) {
        RtSkyPatch *p = nextLeaf(d);
        if (!p) return 0;
        RtInt32 done = 0;
        RtStatus status = split(d, ctx, p, true, &done);
        if (status) return status;
        // A neighbour may have prevented the split. Without retiring, the same patch would be
        // picked for ever.
        if (!done) retire(d, p);
        if (!refineNeeded(d, false)) return 0;
    }
}

void appendLeaves(RtSkyPatch *p, RtLightSample *&list) {
    if (!isLeaf(p)) {
        for (RtSkyPatch *c : p->children) appendLeaves(c, list);
        return;
    }
    if (vis(p) > 1e-8) {
        // Makes the sample a ring of one, dropping the link left from an earlier list.
        p->centre->next = p->centre;
        list = RiLightSampleVisibleAppend(list, p->centre);
    }
}

void buildList(RtLightSkyRenderData *d, RtLightContext *ctx) {
    RtLightSample *list = nullptr;
    for (RtSkyPatch *r : d->roots) appendLeaves(r, list);
    // The samples still belong to the mesh: starting the next point overwrites them, so the list
    // has to be used before that.
    ctx->sample = list;
    ctx->complete = 1;
}

// Starts a point: roots active leaves again, uniform subdivision to the
// level, every active leaf evaluated. Answers the ORed classes.
RtStatus startPoint(RtLightSkyRenderData *d, RtLightContext *ctx, int minimumLevel, int *classes) {
    // New vertices carry stamp 0, so the counter skips 0 when it wraps; otherwise they would pass
    // as already evaluated.
    if (++d->pointStamp == 0) d->pointStamp = 1;
    d->context = ctx;
    d->light = ctx->light;
    // All roots are reset before the first is subdivided, because splitting looks across into the
    // neighbouring roots and would meet the previous point's active patches there.
    for (RtSkyPatch *r : d->roots) r->flags |= LEAF;
    for (RtSkyPatch *r : d->roots) {
        RtStatus status = subdivide(d, ctx, r, minimumLevel);
        if (status) return status;
    }
    int cls = 0;
    for (RtSkyPatch *r : d->roots) cls |= evaluateLeaves(d, ctx, r);
    *classes = cls;
    return 0;
}

} // namespace

// The record's layout is private to the mesh code, so the pools learn its size through this call.
RtNat32 skyVertexSize() { return (RtNat32)sizeof(SkyVertex); }

RtStatus skyMeshBuild(RtLightSkyRenderData *d) {
    const double s = 0.01745240643728351;
    // Four vertices about one degree above the horizon and one at the top, in local axes that the
    // sky transform turns into the world.
    const double local[5][3] = {{1, 0, s}, {0, 1, s}, {-1, 0, s}, {0, -1, s}, {0, 0, 1}};
    RtLightSample *v[5];
    for (int i = 0; i < 5; ++i) {
        double p[3];
        copy3(p, local[i]);
        normalise(p);
        RtPoint q = {p[0], p[1], p[2]}, w;
        RiTransformPoint(w, q, d->skyTransform);
        double dir[3] = {w[0], w[1], w[2]};
        normalise(dir);
        v[i] = makeVertex(d, dir, nullptr, true);
        // What was made so far is already in the ring or the roots, so the ordinary destroy call
        // releases it after a failure.
        if (!v[i]) return NO_MEMORY;
    }
    for (int k = 0; k < 4; ++k) {
        // The low two bits hold the root's index, by which its neighbours are found.
        d->roots[k] = makePatch(d, v[k], v[(k + 1) % 4], v[4], nullptr, 0x1Cu | (RtNat32)k);
        if (!d->roots[k]) return NO_MEMORY;
    }
    for (int k = 0; k < 4; ++k) {
        d->rootAdjacency[k][0] = d->roots[(k + 1) % 4];
        d->rootAdjacency[k][1] = d->roots[(k + 3) % 4];
    }
    return 0;
}

RtStatus skyMeshDestroy(RtLightSkyRenderData *d) {
    for (RtSkyPatch *&r : d->roots) {
        freePatchTree(d, r);
        r = nullptr;
    }
    if (d->vertexRing) {
        RtLightSample *first = vd(d->vertexRing)->ringNext, *s = first;
        do {
            // The next link is read before the vertex holding it is freed; the first vertex is
            // afterwards compared by address alone.
            RtLightSample *next = vd(s)->ringNext;
            freeVertex(s);
            s = next;
        } while (s != first);
    }
    d->vertexRing = nullptr;
    d->currentRoot = nullptr;
    std::memset(d->rootAdjacency, 0, sizeof d->rootAdjacency);
    d->patchCount = 0;
    return 0;
}

RtStatus skyEvaluatePower(RtLightSkyRenderData *d, RtLight *, RtLightContext *ctx, RtDouble power[3]) {
    RtDouble *jitter = d->jitterPointer;
    // Jitter is switched off for this run so that the power does not depend on random numbers, and
    // is put back below.
    d->jitterPointer = nullptr;
    int classes = 0;
    // Level 2 gives 4 x 16 = 64 leaves, whatever the minimum quality; refinement may then go to
    // level 3, or less if the maximum is lower.
    RtStatus status = startPoint(d, ctx, 2, &classes);
    if (!status) {
        for (RtSkyPatch *r : d->roots) aggregate(r);
        d->levelCap = d->maximumLevel < 3 ? d->maximumLevel : 3;
        if (refineNeeded(d, true)) status = refineLoop(d, ctx);
    }
    d->jitterPointer = jitter;
    set3(power, 0);
    // After aggregation each root holds the sum of its leaves.
    for (RtSkyPatch *r : d->roots)
        for (int k = 0; k < 3; ++k) power[k] += r->centre->colour[k];
    // The caller destroys this context, so the mesh must not keep it.
    d->context = nullptr;
    return status;
}

extern "C" {

RtStatus RiLightSkySamplesInitialise(RtLightContext *ctx, RtInt32 *lit, RtLightSkyRenderData *d) {
    if (!ctx || !d || !d->roots[0]) return REFUSED;
    // A normal within one degree of straight down faces no part of the mesh, whose lowest vertices
    // lie about that far above the horizon.
    if (!ctx->noNormal && dot(ctx->normal, d->zenith) < -0.9998476951563913) {
        if (lit) *lit = 0;
        ctx->sample = nullptr;
        return 0;
    }
    int classes = 0;
    const int minimum = d->minimumLevel > 9 ? 9 : (int)d->minimumLevel;
    RtStatus status = startPoint(d, ctx, minimum, &classes);
    if (status) return status;
    if (classes == 4) {
        // Written only when the sky is dark; otherwise the caller's value stays.
        if (lit) *lit = 0;
        ctx->sample = nullptr;
        return 0;
    }
    // With every patch fully lit there is no shadow edge to find, so even an adaptive sky uses the
    // uniform leaves.
    if (classes == 1 || !d->adaptive) {
        buildList(d, ctx);
        return 0;
    }
    for (RtSkyPatch *r : d->roots) aggregate(r);
    d->levelCap = d->maximumLevel;
    if (!refineNeeded(d, true)) {
        buildList(d, ctx);
        return 0;
    }
    // The solution is left open for the refining call, which continues from the tree as it stands.
    // No other point may be started on this sky in between.
    ctx->sample = nullptr;
    ctx->complete = 0;
    return 0;
}

RtStatus RiLightSkyRefineSolution(RtLightContext *ctx, RtDouble, RtDouble, RtDouble, RtInt32, RtInt32 *lit,
                                  RtDouble *) {
    if (lit) *lit = 0;
    if (!ctx || !ctx->light) return REFUSED;
    auto *d = static_cast<RtLightSkyRenderData *>(ctx->light->renderData);
    if (!d || !d->roots[0]) return REFUSED;
    // Set again because the power run uses a lower cap.
    d->levelCap = d->maximumLevel;
    // The test for whether refinement is needed was made when the point was initialised, so the
    // loop can begin with a split.
    RtStatus status = refineLoop(d, ctx);
    if (status) return status;
    buildList(d, ctx);
    return 0;
}

RtStatus RiSkyPatchSplit(RtLightSkyRenderData *d, RtSkyPatch *p, RtInt32 *done) {
    RtInt32 dummy = 0;
    if (!done) done = &dummy;
    *done = 0;
    if (!d || !p || !isLeaf(p)) return REFUSED;
    // Without refinement nothing is evaluated, so the context is passed on but not read, and it
    // may be null.
    return split(d, d->context, p, false, done);
}

// May answer a coarser patch, or one at the same level that is itself split; along the horizon it
// answers null.
RtSkyPatch *RiSkyPatchNeighbour(RtLightSkyRenderData *d, RtSkyPatch *p, RtInt32 edge) {
    if (!d || !p || edge < 0 || edge > 2) return nullptr;
    return neighbour(d, p, edge, true);
}

// Only the roots' flags change. The patches below stay allocated and become active again as their
// parents are split.
RtStatus RiSkyMeshReset(RtLightSkyRenderData *d) {
    if (!d) return REFUSED;
    for (RtSkyPatch *r : d->roots)
        if (r) r->flags |= LEAF;
    return 0;
}

} // extern "C"
