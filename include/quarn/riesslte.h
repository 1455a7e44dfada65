/*
 * riesslte.h - the option module (124, "riesslte"): one Boolean option for
 * a path that is never available here, so it reads false and cannot be set.
 */
#ifndef QUARN_RIESSLTE_H
#define QUARN_RIESSLTE_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

#define RI_CONTROL_OPTION_ENABLED 0x7C0001u   /* RtBoolean, false; setting it answers 0x20000102 */
#define RI_CONTROL_OPTION_AVAILABLE 0x7C0002u /* RtBoolean false (read only) */
#define RI_EXECUTE_OPTION_RESTART 0x7C0002u   /* runs the start again */
#define RI_EXECUTE_OPTION_RELEASE 0x7C0004u   /* releases the state */

RI_API RtStatus RiEntryOptionModule(RtNat32 query, RtData *answer);

RI_EXTERN_C_END

#endif
