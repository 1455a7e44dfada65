/*
 * objint.h - internal interface between the files of the data-object module:
 * the stream record, the type record, the module record and the helpers the
 * files share. Nothing here is part of the public interface; the few
 * functions marked RI_API are exported only so that the kernel's own tests
 * can reach them.
 */
#ifndef QUARN_OBJINT_H
#define QUARN_OBJINT_H

#include "quarn/riobject.h"
#include "quarn/rimemman.h"
#include "quarn/risyshash.h"

RI_EXTERN_C_BEGIN

// Diagnostic numbers of the module.
enum {
    OBJ_DIAG_WRITE_FAILED = 1306, // type id
    OBJ_DIAG_READ_FAILED = 1210,  // type id
    OBJ_DIAG_BAD_HEADER = 1307,   // what, value
    OBJ_DIAG_BAD_LENGTH = 1308,   // what, value, limit
    OBJ_DIAG_BAD_CHECKSUM = 1309, // type id, stored, computed
};

constexpr RtNat32 OBJ_STATUS_SKIPPED = 0x20000000u; // something was skipped or not understood
constexpr RtNat32 OBJ_STATUS_FAIL = 2u;

constexpr RtNat32 OBJ_HEADER_BYTES = 1040;
constexpr RtNat32 OBJ_MAX_TYPES = 999;
constexpr RtNat32 OBJ_MAX_VERSION = 999;
constexpr RtNat32 OBJ_CHECKSUM_START = 13;
constexpr RtNat32 OBJ_MEMORY_STEP = 51200;
constexpr RtNat32 OBJ_POINTER_BUCKETS = 1999;
constexpr RtNat32 OBJ_DEFERRAL_LIMIT = 50;
constexpr RtNat32 OBJ_DEFAULT_FILE_VERSION = 0x7040300u;
constexpr RtControlId OBJ_FREELIST_DEFERRED = 0x700001u;

// A field of a type with fields.
struct ObjField {
    RtNat32 typeWord; // type id, optionally | 0x1000000
    RtNat32 repeat;
    RtNat32 offset;
    RtNat32 since; // read only when not above the file's version of the type
    struct ObjType *type;
};

typedef RtStatus (*ObjElementWrite)(RtNat32 enclosing, RtNat32 tag, void *value, RtObjectStream *stream);
typedef RtStatus (*ObjElementRead)(RtNat32 enclosing, RtNat32 tag, void *value, RtNat32 version,
                                   RtObjectStream *stream);

// One declared data-object type; owned by the registry.
struct ObjType {
    RtNat32 declaredSize;
    RtNat32 size; // bytes of one in-memory value; 0 = variable size
    RtNat32 objectSize; // bytes the create function is asked for
    RtNat32 id;
    RtNat32 version;
    RtNat32 tagged;
    RtNat32 fieldCount;
    ObjField *fields;
    ObjElementWrite elementWrite;
    ObjElementRead elementRead;
    RtObjectCreateFunc create;
    RtObjectDestroyFunc destroy;
    void *userData;
    RtNat32 flags;
    RtNat32 stringLike; // strings: read like read-in-place values, recorded by the reader
    RtObjectHookFunc postRead;
    RtObjectHookFunc preWrite;
    RtObjectWriteFunc objectWrite;
    RtObjectReadFunc objectRead;
    RtObjectReferenceFunc reference;
    RtHashTable *pointers;
    RtNat32 depth;
    RtNat32 deferralLimit;
    RtNat32 deferredCount;
    RtNat32 flush;
    RtNat32 lastShared;
};

// A file type-table entry.
struct ObjFileType {
    RtNat32 size;
    RtNat32 version;
};

// A postponed object (free list 0x700001).
struct ObjDeferred {
    ObjDeferred *next;
    RtNat32 tag;
    void *value; // writing: the object pointer; reading: the object being filled
};

