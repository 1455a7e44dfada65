// gpuprog.h - GPU program roads of the OpenGL renderer. Shared records: the
// GL texture made from a texture description (RiOpenGLTextureUpload) and the
// uniform records a program's shader functions keep. The GLSL program of a
// material. The generated Cg programs: the records that describe a material
// and the scene's lights as the shader and light functions, uniforms,
// libraries and program globals of a vertex and a fragment program; the
// source text writer; the build, bind and per-pass uniforms of a material
// drawn through the Cg runtime; and the table of Cg entry points the
// renderer calls.
//
// Everything runs on the thread that owns the current GL context; nothing
// locks.
#ifndef QUARN_RIOPENGL_GPUPROG_H
#define QUARN_RIOPENGL_GPUPROG_H

#include "quarn/riopengl.h"
#include "quarn/ritexmisc.h"

typedef struct RtMaterial RtMaterial;
typedef struct RtParameter RtParameter;
typedef struct RtOpenGLMaterial RtOpenGLMaterial;
typedef struct RtTransform RtTransform;

extern "C" {

// A GL texture made from a texture description. The caller creates it
// zeroed and owns it; an upload into a record that already names a texture
// reuses that name.
typedef struct RtOpenGLTextureObject {
    RtNat32 name;   // GL texture name
    RtNat32 type;   // GL data type
    RtNat32 target; // GL target
    RtNat32 format; // GL pixel format
    RtNat32 width, height, depth;
    RtNat32 spare; // stays 0
} RtOpenGLTextureObject;

// Turns a description into a GL texture of its target, format and sampling
// state (rescaled to powers of two where the target needs it), with the
// target context current. 0, or: 2 for a bad format code or a 1-D / 3-D
// size that is not a power of two; 0x20000006 when a rescaling buffer
// cannot be had; 0x20000102 for what the context cannot do.
RI_API RtStatus RiOpenGLTextureUpload(const RtTextureDescription *description, RtOpenGLTextureObject *texture);

// Parameter flags of uniform records.
enum {
    RI_OPENGL_UNIFORM_CG = 0x200,
    RI_OPENGL_UNIFORM_GLSL = 0x400,
    RI_OPENGL_UNIFORM_TEXTURE = 0x800,
    RI_OPENGL_UNIFORM_SPECIAL = 0x1000
};

// One uniform of a GPU program: its parameter, its name in the program,
// the Cg type, and its current value (a texture uniform's value points at
// an RtOpenGLTextureObject).
#ifndef QUARN_RIOPENGL_UNIFORM_RECORD
#define QUARN_RIOPENGL_UNIFORM_RECORD
typedef struct RtOpenGLUniform {
    const char *parameterName; // the definition's own text
    char *programName;         // owned
    const char *cgType;        // constant text, or null
    RtType type;
    RtBitfield flags;
    RtNat32 specialKind;
    RtData value;
} RtOpenGLUniform;
#endif

// A material's linked GLSL program.
typedef struct RtOpenGLGlslProgram {
    RtNat32 program;
    RtNat32 vertexShader;
    RtNat32 fragmentShader;
    RtOpenGLUniform *vertexUniforms;   // owned
    RtOpenGLUniform *fragmentUniforms; // owned
    RtNat32 vertexCount;
    RtNat32 fragmentCount;
    RtInt32 eyeLocation; // -1: the program has no "E"
} RtOpenGLGlslProgram;

RI_API RtStatus RiOpenGLMaterialBuildGlsl(RtMaterial *material, RtOpenGLMaterial *record);
RI_API RtStatus RiOpenGLGlslProgramTextGet(RtMaterial *material, char **vertexText, char **fragmentText);
RI_API RtStatus RiOpenGLGlslUniformsLoad(RtMaterial *material, RtOpenGLGlslProgram *program);
RI_API RtStatus RiOpenGLGlslUniformSet(RtNat32 program, RtOpenGLUniform *uniform);
RI_API RtStatus RiOpenGLGlslBeginPass(RtOpenGLMaterial *material, RtNat32 pass, RtTransform *textureTransform,
                                      RtShader *textureSpace);
RI_API RtStatus RiOpenGLGlslEndPass(RtOpenGLMaterial *material, RtNat32 pass);
// Deletes the program object (when GLSL is there), frees both uniform
// arrays and the record.
RI_API RtStatus RiOpenGLGlslProgramFree(RtOpenGLGlslProgram *program);

// ---- Generated Cg programs ----------------------------------------------------------


// A shader (or light) wrapped as one Cg function.
typedef struct RtOpenGLGpuFunction {
    char *name; // owned
    RtNat32 instance;
    RtShader *shader; // not owned
    RtOpenGLUniform *uniforms;
    RtNat32 uniformCount;
    RtBitfield globals;          // program globals mask of the shader
    const char *body;            // execute-entry Cg code
    const char *supportingText;  // the prototype's supporting Cg text, or null
} RtOpenGLGpuFunction;

// A GPU library, shared by name in the module's library table.
typedef struct RtOpenGLGpuLibrary {
    char *name; // first: the table compares it
    RtNat32 nameLength;
    RtShader *shader;
    const char *cgText;
    RtOpenGLUniform *cgUniforms;
    RtNat32 cgUniformCount;
    const char *glslText;
    RtOpenGLUniform *glslUniforms;
    RtNat32 glslUniformCount;
    RtBitfield globals;
} RtOpenGLGpuLibrary;

// A node of a description's library list (newest first).
typedef struct RtOpenGLGpuLibraryNode {
    RtOpenGLGpuLibrary *library;
    struct RtOpenGLGpuLibraryNode *next;
} RtOpenGLGpuLibraryNode;

// One program of a pair.
typedef struct RtOpenGLProgramDesc {
    RtOpenGLGpuFunction *colour;
    RtOpenGLGpuFunction *transparency;
    RtOpenGLGpuFunction *textureSpace;
    RtOpenGLGpuFunction *displacement;
    RtOpenGLGpuFunction *reflectance;
    RtOpenGLGpuFunction *lights; // the module's, not owned
    RtNat32 lightCount;
    RtOpenGLUniform *shadowMatrices; // the module's, not owned
    RtNat32 shadowMatrixCount;
    RtOpenGLGpuLibraryNode *libraries;
    char *source;
    RtNat32 capacity, length, position;
    RtBitfield globals;
    RtBitfield substitution; // 1 colour replaced by "base"; 2 sphere map; 4 cube map
    RtBitfield declared;
    RtBitfield interpolated;
    RtShader *substituteColour;
    RtShader *substituteReflectance;
} RtOpenGLProgramDesc;

typedef struct RtOpenGLProgramPair {
    RtOpenGLProgramDesc *vertex;
    RtOpenGLProgramDesc *fragment;
    void *vertexProgram;
    void *fragmentProgram;
    RtNat32 lightListStamp;
    RtNat32 lightChangeStamp;
} RtOpenGLProgramPair;

// ---- Descriptions -------------------------------------------------------------------
RI_API RtOpenGLProgramDesc *RiOpenGLProgramDescCreate(void);
RI_API RtStatus RiOpenGLProgramDescribe(RtMaterial *material, RtOpenGLProgramPair *pair);
RI_API RtInt32 RiOpenGLProgramPairIsCurrent(RtOpenGLProgramPair *pair);
RI_API RtInt32 RiOpenGLProgramPairHasSubstituteColour(RtOpenGLProgramPair *pair);
// Selects at most six lights of the ring (at most three of the shadowing
// kinds) into a new shader list (*out, null when none); answers their number.
RI_API RtNat32 RiOpenGLLightsSelect(RtGenericReference *first, RtGenericReference **out, RtNat32 *shadowing);
RI_API RtStatus RiOpenGLLightFunctionsBuild(RtGenericReference *lights, RtOpenGLGpuFunction **functions,
                                            RtNat32 *count, RtOpenGLUniform **shadowMatrices,
                                            RtNat32 *shadowCount, RtBitfield *globals);
RI_API RtInt32 RiOpenGLProgramLightKind(RtShader *light);
RI_API RtStatus RiOpenGLGpuFunctionBuild(RtShader *shader, RtNat32 instance, RtOpenGLGpuFunction **out);
RI_API char *RiOpenGLGpuFunctionName(RtShader *shader);
RI_API RtStatus RiOpenGLUniformsBuild(RtShader *shader, const char *prefix, RtNat32 number, RtBitfield mask,
                                      RtInt32 named, RtNat32 *count, RtOpenGLUniform **array);
RI_API const char *RiOpenGLCgTypeName(RtShader *shader, RtParameter *parameter);
RI_API RtStatus RiOpenGLLibraryGet(const char *name, RtOpenGLGpuLibrary **out);
RI_API RtOpenGLGpuLibraryNode *RiOpenGLLibraryListAdd(RtOpenGLGpuLibraryNode *list, char **names);
RI_API RtStatus RiOpenGLLibraryFree(RtOpenGLGpuLibrary *library);

// The module's GPU light functions and shadow-matrix uniforms, rebuilt when
// the light list is set with programs active; the light-list stamp grows
// each time they are rebuilt.
RI_API RtStatus RiOpenGLProgramLightsUpdate(RtGenericReference *lights);
RI_API RtStatus RiOpenGLProgramLightsGet(RtOpenGLGpuFunction **functions, RtNat32 *count,
                                         RtOpenGLUniform **shadowMatrices, RtNat32 *shadowCount,
                                         RtBitfield *globals);
RI_API RtNat32 RiOpenGLProgramLightStamp(void);
RI_API RtStatus RiOpenGLGpuLightsRelease(void);

// ---- Source text ----------------------------------------------------------------------
RI_API RtStatus RiOpenGLProgramGenerate(RtOpenGLProgramPair *pair);
RI_API RtStatus RiOpenGLSourceAppend(RtOpenGLProgramDesc *desc, const char *text);

// ---- Build, passes, release ---------------------------------------------------------
RI_API RtStatus RiOpenGLMaterialBuildCg(RtMaterial *material, RtOpenGLMaterial *record);
RI_API RtStatus RiOpenGLCgBeginPass(RtOpenGLMaterial *material, RtNat32 pass, RtTransform *textureTransform,
                                    RtShader *textureSpace);
RI_API RtStatus RiOpenGLCgEndPass(RtOpenGLMaterial *material, RtNat32 pass);
RI_API RtStatus RiOpenGLCgParamSet(void *program, RtOpenGLUniform *uniform);
RI_API RtStatus RiOpenGLProgramPairFree(RtOpenGLProgramPair *pair);
RI_API RtStatus RiOpenGLProgramDescFree(RtOpenGLProgramDesc *desc);
RI_API RtStatus RiOpenGLGpuFunctionFree(RtOpenGLGpuFunction *function);
RI_API RtStatus RiOpenGLUniformRelease(RtOpenGLUniform *uniform);
// Raises or lowers the program-dump flag for the next build (tests).
RI_API void RiOpenGLProgramDumpSet(RtInt32 on);

// ---- The Cg runtime's entry points --------------------------------------------------
// Positions in the context's Cg table, in the order the names are looked up.
enum {
    RI_CG_CREATE_CONTEXT = 0,
    RI_CG_DESTROY_CONTEXT,
    RI_CG_ENABLE_PROFILE,
    RI_CG_DISABLE_PROFILE,
    RI_CG_IS_PROFILE_SUPPORTED,
    RI_CG_CREATE_PROGRAM,
    RI_CG_CREATE_PROGRAM_FROM_FILE,
    RI_CG_GET_PROGRAM_STRING,
    RI_CG_DESTROY_PROGRAM,
    RI_CG_LOAD_PROGRAM,
    RI_CG_BIND_PROGRAM,
    RI_CG_GET_NAMED_PARAMETER,
    RI_CG_SET_PARAMETER_1FV,
    RI_CG_SET_PARAMETER_2FV,
    RI_CG_SET_PARAMETER_3FV,
    RI_CG_SET_PARAMETER_4FV,
    RI_CG_SET_MATRIX_PARAMETER_FR,
    RI_CG_SET_PARAMETER_1DV,
    RI_CG_SET_PARAMETER_2DV,
    RI_CG_SET_PARAMETER_3DV,
    RI_CG_SET_PARAMETER_4DV,
    RI_CG_SET_MATRIX_PARAMETER_DR,
    RI_CG_SET_TEXTURE_PARAMETER,
    RI_CG_GET_TEXTURE_PARAMETER,
    RI_CG_ENABLE_TEXTURE_PARAMETER,
    RI_CG_DISABLE_TEXTURE_PARAMETER,
    RI_CG_GET_TEXTURE_ENUM,
    RI_CG_GET_ERROR,
    RI_CG_GET_ERROR_STRING,
    RI_CG_GET_LAST_LISTING,
    RI_CG_ENTRY_COUNT
};
// Published numbers the renderer passes.
enum {
    RI_CG_SOURCE = 4112,
    RI_CG_PROFILE_VP30 = 6148,
    RI_CG_PROFILE_FP30 = 6149,
    RI_CG_PROFILE_ARBVP1 = 6150,
    RI_CG_PROFILE_ARBFP1 = 7000
};
// The entry point names, in table order.
RI_API const char *RiOpenGLCgEntryName(RtNat32 index);

} // extern "C"

// ---- Typed calls into the current context's Cg table (cgruntime.cpp) ---------
// Each call does nothing (or answers null/0) when the current context has no
// usable Cg runtime.
namespace glren {
namespace cg {
bool usable();
void *context();
RtInt32 profileSupported(RtInt32 profile);
void *createProgram(const char *source, RtInt32 profile, const char *entry);
void destroyProgram(void *program);
void loadProgram(void *program);
void bindProgram(void *program);
void enableProfile(RtInt32 profile);
void disableProfile(RtInt32 profile);
void *namedParameter(void *program, const char *name);
void set1(void *parameter, const double *v);
void set3(void *parameter, const double *v);
void set4(void *parameter, const double *v);
void setMatrix(void *parameter, const double *rowMajor16);
void setTexture(void *parameter, RtNat32 texture);
void enableTexture(void *parameter);
void disableTexture(void *parameter);
RtInt32 error();
const char *errorString(RtInt32 error);
const char *lastListing();
} // namespace cg
} // namespace glren

#endif
