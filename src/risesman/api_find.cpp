// The public find and merge functions: each enters the API gate with its id,
// checks its arguments and runs its body.
#include "smfind.h"
#include "smint.h"

namespace {

struct Gate {
    RtApiCallRecord *record;
    Gate(RtNat32 apiId, RtNat32 subId = 0) : record(sm_sn_func_begin(apiId, subId)) {}
    ~Gate() { sm_sn_func_end(record); }
    explicit operator bool() const { return record != nullptr; }
};

} // namespace

extern "C" {

RtInt32 RiEntityFind(RtEntity *base, RtConstGString path, RtEntityMask mask, RtEntityFindFunc callback,
                     RtInt32 depth, RtNat32 flags, RtInt32 limit, RtEntityRef **list) {
    if (list) *list = nullptr;
    Gate gate(0x17020Du);
    if (!gate) return -1;
    // An empty path counts as none, and then no base means the root directory.
    if (path && RiGStringCurrent()->isEmpty(path)) path = nullptr;
    if (!path && !base) base = smState->tree.root;
    return RiEntityFindBody(base, path, mask, callback, depth, flags, limit, list);
}

RtEntity *RiEntityMerge(RtEntity *target, RtEntity *source, RtEntityMask mask, RtNat32 flags) {
    Gate gate(0x170215u);
    if (!gate || (!target && !source)) return nullptr;
    return RiEntityMergeBody(target, source, mask, flags);
}

} // extern "C"
