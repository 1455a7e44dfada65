/*
 * cacheio.cpp - moving samples between the shading globals and the cache,
 * light slots (the light-group index and the light bit words), and light
 * terms: recording with overflow layers, fetching, and reorganising an
 * overflowed layer into one term layout.
 *
 * Reflectance numbers index 13-entry tables (0..12); terms of higher
 * numbers are not cached: recording ignores them and fetching finds
 * nothing, so the shading core evaluates them every time.
 */
#include "cacheint.h"

#include "quarn/rilight.h"
#include "quarn/rishader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

/* The light-group index: (group id, slot), sorted by id. Id 1 has slot 0. */
std::vector<std::pair<RtNat32, RtNat32>> gGroupIndex;
// The first slot given out is 1, because slot 0 belongs to group id 1 and to a null group.
RtNat32 gNextSlot = 1;

// If either side is null the target keeps its value, so optional vectors of the globals need no
// test by the caller.
void copy3(RtDouble *to, const RtDouble *from) {
    if (to && from) std::memcpy(to, from, 3 * sizeof(RtDouble));
}

/* Makes the layer's light-term table hold the slot; keeps the entries'
 * records pointing at their moved entries. */
RtIIRTermEntry *entryOf(RtIIRLayer *layer, RtNat32 slot, RtIIRObject *cache) {
    RtNat32 have = layer->termTableSize / sizeof(RtIIRTermEntry);
    if (slot < have) return &layer->termTable[slot];
    RtNat32 want = std::max(slot + 1, cache ? cache->lightSlots : 0);
    auto *table = static_cast<RtIIRTermEntry *>(std::realloc(layer->termTable, want * sizeof(RtIIRTermEntry)));
    if (!table) return nullptr;
    std::memset(table + have, 0, (want - have) * sizeof(RtIIRTermEntry));
    for (RtNat32 s = 0; s < have; ++s)
        if (table[s].active) table[s].active->entry = &table[s];
    layer->termTable = table;
    if (cache) cache->termMemory += (want - have) * RI_IIR_TERM_ENTRY_SIZE;
    layer->termTableSize = want * RtNat32(sizeof(RtIIRTermEntry));
    return &table[slot];
}

/* Starts pixel x of the record at byte base: the values already stored for
 * it, else zeros. */
void beginPixel(RtIIRTermRecord *r, RtIIRLayer *layer, RtIIRTermEntry *e, RtInt32 x, RtInt32 y, RtNat32 base) {
    RtNat32 size = std::max<RtNat32>(layer->termCount, 1) * 24u;
    std::memset(r->buffer + base, 0, std::min<RtNat32>(size, RI_IIR_TERM_BUFFER - base));
    // A flush writes all the terms of a pixel, so values stored earlier are loaded first;
    // otherwise recording one number would replace the others with zeros.
    if (e->planeId && layer->termRegion && RiScreenBufferRegionContainsPixel(layer->termRegion, y, x)) {
        RiScreenBufferPlaneGetSpan(riIIRRunBuffer(), layer->termRegion, e->planeId, 0, y, x, x,
                                   r->buffer + base);
    }
}

// Drops whatever run the buffer held, so unwritten pixels must be flushed beforehand. The caller
// sets used, dirty and writtenOut once the colour is in place.
void restartAt(RtIIRTermRecord *r, RtIIRLayer *layer, RtIIRTermEntry *e, RtInt32 x, RtInt32 y) {
    r->loaded = r->rewrite = 0;
    r->row = y;
    r->first = r->last = r->readEnd = x;
    r->runValid = 1;
    r->used = 0;
    beginPixel(r, layer, e, x, y, 0);
}

} // namespace

/* ---- samples and the shading globals ------------------------------------------------ */

