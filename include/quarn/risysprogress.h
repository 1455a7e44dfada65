/*
 * risysprogress.h - progress reporting of the system module.
 *
 * A progress id is the reporting module's id in the high 16 bits and a kind in
 * the low bits. Reports reach one replaceable progress callback (system
 * callback 0x1000C), filtered per module by the progress controls (kind 256
 * enabled word, kind 512 report mask) unless the progress mode (system
 * control 0x10013) asks for unfiltered reports.
 */
#ifndef QUARN_RISYSPROGRESS_H
#define QUARN_RISYSPROGRESS_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

/* Progress control kinds. */
#define RI_PROGRESS_ENABLED 256u /* RtBoolean */
#define RI_PROGRESS_MASK 512u    /* RtBitfield */

/* The progress callback (slot 0x1000C). */
typedef RtStatus (*RtProgressCallBack)(RtNat32 id, const RtData *value);

/* Status of the progress callback, 0 when the report is filtered out, 0x82
 * before RiSystemInitialise. A null value is passed on as a Null value. */
RI_API RtStatus RiProgress(RtNat32 id, const RtData *value);
/* Module 0 means every installed, started module. */
RI_API RtStatus RiProgressControlSet(RtModuleId module, RtNat32 kind, const RtData *value);
/* Module 0 means the system module. */
RI_API RtStatus RiProgressControlGet(RtModuleId module, RtNat32 kind, RtData *value);
/* The module's text of the process in progress (written into buffer by the
 * module), or "Unknown". */
RI_API const char *RiProgressGetProcessString(RtModuleId module, char *buffer);

RI_EXTERN_C_END

#endif
