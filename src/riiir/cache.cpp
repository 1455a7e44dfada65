/*
 * cache.cpp - the run state of the re-rendering cache: term records and
 * their lists, plane descriptions, covering regions and writing planes,
 * sample records for writing and reading, flushing with the memory-limit
 * test, the start and end of runs, and the object's cache as a whole
 * (root and background layers, release).
 *
 * Pixels are buffered per layer in records of one run of a row; a record
 * is flushed on a gap, a row change or a full buffer. At a flush the pixels
 * the layer's region lacks are added to it first (with fresh data offsets),
 * and the planes are then written in place through the region, so that a
 * pixel's data offset never changes once given, whatever order the planes
 * and records of a layer are flushed in.
 */
#include "cacheint.h"

#include "quarn/risysref.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// This one run state is shared by cache.cpp and, through riIIRRun, by cacheio.cpp. Records hold
// raw pointers to layers and term entries, so whatever frees a layer or moves an entry must put
// these records right first.
RtIIRCacheRun gRun;

// The flag is tested against a layer's flags to see whether the plane is stored. The byte count
// must equal what sampleField copies for that kind: kind 1, for instance, is 16 + 24 + 24 = 64.
struct PlaneKind {
    RtNat32 flag, bytes;
};
/* Layer flag and bytes per pixel of plane kinds 0..16. */
const PlaneKind kKinds[RI_IIR_PLANE_KINDS] = {
    {0x20, 16},    {0x40, 64},   {0x80, 16},    {0x100, 64}, {0x4, 48},     {0x8, 24},
    {0x2, 24},     {0x4000, 24}, {0x20000, 24}, {0x400, 8},  {0x800, 8},    {0x200, 8},
    {0x1000, 8},   {0x2000, 8},  {0x8000, 8},   {0x40000, 4}, {0x80000, 4}};

// Descriptions are made on first use and kept across runs, with 0 meaning not made yet. There are
// 18 entries because kind 17 has a description too, although it has no row in kKinds.
RtNat32 gDescs[18];
// Indexed directly by the number of colours per pixel, so entry 0 stays unused.
RtNat32 gTermDescs[RI_IIR_MAX_TERMS + 1];

// The record must not be in a list already, because its links are overwritten without being looked
// at.
void listPush(RtIIRRecordList &list, RtIIRTermRecord *r) {
    r->prev = nullptr;
    r->next = list.head;
    if (list.head) list.head->prev = r;
    list.head = r;
    ++list.count;
}

// Both links are cleared on removal, so a loop over the list has to read next before it removes or
// releases the current record.
void listRemove(RtIIRRecordList &list, RtIIRTermRecord *r) {
    if (r->prev) r->prev->next = r->next;
    else list.head = r->next;
    if (r->next) r->next->prev = r->prev;
    r->prev = r->next = nullptr;
    --list.count;
}

/* Field bytes of one sample for a plane kind, packed or unpacked. */
void sampleField(RtNat32 kind, RtIIRSample *s, RtNat8 *p, bool pack) {
    auto io = [&](void *field, size_t bytes, size_t at) {
        if (pack) std::memcpy(p + at, field, bytes);
        else std::memcpy(field, p + at, bytes);
    };
    switch (kind) {
    case 0:
    case 2: io(s->coord, 16, 0); break;
    case 1:
    case 3:
        io(s->coord + 2, 16, 0);
        io(s->d1, 24, 16);
        io(s->d2, 24, 40);
        break;
    case 4:
        io(s->Pw, 24, 0);
        io(s->Ng, 24, 24);
        break;
    case 5: io(s->N, 24, 0); break;
    case 6: io(s->P, 24, 0); break;
    case 7: io(s->Ci, 24, 0); break;
    case 8: io(s->result, 24, 0); break;
    case 9: io(&s->kgauss, 8, 0); break;
    case 10: io(&s->kmean, 8, 0); break;
    case 11: io(&s->kabs, 8, 0); break;
    case 12: io(&s->kmin, 8, 0); break;
    case 13: io(&s->kmax, 8, 0); break;
    case 14: io(&s->modI, 8, 0); break;
    case 15: {
        // The flag travels as a 32-bit word of which the low byte counts, so a value of 0x101 is
        // stored and read back as 1. Kind 16 does the same.
        RtNat32 b = pack ? RtNat32(s->inside_solid & 0xFF) : 0;
        io(&b, 4, 0);
        if (!pack) s->inside_solid = RtInt32(b & 0xFF);
        break;
    }
    case 16: {
        RtNat32 b = pack ? RtNat32(s->reverse & 0xFF) : 0;
        io(&b, 4, 0);
        if (!pack) s->reverse = RtInt32(b & 0xFF);
        break;
    }
    default: break;
    }
}

