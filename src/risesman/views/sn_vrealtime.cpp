// The real-time method of a session view: the scene drawn by the OpenGL
// renderer into the view's window, in passes (the model, the highlighted
// selection over it, the texture-space markers last), with the start and
// end messages tied to the frame the renderer presents. A view on anything
// but a window, or a kernel without the OpenGL renderer, gets 0x20000012
// and nothing is drawn.

#include <string.h>

#include "quarn/riglutil.h"
#include "quarn/riitface.h"
#include "quarn/riopengl.h"
#include "quarn/rishaddb.h"
#include "quarn/risystem.h"
#include "quarn/ritone.h"
#include "quarn/riview.h"
#include "risesman/core/smint.h"
#include "risesman/core/smnotify.h"
#include "risesman/views/smsvbracket.h"
#include "risesman/views/smsvholder.h"
#include "risesman/views/smsvupdate.h"
#include "risesman/tree/smvars.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtNat32 KIND_INFORMATION = 1;
constexpr RtInt32 MESSAGE_RENDER_START = 506;
constexpr RtInt32 MESSAGE_RENDER_END = 507;
// Asked of the holder twice, when the method makes the context and when the draw decides whether
// to run in it; both tests must pass before a context is used.
constexpr RtNat32 CAP_GUARANTEED = 0x2u;

// The OpenGL device's attach hook and the renderer's frame hooks.
constexpr RtNat32 HOOK_ATTACH = 0x740007u;
constexpr RtNat32 HOOK_IMAGE_BEGIN = 0x6F0004u;
constexpr RtNat32 HOOK_IMAGE_END = 0x6F0005u;
constexpr RtNat32 HOOK_VIEW = 0x6F0006u;
constexpr RtNat32 HOOK_BACKGROUND = 0x6F0007u;
constexpr RtNat32 HOOK_LIGHTS = 0x6F0008u;
constexpr RtNat32 HOOK_LIST_RENDER = 0x6F0009u;
constexpr RtNat32 HOOK_LIST_CHANGED = 0x6F000Au;
constexpr RtNat32 HOOK_TONE = 0x6F0011u;
constexpr RtNat32 HOOK_OFFSET_ON = 0x6F0013u;
constexpr RtNat32 HOOK_OFFSET_OFF = 0x6F0014u;
constexpr RtNat32 HOOK_PASS_COUNT = 0x6F001Du;
constexpr RtNat32 HOOK_PASS_BEGIN = 0x6F001Eu;
constexpr RtNat32 HOOK_PASS_END = 0x6F001Fu;
constexpr RtNat32 HOOK_ANNOTATION = 0x6F0028u;
constexpr RtNat32 HOOK_MARKER_DRAW = 0x8E0006u;

// The renderer's controls.
constexpr RtControlId C_DRAW_MODE = RI_CONTROL_OPENGL_DRAW_MODE;
constexpr RtControlId C_FILL = RI_CONTROL_OPENGL_BACKGROUND_COLOUR;
constexpr RtControlId C_NO_PRESENT = RI_CONTROL_OPENGL_NO_PRESENT;
constexpr RtControlId C_CLEAR = RI_CONTROL_OPENGL_CLEAR;
constexpr RtControlId C_PRESERVE = RI_CONTROL_OPENGL_PRESERVE_GEOMETRY;
constexpr RtControlId C_ACCURACY = RI_CONTROL_OPENGL_LIGHTING_ACCURACY;
constexpr RtControlId C_EDGE_MODE = RI_CONTROL_OPENGL_EDGE_COLOUR_MODE;
constexpr RtControlId C_EDGE_COLOUR = RI_CONTROL_OPENGL_EDGE_COLOUR;
constexpr RtControlId C_FREE_EXPANSIONS = RI_CONTROL_OPENGL_FREE_EXPANSIONS;
constexpr RtControlId C_VIEWPORT_X = RI_CONTROL_OPENGL_VIEWPORT_X;
constexpr RtControlId C_VIEWPORT_Y = RI_CONTROL_OPENGL_VIEWPORT_Y;

