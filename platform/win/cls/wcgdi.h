// GDI objects and device contexts over the window layer's.
//
// A WcGdiObject owns the object it holds (m_hObject): the wrapper's
// destructor and DeleteObject delete it; Detach hands it back. FromHandle
// answers the wrapper that holds a handle (one made or attached on the
// calling thread), else a temporary wrapper of the object's kind (WcPen,
// WcBrush, WcFont, WcBitmap, WcPalette or WcRgn) that does not own the
// object (DeleteObject on it does nothing and answers false) and that the
// thread frees at its next idle time (WcDeleteTempMap), also when detached:
// do not keep it. Deleting a stock object does nothing.
//
// A WcDC holds a device context (m_hDC) the same way: one made with
// CreateCompatibleDC or attached is deleted with the wrapper; FromHandle
// gives temporaries for foreign contexts (DeleteDC on them does nothing). WcClientDC and WcWindowDC get a
// window's context and release it, WcPaintDC brackets WM_PAINT handling
// between BeginPaint and EndPaint. SelectObject answers the wrapper of the
// object the context held before (a temporary unless it has one), so that
// it can be selected back.
#ifndef QUARN_PLATFORM_WIN_CLS_WCGDI_H
#define QUARN_PLATFORM_WIN_CLS_WCGDI_H

#include "wcobject.h"
#include "wcstring.h"
#include "quarnwin.h"

class WcWnd;

class WC_API WcGdiObject : public WcObject {
    WC_DECLARE_DYNCREATE(WcGdiObject)
public:
    WcGdiObject();
    ~WcGdiObject() override;
    WcGdiObject(const WcGdiObject &) = delete;
    WcGdiObject &operator=(const WcGdiObject &) = delete;

    WnObject m_hObject;
    operator WnObject() const { return m_hObject; }
    WnObject GetSafeHandle() const { return m_hObject; }

    // The wrapper holding the object, else a temporary of its kind; null
    // for null or a handle that is no GDI object.
    static WcGdiObject *FromHandle(WnObject object);
    // The wrapper that holds the object on this thread, null when none.
    static WcGdiObject *FromHandlePermanent(WnObject object);
    // Takes the object over (false when this wrapper holds one already,
    // the handle is null or another wrapper holds it).
    bool Attach(WnObject object);
    WnObject Detach();
    // Deletes the object held; false for a temporary, which owns nothing.
    bool DeleteObject();
    // Holds a stock object (WN_*_BRUSH, WN_*_PEN, ...).
    bool CreateStockObject(int index);
    int GetObjectType() const;   // WN_OBJ_*, 0 when empty

private:
    friend struct WcGdiAccess;
    bool m_temporary;
};

class WC_API WcPen : public WcGdiObject {
    WC_DECLARE_DYNCREATE(WcPen)
public:
    WcPen() = default;
    WcPen(int style, int width, WnColour colour);
    bool CreatePen(int style, int width, WnColour colour);
    static WcPen *FromHandle(WnPen pen);
};

class WC_API WcBrush : public WcGdiObject {
    WC_DECLARE_DYNCREATE(WcBrush)
public:
    WcBrush() = default;
    explicit WcBrush(WnColour colour);
    bool CreateSolidBrush(WnColour colour);
    static WcBrush *FromHandle(WnBrush brush);
};

class WC_API WcFont : public WcGdiObject {
    WC_DECLARE_DYNCREATE(WcFont)
public:
    bool CreateFont(int32_t height, int32_t width, int32_t escapement, int32_t orientation, int32_t weight,
                    uint32_t italic, uint32_t underline, uint32_t strikeOut, uint32_t charSet, uint32_t outPrecision,
                    uint32_t clipPrecision, uint32_t quality, uint32_t pitchAndFamily, const char *faceName);
    bool CreateFontIndirect(const WnLogFont *logFont);
    bool GetLogFont(WnLogFont *logFont) const;
    static WcFont *FromHandle(WnFont font);
};

class WcDC;

class WC_API WcBitmap : public WcGdiObject {
    WC_DECLARE_DYNCREATE(WcBitmap)
public:
    bool CreateCompatibleBitmap(WcDC *dc, int32_t width, int32_t height);
    bool LoadBitmap(uintptr_t id);   // from the current resource module
    WnSize GetSize() const;          // 0 x 0 when empty
    static WcBitmap *FromHandle(WnBitmap bitmap);
};

class WC_API WcPalette : public WcGdiObject {
    WC_DECLARE_DYNCREATE(WcPalette)
public:
    bool CreatePalette(const WnLogPalette *palette);
    uint32_t GetPaletteEntries(uint32_t start, uint32_t count, WnPaletteEntry *entries) const;
    uint32_t SetPaletteEntries(uint32_t start, uint32_t count, const WnPaletteEntry *entries);
    uint32_t GetNearestPaletteIndex(WnColour colour) const;
    static WcPalette *FromHandle(WnPalette palette);
};

class WC_API WcRgn : public WcGdiObject {
    WC_DECLARE_DYNCREATE(WcRgn)
public:
    bool CreateRectRgn(int32_t left, int32_t top, int32_t right, int32_t bottom);
    bool CreateRectRgnIndirect(const WnRect *rect);
    static WcRgn *FromHandle(WnRegion region);
};

