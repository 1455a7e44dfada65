// areagonio.cpp - area lights that emit with a goniometric light's
// distribution (normalised over their surface) or as a window on a sky
// light (a tabulated sky emission), and the shadow data and settings they
// borrow from the light they wrap.
#include <cmath>
#include <cstring>
#include <vector>

#include "lightsint.h"
#include "quarn/riarealight.h"
#include "quarn/riemission.h"
#include "quarn/riphoto.h"

using namespace shpro;

namespace {

RtLightAreaRenderData *areaData(RtLight *light) {
    return light ? static_cast<RtLightAreaRenderData *>(light->renderData) : nullptr;
}

// Null covers three cases: no type data, another emission mode, or a gonio mode whose wrapped
// light could not be resolved. RiLightAreaGonioRenderDataPrerender treats a null as uniform
// emission.
RtGonioLight *gonioOf(const RtLightAreaRenderData *d) {
    if (!d || !d->typeData || d->typeData->mode != RI_AREA_EMISSION_GONIO) return nullptr;
    return static_cast<RtGonioLight *>(d->typeData->data);
}

// The hemispherical integral of the distribution about the normal n.
double integrate(const RtGonioLight *g, const double *n1, const double *n2, const double *n) {
    // The helper axis e is the one along which n is smallest, so the cross product with n cannot
    // vanish for a unit n. For n = (0, 0, 1) it is the y axis.
    double e[3] = {0, 0, 0};
    const double ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
    if (az <= std::fmin(ax, ay)) e[2] = 1;
    else if (ax >= ay) e[1] = 1;
    else e[0] = 1;
    double u[3], v[3];
    cross(n, e, u);
    normalise(u);
    cross(n, u, v);
    // Steps of 2.5 and 5 degrees: 36 bands reach 90 degrees from n and 72 sectors close the
    // circle.
    const double dTheta = 0.04363323129985824, dPhi = 0.0872664625997164739;
    auto value = [&](double theta, double phi) {
        // The direction is negated because the angles are taken for a vector running towards the
        // surface, as L does in areaGonioEmission.
        double d[3];
        for (int k = 0; k < 3; ++k)
            d[k] = -(std::sin(theta) * std::cos(phi) * u[k] + std::sin(theta) * std::sin(phi) * v[k] + std::cos(theta) * n[k]);
        double p, t;
        RiLightAreaGonioAngles(g, n1, n2, d, &p, &t);
        return g->emission(g->userData, p, t);
    };
    double total = 0;
    for (int i = 0; i < 36; ++i) {
        const double t1 = i * dTheta, t2 = std::fmin((i + 1) * dTheta, PI / 2);
        for (int j = 0; j < 72; ++j) {
            const double p1 = j * dPhi, p2 = std::fmin((j + 1) * dPhi, 2 * PI);
            const double sum = value(t1, p1) + value(t1, p2) + value(t2, p1) + value(t2, p2);
            // Each cell adds its corner sum times its exact solid angle, (cos t1 - cos t2) x dPhi.
            // The division by four corners waits until the end. There is no cosine weight, so a
            // constant emission of 1 integrates to 2 pi.
            total += sum * (std::cos(t1) - std::cos(t2)) * 0.0872664625997164739;
        }
    }
    return total * 0.25;
}

// Tabulates the sky's luminance over its upper hemisphere and hands the set to sky->areaEmission.
// On failure that field is not assigned, so a later call can try again.
RtStatus buildSkyTable(RtLightSkyRenderData *sky) {
    if (!sky->distribution || !sky->zenithFunction) {
        RtInt32 type = sky->skyType ? sky->skyType : 1;
        if (RiSkyModelGet(type, &sky->zenithFunction, &sky->distribution)) return REFUSED;
    }
    // Quality 0 gives 25 samples, a 5 x 5 grid; quality 1 gives 10000, a 100 x 100 grid. The floor
    // of 5 also keeps the n - 1 divisor below from reaching zero.
    const RtNat32 f = (RtNat32)(sky->minimumQuality * 9975 + 25);
    RtNat32 n = (RtNat32)std::sqrt((double)f);
    if (n < 5) n = 5;
    std::vector<double> azimuths(n), zeniths(n), values((size_t)n * n);
    for (RtNat32 i = 0; i < n; ++i) {
        // Azimuths stop one step short of 360, which would repeat 0, while zeniths include both
        // ends. With n = 5 they are 0, 72 ... 288 and 0, 22.5 ... 90 degrees.
        azimuths[i] = std::fmin(360.0, i * 360.0 / n);
        zeniths[i] = std::fmin(90.0, i * 90.0 / (n - 1));
    }
    const double hs = sky->solarAltitude, az = sky->solarAzimuth;
    // A positive zenith luminance set on the light wins over the model's own value for this solar
    // altitude.
    const double lz = sky->zenithLuminance > 0 ? sky->zenithLuminance : sky->zenithFunction(hs);
    double sun[3];
    for (int k = 0; k < 3; ++k)
        sun[k] = std::cos(hs) * std::sin(az) * sky->east[k] + std::cos(hs) * std::cos(az) * sky->north[k] +
                 std::sin(hs) * sky->zenith[k];
    for (RtNat32 i = 0; i < n; ++i)
        for (RtNat32 j = 0; j < n; ++j) {
            double d[3];
            RiLightSkyDirection(sky, azimuths[i], zeniths[j], d);
            // Rounding can lift the dot product just above 1 when d meets the sun, and acos would
            // then give NaN.
            const double cg = std::fmin(1.0, dot(d, sun));
            // The distribution takes the altitude above the horizon in radians, hence 90 minus the
            // zenith angle. Azimuth is the major index of the table.
            values[(size_t)i * n + j] = sky->distribution((90 - zeniths[j]) * 0.017453292519943295, hs, std::acos(cg)) * lz;
        }
    RtEmissionSet *set = RiEmissionSetCreate(n, azimuths.data(), n, zeniths.data(), values.data(), RI_EMISSION_TYPE_C);
    if (!set) return NO_MEMORY;
    RtStatus status = RiEmissionSetPreProcess(set);
    if (RI_STATUS_FAILED(status)) {
        RiEmissionSetDestroy(set);
        return status;
    }
    sky->areaEmission = set;
    return 0;
}

} // namespace

