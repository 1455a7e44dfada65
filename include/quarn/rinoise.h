/*
 * rinoise.h - noise of the shading module: the classic (0), gradient (1) and
 * sparse-convolution (2) families with their turbulence, reached through six
 * installable slots of the shading state (callbacks 0x50009 to 0x5000E:
 * noise 1-D, 2-D, 3-D, turbulence 1-D, 2-D, 3-D).
 *
 * Noise values lie about 0.5. Turbulence sums the absolute values of octave
 * count noises of the same family, doubling the point and halving the
 * amplitude each time, normalised so that the sum is 1 when every noise is
 * 1; the count is limited to 10 (a negative count counts as 10) and 0
 * octaves give 0. A slot holding no function answers 0.
 */
#ifndef QUARN_RINOISE_H
#define QUARN_RINOISE_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

#define RI_NOISE_CLASSIC 0
#define RI_NOISE_PERLIN 1
#define RI_NOISE_SPARSE_CONVOLUTION 2

/* The functions in the calling thread's slots. */
RI_API RtDouble RiNoise1(RtDouble x);
RI_API RtDouble RiNoise2(RtDouble x, RtDouble y);
RI_API RtDouble RiNoise3(const RtDouble point[3]);
RI_API RtDouble RiTurbulence1(RtDouble x, RtInt32 octaves);
RI_API RtDouble RiTurbulence2(RtDouble x, RtDouble y, RtInt32 octaves);
RI_API RtDouble RiTurbulence3(const RtDouble point[3], RtInt32 octaves);

/* The family members, callable directly. Without the tables (the module not
 * started) they answer 0. */
RI_API RtDouble RiNoise1Classic(RtDouble x);
RI_API RtDouble RiNoise2Classic(RtDouble x, RtDouble y);
RI_API RtDouble RiNoise3Classic(const RtDouble point[3]);
RI_API RtDouble RiTurbulence1Classic(RtDouble x, RtInt32 octaves);
RI_API RtDouble RiTurbulence2Classic(RtDouble x, RtDouble y, RtInt32 octaves);
RI_API RtDouble RiTurbulence3Classic(const RtDouble point[3], RtInt32 octaves);
RI_API RtDouble RiNoise1Perlin(RtDouble x);
RI_API RtDouble RiNoise2Perlin(RtDouble x, RtDouble y);
RI_API RtDouble RiNoise3Perlin(const RtDouble point[3]);
RI_API RtDouble RiTurbulence1Perlin(RtDouble x, RtInt32 octaves);
RI_API RtDouble RiTurbulence2Perlin(RtDouble x, RtDouble y, RtInt32 octaves);
RI_API RtDouble RiTurbulence3Perlin(const RtDouble point[3], RtInt32 octaves);
/* Sparse convolution with the impulses-per-cell count of control 0x5000A;
 * a count of 0 gives 0 (no impulse contributes). */
RI_API RtDouble RiNoise1SparseConv(RtDouble x);
RI_API RtDouble RiNoise2SparseConv(RtDouble x, RtDouble y);
RI_API RtDouble RiNoise3SparseConv(const RtDouble point[3]);
RI_API RtDouble RiTurbulence1SparseConv(RtDouble x, RtInt32 octaves);
RI_API RtDouble RiTurbulence2SparseConv(RtDouble x, RtDouble y, RtInt32 octaves);
RI_API RtDouble RiTurbulence3SparseConv(const RtDouble point[3], RtInt32 octaves);

/* Control 0x50009: 0, 1 or 2 records the family and installs its six
 * functions in the slots (RiCallBackSet); another value answers 0x20000012
 * and changes nothing. */
RI_API RtStatus RiNoiseSetFamily(RtInt32 family);
RI_API RtInt32 RiNoiseGetFamily(void);

RI_EXTERN_C_END

#endif
