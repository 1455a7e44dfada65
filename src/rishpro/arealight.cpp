// arealight.cpp - area lights: type and render data, arguments, the
// patches built at prerender, per-point sampling by a restricted quad-tree
// of every emitting polygon, adaptive refinement and power.
#include <cmath>
#include <array>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "lightsint.h"
#include "quarn/riarealight.h"
#include "quarn/rigeops.h"
#include "quarn/rimaterial.h"
#include "quarn/ritexmisc.h"
#include "quarn/riphoto.h"
#include "quarn/risystem.h"
#include "quarn/risysrandom.h"
#include "quarn/riunits.h"

using namespace shpro;

namespace {

// Turns the polygons of a primitive into light samples for one shaded point. Prerender copies and
// expands the primitive and builds a root patch for each usable polygon. At a point, sample
// initialisation collapses the trees to their roots, splits patches that are close for their size,
// evaluates the leaves, and either lists their centre samples or marks the point incomplete.
// Refinement then splits the leaf with the largest error until that error is small against the
// total. Patches share vertex samples by pointer, so prerender must come first and refinement
// belongs to the point initialised last.
constexpr RtModuleId MODULE = RI_MODULE_PRO_SHADERS;
// A cosine must exceed this to count as facing, so directions within 0.01 degrees of edge-on are
// treated as dark.
constexpr double T = 0.0001745329243133368; // sin 0.01 degrees
// NEVER and LEAF are independent. NEVER means that no children exist yet; LEAF means that the
// patch is a leaf for the current point. A patch split for an earlier point keeps its children, so
// it can be LEAF without being NEVER.
constexpr RtNat32 ROOT = RI_AREA_PATCH_ROOT, NEVER = RI_AREA_PATCH_NEVER_SPLIT, LEAF = RI_AREA_PATCH_ACTIVE_LEAF,
                  CULLED = RI_AREA_PATCH_CULLED;

// A vertex sample's own record.
struct AreaVertex {
    RtPrim *prim;
    void *vertex;             // the primitive's vertex (null for vertices made by subdivision)
    double position[3];
    double normal[3];
    double colour[3];         // its "colour" when the primitive has vertex colours
    // Cosine between the vertex normal and the direction back to the shaded point; valid only
    // while the stamp is current.
    double emitterCosine;
    // Links the vertex samples of one light into a circular list, which is the sole owner of them:
    // patches only point at their corners and midpoints.
    RtLightSample *ringNext;
    RtNat32 stamp;            // the point its geometry and evaluation are of
    RtInt32 evaluated;        // evaluated at that point
    // 1 wholly visible, 2 partly visible, 4 dark. The values are separate bits so that the codes
    // of many samples can be ORed together.
    RtInt32 code;
    RtInt32 made;             // made by subdivision: its vertex is removed from the primitive
};

} // namespace

// One record per expanded primitive, shared by the patches cut from it. The two reset bits live
// here so that the costly resets run once per primitive and not once per patch.
struct RtLightAreaPrimNode {
    RtPrim *prim;
    RtContents *contents;
    RtNat32 flags;            // 2 texture space reset, 4 material reset, 0x400 vertex colours
    RtLightAreaPrimNode *next;
};

namespace {

// Number of render data blocks now counted as prerendered. The first one changes a global geometry
// control and the last one destroyed puts it back.
RtNat32 g_prerenderCount = 0;
RtBitfield g_savedGeometryControl = 0;

// The data pointer of a sample has no type tag: use av() only on corners, midpoints and middles,
// and pd() only on patch centres.
AreaVertex *av(const RtLightSample *s) { return sampleData<AreaVertex>(s); }
RtLightAreaPatchData *pd(const RtLightSample *s) { return sampleData<RtLightAreaPatchData>(s); }
RtLightAreaPatchData *pd(const RtLightAreaPatch *p) { return pd(p->centre); }

// Null until the context exists and its pools are ready, so callers must test the result before
// allocating or freeing.
RtLightAreaPools *pools() {
    RtProShadersContext *c = RiProShadersContextGet();
    return c && c->areaPools.ready ? &c->areaPools : nullptr;
}

int level(const RtLightAreaPatch *p) { return (int)((p->flags >> RI_AREA_PATCH_LEVEL_SHIFT) & 15u); }
int shape(const RtLightAreaPatch *p) { return (int)(p->flags & RI_AREA_PATCH_SHAPE); }
bool isLeaf(const RtLightAreaPatch *p) { return (p->flags & LEAF) != 0; }
bool neverMade(const RtLightAreaPatch *p) { return (p->flags & NEVER) != 0; }
int bestIndex(const RtLightAreaPatch *p) { return (int)((p->flags >> RI_AREA_PATCH_BEST_SHIFT) & 3u); }
// The index of the worst child takes two bits, so i must be 0 to 3. The old bits are cleared
// first, as ORing alone would mix the two indices.
void setBest(RtLightAreaPatch *p, int i) {
    p->flags = (p->flags & ~(3u << RI_AREA_PATCH_BEST_SHIFT)) | ((RtNat32)i << RI_AREA_PATCH_BEST_SHIFT);
}
double vis(const RtLightAreaPatch *p) { return p->centre->visibility; }

// Creates a vertex sample and adds it to the light's ring. On failure it returns null and does not
// destroy the primitive vertex passed in; a caller that created that vertex must do so.
RtLightSample *makeVertex(RtLightAreaRenderData *d, RtPrim *prim, void *vertex, const double *pos,
                          const double *normal, const double *colour) {
    RtLightAreaPools *pl = pools();
    if (!pl) return nullptr;
    RtLightSample *s = RiLightSampleCreate();
    if (!s) return nullptr;
    auto *v = static_cast<AreaVertex *>(RiFreeListAllocate(pl->vertices));
    if (!v) {
        RiLightSampleDestroy(s);
        return nullptr;
    }
    // Zeroing leaves stamp at 0, which is never a current point stamp, so the first use at any
    // point computes the geometry afresh.
    std::memset((void *)v, 0, sizeof *v);
    v->prim = prim;
    v->vertex = vertex;
    copy3(v->position, pos);
    copy3(v->normal, normal);
    if (colour) copy3(v->colour, colour);
    setSampleData(s, v);
    // lastVertex points at the tail and the tail's ringNext at the head. A lone sample points at
    // itself; a later one goes between tail and head and becomes the new tail, which keeps
    // creation order.
    if (!d->lastVertex) {
        v->ringNext = s;
    } else {
        v->ringNext = av(d->lastVertex)->ringNext;
        av(d->lastVertex)->ringNext = s;
    }
    d->lastVertex = s;
    ++d->vertexCount;
    return s;
}

// Derives centre, area and diameter from the corner positions. A quad is handled as the fan 0-1-2
// and 0-2-3, whose cross products are summed as vectors before the length is taken. A unit square
// gives (0,0,1) + (0,0,1), length 2, hence area 1 before scaling.
void patchGeometry(RtLightAreaPatchData *p) {
    double c[4][3];
    const int n = p->cornerCount;
    for (int i = 0; i < n; ++i) copy3(c[i], av(p->corners[i])->position);
    const double f = n == 4 ? 0.25 : 0.3333333333;
    for (int k = 0; k < 3; ++k) {
        double sum = 0;
        for (int i = 0; i < n; ++i) sum += c[i][k];
        p->centre[k] = sum * f;
    }
    double e1[3], e2[3], x[3], total[3];
    for (int k = 0; k < 3; ++k) e1[k] = c[1][k] - c[0][k], e2[k] = c[2][k] - c[0][k];
    cross(e1, e2, total);
    if (n == 4) {
        for (int k = 0; k < 3; ++k) e1[k] = c[2][k] - c[0][k], e2[k] = c[3][k] - c[0][k];
        cross(e1, e2, x);
        for (int k = 0; k < 3; ++k) total[k] += x[k];
    }
    double area = 0.5 * norm(total);
    // Only the area is converted by the unit scale. The diameter stays in the same units as the
    // positions, because it is compared with unscaled distances in centreGeometry.
    RiUnitsSquareScale(&area);
    p->area = area;
    // The diameter is the largest distance between any two corners, diagonals included.
    double diameter = 0;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            double dd[3] = {c[i][0] - c[j][0], c[i][1] - c[j][1], c[i][2] - c[j][2]};
            diameter = std::fmax(diameter, norm(dd));
        }
    p->diameter = diameter;
}

// Finds the factor by which combine() multiplies the samples of a textured light. Vertex colours
// give the mean over the corners; unless bit 1 of lightFlags is also set, that is the result.
// Otherwise the material colour replaces the mean, or multiplies it when bits 1 and 2 are both
// set. An early return leaves the mean, or black where there are no vertex colours.
void patchColourOf(RtLightAreaRenderData *d, RtLightAreaPatchData *p) {
    set3(p->patchColour, 0);
    if (!d->textured || !p->node) return;
    RtLightAreaPrimNode *node = p->node;
    const bool vertexColours = (node->flags & 0x400) != 0;
    if (vertexColours)
        for (int i = 0; i < p->cornerCount; ++i)
            for (int k = 0; k < 3; ++k) p->patchColour[k] += av(p->corners[i])->colour[k] / p->cornerCount;
    if (vertexColours && !(d->lightFlags & 1)) return;
    // The material colour over the patch; texture space and material are
    // brought up to date once per primitive.
    if (!(node->flags & 2)) {
        if (RtShader *ts = RiPrimitiveGetTextureSpace(node->prim)) RiShaderReset(ts);
        node->flags |= 2;
    }
    RtMaterial *material = RiPrimitiveGetMaterial(node->prim);
    if (!(node->flags & 4)) {
        if (material) RiMaterialReset(material);
        node->flags |= 4;
    }
    if (!material) return;
    void *vertices[4];
    for (int i = 0; i < p->cornerCount; ++i) {
        vertices[i] = av(p->corners[i])->vertex;
        // The material is evaluated over real primitive vertices, so one corner without such a
        // vertex ends the evaluation.
        if (!vertices[i]) return;
    }
    double colour[3];
    if (RiShadingEvalPatchColour(material, node->prim, p->cornerCount, vertices, p->plane, colour) != 0) return;
    for (int k = 0; k < 3; ++k)
        p->patchColour[k] = vertexColours && (d->lightFlags & 3) == 3 ? p->patchColour[k] * colour[k] : colour[k];
}