namespace shpro {

double areaGonioEmission(const RtLightAreaRenderData *d, const double L[3], const double n[3]) {
    // Outside state 1 the surface emits as a Lambertian one, cosine over pi. L runs towards the
    // surface, so the sign is turned. State 3 also lands here, but
    // RiLightAreaGonioSamplesInitialise hands out no samples for it.
    if (d->gonioState != 1) return -dot(L, n) * 0.3183098861837907;
    const RtGonioLight *g = gonioOf(d);
    if (!g || !g->emission) return 0;
    double phi, theta;
    RiLightAreaGonioAngles(g, d->gonioNormal1, d->gonioNormal2, L, &phi, &theta);
    return g->emission(g->userData, phi, theta) * d->gonioFactor;
}

// Answers 1 when colour holds a usable emission and 0 when there is no table, no positive
// luminance or the conversion fails.
int areaSkyEmission(const RtLightAreaTypeData *t, const double L[3], double colour[3]) {
    set3(colour, 0);
    const auto *sky = static_cast<const RtLightSkyRenderData *>(t->data);
    if (!sky || !sky->areaEmission) return 0;
    const double cz = dot(L, sky->zenith);
    const double h = cz > 1 ? 0 : cz < -1 ? PI : std::acos(cz);
    const double x = dot(L, sky->north), y = dot(L, sky->east);
    double A = 0;
    // Straight up or down there is no azimuth, so A stays 0. Otherwise it runs from north towards
    // east, the same sense as the sun's azimuth in buildSkyTable.
    if (std::fabs(x) >= 1e-8 || std::fabs(y) >= 1e-8) {
        A = std::atan2(y, x);
        if (A < 0) A += 2 * PI;
    }
    const double B = RiEmissionSetLookup(sky->areaEmission, A, h);
    if (B <= 0) return 0;
    if (RiPhotoConvertToRadio(B, sky->skyColour ? sky->skyColour : sky->filterColour, colour)) return 0;
    return 1;
}

} // namespace shpro

