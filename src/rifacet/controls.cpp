// controls.cpp - the faceter's control values at module start: tolerances
// with their limits, the sample bytes and the table of sample fractions
// that the subdivision tests take their extra sample positions from.
#include <cstring>

#include "rifacet/facetint.h"

namespace {

// Holds the faceter's settings in the module state, from their defaults to typed reads and writes
// by control id. RiFacetControlsStart must succeed first: it allocates the sample table, whose
// pointer blocks a second start, and sets controlsStarted, which both handlers test. Each handler
// asks controlType for the one type an id accepts and refuses unknown ids. The sample, edge and
// share settings take effect at the next RiFacetContextSetUp, which reads them.
const RtDouble SAMPLE_FRACTIONS[16] = {
    0.318309886,        0.867879441,        0.1708280361062897, 0.7499019804849638,
    0.4460459090931117, 0.5685854232144472, 0.2603610948720672, 0.9590664494883754,
    0.367879441,        0.818309886,        0.2755089268683157, 0.5757882004827763,
    0.1631895102523586, 0.785799258839674,  0.4558251286597574, 0.6921941534586402};

// Both tolerances start at 1e-10; later values are held between 1e-15 and 0.001 by setTolerance.
void toleranceDefaults(RtFacetTolerance &t) {
    t.defaultValue = 1e-10;
    t.value = 1e-10;
    t.minimum = 1e-15;
    t.maximum = 0.001;
}

} // namespace

extern "C" {

RtStatus RiFacetControlsStart(void) {
    RtFacetState *s = RiFacetState();
    if (!s || s->controls.sampleTable) return RI_FACET_REFUSED;
    RtFacetControls &c = s->controls;
    toleranceDefaults(c.pointTolerance);
    toleranceDefaults(c.paramTolerance);
    c.keepEdges = 0;
    c.shareFlags = 0;
    c.trimMethod = 0;
    c.surfaceSamples = 2;
    c.surfaceLevel = 2;
    c.curveSamples = 0;
    c.curveLevel = 0;
    c.reportMask = 0xC0u;
    c.sampleTable = static_cast<RtDouble *>(RiAllocate(sizeof SAMPLE_FRACTIONS));
    // On this path controlsStarted is not set and the table pointer stays null, so the start can
    // be tried again.
    if (!c.sampleTable) return RI_FACET_NO_MEMORY;
    std::memcpy(c.sampleTable, SAMPLE_FRACTIONS, sizeof SAMPLE_FRACTIONS);
    s->controlsStarted = 1;
    return 0;
}

RtStatus RiFacetControlsStop(void) {
    RtFacetState *s = RiFacetState();
    if (!s || !s->controls.sampleTable) return RI_FACET_REFUSED;
    RiDeallocate(s->controls.sampleTable);
    // The null pointer allows a new start, which puts the defaults back.
    s->controls.sampleTable = nullptr;
    s->controlsStarted = 0;
    return 0;
}

} // extern "C"

// ---- Control handlers -----------------------------------------------------------

namespace {

// RI_TYPE_NULL doubles as the answer for an unknown id, and both handlers refuse on it. A new
// control needs a case here as well as in the two switches.
RtType controlType(RtControlId id) {
    switch (id) {
    case RI_CONTROL_FACET_REFINEMENT: return RI_TYPE_GENERICPTR;
    case RI_CONTROL_FACET_VIEW_DEPENDENT:
    case RI_CONTROL_FACET_KEEP_EDGES:
    case RI_CONTROL_FACET_CLIP_GENERATORS: return RI_TYPE_BOOLEAN;
    case RI_CONTROL_FACET_SHARE_FLAGS:
    case RI_CONTROL_FACET_REPORT_MASK: return RI_TYPE_BITFIELD;
    case RI_CONTROL_FACET_POINT_TOLERANCE:
    case RI_CONTROL_FACET_PARAM_TOLERANCE: return RI_TYPE_DOUBLE;
    case RI_CONTROL_FACET_SAMPLES: return RI_TYPE_NAT32;
    case RI_CONTROL_FACET_TRIM_METHOD: return RI_TYPE_ENUM;
    default: return RI_TYPE_NULL;
    }
}

// A refused value still changes the tolerance: 0.01 stores the maximum 0.001 and returns
// RI_FACET_REFUSED. Zero or a negative value restores the default and succeeds.
RtStatus setTolerance(RtFacetTolerance &t, RtDouble value) {
    if (value <= 0.0) {
        t.value = t.defaultValue;
        return 0;
    }
    if (value < t.minimum) {
        t.value = t.minimum;
        return RI_FACET_REFUSED;
    }
    if (value > t.maximum) {
        t.value = t.maximum;
        return RI_FACET_REFUSED;
    }
    t.value = value;
    return 0;
}

// One byte of the sample control: 0xFE restores the default, 0xFF keeps the
// value, counts are limited to 8 and levels stored as given.
void setSampleByte(RtNat8 &target, RtNat32 byte, RtNat8 defaultValue, bool isCount) {
    if (byte == 0xFEu) target = defaultValue;
    else if (byte != 0xFFu) target = static_cast<RtNat8>(isCount && byte > 8u ? 8u : byte);
}

} // namespace

