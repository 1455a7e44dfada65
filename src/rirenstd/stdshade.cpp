// stdshade.cpp - shading of the standard renderer's three modes (flat
// polygons, Gouraud-interpolated vertex colours, per-pixel Phong), the pixel
// writers and background fillers of the five output formats and the
// per-image background colour.
#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "quarn/rimaterial.h"
#include "quarn/rimatrix.h"
#include "quarn/rishaddb.h"
#include "quarn/rishadesetup.h"
#include "quarn/rishadevent.h"
#include "quarn/rishadexec.h"
#include "quarn/risysref.h"
#include "quarn/ritone.h"
#include "rigeom/vertexget.h"
#include "rirenstd/scanint.h"
#include "rishader/eyevertex.h"

namespace {

// The alpha that flatSpan writes into four-channel pixels; the interpolating modes take theirs
// from the shading globals through alphaOf instead.
RtDouble g_alphaOne = 1.0;

ScanRenderState *rs() { return scanState(); }
RtDouble alphaOf() {
    // Globals held by the render state win over the shader library's current ones; with neither
    // present the pixel counts as opaque.
    RtShadingGlobals *g = rs()->globals ? rs()->globals : RiShaderGetGlobals();
    return g ? g->alpha : 1.0;
}
// A NaN fails both comparisons and comes back unchanged, whereas quantise turns it into 0.
RtDouble clamp01(RtDouble v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// ---- Pixel writers ----
void *writeRgb8(void *at, const RtDouble c[3]) {
    auto *p = static_cast<RtNat8 *>(at);
    for (int k = 0; k < 3; ++k) p[k] = RiStandardRendererQuantise(c[k]);
    return p + 3;
}
void *writeRgbDouble(void *at, const RtDouble c[3]) {
    auto *p = static_cast<RtDouble *>(at);
    std::memcpy(p, c, 3 * sizeof(RtDouble));
    return p + 3;
}
void *writeRgbDoubleClamped(void *at, const RtDouble c[3]) {
    auto *p = static_cast<RtDouble *>(at);
    for (int k = 0; k < 3; ++k) p[k] = clamp01(c[k]);
    return p + 3;
}
void *writeRgbaDoubleClamped(void *at, const RtDouble c[3]) {
    auto *p = static_cast<RtDouble *>(at);
    for (int k = 0; k < 3; ++k) p[k] = clamp01(c[k]);
    // The colour comes in as an argument but alpha is read from the globals at the moment of
    // writing, so it is whatever the latest shade left there.
    p[3] = clamp01(alphaOf());
    return p + 4;
}
void *writeRgbaDouble(void *at, const RtDouble c[3]) {
    auto *p = static_cast<RtDouble *>(at);
    std::memcpy(p, c, 3 * sizeof(RtDouble));
    p[3] = alphaOf();
    return p + 4;
}

// ---- Background fillers ----
void *fillRgb8(void *at, RtInt32 count) {
    auto *p = static_cast<RtNat8 *>(at);
    const RtNat8 *b = rs()->backgroundBytes;
    // A grey background lets one memset cover the run. The count > 0 test must stay: a negative
    // count cast to size_t would become an enormous length, while the loop below simply does
    // nothing for it.
    if (b[0] == b[1] && b[1] == b[2] && count > 0) {
        std::memset(p, b[0], 3 * (size_t)count);
        return p + 3 * (size_t)count;
    }
    for (RtInt32 k = 0; k < count; ++k, p += 3) p[0] = b[0], p[1] = b[1], p[2] = b[2];
    return p;
}
void *fillRgbDouble(void *at, RtInt32 count) {
    auto *p = static_cast<RtDouble *>(at);
    for (RtInt32 k = 0; k < count; ++k, p += 3) std::memcpy(p, rs()->background, 3 * sizeof(RtDouble));
    return p;
}
void *fillRgbaDouble(void *at, RtInt32 count) {
    auto *p = static_cast<RtDouble *>(at);
    for (RtInt32 k = 0; k < count; ++k, p += 4) {
        std::memcpy(p, rs()->background, 3 * sizeof(RtDouble));
        // Uncovered pixels get alpha 0, which tells them apart from the opaque pixels of flatSpan.
        p[3] = 0;
    }
    return p;
}

// Column i is in image coordinates while the buffer begins at column x0. With x0 = 10 and 24 bytes
// per pixel, column 12 lies 48 bytes in. i must not be below x0, because the difference is cast to
// an unsigned size.
RtNat8 *pixelAt(RtInt32 i) {
    ScanRenderState *r = rs();
    return r->buffer + (size_t)(i - r->x0) * r->bytesPerPixel;
}

// ---- Eye vector and vertex shading ----
void shadeVertex(RtPrim *prim, void *v, RtDouble out[3]) {
    RtShadingGlobals *g = rs()->globals;
    stdEyeVertexShade(prim, v);
    // The shade leaves its colour in g->Co, which the next shade overwrites, so it is copied out
    // at once.
    if (g) std::memcpy(out, g->Co, 3 * sizeof(RtDouble));
    else out[0] = out[1] = out[2] = 0;
}

// ---- Flat ----
void flatBegin(RtScanPolygon *p) {
    RiShadingInitialisePolygon(p->prim, p->poly);
    p->sum[0] = p->sum[1] = p->sum[2] = 0;
}
// An edge adds the colour of its first vertex and ignores the second, which would otherwise be
// counted again by the neighbouring edge that starts there. flatEndDouble then divides by the edge
// count: reds of 0.2, 0.4 and 0.9 on a triangle sum to 1.5 and average 0.5.
void flatVertices(RtScanEdge *e, void *u, void *) {
    RtDouble c[3];
    shadeVertex(e->polygon->prim, u, c);
    for (int k = 0; k < 3; ++k) e->polygon->sum[k] += c[k];
}
void flatEndDouble(RtScanPolygon *p) {
    for (double &c : p->sum) c /= p->edgeCount;
}
void flatEndBytes(RtScanPolygon *p) {
    flatEndDouble(p);
    // Quantising once per polygon leaves flatSpan with plain byte copies. The average is taken
    // first because the bytes derive from it; 0.5 becomes 128.
    for (int k = 0; k < 3; ++k) p->bytes[k] = RiStandardRendererQuantise(p->sum[k]);
}
void flatSpan(RtScanPolygon *p, RtScanEdge *, RtScanEdge *, RtInt32 i, RtInt32 j) {
    ScanRenderState *r = rs();
    RtNat8 *at = pixelAt(i);
    if (r->format == RI_STDREN_FORMAT_RGB8) {
        // Column j is included in the span, here and in the other span shaders.
        for (RtInt32 x = i; x <= j; ++x, at += 3) at[0] = p->bytes[0], at[1] = p->bytes[1], at[2] = p->bytes[2];
        return;
    }
    auto *d = reinterpret_cast<RtDouble *>(at);
    // Four doubles take 32 bytes and three take 24, so the pixel size alone tells whether there is
    // an alpha channel to fill and how far to advance.
    const bool alpha = r->bytesPerPixel == 32;
    for (RtInt32 x = i; x <= j; ++x) {
        d[0] = p->sum[0], d[1] = p->sum[1], d[2] = p->sum[2];
        if (alpha) d[3] = g_alphaOne;
        d += alpha ? 4 : 3;
    }
}
RtStatus flatImageBegin(RtScanMode *mode) {
    // The choice has to match flatSpan, which reads p->bytes for RGB8 and p->sum for the double
    // formats. It is made per image because the format can differ between images.
    mode->polygonEnd = rs()->format == RI_STDREN_FORMAT_RGB8 ? flatEndBytes : flatEndDouble;
    g_spanShader = flatSpan;
    return scanStandardImageBegin(mode);
}

// ---- Gouraud ----
void *g_cachedVertex = nullptr;
RtDouble g_cachedColour[3];
// While no one observes the shading (see ScanRenderState::deferShading),
// the vertices the current polygon had shaded, with their colours: a vertex
// met again within the polygon takes its colour without a second shade.
constexpr int SHADED_MOST = 8;
void *g_shadedVertex[SHADED_MOST];
RtDouble g_shadedColour[SHADED_MOST][3];
int g_shadedCount = 0;

// Both caches are emptied along with the new polygon setup. They are keyed by vertex address
// alone, so a vertex shared with the previous polygon would otherwise bring along a colour shaded
// under that polygon's setup.
void gouraudBegin(RtScanPolygon *p) {
    RiShadingInitialisePolygon(p->prim, p->poly);
    g_cachedVertex = nullptr;
    g_shadedCount = 0;
}
// The colour of vertex v of the current polygon, shaded once.
void polygonVertexColour(RtPrim *prim, void *v, RtDouble out[3]) {
    for (int k = 0; k < g_shadedCount; ++k)
        if (g_shadedVertex[k] == v) {
            std::memcpy(out, g_shadedColour[k], 3 * sizeof(RtDouble));
            return;
        }
    shadeVertex(prim, v, out);
    // Once the table is full, further vertices are still shaded correctly but not remembered, so a
    // polygon with more than eight vertices costs repeated shades, not wrong colours.
    if (g_shadedCount < SHADED_MOST) {
        g_shadedVertex[g_shadedCount] = v;
        // The count rises only here, after the vertex address has gone into the same slot, which
        // keeps the two arrays in step.
        std::memcpy(g_shadedColour[g_shadedCount++], out, 3 * sizeof(RtDouble));
    }
}
void gouraudVertices(RtScanEdge *e, void *u, void *v) {
    RtPrim *prim = e->polygon->prim;
    RtDouble cu[3], cv[3];
    if (rs()->deferShading) {
        polygonVertexColour(prim, u, cu);
        polygonVertexColour(prim, v, cv);
    } else {
        // When edges arrive as AB, BC, CA, the start of BC and of CA is the vertex just shaded.
        // This path therefore shades A, B, C and A again, four times in all; the deferred path
        // finds A in its table and shades three times.
        if (u == g_cachedVertex) std::memcpy(cu, g_cachedColour, sizeof cu);
        else shadeVertex(prim, u, cu);
        shadeVertex(prim, v, cv);
    }
    // u and v come in the caller's order, not by height, so the colours are sorted to the edge's
    // own upper and lower ends. gouraudSpan interpolates from upper to lower and would run the
    // gradient backwards otherwise.
    if (e->upper == u) {
        std::memcpy(e->upperColour, cu, sizeof cu);
        std::memcpy(e->lowerColour, cv, sizeof cv);
    } else {
        std::memcpy(e->upperColour, cv, sizeof cv);
        std::memcpy(e->lowerColour, cu, sizeof cu);
    }
    g_cachedVertex = v;
    std::memcpy(g_cachedColour, cv, sizeof cv);
}
// The fraction of the edge at its current scan line.
RtDouble edgeT(const RtScanEdge *e) { return (RtDouble)(scanEdgeY(rs(), e) - e->Y0) * e->invDy; }

// The quantisation of RiStandardRendererQuantise, inlined for the byte
// writer, without branches: v not above 0 (NaN too) is taken as 0 and v
// from 1 up as 1 (255.5, truncated to 255).
inline RtNat8 quantise(RtDouble v) {
    // maxsd answers its first operand when it is the greater, else the
    // second (NaN included); minsd likewise for the lesser.
    const __m128d clamped = _mm_min_sd(_mm_max_sd(_mm_set_sd(v), _mm_setzero_pd()), _mm_set_sd(1.0));
    // Adding 0.5 before truncating rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128. The
    // clamp before it keeps the result within a byte.
    return (RtNat8)(RtInt32)(255.0 * _mm_cvtsd_f64(clamped) + 0.5);
}

// Interpolates twice: down both edges to the current scan line for the colours at the span's ends,
// then across between those ends for the pixels.
void gouraudSpan(RtScanPolygon *, RtScanEdge *le, RtScanEdge *re, RtInt32 i, RtInt32 j) {
    ScanRenderState *r = rs();
    RtDouble cl[3], cr[3];
    const RtDouble tl = edgeT(le), tr = edgeT(re);
    for (int k = 0; k < 3; ++k) {
        cl[k] = (1 - tl) * le->upperColour[k] + tl * le->lowerColour[k];
        cr[k] = (1 - tr) * re->upperColour[k] + tr * re->lowerColour[k];
    }
    void *at = pixelAt(i);
    // Edges that meet at one x would divide by zero below, so the whole span takes the left edge's
    // colour.
    if (le->x == re->x) {
        for (RtInt32 x = i; x <= j; ++x) at = r->writer(at, cl);
        return;
    }
    // Edge x values are in 1/256 pixel, and step is the share of the gradient one pixel covers.
    // With edges at 512 and 1536, step is 256 / 1024 = 0.25.
    const RtDouble step = 256.0 / (RtDouble)(re->x - le->x);
    // The first sample is taken at the centre of pixel i, hence the 128. For the same edges and i
    // = 2 this is (512 + 128 - 512) * 0.25 / 256 = 0.125, half a step in from the left edge.
    RtDouble offset = (256.0 * i + 128 - (RtDouble)le->x) * step / 256.0;
    RtDouble c[3];
    // The shortcut depends on the writer actually in use, so a writer supplied by the caller still
    // goes through the general loop below.
    if (r->writer == writeRgb8) {
        // Red and green side by side in one register: the same operations
        // on each channel as one at a time, and the same quantisation.
        auto *p = static_cast<RtNat8 *>(at);
        const __m128d left01 = _mm_loadu_pd(cl), span01 = _mm_sub_pd(_mm_loadu_pd(cr), left01);
        const RtDouble span2 = cr[2] - cl[2];
        const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0), full = _mm_set1_pd(255.0),
                      half = _mm_set1_pd(0.5);
        for (RtInt32 x = i; x <= j; ++x, offset += step, p += 3) {
            const __m128d c01 = _mm_add_pd(left01, _mm_mul_pd(span01, _mm_set1_pd(offset)));
            // The operand order matters: max_pd answers its second operand for a NaN, so zero must
            // stand second for this to agree with quantise.
            const __m128d q01 = _mm_add_pd(_mm_mul_pd(_mm_min_pd(_mm_max_pd(c01, zero), one), full), half);
            const __m128i bytes = _mm_cvttpd_epi32(q01);
            p[0] = (RtNat8)_mm_cvtsi128_si32(bytes);
            // Shifting right by four bytes brings the second 32-bit integer, green, into the
            // lowest position.
            p[1] = (RtNat8)_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4));
            p[2] = quantise(cl[2] + span2 * offset);
        }
        return;
    }
    for (RtInt32 x = i; x <= j; ++x, offset += step) {
        for (int k = 0; k < 3; ++k) c[k] = cl[k] + (cr[k] - cl[k]) * offset;
        at = r->writer(at, c);
    }
}
RtStatus gouraudImageBegin(RtScanMode *mode) {
    g_spanShader = gouraudSpan;
    // A polygon's vertex colours are read by its own spans alone when the
    // mode keeps its own callbacks and the pixels are written without the
    // alpha the last shade leaves (an alpha writer, or a writer or filler of
    // the caller's, might read the globals any shade leaves); with no event
    // handler registered nothing sees when or how often a vertex is shaded.
    // Then a polygon's shading waits for its first span and shades each of
    // its vertices once.
    ScanRenderState *r = rs();
    const bool ownSlots = mode->polygonBegin == gouraudBegin && mode->edgeVerticesUp == gouraudVertices &&
                          mode->edgeVerticesDown == gouraudVertices && scanPolygonEndIsDefault(mode) &&
                          mode->lineStart == scanStandardLineStart && mode->lineOutput == scanStandardLineOutput &&
                          mode->edgeInsert == scanStandardInsert;
    const bool noAlpha = r->format == RI_STDREN_FORMAT_RGB8 || r->format == RI_STDREN_FORMAT_RGB_DOUBLE ||
                         r->format == RI_STDREN_FORMAT_RGB_DOUBLE_CLAMPED;
    // gouraudVertices reads this flag to choose between its two caches. It is assigned for each
    // image, so a change of writer, filler, format or event handlers takes effect at the next
    // image begin.
    r->deferShading = ownSlots && noAlpha && !stdWriterOverride() && !stdFillerOverride() && !RiEventHandlerGetFirst();
    return scanStandardImageBegin(mode);
}