// A patch with its centre sample and data over the given corners; null
// when it has no area or diameter (or memory is short: *status).
RtLightAreaPatch *makePatch(RtLightAreaRenderData *d, RtLightSample *const *corners, int n, const double *plane,
                            RtLightAreaPrimNode *node, void *polygon, RtNat32 flags, RtStatus *status) {
    *status = 0;
    // A null result has two meanings: with a nonzero status it is a failure, with status 0 the
    // patch was merely degenerate and callers skip it.
    RtLightAreaPools *pl = pools();
    if (!pl) {
        *status = REFUSED;
        return nullptr;
    }
    auto *p = static_cast<RtLightAreaPatch *>(RiFreeListAllocate(pl->patchNodes));
    auto *data = static_cast<RtLightAreaPatchData *>(RiFreeListAllocate(pl->patchData));
    RtLightSample *centre = RiLightSampleCreate();
    // The three allocations are checked together, so whichever of them succeeded has to be given
    // back here.
    if (!p || !data || !centre) {
        if (p) RiFreeListDeallocate(pl->patchNodes, p);
        if (data) RiFreeListDeallocate(pl->patchData, data);
        if (centre) RiLightSampleDestroy(centre);
        *status = NO_MEMORY;
        return nullptr;
    }
    std::memset((void *)p, 0, sizeof *p);
    std::memset((void *)data, 0, sizeof *data);
    for (int i = 0; i < n; ++i) data->corners[i] = corners[i];
    data->cornerCount = n;
    std::memcpy(data->plane, plane, sizeof data->plane);
    data->node = node;
    data->polygon = d->textured ? polygon : nullptr;
    // Geometry comes before the colour so that a degenerate patch is dropped without evaluating a
    // material. The area limit also keeps later divisions by a patch's area away from zero.
    patchGeometry(data);
    if (data->area <= 1e-10 || data->diameter <= 1e-10) {
        RiFreeListDeallocate(pl->patchNodes, p);
        RiFreeListDeallocate(pl->patchData, data);
        RiLightSampleDestroy(centre);
        return nullptr;
    }
    patchColourOf(d, data);
    // From here the patch data is reached only through the centre sample, which is why pd() takes
    // a patch by way of its centre.
    setSampleData(centre, data);
    p->centre = centre;
    p->flags = flags;
    ++d->patchCount;
    return p;
}

// ---- Sample geometry and evaluation -------------------------------------------------

void sampleGeometry(RtLightContext *ctx, RtLightSample *s, const double *target, const double *emitterNormal,
                    double *emitterCosine) {
    // Sets distance, direction and cosines for a target on the light as seen from the shaded
    // point. The direction runs from the point to the light, so the emitter's cosine needs the
    // minus sign to be positive when the light faces the point.
    double L[3] = {target[0] - ctx->point[0], target[1] - ctx->point[1], target[2] - ctx->point[2]};
    const double len = norm(L);
    if (len > 1e-10) {
        s->squaredDistance = len * len;
        s->distance = len;
        s->inverseDistance = 1 / len;
        for (int k = 0; k < 3; ++k) s->direction[k] = L[k] / len;
        // Without a surface normal the cosine is fixed at 1, so no target is rejected for lying
        // below a horizon.
        s->cosine = ctx->noNormal ? 1.0 : dot(s->direction, ctx->normal);
        if (emitterCosine) *emitterCosine = -dot(s->direction, emitterNormal);
    } else {
        // The target coincides with the shaded point and has no direction. A zero cosine fails the
        // tests against T, and the large inverse distance stands in for a division by zero.
        set3(s->direction, 0);
        s->distance = s->squaredDistance = s->cosine = 0;
        s->inverseDistance = 1e20;
        if (emitterCosine) *emitterCosine = 0;
    }
}

// Works once per vertex and point: neighbouring patches share corners, and the stamp lets the
// later ones return at once. A new stamp also clears evaluated, which makes evaluateVertex drop
// the result of the previous point.
void vertexGeometry(RtLightAreaRenderData *d, RtLightContext *ctx, RtLightSample *s) {
    AreaVertex *v = av(s);
    if (v->stamp == d->pointStamp) return;
    v->stamp = d->pointStamp;
    v->evaluated = 0;
    sampleGeometry(ctx, s, v->position, v->normal, &v->emitterCosine);
}

// Uses the plane normal, unlike vertices, which use their own normals. It also moves aim back to
// the centre, undoing any jitter left from before.
void centreGeometry(RtLightContext *ctx, RtLightAreaPatch *p) {
    RtLightAreaPatchData *data = pd(p);
    sampleGeometry(ctx, p->centre, data->centre, data->plane, &data->emitterCosine);
    copy3(data->aim, data->centre);
    // Distance measured in patch diameters: 10 units away with a diameter of 2 gives 5. A small
    // ratio means a patch that looks large from the point, and both split tests compare against
    // this number.
    data->ratio = data->diameter > 0 ? p->centre->distance / data->diameter : 1e20;
}

// The emission of a sample (0 and false when dark).
bool emission(RtLightAreaRenderData *d, const RtLightSample *s, double emitterCosine, const double *emitterNormal,
              double *E) {
    const RtLightAreaTypeData *td = d->typeData;
    const int mode = td ? td->mode : RI_AREA_EMISSION_UNIFORM;
    switch (mode) {
    case RI_AREA_EMISSION_UNIFORM:
        if (emitterCosine <= T) return false;
        // The constant is 1/pi. Integrated over a hemisphere, cosine/pi gives 1, so a uniform
        // light sends out emittedColour per unit of area in total.
        for (int k = 0; k < 3; ++k) E[k] = emitterCosine * 0.3183098861837907 * d->emittedColour[k];
        return true;
    case RI_AREA_EMISSION_GONIO: {
        const double e = areaGonioEmission(d, s->direction, emitterNormal);
        if (e <= 1e-10) return false;
        for (int k = 0; k < 3; ++k) E[k] = e * d->emittedColour[k];
        return true;
    }
    case RI_AREA_EMISSION_SKY: {
        double c[3];
        if (emitterCosine <= T || !areaSkyEmission(td, s->direction, c)) return false;
        // Here the colour comes from the sky lookup alone; emittedColour takes no part.
        for (int k = 0; k < 3; ++k) E[k] = c[k] * emitterCosine;
        return true;
    }
    default: return false;
    }
}

// Visibility, shadow and fall-off of a sample whose emission is E: its code.
int shadeSample(RtLightAreaRenderData *d, RtLightContext *ctx, RtLightSample *s, const double *E, bool jittered,
                RtLightAreaPatch *patch) {
    RtLight *light = ctx->light;
    double V = 1.0;
    int code = 1;
    if (ctx->shadowsOn) {
        if (!jittered) {
            shadowTest(light, ctx, s);
            V = s->visibility;
        } else {
            RtLightAreaPatchData *data = pd(patch);
            double point[3];
            do {
                double w[4], sum = 0;
                // Random weights divided by their sum give a weighted mean of the corners. The
                // draw is repeated when the sum is too small to divide by, and the outer loop
                // repeats it when the chosen point coincides with the shaded one.
                do {
                    sum = 0;
                    for (int i = 0; i < data->cornerCount; ++i) sum += (w[i] = RiRandomFloat());
                } while (sum < 1e-10);
                for (int k = 0; k < 3; ++k) {
                    point[k] = 0;
                    for (int i = 0; i < data->cornerCount; ++i) point[k] += w[i] * av(data->corners[i])->position[k];
                    point[k] /= sum;
                }
                // The sample now describes the random point: its direction and distance are what
                // the shadow test and the fall-off use. E was worked out before the call and is
                // not changed.
                sampleGeometry(ctx, s, point, data->plane, nullptr);
            } while (s->distance < 1e-10);
            // updateAfterSplit later uses this position to find the child that contains the point
            // tested here.
            copy3(data->aim, point);
            if (s->cosine <= T) {
                V = 0;
            } else {
                shadowTest(light, ctx, s);
                V = s->visibility;
            }
        }
        // Any visibility of 1 or more counts as full, 0 or less as dark, and the rest as partial.
        code = V > 0 ? (V >= 1 ? 1 : 2) : 4;
    }
    s->visibility = code == 4 ? 0 : V;
    if (code == 4) {
        set3(s->colour, 0);
        return 4;
    }
    const bool transmitted = (ctx->shadowFlags & RI_SHADOW_FLAG_TRANSPARENT) != 0;
    double t[3];
    // Saves what the shadow test left in the colour before that is overwritten below. With the
    // transparent flag it serves as a filter for each channel in place of the single visibility
    // value.
    copy3(t, s->colour);
    double w = 1.0;
    if (light && light->fallOffType != 1) {
        // An active override wins over the light's own method, and with neither the weight stays
        // 1. The method receives scaled distances, while the sample keeps its unscaled ones.
        auto fallOff = (RtLightFallOffMethod)(light->activeFallOff ? light->activeFallOff
                                                                   : light->methods[RI_LIGHT_METHOD_FALL_OFF]);
        double dist = s->distance, sq = s->squaredDistance;
        RiUnitsLinearScale(&dist);
        RiUnitsSquareScale(&sq);
        if (fallOff) w = fallOff(light->fallOffType, light->fallOffData, dist, sq);
    }
    for (int k = 0; k < 3; ++k) {
        if (code == 2 && transmitted) s->colour[k] = w * E[k] * t[k];
        else if (code == 2) s->colour[k] = w * V * E[k];
        else s->colour[k] = w * E[k];
    }
    return code;
}

