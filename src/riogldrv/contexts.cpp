// contexts.cpp - the OpenGL device's context records: pixel-format choice,
// window, memory-window and image contexts on DIB sections, share groups,
// make current, release and removal.
#include <cstring>

#include "quarn/ridriver.h"
#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "riogldrv/devstate.h"

namespace ogldev {

namespace {

void diagnostic(RtStatus status, RtInt32 number) {
    RiDiagnosticBegin(status, number, MODULE);
    RiDiagnosticEnd();
}

// The current view's resolution; 8 by 8 when the view has none.
void viewResolution(RtInt32 &width, RtInt32 &height) {
    // Both sides fall back together: a view of 20000 by 600 gives 8 by 8, not a clamped width.
    // Results therefore lie between 1 and 16384, which keeps the signed casts and the bitmap size
    // checks further on in range.
    RtNat32 w = 0, h = 0;
    RtDouble aspect = 1;
    // A null view is the current one.
    if (RiViewGetResolution(RiViewGet(), &w, &h, &aspect) != 0 || w == 0 || h == 0 || w > 16384 || h > 16384)
        w = h = 8;
    width = (RtInt32)w, height = (RtInt32)h;
}

// Reads the pixel format through c->dc, so it has to run while the record still holds a DC; window
// creation calls it just before giving its DC back.
void describe(RtOpenGLDeviceContext *c) {
    WgPixelFormat f{};
    WgDescribePixelFormat(c->dc, c->pixelFormat, sizeof f, &f);
    RtOpenGLContextInfo &i = c->info;
    i.redBits = f.redBits, i.greenBits = f.greenBits, i.blueBits = f.blueBits, i.alphaBits = f.alphaBits;
    i.depthBits = f.depthBits, i.stencilBits = f.stencilBits;
    i.glPixelFormat = 0x1908;
    i.doubleBuffered = c->doubleBuffered;
    // Memory-window records have their window set too, so they count as kind 1 here and are told
    // apart only by the acceleration value below.
    i.kind = c->window ? 1 : 2;
    if (c->memoryWindow)
        i.acceleration = 2;
    else
        i.acceleration = (f.flags & (WG_PFD_GENERIC_FORMAT | WG_PFD_GENERIC_ACCELERATED)) == WG_PFD_GENERIC_FORMAT ? 0 : 1;
    // The swap method matters only with a back buffer. If a format carries both swap flags,
    // exchange wins over copy.
    if (!c->doubleBuffered)
        i.swapMethod = 0;
    else
        i.swapMethod = (f.flags & WG_PFD_SWAP_EXCHANGE) ? 2 : (f.flags & WG_PFD_SWAP_COPY) ? 1 : 0;
}

// Ids come from a process-wide counter, and the table keeps a copy of the latest one. adopt treats
// id 0 as having no group.
RtInt32 newGroupId(RtOpenGLContextTable *t) {
    t->groupCounter = ++g_groupIds;
    return t->groupCounter;
}

// Without list sharing each context gets an id of its own, so adopt builds no group for it. With
// sharing, contexts of one pixel format use the same id, and 0 tells adopt that the first group
// for this format has still to be made.
RtInt32 groupIdFor(RtOpenGLContextTable *t, RtInt32 pixelFormat) {
    if (!g_device->shareLists) return newGroupId(t);
    for (RtOpenGLShareGroup *g = t->groups; g; g = g->next)
        if (g->pixelFormat == pixelFormat) return g->groupId;
    return 0;
}

// The old bitmap goes back into the DC first, because GDI does not delete a bitmap that is still
// selected. The DC, its pixel format and the palette survive, which lets activation build a bitmap
// of another size on the same record.
void freeDib(RtOpenGLDeviceContext *c) {
    if (c->dc && c->previousBitmap) WgSelectBitmap(c->dc, c->previousBitmap);
    c->previousBitmap = nullptr;
    if (c->dib) WgDeleteBitmap(c->dib);
    c->dib = nullptr;
    c->dibPixels = nullptr;
    RiDeallocate(c->header);
    c->header = nullptr;
}

RtOpenGLDeviceContext *newRecord() {
    auto *c = static_cast<RtOpenGLDeviceContext *>(RiAllocate(sizeof(RtOpenGLDeviceContext)));
    // Cleanup and lookup rely on the zeroing: a null handle means not held, and group id 0 means
    // no group yet.
    if (c) std::memset(c, 0, sizeof *c);
    return c;
}

// Frees everything a record holds (the kernel image excepted).
RtStatus destroyRecord(RtOpenGLDeviceContext *c) {
    // Copes with half-built records, since each handle is tested first. A failed step is noted in
    // the status and the rest is still freed. The image and its data are left alone, so whoever
    // made the image must destroy it separately.
    RtStatus status = 0;
    if (c->glContext && !WgDeleteContext(c->glContext)) status |= 0x20000000;
    c->glContext = nullptr;
    if (c->dib || c->header) freeDib(c);
    // Only DCs made by WgCreateMemoryDC are deleted here. A real window's DC comes from WgGetDC
    // and has to be given back with WgReleaseDC, so the caller must do that before the record
    // goes.
    if (c->dc && (c->memoryWindow || !c->window)) {
        if (!WgDeleteDC(c->dc)) status |= 0x20000000;
    }
    c->dc = nullptr;
    // The palette comes after the DC because a memory DC may still have it selected.
    if (c->palette && !WnDeleteObject(c->palette)) status |= 0x20000000;
    RiDeallocate(c);
    return status;
}

int screenBits() {
    WnDc screen = WnGetDC(nullptr);
    int bits = screen ? WnGetDeviceCaps(screen, WN_BITSPIXEL) : 32;
    if (screen) WnReleaseDC(nullptr, screen);
    return bits;
}

// Finishes a context that draws into a memory bitmap: single buffered and in
// the group of its pixel format. When the bitmap could not be made the record
// is destroyed and the answer is null.
RtOpenGLDeviceContext *finishMemoryContext(RtOpenGLDeviceContext *c, bool bitmapReady) {
    if (!bitmapReady) {
        destroyRecord(c);
        return nullptr;
    }
    c->doubleBuffered = RI_FALSE;
    c->groupId = groupIdFor(g_device->table, c->pixelFormat);
    describe(c);
    return c;
}

// The window is stored so that findWindow can match the record; drawing goes to a bitmap in a
// memory DC. The bitmap takes the screen's depth, and a depth other than 8, 16, 24 or 32 is
// refused by RiOpenGLDeviceDIBCreate, which makes the answer null.
RtOpenGLDeviceContext *memoryWindowContextCreate(WnWindow window, RtInt32 width, RtInt32 height) {
    RtOpenGLDeviceContext *c = newRecord();
    if (!c) return nullptr;
    c->window = window;
    c->memoryWindow = RI_TRUE;
    c->bitsPerPixel = (RtNat32)screenBits();
    c->dc = WgCreateMemoryDC();
    if (!c->dc) {
        destroyRecord(c);
        return nullptr;
    }
    return finishMemoryContext(c, RiOpenGLDeviceDIBCreate(c, width, height, RI_TRUE) == 0);
}

RtOpenGLDeviceContext *imageContextCreate(RtImage *image) {
    RtOpenGLDeviceContext *c = newRecord();
    if (!c) return nullptr;
    c->image = image;
    c->dc = WgCreateMemoryDC();
    if (!c->dc) {
        destroyRecord(c);
        return nullptr;
    }
    // One missing side replaces both, and the chosen size is written back into the caller's image.
    // This must precede the data allocation and the bitmap, which both work from the image's size.
    if (image->width == 0 || image->height == 0) {
        RtInt32 w, h;
        viewResolution(w, h);
        image->width = (RtNat32)w, image->height = (RtNat32)h;
    }
    c->bitsPerPixel = image->bitsPerPixel;
    return finishMemoryContext(c, RiImageAllocateData(image) == 0 &&
                                      RiOpenGLDeviceDIBCreate(c, (RtInt32)image->width, (RtInt32)image->height,
                                                              RI_FALSE) == 0);
}

// Makes the context whose display lists a share group hangs on. It is of the same kind as c, and 8
// by 8 where it draws into memory. It is not put in the table's context list; the group owns it,
// so lookups by window or image do not return it.
RtOpenGLDeviceContext *masterFor(RtOpenGLDeviceContext *c) {
    if (c->image) {
        RtImage *small = RiImageCreate();
        if (!small) return nullptr;
        small->width = small->height = 8;
        small->bitsPerPixel = c->image->bitsPerPixel;
        RtOpenGLDeviceContext *m = imageContextCreate(small);
        // A successful master keeps this image in its image field, and the code that destroys the
        // master must free it. On failure no record refers to it any more, so it is freed here.
        if (!m) RiImageDestroy(small);
        return m;
    }
    if (c->memoryWindow) return memoryWindowContextCreate(c->window, 8, 8);
    return RiOpenGLDeviceWindowContextCreate(c->window, c->pixelFormat);
}

// Pushes a new context, making a share group for it when it has none, and
// makes it the current context.
RtStatus adopt(RtOpenGLDeviceContext *c) {
    // Takes over c. On a status of 2 the record has been destroyed and must not be touched again,
    // while 0x20000000 means that only list sharing failed and c is still in the list and current.
    RtOpenGLContextTable *t = g_device->table;
    RtStatus status = 0;
    if (c->groupId == 0) {
        RtOpenGLDeviceContext *master = masterFor(c);
        auto *group = static_cast<RtOpenGLShareGroup *>(RiAllocate(sizeof(RtOpenGLShareGroup)));
        // Both allocations are tried before either is checked, so this branch has to undo
        // whichever one succeeded.
        if (!master || !group) {
            if (master) {
                // The image pointer is read before destroyRecord frees the record that holds it.
                RtImage *small = master->image;
                destroyRecord(master);
                if (small) RiImageDestroy(small);
            }
            RiDeallocate(group);
            destroyRecord(c);
            diagnostic(2, 1048);
            return 2;
        }
        group->master = master;
        group->pixelFormat = master->pixelFormat;
        group->groupId = newGroupId(t);
        // As an example, the first window of pixel format 7 arrives with id 0 and gets a master
        // and a new id here. A second window of format 7 finds that id through groupIdFor, skips
        // this block and shares lists with the same master.
        master->groupId = c->groupId = group->groupId;
        group->next = t->groups;
        t->groups = group;
    }
    c->next = t->contexts;
    t->contexts = c;
    if (g_device->shareLists) {
        for (RtOpenGLShareGroup *g = t->groups; g; g = g->next) {
            if (g->groupId != c->groupId) continue;
            // The master is the source and c the receiver. Sharing is done before c is used, since
            // WGL wants the receiving context to have no display lists of its own.
            if (!WgShareLists(g->master->glContext, c->glContext)) {
                diagnostic(0x20000000, 1058);
                status = 0x20000000;
            }
            break;
        }
    }
    // This only records the choice in the table; OpenGL is bound later, in
    // RiOpenGLDeviceContextActivate.
    t->current = c;
    return status;
}

RtOpenGLDeviceContext *findWindow(WnWindow window) {
    for (RtOpenGLDeviceContext *c = g_device->table->contexts; c; c = c->next)
        if (c->window == window) return c;
    return nullptr;
}

// Window records have a null image. Skipping them keeps a null argument from imageDestroy from
// matching one.
RtOpenGLDeviceContext *findImage(RtImage *image) {
    for (RtOpenGLDeviceContext *c = g_device->table->contexts; c; c = c->next)
        if (!c->window && c->image == image) return c;
    return nullptr;
}

} // namespace

RtStatus remove(RtOpenGLDeviceContext *c) {
    RtOpenGLContextTable *t = g_device->table;
    // Walking the address of each link lets the first record be unlinked in the same way as the
    // others.
    RtOpenGLDeviceContext **link = &t->contexts;
    while (*link && *link != c) link = &(*link)->next;
    if (!*link) return 0x20000000;
    *link = c->next;
    // Both table pointers are cleared before the record is freed, so neither is left dangling.
    if (t->current == c) t->current = nullptr;
    if (t->secondary == c) t->secondary = nullptr;
    // Without sharing the id belonged to this context alone, so its end is announced now. With
    // sharing the group and its master live on until terminateContexts, and a later context of the
    // same format can join them again.
    if (!g_device->shareLists && g_device->releaseNotify) g_device->releaseNotify(c->groupId);
    destroyRecord(c);
    return 0;
}

// Undoes RiOpenGLDeviceContextActivate and must follow it on the same record: the control word
// restored here is saved there, and a fresh record holds 0. A pending invalid operation is
// reported but does not change the status.
RtStatus release(RtOpenGLDeviceContext *c) {
    if (!c) return 2;
    RtStatus status = 0;
    if (WgFpClearInvalid()) {
        RiDiagnosticBegin(0x8000000, 1057, MODULE);
        RiDiagnosticEnd();
    }
    WgFpControlSet(c->savedControlWord);
    if (!WgMakeCurrent(nullptr, nullptr)) {
        diagnostic(2, 1054);
        status = 2;
    }
    // Only a real window's DC is given back after each use. Memory DCs stay in the record together
    // with their bitmap.
    if (c->window && !c->memoryWindow && c->dc) {
        if (!WgReleaseDC(c->window, c->dc)) {
            diagnostic(2, 1054);
            status = 2;
        }
        c->dc = nullptr;
    }
    return status;
}

// Finds or creates the window's record and marks it current. The pixel format argument counts only
// when a real window context is created; an existing record or a memory window ignores it.
RtStatus windowMakeCurrent(WnWindow window, RtInt32 pixelFormat) {
    if (g_device->mode == RI_OPENGL_DEVICE_MODE_EXTERNAL) return 0;
    if (RtOpenGLDeviceContext *c = findWindow(window)) {
        g_device->table->current = c;
        return 0;
    }
    RtOpenGLDeviceContext *c = nullptr;
    if (g_device->software && g_device->offscreen) {
        // The starting size need not match the view, because activation rebuilds a memory window's
        // bitmap when the view's resolution differs.
        RtInt32 w = 8, h = 8;
        if (g_device->mode == RI_OPENGL_DEVICE_MODE_AUTOMATIC) viewResolution(w, h);
        c = memoryWindowContextCreate(window, w, h);
        if (!c) diagnostic(2, 1048);
    } else {
        c = RiOpenGLDeviceWindowContextCreate(window, pixelFormat);
    }
    if (!c) return 2;
    return adopt(c);
}

RtStatus imageMakeCurrent(RtImage *image) {
    if (g_device->mode == RI_OPENGL_DEVICE_MODE_EXTERNAL) return 0;
    if (!image) return 2;
    if (RtOpenGLDeviceContext *c = findImage(image)) {
        g_device->table->current = c;
        return 0;
    }
    RtOpenGLDeviceContext *c = imageContextCreate(image);
    if (!c) {
        diagnostic(2, 1048);
        return 2;
    }
    return adopt(c);
}

// Answers 2 when the window has no record. In external mode the table is not consulted and the
// answer is 0.
RtStatus windowDestroy(WnWindow window) {
    if (g_device->mode == RI_OPENGL_DEVICE_MODE_EXTERNAL) return 0;
    RtOpenGLDeviceContext *c = findWindow(window);
    return c ? remove(c) : 2;
}

RtStatus imageDestroy(RtImage *image) {
    if (g_device->mode == RI_OPENGL_DEVICE_MODE_EXTERNAL) return 0;
    RtOpenGLDeviceContext *c = findImage(image);
    return c ? remove(c) : 2;
}

RtStatus terminateContexts() {
    RtOpenGLContextTable *t = g_device->table;
    RtStatus status = 0;
    // Comes before the records are freed, because destroyRecord does not give back a real window's
    // DC.
    if (t->bound && t->current) status |= release(t->current) & 0x20000000;
    while (RtOpenGLDeviceContext *c = t->contexts) {
        t->contexts = c->next;
        if (!g_device->shareLists && g_device->releaseNotify) g_device->releaseNotify(c->groupId);
        status |= destroyRecord(c);
    }
    // Masters are absent from the context list, so they are freed here with their groups, after
    // the contexts that share their lists. The small image is read first because destroyRecord
    // frees the record pointing to it.
    while (RtOpenGLShareGroup *g = t->groups) {
        t->groups = g->next;
        if (g_device->releaseNotify) g_device->releaseNotify(g->groupId);
        RtImage *small = g->master->image;
        status |= destroyRecord(g->master);
        if (small) RiImageDestroy(small);
        RiDeallocate(g);
    }
    // Group ids are not handed out again within the process: objects cached
    // under an id of a group that is gone must never match a later group.
    t->groupCounter = 0;
    t->bound = RI_FALSE;
    t->secondary = nullptr;
    t->current = nullptr;
    t->imageBegun = RI_FALSE;
    return status;
}

} // namespace ogldev

