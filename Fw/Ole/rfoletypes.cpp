// rfoletypes.cpp - the stored forms of the framework object: the object-I/O
// types "GenPtr64" (0x170080) and "FWObject" (0x170081), the archive types of
// the same names (0x1703FE, 0x1703FF) with their type-map pair, and the
// object-I/O stream of one RcObject written into, and read from, bytes in
// memory.
//
// Entities and handle values are 64-bit here: a handle block holds both
// words of the writer's handle value, and the window the writer names is
// written with its high word after the low one. Readers take the older
// one-word forms too.

#include <cstring>
#include <new>

#include "rfoleint.h"
#include "quarn/riiomgr.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "quarn/risystem.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfwinhelp.h"

namespace rfole {

namespace {

constexpr RtNat32 VERSION_GENPTR = 1;
// Version 2 writes the window's high word after its low word.
constexpr RtNat32 VERSION_FWOBJECT = 2;
constexpr RtNat32 DOT_ENTITY = 0x1170001u;   // the session manager's Entity, by reference
constexpr RtNat32 DOT_HEADER = 0x1170004u;   // its EntityHeader, by reference
constexpr RtNat32 TAG_ENTITY = 0x17000Au;
constexpr RtNat32 TAG_HEADER = 0x17000Bu;
constexpr RtNat32 SESMAN_ENTITY_TYPE = 0x170001u;

constexpr int MESSAGE_GONE = 8153, CAPTION_GONE = 8152;

// The archive module's functions, fetched by callback id at registration.
enum Sma {
    SMA_SET_VALUE,         // 0x960420
    SMA_WRITE_ATTRIBUTES,  // 0x960422
    SMA_ELEMENT_END,       // 0x960423
    SMA_GET_ATTRIBUTE,     // 0x960428
    SMA_SET_OBJECT,        // 0x960429
    SMA_GET_CHILDREN,      // 0x96042B
    SMA_OBJECT_WRITE,      // 0x960432
    SMA_DEFINE,            // 0x96042E
    SMA_ADD_ATTRIBUTE,     // 0x96042F
    SMA_TYPE_MAP_ADD,      // 0x960443
    SMA_TYPE_FIND,         // 0x960431
    SMA_COUNT
};
constexpr RtControlId SMA_IDS[SMA_COUNT] = {0x960420u, 0x960422u, 0x960423u, 0x960428u, 0x960429u, 0x96042Bu,
                                            0x960432u, 0x96042Eu, 0x96042Fu, 0x960443u, 0x960431u};
RtFunc smaFunctions[SMA_COUNT];

template <class T> T sma(Sma which) { return (T)smaFunctions[which]; }

typedef decltype(&RiSMAAttributesSetValue) SetValueFunc;
typedef decltype(&RiSMAElementWriteAttributes) WriteAttributesFunc;
typedef decltype(&RiSMAElementWriteEnd) ElementEndFunc;
typedef decltype(&RiSMAElementGetAttribute) GetAttributeFunc;
typedef decltype(&RiSMAElementSetObject) SetObjectFunc;
typedef decltype(&RiSMAElementGetChildren) ChildrenFunc;
typedef decltype(&RiSMAObjectWrite) ObjectWriteFunc;
typedef decltype(&RiSMAObjectTypeDefine) DefineFunc;
typedef decltype(&RiSMAObjectTypeAddAttribute) AddAttributeFunc;
typedef decltype(&RiSMATypeMapAdd) TypeMapAddFunc;
typedef decltype(&RiSMAObjectTypeFind) TypeFindFunc;

RtNat32 lowWord(uint64_t v) { return (RtNat32)(v & 0xFFFFFFFFu); }
RtNat32 highWord(uint64_t v) { return (RtNat32)(v >> 32); }

// ---- "GenPtr64" as an object-I/O type: size, high word, low word

RtStatus genWrite(void *value, RtObjectStream *stream) {
    if (!value) return FAILED;
    const uint64_t v = *(const uint64_t *)value;
    RtNat32 size = 8;
    RtInt32 high = (RtInt32)highWord(v), low = (RtInt32)lowWord(v);
    RtStatus st = RiDataObjectWrite(RI_DOT_NAT32, &size, stream);
    st |= RiDataObjectWrite(RI_DOT_INT32, &high, stream);
    st |= RiDataObjectWrite(RI_DOT_INT32, &low, stream);
    return st;
}

// A block of size 8 holds both words; any other size the low word alone.
RtStatus genRead(void *object, RtObjectStream *stream) {
    if (!object) return FAILED;
    RtNat32 size = 0;
    RtInt32 high = 0, low = 0;
    RtStatus st = RiDataObjectRead(RI_DOT_NAT32, &size, stream);
    if (!RI_STATUS_FAILED(st)) st |= RiDataObjectRead(RI_DOT_INT32, &high, stream);
    if (!RI_STATUS_FAILED(st)) st |= RiDataObjectRead(RI_DOT_INT32, &low, stream);
    if (RI_STATUS_FAILED(st)) return st;
    *(uint64_t *)object = size == 8 ? ((uint64_t)(RtNat32)high << 32) | (RtNat32)low : (uint64_t)(RtNat32)low;
    return st;
}

void *genCreate(size_t) {
    void *block = RiAllocate(sizeof(uint64_t));
    if (block) std::memset(block, 0, sizeof(uint64_t));
    return block;
}

void genDestroy(void *object) { RiDeallocate(object); }

// ---- "FWObject" as an object-I/O type

// The current read target stands for the object made: reading fills it.
void *fwCreate(size_t) { return state().readTarget; }
void fwDestroy(void *) {}

RtStatus fwWrite(void *value, RtObjectStream *stream) {
    auto *o = (RcObject *)value;
    if (!o) return FAILED;
    const std::vector<RtEntity *> entities = existing(*o, true);
    const uint64_t window = handleValue(o->m_windowToWrite);
    RtInt32 pid = o->m_processId, windowLow = (RtInt32)lowWord(window), windowHigh = (RtInt32)highWord(window);
    RtNat32 count = (RtNat32)entities.size();
    RtStatus st = RiDataObjectWrite(RI_DOT_INT32, &pid, stream);
    st |= RiDataObjectWrite(RI_DOT_INT32, &windowLow, stream);
    st |= RiDataObjectWrite(RI_DOT_INT32, &windowHigh, stream);
    st |= RiDataObjectWrite(RI_DOT_NAT32, &count, stream);
    for (RtEntity *e : entities) {
        if (RI_STATUS_FAILED(st)) return st;
        RtEntity *written = readable(e) ? e : nullptr;
        st |= RiDataObjectWrite(o->m_header ? DOT_HEADER : DOT_ENTITY, &written, stream);
    }
    for (RtEntity *e : entities) {
        if (RI_STATUS_FAILED(st)) return st;
        uint64_t handle = handleValue(e);
        st |= RiDataObjectWrite(RF_OBJECT_GENPTR64, &handle, stream);
    }
    return st;
}

// Destroys what a failed read made.
void destroyAll(const std::vector<RtEntity *> &entities) {
    for (RtEntity *e : entities)
        if (e) RiEntityDestroy(e);
}

// Hands the lists read to the object (its earlier ones released); the
// entities are destroyed again when the lists cannot be made.
RtStatus storeRead(RcObject &o, int32_t pid, uint64_t window, const std::vector<RtEntity *> &entities,
                   const std::vector<uint64_t> &handles) {
    std::vector<RtEntity *> handleNodes;
    for (uint64_t h : handles) handleNodes.push_back(handleNode(h));
    RtEntityRef *readEntities = nullptr, *readHandles = nullptr;
    if (!listOf(entities, &readEntities) || !listOf(handleNodes, &readHandles)) {
        RiEntityRefDestroy(readEntities);
        destroyAll(entities);
        return NO_MEMORY;
    }
    RiEntityRefDestroy(o.m_readEntities);
    RiEntityRefDestroy(o.m_readHandles);
    o.m_readEntities = readEntities;
    o.m_readHandles = readHandles;
    o.m_processId = pid;
    o.m_windowRead = (WnWindow)(uintptr_t)window;
    return 0;
}

RtStatus fwRead(void *object, RtObjectStream *stream) {
    RcObject *o = state().readTarget;
    if (!o || object != o) return NO_TARGET;
    RtInt32 pid = 0, windowLow = 0, windowHigh = 0;
    RtNat32 count = 0;
    RtStatus st = RiDataObjectRead(RI_DOT_INT32, &pid, stream);
    if (!RI_STATUS_FAILED(st)) st |= RiDataObjectRead(RI_DOT_INT32, &windowLow, stream);
    if (!RI_STATUS_FAILED(st) && RiDataObjectGetVersion(stream, RF_OBJECT_FWOBJECT) >= 2)
        st |= RiDataObjectRead(RI_DOT_INT32, &windowHigh, stream);
    if (!RI_STATUS_FAILED(st)) st |= RiDataObjectRead(RI_DOT_NAT32, &count, stream);
    if (RI_STATUS_FAILED(st)) return st;
    // Every entry is read from the stream: a count beyond what it holds
    // ends at the first entry that is missing.
    std::vector<RtEntity *> entities;
    std::vector<uint64_t> handles;
    for (RtNat32 i = 0; i < count && !RI_STATUS_FAILED(st); ++i) {
        RtEntity *e = nullptr;
        st |= RiDataObjectRead(o->m_header ? DOT_HEADER : DOT_ENTITY, &e, stream);
        if (!RI_STATUS_FAILED(st)) entities.push_back(e);
    }
    for (RtNat32 i = 0; i < count && !RI_STATUS_FAILED(st); ++i) {
        uint64_t h = 0;
        st |= RiDataObjectRead(RF_OBJECT_GENPTR64, &h, stream);
        if (!RI_STATUS_FAILED(st)) handles.push_back(h);
    }
    if (RI_STATUS_FAILED(st)) {
        destroyAll(entities);
        return st;
    }
    const uint64_t window = ((uint64_t)(RtNat32)windowHigh << 32) | (RtNat32)windowLow;
    return st | storeRead(*o, pid, window, entities, handles);
}

// ---- the archive forms

RtStatus setAttribute(RcTagAttributes *table, RtNat32 number, RtType type, RtNat32 value) {
    auto set = sma<SetValueFunc>(SMA_SET_VALUE);
    if (!set) return FAILED;
    RtData d{};
    d.type = type;
    d.u.n32 = value;
    return set(table, number, &d, 0);
}

// The attribute's word; false when the element lacks it.
bool attribute(RtArchiveElement *element, RtNat32 number, RtNat32 *value) {
    auto get = sma<GetAttributeFunc>(SMA_GET_ATTRIBUTE);
    RtData *d = get ? get(element, number, 1) : nullptr;
    if (!d) return false;
    *value = d->u.n32;
    return true;
}

RtStatus smaGenWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    if (!object || !table) return REFUSED;
    auto writeAttributes = sma<WriteAttributesFunc>(SMA_WRITE_ATTRIBUTES);
    auto end = sma<ElementEndFunc>(SMA_ELEMENT_END);
    if (!writeAttributes) return FAILED;
    const uint64_t v = *(const uint64_t *)object;
    RtStatus st = setAttribute(table, 1, RI_TYPE_NAT32, lowWord(v));
    st |= setAttribute(table, 2, RI_TYPE_NAT32, highWord(v));
    if (RI_STATUS_FAILED(st)) return st;
    st |= writeAttributes(writer, RF_ARCHIVE_GENPTR64, table);
    if (end) st |= end(writer, RF_ARCHIVE_GENPTR64);
    return st;
}

// "high" is required; with "low" beside it the two words make the value,
// alone it is the value (older archives).
RtStatus smaGenRead(RtArchiveElement *element, RtStatus children) {
    if (RI_STATUS_FAILED(children)) return children;
    RtNat32 high = 0, low = 0;
    if (!attribute(element, 2, &high)) return FAILED;
    const bool both = attribute(element, 1, &low);
    auto *block = (uint64_t *)genCreate(0);
    if (!block) return NO_MEMORY;
    *block = both ? ((uint64_t)high << 32) | low : (uint64_t)high;
    auto setObject = sma<SetObjectFunc>(SMA_SET_OBJECT);
    RtStatus st = setObject ? setObject(element, block) : FAILED;
    if (RI_STATUS_FAILED(st)) genDestroy(block);
    return st;
}

void smaGenRelease(RtArchiveValue *value) {
    if (!value) return;
    genDestroy(value->value);
    value->value = nullptr;
}

RtStatus smaFwWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *o = (RcObject *)object;
    if (!o || !table) return REFUSED;
    auto writeAttributes = sma<WriteAttributesFunc>(SMA_WRITE_ATTRIBUTES);
    auto objectWrite = sma<ObjectWriteFunc>(SMA_OBJECT_WRITE);
    auto end = sma<ElementEndFunc>(SMA_ELEMENT_END);
    if (!writeAttributes || !objectWrite) return FAILED;
    const std::vector<RtEntity *> entities = existing(*o, true);
    const uint64_t window = handleValue(o->m_windowToWrite);
    RtStatus st = setAttribute(table, 1, RI_TYPE_INT32, (RtNat32)o->m_processId);
    st |= setAttribute(table, 2, RI_TYPE_INT32, lowWord(window));
    st |= setAttribute(table, 4, RI_TYPE_INT32, highWord(window));
    if (RI_STATUS_FAILED(st)) return st;
    st |= writeAttributes(writer, RF_ARCHIVE_FWOBJECT, table);
    for (RtEntity *e : entities) {
        if (RI_STATUS_FAILED(st)) return st;
        // An entity that may not be read is written as a null element of
        // its type, so that entities and handles stay in step.
        st |= objectWrite((o->m_header ? TAG_HEADER : TAG_ENTITY) | RI_SMA_BY_REFERENCE, writer, 0, 0,
                          readable(e) ? e : nullptr);
        uint64_t handle = handleValue(e);
        if (!RI_STATUS_FAILED(st)) st |= objectWrite(RF_ARCHIVE_GENPTR64, writer, 0, 0, &handle);
    }
    if (end) st |= end(writer, RF_ARCHIVE_FWOBJECT);
    return st;
}

