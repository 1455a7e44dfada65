// texspacetile.cpp - the tiling family of 2-D texture spaces: basket weave,
// herringbone, courses and bands of cells, each cell with cell-local
// coordinates, an orientation and a repeatable tile number, and the
// footprint query that measures how much of the sample's footprint lies in
// the groove between cells.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "quarn/riaa.h"
#include "quarn/risysrandom.h"
#include "rishader/shadint.h"

namespace {

// With the same seed for each record, one cell index gives the same tile number in all tilings.
constexpr RtNat32 TILE_SEED = 5;
constexpr RtDouble TINY = 1e-6;
constexpr RtDouble MAX_EXTENT = 0.45;

// zig folds the integers onto the non-negative ones: 2x, or 1 - 2x below 0.
RtDouble zig(RtDouble x) { return x >= 0 ? 2 * x : 1 - 2 * x; }
// The basket weave's fold: 2x, or -2x - 1 below 0.
RtDouble zig1(RtDouble x) { return x >= 0 ? 2 * x : -2 * x - 1; }

// The table entry of a cell index held in a double (exact below 2^53); an
// index out of that range or not finite still picks an entry.
RtInt32 tileOf(const ShTiling *r, RtDouble i) {
    // The remainder keeps the sign of the index, so index -3 gives -3 and, after the next line,
    // the third entry from the end.
    RtDouble m = std::isfinite(i) ? std::fmod(i, (RtDouble)SH_TILE_TABLE) : 0;
    if (m < 0) m += SH_TILE_TABLE;
    RtNat32 k = (RtNat32)m;
    // A tiny negative remainder plus the table size can round up to the table size itself, one
    // past the last entry.
    if (k >= SH_TILE_TABLE) k = 0;
    return r->tiles[k];
}

// What a kind function reports: position within the cell as fractions of its width and height,
// whether the cell's length runs along t, and an index for the tile table. Different cells may
// share an index.
struct Cell {
    RtDouble localS, localT;
    bool turned;
    RtDouble index;
};

// What every lookup does once the kind has found the cell.
RtStatus finish(ShTiling *r, ShTilingWork *w, const Cell &c, RtDouble *s, RtDouble *t, RtInt32 *tile, RtDouble *ds,
                RtDouble *dt, RtDouble *dPds, RtDouble *dPdt) {
    // The cell's corner is the point minus its offset inside the cell, so it has to be worked out
    // before s and t are overwritten with local coordinates.
    w->originS = *s;
    w->originT = *t;
    // In a turned cell the local T runs along s and the local S along t, hence the swapped
    // factors. Height 0.1 and localT 0.5 put the corner 0.05 below s.
    if (c.turned) {
        w->originS -= r->height * c.localT;
        w->originT -= r->width * c.localS;
    } else {
        w->originS -= r->width * c.localS;
        w->originT -= r->height * c.localT;
    }
    w->localS = c.localS;
    w->localT = c.localT;
    // 1 means the cell's length runs along s and 0 that it runs along t. shTilingFootprint relies
    // on this to choose its axes.
    w->orientation = c.turned ? 0 : 1;
    w->tile = tileOf(r, c.index);
    *s = c.localS;
    *t = c.localT;
    if (tile) *tile = w->tile;
    if (ds) *ds /= r->width;
    if (dt) *dt /= r->height;
    // Turned cells exchange the two vectors so that dPds follows the cell's length.
    if (c.turned && dPds && dPdt)
        for (int k = 0; k < 3; ++k) std::swap(dPds[k], dPdt[k]);
    return 0;
}

// Callers may bring their own work area; without one, results go into the record, where
// shTilingGetArg reads them.
ShTilingWork *workOf(ShTiling *r, ShTilingWork *w) { return w ? w : &r->work; }

// Square blocks of side W alternate like a chessboard between strips along s and strips along t.
// It counts on shTilingReset having set the height to W / strips, so that the strips fill a block
// exactly.
Cell basket(const ShTiling *r, RtDouble s, RtDouble t) {
    const RtDouble W = r->width, H = r->height;
    const RtDouble column = std::floor(s / W), row = std::floor(t / W);
    Cell c{};
    RtDouble u;
    // An odd negative difference gives -1, so the test is against 0 and not against 1.
    c.turned = std::fmod(row - column, 2.0) != 0;
    if (!c.turned) {
        c.localS = (s - W * column) / W;
        u = (t - W * row) / H;
    } else {
        u = (s - W * column) / H;
        c.localS = (t - W * row) / W;
    }
    const RtDouble strip = std::floor(u);
    c.localT = u - strip;
    // With W = 0.4, four strips, s = 0.55 and t = 0.13, the block is column 1, row 0 and turned;
    // strip 1 gives zig1(4) + 1 = 9. The stride of 31 makes column 31 of row 0 share indices with
    // column 0 of row 1.
    c.index = zig1((31 * row + column) * r->strips) + strip;
    return c;
}

// Moves the point into one diagonal band, then tells upright from lying blocks there and splits
// the block into strips. The derived sizes it reads come from shTilingReset.
Cell herringbone(const ShTiling *r, RtDouble s, RtDouble t) {
    const RtDouble m = r->small, M = r->large;
    const RtDouble k = std::floor((t - s) / r->band);
    // One step changes t - s by exactly one band, as stepT - stepS is twice the large side. With
    // sides 1 and 2 the step is (29, 33), and the point (0, 5) moves to (-29, -28), where t - s is
    // 1.
    const RtDouble s1 = s - k * r->stepS, t1 = t - k * r->stepT;
    RtDouble a, b, e;
    bool turned;
    // Upright blocks climb like stairs, one small side per column. The point is in one if it lies
    // less than a large side above its column's base.
    if (t1 < m * std::floor(s1 / m) + M) {
        const RtDouble j = std::floor(s1 / m);
        a = s1 - j * m;
        b = t1 - j * m;
        e = zig(j) + 62 * zig(k);
        turned = true;
    } else if (t1 < m * std::floor((s1 + M) / m) + M) {
        // Lying blocks sit on top of the upright ones. a is measured across the block, along t,
        // and b along it, along s.
        const RtDouble p = std::floor((t1 - M) / m);
        a = (t1 - M) - p * m;
        b = s1 + M - (p + 1) * m;
        e = zig(p) + 31 * zig(k);
        turned = false;
    } else {
        const RtDouble s2 = s1 - r->stepS, t2 = t1 - r->stepT;
        const RtDouble j = std::floor(s2 / m);
        a = s2 - j * m;
        b = t2 - j * m;
        // These points already belong to an upright block of the next band, so its number k + 1 is
        // used. Both sides of the band border thus give that block the same index.
        e = zig(j) + 62 * zig(k + 1);
        turned = true;
    }
    Cell c{};
    const RtDouble H = r->height;
    RtDouble q;
    // When the stacked strips are longer than a cell, they divide the block's long side instead of
    // its short one. The cells then lie across the block, so the orientation flips.
    if (r->tall) {
        q = std::floor(b / H);
        c.localT = (b - q * H) / H;
        c.localS = a / r->width;
        turned = !turned;
    } else {
        q = std::floor(a / H);
        c.localT = (a - q * H) / H;
        c.localS = b / r->width;
    }
    c.turned = turned;
    c.index = r->strips * e + q;
    return c;
}

// Rows of cells, each row made of several strips stacked in line, with alternate rows shifted. No
// cell is turned.
Cell courses(const ShTiling *r, RtDouble s, RtDouble t) {
    const RtDouble W = r->width, H = r->height, course = r->strips * H;
    const RtDouble row = std::floor(t / course);
    const RtDouble rest = t - course * row;
    const RtDouble q = std::floor(rest / H);
    Cell c{};
    c.localT = (rest - q * H) / H;
    // Even rows are shifted, negative ones included. With W = 0.4 and offset 0.5, s = 0.1 falls at
    // 0.75 of its cell in row 0 and at 0.25 in row 1.
    const RtDouble s1 = std::fmod(row, 2.0) == 0 ? s + W * r->offset : s;
    const RtDouble column = std::floor(s1 / W);
    c.localS = (s1 - W * column) / W;
    c.turned = false;
    c.index = q + (31 * zig(row) + zig(column)) * r->strips;
    return c;
}

// The pattern repeats along s: one column of cells lying along s, then a group of strips running
// along t.
Cell bands(const ShTiling *r, RtDouble s, RtDouble t) {
    const RtDouble W = r->width, H = r->height, P = W + r->strips * H;
    const RtDouble band = std::floor(s / P);
    const RtDouble f = s - P * band;
    Cell c{};
    if (f < W) {
        c.localS = f / W;
        const RtDouble u = std::floor(t / H);
        c.localT = (t - H * u) / H;
        c.index = zig(u) + 31 * zig(band);
        c.turned = false;
    } else {
        const RtDouble f1 = f - W;
        // With W = 0.4, H = 0.1 and four strips the period is 0.8. s = 1.35 is 0.55 into band 1,
        // so 0.15 into the strips: strip 1, halfway across it, and not shifted because it is odd.
        const RtDouble v = std::floor(f1 / H);
        c.localT = (f1 - H * v) / H;
        const RtDouble t1 = std::fmod(v, 2.0) == 0 ? t + W * r->offset : t;
        const RtDouble a = std::floor(t1 / W);
        c.localS = (t1 - W * a) / W;
        c.index = zig(a) + 31 * (zig(band) + v);
        c.turned = true;
    }
    return c;
}

template <Cell (*K)(const ShTiling *, RtDouble, RtDouble)>
RtStatus lookup(ShTiling *r, ShTilingWork *w, RtDouble *s, RtDouble *t, RtInt32 *tile, RtDouble *ds, RtDouble *dt,
                RtDouble *dPds, RtDouble *dPdt) {
    // Refused before the kind function runs, so neither the work area nor the outputs change.
    if (!r || !s || !t) return 16;
    const Cell c = K(r, *s, *t);
    return finish(r, workOf(r, w), c, s, t, tile, ds, dt, dPds, dPdt);
}

// One axis of the footprint query: coverage of the groove along the cell's
// own axis, and the edge weight and nearest edge when they grow.
RtDouble axisCoverage(RtDouble h, RtDouble x, RtDouble g, RtDouble share, RtInt32 plus, RtInt32 minus,
                      ShTilingWork *w) {
    // The footprint covers x - h to x + h, and the weight is the share beyond the edge at 1: h =
    // 0.2 and x = 0.9 give 0.1 / 0.4 = 0.25. With h = 0 the test fails, so there is no division by
    // 0.
    if (1 - x < h) {
        const RtDouble weight = (h - (1 - x)) / (2 * h);
        if (weight > w->edgeWeight) {
            w->edgeWeight = weight;
            w->nearestEdge = plus;
        }
    }
    if (x < h) {
        const RtDouble weight = (h - x) / (2 * h);
        // The edge is replaced only by a larger weight, across both axes. The caller must
        // therefore clear edgeWeight before the first axis.
        if (weight > w->edgeWeight) {
            w->edgeWeight = weight;
            w->nearestEdge = minus;
        }
    }
    // Gaps between the ends of the footprint and the groove on either side. If the smaller is
    // positive, the footprint lies wholly on the cell's face.
    const RtDouble upper = (1 - g) - (x + h), lower = (x - h) - g;
    const RtDouble margin = std::min(upper, lower);
    const RtDouble d = upper <= lower ? 1 - x : x;
    RtDouble coverage;
    // The other cases are wholly inside the groove, spanning all of it, and overlapping in part.
    // For the last, g = 0.05, h = 0.1 and x = 0.1 give (0.05 - 0.1 + 0.1) / 0.2 = 0.25.
    if (margin > 0) coverage = 0;
    else if (d + h <= g) coverage = 1;
    else if (h > g + d) coverage = g / h;
    else coverage = (g - d + h) / (2 * h);
    // A footprint wider than the cell meets further grooves, so the result moves towards the
    // average share. The blend starts without a jump at h = 0.5 and is half and half at h = 1.
    if (h > 0.5) coverage = (1 - 0.5 / h) * share + (0.5 / h) * coverage;
    return coverage;
}

} // namespace

