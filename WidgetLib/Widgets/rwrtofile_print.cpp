// rwrtofile_print.cpp - the render-to-file panel's printer path: a copy of
// the session view rendered through the printer driver onto one page of
// the stored print context's printer, and the printer-page size of files.

#include <string>

#include "quarn/ridriver.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rwprint.h"
#include "quarnfw/rwrendertofile.h"

namespace {
// Prints a copy of a view as a document of one page on the printer of the stored print context.
// RfRenderToFilePrint works out the render size from the settings, finds the printer driver and
// opens a device context. It writes size, driver, method and target into the copy, then renders it
// synchronously between the start and the end of the page. The copy is changed and not restored,
// so a caller hands over one it can spare.
constexpr RtNat32 RTP_METHOD = 0xB08014u, RTP_WIDTH = 0xB08015u, RTP_HEIGHT = 0xB08016u, RTP_DRIVER = 0xB08017u,
                  RTP_TARGET = 0xB08018u;
constexpr RtControlId RTP_IMAGE_X = 0x1A0028u, RTP_IMAGE_Y = 0x1A0029u;

// A failed lookup gives an empty string, so callers can use c_str() without a check.
std::string rtpText(int id) {
    WcString text;
    if (RfGetNotifyResourceString(id, text) != 0 || !text.GetString()) return std::string();
    return text.GetString();
}

// The type decides which argument counts: RI_TYPE_GENERICPTR stores the pointer, every other type
// stores the word.
void rtpSetVariable(RtEntity *view, RtNat32 id, RtType type, RtNat32 word, void *pointer) {
    RtData d{};
    d.type = type;
    if (type == RI_TYPE_GENERICPTR)
        d.u.ptr = pointer;
    else
        d.u.n32 = word;
    RiEntitySetVariable(view, id, &d);
}
}   // namespace

void RfRenderToFileRefusal() {
    RfMessageBox(nullptr, rtpText(8625).c_str(), rtpText(8624).c_str(), 0u, 1);
}

// The caller's variables may have been changed even when the size is refused, so use them only
// after a 0.
RtStatus RfRenderToFilePrinterPageSize(int *width, int *height) {
    int x = 0, y = 0;
    if (!width || !height || RfPrintContextImageRect(width, height, &x, &y) != 0 || *width <= 0 || *height <= 0)
        return 0x40000002u;
    return 0;
}

RtStatus RfRenderToFilePrint(RtEntity *copy) {
    if (!copy) return 2;
    const RcRenderToFileSettings &s = RfRenderToFileSettings();
    if (RfPrintContextMakeReady() != 0) return 0x40000002u;
    RcPrintContext *context = RfPrintContextGet();
    if (!context) return 0x40000002u;
    static const RtNat32 codes[3] = {0x170001u, 0x170002u, 0x170003u};
    int width = 0, height = 0, x = 0, y = 0, scale = 1;
    switch (s.resolution) {
    case 0: width = s.customWidth, height = s.customHeight; break;
    case 1: width = 768, height = 576; break;
    case 2: width = 648, height = 486; break;
    default:
        if (RfPrintContextImageRect(&width, &height, &x, &y) != 0) {
            RfRenderToFileRefusal();
            return 2;
        }
        // Only this case has a scale other than 1. An image of 2400 x 3000 at scale 4 is rendered
        // at 600 x 750, and the driver gets the 4 back through RI_CONTROL_DRIVER_SCALE. The
        // offsets x and y are not divided.
        scale = context->GetScale() > 0 ? context->GetScale() : 1;
        width /= scale;
        height /= scale;
        break;
    }
    // Catches custom sizes of zero or less and divisions that end at zero, such as 3 / 4.
    if (width <= 0 || height <= 0) {
        RfRenderToFileRefusal();
        return 2;
    }
    RcApplication *app = RfApp();
    RtDriver *driver = RiDriverFindFromName("ridrvwpp");
    if (!driver) {
        if (app) app->Notify(8008, (uintptr_t) "ridrvwpp");
        return 0x40000002u;
    }
    const WnGlobal settings = context->GetSettings();
    const std::string printer = context->GetPrinterName();
    const auto *devMode = settings ? static_cast<const WnDevMode *>(WnGlobalLock(settings)) : nullptr;
    WnDc dc = WnCreateDC(nullptr, printer.c_str(), nullptr, devMode);
    // The settings block is locked only while WnCreateDC reads it; unlocking before the test of dc
    // covers the failure path too.
    if (settings) WnGlobalUnlock(settings);
    if (!dc) return 2;
    rtpSetVariable(copy, RTP_DRIVER, RI_TYPE_GENERICPTR, 0, driver);
    rtpSetVariable(copy, RTP_WIDTH, RI_TYPE_NAT32, (RtNat32)width, nullptr);
    rtpSetVariable(copy, RTP_HEIGHT, RI_TYPE_NAT32, (RtNat32)height, nullptr);
    // The range test guards the index into codes; any other quality leaves the copy's own method
    // in place.
    if (s.quality >= 0 && s.quality < 3) rtpSetVariable(copy, RTP_METHOD, RI_TYPE_ENUM, codes[s.quality], nullptr);
    RtData d{};
    d.type = RI_TYPE_INT32;
    d.u.i32 = x;
    RiDriverSetControl(driver, RTP_IMAGE_X, &d);
    d.u.i32 = y;
    RiDriverSetControl(driver, RTP_IMAGE_Y, &d);
    d.type = RI_TYPE_ENUM;
    d.u.n32 = 4;
    RiDriverSetControl(driver, RI_CONTROL_DRIVER_LOGICAL_UNITS, &d);
    d.type = RI_TYPE_FLOAT;
    d.u.d = (double)scale;
    RiDriverSetControl(driver, RI_CONTROL_DRIVER_SCALE, &d);
    rtpSetVariable(copy, RTP_TARGET, RI_TYPE_GENERICPTR, 0, dc);
    RtStatus status = 2;
    if (app) app->RenderCancel();
    if (app && !app->IsRendererBusy()) {
        std::string name = rtpText(8629);
        RtData session{};
        if (RiEntityGetVariable(RiSessionGet(), 0x8001u, &session) == RI_OK && session.u.ptr) {
            name += static_cast<const char *>(session.u.ptr);
            RiGStringDestroy(session.u.ptr);
        }
        // docName points into name, so the name must be complete by now and outlive WnStartDoc.
        WnDocInfo doc{};
        doc.size = (int32_t)sizeof doc;
        doc.docName = name.c_str();
        app->SetRenderSessionView(copy);
        if (WnStartDoc(dc, &doc) > 0) {
            WnStartPage(dc);
            app->SetRenderProgressStyle(RI_PROGRESS_POPUP);
            app->RenderExecute(5);
            // The page may be closed only after the render has ended, because this dc is its
            // target.
            app->WaitForRenderer();
            WnEndPage(dc);
            WnEndDoc(dc);
            status = 0;
        }
        app->SetRenderSessionView(nullptr);
    }
    WnDeleteDC(dc);
    return status;
}
