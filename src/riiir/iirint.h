// iirint.h - private records of the incremental re-rendering module: the
// RtIIRObject (one cache and its settings) and the module-wide RtIIRState.
//
// The cache's own structures (layers, layer sets, material nodes, samples,
// light terms) are declared in iircache.h; this header holds them by pointer
// only, so the object and module shell can be read without the cache.
#ifndef QUARN_SRC_RIIIR_IIRINT_H
#define QUARN_SRC_RIIIR_IIRINT_H

#include "quarn/ribase.h"
#include "quarn/riiir.h"
#include "quarn/rimemman.h"

struct RtIIRLayer;
struct RtIIRLayerSet;
struct RtIIRMaterialNode;
struct RtIIRSample;
struct RtModelState;
struct RtShadingGlobals;

namespace iir {

// Bytes an object counts for its own record at creation.
constexpr RtNat32 OBJECT_RECORD_BYTES = 120;
// Bytes of the module's scratch buffer.
constexpr RtNat32 SCRATCH_BYTES = 2800;
// Number of predefined plane data descriptions the cache uses.
constexpr RtNat32 PLANE_KIND_COUNT = 18;
// The smallest light-group factor a cache render runs with: a group whose
// factor is below it is raised for the render so its terms are recorded.
constexpr RtDouble LIGHT_GROUP_MIN_FACTOR = 1e-12;

// Free-list ids of the module.
constexpr RtControlId FREELIST_LAYER = 0x720004u;
constexpr RtControlId FREELIST_TERM = 0x720006u;
constexpr RtControlId FREELIST_TERM_BUFFER = 0x720007u;
constexpr RtControlId FREELIST_MATERIAL_NODE = 0x720009u;
constexpr RtControlId FREELIST_LAYER_SET = 0x72000Au;

// Item sizes of those free lists.
constexpr RtNat32 LAYER_BYTES = 360;
constexpr RtNat32 TERM_BYTES = 80;
constexpr RtNat32 TERM_BUFFER_BYTES = 2800;
constexpr RtNat32 TERM_BUFFERS_PER_BLOCK = 40;
constexpr RtNat32 MATERIAL_NODE_BYTES = 48;
constexpr RtNat32 LAYER_SET_BYTES = 8;

// The module's mode word.
constexpr RtNat32 MODE_IDLE = 0;
constexpr RtNat32 MODE_RECORD = 2;     // a cache render is recording
constexpr RtNat32 MODE_REGENERATE = 4; // a regeneration is re-shading

// A light group whose factor a cache render raised, with the factor it had.
struct RaisedLightGroup {
    void *group;
    RtDouble factor;
    RaisedLightGroup *next;
};

// One frame of the ray stack a cache render or regeneration keeps while the
// shading core traces: what was current when the ray was pushed.
struct RayFrame {
    RtIIRSample *sample;
    RtNat32 mode;
    RtIIRLayer *layer;
    RtIIRLayer *parent;
    RtNat32 rayKind; // 0 to 3 secondary kinds, 5 a primary ray
    RtDouble weight; // the weight before this ray multiplied it in
};

} // namespace iir

// One incremental re-rendering cache with its settings.
struct RtIIRObject {
    char *diskCacheName;                  // copy of the disk-cache file name or null
    RtBoolean valid;                      // a cache render ended with status 0
    RtModelState *previousState;          // snapshot the cache was made from / left by a regeneration
    RtModelState *currentState;           // snapshot of the change detection in progress
    RtNat32 rendererExecute;              // renderer execute id of the last cache render
    RtBoolean contractGeometry;           // control 0x2000B at the last cache render
    RtBoolean groupPrimitiveTagShare;     // control 0x2000A at the last cache render
    RtNat32 mode;                         // setting 0
    RtBoolean noRayTracing;               // setting 1
    RtNat32 maxRayBounces;                // setting 2
    RtBoolean useLightGroups;             // setting 3
    RtBitfield mask;                      // setting 4
    RtNat32 memory;                       // memory figure in bytes
    void *changedLayers;                  // reference list of the last change detection
    RtIIRMaterialNode *materialTree;      // material nodes by shading key
    RtIIRMaterialNode *materialRing;      // head of the material-node ring
    RtIIRLayerSet *layers;                // top-level layer set
    RtFreeList *materialNodeList;         // free list 0x720009
    RtFreeList *layerSetList;             // free list 0x72000A
    void *cacheBuffer;                    // RtScreenBuffer of the last cache render
    RtIIRLayer *rootLayer;                // gathers every top-level layer's pixels
    RtNat32 memoryLimit;                  // setting 5, bytes, 0 no limit
    RtNat32 termMemory;                   // 2880 bytes per term buffer in use
    RtNat32 memoryLimitState;             // last answer of the memory-limit callback
    RtNat32 lightSlots;                   // one more than the number of light groups
    RtNat32 lightSlotsOfTerms;            // light slots the light-term tables were made with
    iir::RaisedLightGroup *raisedGroups;  // light groups raised for the cache render
    RtNat32 width;                        // image size at the last cache render
    RtNat32 height;
    RtNat32 *lightBits;                   // two words per light slot
};

