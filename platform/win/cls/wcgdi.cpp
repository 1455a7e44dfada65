// GDI object and device-context wrappers: the per-thread handle maps with
// their temporaries, selection answering the previous object's wrapper, and
// the drawing calls over the window layer.
#include "wcgdi.h"

#include <cstring>
#include <unordered_map>
#include <vector>

#include "wcapp.h"
#include "wcwnd.h"

namespace {

// The calling thread's wrappers: permanent ones (made or attached here)
// and temporaries for foreign handles.
struct GdiMaps {
    // Holds the wrappers that Attach registered and Detach removes. The map does not own them: the
    // GdiMaps destructor leaves these entries alone.
    std::unordered_map<WnObject, WcGdiObject *> objects;
    // Owned by the thread: makeTemporary fills it and freeTemporaries deletes the wrappers. The
    // GDI objects behind them belong to someone else.
    std::unordered_map<WnObject, WcGdiObject *> tempObjects;
    std::unordered_map<WnDc, WcDC *> dcs;
    std::unordered_map<WnDc, WcDC *> tempDcs;
    std::vector<WcObject *> detached;   // temporaries detached from their handles
    ~GdiMaps();
};

// One set per thread, built on first use. A wrapper must be detached or destroyed on the thread
// that attached it, because Detach on another thread would search that thread's maps and leave the
// original entry pointing at the wrapper.
GdiMaps &gdiMaps() {
    static thread_local GdiMaps maps;
    return maps;
}

// A negative count means the text is zero-terminated: for "abc", -1 gives 3 and 2 gives 2. A count
// of zero or more is passed on unchecked, so the caller must keep it within the text.
int textLength(const char *text, int count) {
    if (!text) return 0;
    return count < 0 ? (int)std::strlen(text) : count;
}

}   // namespace

// Writes the wrappers' handle and temporary flag directly, which lets it build and empty
// temporaries without passing through Attach and its permanent map.
struct WcGdiAccess {
    static void freeTemporaries(GdiMaps &m) {
        // The entries move to a local map before anything is deleted, so the loop never walks a
        // container that a wrapper's destructor could reach through the thread's maps.
        auto objects = std::move(m.tempObjects);
        m.tempObjects.clear();
        for (auto &entry : objects) {
            entry.second->m_hObject = nullptr;   // the object is not the wrapper's
            delete entry.second;
        }
        auto dcs = std::move(m.tempDcs);
        m.tempDcs.clear();
        for (auto &entry : dcs) {
            // With the handle cleared, ~WcDC finds nothing to delete. It also returns before
            // calling gdiMaps(), which matters when this runs from the destructor of the maps
            // themselves.
            entry.second->m_hDC = nullptr;
            delete entry.second;
        }
        // Detach has already taken these out of the temporary maps, so the two loops above do not
        // reach them.
        auto detached = std::move(m.detached);
        m.detached.clear();
        for (WcObject *o : detached) delete o;
    }
    // Callers must have searched both maps first. An entry already present for the handle would be
    // overwritten here, and its wrapper would never be freed.
    static WcGdiObject *makeTemporary(WnObject h) {
        WcGdiObject *o = nullptr;
        // The wrapper's class follows the real type of the object, so that the IsKindOf test in
        // typedFromHandle works on temporaries. A type outside this list gets no wrapper.
        switch (WnGetObjectType(h)) {
        case WN_OBJ_PEN: o = new (std::nothrow) WcPen; break;
        case WN_OBJ_BRUSH: o = new (std::nothrow) WcBrush; break;
        case WN_OBJ_FONT: o = new (std::nothrow) WcFont; break;
        case WN_OBJ_BITMAP: o = new (std::nothrow) WcBitmap; break;
        case WN_OBJ_PAL: o = new (std::nothrow) WcPalette; break;
        case WN_OBJ_REGION: o = new (std::nothrow) WcRgn; break;
        default: return nullptr;
        }
        if (!o) return nullptr;
        o->m_hObject = h;
        // This flag makes DeleteObject refuse, and sends Detach to the temporary map instead of
        // the permanent one.
        o->m_temporary = true;
        gdiMaps().tempObjects[h] = o;
        return o;
    }
    static WcDC *makeTemporary(WnDc h) {
        WcDC *d = new (std::nothrow) WcDC;
        if (!d) return nullptr;
        d->m_hDC = h;
        d->m_temporary = true;
        gdiMaps().tempDcs[h] = d;
        return d;
    }
    // A new object for the wrapper: the old one goes first.
    static bool adopt(WcGdiObject *o, WnObject h) {
        // The handle was created before this call, as its argument, so a failed creation leaves
        // the wrapper still holding its old object.
        if (!h) return false;
        // Attach refuses a wrapper that already holds a handle, so the old object has to be gone
        // before the new one is attached.
        o->DeleteObject();
        return o->Attach(h);
    }
};

