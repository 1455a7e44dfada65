// scanint.h - the scan-line engine's records, shared by the standard
// renderer's modes and by any renderer that creates its own scan modes on
// the same engine: the scan mode, the polygon and edge records of the
// standard modes, the per-render state the callbacks read, and the
// standard polygon/edge building (scan conversion) they may reuse.
#ifndef QUARN_RIRENSTD_SCANINT_H
#define QUARN_RIRENSTD_SCANINT_H

#include <emmintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quarn/rigeom.h"
#include "quarn/rimemman.h"
#include "quarn/rirenstd.h"
#include "quarn/rishader.h"

struct RtScanEdge;
struct RtScanPolygon;

// Callback shapes of the scan-mode slots.
typedef RtStatus (*ScanImageFn)(RtScanMode *mode);
typedef void (*ScanPolygonFn)(RtScanPolygon *poly);
typedef RtStatus (*ScanEdgeSetupFn)(RtScanEdge *edge, RtInt32 line, const int64_t deltas[3], const int64_t step[2]);
typedef void (*ScanEdgeVerticesFn)(RtScanEdge *edge, void *u, void *v);
typedef void (*ScanEdgeInsertFn)(RtScanPolygon *poly, RtInt32 key, RtScanEdge *edge);
typedef RtStatus (*ScanLineStartFn)(RtInt32 line, RtScanPolygon *bucket);
typedef RtStatus (*ScanLineOutputFn)(RtInt32 row);
typedef void (*ScanProgressFn)(RtDouble percent);

struct RtScanMode {
    // Callback slots.
    ScanImageFn imageBegin, imageEnd;
    ScanPolygonFn polygonNew, polygonDiscard, polygonBegin, polygonEnd;
    ScanEdgeSetupFn edgeSetup;
    ScanEdgeVerticesFn edgeVerticesUp, edgeVerticesDown;
    ScanEdgeInsertFn edgeInsert;
    ScanLineStartFn lineStart;
    ScanLineOutputFn lineOutput;
    ScanProgressFn progress;
    // Value slots.
    RtInt32 dropEdges, normals, modeFlag;
    RtNat32 firstCheck, checkInterval;
    RtFreeList *polygonList, *edgeList;
    void **bufferWord;
    RtEnum shadingPass;
};

// A polygon of the standard modes. The fields the walk over the active
// polygons reads and writes on every scan line (and the look-ahead of that
// walk, which fetches the entity of a polygon still to be shaded) come
// first, to share one cache line; the pending edges and the corners a
// deferred shade reads follow in the second.
struct RtScanPolygon {
    void *poly;
    RtPrim *prim;
    RtScanEdge *activeHead, *activeTail;
    int64_t dzdx;                // depth per pixel across
    RtInt32 edgeCount;
    // Vertex shading put off until the polygon draws its first span (see
    // ScanRenderState::deferShading); what that shade reads fills the next
    // two lines.
    RtInt32 shadeLater;
    // Edges in the active list: the walk takes a pair from the list's ends
    // without following its links.
    RtInt32 activeCount;
    // The clipped outline as the engine read it when the polygon was
    // made, while its vertices were at hand: up to SCAN_KEPT_CORNERS corners
    // (keptFixed in fixed point, see scanFixedVertex, whose values all fit
    // 32 bits) with their w and the last corner's projected x and y.
    // keptCount 0: the outline is read again when the edges are built.
    RtInt32 keptCount;
    RtInt32 building;            // cleared once the edges were built
    RtInt32 filled;
    RtScanPolygon *bucketNext;   // polygon bucket of its first line, then of its next edge's
    RtScanEdge *pendingHead;
    void *keptVertex[4];
    // Of a build that put the shading off, per corner k the edge towards it:
    // bit 2k set when it was dropped, bit 2k+1 when it runs down.
    RtInt32 keptEdges;
    RtDouble keptLastX, keptLastY;
    // The pixel globals the put-off shading is run with: xi, yi, xs, ys,
    // then xp, yp.
    RtDouble shadeAt[4];
    RtInt32 shadePixel[2];
    RtScanEdge *pendingTail;
    int64_t dzdy;                // depth per pixel down
    // The rest the build reads (lines four and five), then what only the
    // flat mode and other modes read.
    int32_t keptFixed[4][3];
    RtDouble keptW[4];
    RtDouble plane[4];           // screen-space A, B, C, D
    RtDouble sum[3];             // flat: colour sum, then the mean
    RtNat8 bytes[3];             // flat: the mean quantised
    // The pair being shaded, of modes that keep one (the standard modes
    // hand the pair to the span shader).
    RtScanEdge *left, *right;
};
// The lines of a polygon record the build of its edges reads.
constexpr size_t SCAN_POLYGON_BUILD_BYTES = 320;
constexpr RtInt32 SCAN_KEPT_CORNERS = 4;