// Shadow tests are costly, so a vertex is evaluated once per point and its stored code serves the
// other patches that share it. vertexGeometry must run first, since it clears the evaluated mark
// when the point has changed.
int evaluateVertex(RtLightAreaRenderData *d, RtLightContext *ctx, RtLightSample *s) {
    AreaVertex *v = av(s);
    vertexGeometry(d, ctx, s);
    if (v->evaluated) return v->code;
    v->evaluated = 1;
    double E[3];
    // Below the horizon, or with no emission, the shadow test is skipped. Visibility must be set
    // to 0 here, because combine() recognises dark corners by it.
    if (s->cosine <= T || !emission(d, s, v->emitterCosine, v->normal, E)) {
        set3(s->colour, 0);
        s->visibility = 0;
        return v->code = 4;
    }
    return v->code = shadeSample(d, ctx, s, E, false, nullptr);
}

// The patch combination of a centre and its corners: its code.
int combine(RtLightAreaRenderData *d, RtLightAreaPatch *p) {
    RtLightAreaPatchData *data = pd(p);
    const bool quad = data->cornerCount == 4;
    // The weights sum to 1: four corners at 1/6 plus 1/3 for a quad, three at about 0.1957 plus
    // 0.4130 for a triangle.
    const double c = quad ? 1.0 / 6 : 0.1956521739130435, k = quad ? 1.0 / 3 : 0.41304347826086957;
    double visibility = 0, colour[3] = {0, 0, 0}, lum = 0, largest = -1e300, smallest = 1e300;
    bool any = false;
    for (int i = 0; i < data->cornerCount; ++i) {
        RtLightSample *s = data->corners[i];
        if (s->visibility == 0) {
            // A dark corner adds nothing to the sums but pulls the minimum to 0, which raises the
            // error along shadow edges.
            smallest = 0;
            continue;
        }
        double col[3];
        for (int j = 0; j < 3; ++j) col[j] = s->colour[j] * (d->textured ? data->patchColour[j] : 1.0);
        const double l = RiPhotoConvertToPhoto(col);
        visibility += s->visibility;
        for (int j = 0; j < 3; ++j) colour[j] += col[j];
        lum += l;
        largest = std::fmax(largest, l);
        smallest = std::fmin(smallest, l);
        any = true;
    }
    if (visibility > 0) {
        visibility *= c;
        lum *= c;
        for (double &x : colour) x *= c;
    }
    RtLightSample *centre = p->centre;
    if (centre->visibility != 0) {
        double col[3];
        for (int j = 0; j < 3; ++j) col[j] = data->raw[j] * (d->textured ? data->patchColour[j] : 1.0);
        const double l = RiPhotoConvertToPhoto(col);
        visibility += k * centre->visibility;
        for (int j = 0; j < 3; ++j) colour[j] += k * col[j];
        lum += k * l;
        largest = std::fmax(largest, l);
        smallest = std::fmin(smallest, l);
        any = true;
    } else {
        smallest = 0;
    }
    // Entirely dark patches get zero error, so refinement is not drawn to them.
    if (!any || visibility <= 0) {
        data->error = 0;
        centre->visibility = 0;
        set3(centre->colour, 0);
        return 4;
    }
    // The error is the larger distance of the extremes from the mean, times the area. For a quad
    // with one dark corner and photometric value 6 at the other corners and the centre, the mean
    // is 3*6/6 + 6/3 = 5, so the error is area * max(6 - 5, 5 - 0) = 5 * area.
    data->error = data->area * std::fmax(largest - lum, lum - smallest);
    centre->visibility = visibility;
    // The stored colour includes the area, so the colours of children simply add up to that of
    // their parent, whereas visibilities need area weights.
    for (int j = 0; j < 3; ++j) centre->colour[j] = data->area * colour[j];
    // Compared with a tolerance, since weighted sums of full visibilities may miss 1 by rounding.
    // In the example above visibility is 3/6 + 1/3 = 0.833, which gives 2.
    return std::fabs(visibility - 1) >= (visibility + 2) * 0.00001 ? 2 : 1;
}

// Evaluates the centre, or a random point in its place, and merges it with the corners. The
// corners must already be evaluated for this point, because combine() reads their visibility and
// colour.
int evaluateCentre(RtLightAreaRenderData *d, RtLightContext *ctx, RtLightAreaPatch *p) {
    RtLightAreaPatchData *data = pd(p);
    RtLightSample *s = p->centre;
    // With jitter on, a centre below the horizon is still tried if some corner is above it, since
    // a random point may land in the visible part.
    bool facing = s->cosine > T;
    if (!facing && d->jitter)
        for (int i = 0; i < data->cornerCount; ++i)
            if (data->corners[i]->cosine > T) facing = true;
    double E[3];
    int code = 4;
    if (!facing || !emission(d, s, data->emitterCosine, data->plane, E)) {
        set3(s->colour, 0);
        s->visibility = 0;
    } else {
        // The order of the tests matters for the random sequence: no number is drawn when jitter
        // or shadows are off.
        const bool jittered = d->jitter && ctx->shadowsOn && RiRandomFloat() < d->jitterProbability;
        code = shadeSample(d, ctx, s, E, jittered, p);
    }
    (void)code;
    // combine() is about to overwrite the centre's colour with the patch total. The raw copy keeps
    // the single-sample value, which updateAfterSplit may hand down to a child.
    copy3(data->raw, s->colour);
    return combine(d, p);
}

// ---- The patch trees -------------------------------------------------------------------

bool hasCorner(const RtLightAreaPatch *p, const RtLightSample *s) {
    const RtLightAreaPatchData *data = pd(p);
    for (int i = 0; i < data->cornerCount; ++i)
        if (data->corners[i] == s) return true;
    return false;
}
// Either direction matches, because two patches on opposite sides of an edge run along it in
// opposite orders.
int edgeOf(const RtLightAreaPatch *p, const RtLightSample *a, const RtLightSample *b) {
    const RtLightAreaPatchData *data = pd(p);
    const int n = data->cornerCount;
    for (int i = 0; i < n; ++i) {
        const RtLightSample *x = data->corners[i], *y = data->corners[(i + 1) % n];
        if ((x == a && y == b) || (x == b && y == a)) return i;
    }
    return -1;
}
RtLightAreaPatch *childWith(const RtLightAreaPatch *n, const RtLightSample *a, const RtLightSample *b) {
    for (RtLightAreaPatch *c : n->children)
        if (c && hasCorner(c, a) && hasCorner(c, b)) return c;
    return nullptr;
}

// The patch across the edge (a, b) of p (same level when the tree has it,
// else the smallest coarser one covering the edge); roots have none.
RtLightAreaPatch *across(RtLightAreaPatch *p, RtLightSample *a, RtLightSample *b, bool activeOnly) {
    // The search looks among the siblings first. Otherwise it finds the parent's edge that
    // contains a and b, crosses that edge one level up by recursion, and comes back down towards
    // the level of p. As it stops at roots, patches of different polygons are never neighbours.
    if (p->flags & ROOT) return nullptr;
    RtLightAreaPatch *q = p->parent;
    for (RtLightAreaPatch *s : q->children)
        if (s && s != p && hasCorner(s, a) && hasCorner(s, b)) return s;
    RtLightAreaPatchData *qd = pd(q);
    const int n = qd->cornerCount;
    for (int j = 0; j < n; ++j) {
        RtLightSample *A = qd->corners[j], *B = qd->corners[(j + 1) % n], *M = q->midpoints[j];
        // An end of the child's edge on the parent's edge must be one of that edge's two corners
        // or its midpoint.
        auto on = [&](RtLightSample *x) { return x == A || x == B || x == M; };
        if (!on(a) || !on(b)) continue;
        RtLightAreaPatch *nb = across(q, A, B, activeOnly);
        // The descent ends at the level of p, at a patch without children or, with activeOnly, at
        // a leaf of the current point even if older children hang below it. If no child holds both
        // ends, the coarser patch is the answer.
        while (nb && level(nb) < level(p) && !neverMade(nb) && !(activeOnly && isLeaf(nb))) {
            RtLightAreaPatch *c = childWith(nb, a, b);
            if (!c) break;
            nb = c;
        }
        return nb;
    }
    return nullptr;
}

RtLightAreaPatch *neighbour(RtLightAreaPatch *p, int edge, bool activeOnly) {
    RtLightAreaPatchData *data = pd(p);
    return across(p, data->corners[edge], data->corners[(edge + 1) % data->cornerCount], activeOnly);
}

// A vertex of the primitive interpolated from others (textured lights
// evaluate their material over patches of real vertices); null otherwise.
void *interpolatedVertex(RtLightAreaRenderData *d, RtPrim *prim, int n, RtLightSample *const *from) {
    if (!d->textured || !prim) return nullptr;
    void *vertices[4];
    RtFloat weights[4];
    for (int i = 0; i < n; ++i) {
        vertices[i] = av(from[i])->vertex;
        weights[i] = 1.0 / n;
        if (!vertices[i]) return nullptr;
    }
    void *made = RiVertexCreate(prim);
    if (!made) return nullptr;
    if (RiVertexInterpolate(prim, nullptr, (RtNat32)n, vertices, weights, made) != 0) {
        RiVertexDestroy(prim, made);
        return nullptr;
    }
    return made;
}

RtLightSample *midpointVertex(RtLightAreaRenderData *d, RtLightSample *a, RtLightSample *b) {
    AreaVertex *va = av(a), *vb = av(b);
    double pos[3], normal[3], colour[3];
    for (int k = 0; k < 3; ++k) {
        pos[k] = 0.5 * (va->position[k] + vb->position[k]);
        normal[k] = 0.5 * (va->normal[k] + vb->normal[k]);
        colour[k] = 0.5 * (va->colour[k] + vb->colour[k]);
    }
    // The mean of two unit normals is shorter than 1 unless they agree, so it has to be scaled
    // back.
    normalise(normal);
    RtLightSample *ends[2] = {a, b};
    void *vertex = interpolatedVertex(d, va->prim, 2, ends);
    RtLightSample *s = makeVertex(d, va->prim, vertex, pos, normal, colour);
    if (!s && vertex) RiVertexDestroy(va->prim, vertex);
    // Set even when there is no primitive vertex; releaseVertex checks both before it destroys
    // anything.
    if (s) av(s)->made = 1;
    return s;
}

