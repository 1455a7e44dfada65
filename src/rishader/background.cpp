// background.cpp - the background and foreground shaders: setting them, the
// per-image decisions (toned outputs, the dispatcher) and the shading of
// pixels that no primitive covers.
#include <cstdio>
#include <cstring>

#include "quarn/ritone.h"
#include "rishader/emptypixel.h"
#include "rishader/shadint.h"


namespace {

enum {
    DIAG_BACKGROUND_CLASS = 360,
    DIAG_FOREGROUND_CLASS = 361,
};


// A null shader skips the class check and empties the slot. A shader of the wrong class is refused
// with a diagnostic that carries the shader and its class code, and the slot keeps what it held.
// The dispatcher is not chosen again here; that waits for shToneChooseDispatcher.
RtStatus setShader(RtShader **slot, RtShader *shader, RtShaderClass wanted, RtInt32 diagnostic) {
    if (shader) {
        const RtShaderClass code = RiShaderGetClass(shader);
        if (code != wanted) {
            RtData args[2] = {};
            args[0].type = RI_TYPE_GENERICPTR;
            args[0].u.ptr = shader;
            args[1].type = RI_TYPE_INT32;
            args[1].u.i32 = (RtInt32)code;
            shDiagnostic(SH_REFUSED, diagnostic, 2, args);
            return SH_REFUSED;
        }
    }
    *slot = shader;
    return 0;
}

// Whether a shader's output counts as already tone-mapped under a mode.
RtInt32 tonedFor(RtEnum mode, RtShader *shader) {
    // Mode 1 means not toned, and a mode other than 2 means toned, whatever the shader is. Mode 2
    // asks the shader itself, and a missing shader or a failed flag query falls back to toned.
    if (mode == 1) return 0;
    if (mode != 2 || !shader) return 1;
    RtBitfield flags = 0;
    if (RiShaderGetFlags(shader, 4, &flags) != 0) return 1;
    // Not toned needs bit 0x4 set and bit 0x2 clear: flags 0x4 give 0, while 0x6 and 0 both give
    // 1.
    return (flags & 0x4) && !(flags & 0x2) ? 0 : 1;
}

// The steps of the dispatchers, on the state's current globals.
RtStatus stepB(RtShadingState *s) {
    // The background shader leaves its colour in Cb. Co is overwritten with the scaled Cb, so
    // whatever Co held before this step is lost.
    RtShadingGlobals *g = s->globals;
    const RtStatus st = shShaderExecuteIn(s, s->tone.background);
    for (int i = 0; i < 3; ++i) g->Co[i] = s->tone.backgroundIntensity * g->Cb[i];
    return st;
}

RtStatus stepF(RtShadingState *s) {
    // The foreground works on the Co already present, and the intensity then scales the whole of
    // Co, including any background colour the shader left in it.
    RtShadingGlobals *g = s->globals;
    const RtStatus st = shShaderExecuteIn(s, s->tone.foreground);
    for (int i = 0; i < 3; ++i) g->Co[i] *= s->tone.foregroundIntensity;
    return st;
}

RtStatus stepT(RtShadingState *s) { return shToneRun(s); }
RtStatus stepInverse(RtShadingState *s) { return shInverseToneRun(s); }

// With a tone list, brings a single shader's output into (want toned) or
// out of the tone-mapped space.
void toneSingle(RtShadingState *s, RtInt32 toned, RtInt32 wantToned) {
    // Without a tone list there is no tone-mapped space to move between, so the toned flags are
    // ignored.
    if (!s->tone.toneList) return;
    if (toned && !wantToned) shInverseToneRun(s);
    else if (!toned && wantToned) shToneRun(s);
}

// Stands in when neither shader is set. Co survives if the caller asks to keep it; Cb, alpha and
// To are cleared regardless.
RtStatus dispatchClear(RtShadingState *s, RtInt32, RtInt32 keepCo) {
    RtShadingGlobals *g = s->globals;
    if (!keepCo) std::memset(g->Co, 0, sizeof g->Co);
    std::memset(g->Cb, 0, sizeof g->Cb);
    g->alpha = 0;
    std::memset(g->To, 0, sizeof g->To);
    return 0;
}

// The keep-Co request is unnamed and ignored because stepB replaces Co anyway.
RtStatus dispatchBackground(RtShadingState *s, RtInt32 wantToned, RtInt32) {
    const RtStatus st = stepB(s);
    toneSingle(s, s->tone.backgroundToned, wantToned);
    return st;
}

RtStatus dispatchForeground(RtShadingState *s, RtInt32 wantToned, RtInt32 keepCo) {
    RtShadingGlobals *g = s->globals;
    // No background runs here, so Cb is cleared by hand; Co is cleared too unless the caller wants
    // the foreground laid over the colour it already holds.
    std::memset(g->Cb, 0, sizeof g->Cb);
    if (!keepCo) std::memset(g->Co, 0, sizeof g->Co);
    stepF(s); // the foreground's own failures are not reported
    toneSingle(s, s->tone.foregroundToned, wantToned);
    return 0;
}

using Step = RtStatus (*)(RtShadingState *);

// Runs the background and then the foreground over it. Before F the colour is brought into the
// space the foreground works in, and after F into the space the caller wants.
RtStatus dispatchCombined(RtShadingState *s, RtInt32 wantToned, RtInt32) {
    static const Step B = stepB, F = stepF, T = stepT, I = stepInverse;
    // Steps by (want toned, background toned, foreground toned); null ends.
    static const Step TABLE[8][4] = {
        {B, F, nullptr, nullptr}, // 0 0 0
        {B, T, F, I},             // 0 0 1
        {B, I, F, nullptr},       // 0 1 0
        {B, F, I, nullptr},       // 0 1 1
        {B, F, T, nullptr},       // 1 0 0
        {B, T, F, nullptr},       // 1 0 1
        {B, I, F, T},             // 1 1 0
        {B, F, nullptr, nullptr}, // 1 1 1
    };
    static const Step UNTONED[4] = {B, F, nullptr, nullptr};
    const Step *steps = UNTONED;
    // The three flags form a row number, wanted 4, background 2, foreground 1. An untoned
    // background with a toned foreground and untoned output gives row 1: shade, tone, foreground,
    // inverse.
    if (s->tone.toneList)
        steps = TABLE[(wantToned ? 4 : 0) | (s->tone.backgroundToned ? 2 : 0) | (s->tone.foregroundToned ? 1 : 0)];
    RtStatus st = 0;
    // The first failing step ends the sequence, so later steps do not run on its result.
    for (int i = 0; i < 4 && steps[i]; ++i)
        if ((st = steps[i](s)) != 0) break;
    return st;
}

RtStatus emptyPixel(RtShadingGlobals *g, RtShadingState *s, RtBitfield flags) {
    RtStatus result = 0;
    if (flags & RI_EMPTY_PIXEL_RESET) result = shGlobalsResetIn(s);
    // This must come before the eye-ray test, since choosing also recomputes usesUnitI, which that
    // test reads.
    if (flags & RI_EMPTY_PIXEL_CHOOSE) shToneChooseDispatcher(s);
    if ((flags & RI_EMPTY_PIXEL_EYE_RAY) && (s->tone.usesUnitI || (flags & RI_EMPTY_PIXEL_FORCE_EYE)) &&
        s->setup.eyeRay) {
        // The eye-ray operation may change modI, so the value is taken beforehand for callers that
        // asked to keep it.
        const RtDouble modI = g->modI;
        s->setup.eyeRay(nullptr, nullptr); // the set-up's eye-ray operation of this image
        if (flags & RI_EMPTY_PIXEL_KEEP_MODI) g->modI = modI;
    }
    // The shaders' failures reach the renderer along with the reset's.
    result |= s->tone.dispatcher(s, (flags & RI_EMPTY_PIXEL_TONED) ? 1 : 0, (flags & RI_EMPTY_PIXEL_KEEP_CO) ? 1 : 0);
    // No primitive covers this pixel, so an alpha left by a shader is dropped.
    g->alpha = 0;
    return result;
}

} // namespace