// An edge of the standard modes; x and y in 1/256 pixel, z in depth units.
// The walk over a line's active polygons reads the first line of each edge
// (the step to the next scan line and the span's ends), a span the second
// (its colours along the edge); the lists and the rest come after.
struct RtScanEdge {
    // First line: the step to the next scan line.
    int64_t x;
    int64_t y, Y1;
    int64_t z, zstep;
    int64_t xq;                  // x step per scan line: quotient of 256 dx by dy
    int64_t dy;
    // The x remainder and its step per scan line (remainder of 256 dx by
    // dy), both in [0, dy): 32 bits hold them, the window's height being
    // bounded (SCAN_MOST_LINES).
    uint32_t acc, xr;
    // Second line: what a span reads besides x and y.
    int64_t Y0;
    RtDouble invDy;
    RtDouble upperColour[3], lowerColour[3];
    // Third: the lists, the vertices and the order among equal x.
    RtScanEdge *next, *prev;
    void *scratch;
    RtScanPolygon *polygon;
    void *upper, *lower;         // ring vertices met first and last
    RtInt32 key;                 // first scan line, relative to the window
    RtInt32 corner;              // ring index of the vertex the edge was made towards
    RtDouble inverseSlope;
    // Fourth: the ends and the rest.
    int64_t X0, Z0, X1, Z1;
    int64_t adx;
    RtDouble dw;
    RtInt32 pixel;
};
// The tallest window the engine renders: its edges' remainders stay below
// 2^31 (and their sum below 2^32).
constexpr RtInt32 SCAN_MOST_LINES = 1 << 23;

// The render in progress, as the callbacks of the standard modes read it.
struct ScanRenderState {
    RtScanMode *mode;
    RtInt32 x0, x1, y0, y1;      // image window (inclusive)
    RtInt32 width, lines;
    RtNat32 xres, yres;
    int64_t xmin, xmax, ymin, ymax; // fixed-point clamp bounds
    // Whether the clamp bounds fit 32 bits, and with them every corner the
    // engine converts (depths always do).
    RtInt32 narrowCorners;
    RtDouble normalLow, normalHigh; // normalised y of the first and last row
    RtDouble screenToWorld[16];  // plane matrix
    RtDouble eye[3], direction[3];
    RtInt32 perspective;
    RtInt32 line;                // current line index
    RtNat32 format;
    RtNat32 bytesPerPixel;
    RtNat8 *buffer;
    RtShadingGlobals *globals;
    RtContents *contents;
    RtDouble background[3];
    RtNat8 backgroundBytes[3];
    RtScanPixelWriter writer;
    RtScanBackgroundFiller filler;
    RtInt32 standard;            // set by the standard modes' image begin
    RtInt32 pooled;              // records come from the engine's pools (the
                                 // standard modes', or a mode's own sizes)
    // Set by the Gouraud mode's image begin when nothing but the colours of
    // a polygon's own spans reads what its vertex shading leaves: the
    // shading of a polygon built from its kept corners then waits for its
    // first span, and a polygon hidden all along is never shaded.
    RtInt32 deferShading;
    // While the mode's scan-line start runs: the records of the line's
    // polygon bucket in the order they were filed (the bucket's list, read
    // from its head, runs from the last), or null when only the list has
    // them.
    RtScanPolygon *const *bucketArray;
    size_t bucketArrayCount;
    // Set for a render whose polygons wait for their first line as pending
    // entries (ScanPendingPolygon) instead of records: the standard modes
    // with the engine's polygon-new, discard, edge set-up, edge insertion
    // and scan-line start slots.
    RtInt32 pendingEntries;
    // Set by a mode's image begin when its polygon-new and discard callbacks
    // neither make, free nor move vertices: the corners the expansion has
    // worked out stay good across them.
    RtInt32 modeKeepsVertices;
    // Set by a mode's image begin when it builds the edges of the records
    // that keep their corners itself and reads neither the corners' w, the
    // shape of their edges nor the depth steps: the expansion leaves those
    // out of the records it makes at once.
    RtInt32 modeBuildsOwnEdges;
    // While the standard scan-line output walks a row whose edges all come
    // from the standard set-up and activation, every active edge lies on
    // the row's centre line: its y (in 1/256 pixel) is held here, and the
    // edges' own y is left at their first line instead of being stepped.
    // SCAN_EDGES_HOLD_Y otherwise: each edge holds its y.
    int64_t rowCentre;
};
constexpr int64_t SCAN_EDGES_HOLD_Y = INT64_MIN;
// The y of an active edge on the scan line being output.
inline int64_t scanEdgeY(const ScanRenderState *r, const RtScanEdge *e) {
    return r->rowCentre != SCAN_EDGES_HOLD_Y ? r->rowCentre : e->y;
}

