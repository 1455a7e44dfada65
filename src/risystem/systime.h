/*
 * systime.h - internal hooks of the small system utilities (timeutil.cpp).
 *
 * The kernel time must read 0 after every system start and the shared text
 * buffer of RiTextFormat is kernel memory that the system stop releases. The
 * journal's start and end hooks (RiSysJournalStart / RiSysJournalEnd) call
 * these, so they run at the system module's start and terminate.
 */
#ifndef QUARN_SYSTIME_H
#define QUARN_SYSTIME_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

/* Sets the kernel time to 0; answers 0. */
RtStatus RiSysTimeStart(void);
/* Releases the shared text buffer; answers 0. Harmless when called twice. */
RtStatus RiSysTimeEnd(void);

RI_EXTERN_C_END

#endif
