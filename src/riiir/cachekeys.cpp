/*
 * cachekeys.cpp - shading keys, material nodes, layer sets and the making
 * and releasing of layers of the re-rendering cache.
 *
 * A layer stands for one (material, texture space, contents) triple seen
 * along one road (top level, or a secondary ray kind below a parent layer).
 * The packed 32-bit key of a triple is kept for the outside, but the node
 * tree and the layer sets are ordered by the whole triple: packing loses
 * bits (13 for the material, 9 for the texture space, 10 for the contents)
 * and two different surfaces must never share a layer.
 */
#include "cacheint.h"

#include "quarn/rigeom.h"
#include "quarn/rimaterial.h"
#include "quarn/rishaddb.h"
#include "quarn/rixform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <tuple>

namespace {

// Compares keys field by field through std::tie, with none first. The key for no primitive
// therefore stays apart from the key of a primitive whose three ids are all 0. Two keys count as
// equal when neither is less than the other, which is the test the ring and list searches below
// use.
struct KeyLess {
    bool operator()(const RtIIRShadingKey &a, const RtIIRShadingKey &b) const {
        return std::tie(a.none, a.material, a.textureSpace, a.contents) <
               std::tie(b.none, b.material, b.textureSpace, b.contents);
    }
};
using KeyTree = std::map<RtIIRShadingKey, void *, KeyLess>;

// Creates the tree on first use and stores it in the untyped slot the set owns. Null means the
// allocation failed, and the caller then works with the list alone.
KeyTree *treeOf(void *&slot) {
    if (!slot) slot = new (std::nothrow) KeyTree();
    return static_cast<KeyTree *>(slot);
}

// Puts the material from bit 0, the texture space from bit 13 and the contents from bit 22. Ids 5,
// 3 and 2 give 5 + 24576 + 8388608 = 8413189. Larger ids carry into the next field: material 8192
// with texture space 0 packs to 8192, and so does material 0 with texture space 1. So the result
// must not be used to tell triples apart.
RtNat32 packKey(const RtIIRShadingKey &key) {
    if (key.none) return 0;
    return key.material + key.textureSpace * 8192u + (key.contents << 22);
}

/* Layer flags from the primitive's vertex properties and flags. */
RtNat32 layerFlags(RtPrim *prim) {
    // This bit is set on every layer, including the one without a primitive, which gets no other.
    RtNat32 flags = 0x20000u;
    if (!prim) return flags;
    RtContents *contents = RiPrimitiveGetContents(prim);
    // A property counts as present when its offset in the vertex contents is not negative; offset
    // 0 is valid. A primitive without contents has none.
    auto has = [contents](RtNat32 id) { return contents && RiContentsFindOffset(contents, id) >= 0; };
    if (has(0x401)) {
        flags |= 0x4u | 0x10u | 0x8000u;
        if (RiPrimitiveGetTransform(prim)) flags |= 0x2u;
    }
    if (has(0x404)) flags |= 0x4000u;
    if (has(0x406)) flags |= 0x8u;
    if (has(0x40A)) flags |= 0x20u | 0x40u;
    if (has(0x407)) flags |= 0x80u;
    if (has(0x409)) flags |= 0x100u;
    static const RtNat32 curvature[5][2] = {
        {0x414, 0x400}, {0x415, 0x800}, {0x416, 0x200}, {0x417, 0x1000}, {0x418, 0x2000}};
    for (const auto &c : curvature)
        if (has(c[0])) flags |= c[1];
    // These two bits come from the primitive's own flags, not from its vertex contents.
    if (RiPrimitiveGetFlags(prim) & 0x40u) flags |= 0x40000u | 0x80000u;
    return flags;
}

/* The node of a triple, shared or new (one more reference). Nodes are
 * looked up only when a layer is made, never per pixel, so the ring is
 * searched directly. */
RtIIRMaterialNode *nodeFor(RtIIRObject *cache, const RtIIRShadingKey &key, RtPrim *prim) {
    KeyLess less;
    if (RtIIRMaterialNode *head = cache->materialRing) {
        RtIIRMaterialNode *n = head;
        // The ring is circular and has no null end, so the walk stops when it is back at the head;
        // the do loop lets the head itself be tested.
        do {
            if (!less(n->triple, key) && !less(key, n->triple)) {
                // A shared node keeps the primitive, tag and material of the layer that first made
                // it; later primitives with the same triple only add a reference.
                ++n->refs;
                return n;
            }
            n = n->next;
        } while (n != head);
    }
    auto *node = static_cast<RtIIRMaterialNode *>(std::calloc(1, sizeof(RtIIRMaterialNode)));
    if (!node) return nullptr;
    node->triple = key;
    // A node without a primitive stores 0xFFFFFFFF, while packKey gives 0 for the same key. The
    // two forms must not be compared with each other.
    node->key = key.none ? 0xFFFFFFFFu : packKey(key);
    node->prim = prim;
    node->tag = prim ? RiPrimitiveGetTag(prim) : 0;
    node->material = prim ? RiPrimitiveGetMaterial(prim) : nullptr;
    node->flags = prim ? 0 : RI_IIR_NODE_NO_PRIM;
    for (RtNat32 &c : node->codes) c = RI_IIR_CODE_UNKNOWN;
    node->refs = 1;
    if (cache->materialRing) {
        // The new node goes in just before the head, which is the tail of the ring, so the head
        // stays where it was.
        node->next = cache->materialRing;
        node->prev = cache->materialRing->prev;
        cache->materialRing->prev->next = node;
        cache->materialRing->prev = node;
    } else {
        node->next = node->prev = node;
        cache->materialRing = node;
    }
    cache->materialTree = cache->materialRing;
    riIIRMemoryAdd(cache, RI_IIR_NODE_SIZE);
    return node;
}

} // namespace