extern "C" {

RtStatus RiFacetControlSet(RtControlId id, const RtData *value) {
    RtFacetState *s = RiFacetState();
    if (!s || !s->controlsStarted) return RI_FACET_REFUSED;
    const RtType type = controlType(id);
    // The type must match exactly; nothing is converted, so an integer is refused for a tolerance.
    if (type == RI_TYPE_NULL || !value || value->type != type) return RI_FACET_REFUSED;
    RtFacetControls &c = s->controls;
    switch (id) {
    case RI_CONTROL_FACET_REFINEMENT: {
        auto *r = static_cast<RtFacetRefinement *>(value->u.ptr);
        // Setting the same refinement again is skipped, so its reference is not released just
        // before it would be kept. A different one gains a reference after the old one is
        // released, and null leaves no default.
        if (r != c.defaultRefinement) {
            RiFacetRefinementRelease(c.defaultRefinement);
            if (r) ++r->refcount;
            c.defaultRefinement = r;
        }
        return 0;
    }
    // Stored inverted: the control says view dependent, the field says view independent.
    case RI_CONTROL_FACET_VIEW_DEPENDENT: c.viewIndependent = value->u.n32 ? 0 : 1; return 0;
    case RI_CONTROL_FACET_KEEP_EDGES: c.keepEdges = value->u.n32; return 0;
    case RI_CONTROL_FACET_SHARE_FLAGS: c.shareFlags = value->u.n32; return 0;
    case RI_CONTROL_FACET_CLIP_GENERATORS: c.clipGenerators = value->u.n32; return 0;
    case RI_CONTROL_FACET_TRIM_METHOD: c.trimMethod = value->u.n32; return 0;
    case RI_CONTROL_FACET_REPORT_MASK: c.reportMask = value->u.n32; return 0;
    case RI_CONTROL_FACET_POINT_TOLERANCE: return setTolerance(c.pointTolerance, value->u.d);
    case RI_CONTROL_FACET_PARAM_TOLERANCE: return setTolerance(c.paramTolerance, value->u.d);
    case RI_CONTROL_FACET_SAMPLES: {
        // The four bytes are, from the lowest, surface count, surface level, curve count and curve
        // level. For 0xFFFFFE0C the surface count 12 is cut to 8, the surface level returns to 2
        // and the curve pair stays unchanged.
        const RtNat32 v = value->u.n32;
        setSampleByte(c.surfaceSamples, v & 0xFFu, 2, true);
        setSampleByte(c.surfaceLevel, (v >> 8) & 0xFFu, 2, false);
        setSampleByte(c.curveSamples, (v >> 16) & 0xFFu, 0, true);
        setSampleByte(c.curveLevel, (v >> 24) & 0xFFu, 0, false);
        return 0;
    }
    default: return RI_FACET_REFUSED;
    }
}

RtStatus RiFacetControlGet(RtControlId id, RtData *out) {
    RtFacetState *s = RiFacetState();
    if (!s || !s->controlsStarted) return RI_FACET_REFUSED;
    const RtType type = controlType(id);
    if (type == RI_TYPE_NULL || !out) return RI_FACET_REFUSED;
    const RtFacetControls &c = s->controls;
    // The answer is built in a local and copied at the end, so a refusal leaves the caller's data
    // untouched.
    RtData d{};
    d.type = type;
    switch (id) {
    case RI_CONTROL_FACET_REFINEMENT: d.u.ptr = c.defaultRefinement; break;
    case RI_CONTROL_FACET_VIEW_DEPENDENT: d.u.n32 = c.viewIndependent ? 0u : 1u; break;
    case RI_CONTROL_FACET_KEEP_EDGES: d.u.n32 = c.keepEdges; break;
    case RI_CONTROL_FACET_SHARE_FLAGS: d.u.n32 = c.shareFlags; break;
    case RI_CONTROL_FACET_CLIP_GENERATORS: d.u.n32 = c.clipGenerators; break;
    case RI_CONTROL_FACET_TRIM_METHOD: d.u.n32 = c.trimMethod; break;
    case RI_CONTROL_FACET_REPORT_MASK: d.u.n32 = c.reportMask; break;
    case RI_CONTROL_FACET_POINT_TOLERANCE: d.u.d = c.pointTolerance.value; break;
    case RI_CONTROL_FACET_PARAM_TOLERANCE: d.u.d = c.paramTolerance.value; break;
    case RI_CONTROL_FACET_SAMPLES: {
        // The curve pair answers for itself only when its count is set.
        const bool curve = c.curveSamples != 0;
        // With the start values, surface 2 and 2 and curve 0 and 0, the result is 0x02020202.
        // Writing that back is not neutral: it gives the curves a count of their own, and they
        // stop following the surface pair.
        const RtNat32 count = curve ? c.curveSamples : c.surfaceSamples;
        const RtNat32 level = curve ? c.curveLevel : c.surfaceLevel;
        d.u.n32 = RtNat32(c.surfaceSamples) | RtNat32(c.surfaceLevel) << 8 | count << 16 | level << 24;
        break;
    }
    default: return RI_FACET_REFUSED;
    }
    *out = d;
    return 0;
}

} // extern "C"
