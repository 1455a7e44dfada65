// geomsub.cpp - sending a primitive's geometry to GL for one pass: the
// polygons or triangle strips and fans of its contents walked in runs, and
// per vertex exactly the data the render context's pass flags ask for
// (normals, colours: the vertex's own, the material's evaluated at the
// vertex, lit in software, pre-lit, through the tone list; texture
// coordinates: the vertex's own or evaluated through the texture units).
// Four ways: immediate mode, vertex arrays of doubles kept in the
// primitive's cache (only the colours are computed again per draw), the
// immediate mode of programmable passes, and the outline edges.
#include <GL/gl.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "quarn/rigeom.h"
#include "quarn/rigeops.h"
#include "quarn/rimaterial.h"
#include "quarn/rimemman.h"
#include "quarn/rishadesetup.h"
#include "quarn/rishadexec.h"
#include "quarn/risystem.h"
#include "quarn/ritone.h"
#include "quarn/riview.h"
#include "riopengl/gldraw.h"
#include "riopengl/glstate.h"
#include "riopengl/glmaterial.h"

using namespace glren;

namespace {

constexpr RtPropertyId EDGE_POLYS = 772;
constexpr RtNat32 MAX_UNITS = 4;
// Software lighting, 0x20, asks for a colour per vertex but has no stored input of its own. It
// therefore counts here and not in SOURCE_FLAGS, which decides whether a colour source array is
// kept.
constexpr RtBitfield COLOUR_FLAGS = 0x02 | 0x04 | 0x20 | 0x40 | 0x80;
constexpr RtBitfield SOURCE_FLAGS = 0x02 | 0x04 | 0x40 | 0x80;
// A run's length word: the vertex count with the run's GL mode in the top bits.
constexpr RtNat32 MODE_SHIFT = 28, COUNT_MASK = (1u << MODE_SHIFT) - 1;

// Gives null for a null block or a negative offset, so callers can pass an offset that was not
// found without testing it first. The copy avoids any assumption about the alignment of the stored
// pointer.
void *loadPtr(const void *block, RtInt32 off) {
    void *p = nullptr;
    if (block && off >= 0) std::memcpy(&p, static_cast<const char *>(block) + off, sizeof p);
    return p;
}
// Geometry values are RtFloat, held as doubles.
const RtFloat *floats(const void *block, RtInt32 off) {
    return (block && off >= 0) ? reinterpret_cast<const RtFloat *>(static_cast<const char *>(block) + off) : nullptr;
}

// Property offsets of the primitive being drawn (negative: not stored).
struct Layout {
    // The offsets are looked up once per draw and hold only for the contents they were read from,
    // so a Layout must not be used with another primitive.
    RtInt32 polys, edges, gVrefs, gNext, gPlane;
    RtInt32 eNext, eFlags, eVrefs, ePolys;
    RtInt32 vWorld, vNormal, vColour, vTex, vParam, vChange, vDerivs;
    explicit Layout(RtContents *c) {
        polys = RiContentsFindOffset(c, RI_PROP_POLYS);
        edges = RiContentsFindOffset(c, RI_PROP_EDGES);
        gVrefs = RiContentsFindOffset(c, RI_POLY_VREFS);
        gNext = RiContentsFindOffset(c, RI_POLY_NEXT);
        gPlane = RiContentsFindOffset(c, RI_POLY_PLANE);
        eNext = RiContentsFindOffset(c, RI_EDGE_NEXT);
        eFlags = RiContentsFindOffset(c, RI_EDGE_FLAGS);
        eVrefs = RiContentsFindOffset(c, RI_EDGE_VREFS);
        ePolys = RiContentsFindOffset(c, EDGE_POLYS);
        vWorld = RiContentsFindOffset(c, RI_VERT_WORLD);
        vNormal = RiContentsFindOffset(c, RI_VERT_NORMAL);
        vColour = RiContentsFindOffset(c, RI_VERT_COLOUR);
        vTex = RiContentsFindOffset(c, RI_VERT_TEXCOORDS);
        vParam = RiContentsFindOffset(c, RI_VERT_PARAMCOORDS);
        vChange = RiContentsFindOffset(c, RI_VERT_PARAMCHANGE);
        vDerivs = RiContentsFindOffset(c, RI_VERT_PARAMDERIVS);
    }
};

// One run of vertices: a strip, a fan or a polygon. A polygon without
// vertex normals carries its plane's unit normal for every vertex.
struct Run {
    GLenum mode = GL_POLYGON;
    // The vertex entities in the order they are sent. An entity can occur more than once, as with
    // the doubled start of a strip.
    std::vector<void *> verts;
    void *poly = nullptr;
    RtGeomReference *first = nullptr;
    // When set, vertexOf() gives every vertex of the run the normal below instead of looking at
    // the vertex.
    bool planeNormal = false;
    double normal[3] = {0, 0, 1};
};

// The offset is tested first, so the property is only asked for when the contents store it. The
// property yields the address of the stored pointer, hence the extra dereference.
RtTriMesh *triMeshOf(RtPrim *prim) {
    if (RiContentsFindOffset(RiPrimitiveGetContents(prim), RI_PROP_TRI_MESH) < 0) return nullptr;
    RtData d{};
    if (RiPrimitiveGetProperty(prim, RI_PROP_TRI_MESH, &d) != 0 || !d.u.ptr) return nullptr;
    return *static_cast<RtTriMesh **>(d.u.ptr);
}

// The unit normal of a polygon's plane, read from a copy: the polygon's
// own plane equation is left as it is.
void planeNormal(RtPrim *prim, void *poly, double out[3]) {
    // This default stands when the plane cannot be read or its normal has no length, so callers
    // get a unit vector without checking for failure.
    out[0] = 0, out[1] = 0, out[2] = 1;
    RtData d{};
    if (RiPolygonGetProperty(prim, poly, RI_POLY_PLANE, &d) != 0 || !d.u.ptr) return;
    const RtFloat *p = static_cast<const RtFloat *>(d.u.ptr);
    const double n[3] = {p[0], p[1], p[2]};
    // A plane normal of (0, 3, 4) has length 5 and comes out as (0, 0.6, 0.8).
    const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (l > 0)
        for (int k = 0; k < 3; ++k) out[k] = n[k] / l;
}

// Walks the runs of the primitive: its strips and fans (strip mode with a
// "tri_mesh"), else its polygons.
template <class F> void forEachRun(RtPrim *prim, const Layout &L, F &&visit) {
    // The same Run object is filled again for each visit, so a visitor must use it before
    // returning and keep no reference to it. For unchanged geometry and settings the walk gives
    // the same runs in the same order, which the array code relies on when it counts first and
    // fills afterwards.
    State *s = state();
    Run r;
    // With a geometryCache of 2, or without a state, the strips are passed over and the polygons
    // are walked.
    RtTriMesh *mesh = (s && s->geometryCache != 2) ? triMeshOf(prim) : nullptr;
    if (RtTriStrip *strip = mesh ? RiTriMeshGetTriStrip(mesh) : nullptr) {
        for (; strip; strip = RiTriStripGetNext(strip)) {
            r.verts.clear();
            // A strip covers several polygons, so no single plane normal would fit it. Its
            // vertices use their stored normals, or +z from vertexOf() when there are none.
            r.planeNormal = false;
            r.poly = nullptr;
            RtGeomReference *first = RiTriStripGetFirstVertex(strip);
            r.first = first;
            const RtNat32 flags = RiTriStripGetFlags(strip);
            // Only strips need the doubled start: GL swaps the winding of every second triangle.
            // For a, b, c the doubled list a, a, b, c gives an empty triangle first, then the real
            // one at an odd place, drawn as b, a, c.
            r.mode = (flags & RI_TRISTRIP_FAN) ? GL_TRIANGLE_FAN : GL_TRIANGLE_STRIP;
            if (!first) continue;
            // A strip whose first triangle runs against its polygon's order
            // starts with its first vertex twice.
            if (r.mode == GL_TRIANGLE_STRIP && (flags & RI_TRISTRIP_DIRECTION)) r.verts.push_back(first->entity);
            RtGeomReference *n = first;
            // The references may form a ring or end in null; both stop the loop. The first one is
            // taken before the test, since a ring comes back to it.
            do {
                r.verts.push_back(n->entity);
                n = n->next;
            } while (n && n != first);
            visit(r);
        }
        // Once a primitive has a strip its polygons are not walked as well, or the same surface
        // would be drawn twice.
        return;
    }
    const bool triangles = (RiPrimitiveGetFlags(prim) & 0x80u) != 0;
    void *firstPoly = nullptr;
    if (L.polys >= 0) {
        RtData d{};
        // The property holds the address of the list head, not the first polygon itself.
        if (RiPrimitiveGetProperty(prim, RI_PROP_POLYS, &d) == 0 && d.u.ptr) firstPoly = *static_cast<void **>(d.u.ptr);
    }
    for (void *poly = firstPoly; poly;) {
        r.verts.clear();
        r.poly = poly;
        auto *first = static_cast<RtGeomReference *>(loadPtr(poly, L.gVrefs));
        r.first = first;
        if (first) {
            RtGeomReference *n = first;
            do {
                r.verts.push_back(n->entity);
                n = n->next;
            } while (n && n != first);
        }
        // Runs marked GL_TRIANGLES may be joined into one draw, which groups vertices by threes. A
        // polygon of four in such a group would shift every triangle after it, so any other count
        // stays a GL_POLYGON run even when the primitive has the 0x80 flag.
        r.mode = (triangles && r.verts.size() == 3) ? GL_TRIANGLES : GL_POLYGON;
        r.planeNormal = L.vNormal < 0;
        if (r.planeNormal) planeNormal(prim, poly, r.normal);
        // Polygons without vertices produce no run, so they add nothing to the run count either.
        if (!r.verts.empty()) visit(r);
        // Without a stored link only the first polygon can be reached. With one, the list may end
        // in null or lead back to its start.
        if (L.gNext < 0) break;
        poly = loadPtr(poly, L.gNext);
        if (poly == firstPoly) break;
    }
}

// ---- Per-vertex colours ----

const RtOpenGLMaterial *materialOf(const RtOpenGLProcRenContext *X) {
    State *s = state();
    // A material set on the context wins over the state's current one. The result can be null, and
    // the users of it test for that.
    if (X && X->material) return X->material;
    return s ? static_cast<const RtOpenGLMaterial *>(s->currentMaterial) : nullptr;
}

// The colour of the material at a point, before its diffuse factor: its
// flat colour, or its colour and transparency shaders evaluated there.
void materialColourAt(const RtOpenGLMaterial *m, const double P[3], const double N[3], double K[4]) {
    State *s = state();
    // Opaque white is the answer when there is no material.
    K[0] = K[1] = K[2] = K[3] = 1;
    if (!m) return;
    for (int k = 0; k < 4; ++k) K[k] = m->flatColour[k];
    // The shaders run only when flag 0x08 (colour) or 0x10 (transparency) is set; otherwise the
    // flat colour is already the result, without touching the shade context.
    if (!(m->flags & 0x18) || !s) return;
    // The context is shared by all vertices, so it is cleared and given this point before either
    // shader runs.
    RiShadeContextClear(s->shadeContext);
    RiOpenGLShadeContextSetPoint(P, N, nullptr, 1);
    if (m->flags & 0x08) RiShaderEvaluateColour(s->shadeContext, m->kernelMaterial, K);
    if (m->flags & 0x10) {
        // The opacity starts from the alpha found so far and only it is kept. The transparency
        // colour in t is dropped, so the shader changes K[3] and leaves the red, green and blue
        // alone.
        double t[3] = {0, 0, 0}, o = K[3];
        RiShaderEvaluateTransparency(s->shadeContext, m->kernelMaterial, t, &o);
        K[3] = o;
    }
}

// What the colour of one vertex is made of for the pass.
struct ColourRule {
    // A rule is built once per draw and then used for each vertex. State, material, offset and
    // tone setting are fixed at that moment and are not looked up again during the walk.
    State *s;
    RtOpenGLProcRenContext *X;
    const RtOpenGLMaterial *m;
    RtBitfield a;
    // Added to the vertex colour only for pre-lit passes (0x40 or 0x80). It stays zero when the
    // control cannot be read.
    double offset[3] = {0, 0, 0};
    bool tone;