// Entity and EntityHeader children (null ones too) go to the entities,
// "GenPtr64" children to the handles, each in document order; the children
// used are taken. An entity whose handle block is missing is left out.
RtStatus smaFwRead(RtArchiveElement *element, RtStatus children) {
    RcObject *o = state().readTarget;
    if (!o) return NO_TARGET;
    if (RI_STATUS_FAILED(children)) return children;
    RtNat32 pid = 0, low = 0, high = 0;
    attribute(element, 1, &pid);
    attribute(element, 2, &low);
    attribute(element, 4, &high);
    std::vector<RtEntity *> entities;
    std::vector<uint64_t> handles;
    auto getChildren = sma<ChildrenFunc>(SMA_GET_CHILDREN);
    RtGenericReference *last = getChildren ? getChildren(element) : nullptr;
    if (last) {
        RtGenericReference *n = last;
        do {
            n = n->next;
            auto *v = (RtArchiveValue *)n->datum;
            if (!v || v->type == -1) continue;
            const RtNat32 type = (RtNat32)v->type & 0xFFFFFFu;
            if (type == TAG_ENTITY || type == TAG_HEADER) {
                entities.push_back((RtEntity *)v->value);
            } else if (type == RF_ARCHIVE_GENPTR64 && v->value) {
                handles.push_back(*(const uint64_t *)v->value);
                genDestroy(v->value);
            } else {
                continue;
            }
            v->type = -1;
            v->value = nullptr;
        } while (n != last);
    }
    while (entities.size() > handles.size()) {
        if (entities.back()) RiEntityDestroy(entities.back());
        entities.pop_back();
    }
    handles.resize(entities.size());
    RtStatus st = storeRead(*o, (int32_t)pid, ((uint64_t)high << 32) | low, entities, handles);
    if (RI_STATUS_FAILED(st)) return st;
    auto setObject = sma<SetObjectFunc>(SMA_SET_OBJECT);
    return setObject ? setObject(element, o) : FAILED;
}

