// The radiosity-driven update of a session view: it makes the session's
// radiosity state the module's current one, reads the settings of the
// view's radiosity control and the parameter set of the scene's radiosity
// reference, then either renders a picture of the solution or advances the
// solution through its phases, rendering pictures while it runs and the
// final picture when it has converged.

#include <math.h>
#include <string.h>
#include <time.h>

#include "quarn/ridriver.h"
#include "quarn/risysprogress.h"
#include "quarn/risystem.h"
#include "risesman/core/smint.h"
#include "risesman/scene/smrad.h"
#include "risesman/core/smsessions.h"
#include "risesman/tree/smvars.h"
#include "risesman/core/smviews.h"
#include "risesman/views/smsvupdate.h"
#include "risesman/views/smsvbracket.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtStatus MISSING = 0x20000022u;
constexpr RtStatus NOT_INITIALISED = 0x40000012u;
constexpr RtStatus INTERRUPTED = 0x40u;
constexpr RtNat32 RADIOSITY_MODULE = 6;
constexpr RtNat32 FACETER_MODULE = 13;
constexpr RtNat32 GL_MODULE = 111;
constexpr RtNat32 PROGRESS_OWNER = 0x170500u;
constexpr RtInt32 PROGRESS_MESSAGE = 609;
constexpr RtInt32 MESSAGE_INTERRUPTED = 502;
// Update method bits that only render.
constexpr RtNat32 RENDER_ONLY_METHODS = 0x2u | 0x8u | 0x10u;
// Session-view and scene variables.
constexpr RtNat32 VIEW_VAR_FLAGS = 0xB0800Bu;
constexpr RtNat32 VIEW_VAR_SCENE = 0xB08408u;
constexpr RtNat32 VIEW_VAR_CONTROL = 0xB08414u;
constexpr RtNat32 SCENE_VAR_FLAGS = 0x80C001u;
constexpr RtNat32 SCENE_NO_RADIOSITY = 0x20u;
constexpr RtNat32 VIEW_FLAG_ASKED = 0x100u;
// Module 6 controls and executes.
enum : RtNat32 {
    C_PREPARE = 0x60012u,
    C_SHADOWS = 0x60013u,
    C_STARTED = 0x60015u,
    C_AMBIENT = 0x60016u,
    C_STEPS = 0x60017u,
    C_START_FLOAT = 0x6001Fu,
    C_TARGET = 0x60026u,
    C_PRIMARY_STEP = 0x60027u,
    C_FIRST_INIT = 0x6002Bu,
    C_CONVERGENCE = 0x6002Cu,
    C_ADAPTIVE = 0x6002Fu,
    C_PRIMARIES = 0x60031u,
    C_INITIALISED = 0x60038u,
    C_START_NAT = 0x60039u,
    C_EXTENDED = 0x6003Cu,
    C_HYBRID_READY = 0x60040u,
    C_SET = 0x60041u,
    X_HYBRID_MESH = 0x60001u,
    X_PRIMARIES = 0x60002u,
    X_INITIALISE = 0x60005u,
    X_REFINE = 0x60007u,
    X_PREPARE = 0x6000Au,
    X_UNDO = 0x6000Bu,
    C_FACETER_REFINEMENT = 0xD0001u,
    C_GL_RADIOSITY = 0x6F0015u,
};

// Null until the session manager state exists. Callers that dereference the result rely on an
// earlier available() check.
RtSmRadiosityArea *area() { return smState ? &smState->radiosity : nullptr; }
// The solutionMesh entry stands for the whole module: without it both the update and the render
// return BAD before they touch any state.
bool available() { return area() && area()->module.solutionMesh; }

// The view whose update runs a phase now: the interrupt poll acts for it.
RadiosityViewState *polled = nullptr;

// ---- Controls ---------------------------------------------------------------------------

bool readNumber(RtNat32 id, RtDouble *out) {
    // On a failed read or a type that is not numeric the result is false and *out keeps its old
    // value.
    RtData d{};
    if (RI_STATUS_FAILED(RiControlGet(id, &d))) return false;
    switch (d.type) {
    case RI_TYPE_FLOAT: case RI_TYPE_DOUBLE: *out = d.u.d; return true;
    case RI_TYPE_INT32: *out = d.u.i32; return true;
    case RI_TYPE_NAT32: case RI_TYPE_ENUM: case RI_TYPE_BOOLEAN: case RI_TYPE_BITFIELD: *out = d.u.n32; return true;
    default: return false;
    }
}

// A control that cannot be read and a control holding 0 give the same result here, so code that
// must tell them apart calls readNumber itself. A fractional value is truncated.
RtNat32 readWord(RtNat32 id) {
    RtDouble v = 0;
    return readNumber(id, &v) ? (RtNat32)v : 0;
}

RtStatus setWord(RtNat32 id, RtType type, RtNat32 n) {
    RtData d{};
    d.type = type;
    d.u.n32 = n;
    return RiControlSet(id, &d);
}

