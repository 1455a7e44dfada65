// Emission sets: creation, copying and destruction of intensity tables,
// pre-processing onto the regular Type C grid, the table sampler that the
// pre-processing uses, the bilinear grid lookup used while rendering, and
// conversion to and from kernel images.
//
// Set records come from the module's free list 0x4C0001, made at module
// start; before it exists (module not started, or terminated) every
// operation declines with null or a status.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "quarn/riemission.h"
#include "quarn/rimemman.h"
#include "quarn/risystem.h"

namespace {

// Null both before the pool is made and after it is destroyed. newRecord and RiEmissionSetDestroy
// test it, so set creation, copying and destruction all decline outside that span.
RtFreeList *g_setPool = nullptr; // free list of set records
bool g_setPoolMade = false;      // records that the pool was created

constexpr double kDegree = M_PI / 180.0;

constexpr RtStatus kRefused = RI_SEVERITY_ERROR | RI_NOTHING;   // 0x40000012
constexpr RtStatus kBadSampling = RI_SEVERITY_ERROR | 0x102u;   // 0x40000102

// Pre-processing never builds a grid of more values than this: a table whose
// smallest angle step is tiny would otherwise ask for an enormous grid.
constexpr uint64_t kMaxGridValues = 10000000ull;

void errorDiagnostic(RtInt32 number) {
    RiDiagnosticBegin(RI_SEVERITY_ERROR, number, RI_MODULE_PROSHADERS);
    RiDiagnosticEnd();
}

// Reports the failure as a warning and hands the given status straight back, so
// RiEmissionSetPreProcess can report and return in one statement. It is also used with a null set.
RtStatus preProcessFailure(const RtEmissionSet *set, RtStatus status) {
    RiDiagnosticBegin(RI_SEVERITY_WARNING, RI_DIAG_EMISSION_PREPROCESS, RI_MODULE_PROSHADERS);
    RiDiagnosticGenericPtr(set);
    RiDiagnosticEnd();
    return status;
}

// The caller owns the result. Null means the allocation failed; with a null source the block comes
// back with its contents unset.
RtDouble *copyArray(const RtDouble *source, size_t count) {
    auto *copy = static_cast<RtDouble *>(RiAllocate(sizeof(RtDouble) * count));
    if (copy && source) std::memcpy(copy, source, sizeof(RtDouble) * count);
    return copy;
}

// Clearing the pointers afterwards keeps a record from holding freed arrays.
void freeArrays(RtEmissionSet *set) {
    RiDeallocate(set->horizontalAngles);
    RiDeallocate(set->verticalAngles);
    RiDeallocate(set->values);
    set->horizontalAngles = set->verticalAngles = set->values = nullptr;
}

// A record from the pool, zeroed; null before the module's start.
RtEmissionSet *newRecord() {
    if (!g_setPool) return nullptr;
    auto *set = static_cast<RtEmissionSet *>(RiFreeListAllocate(g_setPool));
    if (set) std::memset(set, 0, sizeof *set);
    return set;
}

// The arrays go first, because their pointers live in the record that is then handed back to the
// pool.
void releaseRecord(RtEmissionSet *set) {
    freeArrays(set);
    RiFreeListDeallocate(g_setPool, set);
}

bool typeAorB(RtNat32 flags) { return (flags & (RI_EMISSION_TYPE_A | RI_EMISSION_TYPE_B)) != 0; }

// Angles strictly increasing and in the frame of the flags.
bool anglesValid(const RtDouble *angles, RtNat32 count, RtNat32 flags) {
    for (RtNat32 i = 0; i < count; ++i) {
        const double a = angles[i];
        // Both range tests are negated comparisons so that a NaN angle fails them. Type A and B
        // angles must lie in -90 to 90; other angles need only be non-negative, with no upper
        // limit checked here.
        if (typeAorB(flags) ? !(a >= -90.0 && a <= 90.0) : !(a >= 0.0)) return false;
        if (i > 0 && !(a > angles[i - 1])) return false;
    }
    return true;
}

// The smallest step of an angle list over the range (180 vertical, 360
// horizontal): the first angle when it lies inside the range, the gap from
// the last angle to the range's end, and every non-zero neighbour difference.
double smallestStep(const RtDouble *angles, RtNat32 count, double range) {
    // Angles 0, 10, 15, 90 over 180 start at 180, drop to 90 for the tail, then to 10 and 5, so
    // the step is 5. The list must hold at least one angle.
    double step = range;
    if (angles[0] > 0.0 && angles[0] < range) step = angles[0];
    const double tail = range - angles[count - 1];
    if (tail > 0.0 && tail < step) step = tail;
    for (RtNat32 i = 1; i < count; ++i) {
        const double d = std::fabs(angles[i] - angles[i - 1]);
        if (d != 0.0 && d < step) step = d;
    }
    return step;
}

// Grid points over the range for a step: floor(range / step) + 1, and one
// more when the last one falls noticeably short of the range's end.
uint64_t gridCount(double step, double range) {
    const double whole = std::floor(range / step);
    uint64_t n = (uint64_t)whole + 1;
    // A step of 5 over 180 gives 36 whole steps and 37 points. A step of 7 gives 25 whole steps
    // reaching 175; the 5 left exceed 0.07, so 26 points become 27. The same test restores the end
    // point when rounding makes the quotient fall just below a whole number.
    if (range - whole * step > 0.01 * step) ++n;
    return n;
}

// The tolerance grows with the angles: about 0.001 degrees near 0 and about 0.18 degrees near 90.
bool agree(double a, double b) { return std::fabs(a - b) < (std::fabs(a) + std::fabs(b) + 1.0) * 0.001; }

// One neighbour of a direction in an angle list: its angle, and its index in
// the list, or -1 when it stands in for a missing one (value 0, or a wrapped
// plane chosen by the caller).
struct Neighbour {
    double angle;
    // Callers must test for -1 before using this as an array index; RiEmissionSetSample does so
    // for vertical neighbours and replaces missing horizontal ones.
    long index;
};

// Finds the neighbours of x (which may snap to the first or last angle).
// Answers whether each neighbour exists in the list.
void neighbours(const RtDouble *angles, RtNat32 count, double &x, Neighbour &lo, Neighbour &hi, bool &haveLo,
                bool &haveHi) {
    // The list needs at least two angles, since snapping to an end takes the entry beside it as
    // the other neighbour.
    const long last = (long)count - 1;
    haveLo = haveHi = true;
    if (x <= angles[0]) {
        if (agree(x, angles[0])) {
            // x is changed in the caller too, so the interpolation weight computed from it comes
            // out as exactly 0 here, or 1 at the far end, rather than slightly outside that range.
            x = angles[0];
            lo = {angles[0], 0};
            hi = {angles[1], 1};
        } else {
            haveLo = false;
            lo = {0.0, -1};
            hi = {angles[0], 0};
        }
        return;
    }
    long c = 0;
    while (c < last && angles[c + 1] < x) ++c;
    // The search stops at the last entry only when x lies beyond it. An x equal to a listed angle
    // ends with that angle as the upper neighbour.
    if (c == last) {
        if (agree(x, angles[last])) {
            x = angles[last];
            lo = {angles[last - 1], last - 1};
            hi = {angles[last], last};
        } else {
            haveHi = false;
            lo = {angles[last], last};
            hi = {0.0, -1};
        }
        return;
    }
    lo = {angles[c], c};
    hi = {angles[c + 1], c + 1};
}

// The direction (C, gamma) in degrees expressed in the table's frame.
void toTableFrame(double c, double gamma, RtNat32 type, double &h, double &v) {
    if (type != RI_EMISSION_TYPE_A && type != RI_EMISSION_TYPE_B) {
        h = c;
        v = gamma;
        return;
    }
    const double sc = std::sin(c * kDegree), cc = std::cos(c * kDegree);
    const double sg = std::sin(gamma * kDegree), cg = std::cos(gamma * kDegree);
    const double sv = type == RI_EMISSION_TYPE_A ? sc * sg : sg * cc;
    const double sine = type == RI_EMISSION_TYPE_A ? sg * cc : sg * sc;
    // Rounding can push the product slightly past 1 in size, where asin would answer NaN; the
    // ratio below is clamped for acos for the same reason.
    const double vr = std::asin(std::fmax(-1.0, std::fmin(1.0, sv)));
    const double cv = std::cos(vr);
    // At v = 90 or -90 the horizontal angle is undefined and the divisor vanishes, so the ratio is
    // fixed at 1, which gives h = 0.
    double ratio = std::fabs(cv) > 1e-12 ? cg / cv : 1.0;
    ratio = std::fmax(-1.0, std::fmin(1.0, ratio));
    double hd = std::acos(ratio) / kDegree;
    // acos covers only 0 to 180, so the sign of the sine picks the other half: 60 with a negative
    // sine becomes 300. Zero is left alone so that it does not turn into 360.
    if (sine < 0.0 && hd > 0.0) hd = 360.0 - hd;
    if (hd >= 360.0) hd -= 360.0;
    h = hd;
    v = vr / kDegree;
}

} // namespace