    ColourRule(RtOpenGLProcRenContext *ctx, RtBitfield flags) : s(state()), X(ctx), m(materialOf(ctx)), a(flags) {
        tone = s && s->toneList;
        // Pre-lit colours take the radiosity module's offset when it runs.
        if ((a & 0xC0) && s) {
            void *on = nullptr;
            if (readPointer(0x60016u, &on) && on) {
                RtData d{};
                if (RiControlGet(0x60018u, &d) == 0)
                    for (int k = 0; k < 3; ++k) offset[k] = d.u.dv[k];
            }
        }
    }
    // When this is false the draw functions send no colour, and GL's current colour applies to the
    // whole primitive.
    bool wanted() const { return (a & COLOUR_FLAGS) != 0; }

    // The pass's base colour at a vertex (before lighting): the vertex
    // colour V with 0x02, the material at the point with 0x04, else the
    // context's colour; pre-lit colours keep V apart.
    void base(const double P[3], const double N[3], const double V[3], double k[4]) const {
        // 0x02 takes precedence over 0x04 when both are set, and finish() and the array code test
        // the flags in the same order. Vertex colours have three components, so the alpha comes
        // from the context.
        if (a & 0x02) {
            for (int i = 0; i < 3; ++i) k[i] = V[i];
            k[3] = X ? X->colour[3] : 1;
        } else if (a & 0x04) {
            materialColourAt(m, P, N, k);
        } else if (X) {
            std::memcpy(k, X->colour, 4 * sizeof(double));
        } else {
            k[0] = k[1] = k[2] = k[3] = 1;
        }
    }

