/*
 * envint.h - environment maps, their sampling, layout detection and cube rendering, the environment interface shaders.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 */
#ifndef QUARN_SH_ENVINT_H
#define QUARN_SH_ENVINT_H

#include "quarn/rienv.h"

/* Free-list id of environment records. */
#define SH_FREELIST_ENVIRONMENTS 0x50004u

/* Diagnostics of the part. */
#define SH_DIAG_ENV_BUILD_BEGIN 532
#define SH_DIAG_ENV_BUILD_END 533
#define SH_DIAG_ENV_RENDER_FAILED 534
#define SH_DIAG_ENV_TOO_LARGE 1394
#define SH_DIAG_ENV_REDUCED 1395
#define SH_DIAG_ENV_REDUCED_FAILED 1396

struct ShEnvironments {
    RtInt32 started;
    /* Environment records (shared by a thread's copy) and the global
     * environment. */
    RtFreeList *records;
    RtEnvironment *global;
    /* The row collector of a cube render: bytes per row, write position. */
    RtNat32 rowBytes;
    RtNat8 *rowWrite;
    RtNat8 *rowEnd; /* rows past the six planes are dropped */
};

/* Builds the six face maps of a cube from RGB pixel planes into the record
 * (environment.cpp): true on success; on failure the maps already built are
 * released and the record is left with type 0. */
bool shEnvironmentBuildCube(RtEnvironment *e, void *const pixels[6], const RtEnum formats[6],
                            const RtInt32 widths[6], const RtInt32 heights[6]);
/* Makes the record a fixed map of the centre and size. */
void shEnvironmentMakeFixed(RtEnvironment *e, const RtDouble centre[3], RtDouble size);
/* Releases the maps of the record (type 0). */
void shEnvironmentReleaseMaps(RtEnvironment *e);
/* Cuts a cross-layout image into six face images; false when it cannot. */
bool shEnvironmentCrossFaces(RtImage *image, RtImage *faces[6]);
/* Fills the record as a single-map environment of the type (2, 3, 4) from
 * the image: 0, or 0x20000012 when the map fails to build. */
RtStatus shEnvironmentFillSingle(RtEnvironment *e, RtImage *image, RtEnvironmentMapType type);


/* The part's steps in the module's life (statuses are ORed by the caller):
 * start at module start, update at every module update, terminate at
 * module end, copy when a thread's copy of the state is made (copy already
 * holds a byte copy of original), free when such a copy is freed. */
RtStatus shEnvironmentsStart(RtShadingState *s);
RtStatus shEnvironmentsUpdate(RtShadingState *s);
RtStatus shEnvironmentsTerminate(RtShadingState *s);
RtStatus shEnvironmentsCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shEnvironmentsFree(RtShadingState *copy);
/* The part's controls: SH_NOT_MINE for an id the part does not hold. */
RtStatus shEnvironmentsControlSet(RtShadingState *s, RtControlId id, const RtData *value);
RtStatus shEnvironmentsControlGet(RtShadingState *s, RtControlId id, RtData *value);

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shEnvironmentsFunctions[];
extern const vmstub::Binding shEnvironmentsNames[];

#endif
