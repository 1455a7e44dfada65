// module.cpp - the colour utilities module (module 81, "ricolour"): the
// query function, the callbacks through which other modules fetch the
// conversions, and their by-name bindings.
//
// The module keeps no state: start and terminate do nothing.
#include "quarn/ricolour.h"
#include "quarn/risystem.h"
#include "risystem/modentry.h"
#include "risystem/vmstub.h"

namespace {

// ---- Callbacks: get only ----
RtStatus callBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    // Callbacks can only be fetched: a null function or a mode other than 0 is refused before
    // anything is written, so the caller's variable keeps its old value.
    if (!function || mode != 0) return RI_ERR_BAD_ARG;
    RtFunc f = nullptr;
    // Each conversion is stored as a plain RtFunc whatever its real signature. Some return
    // RtStatus, the clip functions return nothing and the temperature one returns a pointer, so a
    // caller must cast back to the exact type before calling.
    switch (id) {
    case RI_CALLBACK_COLOUR_RGB8_TO_RGBE: f = (RtFunc)RiColourRGBNat8ToRGBEInt32; break;
    case RI_CALLBACK_COLOUR_RGBE_TO_RGB8: f = (RtFunc)RiColourRGBEInt32ToRGBNat8; break;
    case RI_CALLBACK_COLOUR_RGBE_TO_RGB: f = (RtFunc)RiColourRGBEInt32ToRGBFloat; break;
    case RI_CALLBACK_COLOUR_RGB_TO_RGBE: f = (RtFunc)RiColourRGBFloatToRGBEInt32; break;
    case RI_CALLBACK_COLOUR_HSV_TO_RGB: f = (RtFunc)RiColourHSVToRGBFloat; break;
    case RI_CALLBACK_COLOUR_RGB_TO_HSV: f = (RtFunc)RiColourRGBFloatToHSV; break;
    case RI_CALLBACK_COLOUR_HLS_TO_RGB: f = (RtFunc)RiColourHLSToRGBFloat; break;
    case RI_CALLBACK_COLOUR_RGB_TO_HLS: f = (RtFunc)RiColourRGBFloatToHLS; break;
    case RI_CALLBACK_COLOUR_TEMPERATURE_TO_XYZ: f = (RtFunc)RiColourTemperatureToXYZ; break;
    case RI_CALLBACK_COLOUR_CLIP_NON_NEGATIVE: f = (RtFunc)RiColourClipNonNegative; break;
    case RI_CALLBACK_COLOUR_CLIP: f = (RtFunc)RiColourClip; break;
    // An unknown id leaves f null. The null is still written out below and the answer is
    // RI_ERR_BAD_ARG, so a caller sees the failure either way.
    default: break;
    }
    *function = f;
    return f ? 0 : RI_ERR_BAD_ARG;
}

// ---- By-name bindings ("RiColourClip" is the probe) ----
const vmstub::Binding NAMES[] = {
    VMSTUB_BIND(RiColourClip),
    VMSTUB_BIND(RiColourClipNonNegative),
    VMSTUB_BIND(RiColourHLSToRGBFloat),
    VMSTUB_BIND(RiColourHSVToRGBFloat),
    VMSTUB_BIND(RiColourRGBEInt32ToRGBFloat),
    VMSTUB_BIND(RiColourRGBEInt32ToRGBNat8),
    VMSTUB_BIND(RiColourRGBFloatToHLS),
    VMSTUB_BIND(RiColourRGBFloatToHSV),
    VMSTUB_BIND(RiColourRGBFloatToRGBEInt32),
    VMSTUB_BIND(RiColourRGBNat8ToRGBEInt32),
    VMSTUB_BIND(RiColourTemperatureToXYZ),
    VMSTUB_BIND(RiEntryColourUtilities),
};

RtStatus moduleStart() { return 0; }
RtStatus moduleTerminate() { return 0; }
// The count comes from the array itself, 12 entries here, so a binding added to NAMES is
// registered without a second edit.
RtStatus moduleUpdate() { return vmstub::registerNames(NAMES, sizeof NAMES / sizeof NAMES[0]); }

// Null entries mark operations the module does not offer: it has no controls, no progress and
// nothing to execute.
const RtModuleDescription colourModule = {
    .id = RI_MODULE_COLOUR,
    .name = "ricolour",
    .buildTag = "ricolour 7.41.25",
    .buildTime = 0x4017D827u,
    .controlSet = nullptr,
    .controlGet = nullptr,
    .start = moduleStart,
    .purge = nullptr,
    .execute = nullptr,
    .terminate = moduleTerminate,
    .update = moduleUpdate,
    .callBack = callBack,
    .progressSet = nullptr,
    .progressGet = nullptr,
    .processText = nullptr,
    .preTerminate = nullptr,
};

} // namespace

// C linkage keeps the symbol name unmangled. NAMES binds this entry too, next to the conversions.
extern "C" RtStatus RiEntryColourUtilities(RtNat32 query, RtData *answer) {
    return RiModuleAnswerQuery(&colourModule, query, answer);
}
