// setup.cpp - the shading module's per-image and per-thread set-up: the
// shading mode of the image and its override, the eye-ray operation, the
// foreground stage, the resets of the image's shaders, and the per-thread
// begin and end of lights, events and the shaders in use; the part's start,
// function table and name bindings.
#include <cstring>

#include "quarn/rimaterial.h"
#include "quarn/rishadesetup.h"
#include "quarn/rishadevent.h"
#include "quarn/risystem.h"
#include "rishader/setupcalls.h"
#include "rishader/shadint.h"

namespace {

// Brings one image, and each thread that shades it, through a paired start and end on the shading
// state that shState returns. RiShadingInitialiseImage settles the mode, fills the shading globals
// from the view, resets the shaders and finishes by starting its own thread;
// RiShadingTerminateImage goes through endImage, which also ends that thread if it is still begun.
// The flags imageBegun and threadBegun in ShSetup turn repeated starts into short or empty calls.
// Image start must come before thread start, because the thread start reads threadHookEnable,
// which the image start decides. The tables at the end publish the entry points by number and by
// name.
constexpr RtNat32 EXEC_SHADOW_MAPS = 0x200003u;

// Callback ids of the light parts of this module (absent until built).

bool isOneOf(RtNat32 id, std::initializer_list<RtNat32> ids) {
    for (RtNat32 i : ids)
        if (i == id) return true;
    return false;
}

// A null shader counts as success, so callers can pass a getter's result straight in and OR the
// answers together.
RtStatus resetIfAny(RtShader *shader) {
    if (!shader) return 0;
    // A shader without an update entry answers "nothing to do", which is
    // not a failure of the image.
    const RtStatus st = RiShaderReset(shader);
    return st == RI_NOTHING ? 0 : st;
}

// Installs the foreground shader's entry of the mode as the globals'
// foreground stage (mode 1 and no foreground clear it).
void installForeground(RtShadingState *s, RtShader *fg, RtInt32 mode) {
    // The three foreground slots are emptied before anything can return early, so no path leaves
    // the previous image's stage installed.
    RtShadingGlobals *g = s->globals;
    g->imageShader = fg;
    g->stageExecutor[RI_STAGE_FOREGROUND] = nullptr;
    g->stageArgument[RI_STAGE_FOREGROUND] = nullptr;
    g->stageUserData[RI_STAGE_FOREGROUND] = nullptr;
    if (!fg || mode == 1) {
        // With no foreground the pointer is already null from the assignment above; in mode 1 a
        // shader that does exist has to be dropped as well.
        if (mode == 1) g->imageShader = nullptr;
        return;
    }
    RtShaderClass cls = 0;
    const char *name = nullptr;
    RtNat32 count = 0;
    const char *const *names = nullptr;
    RtData entry{};
    // Mode 3 takes entry 3 and the remaining modes take entry 2, the same choice as entryIndex in
    // RiShadingInitialiseImage. If either query fails the stage stays empty, although imageShader
    // still names the shader.
    if (RiShaderEnquire(fg, &cls, &name, &count, &names) != 0 || RiShaderGetEntry(fg, mode == 3 ? 3 : 2, &entry) != 0)
        return;
    g->stageExecutor[RI_STAGE_FOREGROUND] = entry.u.func;
    g->stageArgument[RI_STAGE_FOREGROUND] = RiShaderGetData(fg);
    g->stageUserData[RI_STAGE_FOREGROUND] = RiShaderPrototypeFind(cls, name);
}

// Whether the handler is in the event lists of the calling thread's state.
bool registered(const RtEventHandler *h) {
    // The match is by address, so a different handler record with the same contents does not count
    // as registered.
    for (const RtEventHandler *r = RiEventHandlerGetFirst(); r; r = r->nextRegistered)
        if (r == h) return true;
    return false;
}

// Puts the anti-aliasing record's event handler into the event lists, or
// takes it out; a handler already where it should be is left alone, so
// repeated image starts and ends do not report it twice.
RtStatus antiAliasHandlers(RtShadingState *s, bool on) {
    // Both the anti-aliasing record and its handler may be missing; either case ends below with
    // status 0 and the event lists untouched.
    RtEventHandler *h = s->tone.aa ? s->tone.aa->handler : nullptr;
    if (!h || registered(h) == on) return 0;
    return on ? RiEventHandlerRegister(h) : RiEventHandlerUnregister(h);
}

// The module-wide override shaders reset at image start (the transparency
// override is not among them).
RtStatus resetOverrides(RtShadingState *s) {
    // Without any override installed the four class lookups are skipped. Otherwise the statuses
    // are ORed, so one failing reset does not keep the later ones from running.
    if (!s->materials.overrides.hasOverrides) return 0;
    RtStatus st = 0;
    for (RtShaderClass code : {RI_SHADER_CLASS_ALL, RI_SHADER_CLASS_COLOUR, RI_SHADER_CLASS_REFLECTANCE,
                               RI_SHADER_CLASS_DISPLACEMENT})
        st |= resetIfAny(RiShadingGetOverrideShader(code));
    return st;
}

// The record of the materials and shaders in use belongs to the module's own
// state: it is built and released on the thread that begins and ends the
// image (a thread's copy holds its own shader copies, which are not touched).
RtShadersInUse *inUseRecord() {
    // Null when the module has no main state; callers then skip building or releasing the record.
    RtShadingState *m = shMainState();
    return m ? &m->materials.inUse : nullptr;
}

RtStatus endImage(RtShadingState *s);

} // namespace