// The real-time option module: a context per view that keeps the frame
// rate; absent from this system unless a host installs it.
constexpr RtModuleId MODULE_REAL_TIME = 133;
constexpr RtNat32 HOOK_RT_CREATE = 0x850001u;
constexpr RtNat32 HOOK_RT_SET_CURRENT = 0x850003u;
constexpr RtNat32 HOOK_RT_GET_CURRENT = 0x850004u;
constexpr RtNat32 HOOK_RT_QUERY = 0x850005u;
constexpr RtNat32 HOOK_RT_GIVE = 0x850006u;
constexpr RtControlId C_RT_GUARANTEE = 0x850001u;

// Keeps a view from getting a context made and also from drawing in one it already has.
constexpr RtNat32 FLAG_NO_CONTEXT = 0x200000u;
// With this bit the context serves only once realTimeValid is set, so the view's first successful
// draw has to take one of the ways without a context.
constexpr RtNat32 FLAG_VALID_CONTEXT_ONLY = 0x400000u;
constexpr RtNat32 FLAG_LIGHT_MARKER = 0x800000u;
constexpr RtNat32 FLAG_MARKER_SPHERES = 0x2000000u;
constexpr RtNat32 STATE_FLAG_GUARANTEED = 0x8u;
constexpr RtNat32 STYLE_INDEX = 0x1108002u;
constexpr RtNat32 VECTOR_STYLE_INDEX = 1395;
// The kind selects the path in RiSessionViewRealTimeDraw: only the model runs the holder's style,
// while the others go straight to the renderer with the kind's number as draw mode.
constexpr RtNat32 KIND_MODEL = 1;
constexpr RtNat32 KIND_SELECTION = 2;
constexpr RtNat32 KIND_OUTLINE = 4;

// Booleans, enums and 32-bit integers share one union member here; a negative viewport offset
// travels as its bit pattern and is read back through the type word.
RtData word(RtType type, RtNat32 n) {
    RtData d{};
    d.type = type;
    d.u.n32 = n;
    return d;
}

bool installed(RtModuleId id) { return RiModuleIsInitialised(id, 0) == RI_OK; }

// A null state and a hook that is not there give the same null, so callers need only one test.
RtFunc hookOf(ViewRenderState *s, RtNat32 id) { return s ? RiViewRenderStateHook(s, id) : nullptr; }

// The state's own hook goes before the kernel's callback table, and neither is asked while the
// option module is not initialised.
RtFunc optionHook(ViewRenderState *s, RtNat32 id) {
    if (!installed(MODULE_REAL_TIME)) return nullptr;
    if (RtFunc f = hookOf(s, id)) return f;
    return RiCallBackGet(id);
}

// The caller must name the hook's exact signature, since nothing checks it and a call through a
// wrong type is undefined.
template <class F> F as(RtFunc f) { return reinterpret_cast<F>(f); }

// A missing hook counts as success, so an optional step cannot fail a frame. Steps that must exist
// have to be tested beforehand, as the method does for image begin and image end.
RtStatus callVoid(ViewRenderState *s, RtNat32 id) {
    RtFunc f = hookOf(s, id);
    return f ? as<RtStatus (*)(void)>(f)() : RI_OK;
}

RtStatus callPointer(ViewRenderState *s, RtNat32 id, void *p) {
    RtFunc f = hookOf(s, id);
    return f ? as<RtStatus (*)(void *)>(f)(p) : RI_OK;
}

// A control set for a while and put back as it was read.
class SavedControl {
public:
    // A control that cannot be read is never written back, because there would be no value to
    // restore.
    explicit SavedControl(RtControlId id) : id_(id) { read_ = RiControlGet(id, &saved_) == RI_OK; }
    ~SavedControl() { restore(); }
    SavedControl(const SavedControl &) = delete;
    SavedControl &operator=(const SavedControl &) = delete;
    // Does not touch the saved value, so a control may be set several times and still goes back to
    // what it was at construction.
    void set(const RtData &value) { RiControlSet(id_, &value); }
    void set(RtType type, RtNat32 n) { set(word(type, n)); }
    // Clearing read_ makes a second call, or the destructor after an explicit restore, do nothing.
    // It also makes read() answer false from then on.
    void restore() {
        if (read_) RiControlSet(id_, &saved_);
        read_ = false;
    }
    const RtData &saved() const { return saved_; }
    bool read() const { return read_; }

private:
    RtControlId id_;
    RtData saved_{};
    bool read_ = false;
};