/* Plane kinds a record writes: the layer's, or only the result colours of
 * a rewrite record. */
RtNat32 writeMask(const RtIIRTermRecord *r) { return r->rewrite ? 0x20000u : r->layer->flags; }

// Writes the run first..last plane by plane: each field is gathered from all samples into the
// shared scratch buffer and then written as one packed row. The first error ends the flush,
// leaving the later planes of this run unwritten.
RtStatus flushSamples(RtIIRTermRecord *r) {
    RtIIRLayer *layer = r->layer;
    RtIIRCacheRun &run = gRun;
    RtInt32 n = r->last - r->first + 1;
    RtStatus status = 0;
    // The region must hold the pixels before riIIRPlaneWrite looks up their spans. A rewrite
    // record was loaded from spans already in the region, so it has nothing to add.
    if (!r->rewrite) status = riIIRRegionCover(layer, 0, r->row, r->first, r->last);
    if (status) return status;
    RtNat32 mask = writeMask(r);
    auto *samples = reinterpret_cast<RtIIRSample *>(r->buffer);
    for (RtNat32 k = 0; k < RI_IIR_PLANE_KINDS; ++k) {
        if (!(mask & kKinds[k].flag)) continue;
        RtNat32 bytes = kKinds[k].bytes;
        for (RtInt32 i = 0; i < n; ++i) sampleField(k, &samples[i], run.scratch + i * bytes, true);
        // A plane comes into being when the first run that needs it is flushed, and its id is kept
        // in the layer for later runs.
        if (!layer->planeIds[k]) {
            status = riIIRPlaneCreate(riIIRPlaneDesc(k), &layer->planeIds[k]);
            if (status) return status;
        }
        status = riIIRPlaneWrite(layer->sampleRegion, layer->planeIds[k], riIIRPlaneDesc(k), bytes, r->row,
                                 r->first, r->last, run.scratch);
        if (status) return status;
    }
    return 0;
}

// The term buffer is already packed as termCount colours of 24 bytes per pixel, so it goes to the
// plane without passing through scratch. A record without a layer, an entry or any term numbers
// has nothing to write and counts as success.
RtStatus flushTerms(RtIIRTermRecord *r) {
    RtIIRLayer *layer = r->layer;
    RtIIRTermEntry *e = r->entry;
    if (!layer || !e || !layer->termCount) return 0;
    RtStatus status = riIIRRegionCover(layer, 1, r->row, r->first, r->last);
    if (status) return status;
    RtNat32 desc = riIIRTermDesc(layer->termCount);
    if (!desc) return RI_IIR_STATUS_NO_MEMORY;
    if (!e->planeId) {
        status = riIIRPlaneCreate(desc, &e->planeId);
        if (status) return status;
    }
    // From here on the plane has a fixed number of colours per pixel, so riIIRTermRecord must send
    // new reflectance numbers to an overflow layer instead of widening this one.
    layer->laidOut = 1;
    return riIIRPlaneWrite(layer->termRegion, e->planeId, desc, layer->termCount * 24u, r->row, r->first, r->last,
                           r->buffer);
}

} // namespace

RtIIRCacheRun &riIIRRun() { return gRun; }

RtNat32 riIIRPlaneFlag(RtNat32 kind) { return kind < RI_IIR_PLANE_KINDS ? kKinds[kind].flag : 0; }
RtNat32 riIIRPlaneBytes(RtNat32 kind) { return kind < RI_IIR_PLANE_KINDS ? kKinds[kind].bytes : 0; }

// Returns the kept description or makes it now. A kind above 17 gives 0, and so does a failed
// creation, which is tried again at the next call because 0 is not taken for an id.
RtNat32 riIIRPlaneDesc(RtNat32 kind) {
    if (kind > 17) return 0;
    if (!gDescs[kind]) gDescs[kind] = RiScreenBufferDataDescCreateFromName(kind);
    return gDescs[kind];
}

