// cgfake.cpp - see cgfake.h.
#include "gpucg/cgfake.h"

#include "glren/egl_device.h"

#include <cstring>
#include <deque>
#include <map>

namespace cgfake {
namespace {

// Imitates the Cg runtime without compiling or drawing anything. lookup() hands out plain
// functions by their Cg names, and most of them append a line of text to runtime().calls, so a
// test can compare the order and arguments of calls. Programs and parameters are heap or deque
// objects whose addresses serve as the opaque handles. The flags, profiles and texts in runtime()
// steer which calls fail and what they report. install() must run first, as it resets this shared
// state and registers lookup() with the device.
int g_error = 0;
// Appending to a deque leaves existing elements where they are, so handles given out earlier stay
// valid; a vector could move them.
std::deque<std::string> g_parameters; // stable storage of handles

struct Context {
    int dummy = 0;
};
Context g_context;

void log(const std::string &what) { runtime().calls.push_back(what); }

// Also works for a destroyed program, since destroyProgram only marks it.
std::string name(void *program) {
    if (!program) return "null";
    auto *p = static_cast<Program *>(program);
    return p->entry;
}

// A parameter handle is the address of its name in g_parameters, so the log shows the name instead
// of an address.
std::string param(void *handle) { return handle ? *static_cast<std::string *>(handle) : std::string("null"); }

// Every call returns the same object; only the counter tells how many contexts are open.
void *createContext() {
    ++runtime().contexts;
    log("cgCreateContext");
    return &g_context;
}
void destroyContext(void *) {
    --runtime().contexts;
    log("cgDestroyContext");
}
void enableProfile(int p) { log("cgGLEnableProfile " + std::to_string(p)); }
void disableProfile(int p) { log("cgGLDisableProfile " + std::to_string(p)); }
int isProfileSupported(int p) { return runtime().profiles.count(p) ? 1 : 0; }
void *createProgram(void *, int kind, const char *source, int profile, const char *entry, const char **args) {
    Runtime &r = runtime();
    // Logged before the checks, so refused attempts appear too. Kind 5, profile 7, entry
    // "mainVertexShader" and non-null args give "cgCreateProgram 5 7 mainVertexShader args".
    log("cgCreateProgram " + std::to_string(kind) + " " + std::to_string(profile) + " " + (entry ? entry : "") +
        (args ? " args" : ""));
    // Any other entry name, or none, counts as a fragment program.
    const bool vertex = entry && std::strcmp(entry, "mainVertexShader") == 0;
    // The forced failures hit only source holding this marker text; other source fails only when
    // its profile is not in the set.
    const bool generated = source && std::strstr(source, "Main Function Body");
    if (!r.profiles.count(profile) || (generated && ((vertex && r.failVertex) || (!vertex && r.failFragment)))) {
        g_error = 1;
        return nullptr;
    }
    auto *p = new Program{source ? source : "", entry ? entry : "", profile, false};
    // The list owns the program until clear() deletes it.
    r.programs.push_back(p);
    return p;
}
void *createProgramFromFile(void *, int, const char *, int, const char *, const char **) { return nullptr; }
const char *getProgramString(void *, int) { return ""; }
void destroyProgram(void *p) {
    log("cgDestroyProgram " + name(p));
    // The object is kept so that later log lines and tests can still read its entry and flag.
    if (p) static_cast<Program *>(p)->destroyed = true;
}
void loadProgram(void *p) { log("cgGLLoadProgram " + name(p)); }
void bindProgram(void *p) { log("cgGLBindProgram " + name(p)); }
// The request is recorded before the checks, so missing parameters can be counted as well. A name
// exists if it occurs anywhere in the source, so "col" is found in "colour". Each success makes a
// new handle, even for a name asked for before.
void *getNamedParameter(void *p, const char *n) {
    runtime().lookups.push_back(n ? n : "");
    log(std::string("cgGetNamedParameter ") + name(p) + " " + (n ? n : ""));
    auto *program = static_cast<Program *>(p);
    if (!program || !n || program->source.find(n) == std::string::npos) return nullptr;
    g_parameters.push_back(n);
    return &g_parameters.back();
}
// Serves all the float setters, the matrix one included, and leaves no trace in the log.
void setF(void *, const float *) {}
// The value is logged with six decimals: 0.5 becomes "0.500000", and a null pointer "-1.000000".
void set1d(void *h, const double *v) { log("cgGLSetParameter1dv " + param(h) + " " + std::to_string(v ? v[0] : -1)); }
void set2d(void *, const double *) {}
void set3d(void *h, const double *) { log("cgGLSetParameter3dv " + param(h)); }
void set4d(void *h, const double *) { log("cgGLSetParameter4dv " + param(h)); }
void setMatrixD(void *h, const double *) { log("cgGLSetMatrixParameterdr " + param(h)); }
void setTexture(void *h, unsigned t) { log("cgGLSetTextureParameter " + param(h) + " " + std::to_string(t)); }
unsigned getTexture(void *) { return 0; }
void enableTexture(void *h) { log("cgGLEnableTextureParameter " + param(h)); }
void disableTexture(void *h) { log("cgGLDisableTextureParameter " + param(h)); }
int getTextureEnum(void *) { return 0; }
// Reading clears the error: after a failed createProgram the first call returns 1 and the next 0.
int getError() {
    const int e = g_error;
    g_error = 0;
    return e;
}
const char *getErrorString(int e) { return e ? runtime().errorText.c_str() : "no error"; }
const char *getLastListing(void *) { return runtime().listing.c_str(); }

// The cast drops the signature, so a caller must cast back to the function's real type before
// calling it.
#define F(f) reinterpret_cast<RtFunc>(f)
const std::map<std::string, RtFunc> &table() {
    static const std::map<std::string, RtFunc> t = {
        {"cgCreateContext", F(createContext)},
        {"cgDestroyContext", F(destroyContext)},
        {"cgGLEnableProfile", F(enableProfile)},
        {"cgGLDisableProfile", F(disableProfile)},
        {"cgGLIsProfileSupported", F(isProfileSupported)},
        {"cgCreateProgram", F(createProgram)},
        {"cgCreateProgramFromFile", F(createProgramFromFile)},
        {"cgGetProgramString", F(getProgramString)},
        {"cgDestroyProgram", F(destroyProgram)},
        {"cgGLLoadProgram", F(loadProgram)},
        {"cgGLBindProgram", F(bindProgram)},
        {"cgGetNamedParameter", F(getNamedParameter)},
        {"cgGLSetParameter1fv", F(setF)},
        {"cgGLSetParameter2fv", F(setF)},
        {"cgGLSetParameter3fv", F(setF)},
        {"cgGLSetParameter4fv", F(setF)},
        {"cgGLSetMatrixParameterfr", F(setF)},
        {"cgGLSetParameter1dv", F(set1d)},
        {"cgGLSetParameter2dv", F(set2d)},
        {"cgGLSetParameter3dv", F(set3d)},
        {"cgGLSetParameter4dv", F(set4d)},
        {"cgGLSetMatrixParameterdr", F(setMatrixD)},
        {"cgGLSetTextureParameter", F(setTexture)},
        {"cgGLGetTextureParameter", F(getTexture)},
        {"cgGLEnableTextureParameter", F(enableTexture)},
        {"cgGLDisableTextureParameter", F(disableTexture)},
        {"cgGLGetTextureEnum", F(getTextureEnum)},
        {"cgGetError", F(getError)},
        {"cgGetErrorString", F(getErrorString)},
        {"cgGetLastListing", F(getLastListing)},
    };
    return t;
}
#undef F

} // namespace

// Built on first use, so it does not depend on the order in which static objects are initialised.
Runtime &runtime() {
    static Runtime r;
    return r;
}

// All program and parameter handles given out before this dangle afterwards.
void clear() {
    for (Program *p : runtime().programs) delete p;
    runtime().programs.clear();
    g_parameters.clear();
}

void install(bool on) {
    clear();
    Runtime &r = runtime();
    // Must follow clear(): the assignment replaces the program list, and programs still in it
    // would leak.
    r = Runtime{};
    r.installed = on;
    egldev::setCgLookup(&lookup);
}

// The installed flag is tested on each call, so after install(false) every name yields null, as if
// the library were absent. Unknown names yield null too.
RtFunc lookup(const char *n) {
    if (!runtime().installed) return nullptr;
    auto it = table().find(n);
    return it == table().end() ? nullptr : it->second;
}

} // namespace cgfake
