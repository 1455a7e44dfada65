/* The window layer: a C windowing API with the classic message model
 * (handles, window classes and procedures, per-thread message queues,
 * device contexts, GDI drawing, printing) over Qt 6 widgets.
 *
 * Handles are pointer-sized, typed and carry a generation: a handle of an
 * object that is gone answers failure. Message numbers, styles, raster
 * operations, pen styles and device capability indices keep their
 * classic values. Colours are 0x00BBGGRR words; 0x01000000 | index is a
 * palette index and 0x02000000 | rgb a palette-relative colour.
 *
 * Only the thread that made the application object (the GUI thread)
 * touches Qt. A window procedure runs on the thread that made the window;
 * a send from another thread waits until that thread serves it. */
#ifndef QUARN_PLATFORM_WIN_QUARNWIN_H
#define QUARN_PLATFORM_WIN_QUARNWIN_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define WN_API __attribute__((visibility("default")))
#else
#define WN_API
#endif

/* Marks the prototype of a function that some build leaves out: a program
 * without it links, and the function's address reads null there (the same
 * macro as the kernel's base header gives). */
#ifndef QUARN_OPTIONAL
#define QUARN_OPTIONAL __attribute__((weak))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- types */

typedef struct WnWindowTag *WnWindow;   /* a window */
typedef struct WnDcTag *WnDc;           /* a device context */
typedef struct WnObjectTag *WnObject;   /* any GDI object or resource */
typedef WnObject WnPen;
typedef WnObject WnBrush;
typedef WnObject WnBitmap;
typedef WnObject WnPalette;
typedef WnObject WnRegion;
typedef WnObject WnIcon;
typedef WnObject WnCursor;
typedef WnObject WnFont;
typedef void *WnInstance;               /* module instance token */
typedef uint32_t WnColour;              /* 0x00BBGGRR */
typedef uintptr_t WnWParam;
typedef intptr_t WnLParam;
typedef intptr_t WnResult;

typedef WnResult (*WnWindowProc)(WnWindow window, uint32_t message, WnWParam wParam, WnLParam lParam);
/* The printer's abort procedure: answers non-zero to go on printing. */
typedef int (*WnAbortProc)(WnDc dc, int error);

typedef struct WnPoint { int32_t x, y; } WnPoint;
typedef struct WnSize { int32_t cx, cy; } WnSize;
/* left and top inclusive, right and bottom exclusive */
typedef struct WnRect { int32_t left, top, right, bottom; } WnRect;

typedef struct WnMessage {
    WnWindow window;
    uint32_t message;
    WnWParam wParam;
    WnLParam lParam;
    uint32_t time;
    WnPoint pt;
} WnMessage;

typedef struct WnWindowClass {
    uint32_t style;
    WnWindowProc proc;
    int32_t classExtra;
    int32_t windowExtra;
    WnInstance instance;
    WnIcon icon;
    WnCursor cursor;
    WnBrush background;   /* a brush, or (system colour index + 1) */
    const char *menuName;
    const char *className;
} WnWindowClass;

/* lParam of WM_NCCREATE and WM_CREATE */
typedef struct WnCreateParams {
    void *createParams;
    WnInstance instance;
    void *menu;
    WnWindow parent;
    int32_t cy, cx, y, x;
    uint32_t style;
    const char *name;
    const char *className;
    uint32_t exStyle;
} WnCreateParams;

/* lParam of WM_GETMINMAXINFO */
typedef struct WnMinMaxInfo {
    WnPoint reserved;
    WnPoint maxSize;
    WnPoint maxPosition;
    WnPoint minTrackSize;
    WnPoint maxTrackSize;
} WnMinMaxInfo;

/* lParam of WM_WINDOWPOSCHANGING and WM_WINDOWPOSCHANGED */
typedef struct WnWindowPos {
    WnWindow window;
    WnWindow insertAfter;
    int32_t x, y, cx, cy;
    uint32_t flags;
} WnWindowPos;

typedef struct WnPaint {
    WnDc dc;
    int32_t erase;
    WnRect paint;
    int32_t restore, incUpdate;
    uint8_t reserved[32];
} WnPaint;

typedef struct WnPaletteEntry { uint8_t red, green, blue, flags; } WnPaletteEntry;
typedef struct WnLogPalette {
    uint16_t version;            /* 0x300 */
    uint16_t count;
    WnPaletteEntry entries[1];   /* count entries */
} WnLogPalette;

typedef struct WnRgbQuad { uint8_t blue, green, red, reserved; } WnRgbQuad;
typedef struct WnBitmapInfoHeader {   /* 40 bytes */
    uint32_t size;
    int32_t width;
    int32_t height;        /* > 0 bottom-up, < 0 top-down */
    uint16_t planes;
    uint16_t bitCount;     /* 8, 24 or 32 */
    uint32_t compression;  /* WN_BI_RGB or WN_BI_BITFIELDS */
    uint32_t sizeImage;
    int32_t xPelsPerMeter, yPelsPerMeter;
    uint32_t clrUsed, clrImportant;
} WnBitmapInfoHeader;
/* The header followed by the colour table: RGB quads, 16-bit palette
 * indices (WN_DIB_PAL_COLORS) or three 32-bit masks (WN_BI_BITFIELDS). */
typedef struct WnBitmapInfo {
    WnBitmapInfoHeader header;
    WnRgbQuad colours[1];
} WnBitmapInfo;

typedef struct WnLogBrush { uint32_t style; WnColour colour; uintptr_t hatch; } WnLogBrush;

typedef struct WnTextMetrics {
    int32_t height, ascent, descent, internalLeading, externalLeading;
    int32_t aveCharWidth, maxCharWidth, weight, overhang;
    int32_t digitizedAspectX, digitizedAspectY;
    uint8_t firstChar, lastChar, defaultChar, breakChar;
    uint8_t italic, underlined, struckOut, pitchAndFamily, charSet;
} WnTextMetrics;

typedef struct WnOsVersion {   /* size field 148 */
    uint32_t size;
    uint32_t major, minor, build, platformId;
    char servicePack[128];
} WnOsVersion;

typedef struct WnDocInfo {
    int32_t size;
    const char *docName;
    const char *output;
    const char *dataType;
    uint32_t type;
} WnDocInfo;

/* The print dialog record; with WN_PD_RETURNDEFAULT | WN_PD_RETURNDC no
 * dialog is shown and dc receives the default printer's context. */
typedef struct WnPrintDialog {
    uint32_t size;
    WnWindow owner;
    WnDc dc;
    uint32_t flags;
    uint16_t fromPage, toPage, minPage, maxPage, copies;
    WnInstance instance;
} WnPrintDialog;

/* ------------------------------------------------------------ constants */

enum {
    /* messages */
    WN_WM_NULL = 0x0000, WN_WM_CREATE = 0x0001, WN_WM_DESTROY = 0x0002, WN_WM_MOVE = 0x0003,
    WN_WM_SIZE = 0x0005, WN_WM_ACTIVATE = 0x0006, WN_WM_SETFOCUS = 0x0007, WN_WM_KILLFOCUS = 0x0008,
    WN_WM_ENABLE = 0x000A, WN_WM_SETTEXT = 0x000C, WN_WM_GETTEXT = 0x000D, WN_WM_GETTEXTLENGTH = 0x000E,
    WN_WM_PAINT = 0x000F, WN_WM_CLOSE = 0x0010, WN_WM_QUIT = 0x0012, WN_WM_ERASEBKGND = 0x0014,
    WN_WM_SYSCOLORCHANGE = 0x0015, WN_WM_SHOWWINDOW = 0x0018, WN_WM_SETCURSOR = 0x0020,
    WN_WM_GETMINMAXINFO = 0x0024, WN_WM_WINDOWPOSCHANGING = 0x0046, WN_WM_WINDOWPOSCHANGED = 0x0047,
    WN_WM_NCCREATE = 0x0081, WN_WM_NCDESTROY = 0x0082, WN_WM_NCCALCSIZE = 0x0083,
    WN_WM_NCHITTEST = 0x0084, WN_WM_NCPAINT = 0x0085, WN_WM_NCACTIVATE = 0x0086,
    WN_WM_NCMOUSEMOVE = 0x00A0, WN_WM_NCLBUTTONDOWN = 0x00A1, WN_WM_NCLBUTTONUP = 0x00A2,
    WN_WM_NCLBUTTONDBLCLK = 0x00A3,
    WN_WM_KEYDOWN = 0x0100, WN_WM_KEYUP = 0x0101, WN_WM_CHAR = 0x0102, WN_WM_DEADCHAR = 0x0103,
    WN_WM_SYSKEYDOWN = 0x0104, WN_WM_SYSKEYUP = 0x0105, WN_WM_SYSCHAR = 0x0106,
    WN_WM_COMMAND = 0x0111, WN_WM_SYSCOMMAND = 0x0112, WN_WM_TIMER = 0x0113,
    WN_WM_HSCROLL = 0x0114, WN_WM_VSCROLL = 0x0115,
    WN_WM_MOUSEMOVE = 0x0200, WN_WM_LBUTTONDOWN = 0x0201, WN_WM_LBUTTONUP = 0x0202,
    WN_WM_LBUTTONDBLCLK = 0x0203, WN_WM_RBUTTONDOWN = 0x0204, WN_WM_RBUTTONUP = 0x0205,
    WN_WM_RBUTTONDBLCLK = 0x0206, WN_WM_MBUTTONDOWN = 0x0207, WN_WM_MBUTTONUP = 0x0208,
    WN_WM_MBUTTONDBLCLK = 0x0209, WN_WM_MOUSEWHEEL = 0x020A,
    WN_WM_CAPTURECHANGED = 0x0215,
    WN_WM_QUERYNEWPALETTE = 0x030F, WN_WM_PALETTEISCHANGING = 0x0310, WN_WM_PALETTECHANGED = 0x0311,
    WN_WM_USER = 0x0400, WN_WM_APP = 0x8000,

    /* WM_SIZE kinds */
    WN_SIZE_RESTORED = 0, WN_SIZE_MINIMIZED = 1, WN_SIZE_MAXIMIZED = 2,

    /* PeekMessage flags */
    WN_PM_NOREMOVE = 0x0000, WN_PM_REMOVE = 0x0001, WN_PM_NOYIELD = 0x0002,

    /* mouse key state in wParam */
    WN_MK_LBUTTON = 0x0001, WN_MK_RBUTTON = 0x0002, WN_MK_SHIFT = 0x0004, WN_MK_CONTROL = 0x0008,
    WN_MK_MBUTTON = 0x0010,

    /* virtual keys */
    WN_VK_BACK = 0x08, WN_VK_TAB = 0x09, WN_VK_RETURN = 0x0D, WN_VK_SHIFT = 0x10,
    WN_VK_CONTROL = 0x11, WN_VK_MENU = 0x12, WN_VK_ESCAPE = 0x1B, WN_VK_SPACE = 0x20,
    WN_VK_PRIOR = 0x21, WN_VK_NEXT = 0x22, WN_VK_END = 0x23, WN_VK_HOME = 0x24,
    WN_VK_LEFT = 0x25, WN_VK_UP = 0x26, WN_VK_RIGHT = 0x27, WN_VK_DOWN = 0x28,
    WN_VK_DELETE = 0x2E,

    /* scroll bar codes and bars */
    WN_SB_LINEUP = 0, WN_SB_LINEDOWN = 1, WN_SB_PAGEUP = 2, WN_SB_PAGEDOWN = 3,
    WN_SB_THUMBPOSITION = 4, WN_SB_THUMBTRACK = 5, WN_SB_TOP = 6, WN_SB_BOTTOM = 7,
    WN_SB_ENDSCROLL = 8,
    WN_SB_HORZ = 0, WN_SB_VERT = 1, WN_SB_CTL = 2,

    /* non-client hit-test codes */
    WN_HTNOWHERE = 0, WN_HTCLIENT = 1, WN_HTCAPTION = 2, WN_HTLEFT = 10, WN_HTRIGHT = 11,
    WN_HTTOP = 12, WN_HTTOPLEFT = 13, WN_HTTOPRIGHT = 14, WN_HTBOTTOM = 15,
    WN_HTBOTTOMLEFT = 16, WN_HTBOTTOMRIGHT = 17,

    /* class styles */
    WN_CS_VREDRAW = 0x0001, WN_CS_HREDRAW = 0x0002, WN_CS_DBLCLKS = 0x0008,
    WN_CS_OWNDC = 0x0020, WN_CS_CLASSDC = 0x0040, WN_CS_PARENTDC = 0x0080,

    /* ShowWindow commands */
    WN_SW_HIDE = 0, WN_SW_SHOWNORMAL = 1, WN_SW_SHOWMINIMIZED = 2, WN_SW_SHOWMAXIMIZED = 3,
    WN_SW_SHOWNOACTIVATE = 4, WN_SW_SHOW = 5, WN_SW_MINIMIZE = 6, WN_SW_RESTORE = 9,

    /* SetWindowPos flags */
    WN_SWP_NOSIZE = 0x0001, WN_SWP_NOMOVE = 0x0002, WN_SWP_NOZORDER = 0x0004,
    WN_SWP_NOREDRAW = 0x0008, WN_SWP_NOACTIVATE = 0x0010, WN_SWP_FRAMECHANGED = 0x0020,
    WN_SWP_SHOWWINDOW = 0x0040, WN_SWP_HIDEWINDOW = 0x0080,

    /* InvalidateRect / RedrawWindow */
    WN_RDW_INVALIDATE = 0x0001, WN_RDW_ERASE = 0x0004, WN_RDW_UPDATENOW = 0x0100,

    /* system metrics */
    WN_SM_CXSCREEN = 0, WN_SM_CYSCREEN = 1, WN_SM_CXVSCROLL = 2, WN_SM_CYHSCROLL = 3,
    WN_SM_CYCAPTION = 4, WN_SM_CXBORDER = 5, WN_SM_CYBORDER = 6, WN_SM_CXDLGFRAME = 7,
    WN_SM_CYDLGFRAME = 8, WN_SM_CXICON = 11, WN_SM_CYICON = 12, WN_SM_CXCURSOR = 13,
    WN_SM_CYCURSOR = 14, WN_SM_CYMENU = 15, WN_SM_CXFULLSCREEN = 16, WN_SM_CYFULLSCREEN = 17,
    WN_SM_CXMIN = 28, WN_SM_CYMIN = 29, WN_SM_CXFRAME = 32, WN_SM_CYFRAME = 33,
    WN_SM_CXDOUBLECLK = 36, WN_SM_CYDOUBLECLK = 37,

    /* system colours */
    WN_COLOR_SCROLLBAR = 0, WN_COLOR_BACKGROUND = 1, WN_COLOR_ACTIVECAPTION = 2,
    WN_COLOR_WINDOW = 5, WN_COLOR_WINDOWFRAME = 6, WN_COLOR_WINDOWTEXT = 8,
    WN_COLOR_BTNFACE = 15, WN_COLOR_BTNTEXT = 18,

    /* message box styles and answers */
    WN_MB_OK = 0x0000, WN_MB_OKCANCEL = 0x0001, WN_MB_YESNO = 0x0004, WN_MB_ICONHAND = 0x0010,
    WN_MB_ICONQUESTION = 0x0020, WN_MB_ICONEXCLAMATION = 0x0030, WN_MB_ICONINFORMATION = 0x0040,
    WN_IDOK = 1, WN_IDCANCEL = 2, WN_IDYES = 6, WN_IDNO = 7,

    /* stock resources */
    WN_IDI_APPLICATION = 32512, WN_IDC_ARROW = 32512,

    /* window styles */
    WN_CW_USEDEFAULT = (int32_t)0x80000000,

    /* device capability indices */
    WN_DRIVERVERSION = 0, WN_TECHNOLOGY = 2, WN_HORZSIZE = 4, WN_VERTSIZE = 6, WN_HORZRES = 8,
    WN_VERTRES = 10, WN_BITSPIXEL = 12, WN_PLANES = 14, WN_NUMBRUSHES = 16, WN_NUMPENS = 18,
    WN_NUMMARKERS = 20, WN_NUMFONTS = 22, WN_NUMCOLORS = 24, WN_PDEVICESIZE = 26,
    WN_CURVECAPS = 28, WN_LINECAPS = 30, WN_POLYGONALCAPS = 32, WN_TEXTCAPS = 34,
    WN_CLIPCAPS = 36, WN_RASTERCAPS = 38, WN_ASPECTX = 40, WN_ASPECTY = 42, WN_ASPECTXY = 44,
    WN_LOGPIXELSX = 88, WN_LOGPIXELSY = 90, WN_SIZEPALETTE = 104, WN_NUMRESERVED = 106,
    WN_COLORRES = 108, WN_PHYSICALWIDTH = 110, WN_PHYSICALHEIGHT = 111,
    WN_PHYSICALOFFSETX = 112, WN_PHYSICALOFFSETY = 113,
    WN_DT_RASDISPLAY = 1, WN_DT_RASPRINTER = 2,
    WN_RC_BITBLT = 0x0001, WN_RC_BITMAP64 = 0x0008, WN_RC_DI_BITMAP = 0x0080,
    WN_RC_PALETTE = 0x0100, WN_RC_DIBTODEV = 0x0200, WN_RC_STRETCHBLT = 0x0800,
    WN_RC_STRETCHDIB = 0x2000,

    /* stock objects */
    WN_WHITE_BRUSH = 0, WN_LTGRAY_BRUSH = 1, WN_GRAY_BRUSH = 2, WN_DKGRAY_BRUSH = 3,
    WN_BLACK_BRUSH = 4, WN_NULL_BRUSH = 5, WN_WHITE_PEN = 6, WN_BLACK_PEN = 7, WN_NULL_PEN = 8,
    WN_SYSTEM_FONT = 13, WN_DEFAULT_PALETTE = 15,

    /* pen styles */
    WN_PS_SOLID = 0, WN_PS_DASH = 1, WN_PS_DOT = 2, WN_PS_DASHDOT = 3, WN_PS_DASHDOTDOT = 4,
    WN_PS_NULL = 5, WN_PS_INSIDEFRAME = 6, WN_PS_USERSTYLE = 7, WN_PS_STYLE_MASK = 0xF,
    WN_PS_ENDCAP_ROUND = 0x0000, WN_PS_ENDCAP_SQUARE = 0x0100, WN_PS_ENDCAP_FLAT = 0x0200,
    WN_PS_COSMETIC = 0x00000000, WN_PS_GEOMETRIC = 0x00010000,

    /* brush styles */
    WN_BS_SOLID = 0, WN_BS_NULL = 1,

    /* DIB */
    WN_BI_RGB = 0, WN_BI_BITFIELDS = 3,
    WN_DIB_RGB_COLORS = 0, WN_DIB_PAL_COLORS = 1,

    /* palette entry flags, system palette use */
    WN_PC_RESERVED = 0x01, WN_PC_EXPLICIT = 0x02, WN_PC_NOCOLLAPSE = 0x04,
    WN_SYSPAL_STATIC = 1, WN_SYSPAL_NOSTATIC = 2,

    /* background modes, text alignment */
    WN_TRANSPARENT = 1, WN_OPAQUE = 2,
    WN_TA_LEFT = 0, WN_TA_TOP = 0, WN_TA_RIGHT = 2, WN_TA_CENTER = 6, WN_TA_BASELINE = 24,

    /* arc direction */
    WN_AD_COUNTERCLOCKWISE = 1, WN_AD_CLOCKWISE = 2,

    /* region kinds answered by SelectClipRgn */
    WN_ERROR = 0, WN_NULLREGION = 1, WN_SIMPLEREGION = 2, WN_COMPLEXREGION = 3,

    /* print dialog flags, printing errors */
    WN_PD_RETURNDC = 0x0100, WN_PD_RETURNDEFAULT = 0x0400,
    WN_SP_ERROR = -1,

    /* FormatMessage flags */
    WN_FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x0100, WN_FORMAT_MESSAGE_FROM_SYSTEM = 0x1000,

    /* OS platform ids */
    WN_VER_PLATFORM_WIN32s = 0, WN_VER_PLATFORM_WIN32_WINDOWS = 1, WN_VER_PLATFORM_WIN32_NT = 2
};

/* window styles (32-bit words) */
#define WN_WS_OVERLAPPED 0x00000000u
#define WN_WS_POPUP 0x80000000u
#define WN_WS_CHILD 0x40000000u
#define WN_WS_MINIMIZE 0x20000000u
#define WN_WS_VISIBLE 0x10000000u
#define WN_WS_DISABLED 0x08000000u
#define WN_WS_CLIPSIBLINGS 0x04000000u
#define WN_WS_CLIPCHILDREN 0x02000000u
#define WN_WS_MAXIMIZE 0x01000000u
#define WN_WS_CAPTION 0x00C00000u
#define WN_WS_BORDER 0x00800000u
#define WN_WS_DLGFRAME 0x00400000u
#define WN_WS_VSCROLL 0x00200000u
#define WN_WS_HSCROLL 0x00100000u
#define WN_WS_SYSMENU 0x00080000u
#define WN_WS_THICKFRAME 0x00040000u
#define WN_WS_MINIMIZEBOX 0x00020000u
#define WN_WS_MAXIMIZEBOX 0x00010000u
#define WN_WS_OVERLAPPEDWINDOW 0x00CF0000u

/* raster operations (ROP3 codes; any ROP3 code is accepted) */
#define WN_SRCCOPY 0x00CC0020u
#define WN_SRCPAINT 0x00EE0086u
#define WN_SRCAND 0x008800C6u
#define WN_SRCINVERT 0x00660046u
#define WN_SRCERASE 0x00440328u
#define WN_NOTSRCCOPY 0x00330008u
#define WN_MERGECOPY 0x00C000CAu
#define WN_PATCOPY 0x00F00021u
#define WN_PATINVERT 0x005A0049u
#define WN_DSTINVERT 0x00550009u
#define WN_BLACKNESS 0x00000042u
#define WN_WHITENESS 0x00FF0062u

/* colour words */
#define WN_RGB(r, g, b) ((WnColour)(((uint32_t)(uint8_t)(r)) | ((uint32_t)(uint8_t)(g) << 8) | ((uint32_t)(uint8_t)(b) << 16)))
#define WN_PALETTEINDEX(i) ((WnColour)(0x01000000u | (uint16_t)(i)))
#define WN_PALETTERGB(r, g, b) (0x02000000u | WN_RGB(r, g, b))
#define WN_CLR_INVALID 0xFFFFFFFFu

/* packed message parameters */
#define WN_MAKELPARAM(lo, hi) ((WnLParam)(uint32_t)(((uint32_t)(uint16_t)(lo)) | ((uint32_t)(uint16_t)(hi) << 16)))
#define WN_LOWORD(v) ((uint16_t)((uintptr_t)(v) & 0xFFFF))
#define WN_HIWORD(v) ((uint16_t)(((uintptr_t)(v) >> 16) & 0xFFFF))
#define WN_GET_X_LPARAM(v) ((int)(int16_t)WN_LOWORD(v))
#define WN_GET_Y_LPARAM(v) ((int)(int16_t)WN_HIWORD(v))

/* ------------------------------------------------- application, system */

/* Makes the application object on the calling thread (which becomes the
 * GUI thread) unless one exists; answers non-zero on success. Windows made
 * before it make one on their thread. Defined by the Qt side (qt/), which
 * the thread-checking build of the core leaves out: there it reads null. */
WN_API int WnAppInitialise(void) QUARN_OPTIONAL;
/* Not part of the window layer yet (its address reads null): a window's
 * class name. */
WN_API int WnGetClassName(WnWindow window, char *buffer, int size) QUARN_OPTIONAL;
WN_API int WnIsGuiThread(void);
WN_API uint32_t WnGetCurrentThreadId(void);
WN_API WnInstance WnGetModuleHandle(const char *name);
WN_API int WnGetVersion(WnOsVersion *version);
WN_API int32_t WnGetSystemMetrics(int index);
WN_API WnColour WnGetSysColor(int index);
WN_API uint32_t WnGetLastError(void);
WN_API void WnSetLastError(uint32_t code);
/* The system's text for an error code in a buffer the caller frees with
 * WnLocalFree; answers its length (0: none). */
WN_API uint32_t WnFormatMessage(uint32_t flags, uint32_t code, char **text);
WN_API void WnLocalFree(void *memory);
/* A message box (see "dialogs and message boxes" below); every box is
 * recorded (WnTestMessageBox). */
WN_API int WnMessageBox(WnWindow owner, const char *text, const char *caption, uint32_t style);
WN_API int WnMessageBeep(uint32_t kind);

/* ------------------------------------------------------ classes, windows */

WN_API int WnRegisterClass(const WnWindowClass *windowClass);   /* non-zero atom or 0 */
WN_API int WnGetClassInfo(WnInstance instance, const char *className, WnWindowClass *out);
WN_API int WnUnregisterClass(const char *className, WnInstance instance);
WN_API WnWindow WnCreateWindow(uint32_t exStyle, const char *className, const char *title,
                               uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height,
                               WnWindow parent, void *menu, WnInstance instance, void *createParams);
