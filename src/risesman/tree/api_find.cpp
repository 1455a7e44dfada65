// The public find and merge functions: each enters the API gate with its id,
// checks its arguments and runs its body.
#include "risesman/tree/smfind.h"
#include "risesman/core/smint.h"

extern "C" {

RtInt32 RiEntityFind(RtEntity *base, RtConstGString path, RtEntityMask mask, RtEntityFindFunc callback,
                     RtInt32 depth, RtNat32 flags, RtInt32 limit, RtEntityRef **list) {
    if (list) *list = nullptr;
    SmGate gate(0x17020Du);
    if (!gate) return -1;
    // An empty path counts as none, and then no base means the root directory.
    if (path && RiGStringCurrent()->isEmpty(path)) path = nullptr;
    if (!path && !base) base = smState->tree.root;
    return RiEntityFindBody(base, path, mask, callback, depth, flags, limit, list);
}

RtEntity *RiEntityMerge(RtEntity *target, RtEntity *source, RtEntityMask mask, RtNat32 flags) {
    SmGate gate(0x170215u);
    if (!gate || (!target && !source)) return nullptr;
    return RiEntityMergeBody(target, source, mask, flags);
}

} // extern "C"

namespace {

// The functions are handed out as the session manager's callbacks from the
// start; the table they join is filled before any code runs.
RtStatus registerFindFunctions() {
    RtStatus status = smRegisterPublicFunction(0x17041Eu, (RtFunc)RiEntityFind);
    status |= smRegisterPublicFunction(0x170420u, (RtFunc)RiEntityMerge);
    return status;
}

[[maybe_unused]] const RtStatus registered = registerFindFunctions();

} // namespace