RtStatus setFloat(RtNat32 id, RtDouble v) {
    RtData d{};
    d.type = RI_TYPE_FLOAT;
    d.u.d = v;
    return RiControlSet(id, &d);
}

// Remembers the shadow control as 0 or 1 in s->word and switches it off. A second call with no
// restore in between would store 0 and lose the remembered value.
void saveShadows(RadiosityState *s) {
    s->word = readWord(C_SHADOWS) ? 1 : 0;
    setWord(C_SHADOWS, RI_TYPE_BOOLEAN, 0);
}

// ---- The view's entities ----------------------------------------------------------------------

RtEntity *viewEntity(const RadiosityViewState *v) { return v->view ? v->view->entity : nullptr; }

// A variable that points to a deleted entity counts as unset, so a non-null result can be used
// without another check by the caller.
RtEntity *entityVariable(RtEntity *e, RtNat32 id) {
    RtData d{};
    if (smEntityGone(e) || RiEntityGetVariableBody(e, id, &d) != RI_OK) return nullptr;
    auto *found = (RtEntity *)d.u.ptr;
    return smEntityGone(found) ? nullptr : found;
}

// On failure *out is left alone; the caller sets its default first.
bool wordVariable(RtEntity *e, RtNat32 id, RtNat32 *out) {
    RtData d{};
    if (smEntityGone(e) || RiEntityGetVariableBody(e, id, &d) != RI_OK) return false;
    *out = d.u.n32;
    return true;
}

void viewFlag(RadiosityViewState *v, bool on) {
    RtData d{};
    d.type = RI_TYPE_BITFIELD;
    // The top bits carry the direction and the low bits name the flag: on writes 0x40000100 and
    // off writes 0x80000100, so the view's other flags are not named in the word.
    d.u.n32 = (on ? 0x40000000u : 0x80000000u) | VIEW_FLAG_ASKED;
    if (RtEntity *e = viewEntity(v)) RiEntitySetVariableBody(e, VIEW_VAR_FLAGS, &d);
}

// The update pass of a shader-based entity's last change.
RtNat32 passOf(RtEntity *e) {
    // Zero stands for no entity, so a missing control or reference can be compared with the pass
    // stored in the state just like an existing one.
    if (smEntityGone(e) || !e->body->instance) return 0;
    // The first word of the instance is taken as the pointer to the shader description, which
    // holds the stamp.
    const ShaderDesc *d = *(ShaderDesc *const *)e->body->instance;
    return d ? d->stamp : 0;
}

RtEntity *firstReference(RtEntity *scene) {
    RtEntityRef *list = nullptr;
    if (RiEntityGetChildrenBody(scene, RiEntityMaskFromType((RtInt32)RI_RADIOSITY_REF_TYPE), 0, &list) < 0) return nullptr;
    RtEntity *found = nullptr;
    for (RtEntityRef *n = list; n && !found; n = n->next)
        if (!smEntityGone(n->entity) && n->entity->body->entityClass->type == RI_RADIOSITY_REF_TYPE) found = n->entity;
    // Only the list is destroyed; the entity found in it is returned and used afterwards.
    RiEntityRefDestroyBody(list);
    return found;
}

// ---- Settings --------------------------------------------------------------------------------

bool shaderNumber(RtShader *shader, const char *name, RtDouble *out) {
    // Same contract as readNumber: false leaves *out untouched, and a null shader simply has no
    // arguments. readControl uses this to keep earlier values or its own defaults.
    RtData d{};
    if (!shader || RiShaderGetArg(shader, name, &d) != RI_OK) return false;
    switch (d.type) {
    case RI_TYPE_FLOAT: case RI_TYPE_DOUBLE: *out = d.u.d; return true;
    case RI_TYPE_INT32: *out = d.u.i32; return true;
    case RI_TYPE_NAT32: case RI_TYPE_BOOLEAN: case RI_TYPE_ENUM: case RI_TYPE_BITFIELD: *out = d.u.n32; return true;
    default: return false;
    }
}

