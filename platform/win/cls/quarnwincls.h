// The class framework over the window layer: objects with run-time classes,
// strings, command targets with message maps, window objects, threads with
// a message loop and the application object.
#ifndef QUARN_PLATFORM_WIN_CLS_QUARNWINCLS_H
#define QUARN_PLATFORM_WIN_CLS_QUARNWINCLS_H

#include "wcapp.h"
#include "wccmdtarget.h"
#include "wcobject.h"
#include "wcstring.h"
#include "wcwnd.h"

#endif