// The target belongs to its reader, not to the archive.
void smaFwRelease(RtArchiveValue *value) {
    if (value) value->value = nullptr;
}

// ---- bytes in memory as the object-I/O manager's file

struct Memory {
    std::vector<uint8_t> *out = nullptr;
    const uint8_t *in = nullptr;
    size_t size = 0, position = 0;
};

RtStatus memoryWrite(const void *bytes, RtNat32 count, void *handle) {
    auto *m = (Memory *)handle;
    if (!m || !m->out || (!bytes && count)) return FAILED;
    try {
        m->out->insert(m->out->end(), (const uint8_t *)bytes, (const uint8_t *)bytes + count);
    } catch (const std::bad_alloc &) {
        return FAILED;
    }
    return 0;
}

// A null buffer skips; a read past the end reads nothing and answers 2.
RtStatus memoryRead(void *buffer, RtNat32 count, void *handle) {
    auto *m = (Memory *)handle;
    if (!m || !m->in) return FAILED;
    if (count > m->size - m->position) {
        m->position = m->size;
        return FAILED;
    }
    if (buffer) std::memcpy(buffer, m->in + m->position, count);
    m->position += count;
    return 0;
}

RtStatus memorySeek(RtNat32 offset, void *handle) {
    auto *m = (Memory *)handle;
    if (!m || offset > m->size) return FAILED;
    m->position = offset;
    return 0;
}

