// How windows stand to each other and what they carry besides geometry:
// enabling, parents and owners, the z-order and its walks, hit tests from
// the records, window words and styles, control ids and properties.
#include <cctype>
#include <cstring>

#include "core/wncore.h"

namespace wn {

namespace {
// Keeps the links between window records (parent, owner, sibling order) and answers queries from
// them. Calls take a handle, look its record up under the layer lock, and let the lock go before a
// message or callback runs; code that needs the record afterwards looks it up again, because a
// handler may have destroyed the window. The shared ground is the sibling list, ordered front to
// back with top-most windows first: zPlace keeps that order, and the neighbour queries, hit tests
// and control lookup read it. A change of parent also has the widgets of the whole subtree made
// anew.
bool topMost(uintptr_t h) {
    Window *w = windowGet((WnWindow)h);
    return w && (w->exStyle & WN_WS_EX_TOPMOST);
}

// The first place below the top-most band of a sibling list.
size_t bandEnd(const std::vector<uintptr_t> &list) {
    // Counting stops at the first window that is not top-most, so the answer is right only while
    // the top-most ones stand together at the front. A handle with no record ends the band too.
    size_t i = 0;
    while (i < list.size() && topMost(list[i])) ++i;
    return i;
}

// Left and top edges are inside, right and bottom are not: a rectangle 0,0,10,10 holds (9,9) but
// not (10,10). Neighbours that share an edge therefore never both claim a point, and an empty
// rectangle holds none.
bool contains(const WnRect &r, WnPoint p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// Makes one key from either form of name. A value below 0x10000 is a number and not a pointer, so
// it must not be read as text: 123 becomes "#123", the same key as the string "#123". Text is
// lowered, so "Icon" and "ICON" name one property.
std::string propertyKey(const char *name) {
    if ((uintptr_t)name < 0x10000) return "#" + std::to_string((uintptr_t)name);
    std::string key = name;
    // The cast matters: tolower is undefined for negative values, which a plain char above 127 can
    // be.
    for (auto &c : key) c = (char)std::tolower((unsigned char)c);
    return key;
}

// Lists a window before its descendants, and siblings front to back. widgetRebuild depends on
// parents coming first. Handles without a record are left out with whatever was below them. It
// takes no lock, so the callers hold it.
void collectTree(uintptr_t h, std::vector<uintptr_t> &out) {
    Window *w = windowGet((WnWindow)h);
    if (!w) return;
    out.push_back(h);
    for (uintptr_t c : w->children) collectTree(c, out);
}

// Changes one of the two style words and tells the window before and after. False means that there
// was no window to change; true with *old filled covers the rest, even a window destroyed by its
// own WN_WM_STYLECHANGING handler. It must be entered without the layer lock, since both messages
// are sent with it released.
bool setStyleWord(WnWindow window, int index, uint32_t value, uint32_t *old) {
    WnStyleStruct change{};
    {
        Guard g(wnLock());
        Window *w = windowGet(window);
        if (!w || w->stock) return false;
        // Visibility lives in w->visible and not in w->style, so the bit is put in here for the
        // caller and the handlers to see.
        change.styleOld = index == WN_GWL_STYLE ? w->style | (w->visible ? WN_WS_VISIBLE : 0) : w->exStyle;
        // Top-most status belongs to SetWindowPos.
        if (index == WN_GWL_EXSTYLE) value = (value & ~WN_WS_EX_TOPMOST) | (w->exStyle & WN_WS_EX_TOPMOST);
        change.styleNew = value;
    }
    *old = change.styleOld;
    // An unchanged word sends no messages at all.
    if (change.styleNew == change.styleOld) return true;
    // The handler gets a pointer to change and may rewrite styleNew; what it leaves there is what
    // gets stored below.
    WnSendMessage(window, WN_WM_STYLECHANGING, (WnWParam)(intptr_t)index, (WnLParam)&change);
    {
        Guard g(wnLock());
        Window *w = windowGet(window);
        if (!w) return true;
        if (index == WN_GWL_STYLE) {
            // The visible bit is split off again into its own field, and the widget is
            // synchronised only if it really flipped.
            bool visible = (change.styleNew & WN_WS_VISIBLE) != 0;
            // The minimised and maximised states belong to ShowWindow.
            w->style = (change.styleNew & ~(WN_WS_VISIBLE | WN_WS_MINIMIZE | WN_WS_MAXIMIZE)) |
                       (w->style & (WN_WS_MINIMIZE | WN_WS_MAXIMIZE));
            if (visible != w->visible) {
                w->visible = visible;
                widgetSync(w->handle);
            }
        } else {
            // Masked a second time because the handler may have altered the bit, or the z-order
            // may have moved, while the lock was free.
            change.styleNew = (change.styleNew & ~WN_WS_EX_TOPMOST) | (w->exStyle & WN_WS_EX_TOPMOST);
            const bool seeThroughChanged = ((change.styleNew ^ w->exStyle) & WN_WS_EX_TRANSPARENT) != 0;
            w->exStyle = change.styleNew;
            // The widget of a see-through window draws nothing of its own.
            if (seeThroughChanged) widgetSync(w->handle);
        }
    }
    WnSendMessage(window, WN_WM_STYLECHANGED, (WnWParam)(intptr_t)index, (WnLParam)&change);
    return true;
}
}   // namespace

// Moves a window within its sibling list, or enters it if it is not there yet, and keeps the
// top-most bit in step with the new place. It takes no lock, and w->parent must already be the new
// one, as WnSetParent arranges.
void zPlace(Window *w, WnWindow insertAfter) {
    auto &list = siblingsOf(w);
    auto at = std::find(list.begin(), list.end(), w->handle);
    bool topLevel = !w->parent;
    // A window that is not top-most already satisfies this request, so it keeps its place instead
    // of jumping to the top of the ordinary ones.
    if (insertAfter == WN_HWND_NOTOPMOST && !(w->exStyle & WN_WS_EX_TOPMOST) && at != list.end()) return;
    // Taken out before any place is worked out, so the indexes below count the list without this
    // window.
    if (at != list.end()) list.erase(at);
    size_t place;
    if (insertAfter == WN_HWND_TOPMOST) {
        // A child asked to be top-most goes to the front of its siblings but does not get the bit.
        if (topLevel) w->exStyle |= WN_WS_EX_TOPMOST;
        place = 0;
    } else if (insertAfter == WN_HWND_NOTOPMOST) {
        w->exStyle &= ~WN_WS_EX_TOPMOST;
        place = bandEnd(list);
    } else if (insertAfter == WN_HWND_BOTTOM) {
        w->exStyle &= ~WN_WS_EX_TOPMOST;
        place = list.size();
    } else {
        auto after = std::find(list.begin(), list.end(), (uintptr_t)insertAfter);
        if (insertAfter == WN_HWND_TOP || after == list.end()) {
            // On top of its band (a window that is no sibling changes nothing else).
            place = (w->exStyle & WN_WS_EX_TOPMOST) ? 0 : bandEnd(list);
        } else {
            // With A and B top-most in the list A, B, C, D, an ordinary window put after A starts
            // at place 1 and is pushed to 2, the band's end: A, B, X, C, D. A top-most one put
            // after A stays at 1. Put after C, it loses the bit and lands at 3.
            place = (size_t)(after - list.begin()) + 1;
            // Below a window that is not top-most, a window is not top-most;
            // above the band's end, it is not below a top-most one.
            if (!topMost((uintptr_t)insertAfter)) w->exStyle &= ~WN_WS_EX_TOPMOST;
            if (!(w->exStyle & WN_WS_EX_TOPMOST)) place = std::max(place, bandEnd(list));
        }
    }
    list.insert(list.begin() + (ptrdiff_t)std::min(place, list.size()), w->handle);
}

// Replaces the widgets of a window and its descendants after a change of parent. The handle is
// captured instead of the record, so a window that is gone by the time the job runs is simply
// skipped.
void widgetRebuild(uintptr_t window) {
    if (!haveBackend()) return;
    guiRun([window] {
        std::vector<uintptr_t> tree;
        void *widget;
        {
            Guard g(wnLock());
            Window *w = windowGet((WnWindow)window);
            if (!w) return;
            collectTree(window, tree);
            // The widget pointers are cleared under the lock before the widget is destroyed, so no
            // record is left pointing at a dead one. Destroying and creating then happen with the
            // lock released.
            widget = w->widget;
            // The widgets of the descendants go with the window's (they are
            // its Qt children).
            for (uintptr_t h : tree)
                if (Window *r = windowGet((WnWindow)h)) r->widget = nullptr;
        }
        if (widget && backend().destroyWidget) backend().destroyWidget(widget);
        // The tree lists parents first, so a parent's widget is requested before those of its
        // children.
        if (backend().createWidget)
            for (uintptr_t h : tree) backend().createWidget((WnWindow)h);
    });
}

}   // namespace wn

using namespace wn;

extern "C" {

// Returns whether the window was disabled before the call, not whether the call worked.
// WN_WM_ENABLE is sent only on a real change.
int WnEnableWindow(WnWindow window, int enable) {
    bool wasDisabled;
    {
        Guard g(wnLock());
        Window *w = windowGet(window);
        if (!w || w->stock) return 0;
        wasDisabled = (w->style & WN_WS_DISABLED) != 0;
        if (enable) w->style &= ~WN_WS_DISABLED;
    }
    if (enable) {
        if (wasDisabled) WnSendMessage(window, WN_WM_ENABLE, 1, 0);
        return wasDisabled;
    }
    if (wasDisabled) return 1;
    // Sent while the window still counts as enabled, so it can end a mode it is in. Its handler
    // may destroy the window, hence the second lookup.
    WnSendMessage(window, WN_WM_CANCELMODE, 0, 0);
    {
        Guard g(wnLock());
        Window *w = windowGet(window);
        if (!w) return 0;
        w->style |= WN_WS_DISABLED;
    }
    // A disabled window cannot keep the focus (nor can its descendants).
    WnWindow focus = WnGetFocus();
    if (focus && (focus == window || WnIsChild(window, focus))) WnSetFocus(nullptr);
    WnSendMessage(window, WN_WM_ENABLE, 0, 0);
    return 0;
}

// Looks at the window's own bit only; a disabled parent does not make its children answer 0.
int WnIsWindowEnabled(WnWindow window) {
    Guard g(wnLock());
    Window *w = windowGet(window);
    return w && !(w->style & WN_WS_DISABLED);
}

// Moves a window under another parent, or to the top level for a null parent, and returns the
// former parent (the desktop for a top-level window). Links, list place and the top-most bit
// change; w->style is left as it was.
WnWindow WnSetParent(WnWindow window, WnWindow parent) {
    WnWindow old;
    {
        Guard g(wnLock());
        Window *w = windowGet(window);
        Window *p = parent ? windowGet(parent) : desktopRecord();
        if (!w || w->stock || !p) {
            WnSetLastError(1400);
            return nullptr;
        }
        // A top-level window is recorded with parent 0, so naming the desktop explicitly comes to
        // the same as passing null.
        if (p->stock) p = nullptr;
        // Never into itself or one of its descendants.
        for (Window *a = p; a; a = windowGet((WnWindow)a->parent))
            if (a == w) {
                WnSetLastError(87);
                return nullptr;
            }
        old = w->parent ? (WnWindow)w->parent : (WnWindow)desktopRecord()->handle;
        // The old list has to be fetched before w->parent changes; zPlace fetches the new one
        // afterwards.
        auto &from = siblingsOf(w);
        from.erase(std::remove(from.begin(), from.end(), w->handle), from.end());
        w->parent = p ? p->handle : 0;
        if (p) {
            w->owner = 0;
            w->exStyle &= ~WN_WS_EX_TOPMOST;
        }
        zPlace(w, WN_HWND_TOP);
    }
    widgetRebuild((uintptr_t)window);
    return old;
}

// Climbs from the window through its parents. A window is not its own child, and owner links do
// not count.
int WnIsChild(WnWindow parent, WnWindow window) {
    Guard g(wnLock());
    Window *w = windowGet(window);
    if (!w || !parent) return 0;
    for (Window *a = windowGet((WnWindow)w->parent); a; a = windowGet((WnWindow)a->parent))
        if ((WnWindow)a->handle == parent) return 1;
    return 0;
}

WnWindow WnGetWindow(WnWindow window, uint32_t command) {
    Guard g(wnLock());
    Window *w = windowGet(window);
    if (!w) {
        WnSetLastError(1400);
        return nullptr;
    }
    // Answered before the stock check, so the desktop can still name its frontmost top-level
    // window.
    if (command == WN_GW_CHILD) return w->children.empty() ? nullptr : (WnWindow)w->children.front();
    // The owner is looked up again, so a handle whose window is gone reads as no owner.
    if (command == WN_GW_OWNER) return windowGet((WnWindow)w->owner) ? (WnWindow)w->owner : nullptr;
    if (w->stock) return nullptr;   // the desktop has no siblings
    const auto &list = siblingsOf(w);
    auto at = std::find(list.begin(), list.end(), w->handle);
    if (at == list.end()) return nullptr;
    switch (command) {
    case WN_GW_HWNDFIRST: return (WnWindow)list.front();
    case WN_GW_HWNDLAST: return (WnWindow)list.back();
    // Next means further back in the z-order. Running off either end gives null without setting an
    // error.
    case WN_GW_HWNDNEXT: return at + 1 == list.end() ? nullptr : (WnWindow) * (at + 1);
    case WN_GW_HWNDPREV: return at == list.begin() ? nullptr : (WnWindow) * (at - 1);
    default: WnSetLastError(87); return nullptr;
    }
}

// Visits all descendants, each before its own children; a null parent means every window below the
// desktop. The handles are copied first so that proc runs without the lock and may create or
// destroy windows. The result is 1 even if proc stops the walk.
int WnEnumChildWindows(WnWindow parent, WnEnumWindowsProc proc, WnLParam lParam) {
    if (!proc) return 0;
    std::vector<uintptr_t> tree;
    {
        Guard g(wnLock());
        Window *p = parent ? windowGet(parent) : desktopRecord();
        if (!p) return 0;
        for (uintptr_t c : p->children) collectTree(c, tree);
    }
    // Windows made meanwhile are not visited; ones gone meanwhile are skipped.
    for (uintptr_t h : tree)
        if (WnIsWindow((WnWindow)h) && !proc((WnWindow)h, lParam)) break;
    return 1;
}

// Finds the frontmost visible top-level window at a screen point, then descends through its
// children one level at a time.
WnWindow WnWindowFromPoint(WnPoint point) {
    Guard g(wnLock());
    Window *hit = nullptr;
    for (uintptr_t h : desktopRecord()->children) {
        Window *w = windowGet((WnWindow)h);
        if (w && w->visible && contains(w->rect, point)) {
            hit = w;
            break;
        }
    }
    while (hit) {
        WnPoint o = clientOrigin(hit);
        // Child rectangles are relative to the parent's client area, so the point is converted at
        // each level: with a client origin of (100,50), the screen point (130,70) becomes (30,20).
        // A point on the frame falls outside the client area and belongs to the window itself.
        WnPoint local{point.x - o.x, point.y - o.y};
        if (!contains(WnRect{0, 0, hit->clientW, hit->clientH}, local)) break;
        Window *next = nullptr;
        for (uintptr_t h : hit->children) {
            Window *c = windowGet((WnWindow)h);
            if (c && c->visible && contains(c->rect, local)) {
                next = c;
                break;
            }
        }
        // A disabled child is not answered: the point belongs to its parent.
        if (!next || (next->style & WN_WS_DISABLED)) break;
        hit = next;
    }
    return hit ? (WnWindow)hit->handle : nullptr;
}

// Takes a point in the parent's client coordinates and tests direct children only, front to back.
// Outside the client area the answer is null; inside it, with no child hit, it is the parent.
WnWindow WnChildWindowFromPointEx(WnWindow parent, WnPoint point, uint32_t flags) {
    Guard g(wnLock());
    Window *p = windowGet(parent);
    if (!p || !contains(WnRect{0, 0, p->clientW, p->clientH}, point)) return nullptr;
    for (uintptr_t h : p->children) {
        Window *c = windowGet((WnWindow)h);
        if (!c || !contains(c->rect, point)) continue;
        if ((flags & WN_CWP_SKIPINVISIBLE) && !c->visible) continue;
        if ((flags & WN_CWP_SKIPDISABLED) && (c->style & WN_WS_DISABLED)) continue;
        return (WnWindow)h;
    }
    return parent;
}

WnWindow WnChildWindowFromPoint(WnWindow parent, WnPoint point) { return WnChildWindowFromPointEx(parent, point, WN_CWP_ALL); }

intptr_t WnGetWindowLongPtr(WnWindow window, int index) {
    Guard g(wnLock());
    Window *w = windowGet(window);
    if (!w) {
        WnSetLastError(1400);
        return 0;
    }
    switch (index) {
    case WN_GWL_WNDPROC: return (intptr_t)w->proc;
    case WN_GWL_HINSTANCE: return (intptr_t)w->instance;
    // For a child this is the parent, otherwise the owner; WnSetWindowLongPtr returns its old
    // value by the same rule.
    case WN_GWL_HWNDPARENT: return (intptr_t)(w->parent ? w->parent : w->owner);
    case WN_GWL_ID: return w->id;
    case WN_GWL_STYLE: return (intptr_t)(w->style | (w->visible ? WN_WS_VISIBLE : 0));
    case WN_GWL_EXSTYLE: return (intptr_t)w->exStyle;
    case WN_GWL_USERDATA: return w->userData;
    default: break;
    }
    // Other indexes are byte offsets into the extra bytes, and the whole value must fit. With 16
    // extra bytes and 8-byte values, offset 8 is accepted and 9 is refused. Testing for a negative
    // index first keeps the cast from wrapping.
    if (index < 0 || (size_t)index + sizeof(intptr_t) > w->extra.size()) {
        WnSetLastError(1413);
        return 0;
    }
    intptr_t v;
    // Copied bytewise because the offset need not be aligned.
    std::memcpy(&v, w->extra.data() + index, sizeof v);
    return v;
}

// Returns the previous value. 0 may be a failure or an old value of 0, and success does not clear
// the last error.
intptr_t WnSetWindowLongPtr(WnWindow window, int index, intptr_t value) {
    // Handled before the lock is taken, because setStyleWord sends messages.
    if (index == WN_GWL_STYLE || index == WN_GWL_EXSTYLE) {
        uint32_t old = 0;
        if (!setStyleWord(window, index, (uint32_t)value, &old)) {
            WnSetLastError(1400);
            return 0;
        }
        return (intptr_t)old;
    }
    Guard g(wnLock());
    Window *w = windowGet(window);
    if (!w || w->stock) {
        WnSetLastError(1400);
        return 0;
    }
    intptr_t old;
    switch (index) {
    case WN_GWL_WNDPROC: old = (intptr_t)w->proc, w->proc = (WnWindowProc)value; return old;
    case WN_GWL_HINSTANCE: old = (intptr_t)w->instance, w->instance = (WnInstance)value; return old;
    case WN_GWL_ID: old = w->id, w->id = value; return old;
    case WN_GWL_USERDATA: old = w->userData, w->userData = value; return old;
    case WN_GWL_HWNDPARENT: {
        // A top-level window's owner (a child keeps its parent).
        old = (intptr_t)(w->parent ? w->parent : w->owner);
        if (w->parent) return old;
        Window *o = windowGet((WnWindow)value);
        if (value && (!o || o == w)) {
            WnSetLastError(1400);
            return 0;
        }
        while (o && o->parent) o = windowGet((WnWindow)o->parent);
        // A child named as owner has by now been replaced by the top-level window above it; a
        // value of 0 leaves the window without an owner.
        w->owner = o ? o->handle : 0;
        return old;
    }
    default: break;
    }
    if (index < 0 || (size_t)index + sizeof(intptr_t) > w->extra.size()) {
        WnSetLastError(1413);
        return 0;
    }
    std::memcpy(&old, w->extra.data() + index, sizeof old);
    std::memcpy(w->extra.data() + index, &value, sizeof value);
    return old;
}

// Top-level windows answer 0, although WN_GWL_ID still reads their id.
int WnGetDlgCtrlID(WnWindow window) {
    Guard g(wnLock());
    Window *w = windowGet(window);
    return w && w->parent ? (int)w->id : 0;
}

WnWindow WnGetDlgItem(WnWindow dialog, int id) {
    Guard g(wnLock());
    Window *d = windowGet(dialog);
    if (!d) {
        WnSetLastError(1400);
        return nullptr;
    }
    // Searches direct children only. If two share an id, the one in front wins, so a change of
    // z-order can change the answer.
    for (uintptr_t h : d->children) {
        Window *c = windowGet((WnWindow)h);
        if (c && (int)c->id == id) return (WnWindow)h;
    }
    WnSetLastError(1421);
    return nullptr;
}

// Keeps one entry per key: setting a name again replaces its pointer. The pointer is stored as it
// is and nothing here frees it.
int WnSetProp(WnWindow window, const char *name, void *data) {
    if (!name) return 0;
    Guard g(wnLock());
    Window *w = windowGet(window);
    if (!w || w->stock) return 0;
    std::string key = propertyKey(name);
    for (auto &p : w->props)
        if (p.first == key) {
            p.second = data;
            return 1;
        }
    w->props.emplace_back(std::move(key), data);
    return 1;
}

void *WnGetProp(WnWindow window, const char *name) {
    if (!name) return nullptr;
    Guard g(wnLock());
    Window *w = windowGet(window);
    if (!w) return nullptr;
    std::string key = propertyKey(name);
    for (auto &p : w->props)
        if (p.first == key) return p.second;
    // A missing property looks the same as one set to null.
    return nullptr;
}

// Drops the entry and hands the stored pointer back, so the caller can release what it points to.
void *WnRemoveProp(WnWindow window, const char *name) {
    if (!name) return nullptr;
    Guard g(wnLock());
    Window *w = windowGet(window);
    if (!w) return nullptr;
    std::string key = propertyKey(name);
    for (auto it = w->props.begin(); it != w->props.end(); ++it)
        if (it->first == key) {
            void *data = it->second;
            w->props.erase(it);
            return data;
        }
    return nullptr;
}

}   // extern "C"