void readControl(RadiosityViewState *v, RtEntity *control) {
    RadiosityState *s = v->state;
    // The entity and its pass are stored even when there is no control, because
    // RiRadiosityViewUpdate compares against them to decide whether to read again.
    s->control = control;
    s->controlPass = passOf(control);
    // With no control the settings read earlier remain in force.
    if (!control) return;
    RtData d{};
    RtShader *shader = nullptr;
    if (RiEntityGetVariableBody(control, RI_RADIOSITY_CONTROL_VAR_SHADER, &d) == RI_OK) shader = (RtShader *)d.u.ptr;
    RtDouble first = 0, second = 0, third = 0, value = 0;
    // Every phase is read, also after one is missing.
    const bool hasFirst = shaderNumber(shader, "first phase convergence", &first);
    const bool hasSecond = shaderNumber(shader, "second phase convergence", &second);
    const bool hasThird = shaderNumber(shader, "third phase convergence", &third);
    const bool all = hasFirst && hasSecond && hasThird;
    // The third phase's goal doubles as the overall convergence goal. It is stored even when one
    // of the other two arguments is missing.
    if (shaderNumber(shader, "third phase convergence", &value)) s->convergence = value;
    // The goals are kept as fractions of the third one. For example 24, 72 and 80 give 0.3, 0.9
    // and 1, which phasePrimaries later multiplies by the convergence. The test on third also
    // prevents a division by zero.
    if (all && third > 0) {
        s->relative[0] = first / third;
        s->relative[1] = second / third;
    } else {
        s->relative[0] = 0.3;
        s->relative[1] = 0.9;
    }
    s->relative[2] = 1.0;
    // A missing argument leaves the flag as it was; only a readable 0 suppresses the pictures.
    if (shaderNumber(shader, "render during primaries", &value)) {
        if (value == 0) v->radioFlags |= RI_RADVIEW_NO_PRIMARY_PICTURES;
        else v->radioFlags &= ~RI_RADVIEW_NO_PRIMARY_PICTURES;
    }
    if (shaderNumber(shader, "render during secondaries", &value)) {
        if (value == 0) v->radioFlags |= RI_RADVIEW_NO_SECONDARY_PICTURES;
        else v->radioFlags &= ~RI_RADVIEW_NO_SECONDARY_PICTURES;
    }
    if (shaderNumber(shader, "update interval", &value)) v->interval = value;
    // Both start at 0, so a missing argument means off. Extended wins when both are on, and with
    // neither the hybrid rendering is disabled.
    RtDouble point = 0, extended = 0;
    shaderNumber(shader, "point hybrid rendering", &point);
    shaderNumber(shader, "extended hybrid rendering", &extended);
    if (extended != 0) {
        v->radioFlags = (v->radioFlags | RI_RADVIEW_EXTENDED) & ~RI_RADVIEW_NO_HYBRID;
    } else if (point != 0) {
        v->radioFlags &= ~(RI_RADVIEW_EXTENDED | RI_RADVIEW_NO_HYBRID);
    } else {
        v->radioFlags = (v->radioFlags | RI_RADVIEW_NO_HYBRID) & ~RI_RADVIEW_EXTENDED;
    }
    // Unlike the picture switches, a missing ambient argument turns the flag off.
    if (shaderNumber(shader, "ambient", &value) && value != 0) s->stateFlags |= RI_RADSTATE_AMBIENT;
    else s->stateFlags &= ~RI_RADSTATE_AMBIENT;
}

void readReference(RadiosityState *s, RtEntity *reference) {
    RtSmRadiosityArea *a = area();
    void *set = nullptr;
    RtNat32 mode = 0;
    if (reference) {
        RtData quality{}, parameters{}, flags{};
        // All three variables must be readable and the set non-null before the reference is used.
        // The flags are read for this test only; their value is not used.
        if (RiEntityGetVariableBody(reference, RI_RADIOSITY_VAR_QUALITY, &quality) == RI_OK &&
            RiEntityGetVariableBody(reference, RI_RADIOSITY_VAR_SET, &parameters) == RI_OK &&
            RiEntityGetVariableBody(reference, RI_RADIOSITY_VAR_FLAGS, &flags) == RI_OK && parameters.u.ptr) {
            mode = quality.u.n32;
            set = parameters.u.ptr;
        }
    }
    // With no usable reference the first preset set is made current, with mode 0.
    if (!set) {
        mode = 0;
        set = a->presetSets[0];
    }
    s->mode = mode;
    s->reference = reference;
    s->referencePass = passOf(reference);
    RtData current{};
    // The control is written only when it holds another set or cannot be read, so an unchanged set
    // is not assigned again.
    if (RiControlGet(C_SET, &current) != RI_OK || current.u.ptr != set) {
        RtData d{};
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = set;
        RiControlSet(C_SET, &d);
    }
}

// ---- Rendering -------------------------------------------------------------------------------

RtStatus renderView(RadiosityViewState *v, RtInt32 first) {
    RadiosityState *s = v->state;
    const RtRadiosityViewServices &sv = area()->services;
    RtData clear{};
    const bool hadClear = RiControlGet(RI_CONTROL_DRIVER_CLEAR, &clear) == RI_OK;
    // The driver's clear is off for the duration of this render, and the old value is put back at
    // the end if it could be read.
    setWord(RI_CONTROL_DRIVER_CLEAR, RI_TYPE_BOOLEAN, 0);
    // A changed state forces a tone mapping refresh. Otherwise the cases below decide whether the
    // cached mapping may be reused.
    RtInt32 refresh = s->changeCount != v->lastChangeCount;
    const RtNat32 steps = readWord(C_STEPS);
    if (!refresh) {
        if (first) {
            refresh = 1;
        } else if (s->phase < 5) {
            // The number of steps needed before a new refresh grows with the phase: 9 in phase 2,
            // 16 in phase 3, 25 in phase 4. If the last refresh in phase 2 was at step 40, the
            // next comes at step 49.
            const RtNat32 grown = (RtNat32)((s->phase + 1) * (s->phase + 1));
            refresh = steps >= v->lastGeneration + grown;
        } else if (!(s->stateFlags & RI_RADSTATE_FINAL)) {
            refresh = 1;
        }
    }
    // Marks the converged solution as refreshed once, so later pictures in phase 5 can reuse the
    // mapping until the change count moves or the caller passes first.
    if (s->phase >= 5 && refresh) s->stateFlags |= RI_RADSTATE_FINAL;
    RtStatus status = RI_OK;
    if (sv.toneMapping) {
        const RtStatus toned = sv.toneMapping(nullptr, v->view, RiRadiosityStateGetMode(s), refresh, v->toneCache);
        // The counters advance only when tone mapping succeeds, so a changed state still counts as
        // changed at the next picture. A failure here is not added to the returned status, and the
        // view is rendered anyway.
        if (!RI_STATUS_FAILED(toned)) {
            v->lastChangeCount = s->changeCount;
            if (refresh) v->lastGeneration = steps;
        }
    }
    status |= sv.render ? sv.render(v->view) : RI_OK;
    if (hadClear) RiControlSet(RI_CONTROL_DRIVER_CLEAR, &clear);
    return status;
}

