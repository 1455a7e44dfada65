// region.cpp - span regions of the screen-buffer module: creation, span
// insertion with the row chain, lookups, enquiries, walks, copies and the set
// operations; also the start and stop of the module-wide state shared with
// the data descriptions and named planes.
//
// A region keeps a row table indexed by row - row base; every non-empty row
// holds a doubly linked list of sorted, disjoint spans and the
// distances to the previous and next non-empty rows, so that walks skip
// empty rows. Rows never become empty again; the set operations build a new
// set of spans in a scratch region and exchange it in.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "quarn/risystem.h"
#include "riscrbuf/sbplane.h"
#include "riscrbuf/sbint.h"

namespace {

constexpr RtNat32 INITIAL_ROWS = 25;
constexpr RtNat32 MIN_GROWTH = 25;
// Row tables beyond this many entries are refused as out of memory.
constexpr int64_t MAX_ROWS = int64_t(1) << 26;
constexpr int64_t ROW_LIMIT_LOW = INT32_MIN;
constexpr int64_t ROW_LIMIT_HIGH = int64_t(INT32_MAX) + 1; // exclusive

RtScreenBufferPlaneModule g_module{};
bool g_started = false;
// Set by a stop: every region, span and plane went with the free lists, so a
// late call (a region destroyed after the module stopped) must not start a
// fresh state and hand it a node of the old one. Cleared by a start.
bool g_stopped = false;

// Data offset of the pixel `delta` pixels after a span's first pixel; data
// offsets wrap around like the 32-bit words they are.
inline RtInt32 offsetBy(RtInt32 data, int64_t delta) { return (RtInt32)(RtNat32)((RtNat32)data + (uint64_t)delta); }

// ---- The region's row table ----

RtScreenBufferRowEntry *rowEntry(const RtScreenBufferRegion *r, int64_t row) {
    if (!r->rows || row < r->rowBase || row >= (int64_t)r->rowBase + r->capacity) return nullptr;
    return &r->rows[row - r->rowBase];
}

RtScreenBufferSpan *takeSpan(RtScreenBufferPlaneModule *m, RtInt32 x0, RtInt32 x1, RtInt32 data) {
    auto *s = static_cast<RtScreenBufferSpan *>(RiFreeListAllocate(m->spanList));
    if (!s) return nullptr;
    s->previous = s->next = nullptr;
    s->x0 = x0;
    s->x1 = x1;
    s->data = data;
    return s;
}

void giveSpan(RtScreenBufferPlaneModule *m, RtScreenBufferSpan *s) { RiFreeListDeallocate(m->spanList, s); }

// Makes the table cover `row`: grows it at its end or front by at least 25
// entries, keeping every entry on its row. 0 or 0x20000006 (table unchanged).
RtStatus coverRow(RtScreenBufferRegion *r, int64_t row) {
    int64_t base = r->rowBase;
    int64_t end = base + r->capacity;
    if (!r->nonEmpty) {
        // An empty region's table holds no spans: it simply moves to the row.
        base = std::min(row, ROW_LIMIT_HIGH - (int64_t)r->capacity);
        r->rowBase = (RtInt32)base;
        r->rowEnd = (RtInt32)std::min(base + r->capacity, (int64_t)INT32_MAX);
        return 0;
    }
    int64_t newBase = base, newEnd = end;
    if (row >= end) newEnd = std::min(end + std::max<int64_t>(row - end + 1, MIN_GROWTH), ROW_LIMIT_HIGH);
    if (row < base) newBase = std::max(base - std::max<int64_t>(base - row, MIN_GROWTH), ROW_LIMIT_LOW);
    if (newBase == base && newEnd == end) return 0;
    const int64_t capacity = newEnd - newBase;
    if (capacity > MAX_ROWS) return RI_ERR_NO_MEMORY;
    auto *rows = static_cast<RtScreenBufferRowEntry *>(RiAllocate((size_t)capacity * sizeof(RtScreenBufferRowEntry)));
    if (!rows) return RI_ERR_NO_MEMORY;
    std::memset(rows, 0, (size_t)capacity * sizeof(RtScreenBufferRowEntry));
    if (r->rows) std::memcpy(rows + (base - newBase), r->rows, (size_t)r->capacity * sizeof(RtScreenBufferRowEntry));
    RiDeallocate(r->rows);
    r->rows = rows;
    r->rowBase = (RtInt32)newBase;
    r->capacity = (RtNat32)capacity;
    r->rowEnd = (RtInt32)std::min(newEnd, (int64_t)INT32_MAX);
    return 0;
}

// Links the newly non-empty row r into the chain of non-empty rows, starting
// the search at the last linked row.
void linkRow(RtScreenBufferRegion *region, int64_t r) {
    int64_t c = region->lastLinked;
    RtScreenBufferRowEntry *re = rowEntry(region, r);
    if (r > c) {
        while (rowEntry(region, c)->forward != 0 && c + rowEntry(region, c)->forward < r) c += rowEntry(region, c)->forward;
        RtScreenBufferRowEntry *ce = rowEntry(region, c);
        if (ce->forward != 0) {
            const int64_t n = c + ce->forward;
            re->forward = (RtNat32)(n - r);
            rowEntry(region, n)->back = (RtNat32)(n - r);
        }
        ce->forward = (RtNat32)(r - c);
        re->back = (RtNat32)(r - c);
    } else {
        while (rowEntry(region, c)->back != 0 && c - rowEntry(region, c)->back > r) c -= rowEntry(region, c)->back;
        RtScreenBufferRowEntry *ce = rowEntry(region, c);
        if (ce->back != 0) {
            const int64_t p = c - ce->back;
            re->back = (RtNat32)(r - p);
            rowEntry(region, p)->forward = (RtNat32)(r - p);
        }
        re->forward = (RtNat32)(c - r);
        ce->back = (RtNat32)(c - r);
    }
}

// A walker whose span is about to be given back continues after the span
// before it (or before the row's first span).
void retargetWalkers(RtScreenBufferRegion *r, const RtScreenBufferSpan *gone) {
    for (RtScreenBufferWalker &w : r->walkers) {
        if (w.state == 1 && w.span == gone) {
            w.span = gone->previous;
            w.rowStarted = 1;
        }
    }
}

// Puts span n into the non-empty row e, replacing the pixels it covers.
// `spare` is a node for the right part of a span that n splits (given back
// when not needed).
void insertIntoRow(RtScreenBufferPlaneModule *m, RtScreenBufferRegion *region, RtScreenBufferRowEntry *e,
                   RtScreenBufferSpan *n, RtScreenBufferSpan *spare) {
    const RtInt32 a = n->x0, b = n->x1;
    RtScreenBufferSpan *before = nullptr; // last span left of n
    RtScreenBufferSpan *s = e->first;
    while (s) {
        RtScreenBufferSpan *next = s->next;
        if (s->x1 < a) {
            before = s;
        } else if (s->x0 > b) {
            break;
        } else if (s->x0 < a && s->x1 > b) {
            // Split: s keeps its left part, the spare node takes the right part.
            spare->x0 = b + 1;
            spare->x1 = s->x1;
            spare->data = offsetBy(s->data, (int64_t)b + 1 - s->x0);
            s->x1 = a - 1;
            spare->next = s->next;
            if (s->next) s->next->previous = spare;
            spare->previous = s;
            s->next = spare;
            spare = nullptr;
            before = s;
            break;
        } else if (s->x0 < a) {
            s->x1 = a - 1;
            before = s;
        } else if (s->x1 > b) {
            s->data = offsetBy(s->data, (int64_t)b + 1 - s->x0);
            s->x0 = b + 1;
            break;
        } else {
            // Wholly inside: unlink and give back.
            retargetWalkers(region, s);
            if (s->previous) s->previous->next = s->next;
            else e->first = s->next;
            if (s->next) s->next->previous = s->previous;
            giveSpan(m, s);
        }
        s = next;
    }
    // Link n after `before` (or first).
    n->previous = before;
    n->next = before ? before->next : e->first;
    if (n->next) n->next->previous = n;
    if (before) before->next = n;
    else e->first = n;
    if (spare) giveSpan(m, spare);
}

// True when adding a span to `row` needs a node for the right part of a split span.
bool needsSplit(const RtScreenBufferRowEntry *e, RtInt32 a, RtInt32 b) {
    for (const RtScreenBufferSpan *s = e ? e->first : nullptr; s && s->x0 <= b; s = s->next)
        if (s->x0 < a && s->x1 > b) return true;
    return false;
}

// ---- Lookup ----

// The span reaching into lo..hi (ordered) of a row, as a scan in x order finds
// it: null when none; *contained set when it holds all of lo..hi.
const RtScreenBufferSpan *lookup(const RtScreenBufferRegion *r, RtInt32 row, RtInt32 lo, RtInt32 hi,
                                 bool *contained) {
    *contained = false;
    if (!r->nonEmpty || row < r->minRow || row > r->maxRow || hi < r->minX || lo > r->maxX) return nullptr;
    const RtScreenBufferRowEntry *e = rowEntry(r, row);
    if (!e) return nullptr;
    for (const RtScreenBufferSpan *s = e->first; s; s = s->next) {
        if (hi < s->x0) return nullptr;
        if (s->x0 <= lo && lo <= s->x1) {
            *contained = hi <= s->x1;
            return s;
        }
        if (s->x0 <= hi && hi <= s->x1 && lo < s->x0) return s;
    }
    return nullptr;
}

// The first span of the next non-empty row after `row`, or null.
const RtScreenBufferRowEntry *nextRow(const RtScreenBufferRegion *r, RtInt32 row, RtInt32 *nextRowNumber) {
    const RtScreenBufferRowEntry *e = rowEntry(r, row);
    if (!e || e->forward == 0) return nullptr;
    *nextRowNumber = (RtInt32)((int64_t)row + e->forward);
    return rowEntry(r, *nextRowNumber);
}

// The target's window {x0, x1, y0, y1}, when a target is set.
bool targetWindow(RtNat32 window[4]) {
    RtScreenBuffer *target = sbTarget();
    if (!target) return false;
    window[0] = target->x0;
    window[1] = target->x1;
    window[2] = target->y0;
    window[3] = target->y1;
    return true;
}

// Calls f(row, span) for every span in row order.
template <class F> void forEachSpan(const RtScreenBufferRegion *r, F &&f) {
    if (!r->nonEmpty) return;
    RtInt32 row = r->minRow;
    const RtScreenBufferRowEntry *e = rowEntry(r, row);
    while (e) {
        for (const RtScreenBufferSpan *s = e->first; s; s = s->next) f(row, s);
        e = nextRow(r, row, &row);
    }
}

// ---- Region records ----

RtScreenBufferRegion *newRegion(RtScreenBufferPlaneModule *m) {
    auto *r = static_cast<RtScreenBufferRegion *>(RiFreeListAllocate(m->regionList));
    if (!r) return nullptr;
    std::memset(r, 0, sizeof *r);
    r->rows = static_cast<RtScreenBufferRowEntry *>(RiAllocate(INITIAL_ROWS * sizeof(RtScreenBufferRowEntry)));
    if (!r->rows) {
        RiFreeListDeallocate(m->regionList, r);
        return nullptr;
    }
    std::memset(r->rows, 0, INITIAL_ROWS * sizeof(RtScreenBufferRowEntry));
    r->capacity = INITIAL_ROWS;
    r->nextLive = m->liveRegions;
    if (m->liveRegions) m->liveRegions->previousLive = r;
    m->liveRegions = r;
    return r;
}

void releaseSpans(RtScreenBufferPlaneModule *m, RtScreenBufferRegion *r) {
    if (!r->rows) return;
    for (RtNat32 i = 0; i < r->capacity; ++i) {
        RtScreenBufferSpan *s = r->rows[i].first;
        while (s) {
            RtScreenBufferSpan *next = s->next;
            giveSpan(m, s);
            s = next;
        }
    }
}

void releaseRegion(RtScreenBufferPlaneModule *m, RtScreenBufferRegion *r) {
    if (r->previousLive) r->previousLive->nextLive = r->nextLive;
    else m->liveRegions = r->nextLive;
    if (r->nextLive) r->nextLive->previousLive = r->previousLive;
    releaseSpans(m, r);
    RiDeallocate(r->rows);
    RiFreeListDeallocate(m->regionList, r);
}

// Exchanges the spans, table and bounds of two regions; walkers and list
// links stay. A walk
// of a that was under way ends, since its spans are gone.
void exchangeContents(RtScreenBufferRegion *a, RtScreenBufferRegion *b) {
    RtScreenBufferWalker keep[RI_SCREEN_BUFFER_REGION_WALKERS];
    std::memcpy(keep, a->walkers, sizeof keep);
    std::swap(*a, *b);
    std::memcpy(b->walkers, a->walkers, sizeof keep);
    std::memcpy(a->walkers, keep, sizeof keep);
    // Each record stays where it is in the list of live regions.
    std::swap(a->previousLive, b->previousLive);
    std::swap(a->nextLive, b->nextLive);
    for (RtScreenBufferWalker &w : a->walkers) {
        if (w.state == 1) {
            w.state = 3;
            w.span = nullptr;
        }
    }
}

// ---- Set operations by rows ----

struct Interval {
    int64_t lo, hi;
};

// The spans of one row merged into maximal runs of adjacent pixels.
void rowRuns(const RtScreenBufferRowEntry *e, std::vector<Interval> &out) {
    out.clear();
    for (const RtScreenBufferSpan *s = e ? e->first : nullptr; s; s = s->next) {
        if (!out.empty() && out.back().hi + 1 == s->x0) out.back().hi = s->x1;
        else out.push_back({s->x0, s->x1});
    }
}

// Pixels of exactly one (xor) or of both (and) of two sorted run lists, as
// maximal runs.
void combineRuns(const std::vector<Interval> &a, const std::vector<Interval> &b, bool both,
                 std::vector<Interval> &out) {
    out.clear();
    // Boundary sweep: +1 when a run starts, -1 after it ends.
    std::vector<std::pair<int64_t, int>> edges;
    edges.reserve(2 * (a.size() + b.size()));
    for (const Interval &i : a) edges.push_back({i.lo, 1}), edges.push_back({i.hi + 1, -1});
    for (const Interval &i : b) edges.push_back({i.lo, 1}), edges.push_back({i.hi + 1, -1});
    std::sort(edges.begin(), edges.end());
    int depth = 0;
    int64_t start = 0;
    bool open = false;
    for (size_t k = 0; k < edges.size();) {
        const int64_t x = edges[k].first;
        while (k < edges.size() && edges[k].first == x) depth += edges[k++].second;
        const bool in = both ? depth == 2 : depth == 1;
        if (in && !open) {
            start = x;
            open = true;
        } else if (!in && open) {
            if (!out.empty() && out.back().hi + 1 == start) out.back().hi = x - 1;
            else out.push_back({start, x - 1});
            open = false;
        }
    }
}

// Builds in a new region the combination of a and b row by row and exchanges
// it into a. On any failure a is unchanged and the status answered.
RtStatus combine(RtScreenBufferRegion *a, const RtScreenBufferRegion *b, bool both) {
    RtScreenBufferPlaneModule *m = riScrPlaneModule();
    if (!m) return RI_ERR_NO_MEMORY;
    RtScreenBufferRegion *result = newRegion(m);
    if (!result) return RI_ERR_NO_MEMORY;
    std::vector<Interval> ra, rb, out;
    RtInt32 rowA = a->minRow, rowB = b->minRow;
    const RtScreenBufferRowEntry *ea = a->nonEmpty ? rowEntry(a, rowA) : nullptr;
    const RtScreenBufferRowEntry *eb = b->nonEmpty ? rowEntry(b, rowB) : nullptr;
    while (ea || eb) {
        RtInt32 row;
        const RtScreenBufferRowEntry *ta = nullptr, *tb = nullptr;
        if (ea && (!eb || rowA <= rowB)) ta = ea;
        if (eb && (!ea || rowB <= rowA)) tb = eb;
        row = ta ? rowA : rowB;
        if (both && !(ta && tb)) {
            // A row of only one region has nothing in both.
        } else {
            rowRuns(ta, ra);
            rowRuns(tb, rb);
            combineRuns(ra, rb, both, out);
            for (const Interval &i : out) {
                RtStatus st = RiScreenBufferRegionAddSpan(result, row, (RtInt32)i.lo, (RtInt32)i.hi, 0);
                if (st != 0) {
                    releaseRegion(m, result);
                    return st;
                }
            }
        }
        if (ta) ea = nextRow(a, rowA, &rowA);
        if (tb) eb = nextRow(b, rowB, &rowB);
    }
    exchangeContents(a, result);
    releaseRegion(m, result);
    return 0;
}

} // namespace