// ---- The part's life ---------------------------------------------------------------

RtStatus shSetupStart(RtShadingState *s) {
    s->setup.started = 1;
    // A default only: each first start of an image chooses again between the perspective and the
    // parallel operation.
    s->setup.eyeRay = shEyeRayPerspective;
    s->setup.bumpList = nullptr;
    s->controls.rayTracing = 1;
    return shShadeContextStart(s);
}

RtStatus shSetupTerminate(RtShadingState *s) {
    s->setup.bumpList = nullptr;
    return shShadeContextTerminate(s);
}

// A thread's copy shares the free lists; its image and thread flags start
// clear (each thread begins on its own).
RtStatus shSetupCopy(RtShadingState *copy, const RtShadingState *) {
    // The copy starts as a byte copy of its original, so it may arrive with threadBegun set;
    // RiShadingInitialiseThread would then return at once and the new thread would miss its light,
    // reflection and prerender begins. Only this field is changed here; the others, imageBegun
    // included, keep the copied value.
    copy->setup.threadBegun = 0;
    return 0;
}

// A copy has nothing of its own to release here: the free lists it points to are shared and go
// away in shSetupTerminate.
RtStatus shSetupFree(RtShadingState *) { return 0; }

// This part holds no controls, so each id is passed on as not its own.
RtStatus shSetupControlSet(RtShadingState *, RtControlId, const RtData *) { return SH_NOT_MINE; }

// The value is left unwritten, so a caller must not read it after this answer.
RtStatus shSetupControlGet(RtShadingState *, RtControlId, RtData *) { return SH_NOT_MINE; }

