/*
 * rismaio.h - the archive module (module 150, "rismaio"): structured objects
 * saved to ".sma" archives in a paged binary form or an XML text form.
 *
 * Other modules reach the whole interface by callback id (0x960001 to
 * 0x96044C, fetched with RiCallBackGet); the functions are also exported
 * under the names below. Handles are opaque: a C caller only passes them on.
 *
 * Ownership: an attribute value set with its owns flag hands its text or
 * array data to the attribute table; one read with keep 0 hands the data to
 * the caller, who frees it with RiDeallocate.
 */
#ifndef QUARN_RISMAIO_H
#define QUARN_RISMAIO_H

#include "quarn/ribase.h"
#include "quarn/risysref.h"

RI_EXTERN_C_BEGIN

/* The handles are classes of the module; their symbols stay visible to the
 * module's own test programs. */
#pragma GCC visibility push(default)
typedef struct RcElementHandler RcElementHandler; /* a writer or reader target */
typedef struct RcTagAttributes RcTagAttributes;   /* attribute values by number */
typedef struct RcTagIntBase RcTagIntBase;         /* a tag interpreter (object type) */
typedef struct RcUnknownElement RcUnknownElement; /* an element kept without being understood */
typedef struct RcDataSource RcDataSource;         /* byte source or sink of an archive */
typedef struct RcDataSourceAddress RcDataSourceAddress; /* a saved read position */
typedef struct RcGrowBuffer RcGrowBuffer;         /* growable memory buffer */
typedef struct RtArchiveElement RtArchiveElement; /* the element being read */
#pragma GCC visibility pop

/* The value a finished element yields. type is the tag id, -1 once taken or
 * released; a taker sets type -1 and value null. */
typedef struct RtArchiveValue {
    RtInt32 type;
    void *value;
    RtNat8 group;
    RtNat32 reference; /* 1: produced by a shared (numbered) element or a reference */
    /* Internal bookkeeping of the reader; callers leave them alone. */
    RtNat32 borrowed;  /* 1: a reference to an object another record owns */
    RtNat32 shared;    /* shared number bound to the value, 0 when none */
} RtArchiveValue;

/* {tag id, object}: the result of reading a whole archive, the argument of writing one. */
typedef struct RtArchivePair {
    RtInt32 type;
    void *value;
} RtArchivePair;

/* ---- Controls ---------------------------------------------------------------------- */
#define RI_CONTROL_SMA_IMAGE_CODEC 0x960001u
#define RI_CONTROL_SMA_KEEP_UNKNOWN 0x960002u
#define RI_CONTROL_SMA_WRITE_UNKNOWN 0x960003u
#define RI_CONTROL_SMA_STREAM_KIND 0x960401u
#define RI_CONTROL_SMA_PAGER_FLAGS 0x960402u
#define RI_CONTROL_SMA_STREAM_FLAGS 0x960403u
#define RI_CONTROL_SMA_PAGE_SIZE 0x960404u

/* Built-in tag ids. */
#define RI_SMA_TAG_ROOT 0xFFFFFCu
#define RI_SMA_TAG_NULL 0xFFFFFBu
#define RI_SMA_TAG_EMBEDDED_ROB 34u
#define RI_SMA_BY_REFERENCE 0x1000000u
/* Element flag (RiSMAElementSetFlags) of an element whose end lost part of
 * the file for want of memory: the whole read fails with it. */
#define RI_SMA_ELEMENT_FAILS_READ 0x8u

/* ---- Callbacks of an object type ---------------------------------------------------- */
typedef RtStatus (*RtSMACreateFunc)(RtArchiveElement *element);
typedef RtStatus (*RtSMAReadFunc)(RtArchiveElement *element, RtStatus childrenStatus);
typedef RtStatus (*RtSMAWriteFunc)(RcElementHandler *writer, void *object, RcTagAttributes *table);
typedef void (*RtSMAReleaseFunc)(RtArchiveValue *value);
typedef void *(*RtSMAGetObjectFunc)(RtArchiveValue *value);
typedef RtStatus (*RtSMAUnknownFunc)(RtArchiveValue *value, RtInt32 set, RcUnknownElement **slot);
typedef RtStatus (*RtSMAUserHookFunc)(void *a, void *b, void *c);

