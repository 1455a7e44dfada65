// primtags.cpp - primitive tags: the numbers that identify a primitive
// across renders. Holds the tag counter operations and the derived-tag maps
// that give the products of an expansion the same tag every time the same
// (component, parent) pair is expanded again.
#include <cstring>
#include <map>
#include <new>

#include "rigeom/edgeint.h"
#include "rigeom/polyint.h"

namespace {

constexpr RtStatus TAG_BAD_ARG = 18;
constexpr RtStatus DERIVE_BAD_ARG = 0x40000002u, DERIVE_NO_MEMORY = 0x40000006u;

// component tag -> (parent tag -> derived tag); one map per kind of update.
// Parent tags of procedural products are the class's data words, which may
// be addresses: the inner key is pointer-sized.
using TagMap = std::map<RtNat32, std::map<uintptr_t, RtNat32>>;

// State of this service, bound to the running module by its run number (a restarted
// module starts with empty maps).
struct TagState {
    RtNat32 run = 0; // the module run it belongs to (0: none)
    TagMap maps[3];
};

TagState &ts() {
    static TagState st;
    GeomState *s = geomState();
    const RtNat32 run = s ? s->run : 0;
    if (st.run != run) {
        for (TagMap &m : st.maps) m.clear();
        st.run = run;
    }
    return st;
}

RtNat32 tagOf(const RtPrim *p) {
    const RtInt32 o = polyOff(p, RI_PROP_TAG);
    RtNat32 t = 0;
    if (o >= 0 && p->block) std::memcpy(&t, (const char *)p->block + o, sizeof t);
    return t;
}
void storeTag(RtPrim *p, RtNat32 t) {
    const RtInt32 o = polyOff(p, RI_PROP_TAG);
    if (o >= 0 && p->block) std::memcpy((char *)p->block + o, &t, sizeof t);
}

// The counter holds the last tag handed out; 0 is never handed out.
RtNat32 nextTag(GeomState *s) {
    if (++s->tagCounter == 0) ++s->tagCounter;
    return s->tagCounter;
}

} // namespace

RtStatus geomTagDerive(RtPrim *component, RtPrim *copy, RtNat32 map, uintptr_t parentTag, bool forget) {
    GeomState *s = geomState();
    if (!s || map > 2) return DERIVE_BAD_ARG;
    if (map < 2) parentTag = copy ? tagOf(copy) : 0;
    if (!component || !tagOf(component) || parentTag == 0) return DERIVE_BAD_ARG;
    TagMap &m = ts().maps[map];
    try {
        auto outer = m.find(tagOf(component));
        if (outer == m.end()) {
            const RtNat32 fresh = nextTag(s);
            m[tagOf(component)].emplace(parentTag, fresh);
            if (copy) storeTag(copy, fresh);
            return 0;
        }
        if (forget) outer->second.erase(parentTag);
        auto inner = outer->second.find(parentTag);
        if (inner == outer->second.end()) inner = outer->second.emplace(parentTag, nextTag(s)).first;
        if (copy && inner->second) storeTag(copy, inner->second);
        return 0;
    } catch (const std::bad_alloc &) {
        return DERIVE_NO_MEMORY;
    }
}

extern "C" {

RtNat32 RiPrimitiveGetTag(RtPrim *prim) { return prim ? tagOf(prim) : 0; }

RtStatus RiPrimitiveSetTag(RtPrim *prim, RtNat32 tag) {
    if (!prim || tag == 0) return TAG_BAD_ARG;
    storeTag(prim, tag);
    return 0;
}

RtNat32 RiPrimitiveTagGenerate(void) {
    GeomState *s = geomState();
    return s ? nextTag(s) : 0;
}

RtStatus RiPrimitiveTagSetSeed(RtNat32 seed) {
    if (seed == 0) return TAG_BAD_ARG;
    GeomState *s = geomState();
    if (!s) return RI_NOT_STARTED;
    s->tagCounter = seed - 1;
    return 0;
}

RtStatus RiPrimitiveTagReset(void) {
    GeomState *s = geomState();
    if (!s) return RI_NOT_STARTED;
    for (TagMap &m : ts().maps) m.clear();
    s->tagCounter = 0;
    return 0;
}

} // extern "C"
