// pipeline.cpp - the stage operations pipeline shaders are built from, and
// the small numeric helpers of the shading module: texture derivatives of
// polygons and loops, the interrupt check, prototype queries, the smooth
// step, the square-wave integral, the noise perturbation and the light
// fall-offs.
#include <cmath>
#include <cstring>

#include "quarn/rishadexec.h"
#include "quarn/risystem.h"
#include "rishader/shadint.h"
#include "rishader/pipelinesteps.h"

namespace {

// Stands for infinity as a finite number: the fall-off at distance zero, and the distance at which
// a fall-off that never gets low enough would be reached.
constexpr double HUGE_FALLOFF = 1e20;

// A double control of the module (the fallback when it cannot be read).
double doubleControl(RtControlId id, double fallback) {
    RtData d{};
    if (RiControlGet(id, &d) != 0) return fallback;
    // Float and double controls are both read from the double member; a control of another type
    // answers the fallback instead of being converted.
    switch (d.type) {
    case RI_TYPE_FLOAT:
    case RI_TYPE_DOUBLE: return d.u.d;
    default: return fallback;
    }
}

} // namespace

// The fallback of 1 leaves colours as they are when shpipe::foreground multiplies by it.
double shPipelineForegroundFallback(void) { return doubleControl(RI_CONTROL_SHADING_FOREGROUND_INTENSITY, 1); }