    // The final colour from a base colour (as base() gives it).
    void finish(const double P[3], const double N[3], const double V[3], const double base[4], double out[4]) const {
        double k[4];
        // The diffuse factor is applied to this copy, so the base colour stays unscaled for the
        // caller.
        std::memcpy(k, base, sizeof k);
        // The material's colour at the point is its diffuse colour: scaled by
        // the diffuse factor unless software lighting applies the factor.
        if (!(a & 0x02) && (a & 0x04) && !(a & 0x20) && m)
            for (int i = 0; i < 3; ++i) k[i] *= m->diffuseFactor;
        double Am[3] = {0, 0, 0}, Df[3] = {0, 0, 0}, Sp[3] = {0, 0, 0};
        if (a & 0x20)
            RiOpenGLLightingEvaluate(P, N, X && X->lightingMode == 2 ? 2 : 1, X ? X->twoSided : 0, Am, Df, Sp);
        // V plus the offset acts as light already received. 0x40 lets it replace the diffuse
        // light, while 0x80 adds to it. With 0x20 set, V 0.5, offset 0.1, ambient 0.1, diffuse
        // 0.3, base 0.5 and specular 0.2, the 0x80 result is (0.6 + 0.1 + 0.3) * 0.5 + 0.2 = 0.7,
        // and the 0x40 result is (0.6 + 0.1) * 0.5 + 0.2 = 0.55.
        if (a & 0xC0) {
            if (a & 0x40) Df[0] = Df[1] = Df[2] = 0;
            for (int i = 0; i < 3; ++i) {
                const double v = V[i] + offset[i];
                out[i] = (a & 0x20) ? (v + Am[i] + Df[i]) * k[i] + Sp[i] : v * k[i];
            }
        } else if (a & 0x20) {
            // The specular part is added after the product, so the base colour does not tint it.
            for (int i = 0; i < 3; ++i) out[i] = (Am[i] + Df[i]) * k[i] + Sp[i];
        } else {
            for (int i = 0; i < 3; ++i) out[i] = k[i];
        }
        // Lighting never changes the alpha; it is the one chosen by base().
        out[3] = k[3];
        // Tone mapping comes last because it works on the finished colour. The colour is handed to
        // the context and also passed in as the place for the result. The flag is only set when
        // there is a state, so s needs no test here.
        if (tone) {
            RiShadeContextSetCo(s->shadeContext, out);
            RiShaderEvaluateTone(s->shadeContext, out);
        }
    }
};

// ---- Per-vertex texture coordinates ----

void texCoordsAt(RtPrim *, const Layout &L, RtOpenGLProcRenContext *X, RtBitfield a, void *v, const double P[3],
                 const double N[3], RtOpenGLTexCoordEntry *e) {
    State *s = state();
    // The unit count is held between 1 and MAX_UNITS: 0 becomes 1 and 6 becomes 4. The caller's
    // entry array must have room for that many.
    const RtNat32 units = X ? std::min<RtNat32>(X->unitCount ? X->unitCount : 1, MAX_UNITS) : 1;
    // Entries are reset for every vertex, so a unit that is not evaluated does not keep the
    // coordinates of the vertex before.
    for (RtNat32 i = 0; i < units; ++i) e[i] = RtOpenGLTexCoordEntry{};
    if (a & 0x08) {
        // The vertex's own coordinates are the same for all units, and (0, 0) when none are
        // stored.
        const RtFloat *t = floats(v, L.vTex);
        for (RtNat32 i = 0; i < units; ++i) {
            e[i].kind = 2;
            e[i].s = t ? t[0] : 0;
            e[i].t = t ? t[1] : 0;
        }
    } else if ((a & 0x10) && X && X->units && s) {
        // U and V must be in the shade context before the units are evaluated. They are set once,
        // since all units look at the same vertex.
        if (const RtFloat *uv = floats(v, L.vParam)) {
            RiShadeContextSetU(s->shadeContext, uv[0]);
            RiShadeContextSetV(s->shadeContext, uv[1]);
        }
        // The loop also stops at unitCapacity, the bound of the units array. A unit without a
        // texture space keeps its reset entry.
        for (RtNat32 i = 0; i < units && i < X->unitCapacity; ++i)
            if (X->units[i].textureSpace)
                RiOpenGLTextureUnitEvaluate(&X->units[i], X->textureTransform, P, N, X->twoSided, &e[i]);
    }
}

// With a context the whole entry array is passed on. Without one only the first unit is sent, and
// only if its entry was filled in.
void issueTexCoords(RtOpenGLProcRenContext *X, const RtOpenGLTexCoordEntry *e) {
    if (X) RiOpenGLTexCoordIssue(X, e);
    else if (e[0].kind) glTexCoord2d(e[0].s, e[0].t);
}

// The position and normal of a vertex in a run, as doubles.
void vertexOf(const Layout &L, const Run &r, void *v, double P[3], double N[3]) {
    // The position falls back to the origin when none is stored. The normal is taken from the
    // run's plane first, then from the vertex, then as +z.
    const RtFloat *w = floats(v, L.vWorld);
    for (int k = 0; k < 3; ++k) P[k] = w ? w[k] : 0;
    if (r.planeNormal) {
        std::memcpy(N, r.normal, 3 * sizeof(double));
    } else if (const RtFloat *n = floats(v, L.vNormal)) {
        for (int k = 0; k < 3; ++k) N[k] = n[k];
    } else {
        N[0] = N[1] = 0, N[2] = 1;
    }
}

void vertexColourOf(const Layout &L, void *v, double V[3]) {
    // Without stored vertex colours V is black, which a pre-lit pass treats as no light received.
    const RtFloat *c = floats(v, L.vColour);
    for (int k = 0; k < 3; ++k) V[k] = c ? c[k] : 0;
}

// ---- Arrays ----

template <class T> T *grow(T *old, size_t n) { return static_cast<T *>(RiReallocate(old, n * sizeof(T))); }

void freeTexCoords(RtOpenGLPrimProps *E) {
    if (E->texCoords) {
        // The arrays of the units go before the table that holds their addresses. The count is
        // cleared along with the table, so loops bounded by texCoordUnits do nothing afterwards.
        for (RtNat32 i = 0; i < E->texCoordUnits; ++i) RiDeallocate(E->texCoords[i]);
        RiDeallocate(E->texCoords);
    }
    E->texCoords = nullptr;
    E->texCoordUnits = 0;
}

} // namespace

