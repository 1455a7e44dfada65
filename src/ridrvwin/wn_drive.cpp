// wn_drive.cpp - the display driver's module records, controls, start and
// terminate, the interrupt check, the pointing-device operations, and the
// classes and procedure of the image windows the driver makes itself.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "ridriver/drvgdi.h"
#include "ridrvwin/wn_vars.h"

namespace {

// The driver's one state record. winStart sets it only once the record and its device record both
// exist, and winTerminate clears it last, so the entry points here can take a null as "not
// started".
RtWinDriverState *gState;

constexpr RtBitfield CAPABILITY = 0x3A0F;
// The double-click bit is what makes Windows send the DBLCLK messages that mouseButton turns into
// state bits. With an own DC, the viewport extent set on WN_WM_SIZE outlasts the release of the
// DC.
constexpr RtInt32 IMAGE_CLASS_STYLE = 0x2B; // vertical and horizontal redraw, double clicks, own DC

const char *const TEXT_CLASS = "ridrvwin_text";
const char *const IMAGE_CLASS = "ridrvwin_image";
const char *const CHILD_CLASS = "ridrvwin_child_image";

// drvLogicalUnits gets the addresses of the unit and the scale and settles both. The two failure
// cases only raise a warning: the answer is 0 in every case, so a caller of winControlSet cannot
// tell a refused unit by its status.
RtStatus setLogicalUnits(RtWinDriverDevice *d, RtInt32 units) {
    switch (drvLogicalUnits(units, d->vertRes, d->vertSize, &d->logicalUnits, &d->scale)) {
    case DRV_UNITS_UNKNOWN: winDiag(RI_SEVERITY_WARNING, WIN_DIAG_BAD_UNITS, nullptr, nullptr, 0); break;
    case DRV_UNITS_NO_SIZE: winDiag(RI_SEVERITY_WARNING, WIN_DIAG_NO_SCREEN_SIZE, nullptr, nullptr, 0); break;
    case DRV_UNITS_SET: break;
    }
    return 0;
}

// The pointer position in the target window's client coordinates, with the
// inside bit set or cleared (client bounds inclusive).
void pointerInClient(RtWinDriverState *s, RtInt32 *x, RtInt32 *y) {
    // The target window must have been checked by the caller. Point and rectangle start at zero so
    // that the comparison below has defined numbers even when a query writes nothing.
    WnPoint p{0, 0};
    WnGetCursorPos(&p);
    WnScreenToClient(s->device->targetWindow, &p);
    WnRect r{0, 0, 0, 0};
    WnGetClientRect(s->device->targetWindow, &r);
    if (p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom)
        s->pointerState |= WIN_POINTER_INSIDE;
    else
        s->pointerState &= ~WIN_POINTER_INSIDE;
    *x = p.x;
    *y = p.y;
}

// Handles one waiting message for the pointing-device operations: 16 when a
// quit message ended the wait (taken only when it belongs to the target
// window), 1 when a message was handled, 0 when none was waiting.
RtStatus pumpOne(RtWinDriverState *s) {
    WnMessage m;
    // The message is looked at without being taken, because a quit message that is not the target
    // window's has to stay in the queue for the application's own loop.
    if (!WnPeekMessage(&m, nullptr, 0, 0, WN_PM_NOREMOVE)) return 0;
    if (m.message == WN_WM_QUIT) {
        if (m.window == s->device->targetWindow) WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE);
        return 16;
    }
    // Above 0 leaves out both a quit (0) and an error (-1). Dispatching can run
    // winImageWindowProc, which may change pointerState or lose the target window, so callers test
    // the window again after a 1.
    if (WnGetMessage(&m, nullptr, 0, 0) > 0) WnDispatchMessage(&m);
    return 1;
}

// How long NextPointingDevice sleeps between looks at the pointer when no
// message arrives.
constexpr uint32_t POINTER_POLL_MS = 10;

// The wake-up test handed to WnWaitServing. It leaves the message in the queue, where the next
// pumpOne finds it.
int messageWaiting(void *) {
    WnMessage m;
    return WnPeekMessage(&m, nullptr, 0, 0, WN_PM_NOREMOVE);
}

// A null target means that the caller does not want this value. The copy is of four raw bytes, so
// signed coordinates pass through the unsigned parameter unchanged.
void putOut(void *to, RtNat32 value) {
    if (to) memcpy(to, &value, 4);
}

} // namespace

