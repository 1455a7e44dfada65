// The clipboard: formats registered by name (MIME types on the platform
// clipboard), the process's own store with delayed rendering and owner
// messages, the change signal to listeners, and the platform clipboard
// through the Qt side (published on close, read when another process owns
// it).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/wncore.h"
#include "ole/oleint.h"

namespace wn {
namespace ole {
namespace {

// Registered formats take the numbers 0xC000 to 0xFFFF; the number minus this base is the index
// into names.
constexpr uint32_t kFirstRegistered = 0xC000;
constexpr size_t kNameMax = 255;
const char kMimePrefix[] = "application/x-quarn-";

struct Entry {
    uint32_t format = 0;
    // A block held here belongs to the clipboard, and freeEntries frees it.
    WnGlobal block = nullptr;   // null while the format waits for rendering
};

// The process's whole clipboard state, guarded by m. The mutex is recursive because some functions
// call others that lock again: publish holds it while formatMime takes it. It is let go before
// messages are sent or the GUI thread is called, since either may lead to code that needs it.
struct Clip {
    std::recursive_mutex m;
    std::vector<std::string> names;   // registered names, lower case; format 0xC000 + index
    uint32_t openThread = 0;
    uintptr_t openWindow = 0;
    // Set when contents change while open; closing reads and clears it to decide whether to
    // publish.
    bool changed = false;
    uintptr_t owner = 0;
    bool local = true;                // the store answers (this process owns the contents)
    std::vector<Entry> entries;
    std::vector<Entry> foreignCache;  // blocks read from another process's clipboard
    uint32_t sequence = 0;
    std::vector<uintptr_t> listeners;
    // This thread may set data without having the clipboard open, as long as renderDepth is above
    // 0.
    uint32_t renderThread = 0;        // the owner's thread while it renders
    int renderDepth = 0;
    // Holds each watched window with the procedure it had before, to which ownerProc passes
    // messages on.
    std::vector<std::pair<uintptr_t, WnWindowProc>> hooked;   // owners watched for destruction
    Backend backend;
    bool backendSet = false;
};

Clip &clip() {
    // Allocated and not deleted, so it can still be used while static objects are torn down at
    // exit.
    static Clip *c = new Clip;
    return *c;
}

using Lock = std::lock_guard<std::recursive_mutex>;

std::string lower(const char *name) {
    std::string s(name);
    for (char &ch : s)
        if (ch >= 'A' && ch <= 'Z') ch = (char)(ch - 'A' + 'a');
    return s;
}

// The pointer leads into the vector, so it holds until entries are added or removed and must be
// used under the lock.
Entry *findEntry(std::vector<Entry> &v, uint32_t format) {
    for (Entry &e : v)
        if (e.format == format) return &e;
    return nullptr;
}

// Frees the blocks and drops the entries, including those still waiting for rendering.
void freeEntries(std::vector<Entry> &v) {
    for (Entry &e : v)
        if (e.block) WnGlobalFree(e.block);
    v.clear();
}

bool useBackend() {
    Clip &c = clip();
    return c.backendSet && haveBackend();
}

// Another process's contents answer (rather than the store).
bool foreignNow() {
    Clip &c = clip();
    {
        Lock g(c.m);
        // A store with contents or an owner answers without asking the platform. An empty one
        // without an owner may mean that this process has not used the clipboard yet, so the
        // backend decides.
        if (c.local && !c.entries.empty()) return false;
        if (c.local && c.owner) return false;
    }
    if (!useBackend()) return false;
    bool owns = true;
    // Called without the lock, because the GUI thread may be waiting for it in provide.
    guiCall([&] { owns = clip().backend.owns(); });
    return !owns;
}

std::vector<uint32_t> foreignFormats() {
    std::vector<std::string> mimes;
    guiCall([&] { mimes = clip().backend.mimes(); });
    std::vector<uint32_t> out;
    for (const std::string &m : mimes) {
        // Names not met before are registered here, so listing formats can add to the name table.
        uint32_t f = mimeFormat(m);
        // Two MIME types can lead to one format, such as prefixed names that differ just in case;
        // the first place is kept.
        if (f && std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
    }
    return out;
}

void postToListeners() {
    std::vector<uintptr_t> to;
    {
        Lock g(clip().m);
        // Copied so the posting runs without the lock; windows that have gone since are skipped.
        to = clip().listeners;
    }
    for (uintptr_t w : to)
        if (WnIsWindow((WnWindow)w)) WnPostMessage((WnWindow)w, WN_WM_CLIPBOARDUPDATE, 0, 0);
}

// Offers the store's formats on the platform clipboard.
void publish() {
    // Hands over type names, not data. Formats waiting for rendering are offered too, and provide
    // fetches their bytes when someone asks.
    if (!useBackend()) return;
    std::vector<std::string> mimes;
    {
        Lock g(clip().m);
        for (const Entry &e : clip().entries) {
            std::string m = formatMime(e.format);
            if (!m.empty()) mimes.push_back(m);
        }
    }
    guiCall([&] { clip().backend.publish(mimes); });
}

// Sends msg to the owner for the rendering of format (0: all formats),
// letting the owner's thread put data meanwhile.
void askOwner(uint32_t msg, uint32_t format) {
    // The message is sent without the lock, because the owner answers by calling
    // WnSetClipboardData, possibly on another thread, and that needs it.
    Clip &c = clip();
    uintptr_t owner;
    {
        Lock g(c.m);
        owner = c.owner;
        if (!owner) return;
    }
    uint32_t thread = WnGetWindowThreadId((WnWindow)owner);
    if (!thread) return;
    {
        Lock g(c.m);
        c.renderThread = thread;
        // Rendering one format may ask for another. The depth keeps the thread's permission until
        // the outermost request is done.
        ++c.renderDepth;
    }
    WnSendMessage((WnWindow)owner, msg, format, 0);
    Lock g(c.m);
    if (--c.renderDepth == 0) c.renderThread = 0;
}

// The block of a format in the store, rendered first when it waits.
WnGlobal storeBlock(uint32_t format) {
    // Answers the block but keeps it: the caller must not free it. Null means that the format is
    // not there or that the owner did not render it.
    Clip &c = clip();
    {
        Lock g(c.m);
        Entry *e = findEntry(c.entries, format);
        if (!e) return nullptr;
        if (e->block) return e->block;
    }
    askOwner(WN_WM_RENDERFORMAT, format);
    Lock g(c.m);
    // Looked up a second time, since the owner's handler may have added entries or emptied the
    // store and the earlier pointer would be stale.
    Entry *e = findEntry(c.entries, format);
    return e ? e->block : nullptr;
}

WnResult ownerProc(WnWindow window, uint32_t message, WnWParam wp, WnLParam lp);

WnWindowProc hookedProc(uintptr_t window) {
    Lock g(clip().m);
    for (auto &h : clip().hooked)
        if (h.first == window) return h.second;
    return nullptr;
}

// Watches a window that offers delayed formats for its destruction (its
// procedure is subclassed; the subclass passes everything on).
void watchOwner(uintptr_t window) {
    // A window already watched is left alone. Hooking it twice would save ownerProc as its own
    // next procedure, and messages would go round without end.
    if (!window || WnGetWindowThreadId((WnWindow)window) != WnGetCurrentThreadId() || hookedProc(window)) return;
    WnWindowProc old = (WnWindowProc)WnGetWindowLongPtr((WnWindow)window, WN_GWL_WNDPROC);
    if (!old) return;
    {
        Lock g(clip().m);
        // Recorded before the procedure is swapped, so ownerProc finds where to pass on even the
        // first message.
        clip().hooked.emplace_back(window, old);
    }
    WnSetWindowLongPtr((WnWindow)window, WN_GWL_WNDPROC, (intptr_t)&ownerProc);
}

// When the owner goes, its waiting formats get a last chance: WM_RENDERALLFORMATS goes to the old
// procedure, and whatever is still not rendered is removed. Finished blocks stay on the clipboard
// without an owner. Messages then go on to the old procedure.
WnResult ownerProc(WnWindow window, uint32_t message, WnWParam wp, WnLParam lp) {
    // Read before anything else, because WM_NCDESTROY removes the hook below and must itself still
    // be passed on.
    WnWindowProc next = hookedProc((uintptr_t)window);
    Clip &c = clip();
    if (message == WN_WM_DESTROY) {
        bool waiting = false;
        {
            Lock g(c.m);
            if (c.owner == (uintptr_t)window && c.local)
                for (const Entry &e : c.entries) waiting |= !e.block;
        }
        if (waiting && next) {
            {
                Lock g(c.m);
                // Gives the handler the same permission as askOwner does, so it can set its data
                // without opening the clipboard.
                c.renderThread = WnGetCurrentThreadId();
                ++c.renderDepth;
            }
            WnCallWindowProc(next, window, WN_WM_RENDERALLFORMATS, 0, 0);
            Lock g(c.m);
            if (--c.renderDepth == 0) c.renderThread = 0;
        }
        bool republish = false;
        {
            Lock g(c.m);
            if (c.owner == (uintptr_t)window) {
                // What was not rendered is gone with its owner.
                size_t before = c.entries.size();
                c.entries.erase(std::remove_if(c.entries.begin(), c.entries.end(),
                                               [](const Entry &e) { return !e.block; }),
                                c.entries.end());
                republish = c.entries.size() != before;
                if (republish) ++c.sequence;
                c.owner = 0;
            }
        }
        // The platform still offers the removed formats, so the shorter list is published.
        if (republish) publish();
    } else if (message == WN_WM_NCDESTROY) {
        Lock g(c.m);
        auto &h = c.hooked;
        h.erase(std::remove_if(h.begin(), h.end(), [&](const auto &p) { return p.first == (uintptr_t)window; }),
                h.end());
        if (c.owner == (uintptr_t)window) c.owner = 0;
    }
    return next ? WnCallWindowProc(next, window, message, wp, lp) : 0;
}

bool openedHere() {
    Lock g(clip().m);
    return clip().openThread && clip().openThread == WnGetCurrentThreadId();
}

}   // namespace

// Turns a format into its platform name, or an empty string for one that has none. Other bytes
// than letters, digits, '.', '-' and '_' are written in hex: "my format" ends in "my%20format".
// '%' is itself written as %25, which keeps the way back unambiguous.
std::string formatMime(uint32_t format) {
    if (format == WN_CF_TEXT) return "text/plain";
    Lock g(clip().m);
    if (format < kFirstRegistered || format - kFirstRegistered >= clip().names.size()) return "";
    std::string out = kMimePrefix;
    for (unsigned char ch : clip().names[format - kFirstRegistered]) {
        if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '.' || ch == '-' || ch == '_') {
            out += (char)ch;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", ch);
            out += hex;
        }
    }
    return out;
}

// The reverse of formatMime. An unknown name under the prefix is registered on the spot; a type
// without the prefix, or with nothing after it, gives 0.
uint32_t mimeFormat(const std::string &mime) {
    if (mime == "text/plain") return WN_CF_TEXT;
    size_t n = sizeof kMimePrefix - 1;
    if (mime.size() <= n || mime.compare(0, n, kMimePrefix) != 0) return 0;
    std::string name;
    for (size_t i = n; i < mime.size(); ++i) {
        char ch = mime[i];
        if (ch == '%') {
            // A '%' needs two characters after it, so a name ending in "%2" is refused.
            if (i + 2 >= mime.size()) return 0;
            unsigned v = 0;
            for (int k = 1; k <= 2; ++k) {
                char h = mime[i + (size_t)k];
                v = v * 16 + (unsigned)(h >= '0' && h <= '9' ? h - '0' : h >= 'A' && h <= 'F' ? h - 'A' + 10 : 99);
            }
            // A %00 is refused, as the NUL would cut the name short when it is passed on as a C
            // string.
            if (v > 255 || v == 0) return 0;
            name += (char)v;
            i += 2;
        } else {
            name += ch;
        }
    }
    return WnRegisterClipboardFormat(name.c_str());
}

void setBackend(const Backend &backend) {
    Lock g(clip().m);
    clip().backend = backend;
    clip().backendSet = true;
}

// True until a backend is set and the GUI is there. The backend is copied under the lock and asked
// after its release.
bool headless() {
    Backend b;
    {
        Lock g(clip().m);
        if (!clip().backendSet || !haveBackend()) return true;
        b = clip().backend;
    }
    bool h = true;
    guiCall([&] { h = b.headless(); });
    return h;
}

// Answers the platform's request for the bytes of a published type. This is where a delayed format
// is finally rendered, through storeBlock, so the call may wait on the owner. It gives false once
// the store no longer holds the contents.
bool provide(const std::string &mime, std::vector<uint8_t> &out) {
    uint32_t format = mimeFormat(mime);
    if (!format) return false;
    {
        Lock g(clip().m);
        if (!clip().local || !findEntry(clip().entries, format)) return false;
    }
    WnGlobal block = storeBlock(format);
    if (!block || !globalBytes(block, out)) return false;
    // The platform's text carries no terminating NUL.
    if (format == WN_CF_TEXT) {
        // Text ends at its first NUL: the six bytes 'a', 'b', 'c', 0, 'x', 'x' go out as three.
        // WnGetClipboardData adds the NUL on the way in.
        auto nul = std::find(out.begin(), out.end(), (uint8_t)0);
        out.erase(nul, out.end());
    }
    return true;
}

// Another process has taken the clipboard. The store and the cache are freed and reads go to the
// platform from now on.
void foreignChange() {
    Clip &c = clip();
    uintptr_t owner = 0;
    {
        Lock g(c.m);
        // Kept aside before it is cleared, to tell the former owner once the lock is released.
        owner = c.local ? c.owner : 0;
        freeEntries(c.entries);
        freeEntries(c.foreignCache);
        c.owner = 0;
        c.local = false;
        ++c.sequence;
    }
    if (owner && WnIsWindow((WnWindow)owner)) WnSendMessage((WnWindow)owner, WN_WM_DESTROYCLIPBOARD, 0, 0);
    // Posted at once, since no WnCloseClipboard of this process follows such a change.
    postToListeners();
}

}   // namespace ole
}   // namespace wn

