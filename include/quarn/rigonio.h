/*
 * rigonio.h - goniometric point lights of the photometric shader library
 * (module 76, "rishpro").
 *
 * A goniometric light is a point light whose intensity depends on direction.
 * The distribution is opaque to the light: it calls an emission, a normalise
 * and a free function with a user-data pointer. By default the user data is
 * an emission set (riemission.h) and the three functions are the
 * RiDefaultGonio* functions below.
 *
 * Angles: theta is measured from the aim direction (0 towards the aim point,
 * pi away from it); phi is the C-plane angle in [0, 2 pi), measured from the
 * second plane's normal (the up direction made perpendicular to the axis)
 * towards the first plane's normal.
 *
 * Every operation is reached through module 76's callback ids and by name.
 */
#ifndef QUARN_RIGONIO_H
#define QUARN_RIGONIO_H

#include "quarn/ribase.h"
#include "quarn/riimage.h"

RI_EXTERN_C_BEGIN

/* Intensity of the distribution for (user data, phi, theta), radians. */
typedef RtDouble (*RtGonioEmissionFunc)(RtGenericPtr userData, RtDouble phi, RtDouble theta);
/* Peak intensity and total flux of the distribution. */
typedef RtStatus (*RtGonioNormaliseFunc)(RtGenericPtr userData, RtDouble *peak, RtDouble *flux);
/* Releases the user data. */
typedef RtStatus (*RtGonioFreeFunc)(RtGenericPtr userData);

/* Scaling modes: how the scale value S of a load is read. */
#define RI_GONIO_SCALE_RELATIVE 0        /* peak value, relative */
#define RI_GONIO_SCALE_PEAK 1            /* peak luminous intensity */
#define RI_GONIO_SCALE_PEAK_KILO 2       /* peak intensity in thousands */
#define RI_GONIO_SCALE_FLUX 3            /* total luminous flux */
#define RI_GONIO_SCALE_FLUX_KILO 4       /* total flux in thousands */

/* Callback ids of module 76 answering the goniometric operations. */
#define RI_CALLBACK_GONIO_DEFAULT_FREE 0x4C040Au
#define RI_CALLBACK_GONIO_DEFAULT_EMISSION 0x4C040Bu
#define RI_CALLBACK_GONIO_DEFAULT_NORMALISE 0x4C040Cu
#define RI_CALLBACK_GONIO_LIGHT_FREE 0x4C0415u
#define RI_CALLBACK_GONIO_LIGHT_POWER 0x4C0416u
#define RI_CALLBACK_GONIO_LIGHT_CREATE 0x4C0417u
#define RI_CALLBACK_GONIO_RADIANT_INTENSITY 0x4C0418u
#define RI_CALLBACK_GONIO_LIGHT_ORIENT 0x4C0419u
#define RI_CALLBACK_GONIO_LIGHT_LOAD 0x4C041Au
#define RI_CALLBACK_GONIO_LIGHT_LOAD_FROM_IMAGE 0x4C0447u

/* The goniometric light record. The photometric file reader fills the user
 * data, the lamp flux and the frame of a light it loads. */
typedef struct RtGonioLight {
    RtDouble power;             /* emitted power after normalisation */
    RtDouble lampFlux;          /* flux from the file or set; used for EULUMDAT only */
    RtDouble plane1[4];         /* first reference plane: normal x, y, z, offset */
    RtDouble plane2[4];         /* second reference plane: normal x, y, z, offset */
    RtDouble scale;             /* the user's target, read by the scaling mode */
    RtDouble constantIntensity; /* intensity in every direction without data */
    RtInt32 scalingMode;        /* RI_GONIO_SCALE_* */
    RtPoint position;           /* light position */
    RtPoint aimPoint;           /* the photometric axis points at it */
    RtPoint upPoint;            /* fixes the zero half-plane of the C angle */
    RtVector axis;              /* unit vector from the aim point towards the position */
    RtColour colour;            /* light colour */
    RtString fileName;          /* photometric data file; the light's own copy (RiAllocate) */
    RtInt32 loadFailed;         /* set when the file could not be read */
    RtInt32 constant;           /* set when normalised without data */
    RtGenericPtr userData;      /* handed to the three functions; by default an emission set */
    RtDouble emissionMultiplier; /* factor on every emission value */
    RtDouble areaNormalisingFactor; /* kept for the goniometric area lights */
    RtGonioEmissionFunc emission;
    RtGonioNormaliseFunc normalise;
    RtGonioFreeFunc freeFunc;
    RtDouble reportedPower;     /* last power reported by RiGonioLightLoad */
} RtGonioLight;