void riIIRMemoryAdd(RtIIRObject *cache, RtNat32 bytes) {
    if (cache) cache->memory += bytes;
}
void riIIRMemorySub(RtIIRObject *cache, RtNat32 bytes) {
    if (cache) cache->memory -= bytes;
}

// A missing material, texture space or contents counts as id 0. Only a null primitive sets none.
RtIIRShadingKey riIIRKeyOf(RtPrim *prim) {
    RtIIRShadingKey key{};
    if (!prim) {
        key.none = 1;
        return key;
    }
    RtMaterial *material = RiPrimitiveGetMaterial(prim);
    RtShader *space = RiPrimitiveGetTextureSpace(prim);
    RtContents *contents = RiPrimitiveGetContents(prim);
    key.material = material ? RiMaterialGetId(material) : 0;
    key.textureSpace = space ? RiShaderGetId(space) : 0;
    key.contents = contents ? RiContentsGetId(contents) : 0;
    return key;
}

RtNat32 riIIRShadingKey(RtPrim *prim) { return packKey(riIIRKeyOf(prim)); }

void riIIRNodeRelease(RtIIRObject *cache, RtIIRMaterialNode *node) {
    // Each layer holds one reference, and the node goes with the last. Null is accepted because a
    // layer whose construction failed may have no node.
    if (!node || --node->refs > 0) return;
    if (node->next == node) {
        cache->materialRing = nullptr;
    } else {
        node->prev->next = node->next;
        node->next->prev = node->prev;
        // The head must move on before the node is freed, or the ring would be entered through
        // freed memory.
        if (cache->materialRing == node) cache->materialRing = node->next;
    }
    cache->materialTree = cache->materialRing;
    std::free(node);
    riIIRMemorySub(cache, RI_IIR_NODE_SIZE);
}