extern "C" {

RtWinDriverState *winState(void) { return gState; }

// The number comes by pointer so that null can mean "none" and 0 can still be reported. The parts
// go out in a fixed order, driver name, text, number, and must stay between the begin and end
// calls.
void winDiag(RtStatus severity, RtInt32 number, const char *text, const RtInt32 *value, RtNat32 withName) {
    RiDiagnosticBegin(severity, number, WIN_MODULE);
    if (withName) RiDiagnosticString(WIN_DRIVER_NAME);
    if (text) RiDiagnosticString(text);
    if (value) RiDiagnosticInt32(*value);
    RiDiagnosticEnd();
}

// ---- Controls ----

RtStatus winControlSet(RtControlId id, const RtData *value) {
    RtWinDriverState *s = gState;
    if (!s || !s->device) return RI_NOT_STARTED;
    if (!value) return RI_ERR_BAD_ARG;
    RtWinDriverDevice *d = s->device;
    // The type tag of the value is not looked at: a caller must have filled the union member that
    // the case reads, which is n32 here, d for the real controls and ptr for the window and the
    // colour map.
    const RtNat32 word = value->u.n32;
    switch (id) {
    case RI_CONTROL_DRIVER_GAMMA:
        s->gamma = value->u.d;
        // Gamma, conversion and dither amplitude are only stored here. The flag records that what
        // depends on them has yet to be set up again.
        s->setupPending = 1;
        return 0;
    case RI_CONTROL_DRIVER_CONVERSION:
        d->conversion = (RtInt32)word;
        s->setupPending = 1;
        return 0;
    case RI_CONTROL_DRIVER_WIDTH: d->width = word; return 0;
    case RI_CONTROL_DRIVER_HEIGHT: d->height = word; return 0;
    case RI_CONTROL_DRIVER_XOFFSET: d->xOffset = word; return 0;
    case RI_CONTROL_DRIVER_YOFFSET: d->yOffset = word; return 0;
    case RI_CONTROL_DRIVER_WINDOW: d->targetWindow = (WnWindow)value->u.ptr; return 0;
    case RI_CONTROL_DRIVER_COLOUR_MAP:
        d->palette = (WnPalette)value->u.ptr;
        // The palette counts as owned only when it is the very one the driver made. A null or an
        // application's handle clears the mark but leaves madePalette alone, so handing the made
        // palette back later restores ownership.
        d->paletteOwned = d->palette && d->palette == d->madePalette;
        return 0;
    case RI_CONTROL_DRIVER_RGB_SIZE: d->levels = (RtInt32)word; return 0;
    case RI_CONTROL_DRIVER_RGB_R_MULT: d->redMult = (RtInt32)word; return 0;
    case RI_CONTROL_DRIVER_RGB_G_MULT: d->greenMult = (RtInt32)word; return 0;
    case RI_CONTROL_DRIVER_RGB_B_MULT: d->blueMult = (RtInt32)word; return 0;
    case RI_CONTROL_DRIVER_DITHER_AMP:
        d->ditherAmp = value->u.d;
        s->setupPending = 1;
        return 0;
    case RI_CONTROL_DRIVER_MAKE_CHILD: d->makeChild = word; return 0;
    case RI_CONTROL_DRIVER_LOGICAL_UNITS: return setLogicalUnits(d, (RtInt32)word);
    case RI_CONTROL_DRIVER_SCALE:
        // A scale is taken only while the logical unit is 4. Under any other unit the old scale
        // stays, a warning is raised and the answer is still 0.
        if (d->logicalUnits == 4)
            d->scale = value->u.d;
        else
            winDiag(RI_SEVERITY_WARNING, WIN_DIAG_SCALE_IGNORED, nullptr, nullptr, 0);
        return 0;
    case RI_CONTROL_DRIVER_RGB_R_MASK: d->redMask = word; return 0;
    case RI_CONTROL_DRIVER_RGB_G_MASK: d->greenMask = word; return 0;
    case RI_CONTROL_DRIVER_RGB_B_MASK: d->blueMask = word; return 0;
    case RI_CONTROL_DRIVER_RT_KEEP:
        // Outside real-time mode the setting is refused, although winControlGet still answers it
        // there, with a constant 1.
        if (!s->realTimeMode) return RI_DRIVER_NOT_PERFORMED;
        return winRtKeep(word);
    case RI_CONTROL_DRIVER_USER_FLAG: s->userFlag = word; return 0;
    default: return RI_DRIVER_NOT_PERFORMED; // unknown, or read-only
    }
}

RtStatus winControlGet(RtControlId id, RtData *value) {
    RtWinDriverState *s = gState;
    if (!s || !s->device) return RI_NOT_STARTED;
    if (!value) return RI_ERR_BAD_ARG;
    RtWinDriverDevice *d = s->device;
    // The answer is built here and copied out only at the end, so an unknown control leaves the
    // caller's record untouched.
    RtData v;
    // Signed, enum and boolean values all travel as 32 raw bits, and the type tag tells the reader
    // how to take them: an Int32 of -1 is stored as 0xFFFFFFFF.
    auto word = [&](RtType type, RtNat32 n) {
        v = drvTyped(type);
        v.u.n32 = n;
    };
    auto real = [&](RtDouble x) {
        v = drvTyped(RI_TYPE_FLOAT);
        v.u.d = x;
    };
    auto pointer = [&](void *p) {
        v = drvTyped(RI_TYPE_GENERICPTR);
        v.u.ptr = p;
    };
    switch (id) {
    case RI_CONTROL_DRIVER_NAME:
        v = drvTyped(RI_TYPE_STRING);
        // This is the driver's own constant with its const cast away; the receiver must neither
        // change nor free it.
        v.u.str = (char *)WIN_DRIVER_NAME;
        break;
    case RI_CONTROL_DRIVER_GAMMA: real(s->gamma); break;
    case RI_CONTROL_DRIVER_CONVERSION: word(RI_TYPE_ENUM, (RtNat32)d->conversion); break;
    case RI_CONTROL_DRIVER_WIDTH: word(RI_TYPE_NAT32, d->width); break;
    case RI_CONTROL_DRIVER_HEIGHT: word(RI_TYPE_NAT32, d->height); break;
    case RI_CONTROL_DRIVER_XOFFSET: word(RI_TYPE_NAT32, d->xOffset); break;
    case RI_CONTROL_DRIVER_YOFFSET: word(RI_TYPE_NAT32, d->yOffset); break;
    case RI_CONTROL_DRIVER_WINDOW: pointer((void *)d->targetWindow); break;
    case RI_CONTROL_DRIVER_COLOUR_MAP: pointer((void *)d->palette); break;
    case RI_CONTROL_DRIVER_RGB_BASE: word(RI_TYPE_INT32, 0); break;
    case RI_CONTROL_DRIVER_RGB_SIZE: word(RI_TYPE_INT32, (RtNat32)d->levels); break;
    case RI_CONTROL_DRIVER_RGB_R_MULT: word(RI_TYPE_INT32, (RtNat32)d->redMult); break;
    case RI_CONTROL_DRIVER_RGB_G_MULT: word(RI_TYPE_INT32, (RtNat32)d->greenMult); break;
    case RI_CONTROL_DRIVER_RGB_B_MULT: word(RI_TYPE_INT32, (RtNat32)d->blueMult); break;
    case RI_CONTROL_DRIVER_DITHER_AMP: real(d->ditherAmp); break;
    case RI_CONTROL_DRIVER_MAKE_CHILD: word(RI_TYPE_BOOLEAN, d->makeChild); break;
    case RI_CONTROL_DRIVER_PALETTE_CELLS:
        // Real-time mode has its own cell count. Otherwise a display without a palette has 0 cells
        // to offer, and one with a palette has what is left over: 236 cells with 216 colours in
        // use give 20.
        if (s->realTimeMode)
            word(RI_TYPE_NAT32, (RtNat32)s->colourCellCount);
        else if (!d->paletteDevice)
            word(RI_TYPE_NAT32, 0);
        else
            word(RI_TYPE_NAT32, (RtNat32)(d->paletteCells - d->coloursInUse));
        break;
    case RI_CONTROL_DRIVER_CAPABILITY: word(RI_TYPE_BITFIELD, CAPABILITY); break;
    case RI_CONTROL_DRIVER_LOGICAL_UNITS: word(RI_TYPE_ENUM, (RtNat32)d->logicalUnits); break;
    case RI_CONTROL_DRIVER_SCALE: real(d->scale); break;
    case RI_CONTROL_DRIVER_BITMAP: pointer((void *)d->storeBitmap); break;
    case RI_CONTROL_DRIVER_RGB_R_MASK: word(RI_TYPE_NAT32, d->redMask); break;
    case RI_CONTROL_DRIVER_RGB_G_MASK: word(RI_TYPE_NAT32, d->greenMask); break;
    case RI_CONTROL_DRIVER_RGB_B_MASK: word(RI_TYPE_NAT32, d->blueMask); break;
    case RI_CONTROL_DRIVER_RT_KEEP: word(RI_TYPE_BOOLEAN, s->realTimeMode ? d->realTimeKeep : 1); break;
    case RI_CONTROL_DRIVER_USER_FLAG: word(RI_TYPE_BOOLEAN, s->userFlag); break;
    default: return RI_DRIVER_NOT_PERFORMED;
    }
    *value = v;
    return 0;
}

// ---- Start and terminate ----

extern intptr_t winBitBltOutside(void *);
extern RtStatus winUpdateOutside(void *);

// The first part builds the records once; the second registers classes, creates the text window in
// mode 0 and creates the driver. A repeated call skips the first part and runs the second again,
// so it can complete a start that stopped half way. Memory failures in the first part leave gState
// null.
RtStatus winStart(void) {
    RtStatus status = 0;
    if (!gState) {
        RtWinDriverState *s = (RtWinDriverState *)RiAllocate(sizeof(RtWinDriverState));
        if (!s) return 2;
        memset(s, 0, sizeof *s);
        WnOsVersion version;
        memset(&version, 0, sizeof version);
        // The version query expects the record's size to be filled in beforehand. If the query
        // fails, the NT platform is assumed.
        version.size = 148;
        s->osPlatformId = WnGetVersion(&version) ? (RtInt32)version.platformId : WN_VER_PLATFORM_WIN32_NT;
        s->bitBlt = winBitBltOutside;
        s->update = winUpdateOutside;
        s->textX = s->textY = 10;
        RtData mode = drvTyped(RI_TYPE_NULL);
        // When the control cannot be read, the mode keeps the 0 from the memset, which is the mode
        // with the text window and the pointing-device operations.
        if (RiControlGet(RI_CONTROL_DRIVER_MODE, &mode) == 0) s->mode = mode.u.n32;
        // The record is passed along because winState still answers null at this point.
        if (s->mode == 0) winTextSetUp(s);
        s->pointerState = WIN_POINTER_INITIAL;
        s->storePolygon = (WnPoint *)RiAllocate(WIN_POLYGON_START * sizeof(WnPoint));
        s->windowPolygon = (WnPoint *)RiAllocate(WIN_POLYGON_START * sizeof(WnPoint));
        s->polygonCapacity = WIN_POLYGON_START;
        if (!s->storePolygon || !s->windowPolygon) {
            RiDeallocate(s->storePolygon);
            RiDeallocate(s->windowPolygon);
            RiDeallocate(s);
            return 6;
        }
        s->screenWidth = WnGetSystemMetrics(WN_SM_CXSCREEN);
        s->screenHeight = WnGetSystemMetrics(WN_SM_CYSCREEN);
        s->caretWidth = WnGetSystemMetrics(WN_SM_CXBORDER);
        RtWinDriverDevice *d = (RtWinDriverDevice *)RiAllocate(sizeof(RtWinDriverDevice));
        if (!d) {
            RiDeallocate(s->storePolygon);
            RiDeallocate(s->windowPolygon);
            RiDeallocate(s);
            return 2;
        }
        memset(d, 0, sizeof *d);
        s->device = d;
        // The memset's 0 is replaced by -1, which cannot be mistaken for a real size.
        d->lastWidth = d->lastHeight = -1;
        d->lineThickness = 1;
        memset(d->background, 255, 3);
        d->scale = 1.0;
        WnWindow desktop = WnGetDesktopWindow();
        WnDc dc = WnGetDC(desktop);
        // Without a desktop DC the display figures all stay 0, so the display then counts as one
        // without a palette.
        if (dc) {
            d->horzRes = WnGetDeviceCaps(dc, WN_HORZRES);
            d->vertRes = WnGetDeviceCaps(dc, WN_VERTRES);
            d->vertSize = WnGetDeviceCaps(dc, WN_VERTSIZE);
            d->horzSize = WnGetDeviceCaps(dc, WN_HORZSIZE);
            // The entries that Windows reserves for itself are not available to the driver: 256
            // entries with 20 reserved leave 236.
            d->paletteCells = WnGetDeviceCaps(dc, WN_SIZEPALETTE) - WnGetDeviceCaps(dc, WN_NUMRESERVED);
            // Both factors are needed, since a display may spread a pixel over planes: 1 plane of
            // 32 bits gives 32, 4 planes of 1 bit give 4.
            d->bitsPerPixel = WnGetDeviceCaps(dc, WN_PLANES) * WnGetDeviceCaps(dc, WN_BITSPIXEL);
            // The raw capability bit is kept, so test this field for non-zero and do not compare
            // it with 1.
            d->paletteDevice = (RtNat32)WnGetDeviceCaps(dc, WN_RASTERCAPS) & WN_RC_PALETTE;
            WnReleaseDC(desktop, dc);
        }
        // Published before the windows are made, because winImageWindowProc hands everything to
        // the default procedure while gState is null.
        gState = s;
    }
    RtWinDriverState *s = gState;
    RtStatus classes = winRegisterImageClasses();
    if (s->mode == 0) classes |= winTextCreate(s);
    status |= classes;
    // The value 2 is tested separately from RI_STATUS_FAILED. The records stay in place on this
    // path, to be used by another winStart or freed by winTerminate.
    if (RI_STATUS_FAILED(classes) || classes == 2) return status | 2;
    if (!s->driver) {
        s->driver = RiDriverCreate(RiEntryDriverWin);
        if (!s->driver) status |= 2;
    }
    return status;
}

// Undoes winStart from the outside in: display, driver, windows and drawing resources, buffers,
// device record, text window, classes, state record. Without a start it answers 0, so a second
// call does no harm.
RtStatus winTerminate(void) {
    RtWinDriverState *s = gState;
    if (!s) return 0;
    // A display still open is closed first, through the driver call so that
    // its colour map is released for this driver.
    if (s->driver && s->displayOpen) RiDriverDisplayEnd(s->driver);
    if (s->driver) RiDriverDestroy(s->driver);
    s->driver = nullptr;
    RtWinDriverDevice *d = s->device;
    if (d) {
        // The display can still be open here, for instance when there was no driver to close it
        // through. The made palette is then deleted directly, and the handles are cleared so that
        // winRelease does not meet a deleted one.
        if (s->displayOpen) {
            s->displayOpen = 0;
            if (d->madePalette) WnDeleteObject(d->madePalette);
            d->madePalette = nullptr;
            d->palette = nullptr;
            d->paletteOwned = 0;
        }
        // This has to come before the device record is freed: messages that reach
        // winImageWindowProc meanwhile read both the state and the device.
        winRelease();
    }
    RiDeallocate(s->storePolygon);
    RiDeallocate(s->windowPolygon);
    RiDeallocate(s->colourCells);
    RiDeallocate(s->storeBatch);
    RiDeallocate(s->windowBatch);
    if (d) {
        if (d->backgroundBrush) WnDeleteObject(d->backgroundBrush);
        if (d->foregroundBrush) WnDeleteObject(d->foregroundBrush);
        if (d->foregroundPen) WnDeleteObject(d->foregroundPen);
        if (d->insideFramePen) WnDeleteObject(d->insideFramePen);
        RiDeallocate(d->logicalPalette);
        RiDeallocate(d->dashes);
        RiDeallocate(d);
    }
    winTextDestroy(s);
    // Windows refuses to unregister a class that still has a window, so the windows have to be
    // gone by now.
    winUnregisterClasses();
    RiDeallocate(s);
    gState = nullptr;
    return 0;
}

// ---- Interrupt check and pointing device ----

RtStatus winCheckInterrupt(void) {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_NOREMOVE)) {
        if (m.message == WN_WM_QUIT) return 0; // stays for the application's loop
        if (WnGetMessage(&m, nullptr, 0, 0) <= 0) return 0;
        // Character 3 is what Ctrl-C produces. The message is used up here without being
        // dispatched, and messages behind it stay queued.
        if (m.message == WN_WM_CHAR && m.wParam == 3) return RI_DRIVER_STOP;
        // Translation posts the WN_WM_CHAR for a key press, which a later turn of this loop then
        // tests. Without it Ctrl-C would go unseen.
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
    return 0;
}