ShTilingLookup shTilingLookupOf(RtInt32 kind) {
    switch (kind) {
    case 1: return lookup<basket>;
    case 2: return lookup<herringbone>;
    case 3: return lookup<courses>;
    case 4: return lookup<bands>;
    // A null here makes shTilingFootprint do nothing and the space's transform call report
    // NO_DATA.
    default: return nullptr;
    }
}

ShTiling *shTilingCreate(void) {
    auto *r = static_cast<ShTiling *>(RiAllocate(sizeof(ShTiling)));
    if (!r) return nullptr;
    std::memset(r, 0, sizeof *r);
    r->tiles = static_cast<RtInt32 *>(RiAllocate(sizeof(RtInt32) * SH_TILE_TABLE));
    if (!r->tiles) {
        RiDeallocate(r);
        return nullptr;
    }
    r->kind = 1;
    r->width = 0.4;
    r->height = 0.1;
    r->strips = 4;
    r->offset = 0.5;
    r->scale = 1;
    r->inverseScale = 1;
    r->groove = 0.02;
    r->work.filterScale = 1;
    // The table comes from a fixed seed; the shared generator's state is put
    // back afterwards for its other users.
    const bool pushed = RiRandomPush() == 0;
    // Drawing from the generator changes its state, so the push has to come before this line and
    // the pop after the loop.
    RiRandomInitialise(TILE_SEED);
    for (RtNat32 i = 0; i < SH_TILE_TABLE; ++i) {
        const RtInt32 v = (RtInt32)(RiRandomFloat() * 1000.0);
        // Keeps tile numbers within 0 to 999 even if the generator returns exactly 1.
        r->tiles[i] = std::min(v, 999);
    }
    // Popped only when the push worked; otherwise this would take off a state that someone else
    // had saved.
    if (pushed) RiRandomPop();
    // Fills the derived sizes and the lookup from the defaults, so a new record can be used at
    // once.
    shTilingReset(r);
    return r;
}