namespace {

// Also serves as the undo step of a failed image start, so it has to cope with an image that was
// only partly begun. Every step runs whatever the earlier ones answered, and the statuses are
// ORed.
RtStatus endImage(RtShadingState *s) {
    ShSetup &p = s->setup;
    RtStatus st = 0;
    p.imageBegun = 0;
    // The thread end comes before the in-use record is released below, because it still runs the
    // postrender step of the shaders in use.
    if (p.threadBegun) st |= RiShadingTerminateThread();
    RtNat32 exec = 0;
    // Same test as around shPluginImageBegin, so the plug-in calls stay paired as long as the
    // execution state does not change during the image. If the state cannot be read, the end is
    // still called.
    if (!(RiExecuteGet(&exec) == 0 && exec == EXEC_SHADOW_MAPS)) st |= shPluginImageEnd(s);
    if (RtShadersInUse *r = inUseRecord()) st |= RiShadingShadersInUseRelease(r);
    // The mode is not consulted: when the handler was never registered, antiAliasHandlers finds
    // nothing to take out.
    st |= antiAliasHandlers(s, false);
    // Set by the thread start but cleared here, so it survives a thread that ends and begins again
    // within one image.
    p.incremental = 0;
    return st;
}

} // namespace

extern "C" {

RtStatus RiShadingSetMethod(RtInt32 method) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    // Mode 1 cannot be forced, and 0 removes the override. The value is only stored; it takes
    // effect at the next RiShadingInitialiseImage called with a non-zero mode.
    if (method != 0 && method != 2 && method != 3) return SH_REFUSED;
    s->methodOverride = method;
    return 0;
}