void riIIRSampleCapture(const RtIIRLayer *layer, RtIIRSample *s, const RtShadingGlobals *g) {
    if (!layer || !s || !g) return;
    copy3(s->Pw, g->Pw);
    copy3(s->P, g->P);
    copy3(s->N, g->N);
    copy3(s->Ng, g->Ng);
    // coord, d1 and d2 have room for one parameter set: s and t with flag 0x20, or else u and v
    // with flag 0x80. If both flags are set, s and t win, and riIIRSampleRestore chooses in the
    // same order.
    if (layer->flags & 0x20u) {
        s->coord[0] = g->s;
        s->coord[1] = g->t;
        s->coord[2] = g->ds;
        s->coord[3] = g->dt;
        copy3(s->d1, g->dPds);
        copy3(s->d2, g->dPdt);
    } else if (layer->flags & 0x80u) {
        s->coord[0] = g->u;
        s->coord[1] = g->v;
        s->coord[2] = g->du;
        s->coord[3] = g->dv;
        copy3(s->d1, g->dPdu);
        copy3(s->d2, g->dPdv);
    }
    copy3(s->Ci, g->Ci);
    s->kgauss = g->kgauss;
    s->kmean = g->kmean;
    s->kabs = g->kabs;
    s->kmin = g->kmin;
    s->kmax = g->kmax;
    s->modI = g->modI;
    s->inside_solid = g->inside_solid;
    s->reverse = g->reverse;
}

// Puts a sample back into the globals. A field without a cached plane is left alone or derived
// from another one: P falls back to Pw, and N to Ng.
void riIIRSampleRestore(const RtIIRLayer *layer, RtIIRSample *s, RtShadingGlobals *g) {
    if (!layer || !s || !g) return;
    // The reset must come before any field is filled in, and it applies to the shader's own
    // globals, not to another structure passed in.
    if (g == RiShaderGetGlobals()) RiShaderGlobalsReset();
    const RtNat32 f = layer->flags;
    g->modI = s->modI;
    copy3(g->Ng, s->Ng);
    copy3(g->Pw, s->Pw);
    copy3(g->P, (f & 0x2u) ? s->P : s->Pw);
    if (f & 0x4000u) copy3(g->Ci, s->Ci);
    copy3(g->N, (f & 0x8u) ? s->N : s->Ng);
    if (f & 0x20u) {
        copy3(g->dPds, s->d1);
        copy3(g->dPdt, s->d2);
        g->s = s->coord[0];
        g->t = s->coord[1];
        g->ds = s->coord[2];
        g->dt = s->coord[3];
    } else {
        if (f & 0x80u) {
            // Unlike dPds and dPdt above, these are pointers into the sample, not copies. The
            // sample must stay in place and unchanged for as long as the globals are in use.
            g->dPdu = s->d1;
            g->dPdv = s->d2;
            g->u = s->coord[0];
            g->v = s->coord[1];
            g->du = s->coord[2];
            g->dv = s->coord[3];
        }
        // Without stored s and t they are taken from the position, with y negated: a point with x
        // = 2 and y = 3 gives s = 2 and t = -3.
        const RtDouble *p = (f & 0x2u) ? s->P : s->Pw;
        g->s = p[0];
        g->t = -p[1];
    }
    if (f & 0x400u) g->kgauss = s->kgauss;
    if (f & 0x800u) g->kmean = s->kmean;
    if (f & 0x200u) g->kabs = s->kabs;
    if (f & 0x1000u) g->kmin = s->kmin;
    if (f & 0x2000u) g->kmax = s->kmax;
    if (f & 0x40000u) g->inside_solid = s->inside_solid;
    if (f & 0x80000u) g->reverse = s->reverse;
}

/* ---- light slots ------------------------------------------------------------------------ */