// Defined down here because it needs WcGdiAccess, which is declared after GdiMaps. It frees
// whatever temporaries are left when the thread ends.
GdiMaps::~GdiMaps() { WcGdiAccess::freeTemporaries(*this); }

// Every pointer to a temporary that FromHandle or SelectObject returned on this thread is dangling
// after this call, so it belongs at a point where none is still in use.
void WcDeleteTempGdiMap() { WcGdiAccess::freeTemporaries(gdiMaps()); }

int WcGetTemporaryGdiCount() {
    GdiMaps &m = gdiMaps();
    // Detached temporaries count too, since they stay allocated until the next WcDeleteTempGdiMap.
    return (int)(m.tempObjects.size() + m.tempDcs.size() + m.detached.size());
}

// ------------------------------------------------------------- WcGdiObject

WC_IMPLEMENT_DYNCREATE(WcGdiObject, WcObject)
WC_IMPLEMENT_DYNCREATE(WcPen, WcGdiObject)
WC_IMPLEMENT_DYNCREATE(WcBrush, WcGdiObject)
WC_IMPLEMENT_DYNCREATE(WcFont, WcGdiObject)
WC_IMPLEMENT_DYNCREATE(WcBitmap, WcGdiObject)
WC_IMPLEMENT_DYNCREATE(WcPalette, WcGdiObject)
WC_IMPLEMENT_DYNCREATE(WcRgn, WcGdiObject)

WcGdiObject::WcGdiObject() : m_hObject(nullptr), m_temporary(false) {}

// An attached object dies with its wrapper; a caller that wants to keep the handle must call
// Detach first. Empty and temporary wrappers delete nothing.
WcGdiObject::~WcGdiObject() { DeleteObject(); }

WcGdiObject *WcGdiObject::FromHandlePermanent(WnObject object) {
    if (!object) return nullptr;
    auto &map = gdiMaps().objects;
    auto it = map.find(object);
    return it == map.end() ? nullptr : it->second;
}

WcGdiObject *WcGdiObject::FromHandle(WnObject object) {
    if (!object) return nullptr;
    // Permanent wrappers come first because Attach does not look at the temporary map: a handle
    // may have an older temporary beside its permanent wrapper, and the permanent one must win.
    if (WcGdiObject *o = FromHandlePermanent(object)) return o;
    auto &temp = gdiMaps().tempObjects;
    auto it = temp.find(object);
    if (it != temp.end()) return it->second;
    // The result belongs to the thread. Callers must neither delete it nor keep it past
    // WcDeleteTempGdiMap.
    return WcGdiAccess::makeTemporary(object);
}

bool WcGdiObject::Attach(WnObject object) {
    // Keeps the mapping one to one: a wrapper holds at most one handle, and a handle has at most
    // one permanent wrapper per thread. On false, the handle remains the caller's.
    if (!object || m_hObject || FromHandlePermanent(object)) return false;
    m_hObject = object;
    m_temporary = false;
    gdiMaps().objects[object] = this;
    return true;
}