struct RtObjectStream {
    RtNat32 memory;
    void *file;             // FILE * when the stream goes through stdio directly
    unsigned char *buffer;  // memory streams
    size_t cursor;          // read offset / write end in buffer
    size_t position;        // bytes done so far
    size_t capacity;        // allocated size (write) or data size (read)
    RtNat32 ownsBuffer;
    RtNat32 writing;
    RtNat32 swap;
    RtNat32 checksum;
    RtNat32 checksumCount;
    RtNat32 checksumEnabled;
    RtNat32 checksumGap; // bytes were passed over since the accumulator restarted
    size_t recordStart;
    RtNat32 fileDoubleSize;
    RtHashTable *pointers; // own identity table, or null for the per-type tables
    RtNat32 ownsPointers;
    RtNat32 identity;
    RtInt32 readIdentity;
    unsigned char writeTable[256];
    unsigned char readTable[256];
    RtNat32 header1, header2, scrambling;
    RtNat32 envelope;
    RtNat32 headerless;
    void *handle;
    RtNat32 headerPending;
    RtNat32 ended;
    RtStatus readStatus;
    RtHashTable *fileTypes; // id -> ObjFileType
    RtNat32 ownsFileTypes;
    RtNat32 peeked;
    RtNat32 peekTag;
    RtNat32 peekChecksum, peekCount;
    ObjDeferred *deferred; // singly linked, in order of queueing
    RtNat32 depth;
    RtNat32 fileVersion;
    RtNat32 firstStream; // uses the per-type pointer tables
    RtNat32 failed;      // a failed header: the stream is unusable
    // Shared objects made while reading the current top-level records (kept
    // by the stream whose records they belong to): released again when the
    // record fails, so that a failed read hands nothing over.
    struct ObjMade *made;
    RtNat32 madeCount, madeCapacity;
    RtNat32 keepMade; // while set, even the outermost record keeps its list
    RtNat32 recordDepth; // top-level records being read (nested ones are read by bodies)
    RtObjectStream *root; // the stream that keeps the list (itself, or an envelope's parent's)
};

struct ObjMade {
    RtNat32 identity;
    struct ObjType *type;
    void *object;
};

struct ObjCodec {
    ObjCodec *next;
    RtNat32 id;
    RtFunc encode;
    RtFunc decode;
};

// The module record, registered as module 112's kernel context.
struct ObjState {
    RtObjectByteWriteFunc writeBytes;
    RtObjectByteReadFunc readBytes;
    RtObjectSeedHookFunc seedHook;
    RtHashTable *streams; // file handle -> stream
    RtHashTable *types;   // id -> ObjType
    RtNat32 typeCount;
    RtNat32 *typeOrder;   // ids in order of declaration (the file's type-table order)
    RtNat32 typeOrderCapacity;
    RtNat32 keptDefault[6];
    RtNat32 *kept;
    RtNat32 keptCount;
    RtEnum imageCodec;
    RtEnum geometryCodec;
    RtDouble tolerance;
    RtNat32 codecParameter;
    RtBoolean noIdentity;
    RtBoolean keepUnknown;
    RtBitfield shaderOptions;
    RtObjectStream *firstStream;
    RtNat32 openStreams;
    RtFreeList *deferredNodes;
    ObjCodec *geometryCodecs;
    ObjCodec *imageCodecs;
    RtObjectStream *geometryOut;
    RtObjectStream *geometryIn;
    // The photometry module's emission-set functions (callbacks 0x4C000B,
    // 0x4C0012, 0x4C000C), null while that module is absent.
    RtFunc emissionCreate;
    RtFunc emissionEnquire;
    RtFunc emissionDestroy;
    RtNat32 journal;
};

// ---- module.cpp ----
ObjState *riObjState(void);
// Raises diagnostic `number` of module 112 with one RtNat32 argument.
void riObjDiagNat32(RtStatus status, RtInt32 number, RtNat32 value);
void riObjDiagLength(const char *what, RtNat32 value, RtNat32 limit);

// ---- types.cpp ----
ObjType *riObjTypeFind(RtNat32 id);
// Declares a type (ids already declared are left alone and answer 2). Fields
// are given as four parallel arrays (null when count is 0).
RI_API RtStatus riObjTypeDeclare(RtNat32 id, RtNat32 size, RtNat32 version, RtNat32 fieldCount, const RtNat32 *fieldTypes,
                          const RtNat32 *repeats, const RtNat32 *offsets, ObjElementWrite write, ObjElementRead read,
                          ObjType **out);
void riObjTypesDestroy(ObjState *state);
RtHashTable *riObjPointerTable(RtObjectStream *stream, ObjType *type);
void riObjResetTypePointers(void);

