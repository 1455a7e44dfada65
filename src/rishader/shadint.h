/*
 * shadint.h - internal interface of the shading module's sources: the
 * shading state record and the services its parts share.
 *
 * The state is one record per kernel context (registered under module id 5)
 * and is copied for every rendering thread. Each part of the module keeps
 * its members in a record of its own, declared in its own header and held
 * by value here:
 *   matint.h    materials, the shaders in use and the material properties
 *   execint.h   shader execution, pipeline stages, built-in pipeline and
 *               vertex shaders
 *   toneint.h   tone lists, tone and background settings, the anti-aliasing
 *               record, background and foreground shaders
 *   setupint.h  per-thread and per-image set-up, evaluation and baking, the
 *               shade context, eye rays, environment maps
 *   eventint.h  event handlers, shared texture data
 *   lightint.h  generic lights, the light list, light groups
 *   shadowint.h shadow maps and shadow tests
 *   pluginint.h plug-in lights, light in participating media
 *   reflint.h   reflectance classes and terms, material comparison,
 *               string tables
 *   msint.h     model states and their classes
 *   texint.h    texture maps, their filters, bump maps
 *   aaint.h     the anti-aliasing state and contexts, fixed footprints
 *   fpint.h     texture-space, pixel-plane and shadow footprints
 *   tmiscint.h  s,t ranges, patch colour, texture descriptions, polygon
 *               derivatives, shading maths, ray-tracing calls of shaders
 *   envint.h    environment maps and the environment interface shaders
 *   noiseint.h  noise and 2-D texture spaces
 *   patint.h    patterns: the objects, wood, planks, stone grains
 *   brickint.h  the brick and tile patterns
 * Each part gives the module its start, terminate, copy and free steps
 * (called by module.cpp in the module's order) and its entries of the
 * function table and of the name bindings.
 */
#ifndef QUARN_SHADINT_H
#define QUARN_SHADINT_H

#include <emmintrin.h>

#include <cstddef>

#include "quarn/rimemman.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/rixform.h"
#include "quarn/rimaterial.h"
#include "quarn/rishadesetup.h"
#include "quarn/rishadevent.h"
#include "quarn/rishadexec.h"
#include "quarn/ritone.h"
#include "quarn/risysthread.h"
#include "risystem/contextlook.h"
#include "risystem/vmstub.h"

/* Statuses the module answers. */
#define SH_REFUSED RI_ERR_BAD_ARG
#define SH_NO_MEMORY RI_ERR_NO_MEMORY
/* A part's control handler's answer for an id it does not hold. */
#define SH_NOT_MINE 0xFFFFFFFFu

/* Free-list ids of the module. */
#define SH_FREELIST_MATERIALS 0x50002u
#define SH_FREELIST_GLOBALS 0x50006u
#define SH_FREELIST_LIGHTS_A 0x50007u
#define SH_FREELIST_LIGHTS_B 0x50008u

/* Limits of the table of global names. */
#define SH_GLOBAL_NAMES_MAX 100u
#define SH_GLOBAL_TEXT_MAX 1000u

/* One function of the module's function table (reached by callback id). */
struct ShFunction {
    RtControlId id;
    RtFunc function;
};

#include "rishader/eventint.h"
#include "rishader/execint.h"
#include "rishader/matint.h"
#include "rishader/setupint.h"
#include "rishader/toneint.h"
#include "rishader/lightint.h"
#include "rishader/shadowint.h"
#include "rishader/pluginint.h"
#include "rishader/reflint.h"
#include "rishader/msint.h"
#include "rishader/texint.h"
#include "rishader/aaint.h"
#include "rishader/fpint.h"
#include "rishader/tmiscint.h"
#include "rishader/envint.h"
#include "rishader/noiseint.h"
#include "rishader/patint.h"
#include "rishader/brickint.h"

/* The hooks other modules install into the state or that the update handler
 * binds. Photometric hooks and those of modules that are not part of this
 * system stay at their fallbacks. */
