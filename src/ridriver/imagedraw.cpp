// imagedraw.cpp - images and drivers: display-format images, drawing an
// image through a driver, converting an image to the display's format
// through the in-memory image driver, and reading image files through the
// image-file drivers.
#include <cctype>
#include <cstdint>
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/risysfile.h"
#include "quarn/risysprogress.h"
#include "quarn/risystem.h"
#include "ridriver/imageint.h"

namespace {

constexpr RtControlId CONTROL_TEXTURE_PATH = 0x50018u; // the shading module's texture search path
constexpr RtModuleId MODULE_SHADING = 5;
constexpr RtNat32 PROGRESS_READ_BEGIN = 0x1A0102u;
constexpr RtNat32 PROGRESS_READ_END = 0x1A0108u;

typedef RtImage *(*RtImageReadFunc)(const char *name);

// The format and depth of a display image, from the recorded display map.
bool displayFormat(RtNat32 *bits) {
    // Answers false without a message while no map is recorded, and with a debug message for a
    // kind not listed; bits is then left alone.
    RtDriverModuleState *s = drvState();
    if (!s || !s->displayMap.recorded) return false;
    switch (s->displayMap.kind) {
    case 1: *bits = 24; return true;
    case 3:
    case 4:
    case 6: *bits = 8; return true;
    default:
        RiDiagnosticBegin(RI_SEVERITY_DEBUG, DIAG_DISPLAY_KIND, RI_MODULE_DRIVER);
        RiDiagnosticInt32(1);
        RiDiagnosticEnd();
        return false;
    }
}

// Finds the display's format, opening the display for a moment when it has
// not told it yet. False (with the debug diagnostics) when it stays unknown.
bool chooseDisplayFormat(RtNat32 *bits) {
    RtDriverModuleState *s = drvState();
    if (!s) return false;
    if (s->displayMap.recorded) return displayFormat(bits);
    RtDriver *display = s->displayDriver;
    if (!display) {
        imgDiag(RI_SEVERITY_DEBUG, DIAG_NO_DISPLAY_DRIVER);
        imgDiag(RI_SEVERITY_DEBUG, DIAG_NO_DISPLAY_FORMAT);
        return false;
    }
    // drvPop runs only after a successful drvPush, which keeps the two paired. The result of the
    // display's begin is not looked at: what counts is whether the map is recorded afterwards.
    if (!display->open && drvPush(display) == 0) {
        // The display sets its colour map up as the active driver.
        RtDrvOpVoid begin = (RtDrvOpVoid)display->slot[RI_DRIVER_SLOT(RI_DRIVER_DISPLAY_BEGIN)];
        RtDrvOpVoid end = (RtDrvOpVoid)display->slot[RI_DRIVER_SLOT(RI_DRIVER_DISPLAY_END)];
        if (begin) begin();
        if (end) end();
        drvPop();
    }
    if (s->displayMap.recorded) return displayFormat(bits);
    imgDiag(RI_SEVERITY_DEBUG, DIAG_DISPLAY_SILENT, display->name ? display->name : "");
    imgDiag(RI_SEVERITY_DEBUG, DIAG_NO_DISPLAY_FORMAT);
    return false;
}

// Whether every row of the image's pixels can be read.
bool readableRows(const RtImage *m) {
    return m->data && m->width && m->height && imgBytesPerPixel(m) &&
           (uint64_t)m->rowSize >= (uint64_t)m->width * imgBytesPerPixel(m);
}

RtStatus integerCopy(RtDriver *driver, RtImage *m) {
    RtNat32 xmin = m->xmin, xmax = m->xmax, ymin = m->ymin, ymax = m->ymax;
    // A window never set (all zero) is the whole image; a set window is
    // taken as it stands, a one-column or one-row window included.
    if (!xmin && !xmax && !ymin && !ymax) {
        // A width of 0 must not become 0 - 1 = 4294967295; the end stays 0 and the image is
        // refused below with 18.
        xmax = m->width ? m->width - 1 : 0;
        ymax = m->height ? m->height - 1 : 0;
    }
    if (!readableRows(m) || xmin > xmax || ymin > ymax || xmax >= m->width || ymax >= m->height) return 18;
    const RtInt32 xoff = (RtInt32)m->xoffset, yoff = (RtInt32)m->yoffset;
    // Takes sums made in 64 bits and clamps them to 0 .. INT32_MAX: xmin 10 with xoffset -30 gives
    // -20 and begins at 0. The row numbers sent with the scans are not clamped.
    auto atLeast0 = [](int64_t v) { return (RtInt32)(v < 0 ? 0 : (v > INT32_MAX ? INT32_MAX : v)); };
    RtStatus status = RiDriverImageBegin(driver, atLeast0((int64_t)xmin + xoff), atLeast0((int64_t)xmax + xoff),
                                         atLeast0((int64_t)yoff + ymin), atLeast0((int64_t)yoff + ymax));
    if (RI_STATUS_FAILED(status)) return status;
    const RtNat32 bpp = imgBytesPerPixel(m);
    const RtNat8 *first = m->data + (size_t)ymin * m->rowSize + (size_t)xmin * bpp;
    RtInt32 *buffer = nullptr;
    if (m->format == RI_IMAGE_FORMAT_RGB8) {
        if (m->bitsPerPixel != 24 && m->bitsPerPixel != 32) {
            status |= RI_DRIVER_NOT_PERFORMED;
        } else {
            for (RtNat32 row = ymin; row <= ymax; ++row) {
                const RtNat8 *p = first + (size_t)(row - ymin) * m->rowSize;
                RtInt32 y = (RtInt32)((int64_t)yoff + row);
                RtStatus r = m->bitsPerPixel == 24 ? RiDriverScanRGBNat8(driver, y, p) : RiDriverScanRGBANat8(driver, y, p);
                // Codes that are not failures are gathered and returned at the end; a failure
                // stops the rows but still leads to RiDriverImageEnd, which pairs with the
                // successful begin.
                status |= r;
                if (RI_STATUS_FAILED(r)) break;
            }
        }
    } else if (m->format == RI_IMAGE_FORMAT_DISPLAY) {
        if (m->bitsPerPixel != 8 && m->bitsPerPixel != 24) {
            status |= RI_DRIVER_NOT_PERFORMED;
        } else if (!(buffer = (RtInt32 *)RiAllocate(sizeof(RtInt32) * m->width))) {
            status |= 6;
        } else {
            const RtNat32 n = xmax - xmin + 1;
            for (RtNat32 row = ymin; row <= ymax; ++row) {
                const RtNat8 *p = first + (size_t)(row - ymin) * m->rowSize;
                // Display pixels of 24 bits are sent with the first byte highest: 12 34 56 (hex)
                // becomes 0x123456, the reverse of pixelNumber in image.cpp. The buffer holds
                // m->width entries, and n cannot exceed the width.
                for (RtNat32 i = 0; i < n; ++i)
                    buffer[i] = m->bitsPerPixel == 8
                                    ? p[i]
                                    : (RtInt32)((RtNat32)p[3 * i] << 16 | (RtNat32)p[3 * i + 1] << 8 | p[3 * i + 2]);
                RtStatus r = RiDriverScanIndex(driver, (RtInt32)((int64_t)yoff + row), buffer);
                status |= r;
                if (RI_STATUS_FAILED(r)) break;
            }
        }
    } else {
        // RI_IMAGE_FORMAT_BYTE also ends up here: RiDriverCopyImage sends it to this function, and
        // it is answered with "not performed" after an image begin and end without rows.
        RiDiagnosticBegin(RI_SEVERITY_DEBUG, DIAG_COPY_FORMAT, RI_MODULE_DRIVER);
        RiDiagnosticNat32(m->format);
        RiDiagnosticEnd();
        status |= RI_DRIVER_NOT_PERFORMED;
    }
    status |= RiDriverImageEnd(driver);
    RiDeallocate(buffer);
    return status;
}

// Sends the whole image from 0, 0; unlike integerCopy it takes no notice of window or offsets.
// Each row is gathered into an array of RtFloat, because the pixels may be wider than 12 bytes and
// need not be aligned.
RtStatus floatCopy(RtDriver *driver, RtImage *m) {
    if (!readableRows(m) || imgBytesPerPixel(m) < 12) return 18;
    RtStatus status = RiDriverImageBegin(driver, 0, (RtInt32)m->width - 1, 0, (RtInt32)m->height - 1);
    if (RI_STATUS_FAILED(status)) return status;
    RtFloat *row = (RtFloat *)RiAllocate(sizeof(RtFloat) * 3 * (size_t)m->width);
    if (!row) {
        status |= 6;
    } else {
        for (RtNat32 y = 0; y < m->height; ++y) {
            const RtNat8 *p = m->data + (size_t)y * m->rowSize;
            for (RtNat32 i = 0; i < 3 * m->width; ++i) {
                float f;
                memcpy(&f, p + (size_t)(i / 3) * imgBytesPerPixel(m) + (i % 3) * sizeof(float), sizeof f);
                row[i] = f;
            }
            RtStatus r = RiDriverScanRGBFloat(driver, (RtInt32)y, row);
            status |= r;
            if (RI_STATUS_FAILED(r)) break;
        }
    }
    status |= RiDriverImageEnd(driver);
    RiDeallocate(row);
    return status;
}

// The cast matters: tolower is undefined for negative char values other than EOF.
void lowerCase(char *text) {
    for (; *text; ++text) *text = (char)tolower((unsigned char)*text);
}

bool builtIn(const RtDriverModuleState *s, const RtDriver *d) {
    return d == s->nullDriver || d == s->imageDriver || d == s->multipleDriver;
}

// 0 means the driver accepts the image's file; a driver without the slot counts as refusing.
RtStatus inputTest(RtDriver *d, RtImage *m) {
    RtDrvOpImage test = (RtDrvOpImage)d->slot[RI_DRIVER_SLOT(RI_DRIVER_INPUT_TEST)];
    return test ? test(m) : RI_DRIVER_NOT_PERFORMED;
}

} // namespace

