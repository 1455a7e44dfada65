/*
 * rinoise.h - noise of the shading module: the classic, gradient and
 * sparse-convolution families with their turbulence, reached through six
 * installable slots of the shading state.
 */
#ifndef QUARN_RINOISE_H
#define QUARN_RINOISE_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

RI_API RtDouble RiNoise1(RtDouble x);
RI_API RtDouble RiNoise2(RtDouble x, RtDouble y);
RI_API RtDouble RiNoise3(const RtDouble point[3]);
RI_API RtDouble RiTurbulence1(RtDouble x, RtInt32 octaves);
RI_API RtDouble RiTurbulence2(RtDouble x, RtDouble y, RtInt32 octaves);
RI_API RtDouble RiTurbulence3(const RtDouble point[3], RtInt32 octaves);

RI_EXTERN_C_END

#endif
