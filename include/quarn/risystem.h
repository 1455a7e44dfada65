/*
 * risystem.h - the system module (module 1, "risystem"): the module registry
 * and kernel lifecycle, controls, callbacks and execute by id, typed values
 * and the type table, and numbered diagnostics.
 *
 * The system module's other services have headers of their own
 * (risysthread.h, risysfile.h, risysclock.h, ...).
 */
#ifndef QUARN_RISYSTEM_H
#define QUARN_RISYSTEM_H

#include <stdio.h>

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

/* ---- Module registry and kernel lifecycle ---------------------------------- */

RI_API RtStatus RiSystemInitialise(void);
RI_API RtStatus RiSystemStart(void);
RI_API RtStatus RiSystemUpdate(void);
RI_API RtStatus RiSystemPurge(void);
RI_API RtStatus RiSystemGarbageCollect(void);
RI_API RtStatus RiSystemTerminate(void);
RI_API RtStatus RiInstallModule(RtModuleEntry entry);
/* 0 when the module is installed and started, else 0x10000082 (diagnostic 481
 * when report is non-zero). */
RI_API RtStatus RiModuleIsInitialised(RtModuleId id, RtInt32 report);
/* The name of an installed, started module; "?" otherwise. */
RI_API const char *RiModuleString(RtModuleId id);
RI_API RtInt32 RiSystemGetStartupFlag(void);
RI_API void RiSystemSetStartupFlag(RtInt32 value);
/* One line per installed, started module; 0x20000012 for a null file. */
RI_API RtStatus RiSystemDumpModuleInfo(FILE *file);
RI_API RtStatus RiEntrySystem(RtNat32 query, RtData *answer);

/* ---- Controls, callbacks and execute --------------------------------------- */

RI_API RtStatus RiControlSet(RtControlId id, const RtData *value);
RI_API RtStatus RiControlGet(RtControlId id, RtData *value);
RI_API RtStatus RiCallBackSet(RtControlId id, RtFunc function);
RI_API RtFunc RiCallBackGet(RtControlId id);
RI_API RtStatus RiExecute(RtNat32 executeId);
RI_API RtStatus RiExecuteGet(RtNat32 *executeId);
RI_API RtStatus RiExecuteSet(RtNat32 executeId);
RI_API RtStatus RiModuleExecute(RtModuleId module, RtNat32 executeId);

/* System control ids (module 1). */
#define RI_CONTROL_MESSAGE_FILE 0x10001u
#define RI_CONTROL_DIAGNOSTICS_FILE 0x10002u
#define RI_CONTROL_SEVERITY_MASK 0x10003u
#define RI_CONTROL_STORED_WORD 0x10004u
#define RI_CONTROL_JOURNAL_FILE 0x10005u
#define RI_CONTROL_JOURNAL_FLAGS 0x10006u
#define RI_CONTROL_EXECUTE_STATUS 0x10007u
#define RI_CONTROL_FREELIST_RELEASE 0x10008u
#define RI_CONTROL_FREELIST_BLOCK_SIZE 0x10009u
#define RI_CONTROL_JOURNAL_PREFIX 0x1000Au
#define RI_CONTROL_EXECUTE_REPEAT 0x1000Bu
#define RI_CONTROL_EXECUTE_PROFILE 0x1000Cu
#define RI_CONTROL_TIME_RECORD 0x1000Du
#define RI_CONTROL_FREELIST_GC 0x1000Eu
#define RI_CONTROL_POOL_BLOCK_SIZE 0x10011u
#define RI_CONTROL_GC_FACTOR 0x10012u
#define RI_CONTROL_PROGRESS_MODE 0x10013u
#define RI_CONTROL_POOLED_MODE 0x10014u