extern "C" {

// When the display's format stays unknown the result is an ordinary 24-bit RGB8 image, so look at
// its format before treating it as a display image. It has no size or pixels yet.
RtImage *RiDisplayImageCreate(void) {
    RtNat32 bits = 24;
    if (chooseDisplayFormat(&bits)) {
        RtImage *m = RiImageCreate();
        if (m) {
            m->format = RI_IMAGE_FORMAT_DISPLAY;
            m->bitsPerPixel = bits;
        }
        return m;
    }
    return RiImageCreate();
}

// The driver is enabled only when one is given; a null is passed on as it is to the calls that
// follow. Formats without a case answer 0 with nothing drawn.
RtStatus RiDriverCopyImage(RtDriver *driver, RtImage *image) {
    if (!image) {
        imgDiag(RI_SEVERITY_DEBUG, DIAG_COPY_NO_IMAGE);
        return 18;
    }
    if (!imgFindNode(image)) return 18;
    if (driver) {
        RtStatus s = RiDriverEnable(driver);
        if (RI_STATUS_FAILED(s)) return s;
    }
    if (RiDriverImageType(driver, 2) != 0) {
        imgDiag(RI_SEVERITY_DEBUG, DIAG_COPY_REFUSED);
        return 2;
    }
    switch (image->format) {
    case RI_IMAGE_FORMAT_RGB8:
    case RI_IMAGE_FORMAT_DISPLAY:
    case RI_IMAGE_FORMAT_BYTE: return integerCopy(driver, image);
    case RI_IMAGE_FORMAT_FLOAT: return floatCopy(driver, image);
    default: return 0;
    }
}

// On success out holds a new image that the caller must destroy, also for a source already in
// display format, which is duplicated. Otherwise the RGB rows are scanned into the image driver,
// whose target is the new image.
RtStatus RiImageToDisplayFmt(RtImage *image, RtImage **out) {
    if (!out) return RI_ERR_BAD_ARG;
    if (image && image->format == RI_IMAGE_FORMAT_DISPLAY) return RiImageDup(image, out);
    *out = nullptr;
    if (!imgFindNode(image)) return RI_ERR_BAD_ARG;
    if (image->format != RI_IMAGE_FORMAT_RGB8) return RI_DRIVER_NOT_ACCEPTED;
    if (!readableRows(image) || (image->bitsPerPixel != 24 && image->bitsPerPixel != 32)) return 18;
    RtImage *m = RiDisplayImageCreate();
    if (!m) return 2;
    m->width = image->width;
    m->height = image->height;
    RtStatus status = RiImageAllocateData(m);
    if (status) {
        RiImageDestroy(m);
        return status;
    }
    RtDriver *drv = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
    status = RiDriverDisplayBegin(drv);
    RtData target;
    memset(&target, 0, sizeof target);
    target.type = RI_TYPE_GENERICPTR;
    // The driver is given the address itself, so m must stay alive until RiDriverDisplayEnd.
    target.u.ptr = m;
    status |= RiDriverSetControl(drv, RI_CONTROL_DRIVER_IMAGE, &target);
    status |= RiDriverImageBegin(drv, 0, (RtInt32)m->width - 1, 0, (RtInt32)m->height - 1);
    if (!RI_STATUS_FAILED(status)) {
        for (RtNat32 y = 0; y < image->height; ++y) {
            const RtNat8 *p = image->data + (size_t)y * image->rowSize;
            RtStatus r = image->bitsPerPixel == 24 ? RiDriverScanRGBNat8(drv, (RtInt32)y, p)
                                                   : RiDriverScanRGBANat8(drv, (RtInt32)y, p);
            status |= r;
            if (RI_STATUS_FAILED(r)) break;
        }
    }
    // Runs also after a failure, to pair with the begin above. The source's window and offsets are
    // set afterwards, replacing the whole-image window from RiImageAllocateData.
    status |= RiDriverDisplayEnd(drv);
    m->xmin = image->xmin;
    m->xmax = image->xmax;
    m->ymin = image->ymin;
    m->ymax = image->ymax;
    m->xoffset = image->xoffset;
    m->yoffset = image->yoffset;
    if (RI_STATUS_FAILED(status)) {
        RiImageDestroy(m);
        return status;
    }
    *out = m;
    // May be nonzero though out is set: test it with RI_STATUS_FAILED, not against 0.
    return status;
}

// The reading itself is done by the function registered under RI_DRIVER_IMAGE_READ_CALLBACK;
// without one the result is null. The closing progress call is made either way and carries a
// cleared value in place of the name.
RtImage *RiImageRead(const char *name) {
    RtData value;
    memset(&value, 0, sizeof value);
    value.type = RI_TYPE_STRING;
    value.u.str = (char *)name;
    RiProgress(PROGRESS_READ_BEGIN, &value);
    RtImageReadFunc read = (RtImageReadFunc)RiCallBackGet(RI_DRIVER_IMAGE_READ_CALLBACK);
    RtImage *m = read ? read(name) : nullptr;
    memset(&value, 0, sizeof value);
    RiProgress(PROGRESS_READ_END, &value);
    return m;
}

// A file context of 0 is changed to 1 and is not set back afterwards; another value is kept.
RtImage *RiImageReadDefault(const char *name) {
    if (RiFileGetContext() == 0) RiFileSetContext(1);
    return RiImageReadFromFile(nullptr, name);
}

RtImage *RiImageReadFromFile(void *file, const char *name) {
    RtDriverModuleState *s = drvState();
    // The name is needed even with an open file, for the suffix, the messages and the image's
    // name. A file passed in stays open and remains the caller's; one opened here is closed on
    // each way out.
    if (!name || !s) return nullptr;
    bool opened = false;
    if (!file) {
        RtData path;
        memset(&path, 0, sizeof path);
        const char *list = nullptr;
        // The texture search path is the shading module's; without that
        // module there is none to ask (asking would report an error the user
        // can do nothing about), and the name is searched as given.
        if (RiModuleIsInitialised(MODULE_SHADING, 0) == 0 && RiControlGet(CONTROL_TEXTURE_PATH, &path) == 0 &&
            path.type == RI_TYPE_STRING)
            list = path.u.str;
        const char *found = nullptr;
        RiFileSearch(name, list, &found, 0);
        if (found) file = RiFileOpen(found, RI_FILE_READ);
        if (!file) {
            imgDiag(RI_SEVERITY_WARNING, DIAG_FILE_NOT_FOUND, name);
            return nullptr;
        }
        opened = true;
    }
    RtImage *m = RiImageCreate();
    if (!m) {
        if (opened) RiFileClose(file);
        return nullptr;
    }
    size_t n = strlen(name);
    m->name = (char *)RiAllocate(n + 1);
    if (m->name) memcpy(m->name, name, n + 1);
    // The slot functions are given nothing but the image, so the open file travels in it.
    m->file = file;
    auto fail = [&]() -> RtImage * {
        imgDiag(RI_SEVERITY_WARNING, DIAG_FILE_NOT_READ, name);
        if (opened) RiFileClose(file);
        RiImageDestroy(m);
        return nullptr;
    };
    RtDriver *chosen = nullptr;
    // Only a suffix of three characters starts this pass: "scene.TIF" gives "tif", whereas
    // "scene.tiff" goes straight to the second pass. Copying 4 bytes takes the terminator along.
    if (n >= 4 && name[n - 4] == '.') {
        char suffix[4];
        memcpy(suffix, name + n - 3, 4);
        lowerCase(suffix);
        for (RtDriver *d = s->drivers; d && !chosen; d = d->next) {
            if (builtIn(s, d) || !d->getControl) continue;
            RtData v;
            memset(&v, 0, sizeof v);
            if (d->getControl(RI_CONTROL_DRIVER_FILE_SUFFIX, &v) != 0 || v.type != RI_TYPE_STRING || !v.u.str)
                continue;
            const char *text = v.u.str[0] == '.' ? v.u.str + 1 : v.u.str;
            char own[16];
            size_t k = strlen(text);
            if (k >= sizeof own) continue;
            memcpy(own, text, k + 1);
            lowerCase(own);
            // A matching suffix only puts a driver first in line; its input test must still accept
            // the image.
            if (strcmp(own, suffix) == 0 && inputTest(d, m) == 0) chosen = d;
        }
    }
    // Second pass: when the suffix settled nothing, the drivers other than the built-in ones are
    // asked in list order and the first to accept is taken.
    for (RtDriver *d = s->drivers; d && !chosen; d = d->next)
        if (!builtIn(s, d) && inputTest(d, m) == 0) chosen = d;
    if (!chosen) return fail();
    // The image was created 0 x 0, so the accepting input test must have filled in width and
    // height; otherwise this answers 18 and the read gives up without a warning.
    if (RiImageAllocateData(m) != 0) {
        if (opened) RiFileClose(file);
        RiImageDestroy(m);
        return nullptr;
    }
    RtDrvOpImage input = (RtDrvOpImage)chosen->slot[RI_DRIVER_SLOT(RI_DRIVER_INPUT_DATA)];
    if (!input) return fail();
    // The image comes zero-filled and the reader writes it row by row: the
    // image driver's clear at ImageBegin would only write every pixel twice.
    RtData clear, off;
    memset(&clear, 0, sizeof clear);
    const bool restoreClear = RiControlGet(RI_CONTROL_DRIVER_CLEAR, &clear) == 0;
    memset(&off, 0, sizeof off);
    off.type = RI_TYPE_BOOLEAN;
    if (restoreClear) RiControlSet(RI_CONTROL_DRIVER_CLEAR, &off);
    const RtStatus read = input(m);
    // Restored before the result is looked at, so that a failed read does not leave clearing
    // switched off.
    if (restoreClear) RiControlSet(RI_CONTROL_DRIVER_CLEAR, &clear);
    if (read != 0) return fail();
    if (opened) RiFileClose(file);
    // The file is closed or back with the caller, so the image must not keep the pointer.
    m->file = nullptr;
    return m;
}

} // extern "C"