/* Caller-supplied data-source functions (slots 0x960001 to 0x960005). */
typedef RtStatus (*RtSMASourceReadFunc)(void *buffer, RtNat32 count, void *handle);
typedef RtStatus (*RtSMASourceWriteFunc)(const void *bytes, RtNat32 count, void *handle);
typedef RtStatus (*RtSMASourceSeekFunc)(RtNat32 offset, void *handle);
typedef void *(*RtSMASourceOpenFunc)(const char *name, RtInt32 mode);
typedef RtStatus (*RtSMASourceCloseFunc)(void *handle);

/* ---- Module ----------------------------------------------------------------------- */
RI_API RtStatus RiEntrySMAIO(RtNat32 query, RtData *answer);

/* ---- Grow buffers ------------------------------------------------------------------ */
RI_API RcGrowBuffer *RiSMAGrowBufferCreate(RtNat32 initialSize, RtNat32 headroom);
RI_API RtStatus RiSMAGrowBufferDestroy(RcGrowBuffer *buffer);
RI_API RtStatus RiSMAGrowBufferWrite(RcGrowBuffer *buffer, const void *bytes, RtNat32 count);
RI_API RtStatus RiSMAGrowBufferRead(RcGrowBuffer *buffer, void *destination, RtNat32 count);
RI_API RtStatus RiSMAGrowBufferSetData(RcGrowBuffer *buffer, void *data, RtNat32 count);
RI_API RtStatus RiSMAGrowBufferTakeData(RcGrowBuffer *buffer, void **data, RtNat32 *count);

/* ---- Types, attributes and elements ------------------------------------------------- */
RI_API RcTagIntBase *RiSMAObjectTypeDefine(RtNat32 id, const char *name, RtSMACreateFunc create, RtSMAReadFunc read,
                                          RtSMAWriteFunc write, RtSMAReleaseFunc release,
                                          RtSMAGetObjectFunc getObject, RtSMAUnknownFunc unknown,
                                          RtSMAUserHookFunc hook);
RI_API RcTagIntBase *RiSMAObjectTypeDefineVersion(RtNat32 id, const char *name, RtVersion version,
                                                 RtSMACreateFunc create, RtSMAReadFunc read, RtSMAWriteFunc write,
                                                 RtSMAReleaseFunc release, RtSMAGetObjectFunc getObject,
                                                 RtSMAUnknownFunc unknown, RtSMAUserHookFunc hook);
RI_API RtStatus RiSMAObjectTypeAddAttribute(RcTagIntBase *type, RtNat32 number, const char *name, RtType valueType);
RI_API RtStatus RiSMAObjectTypeCopyAttributes(RcTagIntBase *from, RcTagIntBase *to);
RI_API RcTagIntBase *RiSMAObjectTypeFind(RtNat32 id);
RI_API RtStatus RiSMAObjectWrite(RtNat32 idWord, RcElementHandler *writer, RtNat32 group, RtNat32 extra,
                                 void *object);
RI_API RtStatus RiSMAObjectTypeWrite(RcTagIntBase *type, RcElementHandler *writer, RtNat32 group, RtNat32 extra,
                                     void *object);
RI_API RtInt32 RiSMATagFromType(RtType type);
RI_API RtStatus RiSMATypeMapAdd(RtInt32 tag, RtNat32 dataObjectType);
RI_API RtInt32 RiSMATypeMapFind(RtNat32 dataObjectType);

