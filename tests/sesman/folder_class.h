// A test entity class shared by the name and variable tests: a folder that
// keeps its children in a vector, and a notification callback that records
// the message ids it is sent.
#ifndef QUARN_TESTS_SESMAN_FOLDER_CLASS_H
#define QUARN_TESTS_SESMAN_FOLDER_CLASS_H

#include <algorithm>
#include <vector>

#include "risesman/core/smint.h"
#include "risesman/tree/smentity.h"

namespace folder_test {

inline std::vector<RtInt32> *seen;
inline RtInt32 record(RtEntity *, RtNat32, RtInt32 id, RtConstGString, RtData *, va_list) {
    if (seen) seen->push_back(id);
    return 0;
}

// A folder: its children in attach order.
struct Folder {
    std::vector<RtEntity *> children;
};
inline RtInt32 folderChild(RtEntity *parent, void *instance, RtEntity *child, RtEntity *, RtNat32 op) {
    auto *f = (Folder *)instance;
    if (op & RI_CHILD_CHECK) return 0;
    if (op & RI_CHILD_DETACH) {
        std::erase(f->children, child);
        return 0;
    }
    f->children.push_back(child);
    child->parent = parent;
    return 0;
}
inline RtInt32 folderChildren(RtEntity *, void *instance, RtEntityMask mask, RtNat32 flags, RtEntityRef **list) {
    RtInt32 count = 0;
    for (RtEntity *c : ((Folder *)instance)->children) RiEntityChildrenAdd(list, c, mask, flags, &count);
    return count;
}
inline RtStatus folderDestroy(RtEntity *, void *instance, RtNat32) {
    delete (Folder *)instance;
    return RI_OK;
}

} // namespace folder_test

#endif