// ---- Module-wide state ----

RtScreenBufferPlaneModule *riScrPlaneModule() {
    if (g_started) return &g_module;
    if (g_stopped || RiScreenBufferPlanesStart() != 0) return nullptr;
    return &g_module;
}

extern "C" {

RtStatus RiScreenBufferPlanesStart(void) {
    if (g_started) return 0;
    RtScreenBufferPlaneModule m{};
    RtData pooled{};
    const bool small = RiControlGet(RI_CONTROL_POOLED_MODE, &pooled) == 0 && pooled.u.n32 != 0;
    m.blockSize = RI_SCREEN_BUFFER_PLANE_BLOCK_SIZE;
    m.blocksPerChunk = small ? 14 : 40;
    m.nextDataName = RI_SCREEN_BUFFER_FIRST_FREE_DATA_NAME;
    m.regionList = RiFreeListCreate(RI_FREELIST_SCREEN_BUFFER_REGION, sizeof(RtScreenBufferRegion));
    m.spanList = RiFreeListCreate(RI_FREELIST_SCREEN_BUFFER_SPAN, sizeof(RtScreenBufferSpan));
    m.planeList = RiFreeListCreate(RI_FREELIST_SCREEN_BUFFER_PLANE, sizeof(RtScreenBufferPlane));
    m.blockList = RiFreeListCreateVariable(RI_FREELIST_SCREEN_BUFFER_BLOCK, m.blockSize, m.blocksPerChunk);
    if (!m.regionList || !m.spanList || !m.planeList || !m.blockList) {
        if (m.regionList) RiFreeListDestroy(m.regionList);
        if (m.spanList) RiFreeListDestroy(m.spanList);
        if (m.planeList) RiFreeListDestroy(m.planeList);
        if (m.blockList) RiFreeListDestroy(m.blockList);
        return RI_ERR_NO_MEMORY;
    }
    g_module = m;
    g_started = true;
    g_stopped = false;
    return 0;
}

void RiScreenBufferPlanesStop(void) {
    if (!g_started) return;
    RtScreenBufferPlaneModule *m = &g_module;
    riScrPlanesRelease(m);
    riScrDataDescsRelease(m);
    RiDeallocate(m->boundsBlock);
    // Regions and spans still held go with their lists; their row tables are
    // freed here.
    for (RtScreenBufferRegion *r = m->liveRegions; r; r = r->nextLive) RiDeallocate(r->rows);
    RiFreeListDestroy(m->regionList);
    RiFreeListDestroy(m->spanList);
    RiFreeListDestroy(m->planeList);
    RiFreeListDestroy(m->blockList);
    g_module = RtScreenBufferPlaneModule{};
    g_started = false;
    g_stopped = true;
}

// ---- Regions ----

RtScreenBufferRegion *RiScreenBufferRegionCreate(void) {
    RtScreenBufferPlaneModule *m = riScrPlaneModule();
    return m ? newRegion(m) : nullptr;
}

RtStatus RiScreenBufferRegionDestroy(RtScreenBufferRegion *region) {
    RtScreenBufferPlaneModule *m = riScrPlaneModule();
    if (!m || !region) return RI_ERR_BAD_ARG;
    releaseRegion(m, region);
    return 0;
}

RtStatus RiScreenBufferRegionAddSpan(RtScreenBufferRegion *region, RtInt32 row, RtInt32 x0, RtInt32 x1,
                                     RtInt32 data) {
    RtScreenBufferPlaneModule *m = riScrPlaneModule();
    if (!m || !region) return RI_ERR_BAD_ARG;
    if (x0 > x1) std::swap(x0, x1);
    const RtScreenBufferRowEntry *existing = rowEntry(region, row);
    const bool newRow = !existing || !existing->first;
    RtScreenBufferSpan *n = takeSpan(m, x0, x1, data);
    if (!n) return RI_ERR_NO_MEMORY;
    RtScreenBufferSpan *spare = nullptr;
    if (!newRow && needsSplit(existing, x0, x1)) {
        spare = takeSpan(m, 0, 0, 0);
        if (!spare) {
            giveSpan(m, n);
            return RI_ERR_NO_MEMORY;
        }
    }
    if (RtStatus st = coverRow(region, row)) {
        giveSpan(m, n);
        if (spare) giveSpan(m, spare);
        return st;
    }
    RtScreenBufferRowEntry *e = rowEntry(region, row);
    if (!e->first) {
        e->first = n;
        if (region->nonEmpty) linkRow(region, row);
        region->lastLinked = row;
    } else {
        insertIntoRow(m, region, e, n, spare);
    }
    if (!region->nonEmpty) {
        region->minX = x0;
        region->maxX = x1;
        region->minRow = region->maxRow = row;
        region->nonEmpty = RI_TRUE;
    } else {
        region->minX = std::min(region->minX, x0);
        region->maxX = std::max(region->maxX, x1);
        region->minRow = std::min(region->minRow, row);
        region->maxRow = std::max(region->maxRow, row);
    }
    return 0;
}

RtInt32 RiScreenBufferRegionContainsSpan(const RtScreenBufferRegion *region, RtInt32 row, RtInt32 x0, RtInt32 x1) {
    if (!region) return 0;
    bool contained;
    return lookup(region, row, std::min(x0, x1), std::max(x0, x1), &contained) && contained ? 1 : 0;
}

RtInt32 RiScreenBufferRegionContainsPixel(const RtScreenBufferRegion *region, RtInt32 row, RtInt32 x) {
    return RiScreenBufferRegionContainsSpan(region, row, x, x);
}

RtStatus RiScreenBufferRegionGetSpanData(const RtScreenBufferRegion *region, RtInt32 row, RtInt32 x0, RtInt32 x1,
                                         RtInt32 *data) {
    if (!region || !data) return RI_ERR_BAD_ARG;
    const RtInt32 lo = std::min(x0, x1);
    bool contained;
    const RtScreenBufferSpan *s = lookup(region, row, lo, std::max(x0, x1), &contained);
    if (!s) return RI_NO_HANDLER;
    *data = offsetBy(s->data, (int64_t)lo - s->x0);
    return 0;
}

RtStatus RiScreenBufferRegionGetSpanByPixel(const RtScreenBufferRegion *region, RtInt32 row, RtInt32 x, RtInt32 *x0,
                                            RtInt32 *x1) {
    if (!region || !x0 || !x1) return RI_ERR_BAD_ARG;
    bool contained;
    const RtScreenBufferSpan *s = lookup(region, row, x, x, &contained);
    if (!s) return RI_NO_HANDLER;
    *x0 = s->x0;
    *x1 = s->x1;
    return 0;
}

RtStatus RiScreenBufferRegionEnquire(const RtScreenBufferRegion *region, RtEnum what, RtData *answer) {
    RtScreenBufferPlaneModule *m = riScrPlaneModule();
    if (!m || !region || !answer) return RI_ERR_BAD_ARG;
    RiDeallocate(m->boundsBlock);
    m->boundsBlock = nullptr;
    RtData d{};
    switch (what) {
    case RI_SCREEN_BUFFER_REGION_BOUNDS: {
        auto *block = static_cast<RtNat32 *>(RiAllocate(4 * sizeof(RtNat32)));
        if (!block) return RI_ERR_NO_MEMORY;
        block[0] = (RtNat32)region->minX;
        block[1] = (RtNat32)region->maxX;
        block[2] = (RtNat32)region->minRow;
        block[3] = (RtNat32)region->maxRow;
        m->boundsBlock = block;
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = block;
        break;
    }
    case RI_SCREEN_BUFFER_REGION_KIND:
        d.type = RI_TYPE_ENUM;
        d.u.n32 = 0x450002u;
        break;
    case RI_SCREEN_BUFFER_REGION_AREA: {
        RtNat32 window[4] = {0, 0, 0, 0};
        const bool clip = targetWindow(window);
        RtNat32 area = 0;
        forEachSpan(region, [&](RtInt32 row, const RtScreenBufferSpan *s) {
            int64_t lo = s->x0, hi = s->x1;
            if (clip) {
                if (row < 0 || (RtNat32)row < window[2] || (RtNat32)row > window[3]) return;
                lo = std::max<int64_t>(lo, window[0]);
                hi = std::min<int64_t>(hi, window[1]);
                if (lo > hi) return;
            }
            area += (RtNat32)(hi - lo + 1);
        });
        d.type = RI_TYPE_NAT32;
        d.u.n32 = area;
        break;
    }
    default: return RI_ERR_BAD_ARG;
    }
    *answer = d;
    return 0;
}

// ---- Walks ----

RtStatus RiScreenBufferRegionAccessBegin(RtScreenBufferRegion *region, RtInt32 *handle) {
    if (!region || !handle) return RI_ERR_BAD_ARG;
    for (RtInt32 i = 0; i < RI_SCREEN_BUFFER_REGION_WALKERS; ++i) {
        RtScreenBufferWalker &w = region->walkers[i];
        if (w.state == 0) {
            w = RtScreenBufferWalker{2, nullptr, 0, 0};
            *handle = i + 1;
            return 0;
        }
    }
    *handle = 0;
    return RI_NO_HANDLER;
}

RtStatus RiScreenBufferRegionSpanAccessNext(RtScreenBufferRegion *region, RtInt32 handle, RtInt32 *row, RtInt32 *x0,
                                            RtInt32 *x1, RtInt32 *data, RtEnum *status) {
    if (!region || handle < 1 || handle > RI_SCREEN_BUFFER_REGION_WALKERS) return RI_ERR_BAD_ARG;
    RtScreenBufferWalker &w = region->walkers[handle - 1];
    RtNat32 window[4] = {0, 0, 0, 0};
    const bool clip = targetWindow(window);
    RtEnum result = RI_SCREEN_BUFFER_WALK_END;
    if (w.state != 3) {
        RtInt32 r = w.row;
        const RtScreenBufferSpan *s;
        if (w.state != 1) {
            // Opened (or never opened): start at the first span of the min row.
            w.state = 1;
            r = region->minRow;
            const RtScreenBufferRowEntry *e = region->nonEmpty ? rowEntry(region, r) : nullptr;
            s = e ? e->first : nullptr;
        } else if (w.span) {
            s = w.span->next;
        } else {
            const RtScreenBufferRowEntry *e = w.rowStarted ? rowEntry(region, r) : nullptr;
            s = e ? e->first : nullptr;
        }
        for (;;) {
            while (!s) {
                const RtScreenBufferRowEntry *e = region->nonEmpty ? nextRow(region, r, &r) : nullptr;
                if (!e) break;
                s = e->first;
            }
            if (!s) break;
            if (clip && (r < 0 || (RtNat32)r < window[2] || (RtNat32)r > window[3] || (int64_t)s->x1 < window[0] ||
                         (int64_t)s->x0 > window[1])) {
                s = s->next;
                continue;
            }
            w.span = const_cast<RtScreenBufferSpan *>(s);
            w.row = r;
            w.rowStarted = 0;
            if (row) *row = r;
            if (x0) *x0 = clip ? (RtInt32)std::max<int64_t>(s->x0, window[0]) : s->x0;
            if (x1) *x1 = clip ? (RtInt32)std::min<int64_t>(s->x1, window[1]) : s->x1;
            if (data) *data = s->data;
            result = RI_SCREEN_BUFFER_WALK_SPAN;
            break;
        }
        if (result == RI_SCREEN_BUFFER_WALK_END) {
            w.state = 3;
            w.span = nullptr;
        }
    }
    if (status) *status = result;
    return 0;
}

RtStatus RiScreenBufferRegionAccessEnd(RtScreenBufferRegion *region, RtInt32 handle) {
    if (!region || handle < 1 || handle > RI_SCREEN_BUFFER_REGION_WALKERS) return RI_ERR_BAD_ARG;
    region->walkers[handle - 1] = RtScreenBufferWalker{0, nullptr, 0, 0};
    return 0;
}

// ---- Copies and set operations ----

RtScreenBufferRegion *RiScreenBufferRegionCopy(const RtScreenBufferRegion *region) {
    RtScreenBufferPlaneModule *m = riScrPlaneModule();
    if (!m || !region) return nullptr;
    RtScreenBufferRegion *copy = newRegion(m);
    if (!copy) return nullptr;
    RtStatus st = 0;
    forEachSpan(region, [&](RtInt32 row, const RtScreenBufferSpan *s) {
        if (st == 0) st = RiScreenBufferRegionAddSpan(copy, row, s->x0, s->x1, s->data);
    });
    if (st != 0) {
        releaseRegion(m, copy);
        return nullptr;
    }
    return copy;
}

RtStatus RiScreenBufferRegionUnion(RtScreenBufferRegion *a, const RtScreenBufferRegion *b) {
    if (!a || !b) return RI_ERR_BAD_ARG;
    if (a == b) {
        // Adding a region's spans to itself would give back the nodes being
        // walked: work from a copy.
        RtScreenBufferRegion *copy = RiScreenBufferRegionCopy(b);
        if (!copy) return RI_ERR_NO_MEMORY;
        RtStatus st = RiScreenBufferRegionUnion(a, copy);
        RiScreenBufferRegionDestroy(copy);
        return st;
    }
    RtStatus st = 0;
    forEachSpan(b, [&](RtInt32 row, const RtScreenBufferSpan *s) {
        if (st == 0) st = RiScreenBufferRegionAddSpan(a, row, s->x0, s->x1, 0);
    });
    return st;
}

RtStatus RiScreenBufferRegionDifference(RtScreenBufferRegion *a, const RtScreenBufferRegion *b) {
    if (!a || !b) return RI_ERR_BAD_ARG;
    if (!a->nonEmpty && !b->nonEmpty) return 0;
    return combine(a, b, false);
}

RtStatus RiScreenBufferRegionIntersection(RtScreenBufferRegion *a, const RtScreenBufferRegion *b) {
    if (!a || !b) return RI_ERR_BAD_ARG;
    if (!a->nonEmpty && !b->nonEmpty) return 0;
    return combine(a, b, true);
}

} // extern "C"

// ---- Hooks of the module's start and stop ----
// The state is module-wide; the region hook starts and stops all of it, the
// plane and description hooks have nothing of their own to do.

extern "C" {

RtStatus sbRegionStart(RtScreenBufferModuleState *) { return RiScreenBufferPlanesStart(); }
RtStatus sbRegionStop(RtScreenBufferModuleState *) {
    RiScreenBufferPlanesStop();
    return 0;
}
RtStatus sbPlaneStart(RtScreenBufferModuleState *) { return RiScreenBufferPlanesStart(); }
RtStatus sbPlaneStop(RtScreenBufferModuleState *) {
    RiScreenBufferPlanesStop();
    return 0;
}
RtStatus sbDataDescStart(RtScreenBufferModuleState *) { return RiScreenBufferPlanesStart(); }
RtStatus sbDataDescStop(RtScreenBufferModuleState *) {
    RiScreenBufferPlanesStop();
    return 0;
}

} // extern "C"
