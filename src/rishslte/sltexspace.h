// sltexspace.h - small value helpers shared by the texture-space and
// background shaders: typed stores into argument-block slots, vector copies
// into the shading globals and uniform reads.
#ifndef QUARN_RISHSLTE_SLTEXSPACE_H
#define QUARN_RISHSLTE_SLTEXSPACE_H

#include "rishslte/slpattern.h"

namespace sl {

// Stores a double (type RtFloat) or a pointer (type RtGenericPtr) into a
// slot; nothing for a missing slot.
void setReal(RtData *slot, double value);
void setPointer(RtData *slot, void *value);
// Copies three doubles to a globals vector; nothing when it is not set.
void setVector(RtDouble *to, const double value[3]);
// A slot's pointer (null for a missing slot).
void *pointerAt(const RtData *slot);
// A uniform's double (0 for a missing uniform).
double realUniform(RtShaderArgBlock *block, RtNat32 position);

} // namespace sl

#endif
