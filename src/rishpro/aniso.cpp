// Anisotropic reflection terms: the Chebyshev table of the integrated
// cosine-power lobe, the cylinder model of a grooved surface for one light,
// the two reflectance classes (evaluate, copy, free, compare) and the two
// public terms that load a class's data and let the shading core run it.
#include <cmath>
#include <cstring>

#include "quarn/rianiso.h"
#include "quarn/rimemman.h"
#include "quarn/rireflect.h"
#include "quarn/rishader.h"
#include "rishpro/anisoint.h"

namespace {

constexpr RtDouble PI = 3.14159265358979323846;
constexpr RtDouble HALF_PI = PI / 2;

// The two classes, registered at module start; null while not registered.
RtReflectanceClass *g_classes[2] = {nullptr, nullptr};

RtDouble dot(const RtDouble a[3], const RtDouble b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void cross(RtDouble out[3], const RtDouble a[3], const RtDouble b[3]) {
    const RtDouble x = a[1] * b[2] - a[2] * b[1];
    const RtDouble y = a[2] * b[0] - a[0] * b[2];
    const RtDouble z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

// Scales v to unit length; a zero vector stays zero. Answers the old length.
RtDouble normalise(RtDouble v[3]) {
    const RtDouble len = std::sqrt(dot(v, v));
    if (len > 0)
        for (int i = 0; i < 3; ++i) v[i] /= len;
    return len;
}

// a^e for a > 0, else 0.
RtDouble positivePower(RtDouble a, RtDouble e) { return a > 0 ? std::pow(a, e) : 0; }

// The angle of a vector against the normal within the plane across the
// grooves, from its groove component p and normal component q.
RtDouble planeAngle(RtDouble p, RtDouble q) {
    const RtDouble r = std::sqrt(p * p + q * q);
    if (!(r > 0)) return 0;
    return std::fabs(std::asin(std::fmin(std::fabs(p) / r, 1.0)));
}

// The upper arc limit K of a cylinder lit or seen at angle theta, and the
// part of the floor reached at that angle.
void arcAndFloor(RtDouble theta, RtDouble c, RtDouble d, RtDouble s, RtDouble h, RtDouble G, RtDouble *K,
                 RtDouble *floor) {
    const RtDouble cosT = std::cos(theta);
    const RtDouble secT = 1 / cosT;
    RtDouble k = d - 1 > secT ? HALF_PI : std::asin(std::fmax(std::fmin(d * cosT - 1, 1.0), -1.0)) + theta;
    *K = std::fmin(k, c);
    const RtDouble shade = secT - s - h * std::sin(theta) * secT;
    *floor = G - std::fmax(std::fmin(shade, G), 0.0);
}

RtAnisotropicTermData *dataOf(RtReflectanceClass *cls) {
    return cls ? static_cast<RtAnisotropicTermData *>(cls->data) : nullptr;
}

template <class F> void eachSample(RtLightSample *list, F f) {
    RtLightSample *p = list;
    if (!p) return;
    do {
        f(*p);
        p = p->next;
    } while (p && p != list);
}

// Method 0 of both classes: sums factor x light colour over the samples.
RtStatus evaluate(RtReflectanceClass *cls, RtShadingGlobals *g, RtLightSample *samples, RtDouble colour[3],
                  bool specular) {
    RtAnisotropicTermData *d = dataOf(cls);
    if (!d || !d->table || !d->groove || !g || !g->N || !colour) return RI_ERR_BAD_ARG;
    const RtDouble *N = g->N;
    const RtDouble V[3] = {-g->unitI[0], -g->unitI[1], -g->unitI[2]};
    RtDouble sum[3] = {0, 0, 0};
    const bool cylinders = dot(V, N) >= 0.001;
    eachSample(samples, [&](RtLightSample &l) {
        RtDouble factor = 0;
        if (cylinders) {
            RtDouble D = 0, S = 0;
            shAnisoCylinderTerm(d->table, l.direction, N, g->unitI, d->groove, d->height, d->spacing, d->exponent,
                                &D, &S);
            factor = specular ? S : D;
        } else if (specular) {
            const RtDouble half[3] = {(V[0] + l.direction[0]) / 2, (V[1] + l.direction[1]) / 2,
                                      (V[2] + l.direction[2]) / 2};
            factor = positivePower(dot(N, half), d->exponent);
        } else {
            factor = dot(N, l.direction);
        }
        for (int i = 0; i < 3; ++i) sum[i] += factor * l.colour[i];
    });
    std::memcpy(colour, sum, sizeof sum);
    if (d->result) std::memcpy(d->result, sum, sizeof sum);
    return 0;
}

RtStatus evaluateDiffuse(RtReflectanceClass *cls, RtShadingGlobals *g, RtLightSample *samples, RtDouble colour[3]) {
    return evaluate(cls, g, samples, colour, false);
}

RtStatus evaluateSpecular(RtReflectanceClass *cls, RtShadingGlobals *g, RtLightSample *samples, RtDouble colour[3]) {
    return evaluate(cls, g, samples, colour, true);
}

// A copy of n doubles (null for null); *failed is set when memory runs out.
template <class T> T *duplicate(const T *source, size_t count, bool *failed) {
    if (!source) return nullptr;
    auto *p = static_cast<T *>(RiAllocate(count * sizeof(T)));
    if (!p) {
        *failed = true;
        return nullptr;
    }
    std::memcpy(static_cast<void *>(p), source, count * sizeof(T));
    return p;
}

RtStatus freeData(RtReflectanceClass *, void *data) {
    auto *d = static_cast<RtAnisotropicTermData *>(data);
    if (!d) return 0;
    RiDeallocate(d->table);
    RiDeallocate(d->result);
    RiDeallocate(d->scratch);
    RiDeallocate(d->groove);
    RiDeallocate(d);
    return 0;
}

// Method 3: an owned deep copy of the class's current data.
RtStatus copyData(RtReflectanceClass *cls, void **copy) {
    if (!copy) return RI_ERR_BAD_ARG;
    *copy = nullptr;
    auto *c = static_cast<RtAnisotropicTermData *>(RiAllocate(sizeof(RtAnisotropicTermData)));
    if (!c) return RI_ERR_ALLOC;
    std::memset(static_cast<void *>(c), 0, sizeof *c);
    const RtAnisotropicTermData *s = dataOf(cls);
    if (s) {
        bool failed = false;
        c->table = duplicate(s->table, 1, &failed);
        c->result = duplicate(s->result, 3, &failed);
        c->scratch = duplicate(s->scratch, 3, &failed);
        c->groove = duplicate(s->groove, 3, &failed);
        c->exponent = s->exponent;
        c->spacing = s->spacing;
        c->height = s->height;
        if (failed) {
            freeData(cls, c);
            return RI_ERR_ALLOC;
        }
    }
    *copy = c;
    return 0;
}

bool sameVector(const RtDouble *a, const RtDouble *b) {
    if (!a || !b) return a == b;
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

bool sameTable(const RtAnisotropicTable *a, const RtAnisotropicTable *b) {
    if (!a || !b) return a == b;
    if (a->count != b->count) return false;
    for (int i = 0; i < RI_ANISOTROPIC_TERMS; ++i)
        if (a->c[i] != b->c[i]) return false;
    return true;
}

// Method 5: *differ = 0 when both data exist and agree (n, d and h within
// 0.0001), else 1.
RtStatus compareData(RtReflectanceClass *, void *a, void *b, RtInt32 *differ) {
    if (!differ) return RI_ERR_BAD_ARG;
    auto *x = static_cast<const RtAnisotropicTermData *>(a);
    auto *y = static_cast<const RtAnisotropicTermData *>(b);
    bool same = x && y;
    if (same) {
        same = std::fabs(x->exponent - y->exponent) <= 0.0001 && std::fabs(x->spacing - y->spacing) <= 0.0001 &&
               std::fabs(x->height - y->height) <= 0.0001 && sameVector(x->groove, y->groove) &&
               sameVector(x->result, y->result) && sameVector(x->scratch, y->scratch) &&
               sameTable(x->table, y->table);
    }
    *differ = same ? 0 : 1;
    return 0;
}

RtStatus term(int which, const RtAnisotropicTable *table, RtDouble out[3], RtDouble exponent,
              const RtDouble groove[3], RtDouble spacing, RtDouble height) {
    if (!out) return RI_ERR_BAD_ARG;
    out[0] = out[1] = out[2] = 0;
    if (!table || !groove) return RI_ERR_BAD_ARG;
    RtReflectanceClass *cls = g_classes[which];
    if (!cls) return RI_NOT_STARTED;
    if (!(height >= 0)) height = 0;
    if (height > 0.99) height = 0.99;
    if (!(spacing >= 0.01)) spacing = 0.01;
    // The evaluation rewrites the groove direction in its frame: it works on
    // a copy so that the caller's vector stays as given.
    RtDouble T[3] = {groove[0], groove[1], groove[2]};
    RtAnisotropicTable tableCopy = *table;
    RtDouble result[3] = {0, 0, 0};
    RtDouble scratch[3] = {0, 0, 0};
    RtAnisotropicTermData data{&tableCopy, result, scratch, exponent, T, spacing, height};
    void *saved = RiReflectanceClassGetData(cls);
    RtStatus st = RiReflectanceClassSetData(cls, &data);
    st |= RiGenericReflectanceTerm(cls, out);
    // The data lives on this stack frame: the class must not keep it.
    RiReflectanceClassSetData(cls, saved);
    return st;
}

} // namespace

RtDouble shAnisoSeries(const RtAnisotropicTable *table, RtDouble u) {
    const RtDouble t = 2 * u / PI;
    RtDouble b1 = 0, b2 = 0;
    for (int k = RI_ANISOTROPIC_TERMS - 1; k >= 1; --k) {
        const RtDouble b = 2 * t * b1 - b2 + table->c[k];
        b2 = b1;
        b1 = b;
    }
    return table->c[0] / 2 + t * b1 - b2;
}

void shAnisoCylinderTerm(const RtAnisotropicTable *table, const RtDouble light[3], const RtDouble N[3],
                         const RtDouble I[3], RtDouble T[3], RtDouble h, RtDouble d, RtDouble n, RtDouble *diffuse,
                         RtDouble *specular) {
    // Frame: T made perpendicular to N (and unit, so that the groove
    // components below are comparable with the normal components).
    RtDouble B[3];
    cross(B, T, N);
    if (std::sqrt(dot(B, B)) < 1e-20) {
        const RtDouble ax = std::fabs(N[0]), ay = std::fabs(N[1]), az = std::fabs(N[2]);
        B[0] = B[1] = B[2] = 0;
        if (az <= std::fmin(ax, ay))
            B[2] = 1;
        else if (ay <= ax)
            B[1] = 1;
        else
            B[0] = 1;
    }
    cross(T, N, B);
    normalise(T);
    RtDouble L[3] = {light[0], light[1], light[2]};
    normalise(L);

    const RtDouble LN = dot(L, N);
    const RtDouble pL = dot(L, T);
    const RtDouble sigmaL = pL >= 0 ? 1 : -1;
    const RtDouble thetaL = planeAngle(pL, LN);
    const RtDouble pV = -dot(I, T);
    const RtDouble sigmaV = pV >= 0 ? 1 : -1;
    const RtDouble thetaV = planeAngle(pV, dot(I, N));

    RtDouble c = d >= 2 ? HALF_PI : std::asin(d / 2);
    c = std::fmin(c, std::acos(h));
    const RtDouble s = std::sqrt(1 - h * h);
    const RtDouble G = std::fmax(d - 2 * s, 0.0);

    // Light limits.
    RtDouble FL = HALF_PI - thetaL, KL, fL;
    if (c < FL) {
        KL = FL = c;
        fL = G;
    } else {
        arcAndFloor(thetaL, c, d, s, h, G, &KL, &fL);
    }
    // View limits.
    RtDouble bV, KV, fV;
    if (c < HALF_PI - thetaV) {
        bV = KV = c;
        fV = G;
    } else {
        bV = HALF_PI - thetaV;
        arcAndFloor(thetaV, c, d, s, h, G, &KV, &fV);
    }
    // Arc limits.
    const bool sameSide = sigmaL == sigmaV;
    const RtDouble A = sameSide ? std::fmin(bV, FL) : std::fmin(KV, FL);
    const RtDouble E = sameSide ? std::fmin(KV, KL) : std::fmin(bV, KL);
    const RtDouble a1 = HALF_PI - E, a2 = A + HALF_PI;
    // Widths.
    const RtDouble cosV = std::cos(thetaV);
    const RtDouble WV = (std::sin(KV - thetaV) + std::sin(bV + thetaV)) / cosV;
    const RtDouble WLV = sameSide ? (std::sin(E - thetaV) + std::sin(A + thetaV)) / cosV
                                  : (std::sin(E + thetaV) + std::sin(A - thetaV)) / cosV;
    // Cylinder diffuse.
    const RtDouble phi = sameSide ? HALF_PI - thetaV : HALF_PI + thetaV;
    const RtDouble sinPhi = std::sin(phi), cosPhi = std::cos(phi);
    const RtDouble sa1 = std::sin(a1), ca1 = std::cos(a1), sa2 = std::sin(a2), ca2 = std::cos(a2);
    const RtDouble delta = a2 - a1;
    const RtDouble Q = sa2 * sa2 - sa1 * sa1;
    const RtDouble numerator = 0.5 * std::fabs(pL) * (Q * sinPhi + (ca2 * sa2 + delta - ca1 * sa1) * cosPhi) +
                               0.5 * LN * (Q * cosPhi + (delta - ca2 * sa2 + ca1 * sa1) * sinPhi);
    RtDouble denominator = (sa2 - sa1) * cosPhi + (ca1 - ca2) * sinPhi;
    if (std::fabs(denominator) < 1e-6) denominator = 1e-6;
    const RtDouble Dc = numerator / denominator;
    // Cylinder specular.
    RtDouble H[3] = {L[0] - I[0], L[1] - I[1], L[2] - I[2]};
    normalise(H);
    RtDouble NT[3];
    cross(NT, N, T);
    const RtDouble psi = std::asin(std::fmax(std::fmin(dot(H, NT), 1.0), -1.0));
    const RtDouble hN = dot(H, N);
    const RtDouble hT = sigmaL * dot(H, T);
    const RtDouble hr = std::sqrt(hT * hT + hN * hN);
    const RtDouble thetaH = hr > 0 ? std::acos(std::fmax(std::fmin(hT / hr, 1.0), -1.0)) : HALF_PI;
    const RtDouble u1 = std::fmax(std::fmin(thetaH - a1, HALF_PI), -HALF_PI);
    const RtDouble u2 = std::fmax(std::fmin(thetaH - a2, HALF_PI), -HALF_PI);
    const RtDouble I1 = shAnisoSeries(table, u1) - shAnisoSeries(table, u2);
    const RtDouble I2 = (positivePower(std::cos(u2), n + 1) - positivePower(std::cos(u1), n + 1)) / (n + 1);
    const RtDouble sinH = std::sin(thetaH), cosH = std::cos(thetaH);
    const RtDouble Sc = positivePower(std::cos(psi), n) *
                        ((cosH * I1 + sinH * I2) * cosPhi - (cosH * I2 - sinH * I1) * sinPhi) / denominator;
    // Floor and weights.
    const RtDouble floorLV = sameSide ? std::fmin(fL, fV) : std::fmax(fV - G + fL, 0.0);
    const RtDouble total = WV + fV;
    const RtDouble wc = total != 0 ? WLV / total : 0;
    const RtDouble wf = total != 0 ? floorLV / total : 0;
    *diffuse = wc * Dc + wf * LN;
    *specular = wc * Sc + wf * positivePower(hN, n);
}

extern "C" {

RtAnisotropicTable *RiAnisotropicTermUniforms(RtDouble n) {
    auto *table = static_cast<RtAnisotropicTable *>(RiAllocate(sizeof(RtAnisotropicTable)));
    if (!table) return nullptr;
    std::memset(static_cast<void *>(table), 0, sizeof *table);
    table->count = RI_ANISOTROPIC_TERMS;
    constexpr int K = RI_ANISOTROPIC_TERMS;
    // Samples of cos^(n+1)(pi t / 2) at the Chebyshev nodes.
    RtDouble s[K];
    for (int i = 0; i < K; ++i) {
        const RtDouble x = std::cos((i + 0.5) * 0.1 * PI);
        const RtDouble v = std::cos(x * HALF_PI);
        s[i] = v > 0 ? std::pow(v, n + 1) : 0;
    }
    // Chebyshev coefficients of the lobe (r[K] stays 0 for the integration).
    RtDouble r[K + 1];
    for (int j = 0; j < K; ++j) {
        RtDouble sum = 0;
        for (int i = 0; i < K; ++i) sum += s[i] * std::cos(j * (i + 0.5) * 0.3141592653589793);
        r[j] = 0.2 * sum;
    }
    r[K] = 0;
    // Coefficients of its integral in u, fixed so that F(-pi/2) = 0.
    RtDouble *C = table->c;
    for (int j = 1; j < K - 1; ++j) C[j] = (r[j - 1] - r[j + 1]) * 0.7853981633974483 / j;
    C[K - 1] = r[K - 2] * 0.08726646259971647;
    RtDouble alternating = 0;
    for (int j = 1; j < K; ++j) alternating += (j % 2 ? 1 : -1) * C[j];
    C[0] = 2 * alternating;
    return table;
}

RtStatus RiAnisotropicDiffuseTerm(const RtAnisotropicTable *table, RtDouble out[3], RtDouble exponent,
                                  const RtDouble groove[3], RtDouble spacing, RtDouble height) {
    return term(0, table, out, exponent, groove, spacing, height);
}

RtStatus RiAnisotropicSpecularTerm(const RtAnisotropicTable *table, RtDouble out[3], RtDouble exponent,
                                   const RtDouble groove[3], RtDouble spacing, RtDouble height) {
    return term(1, table, out, exponent, groove, spacing, height);
}

RtStatus RiAnisotropicClassesCreate(void) {
    const RtNat32 ids[2] = {RI_REFLECTANCE_ANISOTROPIC_DIFFUSE, RI_REFLECTANCE_ANISOTROPIC_SPECULAR};
    const RtReflectanceEvaluate evaluators[2] = {evaluateDiffuse, evaluateSpecular};
    // Without a running shading core there is nothing to register with: the
    // slots stay empty and the terms answer that they are not started.
    if (!RiShaderGetGlobals()) return 0;
    RtStatus st = 0;
    for (int i = 0; i < 2; ++i) {
        if (g_classes[i]) continue;
        RtReflectanceClass *cls = RiReflectanceClassCreate(ids[i]);
        if (!cls) {
            st |= RI_ERR_ALLOC;
            continue;
        }
        RiReflectanceClassSetMethod(cls, RI_REFLECTANCE_METHOD_EVALUATE, (RtFunc)evaluators[i]);
        RiReflectanceClassSetMethod(cls, RI_REFLECTANCE_METHOD_COPY_DATA, (RtFunc)copyData);
        RiReflectanceClassSetMethod(cls, RI_REFLECTANCE_METHOD_FREE_DATA, (RtFunc)freeData);
        RiReflectanceClassSetMethod(cls, RI_REFLECTANCE_METHOD_COMPARE_DATA, (RtFunc)compareData);
        g_classes[i] = cls;
    }
    return st;
}

RtStatus RiAnisotropicClassesDestroy(void) {
    RtStatus st = 0;
    const RtNat32 ids[2] = {RI_REFLECTANCE_ANISOTROPIC_DIFFUSE, RI_REFLECTANCE_ANISOTROPIC_SPECULAR};
    for (int i = 0; i < 2; ++i) {
        // A shading core that stopped first has freed its classes already.
        if (g_classes[i] && RiReflectanceClassFindById(ids[i]) == g_classes[i])
            st |= RiReflectanceClassDestroy(g_classes[i]);
        g_classes[i] = nullptr;
    }
    return st;
}

} // extern "C"