void aggregate(RtLightAreaPatch *p);
void updateAfterSplit(RtLightAreaRenderData *d, RtLightAreaPatch *p, double oldVisibility, const double *oldColour);

// Splits p into four, or reactivates children kept from an earlier point. With evaluate the new
// leaves are shaded and the changes passed up the tree; without it only their geometry is set. A
// return of 0 with done still 0 means that the patch could not be split and remains a leaf.
RtStatus split(RtLightAreaRenderData *d, RtLightContext *ctx, RtLightAreaPatch *p, bool evaluate, RtInt32 *done) {
    *done = 0;
    RtLightAreaPatchData *data = pd(p);
    const int l = level(p);
    const int n = data->cornerCount;
    // The level is kept in four bits, so a child of level 15 would overflow them. The limits apply
    // only when new children would have to be made.
    if (neverMade(p) && (l >= 15 || data->area < 5e-10)) return 0;
    // Coarser active neighbours are split first, which keeps neighbouring leaves of one tree
    // within one level of each other. The recursion ends because each step goes to a patch of a
    // lower level.
    for (int e = 0; e < n; ++e) {
        RtLightAreaPatch *nb = neighbour(p, e, true);
        if (nb && isLeaf(nb) && level(nb) < l) {
            RtInt32 did = 0;
            RtStatus status = split(d, ctx, nb, evaluate, &did);
            if (status) return status;
        }
    }
    if (neverMade(p)) {
        for (int e = 0; e < n; ++e) {
            // An earlier attempt may have failed after making some midpoints. They are still in
            // the ring and are used again.
            if (p->midpoints[e]) continue;
            RtLightSample *a = data->corners[e], *b = data->corners[(e + 1) % n];
            // If the patch across the edge has already been split, its midpoint sample is taken
            // over. A second sample at the same position would break the pointer comparisons and
            // be shaded twice. Children inactive at this point count too, hence activeOnly is
            // false.
            RtLightAreaPatch *nb = across(p, a, b, false);
            if (nb && level(nb) == l && !neverMade(nb)) {
                const int j = edgeOf(nb, a, b);
                if (j >= 0) p->midpoints[e] = nb->midpoints[j];
            }
            if (!p->midpoints[e]) p->midpoints[e] = midpointVertex(d, a, b);
            if (!p->midpoints[e]) return NO_MEMORY;
        }
        RtLightSample *c0 = data->corners[0], *c1 = data->corners[1], *c2 = data->corners[2];
        RtLightSample *m0 = p->midpoints[0], *m1 = p->midpoints[1], *m2 = p->midpoints[2];
        RtLightSample *layout[4][4];
        RtNat32 shapes[4];
        int count = 3;
        if (n == 4) {
            // A quad needs a fifth vertex where its four children meet, the mean of its corners.
            // Like the midpoints, it is kept for another attempt if a later step fails.
            if (!p->middle) {
                AreaVertex *v[4];
                for (int i = 0; i < 4; ++i) v[i] = av(data->corners[i]);
                double pos[3], normal[3], colour[3];
                for (int k = 0; k < 3; ++k) {
                    pos[k] = normal[k] = colour[k] = 0;
                    for (int i = 0; i < 4; ++i) {
                        pos[k] += 0.25 * v[i]->position[k];
                        normal[k] += 0.25 * v[i]->normal[k];
                        colour[k] += 0.25 * v[i]->colour[k];
                    }
                }
                normalise(normal);
                void *vertex = interpolatedVertex(d, v[0]->prim, 4, data->corners);
                p->middle = makeVertex(d, v[0]->prim, vertex, pos, normal, colour);
                if (!p->middle) {
                    if (vertex) RiVertexDestroy(v[0]->prim, vertex);
                    return NO_MEMORY;
                }
                av(p->middle)->made = 1;
            }
            RtLightSample *k = p->middle, *c3 = data->corners[3], *m3 = p->midpoints[3];
            // Each child has one of the parent's corners and winds the same way as the parent. For
            // the unit square with corners (0,0), (1,0), (1,1), (0,1), child 0 is (.5,.5), (1,.5),
            // (1,1), (.5,1).
            RtLightSample *q[4][4] = {{k, m1, c2, m2}, {m0, c1, m1, k}, {c0, m0, k, m3}, {m3, k, m2, c3}};
            std::memcpy(layout, q, sizeof layout);
            count = 4;
            shapes[0] = shapes[1] = shapes[2] = shapes[3] = 0;
        } else {
            const RtNat32 s = (RtNat32)shape(p);
            // Children 0 to 2 each keep one parent corner; child 3 is the upside-down triangle
            // between the midpoints. childHolding relies on child 3 being the middle one.
            RtLightSample *t4[4][4] = {{m2, m1, c2, nullptr}, {m0, c1, m1, nullptr}, {c0, m0, m2, nullptr},
                                       {m0, m1, m2, nullptr}};
            if (s == 8) t4[3][0] = m2, t4[3][1] = m0, t4[3][2] = m1;
            std::memcpy(layout, t4, sizeof layout);
            // Corner children keep the parent's shape code, 4 or 8, and the middle one takes the
            // other, as it is turned round.
            shapes[0] = shapes[1] = shapes[2] = s;
            shapes[3] = s == 4 ? 8 : 4;
        }
        for (int i = 0; i < 4; ++i) {
            RtStatus status = 0;
            // The index of the child goes into the lowest two bits, below the shape codes 4 and 8.
            const RtNat32 flags = NEVER | LEAF | ((RtNat32)(l + 1) << RI_AREA_PATCH_LEVEL_SHIFT) | shapes[i] | (RtNat32)i;
            p->children[i] = makePatch(d, layout[i], count, data->plane, data->node, data->polygon, flags, &status);
            if (p->children[i]) p->children[i]->parent = p;
            if (!p->children[i]) {
                // One child that cannot be made undoes them all, so a patch has either four
                // children or none. With a merely degenerate child the status is 0 and done stays
                // 0; p keeps its flags and is still a leaf.
                for (RtLightAreaPatch *&c : p->children) {
                    if (c) areaPatchDestroy(d, c);
                    c = nullptr;
                }
                return status;
            }
        }
        p->flags &= ~(NEVER | LEAF);
    } else {
        // The children exist from an earlier point. Marking them as leaves hides whatever lies
        // below them until they are split again in turn.
        for (RtLightAreaPatch *c : p->children) c->flags |= LEAF;
        p->flags &= ~LEAF;
    }
    *done = 1;
    // The new leaves at this point.
    const double oldVisibility = vis(p);
    double oldColour[3];
    // The old totals are saved because updateAfterSplit overwrites them and needs the difference
    // for the ancestors.
    copy3(oldColour, p->centre->colour);
    for (RtLightAreaPatch *c : p->children) {
        RtLightAreaPatchData *cd = pd(c);
        for (int i = 0; i < cd->cornerCount; ++i) {
            vertexGeometry(d, ctx, cd->corners[i]);
            if (evaluate) evaluateVertex(d, ctx, cd->corners[i]);
        }
        centreGeometry(ctx, c);
    }
    if (evaluate) {
        // Runs after the loop above has finished the corners. All four children must be evaluated
        // before updateAfterSplit adds them up.
        for (RtLightAreaPatch *c : p->children) evaluateCentre(d, ctx, c);
        updateAfterSplit(d, p, oldVisibility, oldColour);
    }
    return 0;
}

// Records the largest child error in p along with the index of that child. Following these indices
// down from a root leads to its worst leaf; equal errors keep the lower index.
void largestChildError(RtLightAreaPatch *p) {
    double error = pd(p->children[0])->error;
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (pd(p->children[i])->error > error) {
            error = pd(p->children[i])->error;
            best = i;
        }
    pd(p)->error = error;
    setBest(p, best);
}

RtLightAreaPatch *rootOf(RtLightAreaPatch *p) {
    while (p->parent) p = p->parent;
    return p;
}

// Picks the kept root with the largest error among those with some visibility, or null when there
// is none, which ends the refinement loop.
void chooseBestRoot(RtLightAreaRenderData *d) {
    RtLightAreaPatch *best = nullptr;
    for (int i = 0; i < d->rootCount; ++i) {
        RtLightAreaPatch *r = d->roots[i];
        if (r->flags & CULLED) continue;
        if (vis(r) > 1e-10 && (!best || pd(r)->error > pd(best)->error)) best = r;
    }
    d->bestRoot = best;
}

// Whether a point of the plane lies on the child's side of the line through
// a and b (in the patch plane), the child's corner c being on that side.
bool sameSide(const double *n, const double *a, const double *b, const double *c, const double *x) {
    double e[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, m[3];
    cross(n, e, m);
    double ca[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]}, xa[3] = {x[0] - a[0], x[1] - a[1], x[2] - a[2]};
    return dot(m, ca) * dot(m, xa) >= 0;
}

// The child whose region holds the parent's sample point.
RtLightAreaPatch *childHolding(RtLightAreaPatch *p, const double *x) {
    RtLightAreaPatchData *data = pd(p);
    const double *n = data->plane;
    if (data->cornerCount == 4) {
        // Planes through the midpoints of opposite edges.
        const double *m0 = av(p->midpoints[0])->position, *m1 = av(p->midpoints[1])->position;
        const double *m2 = av(p->midpoints[2])->position, *m3 = av(p->midpoints[3])->position;
        for (RtLightAreaPatch *c : p->children) {
            const double *cc = pd(c)->centre;
            if (sameSide(n, m0, m2, cc, x) && sameSide(n, m1, m3, cc, x)) return c;
        }
        // Reached only if rounding puts the point outside all four regions, so some child is
        // always returned.
        return p->children[0];
    }
    // Triangles: the lines through the edge midpoints parallel to the edges.
    for (int i : {0, 1, 2}) {
        RtLightAreaPatch *c = p->children[i];
        RtLightAreaPatchData *cd = pd(c);
        bool in = true;
        for (int e = 0; e < 3 && in; ++e) {
            const double *a = av(cd->corners[e])->position, *b = av(cd->corners[(e + 1) % 3])->position;
            const double *opposite = av(cd->corners[(e + 2) % 3])->position;
            if (!sameSide(n, a, b, opposite, x)) in = false;
        }
        if (in) return c;
    }
    // Whatever is in none of the three corner triangles belongs to the middle one.
    return p->children[3];
}