// On failure the output keeps its old value, which is why callers start it at 0.
bool readWord(RtControlId id, RtNat32 *out) {
    RtData d{};
    if (RiControlGet(id, &d) != RI_OK) return false;
    *out = d.u.n32;
    return true;
}

// Puts nothing back by itself. For the viewport and no-present controls, the SavedControl objects
// in the real-time method do that at the end of the render.
void setWord(RtControlId id, RtType type, RtNat32 n) {
    RtData d = word(type, n);
    RiControlSet(id, &d);
}

// The start message was sent: the frame the renderer presents ends the
// render for the application, once.
void frameShown(void *data) {
    // The flag goes down before the message is sent, so a further frame finds it cleared and stays
    // silent. If no frame came, the flag is still up when the method returns and
    // RiSessionViewRenderBody sends the end message instead.
    auto *r = static_cast<SessionViewEntity *>(data);
    if (!r || !(r->base.viewFlags & RI_SVIEW_RENDER_MESSAGE)) return;
    r->base.viewFlags &= ~RI_SVIEW_RENDER_MESSAGE;
    RiSesmanNotify(smSessionViewSessionEntity(r), KIND_INFORMATION, MESSAGE_RENDER_END, nullptr,
                   (void *)r->base.entity, (void *)r->driver, r->base.device, 0u);
}

// The shader-table index of the holder's style, 0 when it has none.
RtNat32 styleIndex(RenderStyleHolder *h) {
    // Only the low 16 bits count: a stored 0x20573 gives 0x573, which is 1395, the vector style.
    RtEntity *style = h ? smHolderEntity(h) : nullptr;
    RtData index{};
    if (style && RiEntityGetVariableBody(style, STYLE_INDEX, &index) == RI_OK) return index.u.n32 & 0xFFFFu;
    return 0;
}

// A point variable of an entity into a marker's point and valid word.
void markerPoint(RtEntity *e, RtNat32 variable, RtDouble out[3], RtInt32 *valid) {
    RtData d{};
    *valid = e && RiEntityGetVariable(e, variable, &d) == RI_OK;
    // A failed read leaves the previous point in place; the valid word, 0 in that case, is the
    // only sign that it is stale.
    if (*valid) memcpy(out, d.u.dv, 3 * sizeof(RtDouble));
}

// The light marker of the located light, drawn over every frame.
void annotateLocatedLight(ViewRenderState *s, SessionViewEntity *r, RtFunc annotate) {
    // The marker belongs to the render state and is refilled on each call. It is handed on by
    // address and the passes run after this function has returned, so a local marker would not do.
    auto *marker = static_cast<RtGLLightMarker *>(s->module142Datum);
    RtFunc draw = hookOf(s, HOOK_MARKER_DRAW);
    RtEntity *located = r->interaction.located;
    if (!marker || !draw || !located || r->interaction.locatorMode == 1) return;
    markerPoint(located, 0x8048u, marker->position, &marker->positionValid);
    markerPoint(located, 0x8049u, marker->target, &marker->targetValid);
    RtData cone{};
    // A light that does not answer for a cone gets angle 0, so the angle of a light located
    // earlier cannot linger in the shared marker.
    marker->coneAngle = RiEntityAction(located, 10, 0x80u, 0x170002u, &cone) == RI_OK ? cone.u.d : 0.0;
    marker->showSpheres = (r->viewFlags & FLAG_MARKER_SPHERES) ? 1 : 0;
    as<RtStatus (*)(RtFunc, void *)>(annotate)(draw, marker);
}

