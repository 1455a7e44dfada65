// drvmulti.cpp - the multiple driver "ridrvmul": current while several
// drivers are enabled together, it sends every operation on to each enabled
// driver (its children) in order, each child on top of the driver stack
// while its operation runs.
#include <cstring>

#include "quarn/risystem.h"
#include "ridriver/drvint.h"

namespace {

// The enabled list of the calling context. It is null when the module is not started or nothing is
// enabled, and the loops below then simply do not run.
RtDriverEnabled *children() {
    RtDriverModuleState *s = drvState();
    return s ? s->enabledHead : nullptr;
}

// The child's function for a code: dispatch runs ImageBegin through the
// wrapper that records the window.
template <class Fn> Fn childFunction(RtDriver *child, RtNat32 code) {
    // The cast is unchecked: Fn has to be the signature that belongs to the code.
    return code == RI_DRIVER_IMAGE_BEGIN ? (Fn)child->imageBeginWrapper : (Fn)child->slot[RI_DRIVER_SLOT(code)];
}

bool childAccepts(RtDriver *child, RtInt32 pixelType) {
    RtDrvOpChannelSupported test = (RtDrvOpChannelSupported)RiDriverGetCallBack(child, RI_DRIVER_CHANNEL_SUPPORTED);
    // A child without a test function counts as accepting every pixel type.
    return !test || test(pixelType) != 0;
}

template <RtNat32 CODE, class Fn> struct Fan;
// Specialised on the function type, so that all and untilZero have exactly the signature of the
// slot they stand in for, and their address can be stored there. The code is a template argument
// because a slot function receives no code at run time.
template <RtNat32 CODE, class R, class... A> struct Fan<CODE, R (*)(A...)> {
    using Fn = R (*)(A...);
    // Every child; statuses ORed.
    static R all(A... a) {
        R r = 0;
        for (RtDriverEnabled *e = children(); e; e = e->next) {
            // A full stack ends the fan at once: later children are not called, and the statuses
            // gathered so far give way to this one. Nothing was pushed in this round, so there is
            // nothing to pop.
            if (drvPush(e->driver) != 0) return (R)RI_DRIVER_STACK_FULL;
            // A child without the function is passed over and adds nothing to the status, so it
            // counts as a success.
            if (Fn f = childFunction<Fn>(e->driver, CODE)) r |= f(a...);
            drvPop();
        }
        return r;
    }
    // Children in order until one answers 0; else the ORed statuses.
    static R untilZero(A... a) {
        R r = 0;
        for (RtDriverEnabled *e = children(); e; e = e->next) {
            if (drvPush(e->driver) != 0) return (R)RI_DRIVER_STACK_FULL;
            Fn f = childFunction<Fn>(e->driver, CODE);
            // Here a missing function must not look like a success, or the search would end at a
            // child that did nothing. It therefore counts as not performed, and the next child is
            // tried.
            R one = f ? f(a...) : (R)RI_DRIVER_NOT_PERFORMED;
            drvPop();
            if (one == 0) return 0;
            r |= one;
        }
        return r;
    }
};

RtStatus colourIndex(RtInt32 index) {
    // Only the low eight bits are passed on, so the children see 0 to 255: 300 arrives as 44 and
    // -1 as 255.
    return Fan<RI_DRIVER_COLOUR_INDEX, RtDrvOpIndex>::all(index & 0xFF);
}
RtStatus bgColourIndex(RtInt32 index) {
    return Fan<RI_DRIVER_BG_COLOUR_INDEX, RtDrvOpIndex>::all(index & 0xFF);
}

// Asks the children in order until one returns a positive length. If none does, the result is that
// of the last child asked, so answers of 0 and then -1 give -1. A child without the function
// counts as -1, and with no children the result is 0.
RtInt32 textInput(char *buffer, RtInt32 size) {
    RtInt32 r = 0;
    for (RtDriverEnabled *e = children(); e; e = e->next) {
        if (drvPush(e->driver) != 0) return -1; // a length, never a status
        RtDrvOpTextInput f = childFunction<RtDrvOpTextInput>(e->driver, RI_DRIVER_TEXT_INPUT);
        r = f ? f(buffer, size) : -1;
        drvPop();
        if (r > 0) break;
    }
    return r;
}

// The first nonzero result ends the search and is returned as it is. A child without the function
// counts as 0, so the next one is asked.
intptr_t bitBlt(void *arg) {
    for (RtDriverEnabled *e = children(); e; e = e->next) {
        if (drvPush(e->driver) != 0) return RI_DRIVER_STACK_FULL;
        RtDrvOpBitBlt f = childFunction<RtDrvOpBitBlt>(e->driver, RI_DRIVER_BIT_BLT);
        intptr_t r = f ? f(arg) : 0;
        drvPop();
        if (r != 0) return r;
    }
    return 0;
}

RtStatus imageBeginExt(const RtImageLayout *layout, RtInt32 check) {
    RtStatus r = 0;
    for (RtDriverEnabled *e = children(); e; e = e->next) {
        // The filter applies only when the caller asks for the check and gives a layout; otherwise
        // the begin goes to all children. A child that is skipped is not pushed and adds nothing
        // to the status.
        if (check && layout && !childAccepts(e->driver, layout->pixelType)) continue;
        if (drvPush(e->driver) != 0) return RI_DRIVER_STACK_FULL;
        if (auto f = childFunction<RtDrvOpImageBeginExt>(e->driver, RI_DRIVER_IMAGE_BEGIN_EXT)) r |= f(layout, check);
        drvPop();
    }
    return r;
}

RtStatus imageEndExt(const RtImageLayout *layout) {
    RtStatus r = 0;
    for (RtDriverEnabled *e = children(); e; e = e->next) {
        // Children that do not accept the layout's pixel type are skipped without a status. With a
        // null layout there is no type to test, so none is skipped.
        if (layout && !childAccepts(e->driver, layout->pixelType)) continue;
        if (drvPush(e->driver) != 0) return RI_DRIVER_STACK_FULL;
        if (auto f = childFunction<RtDrvOpImageEndExt>(e->driver, RI_DRIVER_IMAGE_END_EXT)) r |= f(layout);
        drvPop();
    }
    return r;
}

RtStatus imageExt(const RtImageLayout *layout, RtInt32 x, RtInt32 y, RtInt32 w, RtInt32 h, const void *data) {
    RtStatus r = 0;
    for (RtDriverEnabled *e = children(); e; e = e->next) {
        // Uses the same test as imageEndExt, so for one layout the pixel data goes to the children
        // that also get the end call.
        if (layout && !childAccepts(e->driver, layout->pixelType)) continue;
        if (drvPush(e->driver) != 0) return RI_DRIVER_STACK_FULL;
        if (auto f = childFunction<RtDrvOpImageExt>(e->driver, RI_DRIVER_IMAGE_EXT)) r |= f(layout, x, y, w, h, data);
        drvPop();
    }
    return r;
}

// The answers are ORed, so a nonzero result says that at least one child takes the pixel type, not
// that all do. This is why the image functions above still test each child. A full stack answers
// 0, meaning not supported, since the result is no status.
RtInt32 channelSupported(RtInt32 pixelType) {
    RtInt32 r = 0;
    for (RtDriverEnabled *e = children(); e; e = e->next) {
        if (drvPush(e->driver) != 0) return 0;
        RtDrvOpChannelSupported f =
            (RtDrvOpChannelSupported)RiDriverGetCallBack(e->driver, RI_DRIVER_CHANNEL_SUPPORTED);
        if (f) r |= f(pixelType);
        drvPop();
    }
    return r;
}

// Gives the function that the multiple driver puts in the slot for a code. ALL suits operations
// that every child should carry out; UNTIL suits those where one child's success is enough. The
// number in a line serves both as case label and as Fan's code, so a function cannot end up
// reading another slot.
RtFunc fanFunction(RtNat32 code) {
    switch (code) {
// The signature named with a number must be that of the slot, because the cast to RtFunc hides a
// mismatch from the compiler.
#define ALL(n, Fn)                                                                                                   \
    case RI_ID(RI_MODULE_DRIVER, n): return (RtFunc)&Fan<RI_ID(RI_MODULE_DRIVER, n), Fn>::all;
#define UNTIL(n, Fn)                                                                                                 \
    case RI_ID(RI_MODULE_DRIVER, n): return (RtFunc)&Fan<RI_ID(RI_MODULE_DRIVER, n), Fn>::untilZero;
        ALL(0x01, RtDrvOpVoid)
        ALL(0x02, RtDrvOpVoid)
        ALL(0x03, RtDrvOpImageBegin)
        ALL(0x04, RtDrvOpVoid)
        ALL(0x05, RtDrvOpPointer)
        ALL(0x06, RtDrvOpVoid)
        ALL(0x07, RtDrvOpVoid)
        ALL(0x0A, RtDrvOpRGBNat8)
        ALL(0x0B, RtDrvOpRGBNat8)
        ALL(0x0C, RtDrvOpRGBFloat)
        ALL(0x0D, RtDrvOpRGBFloat)
        ALL(0x0E, RtDrvOpScanIndex)
        ALL(0x0F, RtDrvOpScanNat8)
        ALL(0x10, RtDrvOpScanFloat)
        ALL(0x11, RtDrvOpPoint2)
        ALL(0x12, RtDrvOpPointF)
        ALL(0x13, RtDrvOpPointF)
        ALL(0x18, RtDrvOpImage)
        ALL(0x1A, RtDrvOpVoid)
        ALL(0x1B, RtDrvOpPointer)
        ALL(0x1C, RtDrvOpLine2)
        ALL(0x1D, RtDrvOpLineF)
        ALL(0x1E, RtDrvOpLineF)
        ALL(0x20, RtDrvOpIndex)
        ALL(0x21, RtDrvOpThree)
        ALL(0x22, RtDrvOpPrimitive)
        ALL(0x23, RtDrvOpVoid)
        ALL(0x26, RtDrvOpVoid)
        ALL(0x2F, RtDrvOpPointer)
        ALL(0x30, RtDrvOpTwo)
        ALL(0x32, RtDrvOpScanFloat)
        ALL(0x33, RtDrvOpThickness)
        ALL(0x34, RtDrvOpLinePattern)
        ALL(0x3A, RtDrvOpScanNat8)
        UNTIL(0x15, RtDrvOpPointer)
        UNTIL(0x17, RtDrvOpTextOutput)
        UNTIL(0x19, RtDrvOpImage)
        UNTIL(0x24, RtDrvOpThree)
        UNTIL(0x25, RtDrvOpFour)
#undef ALL
#undef UNTIL
    case RI_DRIVER_COLOUR_INDEX: return (RtFunc)colourIndex;
    case RI_DRIVER_BG_COLOUR_INDEX: return (RtFunc)bgColourIndex;
    case RI_DRIVER_TEXT_INPUT: return (RtFunc)textInput;
    case RI_DRIVER_BIT_BLT: return (RtFunc)bitBlt;
    case RI_DRIVER_IMAGE_BEGIN_EXT: return (RtFunc)imageBeginExt;
    case RI_DRIVER_IMAGE_END_EXT: return (RtFunc)imageEndExt;
    case RI_DRIVER_IMAGE_EXT: return (RtFunc)imageExt;
    case RI_DRIVER_CHANNEL_SUPPORTED: return (RtFunc)channelSupported;
    // These operations are not sent on to the children: the slot holds a function that just
    // answers RI_DRIVER_NOT_PERFORMED.
    case RI_DRIVER_RT_INITIALISE:
    case RI_DRIVER_RT_TERMINATE: return (RtFunc)&RtDrvSignature<RtDrvOpVoid>::constant<RI_DRIVER_NOT_PERFORMED>;
    case RI_DRIVER_UPDATE: return (RtFunc)&RtDrvSignature<RtDrvOpPointer>::constant<RI_DRIVER_NOT_PERFORMED>;
    case RI_DRIVER_SET_COLOUR_CELLS:
        return (RtFunc)&RtDrvSignature<RtDrvOpSetColourCells>::constant<RI_DRIVER_NOT_PERFORMED>;
    default: return nullptr; // EdgeFlag and codes without a slot: the record's fallback
    }
}

// ---- Controls ----

RtStatus control(bool set, RtControlId id, RtData *value) {
    if (!value) return RI_ERR_BAD_ARG;
    RtDriverEnabled *first = children();
    switch (id) {
    case RI_CONTROL_DRIVER_NAME:
        if (set) return RI_NOTHING;
        memset(value, 0, sizeof *value);
        value->type = RI_TYPE_STRING;
        value->u.str = (char *)RI_DRIVER_NAME_MULTIPLE;
        return 0;
    case RI_CONTROL_DRIVER_NBUFFERS:
        if (set) return RI_NOTHING;
        memset(value, 0, sizeof *value);
        value->type = RI_TYPE_NAT32;
        return 0;
    case RI_CONTROL_DRIVER_BUFFER:
        if (set) return RI_DRIVER_NOT_PERFORMED;
        memset(value, 0, sizeof *value);
        value->type = RI_TYPE_GENERICPTR;
        return 0;
    case RI_CONTROL_DRIVER_FILE_SUFFIX:
        if (!first) return set ? RI_NOTHING : RI_DRIVER_NOT_PERFORMED;
        if (set) {
            // The children are asked for their suffix; the first answer fills the value.
            RtStatus r = 0;
            for (RtDriverEnabled *e = first; e; e = e->next) {
                RtStatus one = e->driver->getControl ? e->driver->getControl(id, value) : 2;
                if (one == 0) return 0;
                r |= one;
            }
            return r | RI_NOTHING;
        }
        break;
    default:
        if (!first) return RI_DRIVER_NOT_PERFORMED;
        if (set) {
            // Every child is offered the value, even after one has taken it. One acceptance makes
            // the whole set succeed: statuses 0, 2 and 0 give 0, while 2 and 2 give 2. A child
            // without a control function counts as 2.
            RtStatus r = 0;
            bool accepted = false;
            for (RtDriverEnabled *e = first; e; e = e->next) {
                RtStatus one = e->driver->setControl ? e->driver->setControl(id, value) : 2;
                if (one == 0)
                    accepted = true;
                else
                    r |= one;
            }
            return accepted ? 0 : r;
        }
        break;
    }
    // Gets arrive here through the breaks above. The first child that answers 0 has filled the
    // value, and the rest are not asked. If all refuse, the nonzero status makes drvControlGet put
    // in its own default.
    RtStatus r = 0;
    for (RtDriverEnabled *e = first; e; e = e->next) {
        RtStatus one = e->driver->getControl ? e->driver->getControl(id, value) : 2;
        if (one == 0) return 0;
        r |= one;
    }
    return r;
}

// The const is cast away so that one function can serve both directions.
RtStatus setControl(RtControlId id, const RtData *value) { return control(true, id, (RtData *)value); }
RtStatus getControl(RtControlId id, RtData *value) { return control(false, id, value); }

// The functions can be read but not replaced. A code that fanFunction does not know still returns
// 0, with a null function as the answer.
RtStatus getFunction(RtInt32 set, RtDriverCallBackId code, RtFunc *function) {
    if (set) return RI_ERR_BAD_ARG;
    if (function) *function = fanFunction(code);
    return 0;
}

// Makes a fresh record from drvMultipleQuery and stores it as the module's multiple driver. On
// failure the stored pointer is left as it was.
RtStatus recreate() {
    RtDriverModuleState *s = drvState();
    if (!s) return 2;
    RtDriver *d = RiDriverCreate(drvMultipleQuery);
    if (!d) return 2;
    s->multipleDriver = d;
    return 0;
}

// Makes the null driver current, so that the multiple driver is not. Returns 2 when there is no
// state or no null driver.
RtStatus setNullCurrent() {
    RtDriverModuleState *s = drvState();
    return s && s->nullDriver ? RiDriverSet(s->nullDriver) : 2;
}

} // namespace

