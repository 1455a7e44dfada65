/*
 * rifilter.h - the filter module (module 98, "rifilter"): supersampling of
 * one shade point over the pixel it covers. A pulse generator proposes
 * pixel-relative sample positions (Xo, Yo of the shade context, 0 to 1
 * across the pixel), a map test keeps those on the polygon being shaded,
 * the shade function runs at each kept position and a reconstruction filter
 * combines the results (Co, To, N, alpha) into the point's values.
 *
 * The module publishes its interface as callback ids (RiCallBackGet); the
 * functions are declared here too. Generators, reconstruction filters and
 * filters belong to whoever created them.
 */
#ifndef QUARN_RIFILTER_H
#define QUARN_RIFILTER_H

#include "quarn/ribase.h"
#include "quarn/rishadesetup.h"

RI_EXTERN_C_BEGIN

#define RI_MODULE_FILTER 98u

/* ---- Callback ids --------------------------------------------------------------- */
#define RI_CALLBACK_FILTER_CREATE 0x620001u
#define RI_CALLBACK_FILTER_RUN 0x620002u
#define RI_CALLBACK_FILTER_PIXEL_POLYGON 0x620003u
#define RI_CALLBACK_FILTER_PRIVATE_DATA 0x620400u
#define RI_CALLBACK_FILTER_SHADE_1 0x620401u
#define RI_CALLBACK_FILTER_SHADE_2 0x620402u
#define RI_CALLBACK_FILTER_SHADE_3 0x620403u
#define RI_CALLBACK_FILTER_SHADE_4 0x620404u
#define RI_CALLBACK_FILTER_DESTROY 0x620406u
#define RI_CALLBACK_FILTER_MAP_TEXTURE 0x620408u
#define RI_CALLBACK_FILTER_MAP_WORLD 0x620409u
#define RI_CALLBACK_FILTER_MAP_OFFSET 0x62040Au
#define RI_CALLBACK_FILTER_KIND_ADAPTIVE 0x62040Bu
#define RI_CALLBACK_FILTER_KIND_REGULAR 0x62040Cu
#define RI_CALLBACK_PULSE_GET_PARAMETER 0x62040Du
#define RI_CALLBACK_PULSE_SET_PARAMETER 0x62040Eu
#define RI_CALLBACK_PULSE_SAMPLING_ALLOWED 0x62040Fu
#define RI_CALLBACK_PULSE_RECORD 0x620410u
#define RI_CALLBACK_PULSE_DONE 0x620411u
#define RI_CALLBACK_PULSE_NEXT 0x620412u
#define RI_CALLBACK_PULSE_RESET 0x620413u
#define RI_CALLBACK_PULSE_DESTROY 0x620414u
#define RI_CALLBACK_PULSE_CREATE 0x620415u
#define RI_CALLBACK_FILTER_KIND_GAUSSIAN 0x620416u
#define RI_CALLBACK_FILTER_KIND_TENT 0x620417u
#define RI_CALLBACK_FILTER_KIND_BOX 0x620418u
#define RI_CALLBACK_RECON_FINISH 0x620419u
#define RI_CALLBACK_RECON_ADD 0x62041Au
#define RI_CALLBACK_RECON_RESET 0x62041Bu
#define RI_CALLBACK_RECON_DESTROY 0x62041Cu
#define RI_CALLBACK_RECON_CREATE 0x62041Du

/* The filter shader's class. */
#define RI_SHADER_CLASS_FILTER_SHADER 0x5000Au

/* A kind: for each slot it supports, answers the slot's function in
 * answer->u.func (type RtFunc) and 0; otherwise 2. */
typedef RtStatus (*RtFilterKind)(RtNat32 slot, RtData *answer);

/* Slot signatures of a reconstruction-filter kind (slots 0 to 4). */
typedef void *(*RtReconCreate)(void);
typedef RtStatus (*RtReconDestroy)(void *state);
typedef RtStatus (*RtReconReset)(void *state);
typedef RtStatus (*RtReconAdd)(void *state, RtShadeContext *context);
typedef RtStatus (*RtReconFinish)(void *state, RtShadeContext *context);

/* Slot signatures of a pulse-generator kind: 0 create, 1 destroy, 2 reset,
 * 3 next position, 4 done, 5 get parameter, 6 set parameter, 7 record
 * result, 8 sampling allowed. */
typedef void *(*RtPulseCreate)(void);
typedef RtStatus (*RtPulseDestroy)(void *state);
typedef RtStatus (*RtPulseReset)(void *state);
typedef RtStatus (*RtPulseNext)(void *state, RtShadeContext *context);
typedef RtInt32 (*RtPulseDone)(void *state);
typedef RtStatus (*RtPulseGetParameter)(void *state, RtNat32 index, RtData *out);
typedef RtStatus (*RtPulseSetParameter)(void *state, RtNat32 index, const RtData *value);
typedef RtStatus (*RtPulseRecord)(void *state, RtShadeContext *context);
typedef RtStatus (*RtPulseAllowed)(void *state);

