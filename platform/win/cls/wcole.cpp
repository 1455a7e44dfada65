// Data sources, data objects, drop targets and sources, and the rubber-band
// tracker over the layer's clipboard and drag-and-drop.
#include "wcole.h"

#include <utility>

#include "wcwnd.h"

// Connects C++ objects to the layer's clipboard and drag-and-drop, which work with plain callbacks
// and a context pointer. A data source collects formats in a data object, as ready blocks or as
// promises rendered on demand, and offers it through SetClipboard or DoDragDrop. On the receiving
// side the drop target's static callbacks find their object from the context, wrap the incoming
// data in a WcOleDataObject and call the virtual handlers. The clipboard's current source is
// shared state in clipboardSource: once SetClipboard succeeds the source is deleted from here, so
// it must have been made with new.
WC_IMPLEMENT_DYNAMIC(WcOleDataSource, WcObject)
WC_IMPLEMENT_DYNAMIC(WcOleDropTarget, WcObject)
WC_IMPLEMENT_DYNAMIC(WcOleDropSource, WcObject)

namespace {

const char kOwnerClass[] = "WcOleClipboardOwner";
// Posted to the owner window when the clipboard let its source go.
constexpr uint32_t kReleaseSource = WN_WM_USER + 0x100;

// The source the clipboard holds (one per process; the GUI thread's).
WcOleDataSource *clipboardSource = nullptr;

}   // namespace

// ---------------------------------------------------------------- data source

WcOleDataSource::WcOleDataSource() : m_data(WnDataObjectCreate()) {
    // The data object calls Render with this pointer when a format without a block is asked for,
    // so the renderer must be unset before the source goes.
    WnDataObjectSetRenderer(m_data, &WcOleDataSource::Render, this);
}

WcOleDataSource::~WcOleDataSource() {
    // Keeps a later SetClipboard or FlushClipboard from deleting this source again.
    if (clipboardSource == this) clipboardSource = nullptr;
    // The derived renderers are gone by now: the owner window forgets the
    // source before it goes, so formats still waiting leave the clipboard
    // (FlushClipboard renders them first).
    if (m_owner && WnIsWindow(m_owner)) {
        WnSetWindowLongPtr(m_owner, WN_GWL_USERDATA, 0);
        WnDestroyWindow(m_owner);
    }
    // The data object is reference counted and may outlive the source; without a renderer it
    // cannot call back into the deleted object.
    WnDataObjectSetRenderer(m_data, nullptr, nullptr);
    WnDataObjectRelease(m_data);
}

// The caller gives the block up in either case: the data object takes it, or it is freed here when
// refused.
void WcOleDataSource::CacheGlobalData(uint32_t format, WnGlobal block) {
    if (!WnDataObjectSet(m_data, format, block) && block) WnGlobalFree(block);
}

// A null block enters the format only; its data is made by Render when somebody asks.
void WcOleDataSource::DelayRenderData(uint32_t format) { WnDataObjectSet(m_data, format, nullptr); }

void WcOleDataSource::Empty() {
    // The old object is let go rather than cleared: another holder keeps the blocks already in it,
    // but can no longer have this source render for it.
    WnDataObjectSetRenderer(m_data, nullptr, nullptr);
    WnDataObjectRelease(m_data);
    m_data = WnDataObjectCreate();
    WnDataObjectSetRenderer(m_data, &WcOleDataSource::Render, this);
}

WnGlobal WcOleDataSource::Render(void *context, uint32_t format) {
    WnGlobal block = nullptr;
    if (!static_cast<WcOleDataSource *>(context)->OnRenderData(format, &block)) {
        // A handler may fail after it has set a block; that block is freed here, as the caller
        // only sees null.
        if (block) WnGlobalFree(block);
        return nullptr;
    }
    return block;
}

bool WcOleDataSource::OnRenderData(uint32_t format, WnGlobal *block) {
    // Success without a block does not count, and the stream form is tried next.
    if (OnRenderGlobalData(format, block) && *block) return true;
    WnStream stream = nullptr;
    if (WnCreateStreamOnGlobal(nullptr, 0, &stream) != WN_S_OK) return false;
    WnGlobal g = WnStreamGetGlobal(stream);
    bool ok = OnRenderFileData(format, stream);
    // The stream made the block its own; a copy is handed over.
    *block = ok ? WnGlobalDuplicate(g) : nullptr;
    WnStreamRelease(stream);
    return *block != nullptr;
}