// Replaces the totals of p by those of its new children and passes the change up to the root, so
// that the whole tree need not be summed again.
void updateAfterSplit(RtLightAreaRenderData *d, RtLightAreaPatch *p, double oldVisibility, const double *oldColour) {
    auto sum = [&]() {
        double s = 0;
        for (RtLightAreaPatch *c : p->children) s += vis(c) * pd(c)->area / pd(p)->area;
        return s;
    };
    double s = sum();
    // The parent saw partial shadow, but its children report all dark or all lit. Their samples
    // have missed the shadow's edge, so the parent's sample is handed to the child around its aim
    // point to keep that finding.
    if (oldVisibility > 0 && oldVisibility < 1 && (s <= 0 || s >= 1)) {
        RtLightAreaPatch *to = childHolding(p, pd(p)->aim);
        RtLightSample *cs = to->centre, *ps = p->centre;
        copy3(cs->direction, ps->direction);
        cs->distance = ps->distance;
        cs->squaredDistance = ps->squaredDistance;
        cs->inverseDistance = ps->inverseDistance;
        cs->cosine = ps->cosine;
        copy3(pd(to)->aim, pd(p)->aim);
        cs->visibility = oldVisibility;
        const double f = pd(to)->area / pd(p)->area;
        // All children dark: the child takes its share by area of the parent's colour and error.
        // With an old visibility of 0.4 and a child of a quarter of the area, the sum becomes 0.1.
        if (s <= 0) {
            for (int k = 0; k < 3; ++k) cs->colour[k] = oldColour[k] * f;
            pd(to)->error = pd(p)->error * f;
        } else {
            // All children lit: the parent's raw sample becomes the child's centre and is combined
            // again. With four lit corners and an old visibility of 0.4, a quad child gets 4/6 +
            // 0.4/3 = 0.8; at a quarter of the area the sum is 0.75 + 0.2 = 0.95.
            copy3(pd(to)->raw, pd(p)->raw);
            combine(d, to);
        }
        s = sum();
    }
    double colour[3] = {0, 0, 0};
    for (RtLightAreaPatch *c : p->children)
        for (int k = 0; k < 3; ++k) colour[k] += c->centre->colour[k];
    p->centre->visibility = s;
    copy3(p->centre->colour, colour);
    largestChildError(p);
    RtLightAreaPatch *x = p;
    double dv = s - oldVisibility;
    const double dc[3] = {colour[0] - oldColour[0], colour[1] - oldColour[1], colour[2] - oldColour[2]};
    // Colours include the area, so the same difference is added at each level, while the
    // visibility change shrinks by the area ratio: 0.2 in a quarter-size child is 0.05 in its
    // parent.
    for (RtLightAreaPatch *a = p->parent; a; x = a, a = a->parent) {
        const double before = vis(a);
        a->centre->visibility += dv * pd(x)->area / pd(a)->area;
        for (int k = 0; k < 3; ++k) a->centre->colour[k] += dc[k];
        largestChildError(a);
        dv = vis(a) - before;
    }
    // The error of the chosen root has changed, so another root may now be the worst.
    if (rootOf(p) == d->bestRoot) chooseBestRoot(d);
}

// Rebuilds the totals of the inner patches from the leaves upwards. It is needed after splitting
// by distance, which changes the tree without updating totals.
void aggregate(RtLightAreaPatch *p) {
    if (isLeaf(p)) return;
    // Starting below zero lets child 0 win when all errors are 0, so the recorded index is valid
    // in any case.
    double visibility = 0, colour[3] = {0, 0, 0}, error = -1;
    int best = 0;
    for (int i = 0; i < 4; ++i) {
        RtLightAreaPatch *c = p->children[i];
        aggregate(c);
        visibility += vis(c) * pd(c)->area / pd(p)->area;
        for (int k = 0; k < 3; ++k) colour[k] += c->centre->colour[k];
        if (pd(c)->error > error) {
            error = pd(c)->error;
            best = i;
        }
    }
    p->centre->visibility = visibility;
    copy3(p->centre->colour, colour);
    pd(p)->error = error;
    setBest(p, best);
}

// Splits until each leaf reached is far enough away for its size, or cannot be split. Nothing is
// shaded yet, so no shadow test is spent on patches that are about to be divided.
RtStatus refineByDistance(RtLightAreaRenderData *d, RtLightContext *ctx, RtLightAreaPatch *p) {
    if (isLeaf(p)) {
        if (pd(p)->ratio >= d->initialRatio) return 0;
        RtInt32 done = 0;
        RtStatus status = split(d, ctx, p, false, &done);
        if (status || !done) return status;
    }
    for (RtLightAreaPatch *c : p->children) {
        RtStatus status = refineByDistance(d, ctx, c);
        if (status) return status;
    }
    return 0;
}

// Shades the current leaves and ORs their codes: 1 means all wholly visible, 4 all dark, and any
// other value a mixture or partial shadow.
int evaluateLeaves(RtLightAreaRenderData *d, RtLightContext *ctx, RtLightAreaPatch *p) {
    if (!isLeaf(p)) {
        int code = 0;
        for (RtLightAreaPatch *c : p->children) code |= evaluateLeaves(d, ctx, c);
        return code;
    }
    RtLightAreaPatchData *data = pd(p);
    for (int i = 0; i < data->cornerCount; ++i) evaluateVertex(d, ctx, data->corners[i]);
    centreGeometry(ctx, p);
    return evaluateCentre(d, ctx, p);
}

void appendLeaves(RtLightAreaPatch *p, RtLightSample *&list) {
    if (!isLeaf(p)) {
        for (RtLightAreaPatch *c : p->children) appendLeaves(c, list);
        return;
    }
    if (vis(p) > 1e-10) {
        // The link may still lead into the list of an earlier point, so the sample is made a ring
        // of one before it is appended.
        p->centre->next = p->centre;
        list = RiLightSampleVisibleAppend(list, p->centre);
    }
}

// Publishes the centre samples themselves, not copies. They belong to the patch trees, so the list
// is valid only until the next point or until the trees are released.
void buildList(RtLightAreaRenderData *d, RtLightContext *ctx) {
    RtLightSample *list = nullptr;
    for (int i = 0; i < d->rootCount; ++i)
        if (!(d->roots[i]->flags & CULLED)) appendLeaves(d->roots[i], list);
    ctx->sample = list;
    ctx->complete = 1;
}

// Decides whether the worst error is still too large against the light arriving, and records the
// root to work on. The first call looks at all kept roots, even ones that appear dark; later calls
// use the root maintained by chooseBestRoot.
bool refineNeeded(RtLightAreaRenderData *d, bool first) {
    double total = 0;
    RtLightAreaPatch *largest = nullptr;
    for (int i = 0; i < d->rootCount; ++i) {
        RtLightAreaPatch *r = d->roots[i];
        if (r->flags & CULLED) continue;
        if (vis(r) > 1e-10) total += RiPhotoConvertToPhoto(r->centre->colour);
        if (!largest || pd(r)->error > pd(largest)->error) largest = r;
    }
    // The floor stops refinement from chasing errors that are large only in relation to almost no
    // light.
    if (total < 0.1) total = 0.1;
    RtLightAreaPatch *candidate = first ? largest : d->bestRoot;
    if (!candidate) return false;
    const double error = pd(candidate)->error;
    // Both limits must be reached. With a total of 50 and a threshold of 0.01, refinement goes on
    // while the error is at least 0.5. The fixed 0.0001 still gives a limit when the threshold is
    // 0.
    if (error >= total * 0.0001 && error >= total * d->threshold) {
        d->bestRoot = candidate;
        return true;
    }
    return false;
}

// Takes a leaf that cannot be split out of the search. Its light stays in the solution; only its
// error is cleared, and the indices above it are redirected to other leaves.
void retire(RtLightAreaRenderData *d, RtLightAreaPatch *p) {
    pd(p)->error = 0;
    for (RtLightAreaPatch *a = p->parent; a; a = a->parent) largestChildError(a);
    chooseBestRoot(d);
}

bool maySplit(const RtLightAreaRenderData *d, const RtLightAreaPatch *p) {
    const RtLightAreaPatchData *data = pd(p);
    // The quality limit is a ratio of distance to diameter: a patch that already looks small from
    // the point is not divided further.
    return data->ratio <= d->refinementRatio && data->area >= 5e-10 && data->diameter >= 1e-10;
}

void releaseVertex(RtLightSample *s) {
    RtLightAreaPools *pl = pools();
    AreaVertex *v = av(s);
    // Only vertices made by subdivision are destroyed; the others belong to the primitive. The
    // primitive must therefore still exist when this runs.
    if (v && v->made && v->vertex && v->prim) RiVertexDestroy(v->prim, v->vertex);
    if (v && pl) RiFreeListDeallocate(pl->vertices, v);
    RiLightSampleDestroy(s);
}