RtStatus RiShadingInitialiseImage(RtInt32 mode) {
    RtShadingState *s = shState();
    if (!s || !s->globals) return RI_NOT_STARTED;
    ShSetup &p = s->setup;
    RtShadingGlobals *g = s->globals;
    g->sample_type = 5;
    // Mode 0 means "keep the method of the last start" and does not look at the override. With an
    // override of 3, a call with mode 2 stores and uses 3; a following call with 0 uses 3 again,
    // even if the override has been removed meanwhile.
    if (mode != 0) {
        if (s->methodOverride && s->methodOverride != mode) mode = s->methodOverride;
        s->method = mode;
    }
    mode = s->method;
    // Every image applies the anti-aliasing flags; anti-aliased shading lets
    // the anti-aliasing contexts follow the shading events.
    p.footprintReciprocal = s->controls.footprintScale < 0.001 ? 0 : 1 / s->controls.footprintScale;
    RtStatus aa = RiShadingApplyAntiAliasFlags();
    aa |= mode == 3 ? antiAliasHandlers(s, true) : 0;
    g->inside_solid = 0;
    g->prim = nullptr;
    g->poly = nullptr;
    g->primitiveTag = 0;
    g->reserved1 = nullptr;
    // Forgets what was learned about block layouts, so that the polygon set-up finds it again: 0
    // stands for "not known yet", and a null tagContents marks the three offsets as belonging to
    // no contents.
    p.polygonHeld[0] = p.polygonHeld[1] = 0;
    p.tagContents = nullptr;
    p.tagOffset = p.materialOffset = p.transformOffset = -1;
    s->entryIndex = mode == 3 ? 3 : 2;
    // Everything above is repeated on each call, so a second start can still change the mode and
    // refresh the flags. The rest runs once per image, and a repeated start answers 0 without
    // reporting the status held in aa.
    if (p.imageBegun) return 0;
    p.imageBegun = 1;

    RtStatus st = aa;
    if (RtShadersInUse *r = inUseRecord()) st |= RiShadingShadersInUseBuild(r);
    // Must precede the shViewParam calls below, which hand out the addresses cached by this
    // refresh.
    shViewParamsRefresh(s);
    const RtInt32 *kind = static_cast<const RtInt32 *>(shViewParam(s, 11));
    // A view without this parameter is treated as parallel, and the eye-ray operation chosen below
    // follows from that.
    p.perspective = kind && *kind == 2;
    // If the view has no such parameter, E keeps the value it had before.
    if (const void *eye = shViewParam(s, 4)) std::memcpy(g->E, eye, sizeof g->E);
    const RtDouble *eye = static_cast<const RtDouble *>(shViewParam(s, 4));
    const RtDouble *at = static_cast<const RtDouble *>(shViewParam(s, 17));
    if (eye && at)
        for (int i = 0; i < 3; ++i) g->I[i] = at[i] - eye[i];
    if (const void *dir = shViewParam(s, 19)) std::memcpy(g->unitI, dir, sizeof g->unitI);
    p.eyeRay = p.perspective ? shEyeRayPerspective : shEyeRayParallel;

    RtBitfield lightFlags = 0;
    static int lightKind = 7; // handed on, not read
    st |= RiLightShadingBegin(&lightKind, &lightFlags);

    RtNat32 exec = 0;
    // A failed read is remembered, so that exec is never compared when it holds only its initial
    // 0; the image is then handled as an ordinary one.
    const bool haveExec = RiExecuteGet(&exec) == 0;
    // Decides for the whole image whether the ray tracer's begin hook may run, and so has to be
    // set before RiShadingInitialiseThread is called further down.
    p.threadHookEnable = !(mode == 1 || (haveExec && exec == EXEC_SHADOW_MAPS));
    p.eyeRayUse = !(haveExec && isOneOf(exec, {0x890001u, 0x880001u, 0x880064u, 0x440006u}));

    RtShader *fg = RiForegroundGet();
    if (fg) {
        // This reset comes before the installation, which reads the shader's entry and data. Its
        // status is ignored here; the second reset below is the one that counts.
        resetIfAny(fg);
        installForeground(s, fg, mode);
        if (mode == 2 || mode == 3) {
            // The query works on a local copy that starts from the current values, so a failing
            // call cannot leave the stored saturation half changed.
            RtDouble sat[3] = {p.saturation[0], p.saturation[1], p.saturation[2]};
            if (RiPixelSaturationValue(sat) == 0) std::memcpy(p.saturation, sat, sizeof sat);
        }
    } else {
        installForeground(s, nullptr, mode);
    }
    // Of these resets only the foreground's status counts.
    resetIfAny(RiBackgroundGet());
    st |= resetIfAny(fg);
    // The walk stops at a null link or on returning to the first node, so it handles an open list
    // as well as a ring; a ring of one node is visited once. Null entries are harmless because
    // resetIfAny accepts them.
    if (RtGenericReference *tones = RiToneListGet()) {
        RtGenericReference *r = tones;
        do {
            resetIfAny(static_cast<RtShader *>(r->datum));
            r = r->next;
        } while (r && r != tones);
    }
    g->To[0] = g->To[1] = g->To[2] = 0;
    g->alpha = 1;
    st |= RiShadingEyeRayImageSetUp();
    shToneImageDecide(s);
    st |= resetOverrides(s);
    p.advanced[0] = RiCallBackGet(0x200001u);
    p.advanced[1] = RiCallBackGet(0x200002u);
    p.advancedFetched = 1;
    g->unitScale = 1;
    g->secondScale = 1;
    if (!(haveExec && exec == EXEC_SHADOW_MAPS)) st |= shPluginImageBegin(s);
    st |= shReflectImageBegin(s);
    // With worker threads asked for (the multithreading module's thread
    // control), the default texture space is made now, on the thread that
    // begins the image: the workers that shade it all read it.
    RtData workers{};
    // The tests run left to right: the control is asked for only if the module is initialised, and
    // a count of 0 makes no texture space here.
    if (RiModuleIsInitialised(82u, 0) == 0 && RiControlGet(0x520001u, &workers) == 0 && workers.u.i32 >= 1)
        shZPlaneMake(s);
    // Begins only the calling thread. Other threads call RiShadingInitialiseThread themselves,
    // each with its own threadBegun flag.
    st |= RiShadingInitialiseThread(nullptr);
    // A status that is non-zero but not a failure is answered as 0 and the image stays begun.
    if (!RI_STATUS_FAILED(st)) return 0;
    // Takes back what was begun, including imageBegun, so that a later start runs in full. The
    // status of the undo is dropped in favour of the failure that caused it.
    endImage(s);
    return st;
}

