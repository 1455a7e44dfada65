/*
 * pipeint.h - internal interface of the pipe module: the radius of a pipe
 * at a point and the expansion and bounds callbacks of the pipe class.
 */
#ifndef QUARN_PIPEINT_H
#define QUARN_PIPEINT_H

#include "quarn/ripipe.h"

// The test programs drive these internals directly.
#pragma GCC visibility push(default)

/* What the pixel radius needs of the current view: the world-to-screen
 * matrix followed by the screen-to-world matrix (32 doubles, row vectors;
 * null when no view is known) and the pixel factors. */
struct PipeView {
    const double *matrices;
    double kx, ky;
};

/* The radius of a pipe of half width r at p: r, or with RI_PIPE_PIXELS the
 * world distance that moves the projection of p diagonally by r pixels
 * (0 near the eye plane or without a view). */
double pipeRadius(const double p[3], double r, RtNat32 flags, const PipeView &view);

/* The pipe class's expand callback (slot 3): the ring of surface references
 * made for source, or null. */
RtGeomReference *pipeExpand(RtPrim *pipe, RtPrim *source, RtContents *contents, RtNat32 flags);
/* The bounds callback (slot 4): the pipe's bounds from the source's, widened
 * by the radius at each corner. */
RtStatus pipeBounds(RtPrim *pipe, RtPrim *source);

#pragma GCC visibility pop

#endif