// What the making of a polygon's record reads, found when the primitive is
// expanded: the record itself is made only when the scan reaches the
// polygon's first line. The entries of a line lie side by side, so that the
// many polygons made lines before they start keep a small, contiguous
// footprint instead of whole records spread over the pool.
// Entries are made only for modes whose edges keep no w difference (see
// slopesOnDemand in scanconv.cpp): the corners' w are not kept, and an
// entry takes two cache lines.
struct ScanPendingPolygon {
    RtPrim *prim;
    void *poly;
    void *vertex[SCAN_KEPT_CORNERS];
    RtInt32 count;               // corners kept; 0: the build reads the outline
    int32_t fixed[SCAN_KEPT_CORNERS][3];
    // Depth steps of the screen-space plane (0 without a plane), each held
    // to [-(2^31 - 1), 2^31 - 1]; the plane itself is kept only in records
    // made at once, the standard modes never reading it.
    int32_t dzdx, dzdy;
    // The kept corners' edges as the build makes them: for corner k, the
    // edge from the corner before it, bit 2k set when it is dropped (its
    // ends coincide or, with the mode dropping edges, lie in one row band),
    // bit 2k+1 when it is kept and runs down (scanEdgeRunsDown).
    RtInt32 shape;
    RtDouble lastX, lastY;
};
static_assert(sizeof(ScanPendingPolygon) == 128, "an entry takes two cache lines");

ScanRenderState *scanState();

// Clears the first bytes of a record (a multiple of 16) with 16-byte
// stores: the records are cleared by the million in a frame, where a
// string store's start-up costs more than the stores themselves.
inline void scanClearRecord(void *record, size_t bytes) {
    static_assert(sizeof(__m128i) == 16, "16-byte stores");
    char *at = static_cast<char *>(record);
    const __m128i zero = _mm_setzero_si128();
    for (size_t k = 0; k < bytes; k += 16) _mm_storeu_si128(reinterpret_cast<__m128i *>(at + k), zero);
}

