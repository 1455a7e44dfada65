// tonelist.cpp - shader reference lists, the tone list with its inverse list,
// the tone and inverse tone runs, tone evaluation at a shade context and the
// automatic set-up of the tone list with its sampling fraction.
#include <cmath>
#include <cstring>

#include "quarn/ritone.h"
#include "quarn/riview.h"
#include "rishader/shadint.h"


namespace {

enum {
    DIAG_TONE_NO_SHADER = 988,
    DIAG_TONE_WRONG_CLASS = 946,
};

constexpr RtStatus NULL_RECORD = 0x40000022u;
constexpr RtControlId CONTROL_SCREEN_BUFFER_POST = 0x450064u;
constexpr RtControlId CONTROL_RENDERER_MODE = 0xC000Fu;
constexpr RtNat32 RENDERER_MODE_SETUP = 0xC0002u;


void destroyShader(void *datum) { RiShaderDestroy(static_cast<RtShader *>(datum)); }

// Checks every node of a tone list: 0, or the status of the diagnostic it
// reported.
RtStatus checkToneList(RtGenericReference *list) {
    if (!list) return 0;
    RtGenericReference *n = list;
    do {
        n = n->next;
        if (!n || !n->datum) {
            shDiagnostic(SH_REFUSED, DIAG_TONE_NO_SHADER);
            return SH_REFUSED;
        }
        auto *shader = static_cast<RtShader *>(n->datum);
        const RtShaderClass code = RiShaderGetClass(shader);
        if (code != RI_SHADER_CLASS_TONE) {
            RtData args[2] = {};
            args[0].type = RI_TYPE_GENERICPTR;
            args[0].u.ptr = shader;
            args[1].type = RI_TYPE_NAT32;
            args[1].u.n32 = code;
            shDiagnostic(SH_REFUSED, DIAG_TONE_WRONG_CLASS, 2, args);
            return SH_REFUSED;
        }
    } while (n != list);
    return 0;
}

// The inverse of a list: one new node per node, linked so that a run over
// the new list visits the shaders in the reverse order. Null for an empty
// list or when a node cannot be had (nothing is left over then).
RtGenericReference *reverseOf(RtGenericReference *list, RtStatus *status) {
    *status = 0;
    if (!list) return nullptr;
    RtGenericReference *inverse = nullptr;
    RtGenericReference *n = list;
    do {
        n = n->next;
        RtGenericReference *node = RiGenericReferenceCreate(n->datum);
        if (!node) {
            RiGenericReferenceDestroy(inverse, nullptr);
            *status = SH_NO_MEMORY;
            return nullptr;
        }
        // The new node becomes the first of the run; the first node made
        // stays the last one, which names the list.
        if (inverse) {
            node->next = inverse->next;
            inverse->next = node;
        } else {
            inverse = node;
        }
    } while (n != list);
    return inverse;
}

// A control of another module saved for the automatic set-up: read and
// replaced only while its module runs.
struct SavedControl {
    RtControlId id;
    RtData old;
    bool saved;
};

void replaceControl(SavedControl &c, const RtData &value) {
    c.saved = false;
    if (RiModuleIsInitialised(RI_ID_MODULE(c.id), 0) != 0) return;
    if (RiControlGet(c.id, &c.old) != 0) return;
    c.saved = true;
    RtData v = value;
    RiControlSet(c.id, &v);
}

void restoreControl(SavedControl &c) {
    if (c.saved) RiControlSet(c.id, &c.old);
}

// Reads view parameter number; its address, or null with *status set.
const void *viewParameter(RtNat32 number, RtStatus *status) {
    RtData d{};
    *status = RiViewParamGet(number, &d);
    if (*status == 0 && !d.u.ptr) *status = SH_REFUSED;
    return *status == 0 ? d.u.ptr : nullptr;
}

bool normalise(RtDouble v[3]) {
    const RtDouble l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (l == 0) return false;
    for (int i = 0; i < 3; ++i) v[i] /= l;
    return true;
}

} // namespace

