// The class framework over the window layer: objects with run-time classes,
// strings, collections, command targets with message maps, window objects,
// control, menu, GDI object and device-context wrappers, dialogs with data
// exchange, threads with a message loop and the application object, the
// archive, and the clipboard and drag-and-drop wrappers.
#ifndef QUARN_PLATFORM_WIN_CLS_QUARNWINCLS_H
#define QUARN_PLATFORM_WIN_CLS_QUARNWINCLS_H

#include "wcapp.h"
#include "wcarchive.h"
#include "wccmdtarget.h"
#include "wccoll.h"
#include "wcctl.h"
#include "wcdialog.h"
#include "wcgdi.h"
#include "wcmenu.h"
#include "wcole.h"
#include "wcobject.h"
#include "wcstring.h"
#include "wcwnd.h"

#endif