RtStatus shTilingDestroy(ShTiling *r) {
    if (!r) return 0;
    RiDeallocate(r->tiles);
    RiDeallocate(r);
    return 0;
}

ShTiling *shTilingCopy(const ShTiling *from) {
    if (!from) return nullptr;
    auto *r = static_cast<ShTiling *>(RiAllocate(sizeof(ShTiling)));
    if (!r) return nullptr;
    *r = *from;
    // Each record frees its own table, so the copy needs a separate one. On failure only the new
    // shell is freed, because the source still owns its table.
    r->tiles = static_cast<RtInt32 *>(RiAllocate(sizeof(RtInt32) * SH_TILE_TABLE));
    if (!r->tiles) {
        RiDeallocate(r);
        return nullptr;
    }
    std::memcpy(r->tiles, from->tiles, sizeof(RtInt32) * SH_TILE_TABLE);
    return r;
}

// Checks and stores single arguments. Derived sizes do not follow until shTilingReset runs. Ids 7
// to 10 are results and can only be read.
RtStatus shTilingSetArg(ShTiling *r, RtInt32 id, const RtData *v) {
    if (!r || !v) return SH_REFUSED;
    const bool real = v->type == RI_TYPE_FLOAT;
    // A value of the wrong type counts as 0 here, but the cases test the type themselves, since 0
    // is a valid offset and groove.
    const RtDouble d = real ? v->u.d : 0;
    switch (id) {
    case 1:
        if (v->type != RI_TYPE_ENUM || v->u.n32 < 1 || v->u.n32 > 4) return SH_REFUSED;
        r->kind = (RtInt32)v->u.n32;
        return 0;
    case 2:
        // The negated form also refuses a value that is not a number.
        if (!real || !(d > 0)) return SH_REFUSED;
        r->width = d;
        return 0;
    case 3:
        if (!real || !(d > 0)) return SH_REFUSED;
        r->height = d;
        return 0;
    case 4:
        if (v->type != RI_TYPE_NAT32 || v->u.n32 < 1) return SH_REFUSED;
        r->strips = v->u.n32;
        return 0;
    case 5:
        if (!real) return SH_REFUSED;
        r->offset = d;
        return 0;
    case 6:
        if (!real || !(d >= 0)) return SH_REFUSED;
        r->groove = d;
        return 0;
    case 11:
        // The lower limit matters because shTilingReset divides by the scale.
        if (!real || !(d >= TINY)) return SH_REFUSED;
        r->scale = d;
        return 0;
    default: return SH_REFUSED;
    }
}