RtIIRLayerSet *riIIRLayerSetNew(RtIIRObject *cache) {
    auto *set = static_cast<RtIIRLayerSet *>(std::calloc(1, sizeof(RtIIRLayerSet)));
    if (set) riIIRMemoryAdd(cache, RI_IIR_SET_SIZE);
    return set;
}

// The list is the full record of the set and the tree only an index over it. The caller looks the
// triple up first: for a duplicate, emplace would keep the old layer while the list put the new
// one in front.
void riIIRLayerSetInsert(RtIIRLayerSet *set, RtIIRLayer *layer) {
    layer->next = set->head;
    set->head = layer;
    if (KeyTree *tree = treeOf(set->tree)) {
        try {
            tree->emplace(layer->triple, layer);
        } catch (...) {
            /* the list still holds the layer; lookups fall back to it */
        }
    }
}

RtIIRLayer *riIIRLayerSetFind(RtIIRLayerSet *set, const RtIIRShadingKey &key) {
    if (!set) return nullptr;
    if (auto *tree = static_cast<KeyTree *>(set->tree)) {
        auto it = tree->find(key);
        if (it != tree->end()) return static_cast<RtIIRLayer *>(it->second);
    }
    // A miss in the tree is not final, since an insertion may have reached only the list. A search
    // for an absent key therefore walks the whole list.
    KeyLess less;
    for (RtIIRLayer *l = set->head; l; l = l->next)
        if (!less(l->triple, key) && !less(key, l->triple)) return l;
    return nullptr;
}

void riIIRLayerSetFree(RtIIRObject *cache, RtIIRLayerSet *set) {
    if (!set) return;
    RtIIRLayer *l = set->head;
    while (l) {
        // The link is read first because the layer is freed in the next step.
        RtIIRLayer *next = l->next;
        riIIRLayerFree(cache, l, 1);
        l = next;
    }
    // The tree's values are plain pointers, so deleting it frees no layer; the loop above has done
    // that.
    delete static_cast<KeyTree *>(set->tree);
    std::free(set);
    riIIRMemorySub(cache, RI_IIR_SET_SIZE);
}

RtIIRLayer *riIIRLayerNew(RtIIRObject *cache, RtIIRLayer *parent, RtNat32 rayKind, RtPrim *prim) {
    auto *layer = static_cast<RtIIRLayer *>(std::calloc(1, sizeof(RtIIRLayer)));
    if (!layer) return nullptr;
    layer->parent = parent;
    layer->prim = prim;
    layer->triple = riIIRKeyOf(prim);
    layer->key = layer->triple.none ? 0xFFFFFFFFu : packKey(layer->triple);
    layer->flags = layerFlags(prim);
    layer->state = 0x8u;
    layer->shadeKind = RI_IIR_SHADE_KEEP;
    layer->rayKind = rayKind;
    layer->sampleRegion = RiScreenBufferRegionCreate();
    if (prim) layer->termRegion = RiScreenBufferRegionCreate();
    layer->node = nodeFor(cache, layer->triple, prim);
    bool ok = layer->sampleRegion && (!prim || layer->termRegion) && layer->node;
    // The loop stops at the first failure. The remaining child slots are still null from calloc,
    // which riIIRLayerFree accepts.
    for (int k = 0; ok && k < 4; ++k) ok = (layer->children[k] = riIIRLayerSetNew(cache)) != nullptr;
    // Counted before the failure test because riIIRLayerFree subtracts the same size; a half-built
    // layer then leaves the total unchanged.
    riIIRMemoryAdd(cache, RI_IIR_LAYER_SIZE);
    if (!ok) {
        riIIRLayerFree(cache, layer, 1);
        return nullptr;
    }
    return layer;
}

