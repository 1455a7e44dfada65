/*
 * ribase.h - the kernel's base types: scalar types, the typed value RtData,
 * status words, module and control ids, and the module query protocol.
 *
 * Every other kernel header includes this one. Everything here is plain C so
 * that the kernel's public interface stays C-compatible.
 */
#ifndef QUARN_RIBASE_H
#define QUARN_RIBASE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define RI_EXTERN_C_BEGIN extern "C" {
#define RI_EXTERN_C_END }
#else
#define RI_EXTERN_C_BEGIN
#define RI_EXTERN_C_END
#endif

#define RI_API __attribute__((visibility("default")))

/* Marks the prototype of a function that some build leaves out: a program
 * without it links, and the function's address reads null there, so each
 * call through such a prototype first checks the address. Used only in the
 * callee's own header, so every call is checked against the one prototype. */
#ifndef QUARN_OPTIONAL
#define QUARN_OPTIONAL __attribute__((weak))
#endif

RI_EXTERN_C_BEGIN

/* ---- Scalar types --------------------------------------------------------- */

typedef int32_t RtInt32;
typedef uint32_t RtNat32;
typedef int16_t RtInt16;
typedef uint16_t RtNat16;
typedef uint8_t RtNat8;
typedef double RtFloat; /* held as a double; stored in files as a 4-byte single */
typedef double RtDouble;
typedef float RtSingle;
typedef uint32_t RtEnum;
typedef uint32_t RtBoolean;
typedef uint32_t RtBitfield;
typedef char *RtString;
typedef void *RtGenericPtr;
typedef RtFloat RtColour[3];
typedef RtFloat RtVector[3];
typedef RtFloat RtPoint[3];
typedef RtFloat RtHPoint[4];
typedef RtFloat RtColour4[4];
typedef RtFloat RtBounds[6];
typedef RtDouble RtMatrix[4][4]; /* row-vector convention: p' = p M */

typedef uint32_t RtStatus;
typedef uint32_t RtType;
typedef uint32_t RtControlId;
typedef uint32_t RtModuleId;
typedef uint32_t RtVersion;

/* A function address carried in an RtData or stored in a callback slot.
 * Callers cast it to the real signature of the slot. */
typedef void (*RtFunc)(void);

#define RI_FALSE 0u
#define RI_TRUE 1u

/* ---- Status words --------------------------------------------------------- */
/* 0 is success; a set bit 0x2 means failure; the top bits give the severity.
 * Statuses of several steps are ORed together. */

#define RI_SEVERITY_ERROR 0x40000000u   /* error */
#define RI_SEVERITY_WARNING 0x20000000u /* warning */
#define RI_SEVERITY_DEBUG 0x10000000u   /* debug */
#define RI_SEVERITY_INFO 0x08000000u    /* information */
#define RI_SEVERITY_ALL 0xFFFFFFFFu     /* default severity mask */

#define RI_OK 0x00000000u                     /* success */
#define RI_FAILED_BIT 0x00000002u             /* the bit that marks a failure */
#define RI_NO_HANDLER 0x00000002u             /* no module or handler answers the id */
#define RI_BAD_ARG_BIT 0x00000010u            /* the bit 0x20000012 shares with 18 */
#define RI_ABSENT 0x00000010u                 /* absent object */
#define RI_NOTHING 0x00000012u                /* unknown control of a module, nothing to do */
#define RI_INTERRUPTED 0x00000040u            /* interrupted by the user */
#define RI_NOT_READY 0x00000082u              /* control or progress before RiSystemInitialise */
#define RI_ERR_BAD_ARG 0x20000012u            /* bad argument or unknown id */
#define RI_ERR_NO_MEMORY 0x20000006u          /* out of memory */
#define RI_ERR_THREAD 0x20000022u             /* thread or synchronisation object not made */
#define RI_ERR_MEM_EXHAUSTED 0x20000044u      /* memory exhausted (execute status) */
#define RI_ERR_NOT_INITIALISED 0x20000082u    /* kernel not initialised */
#define RI_ERR_UNSUPPORTED 0x20000102u        /* control or value type not supported */
#define RI_ERR_ACCESS 0x20000402u             /* access refused */
#define RI_NOT_STARTED 0x10000082u            /* module absent or not started */
#define RI_ERR_FAILURE 0x40000002u            /* failure */
#define RI_ERR_ALLOC 0x40000006u              /* allocation failed */
#define RI_ERR_GATE 0x40000082u               /* refused by the API gate / not started */
#define RI_ERR_UNREGISTERED 0x40000100u       /* unregistered kind id */