RtStatus winGetPointingDevice(void *state, void *x, void *y) {
    RtWinDriverState *s = gState;
    if (!s) return 16;
    RtWinDriverDevice *d = s->device;
    // With no window to measure against, the position is given in screen coordinates with a state
    // of 0, and the 16 tells the caller so.
    if (s->mode != 0 || !d->targetWindow) {
        WnPoint p{0, 0};
        WnGetCursorPos(&p);
        putOut(state, 0);
        putOut(x, (RtNat32)p.x);
        putOut(y, (RtNat32)p.y);
        return 16;
    }
    // The queue is emptied first, so that button messages have passed through mouseButton and
    // pointerState is current when it is read.
    for (;;) {
        RtStatus r = pumpOne(s);
        if (r == 16) return 16;
        if (r == 0) break;
        // A handler may just have destroyed the window. The call then ends with the three outputs
        // unwritten.
        if (!WnIsWindow(d->targetWindow)) return 16;
    }
    RtInt32 px, py;
    pointerInClient(s, &px, &py);
    s->pointerX = px;
    s->pointerY = py;
    // The position reported here becomes the one winNextPointingDevice compares with, so no
    // movement is outstanding.
    s->pointerState &= ~WIN_POINTER_MOVED;
    putOut(state, s->pointerState);
    putOut(x, (RtNat32)s->pointerX);
    putOut(y, (RtNat32)s->pointerY);
    return 0;
}

