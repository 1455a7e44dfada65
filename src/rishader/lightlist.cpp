// lightlist.cpp - the current light list and the default "eye" light list,
// light shading around an image and a thread (prerender, initialisation of
// every light, the ambient sum, postrender), the lighting of the current
// point by the active light groups, the illumination of a point by one
// light, and the radiometric colour of point-like and distant lights.
#include <cstring>

#include "quarn/rilight.h"
#include "quarn/riview.h"
#include "rishader/lightcurrent.h"
#include "rishader/shadint.h"
#include "quarn/riphoto.h"

namespace {

// Holds the current light list and takes its lights through a render. RiLightListSet checks the
// list and has the groups sorted again, which fills the chains that the later steps walk.
// RiLightShadingBegin resets the light shaders for an image, RiLightShadingThreadBegin prerenders
// the lights and sums the ambient light, and RiLightShadingThreadEnd postrenders. In between, each
// point goes through RiShadingInitialisePoint, RiShadingInitialiseLights and
// RiShadingTerminateLights, with the samples kept in the groups. Single lights can be asked about
// a point directly, past the active list.
enum {
    DIAG_NOT_A_LIGHT = 990,
};

constexpr RtStatus NO_SAMPLES = 0x20000102u;
constexpr RtControlId CB_VIEW_PARAM_GET = 0x90401u;
constexpr RtBitfield ALL_LISTS = 0x7FFu;
constexpr RtNat32 EVENT_LIGHTS_BEGIN = 7;
constexpr RtNat32 EVENT_LIGHTS_END = 8;
constexpr RtDouble LUX_PER_FOOTCANDLE = 10.76391042;

RtData pointerArg(void *p) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = p;
    return d;
}

// A view parameter's three doubles, or null.
const RtDouble *viewVector(RtNat32 number) {
    using ParamGet = RtStatus (*)(RtNat32, RtData *);
    auto get = (ParamGet)RiCallBackGet(CB_VIEW_PARAM_GET);
    RtData d{};
    // No callback and a refused parameter both give null, and the caller then leaves the matching
    // global as it was.
    if (!get || get(number, &d) != 0) return nullptr;
    return static_cast<const RtDouble *>(d.u.ptr);
}

// Bits 0 to 2 of the begin operations for a group's lists.
RtBitfield listFlags(const RtLightGroup *g) {
    // A group with ambient and sample-list lights gives 1 + 4 = 5. Argument lights set no bit, as
    // they are reached through the lights that use them.
    RtBitfield f = 0;
    if (g->ambient || g->model1Type16) f |= 1;
    if (g->oneSample) f |= 2;
    if (g->sampleList) f |= 4;
    return f;
}

RtStatus prerender(RtLight *light, RtShadingGlobals *g) {
    // The globals are stored before the shader is called, so they are in place when prerender
    // receives the light; a light without a shader gets them too.
    light->globals = g;
    return light->shader ? RiShaderAliasPrerender(light->shader, light) : 0;
}

RtStatus postrender(RtLight *light) { return light->shader ? RiShaderAliasPostrender(light->shader, light) : 0; }

// Postrender of every light of every group (default group last).
RtStatus postrenderAll(RtShadingState *s) {
    // Statuses are ORed, so one failing light does not keep the others from their postrender.
    RtStatus st = 0;
    shLightForEachGroup(s->lights, [&](RtLightGroup *g) {
        RtLight *const chains[5] = {g->ambient, g->model1Type16, g->oneSample, g->sampleList, g->argumentLights};
        for (RtLight *chain : chains) shLightForEachInChain(chain, [&](RtLight *l) { st |= postrender(l); });
    });
    return st;
}

void multiply(RtDouble rgb[3], const RtDouble by[3]) {
    for (int i = 0; i < 3; ++i) rgb[i] *= by[i];
}

