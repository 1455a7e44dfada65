// reflterms.cpp - reflectance terms: the built-in classes with their
// per-sample formulas, the four illumination methods that walk the light
// groups (with the plug-in light passes) and the choice among them at image
// start, the terms themselves, and the part's steps, controls, function
// table and name bindings.
#include <cmath>
#include <cstring>

#include "rishader/shadint.h"

namespace {

// Bits 0 to 10 of a mask or claim select light lists; CLAIM_STOP is bit 11, just above them. The
// plug-in methods strip it and pass a group the unclaimed rest: a claim of 0x803 becomes 0x003,
// and the group is run with 0x7FC.
constexpr RtBitfield ALL_LISTS = 0x7FFu;
constexpr RtBitfield CLAIM_STOP = 0x800u;
constexpr RtNat32 MAX_IMPULSES = 1000;
// The shadow mode in which a point that gets no unshadowed light counts as fully lit (white)
// instead of black.
constexpr RtNat32 WHITE_MODE_NO_LIGHT = 2;

// ---- Vectors ------------------------------------------------------------------------

RtDouble dot(const RtDouble a[3], const RtDouble b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

RtDouble length(const RtDouble a[3]) { return std::sqrt(dot(a, a)); }

// Normalises v; a zero vector becomes the fallback.
void normaliseOr(RtDouble v[3], const RtDouble fallback[3]) {
    // Only a length of exactly zero takes the fallback; a tiny vector is still divided. The
    // fallback is copied unscaled, so the result has unit length there only if the fallback has.
    const RtDouble l = length(v);
    if (l == 0) {
        std::memcpy(v, fallback, 3 * sizeof(RtDouble));
        return;
    }
    for (int i = 0; i < 3; ++i) v[i] /= l;
}

void zero(RtDouble c[3]) { c[0] = c[1] = c[2] = 0; }

// Accumulates into c without clearing it, so sums from several samples and groups can share one
// colour. The caller has to start from zero.
void addScaled(RtDouble c[3], RtDouble f, const RtDouble cl[3]) {
    for (int i = 0; i < 3; ++i) c[i] += f * cl[i];
}

// Calls f with every sample of a circular list.
template <class F> void eachSample(RtLightSample *list, F f) {
    // The list may be entered at any sample, and an empty one is a null pointer. A null next also
    // ends the walk, so an open chain works as well. The link is read after f returns, so f must
    // not free or unlink the sample.
    RtLightSample *p = list;
    if (!p) return;
    do {
        f(*p);
        p = p->next;
    } while (p && p != list);
}

// (H.N) to the power of the exponent when H.N >= 0, else 0.
RtDouble lobe(const RtDouble H[3], const RtDouble N[3], RtDouble exponent) {
    // The sign test keeps a negative base away from std::pow, which gives NaN for a fractional
    // exponent. At H.N = 0 the result is 0 for a positive exponent but 1 for exponent 0.
    const RtDouble hn = dot(H, N);
    return hn >= 0 ? std::pow(hn, exponent) : 0;
}

// The half vector of the solid terms; false when the sample adds nothing.
bool solidHalf(const RtShadingGlobals *g, const RtDouble N[3], const RtDouble L[3], RtDouble eta, RtDouble H[3]) {
    // unitI runs towards the surface, so V is its reverse and points back to the viewer. Outside
    // the solid, H is the usual sum of V and L, with N standing in when the two cancel.
    const RtDouble V[3] = {-g->unitI[0], -g->unitI[1], -g->unitI[2]};
    if (!g->inside_solid) {
        for (int i = 0; i < 3; ++i) H[i] = V[i] + L[i];
        normaliseOr(H, N);
        return true;
    }
    const RtDouble minusL[3] = {-L[0], -L[1], -L[2]};
    // Inside the solid, light must come nearly straight through. The limit is the smaller of eta
    // and 1/eta: for eta 1.5 it is about 0.667, so a sample whose -L.V is 0.5 is dropped. An eta
    // of zero or less is taken as it is, which avoids dividing by zero.
    const RtDouble limit = eta > 0 ? std::fmin(eta, 1 / eta) : eta;
    if (dot(minusL, V) < limit) return false;
    // The half vector for light passing through the surface weights the view side by eta. Swapping
    // the two directions or dropping the weight would move the highlight.
    for (int i = 0; i < 3; ++i) H[i] = minusL[i] - eta * V[i];
    normaliseOr(H, N);
    return true;
}

// ---- Method 0 of the built-in classes ---------------------------------------------------

// The specular sum over a list with normal N: the one-shot integer power
// when it is set, else the exponent.
void specularSum(const RtShadingGlobals *g, const RtDouble N[3], RtDouble exponent, RtInt32 power,
                 RtLightSample *samples, RtDouble colour[3]) {
    eachSample(samples, [&](RtLightSample &l) {
        // H stays unnormalised until the sign of H.N is known. That skips the root for samples
        // facing away and also covers a zero H, whose product is 0, so the division by its length
        // is not reached.
        const RtDouble H[3] = {l.direction[0] - g->unitI[0], l.direction[1] - g->unitI[1],
                               l.direction[2] - g->unitI[2]};
        const RtDouble a = dot(H, N);
        if (a <= 0) return;
        // With unit N this is the cosine between H and N. For unitI (0,0,-1), N (0,0,1) and a
        // light at (0.6,0,0.8), H is (0.6,0,1.8), p is 1.8/1.897 = 0.949, and exponent 10 gives a
        // weight of about 0.59.
        const RtDouble p = a / length(H);
        addScaled(colour, power != 0 ? std::pow(p, (RtDouble)power) : std::pow(p, exponent), l.colour);
    });
}

// Reads neither class data nor globals, which is why the diffuse and translucent terms can pass
// null data and share this function. The cosine is the one stored in the sample, so after a change
// of normal the samples have to be made again.
RtStatus evalDiffuse(RtReflectanceClass *, RtShadingGlobals *, RtLightSample *samples, RtDouble colour[3]) {
    if (!colour) return SH_REFUSED;
    eachSample(samples, [&](RtLightSample &l) { addScaled(colour, l.cosine, l.colour); });
    return 0;
}

RtStatus evalSpecular(RtReflectanceClass *cls, RtShadingGlobals *g, RtLightSample *samples, RtDouble colour[3]) {
    auto *d = static_cast<const RtReflectanceSpecularData *>(cls->data);
    // The data is put on the class by evaluateClass for the length of one term. A class run
    // through RiGenericReflectanceTerm uses its own data instead, and without any it is refused
    // here.
    if (!d || !g || !g->N || !colour) return SH_REFUSED;
    specularSum(g, g->N, d->exponent, g->specular_power, samples, colour);
    return 0;
}

RtStatus evalSpecularNormal(RtReflectanceClass *cls, RtShadingGlobals *g, RtLightSample *samples,
                            RtDouble colour[3]) {
    auto *d = static_cast<const RtReflectanceSpecularNormalData *>(cls->data);
    // This data record holds a pointer to the normal, not a copy, so the pointer needs its own
    // null test and the caller's array must outlive the evaluation.
    if (!d || !d->normal || !g || !colour) return SH_REFUSED;
    specularSum(g, d->normal, d->exponent, g->specular_power, samples, colour);
    return 0;
}

RtStatus evalPhong(RtReflectanceClass *cls, RtShadingGlobals *g, RtLightSample *samples, RtDouble colour[3]) {
    auto *d = static_cast<const RtReflectanceSpecularData *>(cls->data);
    if (!d || !g || !g->N || !colour) return SH_REFUSED;
    RtDouble R[3];
    // The mirror direction depends on the view and the normal alone, so it and its length are
    // computed once for the list.
    RiReflect(R, g->unitI, g->N);
    const RtDouble lr = length(R);
    const RtInt32 power = g->phong_power;
    eachSample(samples, [&](RtLightSample &l) {
        const RtDouble dd = dot(R, l.direction);
        // Samples at a right angle to R or behind it add nothing. The test also protects the
        // division: if R had zero length, dd would be 0 and the sample would be left out here.
        if (dd <= 0) return;
        const RtDouble p = dd / lr;
        addScaled(colour, power != 0 ? std::pow(p, (RtDouble)power) : std::pow(p, d->exponent), l.colour);
    });
    return 0;
}

RtStatus evalDiffuseNormal(RtReflectanceClass *cls, RtShadingGlobals *, RtLightSample *samples, RtDouble colour[3]) {
    auto *d = static_cast<const RtReflectanceNormalData *>(cls->data);
    if (!d || !colour) return SH_REFUSED;
    // The weight is taken from the normal in the data; the cosine stored in the sample is not
    // used. The normal is an array inside the record, so it needs no null test of its own.
    eachSample(samples, [&](RtLightSample &l) { addScaled(colour, dot(l.direction, d->normal), l.colour); });
    return 0;
}

// The micro-facet term adds m x F x Cl for every sample. The samples stay as
// the lights left them: the other terms of the point read them too.
RtStatus evalMicroFacet(RtReflectanceClass *cls, RtShadingGlobals *g, RtLightSample *samples, RtDouble colour[3]) {
    auto *d = static_cast<const RtReflectanceSchlickData *>(cls->data);
    if (!d || !g || !g->N || !colour) return SH_REFUSED;
    if (!samples) return 0;
    // The Fresnel factor depends on f1 to f4 and not on the light, so one value serves the whole
    // list. An empty list returns before this work.
    RtDouble F = 0;
    RiFresnelReflectCoeffCompute(&F, nullptr, nullptr, d->f1, d->f2, d->f3, d->f4);
    const RtDouble V[3] = {-g->unitI[0], -g->unitI[1], -g->unitI[2]};
    eachSample(samples, [&](RtLightSample &l) {
        const RtDouble minusL[3] = {-l.direction[0], -l.direction[1], -l.direction[2]};
        // RiMicroFacetSchlick forms its half vector as a - b, so the light direction goes in
        // negated: V - (-L) gives V + L.
        const RtDouble m = RiMicroFacetSchlick(g->N, V, minusL, d->roughness);
        addScaled(colour, m * F, l.colour);
    });
    return 0;
}

RtStatus evalConductor(RtReflectanceClass *cls, RtShadingGlobals *g, RtLightSample *samples, RtDouble colour[3]) {
    auto *d = static_cast<const RtReflectanceFresnelData *>(cls->data);
    if (!d || !d->index || !d->extinction || !g || !g->N || !colour) return SH_REFUSED;
    const RtDouble V[3] = {-g->unitI[0], -g->unitI[1], -g->unitI[2]};
    eachSample(samples, [&](RtLightSample &l) {
        RtDouble H[3] = {V[0] + l.direction[0], V[1] + l.direction[1], V[2] + l.direction[2]};
        // When the light stands exactly opposite the viewer the sum is zero, and the shading
        // normal is used as the half vector.
        normaliseOr(H, g->N);
        const RtDouble minusL[3] = {-l.direction[0], -l.direction[1], -l.direction[2]};
        // Unlike in the micro-facet term, the reflectance here depends on H and so is computed for
        // each sample. It has one value per colour channel, which is what tints the highlight,
        // while the lobe is a single factor for all three.
        RtDouble F[3] = {0, 0, 0};
        RiFresnelReflectCompute(F, nullptr, d->index, d->extinction, minusL, H);
        const RtDouble a = lobe(H, g->N, d->exponent);
        for (int i = 0; i < 3; ++i) colour[i] += a * F[i] * l.colour[i];
    });
    return 0;
}

RtStatus evalSolid(RtReflectanceClass *cls, RtShadingGlobals *g, RtLightSample *samples, RtDouble colour[3]) {
    auto *d = static_cast<const RtReflectanceSolidData *>(cls->data);
    if (!d || !g || !g->N || !colour) return SH_REFUSED;
    eachSample(samples, [&](RtLightSample &l) {
        RtDouble H[3];
        // H is left unset or unnormalised when solidHalf says no, so the sample must be dropped
        // before H is read.
        if (!solidHalf(g, g->N, l.direction, d->index, H)) return;
        addScaled(colour, lobe(H, g->N, d->exponent), l.colour);
    });
    return 0;
}

RtStatus evalSolidFresnel(RtReflectanceClass *cls, RtShadingGlobals *g, RtLightSample *samples,
                          RtDouble colour[3]) {
    auto *d = static_cast<const RtReflectanceSolidData *>(cls->data);
    if (!d || !g || !g->N || !colour) return SH_REFUSED;
    eachSample(samples, [&](RtLightSample &l) {
        RtDouble H[3];
        if (!solidHalf(g, g->N, l.direction, d->index, H)) return;
        const RtDouble minusL[3] = {-l.direction[0], -l.direction[1], -l.direction[2]};
        RtDouble F = 0;
        // A zero return drops the sample, so F is used only after a successful computation.
        if (!RiFresnelSolidReflectCompute(&F, nullptr, nullptr, d->index, minusL, H)) return;
        const RtDouble b = lobe(H, g->N, d->exponent);
        // Outside the solid the reflected share counts, inside it the share let through. With F =
        // 0.04 and b = 1 a sample is weighted 0.04 outside and 0.96 inside.
        addScaled(colour, g->inside_solid ? b * (1 - F) : b * F, l.colour);
    });
    return 0;
}

// A source set in the state replaces RiLightListGet entirely, even when it returns null;
// evalShadow then takes the list as empty and answers white.
RtGenericReference *currentLightList(RtShadingState *s) {
    auto source = s->reflect.lightSource.lightList;
    return source ? source(s) : RiLightListGet();
}

// The shadow ratio of the point (the sample list is not used): the colour
// that reaches the point with shadows over the colour without them.
RtStatus evalShadow(RtReflectanceClass *cls, RtShadingGlobals *g, RtLightSample *, RtDouble colour[3]) {
    auto *d = static_cast<const RtReflectanceShadowData *>(cls->data);
    if (!d || !g || !colour) return SH_REFUSED;
    // The globals' own state is preferred, with the current state as the substitute when they
    // carry none.
    RtShadingState *s = g->state ? g->state : shState();
    RtGenericReference *list = s ? currentLightList(s) : nullptr;
    if (!list) {
        colour[0] = colour[1] = colour[2] = 1;
        return 0;
    }
    // U sums the light without shadows and S the light with them, over the lights that pass the
    // mask. The flags record whether samples arrived at all, which a black sum could not tell
    // apart from black light.
    RtDouble U[3] = {0, 0, 0}, S[3] = {0, 0, 0};
    bool unshadowed = false, shadowed = false;
    RtStatus st = 0;
    RtGenericReference *n = list;
    do {
        // The list pointer is one entry of a ring, and stepping first means that entry is visited
        // last. A continue goes to the loop test, so a skipped light still moves the walk forward
        // and the ring ends properly.
        n = n->next;
        auto *shader = static_cast<RtShader *>(n->datum);
        RtLight *light = shader ? RiLightAliasGetLight(shader) : nullptr;
        // A light takes part when its model shares a bit with the mask, so a mask of 0 leaves out
        // every light. RI_LIGHT_MODEL_NONE is excluded separately, whatever the mask says.
        if (!light || !(light->model & (RtInt32)d->mask) || light->model == RI_LIGHT_MODEL_NONE) continue;
        RtLightSample *samples = nullptr;
        st |= RiLightIlluminatePoint(shader, 0, g->prim, g->poly, g->Pw, g->N, 0.5, 1.0, 0.0, &samples);
        // A light that gives no samples without shadows cannot give a ratio, so the second,
        // shadowed request is saved.
        if (!samples) continue;
        unshadowed = true;
        eachSample(samples, [&](RtLightSample &l) { addScaled(U, 1, l.colour); });
        // Cleared before the second request so that samples of the first cannot be counted as
        // shadowed light if the call leaves the pointer alone.
        samples = nullptr;
        st |= RiLightIlluminatePoint(shader, 1, g->prim, g->poly, g->Pw, g->N, 0.5, 1.0, 0.0, &samples);
        eachSample(samples, [&](RtLightSample &l) {
            shadowed = true;
            addScaled(S, 1, l.colour);
        });
    } while (n != list);
    // Equal sums mean nothing is shadowed, and white is set directly because dividing would
    // blacken channels without light: U = S = (1,0,0) must give (1,1,1), not (1,0,0). The shadowed
    // flag keeps two empty sums out of this case.
    if ((!unshadowed && d->mode == (RtInt32)WHITE_MODE_NO_LIGHT) ||
        (shadowed && S[0] == U[0] && S[1] == U[1] && S[2] == U[2])) {
        colour[0] = colour[1] = colour[2] = 1;
    } else {
        // The ratio is taken per channel, and a channel without light gives 0. U = (2,1,0) with S
        // = (1,1,0) gives (0.5,1,0).
        for (int i = 0; i < 3; ++i) colour[i] = U[i] != 0 ? S[i] / U[i] : 0;
    }
    // The floor lifts the brightest channel and scales the others with it, so the tint is kept:
    // (0.1,0.05,0) with floor 0.2 becomes (0.2,0.1,0). Pure black has no tint to scale and becomes
    // an even grey. A floor of 0 switches the step off.
    if (d->floor != 0) {
        const RtDouble m = std::fmax(colour[0], std::fmax(colour[1], colour[2]));
        if (m == 0) {
            colour[0] = colour[1] = colour[2] = d->floor;
        } else if (m < d->floor) {
            for (int i = 0; i < 3; ++i) colour[i] *= d->floor / m;
        }
    }
    return st;
}

// Method 6 of the shadow and translucent classes: the group's lights are
// evaluated and method 0 runs, with or without visible samples.
RtStatus evaluateAlways(RtReflectanceClass *cls, RtShadingGlobals *g, RtLightGroup *group, RtBitfield mask,
                        RtDouble colour[3], RtInt32 *evaluated) {
    // Cleared before the class is tested, so a refused call reports that it did not evaluate and
    // addGroup discards its colour.
    if (evaluated) *evaluated = 0;
    if (!cls) return SH_REFUSED;
    // The samples must be made before method 0 reads visibleSamples. Without a group the method
    // still runs, with a null list, which suits the shadow term because it gathers its own light.
    RtStatus st = group ? RiShadingInitialiseLightsFromLightGroup(group, mask) : 0;
    if (auto m0 = (RtReflectanceEvaluate)cls->methods[RI_REFLECTANCE_METHOD_EVALUATE])
        st |= m0(cls, g, group ? group->visibleSamples : nullptr, colour);
    if (evaluated) *evaluated = 1;
    return st;
}

// One row of the built-in table. With always set, the class gets evaluateAlways as its group
// method; otherwise that slot keeps what class creation put there.
struct BuiltIn {
    RtNat32 id;
    RtReflectanceEvaluate evaluate;
    bool always;
};

// Installed at module start in this order.
const BuiltIn BUILT_INS[] = {
    {RI_REFLECTANCE_DIFFUSE, evalDiffuse, false},
    {RI_REFLECTANCE_SPECULAR, evalSpecular, false},
    {RI_REFLECTANCE_PHONG, evalPhong, false},
    {RI_REFLECTANCE_SCHLICK, evalMicroFacet, false},
    {RI_REFLECTANCE_SPECULAR_FRESNEL, evalConductor, false},
    {RI_REFLECTANCE_SPECULAR_SOLID_FRESNEL, evalSolidFresnel, false},
    {RI_REFLECTANCE_SPECULAR_SOLID, evalSolid, false},
    {RI_REFLECTANCE_DIFFUSE_NORMAL, evalDiffuseNormal, false},
    {RI_REFLECTANCE_SPECULAR_NORMAL, evalSpecularNormal, false},
    {RI_REFLECTANCE_SHADOW, evalShadow, true},
    {RI_REFLECTANCE_TRANSLUCENT, evalDiffuse, true},
};

// ---- Illumination methods -------------------------------------------------------------

RtLightGroup *defaultGroup(RtShadingState *s) {
    // A source function in the state takes precedence over the state's own group; either may give
    // null, which the illumination methods test for.
    auto source = s->reflect.lightSource.defaultGroup;
    return source ? source(s) : s->lights.defaultGroup;
}

// Calls f with every group of the active list (the groups that are on).
template <class F> void eachActiveGroup(RtShadingState *s, F f) {
    // The same ring walk as in evalShadow: the list pointer's own entry comes last. Entries with a
    // null datum are passed over, and an empty list calls f not once.
    auto source = s->reflect.lightSource.activeGroups;
    RtGenericReference *list = source ? source(s) : s->lights.active;
    if (!list) return;
    RtGenericReference *n = list;
    do {
        n = n->next;
        if (auto *group = static_cast<RtLightGroup *>(n->datum)) f(group);
    } while (n != list);
}

// The flag is cleared before the call, so a class without a group method counts as not evaluated
// and adds nothing, with a status of 0. The mask names the light lists the group may still use.
RtStatus runGroup(RtReflectanceClass *cls, RtShadingGlobals *g, RtLightGroup *group, RtBitfield mask,
                  RtDouble colour[3], RtInt32 *evaluated) {
    *evaluated = 0;
    auto m6 = (RtReflectanceEvaluateGroup)cls->methods[RI_REFLECTANCE_METHOD_EVALUATE_GROUP];
    return m6 ? m6(cls, g, group, mask, colour, evaluated) : 0;
}

// One group of the active list: its colour, scaled by the group's colour
// multiplier when the group scales, added to out.
RtStatus addGroup(RtReflectanceClass *cls, RtShadingGlobals *g, RtLightGroup *group, RtBitfield mask,
                  RtDouble out[3]) {
    // The group's share is built in its own colour so that the multiplier touches nothing already
    // in out. With out 0.5, a share of 0.2 and multiplier 2 the result is 0.9; scaling out itself
    // would give 1.4.
    RtDouble c[3] = {0, 0, 0};
    RtInt32 evaluated = 0;
    const RtStatus st = runGroup(cls, g, group, mask, c, &evaluated);
    if (evaluated) {
        if (group->scale)
            for (int i = 0; i < 3; ++i) c[i] *= group->multiplier[i];
        for (int i = 0; i < 3; ++i) out[i] += c[i];
    }
    return st;
}

// The group writes straight into out and its multiplier is not applied, unlike on the path through
// addGroup. A missing group, or one that is off, leaves black with status 0.
RtStatus illuminateDefault(RtShadingState *s, RtReflectanceClass *cls, RtDouble out[3]) {
    zero(out);
    RtLightGroup *group = defaultGroup(s);
    if (!group || !group->on) return 0;
    RtInt32 evaluated = 0;
    return runGroup(cls, s->globals, group, ALL_LISTS, out, &evaluated);
}

RtStatus illuminateDefaultPlugins(RtShadingState *s, RtReflectanceClass *cls, RtDouble out[3]) {
    zero(out);
    RtShadingGlobals *g = s->globals;
    RtBitfield claim = 0;
    RtStatus st = shPluginClassBefore(s, g, nullptr, cls, &claim, out);
    // The stop bit is dropped before the claim is used again, so the pass afterwards receives list
    // bits without it.
    claim &= ~CLAIM_STOP;
    RtLightGroup *group = defaultGroup(s);
    // If the plug-in lights have claimed all eleven lists, nothing is left for the group and it is
    // skipped. The pass afterwards runs either way.
    if ((claim & ALL_LISTS) != ALL_LISTS && group && group->on) {
        RtInt32 evaluated = 0;
        st |= runGroup(cls, g, group, ~claim & ALL_LISTS, out, &evaluated);
    }
    st |= shPluginClassAfter(s, g, nullptr, cls, claim, out);
    return st;
}

// An empty active list leaves black; the default group is not used as a substitute.
RtStatus illuminateGroups(RtShadingState *s, RtReflectanceClass *cls, RtDouble out[3]) {
    zero(out);
    RtStatus st = 0;
    eachActiveGroup(s, [&](RtLightGroup *group) { st |= addGroup(cls, s->globals, group, ALL_LISTS, out); });
    return st;
}

// Groups and plug-in lights: a pre-pass for all groups, then each group
// between its own passes (which start from the lists claimed for all), then
// the post-pass for all.
RtStatus illuminateGroupsPlugins(RtShadingState *s, RtReflectanceClass *cls, RtDouble out[3]) {
    zero(out);
    RtShadingGlobals *g = s->globals;
    RtBitfield claim = 0;
    RtStatus st = shPluginClassBefore(s, g, nullptr, cls, &claim, out);
    claim &= ~CLAIM_STOP;
    // When every list is claimed for all groups, the passes around each single group are skipped
    // too, not just the groups. The closing pass for all groups still runs.
    if ((claim & ALL_LISTS) != ALL_LISTS) {
        eachActiveGroup(s, [&](RtLightGroup *group) {
            // Each group works on its own copy, so its claims do not carry over to the next. With
            // claim 0x001 for all, a group whose pass adds 0x002 is run with 0x7FC, while the next
            // one starts again from 0x001.
            RtBitfield groupClaim = claim;
            st |= shPluginClassBefore(s, g, group, cls, &groupClaim, out);
            groupClaim &= ~CLAIM_STOP;
            if ((groupClaim & ALL_LISTS) != ALL_LISTS)
                st |= addGroup(cls, g, group, ~groupClaim & ALL_LISTS, out);
            st |= shPluginClassAfter(s, g, group, cls, groupClaim, out);
        });
    }
    st |= shPluginClassAfter(s, g, nullptr, cls, claim, out);
    return st;
}

// ---- Terms ----------------------------------------------------------------------------

// Evaluates a class with its data over the lights of the point. The one-shot
// powers of the specular and Phong terms serve every sample of the
// evaluation and are cleared when it ends.
RtStatus evaluateClass(RtShadingState *s, RtReflectanceClass *cls, void *data, bool setData, RtDouble out[3]) {
    if (!out) return SH_REFUSED;
    // Cleared before the other tests, so a call that fails on a missing state or class leaves
    // black and not old values.
    zero(out);
    if (!s) return RI_NOT_STARTED;
    if (!cls) return SH_REFUSED;
    // The terms pass the address of a local record. The former pointer has to be put back before
    // returning, or the class would keep pointing into a stack frame that is gone.
    void *saved = cls->data;
    if (setData) cls->data = data;
    // The call goes through the state's chosen method and not straight to the class, which lets
    // material comparison intercept each term evaluated here.
    const RtStatus st = shReflectIlluminationOf(s)(s, cls, out);
    if (setData) cls->data = saved;
    // Clearing waits until the method has returned because it may visit several groups, all of
    // which need the same power. It happens after a failed evaluation too, so a power cannot leak
    // into a later term.
    if (RtShadingGlobals *g = s->globals) {
        if (cls->id == RI_REFLECTANCE_SPECULAR || cls->id == RI_REFLECTANCE_SPECULAR_NORMAL) g->specular_power = 0;
        if (cls->id == RI_REFLECTANCE_PHONG) g->phong_power = 0;
    }
    return st;
}

// Without a state the class is null as well, but evaluateClass tests the state first, so the
// caller gets RI_NOT_STARTED and not a refusal. The data is installed even when null, hiding any
// data the class holds during the term.
RtStatus term(RtNat32 id, void *data, RtDouble out[3]) {
    RtShadingState *s = shState();
    return evaluateClass(s, s ? shReflectClassAt(s, id) : nullptr, data, true, out);
}

// A second call restores the exact values, since negation does not round. RiTranslucentTerm
// depends on that to undo its change.
void negateNormals(RtShadingGlobals *g) {
    for (int i = 0; i < 3; ++i) {
        if (g->N) g->N[i] = -g->N[i];
        g->Ng[i] = -g->Ng[i];
    }
}

// Forms without a result, as interpreted code calls the terms.
void boundGenericTerm(RtReflectanceClass *cls, RtDouble *out) { RiGenericReflectanceTerm(cls, out); }
void boundAmbientTerm(RtDouble *out) { RiAmbientTerm(out); }
void boundDiffuseTerm(RtDouble *out) { RiDiffuseTerm(out); }
void boundSpecularTerm(RtDouble *out, RtDouble e) { RiSpecularTerm(out, e); }
void boundPhongTerm(RtDouble *out, RtDouble e) { RiPhongTerm(out, e); }
// The parameters follow the order of the public term, with roughness between f2 and the pointers
// f3 and f4.
void boundSchlickTerm(RtDouble *out, RtDouble f1, RtDouble f2, RtDouble r, RtDouble *f3, RtDouble *f4) {
    RiSpecularDiffuseSchlickTerm(out, f1, f2, r, f3, f4);
}
void boundFresnelTerm(RtDouble *out, const RtDouble *n, const RtDouble *k, RtDouble e) {
    RiSpecularFresnelTerm(out, n, k, e);
}
void boundSolidFresnelTerm(RtDouble *out, RtDouble index, RtDouble e) { RiSpecularSolidFresnelTerm(out, index, e); }
void boundSolidTerm(RtDouble *out, RtDouble index, RtDouble e) { RiSpecularSolidTerm(out, index, e); }
void boundDiffuseNormalTerm(RtDouble *out, const RtDouble *n) { RiDiffuseTermWithNormal(out, n); }
void boundSpecularNormalTerm(RtDouble *out, RtDouble e, const RtDouble *n) { RiSpecularTermWithNormal(out, e, n); }
void boundShadowTerm(RtDouble *out, RtInt32 mode, RtDouble floor, RtBitfield mask) {
    RiShadowTerm(out, mode, floor, mask);
}
void boundTranslucentTerm(RtDouble *out) { RiTranslucentTerm(out); }

} // namespace

// The order is fixed by the sum in shReflectImageBegin: 2 for a group list plus 1 for plug-in
// lights. Reordering the entries would silently pair images with the wrong method.
const ShIlluminationMethod shReflectIlluminationMethods[4] = {illuminateDefault, illuminateDefaultPlugins,
                                                               illuminateGroups, illuminateGroupsPlugins};

ShIlluminationMethod shReflectIlluminationOf(RtShadingState *s) {
    // The choice is null once shReflectTerminate has run; the default group method then stands in.
    return s->reflect.illuminate ? s->reflect.illuminate : illuminateDefault;
}

RtStatus shReflectImageBegin(RtShadingState *s) {
    if (!s) return RI_NOT_STARTED;
    auto source = s->reflect.lightSource.groupList;
    // The presence of the group list decides, not whether a group is on. A list whose groups are
    // all off therefore selects a group method and gives black from the groups, without returning
    // to the default group.
    const int groups = (source ? source(s) : s->lights.groups) ? 2 : 0;
    const int plugins = shPluginAnyRegistered(s) ? 1 : 0;
    s->reflect.illuminate = shReflectIlluminationMethods[groups + plugins];
    return 0;
}

RtStatus shReflectBuiltInsCreate(RtShadingState *s) {
    for (const BuiltIn &b : BUILT_INS) {
        RtReflectanceClass *c = shReflectClassCreate(s, b.id);
        if (!c) {
            // Built-ins are installed as a set: if one cannot be created, those already made are
            // removed. Ids not reached yet give null from the lookup and are passed over.
            for (const BuiltIn &m : BUILT_INS)
                if (RtReflectanceClass *made = shReflectClassAt(s, m.id)) shReflectClassRemove(s, made);
            return 0;
        }
        // The functions are stored under the general type RtFunc and must be cast back to their
        // own type before a call, as runGroup and evaluateAlways do. Their signatures have to stay
        // in step with those casts.
        c->methods[RI_REFLECTANCE_METHOD_EVALUATE] = (RtFunc)b.evaluate;
        if (b.always) c->methods[RI_REFLECTANCE_METHOD_EVALUATE_GROUP] = (RtFunc)evaluateAlways;
    }
    return 0;
}

// ---- The part's steps -------------------------------------------------------------------

RtStatus shReflectStart(RtShadingState *s) {
    // The list buffer and the light source belong to the parts that set them.
    ShReflect &r = s->reflect;
    // The table fields are cleared before the table is created, and the method is set to the
    // default group one until the first image start chooses again.
    r.classes = nullptr;
    r.classCount = r.classCapacity = 0;
    r.recordIndex = 0;
    r.stringTables = nullptr;
    r.started = 1;
    r.illuminate = illuminateDefault;
    RtStatus st = shReflectClassTableCreate(s);
    // Built-ins need the class table, so they are left out when creating it failed. The records
    // are allocated regardless, and the statuses are combined.
    if (!st) st |= shReflectBuiltInsCreate(s);
    r.records = static_cast<ShReflectRecord *>(RiAllocate(2 * sizeof(ShReflectRecord)));
    if (r.records) std::memset((void *)r.records, 0, 2 * sizeof(ShReflectRecord));
    else st |= RI_ERR_ALLOC;
    return st;
}

RtStatus shReflectUpdate(RtShadingState *) { return 0; }

// Pointers and flags are reset after the memory is released, so the state does not keep the old
// records, and shReflectIlluminationOf falls back to its default.
RtStatus shReflectTerminate(RtShadingState *s) {
    ShReflect &r = s->reflect;
    shReflectClassTableDestroy(s);
    shStringTablesFree(s);
    RiDeallocate(r.records);
    r.records = nullptr;
    r.recordIndex = 0;
    r.illuminate = nullptr;
    r.started = 0;
    return 0;
}

RtStatus shReflectCopy(RtShadingState *copy, const RtShadingState *original) {
    ShReflect &r = copy->reflect;
    // The copy's pointer still names the original's records at this point. It is overwritten, not
    // freed, so that each thread fills its own pair and the original keeps its memory.
    r.records = static_cast<ShReflectRecord *>(RiAllocate(2 * sizeof(ShReflectRecord)));
    RtStatus st = 0;
    if (r.records) std::memset((void *)r.records, 0, 2 * sizeof(ShReflectRecord));
    else st |= SH_NO_MEMORY;
    // A comparison running in the original must not appear to be running in the copy, whose
    // records are empty.
    r.recordIndex = 0;
    st |= shReflectClassTableCopy(copy, original);
    return st;
}

// Releases what shReflectCopy made for the thread. The string tables are left alone: the copy
// merely shares the pointer, and shReflectTerminate frees them with the original.
RtStatus shReflectFree(RtShadingState *copy) {
    shReflectClassTableDestroy(copy);
    RiDeallocate(copy->reflect.records);
    copy->reflect.records = nullptr;
    return 0;
}

RtStatus shReflectControlSet(RtShadingState *s, RtControlId id, const RtData *value) {
    switch (id) {
    // Any non-zero value is stored as 1, so later reads see just 0 or 1.
    case RI_CONTROL_SHADING_SOLID_MODE: s->controls.solidMode = value->u.n32 != 0 ? 1 : 0; return 0;
    case RI_CONTROL_SHADING_NOISE_IMPULSES:
        // The limit itself is accepted: 1000 is stored, while 1001 is refused and the former
        // setting stays.
        if (value->u.n32 > MAX_IMPULSES) return SH_REFUSED;
        s->controls.noiseImpulses = value->u.n32;
        return 0;
    default: return SH_NOT_MINE;
    }
}

RtStatus shReflectControlGet(RtShadingState *s, RtControlId id, RtData *value) {
    // The answer is built in a zeroed local and copied out at the end, so an id of another part
    // leaves the caller's value untouched.
    RtData d{};
    switch (id) {
    case RI_CONTROL_SHADING_SOLID_MODE:
        d.type = RI_TYPE_ENUM;
        d.u.n32 = s->controls.solidMode != 0 ? 1 : 0;
        break;
    case RI_CONTROL_SHADING_NOISE_IMPULSES:
        d.type = RI_TYPE_NAT32;
        d.u.n32 = s->controls.noiseImpulses;
        break;
    default: return SH_NOT_MINE;
    }
    *value = d;
    return 0;
}

// ---- Public terms ---------------------------------------------------------------------

extern "C" {

// Passes false for setData, so the class is evaluated with the data it already holds; the null
// argument is not installed.
RtStatus RiGenericReflectanceTerm(RtReflectanceClass *cls, RtDouble out[3]) {
    return evaluateClass(shState(), cls, nullptr, false, out);
}

RtStatus RiAmbientTerm(RtDouble out[3]) {
    if (!out) return SH_REFUSED;
    // Ambient light is read from the globals as a finished colour. No class or illumination method
    // runs, so groups and masks have no effect on this term.
    RtShadingGlobals *g = RiShaderGetGlobals();
    if (!g) {
        zero(out);
        return RI_NOT_STARTED;
    }
    std::memcpy(out, g->ambient, sizeof g->ambient);
    return 0;
}

RtStatus RiDiffuseTerm(RtDouble out[3]) { return term(RI_REFLECTANCE_DIFFUSE, nullptr, out); }

RtStatus RiSpecularTerm(RtDouble out[3], RtDouble exponent) {
    // A local record is enough, because evaluateClass takes its address off the class again before
    // this function returns.
    RtReflectanceSpecularData d{exponent};
    return term(RI_REFLECTANCE_SPECULAR, &d, out);
}

RtStatus RiPhongTerm(RtDouble out[3], RtDouble exponent) {
    RtReflectanceSpecularData d{exponent};
    return term(RI_REFLECTANCE_PHONG, &d, out);
}

RtStatus RiSpecularDiffuseSchlickTerm(RtDouble out[3], RtDouble f1, RtDouble f2, RtDouble roughness, RtDouble *f3,
                                      RtDouble *f4) {
    // The initialisers go by position, so they must follow the field order of the record: the two
    // factors, roughness, then the two pointers, which are passed on without being read here.
    RtReflectanceSchlickData d{f1, f2, roughness, f3, f4};
    return term(RI_REFLECTANCE_SCHLICK, &d, out);
}

RtStatus RiSpecularFresnelTerm(RtDouble out[3], const RtDouble index[3], const RtDouble extinction[3],
                               RtDouble exponent) {
    RtReflectanceFresnelData d{index, extinction, exponent};
    return term(RI_REFLECTANCE_SPECULAR_FRESNEL, &d, out);
}

RtStatus RiSpecularSolidFresnelTerm(RtDouble out[3], RtDouble index, RtDouble exponent) {
    RtReflectanceSolidData d{index, exponent};
    return term(RI_REFLECTANCE_SPECULAR_SOLID_FRESNEL, &d, out);
}

RtStatus RiSpecularSolidTerm(RtDouble out[3], RtDouble index, RtDouble exponent) {
    RtReflectanceSolidData d{index, exponent};
    return term(RI_REFLECTANCE_SPECULAR_SOLID, &d, out);
}

RtStatus RiDiffuseTermWithNormal(RtDouble out[3], const RtDouble normal[3]) {
    // Tested here because the components are read below, before evaluateClass could refuse
    // anything. The result is blackened by hand to match what its failures leave behind.
    if (!normal) {
        if (out) zero(out);
        return SH_REFUSED;
    }
    RtReflectanceNormalData d{{normal[0], normal[1], normal[2]}};
    return term(RI_REFLECTANCE_DIFFUSE_NORMAL, &d, out);
}

RtStatus RiSpecularTermWithNormal(RtDouble out[3], RtDouble exponent, const RtDouble normal[3]) {
    if (!normal) {
        if (out) zero(out);
        return SH_REFUSED;
    }
    // The pointer is stored, not the components, in contrast to RiDiffuseTermWithNormal. The
    // caller's array is therefore read during the evaluation.
    RtReflectanceSpecularNormalData d{exponent, normal};
    return term(RI_REFLECTANCE_SPECULAR_NORMAL, &d, out);
}

RtStatus RiShadowTerm(RtDouble out[3], RtInt32 mode, RtDouble floor, RtBitfield lightModelMask) {
    if (!out) return SH_REFUSED;
    // Mode 0 means no shadowing and answers white at once, so it succeeds even without a shading
    // state.
    if (mode == 0) {
        out[0] = out[1] = out[2] = 1;
        return 0;
    }
    RtReflectanceShadowData d{};
    d.mode = mode;
    d.floor = floor;
    d.mask = lightModelMask;
    return term(RI_REFLECTANCE_SHADOW, &d, out);
}

RtStatus RiTranslucentTerm(RtDouble out[3]) {
    if (!out) return SH_REFUSED;
    RtShadingGlobals *g = RiShaderGetGlobals();
    if (!g) {
        zero(out);
        return RI_NOT_STARTED;
    }
    // Turning the normals gathers light for the far side of the surface. Existing samples belong
    // to the old normals, so the lights must be ended and initialised again before the term reads
    // them.
    negateNormals(g);
    RtStatus st = RiShadingTerminateLights();
    st |= RiShadingInitialiseLights();
    st |= term(RI_REFLECTANCE_TRANSLUCENT, nullptr, out);
    // The normals go back before the lights are made again, so that later terms at this point see
    // samples for the front. There is no early return after the first flip: a failure is merely
    // added to the status and the restoring steps still run.
    negateNormals(g);
    st |= RiShadingTerminateLights();
    st |= RiShadingInitialiseLights();
    return st;
}

RtDouble RiMicroFacetSchlick(const RtDouble normal[3], const RtDouble a[3], const RtDouble b[3], RtDouble r) {
    if (!normal || !a || !b) return 0;
    // The difference suits a view vector and a light direction that runs towards the surface. If
    // the two are equal, H becomes the normal itself.
    RtDouble H[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    normaliseOr(H, normal);
    const RtDouble t = dot(H, normal);
    // Nearly smooth surfaces are treated as a mirror that responds only close to the normal. The
    // cut also avoids 0/0 in the formula below, where r = 0 and t = 1 would make q zero.
    if (r < 0.01) return t > 0.99 ? 1 : 0;
    const RtDouble pi = 4 * std::atan(1.0);
    const RtDouble r2 = r * r;
    // For r = 0.5 and t = 1, r2 is 0.25 and q is 0.25, giving 0.0625 / (pi * 0.0625), about 0.318.
    // For r = 1, q is 1 and the result is simply t / pi.
    const RtDouble q = (r2 - 1) * t * t + 1;
    return t * r2 * r2 / (pi * q * q);
}

} // extern "C"

// ---- Function table and names ------------------------------------------------------------

#define F(f) ((RtFunc)(f))
// The cast in F hides each signature from the compiler, so a changed parameter list is not
// reported here and has to be checked against the callers of that id.
const ShFunction shReflectFunctions[] = {
    {0x50471u, F(RiTranslucentTerm)},
    {0x50472u, F(RiShadowTerm)},
    {0x50473u, F(RiSpecularTermWithNormal)},
    {0x50474u, F(RiDiffuseTermWithNormal)},
    {0x50476u, F(RiSpecularDiffuseSchlickTerm)},
    {0x50477u, F(RiMicroFacetSchlick)},
    {0x50478u, F(RiSpecularSolidFresnelTerm)},
    {0x50479u, F(RiSpecularFresnelTerm)},
    {0x5047Au, F(RiSpecularSolidTerm)},
    {0x5047Bu, F(RiSpecularTerm)},
    {0x5047Cu, F(RiPhongTerm)},
    {0x5047Du, F(RiDiffuseTerm)},
    {0x5047Eu, F(RiAmbientTerm)},
    {0x505B1u, F(RiMaterialCompare)},
    {0x505BEu, F(RiStringTableCreate)},
    {0x50625u, F(RiReflectanceClassGetMethod)},
    {0x50626u, F(RiReflectanceClassSetMethod)},
    {0x50627u, F(RiReflectanceClassSetData)},
    {0x50628u, F(RiReflectanceClassGetData)},
    {0x50629u, F(RiReflectanceClassGetId)},
    {0x5062Au, F(RiReflectanceClassThreadData)},
    {0x5062Bu, F(RiReflectanceClassFindById)},
    {0x5062Cu, F(RiReflectanceClassGetNextId)},
    {0x5062Du, F(RiReflectanceClassDestroy)},
    {0x5062Eu, F(RiReflectanceClassCreate)},
    {0x50683u, F(RiGenericReflectanceTerm)},
    {0, nullptr},
};
#undef F

#define BIND_AS(name, f) {name, vmstub::Marshal<f>::stub}
// The terms are bound through the wrappers above, so interpreted code receives no status from
// them. RiMicroFacetSchlick is bound directly because its return value is the result itself.
const vmstub::Binding shReflectNames[] = {
    BIND_AS("RiAmbientTerm", boundAmbientTerm),
    BIND_AS("RiDiffuseTerm", boundDiffuseTerm),
    BIND_AS("RiDiffuseTermWithNormal", boundDiffuseNormalTerm),
    BIND_AS("RiGenericReflectanceTerm", boundGenericTerm),
    VMSTUB_BIND(RiMicroFacetSchlick),
    BIND_AS("RiPhongTerm", boundPhongTerm),
    BIND_AS("RiShadowTerm", boundShadowTerm),
    BIND_AS("RiSpecularDiffuseSchlickTerm", boundSchlickTerm),
    BIND_AS("RiSpecularFresnelTerm", boundFresnelTerm),
    BIND_AS("RiSpecularSolidFresnelTerm", boundSolidFresnelTerm),
    BIND_AS("RiSpecularSolidTerm", boundSolidTerm),
    BIND_AS("RiSpecularTerm", boundSpecularTerm),
    BIND_AS("RiSpecularTermWithNormal", boundSpecularNormalTerm),
    BIND_AS("RiTranslucentTerm", boundTranslucentTerm),
    VMSTUB_BIND(RiReflectanceClassCreate),
    VMSTUB_BIND(RiReflectanceClassDestroy),
    VMSTUB_BIND(RiReflectanceClassFindById),
    VMSTUB_BIND(RiReflectanceClassGetData),
    VMSTUB_BIND(RiReflectanceClassGetId),
    VMSTUB_BIND(RiReflectanceClassGetMethod),
    VMSTUB_BIND(RiReflectanceClassGetNextId),
    VMSTUB_BIND(RiReflectanceClassSetData),
    VMSTUB_BIND(RiReflectanceClassSetMethod),
    VMSTUB_BIND(RiReflectanceClassThreadData),
    VMSTUB_BIND(RiMaterialCompare),
    VMSTUB_BIND(RiStringTableCreate),
    VMSTUB_BIND(RiStringTableRead),
    {nullptr, nullptr},
};
#undef BIND_AS