void shToneImageDecide(RtShadingState *s) {
    ShTone &t = s->tone;
    // The toned flags are worked out just when a tone list exists, because the dispatchers act on
    // them in no other case.
    if (t.toneList) {
        t.backgroundToned = tonedFor(t.backgroundToneMode, t.background);
        t.foregroundToned = tonedFor(t.foregroundToneMode, t.foreground);
    }
    shToneChooseDispatcher(s);
}

void shToneChooseDispatcher(RtShadingState *s) {
    ShTone &t = s->tone;
    // Records whether either shader reads unitI, so that emptyPixel can skip the eye ray when
    // nobody needs it and it is not forced.
    t.usesUnitI = (t.background && RiShaderGetGlobalUse(t.background, "unitI")) ||
                  (t.foreground && RiShaderGetGlobalUse(t.foreground, "unitI"));
    if (t.background && t.foreground) t.dispatcher = dispatchCombined;
    else if (t.background) t.dispatcher = dispatchBackground;
    else if (t.foreground) t.dispatcher = dispatchForeground;
    else t.dispatcher = dispatchClear;
}

// Module start: no background, no foreground, the clear dispatcher.
void shToneBackgroundStart(RtShadingState *s) {
    ShTone &t = s->tone;
    t.background = t.foreground = nullptr;
    t.usesUnitI = 0;
    // A valid dispatcher from the start lets RiEmptyPixelShade run before any shader has been set
    // or chosen.
    t.dispatcher = dispatchClear;
    t.emptyPixel = emptyPixel;
}