// The defaults of both forms decline, so a promised format yields nothing until a derived class
// overrides one of them or OnRenderData itself.
bool WcOleDataSource::OnRenderGlobalData(uint32_t, WnGlobal *) { return false; }

bool WcOleDataSource::OnRenderFileData(uint32_t, WnStream) { return false; }

WnResult WcOleDataSource::OwnerProc(WnWindow window, uint32_t message, WnWParam wParam, WnLParam lParam) {
    // Null while the window is being created and again once the destructor has cleared it, hence
    // the test of self in each case.
    auto *self = reinterpret_cast<WcOleDataSource *>(WnGetWindowLongPtr(window, WN_GWL_USERDATA));
    switch (message) {
    case WN_WM_RENDERFORMAT:
        if (self) {
            // Renders the format if it is still a promise. The clipboard owns the block once it
            // accepts it; otherwise it is freed here.
            WnGlobal g = WnDataObjectGet(self->m_data, (uint32_t)wParam);
            if (g && !WnSetClipboardData((uint32_t)wParam, g)) WnGlobalFree(g);
        }
        return 0;
    case WN_WM_RENDERALLFORMATS:
        if (self)
            for (int i = 0, n = WnDataObjectCount(self->m_data); i < n; ++i) {
                uint32_t f = WnDataObjectFormat(self->m_data, i);
                WnGlobal g = WnDataObjectGet(self->m_data, f);
                if (g && !WnSetClipboardData(f, g)) WnGlobalFree(g);
            }
        return 0;
    case WN_WM_DESTROYCLIPBOARD:
        // The source goes once this message is done.
        if (self && clipboardSource == self) WnPostMessage(window, kReleaseSource, 0, 0);
        return 0;
    case kReleaseSource:
        // Checked again because things may have changed since the message was posted. When a
        // source is put on the clipboard a second time, emptying the clipboard posts this message
        // to its own window, but by now that window is the owner again and the source must stay.
        if (self && clipboardSource == self && WnGetClipboardOwner() != window) {
            clipboardSource = nullptr;
            // Destroys this window too, so neither self nor the window may be used afterwards.
            delete self;
        }
        return 0;
    default: break;
    }
    return WnDefWindowProc(window, message, wParam, lParam);
}