void riIIRLayerTermsFree(RtIIRLayer *layer) {
    RtIIRCacheRun &run = riIIRRun();
    if (layer->termTable) {
        // termTableSize is in bytes, so it is divided by the entry size to get the number of
        // slots.
        for (RtNat32 s = 0; s < layer->termTableSize / sizeof(RtIIRTermEntry); ++s) {
            RtIIRTermEntry &e = layer->termTable[s];
            if (e.active) {
                // The record's link back to this entry is cut before the release, as the table
                // holding the entry is about to be freed.
                e.active->entry = nullptr;
                riIIRRecordRelease(e.active);
            }
            if (e.planeId)
                RiScreenBufferPlaneDestroy(riIIRRunBuffer(), 0, e.planeId);
        }
        // The total is kept in units of RI_IIR_TERM_ENTRY_SIZE per slot, not in the bytes
        // allocated. It is taken from the run's cache, which riIIRLayerFree sets for this call.
        if (run.cache) run.cache->termMemory -= layer->termTableSize / sizeof(RtIIRTermEntry) * RI_IIR_TERM_ENTRY_SIZE;
        std::free(layer->termTable);
        layer->termTable = nullptr;
        layer->termTableSize = 0;
    }
    // With the table gone, the counts, memo and order tables that describe it are cleared too, so
    // the layer can start again with no terms.
    layer->termCount = 0;
    layer->laidOut = 0;
    layer->memo.valid = 0;
    std::memset(layer->termOrder, 0, sizeof layer->termOrder);
    std::memset(layer->termPosition, 0, sizeof layer->termPosition);
    std::memset(&layer->termRun, 0, sizeof layer->termRun);
}

void riIIRLayerResetTerms(RtIIRLayer *layer) {
    if (!layer) return;
    riIIRLayerTermsFree(layer);
    if (layer->termRegion) {
        RiScreenBufferRegionDestroy(layer->termRegion);
        // A fresh region replaces the old one, so no pixel stays marked as having terms.
        layer->termRegion = RiScreenBufferRegionCreate();
    }
    if (layer->overflow) {
        RtIIRObject *cache = riIIRRun().cache;
        RtIIRLayer *o = layer->overflow;
        // Detached before it is freed, so the layer never points at a released overflow layer.
        layer->overflow = nullptr;
        if (cache) riIIRLayerFree(cache, o, 1);
    }
}

void riIIRLayerReleaseChildren(RtIIRObject *cache, RtIIRLayer *layer, RtNat32 rayKind) {
    if (!layer || rayKind > 3 || !layer->children[rayKind]) return;
    riIIRLayerSetFree(cache, layer->children[rayKind]);
    // If this allocation fails the slot stays null, and riIIRLayerFindOrCreateChild makes the set
    // when it is next needed.
    layer->children[rayKind] = riIIRLayerSetNew(cache);
}

void riIIRLayerFree(RtIIRObject *cache, RtIIRLayer *layer, RtBoolean withChildren) {
    if (!layer) return;
    RtIIRCacheRun &run = riIIRRun();
    if (layer->pending) {
        // The run's pending slots are emptied in place, without closing the gap, so that none of
        // them still names the freed layer.
        for (auto &p : run.pending)
            if (p == layer) p = nullptr;
    }
    if (layer->overflow) riIIRLayerFree(cache, layer->overflow, 1);
    if (layer->sampleRecord) {
        layer->sampleRecord->layer = nullptr;
        riIIRRecordRelease(layer->sampleRecord);
        layer->sampleRecord = nullptr;
    }
    RtIIRObject *saved = run.cache;
    // riIIRLayerTermsFree takes its cache from the run, so the layer's own cache is put there for
    // the call and the former one restored after it.
    run.cache = cache;
    riIIRLayerTermsFree(layer);
    run.cache = saved;
    for (RtNat32 k = 0; k < RI_IIR_PLANE_KINDS; ++k)
        if (layer->planeIds[k])
            RiScreenBufferPlaneDestroy(riIIRBufferOf(cache), 0, layer->planeIds[k]);
    if (layer->sampleRegion) RiScreenBufferRegionDestroy(layer->sampleRegion);
    if (layer->termRegion) RiScreenBufferRegionDestroy(layer->termRegion);
    for (RtIIRLayerSet *&set : layer->children) {
        if (withChildren) riIIRLayerSetFree(cache, set);
        set = nullptr;
    }
    riIIRNodeRelease(cache, layer->node);
    std::free(layer);
    riIIRMemorySub(cache, RI_IIR_LAYER_SIZE);
}