WnObject WcGdiObject::Detach() {
    WnObject h = m_hObject;
    if (!h) return nullptr;
    GdiMaps &m = gdiMaps();
    auto &map = m_temporary ? m.tempObjects : m.objects;
    auto it = map.find(h);
    // The entry is removed only if it names this wrapper, so another wrapper registered for the
    // same handle keeps its place.
    if (it != map.end() && it->second == this) {
        map.erase(it);
        // A temporary stays the thread's to free at idle time.
        if (m_temporary) m.detached.push_back(this);
    }
    m_hObject = nullptr;
    m_temporary = false;
    return h;
}

bool WcGdiObject::DeleteObject() {
    // A temporary's object is not the wrapper's to delete.
    if (!m_hObject || m_temporary) return false;
    // Detach runs first, as the argument, so the map entry is gone before the handle dies. A later
    // object given the same handle value then cannot find this wrapper.
    return WnDeleteObject(Detach()) != 0;
}

bool WcGdiObject::CreateStockObject(int index) { return WcGdiAccess::adopt(this, WnGetStockObject(index)); }

int WcGdiObject::GetObjectType() const { return m_hObject ? WnGetObjectType(m_hObject) : 0; }

// The wrapper of a handle as the wanted kind, null when it is another kind.
template <class T>
static T *typedFromHandle(WnObject h) {
    // A permanent wrapper is judged by its own class, not by its handle: a pen attached to a plain
    // WcGdiObject yields null when a WcPen is asked for.
    WcGdiObject *o = WcGdiObject::FromHandle(h);
    return o && o->IsKindOf(WC_RUNTIME_CLASS(T)) ? static_cast<T *>(o) : nullptr;
}

// The result of CreatePen is dropped here. If it fails, the wrapper is simply empty, and
// SelectObject will answer null for it.
WcPen::WcPen(int style, int width, WnColour colour) { CreatePen(style, width, colour); }
bool WcPen::CreatePen(int style, int width, WnColour colour) {
    return WcGdiAccess::adopt(this, WnCreatePen(style, width, colour));
}
WcPen *WcPen::FromHandle(WnPen pen) { return typedFromHandle<WcPen>(pen); }

WcBrush::WcBrush(WnColour colour) { CreateSolidBrush(colour); }
bool WcBrush::CreateSolidBrush(WnColour colour) { return WcGdiAccess::adopt(this, WnCreateSolidBrush(colour)); }
WcBrush *WcBrush::FromHandle(WnBrush brush) { return typedFromHandle<WcBrush>(brush); }

bool WcFont::CreateFont(int32_t height, int32_t width, int32_t escapement, int32_t orientation, int32_t weight,
                        uint32_t italic, uint32_t underline, uint32_t strikeOut, uint32_t charSet,
                        uint32_t outPrecision, uint32_t clipPrecision, uint32_t quality, uint32_t pitchAndFamily,
                        const char *faceName) {
    return WcGdiAccess::adopt(this, WnCreateFont(height, width, escapement, orientation, weight, italic, underline,
                                                 strikeOut, charSet, outPrecision, clipPrecision, quality,
                                                 pitchAndFamily, faceName));
}
bool WcFont::CreateFontIndirect(const WnLogFont *logFont) {
    return WcGdiAccess::adopt(this, WnCreateFontIndirect(logFont));
}
bool WcFont::GetLogFont(WnLogFont *logFont) const {
    return m_hObject && logFont && WnGetLogFont(m_hObject, logFont) != 0;
}
WcFont *WcFont::FromHandle(WnFont font) { return typedFromHandle<WcFont>(font); }