extern "C" {

RtStatus RiEmissionSetPoolCreate(void) {
    if (g_setPoolMade) return kRefused;
    g_setPool = RiFreeListCreate(RI_FREELIST_EMISSION_SETS, sizeof(RtEmissionSet));
    if (!g_setPool) return RI_ERR_ALLOC;
    g_setPoolMade = true;
    return RI_OK;
}

// Sets must be destroyed before this call: afterwards RiEmissionSetDestroy refuses them, and their
// arrays, which are allocated outside the pool, stay allocated.
RtStatus RiEmissionSetPoolDestroy(void) {
    if (!g_setPoolMade) return kRefused;
    const RtStatus status = RiFreeListDestroy(g_setPool);
    g_setPool = nullptr;
    g_setPoolMade = false;
    return status;
}

// Checks the counts, then the pointers, then the angles, and only afterwards takes a record. The
// arrays are copied, so the caller keeps its own. Refused counts, pointers or angles raise a
// diagnostic; too many values, a missing pool and failed allocations answer null without one from
// here.
RtEmissionSet *RiEmissionSetCreate(RtNat32 horizontalCount, const RtDouble *horizontalAngles, RtNat32 verticalCount,
                                   const RtDouble *verticalAngles, const RtDouble *values, RtNat32 flags) {
    if (verticalCount < 2) {
        errorDiagnostic(RI_DIAG_EMISSION_FEW_VERTICAL);
        return nullptr;
    }
    if (horizontalCount < 2 && verticalCount < 3) {
        errorDiagnostic(RI_DIAG_EMISSION_FEW_ANGLES);
        return nullptr;
    }
    // Zero and one both mean a single plane that serves every horizontal angle. Its horizontal
    // angles are neither checked nor stored, so the set's horizontalAngles stays null.
    if (horizontalCount < 2) horizontalCount = 1;
    // Without the arrays there is nothing to check or copy.
    if (!verticalAngles || !values || (horizontalCount > 1 && !horizontalAngles)) {
        errorDiagnostic(RI_DIAG_EMISSION_BAD_ANGLES);
        return nullptr;
    }
    if ((horizontalCount > 1 && !anglesValid(horizontalAngles, horizontalCount, flags)) ||
        !anglesValid(verticalAngles, verticalCount, flags)) {
        errorDiagnostic(RI_DIAG_EMISSION_BAD_ANGLES);
        return nullptr;
    }
    // The product is formed in 64 bits because valueCount holds 32: 65536 by 65536 would otherwise
    // wrap to 0.
    const uint64_t valueCount = (uint64_t)horizontalCount * verticalCount;
    if (valueCount > UINT32_MAX) return nullptr;
    RtEmissionSet *set = newRecord();
    if (!set) return nullptr;
    set->horizontalCount = horizontalCount;
    set->verticalCount = verticalCount;
    set->valueCount = (RtNat32)valueCount;
    set->flags = flags;
    set->verticalAngles = copyArray(verticalAngles, verticalCount);
    set->values = copyArray(values, valueCount);
    if (horizontalCount > 1) set->horizontalAngles = copyArray(horizontalAngles, horizontalCount);
    // The record was zeroed when taken, so any array that could not be made is null when the
    // record is released.
    if (!set->verticalAngles || !set->values || (horizontalCount > 1 && !set->horizontalAngles)) {
        releaseRecord(set);
        return nullptr;
    }
    return set;
}

RtStatus RiEmissionSetDestroy(RtEmissionSet *set) {
    if (!set || !g_setPool) return kRefused;
    releaseRecord(set);
    return RI_OK;
}

RtEmissionSet *RiEmissionSetCopy(const RtEmissionSet *set) {
    if (!set) return nullptr;
    RtEmissionSet *copy = newRecord();
    if (!copy) return nullptr;
    *copy = *set;
    // The structure copy brought over the source's array pointers. Each must be replaced before
    // the copy can be released, or releasing it would free arrays the source still uses.
    copy->horizontalAngles = nullptr;
    copy->verticalAngles = copyArray(set->verticalAngles, set->verticalCount);
    copy->values = copyArray(set->values, set->valueCount);
    if (set->horizontalAngles) copy->horizontalAngles = copyArray(set->horizontalAngles, set->horizontalCount);
    if (!copy->verticalAngles || !copy->values || (set->horizontalAngles && !copy->horizontalAngles)) {
        releaseRecord(copy);
        return nullptr;
    }
    return copy;
}

// Hands out the set's own arrays, not copies. They stay valid until the set is destroyed or
// RiEmissionSetPreProcess replaces them, and horizontalAngles is null for a single plane. Any
// output pointer may be null.
RtStatus RiEmissionSetEnquire(const RtEmissionSet *set, RtNat32 *horizontalCount, RtDouble **horizontalAngles,
                              RtNat32 *verticalCount, RtDouble **verticalAngles, RtDouble **values, RtNat32 *flags) {
    if (!set) return kRefused;
    if (horizontalCount) *horizontalCount = set->horizontalCount;
    if (horizontalAngles) *horizontalAngles = set->horizontalAngles;
    if (verticalCount) *verticalCount = set->verticalCount;
    if (verticalAngles) *verticalAngles = set->verticalAngles;
    if (values) *values = set->values;
    if (flags) *flags = set->flags;
    return RI_OK;
}

RtStatus RiEmissionSetDebug(void) { return RI_OK; }

// Samples the original table at a direction given in degrees. The direction is moved into the
// table's frame, folded into the horizontal span the table covers by symmetry, and interpolated
// between two vertical and two horizontal neighbours.
RtDouble RiEmissionSetSample(const RtEmissionSet *set, RtDouble c, RtDouble gamma, RtNat32 type) {
    if (!set || !set->verticalAngles || !set->values || set->verticalCount < 2) return 0.0;
    double h, v;
    toTableFrame(c, gamma, type, h, v);
    if (v > 180.0) v -= 180.0;
    if (h > 360.0) h -= 360.0;

    const RtDouble *va = set->verticalAngles;
    const RtNat32 nv = set->verticalCount;
    // Directions outside the table's vertical span emit nothing, and the negated test sends NaN
    // the same way. The 0.001 slack keeps a direction that misses an end angle only by rounding.
    if (!(v >= va[0] - 0.001 && v <= va[nv - 1] + 0.001)) return 0.0;
    const double vLowBound = va[0] >= 90.0 ? 90.0 : 0.0;
    const double vHighBound = va[nv - 1] <= 90.0 ? 90.0 : 180.0;
    Neighbour vlo, vhi;
    bool haveVlo, haveVhi;
    neighbours(va, nv, v, vlo, vhi, haveVlo, haveVhi);
    if (!haveVlo) vlo.angle = vLowBound;
    if (!haveVhi) vhi.angle = vHighBound;
    // Neighbours this close would make the division below unstable, so the answer is 0.
    if (agree(vlo.angle, vhi.angle)) return 0.0;
    // With neighbours at 10 and 20 and v = 12.5, t is 0.25; values 100 and 50 then give 87.5.
    const double t = (v - vlo.angle) / (vhi.angle - vlo.angle);
    // The value of a plane at v, by t between the vertical neighbours.
    auto atV = [&](long plane) {
        const RtDouble *row = set->values + (size_t)plane * nv;
        const double a = vlo.index >= 0 ? row[vlo.index] : 0.0;
        const double b = vhi.index >= 0 ? row[vhi.index] : 0.0;
        return a + t * (b - a);
    };
    if (set->horizontalCount < 2 || !set->horizontalAngles) return atV(0);

    const RtDouble *ha = set->horizontalAngles;
    const RtNat32 nh = set->horizontalCount;
    const double h0 = ha[0], hN = ha[nh - 1];
    double lower, upper;
    if (h0 < 0.0) {
        // The table runs on both sides of 0, so angles from 270 up are made negative first: 300
        // becomes -60. What remains above 90 lies behind the table; Types A and B give 0 there,
        // other types mirror it, 120 becoming 60.
        lower = -90.0;
        upper = 90.0;
        if (h >= 270.0) h -= 360.0;
        if (h > 90.0) {
            if (type == RI_EMISSION_TYPE_A || type == RI_EMISSION_TYPE_B) return 0.0;
            h = 180.0 - h;
        }
    } else if (h0 >= 90.0) {
        // The table covers the half from 90 to 270, and the other half is mirrored onto it: 30
        // becomes 150 and 300 becomes 240.
        lower = 90.0;
        upper = 270.0;
        if (h < 90.0) h = 180.0 - h;
        if (h > 270.0) h = 540.0 - h;
    } else {
        lower = 0.0;
        if (hN > 180.0) {
            upper = 360.0;
        } else if (hN > 90.0) {
            // The last plane tells how much symmetry is implied. Past 180 the table is a full
            // circle and h is kept; past 90 it is a half, so 200 reads as 160.
            upper = 180.0;
            if (h > 180.0) h = 360.0 - h;
        } else {
            // A quarter table needs both mirrorings, in this order: 250 becomes 110, then 70.
            upper = 90.0;
            if (h > 180.0) h = 360.0 - h;
            if (h > 90.0) h = 180.0 - h;
        }
    }
    Neighbour hlo, hhi;
    bool haveHlo, haveHhi;
    neighbours(ha, nh, h, hlo, hhi, haveHlo, haveHhi);
    // The distance from the last plane across the seam to the first. With planes at 0, 90, 180 and
    // 270 it is 90, so h = 300 lies between plane 3 at 270 and plane 0 standing at 360, with
    // weight 1/3.
    const double gap = (upper - hN) + (h0 - lower);
    if (!haveHhi) hhi = {gap > 0.0 ? hN + gap : upper, 0};
    if (!haveHlo) hlo = {gap > 0.0 ? h0 - gap : lower, (long)nh - 1};
    if (agree(hlo.angle, hhi.angle)) return 0.0;
    const double w = (h - hlo.angle) / (hhi.angle - hlo.angle);
    const double a = atV(hlo.index), b = atV(hhi.index);
    return a + w * (b - a);
}

// Resamples the table in place onto an evenly spaced Type C grid, so that RiEmissionSetLookup can
// find its cell by division instead of searching. On failure the set is left as it was.
RtStatus RiEmissionSetPreProcess(RtEmissionSet *set) {
    if (!set) return preProcessFailure(set, kRefused);
    // The type bits stay set after conversion, so a second pass would read a Type C grid as if it
    // were still in the Type A or B frame.
    if (set->flags & RI_EMISSION_PREPROCESSED) return RI_OK;
    RtNat32 type = RI_EMISSION_TYPE_C;
    if (set->flags & RI_EMISSION_TYPE_A)
        type = RI_EMISSION_TYPE_A;
    else if (set->flags & RI_EMISSION_TYPE_B)
        type = RI_EMISSION_TYPE_B;

    const bool onePlane = set->horizontalCount < 2 || !set->horizontalAngles;
    const double dv = smallestStep(set->verticalAngles, set->verticalCount, 180.0);
    const double dh = onePlane ? -1.0 : smallestStep(set->horizontalAngles, set->horizontalCount, 360.0);
    const uint64_t nv = gridCount(dv, 180.0);
    const uint64_t nh = onePlane ? 1 : gridCount(dh, 360.0);
    // Steps of 1 degree give 181 by 361, or 65341 values; steps of 0.05 would give 3601 by 7201,
    // nearly 26 million, and are refused.
    if (nv * nh > kMaxGridValues) return preProcessFailure(set, RI_ERR_ALLOC);

    // Everything is allocated before the set is touched, which is what lets a failure leave it
    // intact.
    auto *values = static_cast<RtDouble *>(RiAllocate(sizeof(RtDouble) * nh * nv));
    RtDouble *hAngles = nullptr, *vAngles = nullptr;
    const bool newH = !onePlane && nh != set->horizontalCount;
    const bool newV = nv != set->verticalCount;
    if (newH) hAngles = static_cast<RtDouble *>(RiAllocate(sizeof(RtDouble) * nh));
    if (newV) vAngles = static_cast<RtDouble *>(RiAllocate(sizeof(RtDouble) * nv));
    if (!values || (newH && !hAngles) || (newV && !vAngles)) {
        RiDeallocate(values);
        RiDeallocate(hAngles);
        RiDeallocate(vAngles);
        return preProcessFailure(set, RI_ERR_ALLOC);
    }

    double plane = 0.0;
    for (uint64_t i = 0; i < nh; ++i) {
        double vertical = 0.0;
        for (uint64_t j = 0; j < nv; ++j) {
            values[i * nv + j] = RiEmissionSetSample(set, onePlane ? 0.0 : plane, vertical, type);
            if (newV && i == 0) vAngles[j] = vertical;
            vertical += dv;
        }
        if (newH) hAngles[i] = plane;
        if (!onePlane) plane += dh;
    }

    // The old values can go only now, since every sample in the loop above was read from them.
    RiDeallocate(set->values);
    set->values = values;
    if (newH) {
        RiDeallocate(set->horizontalAngles);
        set->horizontalAngles = hAngles;
    }
    if (newV) {
        RiDeallocate(set->verticalAngles);
        set->verticalAngles = vAngles;
    }
    set->horizontalCount = (RtNat32)nh;
    set->verticalCount = (RtNat32)nv;
    set->valueCount = (RtNat32)(nh * nv);
    // The steps are stored in radians. A single plane gets a negative horizontal step, which
    // RiEmissionSetLookup treats as having no horizontal variation.
    set->horizontalStep = dh * kDegree;
    set->verticalStep = dv * kDegree;
    set->flags |= RI_EMISSION_PREPROCESSED;
    return RI_OK;
}

// Takes angles in radians, to match the stored steps. A set has no vertical step until
// RiEmissionSetPreProcess or RiEmissionSetFromImage gives it one, and until then the answer is 0.
RtDouble RiEmissionSetLookup(const RtEmissionSet *set, RtDouble h, RtDouble v) {
    if (!set || !set->values || set->verticalCount < 2 || !(set->verticalStep > 0.0)) return 0.0;
    const RtNat32 nv = set->verticalCount;
    // Grid coordinates; angles outside the grid (and NaN) clamp to its first
    // or last cell. x - e equals (v - e x step) / step.
    double x = v / set->verticalStep;
    x = x > 0.0 ? x : 0.0;
    x = x < nv - 1 ? x : nv - 1;
    RtNat32 e = (RtNat32)x;
    // The cell index stops at nv - 2 so that e + 1 stays inside the row. At the last grid line, x
    // = nv - 1, this leaves f = 1 and so selects the last value.
    e = e < nv - 2 ? e : nv - 2;
    double f = x - e;
    f = f < 0.0001 ? 0.0 : f;
    const RtDouble *values = set->values;
    if (set->horizontalCount < 2 || !(set->horizontalStep > 0.0)) return values[e] + f * (values[e + 1] - values[e]);

    const RtNat32 nh = set->horizontalCount;
    double y = h / set->horizontalStep;
    y = y > 0.0 ? y : 0.0;
    y = y < nh - 1 ? y : nh - 1;
    RtNat32 m = (RtNat32)y;
    m = m < nh - 2 ? m : nh - 2;
    const double w = y - m;
    const RtDouble *p0 = values + (size_t)m * nv, *p1 = p0 + nv;
    const double a = p0[e] + f * (p0[e + 1] - p0[e]);
    const double b = p1[e] + f * (p1[e + 1] - p1[e]);
    return a + w * (b - a);
}

// One row per horizontal plane and one column per vertical angle, with the value in the first of
// three floats. Flags and power travel as attributes, and the exact angles as sample positions.
RtStatus RiEmissionSetToImage(const RtEmissionSet *set, RtImage **image) {
    if (!set || !image) return kRefused;
    *image = nullptr;
    RtImage *img = RiFloatImageCreate();
    if (!img) return RI_ERR_ALLOC;
    RtData extras{};
    extras.type = RI_TYPE_NAT32;
    extras.u.n32 = set->flags;
    RtData power{};
    power.type = RI_TYPE_FLOAT;
    power.u.d = set->power;
    const RtNat32 nv = set->verticalCount, nh = set->horizontalCount;
    img->samplingType = 2;
    img->width = nv;
    img->height = nh;
    // Four bounds come first, then the vertical angles, then the horizontal ones.
    // RiEmissionSetFromImage reads the angles back from these same offsets.
    img->sampleCount = nv + nh + 4;
    img->samples = static_cast<RtSingle *>(RiAllocate(sizeof(RtSingle) * img->sampleCount));
    if (RiImageSetAttribute(img, RI_EMISSION_ATTR_EXTRAS, &extras) != RI_OK ||
        RiImageSetAttribute(img, RI_EMISSION_ATTR_POWER, &power) != RI_OK || !img->samples ||
        RiImageAllocateData(img) != RI_OK || !img->data) {
        RiImageDestroy(img);
        return RI_ERR_ALLOC;
    }
    for (RtNat32 h = 0; h < nh; ++h) {
        for (RtNat32 v = 0; v < nv; ++v) {
            float rgb[3] = {(float)set->values[(size_t)h * nv + v], 0.0f, 0.0f};
            std::memcpy(img->data + (size_t)h * img->rowSize + (size_t)v * sizeof rgb, rgb, sizeof rgb);
        }
    }
    const bool typeC = (set->flags & RI_EMISSION_TYPE_C) != 0;
    const float bounds[4] = {typeC ? 0.0f : -90.0f, typeC ? 360.0f : 90.0f, typeC ? 0.0f : -90.0f,
                             typeC ? 180.0f : 90.0f};
    std::memcpy(img->samples, bounds, sizeof bounds);
    for (RtNat32 v = 0; v < nv; ++v) img->samples[4 + v] = (RtSingle)set->verticalAngles[v];
    for (RtNat32 h = 0; h < nh; ++h)
        img->samples[4 + nv + h] = set->horizontalAngles ? (RtSingle)set->horizontalAngles[h] : 0.0f;
    *image = img;
    return RI_OK;
}

RtStatus RiEmissionSetFromImage(RtImage *image, RtEmissionSet **set) {
    if (!image || !set) return kRefused;
    *set = nullptr;
    // An image without the flags attribute is taken as an already regular grid, so
    // RiEmissionSetPreProcess will leave it alone.
    RtNat32 flags = RI_EMISSION_PREPROCESSED;
    RtData attr{};
    if (RiImageGetAttribute(image, RI_EMISSION_ATTR_EXTRAS, &attr) == RI_OK) flags = attr.u.n32;
    if (image->samplingType != 1 && image->samplingType != 2) return kBadSampling;
    const RtNat32 width = image->width, height = image->height;
    // An empty image is not an error: the status is OK while the set stays null, so callers must
    // check both.
    if ((uint64_t)width * height == 0) return RI_OK;

    // The pixels and the sample positions must cover the image's size: an
    // image that claims more than it holds makes no set.
    const RtNat32 stride = image->bitsPerPixel / 8;
    const bool floats = image->format == RI_IMAGE_FORMAT_FLOAT;
    const RtNat32 need = floats ? (RtNat32)sizeof(float) : 1;
    // The last pixel of a row needs only its first channel. With 37 columns of 12 bytes, a row
    // must hold at least 36 x 12 + 4 = 436 bytes. The empty case has already returned, so width -
    // 1 cannot wrap.
    if (image->format > RI_IMAGE_FORMAT_FLOAT || !image->data || stride < need ||
        (uint64_t)image->rowSize < (uint64_t)(width - 1) * stride + need ||
        (uint64_t)width * height > kMaxGridValues)
        return RI_ERR_ALLOC;
    if (image->samplingType == 2 && (!image->samples || (uint64_t)image->sampleCount < 4ull + width + height))
        return RI_ERR_ALLOC;

    const size_t count = (size_t)width * height;
    auto *values = static_cast<RtDouble *>(RiAllocate(sizeof(RtDouble) * count));
    auto *vAngles = static_cast<RtDouble *>(RiAllocate(sizeof(RtDouble) * width));
    auto *hAngles = static_cast<RtDouble *>(RiAllocate(sizeof(RtDouble) * height));
    RtStatus status = RI_ERR_ALLOC;
    if (values && vAngles && hAngles) {
        for (RtNat32 h = 0; h < height; ++h) {
            const RtNat8 *row = image->data + (size_t)h * image->rowSize;
            for (RtNat32 v = 0; v < width; ++v) {
                const RtNat8 *pixel = row + (size_t)v * stride;
                float f;
                if (floats)
                    std::memcpy(&f, pixel, sizeof f);
                // Only the first channel counts; byte formats give their raw 0 to 255, unscaled.
                values[(size_t)h * width + v] = floats ? (double)f : (double)pixel[0];
            }
        }
        double dv, dh;
        if (image->samplingType == 2) {
            for (RtNat32 v = 0; v < width; ++v) vAngles[v] = image->samples[4 + v];
            for (RtNat32 h = 0; h < height; ++h) hAngles[h] = image->samples[4 + width + h];
            dv = smallestStep(vAngles, width, 180.0);
            dh = height < 2 ? 1.0 : smallestStep(hAngles, height, 360.0);
        } else {
            // Without sample positions the angles are spread evenly from 0 and stop one step short
            // of the end: 36 columns give 0, 5, up to 175.
            for (RtNat32 v = 0; v < width; ++v) vAngles[v] = v * 180.0 / width;
            for (RtNat32 h = 0; h < height; ++h) hAngles[h] = h * 360.0 / height;
            dv = 180.0 / width;
            dh = 360.0 / height;
        }
        RtEmissionSet *made = RiEmissionSetCreate(height, hAngles, width, vAngles, values, flags);
        if (made) {
            // RiEmissionSetCreate leaves the steps at zero, and a set flagged as pre-processed
            // never gets them from RiEmissionSetPreProcess, so they must be filled in here for
            // lookups to work.
            made->horizontalStep = dh * kDegree;
            made->verticalStep = dv * kDegree;
            if (RiImageGetAttribute(image, RI_EMISSION_ATTR_POWER, &attr) == RI_OK) made->power = attr.u.d;
            *set = made;
            status = RI_OK;
        }
    }
    // RiEmissionSetCreate made its own copies, so the working arrays are released on success and
    // failure alike. If it declined the table, the status is still the allocation error set at the
    // start.
    RiDeallocate(values);
    RiDeallocate(vAngles);
    RiDeallocate(hAngles);
    return status;
}

} // extern "C"