// ---- stream.cpp ----
// A stream over a caller's handle (file stream when stdio is the transport).
RtObjectStream *riObjStreamCreate(void *handle, RtNat32 writing);
// A header-less memory stream: over buffer (reading, not owned unless
// ownsBuffer) or a new growable buffer (writing, buffer null). The parent
// gives the pointer table, identity counter, tables and file type table.
RI_API RtObjectStream *riObjSubStreamCreate(void *buffer, size_t size, RtObjectStream *parent, RtNat32 writing);
RI_API RtStatus riObjSubStreamRelease(RtObjectStream *sub, RtInt32 freeBuffer, RtObjectStream *parent);
void riObjStreamDestroy(RtObjectStream *stream);
RtStatus riObjHeaderWrite(RtObjectStream *stream);
RtStatus riObjHeaderRead(RtObjectStream *stream);
RtStatus riObjPut(RtObjectStream *stream, const void *bytes, size_t count);
// Appends bytes already permuted (a sub-stream's buffer) through the transport.
RtStatus riObjPutRaw(RtObjectStream *stream, const void *bytes, size_t count);
RtStatus riObjGet(RtObjectStream *stream, void *bytes, size_t count);
RtStatus riObjSkip(RtObjectStream *stream, size_t count);
RtStatus riObjPutWord(RtObjectStream *stream, RtNat32 word);
RtStatus riObjGetWord(RtObjectStream *stream, RtNat32 *word);
// Bytes left in a memory stream being read; SIZE_MAX when unknown.
size_t riObjRemaining(const RtObjectStream *stream);
// Reads count bytes into a new RiAllocate buffer of count + extra bytes,
// growing it as the bytes arrive so that a lying count cannot reserve more
// than the stream holds. 2 (buffer freed) when the bytes are not there.
RtStatus riObjGetAlloc(RtObjectStream *stream, size_t count, size_t extra, unsigned char **out);
void riObjChecksumReset(RtObjectStream *stream);
RI_API RtNat32 riObjChecksumOf(const unsigned char *bytes, size_t count);
const ObjFileType *riObjFileType(RtObjectStream *stream, RtNat32 id);
RI_API void riObjBuildTables(const RtNat32 *seeds, unsigned char *writeTable, unsigned char *readTable);

// ---- values.cpp ----
RtStatus riObjWriteValue(RtObjectStream *stream, RtNat32 tag, void *value, RtInt32 element);
RtStatus riObjReadValue(RtObjectStream *stream, RtNat32 tag, void *value, RtInt32 element);
// The body of one value of type (object functions, element functions or fields).
RtStatus riObjWriteBody(RtObjectStream *stream, ObjType *type, RtNat32 tag, void *object);
RtStatus riObjReadBody(RtObjectStream *stream, ObjType *type, RtNat32 tag, void *object, RtNat32 version);
RtNat32 riObjTypeVersionIn(RtObjectStream *stream, ObjType *type);
// Reads the next top-level record of whatever type into new storage.
RtStatus riObjReadAny(RtObjectStream *stream, RtNat32 *tag, void **value);
RtStatus riObjPeek(RtObjectStream *stream, RtNat32 *tag);
RtStatus riObjSkipRest(RtObjectStream *stream);
void riObjRecordIdentity(RtObjectStream *stream, ObjType *type, RtNat32 identity, void *object);
// Releases the objects made since the list held `mark` entries and marks
// their identities as failed, so later references fail instead of reaching
// them.
void riObjReleaseMade(RtObjectStream *stream, RtNat32 mark);
void riObjNoteMade(RtObjectStream *stream, ObjType *type, RtNat32 identity, void *object);
// Empties the list of objects made when the outermost record hands them over.
void riObjHandOverMade(RtObjectStream *root);
void riObjDropDeferred(RtObjectStream *stream);

// ---- builtin.cpp ----
void *riObjDefaultCreate(size_t size);
// Frees what a value of a built-in type owns (an RtData's string, an array's
// elements), not the value itself.
void riObjReleaseContents(ObjType *type, void *value);
RtStatus riObjDeclareBuiltins(void);

// ---- shadervalues.cpp ----
// Declares the shader (30) and shader-list (34) value types.
RtStatus riObjDeclareShaderTypes(void);
// 1 when the colour shader prototype "unknown" is registered, so that shaders
// of unknown prototypes can be kept.
RtInt32 riObjUnknownShadersPossible(void);

// ---- module.cpp ----
// Declares a type whose values are written and read by object functions (a
// type declared already is kept as it is).
RtStatus riObjDeclareObjectType(RtNat32 id, RtNat32 version, RtObjectWriteFunc write, RtObjectReadFunc read,
                                RtObjectCreateFunc create, RtObjectDestroyFunc destroy, RtNat32 flags,
                                RtNat32 objectSize);

// ---- kernelvalues.cpp ----
// Declares the view (32), image (37), transform (22) and date (0x5000A) value
// types.
RtStatus riObjDeclareKernelTypes(void);

// ---- skyvalues.cpp ----
// Declares the sky-type (0x5000B) and emission-set (0x5000C) value types.
RtStatus riObjDeclareSkyTypes(void);

RI_EXTERN_C_END

#endif