bool WcBitmap::CreateCompatibleBitmap(WcDC *dc, int32_t width, int32_t height) {
    return dc && WcGdiAccess::adopt(this, WnCreateCompatibleBitmap(dc->m_hDC, width, height));
}
bool WcBitmap::LoadBitmap(uintptr_t id) { return WcGdiAccess::adopt(this, WnLoadBitmap(WcGetResourceHandle(), id)); }
WnSize WcBitmap::GetSize() const {
    WnSize s{0, 0};
    // Resets the size on failure, so the caller gets 0 by 0 and not a partly written value.
    if (!m_hObject || !WnGetBitmapSize(m_hObject, &s)) s = WnSize{0, 0};
    return s;
}
WcBitmap *WcBitmap::FromHandle(WnBitmap bitmap) { return typedFromHandle<WcBitmap>(bitmap); }

bool WcPalette::CreatePalette(const WnLogPalette *palette) {
    return palette && WcGdiAccess::adopt(this, WnCreatePalette(palette));
}
uint32_t WcPalette::GetPaletteEntries(uint32_t start, uint32_t count, WnPaletteEntry *entries) const {
    return m_hObject ? WnGetPaletteEntries(m_hObject, start, count, entries) : 0;
}
uint32_t WcPalette::SetPaletteEntries(uint32_t start, uint32_t count, const WnPaletteEntry *entries) {
    return m_hObject ? WnSetPaletteEntries(m_hObject, start, count, entries) : 0;
}
uint32_t WcPalette::GetNearestPaletteIndex(WnColour colour) const {
    // An empty wrapper answers all ones, because 0 would look like a valid palette index.
    return m_hObject ? WnGetNearestPaletteIndex(m_hObject, colour) : 0xFFFFFFFFu;
}
WcPalette *WcPalette::FromHandle(WnPalette palette) { return typedFromHandle<WcPalette>(palette); }

bool WcRgn::CreateRectRgn(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return WcGdiAccess::adopt(this, WnCreateRectRgn(left, top, right, bottom));
}
bool WcRgn::CreateRectRgnIndirect(const WnRect *rect) {
    return rect && WcGdiAccess::adopt(this, WnCreateRectRgnIndirect(rect));
}
WcRgn *WcRgn::FromHandle(WnRegion region) { return typedFromHandle<WcRgn>(region); }

// -------------------------------------------------------------------- WcDC

WC_IMPLEMENT_DYNCREATE(WcDC, WcObject)
WC_IMPLEMENT_DYNAMIC(WcClientDC, WcDC)
WC_IMPLEMENT_DYNAMIC(WcWindowDC, WcDC)
WC_IMPLEMENT_DYNAMIC(WcPaintDC, WcDC)

WcDC::WcDC() : m_hDC(nullptr), m_temporary(false) {}

WcDC::~WcDC() { DeleteDC(); }

// Same lookup order as for objects: permanent, then temporary, then a new temporary. No handle
// type is checked here.
WcDC *WcDC::FromHandle(WnDc dc) {
    if (!dc) return nullptr;
    GdiMaps &m = gdiMaps();
    auto it = m.dcs.find(dc);
    if (it != m.dcs.end()) return it->second;
    it = m.tempDcs.find(dc);
    if (it != m.tempDcs.end()) return it->second;
    return WcGdiAccess::makeTemporary(dc);
}

// Makes the wrapper the owner: from here on ~WcDC deletes the context unless Detach is called
// first. The window contexts below rely on that second path.
bool WcDC::Attach(WnDc dc) {
    GdiMaps &m = gdiMaps();
    if (!dc || m_hDC || m.dcs.count(dc)) return false;
    m_hDC = dc;
    m_temporary = false;
    m.dcs[dc] = this;
    return true;
}

WnDc WcDC::Detach() {
    WnDc h = m_hDC;
    if (!h) return nullptr;
    GdiMaps &m = gdiMaps();
    auto &map = m_temporary ? m.tempDcs : m.dcs;
    auto it = map.find(h);
    if (it != map.end() && it->second == this) {
        map.erase(it);
        // The caller may still hold a pointer to this wrapper, so it is parked for
        // freeTemporaries, not deleted at once.
        if (m_temporary) m.detached.push_back(this);
    }
    m_hDC = nullptr;
    m_temporary = false;
    return h;
}

