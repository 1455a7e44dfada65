/*
 * rishadevent.h - shading events and shared texture data of the shading
 * module (module 5).
 *
 * Events: the shading core announces fixed moments of its work (a thread
 * begins or ends shading, an eye sample, the lights of a point, a vertex, a
 * polygon set-up, a secondary ray, a texture-space shader) as numbered
 * events 0 to 27. An event handler holds one callback per event; while it
 * is registered, signalling an event calls the callbacks of the handlers
 * listening to it in the order they were registered. The table of handlers
 * belongs to the shading state and is shared by the copies of the state
 * made for rendering threads; registration happens while no thread shades.
 *
 * Shared texture data: the data block of a filtered texture (its pyramid
 * levels or its summed-area table) can be detached from the texture, kept
 * apart, attached again or freed.
 */
#ifndef QUARN_RISHADEVENT_H
#define QUARN_RISHADEVENT_H

#include "quarn/ribase.h"
#include "quarn/rishader.h"

RI_EXTERN_C_BEGIN

/* ---- Events ------------------------------------------------------------- */

#define RI_EVENT_COUNT 28u

/* Events signalled by the shading core ("begin" and "end" come in pairs). */
#define RI_EVENT_THREAD_BEGIN 1u          /* a thread begins shading */
#define RI_EVENT_THREAD_END 2u            /* a thread ends shading */
#define RI_EVENT_FRONT_SAMPLE_BEGIN 3u    /* eye sample, front face: the four event values */
#define RI_EVENT_FRONT_SAMPLE_END 4u
#define RI_EVENT_BACK_SAMPLE_BEGIN 5u     /* eye sample, back face: the four event values */
#define RI_EVENT_BACK_SAMPLE_END 6u
#define RI_EVENT_LIGHTS_BEGIN 7u          /* the lights of a point are evaluated */
#define RI_EVENT_LIGHTS_END 8u
#define RI_EVENT_VERTEX_BEGIN 11u         /* a record whose first word is the vertex */
#define RI_EVENT_VERTEX_END 12u
#define RI_EVENT_POLYGON_SETUP 13u        /* a record {primitive, polygon} */
#define RI_EVENT_REFRACTED_RAY_BEGIN 14u  /* two words: the trace's third argument, then its second */
#define RI_EVENT_REFRACTED_RAY_END 15u
#define RI_EVENT_REFLECTED_RAY_BEGIN 16u
#define RI_EVENT_REFLECTED_RAY_END 17u
#define RI_EVENT_SECONDARY_RAY_BEGIN 18u
#define RI_EVENT_SECONDARY_RAY_END 19u
#define RI_EVENT_TEXTURE_SPACE_RESET 20u  /* a texture-space shader ran */
#define RI_EVENT_ALPHA_RAY_BEGIN 25u      /* a ray continued through a transparent surface */
#define RI_EVENT_ALPHA_RAY_END 26u

typedef struct RtEventHandler RtEventHandler;

/* Called with the shading state the event is signalled on, the event and
 * the signaller's datum (or null). */
typedef RtStatus (*RtEventCallBack)(RtShadingState *state, RtNat32 event, void *datum);
/* Called with the handler when it is destroyed. */
typedef RtStatus (*RtEventDestructor)(RtEventHandler *handler);

struct RtEventHandler {
    RtEventCallBack callBacks[RI_EVENT_COUNT]; /* null where the handler does not listen */
    RtGenericPtr data[RI_EVENT_COUNT];         /* the handler's own words, never passed by a signal */
    RtEventHandler *next[RI_EVENT_COUNT];      /* the following handler in each event's list */
    RtEventDestructor destructor;              /* null: none */
    RtEventHandler *nextRegistered;            /* the list of all registered handlers */
};

/* A handler with every field null; null when memory runs out. */
RI_API RtEventHandler *RiEventHandlerCreate(void);
/* Unregisters the handler when it is registered, calls its destructor when
 * set and frees it: the destructor's status, or 0. */
RI_API RtStatus RiEventHandlerDestroy(RtEventHandler *handler);
/* 0x20000012 for a null handler or an event above 27, else 0. */
RI_API RtStatus RiEventHandlerCallBackSet(RtEventHandler *handler, RtNat32 event, RtEventCallBack function);
RI_API RtStatus RiEventHandlerDataSet(RtEventHandler *handler, RtNat32 event, RtGenericPtr word);
/* Null for a null handler or an event above 27. */
RI_API RtEventCallBack RiEventHandlerCallBackGet(RtEventHandler *handler, RtNat32 event);
RI_API RtGenericPtr RiEventHandlerDataGet(RtEventHandler *handler, RtNat32 event);
/* 0 (0x20000012 for a null handler). */
RI_API RtStatus RiEventHandlerDestructorSet(RtEventHandler *handler, RtEventDestructor function);
/* Links the handler into the list of each event it has a callback for
 * (after the handlers registered before it): 0; 0x20000012 when it is
 * registered already or null; 0x10000082 before the module started. */