struct ShHooks {
    RtFunc polygon;          /* 0x50005: polygon set-up */
    RtFunc rayTrace;         /* 0x50008 */
    RtFunc noise[6];         /* 0x50009 to 0x5000E: noise 1-3, turbulence 1-3 */
    RtFunc imageBegin;       /* 0x5000F */
    RtFunc pointInitialise;  /* 0x50010 */
    RtFunc materialName;     /* 0x50011 */
    RtFunc shadowFilterCount; /* 0x50012 */
    RtFunc textureScale;     /* 0x50019 */
    RtFunc textureScaleFree; /* 0x5001A */
    RtFunc lightSampling;
    RtFunc lightEvaluation[2];
    /* Transforms module: transform (0xF000A), vector (0xF0009) and the four
     * others (0xF000D, 0xF0008, 0xF000C, 0xF000B). */
    RtFunc transform;
    RtFunc transformVector;
    RtFunc transformOther[4];
    RtFunc checkInterrupt;   /* driver module, 0x1A001A */
    RtNat32 *interruptWord;  /* system control 0x10007 */
    RtFunc photometric[21];  /* 0x630001 to 0x630015 */
    RtFunc filterSampling[2]; /* 0x620002, 0x620003 */
    RtFunc threadFree;       /* 0x52000B */
    RtFunc postProcess[2];   /* 0x440001, 0x440002 */
    RtFunc archive;          /* 0x960432 */
    RtFunc renderPass[4];    /* 0x9C040A to 0x9C040D */
};

/* The settings the module's controls hold that no part owns. */
struct ShControls {
    RtBoolean shadows;        /* 0x50005 */
    RtBoolean rayTracing;     /* 0x50006 */
    RtBitfield shadowFlags;   /* 0x50007 */
    RtEnum noiseFamily;       /* 0x50009 */
    RtNat32 noiseImpulses;    /* 0x5000A */
    RtBoolean filterSampling; /* 0x50013 */
    RtEnum shadingMode;       /* 0x50014 */
    RtDouble footprintScale;  /* 0x50015 */
    RtEnum solidMode;         /* 0x50016 */
    char *texturePath[2];     /* 0x50017, 0x50018 (owned copies) */
    RtBoolean autoSaturation; /* 0x50019 */
    RtDouble saturationColour[3]; /* 0x5001A */
    RtEnum aaMethod;          /* 0x5001B */
    RtBitfield aaFlags;       /* 0x5001C */
    RtBoolean texturePurge;   /* 0x50020 */
    RtBitfield shadowPass;    /* 0x50064 */
    RtDouble transparencyThreshold; /* 0x50065 */
};

struct RtShadingState {
    /* Shading method (0 until an image sets it; 1 constant, 2 point-sampled,
     * 3 filtered), its override and the entry index (2 or 3). */
    RtInt32 method;
    RtInt32 methodOverride;
    RtInt32 entryIndex;

    ShControls controls;
    ShHooks hooks;

    /* Shading globals: the current record, the free list of records, the
     * name table and the indexes of "s" and "t". */
    RtShadingGlobals *globals;
    RtFreeList *globalsList;
    /* Records this state's pops gave back, chained through their saved
     * environment: its pushes take them again without the shared list's
     * lock. They return to the list when the state ends. */
    RtShadingGlobals *spareGlobals;
    RtShadingGlobalName *names;
    char *nameText;
    RtNat32 nameCount;
    RtNat32 nameTextUsed;
    RtNat32 sIndex, tIndex;
    /* Default vectors and the black colour the globals point at. */
    RtDouble defaultdPds[3], defaultdPdt[3], defaultdPdu[3], defaultdPdv[3];
    RtDouble black[3];

    /* 512 random doubles drawn at creation. */
    RtDouble *random;
    /* Vertex buffer for interpolated ray-hit vertices. */
    void *vertexBuffer;
    RtNat32 vertexBufferSize;
    void *vertexBufferContents;

    /* Cached addresses of the current view's evaluated parameters 4, 6, 9,
     * 11, 12, 14, 15, 17, 19, 22, 24, 26, 27, 28. */
    void *viewParams[14];

    /* A transform of the transforms module (when present), the thread lock
     * and the light parts' free lists and reference generator. */
    RtTransform *transform;
    void *lock;
    RtFreeList *lightLists[2];
    void *referenceGenerator;

    /* 1 in a state made by the copy for a thread; 1 once start has run. */
    RtInt32 isCopy;
    RtInt32 started;

    ShEvents events;
    ShExec exec;
    ShMaterials materials;
    ShSetup setup;
    ShTone tone;
    ShLights lights;
    ShShadows shadows;
    ShPlugins plugins;
    ShReflect reflect;
    ShModelStates modelStates;
    ShTextures textures;
    ShAntiAlias antiAlias;
    ShFootprints footprints;
    ShTexMisc texMisc;
    ShEnvironments environments;
    ShNoiseSpaces noiseSpaces;
    ShPatterns patterns;
    ShBrickTiles brickTiles;
};

/* The calling thread's shading state, or null before the module started. */
RtShadingState *shState(void);
/* The main context's state (the one start made), or null: module.cpp sets
 * it, shState and shStateInPlace read it. */
extern RtShadingState *shMainRecord;
/* shState compiled into the caller, for the shades that look the state up
 * for every point: the same look-up without the call. */