// The byte functions of both forms, put back one by one: only those that
// no longer hold their function (each set updates every module).
struct KeptCallBacks {
    static constexpr RtControlId IDS[6] = {0x700001u, 0x700002u, 0x700003u, 0x960001u, 0x960002u, 0x960003u};
    RtFunc saved[6] = {};
    KeptCallBacks() {
        for (int i = 0; i < 6; ++i) saved[i] = RiCallBackGet(IDS[i]);
    }
    ~KeptCallBacks() {
        for (int i = 0; i < 6; ++i)
            if (RiCallBackGet(IDS[i]) != saved[i]) RiCallBackSet(IDS[i], saved[i]);
    }
    KeptCallBacks(const KeptCallBacks &) = delete;
    KeptCallBacks &operator=(const KeptCallBacks &) = delete;
};

// A control set for the duration (left alone when it cannot be read).
struct ControlOverride {
    RtControlId id;
    RtData saved{};
    bool held = false;
    ControlOverride(RtControlId control, RtType type, RtNat32 value) : id(control) {
        if (RiControlGet(id, &saved) != 0) return;
        RtData d{};
        d.type = type;
        d.u.n32 = value;
        held = RiControlSet(id, &d) == 0;
    }
    ~ControlOverride() {
        if (held) RiControlSet(id, &saved);
    }
    ControlOverride(const ControlOverride &) = delete;
    ControlOverride &operator=(const ControlOverride &) = delete;
};