// Out = the radiometric colour of value in colour: units 0 multiply, the
// photometric units go through the photometric library.
RtStatus evaluateColour(const RtDouble colour[3], RtDouble intensity, RtDouble temperature, bool photometric,
                        RtDouble value, RtDouble rgb[3]) {
    // White stands in for a null colour. If the library gives a handle, the handle's colour
    // replaces it, otherwise the plain colour is used.
    RtDouble c[3] = {1, 1, 1};
    if (colour) std::memcpy(c, colour, sizeof c);
    RtPhotoColourHandle *handle = RiPhotoColourHandle(temperature, c);
    if (handle) std::memcpy(c, handle->colour, sizeof c);
    RtStatus st = 0;
    if (!photometric) {
        // This branch uses intensity, the other one value, which the callers have already scaled
        // for their unit. Intensity 2 with a resulting colour of (1, 0.5, 0) gives (2, 1, 0).
        for (int i = 0; i < 3; ++i) rgb[i] = intensity * c[i];
    } else {
        st = RiPhotoConvertToRadio(value, c, rgb);
    }
    if (handle) RiPhotoFreeColourHandle(handle);
    return st;
}

} // namespace

extern "C" {

// ---- The light list -------------------------------------------------------------------------

RtStatus RiLightListSet(RtGenericReference *lights) {
    RtShadingState *s = shState();
    if (!s || !s->lights.started) return RI_NOT_STARTED;
    ShLights &l = s->lights;
    // Count and list are saved because the new list is installed before it is checked; a bad entry
    // puts both back.
    const RtNat32 savedCount = l.count;
    RtGenericReference *const savedCurrent = l.current;
    l.current = lights;
    RtNat32 count = 0;
    RtStatus st = 0;
    if (lights) {
        RtGenericReference *n = lights;
        do {
            n = n->next;
            auto *shader = static_cast<RtShader *>(n->datum);
            if (!shader || RiShaderGetClass(shader) != RI_SHADER_CLASS_LIGHT) {
                const RtData arg = pointerArg(shader);
                shDiagnostic(SH_REFUSED, DIAG_NOT_A_LIGHT, 1, &arg);
                st = SH_REFUSED;
                break;
            }
            // A light shader without light data passes the check but is not counted. The light's
            // shader pointer is set here, and the reset, prerender and postrender steps work
            // through it.
            if (auto *light = static_cast<RtLight *>(RiShaderGetData(shader))) {
                light->shader = shader;
                ++count;
            }
        } while (n != lights);
    }
    l.count = count;
    if (st) {
        l.count = savedCount;
        l.current = savedCurrent;
    }
    // The groups are sorted again after a failure too, then for the restored list.
    // RiLightGroupListSet reads the current list from the state, so that list has to be final by
    // now.
    return st | RiLightGroupListSet(RiLightGroupListGet());
}

} // extern "C"

RtGenericReference *riLightListCurrent(void) {
    RtShadingState *s = shState();
    return s ? s->lights.current : nullptr;
}

// Clearing the evaluated bits is what allows the next point to be lit: with them set,
// RiShadingInitialiseLightsFromLightGroup finds nothing to do and the old samples stay. Without a
// group list the default group is cleared directly, so this does not depend on the active list.
// The samples are let go by pointer and not freed here.
RtStatus shLightsForget(RtShadingState *s) {
    if (!s || !s->lights.started) return 0;
    if (s->lights.groups) {
        if (RtGenericReference *active = s->lights.active) {
            RtGenericReference *n = active;
            do {
                n = n->next;
                if (n->datum) shLightGroupForget(static_cast<RtLightGroup *>(n->datum));
            } while (n != active);
        }
    } else if (s->lights.defaultGroup) {
        shLightGroupForget(s->lights.defaultGroup);
    }
    return 0;
}

