/*
 * riobject.h - the data-object module (module 112, "riobject"): binary object
 * streams (".rob" files and header-less memory streams), the registry of
 * data-object types and the built-in value types.
 *
 * Every value in a stream is self-describing: a 32-bit tag naming its
 * data-object type, an optional length, an optional identity word for shared
 * objects, then the body. All numbers are stored most significant byte first;
 * after the 1040-byte file header every byte passes through a per-file byte
 * permutation (obfuscation only: the permutation's seed is in the header).
 *
 * Streams are normally reached through the object I/O manager; the bodies of
 * its object-stream operations and the whole module interface are published
 * as callback ids 0x700001 to 0x70041D, fetched with RiCallBackGet.
 *
 * Ownership: a stream is made and freed by this module. Strings and arrays
 * read from a stream belong to the caller, who frees them with the destroy
 * function of type 6 / 7 (default RiDeallocate) and RiDataObjectDeallocateArray.
 */
#ifndef QUARN_RIOBJECT_H
#define QUARN_RIOBJECT_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

typedef struct RtObjectStream RtObjectStream;

/* ---- Data-object type ids and tag flags ------------------------------------ */

#define RI_DOT_INT32 1u      /* 32-bit signed integer */
#define RI_DOT_NAT32 2u      /* 32-bit unsigned integer */
#define RI_DOT_WORD 3u       /* 32-bit word */
#define RI_DOT_FLOAT 4u      /* double (stored as a 4-byte float in files whose type 4 has size 4) */
#define RI_DOT_DOUBLE 5u     /* double, always 8 bytes */
#define RI_DOT_STRING 6u     /* zero-terminated bytes; the value is the char pointer */
#define RI_DOT_WSTRING 7u    /* zero-terminated 16-bit units */
#define RI_DOT_SINGLE 8u     /* 32-bit float */
#define RI_DOT_END 9u        /* end record: one type-2 field */
#define RI_DOT_VECTOR 10u    /* three type-4 doubles */
#define RI_DOT_POINT 11u
#define RI_DOT_COLOUR 12u
#define RI_DOT_BOUNDS 13u    /* six type-4 doubles */
#define RI_DOT_DVECTOR 14u   /* three type-5 doubles */
#define RI_DOT_DPOINT 15u
#define RI_DOT_PAIR 16u      /* two type-4 doubles */
#define RI_DOT_HPOINT 17u    /* four type-4 doubles */
#define RI_DOT_DHPOINT 18u   /* four type-5 doubles */
#define RI_DOT_MATRIX 19u    /* sixteen type-5 doubles, row by row */
#define RI_DOT_DCOLOUR4 20u  /* four type-5 doubles */
#define RI_DOT_COLOUR4 21u   /* four type-4 doubles */
#define RI_DOT_DATA 25u      /* RtData */
#define RI_DOT_ARRAY 0x800000u /* RtDataObjectArray; with an id below it: array of that element type */

#define RI_DOT_ID_MASK 0xFFFFFFu
#define RI_DOT_BY_REFERENCE 0x1000000u /* the value address holds a pointer to a shared object */
#define RI_DOT_COMPRESSED 0x2000000u   /* the value is written in a compressed envelope */

/* Flags of a type (RiObjectSetFlags / RiObjectGetFlags). */
#define RI_DOT_FLAG_NO_IDENTITY 2u /* by-reference values get no identity word, always written in full */
#define RI_DOT_FLAG_IN_PLACE 4u    /* the read function fills the caller's handle */
#define RI_DOT_FLAG_DEFERRABLE 8u  /* deeply nested shared objects are written later */
#define RI_DOT_FLAG_WAS_SHARED 0x10u /* reported by get: the last value read was a back reference */

/* The value of type 0x800000; caller-owned record, elements owned by it. */
typedef struct RtDataObjectArray {
    RtNat32 count;
    RtNat32 elementType; /* data-object type id, with 0x1000000 for pointers to shared objects */
    void *elements;      /* count elements of the element type's size (pointer-sized for pointers) */
} RtDataObjectArray;

/* ---- Function kinds of a type ------------------------------------------------ */

