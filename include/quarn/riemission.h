/*
 * riemission.h - emission sets of the photometric shader library (module 76,
 * "rishpro"): a luminaire's luminous intensity table over horizontal (plane)
 * and vertical angles, in photometry Type A, B or C, with its luminous power.
 *
 * A set is made from arrays, from a photometric data file, from a kernel
 * image or by copying; before a light evaluates it the set is pre-processed
 * once onto a regular Type C grid (plane angle C in [0, 360], vertical angle
 * gamma in [0, 180]), after which RiEmissionSetLookup is a plain bilinear
 * lookup.
 *
 * Every operation needs the module started (its record pool exists); before
 * start or after terminate the operations answer a status (or null) instead.
 */
#ifndef QUARN_RIEMISSION_H
#define QUARN_RIEMISSION_H

#include "quarn/ribase.h"
#include "quarn/riimage.h"

RI_EXTERN_C_BEGIN

#ifndef RI_MODULE_PROSHADERS
#define RI_MODULE_PROSHADERS 76u
#endif

/* Free-list id of the emission-set records. */
#define RI_FREELIST_EMISSION_SETS 0x4C0001u

/* Flag word of a set. */
#define RI_EMISSION_TYPE_A 0x1u
#define RI_EMISSION_TYPE_B 0x2u
#define RI_EMISSION_TYPE_C 0x4u
#define RI_EMISSION_PREPROCESSED 0x10000u

/* Image attributes of a set stored in an image. */
#define RI_EMISSION_ATTR_EXTRAS "SMD:gonio_extras" /* RtNat32: the flag word */
#define RI_EMISSION_ATTR_POWER "SMD:gonio_power"   /* RtFloat: the power */

/* Diagnostics (errors and warnings of module 76). */
#define RI_DIAG_EMISSION_FEW_VERTICAL 1176 /* error: fewer than 2 vertical angles */
#define RI_DIAG_EMISSION_FEW_ANGLES 1013   /* error: one plane, fewer than 3 vertical angles */
#define RI_DIAG_EMISSION_BAD_ANGLES 1014   /* error: angles not increasing or out of range */
#define RI_DIAG_EMISSION_PREPROCESS 1017   /* warning: pre-processing failed (the set) */

typedef struct RtEmissionSet {
    RtNat32 horizontalCount;    /* planes; at least 1 */
    RtNat32 verticalCount;      /* at least 2 */
    RtNat32 valueCount;         /* horizontalCount x verticalCount */
    RtDouble *horizontalAngles; /* degrees, strictly increasing; null for one plane */
    RtDouble *verticalAngles;   /* degrees, strictly increasing */
    RtDouble *values;           /* plane h, vertical v at h x verticalCount + v */
    RtDouble horizontalStep;    /* radians; 0 until pre-processed (-pi/180 for one plane) */
    RtDouble verticalStep;      /* radians; 0 until pre-processed */
    RtNat32 flags;              /* RI_EMISSION_TYPE_*, RI_EMISSION_PREPROCESSED */
    RtDouble power;             /* lumens */
} RtEmissionSet;

/* Creates and destroys the module's pool of set records (at module start
 * and terminate). 0x40000012 when creating a pool that exists or destroying
 * one that does not; 0x40000006 when the pool cannot be made. */
RI_API RtStatus RiEmissionSetPoolCreate(void);
RI_API RtStatus RiEmissionSetPoolDestroy(void);

/* A new set with copies of the arrays (horizontal angles may be null when
 * the horizontal count is below 2), or null: error 1176 with fewer than 2
 * vertical angles, 1013 with one plane and fewer than 3 vertical angles,
 * 1014 for angles not strictly increasing, or outside [-90, 90] with flag
 * A or B, or negative otherwise; null without a diagnostic when memory is
 * short or the module is not started. Steps and power start at 0. */
RI_API RtEmissionSet *RiEmissionSetCreate(RtNat32 horizontalCount, const RtDouble *horizontalAngles,
                                          RtNat32 verticalCount, const RtDouble *verticalAngles,
                                          const RtDouble *values, RtNat32 flags);
/* Frees the set's arrays and the record: 0, or 0x40000012 for null. */
RI_API RtStatus RiEmissionSetDestroy(RtEmissionSet *set);
/* A copy with the same counts, angles, values, flags, steps and power; null
 * for null or when memory is short. */
RI_API RtEmissionSet *RiEmissionSetCopy(const RtEmissionSet *set);
/* The set's counts, flags and its own arrays (not copies); any out may be
 * null. 0, or 0x40000012 for a null set. */
RI_API RtStatus RiEmissionSetEnquire(const RtEmissionSet *set, RtNat32 *horizontalCount, RtDouble **horizontalAngles,
                                     RtNat32 *verticalCount, RtDouble **verticalAngles, RtDouble **values,
                                     RtNat32 *flags);
/* Resamples the set onto the regular Type C grid (once; a pre-processed set
 * answers 0 at once). 0x40000012 for null, 0x40000006 when memory is short,
 * each with warning 1017; the set is left unchanged on failure. */
RI_API RtStatus RiEmissionSetPreProcess(RtEmissionSet *set);
/* Does nothing; 0. */
RI_API RtStatus RiEmissionSetDebug(void);
/* Intensity of a pre-processed set for a plane angle h in [0, 2 pi) and a
 * vertical angle v in [0, pi], bilinear on the grid; angles outside clamp to
 * the grid's first or last cell. 0 for a null set. */
RI_API RtDouble RiEmissionSetLookup(const RtEmissionSet *set, RtDouble h, RtDouble v);
/* Intensity of the table for direction (C, gamma) in degrees (Type C
 * frame), sampling the table in its own frame of the given type (flag
 * RI_EMISSION_TYPE_A or _B, anything else Type C). 0 outside the table. */
RI_API RtDouble RiEmissionSetSample(const RtEmissionSet *set, RtDouble c, RtDouble gamma, RtNat32 type);

/* Stores the set in a new float image (*image; attributes
 * RI_EMISSION_ATTR_EXTRAS and _POWER, explicit sample positions).
 * 0x40000012 for a null argument, 0x40000006 when memory is short. */
RI_API RtStatus RiEmissionSetToImage(const RtEmissionSet *set, RtImage **image);
/* Takes a set from an image (*set; null when none made). 0x40000012 for a
 * null argument, 0x40000102 for a sampling other than 1 or 2, 0 and no set
 * for an empty image, 0x40000006 when no set can be made (also for an image
 * whose pixels or samples do not cover its size). */
RI_API RtStatus RiEmissionSetFromImage(RtImage *image, RtEmissionSet **set);

RI_EXTERN_C_END

#endif
