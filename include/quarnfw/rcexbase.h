/*
 * rcexbase.h - the common base of the application model's classes: a
 * virtual destructor and allocation through the kernel allocator, for
 * single objects and arrays alike.
 *
 * Every kind of the application model is built in four layers: Std (the
 * kernel only), MFC (window-system specifics), GUIFW (connects to the window
 * framework) and the concrete class. A layer overrides only what it changes.
 */
#ifndef QUARN_RCEXBASE_H
#define QUARN_RCEXBASE_H

#include "quarn/ribase.h"
#include "quarnfw/rfbase.h"

class RC_API RcExBase {
public:
    RC_KERNEL_ALLOCATION
    virtual ~RcExBase();
};

#endif