// Waits until the pointer state changes. Between looks it sleeps in the
// message wait (bounded, so a pointer that moves without a message is still
// seen) instead of spinning, and it ends with 16 when the window goes away
// or a quit message arrives, so it cannot wait on a window that is gone.
RtStatus winNextPointingDevice(void *state, void *x, void *y, void *changed) {
    RtWinDriverState *s = gState;
    if (!s || s->mode != 0 || !s->device->targetWindow) {
        putOut(state, 0);
        putOut(x, 0);
        putOut(y, 0);
        putOut(changed, 0);
        return 16;
    }
    RtWinDriverDevice *d = s->device;
    // The moved bit is left out of the starting state, so that a movement shows up as a difference
    // even when the previous call also ended with one.
    const RtNat32 entry = s->pointerState & ~WIN_POINTER_MOVED;
    for (;;) {
        RtStatus r = pumpOne(s);
        if (r == 16) return 16;
        if (!WnIsWindow(d->targetWindow)) return 16;
        RtInt32 px, py;
        pointerInClient(s, &px, &py);
        // The comparison is with the position of the last look by either pointer operation, so a
        // move made between two calls ends the wait at once.
        if (px == s->pointerX && py == s->pointerY) {
            s->pointerState &= ~WIN_POINTER_MOVED;
        } else {
            s->pointerState |= WIN_POINTER_MOVED;
            s->pointerX = px;
            s->pointerY = py;
        }
        if (s->pointerState != entry) break;
        // The sleep comes only after a turn that found no message; after a handled one more may be
        // waiting, and the loop looks again immediately.
        if (r == 0) WnWaitServing(messageWaiting, nullptr, POINTER_POLL_MS);
    }
    putOut(state, s->pointerState);
    putOut(x, (RtNat32)s->pointerX);
    putOut(y, (RtNat32)s->pointerY);
    // The exclusive or leaves just the bits that differ. If the left button went down, button bits
    // 0x222 become 0x221 and the result holds 0x003: the up bit gone, the down bit come.
    putOut(changed, s->pointerState ^ entry);
    return 0;
}