// The device cleared to the fill colour where the picture does not reach,
// and the renderer's viewport moved onto the picture.
void clearAroundOffsetPicture(ViewRenderState *s, SessionViewEntity *r) {
    RtNat32 devWidth = 0, devHeight = 0;
    smSessionViewDeviceSize(r, &devWidth, &devHeight);
    {
        // The inner block ends the life of these three before the viewport moves, so the passes
        // that follow find the controls as they were.
        SavedControl noPresent(C_NO_PRESENT), clear(C_CLEAR), fill(C_FILL);
        noPresent.set(RI_TYPE_BOOLEAN, 1);
        clear.set(RI_TYPE_ENUM, 1);
        RtData colour{};
        colour.type = RI_TYPE_COLOUR;
        memcpy(colour.u.dv, r->fillColour, sizeof r->fillColour);
        fill.set(colour);
        // Without a background shader the fill colour alone decides the cleared picture. The
        // pointer is kept and set again below whether or not the frame could begin.
        RtShader *background = RiBackgroundGet();
        RiBackgroundSet(nullptr);
        if (callVoid(s, HOOK_IMAGE_BEGIN) == RI_OK) {
            // The resolution is changed on a copy, as the current view must keep the picture's
            // size for the passes. The copy is destroyed only after image end, because the
            // renderer was given its address.
            RtView device = RiViewGet() ? RiViewCopy(RiViewGet()) : nullptr;
            if (device) RiViewSetResolution(device, devWidth, devHeight, 1.0);
            callPointer(s, HOOK_VIEW, device);
            callPointer(s, HOOK_BACKGROUND, nullptr);
            callVoid(s, HOOK_IMAGE_END);
            if (device) RiViewDestroy(device);
        }
        RiBackgroundSet(background);
    }
    // Moved only now: the clearing frame needed the viewport at 0, 0, where the method had put it,
    // to start at the device's corner.
    setWord(C_VIEWPORT_X, RI_TYPE_INT32, r->renderXOffset);
    // Turns an offset from the top into one from the bottom: a device 600 high with a picture 400
    // high at offset 50 gives 600 - 50 - 400 = 150.
    setWord(C_VIEWPORT_Y, RI_TYPE_INT32, devHeight - r->renderYOffset - r->renderHeight);
}

// Makes the kernel's primitive list follow the view's combined list when
// it was the combined list before a slot changed.
void followCombined(SessionViewEntity *r, void *before) {
    // A list that somebody else made current is left alone. The old pointer is only compared,
    // never followed, so it does not matter whether that list still exists.
    if (RiPrimitiveListGet() == before && r->lists.combined != before)
        RiPrimitiveListSet((RtGenericReference *)r->lists.combined);
}

} // namespace