// ---- Phong ----
bool edgeValues(RtPrim *prim, const RtScanEdge *e, RtDouble pos[3], RtDouble nrm[3], RtDouble col[3], bool &hasNormals,
                bool &hasColours) {
    const RtDouble t = edgeT(e);
    const RtDouble *wu = geomVertexDoubles(prim, e->upper, RI_VERT_WORLD), *wl = geomVertexDoubles(prim, e->lower, RI_VERT_WORLD);
    // Without world coordinates at both ends there is nothing to interpolate; phongSpan then
    // returns without writing the span.
    if (!wu || !wl) return false;
    for (int k = 0; k < 3; ++k) pos[k] = (1 - t) * wu[k] + t * wl[k];
    RtShadingGlobals *g = rs()->globals;
    const bool normals = RiContentsFindOffset(prim->contents, RI_VERT_NORMAL) >= 0;
    hasNormals = normals;
    if (normals) {
        const RtDouble *nu = geomVertexDoubles(prim, e->upper, RI_VERT_NORMAL), *nl = geomVertexDoubles(prim, e->lower, RI_VERT_NORMAL);
        RtDouble len = 0;
        for (int k = 0; k < 3; ++k) {
            nrm[k] = (1 - t) * nu[k] + t * nl[k];
            len += nrm[k] * nrm[k];
        }
        len = len > 0 ? 1.0 / std::sqrt(len) : 0;
        // Normalises the blended normal and turns it round when the globals ask for reversal. A
        // zero-length blend has len 0 and stays a zero vector instead of dividing by zero.
        for (int k = 0; k < 3; ++k) nrm[k] *= (g && g->reverse) ? -len : len;
    } else if (g) {
        // Without vertex normals both edges receive the same g->Ng, so interpolating across the
        // span leaves it constant. It is copied as it stands, and phongSpan skips its
        // normalisation too.
        std::memcpy(nrm, g->Ng, 3 * sizeof(RtDouble));
    }
    hasColours = RiContentsFindOffset(prim->contents, RI_VERT_COLOUR) >= 0;
    if (hasColours) {
        const RtDouble *cu = geomVertexDoubles(prim, e->upper, RI_VERT_COLOUR), *cl = geomVertexDoubles(prim, e->lower, RI_VERT_COLOUR);
        for (int k = 0; k < 3; ++k) col[k] = (1 - t) * cu[k] + t * cl[k];
    } else {
        col[0] = col[1] = col[2] = 0;
    }
    return true;
}