RtStatus RiShadingTerminateImage(void) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    // imageBegun is not tested, so each call runs the whole end; steps with a check of their own,
    // such as the thread end and the handler removal, do nothing the second time.
    return endImage(s);
}

RtStatus RiShadingInitialiseThread(void *) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    ShSetup &p = s->setup;
    // Lets the image start and a renderer's own call both begin the same thread: the second one
    // changes nothing.
    if (p.threadBegun) return 0;
    RtStatus st = RiEventSignal(1, nullptr);
    RtBitfield lightFlags = 0;
    st |= RiLightShadingThreadBegin(&lightFlags);
    st |= shReflectThreadBegin(s);
    st |= RiShadingShadersInUsePrerender();
    // Set even if a step above failed, so that RiShadingTerminateThread does not return early and
    // the matching ends still run.
    p.threadBegun = 1;
    RtNat32 exec = 0;
    bool rayLike = false;
    // The three id lists overlap but differ. 0x720005 is in all of them, 0x720006 sets rayLike and
    // incremental, and 0x720001 sets incremental alone. If the execution state cannot be read,
    // none of the three is set.
    if (RiExecuteGet(&exec) == 0) {
        rayLike = isOneOf(exec, {0x880001u, 0x200004u, 0x890001u, 0x440006u, 0x720005u, 0x720006u, 0x880064u,
                                 0x720004u});
        if (isOneOf(exec, {0x720005u, 0x720006u, 0x720001u})) p.incremental = 1;
        if (isOneOf(exec, {0x200004u, 0x720005u, 0x720004u})) p.normalsFacingEye = 1;
    }
    // The hook needs the image's permission, a published function and one reason: a ray-like
    // execution, a shadow map being rendered on this thread, or bit 0x10000 in the flags of the
    // light begin. Execution 0x720001 with neither of the other two reasons skips it.
    if (p.threadHookEnable && p.rayThreadBegin && (rayLike || p.shadowThread || (lightFlags & 0x10000u)))
        st |= ((RtStatus(*)(void))p.rayThreadBegin)();
    return st;
}

RtStatus RiShadingTerminateThread(void) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    ShSetup &p = s->setup;
    if (!p.threadBegun) return 0;
    RtStatus st = 0;
    // Unlike the begin hook, this depends only on the function being published. It is therefore
    // also called on a thread whose begin hook was skipped, and the published function has to
    // accept that.
    if (p.rayThreadEnd) st |= ((RtStatus(*)(void))p.rayThreadEnd)();
    st |= RiShadingShadersInUsePostrender();
    st |= shReflectThreadEnd(s);
    // The ends run nearly in reverse order of the begins; the exception is that event 2 is
    // signalled before the lights end their thread.
    st |= RiEventSignal(2, nullptr);
    st |= RiLightShadingThreadEnd();
    p.normalsFacingEye = 0;
    // Cleared whatever the statuses say, so a failed end is not repeated and the thread can begin
    // again.
    p.threadBegun = 0;
    return st;
}

} // extern "C"