// Checks come first, then the state is changed, up to three passes are drawn and everything is put
// back in one place. Each pass runs only if the one before it succeeded, and only the last one
// planned is told to present.
RtStatus smSessionViewRealTimeMethod(ViewRenderState *s, SessionViewEntity *r) {
    if (!s || !r) return BAD;
    // Tested here because callVoid would take a missing hook for a successful frame.
    if (!hookOf(s, HOOK_IMAGE_BEGIN) || !hookOf(s, HOOK_IMAGE_END)) return BAD;
    // The device: attached by the device module when it attaches windows
    // itself, else a frame that presents nothing shows it can be drawn.
    if (RtFunc attach = hookOf(s, HOOK_ATTACH)) {
        // Only a failure status stops the render; other statuses that are not RI_OK go on.
        if (RI_STATUS_FAILED(as<RtStatus (*)(void *)>(attach)(r->base.device))) return BAD;
    } else {
        SavedControl noPresent(C_NO_PRESENT);
        noPresent.set(RI_TYPE_BOOLEAN, 1);
        if (callVoid(s, HOOK_IMAGE_BEGIN) != RI_OK) return BAD;
        callVoid(s, HOOK_IMAGE_END);
    }
    // The last early return: nothing needing to be undone by hand has been changed yet.
    if (!(r->base.viewFlags & RI_SVIEW_TARGET_WINDOW)) return BAD;

    RtGenericReference *const selection = smSessionViewSelection(r);
    const bool highlights = !(r->viewFlags & RI_SVIEW_FLAG_NO_HIGHLIGHTS) && selection;
    void *const combinedBefore = r->lists.combined;
    // Takes the markers out of the combined list so that the model pass does not draw them as
    // well. From here to the end there must be no early return, since the slot and the poll are
    // put back by hand.
    RtGenericReference *const textureSpaces = RiSessionViewSlotTake(&r->lists, RI_SVIEW_SLOT_TEXTURE_SPACE);
    followCombined(r, combinedBefore);
    // Counts the passes after the model, 0 to 2; with 0 the model pass is itself the last.
    const int passes = (highlights ? 1 : 0) + (textureSpaces ? 1 : 0);

    smSessionViewPollInstall(r);
    SavedControl driverClear(RI_CONTROL_DRIVER_CLEAR);
    driverClear.set(RI_TYPE_BOOLEAN, 0);
    RiSessionViewSetPrivateImage(r, 0);

    RenderStyleHolder *const h = r->inUse;
    // Made only for an empty slot and kept there, so later renders find the same context instead
    // of creating another.
    if (RtFunc create = optionHook(s, HOOK_RT_CREATE))
        if (r->contextSlot && !*r->contextSlot && !(r->viewFlags & FLAG_NO_CONTEXT) &&
            smSessionViewHolderTest(h, CAP_GUARANTEED))
            *r->contextSlot = as<void *(*)(void)>(create)();

    // All are read before the first pass, so they hold the values from before the render, even for
    // controls that are only set further down.
    SavedControl noPresent(C_NO_PRESENT), freeExpansions(C_FREE_EXPANSIONS), viewportX(C_VIEWPORT_X),
        viewportY(C_VIEWPORT_Y), edgeMode(C_EDGE_MODE), edgeColour(C_EDGE_COLOUR), preserve(C_PRESERVE);
    noPresent.set(RI_TYPE_BOOLEAN, 0);
    freeExpansions.set(RI_TYPE_BOOLEAN, 0);
    viewportX.set(RI_TYPE_INT32, 0);
    viewportY.set(RI_TYPE_INT32, 0);

    RtFunc annotate = hookOf(s, HOOK_ANNOTATION);
    // The start message depends on the renderer accepting frameShown. Otherwise this method
    // neither raises the flag nor announces a start.
    if (annotate && as<RtStatus (*)(RtFunc, void *)>(annotate)((RtFunc)frameShown, r) == RI_OK) {
        r->base.viewFlags |= RI_SVIEW_RENDER_MESSAGE;
        RiSesmanNotify(smSessionViewSessionEntity(r), KIND_INFORMATION, MESSAGE_RENDER_START, nullptr,
                       (void *)r->base.entity);
        if (r->viewFlags & FLAG_LIGHT_MARKER) annotateLocatedLight(s, r, annotate);
    }
    // The highlight pass below sets this control again, so the value holds for the model pass and,
    // without a selection, for the markers.
    if (r->viewFlags & FLAG_LIGHT_MARKER) edgeMode.set(RI_TYPE_ENUM, 0);
    if (r->renderXOffset || r->renderYOffset) clearAroundOffsetPicture(s, r);

    // A null list means the kernel's current one. With both a selection and markers, first and
    // last run 1 0, then 0 0, then 0 1, so the picture appears once, complete.
    RtStatus status = RiSessionViewRealTimeDraw(s, r, nullptr, KIND_MODEL, 0, 1, passes == 0);
    if (status == RI_OK && highlights) {
        RtData colour{};
        colour.type = RI_TYPE_COLOUR;
        memcpy(colour.u.dv, r->highlightColour, sizeof r->highlightColour);
        edgeColour.set(colour);
        edgeMode.set(RI_TYPE_ENUM, 1);
        RtNat32 preserved = 0;
        // The preserve control picks between the two highlight kinds; if it is off or cannot be
        // read, the selection kind is used.
        const RtNat32 kind = readWord(C_PRESERVE, &preserved) && preserved ? KIND_OUTLINE : KIND_SELECTION;
        status = RiSessionViewRealTimeDraw(s, r, selection, kind, 2, 0, textureSpaces == nullptr);
    }
    if (status == RI_OK && textureSpaces) {
        // All change bits are set, so the renderer is told that everything about this list may
        // have changed before it draws it.
        if (RtFunc changed = hookOf(s, HOOK_LIST_CHANGED))
            as<RtStatus (*)(RtGenericReference *, RtBitfield)>(changed)(textureSpaces, ~0u);
        status = RiSessionViewRealTimeDraw(s, r, textureSpaces, KIND_OUTLINE, 0, 0, 1);
    }

    // The renderer was given the view's address with frameShown; clearing the annotation keeps
    // later frames from calling back with it.
    if (annotate) as<RtStatus (*)(RtFunc, void *)>(annotate)(nullptr, nullptr);
    // Restored explicitly so that the controls are back before the poll and the slot are dealt
    // with; the destructors then have nothing left to do.
    preserve.restore();
    edgeColour.restore();
    edgeMode.restore();
    viewportY.restore();
    viewportX.restore();
    freeExpansions.restore();
    noPresent.restore();
    driverClear.restore();
    smSessionViewPollRemove();
    if (textureSpaces) {
        // Read afresh, since taking the slot out may have replaced the combined list. The kernel's
        // list then follows the one that holds the markers again.
        void *const before = r->lists.combined;
        RiSessionViewSlotSet(&r->lists, RI_SVIEW_SLOT_TEXTURE_SPACE, textureSpaces, nullptr);
        followCombined(r, before);
    }
    return status;
}

