// Recording stand-ins for the register-combiner entry points of the
// renderer's context records (Mesa has no register combiners): each call is
// kept with its arguments, and the state the calls build is collected per
// stage, portion and variable.
#ifndef QUARN_TESTS_GLFX_RECORD_H
#define QUARN_TESTS_GLFX_RECORD_H

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <map>
#include <vector>

#include "riopengl/glstate.h"

namespace glfx {

// Entry indexes of the capability table's combiner procedures.
enum { PARAMETER_FV = 0, PARAMETER_I = 3, INPUT = 4, OUTPUT = 5, FINAL_INPUT = 6 };

struct Call {
    int entry;
    std::vector<double> args;
};

inline std::vector<Call> &recorded() {
    static std::vector<Call> calls;
    return calls;
}

inline void recParameterfv(GLenum p, const GLfloat *v) {
    recorded().push_back({PARAMETER_FV, {(double)p, v[0], v[1], v[2], v[3]}});
}
inline void recParameteri(GLenum p, GLint v) { recorded().push_back({PARAMETER_I, {(double)p, (double)v}}); }
inline void recInput(GLenum a, GLenum b, GLenum c, GLenum d, GLenum e, GLenum f) {
    recorded().push_back({INPUT, {(double)a, (double)b, (double)c, (double)d, (double)e, (double)f}});
}
inline void recOutput(GLenum a, GLenum b, GLenum c, GLenum d, GLenum e, GLenum f, GLenum g, GLboolean h,
                      GLboolean i, GLboolean j) {
    recorded().push_back({OUTPUT, {(double)a, (double)b, (double)c, (double)d, (double)e, (double)f, (double)g,
                                   (double)h, (double)i, (double)j}});
}
inline void recFinal(GLenum a, GLenum b, GLenum c, GLenum d) {
    recorded().push_back({FINAL_INPUT, {(double)a, (double)b, (double)c, (double)d}});
}

// Installs the recorders (and the register-combiner capability, with a
// stencil buffer) in every context record of the renderer; restores the
// records when it goes.
class CombinerRecorder {
public:
    CombinerRecorder() {
        glren::State *s = glren::state();
        for (RtNat32 i = 0; s && i < s->contextCount; ++i)
            if (RtOpenGLContext *c = s->contexts[i]) {
                Saved v{c, c->capabilities, c->stencilBits, c->registerCombiners, {}};
                std::copy(c->combinerProcs, c->combinerProcs + 11, v.procs);
                saved_.push_back(v);
                c->capabilities |= RI_OPENGL_CAP_COMBINE | RI_OPENGL_CAP_COMBINERS;
                if (c->stencilBits == 0) c->stencilBits = 8;
                c->registerCombiners = 1;
                c->combinerProcs[PARAMETER_FV] = (RtFunc)recParameterfv;
                c->combinerProcs[PARAMETER_I] = (RtFunc)recParameteri;
                c->combinerProcs[INPUT] = (RtFunc)recInput;
                c->combinerProcs[OUTPUT] = (RtFunc)recOutput;
                c->combinerProcs[FINAL_INPUT] = (RtFunc)recFinal;
            }
        recorded().clear();
    }
    ~CombinerRecorder() {
        for (const Saved &v : saved_) {
            v.context->capabilities = v.caps;
            v.context->stencilBits = v.stencil;
            v.context->registerCombiners = v.combiners;
            std::copy(v.procs, v.procs + 11, v.context->combinerProcs);
        }
    }
    bool any() const { return !saved_.empty(); }

private:
    struct Saved {
        RtOpenGLContext *context;
        RtBitfield caps;
        RtNat32 stencil;
        RtInt32 combiners;
        RtFunc procs[11];
    };
    std::vector<Saved> saved_;
};

// The combiner set-up a run of calls leaves: keyed by entry and the
// arguments naming what is set (stage, portion, variable), valued by the rest.
typedef std::map<std::vector<double>, std::vector<double>> CombinerSetup;

inline CombinerSetup setUpOf(std::vector<Call>::const_iterator from, std::vector<Call>::const_iterator to) {
    CombinerSetup out;
    for (auto c = from; c != to; ++c) {
        const size_t keyed = c->entry == INPUT ? 3 : c->entry == OUTPUT ? 2 : 1;
        std::vector<double> key = {(double)c->entry};
        key.insert(key.end(), c->args.begin(), c->args.begin() + (long)keyed);
        out[key] = std::vector<double>(c->args.begin() + (long)keyed, c->args.end());
    }
    return out;
}

} // namespace glfx

#endif
