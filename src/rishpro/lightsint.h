// lightsint.h - what the library's area, sky and line lights share: small
// vector helpers, the per-sample data word, the shadow test of one sample
// and the item sizes of the lights' pools.
#ifndef QUARN_RISHPRO_LIGHTSINT_H
#define QUARN_RISHPRO_LIGHTSINT_H

#include <cmath>
#include <cstring>

#include "quarn/rilight.h"
#include "quarn/rimemman.h"
#include "quarn/rishpro.h"

namespace shpro {

constexpr RtStatus REFUSED = 0x40000012u;
constexpr RtStatus NOT_FOUND = 0x40000002u;
constexpr RtStatus NO_MEMORY = 0x20000006u;
constexpr RtStatus BAD_UNITS = 258u;
constexpr double PI = 3.141592653589793;

inline double dot(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void cross(const double *a, const double *b, double *out) {
    const double x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}
inline double norm(const double *a) { return std::sqrt(dot(a, a)); }
// Normalises in place; answers the length it had.
inline double normalise(double *a) {
    const double n = norm(a);
    if (n > 0) {
        a[0] /= n;
        a[1] /= n;
        a[2] /= n;
    }
    return n;
}
inline void copy3(double *to, const double *from) { std::memcpy(to, from, 3 * sizeof(double)); }
inline void set3(double *to, double v) { to[0] = to[1] = to[2] = v; }

// Destroys every free list of a light's pools. A missing list counts as
// not found and the others still go; the pools stop being ready only when
// every list went without a fault.
template <std::size_t N> inline RtStatus destroyPoolLists(RtInt32 &ready, RtFreeList *(&lists)[N]) {
    RtStatus status = 0;
    for (RtFreeList *&list : lists) {
        if (!list) {
            status |= NOT_FOUND;
            continue;
        }
        status |= RiFreeListDestroy(list);
        list = nullptr;
    }
    if (status == 0) ready = 0;
    return status;
}

// A light keeps the address of its own record for a sample in the first
// data word of the sample.
template <class T> inline T *sampleData(const RtLightSample *s) {
    T *p;
    std::memcpy(&p, s->lightData, sizeof p);
    return p;
}
template <class T> inline void setSampleData(RtLightSample *s, T *p) { std::memcpy(s->lightData, &p, sizeof p); }

// The light's shadow test of one sample: the second shadow method when
// present, the first when it is absent or its status word is not 1. The
// sample's colour starts white and its distance is shortened by 0.001 for
// the test. Answers the hit indicator (0: a blocker was hit).
inline RtInt32 shadowTest(RtLight *light, RtLightContext *context, RtLightSample *sample) {
    sample->colour[0] = sample->colour[1] = sample->colour[2] = 1.0;
    sample->distance -= 0.001;
    RtInt32 hit = 1, mode = 0;
    if (light && light->activeApproximation)
        ((RtLightShadowApproximation)light->activeApproximation)(light, context, sample, &hit, &mode);
    if (!light || !light->activeApproximation || mode != 1) {
        if (light && light->activeShadowTest)
            ((RtLightShadowTest)light->activeShadowTest)(light, context, sample, &hit);
        else
            sample->visibility = 1.0;
    }
    sample->distance += 0.001;
    return hit;
}

} // namespace shpro

struct RtLightAreaRenderData;
struct RtLightAreaTypeData;
struct RtLightAreaPatch;

namespace shpro {

// Goniometric emission factor of an area-light sample along L (from the
// point towards the emitter) for the emitter normal n (its state 1 or 2).
double areaGonioEmission(const RtLightAreaRenderData *data, const double L[3], const double n[3]);
// Sky emission of an area-light sample along L: 1 with the colour, 0 dark.
int areaSkyEmission(const RtLightAreaTypeData *typeData, const double L[3], double colour[3]);
// Frees a patch, its data, centre sample and subtree.
void areaPatchDestroy(RtLightAreaRenderData *data, RtLightAreaPatch *patch);

// Item sizes of the lights' pools (the records are laid out for this
// platform's pointers).
RtNat32 areaVertexSize();
RtNat32 areaPatchDataSize();
RtNat32 areaPrimNodeSize();
RtNat32 areaPatchSize();

} // namespace shpro

#endif