// ---- Image window classes and procedure ----

RtStatus winRegisterImageClasses(void) {
    WnWindowClass c;
    // A class that is already registered ends the call with 0, which lets winStart run more than
    // once. The record filled by this query is wiped before it is used for registration.
    if (WnGetClassInfo(nullptr, IMAGE_CLASS, &c)) return 0;
    memset(&c, 0, sizeof c);
    c.style = IMAGE_CLASS_STYLE;
    c.proc = winImageWindowProc;
    c.cursor = WnLoadCursor(nullptr, WN_IDC_ARROW);
    c.icon = WnLoadIcon(nullptr, WN_IDI_APPLICATION);
    c.className = IMAGE_CLASS;
    RtStatus status = 0;
    if (!WnRegisterClass(&c)) status = 2;
    // The same record serves for the child class, which differs only in its name and in having no
    // icon. It is tried even when the first registration failed.
    c.icon = nullptr;
    c.className = CHILD_CLASS;
    if (!WnRegisterClass(&c)) status = 2;
    return status;
}

void winUnregisterClasses(void) {
    WnUnregisterClass(TEXT_CLASS, nullptr);
    WnUnregisterClass(IMAGE_CLASS, nullptr);
    WnUnregisterClass(CHILD_CLASS, nullptr);
}

