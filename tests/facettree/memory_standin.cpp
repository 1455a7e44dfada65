// Stands in for the faceter's memory layer while it is not part of the
// library: free lists with a fallback on one 16384-byte scratch block per
// bracketed call, and the out-of-memory mark the bracket turns into its
// status. Remove this file once the library defines these functions.
#include "facettree_fixture.h"

#include <cstdlib>
#include <map>

namespace {
struct Standin {
    char *scratch = nullptr;
    RtNat32 used = 0;
    bool scratchInUse = false;
    bool exhausted = false;
    std::map<RtFreeList *, RtNat32> sizes;
};
Standin g;
} // namespace

extern "C" {
RtFreeList *RiFacetFreeListCreate(RtNat32 id, RtNat32 itemSize) {
    RtFreeList *l = RiFreeListCreate(id, itemSize);
    if (l) g.sizes[l] = itemSize;
    return l;
}

void *RiFacetScratchAllocate(RtNat32 size) {
    g.exhausted = true;
    g.scratchInUse = true;
    if (!size || !g.scratch) return nullptr;
    size = (size + 7) & ~7u;
    if (g.used + size > 16384) return nullptr;
    void *p = g.scratch + g.used;
    g.used += size;
    return p;
}

void *RiFacetFreeListAllocate(RtFreeList *list) {
    if (void *p = RiFreeListAllocate(list)) return p;
    auto it = g.sizes.find(list);
    return RiFacetScratchAllocate(it == g.sizes.end() ? 0 : it->second);
}

RtInt32 RiFacetIsScratch(const void *address) {
    auto *a = static_cast<const char *>(address);
    return g.scratchInUse && g.scratch && a >= g.scratch && a < g.scratch + g.used ? 1 : 0;
}

void RiFacetFreeListDeallocate(RtFreeList *list, void *item) {
    if (RiFacetIsScratch(item)) return;
    RiFreeListDeallocate(list, item);
}

RtStatus RiFacetMemoryExhausted(void) {
    g.scratchInUse = true;
    g.exhausted = true;
    return RI_ERR_NO_MEMORY;
}
}

void standinBegin() {
    if (!g.scratch) g.scratch = static_cast<char *>(std::malloc(16384));
    g.used = 0;
    g.scratchInUse = false;
    g.exhausted = false;
}

RtStatus standinEnd() {
    std::free(g.scratch);
    g.scratch = nullptr;
    g.used = 0;
    RtStatus st = g.exhausted ? RI_ERR_NO_MEMORY : 0;
    g.exhausted = false;
    g.scratchInUse = false;
    return st;
}

RtNat32 standinScratchUsed() { return g.used; }
