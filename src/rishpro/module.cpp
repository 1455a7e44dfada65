// module.cpp - the photometric shader library (module 76, "rishpro"): the
// query function, start and terminate, the callback table through which
// the library hands out its operations, and their by-name bindings.
//
// The operations live in the library's other files.
#include "quarn/rianiso.h"
#include "quarn/riarealight.h"
#include "quarn/riemission.h"
#include "quarn/rifgather.h"
#include "quarn/rigonio.h"
#include "quarn/riphotfile.h"
#include "quarn/rishpro.h"
#include "quarn/risky.h"
#include "quarn/risystem.h"
#include "quarn/risysthread.h"
#include "risystem/modentry.h"
#include "risystem/vmstub.h"

namespace {

// Publishes the operations of one render module through two routes and ties its life cycle to the
// kernel. RiEntryProShaders answers queries from proShadersModule, whose hooks lead to start,
// terminate, name registration and the id lookup. By id, callBack searches CALLBACKS and hands out
// a bare function pointer; by name, the update hook registers NAMES, whose stubs unpack RtData
// arguments and call the same operations. Start makes the context, then the emission-set pool,
// then the anisotropic classes, and terminate takes them down in the reverse order. An operation
// offered on both routes needs an entry in both tables.
constexpr RtModuleId MODULE = RI_MODULE_PRO_SHADERS;

// ---- Callback table ----

struct CallBackEntry {
    // Search key for callBack, which stops at the first match, so a second entry with the same id
    // would never be reached.
    RtControlId id;
    RtFunc function; // null: the operation is not part of this build
};

// The cast to RtFunc drops each signature, so whoever fetches a pointer has to convert it back to
// the operation's real type before calling it. Two functions serve two ids each:
// RiLightAreaGonioDestroyShadow also answers the area-sky shadow id, and
// RiLightAreaTypeDataDestroy also answers the area-gonio type-data id. A change to either one
// therefore reaches both kinds of light. The order of entries carries no meaning.
const CallBackEntry CALLBACKS[] = {
    {RI_CALLBACK_SHPRO_FINAL_GATHER_BEGIN, (RtFunc)RiFinalGatherBegin},
    {RI_CALLBACK_SHPRO_FINAL_GATHER_END, (RtFunc)RiFinalGatherEnd},
    {RI_CALLBACK_SHPRO_FINAL_GATHER_IRRADIANCE, (RtFunc)RiFinalGatherIrradiance},
    {RI_CALLBACK_SHPRO_FINAL_GATHER_SAMPLES, (RtFunc)RiFinalGatherSamples},
    {RI_CALLBACK_SHPRO_FINAL_GATHER_DATA_SET_ARG, (RtFunc)RiFinalGatherDataSetArg},
    {RI_CALLBACK_SHPRO_FINAL_GATHER_DATA_GET_ARG, (RtFunc)RiFinalGatherDataGetArg},
    {RI_CALLBACK_SHPRO_FINAL_GATHER_CLASS_CREATE, (RtFunc)RiFinalGatherClassCreate},
    {RI_CALLBACK_SHPRO_FINAL_GATHER_CLASS_DESTROY, (RtFunc)RiFinalGatherClassDestroy},
    {RI_CALLBACK_SHPRO_FINAL_GATHER_CLASS_SET_CALLBACK, (RtFunc)RiFinalGatherClassSetCallBack},
    {RI_CALLBACK_SHPRO_FINAL_GATHER_CLASS_GET_CALLBACK, (RtFunc)RiFinalGatherClassGetCallBack},
    {RI_CALLBACK_SHPRO_EMISSION_SET_CREATE, (RtFunc)RiEmissionSetCreate},
    {RI_CALLBACK_SHPRO_EMISSION_SET_DESTROY, (RtFunc)RiEmissionSetDestroy},
    {RI_CALLBACK_SHPRO_EMISSION_SET_PRE_PROCESS, (RtFunc)RiEmissionSetPreProcess},
    {RI_CALLBACK_SHPRO_EMISSION_SET_DEBUG, (RtFunc)RiEmissionSetDebug},
    {RI_CALLBACK_SHPRO_EMISSION_SET_READ, (RtFunc)RiEmissionSetRead},
    {RI_CALLBACK_SHPRO_EMISSION_SET_WRITE, (RtFunc)RiEmissionSetWrite},
    {RI_CALLBACK_SHPRO_EMISSION_SET_COPY, (RtFunc)RiEmissionSetCopy},
    {RI_CALLBACK_SHPRO_EMISSION_SET_ENQUIRE, (RtFunc)RiEmissionSetEnquire},
    {RI_CALLBACK_SHPRO_EMISSION_SET_TO_IMAGE, (RtFunc)RiEmissionSetToImage},
    {RI_CALLBACK_SHPRO_EMISSION_SET_FROM_IMAGE, (RtFunc)RiEmissionSetFromImage},
    {RI_CALLBACK_SHPRO_DEFAULT_GONIO_FREE_FUNC, (RtFunc)RiDefaultGonioFreeFunc},
    {RI_CALLBACK_SHPRO_DEFAULT_GONIO_EMISSION_FUNC, (RtFunc)RiDefaultGonioEmissionFunc},
    {RI_CALLBACK_SHPRO_DEFAULT_GONIO_NORMALISE_FUNC, (RtFunc)RiDefaultGonioNormaliseFunc},
    {RI_CALLBACK_SHPRO_GONIO_LIGHT_FREE, (RtFunc)RiGonioLightFree},
    {RI_CALLBACK_SHPRO_GONIO_LIGHT_POWER, (RtFunc)RiGonioLightPower},
    {RI_CALLBACK_SHPRO_GONIO_LIGHT_CREATE, (RtFunc)RiGonioLightCreate},
    {RI_CALLBACK_SHPRO_GONIO_RADIANT_INTENSITY, (RtFunc)RiGonioRadiantIntensity},
    {RI_CALLBACK_SHPRO_GONIO_LIGHT_ORIENT, (RtFunc)RiGonioLightOrient},
    {RI_CALLBACK_SHPRO_GONIO_LIGHT_LOAD, (RtFunc)RiGonioLightLoad},
    {RI_CALLBACK_SHPRO_LINE_GONIO_REFINE_SOLUTION, (RtFunc)RiLightLineGonioRefineSolution},
    {RI_CALLBACK_SHPRO_LINE_GONIO_SAMPLES_INITIALISE, (RtFunc)RiLightLineGonioSamplesInitialise},
    {RI_CALLBACK_SHPRO_LINE_GONIO_RENDER_DATA_PRERENDER, (RtFunc)RiLightLineGonioRenderDataPrerender},
    {RI_CALLBACK_SHPRO_LINE_GONIO_SHADOW_MAP_CREATE, (RtFunc)RiLightLineGonioShadowMapCreate},
    {RI_CALLBACK_SHPRO_LINE_GONIO_RENDER_DATA_DESTROY, (RtFunc)RiLightLineGonioRenderDataDestroy},
    {RI_CALLBACK_SHPRO_LINE_GONIO_VALIDATE_PRIMITIVE, (RtFunc)RiLineGonioValidatePrimitive},
    {RI_CALLBACK_SHPRO_LINE_GONIO_RENDER_DATA_SET_ARG, (RtFunc)RiLightLineGonioRenderDataSetArg},
    {RI_CALLBACK_SHPRO_LINE_GONIO_RENDER_DATA_CREATE, (RtFunc)RiLightLineGonioRenderDataCreate},
    {RI_CALLBACK_SHPRO_SKY_REFINE_SOLUTION, (RtFunc)RiLightSkyRefineSolution},
    {RI_CALLBACK_SHPRO_SKY_SAMPLES_INITIALISE, (RtFunc)RiLightSkySamplesInitialise},
    {RI_CALLBACK_SHPRO_SKY_RADIANCE, (RtFunc)RiSkyRadiance},
    {RI_CALLBACK_SHPRO_SKY_EVALUATE_POWER, (RtFunc)RiLightSkyEvaluatePower},
    {RI_CALLBACK_SHPRO_SKY_RENDER_DATA_DESTROY, (RtFunc)RiLightSkyRenderDataDestroy},
    {RI_CALLBACK_SHPRO_SKY_RENDER_DATA_CREATE, (RtFunc)RiLightSkyRenderDataCreate},
    {RI_CALLBACK_SHPRO_SKY_RENDER_DATA_PRERENDER, (RtFunc)RiLightSkyRenderDataPrerender},
    {RI_CALLBACK_SHPRO_SKY_RENDER_DATA_SET_ARG, (RtFunc)RiLightSkyRenderDataSetArg},
    {RI_CALLBACK_SHPRO_AREA_SKY_SAMPLES_INITIALISE, (RtFunc)RiLightAreaSkySamplesInitialise},
    {RI_CALLBACK_SHPRO_AREA_SKY_EVALUATE_POWER, (RtFunc)RiLightAreaSkyEvaluatePower},
    {RI_CALLBACK_SHPRO_AREA_SKY_DESTROY_SHADOW, (RtFunc)RiLightAreaGonioDestroyShadow},
    {RI_CALLBACK_SHPRO_AREA_SKY_CREATE_SHADOW, (RtFunc)RiLightAreaSkyCreateShadow},
    {RI_CALLBACK_SHPRO_AREA_SKY_TYPE_DATA_DESTROY, (RtFunc)RiLightAreaSkyTypeDataDestroy},
    {RI_CALLBACK_SHPRO_AREA_SKY_TYPE_DATA_CREATE, (RtFunc)RiLightAreaSkyTypeDataCreate},
    {RI_CALLBACK_SHPRO_AREA_SKY_GET_PRIMITIVE, (RtFunc)RiLightAreaSkyGetPrimitive},
    {RI_CALLBACK_SHPRO_AREA_GONIO_SAMPLES_INITIALISE, (RtFunc)RiLightAreaGonioSamplesInitialise},
    {RI_CALLBACK_SHPRO_AREA_GONIO_DESTROY_SHADOW, (RtFunc)RiLightAreaGonioDestroyShadow},
    {RI_CALLBACK_SHPRO_AREA_GONIO_CREATE_SHADOW, (RtFunc)RiLightAreaGonioCreateShadow},
    {RI_CALLBACK_SHPRO_AREA_GONIO_TYPE_DATA_DESTROY, (RtFunc)RiLightAreaTypeDataDestroy},
    {RI_CALLBACK_SHPRO_AREA_GONIO_TYPE_DATA_CREATE, (RtFunc)RiLightAreaGonioTypeDataCreate},
    {RI_CALLBACK_SHPRO_AREA_GONIO_GET_PRIMITIVE, (RtFunc)RiLightAreaGonioGetPrimitive},
    {RI_CALLBACK_SHPRO_AREA_GONIO_BIND_PARAMETERS, (RtFunc)RiLightAreaGonioBindParameters},
    {RI_CALLBACK_SHPRO_AREA_GONIO_RENDER_DATA_PRERENDER, (RtFunc)RiLightAreaGonioRenderDataPrerender},
    {RI_CALLBACK_SHPRO_AREA_SAMPLES_INITIALISE, (RtFunc)RiLightAreaSamplesInitialise},
    {RI_CALLBACK_SHPRO_AREA_EVALUATE_POWER, (RtFunc)RiLightAreaEvaluatePower},
    {RI_CALLBACK_SHPRO_AREA_REFINE_SOLUTION, (RtFunc)RiLightAreaRefineSolution},
    {RI_CALLBACK_SHPRO_AREA_RENDER_DATA_GET_ARG, (RtFunc)RiLightAreaRenderDataGetArg},
    {RI_CALLBACK_SHPRO_AREA_RENDER_DATA_SET_ARG, (RtFunc)RiLightAreaRenderDataSetArg},
    {RI_CALLBACK_SHPRO_AREA_RENDER_DATA_PRERENDER, (RtFunc)RiLightAreaRenderDataPrerender},
    {RI_CALLBACK_SHPRO_AREA_RENDER_DATA_DESTROY, (RtFunc)RiLightAreaRenderDataDestroy},
    {RI_CALLBACK_SHPRO_AREA_RENDER_DATA_CREATE, (RtFunc)RiLightAreaRenderDataCreate},
    {RI_CALLBACK_SHPRO_AREA_TYPE_DATA_DESTROY, (RtFunc)RiLightAreaTypeDataDestroy},
    {RI_CALLBACK_SHPRO_AREA_TYPE_DATA_CREATE, (RtFunc)RiLightAreaTypeDataCreate},
    {RI_CALLBACK_SHPRO_ANISOTROPIC_TERM_UNIFORMS, (RtFunc)RiAnisotropicTermUniforms},
    {RI_CALLBACK_SHPRO_ANISOTROPIC_SPECULAR_TERM, (RtFunc)RiAnisotropicSpecularTerm},
    {RI_CALLBACK_SHPRO_ANISOTROPIC_DIFFUSE_TERM, (RtFunc)RiAnisotropicDiffuseTerm},
    {RI_CALLBACK_SHPRO_GONIO_LIGHT_LOAD_FROM_IMAGE, (RtFunc)RiGonioLightLoadFromImage},
};

// An id whose function is not part of this build answers, like an unknown
// id, 0x20000012 and no function.
RtStatus callBack(RtInt32 set, RtControlId id, RtFunc *function) {
    // The table can only be read: a request to set is refused before function is looked at, so the
    // caller's pointer keeps its old value in that case. From the clearing below onwards, every
    // failure leaves it null.
    if (set) return RI_ERR_BAD_ARG;
    if (!function) return RI_ERR_BAD_ARG;
    *function = nullptr;
    // A linear scan over 74 entries. A match always returns from inside the loop, with a function
    // or with an error, so falling out of it means the id is unknown.
    for (const CallBackEntry &e : CALLBACKS)
        if (e.id == id) {
            // Copied to a local so that the debug substitute below can replace a null without
            // writing to the constant table.
            RtFunc f = e.function;
            // The debug entry does nothing and answers 0, with or without
            // the emission-set part.
            if (!f && id == RI_CALLBACK_SHPRO_EMISSION_SET_DEBUG) f = (RtFunc)RiInitialiseProShaders;
            if (!f) return RI_ERR_BAD_ARG;
            *function = f;
            return 0;
        }
    return RI_ERR_BAD_ARG;
}

// ---- By-name bindings ----

// By name the image comes first: (image out, set).
RtNat32 emissionSetToImageStub(const RtData *a, RtNat32 count, RtData *result) {
    // A nonzero answer from describe ends the call here with 0, before any argument is read. The
    // true and 2 passed here must agree with the count test below and with the VMSTUB_SHAPE line
    // for this stub.
    if (vmstub::describe(a, count, result, true, 2)) return 0;
    // Tested before a[0] and a[1] are read. Only a shortfall is refused; arguments beyond the
    // second are ignored.
    if (!a || count < 2) return vmstub::refuse(result);
    // The whole result is cleared first because only its 32-bit member is written at the end; the
    // rest would otherwise keep what the caller had there.
    if (result) *result = RtData{};
    // One flag is shared by both conversions and tested once after them, so the operation is not
    // entered with an argument that failed to convert.
    bool ok = true;
    const vmstub::Translator *t = vmstub::activeTranslator();
    // The operation takes (set, image) while the name takes (image, set), hence index 1 here and
    // index 0 for the image.
    auto *set = vmstub::argument<const RtEmissionSet *>(a[1], t, ok);
    vmstub::Indirect slot; // the image word is set to name the image made
    auto **image = vmstub::argument<RtImage **>(a[0], t, ok, slot);
    if (!ok) return vmstub::refuse(result);
    RtStatus status = RiEmissionSetToImage(set, image);
    // Has to follow the call, since the image word is known only once the operation has filled it
    // in. It runs whatever the status is, and the 1 is the number of slots handed over.
    vmstub::setWords(t, &slot, 1);
    if (result) result->u.n32 = status;
    return status;
}

// By name it takes the ten arguments of RiGonioLightLoad: the ninth (user
// data) is ignored and the tenth is the power out.
RtNat32 gonioLightLoadFromImageStub(const RtData *a, RtNat32 count, RtData *result) {
    // Ten arguments are demanded although nine reach the operation: a[8] has to be present to keep
    // the power at a[9], but it is never read.
    if (vmstub::describe(a, count, result, true, 10)) return 0;
    if (!a || count < 10) return vmstub::refuse(result);
    if (result) *result = RtData{};
    // Gathers the outcome of all eight pointer conversions below; a single failure refuses the
    // whole call before the light is touched.
    bool ok = true;
    const vmstub::Translator *t = vmstub::activeTranslator();
    auto *light = vmstub::argument<RtGonioLight *>(a[0], t, ok);
    auto *table = vmstub::argument<const RtDouble *>(a[1], t, ok);
    auto *emission = vmstub::argument<RtGonioEmissionFunc *>(a[2], t, ok);
    auto *normalise = vmstub::argument<RtGonioNormaliseFunc *>(a[3], t, ok);
    auto *release = vmstub::argument<RtGonioFreeFunc *>(a[4], t, ok);
    auto *image = vmstub::argument<RtImage *>(a[5], t, ok);
    // The index jumps from 5 to 7 because a[6] is a plain number, not a pointer, and needs no
    // translation; it is read directly in the call below.
    auto *matrix = vmstub::argument<const RtDouble *>(a[7], t, ok);
    auto *power = vmstub::argument<RtDouble *>(a[9], t, ok);
    if (!ok) return vmstub::refuse(result);
    // a[6] is taken as 32 unsigned bits and reinterpreted as signed, so 0xFFFFFFFF arrives as -1.
    // The tenth argument by name becomes the ninth here.
    RtStatus status = RiGonioLightLoadFromImage(light, table, emission, normalise, release, image,
                                                (RtInt32)a[6].u.n32, matrix, power);
    if (result) result->u.n32 = status;
    return status;
}
// States the same shape the stub gives to describe. If a stub's argument count changes, its
// describe call, its count test and this line have to change together.
VMSTUB_SHAPE(emissionSetToImageStub, true, 2);
VMSTUB_SHAPE(gonioLightLoadFromImageStub, true, 10);


// Shared stubs of names bound to one function each.
#define AREA_TYPE_DATA_DESTROY_STUB vmstub::Marshal<RiLightAreaTypeDataDestroy>::stub
// Used for both the gonio and the sky name, the same sharing that CALLBACKS has by id. The macro
// above does likewise for the plain area and area-gonio type data.
#define AREA_DESTROY_SHADOW_STUB vmstub::Marshal<RiLightAreaGonioDestroyShadow>::stub

// Holds the 74 operations of CALLBACKS plus RiEntryProShaders and RiInitialiseProShaders, which
// have no callback id. VMSTUB_BIND serves where the name and the function agree; the entries
// written out in braces need a hand-written stub or bind a name to a function called something
// else. RiEmissionSetDebug is always bound to the do-nothing function here, whereas callBack uses
// that only when its table entry is null.
const vmstub::Binding NAMES[] = {
    VMSTUB_BIND(RiAnisotropicDiffuseTerm),
    VMSTUB_BIND(RiAnisotropicSpecularTerm),
    VMSTUB_BIND(RiAnisotropicTermUniforms),
    VMSTUB_BIND(RiDefaultGonioEmissionFunc),
    VMSTUB_BIND(RiDefaultGonioFreeFunc),
    VMSTUB_BIND(RiDefaultGonioNormaliseFunc),
    VMSTUB_BIND(RiEmissionSetCopy),
    VMSTUB_BIND(RiEmissionSetCreate),
    VMSTUB_BIND(RiEmissionSetFromImage),
    {"RiEmissionSetToImage", emissionSetToImageStub},
    {"RiEmissionSetDebug", vmstub::Marshal<RiInitialiseProShaders>::stub}, // does nothing
    VMSTUB_BIND(RiEmissionSetDestroy),
    VMSTUB_BIND(RiEmissionSetEnquire),
    VMSTUB_BIND(RiEmissionSetPreProcess),
    VMSTUB_BIND(RiEmissionSetRead),
    VMSTUB_BIND(RiEmissionSetWrite),
    VMSTUB_BIND(RiEntryProShaders),
    VMSTUB_BIND(RiFinalGatherBegin),
    VMSTUB_BIND(RiFinalGatherClassCreate),
    VMSTUB_BIND(RiFinalGatherClassDestroy),
    VMSTUB_BIND(RiFinalGatherClassGetCallBack),
    VMSTUB_BIND(RiFinalGatherClassSetCallBack),
    VMSTUB_BIND(RiFinalGatherDataGetArg),
    VMSTUB_BIND(RiFinalGatherDataSetArg),
    VMSTUB_BIND(RiFinalGatherEnd),
    VMSTUB_BIND(RiFinalGatherIrradiance),
    VMSTUB_BIND(RiFinalGatherSamples),
    VMSTUB_BIND(RiGonioLightCreate),
    VMSTUB_BIND(RiGonioLightFree),
    VMSTUB_BIND(RiGonioLightLoad),
    {"RiGonioLightLoadFromImage", gonioLightLoadFromImageStub},
    VMSTUB_BIND(RiGonioLightOrient),
    VMSTUB_BIND(RiGonioLightPower),
    VMSTUB_BIND(RiGonioRadiantIntensity),
    VMSTUB_BIND(RiInitialiseProShaders),
    VMSTUB_BIND(RiLightAreaEvaluatePower),
    VMSTUB_BIND(RiLightAreaGonioBindParameters),
    VMSTUB_BIND(RiLightAreaGonioCreateShadow),
    {"RiLightAreaGonioDestroyShadow", AREA_DESTROY_SHADOW_STUB},
    VMSTUB_BIND(RiLightAreaGonioGetPrimitive),
    VMSTUB_BIND(RiLightAreaGonioRenderDataPrerender),
    VMSTUB_BIND(RiLightAreaGonioSamplesInitialise),
    VMSTUB_BIND(RiLightAreaGonioTypeDataCreate),
    {"RiLightAreaGonioTypeDataDestroy", AREA_TYPE_DATA_DESTROY_STUB},
    VMSTUB_BIND(RiLightAreaRefineSolution),
    VMSTUB_BIND(RiLightAreaRenderDataCreate),
    VMSTUB_BIND(RiLightAreaRenderDataDestroy),
    VMSTUB_BIND(RiLightAreaRenderDataGetArg),
    VMSTUB_BIND(RiLightAreaRenderDataPrerender),
    VMSTUB_BIND(RiLightAreaRenderDataSetArg),
    VMSTUB_BIND(RiLightAreaSamplesInitialise),
    VMSTUB_BIND(RiLightAreaSkyCreateShadow),
    {"RiLightAreaSkyDestroyShadow", AREA_DESTROY_SHADOW_STUB},
    VMSTUB_BIND(RiLightAreaSkyEvaluatePower),
    VMSTUB_BIND(RiLightAreaSkyGetPrimitive),
    VMSTUB_BIND(RiLightAreaSkySamplesInitialise),
    VMSTUB_BIND(RiLightAreaSkyTypeDataCreate),
    VMSTUB_BIND(RiLightAreaSkyTypeDataDestroy),
    VMSTUB_BIND(RiLightAreaTypeDataCreate),
    {"RiLightAreaTypeDataDestroy", AREA_TYPE_DATA_DESTROY_STUB},
    VMSTUB_BIND(RiLightLineGonioRefineSolution),
    VMSTUB_BIND(RiLightLineGonioRenderDataCreate),
    VMSTUB_BIND(RiLightLineGonioRenderDataDestroy),
    VMSTUB_BIND(RiLightLineGonioRenderDataPrerender),
    VMSTUB_BIND(RiLightLineGonioRenderDataSetArg),
    VMSTUB_BIND(RiLightLineGonioSamplesInitialise),
    VMSTUB_BIND(RiLightLineGonioShadowMapCreate),
    VMSTUB_BIND(RiLightSkyEvaluatePower),
    VMSTUB_BIND(RiLightSkyRefineSolution),
    VMSTUB_BIND(RiLightSkyRenderDataCreate),
    VMSTUB_BIND(RiLightSkyRenderDataDestroy),
    VMSTUB_BIND(RiLightSkyRenderDataPrerender),
    VMSTUB_BIND(RiLightSkyRenderDataSetArg),
    VMSTUB_BIND(RiLightSkySamplesInitialise),
    VMSTUB_BIND(RiLineGonioValidatePrimitive),
    VMSTUB_BIND(RiSkyRadiance),
};
// Stops the build when an entry is added or dropped without the count being updated: 74 operations
// and 2 module functions give 76. It does not notice a duplicated or misspelt name.
static_assert(sizeof NAMES / sizeof NAMES[0] == 76, "the library binds 76 names");

// The hooks that are set all point to the extern "C" functions below. The id is the same MODULE
// that start passes to RiContext, so the two cannot drift apart.
const RtModuleDescription proShadersModule = {
    .id = MODULE,
    .name = "rishpro",
    .buildTag = "quarn",
    .buildTime = 0x4017D7F6u,
    .controlSet = nullptr,
    .controlGet = nullptr,
    .start = RiProShadersStart,
    .purge = nullptr,
    .execute = nullptr,
    .terminate = RiProShadersTerminate,
    .update = RiProShadersVMRegister,
    .callBack = RiProShadersCallBack,
    .progressSet = nullptr,
    .progressGet = nullptr,
    .processText = nullptr,
    .preTerminate = nullptr,
};

} // namespace