WN_API int WnDestroyWindow(WnWindow window);
WN_API int WnIsWindow(WnWindow window);
WN_API int WnIsWindowVisible(WnWindow window);
WN_API WnWindow WnGetParent(WnWindow window);
WN_API WnWindow WnGetDesktopWindow(void);
/* A top-level window by class name and/or title (NULL: any). */
WN_API WnWindow WnFindWindow(const char *className, const char *title);
WN_API WnResult WnDefWindowProc(WnWindow window, uint32_t message, WnWParam wParam, WnLParam lParam);
WN_API WnResult WnCallWindowProc(WnWindowProc proc, WnWindow window, uint32_t message, WnWParam wParam, WnLParam lParam);
WN_API WnWindowProc WnGetWindowProc(WnWindow window);
WN_API WnWindowProc WnSetWindowProc(WnWindow window, WnWindowProc proc);   /* subclassing */
WN_API intptr_t WnGetWindowUserData(WnWindow window);
WN_API intptr_t WnSetWindowUserData(WnWindow window, intptr_t value);
WN_API uint32_t WnGetWindowStyle(WnWindow window);
WN_API uint32_t WnGetWindowThreadId(WnWindow window);
WN_API int WnMoveWindow(WnWindow window, int32_t x, int32_t y, int32_t width, int32_t height, int repaint);
WN_API int WnSetWindowPos(WnWindow window, WnWindow insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags);
WN_API int WnShowWindow(WnWindow window, int command);
WN_API int WnUpdateWindow(WnWindow window);
WN_API int WnSetWindowText(WnWindow window, const char *text);
WN_API int WnGetWindowText(WnWindow window, char *buffer, int size);
WN_API int WnGetClientRect(WnWindow window, WnRect *rect);
WN_API int WnGetWindowRect(WnWindow window, WnRect *rect);   /* screen coordinates */
WN_API int WnAdjustWindowRect(WnRect *rect, uint32_t style, int hasMenu);
WN_API int WnClientToScreen(WnWindow window, WnPoint *point);
WN_API int WnScreenToClient(WnWindow window, WnPoint *point);
WN_API int WnInvalidateRect(WnWindow window, const WnRect *rect, int erase);
WN_API int WnValidateRect(WnWindow window, const WnRect *rect);
WN_API int WnGetUpdateRect(WnWindow window, WnRect *rect, int erase);
WN_API WnDc WnBeginPaint(WnWindow window, WnPaint *paint);
WN_API int WnEndPaint(WnWindow window, const WnPaint *paint);
WN_API WnWindow WnSetFocus(WnWindow window);
WN_API WnWindow WnGetFocus(void);
WN_API WnWindow WnSetCapture(WnWindow window);
WN_API int WnReleaseCapture(void);
WN_API WnWindow WnGetCapture(void);
WN_API int WnGetCursorPos(WnPoint *point);
WN_API int WnSetCursorPos(int32_t x, int32_t y);
WN_API int16_t WnGetKeyState(int virtualKey);
WN_API WnCursor WnSetCursor(WnCursor cursor);
WN_API int WnSetScrollRange(WnWindow window, int bar, int minPos, int maxPos, int redraw);
WN_API int WnSetScrollPos(WnWindow window, int bar, int pos, int redraw);
WN_API int WnGetScrollPos(WnWindow window, int bar);
WN_API int WnGetScrollRange(WnWindow window, int bar, int *minPos, int *maxPos);
/* Caret of the calling thread (one per thread, drawn by nobody: kept as state). */
WN_API int WnCreateCaret(WnWindow window, WnBitmap shape, int width, int height);
WN_API int WnDestroyCaret(void);
WN_API int WnShowCaret(WnWindow window);
WN_API int WnHideCaret(WnWindow window);
WN_API int WnSetCaretPos(int x, int y);
WN_API int WnGetCaretPos(WnPoint *point);

/* -------------------------------------------------------------- messages */

WN_API int WnPostMessage(WnWindow window, uint32_t message, WnWParam wParam, WnLParam lParam);
WN_API int WnPostThreadMessage(uint32_t threadId, uint32_t message, WnWParam wParam, WnLParam lParam);
WN_API void WnPostQuitMessage(int exitCode);
/* Calls the window's procedure; from another thread it waits until the
 * owner serves it (the waiting thread serves sends to itself meanwhile). */
WN_API WnResult WnSendMessage(WnWindow window, uint32_t message, WnWParam wParam, WnLParam lParam);
/* answers 0 on WM_QUIT, -1 on error, else 1 */
WN_API int WnGetMessage(WnMessage *msg, WnWindow window, uint32_t first, uint32_t last);
WN_API int WnPeekMessage(WnMessage *msg, WnWindow window, uint32_t first, uint32_t last, uint32_t remove);
WN_API int WnWaitMessage(void);
WN_API int WnTranslateMessage(const WnMessage *msg);
WN_API WnResult WnDispatchMessage(const WnMessage *msg);
/* The layer's wait: until ready(arg) answers non-zero or the time runs out
 * (timeoutMs 0xFFFFFFFF: no limit), serving sends to this thread and, on
 * the GUI thread, Qt's events. Answers 1 when ready, 0 on time-out. */
WN_API int WnWaitServing(int (*ready)(void *arg), void *arg, uint32_t timeoutMs);
/* Wakes every thread waiting in the layer so that it looks at its
 * condition again. */
WN_API void WnWakeWaiters(void);

/* -------------------------------------------------------- device contexts */

WN_API WnDc WnGetDC(WnWindow window);   /* NULL window: the screen */
WN_API int WnReleaseDC(WnWindow window, WnDc dc);
WN_API WnDc WnCreateCompatibleDC(WnDc dc);
WN_API int WnDeleteDC(WnDc dc);
WN_API int WnSaveDC(WnDc dc);
WN_API int WnRestoreDC(WnDc dc, int saved);   /* saved < 0: relative */
WN_API int WnGetDeviceCaps(WnDc dc, int index);
WN_API WnObject WnSelectObject(WnDc dc, WnObject object);
WN_API int WnDeleteObject(WnObject object);
WN_API WnObject WnGetStockObject(int index);
WN_API WnObject WnGetCurrentObject(WnDc dc, int kind);   /* kind: WN_OBJ_* */
enum { WN_OBJ_PEN = 1, WN_OBJ_BRUSH = 2, WN_OBJ_PAL = 5, WN_OBJ_FONT = 6, WN_OBJ_BITMAP = 7, WN_OBJ_REGION = 8 };
WN_API int WnGetObjectType(WnObject object);
WN_API int WnGdiFlush(void);
WN_API int WnSetViewportExtEx(WnDc dc, int x, int y, WnSize *old);
WN_API int WnSetViewportOrgEx(WnDc dc, int x, int y, WnPoint *old);
WN_API int WnDPtoLP(WnDc dc, WnPoint *points, int count);
WN_API int WnLPtoDP(WnDc dc, WnPoint *points, int count);
WN_API int WnSetArcDirection(WnDc dc, int direction);
WN_API int WnGetArcDirection(WnDc dc);

/* regions and clipping: rectangles */
WN_API WnRegion WnCreateRectRgn(int32_t left, int32_t top, int32_t right, int32_t bottom);
WN_API WnRegion WnCreateRectRgnIndirect(const WnRect *rect);
WN_API int WnSelectClipRgn(WnDc dc, WnRegion region);   /* NULL removes the clip region */
WN_API int WnGetClipBox(WnDc dc, WnRect *rect);

/* bitmaps */
WN_API WnBitmap WnCreateCompatibleBitmap(WnDc dc, int32_t width, int32_t height);
/* A bitmap whose pixels the caller writes: 8, 24 or 32 bits per pixel. */
WN_API WnBitmap WnCreateDIBSection(WnDc dc, const WnBitmapInfo *info, uint32_t usage, void **bits, void *section, uint32_t offset);
WN_API int WnGetBitmapSize(WnBitmap bitmap, WnSize *size);
WN_API int WnBitBlt(WnDc dst, int32_t x, int32_t y, int32_t width, int32_t height, WnDc src, int32_t xSrc, int32_t ySrc, uint32_t rop);
WN_API int WnStretchBlt(WnDc dst, int32_t x, int32_t y, int32_t width, int32_t height, WnDc src, int32_t xSrc, int32_t ySrc, int32_t wSrc, int32_t hSrc, uint32_t rop);
/* Answers the number of source rows drawn, 0 on failure. */
WN_API int WnStretchDIBits(WnDc dc, int32_t xDst, int32_t yDst, int32_t wDst, int32_t hDst,
                           int32_t xSrc, int32_t ySrc, int32_t wSrc, int32_t hSrc,
                           const void *bits, const WnBitmapInfo *info, uint32_t usage, uint32_t rop);
WN_API int WnSetDIBitsToDevice(WnDc dc, int32_t xDst, int32_t yDst, uint32_t w, uint32_t h, int32_t xSrc, int32_t ySrc,
                               uint32_t startScan, uint32_t lines, const void *bits, const WnBitmapInfo *info, uint32_t usage);

/* palettes */
WN_API WnPalette WnCreatePalette(const WnLogPalette *palette);
WN_API uint32_t WnGetPaletteEntries(WnPalette palette, uint32_t start, uint32_t count, WnPaletteEntry *entries);
WN_API uint32_t WnSetPaletteEntries(WnPalette palette, uint32_t start, uint32_t count, const WnPaletteEntry *entries);
WN_API uint32_t WnGetNearestPaletteIndex(WnPalette palette, WnColour colour);
WN_API WnPalette WnSelectPalette(WnDc dc, WnPalette palette, int background);
WN_API uint32_t WnRealizePalette(WnDc dc);   /* entries that changed in the system palette */
WN_API uint32_t WnGetSystemPaletteEntries(WnDc dc, uint32_t start, uint32_t count, WnPaletteEntry *entries);
WN_API uint32_t WnSetSystemPaletteUse(WnDc dc, uint32_t use);

/* pens and brushes */
WN_API WnPen WnCreatePen(int style, int width, WnColour colour);
WN_API WnPen WnExtCreatePen(uint32_t style, uint32_t width, const WnLogBrush *brush, uint32_t styleCount, const uint32_t *styles);
WN_API WnBrush WnCreateSolidBrush(WnColour colour);
WN_API WnBrush WnGetSysColorBrush(int index);

/* drawing: lines leave out their last pixel; figures lie inside their
 * bounding rectangles (right and bottom excluded); arcs run from the first
 * radial point to the second in the arc direction (counter-clockwise by
 * default). */
WN_API WnColour WnSetPixel(WnDc dc, int32_t x, int32_t y, WnColour colour);
WN_API WnColour WnGetPixel(WnDc dc, int32_t x, int32_t y);
WN_API int WnMoveToEx(WnDc dc, int32_t x, int32_t y, WnPoint *old);
WN_API int WnLineTo(WnDc dc, int32_t x, int32_t y);
WN_API int WnPolyline(WnDc dc, const WnPoint *points, int count);
WN_API int WnPolygon(WnDc dc, const WnPoint *points, int count);
WN_API int WnRectangle(WnDc dc, int32_t left, int32_t top, int32_t right, int32_t bottom);
WN_API int WnEllipse(WnDc dc, int32_t left, int32_t top, int32_t right, int32_t bottom);
WN_API int WnArc(WnDc dc, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t xStart, int32_t yStart, int32_t xEnd, int32_t yEnd);
WN_API int WnChord(WnDc dc, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t xStart, int32_t yStart, int32_t xEnd, int32_t yEnd);
WN_API int WnPie(WnDc dc, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t xStart, int32_t yStart, int32_t xEnd, int32_t yEnd);
WN_API int WnFillRect(WnDc dc, const WnRect *rect, WnBrush brush);   /* brush may be (colour index + 1) */

/* text (QPainter on the surface; the stock font is a fixed one; fonts are
 * made and measured further below) */
WN_API int WnTextOut(WnDc dc, int32_t x, int32_t y, const char *text, int count);
WN_API int WnGetTextMetrics(WnDc dc, WnTextMetrics *metrics);
WN_API int WnGetCharWidth(WnDc dc, uint32_t first, uint32_t last, int32_t *widths);
WN_API uint32_t WnSetTextAlign(WnDc dc, uint32_t align);
WN_API int WnSetBkMode(WnDc dc, int mode);
WN_API WnColour WnSetTextColor(WnDc dc, WnColour colour);
WN_API WnColour WnGetTextColor(WnDc dc);
WN_API WnColour WnSetBkColor(WnDc dc, WnColour colour);

/* ------- device context colours */
/* The background colour of opaque text and hatches: WN_CLR_INVALID for a
 * handle that is not a device context. */
WN_API WnColour WnGetBkColor(WnDc dc);
/* ====== end of device context colours */

/* --------------------------------------------------------------- printing */

WN_API int WnPrintDlg(WnPrintDialog *dialog);   /* non-zero on success */
WN_API int WnSetAbortProc(WnDc dc, WnAbortProc proc);   /* WN_SP_ERROR on failure */
WN_API int WnStartDoc(WnDc dc, const WnDocInfo *doc);   /* > 0 job id, <= 0 failure */
WN_API int WnEndDoc(WnDc dc);
WN_API int WnAbortDoc(WnDc dc);
WN_API int WnStartPage(WnDc dc);
WN_API int WnEndPage(WnDc dc);

/* The default printer: a PDF file at the path the host names, pages of
 * widthMm by heightMm at dpi, with the unprintable margin marginMm. An
 * empty or NULL path: no default printer. */
typedef struct WnPrinterSetup {
    const char *outputPath;
    double widthMm, heightMm, marginMm;
    int dpi;
} WnPrinterSetup;
WN_API int WnSetDefaultPrinter(const WnPrinterSetup *setup);

/* ------------------------------------------------------------- test hooks */

/* The emulated screen. Surfaces and compatible bitmaps keep 32-bit colour
 * at every depth: the depth changes what the device capabilities answer
 * and, on palette screens, how palette-relative colours resolve. */
typedef struct WnScreenSetup {
    int bitsPerPixel;     /* 8, 16, 24 or 32 */
    int palette;          /* non-zero: a palette device (8 bits) */
    int paletteSize;      /* SIZEPALETTE, 256 */
    int reserved;         /* NUMRESERVED, 20 */
    int width, height;    /* pixels */
    int widthMm, heightMm;
} WnScreenSetup;
WN_API void WnTestSetScreen(const WnScreenSetup *setup);
WN_API void WnTestGetScreen(WnScreenSetup *setup);
WN_API void WnTestSetVersion(const WnOsVersion *version);

/* The window's retained surface (client size): pixels as 0x00RRGGBB,
 * row-major from the top-left corner. Answers non-zero on success. */
WN_API int WnTestReadSurface(WnWindow window, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t *pixels);
WN_API int WnTestReadBitmap(WnBitmap bitmap, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t *pixels);
WN_API int WnTestReadDC(WnDc dc, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t *pixels);
/* The composed picture of a top-level window and its children, grabbed
 * from its Qt widget (GUI thread only). */
WN_API int WnTestGrabWindow(WnWindow window, int32_t width, int32_t height, uint32_t *pixels);

/* Input: through the queue as the platform would deliver it (cursor
 * position and key state follow), or as Qt events into the widget (GUI
 * thread). Client coordinates. */
WN_API int WnTestInjectMouse(WnWindow window, uint32_t message, int32_t x, int32_t y, uint32_t keys);
WN_API int WnTestInjectKey(WnWindow window, uint32_t message, uint32_t virtualKey, uint32_t character);
WN_API int WnTestQtMouse(WnWindow window, int kind, int32_t x, int32_t y, int button);   /* kind: 0 press, 1 release, 2 move, 3 double-click; button 1 left 2 right 4 middle */
WN_API int WnTestQtKey(WnWindow window, int key, const char *text, int modifiers, int release);   /* Qt key code, text, Qt modifiers */
WN_API int WnTestQtClose(WnWindow window);
WN_API void WnTestSetCursorPos(int32_t x, int32_t y);
WN_API void WnTestSetKeyState(int virtualKey, int down);

/* Message boxes asked so far (caption, text, style) and a fixed answer
 * the boxes get when no dialog script is set (0: the default button). */
typedef struct WnMessageBoxRecord { char caption[128]; char text[512]; uint32_t style; } WnMessageBoxRecord;
WN_API int WnTestMessageBoxCount(void);
WN_API int WnTestMessageBox(int index, WnMessageBoxRecord *record);
WN_API void WnTestSetMessageBoxAnswer(int answer);
WN_API int WnTestBeepCount(void);

/* Printing failures to inject, and the pages printed so far (kept after
 * the document ends): their size and their pixels as 0x00RRGGBB. */
WN_API void WnTestPrinterFailures(int noDefaultPrinter, int failStartDoc, uint32_t startDocError);
WN_API int WnTestPrintedPageCount(void);
WN_API int WnTestPrintedPage(int index, int32_t *width, int32_t *height, const uint32_t **pixels);
WN_API void WnTestClearPrintedPages(void);

/* Counts and resets of the layer's live objects, for leak checks. */
WN_API int WnTestLiveObjects(void);
WN_API int WnTestLiveWindows(void);

/* ------------------------------ timers, message log, window relations */

/* Timers belong to the queue of the thread that owns their window (a timer
 * without a window: of the thread that set it). WM_TIMER comes only when
 * nothing else waits (after sends, posted and input messages, quit and
 * paint), one at a time however many periods passed; taking it (with
 * removal) starts the next period. wParam is the timer's id, lParam its
 * procedure or 0; DispatchMessage calls the procedure, when there is one,
 * instead of the window's (with WM_TIMER, the id and the clock reading). */
typedef void (*WnTimerProc)(WnWindow window, uint32_t message, uintptr_t id, uint32_t time);
/* With a window, the timer (window, id), replacing and restarting one of
 * the same id; answers id (1 for id 0). Without a window, a timer of a
 * fresh id unless id names a timer without a window, which is replaced;
 * answers its id. Periods below 10 ms are 10 ms. 0 on failure. */
WN_API uintptr_t WnSetTimer(WnWindow window, uintptr_t id, uint32_t elapseMs, WnTimerProc procedure);
WN_API int WnKillTimer(WnWindow window, uintptr_t id);
/* The timers' clock in milliseconds. */
WN_API uint32_t WnGetTickCount(void);

enum {
    WN_WM_CANCELMODE = 0x001F, WN_WM_STYLECHANGING = 0x007C, WN_WM_STYLECHANGED = 0x007D,

    /* GetWindow commands */
    WN_GW_HWNDFIRST = 0, WN_GW_HWNDLAST = 1, WN_GW_HWNDNEXT = 2, WN_GW_HWNDPREV = 3,
    WN_GW_OWNER = 4, WN_GW_CHILD = 5,

    /* GetWindowLongPtr / SetWindowLongPtr indices (0 and up: the window's
     * extra bytes) */
    WN_GWL_WNDPROC = -4, WN_GWL_HINSTANCE = -6, WN_GWL_HWNDPARENT = -8, WN_GWL_ID = -12,
    WN_GWL_STYLE = -16, WN_GWL_EXSTYLE = -20, WN_GWL_USERDATA = -21,

    /* ChildWindowFromPointEx flags */
    WN_CWP_ALL = 0x0000, WN_CWP_SKIPINVISIBLE = 0x0001, WN_CWP_SKIPDISABLED = 0x0002
};

/* extended window styles */
#define WN_WS_EX_DLGMODALFRAME 0x00000001u
#define WN_WS_EX_NOPARENTNOTIFY 0x00000004u
#define WN_WS_EX_TOPMOST 0x00000008u
#define WN_WS_EX_TRANSPARENT 0x00000020u
#define WN_WS_EX_TOOLWINDOW 0x00000080u
#define WN_WS_EX_WINDOWEDGE 0x00000100u
#define WN_WS_EX_CLIENTEDGE 0x00000200u
#define WN_WS_EX_CONTROLPARENT 0x00010000u
#define WN_WS_EX_APPWINDOW 0x00040000u

/* SetWindowPos insert-after values */
#define WN_HWND_TOP ((WnWindow)0)
#define WN_HWND_BOTTOM ((WnWindow)1)
#define WN_HWND_TOPMOST ((WnWindow)(intptr_t)-1)
#define WN_HWND_NOTOPMOST ((WnWindow)(intptr_t)-2)

/* lParam of WM_STYLECHANGING (the procedure may change styleNew) and
 * WM_STYLECHANGED; wParam is WN_GWL_STYLE or WN_GWL_EXSTYLE. */
typedef struct WnStyleStruct { uint32_t styleOld, styleNew; } WnStyleStruct;
/* Answers non-zero to go on. */
typedef int (*WnEnumWindowsProc)(WnWindow window, WnLParam lParam);

/* Enabling and disabling: WM_CANCELMODE (disabling) then WM_ENABLE when
 * the state changes; a disabled window loses the focus, and neither it nor
 * its descendants get mouse or keyboard input. Answers non-zero when the
 * window was disabled before. */
WN_API int WnEnableWindow(WnWindow window, int enable);
WN_API int WnIsWindowEnabled(WnWindow window);
/* A new parent (NULL: the desktop; the window becomes top-level), keeping
 * the window's coordinates and putting it on top of its new siblings.
 * Answers the old parent (the desktop for a top-level window), NULL on
 * failure (a window cannot become its own descendant). WnGetParent answers
 * a child's parent, a pop-up's owner, else NULL. */
WN_API WnWindow WnSetParent(WnWindow window, WnWindow parent);
WN_API int WnIsChild(WnWindow parent, WnWindow window);
/* Walks the z-order: siblings top first, a window's top child, a
 * top-level window's owner. The desktop's children are the top-level
 * windows, top-most ones first. */
WN_API WnWindow WnGetWindow(WnWindow window, uint32_t command);
/* Every descendant, depth first in z-order (NULL parent: the top-level
 * windows and theirs), until proc answers 0. */
WN_API int WnEnumChildWindows(WnWindow parent, WnEnumWindowsProc proc, WnLParam lParam);
/* Hit tests from the windows' records. WindowFromPoint (screen point)
 * answers the deepest visible window there, never a disabled child (its
 * parent instead); NULL where there is none. ChildWindowFromPoint (parent
 * client point) answers the top child there, the parent where there is
 * none, NULL outside the parent's client area. */
WN_API WnWindow WnWindowFromPoint(WnPoint point);
WN_API WnWindow WnChildWindowFromPoint(WnWindow parent, WnPoint point);
WN_API WnWindow WnChildWindowFromPointEx(WnWindow parent, WnPoint point, uint32_t flags);
/* Window words. Setting WN_GWL_STYLE or WN_GWL_EXSTYLE to a new value
 * sends WM_STYLECHANGING and WM_STYLECHANGED; top-most status changes only
 * through SetWindowPos. Answers the old value (0 and last error 1413 for a
 * bad index). */
WN_API intptr_t WnGetWindowLongPtr(WnWindow window, int index);
WN_API intptr_t WnSetWindowLongPtr(WnWindow window, int index, intptr_t value);
/* A child's control id (the menu argument of its creation), and the child
 * of a window with that id. */
WN_API int WnGetDlgCtrlID(WnWindow window);
WN_API WnWindow WnGetDlgItem(WnWindow dialog, int id);
/* Window properties by name (case ignored; a value below 0x10000 names
 * an atom). SetProp answers non-zero on success, RemoveProp the value. */
WN_API int WnSetProp(WnWindow window, const char *name, void *data);
WN_API void *WnGetProp(WnWindow window, const char *name);
WN_API void *WnRemoveProp(WnWindow window, const char *name);

/* The test clock: WnTestSetClock puts the timers on it at ms, and
 * WnTestAdvanceClock moves it on (from the real clock's reading when the
 * real clock still ran), waking every thread waiting in the layer.
 * WnTestRealClock puts the timers back on the monotonic clock. */
WN_API void WnTestSetClock(uint32_t ms);
WN_API void WnTestAdvanceClock(uint32_t ms);
WN_API void WnTestRealClock(void);

/* The message log: every call of a window procedure the layer makes for a
 * send or a dispatch (timer procedures included), in the order they
 * start. Start empties it and records; Stop keeps what was recorded. Get
 * copies the entries of one window (NULL: all) into entries, oldest first,
 * up to capacity, and answers how many there are. */
typedef struct WnLoggedMessage {
    WnWindow window;
    uint32_t message;
    uint32_t sent;        /* 1: sent, 0: dispatched from the queue */
    WnWParam wParam;
    WnLParam lParam;
} WnLoggedMessage;
WN_API void WnTestMessageLogStart(void);
WN_API void WnTestMessageLogStop(void);
WN_API int WnTestMessageLogGet(WnWindow window, WnLoggedMessage *entries, int capacity);

/* ====================================== resources, fonts and text */

/* ---- resource modules
 *
 * A module's resources come from a resource text file (the format is
 * described in platform/win/res/README.md): strings, bitmaps, cursors,
 * icons, menus and dialog templates, each under a number (1..65535) or,
 * except strings, a name. Loading the file answers the module's instance
 * token; the token of a freed module answers failure everywhere.
 *
 * A loader given a NULL instance searches the current resource module
 * (WnSetResourceHandle) first and then the modules of the resource chain
 * in the order they joined it. For cursors and icons a NULL instance and a
 * stock id (WN_IDC_*, WN_IDI_*) answer the stock object.
 *
 * A resource id is a number below 0x10000 or a pointer to a name (a name
 * "#123" means the number 123); names compare without regard to case. */

/* The statuses of loading a resource module. */
enum {
    WN_RES_OK = 0,
    WN_RES_E_ARGUMENT = 1,    /* a NULL or empty argument */
    WN_RES_E_IO = 2,          /* the file cannot be read */
    WN_RES_E_SYNTAX = 3,      /* a statement the format does not have */
    WN_RES_E_RANGE = 4,       /* a number out of its range */
    WN_RES_E_DUPLICATE = 5,   /* a kind and id given twice */
    WN_RES_E_LIMIT = 6,       /* a file, text, nesting or count beyond the limits */
    WN_RES_E_FILE = 7         /* a referenced image file missing or absolute */
};

/* What went wrong: the status, the line (1-based; 0 when none) and a
 * message naming the file, the line and the fault. */
typedef struct WnResourceDiagnostic {
    int32_t status;
    int32_t line;
    char message[256];
} WnResourceDiagnostic;

/* Loads a resource file; answers the module's token, or NULL with the
 * diagnostic filled (diagnostic may be NULL). Image paths are relative to
 * the file's folder. */
WN_API WnInstance WnLoadResourceModule(const char *path, WnResourceDiagnostic *diagnostic);
/* The same from text in memory (size bytes; (size_t)-1: up to the NUL);
 * image paths are relative to baseDir (NULL: the working folder). */
WN_API WnInstance WnLoadResourceModuleFromText(const char *text, size_t size, const char *baseDir,
                                               WnResourceDiagnostic *diagnostic);
/* Frees a module: it leaves the chain, stops being the current module,
 * and its cursors, icons and templates go away. */
WN_API int WnFreeResourceModule(WnInstance instance);
/* The current resource module (searched first); answers the previous one.
 * Any token is accepted; one that holds no resources is searched as empty. */
WN_API WnInstance WnSetResourceHandle(WnInstance instance);
WN_API WnInstance WnGetResourceHandle(void);
/* The chain searched after the current module, in the order of joining.
 * Registering a module twice keeps its first place. */
WN_API int WnRegisterResourceModule(WnInstance instance);
WN_API int WnUnregisterResourceModule(WnInstance instance);

/* Copies the string (UTF-8, never cut inside a character) and a NUL into
 * buffer; answers its length in bytes, 0 when there is none. */
WN_API int WnLoadString(WnInstance instance, uint32_t id, char *buffer, int size);
/* A new 32-bit bitmap from the resource's BMP file (1, 4, 8, 24 or 32 bits
 * per pixel); the caller deletes it with WnDeleteObject. */
WN_API WnBitmap WnLoadBitmap(WnInstance instance, uintptr_t id);
/* Cursors and icons are shared: loading one twice answers the same handle;
 * WnDeleteObject leaves them alone; they go with their module. */