using namespace ogldev;

extern "C" {

// Walks the formats once and keeps the best so far in b. The criteria rank as acceleration,
// colour, depth, then the tie-breaks: a format that loses on one is dropped at once, and one that
// wins sets better, so later preferences cannot reject it. Exact demands and the buffering test
// still can. The answer is a format index, or 0 when nothing fits.
RtInt32 RiOpenGLDeviceChoosePixelFormat(WgDc dc, RtNat32 required, RtInt32 acceleration, RtInt32 colour, RtInt32 depth,
                                        RtInt32 buffering, RtInt32 exactColour) {
    // With no descriptor to fill, the call is made for its return value, the highest format index.
    // Indices start at 1, which leaves 0 free to mean none.
    const int count = WgDescribePixelFormat(dc, 1, 0, nullptr);
    int best = 0;
    WgPixelFormat b{};
    for (int i = 1; i <= count; ++i) {
        WgPixelFormat f{};
        if (!WgDescribePixelFormat(dc, i, sizeof f, &f)) continue;
        const bool have = best != 0;
        bool better = false;
        if (f.pixelType != WG_PFD_TYPE_RGBA || (f.flags & required) != required || !(f.flags & WG_PFD_SUPPORT_OPENGL))
            continue;
        const uint32_t mask = WG_PFD_GENERIC_FORMAT | WG_PFD_GENERIC_ACCELERATED;
        const uint32_t gf = f.flags & mask, gb = b.flags & mask;
        // In gf, 0 marks a full vendor driver, the generic flag alone marks software, and both
        // flags mark a generic format with partial acceleration. Mode 1 refuses the last kind and
        // prefers a vendor driver to software; 2 and 6 take software only, 3 anything but
        // software, 4 only both flags, 5 only neither.
        switch (acceleration) {
        case 1:
            if (gf == mask) continue;
            if (have && gf == WG_PFD_GENERIC_FORMAT && gb != WG_PFD_GENERIC_FORMAT) continue;
            if (have && gf == 0 && gb == WG_PFD_GENERIC_FORMAT) better = true;
            break;
        case 2:
        case 6:
            if (gf != WG_PFD_GENERIC_FORMAT) continue;
            break;
        case 3:
            if (gf == WG_PFD_GENERIC_FORMAT) continue;
            break;
        case 4:
            if (gf != mask) continue;
            break;
        case 5:
            if (gf != 0) continue;
            break;
        default: break;
        }
        const int c = f.colorBits, cb = b.colorBits;
        // Mode 1 looks for the fewest colour bits above zero and mode 5 for the most; the others
        // demand an exact count. In mode 5, with a best of 16 bits, a 32-bit format wins, and a
        // 24-bit one seen afterwards is dropped unless it already won on acceleration.
        switch (colour) {
        case 1:
            if (c == 0) continue;
            if (have && !better && c > cb) continue;
            if (have && c < cb) better = true;
            break;
        case 2: if (c != 8) continue; break;
        case 3: if (c != 16) continue; break;
        case 4: if (c != 24) continue; break;
        case 5:
            if (c == 0) continue;
            if (have && !better && c < cb) continue;
            if (have && c > cb) better = true;
            break;
        case 6: if (c != exactColour) continue; break;
        default: break;
        }
        const int d = f.depthBits, db = b.depthBits;
        // Mode 0 prefers the shallowest depth buffer and mode 6 the deepest. Mode 2 leans to the
        // smallest depth of at least 16 bits: 24 replaces 32, and 32 does not replace 24.
        switch (depth) {
        case 0:
            if (have && !better && d > db) continue;
            if (have && d < db) better = true;
            break;
        case 2:
            if (d == 0) continue;
            if (have && !better && db >= 16 && d > db) continue;
            if (have && d >= 16 && d < db) better = true;
            break;
        case 3: if (d != 16) continue; break;
        case 4: if (d != 24) continue; break;
        case 5: if (d != 32) continue; break;
        case 6:
            if (d == 0) continue;
            if (have && !better && d < db) continue;
            if (have && d > db) better = true;
            break;
        default: break;
        }
        if (buffering == 1 && (f.flags & WG_PFD_DOUBLEBUFFER)) continue;
        if (buffering == 2 && !(f.flags & WG_PFD_DOUBLEBUFFER)) continue;
        // Reached undecided only when no earlier criterion settled it. More stencil bits win, then
        // exchange swapping, then doing without a palette. On a full tie the earlier index stays.
        if (have && !better) {
            if (f.stencilBits < b.stencilBits) continue;
            if (f.stencilBits > b.stencilBits) {
                better = true;
            } else {
                const bool fx = f.flags & WG_PFD_SWAP_EXCHANGE, bx = b.flags & WG_PFD_SWAP_EXCHANGE;
                if (!fx && bx) continue;
                if (fx && !bx) {
                    better = true;
                } else {
                    const uint32_t pal = WG_PFD_NEED_PALETTE | WG_PFD_NEED_SYSTEM_PALETTE;
                    const bool fp = f.flags & pal, bp = b.flags & pal;
                    if (!bp) continue;
                    if (!fp && bp) better = true;
                    else continue;
                }
            }
        }
        if (!have || better) {
            best = i;
            b = f;
        }
    }
    return best;
}

// Creates the GL context for a real window and returns a record with no DC; activation fetches one
// each time. The record is not in the table yet, so the caller must pass it to adopt or own it as
// a master.
RtOpenGLDeviceContext *RiOpenGLDeviceWindowContextCreate(WnWindow window, RtInt32 pixelFormat) {
    if (!g_device) return nullptr;
    const uint32_t style = WnGetWindowStyle(window);
    bool parentDc = false;
    if (WnGetClassName) {
        char name[512] = {};
        WnWindowClass cls{};
        // If the name or the class cannot be read, parentDc stays false and the window is judged
        // by its styles alone.
        if (WnGetClassName(window, name, 511) > 0 && WnGetClassInfo(nullptr, name, &cls))
            parentDc = (cls.style & WN_CS_PARENTDC) != 0;
    }
    const bool clipChildren = style & WN_WS_CLIPCHILDREN, clipSiblings = style & WN_WS_CLIPSIBLINGS;
    if ((!clipChildren && !clipSiblings) || parentDc) {
        RiDiagnosticBegin(2, 1050, MODULE);
        if (!clipChildren) RiDiagnosticString("Window requires WS_CLIPCHILDREN style defined\n");
        if (!clipSiblings) RiDiagnosticString("Window requires WS_CLIPSIBLINGS style defined\n");
        if (parentDc) RiDiagnosticString("Window requires it's own device context\n");
        RiDiagnosticEnd();
        return nullptr;
    }
    RtOpenGLDeviceContext *c = newRecord();
    if (!c) return nullptr;
    c->window = window;
    c->dc = WgGetDC(window);
    if (!c->dc) {
        RiDeallocate(c);
        diagnostic(2, 1048);
        return nullptr;
    }
    // Windows lets a window's pixel format be set only once, so a format already present overrides
    // the requested one.
    RtInt32 format = WgGetPixelFormat(c->dc);
    if (!format) {
        format = pixelFormat;
        const RtInt32 buffering = g_device->doubleBuffer ? 2 : 1;
        // The first search wants a vendor driver, the second takes software formats. Both ask for
        // the most colour and depth bits. In software mode the first search is skipped.
        if (format == 0 && !g_device->software)
            format = RiOpenGLDeviceChoosePixelFormat(c->dc, WG_PFD_DRAW_TO_WINDOW, 5, 5, 6, buffering, 0);
        if (format == 0) format = RiOpenGLDeviceChoosePixelFormat(c->dc, WG_PFD_DRAW_TO_WINDOW, 2, 5, 6, buffering, 0);
        WgPixelFormat f{};
        if (format == 0 || !WgDescribePixelFormat(c->dc, format, sizeof f, &f) || !WgSetPixelFormat(c->dc, format, &f)) {
            // The error paths here undo things by hand, since destroyRecord would leave the
            // window's DC unreleased.
            WgReleaseDC(window, c->dc);
            RiDeallocate(c);
            diagnostic(2, 1048);
            return nullptr;
        }
    }
    c->pixelFormat = format;
    // Has to follow the pixel format, because the palette is derived from the format set on the
    // DC.
    c->palette = RiOpenGLDevicePaletteCreate(c->dc);
    c->glContext = WgCreateContext(c->dc);
    if (!c->glContext) {
        if (c->palette) WnDeleteObject(c->palette);
        WgReleaseDC(window, c->dc);
        RiDeallocate(c);
        diagnostic(2, 1048);
        return nullptr;
    }
    c->doubleBuffered = g_device->doubleBuffer ? RI_TRUE : RI_FALSE;
    describe(c);
    // A WGL context outlives the DC it was created with, so the DC can go back to the window now.
    WgReleaseDC(window, c->dc);
    c->dc = nullptr;
    c->groupId = groupIdFor(g_device->table, c->pixelFormat);
    return c;
}

// Builds the bitmap, palette and GL context in local variables and stores them in the record only
// when all have succeeded, so a failure leaves the record's fields as they were. A record that
// already has a bitmap must go through freeDib first, or the old handles are overwritten and lost.
RtStatus RiOpenGLDeviceDIBCreate(RtOpenGLDeviceContext *c, RtInt32 width, RtInt32 height, RtBoolean withPalette) {
    if (!c || !c->dc || width <= 0 || height <= 0) return 2;
    const RtNat32 bits = c->bitsPerPixel;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return 2;
    // The header, followed by the three masks of a 16-bit layout.
    auto *header = static_cast<WnBitmapInfoHeader *>(RiAllocate(sizeof(WnBitmapInfoHeader) + 3 * sizeof(uint32_t)));
    if (!header) return 2;
    std::memset(header, 0, sizeof(WnBitmapInfoHeader) + 3 * sizeof(uint32_t));
    header->size = 40;
    header->width = width;
    // A positive height makes a bottom-up bitmap, whose first row in memory is the lowest one, as
    // in OpenGL.
    header->height = height;
    header->planes = 1;
    header->bitCount = (uint16_t)bits;
    header->compression = WN_BI_RGB;
    // The size of the rows as the DIB lays them out: 4-byte aligned rows of
    // the DIB's own bit count.
    header->sizeImage = (uint32_t)((((int64_t)width * bits + 31) / 32) * 4 * height);
    uint32_t usage = WN_DIB_RGB_COLORS;
    if (bits == 16) {
        header->compression = WN_BI_BITFIELDS;
        // Red, green and blue take 5, 6 and 5 bits, or 5 each when the screen is not 565. The
        // masks go straight after the header, in the extra space allocated for them.
        uint32_t masks[3] = {0xF800, 0x7E0, 0x1F};
        if (!WgScreen565()) masks[0] = 0x7C00, masks[1] = 0x3E0;
        std::memcpy(header + 1, masks, sizeof masks);
    } else if (bits == 8) {
        usage = WN_DIB_PAL_COLORS;
    }
    void *pixels = nullptr;
    WgBitmap dib = WgCreateDIBSection(reinterpret_cast<const WnBitmapInfo *>(header), usage, &pixels);
    if (!dib) {
        RiDeallocate(header);
        return 2;
    }
    // The bitmap must be selected before a format is chosen and set, since the context is to draw
    // into this bitmap. After a resize the DC already has a format, and the search is skipped.
    WgBitmap previous = WgSelectBitmap(c->dc, dib);
    RtInt32 format = WgGetPixelFormat(c->dc);
    // Asks for a software, single-buffered format with exactly the bitmap's colour bits and a
    // 32-bit depth buffer.
    if (!format) format = RiOpenGLDeviceChoosePixelFormat(c->dc, WG_PFD_DRAW_TO_BITMAP, 2, 6, 5, 1, (RtInt32)bits);
    WgPixelFormat f{};
    WnPalette palette = nullptr;
    WgContext gl = nullptr;
    bool ok = previous && format && WgDescribePixelFormat(c->dc, format, sizeof f, &f) && WgSetPixelFormat(c->dc, format, &f);
    if (ok && withPalette && !c->palette) palette = RiOpenGLDevicePaletteCreate(c->dc);
    if (ok) gl = WgCreateContext(c->dc);
    // One test covers each failure above, because gl stays null unless the whole chain succeeded.
    // The bitmap is deselected before it is deleted.
    if (!gl) {
        if (previous) WgSelectBitmap(c->dc, previous);
        WgDeleteBitmap(dib);
        RiDeallocate(header);
        if (palette) WnDeleteObject(palette);
        diagnostic(2, 1048);
        return 2;
    }
    if (palette) {
        WnPaletteEntry entries[256];
        uint32_t n = WnGetPaletteEntries(palette, 0, 256, entries);
        WnRgbQuad quads[256];
        // Palette entries run red, green, blue while a DIB colour table runs blue, green, red, so
        // the fields are copied by name.
        for (uint32_t i = 0; i < n; ++i) quads[i] = WnRgbQuad{entries[i].blue, entries[i].green, entries[i].red, 0};
        WgSetDIBColorTable(c->dc, 0, n, quads);
        c->palette = palette;
    }
    c->dib = dib;
    c->header = header;
    c->dibPixels = pixels;
    c->previousBitmap = previous;
    c->glContext = gl;
    c->pixelFormat = format;
    return 0;
}

// Answers null when the format needs no palette or has more than 8 colour bits, so n is at most
// 256. On success the palette is left selected in the DC, and the caller owns it.
WnPalette RiOpenGLDevicePaletteCreate(WgDc dc) {
    WgPixelFormat f{};
    const int format = WgGetPixelFormat(dc);
    if (!format || !WgDescribePixelFormat(dc, format, sizeof f, &f) || !(f.flags & WG_PFD_NEED_PALETTE)) return nullptr;
    if (f.colorBits > 8) return nullptr;
    const uint32_t n = 1u << f.colorBits;
    auto *lp = static_cast<WnLogPalette *>(RiAllocate(sizeof(WnLogPalette) + n * sizeof(WnPaletteEntry)));
    if (!lp) return nullptr;
    lp->version = 0x300;
    lp->count = (uint16_t)n;
    // Cuts one component out of the index and stretches it to 0 to 255. Index 181 with shift 0 and
    // 3 bits gives 5, and 5 * 255 / 7 is 182; with shift 6 and 2 bits it gives 2, and 2 * 255 / 3
    // is 170. A component of no bits gives 0 and avoids a division by zero.
    auto level = [](uint32_t i, int shift, int bits) {
        const uint32_t max = (1u << bits) - 1;
        return max ? (uint8_t)(((i >> shift) & max) * 255 / max) : (uint8_t)0;
    };
    for (uint32_t i = 0; i < n; ++i)
        lp->entries[i] = WnPaletteEntry{level(i, f.redShift, f.redBits), level(i, f.greenShift, f.greenBits),
                                        level(i, f.blueShift, f.blueBits), 0};
    WnPalette palette = WnCreatePalette(lp);
    RiDeallocate(lp);
    if (palette) {
        WgSelectPalette(dc, palette, 0);
        WgRealizePalette(dc);
    }
    return palette;
}

// Binds c to the calling thread. After success, release must be called to undo it; on failure the
// window's DC and the control word have already been put back here.
RtStatus RiOpenGLDeviceContextActivate(RtOpenGLDeviceContext *c) {
    if (!c || !g_device) return 2;
    // Saved before the mask changes, so that release can restore the caller's own setting.
    c->savedControlWord = WgFpControlGet();
    WgFpMaskInvalid();
    bool ok = true;
    if (c->memoryWindow) {
        RtInt32 w, h;
        viewResolution(w, h);
        // When the view goes from 640 by 480 to 800 by 600, say, the bitmap has to be replaced,
        // and the GL context with it, since that was created for the old one.
        if (c->header && (c->header->width != w || c->header->height != h)) {
            WgDeleteContext(c->glContext);
            c->glContext = nullptr;
            freeDib(c);
            // The DC keeps its pixel format; the palette is kept.
            ok = RiOpenGLDeviceDIBCreate(c, w, h, RI_FALSE) == 0;
            // The replacement context starts without the group's lists, so it is joined to the
            // master again before it is made current.
            if (ok && g_device->shareLists) {
                for (RtOpenGLShareGroup *g = g_device->table->groups; g; g = g->next)
                    if (g->groupId == c->groupId) WgShareLists(g->master->glContext, c->glContext);
            }
        }
    } else if (c->window) {
        c->dc = WgGetDC(c->window);
        ok = c->dc != nullptr;
    }
    // A window's DC is newly fetched on each activation, so the palette has to be selected and
    // realized again.
    if (ok && c->palette) {
        WgSelectPalette(c->dc, c->palette, 0);
        WgRealizePalette(c->dc);
    }
    if (ok) ok = WgMakeCurrent(c->dc, c->glContext) != 0;
    if (!ok) {
        if (c->window && !c->memoryWindow && c->dc) {
            WgReleaseDC(c->window, c->dc);
            c->dc = nullptr;
        }
        WgFpControlSet(c->savedControlWord);
        diagnostic(2, 1052);
        return 2;
    }
    return 0;
}

RtOpenGLContextTable *RiOpenGLDeviceContextTable(void) { return g_device ? g_device->table : nullptr; }

} // extern "C"