extern "C" {

// Also stands in for the emission-set debug operation, both by id and by name, so any work added
// here would run on those calls too.
RtStatus RiInitialiseProShaders(void) { return 0; }

// Gives the file-local lookup the C linkage and the external name that the module description
// points to.
RtStatus RiProShadersCallBack(RtInt32 set, RtControlId id, RtFunc *function) { return callBack(set, id, function); }

// Brings the module up and may be called again while it is running. Every step is attempted even
// if an earlier one failed, and the statuses are merged by OR, so a result may combine the bits of
// several errors; test it with RI_STATUS_FAILED, not against one particular code.
RtStatus RiProShadersStart(void) {
    // Read before the create call below, which could otherwise hide whether a context was there
    // already.
    RtProShadersContext *before = RiProShadersContextGet();
    // A start counts as the first when there is no context, or when the one held here is not the
    // one the kernel has for this module. Only then may a failure be undone by terminating.
    const bool fresh = !before || RiContext(MODULE) != before;
    RtStatus status = RiProShadersContextCreate();
    // Without the emission-set part the pool has no item size to be made with.
    status |= RiEmissionSetPoolCreate();
    // Last to be made and first to be destroyed in RiProShadersTerminate; a new resource should
    // keep that mirrored order.
    status |= RiAnisotropicClassesCreate();
    // The kernel never terminates a module whose start failed: a failed first
    // start takes back what it made, so that nothing outlives the kernel and
    // a later start begins afresh. A refused second start leaves the running
    // module alone.
    if (fresh && RI_STATUS_FAILED(status)) (void)RiProShadersTerminate();
    // Reports the failure of the start itself; the status of the clean-up above is dropped on
    // purpose so that it cannot blur the cause.
    return status;
}

// Serves as the module's terminate hook and as the undo of a failed first start. In the second
// case some of the three things may never have been made, so each destroy call has to cope with
// that.
RtStatus RiProShadersTerminate(void) {
    RtStatus status = 0;
    status |= RiAnisotropicClassesDestroy();
    // Runs even if the step before it failed, so one error does not keep the remaining resources
    // alive; the OR still carries that error to the caller.
    status |= RiEmissionSetPoolDestroy();
    // Comes last because the context was made first, before the pool and the classes.
    status |= RiProShadersContextDestroy();
    return status;
}

// The update hook of the module. The count is computed from the array, so it follows NAMES without
// a separate edit here.
RtStatus RiProShadersVMRegister(void) { return vmstub::registerNames(NAMES, sizeof NAMES / sizeof NAMES[0]); }

// The query entry, itself bound by name in NAMES. It keeps no state: each query is answered from
// the constant description, and the status comes straight from RiModuleAnswerQuery.
RtStatus RiEntryProShaders(RtNat32 query, RtData *answer) {
    return RiModuleAnswerQuery(&proShadersModule, query, answer);
}

} // extern "C"
