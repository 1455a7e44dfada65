// lights.cpp - generic lights, their method slots and initialisation for a
// render, light contexts and light samples with their circular lists, the
// default ways of illuminating a point with their shadow and fall-off step,
// light aliases for rendering threads, the forwarding hooks of render
// passes, and the part's life in the module (start, update, terminate, the
// copy for a thread) with its function table and name bindings.
#include <cstring>

#include "quarn/rilight.h"
#include "quarn/riunits.h"
#include "rishader/shadint.h"

namespace {

// Returned by RiLightGetPrimitive and RiLightEvaluatePower when the given shader leads to no light
// record.
constexpr RtStatus NULL_LIGHT = 0x40000012u;
// Returned by the forwarding hooks when no render pass has filled the slot. The output arguments
// have been given neutral values by then, so a caller that ignores the status still reads defined
// numbers.
constexpr RtStatus NOT_INSTALLED = 0x20000082u;
constexpr RtStatus NO_ILLUMINATION = 0x20000102u;
constexpr RtControlId CB_RAY_TRACE_CORE = 0x880001u;

// ---- Default methods ------------------------------------------------------------

RtStatus doNothing(void *, void *, void *, void *) { return 0; }

// Model 1: a light that only adds to the ambient sum lights no point.
RtStatus illuminateNone(RtLight *, RtInt32, RtPrim *, void *, const RtDouble *, const RtDouble *, RtDouble, RtDouble,
                        RtDouble, RtLightSample **samples) {
    // The list is cleared before the refusal, so a caller that looks only at the list sees no
    // light.
    if (samples) *samples = nullptr;
    return NO_ILLUMINATION;
}

// The pointer stored in the light at creation wins over the one in the module state. The result
// can be null when neither exists, so users test it before reading.
RtShadingGlobals *globalsOf(RtLight *light) {
    if (light->globals) return light->globals;
    RtShadingState *s = shState();
    return s ? s->globals : nullptr;
}

// Runs the active shadow test (after the approximation when one is active).
RtStatus shadowTest(RtLight *light, RtLightContext *context, RtLightSample *sample, RtInt32 *visible) {
    RtStatus st = 0;
    // The approximation reports through mode. Starting at 0 means that an approximation which
    // leaves it untouched is still followed by the exact test; only the value 1 makes its answer
    // final.
    RtInt32 mode = 0;
    if (light->activeApproximation)
        st |= ((RtLightShadowApproximation)light->activeApproximation)(light, context, sample, visible, &mode);
    if (!light->activeApproximation || mode != 1) {
        if (light->activeShadowTest)
            st |= ((RtLightShadowTest)light->activeShadowTest)(light, context, sample, visible);
        else {
            *visible = 1;
            // A light without a test method counts as unshadowed: full visibility, so the later
            // multiplication leaves the colour as it is.
            sample->visibility = 1.0;
        }
    }
    return st;
}

void scaleColour(RtLightSample *sample, RtDouble factor) {
    for (double &c : sample->colour) c *= factor;
}

// Shadows and attenuates one sample; *visible tells whether any light of it
// reaches the point.
RtStatus shadowAndFallOff(RtShadingGlobals *g, RtLight *light, RtLightContext *context, RtLightSample *sample,
                          RtInt32 shadows, RtInt32 *visible) {
    *visible = 0;
    // Visibility starts at 0, so a shadow test that returns without writing its results leaves the
    // sample dark and out of the final list.
    sample->visibility = 0.0;
    RtStatus st = 0;
    // With the transparent flag the colour is not multiplied by the visibility below. Any dimming
    // by transparent blockers must then already be in the colour that the shadow test leaves
    // behind.
    const bool transparent = (context->shadowFlags & RI_SHADOW_FLAG_TRANSPARENT) != 0;
    // The mark covers the shadow test and is cleared just before the single return. An early
    // return added in between would leave it set for the shading that follows.
    if (shadows && g) g->inside_shadow = 1;
    // Type 1 means no fall-off: the distances are not read and only the visibility can dim the
    // colour. With a visibility of 0.25, a colour of (4, 2, 0) becomes (1, 0.5, 0).
    if (light->fallOffType == 1) {
        if (!shadows) {
            *visible = 1;
            // No shadow test runs: the whole light reaches the point.
            sample->visibility = 1.0;
        } else {
            st = shadowTest(light, context, sample, visible);
            if (*visible && !transparent) scaleColour(sample, sample->visibility);
        }
    } else {
        // The unit scaling is given the addresses of local copies, so the distances stored in the
        // sample are the same after this step as before it.
        RtDouble d = sample->distance, d2 = sample->squaredDistance;
        RiUnitsLinearScale(&d);
        RiUnitsSquareScale(&d2);
        // A light that has not been through RiLightGenericLightInitialise has no active method
        // yet; the standard fall-off stands in for it.
        auto fallOff = (RtLightFallOffMethod)(light->activeFallOff ? light->activeFallOff : (RtFunc)RiLightFallOff);
        if (!shadows) {
            scaleColour(sample, fallOff(light->fallOffType, light->fallOffData, d, d2));
            *visible = 1;
            sample->visibility = 1.0;
        } else {
            // The test must come before the factor is built, because it is what writes the
            // visibility read below. A blocked sample skips the fall-off call altogether.
            st = shadowTest(light, context, sample, visible);
            if (*visible) {
                RtDouble factor = fallOff(light->fallOffType, light->fallOffData, d, d2);
                // Fall-off and visibility combine by multiplication: 0.25 and 0.5 give a factor of
                // 0.125. With the transparent flag the factor stays 0.25.
                if (!transparent) factor *= sample->visibility;
                scaleColour(sample, factor);
            }
        }
    }
    if (g) g->inside_shadow = 0;
    return st;
}

// Steps 1 and 2 shared by the one-sample and the sample-list methods:
// prepares the embedded context and asks slot 0 for the sample(s).
RtStatus evaluateSamples(RtLight *light, RtInt32 shadows, RtPrim *primitive, void *polygon, const RtDouble *point,
                         const RtDouble *normal, bool rayPassFromGlobals, RtLightContext **out) {
    // The context lives inside the light and is overwritten by the next evaluation of the same
    // light. Results must be used before that, and two threads must not evaluate one record at
    // once, which is what the aliases are for.
    RtLightContext *c = &light->context;
    RtShadingGlobals *g = globalsOf(light);
    c->light = light;
    // Shadows need both the light's own switch and the caller's request; either one being 0 turns
    // them off for this evaluation.
    c->shadowsOn = light->castsShadows && shadows ? 1 : 0;
    // The active kind, where a hard shadow may have been turned into a soft one, takes precedence.
    // A zero there falls back to the kind set on the light.
    c->shadowKind = light->activeShadowKind ? light->activeShadowKind : light->shadowKind;
    c->shadowOptions = light->activeShadowOptions;
    c->shadowFlags = light->activeShadowFlags;
    c->primitive = primitive;
    c->polygon = polygon;
    // A null point does not clear the field; the point of the previous evaluation stays in place.
    // A null normal is different, since it is recorded in noNormal.
    if (point) std::memcpy(c->point, point, sizeof c->point);
    if (normal) {
        std::memcpy(c->normal, normal, sizeof c->normal);
        c->noNormal = 0;
    } else {
        c->noNormal = 1;
    }
    // Only the one-sample method asks for this mark, and it needs globals whose sample type is 5.
    // The sample-list method passes false and gets 0 in every case.
    c->rayPass = rayPassFromGlobals && g && g->sample_type == 5 ? 1 : 0;
    c->lightWord = 0;
    c->shadowCache = 0;
    *out = c;
    auto evaluate = (RtLightEvaluateMethod)light->methods[RI_LIGHT_METHOD_EVALUATE];
    // Without an evaluation method the null context tells both callers to stop before any shadow
    // or finish step.
    if (!evaluate) {
        *out = nullptr;
        return SH_REFUSED;
    }
    // The method receives the address of the context pointer, so it can hand back another context
    // or null. The callers therefore go on with what comes back, not with the embedded context.
    return evaluate(light, out);
}

// Model 2: one sample per point from the embedded context.
RtStatus illuminateOneSample(RtLight *light, RtInt32 shadows, RtPrim *primitive, void *polygon,
                             const RtDouble *point, const RtDouble *normal, RtDouble, RtDouble, RtDouble,
                             RtLightSample **samples) {
    // A caller that wants only the status may pass null; the local pointer takes the result so
    // that the rest needs no further test.
    RtLightSample *dummy = nullptr;
    if (!samples) samples = &dummy;
    *samples = nullptr;
    // This comes after the output has been cleared, so even a refused call leaves an empty list.
    if (!light) return SH_REFUSED;
    RtLightContext *c = nullptr;
    RtStatus st = evaluateSamples(light, shadows, primitive, polygon, point, normal, true, &c);
    if (!c) return st;
    RtLightSample *sample = c->sample;
    RtInt32 visible = 0;
    // Uses the shadow switch of the context rather than the argument, because the context already
    // combines the argument with the light's own setting.
    if (sample) st |= shadowAndFallOff(globalsOf(light), light, c, sample, c->shadowsOn, &visible);
    // Once a context exists the finish method runs even when there is no sample or the point is in
    // shadow, so whatever the evaluation set up can be released.
    if (auto finish = (RtLightFinishMethod)light->methods[RI_LIGHT_METHOD_FINISH]) finish(c);
    if (sample && visible) {
        // The result is a circular list, and a single sample must point to itself. The embedded
        // sample has a null link after initialisation, so the ring is closed here.
        sample->next = sample;
        *samples = sample;
    }
    return st;
}

// Model 4: a list of samples, refined on request.
RtStatus illuminateSampleList(RtLight *light, RtInt32 shadows, RtPrim *primitive, void *polygon,
                              const RtDouble *point, const RtDouble *normal, RtDouble p0, RtDouble p1, RtDouble p2,
                              RtLightSample **samples) {
    RtLightSample *dummy = nullptr;
    if (!samples) samples = &dummy;
    *samples = nullptr;
    if (!light) return SH_REFUSED;
    RtLightContext *c = nullptr;
    RtStatus st = evaluateSamples(light, shadows, primitive, polygon, point, normal, false, &c);
    if (!c) return st;
    // A complete value of 0 says that the evaluation delivered only part of its samples.
    // embeddedReset sets it to 1, so a light that never touches the field skips the refinement.
    if (c->complete == 0) {
        if (auto refine = (RtLightRefineMethod)light->methods[RI_LIGHT_METHOD_REFINE]) {
            RtInt32 more = 0;
            do {
                // The flag is reset in each round, so a refine method has to ask again for every
                // further call. The loop also ends as soon as the context holds no samples.
                more = 0;
                RtDouble value = 0;
                // The three numbers from the caller are passed through untouched. The value
                // written by the method is not used here; the samples themselves arrive through
                // the context.
                st |= refine(c, p0, p1, p2, 0, &more, &value);
            } while (more && c->sample);
        }
    }
    RtLightSample *list = c->sample;
    // Shadows and fall-off are applied to the samples only for lights that ask for it. For other
    // lights the list goes out exactly as the evaluation and refinement left it.
    if (light->perSampleVisibility == 1) {
        RtLightSample *kept = nullptr;
        while (list) {
            RtLightSample *one = nullptr;
            // Each round detaches the first sample, and the remaining list becomes null with the
            // last one, which ends the loop.
            list = RiLightSampleVisibleRemove(list, &one);
            RtInt32 visible = 0;
            st |= shadowAndFallOff(globalsOf(light), light, c, one, c->shadowsOn, &visible);
            // Visible samples are appended in the order they were taken, so A, B, C with B blocked
            // becomes A, C. A blocked sample is left as a ring of its own and is not destroyed
            // here.
            if (visible) kept = RiLightSampleVisibleAppend(kept, one);
        }
        list = kept;
    }
    // The finish method runs after all the shadow tests, as those still read the context. It also
    // runs when every sample was blocked.
    if (auto finish = (RtLightFinishMethod)light->methods[RI_LIGHT_METHOD_FINISH]) finish(c);
    *samples = list;
    return st;
}

// ---- Records ----------------------------------------------------------------------

void sampleClear(RtLightSample *sample, RtLightContext *owner) {
    std::memset((void *)sample, 0, sizeof *sample);
    // Linked to itself, the new sample is already a valid list of one and can be given directly to
    // the append and remove functions.
    sample->next = sample;
    sample->owner = owner;
    sample->spare = -1.0;
    // A visibility of -1 lies outside the range of 0 to 1 that the shadow step works with, so it
    // can be told apart from a tested sample.
    sample->visibility = -1.0;
}

// Resets the embedded context of a light (its light, its own sample).
void embeddedReset(RtLight *light) {
    RtLightContext *c = &light->context;
    c->light = light;
    c->complete = 1;
    c->sample = &c->embeddedSample;
    c->embeddedSample.next = nullptr;
    c->embeddedSample.owner = c;
    c->trailing = 0;
}

// Adapts the sample destructor to the untyped callback that the generic reference generator
// expects.
void destroySampleDatum(void *datum) { RiLightSampleDestroy(static_cast<RtLightSample *>(datum)); }

// The position of a name is also the row in kindMethods, so the order must match the code that
// fills those rows. A shader named "spot", for example, uses row 3.
const char *const KIND_NAMES[SH_LIGHT_KINDS] = {"point", "goniometric", "area", "spot", "projector"};

// ---- Forwarding hooks of render passes ----------------------------------------------

RtStatus forwardPassA(void *a, void *b, void *c, RtNat32 *out) {
    // The hook is looked up in the state on every call, so a pass installed or removed later takes
    // effect at the next call without a change to the function table.
    RtShadingState *s = shState();
    if (s && s->hooks.renderPass[0])
        return ((RtStatus(*)(void *, void *, void *, RtNat32 *))s->hooks.renderPass[0])(a, b, c, out);
    if (out) *out = 0;
    return NOT_INSTALLED;
}

RtStatus forwardPassB(void *a, void *b, RtDouble v0[3], RtDouble v1[3], RtDouble v2[3]) {
    RtShadingState *s = shState();
    if (s && s->hooks.renderPass[1])
        return ((RtStatus(*)(void *, void *, RtDouble *, RtDouble *, RtDouble *))s->hooks.renderPass[1])(a, b, v0,
                                                                                                       v1, v2);
    // Without a pass the three vectors get fixed values: zeros, (1, 0, 0) and ones. Each pointer
    // is tested separately, so a caller may leave out those it does not need.
    const RtDouble d0[3] = {0, 0, 0}, d1[3] = {1, 0, 0}, d2[3] = {1, 1, 1};
    if (v0) std::memcpy(v0, d0, sizeof d0);
    if (v1) std::memcpy(v1, d1, sizeof d1);
    if (v2) std::memcpy(v2, d2, sizeof d2);
    return NOT_INSTALLED;
}

RtStatus forwardPassC(void *context, const char *name, RtDouble *out) {
    RtShadingState *s = shState();
    if (s && s->hooks.renderPass[2])
        return ((RtStatus(*)(void *, const char *, RtDouble *))s->hooks.renderPass[2])(context, name, out);
    // The neutral answer is 1, unlike the 0 of the first hook.
    if (out) *out = 1.0;
    return NOT_INSTALLED;
}

RtStatus forwardPassD(const char *name) {
    RtShadingState *s = shState();
    if (s && s->hooks.renderPass[3]) return ((RtStatus(*)(const char *))s->hooks.renderPass[3])(name);
    // Without a pass a null name counts as nothing to do and succeeds; only a real name reports
    // that no pass is installed.
    return name ? NOT_INSTALLED : 0;
}

} // namespace