extern "C" {

void RiOpenGLPrimPropsFreeArrays(RtOpenGLPrimProps *E) {
    if (!E) return;
    RiDeallocate(E->runLengths);
    RiDeallocate(E->vertices);
    RiDeallocate(E->normals);
    RiDeallocate(E->colourSource);
    RiDeallocate(E->colours);
    freeTexCoords(E);
    E->runLengths = nullptr;
    E->vertices = E->normals = E->colourSource = E->colours = nullptr;
    // Clearing the flags makes the next array draw build everything again. They must never claim
    // an array whose pointer has been cleared.
    E->arrayFlags = 0;
    E->arrayMode = 0;
    E->vertexCount = E->runCount = 0;
}

// Uses the same walk as the drawing, so doubled strip vertices are counted and skipped empty runs
// are not. Array sizes taken from these totals fit the later fill exactly.
RtStatus RiOpenGLPrimitiveCount(RtPrim *P, RtOpenGLPrimProps *E) {
    if (!P || !E) return REFUSED;
    const Layout L(RiPrimitiveGetContents(P));
    RtNat32 runs = 0, verts = 0;
    GLenum mode = GL_POLYGON;
    bool strips = false;
    forEachRun(P, L, [&](const Run &r) {
        ++runs;
        verts += (RtNat32)r.verts.size();
        if (r.mode == GL_TRIANGLE_STRIP || r.mode == GL_TRIANGLE_FAN) strips = true;
    });
    // This is one mode for the whole primitive: a single strip or fan is enough to make it
    // GL_TRIANGLE_STRIP. The array draw does not use it and reads each run's own mode from
    // runLengths.
    if (strips) mode = GL_TRIANGLE_STRIP;
    else if (RiPrimitiveGetFlags(P) & 0x80u) mode = GL_TRIANGLES;
    E->arrayMode = mode;
    E->runCount = runs;
    E->vertexCount = verts;
    return 0;
}

RtStatus RiOpenGLPrimitiveDrawImmediate(RtPrim *P, RtOpenGLPrimProps *, RtOpenGLProcRenContext *X, RtBitfield a) {
    if (!P || !RiPrimitiveGetContents(P)) return REFUSED;
    const Layout L(RiPrimitiveGetContents(P));
    const ColourRule colour(X, a);
    RtOpenGLTexCoordEntry entries[MAX_UNITS];
    const bool tex = (a & 0x18) != 0, normals = true;
    GLenum open = 0; // the mode of a glBegin left open across triangle runs
    forEachRun(P, L, [&](const Run &r) {
        // An open group can only continue from one triangle run to the next. Polygons, strips and
        // fans would be joined to their neighbours if they shared a glBegin.
        if (open && (open != GL_TRIANGLES || r.mode != GL_TRIANGLES)) {
            glEnd();
            open = 0;
        }
        if (!open) {
            glBegin(r.mode);
            open = r.mode;
        }
        // The position must be sent last: glVertex emits the vertex with whatever colour, texture
        // coordinates and normal are current at that moment.
        for (void *v : r.verts) {
            double Q[3], N[3], V[3] = {0, 0, 0};
            vertexOf(L, r, v, Q, N);
            if (colour.wanted()) {
                double k[4], c[4];
                vertexColourOf(L, v, V);
                colour.base(Q, N, V, k);
                colour.finish(Q, N, V, k, c);
                glColor4dv(c);
            }
            if (tex) {
                texCoordsAt(P, L, X, a, v, Q, N, entries);
                issueTexCoords(X, entries);
            }
            if (normals) glNormal3dv(N);
            glVertex3dv(Q);
        }
        if (open != GL_TRIANGLES) {
            glEnd();
            open = 0;
        }
    });
    // Closes the group when the last run was a triangle, as the visitor leaves those open.
    if (open) glEnd();
    return 0;
}

RtStatus RiOpenGLPrimitiveDrawArrays(RtPrim *P, RtOpenGLPrimProps *E, RtOpenGLProcRenContext *X, RtBitfield a) {
    if (!P || !E || !RiPrimitiveGetContents(P)) return REFUSED;
    State *s = state();
    const Layout L(RiPrimitiveGetContents(P));
    const ColourRule colour(X, a);
    const bool needNormals = (a & 0x01) != 0, needSource = (a & SOURCE_FLAGS) != 0, needTex = (a & 0x18) != 0;
    const RtNat32 units = X ? std::min<RtNat32>(X->unitCount ? X->unitCount : 1, MAX_UNITS) : 1;
    // An array wanted for the first time after the others were built would
    // have to be filled from the vertices, which only the walk below does:
    // all arrays are built again together then.
    const bool missing = (E->arrayFlags & RI_OPENGL_ARRAY_VERTEX) &&
                         ((needNormals && !(E->arrayFlags & RI_OPENGL_ARRAY_NORMAL)) ||
                          (needSource && !(E->arrayFlags & RI_OPENGL_ARRAY_COLOUR_SOURCE)) ||
                          (needTex && (!(E->arrayFlags & RI_OPENGL_ARRAY_TEXCOORD) || E->texCoordUnits < units)));
    // Freeing also clears the flags, which leads into the building branch below.
    if (missing) RiOpenGLPrimPropsFreeArrays(E);
    RtStatus st = 0;
    if (!(E->arrayFlags & RI_OPENGL_ARRAY_VERTEX)) {
        // The counts have to be known before anything is allocated. Each size is at least one
        // element, so a null result means that memory ran out and not that the primitive is empty.
        RiOpenGLPrimitiveCount(P, E);
        const size_t n = E->vertexCount;
        E->runLengths = grow<RtNat32>(nullptr, E->runCount ? E->runCount : 1);
        E->vertices = grow<double>(nullptr, 3 * (n ? n : 1));
        if (needNormals) E->normals = grow<double>(nullptr, 3 * (n ? n : 1));
        if (needSource) E->colourSource = grow<double>(nullptr, 4 * (n ? n : 1));
        if (needTex) {
            E->texCoords = grow<double *>(nullptr, units);
            if (E->texCoords) {
                // The count is set as soon as the table exists, and the loop assigns every entry
                // even if one allocation fails. The clean-up below therefore reads no entry that
                // was never written.
                E->texCoordUnits = units;
                for (RtNat32 i = 0; i < units; ++i) E->texCoords[i] = grow<double>(nullptr, 4 * (n ? n : 1));
            }
        }
        bool ok = E->runLengths && E->vertices && (!needNormals || E->normals) && (!needSource || E->colourSource) &&
                  (!needTex || E->texCoords);
        for (RtNat32 i = 0; ok && i < E->texCoordUnits; ++i) ok = E->texCoords[i] != nullptr;
        if (!ok) {
            RiOpenGLPrimPropsFreeArrays(E);
            return 0x20000006u;
        }
        // Counts vertices across all runs, which lie back to back in the arrays. Vertex 5 has its
        // position at element 15 and its colour at element 20.
        size_t at = 0;
        RtNat32 run = 0;
        RtOpenGLTexCoordEntry entries[MAX_UNITS];
        forEachRun(P, L, [&](const Run &r) {
            E->runLengths[run++] = (RtNat32)r.verts.size() | ((RtNat32)r.mode << MODE_SHIFT);
            for (void *v : r.verts) {
                double Q[3], N[3], V[3];
                vertexOf(L, r, v, Q, N);
                std::memcpy(E->vertices + 3 * at, Q, sizeof Q);
                if (E->normals) std::memcpy(E->normals + 3 * at, N, sizeof N);
                if (E->colourSource) {
                    vertexColourOf(L, v, V);
                    double *c = E->colourSource + 4 * at;
                    // The material colour is stored as base() gives it, without diffuse factor,
                    // light or tone, because finish() applies those at every draw. Otherwise the
                    // plain vertex colour is stored, with an alpha of 1 that only fills the fourth
                    // place.
                    if ((a & 0x04) && !(a & 0x02)) colour.base(Q, N, V, c);
                    else c[0] = V[0], c[1] = V[1], c[2] = V[2], c[3] = 1;
                }
                if (E->texCoords) {
                    texCoordsAt(P, L, X, a, v, Q, N, entries);
                    for (RtNat32 i = 0; i < E->texCoordUnits; ++i) {
                        double *t = E->texCoords[i] + 4 * at;
                        // Four components are stored to match the pointer set below; 0 and 1 are
                        // the neutral third and fourth coordinates.
                        t[0] = entries[i].s, t[1] = entries[i].t, t[2] = 0, t[3] = 1;
                    }
                }
                ++at;
            }
        });
        // The flags are set only after the walk has filled the arrays, and they name just the
        // arrays this pass asked for. A later pass that needs more is caught by the test for
        // missing arrays.
        E->arrayFlags |= RI_OPENGL_ARRAY_VERTEX;
        if (E->normals) E->arrayFlags |= RI_OPENGL_ARRAY_NORMAL;
        if (E->colourSource) E->arrayFlags |= RI_OPENGL_ARRAY_COLOUR_SOURCE;
        if (E->texCoords) E->arrayFlags |= RI_OPENGL_ARRAY_TEXCOORD;
    } else if ((a & 0x10) && E->texCoords && X && X->units) {
        // Evaluated coordinates follow the texture space: evaluated again.
        RtOpenGLTexCoordEntry entries[MAX_UNITS];
        // Positions and normals come from the cached arrays, so the polygons are not walked again.
        // Only the first two components are written; the other two keep their values from the
        // build.
        for (RtNat32 k = 0; k < E->vertexCount; ++k) {
            const double *Q = E->vertices + 3 * k;
            const double *N = E->normals ? E->normals + 3 * k : nullptr;
            const double up[3] = {0, 0, 1};
            for (RtNat32 i = 0; i < E->texCoordUnits && i < X->unitCapacity; ++i) {
                entries[i] = RtOpenGLTexCoordEntry{};
                if (X->units[i].textureSpace)
                    RiOpenGLTextureUnitEvaluate(&X->units[i], X->textureTransform, Q, N ? N : up, X->twoSided,
                                                &entries[i]);
                double *t = E->texCoords[i] + 4 * k;
                t[0] = entries[i].s, t[1] = entries[i].t;
            }
        }
    }
    const size_t n = E->vertexCount;
    // 4. Colours, computed again at every draw.
    bool colours = false;
    if (colour.wanted()) {
        // The array is kept between draws and passed to the reallocation, so repeated draws do not
        // start a new one each time.
        E->colours = grow<double>(E->colours, 4 * (n ? n : 1));
        if (!E->colours) return 0x20000006u;
        for (size_t k = 0; k < n; ++k) {
            const double *Q = E->vertices + 3 * k;
            const double up[3] = {0, 0, 1};
            const double *N = E->normals ? E->normals + 3 * k : up;
            double V[3] = {0, 0, 0}, base[4];
            const double *src = E->colourSource ? E->colourSource + 4 * k : nullptr;
            if (src) V[0] = src[0], V[1] = src[1], V[2] = src[2];
            // The cached material colour spares running the material's shaders for every vertex at
            // every draw. Without it the base is worked out from the position, normal and V.
            if ((a & 0x04) && !(a & 0x02) && src) std::memcpy(base, src, sizeof base);
            else colour.base(Q, N, V, base);
            colour.finish(Q, N, V, base, E->colours + 4 * k);
        }
        glEnableClientState(GL_COLOR_ARRAY);
        // GL keeps the address and reads the data only in glDrawArrays, so the arrays must neither
        // move nor be freed before the draws below.
        glColorPointer(4, GL_DOUBLE, 0, E->colours);
        E->arrayFlags |= (a & SOURCE_FLAGS) ? 0x48u : 0x40u;
        colours = true;
        // The mode is chosen by the same expression finish() uses for the lighting, so the
        // snapshot belongs to the colours just computed.
        RiOpenGLLightSnapshotTake(&E->baked, X && X->lightingMode == 2 ? 2 : 1);
    }
    // 5. Texture coordinates.
    typedef void (*ClientActive)(GLenum);
    // Stays null when the current context has no multitexture support, and the code below then
    // uses only the first unit's array.
    ClientActive clientActive = nullptr;
    if (s && s->current && s->current->multitexture)
        clientActive = reinterpret_cast<ClientActive>(s->current->multitextureProcs[1]);
    RtNat32 texUnits = 0;
    if (needTex && E->texCoords) {
        if (E->texCoordUnits == 1 || !clientActive) {
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(4, GL_DOUBLE, 0, E->texCoords[0]);
            texUnits = 1;
        } else {
            for (RtNat32 i = 0; i < E->texCoordUnits; ++i) {
                // With the vertex's own coordinates every unit takes part and shares the first
                // array, since all hold the same values. Otherwise only units with a texture space
                // do.
                const bool shaded = (a & 0x08) || (X && X->units && X->units[i].textureSpace);
                if (!shaded) continue;
                clientActive(GL_TEXTURE0 + i);
                glEnableClientState(GL_TEXTURE_COORD_ARRAY);
                glTexCoordPointer(4, GL_DOUBLE, 0, (a & 0x08) ? E->texCoords[0] : E->texCoords[i]);
                // One past the highest unit enabled, not the number enabled. With units 0 and 2 in
                // use it is 3, so the loop that disables them also reaches unit 2.
                texUnits = i + 1;
            }
        }
        E->arrayFlags |= RI_OPENGL_ARRAY_TEXCOORD;
    }
    // 6. Normals and positions.
    if (needNormals && E->normals) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_DOUBLE, 0, E->normals);
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_DOUBLE, 0, E->vertices);
    // 7. One draw per run; consecutive triangle runs are one draw.
    GLint first = 0;
    for (RtNat32 i = 0; i < E->runCount;) {
        // Undoes the packing made by the fill. Triangle runs are joined by adding their counts:
        // three runs of 3 become one draw of 9 vertices.
        const GLenum mode = E->runLengths[i] >> MODE_SHIFT;
        GLsizei count = (GLsizei)(E->runLengths[i] & COUNT_MASK);
        ++i;
        if (mode == GL_TRIANGLES)
            while (i < E->runCount && (E->runLengths[i] >> MODE_SHIFT) == GL_TRIANGLES)
                count += (GLsizei)(E->runLengths[i++] & COUNT_MASK);
        glDrawArrays(mode, first, count);
        // Moves past all vertices drawn so far, joined runs included, so the next run starts at
        // its own first vertex.
        first += count;
    }
    // 8.
    if (colours) glDisableClientState(GL_COLOR_ARRAY);
    if (texUnits) {
        // The same choice as when the arrays were enabled, so each array is switched off on the
        // unit where it was switched on.
        if (clientActive && E->texCoordUnits > 1) {
            for (RtNat32 i = 0; i < texUnits; ++i) {
                clientActive(GL_TEXTURE0 + i);
                glDisableClientState(GL_TEXTURE_COORD_ARRAY);
            }
            // Client calls made after this draw act on the first unit again.
            clientActive(GL_TEXTURE0);
        } else {
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        }
    }
    if (needNormals && E->normals) glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    return st;
}

