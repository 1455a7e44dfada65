// System services of the layer: module instance, version, metrics, system
// colours, the last error and its text, beeps (message boxes are dlg's),
// the current cursor, and the emulated screen that tests set. (Icons and
// cursors are loaded by res.)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/wncore.h"

namespace wn {
namespace {
// Answers system queries from fixed values and from a little state that tests can replace. The
// version, beep count, current cursor and screen record are shared by all threads and used under
// the layer lock. The last error is kept per thread and needs no lock, so one thread's failure
// never shows in another. Error texts go out as heap copies, which the caller returns through
// WnLocalFree.
thread_local uint32_t lastError = 0;
WnOsVersion version = {148, 10, 0, 19041, WN_VER_PLATFORM_WIN32_NT, ""};
int beeps = 0;
// Only its address is used, as a module handle that is unique and not null.
char moduleToken;
WnCursor currentCursor = nullptr;

// Null means that there is no text for the code; WnFormatMessage then builds one from the number.
const char *errorText(uint32_t code) {
    switch (code) {
    case 0: return "No error.";
    case 2: return "File not found.";
    case 5: return "Permission denied.";
    case 8: return "Out of memory.";
    case 87: return "Invalid argument.";
    case 1407: return "No such window class.";
    case 1801: return "Unknown printer.";
    case 1804: return "The printer refused the document.";
    case 3012: return "No printer is set up.";
    default: return nullptr;
    }
}
}   // namespace
}   // namespace wn

using namespace wn;

