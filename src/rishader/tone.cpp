// tone.cpp - the shading module's tone part in the module's life: the tone,
// clamping and background settings with their controls, the part's start,
// end and thread copies, and its entries of the function table and of the
// name bindings.
#include "quarn/rigeom.h"
#include "quarn/ritone.h"
#include "rishader/shadint.h"

namespace {

// Converts into a local first, so a value that shDoubleOf cannot turn into a double gives
// SH_REFUSED and leaves the old setting in place.
RtStatus setDouble(RtDouble *slot, const RtData *value) {
    RtDouble d;
    if (!shDoubleOf(value, &d)) return SH_REFUSED;
    *slot = d;
    return 0;
}

} // namespace

// Overwrites the list pointers without freeing anything, so it must not run on a state that still
// owns an inverse list. The status answered is that of the anti-aliasing record alone; started
// becomes 1 whatever that status is.
RtStatus shToneStart(RtShadingState *s) {
    ShTone &t = s->tone;
    // RiToneListSet hands the old inverse list to the destroy call before it builds a new one, so
    // the pointer must start as null.
    t.toneList = t.inverseList = nullptr;
    t.clamping = 1;
    t.clampValue = 1;
    t.backgroundIntensity = t.foregroundIntensity = 1;
    t.backgroundToneMode = t.foregroundToneMode = 2;
    t.backgroundToned = t.foregroundToned = 1;
    shToneBackgroundStart(s);
    RtStatus st = shAARecordCreate(s);
    t.started = 1;
    return st;
}

RtStatus shToneTerminate(RtShadingState *s) {
    ShTone &t = s->tone;
    // The tone list is the caller's; the inverse list is the state's own.
    RiGenericReferenceDestroy(t.inverseList, nullptr);
    // The null callback above frees the list's nodes but leaves the shaders alone. Clearing the
    // pointers makes later gets answer null instead of freed nodes.
    t.inverseList = nullptr;
    t.toneList = nullptr;
    t.background = t.foreground = nullptr;
    const RtStatus st = shAARecordTerminate(s);
    t.started = 0;
    return st;
}

RtStatus shToneCopy(RtShadingState *copy, const RtShadingState *original) {
    // The lists and shaders are shared and only read while threads shade;
    // the anti-aliasing record is the thread's own.
    copy->tone.aa = nullptr;
    // The byte copy carried over the original's record pointer. It is cleared before this test, so
    // neither early return nor a failed copy leaves the thread holding a record that shToneFree
    // would release from under the original.
    if (!original->tone.aa) return 0;
    copy->tone.aa = shAARecordCopy(original->tone.aa);
    return copy->tone.aa ? 0 : SH_NO_MEMORY;
}

// Releases the record alone: the inverse list is shared with the original state, and
// shToneTerminate destroys it there.
RtStatus shToneFree(RtShadingState *copy) {
    const RtStatus st = shAARecordRelease(copy->tone.aa);
    copy->tone.aa = nullptr;
    return st;
}

RtStatus shToneControlSet(RtShadingState *s, RtControlId id, const RtData *value) {
    ShTone &t = s->tone;
    switch (id) {
    // Stores 0 or 1 whatever number comes in, so 5 reads back as 1. RiToneListAutoSetup holds this
    // field at 0 during its run and then restores it.
    case RI_CONTROL_SHADING_CLAMPING: t.clamping = value->u.n32 != 0; return 0;
    case RI_CONTROL_SHADING_CLAMP_VALUE: return setDouble(&t.clampValue, value);
    case RI_CONTROL_SHADING_BACKGROUND_INTENSITY: return setDouble(&t.backgroundIntensity, value);
    case RI_CONTROL_SHADING_FOREGROUND_INTENSITY: return setDouble(&t.foregroundIntensity, value);
    // The two tone modes are kept as given, so a get answers the same number.
    case RI_CONTROL_SHADING_BACKGROUND_TONE: t.backgroundToneMode = value->u.n32; return 0;
    case RI_CONTROL_SHADING_FOREGROUND_TONE: t.foregroundToneMode = value->u.n32; return 0;
    default: return SH_NOT_MINE;
    }
}

