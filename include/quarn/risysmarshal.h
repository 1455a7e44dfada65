/*
 * risysmarshal.h - the marshalling table: gives every distinct non-zero
 * pointer-sized value (in practice an address) a small sequential number,
 * the same number each time the same value comes again. Marshalling is off
 * until switched on; while off every value stands for itself.
 */
#ifndef QUARN_RISYSMARSHAL_H
#define QUARN_RISYSMARSHAL_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

/* *number = the value's number (marshalling on) or the value itself (off).
 * 0x40000012 before the containers are started or for a null out pointer;
 * 0x40000006 when memory fails; 2 when the numbers are used up (*number
 * 0xFFFFFFFF) or the value cannot be placed (*number 0). The value 0 always
 * gets the number 0. */
RI_API RtStatus RiMarshalForwards(uintptr_t value, uintptr_t *number);
/* Forgets every value and restarts the numbering at 1; 0x40000012 before
 * the containers are started. */
RI_API RtStatus RiMarshalReset(void);
/* Switches marshalling on (non-zero) or off; the numbering is kept.
 * 0x40000012 before the containers are started. */
RI_API RtStatus RiMarshalEnable(RtBoolean on);
/* Non-zero while marshalling is on. */
RI_API RtBoolean RiMarshalIsEnabled(void);

RI_EXTERN_C_END

#endif