enum Hybrid { NONE, POINT, EXTENDED };

RtStatus prepare(RadiosityState *s, Hybrid kind) {
    RtData old{};
    const bool hadOld = RiControlGet(C_EXTENDED, &old) == RI_OK;
    setWord(C_EXTENDED, RI_TYPE_BOOLEAN, kind == EXTENDED ? 1 : 0);
    RtStatus status = RiExecute(X_PREPARE);
    // An interrupted preparation still records which kind was under way, so that matchHybrid can
    // start it again. A failed one leaves the flags as they were.
    if (status & INTERRUPTED) {
        s->stateFlags = (s->stateFlags & ~RI_RADSTATE_HYBRID_BITS) |
                        (kind == EXTENDED ? 0x1600u : 0x1400u);
    } else if (!RI_STATUS_FAILED(status)) {
        s->stateFlags = (s->stateFlags & ~RI_RADSTATE_HYBRID_BITS) |
                        (kind == EXTENDED ? RI_RADSTATE_EXTENDED : RI_RADSTATE_POINT);
    }
    if (hadOld) RiControlSet(C_EXTENDED, &old);
    return status;
}

RtStatus undo(RadiosityState *s) {
    RtStatus status = RiExecute(X_UNDO);
    // An interrupted undo keeps the kind bits and adds the interrupted mark; only a completed undo
    // clears them all.
    if (status & INTERRUPTED) s->stateFlags |= RI_RADSTATE_HYBRID_INTERRUPTED;
    else if (!RI_STATUS_FAILED(status)) s->stateFlags &= ~RI_RADSTATE_HYBRID_BITS;
    return status;
}

// Brings the module's hybrid preparation to the kind requested.
RtStatus matchHybrid(RadiosityState *s, Hybrid request) {
    const RtNat32 bits = s->stateFlags & (RI_RADSTATE_EXTENDED | RI_RADSTATE_HYBRID_INTERRUPTED);
    const bool again = (bits & RI_RADSTATE_HYBRID_INTERRUPTED) != 0;
    Hybrid prepared;
    switch (bits & RI_RADSTATE_EXTENDED) {
    case 0: prepared = NONE; break;
    case RI_RADSTATE_POINT: prepared = POINT; break;
    case RI_RADSTATE_EXTENDED: prepared = EXTENDED; break;
    default: return MISSING; // 0x200 without 0x400
    }
    // Nothing needs doing when the kind already matches, unless its preparation was interrupted
    // and has to be run again.
    if (prepared == request) return (again && request != NONE) ? prepare(s, request) : RI_OK;
    if (request == NONE) return undo(s);
    // Going from extended to point needs an undo first, and the new preparation runs only if that
    // undo completed. Going from point to extended prepares directly.
    if (prepared == EXTENDED && request == POINT) {
        RtStatus status = undo(s);
        return RI_STATUS_FAILED(status) || (status & INTERRUPTED) ? status : status | prepare(s, POINT);
    }
    return prepare(s, request);
}

