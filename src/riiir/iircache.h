/*
 * iircache.h - the per-pixel re-rendering cache of the incremental
 * re-rendering module: material nodes, layers and layer sets, samples,
 * light slots and light terms, run builders, writing to and reading back
 * from planes of the cache screen buffer over per-layer pixel regions,
 * the memory count and limit; and the entry points of change detection
 * and regeneration.
 *
 * The cache lives in the fields of RtIIRObject (iirint.h): material ring,
 * top-level layer set, root layer, cache screen buffer, light slots and
 * bits, term memory, memory-limit state and the layer list (a reference
 * list of the top-level layers). riIIRCacheInit makes the empty top-level
 * set (harmless when there is one); riIIRCacheRelease empties everything.
 * The cache adds the size of every layer (360), material node (48) and
 * layer set (8) to the object's memory figure and keeps the term memory
 * (2880 per term record, plus light-term tables) in `termMemory`.
 *
 * A recording render or a regeneration runs between riIIRCacheRunBegin and
 * riIIRCacheRunEnd; in between, one object is the run's object and the
 * sample/term calls below work on it. Only the rendering thread uses this.
 *
 * Files: cache.cpp (layers, samples, runs, flushing, memory limit),
 * cachekeys.cpp (shading keys, material nodes, layer sets), cacheio.cpp
 * (sample capture/restore, light slots and light terms), snapshot.cpp
 * (scene snapshots and the regeneration test), changes.cpp (change
 * detection), regenerate.cpp (regeneration).
 */
#ifndef QUARN_RIIIR_IIRCACHE_H
#define QUARN_RIIIR_IIRCACHE_H

#include "quarn/ribase.h"
#include "iirint.h"

typedef struct RtPrim RtPrim;
typedef struct RtMaterial RtMaterial;
typedef struct RtShader RtShader;
typedef struct RtLightGroup RtLightGroup;
typedef struct RtShadingGlobals RtShadingGlobals;
typedef struct RtModelState RtModelState;
typedef struct RtScreenBuffer RtScreenBuffer;
typedef struct RtScreenBufferRegion RtScreenBufferRegion;

struct RtIIRLayer;
struct RtIIRTermRecord;

/* Record sizes counted against the object's memory figure. */
#define RI_IIR_LAYER_SIZE 360u
#define RI_IIR_NODE_SIZE 48u
#define RI_IIR_SET_SIZE 8u
#define RI_IIR_TERM_RECORD_SIZE 2880u /* 80-byte record + 2800-byte buffer */
#define RI_IIR_TERM_BUFFER 2800u
#define RI_IIR_TERM_ENTRY_SIZE 32u /* counted per light slot of a light-term table */
#define RI_IIR_SAMPLE_SIZE 280u
#define RI_IIR_SAMPLES_PER_BUFFER 10u
#define RI_IIR_MAX_TERMS 13u /* reflectance numbers 0..12 are cached */
#define RI_IIR_PLANE_KINDS 17u

/* Ray kinds of layers: 0..3 the secondary kinds of child layers, 5 top level. */
#define RI_IIR_RAY_TOP 5u

/* Material-node flags. */
#define RI_IIR_NODE_NO_PRIM 0x1u
#define RI_IIR_NODE_CHANGED 0x4u
#define RI_IIR_NODE_EXAMINED 0x10u
#define RI_IIR_NODE_RETRACE 0x20u
#define RI_IIR_NODE_CODES_SET 0x40u
#define RI_IIR_NODE_CHILDREN_DROPPED 0x8000u
#define RI_IIR_NODE_TERMS_RESET 0x10000u
#define RI_IIR_NODE_CHILD_CHANGED 0x20000u

/* Per-kind change codes of a material node. */
#define RI_IIR_CODE_UNCHANGED 0u
#define RI_IIR_CODE_CHANGED 3u
#define RI_IIR_CODE_UNKNOWN 4u

/* Layer shading kinds. */
#define RI_IIR_SHADE_KEEP 1u
#define RI_IIR_SHADE_RESHADE 2u
#define RI_IIR_SHADE_BACKGROUND 3u
#define RI_IIR_SHADE_BACKGROUND_KEEP 4u
#define RI_IIR_SHADE_RECORDING 5u

/* Run modes. */
#define RI_IIR_MODE_RECORD 2u
#define RI_IIR_MODE_REGENERATE 4u

/* Which surface a layer stands for. The packed 32-bit shading key
 * (material id + texture-space id * 8192 + contents id << 22, 0 for no
 * primitive) is what the outside sees; layer sets and the node tree are
 * ordered by the whole triple so that two different triples never share
 * a layer even where their packed keys collide. */
struct RtIIRShadingKey {
    RtNat32 material;
    RtNat32 textureSpace;
    RtNat32 contents;
    RtBoolean none; /* TRUE: no primitive (root, background, missed rays) */
};

