// module.cpp - the archive module front: query function, module record (the
// context of module 150), controls, the callback table 0x960001-0x96044C,
// object-type registration, the data-object type map and the element and
// attribute operations that object-type callbacks use.
#include <cstring>
#include <type_traits>

#include "quarn/risysfile.h"
#include "quarn/rivm.h"
#include "quarn/risysthread.h"
#include "rismaio/smaint.h"
#include "risystem/modentry.h"

namespace {

constexpr const char *MODULE_NAME = "rismaio";
constexpr const char *BUILD_TAG = "rismaio 7.41.25";
constexpr RtNat32 BUILD_TIME = 0x4017D835u;

// Null until moduleStart has finished and again once moduleTerminate has closed the streams.
// smaModule() tests it to see whether the module runs, and falls back on it when the current
// context has no record of its own.
SmaModule *gModule = nullptr;

// The defaults of the open and close slots of user data sources.
void *defaultOpen(const char *name, RtInt32 mode) { return RiFileOpen(name, (RtNat32)mode); }
RtStatus defaultClose(void *handle) { return RiFileClose(handle); }

// The parser hooks until a caller sets an XML parser: text archives cannot be read.
RtStatus failingHook() {
    // One function fills all three parser slots, so begin, end and parse each report the
    // diagnostic and answer 2.
    RiDiagnosticBegin(2, SMA_DIAG_NO_PARSER, RI_MODULE_ARCHIVE);
    RiDiagnosticEnd();
    return 2;
}

// Stand-ins for the emission module's create, enquire and destroy (its
// callbacks 0x4C000B, 0x4C0012, 0x4C000C) while it is absent, of their types.
void *emissionCreateDefault(RtNat32, const double *, RtNat32, const double *, const double *, RtNat32) {
    return nullptr;
}
RtStatus emissionEnquireDefault(void *, RtNat32 *, double **, RtNat32 *, double **, double **, RtNat32 *) {
    // A nonzero status with none of the outputs written: a caller has to look at the status before
    // it reads them.
    return 0x100;
}
// Answers success so that the null from emissionCreateDefault can be handed back like a real
// object.
RtStatus emissionDestroyDefault(void *) { return 0; }

// The object-level operations that archive streams do without (declare, set
// and get a type's function, set a version, read status): each does nothing
// and answers 0 (null), with the type the object I/O manager gives it.
RtStatus noDeclare(RtNat32, RtNat32, RtObjectWriteFunc, RtObjectReadFunc, RtObjectCreateFunc, RtObjectDestroyFunc) {
    return 0;
}
RtStatus noSetFunc(RtNat32, RtNat32, RtFunc) { return 0; }
RtFunc noGetFunc(RtNat32, RtNat32) { return nullptr; }
RtStatus noSetVersion(RtNat32, RtNat32) { return 0; }
RtStatus noReadStatus(void *) { return 0; }
// fixedFunction() casts these five to RtFunc, which hides their parameters from the compiler.
// Comparing the types here turns a changed signature into a build error instead of a bad call at
// run time.
static_assert(std::is_same_v<decltype(&noDeclare), RtObjectDeclareFunc> &&
              std::is_same_v<decltype(&noSetFunc), RtObjectSetFuncFunc> &&
              std::is_same_v<decltype(&noGetFunc), RtObjectGetFuncFunc> &&
              std::is_same_v<decltype(&noSetVersion), RtObjectSetVersionFunc> &&
              std::is_same_v<decltype(&noReadStatus), RtObjectReadStatusFunc>);

// Frees the stream table, the type map and the record. It closes no stream itself, so
// moduleTerminate has to do that first. contextCopy also uses it to undo a half-made copy.
void freeRecord(SmaModule *m) {
    if (!m) return;
    RiHashTableDestroy(m->openStreams);
    RiDeallocate(m->typeMap);
    RiDeallocate(m);
}

// Gives a new context its own record. The assignment takes over the settings and function slots as
// they are, but the two owned pointers must be replaced, or both records would free the same
// memory.
RtStatus contextCopy(void *record, void **copy) {
    SmaModule *from = (SmaModule *)record;
    SmaModule *m = (SmaModule *)RiAllocate(sizeof(SmaModule));
    if (!m) return RI_ERR_NO_MEMORY;
    *m = *from;
    // The copy starts with an empty stream table: streams listed in the source record are not
    // listed here. Both owned pointers are replaced before the failure test, because freeRecord(m)
    // would otherwise destroy what still belongs to the source.
    m->openStreams = RiHashTableCreate(11);
    m->typeMap = nullptr;
    if (from->typeMapCapacity) {
        // Sized by capacity but filled by count. With 12 pairs in room for 20, 20 are allocated
        // and 12 copied. The copied typeMapCapacity says 20, and RiSMATypeMapAdd writes without
        // growing until the count reaches it.
        m->typeMap = (SmaTypePair *)RiAllocate(sizeof(SmaTypePair) * from->typeMapCapacity);
        if (m->typeMap) memcpy(m->typeMap, from->typeMap, sizeof(SmaTypePair) * from->typeMapCount);
    }
    if (!m->openStreams || (from->typeMapCapacity && !m->typeMap)) {
        freeRecord(m);
        return RI_ERR_NO_MEMORY;
    }
    *copy = m;
    return 0;
}

RtStatus contextDestroy(void *record) {
    freeRecord((SmaModule *)record);
    return 0;
}

// Builds the record completely before gModule points to it, so smaModule() answers null during the
// start. A repeated call answers 0 and changes nothing, which keeps settings already made.
RtStatus moduleStart() {
    if (gModule) return 0;
    SmaModule *m = (SmaModule *)RiAllocate(sizeof(SmaModule));
    if (!m) return RI_ERR_NO_MEMORY;
    // Fields not assigned below stay null or zero. Among them are the write, read and seek slots
    // of user data sources, which stay null until moduleCallBack sets them, and the type map,
    // which RiSMATypeMapAdd allocates when first needed.
    memset(m, 0, sizeof *m);
    // Registered while the record is still blank, so a refusal needs no more than releasing the
    // record's own memory.
    RtStatus s = RiContextRegister(RI_MODULE_ARCHIVE, m, contextCopy, contextDestroy, nullptr);
    if (s) {
        RiDeallocate(m);
        return s;
    }
    m->streamKind = 2;
    m->openStreams = RiHashTableCreate(11);
    m->imageCodec = 3;
    m->sourceOpen = (RtFunc)defaultOpen;
    m->sourceClose = (RtFunc)defaultClose;
    m->pagerFlags = 2;
    // Has to lie in the range 8 to 21 that controlSet enforces for later changes.
    m->pageExponent = 16;
    m->streamFlags = 0x2E;
    m->keepUnknown = 1;
    m->writeUnknown = 1;
    // Looked up once, here. A null answer is replaced by the matching default below, so the three
    // emission pointers are non-null after a successful start, and a callback registered later is
    // not picked up by this record.
    m->emissionCreate = RiCallBackGet(0x4C000Bu);
    m->emissionEnquire = RiCallBackGet(0x4C0012u);
    m->emissionDestroy = RiCallBackGet(0x4C000Cu);
    if (!m->emissionCreate) m->emissionCreate = (RtFunc)emissionCreateDefault;
    if (!m->emissionEnquire) m->emissionEnquire = (RtFunc)emissionEnquireDefault;
    if (!m->emissionDestroy) m->emissionDestroy = (RtFunc)emissionDestroyDefault;
    m->parserBegin = m->parserEnd = m->parserParse = (RtFunc)failingHook;
    // The registration has already succeeded at this point, so it is withdrawn before the record
    // is freed. Otherwise the context registry would keep a pointer to freed memory.
    if (!m->openStreams) {
        RiContextUnregister(RI_MODULE_ARCHIVE);
        freeRecord(m);
        return RI_ERR_NO_MEMORY;
    }
    gModule = m;
    return 0;
}

// The order matters: streams are closed while gModule is still set, because smaModule() answers
// null without it. Then the tag manager goes, then the registration, and the record is freed last
// through the local pointer.
RtStatus moduleTerminate() {
    if (!gModule) return 0;
    RtStatus s = 0;
    // Streams still open are closed so that their cached pages reach the file.
    SmaModule *m = gModule;
    RtNat32 n = 0, cap = 64;
    // The handles are gathered first and closed afterwards, so the table is not being walked while
    // RiSMAStreamClose runs. If this allocation fails, n stays 0 and the rest of the shutdown
    // still takes place.
    void **handles = (void **)RiAllocate(sizeof(void *) * cap);
    uintptr_t key;
    void *record;
    if (handles && m->openStreams && RiHashTableGetFirst(m->openStreams, &key, &record)) {
        do {
            // A key can be listed with a null record, which means no open stream. In a do-while
            // loop, continue jumps to the condition, so the walk still advances to the next entry.
            if (!record) continue;
            if (n == cap) {
                // The 65th handle doubles the room from 64 to 128. If that fails, the old array is
                // still valid, and the handles gathered so far are closed below.
                void **grown = (void **)RiReallocate(handles, sizeof(void *) * cap * 2);
                if (!grown) break;
                handles = grown;
                cap *= 2;
            }
            handles[n++] = (void *)key;
        } while (RiHashTableGetNext(m->openStreams, &key, &record));
    }
    // The statuses are combined, so one stream that fails to close does not keep the others open
    // and its failure still reaches the caller.
    for (RtNat32 i = 0; i < n; ++i) s |= RiSMAStreamClose(handles[i]);
    RiDeallocate(handles);
    RcTagManager::Release();
    s |= RiContextUnregister(RI_MODULE_ARCHIVE);
    gModule = nullptr;
    freeRecord(m);
    return s;
}

RtStatus moduleUpdate() { return RiSMAIOVMRegister(); }

// Changes the record smaModule() picks, so a context with its own record changes its own settings.
// The stream kind and page size are checked against a range; the other values are stored as given.
// An unknown id answers 2.
RtStatus controlSet(RtControlId id, const RtData *value) {
    SmaModule *m = smaModule();
    if (!m) return RI_NOT_STARTED;
    if (!value) return RI_ERR_BAD_ARG;
    RtNat32 v = value->u.n32;
    switch (id) {
    case RI_CONTROL_SMA_IMAGE_CODEC: m->imageCodec = v; return 0;
    case RI_CONTROL_SMA_KEEP_UNKNOWN: m->keepUnknown = v; return 0;
    case RI_CONTROL_SMA_WRITE_UNKNOWN: m->writeUnknown = v; return 0;
    case RI_CONTROL_SMA_STREAM_KIND:
        // A refused kind leaves the previous one in force.
        if (v != 1 && v != 2) return 2;
        m->streamKind = v;
        return 0;
    case RI_CONTROL_SMA_PAGER_FLAGS: m->pagerFlags = v; return 0;
    case RI_CONTROL_SMA_STREAM_FLAGS: m->streamFlags = v; return 0;
    case RI_CONTROL_SMA_PAGE_SIZE: {
        // A byte value is read from its own member, anything else from the 32-bit one. The clamp
        // comes before the narrowing: 272 would be cut to 16 and pass the range test, while
        // clamped to 255 it is refused.
        RtNat8 e = value->type == RI_TYPE_NAT8 ? value->u.n8 : (RtNat8)(v > 255 ? 255 : v);
        if (e < 8 || e > 21) return RI_ERR_BAD_ARG;
        m->pageExponent = e;
        return 0;
    }
    default: return 2;
    }
}

// Reports each setting with its own type tag. An unknown id answers 2 and leaves the caller's
// value untouched, since it is cleared only after the id has been recognised.
RtStatus controlGet(RtControlId id, RtData *value) {
    SmaModule *m = smaModule();
    if (!m) return RI_NOT_STARTED;
    if (!value) return RI_ERR_BAD_ARG;
    RtType type;
    RtNat32 v;
    switch (id) {
    case RI_CONTROL_SMA_IMAGE_CODEC: type = RI_TYPE_ENUM; v = m->imageCodec; break;
    case RI_CONTROL_SMA_KEEP_UNKNOWN: type = RI_TYPE_BOOLEAN; v = m->keepUnknown; break;
    case RI_CONTROL_SMA_WRITE_UNKNOWN: type = RI_TYPE_BOOLEAN; v = m->writeUnknown; break;
    case RI_CONTROL_SMA_STREAM_KIND: type = RI_TYPE_ENUM; v = m->streamKind; break;
    case RI_CONTROL_SMA_PAGER_FLAGS: type = RI_TYPE_BITFIELD; v = m->pagerFlags; break;
    case RI_CONTROL_SMA_STREAM_FLAGS: type = RI_TYPE_BITFIELD; v = m->streamFlags; break;
    case RI_CONTROL_SMA_PAGE_SIZE:
        // Returned as a byte under RI_TYPE_NAT8, the form that controlSet reads from u.n8, so a
        // value obtained here can be passed back unchanged.
        memset(value, 0, sizeof *value);
        value->type = RI_TYPE_NAT8;
        value->u.n8 = m->pageExponent;
        return 0;
    default: return 2;
    }
    // Clearing the whole structure first leaves no stale bytes in the parts of the union that the
    // 32-bit value does not cover.
    memset(value, 0, sizeof *value);
    value->type = type;
    value->u.n32 = v;
    return 0;
}

// The ids a caller may replace: the five data source functions and the three parser hooks. The
// result points into the given record, so one lookup serves both setting and reading, and it must
// not outlive that record.
RtFunc *slotOf(SmaModule *m, RtControlId id) {
    switch (id) {
    case 0x960001: return &m->sourceWrite;
    case 0x960002: return &m->sourceRead;
    case 0x960003: return &m->sourceSeek;
    case 0x960004: return &m->sourceOpen;
    case 0x960005: return &m->sourceClose;
    case 0x960401: return &m->parserBegin;
    case 0x960402: return &m->parserEnd;
    case 0x960403: return &m->parserParse;
    default: return nullptr;
    }
}

// The ids that can be read but not replaced. The functions leave here as plain RtFunc, so a caller
// has to cast each one back to its exact type before calling it. Null means the id is not
// assigned.
RtFunc fixedFunction(RtControlId id) {
    switch (id) {
    case 0x960006: return (RtFunc)noDeclare;
    case 0x960009: return (RtFunc)noSetFunc;
    case 0x960410: return (RtFunc)noGetFunc;
    case 0x960413: return (RtFunc)noSetVersion;
    case 0x960417: return (RtFunc)noReadStatus;
    case 0x960423: return (RtFunc)RiSMAElementWriteEnd;
    case 0x960007: return (RtFunc)RiSMAStreamWriteObject;
    case 0x960008: return (RtFunc)RiSMAStreamReadObject;
    case 0x960019: return (RtFunc)RiSMAStreamGetVersion;
    case 0x960404: return (RtFunc)RiSMAImageCodecGet;
    case 0x960405: return (RtFunc)RiSMAImageCodecSet;
    case 0x960418: return (RtFunc)RiSMAStreamReadObjectOfType;
    case 0x960419: return (RtFunc)RiSMAStreamNextObjectType;
    case 0x96041C: return (RtFunc)RiSMAStreamClose;
    case 0x96041D: return (RtFunc)RiSMAStreamOpen;
    case 0x96041E: return (RtFunc)RiSMAElementRelease;
    case 0x960420: return (RtFunc)RiSMAAttributesSetValue;
    case 0x960421: return (RtFunc)RiSMAAttributesGetValue;
    case 0x960422: return (RtFunc)RiSMAElementWriteAttributes;
    case 0x960424: return (RtFunc)RiSMAElementGetUserData;
    case 0x960425: return (RtFunc)RiSMAElementSetUserData;
    case 0x960426: return (RtFunc)RiSMAElementGetParent;
    case 0x960427: return (RtFunc)RiSMAElementGetAttributes;
    case 0x960428: return (RtFunc)RiSMAElementGetAttribute;
    case 0x960429: return (RtFunc)RiSMAElementSetObject;
    case 0x96042A: return (RtFunc)RiSMAElementSetTypedObject;
    case 0x96042B: return (RtFunc)RiSMAElementGetChildren;
    case 0x96042C: return (RtFunc)RiSMAElementGetType;
    case 0x96042D: return (RtFunc)RiSMAElementSetFlags;
    case 0x96042E: return (RtFunc)RiSMAObjectTypeDefine;
    case 0x96042F: return (RtFunc)RiSMAObjectTypeAddAttribute;
    case 0x960430: return (RtFunc)RiSMAObjectTypeCopyAttributes;
    case 0x960431: return (RtFunc)RiSMAObjectTypeFind;
    case 0x960432: return (RtFunc)RiSMAObjectWrite;
    case 0x960433: return (RtFunc)RiSMAObjectTypeWrite;
    case 0x960434: return (RtFunc)RiSMATagFromType;
    case 0x960435: return (RtFunc)RiSMASourceRead;
    case 0x960436: return (RtFunc)RiSMASourceWrite;
    case 0x960437: return (RtFunc)RiSMASourceConvert;
    case 0x960438: return (RtFunc)RiSMAMemorySourceCreate;
    case 0x960439: return (RtFunc)RiSMAMemorySourceSetData;
    case 0x96043A: return (RtFunc)RiSMAMemorySourceGetData;
    case 0x96043B: return (RtFunc)RiSMASourceRelease;
    case 0x96043C: return (RtFunc)RiSMAGrowBufferCreate;
    case 0x96043D: return (RtFunc)RiSMAGrowBufferDestroy;
    case 0x96043E: return (RtFunc)RiSMAGrowBufferWrite;
    case 0x96043F: return (RtFunc)RiSMAGrowBufferRead;
    case 0x960440: return (RtFunc)RiSMAGrowBufferSetData;
    case 0x960441: return (RtFunc)RiSMAGrowBufferTakeData;
    case 0x960442: return (RtFunc)RiSMAStreamCountObjects;
    case 0x960443: return (RtFunc)RiSMATypeMapAdd;
    case 0x960444: return (RtFunc)RiSMAObjectTypeDefineVersion;
    case 0x960445: return (RtFunc)RiSMASourceReadAt;
    case 0x960446: return (RtFunc)RiSMAElementGetSource;
    case 0x960447: return (RtFunc)RiSMASourceIsText;
    case 0x960448: return (RtFunc)RiSMASourceGetCapabilities;
    case 0x960449: return (RtFunc)RiSMASourceRetain;
    case 0x96044A: return (RtFunc)RiSMASourceGetAddress;
    case 0x96044B: return (RtFunc)RiSMAAddressDestroy;
    case 0x96044C: return (RtFunc)RiSMAValueRelease;
    default: return nullptr;
    }
}

// Mode 1 sets; any other mode reads. Setting works for the ids of slotOf() alone, so an attempt to
// replace 0x960007 answers RI_ERR_BAD_ARG.
RtStatus moduleCallBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (!function) return RI_ERR_BAD_ARG;
    SmaModule *m = smaModule();
    // Without a started module there is no slot. Fixed functions can still be read then, but a
    // replaceable id such as 0x960001 falls through to fixedFunction(), which does not know it,
    // and answers 2.
    RtFunc *slot = m ? slotOf(m, id) : nullptr;
    if (mode == 1) {
        if (!slot) return RI_ERR_BAD_ARG;
        *slot = *function;
        return 0;
    }
    if (slot) {
        *function = *slot;
        return 0;
    }
    RtFunc f = fixedFunction(id);
    if (!f) return 2;
    *function = f;
    return 0;
}

