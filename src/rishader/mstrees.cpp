// mstrees.cpp - material shader trees: for each shader of a stored material
// copy, copies of the shaders it takes as arguments, to any depth, so that a
// change inside a shader plugged into an argument is seen; their building
// and release, and the object compare of the materials class with its tree
// comparisons in the whole, class-bit and list modes.
#include <cstring>

#include "quarn/rimodelstate.h"
#include "rishader/shadint.h"

namespace {

constexpr RtNat32 SHADER_ARGS_FLAG = 0x10u;
constexpr RtNat32 ALL_BITS = 0x1FFFu;
constexpr RtNat32 LIST_BUFFER_WORDS = 14;
constexpr RtNat32 MODE_BITS = 0x50087u;
constexpr RtNat32 MODE_LIST_FIRST = 0x50088u;
constexpr RtNat32 MODE_LIST_LAST = 0x5008Fu;
// Bits of a difference under the reflectance shader that count as a
// difference of everything: transparency, displacement, texture space.
constexpr RtNat32 UNDER_REFLECTANCE = 0x1u | 0x2u | 0x8u;

// Class index of the five shader classes of a material, -1 for others.
int classIndex(RtShaderClass code) {
    switch (code) {
    case RI_SHADER_CLASS_TRANSPARENCY: return 0;
    case RI_SHADER_CLASS_DISPLACEMENT: return 1;
    case RI_SHADER_CLASS_COLOUR: return 2;
    case RI_SHADER_CLASS_TEXTURE_SPACE: return 3;
    case RI_SHADER_CLASS_REFLECTANCE: return 4;
    default: return -1;
    }
}

MsShaderTree *newTree(RtShader *shader) {
    auto *t = static_cast<MsShaderTree *>(RiAllocate(sizeof(MsShaderTree)));
    if (!t) return nullptr;
    std::memset(t, 0, sizeof *t);
    t->shader = shader;
    return t;
}

// Fills a tree with the sub-trees of its shader's shader-valued arguments.
RtStatus fill(MsShaderTree *tree) {
    RtBitfield flags = 0;
    RiShaderGetFlags(tree->shader, 4, &flags);
    if (!(flags & SHADER_ARGS_FLAG)) return 0;
    const RtNat32 count = RiShaderGetArgCount(tree->shader);
    for (RtNat32 i = 0; i < count; ++i) {
        RtData v{};
        if (RiShaderGetArgByIndex(tree->shader, i, &v) != 0 || v.type != RI_TYPE_SHADER || !v.u.ptr) continue;
        auto *argument = static_cast<RtShader *>(v.u.ptr);
        const int k = classIndex(RiShaderGetClass(argument));
        if (k < 0) continue;
        RtShader *copy = RiShaderCopy(argument);
        if (!copy) return MS_NO_MEMORY;
        RiShaderSetId(copy, RiShaderGetId(argument));
        MsShaderTree *sub = newTree(copy);
        RtGenericReference *node = sub ? RiGenericReferenceCreate(sub) : nullptr;
        if (!node) {
            if (sub) RiDeallocate(sub);
            RiShaderDestroy(copy);
            return MS_NO_MEMORY;
        }
        tree->lists[k] = RiGenericReferenceAppend(tree->lists[k], node);
        RtStatus st = fill(sub);
        if (st != 0) return st;
    }
    return 0;
}

// The sub-trees of a list in list order.
template <class F> void eachTree(RtGenericReference *list, F f) {
    if (!list) return;
    RtGenericReference *n = list;
    do {
        n = n->next;
        f(static_cast<MsShaderTree *>(n->datum));
    } while (n != list);
}

RtNat32 lengthOf(RtGenericReference *list) {
    RtNat32 n = 0;
    eachTree(list, [&n](MsShaderTree *) { ++n; });
    return n;
}

// The i-th sub-tree of a list, or null past its end.
MsShaderTree *treeAt(RtGenericReference *list, RtNat32 index) {
    MsShaderTree *found = nullptr;
    RtNat32 i = 0;
    eachTree(list, [&](MsShaderTree *t) {
        if (i++ == index) found = t;
    });
    return found;
}

// True when the two lists differ: by presence or length, and (unless only
// the length is asked for) by the first pair of shaders that compare
// different. A failing shader comparison ends the check with no difference.
bool listsDiffer(RtGenericReference *a, RtGenericReference *b, bool lengthOnly) {
    if (!a && !b) return false;
    if (!a || !b) return true;
    const RtNat32 n = lengthOf(a);
    if (n != lengthOf(b)) return true;
    if (lengthOnly) return false;
    for (RtNat32 i = 0; i < n; ++i) {
        MsShaderTree *x = treeAt(a, i);
        MsShaderTree *y = treeAt(b, i);
        RtInt32 differ = 0;
        if (!x || !y || RiShaderCompare(x->shader, y->shader, &differ, nullptr) != 0) return false;
        if (differ) return true;
    }
    return false;
}

RtStatus compareLists(RtGenericReference *a, RtGenericReference *b, int j, RtNat32 *bits);

// Compares the sub-tree lists of two nodes: bit 1 << k for each list k that
// differs by its shaders or, compared in turn, by what lies under them.
// *status becomes the status of the last nested comparison made (it is left
// alone when none was made).
void compareNodes(const MsShaderTree *x, const MsShaderTree *y, RtNat32 *bits, RtStatus *status) {
    for (int k = 0; k < 5; ++k) {
        if (!x->lists[k] && !y->lists[k]) continue;
        if (listsDiffer(x->lists[k], y->lists[k], false)) {
            *bits |= 1u << k;
            continue;
        }
        RtNat32 nested = 0;
        *status = compareLists(x->lists[k], y->lists[k], k, &nested);
        if (*status == 0 && nested) *bits |= 1u << k;
    }
}

// List comparison of the whole and class-bit modes: bits of the classes
// under which the two lists' sub-trees differ.
RtStatus compareLists(RtGenericReference *a, RtGenericReference *b, int j, RtNat32 *bits) {
    *bits = 0;
    RtStatus st = 0;
    const RtNat32 n = lengthOf(a) > lengthOf(b) ? lengthOf(a) : lengthOf(b);
    for (RtNat32 i = 0; i < n; ++i) {
        MsShaderTree *x = treeAt(a, i);
        MsShaderTree *y = treeAt(b, i);
        if (!x || !y) {
            *bits |= 1u << j;
            continue;
        }
        compareNodes(x, y, bits, &st);
    }
    return st;
}

// Tree comparison of the whole and class-bit modes.
RtStatus compareTrees(const MsMaterialCopy *a, const MsMaterialCopy *b, RtNat32 *bits) {
    *bits = 0;
    RtStatus st = 0;
    for (int i = 0; i < 5; ++i) {
        MsShaderTree *x = a->trees[i];
        MsShaderTree *y = b->trees[i];
        if (!x && !y) continue;
        if (!x || !y) {
            *bits |= 1u << i;
            continue;
        }
        RtNat32 nodeBits = 0;
        compareNodes(x, y, &nodeBits, &st);
        if (nodeBits) *bits |= 1u << i;
    }
    return st;
}

// Compares two sub-trees as two one-element lists in the class-bit mode:
// true when a transparency, displacement or texture-space shader under them
// differs.
RtStatus differsUnder(MsShaderTree *x, MsShaderTree *y, int j, bool *differs) {
    *differs = false;
    RtGenericReference *la = RiGenericReferenceCreate(x);
    RtGenericReference *lb = la ? RiGenericReferenceCreate(y) : nullptr;
    if (!la || !lb) {
        RiGenericReferenceDestroy(la, nullptr);
        return MS_NO_MEMORY;
    }
    RtNat32 bits = 0;
    RtStatus st = compareLists(la, lb, j, &bits);
    RiGenericReferenceDestroy(la, nullptr);
    RiGenericReferenceDestroy(lb, nullptr);
    *differs = st == 0 && (bits & UNDER_REFLECTANCE);
    return 0;
}

bool reflectanceMode(RtNat32 m) { return m == 0x5008Au || m == 0x5008Bu; }

// Walk of the list modes over two lists of sub-trees.
RtStatus walk(RtGenericReference *a, RtGenericReference *b, int j, RtMaterial *ma, RtMaterial *mb, RtNat32 m,
              RtNat32 *bits) {
    *bits = 0;
    RtStatus last = 0;
    const RtNat32 n = lengthOf(a) > lengthOf(b) ? lengthOf(a) : lengthOf(b);
    for (RtNat32 i = 0; i < n; ++i) {
        MsShaderTree *x = treeAt(a, i);
        MsShaderTree *y = treeAt(b, i);
        if (!x || !y) {
            *bits |= ALL_BITS;
            continue;
        }
        if (j != 0 && j != 4) continue;
        RtStatus pair = RiMaterialSetShader(ma, x->shader);
        pair |= RiMaterialSetShader(mb, y->shader);
        RtData answer{};
        if (pair == 0) pair = RiMaterialCompare(ma, mb, m, &answer);
        if (pair == 0 && answer.type == (RtType)RI_MODELSTATE_TYPE_LIST && answer.u.ptr) {
            // Indices of the list answer; those beyond the 13 bits are not carried.
            for (const RtNat32 *e = static_cast<const RtNat32 *>(answer.u.ptr); *e != RI_COMPARE_EQUAL; ++e)
                if (*e < 13) *bits |= 1u << *e;
        }
        for (int k = 0; k < 5; ++k) {
            if (!x->lists[k] && !y->lists[k]) continue;
            if (listsDiffer(x->lists[k], y->lists[k], true)) {
                *bits |= ALL_BITS;
                continue;
            }
            RtNat32 nested = 0;
            pair |= walk(x->lists[k], y->lists[k], k, ma, mb, m, &nested);
            if (pair == 0) *bits |= nested;
        }
        if (reflectanceMode(m) && !*bits) {
            bool differs = false;
            pair |= differsUnder(x, y, j, &differs);
            if (differs) *bits |= ALL_BITS;
        }
        last = pair;
    }
    return last;
}

// Tree comparison of the list modes: the answer is a list of the indices
// 0 to 5 whose bits are set, in the shading state's list buffer.
RtStatus compareTreesListed(const MsMaterialCopy *a, const MsMaterialCopy *b, RtNat32 m, RtData *answer) {
    RtMaterial *ma = RiMaterialCreate();
    RtMaterial *mb = ma ? RiMaterialCreate() : nullptr;
    if (!ma || !mb) {
        if (ma) RiMaterialDestroy(ma);
        return MS_NO_MEMORY;
    }
    RtNat32 bits = 0;
    RtStatus st = 0;
    for (int i = 0; i < 5; ++i) {
        MsShaderTree *x = a->trees[i];
        MsShaderTree *y = b->trees[i];
        if (!x && !y) continue;
        if (!x || !y) {
            bits |= ALL_BITS;
            continue;
        }
        for (int j = 0; j < 5; ++j) {
            if (!x->lists[j] && !y->lists[j]) continue;
            if (listsDiffer(x->lists[j], y->lists[j], true)) {
                bits |= ALL_BITS;
                continue;
            }
            RtNat32 walked = 0;
            st = walk(x->lists[j], y->lists[j], j, ma, mb, m, &walked);
            bits |= RI_STATUS_FAILED(st) ? ALL_BITS : walked;
        }
    }
    if (reflectanceMode(m) && a->trees[4] && b->trees[4] && !bits) {
        bool differs = false;
        st |= differsUnder(a->trees[4], b->trees[4], 4, &differs);
        if (differs) bits |= ALL_BITS;
    }
    RtShadingState *s = shState();
    if (st == 0 && s && s->reflect.listBuffer) {
        RtNat32 *buffer = s->reflect.listBuffer;
        std::memset(buffer, 0, LIST_BUFFER_WORDS * sizeof(RtNat32));
        RtNat32 n = 0;
        for (RtNat32 i = 0; i <= 5; ++i)
            if (bits & (1u << i)) buffer[n++] = i;
        buffer[n] = RI_COMPARE_EQUAL;
        *answer = RtData{};
        answer->type = (RtType)RI_MODELSTATE_TYPE_LIST;
        answer->u.ptr = buffer;
    } else if (st == 0) {
        st = MS_NULL_RECORD;
    }
    st |= RiMaterialDestroy(ma);
    st |= RiMaterialDestroy(mb);
    return st;
}

bool isListMode(RtNat32 m) { return m >= MODE_LIST_FIRST && m <= MODE_LIST_LAST; }

// The copy record an object's item names, or null; false when the item
// cannot be read.
bool recordOf(RtModelStateObject *o, MsMaterialCopy **record, RtStatus *st) {
    *record = nullptr;
    *st = 0;
    if (!o) return true;
    void *item = nullptr;
    *st = RiModelStateObjectGetItem(o, &item);
    if (*st != 0) return false;
    auto *i = static_cast<MsMaterialItem *>(item);
    if (i) *record = msMaterialRecord(i->instance, i->materialId);
    return true;
}

} // namespace