// ---- Shared with the other sources of the part ------------------------------------------

bool shLightRayTracingAvailable(const RtShadingState *s) {
    // Hard shadows need both the control switch and the ray tracing core that shLightsUpdate
    // looked up. Initialisation turns hard shadows into soft ones while either is absent.
    return s && s->controls.rayTracing && s->lights.rayTraceCore;
}

extern "C" {

// ---- Generic lights -------------------------------------------------------------------

RtLight *RiLightGenericLightCreate(RtInt32 illuminationModel, RtNat32 lightType) {
    auto *l = static_cast<RtLight *>(RiAllocate(sizeof(RtLight)));
    if (!l) return nullptr;
    // Zeroing matters beyond tidiness: a null method slot is how initialisation recognises that a
    // default has to be filled in.
    std::memset((void *)l, 0, sizeof *l);
    RtShadingState *s = shState();
    l->globals = s ? s->globals : nullptr;
    l->model = illuminationModel;
    l->type = lightType;
    l->shadowKind = RI_SHADOW_SOFT;
    // Until the flags are changed, a new light takes its shadow flags from the module's control at
    // initialisation.
    l->shadowFlags = RI_SHADOW_FLAG_FROM_CONTROL;
    l->fallOffType = 1;
    // Both fall-off methods are set as a pair from the start. Replacing one of them later calls
    // for replacing the other too, since nothing checks that they match.
    l->methods[RI_LIGHT_METHOD_FALL_OFF] = (RtFunc)RiLightFallOff;
    l->methods[RI_LIGHT_METHOD_INVERSE_FALL_OFF] = (RtFunc)RiLightInverseFallOff;
    return l;
}

RtStatus RiLightGenericLightDestroy(RtLight *light) {
    if (!light) return 0;
    light->model = RI_LIGHT_DESTROYED;
    // The shadow data is released only through the light's own method, which still needs the whole
    // record. This has to stay ahead of the deallocation.
    if (light->shadowData && light->methods[RI_LIGHT_METHOD_DESTROY_SHADOW])
        ((RtLightShadowDataMethod)light->methods[RI_LIGHT_METHOD_DESTROY_SHADOW])(light);
    // A position the light shader kept (the eye light's during a render).
    RiDeallocate(light->position);
    RiDeallocate(light);
    return 0;
}

// Fills the empty method slots first and then copies the chosen ones into the active fields, which
// is why the steps are in this order. Slots already set are mostly kept, so the function can be
// run again after a change of methods, shadow settings or controls; the active fields follow such
// changes only when it is.
RtStatus RiLightGenericLightInitialise(RtLight *light) {
    if (!light) return SH_REFUSED;
    RtShadingState *s = shState();
    RtStatus st = 0;
    RtFunc *m = light->methods;
    // 1. Shadow tests.
    if (!m[RI_LIGHT_METHOD_SOFT_SHADOW]) m[RI_LIGHT_METHOD_SOFT_SHADOW] = (RtFunc)RiLightEvaluateSoftShadow;
    if (!m[RI_LIGHT_METHOD_HARD_SHADOW]) m[RI_LIGHT_METHOD_HARD_SHADOW] = (RtFunc)RiLightEvaluateHardShadow;
    if (!m[RI_LIGHT_METHOD_TRANSPARENT_SOFT_SHADOW])
        m[RI_LIGHT_METHOD_TRANSPARENT_SOFT_SHADOW] = (RtFunc)RiLightEvaluateTransparentSoftShadow;
    if (!m[RI_LIGHT_METHOD_TRANSPARENT_HARD_SHADOW])
        m[RI_LIGHT_METHOD_TRANSPARENT_HARD_SHADOW] = (RtFunc)RiLightEvaluateTransparentHardShadow;
    if (!m[RI_LIGHT_METHOD_HARD_APPROXIMATION])
        m[RI_LIGHT_METHOD_HARD_APPROXIMATION] = (RtFunc)RiLightApproximateHardShadow;
    // 2. Illumination of a point by model.
    if (!m[RI_LIGHT_METHOD_ILLUMINATE_POINT]) {
        switch (light->model) {
        case RI_LIGHT_MODEL_NONE: m[RI_LIGHT_METHOD_ILLUMINATE_POINT] = (RtFunc)illuminateNone; break;
        case RI_LIGHT_MODEL_ONE_SAMPLE: m[RI_LIGHT_METHOD_ILLUMINATE_POINT] = (RtFunc)illuminateOneSample; break;
        case RI_LIGHT_MODEL_SAMPLE_LIST: m[RI_LIGHT_METHOD_ILLUMINATE_POINT] = (RtFunc)illuminateSampleList; break;
        // An unknown model still gets a callable method that lights nothing, and the remaining
        // steps run as usual; only the returned status shows the problem.
        default:
            m[RI_LIGHT_METHOD_ILLUMINATE_POINT] = (RtFunc)illuminateNone;
            st |= SH_REFUSED;
            break;
        }
    }
    // 3. Ray segments in media.
    if (light->capabilities & RI_LIGHT_CAN_ILLUMINATE_RAYS) {
        if (!m[RI_LIGHT_METHOD_ILLUMINATE_RAY]) {
            // The ray method and its data functions are installed together because they share one
            // data layout. A light that brings its own ray method keeps its own data slots as
            // well.
            m[RI_LIGHT_METHOD_ILLUMINATE_RAY] = (RtFunc)RiLightGenericIlluminateRay;
            m[RI_LIGHT_METHOD_CREATE_RAY_DATA] = (RtFunc)RiLightGenericRayDataCreate;
            m[RI_LIGHT_METHOD_DESTROY_RAY_DATA] = (RtFunc)RiLightGenericRayDataDestroy;
        }
        light->activeRay = m[RI_LIGHT_METHOD_ILLUMINATE_RAY];
    } else {
        light->activeRay = nullptr;
    }
    // 4. Kind-specific methods.
    if (!(light->capabilities & RI_LIGHT_KIND_METHODS)) {
        // Without the capability the three slots are emptied even if they had been set before.
        for (int i = 0; i < 3; ++i) m[RI_LIGHT_METHOD_KIND_FIRST + i] = nullptr;
    } else if (!m[RI_LIGHT_METHOD_KIND_FIRST]) {
        for (int i = 0; i < 3; ++i) m[RI_LIGHT_METHOD_KIND_FIRST + i] = (RtFunc)doNothing;
        const char *name = light->shader ? RiShaderGetPrototypeName(light->shader) : nullptr;
        for (int k = 0; name && s && k < SH_LIGHT_KINDS; ++k)
            if (std::strcmp(name, KIND_NAMES[k]) == 0) {
                // Registered methods replace the placeholders one by one, so a kind that registers
                // only some of them keeps doNothing in the rest.
                for (int i = 0; i < 3; ++i)
                    if (s->lights.kindMethods[k][i]) m[RI_LIGHT_METHOD_KIND_FIRST + i] = s->lights.kindMethods[k][i];
                break;
            }
    }
    // 5. Effective shadow settings.
    RtInt32 kind = light->shadowKind;
    // Only the local value is changed. The light keeps its wish for hard shadows, and a later
    // initialisation with ray tracing available gives them back.
    if (kind == RI_SHADOW_HARD && !shLightRayTracingAvailable(s)) kind = RI_SHADOW_SOFT;
    RtInt32 valid = 0;
    if (light->shadowData) RiLightShadowMapGetValid(light->shadowData, &valid);
    RtBitfield options = light->shadowOptions;
    // The approximation depends on a usable shadow map. Without one the option is dropped from the
    // active copy, and the exact test runs alone.
    if (!valid) options &= ~RI_SHADOW_OPTION_APPROXIMATE;
    RtBitfield flags = light->shadowFlags;
    // The control's flags replace those of the light as a whole rather than being merged with
    // them. Without a module state the light's own flags remain.
    if ((flags & RI_SHADOW_FLAG_FROM_CONTROL) && s) flags = s->controls.shadowFlags;
    light->activeShadowKind = kind;
    light->activeShadowOptions = options;
    light->activeShadowFlags = flags;
    light->activeShadowsOn = light->castsShadows;
    // 6. Active shadow methods.
    const bool hard = kind == RI_SHADOW_HARD;
    const bool transparent = (flags & RI_SHADOW_FLAG_TRANSPARENT) != 0;
    // Kind and transparency pick one of four slots. A hard kind with the transparent flag takes
    // the transparent hard test, and the same light falls to the transparent soft test when ray
    // tracing is unavailable.
    light->activeShadowTest = hard ? m[transparent ? RI_LIGHT_METHOD_TRANSPARENT_HARD_SHADOW : RI_LIGHT_METHOD_HARD_SHADOW]
                                   : m[transparent ? RI_LIGHT_METHOD_TRANSPARENT_SOFT_SHADOW : RI_LIGHT_METHOD_SOFT_SHADOW];
    // The soft approximation slot has no default above, so this can be null even when the option
    // is set. shadowTest then goes straight to the exact test.
    light->activeApproximation = (options & RI_SHADOW_OPTION_APPROXIMATE)
                                     ? m[hard ? RI_LIGHT_METHOD_HARD_APPROXIMATION : RI_LIGHT_METHOD_SOFT_APPROXIMATION]
                                     : nullptr;
    light->activeExtra =
        (options & RI_SHADOW_OPTION_EXTRA) ? m[hard ? RI_LIGHT_METHOD_HARD_EXTRA : RI_LIGHT_METHOD_SOFT_EXTRA] : nullptr;
    // 7. Fall-off pair.
    if (m[RI_LIGHT_METHOD_FALL_OFF] && m[RI_LIGHT_METHOD_INVERSE_FALL_OFF]) {
        light->activeFallOff = m[RI_LIGHT_METHOD_FALL_OFF];
        light->activeInverseFallOff = m[RI_LIGHT_METHOD_INVERSE_FALL_OFF];
    } else {
        light->activeFallOff = (RtFunc)RiLightFallOff;
        light->activeInverseFallOff = (RtFunc)RiLightInverseFallOff;
        light->fallOffData = nullptr;
    }
    // 8. The embedded context.
    embeddedReset(light);
    return st;
}

// Stores the pointer only. Shadow, fall-off and ray methods are called through the active fields,
// so for them a change takes effect at the next initialisation, while the evaluate, refine and
// finish slots are read directly at each use.
RtStatus RiLightSetMethod(RtLight *light, RtInt32 slot, RtFunc function) {
    if (!light || slot < 0 || slot >= RI_LIGHT_METHODS) return SH_REFUSED;
    light->methods[slot] = function;
    return 0;
}

RtFunc RiLightGetMethod(RtLight *light, RtInt32 slot) {
    // Null stands both for a bad slot number and for an empty slot, so the caller cannot tell the
    // two apart.
    if (!light || slot < 0 || slot >= RI_LIGHT_METHODS) return nullptr;
    return light->methods[slot];
}

RtStatus RiLightSetFallOffData(RtLight *light, void *data) {
    if (!light) return SH_REFUSED;
    // The light does not own the data: neither replacing it nor destroying the light frees the old
    // pointer.
    light->fallOffData = data;
    return 0;
}

void *RiLightGetFallOffData(RtLight *light) { return light ? light->fallOffData : nullptr; }

// ---- Light contexts ---------------------------------------------------------------------

RtStatus RiLightContextCreate(RtLight *light, RtLightContext **context) {
    if (!context) return SH_REFUSED;
    *context = nullptr;
    RtShadingState *s = shState();
    // A missing pool is reported like an exhausted one, so a call before the start or after the
    // end of the module fails in an orderly way.
    if (!s || !s->lights.contexts) return SH_NO_MEMORY;
    auto *c = static_cast<RtLightContext *>(RiFreeListAllocate(s->lights.contexts));
    if (!c) return SH_NO_MEMORY;
    std::memset((void *)c, 0, sizeof *c);
    c->complete = 0xAB;
    // The general memset has just wiped the embedded sample, so its ring, owner and unset marks
    // are put in afterwards.
    sampleClear(&c->embeddedSample, c);
    c->sample = &c->embeddedSample;
    const RtDouble zero[3] = {0, 0, 0};
    // Gives the new context a defined state: the origin as point, no normal and shadows off. The
    // light may be null, because the fill reads it only when shadows are wanted.
    RtStatus st = RiLightContextFill(light, nullptr, nullptr, zero, nullptr, 0, c);
    *context = c;
    return st;
}

RtStatus RiLightContextFill(RtLight *light, RtPrim *primitive, void *polygon, const RtDouble point[3],
                            const RtDouble normal[3], RtInt32 shadows, RtLightContext *context) {
    if (!context) return SH_REFUSED;
    context->light = light;
    if (point) std::memcpy(context->point, point, sizeof context->point);
    if (normal) {
        std::memcpy(context->normal, normal, sizeof context->normal);
        context->noNormal = 0;
    } else {
        context->noNormal = 1;
    }
    context->primitive = primitive;
    context->polygon = polygon;
    // A visibility cached for an earlier point must not be used for the new one; -1 marks it as
    // not computed.
    context->cachedVisibility = -1.0;
    // Shadow settings are taken from the light's own fields, not from the active copies. With
    // shadows off or no light, only the switch is cleared and the other shadow fields keep their
    // old contents, so they mean something only while shadowsOn is 1.
    if (shadows && light) {
        context->shadowsOn = 1;
        context->shadowKind = light->shadowKind;
        context->shadowOptions = light->shadowOptions;
        RtShadingState *s = shState();
        context->shadowFlags =
            (light->shadowFlags & RI_SHADOW_FLAG_FROM_CONTROL) && s ? s->controls.shadowFlags : light->shadowFlags;
    } else {
        context->shadowsOn = 0;
    }
    return 0;
}

RtStatus RiLightContextDestroy(RtLightContext *context) {
    if (!context) return 0;
    RtShadingState *s = shState();
    if (!s || !s->lights.contexts) return SH_REFUSED;
    // Returns only the context record to its pool. Samples from the sample pool that it points to
    // have to be destroyed separately.
    return RiFreeListDeallocate(s->lights.contexts, context);
}

// ---- Light samples -----------------------------------------------------------------------

RtLightSample *RiLightSampleCreate(void) {
    RtShadingState *s = shState();
    if (!s || !s->lights.samples) return nullptr;
    auto *sample = static_cast<RtLightSample *>(RiFreeListAllocate(s->lights.samples));
    if (sample) sampleClear(sample, nullptr);
    return sample;
}

RtLightSample *RiLightSampleCopy(RtLightSample *sample) {
    if (!sample) return nullptr;
    RtLightSample *copy = RiLightSampleCreate();
    if (!copy) return nullptr;
    std::memcpy((void *)copy, sample, sizeof *copy);
    // The bookkeeping words belong to the individual sample and start again at 0 in the copy.
    copy->bookkeeping[0] = copy->bookkeeping[1] = copy->bookkeeping[2] = 0;
    return copy;
}

RtStatus RiLightSampleDestroy(RtLightSample *sample) {
    if (!sample) return 0;
    RtShadingState *s = shState();
    // Once the pools are gone the sample can no longer be returned, and the call is refused
    // instead of touching the record.
    if (!s || !s->lights.samples) return SH_REFUSED;
    return RiFreeListDeallocate(s->lights.samples, sample);
}

RtGenericReference *RiLightSampleReferenceCreate(RtLightSample *sample) {
    RtShadingState *s = shState();
    if (!s || !s->lights.sampleReferences) return nullptr;
    return RiGenericReferenceGeneratorAllocate(sample, s->lights.sampleReferences);
}

RtStatus RiLightSampleReferenceDestroy(RtGenericReference *reference, RtInt32 destroySamples) {
    if (!reference) return 0;
    RtShadingState *s = shState();
    if (!s || !s->lights.sampleReferences) return SH_REFUSED;
    // With destroySamples set, each referenced sample goes back to the sample pool along with its
    // reference. Otherwise only the references go and the samples still belong to the caller.
    RiGenericReferenceGeneratorDeallocate(reference, destroySamples ? destroySampleDatum : nullptr,
                                          s->lights.sampleReferences);
    return 0;
}

RtGenericReference *RiLightSampleListCreate(RtInt32 count, RtLightSample *const *samples) {
    RtShadingState *s = shState();
    // An empty or negative count yields null, which is also the result on failure, so callers
    // should not read null as an error by itself.
    if (!s || !s->lights.sampleReferences || !samples || count <= 0) return nullptr;
    return RiGenericGeneratorListCreate(count, reinterpret_cast<void *const *>(samples), s->lights.sampleReferences);
}

RtGenericReference *RiLightSampleReferenceAppend(RtGenericReference *list, RtGenericReference *other) {
    return RiGenericReferenceAppend(list, other);
}

RtGenericReference *RiLightSampleReferenceRemove(RtGenericReference *list, RtGenericReference **removed) {
    return RiGenericReferenceRemove(list, removed);
}

// A list is a ring held by its last sample, whose link leads to the first. Exchanging the two
// links joins the rings in constant time: A, B held by B and C, D held by D become A, B, C, D held
// by D. Both must be closed and separate rings, since joining a ring to itself at two different
// samples would split it.
RtLightSample *RiLightSampleVisibleAppend(RtLightSample *list, RtLightSample *other) {
    if (!other) return list;
    if (!list) return other;
    RtLightSample *t = list->next;
    list->next = other->next;
    other->next = t;
    return other;
}

RtLightSample *RiLightSampleVisibleRemove(RtLightSample *list, RtLightSample **removed) {
    RtLightSample *dummy = nullptr;
    if (!removed) removed = &dummy;
    if (!list) {
        *removed = nullptr;
        return nullptr;
    }
    // A sample with a null link, such as a freshly reset embedded one, is treated as a list of one
    // and closed before it is handed out.
    if (list->next == list || !list->next) {
        list->next = list;
        *removed = list;
        return nullptr;
    }
    // The first sample is the one after the handle, so the handle itself stays valid. From A, B, C
    // held by C this removes A and returns C, leaving B, C.
    RtLightSample *one = list->next;
    list->next = one->next;
    one->next = one;
    *removed = one;
    return list;
}

RtLightSample *RiLightSampleVisibleListCreate(RtInt32 count, RtLightSample *const *lists) {
    RtLightSample *all = nullptr;
    // Null entries are skipped by the append, and the order of the array is kept. The rings are
    // relinked in place, so a ring must not appear twice in the array.
    for (RtInt32 i = 0; lists && i < count; ++i) all = RiLightSampleVisibleAppend(all, lists[i]);
    return all;
}

// ---- Aliases -------------------------------------------------------------------------------

RtLight *RiLightAliasCreate(RtLight *light) {
    if (!light) return nullptr;
    // The reset comes before the copy, so anything it changes in the light record is carried over
    // to the alias as well.
    if (light->shader) RiShaderReset(light->shader);
    RtLight *alias = RiLightGenericLightCreate(light->model, light->type);
    if (!alias) return nullptr;
    // Overwrites everything that creation has set up; the call above serves only to allocate the
    // record. From here on, pointers such as the shadow data, the position and the fall-off data
    // are shared with the original.
    std::memcpy((void *)alias, light, sizeof *alias);
    alias->aliasSource = nullptr;
    // The alias is not a member of the chain the original is linked into, so it must not carry
    // that link along.
    alias->groupLink = nullptr;
    // The alias evaluates into its own embedded context and sample.
    RtLightContext *c = &alias->context;
    // The copied pointers still lead into the original. Left as they are, the alias would write
    // its results into the original's sample, and threads would disturb each other.
    if (c->light == light) c->light = alias;
    if (c->sample == &light->context.embeddedSample) c->sample = &c->embeddedSample;
    c->embeddedSample.owner = c;
    return alias;
}

// Aliases must end here and not in RiLightGenericLightDestroy, which would free the position and
// shadow data still in use by the original. Only the record itself is released.
RtStatus RiLightAliasDestroy(RtLight *alias) {
    if (!alias) return 0;
    alias->aliasSource = nullptr;
    alias->shadowData = nullptr;
    alias->model = RI_LIGHT_DESTROYED;
    RiDeallocate(alias);
    return 0;
}

RtLight *RiLightAliasGetLight(RtShader *lightShader) {
    if (!lightShader || RiShaderGetClass(lightShader) != RI_SHADER_CLASS_LIGHT) return nullptr;
    RtShadingState *s = shState();
    // When the hook exists and returns nonzero, the light is searched for in the groups of the
    // current state, so that the record held there is preferred over the one stored in the shader.
    if (s && s->hooks.threadFree && ((RtInt32(*)(void))s->hooks.threadFree)()) {
        RtLight *found = nullptr;
        shLightForEachGroup(s->lights, [&](RtLightGroup *g) {
            RtLight *const chains[5] = {g->oneSample, g->sampleList, g->ambient, g->model1Type16, g->argumentLights};
            for (RtLight *chain : chains)
                shLightForEachInChain(chain, [&](RtLight *l) {
                    // The walk is not stopped by a match, so the test on found keeps the first
                    // one.
                    if (!found && l->shader == lightShader) found = l;
                });
        });
        if (found) return found;
    }
    // Used outside that case and also when no group holds the shader. The result may be null,
    // which the callers below report as NULL_LIGHT.
    return static_cast<RtLight *>(RiShaderGetData(lightShader));
}

RtStatus RiLightGetPrimitive(RtShader *lightShader, RtPrim **primitive) {
    RtPrim *dummy = nullptr;
    if (!primitive) primitive = &dummy;
    *primitive = nullptr;
    RtLight *light = RiLightAliasGetLight(lightShader);
    if (!light) return NULL_LIGHT;
    auto get = (RtLightGetPrimitiveMethod)light->methods[RI_LIGHT_METHOD_GET_PRIMITIVE];
    // A light without this method is no error: the status is 0 and the primitive stays null, so
    // callers must test the pointer as well.
    return get ? get(light, primitive) : 0;
}

RtStatus RiLightEvaluatePower(RtShader *lightShader, RtDouble rgb[3], RtInt32 *count) {
    // Outputs are zeroed before the lookup, so they are defined even when no light is found.
    if (rgb) rgb[0] = rgb[1] = rgb[2] = 0;
    if (count) *count = 0;
    RtLight *light = RiLightAliasGetLight(lightShader);
    if (!light) return NULL_LIGHT;
    RtDouble power[3] = {0, 0, 0};
    RtInt32 n = 0;
    RtStatus st = 0;
    // The method writes to local variables, which lets the caller leave out either output without
    // the method having to know.
    if (auto method = (RtLightPowerMethod)light->methods[RI_LIGHT_METHOD_POWER]) st = method(light, power, &n);
    // Group scaling works per channel and leaves the count alone: a power of (2, 2, 2) with
    // multipliers (1, 0.5, 0) becomes (2, 1, 0).
    if (light->group && light->group->scale)
        for (int i = 0; i < 3; ++i) power[i] *= light->group->multiplier[i];
    if (rgb) std::memcpy(rgb, power, sizeof power);
    if (count) *count = n;
    return st;
}

} // extern "C"

