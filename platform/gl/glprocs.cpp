// Which GL entry points a lookup may answer: a core entry point that the
// GL library exports, or an extension entry point whose extension the
// current context lists in GL_EXTENSIONS. EGL answers non-null for any
// name, so a name whose extension is not known here answers null.
#include <GL/gl.h>
#include <dlfcn.h>

#include <cstring>
#include <string>

namespace {

// Decides whether a GL name may be handed out. supportedName tries the family table first, which
// ties a name's start and ending to one extension, then the vendor endings, and last a symbol
// lookup in the GL library. A family match settles the answer through hasExtension, which reads
// the current context's extension string afresh on each call, so the result can differ between
// contexts. Only the library handle is kept from one call to the next.
struct Family {
    const char *prefix; // the name starts with it ...
    const char *suffix; // ... and ends with it
    // Spelled in full as GL_EXTENSIONS has it, since hasExtension accepts whole words only. One
    // row can cover several entry points: glMultiTexCoord with ARB takes in both
    // glMultiTexCoord2fARB and glMultiTexCoord4fvARB.
    const char *extension;
};

// Entry-point families of the extensions the renderer looks for, and of
// the common ones beside them.
const Family FAMILIES[] = {
    {"glActiveTexture", "ARB", "GL_ARB_multitexture"},
    {"glClientActiveTexture", "ARB", "GL_ARB_multitexture"},
    {"glMultiTexCoord", "ARB", "GL_ARB_multitexture"},
    {"glSecondaryColor", "EXT", "GL_EXT_secondary_color"},
    {"glCombiner", "NV", "GL_NV_register_combiners"},
    {"glFinalCombiner", "NV", "GL_NV_register_combiners"},
    {"glGetCombiner", "NV", "GL_NV_register_combiners"},
    {"glGetFinalCombiner", "NV", "GL_NV_register_combiners"},
    {"glTexImage3D", "EXT", "GL_EXT_texture3D"},
    {"glTexSubImage3D", "EXT", "GL_EXT_texture3D"},
    {"glAttachObject", "ARB", "GL_ARB_shader_objects"},
    {"glDetachObject", "ARB", "GL_ARB_shader_objects"},
    {"glCompileShader", "ARB", "GL_ARB_shader_objects"},
    {"glCreateProgramObject", "ARB", "GL_ARB_shader_objects"},
    {"glCreateShaderObject", "ARB", "GL_ARB_shader_objects"},
    {"glDeleteObject", "ARB", "GL_ARB_shader_objects"},
    {"glGetObjectParameter", "ARB", "GL_ARB_shader_objects"},
    {"glGetInfoLog", "ARB", "GL_ARB_shader_objects"},
    {"glGetAttachedObjects", "ARB", "GL_ARB_shader_objects"},
    {"glGetHandle", "ARB", "GL_ARB_shader_objects"},
    {"glLinkProgram", "ARB", "GL_ARB_shader_objects"},
    {"glShaderSource", "ARB", "GL_ARB_shader_objects"},
    {"glGetShaderSource", "ARB", "GL_ARB_shader_objects"},
    {"glUseProgramObject", "ARB", "GL_ARB_shader_objects"},
    {"glValidateProgram", "ARB", "GL_ARB_shader_objects"},
    {"glGetUniform", "ARB", "GL_ARB_shader_objects"},
    {"glGetActiveUniform", "ARB", "GL_ARB_shader_objects"},
    {"glUniform", "ARB", "GL_ARB_shader_objects"},
    {"glBindAttribLocation", "ARB", "GL_ARB_vertex_shader"},
    {"glGetActiveAttrib", "ARB", "GL_ARB_vertex_shader"},
    {"glGetAttribLocation", "ARB", "GL_ARB_vertex_shader"},
    {"glVertexAttrib", "ARB", "GL_ARB_vertex_program"},
    {"glEnableVertexAttribArray", "ARB", "GL_ARB_vertex_program"},
    {"glDisableVertexAttribArray", "ARB", "GL_ARB_vertex_program"},
    {"glProgramString", "ARB", "GL_ARB_vertex_program"},
    {"glBindProgram", "ARB", "GL_ARB_vertex_program"},
    {"glDeletePrograms", "ARB", "GL_ARB_vertex_program"},
    {"glGenPrograms", "ARB", "GL_ARB_vertex_program"},
    {"glProgramEnvParameter", "ARB", "GL_ARB_vertex_program"},
    {"glProgramLocalParameter", "ARB", "GL_ARB_vertex_program"},
    {"glGetProgram", "ARB", "GL_ARB_vertex_program"},
    {"glIsProgram", "ARB", "GL_ARB_vertex_program"},
    {"glBindBuffer", "ARB", "GL_ARB_vertex_buffer_object"},
    {"glDeleteBuffers", "ARB", "GL_ARB_vertex_buffer_object"},
    {"glGenBuffers", "ARB", "GL_ARB_vertex_buffer_object"},
    {"glIsBuffer", "ARB", "GL_ARB_vertex_buffer_object"},
    {"glBufferData", "ARB", "GL_ARB_vertex_buffer_object"},
    {"glBufferSubData", "ARB", "GL_ARB_vertex_buffer_object"},
    {"glGetBufferSubData", "ARB", "GL_ARB_vertex_buffer_object"},
    {"glMapBuffer", "ARB", "GL_ARB_vertex_buffer_object"},
    {"glUnmapBuffer", "ARB", "GL_ARB_vertex_buffer_object"},
    {"glGetBufferParameter", "ARB", "GL_ARB_vertex_buffer_object"},
    {"glGetBufferPointer", "ARB", "GL_ARB_vertex_buffer_object"},
    {"glCompressedTex", "ARB", "GL_ARB_texture_compression"},
    {"glGetCompressedTexImage", "ARB", "GL_ARB_texture_compression"},
    {"glGenQueries", "ARB", "GL_ARB_occlusion_query"},
    {"glDeleteQueries", "ARB", "GL_ARB_occlusion_query"},
    {"glIsQuery", "ARB", "GL_ARB_occlusion_query"},
    {"glBeginQuery", "ARB", "GL_ARB_occlusion_query"},
    {"glEndQuery", "ARB", "GL_ARB_occlusion_query"},
    {"glGetQuery", "ARB", "GL_ARB_occlusion_query"},
    {"glPointParameter", "ARB", "GL_ARB_point_parameters"},
    {"glWindowPos", "ARB", "GL_ARB_window_pos"},
    {"glLoadTransposeMatrix", "ARB", "GL_ARB_transpose_matrix"},
    {"glMultTransposeMatrix", "ARB", "GL_ARB_transpose_matrix"},
    {"glDrawBuffers", "ARB", "GL_ARB_draw_buffers"},
    {"glSampleCoverage", "ARB", "GL_ARB_multisample"},
    {"glBlendColor", "EXT", "GL_EXT_blend_color"},
    {"glBlendEquation", "EXT", "GL_EXT_blend_minmax"},
    {"glBlendFuncSeparate", "EXT", "GL_EXT_blend_func_separate"},
    {"glFogCoord", "EXT", "GL_EXT_fog_coord"},
    {"glMultiDraw", "EXT", "GL_EXT_multi_draw_arrays"},
    {"glDrawRangeElements", "EXT", "GL_EXT_draw_range_elements"},
    {"glLockArrays", "EXT", "GL_EXT_compiled_vertex_array"},
    {"glUnlockArrays", "EXT", "GL_EXT_compiled_vertex_array"},
    {"glBindFramebuffer", "EXT", "GL_EXT_framebuffer_object"},
    {"glBindRenderbuffer", "EXT", "GL_EXT_framebuffer_object"},
    {"glCheckFramebufferStatus", "EXT", "GL_EXT_framebuffer_object"},
    {"glDeleteFramebuffers", "EXT", "GL_EXT_framebuffer_object"},
    {"glDeleteRenderbuffers", "EXT", "GL_EXT_framebuffer_object"},
    {"glFramebufferRenderbuffer", "EXT", "GL_EXT_framebuffer_object"},
    {"glFramebufferTexture", "EXT", "GL_EXT_framebuffer_object"},
    {"glGenFramebuffers", "EXT", "GL_EXT_framebuffer_object"},
    {"glGenRenderbuffers", "EXT", "GL_EXT_framebuffer_object"},
    {"glGenerateMipmap", "EXT", "GL_EXT_framebuffer_object"},
    {"glGetFramebufferAttachmentParameter", "EXT", "GL_EXT_framebuffer_object"},
    {"glGetRenderbufferParameter", "EXT", "GL_EXT_framebuffer_object"},
    {"glIsFramebuffer", "EXT", "GL_EXT_framebuffer_object"},
    {"glIsRenderbuffer", "EXT", "GL_EXT_framebuffer_object"},
    {"glRenderbufferStorage", "EXT", "GL_EXT_framebuffer_object"},
};

// Endings that mark a name as an extension's when no family row matched it. The comparison is
// case-sensitive, which matters for NV: the core name glGetBooleanv ends in lower-case nv and
// passes.
const char *const VENDOR_SUFFIXES[] = {"ARB", "EXT", "NV", "ATI", "AMD", "SGIS", "SGIX", "APPLE", "MESA", "KHR", "OES",
                                       "INTEL", "SUN", "IBM", "3DFX", "OML", "S3", "WIN", "HP", "PGI", "GREMEDY", "NVX"};

bool endsWith(const char *name, const char *suffix) {
    size_t n = std::strlen(name), s = std::strlen(suffix);
    // The strict n > s keeps name + n - s inside the string and refuses a name that is nothing but
    // the suffix. For glBindBufferARB, n is 15 and s is 3, so the comparison starts at offset 12.
    return n > s && std::strcmp(name + n - s, suffix) == 0;
}

// Looks for the extension as a whole word and steps over hits inside longer names. If the list
// holds only GL_NV_register_combiners2, a search for GL_NV_register_combiners (24 characters)
// hits, finds '2' at p[24], moves on 24 characters and answers false.
bool hasExtension(const char *extension) {
    const char *all = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
    // glGetString answers null on failure, as a core-profile context does for GL_EXTENSIONS; every
    // family name is then refused.
    if (!all) return false;
    size_t n = std::strlen(extension);
    for (const char *p = all; (p = std::strstr(p, extension)) != nullptr; p += n) {
        // The p == all test has to come first, or p[-1] would read before the string. p[n] is at
        // worst the terminator, because strstr has just matched n characters.
        bool start = p == all || p[-1] == ' ';
        bool end = p[n] == ' ' || p[n] == '\0';
        if (start && end) return true;
    }
    return false;
}

} // namespace

// Used by the layer's proc lookup with a context current.
bool supportedName(const char *name) {
    if (std::strncmp(name, "gl", 2) != 0) return false;
    // The first row that fits at both ends decides, even when its extension is absent:
    // glGenBuffersARB never falls through to the library. Plain glGenBuffers fits the prefix but
    // not the suffix, so it goes on to the core test.
    for (const Family &f : FAMILIES)
        if (std::strncmp(name, f.prefix, std::strlen(f.prefix)) == 0 && endsWith(name, f.suffix))
            return hasExtension(f.extension);
    for (const char *s : VENDOR_SUFFIXES)
        if (endsWith(name, s)) return false;
    // A core entry point: exported by the GL library.
    static void *library = dlopen("libOpenGL.so.0", RTLD_LAZY | RTLD_LOCAL);
    // The handle is opened once, by the first name to get this far, and is never closed here. If
    // dlopen fails, library stays null and later core names are refused without another try.
    return library && dlsym(library, name) != nullptr;
}