WN_API WnIcon WnLoadIcon(WnInstance instance, uintptr_t id);
WN_API WnCursor WnLoadCursor(WnInstance instance, uintptr_t id);
typedef struct WnIconInfo {
    int32_t icon;              /* non-zero: an icon, zero: a cursor */
    uint32_t xHotspot, yHotspot;
    WnBitmap mask;             /* NULL: the colour bitmap is opaque */
    WnBitmap colour;           /* a new bitmap the caller deletes; NULL for a stock shape */
} WnIconInfo;
WN_API int WnGetIconInfo(WnObject iconOrCursor, WnIconInfo *info);

/* Menus: WnLoadMenu answers a new menu (with new pop-up menus inside it)
 * that the caller destroys with WnDestroyMenu; its items are read by
 * position or by command. */
typedef struct WnMenuTag *WnMenu;
enum {
    WN_MF_BYCOMMAND = 0x0000, WN_MF_BYPOSITION = 0x0400,
    WN_MF_STRING = 0x0000, WN_MF_GRAYED = 0x0001, WN_MF_DISABLED = 0x0002, WN_MF_CHECKED = 0x0008,
    WN_MF_POPUP = 0x0010, WN_MF_MENUBARBREAK = 0x0020, WN_MF_MENUBREAK = 0x0040,
    WN_MF_SEPARATOR = 0x0800, WN_MF_HELP = 0x4000
};
WN_API WnMenu WnLoadMenu(WnInstance instance, uintptr_t id);
WN_API int WnDestroyMenu(WnMenu menu);
WN_API int WnIsMenu(WnMenu menu);
WN_API int WnGetMenuItemCount(WnMenu menu);   /* -1 on failure */
/* The command of the item at a position; 0xFFFFFFFF for a pop-up or none. */
WN_API uint32_t WnGetMenuItemID(WnMenu menu, int position);
WN_API WnMenu WnGetSubMenu(WnMenu menu, int position);
/* The item's text (with its & marks) into buffer; answers its length. */
WN_API int WnGetMenuString(WnMenu menu, uint32_t item, char *buffer, int size, uint32_t flags);
/* The item's WN_MF_* flags (a pop-up: its item count in the high byte);
 * 0xFFFFFFFF when there is no such item. */
WN_API uint32_t WnGetMenuState(WnMenu menu, uint32_t item, uint32_t flags);

/* Dialog templates, in dialog units. The template and its strings stay
 * valid until its module is freed. */
enum {
    WN_DS_ABSALIGN = 0x01, WN_DS_SYSMODAL = 0x02, WN_DS_3DLOOK = 0x04, WN_DS_FIXEDSYS = 0x08,
    WN_DS_SETFONT = 0x40, WN_DS_MODALFRAME = 0x80, WN_DS_SETFOREGROUND = 0x200,
    WN_DS_CONTROL = 0x400, WN_DS_CENTER = 0x800
};
typedef struct WnDialogItemTemplate {
    const char *className;     /* "Button", "Edit", "Static", "ListBox", ... */
    const char *text;
    int32_t id;                /* -1: no id */
    uint32_t style;            /* WS_CHILD | WS_VISIBLE are always in */
    uint32_t exStyle;
    int32_t x, y, cx, cy;
} WnDialogItemTemplate;
typedef struct WnDialogTemplate {
    uint32_t style;            /* DS_SETFONT is in when a font is named */
    uint32_t exStyle;
    int32_t x, y, cx, cy;
    const char *caption;
    const char *className;     /* "": the dialog class */
    uintptr_t menu;            /* a menu id, a name pointer, or 0 */
    int32_t pointSize;         /* 0: no font named */
    int32_t weight;            /* WN_FW_* */
    int32_t italic;
    const char *faceName;
    int32_t itemCount;
    const WnDialogItemTemplate *items;
} WnDialogTemplate;
WN_API const WnDialogTemplate *WnFindDialogTemplate(WnInstance instance, uintptr_t id);

/* The stock cursors and icons. */
enum {
    WN_IDC_IBEAM = 32513, WN_IDC_WAIT = 32514, WN_IDC_CROSS = 32515, WN_IDC_UPARROW = 32516,
    WN_IDC_SIZE = 32640, WN_IDC_ICON = 32641, WN_IDC_SIZENWSE = 32642, WN_IDC_SIZENESW = 32643,
    WN_IDC_SIZEWE = 32644, WN_IDC_SIZENS = 32645, WN_IDC_SIZEALL = 32646, WN_IDC_NO = 32648,
    WN_IDC_HAND = 32649, WN_IDC_APPSTARTING = 32650, WN_IDC_HELP = 32651,
    WN_IDI_HAND = 32513, WN_IDI_QUESTION = 32514, WN_IDI_EXCLAMATION = 32515,
    WN_IDI_ASTERISK = 32516, WN_IDI_WINLOGO = 32517, WN_IDI_SHIELD = 32518,
    WN_IDI_ERROR = WN_IDI_HAND, WN_IDI_WARNING = WN_IDI_EXCLAMATION, WN_IDI_INFORMATION = WN_IDI_ASTERISK
};

/* ---- fonts
 *
 * height < 0: the character (em) height in pixels; height > 0: the cell
 * height (ascent + descent); 0: a cell of 16 pixels. width 0: the font's
 * own proportions, else its average character width. weight: WN_FW_*
 * (0: normal). The face is a family name; a pinned font (WnTestPinFont)
 * answers every face. Characters are the bytes of the text (Latin-1), as
 * with the stock font. */
#define WN_LF_FACESIZE 32
typedef struct WnLogFont {
    int32_t height, width, escapement, orientation, weight;
    uint8_t italic, underline, strikeOut, charSet;
    uint8_t outPrecision, clipPrecision, quality, pitchAndFamily;
    char faceName[WN_LF_FACESIZE];
} WnLogFont;
enum {
    WN_FW_DONTCARE = 0, WN_FW_THIN = 100, WN_FW_EXTRALIGHT = 200, WN_FW_LIGHT = 300,
    WN_FW_NORMAL = 400, WN_FW_MEDIUM = 500, WN_FW_SEMIBOLD = 600, WN_FW_BOLD = 700,
    WN_FW_EXTRABOLD = 800, WN_FW_HEAVY = 900,
    WN_ANSI_CHARSET = 0, WN_DEFAULT_CHARSET = 1,
    WN_DEFAULT_PITCH = 0, WN_FIXED_PITCH = 1, WN_VARIABLE_PITCH = 2,
    WN_FF_DONTCARE = 0x00, WN_FF_ROMAN = 0x10, WN_FF_SWISS = 0x20, WN_FF_MODERN = 0x30,
    /* tmPitchAndFamily bits (FIXED_PITCH set: a variable pitch, as classically) */
    WN_TMPF_FIXED_PITCH = 0x01, WN_TMPF_VECTOR = 0x02, WN_TMPF_TRUETYPE = 0x04
};
/* A new font (WnDeleteObject frees it); NULL for a NULL description, a
 * face name without its NUL or a weight beyond 1000. */
WN_API WnFont WnCreateFontIndirect(const WnLogFont *logFont);
WN_API WnFont WnCreateFont(int32_t height, int32_t width, int32_t escapement, int32_t orientation, int32_t weight,
                           uint32_t italic, uint32_t underline, uint32_t strikeOut, uint32_t charSet,
                           uint32_t outPrecision, uint32_t clipPrecision, uint32_t quality,
                           uint32_t pitchAndFamily, const char *faceName);
/* The description a font was made from. */
WN_API int WnGetLogFont(WnFont font, WnLogFont *logFont);
/* The size of the text in the DC's font: the sum of its characters'
 * widths (as WnGetCharWidth answers them) by the cell height. */
WN_API int WnGetTextExtentPoint32(WnDc dc, const char *text, int count, WnSize *size);

/* WnDrawText formats; VCENTER and BOTTOM need SINGLELINE. A single & marks
 * the next character (underlined; && is one &) unless NOPREFIX. CALCRECT
 * draws nothing: the rectangle's right and bottom become those of the
 * text (right: its widest line). Answers the height of the text, or with
 * VCENTER or BOTTOM the distance from the rectangle's top to the text's
 * bottom; 0 on failure. count -1: up to the NUL. */
enum {
    WN_DT_TOP = 0x0000, WN_DT_LEFT = 0x0000, WN_DT_CENTER = 0x0001, WN_DT_RIGHT = 0x0002,
    WN_DT_VCENTER = 0x0004, WN_DT_BOTTOM = 0x0008, WN_DT_WORDBREAK = 0x0010, WN_DT_SINGLELINE = 0x0020,
    WN_DT_EXPANDTABS = 0x0040, WN_DT_NOCLIP = 0x0100, WN_DT_EXTERNALLEADING = 0x0200,
    WN_DT_CALCRECT = 0x0400, WN_DT_NOPREFIX = 0x0800, WN_DT_HIDEPREFIX = 0x00100000,
    WN_DT_PREFIXONLY = 0x00200000
};
WN_API int WnDrawText(WnDc dc, const char *text, int count, WnRect *rect, uint32_t format);

/* Pins every font the layer makes (not the stock fixed font) to the face
 * of a font file, unhinted, so that metrics and dialog units come out the
 * same on every machine; NULL unpins. The environment variable
 * QUARN_WIN_FONT_FILE pins the same way until a test pins or unpins.
 * Answers 0 when the file cannot be read. */
WN_API int WnTestPinFont(const char *fontFile);

/* ====================================== end of resources, fonts and text */

/* ====================================== menus */

/* Menus built in code and window menus. A menu is a menu bar (CreateMenu,
 * WnLoadMenu) or a pop-up (CreatePopupMenu); each item is a string, a
 * separator or a pop-up holding another menu, with a command (0..65535),
 * a type (WN_MFT_*) and a state (WN_MFS_*). Items are named by position
 * (WN_MF_BYPOSITION) or by command (WN_MF_BYCOMMAND: the first item with
 * the command, depth first through the pop-ups). Destroying a menu
 * destroys its pop-ups; destroying a window destroys its menu. */

enum {
    WN_WM_CONTEXTMENU = 0x007B, WN_WM_INITMENU = 0x0116, WN_WM_INITMENUPOPUP = 0x0117,
    WN_WM_MENUSELECT = 0x011F, WN_WM_ENTERMENULOOP = 0x0211, WN_WM_EXITMENULOOP = 0x0212
};

/* Flags and masks are plain words, so that they combine with the WN_MF_*
 * above. More menu flags (AppendMenu, InsertMenu, ModifyMenu, GetMenuState
 * answers): */
#define WN_MF_INSERT 0x0000u
#define WN_MF_CHANGE 0x0080u
#define WN_MF_APPEND 0x0100u
#define WN_MF_DELETE 0x0200u
#define WN_MF_REMOVE 0x1000u
#define WN_MF_ENABLED 0x0000u
#define WN_MF_UNCHECKED 0x0000u
#define WN_MF_BITMAP 0x0004u
#define WN_MF_OWNERDRAW 0x0100u
#define WN_MF_USECHECKBITMAPS 0x0200u
#define WN_MF_UNHILITE 0x0000u
#define WN_MF_HILITE 0x0080u
#define WN_MF_DEFAULT 0x1000u
#define WN_MF_SYSMENU 0x2000u
#define WN_MF_RIGHTJUSTIFY 0x4000u
#define WN_MF_MOUSESELECT 0x8000u

/* item types and states */
#define WN_MFT_STRING 0x0000u
#define WN_MFT_BITMAP 0x0004u
#define WN_MFT_MENUBARBREAK 0x0020u
#define WN_MFT_MENUBREAK 0x0040u
#define WN_MFT_OWNERDRAW 0x0100u
#define WN_MFT_RADIOCHECK 0x0200u
#define WN_MFT_SEPARATOR 0x0800u
#define WN_MFT_RIGHTORDER 0x2000u
#define WN_MFT_RIGHTJUSTIFY 0x4000u
#define WN_MFS_ENABLED 0x0000u
#define WN_MFS_UNCHECKED 0x0000u
#define WN_MFS_UNHILITE 0x0000u
#define WN_MFS_GRAYED 0x0003u
#define WN_MFS_DISABLED 0x0003u
#define WN_MFS_CHECKED 0x0008u
#define WN_MFS_HILITE 0x0080u
#define WN_MFS_DEFAULT 0x1000u

/* WnMenuItemInfo masks */
#define WN_MIIM_STATE 0x0001u
#define WN_MIIM_ID 0x0002u
#define WN_MIIM_SUBMENU 0x0004u
#define WN_MIIM_CHECKMARKS 0x0008u
#define WN_MIIM_TYPE 0x0010u
#define WN_MIIM_DATA 0x0020u
#define WN_MIIM_STRING 0x0040u
#define WN_MIIM_BITMAP 0x0080u
#define WN_MIIM_FTYPE 0x0100u

/* TrackPopupMenu flags */
#define WN_TPM_LEFTBUTTON 0x0000u
#define WN_TPM_RECURSE 0x0001u
#define WN_TPM_RIGHTBUTTON 0x0002u
#define WN_TPM_LEFTALIGN 0x0000u
#define WN_TPM_CENTERALIGN 0x0004u
#define WN_TPM_RIGHTALIGN 0x0008u
#define WN_TPM_TOPALIGN 0x0000u
#define WN_TPM_VCENTERALIGN 0x0010u
#define WN_TPM_BOTTOMALIGN 0x0020u
#define WN_TPM_HORIZONTAL 0x0000u
#define WN_TPM_VERTICAL 0x0040u
#define WN_TPM_NONOTIFY 0x0080u
#define WN_TPM_RETURNCMD 0x0100u
#define WN_TPM_NOANIMATION 0x4000u

/* An item's description. size must be sizeof(WnMenuItemInfo); mask says
 * which fields are read or written. typeData is the text (MIIM_STRING, or
 * MIIM_TYPE with a string type): GetMenuItemInfo copies up to cch - 1
 * bytes and a NUL into it and sets cch to the text's length (typeData
 * NULL: cch receives the length only). */
typedef struct WnMenuItemInfo {
    uint32_t size;
    uint32_t mask;            /* WN_MIIM_* */
    uint32_t type;            /* WN_MFT_* */
    uint32_t state;           /* WN_MFS_* */
    uint32_t id;
    WnMenu subMenu;
    WnBitmap checkedBitmap, uncheckedBitmap;
    uintptr_t itemData;
    char *typeData;
    uint32_t cch;
    WnBitmap itemBitmap;
} WnMenuItemInfo;

/* lParam of TrackPopupMenuEx: the rectangle (screen) the pop-up should not cover. */
typedef struct WnTpmParams {
    uint32_t size;
    WnRect exclude;
} WnTpmParams;

WN_API WnMenu WnCreateMenu(void);
WN_API WnMenu WnCreatePopupMenu(void);
/* item is a command, or with WN_MF_POPUP the pop-up menu (which then
 * belongs to the new item); text is the item's text (& marks the access
 * key, a tab starts the shortcut text), the bitmap with WN_MF_BITMAP or
 * the item data with WN_MF_OWNERDRAW. A pop-up cannot hold a menu that
 * holds it. Non-zero on success. */
WN_API int WnAppendMenu(WnMenu menu, uint32_t flags, uintptr_t item, const char *text);
/* Inserts before the item at position (beyond the last, or -1 by
 * position: appended) or before the item with that command. */
WN_API int WnInsertMenu(WnMenu menu, uint32_t position, uint32_t flags, uintptr_t item, const char *text);
WN_API int WnInsertMenuItem(WnMenu menu, uint32_t item, int byPosition, const WnMenuItemInfo *info);
/* Replaces the item; a pop-up it held is destroyed unless it stays. */
WN_API int WnModifyMenu(WnMenu menu, uint32_t position, uint32_t flags, uintptr_t item, const char *text);
/* RemoveMenu keeps the item's pop-up (the caller owns it again);
 * DeleteMenu destroys it. */
WN_API int WnRemoveMenu(WnMenu menu, uint32_t position, uint32_t flags);
WN_API int WnDeleteMenu(WnMenu menu, uint32_t position, uint32_t flags);
/* enable: WN_MF_ENABLED, _GRAYED or _DISABLED with BYCOMMAND or
 * BYPOSITION; answers the previous state (those bits), -1 when there is
 * no such item. */
WN_API int WnEnableMenuItem(WnMenu menu, uint32_t item, uint32_t enable);
/* Answers the previous WN_MF_CHECKED bit, 0xFFFFFFFF when there is no
 * such item. */
WN_API uint32_t WnCheckMenuItem(WnMenu menu, uint32_t item, uint32_t check);
/* Checks check as a radio item (MFT_RADIOCHECK | MFS_CHECKED) and clears
 * both from the other items of first..last (positions, or the commands'
 * positions in the menu that holds first). */
WN_API int WnCheckMenuRadioItem(WnMenu menu, uint32_t first, uint32_t last, uint32_t check, uint32_t flags);
WN_API int WnGetMenuItemInfo(WnMenu menu, uint32_t item, int byPosition, WnMenuItemInfo *info);
WN_API int WnSetMenuItemInfo(WnMenu menu, uint32_t item, int byPosition, const WnMenuItemInfo *info);

/* A top-level window's menu bar (a child window has none): SetMenu makes
 * the frame room for it (the client area shrinks, WM_SIZE) and answers
 * non-zero; the old menu is not destroyed. DrawMenuBar repaints the bar. */
WN_API int WnSetMenu(WnWindow window, WnMenu menu);
WN_API WnMenu WnGetMenu(WnWindow window);
WN_API int WnDrawMenuBar(WnWindow window);

/* Shows the pop-up at the screen point x, y (placed by the WN_TPM_ALIGN
 * flags) and runs the menu's modal loop on the calling thread until the
 * user picks an item or cancels (Escape, a click outside): the loop
 * dispatches posted and timer messages and serves sends meanwhile; input
 * messages in the queue go to the menu. owner gets WM_ENTERMENULOOP (1),
 * WM_INITMENUPOPUP before the menu or one of its pop-ups shows (it may
 * change the items then), WM_MENUSELECT as the highlight moves and
 * (0xFFFF0000, 0) when the menu closes, and WM_EXITMENULOOP (1); none of
 * these with WN_TPM_NONOTIFY. With WN_TPM_RETURNCMD the answer is the
 * command picked (0: cancelled); otherwise WM_COMMAND (command, 0) is
 * posted to owner and the answer is non-zero when an item was picked.
 * Answers 0 when the menu cannot show: a bad menu or owner, a pop-up
 * already open, or no application object. A WM_QUIT arriving ends the
 * menu and is posted again. */
WN_API int WnTrackPopupMenu(WnMenu menu, uint32_t flags, int32_t x, int32_t y, int32_t reserved, WnWindow owner,
                            const WnRect *reservedRect);
WN_API int WnTrackPopupMenuEx(WnMenu menu, uint32_t flags, int32_t x, int32_t y, WnWindow owner,
                              const WnTpmParams *params);
/* The screen rectangle of an item of an open pop-up; 0 when the menu is
 * not showing. */
WN_API int WnGetMenuItemRect(WnWindow window, WnMenu menu, uint32_t position, WnRect *rect);

/* The scripted user of pop-up menus. The answer procedure is called on
 * the loop's thread inside the menu loop, when the pop-up opens (call 0)
 * and again whenever the loop has served everything waiting, until the
 * menu closes. It answers a command to pick (delivered as the user's
 * activation of that item: a disabled item cannot be picked, and the loop
 * asks again), 0 to cancel (delivered as the Escape key to the innermost
 * open pop-up), or WN_MENU_ANSWER_WAIT to leave the menu open for now.
 * NULL removes it. */
enum { WN_MENU_ANSWER_WAIT = -1 };
typedef int (*WnMenuAnswerProc)(WnMenu menu, WnWindow owner, int call, void *context);
WN_API void WnTestSetMenuAnswer(WnMenuAnswerProc answer, void *context);
/* A pop-up that has had no answer and no input for ms milliseconds (real
 * time) closes as cancelled and is recorded as timed out. 0 restores the
 * default: 5000 ms on a platform without a screen (offscreen), no limit
 * otherwise; 0xFFFFFFFF: no limit. */
WN_API void WnTestSetMenuTimeLimit(uint32_t ms);
/* What each pop-up shown so far asked and got, oldest first. */
typedef struct WnMenuTrackRecord {
    WnMenu menu;
    WnWindow owner;
    uint32_t flags;
    int32_t x, y;
    uint32_t command;         /* the command picked, 0: cancelled */
    int32_t timedOut;         /* non-zero: closed by the time limit */
    int32_t answerCalls;      /* calls of the answer procedure */
} WnMenuTrackRecord;
WN_API int WnTestMenuTrackCount(void);
WN_API int WnTestMenuTrackRecordGet(int index, WnMenuTrackRecord *record);
WN_API void WnTestMenuTrackClear(void);
/* Input into the innermost open pop-up as Qt events (GUI thread): a key
 * press and release (Qt key code), or a mouse press and release at a
 * screen point. Answers 0 when no pop-up is open. */
WN_API int WnTestMenuQtKey(int key);
WN_API int WnTestMenuQtClick(int32_t x, int32_t y);

/* ====================================== end of menus */


/* ------- controls */

/* The predefined window classes "STATIC", "BUTTON", "EDIT", "LISTBOX" and
 * "COMBOBOX" (names case-insensitive), made with WnCreateWindow like any
 * window; each is backed by a Qt widget. A control's record answers its
 * messages; user input reaches the control as messages through its owner's
 * queue, and the class procedure (the default processing a subclass passes
 * on with WnCallWindowProc) replays it into the widget: a subclass that
 * does not pass it on stops the change. Notifications go to the parent as
 * WM_COMMAND (wParam: id | code << 16, lParam: the control), sent at once,
 * in the classic order:
 * - buttons: BN_CLICKED when a press is released over the button, after an
 *   automatic check box or radio button changed its state (an automatic
 *   radio button clears the others of its WS_GROUP group); BN_SETFOCUS and
 *   BN_KILLFOCUS with BS_NOTIFY. BM_CLICK is a press and a release.
 * - edits: per change of the text by the user, EM_REPLACESEL or (single
 *   line) WM_SETTEXT: EN_UPDATE then EN_CHANGE; WM_SETTEXT on a multi-line
 *   edit: EN_UPDATE only. EN_MAXTEXT when typing would pass the limit;
 *   EN_SETFOCUS, EN_KILLFOCUS. A multi-line edit's text breaks lines with
 *   "\r\n". Positions count UTF-16 units.
 * - list boxes (LBS_NOTIFY): LBN_SELCHANGE when the user changed the
 *   selection, LBN_DBLCLK; LBN_SETFOCUS and LBN_KILLFOCUS always.
 * - combo boxes: CBN_DROPDOWN before the list shows; a change of the
 *   selection by the user: CBN_SELCHANGE, then, when the choice ends the
 *   dropped list, CBN_SELENDOK and CBN_CLOSEUP (Escape: CBN_SELENDCANCEL,
 *   CBN_CLOSEUP); typing: CBN_EDITUPDATE then CBN_EDITCHANGE;
 *   CBN_SETFOCUS, CBN_KILLFOCUS.
 * Messages that set state (BM_SETCHECK, EM_SETSEL, LB_SETCURSEL,
 * CB_SETCURSEL, ...) notify nothing. */

#define WN_WS_GROUP 0x00020000u
#define WN_WS_TABSTOP 0x00010000u
#define WN_MAKEWPARAM(lo, hi) ((WnWParam)(((uint32_t)(uint16_t)(lo)) | ((uint32_t)(uint16_t)(hi) << 16)))

enum {
    /* static controls */
    WN_SS_LEFT = 0x0000, WN_SS_CENTER = 0x0001, WN_SS_RIGHT = 0x0002,

    /* buttons */
    WN_BS_PUSHBUTTON = 0x0000, WN_BS_DEFPUSHBUTTON = 0x0001, WN_BS_CHECKBOX = 0x0002,
    WN_BS_AUTOCHECKBOX = 0x0003, WN_BS_RADIOBUTTON = 0x0004, WN_BS_3STATE = 0x0005,
    WN_BS_AUTO3STATE = 0x0006, WN_BS_GROUPBOX = 0x0007, WN_BS_AUTORADIOBUTTON = 0x0009,
    WN_BS_TYPEMASK = 0x000F, WN_BS_NOTIFY = 0x4000,
    WN_BST_UNCHECKED = 0x0000, WN_BST_CHECKED = 0x0001, WN_BST_INDETERMINATE = 0x0002,
    WN_BST_PUSHED = 0x0004, WN_BST_FOCUS = 0x0008,
    WN_BM_GETCHECK = 0x00F0, WN_BM_SETCHECK = 0x00F1, WN_BM_GETSTATE = 0x00F2, WN_BM_SETSTATE = 0x00F3,
    WN_BM_SETSTYLE = 0x00F4, WN_BM_CLICK = 0x00F5,
    WN_BN_CLICKED = 0, WN_BN_DOUBLECLICKED = 5, WN_BN_SETFOCUS = 6, WN_BN_KILLFOCUS = 7,

    /* edits */
    WN_ES_LEFT = 0x0000, WN_ES_CENTER = 0x0001, WN_ES_RIGHT = 0x0002, WN_ES_MULTILINE = 0x0004,
    WN_ES_PASSWORD = 0x0020, WN_ES_AUTOVSCROLL = 0x0040, WN_ES_AUTOHSCROLL = 0x0080,
    WN_ES_READONLY = 0x0800, WN_ES_WANTRETURN = 0x1000, WN_ES_NUMBER = 0x2000,
    WN_EM_GETSEL = 0x00B0, WN_EM_SETSEL = 0x00B1, WN_EM_GETMODIFY = 0x00B8, WN_EM_SETMODIFY = 0x00B9,
    WN_EM_GETLINECOUNT = 0x00BA, WN_EM_REPLACESEL = 0x00C2, WN_EM_LIMITTEXT = 0x00C5,
    WN_EM_SETLIMITTEXT = 0x00C5, WN_EM_SETREADONLY = 0x00CF, WN_EM_GETLIMITTEXT = 0x00D5,
    WN_EN_SETFOCUS = 0x0100, WN_EN_KILLFOCUS = 0x0200, WN_EN_CHANGE = 0x0300, WN_EN_UPDATE = 0x0400,
    WN_EN_ERRSPACE = 0x0500, WN_EN_MAXTEXT = 0x0501,