// Releases everything a prerender made (patches, vertices, nodes, copy).
RtStatus releaseBuilt(RtLightAreaRenderData *d) {
    // The order matters: patches go before the vertices they point at, and vertices before the
    // primitives that contain them. Pointers and counts are reset so that a later prerender starts
    // from an empty state.
    RtStatus status = 0;
    for (int i = 0; i < d->rootCount; ++i) areaPatchDestroy(d, d->roots[i]);
    RiDeallocate(d->roots);
    d->roots = nullptr;
    d->rootCount = 0;
    d->bestRoot = nullptr;
    if (d->lastVertex) {
        RtLightSample *first = av(d->lastVertex)->ringNext, *s = first;
        do {
            // The link is in the record about to be freed, so it is read first.
            RtLightSample *next = av(s)->ringNext;
            releaseVertex(s);
            s = next;
        } while (s != first);
    }
    d->lastVertex = d->firstPrerenderVertex = d->lastPrerenderVertex = nullptr;
    d->vertexCount = 0;
    RtLightAreaPools *pl = pools();
    for (RtLightAreaPrimNode *n = d->primNodes; n;) {
        RtLightAreaPrimNode *next = n->next;
        if (pl) RiFreeListDeallocate(pl->primitiveNodes, n);
        n = next;
    }
    d->primNodes = nullptr;
    if (d->expanded) {
        // A list naming only the copy itself was made here; an expansion
        // is contracted.
        if (d->expanded->next == d->expanded && d->expanded->entity == d->copy)
            status |= RiPrimitiveReferenceDestroy(d->expanded, 0);
        else
            status |= RiPrimitiveReferenceContract(d->expanded);
        // The expansion was made from the copy, so it is dropped before the copy is destroyed.
        d->expanded = nullptr;
    }
    if (d->copy) status |= RiPrimitiveDestroy(d->copy);
    d->copy = nullptr;
    d->lastShaded = nullptr;
    d->patchCount = 0;
    return status;
}

// Tells whether a four-cornered polygon can stay a quad: each corner angle must lie between 60 and
// 120 degrees, a cosine within 0.5 of zero. Missing data or an edge without length gives false,
// which leads to triangulation.
bool nearRectangle(RtPrim *prim) {
    RtData nv{};
    if (RiPrimitiveGetProperty(prim, RI_PROP_NVERTS, &nv) || !nv.u.ptr || *static_cast<RtNat32 *>(nv.u.ptr) != 4)
        return false;
    RtData polys{};
    if (RiPrimitiveGetProperty(prim, RI_PROP_POLYS, &polys) || !polys.u.ptr) return false;
    void *poly = *static_cast<void *const *>(polys.u.ptr);
    RtData vr{};
    if (!poly || RiPolygonGetProperty(prim, poly, RI_POLY_VREFS, &vr) || !vr.u.ptr) return false;
    auto *last = *static_cast<RtGeomReference *const *>(vr.u.ptr);
    if (!last) return false;
    std::vector<std::array<double, 3>> pts;
    // The property gives the last entry of a circular list, so its next is the first vertex. The
    // guard bounds the walk.
    RtGeomReference *r = last->next;
    for (int guard = 0; guard < 8; ++guard) {
        RtData w{};
        if (RiVertexGetProperty(prim, r->entity, RI_VERT_WORLD, &w) || !w.u.ptr) return false;
        const double *q = static_cast<const double *>(w.u.ptr);
        pts.push_back({q[0], q[1], q[2]});
        if (r == last) break;
        r = r->next;
    }
    if (pts.size() != 4) return false;
    for (int i = 0; i < 4; ++i) {
        const auto &a = pts[(i + 3) % 4], &b = pts[i], &c = pts[(i + 1) % 4];
        double u[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]}, v[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
        if (normalise(u) <= 0 || normalise(v) <= 0) return false;
        const double cosine = dot(u, v);
        if (cosine < -0.5 || cosine > 0.5) return false;
    }
    return true;
}

// Builds the root patches of the expanded primitives.
RtStatus buildPatches(RtLightAreaRenderData *d) {
    // Polygons that use the same primitive vertex get the same sample, which is then shaded once
    // per point for all of them.
    std::map<void *, RtLightSample *> tree; // vertex to vertex sample, during the build only
    std::vector<RtPrim *> prims;
    if (d->expanded) {
        RtGeomReference *r = d->expanded->next;
        for (;;) {
            if (r->entity) prims.push_back(static_cast<RtPrim *>(r->entity));
            if (r == d->expanded) break;
            r = r->next;
        }
    }
    RtNat32 total = 0;
    const RtPropertyId normalId = RI_VERT_NORMAL;
    for (RtPrim *p : prims) {
        // Vertex normals are needed for the emission at corners, so they are added to primitives
        // that lack them and then reset.
        if (RiContentsFindOffset(p->contents, RI_VERT_NORMAL) < 0)
            RiPrimitiveSetContents(p, RiContentsUnion(p->contents, 1, &normalId));
        RiVertexResetProperty(p, nullptr, RI_VERT_NORMAL);
        if (!(RiPrimitiveGetFlags(p) & 0x80u)) {
            RtData np{};
            RtNat32 npolys = 0;
            if (!RiPrimitiveGetProperty(p, RI_PROP_NPOLYS, &np) && np.u.ptr) npolys = *static_cast<RtNat32 *>(np.u.ptr);
            const bool single = (RiPrimitiveGetFlags(p) & RI_PRIM_TYPE_MASK) == RI_PRIM_POLYGON || npolys == 1;
            // Patches have three or four corners. A single near-rectangular polygon is kept whole;
            // other primitives handled here are triangulated.
            if (!(single && nearRectangle(p))) RiPrimitiveTriangulate(p, 0);
        }
        RtData np{};
        // Counted after triangulation, since that changes the number of polygons and total fixes
        // the size of the root array.
        if (!RiPrimitiveGetProperty(p, RI_PROP_NPOLYS, &np) && np.u.ptr) total += *static_cast<RtNat32 *>(np.u.ptr);
    }
    d->roots = static_cast<RtLightAreaPatch **>(RiAllocate(sizeof(RtLightAreaPatch *) * (total ? total : 1)));
    if (!d->roots) return NO_MEMORY;
    d->rootCount = 0;
    d->totalArea = 0;
    RtLightAreaPools *pl = pools();
    if (!pl) return REFUSED;
    RtLightAreaPrimNode **tail = &d->primNodes;
    for (RtPrim *p : prims) {
        auto *node = static_cast<RtLightAreaPrimNode *>(RiFreeListAllocate(pl->primitiveNodes));
        if (!node) return NO_MEMORY;
        std::memset((void *)node, 0, sizeof *node);
        node->prim = p;
        node->contents = p->contents;
        if (RiContentsFindOffset(p->contents, RI_VERT_COLOUR) >= 0) node->flags |= 0x400;
        *tail = node;
        tail = &node->next;
        RtData polys{};
        if (RiPrimitiveGetProperty(p, RI_PROP_POLYS, &polys) || !polys.u.ptr) continue;
        void *first = *static_cast<void *const *>(polys.u.ptr);
        // Checking rootCount against total keeps writes inside the array even if the list is
        // longer than the count promised.
        for (void *poly = first; poly && (RtNat32)d->rootCount < total;) {
            RtData vr{};
            RtGeomReference *last = nullptr;
            if (!RiPolygonGetProperty(p, poly, RI_POLY_VREFS, &vr) && vr.u.ptr)
                last = *static_cast<RtGeomReference *const *>(vr.u.ptr);
            double plane[4] = {0, 0, 1, 0};
            RtData pl4{};
            if (!RiPolygonGetProperty(p, poly, RI_POLY_PLANE, &pl4) && pl4.u.ptr)
                std::memcpy(plane, pl4.u.ptr, sizeof plane);
            else
                RiPolygonComputePlane(p, poly, plane);
            RtLightSample *corners[4];
            int n = 0;
            bool tooMany = false;
            if (last) {
                RtGeomReference *r = last->next;
                for (int guard = 0; guard < 1000; ++guard) {
                    // A fifth corner means that the polygon does not fit a patch, and it yields no
                    // root.
                    if (n == 4) {
                        tooMany = true;
                        break;
                    }
                    RtLightSample *&s = tree[r->entity];
                    if (!s) {
                        RtData w{}, nn{}, cc{};
                        double pos[3] = {0, 0, 0}, normal[3];
                        copy3(normal, plane);
                        if (!RiVertexGetProperty(p, r->entity, RI_VERT_WORLD, &w) && w.u.ptr)
                            copy3(pos, static_cast<const double *>(w.u.ptr));
                        if (!RiVertexGetProperty(p, r->entity, RI_VERT_NORMAL, &nn) && nn.u.ptr) {
                            copy3(normal, static_cast<const double *>(nn.u.ptr));
                            // A normal without length cannot be used, so the plane's normal takes
                            // its place.
                            if (normalise(normal) <= 0) copy3(normal, plane);
                        }
                        const double *colour = nullptr;
                        if ((node->flags & 0x400) && !RiVertexGetProperty(p, r->entity, RI_VERT_COLOUR, &cc) && cc.u.ptr)
                            colour = static_cast<const double *>(cc.u.ptr);
                        // The made mark stays 0, as this vertex belongs to the primitive and must
                        // not be destroyed along with the sample.
                        s = makeVertex(d, p, r->entity, pos, normal, colour);
                        if (!s) return NO_MEMORY;
                    }
                    corners[n++] = s;
                    if (r == last) break;
                    r = r->next;
                }
            }
            if (!tooMany && n >= 3) {
                RtStatus status = 0;
                // Roots start at level 0, with shape code 4 for triangles and 0 for quads. The
                // leaf mark is not set here but at the start of each point.
                const RtNat32 flags = ROOT | NEVER | (n == 3 ? 4u : 0u);
                RtLightAreaPatch *root = makePatch(d, corners, n, plane, node, poly, flags, &status);
                if (status) return status;
                // Null with status 0 is a polygon without area; it is passed over and does not
                // count as an error.
                if (root) {
                    d->roots[d->rootCount++] = root;
                    d->totalArea += pd(root)->area;
                }
            }
            RtData nx{};
            if (RiPolygonGetProperty(p, poly, RI_POLY_NEXT, &nx) || !nx.u.ptr) break;
            poly = *static_cast<void *const *>(nx.u.ptr);
            if (poly == first) break;
        }
    }
    // Returning here also protects the divisions below: each root has an area above the limit in
    // makePatch, so totalArea is positive from here on.
    if (d->rootCount == 0) return NOT_FOUND;
    d->firstPrerenderVertex = d->lastVertex ? av(d->lastVertex)->ringNext : nullptr;
    d->lastPrerenderVertex = d->lastVertex;
    // Emitted colour.
    RtPhotoColourHandle *handle = RiPhotoColourHandle(d->temperature, d->filterColour);
    const double *colour = handle ? handle->colour : d->filterColour;
    RtStatus status = 0;
    // Units 3 and 4 spread the value over the whole light and the others do not. With a value of 2
    // and an area of 4, unit 3 converts 0.5 and unit 4 converts 2 * 1000 / 4 = 500.
    switch (d->units) {
    case 0:
        for (int k = 0; k < 3; ++k) d->emittedColour[k] = d->value * colour[k];
        break;
    case 3: status = RiPhotoConvertToRadio(d->value / d->totalArea, colour, d->emittedColour); break;
    case 4: status = RiPhotoConvertToRadio(d->value * 1000 / d->totalArea, colour, d->emittedColour); break;
    case 5: status = RiPhotoConvertToRadio(d->value, colour, d->emittedColour); break;
    case 6: status = RiPhotoConvertToRadio(d->value * 1000, colour, d->emittedColour); break;
    case 8: status = RiPhotoConvertToRadio(d->value * 10.76391042, colour, d->emittedColour); break;
    default: status = BAD_UNITS; break;
    }
    // colour may point into the handle, so the handle is freed only after the conversions.
    if (handle) RiPhotoFreeColourHandle(handle);
    d->photometricPower = RiPhotoConvertToPhoto(d->emittedColour) * d->totalArea;
    return status;
}

} // namespace