bool WcDC::DeleteDC() {
    if (!m_hDC || m_temporary) return false;
    return WnDeleteDC(Detach()) != 0;
}

bool WcDC::CreateCompatibleDC(WcDC *dc) {
    // The new context is made before the old one is deleted. So dc may be this very wrapper, and a
    // failure leaves the present context untouched.
    WnDc h = WnCreateCompatibleDC(dc ? dc->m_hDC : nullptr);
    if (!h) return false;
    DeleteDC();
    if (Attach(h)) return true;
    // Reached when this wrapper is a temporary: DeleteDC leaves its handle in place, Attach
    // refuses, and the new context would otherwise have no owner.
    WnDeleteDC(h);
    return false;
}

int WcDC::SaveDC() { return m_hDC ? WnSaveDC(m_hDC) : 0; }
bool WcDC::RestoreDC(int saved) { return m_hDC && WnRestoreDC(m_hDC, saved) != 0; }
int WcDC::GetDeviceCaps(int index) const { return m_hDC ? WnGetDeviceCaps(m_hDC, index) : 0; }

WcGdiObject *WcDC::SelectObject(WcGdiObject *object) {
    if (!m_hDC || !object || !object->m_hObject) return nullptr;
    // The previous object may never have been wrapped, such as a context's initial pen, and then
    // comes back as a temporary. Use it to restore the selection before WcDeleteTempGdiMap runs.
    return WcGdiObject::FromHandle(WnSelectObject(m_hDC, object->m_hObject));
}
WcPen *WcDC::SelectObject(WcPen *pen) {
    // The cast picks the WcGdiObject overload; without it this method would call itself without
    // end.
    WcGdiObject *old = SelectObject(static_cast<WcGdiObject *>(pen));
    return WC_DYNAMIC_DOWNCAST(WcPen, old);
}
WcBrush *WcDC::SelectObject(WcBrush *brush) {
    WcGdiObject *old = SelectObject(static_cast<WcGdiObject *>(brush));
    return WC_DYNAMIC_DOWNCAST(WcBrush, old);
}
WcFont *WcDC::SelectObject(WcFont *font) {
    WcGdiObject *old = SelectObject(static_cast<WcGdiObject *>(font));
    return WC_DYNAMIC_DOWNCAST(WcFont, old);
}
WcBitmap *WcDC::SelectObject(WcBitmap *bitmap) {
    WcGdiObject *old = SelectObject(static_cast<WcGdiObject *>(bitmap));
    return WC_DYNAMIC_DOWNCAST(WcBitmap, old);
}
WcGdiObject *WcDC::SelectStockObject(int index) {
    WnObject stock = WnGetStockObject(index);
    if (!m_hDC || !stock) return nullptr;
    // Selects the raw stock handle, so no wrapper is needed for the new object, only for the one
    // it replaces.
    return WcGdiObject::FromHandle(WnSelectObject(m_hDC, stock));
}
WcPalette *WcDC::SelectPalette(WcPalette *palette, bool background) {
    if (!m_hDC || !palette || !palette->m_hObject) return nullptr;
    return WcPalette::FromHandle(WnSelectPalette(m_hDC, palette->m_hObject, background ? 1 : 0));
}
uint32_t WcDC::RealizePalette() { return m_hDC ? WnRealizePalette(m_hDC) : 0; }
int WcDC::SelectClipRgn(WcRgn *region) {
    // A null region, and likewise a wrapper without a region, passes a null handle on and is not
    // treated as an error.
    return m_hDC ? WnSelectClipRgn(m_hDC, region ? region->m_hObject : nullptr) : WN_ERROR;
}
int WcDC::GetClipBox(WnRect *rect) const { return m_hDC && rect ? WnGetClipBox(m_hDC, rect) : WN_ERROR; }
// The current object is looked up like any handle: the caller's own WcPen if it is attached on
// this thread, otherwise a temporary.
WcPen *WcDC::GetCurrentPen() const { return m_hDC ? WcPen::FromHandle(WnGetCurrentObject(m_hDC, WN_OBJ_PEN)) : nullptr; }
WcBrush *WcDC::GetCurrentBrush() const {
    return m_hDC ? WcBrush::FromHandle(WnGetCurrentObject(m_hDC, WN_OBJ_BRUSH)) : nullptr;
}
WcFont *WcDC::GetCurrentFont() const {
    return m_hDC ? WcFont::FromHandle(WnGetCurrentObject(m_hDC, WN_OBJ_FONT)) : nullptr;
}
WcBitmap *WcDC::GetCurrentBitmap() const {
    return m_hDC ? WcBitmap::FromHandle(WnGetCurrentObject(m_hDC, WN_OBJ_BITMAP)) : nullptr;
}