// Interpolates position, normal and colour across the span and runs the material's shader at each
// pixel. The shader sees the interpolated values through pointers in the globals, so the function
// redirects those pointers for the loop and puts them back afterwards.
void phongSpan(RtScanPolygon *p, RtScanEdge *le, RtScanEdge *re, RtInt32 i, RtInt32 j) {
    ScanRenderState *r = rs();
    RtShadingGlobals *g = r->globals;
    if (!g) return;
    RtPrim *prim = p->prim;
    // Algebraically this is (i + 0.5) / xres, the pixel centre as a fraction of the image width:
    // column 2 of 4 gives 0.625. The loop adds 1 / xres per pixel to follow x.
    g->xs = (i - r->x0) * (1.0 / r->xres) + (r->x0 + 0.5) / r->xres;
    RtMaterial *material = nullptr;
    {
        RtData d{};
        // The property data points at the place where the material pointer is stored, so the
        // pointer itself is copied out. A failed lookup leaves the material null and the average
        // colour black.
        if (RiPrimitiveGetProperty(prim, RI_PROP_MATERIAL, &d) == 0 && d.u.ptr) std::memcpy(&material, d.u.ptr, sizeof material);
    }
    RtDouble average[3] = {0, 0, 0};
    if (material) RiMaterialGetAverageColour(material, average);
    RtShader *reflectance = material ? RiMaterialGetShader(material, 0x50002u) : nullptr;
    RiShadingInitialisePolygon(prim, p->poly);
    RtDouble pl[3], nl[3], cl[3], pr[3], nr[3], cr[3];
    bool hasN = false, hasC = false;
    // Leaving here is harmless to the globals' pointers, since they are redirected only further
    // down.
    if (!edgeValues(prim, le, pl, nl, cl, hasN, hasC) || !edgeValues(prim, re, pr, nr, cr, hasN, hasC)) return;
    RtDouble pos[3], nrm[3], col[3];
    RtDouble *oldPw = g->Pw, *oldP = g->P, *oldN = g->N, *oldCi = g->Ci;
    // These point at locals of this function, so they must be restored before it returns or later
    // shaders would read a dead stack frame.
    g->Pw = pos, g->P = pos, g->N = nrm, g->Ci = col;
    const bool constant = le->x == re->x;
    const RtDouble step = constant ? 0 : 256.0 / (RtDouble)(re->x - le->x);
    // With coinciding edges both offset and step are 0, and all pixels use the left edge's values.
    RtDouble offset = constant ? 0 : (256.0 * i + 128 - (RtDouble)le->x) * step / 256.0;
    void *at = pixelAt(i);
    for (RtInt32 x = i; x <= j; ++x, offset += step) {
        for (int k = 0; k < 3; ++k) {
            pos[k] = pl[k] + (pr[k] - pl[k]) * offset;
            nrm[k] = nl[k] + (nr[k] - nl[k]) * offset;
            col[k] = cl[k] + (cr[k] - cl[k]) * offset;
        }
        // The shader's result is read from g->Co, so the starting colour is set again for each
        // pixel; otherwise one pixel's result would carry into the next. Without a shader the
        // average colour is what gets written.
        std::memcpy(g->Co, average, sizeof average);
        // Under perspective the viewing vector differs from pixel to pixel and is rebuilt from the
        // eye point. In a parallel view the globals' existing vector is left alone.
        if (r->perspective) {
            RtDouble len2 = 0;
            for (int k = 0; k < 3; ++k) {
                g->I[k] = pos[k] - g->E[k];
                len2 += g->I[k] * g->I[k];
            }
            const RtDouble inv = len2 > 0 ? RiInvSqrtFast(len2) : 0;
            for (int k = 0; k < 3; ++k) g->unitI[k] = g->I[k] * inv;
            // inv is the reciprocal length, so its inverse is the distance to the eye; a point at
            // the eye itself gets 0 and a zero unit vector.
            g->modI = len2 > 0 ? 1.0 / inv : 0;
        }
        // Blending two unit normals shortens them: halfway between perpendicular ones the length
        // is about 0.707. Scaling nrm in place does not disturb the next pixel, which is computed
        // afresh from nl and nr.
        if (hasN) {
            RtDouble n2 = nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2];
            const RtDouble inv = n2 > 0 ? RiInvSqrtFast(n2) : 0;
            for (double &c : nrm) c *= inv;
        }
        g->xp = x;
        if (reflectance) RiShaderExecute(reflectance);
        at = r->writer(at, g->Co);
        g->xs += 1.0 / r->xres;
    }
    g->Pw = oldPw, g->P = oldP, g->N = oldN, g->Ci = oldCi;
}
RtStatus phongImageBegin(RtScanMode *mode) {
    g_spanShader = phongSpan;
    return scanStandardImageBegin(mode);
}

} // namespace