RtStatus riIIRLightSlotsSetup(RtIIRObject *cache, RtBoolean rebuild) {
    if (!cache) return RI_IIR_STATUS_BAD;
    if (rebuild) {
        gGroupIndex.clear();
        gNextSlot = 1;
    }
    RtNat32 groups = 0;
    /* The light-group list is a ring entered through its head. */
    RtGenericReference *list = RiLightGroupListGet();
    RtGenericReference *r = list ? list->next : nullptr;
    while (r) {
        if (auto *group = static_cast<RtLightGroup *>(r->datum)) {
            ++groups;
            RtNat32 id = RiLightGroupGetId(group);
            // The index has one pair per id, so searching for (id, 0) lands on that id's pair or
            // on the place where it must be inserted to keep the order.
            auto it = std::lower_bound(gGroupIndex.begin(), gGroupIndex.end(), std::make_pair(id, 0u));
            if (id != 1 && (it == gGroupIndex.end() || it->first != id)) gGroupIndex.insert(it, {id, gNextSlot++});
        }
        r = r->next;
        if (r == list->next) break;
    }
    // For groups with ids 1, 5 and 9 in a fresh index, groups + 1 is 4 and gNextSlot is 3, giving
    // 4 slots. The second value takes over when the index still holds groups that have left the
    // list.
    RtNat32 slots = std::max(groups + 1, gNextSlot);
    // Two words per slot, one for each value of which in riIIRLightBitTestAndSet. The old words
    // are freed after this succeeds, so a failure leaves the object's words as they were.
    auto *bits = static_cast<RtNat32 *>(std::calloc(2 * slots, sizeof(RtNat32)));
    if (!bits) return RI_IIR_STATUS_NO_MEMORY;
    std::free(cache->lightBits);
    cache->lightBits = bits;
    cache->lightSlots = slots;
    if (rebuild || !cache->lightSlotsOfTerms) cache->lightSlotsOfTerms = slots;
    return 0;
}

// A group not seen before gets the next slot on the spot. That slot can lie beyond the object's
// lightSlots; entryOf then grows the term table, while riIIRLightBitTestAndSet ignores the slot.
RtNat32 riIIRLightGroupSlot(RtLightGroup *group) {
    if (!group) return 0;
    RtNat32 id = RiLightGroupGetId(group);
    if (id == 1) return 0;
    auto it = std::lower_bound(gGroupIndex.begin(), gGroupIndex.end(), std::make_pair(id, 0u));
    if (it != gGroupIndex.end() && it->first == id) return it->second;
    it = gGroupIndex.insert(it, {id, gNextSlot++});
    return it->second;
}

// Returns the bit's former value and sets it. With 4 slots, which 1, slot 2 and number 3, it is
// bit 3 of word 6. Arguments out of range return 0 and set nothing, so 0 does not prove that the
// bit is now set.
RtBoolean riIIRLightBitTestAndSet(RtIIRObject *cache, RtNat32 which, RtNat32 slot, RtNat32 number) {
    if (!cache || !cache->lightBits || slot >= cache->lightSlots || number >= 32 || which > 1) return 0;
    RtNat32 &word = cache->lightBits[which * cache->lightSlots + slot];
    RtBoolean old = (word >> number) & 1u;
    word |= 1u << number;
    return old;
}

void riIIRLightBitsClear(RtIIRObject *cache) {
    if (cache && cache->lightBits) std::memset(cache->lightBits, 0, 2 * cache->lightSlots * sizeof(RtNat32));
}

/* ---- light terms --------------------------------------------------------------------------- */