#define RI_STATUS_FAILED(s) (((s) & RI_FAILED_BIT) != 0)

/* ---- Module and control ids ----------------------------------------------- */
/* A control, callback, execute, progress or free-list id: owning module in the
 * high 16 bits, index in the low 16 bits. */
#define RI_ID(module, index) ((RtControlId)(((RtNat32)(module) << 16) | ((RtNat32)(index)&0xFFFFu)))
#define RI_ID_MODULE(id) ((RtModuleId)(((RtNat32)(id)) >> 16))
#define RI_ID_INDEX(id) ((RtNat32)(id)&0xFFFFu)

#define RI_MODULE_SYSTEM 1u
#define RI_MODULE_GEOMETRY 2u
#define RI_MODULE_VIEW 9u
#define RI_MODULE_MEMORY 17u
#define RI_MODULE_SESMAN 23u
#define RI_MODULE_DRIVER 26u
#define RI_MODULE_MULTIT 82u
#define RI_MODULE_DATAOBJ 112u
#define RI_MODULE_PLUGIN 148u
#define RI_MODULE_OBJIO 149u
#define RI_MODULE_ARCHIVE 150u
#define RI_MODULE_VM 154u
#define RI_MODULE_SHADDB 155u

/* ---- Type ids: the rows of the type table --------------------------------- */
enum {
    RI_TYPE_NULL = 0,
    RI_TYPE_INT32 = 1,
    RI_TYPE_NAT32 = 2,
    RI_TYPE_FLOAT = 3,
    RI_TYPE_DOUBLE = 4,
    RI_TYPE_ENUM = 5,
    RI_TYPE_BOOLEAN = 6,
    RI_TYPE_COLOUR = 7,
    RI_TYPE_VECTOR = 8,
    RI_TYPE_POINT = 9,
    RI_TYPE_STRING = 10,
    RI_TYPE_GENERICPTR = 11,
    RI_TYPE_INT32_PTR = 12,
    RI_TYPE_POINT_PTR = 20,
    RI_TYPE_STATUS = 21,
    RI_TYPE_FUNC = 22,
    RI_TYPE_INT32_ARRAY = 23,
    RI_TYPE_NAT32_ARRAY = 24,
    RI_TYPE_FLOAT_ARRAY = 25,
    RI_TYPE_DOUBLE_ARRAY = 26,
    RI_TYPE_ENUM_ARRAY = 27,
    RI_TYPE_DATA = 28,
    RI_TYPE_DATA_PTR = 29,
    RI_TYPE_DATA_ARRAY = 30,
    RI_TYPE_HPOINT = 31,
    RI_TYPE_GENERICPTR_ARRAY = 32,
    RI_TYPE_INT16 = 33,
    RI_TYPE_NAT16 = 34,
    RI_TYPE_INT16_PTR = 35,
    RI_TYPE_NAT16_PTR = 36,
    RI_TYPE_INT16_ARRAY = 37,
    RI_TYPE_NAT16_ARRAY = 38,
    RI_TYPE_BITFIELD = 39,
    RI_TYPE_BITFIELD_PTR = 40,
    RI_TYPE_BITFIELD_ARRAY = 41,
    RI_TYPE_DOUBLEPOINT = 42,
    RI_TYPE_DOUBLEVECTOR = 43,
    RI_TYPE_BOUNDS = 44,
    RI_TYPE_NAT8 = 45,
    RI_TYPE_NAT8_PTR = 46,
    RI_TYPE_NAT8_ARRAY = 47,
    RI_TYPE_COMPLEX = 48,
    RI_TYPE_COLOUR4 = 49,
    RI_TYPE_COMPLEX_PTR = 50,
    RI_TYPE_COLOUR4_PTR = 51,
    RI_TYPE_SHADER = 52,
    RI_TYPE_EXECUTE = 53,
    RI_TYPE_SCREENBUFFERVAL = 54,
    RI_TYPE_SCREENBUFFER = 55,
    RI_TYPE_SHADECONTEXT = 56,
    RI_TYPE_SCREF = 57,
    RI_TYPE_PRIM = 58,
    RI_TYPE_VERT = 59,
    RI_TYPE_CONTENTS = 60,
    RI_TYPE_PRIMFLAG = 61,
    RI_TYPE_INTERFACE = 62,
    RI_TYPE_SINGLE = 63,
    RI_TYPE_COUNT = 64
};

