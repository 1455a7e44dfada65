// gonio.cpp - goniometric point lights: the light record's life (create,
// orient, free), its loading from a photometric file or from an emission set
// held in an image, the normalisation that scales the measured distribution
// to what the user asks for, the radiant intensity towards a point, and the
// default emission, normalise and free functions on an emission set.
//
// Ownership: the light owns a copy of its file name and, through its free
// function, its user data. A light's user data is released only when there
// is some: a light whose last file load failed holds none, and must still
// load again and be freed.
#include <cmath>
#include <cstring>

#include "quarn/riemission.h"
#include "quarn/rigonio.h"
#include "quarn/rimemman.h"
#include "quarn/riphotfile.h"
#include "quarn/riphoto.h"
#include "quarn/risystem.h"

namespace {

constexpr RtModuleId MODULE = 76;
constexpr RtStatus BAD_ARG = 0x40000012u;
constexpr RtStatus FAILED = 0x40000002u;
constexpr RtStatus BAD_MODE = 0x102u;
constexpr RtInt32 DIAG_LATE_PREPROCESS_BEGIN = 1015;
constexpr RtInt32 DIAG_LATE_PREPROCESS_END = 1016;
constexpr RtDouble FOUR_PI = 12.566370614359172;
constexpr RtDouble INV_FOUR_PI = 0.07957747154594767;
constexpr RtDouble TWO_PI = 6.283185307179586;
constexpr RtDouble PI = 3.141592653589793;
// Lengths below this are treated as zero when the frame is built, because dividing by them would
// give an unreliable direction.
constexpr RtDouble FRAME_EPSILON = 0.001;
constexpr RtDouble ANGLE_EPSILON = 1e-6;
constexpr RtDouble PHI_EPSILON = 1e-12;

double dot(const RtDouble a[3], const RtDouble b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The results go through temporaries, so out may be the same array as a or b.
void cross(const RtDouble a[3], const RtDouble b[3], RtDouble out[3]) {
    const double x = a[1] * b[2] - a[2] * b[1];
    const double y = a[2] * b[0] - a[0] * b[2];
    const double z = a[0] * b[1] - a[1] * b[0];
    out[0] = x, out[1] = y, out[2] = z;
}

// The components are passed by value, so a vector can be rescaled in place from its own elements.
void set3(RtDouble out[3], double x, double y, double z) { out[0] = x, out[1] = y, out[2] = z; }

// The coordinate axis of d's smallest-magnitude component.
void smallestAxis(const RtDouble d[3], RtDouble out[3]) {
    const double ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
    if (ax >= ay) {
        if (ay >= az) set3(out, 0, 0, 1);
        else set3(out, 0, 1, 0);
    } else {
        if (ax >= az) set3(out, 0, 0, 1);
        else set3(out, 1, 0, 0);
    }
}

// A copy of text from RiAllocate, or null for null text or no memory.
char *copyText(const char *text) {
    if (!text) return nullptr;
    const size_t n = std::strlen(text) + 1;
    char *copy = static_cast<char *>(RiAllocate(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

void warnLatePreProcess(RtInt32 number, const void *set) {
    RiDiagnosticBegin(RI_SEVERITY_WARNING, number, MODULE);
    RiDiagnosticGenericPtr(set);
    RiDiagnosticEnd();
}

// Applies the scaling mode after the normalise function answered peak p and
// flux f. noData: the constant-intensity path. Answers the status to add.
RtStatus applyScaling(RtGonioLight *light, bool noData, double p, double f) {
    const RtInt32 mode = light->scalingMode;
    if (mode < RI_GONIO_SCALE_RELATIVE || mode > RI_GONIO_SCALE_FLUX_KILO) return BAD_MODE;
    const double s = light->scale;
    const double y = RiPhotoConvertToPhoto(light->colour);
    // The constant path shines equally in all directions, so intensity and flux differ by the
    // factor 4 pi. In flux mode with s = 1000 and y = 1 the intensity is 1000 / 12.566 = 79.58,
    // and the power comes back as 1000. Relative mode ignores s and uses intensity 1.
    if (noData) {
        light->constant = 1;
        light->emissionMultiplier = 1.0;
        double intensity = 0.0;
        // A colour whose photometric value is not positive would divide by zero or less, so the
        // intensity stays 0 and the light gives nothing.
        if (y > 0.0) {
            switch (mode) {
            case RI_GONIO_SCALE_RELATIVE: intensity = 1.0; break;
            case RI_GONIO_SCALE_PEAK: intensity = s / y; break;
            case RI_GONIO_SCALE_PEAK_KILO: intensity = 1000.0 * s / y; break;
            case RI_GONIO_SCALE_FLUX: intensity = s * INV_FOUR_PI / y; break;
            default: intensity = s * (1000.0 * INV_FOUR_PI) / y; break;
            }
        }
        light->constantIntensity = intensity;
        light->power = intensity * FOUR_PI;
        return 0;
    }
    light->constant = 0;
    // The multiplier brings the measured figure to the requested one. Peak modes divide by y * p
    // and flux modes by y * f, since the colour is multiplied in later; the kilo modes take s in
    // thousands. With s = 500, y = 1 and a measured peak of 250, the multiplier is 2.
    double divisor = 0.0, numerator = s;
    switch (mode) {
    case RI_GONIO_SCALE_RELATIVE: divisor = p; break;
    case RI_GONIO_SCALE_PEAK: divisor = y * p; break;
    case RI_GONIO_SCALE_PEAK_KILO: divisor = y * p, numerator = 1000.0 * s; break;
    case RI_GONIO_SCALE_FLUX: divisor = y * f; break;
    default: divisor = y * f, numerator = 1000.0 * s; break;
    }
    // Catches an all-zero distribution, a black colour and NaN. The multiplier keeps its earlier
    // value in that case.
    if (!(divisor > 0.0)) return FAILED;
    light->emissionMultiplier = numerator / divisor;
    // Each branch equals f times the multiplier with the common factors cancelled. In flux mode
    // with s = 1000, y = 2 and f = 100, the multiplier is 1000 / 200 = 5 and the power 1000 / 2 =
    // 500, which is also 100 * 5.
    switch (mode) {
    case RI_GONIO_SCALE_RELATIVE: light->power = f * s / p; break;
    case RI_GONIO_SCALE_FLUX:
    case RI_GONIO_SCALE_FLUX_KILO: light->power = numerator / y; break;
    default: light->power = f * light->emissionMultiplier; break;
    }
    return 0;
}

// Reads the light's own file into it. The previous user data is released
// by the loader through the free function; a light that holds no user data
// (its last load failed) has nothing to release, so the free function is
// kept out of the loader's way for that one call.
RtStatus loadFile(RtGonioLight *light, RtPhotometricFormat *format) {
    const RtGonioFreeFunc kept = light->freeFunc;
    if (!light->userData) light->freeFunc = nullptr;
    const RtStatus status = RiPhotometricFileLoad(light, light->fileName, nullptr, RI_FALSE, format);
    // Restored only if the slot is still null, so a free function installed during the load is
    // kept.
    if (!light->freeFunc) light->freeFunc = kept;
    return status;
}

} // namespace

RtGonioLight *RiGonioLightCreate(void) {
    auto *light = static_cast<RtGonioLight *>(RiAllocate(sizeof(RtGonioLight)));
    if (!light) return nullptr;
    std::memset(light, 0, sizeof *light);
    // The two planes and the axis below are what RiGonioLightFrameUpdate computes for this
    // position, aim point and up point. Change one and the others must follow, or angles are wrong
    // until the next update.
    set3(light->plane1, 0, 1, 0);
    set3(light->plane2, 1, 0, 0);
    light->scale = 1.0;
    light->scalingMode = RI_GONIO_SCALE_RELATIVE;
    set3(light->position, 0, 0, 1);
    set3(light->aimPoint, 0, 0, 0);
    set3(light->upPoint, 1, 0, 1);
    set3(light->axis, 0, 0, 1);
    // The free function stays null from the memset; a load installs one together with the user
    // data it belongs to.
    light->emission = RiDefaultGonioEmissionFunc;
    light->normalise = RiDefaultGonioNormaliseFunc;
    return light;
}

RtStatus RiGonioLightFree(RtGonioLight *light) {
    if (!light) return BAD_ARG;
    if (light->freeFunc && light->userData) {
        // The user data goes first. If its release fails, the light is left whole and still
        // belongs to the caller, who can try again.
        const RtStatus status = light->freeFunc(light->userData);
        if (status) return status;
    }
    RiDeallocate(light->fileName);
    RiDeallocate(light);
    return 0;
}

// Builds the frame that the angle functions measure in: the axis for theta, and two planes through
// the position whose signed distances give phi. It must run after any change to the position, aim
// point or up point, since the results are stored in the light.
RtStatus RiGonioLightFrameUpdate(RtGonioLight *light) {
    if (!light) return BAD_ARG;
    RtVector d, u, n, m;
    for (int i = 0; i < 3; ++i) d[i] = light->aimPoint[i] - light->position[i];
    const double dl = std::sqrt(dot(d, d));
    // With the aim point on the position there is no direction to take, so the light points down
    // the negative z axis.
    if (dl < FRAME_EPSILON) set3(d, 0, 0, -1);
    else set3(d, d[0] / dl, d[1] / dl, d[2] / dl);
    // The axis points backwards, from the aim point to the light. RiGonioLightAnglesToPoint builds
    // its vector the same way round, so theta is 0 for a point on the aim line.
    set3(light->axis, -d[0], -d[1], -d[2]);

    for (int i = 0; i < 3; ++i) u[i] = light->upPoint[i] - light->position[i];
    const double ul = std::sqrt(dot(u, u));
    if (ul < FRAME_EPSILON) smallestAxis(d, u);
    else set3(u, u[0] / ul, u[1] / ul, u[2] / ul);

    cross(u, d, n);
    double nl = std::sqrt(dot(n, n));
    // An up direction parallel to d leaves no usable normal. The replacement axis cannot be
    // parallel to d, so the division below is by a length of at least 0.816.
    if (nl < FRAME_EPSILON) {
        smallestAxis(d, u);
        cross(u, d, n);
        nl = std::sqrt(dot(n, n));
    }
    set3(n, n[0] / nl, n[1] / nl, n[2] / nl);
    // m is the part of the up direction at right angles to d. For position (0, 0, 1), aim point at
    // the origin and up point (1, 0, 1), d is (0, 0, -1), n is (0, 1, 0) and m is (1, 0, 0).
    cross(d, n, m);
    set3(light->plane1, n[0], n[1], n[2]);
    // With this offset the plane passes through the light's position, so inserting a point gives
    // its signed distance from that plane.
    light->plane1[3] = -dot(light->position, n);
    set3(light->plane2, m[0], m[1], m[2]);
    light->plane2[3] = -dot(light->position, m);
    return 0;
}

RtStatus RiGonioLightOrient(RtGonioLight *light, const RtPoint position, const RtPoint aimPoint,
                            const RtPoint upPoint) {
    if (!light || !position || !aimPoint || !upPoint) return BAD_ARG;
    std::memcpy(light->position, position, sizeof(RtPoint));
    std::memcpy(light->aimPoint, aimPoint, sizeof(RtPoint));
    std::memcpy(light->upPoint, upPoint, sizeof(RtPoint));
    return RiGonioLightFrameUpdate(light);
}

// Theta comes from v alone and phi from q alone. With originFlag set, the planes are shifted to
// pass through origin; otherwise the stored offsets put them through the light's position, and
// origin may be null.
RtStatus RiGonioLightAngles(const RtGonioLight *light, const RtVector v, const RtPoint origin, const RtPoint q,
                            RtDouble *phi, RtDouble *theta, RtInt32 originFlag) {
    if (!light || !v || !q || !phi || !theta || (originFlag && !origin)) return BAD_ARG;
    const double len = std::sqrt(dot(v, v));
    if (len < ANGLE_EPSILON) return FAILED;
    const double c = dot(light->axis, v) / len;
    // Rounding can push the cosine just past 1 or -1, where acos would give NaN, so those cases
    // are set to 0 and pi directly.
    const double t = c > 1.0 ? 0.0 : (c < -1.0 ? PI : std::acos(c));
    const double off1 = originFlag ? -dot(light->plane1, origin) : light->plane1[3];
    const double off2 = originFlag ? -dot(light->plane2, origin) : light->plane2[3];
    const double a = dot(light->plane1, q) + off1;
    const double b = dot(light->plane2, q) + off2;
    double p = 0.0;
    // On the axis both distances vanish and phi has no meaning, so it is fixed at 0. For the frame
    // of a newly created light, the point (1, 0, 0) gives a = 0, b = 1 and phi 0, while (0, 1, 0)
    // gives phi pi / 2.
    if (std::fabs(a) >= PHI_EPSILON || std::fabs(b) >= PHI_EPSILON) p = std::atan2(a, b);
    if (p < 0.0) p += TWO_PI;
    *phi = p;
    *theta = t;
    return 0;
}

RtStatus RiGonioLightAnglesToPoint(const RtGonioLight *light, const RtPoint point, RtDouble *phi, RtDouble *theta) {
    if (!light || !point) return BAD_ARG;
    RtVector v;
    for (int i = 0; i < 3; ++i) v[i] = light->position[i] - point[i];
    return RiGonioLightAngles(light, v, nullptr, point, phi, theta, 0);
}

RtDouble RiGonioLightPower(const RtGonioLight *light) { return light ? light->power : 0.0; }

// Answers 1 with a colour in out, or 0 with out set to black, so out can be read after either
// result when it is not null. Distance falloff is not applied here.
RtInt32 RiGonioRadiantIntensity(const RtGonioLight *light, const RtPoint point, RtColour out) {
    if (!out) return 0;
    set3(out, 0, 0, 0);
    if (!light || !point) return 0;
    double intensity = 0.0;
    if (!light->emission || light->loadFailed || light->constant) {
        intensity = light->constantIntensity;
    } else {
        RtDouble phi = 0.0, theta = 0.0;
        if (RiGonioLightAnglesToPoint(light, point, &phi, &theta) != 0) return 0;
        intensity = light->emission(light->userData, phi, theta) * light->emissionMultiplier;
    }
    // The negated test also turns a NaN from an emission function into no light.
    if (!(intensity > 0.0)) return 0;
    for (int i = 0; i < 3; ++i) out[i] = intensity * light->colour[i];
    return 1;
}

RtStatus RiGonioLightLoad(RtGonioLight *light, const RtColour colour, RtGonioEmissionFunc *emission,
                          RtGonioNormaliseFunc *normalise, RtGonioFreeFunc *freeFunc, const char *fileName,
                          RtInt32 scalingMode, const RtDouble *scale, RtGenericPtr *userData, RtDouble *power) {
    if (!light) return BAD_ARG;
    if (colour) std::memcpy(light->colour, colour, sizeof(RtColour));
    if (emission && *emission) light->emission = *emission;
    if (normalise && *normalise) light->normalise = *normalise;
    if (freeFunc && *freeFunc) light->freeFunc = *freeFunc;
    // The old pointer is overwritten without being released. A caller replacing live user data
    // must free it first, as RiGonioLightLoadFromImage does.
    if (userData && *userData) light->userData = *userData;
    // The light keeps its own copy of the name: the caller's text may go
    // away while the light lives (and may be the light's old copy itself).
    char *name = nullptr;
    if (fileName && *fileName) {
        name = copyText(fileName);
        if (!name) return RI_ERR_ALLOC;
    }
    RiDeallocate(light->fileName);
    light->fileName = name;
    light->scalingMode = scalingMode;
    if (scale) light->scale = *scale;

    RtStatus status = 0;
    RtPhotometricFormat format = RI_PHOTOMETRIC_IES86;
    if (name) {
        const RtStatus read = loadFile(light, &format);
        if (read) {
            light->loadFailed = 1;
            status |= read;
        } else {
            light->loadFailed = 0;
            // The loaded data is read as an emission set from here on, so the default functions
            // replace any the caller passed in.
            light->emission = RiDefaultGonioEmissionFunc;
            light->normalise = RiDefaultGonioNormaliseFunc;
            light->freeFunc = RiDefaultGonioFreeFunc;
        }
    } else {
        // No file to read, so none failed: the data given (if any) applies.
        light->loadFailed = 0;
    }

    double flux = 0.0;
    if (light->normalise) {
        double peak = 0.0;
        // Skipped after a failed load, which leaves peak and flux at 0. A light with neither file
        // nor user data gets BAD_ARG from the default normalise function, and so also becomes a
        // constant light below.
        if (!light->loadFailed) status |= light->normalise(light->userData, &peak, &flux);
        // Provisional: applyScaling replaces it with the scaled power, and it stands only when the
        // mode or the divisor is refused.
        light->power = flux;
        const bool noData = light->loadFailed || status != 0;
        // The earlier error stays in the status even when the constant path succeeds, so a nonzero
        // answer can come with a light that still shines.
        status |= applyScaling(light, noData, peak, flux);
    }
    double reported = flux;
    // EULUMDAT tables are given per 1000 lumens of lamp flux, so the integral is scaled by the
    // lamp's own figure: a flux of 800 with 3000 lamp lumens reports 2400. The reported power
    // describes the measured data, before the requested scaling.
    if (format == RI_PHOTOMETRIC_EULUMDAT) reported = flux * light->lampFlux * 0.001;
    light->reportedPower = reported;
    if (power) *power = reported;
    return status;
}

RtStatus RiGonioLightLoadFromImage(RtGonioLight *light, const RtColour colour, RtGonioEmissionFunc *emission,
                                   RtGonioNormaliseFunc *normalise, RtGonioFreeFunc *freeFunc, RtImage *image,
                                   RtInt32 scalingMode, const RtDouble *scale, RtDouble *power) {
    if (!light || !image || !scale || !power) return BAD_ARG;
    RtEmissionSet *set = nullptr;
    RtStatus status = RiEmissionSetFromImage(image, &set);
    if (status) return status;
    status = RiEmissionSetPreProcess(set);
    if (status) {
        // Until the set is handed to the light it belongs to this function, so each early return
        // has to destroy it.
        if (set) RiEmissionSetDestroy(set);
        return status;
    }
    // A negative power in the set counts as not given, and the light's present power is used
    // instead.
    light->lampFlux = set->power >= 0.0 ? set->power : light->power;

    RtGonioEmissionFunc em = (emission && *emission) ? *emission : RiDefaultGonioEmissionFunc;
    RtGonioNormaliseFunc no = (normalise && *normalise) ? *normalise : RiDefaultGonioNormaliseFunc;
    RtGonioFreeFunc fr = (freeFunc && *freeFunc) ? *freeFunc : RiDefaultGonioFreeFunc;
    // The new set replaces the light's user data: release the old data
    // through the free function in force, as a file load does.
    if (light->userData && light->freeFunc) {
        const RtStatus released = light->freeFunc(light->userData);
        // The light still holds its old data when the release fails, so only the new set is
        // dropped.
        if (released) {
            RiEmissionSetDestroy(set);
            return released;
        }
    }
    light->userData = nullptr;
    RtGenericPtr data = set;
    // The null file name makes the load drop any stored name and read no file, so the set passed
    // here is what gets normalised. Functions supplied by the caller receive that set as their
    // user data.
    status = RiGonioLightLoad(light, colour, &em, &no, &fr, nullptr, scalingMode, scale, &data, power);
    // The frame depends only on the three stored points, so it is rebuilt even when the load
    // reported an error.
    return status | RiGonioLightFrameUpdate(light);
}

// A missing set emits nothing, so the lookup is not reached with null.
RtDouble RiDefaultGonioEmissionFunc(RtGenericPtr set, RtDouble phi, RtDouble theta) {
    if (!set) return 0.0;
    return RiEmissionSetLookup(static_cast<const RtEmissionSet *>(set), phi, theta);
}

RtStatus RiDefaultGonioFreeFunc(RtGenericPtr set) {
    return RiEmissionSetDestroy(static_cast<RtEmissionSet *>(set));
}

// Finds the largest value and integrates intensity over the sphere. Between two theta rows the
// solid angle per radian of phi is the difference of their cosines, and the intensity there is
// taken as the mean of the surrounding samples.
RtStatus RiDefaultGonioNormaliseFunc(RtGenericPtr data, RtDouble *peak, RtDouble *flux) {
    auto *set = static_cast<RtEmissionSet *>(data);
    if (!set || !peak || !flux) return BAD_ARG;
    // Preprocessing is expected earlier; doing it here is a fallback, bracketed by two warnings.
    // The counts and steps are read after it, so they describe the prepared set.
    if (!(set->flags & RI_EMISSION_PREPROCESSED)) {
        warnLatePreProcess(DIAG_LATE_PREPROCESS_BEGIN, set);
        const RtStatus status = RiEmissionSetPreProcess(set);
        if (status) return status;
        warnLatePreProcess(DIAG_LATE_PREPROCESS_END, set);
    }
    const RtNat32 nh = set->horizontalCount, nv = set->verticalCount;
    const RtDouble *values = set->values;
    // Starting from 0 means negative values cannot become the peak; an all-zero set answers 0.
    double p = 0.0;
    for (RtNat32 i = 0; i < set->valueCount; ++i)
        if (values[i] > p) p = values[i];
    const double dv = set->verticalStep, dh = set->horizontalStep;
    double f = 0.0;
    if (nv >= 2 && values) {
        if (nh <= 1) {
            // Testing i + 1 < nv instead of i < nv - 1 avoids unsigned wraparound at small counts.
            for (RtNat32 i = 0; i + 1 < nv; ++i)
                f += (std::cos(i * dv) - std::cos((i + 1) * dv)) * (values[i] + values[i + 1]);
            // One column stands for the full circle: 2 pi times the mean of two samples is pi
            // times their sum. A constant intensity of 1 with rows at 0 and pi gives (1 + 1) * 2 *
            // pi, which is 4 pi.
            f *= PI;
        } else {
            for (RtNat32 j = 0; j + 1 < nh; ++j) {
                // Values are stored column by column with nv rows each. The cast makes the product
                // size_t, so a large table does not wrap at 32 bits.
                const RtDouble *a = values + (size_t)j * nv;
                const RtDouble *b = a + nv;
                for (RtNat32 i = 0; i + 1 < nv; ++i)
                    f += dh * (std::cos(i * dv) - std::cos((i + 1) * dv)) * (a[i] + a[i + 1] + b[i] + b[i + 1]);
            }
            // Turns the sum of four corners into their mean. The strips lie between neighbouring
            // columns, so nh columns cover (nh - 1) * dh: five columns a quarter turn apart close
            // the circle, and a constant intensity of 1 again gives 4 pi.
            f *= 0.25;
        }
    }
    *peak = p;
    *flux = f;
    return 0;
}