RI_API RtStatus RiEventHandlerRegister(RtEventHandler *handler);
/* 0; 0x20000012 when the handler is not registered. */
RI_API RtStatus RiEventHandlerUnregister(RtEventHandler *handler);
/* Signals an event on the calling thread's shading state: every listening
 * handler is called; the last non-zero status they answered, or 0.
 * 0x20000012 for an event above 27 (nothing is called). */
RI_API RtStatus RiEventSignal(RtNat32 event, void *datum);

/* The shading core's own signals: the event on the given state (statuses
 * as RiEventSignal). */
RI_API RtStatus RiEventHandlersFire(RtShadingState *state, RtNat32 event, void *datum);
/* The handler registered last (the head of the registered list), or null;
 * the others follow through nextRegistered. */
RI_API RtEventHandler *RiEventHandlerGetFirst(void);
/* The table of the module (called by the module's start and terminate):
 * create answers 0x20000006 when memory runs out; terminate destroys every
 * handler still registered and answers the last non-zero destructor status. */
RI_API RtStatus RiEventHandlersInitialise(void);
RI_API RtStatus RiEventHandlersTerminate(void);

/* ---- Shared texture data ------------------------------------------------ */

typedef struct RtImage RtImage;
typedef struct RtTexture RtTexture;

/* Map kinds of a texture. */
#define RI_TEXTURE_MAP_PYRAMID 1u         /* byte pyramid */
#define RI_TEXTURE_MAP_TABLE 2u           /* byte summed-area table */
#define RI_TEXTURE_MAP_FLOAT_PYRAMID 5u
#define RI_TEXTURE_MAP_FLOAT_TABLE 6u
#define RI_TEXTURE_LEVELS_MAX 13u

/* A filtered texture map, shared per image name. The map lives in one data
 * block: a 32-bit key (the block size) first; for a pyramid the byte
 * offsets of levels 0 to n from the start of the block follow, then the
 * level data; a summed-area table starts at byte 4. */
struct RtTexture {
    RtTexture *previous, *next;           /* links of the texture list */
    RtInt32 width, height;
    RtImage *image;                       /* private duplicate of the source, or null */
    RtDouble aspect;
    RtInt32 smallestWidth, smallestHeight;
    RtDouble aspectExponent;
    RtInt32 baseWidth, baseHeight;
    RtNat32 mapSize;
    RtDouble mapSizeD;
    RtDouble baseWidthD, baseHeightD;
    RtInt32 channels;
    void *basePixels;                     /* the full-resolution level (level n) */
    void *levels[RI_TEXTURE_LEVELS_MAX];  /* level 0 the smallest */
    RtInt32 levelCount;                   /* n: the full-resolution level's index */
    RtNat32 reducedBytes;
    RtInt32 square;
    char *name;
    RtInt32 referenceCount;
    RtEnum mapKind;                       /* RI_TEXTURE_MAP_... */
    RtInt32 tableColumns, tableRows;
    RtInt32 tableStride;
    RtInt32 tableWidth, tableHeight;
    RtDouble tableScale;
    void *table;                          /* the summed-area table (block + 4) */
    RtDouble inverseWidth, inverseHeight, halfInverseWidth, halfInverseHeight;
    RtInt32 levelWidths[RI_TEXTURE_LEVELS_MAX], levelHeights[RI_TEXTURE_LEVELS_MAX];
    RtNat32 blockSize;                    /* the key a block must carry to be attached */
    RtNat32 mapBytes;
    void *block;                          /* the data block, or null while detached */
    RtInt32 detached;                     /* 1 while the texture has no data attached */
    RtDouble averageColour[3];
    RtInt32 adopted;                      /* set: the base level is the caller's, not the block's */
    char *alternativeName;
    RtFunc integral3, integral1;          /* rectangle integrals of a summed-area map */
};

/* Writes 1, the address of the texture's key and the address of its
 * block-address word (null outs are not written): 0; 0x20000012 for a
 * null texture. */
RI_API RtStatus RiTextureDataGet(RtTexture *texture, RtInt32 *one, RtNat32 **keyAddress, void ***blockAddress);
/* Detaches the block (not freed): 0; 0x20000012 for a null or detached
 * texture. */
RI_API RtStatus RiTextureDataUnlink(RtTexture *texture);
/* Frees the block and detaches it: 0; 0x20000012 for a null or detached
 * texture. */
RI_API RtStatus RiTextureDataFree(RtTexture *texture);
/* Attaches a block to a detached texture: 0; 0x20000012 for a null
 * texture or block, a texture with data, a key that differs from the
 * texture's or level offsets outside the block. */
RI_API RtStatus RiTextureDataLink(RtTexture *texture, void *block);
/* 1 when the texture is not null and has data attached, else 0. */
RI_API RtInt32 RiTextureDataIsLinked(RtTexture *texture);
/* The bytes of a block for a map of width x height texels of the given
 * bytes each: 0; 0x20000012 (nothing written) for a null out, a negative
 * size or a size beyond 32 bits. */
RI_API RtStatus RiTextureDataSize(RtInt32 width, RtInt32 height, RtNat32 bytes, RtBoolean pyramid, RtNat32 *size);

RI_EXTERN_C_END

#endif
