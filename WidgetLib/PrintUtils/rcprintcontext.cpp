// The print context: the printer, its settings block and page, and the
// image placement; and the one context kept for the whole process.
#include <cstring>
#include <memory>

#include "quarnfw/rfnotify.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rwprint.h"
#include "quarnwincls.h"

namespace {

const RtStatus kPrintFailed = 0x40000002;

// Returns a reference to the pointer itself, so that RfPrintContextMakeReady and
// RfPrintContextReplace can assign the stored context through it.
RcPrintContext *&storedContext() {
    static RcPrintContext *context = nullptr;
    return context;
}

// Tells the user that there is no printer to use.
void tellNoPrinter() {
    WcString text;
    RfGetNotifyResourceString(8625, text);
    RfMessageBox(nullptr, text, "", WN_MB_OK | WN_MB_ICONEXCLAMATION, 1);
}

// A copy of the printer's settings block into a new movable zero-filled
// block; the block's size in *size. NULL when any step fails.
WnGlobal copyPrinterSettings(const char *name, int *size) {
    WnPrinter printer = nullptr;
    if (!WnOpenPrinter(name, &printer, nullptr) || !printer) return nullptr;
    WnGlobal result = nullptr;
    uint32_t needed = 0;
    // The first call passes no buffer and serves to learn the size. If it reports nothing, needed
    // stays 0 and the allocation below is skipped.
    WnGetPrinter(printer, 2, nullptr, 0, &needed);
    WnGlobal info = needed >= sizeof(WnPrinterInfo2) ? WnGlobalAlloc(WN_GHND, needed) : nullptr;
    auto *bytes = info ? (uint8_t *)WnGlobalLock(info) : nullptr;
    if (bytes && WnGetPrinter(printer, 2, bytes, needed, &needed)) {
        // pDevMode points into the info block, so the copy has to be finished before that block is
        // unlocked and freed.
        const WnDevMode *mode = ((const WnPrinterInfo2 *)bytes)->pDevMode;
        // The driver's private data follows the public structure and must travel with it: a dmSize
        // of 220 with 1000 extra bytes makes a block of 1220.
        const size_t modeSize = mode ? (size_t)mode->dmSize + mode->dmDriverExtra : 0;
        if (modeSize >= sizeof(WnDevMode)) {
            result = WnGlobalAlloc(WN_GHND, modeSize);
            void *target = result ? WnGlobalLock(result) : nullptr;
            if (target) {
                std::memcpy(target, mode, modeSize);
                WnGlobalUnlock(result);
                *size = (int)modeSize;
            } else if (result) {
                // Freeing returns null on success, which also turns the result into the failure
                // value.
                result = WnGlobalFree(result);
            }
        }
    }
    if (bytes) WnGlobalUnlock(info);
    if (info) WnGlobalFree(info);
    WnClosePrinter(printer);
    return result;
}

}   // namespace

RcPrintContext::RcPrintContext() = default;

// The settings handle is left out of the copy: the destructor frees it, so two contexts holding
// the same block would free it twice.
RcPrintContext::RcPrintContext(const RcPrintContext &other)
    : printerName(other.printerName), settingsSize(other.settingsSize), offsetX(other.offsetX),
      offsetY(other.offsetY), imageWidth(other.imageWidth), imageHeight(other.imageHeight), imageX(other.imageX),
      imageY(other.imageY), scale(other.scale) {}

RcPrintContext::~RcPrintContext() {
    if (settings) WnGlobalFree(settings);
}

// Takes ownership of the block and frees the one held before. Passing the block already held keeps
// it and just updates the size.
void RcPrintContext::SetSettings(WnGlobal block, int size) {
    if (settings && settings != block) WnGlobalFree(settings);
    settings = block;
    settingsSize = size;
}

