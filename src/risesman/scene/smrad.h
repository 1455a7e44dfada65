// Radiosity references (type 16), radiosity controls (type 20), the
// radiosity solution state of each session and the radiosity part of a
// session view, with the radiosity module's functions as they are found at
// run time.
#ifndef QUARN_SMRAD_H
#define QUARN_SMRAD_H

#include <stdio.h>
#include <time.h>

#include "quarn/rimemman.h"
#include "quarn/rishaddb.h"
#include "quarn/risesman.h"
#include "risesman/scene/smradiosity.h"

struct RtEntityClass;
struct RtArchiveElement;
struct RtObjectStream;
struct RtSessionView;
struct ShaderDesc;

#pragma GCC visibility push(default)

#define RI_RADIOSITY_REF_TYPE 16u
#define RI_RADIOSITY_CONTROL_TYPE 20u

// Reference variables.
#define RI_RADIOSITY_VAR_SET 0x1000005u
#define RI_RADIOSITY_VAR_QUALITY 0x1008001u
#define RI_RADIOSITY_VAR_MESH 0x1008002u
#define RI_RADIOSITY_VAR_CRITERION 0x1008003u
#define RI_RADIOSITY_VAR_FLAGS 0x100C004u
#define RI_RADIOSITY_VAR_CRITERION_FLAGS 0x100C00Au
// Control variables.
#define RI_RADIOSITY_CONTROL_VAR_SHADER 0x1400004u
#define RI_RADIOSITY_CONTROL_VAR_FLAGS 0x140C005u

// radio_flags of a reference: levels given.
#define RI_RADIOSITY_MESH_GIVEN 0x400u
#define RI_RADIOSITY_CRITERION_GIVEN 0x4000u

// The solution state of a session lives in the session record.
typedef RtSessionRadiosity RadiosityState;

// int_flags of a state.
#define RI_RADSTATE_SHADOWS 0x2u
#define RI_RADSTATE_HYBRID_PENDING 0x4u
#define RI_RADSTATE_CHANGED 0x8u
#define RI_RADSTATE_ADAPT_PRESENT 0x10u
#define RI_RADSTATE_ADAPT_KIND1 0x20u
#define RI_RADSTATE_ADAPT_WAS_ON 0x40u
#define RI_RADSTATE_AMBIENT 0x100u
#define RI_RADSTATE_POINT 0x400u
#define RI_RADSTATE_EXTENDED 0x600u
#define RI_RADSTATE_HYBRID_INTERRUPTED 0x1000u
#define RI_RADSTATE_HYBRID_BITS 0x1600u
#define RI_RADSTATE_FINAL 0x800u
#define RI_RADSTATE_MODE1 0x10000u
#define RI_RADSTATE_MODE2 0x20000u
#define RI_RADSTATE_MODE_BITS 0x30000u
#define RI_RADSTATE_READ_AGAIN 0x1000000u
#define RI_RADSTATE_DEFAULT_SET 0x2000000u

struct RadiosityRefEntity {
    ShaderDesc *description;
    RtShader *shader;       // built by the update
    void *parameterSet;     // the module's, made on the first update; 0 before
    RtNat8 meshLevel;       // 255 at creation
    RtNat8 criterionLevel;  // 255 at creation
    RtNat16 quality;        // 0 to 5
    RtBitfield radioFlags;
    RtBitfield criterionFlags;
    RtArchiveElement *element;
};

struct RadiosityControlEntity {
    ShaderDesc *description;
    RtShader *shader;
    RtBitfield radioFlags;
    RtArchiveElement *element;
};

struct RtRadiosityPreset {
    RtBitfield radioFlags;
    RtNat8 meshLevel;
    RtNat8 criterionLevel;
};

// The radiosity module's functions (callback ids 0x600xx), found at
// defaults; all null while the module is not started.
struct RtRadiosityModuleFunctions {
    void *(*solutionMesh)(RtStatus status);                               // 0x60001
    void *(*createSet)(void);                                             // 0x60002
    RtStatus (*release)(void *handle);                                    // 0x60004
    RtStatus (*setParameter)(void *set, RtNat32 number, const RtData *value); // 0x60005
    RtStatus (*getParameter)(void *set, RtNat32 number, RtData *value);   // 0x60006
    RtInt32 (*setKind)(void *set);                                        // 0x60008
    RtStatus (*tag)(void *primitive, void *tag);                          // 0x60009
    RtStatus (*save)(void);                                               // 0x6000B
    RtStatus (*restore)(void);                                            // 0x6000C
    RtStatus (*join)(RtShader *shader, void *set);                        // 0x6001E
    RtStatus (*writeSet)(void *set, RtShader *shader);                    // 0x6001F
    RtFunc kept[4];                                                       // 0x60003, 0x60007, 0x6000A, 0x6000D
};

