/*
 * rivm.h - the bytecode machine (module 154, "rivm"): program images and
 * their loading, calls into loaded programs, program globals, and the native
 * registry through which programs call kernel and runtime-library functions
 * by name.
 *
 * Other modules reach these functions through RiCallBackGet with the ids
 * below; the machine has no controls.
 *
 * Programs name memory with 32-bit addresses of the machine's own address
 * space (its stacks, native-argument records, data blocks, globals, blocks
 * the program allocates, a view of the shading globals). Every access is
 * checked; a program that names memory it does not own, divides by zero,
 * overruns a stack or spends its cell budget ends its call with
 * RI_VM_ERR_FAILED before anything is touched.
 */
#ifndef QUARN_RIVM_H
#define QUARN_RIVM_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

/* ---- Status words and diagnostics ------------------------------------------------- */

#define RI_VM_ERR_FAILED 0x40000022u /* bad image, bad call, or a program stopped on a fault */
#define RI_VM_DIAG_BAD_IMAGE 1368    /* the image cannot be loaded (no arguments) */
#define RI_VM_DIAG_UNRESOLVED 1369   /* an external name is not registered (the name) */

/* ---- Callback ids ----------------------------------------------------------------- */

#define RI_CALLBACK_VM_RESERVED 0x9A0001u
#define RI_CALLBACK_VM_FREE 0x9A0002u
#define RI_CALLBACK_VM_PROGRAM_LOAD 0x9A0003u
#define RI_CALLBACK_VM_PROGRAM_DESTROY 0x9A0004u
#define RI_CALLBACK_VM_PROGRAM_CALL_BY_NAME 0x9A0005u
#define RI_CALLBACK_VM_PROGRAM_FUNCTION_INDEX 0x9A0006u
#define RI_CALLBACK_VM_PROGRAM_CALL 0x9A0007u
#define RI_CALLBACK_VM_PROGRAM_LIST_FUNCTIONS 0x9A0008u
#define RI_CALLBACK_VM_PROGRAM_LIST_GLOBALS 0x9A0009u
#define RI_CALLBACK_VM_PROGRAM_FIND_GLOBAL 0x9A000Au
#define RI_CALLBACK_VM_PROGRAM_GLOBAL_INDEX 0x9A000Bu
#define RI_CALLBACK_VM_PROGRAM_GET_GLOBAL 0x9A000Cu
#define RI_CALLBACK_VM_GLOBAL_GET_NAME 0x9A000Du
#define RI_CALLBACK_VM_GLOBAL_SET_NAME 0x9A000Eu
#define RI_CALLBACK_VM_GLOBAL_GET_VALUE 0x9A000Fu
#define RI_CALLBACK_VM_GLOBAL_SET_VALUE 0x9A0010u
#define RI_CALLBACK_VM_PROGRAM_HAS_FUNCTION 0x9A0011u
#define RI_CALLBACK_VM_PROGRAM_FUNCTION_HAS_CODE 0x9A0012u
#define RI_CALLBACK_VM_IMAGE_GET_SIZE 0x9A0013u
#define RI_CALLBACK_VM_NATIVE_REGISTER 0x9A0014u
#define RI_CALLBACK_VM_NATIVE_UNREGISTER 0x9A0015u
#define RI_CALLBACK_VM_NATIVE_FIND 0x9A0016u

/* Reserved indices of the two built-in globals. */
#define RI_VM_GLOBAL_SHADER_GLOBALS 0x1000001u
#define RI_VM_GLOBAL_VERTEX 0x1000002u

/* ---- Types -------------------------------------------------------------------------- */

typedef struct RtVMProgram RtVMProgram;
typedef struct RtVMGlobal RtVMGlobal;

/* A marshalling stub: reads `count` argument records (value from byte 8),
 * calls its function and writes the result record: type word 0 and the value
 * at byte 8, or type word 1 for no value. A stub handed fewer records than
 * its function has parameters (or an argument it cannot pass safely) calls
 * nothing and writes type word RI_VM_STUB_REFUSED. The return value is the
 * function's 32-bit result where it has one; callers need not look at it. */
typedef RtNat32 (*RtVMStub)(const RtData *arguments, RtNat32 count, RtData *result);
#define RI_VM_STUB_VALUE 0u
#define RI_VM_STUB_NO_VALUE 1u
#define RI_VM_STUB_REFUSED 2u
/* Called with null arguments and this count, a stub made with the kernel's
 * marshalling templates calls nothing and describes itself: type word 0 when
 * its function gives a value, 1 when not, and its parameter count as the
 * 32-bit value. A stub need not answer it: the machine never makes this call
 * (it takes a stub's shape from RiVMStubShapeSet, below). */
#define RI_VM_STUB_DESCRIBE 0xFFFFFFFFu

/* Where a program image comes from. Names that touch files (file removal
 * and renaming, the stream functions, the kernel's file opening) resolve
 * only for programs of the kit's plug-in folder. */
typedef enum RtVMOrigin {
    RI_VM_ORIGIN_DOCUMENT = 0, /* a document or archive: untrusted */
    RI_VM_ORIGIN_KIT = 1       /* the kit's plug-in folder */
} RtVMOrigin;

/* ---- Module ------------------------------------------------------------------------ */

RI_API RtStatus RiEntryVM(RtNat32 query, RtData *answer);
RI_API RtStatus RiVMStart(void);
RI_API RtStatus RiVMTerminate(void);

