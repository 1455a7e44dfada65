/*
 * rfregister.h - the built-in kinds of widgets, frames and dialogs that the
 * framework application registers when it starts, and the create functions
 * of the basic frame (kind 800) and the basic dialog (kind 600).
 */
#ifndef QUARN_RFREGISTER_H
#define QUARN_RFREGISTER_H

#include <cstdint>

#include "quarnfw/rfbase.h"

class RcWidget;
class RcFrameWindow;
class RcDialogWindow;

/* The registrations of the built-in widget kinds (5 to 21 but 17), of the
 * basic frame and of the basic dialog; each answers the OR of the
 * registry's answers and goes on after a refusal. */
RC_API int RfWidgetRegister();
RC_API int RfFrameRegister();
RC_API int RfDialogRegister();

/* Makes the window of widget with the create function registered for the
 * widget kind kind (a widget of another kind, such as an editor of the
 * widget library, gets a built-in kind's window this way). Notice 8021
 * and 0x40000082 for a null widget (argument 2), a null parent (3) or a
 * widget that already is of that kind (1); notice 8018 and 0x40000100 when
 * the kind has no create function. */
RC_API uint32_t RfCreateWidgetBasic(unsigned short kind, RcWidget *widget, void *parent, const char *name,
                                    uint64_t style, unsigned controlId);

#endif