// ---- The part in the module's life -----------------------------------------------------------

namespace {

RtStatus makePools(ShLights &l) {
    l.contexts = RiFreeListCreate(SH_FREELIST_LIGHTS_A, sizeof(RtLightContext));
    l.samples = RiFreeListCreate(SH_FREELIST_LIGHTS_B, sizeof(RtLightSample));
    l.sampleReferences = RiGenericReferenceGeneratorCreate();
    // On a partial failure the pools that could be made stay in place. freePools tests each one,
    // so it can clean up after such a start.
    return l.contexts && l.samples && l.sampleReferences ? 0 : SH_NO_MEMORY;
}

RtStatus freePools(ShLights &l) {
    RtStatus st = 0;
    if (l.contexts) st |= RiFreeListDestroy(l.contexts);
    if (l.samples) st |= RiFreeListDestroy(l.samples);
    if (l.sampleReferences) st |= RiGenericReferenceGeneratorDestroy(l.sampleReferences);
    // Cleared pointers make a repeated call do nothing, and they are what the context and sample
    // functions test before they use a pool.
    l.contexts = l.samples = l.sampleReferences = nullptr;
    return st;
}

} // namespace

RtStatus shLightsStart(RtShadingState *s) {
    ShLights &l = s->lights;
    std::memset((void *)&l, 0, sizeof l);
    RtStatus st = makePools(l);
    st |= shLightGroupsStart(s);
    // Set even when a step has failed, because shLightsTerminate returns at once without it and
    // would leave behind the pools that were made.
    l.started = 1;
    return st;
}