/* Kind 1 / 2: object write and read functions. The write function receives
 * the value (for by-reference values the object pointer); the read function
 * the object to fill (for read-in-place types the caller's handle). */
typedef RtStatus (*RtObjectWriteFunc)(void *value, RtObjectStream *stream);
typedef RtStatus (*RtObjectReadFunc)(void *object, RtObjectStream *stream);
/* Kind 3 / 4: create (called with the type's size) and destroy. */
typedef void *(*RtObjectCreateFunc)(size_t size);
typedef void (*RtObjectDestroyFunc)(void *object);
/* Kind 5: what a reader receives for a back reference to an object already read. */
typedef void *(*RtObjectReferenceFunc)(void *object);
/* Kinds 6 / 7: post-read and pre-write hooks, called with the record's value. */
typedef RtStatus (*RtObjectHookFunc)(void *value);

enum {
    RI_OBJECT_FUNC_WRITE = 1,
    RI_OBJECT_FUNC_READ = 2,
    RI_OBJECT_FUNC_CREATE = 3,
    RI_OBJECT_FUNC_DESTROY = 4,
    RI_OBJECT_FUNC_REFERENCE = 5,
    RI_OBJECT_FUNC_POST_READ = 6,
    RI_OBJECT_FUNC_PRE_WRITE = 7
};

/* Byte transport of file streams (callbacks 0x700001 / 0x700002). The read
 * function skips count bytes forward when buffer is null. 0, or 2 when short. */
typedef RtStatus (*RtObjectByteWriteFunc)(const void *bytes, RtNat32 count, void *handle);
typedef RtStatus (*RtObjectByteReadFunc)(void *buffer, RtNat32 count, void *handle);
/* Callback 0x700003: called with header value 1 and the 256 seed values after
 * they are written or read, before the byte permutation is built. */
typedef RtStatus (*RtObjectSeedHookFunc)(RtNat32 headerValue1, RtNat32 *seeds);

/* Codec lists (geometry: callbacks 0x700400/0x700401; images: 0x700402/0x700403). */
typedef RtStatus (*RtGeometryEncodeFunc)(void *list, RtObjectStream *stream);
typedef RtStatus (*RtGeometryDecodeFunc)(void **list, RtObjectStream *stream);
typedef RtStatus (*RtImageEncodeFunc)(void *image, RtNat32 pixelBytes, void **buffer, RtNat32 *length);
typedef RtStatus (*RtImageDecodeFunc)(const void *buffer, RtNat32 length, void *image, RtNat32 pixelBytes);

/* ---- The object record of the object-level operations ------------------------ */

typedef struct RtObjectRecord {
    RtNat32 type;         /* data-object type id */
    RtNat32 pad;
    union {
        unsigned char bytes[128];
        RtDouble d[16];
        void *ptr;        /* strings and objects */
    } value;
    RtNat32 byReference;  /* the value's first word is a pointer to a shared object */
} RtObjectRecord;

/* Stream open flags of the object-level open. */
#define RI_OBJECT_OPEN_READ 1u
#define RI_OBJECT_OPEN_WRITE 2u

/* ---- Controls (RiControlSet / RiControlGet) ------------------------------------ */

#define RI_CONTROL_OBJ_KEPT_PROPERTIES 0x700001u /* RtGenericPtr: list of property ids the geometry codec keeps */
#define RI_CONTROL_OBJ_KEPT_COUNT 0x700002u      /* RtNat32: its length, 6 */
#define RI_CONTROL_OBJ_IMAGE_CODEC 0x700004u     /* RtEnum: image codec when writing, 3 */
#define RI_CONTROL_OBJ_GEOMETRY_CODEC 0x700005u  /* RtEnum: geometry codec when writing, 1 */
#define RI_CONTROL_OBJ_TOLERANCE 0x700006u       /* RtFloat: geometry codec tolerance, 2^-12 */
#define RI_CONTROL_OBJ_CODEC_PARAMETER 0x700007u /* RtNat32: geometry codec parameter, 16 */
#define RI_CONTROL_OBJ_NO_IDENTITY 0x700008u     /* RtBoolean: shared objects written in full each time */
#define RI_CONTROL_OBJ_KEEP_UNKNOWN 0x700009u    /* RtBoolean: keep shaders of unknown prototypes */
#define RI_CONTROL_OBJ_SHADER_OPTIONS 0x70000Au  /* RtBitfield: shader value options */

