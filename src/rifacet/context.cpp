// context.cpp - the faceting context of one surface call: the root cell and
// the cells of a discontinuity grid with their corner vertices, the
// evaluation options the criteria need, the refinement record (levels,
// samples, default split), the output begun for the call; its release; and
// the normals used where the surface's own normal degenerates.
#include <cmath>
#include <cstring>

#include "rifacet/facetctx.h"
#include "rifacet/facetint.h"

namespace {

// Sets up and releases the working state for faceting one surface, and supplies substitute normals
// for degenerate points. RiFacetContextSetUp clears the context and the refinement record, fills
// the root cell, cuts the criteria down to what the surface and view can support, begins the
// output and only then creates corner vertices, for the root or for each grid piece. The
// refinement record lives in the module state, so a second set-up overwrites the first one's.
// RiFacetContextRelease frees cells and vertices but does not touch ctx->output.
constexpr double EPS = 1e-10;
// For this id RiFacetVertexPropertyQuery calls derivs2 itself and writes nine doubles, instead of
// passing the id to the evaluator's property method.
constexpr RtNat32 SECOND_DERIVS = 0x413u;
// At 1 % of the domain per round, the search by derivatives reaches at most 5 % to each side of
// the point.
constexpr int AROUND_ROUNDS = 5;

double len3(const double *a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

void cross(const double *a, const double *b, double *out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Zeroes tiny components and normalises; false when the sum is too short.
bool finishSum(double sum[3], double N[3]) {
    if (len3(sum) < EPS) return false;
    for (int i = 0; i < 3; ++i)
        if (std::fabs(sum[i]) < EPS) sum[i] = 0.0;
    // The length is taken again because zeroing can shorten the sum: (0.9e-10, 0.9e-10, 0) has
    // length 1.27e-10 and passes the first test, but both components then become 0. Without the
    // second test this would divide by zero.
    double l = len3(sum);
    if (l < EPS) return false;
    for (int i = 0; i < 3; ++i) N[i] = sum[i] / l;
    return true;
}

// The box around (u, v) after `round` growths of 1 % of the domain, clamped.
void boxAround(const RtFacetCell *c, double u, double v, int round, double box[4]) {
    // The growth is measured from the point itself, not from the previous box. For u in 0..2 and
    // round 3, du is 0.06, so a point at u = 0 gets the range 0..0.06.
    const double du = 0.01 * round * (c->u1 - c->u0), dv = 0.01 * round * (c->v1 - c->v0);
    box[0] = std::fmax(c->u0, u - du);
    box[1] = std::fmin(c->u1, u + du);
    box[2] = std::fmax(c->v0, v - dv);
    box[3] = std::fmin(c->v1, v + dv);
}

// Exact comparison works because boxAround clamps to the very same bounds.
bool coversDomain(const RtFacetCell *c, const double box[4]) {
    return box[0] <= c->u0 && box[1] >= c->u1 && box[2] <= c->v0 && box[3] >= c->v1;
}

RtNat32 criteriaFlags(const RtFacetCriteria *cr) { return cr ? cr->r.flags : 0u; }

// Takes a void pointer because the quad tree calls it for the vertices it holds; releaseCell also
// uses it for corners that may be null.
void releaseVertex(void *p) {
    if (p) RiFacetSurfaceVertexRelease(static_cast<RtFacetSurfaceVertex *>(p), nullptr, -1);
}

// Fills one cell from its evaluator.
bool fillCell(RtFacetCell *c, RtFacetContext *ctx, RtSurfaceEvaluator *E, void *face, const double *rect) {
    // Clearing first leaves null corners and a null tree, so releaseCell can handle the cell even
    // when filling fails. A given rect replaces the evaluator's own ranges, and a domain that is
    // empty in either direction is refused.
    std::memset(c, 0, sizeof *c);
    c->surface = E;
    c->face = face;
    c->context = ctx;
    if (rect) {
        c->u0 = rect[0];
        c->u1 = rect[1];
        c->v0 = rect[2];
        c->v1 = rect[3];
        return c->u1 > c->u0 && c->v1 > c->v0;
    }
    if (!E->methods->uRange || !E->methods->vRange) return false;
    E->methods->uRange(E, &c->u0, &c->u1);
    E->methods->vRange(E, &c->v0, &c->v1);
    return c->u1 > c->u0 && c->v1 > c->v0;
}

// Pole, seam and output-kind bits of a cell.
RtNat32 cellFlags(RtNat32 evalFlags, RtNat32 mask, RtNat32 mode, RtNat32 viewClass) {
    // The evaluator's low six bits move to bits 16 to 21 and survive only where the mask has the
    // same bit. Flags 0x05 with mask 0x10000 give 0x10000.
    RtNat32 f = ((evalFlags & 0x3Fu) << 16) & mask;
    f |= (viewClass & 3u) << RI_FACET_CELL_VIEW_CLASS_SHIFT;
    if (mode == 0) {
        f |= RI_FACET_CELL_REFINE;
        if (!(evalFlags & RI_SURF_PLANAR)) f |= (evalFlags & RI_SURF_UV_PLANAR) ? RI_FACET_CELL_QUADS : RI_FACET_CELL_TRIANGLES;
    } else {
        // In a non-zero mode the refine bit works in reverse: when present it switches refinement
        // off for the cell. A kind that is not exactly triangles or exactly quads sets neither
        // output bit.
        const RtNat32 kind = mode & ~RI_FACET_CELL_REFINE;
        if (kind == RI_FACET_CELL_TRIANGLES || kind == RI_FACET_CELL_QUADS) f |= kind;
        if (!(mode & RI_FACET_CELL_REFINE)) f |= RI_FACET_CELL_REFINE;
    }
    return f;
}

// A surface linear in both directions but not planar, such as a twisted bilinear patch, ends at
// 0x1F together with one that is linear in neither.
RtNat8 defaultSplit(RtNat32 evalFlags) {
    const bool su = evalFlags & RI_SURF_U_LINEAR, sv = evalFlags & RI_SURF_V_LINEAR;
    if (su && !sv) return 0x1A;
    if (sv && !su) return 0x15;
    if (su && sv && (evalFlags & RI_SURF_PLANAR)) return 0x10;
    return 0x1F;
}

// The RELEASED bit makes a second call do nothing, and it also marks grid pieces that were never
// filled so that they are passed over here.
void releaseCell(RtFacetCell *c) {
    if (!c || (c->flags & RI_FACET_CELL_RELEASED)) return;
    if (c->root) {
        RiFacetQuadTreeDestroy(c->root, releaseVertex, nullptr);
        c->root = nullptr;
    }
    for (auto &v : c->corners) {
        releaseVertex(v);
        v = nullptr;
    }
    c->flags |= RI_FACET_CELL_RELEASED;
}

// A set-up that fails once the output is begun drops the output's primitive
// with it, so the caller's release leaves nothing behind.
RtInt32 failBegun(RtFacetContext *ctx) {
    // Returns 0 so that callers can return its result directly. Cells and corners already made
    // stay in the context for RiFacetContextRelease.
    ctx->status |= RI_FACET_STATUS_NO_MEMORY;
    if (ctx->output.primitive) {
        RiPrimitiveDestroy(ctx->output.primitive);
        ctx->output.primitive = nullptr;
    }
    return 0;
}

} // namespace

extern "C" {

RtFacetRefineContext *RiFacetRefineContextGet(void) {
    RtFacetState *s = RiFacetState();
    return s ? &s->refine : nullptr;
}

// Reads the minimum level through job->context, so the context and its copied criteria must be in
// place before the call. Without the RI_FACET_MIN_LEVEL flag the minimum is 0, whatever the
// criteria hold.
void RiFacetResetLevels(RtFacetRefineContext *job) {
    if (!job) return;
    const RtFacetContext *ctx = job->context;
    RtInt32 minLevel = 0;
    if (ctx && (ctx->criteria.r.flags & RI_FACET_MIN_LEVEL)) minLevel = ctx->criteria.r.minLevel;
    job->uLevel = job->vLevel = 0;
    job->minU = job->minV = minLevel;
    job->highU = job->highV = -1;
}

// Points the shared refinement record at another cell of the same call and restarts its levels;
// the record's context stays as it was.
void RiFacetCellReset(RtFacetCell *cell) {
    RtFacetRefineContext *job = RiFacetRefineContextGet();
    if (!job) return;
    job->cell = cell;
    RiFacetResetLevels(job);
}

// Creates the corners in the order (u0,v0), (u1,v0), (u1,v1), (u0,v1). Corners that exist are
// kept, so a repeated call fills only the gaps, and after a failure those already made remain
// owned by the cell.
RtStatus RiFacetContextCorners(RtFacetCell *cell) {
    if (!cell) return RI_FACET_REFUSED;
    const double uv[4][2] = {{cell->u0, cell->v0}, {cell->u1, cell->v0}, {cell->u1, cell->v1}, {cell->u0, cell->v1}};
    for (int i = 0; i < 4; ++i) {
        if (cell->corners[i]) continue;
        cell->corners[i] = RiFacetSurfaceVertexCreateEvaluated(cell, uv[i]);
        if (!cell->corners[i]) return RI_FACET_NO_MEMORY;
    }
    return 0;
}

// Returns 1 when the context is ready and 0 when the surface is refused or something fails. The
// context is cleared without releasing what it held, so an earlier use must be released first.
RtInt32 RiFacetContextSetUp(RtFacetContext *ctx, RtSfFace *face, RtPrim *surface, RtContents *contents,
                            RtFacetViewContext *view, RtTransform *transform, RtFacetCriteria *criteria,
                            const RtDouble rect[4], RtNat32 mode, RtNat32 shareFlags, RtNat32 viewClass,
                            void *topoData, RtFacetPollFunc poll) {
    RtFacetState *s = RiFacetState();
    if (!ctx || !s) return 0;
    std::memset(ctx, 0, sizeof *ctx);
    RtFacetRefineContext &job = s->refine;
    std::memset(&job, 0, sizeof job);
    // The face's evaluator takes precedence; the primitive is asked for its surface only when
    // there is no face or the face has no evaluator.
    RtSurfaceEvaluator *E = face && face->evaluator ? face->evaluator : (surface ? RiPrimitiveGetSurface(surface) : nullptr);
    if (!E || !E->methods) return 0;
    RtFacetCell &root = ctx->root;
    if (!fillCell(&root, ctx, E, face, rect)) return 0;
    ctx->transform = transform;
    if (criteria) ctx->criteria = *criteria;
    ctx->view = view;
    job.context = ctx;
    job.cell = &root;

    // Poles and seams the call may weld.
    RtNat32 mask = shareFlags | s->controls.shareFlags;
    // The six share bits are copied to bits 16 to 21, where cellFlags compares them with the
    // shifted evaluator bits: 0x2 becomes 0x20002.
    if (mask & 0x3Fu) mask |= (mask & 0x3Fu) << 16;
    const RtNat32 ef = E->flags;
    root.flags = cellFlags(ef, mask, mode, viewClass);
    // A seam can only be welded where the surface closes on itself. The refusal comes before the
    // output is begun, so there is no primitive to drop yet.
    if (((root.flags & RI_FACET_CELL_SEAM_U) && !(ef & RI_SURF_U_CLOSED)) ||
        ((root.flags & RI_FACET_CELL_SEAM_V) && !(ef & RI_SURF_V_CLOSED)))
        return 0;

    // Periodic surfaces report their periods.
    if ((ef & RI_EVAL_U_PERIODIC) && E->methods->uPeriod) job.extra[0] = E->methods->uPeriod(E);
    if ((ef & RI_EVAL_V_PERIODIC) && E->methods->vPeriod) job.extra[1] = E->methods->vPeriod(E);
    // A reversed surface that is also left-handed counts as not reversed, since the two flips
    // cancel.
    const bool reversed = ((ef & RI_SURF_REVERSED) != 0) != ((ef & RI_SURF_LEFT_HANDED) != 0);
    if (reversed) {
        job.mainFlags |= RI_FACET_MAIN_REVERSED;
        ctx->options2 |= RI_FACET_OPTION_REVERSE;
    }
    if (s->controls.keepEdges) {
        job.mainFlags |= RI_FACET_MAIN_SHARE;
        ctx->options2 |= RI_FACET_OPTION_KEEP_EDGES;
    }
    job.defaultSplit = defaultSplit(ef);
    RiFacetResetLevels(&job);
    job.sampleCount = s->controls.surfaceSamples > 8 ? 8 : s->controls.surfaceSamples;
    job.sampleLevel = s->controls.surfaceLevel;
    // The copy is as long as the record's own array, so that array must not outgrow the 16 doubles
    // that RiFacetControlsStart allocates. Without a table no extra samples are taken.
    if (s->controls.sampleTable) std::memcpy(job.sampleTable, s->controls.sampleTable, sizeof job.sampleTable);
    else job.sampleCount = 0;

    // What the criteria need of every vertex.
    RtNat32 cf = criteriaFlags(criteria);
    const bool planar = (ef & RI_SURF_PLANAR) != 0;
    const bool hasNormal = (ef & RI_EVAL_HAS_NORMAL) && E->methods->normal;
    const bool hasDerivs = (ef & RI_EVAL_HAS_DERIVS1) && E->methods->derivs1;
    RtNat32 eval = 0;
    if ((cf & (RI_FACET_FLATNESS | RI_FACET_SIL_TOL | RI_FACET_MIN_PIXEL_AREA)) && view) eval |= RI_FACET_EVAL_SCREEN;
    // Without a view these criteria have nothing to measure against, so they are dropped rather
    // than refused.
    if (!view) cf &= ~(RI_FACET_FLATNESS | RI_FACET_SIL_TOL | RI_FACET_MIN_PIXEL_AREA | RI_FACET_USER_ALT_COVER);
    if (planar) {
        cf &= ~(RI_FACET_SIL_TOL | RI_FACET_USER_ALT_COVER);
        if (cf & RI_FACET_NORM_DEV) eval |= RI_FACET_EVAL_DERIVS;
    } else {
        const bool su = ef & RI_SURF_U_LINEAR, sv = ef & RI_SURF_V_LINEAR;
        // Flatness alone needs normals when the surface is linear in both directions or in
        // neither; when exactly one direction is linear it does not ask for them.
        if ((cf & (RI_FACET_SIL_TOL | RI_FACET_NORM_DEV | RI_FACET_USER_ALT_COVER)) ||
            ((cf & RI_FACET_FLATNESS) && su == sv))
            eval |= RI_FACET_EVAL_NORMALS;
        if ((cf & RI_FACET_NORM_DEV) && hasDerivs) eval |= RI_FACET_EVAL_DERIVS;
    }
    if ((eval & RI_FACET_EVAL_NORMALS) && !hasNormal && !hasDerivs) return 0;
    // Only a planar surface can be refused here, because the branch for other surfaces asks for
    // derivatives only when the evaluator has them.
    if ((eval & RI_FACET_EVAL_DERIVS) && !hasDerivs) return 0;
    ctx->evalOptions = eval;
    // The reduced flags go to both the context and the refinement record, so later tests see the
    // same set and not the caller's original one.
    ctx->criteria.r.flags = cf;
    job.criteriaFlags = cf;

    // The output of the call; vertices that stand for others (welded poles and seams, the
    // shared sides of grid pieces, and the boundary of a trimmed face, which facet merging
    // welds to its neighbours') need the vertex "covert" link.
    const RtNat32 gu = face ? face->gridU : 0, gv = face ? face->gridV : 0;
    // A grid of a single piece is not treated as a grid and goes through the root cell.
    const bool grid = face && face->grid && gu * gv > 1;
    double srect[4] = {root.u0, root.u1, root.v0, root.v1};
    const bool covert = grid || (face && face->loops) || (root.flags & RI_FACET_CELL_SHARE_MASK) != 0;
    // The root cell is passed next to RiFacetVertexPropertyQuery, which casts its data pointer
    // back to a cell.
    RtStatus st = RiFacetOutputBegin(&ctx->output, nullptr, contents, view, covert, 1, srect, srect, &ctx->root,
                                     RiFacetVertexPropertyQuery, topoData, poll, 1);
    if (st || (ctx->output.status & RI_FACET_STATUS_FAILED)) return failBegun(ctx);
    // Vertex normals and parametric derivatives asked for by the contents are
    // evaluated too, when the surface can give them.
    if ((ctx->output.options & RI_FACET_OUT_NORMALS) && (hasNormal || hasDerivs))
        ctx->evalOptions |= RI_FACET_EVAL_NORMALS;
    // Unlike the criteria, contents that ask for derivatives the surface lacks do not make the
    // set-up fail.
    if ((ctx->output.options & RI_FACET_OUT_DERIVS) && hasDerivs) ctx->evalOptions |= RI_FACET_EVAL_DERIVS;
    job.inCall = 1;

    // A discontinuity grid: one cell per piece, each with its corners.
    if (grid) {
        // Stores the piece counts less one: a grid of 3 by 2 gives nu = 2 and nv = 1, from which
        // the release gets (2 + 1) * (1 + 1) = 6 cells.
        ctx->nu = gu - 1;
        ctx->nv = gv - 1;
        ctx->cells = static_cast<RtFacetCell *>(RiAllocate(sizeof(RtFacetCell) * gu * gv));
        if (!ctx->cells) {
            return failBegun(ctx);
        }
        // Zeroing the whole array lets the release walk every cell even if corner creation stops
        // halfway through the grid.
        std::memset(ctx->cells, 0, sizeof(RtFacetCell) * gu * gv);
        for (RtNat32 j = 0; j < gv; ++j)
            for (RtNat32 i = 0; i < gu; ++i) {
                RtFacetCell *c = &ctx->cells[j * gu + i];
                RtSfFace *piece = face->grid[j * gu + i];
                RtSurfaceEvaluator *pe = piece && piece->evaluator ? piece->evaluator : nullptr;
                if (!pe || !pe->methods || !fillCell(c, ctx, pe, piece, nullptr)) {
                    c->flags = RI_FACET_CELL_RELEASED;
                    continue;
                }
                // A piece keeps the poles on the surface's own boundary; its seams are grid seams.
                RtNat32 f = cellFlags(pe->flags, mask, mode, viewClass) & ~(RI_FACET_CELL_SEAM_U | RI_FACET_CELL_SEAM_V);
                // Each pole bit stays only on pieces along its own side: bit 16 for the first row,
                // 17 for the last column, 18 for the last row, 19 for the first column. In a 3 by
                // 2 grid the piece i = 2, j = 0 can keep bits 16 and 17 and loses 18 and 19.
                if (j != 0) f &= ~(1u << 16);
                if (i != gu - 1) f &= ~(2u << 16);
                if (j != gv - 1) f &= ~(4u << 16);
                if (i != 0) f &= ~(8u << 16);
                c->flags = f;
                // An empty piece keeps its flags but gets no corner vertices, so its corners stay
                // null.
                if (pe->flags & RI_EVAL_EMPTY) continue;
                if (RiFacetContextCorners(c)) {
                    return failBegun(ctx);
                }
            }
        return 1;
    }
    if (RiFacetContextCorners(&root)) {
        return failBegun(ctx);
    }
    return 1;
}

void RiFacetContextRelease(RtFacetContext *ctx) {
    if (!ctx) return;
    if (ctx->cells) {
        const RtNat32 n = (ctx->nu + 1) * (ctx->nv + 1);
        for (RtNat32 i = 0; i < n; ++i) releaseCell(&ctx->cells[i]);
        RiDeallocate(ctx->cells);
        ctx->cells = nullptr;
        ctx->nu = ctx->nv = 0;
    }
    releaseCell(&ctx->root);
    ctx->root.flags |= RI_FACET_CELL_RELEASED;
    RtFacetRefineContext *job = RiFacetRefineContextGet();
    // A later set-up may have taken over the shared record; it is unhooked only while it still
    // belongs to this context.
    if (job && job->context == ctx) {
        job->context = nullptr;
        job->cell = nullptr;
        job->inCall = 0;
    }
}

// Adds the surface normals at the four corners of a growing box and takes the first sum long
// enough to normalise. N is set to (0, 0, 1) first, so the early returns also leave a unit vector.
void RiFacetNormalAround(RtFacetCell *cell, RtFacetSurfaceVertex *v, RtDouble N[3]) {
    N[0] = N[1] = 0.0;
    N[2] = 1.0;
    if (!cell || !v || !cell->surface || !cell->surface->methods->normal) return;
    RtSurfaceEvaluator *E = cell->surface;
    // The box stops growing once it covers the domain: corner normals that
    // cancel there cancel for good, so the search ends with (0, 0, 1).
    for (int round = 1;; ++round) {
        double box[4];
        boxAround(cell, v->u, v->v, round, box);
        double sum[3] = {0, 0, 0};
        const double uv[4][2] = {{box[0], box[2]}, {box[1], box[2]}, {box[1], box[3]}, {box[0], box[3]}};
        for (const auto &p : uv) {
            double n[3] = {0, 0, 0};
            E->methods->normal(E, p, n);
            for (int i = 0; i < 3; ++i) sum[i] += n[i];
        }
        if (finishSum(sum, N)) return;
        // A point in the middle of the domain needs about 50 rounds to cover it and one at a
        // corner about 100, so the limit of 200 is only a backstop.
        if (coversDomain(cell, box) || round > 200) break;
    }
    N[0] = N[1] = 0.0;
    N[2] = 1.0;
}

void RiFacetNormalFromDerivsAround(RtFacetCell *cell, RtFacetSurfaceVertex *v, RtDouble N[3]) {
    N[0] = N[1] = 0.0;
    N[2] = 1.0;
    if (!cell || !v || !cell->surface || !cell->surface->methods->derivs1) return;
    RtSurfaceEvaluator *E = cell->surface;
    for (int round = 1; round <= AROUND_ROUNDS; ++round) {
        double box[4];
        boxAround(cell, v->u, v->v, round, box);
        double sum[3] = {0, 0, 0};
        const double uv[4][2] = {{box[0], box[2]}, {box[1], box[2]}, {box[1], box[3]}, {box[0], box[3]}};
        for (const auto &p : uv) {
            double P[3], Pu[3] = {0, 0, 0}, Pv[3] = {0, 0, 0}, n[3];
            E->methods->derivs1(E, p, P, Pu, Pv);
            cross(Pu, Pv, n);
            const double l = len3(n);
            // Each cross product is scaled to unit length so that the four samples weigh the same;
            // one too short to have a direction is left out.
            if (l < EPS) continue;
            for (int i = 0; i < 3; ++i) sum[i] += n[i] / l;
        }
        if (finishSum(sum, N)) return;
    }
    N[0] = N[1] = 0.0;
    N[2] = 1.0;
}

// Does not look at RI_EVAL_HAS_NORMAL and has no fallback to derivatives: without a normal method
// the result is (0, 0, 1). RiFacetPoleNormal makes that choice.
void RiFacetPoleNormalFromClass(RtFacetCell *cell, RtFacetSurfaceVertex *v, RtDouble N[3]) {
    RiFacetNormalAround(cell, v, N);
}

void RiFacetPoleNormal(RtFacetCell *cell, RtFacetSurfaceVertex *v, RtDouble N[3]) {
    if (cell && cell->surface && (cell->surface->flags & RI_EVAL_HAS_NORMAL) && cell->surface->methods->normal)
        RiFacetNormalAround(cell, v, N);
    else
        RiFacetNormalFromDerivsAround(cell, v, N);
}

RtStatus RiFacetVertexPropertyQuery(void *data, RtDouble, const RtDouble uv[2], RtNat32 id, void *value) {
    auto *cell = static_cast<RtFacetCell *>(data);
    if (!cell || !cell->surface || !uv || !value) return RI_FACET_REFUSED;
    RtSurfaceEvaluator *E = cell->surface;
    if (id == SECOND_DERIVS) {
        if (!E->methods->derivs2) return RI_FACET_REFUSED;
        double P[3], Pu[3], Pv[3];
        auto *out = static_cast<double *>(value);
        // The caller's buffer must hold nine doubles, filled in the order uu, uv, vv. The position
        // and first derivatives are computed along the way and dropped.
        E->methods->derivs2(E, uv, P, Pu, Pv, out, out + 3, out + 6);
        return 0;
    }
    if (E->flags & RI_EVAL_HAS_PROP) {
        if (!E->methods->property) return 2;
        RtNat32 key = id;
        return E->methods->property(E, &key, const_cast<RtDouble *>(uv), value);
    }
    return RI_FACET_REFUSED;
}

} // extern "C"