RtStatus shLightsUpdate(RtShadingState *s) {
    ShLights &l = s->lights;
    if (!l.started) return 0;
    // Looked up again at each update, so a ray tracing core that is registered or removed later is
    // noticed. Lights follow at their next initialisation.
    l.rayTraceCore = RiCallBackGet(CB_RAY_TRACE_CORE);
    // The default light exists once a library defines the "eye" light.
    if (l.defaultLight || !RiShaderPrototypeExists(RI_SHADER_CLASS_LIGHT, "eye")) return 0;
    RtShader *eye = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "eye");
    if (!eye) return SH_NO_MEMORY;
    RtGenericReference *list = RiShaderReferenceCreate(eye);
    if (!list) {
        RiShaderDestroy(eye);
        return SH_NO_MEMORY;
    }
    // Stored only after both creations have succeeded. After a failure the field is still null,
    // and the next update tries again.
    l.defaultLight = eye;
    l.defaultList = list;
    return RiLightListSet(list);
}

RtStatus shLightsTerminate(RtShadingState *s) {
    ShLights &l = s->lights;
    if (!l.started) return 0;
    RtStatus st = shLightGroupsTerminate(s);
    // If the default list is still the current one, the pointer is cleared before the list is
    // destroyed, so that it does not refer to freed references.
    if (l.current == l.defaultList) l.current = nullptr;
    if (l.defaultList) st |= RiShaderReferenceDestroy(l.defaultList, 1);
    l.defaultList = nullptr;
    l.defaultLight = nullptr;
    // The pools go after the groups and the default list, so nothing released above can find its
    // pool already gone.
    st |= freePools(l);
    l.started = 0;
    return st;
}

