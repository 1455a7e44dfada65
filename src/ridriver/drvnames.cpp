// drvnames.cpp - the driver module's public functions bound by name for the
// bytecode machine: each name gets a marshalling stub that takes the call's
// arguments from an array of typed values and stores the result as a value.
#include <cstring>
#include <type_traits>
#include <utility>

#include "quarn/riimage.h"
#include "quarn/risystem.h"
#include "ridriver/drvint.h"

namespace {

constexpr RtControlId CALLBACK_VM_REGISTER = 0x9A0014u;
constexpr RtControlId CALLBACK_VM_FIND = 0x9A0016u;

// A stub: (arguments, name, out result) -> the function's status.
typedef RtStatus (*RtNativeStub)(const RtData *args, const char *name, RtData *result);
typedef RtStatus (*RtNativeRegister)(const char *name, RtNativeStub stub);
typedef RtNativeStub (*RtNativeFind)(const char *name);

// An argument's value as the parameter type: pointers and pointer-sized
// integers from the pointer slot, doubles from the double slot, 32-bit
// values from the 32-bit slot.
template <class T> T argument(const RtData &d) {
    if constexpr (std::is_pointer_v<T>)
        return (T)d.u.ptr;
    else if constexpr (std::is_floating_point_v<T>)
        return (T)d.u.d;
    else if constexpr (sizeof(T) > sizeof(RtNat32))
        return (T)(intptr_t)d.u.ptr;
    else
        return (T)d.u.n32;
}

template <auto F> struct Stub;
template <class R, class... A, R (*F)(A...)> struct Stub<F> {
    template <size_t... I> static R call(const RtData *args, std::index_sequence<I...>) {
        return F(argument<A>(args[I])...);
    }
    static RtStatus run(const RtData *args, const char *, RtData *result) {
        if (sizeof...(A) > 0 && !args) return RI_ERR_BAD_ARG;
        RtData out;
        memset(&out, 0, sizeof out);
        RtStatus status = 0;
        if constexpr (std::is_void_v<R>) {
            call(args, std::index_sequence_for<A...>{});
        } else {
            R r = call(args, std::index_sequence_for<A...>{});
            if constexpr (std::is_pointer_v<R>)
                out.u.ptr = (void *)r;
            else if constexpr (sizeof(R) > sizeof(RtNat32))
                out.u.ptr = (void *)(intptr_t)r;
            else {
                out.u.n32 = (RtNat32)r;
                status = (RtStatus)r;
            }
        }
        if (result) *result = out;
        return status;
    }
};

struct Binding {
    const char *name;
    RtNativeStub stub;
};

#define B(f) {#f, &Stub<f>::run}

const Binding BINDINGS[] = {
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
    B(RiDriverTextInput),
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
static_assert(sizeof BINDINGS / sizeof BINDINGS[0] == 84);

} // namespace

extern "C" RtStatus drvBindNames(void) {
    RtNativeRegister reg = (RtNativeRegister)RiCallBackGet(CALLBACK_VM_REGISTER);
    if (!reg) return 0;
    RtNativeFind find = (RtNativeFind)RiCallBackGet(CALLBACK_VM_FIND);
    if (find && find("RiDisplayImageCreate")) return 0;
    RtStatus status = 0;
    for (const Binding &b : BINDINGS) status |= reg(b.name, b.stub);
    return status;
}
