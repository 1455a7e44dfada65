// The fixed order in which the host-side start installs the kernel modules.
//
// Each module is named by its query function. A module that is not part of
// this build yet has no query function: the weak reference reads null and
// RiInstallModule accepts a null query function as a no-op, so every module
// takes its place in the order as soon as it is linked in.

#include "startup_int.h"

extern "C" {
#define RI_WEAK_ENTRY(fn) RtStatus fn(RtNat32, RtData *) __attribute__((weak));
RI_WEAK_ENTRY(RiEntryMultiThread)
RI_WEAK_ENTRY(RiEntrySMAIO)
RI_WEAK_ENTRY(RiEntryShaderDatabase)
RI_WEAK_ENTRY(RiEntryView)
RI_WEAK_ENTRY(RiEntryGeometry)
RI_WEAK_ENTRY(RiEntryTransforms)
RI_WEAK_ENTRY(RiEntryPolygons)
RI_WEAK_ENTRY(RiEntryShader)
RI_WEAK_ENTRY(RiEntryInterfaces)
RI_WEAK_ENTRY(RiEntryRayTraceCore)
RI_WEAK_ENTRY(RiEntryRayTraceShadows)
RI_WEAK_ENTRY(RiEntryRayTraceFull)
RI_WEAK_ENTRY(RiEntryWireframe)
RI_WEAK_ENTRY(RiEntrySuperLiteShaders)
RI_WEAK_ENTRY(RiEntryLiteShaders)
RI_WEAK_ENTRY(RiEntryClassicShaders)
RI_WEAK_ENTRY(RiEntryRayShaders)
RI_WEAK_ENTRY(RiEntryProShaders)
RI_WEAK_ENTRY(RiEntryStandardRenderer)
RI_WEAK_ENTRY(RiEntryAdvancedRenderer)
RI_WEAK_ENTRY(RiEntryGeometryOperators)
RI_WEAK_ENTRY(RiEntryDriverSmi)
RI_WEAK_ENTRY(RiEntryDriverBmp)
RI_WEAK_ENTRY(RiEntryDriverTga)
RI_WEAK_ENTRY(RiEntryDriverTif)
RI_WEAK_ENTRY(RiEntryDriverPs)
RI_WEAK_ENTRY(RiEntryDriverDum)
RI_WEAK_ENTRY(RiEntryDriverJpg)
RI_WEAK_ENTRY(RiEntrySurfaces)
RI_WEAK_ENTRY(RiEntryFaceter)
RI_WEAK_ENTRY(RiEntryImplicitSurfaces)
RI_WEAK_ENTRY(RiEntryPatchGeometry)
RI_WEAK_ENTRY(RiEntrySelect)
RI_WEAK_ENTRY(RiEntryGeometryOutput)
RI_WEAK_ENTRY(RiEntryPhotometry)
RI_WEAK_ENTRY(RiEntryScreenBuffer)
RI_WEAK_ENTRY(RiEntryPostprocess)
RI_WEAK_ENTRY(RiEntryColourUtilities)
RI_WEAK_ENTRY(RiEntryPipe)
RI_WEAK_ENTRY(RiEntryQuickTimeVR)
RI_WEAK_ENTRY(RiEntryFilter)
RI_WEAK_ENTRY(RiEntryIIR)
RI_WEAK_ENTRY(RiEntryOptionModule)
RI_WEAK_ENTRY(RiEntryOpenGLDevice)
RI_WEAK_ENTRY(RiEntryOpenGL)
RI_WEAK_ENTRY(RiEntryGLUtilities)
RI_WEAK_ENTRY(RiEntryObject)
RI_WEAK_ENTRY(RiEntryIOManager)
RI_WEAK_ENTRY(RiEntryVM)
RI_WEAK_ENTRY(RiEntryPlugIn)
RI_WEAK_ENTRY(RiEntryPlugInDatabase)
RI_WEAK_ENTRY(RiEntrySessionManager)
RI_WEAK_ENTRY(RiEntryDriverWpp)
}

const RtModuleOrderEntry riModuleOrder[RI_MODULE_ORDER_COUNT] = {
    {"rimultit", 82, RiEntryMultiThread},
    {"rismaio", 150, RiEntrySMAIO},
    {"rishaddb", 155, RiEntryShaderDatabase},
    {"riview", 9, RiEntryView},
    {"rigeom", 2, RiEntryGeometry},
    {"rixform", 15, RiEntryTransforms},
    {"ripoly", 3, RiEntryPolygons},
    {"rishader", 5, RiEntryShader},
    {"riitface", 140, RiEntryInterfaces},
    {"riraycor", 136, RiEntryRayTraceCore},
    {"rirayshw", 138, RiEntryRayTraceShadows},
    {"rirayful", 137, RiEntryRayTraceFull},
    {"rirenwir", 10, RiEntryWireframe},
    {"rishslte", 73, RiEntrySuperLiteShaders},
    {"rishlite", 74, RiEntryLiteShaders},
    {"rishclas", 75, RiEntryClassicShaders},
    {"rishray", 139, RiEntryRayShaders},
    {"rishpro", 76, RiEntryProShaders},
    {"rirenstd", 12, RiEntryStandardRenderer},
    {"rirenadv", 32, RiEntryAdvancedRenderer},
    {"rigeops", 22, RiEntryGeometryOperators},
    {"ridrvsmi", 28, RiEntryDriverSmi},
    {"ridrvbmp", 38, RiEntryDriverBmp},
    {"ridrvtga", 39, RiEntryDriverTga},
    {"ridrvtif", 40, RiEntryDriverTif},
    {"ridrvps", 41, RiEntryDriverPs},
    {"ridrvdum", 37, RiEntryDriverDum},
    {"ridrvjpg", 79, RiEntryDriverJpg},
    {"risurf", 14, RiEntrySurfaces},
    {"rifacet", 13, RiEntryFaceter},
    {"riimp", 19, RiEntryImplicitSurfaces},
    {"ripatch", 24, RiEntryPatchGeometry},
    {"riselect", 16, RiEntrySelect},
    {"rigeoout", 59, RiEntryGeometryOutput},
    {"riphoto", 66, RiEntryPhotometry},
    {"riscrbuf", 69, RiEntryScreenBuffer},
    {"rishpost", 68, RiEntryPostprocess},
    {"ricolour", 81, RiEntryColourUtilities},
    {"ripipe", 71, RiEntryPipe},
    {"riqtvr", 80, RiEntryQuickTimeVR},
    {"rifilter", 98, RiEntryFilter},
    {"riiir", 114, RiEntryIIR},
    {"riesslte", 124, RiEntryOptionModule},
    {"riogldrv", 116, RiEntryOpenGLDevice},
    {"riopengl", 111, RiEntryOpenGL},
    {"riglutil", 142, RiEntryGLUtilities},
    {"riobject", 112, RiEntryObject},
    {"riiomgr", 149, RiEntryIOManager},
    {"rivm", 154, RiEntryVM},
    {"riplugin", 148, RiEntryPlugIn},
    {"ridbplg", 158, RiEntryPlugInDatabase},
    {"risesman", 23, RiEntrySessionManager},
    {"ridrvwpp", 78, RiEntryDriverWpp},
};