RtStatus shLightsCopy(RtShadingState *copy, const RtShadingState *original) {
    ShLights &l = copy->lights;
    // These pointers are cleared before anything can return, so that the copy neither uses nor
    // frees records that belong to the original.
    l.contexts = l.samples = l.sampleReferences = nullptr;
    l.groupRecords = nullptr;
    l.defaultGroup = nullptr;
    l.groups = l.active = nullptr;
    l.ownsGroups = 0;
    if (!original->lights.started) return 0;
    // The copy gets its own pools, so contexts and samples allocated through it do not come from
    // the lists of the original.
    RtStatus st = makePools(l);
    st |= shLightGroupsCopy(copy, original);
    return st;
}

RtStatus shLightsFree(RtShadingState *copy) {
    ShLights &l = copy->lights;
    if (!l.started) return 0;
    // Groups are freed before the pools, as in shLightsTerminate. The default light and its list
    // are not touched, since this function releases only what shLightsCopy made.
    RtStatus st = shLightGroupsFree(copy);
    st |= freePools(l);
    return st;
}

// This part handles no controls of its own. The switches it depends on are read from the controls
// in the shared state.
RtStatus shLightsControlSet(RtShadingState *, RtControlId, const RtData *) { return SH_NOT_MINE; }
RtStatus shLightsControlGet(RtShadingState *, RtControlId, RtData *) { return SH_NOT_MINE; }