RtStatus riIIRTermRecord(RtIIRLayer *layer, RtNat32 slot, RtNat32 number, RtInt32 x, RtInt32 y,
                         const RtDouble colour[3]) {
    RtIIRCacheRun &run = riIIRRun();
    if (!layer || !colour || !run.open || !layer->prim) return RI_IIR_STATUS_BAD;
    if (number >= RI_IIR_MAX_TERMS) return 0; /* not cached */
    if (!riIIRCacheRecording()) return 0;
    // The memo names the term fetched last from this layer, so a colour that has just come out of
    // the cache is not recorded again.
    if (layer->memo.valid && layer->memo.slot == slot && layer->memo.number == number && layer->memo.x == x &&
        layer->memo.y == y)
        return 0;
    RtIIRObject *cache = run.cache;
    RtIIRTermEntry *e = entryOf(layer, slot, cache);
    if (!e) return RI_IIR_STATUS_NO_MEMORY;
    const RtNat32 bit = 1u << number;
    if (!(e->present & bit) && !(e->overflowed & bit) && !layer->termPosition[number]) {
        // A new number would change the size of a pixel in buffers and planes already laid out, so
        // it goes to an overflow layer. That layer has the same parent, ray kind and primitive and
        // starts with an open layout of its own.
        if (layer->laidOut) {
            // The head of a chain is queued, and once only; overflow layers are not, because
            // riIIRReorganise walks the chain from the head.
            if (!layer->overflowMarker && !layer->pending) {
                layer->pending = 1;
                run.pending.push_back(layer);
            }
            if (!layer->overflow) {
                RtIIRLayer *o = riIIRLayerNew(cache, layer->parent, layer->rayKind, layer->prim);
                if (!o) return 2;
                o->overflowMarker = 1;
                o->shadeKind = layer->shadeKind;
                layer->overflow = o;
            }
            // Later records and fetches of this number in this slot follow the bit down the chain.
            e->overflowed |= bit;
        } else {
            layer->termOrder[layer->termCount] = RtNat16(number);
            // Positions count from 1, so that 0 can mean the layer does not have the number.
            layer->termPosition[number] = RtNat16(++layer->termCount);
        }
    }
    // The overflow layer may be closed to this number as well, in which case the call goes one
    // layer further.
    if (e->overflowed & bit) return riIIRTermRecord(layer->overflow, slot, number, x, y, colour);
    e->present |= bit;
    RtIIRTermRecord *r = e->active;
    if (!r) {
        r = riIIRRecordTake(layer, RI_IIR_CONTENT_TERMS);
        if (!r) return RI_IIR_STATUS_NO_MEMORY;
        r->entry = e;
        r->slot = slot;
        e->active = r;
    }
    RtStatus status = 0;
    const RtNat32 psize = layer->termCount * 24u;
    bool samePixel = e->lastValid && e->lastX == x && e->lastY == y;
    if (!r->runValid || (r->loaded && !samePixel)) {
        restartAt(r, layer, e, x, y);
    } else if (!samePixel || !(r->row == y && x >= r->first && x <= r->last)) {
        bool continues = r->row == y && x == r->last + 1 && !r->loaded;
        if (!continues && !r->writtenOut) status |= riIIRRecordFlush(r);
        if (r->writtenOut || !continues) {
            restartAt(r, layer, e, x, y);
        } else if (RtNat32(x - r->first + 1) * psize <= r->capacity) {
            r->last = r->readEnd = x;
            beginPixel(r, layer, e, x, y, RtNat32(x - r->first) * psize);
        } else {
            status |= riIIRRecordFlush(r);
            restartAt(r, layer, e, x, y);
        }
    }
    if (!samePixel) {
        // The entry moves on to a second pixel, so the pixel size must stop growing. Until then
        // each record holds one pixel, and a number's offset does not depend on termCount.
        if (e->lastValid) layer->laidOut = 1;
        e->lastX = x;
        e->lastY = y;
        e->lastValid = 1;
        e->atPixel = bit;
    } else {
        e->atPixel |= bit;
    }
    // With first 10, x 12, three terms per pixel and position 2, the offset is (2 * 3 + 2 - 1) *
    // 24 = 168 bytes.
    RtNat32 at = (RtNat32(x - r->first) * layer->termCount + layer->termPosition[number] - 1u) * 24u;
    if (at + 24u <= r->capacity) std::memcpy(r->buffer + at, colour, 24);
    // Several numbers are recorded for the same pixel, so used must not shrink when an earlier
    // pixel of the run is written again.
    r->used = std::max(r->used, RtNat32(x - r->first + 1) * psize);
    r->dirty = 1;
    r->writtenOut = 0;
    return status;
}

