// pending.cpp - weak stand-ins for functions of the shading module that
// other parts define. Each answers the least harmful thing (0 or null); the
// part's own definition replaces it at link time.
#include "rishader/shadint.h"

typedef struct RtShadeContext RtShadeContext;

extern "C" {

// Shader execution: runs one shader on the current globals.
RI_API __attribute__((weak)) RtStatus RiShaderExecute(RtShader *) { return 0; }

// Event handlers: a new handler with no callbacks.
RI_API __attribute__((weak)) RtEventHandler *RiEventHandlerCreate(void) { return nullptr; }

// Event handlers: frees a handler.
RI_API __attribute__((weak)) RtStatus RiEventHandlerDestroy(RtEventHandler *) { return 0; }

// Event handlers: sets a handler's callback for an event.
RI_API __attribute__((weak)) RtStatus RiEventHandlerCallBackSet(RtEventHandler *, RtInt32, RtFunc) { return 0; }

// Event handlers: takes a handler out of the event lists.
RI_API __attribute__((weak)) RtStatus RiEventHandlerUnregister(RtEventHandler *) { return 0; }

// Shade context: copies a context into a globals record.
RI_API __attribute__((weak)) RtStatus RiShadeContextLoadGlobals(RtShadeContext *, RtShadingGlobals *) { return 0; }

// Shade context: sets the context's output colour.
RI_API __attribute__((weak)) RtStatus RiShadeContextSetCo(RtShadeContext *, RtDouble *) { return 0; }

} // extern "C"
