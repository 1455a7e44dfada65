// skyint.h - the sky light's hemisphere mesh as its preparation uses it.
#ifndef QUARN_RISHPRO_SKYINT_H
#define QUARN_RISHPRO_SKYINT_H

#include "quarn/risky.h"

// Builds the initial mesh (five vertices, four roots) of a prepared sky.
RtStatus skyMeshBuild(RtLightSkyRenderData *data);
// Releases every vertex and patch of the mesh (nothing when there is none).
RtStatus skyMeshDestroy(RtLightSkyRenderData *data);
// The sky's power (radiance x solid angle summed over the dome) for a
// context facing the zenith without shadows.
RtStatus skyEvaluatePower(RtLightSkyRenderData *data, RtLight *light, RtLightContext *context, RtDouble power[3]);
// Item size of the sky's vertex pool.
RtNat32 skyVertexSize();

#endif
