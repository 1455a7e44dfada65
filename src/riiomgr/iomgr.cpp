// iomgr.cpp - the object I/O manager (module 149): query function, module
// record (the kernel context of module 149), controls and callbacks, and the
// object operations, each forwarded to the data-object module's object
// streams (module 112) or to the archive module (module 150).
//
// Choice of form: writing follows the write rule (kind 2 object streams,
// kind 3 archives, kind 1 archives when the object-file version is above
// 0x702FFFF); reading, closing and peeking follow the read rule (kind 1 tries
// object streams first, then archives, until a form answers without failure).
#include <cstring>

#include "quarn/riiomgr.h"
#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "quarn/risysthread.h"
#include "risystem/modentry.h"
#include "quarn/riimage.h"

namespace {

constexpr const char *MODULE_NAME = "riiomgr";
constexpr const char *BUILD_TAG = "riiomgr 7.41.25";
constexpr RtNat32 BUILD_TIME = 0x4017D835u;
constexpr RtNat32 DEFAULT_VERSION = 0x7040300u;
constexpr RtNat32 ARCHIVE_VERSION_ABOVE = 0x702FFFFu;
constexpr RtStatus STATUS_NOT_AVAILABLE = 0x102u;
constexpr RtStatus STATUS_UNKNOWN_CONTROL = 18u;
constexpr RtStatus STATUS_DIFFER = 0x20000000u;

enum Op {
    OP_WRITE = 0,
    OP_NEXT_TYPE,
    OP_READ_SPECIFIC,
    OP_READ,
    OP_OPEN,
    OP_CLOSE,
    OP_FILE_VERSION,
    OP_SET_VERSION,
    OP_DECLARE,
    OP_SET_FUNC,
    OP_GET_FUNC,
    OP_READ_STATUS,
    OP_HAS_STREAM,
    OP_CODEC_SET,
    OP_CODEC_GET,
    OP_COUNT
};

// The callback ids of each operation in modules 112 and 150.
const RtControlId OP_IDS[OP_COUNT][2] = {
    {0x700007u, 0x960007u}, {0x700419u, 0x960419u}, {0x700418u, 0x960418u}, {0x700008u, 0x960008u},
    {0x70041Du, 0x96041Du}, {0x70041Cu, 0x96041Cu}, {0x700019u, 0x960019u}, {0x700413u, 0x960413u},
    {0x700006u, 0x960006u}, {0x700009u, 0x960009u}, {0x700410u, 0x960410u}, {0x700417u, 0x960417u},
    {0x70001Bu, 0x960442u}, {0x700403u, 0x960405u}, {0x700402u, 0x960404u},
};

enum Form { FORM_OBJECT = 0, FORM_ARCHIVE = 1 };

// The module's variables: one record per kernel context.
struct IomState {
    RtNat32 kind;
    RtNat32 version;
    void *fileName;
    RtFunc ops[OP_COUNT][2];
};

IomState *gState = nullptr;

IomState *state() {
    if (!gState) return nullptr;
    IomState *c = (IomState *)RiContext(RI_MODULE_OBJIO);
    return c ? c : gState;
}

RtStatus contextCopy(void *record, void **copy) {
    IomState *c = (IomState *)RiAllocate(sizeof(IomState));
    if (!c) return RI_ERR_NO_MEMORY;
    memcpy(c, record, sizeof *c);
    *copy = c;
    return 0;
}

RtStatus contextDestroy(void *record) {
    RiDeallocate(record);
    return 0;
}

// Fetches the operations from the two modules; answers whether any is present.
bool fillOperations(IomState *s) {
    bool any = false;
    for (int f = 0; f < 2; ++f) {
        RtModuleId module = f == FORM_OBJECT ? RI_MODULE_DATAOBJ : RI_MODULE_ARCHIVE;
        bool present = RiModuleIsInitialised(module, 0) == RI_OK;
        for (int op = 0; op < OP_COUNT; ++op) s->ops[op][f] = present ? RiCallBackGet(OP_IDS[op][f]) : nullptr;
        any = any || present;
    }
    return any;
}

bool formPresent(const IomState *s, int form) { return s->ops[OP_OPEN][form] != nullptr; }

// The form that writes under the write rule; -1 for an unknown kind.
int writeForm(const IomState *s) {
    switch (s->kind) {
    case RI_IOM_KIND_OBJECT_STREAMS: return FORM_OBJECT;
    case RI_IOM_KIND_ARCHIVES: return FORM_ARCHIVE;
    case RI_IOM_KIND_AUTOMATIC: return s->version > ARCHIVE_VERSION_ABOVE ? FORM_ARCHIVE : FORM_OBJECT;
    default: return -1;
    }
}

// The read rule: calls `call` with each candidate form's function in order
// until one answers without the failure bit. The last status; 2 when no
// function was present or the kind is unknown.
template <class F> RtStatus readRule(Op op, F call) {
    IomState *s = state();
    if (!s) return 2;
    int forms[2];
    int n = 0;
    switch (s->kind) {
    case RI_IOM_KIND_OBJECT_STREAMS: forms[n++] = FORM_OBJECT; break;
    case RI_IOM_KIND_ARCHIVES: forms[n++] = FORM_ARCHIVE; break;
    case RI_IOM_KIND_AUTOMATIC:
        forms[n++] = FORM_OBJECT;
        forms[n++] = FORM_ARCHIVE;
        break;
    default: return 2;
    }
    RtStatus last = 2;
    for (int i = 0; i < n; ++i) {
        // The kind may change in a callback: automatic mode falls back only while it stays automatic.
        if (i > 0 && s->kind != RI_IOM_KIND_AUTOMATIC) break;
        RtFunc f = s->ops[op][forms[i]];
        if (!f) continue;
        last = call(f);
        if (!(last & RI_FAILED_BIT)) return last;
    }
    return last;
}

RtFunc objectOp(Op op) {
    IomState *s = state();
    return s ? s->ops[op][FORM_OBJECT] : nullptr;
}

RtStatus moduleStart() {
    if (gState) return 0;
    IomState *s = (IomState *)RiAllocate(sizeof(IomState));
    if (!s) return RI_ERR_NO_MEMORY;
    memset(s, 0, sizeof *s);
    s->version = DEFAULT_VERSION;
    RtStatus r = RiContextRegister(RI_MODULE_OBJIO, s, contextCopy, contextDestroy, nullptr);
    if (r) {
        RiDeallocate(s);
        return r;
    }
    if (!fillOperations(s)) {
        RiContextUnregister(RI_MODULE_OBJIO);
        RiDeallocate(s);
        return 2;
    }
    gState = s;
    s->kind = RI_IOM_KIND_AUTOMATIC;
    // The three built-in codecs go to both forms; an id already listed is left as it is.
    RiImageCodecSetCallBack(1, RiImageCodecRawEncode, RiImageCodecRawDecode);
    RiImageCodecSetCallBack(2, RiImageCodecZlibEncode, RiImageCodecZlibDecode);
    RiImageCodecSetCallBack(3, RiImageCodecJpegEncode, RiImageCodecJpegDecode);
    return 0;
}

RtStatus moduleTerminate() {
    if (!gState) return 0;
    IomState *s = gState;
    gState = nullptr;
    RtStatus r = RiContextUnregister(RI_MODULE_OBJIO);
    RiDeallocate(s);
    return r;
}

// Modules started after this one publish their operations now.
RtStatus moduleUpdate() {
    IomState *s = state();
    if (s) fillOperations(s);
    return 0;
}

RtStatus controlSet(RtControlId id, const RtData *value) {
    IomState *s = state();
    if (!s) return RI_NOT_STARTED;
    if (!value) return RI_ERR_BAD_ARG;
    switch (id) {
    case RI_CONTROL_IOM_STREAM_KIND: {
        RtNat32 k = value->u.n32;
        if (k == s->kind) return 0;
        if (k == RI_IOM_KIND_AUTOMATIC) {
            s->kind = k;
            return 0;
        }
        if (k == RI_IOM_KIND_OBJECT_STREAMS || k == RI_IOM_KIND_ARCHIVES) {
            if (!formPresent(s, k == RI_IOM_KIND_OBJECT_STREAMS ? FORM_OBJECT : FORM_ARCHIVE))
                return STATUS_NOT_AVAILABLE;
            s->kind = k;
            return 0;
        }
        return RI_ERR_BAD_ARG;
    }
    case RI_CONTROL_IOM_VERSION: s->version = value->u.n32; return 0;
    case RI_CONTROL_IOM_FILE_NAME: s->fileName = value->u.ptr; return 0;
    default: return STATUS_UNKNOWN_CONTROL;
    }
}

RtStatus controlGet(RtControlId id, RtData *value) {
    IomState *s = state();
    if (!s) return RI_NOT_STARTED;
    if (!value) return RI_ERR_BAD_ARG;
    switch (id) {
    case RI_CONTROL_IOM_STREAM_KIND:
        memset(value, 0, sizeof *value);
        value->type = RI_TYPE_ENUM;
        value->u.n32 = s->kind;
        return 0;
    case RI_CONTROL_IOM_VERSION:
        memset(value, 0, sizeof *value);
        value->type = RI_TYPE_ENUM;
        value->u.n32 = s->version;
        return 0;
    case RI_CONTROL_IOM_FILE_NAME:
        memset(value, 0, sizeof *value);
        value->type = RI_TYPE_GENERICPTR;
        value->u.ptr = s->fileName;
        return 0;
    default: return STATUS_UNKNOWN_CONTROL;
    }
}

RtFunc publishedFunction(RtControlId id) {
    switch (id) {
    case 0x950006u: return (RtFunc)RiObjectDeclare;
    case 0x950007u: return (RtFunc)RiObjectWrite;
    case 0x950008u: return (RtFunc)RiObjectRead;
    case 0x950009u: return (RtFunc)RiObjectSetFunc;
    case 0x950019u: return (RtFunc)RiObjectGetVersion;
    case 0x950410u: return (RtFunc)RiObjectGetFunc;
    case 0x950413u: return (RtFunc)RiObjectSetVersion;
    case 0x950417u: return (RtFunc)RiObjectGetReadStatus;
    case 0x950418u: return (RtFunc)RiObjectReadSpecific;
    case 0x950419u: return (RtFunc)RiObjectGetNextObjectType;
    case 0x95041Cu: return (RtFunc)RiObjectClose;
    case 0x95041Du: return (RtFunc)RiObjectOpen;
    case 0x95041Eu: return (RtFunc)RiImageCodecGetCallBack;
    case 0x95041Fu: return (RtFunc)RiImageCodecSetCallBack;
    default: return nullptr;
    }
}

// Sets a byte function into the slot of each module present (the OR of their statuses).
RtStatus setMirrored(IomState *s, RtControlId objectId, RtControlId archiveId, RtFunc f) {
    RtStatus r = 0;
    bool any = false;
    if (formPresent(s, FORM_OBJECT)) {
        r |= RiCallBackSet(objectId, f);
        any = true;
    }
    if (formPresent(s, FORM_ARCHIVE)) {
        r |= RiCallBackSet(archiveId, f);
        any = true;
    }
    return any ? r : 2;
}

// Module 112's function (the archive's when 112 is absent); 0x20000000 when they differ.
RtStatus getMirrored(IomState *s, RtControlId objectId, RtControlId archiveId, RtFunc *out) {
    bool o = formPresent(s, FORM_OBJECT), a = formPresent(s, FORM_ARCHIVE);
    RtFunc fo = o ? RiCallBackGet(objectId) : nullptr;
    RtFunc fa = a ? RiCallBackGet(archiveId) : nullptr;
    if (!o && !a) return 2;
    *out = o ? fo : fa;
    return (o && a && fo != fa) ? STATUS_DIFFER : 0;
}

RtStatus moduleCallBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (!function) return RI_ERR_BAD_ARG;
    IomState *s = state();
    if (!s) return RI_NOT_STARTED;
    bool set = mode == 1;
    switch (id) {
    case 0x950001u:
        return set ? setMirrored(s, 0x700002u, 0x960002u, *function) : getMirrored(s, 0x700002u, 0x960002u, function);
    case 0x950002u:
        return set ? setMirrored(s, 0x700001u, 0x960001u, *function) : getMirrored(s, 0x700001u, 0x960001u, function);
    case 0x950003u: case 0x950004u: case 0x950005u: {
        RtControlId archiveId = 0x960000u | (id & 0xFFFFu);
        if (!formPresent(s, FORM_ARCHIVE)) return 2;
        if (set) return RiCallBackSet(archiveId, *function);
        *function = RiCallBackGet(archiveId);
        return 0;
    }
    default: break;
    }
    RtFunc f = publishedFunction(id);
    if (!f) return 2;
    if (set) return RI_ERR_BAD_ARG;
    *function = f;
    return 0;
}

