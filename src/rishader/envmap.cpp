// envmap.cpp - environment maps made from one image: the angular and the
// latitude-longitude kinds, their map size, and turning a direction into
// latitude-longitude map coordinates.
#include <cmath>

#include "quarn/rishadesetup.h"
#include "rishader/shadint.h"

namespace {

// Fills the record's common fields; the texture map is built from the
// image's pixels (3 channels, the image's size and format, the map size) by
// the texturing services' builders, the general one for angular maps and
// the square power-of-two one for latitude-longitude maps. No texture map
// builder exists until the texturing services are built, so the record is
// left without a map and the answer is 2.
RtStatus fill(RtEnvironment *e, RtImage *image, RtNat32 type) {
    if (!e) return SH_REFUSED;
    e->leading = 0;
    e->cube[0] = e->cube[1] = e->cube[2] = 0;
    e->mapType = type;
    e->textureMap = nullptr;
    if (!image || !image->data || image->width < 1 || image->height < 1) return 2;
    (void)RiEnvironmentMapSize(image->width, image->height);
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

RtStatus RiEnvironmentInitAngular(RtEnvironment *environment, RtImage *image) { return fill(environment, image, 3); }

RtStatus RiEnvironmentInitLatLong(RtEnvironment *environment, RtImage *image) { return fill(environment, image, 4); }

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