// Puts the formats on the clipboard and, on success, hands the source over to it. When this
// answers false the source still belongs to the caller.
bool WcOleDataSource::SetClipboard() {
    if (!m_owner) {
        WnWindowClass c{};
        c.proc = &WcOleDataSource::OwnerProc;
        c.className = kOwnerClass;
        WnWindowClass existing;
        // The window class is shared by the sources, so only the first one has to register it.
        if (!WnGetClassInfo(nullptr, kOwnerClass, &existing) && !WnRegisterClass(&c)) return false;
        // Never shown; the window exists to receive the clipboard's messages for this source.
        m_owner = WnCreateWindow(0, kOwnerClass, "", WN_WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        if (!m_owner) return false;
        WnSetWindowLongPtr(m_owner, WN_GWL_USERDATA, (intptr_t)this);
    }
    if (!WnOpenClipboard(m_owner)) return false;
    // Also makes m_owner the clipboard's owner, so the requests for promised formats arrive at
    // OwnerProc.
    WnEmptyClipboard();
    for (int i = 0, n = WnDataObjectCount(m_data); i < n; ++i) {
        uint32_t f = WnDataObjectFormat(m_data, i);
        // Cached blocks are copied now; the others wait for a reader.
        WnGlobal g = nullptr;
        bool cached = false;
        {
            // A format is cached when the data object has its block (asking
            // would render it, so the renderer is set aside for the check).
            WnDataObjectSetRenderer(m_data, nullptr, nullptr);
            g = WnDataObjectGet(m_data, f);
            WnDataObjectSetRenderer(m_data, &WcOleDataSource::Render, this);
            cached = g != nullptr;
        }
        // A null block is a promise: the clipboard sends WN_WM_RENDERFORMAT when a reader wants
        // that format. The test of g limits the free to copies that the clipboard refused.
        if (!WnSetClipboardData(f, cached ? g : nullptr) && g) WnGlobalFree(g);
    }
    WnCloseClipboard();
    WcOleDataSource *previous = clipboardSource;
    // The new source is entered before the old one is deleted, so the old one's destructor does
    // not find itself here and leaves the entry alone.
    clipboardSource = this;
    if (previous && previous != this) delete previous;
    return true;
}

WcOleDataSource *WcOleDataSource::GetClipboardOwner() { return clipboardSource; }

void WcOleDataSource::FlushClipboard() {
    WcOleDataSource *s = clipboardSource;
    if (!s) return;
    // Cleared first, so OwnerProc does not post a release for a source that is about to be deleted
    // here.
    clipboardSource = nullptr;
    // Everything is rendered onto the clipboard while the source is whole.
    if (s->m_owner && WnOpenClipboard(s->m_owner)) {
        // The handler does not open the clipboard itself, so it is held open around the message.
        // Sending rather than posting means the rendering is finished before the source is
        // deleted.
        WnSendMessage(s->m_owner, WN_WM_RENDERALLFORMATS, 0, 0);
        WnCloseClipboard();
    }
    delete s;
}

uint32_t WcOleDataSource::DoDragDrop(uint32_t allowedEffects, WcOleDropSource *source) {
    WnDropSource s{};
    if (source) {
        uint32_t keys = 0;
        if (WnGetKeyState(0x01) & 0x8000) keys |= WN_MK_LBUTTON;
        if (WnGetKeyState(0x02) & 0x8000) keys |= WN_MK_RBUTTON;
        if (WnGetKeyState(0x04) & 0x8000) keys |= WN_MK_MBUTTON;
        // The button that is held starts the drag and drops on release; left goes before right,
        // right before middle, and left is taken when none is down. The other two cancel: with
        // only the right button held, letting it go drops and pressing left or middle cancels.
        source->m_dwButtonDrop = keys & WN_MK_LBUTTON ? WN_MK_LBUTTON
                                 : keys & WN_MK_RBUTTON ? WN_MK_RBUTTON
                                 : keys & WN_MK_MBUTTON ? WN_MK_MBUTTON
                                                        : WN_MK_LBUTTON;
        source->m_dwButtonCancel = (WN_MK_LBUTTON | WN_MK_RBUTTON | WN_MK_MBUTTON) & ~source->m_dwButtonDrop;
        s.context = source;
        s.queryContinueDrag = &WcOleDropSource::Query;
        s.giveFeedback = &WcOleDropSource::Feedback;
    }
    uint32_t effect = WN_DROPEFFECT_NONE;
    WnHResult r = WnDoDragDrop(m_data, source ? &s : nullptr, allowedEffects, &effect);
    // A drag that did not end in a drop reports no effect, whatever the last target had chosen.
    return r == WN_DRAGDROP_S_DROP ? effect : (uint32_t)WN_DROPEFFECT_NONE;
}

// ---------------------------------------------------------------- data object

void WcOleDataObject::Attach(WnDataObject data, bool autoRelease) {
    // Lets go of the data held so far. With autoRelease the caller's reference passes to this
    // object.
    Release();
    m_data = data;
    m_autoRelease = autoRelease;
}

WnDataObject WcOleDataObject::Detach() {
    // Nothing is released: a reference held with autoRelease passes to the caller.
    WnDataObject d = m_data;
    m_data = nullptr;
    m_autoRelease = false;
    m_clipboard = false;
    return d;
}

bool WcOleDataObject::AttachClipboard() {
    Release();
    // No data is fetched here. The flag sends each later query to the clipboard, so the answers
    // follow its contents at that time.
    m_clipboard = true;
    return true;
}

void WcOleDataObject::Release() {
    if (m_data && m_autoRelease) WnDataObjectRelease(m_data);
    m_data = nullptr;
    m_autoRelease = false;
    m_clipboard = false;
}

bool WcOleDataObject::IsDataAvailable(uint32_t format) const {
    if (m_clipboard) return WnIsClipboardFormatAvailable(format) != 0;
    return m_data && WnDataObjectHas(m_data, format);
}

WnGlobal WcOleDataObject::GetGlobalData(uint32_t format) const {
    if (m_clipboard) {
        if (!WnOpenClipboard(nullptr)) return nullptr;
        // The block belongs to the clipboard and may not be used after closing it, so the caller
        // gets a copy of its own.
        WnGlobal g = WnGlobalDuplicate(WnGetClipboardData(format));
        WnCloseClipboard();
        return g;
    }
    return m_data ? WnDataObjectGet(m_data, format) : nullptr;
}

WnStream WcOleDataObject::GetFileData(uint32_t format) const {
    WnGlobal g = GetGlobalData(format);
    if (!g) return nullptr;
    WnStream s = nullptr;
    // The 1 makes the stream free the block when it is released. If no stream was made, the block
    // is still ours to free.
    if (WnCreateStreamOnGlobal(g, 1, &s) != WN_S_OK) {
        WnGlobalFree(g);
        return nullptr;
    }
    return s;
}

int WcOleDataObject::GetFormatCount() const {
    if (m_clipboard) return WnCountClipboardFormats();
    return m_data ? WnDataObjectCount(m_data) : 0;
}

uint32_t WcOleDataObject::GetFormat(int index) const {
    if (index < 0) return 0;
    if (!m_clipboard) return m_data ? WnDataObjectFormat(m_data, index) : 0;
    if (!WnOpenClipboard(nullptr)) return 0;
    // Walks the clipboard's formats from the start. For index 2 the first call gives the first
    // format and the loop steps twice to the third; an index past the end stops at 0.
    uint32_t f = WnEnumClipboardFormats(0);
    for (int i = 0; f && i < index; ++i) f = WnEnumClipboardFormats(f);
    WnCloseClipboard();
    return f;
}

// ---------------------------------------------------------------- drop target

WcOleDropTarget::~WcOleDropTarget() { Revoke(); }

bool WcOleDropTarget::Register(WcWnd *wnd) {
    WnWindow h = WcGetSafeHwnd(wnd);
    // A target serves one window at a time: Revoke it before registering another.
    if (!h || m_hWnd) return false;
    WnDropTarget t{};
    // The callbacks get this pointer back, so the object must stay alive while registered; the
    // destructor revokes it.
    t.context = this;
    t.dragEnter = &WcOleDropTarget::Enter;
    t.dragOver = &WcOleDropTarget::Over;
    t.dragLeave = &WcOleDropTarget::Leave;
    t.drop = &WcOleDropTarget::Drop;
    if (WnRegisterDragDrop(h, &t) != WN_S_OK) return false;
    m_hWnd = h;
    return true;
}

void WcOleDropTarget::Revoke() {
    if (m_hWnd) WnRevokeDragDrop(m_hWnd);
    m_hWnd = nullptr;
    m_data.Release();
}

uint32_t WcOleDropTarget::OnDragEnter(WcWnd *, WcOleDataObject *, uint32_t, WnPoint) { return WN_DROPEFFECT_NONE; }
uint32_t WcOleDropTarget::OnDragOver(WcWnd *, WcOleDataObject *, uint32_t, WnPoint) { return WN_DROPEFFECT_NONE; }
void WcOleDropTarget::OnDragLeave(WcWnd *) {}
bool WcOleDropTarget::OnDrop(WcWnd *, WcOleDataObject *, uint32_t, WnPoint) { return false; }
// The value -1 means not handled and makes Drop go on to OnDrop.
uint32_t WcOleDropTarget::OnDropEx(WcWnd *, WcOleDataObject *, uint32_t, uint32_t, WnPoint) { return (uint32_t)-1; }

WnHResult WcOleDropTarget::Enter(void *context, WnWindow window, WnDataObject data, uint32_t keyState, WnPoint point,
                                 uint32_t *effect) {
    auto *self = static_cast<WcOleDropTarget *>(context);
    // On entry *effect holds the effects the source allows. They are kept for OnDropEx, since
    // *effect is overwritten with the handler's choice.
    self->m_allowed = *effect;
    // Attach with autoRelease gives up one reference later, so one is added for it here. The data
    // is kept because Over is not given it again.
    WnDataObjectAddRef(data);
    self->m_data.Attach(data, true);
    // The point comes in screen coordinates; the handlers get client ones.
    WnScreenToClient(window, &point);
    *effect = self->OnDragEnter(WcWnd::FromHandle(window), &self->m_data, keyState, point);
    return WN_S_OK;
}

WnHResult WcOleDropTarget::Over(void *context, WnWindow window, uint32_t keyState, WnPoint point, uint32_t *effect) {
    auto *self = static_cast<WcOleDropTarget *>(context);
    WnScreenToClient(window, &point);
    *effect = self->OnDragOver(WcWnd::FromHandle(window), &self->m_data, keyState, point);
    return WN_S_OK;
}

WnHResult WcOleDropTarget::Leave(void *context, WnWindow window) {
    auto *self = static_cast<WcOleDropTarget *>(context);
    self->OnDragLeave(WcWnd::FromHandle(window));
    // Released after the handler, which may still look at the target's data.
    self->m_data.Release();
    return WN_S_OK;
}

WnHResult WcOleDropTarget::Drop(void *context, WnWindow window, WnDataObject data, uint32_t keyState, WnPoint point,
                                uint32_t *effect) {
    (void)keyState;
    auto *self = static_cast<WcOleDropTarget *>(context);
    // Added before Attach, which first releases the reference taken in Enter, usually to this same
    // object.
    WnDataObjectAddRef(data);
    self->m_data.Attach(data, true);
    WnScreenToClient(window, &point);
    WcWnd *wnd = WcWnd::FromHandle(window);
    uint32_t chosen = self->OnDropEx(wnd, &self->m_data, *effect, self->m_allowed, point);
    // OnDrop only says yes or no: yes keeps the proposed effect, no becomes WN_DROPEFFECT_NONE. A
    // target that overrides neither handler therefore reports no effect.
    if (chosen == (uint32_t)-1) chosen = self->OnDrop(wnd, &self->m_data, *effect, point) ? *effect : (uint32_t)WN_DROPEFFECT_NONE;
    *effect = chosen;
    self->m_data.Release();
    return WN_S_OK;
}

// ---------------------------------------------------------------- drop source

WnHResult WcOleDropSource::QueryContinueDrag(bool escapePressed, uint32_t keyState) {
    // Tested before the drop button, so a cancel wins when both happen in the same call.
    if (escapePressed || (keyState & m_dwButtonCancel)) return WN_DRAGDROP_S_CANCEL;
    if (!(keyState & m_dwButtonDrop)) return WN_DRAGDROP_S_DROP;
    return WN_S_OK;
}

WnHResult WcOleDropSource::GiveFeedback(uint32_t) { return WN_DRAGDROP_S_USEDEFAULTCURSORS; }

WnHResult WcOleDropSource::Query(void *context, int escapePressed, uint32_t keyState) {
    return static_cast<WcOleDropSource *>(context)->QueryContinueDrag(escapePressed != 0, keyState);
}

WnHResult WcOleDropSource::Feedback(void *context, uint32_t effect) {
    return static_cast<WcOleDropSource *>(context)->GiveFeedback(effect);
}

// ---------------------------------------------------------------- rubber band

void WcRectTracker::Move(void *context, WnPoint point, uint32_t) {
    auto *self = static_cast<WcRectTracker *>(context);
    // Only the right and bottom follow the mouse. Left and top stay at the start point, so the
    // rectangle is inverted while the mouse is left of or above it.
    self->m_rect.right = point.x;
    self->m_rect.bottom = point.y;
}

bool WcRectTracker::TrackRubberBand(WcWnd *wnd, WnPoint start, bool allowInvert) {
    m_rect = WnRect{start.x, start.y, start.x, start.y};
    WnWindow h = WcGetSafeHwnd(wnd);
    if (!h) return false;
    bool released = WnTrackMouse(h, &WcRectTracker::Move, this) != 0;
    if (!allowInvert) {
        // A drag from (50, 40) to (20, 60) leaves left 50 and right 20; after the swap the
        // rectangle runs from 20, 40 to 50, 60.
        if (m_rect.left > m_rect.right) std::swap(m_rect.left, m_rect.right);
        if (m_rect.top > m_rect.bottom) std::swap(m_rect.top, m_rect.bottom);
    }
    if (!released) {
        // A cancelled drag leaves an empty rectangle at the start point, not the last one tracked.
        m_rect = WnRect{start.x, start.y, start.x, start.y};
        return false;
    }
    // A plain click, or a drag along one axis only, has no area and answers false.
    return m_rect.left != m_rect.right && m_rect.top != m_rect.bottom;
}