struct RtIIRMaterialNode {
    RtNat32 key; /* packed key; 0xFFFFFFFF for no primitive */
    RtIIRShadingKey triple;
    RtNat32 tag;
    RtPrim *prim;
    RtMaterial *material;
    RtNat32 flags;
    RtNat32 codes[4];
    RtNat32 refs;
    RtIIRMaterialNode *next, *prev;
};

struct RtIIRLayerSet {
    RtIIRLayer *head; /* newest first */
    void *tree;       /* ordered by shading key triple (private) */
};

/* One shaded point (280 bytes). coord[] holds s, t, ds, dt for a layer
 * with texture coordinates (flag 0x20), else u, v, du, dv (flag 0x80);
 * d1, d2 dPds, dPdt or dPdu, dPdv by the same rule. */
struct RtIIRSample {
    RtDouble Pw[3], P[3], N[3], Ng[3];
    RtDouble coord[4];
    RtDouble d1[3], d2[3];
    RtDouble Ci[3];
    RtDouble kgauss, kmean, kabs, kmin, kmax;
    RtDouble result[3];
    RtDouble modI;
    RtInt32 inside_solid;
    RtInt32 reverse;
};

/* The region side of a layer's runs: pixels reach a region when their
 * record is flushed, each new piece taking the running pixel count as its
 * data offset, so that offsets never change once given. */
struct RtIIRRunBuilder {
    RtInt32 row, first, last; /* the open run */
    RtBoolean open;
    RtInt32 spanRow, spanFirst, spanLast; /* the last span added */
    RtBoolean spanValid;
    RtNat32 spanOffset;
    RtNat32 count; /* pixels in the region */
    RtInt32 lastX, lastY;
    RtBoolean lastValid;
};

struct RtIIRTermEntry {
    RtNat32 planeId; /* 0 until the first flush */
    RtInt32 lastX, lastY;
    RtBoolean lastValid;
    RtNat32 present;     /* reflectance numbers of this slot in the layer */
    RtNat32 atPixel;     /* numbers written at the current pixel */
    RtNat32 overflowed;  /* numbers sent to the overflow layer */
    RtIIRTermRecord *active;
};

struct RtIIRLayer {
    RtIIRLayer *parent;
    RtIIRLayer *next;
    RtBoolean overflowMarker;
    RtBoolean pending;
    RtIIRLayer *overflow;
    RtPrim *prim;
    struct {
        RtBoolean valid;
        RtNat32 number, slot;
        RtInt32 x, y;
    } memo;
    RtNat32 flags;
    RtNat32 key;
    RtIIRShadingKey triple;
    RtNat32 state;
    RtNat32 shadeKind;
    RtScreenBufferRegion *sampleRegion;
    RtScreenBufferRegion *termRegion;
    RtIIRMaterialNode *node;
    RtNat32 rayKind;
    RtIIRLayerSet *children[4];
    RtNat32 planeIds[RI_IIR_PLANE_KINDS]; /* 0 = not created */
    RtIIRTermRecord *sampleRecord;
    RtIIRRunBuilder sampleRun, termRun;
    RtNat32 termTableSize;
    RtIIRTermEntry *termTable; /* one per light slot */
    RtNat32 termCount;
    RtBoolean laidOut;
    RtNat32 termDesc;
    RtNat16 termOrder[RI_IIR_MAX_TERMS];
    RtNat16 termPosition[RI_IIR_MAX_TERMS];
};

/* What a run (cache render or regeneration) works with. */
struct RtIIRCacheRunSetup {
    RtIIRObject *object;
    RtNat32 mode;          /* RI_IIR_MODE_RECORD or RI_IIR_MODE_REGENERATE */
    RtIIRMemoryLimitCallBack limitCallBack; /* may be null: answer 1 */
    RtStatus *statusWord;  /* the kernel status word; may be null */
};

/* Visible to the module's test programs. */
#pragma GCC visibility push(default)

/* ---- object life ---------------------------------------------------------- */
/* Empty cache with an empty top-level set (adds 8 to the memory figure). */
RtStatus riIIRCacheInit(RtIIRObject *object);
/* Releases layers (root included), nodes, sets, light bits, the cache
 * screen buffer; leaves the cache as after riIIRCacheInit when keepSet. */
void riIIRCacheRelease(RtIIRObject *object, RtBoolean keepSet);
/* Releases every layer (root too), the layer list and the light bits. */
void riIIRCacheReleaseLayers(RtIIRObject *object);

/* ---- runs ------------------------------------------------------------------ */
RtStatus riIIRCacheRunBegin(const RtIIRCacheRunSetup *setup);
/* Recording end: flush, reorganise overflowed layers, close runs, build
 * the layer list, release term records. Regeneration end: flush and
 * release term records. Safe to call when no run is open. */