RtStatus shTilingGetArg(ShTiling *r, RtInt32 id, RtData *v) {
    if (!r || !v) return SH_REFUSED;
    RtData d{};
    d.type = RI_TYPE_FLOAT;
    switch (id) {
    case 1: d = shDataNumber(RI_TYPE_ENUM, (RtNat32)r->kind); break;
    case 2: d.u.d = r->width; break;
    case 3: d.u.d = r->height; break;
    case 4: d = shDataNumber(RI_TYPE_NAT32, r->strips); break;
    case 5: d.u.d = r->offset; break;
    case 6: d.u.d = r->groove; break;
    // Ids 7 to 10 report the last footprint query made with the record's own work area, not one
    // made with a caller's.
    case 7: d.u.d = r->work.grooveCoverage; break;
    case 8: d.u.d = r->work.edgeWeight; break;
    case 9: d.u.d = r->work.filterScale; break;
    case 10: d = shDataNumber(RI_TYPE_ENUM, (RtNat32)r->work.nearestEdge); break;
    case 11: d.u.d = r->scale; break;
    default: return SH_REFUSED;
    }
    *v = d;
    return 0;
}

// Checks the arguments as a set, then computes the sizes for the kind, the groove in cell units
// and the lookup. On refusal nothing derived has changed.
RtStatus shTilingReset(ShTiling *r) {
    if (!r || r->kind < 1 || r->kind > 4 || r->width < 0 || r->height < 0 || r->strips == 0 || !(r->scale >= TINY))
        return SH_REFUSED;
    const RtDouble W = r->width;
    // Taken before the basket weave changes the height, so it reflects the height as it was set.
    const RtDouble NH = r->strips * r->height;
    r->inverseScale = 1 / r->scale;
    r->courseHeight = NH;
    r->cellLength = W;
    r->tall = NH > W;
    switch (r->kind) {
    case 1:
        // Overwrites the stored height so that the strips fill the square: width 0.4 with 4 strips
        // gives 0.1. The value stays changed if another kind is chosen later.
        r->height = W / r->strips;
        r->courseHeight = W;
        break;
    case 2:
        r->small = std::min(W, NH);
        r->large = std::max(W, NH);
        r->courseHeight = r->small;
        r->cellLength = r->large;
        r->band = 2 * r->large;
        // 31 small sides along the diagonal plus a change of band. The pattern repeats under this
        // step, which lets herringbone bring a point back from any band.
        r->stepS = 31 * r->small - r->large;
        r->stepT = 31 * r->small + r->large;
        break;
    case 3: r->courseShift = W * r->offset; break;
    default:
        r->bandPeriod = W + NH;
        r->stripShift = W * r->offset;
        break;
    }
    // Half the groove belongs to each of two neighbouring cells. A groove of 0.02 with width 0.4
    // and height 0.1 gives 0.025 along the cell and 0.1 across it; the full shares are 0.05 and
    // 0.2.
    r->halfGrooveS = r->groove / (2 * W);
    r->halfGrooveT = W * (r->groove / (2 * W)) / r->height;
    r->grooveShareS = r->groove / W;
    r->grooveShareT = W * (r->groove / W) / r->height;
    r->lookup = shTilingLookupOf(r->kind);
    return 0;
}