// Exported entry to the inline quantise, so flat colours, background bytes and interpolated pixels
// all round the same way.
RtNat8 RiStandardRendererQuantise(RtDouble v) { return quantise(v); }

// These sizes must agree with the writers and fillers chosen in stdSelectWriters: pixelAt finds a
// pixel by this size while the writers advance by their own. Unlisted formats are handled as
// three-byte RGB in both functions.
RtNat32 stdBytesPerPixel(RtNat32 format) {
    switch (format) {
    case RI_STDREN_FORMAT_RGB_DOUBLE:
    case RI_STDREN_FORMAT_RGB_DOUBLE_CLAMPED: return 24;
    case RI_STDREN_FORMAT_RGBA_DOUBLE_CLAMPED:
    case RI_STDREN_FORMAT_RGBA_DOUBLE: return 32;
    default: return 3;
    }
}

void stdSelectWriters(RtNat32 format, RtScanPixelWriter *writer, RtScanBackgroundFiller *filler) {
    switch (format) {
    case RI_STDREN_FORMAT_RGB_DOUBLE: *writer = writeRgbDouble, *filler = fillRgbDouble; break;
    case RI_STDREN_FORMAT_RGB_DOUBLE_CLAMPED: *writer = writeRgbDoubleClamped, *filler = fillRgbDouble; break;
    case RI_STDREN_FORMAT_RGBA_DOUBLE_CLAMPED: *writer = writeRgbaDoubleClamped, *filler = fillRgbaDouble; break;
    case RI_STDREN_FORMAT_RGBA_DOUBLE: *writer = writeRgbaDouble, *filler = fillRgbaDouble; break;
    default: *writer = writeRgb8, *filler = fillRgb8; break;
    }
}