/* ---- Callback ids ------------------------------------------------------------- */

#define RI_CALLBACK_OBJ_WRITE_BYTES 0x700001u /* RtObjectByteWriteFunc, settable */
#define RI_CALLBACK_OBJ_READ_BYTES 0x700002u  /* RtObjectByteReadFunc, settable */
#define RI_CALLBACK_OBJ_SEED_HOOK 0x700003u   /* RtObjectSeedHookFunc, settable */
#define RI_CALLBACK_OBJ_DATA_WRITE 0x700004u
#define RI_CALLBACK_OBJ_DATA_READ 0x700005u
#define RI_CALLBACK_OBJ_DECLARE 0x700006u
#define RI_CALLBACK_OBJ_RECORD_WRITE 0x700007u
#define RI_CALLBACK_OBJ_RECORD_READ 0x700008u
#define RI_CALLBACK_OBJ_SET_FUNC 0x700009u
#define RI_CALLBACK_OBJ_DEALLOCATE_ARRAY 0x70000Au
#define RI_CALLBACK_OBJ_RESET_POINTERS 0x70000Bu
#define RI_CALLBACK_OBJ_WRITE_RAW 0x70000Cu
#define RI_CALLBACK_OBJ_READ_RAW 0x70000Du
#define RI_CALLBACK_OBJ_COMPRESS 0x70000Eu
#define RI_CALLBACK_OBJ_DECOMPRESS 0x70000Fu
#define RI_CALLBACK_OBJ_GEOM_SET_OUTPUT 0x700010u
#define RI_CALLBACK_OBJ_GEOM_WRITE 0x700011u
#define RI_CALLBACK_OBJ_GEOM_SET_INPUT 0x700012u
#define RI_CALLBACK_OBJ_GEOM_READ 0x700013u
#define RI_CALLBACK_OBJ_SET_SCRAMBLING 0x700014u
#define RI_CALLBACK_OBJ_SUBSTREAM_CREATE 0x700015u
#define RI_CALLBACK_OBJ_SUBSTREAM_RELEASE 0x700016u
#define RI_CALLBACK_OBJ_POSITION 0x700017u
#define RI_CALLBACK_OBJ_BUFFER 0x700018u
#define RI_CALLBACK_OBJ_FILE_VERSION 0x700019u
#define RI_CALLBACK_OBJ_GET_VERSION 0x70001Au
#define RI_CALLBACK_OBJ_HAS_STREAM 0x70001Bu
#define RI_CALLBACK_OBJ_READ_ANY 0x70040Au
#define RI_CALLBACK_OBJ_GET_FUNC 0x700410u
#define RI_CALLBACK_OBJ_SET_VERSION 0x700413u
#define RI_CALLBACK_OBJ_READ_STATUS 0x700417u
#define RI_CALLBACK_OBJ_READ_SPECIFIC 0x700418u
#define RI_CALLBACK_OBJ_NEXT_TYPE 0x700419u
#define RI_CALLBACK_OBJ_CLOSE 0x70041Cu
#define RI_CALLBACK_OBJ_OPEN 0x70041Du

/* Signatures of the object-level operations published by id. The file is the
 * caller's handle (a FILE * for the default byte transport). */
typedef RtStatus (*RtObjectDeclareFunc)(RtNat32 type, RtNat32 version, RtObjectWriteFunc write, RtObjectReadFunc read,
                                        RtObjectCreateFunc create, RtObjectDestroyFunc destroy);
