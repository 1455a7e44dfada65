/*
 * riqtvr.h - the movie module (module 80, "riqtvr"): single-node panoramic
 * movies (a ring of rolled perspective strips assembled into one panorama
 * image and stored as 24 JPEG tiles) and object movies (a pan and tilt grid
 * of views orbiting the scene, one JPEG frame per view), both written as
 * QuickTime VR 1.0 movie files with the media data first.
 *
 * Controls carry the grid, the panorama's size and the texts of the movie's
 * user data; the output stream is control RI_CONTROL_QTVR_STREAM. A movie
 * call owns the stream it is given: after its first checks it always closes
 * it (RiFileClose) and the module forgets it, so the caller sets a freshly
 * opened, seekable stream before every movie.
 */
#ifndef QUARN_RIQTVR_H
#define QUARN_RIQTVR_H

#include <stdint.h>

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

typedef struct RtImage RtImage;

#define RI_MODULE_QTVR 80u

/* ---- Controls (RiControlSet / RiControlGet) ------------------------------------ */
/* Angles are RtFloat degrees. A refused set answers 18 and changes nothing. */
#define RI_CONTROL_QTVR_PAN_START 0x500001u     /* RtFloat, 0..360, <= initial pan and pan end */
#define RI_CONTROL_QTVR_PAN_END 0x500002u       /* RtFloat, 0..360, >= initial pan and pan start */
#define RI_CONTROL_QTVR_PAN_INITIAL 0x500003u   /* RtFloat, pan start..pan end, default 180 */
#define RI_CONTROL_QTVR_PAN_STEPS 0x500004u     /* RtNat32, object movie columns, 0 refused */
#define RI_CONTROL_QTVR_TILT_START 0x500005u    /* RtFloat, -90..90, <= tilt end */
#define RI_CONTROL_QTVR_TILT_END 0x500006u      /* RtFloat, -90..90, >= tilt start */
#define RI_CONTROL_QTVR_TILT_INITIAL 0x500007u  /* RtFloat, tilt start..tilt end */
#define RI_CONTROL_QTVR_TILT_STEPS 0x500008u    /* RtNat32, object movie rows, 0 refused */
#define RI_CONTROL_QTVR_INFORMATION 0x500009u   /* RtString, copied; null clears */
#define RI_CONTROL_QTVR_COPYRIGHT 0x50000Au     /* RtString, copied; null clears */
#define RI_CONTROL_QTVR_SOURCE 0x50000Bu        /* RtString, copied; null clears */
#define RI_CONTROL_QTVR_RENDERER 0x50000Cu      /* RtEnum execute id, default 0x200001 */
#define RI_CONTROL_QTVR_DISPLAY_WIDTH 0x50000Du /* RtNat32, at least 4, default 440 */
#define RI_CONTROL_QTVR_DISPLAY_HEIGHT 0x50000Eu /* RtNat32, at least 4, default 220 */
#define RI_CONTROL_QTVR_STRIP_COUNT 0x50000Fu   /* RtNat32, becomes a divisor of 1248, default 32 */
#define RI_CONTROL_QTVR_RESET_BOUNDS 0x500010u  /* RtBoolean */
#define RI_CONTROL_QTVR_STREAM 0x500011u        /* RtGenericPtr FILE *; null stores standard output */
#define RI_CONTROL_QTVR_PANORAMA_WIDTH 0x500012u /* RtNat32, multiple of 1248 from 2496 to 27456 */
#define RI_CONTROL_QTVR_PANORAMA_LEVEL 0x500013u /* RtNat32 0..10: width (level + 2) x 1248 */
#define RI_CONTROL_QTVR_LIGHTS_FOLLOW 0x500014u /* RtBoolean, object movies */
#define RI_CONTROL_QTVR_ZOOM 0x500015u          /* RtNat32, 1..100 taken, else ignored */
#define RI_CONTROL_QTVR_PANORAMA_TILT 0x500016u /* RtFloat, -90..90 taken, else ignored */
#define RI_CONTROL_QTVR_RENDER_STYLE 0x500017u  /* RtShader interface shader or null */

