// Helpers of the tests that write entity trees to files and read them
// back: a file's bytes, an enumerated control value, and an entity's
// children as the tree lists them.
#ifndef QUARN_TESTS_SESMAN_ENTITY_FILE_HELPERS_H
#define QUARN_TESTS_SESMAN_ENTITY_FILE_HELPERS_H

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "risesman/core/smint.h"
#include "risesman/core/smstr.h"

// The whole content of a file (empty when it cannot be read).
inline std::string fileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline RtStatus setEnumControl(RtControlId id, RtNat32 value) {
    RtData v{};
    v.type = RI_TYPE_ENUM;
    v.u.n32 = value;
    return RiControlSet(id, &v);
}

// The children of an entity, first to last; with hidden, hidden ones too.
inline std::vector<RtEntity *> listedChildren(RtEntity *e, bool hidden = false) {
    std::vector<RtEntity *> out;
    RtEntityRef *list = nullptr;
    const RtNat32 bits = smState->tree.stateBits;
    if (hidden) smState->tree.stateBits |= RI_TREE_STATE_HIDDEN;
    RiEntityChildrenList(e, RI_ENTITY_MASK_ALL, RI_CHILDREN_QUIET | (hidden ? RI_CHILDREN_HIDDEN : 0u), 0, &list);
    smState->tree.stateBits = bits;
    for (RtEntityRef *n = list; n; n = n->next) out.push_back(n->entity);
    RiEntityRefDestroyBody(list);
    return out;
}

// The first child (hidden ones included) whose name reads name in UTF-8.
inline RtEntity *listedChildNamed(RtEntity *e, const char *name) {
    for (RtEntity *c : listedChildren(e, true)) {
        const char *s = c->name ? (const char *)RiGStringConvert(c->name, RI_GSTRING_CURRENT, RI_GSTRING_UTF8) : nullptr;
        if (s && std::string(s) == name) return c;
    }
    return nullptr;
}

#endif
