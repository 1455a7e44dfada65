/*
 * systhread.h - what the thread and context services offer the rest of the
 * system module beyond sysint.h.
 */
#ifndef QUARN_SYSTHREAD_H
#define QUARN_SYSTHREAD_H

#include "quarn/risysthread.h"

RI_EXTERN_C_BEGIN

/* The contexts' thread-specific-data cell (the value the system function
 * table answers for 0x10430); null while the system module is stopped. */
RtThreadSpecificData *RiSysContextDataHandle(void);

RI_EXTERN_C_END

#endif