using namespace wn;
using namespace wn::ole;

extern "C" {

int WnOpenClipboard(WnWindow window) {
    if (window && !WnIsWindow(window)) return 0;
    Clip &c = clip();
    Lock g(c.m);
    uint32_t me = WnGetCurrentThreadId();
    // The clipboard is held by a thread, not by a window. The same thread may open it again, which
    // replaces the window.
    if (c.openThread && c.openThread != me) {
        WnSetLastError(5);   // access denied: another thread has it open
        return 0;
    }
    c.openThread = me;
    c.openWindow = (uintptr_t)window;
    return 1;
}

// Changes become visible outside here: however many formats were set since opening, they are
// published once and listeners get one message. A close without changes does neither.
int WnCloseClipboard(void) {
    Clip &c = clip();
    bool changed;
    {
        Lock g(c.m);
        if (!c.openThread || c.openThread != WnGetCurrentThreadId()) return 0;
        changed = c.changed;
        c.changed = false;
        c.openThread = 0;
        c.openWindow = 0;
    }
    if (changed) {
        publish();
        postToListeners();
    }
    return 1;
}

int WnEmptyClipboard(void) {
    Clip &c = clip();
    uintptr_t previous = 0, next;
    {
        Lock g(c.m);
        if (!c.openThread || c.openThread != WnGetCurrentThreadId()) return 0;
        // The window given to WnOpenClipboard becomes the owner. If that was null there is no
        // owner, and delayed formats are refused afterwards.
        next = c.openWindow;
        // A window that empties its own contents is not told about it.
        if (c.local && c.owner && c.owner != next) previous = c.owner;
    }
    // The previous owner learns that its contents go before they are freed.
    if (previous && WnIsWindow((WnWindow)previous)) WnSendMessage((WnWindow)previous, WN_WM_DESTROYCLIPBOARD, 0, 0);
    Lock g(c.m);
    freeEntries(c.entries);
    freeEntries(c.foreignCache);
    c.owner = next;
    c.local = true;
    c.changed = true;
    ++c.sequence;
    return 1;
}

// On success the clipboard takes over the block and will free it; on 0 the caller still has it. A
// null block promises the format, to be rendered when it is asked for.
int WnSetClipboardData(uint32_t format, WnGlobal block) {
    if (!format || formatMime(format).empty()) return 0;
    if (block) {
        // A live block (the lock taken here is given back at once).
        if (!WnGlobalLock(block)) return 0;
        WnGlobalUnlock(block);
    }
    Clip &c = clip();
    bool watch = false;
    uintptr_t owner;
    {
        Lock g(c.m);
        uint32_t me = WnGetCurrentThreadId();
        // A thread that is rendering need not have the clipboard open, which is how the owner
        // answers askOwner.
        bool rendering = c.renderDepth > 0 && c.renderThread == me;
        if (!rendering && (!c.openThread || c.openThread != me)) return 0;
        // Delayed rendering needs an owner to ask.
        if (!block && !c.owner) return 0;
        // Setting data over another process's contents makes the store answer again, and what was
        // read from there is dropped.
        if (!c.local) {
            freeEntries(c.foreignCache);
            c.local = true;
        }
        Entry *e = findEntry(c.entries, format);
        if (e) {
            // Setting the same block again must not free it, as the entry goes on using it.
            if (e->block && e->block != block) WnGlobalFree(e->block);
            e->block = block;
        } else {
            c.entries.push_back(Entry{format, block});
        }
        // Rendering fulfils a format already offered, so it counts as no change: nothing is
        // published and the sequence number stays.
        if (!rendering) {
            c.changed = true;
            ++c.sequence;
        }
        watch = !block;
        owner = c.owner;
    }
    // An owner with promised formats has to be watched, so they can be rendered before it is
    // destroyed.
    if (watch) watchOwner(owner);
    return 1;
}

// Needs the clipboard open on this thread. The block stays the clipboard's, from the store or the
// foreign cache, and is freed when the contents change, so the caller must copy what it wants to
// keep.
WnGlobal WnGetClipboardData(uint32_t format) {
    if (!openedHere() || !format) return nullptr;
    if (!foreignNow()) return storeBlock(format);
    Clip &c = clip();
    {
        Lock g(c.m);
        Entry *e = findEntry(c.foreignCache, format);
        // A repeated request gets the same block, so pointers from the first one stay good.
        if (e) return e->block;
    }
    std::string mime = formatMime(format);
    if (mime.empty()) return nullptr;
    std::vector<uint8_t> bytes;
    bool ok = false;
    guiCall([&] { ok = clip().backend.read(mime, bytes); });
    if (!ok) return nullptr;
    // Whatever another process gives is bounded like any block.
    if (bytes.size() >= WN_GLOBAL_MAX) return nullptr;
    // The platform's text comes without a NUL, while a text block is expected to end in one.
    if (format == WN_CF_TEXT) bytes.push_back(0);
    WnGlobal block = globalFromBytes(bytes.data(), bytes.size());
    if (!block) return nullptr;
    Lock g(c.m);
    c.foreignCache.push_back(Entry{format, block});
    return block;
}

// Works without opening the clipboard. A format still waiting for rendering counts as available,
// and asking does not render it.
int WnIsClipboardFormatAvailable(uint32_t format) {
    if (!format) return 0;
    if (foreignNow()) {
        std::vector<uint32_t> f = foreignFormats();
        return std::find(f.begin(), f.end(), format) != f.end() ? 1 : 0;
    }
    Lock g(clip().m);
    return findEntry(clip().entries, format) ? 1 : 0;
}

// A name gets the same number however it is written: "Rows" and "ROWS" are one format. Names are
// not removed, so a number stays good for the life of the process; the third name registered is
// 0xC002.
uint32_t WnRegisterClipboardFormat(const char *name) {
    if (!name || !*name || std::strlen(name) > kNameMax) {
        WnSetLastError(87);   // invalid parameter
        return 0;
    }
    std::string key = lower(name);
    Clip &c = clip();
    Lock g(c.m);
    for (size_t i = 0; i < c.names.size(); ++i)
        if (c.names[i] == key) return kFirstRegistered + (uint32_t)i;
    // 0x4000 names fill the range up to 0xFFFF.
    if (c.names.size() >= 0x4000) return 0;
    c.names.push_back(key);
    return kFirstRegistered + (uint32_t)(c.names.size() - 1);
}

int WnGetClipboardFormatName(uint32_t format, char *buffer, int size) {
    if (!buffer || size <= 0) return 0;
    std::string name;
    if (format == WN_CF_TEXT) {
        name = "CF_TEXT";
    } else {
        Lock g(clip().m);
        if (format < kFirstRegistered || format - kFirstRegistered >= clip().names.size()) return 0;
        // The name comes back in lower case, as it is stored, whatever spelling was registered.
        name = clip().names[format - kFirstRegistered];
    }
    // Leaves room for the NUL and cuts what does not fit: a name of 10 in a buffer of 5 gives 4
    // characters. The result does not count the NUL.
    int n = std::min<int>((int)name.size(), size - 1);
    std::memcpy(buffer, name.data(), (size_t)n);
    buffer[n] = 0;
    return n;
}

int WnGetClipboardFormatMime(uint32_t format, char *buffer, int size) {
    std::string mime = formatMime(format);
    if (!buffer || size <= 0 || mime.empty()) return 0;
    int n = std::min<int>((int)mime.size(), size - 1);
    std::memcpy(buffer, mime.data(), (size_t)n);
    buffer[n] = 0;
    return n;
}

// Start with 0 and pass back each answer until 0 comes. The list is made anew on each call, so a
// format that has vanished in between also ends the walk.
uint32_t WnEnumClipboardFormats(uint32_t format) {
    if (!openedHere()) return 0;
    std::vector<uint32_t> all;
    if (foreignNow()) {
        all = foreignFormats();
    } else {
        Lock g(clip().m);
        for (const Entry &e : clip().entries) all.push_back(e.format);
    }
    if (!format) return all.empty() ? 0 : all[0];
    // Compared as i + 1 < size, so an empty list does not wrap below 0 and the last format has no
    // successor.
    for (size_t i = 0; i + 1 < all.size(); ++i)
        if (all[i] == format) return all[i + 1];
    return 0;
}

int WnCountClipboardFormats(void) {
    if (foreignNow()) return (int)foreignFormats().size();
    Lock g(clip().m);
    return (int)clip().entries.size();
}

WnWindow WnGetClipboardOwner(void) {
    Lock g(clip().m);
    // A window of another process cannot be named, so foreign contents have no owner here.
    if (!clip().local) return nullptr;
    return WnIsWindow((WnWindow)clip().owner) ? (WnWindow)clip().owner : nullptr;
}

WnWindow WnGetOpenClipboardWindow(void) {
    Lock g(clip().m);
    // Null does not prove that the clipboard is closed: it may have been opened without a window.
    return clip().openThread ? (WnWindow)clip().openWindow : nullptr;
}

uint32_t WnGetClipboardSequenceNumber(void) {
    Lock g(clip().m);
    // Goes up when contents are emptied, set, taken over by another process or lost with their
    // owner, so a caller can compare two values to see whether its copy is out of date.
    return clip().sequence;
}

int WnAddClipboardFormatListener(WnWindow window) {
    if (!WnIsWindow(window)) return 0;
    // Asks the backend to watch the platform's clipboard; done without the lock, as it goes to the
    // GUI thread.
    if (useBackend()) guiCall([] { clip().backend.watch(); });
    Lock g(clip().m);
    auto &l = clip().listeners;
    // Destroyed windows are cleared out here, since nothing removes them when they go. A window
    // already listed is not added again and gets one message per change.
    l.erase(std::remove_if(l.begin(), l.end(), [](uintptr_t w) { return !WnIsWindow((WnWindow)w); }), l.end());
    if (std::find(l.begin(), l.end(), (uintptr_t)window) == l.end()) l.push_back((uintptr_t)window);
    return 1;
}

int WnRemoveClipboardFormatListener(WnWindow window) {
    Lock g(clip().m);
    auto &l = clip().listeners;
    auto it = std::find(l.begin(), l.end(), (uintptr_t)window);
    if (it == l.end()) return 0;
    l.erase(it);
    return 1;
}

}   // extern "C"