    /* list boxes */
    WN_LBS_NOTIFY = 0x0001, WN_LBS_SORT = 0x0002, WN_LBS_MULTIPLESEL = 0x0008,
    WN_LBS_HASSTRINGS = 0x0040, WN_LBS_EXTENDEDSEL = 0x0800,
    WN_LB_ADDSTRING = 0x0180, WN_LB_INSERTSTRING = 0x0181, WN_LB_DELETESTRING = 0x0182,
    WN_LB_RESETCONTENT = 0x0184, WN_LB_SETSEL = 0x0185, WN_LB_SETCURSEL = 0x0186, WN_LB_GETSEL = 0x0187,
    WN_LB_GETCURSEL = 0x0188, WN_LB_GETTEXT = 0x0189, WN_LB_GETTEXTLEN = 0x018A, WN_LB_GETCOUNT = 0x018B,
    WN_LB_GETTOPINDEX = 0x018E, WN_LB_FINDSTRING = 0x018F, WN_LB_GETSELCOUNT = 0x0190,
    WN_LB_GETSELITEMS = 0x0191, WN_LB_GETITEMRECT = 0x0198, WN_LB_GETITEMDATA = 0x0199,
    WN_LB_SETITEMDATA = 0x019A, WN_LB_GETCARETINDEX = 0x019F, WN_LB_GETITEMHEIGHT = 0x01A1,
    WN_LB_FINDSTRINGEXACT = 0x01A2,
    WN_LB_OKAY = 0, WN_LB_ERR = -1, WN_LB_ERRSPACE = -2,
    WN_LBN_ERRSPACE = -2, WN_LBN_SELCHANGE = 1, WN_LBN_DBLCLK = 2, WN_LBN_SELCANCEL = 3,
    WN_LBN_SETFOCUS = 4, WN_LBN_KILLFOCUS = 5,

    /* combo boxes */
    WN_CBS_SIMPLE = 0x0001, WN_CBS_DROPDOWN = 0x0002, WN_CBS_DROPDOWNLIST = 0x0003,
    WN_CBS_AUTOHSCROLL = 0x0040, WN_CBS_SORT = 0x0100, WN_CBS_HASSTRINGS = 0x0200,
    WN_CB_ADDSTRING = 0x0143, WN_CB_DELETESTRING = 0x0144, WN_CB_GETCOUNT = 0x0146,
    WN_CB_GETCURSEL = 0x0147, WN_CB_GETLBTEXT = 0x0148, WN_CB_GETLBTEXTLEN = 0x0149,
    WN_CB_INSERTSTRING = 0x014A, WN_CB_RESETCONTENT = 0x014B, WN_CB_FINDSTRING = 0x014C,
    WN_CB_SETCURSEL = 0x014E, WN_CB_SHOWDROPDOWN = 0x014F, WN_CB_GETITEMDATA = 0x0150,
    WN_CB_SETITEMDATA = 0x0151, WN_CB_GETITEMHEIGHT = 0x0154, WN_CB_GETDROPPEDSTATE = 0x0157,
    WN_CB_FINDSTRINGEXACT = 0x0158,
    WN_CB_OKAY = 0, WN_CB_ERR = -1, WN_CB_ERRSPACE = -2,
    WN_CBN_ERRSPACE = -1, WN_CBN_SELCHANGE = 1, WN_CBN_DBLCLK = 2, WN_CBN_SETFOCUS = 3,
    WN_CBN_KILLFOCUS = 4, WN_CBN_EDITCHANGE = 5, WN_CBN_EDITUPDATE = 6, WN_CBN_DROPDOWN = 7,
    WN_CBN_CLOSEUP = 8, WN_CBN_SELENDOK = 9, WN_CBN_SELENDCANCEL = 10,

    WN_VK_F4 = 0x73
};

/* ------- dialogs and message boxes */

/* Dialogs made from templates (WnDialogTemplate, in dialog units) as
 * windows of the dialog class "#32770" (or the template's class) with one
 * control per item. Dialog units become pixels through the dialog font's
 * average character size: baseX is the average width of "A".."Z" and
 * "a".."z" (the 52 characters' width / 26, plus 1, halved), baseY the
 * font's cell height; x pixels = x * baseX / 4, y pixels = y * baseY / 8
 * (rounded). A template without a font uses the system font.
 *
 * The dialog procedure answers non-zero for a message it handled; the
 * dialog's window procedure (WnDefDlgProc) calls it first and then, for a
 * handled message, answers the window word WN_DWLP_MSGRESULT (the value
 * itself for WM_INITDIALOG and the WM_CTLCOLOR*, WM_COMPAREITEM,
 * WM_VKEYTOITEM, WM_CHARTOITEM and WM_QUERYDRAGICON messages); otherwise
 * it does the default work: WM_CLOSE becomes WM_COMMAND IDCANCEL, DM_GETDEFID
 * and DM_SETDEFID keep the default push button, WM_NEXTDLGCTL moves the
 * focus. WM_INITDIALOG (wParam: the first tab-stop control, lParam: the
 * caller's value) comes once the controls exist; an answer non-zero puts
 * the focus on that control. */
typedef intptr_t (*WnDialogProc)(WnWindow dialog, uint32_t message, WnWParam wParam, WnLParam lParam);

enum {
    WN_WM_NEXTDLGCTL = 0x0028, WN_WM_SETFONT = 0x0030, WN_WM_GETFONT = 0x0031,
    WN_WM_GETDLGCODE = 0x0087, WN_WM_INITDIALOG = 0x0110,
    WN_WM_CTLCOLORMSGBOX = 0x0132, WN_WM_CTLCOLORSTATIC = 0x0138,
    WN_WM_COMPAREITEM = 0x0039, WN_WM_VKEYTOITEM = 0x002E, WN_WM_CHARTOITEM = 0x002F,
    WN_WM_QUERYDRAGICON = 0x0037,
    WN_DM_GETDEFID = 0x0400, WN_DM_SETDEFID = 0x0401, WN_DM_REPOSITION = 0x0402,
    WN_DC_HASDEFID = 0x534B,
    /* window words of a dialog (its class's extra bytes: WN_DLGWINDOWEXTRA) */
    WN_DWLP_MSGRESULT = 0, WN_DWLP_DLGPROC = 8, WN_DWLP_USER = 16, WN_DLGWINDOWEXTRA = 30,
    /* WM_GETDLGCODE answers */
    WN_DLGC_WANTARROWS = 0x0001, WN_DLGC_WANTTAB = 0x0002, WN_DLGC_WANTALLKEYS = 0x0004,
    WN_DLGC_WANTMESSAGE = 0x0004, WN_DLGC_HASSETSEL = 0x0008, WN_DLGC_DEFPUSHBUTTON = 0x0010,
    WN_DLGC_UNDEFPUSHBUTTON = 0x0020, WN_DLGC_RADIOBUTTON = 0x0040, WN_DLGC_WANTCHARS = 0x0080,
    WN_DLGC_STATIC = 0x0100, WN_DLGC_BUTTON = 0x2000,
    /* more message box styles and answers */
    WN_MB_ABORTRETRYIGNORE = 0x0002, WN_MB_YESNOCANCEL = 0x0003, WN_MB_RETRYCANCEL = 0x0005,
    WN_MB_TYPEMASK = 0x000F, WN_MB_ICONMASK = 0x00F0, WN_MB_ICONERROR = 0x0010, WN_MB_ICONSTOP = 0x0010,
    WN_MB_ICONWARNING = 0x0030, WN_MB_ICONASTERISK = 0x0040,
    WN_MB_DEFBUTTON1 = 0x0000, WN_MB_DEFBUTTON2 = 0x0100, WN_MB_DEFBUTTON3 = 0x0200,
    WN_MB_DEFMASK = 0x0F00, WN_MB_APPLMODAL = 0x0000, WN_MB_SYSTEMMODAL = 0x1000, WN_MB_TASKMODAL = 0x2000,
    WN_IDABORT = 3, WN_IDRETRY = 4, WN_IDIGNORE = 5
};

/* Modeless dialogs: the dialog shows when its template has WS_VISIBLE;
 * the host's loop passes messages through WnIsDialogMessage. A NULL
 * instance searches the resource chain. NULL on failure (no template, a
 * control class that does not exist). */
WN_API WnWindow WnCreateDialogParam(WnInstance instance, uintptr_t templateId, WnWindow owner, WnDialogProc proc,
                                    WnLParam param);
WN_API WnWindow WnCreateDialogIndirectParam(WnInstance instance, const WnDialogTemplate *dialogTemplate,
                                            WnWindow owner, WnDialogProc proc, WnLParam param);
/* Modal dialogs: the dialog runs in its own message loop on the calling
 * thread (which owns the dialog's windows) with the owner disabled; the
 * loop dispatches posted and timer messages, serves sends and passes input
 * through WnIsDialogMessage until WnEndDialog. Answers the result given to
 * WnEndDialog, -1 when the dialog cannot be made or the test's time limit
 * ended it. A WM_QUIT arriving ends the dialog (result 0) and is posted
 * again. Loops nest: an inner dialog ends before the one around it. */
WN_API intptr_t WnDialogBoxParam(WnInstance instance, uintptr_t templateId, WnWindow owner, WnDialogProc proc,
                                 WnLParam param);
WN_API intptr_t WnDialogBoxIndirectParam(WnInstance instance, const WnDialogTemplate *dialogTemplate,
                                         WnWindow owner, WnDialogProc proc, WnLParam param);
/* Ends a modal dialog (its loop returns result once the current message
 * is done, and the dialog is destroyed); hides a modeless one. */
WN_API int WnEndDialog(WnWindow dialog, intptr_t result);
WN_API WnResult WnDefDlgProc(WnWindow dialog, uint32_t message, WnWParam wParam, WnLParam lParam);
/* Dialog units of the dialog's font to pixels, in place. */
WN_API int WnMapDialogRect(WnWindow dialog, WnRect *rect);
/* The system font's base units: baseX in the low word, baseY in the high. */
WN_API int32_t WnGetDialogBaseUnits(void);
/* The dialog manager: keyboard input for the dialog or one of its
 * controls is handled as in a dialog (Tab and Shift+Tab through the
 * WS_TABSTOP controls, the arrow keys through a WS_GROUP group, Enter as
 * WM_COMMAND of the focused push button or the default id (IDOK when
 * none), Escape as WM_COMMAND IDCANCEL); other messages for the dialog are
 * translated and dispatched. Answers non-zero when the message was the
 * dialog's (the caller then leaves it alone). A control's WM_GETDLGCODE
 * answer says which keys it keeps; controls that answer 0 are judged by
 * their class and style. */
WN_API int WnIsDialogMessage(WnWindow dialog, WnMessage *msg);
WN_API WnWindow WnGetNextDlgTabItem(WnWindow dialog, WnWindow control, int previous);
WN_API WnWindow WnGetNextDlgGroupItem(WnWindow dialog, WnWindow control, int previous);
WN_API int WnSetDlgItemText(WnWindow dialog, int id, const char *text);
WN_API int WnGetDlgItemText(WnWindow dialog, int id, char *buffer, int size);
WN_API int WnSetDlgItemInt(WnWindow dialog, int id, uint32_t value, int isSigned);
/* translated (may be NULL) receives non-zero when the text was a number. */
WN_API uint32_t WnGetDlgItemInt(WnWindow dialog, int id, int *translated, int isSigned);
WN_API int WnCheckDlgButton(WnWindow dialog, int id, uint32_t check);
WN_API uint32_t WnIsDlgButtonChecked(WnWindow dialog, int id);
WN_API WnResult WnSendDlgItemMessage(WnWindow dialog, int id, uint32_t message, WnWParam wParam, WnLParam lParam);
/* The calling thread's message filter: the modal loops of dialogs (code
 * WN_MSGF_DIALOGBOX) and message boxes (WN_MSGF_MESSAGEBOX) hand it each
 * message they take from the queue before the dialog manager sees it; a
 * non-zero answer means the filter handled the message and the loop leaves
 * it alone. Answers the filter set before (NULL: none). */
enum { WN_MSGF_DIALOGBOX = 0, WN_MSGF_MESSAGEBOX = 1 };
typedef int (*WnMessageFilterProc)(int code, WnMessage *msg);
WN_API WnMessageFilterProc WnSetMessageFilter(WnMessageFilterProc filter);

/* Message boxes are Qt message boxes run in the same modal loop on the
 * calling thread (the owner disabled meanwhile); MB_* picks the buttons,
 * the icon and the default button. The answer is the button's id (IDOK,
 * IDCANCEL, IDYES, ...). Without an application object the box is only
 * recorded and answers its default button. */

/* The scripted user of modal dialogs and message boxes (tests). The
 * script is called on the loop's thread inside the loop, when the dialog
 * or box opens (call 0) and again whenever the loop has served everything
 * waiting. For a dialog it may read and work its controls (WnSendDlgItemMessage,
 * WnTestDialogClick, ...) and end it (WnEndDialog); for a box it reads
 * what the box asks. It answers a control or button id to press (a
 * dialog: the control's click as the user's, or WM_COMMAND of the id when
 * there is no such control; a box: its button, clicked in Qt), or
 * WN_DIALOG_ANSWER_WAIT to leave it open for now. */
enum { WN_DIALOG_ANSWER_WAIT = -1 };
typedef struct WnDialogScriptInfo {
    WnWindow dialog;          /* the dialog; NULL for a message box */
    const char *caption;      /* a box's caption and text; NULL for a dialog */
    const char *text;
    uint32_t style;           /* the dialog's window style or the box's MB_* style */
    int32_t call;
    int32_t depth;            /* modal loops open, this one included */
} WnDialogScriptInfo;
typedef int (*WnDialogScriptProc)(const WnDialogScriptInfo *info, void *context);
WN_API void WnTestSetDialogScript(WnDialogScriptProc script, void *context);
/* A modal loop with no answer for ms milliseconds (real time) ends: a
 * dialog with result -1, a box with 0, recorded as timed out. 0 restores
 * the default (5000 ms on a platform without a screen, else no limit);
 * 0xFFFFFFFF: no limit. */
WN_API void WnTestSetDialogTimeLimit(uint32_t ms);
/* What each modal loop asked and got, in the order the loops ended. */
typedef struct WnDialogRecord {
    WnWindow dialog;          /* NULL for a message box */
    int32_t messageBox;
    intptr_t result;
    int32_t timedOut;
    int32_t answerCalls;
    int32_t depth;
} WnDialogRecord;
WN_API int WnTestDialogRecordCount(void);
WN_API int WnTestDialogRecordGet(int index, WnDialogRecord *record);
WN_API void WnTestDialogRecordClear(void);
/* A click of the control with the id as the user's (a press and a release
 * through the control's messages, so that it notifies as for a user). */
WN_API int WnTestDialogClick(WnWindow dialog, int id);
/* The window's Qt grab written as a PNG file (written aside and renamed,
 * never left half written); answers 0 when there is no widget or the file
 * cannot be written. Any thread. */
WN_API int WnTestGrabWindowToPng(WnWindow window, const char *path);

/* ====================================== end of dialogs and message boxes */


/* ------- common file and colour dialogs */

/* The file dialogs (open and save) and the colour dialog. Each is a Qt
 * dialog shown without blocking; the call runs a modal loop on the calling
 * thread until it closes: the owner is disabled meanwhile, and the loop
 * serves sends, posted messages and timers (input messages are dropped; a
 * WM_QUIT cancels the dialog and is posted again). Answers non-zero on OK,
 * 0 on cancel or failure; WnCommDlgExtendedError then tells which (0 for a
 * cancel). */

/* The file dialog record. filter: pairs of a display name and its patterns
 * (';' between patterns), each string ending in '\0', the list in an
 * empty string: "Text files\0*.txt\0All\0*.*\0\0". filterIndex picks the
 * pair shown first (1-based; 0 counts as 1) and answers the one in use.
 * file: on entry the initial name (or empty), on OK the chosen path; with
 * WN_OFN_ALLOWMULTISELECT and several files, the folder then each name,
 * each ending in '\0', the list in an empty string. fileOffset answers
 * where the (first) name starts, fileExtension where the extension starts
 * after its '.' (the terminating '\0' without an extension; 0 with several
 * files). defExt (without '.') is added to a name typed without an
 * extension. A file buffer too small: 0, WN_FNERR_BUFFERTOOSMALL, and the
 * characters needed (terminators included) in the buffer's first two bytes
 * (little-endian). Without WN_OFN_NOCHANGEDIR the current directory
 * becomes the chosen folder. */
typedef struct WnOpenFileName {
    uint32_t structSize;        /* sizeof(WnOpenFileName) */
    WnWindow owner;
    WnInstance instance;
    const char *filter;
    uint32_t filterIndex;
    char *file;
    uint32_t maxFile;
    char *fileTitle;            /* optional: the name without the folder */
    uint32_t maxFileTitle;
    const char *initialDir;
    const char *title;          /* NULL: "Open" or "Save As" */
    uint32_t flags;             /* WN_OFN_* */
    uint16_t fileOffset;
    uint16_t fileExtension;
    const char *defExt;
} WnOpenFileName;

/* The colour dialog record. rgbResult: the initial colour with
 * WN_CC_RGBINIT (else black), on OK the chosen one; a cancel leaves it.
 * customColours: 16 colours shown as the custom ones, answered back on OK. */
typedef struct WnChooseColorStruct {
    uint32_t structSize;        /* sizeof(WnChooseColorStruct) */
    WnWindow owner;
    WnInstance instance;
    WnColour rgbResult;
    WnColour *customColours;
    uint32_t flags;             /* WN_CC_* */
} WnChooseColorStruct;

#define WN_OFN_READONLY 0x00000001u
#define WN_OFN_OVERWRITEPROMPT 0x00000002u
#define WN_OFN_HIDEREADONLY 0x00000004u
#define WN_OFN_NOCHANGEDIR 0x00000008u
#define WN_OFN_SHOWHELP 0x00000010u
#define WN_OFN_NOVALIDATE 0x00000100u
#define WN_OFN_ALLOWMULTISELECT 0x00000200u
#define WN_OFN_EXTENSIONDIFFERENT 0x00000400u
#define WN_OFN_PATHMUSTEXIST 0x00000800u
#define WN_OFN_FILEMUSTEXIST 0x00001000u
#define WN_OFN_CREATEPROMPT 0x00002000u
#define WN_OFN_NOREADONLYRETURN 0x00008000u
#define WN_OFN_NOTESTFILECREATE 0x00010000u
#define WN_OFN_EXPLORER 0x00080000u
#define WN_OFN_NODEREFERENCELINKS 0x00100000u
#define WN_OFN_LONGNAMES 0x00200000u
#define WN_OFN_DONTADDTORECENT 0x02000000u
#define WN_OFN_FORCESHOWHIDDEN 0x10000000u

#define WN_CC_RGBINIT 0x00000001u
#define WN_CC_FULLOPEN 0x00000002u
#define WN_CC_PREVENTFULLOPEN 0x00000004u
#define WN_CC_SHOWHELP 0x00000008u
#define WN_CC_SOLIDCOLOR 0x00000080u
#define WN_CC_ANYCOLOR 0x00000100u

enum {
    WN_CDERR_DIALOGFAILURE = 0xFFFF, WN_CDERR_STRUCTSIZE = 0x0001, WN_CDERR_INITIALIZATION = 0x0002,
    WN_FNERR_SUBCLASSFAILURE = 0x3001, WN_FNERR_INVALIDFILENAME = 0x3002, WN_FNERR_BUFFERTOOSMALL = 0x3003
};

WN_API int WnGetOpenFileName(WnOpenFileName *ofn);
WN_API int WnGetSaveFileName(WnOpenFileName *ofn);
WN_API int WnChooseColor(WnChooseColorStruct *cc);
/* The reason the calling thread's last common dialog answered 0 (0: the
 * user cancelled). */
WN_API uint32_t WnCommDlgExtendedError(void);
/* Turns a filter in the '|' form ("Text (*.txt)|*.txt|All|*.*||") into
 * the '\0' form the record takes. Answers the characters the result needs
 * (its final terminators included); writes it only when it fits in size. */
WN_API size_t WnCommonFilterFromBars(const char *bars, char *out, size_t size);

/* The scripted user of tests: a procedure asked inside the dialog's loop
 * when the dialog opens and whenever the loop has nothing else to do. It
 * sees what the dialog asks and answers what the user does; the answer is
 * carried out through the Qt dialog (the file names typed, the filter
 * chosen, the colour set, then the OK button). A question the dialog asks
 * on OK (replacing a file, creating one, a file or path not found) shows
 * as prompt and
 * takes WN_CDLG_YES or WN_CDLG_NO (a notice takes either). */
enum {
    WN_CDLG_OPEN = 1, WN_CDLG_SAVE = 2, WN_CDLG_COLOUR = 3,
    WN_CDLG_PROMPT_NONE = 0, WN_CDLG_PROMPT_OVERWRITE = 1, WN_CDLG_PROMPT_FILENOTFOUND = 2,
    WN_CDLG_PROMPT_PATHNOTFOUND = 3, WN_CDLG_PROMPT_CREATE = 4,
    WN_CDLG_WAIT = 0, WN_CDLG_OK = 1, WN_CDLG_CANCEL = 2, WN_CDLG_YES = 3, WN_CDLG_NO = 4
};
typedef struct WnCommonDialogAsk {
    int kind;                   /* WN_CDLG_OPEN, _SAVE, _COLOUR */
    WnWindow owner;
    int call;                   /* 0 when the dialog opens, then 1, 2, ... */
    const char *title;          /* as shown */
    int filterCount;
    const char *const *filterNames;
    const char *const *filterPatterns;   /* as given: "*.txt;*.text" */
    uint32_t filterIndex;       /* 1-based, as shown first */
    const char *initialDir;     /* "" when none */
    const char *initialFile;
    const char *defExt;         /* "" when none */
    uint32_t flags;
    WnColour colour;            /* the colour dialog's initial colour */
    int prompt;                 /* WN_CDLG_PROMPT_*: a question is open */
    const char *promptText;
} WnCommonDialogAsk;
typedef struct WnCommonDialogAnswer {
    int action;                 /* WN_CDLG_WAIT, _OK, _CANCEL; to a prompt _YES or _NO */
    /* With OK on a file dialog: the names typed (relative to the folder
     * shown, or absolute), several separated by '\n'; NULL keeps the name
     * the dialog shows. */
    const char *files;
    uint32_t filterIndex;       /* 1-based filter to choose first, 0: keep */
    WnColour colour;            /* with OK on the colour dialog */
} WnCommonDialogAnswer;
typedef void (*WnCommonDialogScript)(const WnCommonDialogAsk *ask, WnCommonDialogAnswer *answer, void *context);
WN_API void WnTestSetCommonDialogScript(WnCommonDialogScript script, void *context);
/* A dialog that has had no answer for ms milliseconds (real time) is
 * cancelled, answers 0 and is recorded as timed out. 0 restores the
 * default: 5000 ms on a platform without a screen (offscreen), no limit
 * otherwise; 0xFFFFFFFF: no limit. */
WN_API void WnTestSetCommonDialogTimeLimit(uint32_t ms);
/* What each common dialog shown so far did, oldest first. */
typedef struct WnCommonDialogRecord {
    int kind;
    WnWindow owner;
    int32_t result;             /* what the call answered */
    int32_t timedOut;           /* non-zero: cancelled by the time limit */
    int32_t answerCalls;        /* calls of the script */
    int32_t prompts;            /* questions asked on OK */
} WnCommonDialogRecord;
WN_API int WnTestCommonDialogCount(void);
WN_API int WnTestCommonDialogRecordGet(int index, WnCommonDialogRecord *record);
WN_API void WnTestCommonDialogClear(void);

/* ------- common controls: progress bar, status bar, tool tips */

/* The window classes "msctls_progress32" (a progress bar over a Qt
 * progress bar), "msctls_statusbar32" (a status bar drawn by the layer into
 * its surface) and "tooltips_class32" (a tool-tip control: a top-level
 * pop-up drawn by the layer). They answer their messages synchronously and
 * notify their owners with WM_NOTIFY (wParam: the id, lParam: a record that
 * starts with WnNmHdr), sent at once.
 *
 * Progress bar: the range starts 0 to 100, the position 0, the step 10; the
 * position always lies inside the range. PBM_SETRANGE (lParam: low in the
 * low word, high in the high word) and PBM_SETRANGE32 (wParam low, lParam
 * high) answer the previous range packed as low | high << 16; PBM_SETPOS,
 * PBM_DELTAPOS and PBM_STEPIT answer the previous position (a step past the
 * end starts over from the low end); PBM_SETSTEP answers the previous step;
 * PBM_GETRANGE (wParam non-zero: answers the low end, else the high end;
 * lParam: a WnPbRange to fill, or NULL) and PBM_GETPOS.
 *
 * Status bar: parts are given by their right edges (-1: to the right end;
 * at most 256); a new bar has one part to the end. SB_SETTEXT: wParam's low
 * byte is the part (WN_SB_SIMPLEID: the text of the simple mode), its high
 * byte the drawing type (WN_SBT_NOBORDERS, WN_SBT_POPOUT); SB_GETTEXT and
 * SB_GETTEXTLENGTH answer the length in the low word and the type in the
 * high word. SB_SIMPLE (wParam non-zero) shows one part across the bar with
 * the simple text. SB_GETRECT fills the part's rectangle. SB_GETBORDERS
 * fills three ints: horizontal border, vertical border, gap between parts.
 * Unless the bar has CCS_NORESIZE or CCS_NOPARENTALIGN, it places itself
 * when it is made and on every WM_SIZE it receives (a parent passes its own
 * on): across the parent's client width, at the bottom (CCS_BOTTOM, the
 * default) or the top (CCS_TOP), as high as its font's text (or
 * SB_SETMINHEIGHT's height) with the borders. Parts are drawn on the 3-D
 * face colour with a sunken edge (raised with SBT_POPOUT, none with
 * SBT_NOBORDERS) and their texts with WnDrawText in the bar's font
 * (WM_SETFONT).
 *
 * Tool tips: a tool is a window (WN_TTF_IDISHWND: uId is the window, hwnd its
 * owner) or a rectangle of the window hwnd (uId the tool's id); tools are
 * told apart by (hwnd, uId). Mouse messages of the tools' windows reach the
 * control by TTM_RELAYEVENT (lParam: the WnMessage, its point in the client
 * coordinates of its window) or, with WN_TTF_SUBCLASS, by the control's
 * subclass of the tool's window. After the mouse enters a tool and rests
 * there for the initial delay (500 ms on the timers' clock) the tip shows:
 * the text comes from the tool (WN_LPSTR_TEXTCALLBACK: from the owner,
 * asked with TTN_GETDISPINFO; a text below 0x10000 is a string id loaded
 * from hinst), an empty text shows nothing; TTN_SHOW goes to the owner
 * (non-zero: the owner placed the tip) and the tip appears below the cursor
 * without activation. A move off the tool, a button press, TTM_POP,
 * TTM_ACTIVATE (FALSE), the tool's deletion or the auto-pop delay (5000 ms)
 * hide it, with TTN_POP to the owner; after a press the tip shows again
 * only once the mouse entered a tool anew. Without WN_TTS_ALWAYSTIP, tips
 * show only while the focus lies in the tool's top-level window (the
 * layer's stand-in for its being active). TTM_WINDOWFROMPOINT (lParam: a
 * screen point) answers WnWindowFromPoint's window; TTM_SETMAXTIPWIDTH
 * (lParam: pixels, -1 none) answers the previous width and makes longer
 * texts break at words. */

