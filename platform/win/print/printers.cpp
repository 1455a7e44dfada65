// The printers the layer knows beside printing itself: the profile entry
// that names the default printer, opening a printer and reading its level-2
// information with its settings block, printer DCs made from a settings
// block, and the printer set-up dialog, whose user is scripted.
//
// A printer DC from WnCreateDC starts as the default printer's DC and is
// then given the page of the settings block (and, for a test's printer, its
// output file).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "print/printint.h"

// Turns printer names into page models and makes handles, printer information, settings blocks and
// DCs from them. findPrinter is the step they share: it tries the added printers, then the default
// name, whose page it reads from a temporary DC made by WnPrintDlg. An open handle holds just the
// name, so WnGetPrinter looks the model up again and fails for a printer removed since. WnCreateDC
// takes the default printer's DC and lets reshape replace its page. Handles, profile entries and
// the dialog script are static state used under the layer lock.
struct WnPrinterTag {
    std::string name;
};

using namespace wn;

namespace {

struct PrinterModel {
    std::string path;   // empty: the default printer's own file
    // The page as it lies: a width above the height means landscape.
    double widthMm = 210, heightMm = 297, marginMm = 5;
    int dpi = 150;
};

// Keyed by the exact name, so case matters here, unlike in the profile entries.
std::map<std::string, PrinterModel> &addedPrinters() {
    static std::map<std::string, PrinterModel> printers;
    return printers;
}
// The valid handles. A handle is looked up here before it is dereferenced, so a closed one is
// refused by its value alone.
std::set<WnPrinter> &openPrinters() {
    static std::set<WnPrinter> printers;
    return printers;
}
// Keyed by section, newline and key, both in lower case.
std::map<std::string, std::string> &profileOverrides() {
    static std::map<std::string, std::string> entries;
    return entries;
}
WnPrintSetupScript setupScript = nullptr;
void *setupScriptContext = nullptr;
// Counts the set-up dialogs that passed the first check, cancelled ones included.
int setupCount = 0;

std::string lowered(std::string text) {
    // The cast matters: tolower is undefined for negative values, which a char above 127 may have.
    for (char &c : text) c = (char)std::tolower((unsigned char)c);
    return text;
}

// The default printer's DC, or NULL when there is no default printer.
WnDc defaultPrinterDc() {
    WnPrintDialog dialog{};
    dialog.size = sizeof dialog;
    // With WN_PD_RETURNDC a real DC with its page surface is built; the caller owns it and must
    // delete it.
    dialog.flags = WN_PD_RETURNDEFAULT | WN_PD_RETURNDC;
    return WnPrintDlg(&dialog) ? dialog.dc : nullptr;
}

bool defaultPrinterExists() {
    WnPrintDialog dialog{};
    dialog.size = sizeof dialog;
    // Leaves out WN_PD_RETURNDC, so no DC is made and nothing needs deleting.
    dialog.flags = WN_PD_RETURNDEFAULT;
    return WnPrintDlg(&dialog) != 0;
}

// The model of a known printer; false when there is no such printer.
bool findPrinter(const char *name, PrinterModel *model) {
    if (!name) return false;
    auto &added = addedPrinters();
    // Added printers come first but cannot hide the default one, because WnTestAddPrinter refuses
    // its name.
    auto it = added.find(name);
    if (it != added.end()) {
        *model = it->second;
        return true;
    }
    if (std::strcmp(name, WN_DEFAULT_PRINTER_NAME) != 0) return false;
    WnDc dc = defaultPrinterDc();
    if (!dc) return false;
    // An empty path tells reshape to keep the output file the DC already has.
    model->path.clear();
    model->dpi = WnGetDeviceCaps(dc, WN_LOGPIXELSY);
    if (model->dpi <= 0) model->dpi = 150;
    // Going back from whole pixels loses a little: 210 mm at 150 dpi became 1240 pixels and
    // returns as 209.97 mm. Converting that again gives 1240, so the page keeps its pixel size.
    model->widthMm = WnGetDeviceCaps(dc, WN_PHYSICALWIDTH) * 25.4 / model->dpi;
    model->heightMm = WnGetDeviceCaps(dc, WN_PHYSICALHEIGHT) * 25.4 / model->dpi;
    model->marginMm = WnGetDeviceCaps(dc, WN_PHYSICALOFFSETX) * 25.4 / model->dpi;
    WnDeleteDC(dc);
    return true;
}

// The tolerance in millimetres absorbs the pixel rounding, so 209.97 still counts as 210.
bool near(double a, double b) { return std::fabs(a - b) < 0.6; }

// The printer's own settings block.
WnDevMode settingsOf(const char *name, const PrinterModel &model) {
    WnDevMode mode{};
    std::snprintf(mode.dmDeviceName, sizeof mode.dmDeviceName, "%s", name);
    mode.dmSpecVersion = 0x401;
    mode.dmSize = sizeof(WnDevMode);
    mode.dmFields = WN_DM_ORIENTATION | WN_DM_PAPERSIZE | WN_DM_PAPERLENGTH | WN_DM_PAPERWIDTH |
                    WN_DM_PRINTQUALITY | WN_DM_YRESOLUTION;
    const bool landscape = model.widthMm > model.heightMm;
    // Paper is described with its short side as the width, and the orientation alone says that it
    // is turned. reshape relies on this when it swaps the sides back.
    const double shortMm = landscape ? model.heightMm : model.widthMm;
    const double longMm = landscape ? model.widthMm : model.heightMm;
    mode.dmOrientation = landscape ? WN_DMORIENT_LANDSCAPE : WN_DMORIENT_PORTRAIT;
    mode.dmPaperSize = (near(shortMm, 210) && near(longMm, 297))     ? WN_DMPAPER_A4
                       : (near(shortMm, 297) && near(longMm, 420))   ? WN_DMPAPER_A3
                       : (near(shortMm, 215.9) && near(longMm, 279.4)) ? WN_DMPAPER_LETTER
                       : (near(shortMm, 215.9) && near(longMm, 355.6)) ? WN_DMPAPER_LEGAL
                                                                       : WN_DMPAPER_USER;
    // In tenths of a millimetre: 209.97 mm becomes 2100. A landscape page of 297 x 210 is thus
    // stored as width 2100 and length 2970.
    mode.dmPaperWidth = (int16_t)std::lround(shortMm * 10);
    mode.dmPaperLength = (int16_t)std::lround(longMm * 10);
    mode.dmScale = 100;
    mode.dmCopies = 1;
    mode.dmPrintQuality = (int16_t)model.dpi;
    mode.dmYResolution = (int16_t)model.dpi;
    return mode;
}

// Gives the printer DC the page of the model as the settings change it.
bool reshape(WnDc h, const PrinterModel &model, const WnDevMode *mode) {
    double widthMm = model.widthMm, heightMm = model.heightMm;
    int dpi = model.dpi;
    // Without settings the model's page is used unchanged.
    if (mode) {
        if (mode->dmSize < sizeof(WnDevMode)) return false;
        // Both sides must be positive, or the model's size stays. Width 2100 and length 2970 give
        // 210 x 297 mm, swapped to 297 x 210 for landscape.
        if (mode->dmPaperWidth > 0 && mode->dmPaperLength > 0) {
            widthMm = mode->dmPaperWidth / 10.0, heightMm = mode->dmPaperLength / 10.0;
            if (mode->dmOrientation == WN_DMORIENT_LANDSCAPE) std::swap(widthMm, heightMm);
        }
        // A resolution outside 1 to 1200 is passed over and the model's is kept.
        if (mode->dmYResolution > 0 && mode->dmYResolution <= 1200) dpi = mode->dmYResolution;
    }
    auto px = [dpi](double mm) { return (int)std::lround(mm / 25.4 * dpi); };
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    if (!dc || !dc->job) return false;
    PrintJob &job = *dc->job;
    const int physW = px(widthMm), physH = px(heightMm), off = px(model.marginMm);
    // Margins may not use up the page, and its area is limited. A4 at 1200 dpi, 9921 x 14031 or
    // about 139 million pixels, passes; A3 at 1200 dpi, about 278 million, is refused. The product
    // is computed as double because it could overflow an int.
    if (physW - 2 * off <= 0 || physH - 2 * off <= 0 || (double)physW * physH > 1.5e8) return false;
    auto target = std::make_shared<Surface>();
    try {
        // Allocated before the job is touched, so a failure leaves the DC with its old page and
        // surface.
        target->allocate(physW - 2 * off, physH - 2 * off, 32, 0xFFFFFF);
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (!model.path.empty()) job.path = model.path;
    job.widthMm = widthMm, job.heightMm = heightMm, job.marginMm = model.marginMm, job.dpi = dpi;
    job.physW = physW, job.physH = physH, job.offX = job.offY = off;
    job.resW = physW - 2 * off, job.resH = physH - 2 * off;
    // The job's sizes and the surface must change together, since the device capabilities are
    // answered from the job while drawing goes to the surface.
    dc->s.target = target;
    return true;
}

// A new global block holding the bytes.
WnGlobal blockOf(const void *bytes, size_t size) {
    WnGlobal block = WnGlobalAlloc(WN_GHND, size);
    void *target = block ? WnGlobalLock(block) : nullptr;
    // If the lock fails, the block is freed; WnGlobalFree answers null for a freed block, which
    // becomes the result.
    if (!target) return block ? WnGlobalFree(block) : nullptr;
    std::memcpy(target, bytes, size);
    // A block left locked could not be resized by whoever receives it.
    WnGlobalUnlock(block);
    return block;
}

}   // namespace

extern "C" {

uint32_t WnGetProfileString(const char *section, const char *key, const char *def, char *out, uint32_t size) {
    if (!out || !size) return 0;
    std::string value = def ? def : "";
    const std::string entry = lowered(section ? section : "") + "\n" + lowered(key ? key : "");
    bool found = false;
    {
        Guard g(wnLock());
        // An override wins over both the caller's default and the built-in device entry, even when
        // its value is empty.
        auto it = profileOverrides().find(entry);
        if (it != profileOverrides().end()) value = it->second, found = true;
    }
    // Asked after the lock is released, as WnPrintDlg takes it itself. The caller's default stands
    // when there is no default printer.
    if (!found && entry == "windows\ndevice" && defaultPrinterExists())
        value = std::string(WN_DEFAULT_PRINTER_NAME) + "," + WN_PRINTER_DRIVER_NAME + ",PDF:";
    // One byte is kept for the terminator: a 10-character value in a buffer of 8 gives 7
    // characters and the answer 7, which does not count the terminator.
    const size_t n = std::min<size_t>(value.size(), size - 1);
    std::memcpy(out, value.data(), n);
    out[n] = '\0';
    return (uint32_t)n;
}

int WnOpenPrinter(const char *name, WnPrinter *printer, const void *) {
    if (!printer) {
        WnSetLastError(87);
        return 0;
    }
    *printer = nullptr;
    PrinterModel model;
    if (!findPrinter(name, &model)) {
        WnSetLastError(1801);
        return 0;
    }
    // The name cannot be null here, because findPrinter refuses null. The handle lives until
    // WnClosePrinter.
    auto *p = new WnPrinterTag{name};
    Guard g(wnLock());
    openPrinters().insert(p);
    *printer = p;
    return 1;
}

int WnClosePrinter(WnPrinter printer) {
    Guard g(wnLock());
    // Leaving the set comes before the delete, so a second close finds nothing and fails with
    // error 6.
    if (!openPrinters().erase(printer)) {
        WnSetLastError(6);
        return 0;
    }
    delete printer;
    return 1;
}

int WnGetPrinter(WnPrinter printer, uint32_t level, uint8_t *buffer, uint32_t size, uint32_t *needed) {
    std::string name;
    {
        Guard g(wnLock());
        if (!openPrinters().count(printer)) {
            WnSetLastError(6);
            return 0;
        }
        // Copied under the lock, because the handle may be closed by another thread once the lock
        // is released.
        name = printer->name;
    }
    if (level != 2) {
        WnSetLastError(124);
        return 0;
    }
    PrinterModel model;
    if (!findPrinter(name.c_str(), &model)) {
        WnSetLastError(1801);
        return 0;
    }
    const std::string port = "PDF:";
    const size_t strings = name.size() + 1 + port.size() + 1 + std::strlen(WN_PRINTER_DRIVER_NAME) + 1;
    // Rounds up to a multiple of 8 so that the settings block is aligned within the buffer: 101
    // becomes 104, and 104 stays 104.
    const size_t modeAt = (sizeof(WnPrinterInfo2) + strings + 7) & ~(size_t)7;
    const size_t total = modeAt + sizeof(WnDevMode);
    // Reported before the size is tested, so a caller can ask with no buffer first, then allocate
    // and ask again.
    if (needed) *needed = (uint32_t)total;
    if (!buffer || size < total) {
        WnSetLastError(122);
        return 0;
    }
    std::memset(buffer, 0, total);
    auto *info = (WnPrinterInfo2 *)buffer;
    char *text = (char *)buffer + sizeof(WnPrinterInfo2);
    // Appends a string with its terminator and answers where it begins. The sum in strings must
    // cover each string put here, or the text would run into the settings block.
    auto put = [&text](const std::string &s) {
        std::memcpy(text, s.c_str(), s.size() + 1);
        const char *at = text;
        text += s.size() + 1;
        return at;
    };
    info->pPrinterName = put(name);
    info->pPortName = put(port);
    info->pDriverName = put(WN_PRINTER_DRIVER_NAME);
    // The pointers in the structure lead into the caller's own buffer, so they last as long as it
    // does and go stale if its bytes are moved.
    info->pDevMode = (WnDevMode *)(buffer + modeAt);
    *info->pDevMode = settingsOf(name.c_str(), model);
    info->priority = 1;
    return 1;
}

WnDc WnCreateDC(const char *, const char *device, const char *, const WnDevMode *mode) {
    PrinterModel model;
    if (!findPrinter(device, &model)) {
        WnSetLastError(1801);
        return nullptr;
    }
    // A failure here keeps the error that WnPrintDlg set.
    WnDc dc = defaultPrinterDc();
    if (!dc) return nullptr;
    if (!reshape(dc, model, mode)) {
        // The DC is deleted before the error is set, so the deletion cannot replace error 87.
        WnDeleteDC(dc);
        WnSetLastError(87);
        return nullptr;
    }
    return dc;
}

int WnPrintSetupDlg(WnPrintSetupDialog *dialog) {
    if (!dialog || dialog->size != sizeof(WnPrintSetupDialog) || !(dialog->flags & WN_PD_PRINTSETUP)) return 0;
    std::string start;
    WnDevMode startMode{};
    bool haveStart = false;
    // A block too small for the structure is treated as no settings, since copying from it would
    // read past its end.
    if (dialog->devMode && WnGlobalSize(dialog->devMode) >= sizeof(WnDevMode)) {
        if (const void *bytes = WnGlobalLock(dialog->devMode)) {
            std::memcpy(&startMode, bytes, sizeof startMode);
            WnGlobalUnlock(dialog->devMode);
            // The block comes from the caller and its name may lack a terminator, so one is forced
            // before it is used as a string.
            startMode.dmDeviceName[sizeof startMode.dmDeviceName - 1] = '\0';
            start = startMode.dmDeviceName;
            haveStart = true;
        }
    }
    WnPrintSetupScript script;
    void *context;
    {
        Guard g(wnLock());
        // Copied under the lock and called after it is released, so the script may call back into
        // the layer.
        script = setupScript, context = setupScriptContext;
        ++setupCount;
    }
    const char *chosen = script ? script(dialog->owner, start.c_str(), context) : nullptr;
    PrinterModel model;
    // No script, a null answer or an unknown printer counts as cancelling, and the caller's blocks
    // stay as they were.
    if (!chosen || !findPrinter(chosen, &model)) return 0;
    const std::string name = chosen;
    // Choosing the printer that was already set keeps the caller's settings, such as landscape;
    // another printer starts with its own.
    const WnDevMode mode = (haveStart && name == start) ? startMode : settingsOf(name.c_str(), model);
    std::string names(sizeof(WnDevNames), '\0');
    WnDevNames header{};
    // Offsets count from the start of the block. The header's space is reserved first, so the
    // driver name begins at sizeof(WnDevNames), and the header is copied in once the three offsets
    // are known.
    header.wDriverOffset = (uint16_t)names.size();
    names += std::string(WN_PRINTER_DRIVER_NAME) + '\0';
    header.wDeviceOffset = (uint16_t)names.size();
    names += name + '\0';
    header.wOutputOffset = (uint16_t)names.size();
    names += std::string("PDF:") + '\0';
    std::memcpy(names.data(), &header, sizeof header);
    WnGlobal modeBlock = blockOf(&mode, sizeof mode);
    WnGlobal namesBlock = modeBlock ? blockOf(names.data(), names.size()) : nullptr;
    if (!namesBlock) {
        if (modeBlock) WnGlobalFree(modeBlock);
        return 0;
    }
    // The old blocks are freed only after both new ones exist, so a failure leaves the dialog
    // usable. Afterwards the caller owns the new handles and must drop any copies of the old ones.
    if (dialog->devMode) WnGlobalFree(dialog->devMode);
    if (dialog->devNames) WnGlobalFree(dialog->devNames);
    dialog->devMode = modeBlock;
    dialog->devNames = namesBlock;
    return 1;
}

int WnTestAddPrinter(const char *name, const WnPrinterSetup *setup) {
    // A name must be 1 to 31 characters long and may not be the default printer's.
    if (!name || !*name || std::strlen(name) >= 32 || std::strcmp(name, WN_DEFAULT_PRINTER_NAME) == 0) return 0;
    Guard g(wnLock());
    // Without a setup the printer is removed; the answer is 0 if it was not there.
    if (!setup) return addedPrinters().erase(name) ? 1 : 0;
    if (!setup->outputPath || !*setup->outputPath || setup->widthMm <= 0 || setup->heightMm <= 0 ||
        setup->marginMm < 0 || 2 * setup->marginMm >= std::min(setup->widthMm, setup->heightMm) || setup->dpi < 0 ||
        setup->dpi > 1200)
        return 0;
    // Adding a known name replaces its model. Existing DCs keep their page, since reshape copied
    // the values into the job.
    PrinterModel &model = addedPrinters()[name];
    model.path = setup->outputPath;
    model.widthMm = setup->widthMm, model.heightMm = setup->heightMm, model.marginMm = setup->marginMm;
    model.dpi = setup->dpi ? setup->dpi : 150;
    return 1;
}

void WnTestSetPrintSetupScript(WnPrintSetupScript script, void *context) {
    Guard g(wnLock());
    // The context is stored and passed back as it is, so it must stay valid until another script
    // is set.
    setupScript = script, setupScriptContext = context;
}

int WnTestPrintSetupCount(void) {
    Guard g(wnLock());
    return setupCount;
}

void WnTestSetProfileString(const char *section, const char *key, const char *value) {
    // Builds the key as WnGetProfileString does; the two must agree or an override would not be
    // found. A null value removes the entry and brings back the built-in answer.
    const std::string entry = lowered(section ? section : "") + "\n" + lowered(key ? key : "");
    Guard g(wnLock());
    if (value)
        profileOverrides()[entry] = value;
    else
        profileOverrides().erase(entry);
}

}   // extern "C"