__attribute__((noinline)) RtStatus shToneListRun(RtGenericReference *list) {
    RtGenericReference *n = list;
    do {
        n = n->next;
        const RtStatus st = RiShaderExecute(static_cast<RtShader *>(n->datum));
        if (st) return st;
    } while (n != list);
    return 0;
}

RtStatus shInverseToneRun(RtShadingState *s) {
    RtGenericReference *list = s->tone.inverseList;
    if (!list) return 0;
    RtStatus st = 0;
    RtGenericReference *n = list;
    do {
        n = n->next;
        st = RiShaderInverse(static_cast<RtShader *>(n->datum));
    } while (n != list);
    return st;
}

RtStatus shToneAutoFraction(RtShaderAutoSetup *record) {
    if (!record) return NULL_RECORD;
    RtStatus st;
    const void *p = viewParameter(19, &st);
    if (!p) return st;
    RtDouble direction[3], normal[3];
    std::memcpy(direction, p, sizeof direction);
    if (!(p = viewParameter(23, &st))) return st;
    std::memcpy(normal, p, sizeof normal);
    bool perspective = false;
    if (normalise(direction) && normalise(normal)) {
        const RtDouble d = direction[0] * normal[0] + direction[1] * normal[1] + direction[2] * normal[2];
        if (std::fabs(d - 1) < (std::fabs(d) + 2) * 0.0001) {
            if (!(p = viewParameter(11, &st))) return st;
            perspective = *static_cast<const RtEnum *>(p) == RI_VIEW_PERSPECTIVE;
        }
    }
    if (!(p = viewParameter(12, &st))) return st;
    const RtDouble w = static_cast<const RtNat32 *>(p)[0];
    const RtDouble h = static_cast<const RtNat32 *>(p)[1];
    const RtDouble m = std::min(w, h);
    RtDouble fraction;
    if (perspective) {
        if (!(p = viewParameter(43, &st))) return st;
        const RtDouble angle = *static_cast<const RtDouble *>(p); // radians
        const RtDouble f = std::trunc(std::tan(angle / 2) * 114.59155902616465);
        if (f < m) {
            const RtDouble r = f / m;
            const RtDouble n = std::trunc(r * h) * std::trunc(r * w);
            fraction = n >= 1000 ? r : r * std::sqrt(1000 / std::max(n, 1.0)) * 1.02;
        } else {
            fraction = 1.0;
        }
    } else {
        const RtDouble n = std::trunc(w * 0.25) * std::trunc(h * 0.25);
        fraction = n >= 1000 ? 0.25 : std::sqrt(1000 / std::max(n, 1.0)) * 0.255;
    }
    RtData v{};
    v.type = RI_TYPE_DOUBLE;
    v.u.d = fraction;
    return RiShaderAutoSetupSetArg(record, 3, &v);
}

extern "C" {

// ---- Shader reference lists ---------------------------------------------------

RtGenericReference *RiShaderReferenceCreate(RtShader *shader) { return RiGenericReferenceCreate(shader); }

RtGenericReference *RiShaderReferenceAppend(RtGenericReference *list, RtGenericReference *add) {
    return RiGenericReferenceAppend(list, add);
}

RtGenericReference *RiShaderReferenceRemove(RtGenericReference *list, RtGenericReference **node) {
    return RiGenericReferenceRemove(list, node);
}

RtStatus RiShaderReferenceDestroy(RtGenericReference *list, RtInt32 release) {
    return RiGenericReferenceDestroy(list, release ? destroyShader : nullptr);
}

RtGenericReference *RiShaderReferenceCopy(RtGenericReference *list, RtInt32 deep) {
    if (!list) return nullptr;
    RtGenericReference *copy = RiGenericReferenceCopy(list, nullptr);
    if (!copy || !deep) return copy;
    RtGenericReference *from = list, *to = copy;
    do {
        from = from->next;
        to = to->next;
        if (!from->datum) continue;
        to->datum = RiShaderCopy(static_cast<RtShader *>(from->datum));
        if (!to->datum) {
            // The nodes not copied yet still name the originals: they must
            // not be released with the copies made so far.
            for (RtGenericReference *rest = to; rest != copy;) {
                rest = rest->next;
                rest->datum = nullptr;
            }
            RiShaderReferenceDestroy(copy, 1);
            return nullptr;
        }
    } while (from != list);
    return copy;
}

// ---- Tone lists -------------------------------------------------------------------

RtStatus RiToneListSet(RtGenericReference *list) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    // A list with an empty node or a shader of another class is refused: the
    // diagnostic reports it, the call answers 0 and the old lists stay.
    if (checkToneList(list)) return 0;
    s->tone.toneList = list;
    RiGenericReferenceDestroy(s->tone.inverseList, nullptr);
    s->tone.inverseList = nullptr;
    RtStatus st;
    s->tone.inverseList = reverseOf(list, &st);
    return st;
}

