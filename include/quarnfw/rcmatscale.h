/*
 * rcmatscale.h - the material scale (kind 79): one line with a label, a
 * thumb wheel and a numeric edit that shows and changes a material's scale
 * (entity variable 0x308002), enabled only when the material's flags
 * (0x308003) carry 0x20000.
 *
 * User-interface thread only.
 */
#ifndef QUARN_RCMATSCALE_H
#define QUARN_RCMATSCALE_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"

class RcBaseWindow;
class WcWnd;

/* Create function of kind 79: marks the widget a control window, makes the
 * window (empty name, child and visible), sets its text to the widget's
 * name and adds the low option 0x20000 (button-face background). 0,
 * 0x40000002 for a null widget or a window that cannot be made, 0x40000006
 * when the object cannot be allocated. */
RC_API RtStatus RfCreateMaterialScale(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                      uint32_t controlId);

#endif