// The answer is built in a local and copied out only for a known id; with SH_NOT_MINE the caller's
// value stays untouched.
RtStatus shToneControlGet(RtShadingState *s, RtControlId id, RtData *value) {
    const ShTone &t = s->tone;
    RtData d{};
    switch (id) {
    case RI_CONTROL_SHADING_CLAMPING: d.type = RI_TYPE_BOOLEAN, d.u.n32 = t.clamping; break;
    case RI_CONTROL_SHADING_CLAMP_VALUE: d.type = RI_TYPE_DOUBLE, d.u.d = t.clampValue; break;
    case RI_CONTROL_SHADING_BACKGROUND_INTENSITY: d.type = RI_TYPE_DOUBLE, d.u.d = t.backgroundIntensity; break;
    case RI_CONTROL_SHADING_FOREGROUND_INTENSITY: d.type = RI_TYPE_DOUBLE, d.u.d = t.foregroundIntensity; break;
    case RI_CONTROL_SHADING_BACKGROUND_TONE: d.type = RI_TYPE_ENUM, d.u.n32 = t.backgroundToneMode; break;
    case RI_CONTROL_SHADING_FOREGROUND_TONE: d.type = RI_TYPE_ENUM, d.u.n32 = t.foregroundToneMode; break;
    default: return SH_NOT_MINE;
    }
    *value = d;
    return 0;
}

// The table holds a single pointer type, so a function must be cast back to its real signature
// before it is called.
#define F(f) ((RtFunc)(f))
const ShFunction shToneFunctions[] = {
    {0x5054Fu, F(RiShaderEvaluateInverseTone)},
    {0x50550u, F(RiShaderEvaluateTone)},
    {0x5055Fu, F(RiEmptyPixelShade)},
    {0x5057Du, F(RiToneListAutoSetup)},
    {0x5057Eu, F(RiInverseToneShade)},
    {0x5057Fu, F(RiToneShade)},
    {0x50580u, F(RiToneInverseListGet)},
    {0x50581u, F(RiToneListGet)},
    {0x50582u, F(RiToneListSet)},
    {0x50583u, F(RiForegroundGet)},
    {0x50584u, F(RiForegroundSet)},
    {0x50585u, F(RiBackgroundGet)},
    {0x50586u, F(RiBackgroundSet)},
    {0x50599u, F(RiShaderReferenceCopy)},
    {0x5059Au, F(RiShaderReferenceRemove)},
    {0x5059Bu, F(RiShaderReferenceAppend)},
    {0x5059Cu, F(RiShaderReferenceDestroy)},
    {0x5059Du, F(RiShaderReferenceCreate)},
    {0, nullptr},
};
#undef F

// RiShaderListCreate is bound here by name but has no entry in the function table above.
const vmstub::Binding shToneNames[] = {
    VMSTUB_BIND(RiBackgroundGet),
    VMSTUB_BIND(RiBackgroundSet),
    VMSTUB_BIND(RiEmptyPixelShade),
    VMSTUB_BIND(RiForegroundGet),
    VMSTUB_BIND(RiForegroundSet),
    VMSTUB_BIND(RiInverseToneShade),
    VMSTUB_BIND(RiShaderEvaluateInverseTone),
    VMSTUB_BIND(RiShaderEvaluateTone),
    VMSTUB_BIND(RiShaderListCreate),
    VMSTUB_BIND(RiShaderReferenceAppend),
    VMSTUB_BIND(RiShaderReferenceCopy),
    VMSTUB_BIND(RiShaderReferenceCreate),
    VMSTUB_BIND(RiShaderReferenceDestroy),
    VMSTUB_BIND(RiShaderReferenceRemove),
    VMSTUB_BIND(RiToneInverseListGet),
    VMSTUB_BIND(RiToneListAutoSetup),
    VMSTUB_BIND(RiToneListGet),
    VMSTUB_BIND(RiToneListSet),
    VMSTUB_BIND(RiToneShade),
    {nullptr, nullptr},
};
