// module.cpp - the OpenGL device module (116, "riogldrv"): controls,
// callbacks, the frame cycle (image begin and end), begin and end by group
// id, the interrupt poll, the deferred redraw, the descriptors and the GL
// look-ups.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <algorithm>
#include <cstring>

#include "quarn/ridriver.h"
#include "quarn/riimage.h"
#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "riogldrv/devstate.h"
#include "risystem/modentry.h"

namespace ogldev {

DeviceState *g_device = nullptr;
RtInt32 g_groupIds = 0;

namespace {

// The fixed id ties the start and handle functions together: the handler ignores a timer with
// another id.
constexpr RtNat32 REDRAW_TIMER = 150;

// Answers no flags, so driverCheck can be called without a driver callback, and the test for bit
// 64 in RiOpenGLDeviceInterruptCheck then fails.
RtStatus noInterrupt(RtDriver *) { return 0; }

// Compares driver records by address. A null driver does not match, even if the name look-up also
// answers null.
bool isDriver(RtDriver *driver, const char *name) {
    RtDriver *d = RiDriverFindFromName(name);
    return driver && d == driver;
}

// Copies the memory DIB of a memory-window context into its window.
RtStatus copyToWindow(RtOpenGLDeviceContext *c) {
    WnDc dc = WnGetDC(c->window);
    if (!dc) return 2;
    // The palette that was selected before is kept, so that it can be put back before the DC is
    // released.
    WnPalette previous = c->palette ? WnSelectPalette(dc, c->palette, 0) : nullptr;
    if (c->palette) WnRealizePalette(dc);
    RtData xo{}, yo{};
    // The offsets are optional: a control that cannot be read leaves its offset at 0.
    RtInt32 dx = 0, dy = 0;
    if (RiControlGet(RI_CONTROL_DRIVER_XOFFSET, &xo) == 0) dx = xo.u.i32;
    if (RiControlGet(RI_CONTROL_DRIVER_YOFFSET, &yo) == 0) dy = yo.u.i32;
    // Only the destination moves by the driver's offsets. With offsets 10, 20 and a rectangle at
    // 5, 5 of 100 x 50, the pixels are read at 5, 5 of the DIB and land at 15, 25 of the window.
    // Without a rectangle the whole DIB is copied, its size taken from the header.
    if (g_device->copySet) {
        WgBitBlt(dc, dx + g_device->copyX, dy + g_device->copyY, g_device->copyWidth, g_device->copyHeight, c->dc,
                 g_device->copyX, g_device->copyY);
    } else if (c->header) {
        WgBitBlt(dc, dx, dy, c->header->width, c->header->height, c->dc, 0, 0);
    }
    if (c->palette) WnSelectPalette(dc, previous, 0);
    WnReleaseDC(c->window, dc);
    return 0;
}

// Copies the DIB of an image context into its kernel image, upright and
// in the image's channel order.
void copyToImage(RtOpenGLDeviceContext *c) {
    RtImage *image = c->image;
    if (!image || !image->data || !c->dibPixels || !c->header) return;
    // GDI may hold drawing back in a batch. It has to be flushed before the DIB's memory is read
    // directly, or the last drawing could be missing.
    WgGdiFlush(c->dc);
    const RtNat32 bpp = image->bitsPerPixel;
    // Pixels are moved byte by byte with no depth conversion, so the two depths must be equal.
    // Otherwise the image is left as it is.
    if (bpp != c->header->bitCount) return;
    // Only the area that both have is copied, so neither buffer is overrun when the sizes differ.
    const RtNat32 width = std::min<RtNat32>(image->width, (RtNat32)c->header->width);
    const RtNat32 height = std::min<RtNat32>(image->height, (RtNat32)c->header->height);
    // DIB rows are padded to four bytes. Five pixels of 24 bits are 120 bits: (120 + 31) / 32
    // gives 4 words, so 16 bytes for 15 bytes of pixels. The 64-bit product keeps wide rows from
    // overflowing.
    const size_t stride = (size_t)((((int64_t)c->header->width * bpp + 31) / 32) * 4);
    const size_t bytes = bpp / 8;
    // A row size of 0 means that the image's rows follow each other without padding.
    const size_t rowSize = image->rowSize ? image->rowSize : (size_t)image->width * bytes;
    const auto *dib = static_cast<const RtNat8 *>(c->dibPixels);
    for (RtNat32 r = 0; r < height; ++r) {
        const RtNat8 *src = dib + (size_t)r * stride;
        // The DIB's first row is the bottom of the picture and the image's first row is the top.
        // With 480 rows, DIB row 0 goes to image row 479.
        RtNat8 *dst = image->data + (size_t)(image->height - 1 - r) * rowSize;
        switch (bpp) {
        case 8:
        case 16: std::memcpy(dst, src, (size_t)width * bytes); break;
        case 24:
        case 32:
            for (RtNat32 x = 0; x < width; ++x) {
                const RtNat8 *p = src + x * bytes;
                RtNat8 *q = dst + x * bytes;
                // The DIB holds blue, green, red and the image red, green, blue, so the first and
                // third bytes change places. The fourth byte of a 32-bit pixel is carried over
                // unchanged.
                q[0] = p[2], q[1] = p[1], q[2] = p[0];
                if (bytes == 4) q[3] = p[3];
            }
            break;
        default: break;
        }
    }
}

// ---- Controls ----
RtStatus controlSet(RtControlId id, const RtData *value) {
    if (!g_device) return 2;
    if (!value) return RI_ERR_BAD_ARG;
    switch (id) {
    case RI_CONTROL_OPENGL_DEVICE_MODE: g_device->mode = value->u.n32; return 0;
    case RI_CONTROL_OPENGL_DEVICE_DOUBLE_BUFFER: g_device->doubleBuffer = value->u.n32 ? 1 : 0; return 0;
    case RI_CONTROL_OPENGL_DEVICE_SOFTWARE: g_device->software = value->u.n32 ? 1 : 0; return 0;
    case RI_CONTROL_OPENGL_DEVICE_SHARE_LISTS: g_device->shareLists = value->u.n32 ? 1 : 0; return 0;
    case RI_CONTROL_OPENGL_DEVICE_OFFSCREEN: g_device->offscreen = value->u.n32 ? 1 : 0; return 0;
    default: return 0x102;
    }
}

RtStatus controlGet(RtControlId id, RtData *value) {
    if (!g_device) return 2;
    if (!value) return RI_ERR_BAD_ARG;
    // The answer is built in a local record and written out only at the end, so a failing call
    // leaves the caller's data unchanged. Boolean is the starting type, and the mode replaces it
    // with an enum.
    RtData d{};
    d.type = RI_TYPE_BOOLEAN;
    switch (id) {
    case RI_CONTROL_OPENGL_DEVICE_MODE: d.type = RI_TYPE_ENUM, d.u.n32 = g_device->mode; break;
    case RI_CONTROL_OPENGL_DEVICE_DOUBLE_BUFFER: d.u.n32 = g_device->doubleBuffer; break;
    case RI_CONTROL_OPENGL_DEVICE_SOFTWARE: d.u.n32 = g_device->software; break;
    case RI_CONTROL_OPENGL_DEVICE_SHARE_LISTS: d.u.n32 = g_device->shareLists; break;
    case RI_CONTROL_OPENGL_DEVICE_OFFSCREEN: d.u.n32 = g_device->offscreen; break;
    default: return 0x102;
    }
    *value = d;
    return 0;
}

// ---- Callbacks ----
RtStatus moduleUpdate();

// A mode other than 0 installs the function that `function` points to, and mode 0 writes the
// present one there. Only the seven hooks can be installed. The other ids name fixed entry points,
// which can be read but are refused on setting.
RtStatus callBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (!function) return RI_ERR_BAD_ARG;
    if (id < 0x740001 || id > 0x740017) return RI_ERR_BAD_ARG;
    if (mode != 0) {
        if (!g_device) return 2;
        RtFunc f = *function;
        switch (id) {
        case RI_CALLBACK_OPENGL_DEVICE_INTERRUPT_CHECK:
            // A null function brings the built-in one back, so the interrupt check and both timer
            // functions stay callable once the module has started.
            g_device->interruptCheck = f ? (RtOpenGLInterruptCheck)f : RiOpenGLDeviceInterruptCheck;
            break;
        case RI_CALLBACK_OPENGL_DEVICE_REDRAW_TIMER_START:
            g_device->timerStart = f ? (RtOpenGLRedrawTimerStart)f : RiOpenGLDeviceRedrawTimerStart;
            break;
        case RI_CALLBACK_OPENGL_DEVICE_REDRAW_TIMER_HANDLE:
            g_device->timerHandle = f ? (RtOpenGLRedrawTimerHandle)f : RiOpenGLDeviceRedrawTimerHandle;
            break;
        // This hook and the three below have no built-in function and may become null, so a caller
        // has to test them first, as RiOpenGLDeviceGroupId does.
        case RI_CALLBACK_OPENGL_DEVICE_GROUP_ID_HOOK: g_device->groupHook = (RtOpenGLGroupIdHook)f; break;
        case RI_CALLBACK_OPENGL_DEVICE_HOOK_D: g_device->hookD = f; break;
        case RI_CALLBACK_OPENGL_DEVICE_HOOK_E: g_device->hookE = f; break;
        case RI_CALLBACK_OPENGL_DEVICE_RELEASE_NOTIFY: g_device->releaseNotify = (RtOpenGLReleaseNotify)f; break;
        default: return RI_ERR_BAD_ARG;
        }
        // Also fetches the driver's interrupt callback again, so driverCheck is fresh after a hook
        // has changed.
        moduleUpdate();
        return 0;
    }
    RtFunc f = nullptr;
    switch (id) {
    case 0x740001: f = (RtFunc)RiOpenGLDeviceRectSet; break;
    case 0x740002: f = (RtFunc)RiOpenGLDevicePresent; break;
    // The ids that depend on module state can be read before the start too: these three then
    // answer the built-in function, and the hooks without one answer null.
    case 0x740003: f = g_device ? (RtFunc)g_device->interruptCheck : (RtFunc)RiOpenGLDeviceInterruptCheck; break;
    case 0x740004: f = g_device ? (RtFunc)g_device->timerStart : (RtFunc)RiOpenGLDeviceRedrawTimerStart; break;
    case 0x740005: f = g_device ? (RtFunc)g_device->timerHandle : (RtFunc)RiOpenGLDeviceRedrawTimerHandle; break;
    case 0x740006: f = (RtFunc)RiOpenGLDeviceWindowMakeCurrent; break;
    case 0x740007: f = (RtFunc)RiOpenGLDeviceWindowSelect; break;
    case 0x740008: f = (RtFunc)RiOpenGLDeviceWindowDestroy; break;
    case 0x740009: f = (RtFunc)RiOpenGLDeviceImageMakeCurrent; break;
    case 0x74000A: f = (RtFunc)RiOpenGLDeviceImageSelect; break;
    case 0x74000B: f = (RtFunc)RiOpenGLDeviceImageDestroy; break;
    case 0x74000C: f = g_device ? (RtFunc)g_device->groupHook : nullptr; break;
    case 0x74000D: f = g_device ? g_device->hookD : nullptr; break;
    case 0x74000E: f = g_device ? g_device->hookE : nullptr; break;
    case 0x74000F: f = g_device ? (RtFunc)g_device->releaseNotify : nullptr; break;
    case 0x740010: f = (RtFunc)RiOpenGLDeviceDescriptorCreate; break;
    case 0x740011: f = (RtFunc)RiOpenGLDeviceDescriptorDestroy; break;
    case 0x740012: f = (RtFunc)RiOpenGLDeviceDescriptorSet; break;
    case 0x740013: f = (RtFunc)RiOpenGLDeviceDescriptorGet; break;
    case 0x740014: f = (RtFunc)RiOpenGLDeviceDescriptorMakeCurrent; break;
    case 0x740015: f = (RtFunc)RiOpenGLDeviceDescriptorDestroyContext; break;
    case 0x740016: f = (RtFunc)RiOpenGLDeviceDescriptorGetCurrent; break;
    case 0x740017: f = (RtFunc)RiOpenGLDeviceDescriptorSelect; break;
    default: break;
    }
    *function = f;
    return 0;
}

// ---- Start, update, terminate ----
RtStatus moduleStart() {
    // A second start is refused, which keeps the running state and its contexts from being
    // overwritten.
    if (g_device) return 2;
    auto *d = static_cast<DeviceState *>(RiAllocate(sizeof(DeviceState)));
    if (!d) return 2;
    // The zeros matter: they mean no hooks, no copy rectangle, no private image and no running
    // timer. Only fields that need another value are set below.
    std::memset(d, 0, sizeof *d);
    auto *t = static_cast<RtOpenGLContextTable *>(RiAllocate(sizeof(RtOpenGLContextTable)));
    if (!t) {
        // The first block is given back, so a failed start leaves nothing behind and g_device
        // stays null.
        RiDeallocate(d);
        return 6;
    }
    std::memset(t, 0, sizeof *t);
    t->instance = WnGetModuleHandle(nullptr);
    t->imageClass = "riopengl_image";
    t->childImageClass = "riopengl_child_image";
    d->table = t;
    d->mode = RI_OPENGL_DEVICE_MODE_AUTOMATIC;
    d->doubleBuffer = RI_TRUE;
    d->software = RI_FALSE;
    d->shareLists = RI_TRUE;
    d->offscreen = RI_TRUE;
    d->interruptCheck = RiOpenGLDeviceInterruptCheck;
    d->timerStart = RiOpenGLDeviceRedrawTimerStart;
    d->timerHandle = RiOpenGLDeviceRedrawTimerHandle;
    d->driverCheck = noInterrupt;
    // The Cg libraries are optional. A null handle does not fail the start;
    // RiOpenGLDeviceGetCgProc and moduleTerminate test the handles before using them.
    d->cg = WgLoadLibrary("cg.dll");
    d->cgGL = WgLoadLibrary("cgGL.dll");
    // Published last, so g_device is either null or points to a complete record.
    g_device = d;
    return 0;
}

// Looks up the driver's interrupt callback once and keeps it, so the poll need not search for it
// on each call. Before the start there is nothing to refresh, and that counts as success.
RtStatus moduleUpdate() {
    if (!g_device) return 0;
    auto f = (DriverCheck)RiCallBackGet(RI_DRIVER_CHECK_INTERRUPT);
    g_device->driverCheck = f ? f : noInterrupt;
    return 0;
}

// The contexts go first, because ending them still needs g_device and its table. Then come the
// libraries, the private image, the table and the record itself. The clean-up runs to its end even
// when ending the contexts fails, and that status is what the caller gets.
RtStatus moduleTerminate() {
    if (!g_device) return 0;
    RtStatus status = RiOpenGLDeviceTerminate();
    if (g_device->cg) WgFreeLibrary(g_device->cg);
    if (g_device->cgGL) WgFreeLibrary(g_device->cgGL);
    if (g_device->privateImage) RiImageDestroy(g_device->privateImage);
    RiDeallocate(g_device->table);
    RiDeallocate(g_device);
    g_device = nullptr;
    return status;
}

// The initialisers must keep the order in which RtModuleDescription declares its fields, as C++
// demands for named initialisers.
const RtModuleDescription deviceModule = {
    .id = MODULE,
    .name = "riogldrv",
    .buildTag = "riogldrv 7.4.1",
    .buildTime = 0x4017D817u,
    .controlSet = controlSet,
    .controlGet = controlGet,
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

// The context operation has already run when this is called, since its status is an argument. Only
// success changes the current descriptor. With `set` false it is cleared only if it is `d`, so
// destroying the context of one descriptor does not forget another that is current. The status is
// passed through unchanged.
RtStatus descriptorCurrent(RtOpenGLDeviceDescriptor *d, RtStatus status, bool set) {
    if (status == 0 && g_device) {
        if (set) g_device->table->currentDescriptor = d;
        else if (g_device->table->currentDescriptor == d) g_device->table->currentDescriptor = nullptr;
    }
    return status;
}

} // namespace
} // namespace ogldev

