// Light selection and the light build for renders: which lights of a studio
// tree an update uses, the kernel lights built from them (shadow overrides,
// placement, intensity scaling, light groups), the light primitives to draw,
// and the queue of lights whose shadows are made once after a build.

#include <math.h>
#include <string.h>

#include "risesman/tree/smdirs.h"
#include "risesman/core/smint.h"
#include "risesman/scene/smlight.h"
#include "risesman/core/smnotify.h"
#include "risesman/tree/smvars.h"

namespace {

// Walks a tree of nested light studios and turns it into flat reference lists of kernel lights,
// light groups or primitives for one render. A build takes its usage and shadow request from the
// current render view, recurses through the nested studios first, edits the shader arguments of
// each selected light, and then works off the shadows queued on the way. Overrides travel down the
// tree while intensity sums travel up, so an outer studio can scale or normalise what lies inside
// it. The render view, the shadow queue and the default group settings are shared through the
// session state. Set the view before a build, and ask for groups only after a build that made
// them.
constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtStatus MISSING = 0x20000022u;
constexpr RtNat32 PROGRESS_SHADOWS = 0x170800u;
constexpr RtControlId GL_SHADOW_CONTROLS[2] = {0x6F001Au, 0x6F001Bu};

RtSmLightState *area() { return smState ? &smState->lights.lights : nullptr; }
const RtLightRenderView *renderView() { return area() ? area()->render : nullptr; }

// Every bit asked for must be present: a request for 3 fails on a view that has only bit 1. A null
// view has no capabilities.
bool hasCapabilities(const RtLightRenderView *v, RtNat32 bits) { return v && (v->styleCapabilities & bits) == bits; }

// The members of a studio in directory order.
template <typename F> void forEachMember(LightStudioEntity *r, F f) {
    if (!r || !r->lights) return;
    // The next pointer is read after f returns, so f must not unlink or free the member it is
    // given.
    for (RtEntity *e = r->lights->first; e; e = e->next)
        if (!smEntityGone(e)) f(e);
}

// The result is cleared first, because callers reuse one RtData for several arguments and must not
// see the value of the previous one.
bool getArg(RtShader *s, const char *name, RtData *d) {
    *d = RtData{};
    return s && RiShaderGetArg(s, name, d) == RI_OK;
}

bool hasArg(RtShader *s, const char *name) {
    RtInt32 has = 0;
    return s && RiShaderHasArg(s, name, &has) == RI_OK && has;
}

// The argument is read before it is written so that the other fields of the data, such as its
// type, stay as the shader gave them. A shader without the argument is left alone and the answer
// is BAD.
RtStatus setDouble(RtShader *s, const char *name, RtDouble v) {
    RtData d{};
    if (!getArg(s, name, &d)) return BAD;
    d.u.d = v;
    return RiShaderSetArg(s, name, &d);
}

// The requested usage of the view being rendered.
RtNat32 requestedUsage(const RtLightRenderView *v) {
    if (!v) return RI_USAGE_ALL;
    // This test comes before the update method and so wins over it. Selection demands every
    // requested bit, so a light needs both usages here, not just one of them.
    if (v->radiosityFlags & 0x10u) return RI_USAGE_RADIOSITY | RI_USAGE_STANDARD;
    if (v->updateMethod == 8) return RI_USAGE_ACTIVE;
    return RI_USAGE_STANDARD;
}

// The kernel light of a record: its description applied to it (made on
// first use).
RtStatus applyDescription(LightEntity *light) {
    if (!light->description || !light->description->shader) return MISSING;
    RtNat32 outcome = 0;
    const RtStatus status = RiShaderDescApply(light->description, &light->light, &outcome);
    // A call that succeeds without leaving a kernel light still answers MISSING, so RI_OK means
    // that light->light is set.
    if (RI_STATUS_FAILED(status) || !light->light) return RI_STATUS_FAILED(status) ? status : MISSING;
    return RI_OK;
}

// Transforms every point and vector argument (vectors renormalised).
void placeShader(RtShader *shader, RtTransform *t) {
    RtNat32 count = 0;
    const char *const *names = nullptr;
    if (!t || RiShaderEnquire(shader, nullptr, nullptr, &count, &names) != RI_OK || !names) return;
    for (RtNat32 i = 0; i < count; ++i) {
        RtData d{};
        if (!names[i] || !getArg(shader, names[i], &d)) continue;
        RtDouble out[3];
        if (d.type == RI_TYPE_POINT || d.type == RI_TYPE_DOUBLEPOINT) {
            RiTransformDoublePoint(out, d.u.dv, t);
        } else if (d.type == RI_TYPE_VECTOR || d.type == RI_TYPE_DOUBLEVECTOR) {
            RiTransformDoubleVector(out, d.u.dv, t);
            // The transform may change the length of a vector. A result of (0, 3, 4) has length 5
            // and becomes (0, 0.6, 0.8); one shorter than 1e-10 is kept as it is to avoid dividing
            // by almost zero.
            const RtDouble l = sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
            if (l >= 1e-10)
                for (RtDouble &c : out) c /= l;
        } else {
            // Other argument types must skip the copy below, since out has not been filled for
            // them.
            continue;
        }
        memcpy(d.u.dv, out, sizeof out);
        RiShaderSetArg(shader, names[i], &d);
    }
}

// The shaders of a light that take the studio's settings: the light itself,
// or for the photometric kinds the inner shaders named by their arguments.
struct Target {
    RtShader *shader;
    bool shadows;
    bool intensity;
};

// The light itself comes first, and makeLight relies on that order. Kind 928 fills all three
// places, so a kind with more inner shaders needs a larger array here and in makeLight.
int targetsOf(RtShader *light, RtNat32 kind, Target out[3]) {
    int n = 0;
    out[n++] = {light, true, true};
    auto inner = [&](const char *name, bool shadows, bool intensity) {
        RtData d{};
        // An inner shader that is absent or null adds no target, so a photometric kind can end up
        // with the light alone.
        if (getArg(light, name, &d) && d.u.ptr) out[n++] = {(RtShader *)d.u.ptr, shadows, intensity};
    };
    if (kind == 920) inner("goniometric shader", true, true);
    if (kind == 925) inner("area shader", true, true);
    // The two roles are split for this kind: the sky shader takes the intensity and the area
    // shader takes the shadow settings.
    if (kind == 928) {
        inner("sky shader", false, true);
        inner("area shader", true, false);
    }
    return n;
}

// Passed by value down the tree, so what a studio overrides reaches its own lights and its nested
// studios but not its siblings.
struct Build {
    RtNat32 request;
    // Negative means that no studio or caller has set a resolution yet and the light's own value
    // counts.
    RtInt32 resolution;
    // Compared with the generation stored on each light to tell whether its shadow can be kept.
    RtNat32 generation;
    RtNat32 usage;
};

// Builds one light: the description applied, placed, the shadow and
// intensity settings of the request, its group and its shadow. *cell: a
// positive factor scales the intensity, a negative one receives it, zero
// leaves it.
RtStatus makeLight(RtEntity *studio, LightStudioEntity *s, LightEntity *light, RtTransform *placement,
                   Build build, RtDouble *cell) {
    RtStatus status = applyDescription(light);
    if (RI_STATUS_FAILED(status)) return status;
    RtShader *shader = light->light;
    RtTransform *own = light->primitive ? RiPrimitiveGetTransform(light->primitive) : nullptr;
    RtTransform *t = nullptr;
    if (placement && !(light->flags & RI_LIGHT_NOT_PLACED)) {
        // A copy is needed because the studio's placement is used again for its next light. A
        // light flagged as not placed skips it but still gets the transform of its own primitive.
        t = RiTransformCopy(placement);
        if (t && own) RiTransformConcatenate(t, own);
    } else if (own) {
        t = RiTransformCopy(own);
    }
    const RtNat32 kind = RiLightEntityKind(light);
    Target targets[3];
    const int n = targetsOf(shader, kind, targets);
    // Local copies, because the arguments of this light may change both. They carry over from one
    // target to the next, so the order of the targets matters.
    RtNat32 request = build.request;
    RtInt32 resolution = build.resolution;
    RtDouble reported = 0;
    bool didReport = false;
    for (int i = 0; i < n; ++i) {
        RtShader *target = targets[i].shader;
        if (t) placeShader(target, t);
        if (targets[i].shadows) {
            RtData d{};
            // Nothing in the loop sets the create bit again, so one shadow target without this
            // argument means that no shadow is made for the whole light.
            if (!hasArg(target, "shadows")) {
                request &= ~RI_SHADOW_CREATE;
            } else if (request & RI_SHADOW_FROM_LIGHTS) {
                getArg(target, "shadows", &d);
                request = d.u.n32 ? (request | RI_SHADOW_ON) : (request & ~RI_SHADOW_ON);
            } else {
                getArg(target, "shadows", &d);
                d.u.n32 = (request & RI_SHADOW_ON) ? 1 : 0;
                RiShaderSetArg(target, "shadows", &d);
            }
            if (request & RI_SHADOW_ON) {
                if (getArg(target, "shadow type", &d)) {
                    // The same choice for the type: value 2 is read into the type bit, or the bit
                    // is written back as 2 or 1.
                    if (request & RI_SHADOW_TYPE_FROM_LIGHTS) {
                        request = d.u.n32 == 2 ? (request | RI_SHADOW_TYPE_2) : (request & ~RI_SHADOW_TYPE_2);
                    } else {
                        d.u.n32 = (request & RI_SHADOW_TYPE_2) ? 2 : 1;
                        RiShaderSetArg(target, "shadow type", &d);
                    }
                }
                if (!getArg(target, "shadow resolution", &d)) {
                    request &= ~RI_SHADOW_CREATE;
                } else if (resolution < 0) {
                    resolution = (RtInt32)d.u.n32;
                } else {
                    d.u.n32 = (RtNat32)resolution;
                    RiShaderSetArg(target, "shadow resolution", &d);
                }
            }
        }
        if (targets[i].intensity && *cell != 0) {
            RtData d{};
            if (getArg(target, "intensity", &d)) {
                // A factor of 2 turns an intensity of 0.5 into 1.0 on each target that takes
                // intensity. When the cell is negative, only the first such target reports, so a
                // light with inner shaders is not counted twice.
                if (*cell > 0) {
                    setDouble(target, "intensity", d.u.d * *cell);
                } else if (!didReport) {
                    reported = d.u.d;
                    didReport = true;
                }
            }
        }
    }
    if (t) RiTransformDestroy(t);
    // -1.0 means that no intensity was found. An intensity of 0 is a real answer, and collect
    // accepts it as one.
    if (*cell < 0) *cell = didReport ? reported : -1.0;

    RtSmLightState *a = area();
    if (build.request & RI_SHADOW_GROUPS) {
        // The group is made once and kept on the light for later builds; only the studio's
        // reference to it is made anew each time.
        if (!light->group) {
            light->group = RiLightGroupCreate();
            if (light->group) {
                // A temporary list of one light, needed because the group takes its lights as a
                // list; it is released once they are added.
                RtGenericReference *one = RiGenericReferenceCreate(shader);
                RiLightGroupAddLights(light->group, one);
                RiGenericReferenceDestroy(one, nullptr);
                RiLightGroupSetArg(light->group, 0, &a->groupIntensity);
                RiLightGroupSetArg(light->group, 1, &a->groupColour);
            }
        }
        if (light->group)
            s->groupList = RiLightGroupReferenceAppend(s->groupList, RiLightGroupReferenceCreate(light->group));
    }

    if ((request & RI_SHADOW_CREATE) && (request & RI_SHADOW_ON)) {
        // With a ray core, type 2 shadows and those of resolution 0 need no stored shadow unless
        // "shadow acceleration" is 2, so the light is finished here.
        if (!(request & RI_SHADOW_REALTIME) && a->rayCore && ((request & RI_SHADOW_TYPE_2) || resolution == 0)) {
            RtData d{};
            if (!getArg(shader, "shadow acceleration", &d) || d.u.n32 != 2) return status;
        } else if (resolution < 1) {
            // A shadow still has to be made but has no usable size, so 256 is written. Resolution
            // 0 without a ray core ends here, for example.
            RtData d{};
            if (getArg(shader, "shadow resolution", &d)) {
                d.u.n32 = 256;
                RiShaderSetArg(shader, "shadow resolution", &d);
            }
        }
        if (!(request & RI_SHADOW_REALTIME)) {
            RtLight *k = RiLightAliasGetLight(shader);
            RtInt32 valid = 0;
            if (k && k->shadowData) RiLightShadowMapGetValid(k->shadowData, &valid);
            // The shadow is kept only if it was made for this generation and its map is valid. A
            // light stamped 4 is left alone in build 4 and redone in build 5; one with no shadow
            // data has valid at 0 and is queued.
            if (!(light->shadowGeneration == build.generation && valid)) {
                RiLightDestroyShadow(shader);
                light->shadowGeneration = build.generation;
                status |= RiLightShadowQueueAdd(studio, shader, kind);
            }
        } else if (const RtLightRenderView *v = renderView(); v && v->glShadow) {
            status |= v->glShadow(shader);
        }
    }
    return status;
}

// Multiplies the intensity of every light of the list by the factor.
void scaleLights(RtGenericReference *lights, RtDouble factor) {
    if (!lights) return;
    // Lists are circular and are held by their last node, so stepping first starts at the head and
    // ends with the held node. The other list walks here work the same way.
    RtGenericReference *n = lights;
    do {
        n = n->next;
        auto *shader = (RtShader *)n->datum;
        RtData d{};
        if (getArg(shader, "intensity", &d)) setDouble(shader, "intensity", d.u.d * factor);
    } while (n != lights);
}

// Request, resolution and usage are settled on the way down. Intensities come back through *cell
// when it starts negative, and the lights a parent may scale come back through *scalable.
RtStatus collect(RtEntity *studio, Build build, RtDouble *cell, RtInt32 studioUsage, RtGenericReference **lights,
                 RtGenericReference **scalable);

// One studio: nested studios, then its own lights. Lights are appended to
// *lights; those the studio may scale also to *scalable.
RtStatus collect(RtEntity *studio, Build build, RtDouble *cell, RtInt32 studioUsage, RtGenericReference **lights,
                 RtGenericReference **scalable) {
    LightStudioEntity *s = RiLightStudioFromEntity(studio);
    if (!s) return BAD;
    const RtBitfield f = s->flags;
    // The bit is dropped as soon as a studio decides, so the outermost studio with a setting wins
    // over those nested in it. The shadow type below follows the same rule.
    if (build.request & RI_SHADOW_FROM_LIGHTS) {
        if (f & RI_STUDIO_SHADOWS_ON) build.request = (build.request | RI_SHADOW_ON) & ~RI_SHADOW_FROM_LIGHTS;
        else if (f & RI_STUDIO_SHADOWS_OFF) build.request &= ~RI_SHADOW_FROM_LIGHTS;
    }
    if (build.request & RI_SHADOW_TYPE_FROM_LIGHTS) {
        if (f & RI_STUDIO_SHADOW_TYPE_2) build.request = (build.request | RI_SHADOW_TYPE_2) & ~RI_SHADOW_TYPE_FROM_LIGHTS;
        else if (f & RI_STUDIO_SHADOW_TYPE_1) build.request &= ~RI_SHADOW_TYPE_FROM_LIGHTS;
    }
    // Shadows that are neither on nor left to the lights cannot be wanted, so their creation is
    // ruled out for everything below.
    if (!(build.request & (RI_SHADOW_ON | RI_SHADOW_FROM_LIGHTS))) build.request &= ~RI_SHADOW_CREATE;
    // Applies only while the resolution is undecided: with 512 on the parent and 1024 on a nested
    // studio, both use 512.
    if (build.resolution < 0 && (f & RI_STUDIO_OVERRIDE_RESOLUTION)) build.resolution = (RtInt32)s->shadowRes;
    // -1 leaves the usage to each light. The first studio to override it decides for all studios
    // nested in it.
    if (studioUsage == -1 && (f & RI_STUDIO_OVERRIDE_USAGE)) studioUsage = (RtInt32)s->usage;

    // References from the previous build go first, because makeLight appends to this list and
    // would otherwise list each group twice.
    if (s->groupList) RiLightGroupReferenceDestroy(s->groupList, 0);
    s->groupList = nullptr;

    // Statuses are combined with OR, so one failing light does not stop the others. The result
    // shows that something went wrong but need not equal any single code.
    RtStatus status = RI_OK;
    RtGenericReference *mine = nullptr; // this studio's scalable lights, nested ones included
    RtDouble sum = 0;
    bool reported = false;
    // Kept apart because *cell is overwritten at the end, while each member must start from the
    // caller's value.
    const RtDouble start = *cell;
    forEachMember(s, [&](RtEntity *member) {
        if (!RiLightStudioFromEntity(member)) return;
        RtDouble nested = start;
        // Nested lights land in this studio's list after their own studio has scaled them, so
        // factors multiply. An intensity of 3 under a nested scale of 2 and an outer scale of 0.5
        // goes to 6 and back to 3.
        status |= collect(member, build, &nested, studioUsage, lights, &mine);
        if (start < 0 && nested >= 0) {
            sum += nested;
            reported = true;
        }
    });

    // The placement is rebuilt for each build, since it depends on the session view. It stays on
    // the studio until the next build replaces it.
    if (s->placement) RiTransformDestroy(s->placement);
    const RtLightRenderView *v = renderView();
    s->placement = RiOrientationGetTransform(&s->orientation, nullptr, v ? v->sessionView : nullptr);
    // A null placement makes makeLight use only the transform of the light's own primitive.
    RtTransform *placement = s->fixedPlacement ? nullptr : s->placement;

    RtEntityRef *selected = nullptr;
    RiLightStudioSelectLights(studio, studioUsage, build.usage, &selected);
    RtGenericReference *own = nullptr; // this studio's own built lights
    for (RtEntityRef *n = selected; n; n = n->next) {
        LightEntity *light = RiLightFromEntity(n->entity);
        if (!light) continue;
        // Zero tells makeLight neither to scale this light nor to report its intensity.
        RtDouble lightCell = (light->flags & RI_LIGHT_NOT_SCALED) ? 0.0 : start;
        const RtStatus one = makeLight(studio, s, light, placement, build, &lightCell);
        status |= one;
        // A light that failed is left out of the lists, but its status has already been recorded.
        if (RI_STATUS_FAILED(one) || !light->light) continue;
        *lights = RiGenericReferenceAppend(*lights, RiGenericReferenceCreate(light->light));
        own = RiGenericReferenceAppend(own, RiGenericReferenceCreate(light->light));
        // An unscaled light still belongs to the result and to the studio's group; it is only kept
        // from the studio factors.
        if (light->flags & RI_LIGHT_NOT_SCALED) continue;
        mine = RiGenericReferenceAppend(mine, RiGenericReferenceCreate(light->light));
        if (start < 0 && lightCell >= 0) {
            sum += lightCell;
            reported = true;
        }
    }
    RiEntityRefDestroyBody(selected);

    RtDouble factor = 1.0;
    // A scale of zero means no scaling, not darkness.
    if (s->intensityScale > 1e-10) {
        // Normalising makes the sum equal the scale: a sum of 8 with scale 2 gives factor 0.25 and
        // reports 2. Without it the factor is 2 and the sum 16. Intensities are summed only when
        // *cell started negative, so otherwise the plain factor applies.
        if ((f & RI_STUDIO_NORMALISE) && sum >= 1e-10) {
            factor = s->intensityScale / sum;
            sum = s->intensityScale;
        } else {
            factor = s->intensityScale;
            sum *= s->intensityScale;
        }
    }
    if (build.request & RI_SHADOW_GROUPS) {
        if (!s->studioGroup) s->studioGroup = RiLightGroupCreate();
        if (s->studioGroup) {
            RiLightGroupAddLights(s->studioGroup, nullptr);
            if (own) RiLightGroupAddLights(s->studioGroup, own);
            RtData d{};
            d.type = RI_TYPE_FLOAT;
            // Stored even when it is 1.0, because RiLightStudioGetGroups reads it later to take
            // the factor out of the shaders again.
            d.u.d = factor;
            RiLightGroupSetArg(s->studioGroup, 0, &d);
        }
    }
    if (fabs(factor - 1.0) >= 1e-10) scaleLights(mine, factor);
    // The parent receives the sum after this studio's scaling, so its own normalising works on the
    // final intensities.
    if (start < 0) *cell = reported ? sum : -1.0;
    *scalable = RiGenericReferenceAppend(*scalable, mine);
    // Only this list is released here. The scalable one has been joined to the caller's, and
    // RiLightStudioCollectLights frees it once the whole tree is done.
    if (own) RiGenericReferenceDestroy(own, nullptr);
    return status;
}

// The shadow request of the view being rendered.
RtNat32 shadowRequest(const RtLightRenderView *v) {
    // Without a view the request is empty: no shadows and no groups.
    if (!v) return 0;
    RtNat32 request;
    if (hasCapabilities(v, 3)) {
        if (v->glShadow) {
            request = 0x30Au;
            // The two controls are switched on only when the view can make such shadows through
            // its callback.
            for (RtControlId id : GL_SHADOW_CONTROLS) {
                RtData one{};
                one.type = RI_TYPE_ENUM;
                one.u.n32 = 1;
                RiControlSet(id, &one);
            }
        } else {
            request = 0xAu;
        }
    } else if (hasCapabilities(v, 32)) {
        request = 0xAu;
    } else {
        request = 0x10Au;
    }
    // RiLightStudioGetGroups tests the same capability, so the groups it needs exist after a build
    // for that view.
    if (hasCapabilities(v, 64)) request |= RI_SHADOW_GROUPS;
    return request;
}

// Counts the per-light groups and the studios holding them in a studio tree.
void countGroups(LightStudioEntity *s, RtInt32 *lights, RtInt32 *studios) {
    RtInt32 mine = 0;
    if (RtGenericReference *g = s->groupList) {
        RtGenericReference *n = g;
        do {
            n = n->next;
            ++mine;
        } while (n != g);
    }
    *lights += mine;
    // A studio without groups of its own is not counted. Three groups in the outer studio and four
    // in a nested one give 7 lights and 2 studios.
    if (mine) ++*studios;
    forEachMember(s, [&](RtEntity *m) {
        if (LightStudioEntity *nested = RiLightStudioFromEntity(m)) countGroups(nested, lights, studios);
    });
}

template <typename F> void forEachStudio(LightStudioEntity *s, F f) {
    // The parent is visited before its nested studios, the reverse of collect.
    f(s);
    forEachMember(s, [&](RtEntity *m) {
        if (LightStudioEntity *nested = RiLightStudioFromEntity(m)) forEachStudio(nested, f);
    });
}

template <typename F> void forEachGroup(RtGenericReference *list, F f) {
    if (!list) return;
    RtGenericReference *n = list;
    do {
        n = n->next;
        if (n->datum) f((RtLightGroup *)n->datum);
    } while (n != list);
}

template <typename F> void forEachLightOf(RtLightGroup *g, F f) {
    RtGenericReference *lights = RiLightGroupGetLights(g);
    if (!lights) return;
    RtGenericReference *n = lights;
    do {
        n = n->next;
        if (n->datum) f((RtShader *)n->datum);
    } while (n != lights);
    // The list handed out by the group is released by its reader, so f must not keep the nodes.
    RiGenericReferenceDestroy(lights, nullptr);
}

RtStatus geometry(RtEntity *studio, RtNat32 usage, RtInt32 studioUsage, RtGenericReference **out) {
    LightStudioEntity *s = RiLightStudioFromEntity(studio);
    if (!s) return BAD;
    // The same override rule as in collect, so the primitives drawn belong to the lights that a
    // build would select.
    if (studioUsage == -1 && (s->flags & RI_STUDIO_OVERRIDE_USAGE)) studioUsage = (RtInt32)s->usage;
    RtStatus status = RI_OK;
    // Nested studios come before the hidden test below, so hiding a studio's geometry does not
    // hide theirs.
    forEachMember(s, [&](RtEntity *m) {
        if (RiLightStudioFromEntity(m)) status |= geometry(m, usage, studioUsage, out);
    });
    // The selected flag wins twice: it shows the geometry of a hidden studio, and below it also
    // shows lights marked as having none.
    if (s->flags & RI_STUDIO_GEOMETRY_HIDDEN && !(s->flags & RI_STUDIO_GEOMETRY_SELECTED)) return status;
    RtEntityRef *selected = nullptr;
    RiLightStudioSelectLights(studio, studioUsage, usage, &selected);
    for (RtEntityRef *n = selected; n; n = n->next) {
        LightEntity *light = RiLightFromEntity(n->entity);
        if (!light) continue;
        if (!(s->flags & RI_STUDIO_GEOMETRY_SELECTED) && (light->flags & RI_LIGHT_NO_GEOMETRY)) continue;
        RtData d{};
        // A light without a primitive is passed over and does not change the status.
        if (RiEntityGetVariableBody(n->entity, 0x708003u, &d) == RI_OK && d.u.ptr)
            *out = RiGenericReferenceAppend(*out, RiGenericReferenceCreate(d.u.ptr));
    }
    RiEntityRefDestroyBody(selected);
    return status;
}

} // namespace