class WC_API WcDC : public WcObject {
    WC_DECLARE_DYNCREATE(WcDC)
public:
    WcDC();
    ~WcDC() override;
    WcDC(const WcDC &) = delete;
    WcDC &operator=(const WcDC &) = delete;

    WnDc m_hDC;
    operator WnDc() const { return m_hDC; }
    WnDc GetSafeHdc() const { return m_hDC; }

    static WcDC *FromHandle(WnDc dc);   // null for null
    bool Attach(WnDc dc);               // the wrapper then deletes it
    WnDc Detach();
    bool DeleteDC();
    // A memory context like dc's (dc null: like the screen's).
    bool CreateCompatibleDC(WcDC *dc);

    int SaveDC();
    bool RestoreDC(int saved);   // saved < 0: relative to the latest
    int GetDeviceCaps(int index) const;

    // Each answers the wrapper of the object the context held before, null
    // on failure.
    WcPen *SelectObject(WcPen *pen);
    WcBrush *SelectObject(WcBrush *brush);
    WcFont *SelectObject(WcFont *font);
    WcBitmap *SelectObject(WcBitmap *bitmap);
    WcGdiObject *SelectObject(WcGdiObject *object);
    WcGdiObject *SelectStockObject(int index);
    WcPalette *SelectPalette(WcPalette *palette, bool background);
    uint32_t RealizePalette();
    int SelectClipRgn(WcRgn *region);   // null removes the clip region
    int GetClipBox(WnRect *rect) const;
    WcPen *GetCurrentPen() const;
    WcBrush *GetCurrentBrush() const;
    WcFont *GetCurrentFont() const;
    WcBitmap *GetCurrentBitmap() const;

    // Drawing.
    WnColour SetPixel(int32_t x, int32_t y, WnColour colour);
    WnColour GetPixel(int32_t x, int32_t y) const;
    WnPoint MoveTo(int32_t x, int32_t y);   // answers the previous position
    bool LineTo(int32_t x, int32_t y);
    bool Rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom);
    bool Rectangle(const WnRect &rect);
    bool Ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom);
    bool Ellipse(const WnRect &rect);
    bool FillRect(const WnRect &rect, WcBrush *brush);
    bool FillSolidRect(const WnRect &rect, WnColour colour);
    bool BitBlt(int32_t x, int32_t y, int32_t width, int32_t height, WcDC *src, int32_t xSrc, int32_t ySrc,
                uint32_t rop);
    bool StretchBlt(int32_t x, int32_t y, int32_t width, int32_t height, WcDC *src, int32_t xSrc, int32_t ySrc,
                    int32_t wSrc, int32_t hSrc, uint32_t rop);

    // Text. count < 0: up to the NUL.
    bool TextOut(int32_t x, int32_t y, const char *text, int count = -1);
    bool TextOut(int32_t x, int32_t y, const WcString &text);
    int DrawText(const char *text, int count, WnRect *rect, uint32_t format);
    int DrawText(const WcString &text, WnRect *rect, uint32_t format);
    WnSize GetTextExtent(const char *text, int count = -1) const;
    WnSize GetTextExtent(const WcString &text) const;
    bool GetTextMetrics(WnTextMetrics *metrics) const;
    WnColour SetTextColor(WnColour colour);
    WnColour GetTextColor() const;
    WnColour SetBkColor(WnColour colour);
    int SetBkMode(int mode);
    uint32_t SetTextAlign(uint32_t align);

    // ==== preview drawing
    // The drag rectangle drawn by inverting pixels (WnDrawDragRect): the
    // outline of rect, erasing the outline of last first when given.
    bool DrawDragRect(const WnRect *rect, WnSize size, const WnRect *last, WnSize sizeLast);
    // ==== end of preview drawing

private:
    friend struct WcGdiAccess;
    bool m_temporary;
};

// A window's client-area context, released with the wrapper.
class WC_API WcClientDC : public WcDC {
    WC_DECLARE_DYNAMIC(WcClientDC)
public:
    explicit WcClientDC(WcWnd *wnd);
    ~WcClientDC() override;
    WnWindow m_hWnd;
};

// A window's context, released with the wrapper. The window layer draws
// windows on their client surface only, so it is the client area's.
class WC_API WcWindowDC : public WcDC {
    WC_DECLARE_DYNAMIC(WcWindowDC)
public:
    explicit WcWindowDC(WcWnd *wnd);
    ~WcWindowDC() override;
    WnWindow m_hWnd;
};

// The context of a WM_PAINT: BeginPaint on construction, EndPaint on
// destruction.
class WC_API WcPaintDC : public WcDC {
    WC_DECLARE_DYNAMIC(WcPaintDC)
public:
    explicit WcPaintDC(WcWnd *wnd);
    ~WcPaintDC() override;
    WnWindow m_hWnd;
    WnPaint m_ps;
};

// Frees the calling thread's temporary GDI object and context wrappers
// (WcDeleteTempMap does it with the other temporaries).
WC_API void WcDeleteTempGdiMap();
// How many temporary GDI object and context wrappers the thread holds.
WC_API int WcGetTemporaryGdiCount();

#endif