// Runs one module execute and draws a picture if one is due. The returned status still has
// INTERRUPTED set when the caller has to stop, and has it removed when the interrupt only served
// to get a picture.
RtStatus step(RadiosityViewState *v, RtNat32 execute, RtInt32 first) {
    RadiosityState *s = v->state;
    v->updateFlags &= ~0x1u;
    s->stateFlags &= ~RI_RADSTATE_HYBRID_PENDING;
    RtStatus status = RiExecute(execute);
    bool picture = false;
    bool asked = false;
    if (status & INTERRUPTED) {
        // Bit 0x2 is set by RiRadiosityInterruptPoll when it asks for a picture. Removing
        // INTERRUPTED here lets the phase go on after the picture; leaving the bit set would make
        // a later real interrupt look like a picture request.
        if (v->updateFlags & 0x2u) {
            status &= ~INTERRUPTED;
            s->stateFlags |= RI_RADSTATE_CHANGED;
            v->updateFlags &= ~0x2u;
            picture = true;
        } else {
            // A real interrupt: the pending flag tells the next render to bring the hybrid mesh up
            // to date first if hybrid rendering is wanted.
            s->stateFlags |= RI_RADSTATE_CHANGED | RI_RADSTATE_HYBRID_PENDING;
            if (!(v->radioFlags & RI_RADVIEW_QUIET_INTERRUPT)) {
                picture = true;
                RtData reply{};
                RiSesmanMessageSignatureSet(MESSAGE_INTERRUPTED, "p");
                const RtEntity *session = v->view && v->view->session ? v->view->session->entity : nullptr;
                // When the notification returns non-zero, view flag 0x100 is held during the
                // picture below and dropped right after it.
                if (RiSesmanNotify((RtEntity *)session, 1, MESSAGE_INTERRUPTED, &reply, (void *)viewEntity(v)) != 0) {
                    viewFlag(v, true);
                    asked = true;
                }
            }
        }
    } else if (!RI_STATUS_FAILED(status)) {
        s->stateFlags |= RI_RADSTATE_CHANGED;
        // A run that finished without interrupt draws only in phase 1; the refinement phases get
        // their pictures through interrupts.
        picture = s->phase == 1 && !(v->radioFlags & RI_RADVIEW_NO_PRIMARY_PICTURES);
    }
    if (picture) {
        status |= RiRadiosityRender(v, first, nullptr);
        // Restarts the update interval that the poll measures in phases 2 to 4.
        v->lastRender = time(nullptr);
        // New baseline for the poll, which asks for the next picture once fewer primaries remain
        // than now.
        if (execute == X_PRIMARIES) v->primaries = readWord(C_PRIMARIES);
    }
    if (asked) viewFlag(v, false);
    return status;
}

// ---- Phases ------------------------------------------------------------------------------------

RtStatus phaseInitialise(RadiosityViewState *, RtInt32 entered) {
    // Set only on entry, so repeated passes through phase 0 do not ask for a first initialisation
    // again.
    if (entered) setWord(C_FIRST_INIT, RI_TYPE_BOOLEAN, 1);
    RtStatus status = RiExecute(X_INITIALISE);
    if (RI_STATUS_FAILED(status)) return status;
    RtDouble done = 0;
    // The execute can succeed without any progress being made, which is reported as an error. A
    // value such as 40 passes, and phase 0 is chosen again until the control reaches 100.
    if (!readNumber(C_INITIALISED, &done) || done == 0) return NOT_INITIALISED;
    return status;
}

RtStatus phasePrimaries(RadiosityViewState *v, RtInt32) {
    RadiosityState *s = v->state;
    // The poll compares against this count while the step runs, so it must be read before the
    // execute.
    v->primaries = readWord(C_PRIMARIES);
    setWord(C_PRIMARY_STEP, RI_TYPE_NAT32, 1);
    const RtStatus status = step(v, X_PRIMARIES, 1);
    RtDouble left = 0;
    // Once no primaries are left the phase limits are fixed: a convergence of 80 with 0.3, 0.9 and
    // 1 gives 24, 72 and 80. RiRadiosityPhaseNext and phaseRefine both depend on these values.
    if (readNumber(C_PRIMARIES, &left) && left == 0) {
        for (int i = 0; i < 3; ++i) s->absolute[i] = s->convergence * s->relative[i];
        v->lastRender = time(nullptr);
    }
    return status;
}

