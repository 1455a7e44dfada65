/*
 * changes.cpp - change detection of a regeneration: what changed between
 * the snapshot the cache holds and the current one (lights, light groups,
 * foreground, background, tone, materials), which material nodes and
 * layers that touches, and how each layer is shaded again (keep, re-shade,
 * re-shade the background, background unchanged). Layers whose light terms
 * can no longer be trusted have them reset so that every light is
 * evaluated again; child layers of changed secondary-ray kinds are dropped.
 */
#include "cacheint.h"

#include "quarn/rimaterial.h"
#include "quarn/rimodelstate.h"
#include "quarn/rireflect.h"
#include "quarn/rigeom.h"
#include "quarn/rishaddb.h"
#include "quarn/ritone.h"

#include <map>
#include <vector>

namespace {

constexpr RtNat32 FULL = 0x10024u; /* changed, trace again, terms reset */

/* The material comparisons of one node, made before any geometry
 * comparison: the shading module refuses its listed compare modes after a
 * geometry comparison has run. */
struct MaterialAnswers {
    bool bitsOk = false, termsOk = false, bothOk = false, raysOk = false;
    bool edited = false; /* the node of the edited material: changed in any case */
    RtNat32 bits = 0, terms = 0, both = 0;
    std::vector<RtNat32> rays;
};

struct Global {
    std::map<const RtIIRMaterialNode *, MaterialAnswers> answers;
    RtMaterial *edited = nullptr; /* edited-material mode */
    bool lights = false, strictGroups = false, groups = false, foreground = false, background = false,
         tone = false, special = false;
    bool noRayTracing = false;
    RtModelState *previous = nullptr, *current = nullptr;
    RtIIRObject *cache = nullptr;
};

/* The edited-material bookkeeping of a regeneration: the edited material
 * and its id once it was compared, written back into the previous snapshot
 * at the end. */
RtMaterial *gEditedMaterial = nullptr;
RtNat32 gEditedId = 0;

/* The first word of a comparison answer (a list's first value). */
RtNat32 firstOf(const RtData &answer) {
    if (answer.type == (RtType)RI_MODELSTATE_TYPE_LIST)
        return answer.u.ptr ? *static_cast<const RtNat32 *>(answer.u.ptr) : 0x50000u;
    return answer.u.n32;
}

/* The material answers of the edited material against the previous
 * snapshot's material (and texture space) of the node's tag. */
void editedAnswers(const Global &g, RtIIRMaterialNode *n, MaterialAnswers &a) {
    a.edited = true;
    RtData d{};
    RtMaterial *before =
        RiModelStateEnquire(g.previous, RI_MODELSTATE_MATERIALS, n->tag, nullptr, &d) == 0
            ? static_cast<RtMaterial *>(d.u.ptr) : nullptr;
    RtData answer{};
    a.bitsOk = RiMaterialCompare(before, g.edited, RI_COMPARE_CLASS_BITS, &answer) == 0;
    a.bits = a.bitsOk ? answer.u.n32 : 0;
    RtData t{};
    RtShader *spaceBefore =
        RiModelStateEnquire(g.previous, RI_MODELSTATE_TEXTURE_SPACES, n->tag, nullptr, &t) == 0
            ? static_cast<RtShader *>(t.u.ptr) : nullptr;
    RtShader *space = n->prim ? RiPrimitiveGetTextureSpace(n->prim) : nullptr;
    if (space || spaceBefore) {
        RtInt32 differs = 0;
        if (!space || !spaceBefore || RiShaderCompare(spaceBefore, space, &differs, nullptr) != 0 || differs)
            a.bits |= RI_COMPARE_BIT_TEXTURE_SPACE;
    }
    if (a.bitsOk && a.bits && !(a.bits & RI_COMPARE_BIT_DISPLACEMENT)) {
        answer = RtData{};
        a.termsOk = RiMaterialCompare(before, g.edited, RI_COMPARE_TERMS_ONLY_SECOND, &answer) == 0;
        a.terms = firstOf(answer);
        answer = RtData{};
        a.bothOk = RiMaterialCompare(before, g.edited, RI_COMPARE_TERMS_BOTH_DIFFERENT, &answer) == 0;
        a.both = firstOf(answer);
    }
    answer = RtData{};
    a.raysOk = RiMaterialCompare(before, g.edited, RI_COMPARE_RAYS_FIRST_CHANGED, &answer) == 0;
    if (a.raysOk && answer.type == (RtType)RI_MODELSTATE_TYPE_LIST && answer.u.ptr)
        for (const RtNat32 *k = static_cast<const RtNat32 *>(answer.u.ptr); *k != 0x50000u; ++k) a.rays.push_back(*k);
    gEditedMaterial = g.edited;
    gEditedId = RiMaterialGetId(g.edited);
}

bool unchangedValue(RtNat32 v) { return v == 0x50000u || v == 0x50004u; }

/* Compares one class (object 0: the whole class) under a mode; false when
 * the comparison failed. *value is the answer's first word. */
bool compare(const Global &g, RtNat32 classId, RtNat32 objectId, RtNat32 mode, RtNat32 *value,
             const RtData **full = nullptr) {
    static RtData answer;
    answer = RtData{};
    RtData m{};
    m.type = RI_TYPE_ENUM;
    m.u.n32 = mode;
    if (RiModelStateCompare(g.previous, g.current, classId, objectId, mode ? &m : nullptr, &answer) != 0) return false;
    if (answer.type == (RtType)RI_MODELSTATE_TYPE_LIST)
        *value = answer.u.ptr ? *static_cast<const RtNat32 *>(answer.u.ptr) : 0x50000u;
    else
        *value = answer.u.n32;
    if (full) *full = &answer;
    return true;
}

bool classChanged(const Global &g, RtNat32 classId, RtNat32 mode = 0) {
    RtNat32 v = 0;
    if (!compare(g, classId, 0, mode, &v)) return true;
    return !unchangedValue(v);
}

/* Flag word of a shader; true when it cannot be read. */
bool flagWord(RtShader *shader, RtNat32 index, RtBitfield mask) {
    if (!shader) return false;
    RtBitfield f = 0;
    if (RiShaderGetFlags(shader, index, &f) != 0) return true;
    return (f & mask) != 0;
}

bool wordIsOneOrThree(RtShader *shader) {
    if (!shader) return false;
    RtBitfield f = 0;
    if (RiShaderGetFlags(shader, 0, &f) != 0) return false;
    return f == 1 || f == 3;
}

RtShader *shaderOf(RtMaterial *m, RtNat32 cls) { return m ? RiMaterialGetShader(m, cls) : nullptr; }

/* The reflectance shader decides: always changing, or depending on what
 * changed around it. */
bool shaderTestFull(const Global &g, RtMaterial *m) {
    RtShader *r = shaderOf(m, RI_SHADER_CLASS_REFLECTANCE);
    if (!r) return false;
    RtBitfield f = 0;
    if (RiShaderGetFlags(r, 4, &f) != 0) return true;
    return (f & 0x80u) || ((f & 0x20u) && g.foreground) || ((f & 0x40u) && g.background);
}

bool examine(Global &g, RtIIRLayer *layer);

/* The node's own change, from the global flags or its material. */
void judgeNode(Global &g, RtIIRMaterialNode *node) {
    RtMaterial *m = node->material;
    bool changed = false;
    RtNat32 flags = 0;
    if (g.lights || g.strictGroups) {
        flags |= FULL;
    } else if (g.groups || g.special) {
        changed = true;
    } else {
        const MaterialAnswers &a = g.answers[node];
        const RtNat32 r = a.bits;
        if (a.edited) changed = true;
        if (g.edited && !a.edited) {
            /* edited-material mode: only the edited material is compared */
        } else if (!a.bitsOk) {
            flags |= FULL;
        } else if (r) {
            changed = true;
            if (r & RI_COMPARE_BIT_DISPLACEMENT) flags |= FULL;
            else if (!a.termsOk || a.terms != 0x50000u)
                flags |= FULL;
            else if (!a.bothOk || a.both != 0x50000u)
                flags |= FULL;
            else if ((wordIsOneOrThree(shaderOf(m, RI_SHADER_CLASS_REFLECTANCE)) ||
                      wordIsOneOrThree(shaderOf(m, RI_SHADER_CLASS_TRANSPARENCY)) ||
                      wordIsOneOrThree(shaderOf(m, RI_SHADER_CLASS_DISPLACEMENT))) &&
                     (r & RI_COMPARE_BIT_TEXTURE_SPACE))
                flags |= FULL;
            else if (shaderTestFull(g, m))
                flags |= FULL;
        } else {
            RtNat32 bits = 0;
            bool ok = compare(g, RI_MODELSTATE_GEOMETRY, node->tag, RI_MODELSTATE_MODE_GEOMETRY_BITS, &bits);
            if (ok && !(bits & RI_MODELSTATE_GEOMETRY_TEXTURE_SPACE)) {
                if (shaderTestFull(g, m)) flags |= FULL;
            } else {
                changed = true;
                if (wordIsOneOrThree(shaderOf(m, RI_SHADER_CLASS_REFLECTANCE)) ||
                    wordIsOneOrThree(shaderOf(m, RI_SHADER_CLASS_DISPLACEMENT)) ||
                    wordIsOneOrThree(shaderOf(m, RI_SHADER_CLASS_TRANSPARENCY)) || shaderTestFull(g, m))
                    flags |= FULL;
            }
        }
        /* Which secondary-ray kinds the material change reaches. */
        for (RtNat32 &c : node->codes) c = RI_IIR_CODE_UNCHANGED;
        if (!a.raysOk) {
            for (RtNat32 &c : node->codes) c = RI_IIR_CODE_CHANGED;
            flags |= RI_IIR_NODE_CODES_SET;
            changed = true;
        } else if (!g.noRayTracing) {
            bool any = false;
            for (RtNat32 k : a.rays)
                if (k < 4) {
                    node->codes[k] = RI_IIR_CODE_CHANGED;
                    any = true;
                }
            if (any) {
                flags |= 0x28040u;
                changed = true;
            }
        }
        if (!(r & RI_COMPARE_BIT_DISPLACEMENT) && (!a.bitsOk || (r & RI_COMPARE_BIT_DISPLACEMENT)) && !g.noRayTracing) {
            node->codes[0] = node->codes[1] = node->codes[2] = RI_IIR_CODE_CHANGED;
            flags |= RI_IIR_NODE_CODES_SET;
            changed = true;
        }
    }
    node->flags |= flags;
    if (changed || (flags & RI_IIR_NODE_CHANGED) || g.foreground ||
        flagWord(shaderOf(m, RI_SHADER_CLASS_COLOUR), 4, 0x80u) ||
        flagWord(shaderOf(m, RI_SHADER_CLASS_TRANSPARENCY), 4, 0x80u) ||
        flagWord(shaderOf(m, RI_SHADER_CLASS_REFLECTANCE), 4, 0x80u) ||
        flagWord(shaderOf(m, RI_SHADER_CLASS_DISPLACEMENT), 4, 0x80u))
        node->flags |= RI_IIR_NODE_CHANGED;
    else
        node->flags &= ~RI_IIR_NODE_CHANGED;
}

/* Examines a layer and its children; answers whether the layer changed. */
bool examine(Global &g, RtIIRLayer *layer) {
    RtIIRMaterialNode *node = layer->node;
    if (!node) return false;
    if (!(node->flags & RI_IIR_NODE_EXAMINED)) {
        if (!layer->prim || (node->flags & RI_IIR_NODE_NO_PRIM)) {
            if (g.background || g.foreground || g.tone) node->flags |= RI_IIR_NODE_CHANGED;
            else node->flags &= ~RI_IIR_NODE_CHANGED;
        } else {
            judgeNode(g, node);
        }
        node->flags |= RI_IIR_NODE_EXAMINED;
    }
    if (node->flags & RI_IIR_NODE_RETRACE) {
        riIIRLayerResetTerms(layer);
        node->flags |= RI_IIR_NODE_TERMS_RESET;
    }
    if (node->flags & RI_IIR_NODE_CODES_SET) {
        for (RtNat32 k = 0; k < 4; ++k)
            if (node->codes[k] != RI_IIR_CODE_UNCHANGED) riIIRLayerReleaseChildren(g.cache, layer, k);
        node->flags |= RI_IIR_NODE_CHILDREN_DROPPED;
    }
    bool changed = (node->flags & RI_IIR_NODE_CHANGED) != 0;
    for (RtNat32 k = 0; k < 4; ++k) {
        if (!layer->children[k]) continue;
        for (RtIIRLayer *child = layer->children[k]->head; child; child = child->next)
            if (examine(g, child)) {
                node->flags |= RI_IIR_NODE_CHILD_CHANGED;
                changed = true;
            }
    }
    const bool background = !layer->prim;
    layer->shadeKind = background ? (changed ? RI_IIR_SHADE_BACKGROUND : RI_IIR_SHADE_BACKGROUND_KEEP)
                                  : (changed ? RI_IIR_SHADE_RESHADE : RI_IIR_SHADE_KEEP);
    layer->state &= ~0x8u;
    return changed;
}

} // namespace

