/*
 * ritexspace2d.h - 2-D texture spaces: maps of the texture coordinates
 * (s, t) and their derivatives (tiling, transform and row-offset kinds) that
 * wrapped-image shaders and patterns apply before a lookup.
 */
#ifndef QUARN_RITEXSPACE2D_H
#define QUARN_RITEXSPACE2D_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

typedef struct RtTextureSpace2D RtTextureSpace2D;

RI_API RtTextureSpace2D *RiTextureSpace2DCreate(void);
RI_API RtStatus RiTextureSpace2DDestroy(RtTextureSpace2D *space);
RI_API RtTextureSpace2D *RiTextureSpace2DCopy(RtTextureSpace2D *space);
RI_API RtStatus RiTextureSpace2DReset(RtTextureSpace2D *space);
RI_API RtStatus RiTextureSpace2DSetArg(RtTextureSpace2D *space, RtInt32 id, const RtData *value);
RI_API RtStatus RiTextureSpace2DGetArg(RtTextureSpace2D *space, RtInt32 id, RtData *value);
/* s, t, ds, dt read and written in place; tile, ds, dt, dPds, dPdt may be
 * null. */
RI_API RtStatus RiTextureSpace2DTransform(RtTextureSpace2D *space, RtDouble *s, RtDouble *t, RtInt32 *tile,
                                          RtDouble *ds, RtDouble *dt, RtDouble dPds[3], RtDouble dPdt[3]);
RI_API RtStatus RiTextureSpace2DFilter(RtTextureSpace2D *space);

RI_EXTERN_C_END

#endif