RtStatus stdEyeVertexShade(RtPrim *prim, void *vertex) {
    const ScanRenderState *r = rs();
    return riEyeVertexShadeFromEye(r->globals, prim, vertex, r->eye, r->direction, r->perspective);
}

void stdBackgroundColour(RtShader *background) {
    ScanRenderState *r = rs();
    RtShadingGlobals *g = r->globals;
    // Black is stored first, so the early returns below leave a defined background when there are
    // no globals, no shader or no usable entry.
    r->background[0] = r->background[1] = r->background[2] = 0;
    r->backgroundBytes[0] = r->backgroundBytes[1] = r->backgroundBytes[2] = 0;
    if (g) g->Cb[0] = g->Cb[1] = g->Cb[2] = 0;
    if (!g || !background) return;
    RtData entry{};
    if (RiShaderGetEntry(background, 2, &entry) != 0 || !entry.u.ptr) return;
    // The shader runs once, at one fixed position and with no primitive or polygon, so its result
    // is a single colour for the whole image.
    g->xs = g->ys = 0;
    g->xi = g->yi = 0.5;
    g->xp = g->yp = 0;
    g->prim = nullptr;
    g->poly = nullptr;
    RiShaderExecute(background);
    const RtDouble scale = stdBackgroundScale();
    // The shader's answer is read from Cb, but the tone shaders run next and their result is taken
    // from Co, so the scaled colour moves there first. A Cb of 0.25 with scale 2 enters toning as
    // 0.5.
    for (int k = 0; k < 3; ++k) g->Co[k] = g->Cb[k] * scale;
    if (stdBackgroundTone()) {
        if (RtGenericReference *tones = RiToneListGet()) {
            RtGenericReference *n = tones;
            do {
                // The list is a ring. Advancing before the visit and stopping at the starting node
                // visits each node once, the starting node last; nodes without a datum are passed
                // over.
                n = n->next;
                if (n->datum) RiShaderExecute(static_cast<RtShader *>(n->datum));
            } while (n != tones);
        }
    }
    // The finished colour goes back to Cb for shaders, to r->background for the double fillers
    // and, quantised, to the bytes fillRgb8 uses.
    std::memcpy(g->Cb, g->Co, sizeof g->Cb);
    std::memcpy(r->background, g->Co, sizeof r->background);
    for (int k = 0; k < 3; ++k) r->backgroundBytes[k] = RiStandardRendererQuantise(g->Co[k]);
}