// Building the edges of a polygon record and the standard edge set-up,
// pending insertion, scan-line start, output, image begin and end.
RtStatus scanBuildEdges(RtScanPolygon *poly);
// Runs the vertex shading a build put off (shadeLater set): polygon begin
// and the edge-vertex callbacks of its kept edges in ring order, as the
// build would have, with the pixel globals of the build.
void scanShadeDeferred(RtScanPolygon *poly);
// Whether the mode's polygon-end slot holds the default, which does nothing.
bool scanPolygonEndIsDefault(const RtScanMode *mode);
// A vertex's screen coordinates (x, y, z, w) in the fixed point of the
// edges, clamped to the window: false when w is 0 or a coordinate is out of
// the fixed-point range (no diagnostic is made). Inline: the expansion runs
// it for every corner of every polygon.
inline bool scanFixedVertex(const RtDouble s[4], int64_t fixed[3]) {
    const ScanRenderState *r = scanState();
    if (s[3] == 0) return false;
    const RtDouble rw = 1.0 / s[3];
    RtDouble zz = rw * s[2];
    zz = zz < 0 ? 0 : zz > 1 ? 1 : zz;
    const RtDouble X = r->xres * rw * s[0] * 256.0, Y = r->yres * rw * s[1] * 256.0, Z = zz * 2147483647.0;
    if (!(std::fabs(X) <= 2147483647.0) || !(std::fabs(Y) <= 2147483647.0) || !(std::fabs(Z) <= 2147483647.0))
        return false;
    int64_t xi = (int64_t)X, yi = (int64_t)Y, zi = (int64_t)Z;
    xi = xi < r->xmin ? r->xmin : xi > r->xmax ? r->xmax : xi;
    yi = yi < r->ymin ? r->ymin : yi > r->ymax ? r->ymax : yi;
    if ((xi & 255) == 0 && xi > 0) --xi;
    fixed[0] = xi;
    fixed[1] = yi;
    fixed[2] = zi;
    return true;
}
// Whether the edge from corner u to corner v (fixed-point x and y) starts
// at u: u lies above v, or level with it and to its left.
inline bool scanEdgeRunsDown(int64_t xu, int64_t yu, int64_t xv, int64_t yv) {
    return yu < yv || (yu == yv && xu < xv);
}
// The row band of a fixed-point y: band k runs from the pixel centre above
// row k up to, but not including, the one of row k (an edge whose ends lie
// in one band crosses no centre).
inline int64_t scanRowBand(int64_t y) { return (y + 128) / 256; }
// The pixels a span from x lx to x rx (in 1/256 pixel) covers: the first
// is the one past lx's pixel when lx lies beyond its centre, the last the
// one before rx's pixel when rx lies before its centre. Where the x is not
// negative the quotient and remainder are taken as shifts, which give the
// same pixel.
inline int64_t scanSpanFirst(int64_t lx) {
    return lx >= 0 ? (lx + 127) >> 8 : lx / 256 + ((lx % 256) > 128 ? 1 : 0);
}
inline int64_t scanSpanLast(int64_t rx) {
    return rx >= 0 ? (rx - 128) >> 8 : (rx % 256) >= 128 ? rx / 256 : rx / 256 - 1;
}
RtStatus scanStandardEdgeSetup(RtScanEdge *edge, RtInt32 line, const int64_t deltas[3], const int64_t step[2]);
void scanStandardInsert(RtScanPolygon *poly, RtInt32 key, RtScanEdge *edge);
RtStatus scanStandardLineStart(RtInt32 line, RtScanPolygon *bucket);
RtStatus scanStandardLineOutput(RtInt32 row);
RtStatus scanStandardImageBegin(RtScanMode *mode);
RtStatus scanStandardImageEnd(RtScanMode *mode);
void scanStandardPolygonNew(RtScanPolygon *poly);
void scanReleaseVertexScratch();
// Polygon records of the render in progress: from the standard modes' pool
// or from the mode's free list; null when memory ran out.
RtScanPolygon *scanPolygonTake(RtScanMode *mode);
void scanPolygonGive(RtScanMode *mode, RtScanPolygon *poly);
// Edge records of the render in progress go back the same way.
void scanEdgeGive(RtScanMode *mode, RtScanEdge *edge);
// Called by a mode's image begin: this render's polygon and edge records
// (of the mode's own sizes, each at least the engine's record) come from
// pools of the engine kept for those sizes, handed out without a lock.
void scanUseOwnPools(size_t polygonSize, size_t edgeSize);
// Gives back the memory the standard modes keep between renders.
void scanReleasePools();
// Gives back the engine's arrays of the polygon buckets (scanrender.cpp).
void scanReleaseBucketArrays();
// Fills a polygon record taken from the pool with what its entry holds, as
// the record is made when the primitive is expanded (scanrender.cpp). With
// whole false, what only the build of its edges reads (the kept corners'
// fixed point and w) and what the standard modes never read (the plane) are
// left out: only the record's first three lines are written, and the edges
// are built from the entry (scanBuildFromEntry). With whole, plane is the
// screen-space plane, or null for a polygon without one, and keptW the kept
// corners' w (null when none are kept).
void scanPolygonFill(RtScanPolygon *poly, const ScanPendingPolygon &entry, bool whole, const RtDouble *plane,
                     const RtDouble *keptW);