// ---- Function table and names -------------------------------------------------------------------

#define F(f) ((RtFunc)(f))
// The casts erase the signatures, so the compiler cannot notice when a function's parameters no
// longer match what callers of its number expect. The entry with a null function ends the table
// and must stay last.
const ShFunction shLightsFunctions[] = {
    {0x50566u, F(RiShadingInitialisePoint)},
    {0x50568u, F(RiShadingInitLightsShadingPoint)},
    {0x50569u, F(RiShadingTerminateLights)},
    {0x5056Au, F(RiShadingInitialiseLights)},
    {0x5058Eu, F(RiLightGetIntensity)},
    {0x5058Fu, F(RiLightGetPrimitive)},
    {0x50590u, F(RiLightEvaluatePower)},
    {0x50596u, F(RiLightListGet)},
    {0x50597u, F(RiLightListSet)},
    {0x505F0u, F(RiLightSetMethod)},
    {0x505F6u, F(RiLightPointEvaluateColour)},
    {0x5060Eu, F(forwardPassD)},
    {0x5060Fu, F(forwardPassC)},
    {0x50610u, F(forwardPassB)},
    {0x50611u, F(forwardPassA)},
    {0x50612u, F(RiLightIrradianceAtPoint)},
    {0x50613u, F(RiLightGroupReferenceCopy)},
    {0x50614u, F(RiLightGroupReferenceRemove)},
    {0x50615u, F(RiLightGroupReferenceAppend)},
    {0x50616u, F(RiLightGroupReferenceDestroy)},
    {0x50618u, F(RiLightGroupReferenceCreate)},
    {0x50619u, F(RiLightGroupListGet)},
    {0x5061Au, F(RiLightGroupListSet)},
    {0x5061Bu, F(RiShadingInitialiseLightsFromLightGroup)},
    {0x5061Cu, F(RiLightGroupGetArg)},
    {0x5061Du, F(RiLightGroupSetArg)},
    {0x5061Eu, F(RiLightGroupGetId)},
    {0x5061Fu, F(RiLightGroupSetId)},
    {0x50620u, F(RiLightGroupGetLights)},
    {0x50621u, F(RiLightGroupAddLights)},
    {0x50622u, F(RiLightGroupDestroy)},
    {0x50623u, F(RiLightGroupCopy)},
    {0x50624u, F(RiLightGroupCreate)},
    {0x50654u, F(RiLightDistantEvaluateColour)},
    {0x5066Au, F(RiLightSampleListCreate)},
    {0x5066Bu, F(RiLightSampleVisibleListCreate)},
    {0x5066Cu, F(RiLightSampleVisibleRemove)},
    {0x5066Du, F(RiLightSampleVisibleAppend)},
    {0x5066Eu, F(RiLightSampleReferenceRemove)},
    {0x5066Fu, F(RiLightSampleReferenceAppend)},
    {0x50670u, F(RiLightSampleReferenceDestroy)},
    {0x50671u, F(RiLightSampleReferenceCreate)},
    {0x50672u, F(RiLightSampleCopy)},
    {0x50673u, F(RiLightSampleDestroy)},
    {0x50674u, F(RiLightSampleCreate)},
    {0x50675u, F(RiLightContextDestroy)},
    {0x50676u, F(RiLightContextFill)},
    {0x50677u, F(RiLightContextCreate)},
    {0x50678u, F(RiLightSetFallOffData)},
    {0x50679u, F(RiLightGetFallOffData)},
    {0x5067Au, F(RiLightGetMethod)},
    {0x5067Bu, F(RiLightAliasGetLight)},
    {0x5067Cu, F(RiLightAliasDestroy)},
    {0x5067Du, F(RiLightAliasCreate)},
    {0x5067Eu, F(RiLightGenericLightInitialise)},
    {0x5067Fu, F(RiLightGenericLightDestroy)},
    {0x50680u, F(RiLightGenericLightCreate)},
    {0x50681u, F(RiShadingGetVisibleSamples)},
    {0x50682u, F(RiLightIlluminatePoint)},
    {0x50684u, F(RiLightShadingTerminate)},
    {0x50685u, F(RiLightShadingInitialise)},
    {0x50686u, F(RiLightShadingThreadEnd)},
    {0x50687u, F(RiLightShadingThreadBegin)},
    {0x50688u, F(RiLightShadingEnd)},
    {0x50689u, F(RiLightShadingBegin)},
    {0, nullptr},
};
#undef F

