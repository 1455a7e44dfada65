// The fixed order in which the host-side start installs the kernel modules.
//
// Each module is named by its query function.

#include "startup_int.h"
#include "quarn/ricolour.h"
#include "quarn/ridbplg.h"
#include "quarn/ridriver.h"
#include "quarn/ridrvps.h"
#include "quarn/ridrvsmi.h"
#include "quarn/ridrvtif.h"
#include "quarn/ridrvwpp.h"
#include "quarn/riesslte.h"
#include "quarn/rifacet.h"
#include "quarn/rifilter.h"
#include "quarn/rigeom.h"
#include "quarn/rigeoout.h"
#include "quarn/rigeops.h"
#include "quarn/riglutil.h"
#include "quarn/riiir.h"
#include "quarn/riimp.h"
#include "quarn/riiomgr.h"
#include "quarn/riitface.h"
#include "quarn/rimultit.h"
#include "quarn/riobject.h"
#include "quarn/riogldrv.h"
#include "quarn/riopengl.h"
#include "quarn/ripatch.h"
#include "quarn/riphoto.h"
#include "quarn/ripipe.h"
#include "quarn/riplugin.h"
#include "quarn/ripoly.h"
#include "quarn/riqtvr.h"
#include "quarn/riraycor.h"
#include "quarn/rirayful.h"
#include "quarn/rirayshw.h"
#include "quarn/rirenadv.h"
#include "quarn/rirenstd.h"
#include "quarn/rirenwir.h"
#include "quarn/riscrbuf.h"
#include "quarn/riselect.h"
#include "quarn/risesman.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/rishclas.h"
#include "quarn/rishlite.h"
#include "quarn/rishpost.h"
#include "quarn/rishpro.h"
#include "quarn/rishray.h"
#include "quarn/rishslte.h"
#include "quarn/rismaio.h"
#include "quarn/risurf.h"
#include "quarn/riview.h"
#include "quarn/rivm.h"
#include "quarn/rixform.h"

// Pairs each kernel module's name and number with its query function, in a table whose row order
// is the install order. The middle number is not the position: rimultit carries 82 yet stands
// first, and rigeom carries 2 yet stands fifth, so sorting the rows by number or name would change
// the start. The 53 rows must agree with RI_MODULE_ORDER_COUNT. A larger count would still compile
// and leave zeroed rows at the end, with a null name and query function, while a smaller one is
// rejected by the compiler. Add or remove a row and its count together, choosing the place by
// install order.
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