// A term plane has a single channel, named 17, holding count colours, so all terms of a pixel lie
// side by side. With count 3 a pixel takes 72 bytes.
RtNat32 riIIRTermDesc(RtNat32 count) {
    if (count < 1 || count > RI_IIR_MAX_TERMS) return 0;
    if (!gTermDescs[count]) {
        RtNat32 name = 17, colourCount = count, spare = 0;
        RtType type = RI_TYPE_COLOUR;
        gTermDescs[count] = RiScreenBufferDataDescCreate(1, &name, &type, &colourCount, &spare, nullptr);
    }
    return gTermDescs[count];
}

// The arrays are zeroed after the descriptions are destroyed, so a later riIIRPlaneDesc or
// riIIRTermDesc makes new ones instead of returning dead ids.
void riIIRPlaneDescsRelease() {
    for (RtNat32 &d : gDescs)
        if (d) RiScreenBufferDataDescDestroy(d);
    for (RtNat32 &d : gTermDescs)
        if (d) RiScreenBufferDataDescDestroy(d);
    std::memset(gDescs, 0, sizeof gDescs);
    std::memset(gTermDescs, 0, sizeof gTermDescs);
}

// The id is handed back after both creation and allocation have succeeded. The caller's stored id
// therefore stays 0 on failure, and the next flush tries again.
RtStatus riIIRPlaneCreate(RtNat32 desc, RtNat32 *id) {
    RtScreenBuffer *buffer = riIIRRunBuffer();
    if (!desc) return RI_IIR_STATUS_NO_MEMORY;
    RtNat32 next = 0;
    RtStatus status = RiScreenBufferPlaneGetNextId(buffer, &next);
    if (status) return status;
    status = RiScreenBufferPlaneCreate(buffer, 0, next, desc);
    if (status) return status;
    status = RiScreenBufferPlaneAllocateData(buffer, 0, next);
    if (status) {
        // The plane exists but has no data; it is destroyed so that a half-made plane does not
        // stay in the buffer.
        RiScreenBufferPlaneDestroy(buffer, 0, next);
        return status;
    }
    *id = next;
    return 0;
}

RtStatus riIIRPlaneWrite(RtScreenBufferRegion *region, RtNat32 plane, RtNat32 desc, RtNat32 bytes, RtInt32 row,
                         RtInt32 first, RtInt32 last, const RtNat8 *data) {
    RtScreenBuffer *buffer = riIIRRunBuffer();
    for (RtInt32 x = first; x <= last;) {
        RtInt32 s0 = 0, s1 = 0;
        if (RiScreenBufferRegionGetSpanByPixel(region, row, x, &s0, &s1) != 0) return 2;
        RtInt32 end = std::min(s1, last);
        RtStatus status =
            RiScreenBufferPlaneSetSpan(buffer, region, plane, desc, row, x, end, data + size_t(x - first) * bytes);
        if (status) return status;
        x = end + 1;
    }
    return 0;
}

// Walks the run, jumping over spans the region has and adding the gaps. If the region holds
// 12..14, the request is 10..16 and the count is 100, then 10..11 is added at offset 100 and
// 15..16 at offset 102, which leaves the count at 104. The count must not go back, or two pixels
// would share data.
RtStatus riIIRRegionCover(RtIIRLayer *layer, RtBoolean terms, RtInt32 row, RtInt32 first, RtInt32 last) {
    RtScreenBufferRegion *region = terms ? layer->termRegion : layer->sampleRegion;
    RtIIRRunBuilder &b = terms ? layer->termRun : layer->sampleRun;
    if (!region) return RI_IIR_STATUS_NO_MEMORY;
    RtIIRLayer *root = gRun.cache ? gRun.cache->rootLayer : nullptr;
    for (RtInt32 x = first; x <= last;) {
        RtInt32 s0 = 0, s1 = 0;
        if (RiScreenBufferRegionGetSpanByPixel(region, row, x, &s0, &s1) == 0) {
            x = s1 + 1;
            continue;
        }
        RtInt32 end = x;
        while (end < last && !RiScreenBufferRegionContainsPixel(region, row, end + 1)) ++end;
        RtStatus status = RiScreenBufferRegionAddSpan(region, row, x, end, RtInt32(b.count));
        if (status) return status;
        b.count += RtNat32(end - x + 1);
        b.spanRow = row;
        b.spanFirst = x;
        b.spanLast = end;
        b.spanValid = 1;
        // The root's region records which pixels are covered by any top-level layer, which is what
        // riIIRCacheBuildBackground later reads. The spans go in with offset 0 whatever the
        // builder's count is. The root has no parent either, so it is excluded by comparison.
        if (!layer->parent && root && root != layer && root->sampleRegion &&
            !RiScreenBufferRegionContainsSpan(root->sampleRegion, row, x, end)) {
            status = RiScreenBufferRegionAddSpan(root->sampleRegion, row, x, end, 0);
            if (status) return status;
        }
        x = end + 1;
    }
    return 0;
}

