// module.cpp - the photometry module (module 66, "riphoto"): its record and
// colour-handle pool, the query function, the callbacks through which other
// modules fetch its operations, and their by-name bindings.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/riphoto.h"
#include "quarn/risystem.h"
#include "riphoto/photoint.h"
#include "risystem/modentry.h"
#include "risystem/vmstub.h"

namespace {

// Keeps one shared PhotoModule record alive between start and terminate and answers queries about
// the module from a constant description. moduleStart builds the record with its colour-handle
// pool, photoModule() hands it to the colour-handle and tone-map code, and moduleTerminate takes
// both away. The same operations are offered in two ways: callBack looks them up by id, and
// moduleUpdate registers them by name. Queries need no started module, because the description is
// constant data.
constexpr RtStatus NO_CONTROLS = 0x102;
constexpr RtStatus NOTHING_TO_EXECUTE = 0x100;

// The record while the module is started.
PhotoModule *g_module = nullptr;

RtStatus controlSet(RtControlId, const RtData *) { return NO_CONTROLS; }
RtStatus controlGet(RtControlId, RtData *) { return NO_CONTROLS; }
// There is no work to run, so the argument is ignored and every call gets the same status.
RtStatus moduleExecute(RtNat32) { return NOTHING_TO_EXECUTE; }

// ---- Callbacks: get only ----
RtStatus callBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    // Mode 0 is the only one accepted. On this path *function is left unwritten, unlike the
    // unknown-id path below.
    if (!function || mode != 0) return RI_ERR_BAD_ARG;
    RtFunc f = nullptr;
    // The casts drop each signature, so a caller must cast back to the operation's exact type
    // before calling. A new operation needs a case here and an entry in NAMES.
    switch (id) {
    case RI_CALLBACK_TONE_MAP_APPLY: f = (RtFunc)RiToneMapApply; break;
    case RI_CALLBACK_TONE_MAP_INITIALISE: f = (RtFunc)RiToneMapInitialise; break;
    case RI_CALLBACK_TONE_MAP_SET_ARG: f = (RtFunc)RiToneMapSetArg; break;
    case RI_CALLBACK_TONE_MAP_GET_ARG: f = (RtFunc)RiToneMapGetArg; break;
    case RI_CALLBACK_TONE_MAP_COPY: f = (RtFunc)RiToneMapCopy; break;
    case RI_CALLBACK_TONE_MAP_DESTROY: f = (RtFunc)RiToneMapDestroy; break;
    case RI_CALLBACK_TONE_MAP_CREATE: f = (RtFunc)RiToneMapCreate; break;
    case RI_CALLBACK_PHOTO_SET_GONIO_DIRECTION: f = (RtFunc)RiPhotoSetGonioDirection; break;
    case RI_CALLBACK_PHOTO_SET_GONIO_EQUATOR: f = (RtFunc)RiPhotoSetGonioEquator; break;
    case RI_CALLBACK_PHOTO_SET_GONIO_TEMPERATURE: f = (RtFunc)RiPhotoSetGonioTemperature; break;
    case RI_CALLBACK_PHOTO_GET_GONIO_EQUATOR: f = (RtFunc)RiPhotoGetGonioEquator; break;
    case RI_CALLBACK_PHOTO_GET_GONIO_DIRECTION: f = (RtFunc)RiPhotoGetGonioDirection; break;
    case RI_CALLBACK_PHOTO_GET_GONIO_TEMPERATURE: f = (RtFunc)RiPhotoGetGonioTemperature; break;
    case RI_CALLBACK_PHOTO_CONVERT_TO_PHOTO: f = (RtFunc)RiPhotoConvertToPhoto; break;
    case RI_CALLBACK_PHOTO_CONVERT_TO_RADIO: f = (RtFunc)RiPhotoConvertToRadio; break;
    case RI_CALLBACK_PHOTO_FREE_COLOUR_HANDLE: f = (RtFunc)RiPhotoFreeColourHandle; break;
    case RI_CALLBACK_PHOTO_COLOUR_HANDLE: f = (RtFunc)RiPhotoColourHandle; break;
    case RI_CALLBACK_PHOTO_GET_GONIO_RAD_INTENSITY: f = (RtFunc)RiPhotoGetGonioRadIntensity; break;
    case RI_CALLBACK_PHOTO_GET_GONIO_INTENSITY: f = (RtFunc)RiPhotoGetGonioIntensity; break;
    default: break;
    }
    *function = f;
    // An unknown id has already stored null in *function by now, so the caller's earlier pointer
    // does not survive.
    return f ? 0 : RI_ERR_BAD_ARG;
}

