/*
 * riphoto.h - the photometry module (module 66, "riphoto"): colour handles
 * (the colour of a lamp from a colour temperature and a filter colour),
 * conversion between photometric and radiometric quantities, and the
 * "contrast" tone map, which scales rendered radiometric colours to display
 * values from the scene's log-average luminance.
 *
 * The photometric value of a radiometric colour (r, g, b) is
 * 47.1 r + 117.2 g + 14.7 b, so white is 179.
 */
#ifndef QUARN_RIPHOTO_H
#define QUARN_RIPHOTO_H

#include "quarn/ribase.h"
#include "quarn/risysref.h"

RI_EXTERN_C_BEGIN

#define RI_MODULE_PHOTOMETRY 66u

/* Free-list id of the colour-handle pool. */
#define RI_FREELIST_PHOTO_COLOUR_HANDLES 0x420001u

/* Callbacks (get only). */
#define RI_CALLBACK_TONE_MAP_APPLY 0x420400u
#define RI_CALLBACK_TONE_MAP_INITIALISE 0x420401u
#define RI_CALLBACK_TONE_MAP_SET_ARG 0x420402u
#define RI_CALLBACK_TONE_MAP_GET_ARG 0x420403u
#define RI_CALLBACK_TONE_MAP_COPY 0x420404u
#define RI_CALLBACK_TONE_MAP_DESTROY 0x420405u
#define RI_CALLBACK_TONE_MAP_CREATE 0x420406u
#define RI_CALLBACK_PHOTO_SET_GONIO_DIRECTION 0x420407u
#define RI_CALLBACK_PHOTO_SET_GONIO_EQUATOR 0x420408u
#define RI_CALLBACK_PHOTO_SET_GONIO_TEMPERATURE 0x420409u
#define RI_CALLBACK_PHOTO_GET_GONIO_EQUATOR 0x42040Au
#define RI_CALLBACK_PHOTO_GET_GONIO_DIRECTION 0x42040Bu
#define RI_CALLBACK_PHOTO_GET_GONIO_TEMPERATURE 0x42040Cu
#define RI_CALLBACK_PHOTO_CONVERT_TO_PHOTO 0x42040Du
#define RI_CALLBACK_PHOTO_CONVERT_TO_RADIO 0x42040Eu
#define RI_CALLBACK_PHOTO_FREE_COLOUR_HANDLE 0x42040Fu
#define RI_CALLBACK_PHOTO_COLOUR_HANDLE 0x420410u
#define RI_CALLBACK_PHOTO_GET_GONIO_RAD_INTENSITY 0x420411u
#define RI_CALLBACK_PHOTO_GET_GONIO_INTENSITY 0x420412u

/* Diagnostics of the module. */
#define RI_DIAG_PHOTO_TEMPERATURE_CAPPED 633 /* warning: temperature, limit used */
#define RI_DIAG_PHOTO_OBSOLETE 945           /* obsolete entry, its replacement */

/* Highest colour temperature a colour handle is made for, and the lowest
 * one that is a black body at all (below it the filter colour is used). */
#define RI_PHOTO_MAX_TEMPERATURE 50000.0
#define RI_PHOTO_MIN_TEMPERATURE 150.0

RI_API RtStatus RiEntryPhotometry(RtNat32 query, RtData *answer);

/* ---- Colour handles and unit conversion ---------------------------------------- */

/* A lamp colour, each component in [0, 1]; read it as a colour, release it
 * with RiPhotoFreeColourHandle. */
typedef struct RtPhotoColourHandle {
    RtColour colour;
} RtPhotoColourHandle;

/* The colour of a black body at the temperature (kelvin, capped at 50000
 * with warning 633) brought into [0, 1] and multiplied by the filter colour;
 * below 150 K the filter colour itself (white without one). Null when a
 * filter component lies outside [0, 1] or no handle can be had (the module
 * not started, memory short). */
RI_API RtPhotoColourHandle *RiPhotoColourHandle(RtDouble temperature, const RtDouble filter[3]);
/* 0x40000012 for null, else the handle goes back to the pool (0). */
RI_API RtStatus RiPhotoFreeColourHandle(RtPhotoColourHandle *handle);
/* The photometric value 47.1 r + 117.2 g + 14.7 b; the colour must not be
 * null. */
