// vmnames.cpp - the session manager's public functions by name in the bytecode
// machine's native registry ("RiApplicationGetThreadID" first: it is the probe that keeps
// the list from being registered twice).
#include "quarn/risesman.h"
#include "risesman/tree/smentity.h"
#include "risesman/appearance/smrstyle.h"
#include "risystem/vmstub.h"

namespace {

// The shader-index names take and give 16-bit indices: only the low half of
// an index word is passed on, and an index result is zero-extended.
RtNat16 shaderGetIndex(RtShader *shader) { return (RtNat16)RiShaderGetIndex(shader); }
// The cast keeps the low 16 bits of the result, so an index word of 0x00012345 would come out as
// 0x2345.
RtNat16 shaderStringGetIndex(RtConstGString first, RtConstGString second, RtConstGString third) {
    return (RtNat16)RiShaderStringGetIndex(first, second, third);
}
RtShader *shaderCreateByIndex(RtNat32 shaderClass, RtNat16 index) { return RiShaderCreateByIndex(shaderClass, index); }
// Only the index given is narrowed; the four result pointers are passed on as they are, and the
// list handed out through indices has 16-bit entries.
RtStatus shaderEnquireByIndex(RtNat16 index, RtNat32 *shaderClass, RtNat32 *flags, RtNat32 *count, RtNat16 **indices) {
    return RiShaderEnquireByIndex(index, shaderClass, flags, count, indices);
}
RtStatus shaderEnumGetIndices(RtNat16 index, RtNat32 *count, RtNat16 **indices) {
    return RiShaderEnumGetIndices(index, count, indices);
}
RtConstGString shaderIndexGetString(RtNat16 index) { return RiShaderIndexGetString(index); }
RtStatus shaderQueryArgByIndex(RtShader *shader, RtNat16 index, RtNat32 query, RtData *value) {
    return RiShaderQueryArgByIndex(shader, index, query, value);
}
RtStatus shaderSetArgByIndex(RtShader *shader, RtNat16 index, const RtData *value) {
    return RiShaderSetArgByIndex(shader, index, value);
}

// "RiEntityRefGetEntity" and "RiEntityRefGetNext" call nothing: they read the
// first or the second word of the reference-list node they are given (none
// for no node).
template <bool NEXT> RtNat32 refWord(const RtData *a, RtNat32 count, RtData *r);
// Initialising this variable records the stub's shape under its address: it has a result and takes
// one argument. The forward declaration above is needed because the initialiser names refWord
// before its body. The same two values are given to describe() in the body, so change both
// together.
template <bool NEXT> const bool refWordShaped = RiVMStubShapeSet(refWord<NEXT>, true, 1) == 0;
template <bool NEXT> RtNat32 refWord(const RtData *a, RtNat32 count, RtData *r) {
    (void)&refWordShaped<NEXT>;
    // This must come before the argument checks: when describe() takes the call, the stub returns
    // 0 without reading an argument or a node.
    if (vmstub::describe(a, count, r, true, 1)) return 0;
    // The count and the array are checked before a[0] is read, so a call with no argument is
    // refused instead of reading past the list.
    if (count < 1 || !a) return vmstub::refuse(r);
    bool ok = true;
    // ok starts true and turns false when the argument cannot be converted. That is a refusal,
    // whereas a null node is a valid argument and gives a null result.
    auto node = vmstub::argument<const RtEntityRef *>(a[0], vmstub::activeTranslator(), ok);
    if (!ok) return vmstub::refuse(r);
    // The choice is made at compile time, so each of the two instantiations holds one read and
    // writes its own pointer type.
    if constexpr (NEXT) return vmstub::writeResult<RtEntityRef *>(node ? node->next : nullptr, r);
    else return vmstub::writeResult<RtEntity *>(node ? node->entity : nullptr, r);
}
#define B(f) VMSTUB_BIND(f)
// Each entry pairs a name with its stub. The B entries bind the public function itself; the
// written-out pairs are for names that need a wrapper from above, so putting one of those back to
// B would bypass the 16-bit index handling or the direct node read. Entries stand in byte order,
// capitals before small letters: RiEntityCreateRPCObject precedes RiEntityCreateRadiosityControl.
const vmstub::Binding NAMES[] = {
    B(RiApplicationGetThreadID), B(RiApplicationModifyPath), B(RiEntityAssign), B(RiEntityClassCreate),
    B(RiEntityClassDestroy), B(RiEntityClassGetAttribute), B(RiEntityClassGetType), B(RiEntityClassSetAttribute),
    B(RiEntityClassSetCallBack), B(RiEntityCopy), B(RiEntityCreate), B(RiEntityCreateArchive),
    B(RiEntityCreateBackground), B(RiEntityCreateCopy), B(RiEntityCreateDecal), B(RiEntityCreateDirectory),
    B(RiEntityCreateEnvironment), B(RiEntityCreateForeground), B(RiEntityCreateLight),
    B(RiEntityCreateLightStudio), B(RiEntityCreateMaterial), B(RiEntityCreatePlugIn), B(RiEntityCreatePrimitive),
    B(RiEntityCreateRPCObject), B(RiEntityCreateRadiosityControl), B(RiEntityCreateRadiosityRef),
    B(RiEntityCreateReference), B(RiEntityCreateRenderStyle), B(RiEntityCreateScene), B(RiEntityCreateScenery),
    B(RiEntityCreateScheme), B(RiEntityCreateSession), B(RiEntityCreateSessionView), B(RiEntityCreateShader),
    B(RiEntityCreateTextureSpace), B(RiEntityCreateView), B(RiEntityDebug), B(RiEntityDestroy), B(RiEntityFind),
    B(RiEntityGetChildren), B(RiEntityGetType), B(RiEntityGetUserData), B(RiEntityGetVariable), B(RiEntityIsLeaf),
    B(RiEntityIsType), B(RiEntityLink), B(RiEntityMaskFlagOperation), B(RiEntityMaskGetFlags),
    B(RiEntityMaskOperation), B(RiEntityMerge), B(RiEntityPurge), B(RiEntityRead), B(RiEntityRefDestroy),
    {"RiEntityRefGetEntity", refWord<false>}, {"RiEntityRefGetNext", refWord<true>}, B(RiEntityRefPrepend),
    B(RiEntityRestore), B(RiEntitySave), B(RiEntitySetEntity), B(RiEntitySetUserData), B(RiEntitySetVariable),
    B(RiEntityUpdate), B(RiEntityWrite), B(RiEntrySessionManager), B(RiGStringCreate), B(RiGStringDestroy),
    B(RiMessageIdGetGString), B(RiPrimitiveGetEntity), B(RiPrimitiveSetEntity), B(RiRenderQueueAction),
    B(RiSesmanAssert), B(RiSessionCreateDevice), B(RiSessionDestroyDevice), B(RiSessionGet), B(RiSessionLookup),
    B(RiSessionManagerInitialise), B(RiSessionManagerTerminate), B(RiSessionSet), VMSTUB_BIND_SIZED(RiSessionTextInput, 0, 1),
    B(RiSessionTextOutput), B(RiSessionViewSetSession), B(RiShaderClassGetIndices),
    {"RiShaderCreateByIndex", vmstub::Marshal<shaderCreateByIndex>::stub},
    {"RiShaderEnquireByIndex", vmstub::Marshal<shaderEnquireByIndex>::stub},
    {"RiShaderEnumGetIndices", vmstub::Marshal<shaderEnumGetIndices>::stub},
    {"RiShaderGetIndex", vmstub::Marshal<shaderGetIndex>::stub},
    {"RiShaderIndexGetString", vmstub::Marshal<shaderIndexGetString>::stub},
    {"RiShaderQueryArgByIndex", vmstub::Marshal<shaderQueryArgByIndex>::stub},
    {"RiShaderSetArgByIndex", vmstub::Marshal<shaderSetArgByIndex>::stub},
    {"RiShaderStringGetIndex", vmstub::Marshal<shaderStringGetIndex>::stub},
};
#undef B
// Adding or dropping an entry stops the build until this number is changed too, so a name cannot
// get lost unnoticed.
static_assert(sizeof NAMES / sizeof NAMES[0] == 90, "90 names are bound");

} // namespace

// The count is taken from the table itself, so it follows every change there; the caller gets the
// status of registerNames() unchanged.
extern "C" RtStatus RiSessionManagerVMRegister(void) { return vmstub::registerNames(NAMES, sizeof NAMES / sizeof NAMES[0]); }