#define WN_PROGRESS_CLASS "msctls_progress32"
#define WN_STATUSCLASSNAME "msctls_statusbar32"
#define WN_TOOLTIPS_CLASS "tooltips_class32"
#define WN_LPSTR_TEXTCALLBACK ((char *)(intptr_t)-1)

/* The header of every WM_NOTIFY record (lParam). */
typedef struct WnNmHdr {
    WnWindow hwndFrom;
    uintptr_t idFrom;
    uint32_t code;
} WnNmHdr;

/* lParam of PBM_GETRANGE */
typedef struct WnPbRange { int32_t low, high; } WnPbRange;

/* A tool of a tool-tip control; cbSize is WN_TTTOOLINFO_V1_SIZE (up to
 * lpszText) or sizeof (WnToolInfo). */
typedef struct WnToolInfo {
    uint32_t cbSize;
    uint32_t uFlags;
    WnWindow hwnd;
    uintptr_t uId;
    WnRect rect;
    WnInstance hinst;
    char *lpszText;
    WnLParam lParam;
    void *lpReserved;
} WnToolInfo;
#define WN_TTTOOLINFO_V1_SIZE 56u

/* TTN_GETDISPINFO: the owner sets lpszText (a text, or a string id with
 * hinst) or fills szText; WN_TTF_DI_SETITEM in uFlags makes the tool keep
 * the text. */
typedef struct WnNmTtDispInfo {
    WnNmHdr hdr;
    char *lpszText;
    char szText[80];
    WnInstance hinst;
    int32_t uFlags;
    WnLParam lParam;
} WnNmTtDispInfo;

enum {
    WN_WM_NOTIFY = 0x004E,

    /* common control styles */
    WN_CCS_TOP = 0x0001, WN_CCS_NOMOVEY = 0x0002, WN_CCS_BOTTOM = 0x0003, WN_CCS_NORESIZE = 0x0004,
    WN_CCS_NOPARENTALIGN = 0x0008,

    /* progress bars */
    WN_PBM_SETRANGE = 0x0401, WN_PBM_SETPOS = 0x0402, WN_PBM_DELTAPOS = 0x0403, WN_PBM_SETSTEP = 0x0404,
    WN_PBM_STEPIT = 0x0405, WN_PBM_SETRANGE32 = 0x0406, WN_PBM_GETRANGE = 0x0407, WN_PBM_GETPOS = 0x0408,

    /* status bars */
    WN_SB_SETTEXT = 0x0401, WN_SB_GETTEXT = 0x0402, WN_SB_GETTEXTLENGTH = 0x0403, WN_SB_SETPARTS = 0x0404,
    WN_SB_GETPARTS = 0x0406, WN_SB_GETBORDERS = 0x0407, WN_SB_SETMINHEIGHT = 0x0408, WN_SB_SIMPLE = 0x0409,
    WN_SB_GETRECT = 0x040A,
    WN_SBT_NOBORDERS = 0x0100, WN_SBT_POPOUT = 0x0200, WN_SB_SIMPLEID = 0x00FF,

    /* tool tips */
    WN_TTS_ALWAYSTIP = 0x01, WN_TTS_NOPREFIX = 0x02,
    WN_TTF_IDISHWND = 0x0001, WN_TTF_CENTERTIP = 0x0002, WN_TTF_SUBCLASS = 0x0010,
    WN_TTF_DI_SETITEM = 0x8000,
    WN_TTM_ACTIVATE = 0x0401, WN_TTM_ADDTOOL = 0x0404, WN_TTM_DELTOOL = 0x0405,
    WN_TTM_RELAYEVENT = 0x0407, WN_TTM_UPDATETIPTEXT = 0x040C, WN_TTM_GETTOOLCOUNT = 0x040D,
    WN_TTM_WINDOWFROMPOINT = 0x0410, WN_TTM_SETMAXTIPWIDTH = 0x0418, WN_TTM_POP = 0x041C,
    WN_TTN_GETDISPINFO = -520, WN_TTN_NEEDTEXT = -520, WN_TTN_SHOW = -521, WN_TTN_POP = -522,

    /* colours of the 3-D parts and of tips */
    WN_COLOR_BTNSHADOW = 16, WN_COLOR_BTNHIGHLIGHT = 20, WN_COLOR_INFOTEXT = 23, WN_COLOR_INFOBK = 24
};

/* ====== end of common controls */

/* ------- modal loop on an existing window */

/* The modal loop of dialogs run on a window that exists already (a
 * modeless dialog made modal for a while), on the calling thread: messages
 * pass the thread's message filter (WN_MSGF_DIALOGBOX) and the dialog
 * manager, the scripted user is asked as for a modal dialog and the test's
 * time limit applies. WnEndModalLoop (or WnEndDialog) ends it once the
 * message being handled is done. Unlike a modal dialog, the owner is not
 * disabled and the window is NOT destroyed when the loop ends; with
 * WN_MLF_SHOWONIDLE the window is shown when the loop starts. Answers the
 * result given to WnEndModalLoop, 0 when the window went away or WM_QUIT
 * came (posted again), -1 when the time limit ended it or the window is
 * not a window of the calling thread or already runs a loop. */
enum { WN_MLF_NOIDLEMSG = 0x1, WN_MLF_NOKICKIDLE = 0x2, WN_MLF_SHOWONIDLE = 0x4 };
WN_API intptr_t WnRunModalLoop(WnWindow window, uint32_t flags);
/* Ends the loop running on the window with result; 0 when none runs. */
WN_API int WnEndModalLoop(WnWindow window, intptr_t result);
/* Non-zero while a loop runs on the window and has not been ended. */
WN_API int WnIsModalLoopRunning(WnWindow window);

/* ====== end of modal loop on an existing window */

/* ------- window placement */

/* A window's placement: its normal position (a top-level window's in
 * screen coordinates, a child's in its parent's client coordinates), the
 * show command and the minimized and maximized positions (the layer keeps
 * none: read as -1, -1). length must be sizeof(WnWindowPlacement) (44). */
typedef struct WnWindowPlacement {
    uint32_t length;
    uint32_t flags;
    uint32_t showCmd;
    WnPoint ptMinPosition;
    WnPoint ptMaxPosition;
    WnRect rcNormalPosition;
} WnWindowPlacement;
/* Non-zero on success; 0 for a bad window or length. */
WN_API int WnGetWindowPlacement(WnWindow window, WnWindowPlacement *placement);
/* Moves and sizes the window to the normal position and shows it by the
 * show command (WN_SW_HIDE hides it). */
WN_API int WnSetWindowPlacement(WnWindow window, const WnWindowPlacement *placement);

/* ====== end of window placement */

/* ------- scroll bars and parent notification */

/* The window class "SCROLLBAR" (a scroll bar control over a Qt scroll bar):
 * SBS_HORZ or SBS_VERT; with SBS_TOPALIGN / SBS_LEFTALIGN or
 * SBS_BOTTOMALIGN / SBS_RIGHTALIGN it takes the system scroll bar
 * thickness (WN_SM_CXVSCROLL, WN_SM_CYHSCROLL) at that edge of the
 * rectangle it was made with. SBS_SIZEBOX and SBS_SIZEGRIP make a size box:
 * a plain square that takes no input.
 *
 * The record: a range (a new control's is empty, 0 to 0), a page (0) and a
 * position, which lies from the minimum to maximum - max(page - 1, 0).
 * SBM_SETPOS answers the previous position; SBM_SETRANGE and
 * SBM_SETRANGEREDRAW (wParam minimum, lParam maximum) answer the previous
 * position when the position had to move, else 0; SBM_GETRANGE fills the two
 * ints wParam and lParam point at; SBM_SETSCROLLINFO (lParam: a
 * WnScrollInfo, cbSize 28 or 24) sets what fMask names and answers the
 * position; SBM_GETSCROLLINFO fills what fMask names (WN_SIF_TRACKPOS: the
 * thumb's place while it is dragged, else the position) and answers
 * non-zero. A range whose minimum lies above its maximum is refused (0,
 * last error 87, nothing changes); a page larger than the range is cut to
 * it. SBM_ENABLE_ARROWS (WN_ESB_*) answers non-zero when the arrows'
 * state changed; a disabled arrow takes no press, and with both disabled
 * the bar takes no input.
 *
 * User input (the class procedure, so that a subclass can stop it) makes
 * the parent's WM_HSCROLL or WM_VSCROLL (wParam: the code | the 16-bit
 * thumb position << 16 for SB_THUMBTRACK and SB_THUMBPOSITION, lParam: the
 * scroll bar), sent at once:
 * - a press on an arrow or on the shaft beside the thumb: SB_LINEUP,
 *   SB_LINEDOWN, SB_PAGEUP or SB_PAGEDOWN at the press, again after 200 ms
 *   and then every 50 ms (the layer's timers) while the button stays down
 *   with the cursor over that part, SB_ENDSCROLL at the release;
 * - a press on the thumb: nothing; each move that changes the thumb's
 *   place SB_THUMBTRACK with it; the release SB_THUMBPOSITION with the last
 *   place (the position when the thumb did not move), then SB_ENDSCROLL;
 * - keys: Up and Left SB_LINEUP, Down and Right SB_LINEDOWN, Page Up
 *   SB_PAGEUP, Page Down SB_PAGEDOWN, Home SB_TOP, End SB_BOTTOM at the key
 *   press, SB_ENDSCROLL at its release.
 * The bar never moves its position for these codes: the parent sets it
 * (SBM_SETPOS, SBM_SETSCROLLINFO). While the thumb is dragged it follows
 * the mouse; when the drag ends it shows the position again. A click gives
 * the bar the focus when it has WS_TABSTOP.
 *
 * The scroll bars of a window itself: see the end of this section.
 *
 * Parent notification: a child window without WS_EX_NOPARENTNOTIFY tells
 * its parent with WM_PARENTNOTIFY, sent, and the parent, when it is a
 * child itself without that style, tells its own parent, and so on up to a
 * top-level window or the first window with the style:
 * - creation (wParam: WM_CREATE | id << 16, lParam: the new window) after
 *   WM_CREATE, WM_SIZE and WM_MOVE, before the window is shown and
 *   WnCreateWindow returns;
 * - destruction of the window WnDestroyWindow was called for (not of its
 *   descendants, which go with it), before anything of the destruction
 *   happens (wParam: WM_DESTROY | id << 16, lParam: the window);
 * - a press of the left, right or middle button over the window, when the
 *   message is taken from the queue (WnGetMessage, WnPeekMessage with
 *   WN_PM_REMOVE) and before it is dispatched (wParam: WM_LBUTTONDOWN,
 *   WM_RBUTTONDOWN or WM_MBUTTONDOWN, lParam: the cursor position in the
 *   client coordinates of the window told). */

#define WN_WC_SCROLLBAR "SCROLLBAR"

/* lParam of SBM_SETSCROLLINFO and SBM_GETSCROLLINFO */
typedef struct WnScrollInfo {
    uint32_t cbSize;     /* 28 (or 24: without nTrackPos) */
    uint32_t fMask;      /* WN_SIF_* */
    int32_t nMin, nMax;
    uint32_t nPage;
    int32_t nPos;
    int32_t nTrackPos;
} WnScrollInfo;

enum {
    WN_WM_PARENTNOTIFY = 0x0210,

    /* scroll bar styles */
    WN_SBS_HORZ = 0x0000, WN_SBS_VERT = 0x0001, WN_SBS_TOPALIGN = 0x0002, WN_SBS_LEFTALIGN = 0x0002,
    WN_SBS_BOTTOMALIGN = 0x0004, WN_SBS_RIGHTALIGN = 0x0004, WN_SBS_SIZEBOX = 0x0008, WN_SBS_SIZEGRIP = 0x0010,

    /* scroll bar messages */
    WN_SBM_SETPOS = 0x00E0, WN_SBM_GETPOS = 0x00E1, WN_SBM_SETRANGE = 0x00E2, WN_SBM_GETRANGE = 0x00E3,
    WN_SBM_ENABLE_ARROWS = 0x00E4, WN_SBM_SETRANGEREDRAW = 0x00E6, WN_SBM_SETSCROLLINFO = 0x00E9,
    WN_SBM_GETSCROLLINFO = 0x00EA,

    /* horizontal names of the scroll codes */
    WN_SB_LINELEFT = 0, WN_SB_LINERIGHT = 1, WN_SB_PAGELEFT = 2, WN_SB_PAGERIGHT = 3, WN_SB_LEFT = 6,
    WN_SB_RIGHT = 7,

    /* arrows of SBM_ENABLE_ARROWS */
    WN_ESB_ENABLE_BOTH = 0, WN_ESB_DISABLE_LTUP = 1, WN_ESB_DISABLE_LEFT = 1, WN_ESB_DISABLE_UP = 1,
    WN_ESB_DISABLE_RTDN = 2, WN_ESB_DISABLE_RIGHT = 2, WN_ESB_DISABLE_DOWN = 2, WN_ESB_DISABLE_BOTH = 3,

    /* WnScrollInfo masks */
    WN_SIF_RANGE = 0x01, WN_SIF_PAGE = 0x02, WN_SIF_POS = 0x04, WN_SIF_DISABLENOSCROLL = 0x08,
    WN_SIF_TRACKPOS = 0x10, WN_SIF_ALL = 0x17
};

/* ---- the scroll bars of a window
 *
 * A window made with WS_HSCROLL or WS_VSCROLL (or given them by
 * WnShowScrollBar) shows its bars outside its client area, which gives them
 * their room: the vertical bar SM_CXVSCROLL wide at the right edge as high
 * as the client area, the horizontal one SM_CYHSCROLL high at the bottom as
 * wide as the client area, the square between them empty (SM_CXHSCROLL
 * and SM_CYVSCROLL, the arrows' sizes, are as large). Each bar (bar:
 * SB_HORZ or SB_VERT) keeps a range (0 to 100 at first), a page (0) and a
 * position with the control's rules: the position lies from the minimum to
 * maximum - max(page - 1, 0), a page larger than the range is cut to it,
 * an inverted range is refused. The bars show what the window sets; they
 * never show or hide themselves: a bar whose range leaves nothing to
 * scroll (or of a disabled window) shows disabled and takes no input.
 * The layer's own controls (EDIT, LISTBOX, COMBOBOX, STATIC, BUTTON) show
 * their scrolling inside their own widgets: the room of their scroll bar
 * styles stays empty and takes no input, and their records only keep
 * values.
 *
 * WnSetScrollInfo sets what fMask names (SIF_DISABLENOSCROLL changes
 * nothing more) and answers the position; WnGetScrollInfo fills what fMask
 * names (SIF_TRACKPOS: the thumb's place while it is dragged, else the
 * position) and answers non-zero. A bad window, bar or cbSize, or an
 * inverted range, answers 0 with last error 87 (1400 for the window) and
 * changes nothing. WnSetScrollRange, WnSetScrollPos, WnGetScrollPos and
 * WnGetScrollRange work on the same records. WnShowScrollBar (bar: SB_HORZ,
 * SB_VERT or SB_BOTH) adds or takes away the style bits; the client area
 * shrinks or grows, with WM_SIZE when its size changed.
 *
 * User input: a button message over a bar goes to the window as its
 * non-client form (WM_NCLBUTTONDOWN, ...; wParam HTHSCROLL or HTVSCROLL,
 * lParam the screen point; over the square between the bars HTNOWHERE),
 * and WnDefWindowProc answers WM_NCHITTEST over a bar the same way. The
 * default processing of WM_NCLBUTTONDOWN (and WM_NCLBUTTONDBLCLK) over a
 * bar follows the mouse until the button is released (WnTrackMouse,
 * scripted by WnTestSetDragScript) and sends the window itself WM_HSCROLL
 * or WM_VSCROLL with lParam 0 and the codes of the control: a press on an
 * arrow or on the shaft beside the thumb sends its code at once, again
 * after 200 ms and then every 50 ms while the cursor stays on that part,
 * and SB_ENDSCROLL at the end; a press on the thumb sends SB_THUMBTRACK
 * with each new place it is dragged to, and at the end SB_THUMBPOSITION
 * with the last place (the position when it did not move), then
 * SB_ENDSCROLL. As with the control, the window sets the position.
 *
 * WnScrollWindow moves the client pixels inside rect (null: the client
 * area), within clip when given, by dx and dy, invalidates (with erase)
 * what the move uncovered and, with a null rect, moves every child window
 * by dx and dy too; answers non-zero, 0 for a bad window. */
enum {
    WN_SB_BOTH = 3,
    WN_HTHSCROLL = 6, WN_HTVSCROLL = 7,
    WN_SM_CXHSCROLL = 21, WN_SM_CYVSCROLL = 20
};
WN_API int WnSetScrollInfo(WnWindow window, int bar, const WnScrollInfo *info, int redraw);
WN_API int WnGetScrollInfo(WnWindow window, int bar, WnScrollInfo *info);
WN_API int WnShowScrollBar(WnWindow window, int bar, int show);
WN_API int WnScrollWindow(WnWindow window, int dx, int dy, const WnRect *rect, const WnRect *clip);
/* ---- end of the scroll bars of a window */

/* ====== end of scroll bars and parent notification */

/* ------- clipboard and drag-and-drop */

/* Status words of the clipboard, data objects and drag-and-drop: the
 * classic result codes (0 success; negative values are failures). */
typedef int32_t WnHResult;
#define WN_S_OK ((WnHResult)0)
#define WN_S_FALSE ((WnHResult)1)
#define WN_DRAGDROP_S_DROP ((WnHResult)0x00040100)
#define WN_DRAGDROP_S_CANCEL ((WnHResult)0x00040101)
#define WN_DRAGDROP_S_USEDEFAULTCURSORS ((WnHResult)0x00040102)
#define WN_DRAGDROP_E_NOTREGISTERED ((WnHResult)0x80040100)
#define WN_DRAGDROP_E_ALREADYREGISTERED ((WnHResult)0x80040101)
#define WN_DV_E_FORMATETC ((WnHResult)0x80040064)
#define WN_E_INVALIDARG ((WnHResult)0x80070057)
#define WN_E_OUTOFMEMORY ((WnHResult)0x8007000E)
#define WN_E_FAIL ((WnHResult)0x80004005)
#define WN_STG_E_INVALIDFUNCTION ((WnHResult)0x80030001)
#define WN_STG_E_ACCESSDENIED ((WnHResult)0x80030005)
#define WN_STG_E_MEDIUMFULL ((WnHResult)0x80030070)

enum {
    WN_WM_RENDERFORMAT = 0x0305, WN_WM_RENDERALLFORMATS = 0x0306, WN_WM_DESTROYCLIPBOARD = 0x0307,
    WN_WM_CLIPBOARDUPDATE = 0x031D
};
/* Standard formats this layer knows (CF_TEXT: NUL-terminated UTF-8 text,
 * which is text/plain on the platform clipboard). Registered formats are
 * numbered from 0xC000. */
enum { WN_CF_TEXT = 1 };
/* Drop effects and the key-state bit for Alt (the MK_* bits above). */
enum {
    WN_DROPEFFECT_NONE = 0, WN_DROPEFFECT_COPY = 1, WN_DROPEFFECT_MOVE = 2, WN_DROPEFFECT_LINK = 4,
    WN_MK_ALT = 0x0020
};

/* ---- global memory blocks
 * Handles of movable blocks: WnGlobalLock answers the block's bytes and
 * counts the lock, WnGlobalUnlock takes one lock off (answers the locks
 * left); a block cannot grow or shrink while locked. Blocks are at most
 * WN_GLOBAL_MAX bytes. WnGlobalFree answers NULL when freed, the handle
 * itself when it is not a live block. A block put on the clipboard or into
 * a data object belongs to it. */
typedef struct WnGlobalTag *WnGlobal;
enum { WN_GMEM_FIXED = 0x0000, WN_GMEM_MOVEABLE = 0x0002, WN_GMEM_ZEROINIT = 0x0040, WN_GHND = 0x0042 };
#define WN_GLOBAL_MAX ((size_t)1 << 30)
WN_API WnGlobal WnGlobalAlloc(uint32_t flags, size_t bytes);
WN_API WnGlobal WnGlobalReAlloc(WnGlobal block, size_t bytes, uint32_t flags);
WN_API void *WnGlobalLock(WnGlobal block);
WN_API int WnGlobalUnlock(WnGlobal block);
WN_API WnGlobal WnGlobalFree(WnGlobal block);
WN_API size_t WnGlobalSize(WnGlobal block);
/* A new block holding a copy of the block's bytes (NULL on failure). */
WN_API WnGlobal WnGlobalDuplicate(WnGlobal block);
WN_API int WnTestLiveGlobals(void);

/* ---- streams on global blocks
 * A stream reads and writes a block from a position that may lie past the
 * end: a read there gives 0 bytes, a write there fills the gap with zeros.
 * A write grows the block (never beyond WN_GLOBAL_MAX; a locked block
 * cannot grow: WN_STG_E_MEDIUMFULL). Streams are counted references; the
 * last WnStreamRelease frees the stream and, when it was made with
 * deleteOnRelease, its block. */
typedef struct WnStreamTag *WnStream;
enum { WN_STREAM_SEEK_SET = 0, WN_STREAM_SEEK_CUR = 1, WN_STREAM_SEEK_END = 2 };
/* block NULL: a new empty movable block that the stream owns (whatever
 * deleteOnRelease says). */
WN_API WnHResult WnCreateStreamOnGlobal(WnGlobal block, int deleteOnRelease, WnStream *stream);
WN_API uint32_t WnStreamAddRef(WnStream stream);
WN_API uint32_t WnStreamRelease(WnStream stream);
/* Reads at most count bytes; *done (may be NULL) gets how many. */
WN_API WnHResult WnStreamRead(WnStream stream, void *buffer, uint32_t count, uint32_t *done);
WN_API WnHResult WnStreamWrite(WnStream stream, const void *buffer, uint32_t count, uint32_t *done);
/* A position before 0 or past WN_GLOBAL_MAX is refused (the position stays). */
WN_API WnHResult WnStreamSeek(WnStream stream, int64_t offset, int origin, uint64_t *newPosition);
WN_API WnHResult WnStreamSetSize(WnStream stream, uint64_t size);
/* The size of the stream's data (its block's size). */
WN_API WnHResult WnStreamStat(WnStream stream, uint64_t *size);
WN_API WnGlobal WnStreamGetGlobal(WnStream stream);

/* ---- the clipboard
 * One clipboard per process, opened by one thread at a time. Registered
 * names are case-blind; a name of 1..255 bytes maps to the MIME type
 * "application/x-quarn-" followed by the lower-case name with every byte
 * other than a-z, 0-9, '.', '-' and '_' written as %XX (upper-case hex),
 * so that two processes agree on it. WnSetClipboardData with a NULL block
 * offers the format for delayed rendering: the owner (the window of the
 * WnOpenClipboard before WnEmptyClipboard) gets WM_RENDERFORMAT (wParam
 * the format) when the data is first asked for and puts it with
 * WnSetClipboardData (no open needed then), WM_RENDERALLFORMATS before it
 * is destroyed while formats wait, and WM_DESTROYCLIPBOARD when another
 * empties the clipboard. Closing a changed clipboard posts
 * WM_CLIPBOARDUPDATE to the listeners. Data set here also goes to the
 * platform clipboard (delayed formats are rendered when another process
 * asks); when another process owns the platform clipboard, its text and
 * registered formats are read from there. WnSetClipboardData answers 1 on
 * success (the block then belongs to the clipboard); WnGetClipboardData
 * answers a block the clipboard keeps (never freed by the caller). */
WN_API int WnOpenClipboard(WnWindow window);
WN_API int WnCloseClipboard(void);
WN_API int WnEmptyClipboard(void);
WN_API int WnSetClipboardData(uint32_t format, WnGlobal block);
WN_API WnGlobal WnGetClipboardData(uint32_t format);
WN_API int WnIsClipboardFormatAvailable(uint32_t format);
/* 0 for a null, empty or too long name. */
WN_API uint32_t WnRegisterClipboardFormat(const char *name);
/* The registered name (or "CF_TEXT") into buffer; answers its length, 0
 * for an unknown format. */
WN_API int WnGetClipboardFormatName(uint32_t format, char *buffer, int size);
/* The MIME type of a format into buffer; answers its length, 0 for an
 * unknown format. */
WN_API int WnGetClipboardFormatMime(uint32_t format, char *buffer, int size);
/* The format after format (0: the first); 0 after the last. */
WN_API uint32_t WnEnumClipboardFormats(uint32_t format);
WN_API int WnCountClipboardFormats(void);
WN_API WnWindow WnGetClipboardOwner(void);
WN_API WnWindow WnGetOpenClipboardWindow(void);
/* Counts every change of the clipboard's contents. */
WN_API uint32_t WnGetClipboardSequenceNumber(void);
WN_API int WnAddClipboardFormatListener(WnWindow window);
WN_API int WnRemoveClipboardFormatListener(WnWindow window);

/* ---- data objects
 * A set of formats, each with a global block or offered for rendering on
 * request: WnDataObjectSet with a NULL block and a renderer set, which is
 * called once per format when the data is first asked for. Counted
 * references (created with one). WnDataObjectGet answers a copy the caller
 * frees. */
typedef struct WnDataObjectTag *WnDataObject;
typedef WnGlobal (*WnRenderProc)(void *context, uint32_t format);
WN_API WnDataObject WnDataObjectCreate(void);
WN_API uint32_t WnDataObjectAddRef(WnDataObject data);
WN_API uint32_t WnDataObjectRelease(WnDataObject data);
WN_API int WnDataObjectSetRenderer(WnDataObject data, WnRenderProc render, void *context);
WN_API int WnDataObjectSet(WnDataObject data, uint32_t format, WnGlobal block);
WN_API int WnDataObjectHas(WnDataObject data, uint32_t format);
WN_API WnGlobal WnDataObjectGet(WnDataObject data, uint32_t format);
WN_API int WnDataObjectCount(WnDataObject data);
/* The format at index (in the order set), 0 past the end. */
WN_API uint32_t WnDataObjectFormat(WnDataObject data, int index);