// Erases the signature so that all entries fit one table type. Whoever fetches an entry must cast
// it back to the function's real type before calling it.
#define F(f) ((RtFunc)(f))
// Ids cannot be derived from a pattern. Most pairs have Set first, but U and V have Get first
// (0x504CA gets V, 0x504CB sets it), and GetDisplacedN at 0x504F4, which has no Set beside it,
// shifts the pairs after it to odd Set ids. The ids also have gaps, so readers must go by the id
// and stop at the null function.
const ShFunction shSetupFunctions[] = {
    {0x504A4u, F(RiShadeContextSetBi)},         {0x504A5u, F(RiShadeContextGetBi)},
    {0x504A6u, F(RiShadeContextSetBo)},         {0x504A7u, F(RiShadeContextGetBo)},
    {0x504A8u, F(RiShadeContextSetFHeight)},    {0x504A9u, F(RiShadeContextGetFHeight)},
    {0x504AAu, F(RiShadeContextSetFWidth)},     {0x504ABu, F(RiShadeContextGetFWidth)},
    {0x504ACu, F(RiShadeContextSetYf)},         {0x504ADu, F(RiShadeContextGetYf)},
    {0x504AEu, F(RiShadeContextSetXf)},         {0x504AFu, F(RiShadeContextGetXf)},
    {0x504B0u, F(RiShadeContextSetKMax)},       {0x504B1u, F(RiShadeContextGetKMax)},
    {0x504B2u, F(RiShadeContextSetKMin)},       {0x504B3u, F(RiShadeContextGetKMin)},
    {0x504B4u, F(RiShadeContextSetKAbs)},       {0x504B5u, F(RiShadeContextGetKAbs)},
    {0x504B6u, F(RiShadeContextSetKMean)},      {0x504B7u, F(RiShadeContextGetKMean)},
    {0x504B8u, F(RiShadeContextSetKGauss)},     {0x504B9u, F(RiShadeContextGetKGauss)},
    {0x504BAu, F(RiShadeContextSetSpecularPower)}, {0x504BBu, F(RiShadeContextGetSpecularPower)},
    {0x504BCu, F(RiShadeContextSetPhongPower)}, {0x504BDu, F(RiShadeContextGetPhongPower)},
    {0x504BEu, F(RiShadeContextSetDt)},         {0x504BFu, F(RiShadeContextGetDt)},
    {0x504C0u, F(RiShadeContextSetDs)},         {0x504C1u, F(RiShadeContextGetDs)},
    {0x504C2u, F(RiShadeContextSetDv)},         {0x504C3u, F(RiShadeContextGetDv)},
    {0x504C4u, F(RiShadeContextSetDu)},         {0x504C5u, F(RiShadeContextGetDu)},
    {0x504C6u, F(RiShadeContextSetdPdv)},       {0x504C7u, F(RiShadeContextGetdPdv)},
    {0x504C8u, F(RiShadeContextSetdPdu)},       {0x504C9u, F(RiShadeContextGetdPdu)},
    {0x504CAu, F(RiShadeContextGetV)},          {0x504CBu, F(RiShadeContextSetV)},
    {0x504CCu, F(RiShadeContextGetU)},          {0x504CDu, F(RiShadeContextSetU)},
    {0x504CEu, F(RiShadeContextSetAlpha)},      {0x504CFu, F(RiShadeContextGetAlpha)},
    {0x504D0u, F(RiShadeContextSetReverse)},    {0x504D1u, F(RiShadeContextGetReverse)},
    {0x504D2u, F(RiShadeContextSetYp)},         {0x504D3u, F(RiShadeContextGetYp)},
    {0x504D4u, F(RiShadeContextSetXp)},         {0x504D5u, F(RiShadeContextGetXp)},
    {0x504D6u, F(RiShadeContextSetYi)},         {0x504D7u, F(RiShadeContextGetYi)},
    {0x504D8u, F(RiShadeContextSetXi)},         {0x504D9u, F(RiShadeContextGetXi)},
    {0x504DAu, F(RiShadeContextSetdPdt)},       {0x504DBu, F(RiShadeContextGetdPdt)},
    {0x504DCu, F(RiShadeContextSetdPds)},       {0x504DDu, F(RiShadeContextGetdPds)},
    {0x504DEu, F(RiShadeContextSetE)},          {0x504DFu, F(RiShadeContextGetE)},
    {0x504E0u, F(RiShadeContextSetTo)},         {0x504E1u, F(RiShadeContextGetTo)},
    {0x504E2u, F(RiShadeContextSetTi)},         {0x504E3u, F(RiShadeContextGetTi)},
    {0x504E4u, F(RiShadeContextSetCb)},         {0x504E5u, F(RiShadeContextGetCb)},
    {0x504E6u, F(RiShadeContextSetCi)},         {0x504E7u, F(RiShadeContextGetCi)},
    {0x504E8u, F(RiShadeContextSetT)},          {0x504E9u, F(RiShadeContextGetT)},
    {0x504EAu, F(RiShadeContextSetS)},          {0x504EBu, F(RiShadeContextGetS)},
    {0x504ECu, F(RiShadeContextSetModI)},       {0x504EDu, F(RiShadeContextGetModI)},
    {0x504EEu, F(RiShadeContextSetI)},          {0x504EFu, F(RiShadeContextGetI)},
    {0x504F0u, F(RiShadeContextSetCo)},         {0x504F1u, F(RiShadeContextGetCo)},
    {0x504F2u, F(RiShadeContextSetN)},          {0x504F3u, F(RiShadeContextGetN)},
    {0x504F4u, F(RiShadeContextGetDisplacedN)}, {0x504F5u, F(RiShadeContextSetNg)},
    {0x504F6u, F(RiShadeContextGetNg)},         {0x504F7u, F(RiShadeContextSetUnitI)},
    {0x504F8u, F(RiShadeContextGetUnitI)},      {0x504F9u, F(RiShadeContextSetP)},
    {0x504FAu, F(RiShadeContextGetP)},          {0x504FBu, F(RiShadeContextSetPw)},
    {0x504FCu, F(RiShadeContextGetPw)},         {0x504FDu, F(RiShadeContextSetYo)},
    {0x504FEu, F(RiShadeContextGetYo)},         {0x504FFu, F(RiShadeContextSetXo)},
    {0x50500u, F(RiShadeContextGetXo)},         {0x50501u, F(RiShadeContextSetVert)},
    {0x50502u, F(RiShadeContextGetVert)},       {0x50503u, F(RiShadeContextSetPrim)},
    {0x50504u, F(RiShadeContextGetPrim)},       {0x50505u, F(RiShadeContextPointInTexturePolygon)},
    {0x50506u, F(RiShadeContextPointInWorldPolygon)}, {0x50507u, F(RiShadeContextPointInOffsetPolygon)},
    {0x50508u, F(RiShadeContextPolygonDestroy)}, {0x50509u, F(RiShadeContextSetTexValid)},
    {0x5050Au, F(RiShadeContextClear)},         {0x5050Bu, F(RiShadeContextPolygonCreate)},
    {0x5050Cu, F(RiShadeContextReferenceDestroy)}, {0x5050Du, F(RiShadeContextReferenceCreate)},
    {0x5050Eu, F(RiShadeContextDestroy)},       {0x5050Fu, F(RiShadeContextCreate)},
    {0x5054Au, F(RiShaderGetImage)},            {0x5054Bu, F(RiMaterialGetFlags)},
    {0x5054Du, F(RiMaterialGetWrappedResolution)}, {0x5054Eu, F(RiShaderGetWrappedResolution)},
    {0x50552u, F(RiShaderEvaluateTextureCoordinates)}, {0x50553u, F(RiShaderEvaluateBackground)},
    {0x50554u, F(RiShaderEvaluateTransparency)}, {0x50555u, F(RiShaderEvaluateColour)},
    {0x50556u, F(RiShaderGetAverageBackground)}, {0x50557u, F(RiShaderGetAverageTransparency)},
    {0x50558u, F(RiShaderGetAverageColour)},    {0x50559u, F(RiShaderCreateBackgroundTextureMap)},
    {0x5055Au, F(RiShaderCreateTransparencyTextureMap)}, {0x5055Bu, F(RiShaderCreateColourTextureMap)},
    {0x50565u, F(RiShadingSetMethod)},          {0x5056Bu, F(RiShadingTerminateThread)},
    {0x5056Cu, F(RiShadingInitialiseThread)},   {0x5056Du, F(RiShadingTerminateImage)},
    {0x5056Eu, F(RiShadingInitialiseImage)},    {0, nullptr},
};
#undef F