RtStatus msTreesBuild(MsMaterialCopy *record) {
    if (!record || !record->copy) return 0;
    struct {
        RtShader *shader;
        int slot;
    } shaders[] = {
        {RiMaterialGetShader(record->copy, RI_SHADER_CLASS_COLOUR), 2},
        {RiMaterialGetShader(record->copy, RI_SHADER_CLASS_REFLECTANCE), 4},
        {RiMaterialGetShader(record->copy, RI_SHADER_CLASS_TRANSPARENCY), 0},
        {RiMaterialGetShader(record->copy, RI_SHADER_CLASS_DISPLACEMENT), 1},
        {RiMaterialGetTextureSpace(record->copy), 3},
    };
    RtStatus st = 0;
    for (const auto &s : shaders) {
        if (!s.shader) continue;
        MsShaderTree *tree = newTree(s.shader);
        if (!tree) {
            st |= MS_NO_MEMORY;
            continue;
        }
        record->trees[s.slot] = tree;
        st |= fill(tree);
    }
    return st;
}

RtStatus msTreeRelease(MsShaderTree *tree, bool releaseShader) {
    if (!tree) return 0;
    RtStatus st = 0;
    if (releaseShader && tree->shader) st |= RiShaderDestroy(tree->shader);
    for (RtGenericReference *&list : tree->lists) {
        eachTree(list, [&st](MsShaderTree *sub) { st |= msTreeRelease(sub, true); });
        st |= RiGenericReferenceDestroy(list, nullptr);
        list = nullptr;
    }
    RiDeallocate(tree);
    return st;
}