// Reuses an idle record before allocating one. The object's memory count grows on allocation
// alone, because an idle record is still counted from when it was made.
RtIIRTermRecord *riIIRRecordTake(RtIIRLayer *layer, RtNat32 content) {
    RtIIRTermRecord *r = gRun.idle.head;
    if (r) {
        listRemove(gRun.idle, r);
    } else {
        r = static_cast<RtIIRTermRecord *>(std::malloc(sizeof(RtIIRTermRecord)));
        if (!r) return nullptr;
        if (gRun.cache) gRun.cache->termMemory += RI_IIR_TERM_RECORD_SIZE;
    }
    // Clears the header fields up to the pixel buffer and leaves the buffer as it was, so users
    // must clear or load each pixel before relying on it.
    std::memset(r, 0, offsetof(RtIIRTermRecord, buffer));
    r->layer = layer;
    r->content = content;
    r->listState = 2;
    r->capacity = RI_IIR_TERM_BUFFER;
    // A new record holds no pixels, so it counts as written out; otherwise the first sample or
    // term would try to flush an empty run.
    r->writtenOut = 1;
    listPush(gRun.active, r);
    return r;
}

// Moves an active record to the idle list; null or an idle record is ignored. The pointers that a
// layer or term entry keeps to the record are not cleared here, so the caller must drop them, as
// riIIRCacheFlushAll does for entry->active.
void riIIRRecordRelease(RtIIRTermRecord *r) {
    if (!r || r->listState != 2) return;
    listRemove(gRun.active, r);
    r->listState = 1;
    r->layer = nullptr;
    r->entry = nullptr;
    listPush(gRun.idle, r);
}

// Frees the records without writing their pixels, so a caller that wants the pixels must flush
// first. The layers' and entries' pointers back to each record are cleared, which requires those
// layers and entries to be still alive.
void riIIRRecordsPurge() {
    for (RtIIRRecordList *list : {&gRun.active, &gRun.idle}) {
        while (RtIIRTermRecord *r = list->head) {
            listRemove(*list, r);
            if (r->layer && r->content == RI_IIR_CONTENT_SAMPLES && r->layer->sampleRecord == r)
                r->layer->sampleRecord = nullptr;
            if (r->entry && r->entry->active == r) r->entry->active = nullptr;
            std::free(r);
            if (gRun.cache) gRun.cache->termMemory -= RI_IIR_TERM_RECORD_SIZE;
        }
    }
}

// Does nothing for a record that has no layer, no valid run or no unwritten pixels, so it may be
// called freely.
RtStatus riIIRRecordFlush(RtIIRTermRecord *r) {
    if (!r || !r->layer || r->writtenOut || !r->runValid) return 0;
    RtStatus status = r->content == RI_IIR_CONTENT_SAMPLES ? flushSamples(r) : flushTerms(r);
    // The record is marked written whether or not the write succeeded. The returned status is
    // therefore the one sign of a failure, and callers must pass it on.
    r->writtenOut = 1;
    r->dirty = 0;
    return status;
}

/* ---- runs ----------------------------------------------------------------------- */

RtIIRObject *riIIRCacheRunObject() { return gRun.open ? gRun.object : nullptr; }
RtIIRObject *riIIRCacheRunCache() { return gRun.open ? gRun.cache : nullptr; }
RtNat32 riIIRCacheRunMode() { return gRun.open ? gRun.mode : 0; }
// Tests the limit state and not the run mode, so it is also true in other modes until the state
// reaches 2.
RtBoolean riIIRCacheRecording() { return gRun.open && gRun.cache && gRun.cache->memoryLimitState < 2; }