// Does without ColourRule: colours go out without lighting, diffuse factor or tone list. Each run
// has its own glBegin and glEnd, and triangles are not joined.
RtStatus RiOpenGLPrimitiveDrawProgrammable(RtPrim *P, RtOpenGLPrimProps *, RtOpenGLProcRenContext *X, RtBitfield a) {
    if (!P || !RiPrimitiveGetContents(P)) return REFUSED;
    State *s = state();
    const Layout L(RiPrimitiveGetContents(P));
    RtOpenGLTexCoordEntry entries[MAX_UNITS];
    forEachRun(P, L, [&](const Run &r) {
        glBegin(r.mode);
        for (void *v : r.verts) {
            double Q[3], N[3], V[3];
            vertexOf(L, r, v, Q, N);
            // Several pass flags lead to the same two sources, so texCoordsAt() is given a plain
            // 0x08 or 0x10 instead of the pass's own flags. The vertex's own coordinates win when
            // both groups are set.
            if (a & (0x08 | 0x100 | 0x400)) {
                texCoordsAt(P, L, X, 0x08, v, Q, N, entries);
                issueTexCoords(X, entries);
            } else if ((a & (0x10 | 0x200 | 0x800)) && s) {
                // U and V are set here as well because texCoordsAt() sets them only when the
                // context has texture units.
                if (const RtFloat *uv = floats(v, L.vParam)) {
                    RiShadeContextSetU(s->shadeContext, uv[0]);
                    RiShadeContextSetV(s->shadeContext, uv[1]);
                }
                texCoordsAt(P, L, X, 0x10, v, Q, N, entries);
                issueTexCoords(X, entries);
            }
            if (a & 0x02) {
                vertexColourOf(L, v, V);
                glColor3dv(V);
            } else if (a & 0x04) {
                // Only three components are sent, so the material's alpha is dropped and GL uses
                // 1.
                double K[4];
                materialColourAt(materialOf(X), Q, N, K);
                glColor3dv(K);
            }
            glNormal3dv(N);
            glVertex3dv(Q);
        }
        glEnd();
    });
    return 0;
}