// Finds the cell under the footprint's centre, expresses the footprint in that cell's units and
// measures the groove on both axes. Before a successful reset there is no lookup, and the call
// changes nothing.
RtStatus shTilingFootprint(ShTiling *r, ShTilingWork *work) {
    if (!r || !r->lookup) return 0;
    ShTilingWork *w = workOf(r, work);
    const RtDouble k = r->inverseScale;
    bool corners = false;
    if (RtAAContext *context = RiAAContextGet()) {
        RtInt32 count = 1;
        RtDouble *rects = nullptr;
        if (RiAAContextGetDecomposedSTArea(context, 1, MAX_EXTENT, 0, &count, &rects) == 0 && count > 0 && rects) {
            // Only the first rectangle is used. Its values are ordered s low, s high, t low, t
            // high, and are scaled here to pattern units.
            const RtDouble s0 = rects[0] * k, s1 = rects[1] * k, t0 = rects[2] * k, t1 = rects[3] * k;
            const RtDouble cs[4] = {s0, s1, s1, s0}, ct[4] = {t0, t0, t1, t1};
            std::memcpy(w->cornerS, cs, sizeof cs);
            std::memcpy(w->cornerT, ct, sizeof ct);
            w->cornerCount = 4;
            w->centreS = (s0 + s1) / 2;
            w->centreT = (t0 + t1) / 2;
            w->widthS = s1 - s0;
            w->widthT = t1 - t0;
            corners = true;
        }
    }
    // Without a usable rectangle the query falls back to a single point from the shading globals,
    // or to the origin if there are none.
    if (!corners) {
        RtShadingState *s = shState();
        const RtShadingGlobals *g = s ? s->globals : nullptr;
        w->centreS = g ? g->s * k : 0;
        w->centreT = g ? g->t * k : 0;
        w->widthS = w->widthT = 0;
        w->cornerCount = 0;
    }
    // The lookup overwrites its inputs with local coordinates, so it gets copies and the centre is
    // kept.
    RtDouble cs = w->centreS, ct = w->centreT;
    RtInt32 tile = 0;
    r->lookup(r, w, &cs, &ct, &tile, nullptr, nullptr, nullptr, nullptr);
    const bool unturned = w->orientation == 1;
    // Along follows the cell's length: the s width for an unturned cell, the t width for a turned
    // one.
    w->along = (unturned ? w->widthS : w->widthT) / r->width;
    w->across = (unturned ? w->widthT : w->widthS) / r->height;
    w->edgeWeight = 0;
    w->nearestEdge = 0;
    // A point has no width to average over, so it is either wholly in the groove or wholly on the
    // face.
    if (!corners) {
        w->filterScale = 1;
        const bool inside = r->halfGrooveS <= w->localS && w->localS <= 1 - r->halfGrooveS &&
                            r->halfGrooveT <= w->localT && w->localT <= 1 - r->halfGrooveT;
        w->grooveCoverage = inside ? 0 : 1;
        return 0;
    }
    for (int i = 0; i < 4; ++i) {
        // The corners are moved relative to the cell's origin that the lookup has just stored,
        // then divided by the cell's size. They may fall outside 0 to 1 when the footprint leaves
        // the cell.
        const RtDouble ds = w->cornerS[i] - w->originS, dt = w->cornerT[i] - w->originT;
        if (unturned) {
            w->cornerS[i] = ds / r->width;
            w->cornerT[i] = dt / r->height;
        } else {
            w->cornerT[i] = ds / r->height;
            w->cornerS[i] = dt / r->width;
        }
    }
    const RtDouble hs = 0.9 * w->along, ht = 0.9 * w->across;
    // Edges 1 and 2 are the high and low ends along s, 3 and 4 those along t. A turned cell has
    // its length along t, so its local S axis reports 3 and 4.
    const RtDouble covS = axisCoverage(hs, w->localS, r->halfGrooveS, r->grooveShareS, unturned ? 1 : 3,
                                       unturned ? 2 : 4, w);
    const RtDouble covT = axisCoverage(ht, w->localT, r->halfGrooveT, r->grooveShareT, unturned ? 3 : 1,
                                       unturned ? 4 : 2, w);
    const RtDouble h = std::max(hs, ht);
    // Stays at 1 for small footprints and shrinks once the larger half extent reaches 0.75: an
    // extent of 1.5 gives 0.5.
    w->filterScale = h < 0.75 ? 1 : 0.75 / h;
    // The second axis adds only the part that the first left uncovered: 0.2 and 0.5 combine to 0.2
    // + 0.8 x 0.5 = 0.6.
    w->grooveCoverage = covS + (1 - covS) * covT;
    return 0;
}