// Opens a run on the object, first ending any run still open so that its pixels are flushed to the
// right cache. The limit state goes back to 0 in record mode and is kept from the previous run in
// other modes.
RtStatus riIIRCacheRunBegin(const RtIIRCacheRunSetup *setup) {
    if (!setup || !setup->object) return RI_IIR_STATUS_BAD;
    if (gRun.open) riIIRCacheRunEnd();
    gRun.object = setup->object;
    gRun.cache = setup->object;
    gRun.mode = setup->mode;
        gRun.limitCallBack = setup->limitCallBack;
    gRun.statusWord = setup->statusWord;
    gRun.rowValid = 0;
    gRun.pending.clear();
    gRun.open = 1;
    if (setup->mode == RI_IIR_MODE_RECORD) gRun.cache->memoryLimitState = 0;
    /* Descriptions made under an earlier start of the screen-buffer module
     * are gone with it (their ids may name other descriptions now). */
    if (gDescs[0]) {
        RtNat32 count = 0, *names = nullptr, *counts = nullptr, *spares = nullptr;
        RtType *types = nullptr;
        // Kind 0 serves as a probe: it should have one channel named 0 with two floats. If the
        // enquiry fails or differs, all ids are forgotten and not destroyed, since destroying them
        // could hit descriptions that now belong to someone else.
        if (RiScreenBufferDataDescEnquire(gDescs[0], &count, &names, &types, &counts, &spares) != 0 || count != 1 ||
            names[0] != 0 || types[0] != RI_TYPE_FLOAT || counts[0] != 2) {
            std::memset(gDescs, 0, sizeof gDescs);
            std::memset(gTermDescs, 0, sizeof gTermDescs);
        }
    }
    // Making all 18 descriptions now reports a lack of memory at the start of the run, and later
    // calls during flushing become plain look-ups.
    for (RtNat32 k = 0; k < 18; ++k)
        if (!riIIRPlaneDesc(k)) return RI_IIR_STATUS_NO_MEMORY;
    return 0;
}

// Flushes all active records and then, in record mode, compares the memory used with the limit.
// Exceeding the limit can release all layers of the object, so after this call a caller must not
// use a layer pointer before checking riIIRCacheRecording.
RtStatus riIIRCacheFlushAll() {
    RtStatus status = 0;
    RtIIRTermRecord *r = gRun.active.head;
    while (r) {
        // Read now because releasing a term record moves it to the idle list and changes its next
        // pointer.
        RtIIRTermRecord *next = r->next;
        if (r->dirty || !r->writtenOut) status |= riIIRRecordFlush(r);
        // Term records go back to the idle list, so the next row's entries can reuse them. Sample
        // records stay active, because layer->sampleRecord still points to them.
        if (r->content == RI_IIR_CONTENT_TERMS) {
            if (r->entry && r->entry->active == r) r->entry->active = nullptr;
            riIIRRecordRelease(r);
        }
        r = next;
    }
    RtIIRObject *cache = gRun.cache;
    if (!gRun.open || !cache || gRun.mode != RI_IIR_MODE_RECORD || !cache->memoryLimit)
        return status;
    // State 2 or higher means recording has already been stopped. While ending is set,
    // riIIRReorganise is working on layers and calls this function, so they must not be released
    // beneath it.
    if (cache->memoryLimitState >= 2 || gRun.ending) return status;
    RtData bufferMemory{};
    bufferMemory.type = RI_TYPE_NAT32;
    if (riIIRBufferOf(cache)) RiScreenBufferGetControl(riIIRBufferOf(cache), 0x450012, &bufferMemory);
    RtNat32 used = bufferMemory.u.n32;
    // The sum is made in 64 bits so that two large 32-bit amounts cannot wrap around to a small
    // one. Use exactly equal to the limit is still allowed.
    if (uint64_t(cache->termMemory) + used <= cache->memoryLimit) return status;
    RtNat32 limit = cache->memoryLimit;
    RtNat32 answer = cache->memoryLimitState;
    if (gRun.limitCallBack) {
        // The callback may change both the limit and the answer through the pointers. If its
        // status has bit 0x2 set, that status is returned at once and neither change is taken
        // over.
        RtStatus cb = gRun.limitCallBack(gRun.object, &limit, &answer, &bufferMemory);
        if (cb & 0x2u) return cb;
    } else {
        // Without a callback recording simply goes on. State 1 is below 2, so the test is made
        // again at the next flush.
        answer = 1;
    }
    if (answer > 3) return status | RI_IIR_STATUS_UNHANDLED;
    cache->memoryLimit = limit;
    // Answers 0 and 1 go on under the new limit, while 2 and 3 stop recording and drop the layers;
    // 2 also marks the status word. The state is stored before the release so that
    // riIIRCacheRecording is already false by then.
    cache->memoryLimitState = answer;
    if (answer < 2) return status;
    if (answer == 2 && gRun.statusWord) *gRun.statusWord |= RI_IIR_STATUS_INTERRUPTED;
    riIIRRecordingStop(gRun.object);
    // The records must go before the layers, because the purge writes to the layers and entries
    // the records point to.
    riIIRRecordsPurge();
    riIIRCacheReleaseLayers(cache);
    return status | RI_IIR_STATUS_INTERRUPTED;
}

