// argshaders.h - shaders held by an instance for its arguments: a reader that
// puts a shader it made into a shader-typed argument hands its reference to
// the instance, which releases it with its last reference (and a copy of the
// instance takes one of its own).
#ifndef QUARN_ARGSHADERS_H
#define QUARN_ARGSHADERS_H

#include "quarn/rishaddb.h"

// Takes over one reference to held for shader. Without memory (or without a
// shader) nothing is taken and the caller keeps its reference.
RtStatus shaddbHoldArgumentShader(RtShader *shader, RtShader *held);

#endif