const RtModuleDescription ioManagerModule = {
    .id = RI_MODULE_OBJIO,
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

extern "C" {

RtStatus RiEntryIOManager(RtNat32 query, RtData *answer) { return RiModuleAnswerQuery(&ioManagerModule, query, answer); }

RtStatus RiObjectOpen(void *file, RtNat32 flags) {
    if (!file) return 2;
    IomState *s = state();
    if (!s) return 2;
    if (flags == RI_OBJECT_OPEN_WRITE) {
        int form = writeForm(s);
        RtObjectOpenFunc open = form < 0 ? nullptr : (RtObjectOpenFunc)s->ops[OP_OPEN][form];
        return open ? open(file, flags) : RI_ERR_BAD_ARG;
    }
    if (flags != RI_OBJECT_OPEN_READ) return RI_ERR_BAD_ARG;
    return readRule(OP_OPEN, [&](RtFunc f) { return ((RtObjectOpenFunc)f)(file, flags); });
}

RtStatus RiObjectClose(void *file) {
    if (!file) return 2;
    // A handle the object form holds a stream for is closed by that form
    // alone: a failure while finishing it (a read or write that failed) is
    // the answer, not the archive form's success for a handle it never had.
    IomState *s = state();
    if (s && s->kind == RI_IOM_KIND_AUTOMATIC) {
        auto has = (RtStatus(*)(void *, void **))s->ops[OP_HAS_STREAM][FORM_OBJECT];
        RtFunc close = s->ops[OP_CLOSE][FORM_OBJECT];
        if (has && close && !(has(file, nullptr) & RI_FAILED_BIT)) return ((RtObjectCloseFunc)close)(file);
    }
    return readRule(OP_CLOSE, [&](RtFunc f) { return ((RtObjectCloseFunc)f)(file); });
}

RtStatus RiObjectWrite(void *file, RtObjectRecord *record) {
    IomState *s = state();
    if (!s) return 2;
    if (!file || !record) return 2;
    int form = writeForm(s);
    RtObjectRecordWriteFunc write = form < 0 ? nullptr : (RtObjectRecordWriteFunc)s->ops[OP_WRITE][form];
    return write ? write(file, record) : RI_ERR_FAILURE | 0x10u;
}

RtStatus RiObjectRead(void *file, RtObjectRecord *record) {
    if (!file || !record) return 2;
    return readRule(OP_READ, [&](RtFunc f) { return ((RtObjectRecordReadFunc)f)(file, record); });
}

RtStatus RiObjectReadSpecific(void *file, RtNat32 type, RtObjectRecord *record) {
    if (!file || !record) return 2;
    return readRule(OP_READ_SPECIFIC,
                    [&](RtFunc f) { return ((RtObjectReadSpecificFunc)f)(file, type, record); });
}

RtStatus RiObjectGetNextObjectType(void *file, RtNat32 *type) {
    if (!type) return 2;
    *type = 0;
    if (!file) return 2;
    RtStatus r = readRule(OP_NEXT_TYPE, [&](RtFunc f) { return ((RtObjectNextTypeFunc)f)(file, type); });
    if (r & RI_FAILED_BIT) *type = 0;
    // The compression flag is a matter of the stream, not of the record.
    *type &= ~0x2000000u;
    return r;
}

RtStatus RiObjectGetReadStatus(void *file) {
    RtObjectReadStatusFunc f = (RtObjectReadStatusFunc)objectOp(OP_READ_STATUS);
    return f ? f(file) : 2;
}

RtNat32 RiObjectGetVersion(void *file, RtNat32 type) {
    RtObjectFileVersionFunc f = (RtObjectFileVersionFunc)objectOp(OP_FILE_VERSION);
    return f ? f(file, type) : 0;
}

RtStatus RiObjectSetVersion(RtNat32 type, RtNat32 version) {
    RtObjectSetVersionFunc f = (RtObjectSetVersionFunc)objectOp(OP_SET_VERSION);
    return f ? f(type, version) : 2;
}

RtStatus RiObjectDeclare(RtNat32 type, RtNat32 version, RtObjectWriteFunc write, RtObjectReadFunc read,
                         RtObjectCreateFunc create, RtObjectDestroyFunc destroy) {
    RtObjectDeclareFunc f = (RtObjectDeclareFunc)objectOp(OP_DECLARE);
    return f ? f(type, version, write, read, create, destroy) : 2;
}

RtStatus RiObjectSetFunc(RtNat32 type, RtNat32 kind, RtFunc function) {
    RtObjectSetFuncFunc f = (RtObjectSetFuncFunc)objectOp(OP_SET_FUNC);
    return f ? f(type, kind, function) : 2;
}

RtFunc RiObjectGetFunc(RtNat32 type, RtNat32 kind) {
    RtObjectGetFuncFunc f = (RtObjectGetFuncFunc)objectOp(OP_GET_FUNC);
    return f ? f(type, kind) : nullptr;
}

RtStatus RiImageCodecSetCallBack(RtNat32 codec, RtImageEncodeFunc encode, RtImageDecodeFunc decode) {
    IomState *s = state();
    if (!s) return 2;
    typedef RtStatus (*SetFunc)(RtNat32, RtFunc, RtFunc);
    RtStatus r = 0;
    bool any = false;
    for (int form = 0; form < 2; ++form) {
        SetFunc f = (SetFunc)s->ops[OP_CODEC_SET][form];
        if (!f) continue;
        any = true;
        r |= f(codec, (RtFunc)encode, (RtFunc)decode);
    }
    return any ? r : 2;
}

RtStatus RiImageCodecGetCallBack(RtNat32 codec, RtImageEncodeFunc *encode, RtImageDecodeFunc *decode) {
    if (encode) *encode = nullptr;
    if (decode) *decode = nullptr;
    typedef RtStatus (*GetFunc)(RtNat32, RtImageEncodeFunc *, RtImageDecodeFunc *);
    GetFunc f = (GetFunc)objectOp(OP_CODEC_GET);
    if (!f) return 2;
    RtImageEncodeFunc e = nullptr;
    RtImageDecodeFunc d = nullptr;
    RtStatus r = f(codec, &e, &d);
    if (encode) *encode = e;
    if (decode) *decode = d;
    return r;
}

} // extern "C"