// Flushes what is left, reorganises the layers that overflowed, rebuilds the layer list and frees
// the records. The interrupted bit is masked out, so stopping at the memory limit does not make
// the end of the run look failed.
RtStatus riIIRCacheRunEnd() {
    if (!gRun.open) return 0;
    RtStatus status = riIIRCacheFlushAll() & ~RtStatus(RI_IIR_STATUS_INTERRUPTED);
    RtIIRObject *cache = gRun.cache;
    if (gRun.mode == RI_IIR_MODE_RECORD && cache->memoryLimitState < 2) {
        std::vector<RtIIRLayer *> pending;
        // The list is taken out of the run first, because riIIRTermRecord, which reorganising
        // calls, can append to gRun.pending and would upset a loop running over it.
        pending.swap(gRun.pending);
        gRun.ending = 1;
        for (RtIIRLayer *l : pending) {
            if (!l) continue;
            l->pending = 0;
            status |= riIIRReorganise(l);
        }
        riIIRLayerListRebuild(cache);
    }
    for (RtIIRLayer *l : gRun.pending)
        if (l) l->pending = 0;
    gRun.pending.clear();
    // This must come before gRun.cache is cleared, since the purge takes the freed records off
    // that object's memory count.
    riIIRRecordsPurge();
    gRun.ending = 0;
    gRun.open = 0;
    gRun.object = nullptr;
    gRun.cache = nullptr;
    gRun.mode = 0;
    return status;
}

/* ---- samples -------------------------------------------------------------------- */

static RtStatus newRow(RtInt32 y) {
    if (gRun.rowValid && gRun.row == y) return 0;
    RtStatus status = 0;
    if (gRun.rowValid) status = riIIRCacheFlushAll();
    gRun.row = y;
    gRun.rowValid = 1;
    return status;
}

// Returns a buffer slot for the caller to fill in for pixel x of row y. The pointer leads into the
// layer's record, so it holds good until the record is restarted or freed by a later call.
RtStatus riIIRSampleTake(RtIIRLayer *layer, RtInt32 x, RtInt32 y, RtIIRSample **out) {
    if (!layer || !out) return RI_IIR_STATUS_BAD;
    *out = nullptr;
    RtStatus status = newRow(y);
    // newRow may have hit the memory limit and released the layers, so this test has to come
    // before the first read through layer.
    if (!riIIRCacheRecording() && gRun.mode == RI_IIR_MODE_RECORD) return status ? status : RI_IIR_STATUS_INTERRUPTED;
    RtIIRTermRecord *r = layer->sampleRecord;
    if (!r) {
        r = layer->sampleRecord = riIIRRecordTake(layer, RI_IIR_CONTENT_SAMPLES);
        if (!r) return RI_IIR_STATUS_NO_MEMORY;
    }
    auto *samples = reinterpret_cast<RtIIRSample *>(r->buffer);
    if (r->runValid && !r->writtenOut && !r->loaded && r->row == y && r->last == x) {
        *out = &samples[x - r->first]; /* the same pixel again */
        return status;
    }
    bool continues = r->runValid && r->row == y && x == r->last + 1;
    if (!continues && !r->writtenOut) status |= riIIRRecordFlush(r);
    // A run that was written, loaded by riIIRSampleFetch or broken by a gap is not extended; the
    // buffer starts over with x as its sole pixel.
    if (r->writtenOut || r->loaded || !r->runValid || !continues) {
        r->loaded = r->rewrite = 0;
        r->row = y;
        r->first = r->last = r->readEnd = x;
        r->used = RI_IIR_SAMPLE_SIZE;
        r->runValid = 1;
    } else if (r->used + RI_IIR_SAMPLE_SIZE <= RI_IIR_SAMPLES_PER_BUFFER * RI_IIR_SAMPLE_SIZE) {
        r->last = r->readEnd = x;
        r->used += RI_IIR_SAMPLE_SIZE;
    } else {
        status |= riIIRRecordFlush(r);
        r->row = y;
        r->first = r->last = r->readEnd = x;
        r->used = RI_IIR_SAMPLE_SIZE;
    }
    // used already includes the new sample, so with three samples in the run the index is 2.
    RtIIRSample *s = &samples[r->used / RI_IIR_SAMPLE_SIZE - 1];
    std::memset(s, 0, sizeof *s);
    r->writtenOut = 0;
    r->dirty = 1;
    *out = s;
    return status;
}

