/*
 * modentry.h - the common answer of a kernel module's query function.
 *
 * Every module of this kernel answers the interface version, the banner, the
 * packed version and the marked-build flag alike; what differs is its id,
 * name, build tag and time and its handlers. A module describes those once
 * and its query function hands every query to RiModuleAnswerQuery.
 */
#ifndef QUARN_MODENTRY_H
#define QUARN_MODENTRY_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

typedef struct RtModuleDescription {
    RtModuleId id;
    const char *name;      /* query 6 */
    const char *buildTag;  /* query 14 */
    RtNat32 buildTime;     /* query 15: seconds since 1 January 1970 */
    /* Handlers; null ones are answered as absent (type Null). */
    RtProcControlSet controlSet;
    RtProcControlGet controlGet;
    RtProcVoid start;
    RtProcVoid purge;
    RtProcExecute execute;
    RtProcVoid terminate;
    RtProcVoid update;
    RtProcCallBack callBack;
    RtProcProgressSet progressSet;
    RtProcProgressGet progressGet;
    RtProcProcessText processText;
    RtProcVoid preTerminate;
} RtModuleDescription;

/* Writes the answer to `query` for the described module into `answer`
 * (type Null for an unknown query or an absent handler); 0x20000012 for a
 * null answer. */
RtStatus RiModuleAnswerQuery(const RtModuleDescription *module, RtNat32 query, RtData *answer);

RI_EXTERN_C_END

#endif
