// Argument values for the pattern tests and an s,t footprint they hand to
// the area samplers through the anti-aliasing state's range slots.
#ifndef QUARN_TESTS_SHADER_PATTERN_HELPERS_H
#define QUARN_TESTS_SHADER_PATTERN_HELPERS_H

#include <cstring>

#include "shader/shader_fixture.h"

namespace pattern_test {

inline RtData floatValue(RtDouble v) { return makeDouble(v, RI_TYPE_FLOAT); }
inline RtData enumValue(RtInt32 v) { return makeNat32(static_cast<RtNat32>(v), RI_TYPE_ENUM); }
inline RtData colourValue(RtDouble r, RtDouble g, RtDouble b) { return makeColour(r, g, b); }
inline RtData colourValue(const double c[3]) { return makeColour(c[0], c[1], c[2]); }

// The s,t range (s min, s max, t min, t max) every range slot answers while
// a test has installed boxRange.
inline double g_box[4];
inline RtStatus boxRange(RtShadingState *, RtDouble *range) {
    std::memcpy(range, g_box, sizeof g_box);
    return 0;
}

} // namespace pattern_test

#endif
