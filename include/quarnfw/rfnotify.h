/*
 * rfnotify.h - the framework's texts from the session manager's message
 * catalogue, and the help-text placeholders.
 */
#ifndef QUARN_RFNOTIFY_H
#define QUARN_RFNOTIFY_H

#include "quarn/ribase.h"
#include "quarnfw/rfbase.h"
#include "wcstring.h"

/* The catalogue's text of message id in text: 0, or 0x40000002 with the
 * text empty when the catalogue has none (or the session manager is not
 * running). */
RC_API RtStatus RfGetNotifyResourceString(int id, WcString &text);
/* Placeholders of help texts (no help catalogue is consulted): "This is a
 * tooltip message." for index 0 or more, "This is an Online Help message
 * or a shader argument desc " for a negative index, followed by
 * " - (id,index)". One static string per thread, valid until the thread's
 * next call. */
RC_API const char *RfGetHelpString(unsigned id, int index);
/* RfGetHelpString with the control id minus 50000. */
RC_API const char *RfGetWidgetHelpString(unsigned id, int controlId);
/* RfGetHelpString with index -1. */
RC_API const char *RfGetShaderHelpString(unsigned short id);

#endif
