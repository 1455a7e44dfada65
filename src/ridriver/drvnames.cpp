// drvnames.cpp - the driver module's public functions bound by name for the
// bytecode machine: each name gets a marshalling stub that takes the call's
// arguments from an array of typed values and stores the result as a value.
#include "quarn/riimage.h"
#include "quarn/risystem.h"
#include "ridriver/drvint.h"
#include "risystem/vmstub.h"

namespace {

// Shorthand for the usual entry, which needs nothing but the function. RiDriverTextInput is
// written out with VMSTUB_BIND_SIZED instead, because its entry takes two further numbers.
#define B(f) VMSTUB_BIND(f)

// A function gets bound by drvBindNames only by having a line here. The order is nearly
// alphabetical but not strictly so (RiRirtImageCreate stands before RiImageSetAttribute), so do
// not search the table as if it were sorted. It has static lifetime, so the pointer passed on
// registration stays valid while the program runs.
const vmstub::Binding BINDINGS[] = {
    B(RiDisplayImageCreate),
    B(RiDriverBGColourIndex),
    B(RiDriverBGColourRGBFloat),
    B(RiDriverBGColourRGBNat8),
    B(RiDriverBitBlt),
    B(RiDriverChannelSupported),
    B(RiDriverCheckInterrupt),
    B(RiDriverClear),
    B(RiDriverColourIndex),
    B(RiDriverColourRGBFloat),
    B(RiDriverColourRGBNat8),
    B(RiDriverCopyImage),
    B(RiDriverCreate),
    B(RiDriverDestroy),
    B(RiDriverDisplayBegin),
    B(RiDriverDisplayEnd),
    B(RiDriverEdgeFlag),
    B(RiDriverEdgeGeometry),
    B(RiDriverEnable),
    B(RiDriverFindFromName),
    B(RiDriverGeometry),
    B(RiDriverGet),
    B(RiDriverGetCallBack),
    B(RiDriverGetColourCell),
    B(RiDriverGetControl),
    B(RiDriverGetList),
    B(RiDriverGetPointingDevice),
    B(RiDriverImageBegin),
    B(RiDriverImageBeginExt),
    B(RiDriverImageEnd),
    B(RiDriverImageEndExt),
    B(RiDriverImageExt),
    B(RiDriverImagePrimitive),
    B(RiDriverImageType),
    B(RiDriverIndexFromRGBNat8),
    B(RiDriverInitLineClip),
    B(RiDriverInitialiseImageUtils),
    B(RiDriverInputData),
    B(RiDriverInputTest),
    B(RiDriverLine2),
    B(RiDriverLine3),
    B(RiDriverLine4),
    B(RiDriverLineClip),
    B(RiDriverLinePattern),
    B(RiDriverLineThickness),
    B(RiDriverNextPointingDevice),
    B(RiDriverPackedLinePattern),
    B(RiDriverPoint2),
    B(RiDriverPoint3),
    B(RiDriverPoint4),
    B(RiDriverPolygon3),
    B(RiDriverPrimGeometry),
    B(RiDriverRefresh),
    B(RiDriverReset),
    B(RiDriverResizeNotify),
    B(RiDriverRtInitialise),
    B(RiDriverRtTerminate),
    B(RiDriverScanIndex),
    B(RiDriverScanRGBAFloat),
    B(RiDriverScanRGBFloat),
    B(RiDriverScanRGBNat8),
    B(RiDriverSet),
    B(RiDriverSetCallBack),
    B(RiDriverSetColourCells),
    B(RiDriverSetControl),
    B(RiDriverSetImageSize),
    B(RiDriverTerminateImageUtils),
    VMSTUB_BIND_SIZED(RiDriverTextInput, 1, 2),
    B(RiDriverTextOutput),
    B(RiDriverUpdate),
    B(RiDriverUpdateImageUtils),
    B(RiEntryDriver),
    B(RiImageAllocateData),
    B(RiImageCreate),
    B(RiImageDeallocateData),
    B(RiImageDestroy),
    B(RiImageDup),
    B(RiImageRead),
    B(RiImageReadFromFile),
    B(RiImageToDisplayFmt),
    B(RiRirtImageCreate),
    B(RiImageSetAttribute),
    B(RiImageGetAttribute),
    B(RiImageResample),
};
// Fixes the number of entries, so a line dropped or added by accident stops the build; change 84
// together with the table. Only the count is checked: a function listed twice in place of another
// would pass.
static_assert(sizeof BINDINGS / sizeof BINDINGS[0] == 84);

} // namespace

// Registers the whole table in one call and passes the answer of registerNames on unchanged. The
// length is computed from the array, so a new entry needs no change here.
extern "C" RtStatus drvBindNames(void) {
    return vmstub::registerNames(BINDINGS, sizeof BINDINGS / sizeof BINDINGS[0]);
}
