// module.cpp - the transforms module's entry (module 15, "rixform"): the
// query function, the state record with its free lists, built-in classes
// and temporaries, the start, update, purge and terminate handlers, the
// group control and the callback table through which other modules reach
// the module's functions by id.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "risystem/modentry.h"
#include "rixform/xformint.h"

namespace {

constexpr const char *MODULE_NAME = "rixform";
constexpr const char *BUILD_TAG = "rixform 7.41.25";
constexpr RtNat32 BUILD_TIME = 0x4017D7A2u;

XfState *g_state = nullptr;

#define F(f) ((RtFunc)(f))

struct Entry {
    RtControlId id;
    RtFunc function;
};

const Entry TABLE[] = {
    {0xF0001, F(RiTransformPoint)},         {0xF0002, F(RiTransformBounds)},
    {0xF0003, F(RiTransformCreate)},        {0xF0004, F(RiTransformCopy)},
    {0xF0005, F(RiTransformConcatenate)},   {0xF0006, F(RiPrimitiveSetTransform)},
    {0xF0007, F(RiTransformDestroy)},       {0xF0008, F(RiTransformInversePoint)},
    {0xF0009, F(RiTransformVector)},        {0xF000A, F(RiTransformGetType)},
    {0xF000B, F(RiTransformNormal)},        {0xF000C, F(RiTransformInverseNormal)},
    {0xF000D, F(RiTransformInverseVector)}, {0xF000E, F(RiTransformUpdate)},
    {0xF000F, F(RiTransformAssign)},        {0xF0010, F(RiPrimitiveGetTransform)},
    {0xF0402, F(RiTransformDebug)},         {0xF0403, F(RiTransformGetComponents)},
    {0xF0404, F(RiTransformMirror)},        {0xF0405, F(RiTransformRotateMatrix)},
    {0xF0406, F(RiTransformSkew)},          {0xF0407, F(RiTransformScale)},
    {0xF0408, F(RiTransformRotateAxis)},    {0xF0409, F(RiTransformTranslate)},
    {0xF040A, F(RiTransformInverseDoubleNormal)}, {0xF040B, F(RiTransformInverseDoublePoint)},
    {0xF040C, F(RiTransformDoublePlaneEquation)}, {0xF040D, F(RiTransformDoublePlane)},
    {0xF040E, F(RiTransformDoubleHPoint)},  {0xF040F, F(RiTransformDoubleVector)},
    {0xF0410, F(RiTransformDoubleNormal)},  {0xF0411, F(RiTransformDoublePoint)},
    {0xF0416, F(RiTransformPlaneEquation)}, {0xF0417, F(RiTransformPlane)},
    {0xF0418, F(RiTransformHPoint)},        {0xF041D, F(RiTransformInvert)},
    {0xF041F, F(RiTransformReset)},         {0xF0420, F(RiTransformGetMatrix)},
    {0xF0422, F(RiTransformSetType)},       {0xF0423, F(RiTransformCreateProcedural)},
    {0xF0424, F(RiTransformClassDestroy)},  {0xF0425, F(RiTransformClassSetCallBack)},
    {0xF0426, F(RiTransformClassSetName)},  {0xF0427, F(RiTransformClassCreate)},
    {0xF042B, F(RiTransformDefine)},
};

RtStatus moduleCallBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (!function) return XF_REFUSED;
    if (mode == 1) return XF_REFUSED;
    for (const Entry &e : TABLE)
        if (e.id == id) {
            *function = e.function;
            return 0;
        }
    return XF_REFUSED;
}

RtStatus controlSet(RtControlId id, const RtData *value) {
    XfState *s = g_state;
    if (id != RI_CONTROL_TRANSFORM_GROUP || !value || !s) return XF_REFUSED;
    s->groupControl = value->u.n32;
    return 0;
}

RtStatus controlGet(RtControlId id, RtData *value) {
    XfState *s = g_state;
    if (id != RI_CONTROL_TRANSFORM_GROUP || !value || !s) return XF_REFUSED;
    *value = RtData{};
    value->type = RI_TYPE_BOOLEAN;
    value->u.n32 = s->groupControl;
    return 0;
}

RtFreeList *makeList(RtFreeList **slot, RtControlId id, size_t size) {
    if (*slot) return nullptr;
    *slot = RiFreeListCreate(id, (RtNat32)size);
    return *slot;
}

