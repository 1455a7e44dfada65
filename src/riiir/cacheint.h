/*
 * cacheint.h - what the cache files share inside the module: term records,
 * the state of the run in progress (record lists, plane descriptions,
 * scratch buffer, pending layers), and the screen-buffer services the cache
 * stores through (called only while present).
 */
#ifndef QUARN_RIIIR_CACHEINT_H
#define QUARN_RIIIR_CACHEINT_H

#include "iircache.h"
#include "quarn/riscrbuf.h"
#include "quarn/riscrplane.h"

#include <vector>


/* Statuses. */
#define RI_IIR_STATUS_BAD 18u
#define RI_IIR_STATUS_NO_MEMORY 0x20000006u
#define RI_IIR_STATUS_UNHANDLED 0x20000102u
#define RI_IIR_STATUS_INTERRUPTED 0x40u

/* Term record contents. */
#define RI_IIR_CONTENT_SAMPLES 2u
#define RI_IIR_CONTENT_TERMS 3u

struct RtIIRTermRecord {
    RtIIRTermRecord *prev, *next;
    RtIIRTermEntry *entry; /* light terms only */
    RtIIRLayer *layer;
    RtNat32 listState; /* 1 idle, 2 active */
    RtNat32 content;
    RtInt32 row, first, last, readEnd;
    RtNat32 slot;
    RtBoolean runValid, writtenOut, loaded, rewrite, dirty;
    RtNat32 capacity, used;
    RtNat8 buffer[RI_IIR_TERM_BUFFER];
};

struct RtIIRRecordList {
    RtIIRTermRecord *head = nullptr;
    RtNat32 count = 0;
};

struct RtIIRCacheRun {
    RtBoolean open = 0;
    RtIIRObject *object = nullptr;
    RtIIRObject *cache = nullptr;
    RtNat32 mode = 0;
        RtIIRMemoryLimitCallBack limitCallBack = nullptr;
    RtStatus *statusWord = nullptr;
    RtIIRRecordList active, idle;
    RtBoolean ending = 0; /* the end of a run: no memory-limit test */
    RtBoolean rowValid = 0;
    RtInt32 row = 0;
    std::vector<RtIIRLayer *> pending;
    RtNat8 scratch[RI_IIR_TERM_BUFFER];
};

/* Visible to the module's test programs. */
#pragma GCC visibility push(default)

/* The one run state of the module (the rendering thread's). */
RtIIRCacheRun &riIIRRun();
/* The cache screen buffer of an object / of the run's object. */
inline RtScreenBuffer *riIIRBufferOf(RtIIRObject *object) {
    return object ? static_cast<RtScreenBuffer *>(object->cacheBuffer) : nullptr;
}
inline RtScreenBuffer *riIIRRunBuffer() { return riIIRBufferOf(riIIRRun().cache); }

/* Plane descriptions: kinds 0..17 and term descriptions of 1..13 colours. */
RtNat32 riIIRPlaneDesc(RtNat32 kind);
RtNat32 riIIRPlaneBytes(RtNat32 kind);
RtNat32 riIIRTermDesc(RtNat32 count);
/* Layer flag bit of a plane kind. */
RtNat32 riIIRPlaneFlag(RtNat32 kind);
/* Releases the descriptions (module end). */
void riIIRPlaneDescsRelease();

/* Records. */
RtIIRTermRecord *riIIRRecordTake(RtIIRLayer *layer, RtNat32 content);
void riIIRRecordRelease(RtIIRTermRecord *record); /* to the idle list */
void riIIRRecordsPurge();                         /* frees every record */
RtStatus riIIRRecordFlush(RtIIRTermRecord *record);

/* Adds the pixels first..last of a row that the region lacks, each new
 * piece with the builder's running pixel count as its data offset; for a
 * layer without parent also to the root's sample region. */
RtStatus riIIRRegionCover(RtIIRLayer *layer, RtBoolean terms, RtInt32 row, RtInt32 first, RtInt32 last);
/* Writes the records of first..last, packed at bytes per pixel, into a
 * plane over the region piece by piece (the region holds every pixel). */
RtStatus riIIRPlaneWrite(RtScreenBufferRegion *region, RtNat32 plane, RtNat32 desc, RtNat32 bytes, RtInt32 row,
                         RtInt32 first, RtInt32 last, const RtNat8 *data);
/* Makes a plane with a description in the run's cache screen buffer. */
RtStatus riIIRPlaneCreate(RtNat32 desc, RtNat32 *id);

/* Layers. */
RtIIRLayer *riIIRLayerNew(RtIIRObject *cache, RtIIRLayer *parent, RtNat32 rayKind, RtPrim *prim);
void riIIRLayerFree(RtIIRObject *cache, RtIIRLayer *layer, RtBoolean withChildren);
void riIIRLayerSetFree(RtIIRObject *cache, RtIIRLayerSet *set);
RtIIRLayerSet *riIIRLayerSetNew(RtIIRObject *cache);
void riIIRLayerSetInsert(RtIIRLayerSet *set, RtIIRLayer *layer);
RtIIRLayer *riIIRLayerSetFind(RtIIRLayerSet *set, const RtIIRShadingKey &key);
RtIIRShadingKey riIIRKeyOf(RtPrim *prim);
void riIIRNodeRelease(RtIIRObject *cache, RtIIRMaterialNode *node);
void riIIRLayerTermsFree(RtIIRLayer *layer);
RtStatus riIIRReorganise(RtIIRLayer *layer);
/* Makes the object's layer list (references to the top-level layers). */
RtStatus riIIRLayerListRebuild(RtIIRObject *object);

/* Geometry test between two snapshots (0, 0x20000002 with diagnostic 1174). */
RtStatus riIIRGeometryTest(RtIIRObject *object, RtModelState *previous, RtModelState *next);
/* Change detection: the ordered list of top-level layers to re-shade. */
RtStatus riIIRDetectChanges(RtIIRObject *object, RtModelState *previous, RtModelState *current,
                            std::vector<RtIIRLayer *> *changed);

/* The edited material compared by the last change detection (edited-
 * material mode): TRUE with its id and the material; cleared by
 * riIIREditedClear. */
RtBoolean riIIREditedMaterial(RtNat32 *id, RtMaterial **material);
void riIIREditedClear();

/* Memory accounting of the object. */
void riIIRMemoryAdd(RtIIRObject *cache, RtNat32 bytes);
void riIIRMemorySub(RtIIRObject *cache, RtNat32 bytes);

#pragma GCC visibility pop

#endif
