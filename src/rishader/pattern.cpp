// pattern.cpp - the pattern object: creation, copy and destruction, the
// dispatch of arguments, resets and samples to the current kind's method set,
// the change of kind, and the part's life in the module with its function
// table and name bindings.
#include <cstring>
#include <new>

#include "quarn/ripattern.h"
#include "quarn/rimemman.h"
#include "rishader/shadint.h"

namespace {

// Keeps a pattern as a record holding a kind number, a copy of that kind's method table and a data
// block that the methods own. A new pattern is wood, and setting argument 1 exchanges kind, table
// and data together. Other arguments, resets and samples go through the copied table, which must
// belong to the kind that made the data. Missing objects are refused here, while other statuses
// come back from the kind.
constexpr RtStatus REFUSED = RI_PATTERN_REFUSED;

const RtPatternMethods *methodsOf(RtInt32 kind) {
    switch (kind) {
    case RI_PATTERN_WOOD: return &RiPatternWoodMethods;
    case RI_PATTERN_PLANKS: return &RiPatternPlanksMethods;
    case RI_PATTERN_STONE: return &RiPatternStoneMethods;
    case RI_PATTERN_TILES: return &RiPatternTilesMethods;
    case RI_PATTERN_BRICKS: return &RiPatternBricksMethods;
    default: return nullptr;
    }
}

RtPattern *newRecord() {
    void *memory = RiAllocate(sizeof(RtPattern));
    if (!memory) return nullptr;
    std::memset(memory, 0, sizeof(RtPattern));
    return static_cast<RtPattern *>(memory);
}

// The change of kind: the former kind's data goes, the new kind's defaults
// come; setting the current kind again keeps everything.
RtStatus changeKind(RtPattern *p, const RtData *value) {
    if (!value || value->type != RI_TYPE_ENUM) return REFUSED;
    const RtInt32 kind = value->u.i32;
    // The lookup comes before the old data is destroyed, so an unknown kind leaves the pattern as
    // it was.
    const RtPatternMethods *m = methodsOf(kind);
    if (!m) return REFUSED;
    if (kind == p->kind) return 0;
    if (p->data) {
        // The old table has to do this while it is still in place, since the new kind's methods
        // expect a different block. On failure the kind, table and data pointer stay unchanged.
        const RtStatus st = p->methods.destroyData(p->data);
        if (st != 0) return st;
        p->data = nullptr;
    }
    p->kind = kind;
    p->methods = *m;
    p->data = m->createData ? m->createData() : nullptr;
    return p->data ? 0 : REFUSED;
}

} // namespace

// ---- Helpers of the kinds -------------------------------------------------------

bool shPatternTriple(const RtData *value, RtType type, RtDouble out[3]) {
    // The type must match exactly, with no conversion; out is written on success alone.
    if (!value || value->type != type) return false;
    for (int i = 0; i < 3; ++i) out[i] = value->u.dv[i];
    return true;
}

bool shPatternFloat(const RtData *value, RtDouble *out) {
    if (!value || value->type != RI_TYPE_FLOAT) return false;
    *out = value->u.d;
    return true;
}

void shPatternPutFloat(RtData *value, RtDouble d) {
    *value = RtData{};
    value->type = RI_TYPE_FLOAT;
    value->u.d = d;
}

void shPatternPutTriple(RtData *value, RtType type, const RtDouble v[3]) {
    *value = RtData{};
    value->type = type;
    for (int i = 0; i < 3; ++i) value->u.dv[i] = v[i];
}

// ---- Public operations ----------------------------------------------------------

RtPattern *RiPatternCreate(void) {
    RtPattern *p = newRecord();
    if (!p) return nullptr;
    p->kind = RI_PATTERN_WOOD;
    p->methods = RiPatternWoodMethods;
    p->data = p->methods.createData();
    if (!p->data) {
        // No data exists yet, so releasing the record undoes everything.
        RiDeallocate(p);
        return nullptr;
    }
    return p;
}

// The data goes first, because the table that can free it sits in the record. If that fails, the
// record is kept and the kind's status returned.
RtStatus RiPatternDestroy(RtPattern *pattern) {
    if (!pattern) return REFUSED;
    if (pattern->data) {
        const RtStatus st = pattern->methods.destroyData(pattern->data);
        if (st != 0) return st;
    }
    RiDeallocate(pattern);
    return 0;
}