namespace shpro {

// Frees a patch with everything below it, but not its corners, midpoints or middle, which the
// vertex ring owns. The parent's pointer is not cleared; that is left to the caller.
void areaPatchDestroy(RtLightAreaRenderData *d, RtLightAreaPatch *p) {
    if (!p) return;
    for (RtLightAreaPatch *c : p->children) areaPatchDestroy(d, c);
    RtLightAreaPools *pl = pools();
    // The data is reached through the centre sample, so it has to be freed before that sample.
    if (RtLightAreaPatchData *data = pd(p))
        if (pl) RiFreeListDeallocate(pl->patchData, data);
    RiLightSampleDestroy(p->centre);
    if (pl) RiFreeListDeallocate(pl->patchNodes, p);
    if (d->patchCount) --d->patchCount;
}

// makeVertex clears a whole record of this size, so blocks in the vertex pool must be at least
// this large. The same holds for the other sizes and their pools.
RtNat32 areaVertexSize() { return (RtNat32)sizeof(AreaVertex); }
RtNat32 areaPatchDataSize() { return (RtNat32)sizeof(RtLightAreaPatchData); }
RtNat32 areaPrimNodeSize() { return (RtNat32)sizeof(RtLightAreaPrimNode); }
RtNat32 areaPatchSize() { return (RtNat32)sizeof(RtLightAreaPatch); }

} // namespace shpro