extern "C" {

RtStatus RiLightStudioSetRenderView(const RtLightRenderView *view) {
    if (!area()) return BAD;
    // Only the pointer is kept, so the view must stay alive until another one, or null, is set.
    area()->render = view;
    return RI_OK;
}

RtInt32 RiLightStudioSelectLights(RtEntity *studio, RtInt32 studioUsage, RtNat32 requested, RtEntityRef **list) {
    LightStudioEntity *s = RiLightStudioFromEntity(studio);
    if (!s || !list || studioUsage == 0) return 0;
    RtInt32 count = 0;
    const bool activeOnly = s->flags & RI_STUDIO_ACTIVE_ONLY;
    forEachMember(s, [&](RtEntity *member) {
        LightEntity *light = RiLightFromEntity(member);
        if (!light) return;
        // The studio flag changes which mark counts: either the light must be marked active, or it
        // merely must not be switched off.
        const bool enabled = activeOnly ? (light->flags & RI_LIGHT_ACTIVE) != 0 : !(light->flags & RI_LIGHT_OFF);
        if (!enabled) return;
        // Any studio usage other than -1 replaces the light's own usage completely.
        const RtNat32 usage = studioUsage == -1 ? light->usage : (RtNat32)studioUsage;
        // All requested bits must be present. Usage 5 satisfies a request for 4 but not one for 6,
        // since 5 & 6 is only 4.
        if ((usage & requested) != requested) return;
        *list = RiEntityRefPrependBody(*list, member);
        ++count;
    });
    // Lights were put at the front of the list one by one, so it runs in the reverse of directory
    // order, before anything the caller had in it.
    return count;
}

RtStatus RiLightStudioCollectLights(RtEntity *studio, RtNat32 request, RtInt32 resolution, RtDouble *intensity,
                                    RtNat32 generation, RtInt32 studioUsage, RtNat32 usage,
                                    RtGenericReference **lights) {
    // The sign of *intensity selects scaling, reporting or neither, as in makeLight. New lights
    // are appended to *lights, so the caller must start it at null or with a valid list.
    if (!lights || !intensity) return BAD;
    RtGenericReference *scalable = nullptr;
    const RtStatus status = collect(studio, Build{request, resolution, generation, usage}, intensity, studioUsage,
                                    lights, &scalable);
    if (scalable) RiGenericReferenceDestroy(scalable, nullptr);
    return status;
}

RtStatus RiLightStudioBuildLights(RtEntity *studio, RtGenericReference **lights) {
    LightStudioEntity *s = RiLightStudioFromEntity(studio);
    if (!s || !lights) return BAD;
    *lights = nullptr;
    const RtLightRenderView *v = renderView();
    const RtNat32 request = shadowRequest(v);
    // A negative start asks for intensities to be summed, which normalising studios need. The
    // total itself is not used here.
    RtDouble cell = -1.0;
    RtStatus status = RiLightStudioCollectLights(studio, request, -1, &cell, v ? v->shadowGeneration : 0, -1,
                                                 requestedUsage(v), lights);
    // The queue is run even after a failed collection, so that its entries do not linger into the
    // next build.
    status |= RiLightShadowQueueRun();
    if (!RI_STATUS_FAILED(status)) {
        // These marks are set only after success; RiLightStudioGetGroups refuses to work without
        // the second one.
        s->buildState |= RI_STUDIO_BUILT;
        if (request & RI_SHADOW_GROUPS) s->buildState |= RI_STUDIO_BUILT_GROUPS;
    }
    return status;
}

RtStatus RiLightStudioGetGroups(RtEntity *studio, RtGenericReference **groups) {
    LightStudioEntity *s = RiLightStudioFromEntity(studio);
    if (!s || !groups) return BAD;
    *groups = nullptr;
    // A view that cannot use groups gets an empty list and RI_OK, not an error.
    if (!hasCapabilities(renderView(), 64)) return RI_OK;
    if (!(s->buildState & RI_STUDIO_BUILT_GROUPS)) return BAD;
    RtInt32 lightCount = 0, studioCount = 0;
    countGroups(s, &lightCount, &studioCount);
    // The result is kept short. Seven lights in seven studios share one group, seven lights in two
    // studios give one group per studio, and up to six lights get a group each.
    if (lightCount > 6 && studioCount > 6) {
        if (!s->studioGroup) {
            s->studioGroup = RiLightGroupCreate();
            if (!s->studioGroup) return RI_ERR_NO_MEMORY;
            if (s->intensityScale > 1e-10) {
                RtData d{};
                d.type = RI_TYPE_FLOAT;
                d.u.d = s->intensityScale;
                RiLightGroupSetArg(s->studioGroup, 0, &d);
            }
        }
        // Only nested studios are added, because collect has already put this studio's own lights
        // into its group.
        forEachMember(s, [&](RtEntity *m) {
            LightStudioEntity *nested = RiLightStudioFromEntity(m);
            if (!nested) return;
            forEachStudio(nested, [&](LightStudioEntity *each) {
                forEachGroup(each->groupList, [&](RtLightGroup *g) {
                    RtGenericReference *l = RiLightGroupGetLights(g);
                    if (l) {
                        RiLightGroupAddLights(s->studioGroup, l);
                        RiGenericReferenceDestroy(l, nullptr);
                    }
                });
            });
        });
        *groups = RiLightGroupReferenceCreate(s->studioGroup);
    } else if (lightCount > 6) {
        forEachStudio(s, [&](LightStudioEntity *each) {
            if (!each->groupList || !each->studioGroup) return;
            RtData d{};
            // The build multiplied this factor into the lights and also stored it in the group. A
            // scaled light of intensity 3 with factor 2 holds 6; dividing brings it back to 3
            // beside the group's 2, so the factor counts once.
            RiLightGroupGetArg(each->studioGroup, 0, &d);
            const RtDouble factor = d.u.d;
            // Besides sparing a pointless division by 1, this keeps a factor of 0 from being
            // divided by.
            if (fabs(factor - 1.0) >= 1e-10 && factor != 0)
                forEachLightOf(each->studioGroup, [&](RtShader *light) {
                    RtData i{};
                    if (getArg(light, "intensity", &i)) setDouble(light, "intensity", i.u.d / factor);
                });
            *groups = RiLightGroupReferenceAppend(*groups, RiLightGroupReferenceCreate(each->studioGroup));
        });
    } else {
        forEachStudio(s, [&](LightStudioEntity *each) {
            forEachGroup(each->groupList, [&](RtLightGroup *g) {
                forEachLightOf(g, [&](RtShader *light) {
                    RtData d{};
                    if (getArg(light, "intensity", &d)) {
                        // The intensity moves from the shader to the group: 2.5 becomes 2.5 on the
                        // group and 1.0 on the light, which leaves the product unchanged.
                        RtData a{};
                        a.type = RI_TYPE_FLOAT;
                        a.u.d = d.u.d;
                        RiLightGroupSetArg(g, 0, &a);
                        setDouble(light, "intensity", 1.0);
                    }
                    if (getArg(light, "colour", &d)) {
                        // The colour must be copied before d is overwritten with ones, since the
                        // group takes the old colour and the light becomes white.
                        RtData c = d;
                        c.type = RI_TYPE_COLOUR;
                        RiLightGroupSetArg(g, 1, &c);
                        d.u.dv[0] = d.u.dv[1] = d.u.dv[2] = 1.0;
                        RiShaderSetArg(light, "colour", &d);
                    }
                });
                *groups = RiLightGroupReferenceAppend(*groups, RiLightGroupReferenceCreate(g));
            });
        });
    }
    s->buildState |= RI_STUDIO_GROUPS_GATHERED;
    return RI_OK;
}

RtStatus RiLightStudioGetGeometry(RtEntity *studio, RtGenericReference **primitives) {
    if (!primitives) return BAD;
    *primitives = nullptr;
    const RtLightRenderView *v = renderView();
    // Without a view the answer is 2 with an empty list, because the view decides which usage is
    // drawn.
    if (!v) return 2;
    return geometry(studio, requestedUsage(v), -1, primitives);
}

RtInt32 RiLightStudioFindLightsForView(RtEntity *entity, RtEntityRef **list) {
    RtData d{};
    // -1 reports that no studio could be read from the entity, while 0 means that there is no
    // light studio or that no light matched.
    if (RiEntityGetVariableBody(entity, 6, &d) != RI_OK) return -1;
    auto *target = (RtEntity *)d.u.ptr;
    if (!target || !RiEntityIsTypeBody(target, RI_LIGHT_STUDIO_TYPE)) return 0;
    LightStudioEntity *s = RiLightStudioFromEntity(target);
    if (!s) return -1;
    // The studio's usage is passed as it stands, so a value of 0 selects nothing.
    return RiLightStudioSelectLights(target, (RtInt32)s->usage, requestedUsage(renderView()), list);
}

RtInt32 RiLightShadowPasses(RtNat32 kind, RtShader *light) {
    switch (kind) {
    case 107: case 573: case 587: case 920: case 925: case 928: return 6;
    case 1565: case 1589: {
        RtData d{};
        // A missing or non-positive sample count falls through to 1. The result must not be zero,
        // because the queue divides by it.
        if (getArg(light, "number of samples", &d) && (RtInt32)d.u.n32 > 0) return (RtInt32)d.u.n32;
        return 1;
    }
    default: return 1;
    }
}

RtStatus RiLightShadowQueueAdd(RtEntity *studio, RtShader *light, RtNat32 kind) {
    RtSmLightState *a = area();
    if (!a || !light) return BAD;
    if (a->queueLength == a->queueCapacity) {
        const RtInt32 capacity = a->queueCapacity + 8;
        // The new block goes into a separate variable so that a failed growth leaves the old queue
        // and its capacity intact.
        auto *grown = (LightShadowRecord *)RiReallocate(a->queue, (size_t)capacity * sizeof(LightShadowRecord));
        if (!grown) return RI_ERR_NO_MEMORY;
        a->queue = grown;
        a->queueCapacity = capacity;
    }
    // The node is made before a record is taken, so running out of memory cannot leave the records
    // and the light list with different lengths.
    RtGenericReference *node = RiGenericReferenceCreate(light);
    if (!node) return RI_ERR_NO_MEMORY;
    LightShadowRecord &r = a->queue[a->queueLength++];
    r.studio = studio;
    r.light = light;
    r.passes = RiLightShadowPasses(kind, light);
    // The part of this light's progress that one pass stands for: 1/6 for a light with six passes.
    r.share = 1.0 / r.passes;
    a->queuedLights = RiGenericReferenceAppend(a->queuedLights, node);
    return RI_OK;
}

RtStatus RiLightShadowQueueClear(void) {
    RtSmLightState *a = area();
    if (!a) return BAD;
    if (a->queuedLights) RiGenericReferenceDestroy(a->queuedLights, nullptr);
    a->queuedLights = nullptr;
    // The record buffer and its capacity are kept for the next build; only the length goes back to
    // zero.
    a->queueLength = 0;
    a->cursor = 0;
    a->passesDone = 0;
    a->step = 0;
    return RI_OK;
}

RtStatus RiLightShadowQueueRun(void) {
    RtSmLightState *a = area();
    if (!a) return BAD;
    if (!a->queueLength) return RI_OK;
    a->cursor = 0;
    a->passesDone = 0;
    // Each light gets an equal part of the progress: 0.25 with four queued. The empty queue was
    // ruled out above, so this cannot divide by zero.
    a->step = 1.0 / a->queueLength;
    const bool progress = RiSesmanProgressBegin(nullptr, PROGRESS_SHADOWS, 9u, 619) == RI_OK;
    const RtStatus status = RiLightListCreateShadows(a->queuedLights);
    // Clearing waits until the shadows are made, because RiLightShadowQueueStep reads the records
    // and the cursor. It happens on failure too, so no light is queued twice.
    RiLightShadowQueueClear();
    // Ended only if it was really begun.
    if (progress) RiSesmanProgressEnd(nullptr, PROGRESS_SHADOWS);
    return status;
}

// Answers 2 when no shadow queue is being worked through.
RtStatus RiLightShadowQueueStep(void) {
    RtSmLightState *a = area();
    if (!a || a->cursor >= a->queueLength) return 2;
    const LightShadowRecord &r = a->queue[a->cursor];
    // Counts the finished lights plus the pass now reported. With four lights, the cursor at 1 and
    // two of six passes done, this is 0.25 * (1 + 3/6) = 0.375, shown as 37.5.
    const RtDouble done = a->step * (a->cursor + (a->passesDone + 1) * r.share);
    RiSesmanProgressValue(PROGRESS_SHADOWS, done * 100.0, 605, smEntityNameText(r.studio));
    // After a light's last pass the cursor moves on and the pass count restarts, so steps must
    // come in queue order, one for each pass.
    if (++a->passesDone >= r.passes) {
        ++a->cursor;
        a->passesDone = 0;
    }
    return RI_OK;
}

} // extern "C"
