// media.cpp - light scattered along rays through participating media: the
// medium records, a light's ray data, the adaptive integration of the light
// along a ray segment with its sampled curves, the ray methods of point,
// spot and distant lights, and the clipping of rays to boxes, spheres and
// cones.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "quarn/rilight.h"
#include "quarn/risysrandom.h"
#include "quarn/riunits.h"
#include "rishader/shadint.h"

namespace {

// Stands for "no limit": the mean free path of a medium that scatters nothing, and the reach of a
// light that neither absorption nor fall-off bounds. setReach() converts units only for radii
// below it.
constexpr RtDouble UNBOUNDED = 1e20;
// Compared with the sum of the three channels, not with each: 3e-9 in every channel adds up to
// 9e-9 and counts as dark.
constexpr RtDouble DARK = 1e-8;
// In ray parameter units. Intervals this short get no priority in blend(), and refine() limits how
// many samples it puts into them.
constexpr RtDouble SHORT_INTERVAL = 1e-6;
// A fixed seed fills each light's jitter table the same way, so the sample positions do not depend
// on earlier random numbers. Creating ray data therefore also restarts the RiRandom sequence.
constexpr RtNat32 JITTER_SEED = 1411;

RtDouble dot(const RtDouble a[3], const RtDouble b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

RtDouble sum3(const RtDouble c[3]) { return c[0] + c[1] + c[2]; }

// Walks the table in a circle. The range check comes before the read, so an index that has run off
// the end, or was set outside the table, restarts at 0.
RtDouble nextJitter(RtLightRayData *rd) {
    if (rd->jitterIndex < 0 || rd->jitterIndex >= RI_LIGHT_RAY_JITTER) rd->jitterIndex = 0;
    return rd->jitter[rd->jitterIndex++];
}

// ---- Records from the free lists ---------------------------------------------

RtLightRaySample *newSample(RtLightRayData *rd) {
    RtLightRaySample *s = rd->freeSamples;
    if (s) rd->freeSamples = s->next;
    else s = static_cast<RtLightRaySample *>(RiAllocate(sizeof(RtLightRaySample)));
    if (s) std::memset((void *)s, 0, sizeof *s);
    return s;
}

// The integral of -1 marks a curve that was never evaluated: evaluate() takes only values of 0 or
// more as a previous integral to compare with.
RtLightRayCurve *newCurve(RtLightRayData *rd, RtInt32 budget) {
    RtLightRayCurve *c = rd->freeCurves;
    if (c) rd->freeCurves = c->nextFree;
    else c = static_cast<RtLightRayCurve *>(RiAllocate(sizeof(RtLightRayCurve)));
    if (!c) return nullptr;
    std::memset((void *)c, 0, sizeof *c);
    c->budget = budget;
    c->integral = -1.0;
    c->relativeError = 1.0;
    return c;
}

// Nothing is deallocated here: the samples and the curve move to the free lists of the ray data,
// so the next ray can reuse them. RiLightGenericRayDataDestroy() gives the memory back.
void releaseCurve(RtLightRayData *rd, RtLightRayCurve *c) {
    if (!c) return;
    RtLightRaySample *s = c->first;
    while (s) {
        // Read before the link is overwritten, since the same next field chains the free list.
        RtLightRaySample *next = s->next;
        s->next = rd->freeSamples;
        rd->freeSamples = s;
        s = next;
    }
    c->first = c->last = nullptr;
    c->count = 0;
    c->nextFree = rd->freeCurves;
    rd->freeCurves = c;
}

void releaseCurves(RtLightRayData *rd) {
    releaseCurve(rd, rd->lightCurve);
    if (rd->densityCurve) releaseCurve(rd, rd->densityCurve);
    // Without a density function the result curve is the light curve itself. Releasing it twice
    // would link the record to itself in the free list, and newCurve() would then hand out one
    // record for two curves.
    if (rd->resultCurve && rd->resultCurve != rd->lightCurve) releaseCurve(rd, rd->resultCurve);
    rd->lightCurve = rd->densityCurve = rd->resultCurve = nullptr;
}

// Links s into the curve after prev (null: at the head).
void linkAfter(RtLightRayCurve *c, RtLightRaySample *prev, RtLightRaySample *s) {
    s->previous = prev;
    // The successor has to be read from prev before prev->next is changed below. The caller
    // chooses prev so that the parameters stay ascending; the order is not checked here.
    s->next = prev ? prev->next : c->first;
    if (s->next) s->next->previous = s;
    else c->last = s;
    if (prev) prev->next = s;
    else c->first = s;
    ++c->count;
    // The interval lengths and weighted values are now out of date as well, so evaluate() has to
    // run before blend() or refine() uses the curve again.
    c->integralValid = c->errorValid = 0;
}

// Keeps the value and the dark flag in step with the colour. buildProduct() may still set the flag
// afterwards for a product whose value lies above the threshold.
void setColour(RtLightRaySample *s, const RtDouble colour[3]) {
    std::memcpy(s->colour, colour, sizeof s->colour);
    s->value = sum3(colour);
    s->dark = s->value < DARK ? 1 : 0;
}

// ---- Sampling ------------------------------------------------------------------

// What a sample needs of the integration in progress.
struct Integration {
    RtLight *light;
    RtLightMedium *medium;
    RtLightRayData *rd;
    // Collects the status of each sample by OR, so one failing call marks the whole integration
    // while the remaining samples are still taken.
    RtStatus status;
};

// Lights the sample at its parameter: the light arriving at the point,
// attenuated by the medium on the way from the light and back to the ray's
// origin, through the medium's scattering function when it has one.
void lightSample(Integration &in, RtLightRaySample *s) {
    RtLightRayData *rd = in.rd;
    for (int i = 0; i < 3; ++i) s->position[i] = rd->origin[i] + s->t * rd->direction[i];
    // Shadows need both the medium's consent and the request in the ray data, which is off during
    // the first, unshadowed pass.
    const RtInt32 shadows = in.medium->shadows && rd->shadowRequest ? 1 : 0;
    RtLightSample *list = nullptr;
    in.status |= RiLightIlluminatePoint(in.light->shader, shadows, nullptr, nullptr, s->position, nullptr, 0.0, 0.0,
                                        1.0, &list);
    RtDouble total[3] = {0, 0, 0};
    const RtDouble k = rd->extinction;
    if (list) {
        RtLightSample *ls = list;
        do {
            // A copy, so that attenuation and scattering leave the light's sample list as it was.
            RtDouble c[3] = {ls->colour[0], ls->colour[1], ls->colour[2]};
            // The scattering function must see the light as it arrives at the point, so the
            // attenuation is split: from the light to the point before the call, from the point to
            // the ray's origin after it. The parameter t serves as the distance to the origin,
            // which holds for a direction of unit length.
            if (in.medium->scattering) {
                if (k > 0) {
                    const RtDouble a = std::exp(-k * ls->distance);
                    for (RtDouble &x : c) x *= a;
                }
                const RtDouble towards[3] = {-ls->direction[0], -ls->direction[1], -ls->direction[2]};
                in.status |= in.medium->scattering(in.medium->scatteringData, s->position, towards, rd->reversed, c, c);
                if (k > 0) {
                    const RtDouble a = std::exp(-k * s->t);
                    for (RtDouble &x : c) x *= a;
                }
            } else if (k > 0) {
                // With no function in between, both ways fit in one exponential. For k = 0.1, a
                // light 5 away and t = 10 this gives exp(-1.5), about 0.22.
                const RtDouble a = std::exp(-k * (ls->distance + s->t));
                for (RtDouble &x : c) x *= a;
            }
            for (int i = 0; i < 3; ++i) total[i] += c[i];
            // The list may end in null or lead back to its head; both end the loop.
            ls = ls->next;
        } while (ls && ls != list);
    }
    setColour(s, total);
}

// Has the same signature as lightSample(), so refine() can work on either curve. The density is
// stored unattenuated, as the light samples already carry the attenuation.
void densitySample(Integration &in, RtLightRaySample *s) {
    RtLightRayData *rd = in.rd;
    for (int i = 0; i < 3; ++i) s->position[i] = rd->origin[i] + s->t * rd->direction[i];
    RtDouble c[3] = {0, 0, 0};
    in.status |= in.medium->densityFunction(in.medium->densityData, s->position, c);
    setColour(s, c);
}

typedef void (*SampleFunc)(Integration &in, RtLightRaySample *s);

// ---- Curves ---------------------------------------------------------------------

// Interval lengths, weighted values and the integral (twice the trapezoid
// sum; a dark end contributes nothing).
void integrate(RtLightRayCurve *c) {
    RtDouble total[3] = {0, 0, 0};
    for (RtLightRaySample *s = c->first; s; s = s->next) {
        RtLightRaySample *n = s->next;
        if (!n) {
            // Each sample owns the interval up to its successor, so the last one owns none and its
            // fields are cleared.
            s->length = 0;
            s->weighted = 0;
            std::memset(s->weightedColour, 0, sizeof s->weightedColour);
            continue;
        }
        s->length = n->t - s->t;
        for (int i = 0; i < 3; ++i) {
            RtDouble v = 0;
            // Colours of 0.4 and 0.6 at a distance of 2 give 2.0, twice the trapezoid's area of
            // 1.0. The missing half is applied once, when RiLightGenericIlluminateRay() forms its
            // result.
            if (!s->dark && !n->dark) v = s->colour[i] + n->colour[i];
            else if (!s->dark) v = s->colour[i];
            else if (!n->dark) v = n->colour[i];
            s->weightedColour[i] = v * s->length;
            total[i] += s->weightedColour[i];
        }
        s->weighted = sum3(s->weightedColour);
    }
    std::memcpy(c->integralColour, total, sizeof total);
    c->integralValid = 1;
}

// Integral and relative error of the curve against the level already
// accumulated; the previous integral is the one of the last computation.
void evaluate(RtLightRayCurve *c, RtDouble level) {
    // Saved first, because the new integral overwrites it below and the change between the two is
    // part of the error.
    const RtDouble previous = c->integral;
    integrate(c);
    const RtDouble I = sum3(c->integralColour);
    c->integral = I;
    c->errorValid = 1;
    // A full curve reports no error, which keeps the refinement loop from asking it for samples it
    // cannot take.
    if (c->count >= c->budget) {
        c->relativeError = 0;
        return;
    }
    RtDouble shares = 0;
    for (RtLightRaySample *s = c->first; s; s = s->next) {
        s->errorShare = 0;
        RtLightRaySample *p = s->previous, *n = s->next;
        // The comparison needs a neighbour on each side, so the first and last samples keep a
        // share of 0, as do very short intervals.
        if (!p || !n || s->length < SHORT_INTERVAL) continue;
        const RtDouble g = s->length / (s->length + p->length);
        const RtDouble estimate = s->length * (n->value + (1 - g) * p->value + g * n->value);
        // The share is half the gap between the weighted value and one where a mix of the
        // neighbours' values stands in for the sample's own. The half undoes the doubling in
        // integrate().
        s->errorShare = 0.5 * std::fabs(s->weighted - estimate);
        shares += s->errorShare;
    }
    const bool hadPrevious = previous >= 0;
    // Measured against the new integral plus the light already there, so a bright pixel tolerates
    // a larger absolute error. Shares of 0.02, a change from 0.9 to 1.0 and a level of 1.0 give
    // 0.12 * 0.5 / 2.0 = 0.03.
    if (hadPrevious && I > 0) c->relativeError = (shares + std::fabs(I - previous)) * 0.5 / (I + level);
    else if (hadPrevious) c->relativeError = 1.0;
    else if (I > 0) c->relativeError = shares / (I + level);
    else c->relativeError = 0;
}

// Priorities of the intervals before a refinement, blended with factor b
// between their error and their weighted value.
void blend(RtLightRayCurve *c, RtDouble b) {
    // Works on the lengths, weighted values and error shares left by evaluate(), which therefore
    // has to come first.
    RtDouble total = 0;
    for (RtLightRaySample *s = c->first; s && s->next; s = s->next) {
        if (s->length <= SHORT_INTERVAL) {
            s->error = 0;
            continue;
        }
        RtDouble w = s->weighted;
        // An interval without light borrows half of its brighter neighbour's weighted value.
        // Otherwise the dark side of a light's edge would get no samples, and the edge could not
        // be located more closely.
        if (w <= 0) {
            RtDouble m = 0;
            if (s->previous) m = std::max(m, s->previous->weighted);
            if (s->next->next) m = std::max(m, s->next->weighted);
            w = 0.5 * m;
        }
        // A small b favours bright intervals, a large one uncertain intervals. With a share of 0.1
        // and a weighted value of 2, b = 0.2 gives 0.02 + 0.8 = 0.82, while b = 0.9 gives 0.09 +
        // 0.1 = 0.19.
        s->error = b * s->errorShare + (1 - b) / 2 * w;
        total += s->error;
    }
    if (c->last) c->last->error = 0;
    c->priority = total;
}

// Adds up to n samples where the priorities are highest (by length without
// priorities); the number of samples added.
RtInt32 refine(Integration &in, RtLightRayCurve *c, RtInt32 n, SampleFunc sample) {
    // The budget is a hard limit on the curve's sample count, so fewer samples than requested may
    // be added. A curve needs two samples, hence one interval, to be refined at all.
    n = std::min(n, c->budget - c->count);
    if (n <= 0 || !c->first || !c->first->next) return 0;
    const bool byPriority = c->priority > 0;
    RtDouble total = 0;
    for (RtLightRaySample *s = c->first; s->next; s = s->next) total += byPriority ? s->error : s->length;
    if (total <= 0) return 0;
    RtInt32 added = 0;
    RtDouble carry = 0;
    for (RtLightRaySample *s = c->first; s && s->next && added < n;) {
        // Kept before the insertions, so the walk goes on at the next old interval and does not
        // subdivide the new ones.
        RtLightRaySample *next = s->next;
        const RtDouble share = n * (byPriority ? s->error : s->length) / total + carry;
        RtInt32 m = (RtInt32)std::floor(share + 0.5);
        // The rounding error passes on to the next interval, which keeps the total near n.
        // Priorities 3, 3 and 4 with n = 5 have shares of 1.5, 1.5 and 2: the first rounds to 2
        // and carries -0.5, the second gets 1 and the third 2.
        carry = share - m;
        m = std::min(m, n - added);
        const RtDouble length = s->length;
        // Caps the samples in a tiny interval at one per 1e-6 of length: an interval of 2.5e-6
        // takes two at most.
        if (m > 0 && length / m < SHORT_INTERVAL) m = std::min(m, (RtInt32)(length * 1000000.0));
        if (m > 0) {
            const RtDouble spacing = length / (m + 1);
            RtLightRaySample *prev = s;
            for (RtInt32 k = 0; k < m; ++k) {
                RtLightRaySample *x = newSample(in.rd);
                // The samples linked so far stay in the curve, which remains consistent; the
                // failure reaches the caller through the status.
                if (!x) {
                    in.status |= SH_NO_MEMORY;
                    return added;
                }
                // One sample per piece, at its middle shifted by the jitter. For random numbers
                // from 0 to 1 the shift is at most 0.35 of the spacing, so neighbours cannot
                // change places. A length of 4 with m = 3 gives positions near 0.5, 1.5 and 2.5,
                // and the piece from 3 to 4 stays free.
                x->t = s->t + k * spacing + (nextJitter(in.rd) + 0.5) * spacing;
                sample(in, x);
                linkAfter(c, prev, x);
                prev = x;
                ++added;
            }
        }
        s = next;
    }
    return added;
}

// The first samples of the light curve: both ends, a middle sample and one
// in each half.
bool startLightCurve(Integration &in, RtLightRayCurve *c) {
    RtLightRayData *rd = in.rd;
    const RtDouble t0 = rd->nearParam, t1 = rd->farParam, L = rd->length;
    RtDouble middle = 0;
    bool placed = false;
    // For a bounded light the middle sample goes where the ray passes closest to the light or its
    // axis, so that a narrow peak there is not missed by evenly spread samples.
    if (rd->bounded) {
        RtDouble tc = 0;
        RtDouble v[3];
        for (int i = 0; i < 3; ++i) v[i] = rd->centre[i] - rd->origin[i];
        const RtDouble dd = dot(rd->direction, rd->direction);
        if (rd->axisSet) {
            // The ray parameter nearest to the axis line through the light.
            const RtDouble aa = dot(rd->axis, rd->axis);
            const RtDouble da = dot(rd->direction, rd->axis);
            // Degenerate vectors count as parallel and skip the division below, whose denominator
            // would vanish. The parameter then stays 0 and is used only if 0 lies inside the
            // segment.
            const RtDouble cos2 = dd > 0 && aa > 0 ? da * da / (dd * aa) : 1;
            if (1 - cos2 > 1e-6) {
                const RtDouble denom = dd * aa - da * da;
                // Closest approach of two lines. With the origin at 0, direction (1,0,0), centre
                // (5,2,0) and axis (1,1,0), the result is (5 * 2 - 7 * 1) / 1 = 3, where the axis
                // line does meet the ray.
                tc = (dot(v, rd->direction) * aa - dot(v, rd->axis) * da) / denom;
            }
        } else if (dd > 0) {
            tc = dot(v, rd->direction) / dd;
        }
        if (tc > t0 && tc < t1) {
            middle = tc;
            placed = true;
        }
    }
    // Without a usable closest point the middle is the segment's centre, moved by a fifth of the
    // length times the jitter.
    if (!placed) middle = t0 + 0.5 * L + nextJitter(rd) * 0.2 * L;
    const RtDouble h1 = middle - t0, h2 = t1 - middle;
    // The parameters have to ascend, since the samples are appended in this order. With ends 0 and
    // 10 and the middle at 4, the samples in the halves lie around 2 and 7, shifted by the jitter
    // times 4 and times 6.
    const RtDouble ts[5] = {t0, t0 + 0.5 * h1 + nextJitter(rd) * h1, middle, middle + 0.5 * h2 + nextJitter(rd) * h2,
                            t1};
    for (RtDouble t : ts) {
        RtLightRaySample *s = newSample(rd);
        // Samples already linked belong to the curve, so the caller frees them by releasing it.
        if (!s) return false;
        s->t = t;
        lightSample(in, s);
        linkAfter(c, c->last, s);
    }
    return true;
}

// Value of a curve at t: interpolated between the neighbouring samples,
// dark when either of them is.
void valueAt(const RtLightRayCurve *c, RtDouble t, RtDouble out[3], bool *dark) {
    const RtLightRaySample *s = c->first;
    while (s && s->next && s->next->t <= t) s = s->next;
    // An empty curve is black and dark everywhere.
    if (!s) {
        std::memset(out, 0, 3 * sizeof(RtDouble));
        *dark = true;
        return;
    }
    // An exact hit keeps the sample's own colour and dark flag, so a dark neighbour does not
    // spread onto it. Past the last sample its colour is held.
    if (s->t == t || !s->next) {
        std::memcpy(out, s->colour, 3 * sizeof(RtDouble));
        *dark = s->dark != 0;
        return;
    }
    const RtLightRaySample *n = s->next;
    // The walk stopped with the next sample beyond t, so the divisor is positive for a t within
    // the curve. Samples at 2 and 6 with colours 0.8 and 0.4 give f = 0.25 and a colour of 0.7 at
    // t = 3.
    const RtDouble f = (t - s->t) / (n->t - s->t);
    for (int i = 0; i < 3; ++i) out[i] = s->colour[i] + f * (n->colour[i] - s->colour[i]);
    *dark = s->dark || n->dark;
}

// The product of the light and density curves at the union of their
// sample positions.
bool buildProduct(Integration &in, RtLightRayCurve *product) {
    RtLightRayData *rd = in.rd;
    const RtLightRayCurve *a = rd->lightCurve, *b = rd->densityCurve;
    // Previous samples of the product go back to the free list.
    for (RtLightRaySample *s = product->first; s;) {
        RtLightRaySample *next = s->next;
        s->next = rd->freeSamples;
        rd->freeSamples = s;
        s = next;
    }
    // Only the samples are dropped. The integral stays, so that evaluate() can compare the rebuilt
    // product with the one before.
    product->first = product->last = nullptr;
    product->count = 0;
    const RtLightRaySample *x = a->first, *y = b->first;
    // Merges two ascending lists: parameters 0, 2, 5 and 0, 3, 5 give 0, 2, 3, 5.
    while (x || y) {
        RtDouble t;
        if (x && (!y || x->t <= y->t)) {
            t = x->t;
            // The exact comparison finds shared positions because the density curve starts with
            // parameters copied from the light curve. Skipping the twin avoids an interval of zero
            // length.
            if (y && y->t == t) y = y->next;
            x = x->next;
        } else {
            t = y->t;
            y = y->next;
        }
        RtLightRaySample *s = newSample(rd);
        if (!s) return false;
        s->t = t;
        for (int i = 0; i < 3; ++i) s->position[i] = rd->origin[i] + t * rd->direction[i];
        RtDouble ca[3], cb[3];
        bool da = false, db = false;
        valueAt(a, t, ca, &da);
        valueAt(b, t, cb, &db);
        const RtDouble c[3] = {ca[0] * cb[0], ca[1] * cb[1], ca[2] * cb[2]};
        setColour(s, c);
        // Dark in either factor makes the product dark even if interpolation left some colour, and
        // integrate() then ignores that end.
        if (da || db) s->dark = 1;
        linkAfter(product, product->last, s);
    }
    return true;
}

RtShadingState *stateOf() { return shState(); }

} // namespace

extern "C" {

// ---- Media -----------------------------------------------------------------------

RtLightMedium *RiLightMediumCreate(void) {
    auto *m = static_cast<RtLightMedium *>(RiAllocate(sizeof(RtLightMedium)));
    if (!m) return nullptr;
    // Clearing leaves the density and scattering functions null, so a new medium is uniform,
    // white, casts shadows and, with an extinction of 0, does not attenuate.
    std::memset((void *)m, 0, sizeof *m);
    m->density = 0.1;
    m->extinction = 0.0;
    m->shadows = 1;
    m->colour[0] = m->colour[1] = m->colour[2] = 1.0;
    return m;
}

// Frees only the record; the data pointers given to its functions stay with their owner. Ray data
// keeps a pointer to the medium, so the medium must outlive it.
RtStatus RiLightMediumDestroy(RtLightMedium *medium) {
    RiDeallocate(medium);
    return 0;
}

// Evaluates a density by running a shader at the point: P goes in through the shading globals and
// Co comes out as the colour.
RtStatus RiLightMediumShaderDensity(RtShader *shader, const RtDouble point[3], RtDouble colour[3]) {
    RtShadingState *s = stateOf();
    if (!shader || !point || !colour) return SH_REFUSED;
    if (!s || !s->globals) return RI_NOT_STARTED;
    RtShadingGlobals *g = s->globals;
    RtDouble *savedP = g->P;
    RtDouble savedCo[3];
    std::memcpy(savedCo, g->Co, sizeof savedCo);
    RtDouble p[3] = {point[0], point[1], point[2]};
    // The globals point at a local array during the call, so P has to be restored before
    // returning, whatever the shader's status.
    g->P = p;
    const RtStatus st = RiShaderExecute(shader);
    // Taken before Co is restored, which would overwrite the shader's result.
    std::memcpy(colour, g->Co, 3 * sizeof(RtDouble));
    g->P = savedP;
    std::memcpy(g->Co, savedCo, sizeof savedCo);
    return st;
}

// ---- Ray data ---------------------------------------------------------------------

RtStatus RiLightGenericRayDataCreate(RtLight *light, RtLightMedium *medium) {
    if (!light || !medium) return SH_REFUSED;
    // A light holds one set of ray data, so an older set is released first.
    if (light->rayData) RiLightGenericRayDataDestroy(light);
    auto *rd = static_cast<RtLightRayData *>(RiAllocate(sizeof(RtLightRayData)));
    if (!rd) {
        light->rayData = nullptr;
        return SH_NO_MEMORY;
    }
    std::memset((void *)rd, 0, sizeof *rd);
    rd->medium = medium;
    rd->one = 1;
    rd->integral = -1.0;
    rd->relativeError = 1.0;
    rd->jitterRow = -1;
    RiRandomInitialise(JITTER_SEED);
    // Centred on 0 and scaled to less than a full step, so that a jittered sample stays inside its
    // piece of an interval.
    for (RtDouble &j : rd->jitter) j = (0.5 - (RtDouble)RiRandomFloat()) * 0.7;
    rd->densityPresent = medium->densityFunction ? 1 : 0;
    // A density function supplies the colour itself, so only the density factor is kept here.
    // These values are fixed at creation: later changes to the medium's density, colour or
    // extinction need new ray data.
    for (int i = 0; i < 3; ++i) rd->scattering[i] = rd->densityPresent ? medium->density : medium->colour[i] * medium->density;
    const RtDouble sigma = sum3(rd->scattering);
    // The inverse of the mean scattering per channel. A white medium of density 0.1 sums to 0.3
    // and gives 10. A medium without scattering avoids the division by zero.
    rd->meanFreePath = sigma != 0 ? 3.0 / sigma : UNBOUNDED;
    RtDouble k = medium->extinction;
    // Scaled in a local copy, so the medium keeps its own units.
    RiUnitsLinearScale(&k);
    rd->extinction = k;
    RtShadingState *s = stateOf();
    const RtDouble saturation = s ? sum3(s->setup.saturation) : 3.0;
    // Stated in the integral's terms rather than in colour: a saturation of 3 and a mean free path
    // of 10 give 30. Scaling the pixel's colour by the same path makes the two comparable.
    rd->saturationLimit = saturation * rd->meanFreePath;
    light->rayData = rd;
    return 0;
}

RtStatus RiLightGenericRayDataDestroy(RtLight *light) {
    if (!light || !light->rayData) return 0;
    RtLightRayData *rd = light->rayData;
    // Curves still in use go to the free lists first, so that the two loops below release every
    // record.
    releaseCurves(rd);
    while (RtLightRayCurve *c = rd->freeCurves) {
        rd->freeCurves = c->nextFree;
        RiDeallocate(c);
    }
    while (RtLightRaySample *s = rd->freeSamples) {
        rd->freeSamples = s->next;
        RiDeallocate(s);
    }
    RiDeallocate(rd);
    light->rayData = nullptr;
    return 0;
}

RtStatus RiLightRayDataCreate(RtLight *light, RtLightMedium *medium, void *, void *, void *, void *, void *, void *) {
    if (!light) return SH_REFUSED;
    // Calls the light's own method if it has one. Without it the call succeeds and no ray data is
    // made, and the ray methods below refuse a light that has none.
    RtFunc f = light->methods[RI_LIGHT_METHOD_CREATE_RAY_DATA];
    return f ? ((RtLightRayDataMethod)f)(light, medium) : 0;
}

RtStatus RiLightRayDataDestroy(RtLight *light) {
    if (!light) return SH_REFUSED;
    RtFunc f = light->methods[RI_LIGHT_METHOD_DESTROY_RAY_DATA];
    return f ? ((RtStatus(*)(RtLight *))f)(light) : 0;
}

// ---- The integration ----------------------------------------------------------------

RtStatus RiLightGenericIlluminateRay(RtLight *light, const RtDouble origin[3], const RtDouble direction[3],
                                     RtDouble nearParam, RtDouble farParam, RtLightMedium *medium, RtDouble quality,
                                     RtDouble budget, RtDouble errorLimit, RtDouble colour[3]) {
    // The colour is both input and output: it brings the light gathered so far, and the segment's
    // light is added at the end. The early returns leave it unchanged.
    if (!light || !light->rayData) return SH_REFUSED;
    if (!origin || !direction || !colour) return SH_REFUSED;
    RtLightRayData *rd = light->rayData;
    // A medium passed in supplies only the functions and the shadow flag; scattering and
    // extinction still come from the ray data.
    if (!medium) medium = rd->medium;
    if (!medium) return SH_REFUSED;

    // 1. Nothing more once the pixel has saturated.
    RtDouble level = sum3(colour) * rd->meanFreePath;
    if (level > rd->saturationLimit) return 0;
    // The integrals are twice the trapezoid sum, so the level they are added to is doubled as
    // well.
    level *= 2;
    rd->level = level;

    // 2. The part of the segment the light reaches.
    if (rd->bounded) {
        RtInt32 hit = 0;
        RiRayClipToSphere(rd->centre, rd->radius, origin, direction, &nearParam, &farParam, &hit);
        if (!hit) return 0;
    }

    // 3. Shrunk slightly at both ends.
    const RtDouble full = farParam - nearParam;
    nearParam += 1e-6 * full;
    farParam -= 1e-6 * full;
    // Also rejects a segment whose ends are in reverse order.
    if (farParam - nearParam < 2e-7) return 0;
    rd->nearParam = nearParam;
    rd->farParam = farParam;
    rd->length = farParam - nearParam;
    rd->integral = -1.0;
    rd->relativeError = 1.0;
    for (int i = 0; i < 3; ++i) {
        rd->origin[i] = origin[i];
        rd->direction[i] = direction[i];
        rd->reversed[i] = -direction[i];
    }
    RtShadingState *s = stateOf();
    // The jitter sequence restarts only on a new pixel row, at a place drawn from the table
    // itself; a jitter of 0.2 starts it at about 0.7 of the table. Within a row, successive rays
    // carry on where the last one stopped.
    if (s && s->globals && s->globals->yp != rd->jitterRow) {
        rd->jitterRow = s->globals->yp;
        // The second modulo makes the index valid for negative rows too: -3 becomes the third
        // entry from the end.
        const RtInt32 row = ((rd->jitterRow % RI_LIGHT_RAY_JITTER) + RI_LIGHT_RAY_JITTER) % RI_LIGHT_RAY_JITTER;
        rd->jitterIndex = (RtInt32)(rd->jitter[row] * RI_LIGHT_RAY_JITTER + RI_LIGHT_RAY_JITTER / 2);
    }

    Integration in{light, medium, rd, 0};

    // 4. The first samples, lit without shadows.
    const RtInt32 initial = std::max(5, (RtInt32)(150 * quality));
    // At least 5 samples, as many as startLightCurve() places, and a budget that is never below
    // them: quality 0.5 asks for 75, so a budget of 0.25, worth 50, is raised to 75.
    const RtInt32 lightBudget = std::max((RtInt32)(200 * budget), initial);
    rd->shadowRequest = 0;
    rd->lightCurve = newCurve(rd, lightBudget);
    if (!rd->lightCurve || !startLightCurve(in, rd->lightCurve)) {
        releaseCurves(rd);
        return SH_NO_MEMORY;
    }
    RtLightRayCurve *lc = rd->lightCurve;

    // 5. Shadows where they matter, then the rest of the first samples.
    evaluate(lc, level);
    blend(lc, 0.2);
    // Shadows are worth their cost only if the unshadowed light reached the segment at all.
    if (lc->integral > 0 && medium->shadows && light->castsShadows) {
        rd->shadowRequest = 1;
        for (RtLightRaySample *x = lc->first; x; x = x->next) lightSample(in, x);
        // Forgets the unshadowed integral, or the darkening by shadows would be counted as an
        // error of the sampling.
        lc->integral = -1.0;
        evaluate(lc, level);
        blend(lc, 0.2);
    }
    rd->shadowRequest = 1;
    // For 9 or fewer wanted samples the five already placed are kept as they are.
    if (initial > 9) {
        refine(in, lc, initial - 5, lightSample);
        evaluate(lc, level);
    }

    // 6. The density curve and the product of the two.
    RtLightRayCurve *result = lc;
    if (medium->densityFunction) {
        // The density curve starts at every position of the light curve, so it needs room for at
        // least that many samples.
        const RtInt32 wanted = std::max((RtInt32)(450 * quality), lc->count);
        rd->densityCurve = newCurve(rd, std::max((RtInt32)(600 * budget), wanted));
        // The product holds at most the samples of both curves, and they share their starting
        // positions, so it stays below this budget and keeps a real error estimate.
        rd->resultCurve = newCurve(rd, lc->budget + (rd->densityCurve ? rd->densityCurve->budget : 0));
        if (!rd->densityCurve || !rd->resultCurve) {
            releaseCurves(rd);
            return in.status | SH_NO_MEMORY;
        }
        RtLightRayCurve *dc = rd->densityCurve;
        for (RtLightRaySample *x = lc->first; x; x = x->next) {
            RtLightRaySample *y = newSample(rd);
            if (!y) {
                releaseCurves(rd);
                return in.status | SH_NO_MEMORY;
            }
            y->t = x->t;
            densitySample(in, y);
            linkAfter(dc, dc->last, y);
        }
        evaluate(dc, level);
        blend(dc, 0.2);
        if (wanted > dc->count) {
            refine(in, dc, wanted - dc->count, densitySample);
            evaluate(dc, level);
        }
        result = rd->resultCurve;
        if (!buildProduct(in, result)) {
            releaseCurves(rd);
            return in.status | SH_NO_MEMORY;
        }
        evaluate(result, level);
    } else {
        rd->resultCurve = lc;
    }

    // 7. Refinement until the error limit, the budget or saturation.
    if (result->relativeError > errorLimit && result->integral > 1e-6 &&
        level + result->integral < rd->saturationLimit) {
        for (;;) {
            RtInt32 added = 0;
            // A curve that is good enough is left alone, so the samples go to the factor that
            // still causes the error. Each round adds up to ten per curve.
            if (lc->relativeError > errorLimit) {
                blend(lc, 0.9);
                added += refine(in, lc, 10, lightSample);
                evaluate(lc, level);
            }
            bool more;
            if (rd->densityCurve) {
                RtLightRayCurve *dc = rd->densityCurve;
                if (dc->relativeError > errorLimit) {
                    blend(dc, 0.9);
                    added += refine(in, dc, 10, densitySample);
                    evaluate(dc, level);
                }
                if (!buildProduct(in, result)) {
                    releaseCurves(rd);
                    return in.status | SH_NO_MEMORY;
                }
                evaluate(result, level);
                // The product's error alone does not keep the loop running, because only the two
                // factors can be refined.
                more = std::max(lc->relativeError, dc->relativeError) >= errorLimit &&
                       result->relativeError > errorLimit;
            } else {
                more = lc->relativeError > errorLimit;
            }
            // No room left for samples: the curves cannot get better.
            if (!added || RI_STATUS_FAILED(in.status)) break;
            if (!more || !(result->integral > 1e-6 && level + result->integral < rd->saturationLimit)) break;
        }
    }

    // 8. The light scattered towards the ray's origin.
    std::memcpy(rd->integralColour, result->integralColour, sizeof rd->integralColour);
    rd->integral = result->integral;
    rd->relativeError = result->relativeError;
    for (int i = 0; i < 3; ++i) {
        // The factor 0.5 undoes the doubled trapezoid sum: scattering 0.1 and an integral of 2.0
        // add 0.1.
        rd->lastResult[i] = rd->scattering[i] * result->integralColour[i] * 0.5;
        colour[i] += rd->lastResult[i];
    }
    releaseCurves(rd);
    return in.status;
}

// ---- Ray methods of the core lights ----------------------------------------------------

namespace {

// The sphere a point-like light reaches before its light falls below what
// can still brighten a pixel.
void setReach(RtLight *light) {
    RtLightRayData *rd = light->rayData;
    // Sets the bound and the radius only; the centre must already be in the ray data. The flag
    // persists between calls, so each ray method sets the flags it depends on anew.
    rd->bounded = 1;
    RtDouble saturation[3] = {1.0 / 256, 1.0 / 256, 1.0 / 256};
    RiShadingLightSaturation(saturation);
    const RtDouble meanColour = sum3(light->colour) / 3;
    // The fraction of the light's colour at which it counts as spent: a quarter of the mean
    // saturation step. With 1/256 and a mean colour of 1 that is 1/1024. A black light takes a
    // fixed small ratio instead of a division by zero.
    const RtDouble ratio = meanColour > 0 ? sum3(saturation) / 3 * 0.25 / meanColour : 0.0001;
    RtFunc inverse = light->activeInverseFallOff ? light->activeInverseFallOff
                                                 : light->methods[RI_LIGHT_METHOD_INVERSE_FALL_OFF];
    const bool fallOff = light->fallOffType != 1;
    auto inverseOf = [&](RtDouble r) {
        return ((RtLightInverseFallOffMethod)inverse)(light->fallOffType, light->fallOffData, r);
    };
    RtDouble radius = UNBOUNDED;
    const RtDouble k = rd->extinction;
    if (k > 0) {
        // Solves exp(-k * r) = ratio for r. For 1/1024 and k = 0.1 the radius is 6.93 / 0.1, about
        // 69; a fall-off that ends earlier shortens it.
        radius = -std::log(ratio) / k;
        if (fallOff && inverse) radius = std::min(radius, inverseOf(ratio));
    } else if (fallOff && inverse) {
        radius = inverseOf(ratio);
    }
    // The extinction was scaled when the ray data was created, so the radius is converted back to
    // the units of the ray.
    if (radius < UNBOUNDED) RiUnitsInverseLinearScale(&radius);
    rd->radius = radius;
}

} // namespace

RtStatus RiLightOmniIlluminateRay(RtLight *light, const RtDouble origin[3], const RtDouble direction[3],
                                  RtDouble nearParam, RtDouble farParam, RtLightMedium *medium, RtDouble quality,
                                  RtDouble budget, RtDouble errorLimit, RtDouble colour[3]) {
    if (!light || !light->rayData) return SH_REFUSED;
    setReach(light);
    // Without an axis, the middle sample goes to the point of the ray nearest to the light's
    // centre.
    light->rayData->axisSet = 0;
    return RiLightGenericIlluminateRay(light, origin, direction, nearParam, farParam, medium, quality, budget,
                                       errorLimit, colour);
}

RtStatus RiLightSpotIlluminateRay(RtLight *light, const RtDouble origin[3], const RtDouble direction[3],
                                  RtDouble nearParam, RtDouble farParam, RtLightMedium *medium, RtDouble quality,
                                  RtDouble budget, RtDouble errorLimit, RtDouble colour[3]) {
    if (!light || !light->rayData) return SH_REFUSED;
    RtLightRayData *rd = light->rayData;
    setReach(light);
    // Makes startLightCurve() aim at the cone's axis instead of the centre.
    rd->axisSet = 1;
    RtInt32 hit = 0;
    // The cone narrows the segment first and the generic method then clips it to the sphere of
    // reach. The ends are by-value parameters, so the caller's segment is not changed.
    const RtStatus st = RiRayClipToCone(rd->centre, rd->axis, rd->coneCosine, origin, direction, &nearParam,
                                        &farParam, &hit);
    if (RI_STATUS_FAILED(st)) return st;
    if (!hit) return 0;
    return RiLightGenericIlluminateRay(light, origin, direction, nearParam, farParam, medium, quality, budget,
                                       errorLimit, colour);
}

RtStatus RiLightDistantIlluminateRay(RtLight *light, const RtDouble origin[3], const RtDouble direction[3],
                                     RtDouble nearParam, RtDouble farParam, RtLightMedium *medium, RtDouble quality,
                                     RtDouble budget, RtDouble errorLimit, RtDouble colour[3]) {
    if (!light || !light->rayData) return SH_REFUSED;
    // A distant light has no centre to clip to, so the whole segment is integrated and the middle
    // sample is placed by jitter.
    light->rayData->bounded = 0;
    light->rayData->axisSet = 0;
    return RiLightGenericIlluminateRay(light, origin, direction, nearParam, farParam, medium, quality, budget,
                                       errorLimit, colour);
}

RtStatus RiLightIlluminateRay(RtShader *lightShader, const RtDouble origin[3], const RtDouble direction[3],
                              RtDouble nearParam, RtDouble farParam, RtLightMedium *medium, RtDouble quality,
                              RtDouble budget, RtDouble errorLimit, RtDouble colour[3]) {
    if (!colour) return SH_REFUSED;
    RtLight *light = lightShader ? RiLightAliasGetLight(lightShader) : nullptr;
    // Without a ray method the colour is set to black, not left as it came in. That is a success
    // for an existing light and a refusal when there is none.
    if (!light || !light->activeRay) {
        colour[0] = colour[1] = colour[2] = 0;
        return light ? 0 : SH_REFUSED;
    }
    return ((RtLightIlluminateRayMethod)light->activeRay)(light, origin, direction, nearParam, farParam, medium,
                                                          quality, budget, errorLimit, colour);
}

// ---- Ray clipping -------------------------------------------------------------------------

RtStatus RiRayClipToBounds(const RtDouble bounds[6], const RtDouble origin[3], const RtDouble direction[3],
                           RtDouble *nearParam, RtDouble *farParam, RtInt32 *hit) {
    if (!bounds || !origin || !direction || !nearParam || !farParam || !hit) return SH_REFUSED;
    *hit = 0;
    RtDouble t0 = *nearParam, t1 = *farParam;
    for (int i = 0; i < 3; ++i) {
        // The bounds hold a low and a high value per axis, one axis after the other.
        const RtDouble lo = bounds[2 * i], hi = bounds[2 * i + 1];
        // A ray parallel to the slab would divide by zero; it meets the slab only if its origin
        // lies between the two planes.
        if (direction[i] == 0) {
            if (origin[i] < lo || origin[i] > hi) return 0;
            continue;
        }
        RtDouble a = (lo - origin[i]) / direction[i], b = (hi - origin[i]) / direction[i];
        // A negative direction reaches the high plane first, so the two parameters are put in
        // order.
        if (a > b) std::swap(a, b);
        // Merely touching the box counts as a hit. The caller's parameters are written only after
        // all three axes have passed.
        if (a > t1 || b < t0) return 0;
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
    }
    *nearParam = t0;
    *farParam = t1;
    *hit = 1;
    return 0;
}

RtStatus RiRayClipToSphere(const RtDouble centre[3], RtDouble radius, const RtDouble origin[3],
                           const RtDouble direction[3], RtDouble *nearParam, RtDouble *farParam, RtInt32 *hit) {
    if (!centre || !origin || !direction || !nearParam || !farParam || !hit) return SH_REFUSED;
    *hit = 0;
    const RtDouble dd = dot(direction, direction);
    if (dd <= 0) return 0;
    RtDouble v[3];
    for (int i = 0; i < 3; ++i) v[i] = centre[i] - origin[i];
    const RtDouble vv = dot(v, v);
    const RtDouble projection = dot(v, direction) / dd;
    // The squared half chord in ray parameters. With a unit direction, the centre 5 ahead and 3 to
    // the side and a radius of 5, this is 25 - (34 - 25) = 16, so the ray is inside from 1 to 9.
    const RtDouble discriminant = projection * projection - (vv - radius * radius) / dd;
    if (vv > radius * radius) {
        // Outside: the sphere must lie ahead of the segment's end by no more
        // than its radius and be crossed, not touched. A segment starting
        // past the centre's projection can still run through the sphere's
        // far half, so the exit decides.
        if (projection > *farParam + radius || discriminant < 1e-6) return 0;
        const RtDouble root = std::sqrt(discriminant);
        const RtDouble t0 = std::max(*nearParam, projection - root);
        const RtDouble t1 = std::min(*farParam, projection + root);
        if (t1 <= t0) return 0;
        *nearParam = t0;
        *farParam = t1;
        *hit = 1;
        return 0;
    }
    // With the origin inside the sphere only the exit matters, and the near end stays as given.
    // The lower limit of 0 keeps rounding from passing a negative number to the root.
    const RtDouble exit = projection + std::sqrt(std::max(0.0, discriminant));
    if (*nearParam <= radius + projection && *nearParam <= exit) {
        *farParam = std::min(*farParam, exit);
        *hit = 1;
    }
    return 0;
}

RtStatus RiRayClipToCone(const RtDouble apex[3], const RtDouble axis[3], RtDouble cosine, const RtDouble origin[3],
                         const RtDouble direction[3], RtDouble *nearParam, RtDouble *farParam, RtInt32 *hit) {
    if (!apex || !axis || !origin || !direction || !nearParam || !farParam || !hit) return SH_REFUSED;
    *hit = 0;
    const RtDouble aa = dot(axis, axis);
    // An axis without length gives no direction, so it is refused instead of being divided by its
    // length.
    if (aa < 1e-12) return SH_REFUSED;
    const RtDouble len = std::sqrt(aa);
    const RtDouble a[3] = {axis[0] / len, axis[1] / len, axis[2] / len};
    RtDouble v[3];
    for (int i = 0; i < 3; ++i) v[i] = origin[i] - apex[i];
    const RtDouble t0 = *nearParam, t1 = *farParam;
    // Inside the cone: the direction from the apex makes an angle with the
    // axis whose cosine is at least the given one.
    auto inside = [&](RtDouble t) {
        RtDouble w[3];
        for (int i = 0; i < 3; ++i) w[i] = v[i] + t * direction[i];
        const RtDouble ww = dot(w, w);
        if (ww < 1e-12) return true; // the apex
        // Comparing without squaring keeps the sign, which tells the real cone from its mirror
        // image behind the apex; the quadratic below cannot.
        return dot(w, a) >= cosine * std::sqrt(ww);
    };
    // Where the line crosses the double cone (w.a)^2 = cos^2 |w|^2.
    const RtDouble c2v = cosine * cosine;
    const RtDouble da = dot(direction, a), va = dot(v, a);
    // Coefficients of the quadratic in t, from putting v + t * direction into the cone's equation.
    const RtDouble qa = da * da - c2v * dot(direction, direction);
    const RtDouble qb = 2 * (da * va - c2v * dot(direction, v));
    const RtDouble qc = va * va - c2v * dot(v, v);
    // Room for both ends of the segment and at most two crossings.
    RtDouble cuts[4];
    int n = 0;
    cuts[n++] = t0;
    // The line runs parallel to the cone's side, so the quadratic term vanishes and at most one
    // crossing remains.
    if (std::fabs(qa) < 1e-12) {
        if (std::fabs(qb) >= 1e-12) {
            const RtDouble r = -qc / qb;
            if (r > t0 && r < t1) cuts[n++] = r;
        }
    } else {
        const RtDouble disc = qb * qb - 4 * qa * qc;
        if (disc >= 0) {
            const RtDouble root = std::sqrt(disc);
            RtDouble r0 = (-qb - root) / (2 * qa), r1 = (-qb + root) / (2 * qa);
            // A negative qa reverses the roots. For a 45 degree cone around z and a ray along x
            // from (-5,0,2), qa = -0.5, qb = 5 and qc = -10.5 give 7 and 3, which become 3 and 7.
            if (r0 > r1) std::swap(r0, r1);
            if (r0 > t0 && r0 < t1) cuts[n++] = r0;
            if (r1 > t0 && r1 < t1 && r1 != r0) cuts[n++] = r1;
        }
    }
    cuts[n++] = t1;
    // The span of the pieces that lie inside.
    RtDouble first = 0, last = 0;
    bool any = false;
    // A segment without extent has no pieces to test, so its single point decides.
    if (t1 <= t0) {
        any = inside(t0);
        first = last = t0;
    } else {
        for (int i = 0; i + 1 < n; ++i) {
            // The surface is crossed only at the cuts, so the midpoint speaks for its whole piece.
            // In the example above, a segment from 0 to 10 splits at 3 and 7 and only the middle
            // piece lies inside.
            if (!inside(0.5 * (cuts[i] + cuts[i + 1]))) continue;
            if (!any) first = cuts[i];
            // Separate inside pieces, possible for a negative cosine, are reported as one span
            // together with the gap between them.
            last = cuts[i + 1];
            any = true;
        }
    }
    if (!any) return 0;
    *nearParam = first;
    *farParam = last;
    *hit = 1;
    return 0;
}

} // extern "C"