/* A new light with the defaults (position (0,0,1) aimed at the origin, up
 * point (1,0,1)), or null when memory is exhausted. Release it with
 * RiGonioLightFree. */
RI_API RtGonioLight *RiGonioLightCreate(void);

/* Releases the user data through the free function (when there is user data
 * and a free function), then the record. A failing free function's status is
 * returned and the record kept. Null light: 0x40000012. */
RI_API RtStatus RiGonioLightFree(RtGonioLight *light);

/* Copies position, aim and up points and rebuilds the frame. Null light or
 * point: 0x40000012. */
RI_API RtStatus RiGonioLightOrient(RtGonioLight *light, const RtPoint position, const RtPoint aimPoint,
                                   const RtPoint upPoint);

/* Rebuilds the two reference planes and the axis from position, aim and up
 * points. Null light: 0x40000012. */
RI_API RtStatus RiGonioLightFrameUpdate(RtGonioLight *light);

/* Angles (phi, theta) of direction v for point q; with the origin flag set
 * the planes pass through origin. |v| < 1e-6: 0x40000002, nothing written. */
RI_API RtStatus RiGonioLightAngles(const RtGonioLight *light, const RtVector v, const RtPoint origin,
                                   const RtPoint q, RtDouble *phi, RtDouble *theta, RtInt32 originFlag);

/* Angles from the light towards an illuminated point. */
RI_API RtStatus RiGonioLightAnglesToPoint(const RtGonioLight *light, const RtPoint point, RtDouble *phi,
                                          RtDouble *theta);

/* Loads the light: colour, optional functions (a non-null pointed-to value
 * replaces the light's function), file name (copied into the light; empty or
 * null reads nothing), scaling mode and scale value, optional user data.
 * The power reported (flux of the data, times lamp flux x 0.001 for
 * EULUMDAT) goes to *power when power is not null. */
RI_API RtStatus RiGonioLightLoad(RtGonioLight *light, const RtColour colour, RtGonioEmissionFunc *emission,
                                 RtGonioNormaliseFunc *normalise, RtGonioFreeFunc *freeFunc, const char *fileName,
                                 RtInt32 scalingMode, const RtDouble *scale, RtGenericPtr *userData,
                                 RtDouble *power);

/* Loads the light from an emission set held in an image (riemission.h).
 * Null function pointers stand for the default functions. Light, image, scale
 * and power must not be null (0x40000012). */
RI_API RtStatus RiGonioLightLoadFromImage(RtGonioLight *light, const RtColour colour,
                                          RtGonioEmissionFunc *emission, RtGonioNormaliseFunc *normalise,
                                          RtGonioFreeFunc *freeFunc, RtImage *image, RtInt32 scalingMode,
                                          const RtDouble *scale, RtDouble *power);

/* The power field; 0 for a null light. */
RI_API RtDouble RiGonioLightPower(const RtGonioLight *light);

/* Colour sent towards the point into out: 1 when the light sends light
 * there, else 0 with black. */
RI_API RtInt32 RiGonioRadiantIntensity(const RtGonioLight *light, const RtPoint point, RtColour out);

/* Default functions on an emission set (RtEmissionSet *) as user data. */
RI_API RtDouble RiDefaultGonioEmissionFunc(RtGenericPtr set, RtDouble phi, RtDouble theta);
RI_API RtStatus RiDefaultGonioNormaliseFunc(RtGenericPtr set, RtDouble *peak, RtDouble *flux);
RI_API RtStatus RiDefaultGonioFreeFunc(RtGenericPtr set);

RI_EXTERN_C_END

#endif