extern "C" {

RtGenericReference *RiLightListGet(void) {
    RtShadingState *s = shState();
    if (!s || s->lights.current == s->lights.defaultList) return nullptr;
    return s->lights.current;
}

// ---- Light shading around an image and a thread --------------------------------------------------

RtStatus RiLightShadingBegin(void *, RtBitfield *flags) {
    RtShadingState *s = shState();
    // Cleared before the start check, so a caller that gets a refusal still reads 0.
    if (flags) *flags = 0;
    if (!s || !s->lights.started) return RI_NOT_STARTED;
    RtStatus st = 0;
    RtShadingGlobals *g = s->globals;
    // The view is evaluated before its parameters are read below, so that they reflect its present
    // settings.
    if (RtView view = RiViewGet()) st |= RiViewEvaluate(view);
    if (g) {
        const RtDouble *eye = viewVector(4), *target = viewVector(17), *direction = viewVector(19);
        if (eye) std::memcpy(g->E, eye, sizeof g->E);
        // The vector is not normalised: eye (0, 0, 5) and target (0, 0, 1) give I = (0, 0, -4).
        // The unit direction comes from the view as a parameter of its own.
        if (target && eye)
            for (int i = 0; i < 3; ++i) g->I[i] = target[i] - eye[i];
        if (direction) std::memcpy(g->unitI, direction, sizeof g->unitI);
        g->sample_type = 5;
    }
    shShadowJitterReset(s);
    RtBitfield f = 0;
    shLightForEachGroup(s->lights, [&](RtLightGroup *group) {
        RtLight *const chains[5] = {group->argumentLights, group->ambient, group->model1Type16, group->oneSample,
                                    group->sampleList};
        for (RtLight *chain : chains)
            shLightForEachInChain(chain, [&](RtLight *light) {
                if (light->shader) st |= RiShaderReset(light->shader);
            });
        f |= listFlags(group);
    });
    if (s->hooks.imageBegin) st |= ((RtStatus(*)(void))s->hooks.imageBegin)();
    if (flags) *flags = f;
    return st;
}

RtStatus RiLightShadingThreadBegin(RtBitfield *flags) {
    RtShadingState *s = shState();
    if (flags) *flags = 0;
    if (!s || !s->lights.started) return RI_NOT_STARTED;
    RtShadingGlobals *g = s->globals;
    RtStatus st = 0;
    RtBitfield f = 0;
    // 1. Argument lights.
    shLightForEachGroup(s->lights, [&](RtLightGroup *group) {
        // Argument lights come first, because the lights of the other chains take their shaders as
        // arguments and may need them prepared.
        shLightForEachInChain(group->argumentLights, [&](RtLight *light) { st |= prerender(light, g); });
    });
    // 2. Ambient lights: the sum is cleared once and every group that is on
    // adds its ambient lights.
    RtDouble ambient[3] = {0, 0, 0};
    shLightForEachGroup(s->lights, [&](RtLightGroup *group) {
        // The bit tells that ambient lights exist, even when their group is off and adds nothing
        // to the sum.
        if (group->ambient) f |= 1;
        shLightForEachInChain(group->ambient, [&](RtLight *light) {
            light->globals = g;
            if (!light->group || !light->group->on) return;
            st |= prerender(light, g);
            RtDouble c[3];
            // The scaling works on a local copy, so the light's own colour is unchanged. A white
            // light in a group of intensity 0.5 and colour (1, 0, 0) adds (0.5, 0, 0).
            std::memcpy(c, light->colour, sizeof c);
            if (light->group->scale) multiply(c, light->group->multiplier);
            for (int i = 0; i < 3; ++i) ambient[i] += c[i];
        });
    });
    // The sum replaces the old value, so beginning a thread again does not add the ambient light
    // twice.
    if (g) std::memcpy(g->ambient, ambient, sizeof ambient);
    // 3. The lights that light points are prepared for the render.
    const bool rays = shLightRayTracingAvailable(s);
    // Initialises the light before its prerender. Bit 0x10000 is raised when rays can be traced
    // and a shadow-casting light has hard shadows or the transparent shadow flag active; one such
    // light is enough.
    auto prepare = [&](RtLight *light) {
        RiLightGenericLightInitialise(light);
        prerender(light, g);
        if (rays && light->castsShadows &&
            (light->shadowKind == RI_SHADOW_HARD || (light->activeShadowFlags & RI_SHADOW_FLAG_TRANSPARENT)))
            f |= 0x10000;
    };
    // Each chain kind gets a pass over all groups before the next kind starts, so the order goes
    // by kind first and by group second.
    shLightForEachGroup(s->lights, [&](RtLightGroup *group) {
        if (group->model1Type16) f |= 1;
        shLightForEachInChain(group->model1Type16, prepare);
    });
    shLightForEachGroup(s->lights, [&](RtLightGroup *group) {
        if (group->oneSample) f |= 2;
        shLightForEachInChain(group->oneSample, prepare);
    });
    shLightForEachGroup(s->lights, [&](RtLightGroup *group) {
        if (group->sampleList) f |= 4;
        shLightForEachInChain(group->sampleList, prepare);
    });
    if (flags) *flags = f;
    return st;
}

RtStatus RiLightShadingInitialise(void *argument, RtBitfield *flags) {
    RtBitfield a = 0, b = 0;
    RtStatus st = RiLightShadingBegin(argument, &a);
    // The thread step is left out when the image step failed; the flags then hold what the image
    // step found.
    if (!RI_STATUS_FAILED(st)) st |= RiLightShadingThreadBegin(&b);
    if (flags) *flags = a | b;
    return st;
}

RtStatus RiLightShadingThreadEnd(void) {
    RtShadingState *s = shState();
    if (!s || !s->lights.started) return RI_NOT_STARTED;
    return postrenderAll(s);
}

// Counterpart of RiLightShadingInitialise: the postrender is the part that has to be undone, and
// RiLightShadingEnd has no work of its own.
RtStatus RiLightShadingTerminate(void) { return RiLightShadingThreadEnd(); }

RtStatus RiLightShadingEnd(void) { return 0; }

// ---- The lighting of the current point ------------------------------------------------------------

RtStatus RiShadingInitialisePoint(const RtDouble point[3], const RtDouble normal[3]) {
    RtShadingState *s = shState();
    if (!s || !s->globals) return RI_NOT_STARTED;
    RtShadingGlobals *g = s->globals;
    // Pw and N are reached through pointers that may be null, while Ng is stored in the globals
    // itself. A null argument leaves the former value. Samples of the previous point are not
    // dropped here; RiShadingTerminateLights does that.
    if (point && g->Pw) std::memcpy(g->Pw, point, sizeof(RtDouble) * 3);
    if (normal) {
        if (g->N) std::memcpy(g->N, normal, sizeof(RtDouble) * 3);
        std::memcpy(g->Ng, normal, sizeof g->Ng);
    }
    g->shadowRequest = 1;
    return 0;
}

RtStatus RiShadingInitialiseLightsFromLightGroup(RtLightGroup *group, RtBitfield mask) {
    RtShadingState *s = shState();
    if (!s || !s->globals) return RI_NOT_STARTED;
    if (!group) return SH_REFUSED;
    // Lists already evaluated for this point are taken out of the request. After a call with mask
    // 2, a call with 0x7FF leaves 0x7FD, so the one-sample lights are not run again; a repeated
    // full call leaves 0 and returns without firing the events.
    const RtBitfield todo = mask & ALL_LISTS & ~group->evaluated;
    if (!todo) return 0;
    RtShadingGlobals *g = s->globals;
    // Shadows need both the request made for this point and the shadow control.
    const RtInt32 shadows = g->shadowRequest && s->controls.shadows ? 1 : 0;
    RtStatus st = RiEventHandlersFire(s, EVENT_LIGHTS_BEGIN, nullptr);
    auto evaluate = [&](RtLight *light) {
        // Cleared before each light, so the anti-aliasing context does not carry over the light of
        // an earlier call.
        if (s->tone.aa) s->tone.aa->light = nullptr;
        auto illuminate = (RtLightIlluminateMethod)light->methods[RI_LIGHT_METHOD_ILLUMINATE_POINT];
        if (!illuminate) return;
        RtLightSample *list = nullptr;
        st |= illuminate(light, shadows, g->prim, g->poly, g->Pw, g->N, 0.0, 1.0, 0.1, &list);
        // The samples of one light are joined to those gathered before, so the group ends up with
        // one list for the point.
        group->visibleSamples = RiLightSampleVisibleAppend(group->visibleSamples, list);
    };
    // Only bits 2 and 4 lead to work. Ambient light was summed at thread begin, and the other bits
    // are merely recorded as done below.
    if (todo & 2) shLightForEachInChain(group->oneSample, evaluate);
    if (todo & 4) shLightForEachInChain(group->sampleList, evaluate);
    group->evaluated |= todo;
    st |= RiEventHandlersFire(s, EVENT_LIGHTS_END, nullptr);
    return st;
}

// Goes through the active list, so groups that are off cost nothing. Calling it again for the same
// point is cheap, because each group remembers what it has evaluated.
RtStatus RiShadingInitialiseLights(void) {
    RtShadingState *s = shState();
    if (!s || !s->lights.started) return RI_NOT_STARTED;
    RtStatus st = 0;
    if (RtGenericReference *active = s->lights.active) {
        RtGenericReference *n = active;
        do {
            n = n->next;
            if (n->datum) st |= RiShadingInitialiseLightsFromLightGroup(static_cast<RtLightGroup *>(n->datum), ALL_LISTS);
        } while (n != active);
    }
    return st;
}

RtStatus RiShadingTerminateLights(void) { return shLightsForget(shState()); }

RtStatus RiShadingGetVisibleSamples(RtLightSample **list) {
    if (list) *list = nullptr;
    return NO_SAMPLES;
}

// ---- One light at a point ---------------------------------------------------------------------------

RtStatus RiLightIlluminatePoint(RtShader *lightShader, RtInt32 shadows, RtPrim *primitive, void *polygon,
                                const RtDouble point[3], const RtDouble normal[3], RtDouble p0, RtDouble p1,
                                RtDouble p2, RtLightSample **samples) {
    // The local pointer stands in when the caller wants no samples, so the code below can write
    // and read through samples without testing it.
    RtLightSample *dummy = nullptr;
    if (!samples) samples = &dummy;
    *samples = nullptr;
    RtLight *light = RiLightAliasGetLight(lightShader);
    if (!light) return SH_REFUSED;
    RtLightGroup *group = light->group;
    // A light in a group that is off is no error: the status is 0 and the sample list is empty.
    if (group && !group->on) return 0;
    auto illuminate = (RtLightIlluminateMethod)light->methods[RI_LIGHT_METHOD_ILLUMINATE_POINT];
    if (!illuminate) return SH_REFUSED;
    // Without a primitive there is no surface footprint: the current
    // anti-aliasing context is disabled for the call.
    RtAAContext *aa = primitive ? nullptr : RiAAContextGet();
    // The former setting is kept and restored after the call. There must be no return between the
    // two, or the context would stay disabled for the code that follows.
    const RtInt32 saved = aa ? RiAAContextSetEnabled(aa, 0) : 0;
    RtStatus st = illuminate(light, shadows, primitive, polygon, point, normal, p0, p1, p2, samples);
    // The samples are scaled in place. With multiplier (2, 1, 0) a sample of (0.5, 0.5, 0.5)
    // becomes (1, 0.5, 0). The loop accepts a circular list as well as one ending in null.
    if (group && group->scale && *samples) {
        RtLightSample *n = *samples;
        do {
            multiply(n->colour, group->multiplier);
            n = n->next;
        } while (n && n != *samples);
    }
    if (aa) RiAAContextSetEnabled(aa, saved);
    return st;
}

RtStatus RiShadingInitLightsShadingPoint(RtShader *lightShader, const RtDouble point[3], const RtDouble normal[3],
                                         void *) {
    if (!lightShader) return SH_REFUSED;
    RtShadingState *s = shState();
    if (!s || !s->globals) return RI_NOT_STARTED;
    RtShadingGlobals *g = s->globals;
    // Without a normal the point is not on a surface, so the raster position and the primitive are
    // cleared in the globals and stay so after the call. The null primitive also makes
    // RiLightIlluminatePoint disable anti-aliasing. With a normal, the globals are used as the
    // last point left them.
    if (!normal) {
        g->xs = g->ys = -1.0;
        g->prim = nullptr;
        g->poly = nullptr;
        g->shadowRequest = 1;
    }
    RtLightSample *list = nullptr;
    return RiLightIlluminatePoint(lightShader, g->shadowRequest, g->prim, g->poly, point, normal, 0.0, 1.0, 0.1,
                                  &list);
}

RtStatus RiLightGetIntensity(RtShader *lightShader, RtInt32 *lit, RtDouble *visibility, RtDouble colour[3]) {
    // The results are zeroed first, so a shader without a light, or a light without a current
    // sample, reads as dark with status 0.
    if (lit) *lit = 0;
    if (visibility) *visibility = 0;
    if (colour) colour[0] = colour[1] = colour[2] = 0;
    RtLight *light = RiLightAliasGetLight(lightShader);
    const RtLightSample *sample = light ? light->context.sample : nullptr;
    if (!sample) return 0;
    // Partly shadowed still counts as lit: visibility 0.25 gives 1.
    if (lit) *lit = sample->visibility > 0 ? 1 : 0;
    if (visibility) *visibility = sample->visibility;
    if (colour) std::memcpy(colour, sample->colour, sizeof sample->colour);
    return 0;
}

RtStatus RiLightIrradianceAtPoint(RtShader *lightShader, RtInt32 shadows, RtPrim *primitive, void *polygon,
                                  const RtDouble point[3], const RtDouble normal[3], RtDouble p0, RtDouble p1,
                                  RtDouble p2, RtDouble rgb[3], RtInt32 *lit) {
    RtDouble sum[3] = {0, 0, 0};
    RtLightSample *list = nullptr;
    RtStatus st = RiLightIlluminatePoint(lightShader, shadows, primitive, polygon, point, normal, p0, p1, p2, &list);
    if (!RI_STATUS_FAILED(st) && list) {
        RtLightSample *n = list;
        do {
            // Each sample is weighted by its cosine. Colour (1, 1, 1) at cosine 0.5 and (2, 0, 0)
            // at 0.25 add up to (1, 0.5, 0.5). The group's scaling is already in the sample
            // colours. After a failed call the sum stays black and lit is 0.
            for (int i = 0; i < 3; ++i) sum[i] += n->colour[i] * n->cosine;
            n = n->next;
        } while (n && n != list);
    }
    if (rgb) std::memcpy(rgb, sum, sizeof sum);
    if (lit) *lit = sum[0] > 0 || sum[1] > 0 || sum[2] > 0 ? 1 : 0;
    return st;
}

// ---- Colour of point-like and distant lights ----------------------------------------------------------

RtStatus RiLightPointEvaluateColour(const RtDouble colour[3], RtDouble intensity, RtDouble temperature,
                                    RtDouble solidAngle, RtInt32 units, RtDouble rgb[3]) {
    if (!rgb) return SH_REFUSED;
    // Cleared ahead of the unit checks, so a refused call leaves black and not old values.
    rgb[0] = rgb[1] = rgb[2] = 0;
    RtDouble value = intensity;
    switch (units) {
    case 0:
    case 1: break;
    case 2: value *= 1000; break;
    case 3:
    case 4:
        // A value per solid angle needs an emission cone.
        if (!(solidAngle > 0)) return SH_REFUSED;
        // With intensity 2 and solid angle 4, unit 3 gives 0.5 and unit 4 gives 2000 / 4 = 500.
        // The test above also refuses a solid angle that is not a number, and it keeps the divisor
        // from being 0.
        value = (units == 4 ? value * 1000 : value) / solidAngle;
        break;
    default: return SH_REFUSED;
    }
    // For units 0 the scaled value is ignored and the intensity multiplies the colour directly.
    return evaluateColour(colour, intensity, temperature, units != 0, value, rgb);
}

RtStatus RiLightDistantEvaluateColour(const RtDouble colour[3], RtDouble intensity, RtDouble temperature,
                                      RtInt32 units, RtDouble rgb[3]) {
    if (!rgb) return SH_REFUSED;
    rgb[0] = rgb[1] = rgb[2] = 0;
    RtDouble value = intensity;
    // Distant lights accept 0, 5, 6 and 8; the codes 1 to 4 of point-like lights are refused here.
    switch (units) {
    case 0:
    case 5: break;
    case 6: value *= 1000; break;
    // A footcandle is one lumen per square foot and a square metre holds about 10.764 square feet,
    // so 10 footcandles become about 107.64 lux.
    case 8: value *= LUX_PER_FOOTCANDLE; break;
    default: return SH_REFUSED;
    }
    return evaluateColour(colour, intensity, temperature, units != 0, value, rgb);
}

} // extern "C"
