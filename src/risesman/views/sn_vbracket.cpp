// The view-render state and the update bracket of session views: the state
// record with the hooks of optional kernel modules, begin (kernel state
// kept, picture size, driver target, geometry, class stamps and scene
// state), perform (fit, clipping, projection, radiosity or tone mapping and
// the render) and end (messages, stamps, the kernel state put back).

#include <math.h>
#include <string.h>

#include "rishader/lightcurrent.h"
#include "quarn/rienv.h"
#include "quarn/rigeom.h"
#include "quarn/riimage.h"
#include "quarn/riitface.h"
#include "quarn/rilight.h"
#include "quarn/rishaddb.h"
#include "quarn/risysref.h"
#include "quarn/ritone.h"
#include "risesman/core/smint.h"
#include "risesman/core/smsessions.h"
#include "risesman/appearance/smshidx.h"
#include "risesman/views/smsvbracket.h"
#include "risesman/views/smsvholder.h"
#include "risesman/views/smsvupdate.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
// Tested as a bit, not by equality: perform ORs a tone mapping failure into the render's status,
// and an interrupted render must still be recognised in the sum so that its resume row is kept.
constexpr RtStatus INTERRUPTED = 0x40u;
constexpr RtNat32 PROGRESS_OWNER = 0x170200u;
constexpr RtInt32 PROGRESS_MESSAGE = 620;
constexpr RtInt32 MESSAGE_INTERRUPT = 501;
constexpr RtInt32 MESSAGE_VIEW_CHANGED = 505;
constexpr RtNat32 KIND_QUESTION = 10;
constexpr RtNat32 KIND_INFORMATION = 1;
constexpr RtInt32 REPLY_YES = 6;

// Modules.
constexpr RtModuleId MODULE_GL = 111;
constexpr RtModuleId MODULE_GL_DRIVER = 116;
constexpr RtModuleId MODULE_142 = 142;
constexpr RtModuleId MODULE_IIR = 114;
constexpr RtModuleId MODULE_POST = 68;
constexpr RtModuleId MODULE_130 = 130;
constexpr RtModuleId MODULE_EPIX = 131;
constexpr RtModuleId MODULE_REAL_TIME = 133;

// Hooks.
constexpr RtNat32 H_GL_INIT = 0x6F0001u;
constexpr RtNat32 H_GL_TERM = 0x6F0002u;
constexpr RtNat32 H_GL_BEGIN = 0x6F0004u;
constexpr RtNat32 H_GL_END = 0x6F0005u;
constexpr RtNat32 H_GL_FLAGS = 0x6F000Du;
constexpr RtNat32 H_GL_PASSES = 0x6F0020u;
constexpr RtNat32 H_GL_ATTACH = 0x740007u;
constexpr RtNat32 H_GL_DETACH = 0x740008u;
constexpr RtNat32 H_142_MAKE = 0x8E0004u;
constexpr RtNat32 H_142_FREE = 0x8E0005u;
constexpr RtNat32 H_POST_SET = 0x440001u;
constexpr RtNat32 H_POST_GET = 0x440002u;
constexpr RtNat32 H_130_SET = 0x820001u;
constexpr RtNat32 H_130_GET = 0x820000u;

// Looked up once, when RiViewRenderStateCreateDefaults runs, and cached in the state's slots. The
// two 0x74 ids belong to the driver module, which is why that module has to be running as well
// before this table is fetched.
const RtNat32 GL_ONCE[] = {0x6F0001u, 0x6F0002u, 0x6F0003u, 0x6F0008u, 0x6F0006u, 0x6F0007u, 0x6F000Au, 0x6F000Bu,
                           0x6F000Cu, 0x6F000Du, 0x6F000Eu, 0x6F0013u, 0x6F0014u, 0x6F0024u, 0x6F002Fu, 0x6F0023u,
                           0x6F0022u, 0x740006u, 0x740007u, 0x740008u, 0x6F0011u, 0x6F0012u, 0x6F0028u};
// None of these ids gets a slot, so hookOf finds nothing for them; they have to go through
// RiViewRenderStateHook, which asks the kernel on each call.
const RtNat32 GL_EVERY_CALL[] = {0x6F0009u, 0x6F001Du, 0x6F001Eu, 0x6F001Fu, 0x6F0004u, 0x6F0005u};
const RtNat32 HOOKS_142[] = {0x8E0004u, 0x8E0005u, 0x8E0006u};
const RtNat32 HOOKS_IIR[] = {0x720002u, 0x720003u, 0x720007u, 0x720008u, 0x720004u, 0x720005u};
const RtNat32 HOOKS_POST[] = {0x440001u, 0x440002u};
const RtNat32 HOOKS_130[] = {0x820001u, 0x820000u};
const RtNat32 HOOKS_REAL_TIME[] = {0x850001u, 0x850002u, 0x850006u, 0x850005u, 0x850003u, 0x850004u};

// Kernel controls and callbacks the bracket changes.
constexpr RtControlId C_SHADING = 0xC000Fu;
constexpr RtControlId C_SMOOTHING = 0x50008u;
constexpr RtControlId C_MODULE_72 = 0x48001Fu;
constexpr RtControlId C_GL_RADIOSITY = 0x6F0015u;
constexpr RtControlId C_GL_FLAGS = 0x6F000Du;
constexpr RtControlId C_GL_PASS_KEEP = 0x6F001Cu;
constexpr RtControlId C_GL_ATTACH_MODE = 0x740001u;
constexpr RtControlId CB_LINKED = 0x204C4u;
constexpr RtControlId CB_FILES[3] = {RI_CALLBACK_FILE_OPEN, RI_CALLBACK_FILE_CLOSE, RI_CALLBACK_FILE_SEARCH};
constexpr RtControlId DRIVER_IMAGE_TARGET = 0x1A0027u;

// Capabilities of render styles and holders.
constexpr RtBitfield CAP_REAL_TIME = 0x3u;
constexpr RtBitfield CAP_VECTOR = 0x10u;
constexpr RtBitfield CAP_PANORAMIC = 0x80u;
// Driver capabilities.
constexpr RtBitfield DRV_SIZE = 0x1000u;
constexpr RtBitfield DRV_OFFSETS = 0x2000u;
constexpr RtBitfield DRV_SMOOTH = 0x400u;
// Two bits that must both be present: the test masks with this value and compares with it, so a
// driver with one of them does not count as a vector file driver.
constexpr RtBitfield DRV_VECTOR_FILE = 0x810u;

// Shading modes of control 0xC000F.
constexpr RtNat32 SHADE_FLAT = 0xC0001u;
constexpr RtNat32 SHADE_SMOOTH = 0xC0002u;

// Entity types and variables.
constexpr RtNat32 TYPE_SCENE = 8;
constexpr RtNat32 TYPE_RADIOSITY_CONTROL = 20;
constexpr RtNat32 VAR_RADIOSITY_SHADER = 0x1400004u;
constexpr RtNat32 VAR_CURRENT_SCENE = 0xC08808u;
constexpr RtNat32 VAR_STUDIO_LIGHTS = 0x600002u;
constexpr RtNat32 VAR_STUDIO_GROUPS = 0x600006u;
constexpr RtInt32 CLASS_ATTR_STAMP = 6;
constexpr RtNat32 SESSION_ACTION_SAVE = 0xC08001u;

// view_flags.
constexpr RtBitfield VF_FIT_BOUNDS = 0x8u;
constexpr RtBitfield VF_NO_SCENE = 0x10u;
constexpr RtBitfield VF_KEEP_LIGHTS = 0x20u;
constexpr RtBitfield VF_NO_BACKGROUND = 0x100u;
constexpr RtBitfield VF_NO_FOREGROUND = 0x200u;
constexpr RtBitfield VF_NO_DEFAULT_LIGHTS = 0x400u;
constexpr RtBitfield VF_CENTRE = 0x800u;
constexpr RtBitfield VF_NO_ENVIRONMENT = 0x4000u;
constexpr RtBitfield VF_REGION_COLLECT = 0x10000u;
constexpr RtBitfield VF_REGION_ANY_STYLE = 0x20000u;
constexpr RtBitfield VF_KEEP_CLIPPING = 0x8000000u;
constexpr RtBitfield VF_WINDOW_ASPECT = 0x80000000u;
// view_int_flags read here besides those of the headers.
constexpr RtNat32 IF_PROJECTION = RI_SVIEW_PROJECTION_1 | RI_SVIEW_PROJECTION_2;
constexpr RtNat32 RADIO_ENABLED = 0x10u;
constexpr RtNat32 RADIO_CONTINUE = 0x20u;

// Shader-table indices of backgrounds.
constexpr RtNat32 BACK_PLAIN_OWN = 406;
constexpr RtNat32 BACK_TWO_PLANES = 409;

// Gives null before initialisation and after termination. The hooks and entry points below use
// this null to turn a call at the wrong time into a plain return.
ViewRenderState *stateOf() { return smState && smState->viewRender.initialised ? &smState->viewRender : nullptr; }

RtSessionData *sessionOf(SessionViewEntity *r) { return r->base.session; }
RtEntity *sessionEntityOf(SessionViewEntity *r) { return r->base.session ? r->base.session->entity : nullptr; }

// ---- Controls --------------------------------------------------------------------------

// Controls of modules that are not running are neither read nor set.
bool controlPresent(RtControlId id) { return RiModuleIsInitialised((RtModuleId)(id >> 16), 0) == RI_OK; }

