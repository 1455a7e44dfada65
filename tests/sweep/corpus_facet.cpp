// The corpus operation over trimmed faceting: a bicubic patch with two round
// holes (rational B-spline circles in its parameter domain) is faceted on
// demand within a chord deviation, as a CAD host does it. A faceting that
// answers success must give the whole trimmed patch: the facets' area seen
// from above is the patch's less its holes'.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "corpus.h"
#include "quarn/rifacet.h"
#include "quarn/rigeom.h"
#include "quarn/rigeops.h"
#include "quarn/riimp.h"
#include "quarn/rimultit.h"
#include "quarn/ripatch.h"
#include "quarn/risurf.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"

namespace sweep {
namespace {

constexpr RtPropertyId kFacetsProperty = 286; // the surface's facet mesh, made on demand
constexpr double kHoles[2][3] = {{0.3, 0.3, 0.15}, {0.68, 0.62, 0.2}}; // centre (u, v) and radius
constexpr double kChord = 0.02;

void *pointerAt(const void *record, RtInt32 offset) {
    void *v = nullptr;
    std::memcpy(&v, static_cast<const char *>(record) + offset, sizeof v);
    return v;
}

// The facets' area projected on z = 0 over the area of their bounding box
// there, and the polygon count (0 when the mesh cannot be read).
double coveredShare(RtPrim *mesh, long *polygons) {
    *polygons = 0;
    RtContents *c = mesh ? RiPrimitiveGetContents(mesh) : nullptr;
    const RtInt32 polyNext = c ? RiContentsFindOffset(c, RI_POLY_NEXT) : -1;
    const RtInt32 vrefs = c ? RiContentsFindOffset(c, RI_POLY_VREFS) : -1;
    const RtInt32 world = c ? RiContentsFindOffset(c, RI_VERT_WORLD) : -1;
    RtData d{};
    if (polyNext < 0 || vrefs < 0 || world < 0 || RiPrimitiveGetProperty(mesh, RI_PROP_POLYS, &d) != 0 || !d.u.ptr)
        return 0;
    void *first = pointerAt(d.u.ptr, 0);
    double area = 0, lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    for (void *poly = first; poly && *polygons < 1000000;) {
        ++*polygons;
        std::vector<std::array<double, 3>> ring;
        auto *start = static_cast<RtGeomReference *>(pointerAt(poly, vrefs));
        for (RtGeomReference *r = start; r && ring.size() < 10000;) {
            std::array<double, 3> p{};
            std::memcpy(p.data(), static_cast<const char *>(r->entity) + world, sizeof(double) * 3);
            ring.push_back(p);
            for (int i = 0; i < 2; ++i) lo[i] = std::min(lo[i], p[i]), hi[i] = std::max(hi[i], p[i]);
            r = r->next;
            if (r == start) break;
        }
        for (size_t i = 0; i < ring.size(); ++i) {
            const auto &a = ring[i], &b = ring[(i + 1) % ring.size()];
            area += 0.5 * (a[0] * b[1] - b[0] * a[1]);
        }
        poly = pointerAt(poly, polyNext);
        if (poly == first) break;
    }
    const double box = (hi[0] - lo[0]) * (hi[1] - lo[1]);
    return box > 0 ? std::fabs(area) / box : 0;
}

} // namespace

const std::initializer_list<RtModuleEntry> kFacetModules = {
    RiEntryGeometry,        RiEntryGeometryOperators, RiEntryTransforms,    RiEntryView,  RiEntryMultiThread,
    RiEntrySurfaces,        RiEntryImplicitSurfaces,  RiEntryPatchGeometry, RiEntryFaceter};

RtPrim *trimmedPatch(double chord, int holes, RtFacetRefinement **refinement, RtStatus *status) {
    *refinement = nullptr;
    // A hump: the middle control points raised; x and y follow u and v.
    double points[48];
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            double *p = points + 3 * (4 * j + i);
            p[0] = i, p[1] = j, p[2] = (i == 1 || i == 2) && (j == 1 || j == 2) ? 1.5 : 0;
        }
    RtPrim *patch = RiPrimitiveCreateBiCubicPatch(0, points);
    RtStatus s = patch ? 0 : RI_ERR_NO_MEMORY;
    if (patch) {
        // Clockwise circles (holes: the kept region lies left of a loop),
        // each four quarter arcs of a rational quadratic B-spline.
        const double w = std::sqrt(0.5);
        const double dirs[9][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
        const double circleKnots[12] = {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1};
        std::vector<double> control, knots;
        for (int k = 0; k < holes; ++k) {
            const double *h = kHoles[k];
            for (int c = 0; c < 9; ++c) {
                const int i = 8 - c;
                const double weight = (i % 2) ? w : 1.0;
                control.insert(control.end(),
                               {(h[0] + h[2] * dirs[i][0]) * weight, (h[1] + h[2] * dirs[i][1]) * weight, weight});
            }
            knots.insert(knots.end(), circleKnots, circleKnots + 12);
        }
        const RtNat32 curves[2] = {1, 1}, counts[2] = {9, 9}, orders[2] = {3, 3};
        const double starts[2] = {0, 0}, finishes[2] = {1, 1};
        s = RiPrimitiveBSplineTrimming(patch, 1, (RtNat32)holes, curves, counts, orders, knots.data(), starts,
                                       finishes, control.data());
    }
    if (!RI_STATUS_FAILED(s)) {
        *refinement = RiFacetRefinementCreate();
        if (!*refinement) s = RI_ERR_NO_MEMORY;
    }
    if (*refinement) {
        RtData v{};
        v.type = RI_TYPE_DOUBLE;
        v.u.d = chord;
        s = RiFacetRefinementSetCriterion(*refinement, RI_FACET_CRIT_SURF_DEV, &v);
        v.u.d = 0; // the chord deviation alone decides
        if (!RI_STATUS_FAILED(s)) s = RiFacetRefinementSetCriterion(*refinement, RI_FACET_CRIT_FLATNESS, &v);
        if (!RI_STATUS_FAILED(s)) s = RiPrimitiveSetFacetRefinement(patch, *refinement);
    }
    *status = s;
    return patch;
}

bool trimmedFacetsWhole(RtPrim *patch, int holes) {
    RtData f{};
    RtPrim *facets = nullptr;
    if (RiPrimitiveGetProperty(patch, kFacetsProperty, &f) == 0 && f.u.ptr) std::memcpy(&facets, f.u.ptr, sizeof facets);
    long polygons = 0;
    const double share = coveredShare(facets, &polygons);
    double cut = 0;
    for (int k = 0; k < holes; ++k) cut += M_PI * kHoles[k][2] * kHoles[k][2];
    // Within the chord deviation along the holes' rims.
    return facets && polygons > 0 && std::fabs(share - (1 - cut)) <= 0.02;
}

RtStatus facetTrimmedPatch() {
    RtStatus s = startKernel(kFacetModules);
    RtFacetRefinement *refinement = nullptr;
    RtPrim *patch = nullptr;
    if (!RI_STATUS_FAILED(s)) patch = trimmedPatch(kChord, 2, &refinement, &s);
    if (!RI_STATUS_FAILED(s)) s = RiPrimitiveCreateFacets(patch, nullptr);
    if (!RI_STATUS_FAILED(s) && !trimmedFacetsWhole(patch, 2)) resultWrong();
    if (patch) s |= RiPrimitiveDestroy(patch);
    if (refinement) RiFacetRefinementDestroy(refinement);
    return stopKernel(s);
}

} // namespace sweep
