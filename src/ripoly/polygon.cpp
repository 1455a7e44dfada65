// polygon.cpp - the one-call builders of a primitive holding exactly one
// polygon or one polyline, from a vertex count and one packed data array
// per vertex property.
#include <vector>

#include "quarn/risystem.h"
#include "ripoly/polymod.h"

namespace {

// Creates the primitive and its polygon, then makes one vertex and one reference per input
// position, closing the vertex ring as it goes and leaving repeated positions out of the polygon's
// reference ring. The derived properties are computed last, from the finished rings. Each failure
// after the primitive exists destroys it and returns null.
RtPrim *buildPolygon(RtPrimFlag type, RtNat32 nverts, RtNat32 nprops, const RtPropertyId *props,
                     const RtData *data) {
    PolyState *s = polyState();
    if (!s) return nullptr;
    if (nverts < 2 || nprops == 0 || !props || !data) return nullptr;
    for (RtNat32 k = 0; k < nprops; ++k)
        if (!data[k].u.ptr) return nullptr;
    const char *fname = "RiPrimitiveCreatePolygon";
    std::vector<RtNat32> sizes;
    std::vector<const char *> at;
    try {
        sizes.resize(nprops);
        at.resize(nprops);
    } catch (...) {
        polyNoMemory(fname);
        return nullptr;
    }
    for (RtNat32 k = 0; k < nprops; ++k) {
        RtNat16 size = 0;
        // The property's size is the stride through its packed array. It is looked up once here,
        // and at[k] then walks the array.
        RiPropertyEnquire(props[k], nullptr, nullptr, nullptr, &size);
        sizes[k] = size;
        at[k] = (const char *)data[k].u.ptr;
    }
    // The first flag is true for a polygon and false for a polyline, which selects base contents 0
    // or 2; the second flag stays 0 because the primitive holds a single element.
    RtContents *contents = RiPolygonsGetBuildContents(type == RI_PRIM_POLYGON, 0, nprops, props);
    RtPrim *prim = contents ? RiPrimitiveCreate(contents, type) : nullptr;
    if (!prim) {
        polyNoMemory(fname);
        return nullptr;
    }
    void *poly = RiPolygonCreate(prim);
    if (!poly) {
        RiPrimitiveDestroy(prim);
        return nullptr;
    }
    // The polygon is attached before any vertex is made; the failure paths below destroy only the
    // primitive and do not release the polygon separately.
    polySetPrimPtr(prim, RI_PROP_POLYS, poly);
    RiPolygonResetProperty(prim, poly, RI_POLY_NEXT);
    contents = RiPrimitiveGetContents(prim);
    // Offsets come from the contents the primitive really has, not from those requested. A
    // negative offset means the property is not stored, so each use is guarded.
    const RtInt32 wo = RiContentsFindOffset(contents, RI_VERT_WORLD);
    const RtInt32 vno = RiContentsFindOffset(contents, RI_VERT_NEXT);
    const RtInt32 vro = RiContentsFindOffset(contents, RI_POLY_VREFS);
    const double t = s->tolerance;
    void *first = nullptr, *last = nullptr, *prevKept = nullptr;
    RtGeomReference *ring = nullptr;
    RtNat32 kept = 0;
    for (RtNat32 i = 0; i < nverts; ++i) {
        void *v = RiVertexCreate(prim);
        RtGeomReference *r = v ? RiVertexReferenceCreate(v) : nullptr;
        if (!r) {
            // This vertex is not linked into the ring yet, so it is destroyed on its own.
            if (v) RiVertexDestroy(prim, v);
            if (vro < 0) RiVertexReferenceDestroy(nullptr, ring, 0); // else the polygon owns it
            RiPrimitiveDestroy(prim);
            polyNoMemory(fname);
            return nullptr;
        }
        for (RtNat32 k = 0; k < nprops; ++k) {
            RtData d{};
            d.type = RI_TYPE_GENERICPTR;
            // Points at this vertex's slice of the array; with a 24-byte property, vertex 2 is
            // read from byte 48.
            d.u.ptr = (void *)at[k];
            RiVertexSetProperty(prim, v, props[k], &d);
            at[k] += sizes[k];
        }
        if (!first) {
            first = v;
            polySetPrimPtr(prim, RI_PROP_VERTS, v);
        } else if (vno >= 0) {
            polyStorePtr(last, vno, v);
        }
        // Each new vertex points back to the first, so the ring is closed after every pass and the
        // next pass only redirects the previous vertex.
        if (vno >= 0) polyStorePtr(v, vno, first);
        last = v;
        bool same = false;
        // The comparison is with the last vertex kept, not the last one made: in a run A, A, A, B
        // each repeat is tested against the first A. The final vertex is not compared with the
        // first.
        if (prevKept && wo >= 0) {
            double p[3], q[3];
            polyWorld(prevKept, wo, p);
            polyWorld(v, wo, q);
            same = polyCoincide(p, q, t);
        }
        if (same) {
            RiVertexReferenceDestroy(nullptr, r, 0); // the vertex stays in the vertex ring
            continue;
        }
        ring = RiVertexReferenceAppend(ring, r);
        if (kept == 0 && vro >= 0) polyStorePtr(poly, vro, r); // the first reference enters the ring
        prevKept = v;
        ++kept;
    }
    // With no reference field in the layout the ring was only needed for counting, and nothing
    // else owns it.
    if (vro < 0) RiVertexReferenceDestroy(nullptr, ring, 0);
    // Three equal points keep one reference and give no primitive.
    if (kept <= 1) {
        RiPrimitiveDestroy(prim);
        return nullptr;
    }
    // A polygon must have a plane, but a polyline may be straight and have none, so the failure is
    // ignored for it.
    if (RiPolygonResetProperty(prim, poly, RI_POLY_PLANE) != 0 && type != RI_PRIM_POLYLINE) {
        RiPrimitiveDestroy(prim);
        return nullptr;
    }
    RiPrimitiveResetProperty(prim, RI_PROP_BOUNDS);
    RiPrimitiveResetProperty(prim, RI_PROP_NPOLYS);
    RiPrimitiveResetProperty(prim, RI_PROP_NEDGES);
    RiPrimitiveResetProperty(prim, RI_PROP_NVERTS);
    RiPolygonResetProperty(prim, nullptr, RI_POLY_NVERTS);
    RiPolygonResetProperty(prim, poly, RI_POLY_AREA);
    RiPolygonResetProperty(prim, poly, RI_POLY_SQRTAREA);
    RiPolygonResetProperty(prim, poly, RI_POLY_ANGLE);
    return prim;
}

} // namespace

extern "C" RtPrim *RiPrimitiveCreatePolygon(RtNat32 nverts, RtNat32 nprops, const RtPropertyId *props,
                                            const RtData *data) {
    RtPrim *prim = buildPolygon(RI_PRIM_POLYGON, nverts, nprops, props, data);
    if (prim && nverts == 3) polyAddFlags(prim, 0x80u);
    return prim;
}

extern "C" RtPrim *RiPrimitiveCreatePolyLine(RtNat32 nverts, RtNat32 nprops, const RtPropertyId *props,
                                             const RtData *data) {
    if (nverts < 2) return nullptr;
    RtPrim *prim = buildPolygon(RI_PRIM_POLYLINE, nverts, nprops, props, data);
    if (prim) polyAddFlags(prim, 0x800u);
    return prim;
}
