// controls.cpp - the faceter's control values at module start: tolerances
// with their limits, the sample bytes and the table of sample fractions
// that the subdivision tests take their extra sample positions from.
#include <cstring>

#include "rifacet/facetint.h"

namespace {

const RtDouble SAMPLE_FRACTIONS[16] = {
    0.318309886,        0.867879441,        0.1708280361062897, 0.7499019804849638,
    0.4460459090931117, 0.5685854232144472, 0.2603610948720672, 0.9590664494883754,
    0.367879441,        0.818309886,        0.2755089268683157, 0.5757882004827763,
    0.1631895102523586, 0.785799258839674,  0.4558251286597574, 0.6921941534586402};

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
    if (!c.sampleTable) return RI_FACET_NO_MEMORY;
    std::memcpy(c.sampleTable, SAMPLE_FRACTIONS, sizeof SAMPLE_FRACTIONS);
    s->controlsStarted = 1;
    return 0;
}

RtStatus RiFacetControlsStop(void) {
    RtFacetState *s = RiFacetState();
    if (!s || !s->controls.sampleTable) return RI_FACET_REFUSED;
    RiDeallocate(s->controls.sampleTable);
    s->controls.sampleTable = nullptr;
    s->controlsStarted = 0;
    return 0;
}

} // extern "C"