RtStatus RiOpenGLPrimitiveDrawEdges(RtPrim *P, RtOpenGLPrimProps *, RtOpenGLProcRenContext *) {
    State *s = state();
    if (!P || !RiPrimitiveGetContents(P) || !s) return REFUSED;
    const Layout L(RiPrimitiveGetContents(P));
    void *firstEdge = nullptr;
    if (L.edges >= 0) {
        RtData d{};
        if (RiPrimitiveGetProperty(P, RI_PROP_EDGES, &d) == 0 && d.u.ptr) firstEdge = *static_cast<void **>(d.u.ptr);
    }
    // A primitive without edges gets a status of its own, different from the refusal for missing
    // arguments.
    if (!firstEdge) return 0x20000000u;
    // The state's eye point is the fallback. The view's own value replaces it when the view can be
    // read, after the view has been evaluated.
    double eye[3] = {s->eye[0], s->eye[1], s->eye[2]};
    if (s->view) {
        RiViewEvaluate(s->view);
        RtData e{};
        if (RiViewGetParameter(s->view, 4, &e) == 0 && e.u.ptr)
            for (int k = 0; k < 3; ++k) eye[k] = static_cast<const double *>(e.u.ptr)[k];
    }
    // Edges with 0x20 are hidden whatever the state's settings say, unless another of their flags
    // is asked for by show.
    const RtBitfield hide = s->edgeHideFlags | 0x20u, show = s->edgeShowFlags;
    glBegin(GL_LINES);
    for (void *edge = firstEdge; edge;) {
        RtNat32 f = 0;
        if (L.eFlags >= 0) std::memcpy(&f, static_cast<char *>(edge) + L.eFlags, sizeof f);
        auto *vr = static_cast<RtGeomReference *>(loadPtr(edge, L.eVrefs));
        // The first two references are the edge's ends. Either may be null, and the edge is then
        // not drawn.
        void *a = vr ? vr->entity : nullptr, *b = vr && vr->next ? vr->next->entity : nullptr;
        if (show & 0x04) {
            auto *pr = static_cast<RtGeomReference *>(loadPtr(edge, L.ePolys));
            void *p1 = pr ? pr->entity : nullptr, *p2 = pr && pr->next ? pr->next->entity : nullptr;
            // The bit depends on the eye, so the value from an earlier draw is cleared before the
            // test. An edge without two different polygons keeps it cleared.
            f &= ~0x04u;
            if (p1 && p2 && p1 != p2 && a && b) {
                const RtFloat *wa = floats(a, L.vWorld), *wb = floats(b, L.vWorld);
                double v[3], n1[3], n2[3];
                // The vector from the edge's middle to the eye. With the eye at (0, 0, 10) and
                // ends at (0, 0, 0) and (2, 0, 0) it is (-1, 0, 10).
                for (int k = 0; k < 3; ++k) v[k] = eye[k] - 0.5 * (wa[k] + wb[k]);
                planeNormal(P, p1, n1);
                planeNormal(P, p2, n2);
                const double d1 = n1[0] * v[0] + n1[1] * v[1] + n1[2] * v[2];
                const double d2 = n2[0] * v[0] + n2[1] * v[1] + n2[2] * v[2];
                // The edge is an outline when one polygon faces the eye and the other faces away,
                // or when either is seen almost edge-on. For v = (-1, 0, 10), normals of +z and -z
                // give 10 and -10, so the edge is marked; two normals of +z give 10 twice and it
                // is not. The limit works out at about 0.0001 for small values.
                if (std::fabs(d1) < 0.0001 * (std::fabs(d1) + 1) || std::fabs(d2) < 0.0001 * (std::fabs(d2) + 1) ||
                    (d1 > 0 && d2 < 0) || (d1 <= 0 && d2 > 0))
                    f |= 0x04u;
            }
            // The result is stored in the edge itself, so this draw changes the primitive's data.
            // When the contents hold no edge flags it serves this draw only.
            if (L.eFlags >= 0) std::memcpy(static_cast<char *>(edge) + L.eFlags, &f, sizeof f);
        }
        // A show flag overrides a hide flag: with f at 0x24 and show at 0x04 the edge is drawn
        // although 0x20 hides it.
        if ((!(f & hide) || (f & show)) && a && b) {
            for (void *v : {a, b}) {
                if (const RtFloat *n = floats(v, L.vNormal)) glNormal3d(n[0], n[1], n[2]);
                const RtFloat *w = floats(v, L.vWorld);
                // Whether positions are stored is the same for both ends, so either two vertices
                // are sent or none, and the GL_LINES pairs stay in step.
                if (w) glVertex3d(w[0], w[1], w[2]);
            }
        }
        // Without a stored link only the first edge is handled. Otherwise the list ends at null or
        // on returning to its start.
        if (L.eNext < 0) break;
        edge = loadPtr(edge, L.eNext);
        if (edge == firstEdge) break;
    }
    glEnd();
    return 0;
}

} // extern "C"