// The module's private record, one per kernel context.
struct RtIIRState {
    // ---- The cache render or regeneration in progress (cache bookkeeping) ----
    RtIIRLayer *currentLayer;             // layer of the point being shaded
    RtIIRSample *currentSample;           // its sample of the current pixel
    RtIIRLayer *pendingLayers;            // layers waiting to be reorganised
    void *termBuffers;                    // term buffers in use
    RtFreeList *termList;                 // free list 0x720006
    RtFreeList *termBufferList;           // free list 0x720007
    void *lightGroupIndex;                // light-group index of the render

    // ---- Plane data descriptions and their per-sample sizes ----
    void *planeDesc[iir::PLANE_KIND_COUNT];
    RtNat32 planeBytes[iir::PLANE_KIND_COUNT];

    unsigned char *scratch; // SCRATCH_BYTES

    // ---- Shading globals and the "IIR" vertex shader ----
    RtShadingGlobals *globals;            // the current shading globals
    void *vertexShader;                   // the "IIR" vertex-class shader instance (RtShader)
    RtStatus (*vertexHook)(void *argument, void *vertex); // capture / restore / capture into child

    // ---- Saved shading callbacks and the secondary-ray dispatch ----
    RtFunc savedImageCallBack;            // shading callback 0x5000F
    RtFunc savedPixelCallBack;            // shading callback 0x50005
    RtFunc savedRayCallBack;              // shading callback 0x50008
    void *savedVertexShader;              // shading control 0x50024
    RtFunc dispatch[6];                   // per shading kind of a child layer
    RtDouble pixelWidth;                  // 1 / width
    RtDouble pixelHeight;                 // 1 / height

    // ---- Ray depth and the frame stack ----
    RtDouble savedShadeOffset;            // ray tracer control 0x88000A
    RtNat32 savedRayDepth;                // standard renderer control 0xC0013
    RtNat32 depthLimit;
    RtNat32 depth;
    RtDouble minimumWeight;
    RtDouble weight;
    iir::RayFrame *frames;
    RtNat32 frameCount;
    RtNat32 frameCapacity;

    RtNat32 mode; // MODE_IDLE, MODE_RECORD or MODE_REGENERATE

    // ---- Controls ----
    RtNat32 initialInterrupt;
    RtNat32 interruptFrequency;
    RtNat32 initialProgress;
    RtNat32 progressFrequency;
    RtEnum output;
    RtEnum detectOnly;
    void *editMaterial;
    RtDouble shadeOffset;
    RtBitfield regenerateFlags;

    // ---- Settable callbacks ----
    RtIIRPriorityCallBack priority;
    RtIIRMemoryLimitCallBack memoryLimit;

    // ---- Progress of a regeneration ----
    RtNat32 progressKind;
    RtNat32 rowsDone;
    RtNat32 rowsTotal;
    RtNat32 interruptCounter;
    RtNat32 progressCounter;

    // ---- Driver interrupt and the kernel status word ----
    RtInt32 (*interrupt)(void);
    RtStatus *statusWord;

    RtIIRObject *current; // the current object or null

    void *pluginLight;    // the module's plug-in light record

    // ---- Edited-material bookkeeping of a regeneration ----
    void *editedMaterial;
    RtNat32 editedFlags;

    // ---- Free lists and reference generator ----
    RtFreeList *layerList;       // free list 0x720004
    RtFreeList *referenceGen;    // reference generator of layer lists
};

namespace iir {

// The module's record of the calling context, or null when the module is
// not started.
RtIIRState *state();

} // namespace iir

#endif
