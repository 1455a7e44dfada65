/*
 * riiomgr.h - the object I/O manager (module 149, "riiomgr"): the one
 * interface through which the system reads and writes object files. It owns
 * no format: each operation goes to the data-object module's object streams
 * (".rob") or to the archive module (".sma"), chosen by its stream-kind
 * control and, for writing, by the object-file version.
 *
 * The caller opens and closes the file itself (with the kernel's file
 * functions) around RiObjectOpen and RiObjectClose; the file handle is the
 * key of its stream. Records are caller-owned RtObjectRecord values.
 */
#ifndef QUARN_RIIOMGR_H
#define QUARN_RIIOMGR_H

#include "quarn/ribase.h"
#include "quarn/riobject.h"

RI_EXTERN_C_BEGIN

/* Controls. */
#define RI_CONTROL_IOM_STREAM_KIND 0x950001u /* RtEnum: 1 automatic, 2 object streams only, 3 archives only */
#define RI_CONTROL_IOM_VERSION 0x950002u     /* RtEnum: object-file version word (default 0x7040300) */
#define RI_CONTROL_IOM_FILE_NAME 0x950003u   /* RtGenericPtr: current file name (stored only) */

/* Stream kinds. */
#define RI_IOM_KIND_AUTOMATIC 1u
#define RI_IOM_KIND_OBJECT_STREAMS 2u
#define RI_IOM_KIND_ARCHIVES 3u

/* Callbacks: 0x950001 byte read function (module 112's 0x700002 and the
 * archive's 0x960002), 0x950002 byte write function (0x700001 / 0x960001),
 * 0x950003..0x950005 the archive's seek, open and close functions; the
 * functions below are published get-only under 0x950006 .. 0x95041F. */

RI_API RtStatus RiEntryIOManager(RtNat32 query, RtData *answer);

/* flags: 1 read, 2 write. 2 for a null file. */
RI_API RtStatus RiObjectOpen(void *file, RtNat32 flags);
/* Closes the file's stream (the file itself stays open). */
RI_API RtStatus RiObjectClose(void *file);
/* Writes one record; 0x40000012 when the chosen form cannot write. */
RI_API RtStatus RiObjectWrite(void *file, RtObjectRecord *record);
/* Reads the next record (type and value), skipping records of unknown types.
 * Objects and texts handed out in the record belong to the caller. */
RI_API RtStatus RiObjectRead(void *file, RtObjectRecord *record);
/* Reads the next record only when its type is `type`; else 2, nothing consumed. */
RI_API RtStatus RiObjectReadSpecific(void *file, RtNat32 type, RtObjectRecord *record);
/* The next record's type word without consuming it; *type 0 on failure. */
RI_API RtStatus RiObjectGetNextObjectType(void *file, RtNat32 *type);
/* The OR of the read statuses of the file's stream; 2 when it has none. */
RI_API RtStatus RiObjectGetReadStatus(void *file);
/* The type's version in the file (reading) or the declared one; 0 when unknown. */
RI_API RtNat32 RiObjectGetVersion(void *file, RtNat32 type);
RI_API RtStatus RiObjectSetVersion(RtNat32 type, RtNat32 version);
RI_API RtStatus RiObjectDeclare(RtNat32 type, RtNat32 version, RtObjectWriteFunc write, RtObjectReadFunc read,
                                RtObjectCreateFunc create, RtObjectDestroyFunc destroy);
/* kind: RI_OBJECT_FUNC_WRITE .. RI_OBJECT_FUNC_PRE_WRITE. */
RI_API RtStatus RiObjectSetFunc(RtNat32 type, RtNat32 kind, RtFunc function);
RI_API RtFunc RiObjectGetFunc(RtNat32 type, RtNat32 kind);
/* Adds an image codec to both forms' lists (the OR of their statuses). */
RI_API RtStatus RiImageCodecSetCallBack(RtNat32 codec, RtImageEncodeFunc encode, RtImageDecodeFunc decode);
/* From the object-stream form's list: 0x102 when not listed, 2 without that form. */
RI_API RtStatus RiImageCodecGetCallBack(RtNat32 codec, RtImageEncodeFunc *encode, RtImageDecodeFunc *decode);

RI_EXTERN_C_END

#endif