extern "C" {

// Draws one pass in one of three ways: the style inside the real-time context, the style alone, or
// the list handed directly to the renderer. Any way that succeeds marks the view's real-time state
// valid, except that a failed pass leaves the mark as it was.
RtStatus RiSessionViewRealTimeDraw(ViewRenderState *s, SessionViewEntity *r, void *list, RtNat32 kind, RtNat32,
                                   RtInt32 first, RtInt32 last) {
    if (!r) return BAD;
    if (!s) s = RiViewRenderStateGet();
    RenderStyleHolder *const h = r->inUse;
    RtShader *const style = h ? h->shader : nullptr;
    void *const context = r->contextSlot ? *r->contextSlot : nullptr;
    // The first pass of a guaranteed frame rate runs in the view's context
    // of the real-time option module.
    RtFunc give = optionHook(s, HOOK_RT_GIVE), query = optionHook(s, HOOK_RT_QUERY);
    RtFunc setCurrent = optionHook(s, HOOK_RT_SET_CURRENT), getCurrent = optionHook(s, HOOK_RT_GET_CURRENT);
    // All four hooks are required together, as the context has to be filled, queried, made current
    // and replaced again; if one is missing, the pass falls through to the ordinary ways.
    if (first && context && give && query && setCurrent && getCurrent && style && kind == KIND_MODEL &&
        !(r->viewFlags & FLAG_NO_CONTEXT) && smSessionViewHolderTest(h, CAP_GUARANTEED) &&
        (!(r->viewFlags & FLAG_VALID_CONTEXT_ONLY) || r->realTimeValid)) {
        as<RtStatus (*)(void *, RtNat32, void *)>(give)(context, 2, r->base.device);
        const auto ask = as<void *(*)(void *, RtNat32)>(query);
        // The answer comes back as a pointer but is read as a word of bits. With bit 0x10 set, the
        // renderer neither presents nor clears; without it, it does both.
        if ((uintptr_t)ask(context, 3) & 0x10u) {
            s->flags |= STATE_FLAG_GUARANTEED;
            setWord(C_NO_PRESENT, RI_TYPE_BOOLEAN, 1);
            setWord(C_CLEAR, RI_TYPE_ENUM, 0);
        } else {
            setWord(C_NO_PRESENT, RI_TYPE_BOOLEAN, 0);
            setWord(C_CLEAR, RI_TYPE_ENUM, 3);
        }
        RtNat32 guarantee = 0;
        // Written only if the control can be read and is off, so nothing is set where the control
        // does not exist.
        if (readWord(C_RT_GUARANTEE, &guarantee) && !guarantee) setWord(C_RT_GUARANTEE, RI_TYPE_BOOLEAN, 1);
        // A context that already holds a list keeps it; only an empty one receives the pass's list
        // or the kernel's.
        if (!ask(context, 0))
            as<RtStatus (*)(void *, RtNat32, void *)>(give)(context, 0, list ? list : RiPrimitiveListGet());
        void *const previous = as<void *(*)(void)>(getCurrent)();
        as<RtStatus (*)(void *)>(setCurrent)(context);
        const RtStatus status = RiRenderStyleExecute(style);
        // The previous context comes back before the status is looked at, so a failed render does
        // not leave this view's context current.
        as<RtStatus (*)(void *)>(setCurrent)(previous);
        if (status == RI_OK) r->realTimeValid = 1;
        return status;
    }
    setWord(C_NO_PRESENT, RI_TYPE_BOOLEAN, last ? 0 : 1);
    // Only the first pass clears; a later one that cleared would wipe out the model beneath the
    // highlights.
    setWord(C_CLEAR, RI_TYPE_ENUM, first ? 3 : 0);
    RtNat32 guarantee = 0;
    // Drawing without a context, so a guarantee left on by an earlier pass in a context is
    // switched off.
    if (readWord(C_RT_GUARANTEE, &guarantee) && guarantee) setWord(C_RT_GUARANTEE, RI_TYPE_BOOLEAN, 0);
    RtStatus status;
    if (!style || kind != KIND_MODEL) {
        SavedControl drawMode(C_DRAW_MODE), accuracy(C_ACCURACY);
        drawMode.set(RI_TYPE_ENUM, kind);
        accuracy.set(RI_TYPE_ENUM, 1);
        status = RiSessionViewRealTimeDrawList(s, list ? list : RiPrimitiveListGet(), kind);
    } else if (styleIndex(h) == VECTOR_STYLE_INDEX) {
        status = RiRenderStyleExecute(style);
    } else {
        // The OpenGL renderer's colours go to the display without the
        // driver's gamma; the style's frame is drawn with it squared, and
        // without the frame-rate guarantee, which only a context keeps.
        SavedControl gamma(RI_CONTROL_DRIVER_GAMMA);
        // A gamma of 2.2 becomes 4.84 for this frame, and 1 stays 1. An unreadable or non-positive
        // value is left alone; the saved value returns at the end of this block.
        if (gamma.read() && gamma.saved().u.d > 0) {
            RtData squared = gamma.saved();
            squared.u.d *= squared.u.d;
            gamma.set(squared);
        }
        RtData guaranteed{};
        // Changed only if the style has the argument and it is on, so other styles are not written
        // to at all.
        const bool turnOff = RiShaderGetArg(style, "guarantee frame rate", &guaranteed) == RI_OK && guaranteed.u.n32;
        if (turnOff) {
            RtData off = word(RI_TYPE_BOOLEAN, 0);
            RiShaderSetArg(style, "guarantee frame rate", &off);
        }
        status = RiRenderStyleExecute(style);
        // Done whatever the render answered, since the shader is the holder's own and must keep
        // the setting it came with.
        if (turnOff) RiShaderSetArg(style, "guarantee frame rate", &guaranteed);
    }
    if (status == RI_OK) r->realTimeValid = 1;
    return status;
}

// Draws a list as one renderer frame without running a style. If the frame does not begin, it
// returns at once; after that every path reaches image end, so a failed step cannot leave the
// frame open.
RtStatus RiSessionViewRealTimeDrawList(ViewRenderState *s, void *list, RtNat32 kind) {
    if (!s) s = RiViewRenderStateGet();
    const RtStatus begun = callVoid(s, HOOK_IMAGE_BEGIN);
    if (begun != RI_OK) return begun;
    RtStatus status = callPointer(s, HOOK_VIEW, nullptr);
    // Statuses are combined bit by bit, so a failure survives later successes. After two different
    // failures the result may match neither code and is best compared with RI_OK only.
    status |= callPointer(s, HOOK_BACKGROUND, nullptr);
    status |= callPointer(s, HOOK_LIGHTS, nullptr);
    status |= callPointer(s, HOOK_TONE, RiToneListGet());
    // Kind 0 goes without the offset. The second argument is 1 only for kind 3, which the
    // real-time method does not pass; the off call below must be given the same kind.
    if (kind)
        if (RtFunc on = hookOf(s, HOOK_OFFSET_ON)) status |= as<RtStatus (*)(RtNat32, RtNat32)>(on)(kind, kind == 3);
    RtFunc render = hookOf(s, HOOK_LIST_RENDER);
    RtFunc count = hookOf(s, HOOK_PASS_COUNT);
    // Several passes need both the state's pass word and the count hook; otherwise the list is
    // drawn once.
    if (render && s && s->glPassWord && count) {
        const RtNat32 n = as<RtNat32 (*)(void)>(count)();
        RtFunc begin = hookOf(s, HOOK_PASS_BEGIN), end = hookOf(s, HOOK_PASS_END);
        // With a count of 2 the list is rendered twice, each time between its own begin and end; a
        // count of 0 draws nothing.
        for (RtNat32 i = 0; i < n; ++i) {
            if (begin) status |= as<RtStatus (*)(RtNat32)>(begin)(i);
            status |= as<RtStatus (*)(void *)>(render)(list);
            if (end) status |= as<RtStatus (*)(RtNat32)>(end)(i);
        }
    } else if (render) {
        status |= as<RtStatus (*)(void *)>(render)(list);
    }
    if (kind)
        if (RtFunc off = hookOf(s, HOOK_OFFSET_OFF)) status |= as<RtStatus (*)(RtNat32)>(off)(kind);
    status |= callVoid(s, HOOK_IMAGE_END);
    return status;
}

} // extern "C"