// Returns 1 on success and 0 after telling the user. The context is changed only once the new
// settings block exists, so a failure leaves the previous printer in place.
int RcPrintContext::TakeDefaultPrinter() {
    char device[1024] = {0};
    // The default ",,," marks a missing entry. A present entry reads name, driver, port, and is
    // cut at the first comma: "Office,winspool,Ne00:" leaves "Office".
    WnGetProfileString("windows", "device", ",,,", device, sizeof device);
    if (!device[0] || std::strcmp(device, ",,,") == 0) {
        tellNoPrinter();
        return 0;
    }
    if (char *comma = std::strchr(device, ',')) *comma = '\0';
    int size = 0;
    WnGlobal block = device[0] ? copyPrinterSettings(device, &size) : nullptr;
    if (!block) {
        tellNoPrinter();
        return 0;
    }
    SetSettings(block, size);
    printerName = device;
    return 1;
}

// Asks a device context made from the stored settings for the page. When there are no settings, or
// the lock or the context fails, the fields keep their earlier values.
void RcPrintContext::MeasurePage() {
    if (!settings) return;
    const auto *mode = (const WnDevMode *)WnGlobalLock(settings);
    if (!mode) return;
    WnDc dc = WnCreateDC(nullptr, printerName.c_str(), nullptr, mode);
    WnGlobalUnlock(settings);
    if (!dc) return;
    const int physicalWidth = WnGetDeviceCaps(dc, WN_PHYSICALWIDTH);
    const int physicalHeight = WnGetDeviceCaps(dc, WN_PHYSICALHEIGHT);
    offsetX = WnGetDeviceCaps(dc, WN_PHYSICALOFFSETX);
    offsetY = WnGetDeviceCaps(dc, WN_PHYSICALOFFSETY);
    // The offset is taken off on both sides: a physical width of 4960 with an offset of 100 leaves
    // 4760.
    pageWidth = physicalWidth - 2 * offsetX;
    pageHeight = physicalHeight - 2 * offsetY;
    WnDeleteDC(dc);
}

RcPrintContext *RfPrintContextGet() { return storedContext(); }

// Creates the context on first use and loads the default printer just when no settings block is
// held, so a printer already chosen is kept.
RtStatus RfPrintContextMakeReady() {
    RcPrintContext *&context = storedContext();
    if (!context) context = new RcPrintContext;
    if (!context) return kPrintFailed;
    if (!context->GetSettings()) {
        if (!context->TakeDefaultPrinter()) return kPrintFailed;
        context->MeasurePage();
        // No printer DC could be made: the page is still unknown.
        if (context->GetPageWidth() <= 0 || context->GetPageHeight() <= 0) return kPrintFailed;
    }
    return 0;
}

// Takes ownership of the new context and deletes the old one; null empties the store. Without the
// equality test, storing the same context again would delete it and keep a dangling pointer.
void RfPrintContextReplace(RcPrintContext *context) {
    RcPrintContext *&stored = storedContext();
    if (stored == context) return;
    delete stored;
    stored = context;
}

// A placement counts as set when both image sizes are positive. Otherwise the image gets half the
// page, centred: a page of 4760 by 6800 gives 2380 by 3400 at 1190, 1700.
RtStatus RfPrintContextImageRect(int *width, int *height, int *x, int *y) {
    const RcPrintContext *context = storedContext();
    if (!context || !width || !height || !x || !y) return kPrintFailed;
    if (context->GetImageWidth() > 0 && context->GetImageHeight() > 0) {
        *width = (int)context->GetImageWidth();
        *height = (int)context->GetImageHeight();
        *x = (int)context->GetImageX();
        *y = (int)context->GetImageY();
        return 0;
    }
    // The page already excludes the unprintable margins on both sides, so
    // half of it is half the printable area.
    *width = (int)(context->GetPageWidth() * 0.5);
    *height = (int)(context->GetPageHeight() * 0.5);
    *x = *width / 2;
    *y = *height / 2;
    return 0;
}