const RtModuleDescription archiveModule = {
    .id = RI_MODULE_ARCHIVE,
    .name = MODULE_NAME,
    .buildTag = BUILD_TAG,
    .buildTime = BUILD_TIME,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = moduleStart,
    .terminate = moduleTerminate,
    .update = moduleUpdate,
    .callBack = moduleCallBack,
};

} // namespace

// Gives the record of the current context, or the shared one if that context has none. The answer
// can differ between contexts, so fetch it for each operation and do not keep it. Null means the
// module is not started.
SmaModule *smaModule() {
    if (!gModule) return nullptr;
    SmaModule *context = (SmaModule *)RiContext(RI_MODULE_ARCHIVE);
    return context ? context : gModule;
}

// Reports and answers 2 in one step, so a caller can return the result directly or combine it with
// a status it already has, as RiSMASourceReadAt does.
RtStatus smaBadData(const char *what) {
    RiDiagnosticBegin(RI_SEVERITY_ERROR, SMA_DIAG_BAD_DATA, RI_MODULE_ARCHIVE);
    RiDiagnosticString(what);
    RiDiagnosticEnd();
    return 2;
}

RtStatus smaBadField(const char *field, RtNat32 value) {
    RiDiagnosticBegin(RI_ERR_FAILURE, SMA_DIAG_BAD_FILE, RI_MODULE_ARCHIVE);
    RiDiagnosticString(field);
    RiDiagnosticNat32(value);
    RiDiagnosticEnd();
    return 2;
}