RI_API RtStatus RiSMAAttributesSetValue(RcTagAttributes *table, RtNat32 number, const RtData *value, RtInt32 owns);
RI_API RtData *RiSMAAttributesGetValue(RcTagAttributes *table, RtNat32 number, RtInt32 keep);
RI_API RtStatus RiSMAElementWriteAttributes(RcElementHandler *writer, RtNat32 type, RcTagAttributes *table);
/* Called after an element's attributes and children were written (writer,
 * the element's object type id); the write-element algorithm ends elements
 * itself, so it does nothing and answers 0. */
RI_API RtStatus RiSMAElementWriteEnd(RcElementHandler *writer, RtNat32 type);
RI_API void *RiSMAElementGetUserData(RtArchiveElement *element);
RI_API RtStatus RiSMAElementSetUserData(RtArchiveElement *element, void *datum);
RI_API RtArchiveElement *RiSMAElementGetParent(RtArchiveElement *element);
RI_API RcTagAttributes *RiSMAElementGetAttributes(RtArchiveElement *element);
RI_API RtData *RiSMAElementGetAttribute(RtArchiveElement *element, RtNat32 number, RtInt32 keep);
RI_API RtStatus RiSMAElementSetObject(RtArchiveElement *element, void *object);
RI_API RtStatus RiSMAElementSetTypedObject(RtArchiveElement *element, RtInt32 tag, void *object);
RI_API RtGenericReference *RiSMAElementGetChildren(RtArchiveElement *element);
RI_API RtInt32 RiSMAElementGetType(RtArchiveElement *element);
RI_API RtStatus RiSMAElementSetFlags(RtArchiveElement *element, RtNat32 bits);
RI_API RcDataSource *RiSMAElementGetSource(RtArchiveElement *element);
RI_API RtStatus RiSMAElementRelease(RcUnknownElement *element);
RI_API void RiSMAValueRelease(RtArchiveValue *value);

/* ---- Data sources and whole archives ------------------------------------------------ */
RI_API RcDataSource *RiSMAMemorySourceCreate(RtInt32 text);
RI_API RtStatus RiSMAMemorySourceSetData(RcDataSource *source, void *data, RtNat32 count);
RI_API RtNat32 RiSMAMemorySourceGetData(RcDataSource *source, void **data);
RI_API RtStatus RiSMASourceRelease(RcDataSource *source);
RI_API RcDataSource *RiSMASourceRetain(RcDataSource *source);
RI_API RtInt32 RiSMASourceIsText(RcDataSource *source);
RI_API RtNat32 RiSMASourceGetCapabilities(RcDataSource *source);
RI_API RcDataSourceAddress *RiSMASourceGetAddress(RcDataSource *source);
RI_API void RiSMAAddressDestroy(RcDataSourceAddress *address);
RI_API RtStatus RiSMASourceRead(RcDataSource *source, RtArchivePair *pair);
RI_API RtStatus RiSMASourceReadAt(RcDataSource *source, RcDataSourceAddress *address, RtArchivePair *pair);
RI_API RtStatus RiSMASourceWrite(RcDataSource *source, const RtArchivePair *pair);
RI_API RtStatus RiSMASourceConvert(RcDataSource *from, RcDataSource *to);

/* A root value (tag 0xFFFFFC) read from a stream of objects: hands out the
 * top-level values oldest first. Next detaches the record (the caller frees
 * it with RiDeallocate after taking or releasing its value); null at the end. */
RI_API RtArchiveValue *RiSMARootTakeNext(void *root);
RI_API RtNat32 RiSMARootCount(void *root);

/* The text form of a value as the text archive writes it; kernel memory the
 * caller frees with RiDeallocate, or null when the value has no text. */
RI_API char *RiSMAValueToText(const RtData *value);
/* The inverse: the value of a type read from its text (data in kernel
 * memory, owned by the caller); 2 for a type without a text form,
 * 0x20000012 for a text that is not a value of the type. */
RI_API RtStatus RiSMAValueFromText(RtType type, const char *text, RtData *value);

RI_EXTERN_C_END

#endif
