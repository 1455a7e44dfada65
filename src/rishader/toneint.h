/*
 * toneint.h - tone lists and shader reference lists, the tone, clamping and
 * background settings, the anti-aliasing record, background and foreground
 * shaders.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 */
#ifndef QUARN_SH_TONEINT_H
#define QUARN_SH_TONEINT_H

#include "quarn/riaa.h"
#include "quarn/risysref.h"

/* Dispatchers of the empty-pixel shading: (state, want toned, keep "Co"). */
typedef RtStatus (*ShDispatcher)(RtShadingState *s, RtInt32 wantToned, RtInt32 keepCo);
/* The empty-pixel method: (globals, state, flags). */
typedef RtStatus (*ShEmptyPixelMethod)(RtShadingGlobals *g, RtShadingState *s, RtBitfield flags);

struct ShTone {
    RtInt32 started;
    /* Tone list (the caller's) and the inverse list (the state's own). */
    RtGenericReference *toneList;
    RtGenericReference *inverseList;
    RtBoolean clamping;          /* 0x50008 */
    RtDouble clampValue;         /* 0x5000E */
    /* Background and foreground, held without references. */
    RtShader *background;
    RtShader *foreground;
    RtDouble backgroundIntensity; /* 0x5000F */
    RtDouble foregroundIntensity; /* 0x50010 */
    RtEnum backgroundToneMode;    /* 0x50011 */
    RtEnum foregroundToneMode;    /* 0x50012 */
    RtInt32 backgroundToned;      /* decided per image */
    RtInt32 foregroundToned;
    RtInt32 usesUnitI;
    ShDispatcher dispatcher;
    ShEmptyPixelMethod emptyPixel;
    RtAAState *aa; /* the anti-aliasing state (aarecord.cpp, aastate.cpp) */
};

/* The part's steps in the module's life (statuses are ORed by the caller):
 * start at module start, terminate at module end, copy when a thread's copy
 * of the state is made (copy already holds a byte copy of original), free
 * when such a copy is freed. */
RtStatus shToneStart(RtShadingState *s);
RtStatus shToneTerminate(RtShadingState *s);
RtStatus shToneCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shToneFree(RtShadingState *copy);
/* The part's controls: SH_NOT_MINE for an id the part does not hold. */
RtStatus shToneControlSet(RtShadingState *s, RtControlId id, const RtData *value);
RtStatus shToneControlGet(RtShadingState *s, RtControlId id, RtData *value);

/* Functions marked RI_API here are internal; they are exported for the
 * tests. */

/* The shaders of a tone list (not empty), in list order: the first non-zero
 * status ends the run and is answered. Out of line: most shades have no
 * list, and their tone run (shToneRun, shadint.h) is the clamp alone. */
RtStatus shToneListRun(RtGenericReference *list);
/* The inverse run: every shader's inverse entry; the last status. */
RtStatus shInverseToneRun(RtShadingState *s);
/* Writes the automatic sampling fraction of the current view into the
 * set-up record's scale: 0, 0x40000022 for a null record, or the status of
 * a failed view-parameter read. */
RI_API RtStatus shToneAutoFraction(RtShaderAutoSetup *record);

/* Per-image decisions of the image set-up: whether the background's and
 * the foreground's outputs are toned (only while a tone list is set), and
 * the dispatcher for the shaders set. */
RI_API void shToneImageDecide(RtShadingState *s);
void shToneChooseDispatcher(RtShadingState *s);
/* Module start of the background and foreground: none set, the clear
 * dispatcher, the empty-pixel method. */
void shToneBackgroundStart(RtShadingState *s);

/* The anti-aliasing state: made at module start (and made the state's,
 * with its default contexts and its event handler), copied for a thread
 * (every slot its own copy of its context; null when memory fails),
 * released for a copy, ended at module end. */
RtStatus shAARecordCreate(RtShadingState *s);
RI_API RtAAState *shAARecordCopy(const RtAAState *record);
RI_API RtStatus shAARecordRelease(RtAAState *record);
RI_API RtStatus shAARecordTerminate(RtShadingState *s);

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shToneFunctions[];
extern const vmstub::Binding shToneNames[];

#endif
