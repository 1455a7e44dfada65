// The view arithmetic the effect tests check pictures with: the view's model
// (world to eye, row-vector convention as loaded into GL), its product with
// the projection inverted, and pixels unprojected through that inverse.
#ifndef QUARN_TESTS_GLFX_VIEW_H
#define QUARN_TESTS_GLFX_VIEW_H

#include <cmath>
#include <utility>

#include "quarn/riview.h"

namespace glfx {

// The inverse of a 4x4 matrix by Gauss-Jordan elimination with partial
// pivoting; false when it is singular.
inline bool invert4(const double m[4][4], double out[4][4]) {
    double a[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j) a[i][j] = j < 4 ? m[i][j] : (j - 4 == i);
    for (int c = 0; c < 4; ++c) {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        if (std::fabs(a[p][c]) < 1e-15) return false;
        for (int j = 0; j < 8; ++j) std::swap(a[c][j], a[p][j]);
        const double d = a[c][c];
        for (int j = 0; j < 8; ++j) a[c][j] /= d;
        for (int r = 0; r < 4; ++r)
            if (r != c) {
                const double f = a[r][c];
                for (int j = 0; j < 8; ++j) a[r][j] -= f * a[c][j];
            }
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out[i][j] = a[i][j + 4];
    return true;
}

// Evaluates the view and gives the inverse of model x projection (and the
// model when asked); false when the view has no matrices or they are
// singular.
inline bool viewInverse(RtView view, double inverse[4][4], double model[4][4] = nullptr) {
    RiViewEvaluate(view);
    RtMatrix m, proj;
    if (RiViewGetOpenGLMatrices(view, m, proj) != 0) return false;
    double mp[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            if (model) model[i][j] = m[i][j];
            double v = 0;
            for (int k = 0; k < 4; ++k) v += m[i][k] * proj[k][j];
            mp[i][j] = v;
        }
    return invert4(mp, inverse);
}

// The world point of normalised device coordinates (nx, ny, nz).
inline void unproject(const double inverse[4][4], double nx, double ny, double nz, double p[3]) {
    const double c[4] = {nx, ny, nz, 1};
    double r[4] = {0, 0, 0, 0};
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) r[j] += c[k] * inverse[k][j];
    for (int k = 0; k < 3; ++k) p[k] = r[k] / r[3];
}

} // namespace glfx

#endif