// Looks for a term in the entry's record first and in its plane second, loading the rest of the
// span from x on. It returns 0 when the term is not cached, and the caller's colour is then left
// untouched.
RtBoolean riIIRTermFetch(RtIIRLayer *layer, RtNat32 slot, RtNat32 number, RtInt32 x, RtInt32 y,
                         RtDouble colour[3]) {
    if (!layer || !colour || number >= RI_IIR_MAX_TERMS) return 0;
    const RtNat32 bit = 1u << number;
    while (layer && slot < layer->termTableSize / sizeof(RtIIRTermEntry) &&
           (layer->termTable[slot].overflowed & bit))
        layer = layer->overflow;
    if (!layer || slot >= layer->termTableSize / sizeof(RtIIRTermEntry)) return 0;
    RtIIRTermEntry *e = &layer->termTable[slot];
    RtNat32 pos = layer->termPosition[number];
    if (!(e->present & bit) || !pos) return 0;
    const RtNat32 psize = layer->termCount * 24u;
    RtIIRTermRecord *r = e->active;
    bool inRecord = r && r->runValid && r->row == y && x >= r->first && x <= r->last;
    if (!inRecord) {
        if (!e->planeId || !layer->termRegion) return 0;
        RtInt32 s0 = 0, s1 = 0;
        if (RiScreenBufferRegionGetSpanByPixel(layer->termRegion, y, x, &s0, &s1) != 0) return 0;
        // The record's buffer is about to be reused for loading, so its unwritten pixels have to
        // be stored first.
        if (r && !r->writtenOut) riIIRRecordFlush(r);
        if (!r) {
            r = riIIRRecordTake(layer, RI_IIR_CONTENT_TERMS);
            if (!r) return 0;
            r->entry = e;
            r->slot = slot;
            e->active = r;
        }
        // Whole pixels that fit in the buffer. psize cannot be 0 here, since a nonzero position
        // means that the layer has at least one term.
        RtInt32 fit = RtInt32(r->capacity / psize);
        RtInt32 end = std::min(s1, x + fit - 1);
        if (RiScreenBufferPlaneGetSpan(riIIRRunBuffer(), layer->termRegion, e->planeId, 0, y,
                                       x, end, r->buffer) != 0) {
            // The buffer's contents can no longer be relied on, so the run is made invalid and the
            // next call starts afresh.
            r->runValid = 0;
            return 0;
        }
        r->row = y;
        r->first = x;
        r->last = r->readEnd = end;
        r->runValid = 1;
        r->loaded = 1;
        r->writtenOut = 1;
        r->dirty = 0;
        r->used = RtNat32(end - x + 1) * psize;
    }
    std::memcpy(colour, r->buffer + (RtNat32(x - r->first) * layer->termCount + pos - 1u) * 24u, 24);
    // The memo is set in the layer where the term was found, which may be an overflow layer;
    // riIIRTermRecord meets it there when it passes the colour down the chain.
    layer->memo.valid = 1;
    layer->memo.slot = slot;
    layer->memo.number = number;
    layer->memo.x = x;
    layer->memo.y = y;
    return 1;
}

/* ---- reorganising overflowed layers ------------------------------------------------------- */