using namespace ogldev;

extern "C" {

RtStatus RiEntryOpenGLDevice(RtNat32 query, RtData *answer) {
    return RiModuleAnswerQuery(&deviceModule, query, answer);
}

// The rectangle holds for one copy: RiOpenGLDevicePresent and RiOpenGLDeviceImageEnd drop it after
// copying to the window, and the next copy takes the whole DIB unless it is set again.
void RiOpenGLDeviceRectSet(RtInt32 x, RtInt32 y, RtInt32 width, RtInt32 height) {
    if (!g_device) return;
    g_device->copyX = x, g_device->copyY = y, g_device->copyWidth = width, g_device->copyHeight = height;
    g_device->copySet = RI_TRUE;
}

// Works only between a begin and its end, on a memory-window context, because other contexts have
// no DIB to copy into a window. The rectangle is dropped whether or not the copy succeeds, but a
// refused call leaves it set.
RtStatus RiOpenGLDevicePresent(void) {
    RtOpenGLDeviceContext *c = g_device ? g_device->table->current : nullptr;
    if (!g_device || !g_device->table->bound || !c || !c->memoryWindow) {
        RiDiagnosticBegin(2, 1166, MODULE);
        RiDiagnosticEnd();
        return 2;
    }
    WgGdiFlush(c->dc);
    RtStatus status = copyToWindow(c);
    g_device->copySet = RI_FALSE;
    return status;
}

// Answers 1 when rendering should stop. The three ranges include both of their ends and leave out
// two message numbers: 0x0113 does not interrupt at all, and 0x0200 does so only while the left
// button is down. Messages are looked at but not removed, so the application's own loop still
// receives them.
RtInt32 RiOpenGLDeviceInterruptCheck(void *) {
    WnMessage m{};
    if (WnPeekMessage(&m, nullptr, 0x0000, 0x0112, WN_PM_NOREMOVE)) return 1;
    if (WnPeekMessage(&m, nullptr, 0x0114, 0x01FF, WN_PM_NOREMOVE)) return 1;
    if (WnPeekMessage(&m, nullptr, 0x0201, 0x0400, WN_PM_NOREMOVE)) return 1;
    if (WnPeekMessage(&m, nullptr, 0x0200, 0x0200, WN_PM_NOREMOVE) && (m.wParam & WN_MK_LBUTTON)) return 1;
    // The driver can ask for a stop as well, through bit 64 of its answer.
    if (g_device && g_device->driverCheck && (g_device->driverCheck(RiDriverGet()) & 64)) return 1;
    return 0;
}

RtStatus RiOpenGLDeviceRedrawTimerStart(void *window, RtNat32 delayMs) {
    if (!g_device) return 0;
    uintptr_t id = WnSetTimer((WnWindow)window, REDRAW_TIMER, delayMs, nullptr);
    // A value other than 0 tells RiOpenGLDeviceRedrawTimerHandle that there is a timer to stop.
    g_device->redrawTimer = id;
    return 0;
}

// Marks the whole client area for repainting without erasing it, which leaves the old picture up
// until the redraw. A window timer fires again and again until it is killed, so it is stopped here
// to give one redraw for one start.
RtStatus RiOpenGLDeviceRedrawTimerHandle(void *window, RtNat32 timerId) {
    if (timerId != REDRAW_TIMER) return 0;
    WnInvalidateRect((WnWindow)window, nullptr, 0);
    if (g_device && g_device->redrawTimer) {
        WnKillTimer((WnWindow)window, REDRAW_TIMER);
        g_device->redrawTimer = 0;
    }
    return 0;
}

RtStatus RiOpenGLDeviceWindowMakeCurrent(void *window, RtInt32 pixelFormat) {
    if (!g_device) return 2;
    return windowMakeCurrent((WnWindow)window, pixelFormat);
}
RtStatus RiOpenGLDeviceWindowSelect(void *window) {
    if (!g_device) return 2;
    return windowMakeCurrent((WnWindow)window, 0);
}
RtStatus RiOpenGLDeviceWindowDestroy(void *window) {
    if (!g_device) return 2;
    return windowDestroy((WnWindow)window);
}
// The second argument is ignored; it only gives this call the same shape as the window one, and
// descriptors pass 0.
RtStatus RiOpenGLDeviceImageMakeCurrent(RtImage *image, RtInt32) {
    if (!g_device) return 2;
    return imageMakeCurrent(image);
}
RtStatus RiOpenGLDeviceImageSelect(RtImage *image) {
    if (!g_device) return 2;
    return imageMakeCurrent(image);
}
RtStatus RiOpenGLDeviceImageDestroy(RtImage *image) {
    if (!g_device) return 2;
    return imageDestroy(image);
}

// The zeroed record has kind 0, so making it current, selecting it or destroying its context
// answers 0x102 until a window or an image has been set. The caller frees it with
// RiOpenGLDeviceDescriptorDestroy.
RtOpenGLDeviceDescriptor *RiOpenGLDeviceDescriptorCreate(void) {
    auto *d = static_cast<RtOpenGLDeviceDescriptor *>(RiAllocate(sizeof(RtOpenGLDeviceDescriptor)));
    if (d) std::memset(d, 0, sizeof *d);
    return d;
}

RtStatus RiOpenGLDeviceDescriptorDestroy(RtOpenGLDeviceDescriptor *d) {
    // The table must not keep a pointer to freed memory. The GL context itself is left alone here;
    // RiOpenGLDeviceDescriptorDestroyContext is the call that ends it.
    if (g_device && g_device->table->currentDescriptor == d) g_device->table->currentDescriptor = nullptr;
    RiDeallocate(d);
    return 0;
}

// Window and image exclude each other: setting one clears the other and fixes the kind, 1 for a
// window and 2 for an image. A null pointer for either leaves both empty with kind 0. The kind
// follows from this and cannot be set directly, so that item is answered like an unknown one.
RtStatus RiOpenGLDeviceDescriptorSet(RtOpenGLDeviceDescriptor *d, RtNat32 item, const RtData *value) {
    if (!d || !value) return 2;
    switch (item) {
    case RI_OPENGL_DESCRIPTOR_WINDOW:
        d->window = value->u.ptr, d->image = nullptr, d->kind = value->u.ptr ? 1 : 0;
        return 0;
    case RI_OPENGL_DESCRIPTOR_IMAGE:
        d->image = (RtImage *)value->u.ptr, d->window = nullptr, d->kind = value->u.ptr ? 2 : 0;
        return 0;
    case RI_OPENGL_DESCRIPTOR_PIXEL_FORMAT: d->pixelFormat = value->u.i32; return 0;
    default: return 0x20000100;
    }
}

RtStatus RiOpenGLDeviceDescriptorGet(RtOpenGLDeviceDescriptor *d, RtNat32 item, RtData *value) {
    if (!d || !value) return 2;
    RtData v{};
    switch (item) {
    case RI_OPENGL_DESCRIPTOR_WINDOW: v.type = RI_TYPE_GENERICPTR, v.u.ptr = d->window; break;
    case RI_OPENGL_DESCRIPTOR_IMAGE: v.type = RI_TYPE_GENERICPTR, v.u.ptr = d->image; break;
    case RI_OPENGL_DESCRIPTOR_PIXEL_FORMAT: v.type = RI_TYPE_INT32, v.u.i32 = d->pixelFormat; break;
    case RI_OPENGL_DESCRIPTOR_KIND: v.type = RI_TYPE_ENUM, v.u.n32 = d->kind; break;
    default: return 0x20000100;
    }
    *value = v;
    return 0;
}

// The kind chooses the call. The stored pixel format matters only for a window, and the descriptor
// becomes the current one only if the call answers 0.
RtStatus RiOpenGLDeviceDescriptorMakeCurrent(RtOpenGLDeviceDescriptor *d) {
    if (!d) return 2;
    switch (d->kind) {
    case 1: return descriptorCurrent(d, RiOpenGLDeviceWindowMakeCurrent(d->window, d->pixelFormat), true);
    case 2: return descriptorCurrent(d, RiOpenGLDeviceImageMakeCurrent(d->image, 0), true);
    default: return 0x102;
    }
}

RtStatus RiOpenGLDeviceDescriptorDestroyContext(RtOpenGLDeviceDescriptor *d) {
    if (!d) return 2;
    switch (d->kind) {
    case 1: return descriptorCurrent(d, RiOpenGLDeviceWindowDestroy(d->window), false);
    case 2: return descriptorCurrent(d, RiOpenGLDeviceImageDestroy(d->image), false);
    default: return 0x102;
    }
}

RtOpenGLDeviceDescriptor *RiOpenGLDeviceDescriptorGetCurrent(void) {
    return g_device ? g_device->table->currentDescriptor : nullptr;
}

// Like RiOpenGLDeviceDescriptorMakeCurrent, but the stored pixel format is not used: the window
// call passes 0 in its place.
RtStatus RiOpenGLDeviceDescriptorSelect(RtOpenGLDeviceDescriptor *d) {
    if (!d) return 2;
    switch (d->kind) {
    case 1: return descriptorCurrent(d, RiOpenGLDeviceWindowSelect(d->window), true);
    case 2: return descriptorCurrent(d, RiOpenGLDeviceImageSelect(d->image), true);
    default: return 0x102;
    }
}

RtStatus RiOpenGLDeviceImageBegin(void) {
    if (!g_device) return 2;
    RtOpenGLContextTable *t = g_device->table;
    // Frames do not nest: a second begin before the end answers 18.
    if (t->imageBegun) return 18;
    // In automatic mode the target follows the current driver: its window, its image, or a private
    // image for another driver. In the other modes a context has to be current already.
    if (g_device->mode == RI_OPENGL_DEVICE_MODE_AUTOMATIC) {
        RtDriver *driver = RiDriverGet();
        RtStatus status = 0;
        RtData v{};
        if (isDriver(driver, "ridrvwin")) {
            status = RiDriverGetControl(driver, RI_CONTROL_DRIVER_WINDOW, &v);
            if (status == 0) status = RiOpenGLDeviceWindowMakeCurrent(v.u.ptr, 0);
        } else if (isDriver(driver, "ridrvimg")) {
            status = RiDriverGetControl(driver, RI_CONTROL_DRIVER_IMAGE, &v);
            if (status == 0) status = RiOpenGLDeviceImageMakeCurrent((RtImage *)v.u.ptr, 0);
        } else {
            // One can be left over when an earlier begin failed after creating it, because then no
            // end came to destroy it.
            if (g_device->privateImage) RiImageDestroy(g_device->privateImage);
            g_device->privateImage = RiImageCreate();
            RtImage *p = g_device->privateImage;
            if (!p) return 0x20000006;
            if (driver && RiDriverGetControl(driver, RI_CONTROL_DRIVER_IMAGE, &v) == 0 && v.u.ptr) {
                auto *di = (RtImage *)v.u.ptr;
                if (di->width && di->height) {
                    p->width = di->width, p->height = di->height;
                } else {
                    // The driver's image has no size yet, so both images take the view's
                    // resolution and end up equally large.
                    RtNat32 w = 0, h = 0;
                    RtDouble aspect = 1;
                    RiViewGetResolution(RiViewGet(), &w, &h, &aspect);
                    di->width = p->width = w, di->height = p->height = h;
                }
                RiImageAllocateData(di);
            }
            status = RiOpenGLDeviceImageMakeCurrent(p, 0);
        }
        // Only bit 2 counts as failure here. A status of 18 (16 + 2) stops the frame, while 256
        // lets it go on.
        if (status & 2) return status;
    }
    RtStatus status = RiOpenGLDeviceBegin(0);
    // Set only on success, so a failed begin can be tried again without an end in between.
    if (status == 0) t->imageBegun = RI_TRUE;
    return status;
}

RtStatus RiOpenGLDeviceImageEnd(void) {
    if (!g_device) return 2;
    RtOpenGLContextTable *t = g_device->table;
    if (!t->imageBegun) return 18;
    RtStatus status = RiOpenGLDeviceEnd();
    // Cleared even when the end reported an error, or the next frame could not begin.
    t->imageBegun = RI_FALSE;
    if (g_device->mode == RI_OPENGL_DEVICE_MODE_EXTERNAL) return status;
    RtOpenGLDeviceContext *c = t->current;
    // A memory window gets its DIB copied to the screen, and a context without a window gets it
    // copied into its image. A plain window context was drawn into directly and needs neither.
    if (c && c->memoryWindow) {
        copyToWindow(c);
        g_device->copySet = RI_FALSE;
    } else if (c && !c->window) {
        copyToImage(c);
    }
    // The context was made for this one frame. It is removed only after the copy above, which
    // still reads its DIB.
    if (g_device->mode == RI_OPENGL_DEVICE_MODE_AUTOMATIC && c) {
        RtDriver *driver = RiDriverGet();
        if (isDriver(driver, "ridrvwin") || isDriver(driver, "ridrvimg")) {
            remove(c);
        } else {
            remove(c);
            RtImage *p = g_device->privateImage;
            // The pointer is cleared before the image is destroyed, so neither the next begin nor
            // moduleTerminate can destroy it a second time.
            g_device->privateImage = nullptr;
            if (p) {
                if (driver) RiDriverCopyImage(driver, p);
                RiImageDestroy(p);
            }
        }
    }
    return status;
}

RtStatus RiOpenGLDeviceSwap(void) {
    if (!g_device) return 2;
    if (g_device->mode == RI_OPENGL_DEVICE_MODE_EXTERNAL) return 0;
    RtOpenGLDeviceContext *c = g_device->table->current;
    // Having nothing to swap is not an error: without a current context, or with a single buffer,
    // the call answers 0.
    if (!c || !c->doubleBuffered) return 0;
    if (!c->dc || !WgSwapBuffers(c->dc)) {
        RiDiagnosticBegin(2, 1053, MODULE);
        RiDiagnosticEnd();
        return 2;
    }
    return 0;
}

// A secondary context goes first, since it is the active one between RiOpenGLDeviceBegin with its
// id and the matching end. The answer -1 means no group, also in external mode when no hook is
// installed.
RtInt32 RiOpenGLDeviceGroupId(void) {
    if (!g_device) return -1;
    if (g_device->mode == RI_OPENGL_DEVICE_MODE_EXTERNAL) return g_device->groupHook ? g_device->groupHook() : -1;
    RtOpenGLContextTable *t = g_device->table;
    RtOpenGLDeviceContext *c = t->secondary ? t->secondary : t->current;
    return c ? c->groupId : -1;
}

// Works on two levels. Group 0 binds the current context, and a positive id puts a context of that
// group on top of it. After begin(0) and begin(3), the first end releases group 3 and activates
// the current context again, and the second end releases that one too.
RtStatus RiOpenGLDeviceBegin(RtInt32 groupId) {
    if (!g_device) return 2;
    RtOpenGLContextTable *t = g_device->table;
    if (g_device->mode == RI_OPENGL_DEVICE_MODE_EXTERNAL) {
        // In external mode no context is touched. The floating-point control word is saved, and
        // invalid operations are masked until RiOpenGLDeviceEnd restores it.
        t->savedControlWord = WgFpControlGet();
        WgFpMaskInvalid();
        return 0;
    }
    if (groupId < 0) return 2;
    if (groupId == 0) {
        // A repeated begin of group 0 is not counted, so a single end undoes them together.
        if (t->bound) return 0;
        if (t->secondary) {
            release(t->secondary);
            t->secondary = nullptr;
        }
        RtStatus status = RiOpenGLDeviceContextActivate(t->current);
        if (status == 0) t->bound = RI_TRUE;
        return status;
    }
    if (t->secondary) {
        release(t->secondary);
        t->secondary = nullptr;
    }
    RtOpenGLDeviceContext *s = nullptr;
    // Contexts that share lists can carry the same id; the first one in the list is taken.
    for (RtOpenGLDeviceContext *c = t->contexts; c; c = c->next)
        if (c->groupId == groupId) {
            s = c;
            break;
        }
    if (!s) return 2;
    if (t->bound && t->current) release(t->current);
    t->secondary = s;
    RtStatus status = RiOpenGLDeviceContextActivate(s);
    // The primary context was released above and the new one did not become active, so no field
    // may go on claiming a bound context.
    if (status != 0) {
        t->bound = RI_FALSE;
        t->secondary = nullptr;
        t->current = nullptr;
    }
    return status;
}

RtStatus RiOpenGLDeviceEnd(void) {
    if (!g_device) return 2;
    RtOpenGLContextTable *t = g_device->table;
    if (g_device->mode == RI_OPENGL_DEVICE_MODE_EXTERNAL) {
        // Invalid operations are cleared before the saved control word returns, since a pending
        // one could trap as soon as it is no longer masked. They are reported as a diagnostic, and
        // the call still answers 0.
        if (WgFpClearInvalid()) {
            RiDiagnosticBegin(0x8000000, 1057, MODULE);
            RiDiagnosticEnd();
        }
        WgFpControlSet(t->savedControlWord);
        return 0;
    }
    // Both levels are in use. Only the upper one ends, the primary context is activated again and
    // `bound` stays true. The two statuses are joined, so neither failure is lost.
    if (t->bound && t->secondary) {
        RtStatus status = release(t->secondary);
        t->secondary = nullptr;
        return status | RiOpenGLDeviceContextActivate(t->current);
    }
    if (t->bound) {
        if (!t->current) return 2;
        RtStatus status = release(t->current);
        t->bound = RI_FALSE;
        return status;
    }
    // What remains is a secondary context begun without group 0. If there is none either, this end
    // has no matching begin.
    if (!t->secondary) return 2;
    RtStatus status = release(t->secondary);
    t->secondary = nullptr;
    return status;
}

RtStatus RiOpenGLDeviceTerminate(void) {
    if (!g_device) return 2;
    // In external mode no contexts are ended here, and the call counts as a success.
    if (g_device->mode == RI_OPENGL_DEVICE_MODE_EXTERNAL) return 0;
    return terminateContexts();
}

RtStatus RiOpenGLDeviceExtensionSupported(const char *name) {
    // GL answers null when no context is current, which is reported here as not supported.
    const char *all = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
    if (!all || !name || !*name) return 256;
    const size_t n = std::strlen(name);
    // Only whole names count. A search for GL_EXT_texture finds the start of GL_EXT_texture3D,
    // sees '3' where a space or the end must be, and goes on. An answer of 0 means supported.
    for (const char *p = all; (p = std::strstr(p, name)) != nullptr; p += n)
        if ((p == all || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return 0;
    return 256;
}

// A GL context has to be current for the look-up. A name that is not found stores null and answers
// 256.
RtStatus RiOpenGLDeviceGetProc(const char *name, RtFunc *address) {
    if (!address) return 16;
    *address = name ? (RtFunc)WgGetProcAddress(name) : nullptr;
    return *address ? 0 : 256;
}

// Tries cg first and cgGL only if that gave nothing. The address is cleared beforehand, so a
// failed look-up leaves no old pointer behind.
RtStatus RiOpenGLDeviceGetCgProc(const char *name, RtFunc *address) {
    if (!address) return 16;
    *address = nullptr;
    if (!name || !g_device) return 256;
    if (g_device->cg) *address = (RtFunc)WgGetLibraryProc(g_device->cg, name);
    if (!*address && g_device->cgGL) *address = (RtFunc)WgGetLibraryProc(g_device->cgGL, name);
    return *address ? 0 : 256;
}

RtStatus RiOpenGLDeviceQuery(RtNat32 item, RtData *out) {
    if (!out || item < 1 || item > 11) return 16;
    RtData v{};
    RtOpenGLDeviceContext *c = g_device && g_device->table->bound ? g_device->table->current : nullptr;
    if (c) {
        // The info record is read as a row of 32-bit words starting at redBits: item 1 is redBits
        // itself and item 11 the tenth word after it. The field order of RtOpenGLContextInfo must
        // therefore match the item numbers. Items 1 to 7 are given as numbers and 8 to 11 as
        // enums.
        const RtNat32 *words = &c->info.redBits;
        v.type = item <= 7 ? RI_TYPE_NAT32 : RI_TYPE_ENUM;
        v.u.n32 = words[item - 1];
        *out = v;
        return 0;
    }
    // Without a bound context GL itself is asked, which works only for the first six items. Their
    // GL names are consecutive, from GL_RED_BITS to GL_STENCIL_BITS, so item 5 asks for
    // GL_DEPTH_BITS.
    if (item > 6) return 16;
    GLint value = 0;
    glGetIntegerv(GL_RED_BITS + (item - 1), &value);
    v.type = RI_TYPE_NAT32;
    v.u.n32 = (RtNat32)value;
    *out = v;
    return glGetError() != GL_NO_ERROR ? 0x80 : 0;
}

// Gives the client area's position on the screen and its size. The outputs are written only after
// both queries have succeeded. An image context has no window and is refused.
RtStatus RiOpenGLDeviceWindowRect(RtInt32 *x, RtInt32 *y, RtInt32 *width, RtInt32 *height) {
    if (!x || !y || !width || !height || !g_device) return 2;
    RtOpenGLDeviceContext *c = g_device->table->current;
    if (!c || !c->window) return 2;
    WnPoint origin{0, 0};
    WnRect r{};
    if (!WnClientToScreen(c->window, &origin) || !WnGetClientRect(c->window, &r)) return 2;
    *x = origin.x, *y = origin.y, *width = r.right - r.left, *height = r.bottom - r.top;
    return 0;
}

} // extern "C"