/* ---- drag-and-drop
 * Drop targets are registered per window. WnDoDragDrop runs the drag on
 * the calling thread in the layer's own loop: it captures the mouse,
 * follows the cursor and the key state (MK_* with WN_MK_ALT), finds the
 * target by hit test (the window under the cursor or its nearest ancestor
 * with a target), calls enter, over and leave as the target changes, shows
 * the stock cursor of the effect (IDC_NO for none, IDC_ARROW otherwise)
 * unless the source's feedback answers S_OK, and ends when the source's
 * query answers DRAGDROP_S_DROP or _CANCEL (by default: Esc cancels,
 * releasing the button that started the drag drops). The effect the
 * target gives is kept within the allowed effects; which keys mean copy,
 * move or link is the target's decision. A drop where the effect is none
 * gives the target a leave instead. Answers DRAGDROP_S_DROP or
 * DRAGDROP_S_CANCEL with the final effect (none after a cancel). Drags to
 * other processes are not made. */
typedef struct WnDropTarget {
    void *context;
    /* *effect holds the allowed effects; the target stores its effect. */
    WnHResult (*dragEnter)(void *context, WnWindow window, WnDataObject data, uint32_t keyState, WnPoint point,
                           uint32_t *effect);
    WnHResult (*dragOver)(void *context, WnWindow window, uint32_t keyState, WnPoint point, uint32_t *effect);
    WnHResult (*dragLeave)(void *context, WnWindow window);
    WnHResult (*drop)(void *context, WnWindow window, WnDataObject data, uint32_t keyState, WnPoint point,
                      uint32_t *effect);
} WnDropTarget;
typedef struct WnDropSource {
    void *context;
    /* S_OK to go on, DRAGDROP_S_DROP or DRAGDROP_S_CANCEL (NULL: default). */
    WnHResult (*queryContinueDrag)(void *context, int escapePressed, uint32_t keyState);
    /* S_OK when it set the cursor itself, else DRAGDROP_S_USEDEFAULTCURSORS. */
    WnHResult (*giveFeedback)(void *context, uint32_t effect);
} WnDropSource;
/* The target is copied; a window has at most one. */
WN_API WnHResult WnRegisterDragDrop(WnWindow window, const WnDropTarget *target);
WN_API WnHResult WnRevokeDragDrop(WnWindow window);
WN_API WnHResult WnDoDragDrop(WnDataObject data, const WnDropSource *source, uint32_t allowedEffects,
                              uint32_t *effect);

/* Follows the mouse in the same loop (scripted the same way, recorded with
 * no allowed effects) without targets: move gets each new cursor position
 * (client coordinates of window) and key state. Answers 1 when the button
 * was released, 0 when Esc (or the time limit) ended it or the window is
 * not one of the calling thread's. */
typedef void (*WnTrackProc)(void *context, WnPoint point, uint32_t keyState);
WN_API int WnTrackMouse(WnWindow window, WnTrackProc move, void *context);

/* The scripted user of drags (tests): asked on the loop's thread each time
 * everything waiting is served; it fills step and answers its action. A
 * move puts the cursor at step->point (client coordinates of step->window,
 * or screen coordinates without window); keys sets the key state to
 * step->keyState (MK_* bits with WN_MK_ALT); drop releases the button,
 * cancel presses Esc. A drag with no answer ends as cancelled after the
 * time limit (as for dialogs: default 5000 ms without a screen). */
enum { WN_DRAG_WAIT = 0, WN_DRAG_MOVE = 1, WN_DRAG_KEYS = 2, WN_DRAG_DROP = 3, WN_DRAG_CANCEL = 4 };
typedef struct WnDragScriptInfo {
    int call;                 /* 0 for the first call of this drag */
    WnPoint point;            /* the cursor, screen coordinates */
    uint32_t keyState;
    WnWindow target;          /* the window of the current target, or NULL */
    uint32_t effect;          /* the current effect */
} WnDragScriptInfo;
typedef struct WnDragScriptStep {
    WnWindow window;
    WnPoint point;
    uint32_t keyState;
} WnDragScriptStep;
typedef int (*WnDragScriptProc)(const WnDragScriptInfo *info, WnDragScriptStep *step, void *context);
WN_API void WnTestSetDragScript(WnDragScriptProc script, void *context);
WN_API void WnTestSetDragTimeLimit(uint32_t ms);
/* What a drag did: its events (the first 32), allowed effects, result. */
enum { WN_DRAG_EVENT_ENTER = 1, WN_DRAG_EVENT_OVER = 2, WN_DRAG_EVENT_LEAVE = 3, WN_DRAG_EVENT_DROP = 4 };
typedef struct WnDragEvent {
    int kind;
    WnWindow window;
    uint32_t keyState;
    uint32_t effect;          /* the target's answer (leave: 0) */
} WnDragEvent;
typedef struct WnDragRecord {
    uint32_t allowed;
    uint32_t effect;
    WnHResult result;
    int timedOut;
    uintptr_t lastCursor;     /* stock cursor id last shown by default feedback, 0 when none */
    int eventCount;           /* every event, even those not kept */
    WnDragEvent events[32];
} WnDragRecord;
WN_API int WnTestDragRecordCount(void);
WN_API int WnTestDragRecordGet(int index, WnDragRecord *record);
WN_API void WnTestDragRecordClear(void);

/* ====== end of clipboard and drag-and-drop */

/* ------- image lists and tool bars */

/* Image lists: equal-sized images (cx by cy) in one list, each with a mask
 * when the list has WN_ILC_MASK. The images keep 24-bit colour whatever
 * colour flag the list was made with. Add answers the index of the first
 * new image (one image per cx columns of the bitmap; a bitmap narrower
 * than cx adds nothing) or -1; a mask bitmap's white (non-black) pixels
 * are transparent. AddMasked makes the pixels of the mask colour
 * transparent (and black in the image). Replace puts the bitmap's first
 * image at index. Draw puts the image's top-left corner at x, y:
 * WN_ILD_NORMAL and WN_ILD_TRANSPARENT draw the opaque pixels only,
 * WN_ILD_MASK the mask (black where opaque, white where transparent),
 * WN_ILD_IMAGE every pixel. Remove (-1: every image) and Destroy answer
 * non-zero on success; a destroyed list answers failure everywhere. */
typedef struct WnImageListTag *WnImageList;
enum {
    WN_ILC_MASK = 0x0001, WN_ILC_COLOR = 0x0000, WN_ILC_COLOR4 = 0x0004, WN_ILC_COLOR8 = 0x0008,
    WN_ILC_COLOR16 = 0x0010, WN_ILC_COLOR24 = 0x0018, WN_ILC_COLOR32 = 0x0020,
    WN_ILD_NORMAL = 0x0000, WN_ILD_TRANSPARENT = 0x0001, WN_ILD_MASK = 0x0010, WN_ILD_IMAGE = 0x0020
};
WN_API WnImageList WnImageList_Create(int cx, int cy, uint32_t flags, int initial, int grow);
WN_API int WnImageList_Destroy(WnImageList list);
WN_API int WnImageList_Add(WnImageList list, WnBitmap image, WnBitmap mask);
WN_API int WnImageList_AddMasked(WnImageList list, WnBitmap image, WnColour mask);
WN_API int WnImageList_Replace(WnImageList list, int index, WnBitmap image, WnBitmap mask);
WN_API int WnImageList_Remove(WnImageList list, int index);
WN_API int WnImageList_GetImageCount(WnImageList list);   /* -1 for no list */
WN_API int WnImageList_GetIconSize(WnImageList list, int *cx, int *cy);
WN_API int WnImageList_Draw(WnImageList list, int index, WnDc dc, int x, int y, uint32_t style);

/* The tool bar "ToolbarWindow32": a row of buttons drawn by the layer into
 * its surface. A button (WnTbButton) has an image index, a command id, a
 * state (WN_TBSTATE_*) and a style (WN_BTNS_*); WN_BTNS_SEP is a gap as
 * wide as its iBitmap, 8 pixels when that is 0. Buttons lie left to right
 * from the client's top-left corner, each as big as the button size
 * (24 by 22 at first; TB_SETBITMAPSIZE (lParam: cx | cy << 16, 16 by 15 at
 * first) grows it to at least the bitmap size plus 8 by 7); a drop-down
 * button of a bar with WN_TBSTYLE_EX_DRAWDDARROWS is wider by its arrow
 * (WN_TB_DROPDOWN_ARROW pixels); hidden buttons take no room; a button
 * with WN_TBSTATE_WRAP ends its row. TB_AUTOSIZE places a bar without
 * CCS_NORESIZE or CCS_NOPARENTALIGN across its parent's client width at
 * the top, as high as its rows.
 *
 * Messages take and answer what their classic forms do: index-based
 * TB_GETBUTTON, TB_GETITEMRECT, TB_DELETEBUTTON, TB_INSERTBUTTON (-1 or
 * past the end: appends); id-based TB_ENABLEBUTTON, TB_CHECKBUTTON,
 * TB_PRESSBUTTON, TB_HIDEBUTTON, TB_INDETERMINATE (lParam's low word: on
 * or off), TB_SETSTATE, TB_GETSTATE (-1 for an unknown id), TB_IS*,
 * TB_GETRECT, TB_COMMANDTOINDEX. TB_ADDBITMAP (wParam: image count,
 * lParam: a WnTbAddBitmap; hInst NULL: nID is a bitmap handle, else a
 * bitmap resource of hInst) adds the images to the bar's own image list
 * (WN_ILC_COLOR24 | WN_ILC_MASK of the bitmap size, light grey
 * 0xC0C0C0 transparent) and answers the first index, -1 on failure;
 * TB_SETIMAGELIST puts a caller's list in its place (the caller keeps it)
 * and answers the previous one; TB_SETBITMAPSIZE fails once the bar's own
 * list holds images. TB_BUTTONSTRUCTSIZE tells the size of the caller's
 * button records: after any size but sizeof (WnTbButton) TB_ADDBUTTONS
 * and TB_INSERTBUTTON refuse. TB_SETSTYLE sets the bar's own style bits
 * (the low word of the window style), TB_GETSTYLE answers them.
 *
 * The mouse: a left press on an enabled button presses it and captures
 * the mouse; the release over it checks a WN_BTNS_CHECK button (or
 * unchecks it), checks a WN_BTNS_CHECKGROUP button and unchecks the others
 * of its group (the adjacent WN_BTNS_CHECKGROUP buttons), and then sends
 * WM_COMMAND (wParam: id | BN_CLICKED << 16, lParam: the bar) to the
 * parent; a release elsewhere sends nothing. A press on a drop-down
 * button's arrow (on the whole button without DRAWDDARROWS) sends
 * WM_NOTIFY TBN_DROPDOWN (WnNmToolbar: iItem the id, rcButton the
 * button's rectangle) while the button shows pressed, and nothing else.
 * With WN_TBSTYLE_FLAT, the enabled button under the mouse is the hot
 * item (TB_GETHOTITEM; TB_SETHOTITEM answers the previous one); it is
 * dropped once the mouse has left the bar (checked every 250 ms).
 * Notifications go out with no lock held: the parent may send the bar
 * anything, destroy it included, while it handles one.
 *
 * Painting sends NM_CUSTOMDRAW (WnNmTbCustomDraw) to the parent: the
 * pre-paint (CDRF_SKIPDEFAULT: nothing more; CDRF_NOTIFYITEMDRAW: item
 * pre-paints for the shown buttons that are no separators, whose
 * CDRF_SKIPDEFAULT skips the button and CDRF_NOTIFYPOSTPAINT asks an item
 * post-paint; CDRF_NOTIFYPOSTPAINT: a post-paint at the end).
 *
 * Tool tips: a bar made with WN_TBSTYLE_TOOLTIPS makes a tool-tip control
 * (TB_GETTOOLTIPS; TB_SETTOOLTIPS gives it another one). The bar keeps a
 * tool per button in it (hwnd the bar, uId the command id, the button's
 * rectangle, the text asked), relays its mouse messages to it with
 * TTM_RELAYEVENT and passes the control's notifications on to its parent;
 * for a text it asks TTN_NEEDTEXTA (WnNmTtDispInfo, idFrom the command id)
 * and, when that gives none, TTN_NEEDTEXTW (WnNmTtDispInfoW, UTF-16). */

#define WN_TOOLBARCLASSNAME "ToolbarWindow32"
#define WN_TB_DROPDOWN_ARROW 14
#define WN_TB_SEPARATOR_WIDTH 8

typedef struct WnTbButton {
    int32_t iBitmap;      /* image index; a separator's width */
    int32_t idCommand;
    uint8_t fsState;
    uint8_t fsStyle;
    uint8_t bReserved[6];
    uintptr_t dwData;
    intptr_t iString;
} WnTbButton;

typedef struct WnTbAddBitmap {
    WnInstance hInst;     /* NULL: nID is a WnBitmap */
    uintptr_t nID;
} WnTbAddBitmap;

/* TBN_DROPDOWN and the other tool-bar notifications */
typedef struct WnNmToolbar {
    WnNmHdr hdr;
    int32_t iItem;
    WnTbButton tbButton;
    int32_t cchText;
    char *pszText;
    WnRect rcButton;
} WnNmToolbar;

/* NM_CUSTOMDRAW */
typedef struct WnNmCustomDraw {
    WnNmHdr hdr;
    uint32_t dwDrawStage;
    WnDc hdc;
    WnRect rc;
    uintptr_t dwItemSpec;   /* a button's command id */
    uint32_t uItemState;    /* WN_CDIS_* */
    WnLParam lItemlParam;   /* a button's dwData */
} WnNmCustomDraw;
typedef struct WnNmTbCustomDraw {
    WnNmCustomDraw nmcd;
    WnBrush hbrMonoDither;
    WnBrush hbrLines;
    WnPen hpenLines;
    WnColour clrText, clrMark, clrTextHighlight, clrBtnFace, clrBtnHighlight, clrHighlightHotTrack;
    WnRect rcText;
    int32_t nStringBkMode, nHLStringBkMode, iListGap;
} WnNmTbCustomDraw;

/* TTN_NEEDTEXTW: as WnNmTtDispInfo with UTF-16 texts */
typedef struct WnNmTtDispInfoW {
    WnNmHdr hdr;
    const uint16_t *lpszText;
    uint16_t szText[80];
    WnInstance hinst;
    int32_t uFlags;
    WnLParam lParam;
} WnNmTtDispInfoW;

enum {
    /* button styles */
    WN_BTNS_BUTTON = 0x00, WN_BTNS_SEP = 0x01, WN_BTNS_CHECK = 0x02, WN_BTNS_GROUP = 0x04,
    WN_BTNS_CHECKGROUP = 0x06, WN_BTNS_DROPDOWN = 0x08,
    WN_TBSTYLE_BUTTON = 0x00, WN_TBSTYLE_SEP = 0x01, WN_TBSTYLE_CHECK = 0x02, WN_TBSTYLE_GROUP = 0x04,
    WN_TBSTYLE_CHECKGROUP = 0x06, WN_TBSTYLE_DROPDOWN = 0x08,
    /* bar styles (window style bits) */
    WN_TBSTYLE_TOOLTIPS = 0x0100, WN_TBSTYLE_WRAPABLE = 0x0200, WN_TBSTYLE_FLAT = 0x0800,
    WN_TBSTYLE_LIST = 0x1000, WN_TBSTYLE_TRANSPARENT = 0x8000,
    WN_TBSTYLE_EX_DRAWDDARROWS = 0x0001,
    /* button states */
    WN_TBSTATE_CHECKED = 0x01, WN_TBSTATE_PRESSED = 0x02, WN_TBSTATE_ENABLED = 0x04, WN_TBSTATE_HIDDEN = 0x08,
    WN_TBSTATE_INDETERMINATE = 0x10, WN_TBSTATE_WRAP = 0x20,
    /* messages */
    WN_TB_ENABLEBUTTON = 0x0401, WN_TB_CHECKBUTTON = 0x0402, WN_TB_PRESSBUTTON = 0x0403,
    WN_TB_HIDEBUTTON = 0x0404, WN_TB_INDETERMINATE = 0x0405, WN_TB_ISBUTTONENABLED = 0x0409,
    WN_TB_ISBUTTONCHECKED = 0x040A, WN_TB_ISBUTTONPRESSED = 0x040B, WN_TB_ISBUTTONHIDDEN = 0x040C,
    WN_TB_ISBUTTONINDETERMINATE = 0x040D, WN_TB_SETSTATE = 0x0411, WN_TB_GETSTATE = 0x0412,
    WN_TB_ADDBITMAP = 0x0413, WN_TB_ADDBUTTONS = 0x0414, WN_TB_INSERTBUTTON = 0x0415,
    WN_TB_DELETEBUTTON = 0x0416, WN_TB_GETBUTTON = 0x0417, WN_TB_BUTTONCOUNT = 0x0418,
    WN_TB_COMMANDTOINDEX = 0x0419, WN_TB_GETITEMRECT = 0x041D, WN_TB_BUTTONSTRUCTSIZE = 0x041E,
    WN_TB_SETBUTTONSIZE = 0x041F, WN_TB_SETBITMAPSIZE = 0x0420, WN_TB_AUTOSIZE = 0x0421,
    WN_TB_GETTOOLTIPS = 0x0423, WN_TB_SETTOOLTIPS = 0x0424, WN_TB_SETIMAGELIST = 0x0430,
    WN_TB_GETIMAGELIST = 0x0431, WN_TB_GETRECT = 0x0433, WN_TB_SETSTYLE = 0x0438, WN_TB_GETSTYLE = 0x0439,
    WN_TB_GETBUTTONSIZE = 0x043A, WN_TB_GETHOTITEM = 0x0447, WN_TB_SETHOTITEM = 0x0448,
    WN_TB_SETEXTENDEDSTYLE = 0x0454, WN_TB_GETEXTENDEDSTYLE = 0x0455,
    /* notifications */
    WN_NM_CUSTOMDRAW = -12, WN_TBN_DROPDOWN = -710,
    WN_TTN_NEEDTEXTA = -520, WN_TTN_NEEDTEXTW = -530,
    /* custom draw */
    WN_CDDS_PREPAINT = 0x0001, WN_CDDS_POSTPAINT = 0x0002, WN_CDDS_ITEM = 0x00010000,
    WN_CDDS_ITEMPREPAINT = 0x00010001, WN_CDDS_ITEMPOSTPAINT = 0x00010002,
    WN_CDRF_DODEFAULT = 0x00, WN_CDRF_SKIPDEFAULT = 0x04, WN_CDRF_NOTIFYPOSTPAINT = 0x10,
    WN_CDRF_NOTIFYITEMDRAW = 0x20,
    WN_CDIS_SELECTED = 0x01, WN_CDIS_DISABLED = 0x04, WN_CDIS_CHECKED = 0x08, WN_CDIS_HOT = 0x40,
    WN_CDIS_INDETERMINATE = 0x100
};

/* ====== end of image lists and tool bars */

/* ====== menu bars and the system menu
 *
 * A top-level window's menu (WnSetMenu) shows as a bar above its client
 * area: the items of the menu from left to right, wrapping into further
 * rows when the window is too narrow and starting a new row at an item
 * with WN_MF_MENUBREAK or WN_MF_MENUBARBREAK. Each row is
 * WnGetSystemMetrics(WN_SM_CYMENU) high and the client area shrinks by the
 * bar's height. The bar is laid out when the menu is set, when the window
 * changes size and on WnDrawMenuBar: items added, removed, renamed or
 * enabled since then show after WnDrawMenuBar (WM_SIZE follows when the
 * number of rows changed). WnGetMenuItemRect answers the screen rectangle
 * of a bar item.
 *
 * A press on the bar (WM_NCHITTEST answers WN_HTMENU there, and the default
 * processing of WM_NCLBUTTONDOWN sends WM_SYSCOMMAND SC_MOUSEMENU) or the
 * menu keys (WM_SYSCOMMAND SC_KEYMENU with lParam 0 for the first item, an
 * item's access character, or ' ' for the system menu; WM_SYSKEYDOWN F10
 * and WM_SYSCHAR reach it by default) run the bar's modal loop: the window
 * gets WM_ENTERMENULOOP (0), WM_INITMENU (the bar), WM_MENUSELECT for the
 * bar item (its position, WN_MF_POPUP | WN_MF_HILITE), WM_INITMENUPOPUP
 * (the drop-down, its position) and then as for WnTrackPopupMenu: the
 * drop-down is answered by the scripted user of pop-up menus, WM_MENUSELECT
 * (0xFFFF0000, 0) closes and WM_EXITMENULOOP (0) follows; the command
 * picked is posted as WM_COMMAND (command, 0). An item of the bar without a
 * drop-down is picked at once when enabled. The system menu's commands are
 * posted as WM_SYSCOMMAND, its WM_MENUSELECT flags carry WN_MF_SYSMENU. */
enum { WN_HTSYSMENU = 3, WN_HTMENU = 5 };
#define WN_SC_SIZE 0xF000u
#define WN_SC_MOVE 0xF010u
#define WN_SC_MINIMIZE 0xF020u
#define WN_SC_MAXIMIZE 0xF030u
#define WN_SC_CLOSE 0xF060u
#define WN_SC_MOUSEMENU 0xF090u
#define WN_SC_KEYMENU 0xF100u
#define WN_SC_RESTORE 0xF120u
#define WN_VK_F10 0x79u
/* The window's system menu (a pop-up with Restore, Move, Size, Minimize,
 * Maximize, a separator and Close, commands WN_SC_*), made on first use;
 * the window may change it and it goes with the window. revert non-zero
 * puts back the standard one and answers NULL. A child window has none. */
WN_API WnMenu WnGetSystemMenu(WnWindow window, int revert);
/* The default processing of WM_SYSCOMMAND: SC_MOVE follows the mouse in
 * the loop of WnTrackMouse (scripted by WnTestSetDragScript) and moves the
 * window by the cursor's way from where the cursor was when the command
 * came, back to where it was on Esc; nothing while the system
 * menu's Move is grayed or disabled. SC_CLOSE sends WM_CLOSE; SC_MOUSEMENU
 * and SC_KEYMENU open the bar as above. */

/* The bar as last laid out (tests): the item at index, its text with its
 * & marks (cut to the buffer), command (a drop-down's: 0xFFFFFFFF), state
 * and type bits, drop-down, rectangle relative to the window's top-left
 * corner and row. Answers 0 beyond the last item or without a bar. */
typedef struct WnMenuBarItem {
    char text[128];
    uint32_t command;
    uint32_t state;           /* WN_MFS_* */
    uint32_t type;            /* WN_MFT_* */
    WnMenu subMenu;
    WnRect rect;
    int32_t row;
} WnMenuBarItem;
WN_API int WnTestMenuBarItem(WnWindow window, int index, WnMenuBarItem *item);
/* A mouse press and release on the bar's Qt side over the item at index
 * (GUI thread), as the user would click it: the press reaches the window
 * as WM_NCLBUTTONDOWN (WN_HTMENU) through its queue. Answers 0 when the
 * bar does not show or has no such item. */
WN_API int WnTestMenuBarClick(WnWindow window, int index);

/* ====== end of menu bars and the system menu */

/* ------- minimised and maximised windows, tab controls */

/* A window is normal, minimised or maximised; the state shows in its style
 * (WS_MINIMIZE, WS_MAXIMIZE) and in its placement. WnShowWindow changes it
 * and shows the window (every command but SW_HIDE does):
 * - SW_SHOWMINIMIZED, SW_MINIMIZE, SW_SHOWMINNOACTIVE, SW_FORCEMINIMIZE:
 *   minimised. The window lies at its minimised position (a top-level
 *   window's: the placement's ptMinPosition when set with
 *   WPF_SETMINPOSITION, else off the screen at -32000, -32000; a child's:
 *   the top-left corner of its normal position) with the size
 *   SM_CXMINIMIZED by SM_CYMINIMIZED and an empty client area.
 * - SW_SHOWMAXIMIZED (SW_MAXIMIZE): maximised. The window is asked
 *   WM_GETMINMAXINFO with the work area (SPI_GETWORKAREA; a child: its
 *   parent's client area) as maxPosition and maxSize, and takes that
 *   rectangle with its size kept within the tracking sizes.
 * - SW_SHOWNORMAL, SW_RESTORE, SW_SHOWNOACTIVATE, SW_SHOWDEFAULT: normal
 *   again at its normal position; a window minimised from maximised
 *   (WPF_RESTORETOMAXIMIZED) is maximised again instead.
 * - SW_SHOW, SW_SHOWNA: shown as it is.
 * While minimised or maximised the window keeps its normal position
 * (rcNormalPosition); each change of state sends WM_WINDOWPOSCHANGING,
 * WM_WINDOWPOSCHANGED, WM_MOVE when it moved and WM_SIZE with
 * SIZE_MINIMIZED, SIZE_MAXIMIZED or SIZE_RESTORED. A window made with
 * WS_MINIMIZE or WS_MAXIMIZE starts in that state.
 *
 * WnGetWindowPlacement answers the state as showCmd (SW_SHOWMINIMIZED,
 * SW_SHOWMAXIMIZED, else SW_SHOWNORMAL, or SW_HIDE for a hidden window),
 * WPF_RESTORETOMAXIMIZED in flags, ptMinPosition and ptMaxPosition where
 * the window last lay minimised and maximised (or as set; -1, -1 before).
 * WnSetWindowPlacement keeps ptMaxPosition, ptMinPosition (with
 * WPF_SETMINPOSITION) and the normal position, then applies showCmd; a
 * window that stays minimised or maximised takes the normal position only
 * when it is restored.
 *
 * Sizing: when WnSetWindowPos (or WnMoveWindow) sizes a top-level window,
 * the default processing of its WM_WINDOWPOSCHANGING (WnDefWindowProc)
 * asks it WM_GETMINMAXINFO and keeps the new size within minTrackSize and
 * maxTrackSize; a change of state sets the flag 0x8000 there and asks
 * nothing more. The layer's defaults limit nothing: minTrackSize 0, 0 and
 * maxTrackSize 16384, 16384 (the largest window), maxPosition and maxSize
 * the work area.
 *
 * WnBringWindowToTop puts the window on top of its siblings (of its band:
 * a window that is not top-most stays below the top-most ones).
 * WnSetWindowPos with WN_HWND_TOPMOST or WN_HWND_NOTOPMOST and
 * SWP_NOMOVE | SWP_NOSIZE changes only the top-most state
 * (WS_EX_TOPMOST) and the z-order. */