extern "C" {

// Theta is the angle from the light's axis, 0 to pi. Phi runs from n2 towards n1 and is brought
// into 0 to 2 pi: L along n2 gives 0, along n1 pi/2, against n1 3 pi/2. On the axis itself phi is
// 0.
void RiLightAreaGonioAngles(const RtGonioLight *g, const RtDouble n1[3], const RtDouble n2[3], const RtDouble L[3],
                            RtDouble *phi, RtDouble *theta) {
    const double c = dot(g->axis, L);
    *theta = c > 1 ? 0 : c < -1 ? PI : std::acos(c);
    const double gg = dot(L, n2), h = dot(L, n1);
    double p = 0;
    if (std::fabs(gg) >= 1e-10 || std::fabs(h) >= 1e-10) {
        p = std::atan2(h, gg);
        if (p < 0) p += 6.283185307179586;
    }
    *phi = p;
}

RtLightAreaTypeData *RiLightAreaGonioTypeDataCreate(RtLight *, RtShader *gonioLight) {
    RtLightAreaTypeData *t = RiLightAreaTypeDataCreate();
    if (!t) return nullptr;
    t->mode = RI_AREA_EMISSION_GONIO;
    RtLight *light = gonioLight ? RiLightAliasGetLight(gonioLight) : nullptr;
    // The record is borrowed from the wrapped light, not copied. With no light the data is null
    // while the mode stays gonio.
    t->data = light ? light->renderData : nullptr;
    return t;
}

RtStatus RiLightAreaGonioTypeDataDestroy(RtLightAreaTypeData *t) { return RiLightAreaTypeDataDestroy(t); }

// Chooses the emission state (1 tabulated, 2 uniform, 3 dark), drops root patches that emit
// nothing and sets the normalising factor. The state and flipped normals must be in place before
// the patch loop, which integrates with them.
RtStatus RiLightAreaGonioRenderDataPrerender(RtLight *area) {
    if (!area) return REFUSED;
    RtLightAreaRenderData *d = areaData(area);
    if (!d) return REFUSED;
    RtGonioLight *g = gonioOf(d);
    if (!g) {
        d->gonioState = 2;
        d->gonioFactor = 1 / PI;
        return 0;
    }
    if (!g->emission || g->loadFailed || g->constant) {
        d->gonioState = 2;
    } else {
        // The record is shared with the point light (and other area or line
        // lights): the flipped plane normals are kept here, the record is
        // left as it is.
        d->gonioState = 1;
        for (int k = 0; k < 3; ++k) {
            // Negating both normals turns phi by half a turn and leaves theta alone.
            d->gonioNormal1[k] = -g->plane1[k];
            d->gonioNormal2[k] = -g->plane2[k];
        }
    }
    double sigma = 0;
    int kept = 0;
    for (int i = 0; i < d->rootCount; ++i) {
        RtLightAreaPatch *r = d->roots[i];
        RtLightAreaPatchData *data = sampleData<RtLightAreaPatchData>(r->centre);
        // Uniform patches count pi each, so when totalArea is the sum of the root areas the factor
        // comes to 1/pi, as in the branch without a record.
        const double c = d->gonioState == 1 ? integrate(g, d->gonioNormal1, d->gonioNormal2, data->plane) : PI;
        if (c <= 0) {
            // The area is read from the patch's own data, so it is subtracted before the patch is
            // destroyed.
            d->totalArea -= data->area;
            areaPatchDestroy(d, r);
            continue;
        }
        sigma += c * data->area;
        // Survivors are packed in place; kept never passes i, so no unread root is overwritten.
        d->roots[kept++] = r;
    }
    d->rootCount = kept;
    // The cached root may be one of the patches just destroyed.
    d->bestRoot = nullptr;
    if (sigma > 0) {
        // Total area over the area-weighted integral. Patches of area 2 and 1 with integrals 3 and
        // 0 leave a total area of 2 and a sigma of 6, so the factor is 1/3.
        d->gonioFactor = d->totalArea / sigma;
    } else {
        d->gonioFactor = 0;
        d->gonioState = 3;
    }
    // This field of the shared record holds the factor of whichever area light was prerendered
    // last; areaGonioEmission reads the light's own gonioFactor instead.
    g->areaNormalisingFactor = d->gonioFactor;
    return 0;
}

RtStatus RiLightAreaGonioSamplesInitialise(RtLightContext *ctx, RtInt32 *lit, RtLightAreaRenderData *d) {
    if (!d) return REFUSED;
    if (d->gonioState == 1 || d->gonioState == 2) return RiLightAreaSamplesInitialise(ctx, lit, d);
    if (lit) *lit = 0;
    if (ctx) ctx->sample = nullptr;
    return 0;
}

RtPrim *RiLightAreaGonioGetPrimitive(RtLight *area) {
    RtLightAreaRenderData *d = areaData(area);
    return d ? d->primitive : nullptr;
}

void RiLightAreaGonioBindParameters(RtLight *area, RtShader *wrapped) {
    RtLight *w = wrapped ? RiLightAliasGetLight(wrapped) : nullptr;
    if (!area || !w) return;
    area->castsShadows = w->castsShadows;
    area->shadowKind = w->shadowKind;
    area->shadowFlags = w->shadowFlags;
    area->shadowOptions = w->shadowOptions;
    area->fallOffType = w->fallOffType;
    // Only bits 0 and 2 come from the wrapped light. An area value of 0xB with a wrapped value of
    // 0x4 becomes 0xE.
    area->capabilities = (area->capabilities & ~0x5u) | (w->capabilities & 0x5u);
}

// Borrows the wrapped light to build a map: its own map is set aside, the new one is moved to the
// area light, and its own is put back on success and failure alike. The area light's old map is
// released only once the new one has succeeded.
RtStatus RiLightAreaGonioCreateShadow(RtLight *area, RtShader *wrapped) {
    if (!area || !wrapped) return REFUSED;
    RtLight *w = RiLightAliasGetLight(wrapped);
    if (!w) return REFUSED;
    RtShadowMap *own = w->shadowData;
    w->shadowData = nullptr;
    RtStatus status = RiLightCreateShadow(wrapped);
    if (!RI_STATUS_FAILED(status)) {
        if (area->shadowData) RiLightShadowMapDestroy(area->shadowData);
        area->shadowData = w->shadowData;
    } else if (w->shadowData) {
        RiLightShadowMapDestroy(w->shadowData);
    }
    w->shadowData = own;
    return status;
}

RtStatus RiLightAreaGonioDestroyShadow(RtLight *area, RtShader *wrapped) {
    if (!area || !wrapped) return REFUSED;
    RtShadowMap *map = area->shadowData;
    if (!map) return 0;
    // The area light owns the map moved to it by the create call. Clearing the pointer first makes
    // a repeated call a harmless success.
    area->shadowData = nullptr;
    return RiLightShadowMapDestroy(map);
}

RtLightAreaTypeData *RiLightAreaSkyTypeDataCreate(RtLight *, RtShader *skyLight) {
    RtLightAreaTypeData *t = RiLightAreaTypeDataCreate();
    if (!t) return nullptr;
    RtLight *light = skyLight ? RiLightAliasGetLight(skyLight) : nullptr;
    auto *sky = light ? static_cast<RtLightSkyRenderData *>(light->renderData) : nullptr;
    if (!sky) return t; // a uniform area light
    // A table already on the sky is reused as it stands; later changes to the sky's settings do
    // not rebuild it here.
    if (!sky->areaEmission && buildSkyTable(sky)) {
        RiLightAreaTypeDataDestroy(t);
        return nullptr;
    }
    // Every sky area light on this sky shares the table: the last one
    // destroyed releases it.
    ++sky->areaEmissionUsers;
    // The mode is set only after the user count has gone up, and RiLightAreaSkyTypeDataDestroy
    // relies on it to know that a count is held. The sky must outlive t, since that call reads it.
    t->mode = RI_AREA_EMISSION_SKY;
    t->data = sky;
    return t;
}

RtStatus RiLightAreaSkyTypeDataDestroy(RtLightAreaTypeData *t) {
    if (!t) return 0;
    RtStatus status = 0;
    if (t->mode == RI_AREA_EMISSION_SKY && t->data) {
        auto *sky = static_cast<RtLightSkyRenderData *>(t->data);
        if (sky->areaEmissionUsers > 0) --sky->areaEmissionUsers;
        if (sky->areaEmissionUsers == 0 && sky->areaEmission) {
            status = RiEmissionSetDestroy(sky->areaEmission);
            // Cleared so that the next sky area light builds a fresh table.
            sky->areaEmission = nullptr;
        }
    }
    RiDeallocate(t);
    return status;
}

RtStatus RiLightAreaSkySamplesInitialise(RtLightContext *ctx, RtInt32 *lit, RtLightAreaRenderData *d) {
    if (!d) return REFUSED;
    return RiLightAreaSamplesInitialise(ctx, lit, d);
}

RtStatus RiLightAreaSkyEvaluatePower(RtLight *skyLight, RtDouble out[3]) {
    if (!out) return REFUSED;
    set3(out, 0);
    auto *sky = skyLight ? static_cast<RtLightSkyRenderData *>(skyLight->renderData) : nullptr;
    if (!sky) return 0;
    double p[3];
    RiLightSkyEvaluatePower(skyLight, p);
    // The three channels are summed into one photometric amount, and the conversion spreads it
    // again by the sky colour, or the filter colour when there is none.
    return RiPhotoConvertToRadio(p[0] + p[1] + p[2], sky->skyColour ? sky->skyColour : sky->filterColour, out);
}

RtPrim *RiLightAreaSkyGetPrimitive(RtLight *area) { return RiLightAreaGonioGetPrimitive(area); }

RtStatus RiLightAreaSkyCreateShadow(RtLight *area, RtShader *wrapped) {
    return RiLightAreaGonioCreateShadow(area, wrapped);
}

RtStatus RiLightAreaSkyDestroyShadow(RtLight *area, RtShader *wrapped) {
    return RiLightAreaGonioDestroyShadow(area, wrapped);
}

} // extern "C"