// Reads a sample back, loading as much of its span as fits so that neighbouring pixels to the
// right are served from the buffer. A pixel the region lacks gives status 2 and leaves *out null.
RtStatus riIIRSampleFetch(RtIIRLayer *layer, RtInt32 x, RtInt32 y, RtIIRSample **out) {
    if (!layer || !out) return RI_IIR_STATUS_BAD;
    *out = nullptr;
    RtStatus status = newRow(y);
    RtIIRTermRecord *r = layer->sampleRecord;
    if (!r) {
        r = layer->sampleRecord = riIIRRecordTake(layer, RI_IIR_CONTENT_SAMPLES);
        if (!r) return RI_IIR_STATUS_NO_MEMORY;
    }
    auto *samples = reinterpret_cast<RtIIRSample *>(r->buffer);
    bool rewrite = gRun.mode == RI_IIR_MODE_REGENERATE && layer->parent && layer->shadeKind == RI_IIR_SHADE_RESHADE;
    if (r->runValid && r->row == y && x >= r->first && x <= std::max(r->last, r->readEnd) &&
        (r->loaded || !r->writtenOut)) {
        // In a rewrite run readEnd marks what was loaded and last marks how far samples were
        // handed out. After loading 10..30, last is 10; fetching 14 moves it to 14, and a flush
        // writes 10..14.
        if (r->rewrite && x > r->last) r->last = x;
        if (r->rewrite) {
            r->writtenOut = 0;
            r->dirty = 1;
        }
        *out = &samples[x - r->first];
        return status;
    }
    // Unwritten pixels must leave before the load below overwrites both the sample buffer and the
    // scratch buffer.
    if (!r->writtenOut) status |= riIIRRecordFlush(r);
    RtInt32 s0 = 0, s1 = 0;
    if (RiScreenBufferRegionGetSpanByPixel(layer->sampleRegion, y, x, &s0, &s1) != 0) return status | 2;
    RtInt32 end = std::min<RtInt32>(s1, x + RtInt32(RI_IIR_SAMPLES_PER_BUFFER) - 1);
    RtInt32 n = end - x + 1;
    // Fields whose plane is absent or not part of the layer's flags are skipped below, so they
    // read as zero.
    std::memset(samples, 0, size_t(n) * sizeof(RtIIRSample));
    for (RtNat32 k = 0; k < RI_IIR_PLANE_KINDS; ++k) {
        if (!(layer->flags & kKinds[k].flag) || !layer->planeIds[k]) continue;
        RtStatus st = RiScreenBufferPlaneGetSpan(riIIRRunBuffer(), layer->sampleRegion,
                                                 layer->planeIds[k], riIIRPlaneDesc(k), y, x, end, gRun.scratch);
        if (st) return status | st;
        for (RtInt32 i = 0; i < n; ++i) sampleField(k, &samples[i], gRun.scratch + i * kKinds[k].bytes, false);
    }
    r->row = y;
    r->first = x;
    r->readEnd = end;
    r->runValid = 1;
    r->loaded = 1;
    r->writtenOut = 1;
    r->dirty = 0;
    r->used = RtNat32(n) * RI_IIR_SAMPLE_SIZE;
    r->rewrite = rewrite;
    if (rewrite) {
        r->last = x;
        r->writtenOut = 0;
        r->dirty = 1;
    } else {
        r->last = end;
    }
    *out = &samples[0];
    return status;
}

/* ---- the object's cache ---------------------------------------------------------- */

RtStatus riIIRLayerListRebuild(RtIIRObject *cache) {
    RiGenericReferenceDestroy(static_cast<RtGenericReference *>(cache->changedLayers), nullptr);
    cache->changedLayers = nullptr;
    /* A reference list is a ring named by its last node. */
    RtGenericReference *list = nullptr;
    for (RtIIRLayer *l = cache->layers ? cache->layers->head : nullptr; l; l = l->next) {
        RtGenericReference *r = RiGenericReferenceCreate(l);
        if (!r) {
            RiGenericReferenceDestroy(list, nullptr);
            return RI_IIR_STATUS_NO_MEMORY;
        }
        list = RiGenericReferenceAppend(list, r);
    }
    cache->changedLayers = list;
    return 0;
}