__attribute__((always_inline)) inline RtShadingState *shStateInPlace(void) {
    if (!shMainRecord) return nullptr;
    auto *s = static_cast<RtShadingState *>(syscontext::fixedSlot<RI_MODULE_SHADER>());
    return s ? s : shMainRecord;
}
/* The main context's state (the one start made), or null. */
RtShadingState *shMainState(void);
/* RiShaderExecute on state s, the calling thread's shading state, which
 * the caller already holds (a null s answers as a module not started). */
RtStatus shShaderExecuteIn(RtShadingState *s, RtShader *shader);
/* RiShaderGlobalsReset on state s, the calling thread's shading state,
 * which the caller already holds. */
RtStatus shGlobalsResetIn(RtShadingState *s);
/* RiPolygonInterpolationWeights on state s, the calling thread's shading
 * state, which the caller already holds. */
RtInt32 shInterpolationWeightsIn(RtShadingState *s, const RtDouble point[3], RtPrim *prim, void *poly,
                                 const RtDouble normal[3], void *corners[4], RtDouble weights[4]);
/* The tone run on the state's current globals: the tone list's shaders in
 * list order (the first non-zero status ends the run and is answered), then
 * the clamp of "Co" to [0, clamp value] when clamping is on. Compiled into
 * the caller: every eye-vertex shade runs it. */
inline RtStatus shToneRun(RtShadingState *s) {
    if (RtGenericReference *list = s->tone.toneList) {
        const RtStatus st = shToneListRun(list);
        if (st) return st;
    }
    if (s->tone.clamping && s->globals) {
        RtDouble *colour = s->globals->Co;
        const RtDouble limit = s->tone.clampValue;
        if (limit >= 0) {
            // Each channel c becomes max(0, min(limit, c)) by the
            // instructions, their operands in this order (each answers its
            // second operand unless the first is smaller, or larger): below
            // 0 it is 0, above the limit the limit, and any other channel (-0
            // and NaN too) is left as it is, as the tests below leave it.
            const __m128d low = _mm_setzero_pd(), high = _mm_set1_pd(limit);
            _mm_storeu_pd(colour, _mm_max_pd(low, _mm_min_pd(high, _mm_loadu_pd(colour))));
            _mm_store_sd(colour + 2, _mm_max_sd(low, _mm_min_sd(high, _mm_load_sd(colour + 2))));
        } else {
            for (int i = 0; i < 3; ++i) {
                if (colour[i] < 0) colour[i] = 0;
                else if (colour[i] > limit) colour[i] = limit;
            }
        }
    }
    return 0;
}

/* Creates the shading state (or re-registers an existing one); 0 or
 * 0x20000006. Called by the start handler and on demand when prototypes are
 * defined before the module started. */
RtStatus shStateCreate(void);

/* A double from a control value of any numeric type; false when it has none. */
bool shDoubleOf(const RtData *value, RtDouble *out);

/* Small RtData values for answers and diagnostic arguments. */
inline RtData shDataNumber(RtType type, RtNat32 value) {
    RtData d{};
    d.type = type;
    d.u.n32 = value;
    return d;
}
inline RtData shDataPointer(RtType type, void *value) {
    RtData d{};
    d.type = type;
    d.u.ptr = value;
    return d;
}
inline RtData shDataText(const char *text) {
    RtData d{};
    d.type = RI_TYPE_STRING;
    d.u.str = const_cast<char *>(text);
    return d;
}

/* Emits diagnostic number of module 5 with the status and arguments. */
void shDiagnostic(RtStatus status, RtInt32 number, RtInt32 count = 0, const RtData *args = nullptr);

/* Globals (globals.cpp): returns a copied state's record, its outstanding
 * pushes and its spare records to the free list. */
void shGlobalsFreeRecord(RtShadingState *s);

/* Registers the module's public names with the bytecode machine (names.cpp):
 * nothing when the machine is absent or the names are registered already. */
RtStatus RiShadingVMRegister(void);

/* ---- The parts' steps, called by module.cpp ---------------------------------
 * Each part's start runs in the module's order, its terminate in reverse;
 * copy gives a thread's copy of the state what the part needs of its own
 * (the copy already holds a byte copy of the original); free releases what
 * a copy made. All answer statuses that are ORed. */

/* The module's own entries of the function table (functable.cpp) and of
 * the name bindings (names.cpp), each list ended by a null entry. */
extern const ShFunction shModuleFunctions[];
extern const vmstub::Binding shModuleNames[];

// The main state's default "z plane" texture space, made on first use.
RtShader *shZPlaneMake(RtShadingState *s);

#endif