RI_API RtDouble RiPhotoConvertToPhoto(const RtDouble colour[3]);
/* The radiometric colour of the colour's hue (null: white) whose
 * photometric value is the value: 0. A value of 0 or less gives black (0);
 * a colour component outside [0, 1] gives black and 18, and so does a black
 * colour with a positive value (it has no hue to carry the value). */
RI_API RtStatus RiPhotoConvertToRadio(RtDouble value, const RtDouble colour[3], RtDouble out[3]);

/* ---- Obsolete goniometric entries ----------------------------------------------
 * Each reports diagnostic 945 (its name and its replacement's) and answers
 * nothing useful: 0.0, 0x102, and zeroed out values. */
RI_API RtDouble RiPhotoGetGonioIntensity(void *light, RtDouble plane, RtDouble vertical);
RI_API RtStatus RiPhotoGetGonioRadIntensity(void *light, RtDouble plane, RtDouble vertical, RtDouble out[3]);
RI_API RtDouble RiPhotoGetGonioTemperature(void *light);
RI_API RtStatus RiPhotoGetGonioDirection(void *light, RtDouble out[3]);
RI_API RtStatus RiPhotoGetGonioEquator(void *light, RtDouble out[3]);
RI_API RtStatus RiPhotoSetGonioTemperature(void *light, RtDouble temperature);
RI_API RtStatus RiPhotoSetGonioDirection(void *light, const RtDouble vector[3]);
RI_API RtStatus RiPhotoSetGonioEquator(void *light, const RtDouble vector[3]);

/* ---- Tone map --------------------------------------------------------------------- */

#define RI_TONE_MAP_CONTRAST 0u
/* Type word of the "subimage" argument: a pointer to four RtNat32. */
#define RI_TONE_MAP_SUBIMAGE_TYPE 13u

typedef struct RtToneMap {
    RtNat32 method;                    /* 0: "contrast" */
    RtNat32 subImage[4];               /* x min, x max, y min, y max (maxima exclusive) */
    RtGenericReference *primitiveList; /* the scene to measure; null: the current scene */
    RtDouble maxDisplayLuminance;      /* default 100 */
    RtDouble scaleFactor;              /* 0 until initialised */
} RtToneMap;

struct RtScreenBuffer;

/* A new tone map for "contrast" (exact spelling); null otherwise or when
 * memory is short. */
RI_API RtToneMap *RiToneMapCreate(const char *method);
/* 18 for null, else frees it: 0. */
RI_API RtStatus RiToneMapDestroy(RtToneMap *toneMap);
/* A new tone map with every field of the source; null for null. */
RI_API RtToneMap *RiToneMapCopy(const RtToneMap *toneMap);
/* Arguments by name: "subimage" (type 13, pointer to four words, copied),
 * "prim list" (generic pointer), "max display luminance" (RtFloat). 0, or 18
 * for a null tone map or value, a null sub-image pointer or an unknown
 * name. */
RI_API RtStatus RiToneMapSetArg(RtToneMap *toneMap, const char *name, const RtData *value);
RI_API RtStatus RiToneMapGetArg(RtToneMap *toneMap, const char *name, RtData *out);
/* Measures the log-average luminance of the buffer (null: of a Gouraud
 * render of the scene made for the purpose, in the current view's size) and
 * fixes the scale factor. 0; 18 for a null tone map or a buffer whose size
 * or colour plane cannot be read; 6 when the measuring buffer cannot be
 * made; a failing measuring render answers its status. On failure the scale
 * factor is unchanged. */
RI_API RtStatus RiToneMapInitialise(RtToneMap *toneMap, struct RtScreenBuffer *buffer);
/* out = scale factor x colour: 0; 18 for a null tone map. During a measuring
 * render it answers 0 and leaves out as it was. */
RI_API RtStatus RiToneMapApply(const RtToneMap *toneMap, const RtDouble colour[3], RtDouble out[3]);

RI_EXTERN_C_END

#endif