RtStatus riIIRCacheInit(RtIIRObject *cache) {
    if (!cache) return RI_IIR_STATUS_BAD;
    if (!cache->layers) cache->layers = riIIRLayerSetNew(cache);
    return cache->layers ? 0 : RI_IIR_STATUS_NO_MEMORY;
}

// Empties the cache but leaves the object usable: a new empty layer set replaces the old one, and
// the root is null until riIIRCacheCreateRoot makes another.
void riIIRCacheReleaseLayers(RtIIRObject *cache) {
    if (!cache) return;
    bool own = !gRun.open || gRun.cache == cache;
    // Records are purged when the open run belongs to this object; those of a run on another
    // object are left alone.
    if (own && gRun.open) riIIRRecordsPurge();
    if (cache->layers) {
        riIIRLayerSetFree(cache, cache->layers);
        cache->layers = riIIRLayerSetNew(cache);
    }
    if (cache->rootLayer) {
        riIIRLayerFree(cache, cache->rootLayer, 1);
        cache->rootLayer = nullptr;
    }
    RiGenericReferenceDestroy(static_cast<RtGenericReference *>(cache->changedLayers), nullptr);
    cache->changedLayers = nullptr;
    std::free(cache->lightBits);
    cache->lightBits = nullptr;
}

// The order matters: ending the run still writes into the screen buffer, and the layers are
// released before the buffer itself is destroyed. With keepSet the empty layer set survives.
void riIIRCacheRelease(RtIIRObject *cache, RtBoolean keepSet) {
    if (!cache) return;
    if (gRun.open && gRun.cache == cache) riIIRCacheRunEnd();
    riIIRCacheReleaseLayers(cache);
    if (!keepSet && cache->layers) {
        riIIRLayerSetFree(cache, cache->layers);
        cache->layers = nullptr;
    }
    if (riIIRBufferOf(cache)) RiScreenBufferDestroy(riIIRBufferOf(cache));
    cache->cacheBuffer = nullptr;
}

RtStatus riIIRCacheCreateRoot(RtIIRObject *cache) {
    if (!cache) return RI_IIR_STATUS_BAD;
    if (cache->rootLayer) return 0;
    cache->rootLayer = riIIRLayerNew(cache, nullptr, 0, nullptr);
    return cache->rootLayer ? 0 : RI_IIR_STATUS_NO_MEMORY;
}

// Makes a layer from the pixels of the window, borders included, that the root's region lacks. For
// a row 0..9 with 3..5 covered, it adds 0..2 at offset 0 and 6..9 at offset 3, and the count
// becomes 7.
RtStatus riIIRCacheBuildBackground(RtIIRObject *cache, RtInt32 x0, RtInt32 y0, RtInt32 x1, RtInt32 y1) {
    if (!cache || !cache->rootLayer) return RI_IIR_STATUS_BAD;
    RtIIRLayer *bg = riIIRLayerNew(cache, nullptr, 0, nullptr);
    if (!bg) return RI_IIR_STATUS_NO_MEMORY;
    RtNat32 count = 0;
    RtStatus status = 0;
    for (RtInt32 y = y0; y <= y1 && !status; ++y) {
        for (RtInt32 x = x0; x <= x1 && !status;) {
            RtInt32 s0 = 0, s1 = 0;
            if (RiScreenBufferRegionGetSpanByPixel(cache->rootLayer->sampleRegion, y, x, &s0, &s1) == 0) {
                x = s1 + 1;
                continue;
            }
            RtInt32 end = x;
            while (end < x1 && !RiScreenBufferRegionContainsPixel(cache->rootLayer->sampleRegion, y, end + 1)) ++end;
            status = RiScreenBufferRegionAddSpan(bg->sampleRegion, y, x, end, RtInt32(count));
            count += RtNat32(end - x + 1);
            x = end + 1;
        }
    }
    // Pixels added later by riIIRRegionCover continue from this count and so do not overlap the
    // offsets given above.
    bg->sampleRun.count = count;
    // A window that is fully covered needs no background, so the empty layer is freed and the
    // status is 0.
    if (status || !count) {
        riIIRLayerFree(cache, bg, 1);
        return status;
    }
    if (!cache->layers && !(cache->layers = riIIRLayerSetNew(cache))) {
        riIIRLayerFree(cache, bg, 1);
        return RI_IIR_STATUS_NO_MEMORY;
    }
    riIIRLayerSetInsert(cache->layers, bg);
    return riIIRLayerListRebuild(cache);
}