WnColour WcDC::SetPixel(int32_t x, int32_t y, WnColour colour) { return WnSetPixel(m_hDC, x, y, colour); }
WnColour WcDC::GetPixel(int32_t x, int32_t y) const { return WnGetPixel(m_hDC, x, y); }
WnPoint WcDC::MoveTo(int32_t x, int32_t y) {
    // Also the answer without a context, so 0,0 does not tell a failed call from a previous
    // position at the origin.
    WnPoint old{0, 0};
    if (m_hDC) WnMoveToEx(m_hDC, x, y, &old);
    return old;
}
bool WcDC::LineTo(int32_t x, int32_t y) { return m_hDC && WnLineTo(m_hDC, x, y) != 0; }
bool WcDC::Rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return m_hDC && WnRectangle(m_hDC, left, top, right, bottom) != 0;
}
bool WcDC::Rectangle(const WnRect &r) { return Rectangle(r.left, r.top, r.right, r.bottom); }
bool WcDC::Ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return m_hDC && WnEllipse(m_hDC, left, top, right, bottom) != 0;
}
bool WcDC::Ellipse(const WnRect &r) { return Ellipse(r.left, r.top, r.right, r.bottom); }
bool WcDC::FillRect(const WnRect &rect, WcBrush *brush) {
    return m_hDC && brush && brush->m_hObject && WnFillRect(m_hDC, &rect, brush->m_hObject) != 0;
}
bool WcDC::FillSolidRect(const WnRect &rect, WnColour colour) {
    // The brush lives only for this call and its destructor deletes it. It is handed straight to
    // the fill, so the brush selected in the context does not change. If creation fails, FillRect
    // sees an empty wrapper and returns false.
    WcBrush brush(colour);
    return FillRect(rect, &brush);
}
bool WcDC::BitBlt(int32_t x, int32_t y, int32_t width, int32_t height, WcDC *src, int32_t xSrc, int32_t ySrc,
                  uint32_t rop) {
    // A null src is passed on as a null handle and not refused, which leaves room for raster
    // operations that use no source.
    return m_hDC && WnBitBlt(m_hDC, x, y, width, height, src ? src->m_hDC : nullptr, xSrc, ySrc, rop) != 0;
}
bool WcDC::StretchBlt(int32_t x, int32_t y, int32_t width, int32_t height, WcDC *src, int32_t xSrc, int32_t ySrc,
                      int32_t wSrc, int32_t hSrc, uint32_t rop) {
    return m_hDC &&
           WnStretchBlt(m_hDC, x, y, width, height, src ? src->m_hDC : nullptr, xSrc, ySrc, wSrc, hSrc, rop) != 0;
}