bool readWord(RtControlId id, RtNat32 *out) {
    RtData d{};
    // The upper 16 bits of a control id are its module: 0x6F0015 >> 16 is 0x6F, which is 111, the
    // OpenGL module. On failure *out keeps what the caller put there, so a caller can preset a
    // default and ignore the result.
    if (!controlPresent(id) || RI_STATUS_FAILED(RiControlGet(id, &d))) return false;
    *out = d.u.n32;
    return true;
}

// Sets a word control keeping the type it reads with; nothing when it
// already holds the value or cannot be read.
void setWord(RtControlId id, RtNat32 value) {
    RtData d{};
    if (!controlPresent(id) || RI_STATUS_FAILED(RiControlGet(id, &d)) || d.u.n32 == value) return;
    d.u.n32 = value;
    RiControlSet(id, &d);
}

// The value is cleared before the read, so a missing driver or a refused control leaves zeros and
// not the data of an earlier question.
bool driverAnswers(RtDriver *driver, RtControlId id, RtData *value) {
    *value = RtData{};
    return driver && RiDriverGetControl(driver, id, value) == RI_OK;
}

// A driver that does not answer counts as having no capability, which makes the size, offset and
// smoothing steps of the target set-up skip it.
RtBitfield driverCapability(RtDriver *driver) {
    RtData d{};
    return driverAnswers(driver, RI_CONTROL_DRIVER_CAPABILITY, &d) ? d.u.n32 : 0;
}

RtStatus driverSetWord(RtDriver *driver, RtControlId id, RtNat32 value) {
    RtData d{};
    // The read supplies the type the driver uses for this control; the fallback type serves a
    // driver that cannot report the value. Unlike setWord, the value is sent even when it is the
    // same or could not be read.
    if (!driverAnswers(driver, id, &d)) d.type = RI_TYPE_NAT32;
    d.u.n32 = value;
    return RiDriverSetControl(driver, id, &d);
}

RtStatus driverSetPointer(RtDriver *driver, RtControlId id, void *value) {
    RtData d{};
    if (!driverAnswers(driver, id, &d)) d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = value;
    return RiDriverSetControl(driver, id, &d);
}

// ---- Hooks -----------------------------------------------------------------------------

bool installed(RtModuleId id) { return RiModuleIsInitialised(id, 0) == RI_OK; }

// Returns the slot itself and not the function, because fetch fills it and glTarget empties it.
// Null means the id was never declared.
RtFunc *hookSlot(ViewRenderState *s, RtNat32 id) {
    for (RtNat32 i = 0; i < RI_VRS_HOOK_COUNT; ++i)
        if (s->hookIds[i] == id) return &s->hooks[i];
    return nullptr;
}

// Null covers both an undeclared id and a module that is not running, so callers need a single
// test before the call.
RtFunc hookOf(ViewRenderState *s, RtNat32 id) {
    RtFunc *slot = hookSlot(s, id);
    return slot ? *slot : nullptr;
}

// With present false the slots are emptied, so a module that has stopped since the last fetch
// leaves no function pointer behind to be called.
template <size_t N> void fetch(ViewRenderState *s, const RtNat32 (&ids)[N], bool present) {
    for (RtNat32 id : ids)
        if (RtFunc *slot = hookSlot(s, id)) *slot = present ? RiCallBackGet(id) : nullptr;
}

// Hands out slots in order and stores the ids alone; the functions come later with fetch. Ids
// beyond the table's capacity are dropped without an error and behave as absent hooks, so a longer
// id table needs RI_VRS_HOOK_COUNT checked with it.
template <size_t N> void declare(ViewRenderState *s, RtNat32 *next, const RtNat32 (&ids)[N]) {
    for (RtNat32 id : ids)
        if (*next < RI_VRS_HOOK_COUNT) s->hookIds[(*next)++] = id;
}

// The session manager's OpenGL flag hook: flag bits mapped to the OpenGL
// renderer's and passed on with the first argument.
RtStatus glFlagHook(void *argument, RtNat32 flags) {
    RtNat32 mapped = 0;
    // The bits change places, so the word cannot be passed through: flags 0x3 become 0x2 | 0x8 =
    // 0xA, and 0x8 becomes 0x1. Bits outside the lowest four are dropped.
    if (flags & 0x1u) mapped |= 0x2u;
    if (flags & 0x2u) mapped |= 0x8u;
    if (flags & 0x8u) mapped |= 0x1u;
    if (flags & 0x4u) mapped |= 0x4u;
    // With no known bit set the renderer is not called at all, which is not the same as calling it
    // with 0.
    if (!mapped) return RI_OK;
    ViewRenderState *s = stateOf();
    RtFunc hook = s ? hookOf(s, H_GL_FLAGS) : nullptr;
    return hook ? ((RtStatus(*)(void *, RtNat32))hook)(argument, mapped) : RI_OK;
}

// ---- Holders ---------------------------------------------------------------------------

RtBitfield capabilities(RenderStyleHolder *h) {
    // A null holder reads as 0, so a view without a style in use is neither real-time, vector nor
    // panoramic.
    RtBitfield c = 0;
    if (h) RiRenderStyleHolderGetCapabilities(h, &c);
    return c;
}

bool realTime(RenderStyleHolder *h) { return (capabilities(h) & CAP_REAL_TIME) != 0; }

// ---- Lists -----------------------------------------------------------------------------

// Every primitive of a circular list, once.
template <typename F> void forEachPrimitive(void *list, F f) {
    auto *ring = (RtGeomReference *)list;
    if (!ring) return;
    // The walk starts behind the node passed in and ends on returning to that start, so the passed
    // node comes last and a ring of one node is visited once.
    RtGeomReference *n = ring->next;
    do {
        if (n->entity) f((RtPrim *)n->entity);
        // The link is read after f has returned, so f must not free or unlink the node it is
        // working on.
        n = n->next;
    } while (n && n != ring->next);
}

// Called at the start of scene loading and not at the end of an update, so a view's lists live on
// between two updates. Clearing the fields makes a second call harmless.
void dropLightLists(SessionViewEntity *r) {
    if (r->lightList) {
        // The kernel must let go of the list before it is destroyed, or its current light list
        // would point at freed memory.
        if (RiLightListGet() == (RtGenericReference *)r->lightList) RiLightListSet(nullptr);
        RiGenericReferenceDestroy((RtGenericReference *)r->lightList, nullptr);
        r->lightList = nullptr;
    }
    if (r->lightGroupList) {
        if (RiLightGroupListGet() == (RtGenericReference *)r->lightGroupList) RiLightGroupListSet(nullptr);
        RiLightGroupReferenceDestroy((RtGenericReference *)r->lightGroupList, 0);
        r->lightGroupList = nullptr;
    }
}

// Drops the selection list the view built for itself. LoadScene does this when geometry or scenery
// changed, because the list was made from the earlier state.
void dropOwnSelection(SessionViewEntity *r) {
    if (r->ownSelection) {
        if (RiPrimitiveListGet() == (RtGenericReference *)r->ownSelection) RiPrimitiveListSet(nullptr);
        RiGenericReferenceDestroy((RtGenericReference *)r->ownSelection, nullptr);
    }
    // Cleared also when there was no list, so the word cannot outlive the selection it belongs to.
    r->ownSelection = nullptr;
    r->ownSelectionWord = 0;
}

// Makes the combined list the scene's list; its bounds are the view's.
void loadCombined(SessionViewEntity *r) {
    RiPrimitiveListSet((RtGenericReference *)r->lists.combined);
    RiBoundsSet(r->bounds);
}

RtStatus pointerVariable(RtEntity *e, RtNat32 id, void **out) {
    *out = nullptr;
    RtData d{};
    const RtStatus status = RiEntityGetVariableBody(e, id, &d);
    // Any status other than RI_OK leaves the result null, even if the read delivered something.
    // Lists that must survive a partial failure are read with builtList instead.
    if (status == RI_OK) *out = d.u.ptr;
    return status;
}

// ---- Kernel state ----------------------------------------------------------------------

void saveKernelState(ViewRenderState *s) {
    // Counterpart of restoreKernelState. It has to run before begin changes anything, and whatever
    // a later step sets in the kernel needs an entry here to be undone at the end.
    ViewRenderSaved &k = s->saved;
    // Cleared first, so the post-process and module 130 entries stay null when their modules offer
    // no hook.
    k = ViewRenderSaved{};
    k.active = 1;
    k.primitives = RiPrimitiveListGet();
    RiBoundsGet(k.bounds);
    k.lights = riLightListCurrent(); // the default list included
    k.tones = RiToneListGet();
    k.lightGroups = RiLightGroupListGet();
    k.background = RiBackgroundGet();
    k.foreground = RiForegroundGet();
    k.environment = RiEnvironmentGet();
    k.driver = RiDriverGet();
    k.view = RiViewGet();
    if (RtFunc get = hookOf(s, H_POST_GET)) k.postProcess = ((void *(*)(void))get)();
    if (RtFunc get = hookOf(s, H_130_GET)) k.module130 = ((void *(*)(void))get)();
    k.linkedHook = RiCallBackGet(CB_LINKED);
    // An unreadable control gets a stand-by value. This does no harm at the end, since setWord
    // does nothing for a control that still cannot be read.
    if (!readWord(C_SHADING, &k.shading)) k.shading = SHADE_FLAT;
    if (!readWord(C_SMOOTHING, &k.smoothing)) k.smoothing = 1;
    // Whether the read worked is kept beside the value, because perform may set this control to 1
    // and restoring an unread value would write a meaningless 0.
    k.module72Read = readWord(C_MODULE_72, &k.module72);
    // Files are found and opened along the application's paths while a view
    // renders.
    const RtFunc own[3] = {(RtFunc)RiSesmanFileOpenCallback, (RtFunc)RiSesmanFileCloseCallback,
                           (RtFunc)RiSesmanFileNameCallback};
    for (int i = 0; i < 3; ++i) {
        // The old callback is kept before it is replaced, and kept also when it is already the
        // session manager's own; restoring then finds nothing to change.
        k.files[i] = RiCallBackGet(CB_FILES[i]);
        if (k.files[i] != own[i]) RiCallBackSet(CB_FILES[i], own[i]);
    }
}