enum {
    WN_SW_NORMAL = 1, WN_SW_MAXIMIZE = 3, WN_SW_SHOWMINNOACTIVE = 7, WN_SW_SHOWNA = 8,
    WN_SW_SHOWDEFAULT = 10, WN_SW_FORCEMINIMIZE = 11,
    WN_WPF_SETMINPOSITION = 0x0001, WN_WPF_RESTORETOMAXIMIZED = 0x0002,
    WN_SM_CXMINIMIZED = 57, WN_SM_CYMINIMIZED = 58,
    WN_SPI_GETWORKAREA = 0x0030
};
WN_API int WnIsIconic(WnWindow window);
WN_API int WnIsZoomed(WnWindow window);
WN_API int WnBringWindowToTop(WnWindow window);
/* SPI_GETWORKAREA fills the WnRect data points at with the work area (the
 * screen, which has no task bar here); other actions answer 0. */
WN_API int WnSystemParametersInfo(uint32_t action, uint32_t param, void *data, uint32_t winIni);

/* The window class "SysTabControl32": a row of tabs over a Qt tab bar, the
 * display area below it. Items are inserted at an index (past the end:
 * appended) and named by index; each has a text, a parameter and an image
 * index (WnTcItem, whose mask says which fields count). The first item
 * inserted becomes the selection; deleting the selected item leaves none
 * (-1). TCM_SETCURSEL selects without notifying and answers the previous
 * selection (-1 for a bad index, which changes nothing).
 *
 * Geometry, in the control's client coordinates: tabs are as wide as their
 * text in the control's font (WM_SETFONT) plus 2 * 6 pixels and as high
 * as the font's text plus 2 * 4, laid from the top-left corner (2, 2)
 * left to right. With TCS_MULTILINE a tab that would pass the right edge
 * (less 2) starts a new row below (rows keep their order); without it the
 * row goes on past the edge. TCM_GETROWCOUNT answers the rows (1 at
 * least). TCM_ADJUSTRECT turns a window rectangle into the display area
 * (wParam FALSE: below the rows, inset by 4 on the other three sides) or a
 * display area into the window rectangle it needs (TRUE).
 *
 * A click of the left button on a tab that is not selected (and the Left
 * and Right keys) asks the parent WM_NOTIFY TCN_SELCHANGING; a non-zero
 * answer keeps the selection, else it moves and TCN_SELCHANGE follows. As
 * with the other controls the class procedure does this, so a subclass
 * that does not pass the message on stops it. The image list of
 * TCM_SETIMAGELIST is only kept (answered by TCM_GETIMAGELIST). */
#define WN_WC_TABCONTROL "SysTabControl32"

typedef struct WnTcItem {
    uint32_t mask;          /* WN_TCIF_* */
    uint32_t dwState;
    uint32_t dwStateMask;
    char *pszText;          /* TCM_GETITEM copies at most cchTextMax - 1 bytes and a NUL */
    int32_t cchTextMax;
    int32_t iImage;
    WnLParam lParam;
} WnTcItem;

/* lParam of TCM_HITTEST: the point (client coordinates) and what lies there. */
typedef struct WnTcHitTestInfo {
    WnPoint pt;
    uint32_t flags;         /* WN_TCHT_* */
} WnTcHitTestInfo;

enum {
    WN_TCS_SINGLELINE = 0x0000, WN_TCS_MULTILINE = 0x0200,
    WN_TCIF_TEXT = 0x0001, WN_TCIF_IMAGE = 0x0002, WN_TCIF_PARAM = 0x0008, WN_TCIF_STATE = 0x0010,
    WN_TCHT_NOWHERE = 0x0001, WN_TCHT_ONITEM = 0x0006,
    WN_TCM_GETIMAGELIST = 0x1302, WN_TCM_SETIMAGELIST = 0x1303, WN_TCM_GETITEMCOUNT = 0x1304,
    WN_TCM_GETITEM = 0x1305, WN_TCM_SETITEM = 0x1306, WN_TCM_INSERTITEM = 0x1307,
    WN_TCM_DELETEITEM = 0x1308, WN_TCM_DELETEALLITEMS = 0x1309, WN_TCM_GETITEMRECT = 0x130A,
    WN_TCM_GETCURSEL = 0x130B, WN_TCM_SETCURSEL = 0x130C, WN_TCM_HITTEST = 0x130D,
    WN_TCM_ADJUSTRECT = 0x1328, WN_TCM_GETROWCOUNT = 0x132C,
    WN_TCN_SELCHANGE = -551, WN_TCN_SELCHANGING = -552
};

/* ====== end of minimised and maximised windows, tab controls */

/* ==== tool-bar resources */

/* A tool-bar resource ("toolbar" in the resource text, see the resource
 * folder's README): the size of its buttons' images and its buttons' command
 * ids in order, 0 for a separator. The bitmap resource of the same id holds
 * the images left to right, one per button that is no separator. The
 * template belongs to its module (valid until the module is freed). */
typedef struct WnToolBarTemplate {
    int32_t width, height;   /* of one image */
    int32_t count;           /* of ids */
    const uint16_t *ids;
} WnToolBarTemplate;

/* The tool-bar template of id (a number or a name), searched like the other
 * loaders (NULL instance: the current module, then the chain); NULL when
 * there is none. */
WN_API const WnToolBarTemplate *WnFindToolBarTemplate(WnInstance instance, uintptr_t id);

/* ==== end of tool-bar resources */

/* ==== sizing metrics
 *
 * WnGetSystemMetrics of a sizable window's limits: SM_CXMINTRACK and
 * SM_CYMINTRACK the smallest tracking size (SM_CXMIN by SM_CYMIN),
 * SM_CXMAXTRACK and SM_CYMAXTRACK the largest (the largest window the
 * layer makes, as WM_GETMINMAXINFO's default), SM_CXMAXIMIZED and
 * SM_CYMAXIMIZED the size of a maximised top-level window (the work area). */
enum {
    WN_SM_CXMINTRACK = 34, WN_SM_CYMINTRACK = 35, WN_SM_CXMAXTRACK = 59, WN_SM_CYMAXTRACK = 60,
    WN_SM_CXMAXIMIZED = 61, WN_SM_CYMAXIMIZED = 62
};
/* ==== end of sizing metrics */

/* ==== flood fill and desktop open
 *
 * WnExtFloodFill paints the four-connected area around (x, y) with the DC's
 * brush, inside its clip: WN_FLOODFILLBORDER the area bounded by colour,
 * WN_FLOODFILLSURFACE the area of colour. 0 for a bad DC or type, a point
 * outside the clip, or a start pixel that is the border colour (border) or
 * not the colour (surface). WnFloodFill is the border fill. */
enum { WN_FLOODFILLBORDER = 0, WN_FLOODFILLSURFACE = 1 };
WN_API int WnFloodFill(WnDc dc, int32_t x, int32_t y, WnColour colour);
WN_API int WnExtFloodFill(WnDc dc, int32_t x, int32_t y, WnColour colour, uint32_t type);

/* Asks the desktop to open a file or an address with its handler; 1 when
 * the handler took it. A target starting with '-' is refused. With a test
 * hook set the hook is called instead and its answer returned; without one
 * the desktop is asked only when the environment variable
 * QUARN_ALLOW_DESKTOP_OPEN is "1", otherwise nothing happens and 0 is
 * answered. A NULL hook removes it. */
WN_API int WnShellOpen(const char *target);
WN_API void WnTestSetShellOpenHook(int (*hook)(const char *target, void *context), void *context);
/* ==== end of flood fill and desktop open */

/* ==== OLE start and the stock GUI font
 *
 * WnOleInitialize starts OLE on the calling thread: WN_S_OK for the first
 * start, WN_S_FALSE when the thread has started it already; every start
 * that succeeds (both answers) wants its own WnOleUninitialize, and the
 * thread's OLE stops with the last of them (more stops than starts do
 * nothing). The clipboard and drag-and-drop work with or without it; the
 * start only keeps its count. With the test failure set every start
 * answers WN_E_FAIL and counts nothing, until it is cleared (0).
 * WnTestOleInitializeCount answers the calling thread's count of starts
 * not yet stopped. */
WN_API WnHResult WnOleInitialize(void);
WN_API void WnOleUninitialize(void);
WN_API void WnTestSetOleInitializeFailure(int fail);
WN_API int WnTestOleInitializeCount(void);

/* The stock GUI font for WnGetStockObject: the sans-serif font of menus and
 * dialogs at the controls' size (a character height of 13 pixels), normal
 * weight. Like every stock object it is made on its first request, counted
 * by WnTestLiveObjects from then on and left alone by WnDeleteObject (which
 * answers 1). */
enum { WN_DEFAULT_GUI_FONT = 17 };
/* ==== end of OLE start and the stock GUI font */

/* ==== tree views
 *
 * The tree-view control "SysTreeView32": items in a tree, each a handle
 * (WnTreeItem) with a text, a normal and a selected image (indexes in the
 * TVSIL_NORMAL image list), state bits, a parameter and a children count
 * (1 or I_CHILDRENCALLBACK shows an expand button on an item that has no
 * children yet; the parent fills it on TVN_ITEMEXPANDING). The control's
 * records answer every message; rows are one item high (TVM_SETITEMHEIGHT,
 * the font's line by default) in the order of a walk through the expanded
 * items, each level indented by 19 pixels (one more level with
 * TVS_LINESATROOT), the button in the indent column just left of the item,
 * then the image (when the control has a normal image list), then the
 * label. The selection (TVGN_CARET) and the drop highlight are kept in the
 * items' TVIS_SELECTED and TVIS_DROPHILITED bits.
 *
 * Notices go to the parent as WM_NOTIFY with a WnNmTreeView record (a
 * WnTvDispInfo for the label-editing ones, a WnNmTvKeyDown for
 * TVN_KEYDOWN, a bare WnNmHdr for NM_CLICK, NM_DBLCLK and NM_RCLICK):
 * TVN_SELCHANGING (non-zero keeps the selection) and TVN_SELCHANGED,
 * TVN_ITEMEXPANDING (non-zero keeps the item as it is) and
 * TVN_ITEMEXPANDED, TVN_DELETEITEM for every item that goes away,
 * TVN_BEGINDRAG when the left button moves a few pixels away from a press
 * on an item (not with TVS_DISABLEDRAGDROP), TVN_BEGINLABELEDIT (non-zero
 * refuses the edit) and TVN_ENDLABELEDIT, sent when the edit ends with the
 * typed text (NULL when cancelled); a non-zero answer lets the label take
 * the text. */
#define WN_WC_TREEVIEW "SysTreeView32"

typedef struct WnTreeItemTag *WnTreeItem;

#define WN_TVI_ROOT ((WnTreeItem)(intptr_t)-0x10000)
#define WN_TVI_FIRST ((WnTreeItem)(intptr_t)-0x0FFFF)
#define WN_TVI_LAST ((WnTreeItem)(intptr_t)-0x0FFFE)
#define WN_TVI_SORT ((WnTreeItem)(intptr_t)-0x0FFFD)

typedef struct WnTvItem {
    uint32_t mask;          /* WN_TVIF_* */
    WnTreeItem hItem;
    uint32_t state;
    uint32_t stateMask;
    char *pszText;          /* TVM_GETITEM copies at most cchTextMax - 1 bytes and a NUL */
    int32_t cchTextMax;
    int32_t iImage;
    int32_t iSelectedImage;
    int32_t cChildren;      /* 0, 1 or WN_I_CHILDRENCALLBACK */
    WnLParam lParam;
} WnTvItem;

typedef struct WnTvInsertStruct {
    WnTreeItem hParent;       /* WN_TVI_ROOT or NULL: a top-level item */
    WnTreeItem hInsertAfter;  /* an item of the same parent or WN_TVI_FIRST, _LAST, _SORT */
    WnTvItem item;
} WnTvInsertStruct;

typedef struct WnNmTreeView {
    WnNmHdr hdr;
    uint32_t action;        /* WN_TVE_* for expansion, WN_TVC_* for selection */
    WnTvItem itemOld;
    WnTvItem itemNew;
    WnPoint ptDrag;
} WnNmTreeView;

/* lParam of TVM_HITTEST: the point (client coordinates), the part it lies on
 * and the item of its row. */
typedef struct WnTvHitTestInfo {
    WnPoint pt;
    uint32_t flags;         /* WN_TVHT_* */
    WnTreeItem hItem;
} WnTvHitTestInfo;

typedef struct WnTvDispInfo {
    WnNmHdr hdr;
    WnTvItem item;
} WnTvDispInfo;

typedef struct WnNmTvKeyDown {
    WnNmHdr hdr;
    uint16_t wVKey;
    uint32_t flags;
} WnNmTvKeyDown;

enum {
    WN_I_CHILDRENCALLBACK = -1,
    WN_TVS_HASBUTTONS = 0x0001, WN_TVS_HASLINES = 0x0002, WN_TVS_LINESATROOT = 0x0004,
    WN_TVS_EDITLABELS = 0x0008, WN_TVS_DISABLEDRAGDROP = 0x0010, WN_TVS_SHOWSELALWAYS = 0x0020,
    WN_TVIF_TEXT = 0x0001, WN_TVIF_IMAGE = 0x0002, WN_TVIF_PARAM = 0x0004, WN_TVIF_STATE = 0x0008,
    WN_TVIF_HANDLE = 0x0010, WN_TVIF_SELECTEDIMAGE = 0x0020, WN_TVIF_CHILDREN = 0x0040,
    WN_TVIS_SELECTED = 0x0002, WN_TVIS_CUT = 0x0004, WN_TVIS_DROPHILITED = 0x0008, WN_TVIS_BOLD = 0x0010,
    WN_TVIS_EXPANDED = 0x0020, WN_TVIS_EXPANDEDONCE = 0x0040, WN_TVIS_OVERLAYMASK = 0x0F00,
    WN_TVIS_STATEIMAGEMASK = 0xF000,
    WN_TVGN_ROOT = 0x0, WN_TVGN_NEXT = 0x1, WN_TVGN_PREVIOUS = 0x2, WN_TVGN_PARENT = 0x3, WN_TVGN_CHILD = 0x4,
    WN_TVGN_FIRSTVISIBLE = 0x5, WN_TVGN_NEXTVISIBLE = 0x6, WN_TVGN_PREVIOUSVISIBLE = 0x7,
    WN_TVGN_DROPHILITE = 0x8, WN_TVGN_CARET = 0x9, WN_TVGN_LASTVISIBLE = 0xA,
    WN_TVHT_NOWHERE = 0x0001, WN_TVHT_ONITEMICON = 0x0002, WN_TVHT_ONITEMLABEL = 0x0004,
    WN_TVHT_ONITEMINDENT = 0x0008, WN_TVHT_ONITEMBUTTON = 0x0010, WN_TVHT_ONITEMRIGHT = 0x0020,
    WN_TVHT_ONITEM = 0x0046, WN_TVHT_ABOVE = 0x0100, WN_TVHT_BELOW = 0x0200,
    WN_TVHT_TORIGHT = 0x0400, WN_TVHT_TOLEFT = 0x0800,
    WN_TVE_COLLAPSE = 0x0001, WN_TVE_EXPAND = 0x0002, WN_TVE_TOGGLE = 0x0003, WN_TVE_COLLAPSERESET = 0x8000,
    WN_TVC_UNKNOWN = 0, WN_TVC_BYMOUSE = 1, WN_TVC_BYKEYBOARD = 2,
    WN_TVSIL_NORMAL = 0, WN_TVSIL_STATE = 2,
    WN_TVM_INSERTITEM = 0x1100, WN_TVM_DELETEITEM = 0x1101, WN_TVM_EXPAND = 0x1102,
    WN_TVM_GETITEMRECT = 0x1104, WN_TVM_GETCOUNT = 0x1105, WN_TVM_GETINDENT = 0x1106,
    WN_TVM_GETIMAGELIST = 0x1108, WN_TVM_SETIMAGELIST = 0x1109, WN_TVM_GETNEXTITEM = 0x110A,
    WN_TVM_SELECTITEM = 0x110B, WN_TVM_GETITEM = 0x110C, WN_TVM_SETITEM = 0x110D,
    WN_TVM_EDITLABEL = 0x110E, WN_TVM_GETEDITCONTROL = 0x110F, WN_TVM_GETVISIBLECOUNT = 0x1110,
    WN_TVM_HITTEST = 0x1111, WN_TVM_SORTCHILDREN = 0x1113, WN_TVM_ENSUREVISIBLE = 0x1114,
    WN_TVM_ENDEDITLABELNOW = 0x1116, WN_TVM_SETITEMHEIGHT = 0x111B, WN_TVM_GETITEMHEIGHT = 0x111C,
    WN_TVN_SELCHANGING = -401, WN_TVN_SELCHANGED = -402, WN_TVN_GETDISPINFO = -403,
    WN_TVN_ITEMEXPANDING = -405, WN_TVN_ITEMEXPANDED = -406, WN_TVN_BEGINDRAG = -407,
    WN_TVN_DELETEITEM = -409, WN_TVN_BEGINLABELEDIT = -410, WN_TVN_ENDLABELEDIT = -411,
    WN_TVN_KEYDOWN = -412,
    WN_NM_CLICK = -2, WN_NM_DBLCLK = -3, WN_NM_RCLICK = -5
};
/* ==== end of tree views */

/* ==== image-list growth */

/* An image list has room for `initial` images when it is made and grows by
 * `grow` images (at least one) whenever an addition needs more, so a list
 * takes any number of images. WnImageList_Add and WnImageList_AddMasked
 * answer a negative index, and leave the list as it was, when the addition
 * fails: no such list, no readable bitmap, a bitmap narrower than one image,
 * or no memory for the images. */

/* The number of images the list has room for without growing; -1 for no
 * list. */
WN_API int WnTestImageListCapacity(WnImageList list);
/* The next count additions to any image list fail as if memory had run
 * out (0 ends the failures). */
WN_API void WnTestImageListFailAdds(int count);

/* ==== end of image-list growth */

/* ==== bitmap statics */
/* A static of style SS_BITMAP shows a bitmap: STM_SETIMAGE (wParam
 * IMAGE_BITMAP, lParam the bitmap or NULL for none) answers the handle it
 * showed before, STM_GETIMAGE the one it shows. The static copies the
 * bitmap's pixels when it is given; the caller keeps the bitmap and deletes
 * it (the static keeps showing the copy). The image sits at the top-left
 * corner of the client area, centred in it with SS_CENTERIMAGE; the rest is
 * the background the parent answers to WM_CTLCOLORSTATIC. A static of
 * another style, another image type or a handle that is not a bitmap
 * answers 0 and changes nothing. */
enum {
    WN_SS_BITMAP = 0x000E, WN_SS_TYPEMASK = 0x001F, WN_SS_NOTIFY = 0x0100, WN_SS_CENTERIMAGE = 0x0200,
    WN_STM_SETIMAGE = 0x0172, WN_STM_GETIMAGE = 0x0173,
    WN_IMAGE_BITMAP = 0
};
/* ==== end of bitmap statics */

/* ==== double clicks and drags
 *
 * WnGetDoubleClickTime answers the longest time between two clicks that
 * still make a double click, in milliseconds on the timers' clock (500).
 * WnGetSystemMetrics(WN_SM_CXDRAG / WN_SM_CYDRAG) answers how far (4
 * pixels each way) the pressed mouse may move before a drag begins. */
enum { WN_SM_CXDRAG = 68, WN_SM_CYDRAG = 69 };
WN_API uint32_t WnGetDoubleClickTime(void);
/* ==== end of double clicks and drags */

/* ==== list views
 *
 * The list-view control "SysListView32": items in one list, each known by
 * its index (0 for the first), with a text, an image (an index that serves
 * both the LVSIL_NORMAL list of the icon view and the LVSIL_SMALL list of
 * the other views), state bits, a state image (the top four state bits,
 * LVIS_STATEIMAGEMASK, index into the LVSIL_STATE list; 0 shows none) and a
 * parameter. The view is the low two style bits (LVS_TYPEMASK), read again
 * whenever the style changes: icons in a grid of the icon spacing
 * (LVM_SETICONSPACING), small icons in a grid, one column list, or report
 * rows (a single column, the full client width). Items keep the order they
 * were inserted in (LVM_INSERTITEM at iItem, clamped to the end) until
 * LVM_SORTITEMS orders them with the caller's compare function, called with
 * the two items' parameters and the sort argument (a stable sort). The
 * selection is the items' LVIS_SELECTED bits (LVS_SINGLESEL keeps at most
 * one), the focus the one item with LVIS_FOCUSED. The control's records
 * answer every message, hit test and rectangle, painted or not.
 *
 * Mouse and keys: a left press on an item selects it (Control toggles it,
 * Shift extends from the focused item, a press on no item clears the
 * selection unless Control is held); the arrow keys move the focus and the
 * selection; a left or right move of more than the drag distance from a
 * press on an item raises LVN_BEGINDRAG or LVN_BEGINRDRAG; a second click
 * on the selected item's label with LVS_EDITLABELS starts label editing
 * (once the double-click time passed without another click).
 * NM_CLICK and NM_RCLICK go when the button comes up (none after a drag
 * began), NM_DBLCLK with the double click; a right press on an item that
 * is not selected selects it alone; Control+A selects every item unless
 * LVS_SINGLESEL; F2 edits the focused item's label with LVS_EDITLABELS.
 * The control shows its scroll bar (vertical; horizontal in the list view)
 * while the items need more room than the client area, none with
 * LVS_NOSCROLL. LVM_GETTOPINDEX answers the first item in view in every
 * view, LVM_GETCOUNTPERPAGE how many items the whole lines in view hold.
 *
 * Notices go to the parent as WM_NOTIFY: a WnNmListView for LVN_ITEMCHANGING
 * (non-zero refuses the change), LVN_ITEMCHANGED, LVN_DELETEITEM (one per
 * item deleted), LVN_DELETEALLITEMS, LVN_INSERTITEM, LVN_BEGINDRAG,
 * LVN_BEGINRDRAG, NM_CLICK, NM_DBLCLK and NM_RCLICK (iItem the item under
 * the cursor or -1, ptAction the point); a WnLvDispInfo for
 * LVN_BEGINLABELEDIT (non-zero refuses) and LVN_ENDLABELEDIT, sent when the
 * edit ends with the typed text (pszText NULL when cancelled; a non-zero
 * answer lets the label take the text); a WnNmLvKeyDown for LVN_KEYDOWN. */
#define WN_WC_LISTVIEW "SysListView32"

typedef struct WnLvItem {
    uint32_t mask;          /* WN_LVIF_* */
    int32_t iItem;
    int32_t iSubItem;       /* 0 */
    uint32_t state;
    uint32_t stateMask;
    char *pszText;          /* LVM_GETITEM copies at most cchTextMax - 1 bytes and a NUL */
    int32_t cchTextMax;
    int32_t iImage;
    WnLParam lParam;
} WnLvItem;

typedef struct WnNmListView {
    WnNmHdr hdr;
    int32_t iItem;
    int32_t iSubItem;
    uint32_t uNewState;
    uint32_t uOldState;
    uint32_t uChanged;      /* WN_LVIF_* that changed */
    WnPoint ptAction;
    WnLParam lParam;
} WnNmListView;

typedef struct WnLvDispInfo {
    WnNmHdr hdr;
    WnLvItem item;
} WnLvDispInfo;

typedef struct WnNmLvKeyDown {
    WnNmHdr hdr;
    uint16_t wVKey;
    uint32_t flags;
} WnNmLvKeyDown;

/* lParam of LVM_HITTEST (and LVM_SUBITEMHITTEST): the point in client
 * coordinates; answers (and fills in) the item there or -1. */
typedef struct WnLvHitTestInfo {
    WnPoint pt;
    uint32_t flags;         /* WN_LVHT_* */
    int32_t iItem;
    int32_t iSubItem;
} WnLvHitTestInfo;

/* lParam of LVM_FINDITEM (wParam: the index to start after, -1 from the
 * top): LVFI_PARAM finds the item with that parameter, LVFI_STRING the
 * item with that text (case-insensitive; LVFI_PARTIAL a prefix). */
typedef struct WnLvFindInfo {
    uint32_t flags;
    const char *psz;
    WnLParam lParam;
    WnPoint pt;
    uint32_t vkDirection;
} WnLvFindInfo;

/* LVM_SORTITEMS: wParam the sort argument, lParam the compare function. */
typedef int (*WnLvCompareFunc)(WnLParam first, WnLParam second, WnLParam sortArgument);