RtStatus stdInstallModeCallbacks(RtScanMode *flat, RtScanMode *gouraud, RtScanMode *phong) {
    RtScanMode *modes[3] = {flat, gouraud, phong};
    // Slots common to the three modes are set here; those that differ follow below.
    for (RtScanMode *m : modes) {
        m->imageEnd = scanStandardImageEnd;
        m->lineOutput = scanStandardLineOutput;
        m->lineStart = scanStandardLineStart;
        m->edgeInsert = scanStandardInsert;
        m->polygonNew = scanStandardPolygonNew;
        m->shadingPass = 1;
        m->firstCheck = 1;
        m->checkInterval = 10;
    }
    flat->imageBegin = flatImageBegin;
    flat->normals = 0;
    flat->polygonBegin = flatBegin;
    flat->edgeVerticesUp = flatVertices;
    flat->edgeVerticesDown = flatVertices;
    // A starting value: flatImageBegin replaces it according to the output format.
    flat->polygonEnd = flatEndBytes;
    gouraud->imageBegin = gouraudImageBegin;
    gouraud->polygonBegin = gouraudBegin;
    gouraud->edgeVerticesUp = gouraudVertices;
    gouraud->edgeVerticesDown = gouraudVertices;
    // No polygon or edge vertex callbacks are set here for Phong, because phongSpan initialises
    // the polygon itself and reads vertex data directly from the edges.
    phong->imageBegin = phongImageBegin;
    return 0;
}