RtStatus riIIRReorganise(RtIIRLayer *layer) {
    RtIIRCacheRun &run = riIIRRun();
    RtIIRObject *cache = run.cache;
    if (!layer || !layer->overflow || !cache) return 0;
    // Fetching looks for pixels in the regions and planes, so all buffered terms must be there
    // before the regions are joined.
    RtStatus status = riIIRCacheFlushAll() & ~RtStatus(RI_IIR_STATUS_INTERRUPTED);
    /* The union of the light-term regions of the chain. */
    RtScreenBufferRegion *all = RiScreenBufferRegionCopy(layer->termRegion);
    if (!all) return RI_IIR_STATUS_NO_MEMORY;
    for (RtIIRLayer *o = layer->overflow; o; o = o->overflow)
        if (o->termRegion) status |= RiScreenBufferRegionUnion(all, o->termRegion);
    /* A fresh layout in a scratch layer that takes the old one's place. */
    RtIIRLayer *fresh = riIIRLayerNew(cache, layer->parent, layer->rayKind, layer->prim);
    if (!fresh) {
        RiScreenBufferRegionDestroy(all);
        return RI_IIR_STATUS_NO_MEMORY;
    }
    RtNat32 slots = layer->termTableSize / sizeof(RtIIRTermEntry);
    // One bit per number that any layer of the chain has for the slot: 0b011 in the layer and
    // 0b100 in its overflow give 0b111.
    std::vector<RtNat32> masks(slots, 0);
    for (RtNat32 s = 0; s < slots; ++s) {
        for (RtIIRLayer *o = layer; o; o = o->overflow)
            if (s < o->termTableSize / sizeof(RtIIRTermEntry)) masks[s] |= o->termTable[s].present;
    }
    /* The numbers in order of first appearance, so positions stay stable. */
    for (RtIIRLayer *o = layer; o; o = o->overflow)
        for (RtNat32 i = 0; i < o->termCount; ++i) {
            RtNat32 n = o->termOrder[i];
            // All positions are given out before the first term is recorded, so riIIRTermRecord
            // finds each number in place and does not start an overflow on the fresh layer.
            if (!fresh->termPosition[n]) {
                fresh->termOrder[fresh->termCount] = RtNat16(n);
                fresh->termPosition[n] = RtNat16(++fresh->termCount);
            }
        }
    RtInt32 handle = 0;
    if (RiScreenBufferRegionAccessBegin(all, &handle) == 0) {
        for (;;) {
            RtInt32 row = 0, x0 = 0, x1 = 0, data = 0;
            RtEnum walk = 0;
            if (RiScreenBufferRegionSpanAccessNext(all, handle, &row, &x0, &x1, &data, &walk) ||
                walk != RI_SCREEN_BUFFER_WALK_SPAN)
                break;
            // Pixels run outermost within a span, so each slot's record receives consecutive
            // pixels and is flushed when full instead of at every step.
            for (RtInt32 x = x0; x <= x1; ++x)
                for (RtNat32 s = 0; s < slots; ++s)
                    for (RtNat32 n = 0; n < RI_IIR_MAX_TERMS; ++n) {
                        if (!(masks[s] >> n & 1u)) continue;
                        RtDouble c[3] = {0, 0, 0};
                        // The joined region can hold pixels for which this slot and number have no
                        // stored value; those are recorded as black.
                        if (!riIIRTermFetch(layer, s, n, x, row, c)) c[0] = c[1] = c[2] = 0;
                        fresh->memo.valid = 0;
                        status |= riIIRTermRecord(fresh, s, n, x, row, c);
                    }
        }
        RiScreenBufferRegionAccessEnd(all, handle);
    }
    RiScreenBufferRegionDestroy(all);
    // The fresh terms must be in their planes, and their records detached from the entries, before
    // the table changes owner.
    status |= riIIRCacheFlushAll() & ~RtStatus(RI_IIR_STATUS_INTERRUPTED);
    /* The layer takes the fresh terms; the chain and the old terms go. */
    riIIRLayerTermsFree(layer);
    RtIIRLayer *chain = layer->overflow;
    // Unlinked before the chain is freed, so the layer does not keep a pointer to it.
    layer->overflow = nullptr;
    if (chain) riIIRLayerFree(cache, chain, 1);
    // Swapping leaves the fresh layer with what the original had, so freeing it below does not
    // take the new region and table along.
    std::swap(layer->termRegion, fresh->termRegion);
    std::swap(layer->termTable, fresh->termTable);
    std::swap(layer->termTableSize, fresh->termTableSize);
    layer->termCount = fresh->termCount;
    layer->laidOut = fresh->laidOut;
    std::memcpy(layer->termOrder, fresh->termOrder, sizeof layer->termOrder);
    std::memcpy(layer->termPosition, fresh->termPosition, sizeof layer->termPosition);
    // The pixel count goes along with the region, so later additions continue after the offsets
    // already in use.
    layer->termRun = fresh->termRun;
    for (RtNat32 s = 0; s < layer->termTableSize / sizeof(RtIIRTermEntry); ++s) {
        layer->termTable[s].active = nullptr;
        // Makes the next record for each slot count as a new pixel, whatever its position.
        layer->termTable[s].lastValid = 0;
    }
    layer->memo.valid = 0;
    riIIRLayerFree(cache, fresh, 1);
    return status;
}