RtStatus riIIRCacheRunEnd(void);
/* TRUE while recording may go on (memory-limit state below 2). */
RtBoolean riIIRCacheRecording(void);
/* The run's object and mode (null/0 outside a run). */
RtIIRObject *riIIRCacheRunObject(void);
RtNat32 riIIRCacheRunMode(void);
/* Flushes every active term record; during a recording run with a limit,
 * tests memory against it and acts on the callback's answer (answer 3 or
 * 2 calls riIIRRecordingStop and the result gains 0x40). */
RtStatus riIIRCacheFlushAll(void);

/* Defined by the module: stop recording at the memory limit (remove the
 * shading hooks, release the object's model states, restore the
 * ray-tracing controls, unregister the plug-in light). The cache releases
 * its own layers and light bits afterwards. */
RtStatus riIIRRecordingStop(RtIIRObject *object);

/* ---- layers ------------------------------------------------------------------ */
RtStatus riIIRCacheCreateRoot(RtIIRObject *object);
RtStatus riIIRLayerFindOrCreateTop(RtIIRObject *object, RtPrim *prim, RtIIRLayer **out);
RtStatus riIIRLayerFindOrCreateChild(RtIIRObject *object, RtIIRLayer *parent, RtNat32 rayKind, RtPrim *prim,
                                     RtIIRLayer **out);
/* The layer of a set holding the pixel (moved to the head), or null. */
RtIIRLayer *riIIRLayerSetFindPixel(RtIIRLayerSet *set, RtInt32 x, RtInt32 y);
/* Builds the background layer from the pixels of the cache screen buffer's
 * window that the root's region lacks; joins the top set when not empty. */
RtStatus riIIRCacheBuildBackground(RtIIRObject *object, RtInt32 x0, RtInt32 y0, RtInt32 x1, RtInt32 y1);
/* Resets a layer's light terms (term planes, term region, layout). */
void riIIRLayerResetTerms(RtIIRLayer *layer);
/* Releases a layer's child set of one ray kind. */
void riIIRLayerReleaseChildren(RtIIRObject *object, RtIIRLayer *layer, RtNat32 rayKind);
/* The packed shading key of a primitive (0 for null). */
RtNat32 riIIRShadingKey(RtPrim *prim);

/* ---- samples ------------------------------------------------------------------ */
/* Sample record of a pixel for writing (recording) / reading (regeneration). */
RtStatus riIIRSampleTake(RtIIRLayer *layer, RtInt32 x, RtInt32 y, RtIIRSample **out);
RtStatus riIIRSampleFetch(RtIIRLayer *layer, RtInt32 x, RtInt32 y, RtIIRSample **out);
/* Copy the shading globals into a sample / a sample into the globals. */
void riIIRSampleCapture(const RtIIRLayer *layer, RtIIRSample *sample, const RtShadingGlobals *globals);
void riIIRSampleRestore(const RtIIRLayer *layer, RtIIRSample *sample, RtShadingGlobals *globals);

/* ---- light slots and terms --------------------------------------------------------- */
/* Counts the light groups, sizes the slots and light bits, builds the
 * light-group index afresh (rebuild) or appends new groups. */
RtStatus riIIRLightSlotsSetup(RtIIRObject *object, RtBoolean rebuild);
/* Slot of a light group (0 for null or id 1). */
RtNat32 riIIRLightGroupSlot(RtLightGroup *group);
/* Bits of (slot, number) at the current shading point: which = 0 supplied
 * from the cache, 1 recorded. Test-and-set answers the old bit. */
RtBoolean riIIRLightBitTestAndSet(RtIIRObject *object, RtNat32 which, RtNat32 slot, RtNat32 number);
void riIIRLightBitsClear(RtIIRObject *object);
/* Record / fetch the light term of (layer, slot, number, pixel). Numbers
 * from 13 upward are not cached: recording ignores them, fetching finds
 * nothing. Fetch answers TRUE with the colour when found. */
RtStatus riIIRTermRecord(RtIIRLayer *layer, RtNat32 slot, RtNat32 number, RtInt32 x, RtInt32 y,
                         const RtDouble colour[3]);
RtBoolean riIIRTermFetch(RtIIRLayer *layer, RtNat32 slot, RtNat32 number, RtInt32 x, RtInt32 y,
                         RtDouble colour[3]);

/* ---- snapshots, change detection, regeneration --------------------------------------- */
/* A model state of the current scene (all classes plus the background
 * shader class); null on failure with *status set. */
RtModelState *riIIRSnapshot(RtStatus *status);
/* 0 when the current object's image may be regenerated, 0x28000002 when
 * not, 18 without an object (null: the current one). */
RtStatus riIIRRegenerationTest(RtIIRObject *object);
/* Execute 0x720004 on the object (the current one when null). */
RtStatus riIIRRegenerate(RtIIRObject *object);

#pragma GCC visibility pop

#endif
