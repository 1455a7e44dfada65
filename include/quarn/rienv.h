/*
 * rienv.h - environment maps of the shading module: cube, cross, sphere,
 * latitude-longitude and angular maps made from images and shaders, sampled
 * by direction with footprints, recognised by their layout, and cube maps
 * of the scene; and the environment interface shaders.
 */
#ifndef QUARN_RIENV_H
#define QUARN_RIENV_H

#include "quarn/rishadesetup.h"

RI_EXTERN_C_BEGIN

/* RtEnvironment is declared with the shading core's set-up (rishadesetup.h);
 * the environment part completes it. */

RI_EXTERN_C_END

#endif
