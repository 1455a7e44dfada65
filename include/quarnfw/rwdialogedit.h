/*
 * rwdialogedit.h - the create step that the widget library's dialog
 * editors share.
 */
#ifndef QUARN_RWDIALOGEDIT_H
#define QUARN_RWDIALOGEDIT_H

#include <cstdint>

#include "quarn/ribase.h"
#include "quarnfw/rfbase.h"

class RcBaseWindow;
class RcDialog;
class WcWnd;

/* The widget becomes a dialog control (base kind 14); the editor's dialog
 * is made from its template as a child of parent, takes the name as its
 * text and is stored in the widget. 0; 0x40000002 for a null widget or a
 * dialog that cannot be made; 0x40000006 for a null dialog (no memory).
 * The dialog is freed on every failure. */
RC_API RtStatus RfCreateDialogEditor(RcBaseWindow *widget, RcDialog *dialog, uint32_t templateId, WcWnd *parent,
                                     const char *name);

#endif