extern "C" {

// Answers from the constant description, which does not depend on gModule, so the module need not
// have been started.
RtStatus RiEntrySMAIO(RtNat32 query, RtData *answer) { return RiModuleAnswerQuery(&archiveModule, query, answer); }

// ---- Registration -----------------------------------------------------------------------------

RcTagIntBase *RiSMAObjectTypeDefineVersion(RtNat32 id, const char *name, RtVersion version, RtSMACreateFunc create,
                                          RtSMAReadFunc read, RtSMAWriteFunc write, RtSMAReleaseFunc release,
                                          RtSMAGetObjectFunc getObject, RtSMAUnknownFunc unknown,
                                          RtSMAUserHookFunc hook) {
    RcTagManager *m = RcTagManager::Instance();
    if (!m) return nullptr;
    RcTagIntUser *t = new RcTagIntUser(id, name, version);
    if (!t) return nullptr;
    // The callbacks are stored before Insert, so the type is complete by the time a lookup can
    // find it.
    t->create = create;
    t->read = read;
    t->write = write;
    t->release = release;
    t->getObject = getObject;
    t->unknownElements = unknown;
    t->userHook = hook;
    // A type whose attribute table could not be allocated is not offered to the manager. If the
    // table is missing or Insert refuses the type, it still belongs to this function, is deleted
    // here, and the caller gets null.
    if (!t->RcElementHashTable::table || m->Insert(t)) {
        delete t;
        return nullptr;
    }
    return t;
}

RcTagIntBase *RiSMAObjectTypeDefine(RtNat32 id, const char *name, RtSMACreateFunc create, RtSMAReadFunc read,
                                   RtSMAWriteFunc write, RtSMAReleaseFunc release, RtSMAGetObjectFunc getObject,
                                   RtSMAUnknownFunc unknown, RtSMAUserHookFunc hook) {
    return RiSMAObjectTypeDefineVersion(id, name, 0, create, read, write, release, getObject, unknown, hook);
}

RtStatus RiSMAObjectTypeAddAttribute(RcTagIntBase *type, RtNat32 number, const char *name, RtType valueType) {
    // A failed define hands back null, so passing its result straight on ends here with an error
    // instead of a crash.
    if (!type) return RI_ERR_NO_MEMORY;
    // Attributes can be added to types that callers defined; the built-in interpreters are
    // refused.
    if (!type->IsUserType()) return RI_ERR_BAD_ARG;
    RtStatus s = type->AddArg(number, name, valueType);
    return s == 4 ? RI_ERR_NO_MEMORY : s;
}

RtStatus RiSMAObjectTypeCopyAttributes(RcTagIntBase *from, RcTagIntBase *to) {
    // First() and Next() keep their position inside the source type, and AddArg inserts into the
    // target. With one type in both roles the table would change under its own walk, so that case
    // is refused.
    if (!from || !to || !to->IsUserType() || from == to) return RI_ERR_BAD_ARG;
    RtStatus s = 0;
    for (RcElement *e = from->First(); e; e = from->Next()) {
        RcTagArg *a = (RcTagArg *)e;
        RtStatus r = to->AddArg(a->id, a->name, a->valueType, a->unknown);
        if (r != 4) s |= r;
    }
    return s;
}

RcTagIntBase *RiSMAObjectTypeFind(RtNat32 id) { return smaFindTag(id); }

RtStatus RiSMAObjectWrite(RtNat32 idWord, RcElementHandler *writer, RtNat32 group, RtNat32 extra, void *object) {
    RcTagIntBase *t = smaFindTag(idWord);
    if (!t) return RI_ERR_BAD_ARG;
    // The whole id word is passed on with the type found for it, whereas RiSMAObjectTypeWrite
    // passes the type's plain id. In both, the group keeps its low byte: 0x105 is written as 5.
    return RcTagIntBase::WriteElement(t, idWord, writer, object, group & 0xFFu, extra);
}

RtStatus RiSMAObjectTypeWrite(RcTagIntBase *type, RcElementHandler *writer, RtNat32 group, RtNat32 extra,
                              void *object) {
    if (!type) return RI_ERR_BAD_ARG;
    return RcTagIntBase::WriteElement(type, type->id, writer, object, group & 0xFFu, extra);
}

// The two numberings follow no common rule (type 3 gives tag 4, type 45 gives tag 3), so each pair
// is listed. A type without a tag gives -1, which callers must test before using the result as an
// id.
RtInt32 RiSMATagFromType(RtType type) {
    switch (type) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    case 4: return 5;
    case 5: return 12;
    case 6: return 14;
    case 7: return 6;
    case 8: return 8;
    case 9: return 9;
    case 10: return 17;
    case 23: return 116;
    case 24: return 115;
    case 25: return 117;
    case 26: return 118;
    case 27: return 119;
    case 32: return 121;
    case 37: return 114;
    case 38: return 113;
    case 39: return 13;
    case 41: return 120;
    case 42: return 10;
    case 43: return 11;
    case 44: return 15;
    case 45: return 3;
    case 48: return 16;
    case 49: return 7;
    default: return -1;
    }
}