bool archiveRunning() { return RiModuleIsInitialised(RI_MODULE_ARCHIVE, 0) == 0; }

// Object streams name entities by the session manager's object types,
// which it declares on its first whole-tree read or write: a read that
// finds nothing declares them without changing anything.
RtStatus nothingToRead(void *, RtNat32, void *) { return FAILED; }
void declareEntityTypes() {
    if (RiObjectGetFunc(SESMAN_ENTITY_TYPE, RI_OBJECT_FUNC_WRITE)) return;
    int nothing = 0;
    if (RtEntity *e = RiEntityRead(&nothing, (RtFunc)nothingToRead, 0)) RiEntityDestroy(e);
}

}   // namespace

State &state() {
    static State s;
    return s;
}

RtEntity *resolved(RtEntity *entity) {
    if (!entity) return nullptr;
    RtData v{};
    if (RI_STATUS_FAILED(RiEntityGetVariable(entity, VAR_RESOLVED, &v))) return nullptr;
    return (RtEntity *)v.u.ptr;
}

bool readable(RtEntity *entity) { return RfEntityHaveReadAccess(entity) != 0; }

std::vector<RtEntity *> existing(const RcObject &object, bool report) {
    std::vector<RtEntity *> out;
    for (RtEntityRef *n = object.m_entities; n; n = n->next) {
        if (RtEntity *e = resolved(n->entity)) {
            out.push_back(e);
            continue;
        }
        if (!report) continue;
        state().stale = true;
        WcString text, caption;
        RfGetNotifyResourceString(MESSAGE_GONE, text);
        RfGetNotifyResourceString(CAPTION_GONE, caption);
        RfMessageBox(nullptr, text, caption, WN_MB_ICONWARNING, 1);
    }
    return out;
}

