// rootsq.h - the square root of a sum of squares, for the inner loops that
// normalise vectors. The sum is never negative, so the square-root
// instruction answers exactly what the library call does; the call would
// make its callers keep registers for the errno of a negative argument.
#ifndef QUARN_ROOTSQ_H
#define QUARN_ROOTSQ_H

namespace sysmath {

__attribute__((always_inline)) inline double rootOfSquares(double sum) {
    double root;
    __asm__("sqrtsd %1, %0" : "=x"(root) : "xm"(sum));
    return root;
}

} // namespace sysmath

#endif