RtStatus RiSMATypeMapAdd(RtInt32 tag, RtNat32 dataObjectType) {
    SmaModule *m = smaModule();
    if (!m) return RI_ERR_BAD_ARG;
    // The map grows ten pairs at a time: the eleventh pair takes the capacity from 10 to 20. If
    // the growth fails, the old map and both counts stay as they were.
    if (m->typeMapCount == m->typeMapCapacity) {
        SmaTypePair *grown =
            (SmaTypePair *)RiReallocate(m->typeMap, sizeof(SmaTypePair) * (m->typeMapCapacity + 10));
        if (!grown) return RI_ERR_NO_MEMORY;
        m->typeMap = grown;
        m->typeMapCapacity += 10;
    }
    // Pairs are appended without looking for an equal type. RiSMATypeMapFind stops at the first
    // match, so an earlier pair wins over a later one for the same type.
    m->typeMap[m->typeMapCount++] = SmaTypePair{dataObjectType, tag};
    return 0;
}

RtInt32 RiSMATypeMapFind(RtNat32 dataObjectType) {
    SmaModule *m = smaModule();
    RcTagManager::Instance(); // the built-in pairs come with the tag manager
    if (!m) return -1;
    // Just the low 24 bits of both sides count, so 0x1000005 finds the pair stored for 5. The
    // count is read after the tag manager was requested, so pairs added by that request are
    // included.
    for (RtNat32 i = 0; i < m->typeMapCount; ++i)
        if ((m->typeMap[i].dataObjectType & 0xFFFFFFu) == (dataObjectType & 0xFFFFFFu)) return m->typeMap[i].tag;
    return -1;
}

