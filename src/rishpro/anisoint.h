// Internal parts of the anisotropic reflection terms, shared with the tests:
// the series value of a coefficient table and the cylinder model for one light
// (exported for the tests only).
#ifndef QUARN_RISHPRO_ANISOINT_H
#define QUARN_RISHPRO_ANISOINT_H

#include "quarn/rianiso.h"

// F(u) = integral of cos^(n+1) from -pi/2 to u, from the table's Chebyshev
// series (Clenshaw recurrence in t = 2u/pi).
RI_API RtDouble shAnisoSeries(const RtAnisotropicTable *table, RtDouble u);

// The diffuse and specular factors of the cylinder model for one light.
// light: direction towards the light (any length); incident: the incident
// vector I of the point (the viewer is -I); groove: T, made perpendicular to
// the normal and unit length in place (the caller passes its own copy).
RI_API void shAnisoCylinderTerm(const RtAnisotropicTable *table, const RtDouble light[3], const RtDouble normal[3],
                         const RtDouble incident[3], RtDouble groove[3], RtDouble height, RtDouble spacing,
                         RtDouble exponent, RtDouble *diffuse, RtDouble *specular);

#endif
