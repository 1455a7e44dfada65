// filterint.h - the filter module's state and the adaptive generator's
// records, shared by the module's files.
#ifndef QUARN_RIFILTER_FILTERINT_H
#define QUARN_RIFILTER_FILTERINT_H

#include "quarn/rifilter.h"
#include "quarn/rimemman.h"

namespace filt {

constexpr RtModuleId MODULE = RI_MODULE_FILTER;
constexpr RtStatus DECLINED = RI_NO_HANDLER; // 2
constexpr RtStatus REFUSED = RI_ERR_BAD_ARG;

struct Node {
    RtInt32 state; // 0 pending, 1 miss, 2 shaded, 3 interpolated
    RtDouble x, y;
    RtDouble Co[3];
    RtDouble alpha;
    Node *link;
    RtInt32 mark; // set while a release walks the tree
};

struct Cell {
    RtInt32 state; // 0 new, 1 corners judged, 2 centre judged, 4 every corner missed
    RtInt32 level;
    Node *c[4];    // c0 (x0, y0), c1 (x1, y0), c2 (x0, y1), c3 (x1, y1)
    Node *centre;
    Cell *link;
    Cell *parent;
    Cell *children[4];
    RtInt32 position;
};

struct FilterState {
    RtFreeList *filters, *generators, *reconstructions, *cells, *nodes;
    RtFilter *current;
    RtFunc shading[4];  // the shading core's callbacks 0x50001 to 0x50004
    RtFunc advanced[4]; // the advanced renderer's callbacks 0x200001 to 0x200004
    Cell *recycledCells;
    Node *recycledNodes;
    void *vertexBuffer;
    RtNat32 vertexBufferSize;
    void *sizedContents[2];
    RtNat32 sizedSizes[2];
    RtInt32 sizedOffsets[2];
};

// The module's state (null while it is not started).
FilterState *state();

// Adaptive cells and nodes: recycled first, then the free lists.
Node *takeNode();
Cell *takeCell();
void recycleNode(Node *n);
void recycleCell(Cell *c);
// Gives the recycled cells and nodes back to their free lists.
void returnRecycled(FilterState *s);

} // namespace filt

#endif
