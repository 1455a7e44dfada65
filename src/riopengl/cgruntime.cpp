// cgruntime.cpp - the Cg runtime as the renderer calls it: the thirty entry
// point names (looked up per share group by the context detection through
// the OpenGL device's loader) and typed calls through the current context's
// table. The runtime is an outside library; when the device finds none, the
// context has no Cg and every call here does nothing.
#include "quarn/riopengl.h"
#include "riopengl/glstate.h"
#include "riopengl/gpuprog.h"

using namespace glren;

namespace {

// The order is a contract: entry() reads cgProcs with the RI_CG_ constants, so each name must sit
// at the position its constant gives. Swapping two names would call a function through the wrong
// signature.
const char *const NAMES[RI_CG_ENTRY_COUNT] = {
    "cgCreateContext",          "cgDestroyContext",          "cgGLEnableProfile",
    "cgGLDisableProfile",       "cgGLIsProfileSupported",    "cgCreateProgram",
    "cgCreateProgramFromFile",  "cgGetProgramString",        "cgDestroyProgram",
    "cgGLLoadProgram",          "cgGLBindProgram",           "cgGetNamedParameter",
    "cgGLSetParameter1fv",      "cgGLSetParameter2fv",       "cgGLSetParameter3fv",
    "cgGLSetParameter4fv",      "cgGLSetMatrixParameterfr",  "cgGLSetParameter1dv",
    "cgGLSetParameter2dv",      "cgGLSetParameter3dv",       "cgGLSetParameter4dv",
    "cgGLSetMatrixParameterdr", "cgGLSetTextureParameter",   "cgGLGetTextureParameter",
    "cgGLEnableTextureParameter", "cgGLDisableTextureParameter", "cgGLGetTextureEnum",
    "cgGetError",               "cgGetErrorString",          "cgGetLastListing"};

// The entry point at `index` of the current context, or null.
template <typename F> F entry(RtNat32 index) {
    // F must match the C signature of the entry at that index. The cast is unchecked, so a wrong
    // type still compiles and fails only when called.
    State *s = state();
    if (!s || !s->current || !s->current->cg || index >= RI_CG_ENTRY_COUNT) return nullptr;
    return reinterpret_cast<F>(s->current->cgProcs[index]);
}

typedef void (*VoidPtr)(void *);
typedef void (*VoidInt)(int);
typedef void (*SetDoubles)(void *, const double *);

// A missing entry makes this a silent no-op, so callers need no check for the runtime. The handle
// goes on as it came.
void callPtr(RtNat32 index, void *p) {
    if (auto f = entry<VoidPtr>(index)) f(p);
}
void callInt(RtNat32 index, RtInt32 v) {
    if (auto f = entry<VoidInt>(index)) f(v);
}
// The entry decides how many doubles are read from v: 1, 3 or 4 for the vector setters below, 16
// for the matrix.
void callDoubles(RtNat32 index, void *p, const double *v) {
    if (auto f = entry<SetDoubles>(index)) f(p, v);
}

} // namespace

extern "C" const char *RiOpenGLCgEntryName(RtNat32 index) {
    return index < RI_CG_ENTRY_COUNT ? NAMES[index] : nullptr;
}

namespace glren {
namespace cg {

// Stricter than entry(), which finds functions before a Cg context exists. Calls that pass the
// context itself must test this too.
bool usable() {
    State *s = state();
    return s && s->current && s->current->cg && s->current->cgContext;
}

void *context() {
    State *s = state();
    return usable() ? s->current->cgContext : nullptr;
}

// Any nonzero answer becomes 1. Without the runtime the answer is 0, so a profile then reads as
// unsupported.
RtInt32 profileSupported(RtInt32 profile) {
    auto f = entry<int (*)(int)>(RI_CG_IS_PROFILE_SUPPORTED);
    return f ? (f(profile) ? 1 : 0) : 0;
}

// The null last argument means no extra compiler options. A null result covers both a missing
// runtime and a failed compile; error() and lastListing() give the details of the latter.
void *createProgram(const char *source, RtInt32 profile, const char *entryName) {
    auto f = entry<void *(*)(void *, int, const char *, int, const char *, const char **)>(RI_CG_CREATE_PROGRAM);
    return (f && usable()) ? f(context(), RI_CG_SOURCE, source, profile, entryName, nullptr) : nullptr;
}

void destroyProgram(void *program) { callPtr(RI_CG_DESTROY_PROGRAM, program); }
void loadProgram(void *program) { callPtr(RI_CG_LOAD_PROGRAM, program); }
void bindProgram(void *program) { callPtr(RI_CG_BIND_PROGRAM, program); }
void enableProfile(RtInt32 profile) { callInt(RI_CG_ENABLE_PROFILE, profile); }
void disableProfile(RtInt32 profile) { callInt(RI_CG_DISABLE_PROFILE, profile); }

void *namedParameter(void *program, const char *name) {
    auto f = entry<void *(*)(void *, const char *)>(RI_CG_GET_NAMED_PARAMETER);
    return f ? f(program, name) : nullptr;
}

void set1(void *p, const double *v) { callDoubles(RI_CG_SET_PARAMETER_1DV, p, v); }
void set3(void *p, const double *v) { callDoubles(RI_CG_SET_PARAMETER_3DV, p, v); }
void set4(void *p, const double *v) { callDoubles(RI_CG_SET_PARAMETER_4DV, p, v); }
// The values are read by rows: m[0] to m[3] form the first row, so m[3] is row 0, column 3.
void setMatrix(void *p, const double *m) { callDoubles(RI_CG_SET_MATRIX_PARAMETER_DR, p, m); }

void setTexture(void *p, RtNat32 texture) {
    if (auto f = entry<void (*)(void *, unsigned)>(RI_CG_SET_TEXTURE_PARAMETER)) f(p, texture);
}
void enableTexture(void *p) { callPtr(RI_CG_ENABLE_TEXTURE_PARAMETER, p); }
void disableTexture(void *p) { callPtr(RI_CG_DISABLE_TEXTURE_PARAMETER, p); }

// Reading the error also resets it in the runtime, so keep the value and hand it to errorString()
// rather than asking twice. 0 means no error, which is also the answer without a runtime.
RtInt32 error() {
    auto f = entry<int (*)(void)>(RI_CG_GET_ERROR);
    return f ? f() : 0;
}

// The result is never null, so it can be printed directly. The text belongs to the runtime and
// must not be freed.
const char *errorString(RtInt32 e) {
    auto f = entry<const char *(*)(int)>(RI_CG_GET_ERROR_STRING);
    const char *t = f ? f(e) : nullptr;
    return t ? t : "";
}

const char *lastListing() {
    auto f = entry<const char *(*)(void *)>(RI_CG_GET_LAST_LISTING);
    const char *t = (f && usable()) ? f(context()) : nullptr;
    return t ? t : "";
}

} // namespace cg
} // namespace glren
