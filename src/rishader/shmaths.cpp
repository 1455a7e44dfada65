// shmaths.cpp - the shading maths library of shaders: splines through
// knots, mirror reflection and refraction, normal reversal and clamping,
// the three Fresnel reflectances (dielectric, conductor with a complex
// index per colour channel, and the coefficient from wave impedances),
// normals perturbed by 3-D and 2-D height functions, and the evaluation of
// shadeable colours.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "rishader/shadint.h"

namespace {

// The impedance of the space outside a surface, as the coefficient uses it
// when the viewer is on the side of the normal.
constexpr RtDouble OUTER_IMPEDANCE_FRONT = 376.70001220703125;
// The front value is 376.7 rounded to single precision and this one is the double, so the two
// differ by about 1.2e-5. Merging them would shift results in their last digits.
constexpr RtDouble OUTER_IMPEDANCE_BACK = 376.7;

RtDouble dot(const RtDouble a[3], const RtDouble b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The product is built in a local array first, so out may be the same array as a or b.
void cross(RtDouble out[3], const RtDouble a[3], const RtDouble b[3]) {
    const RtDouble r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    std::memcpy(out, r, sizeof r);
}

void normalise(RtDouble v[3]) {
    const RtDouble l = std::sqrt(dot(v, v));
    // A zero vector stays zero instead of being divided by its length.
    if (l > 0)
        for (int i = 0; i < 3; ++i) v[i] /= l;
}

// The segment and fraction of a spline parameter: false when the knots are
// too few or t lies outside 0..1.
bool splineSegment(RtDouble t, RtInt32 count, RtInt32 *k, RtDouble *g) {
    // Written as a negated range test so that a NaN t is refused too.
    if (count < 4 || !(t >= 0 && t <= 1)) return false;
    // The count knots give count - 3 segments. With 6 knots and t = 0.5, b is 1.5: segment 1,
    // fraction 0.5, knots 1 to 4. At t = 1, k becomes count - 3 with fraction 0, one past the last
    // full segment.
    const RtDouble b = t * (count - 3);
    *k = (RtInt32)b;
    *g = b - *k;
    return true;
}

// One component of the spline: knots at stride apart from p.
RtDouble splineValue(const RtDouble *p, RtInt32 stride, RtDouble g) {
    const RtDouble P0 = p[0], P1 = p[stride];
    // This exit must come before p[2 * stride] and p[3 * stride] are read: at t = 1 the segment
    // starts at knot count - 3, so its fourth knot would lie past the end of the array.
    if (g <= 1e-6) return P1;
    const RtDouble P2 = p[2 * stride], P3 = p[3 * stride];
    // The cubic runs from P1 at g = 0 to P2 at g = 1, with end slopes P2 - P0 and P3 - P1. Even
    // knots do not give a straight line: for 0, 1, 2, 3 and g = 0.25 the value is 1.34375, not
    // 1.25.
    return P1 + g * ((P2 - P0) + g * ((2 * P0 - 2 * P1 + P2 - P3) + g * (-P0 + P1 - P2 + P3)));
}

RtInt32 splineVector(RtDouble value[3], RtDouble t, RtInt32 count, const RtDouble *knots) {
    RtInt32 k;
    RtDouble g;
    if (!value || !knots || !splineSegment(t, count, &k, &g)) return 0;
    // Knots are packed as triples, so component c of knot k sits at 3 * k + c and the next knot's
    // is 3 further on.
    for (int c = 0; c < 3; ++c) value[c] = splineValue(knots + 3 * k + c, 3, g);
    return 1;
}

// The width of a pixel at the point being shaded: the one-pixel step of a
// parallel view, or for a perspective view the step per unit distance from
// the eye times the path length from the eye.
RtDouble pixelWidth(RtShadingState *s, RtShadingGlobals *g) {
    const RtDouble step = std::sqrt(dot(s->setup.xStep, s->setup.xStep));
    if (!s->setup.perspective) return step;
    const auto *eye = static_cast<const RtDouble *>(shViewParam(s, 4));
    const auto *centre = static_cast<const RtDouble *>(shViewParam(s, 17));
    // Without both view points the width is 0, which RiCalculateNormal3D raises to its smallest
    // step.
    if (!eye || !centre) return 0;
    RtDouble d[3];
    for (int i = 0; i < 3; ++i) d[i] = centre[i] - eye[i];
    const RtDouble distance = std::sqrt(dot(d, d));
    const RtDouble path = g->accumulatedRayLength > 0 ? g->accumulatedRayLength : g->modI;
    // A step of 0.01 at distance 2 from eye to centre, with a path of 10, gives a width of 0.05.
    return distance > 0 ? step / distance * path : 0;
}

// Copies the result of a shader that ran by its class.
void copyResult(RtShader *shader, const RtShadingGlobals *g, RtDouble value[3]) {
    const RtDouble *from;
    switch (RiShaderGetClass(shader)) {
    case RI_SHADER_CLASS_TRANSPARENCY: from = g->To; break;
    case RI_SHADER_CLASS_DISPLACEMENT: from = g->N; break;
    case RI_SHADER_CLASS_BACKGROUND: from = g->Cb; break;
    default: from = g->Co; break;
    }
    // The displacement result, N, is a pointer that may be null; value then keeps what it held.
    if (from) std::memcpy(value, from, 3 * sizeof(RtDouble));
}

} // namespace

extern "C" {

void RiReflect(RtDouble out[3], const RtDouble incident[3], const RtDouble normal[3]) {
    if (!out || !incident || !normal) return;
    // The formula needs a unit normal. Incident (1, -1, 0) on normal (0, 1, 0) gives d = -2 and
    // the reflection (1, 1, 0).
    const RtDouble d = 2 * dot(incident, normal);
    const RtDouble r[3] = {incident[0] - d * normal[0], incident[1] - d * normal[1], incident[2] - d * normal[2]};
    out[0] = r[0];
    out[1] = r[1];
    out[2] = r[2];
}

// Works from unit vectors, with the normal on the outer side. A return of 0 with reflectance 1
// means total reflection: reflected has been written by then, transmitted has not.
RtInt32 RiFresnelSolidReflectCompute(RtDouble *reflectance, RtDouble reflected[3], RtDouble transmitted[3],
                                     RtDouble index, const RtDouble incident[3], const RtDouble normal[3]) {
    if (!reflectance || !incident || !normal) return 0;
    RtDouble b = dot(incident, normal);
    if (reflected)
        for (int i = 0; i < 3; ++i) reflected[i] = incident[i] - 2 * b * normal[i];
    const bool leaving = b > 0;
    RtDouble q, p;
    // q is the index of the far side relative to the near side and p its inverse; b is made
    // positive on both paths so that the formulas below serve both.
    if (leaving) {
        q = index != 0 ? 1 / index : 0;
        p = index;
    } else {
        b = -b;
        q = index;
        p = index != 0 ? 1 / index : 0;
    }
    // This is q squared minus the squared sine of incidence. Leaving index 1.5 with b = 0.5 gives
    // 0.444 - 1 + 0.25 = -0.306, so no ray gets through.
    const RtDouble e = q * q - 1 + b * b;
    if (e < 0) {
        *reflectance = 1.0;
        return 0;
    }
    const RtDouble g = std::sqrt(e);
    if (transmitted) {
        const RtDouble m = leaving ? g - b : b - g;
        for (int i = 0; i < 3; ++i) transmitted[i] = p * (incident[i] + m * normal[i]);
    }
    const RtDouble sum = g + b;
    // Reached at grazing incidence with index 1, where both g and b are 0 and the quotient below
    // would divide by zero.
    if (sum == 0) {
        *reflectance = 1.0;
        return 1;
    }
    // r is the amplitude for perpendicular polarisation and r * t that for parallel; the result is
    // the mean of their squares. Head on with index 1.5, r = 0.5 / 2.5 = 0.2 and t = 1, giving
    // 0.04.
    const RtDouble r = (g - b) / sum;
    const RtDouble num = b * sum - 1, den = b * (g - b) + 1;
    const RtDouble t = den != 0 ? num / den : 0;
    *reflectance = 0.5 * r * r * (1 + t * t);
    return 1;
}

void RiFresnelReflectCompute(RtDouble colour[3], RtDouble reflected[3], const RtDouble index[3],
                             const RtDouble extinction[3], const RtDouble incident[3], const RtDouble normal[3]) {
    if (!colour || !index || !extinction || !incident || !normal) return;
    RtDouble c = dot(incident, normal);
    if (reflected)
        for (int i = 0; i < 3; ++i) reflected[i] = incident[i] - 2 * c * normal[i];
    // The sign is dropped after the reflected ray has used it, so both sides of the surface
    // reflect alike.
    c = std::fabs(c);
    const RtDouble sigma = 1 - c * c;
    for (int i = 0; i < 3; ++i) {
        const RtDouble n = index[i], k = extinction[i];
        // u and v are the real and imaginary parts of (n - ik) squared less the squared sine; a
        // and beta become the parts of its square root.
        const RtDouble v = -2 * n * k, u = n * n - k * k - sigma;
        const RtDouble A = (std::sqrt(v * v + u * u) + u) / 2;
        RtDouble a, beta;
        // At A = 0 the root is purely imaginary. Taking beta from -u avoids dividing by a zero a.
        if (A > 0) {
            a = std::sqrt(A);
            beta = (v / 2) / a;
        } else {
            a = A;
            beta = std::sqrt(u < 0 ? -u : 0);
        }
        const RtDouble bc = beta * c;
        const RtDouble lowF1 = (a + c) * (a + c) + beta * beta;
        // f1 is half the perpendicular reflectance, and up / low turns it into the parallel half.
        // With n = 1.5, k = 0 and c = 1 each half is 0.02, matching the dielectric's 0.04.
        const RtDouble f1 = lowF1 != 0 ? 0.5 * ((a - c) * (a - c) + beta * beta) / lowF1 : 0;
        const RtDouble up = bc * bc + (c * (a + c) - 1) * (c * (a + c) - 1);
        const RtDouble low = bc * bc + (c * (a - c) + 1) * (c * (a - c) + 1);
        colour[i] = f1 + (low != 0 ? f1 * up / low : 0);
    }
}

RtInt32 RiFresnelReflectCoeffCompute(RtDouble *reflectance, RtDouble reflected[3], RtDouble transmitted[3],
                                     RtDouble index, RtDouble impedance, RtDouble *first, RtDouble *second) {
    if (!reflectance) return 0;
    RtShadingGlobals *g = RiShaderGetGlobals();
    if (!g || !g->N) {
        *reflectance = 1.0;
        return 0;
    }
    // N points at the normal in the globals, so the division below changes the shared normal, and
    // later shading at this point sees it at unit length.
    RtDouble *N = g->N;
    RtDouble V[3] = {-g->unitI[0], -g->unitI[1], -g->unitI[2]};
    const RtDouble lv = std::sqrt(dot(V, V));
    if (lv > 0)
        for (RtDouble &x : V) x /= lv;
    // The cosine is taken with the normal made unit (a longer stored normal
    // would scale it).
    const RtDouble ln = std::sqrt(dot(N, N));
    if (ln > 0)
        for (int i = 0; i < 3; ++i) N[i] /= ln;
    RtDouble c = dot(V, N);
    if (reflected)
        for (int i = 0; i < 3; ++i) reflected[i] = 2 * c * N[i] - V[i];
    RtDouble w, e, D[3], z1, z2;
    // w is the sine ratio from the viewer's side to the far side, D points away from the viewer,
    // and z1 and z2 are the impedances of the near and far sides.
    if (c >= 0) {
        w = index != 0 ? 1 / index : 0;
        e = index;
        for (int i = 0; i < 3; ++i) D[i] = -N[i];
        z1 = OUTER_IMPEDANCE_FRONT;
        z2 = impedance;
    } else {
        c = -c;
        w = index;
        e = index != 0 ? 1 / index : 0;
        for (int i = 0; i < 3; ++i) D[i] = N[i];
        z1 = impedance;
        z2 = OUTER_IMPEDANCE_BACK;
        // From the back the pair moves up: first takes the second value and second becomes 0. This
        // precedes the total reflection test, so a call that returns 0 has changed them too.
        if (first && second) {
            *first = *second;
            *second = 0;
        }
    }
    // G is the squared sine of the refracted angle by Snell's law, H its squared cosine. With
    // index 1.5 and c = 0.6, G is 0.284 from the front but 1.44 from the back, which is total
    // reflection.
    const RtDouble G = (1 - c * c) * w * w, H = 1 - G;
    if (H < 0 || H > 1) {
        *reflectance = 1.0;
        return 0;
    }
    const RtDouble ct = std::sqrt(H);
    if (transmitted)
        for (int i = 0; i < 3; ++i) transmitted[i] = ct * e * D[i] + g->unitI[i];
    const RtDouble sDen = ct * z2 + c * z1, pDen = c * z2 + ct * z1;
    // Head on, with c = ct = 1 and z2 half of z1, both amplitudes are -1/3 and the reflectance is
    // 1/9.
    const RtDouble rs = sDen != 0 ? (ct * z2 - c * z1) / sDen : 1;
    const RtDouble rp = pDen != 0 ? (c * z2 - ct * z1) / pDen : 1;
    *reflectance = (rs * rs + rp * rp) / 2;
    return 1;
}

// ---- Splines, refraction, normals -------------------------------------------------

RtInt32 RiSplineFloat(RtDouble *value, RtDouble t, RtInt32 count, const RtDouble *knots) {
    RtInt32 k;
    RtDouble g;
    if (!value || !knots || !splineSegment(t, count, &k, &g)) return 0;
    *value = splineValue(knots + k, 1, g);
    return 1;
}

RtInt32 RiSplineColour(RtDouble value[3], RtDouble t, RtInt32 count, const RtDouble *knots) {
    return splineVector(value, t, count, knots);
}

RtInt32 RiSplinePoint(RtDouble value[3], RtDouble t, RtInt32 count, const RtDouble *knots) {
    return splineVector(value, t, count, knots);
}

RtInt32 RiRefract(RtDouble out[3], const RtDouble incident[3], const RtDouble normal[3], RtDouble eta) {
    if (!out || !incident || !normal || eta == 0) return 0;
    const RtDouble c = dot(incident, normal);
    // Entering (against N) or leaving (along N) the surface.
    const bool entering = c <= 0;
    const RtDouble e = entering ? -c : c;
    const RtDouble d = entering ? eta : 1 / eta;
    const RtDouble scale = entering ? 1 / eta : eta;
    const RtDouble disc = d * d - 1 + e * e;
    // On total reflection out is left untouched, so the caller must check the return value before
    // using it.
    if (disc < 0) return 0;
    const RtDouble m = entering ? e - std::sqrt(disc) : std::sqrt(disc) - e;
    for (int i = 0; i < 3; ++i) out[i] = scale * (incident[i] + m * normal[i]);
    return 1;
}

void RiReverseNormals(void) {
    RtShadingGlobals *g = RiShaderGetGlobals();
    // Outside a solid nothing changes. Inside, each call flips both normals, so a second call
    // undoes the first.
    if (!g || !g->inside_solid) return;
    for (int i = 0; i < 3; ++i) {
        if (g->N) g->N[i] = -g->N[i];
        g->Ng[i] = -g->Ng[i];
    }
}

// Limits the tilt of normal away from r to half the angle left between v and the plane across r,
// since tilting a normal turns a mirror ray by twice as much. All three vectors are taken as unit
// length.
void RiClampNormal(RtDouble normal[3], const RtDouble r[3], const RtDouble v[3]) {
    if (!normal || !r || !v) return;
    const RtDouble h = dot(normal, r);
    if (h >= 0.999) return;
    const RtDouble vr = dot(v, r);
    const RtDouble q = 1 - vr * vr;
    const RtDouble m = q > 0 ? std::sqrt(q) : 0;
    // c is the squared cosine of the largest tilt. With v along r it is 0.5, a tilt of 45 degrees;
    // with v 60 degrees from r it is 0.933, a tilt of 15 degrees.
    const RtDouble c = (1 + m) / 2;
    // The sign of h is tested first because squaring would let a normal facing away from r pass.
    if (h > 0 && h * h >= c) return;
    const RtDouble rest = 1 - h * h;
    // Here normal points exactly opposite r, which leaves no plane to turn it in, so r itself is
    // taken.
    if (rest <= 0) {
        std::memcpy(normal, r, 3 * sizeof(RtDouble));
        return;
    }
    // k shrinks the part across r to the sine of the limit and w brings the part along r to its
    // cosine, so the result stays unit length.
    const RtDouble k = std::sqrt((1 - c) / rest), w = std::sqrt(c) - k * h;
    for (int i = 0; i < 3; ++i) normal[i] = k * normal[i] + w * r[i];
}

// ---- Fresnel terms at the current point ------------------------------------------------

RtInt32 RiFresnelSolidReflect(RtDouble *reflectance, RtDouble reflected[3], RtDouble transmitted[3], RtDouble eta) {
    RtShadingGlobals *g = RiShaderGetGlobals();
    // A 0 from here leaves reflectance unwritten, unlike the 0 for total reflection, which sets it
    // to 1.
    if (!g || !g->N) return 0;
    return RiFresnelSolidReflectCompute(reflectance, reflected, transmitted, eta, g->unitI, g->N);
}

void RiFresnelReflect(RtDouble colour[3], RtDouble reflected[3], const RtDouble index[3],
                      const RtDouble extinction[3]) {
    RtShadingGlobals *g = RiShaderGetGlobals();
    if (!g || !g->N) return;
    // The stored normal is passed at its own length, whereas RiFresnelReflectCoeffCompute makes it
    // unit first.
    RiFresnelReflectCompute(colour, reflected, index, extinction, g->unitI, g->N);
}

RtInt32 RiFresnelReflectCoeff(RtDouble *reflectance, RtDouble reflected[3], RtDouble transmitted[3], RtDouble eta,
                              RtDouble impedance, RtDouble *first, RtDouble *second) {
    return RiFresnelReflectCoeffCompute(reflectance, reflected, transmitted, eta, impedance, first, second);
}

// ---- Perturbed normals --------------------------------------------------------------------

RtDouble *RiCalculateNormal3D(RtDouble out[3], const RtDouble P[3], RtHeightFunction3D f, void *data) {
    RtShadingState *s = shState();
    RtShadingGlobals *g = s ? s->globals : nullptr;
    if (!out || !P || !f || !g || !g->N) return out;
    const RtDouble *N = g->N;
    RtDouble T1[3], T2[3];
    // Picks a tangent square to N that cannot vanish: when x and y are both tiny, the z component
    // supplies the length.
    if (std::fabs(N[0]) >= 0.001 || std::fabs(N[1]) >= 0.001) {
        T1[0] = -N[1], T1[1] = N[0], T1[2] = 0;
    } else {
        T1[0] = -N[2], T1[1] = 0, T1[2] = N[0];
    }
    cross(T2, N, T1);
    // The sampling step is a fiftieth of a pixel within fixed bounds: width 0.1 gives 0.002, width
    // 1 is cut to 0.01 and width 0 is raised to 0.0001.
    const RtDouble b = std::clamp(0.02 * pixelWidth(s, g), 0.0001, 0.01);
    normalise(T1);
    normalise(T2);
    RtDouble P1[3], P2[3];
    for (int i = 0; i < 3; ++i) {
        T1[i] *= b;
        T2[i] *= b;
        P1[i] = P[i] + T1[i];
        P2[i] = P[i] + T2[i];
    }
    const RtDouble h0 = f(P, data), h1 = f(P1, data), h2 = f(P2, data);
    RtDouble A[3], B[3];
    for (int i = 0; i < 3; ++i) {
        // Each unit tangent is tilted along N by the height slope. A rise of 0.001 over a step of
        // 0.01 adds 0.1 N, leaning the normal about 5.7 degrees.
        A[i] = (T1[i] + (h1 - h0) * N[i]) / b;
        B[i] = (T2[i] + (h2 - h0) * N[i]) / b;
    }
    // T2 was made as N x T1, so A x B in this order points to N's side and a flat height function
    // gives N's direction back.
    cross(out, A, B);
    normalise(out);
    return out;
}

RtDouble *RiCalculateNormal2D(RtDouble out[3], RtDouble s, RtDouble t, RtHeightFunction2D f, void *data) {
    RtShadingState *st = shState();
    RtShadingGlobals *g = st ? st->globals : nullptr;
    if (!out || !f || !g || !g->N) return out;
    const RtDouble h0 = f(s, t, data);
    const RtDouble ds = f(s + 0.01, t, data) - h0, dt = f(s, t + 0.01, data) - h0;
    if (ds == 0 && dt == 0) {
        std::memcpy(out, g->N, 3 * sizeof(RtDouble));
        return out;
    }
    // Orientation and reversal cancel when both are set; the outcome picks the order of the cross
    // product and so the side the normal faces.
    bool mirrored = g->orientation != 0;
    if (g->reverse) mirrored = !mirrored;
    // Vertex normals and texture coordinates: the bump is built on the
    // geometric normal and turned onto the shading normal afterwards.
    constexpr int NORMAL = 3, TEXCOORDS = 4;
    const bool onNg = g->vertexOffsets[NORMAL] >= 0 && g->vertexOffsets[TEXCOORDS] >= 0;
    const RtDouble *base = onNg ? g->Ng : g->N;
    const RtDouble *dPds = g->dPds ? g->dPds : g->dPdsStore, *dPdt = g->dPdt ? g->dPdt : g->dPdtStore;
    RtDouble Pu[3], Pv[3], n[3];
    for (int i = 0; i < 3; ++i) {
        // The move of the surface point over a 0.01 step in s, plus the height change along the
        // base normal; the 0.01 must match the step used to sample f.
        Pu[i] = 0.01 * dPds[i] + ds * base[i];
        Pv[i] = 0.01 * dPdt[i] + dt * base[i];
    }
    if (mirrored) cross(n, Pv, Pu);
    else cross(n, Pu, Pv);
    normalise(n);
    if (onNg) {
        const RtDouble *N = g->N, *Ng = g->Ng;
        const RtDouble k = dot(N, Ng);
        // When the two normals practically agree, the bump needs no turning.
        if (1 - k >= 1e-6) {
            // For small angles, within about 32 degrees, adding the difference of the normals
            // stands in for the rotation.
            if (k > 0.85 && dot(n, Ng) > 0.85) {
                for (int i = 0; i < 3; ++i) n[i] = n[i] - Ng[i] + N[i];
                normalise(n);
            } else if (RtTransform *x = st->transform) {
                RtDouble axis[3], turned[3];
                cross(axis, Ng, N);
                // The clamp keeps rounding from pushing k outside the domain of acos; the factor
                // converts radians to degrees.
                const RtDouble degrees = std::acos(std::clamp(k, -1.0, 1.0)) * 57.29577951308232;
                const RtDouble *Pw = g->Pw ? g->Pw : g->PwStore;
                // The state's transform serves as scratch space and is overwritten here. If
                // transforming the normal fails, n keeps its direction from the geometric normal.
                RiTransformReset(x);
                RiTransformRotateAxis(x, Pw, axis, degrees);
                if (RiTransformDoubleNormal(turned, Pw, n, x) == 0) std::memcpy(n, turned, sizeof n);
            }
        }
    }
    std::memcpy(out, n, sizeof n);
    return out;
}

// ---- Shadeable colours ----------------------------------------------------------------------

RtStatus RiShaderEvaluateShadeableColour(RtDouble value[3], RtShader *shader, RtInt32 *flag) {
    // With no shader, the caller's flag value is handed back as the status and value is not
    // touched.
    if (!shader) return flag ? (RtStatus)*flag : 0;
    RtShadingState *s = shState();
    if (!s || !s->globals) return RI_NOT_STARTED;
    if (!value) return SH_REFUSED;
    RtStatus st = RiShadingPushEnvironmentContext(s);
    if (RI_STATUS_FAILED(st)) return st;
    // The result must be copied before the pop, while the globals still hold what the shader
    // wrote. If the shader fails, value is unchanged and the call still returns 0.
    if (!RI_STATUS_FAILED(RiShaderExecute(shader))) copyResult(shader, s->globals, value);
    RiShadingPopEnvironmentContext(s);
    if (flag) *flag = 0;
    return 0;
}

RtDouble *RiShaderLazyEvaluateShadeableColour(RtDouble value[3], RtShader **holder, RtShadeableCompletion completion,
                                              RtInt32 *flag) {
    // An empty holder means the colour was already evaluated or never had a shader, so value
    // stands as it is and completion is not called.
    if (!holder || !*holder) return value;
    RtInt32 evaluated = 1;
    // The status is dropped and the holder is cleared either way, so a failed evaluation is not
    // tried again.
    RiShaderEvaluateShadeableColour(value, *holder, &evaluated);
    // The shader runs once.
    *holder = nullptr;
    if (completion && flag) {
        *flag = 1;
        completion(flag);
    }
    return value;
}

} // extern "C"
