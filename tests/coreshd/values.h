// Argument values the core shader tests set: a float, a word of a given
// type and a triple of a given type.
#ifndef QUARN_TESTS_CORESHD_VALUES_H
#define QUARN_TESTS_CORESHD_VALUES_H

#include "shader/shader_fixture.h"

namespace coreshd_values {

inline RtData real(double v) { return makeDouble(v, RI_TYPE_FLOAT); }
inline RtData word(RtType type, RtNat32 v) { return makeNat32(v, type); }
inline RtData triple(RtType type, double x, double y, double z) {
    RtData d{};
    d.type = type;
    d.u.dv[0] = x, d.u.dv[1] = y, d.u.dv[2] = z;
    return d;
}

}  // namespace coreshd_values

#endif