namespace {

// Maps the driver's palette onto the display and answers how many entries changed, which becomes
// the message's result; 0 means there was nothing to do.
intptr_t realisePalette(RtWinDriverState *s, WnWindow window) {
    RtWinDriverDevice *d = s->device;
    if (!d->paletteDevice || !d->palette) return 0;
    WnDc dc = WnGetDC(window);
    if (!dc) return 0;
    WnPalette old = WnSelectPalette(dc, d->palette, 0);
    RtInt32 n = WnRealizePalette(dc);
    // The former palette goes back before the DC is released, since on a window with its own DC
    // the selection would otherwise remain.
    if (old) WnSelectPalette(dc, old, 0);
    WnReleaseDC(window, dc);
    // Changed entries mean that the pixels on screen may now show other colours, so the target
    // window is repainted at once. Real-time mode is left out.
    if (n > 0 && !s->realTimeMode && d->targetWindow) {
        WnInvalidateRect(d->targetWindow, nullptr, 0);
        WnUpdateWindow(d->targetWindow);
    }
    return n;
}

// Rebuilds pointerState from nothing on each button message. Every button has three bits, down, up
// and double click: 0x1, 0x2, 0x4 for the left, the same shifted by 4 for the middle and by 8 for
// the right. The inside bit is settled again by the next pointerInClient.
intptr_t mouseButton(RtWinDriverState *s, WnWindow window, RtNat32 message, uintptr_t wParam, intptr_t lParam) {
    if (s->mode == 0) {
        RtNat32 state = 0;
        switch (message) {
        case WN_WM_LBUTTONDOWN:
        case WN_WM_RBUTTONDOWN:
        // Capture brings the matching release to this window even when the pointer has left it by
        // then.
        case WN_WM_MBUTTONDOWN: WnSetCapture(window); break;
        case WN_WM_LBUTTONUP:
        case WN_WM_RBUTTONUP:
        case WN_WM_MBUTTONUP: WnReleaseCapture(); break;
        case WN_WM_LBUTTONDBLCLK: state = 0x4; break;
        case WN_WM_RBUTTONDBLCLK: state = 0x400; break;
        case WN_WM_MBUTTONDBLCLK: state = 0x40; break;
        default: break;
        }
        state |= 0x22000;
        // A double click stands in place of the down and up bits of its button; the other buttons
        // are read from wParam. A right double click with the left button held gives 0x400 +
        // 0x22000 + 0x1 + 0x20 = 0x22421.
        if (!(state & 0x4)) state |= (wParam & WN_MK_LBUTTON) ? 0x1 : 0x2;
        if (!(state & 0x40)) state |= (wParam & WN_MK_MBUTTON) ? 0x10 : 0x20;
        if (!(state & 0x400)) state |= (wParam & WN_MK_RBUTTON) ? 0x100 : 0x200;
        s->pointerState = state;
    }
    return WnDefWindowProc(window, message, wParam, lParam);
}

// Keeps the picture's aspect ratio while the user drags a border.
void keepAspect(RtWinDriverState *s, WnWindowPos *pos) {
    RtWinDriverDevice *d = s->device;
    // Both sizes serve as divisors below.
    if (d->bitmapWidth <= 0 || d->bitmapHeight <= 0) return;
    if (pos->cx >= d->windowWidth && pos->cy >= d->windowHeight) return;
    // The ratio holds for the client area alone, so the frame's share is taken off before scaling
    // and put back after.
    const RtInt32 fw = s->frameExtraWidth, fh = s->frameExtraHeight;
    // The cases are the Windows hit-test codes kept from WN_WM_NCLBUTTONDOWN. For the left and
    // right borders the width leads: a 400 by 300 picture with frame extras 8 and 27, dragged to a
    // width of 208, gets 200 * 300 / 400 + 27 = 177. For top, bottom and corners the height leads.
    switch (d->draggedBorder) {
    case 10:
    case 11: pos->cy = (pos->cx - fw) * d->bitmapHeight / d->bitmapWidth + fh; break;
    case 12:
    case 15: pos->cx = (pos->cy - fh) * d->bitmapWidth / d->bitmapHeight + fw; break;
    case 13:
    case 14:
    case 16:
    case 17:
        pos->cx = (pos->cy - fh) * d->bitmapWidth / d->bitmapHeight + fw;
        pos->flags |= WN_SWP_NOMOVE;
        break;
    // No sizing border is being dragged, so the window keeps its present size.
    default: pos->flags |= WN_SWP_NOSIZE | WN_SWP_FRAMECHANGED; break;
    }
}

} // namespace