RtGenericReference *RiToneListGet(void) {
    RtShadingState *s = shState();
    return s ? s->tone.toneList : nullptr;
}

RtGenericReference *RiToneInverseListGet(void) {
    RtShadingState *s = shState();
    return s ? s->tone.inverseList : nullptr;
}

RtStatus RiToneShade(void) {
    RtShadingState *s = shState();
    return s ? shToneRun(s) : RI_NOT_STARTED;
}

RtStatus RiInverseToneShade(void) {
    RtShadingState *s = shState();
    return s ? shInverseToneRun(s) : RI_NOT_STARTED;
}

static RtStatus evaluateAt(RtShadeContext *context, RtDouble colour[3], RtStatus (*run)(RtShadingState *)) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    if (!context || !s->globals) return SH_REFUSED;
    RtStatus st = RiShadeContextLoadGlobals(context, s->globals);
    if (RI_STATUS_FAILED(st)) return st;
    st = run(s);
    RiShadeContextSetCo(context, s->globals->Co);
    if (colour) std::memcpy(colour, s->globals->Co, sizeof(RtDouble) * 3);
    return st;
}

RtStatus RiShaderEvaluateTone(RtShadeContext *context, RtDouble colour[3]) {
    return evaluateAt(context, colour, shToneRun);
}

RtStatus RiShaderEvaluateInverseTone(RtShadeContext *context, RtDouble colour[3]) {
    return evaluateAt(context, colour, shInverseToneRun);
}

RtStatus RiToneListAutoSetup(RtGenericReference *list) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    if (!list) list = s->tone.toneList;
    if (!list) return 0;
    // Without a current record one is made current for this call only.
    RtShaderAutoSetup *record = RiShaderAutoSetupGet();
    RtShaderAutoSetup *own = nullptr;
    if (!record) {
        if (!(own = RiShaderAutoSetupCreate())) return SH_NO_MEMORY;
        RiShaderAutoSetupSet(own);
        record = own;
    }
    RtData active{};
    active.type = RI_TYPE_ENUM;
    active.u.n32 = 1;
    RtStatus st = RiShaderAutoSetupSetArg(record, 2, &active);
    if (!st) st = shToneAutoFraction(record);
    if (st) {
        if (own) RiShaderAutoSetupDestroy(own);
        return st;
    }
    RtData on{}, mode{};
    on.type = RI_TYPE_BOOLEAN;
    on.u.n32 = 1;
    mode.type = RI_TYPE_ENUM;
    mode.u.n32 = RENDERER_MODE_SETUP;
    SavedControl post{CONTROL_SCREEN_BUFFER_POST, {}, false}, renderer{CONTROL_RENDERER_MODE, {}, false};
    replaceControl(post, on);
    const RtBoolean clamping = s->tone.clamping;
    s->tone.clamping = 0;
    replaceControl(renderer, mode);
    RtGenericReference *n = list;
    do {
        n = n->next;
        const RtStatus one = RiShaderAutoSetup(static_cast<RtShader *>(n->datum), record);
        st |= one;
        if (n != list && s->hooks.postProcess[0]) {
            // Passing the record's image through this shader before the next
            // one sets itself up needs screen buffers and the post-processing
            // run, which are not part of the kernel yet: no pass is made.
        }
        if (one) break;
    } while (n != list);
    restoreControl(renderer);
    s->tone.clamping = clamping;
    restoreControl(post);
    // A record made for this call ends with it, with its screen buffer.
    if (own) RiShaderAutoSetupDestroy(own);
    return st;
}

} // extern "C"
