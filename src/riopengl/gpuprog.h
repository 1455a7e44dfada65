// gpuprog.h - records the GPU program roads share: the GL texture made from
// a texture description (RiOpenGLTextureUpload), the uniform records a
// program's shader functions keep, and the GLSL program of a material.
#ifndef QUARN_RIOPENGL_GPUPROG_H
#define QUARN_RIOPENGL_GPUPROG_H

#include "quarn/riopengl.h"
#include "quarn/ritexmisc.h"

typedef struct RtMaterial RtMaterial;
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

} // extern "C"

#endif
