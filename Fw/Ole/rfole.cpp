// rfole.cpp - the framework object that carries entities through the
// clipboard and drags, the clipboard's data source, and the cut, copy and
// paste helpers.
//
// The clipboard holds references made for the entities copied (so that
// what is pasted is what the entities are when the reader asks); rendering
// writes the entities those references stand for. An entity gone by then is
// left out, reported in a warning box, and the clipboard is emptied once
// that rendering is over (a message posted to the module's hidden window:
// the reader may still hold the clipboard open while it is rendered).

#include "quarnfw/rfole.h"

#include <unistd.h>

#include <cstring>
#include <new>
#include <vector>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rfmodule.h"
#include "quarnwincls.h"
#include "rfoleint.h"

using namespace rfole;

WC_IMPLEMENT_SERIAL(RcObject, WcObject, 1)

namespace {

constexpr int NOTICE_NOTHING_TO_PASTE = 8003;
constexpr RtNat32 VAR_REFERENCE_FLAGS = 0x20C002u;
constexpr RtNat32 REFERENCE_FOLLOW_PATH = 0x40000001u;   // add bit 0x1
constexpr uint32_t MSG_EMPTY_LATER = WN_WM_USER + 1;
constexpr char WINDOW_CLASS[] = "RfOleClipboardWindow";
// A payload larger than this is refused before it is read.
constexpr uint32_t MAX_OBJECT_BYTES = 1u << 30;

int32_t thisProcess() { return (int32_t)getpid(); }

bool isHeaderFormat(const char *format) {
    return format && (std::strcmp(format, RF_CF_SMA_OBJECT_HEADER) == 0 || std::strcmp(format, RF_CF_OBJECT_HEADER) == 0);
}

WnResult windowProc(WnWindow window, uint32_t message, WnWParam wParam, WnLParam lParam) {
    if (message == MSG_EMPTY_LATER) {
        RfOleEmptyClipboard(RfOleClipboardWindow());
        return 0;
    }
    return WnDefWindowProc(window, message, wParam, lParam);
}

// The module's hidden window, made on first use.
WnWindow moduleWindow() {
    State &s = state();
    if (s.window && WnIsWindow(s.window)) return s.window;
    WnWindowClass c{};
    if (!WnGetClassInfo(nullptr, WINDOW_CLASS, &c)) {
        c = WnWindowClass{};
        c.proc = windowProc;
        c.className = WINDOW_CLASS;
        if (!WnRegisterClass(&c)) return nullptr;
    }
    s.window = WnCreateWindow(0, WINDOW_CLASS, "", WN_WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    return s.window;
}

WnWindow applicationWindow() {
    RcApplication *app = RfApp();
    WcWnd *w = app ? app->GetApplicationWindow() : nullptr;
    return w && w->m_hWnd ? w->m_hWnd : nullptr;
}

// Destroys the clipboard references (the entities they stand for stay).
void releaseReferences() {
    State &s = state();
    if (!s.references) return;
    s.busy = true;
    for (RtEntityRef *n = s.references; n; n = n->next)
        if (n->entity) RiEntityDestroy(n->entity);
    s.busy = false;
    RiEntityRefDestroy(s.references);
    s.references = nullptr;
    s.written.clear();
}

// Records the references that stand for an entity now, in order.
void recordWritten() {
    State &s = state();
    s.written.clear();
    for (RtEntityRef *n = s.references; n; n = n->next)
        if (resolved(n->entity)) s.written.push_back(n);
}

// The application's end: the references go before the session manager.
RtStatus stopClipboard() {
    State &s = state();
    if (WcOleDataSource::GetClipboardOwner() && dynamic_cast<RcOleDataSource *>(WcOleDataSource::GetClipboardOwner()))
        RfOleEmptyClipboard(RfOleClipboardWindow());
    releaseReferences();
    s.cutPending = false;
    s.stale = false;
    if (s.window && WnIsWindow(s.window)) WnDestroyWindow(s.window);
    s.window = nullptr;
    return 0;
}

void deleteObjects(WcObList &list) {
    while (!list.IsEmpty()) delete list.RemoveHead();
}

// An object read but not taken: the entities it made go with it.
void discard(WcObject *object) {
    if (auto *o = WC_DYNAMIC_DOWNCAST(RcObject, object)) {
        for (RtEntityRef *n = o->m_readEntities; n; n = n->next)
            if (n->entity) RiEntityDestroy(n->entity);
    }
    delete object;
}

RtEntityRef *paste(const char *format, int *processId, RtEntityRef **handles, WnWindow *window) {
    if (processId) *processId = 0;
    if (handles) *handles = nullptr;
    if (window) *window = nullptr;
    WcObList list;
    int pid = 0;
    RtEntityRef *readHandles = nullptr;
    WnWindow readWindow = nullptr;
    RtEntityRef *entities = nullptr;
    if (RfOleReadClipboardObjects(list, format)) entities = RfOleTakeObjectResults(list, &pid, &readHandles, &readWindow);
    while (!list.IsEmpty()) discard(list.RemoveHead());
    if (!entities) {
        RiEntityRefDestroy(readHandles);
        return nullptr;
    }
    if (processId) *processId = pid;
    if (window) *window = readWindow;
    if (handles) *handles = readHandles;
    else RiEntityRefDestroy(readHandles);
    return entities;
}

}   // namespace

// ------------------------------------------------------------------ RcObject

RcObject::RcObject() = default;

RcObject::~RcObject() {
    RiEntityRefDestroy(m_readEntities);
    RiEntityRefDestroy(m_readHandles);
}

int RcObject::CountValid() { return (int)existing(*this, true).size(); }

// The object-I/O stream goes into the archive as a byte count and the bytes,
// so that a reader takes exactly its own bytes and no more.
void RcObject::Serialize(WcArchive &ar) {
    if (ar.IsStoring()) {
        std::vector<uint8_t> bytes;
        m_processId = thisProcess();
        RtStatus st = writeObjectStream(*this, bytes);
        if (RI_STATUS_FAILED(st) || bytes.size() > MAX_OBJECT_BYTES) {
            ar.Fail(WcArchive::streamFailed, "RcObject: the entities could not be written");
            return;
        }
        ar << (uint32_t)bytes.size();
        ar.Write(bytes.data(), (uint32_t)bytes.size());
        return;
    }
    m_header = state().readingHeaders ? 1 : 0;
    uint32_t size = 0;
    ar >> size;
    if (!ar.IsOk()) return;
    if (size == 0 || size > MAX_OBJECT_BYTES) {
        ar.Fail(WcArchive::tooLarge, "RcObject: the entities' byte count is out of bounds");
        return;
    }
    // Read in pieces: memory grows with the bytes there are, not with the count.
    std::vector<uint8_t> bytes;
    try {
        while (bytes.size() < size) {
            const size_t piece = std::min<size_t>(size - bytes.size(), 1u << 16);
            const size_t at = bytes.size();
            bytes.resize(at + piece);
            if (ar.Read(bytes.data() + at, (uint32_t)piece) != piece) {
                ar.Fail(WcArchive::endOfFile, "RcObject: the entities' bytes end early");
                return;
            }
        }
    } catch (const std::bad_alloc &) {
        ar.Fail(WcArchive::tooLarge, "RcObject: no memory for the entities' bytes");
        return;
    }
    RtStatus st = readObjectStream(*this, bytes.data(), bytes.size());
    if (RI_STATUS_FAILED(st)) ar.Fail(WcArchive::badFormat, "RcObject: the entities could not be read");
}

// ------------------------------------------------------------ the data source

bool RcOleDataSource::OnRenderData(uint32_t format, WnGlobal *block) {
    RcResourceGuard guard;
    const uint32_t object = WnRegisterClipboardFormat(RF_CF_SMA_OBJECT);
    const uint32_t header = WnRegisterClipboardFormat(RF_CF_SMA_OBJECT_HEADER);
    State &s = state();
    if (!block || !format || (format != object && format != header) || !s.references) return false;
    WcObList list;
    const bool asHeaders = format == header;
    RfOleMakeObjectList(list, s.references, asHeaders ? 1 : 0, s.cutPending ? applicationWindow() : nullptr);
    s.stale = false;
    // The entities written are those that exist now.
    if (!asHeaders) recordWritten();
    WnStream stream = RfOleWriteObjects(list, asHeaders ? RF_CF_SMA_OBJECT_HEADER : RF_CF_SMA_OBJECT);
    deleteObjects(list);
    if (s.stale) {
        WnWindow w = moduleWindow();
        if (w) WnPostMessage(w, MSG_EMPTY_LATER, 0, 0);
    }
    if (!stream) return false;
    *block = WnGlobalDuplicate(WnStreamGetGlobal(stream));
    WnStreamRelease(stream);
    return *block != nullptr;
}

// ---------------------------------------------------------------- operations

WcOleDataSource *RfOleCreateDataSource(RtEntityRef *entities, int setClipboard, int empty) {
    RcResourceGuard guard;
    State &s = state();
    s.cutPending = false;
    if (!entities && !empty) return nullptr;
    const uint32_t object = WnRegisterClipboardFormat(RF_CF_SMA_OBJECT);
    const uint32_t header = WnRegisterClipboardFormat(RF_CF_SMA_OBJECT_HEADER);
    if (!object || !header) return nullptr;
    auto *source = new (std::nothrow) RcOleDataSource;
    if (!source) return nullptr;
    moduleWindow();
    if (s.references) {
        releaseReferences();
        RfOleEmptyClipboard(RfOleClipboardWindow());
    }
    if (!empty) {
        s.references = RfEntityRefListDuplicate(entities, 1);
        RtData follow{};
        follow.type = RI_TYPE_BITFIELD;
        follow.u.n32 = REFERENCE_FOLLOW_PATH;
        for (RtEntityRef *n = s.references; n; n = n->next) RiEntitySetVariable(n->entity, VAR_REFERENCE_FLAGS, &follow);
        recordWritten();
    }
    source->DelayRenderData(object);
    source->DelayRenderData(header);
    if (setClipboard && !source->SetClipboard()) {
        delete source;
        return nullptr;
    }
    return source;
}

WcOleDataSource *RfOleCutEntities(RtEntityRef *entities) {
    RcResourceGuard guard;
    WcOleDataSource *source = RfOleCreateDataSource(entities, 1, 0);
    if (source) state().cutPending = true;
    return source;
}

int RfOleIsCutPending(void) { return state().cutPending ? 1 : 0; }

RtStatus RfOleMakeObjectList(WcObList &list, RtEntityRef *entities, int header, WnWindow window) {
    RcResourceGuard guard;
    deleteObjects(list);
    if (!entities) return 0;
    auto *o = new (std::nothrow) RcObject;
    if (!o) return NO_MEMORY;
    o->m_entities = entities;
    o->m_header = header;
    o->m_windowToWrite = window;
    o->m_processId = thisProcess();
    list.AddTail(o);
    return 0;
}

WnStream RfOleWriteObjects(WcObList &list, const char *format) {
    RcResourceGuard guard;
    if (!format) return nullptr;
    WnStream stream = nullptr;
    if (WnCreateStreamOnGlobal(nullptr, 1, &stream) != WN_S_OK || !stream) return nullptr;
    bool ok;
    {
        WcArchive ar(stream, WcArchive::store, 4096);
        ar << (uint32_t)list.GetCount();
        for (WcPosition p = list.GetHeadPosition(); p && ar.IsOk();) ar.WriteObject(list.GetNext(p));
        ar.Close();
        ok = ar.IsOk();
    }
    if (!ok) {
        WnStreamRelease(stream);
        return nullptr;
    }
    return stream;
}

int RfOleReadObjects(WcObList &list, WcOleDataObject *data, const char *format) {
    RcResourceGuard guard;
    const uint32_t f = format ? WnRegisterClipboardFormat(format) : 0;
    if (!data || !f) return 0;
    WnStream stream = data->GetFileData(f);
    if (!stream) return 0;
    State &s = state();
    const bool savedHeaders = s.readingHeaders;
    s.readingHeaders = isHeaderFormat(format);
    WcObList read;
    bool ok;
    {
        WcArchive ar(stream, WcArchive::load, 4096);
        uint32_t count = 0;
        ar >> count;
        // Each object is read from the stream: a count beyond what it holds
        // fails at the first object missing.
        for (uint32_t i = 0; i < count && ar.IsOk(); ++i) {
            WcObject *o = ar.ReadObject(WC_RUNTIME_CLASS(RcObject));
            if (!o) break;
            read.AddTail(o);
        }
        ok = ar.IsOk() && (uint32_t)read.GetCount() == count;
    }
    s.readingHeaders = savedHeaders;
    WnStreamRelease(stream);
    if (!ok) {
        while (!read.IsEmpty()) discard(read.RemoveHead());
        return 0;
    }
    while (!read.IsEmpty()) list.AddTail(read.RemoveHead());
    return 1;
}

int RfOleReadClipboardObjects(WcObList &list, const char *format) {
    RcResourceGuard guard;
    WcOleDataObject data;
    if (!data.AttachClipboard()) return 0;
    return RfOleReadObjects(list, &data, format);
}

RtEntityRef *RfOleTakeObjectResults(WcObList &list, int *processId, RtEntityRef **handles, WnWindow *window) {
    RcResourceGuard guard;
    if (processId) *processId = 0;
    if (handles) *handles = nullptr;
    if (window) *window = nullptr;
    auto *o = list.IsEmpty() ? nullptr : WC_DYNAMIC_DOWNCAST(RcObject, list.GetHead());
    if (!o) return nullptr;
    RtEntityRef *entities = o->m_readEntities;
    o->m_readEntities = nullptr;
    if (processId) *processId = o->m_processId;
    if (handles) {
        *handles = o->m_readHandles;
        o->m_readHandles = nullptr;
    }
    // A window is a handle of its own process: another's names nothing here.
    if (window && o->m_processId == thisProcess() && o->m_windowRead && WnIsWindow(o->m_windowRead))
        *window = o->m_windowRead;
    return entities;
}

void RfOleDeleteFirstObject(WcObList &list) {
    RcResourceGuard guard;
    if (!list.IsEmpty()) delete list.RemoveHead();
}

RtEntityRef *RfOlePasteEntities(int *processId, RtEntityRef **handles, WnWindow *window) {
    RcResourceGuard guard;
    RtEntityRef *entities = paste(RF_CF_SMA_OBJECT, processId, handles, window);
    if (!entities) {
        if (RcApplication *app = RfApp()) app->Notify(NOTICE_NOTHING_TO_PASTE);
    }
    return entities;
}

RtEntityRef *RfOlePasteEntityHeaders(int *processId, RtEntityRef **handles, WnWindow *window) {
    RcResourceGuard guard;
    return paste(RF_CF_SMA_OBJECT_HEADER, processId, handles, window);
}

int RfOleClipboardHasEntity(RtEntity *entity, WnWindow window) {
    RcResourceGuard guard;
    State &s = state();
    if (!entity || !RfClipboardHasEntities() || !s.references || s.busy) return 0;
    for (RtEntityRef *n = s.references; n; n = n->next) {
        RtEntity *target = resolved(n->entity);
        if (!target) {
            RfOleEmptyClipboard(window);
            return 0;
        }
        if (target == entity) return 1;
    }
    return 0;
}

void RfOleEmptyClipboard(WnWindow window) {
    RcResourceGuard guard;
    if (!window || !WnOpenClipboard(window)) return;
    WnEmptyClipboard();
    WnCloseClipboard();
}

void RfOleEmptyClipboardOf(WcWnd *window) {
    if (window) RfOleEmptyClipboard(window->m_hWnd);
}

int RfClipboardHasFormat(const char *format) {
    const uint32_t f = format ? WnRegisterClipboardFormat(format) : 0;
    return f && WnIsClipboardFormatAvailable(f) ? 1 : 0;
}

int RfOleDataHasFormat(WcOleDataObject *data, const char *format) {
    const uint32_t f = format ? WnRegisterClipboardFormat(format) : 0;
    return f && data && data->IsDataAvailable(f) ? 1 : 0;
}

WnWindow RfOleClipboardWindow(void) {
    WnWindow w = applicationWindow();
    if (w) return w;
    // The module's window is made with the first data source: before it,
    // nothing of this process is on the clipboard.
    State &s = state();
    return s.window && WnIsWindow(s.window) ? s.window : nullptr;
}

RtEntityRef *RfOleClipboardReferences(void) { return state().references; }

RtStatus RfOleDestroyClipboardEntity(int index) {
    RcResourceGuard guard;
    State &s = state();
    if (index < 0 || s.busy || (size_t)index >= s.written.size()) return 0;
    // Counted in the list as it was written: an entity destroyed before
    // (by an earlier completion or otherwise) moves no position.
    if (RtEntity *target = resolved(s.written[(size_t)index]->entity)) RiEntityDestroy(target);
    return 0;
}

RtEntityRef *RfOleResolveHandles(RtEntityRef *handles, RtEntityRef *candidates) {
    RcResourceGuard guard;
    if (!candidates) candidates = state().references;
    std::vector<RtEntity *> found;
    for (RtEntityRef *h = handles; h; h = h->next) {
        const uint64_t value = handleValue(h->entity);
        if (!value) continue;
        for (RtEntityRef *c = candidates; c; c = c->next) {
            if (!c->entity) continue;
            // Only this process's own entities are asked anything.
            if (handleValue(c->entity) == value) {
                found.push_back(c->entity);
                break;
            }
            RtEntity *target = resolved(c->entity);
            if (target && handleValue(target) == value) {
                found.push_back(target);
                break;
            }
        }
    }
    RtEntityRef *list = nullptr;
    listOf(found, &list);
    return list;
}

RfLoadStringHook RfSetLoadStringHook(RfLoadStringHook hook) {
    RfLoadStringHook previous = state().hook;
    state().hook = hook;
    return previous;
}

RfLoadStringHook RfGetLoadStringHook(void) { return state().hook; }

namespace rfole {

RtStatus addStopStep() {
    static const RcStartupStep step{"clipboard", nullptr, stopClipboard};
    return RfAddStartupStep(&step);
}

}   // namespace rfole