/* ---- The typed value ------------------------------------------------------- */
/* 56 bytes: the type at byte 0, the value from byte 8 (up to six doubles);
 * an array is a 32-bit count at byte 8 and the element address at byte 16.
 * A new value is all zero, type Null. */
typedef struct RtData {
    RtType type;
    RtNat32 reserved;
    union {
        RtInt32 i32;
        RtNat32 n32;
        RtInt16 i16;
        RtNat16 n16;
        RtNat8 n8;
        RtSingle f32;   /* RtSingle */
        RtDouble d;     /* RtFloat and RtDouble */
        RtDouble dv[6]; /* colours, vectors, points, bounds, complex */
        struct {
            RtNat32 count;
            RtNat32 pad;
            void *data;
        } arr;
        char *str;
        void *ptr;
        RtFunc func;
    } u;
} RtData;

/* ---- Module query protocol ------------------------------------------------ */
/* A module's query function writes the answer to query `query` into `answer`;
 * an unknown query is answered with type Null. Its return value is ignored. */
typedef RtStatus (*RtModuleEntry)(RtNat32 query, RtData *answer);

enum {
    RI_QUERY_CONTROL_SET = 1,
    RI_QUERY_CONTROL_GET = 2,
    RI_QUERY_INTERFACE_VERSION = 3,
    RI_QUERY_MODULE_ID = 4,
    RI_QUERY_START = 5,
    RI_QUERY_NAME = 6,
    RI_QUERY_PURGE = 7,
    RI_QUERY_EXECUTE = 8,
    RI_QUERY_TERMINATE = 9,
    RI_QUERY_UPDATE = 10,
    RI_QUERY_BANNER = 11,
    RI_QUERY_CALLBACK = 12,
    RI_QUERY_VERSION = 13,
    RI_QUERY_BUILD_TAG = 14,
    RI_QUERY_BUILD_TIME = 15,
    RI_QUERY_MARKED_BUILD = 16,
    RI_QUERY_PROGRESS_SET = 18,
    RI_QUERY_PROGRESS_GET = 19,
    RI_QUERY_PROCESS_TEXT = 20,
    RI_QUERY_PRE_TERMINATE = 21
};

#define RI_INTERFACE_VERSION 8
#define RI_KERNEL_BANNER "QUARN 7.41.25 (release)   Built for intel\\nt4\\msoft60"
#define RI_KERNEL_VERSION 0x07041319u

/* Handler signatures answered as RtFunc by a module's query function. */
typedef RtStatus (*RtProcControlSet)(RtControlId id, const RtData *value);
typedef RtStatus (*RtProcControlGet)(RtControlId id, RtData *value);
typedef RtStatus (*RtProcVoid)(void); /* start, purge, terminate, update, pre-terminate */
typedef RtStatus (*RtProcExecute)(RtNat32 executeId);
typedef RtStatus (*RtProcCallBack)(RtInt32 mode, RtControlId id, RtFunc *function);
typedef RtStatus (*RtProcProgressSet)(RtNat32 kind, const RtData *value);
typedef RtStatus (*RtProcProgressGet)(RtNat32 kind, RtData *value);
typedef const char *(*RtProcProcessText)(char *buffer);

RI_EXTERN_C_END

#endif