typedef RtStatus (*RtObjectOpenFunc)(void *file, RtNat32 flags);
typedef RtStatus (*RtObjectCloseFunc)(void *file);
typedef RtStatus (*RtObjectRecordWriteFunc)(void *file, RtObjectRecord *record);
typedef RtStatus (*RtObjectRecordReadFunc)(void *file, RtObjectRecord *record);
typedef RtStatus (*RtObjectReadSpecificFunc)(void *file, RtNat32 type, RtObjectRecord *record);
typedef RtStatus (*RtObjectNextTypeFunc)(void *file, RtNat32 *type);
typedef RtStatus (*RtObjectReadStatusFunc)(void *file);
typedef RtNat32 (*RtObjectFileVersionFunc)(void *file, RtNat32 type);
typedef RtStatus (*RtObjectSetVersionFunc)(RtNat32 type, RtNat32 version);
typedef RtStatus (*RtObjectSetFuncFunc)(RtNat32 type, RtNat32 kind, RtFunc function);
typedef RtFunc (*RtObjectGetFuncFunc)(RtNat32 type, RtNat32 kind);
/* Reads the next record of whatever type: *tag receives its tag, *value a new
 * object of the type's create function (the caller frees it). */
typedef RtStatus (*RtObjectReadAnyFunc)(RtObjectStream *stream, RtNat32 *tag, void **value);
typedef RtObjectStream *(*RtObjectSubStreamCreateFunc)(void *buffer, RtNat32 size, RtObjectStream *parent);
typedef RtStatus (*RtObjectSubStreamReleaseFunc)(RtObjectStream *sub, RtInt32 freeBuffer, RtObjectStream *parent);

/* ---- Public operations -------------------------------------------------------- */

/* Writes one top-level record: the value (type word: id, optionally with
 * 0x1000000 and 0x2000000) and its checksum. 2 for an undeclared type or a
 * read stream. */
RI_API RtStatus RiDataObjectWrite(RtNat32 type, void *value, RtObjectStream *stream);
/* Reads one top-level record of that type into value (for by-reference types
 * value receives the object pointer). 2 for an undeclared type or a write stream. */
RI_API RtStatus RiDataObjectRead(RtNat32 type, void *value, RtObjectStream *stream);
/* A reader that destroys an object it read before the outermost record has
 * ended has the stream forget it first: the object leaves the list of what a
 * failing record releases, and a later reference to its identity reads as a
 * failed one. 2 when the stream made no such object. */
RI_API RtStatus RiDataObjectForget(void *object, RtObjectStream *stream);
RI_API RtStatus RiDataObjectWriteBytes(const void *bytes, RtNat32 count, RtObjectStream *stream);
RI_API RtStatus RiDataObjectReadBytes(void *buffer, RtNat32 count, RtObjectStream *stream);
/* Compresses into a new buffer (RiAllocate, 12 + length x 1.02 bytes; the
 * caller frees it); 2 on failure. */
RI_API RtStatus RiDataObjectCompress(const void *source, RtNat32 length, void **result, RtNat32 *resultLength);
/* Inflates into destination, whose size is *destinationLength on entry and
 * the inflated length on return; 2 on failure. */
RI_API RtStatus RiDataObjectDecompress(const void *source, RtNat32 length, void *destination,
                                       RtNat32 *destinationLength);
/* The declared version (write streams) or the file's version (read streams); 0 when unknown. */
RI_API RtNat32 RiDataObjectGetVersion(RtObjectStream *stream, RtNat32 type);
RI_API RtStatus RiDataObjectDeallocateArray(RtDataObjectArray *array);

RI_API RtStatus RiObjectSetFlags(RtNat32 type, RtNat32 flags);
RI_API RtNat32 RiObjectGetFlags(RtNat32 type);
RI_API RtStatus RiObjectResetPointerTable(RtNat32 type, RtNat32 buckets);
RI_API RtStatus RiObjectSetCallBack(RtNat32 type, RtObjectHookFunc postRead, RtObjectHookFunc preWrite);
RI_API RtStatus RiObjectGetCallBack(RtNat32 type, RtObjectHookFunc *postRead, RtObjectHookFunc *preWrite);

RI_API RtStatus RiGeometryCodecSetCallBack(RtNat32 codec, RtGeometryEncodeFunc encode, RtGeometryDecodeFunc decode);
RI_API RtStatus RiGeometryCodecGetCallBack(RtNat32 codec, RtGeometryEncodeFunc *encode, RtGeometryDecodeFunc *decode);
/* Clears the module's journal word and returns its address (null while stopped). */
RI_API RtNat32 *RiJournalObjectCreate(void);

RI_API RtStatus RiEntryObject(RtNat32 query, RtData *answer);

RI_EXTERN_C_END

#endif
