/*
 * rimatrix.h - 4x4 matrices of doubles and small numeric services: integer
 * powers and table-driven fast square roots.
 *
 * Matrices follow the row-vector convention: a point is a row vector
 * multiplied on the left, p' = p M, so the translation is the last row
 * (elements [3][0], [3][1], [3][2]) and an affine matrix has the last column
 * (0, 0, 0, 1). Element [i][j] is row i, column j. Angles are in radians.
 *
 * Every matrix function answers 0 on success. A refused construction (a
 * singular matrix, a zero scale factor, an impossible shear) answers
 * 0x20000022, sets its outputs to identity and emits diagnostic 1206 (module
 * 1) carrying the function's name; an absent required argument answers
 * 0x20000012 with the same diagnostic. A result may be one of the operands.
 */
#ifndef QUARN_RIMATRIX_H
#define QUARN_RIMATRIX_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

/* ---- Matrices ----------------------------------------------------------------- */

/* Sixteen zeros. */
RI_API RtStatus RiMatrixSetZero(RtMatrix m);
RI_API RtStatus RiMatrixSetIdentity(RtMatrix m);
/* Copies the sixteen values of from into to. */
RI_API RtStatus RiMatrixAssign(RtMatrix to, const RtMatrix from);
/* result = a x b: applying result to a point applies a, then b. */
RI_API RtStatus RiMatrixMultiply(RtMatrix result, const RtMatrix a, const RtMatrix b);
/* The determinant (expansion along the first row); 0 for an absent matrix. */
RI_API RtDouble RiMatrixDeterminant(const RtMatrix m);
/* result = adjugate(m) / determinant, where determinant is the value
 * RiMatrixDeterminant answered for m. A determinant of 0 or NaN, or one whose
 * reciprocal is not finite, is refused (identity, 0x20000022). */
RI_API RtStatus RiMatrixInverse(const RtMatrix m, RtDouble determinant, RtMatrix result);
RI_API RtStatus RiMatrixTranspose(const RtMatrix m, RtMatrix result);

/* Scale by (sx, sy, sz) about centre (the origin when centre is null); the
 * inverse is written when inverse is not null. A zero, infinite or NaN factor
 * is refused. */
RI_API RtStatus RiMatrixCreateScale(RtMatrix m, RtMatrix inverse, const RtPoint centre, RtDouble sx, RtDouble sy,
                                    RtDouble sz);
/* Translation by t; the inverse (translation by -t) when inverse is not null. */
RI_API RtStatus RiMatrixCreateTranslation(RtMatrix m, RtMatrix inverse, const RtVector t);
/* Rotation by angle about axis (used as given; a unit vector is expected)
 * through centre (the origin when null). Never refused. */
RI_API RtStatus RiMatrixCreateAxisRotation(RtMatrix m, RtMatrix inverse, const RtPoint centre, const RtVector axis,
                                           RtDouble angle);
/* Shear that turns the direction a by angle towards the direction b (unit
 * vectors expected): p' = p + k (p . w) b. Refused when a is opposite to b,
 * when the angle is outside the range the two directions allow, or when the
 * construction is degenerate. */
RI_API RtStatus RiMatrixCreateShear(RtMatrix m, RtMatrix inverse, const RtVector a, const RtVector b,
                                    RtDouble angle);
/* Reflection in the plane through point with the given unit normal; copy,
 * when not null, receives the same matrix (a reflection is its own inverse). */
RI_API RtStatus RiMatrixCreateMirror(RtMatrix m, RtMatrix copy, const RtPoint point, const RtVector normal);
/* result = point x m for a homogeneous point of four doubles. */
RI_API RtStatus RiMatrixMultiplyDoubleHPoint(RtHPoint result, const RtHPoint point, const RtMatrix m);

/* ---- Numbers ------------------------------------------------------------------ */

/* x to the power n by repeated squaring; n = 0 answers 1. */
RI_API RtDouble RiIntPower(RtDouble x, RtNat32 n);
/* Square root of |x| by table, relative error below 1.3e-4 for every x whose
 * single-precision value is a normal number; 0 answers about 7.67e-20
 * (2^-64 x sqrt 2, not 0, so callers may divide by it), infinities and NaN
 * pass through, and doubles beyond the single range get their exact root.
 * Uses the tables made by the system module's start. */
RI_API RtDouble RiSqrtFast(RtDouble x);
/* 1 / square root of |x| by table, same accuracy. 0 answers about 1.30e19
 * (finite, so that normalising a zero vector gives zero, not NaN). */
RI_API RtDouble RiInvSqrtFast(RtDouble x);

RI_EXTERN_C_END

#endif