// ---- Attributes and elements --------------------------------------------------------------------

RtStatus RiSMAAttributesSetValue(RcTagAttributes *table, RtNat32 number, const RtData *value, RtInt32 owns) {
    if (!table) return 2;
    // SetValue takes the opposite sense: 0 for a value the table is to own, 1 otherwise.
    return table->SetValue(number, value, owns ? 0 : 1);
}

RtData *RiSMAAttributesGetValue(RcTagAttributes *table, RtNat32 number, RtInt32 keep) {
    // The flag is turned round here too: a nonzero keep reaches GetValue as 0.
    return table ? table->GetValue(number, keep ? 0 : 1) : nullptr;
}

RtStatus RiSMAElementWriteAttributes(RcElementHandler *writer, RtNat32 type, RcTagAttributes *table) {
    if (!writer) return 2; // the table stays with the write-element algorithm that made it
    // The writer consumes the table (it is destroyed whether or not the start succeeded).
    return writer->BeginElement(type, table);
}

// Does nothing with its arguments, so an object-type callback can call it for symmetry after
// writing its attributes.
RtStatus RiSMAElementWriteEnd(RcElementHandler *, RtNat32) { return 0; }

void *RiSMAElementGetUserData(RtArchiveElement *element) { return element ? element->userData : nullptr; }

