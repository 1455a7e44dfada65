// The polylines of a polyline-set primitive, read back point by point.
#pragma once

#include <array>
#include <cstring>
#include <vector>

#include "quarn/rigeom.h"

using FacetGenPoint = std::array<double, 3>;
using FacetGenPolyline = std::vector<FacetGenPoint>;

// The polylines of a polyline-set primitive, in order.
inline std::vector<FacetGenPolyline> facetGenReadPolylines(RtPrim *set) {
    std::vector<FacetGenPolyline> out;
    // A null set, a missing offset or a property that cannot be read gives an empty list, so
    // callers check the size rather than a status.
    if (!set) return out;
    RtContents *c = set->contents;
    const RtInt32 next = RiContentsFindOffset(c, RI_POLY_NEXT);
    const RtInt32 vrefs = RiContentsFindOffset(c, RI_POLY_VREFS);
    const RtInt32 world = RiContentsFindOffset(c, RI_VERT_WORLD);
    RtData d{};
    if (next < 0 || vrefs < 0 || world < 0) return out;
    if (RiPrimitiveGetProperty(set, RI_PROP_POLYS, &d) != 0 || !d.u.ptr) return out;
    void *first = nullptr;
    // The property gives the address of the head pointer, not the first polyline itself, hence one
    // more read. The copies with memcpy assume no alignment or type of the raw records.
    std::memcpy(&first, d.u.ptr, sizeof first);
    // The walk ends at a null link or on coming back to the first polyline, and the cap bounds a
    // list that does neither.
    for (void *poly = first; poly && out.size() < 100000;) {
        RtGeomReference *ref = nullptr;
        std::memcpy(&ref, static_cast<char *>(poly) + vrefs, sizeof ref);
        FacetGenPolyline line;
        for (RtGeomReference *r = ref; r && line.size() < 100000;) {
            FacetGenPoint p{};
            std::memcpy(p.data(), static_cast<char *>(r->entity) + world, sizeof p);
            line.push_back(p);
            r = r->next;
            // A ring of vertices ends here, before its first point would be added twice.
            if (r == ref) break;
        }
        out.push_back(line);
        void *following = nullptr;
        std::memcpy(&following, static_cast<char *>(poly) + next, sizeof following);
        if (following == first) break;
        poly = following;
    }
    return out;
}
