/*
 * rcshdrargs.h - the argument editors: a scrolling stack of argument rows
 * for the shader of one entity (kind 67), for the components of a material
 * (kind 68) and, with thumb-wheel rows only, for a texture space (kind 63).
 *
 * An argument editor never writes an argument itself: each row reads and
 * writes its argument and reports the write with 0xC00CB; the editor passes
 * that on to its parent as 0xC0009 (flags 0x20) and 0xC0004. Options arrive
 * as the controls and class options of rcshdreditor.h.
 *
 * User-interface thread only.
 */
#ifndef QUARN_RCSHDRARGS_H
#define QUARN_RCSHDRARGS_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rcshdreditor.h"
#include "quarnfw/rfbase.h"

/* Create functions of kinds 67, 68 and 63 (framework widget, parent window,
 * name, 64-bit style, control id): 0, 0x40000002 for a null widget or a
 * window that cannot be made, 0x40000006 when the object cannot be
 * allocated. */
RC_API RtStatus RfCreateShaderArgEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                        uint32_t controlId);
RC_API RtStatus RfCreateShaderArgMaterialEditor(RcBaseWindow *widget, WcWnd *parent, const char *name,
                                                uint64_t style, uint32_t controlId);
RC_API RtStatus RfCreateTexSpShdrArgEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                           uint32_t controlId);

#endif