intptr_t winImageWindowProc(WnWindow window, RtNat32 message, uintptr_t wParam, intptr_t lParam) {
    RtWinDriverState *s = gState;
    if (!s || !s->device) return WnDefWindowProc(window, message, wParam, lParam);
    RtWinDriverDevice *d = s->device;
    switch (message) {
    case WN_WM_DESTROY:
        // The handles are cleared before winRelease runs, so that it does not work on a window
        // already being destroyed.
        if (d->ownWindow) {
            d->ownWindow = nullptr;
            d->targetWindow = nullptr;
            d->parentWindow = nullptr;
            winRelease();
            return 0;
        }
        return WnDefWindowProc(window, message, wParam, lParam);
    // The default procedure is bypassed because it would destroy the window itself; here
    // winRelease does the closing.
    case WN_WM_CLOSE: winRelease(); return 0;
    case WN_WM_SIZE:
        if (s->mode == 0) {
            WnDc dc = WnGetDC(window);
            if (dc) {
                // The low half of lParam is the client width and the high half the height:
                // 0x012C0190 means 400 by 300.
                WnSetViewportExtEx(dc, (RtInt32)(lParam & 0xFFFF), (RtInt32)((lParam >> 16) & 0xFFFF), nullptr);
                WnReleaseDC(window, dc);
            }
        }
        return 0;
    case WN_WM_SETFOCUS:
    case WN_WM_KILLFOCUS: return 0;
    case WN_WM_PAINT: {
        if (s->realTimeMode) return WnDefWindowProc(window, message, wParam, lParam);
        bool pending = WnGetUpdateRect(window, nullptr, 0) != 0;
        if (pending) {
            winRefresh();
            // Until the area is validated, Windows keeps sending paint messages for it. It is done
            // after winRefresh so that the default procedure below finds nothing left to paint.
            WnValidateRect(window, nullptr);
            WnGdiFlush();
            return WnDefWindowProc(window, message, wParam, lParam);
        }
        WnValidateRect(window, nullptr);
        return 0;
    }
    case WN_WM_ERASEBKGND: {
        WnDc dc = (WnDc)wParam;
        WnRect r{0, 0, 0, 0};
        WnGetClientRect(window, &r);
        WnBrush brush = s->realTimeMode || !d->backgroundBrush ? (WnBrush)WnGetStockObject(WN_BLACK_BRUSH)
                                                              : d->backgroundBrush;
        if (dc) WnFillRect(dc, &r, brush);
        return 0;
    }
    case WN_WM_GETMINMAXINFO: {
        WnMinMaxInfo *info = (WnMinMaxInfo *)lParam;
        if (info) {
            // The user cannot drag the window beyond the size recorded for it. The smallest height
            // follows from the system's smallest width at the picture's ratio, by the same sum as
            // in keepAspect.
            info->maxTrackSize.x = d->windowWidth;
            info->maxTrackSize.y = d->windowHeight;
            if (d->bitmapWidth > 0)
                info->minTrackSize.y = (info->minTrackSize.x - s->frameExtraWidth) * d->bitmapHeight /
                                           d->bitmapWidth +
                                       s->frameExtraHeight;
        }
        return 0;
    }
    case WN_WM_WINDOWPOSCHANGING:
        // The proposed size is corrected in the message's own record before the default procedure
        // sees it.
        if (s->mode == 0 && lParam) keepAspect(s, (WnWindowPos *)lParam);
        return WnDefWindowProc(window, message, wParam, lParam);
    case WN_WM_NCLBUTTONDOWN:
        // Stored before the default procedure runs, because that call carries out the whole border
        // drag and keepAspect needs the code during it.
        if (s->mode == 0) d->draggedBorder = (RtInt32)wParam;
        return WnDefWindowProc(window, message, wParam, lParam);
    case WN_WM_NCLBUTTONUP:
        if (s->mode == 0) d->draggedBorder = 0;
        return WnDefWindowProc(window, message, wParam, lParam);
    case WN_WM_LBUTTONDOWN:
    case WN_WM_LBUTTONUP:
    case WN_WM_LBUTTONDBLCLK:
    case WN_WM_RBUTTONDOWN:
    case WN_WM_RBUTTONUP:
    case WN_WM_RBUTTONDBLCLK:
    case WN_WM_MBUTTONDOWN:
    case WN_WM_MBUTTONUP:
    case WN_WM_MBUTTONDBLCLK: return mouseButton(s, window, message, wParam, lParam);
    case WN_WM_PALETTECHANGED:
        // wParam names the window that caused the change. Answering its own change would make this
        // window realise its palette again without end.
        if ((WnWindow)wParam == window) return 0;
        return realisePalette(s, window);
    case WN_WM_QUERYNEWPALETTE: return realisePalette(s, window);
    default: return WnDefWindowProc(window, message, wParam, lParam);
    }
}

} // extern "C"
