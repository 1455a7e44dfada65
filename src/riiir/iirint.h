// iirint.h - private records of the incremental re-rendering module: the
// RtIIRObject (one cache and its settings) and the module-wide RtIIRState.
//
// The cache's own structures (layers, layer sets, material nodes, samples,
// light terms) are declared in iircache.h; this header holds them by pointer.
#ifndef QUARN_SRC_RIIIR_IIRINT_H
#define QUARN_SRC_RIIIR_IIRINT_H

#include "quarn/ribase.h"
#include "quarn/riiir.h"
#include "quarn/rimemman.h"

typedef struct RtEventHandler RtEventHandler;
typedef struct RtPluginLight RtPluginLight;
typedef struct RtLightGroup RtLightGroup;
typedef struct RtModelState RtModelState;
typedef struct RtShader RtShader;
typedef struct RtShadingGlobals RtShadingGlobals;
struct RtIIRLayer;
struct RtIIRLayerSet;
struct RtIIRMaterialNode;
struct RtIIRSample;

namespace iir {

// Bytes an object counts for its own record at creation.
constexpr RtNat32 OBJECT_RECORD_BYTES = 120;
// The smallest light-group factor a cache render runs with: a group whose
// factor is below it is raised for the render so its terms are recorded.
constexpr RtDouble LIGHT_GROUP_MIN_FACTOR = 1e-12;

// The module's mode word.
constexpr RtNat32 MODE_IDLE = 0;
constexpr RtNat32 MODE_RECORD = 2;     // a cache render is recording
constexpr RtNat32 MODE_REGENERATE = 4; // a regeneration is re-shading

// A light group whose factor a cache render raised, with the factor it had.
struct RaisedLightGroup {
    RtLightGroup *group;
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

// One incremental re-rendering cache with its settings. The cache fields
// (material nodes to light bit words) are kept by the cache files
// (iircache.h).
struct RtIIRObject {
    char *diskCacheName;                  // copy of the disk-cache file name or null
    RtBoolean valid;                      // a cache render ended with status 0
    RtModelState *previousState;          // snapshot the cache was made from / left by a regeneration
    RtModelState *currentState;           // snapshot of the change detection in progress
    RtNat32 rendererExecute;              // renderer execute id of the last cache render
    RtBoolean contractGeometry;           // control 0x2000B at the last cache render
    RtBoolean groupPrimitiveTagShare;     // control 0x2000A at the last cache render
    RtEnum mode;                          // setting 0
    RtBoolean noRayTracing;               // setting 1
    RtNat32 maxRayBounces;                // setting 2
    RtBoolean useLightGroups;             // setting 3
    RtBitfield mask;                      // setting 4
    RtNat32 memory;                       // memory figure in bytes
    void *changedLayers;                  // reference list of the last change detection
    RtIIRMaterialNode *materialTree;      // material nodes by shading key
    RtIIRMaterialNode *materialRing;      // head of the material-node ring
    RtIIRLayerSet *layers;                // top-level layer set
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

// The module's private record, one per kernel context. The cache's own
// bookkeeping of a run (term records, plane descriptions, run builders)
// lives with the cache (iircache.h).
struct RtIIRState {
    // ---- The point being shaded and the ray being traced ----
    RtIIRLayer *currentLayer;             // layer of the point being shaded
    RtIIRSample *currentSample;           // its sample of the current pixel
    RtIIRLayer *parentLayer;              // layer whose point traced the current ray
    RtNat32 rayKind;                      // kind of the current ray, 5 for the eye ray

    // ---- Shading globals and the "IIR" vertex shader ----
    RtShadingGlobals *globals;            // the current shading globals
    RtShader *vertexShader;               // the "IIR" vertex-class shader instance
    // The vertex hook entries 2 and 3 of "IIR" call: capture, capture into
    // child or restore.
    RtStatus (*vertexHook)(RtIIRState *s, void *userData, RtShadingGlobals *g, void *argument, void *vertex);

    // ---- Saved shading hooks and the default vertex shader ----
    RtFunc savedImageCallBack;            // shading hook 0x5000F
    RtFunc savedPolygonCallBack;          // shading hook 0x50005
    RtFunc savedRayCallBack;              // shading hook 0x50008
    RtShader *savedVertexShader;          // shading control 0x50024
    RtFunc savedVertexExecutor;           // its vertex stage: entry, prototype, data
    void *savedVertexUserData;
    void *savedVertexArgument;
    RtBoolean hooksInstalled;
    RtBoolean rayHookInstalled;
    RtDouble pixelWidth;                  // 1 / width
    RtDouble pixelHeight;                 // 1 / height

    // ---- Ray depth and the frame stack ----
    RtDouble savedShadeOffset;            // ray tracer control 0x88000A
    RtBoolean offsetSaved;
    RtNat32 savedRayDepth;                // standard renderer control 0xC0013
    RtBoolean depthSaved;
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
    RtStatus (*interrupt)(void);
    RtStatus *statusWord;

    RtIIRObject *current; // the current object or null

    RtPluginLight *pluginLight;   // the module's plug-in light record
    RtBoolean lightRegistered;
    RtEventHandler *events;       // shading events 3 and 4 of a cache render
    RtBoolean eventsRegistered;
};

// Visible to the module's test programs.
#pragma GCC visibility push(default)

namespace iir {

// The module's record of the calling context, or null when the module is
// not started.
RtIIRState *state();

// The default regeneration priority of a layer and the default answer at the
// memory limit (1: go on, nothing changed).
RtStatus defaultPriority(RtMaterial *material, RtDouble share, RtDouble share2, RtBitfield changeFlags,
                         RtNat32 *priority);
RtStatus defaultMemoryLimit(RtIIRObject *object, RtNat32 *limit, RtNat32 *answer, RtData *bufferMemory);

// Progress and interrupts of a regeneration: begin with the total of rows to
// write, count every row written (64 when the driver asked to interrupt;
// the kernel status word then holds 0x40), end.
void progressBegin(RtIIRState *s, RtNat32 total);
RtStatus progressRow(RtIIRState *s);
void progressEnd(RtIIRState *s);

// The cache-render dispatcher: every execute id but the regeneration, on
// the current object.
RtStatus cacheRender(RtIIRState *s, RtNat32 executeId);

// The module's plug-in light (light-term hooks) and its shading-event
// handler; null when memory runs out.
RtPluginLight *createPluginLight();
RtEventHandler *createEventHandler();

// The vertex-class shader "IIR": its definition, and the module's instance
// of it (made again when missing; 2 when it cannot be had).
RtStatus defineVertexShader();
RtStatus ensureVertexShaderInstance(RtIIRState *s);

// The shading hooks of a recording run (mode 2) or a regeneration (mode 4):
// installed on the current object, removed (harmless when not installed).
RtStatus installHooks(RtIIRState *s, RtNat32 mode);
void removeHooks(RtIIRState *s);

// Set-up of a run on the object (plug-in light, ray-depth bookkeeping,
// per-render state with the mode, the cache's run) and its tear-down (hooks,
// the cache's run, ray controls, plug-in light). A regeneration uses both
// around its own work.
RtStatus runSetup(RtIIRState *s, RtIIRObject *object, RtNat32 mode);
void runTeardown(RtIIRState *s);

// Releases an object's cache: model states, layers (root included), term
// buffers, cache screen buffer and light bit words. The object stays usable.
void releaseCache(RtIIRObject *object);
// Gives every light group a cache render raised its factor back.
void restoreLightGroups(RtIIRObject *object);

} // namespace iir

#pragma GCC visibility pop

#endif