extern "C" {

RtStatus RiBackgroundSet(RtShader *shader) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    return setShader(&s->tone.background, shader, RI_SHADER_CLASS_BACKGROUND, DIAG_BACKGROUND_CLASS);
}

RtShader *RiBackgroundGet(void) {
    RtShadingState *s = shState();
    return s ? s->tone.background : nullptr;
}

RtStatus RiForegroundSet(RtShader *shader) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    return setShader(&s->tone.foreground, shader, RI_SHADER_CLASS_FOREGROUND, DIAG_FOREGROUND_CLASS);
}

RtShader *RiForegroundGet(void) {
    RtShadingState *s = shState();
    return s ? s->tone.foreground : nullptr;
}

RtStatus RiEmptyPixelShade(RtBitfield flags) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    // Shading goes through the pointers held in the state, so all three must be present before the
    // call.
    if (!s->globals || !s->tone.emptyPixel || !s->tone.dispatcher) return SH_REFUSED;
    return s->tone.emptyPixel(s->globals, s, flags);
}

} // extern "C"

bool riEmptyPixelOnlyClears(RtBitfield flags) {
    RtShadingState *s = shState();
    // Both pointers must still be this file's own functions; a replaced one could do more than
    // clear.
    if (!s || !s->globals || s->tone.emptyPixel != emptyPixel || s->tone.dispatcher != dispatchClear) return false;
    // The choose flag rules out a yes, as it could swap in another dispatcher during the call.
    if (!(flags & RI_EMPTY_PIXEL_RESET) || (flags & RI_EMPTY_PIXEL_CHOOSE)) return false;
    // Repeats the eye-ray condition of emptyPixel, and the two must stay in step: if they differ,
    // a caller relying on this answer could skip an eye ray that is needed.
    const bool eyeRay = (flags & RI_EMPTY_PIXEL_EYE_RAY) && (s->tone.usesUnitI || (flags & RI_EMPTY_PIXEL_FORCE_EYE)) &&
                        s->setup.eyeRay;
    return !eyeRay;
}