/* ---- Native registry --------------------------------------------------------------- */

/* Appends (name, stub); the name is copied, and the entry takes the shape
 * noted for the stub (RiVMStubShapeSet). 0, or RI_VM_ERR_FAILED when the
 * machine is not started or the table cannot grow. */
RI_API RtStatus RiVMNativeRegister(const char *name, RtVMStub stub);
/* Notes what the machine must know of a stub to prove the programs that call
 * it: whether its function gives a value (the stub then writes type word 0,
 * else 1) and how many parameters it reads. The shape travels with every
 * registration of the stub; the stub itself is never called to learn it. A
 * program naming a stub of no noted shape does not load. Stubs made with the
 * kernel's marshalling templates note their shape when their library loads.
 * 0; RI_ERR_BAD_ARG for a null stub or when the note cannot be kept. */
RI_API RtStatus RiVMStubShapeSet(RtVMStub stub, RtBoolean givesValue, RtNat32 parameters);
/* Removes the earliest entry of the name. 0, or RI_VM_ERR_FAILED. */
RI_API RtStatus RiVMNativeUnregister(const char *name);
/* The stub of the earliest entry of the name; null when none. */
RI_API RtVMStub RiVMNativeFind(const char *name);
/* Entries in use and the table's capacity (both 0 before start). */
RI_API RtStatus RiVMNativeCount(RtNat32 *count, RtNat32 *capacity);

/* ---- Program images and programs ----------------------------------------------------- */

/* The image's byte length: its first 32-bit word; 0 for null. */
RI_API RtNat32 RiVMImageGetSize(const void *image);
/* Loads an image whose byte count is its first word, as a document's
 * program. 0 with *out set; RI_VM_ERR_FAILED with diagnostic 1368 for an
 * image that cannot be proved safe. */
RI_API RtStatus RiVMProgramLoad(const void *image, RtVMProgram **out);
/* Loads `size` bytes of image; the image's first word must equal `size`. */
RI_API RtStatus RiVMProgramLoadImage(const void *image, size_t size, RtVMOrigin origin, RtVMProgram **out);
RI_API RtStatus RiVMProgramDestroy(RtVMProgram *program);
/* Frees a block handed out by the list and name functions. 0. */
RI_API RtStatus RiVMFree(void *block);

RI_API RtStatus RiVMProgramListFunctions(RtVMProgram *program, RtNat32 *count, char ***names);
RI_API RtStatus RiVMProgramListGlobals(RtVMProgram *program, RtNat32 *count, char ***names);
RI_API RtStatus RiVMProgramFindGlobal(RtVMProgram *program, const char *name, RtVMGlobal **global);
RI_API RtStatus RiVMProgramGlobalIndex(RtVMProgram *program, const char *name, RtNat32 *index);
RI_API RtStatus RiVMProgramGetGlobal(RtVMProgram *program, RtNat32 index, RtVMGlobal **global);
RI_API RtStatus RiVMGlobalGetName(RtVMGlobal *global, char **name, RtNat32 *length);
RI_API RtStatus RiVMGlobalSetName(RtVMGlobal *global, const char *name);
RI_API RtStatus RiVMGlobalGetValue(RtVMGlobal *global, RtData *value);
RI_API RtStatus RiVMGlobalSetValue(RtVMGlobal *global, const RtData *value);
RI_API RtBoolean RiVMProgramHasFunction(RtVMProgram *program, const char *name);
RI_API RtBoolean RiVMProgramFunctionHasCode(RtVMProgram *program, RtNat32 index);

/* ---- Calls ------------------------------------------------------------------------- */

/* Runs function `index` with the arguments; a result is written only when
 * the program halts with a value of its return kind. 0; RI_VM_ERR_FAILED for
 * a bad index, a call made while another runs, or a program stopped on a
 * fault (diagnostic 1368 is not emitted for those). */
RI_API RtStatus RiVMProgramCall(RtVMProgram *program, RtNat32 index, const RtData *arguments, RtNat32 count,
                                RtData *result);
/* As RiVMProgramCall for the first function of the name; 2 when none. */
RI_API RtStatus RiVMProgramCallByName(RtVMProgram *program, const char *name, const RtData *arguments, RtNat32 count,
                                      RtData *result);
RI_API RtStatus RiVMProgramFunctionIndex(RtVMProgram *program, const char *name, RtNat32 *index);

/* The budget of one top-level call (nested calls included): every jump back
 * to an earlier or the same cell charges the cells it spans, every change of
 * frame charges one. A call that spends it is stopped with RI_VM_ERR_FAILED,
 * so no loop or recursion runs for ever; 0 restores the default (2^32 - 1). */
RI_API RtStatus RiVMSetCellBudget(uint64_t cells);

/* Registration of a module's names with the native registry, each called
 * from its module's update handler: nothing when the machine is absent or the
 * module's probe name is registered already. */
RI_API RtStatus RiSystemVMRegister(void);
RI_API RtStatus RiMemoryVMRegister(void);
RI_API RtStatus RiSMAIOVMRegister(void);
RI_API RtStatus RiShaderDatabaseVMRegister(void);
RI_API RtStatus RiGeometryVMRegister(void);
RI_API RtStatus RiSessionManagerVMRegister(void);

RI_EXTERN_C_END

#endif