typedef struct RtReconstructionFilter {
    RtFilterKind kind;
    RtReconCreate create;
    RtReconDestroy destroy;
    RtReconReset reset;
    RtReconAdd add;
    RtReconFinish finish;
    void *state;
} RtReconstructionFilter;

typedef struct RtPulseGenerator {
    RtFilterKind kind;
    RtPulseCreate create;
    RtPulseDestroy destroy;
    RtPulseReset reset;
    RtPulseNext next;
    RtPulseDone done;
    RtPulseRecord record;
    RtPulseAllowed allowed;
    RtPulseGetParameter get;
    RtPulseSetParameter set;
    void *state;
} RtPulseGenerator;

typedef struct RtFilter {
    RtPulseGenerator *generator;
    RtReconstructionFilter *reconstruction;
} RtFilter;

/* A map test: 0 when the context's sample position lies in the polygon, 2
 * when not. A shade function: 0 on success. */
typedef RtStatus (*RtFilterMapTest)(RtShadeContext *context, void *mapData);
typedef RtStatus (*RtFilterShadeFunc)(RtShadeContext *context, void *shadeData);

RI_API RtStatus RiEntryFilter(RtNat32 query, RtData *answer);

/* ---- Filters -------------------------------------------------------------------- */
RI_API RtFilter *RiFilterCreate(RtPulseGenerator *generator, RtReconstructionFilter *reconstruction);
RI_API RtStatus RiFilterDestroy(RtFilter *filter);
/* Supersamples the shade point: see the module's description. */
RI_API RtStatus RiFilterRun(RtFilter *filter, RtFilterMapTest mapTest, void *mapData, RtFilterShadeFunc shade,
                            RtShadeContext *context, void *shadeData);

/* ---- Kinds -------------------------------------------------------------------------- */
RI_API RtStatus RiFilterKindRegular(RtNat32 slot, RtData *answer);
RI_API RtStatus RiFilterKindAdaptive(RtNat32 slot, RtData *answer);
RI_API RtStatus RiFilterKindBox(RtNat32 slot, RtData *answer);
RI_API RtStatus RiFilterKindTent(RtNat32 slot, RtData *answer);
RI_API RtStatus RiFilterKindGaussian(RtNat32 slot, RtData *answer);

/* ---- Pulse generators ----------------------------------------------------------------- */
RI_API RtPulseGenerator *RiPulseGeneratorCreate(RtFilterKind kind);
RI_API RtStatus RiPulseGeneratorDestroy(RtPulseGenerator *generator);
RI_API RtStatus RiPulseGeneratorReset(RtPulseGenerator *generator);
RI_API RtStatus RiPulseGeneratorNext(RtPulseGenerator *generator, RtShadeContext *context);
RI_API RtInt32 RiPulseGeneratorDone(RtPulseGenerator *generator);
RI_API RtStatus RiPulseGeneratorRecord(RtPulseGenerator *generator, RtShadeContext *context);
RI_API RtStatus RiPulseGeneratorAllowed(RtPulseGenerator *generator);
RI_API RtStatus RiPulseGeneratorGetParameter(RtPulseGenerator *generator, RtNat32 index, RtData *out);
RI_API RtStatus RiPulseGeneratorSetParameter(RtPulseGenerator *generator, RtNat32 index, const RtData *value);

/* ---- Reconstruction filters ------------------------------------------------------------- */
RI_API RtReconstructionFilter *RiReconstructionFilterCreate(RtFilterKind kind);
RI_API RtStatus RiReconstructionFilterDestroy(RtReconstructionFilter *filter);
RI_API RtStatus RiReconstructionFilterReset(RtReconstructionFilter *filter);
RI_API RtStatus RiReconstructionFilterAdd(RtReconstructionFilter *filter, RtShadeContext *context);
RI_API RtStatus RiReconstructionFilterFinish(RtReconstructionFilter *filter, RtShadeContext *context);

/* ---- Map tests ------------------------------------------------------------------------------ */
RI_API RtStatus RiFilterMapOffset(RtShadeContext *context, void *polygon);
RI_API RtStatus RiFilterMapWorld(RtShadeContext *context, void *polygon);
RI_API RtStatus RiFilterMapTexture(RtShadeContext *context, void *polygon);

/* ---- The "generic filter" shader ------------------------------------------------------------ */
RI_API RtStatus RiShaderDefineFilterGeneric(void);
/* Its instance record ("shader private data"). */
typedef struct RtGenericFilterRecord {
    RtEnum pulseGenerator, map, reconstruction;
    RtFilter *filter;
    RtPulseGenerator *generator;
    RtFilterMapTest mapTest;
    RtReconstructionFilter *reconstructionFilter;
    RtInt32 width, height, adaptiveLevel;
    RtDouble adaptiveThreshold;
} RtGenericFilterRecord;
/* The filtered shading entry: (instance record, globals, fallback shader,
 * shade function). */
RI_API RtStatus RiGenericFilterShade(RtGenericFilterRecord *record, RtShadingGlobals *globals, RtShader *fallback,
                                     RtFilterShadeFunc shade);

RI_EXTERN_C_END

#endif