RtStatus phaseRefine(RadiosityViewState *v, RtInt32 entered) {
    RadiosityState *s = v->state;
    const RtRadiosityModuleFunctions &m = area()->module;
    const RtInt32 phase = s->phase;
    void *set = nullptr;
    if (phase >= 3) {
        // Adaptive meshing is off while the phase runs.
        s->stateFlags &= ~(RI_RADSTATE_ADAPT_PRESENT | RI_RADSTATE_ADAPT_KIND1 | RI_RADSTATE_ADAPT_WAS_ON);
        RtData d{};
        if (RiControlGet(C_SET, &d) == RI_OK) set = d.u.ptr;
        // A set of kind 1 carries the switch as its parameter 0; for other sets it is the module
        // control. The flags record which way was taken and whether it was on, for the restore
        // after the loop.
        if (set && m.setKind && m.setKind(set) == 1 && m.getParameter && m.setParameter) {
            s->stateFlags |= RI_RADSTATE_ADAPT_PRESENT | RI_RADSTATE_ADAPT_KIND1;
            RtData on{};
            if (m.getParameter(set, 0, &on) == RI_OK && on.u.n32) {
                s->stateFlags |= RI_RADSTATE_ADAPT_WAS_ON;
                RtData off{};
                off.type = RI_TYPE_BOOLEAN;
                m.setParameter(set, 0, &off);
            }
        } else {
            if (set) s->stateFlags |= RI_RADSTATE_ADAPT_PRESENT;
            if (readWord(C_ADAPTIVE)) {
                s->stateFlags |= RI_RADSTATE_ADAPT_WAS_ON;
                setWord(C_ADAPTIVE, RI_TYPE_BOOLEAN, 0);
            }
        }
        if (phase == 4 && entered) {
            s->stateFlags |= RI_RADSTATE_SHADOWS;
            saveShadows(s);
        }
    }
    // Phases 2, 3 and 4 use limits 0, 1 and 2.
    const RtDouble limit = s->absolute[phase - 2];
    setFloat(C_TARGET, limit);
    RtStatus status = RI_OK;
    for (;;) {
        const RtStatus one = step(v, X_REFINE, 0);
        status |= one;
        // step has already removed the interrupts that were meant for pictures, so one seen here
        // ends the phase.
        if (RI_STATUS_FAILED(one) || (one & INTERRUPTED)) break;
        RtDouble reached = 0;
        // An unreadable convergence also ends the loop, since progress could no longer be
        // measured.
        if (!readNumber(C_CONVERGENCE, &reached) || reached >= limit) break;
    }
    if (phase >= 3 && (s->stateFlags & RI_RADSTATE_ADAPT_WAS_ON)) {
        RtData d{};
        // The current set is fetched again, and the switch goes back on only if that set is of the
        // same kind as the one it was turned off for.
        void *now = RiControlGet(C_SET, &d) == RI_OK ? d.u.ptr : nullptr;
        const bool kind1 = now && m.setKind && m.setKind(now) == 1;
        if ((s->stateFlags & RI_RADSTATE_ADAPT_KIND1) && kind1 && m.setParameter) {
            RtData on{};
            on.type = RI_TYPE_BOOLEAN;
            on.u.n32 = 1;
            m.setParameter(now, 0, &on);
        } else if (!(s->stateFlags & RI_RADSTATE_ADAPT_KIND1) && !kind1) {
            setWord(C_ADAPTIVE, RI_TYPE_BOOLEAN, 1);
        }
    }
    if (phase == 4 && (s->stateFlags & RI_RADSTATE_SHADOWS)) {
        setWord(C_SHADOWS, RI_TYPE_BOOLEAN, s->word);
        // With the flag cleared, RiRadiosityRender leaves the shadow control alone from here on.
        s->stateFlags &= ~RI_RADSTATE_SHADOWS;
    }
    return status;
}

RtStatus phaseConverged(RadiosityViewState *v, RtInt32 entered) {
    v->updateFlags &= ~0x1u;
    // Passing entered as first forces a tone mapping refresh when the phase has just been reached.
    return RiRadiosityRender(v, entered, nullptr);
}

RtEntity *sessionEntity(const RadiosityViewState *v) {
    return v->view && v->view->session ? v->view->session->entity : nullptr;
}

RtStatus renderPicture(RadiosityViewState *v) {
    RiSesmanProgressBegin(sessionEntity(v), PROGRESS_OWNER, 0, PROGRESS_MESSAGE);
    const RtStatus status = RiRadiosityRender(v, 0, nullptr);
    RiSesmanProgressEnd(sessionEntity(v), PROGRESS_OWNER);
    return status;
}

RtStatus runSolution(RadiosityViewState *v) {
    RadiosityState *s = v->state;
    setWord(C_STARTED, RI_TYPE_BOOLEAN, 0);
    setWord(C_START_NAT, RI_TYPE_NAT32, 100);
    setFloat(C_START_FLOAT, 0.0);
    if (s->stateFlags & RI_RADSTATE_SHADOWS) saveShadows(s);
    // The dump file stays open only if the solution had already converged. The pointer is cleared
    // so that it is not closed twice.
    if (s->phase != 5 && s->dumpFile) {
        fclose(s->dumpFile);
        s->dumpFile = nullptr;
    }
    RtData d{};
    d.type = RI_TYPE_BOOLEAN;
    d.u.n32 = 1;
    RiProgressControlSet(RADIOSITY_MODULE, 256, &d);
    d.type = RI_TYPE_BITFIELD;
    d.u.n32 = 0x1E;
    RiProgressControlSet(RADIOSITY_MODULE, 512, &d);
    RiSesmanProgressBegin(sessionEntity(v), PROGRESS_OWNER, 0, PROGRESS_MESSAGE);
    RtStatus status = RI_OK;
    for (;;) {
        // The phase is derived from the module's controls on each pass, so phases can be skipped
        // or repeated. With limits 24, 72 and 80, a convergence of 75 after the primaries goes
        // straight to phase 4.
        const RtInt32 p = RiRadiosityPhaseNext(s);
        if (p < 0) {
            // The module did not answer: the solution stays where it is.
            status |= BAD;
            break;
        }
        v->poll = p <= 4 ? RiRadiosityInterruptPoll : nullptr;
        polled = v->poll ? v : nullptr;
        // Must be compared before s->phase is overwritten. The phase survives between updates, so
        // resuming an interrupted phase does not count as entering it.
        const RtInt32 entered = p != s->phase;
        s->phase = p;
        smTrace("Radiosity phase %u (init=%d)\n", (unsigned)p, (int)entered);
        const RtStatus result = area()->phases[p] ? area()->phases[p](v, entered) : BAD;
        // Cleared at once, so that a poll arriving between phases finds no view and returns RI_OK.
        v->poll = nullptr;
        polled = nullptr;
        status |= result;
        // Any result other than RI_OK stops the run, including a plain interrupt, and the next
        // update can take up the solution from there.
        if (result != RI_OK || p == 5) break;
    }
    RiSesmanProgressEnd(sessionEntity(v), PROGRESS_OWNER);
    return status;
}

} // namespace