// The query function that describes the multiple driver, used by recreate to create it. Queries
// for its name and its functions are answered here, and any other goes to the module's own
// RiEntryDriver.
extern "C" RtStatus drvMultipleQuery(RtNat32 query, RtData *answer) {
    if (!answer) return RI_ERR_BAD_ARG;
    RtFunc f = nullptr;
    switch (query) {
    case RI_QUERY_CONTROL_SET: f = (RtFunc)setControl; break;
    case RI_QUERY_CONTROL_GET: f = (RtFunc)getControl; break;
    case RI_QUERY_START: f = (RtFunc)recreate; break;
    case RI_QUERY_TERMINATE: f = (RtFunc)setNullCurrent; break;
    case RI_QUERY_CALLBACK: f = (RtFunc)getFunction; break;
    case RI_QUERY_NAME:
        memset(answer, 0, sizeof *answer);
        answer->type = RI_TYPE_STRING;
        answer->u.str = (char *)RI_DRIVER_NAME_MULTIPLE;
        return 0;
    default: return RiEntryDriver(query, answer);
    }
    // Reached only by the cases that set f; the name and the forwarded queries have already
    // returned.
    memset(answer, 0, sizeof *answer);
    answer->type = RI_TYPE_FUNC;
    answer->u.func = f;
    return 0;
}