RtStatus RiSMAElementSetUserData(RtArchiveElement *element, void *datum) {
    if (!element) return RI_ERR_BAD_ARG;
    element->userData = datum;
    return 0;
}

RtArchiveElement *RiSMAElementGetParent(RtArchiveElement *element) { return element ? element->parent : nullptr; }

RcTagAttributes *RiSMAElementGetAttributes(RtArchiveElement *element) {
    // The table stays with the element, and the reader deletes it when the element ends, so the
    // pointer must not be kept beyond that.
    return element ? element->attributes : nullptr;
}

RtData *RiSMAElementGetAttribute(RtArchiveElement *element, RtNat32 number, RtInt32 keep) {
    return element ? element->GetAttribute(number, keep ? 0 : 1) : nullptr;
}

RtStatus RiSMAElementSetObject(RtArchiveElement *element, void *object) {
    return element ? element->SetObject(object) : 2;
}

RtStatus RiSMAElementSetTypedObject(RtArchiveElement *element, RtInt32 tag, void *object) {
    return element ? element->SetTypedObject(tag, object) : 2;
}

RtGenericReference *RiSMAElementGetChildren(RtArchiveElement *element) {
    // The list is a ring and the returned node is the newest child; the oldest is its next.
    // Children still in the ring after the element's end function are kept as unknown elements or
    // released by the reader.
    return element ? element->children : nullptr;
}

RtInt32 RiSMAElementGetType(RtArchiveElement *element) {
    // -1 stands both for a null element and for one without an interpreter.
    return element && element->tag ? (RtInt32)element->tag->id : -1;
}

RtStatus RiSMAElementSetFlags(RtArchiveElement *element, RtNat32 bits) {
    if (!element) return 2;
    // Bits can be added but not cleared. Set from a begin callback, value 2 makes the reader skip
    // everything below the element, and value 1 makes it end all open elements and ignore the rest
    // of the input.
    element->flags |= bits;
    return 0;
}

RcDataSource *RiSMAElementGetSource(RtArchiveElement *element) { return element ? element->source : nullptr; }

RtStatus RiSMAElementRelease(RcUnknownElement *element) {
    if (element) element->ReleaseReference();
    return 0;
}

void RiSMAValueRelease(RtArchiveValue *value) {
    // A type of -1 marks a record without a value. For other types the interpreter registered for
    // the type does the releasing, and if there is none the value is left alone. The record itself
    // stays with the caller.
    if (!value || !value->value || value->type == -1) return;
    RcTagIntBase *t = smaFindTag((RtNat32)value->type);
    if (t) t->ReleaseValue(value);
}

} // extern "C"