// Builds the edges of a record filled from its entry, reading the corners
// from the entry as scanBuildEdges reads them from the record.
RtStatus scanBuildFromEntry(RtScanPolygon *poly, const ScanPendingPolygon &entry);
// A new entry of the polygons starting on the line (relative to the window),
// filed after the line's others; null when memory ran out.
ScanPendingPolygon *scanPendingAppend(RtInt32 line);
// Where the next entry of a line goes: the free entries of the line's
// newest chunk run from next to end (both null before its first entry).
// The lines' cursors lie side by side, so that filing an entry reads no
// chunk.
struct ScanPendingCursor {
    ScanPendingPolygon *next, *end;
};
// Per line of the render in progress (relative to the window), its cursor.
extern std::vector<ScanPendingCursor> g_pendingCursors;
// Takes the cursor's next entry (one is free). The line's next entry is
// likely filed soon, by a neighbouring polygon of the same primitive: its
// two lines (the chunks start on a cache line) are fetched for the writes
// now.
inline ScanPendingPolygon *scanPendingTakeAt(ScanPendingCursor &at) {
    ScanPendingPolygon *slot = at.next++;
    if (at.next != at.end) {
        const char *next = reinterpret_cast<const char *>(at.next);
        for (size_t k = 0; k < sizeof *slot; k += 64) __builtin_prefetch(next + k, 1);
    }
    return slot;
}
// scanPendingAppend with the filing into a chunk that has room inline: the
// expansion files an entry for most polygons it meets.
inline ScanPendingPolygon *scanPendingFile(RtInt32 line) {
    if ((size_t)line < g_pendingCursors.size()) {
        ScanPendingCursor &at = g_pendingCursors[(size_t)line];
        if (at.next != at.end) return scanPendingTakeAt(at);
    }
    return scanPendingAppend(line);
}
// Gives back the entries of every line (after a render, or one cut short).
void scanPendingDropAll();

// The span shader the standard output calls: (polygon, left, right, i, j).
typedef void (*ScanSpanShader)(RtScanPolygon *poly, RtScanEdge *left, RtScanEdge *right, RtInt32 i, RtInt32 j);
extern ScanSpanShader g_spanShader;

// Shading of the standard modes (stdshade.cpp).
void stdSelectWriters(RtNat32 format, RtScanPixelWriter *writer, RtScanBackgroundFiller *filler);
RtNat32 stdBytesPerPixel(RtNat32 format);
void stdBackgroundColour(RtShader *background);
RtStatus stdInstallModeCallbacks(RtScanMode *flat, RtScanMode *gouraud, RtScanMode *phong);
// The eye-vertex shade of a point: the renderer's eye vector ("I", "modI",
// "unitI") from its eye to the vertex's world point, then the shade.
RtStatus stdEyeVertexShade(RtPrim *prim, void *vertex);
// Module state the engine reads (module.cpp).
RtNat32 stdSuperSample();
RtNat32 stdOutputFormat();
RtScanLineOutput stdOverride();
RtScanPixelWriter stdWriterOverride();
RtScanBackgroundFiller stdFillerOverride();
RtNat32 *stdStatusWord();
RtFunc stdDriverOp(RtNat32 op);
RtNat32 stdModeNumber();
RtDouble stdBackgroundScale();
RtInt32 stdBackgroundTone();

#endif