RtStatus riIIRLayerFindOrCreateTop(RtIIRObject *cache, RtPrim *prim, RtIIRLayer **out) {
    if (!cache || !out) return RI_IIR_STATUS_BAD;
    *out = nullptr;
    if (!cache->layers && !(cache->layers = riIIRLayerSetNew(cache))) return RI_IIR_STATUS_NO_MEMORY;
    // A null primitive is allowed and finds or makes the one layer with the none key.
    RtIIRShadingKey key = riIIRKeyOf(prim);
    RtIIRLayer *layer = riIIRLayerSetFind(cache->layers, key);
    if (!layer) {
        layer = riIIRLayerNew(cache, nullptr, RI_IIR_RAY_TOP, prim);
        if (!layer) return RI_IIR_STATUS_NO_MEMORY;
        // Only a newly made layer is marked as recording; one that is found keeps its shading
        // kind.
        if (riIIRRun().mode == RI_IIR_MODE_RECORD) layer->shadeKind = RI_IIR_SHADE_RECORDING;
        riIIRLayerSetInsert(cache->layers, layer);
    }
    *out = layer;
    return 0;
}

RtStatus riIIRLayerFindOrCreateChild(RtIIRObject *cache, RtIIRLayer *parent, RtNat32 rayKind, RtPrim *prim,
                                     RtIIRLayer **out) {
    if (!cache || !parent || !out || rayKind > 3) return RI_IIR_STATUS_BAD;
    *out = nullptr;
    // The child set is made on demand, as an earlier release may have left the slot null.
    if (!parent->children[rayKind] && !(parent->children[rayKind] = riIIRLayerSetNew(cache)))
        return RI_IIR_STATUS_NO_MEMORY;
    RtIIRShadingKey key = riIIRKeyOf(prim);
    RtIIRLayer *layer = riIIRLayerSetFind(parent->children[rayKind], key);
    if (!layer) {
        layer = riIIRLayerNew(cache, parent, rayKind, prim);
        if (!layer) return RI_IIR_STATUS_NO_MEMORY;
        if (riIIRRun().mode == RI_IIR_MODE_RECORD) layer->shadeKind = RI_IIR_SHADE_RECORDING;
        riIIRLayerSetInsert(parent->children[rayKind], layer);
    }
    *out = layer;
    return 0;
}

RtIIRLayer *riIIRLayerSetFindPixel(RtIIRLayerSet *set, RtInt32 x, RtInt32 y) {
    if (!set) return nullptr;
    RtIIRLayer *found = nullptr;
    for (RtIIRLayer *l = set->head; l && !found; l = l->next) {
        RtIIRTermRecord *r = l->sampleRecord;
        // The first pass tests only each layer's current run, without a region lookup. The run
        // reaches to the larger of last and readEnd: with first 10, last 12 and readEnd 20, x = 15
        // matches.
        if (r && r->runValid && r->row == y && x >= r->first && x <= std::max(r->last, r->readEnd)) found = l;
    }
    for (RtIIRLayer *l = set->head; l && !found; l = l->next)
        if (l->sampleRegion && RiScreenBufferRegionContainsPixel(l->sampleRegion, y, x)) found = l;
    // The layer found moves to the front, so a following search for a nearby pixel of the same
    // surface tends to end at once. Only the list order changes; the tree is not affected.
    if (found && found != set->head) {
        RtIIRLayer **link = &set->head;
        while (*link != found) link = &(*link)->next;
        *link = found->next;
        found->next = set->head;
        set->head = found;
    }
    return found;
}