extern "C" {

// ---- Stage operations ---------------------------------------------------------

void RiPipelineBegin(RtShadingGlobals *g, RtPipelineSaved *saved) { shpipe::begin(g, saved); }

// saved must have been filled by RiPipelineBegin, because all of it is copied back
// unconditionally. Afterwards dPds and dPdt point at the globals' own stores, even if they pointed
// elsewhere before the begin.
void RiPipelineEnd(RtShadingGlobals *g, RtPipelineSaved saved) { shpipe::end(g, saved); }

// Tells whether a transparency executor is wired, not whether the point turned out transparent.
RtInt32 RiPipelineHasTransparency(RtShadingGlobals *g) { return g->stageExecutor[RI_STAGE_TRANSPARENCY] ? 1 : 0; }

RtStatus RiPipelineExecuteColour(RtShadingGlobals *g) { return shExecRunStage(g, RI_STAGE_COLOUR); }

RtStatus RiPipelineExecuteTransparency(RtShadingGlobals *g) { return shExecRunStage(g, RI_STAGE_TRANSPARENCY); }

RtStatus RiPipelineExecuteDisplacement(RtShadingGlobals *g) { return shExecRunStage(g, RI_STAGE_DISPLACEMENT); }

// Without a texture space executor this answers 0 and leaves the derivatives alone; otherwise the
// answer is the status of the projection that follows the stage.
RtStatus RiPipelineExecuteTextureSpace(RtShadingGlobals *g) { return shpipe::textureSpace(g); }

// Works only from the state held in the globals: unlike the other steps it does not turn to the
// calling thread's state when that is null, but answers 0.
RtStatus RiPipelineExecuteMaterialTextureSpace(RtShadingGlobals *g) { return shpipe::materialTextureSpace(g); }

RtStatus RiPipelineExecuteReflectance(RtShadingGlobals *g) { return shpipe::reflectance(g); }

void RiPipelineExecuteForeground(RtShadingGlobals *g) { shpipe::foreground(g); }

// Starts the point as opaque (alpha 1, To zero), so that a transparency stage need only write what
// differs.
RtShadingGlobals *RiPipelineInitialiseTransparency(RtShadingGlobals *g) {
    shpipe::initialiseTransparency(g);
    return g;
}

void *RiPipelineSetVertexData(RtShadingGlobals *g, void *data) {
    // Only the pointer is kept; the data stays the caller's to free.
    g->vertexData = data;
    return data;
}

void *RiPipelineGetVertexData(RtShadingGlobals *g) { return g->vertexData; }

// ---- Derivatives -------------------------------------------------------------------

RtStatus RiShadingGetPolygonSTDerivatives(RtPrim *prim, void *poly, const RtDouble normal[3], RtDouble lengths[2],
                                          RtDouble vectors[6]) {
    if (!prim || !poly || !normal || !lengths || !vectors) return SH_REFUSED;
    // The call needs a place for this value, which is not handed on. vectors takes two 3-vectors
    // back to back, at 0 to 2 and 3 to 5.
    RtInt32 flip = 0;
    return RiShadingComputeSTDerivatives(prim, poly, normal, vectors, vectors + 3, &lengths[0], &lengths[1], &flip);
}

RtStatus RiShadingGetLoopSTDerivatives(RtGeomReference *first, const RtDouble normal[3], RtInt32 positionOffset,
                                       RtInt32 texCoordOffset, RtGeomReference *node, RtDouble lengths[2],
                                       RtDouble vectors[6], RtInt32 *found) {
    if (positionOffset < 0 || texCoordOffset < 0) return SH_REFUSED;
    if (found) *found = 0;
    // Counts up to three usable vertices, ending at a null link, at a node without an entity or on
    // coming back to the start. The break skips the loop's own increment, hence the extra one: a
    // ring of three counts 1, 2, then 3 on return, while a ring of two stops at 2.
    RtInt32 count = 0;
    RtGeomReference *n = node ? node : first;
    for (RtGeomReference *start = n; n && count < 3; ++count) {
        if (!n->entity) break;
        n = n->next;
        if (n == start) {
            ++count;
            break;
        }
    }
    // Too few vertices is no error: the status is 0 and only *found, left at 0, tells the caller
    // that nothing was written.
    if (count < 3) return 0;
    // Set before the outputs are checked and the triangle is solved, so 1 means three vertices
    // were found, not that the derivatives are valid.
    if (found) *found = 1;
    if (!normal || !lengths || !vectors) return SH_REFUSED;
    // The triangle of the loop's three vertices from n, solved about the
    // second of them.
    RtDouble positions[9], texture[9], gradients[6];
    n = node ? node : first;
    for (int i = 0; i < 3; ++i, n = n->next) {
        const char *v = static_cast<const char *>(n->entity);
        std::memcpy(positions + 3 * i, v + positionOffset, 3 * sizeof(RtDouble));
        std::memcpy(texture + 3 * i, v + texCoordOffset, 2 * sizeof(RtDouble));
        texture[3 * i + 2] = 1;
    }
    // Only a failing status ends the work here; otherwise the answer is that of the solve.
    RtStatus st = RiSTDerivativesFromTriangle(positions, texture, gradients, gradients + 3);
    if (RI_STATUS_FAILED(st)) return st;
    return RiSTDerivativesSolve(gradients, positions + 3, texture[3], texture[4], normal, vectors, vectors + 3,
                                &lengths[0], &lengths[1]);
}

// ---- Queries -----------------------------------------------------------------------

RtStatus RiShadingCheckInterrupt(void) {
    RtShadingState *s = shState();
    if (!s || !s->hooks.checkInterrupt) return 0;
    using Check = RtInt32 (*)(void *);
    if (!reinterpret_cast<Check>(s->hooks.checkInterrupt)(nullptr)) return 0;
    // The bit raised in the shared word, 0x40, is the same value as the 64 returned, so both ways
    // of noticing the interrupt agree.
    if (s->hooks.interruptWord) *s->hooks.interruptWord |= 0x40u;
    return 64;
}

RtShaderClass RiShaderGetClass(RtShader *shader) {
    // Stays 0 for a null shader; the status of the enquiry is not passed on.
    RtShaderClass code = 0;
    if (shader) RiShaderEnquire(shader, &code, nullptr, nullptr, nullptr);
    return code;
}

const char *RiShaderGetPrototypeName(RtShader *shader) {
    const char *name = nullptr;
    if (shader) RiShaderEnquire(shader, nullptr, &name, nullptr, nullptr);
    return name;
}

RtNat32 RiShaderGetArgCount(RtShader *shader) {
    RtShaderPrototype *p = shExecPrototype(shader);
    // A shader without a prototype answers 0 too, so 0 does not prove that a prototype exists.
    return p ? RiShaderPrototypeGetArgCount(p) : 0;
}

// ---- Numeric helpers ---------------------------------------------------------------

RtDouble RiSmoothStep(RtDouble a, RtDouble b, RtDouble x) {
    // These two tests also guard the division: it is reached only when a < x < b, so a equal to b
    // gives a plain step.
    if (x <= a) return 0;
    if (x >= b) return 1;
    const double t = (x - a) / (b - a);
    // Two parabolas meeting at t = 0.5 with equal slope: t = 0.25 gives 0.125 and t = 0.75 gives
    // 0.875.
    return t <= 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
}

// Integrates from x0 to x1 a wave of period 1 that is 1 while the fractional part is below w and 0
// after. Expects x0 <= x1 and w from 0 to 1.
RtDouble RiRectWaveIntegration(RtDouble x0, RtDouble x1, RtDouble w) {
    // Floors through 32-bit integers: the function's range is ±2^31.
    const auto floor32 = [](double x) {
        // Converting an out-of-range double to an integer is undefined, so such values, and NaN
        // through the negated test, keep the plain floor.
        if (!(x > -2147483648.0 && x < 2147483647.0)) return std::floor(x);
        return (double)(RtInt32)std::floor(x);
    };
    const double F0 = floor32(x0), f0 = x0 - F0, F1 = floor32(x1), f1 = x1 - F1;
    if (F0 == F1) return w < f0 ? 0 : std::fmin(w, f1) - f0;
    // The rest of the first period, the start of the last, and w for each whole period between: x0
    // = 0.25, x1 = 2.5, w = 0.5 gives 0.25 + 0.5 + 0.5 = 1.25.
    return (w > f0 ? w - f0 : 0) + std::fmin(w, f1) + w * (F1 - F0 - 1);
}

RtDouble RiNoise2Perturb(RtDouble a, RtDouble x, RtDouble y, RtDouble f, RtDouble e) {
    // The noise of the texturing subsystem is reached through the state's
    // two-dimensional noise hook; without one the noise is its mean, 0.5.
    double n = 0.5;
    RtShadingState *s = shState();
    if (s && s->hooks.noise[1]) n = reinterpret_cast<RtDouble (*)(RtDouble, RtDouble)>(s->hooks.noise[1])(f * x, f * y);
    // Centring the noise on 0.5 lets it move a both ways: a = 0.5, n = 0.75, e = 0.4 gives 0.6.
    // The result is then held to 0 to 1.
    const double h = (n - 0.5) * e + a;
    return h < 0 ? 0 : h > 1 ? 1 : h;
}

// The caller supplies both the distance d and its square d2, and they must agree; each type reads
// just one of them. An unknown type does not fall off.
RtDouble RiLightFallOff(RtInt32 type, void *, RtDouble d, RtDouble d2) {
    switch (type) {
    case RI_FALLOFF_LINEAR: return 1 / (d + 1);
    case RI_FALLOFF_LINEAR_SQUARED: return 1 / (d2 + 1);
    case RI_FALLOFF_INVERSE: return d <= 0 ? HUGE_FALLOFF : 1 / d;
    case RI_FALLOFF_INVERSE_SQUARED: return d2 <= 0 ? HUGE_FALLOFF : 1 / d2;
    default: return 1;
    }
}

// The distance at which RiLightFallOff comes down to x. For x = 0.25 the linear type gives 3, the
// inverse type 4 and the inverse squared type 2.
RtDouble RiLightInverseFallOff(RtInt32 type, void *, RtDouble x) {
    if (x <= 0) return HUGE_FALLOFF;
    switch (type) {
    case RI_FALLOFF_LINEAR: return 1 / x - 1;
    // An x above 1 would put a negative number under the root and give NaN; it is held at 0
    // instead.
    case RI_FALLOFF_LINEAR_SQUARED: return std::sqrt(std::fmax(0, 1 / x - 1));
    case RI_FALLOFF_INVERSE: return 1 / x;
    case RI_FALLOFF_INVERSE_SQUARED: return std::sqrt(1 / x);
    default: return HUGE_FALLOFF;
    }
}

RtDouble RiLightExtendedFallOff(RtInt32 type, const RtFallOffData *data, RtDouble d, RtDouble d2) {
    if (!data) return 1;
    // Tested before the type, so the cut-off also ends a light without fall-off. A distance equal
    // to the cut-off still counts, and a cut-off of 0 or less sets no limit.
    if (data->cutOff > 0 && d > data->cutOff) return 0;
    switch (type) {
    case RI_FALLOFF_LINEAR: return 1 / (data->k * d + 1);
    case RI_FALLOFF_LINEAR_SQUARED: return 1 / (data->k * d2 + 1);
    case RI_FALLOFF_INVERSE: return d <= 0 ? HUGE_FALLOFF : 1 / d;
    case RI_FALLOFF_INVERSE_SQUARED: return d2 <= 0 ? HUGE_FALLOFF : 1 / d2;
    default: return 1;
    }
}

RtDouble RiLightExtendedInverseFallOff(RtInt32 type, const RtFallOffData *data, RtDouble x) {
    if (!data || x <= 0) return HUGE_FALLOFF;
    double r;
    switch (type) {
    // With k = 0 the fall-off stays at 1 at any distance, so there is nothing to divide by and the
    // answer is huge. With k = 2, x = 0.2 gives (5 - 1) / 2 = 2.
    case RI_FALLOFF_LINEAR: r = data->k != 0 ? (1 / x - 1) / data->k : HUGE_FALLOFF; break;
    case RI_FALLOFF_LINEAR_SQUARED: r = data->k != 0 ? std::sqrt(std::fmax(0, (1 / x - 1) / data->k)) : HUGE_FALLOFF; break;
    case RI_FALLOFF_INVERSE: r = 1 / x; break;
    case RI_FALLOFF_INVERSE_SQUARED: r = std::sqrt(1 / x); break;
    default: r = HUGE_FALLOFF; break;
    }
    // Beyond the cut-off the light gives nothing, so no longer distance is answered; this also
    // brings the huge values down to it.
    return data->cutOff > 0 && r > data->cutOff ? data->cutOff : r;
}

} // extern "C"