// Binds functions by name rather than by number. The forwarding hooks of the render passes are not
// listed here and are reached only through the numbered table. The pair of nulls marks the end.
const vmstub::Binding shLightsNames[] = {
    // Generic lights, contexts and samples.
    VMSTUB_BIND(RiLightAliasCreate),
    VMSTUB_BIND(RiLightAliasDestroy),
    VMSTUB_BIND(RiLightAliasGetLight),
    VMSTUB_BIND(RiLightContextCreate),
    VMSTUB_BIND(RiLightContextDestroy),
    VMSTUB_BIND(RiLightContextFill),
    VMSTUB_BIND(RiLightEvaluatePower),
    VMSTUB_BIND(RiLightGenericLightCreate),
    VMSTUB_BIND(RiLightGenericLightDestroy),
    VMSTUB_BIND(RiLightGenericLightInitialise),
    VMSTUB_BIND(RiLightGetFallOffData),
    VMSTUB_BIND(RiLightGetMethod),
    VMSTUB_BIND(RiLightGetPrimitive),
    VMSTUB_BIND(RiLightSampleCopy),
    VMSTUB_BIND(RiLightSampleCreate),
    VMSTUB_BIND(RiLightSampleDestroy),
    VMSTUB_BIND(RiLightSampleListCreate),
    VMSTUB_BIND(RiLightSampleReferenceAppend),
    VMSTUB_BIND(RiLightSampleReferenceCreate),
    VMSTUB_BIND(RiLightSampleReferenceDestroy),
    VMSTUB_BIND(RiLightSampleReferenceRemove),
    VMSTUB_BIND(RiLightSampleVisibleAppend),
    VMSTUB_BIND(RiLightSampleVisibleListCreate),
    VMSTUB_BIND(RiLightSampleVisibleRemove),
    VMSTUB_BIND(RiLightSetFallOffData),
    VMSTUB_BIND(RiLightSetMethod),
    // Light lists and the lighting of a point.
    VMSTUB_BIND(RiLightDistantEvaluateColour),
    VMSTUB_BIND(RiLightGetIntensity),
    VMSTUB_BIND(RiLightIlluminatePoint),
    VMSTUB_BIND(RiLightIrradianceAtPoint),
    VMSTUB_BIND(RiLightListGet),
    VMSTUB_BIND(RiLightListSet),
    VMSTUB_BIND(RiLightPointEvaluateColour),
    VMSTUB_BIND(RiLightShadingBegin),
    VMSTUB_BIND(RiLightShadingEnd),
    VMSTUB_BIND(RiLightShadingInitialise),
    VMSTUB_BIND(RiLightShadingTerminate),
    VMSTUB_BIND(RiLightShadingThreadBegin),
    VMSTUB_BIND(RiLightShadingThreadEnd),
    VMSTUB_BIND(RiShadingGetVisibleSamples),
    VMSTUB_BIND(RiShadingInitLightsShadingPoint),
    VMSTUB_BIND(RiShadingInitialiseLights),
    VMSTUB_BIND(RiShadingInitialiseLightsFromLightGroup),
    VMSTUB_BIND(RiShadingInitialisePoint),
    VMSTUB_BIND(RiShadingTerminateLights),
    // Light groups.
    VMSTUB_BIND(RiLightGroupAddLights),
    VMSTUB_BIND(RiLightGroupCopy),
    VMSTUB_BIND(RiLightGroupCreate),
    VMSTUB_BIND(RiLightGroupDestroy),
    VMSTUB_BIND(RiLightGroupGetArg),
    VMSTUB_BIND(RiLightGroupGetId),
    VMSTUB_BIND(RiLightGroupGetLights),
    VMSTUB_BIND(RiLightGroupListGet),
    VMSTUB_BIND(RiLightGroupListSet),
    VMSTUB_BIND(RiLightGroupReferenceAppend),
    VMSTUB_BIND(RiLightGroupReferenceCopy),
    VMSTUB_BIND(RiLightGroupReferenceCreate),
    VMSTUB_BIND(RiLightGroupReferenceDestroy),
    VMSTUB_BIND(RiLightGroupReferenceListCreate),
    VMSTUB_BIND(RiLightGroupReferenceRemove),
    VMSTUB_BIND(RiLightGroupSetArg),
    VMSTUB_BIND(RiLightGroupSetId),
    {nullptr, nullptr},
};