struct RadiosityViewState;

// What the radiosity-driven update asks of the session views: by default
// the session views' own functions when they are present; tests replace
// them.
struct RtRadiosityViewServices {
    RtStatus (*renderStep)(RtSessionView *view);
    RtStatus (*render)(RtSessionView *view);
    RtStatus (*toneMapping)(void *renderState, RtSessionView *view, RtNat32 mode, RtInt32 refresh, void *cache);
};

// The radiosity area of the session manager's state; the reference pool
// marks it initialised.
struct RtSmRadiosityArea {
    RtFreeList *references; // free list 0x17002D
    RtFreeList *controls;   // free list 0x170031
    RtEntityClass *referenceClass;
    RtEntityClass *controlClass;
    RtNat32 switches;       // counts the changes of the current state
    RtRadiosityModuleFunctions module;
    void *defaultSet;       // the preset-5 parameter set
    void *presetSets[6];    // 0 bare, 1 to 5 the presets
    void *refinement;       // the faceter's refinement for radiosity renders
    RtRadiosityPreset presets[6];
    RtStatus (*phases[6])(RadiosityViewState *view, RtInt32 entered);
    RtRadiosityViewServices services;
};

// The radiosity part of a session-view record.
struct RadiosityViewState {
    RtNat32 radioFlags;      // 0x1 ... 0x100, see RI_RADVIEW_*
    RtNat32 updateFlags;     // 0x1 render now, 0x2 the poll asked for a picture
    time_t lastRender;
    RtNat32 primaries;       // control 0x60031 when the last primaries step began
    RtDouble interval;       // seconds between pictures while refining
    RtShader *controlShader; // held by the view
    RtSessionView *view;
    RadiosityState *state;
    RtStatus (*poll)(void);  // the poll the module calls while a phase runs
    void *toneCache;
    RtNat32 lastGeneration;
    RtNat32 lastChangeCount;
    void *image;             // the kept picture
    RtNat32 imageCounter;
    RtNat32 steps;           // control 0x60017 at the last tone-mapping refresh
    RtNat32 method;          // update method of the update in progress
};

#define RI_RADVIEW_NO_HYBRID 0x1u
#define RI_RADVIEW_NO_PRIMARY_PICTURES 0x2u
#define RI_RADVIEW_NO_SECONDARY_PICTURES 0x4u
#define RI_RADVIEW_QUIET_INTERRUPT 0x8u
#define RI_RADVIEW_ENABLED 0x10u
#define RI_RADVIEW_CONTINUE 0x20u
#define RI_RADVIEW_RENDER_ONLY 0x80u
#define RI_RADVIEW_EXTENDED 0x100u

extern "C" {
RtStatus RiRadiosityEntityInitialise(RtSmRadiosityArea *area);
RtStatus RiRadiosityEntityPurge(RtSmRadiosityArea *area);
RtStatus RiRadiosityEntityTerminate(RtSmRadiosityArea *area);
RtStatus RiRadiosityEntityCreateDefaults(RtSmRadiosityArea *area);

RtEntity *RiRadiosityRefEntityCreate(const void *name, RtShader *shader);
RtEntity *RiRadiosityControlEntityCreate(const void *name, RtShader *shader);
// The reference's levels written into its parameter set (made when
// missing), which is then joined with the kernel shader: the second half
// of the reference's update.
RtStatus RiRadiosityRefApplyLevels(RadiosityRefEntity *record);

RtNat32 RiRadiosityStateGetMode(void *state);
RtStatus RiRadiosityStateSetMode(void *state, RtNat32 mode);
RtStatus RiRadiosityStateActivate(RadiosityState *state);
RtStatus RiRadiosityStateSave(RadiosityState *state, RtObjectStream *stream);
RtStatus RiRadiosityStateRestore(RadiosityState *state, RtObjectStream *stream);
RtInt32 RiRadiosityPhaseGetMessageId(RtInt32 kind);

// Radiosity-driven view update.
RtStatus RiRadiosityViewUpdate(RadiosityViewState *view, RtNat32 method);
RtStatus RiRadiosityRender(RadiosityViewState *view, RtInt32 first, RtStatus (*precompile)(void *, RtNat32));
RtInt32 RiRadiosityPhaseNext(RadiosityState *state);
RtStatus RiRadiosityInterruptPoll(void);
RtStatus RiRadiosityPhasesRegister(RtSmRadiosityArea *area);

// The primitive list of the radiosity solution. Not part of any build yet:
// the address reads null, and then no final gather is made for a pick.
void *RiSessionRadiosityPrimitiveList(void) QUARN_OPTIONAL;
}

#pragma GCC visibility pop

#endif