extern "C" {

// Null asks for the program's own module. Any name gives null, and no last error is set.
WnInstance WnGetModuleHandle(const char *name) { return name ? nullptr : (WnInstance)&moduleToken; }

// The caller must fill in size first: a smaller structure is refused before anything is written to
// it.
int WnGetVersion(WnOsVersion *v) {
    if (!v || v->size < sizeof(WnOsVersion)) {
        WnSetLastError(122);
        return 0;
    }
    Guard g(wnLock());
    *v = version;
    // Set again after the copy, since a version installed by a test may carry another size.
    v->size = 148;
    return 1;
}

void WnTestSetVersion(const WnOsVersion *v) {
    if (!v) return;
    Guard g(wnLock());
    version = *v;
}

// Only the screen's measures follow WnTestSetScreen; the others are constants. An unknown index
// gives 0 without an error.
int32_t WnGetSystemMetrics(int index) {
    Guard g(wnLock());
    const ScreenCaps &s = screen();
    switch (index) {
    case WN_SM_CXSCREEN: case WN_SM_CXFULLSCREEN: return s.width;
    case WN_SM_CYSCREEN: return s.height;
    // The height less one caption: a screen 600 high gives 581.
    case WN_SM_CYFULLSCREEN: return s.height - 19;
    case WN_SM_CXVSCROLL: case WN_SM_CYHSCROLL: case WN_SM_CXHSCROLL: case WN_SM_CYVSCROLL: return 17;
    case WN_SM_CYCAPTION: case WN_SM_CYMENU: return 19;
    case WN_SM_CXBORDER: case WN_SM_CYBORDER: return 1;
    case WN_SM_CXDLGFRAME: case WN_SM_CYDLGFRAME: return 3;
    case WN_SM_CXFRAME: case WN_SM_CYFRAME: return 4;
    case WN_SM_CXICON: case WN_SM_CYICON: case WN_SM_CXCURSOR: case WN_SM_CYCURSOR: return 32;
    case WN_SM_CXMIN: return 112;
    case WN_SM_CYMIN: return 27;
    case WN_SM_CXMINIMIZED: return 160;
    case WN_SM_CYMINIMIZED: return 28;
    case WN_SM_CXDOUBLECLK: case WN_SM_CYDOUBLECLK: return 4;
    case WN_SM_CXDRAG: case WN_SM_CYDRAG: return 4;
    case WN_SM_CXMINTRACK: return 112;
    case WN_SM_CYMINTRACK: return 27;
    case WN_SM_CXMAXTRACK: case WN_SM_CYMAXTRACK: return 16384;
    case WN_SM_CXMAXIMIZED: return s.width;
    case WN_SM_CYMAXIMIZED: return s.height;
    default: return 0;
    }
}

uint32_t WnGetDoubleClickTime(void) { return 500; }

// Supports the work area alone, which is the whole screen with nothing taken off for bars; param
// and winIni are not used.
int WnSystemParametersInfo(uint32_t action, uint32_t param, void *data, uint32_t winIni) {
    if (action != WN_SPI_GETWORKAREA || !data) {
        WnSetLastError(87);
        return 0;
    }
    Guard g(wnLock());
    *static_cast<WnRect *>(data) = WnRect{0, 0, screen().width, screen().height};
    return 1;
}

WnColour WnGetSysColor(int index) {
    // The table's value has red in the high byte: 0xD4D0C8 is split into 0xD4, 0xD0 and 0xC8 and
    // packed again in WN_RGB's own order.
    uint32_t rgb = sysColour(index);
    return WN_RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

uint32_t WnGetLastError(void) { return lastError; }
void WnSetLastError(uint32_t code) { lastError = code; }

// Works only with the allocate flag; other calls return 0 and leave *text alone. When memory runs
// out it returns 0 with *text null.
uint32_t WnFormatMessage(uint32_t flags, uint32_t code, char **text) {
    if (!text || !(flags & WN_FORMAT_MESSAGE_ALLOCATE_BUFFER)) return 0;
    *text = nullptr;
    char buffer[96];
    const char *t = errorText(code);
    if (!t) {
        std::snprintf(buffer, sizeof buffer, "Error %u.", code);
        t = buffer;
    }
    size_t n = std::strlen(t);
    // Room for the text, CR, LF and the terminator, which the copy of 3 bytes brings along. "No
    // error." has 9 characters, so 12 bytes are allocated and 11 is returned, the terminator not
    // counted.
    char *out = (char *)std::malloc(n + 3);
    if (!out) return 0;
    std::memcpy(out, t, n);
    std::memcpy(out + n, "\r\n", 3);
    *text = out;
    return (uint32_t)(n + 2);
}

// Pairs with the malloc in WnFormatMessage; null is allowed.
void WnLocalFree(void *memory) { std::free(memory); }

// Makes no sound: the call is counted, whatever its kind, for WnTestBeepCount.
int WnMessageBeep(uint32_t kind) {
    Guard g(wnLock());
    ++beeps;
    return 1;
}

// Records the cursor and returns the one before, null at first, so that a caller can put it back.
WnCursor WnSetCursor(WnCursor cursor) {
    Guard g(wnLock());
    WnCursor old = currentCursor;
    currentCursor = cursor;
    return old;
}

// Overwrites the shared screen record, so later metric queries see the new values. No window is
// told of the change here.
void WnTestSetScreen(const WnScreenSetup *setup) {
    if (!setup) return;
    Guard g(wnLock());
    ScreenCaps &s = screen();
    s.bits = setup->bitsPerPixel;
    s.palette = setup->palette;
    s.paletteSize = setup->paletteSize;
    s.reserved = setup->reserved;
    s.width = setup->width;
    s.height = setup->height;
    s.widthMm = setup->widthMm;
    s.heightMm = setup->heightMm;
}

// Reads back the fields WnTestSetScreen writes, so a test can save the screen and restore it.
void WnTestGetScreen(WnScreenSetup *setup) {
    if (!setup) return;
    Guard g(wnLock());
    const ScreenCaps &s = screen();
    *setup = WnScreenSetup{s.bits, s.palette, s.paletteSize, s.reserved, s.width, s.height, s.widthMm, s.heightMm};
}

int WnTestBeepCount(void) {
    Guard g(wnLock());
    return beeps;
}

}   // extern "C"