RtStatus moduleTerminate();

RtStatus moduleStart() {
    if (g_state) return XF_REFUSED;
    auto *s = (XfState *)RiAllocate(sizeof(XfState));
    if (!s) return XF_NO_MEMORY;
    std::memset((void *)s, 0, sizeof *s);
    g_state = s;
    // 2: transforms, the identity class and the identity temporary.
    if (!makeList(&s->transforms, 0xF0001u, sizeof(RtTransform))) return XF_NO_MEMORY;
    xfIdentityClassInit(s, &s->identityClass);
    s->identityTemp.cls = &s->identityClass;
    // 3: the "transform" property.
    RtStatus st = xfPropertyDeclare(s);
    if (RI_STATUS_FAILED(st)) return st;
    // 4: linear blocks, the linear class and the linear temporary.
    if (!makeList(&s->linears, 0xF0002u, sizeof(XfLinear))) return XF_NO_MEMORY;
    xfLinearClassInit(s, &s->linearClass);
    s->linearTemp.cls = &s->linearClass;
    s->linearTemp.data = &s->linearTempData;
    // 5: procedural data and classes, the general class.
    if (!makeList(&s->procData, 0xF0004u, sizeof(XfProcData))) return XF_NO_MEMORY;
    if (!makeList(&s->classes, 0xF0003u, sizeof(RtTransformClass))) return XF_NO_MEMORY;
    xfGeneralClassInit(s, &s->generalClass);
    // 6: list nodes and the list class.
    if (!makeList(&s->listNodes, 0xF0005u, sizeof(XfListNode))) return XF_NO_MEMORY;
    xfListClassInit(s, &s->listClass);
    // 7: motion records and the linear-motion class.
    if (!makeList(&s->motions, 0xF0010u, sizeof(XfMotion))) return XF_NO_MEMORY;
    if (xfMotionClassCreate(s) != 0) {
        RiFreeListDestroy(s->motions);
        s->motions = nullptr;
        return XF_NO_MEMORY;
    }
    return 0;
}

RtStatus moduleUpdate() {
    XfState *s = g_state;
    if (!s) return 0;
    RtStatus st = xfRegisterStoredForms(s);
    if (RI_STATUS_FAILED(st)) return st;
    return xfBindNames();
}

RtStatus modulePurge() {
    XfState *s = g_state;
    if (!s) return XF_REFUSED;
    RtFreeList *lists[] = {s->transforms, s->linears, s->procData, s->classes, s->listNodes, s->motions};
    for (RtFreeList *l : lists) {
        if (!l) continue;
        RtStatus st = RiFreeListPurge(l);
        if (RI_STATUS_FAILED(st)) return st;
    }
    return 0;
}

RtStatus moduleTerminate() {
    XfState *s = g_state;
    if (!s) return 0;
    g_state = nullptr;
    if (s->live) {
        // Transforms are still held (by primitives, lists or callers): their
        // records, classes and data must stay valid, so the state is kept until
        // the last of them is released; a new start makes a fresh state.
        s->retired = 1;
        return 0;
    }
    xfStateFree(s);
    return 0;
}

const RtModuleDescription transformsModule = {
    .id = RI_MODULE_TRANSFORMS,
    .name = MODULE_NAME,
    .buildTag = BUILD_TAG,
    .buildTime = BUILD_TIME,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = moduleStart,
    .purge = modulePurge,
    .terminate = moduleTerminate,
    .update = moduleUpdate,
    .callBack = moduleCallBack,
};

} // namespace

XfState *xfState() { return g_state; }

// Frees the state record and everything it owns: the motion free list and the
// linear-motion class, list nodes, procedural data and classes, linear
// blocks, transforms.
void xfStateFree(XfState *s) {
    if (!s) return;
    if (s == g_state) g_state = nullptr;
    RtFreeList *lists[] = {s->motions, s->listNodes, s->procData, s->classes, s->linears, s->transforms};
    for (RtFreeList *l : lists)
        if (l) RiFreeListDestroy(l);
    RiDeallocate(s);
}

extern "C" RtStatus RiEntryTransforms(RtNat32 query, RtData *answer) {
    return RiModuleAnswerQuery(&transformsModule, query, answer);
}