bool listOf(const std::vector<RtEntity *> &entities, RtEntityRef **list) {
    // The session manager makes nodes for entities only: a node is made for
    // a stand-in and then given its own value (which may be null or a
    // number); the nodes never look at their values.
    static int standIn;
    RtEntityRef *head = nullptr;
    for (auto e = entities.rbegin(); e != entities.rend(); ++e) {
        RtEntityRef *node = RiEntityRefPrepend(head, (RtEntity *)&standIn);
        if (!node) {
            RiEntityRefDestroy(head);
            *list = nullptr;
            return false;
        }
        node->entity = *e;
        head = node;
    }
    *list = head;
    return true;
}

RtStatus writeObjectStream(RcObject &object, std::vector<uint8_t> &bytes) {
    const bool archive = archiveRunning();
    Memory m;
    m.out = &bytes;
    KeptCallBacks kept;
    RiCallBackSet(0x950002u, (RtFunc)memoryWrite);
    RiCallBackSet(0x700003u, nullptr);
    ControlOverride kind(RI_CONTROL_IOM_STREAM_KIND, RI_TYPE_ENUM,
                         archive ? RI_IOM_KIND_ARCHIVES : RI_IOM_KIND_OBJECT_STREAMS);
    // The clipboard's archives are binary whatever files are written as.
    ControlOverride binary(RI_CONTROL_SMA_STREAM_KIND, RI_TYPE_ENUM, 2);
    if (!archive) declareEntityTypes();
    RtStatus st = RiObjectOpen(&m, RI_OBJECT_OPEN_WRITE);
    if (RI_STATUS_FAILED(st)) return st;
    RtObjectRecord record{};
    record.type = RF_OBJECT_FWOBJECT;
    record.value.ptr = &object;
    st |= RiObjectWrite(&m, &record);
    st |= RiObjectClose(&m);
    return st;
}

RtStatus readObjectStream(RcObject &object, const uint8_t *bytes, size_t count) {
    if (!bytes || !count) return FAILED;
    Memory m;
    m.in = bytes;
    m.size = count;
    static const char ARCHIVE_MAGIC[] = "RiSMA";
    const bool archive = count >= 5 && std::memcmp(bytes, ARCHIVE_MAGIC, 5) == 0;
    if (archive && !archiveRunning()) return FAILED;
    KeptCallBacks kept;
    RiCallBackSet(0x950001u, (RtFunc)memoryRead);
    if (archive) RiCallBackSet(0x950003u, (RtFunc)memorySeek);
    RiCallBackSet(0x700003u, nullptr);
    ControlOverride kind(RI_CONTROL_IOM_STREAM_KIND, RI_TYPE_ENUM,
                         archive ? RI_IOM_KIND_ARCHIVES : RI_IOM_KIND_OBJECT_STREAMS);
    if (!archive) declareEntityTypes();
    RcObject *previous = state().readTarget;
    state().readTarget = &object;
    RtStatus st = RiObjectOpen(&m, RI_OBJECT_OPEN_READ);
    if (!RI_STATUS_FAILED(st)) {
        RtNat32 next = 0;
        RiObjectGetNextObjectType(&m, &next);
        next &= RI_DOT_ID_MASK;
        RtObjectRecord record{};
        if (next == RF_OBJECT_FWOBJECT) {
            st |= RiObjectRead(&m, &record);
            if (!RI_STATUS_FAILED(st) && record.value.ptr != &object) st |= FAILED;
        } else if (next == RI_DOT_INT32) {
            // An older layout: the fields as records of their own.
            RtInt32 pid = 0, window = 0;
            RtNat32 n = 0;
            st |= RiObjectRead(&m, &record);
            std::memcpy(&pid, record.value.bytes, sizeof pid);
            if (!RI_STATUS_FAILED(st)) st |= RiObjectReadSpecific(&m, RI_DOT_INT32, &record);
            std::memcpy(&window, record.value.bytes, sizeof window);
            if (!RI_STATUS_FAILED(st)) st |= RiObjectReadSpecific(&m, RI_DOT_NAT32, &record);
            std::memcpy(&n, record.value.bytes, sizeof n);
            std::vector<RtEntity *> entities;
            std::vector<uint64_t> handles;
            for (RtNat32 i = 0; i < n && !RI_STATUS_FAILED(st); ++i) {
                record = RtObjectRecord{};
                st |= RiObjectReadSpecific(&m, object.m_header ? 0x170004u : 0x170001u, &record);
                if (!RI_STATUS_FAILED(st)) entities.push_back((RtEntity *)record.value.ptr);
            }
            for (RtNat32 i = 0; i < n && !RI_STATUS_FAILED(st); ++i) {
                record = RtObjectRecord{};
                st |= RiObjectReadSpecific(&m, RF_OBJECT_GENPTR64, &record);
                if (!RI_STATUS_FAILED(st) && record.value.ptr) {
                    handles.push_back(*(const uint64_t *)record.value.ptr);
                    genDestroy(record.value.ptr);
                }
            }
            if (RI_STATUS_FAILED(st) || handles.size() != entities.size()) {
                destroyAll(entities);
                st |= FAILED;
            } else {
                st |= storeRead(object, pid, (RtNat32)window, entities, handles);
            }
        } else {
            st |= FAILED;
        }
        RiObjectClose(&m);
    }
    state().readTarget = previous;
    return st;
}

}   // namespace rfole