extern "C" {

RtLightAreaTypeData *RiLightAreaTypeDataCreate(void) {
    auto *t = static_cast<RtLightAreaTypeData *>(RiAllocate(sizeof(RtLightAreaTypeData)));
    if (t) {
        t->mode = RI_AREA_EMISSION_UNIFORM;
        t->data = nullptr;
    }
    return t;
}

// Frees the block only; whatever its data pointer refers to stays with its owner.
RtStatus RiLightAreaTypeDataDestroy(RtLightAreaTypeData *t) {
    if (t) RiDeallocate(t);
    return 0;
}

RtLightAreaRenderData *RiLightAreaRenderDataCreate(void) {
    auto *d = static_cast<RtLightAreaRenderData *>(RiAllocate(sizeof(RtLightAreaRenderData)));
    // The zeros are relied on: null lists let releaseBuilt run on a fresh block, and a clear
    // prerendered mark means that it has not been counted.
    if (d) std::memset((void *)d, 0, sizeof *d);
    return d;
}

RtNat32 RiLightAreaPrerenderCount(void) { return g_prerenderCount; }

RtStatus RiLightAreaRenderDataDestroy(RtLightAreaRenderData *d) {
    if (!d) return 0;
    RtStatus status = 0;
    // Only render data that was counted at its prerender lowers the count:
    // the count cannot underflow and the geometry control is restored to
    // the value saved when the first light was prerendered.
    if (d->prerendered && g_prerenderCount > 0 && --g_prerenderCount == 0) {
        RtData v{};
        v.type = RI_TYPE_BITFIELD;
        v.u.n32 = g_savedGeometryControl;
        RiControlSet(0x20009u, &v);
    }
    d->prerendered = 0;
    // Returns the blocks to the pools, so it has to come before the purges below.
    status |= releaseBuilt(d);
    if (RtLightAreaPools *pl = pools()) {
        RiFreeListPurge(pl->vertices);
        RiFreeListPurge(pl->patchData);
        RiFreeListPurge(pl->primitiveNodes);
        RiFreeListPurge(pl->patchNodes);
    }
    RiDeallocate(d);
    return status;
}

// Stores one argument, corrected to its range where needed. Unknown indices are ignored and still
// return 0. Most values act through numbers derived at prerender, so changing them later needs
// another prerender.
RtStatus RiLightAreaRenderDataSetArg(RtLightAreaRenderData *d, RtInt32 index, const RtData *value) {
    if (!d) return REFUSED;
    if (!value) return REFUSED;
    const double v = value->u.d;
    switch (index) {
    case 0: d->minimumQuality = v < 0 ? 0 : v; break;
    case 1: d->maximumQuality = v < 0 ? 0 : v; break;
    case 2: d->jitterProbability = std::fmin(1.0, std::fmax(0.0, v)); break;
    case 3: d->primitive = static_cast<RtPrim *>(value->u.ptr); break;
    case 4:
        if (value->type != RI_TYPE_ENUM) {
            RiDiagnosticBegin(0x20000000u, 944, MODULE);
            RiDiagnosticEnd();
            // A wrong type or an unknown unit is reported and replaced by unit 0, but the call
            // still succeeds.
            d->units = 0;
        } else {
            const RtInt32 u = value->u.i32;
            if (u == 0 || u == 3 || u == 4 || u == 5 || u == 6 || u == 8) {
                d->units = u;
            } else {
                RiDiagnosticBegin(0x20000000u, 943, MODULE);
                RiDiagnosticInt32(u);
                RiDiagnosticString("area");
                RiDiagnosticEnd();
                d->units = 0;
            }
        }
        break;
    case 5: d->value = v; break;
    case 6: d->temperature = v; break;
    case 7: copy3(d->filterColour, value->u.dv); break;
    // Keeps the relative error limit above zero, so refinement has a point at which to stop.
    case 9: d->threshold = v < 0.001 ? 0.001 : v; break;
    case 10: d->textured = value->u.i32 ? 1 : 0; break;
    case 32: d->typeData = static_cast<RtLightAreaTypeData *>(value->u.ptr); break;
    default: break;
    }
    return 0;
}

// The value is cleared and typed before it is filled in. An unknown index leaves it untouched, so
// callers cannot tell from the status that nothing was written.
RtStatus RiLightAreaRenderDataGetArg(RtLightAreaRenderData *d, RtInt32 index, RtData *out) {
    if (!d) return REFUSED;
    if (!out) return REFUSED;
    auto put = [&](RtType type) {
        *out = RtData{};
        out->type = type;
    };
    switch (index) {
    case 0: put(RI_TYPE_FLOAT); out->u.d = d->minimumQuality; break;
    case 1: put(RI_TYPE_FLOAT); out->u.d = d->maximumQuality; break;
    case 2: put(RI_TYPE_FLOAT); out->u.d = d->jitterProbability; break;
    case 3: put(RI_TYPE_GENERICPTR); out->u.ptr = d->primitive; break;
    case 4: put(RI_TYPE_ENUM); out->u.i32 = d->units; break;
    case 5: put(RI_TYPE_FLOAT); out->u.d = d->value; break;
    case 6: put(RI_TYPE_FLOAT); out->u.d = d->temperature; break;
    case 7: put(RI_TYPE_COLOUR); copy3(out->u.dv, d->filterColour); break;
    case 8: put(RI_TYPE_GENERICPTR); out->u.ptr = d->expanded; break;
    case 9: put(RI_TYPE_FLOAT); out->u.d = d->threshold; break;
    case 10: put(RI_TYPE_BOOLEAN); out->u.i32 = d->textured; break;
    case 32: put(RI_TYPE_GENERICPTR); out->u.ptr = d->typeData; break;
    default: break;
    }
    return 0;
}

// Derives the sampling limits, replaces the earlier build, expands a private copy of the primitive
// and builds the roots. Working on a copy keeps triangulation and new vertices out of the
// primitive supplied by the user.
RtStatus RiLightAreaRenderDataPrerender(RtLightAreaRenderData *d, RtLight *light) {
    if (!d) return REFUSED;
    if (d->minimumQuality > d->maximumQuality) std::swap(d->minimumQuality, d->maximumQuality);
    const double mn = d->minimumQuality, mx = d->maximumQuality;
    // Refinement is worthwhile only when the two qualities differ; when they are equal the split
    // by distance already reaches the final ratio.
    d->adaptive = std::fabs(mx - mn) >= 0.0001 * (std::fabs(mn) + std::fabs(mx) + 1);
    d->lightFlags = light ? light->patchColourFlags : 0;
    // Maps a quality to a ratio of distance to diameter: 0 gives 0.125 and 1 gives 10 * 1.6 = 16.
    // At quality 1 a patch with diameter 2 at distance 10 has ratio 5 and is split, and so are its
    // children at about 10; the next ones, at about 20, are not.
    d->initialRatio = std::pow(10.0, mn) * (1.475 * mn + 0.125);
    d->refinementRatio = std::pow(10.0, mx) * (1.475 * mx + 0.125);
    // Serves as an on/off flag and points into the same block, so a byte copy of the render data
    // would still refer to the original.
    d->jitter = d->jitterProbability >= 0.0001 ? &d->jitterProbability : nullptr;
    d->light = light;
    // A second prerender rebuilds: what the first made is released first.
    RtStatus status = releaseBuilt(d);
    if (!d->primitive) status = REFUSED;

    if (!RI_STATUS_FAILED(status)) {
        d->copy = RiPrimitiveCopy(d->primitive, nullptr);
        if (d->copy) {
            // The copy gets the source's ancestors plus the source itself, so it ranks as a
            // descendant of the original.
            RtGeomReference *ancestors = RiPrimitiveGetAncestors(d->primitive, 1);
            RtGeomReference *self = RiPrimitiveReferenceCreate(d->primitive);
            ancestors = ancestors ? RiPrimitiveReferenceAppend(ancestors, self) : self;
            RtData value{};
            value.type = RI_TYPE_GENERICPTR;
            value.u.ptr = &ancestors;
            // If the list is not accepted it is destroyed here.
            if (RiPrimitiveSetAncestors(d->copy, &value, 1)) RiPrimitiveReferenceDestroy(ancestors, 0);
        }
    }
    // The faceter's controls while the geometry expands (only when it runs).
    RtData faceter2{}, faceter4{};
    const bool faceter = RiModuleIsInitialised(13, 0) == 0 && RiControlGet(0xD0002u, &faceter2) == 0 &&
                         RiControlGet(0xD0004u, &faceter4) == 0;
    if (faceter) {
        RtData off{};
        off.type = RI_TYPE_BOOLEAN;
        off.u.i32 = 0;
        RiControlSet(0xD0002u, &off);
        RtData bits{};
        bits.type = RI_TYPE_BITFIELD;
        bits.u.n32 = 0x3F0000u;
        RiControlSet(0xD0004u, &bits);
    }
    if (!d->prerendered) {
        // Counted once per block, however often it is prerendered. Only the first block saves the
        // control, as later ones would save the value already changed.
        if (g_prerenderCount++ == 0) {
            RtData v{};
            if (RiControlGet(0x20009u, &v) == 0) g_savedGeometryControl = v.u.n32;
            RtData set{};
            set.type = RI_TYPE_BITFIELD;
            set.u.n32 = g_savedGeometryControl | 0x8000u;
            RiControlSet(0x20009u, &set);
        }
        d->prerendered = 1;
    }
    if (d->copy) {
        RiPrimitiveSetFlags(d->copy, RiPrimitiveGetFlags(d->copy) & ~0x2000u);
        std::vector<RtPropertyId> ids = {RI_VERT_NORMAL};
        // A textured light also evaluates materials on the expanded primitives, so the expansion
        // must keep material, texture space and transform.
        if (d->textured) ids = {RI_PROP_MATERIAL, RI_PROP_TEXSPACE, RI_PROP_TRANSFORM, RI_VERT_NORMAL};
        RtContents *contents = RiContentsMatch((RtNat32)ids.size(), ids.data());
        d->expanded = RiPrimitiveExpand(d->copy, contents, 70);
        // Where nothing came out of the expansion the copy is used as it is. releaseBuilt
        // recognises this list by its single entry naming the copy.
        if (!d->expanded) d->expanded = RiPrimitiveReferenceCreate(d->copy);
    }
    // Restored before any of the error returns below, so a failed prerender does not leave the
    // changed settings behind.
    if (faceter) {
        RiControlSet(0xD0002u, &faceter2);
        RiControlSet(0xD0004u, &faceter4);
    }
    if (RI_STATUS_FAILED(status)) return status;
    if (!d->copy || !d->expanded) {
        RiDiagnosticBegin(0x40000006u, 910, MODULE);
        RiDiagnosticEnd();
        releaseBuilt(d);
        return 0x40000006u;
    }
    status = buildPatches(d);
    if (status) {
        RiDiagnosticBegin(status, 912, MODULE);
        RiDiagnosticGenericPtr(light ? (const void *)light->shader : nullptr);
        RiDiagnosticEnd();
    }
    return status;
}

// Starts a new point: culls, splits by distance, shades, and either publishes the samples or
// leaves the point to RiLightAreaRefineSolution. lit is only ever cleared here, so the caller must
// set it beforehand.
RtStatus RiLightAreaSamplesInitialise(RtLightContext *ctx, RtInt32 *lit, RtLightAreaRenderData *d) {
    if (!ctx || !d) return REFUSED;
    if (!d->roots || d->rootCount == 0) {
        if (lit) *lit = 0;
        ctx->sample = nullptr;
        return 0;
    }
    d->context = ctx;
    // Advancing the stamp makes the cached vertex results out of date in one step. Zero is skipped
    // on wrapping, since new vertices carry it.
    if (++d->pointStamp == 0) d->pointStamp = 1;
    // A point on the light itself gets the emitted colour along its normal.
    if (ctx->primitive) {
        // The ancestor search is repeated only when the shaded primitive changes, as successive
        // points often lie on the same one.
        if (ctx->primitive != d->lastShaded) {
            RtInt32 descends = ctx->primitive == d->primitive;
            if (!descends && d->primitive) {
                RtInt32 out = 0;
                if (RiPrimitiveIsAncestor(d->primitive, ctx->primitive, &out) == 0) descends = out;
            }
            d->lastShaded = ctx->primitive;
            d->lastAnswer = descends;
        }
        if (d->lastAnswer) {
            // Borrows the centre of the first root as the sample. Its values are overwritten,
            // which does no harm because each point computes them again.
            RtLightSample *s = d->roots[0]->centre;
            copy3(s->colour, d->emittedColour);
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
    // Cull the roots facing away.
    bool anyKept = false;
    for (int i = 0; i < d->rootCount; ++i) {
        RtLightAreaPatch *r = d->roots[i];
        // Marking the root as a leaf collapses its tree for the new point. The children are kept
        // and can be reactivated without new allocations.
        r->flags = (r->flags & ~CULLED) | LEAF;
        RtLightAreaPatchData *data = pd(r);
        // The ratio computed here is what refineByDistance reads, so this has to be done before
        // any splitting.
        centreGeometry(ctx, r);
        bool cornerFaces = false;
        for (int k = 0; k < data->cornerCount; ++k) {
            vertexGeometry(d, ctx, data->corners[k]);
            if (data->corners[k]->cosine > T) cornerFaces = true;
        }
        if (data->emitterCosine <= T && !cornerFaces) r->flags |= CULLED;
        else anyKept = true;
    }
    if (!anyKept) {
        if (lit) *lit = 0;
        ctx->sample = nullptr;
        return 0;
    }
    for (int i = 0; i < d->rootCount; ++i) {
        RtLightAreaPatch *r = d->roots[i];
        if (r->flags & CULLED) continue;
        RtStatus status = refineByDistance(d, ctx, r);
        if (status) return status;
    }
    int code = 0;
    for (int i = 0; i < d->rootCount; ++i)
        if (!(d->roots[i]->flags & CULLED)) code |= evaluateLeaves(d, ctx, d->roots[i]);
    // Exactly 4 means that no leaf gave light. A mixture such as 1 | 4 = 5 goes on to the
    // refinement test below.
    if (code == 4) {
        if (lit) *lit = 0;
        ctx->sample = nullptr;
        return 0;
    }
    // Refinement is considered only if something is shadowed or dark, as code 1 means that every
    // leaf is fully visible.
    if (code != 1 && d->adaptive && ctx->shadowKind != 1 && ctx->rayPass != 1) {
        for (int i = 0; i < d->rootCount; ++i)
            if (!(d->roots[i]->flags & CULLED)) aggregate(d->roots[i]);
        d->bestRoot = nullptr;
        if (refineNeeded(d, true)) {
            // An incomplete point has no sample list yet; bestRoot tells the refinement where to
            // begin.
            ctx->sample = nullptr;
            ctx->complete = 0;
            return 0;
        }
    }
    buildList(d, ctx);
    return 0;
}

// Finishes the point in a single call, hence more is always 0. Each round follows the recorded
// indices to the worst leaf and splits it, or retires it if it cannot be split; the guard bounds
// the number of rounds.
RtStatus RiLightAreaRefineSolution(RtLightContext *ctx, RtDouble, RtDouble, RtDouble, RtInt32, RtInt32 *more,
                                   RtDouble *) {
    if (more) *more = 0;
    if (!ctx || !ctx->light) return REFUSED;
    auto *d = static_cast<RtLightAreaRenderData *>(ctx->light->renderData);
    if (!d) return REFUSED;
    for (int guard = 0; d->bestRoot && pd(d->bestRoot)->error > 0 && guard < 1000000; ++guard) {
        RtLightAreaPatch *p = d->bestRoot;
        while (!isLeaf(p)) p = p->children[bestIndex(p)];
        if (!maySplit(d, p)) {
            retire(d, p);
            continue;
        }
        RtInt32 done = 0;
        RtStatus status = split(d, ctx, p, true, &done);
        // On an error no list is built, and the context keeps the state it had when the call
        // began.
        if (status) return status;
        if (!done) retire(d, p);
        if (!refineNeeded(d, false)) break;
    }
    buildList(d, ctx);
    return 0;
}

void RiLightAreaEvaluatePower(RtLight *light, RtDouble out[3]) {
    if (!out) return;
    auto *d = light ? static_cast<RtLightAreaRenderData *>(light->renderData) : nullptr;
    if (!d) {
        set3(out, 0);
        return;
    }
    // Total emission by channel: area times emission per unit of area. Both come from the last
    // prerender, so the result is zero before the first one.
    for (int k = 0; k < 3; ++k) out[k] = d->totalArea * d->emittedColour[k];
}

// Splits one leaf for the point initialised last, whose context must still be alive. The children
// get geometry but no shading, and the totals above them are not updated.
RtStatus RiLightAreaPatchSplit(RtLightAreaRenderData *d, RtLightAreaPatch *p, RtInt32 *done) {
    RtInt32 dummy = 0;
    if (!done) done = &dummy;
    *done = 0;
    if (!d || !p || !isLeaf(p) || !d->context) return REFUSED;
    return split(d, d->context, p, false, done);
}

} // extern "C"