RtStatus msTreesClear(MsMaterialCopy *record) {
    if (!record) return 0;
    RtStatus st = 0;
    for (MsShaderTree *&tree : record->trees) {
        st |= msTreeRelease(tree, false);
        tree = nullptr;
    }
    return st;
}

RtStatus msMaterialObjectCompare(void *a, void *b, RtNat32, RtNat32, const RtData *mode, RtData *answer) {
    if (!answer) return MS_NULL_RECORD;
    RtNat32 m = mode ? mode->u.n32 : 0;
    if (m != 0x50000u && m != 0x50005u && m != MODE_BITS && !isListMode(m)) m = 0;
    MsMaterialCopy *ra = nullptr;
    MsMaterialCopy *rb = nullptr;
    RtStatus st = 0;
    if (!recordOf(static_cast<RtModelStateObject *>(a), &ra, &st)) return st;
    if (!recordOf(static_cast<RtModelStateObject *>(b), &rb, &st)) return st;
    st = RiMaterialCompare(ra ? ra->copy : nullptr, rb ? rb->copy : nullptr, m, answer);
    if (st != 0 || m == 0 || !ra || !rb) return st;
    if (m == 0x50000u || m == 0x50005u) {
        if (answer->type != RI_TYPE_ENUM || answer->u.n32 != RI_COMPARE_EQUAL) return 0;
        RtNat32 bits = 0;
        st = compareTrees(ra, rb, &bits);
        *answer = RtData{};
        answer->type = RI_TYPE_ENUM;
        answer->u.n32 = st != 0 ? RI_COMPARE_UNDETERMINED : bits ? RI_COMPARE_DIFFERENT : RI_COMPARE_EQUAL;
        return st;
    }
    if (m == MODE_BITS) {
        if (answer->type == RI_TYPE_BITFIELD && answer->u.n32) return 0;
        RtNat32 bits = 0;
        st = compareTrees(ra, rb, &bits);
        *answer = RtData{};
        answer->type = RI_TYPE_BITFIELD;
        answer->u.n32 = bits;
        return st;
    }
    const auto *list = answer->type == (RtType)RI_MODELSTATE_TYPE_LIST ? static_cast<const RtNat32 *>(answer->u.ptr) : nullptr;
    if (list && *list != RI_COMPARE_EQUAL) return 0;
    return compareTreesListed(ra, rb, m, answer);
}