using namespace rfole;

RtStatus RfOleRegisterTypes(void) {
    RcResourceGuard guard;
    RtStatus st = addStopStep();
    bool missing = false;
    for (int i = 0; i < SMA_COUNT; ++i) {
        smaFunctions[i] = RiCallBackGet(SMA_IDS[i]);
        missing |= !smaFunctions[i];
    }
    if (missing) st |= FAILED;
    // The object-I/O types, declared once per start of the data-object module.
    if (RiObjectGetFunc(RF_OBJECT_GENPTR64, RI_OBJECT_FUNC_WRITE) != (RtFunc)genWrite)
        st |= RiObjectDeclare(RF_OBJECT_GENPTR64, VERSION_GENPTR, genWrite, genRead, genCreate, genDestroy);
    if (RiObjectGetFunc(RF_OBJECT_FWOBJECT, RI_OBJECT_FUNC_WRITE) != (RtFunc)fwWrite)
        st |= RiObjectDeclare(RF_OBJECT_FWOBJECT, VERSION_FWOBJECT, fwWrite, fwRead, fwCreate, fwDestroy);
    auto define = sma<DefineFunc>(SMA_DEFINE);
    auto addAttribute = sma<AddAttributeFunc>(SMA_ADD_ATTRIBUTE);
    auto mapAdd = sma<TypeMapAddFunc>(SMA_TYPE_MAP_ADD);
    auto find = sma<TypeFindFunc>(SMA_TYPE_FIND);
    if (!define || !addAttribute || !mapAdd) return st;
    // The archive keeps its types across its restarts; the type map is made
    // afresh with it.
    if (!find || !find(RF_ARCHIVE_GENPTR64)) {
        RcTagIntBase *t =
            define(RF_ARCHIVE_GENPTR64, "GenPtr64", nullptr, smaGenRead, smaGenWrite, smaGenRelease, nullptr, nullptr, nullptr);
        if (!t) return st | NO_MEMORY;
        st |= addAttribute(t, 1, "low", RI_TYPE_NAT32);
        st |= addAttribute(t, 2, "high", RI_TYPE_NAT32);
    }
    if (!find || !find(RF_ARCHIVE_FWOBJECT)) {
        RcTagIntBase *t =
            define(RF_ARCHIVE_FWOBJECT, "FWObject", nullptr, smaFwRead, smaFwWrite, smaFwRelease, nullptr, nullptr, nullptr);
        if (!t) return st | NO_MEMORY;
        st |= addAttribute(t, 1, "pid", RI_TYPE_INT32);
        st |= addAttribute(t, 2, "hwnd", RI_TYPE_INT32);
        st |= addAttribute(t, 3, "count", RI_TYPE_NAT32);
        st |= addAttribute(t, 4, "hwnd_high", RI_TYPE_INT32);
    }
    if (RiSMATypeMapFind(RF_OBJECT_FWOBJECT) == -1) st |= mapAdd((RtInt32)RF_ARCHIVE_FWOBJECT, RF_OBJECT_FWOBJECT);
    return st;
}
