// lt_displacement.h - what the texture-space and solid displacement shaders
// share: the rough record and the free entry of their per-instance records.
#ifndef QUARN_RISHLITE_LT_DISPLACEMENT_H
#define QUARN_RISHLITE_LT_DISPLACEMENT_H

#include "quarn/ribase.h"
#include "quarn/rishaddb.h"

namespace lt {

// The record of the rough shaders: octaves, sharpness, 5 x amplitude.
struct RoughRecord {
    RtInt32 octaves;
    RtInt32 sharpness;
    RtDouble amplitude5;
};

// Allocates a zeroed record of `bytes` into private value 1.
void displacementRecordAllocate(RtShaderArgBlock *block, RtNat32 bytes);
// Entry 6 of "wrapped dimple", "rough" and "casting": frees private value 1.
void displacementRecordFree(RtShaderArgBlock *block);

// The most octaves the CPU rough shaders evaluate.
constexpr RtInt32 MAX_OCTAVES = 10;

} // namespace lt

#endif