void restoreKernelState(ViewRenderState *s) {
    ViewRenderSaved &k = s->saved;
    // Makes the restore run at most once per save. A second end, or an end without a begin, must
    // not push an empty record into the kernel.
    if (!k.active) return;
    k.active = 0;
    for (int i = 0; i < 3; ++i)
        if (RiCallBackGet(CB_FILES[i]) != k.files[i]) RiCallBackSet(CB_FILES[i], k.files[i]);
    setWord(C_SHADING, k.shading);
    setWord(C_SMOOTHING, k.smoothing);
    if (k.module72Read) setWord(C_MODULE_72, k.module72);
    if (RiCallBackGet(CB_LINKED) != k.linkedHook) RiCallBackSet(CB_LINKED, k.linkedHook);
    // There is no comparison here as for the kernel's own state: whenever the hook exists the kept
    // pointer is handed back, null included.
    if (RtFunc set = hookOf(s, H_POST_SET)) ((RtStatus(*)(void *))set)(k.postProcess);
    if (RtFunc set = hookOf(s, H_130_SET)) ((RtStatus(*)(void *))set)(k.module130);
    if (RiPrimitiveListGet() != k.primitives) RiPrimitiveListSet(k.primitives);
    RtDouble bounds[6];
    // Bounds are compared byte by byte, so the slightest difference counts as a change. If the
    // current bounds cannot be read they are set in any case.
    if (RiBoundsGet(bounds) != RI_OK || memcmp(bounds, k.bounds, sizeof bounds) != 0) RiBoundsSet(k.bounds);
    if (riLightListCurrent() != k.lights) RiLightListSet(k.lights);
    if (RiToneListGet() != k.tones) RiToneListSet(k.tones);
    if (RiLightGroupListGet() != k.lightGroups) RiLightGroupListSet(k.lightGroups);
    if (RiBackgroundGet() != k.background) RiBackgroundSet(k.background);
    if (RiForegroundGet() != k.foreground) RiForegroundSet(k.foreground);
    if (RiEnvironmentGet() != k.environment) RiEnvironmentSet(k.environment);
    // A null driver or view is not put back: if none was current before the update, the update's
    // own stays current.
    if (k.driver && RiDriverGet() != k.driver) RiDriverSet(k.driver);
    if (k.view && RiViewGet() != k.view) RiViewSet(k.view);
}

// The tail of end and of the failed end.
RtStatus finish(ViewRenderState *s, bool full) {
    SessionViewEntity *r = s->view;
    // No view means no open bracket, so ending twice is harmless and reports success.
    if (!r) return RI_OK;
    // A begin that failed while setting the target skips this part. The kept view stamp then stays
    // old, and the next update still sees the camera as changed.
    if (full) {
        if (r->base.viewFlags & RI_SVIEW_VIEW_CHANGED)
            RiSesmanNotify(sessionEntityOf(r), KIND_INFORMATION, MESSAGE_VIEW_CHANGED, nullptr, s->viewEntity);
        if (r->base.view) {
            RiViewEvaluate(r->base.view);
            RtData d{};
            // The stamp is taken after evaluation and after the render, so changes the update
            // itself made to the camera, such as a fit, are not reported as new next time. SetSize
            // compares against this value.
            if (RiViewGetParameter(r->base.view, 22, &d) == RI_OK && d.u.ptr) r->viewStamp = *(RtNat32 *)d.u.ptr;
        }
    }
    s->flags &= ~RI_VRS_RT_INTERRUPTS;
    // Needs the session entity, so it has to come before the entities are cleared. The flag is set
    // after a successful progress begin, which keeps the two calls paired.
    if (s->progress) RiSesmanProgressEnd(s->sessionEntity, PROGRESS_OWNER);
    s->progress = 0;
    s->view = nullptr;
    s->viewEntity = s->sessionEntity = nullptr;
    r->contextSlot = nullptr;
    // The kernel gets its former driver and view back before the view's device may be dropped on
    // the next line.
    restoreKernelState(s);
    if (r->base.viewFlags & RI_SVIEW_DEVICE_NONE_BIT) RiSessionViewSetDevice(&r->base, RI_SESSION_VIEW_DEVICE_NONE);
    r->updateState &= ~RI_SVIEW_STATE_BEGUN;
    return RI_OK;
}

// Interrupt question before a render starts.
RtStatus interruptAsked(ViewRenderState *s, SessionViewEntity *r) {
    // Three tests settle the matter before the user is asked: the view forbids polls, a real-time
    // style has not asked for interrupts, or an interrupt is already pending. The first two let
    // the render go on, the last stops it.
    if (r->base.viewFlags & RI_SVIEW_NO_POLLS) return RI_OK;
    if (realTime(r->inUse) && !(r->updateState & RI_SVIEW_STATE_INTERRUPTS) && !(s->flags & RI_VRS_RT_INTERRUPTS))
        return RI_OK;
    if (RiSesmanInterruptGet()) return INTERRUPTED;
    RenderStyleHolder *h = r->inUse;
    // The variable arguments must match the signature "pup" registered for this message: a
    // pointer, an unsigned and a pointer. The casts fix their types, since a variadic call
    // converts nothing to the expected type.
    if (RiSesmanNotify(sessionEntityOf(r), KIND_QUESTION, MESSAGE_INTERRUPT, nullptr, s->viewEntity,
                       (unsigned)(h ? h->method : 0), (void *)(h ? h->shader : nullptr)) == REPLY_YES)
        return INTERRUPTED;
    return RI_OK;
}

// ---- Placement -------------------------------------------------------------------------

RtNat32 centred(RtNat32 device, RtNat32 size) { return device > size ? (device - size) / 2 : 0; }

// Rounds to the nearest whole pixel with halves going up: 449.6 gives 450 and 2.5 gives 3. Zero
// and negative values give 0, which SetSize then refuses as an empty picture.
RtNat32 rounded(RtDouble v) { return v <= 0 ? 0 : (RtNat32)(v + 0.5); }

