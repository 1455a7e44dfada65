/*
 * rfdbgfw.h - the framework in the kernel's entity tree: the application
 * and every framework frame, dialog and widget stand as entities of four
 * user classes ("FW application", "Frame", "Dialog", "Widget"), whose
 * children are found from the live window hierarchy.
 */
#ifndef QUARN_RFDBGFW_H
#define QUARN_RFDBGFW_H

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"

class WcWnd;

/* Creates the four classes with their child enumeration; stops at the
 * first failing step. */
RC_API RtStatus RfDbgFwInitialise();
/* Destroys the four classes (a missing one counts 0). */
RC_API RtStatus RfDbgFwTerminate();
/* The entities (named "Application", or the window's text when made);
 * null while their class does not exist. */
RC_API RtEntity *RfAppEntityCreate();
RC_API RtEntity *RfFrameEntityCreate(WcWnd *window);
RC_API RtEntity *RfDialogEntityCreate(WcWnd *window);
RC_API RtEntity *RfWidgetEntityCreate(WcWnd *window);

#endif
