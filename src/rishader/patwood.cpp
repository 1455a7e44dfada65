// patwood.cpp - pattern kinds 1 (wood) and 2 (wood planks): growth rings
// around a trunk axis disturbed by noise, with soft ring edges and grain
// flecks, and planks cut from one virtual log laid out by a tiling texture
// space. Both kinds share one data record and argument numbering (2 to 17).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "quarn/riaa.h"
#include "quarn/rimemman.h"
#include "quarn/rinoise.h"
#include "quarn/ripattern.h"
#include "quarn/rishadexec.h"
#include "quarn/risysrandom.h"
#include "quarn/ritexspace2d.h"
#include "rishader/shadint.h"

namespace {

constexpr RtStatus REFUSED = RI_PATTERN_REFUSED;
// Size of the table of random plank brightnesses. Plank indices are taken modulo this number, so
// planks 7 and 1007 get the same factor.
constexpr int PLANK_FACTORS = 1000;

// One flat record serves both kinds. setArg writes only the argument fields, while the derived
// values below them change only in a reset, so a new argument reaches the ring profile and noise
// scales after the next reset. The sampling methods read the record as const.
struct WoodData {
    // Arguments.
    RtDouble spacing;       // 2
    RtDouble centre[3];     // 3
    RtDouble direction[3];  // 4
    RtDouble wood[3];       // 5
    RtDouble ring[3];       // 6
    RtDouble ringWidth;     // 7
    RtDouble fuzzIn;        // 8
    RtDouble fuzzOut;       // 9
    RtDouble gnarl;         // 10
    RtDouble grain;         // 11
    RtDouble distortion;    // 12
    RtDouble grainColour[3]; // 13
    RtDouble noiseScale;    // 14
    RtDouble groove[3];     // 15
    RtTextureSpace2D *space; // 16, not owned
    RtDouble variation;     // 17
    // Derived values.
    RtDouble inverseSpacing;
    // Size of a fine noise cell in pattern units and its capped reciprocal. The defaults give 0.4
    // * 0.01 = 0.004 and 250.
    RtDouble noiseCell, inverseNoiseCell;
    // Breakpoints of the ring profile within one period: it rises from e0 to e1, stays at 1 until
    // e2 and falls back to 0 at 1.
    RtDouble e0, e1, e2;
    // Grain strength that wide footprints fade towards, see grainOver.
    RtDouble grainAverage;
    // Planks.
    RtInt32 planksReady;
    // Brightness per plank, filled by plankReset. With variation 0.1 and random numbers from 0 to
    // 1, the factors lie between 0.92 and 1.
    RtDouble factor[PLANK_FACTORS];
    RtDouble meanFactor;
    // Layout of the virtual log: planks side by side, planks end to end, and their product, the
    // number in one layer.
    RtNat32 across, along, perLayer;
    RtDouble cellWidth, cellHeight;
};

// ---- Small vector helpers -------------------------------------------------------

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double frac(double x) { return x - std::floor(x); }

bool finiteAtLeast(double v, double low) { return v >= low; } // false for NaN
bool finiteWithin(double v, double low, double high) { return v >= low && v <= high; }

// ---- Record ---------------------------------------------------------------------

RtStatus woodReset(void *data);

// The memset also puts the centre at the origin and clears planksReady, so a fresh record refuses
// plank sampling until plankReset has succeeded.
void setDefaults(WoodData *d) {
    std::memset(static_cast<void *>(d), 0, sizeof *d);
    d->spacing = 0.01;
    d->direction[0] = 1;
    const double wood[3] = {1.0, 0.96, 0.8}, ring[3] = {0.98, 0.85, 0.53}, grain[3] = {0.15, 0.05, 0.05},
                 groove[3] = {0.05, 0.05, 0.0};
    std::memcpy(d->wood, wood, sizeof wood);
    std::memcpy(d->ring, ring, sizeof ring);
    std::memcpy(d->grainColour, grain, sizeof grain);
    std::memcpy(d->groove, groove, sizeof groove);
    d->ringWidth = 0.5;
    d->fuzzIn = 0.3;
    d->fuzzOut = 0.1;
    d->gnarl = 0.2;
    d->grain = 0.0;
    d->distortion = 0.3;
    d->noiseScale = 0.4;
    d->space = nullptr;
    d->variation = 0.1;
}

void *createData() {
    auto *d = static_cast<WoodData *>(RiAllocate(sizeof(WoodData)));
    if (!d) return nullptr;
    setDefaults(d);
    // Fills the derived values, so a wood record can be sampled at once. Planks still need a
    // texture space and their own reset.
    woodReset(d); // the defaults always pass
    return d;
}

void *copyData(const void *data) { return shPatternCopyRecord(data, sizeof(WoodData)); }

// Checks and stores one argument. Apart from the spacing, a refused value leaves the record as it
// was. The range tests are written so that NaN fails them.
RtStatus setArg(void *data, RtInt32 id, const RtData *value) {
    auto *d = static_cast<WoodData *>(data);
    double v = 0, t[3];
    switch (id) {
    case 2:
        if (!shPatternFloat(value, &v)) return REFUSED;
        if (!(v > 1e-6)) { // a spacing at or below the limit stores the limit
            d->spacing = 1e-6;
            return REFUSED;
        }
        d->spacing = v;
        return 0;
    case 3:
        if (!shPatternTriple(value, RI_TYPE_POINT, t)) return REFUSED;
        std::memcpy(d->centre, t, sizeof t);
        return 0;
    case 4:
        // The length limit keeps the later division in woodReset well defined. The vector is
        // stored as given and becomes a unit vector only at reset.
        if (!shPatternTriple(value, RI_TYPE_VECTOR, t) || !(std::sqrt(dot(t, t)) >= 0.001)) return REFUSED;
        std::memcpy(d->direction, t, sizeof t);
        return 0;
    case 5:
    case 6:
    case 13:
    case 15: {
        if (!shPatternTriple(value, RI_TYPE_COLOUR, t)) return REFUSED;
        double *target = id == 5 ? d->wood : id == 6 ? d->ring : id == 13 ? d->grainColour : d->groove;
        std::memcpy(target, t, sizeof t);
        return 0;
    }
    case 7:
    case 17:
        if (!shPatternFloat(value, &v) || !finiteWithin(v, 0, 1)) return REFUSED;
        (id == 7 ? d->ringWidth : d->variation) = v;
        return 0;
    case 8:
    case 9:
    case 10:
    case 11:
    case 12: {
        if (!shPatternFloat(value, &v) || !finiteAtLeast(v, 0)) return REFUSED;
        double *target = id == 8 ? &d->fuzzIn : id == 9 ? &d->fuzzOut : id == 10 ? &d->gnarl
                         : id == 11 ? &d->grain : &d->distortion;
        *target = v;
        return 0;
    }
    case 14:
        if (!shPatternFloat(value, &v) || !finiteAtLeast(v, 1e-6)) return REFUSED;
        d->noiseScale = v;
        return 0;
    case 16:
        // Only the type tag is checked here. A null space pointer can be stored, and plankReset
        // then refuses it.
        if (!value || value->type != RI_TYPE_GENERICPTR) return REFUSED;
        d->space = static_cast<RtTextureSpace2D *>(value->u.ptr);
        return 0;
    default: return REFUSED;
    }
}

// After a successful reset this reports the adjusted values, not those passed in: the direction
// has unit length, and the gnarl and fuzz widths may have been reduced.
RtStatus getArg(void *data, RtInt32 id, RtData *value) {
    const auto *d = static_cast<const WoodData *>(data);
    switch (id) {
    case 2: shPatternPutFloat(value, d->spacing); return 0;
    case 3: shPatternPutTriple(value, RI_TYPE_POINT, d->centre); return 0;
    case 4: shPatternPutTriple(value, RI_TYPE_VECTOR, d->direction); return 0;
    case 5: shPatternPutTriple(value, RI_TYPE_COLOUR, d->wood); return 0;
    case 6: shPatternPutTriple(value, RI_TYPE_COLOUR, d->ring); return 0;
    case 7: shPatternPutFloat(value, d->ringWidth); return 0;
    case 8: shPatternPutFloat(value, d->fuzzIn); return 0;
    case 9: shPatternPutFloat(value, d->fuzzOut); return 0;
    case 10: shPatternPutFloat(value, d->gnarl); return 0;
    case 11: shPatternPutFloat(value, d->grain); return 0;
    case 12: shPatternPutFloat(value, d->distortion); return 0;
    case 13: shPatternPutTriple(value, RI_TYPE_COLOUR, d->grainColour); return 0;
    case 14: shPatternPutFloat(value, d->noiseScale); return 0;
    case 15: shPatternPutTriple(value, RI_TYPE_COLOUR, d->groove); return 0;
    case 17: shPatternPutFloat(value, d->variation); return 0;
    default: return REFUSED; // 16 is set only
    }
}

// ---- Rings ----------------------------------------------------------------------

RtStatus woodReset(void *data) {
    auto *d = static_cast<WoodData *>(data);
    const double length = std::sqrt(dot(d->direction, d->direction));
    // All checks come before the first write, so a refused reset leaves the record unchanged.
    if (!(d->spacing > 0) || !finiteWithin(d->ringWidth, 0, 1) || !finiteAtLeast(d->fuzzIn, 0) ||
        !finiteAtLeast(d->fuzzOut, 0) || !finiteAtLeast(d->gnarl, 0) || !finiteAtLeast(d->grain, 0) ||
        !finiteAtLeast(d->distortion, 0) || !(d->noiseScale > 0) || !(length >= 0.001))
        return REFUSED;
    // The reciprocal is capped at 10000, which is 1 / 0.0001, so the cap joins the normal branch
    // without a jump. The noise cell below is treated the same way with 1e-6 and 1000000.
    d->inverseSpacing = std::fabs(d->spacing) < 0.0001 ? 10000 : 1 / d->spacing;
    d->gnarl = std::min(d->gnarl, 10000.0);
    d->noiseCell = d->noiseScale * d->spacing;
    d->inverseNoiseCell = std::fabs(d->noiseCell) < 1e-6 ? 1000000 : 1 / d->noiseCell;
    // ringValue and grainAt use dot(p, direction) directly as a distance along the trunk, which
    // holds only for a unit vector.
    for (double &c : d->direction) c /= length;

    // h is the mean fuzz width. The first correction makes ring and fuzz fit into one period,
    // which keeps e0 at or above 0. The second shrinks both fuzz widths in proportion until their
    // mean is half the ring width, which keeps e1 at or below e2. The order matters, since the
    // second test uses the h left by the first.
    double h = (d->fuzzIn + d->fuzzOut) / 2;
    if (h + d->ringWidth > 1) {
        d->fuzzIn = d->fuzzOut = h = (1 - d->ringWidth) / 2;
    }
    if (h > d->ringWidth) {
        const double k = d->ringWidth / (2 * h);
        d->fuzzIn *= k;
        d->fuzzOut *= k;
    }
    // With these breakpoints the area under the profile equals ringWidth, and filteredRings relies
    // on that. The defaults give h = 0.2, e0 = 0.3, e1 = 0.6 and e2 = 0.9: half of the rising
    // width (0.15), the flat part (0.3) and half of the falling width (0.05) add up to 0.5.
    d->e0 = 1 - (d->fuzzIn + d->fuzzOut) / 2 - d->ringWidth;
    d->e1 = d->e0 + d->fuzzIn;
    d->e2 = 1 - d->fuzzOut;

    // The three pieces meet without a step: both formulas give 0.2 at grain 1, and the middle one
    // reaches 0.4 at grain 5.
    if (d->grain < 1) d->grainAverage = d->grain * 0.2;
    else if (d->grain >= 5) d->grainAverage = 0.4;
    else d->grainAverage = d->grain * 0.05 + 0.15;
    return 0;
}

// The ring profile within one period.
double profile(const WoodData *d, double f) {
    return RiSmoothStep(d->e0, d->e1, f) * (1 - RiSmoothStep(d->e2, 1, f));
}

// Ring value at p (relative to the trunk centre); *axial gets p's coordinate
// along the trunk.
double ringValue(const WoodData *d, const double p[3], double *axial) {
    const double a = dot(p, d->direction);
    // Squared distance from the trunk axis by Pythagoras. Rounding can make it slightly negative
    // near the axis, hence the test before the square root.
    const double r2 = dot(p, p) - a * a;
    const double r = r2 > 0 ? std::sqrt(r2) : 0;
    // The coarse noise bends whole groups of rings: one noise unit spans about 11 ring spacings
    // across the trunk and, with half of the axial part removed, twice that along it.
    const double k = 0.09 * d->inverseSpacing;
    double q[3];
    for (int i = 0; i < 3; ++i) q[i] = k * (p[i] - 0.5 * a * d->direction[i]);
    const double coarse = RiNoise3(q);
    // Leaves 10 * noiseCell of the axial part, so after scaling by inverseNoiseCell the fine noise
    // runs at 10 cells per unit along the trunk whatever the cell size, unless the reciprocal is
    // capped. With the defaults it runs at 250 cells per unit across, which draws the disturbance
    // out along the fibres.
    const double stretch = 1 - 10 * d->noiseCell;
    for (int i = 0; i < 3; ++i) q[i] = d->inverseNoiseCell * (p[i] - stretch * a * d->direction[i]);
    const double fine = RiNoise3(q);
    if (axial) *axial = a;
    // The whole part of the result counts rings and the fraction is the position within one, so a
    // radius of 0.025 at spacing 0.01 gives 2.5 before the noise is added. A fine noise of 0.5
    // shifts nothing.
    return d->inverseSpacing * r + 33 * d->gnarl * coarse + d->distortion * (2 * fine - 1);
}

void blend(double colour[3], const double toward[3], double amount) {
    for (int i = 0; i < 3; ++i) colour[i] += amount * (toward[i] - colour[i]);
}

// The grain fleck strength at p with axial coordinate a.
double grainAt(const WoodData *d, const double p[3], double a) {
    double q[3];
    // Keeps 15 percent of the axial part, so flecks are nearly seven times as long along the trunk
    // as across it.
    for (int i = 0; i < 3; ++i) q[i] = d->inverseNoiseCell * (p[i] - 0.85 * a * d->direction[i]);
    // Only noise above 0.5 makes a fleck. At grain 1 a noise of 0.75 gives strength 0.5; at grain
    // 2 it reaches the limit of 1.
    return std::min(1.0, 2 * d->grain * std::max(0.0, RiNoise3(q) - 0.5));
}

// Wood at p relative to the trunk centre.
void woodAt(const WoodData *d, const double p[3], double colour[3]) {
    double a = 0;
    const double v = ringValue(d, p, &a);
    std::memcpy(colour, d->wood, 3 * sizeof(double));
    blend(colour, d->ring, profile(d, frac(v)));
    if (d->grain > 0) blend(colour, d->grainColour, grainAt(d, p, a));
}

// Ring colour averaged over the ring values lo to hi.
void filteredRings(const WoodData *d, double lo, double hi, double colour[3]) {
    double W = hi - lo;
    // Wider ranges are stretched at both ends for extra smoothing: a width of 1.15 gains 0.4 on
    // each side and becomes 1.95.
    if (W > 0.15) {
        const double widen = (W - 0.15) * 0.4;
        lo -= widen;
        hi += widen;
        W = hi - lo;
    }
    const double F = std::floor(W);
    const double fl = frac(lo + F), fh = frac(hi);
    const double x0 = std::min(fl, fh), x1 = std::max(fl, fh);
    // The remainder crosses a ring boundary when its end has the smaller fraction. The code then
    // integrates the stretch between the two fractions and subtracts it from a full period.
    const bool wraps = fh < fl;
    const double e0 = d->e0, e1 = d->e1, e2 = d->e2, rw = d->ringWidth;
    double c = 0;
    // A very narrow range is sampled as a point, which avoids dividing by a width near zero. From
    // three periods on, the mean is taken as the ring width itself.
    if (W < 0.001) c = profile(d, fl);
    else if (W >= 3) c = rw;
    else {
        const double x0a = std::max(x0, e0);
        double I = 0;
        if (x1 < e0) I = 0;
        else if (x1 < e1) I = (x1 - x0a) * RiSmoothStep(e0, e1, (x0a + x1) / 2);
        else if (x1 < e2) {
            if (x0 < e1) I = (x1 - e1) + (e1 - x0a) * RiSmoothStep(e0, e1, (e1 + x0a) / 2);
            else I = x1 - x0;
        } else {
            double J;
            if (x0 < e1) J = (e2 - e1) + (e1 - x0a) * RiSmoothStep(e0, e1, (e1 + x0a) / 2);
            else if (x0 >= e2) J = 0;
            else J = e2 - x0;
            const double x0b = std::max(x0, e2);
            I = J + (x1 - x0b) * (1 - RiSmoothStep(e2, 1, (x0b + x1) / 2));
        }
        // The midpoint estimate can exceed the area of a full period, and the limit keeps the
        // subtraction for wrapped ranges from going negative. With the default profile, a
        // stretched range from 0.9 to 1.3 has fractions 0.9 and 0.3: the part between them has
        // area 0.45, leaving 0.05, and 0.05 / 0.4 gives a ring share of 0.125.
        I = std::min(I, rw);
        if (wraps) I = rw - I;
        c = (rw * F + I) / W;
    }
    std::memcpy(colour, d->wood, 3 * sizeof(double));
    blend(colour, d->ring, c);
}

// Grain over a footprint whose first point is p (axial coordinate a) and
// whose largest extent is L.
void grainOver(const WoodData *d, const double p[3], double a, double L, double colour[3]) {
    double g = grainAt(d, p, a);
    const double cells = L * d->inverseNoiseCell;
    // Beyond seven noise cells a single fleck sample would alias, so it is mixed with the average.
    // At 14 cells each counts half, and at exactly 7 there is no jump.
    if (cells > 7) { // fade = 7 / cells below 1
        const double fade = 7 / cells;
        g = fade * g + (1 - fade) * d->grainAverage;
    }
    blend(colour, d->grainColour, g);
}

RtShadingGlobals *currentGlobals() { return RiShaderGetGlobals(); }

RtStatus woodPoint(void *data, RtDouble colour[3]) {
    const auto *d = static_cast<const WoodData *>(data);
    RtShadingGlobals *g = currentGlobals();
    if (!g || !g->P) return REFUSED;
    double p[3];
    for (int i = 0; i < 3; ++i) p[i] = g->P[i] - d->centre[i];
    woodAt(d, p, colour);
    return 0;
}

// Takes the lowest and highest ring value over the sample points and averages the rings between
// them. Without usable sample points it falls back to the point sample.
RtStatus woodArea(void *data, RtDouble colour[3]) {
    const auto *d = static_cast<const WoodData *>(data);
    RtAAContext *context = RiAAContextGet();
    RtInt32 count = 0;
    RtDouble *points = nullptr;
    if (!context || RiAAContextGetSPPCoordsP(context, &count, &points) != 0 || count < 1 || !points)
        return woodPoint(data, colour);
    double lo = 0, hi = 0, box[2][3] = {}, first[3] = {}, firstAxial = 0;
    for (RtInt32 n = 0; n < count; ++n) {
        double p[3], a = 0;
        for (int i = 0; i < 3; ++i) p[i] = points[3 * n + i] - d->centre[i];
        const double v = ringValue(d, p, &a);
        if (n == 0) {
            lo = hi = v;
            std::memcpy(first, p, sizeof p);
            firstAxial = a;
            // The box uses the raw points without subtracting the centre, since only its extents
            // are needed.
            for (int i = 0; i < 3; ++i) box[0][i] = box[1][i] = points[i];
        } else {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            for (int i = 0; i < 3; ++i) {
                box[0][i] = std::min(box[0][i], points[3 * n + i]);
                box[1][i] = std::max(box[1][i], points[3 * n + i]);
            }
        }
    }
    filteredRings(d, lo, hi, colour);
    if (d->grain > 0) {
        const double L = std::max({box[1][0] - box[0][0], box[1][1] - box[0][1], box[1][2] - box[0][2]});
        grainOver(d, first, firstAxial, L, colour);
    }
    return 0;
}

// ---- Planks ---------------------------------------------------------------------

// Rounds a plank size in 1e-5 units to a 32-bit unsigned count.
RtNat32 roundedCount(double x) {
    const double v = x * 100000 + 0.5;
    // Negative values and NaN become 0, which plankReset refuses, and large ones saturate, because
    // converting an out-of-range double to an integer is undefined. A size of 0.12 gives 12000.
    if (!(v >= 0)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<RtNat32>(v);
}

bool spaceFloat(RtTextureSpace2D *space, RtInt32 id, double *out) {
    RtData v{};
    if (RiTextureSpace2DGetArg(space, id, &v) != 0 || v.type != RI_TYPE_FLOAT) return false;
    *out = v.u.d;
    return true;
}

// Checks the texture space, fixes the log's axis, then runs woodReset for the ring values before
// building the plank tables. Cell sizes are copied here, so a later change to the space's cell
// size needs another reset.
RtStatus plankReset(void *data) {
    auto *d = static_cast<WoodData *>(data);
    if (!d->space) return REFUSED;
    // Only a tiling texture space (kinds 1 to 4) has cells to lay planks in.
    RtData kind{};
    if (RiTextureSpace2DGetArg(d->space, 1, &kind) != 0 || kind.u.i32 < 1 || kind.u.i32 > 4) return REFUSED;
    double W = 0, H = 0;
    if (!spaceFloat(d->space, 2, &W) || !spaceFloat(d->space, 3, &H)) return REFUSED;
    const RtNat32 nw = roundedCount(H), nl = roundedCount(W);
    if (nw == 0 || nl == 0) return REFUSED; // no defined plank count

    // Planks always cut the log along x through the origin.
    const double centre[3] = {0, 0, 0}, direction[3] = {1, 0, 0};
    // Overwrites arguments 3 and 4. plankPoint returns coordinates relative to this origin, so the
    // plank samplers pass them on without subtracting a centre.
    std::memcpy(d->centre, centre, sizeof centre);
    std::memcpy(d->direction, direction, sizeof direction);
    const RtStatus st = woodReset(d);
    if (st != 0) return st;
    // The fixed seed is set right before the table is filled, so the brightnesses do not depend on
    // random numbers drawn earlier.
    RiRandomInitialise(5);
    for (double &f : d->factor) f = 1 - static_cast<double>(RiRandomFloat()) * d->variation * 0.8;
    d->meanFactor = 1 - d->variation * 0.4;
    // The log is 0.9 wide and 20 long in the units of the texture space. Planks 1 long and 0.1
    // wide give 9 across, 20 along and 180 per layer. A plank larger than the log still counts as
    // one.
    d->across = std::max<RtNat32>(1, 90000 / nw);
    d->along = std::max<RtNat32>(1, 2000000 / nl);
    d->perLayer = d->across * d->along;
    d->cellWidth = W;
    d->cellHeight = H;
    d->planksReady = 1;
    return 0;
}

// The point of the virtual log for plank i at cell-local (s, t).
void plankPoint(const WoodData *d, RtNat32 i, double s, double t, double p[3]) {
    // Planks fill a layer across first, then along, and then start the next layer 0.03 higher.
    // With 9 across, 180 per layer and a cell of 1 by 0.1, plank 200 is row 2, column 2 of layer
    // 1, so its middle lies at x = 2.5, y = 0.25, z = -0.42. Odd planks are shifted by a fifth of
    // their width.
    const RtNat32 m = i % d->perLayer;
    const double length = d->cellWidth, width = d->cellHeight;
    double x = (std::floor(static_cast<double>(m / d->across)) + s) * length;
    double y = (static_cast<double>(m % d->across) + 0.2 * static_cast<double>(i % 2) + t) * width;
    double z = std::floor(static_cast<double>(i / d->perLayer)) * 0.03 - 0.45;
    // y at the middle of the plank's width. It does not depend on t, so the correction below moves
    // all points of a plank together.
    const double yc = (0.5 - t) * width + y;
    const double m2 = 0.37 * std::fabs(z);
    // Moves a plank lying too near y = 0 out to 0.37 times its height distance from the axis and
    // reduces z by up to half. For plank 0 with width 0.1, yc is 0.05 and m2 is 0.1665, so y grows
    // by 0.1165 and z goes from -0.45 to about -0.382. yc is positive here, so m2 is never zero in
    // the division.
    if (yc < m2) {
        y += m2 - yc;
        z = (1 - 0.5 * yc / m2) * z;
    }
    p[0] = x;
    p[1] = y;
    p[2] = z;
}

RtStatus plankPoint(void *data, RtDouble colour[3]) {
    const auto *d = static_cast<const WoodData *>(data);
    RtShadingGlobals *g = currentGlobals();
    if (!d->planksReady || !d->space || !g) return REFUSED;
    double S = 1, G = 0;
    if (!spaceFloat(d->space, 11, &S) || !spaceFloat(d->space, 6, &G) || !(S >= 1e-6)) return REFUSED;
    // The transform works in place: s and t go in as scaled surface coordinates and come out local
    // to the cell, with the plank index in tile.
    double s = g->s / S, t = g->t / S;
    RtInt32 tile = 0;
    if (RiTextureSpace2DTransform(d->space, &s, &t, &tile, nullptr, nullptr, nullptr, nullptr) != 0) return REFUSED;
    // Half the groove width as a fraction of the cell in each direction. A groove of 0.02 in a
    // cell of 1 by 0.1 gives 0.01 and 0.1, so wood covers s from 0.01 to 0.99 and t from 0.1 to
    // 0.9.
    const double gs = G / (2 * d->cellWidth), gt = d->cellWidth * gs / d->cellHeight;
    if (gs <= s && s <= 1 - gs && gt <= t && t <= 1 - gt) {
        // The unsigned conversion keeps the modulo below inside the factor table even for a
        // negative tile number.
        const RtNat32 i = static_cast<RtNat32>(tile);
        double p[3];
        plankPoint(d, i, s, t, p);
        woodAt(d, p, colour);
        const double f = d->factor[i % PLANK_FACTORS];
        for (int k = 0; k < 3; ++k) colour[k] *= f;
    } else
        std::memcpy(colour, d->groove, 3 * sizeof(double));
    return 0;
}

// The random brightness of plank i, pulled towards the mean as the filter
// scale v of a wide footprint falls below 1.
double plankBrightness(const WoodData *d, RtNat32 i, double v) {
    // At v = 1 the plank keeps its own factor, at 0 it has the mean. A factor of 0.92 with mean
    // 0.96 and v = 0.5 gives 0.94.
    return (d->factor[i % PLANK_FACTORS] - d->meanFactor) * v + d->meanFactor;
}

void scaleColour(double colour[3], double k) {
    for (int i = 0; i < 3; ++i) colour[i] *= k;
}

// Wood filtered over the box of extents size centred on p (relative to the
// trunk centre): the ring values at the corners of the lower face, and of
// the upper face when the box has depth, give the range of rings.
void boxFilteredWood(const WoodData *d, const double p[3], const double size[3], double colour[3]) {
    static const double corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                        {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    double first[3];
    for (int i = 0; i < 3; ++i) first[i] = p[i] - size[i] / 2;
    // A box without depth needs only the lower face, since the upper corners would repeat the same
    // points.
    const int count = size[2] > 0 ? 8 : 4;
    double lo = 0, hi = 0, firstAxial = 0;
    for (int n = 0; n < count; ++n) {
        double q[3];
        for (int i = 0; i < 3; ++i) q[i] = first[i] + corner[n][i] * size[i];
        // Corner 0 is the point first itself, so its axial coordinate is the one that grainOver
        // needs.
        const double v = ringValue(d, q, n == 0 ? &firstAxial : nullptr);
        lo = n == 0 ? v : std::min(lo, v);
        hi = n == 0 ? v : std::max(hi, v);
    }
    filteredRings(d, lo, hi, colour);
    if (d->grain > 0) grainOver(d, first, firstAxial, std::max({size[0], size[1], size[2]}), colour);
}

// The plank area sample: the tiling layout's footprint query gives the
// footprint's corners in the centre cell, its share of the groove and how
// far it reaches into the nearest neighbouring plank. The query runs on a
// work record of this call's own, so the texture space's own record is left
// alone and concurrent samplers do not share results.
RtStatus plankArea(void *data, RtDouble colour[3]) {
    const auto *d = static_cast<const WoodData *>(data);
    if (!d->planksReady || !d->space) return REFUSED;
    ShTiling *tiling = d->space->family == 0 ? d->space->tiling : nullptr;
    // Starts zeroed and is filled by the footprint query. If the space is not a tiling or the
    // query yields no corners, the point sample takes over.
    ShTilingWork work{};
    if (!tiling || !tiling->lookup || shTilingFootprint(tiling, &work) != 0 || work.cornerCount == 0)
        return plankPoint(data, colour);
    // A footprint lying wholly in the groove needs no wood evaluation.
    if (work.grooveCoverage == 1) {
        std::memcpy(colour, d->groove, 3 * sizeof(double));
        return 0;
    }
    const RtNat32 plank = static_cast<RtNat32>(work.tile);
    const double v = work.filterScale;
    const double W = d->cellWidth, H = d->cellHeight;
    if (work.edgeWeight < 0.001) {
        // Within one plank: the rings over the corners of the footprint.
        const RtInt32 n = std::min<RtInt32>(work.cornerCount, 4);
        double lo = 0, hi = 0, first[3] = {}, firstAxial = 0;
        double sLo = 0, sHi = 0, tLo = 0, tHi = 0;
        for (RtInt32 k = 0; k < n; ++k) {
            double p[3], a = 0;
            plankPoint(d, plank, work.cornerS[k], work.cornerT[k], p);
            const double r = ringValue(d, p, &a);
            if (k == 0) {
                lo = hi = r;
                std::memcpy(first, p, sizeof p);
                firstAxial = a;
                sLo = sHi = work.cornerS[k];
                tLo = tHi = work.cornerT[k];
            } else {
                lo = std::min(lo, r);
                hi = std::max(hi, r);
                sLo = std::min(sLo, work.cornerS[k]);
                sHi = std::max(sHi, work.cornerS[k]);
                tLo = std::min(tLo, work.cornerT[k]);
                tHi = std::max(tHi, work.cornerT[k]);
            }
        }
        filteredRings(d, lo, hi, colour);
        if (d->grain > 0) grainOver(d, first, firstAxial, std::max(sHi - sLo, tHi - tLo), colour);
        scaleColour(colour, plankBrightness(d, plank, v));
    } else {
        // Reaching past an edge: the box-filtered plank at the centre, blended
        // with the neighbouring plank beyond the nearest edge.
        const double size[3] = {W * work.along, H * work.across, 0};
        double p[3];
        plankPoint(d, plank, work.localS, work.localT, p);
        boxFilteredWood(d, p, size, colour);
        scaleColour(colour, plankBrightness(d, plank, v));
        if (work.edgeWeight > 0.001 && work.nearestEdge >= 1 && work.nearestEdge <= 4) {
            double s = work.centreS, t = work.centreT;
            // Steps from the footprint centre past the nearest edge by half the footprint width,
            // but at most one cell, so that the lookup lands in the adjoining plank.
            switch (work.nearestEdge) {
            case 1: s += std::min(work.widthS / 2, W); break;
            case 2: s -= std::min(work.widthS / 2, W); break;
            case 3: t += std::min(work.widthT / 2, H); break;
            default: t -= std::min(work.widthT / 2, H); break;
            }
            // A second work record keeps the edge weight and groove coverage in work intact for
            // the blends that follow.
            ShTilingWork beyond{};
            RtInt32 tile = 0;
            tiling->lookup(tiling, &beyond, &s, &t, &tile, nullptr, nullptr, nullptr, nullptr);
            const RtNat32 neighbour = static_cast<RtNat32>(tile);
            double q[3], other[3];
            plankPoint(d, neighbour, s, t, q);
            boxFilteredWood(d, q, size, other);
            scaleColour(other, plankBrightness(d, neighbour, v));
            blend(colour, other, work.edgeWeight);
        }
    }
    if (work.grooveCoverage > 0) {
        // Mixed in last, so the plank brightness does not alter the groove colour, just as in the
        // point sample. A coverage of 0.25 keeps three quarters of the wood colour.
        const double keep = 1 - work.grooveCoverage;
        for (int i = 0; i < 3; ++i) colour[i] = d->groove[i] + keep * (colour[i] - d->groove[i]);
    }
    return 0;
}

} // namespace

// The two tables differ only in reset, point and area methods.
const RtPatternMethods RiPatternWoodMethods = {createData, shPatternFreeData, copyData, woodReset,
                                               getArg,     setArg,      woodPoint, woodArea};
// The member type of the table selects the plankPoint overload that takes the record and a colour.
const RtPatternMethods RiPatternPlanksMethods = {createData, shPatternFreeData, copyData,  plankReset,
                                                 getArg,     setArg,      plankPoint, plankArea};
