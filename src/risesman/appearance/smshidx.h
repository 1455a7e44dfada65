// Shader access by table index: kernel shader operations addressed through
// the ids of the shader table (shader lists of a class, shaders made from an
// index, argument values set and read with the conversions between kernel
// values and the table's enumeration entries, enquiries, index and text
// look-ups, and copying and destroying shaders whose light arguments own
// data).
#ifndef QUARN_SMSHIDX_H
#define QUARN_SMSHIDX_H

#include "quarn/rishaddb.h"
#include "risesman/appearance/smshade.h"

// The session manager's own functions are visible to the tests.
#pragma GCC visibility push(default)

// Option bits of the internal set and query operations.
#define SHX_OPT_NO_ENUM 0x01u     // no enumeration conversion
#define SHX_OPT_NO_BITFIELD 0x02u // no bit-field conversion
#define SHX_OPT_NO_SCALE 0x04u    // no scaling
#define SHX_OPT_RESOLVE 0x08u     // resolve file names when reading
#define SHX_OPT_FS_NAMES 0x10u    // file names stay in the file-system encoding
#define SHX_OPT_SECOND_SCALE 0x20u // the second scale factor

// Queries of the argument and shader enquiries.
#define SHX_QUERY_KERNEL_TYPE 0x9B0000u
#define SHX_QUERY_TABLE_VALUE 0x170001u
#define SHX_QUERY_VALUE 0x170002u
#define SHX_QUERY_GROUP 0x170003u
#define SHX_QUERY_LEVEL 0x170004u
#define SHX_QUERY_STYLE 0x170005u
#define SHX_QUERY_LINK 0x170006u
#define SHX_QUERY_EDITOR_HINT 0x170007u
#define SHX_QUERY_ARG_CLASS 0x170008u
#define SHX_QUERY_FLAGS 0x17000Au
#define SHX_QUERY_DISPLAY_TEXT 0x17000Bu
#define SHX_QUERY_NAME 0x17000Cu
#define SHX_QUERY_INTERFACE_CLASS 0x17000Du

// Result lists of the class and enumeration listings (ids).
#define SHX_MAX_LIST 256u
#define SHX_TEXT_BYTES 2048u

extern "C" {
// Bodies of the public functions (include/quarn/risesman.h).
RtStatus RiShaderClassGetIndicesBody(RtNat32 shaderClass, RtNat32 interfaceClass, RtNat32 *flags, RtNat32 *count,
                                     RtNat16 **indices);
RtShader *RiShaderCreateByIndexBody(RtNat32 shaderClass, RtNat32 index);
RtStatus RiShaderSetArgByIndexBody(RtShader *shader, RtNat32 index, RtData *value, RtNat32 options);
RtStatus RiShaderQueryArgByIndexBody(RtShader *shader, RtNat32 index, RtNat32 query, RtData *value,
                                     RtNat32 options);
RtNat32 RiShaderGetIndexBody(RtShader *shader);
RtStatus RiShaderEnquireByIndexBody(RtNat32 index, RtNat32 *shaderClass, RtNat32 *flags, RtNat32 *count,
                                    RtNat16 **indices);
RtStatus RiShaderEnumGetIndicesBody(RtNat32 index, RtNat32 *count, RtNat16 **indices);
const void *RiShaderIndexGetStringBody(RtNat32 index);
// A path of up to `count` names (current encoding); the id of the last entry found.
RtNat32 RiShaderStringGetIndexBody(RtNat32 count, const void *const *names);

// Internal operations.
RtStatus RiShaderTableShaderSetUp(ShaderTableEntry *entry, RtNat32 shaderClass, RtShader *shader);
// Debug listing of a shader (flags 0x1000000 the shader line, 0x2000000 the
// argument lines); the sink is unused, the lines go to the debug output.
RtStatus RiShaderTableShaderDebug(void *sink, RtShader *shader, RtNat32 flags);
// mode 3: the value's text is in the file-system encoding; 4: in the current encoding.
RtStatus RiShaderTableResolveFile(RtShader *shader, const char *argName, RtData *value, RtInt32 mode,
                                  RtNat32 fileKind);
RtStatus RiShaderTableScaleValue(RtData *value, RtDouble factor);
RtNat32 RiShaderTableFindChildByName(RtNat32 index, const char *name);
RtStatus RiShaderTableQueryShader(RtNat32 index, RtNat32 query, RtData *value);
RtStatus RiShaderTableShaderReplaceByIndex(RtShader *shader, RtNat32 index, RtInt32 checkClass);
RtStatus RiShaderTableShaderAssign(RtShader *destination, RtShader *source);
RtShader *RiShaderTableShaderCopy(RtShader *source);
RtStatus RiShaderTableShaderDestroy(RtShader *shader);
RtInt32 RiShaderEqual(RtShader *first, RtShader *second);

// Hands the public functions out as callbacks of the session manager.
RtStatus smShaderIndexRegisterPublicFunctions(void);
}

#pragma GCC visibility pop

#endif
