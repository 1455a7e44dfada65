/*
 * rcexplaque.h - the archive plaque: one JPEG picture that shows the
 * materials of an archive (or of any entity tree) as a grid of thumbnails,
 * each a real render of the current session's geometry with the material
 * applied, with the material's name under it and the tree's name as a title
 * line at the top.
 *
 * Layout, for thumbnails of w x h pixels in c columns and r rows: the plaque
 * is c x (w + 4) + 4 by r x (h + 20) + 20 pixels, white; the title strip is
 * its top 20 rows; the cell of column i, row j has its thumbnail at
 * ((w + 4) x i + 4, 20 + j x (h + 20)) and its 20-row label right below.
 * Cells are filled in the order the materials were collected (depth first,
 * each directory in the order of its children), row by row; a material
 * whose thumbnail cannot be made leaves its cell white.
 *
 * While a thumbnail renders, the primitives of the session's main list that
 * carry a material named "REPLACEME" show a copy of the material (when none
 * does, every primitive of the main list shows it); each primitive gets its
 * previous material back before the next thumbnail. The current driver and
 * the geometry expansion control (0x20009) are as before when the plaque
 * has been written. The file is written next to its target under a
 * temporary name and takes the target's name only when complete.
 *
 * User-interface thread only.
 */
#ifndef QUARN_RCEXPLAQUE_H
#define QUARN_RCEXPLAQUE_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"

class RcExRenderView;
class WcDC;

class RC_API RcExArchiveUtils {
public:
    RC_KERNEL_ALLOCATION

    // Collects at most perLevelMaximum materials from each directory of the
    // tree below `entity` and at most totalMaximum in all, renders each into
    // a thumbnailWidth x thumbnailHeight cell with the camera of the render
    // view's session view (through an off-screen view of the current
    // session, with a "photorealistic" render style of the oversampling
    // level given; renderer 0x890001, the full ray tracer, also smooths
    // shadows) and writes the plaque as a JPEG of the quality given.
    // `columns` is at least 1 and at most the number of materials. Text is
    // drawn in memory contexts compatible with dc (null: the screen's).
    // Nothing is written when no material is found. Answers 0.
    static RtStatus GenerateDigitalPlaque(RtEntity *entity, uint32_t thumbnailWidth, uint32_t thumbnailHeight,
                                          uint32_t columns, int32_t perLevelMaximum, uint32_t totalMaximum,
                                          RcExRenderView *renderView, const char *fileName, uint32_t quality,
                                          uint32_t oversampling, uint32_t renderer, WcDC *dc);
};

#endif