// ---- By-name bindings ("RiEntryPhotometry" is the probe) ----
const vmstub::Binding NAMES[] = {
    VMSTUB_BIND(RiEntryPhotometry),
    VMSTUB_BIND(RiPhotoColourHandle),
    VMSTUB_BIND(RiPhotoConvertToPhoto),
    VMSTUB_BIND(RiPhotoConvertToRadio),
    VMSTUB_BIND(RiPhotoFreeColourHandle),
    VMSTUB_BIND(RiPhotoGetGonioDirection),
    VMSTUB_BIND(RiPhotoGetGonioEquator),
    VMSTUB_BIND(RiPhotoGetGonioIntensity),
    VMSTUB_BIND(RiPhotoGetGonioRadIntensity),
    VMSTUB_BIND(RiPhotoGetGonioTemperature),
    VMSTUB_BIND(RiPhotoSetGonioDirection),
    VMSTUB_BIND(RiPhotoSetGonioEquator),
    VMSTUB_BIND(RiPhotoSetGonioTemperature),
    VMSTUB_BIND(RiToneMapApply),
    VMSTUB_BIND(RiToneMapCopy),
    VMSTUB_BIND(RiToneMapCreate),
    VMSTUB_BIND(RiToneMapDestroy),
    VMSTUB_BIND(RiToneMapGetArg),
    VMSTUB_BIND(RiToneMapInitialise),
    VMSTUB_BIND(RiToneMapSetArg),
};

// ---- Start, update and terminate ----
RtStatus moduleStart() {
    // A repeated start keeps the existing record and pool, so handles already given out stay
    // valid.
    if (g_module) return 0;
    auto *m = static_cast<PhotoModule *>(RiAllocate(sizeof(PhotoModule)));
    if (!m) return RI_ERR_ALLOC;
    // Zeroing also clears measuring; a stray nonzero value there would make RiToneMapApply return
    // without writing its output.
    std::memset(m, 0, sizeof *m);
    m->colourHandles = RiFreeListCreate(RI_FREELIST_PHOTO_COLOUR_HANDLES, sizeof(RtPhotoColourHandle));
    if (!m->colourHandles) {
        RiDeallocate(m);
        return RI_ERR_ALLOC;
    }
    // Published only once the pool exists, so photoModule() never yields a half-built record.
    g_module = m;
    return 0;
}

RtStatus moduleUpdate() { return vmstub::registerNames(NAMES, sizeof NAMES / sizeof NAMES[0]); }

// Clears the global first, so photoModule() answers null while the pool is being destroyed.
// Without a started module it simply succeeds.
RtStatus moduleTerminate() {
    PhotoModule *m = g_module;
    g_module = nullptr;
    if (!m) return 0;
    // The pool goes before the record, which holds the pointer to it.
    if (m->colourHandles) RiFreeListDestroy(m->colourHandles);
    RiDeallocate(m);
    return 0;
}

const RtModuleDescription photoModuleDescription = {
    .id = RI_MODULE_PHOTOMETRY,
    .name = "riphoto",
    .buildTag = "riphoto 7.41.25",
    .buildTime = 0x4017D827u,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = moduleStart,
    .purge = nullptr,
    .execute = moduleExecute,
    .terminate = moduleTerminate,
    .update = moduleUpdate,
    .callBack = callBack,
    .progressSet = nullptr,
    .progressGet = nullptr,
    .processText = nullptr,
    .preTerminate = nullptr,
};

} // namespace

// The pointer is good only until moduleTerminate, so callers fetch it afresh and test for null.
PhotoModule *photoModule() { return g_module; }

extern "C" RtStatus RiEntryPhotometry(RtNat32 query, RtData *answer) {
    return RiModuleAnswerQuery(&photoModuleDescription, query, answer);
}