/* System callback slot ids (module 1). */
#define RI_CALLBACK_DIAGNOSTIC 0x10000u
#define RI_CALLBACK_JOURNAL_WRITER 0x10001u
#define RI_CALLBACK_FREELIST_CREATE 0x10002u
#define RI_CALLBACK_FREELIST_DESTROY 0x10003u
#define RI_CALLBACK_FREELIST_ALLOCATE 0x10004u
#define RI_CALLBACK_FREELIST_DEALLOCATE 0x10005u
#define RI_CALLBACK_FREELIST_PURGE 0x10006u
#define RI_CALLBACK_SOURCE_CREATE 0x10007u
#define RI_CALLBACK_SOURCE_DESTROY 0x10008u
#define RI_CALLBACK_BLOCK_ALLOCATE 0x10009u
#define RI_CALLBACK_BLOCK_RELEASE 0x1000Au
#define RI_CALLBACK_STORED 0x1000Bu
#define RI_CALLBACK_PROGRESS 0x1000Cu
#define RI_CALLBACK_PRE_EXECUTE 0x1000Du
#define RI_CALLBACK_POST_EXECUTE 0x1000Eu
#define RI_CALLBACK_EXECUTE 0x1000Fu
#define RI_CALLBACK_SOURCE_APPEND 0x10010u
#define RI_CALLBACK_SOURCE_PURGE 0x10011u
#define RI_CALLBACK_FILE_OPEN 0x10012u
#define RI_CALLBACK_FILE_CLOSE 0x10013u
#define RI_CALLBACK_FILE_SEARCH 0x10014u
#define RI_CALLBACK_FREELIST_CREATE_COUNT 0x10015u
#define RI_CALLBACK_KERNEL_STOP 0x10017u

/* Execute id of the system module: the module report. */
#define RI_EXECUTE_MODULE_REPORT 0x10001u

typedef RtStatus (*RtPreExecuteHook)(RtNat32 *word);
typedef RtStatus (*RtPostExecuteHook)(RtNat32 word);
typedef RtStatus (*RtKernelStopHook)(RtNat32 *word);

/* ---- Typed values and the type table ------------------------------------- */

RI_API RtData *RiDataCreate(void);
RI_API RtStatus RiDataDestroy(RtData *data);
RI_API RtData *RiDataArrayCreate(RtNat32 count);
RI_API RtStatus RiDataArrayDestroy(RtData *array);
RI_API RtStatus RiDataArrayGetElement(const RtData *array, RtNat32 index, RtData *out);
RI_API RtStatus RiDataArraySetElement(RtData *array, RtNat32 index, const RtData *value);
/* Sets *text to the kernel's 1024-byte text buffer holding the value's text
 * (overwritten by the next call); *text is null on failure. */
RI_API RtStatus RiDataToString(const RtData *data, const char **text);
RI_API const char *RiDataGetTypeName(const RtData *data);
RI_API RtInt32 RiDataIsEquivalent(const RtData *data, RtType wanted);
RI_API RtStatus RiDataCoerce(RtData *data, RtType wanted);
RI_API RtStatus RiDataCompare(const RtData *a, const RtData *b, RtInt32 *equal);
RI_API const char *RiTypeGetTypeName(RtType type);
RI_API RtType RiTypeGetBaseType(RtType type);
RI_API RtType RiTypeGetTransferType(RtType type);
RI_API RtNat32 RiTypeGetTypeSize(RtType type);
RI_API RtNat32 RiTypeGetDefaultConstraintType(RtType type);
RI_API RtType RiTypeGetRangeBaseType(RtType type);

/* ---- Diagnostics ------------------------------------------------------------ */

#define RI_DIAGNOSTIC_MAX_ARGS 20

/* The diagnostic callback (slot 0x10000). */
typedef void (*RtDiagnosticCallBack)(RtStatus status, RtInt32 number, RtModuleId module, RtInt32 argCount,
                                     const RtData *args);

RI_API void RiDiagnosticBegin(RtStatus status, RtInt32 number, RtModuleId module);
RI_API void RiDiagnosticInt32(RtInt32 value);
RI_API void RiDiagnosticNat32(RtNat32 value);
RI_API void RiDiagnosticDouble(RtDouble value);
RI_API void RiDiagnosticString(const char *text);
RI_API void RiDiagnosticGenericPtr(const void *address);
RI_API RtStatus RiDiagnosticEnd(void);
/* Renders one diagnostic line into buffer; 2 when it did not fit. */
RI_API RtStatus RiDiagnosticFormat(char *buffer, RtNat32 size, RtStatus status, RtInt32 number, RtModuleId module,
                                   RtInt32 argCount, const RtData *args);

RI_EXTERN_C_END

#endif