RtDouble length3(const RtDouble *v) { return sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

RtStatus setResolution(RtView view, RtNat32 w, RtNat32 h) {
    RtStatus status = RiViewSetResolution(view, w, h, 1.0);
    // The statuses are ORed, so a failure of either call shows in the result. Evaluation is needed
    // for the new resolution to reach the view's derived parameters.
    status |= RiViewEvaluate(view);
    return status;
}

// The device size: dev_width/dev_height, or the requested size where 0.
void deviceSize(SessionViewEntity *r, RtNat32 w, RtNat32 h, RtNat32 *dw, RtNat32 *dh) {
    *dw = r->devWidth ? r->devWidth : w;
    *dh = r->devHeight ? r->devHeight : h;
}

// The image the image driver draws into for this render: the private image
// or the image the view was given as its device.
RtStatus prepareTargetImage(SessionViewEntity *r) {
    const bool own = (r->base.viewFlags & RI_SVIEW_PRIVATE_IMAGE) != 0;
    // For an image target the view's device is itself the image; the private one was created by
    // SetTarget just before.
    auto *image = own ? r->keptImage : (RtImage *)r->base.device;
    if (!image) return BAD;
    // Size and offsets have to be in the record before the data is allocated, because the
    // allocation goes by them.
    image->width = r->renderWidth;
    image->height = r->renderHeight;
    image->xoffset = r->renderXOffset;
    image->yoffset = r->renderYOffset;
    const RtStatus status = RiImageAllocateData(image);
    if (status != RI_OK) {
        // Only the private image is the view's to destroy; an application's
        // image stays the application's.
        if (own) {
            RiImageDestroy(image);
            r->keptImage = nullptr;
            r->base.viewFlags &= ~RI_SVIEW_PRIVATE_IMAGE;
        }
        // A status that is neither success nor failure still means there is no usable image, so it
        // is turned into an out-of-memory error.
        return RI_STATUS_FAILED(status) ? status : RI_ERR_NO_MEMORY;
    }
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = image;
    return RiControlSet(RI_CONTROL_DRIVER_IMAGE, &d);
}

// The OpenGL part of a window target's set-up.
RtStatus glTarget(ViewRenderState *s, SessionViewEntity *r) {
    // The flag hook is set exactly when both OpenGL modules were found running, so it serves here
    // as the test for them.
    if (!s->glFlagHook) return RI_OK;
    if (!(s->flags & RI_VRS_GL_TRIED)) {
        RtNat32 mode = 0;
        // Unless the attach mode reads as 1, the attach slot is emptied. Later updates then find
        // no attach hook and skip attaching altogether, until the hooks are fetched anew.
        if (!readWord(C_GL_ATTACH_MODE, &mode) || mode != 1)
            if (RtFunc *slot = hookSlot(s, H_GL_ATTACH)) *slot = nullptr;
        if (RtFunc init = hookOf(s, H_GL_INIT))
            if (((RtStatus(*)(void))init)() == RI_OK) s->flags |= RI_VRS_GL_INITIALISED;
        // Set whether or not the initialisation worked, so it is tried a single time. Success has
        // its own flag, which decides whether termination calls the matching hook.
        s->flags |= RI_VRS_GL_TRIED;
    }
    // Valid for one target set-up: it is filled again below only if the check of the passes
    // succeeds for this device.
    s->glPassWord = nullptr;
    if (!realTime(r->inUse)) return RI_OK;
    RtFunc attach = hookOf(s, H_GL_ATTACH);
    if (attach) {
        const RtStatus status = ((RtStatus(*)(void *))attach)(r->base.device);
        if (RI_STATUS_FAILED(status)) {
            // Detaching is for a device that an earlier update attached; a first attach that fails
            // has nothing to undo. The mark goes in both cases.
            if (r->base.viewFlags & RI_SVIEW_GL_ATTACHED)
                if (RtFunc detach = hookOf(s, H_GL_DETACH)) ((RtStatus(*)(void *))detach)(r->base.device);
            r->base.viewFlags &= ~RI_SVIEW_GL_ATTACHED;
            return status;
        }
        r->base.viewFlags |= RI_SVIEW_GL_ATTACHED;
    }
    // This id is in neither hook table, so the kernel is asked directly.
    RtFunc passes = RiCallBackGet(H_GL_PASSES);
    if (passes) {
        RtNat32 old = 0;
        const bool read = readWord(C_GL_FLAGS, &old);
        // The flags are forced to 1 for the short begin and end pair below and put back
        // afterwards, provided their old value could be read.
        setWord(C_GL_FLAGS, 1);
        RtFunc begin = RiViewRenderStateHook(s, H_GL_BEGIN);
        // The end hook is called only after a begin that returned success, which keeps the two
        // balanced.
        if (begin && ((RtStatus(*)(void))begin)() == RI_OK) {
            RtNat32 keep = 0;
            if (readWord(C_GL_PASS_KEEP, &keep) && keep) s->glPassWord = passes;
            if (RtFunc end = RiViewRenderStateHook(s, H_GL_END)) ((RtStatus(*)(void))end)();
        }
        if (read) setWord(C_GL_FLAGS, old);
    }
    return RI_OK;
}

// ---- Changed region --------------------------------------------------------------------

void clampRect(RtInt32 rect[4], RtNat32 w, RtNat32 h) {
    // Rectangles here are left, right, top and bottom limits with both ends included. In a picture
    // 640 wide the largest column is 639, so -5..700 becomes 0..639. A size of 0 gives a limit of
    // 0 and not a wrapped -1.
    const RtInt32 maxX = w ? (RtInt32)w - 1 : 0, maxY = h ? (RtInt32)h - 1 : 0;
    rect[0] = rect[0] < 0 ? 0 : (rect[0] > maxX ? maxX : rect[0]);
    rect[1] = rect[1] < 0 ? 0 : (rect[1] > maxX ? maxX : rect[1]);
    rect[2] = rect[2] < 0 ? 0 : (rect[2] > maxY ? maxY : rect[2]);
    rect[3] = rect[3] < 0 ? 0 : (rect[3] > maxY ? maxY : rect[3]);
}

bool coversPicture(const RtNat32 rect[4], RtNat32 w, RtNat32 h) {
    // The upper limits are inclusive, hence the + 1: in a 640 by 480 picture the rectangle 0, 639,
    // 0, 479 covers everything, since 639 + 1 >= 640 and 479 + 1 >= 480.
    return rect[0] == 0 && rect[2] == 0 && rect[1] + 1 >= w && rect[3] + 1 >= h;
}

bool worldBounds(RtPrim *p, RtDouble bounds[6]) { return RiPrimitiveGetWorldBounds(p, bounds) == RI_OK; }

// The linked-entity hook of an update: the entities linked to each
// primitive are applied before it renders.
RtStatus linkedEntitiesHook(RtPrim *prim) {
    ViewRenderState *s = stateOf();
    // The kernel passes nothing but the primitive, so the bits to apply come from the state.
    // CheckStamps installs this hook and writes that word; the end of the update puts the former
    // hook back.
    if (!prim || !s || !s->applyWord) return RI_OK;
    RiPrimitiveTreeApplyEntities(prim, RI_ENTITY_MASK_ENTITIES, s->applyWord);
    return RI_OK;
}

// ---- Scene state -----------------------------------------------------------------------

RtEntity *sceneOf(SessionViewEntity *r, RtSessionData *session) {
    // Scenes are tried in order: the view's own, the session's current one, the default one. The
    // flag switches off all three, and a null result makes LoadScene fall back on the default
    // lights.
    if (r->viewFlags & VF_NO_SCENE) return nullptr;
    RtEntity *scene = sm_sn_entity_table_get(&r->base.entities, TYPE_SCENE);
    // The view may refer to its scene through a placeholder, which is resolved first. If nothing
    // usable comes out, the next test fails and the session's scene is tried.
    if (!smEntityGone(scene)) scene = RiEntityResolveFull(scene);
    if (!smEntityGone(scene)) return scene;
    if (session && !smEntityGone(session->entity)) {
        void *current = nullptr;
        if (pointerVariable(session->entity, VAR_CURRENT_SCENE, &current) == RI_OK && current &&
            !smEntityGone((RtEntity *)current))
            return (RtEntity *)current;
    }
    RtEntity *fallback = smState ? smState->scenes.scenes.defaultScene : nullptr;
    return smEntityGone(fallback) ? nullptr : fallback;
}

RtNat32 sceneryStampOf(RtEntity *scene) {
    // The class is checked before the instance is cast, because only an entity of the scene type
    // carries a SceneEntity record. No scene, no scenery and an unreadable stamp all give 0.
    if (smEntityGone(scene) || !scene->body->entityClass || scene->body->entityClass->type != TYPE_SCENE) return 0;
    auto *record = (SceneEntity *)scene->body->instance;
    if (!record || smEntityGone(record->scenery)) return 0;
    RtData d{};
    return RiEntityGetVariableBody(record->scenery, RI_SCENERY_VAR_STAMP, &d) == RI_OK ? d.u.n32 : 0;
}

// The list a read of a pointer variable gives, also when the read reports a
// failure: a studio that cannot build one of its lights still builds the
// others and hands them over, and the view owns that list either way.
void *builtList(RtEntity *source, RtNat32 id) {
    RtData d{};
    RiEntityGetVariableBody(source, id, &d);
    // The type decides here and not the status: the record starts zeroed, so a pointer type shows
    // that the read filled it in.
    return d.type == RI_TYPE_GENERICPTR ? d.u.ptr : nullptr;
}

void loadLights(SessionViewEntity *r, RtEntity *source, RtNat32 lightsId, RtNat32 groupsId) {
    void *lights = builtList(source, lightsId);
    // Stores without releasing, so the earlier lists must have been dropped already; LoadScene
    // does that at its start. Without lights the groups are not read at all.
    r->lightList = lights;
    if (!lights) return;
    void *groups = nullptr;
    pointerVariable(source, groupsId, &groups);
    r->lightGroupList = groups;
}

void loadDefaultLights(SessionViewEntity *r) {
    // An existing list wins, so this may follow the loading of a scene's lights: the studio steps
    // in only when the scene gave none.
    if (r->lightList || (r->viewFlags & VF_NO_DEFAULT_LIGHTS)) return;
    RtEntity *studio = smState ? smState->defaultLightStudio : nullptr;
    if (!smEntityGone(studio)) loadLights(r, studio, VAR_STUDIO_LIGHTS, VAR_STUDIO_GROUPS);
}

// Wraps a background the renderers cannot use as it is in a "two planes"
// background made once per view.
void wrapBackground(ViewRenderState *s, SessionViewEntity *r) {
    if (!r->background || (s->flags & RI_VRS_NO_WRAPPING)) return;
    if (r->background == r->substituteBackground) return;
    const RtNat32 index = RiShaderGetIndexBody(r->background);
    // These two kinds go to the renderers as they are. Everything else becomes the front shader of
    // the substitute.
    if (index == BACK_PLAIN_OWN || index == BACK_TWO_PLANES) return;
    if (!r->substituteBackground) {
        RtShader *planes = RiShaderCreate(RI_SHADER_CLASS_BACKGROUND, "two planes");
        // If the substitute cannot be made, the view keeps its own background unwrapped. A missing
        // back shader is less serious: the two planes are used without one.
        if (!planes) return;
        RtShader *back = RiShaderCreate(RI_SHADER_CLASS_BACKGROUND, "plain");
        if (back) {
            RtData grey{};
            grey.type = RI_TYPE_COLOUR;
            grey.u.dv[0] = grey.u.dv[1] = grey.u.dv[2] = 0.5;
            RiShaderSetArg(back, "colour", &grey);
            RtData d{};
            d.type = RI_TYPE_SHADER;
            d.u.ptr = back;
            RiShaderSetArg(planes, "back shader", &d);
        }
        RtData e{};
        e.type = RI_TYPE_ENUM;
        e.u.n32 = 2;
        RiShaderSetArg(planes, "back extrapolation", &e);
        // Kept with the view for later updates, so after the first wrapping only the front
        // arguments are set.
        r->substituteBackground = planes;
        r->substituteBack = back;
    }
    RtData e{};
    e.type = RI_TYPE_ENUM;
    // Chosen anew on each wrapping, because the scene may have changed to a background of another
    // kind while the substitute stayed the same.
    e.u.n32 = index == 81 ? 1u : (index == 84 || index == 337) ? 0u : 2u;
    RiShaderSetArg(r->substituteBackground, "front extrapolation", &e);
    RtData front{};
    front.type = RI_TYPE_SHADER;
    front.u.ptr = r->background;
    RiShaderSetArg(r->substituteBackground, "front shader", &front);
    // From here on the view's background is the substitute, with the scene's shader inside it.
    // LoadScene reads the scene's background afresh each time, so a substitute is not wrapped in
    // itself.
    r->background = r->substituteBackground;
}

} // namespace

