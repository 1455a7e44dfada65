/*
 * rfmodule.h - the framework library's own module instance and the resource
 * guard of its exported operations.
 *
 * The library runs inside the host's process, where the class framework's
 * current resource handle normally names the host's resources. The library
 * keeps its own instance (its resource module, set once when it is loaded)
 * and every exported operation that may load a resource opens a guard that
 * makes that instance the current resource handle and puts the previous one
 * back on every way out.
 */
#ifndef QUARN_RFMODULE_H
#define QUARN_RFMODULE_H

#include "quarn/ribase.h"
#include "quarnfw/rfbase.h"
#include "quarnwin.h"

/* Stores the instance when none is stored yet and answers 0; when one is
 * stored already, changes nothing and answers 16. */
RC_API RtStatus RfSetHINSTANCE(WnInstance instance);
/* The stored instance (null until set). */
RC_API WnInstance RfGetHINSTANCE(void);

/* A scope object: opening it saves the current resource handle and makes
 * the stored instance current; closing it (also when an exception leaves
 * the scope) makes the saved handle current again, so nested guards restore
 * in reverse order. */
class RC_API RcResourceGuard {
public:
    RcResourceGuard();
    ~RcResourceGuard();
    RcResourceGuard(const RcResourceGuard &) = delete;
    RcResourceGuard &operator=(const RcResourceGuard &) = delete;

private:
    WnInstance saved;
};

#endif
