// gpuglsl.h - the GL texture made from a texture description
// (RiOpenGLTextureUpload) that GPU program uniforms bind, and the GLSL
// program of a material with its build, uniforms and passes.
#ifndef QUARN_RIOPENGL_GPUGLSL_H
#define QUARN_RIOPENGL_GPUGLSL_H

#include "quarn/riopengl.h"
#include "quarn/ritexmisc.h"
#include "riopengl/gpuprog.h"

extern "C" {

// A GL texture made from a texture description. The caller creates it
// zeroed and owns it; an upload into a record that already names a texture
// reuses that name.
struct RtOpenGLTextureObject {
    RtNat32 name;   // GL texture name
    RtNat32 type;   // GL data type
    RtNat32 target; // GL target
    RtNat32 format; // GL pixel format
    RtNat32 width, height, depth;
    RtNat32 spare; // stays 0
};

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