extern "C" {

// ---- The state -------------------------------------------------------------------------

ViewRenderState *RiViewRenderStateGet(void) { return stateOf(); }

// Gives a view only between begin and end; outside the bracket the result is null.
SessionViewEntity *RiViewRenderStateGetView(void) {
    ViewRenderState *s = stateOf();
    return s ? s->view : nullptr;
}

RenderStyleHolder *RiViewRenderStateGetDefaultHolder(void) {
    ViewRenderState *s = stateOf();
    // A pointer into the state: it belongs to the state, and its contents are released by
    // RiViewRenderStateTerminate.
    return s && s->initialised ? &s->defaultHolder : nullptr;
}

RtFunc RiViewRenderStateHook(ViewRenderState *s, RtNat32 id) {
    if (!s) return nullptr;
    for (RtNat32 every : GL_EVERY_CALL)
        if (every == id) return s->glFlagHook ? RiCallBackGet(id) : nullptr;
    return hookOf(s, id);
}

RtStatus RiViewRenderStateInitialise(ViewRenderState *s) {
    // A second initialisation is refused, because the reset below would wipe an open bracket and
    // the fetched hooks.
    if (!s || s->initialised) return BAD;
    *s = ViewRenderState{};
    // One running index goes through all the tables, so each id gets a slot of its own. The slots
    // hold no function until RiViewRenderStateCreateDefaults runs.
    RtNat32 next = 0;
    declare(s, &next, GL_ONCE);
    declare(s, &next, HOOKS_142);
    declare(s, &next, HOOKS_IIR);
    declare(s, &next, HOOKS_POST);
    declare(s, &next, HOOKS_130);
    declare(s, &next, HOOKS_REAL_TIME);
    s->defaultDriver = smState && smState->sessionViews.imageDriver
                           ? smState->sessionViews.imageDriver
                           : RiSessionViewDeviceGetDriver((void *)(intptr_t)9);
    // A signature that is already registered is left alone. The letters have to agree with the
    // arguments passed in interruptAsked and finish.
    if (!RiSesmanMessageSignatureGet(MESSAGE_INTERRUPT)) RiSesmanMessageSignatureSet(MESSAGE_INTERRUPT, "pup");
    if (!RiSesmanMessageSignatureGet(MESSAGE_VIEW_CHANGED)) RiSesmanMessageSignatureSet(MESSAGE_VIEW_CHANGED, "p");
    // Set last, since stateOf hands out the state as soon as this is non-zero.
    s->initialised = 1;
    return RI_OK;
}

RtStatus RiViewRenderStateCreateDefaults(ViewRenderState *s) {
    if (!s || !s->initialised) return BAD;
    // Both modules are needed, as the cached table mixes hooks of the two. This function may run
    // again after modules come or go: each fetch then fills or empties its slots.
    const bool gl = installed(MODULE_GL) && installed(MODULE_GL_DRIVER);
    fetch(s, GL_ONCE, gl);
    s->glFlagHook = gl ? (RtFunc)glFlagHook : nullptr;
    if (!gl) s->glPassWord = nullptr;
    // Remembered before the fetch, so the datum is made when the hook first appears and not once
    // more on a repeated call, which would lose the earlier one.
    const bool had142 = hookOf(s, H_142_MAKE) != nullptr;
    fetch(s, HOOKS_142, installed(MODULE_142));
    if (!had142)
        if (RtFunc make = hookOf(s, H_142_MAKE)) s->module142Datum = ((void *(*)(void))make)();
    fetch(s, HOOKS_IIR, installed(MODULE_IIR));
    fetch(s, HOOKS_POST, installed(MODULE_POST));
    fetch(s, HOOKS_130, installed(MODULE_130));
    fetch(s, HOOKS_REAL_TIME, installed(MODULE_REAL_TIME));
    s->epixDriver = installed(MODULE_EPIX) ? RiDriverFindFromName("ridrvepx") : nullptr;
    // The code alone names the style: its shader is built when the holder
    // is first used, so that start-up makes no shader that could outlive
    // the shader database.
    if (!s->defaultHolder.method && !s->defaultHolder.shader && !s->defaultHolder.style)
        s->defaultHolder.method = RI_SVIEW_METHOD_VECTOR;
    // Without an entry for the two-plane background in the shader table there is nothing to wrap
    // with, and wrapBackground then leaves backgrounds alone.
    if (!RiShaderTableGetEntry(BACK_TWO_PLANES, 0))
        s->flags |= RI_VRS_NO_WRAPPING;
    else
        s->flags &= ~RI_VRS_NO_WRAPPING;
    return RI_OK;
}

// Nothing in the state is changed here; the call just reports whether the state is usable.
RtStatus RiViewRenderStateReset(ViewRenderState *s) { return s && s->initialised ? RI_OK : BAD; }

RtStatus RiViewRenderStateTerminate(ViewRenderState *s) {
    if (!s || !s->initialised) return BAD;
    // A bracket still open is closed first, while the hooks and the state are still there for
    // putting the kernel back.
    if (s->view) RiSessionViewBeginFailed(s, nullptr);
    // Called after a successful initialisation only; a failed or untried one leaves the flag
    // clear.
    if (s->flags & RI_VRS_GL_INITIALISED)
        if (RtFunc term = hookOf(s, H_GL_TERM)) ((RtStatus(*)(void))term)();
    if (s->module142Datum)
        if (RtFunc free142 = hookOf(s, H_142_FREE)) ((RtStatus(*)(void *))free142)(s->module142Datum);
    s->module142Datum = nullptr;
    // The shader database may have ended before the session manager; its
    // shaders are gone with it then.
    if (RiModuleIsInitialised(RI_MODULE_SHADDB, 0) == RI_OK)
        smHolderRelease(&s->defaultHolder);
    else
        s->defaultHolder = RenderStyleHolder{};
    // From here on stateOf returns null, and the state may be initialised again.
    s->initialised = 0;
    return RI_OK;
}

// ---- The bracket -----------------------------------------------------------------------

RtStatus RiSessionViewBegin(SessionViewEntity *r, RtNat32 request) {
    // The steps depend on their order: size before target, target before geometry, geometry and
    // stamps before the scene, all before the changed region. RI_OK leaves the bracket open and
    // the caller must end it; any other result means it is closed or was never opened.
    ViewRenderState *s = stateOf();
    if (!r || !s) return BAD;
    // A view renders its session's model; one that previews a scene of its
    // own (the thumbnail views) renders without a session as well.
    if (!r->base.session && !r->previewList) return BAD;
    // One view at a time: a second begin would lose the kernel state the
    // first one keeps.
    if (s->view || s->saved.active) return BAD;
    RtSessionData *session = sessionOf(r);
    s->flags &= ~RI_VRS_RT_INTERRUPTS;
    r->updateState |= RI_SVIEW_STATE_BEGUN;
    s->view = r;
    s->viewEntity = r->base.entity;
    // Null for a preview without a session; the progress and notify calls then get a null entity.
    s->sessionEntity = session ? session->entity : nullptr;
    // Has to precede the first change to the kernel. From here on each failing path goes through
    // an end, which puts this state back.
    saveKernelState(s);
    RtStatus status = RiSesmanProgressBegin(s->sessionEntity, PROGRESS_OWNER, 1, PROGRESS_MESSAGE);
    if (RI_STATUS_FAILED(status)) {
        RiSessionViewEnd(s);
        return status;
    }
    s->progress = 1;
    // The slot points into the view itself, so finish clears it when the bracket closes.
    r->contextSlot = &r->realTime;
    // A view with no style in use falls back on the copy of the last one. A prepare request needs
    // no style, so the test for one comes after this and applies to renders alone.
    if (!r->inUse && r->lastCopy.shader) r->inUse = &r->lastCopy;
    const bool prepare = (request & RI_SVIEW_REQUEST_PREPARE) != 0;
    if (!prepare) {
        if (!r->inUse) {
            RiSessionViewEnd(s);
            return BAD;
        }
        status = interruptAsked(s, r);
        if (status) {
            RiSessionViewEnd(s);
            return status;
        }
    }
    if (request & RI_SVIEW_REQUEST_SAVE) RiEntityActionBody(s->sessionEntity, SESSION_ACTION_SAVE, nullptr);
    // Must come before the target: the driver, the image and the device are all set up from the
    // render size and offsets worked out here.
    status = RiSessionViewSetSize(r);
    if (status != RI_OK) {
        RiSessionViewEnd(s);
        return status;
    }
    status = RiSessionViewSetTarget(r);
    if (status != RI_OK) {
        // The failed end is used here, so no change message is sent and the view stamp stays as it
        // was.
        RiSessionViewBeginFailed(s, nullptr);
        return status;
    }
    // Sets the geometry-changed flag that LoadScene reads to decide whether the view's own
    // selection is still good.
    RiSessionViewCheckGeometry(r);
    loadCombined(r);
    RiSessionViewCheckStamps(s, r);
    RiSessionViewLoadScene(s, r, session, prepare ? 1 : 0);
    // Set again because LoadScene rebuilds the lists, and several of its paths return before it
    // makes the combined list current.
    RiPrimitiveListSet((RtGenericReference *)r->lists.combined);
    // A prepare request stops with the bracket open and the kernel's lights, background,
    // foreground and environment untouched.
    if (prepare) return RI_OK;
    RiSessionViewFindChangedRegion(s, r);
    // Null values are set too, so nothing of the kernel's former scene state leaks into this
    // render. The end of the bracket brings the former values back.
    RiLightListSet((RtGenericReference *)r->lightList);
    RiLightGroupListSet((RtGenericReference *)r->lightGroupList);
    RiBackgroundSet(r->background);
    RiForegroundSet(r->foreground);
    RiEnvironmentSet(r->environment);
    return RI_OK;
}

RtStatus RiSessionViewEnd(ViewRenderState *s) { return s ? finish(s, true) : BAD; }

// Closes the bracket without the change message and without taking a new view stamp. The second
// argument is not used.
RtStatus RiSessionViewBeginFailed(ViewRenderState *s, const void *) {
    if (!s) return BAD;
    s->flags &= ~RI_VRS_RT_INTERRUPTS;
    return finish(s, false);
}

RtStatus RiSessionViewPerform(SessionViewEntity *r, RtNat32 request) {
    RtStatus status = RiSessionViewBegin(r, request);
    // A failed begin has already closed its bracket, so there is nothing to end here.
    if (status) return status;
    ViewRenderState *s = stateOf();
    request &= ~(RI_SVIEW_REQUEST_PREPARE | RI_SVIEW_REQUEST_SAVE);
    // A request that names none of these methods repeats those of the last update: with 0x8 the
    // methods are 0x8, with none of the 0x19 bits they are previousMethods.
    r->currentMethods = (request & 0x19u) ? (request & 0x19u) : r->previousMethods;
    RtView view = r->base.view;
    // Begin decided on the region in RiSessionViewFindChangedRegion; the four limits are in the
    // same order as clampRect uses.
    if (r->base.viewFlags & RI_SVIEW_REGION_RENDER) {
        const RtInt32 rect[4] = {(RtInt32)r->subImage[0], (RtInt32)r->subImage[1], (RtInt32)r->subImage[2],
                                 (RtInt32)r->subImage[3]};
        RiViewSetSubImage(view, rect);
    }
    // With nothing to show, fit and clipping are skipped and a pending fit keeps its flag, so it
    // happens in the first update that has geometry.
    if (r->lists.combined) {
        if (r->base.viewFlags & RI_SVIEW_FIT) {
            RiViewFit(view, (r->viewFlags & VF_FIT_BOUNDS) ? r->bounds : nullptr);
            r->base.viewFlags &= ~RI_SVIEW_FIT;
        }
        RtDouble nearDistance = 0, farDistance = 0;
        if (RiViewGetBoundsClipping(view, nullptr, &nearDistance, &farDistance) == RI_OK) {
            RtData projection{};
            const bool perspective = RiViewGetParameter(view, 11, &projection) == RI_OK && projection.u.ptr &&
                                     *(RtEnum *)projection.u.ptr == RI_VIEW_PERSPECTIVE;
            // A perspective camera cannot have its near plane behind the eye. Distances -50 and
            // 200 become 0 and 200; with -50 and -10 the far one is negative too and becomes 1000.
            // A parallel view with VF_KEEP_CLIPPING keeps its negative near distance.
            if ((perspective || !(r->viewFlags & VF_KEEP_CLIPPING)) && nearDistance < 0) {
                nearDistance = 0;
                if (farDistance < 0) farDistance = 1000;
            }
            RiViewSetClipping(view, nearDistance, farDistance);
        }
    }
    if (r->base.viewFlags & IF_PROJECTION) {
        // If both requests are set, the first one wins and gives a parallel view. The flags are
        // cleared afterwards, so a request acts once.
        RiViewSetProjection(view, (r->base.viewFlags & RI_SVIEW_PROJECTION_1) ? RI_VIEW_PARALLEL : RI_VIEW_PERSPECTIVE);
        r->base.viewFlags &= ~IF_PROJECTION;
    }
    // The former value returns with the kernel state at the end of the bracket.
    if (r->lfrtFlags & 0x2u) setWord(C_MODULE_72, 1);
    // The radiosity control of the view.
    RtEntity *control = sm_sn_entity_table_get(&r->base.entities, TYPE_RADIOSITY_CONTROL);
    void *controlShader = nullptr;
    if (!smEntityGone(control)) pointerVariable(control, VAR_RADIOSITY_SHADER, &controlShader);
    if (controlShader) {
        RtData d{};
        // A failed read leaves the flag as the view had it. Since this runs after begin, LoadScene
        // has worked with the radiosity flags of the update before.
        if (RiShaderGetArg((RtShader *)controlShader, "enabled", &d) == RI_OK)
            r->radioFlags = d.u.n32 ? (r->radioFlags | RADIO_ENABLED) : (r->radioFlags & ~RADIO_ENABLED);
        d = RtData{};
        if (RiShaderGetArg((RtShader *)controlShader, "continue after interrupt", &d) == RI_OK)
            r->radioFlags = d.u.n32 ? (r->radioFlags | RADIO_CONTINUE) : (r->radioFlags & ~RADIO_CONTINUE);
    } else {
        // Without a control shader radiosity is off; the continue flag is left as it is.
        r->radioFlags &= ~RADIO_ENABLED;
    }
    RtSessionData *session = sessionOf(r);
    // Being enabled is not enough: the session must own a radiosity state, otherwise the view
    // takes the ordinary render path below.
    if ((r->radioFlags & RADIO_ENABLED) && session && session->radiosity) {
        RadiosityViewState radiosity{};
        radiosity.radioFlags = r->radioFlags;
        radiosity.controlShader = (RtShader *)controlShader;
        radiosity.view = &r->base;
        radiosity.state = (RadiosityState *)session->radiosity;
        status = RiRadiosityViewUpdate(&radiosity, request);
    } else {
        RtNat32 glRadiosity = 0;
        const bool glRead = readWord(C_GL_RADIOSITY, &glRadiosity);
        // Switched off for the ordinary render and put back right after it, not with the kernel
        // state, which holds no entry for this control.
        if (glRead) setWord(C_GL_RADIOSITY, 0);
        const RtNat32 mode = session && session->radiosity ? RiRadiosityStateGetMode(session->radiosity) : 0;
        const RtStatus tone = RiSessionViewApplyToneMapping(s, &r->base, mode, (RtInt32)mode != r->lastToneMode, nullptr);
        // Remembered on success only, so after a failure the mode still counts as changed and the
        // tone mapping is told so again next time.
        if (tone == RI_OK) r->lastToneMode = (RtInt32)mode;
        status = RiSessionViewRender(&r->base);
        // A tone mapping failure does not prevent the render; it is added to the result so that
        // the caller learns of it.
        if (RI_STATUS_FAILED(tone)) status |= tone;
        if (glRead) setWord(C_GL_RADIOSITY, glRadiosity);
    }
    // An interrupted render keeps its row for the next update; any other outcome makes the next
    // render start from the top.
    if (!(status & INTERRUPTED)) r->resumeRow = 0;
    r->previousMethods = r->currentMethods;
    RiSessionViewEnd(s);
    return status;
}

// ---- Begin steps -----------------------------------------------------------------------

RtStatus RiSessionViewSetSize(SessionViewEntity *r) {
    if (!r) return BAD;
    RtNat32 w = r->width, h = r->height;
    // Width and height are settled separately, from the view's own size, then the driver's, then
    // the device's. A width of 800 with no height keeps the 800 and looks up the height alone.
    if ((!w || !h) && (driverCapability(r->driver) & DRV_SIZE)) {
        RtData d{};
        if (!w && driverAnswers(r->driver, RI_CONTROL_DRIVER_WIDTH, &d)) w = d.u.n32;
        if (!h && driverAnswers(r->driver, RI_CONTROL_DRIVER_HEIGHT, &d)) h = d.u.n32;
    }
    if (!w) w = r->devWidth;
    if (!h) h = r->devHeight;
    if (!w || !h) return BAD;
    // This can replace the kernel view, so the handle is read from the record afterwards and not
    // before.
    RtStatus status = RiSessionViewUpdateView(&r->base);
    if (status != RI_OK) return status;
    RtView view = r->base.view;
    if (!view) return BAD;
    RiViewSet(view);
    RtNat32 vw = 0, vh = 0;
    RtDouble aspect = 0;
    RiViewGetResolution(view, &vw, &vh, &aspect);
    // Set only on a real difference. The tolerance grows with the aspect: near 1.0 it is (1 + 2) *
    // 0.00001 = 0.00003.
    if (vw != w || vh != h || fabs(aspect - 1.0) >= (fabs(aspect) + 2.0) * 0.00001) RiViewSetResolution(view, w, h, 1.0);
    RiViewEvaluate(view);
    // Whether the camera changed since the last update.
    RtNat32 count = 0;
    RtData d{};
    if (RiViewGetParameter(view, 22, &d) == RI_OK && d.u.ptr) count = *(RtNat32 *)d.u.ptr;
    // finish stored the stamp at the end of the last full update, so a different count means the
    // camera was touched since. A pending projection request is a change that has yet to be made,
    // so it counts as well.
    if ((r->base.viewFlags & IF_PROJECTION) || count != r->viewStamp)
        r->base.viewFlags |= RI_SVIEW_VIEW_CHANGED;
    else
        r->base.viewFlags &= ~RI_SVIEW_VIEW_CHANGED;
    RtNat32 dw = 0, dh = 0;
    deviceSize(r, w, h, &dw, &dh);
    RtDouble g = (RtDouble)w / (RtDouble)h;
    RtDouble f = g;
    if (r->viewFlags & VF_WINDOW_ASPECT) {
        d = RtData{};
        if (RiViewGetParameter(view, 28, &d) != RI_OK || !d.u.ptr) return BAD;
        // Six doubles, read as two edge vectors of the view window. Their lengths give the wanted
        // aspect, and edges near zero are refused because the division would be meaningless.
        const RtDouble *edges = (const RtDouble *)d.u.ptr;
        const RtDouble a = length3(edges), b = length3(edges + 3);
        if (a < 0.00001 || b < 0.00001) return BAD;
        f = a / b;
    }
    const bool offsetGiven = r->xOffset || r->yOffset;
    // Without VF_WINDOW_ASPECT both aspects are the same and this branch is taken. The tolerance
    // is relative: for 1.3333 and 1.336 it is about 0.0037, so their difference of 0.0027 still
    // counts as equal.
    if (fabs(f - g) < (fabs(f) + fabs(g) + 1.0) * 0.001) {
        r->renderWidth = w;
        r->renderHeight = h;
        // Centring applies when no offset was given: a picture 800 wide on a device of 1000 starts
        // at column 100, and one larger than the device starts at 0.
        if (!offsetGiven && (r->viewFlags & VF_CENTRE)) {
            r->renderXOffset = centred(dw, w);
            r->renderYOffset = centred(dh, h);
        } else {
            r->renderXOffset = r->xOffset;
            r->renderYOffset = r->yOffset;
        }
        setResolution(view, w, h);
        return RI_OK;
    }
    RtNat32 bw = w, bh = h;
    // Without a given offset the picture may use the whole device, so the aspect of the room has
    // to be worked out again from the device size.
    if (!offsetGiven) {
        bw = dw;
        bh = dh;
        g = (RtDouble)dw / (RtDouble)dh;
    }
    const bool centre = (r->viewFlags & VF_CENTRE) != 0;
    // The window is wider than the room, so the full width is used and the height shrinks. In a
    // room of 800 by 600 an aspect of 2 gives 800 by 400, with 100 rows above it when centred.
    if (f > g) {
        r->renderWidth = bw;
        r->renderHeight = rounded(bw / f);
        r->renderXOffset = 0;
        r->renderYOffset = centre ? centred(bh, r->renderHeight) : 0;
    } else {
        // The opposite case uses the full height: an aspect of 1 in the same 800 by 600 room gives
        // 600 by 600, with 100 columns to the left when centred.
        r->renderHeight = bh;
        r->renderWidth = rounded(f * bh);
        r->renderYOffset = 0;
        r->renderXOffset = centre ? centred(bw, r->renderWidth) : 0;
    }
    if (!r->renderWidth || !r->renderHeight) return BAD;
    setResolution(view, r->renderWidth, r->renderHeight);
    // Offsets the view was given come on top of those from centring.
    r->renderXOffset += r->xOffset;
    r->renderYOffset += r->yOffset;
    return RI_OK;
}

RtStatus RiSessionViewSetTarget(SessionViewEntity *r) {
    ViewRenderState *s = stateOf();
    if (!r || !s) return BAD;
    // The mark belongs to one update; it is set again below if this render needs a private image.
    r->base.viewFlags &= ~RI_SVIEW_PRIVATE_IMAGE;
    const RtBitfield caps = capabilities(r->inUse);
    // Panoramic styles get neither driver nor device here, so nothing below may be relied on for
    // them.
    if (caps & CAP_PANORAMIC) return RI_OK;
    const RtNat32 target = r->base.viewFlags & RI_SVIEW_TARGETS;
    RtDriver *driver = r->driver;
    if (!driver) return BAD;
    // Two drivers are in play: driver is the view's own and receives the window, file or image,
    // while enabled is the one made current for the render.
    RtDriver *enabled = driver;
    // A vector style writing to a file whose driver cannot take vectors is drawn into a private
    // image by the default driver instead.
    if ((caps & CAP_VECTOR) && target == RI_SVIEW_TARGET_FILE &&
        (driverCapability(driver) & DRV_VECTOR_FILE) != DRV_VECTOR_FILE) {
        // The image of an earlier update is released first, since the pointer to it is
        // overwritten.
        if (r->keptImage) RiImageDestroy(r->keptImage);
        r->keptImage = RiImageCreate();
        if (!r->keptImage) return RI_ERR_NO_MEMORY;
        enabled = s->defaultDriver;
        r->base.viewFlags |= RI_SVIEW_PRIVATE_IMAGE;
    }
    RtStatus status = RiDriverSet(enabled);
    if (RI_STATUS_FAILED(status)) return status;
    RtNat32 dw = 0, dh = 0;
    deviceSize(r, r->renderWidth, r->renderHeight, &dw, &dh);
    // A size the view asked for replaces the fitted render size when a device has to be made;
    // devWidth and devHeight still come first in deviceSize.
    if (r->width || r->height) deviceSize(r, r->width, r->height, &dw, &dh);
    auto makeDevice = [&]() -> RtStatus {
        // A device the view already has is used as it is, and then the made mark is not set.
        if (r->base.device) return RI_OK;
        void *device = RiSessionCallDeviceCreate(sessionOf(r), r->base.entity, driver, (void *)(uintptr_t)dw,
                                                 (void *)(uintptr_t)dh);
        if (!device) return 2;
        // A view given no device keeps that mark: the end of the update
        // drops the device made for it.
        r->base.device = device;
        r->base.viewFlags |= RI_SVIEW_DEVICE_MADE_BIT;
        return RI_OK;
    };
    if (target == RI_SVIEW_TARGET_WINDOW) {
        if ((status = makeDevice()) != RI_OK) return status;
        // Goes to the view's own driver, whatever driver was made current above.
        driverSetPointer(driver, RI_CONTROL_DRIVER_WINDOW, r->base.device);
        status = glTarget(s, r);
        if (status != RI_OK) return status;
        // The render does not reach the area outside an offset picture, so it is cleared here.
        // Real-time styles are left out.
        if ((r->renderXOffset || r->renderYOffset) && !realTime(r->inUse)) RiSessionViewClearBorders(r);
    } else if (target == RI_SVIEW_TARGET_FILE) {
        if ((status = makeDevice()) != RI_OK) return status;
        driverSetPointer(driver, RI_CONTROL_DRIVER_FILE, r->base.device);
    } else if (target == RI_SVIEW_TARGET_IMAGE) {
        if ((status = makeDevice()) != RI_OK) return status;
        driverSetPointer(driver, DRIVER_IMAGE_TARGET, r->base.device);
    }
    // An image driver needs its image sized and allocated before the render; this covers the
    // private image as well as an image target.
    if (enabled == s->defaultDriver || (r->imageDriver && enabled == r->imageDriver)) {
        status = prepareTargetImage(r);
        if (status != RI_OK) return status;
    }
    // Asked of the driver that will render, so a private image gets its size through the default
    // driver and not through the file driver.
    const RtBitfield cap = driverCapability(enabled);
    if (cap & DRV_SIZE) {
        driverSetWord(enabled, RI_CONTROL_DRIVER_WIDTH, r->renderWidth);
        driverSetWord(enabled, RI_CONTROL_DRIVER_HEIGHT, r->renderHeight);
    }
    if (cap & DRV_OFFSETS) {
        driverSetWord(enabled, RI_CONTROL_DRIVER_XOFFSET, r->renderXOffset);
        driverSetWord(enabled, RI_CONTROL_DRIVER_YOFFSET, r->renderYOffset);
    }
    if (cap & DRV_SMOOTH) {
        // An unreadable shading control counts as flat. Changes to both controls last until the
        // kernel state is restored, so one view's choice does not reach the next.
        RtNat32 shading = SHADE_FLAT;
        readWord(C_SHADING, &shading);
        if (shading == SHADE_FLAT) {
            setWord(C_SHADING, SHADE_SMOOTH);
            setWord(C_SMOOTHING, 0);
        } else if (shading == 0xC0003u || shading == 0xC0004u) {
            setWord(C_SMOOTHING, 1);
        } else {
            setWord(C_SMOOTHING, 0);
        }
    }
    return RI_OK;
}

RtStatus RiSessionViewCheckGeometry(SessionViewEntity *r) {
    if (!r) return BAD;
    r->base.viewFlags &= ~RI_SVIEW_GEOMETRY_CHANGED;
    RiSessionViewBuildLists(r, sessionOf(r), nullptr, 1);
    // Kept before it is overwritten, because the fit test below needs to know whether the view had
    // geometry before.
    const RtNat32 seen = r->geometryStamp;
    // A list stamp of 0 counts as changed on each update; otherwise the geometry is unchanged when
    // the stamp equals the one last seen.
    if (r->lists.stamp == 0 || r->lists.stamp != seen) {
        r->geometryStamp = r->lists.stamp;
        r->base.viewFlags |= RI_SVIEW_GEOMETRY_CHANGED;
        // A changed model is fitted automatically if the view asks for it. Views with geomId 20 to
        // 22 are excluded, and a view that shows the selection is not fitted on its first
        // geometry, when the stamp seen is still 0.
        if ((r->viewFlags & RI_SVIEW_FLAG_FIT) && (r->geomId < 20 || r->geomId > 22) &&
            (!(r->base.viewFlags & RI_SVIEW_SELECTION_SHOWN) || seen != 0))
            r->base.viewFlags |= RI_SVIEW_FIT;
    }
    // A fit will move the camera later in perform, so the change is announced here already.
    if (r->base.viewFlags & RI_SVIEW_FIT) r->base.viewFlags |= RI_SVIEW_VIEW_CHANGED;
    return RI_OK;
}

RtStatus RiSessionViewCheckStamps(ViewRenderState *s, SessionViewEntity *r) {
    if (!s || !r) return BAD;
    RtNat32 bits = 0;
    auto check = [&](RtEntityClass *c, RtNat32 *kept, RtNat32 bit) {
        RtData d{};
        if (!c || RiEntityClassGetAttributeBody(c, CLASS_ATTR_STAMP, &d) != RI_OK) return;
        // Only a higher class stamp counts. With 7 kept, a 9 sets the bit and is kept, while a
        // second update that reads 9 again does nothing.
        if (d.u.n32 > *kept) {
            *kept = d.u.n32;
            bits |= bit;
        }
    };
    check(smState->materials.materialClass, &r->materialStamp, RI_VRS_APPLY_MATERIALS);
    check(smState->textureSpaces.textureSpaceClass, &r->textureSpaceStamp, RI_VRS_APPLY_TEXTURE_SPACES);
    if (bits) {
        // Installed only when there is something to apply, so an update without changes leaves the
        // kernel's callback alone. saveKernelState has already kept the former one.
        RiCallBackSet(CB_LINKED, (RtFunc)linkedEntitiesHook);
        bits |= RI_VRS_APPLY_ANY;
    }
    // Written also when it is 0, so that bits of the previous update do not linger and trigger
    // another pass.
    s->applyWord = bits;
    return RI_OK;
}

RtStatus RiSessionViewLoadScene(ViewRenderState *s, SessionViewEntity *r, RtSessionData *session,
                                RtInt32 prepareOnly) {
    if (!s || !r) return BAD;
    // Comes before the scene is updated and its lights are read, as loadLights overwrites the
    // pointers without releasing them.
    dropLightLists(r);
    RtEntity *scene = sceneOf(r, session);
    RtNat32 value = 0;
    RiSessionViewBuildLists(r, session, scene, 0x2u | 0x4u | 0x8u);
    if (scene) value = RiEntityUpdateBody(scene, 0, nullptr);
    // Either a new stamp or another scene entity counts as a change. The second test matters when
    // two scenes happen to have equal stamps.
    if (value != r->sceneStamp) {
        r->sceneStamp = value;
        r->base.viewFlags |= RI_SVIEW_SCENE_CHANGED;
    } else if (scene != r->sceneUsed) {
        r->base.viewFlags |= RI_SVIEW_SCENE_CHANGED;
    } else {
        r->base.viewFlags &= ~RI_SVIEW_SCENE_CHANGED;
    }
    r->sceneUsed = scene;
    const RtNat32 scenery = sceneryStampOf(scene);
    if (scenery != r->sceneryStamp) {
        r->sceneryStamp = scenery;
        r->base.viewFlags |= RI_SVIEW_SCENERY_CHANGED;
    } else {
        r->base.viewFlags &= ~RI_SVIEW_SCENERY_CHANGED;
    }
    // The geometry flag comes from CheckGeometry, which therefore has to run before this function.
    if (r->base.viewFlags & (RI_SVIEW_GEOMETRY_CHANGED | RI_SVIEW_SCENERY_CHANGED)) dropOwnSelection(r);
    if (prepareOnly) return RI_OK;
    // Cleared first, so a variable that is switched off or cannot be read leaves null and not the
    // shader of the previous scene.
    r->background = r->foreground = nullptr;
    r->environment = nullptr;
    // Vector styles use neither lights nor backgrounds unless radiosity is enabled, so reading
    // them from the scene is skipped.
    if ((capabilities(r->inUse) & CAP_VECTOR) && !(r->radioFlags & RADIO_ENABLED)) return RI_OK;
    if (!scene) {
        loadDefaultLights(r);
        return RI_OK;
    }
    void *p = nullptr;
    if (!(r->viewFlags & VF_NO_BACKGROUND) && pointerVariable(scene, RI_SCENE_VAR_BACKGROUND, &p) == RI_OK)
        r->background = (RtShader *)p;
    if (!(r->viewFlags & VF_NO_FOREGROUND) && pointerVariable(scene, RI_SCENE_VAR_FOREGROUND, &p) == RI_OK)
        r->foreground = (RtShader *)p;
    if (!(r->viewFlags & VF_NO_ENVIRONMENT) && pointerVariable(scene, RI_SCENE_VAR_ENVIRONMENT_MAP, &p) == RI_OK)
        r->environment = (RtEnvironment *)p;
    RiPrimitiveListSet((RtGenericReference *)r->lists.combined);
    if (!(r->viewFlags & VF_KEEP_LIGHTS)) {
        loadLights(r, scene, RI_SCENE_VAR_LIGHTS, RI_SCENE_VAR_LIGHT_GROUPS);
        // Must follow the scene's lights, since it does nothing once a list is there.
        loadDefaultLights(r);
    }
    wrapBackground(s, r);
    return RI_OK;
}

RtStatus RiSessionViewFindChangedRegion(ViewRenderState *s, SessionViewEntity *r) {
    if (!s || !r) return BAD;
    if (!r->lists.combined) return RI_OK;
    r->base.viewFlags &= ~(RI_SVIEW_REGION_COLLECT | RI_SVIEW_REGION_RENDER);
    RenderStyleHolder *h = r->inUse;
    const RtBitfield caps = capabilities(h);
    // A part of the picture can be redrawn only if the rest was made with the same style, so the
    // current shader is compared with the copy from the last render. The view flag waives this
    // condition.
    const bool sameStyle = (h && h->shader && r->lastCopy.shader && RiShaderEqual(h->shader, r->lastCopy.shader)) ||
                           (r->viewFlags & VF_REGION_ANY_STYLE);
    // Real-time and panoramic styles, and a view marked as changed, get the whole picture.
    if (h && !(caps & (CAP_REAL_TIME | CAP_PANORAMIC)) && sameStyle && !(r->base.viewFlags & RI_SVIEW_CHANGED)) {
        // A region given by the view takes precedence; otherwise, if the view wants it, the region
        // is gathered from the primitives that change below.
        if (r->base.viewFlags & RI_SVIEW_SUB_IMAGE)
            r->base.viewFlags |= RI_SVIEW_REGION_RENDER;
        else if (r->viewFlags & VF_REGION_COLLECT)
            r->base.viewFlags |= RI_SVIEW_REGION_COLLECT | RI_SVIEW_REGION_RENDER;
    }
    // Taken before the walk, because the flag itself is cleared at the first rectangle while the
    // others still have to be added.
    const bool collecting = (r->base.viewFlags & RI_SVIEW_REGION_COLLECT) != 0;
    const RtNat32 rw = r->renderWidth, rh = r->renderHeight;
    if (s->applyWord) {
        bool first = true;
        forEachPrimitive(r->lists.combined, [&](RtPrim *p) {
            // Applied to each primitive of the list, also when no region is collected: the render
            // depends on the new materials and texture spaces either way.
            const RtStatus changed = RiPrimitiveTreeApplyEntities(p, RI_ENTITY_MASK_ENTITIES, s->applyWord);
            if (!changed || !collecting) return;
            RtDouble bounds[6];
            if (!worldBounds(p, bounds)) return;
            RtInt32 rect[4] = {0, 0, 0, 0};
            // A primitive that projects to nothing in the picture does not enlarge the region.
            if (RiViewProjectBoundsToImage(bounds, rect) == 0) return;
            clampRect(rect, rw, rh);
            if (first) {
                for (int i = 0; i < 4; ++i) r->subImage[i] = (RtNat32)rect[i];
                // The first rectangle replaces the old region, and clearing the flag records that
                // at least one was found.
                r->base.viewFlags &= ~RI_SVIEW_REGION_COLLECT;
                first = false;
            } else {
                // Later rectangles widen the region to the box around all: 10, 50, 20, 60 joined
                // with 40, 90, 5, 30 gives 10, 90, 5, 60.
                if ((RtNat32)rect[0] < r->subImage[0]) r->subImage[0] = (RtNat32)rect[0];
                if ((RtNat32)rect[1] > r->subImage[1]) r->subImage[1] = (RtNat32)rect[1];
                if ((RtNat32)rect[2] < r->subImage[2]) r->subImage[2] = (RtNat32)rect[2];
                if ((RtNat32)rect[3] > r->subImage[3]) r->subImage[3] = (RtNat32)rect[3];
            }
            // A region as large as the picture saves nothing, so the render goes back to an
            // ordinary full one.
            if (coversPicture(r->subImage, rw, rh)) r->base.viewFlags &= ~RI_SVIEW_REGION_RENDER;
        });
    }
    if ((r->base.viewFlags & RI_SVIEW_SUB_IMAGE) && coversPicture(r->subImage, rw, rh))
        r->base.viewFlags &= ~RI_SVIEW_REGION_RENDER;
    // The flag is still set when no changed primitive was found on the picture. There is no region
    // then, so the region render is called off.
    if (r->base.viewFlags & RI_SVIEW_REGION_COLLECT) r->base.viewFlags &= ~RI_SVIEW_REGION_RENDER;
    return RI_OK;
}

// ---- Render entry ----------------------------------------------------------------------

RtStatus RiSessionViewRender(RtSessionView *view) {
    // The cast relies on the session view being the first member of the entity record; perform
    // passes &r->base. The bracket is not opened here, so the size, target and scene state must
    // already be in place.
    auto *r = (SessionViewEntity *)view;
    ViewRenderState *s = stateOf();
    if (!r || !s) return BAD;
    return RiSessionViewRenderBody(s, r);
}

} // extern "C"