enum {
    WN_LVS_ICON = 0x0000, WN_LVS_REPORT = 0x0001, WN_LVS_SMALLICON = 0x0002, WN_LVS_LIST = 0x0003,
    WN_LVS_TYPEMASK = 0x0003, WN_LVS_SINGLESEL = 0x0004, WN_LVS_SHOWSELALWAYS = 0x0008,
    WN_LVS_SHAREIMAGELISTS = 0x0040, WN_LVS_NOLABELWRAP = 0x0080, WN_LVS_AUTOARRANGE = 0x0100,
    WN_LVS_EDITLABELS = 0x0200, WN_LVS_OWNERDRAWFIXED = 0x0400, WN_LVS_NOSCROLL = 0x2000,
    WN_LVIF_TEXT = 0x0001, WN_LVIF_IMAGE = 0x0002, WN_LVIF_PARAM = 0x0004, WN_LVIF_STATE = 0x0008,
    WN_LVIS_FOCUSED = 0x0001, WN_LVIS_SELECTED = 0x0002, WN_LVIS_CUT = 0x0004, WN_LVIS_DROPHILITED = 0x0008,
    WN_LVIS_OVERLAYMASK = 0x0F00, WN_LVIS_STATEIMAGEMASK = 0xF000,
    WN_LVNI_ALL = 0x0000, WN_LVNI_FOCUSED = 0x0001, WN_LVNI_SELECTED = 0x0002, WN_LVNI_CUT = 0x0004,
    WN_LVNI_DROPHILITED = 0x0008, WN_LVNI_ABOVE = 0x0100, WN_LVNI_BELOW = 0x0200, WN_LVNI_TOLEFT = 0x0400,
    WN_LVNI_TORIGHT = 0x0800,
    WN_LVSIL_NORMAL = 0, WN_LVSIL_SMALL = 1, WN_LVSIL_STATE = 2,
    WN_LVIR_BOUNDS = 0, WN_LVIR_ICON = 1, WN_LVIR_LABEL = 2, WN_LVIR_SELECTBOUNDS = 3,
    WN_LVHT_NOWHERE = 0x0001, WN_LVHT_ONITEMICON = 0x0002, WN_LVHT_ONITEMLABEL = 0x0004,
    WN_LVHT_ONITEMSTATEICON = 0x0008, WN_LVHT_ONITEM = 0x000E,
    WN_LVFI_PARAM = 0x0001, WN_LVFI_STRING = 0x0002, WN_LVFI_PARTIAL = 0x0008,
    WN_LVA_DEFAULT = 0x0000,
    WN_LVM_GETBKCOLOR = 0x1000, WN_LVM_SETBKCOLOR = 0x1001, WN_LVM_GETIMAGELIST = 0x1002,
    WN_LVM_SETIMAGELIST = 0x1003, WN_LVM_GETITEMCOUNT = 0x1004, WN_LVM_GETITEM = 0x1005,
    WN_LVM_SETITEM = 0x1006, WN_LVM_INSERTITEM = 0x1007, WN_LVM_DELETEITEM = 0x1008,
    WN_LVM_DELETEALLITEMS = 0x1009, WN_LVM_GETNEXTITEM = 0x100C, WN_LVM_FINDITEM = 0x100D,
    WN_LVM_GETITEMRECT = 0x100E, WN_LVM_GETITEMPOSITION = 0x1010, WN_LVM_GETSTRINGWIDTH = 0x1011,
    WN_LVM_HITTEST = 0x1012, WN_LVM_ENSUREVISIBLE = 0x1013, WN_LVM_SCROLL = 0x1014,
    WN_LVM_REDRAWITEMS = 0x1015, WN_LVM_ARRANGE = 0x1016, WN_LVM_EDITLABEL = 0x1017,
    WN_LVM_GETEDITCONTROL = 0x1018, WN_LVM_GETTOPINDEX = 0x1027, WN_LVM_GETCOUNTPERPAGE = 0x1028,
    WN_LVM_GETORIGIN = 0x1029, WN_LVM_UPDATE = 0x102A, WN_LVM_SETITEMSTATE = 0x102B,
    WN_LVM_GETITEMSTATE = 0x102C, WN_LVM_GETITEMTEXT = 0x102D, WN_LVM_SETITEMTEXT = 0x102E,
    WN_LVM_SORTITEMS = 0x1030, WN_LVM_GETSELECTEDCOUNT = 0x1032, WN_LVM_GETITEMSPACING = 0x1033,
    WN_LVM_SETICONSPACING = 0x1035, WN_LVM_CANCELEDITLABEL = 0x10B3,
    WN_LVN_ITEMCHANGING = -100, WN_LVN_ITEMCHANGED = -101, WN_LVN_INSERTITEM = -102,
    WN_LVN_DELETEITEM = -103, WN_LVN_DELETEALLITEMS = -104, WN_LVN_BEGINLABELEDIT = -105,
    WN_LVN_ENDLABELEDIT = -106, WN_LVN_BEGINDRAG = -109, WN_LVN_BEGINRDRAG = -111,
    WN_LVN_KEYDOWN = -155
};
/* WM_SETREDRAW to a list view: wParam 0 holds its repaints (the records go
 * on answering every message) until the message comes again with a
 * non-zero wParam, which repaints it once. */
enum { WN_WM_SETREDRAW = 0x000B };
/* ==== end of list views */

/* ==== bitmap and push-like buttons */
/* BS_PUSHLIKE: a check box or radio button drawn as a push button that
 * stays down while it is checked (it keeps its checking behaviour and asks
 * no colours of its parent). BS_BITMAP: the button shows the bitmap it was
 * given in place of its text.
 * BM_SETIMAGE (wParam IMAGE_BITMAP, lParam the bitmap or NULL for none)
 * gives any button but a group box a picture, centred on its face (with
 * the text beside it when the button shows its text); like
 * a bitmap static the button shows its own copy of the pixels, so the
 * caller keeps the bitmap and may delete it. It answers the previous
 * handle; another image type or a handle that is no bitmap is refused
 * (answer 0, the picture stays). BM_GETIMAGE (wParam IMAGE_BITMAP)
 * answers the handle given last. */
#define WN_BS_BITMAP 0x00000080u
#define WN_BS_PUSHLIKE 0x00001000u
enum { WN_BM_GETIMAGE = 0x00F6, WN_BM_SETIMAGE = 0x00F7 };
/* ==== end of bitmap and push-like buttons */

/* ==== drop-zone input */
/* The non-client button messages of the right and middle buttons (wParam
 * the hit-test code, lParam the screen point packed as for WM_MOUSEMOVE),
 * WM_DROPFILES (wParam the drop handle) and the extended style bit of a
 * window that takes dropped files. The layer sends none of them itself;
 * windows receive them when they are sent. */
enum {
    WN_WM_NCRBUTTONDOWN = 0x00A4, WN_WM_NCRBUTTONUP = 0x00A5, WN_WM_NCRBUTTONDBLCLK = 0x00A6,
    WN_WM_NCMBUTTONDOWN = 0x00A7, WN_WM_NCMBUTTONUP = 0x00A8, WN_WM_NCMBUTTONDBLCLK = 0x00A9,
    WN_WM_DROPFILES = 0x0233
};
#define WN_WS_EX_ACCEPTFILES 0x00000010u
/* ==== end of drop-zone input */

/* ==== preview drawing */
/* The mouse buttons as virtual keys (for GetKeyState). */
enum { WN_VK_LBUTTON = 0x01, WN_VK_RBUTTON = 0x02 };
/* A drag rectangle drawn by inverting pixels: the outline of rect with
 * borders size.cx wide (left and right) and size.cy high (top and bottom),
 * after erasing the outline of last (sizeLast) when last is not NULL. An
 * empty rect draws nothing, so that (empty, last) only erases. Pixels of
 * both outlines are inverted twice: drawing the same rectangle again with
 * (empty, same) restores the picture exactly. Answers non-zero on success. */
WN_API int WnDrawDragRect(WnDc dc, const WnRect *rect, WnSize size, const WnRect *last, WnSize sizeLast);
/* ==== end of preview drawing */

/* ==== month calendar */
/* The window class "SysMonthCal32": a month calendar (over a Qt calendar)
 * with one selected day, 1 January 2000 when it is made. MCM_GETCURSEL
 * (lParam: a WnSystemTime to fill with the day, its day of the week and a
 * time of 0:00:00) answers non-zero (0 for a null lParam). MCM_SETCURSEL
 * (lParam: a WnSystemTime whose year, month and day are taken) answers
 * non-zero; a day that does not exist (or a null lParam) answers 0 and
 * leaves the selection. A day the user picks (mouse or keys, replayed into
 * the calendar) that differs from the selection sends WM_NOTIFY with
 * MCN_SELCHANGE and then MCN_SELECT (a WnNmSelChange, the day as start
 * and end) to the parent, at once. */
#define WN_MONTHCAL_CLASS "SysMonthCal32"
typedef struct WnSystemTime {
    uint16_t wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
} WnSystemTime;
typedef struct WnNmSelChange {
    WnNmHdr nmhdr;
    WnSystemTime stSelStart, stSelEnd;
} WnNmSelChange;
enum { WN_MCM_GETCURSEL = 0x1001, WN_MCM_SETCURSEL = 0x1002, WN_MCN_SELCHANGE = -749, WN_MCN_SELECT = -746 };
/* ==== end of month calendar */

/* ==== date and time picker */
/* The window class "SysDateTimePick32": a date and a time of day (over a Qt
 * date-time field), 1 January 2000, 00:00:00 when it is made. The style
 * picks what it shows: DTS_TIMEFORMAT the time ("HH:mm:ss"), otherwise the
 * date; DTS_RIGHTALIGN aligns it right. DTM_GETSYSTEMTIME (lParam: a
 * WnSystemTime to fill) answers GDT_VALID, or GDT_NONE (nothing filled)
 * with DTS_SHOWNONE while it holds no value, GDT_ERROR for a null lParam.
 * DTM_SETSYSTEMTIME: wParam GDT_VALID with lParam a WnSystemTime (a date
 * and time that do not exist, or a null lParam, answer 0 and change
 * nothing), GDT_NONE (only with DTS_SHOWNONE) clears the value; non-zero
 * on success. The day of the week and the milliseconds given are ignored.
 * A value the user changes (keys and mouse, replayed into the field) sends
 * WM_NOTIFY with DTN_DATETIMECHANGE (a WnNmDateTimeChange) to the parent,
 * at once. */
#define WN_DATETIMEPICK_CLASS "SysDateTimePick32"
enum {
    WN_DTS_UPDOWN = 0x1, WN_DTS_SHOWNONE = 0x2, WN_DTS_LONGDATEFORMAT = 0x4, WN_DTS_TIMEFORMAT = 0x9,
    WN_DTS_RIGHTALIGN = 0x20
};
enum {
    WN_DTM_GETSYSTEMTIME = 0x1001, WN_DTM_SETSYSTEMTIME = 0x1002,
    WN_GDT_ERROR = -1, WN_GDT_VALID = 0, WN_GDT_NONE = 1,
    WN_DTN_DATETIMECHANGE = -759
};
typedef struct WnNmDateTimeChange {
    WnNmHdr nmhdr;
    uint32_t dwFlags;   /* GDT_VALID or GDT_NONE */
    WnSystemTime st;
} WnNmDateTimeChange;
/* ==== end of date and time picker */

/* ==== owner-drawn buttons */
/* BS_OWNERDRAW: a button that the layer does not draw. Whenever it needs
 * painting (WM_PAINT) its parent receives WM_DRAWITEM (wParam the button's
 * id, lParam a WnDrawItemStruct: CtlType ODT_BUTTON, itemAction
 * ODA_DRAWENTIRE, itemState ODS_SELECTED while it is pressed,
 * ODS_DISABLED while it is disabled and ODS_FOCUS while it has the focus,
 * hDC a DC on its client area (what it drew before is kept), rcItem the
 * client rectangle) and draws it. Its input is a push button's: a left
 * press captures the mouse and shows it pressed while the mouse stays over
 * it; the release over it sends BN_CLICKED. WnStretchBlt always takes the
 * nearest source pixel (what COLORONCOLOR asks for). */
#define WN_BS_OWNERDRAW 0x0000000Bu
enum {
    WN_WM_DRAWITEM = 0x002B,
    WN_ODT_BUTTON = 4,
    WN_ODA_DRAWENTIRE = 0x1, WN_ODA_SELECT = 0x2, WN_ODA_FOCUS = 0x4,
    WN_ODS_SELECTED = 0x1, WN_ODS_DISABLED = 0x4, WN_ODS_FOCUS = 0x10
};
typedef struct WnDrawItemStruct {
    uint32_t CtlType;
    uint32_t CtlID;
    uint32_t itemID;
    uint32_t itemAction;
    uint32_t itemState;
    WnWindow hwndItem;
    WnDc hDC;
    WnRect rcItem;
    uintptr_t itemData;
} WnDrawItemStruct;
/* ==== end of owner-drawn buttons */

/* ==== track bar
 *
 * The track-bar control "msctls_trackbar32" (a Qt slider shows it): a
 * range (0 to 100 for a new bar), a position always inside it, a line size
 * (1) and a page size (a fifth of the range, at least 1, until
 * TBM_SETPAGESIZE gives one). Horizontal unless TBS_VERT (the low end at
 * the left, or at the top of a vertical bar); TBS_NOTICKS draws no tick
 * marks, otherwise they go below (TBS_TOP: above, TBS_BOTH: both sides) at
 * the ends, or at every position with TBS_AUTOTICKS.
 *
 * Messages: TBM_GETPOS; TBM_SETPOS (wParam redraw, lParam the position,
 * clamped); TBM_SETRANGE (wParam redraw, lParam low word the minimum, high
 * word the maximum), TBM_SETRANGEMIN and TBM_SETRANGEMAX (lParam the end;
 * an end past the other one moves that one too), the position is clamped
 * into the new range; TBM_GETRANGEMIN and TBM_GETRANGEMAX; TBM_SETPAGESIZE
 * and TBM_SETLINESIZE (lParam the size) answer the previous one,
 * TBM_GETPAGESIZE and TBM_GETLINESIZE; TBM_GETTHUMBRECT and
 * TBM_GETCHANNELRECT fill a WnRect (client coordinates) with the thumb and
 * the channel it slides in. WM_GETDLGCODE answers DLGC_WANTARROWS.
 *
 * The user moves the position and the parent is told with WM_HSCROLL
 * (WM_VSCROLL for a vertical bar), sent while the input message is
 * dispatched, wParam the code in the low word (and for TB_THUMBTRACK and
 * TB_THUMBPOSITION the position in the high word), lParam the bar. A left
 * press gives the bar the focus;
 * - a left press on the thumb takes the mouse; each move that changes the
 *   position sends TB_THUMBTRACK, the release TB_THUMBPOSITION and then
 *   TB_ENDTRACK (so does a loss of the capture while the thumb is held);
 * - a left press on the channel before or after the thumb moves a page
 *   that way (TB_PAGEUP lowers the position, TB_PAGEDOWN raises it) and
 *   repeats while the button stays down and the cursor lies beyond the
 *   thumb on that side; the release sends TB_ENDTRACK;
 * - keys: left and up TB_LINEUP, right
 *   and down TB_LINEDOWN, page up and page down TB_PAGEUP and TB_PAGEDOWN,
 *   home TB_TOP and end TB_BOTTOM, each sent when the key moved the
 *   position; the key's release sends TB_ENDTRACK. */
#define WN_TRACKBAR_CLASS "msctls_trackbar32"
enum {
    WN_TBS_HORZ = 0x0000, WN_TBS_AUTOTICKS = 0x0001, WN_TBS_VERT = 0x0002, WN_TBS_TOP = 0x0004,
    WN_TBS_LEFT = 0x0004, WN_TBS_BOTTOM = 0x0000, WN_TBS_RIGHT = 0x0000, WN_TBS_BOTH = 0x0008,
    WN_TBS_NOTICKS = 0x0010,
    WN_TBM_GETPOS = 0x0400, WN_TBM_GETRANGEMIN = 0x0401, WN_TBM_GETRANGEMAX = 0x0402,
    WN_TBM_SETPOS = 0x0405, WN_TBM_SETRANGE = 0x0406, WN_TBM_SETRANGEMIN = 0x0407,
    WN_TBM_SETRANGEMAX = 0x0408, WN_TBM_SETPAGESIZE = 0x0415, WN_TBM_GETPAGESIZE = 0x0416,
    WN_TBM_SETLINESIZE = 0x0417, WN_TBM_GETLINESIZE = 0x0418, WN_TBM_GETTHUMBRECT = 0x0419,
    WN_TBM_GETCHANNELRECT = 0x041A,
    WN_TB_LINEUP = 0, WN_TB_LINEDOWN = 1, WN_TB_PAGEUP = 2, WN_TB_PAGEDOWN = 3, WN_TB_THUMBPOSITION = 4,
    WN_TB_THUMBTRACK = 5, WN_TB_TOP = 6, WN_TB_BOTTOM = 7, WN_TB_ENDTRACK = 8
};
/* ==== end of track bar */

/* ---- printers: profile, printer information, set-up dialog, printer DCs
 * The printers the layer knows: the default printer (WnSetDefaultPrinter),
 * named WN_DEFAULT_PRINTER_NAME, and the printers a test adds
 * (WnTestAddPrinter). The profile's "device" entry of the "windows"
 * section names the default printer as "name,driver,port" (no entry
 * without a default printer). A printer's settings block (WnDevMode, at
 * the head of a global block of dmSize + dmDriverExtra bytes) gives its
 * paper in tenths of millimetres, its orientation and resolution; a
 * printer DC made from one (WnCreateDC) has that page. */
#define WN_DEFAULT_PRINTER_NAME "PDF Printer"
#define WN_PRINTER_DRIVER_NAME "winspool"
enum {
    WN_DMORIENT_PORTRAIT = 1, WN_DMORIENT_LANDSCAPE = 2,
    WN_DMPAPER_LETTER = 1, WN_DMPAPER_LEGAL = 5, WN_DMPAPER_A3 = 8, WN_DMPAPER_A4 = 9,
    WN_DMPAPER_USER = 256,
    WN_DM_ORIENTATION = 0x1, WN_DM_PAPERSIZE = 0x2, WN_DM_PAPERLENGTH = 0x4, WN_DM_PAPERWIDTH = 0x8,
    WN_DM_PRINTQUALITY = 0x400, WN_DM_YRESOLUTION = 0x2000,
    WN_DMRES_DRAFT = -1, WN_DMRES_LOW = -2, WN_DMRES_MEDIUM = -3, WN_DMRES_HIGH = -4,
    WN_PD_PRINTSETUP = 0x0040
};
typedef struct WnDevMode {
    char dmDeviceName[32];
    uint16_t dmSpecVersion, dmDriverVersion;
    uint16_t dmSize;            /* bytes of this record */
    uint16_t dmDriverExtra;     /* driver bytes after it */
    uint32_t dmFields;          /* WN_DM_* */
    int16_t dmOrientation, dmPaperSize, dmPaperLength, dmPaperWidth;
    int16_t dmScale, dmCopies, dmDefaultSource, dmPrintQuality;
    int16_t dmColor, dmDuplex, dmYResolution, dmTTOption, dmCollate;
} WnDevMode;
/* Level-2 printer information: the record, then its texts and the
 * settings block in the same buffer. */
typedef struct WnPrinterInfo2 {
    const char *pServerName, *pPrinterName, *pShareName, *pPortName, *pDriverName;
    const char *pComment, *pLocation;
    WnDevMode *pDevMode;
    uint32_t attributes, priority, status, jobs;
} WnPrinterInfo2;
/* Device names of a chosen printer: offsets (in characters from the
 * record's start) of the driver, device and port texts. */
typedef struct WnDevNames {
    uint16_t wDriverOffset, wDeviceOffset, wOutputOffset, wDefault;
} WnDevNames;
typedef struct WnPrinterTag *WnPrinter;

/* The entry of the section, or def, copied into out (cut to size - 1);
 * answers the characters copied. */
WN_API uint32_t WnGetProfileString(const char *section, const char *key, const char *def, char *out,
                                   uint32_t size);
/* Non-zero with *printer for a known printer; 0 (error 1801) otherwise. */
WN_API int WnOpenPrinter(const char *name, WnPrinter *printer, const void *defaults);
/* Level 2 only: fills buffer (WnPrinterInfo2 and what it points to) when
 * size suffices; *needed receives the bytes it takes. 0 (error 122) when
 * the buffer is too small, 0 (error 6 / 124) for a bad printer or level. */
WN_API int WnGetPrinter(WnPrinter printer, uint32_t level, uint8_t *buffer, uint32_t size, uint32_t *needed);
WN_API int WnClosePrinter(WnPrinter printer);
/* A printer DC for the device with the settings (NULL: the printer's own);
 * NULL for an unknown device or unusable settings. Printing needs the
 * default printer configured. */
WN_API WnDc WnCreateDC(const char *driver, const char *device, const char *port, const WnDevMode *devMode);

/* The printer set-up dialog: devMode (a global block holding a WnDevMode
 * or NULL) is the starting point; on OK devMode and devNames receive new
 * global blocks (the old devMode block freed) for the printer chosen.
 * Answers non-zero on OK, 0 on cancel or a bad record. */
typedef struct WnPrintSetupDialog {
    uint32_t size;
    WnWindow owner;
    WnGlobal devMode;
    WnGlobal devNames;
    uint32_t flags;             /* WN_PD_PRINTSETUP */
} WnPrintSetupDialog;
WN_API int WnPrintSetupDlg(WnPrintSetupDialog *dialog);

/* Tests: another printer (setup as for the default one, its PDF at the
 * setup's path); NULL setup removes it. The scripted user of the set-up
 * dialog answers the printer to choose (NULL: cancel); the ask holds the
 * starting device name ("" when none). A NULL script cancels. */
WN_API int WnTestAddPrinter(const char *name, const WnPrinterSetup *setup);
typedef const char *(*WnPrintSetupScript)(WnWindow owner, const char *startDevice, void *context);
WN_API void WnTestSetPrintSetupScript(WnPrintSetupScript script, void *context);
WN_API int WnTestPrintSetupCount(void);
/* Overrides a profile entry (value NULL: the layer's own answer again). */
WN_API void WnTestSetProfileString(const char *section, const char *key, const char *value);
/* ==== end of printers */

// ---- registry ----
/* The registry: a tree of keys holding typed values, kept per user in one
 * file ($QUARN_REGISTRY_FILE when set, else $XDG_CONFIG_HOME, else
 * ~/.config, followed by "Sunmills/registry"). Every function answers a
 * classic error code (WN_ERROR_SUCCESS on success). Key paths are relative
 * to an open key or a root, with components separated by a backslash; an empty
 * component or one longer than 255 characters is refused with
 * WN_ERROR_BADKEY. Names compare without regard to ASCII case.
 *
 * Changes are kept in memory and written to the file (a new file renamed
 * over the old one) when the last open key of the process is closed, on
 * WnRegFlushKey, or at once when no key is open. While no key is open, the
 * first call reads the file again if it changed. A damaged or foreign file
 * reads as an empty registry (with a diagnostic on the standard error) and
 * is replaced by the next write. */
typedef struct WnHKeyTag *WnHKey;

#define WN_HKEY_CLASSES_ROOT ((WnHKey)(uintptr_t)0x80000000u)
#define WN_HKEY_CURRENT_USER ((WnHKey)(uintptr_t)0x80000001u)
#define WN_HKEY_LOCAL_MACHINE ((WnHKey)(uintptr_t)0x80000002u)
#define WN_HKEY_USERS ((WnHKey)(uintptr_t)0x80000003u)

enum {
    WN_REG_NONE = 0, WN_REG_SZ = 1, WN_REG_EXPAND_SZ = 2, WN_REG_BINARY = 3, WN_REG_DWORD = 4,
    WN_REG_MULTI_SZ = 7, WN_REG_QWORD = 11
};
enum { WN_REG_OPTION_NON_VOLATILE = 0 };
enum { WN_REG_CREATED_NEW_KEY = 1, WN_REG_OPENED_EXISTING_KEY = 2 };
enum {
    WN_KEY_QUERY_VALUE = 0x0001, WN_KEY_SET_VALUE = 0x0002, WN_KEY_CREATE_SUB_KEY = 0x0004,
    WN_KEY_ENUMERATE_SUB_KEYS = 0x0008, WN_KEY_NOTIFY = 0x0010, WN_KEY_CREATE_LINK = 0x0020,
    WN_DELETE = 0x00010000, WN_READ_CONTROL = 0x00020000,
    WN_KEY_READ = 0x00020019, WN_KEY_WRITE = 0x00020006, WN_KEY_ALL_ACCESS = 0x000F003F
};
enum {
    WN_ERROR_SUCCESS = 0, WN_ERROR_FILE_NOT_FOUND = 2, WN_ERROR_ACCESS_DENIED = 5, WN_ERROR_INVALID_HANDLE = 6,
    WN_ERROR_NOT_ENOUGH_MEMORY = 8, WN_ERROR_INVALID_PARAMETER = 87, WN_ERROR_MORE_DATA = 234,
    WN_ERROR_NO_MORE_ITEMS = 259, WN_ERROR_BADKEY = 1010, WN_ERROR_CANTWRITE = 1013, WN_ERROR_KEY_DELETED = 1018
};
/* The longest key name component, value name and value data accepted. */
enum { WN_REG_MAX_KEY_NAME = 255, WN_REG_MAX_VALUE_NAME = 16383, WN_REG_MAX_VALUE_DATA = 1048576 };

/* Opens subKey of key, creating every missing key on the way; *result gets
 * a key with the access asked for, *disposition (when given) says whether
 * the key was made. A null or empty subKey opens key itself again. */
WN_API int32_t WnRegCreateKeyEx(WnHKey key, const char *subKey, uint32_t reserved, const char *keyClass,
                                uint32_t options, uint32_t access, const void *security, WnHKey *result,
                                uint32_t *disposition);
/* Opens an existing key (WN_ERROR_FILE_NOT_FOUND when it is missing). */
WN_API int32_t WnRegOpenKeyEx(WnHKey key, const char *subKey, uint32_t options, uint32_t access, WnHKey *result);
/* Closes an open key (roots stay); writes the file when it was the last. */
WN_API int32_t WnRegCloseKey(WnHKey key);
/* Writes the pending changes to the file now. */
WN_API int32_t WnRegFlushKey(WnHKey key);
/* Stores a value (null name: the key's default value); needs
 * WN_KEY_SET_VALUE. WN_REG_DWORD takes exactly 4 bytes; a text type keeps
 * the bytes given (the caller includes the terminating zero). */
WN_API int32_t WnRegSetValueEx(WnHKey key, const char *name, uint32_t reserved, uint32_t type, const uint8_t *data,
                               uint32_t size);
/* Reads a value; needs WN_KEY_QUERY_VALUE. *type (when given) gets its
 * type; with data null *size gets the bytes it takes; with a buffer of
 * *size bytes that is too small the answer is WN_ERROR_MORE_DATA and *size
 * the bytes needed; otherwise the bytes are copied and *size set to them. */
WN_API int32_t WnRegQueryValueEx(WnHKey key, const char *name, uint32_t *reserved, uint32_t *type, uint8_t *data,
                                 uint32_t *size);
/* Removes a value (WN_ERROR_FILE_NOT_FOUND when missing). */
WN_API int32_t WnRegDeleteValue(WnHKey key, const char *name);
/* The name of the sub-key at index (in name order) in a buffer of *length
 * characters; *length gets the characters copied without the zero.
 * WN_ERROR_NO_MORE_ITEMS past the last; WN_ERROR_MORE_DATA when the name
 * does not fit. Needs WN_KEY_ENUMERATE_SUB_KEYS. The class and time
 * arguments are accepted and left empty. */
WN_API int32_t WnRegEnumKeyEx(WnHKey key, uint32_t index, char *name, uint32_t *length, uint32_t *reserved,
                              char *keyClass, uint32_t *classLength, void *lastWriteTime);
/* Deletes subKey of key, which must have no sub-keys (WN_ERROR_ACCESS_DENIED
 * otherwise), with its values. Keys still open on it answer
 * WN_ERROR_KEY_DELETED from then on. */
WN_API int32_t WnRegDeleteKey(WnHKey key, const char *subKey);
/* Tests: the file the registry is kept in (as chosen now); 0 when it does
 * not fit. */
WN_API int WnTestRegistryFile(char *path, uint32_t size);
/* Tests: the number of keys open in this process (roots not counted). */
WN_API int WnTestRegistryOpenKeys(void);
/* Tests: stores of values of that name answer WN_ERROR_CANTWRITE (NULL:
 * none fail). */
WN_API void WnTestSetRegistryWriteFailure(const char *valueName);
/* ---- end of registry ---- */

#ifdef __cplusplus
}
#endif

#endif