bool WcDC::TextOut(int32_t x, int32_t y, const char *text, int count) {
    return m_hDC && text && WnTextOut(m_hDC, x, y, text, textLength(text, count)) != 0;
}
bool WcDC::TextOut(int32_t x, int32_t y, const WcString &text) {
    // Passes the string's own length, so the text is not measured again by strlen.
    return TextOut(x, y, (const char *)text, text.GetLength());
}
int WcDC::DrawText(const char *text, int count, WnRect *rect, uint32_t format) {
    return m_hDC && text && rect ? WnDrawText(m_hDC, text, textLength(text, count), rect, format) : 0;
}
int WcDC::DrawText(const WcString &text, WnRect *rect, uint32_t format) {
    return DrawText((const char *)text, text.GetLength(), rect, format);
}
WnSize WcDC::GetTextExtent(const char *text, int count) const {
    WnSize s{0, 0};
    // A failed measurement is reset to 0 by 0, the same answer as for null text or no context.
    if (!m_hDC || !text || !WnGetTextExtentPoint32(m_hDC, text, textLength(text, count), &s)) s = WnSize{0, 0};
    return s;
}
WnSize WcDC::GetTextExtent(const WcString &text) const { return GetTextExtent((const char *)text, text.GetLength()); }
bool WcDC::GetTextMetrics(WnTextMetrics *metrics) const {
    return m_hDC && metrics && WnGetTextMetrics(m_hDC, metrics) != 0;
}
WnColour WcDC::SetTextColor(WnColour colour) { return WnSetTextColor(m_hDC, colour); }
WnColour WcDC::GetTextColor() const { return WnGetTextColor(m_hDC); }
WnColour WcDC::SetBkColor(WnColour colour) { return WnSetBkColor(m_hDC, colour); }
int WcDC::SetBkMode(int mode) { return m_hDC ? WnSetBkMode(m_hDC, mode) : 0; }
uint32_t WcDC::SetTextAlign(uint32_t align) { return m_hDC ? WnSetTextAlign(m_hDC, align) : 0; }

// The contexts of a window: released, not deleted, so they are detached
// before the base destructor runs.

WcClientDC::WcClientDC(WcWnd *wnd) : m_hWnd(WcGetSafeHwnd(wnd)) {
    WnDc dc = m_hWnd ? WnGetDC(m_hWnd) : nullptr;
    // Attach refuses a context this thread already wraps permanently. It is then given back at
    // once and this wrapper stays empty.
    if (dc && !Attach(dc)) WnReleaseDC(m_hWnd, dc);
}
WcClientDC::~WcClientDC() {
    // An empty handle means the constructor got nothing or has already released it, so there is
    // nothing to give back.
    if (m_hDC) WnReleaseDC(m_hWnd, Detach());
}

WcWindowDC::WcWindowDC(WcWnd *wnd) : m_hWnd(WcGetSafeHwnd(wnd)) {
    WnDc dc = m_hWnd ? WnGetDC(m_hWnd) : nullptr;
    if (dc && !Attach(dc)) WnReleaseDC(m_hWnd, dc);
}
WcWindowDC::~WcWindowDC() {
    if (m_hDC) WnReleaseDC(m_hWnd, Detach());
}

WcPaintDC::WcPaintDC(WcWnd *wnd) : m_hWnd(WcGetSafeHwnd(wnd)), m_ps{} {
    // m_ps must live as long as the wrapper, because the destructor hands the same structure to
    // WnEndPaint.
    WnDc dc = m_hWnd ? WnBeginPaint(m_hWnd, &m_ps) : nullptr;
    if (dc) Attach(dc);
}
WcPaintDC::~WcPaintDC() {
    // Tests the paint structure and not m_hDC, so a paint that was begun is also ended when Attach
    // had refused the context. m_ps starts zeroed, which makes a null dc mean that no paint was
    // begun.
    if (!m_hWnd || !m_ps.dc) return;
    // Must come before the base destructor, which would otherwise delete a context that WnEndPaint
    // has already taken back.
    Detach();
    WnEndPaint(m_hWnd, &m_ps);
}

// ==== preview drawing
bool WcDC::DrawDragRect(const WnRect *rect, WnSize size, const WnRect *last, WnSize sizeLast) {
    return WnDrawDragRect(m_hDC, rect, size, last, sizeLast) != 0;
}
// ==== end of preview drawing