// Binds a getter and a setter from one member name, so it fits only members that have both.
// GetDisplacedN and SetTexValid have no counterpart and are bound singly.
#define CTX(n) VMSTUB_BIND(RiShadeContextGet##n), VMSTUB_BIND(RiShadeContextSet##n)
// Kept by hand alongside the numbered table, so a new accessor has to be entered in both to be
// reachable both ways. RiShaderEvaluateAll appears only here and has no number above. The null
// name at the end stops the reader.
const vmstub::Binding shSetupNames[] = {
    VMSTUB_BIND(RiMaterialGetFlags),
    VMSTUB_BIND(RiMaterialGetWrappedResolution),
    VMSTUB_BIND(RiShaderCreateBackgroundTextureMap),
    VMSTUB_BIND(RiShaderCreateColourTextureMap),
    VMSTUB_BIND(RiShaderCreateTransparencyTextureMap),
    VMSTUB_BIND(RiShaderEvaluateAll),
    VMSTUB_BIND(RiShaderEvaluateBackground),
    VMSTUB_BIND(RiShaderEvaluateColour),
    VMSTUB_BIND(RiShaderEvaluateTextureCoordinates),
    VMSTUB_BIND(RiShaderEvaluateTransparency),
    VMSTUB_BIND(RiShaderGetAverageBackground),
    VMSTUB_BIND(RiShaderGetAverageColour),
    VMSTUB_BIND(RiShaderGetAverageTransparency),
    VMSTUB_BIND(RiShaderGetImage),
    VMSTUB_BIND(RiShaderGetWrappedResolution),
    VMSTUB_BIND(RiShadingInitialiseImage),
    VMSTUB_BIND(RiShadingInitialiseThread),
    VMSTUB_BIND(RiShadingSetMethod),
    VMSTUB_BIND(RiShadingTerminateImage),
    VMSTUB_BIND(RiShadingTerminateThread),
    VMSTUB_BIND(RiShadeContextClear),
    VMSTUB_BIND(RiShadeContextCreate),
    VMSTUB_BIND(RiShadeContextDestroy),
    VMSTUB_BIND(RiShadeContextPointInOffsetPolygon),
    VMSTUB_BIND(RiShadeContextPointInTexturePolygon),
    VMSTUB_BIND(RiShadeContextPointInWorldPolygon),
    VMSTUB_BIND(RiShadeContextPolygonCreate),
    VMSTUB_BIND(RiShadeContextPolygonDestroy),
    VMSTUB_BIND(RiShadeContextReferenceCreate),
    VMSTUB_BIND(RiShadeContextReferenceDestroy),
    VMSTUB_BIND(RiShadeContextSetTexValid),
    VMSTUB_BIND(RiShadeContextGetDisplacedN),
    CTX(Alpha), CTX(Bi), CTX(Bo), CTX(Cb), CTX(Ci), CTX(Co), CTX(Ds), CTX(Dt), CTX(Du), CTX(Dv), CTX(E),
    CTX(FHeight), CTX(FWidth), CTX(I), CTX(KAbs), CTX(KGauss), CTX(KMax), CTX(KMean), CTX(KMin), CTX(ModI),
    CTX(N), CTX(Ng), CTX(P), CTX(PhongPower), CTX(Prim), CTX(Pw), CTX(Reverse), CTX(S), CTX(SpecularPower),
    CTX(T), CTX(Ti), CTX(To), CTX(U), CTX(UnitI), CTX(V), CTX(Vert), CTX(Xf), CTX(Xi), CTX(Xo), CTX(Xp),
    CTX(Yf), CTX(Yi), CTX(Yo), CTX(Yp), CTX(dPds), CTX(dPdt), CTX(dPdu), CTX(dPdv),
    {nullptr, nullptr},
};
#undef CTX
