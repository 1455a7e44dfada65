// adaptive.cpp - the adaptive pulse generator: four samples near the
// corners of the fragment's covered area, a quad-tree of cells refined only
// where neighbouring samples differ (down to the adaptive level), and before
// the last answer a fill pass that gives every unrefined region the sample
// density of the deepest level with interpolated samples.
//
// Cells and nodes come from the module's recycled lists, then its free
// lists, so a warm generator allocates nothing per pixel.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <initializer_list>

#include "rifilter/filterint.h"

// In sanitizer builds a recycled record is poisoned but for its link (and a
// node's mark, which the release walk reads on nodes already recycled), so a
// use of a recycled cell or node is reported where it happens.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FILT_POISONING 1
#endif
#endif
#if !defined(FILT_POISONING) && defined(__SANITIZE_ADDRESS__)
#define FILT_POISONING 1
#endif
#ifdef FILT_POISONING
#include <sanitizer/asan_interface.h>
#endif

namespace filt {

namespace {

// Runs an adaptive sampler as a resumable state machine. A reset builds a root cell with four
// corner nodes; next then hands out one position per call, and record stores the shaded result in
// the node last offered, so the two must alternate. Cells wait on one stack and unsampled nodes on
// another, and a cell goes back on its stack whenever it needs a node first. When the cells run
// out, the fill pass sends interpolated samples to the current filter's reconstruction, and the
// whole tree is released to the recycled lists.
template <class R> void poisonRecycled(R *r) {
#ifdef FILT_POISONING
    char *at = reinterpret_cast<char *>(r);
    // The link stays readable because the take functions follow it before they unpoison the
    // record.
    const size_t link = offsetof(R, link), after = link + sizeof r->link;
    ASAN_POISON_MEMORY_REGION(at, link);
    if constexpr (std::is_same_v<R, Cell>) ASAN_POISON_MEMORY_REGION(at + after, sizeof(R) - after);
#else
    (void)r;
#endif
}

template <class R> void unpoisonRecycled(R *r) {
#ifdef FILT_POISONING
    ASAN_UNPOISON_MEMORY_REGION(r, sizeof(R));
#else
    (void)r;
#endif
}

} // namespace

Node *takeNode() {
    FilterState *s = state();
    if (!s) return nullptr;
    Node *n = s->recycledNodes;
    if (n) {
        s->recycledNodes = n->link;
        unpoisonRecycled(n);
    } else {
        n = static_cast<Node *>(RiFreeListAllocate(s->nodes));
    }
    // Zeroing gives state 0, pending, and clears the mark a release left behind; with a stale mark
    // the next release would skip the node.
    if (n) std::memset(n, 0, sizeof *n);
    return n;
}

Cell *takeCell() {
    FilterState *s = state();
    if (!s) return nullptr;
    Cell *c = s->recycledCells;
    if (c) {
        s->recycledCells = c->link;
        unpoisonRecycled(c);
    } else {
        c = static_cast<Cell *>(RiFreeListAllocate(s->cells));
    }
    if (c) std::memset(c, 0, sizeof *c);
    return c;
}

void recycleNode(Node *n) {
    FilterState *s = state();
    // Null is accepted, so cleanup code can pass midpoints that were not obtained.
    if (!s || !n) return;
    n->link = s->recycledNodes;
    s->recycledNodes = n;
    poisonRecycled(n);
}

void recycleCell(Cell *c) {
    FilterState *s = state();
    if (!s || !c) return;
    c->link = s->recycledCells;
    s->recycledCells = c;
    poisonRecycled(c);
}

void returnRecycled(FilterState *s) {
    while (Node *n = s->recycledNodes) {
        s->recycledNodes = n->link;
        // Unpoisoned before it goes back, since the free list is then free to write anywhere in
        // the record.
        unpoisonRecycled(n);
        RiFreeListDeallocate(s->nodes, n);
    }
    while (Cell *c = s->recycledCells) {
        s->recycledCells = c->link;
        unpoisonRecycled(c);
        RiFreeListDeallocate(s->cells, c);
    }
}

namespace {

struct Adaptive {
    RtNat32 level;
    RtDouble threshold;
    RtDouble minimumCoverage;
    // Deepest level actually reached by subdivision since the reset, which may be less than level.
    // The fill pass stops there.
    RtInt32 deepest;
    Node *pending; // stack
    Node *current;
    Cell *cells;   // stack
    Cell *root;
    RtShadeContext *context; // the context of the last next-position call
};

bool similar(RtDouble a, RtDouble b, RtDouble threshold) {
    // Relative tolerance with a floor from the added 1. At threshold 0.1, 0.2 and 0.3 are similar
    // (0.1 < 0.15), while 0 and 0.2 are not (0.2 against 0.12). With threshold 0 even equal values
    // differ, so refinement runs to the full level.
    return std::fabs(a - b) < threshold * (std::fabs(a) + std::fabs(b) + 1);
}

bool similarNodes(const Node *a, const Node *b, RtDouble threshold) {
    if (!similar(a->alpha, b->alpha, threshold)) return false;
    for (int k = 0; k < 3; ++k)
        if (!similar(a->Co[k], b->Co[k], threshold)) return false;
    return true;
}

void push(Node **stack, Node *n) {
    // There is one link per record, so a node or cell may sit on one stack at a time.
    n->link = *stack;
    *stack = n;
}
void push(Cell **stack, Cell *c) {
    c->link = *stack;
    *stack = c;
}

RtDouble coverage(FilterState *s, bool *known) {
    *known = s && s->advanced[2];
    // Without the advanced renderer's callback the coverage is reported as unknown, which allowed
    // and reset both turn into a decline.
    return *known ? reinterpret_cast<RtDouble (*)(void)>(s->advanced[2])() : 0;
}

Node *midpoint(Node *a, Node *b, RtInt32 nodeState) {
    Node *n = takeNode();
    if (!n) return nullptr;
    n->state = nodeState;
    n->x = (a->x + b->x) / 2, n->y = (a->y + b->y) / 2;
    for (int k = 0; k < 3; ++k) n->Co[k] = (a->Co[k] + b->Co[k]) / 2;
    n->alpha = (a->alpha + b->alpha) / 2;
    return n;
}

// Makes the four children of the cell from its corners, the edge
// midpoints and the centre.
bool makeChildren(Cell *cell, Node *top, Node *right, Node *bottom, Node *left) {
    Node *const *c = cell->c;
    Node *centre = cell->centre;
    // Row k holds the corners of child k in the same c0 to c3 order as the parent. Siblings share
    // the edge and centre nodes, so a position is sampled once for all four.
    Node *const corners[4][4] = {{c[0], top, left, centre},
                                 {top, c[1], centre, right},
                                 {left, centre, c[2], bottom},
                                 {centre, right, bottom, c[3]}};
    for (int k = 0; k < 4; ++k) {
        Cell *child = takeCell();
        if (!child) return false;
        child->level = cell->level + 1;
        for (int j = 0; j < 4; ++j) child->c[j] = corners[k][j];
        child->parent = cell;
        child->position = k + 1;
        cell->children[k] = child;
    }
    return true;
}

void feed(FilterState *s, Adaptive *g, Node *n) {
    // The reconstruction is found through s->current, so this works just while RiFilterRun has a
    // filter in progress.
    if (!s || !s->current || !s->current->reconstruction || !g->context) return;
    RtShadeContext *c = g->context;
    // The shade context serves as carrier: colour, alpha and position are replaced, and the
    // reconstruction takes the other fields as they stand.
    std::memcpy(c->Co, n->Co, sizeof n->Co);
    c->alpha = n->alpha;
    c->Xo = n->x, c->Yo = n->y;
    RiReconstructionFilterAdd(s->current->reconstruction, c);
}

// Refines the unrefined leaves above the deepest level with interpolated
// samples, descending into cells that have children.
void fill(FilterState *s, Adaptive *g, Cell *cell) {
    // A cell whose four corners all missed lies outside the area, so nothing is interpolated into
    // it.
    if (!cell || cell->state == 4) return;
    if (cell->children[0]) {
        for (Cell *child : cell->children) fill(s, g, child);
        return;
    }
    // With deepest 2, a leaf at level 1 gains interpolated nodes and four children, and those
    // children, at level 2, return here. With deepest 0 the root returns at once.
    if (cell->level >= g->deepest) return;
    Node **c = cell->c;
    Node *top = midpoint(c[0], c[1], 3), *right = midpoint(c[1], c[3], 3);
    Node *bottom = midpoint(c[3], c[2], 3), *left = midpoint(c[0], c[2], 3);
    bool madeCentre = false;
    if (!cell->centre && top && bottom) {
        cell->centre = midpoint(top, bottom, 3);
        madeCentre = cell->centre != nullptr;
    }
    if (!top || !right || !bottom || !left || !cell->centre) {
        for (Node *n : {top, right, bottom, left}) recycleNode(n);
        // A centre made here is undone too, while one that next had sampled stays with the cell.
        if (madeCentre) recycleNode(cell->centre), cell->centre = nullptr;
        return;
    }
    for (Node *n : {top, right, bottom, left}) feed(s, g, n);
    // An existing centre was already offered as a sample, so feeding it again would count it
    // twice.
    if (madeCentre) feed(s, g, cell->centre);
    if (!makeChildren(cell, top, right, bottom, left)) return;
    for (Cell *child : cell->children) fill(s, g, child);
}

// Gives every cell of the tree to the recycled cells and every node once to
// the recycled nodes (shared nodes are marked when taken). The cells are
// walked with a stack threaded through their links, so nothing is allocated.
void release(Adaptive *g) {
    for (Node *n = g->pending; n;) {
        // The link is read first because recycling overwrites it. Pending nodes are marked, since
        // the tree may also refer to them and the walk below must pass them over.
        Node *next = n->link;
        n->mark = 1;
        recycleNode(n);
        n = next;
    }
    Cell *stack = g->root;
    // The root's link may still belong to the cells stack. Cells waiting there need no walk of
    // their own, as they all hang from the root.
    if (stack) stack->link = nullptr;
    while (Cell *c = stack) {
        stack = c->link;
        for (Node *n : {c->c[0], c->c[1], c->c[2], c->c[3], c->centre})
            if (n && !n->mark) {
                n->mark = 1;
                recycleNode(n);
            }
        for (Cell *child : c->children)
            if (child) {
                child->link = stack;
                stack = child;
            }
        // Recycled after its children are on the stack, because recycling reuses the link and
        // poisons the child pointers.
        recycleCell(c);
    }
    g->pending = nullptr;
    g->cells = nullptr;
    g->root = nullptr;
    g->current = nullptr;
}

void *create() {
    auto *g = static_cast<Adaptive *>(RiAllocate(sizeof(Adaptive)));
    if (!g) return nullptr;
    std::memset(g, 0, sizeof *g);
    g->level = 2;
    g->threshold = 0.1;
    // Equals 4 to the power -2, matching the default level of 2; setParameter keeps the two in
    // step.
    g->minimumCoverage = 0.0625;
    return g;
}

RtStatus destroy(void *state) {
    auto *g = static_cast<Adaptive *>(state);
    if (g) release(g);
    RiDeallocate(g);
    return 0;
}

RtStatus allowed(void *state) {
    auto *g = static_cast<Adaptive *>(state);
    bool known = false;
    const RtDouble covered = coverage(filt::state(), &known);
    return g && known && covered >= g->minimumCoverage ? 0 : DECLINED;
}

RtStatus reset(void *state) {
    auto *g = static_cast<Adaptive *>(state);
    if (!g) return REFUSED;
    // Returns whatever tree an interrupted run left behind before a new root is made.
    release(g);
    FilterState *s = filt::state();
    bool known = false;
    const RtDouble covered = coverage(s, &known);
    if (!known || !s->advanced[3] || covered < g->minimumCoverage) return DECLINED;
    RtDouble p[4][2];
    // NaN marks a position the callback did not write; it is the one value that differs from
    // itself in the test below.
    for (auto &q : p) q[0] = q[1] = NAN;
    reinterpret_cast<void (*)(RtDouble *, RtDouble *, RtDouble *, RtDouble *)>(s->advanced[3])(p[0], p[1], p[2],
                                                                                              p[3]);
    bool have = true;
    for (auto &q : p) have = have && q[0] == q[0] && q[1] == q[1];
    // One unusable corner replaces all four, so callback positions and defaults are not mixed.
    if (!have) {
        const RtDouble defaults[4][2] = {{0.1, 0.1}, {0.9, 0.1}, {0.1, 0.9}, {0.9, 0.9}};
        std::memcpy(p, defaults, sizeof p);
    }
    Cell *root = takeCell();
    if (!root) return RI_ERR_NO_MEMORY;
    for (int k = 0; k < 4; ++k) {
        Node *n = takeNode();
        if (!n) {
            // No node has been pushed to the pending stack yet, so the corners made so far can be
            // recycled directly.
            for (int j = 0; j < k; ++j) recycleNode(root->c[j]);
            recycleCell(root);
            g->pending = nullptr;
            return RI_ERR_NO_MEMORY;
        }
        n->x = p[k][0], n->y = p[k][1];
        root->c[k] = n;
    }
    // Pushed so that c0 is offered first.
    for (int k = 3; k >= 0; --k) push(&g->pending, root->c[k]);
    push(&g->cells, root);
    g->root = root;
    g->deepest = 0;
    g->current = nullptr;
    return 0;
}

RtStatus record(void *state, RtShadeContext *context) {
    auto *g = static_cast<Adaptive *>(state);
    // Without an offered node there is nothing to record, so a repeated call changes nothing.
    if (!g || !g->current) return 0;
    Node *n = g->current;
    if (context) {
        n->state = 2;
        std::memcpy(n->Co, context->Co, sizeof n->Co);
        n->alpha = context->alpha;
    } else {
        // A miss leaves colour and alpha at the zeros the node started with.
        n->state = 1;
    }
    g->current = nullptr;
    return 0;
}

RtInt32 done(void *state) {
    auto *g = static_cast<Adaptive *>(state);
    // A cell is back on the stack whenever next hands out a position, so this stays 0 until the
    // call that fills and releases the tree.
    return !g || !g->cells ? 1 : 0;
}

RtStatus next(void *state, RtShadeContext *context) {
    auto *g = static_cast<Adaptive *>(state);
    if (!g || !context) return REFUSED;
    g->context = context;
    for (;;) {
        // 1. A pending node.
        if (Node *n = g->pending) {
            g->pending = n->link;
            n->link = nullptr;
            g->current = n;
            context->Xo = n->x, context->Yo = n->y;
            return 0;
        }
        // 2. The next cell, or the end.
        Cell *cell = g->cells;
        if (!cell) {
            fill(filt::state(), g, g->root);
            release(g);
            return DECLINED;
        }
        g->cells = cell->link;
        cell->link = nullptr;
        // 3. Corner test.
        if (cell->state == 0) {
            // A corner still at state 0 was offered but not recorded, so it is offered again and
            // the cell waits behind it.
            Node *waiting = nullptr;
            for (Node *c : cell->c)
                if (c->state == 0) waiting = c;
            if (waiting) {
                push(&g->pending, waiting);
                push(&g->cells, cell);
                continue;
            }
            cell->state = 1;
            int missed = 0;
            for (Node *c : cell->c) missed += c->state == 1;
            // Four misses end the cell for good. One to three misses mean an edge of the area
            // crosses it, so it goes on to the centre test whatever the colours are.
            if (missed == 4) {
                cell->state = 4;
                continue;
            }
            Node **c = cell->c;
            // The four edges are compared, not the diagonals. A cell that passes becomes a leaf
            // without a centre.
            if (missed == 0 && similarNodes(c[0], c[1], g->threshold) && similarNodes(c[1], c[3], g->threshold) &&
                similarNodes(c[3], c[2], g->threshold) && similarNodes(c[2], c[0], g->threshold))
                continue;
        }
        // 4. The centre.
        if (!cell->centre) {
            Node *centre = takeNode();
            if (!centre) return RI_ERR_NO_MEMORY;
            for (Node *c : cell->c) centre->x += c->x / 4, centre->y += c->y / 4;
            cell->centre = centre;
            push(&g->pending, centre);
            // The cell returns to the stack and resumes with state 1 once its centre has been
            // offered, so the corner test is not repeated.
            push(&g->cells, cell);
            continue;
        }
        // 5. Centre test.
        if (cell->state == 1) {
            if (cell->centre->state == 0) {
                push(&g->pending, cell->centre);
                push(&g->cells, cell);
                continue;
            }
            cell->state = 2;
            bool anyMissed = cell->centre->state == 1;
            bool alike = true;
            for (Node *c : cell->c) {
                anyMissed = anyMissed || c->state == 1;
                alike = alike && similarNodes(cell->centre, c, g->threshold);
            }
            if (!anyMissed && alike) continue;
        }
        // 6. Subdivision.
        if (!cell->children[0] && cell->level < (RtInt32)g->level) {
            Node **c = cell->c;
            Node *top = midpoint(c[0], c[1], 0), *right = midpoint(c[1], c[3], 0);
            Node *bottom = midpoint(c[3], c[2], 0), *left = midpoint(c[0], c[2], 0);
            if (!top || !right || !bottom || !left) {
                for (Node *n : {top, right, bottom, left}) recycleNode(n);
                return RI_ERR_NO_MEMORY;
            }
            // These nodes are to be shaded, so the interpolated values are wiped; a miss then
            // holds zeros.
            for (Node *n : {top, right, bottom, left}) n->Co[0] = n->Co[1] = n->Co[2] = n->alpha = 0;
            // Pushed in the order top, right, bottom, left.
            for (Node *n : {top, right, bottom, left}) push(&g->pending, n);
            if (!makeChildren(cell, top, right, bottom, left)) return RI_ERR_NO_MEMORY;
            for (Cell *child : cell->children) push(&g->cells, child);
            if (cell->level + 1 > g->deepest) g->deepest = cell->level + 1;
        }
    }
}

RtStatus getParameter(void *state, RtNat32 index, RtData *out) {
    auto *g = static_cast<Adaptive *>(state);
    if (!g || !out) return REFUSED;
    if (index == 2) {
        out->type = RI_TYPE_NAT32;
        out->u.n32 = g->level;
        return 0;
    }
    if (index == 3) {
        out->type = RI_TYPE_FLOAT;
        out->u.d = g->threshold;
        return 0;
    }
    return REFUSED;
}

RtStatus setParameter(void *state, RtNat32 index, const RtData *value) {
    auto *g = static_cast<Adaptive *>(state);
    if (!g || !value) return REFUSED;
    if (index == 2) {
        // Capped at 15. The coverage needed follows as 4 to the power -level: level 0 asks for 1,
        // level 3 for 0.015625.
        const RtNat32 level = value->u.n32 > 15 ? 15 : value->u.n32;
        g->level = level;
        g->minimumCoverage = std::pow(4.0, -(double)level);
        return 0;
    }
    if (index == 3) {
        g->threshold = value->u.d;
        return 0;
    }
    return REFUSED;
}

RtStatus answer(RtData *a, RtFunc f) {
    if (!a) return REFUSED;
    a->type = RI_TYPE_FUNC;
    a->u.func = f;
    return 0;
}

} // namespace

} // namespace filt

// Slots 0 to 4 are those RiPulseGeneratorCreate insists on; 5 to 8 are optional there. The casts
// erase the signatures, so each function must keep the type its slot is cast back to.
extern "C" RtStatus RiFilterKindAdaptive(RtNat32 slot, RtData *a) {
    using namespace filt;
    switch (slot) {
    case 0: return answer(a, (RtFunc)create);
    case 1: return answer(a, (RtFunc)destroy);
    case 2: return answer(a, (RtFunc)reset);
    case 3: return answer(a, (RtFunc)next);
    case 4: return answer(a, (RtFunc)done);
    case 5: return answer(a, (RtFunc)getParameter);
    case 6: return answer(a, (RtFunc)setParameter);
    case 7: return answer(a, (RtFunc)record);
    case 8: return answer(a, (RtFunc)allowed);
    default: return DECLINED;
    }
}