// The structure copy also brings the source's data pointer; copyData then replaces it, so the two
// patterns do not share a block.
RtPattern *RiPatternCopy(RtPattern *pattern) {
    if (!pattern) return nullptr;
    RtPattern *p = newRecord();
    if (!p) return nullptr;
    *p = *pattern;
    if (pattern->data) {
        p->data = pattern->methods.copyData(pattern->data);
        if (!p->data) {
            RiDeallocate(p);
            return nullptr;
        }
    }
    return p;
}

// A kind may hold values derived from its arguments, as the tiles do, so a reset belongs between
// setting arguments and sampling.
RtStatus RiPatternReset(RtPattern *pattern) {
    if (!pattern || !pattern->data) return REFUSED;
    return pattern->methods.reset(pattern->data);
}

RtStatus RiPatternSetArg(RtPattern *pattern, RtInt32 id, const RtData *value) {
    if (!pattern) return REFUSED;
    // Argument 1 is handled before the data check, so a pattern without data can still be given
    // another kind.
    if (id == 1) return changeKind(pattern, value);
    if (!pattern->data || !value) return REFUSED;
    return pattern->methods.setArg(pattern->data, id, value);
}

RtStatus RiPatternGetArg(RtPattern *pattern, RtInt32 id, RtData *value) {
    if (!pattern || !value) return REFUSED;
    if (id == 1) {
        *value = RtData{};
        value->type = RI_TYPE_ENUM;
        value->u.i32 = pattern->kind;
        return 0;
    }
    if (!pattern->data) return REFUSED;
    return pattern->methods.getArg(pattern->data, id, value);
}

RtStatus RiPatternSamplePoint(RtPattern *pattern, RtDouble colour[3]) {
    if (!pattern || !pattern->data || !colour) return REFUSED;
    return pattern->methods.samplePoint(pattern->data, colour);
}

RtStatus RiPatternSampleArea(RtPattern *pattern, RtDouble colour[3]) {
    if (!pattern || !pattern->data || !colour) return REFUSED;
    return pattern->methods.sampleArea(pattern->data, colour);
}

// ---- The part in the module -----------------------------------------------------

RtStatus shPatternsStart(RtShadingState *s) {
    // A null state is accepted and reported as success.
    if (s) s->patterns.started = 1;
    return 0;
}
RtStatus shPatternsUpdate(RtShadingState *) { return 0; }
RtStatus shPatternsTerminate(RtShadingState *s) {
    if (s) s->patterns.started = 0;
    return 0;
}
RtStatus shPatternsCopy(RtShadingState *, const RtShadingState *) { return 0; }
RtStatus shPatternsFree(RtShadingState *) { return 0; }
RtStatus shPatternsControlSet(RtShadingState *, RtControlId, const RtData *) { return SH_NOT_MINE; }
RtStatus shPatternsControlGet(RtShadingState *, RtControlId, RtData *) { return SH_NOT_MINE; }

// The cast drops the signature so that all operations fit one table; a caller must cast an entry
// back to its true type.
#define F(f) (RtFunc)(f)
// The zero entry ends the table and must stay last.
const ShFunction shPatternsFunctions[] = {
    {0x50448u, F(RiPatternSampleArea)}, {0x50449u, F(RiPatternSamplePoint)}, {0x5044Au, F(RiPatternGetArg)},
    {0x5044Bu, F(RiPatternSetArg)},     {0x5044Cu, F(RiPatternReset)},       {0x5044Du, F(RiPatternCopy)},
    {0x5044Eu, F(RiPatternDestroy)},    {0x5044Fu, F(RiPatternCreate)},      {0, nullptr},
};
#undef F

const vmstub::Binding shPatternsNames[] = {
    VMSTUB_BIND(RiPatternCopy),        VMSTUB_BIND(RiPatternCreate),      VMSTUB_BIND(RiPatternDestroy),
    VMSTUB_BIND(RiPatternGetArg),      VMSTUB_BIND(RiPatternReset),       VMSTUB_BIND(RiPatternSampleArea),
    VMSTUB_BIND(RiPatternSamplePoint), VMSTUB_BIND(RiPatternSetArg),      {nullptr, nullptr},
};

// Suits kinds whose data is a single block with no further allocations inside, such as the tile
// record.
RtStatus shPatternFreeData(void *data) {
    RiDeallocate(data);
    return 0;
}

// Copies bytes, so pointers inside the record end up shared with the source; function pointers are
// fine, owned memory would not be. The caller owns the result.
void *shPatternCopyRecord(const void *data, size_t size) {
    if (!data) return nullptr;
    void *d = RiAllocate(size);
    if (d) std::memcpy(d, data, size);
    return d;
}
