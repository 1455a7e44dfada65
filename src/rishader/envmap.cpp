// envmap.cpp - environment maps made from one image: the angular and the
// latitude-longitude kinds, their map size, and turning a direction into
// latitude-longitude map coordinates.
#include <cmath>

#include "quarn/rishadesetup.h"
#include "rishader/shadint.h"

namespace {

constexpr RtNat32 ENV_LATLONG = 3, ENV_ANGULAR = 4;

// Fills the record from one image: the map type (3 latitude-longitude, 4
// angular, the numbering of the environment records) and a three-channel
// texture map of the image at the smallest power of two not below its
// larger side, built with the square builder for latitude-longitude maps
// and the general one for angular maps. 2 when no map could be built.
RtStatus fill(RtEnvironment *e, RtImage *image, RtNat32 type) {
    if (!e) return SH_REFUSED;
    e->leading = 0;
    e->cube[0] = e->cube[1] = e->cube[2] = 0;
    e->mapType = type;
    e->textureMap = nullptr;
    if (!image || !image->data || image->width < 1 || image->height < 1) return 2;
    const RtInt32 size = (RtInt32)RiEnvironmentMapSize(image->width, image->height);
    const RtInt32 w = (RtInt32)image->width, h = (RtInt32)image->height;
    e->textureMap = type == ENV_LATLONG ? RiTextureMapBuildSquare(0, image->data, image->format, 3, w, h, size, nullptr)
                                        : RiTextureMapBuild(0, 0, image->data, image->format, 3, w, h, size, nullptr);
    return e->textureMap ? 0 : 2;
}

} // namespace

extern "C" {

RtNat32 RiEnvironmentMapSize(RtNat32 width, RtNat32 height) {
    const RtNat32 side = width > height ? width : height;
    RtNat32 size = 1;
    while (size < side && size < 0x80000000u) size <<= 1;
    return size;
}

RtStatus RiEnvironmentInitAngular(RtEnvironment *environment, RtImage *image) { return fill(environment, image, ENV_ANGULAR); }

RtStatus RiEnvironmentInitLatLong(RtEnvironment *environment, RtImage *image) { return fill(environment, image, ENV_LATLONG); }

RtStatus RiEnvironmentLatLongCoordinates(RtDouble d[3], RtDouble *u, RtDouble *v) {
    if (!d) return SH_REFUSED;
    const RtDouble len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // A null direction has no place on the map.
    if (!(len > 0)) return SH_REFUSED;
    for (int i = 0; i < 3; ++i) d[i] /= len;
    const RtDouble z = d[2] > 1 ? 1 : d[2] < -1 ? -1 : d[2];
    if (u) *u = 1 - (std::atan2(d[1], d[0]) + M_PI) / (2 * M_PI);
    if (v) *v = 1 - (std::asin(z) + M_PI / 2) / M_PI;
    return 0;
}

RtStatus RiEnvironmentSampleLatLong(RtDouble colour[3], RtEnvironment *environment, void *, RtDouble direction[3],
                                    RtDouble, void *) {
    RtDouble u = 0, v = 0;
    RtStatus st = RiEnvironmentLatLongCoordinates(direction, &u, &v);
    if (st) return st;
    // The texture map is sampled at (u, v) by the texturing services once
    // they exist; until then there is nothing to sample.
    if (colour) colour[0] = colour[1] = colour[2] = 0;
    return environment && environment->textureMap ? 2 : 2;
}

} // extern "C"