extern "C" {

RtInt32 RiRadiosityPhaseNext(RadiosityState *s) {
    // A control that cannot be read gives no phase: a module that does
    // not answer has not converged.
    RtDouble value = 0;
    if (!s || !readNumber(C_INITIALISED, &value)) return -1;
    if (value < 100) return 0;
    if (!readNumber(C_PRIMARIES, &value)) return -1;
    if (value != 0) return 1;
    if (!readNumber(C_STEPS, &value)) return -1;
    // No steps means there is nothing to refine, so the solution counts as converged.
    if (value == 0) return 5;
    if (!readNumber(C_CONVERGENCE, &value)) return -1;
    if (value > 99.999) return 5;
    // Picks the first limit not yet reached: with 24, 72 and 80, a value of 50 gives phase 3 and
    // 85 gives phase 5. A value equal to a limit has passed it, which matches the loop exit in
    // phaseRefine.
    for (int i = 0; i < 3; ++i)
        if (value < s->absolute[i]) return 2 + i;
    return 5;
}

RtStatus RiRadiosityInterruptPoll(void) {
    // The poll takes no arguments, so the view comes from the file's shared pointer, which is set
    // only while a phase runs.
    RadiosityViewState *v = polled;
    if (!v || !v->state) return RI_OK;
    const RtInt32 phase = v->state->phase;
    bool stop = false;
    if (phase == 1) {
        stop = !(v->radioFlags & RI_RADVIEW_NO_PRIMARY_PICTURES) && readWord(C_PRIMARIES) < v->primaries;
    } else if (phase >= 2 && phase <= 4) {
        // An interval of 0 or less asks for a picture at every poll. The small tolerance lets an
        // interval of 10 trigger at exactly 10 elapsed seconds.
        if (!(v->radioFlags & RI_RADVIEW_NO_SECONDARY_PICTURES) && readWord(C_HYBRID_READY) == 0)
            stop = v->interval <= 0 || difftime(time(nullptr), v->lastRender) > v->interval - 0.00001;
    } else if (phase != 0 && phase != 5) {
        return MISSING;
    }
    if (!stop) return RI_OK;
    // Tells step that this interrupt is only a request for a picture.
    v->updateFlags |= 0x2u;
    return INTERRUPTED;
}

RtStatus RiRadiosityRender(RadiosityViewState *v, RtInt32 first, RtStatus (*precompile)(void *, RtNat32)) {
    if (!v || !v->state || !available()) return BAD;
    RadiosityState *s = v->state;
    RtSmRadiosityArea *a = area();
    RtStatus (*savedPoll)(void) = v->poll;
    RadiosityViewState *savedPolled = polled;
    // Polling is suspended so that the render and the executes below are not broken off by another
    // picture request. The saved values go back before returning, because the phase may still be
    // running.
    v->poll = nullptr;
    polled = nullptr;
    v->updateFlags &= ~0x1u;
    // Module settings for the render.
    RtData refinement{}, gl{};
    // The faceter and the interactive renderer are asked only when they run.
    const bool hadRefinement = RiModuleIsInitialised(FACETER_MODULE, 0) == RI_OK &&
                               RiControlGet(C_FACETER_REFINEMENT, &refinement) == RI_OK;
    bool setRefinement = false;
    // The module's own refinement is lent to the faceter only if none is set, and the empty value
    // is put back afterwards.
    if (hadRefinement && !refinement.u.ptr && a->refinement) {
        RtData d{};
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = a->refinement;
        setRefinement = RiControlSet(C_FACETER_REFINEMENT, &d) == RI_OK;
    }
    const bool hadGL = RiModuleIsInitialised(GL_MODULE, 0) == RI_OK && RiControlGet(C_GL_RADIOSITY, &gl) == RI_OK;
    if (hadGL) setWord(C_GL_RADIOSITY, RI_TYPE_BOOLEAN, 0);
    // While a phase holds the shadows off, the picture is still drawn with the remembered setting.
    // saveShadows switches them off again after the render.
    if (s->stateFlags & RI_RADSTATE_SHADOWS) setWord(C_SHADOWS, RI_TYPE_BOOLEAN, s->word);
    // The hybrid rendering asked for.
    RtStatus status = RI_OK;
    Hybrid request = NONE;
    // Before refinement, or when the module does not answer, the hybrid marks are dropped without
    // running an undo.
    if (RiRadiosityPhaseNext(s) < 2) s->stateFlags &= ~RI_RADSTATE_HYBRID_BITS;
    else if (!(v->radioFlags & RI_RADVIEW_NO_HYBRID)) request = (v->radioFlags & RI_RADVIEW_EXTENDED) ? EXTENDED : POINT;
    if ((s->stateFlags & RI_RADSTATE_HYBRID_PENDING) && request != NONE) {
        if (readWord(C_HYBRID_READY)) {
            setWord(C_PREPARE, RI_TYPE_NAT32, 1);
            viewFlag(v, true);
            const RtStatus prepared = RiExecute(X_HYBRID_MESH);
            viewFlag(v, false);
            // The pending flag stays set if the mesh update failed or was interrupted, so the next
            // render tries again.
            if (!RI_STATUS_FAILED(prepared) && !(prepared & INTERRUPTED)) {
                s->stateFlags = (s->stateFlags | RI_RADSTATE_CHANGED) & ~RI_RADSTATE_HYBRID_PENDING;
            }
        } else {
            s->stateFlags &= ~RI_RADSTATE_HYBRID_PENDING;
        }
    }
    setWord(C_AMBIENT, RI_TYPE_BOOLEAN, (s->stateFlags & RI_RADSTATE_AMBIENT) ? 1 : 0);
    void *list = a->module.solutionMesh(status);
    if (list) {
        // An interrupted hybrid preparation is remembered in the state flags but not reported, and
        // the picture is still rendered.
        status |= matchHybrid(s, request) & ~INTERRUPTED;
        if (precompile) precompile(list, 64);
        status |= renderView(v, first);
        s->stateFlags &= ~RI_RADSTATE_CHANGED;
    } else {
        status |= renderView(v, first);
    }
    v->poll = savedPoll;
    polled = savedPolled;
    if (s->stateFlags & RI_RADSTATE_SHADOWS) saveShadows(s);
    if (setRefinement) RiControlSet(C_FACETER_REFINEMENT, &refinement);
    if (hadGL) RiControlSet(C_GL_RADIOSITY, &gl);
    return status;
}

RtStatus RiRadiosityViewUpdate(RadiosityViewState *v, RtNat32 method) {
    if (!available()) return BAD;
    if (!v || !v->state) return BAD;
    RadiosityState *s = v->state;
    v->method = method;
    // Must come first: the controls read and written below belong to whichever state is current in
    // the module.
    RiRadiosityStateActivate(s);
    // Taken once, since both the control and the reference must be read again before the flag is
    // cleared.
    const bool readAgain = (s->stateFlags & RI_RADSTATE_READ_AGAIN) != 0;
    // The reference and the control in use.
    RtEntity *view = viewEntity(v);
    RtEntity *scene = entityVariable(view, VIEW_VAR_SCENE);
    RtEntity *reference = nullptr;
    if (scene) {
        RtNat32 flags = 0;
        wordVariable(scene, SCENE_VAR_FLAGS, &flags);
        if (flags & SCENE_NO_RADIOSITY) {
            s->stateFlags |= RI_RADSTATE_DEFAULT_SET;
            s->mode = 5;
        } else {
            s->stateFlags &= ~RI_RADSTATE_DEFAULT_SET;
            reference = firstReference(scene);
        }
    }
    RtEntity *control = entityVariable(view, VIEW_VAR_CONTROL);
    // An entity of another type is treated as no control at all.
    if (control && control->body->entityClass->type != RI_RADIOSITY_CONTROL_TYPE) control = nullptr;
    if (control != s->control || passOf(control) != s->controlPass || readAgain) readControl(v, control);
    if (reference != s->reference || passOf(reference) != s->referencePass || readAgain) readReference(s, reference);
    s->stateFlags &= ~RI_RADSTATE_READ_AGAIN;
    const bool renderOnly = (method & RENDER_ONLY_METHODS) || (v->radioFlags & RI_RADVIEW_RENDER_ONLY);
    if (renderOnly) {
        // A negative phase means no solution has been started, so the plain render step is used
        // instead.
        if (s->phase < 0) {
            const RtRadiosityViewServices &sv = area()->services;
            return sv.renderStep ? sv.renderStep(v->view) : RI_OK;
        }
        // During initialisation there is no solution to show yet, and a render-only request does
        // not advance it.
        if (s->phase == 0) return RI_OK;
        return renderPicture(v);
    }
    // A solution past initialisation is only drawn again, unless the continue flag asks for it to
    // run on.
    if (s->phase < 1 || (v->radioFlags & RI_RADVIEW_CONTINUE)) return runSolution(v);
    return renderPicture(v);
}

RtStatus RiRadiosityPhasesRegister(RtSmRadiosityArea *a) {
    if (!a) return BAD;
    // The index is the number returned by RiRadiosityPhaseNext. Phases 2 to 4 share one function,
    // which tells them apart by s->phase.
    a->phases[0] = phaseInitialise;
    a->phases[1] = phasePrimaries;
    a->phases[2] = phaseRefine;
    a->phases[3] = phaseRefine;
    a->phases[4] = phaseRefine;
    a->phases[5] = phaseConverged;
    a->services.renderStep = RiRadiosityViewRenderStep;
    a->services.render = RiSessionViewRender;
    a->services.toneMapping = RiSessionViewApplyToneMapping;
    return RI_OK;
}

} // extern "C"