/* ---- Callbacks and execute requests ------------------------------------------- */
/* The frame render callback (set and get). */
#define RI_CALLBACK_QTVR_FRAME 0x500001u
/* Get only: the three public functions. */
#define RI_CALLBACK_QTVR_STRIP_SIZE 0x500400u
#define RI_CALLBACK_QTVR_PANORAMIC 0x500401u
#define RI_CALLBACK_QTVR_OBJECT 0x500402u

#define RI_EXECUTE_QTVR_PANORAMIC 0x500001u
#define RI_EXECUTE_QTVR_OBJECT 0x500002u

/* Diagnostics of the module (severity as emitted). */
#define RI_DIAG_QTVR_PARALLEL 971      /* debug: the view has the parallel projection */
#define RI_DIAG_QTVR_NOT_SEEKABLE 972  /* error: the stream cannot be positioned (a pipe or terminal) */
#define RI_DIAG_QTVR_TOO_LARGE 973     /* error: the panorama would not fit the memory budget or JPEG */
#define RI_DIAG_QTVR_WRITE_FAILED 974  /* error: the movie could not be written to its stream */
#define RI_DIAG_QTVR_TILT_MOVED 1189   /* debug: the panorama tilt was moved (tilt, 80.0) */

/* The largest panorama image the module allocates, in bytes. */
#define RI_QTVR_PANORAMA_BUDGET ((uint64_t)1 << 30)

/* The frame render callback: fills the image for frame number frame
 * (1-based) of count frames; a failure status stops the movie. When set it
 * replaces the renderer for every frame. */
typedef RtStatus (*RtQuickTimeVRFrameFunc)(RtImage *image, RtNat32 frame, RtNat32 count);

/* The clock of the movie headers' time stamps: seconds since 1970-01-01
 * UTC. The module writes it as local time counted from 1904-01-01, modulo
 * 2^32 (the field wraps in February 2040). */
typedef int64_t (*RtQuickTimeVRClockFunc)(void);

/* ---- Public functions ------------------------------------------------------------ */

/* Renders and writes a panoramic movie to the stream (a seekable FILE *).
 * 2 for a null stream, a parallel view (diagnostic 971) or a stream that
 * cannot be positioned (diagnostic 972); the stream stays open in those
 * cases and is closed on every other path. */
RI_API RtStatus RiQuickTimeVRPanoramicMovie(void *stream);
/* Renders and writes an object movie to the stream; 2 for a null stream or
 * one that cannot be positioned (diagnostic 972), stream left open; closed
 * on every other path. */
RI_API RtStatus RiQuickTimeVRObjectMovie(void *stream);
/* The strip size of a panoramic movie of the module's panorama width and
 * strip count for a view of that field of view; 2 when an output is null. */
RI_API RtStatus RiQuickTimeVRCalcPanoramicMovieStripSize(RtNat32 viewWidth, RtNat32 viewHeight, RtFloat fov,
                                                         RtBoolean fit, RtNat32 *stripHeight, RtNat32 *stripWidth);
/* Writes the movie of the execute id (RI_EXECUTE_QTVR_PANORAMIC or
 * RI_EXECUTE_QTVR_OBJECT) as the named file: into a temporary file in the
 * same folder, which takes the name only after the movie succeeded; after a
 * failure it is removed and a file already under the name stays as it was.
 * 0x20000012 for a null path or another id; 0x40000002 when the temporary
 * file cannot be made or renamed; otherwise the movie's status. */
RI_API RtStatus RiQuickTimeVRWriteFile(RtNat32 executeId, const char *path);
/* Replaces the time-stamp clock; null restores the system clock. */
RI_API void RiQuickTimeVRSetClock(RtQuickTimeVRClockFunc clock);
/* The time-stamp field for the clock reading: local seconds since
 * 1904-01-01 modulo 2^32. */
RI_API RtNat32 RiQuickTimeVRTimeStamp(int64_t unixSeconds);

RI_API RtStatus RiEntryQuickTimeVR(RtNat32 query, RtData *answer);

RI_EXTERN_C_END

#endif