RtStatus riIIRDetectChanges(RtIIRObject *object, RtModelState *previous, RtModelState *current,
                            std::vector<RtIIRLayer *> *changed) {
    if (!object || !previous || !current || !changed) return RI_IIR_STATUS_BAD;
    RtIIRObject *cache = object;
    Global g;
    g.previous = previous;
    g.current = current;
    g.cache = cache;
    g.noRayTracing = object->noRayTracing != 0;
    RtIIRState *s = iir::state();
    RtMaterial *edited = s && (s->regenerateFlags & 0x2u) ? static_cast<RtMaterial *>(s->editMaterial) : nullptr;
    g.edited = edited;

    /* 1. Refresh the nodes from the scene. */
    if (RtIIRMaterialNode *head = cache->materialRing) {
        RtIIRMaterialNode *n = head;
        do {
            n->flags &= RI_IIR_NODE_NO_PRIM | 0x2u;
            for (RtNat32 &c : n->codes) c = RI_IIR_CODE_UNKNOWN;
            if (n->prim) {
                n->material = RiPrimitiveGetMaterial(n->prim);
                if (edited && RiMaterialGetId(edited) == n->triple.material) n->material = edited;
            }
            n = n->next;
        } while (n != head);
    }
    /* The material comparisons of every node, before any geometry one. */
    if (RtIIRMaterialNode *head = cache->materialRing) {
        RtIIRMaterialNode *n = head;
        do {
            if (n->prim && g.edited && n->triple.material == RiMaterialGetId(g.edited)) {
                editedAnswers(g, n, g.answers[n]);
            } else if (n->prim) {
                MaterialAnswers &a = g.answers[n];
                a.bitsOk = compare(g, RI_MODELSTATE_MATERIALS, n->tag, RI_COMPARE_CLASS_BITS, &a.bits);
                if (a.bitsOk && a.bits && !(a.bits & RI_COMPARE_BIT_DISPLACEMENT)) {
                    a.termsOk = compare(g, RI_MODELSTATE_MATERIALS, n->tag, RI_COMPARE_TERMS_ONLY_SECOND, &a.terms);
                    a.bothOk = compare(g, RI_MODELSTATE_MATERIALS, n->tag, RI_COMPARE_TERMS_BOTH_DIFFERENT, &a.both);
                }
                const RtData *answer = nullptr;
                RtNat32 first = 0;
                a.raysOk = compare(g, RI_MODELSTATE_MATERIALS, n->tag, RI_COMPARE_RAYS_FIRST_CHANGED, &first, &answer);
                if (a.raysOk && answer && answer->type == (RtType)RI_MODELSTATE_TYPE_LIST && answer->u.ptr)
                    for (const RtNat32 *k = static_cast<const RtNat32 *>(answer->u.ptr); *k != 0x50000u; ++k)
                        a.rays.push_back(*k);
            }
            n = n->next;
        } while (n != head);
    }
    /* 2-6. What changed around the surfaces. */
    g.lights = classChanged(g, RI_MODELSTATE_LIGHTS);
    g.strictGroups = classChanged(g, RI_MODELSTATE_LIGHT_GROUPS, RI_MODELSTATE_MODE_STRUCTURE);
    RtStatus status = 0;
    if (g.strictGroups) {
        status |= riIIRLightSlotsSetup(cache, 1);
        g.groups = true;
    } else {
        g.groups = classChanged(g, RI_MODELSTATE_LIGHT_GROUPS, RI_MODELSTATE_MODE_COMMON);
    }
    g.foreground = classChanged(g, RI_MODELSTATE_FOREGROUND) || flagWord(RiForegroundGet(), 4, 0x80u);
    g.background = classChanged(g, RI_MODELSTATE_BACKGROUND) || flagWord(RiBackgroundGet(), 4, 0x80u);
    g.tone = classChanged(g, RI_MODELSTATE_TONE_SHADERS);
    /* 8. Every top-level layer. */
    changed->clear();
    for (RtIIRLayer *l = cache->layers ? cache->layers->head : nullptr; l; l = l->next) {
        bool c = examine(g, l);
        if (g.tone && l->node) {
            l->node->flags |= RI_IIR_NODE_CHANGED;
            c = true;
            l->shadeKind = l->prim ? RI_IIR_SHADE_RESHADE : RI_IIR_SHADE_BACKGROUND;
        }
        if (c) changed->push_back(l);
    }
    return status;
}

RtBoolean riIIREditedMaterial(RtNat32 *id, RtMaterial **material) {
    if (!gEditedMaterial) return 0;
    if (id) *id = gEditedId;
    if (material) *material = gEditedMaterial;
    return 1;
}

void riIIREditedClear() {
    gEditedMaterial = nullptr;
    gEditedId = 0;
}
