// lights.cpp - the scene's lights in GL or in software: light shaders
// converted once into records kept in the module's light cache, the GL
// light set from one record, the frame's light list with its ambient light
// model and default light, the choice of the lights left to the software
// evaluation (lighting accuracy), that evaluation at a point, the snapshots
// of software-lit lights baked into a primitive's cached data, and the
// invalidation of converted lights.
#include <GL/gl.h>

#include <cmath>
#include <cstring>

#include "quarn/rigeom.h"
#include "quarn/rilight.h"
#include "quarn/rimatrix.h"
#include "quarn/rimemman.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/risysparam.h"
#include "quarn/risystem.h"
#include "quarn/ritone.h"
#include "quarn/riunits.h"
#include "riopengl/gldraw.h"
#include "riopengl/glhooks.h"
#include "riopengl/glstate.h"
#include "riopengl/gpuprog.h"

using namespace glren;

namespace {

// Degrees to radians (pi / 180). The spot's cone angle is held in degrees, while std::cos takes
// radians.
constexpr double DEG = 0.017453292519943295;
constexpr RtNat32 NO_MEMORY = 0x20000006u;

// These values are compared with what RiOpenGLLightKindFromName returns, so they have to stay in
// step with it. AMBIENT has no case in RiOpenGLLightConvert and is refused there; ambient light
// goes into the light model instead.
enum Kind { AMBIENT = 0, EYE = 1, DISTANT = 2, POINT = 3, SPOT = 4, SUN = 5, OTHER = 6 };
// The codes start at 1, so a record fresh from memset has type 0, which is none of them.
enum Type : RtNat32 { T_DISTANT = 1, T_EYE = 2, T_POINT = 3, T_SPOT = 4, T_SUN = 5 };

double dot(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A unit vector along v; a zero vector stays zero (it lights nothing).
void normalise(double *v) {
    const double l = std::sqrt(dot(v, v));
    if (l > 0)
        for (int k = 0; k < 3; ++k) v[k] /= l;
}

// Null stands for both a null shader and a failed enquiry, so a caller has to test the result
// before handing it to strcmp.
const char *prototypeName(RtShader *shader) {
    RtShaderClass cls = 0;
    const char *name = nullptr;
    RtNat32 count = 0;
    const char *const *names = nullptr;
    if (!shader || RiShaderEnquire(shader, &cls, &name, &count, &names) != 0) return nullptr;
    return name;
}

// out is written only when the argument could be read. Callers rely on this: defaults set
// beforehand survive a missing argument, and so does the value a record kept from its earlier
// conversion.
RtStatus readVector(RtShader *shader, const char *name, double out[3]) {
    RtData d{};
    const RtStatus st = RiShaderGetArg(shader, name, &d);
    if (st == 0)
        for (int k = 0; k < 3; ++k) out[k] = d.u.dv[k];
    return st;
}

RtStatus readDouble(RtShader *shader, const char *name, double *out) {
    RtData d{};
    const RtStatus st = RiShaderGetArg(shader, name, &d);
    if (st == 0) *out = d.u.d;
    return st;
}

// The number is passed on without a range check, which is why the fall-off is tested again where
// it picks a table row or a law.
RtStatus readEnum(RtShader *shader, const char *name, RtNat32 *out) {
    RtData d{};
    const RtStatus st = RiShaderGetArg(shader, name, &d);
    if (st == 0) *out = d.u.n32;
    return st;
}

RtOpenGLLight **active(State *s) { return static_cast<RtOpenGLLight **>(s->lightArray); }

// Takes the limit stored with the current context when there is one and asks GL otherwise. The 8
// set beforehand is the least number of lights GL guarantees, and it stands if the query gives
// nothing usable.
RtNat32 maxLights(State *s) {
    if (s->current && s->current->lightCount > 0) return (RtNat32)s->current->lightCount;
    GLint n = 8;
    glGetIntegerv(GL_MAX_LIGHTS, &n);
    return n > 0 ? (RtNat32)n : 8u;
}

// Switches the light at position i of the active list on or off: a bound
// light with its GL light, an unbound one only in the record.
void setLightEnable(State *s, RtInt32 on, RtNat32 i) {
    // The position counts entries of the active list, not GL lights. With two unbound lights ahead
    // of it, the first bound light is at position 2 but has glIndex 0, so the GL light has to come
    // from the record.
    if (i >= s->lightCount) return;
    RtOpenGLLight *l = active(s)[i];
    if (l->bound) {
        if (on) glEnable(GL_LIGHT0 + l->glIndex);
        else glDisable(GL_LIGHT0 + l->glIndex);
    }
    l->enabled = on ? 1 : 0;
}

// The colour of the light: its generic light's (with its group's intensity
// and colour), else "intensity" x "colour".
RtStatus lightColour(RtShader *shader, double out[3]) {
    RtStatus st = 0;
    // A shader that belongs to a generic light takes that light's colour, and its own "intensity"
    // and "colour" arguments are not read.
    if (RtLight *g = RiLightAliasGetLight(shader)) {
        for (int k = 0; k < 3; ++k) out[k] = g->colour[k];
        if (g->group) {
            RtData intensity{}, colour{};
            st |= RiLightGroupGetArg(g->group, 0, &intensity);
            st |= RiLightGroupGetArg(g->group, 1, &colour);
            // The group scales each channel: colour 0.5 with group intensity 2 and group colour
            // 0.8 gives 0.5 x 2 x 0.8 = 0.8.
            for (int k = 0; k < 3; ++k) out[k] *= intensity.u.d * colour.u.dv[k];
        }
        return st;
    }
    double intensity = 1, colour[3] = {1, 1, 1};
    // Both results are dropped on purpose: a shader without one of these arguments keeps intensity
    // 1 or white, and the conversion still reports success.
    readDouble(shader, "intensity", &intensity);
    readVector(shader, "colour", colour);
    for (int k = 0; k < 3; ++k) out[k] = intensity * colour[k];
    return 0;
}

// The colour an ambient light adds to the light model: "intensity" x
// "colour" read from its arguments. Its generic light's colour is not used:
// that is only filled when the light's update entry runs, which a frame of
// this renderer does not ask for, so before any other render it is black.
RtStatus ambientColour(RtShader *shader, double out[3]) {
    double intensity = 1, colour[3] = {1, 1, 1};
    RtStatus st = readDouble(shader, "intensity", &intensity);
    st |= readVector(shader, "colour", colour);
    for (int k = 0; k < 3; ++k) out[k] = intensity * colour[k];
    return st;
}

// The "Direction" uniform of a sun light; false when it has none.
bool sunDirection(RtShader *shader, double out[3]) {
    RtParameter **params = nullptr;
    RtNat32 count = 0;
    if (RiShaderGetUniformParameters(shader, 0x200, &params, &count) != 0 || !params) return false;
    bool found = false;
    for (RtNat32 i = 0; i < count && !found; ++i) {
        RtData name{}, uid{};
        // A parameter whose name cannot be read is passed over, so the search goes on with the
        // next one.
        if (RiParameterEnquire(params[i], 2, &name) != 0 || !name.u.ptr) continue;
        if (std::strcmp(static_cast<const char *>(name.u.ptr), "Direction") != 0) continue;
        // The uniform's value is fetched by its identifier and not by its name, so the identifier
        // has to be enquired first.
        RiParameterEnquire(params[i], 7, &uid);
        RtData v{};
        if (RiShaderGetUniform(shader, uid.u.n32, &v) == 0) {
            for (int k = 0; k < 3; ++k) out[k] = v.u.dv[k];
            found = true;
        }
    }
    // The array returned by the enquiry is released here, once the loop has finished with it. The
    // early return above comes before there is anything to release.
    RiDeallocate(params);
    return found;
}

RtStatus appendActive(State *s, RtOpenGLLight *l) {
    // The list grows by eight pointers at a time. The array pointer and the capacity change only
    // after the allocation succeeded, so on failure the old list stays usable and the new light is
    // simply not in it.
    if (s->lightCount >= s->lightCapacity) {
        const RtNat32 capacity = s->lightCapacity + 8;
        void *grown = RiReallocate(s->lightArray, capacity * sizeof(RtOpenGLLight *));
        if (!grown) return NO_MEMORY;
        s->lightArray = grown;
        s->lightCapacity = capacity;
    }
    active(s)[s->lightCount++] = l;
    return 0;
}

// Sets light 0 from the default (eye) light.
void setDefaultLight(State *s) {
    // Without a headlight nothing is lit, but the pending mark is still cleared so that the
    // default light is not tried again.
    if (s->headlight) RiOpenGLLightSet(s->headlight, 0);
    s->defaultLightPending = 0;
}

} // namespace

extern "C" {

// Fills a record from the shader's arguments: type and geometry by kind, then the colour and its
// peak. The record counts as converted only when valid is 1 at the end. The returned status is
// separate from that, since a failed cone angle or group read is reported while the record stays
// usable.
RtStatus RiOpenGLLightConvert(RtShader *shader, RtOpenGLLight *L, RtInt32 check) {
    if (!shader || !L) return REFUSED;
    // The shadow check: a map no longer matching the light's arguments is invalid.
    if (check && L->shadowMap && !RiOpenGLShadowMapMatches(shader, L)) L->shadowMap->valid = 0;
    RiShaderReset(shader);
    L->shader = shader;
    // The kind is taken from the shader's prototype name, so a shader of an unrecognised prototype
    // ends in the default case and is refused.
    const RtInt32 kind = RiOpenGLLightKindFromName(prototypeName(shader));
    RtStatus st = 0;
    switch (kind) {
    case EYE: L->type = T_EYE; break;
    case DISTANT:
        L->type = T_DISTANT;
        readVector(shader, "location", L->location);
        readVector(shader, "to", L->target);
        // For a distant light the direction points from the target back to the light, the sense GL
        // wants for a directional position. A location of (0, 0, 10) aimed at the origin gives (0,
        // 0, 1).
        for (int k = 0; k < 3; ++k) L->direction[k] = L->location[k] - L->target[k];
        normalise(L->direction);
        break;
    case POINT:
        L->type = T_POINT;
        readVector(shader, "location", L->location);
        readEnum(shader, "fall off", &L->fallOff);
        break;
    case SPOT: {
        L->type = T_SPOT;
        readVector(shader, "location", L->location);
        readVector(shader, "to", L->target);
        // A spot's direction runs the other way, from the light to its target. The same location
        // and target give (0, 0, -1), and the cone test in RiOpenGLLightingEvaluate changes the
        // sign to allow for it.
        for (int k = 0; k < 3; ++k) L->direction[k] = L->target[k] - L->location[k];
        normalise(L->direction);
        double cone = 0;
        st |= readDouble(shader, "cone angle", &cone);
        // The shader gives the full cone, whereas GL and the cone test want the angle from the
        // axis. A cone angle of 60 gives a half cone of 30 and a cosine of about 0.866.
        L->halfCone = cone * 0.5;
        L->cosHalfCone = std::cos(L->halfCone * DEG);
        readEnum(shader, "fall off", &L->fallOff);
        readDouble(shader, "beam distribution", &L->beam);
        break;
    }
    case SUN: {
        L->type = T_SUN;
        double d[3];
        if (sunDirection(shader, d)) {
            // The uniform tells which way the light travels; the record wants the way towards the
            // sun, hence the minus sign. A sun shining along (0, 0, -1) is stored as (0, 0, 1).
            for (int k = 0; k < 3; ++k) L->location[k] = -d[k];
            for (double &t : L->target) t = 0;
        }
        // Without a "Direction" the light keeps the one of its earlier
        // conversion; a sun that never had one has no direction to shine
        // along and is not converted (GL would take a zero vector).
        if (L->location[0] == 0 && L->location[1] == 0 && L->location[2] == 0) {
            L->valid = 0;
            return REFUSED;
        }
        std::memcpy(L->direction, L->location, sizeof L->direction);
        normalise(L->direction);
        break;
    }
    default: L->valid = 0; return REFUSED;
    }
    st |= lightColour(shader, L->colour);
    // The largest channel decides whether GL can show the colour as it is. For (2, 1, 0.5) the
    // peak is 2 and the normalised colour is (1, 0.5, 0.25), which has the same hue but fits GL's
    // range.
    L->peak = std::fmax(L->colour[0], std::fmax(L->colour[1], L->colour[2]));
    if (L->peak > 0) {
        for (int k = 0; k < 3; ++k) L->normalised[k] = L->colour[k] / L->peak;
    } else {
        // A black light gets peak 0 and a white normalised colour, which avoids dividing by zero.
        // RiOpenGLLightSet takes the normalised colour only for a peak above 1, so the light still
        // comes out black.
        L->peak = 0;
        for (double &c : L->normalised) c = 1;
    }
    // Snapshots store this number next to the shader. Raising it makes geometry baked with the
    // earlier values count as stale.
    ++L->revision;
    L->valid = 1;
    // A converted light starts switched off. RiOpenGLLightSet turns it on again once it has its
    // place in the active list.
    L->enabled = 0;
    return st;
}

// Takes a record out of use: first out of the active list, then its shadow map, then the memory.
// The active list holds plain pointers into the cache, so an entry left behind would point at
// freed memory.
RtStatus RiOpenGLLightCacheRelease(void *entry) {
    State *s = state();
    auto *l = static_cast<RtOpenGLLight *>(entry);
    // A record leaving the cache leaves the frame's active list too.
    if (s && l) {
        RtOpenGLLight **a = active(s);
        RtNat32 k = 0;
        // Closes the gap in place and keeps the order of the remaining lights, so their positions
        // may move down by one.
        for (RtNat32 i = 0; i < s->lightCount; ++i)
            if (a[i] != l) a[k++] = a[i];
        s->lightCount = k;
    }
    if (l) RiOpenGLShadowMapFree(l);
    RiDeallocate(entry);
    return 0;
}

// Returns a valid record or null and converts on demand: a shader seen for the first time gets a
// new record, an invalidated one is converted again in its old record, and a valid one is returned
// without reading the shader.
RtOpenGLLight *RiOpenGLLightGet(RtShader *shader) {
    State *s = state();
    if (!s || !shader || !s->lightCache) return nullptr;
    auto *l = static_cast<RtOpenGLLight *>(RiOpenGLCacheFind(s->lightCache, shader));
    if (!l) {
        l = static_cast<RtOpenGLLight *>(RiAllocate(sizeof(RtOpenGLLight)));
        if (!l) return nullptr;
        // The conversion reads the record's earlier contents, such as a sun's location and the
        // revision, so a new record has to start from zeros.
        std::memset(l, 0, sizeof *l);
        RiOpenGLLightConvert(shader, l, 0);
        // Until the cache has accepted the record it belongs to this function, which therefore
        // frees it when either step fails.
        if (!l->valid || RiOpenGLCacheAdd(s->lightCache, shader, l) != 0) {
            RiDeallocate(l);
            return nullptr;
        }
        return l;
    }
    if (l->valid) return l;
    RiOpenGLLightConvert(shader, l, 1);
    if (l->valid) return l;
    // A light that can no longer be converted is taken out of the cache, so the next call starts
    // again with a new record.
    RiOpenGLCacheRemove(s->lightCache, shader);
    return nullptr;
}

// Adds the light to the frame's active list and then either loads it into a GL light or leaves it
// unbound for the software evaluation. Index is the GL light to use; it is read as unsigned, so a
// negative one lies beyond the limit.
RtStatus RiOpenGLLightSet(RtShader *shader, RtInt32 index) {
    State *s = state();
    if (!s) return REFUSED;
    RtOpenGLLight *L = RiOpenGLLightGet(shader);
    if (!L) return REFUSED;
    const RtNat32 n = (RtNat32)index, most = maxLights(s);
    const RtEnum mode = s->effectiveLightingAccuracy;
    // With accuracy 0 there is no software evaluation to fall back on, so a light beyond the limit
    // is left out without an error. With 8 GL lights, index 8 is the first to be dropped.
    if (n >= most && mode == 0) return 0;
    const RtStatus grown = appendActive(s, L);
    if (grown) return grown;
    s->defaultLightPending = 0;
    L->enabled = 0;
    const RtNat32 position = s->lightCount - 1;
    // Mode 2 leaves each light to software, mode 1 those brighter than GL's range, and an index
    // beyond the limit goes there in either mode. Unbound lights are counted apart so that they
    // use up no GL index.
    if (mode == 2 || (mode == 1 && L->peak > 1.0) || n >= most) {
        ++s->lightsUnbound;
        L->bound = 0;
        L->glIndex = 0;
        // setLightEnable looks at bound and glIndex, so both have to be set before this call.
        setLightEnable(s, 1, position);
        return 0;
    }
    GLfloat ambient[4] = {0, 0, 0, 1}, diffuse[4] = {0, 0, 0, 1}, specular[4] = {0, 0, 0, 1};
    GLfloat position4[4] = {0, 0, 1, 0}, spotDirection[3] = {0, 0, -1};
    GLfloat exponent = 0, cutoff = 180;
    // A bound light brighter than 1 is sent with its peak scaled down to 1. Letting GL cap the
    // channels one by one would shift the hue.
    const double *c = L->peak > 1.0 ? L->normalised : L->colour;
    for (int k = 0; k < 3; ++k) diffuse[k] = specular[k] = (GLfloat)c[k];
    switch (L->type) {
    case T_DISTANT:
    case T_SUN:
        for (int k = 0; k < 3; ++k) position4[k] = (GLfloat)L->direction[k];
        // A fourth component of 0 makes GL treat the position as a direction, and 1 as a point in
        // space.
        position4[3] = 0;
        break;
    case T_POINT:
        for (int k = 0; k < 3; ++k) position4[k] = (GLfloat)L->location[k];
        position4[3] = 1;
        break;
    case T_SPOT:
        for (int k = 0; k < 3; ++k) {
            position4[k] = (GLfloat)L->location[k];
            spotDirection[k] = (GLfloat)L->direction[k];
        }
        position4[3] = 1;
        // GL takes a cut-off within [0, 90] (or exactly 180) and an exponent
        // within [0, 128]; anything else is refused with GL_INVALID_VALUE and
        // the light would keep the values of the light set before it.
        cutoff = (GLfloat)std::fmin(90.0, std::fmax(0.0, L->halfCone));
        exponent = (GLfloat)std::fmin(128.0, std::fmax(0.0, L->beam));
        break;
    case T_EYE:
        // In this projection the eye light is directional, shining along the view; otherwise it is
        // a point light at the eye.
        if (s->projection == 1) {
            for (int k = 0; k < 3; ++k) position4[k] = (GLfloat)-s->viewDirection[k];
            position4[3] = 0;
        } else {
            for (int k = 0; k < 3; ++k) position4[k] = (GLfloat)s->eye[k];
            position4[3] = 1;
        }
        break;
    default: break;
    }
    const GLenum light = GL_LIGHT0 + n;
    glLightfv(light, GL_AMBIENT, ambient);
    glLightfv(light, GL_DIFFUSE, diffuse);
    glLightfv(light, GL_SPECULAR, specular);
    // GL transforms the position by the modelview matrix current at this call, and the spot
    // direction likewise, so the viewing transformation has to be in place before lights are set.
    glLightfv(light, GL_POSITION, position4);
    glLightfv(light, GL_SPOT_DIRECTION, spotDirection);
    glLightf(light, GL_SPOT_EXPONENT, exponent);
    glLightf(light, GL_SPOT_CUTOFF, cutoff);
    // One row for each fall-off as constant, linear and quadratic terms, matching the software
    // laws: row 3 is 1 / (1 + d x d), which gives 0.2 at distance 2. Rows 0 and 1 do not
    // attenuate.
    static const GLfloat ATTENUATION[6][3] = {{1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {0, 1, 0}, {0, 0, 1}};
    if (L->fallOff <= 5) {
        const GLfloat *a = ATTENUATION[L->fallOff];
        glLightf(light, GL_CONSTANT_ATTENUATION, a[0]);
        glLightf(light, GL_LINEAR_ATTENUATION, a[1]);
        glLightf(light, GL_QUADRATIC_ATTENUATION, a[2]);
    }
    L->bound = 1;
    L->glIndex = n;
    setLightEnable(s, 1, position);
    ++s->lightsBound;
    return 0;
}

// Sets up the lights for a frame: GL lights off, then by the lighting mode nothing, the given
// list, or the default light alone. A null list means the kernel's own; if that is missing too,
// only the default light is marked as pending.
RtStatus RiOpenGLLightListSet(RtGenericReference *list) {
    State *s = state();
    if (!s) return REFUSED;
    if (!list) list = RiLightListGet();
    if (!list) {
        RiDiagnosticBegin(0x20000000u, 981, MODULE);
        RiDiagnosticEnd();
        s->defaultLightPending = 1;
        return 0;
    }
    // The GL calls below need a current context, so one is selected from the fallback group when
    // none is current yet.
    if (!s->current) {
        s->currentGroup = s->fallbackGroup;
        if (RiOpenGLContextSelect() != 0) return REFUSED;
        s->programsActive = s->programmableShading && s->current && s->current->cg;
    }
    RtStatus st = 0;
    // With GPU programs active the program light functions follow the list.
    if (s->programsActive) st |= RiOpenGLProgramLightsUpdate(list);
    const RtNat32 most = maxLights(s);
    // Clears what the last list left on; otherwise a shorter list would leave the surplus GL
    // lights shining.
    for (RtNat32 i = 0; i < most; ++i) glDisable(GL_LIGHT0 + i);
    if (s->lighting == 0) {
        RiOpenGLSetLighting(0);
        return st;
    }
    if (s->lighting == 2) {
        double ambient[3] = {0, 0, 0};
        RtNat32 ambientLights = 0;
        RtGenericReference *node = list;
        do {
            auto *shader = static_cast<RtShader *>(node->datum);
            const char *name = prototypeName(shader);
            const RtInt32 kind = RiOpenGLLightKindFromName(name);
            // Ambient lights use no GL light: their colours are added up for the light model. They
            // also clear the pending mark, so a scene lit by ambient light alone gets no default
            // light.
            if (kind == AMBIENT) {
                double c[3];
                st |= ambientColour(shader, c);
                for (int k = 0; k < 3; ++k) ambient[k] += c[k];
                ++ambientLights;
                s->defaultLightPending = 0;
            } else if (!(name && std::strcmp(name, "area") == 0) && shader) {
                // The count of bound lights is the next free GL index. An unbound light does not
                // raise it, so GL indices stay without gaps. The result is ignored, so a light
                // that cannot be converted is skipped and the rest still shine.
                RiOpenGLLightSet(shader, (RtInt32)s->lightsBound);
            }
            node = node->next;
        } while (node && node != list);
        if (s->defaultLightPending) setDefaultLight(s);
        // The same sum is kept for RiOpenGLLightingEvaluate, so that software and GL work with one
        // ambient colour.
        for (int k = 0; k < 3; ++k) s->ambient[k] = ambient[k];
        s->ambientLights = ambientLights;
        const GLfloat model[4] = {(GLfloat)ambient[0], (GLfloat)ambient[1], (GLfloat)ambient[2], 1};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, model);
        RiOpenGLSetLighting(1);
        return st;
    }
    // This is GL's own default ambient colour, set explicitly because an earlier list may have
    // changed it, and stored below for the software evaluation.
    const GLfloat model[4] = {0.2f, 0.2f, 0.2f, 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, model);
    setDefaultLight(s);
    s->ambient[0] = s->ambient[1] = s->ambient[2] = 0.2;
    RiOpenGLSetLighting(1);
    return st;
}

// Only marks the record; the next RiOpenGLLightGet converts it. Raising the revision here already
// makes snapshots that contain this light stale. A shader without a record is refused, since there
// is nothing to invalidate.
RtStatus RiOpenGLLightInvalidate(RtShader *shader, RtBitfield flags) {
    State *s = state();
    if (!s || !shader || !s->lightCache) return REFUSED;
    auto *l = static_cast<RtOpenGLLight *>(RiOpenGLCacheFind(s->lightCache, shader));
    if (!l) return REFUSED;
    l->valid = 0;
    ++l->revision;
    if (flags & 0x1) ++s->lightChanges;
    return 0;
}

RtStatus RiOpenGLLightGroupInvalidate(void *group, RtBitfield flags) {
    if (!group || !flags) return 0;
    RtGenericReference *lights = RiLightGroupGetLights(static_cast<RtLightGroup *>(group));
    if (!lights) return 0;
    // The list may be a ring or end in null, and the loop stops at either. The first node is
    // handled before the test, because in a ring it is also the end mark.
    RtGenericReference *node = lights;
    do {
        if (node->datum) RiOpenGLLightInvalidate(static_cast<RtShader *>(node->datum), flags);
        node = node->next;
    } while (node && node != lights);
    // The list obtained from the group is released here, so no node may be used after this.
    RiShaderReferenceDestroy(lights, 0);
    return 0;
}

// Unlike the list of a single group, the ring passed in stays the caller's and is not released.
RtStatus RiOpenGLLightGroupReferenceInvalidate(void *reference, RtBitfield flags) {
    auto *ring = static_cast<RtGenericReference *>(reference);
    if (!ring) return 0;
    RtGenericReference *node = ring;
    do {
        RiOpenGLLightGroupInvalidate(node->datum, flags);
        node = node->next;
    } while (node && node != ring);
    return 0;
}

RtNat32 RiOpenGLLightsActive(RtOpenGLLight ***lights) {
    State *s = state();
    if (lights) *lights = s ? active(s) : nullptr;
    return s ? s->lightCount : 0;
}
RtNat32 RiOpenGLLightsBound(void) { return state() ? state()->lightsBound : 0; }
RtNat32 RiOpenGLLightsUnbound(void) { return state() ? state()->lightsUnbound : 0; }

// Computes the ambient, diffuse and specular sums at one point. Selection 1 leaves out the lights
// GL already applies, and selection 2 adds the ambient light. The outputs are cleared first, so
// they are defined even when the call is refused.
RtStatus RiOpenGLLightingEvaluate(const double point[3], const double normal[3], RtNat32 selection, RtInt32 twoSided,
                                  double A[3], double D[3], double S[3]) {
    State *s = state();
    for (int k = 0; k < 3; ++k) A[k] = D[k] = S[k] = 0;
    if (!s) return REFUSED;
    double P[3] = {point[0], point[1], point[2]}, N[3] = {normal[0], normal[1], normal[2]};
    // Point and normal are brought into the space of the lights and the eye. Without a transform
    // the normal is used as given, so the caller has to pass one of unit length.
    if (RtTransform *world = RiOpenGLTransformStackDeepest()) {
        const double p0[3] = {P[0], P[1], P[2]};
        RiTransformDoublePoint(P, p0, world);
        const double n0[3] = {N[0], N[1], N[2]};
        RiTransformDoubleNormal(N, p0, n0, world);
        normalise(N);
    }
    double V[3] = {s->eye[0] - P[0], s->eye[1] - P[1], s->eye[2] - P[2]};
    // A point practically at the eye has no usable view direction, so a fixed one replaces it.
    if (std::sqrt(dot(V, V)) < 0.001) V[0] = 0, V[1] = 0, V[2] = 1;
    else normalise(V);
    // A two-sided surface seen from behind is lit as if it faced the viewer.
    if (twoSided && dot(N, V) < 0)
        for (double &n : N) n = -n;
    const RtOpenGLMaterial *M = static_cast<const RtOpenGLMaterial *>(s->currentMaterial);
    double emission[3] = {0, 0, 0}, ambientFactor = 1, diffuseFactor = 1, exponent = 0, specular[3] = {0, 0, 0};
    if (M) {
        for (int k = 0; k < 3; ++k) emission[k] = M->emission[k], specular[k] = M->specular[k];
        ambientFactor = M->ambientFactor;
        diffuseFactor = M->diffuseFactor;
        exponent = M->unclampedShininess;
    }
    if (!s->passAmbientOff) {
        for (int k = 0; k < 3; ++k)
            A[k] = selection == 2 ? s->ambient[k] * ambientFactor + emission[k] : emission[k];
    }
    const bool specularOn = s->colourQuality != 1 && s->colourQuality != 4;
    RtOpenGLLight **a = active(s);
    for (RtNat32 i = 0; i < s->lightCount; ++i) {
        const RtOpenGLLight *L = a[i];
        if (!L->enabled || (selection == 1 && L->bound)) continue;
        double Ld[3], d = 0, f = 1;
        switch (L->type) {
        case T_DISTANT:
        case T_SUN: std::memcpy(Ld, L->direction, sizeof Ld); break;
        case T_EYE:
            for (int k = 0; k < 3; ++k) Ld[k] = s->eye[k] - P[k];
            normalise(Ld);
            break;
        default:
            for (int k = 0; k < 3; ++k) Ld[k] = L->location[k] - P[k];
            normalise(Ld);
            break;
        }
        d = dot(N, Ld);
        if (L->type == T_SPOT) {
            const double c = -dot(Ld, L->direction);
            // c is the cosine between the spot's axis and the ray to the point. A smaller cosine
            // means a wider angle: with a half cone of 30 degrees, a point 40 degrees off has
            // 0.766 against 0.866 and is skipped.
            if (c < L->cosHalfCone) continue;
            f = std::pow(c, L->beam);
        }
        // The surface faces away from this light, so neither the diffuse nor the specular part is
        // added.
        if (d <= 0) continue;
        double diff[3], spec[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) diff[k] = d * L->colour[k] * f;
        if (specularOn) {
            double sBase = -1;
            if (L->type == T_EYE) {
                // For the eye light the light and view directions coincide, so the half vector
                // would equal Ld and its product with the normal is d.
                sBase = d;
            } else {
                double H[3] = {Ld[0] + V[0], Ld[1] + V[1], Ld[2] + V[2]};
                // With light and view directly opposed the half vector vanishes; the base then
                // stays negative and no highlight is added.
                if (std::sqrt(dot(H, H)) > 0.001) {
                    normalise(H);
                    sBase = dot(N, H);
                }
            }
            if (sBase > 0) {
                const double p = std::pow(sBase, exponent);
                for (int k = 0; k < 3; ++k) spec[k] = p * L->colour[k] * f;
            }
        }
        if (L->fallOff != 1 && (L->type == T_POINT || L->type == T_SPOT)) {
            double q = 0;
            for (int k = 0; k < 3; ++k) q += (L->location[k] - P[k]) * (L->location[k] - P[k]);
            // q is a squared distance and is scaled as such before the fall-off laws use it. For q
            // = 4, laws 2 to 5 give about 1/3, 1/5, 1/2 and 1/4.
            RiUnitsSquareScale(&q);
            double factor = 1;
            // A point at the light's own position got no light direction
            // (d = 0 above), so the inverse laws are never taken of q = 0.
            switch (L->fallOff) {
            case 2: factor = 1 / (RiSqrtFast(q) + 1); break;
            case 3: factor = 1 / (q + 1); break;
            case 4: factor = 1 / RiSqrtFast(q); break;
            case 5: factor = 1 / q; break;
            default: break;
            }
            for (int k = 0; k < 3; ++k) diff[k] *= factor, spec[k] *= factor;
        }
        for (int k = 0; k < 3; ++k) D[k] += diff[k], S[k] += spec[k];
    }
    if (specularOn) {
        for (int k = 0; k < 3; ++k) D[k] *= diffuseFactor, S[k] *= specular[k];
    }
    return 0;
}

void RiOpenGLLightSnapshotFree(RtOpenGLLightSnapshot *snapshot) {
    if (!snapshot) return;
    RiDeallocate(snapshot->entries);
    snapshot->entries = nullptr;
    snapshot->count = snapshot->capacity = 0;
}

// Records shader and revision of each light that the same selection would evaluate. The entries
// are reused from one snapshot to the next; if they cannot grow, the snapshot ends early.
void RiOpenGLLightSnapshotTake(RtOpenGLLightSnapshot *snapshot, RtNat32 selection) {
    State *s = state();
    if (!snapshot) return;
    snapshot->count = 0;
    if (!s) return;
    RtOpenGLLight **a = active(s);
    for (RtNat32 i = 0; i < s->lightCount; ++i) {
        const RtOpenGLLight *L = a[i];
        if (!L->enabled || (selection == 1 && L->bound)) continue;
        if (snapshot->count >= snapshot->capacity) {
            const RtNat32 capacity = snapshot->capacity + 8;
            void *grown = RiReallocate(snapshot->entries, capacity * sizeof(RtOpenGLLightSnapshotEntry));
            if (!grown) return;
            snapshot->entries = static_cast<RtOpenGLLightSnapshotEntry *>(grown);
            snapshot->capacity = capacity;
        }
        snapshot->entries[snapshot->count++] = {L->shader, L->revision};
    }
}

// Tells whether geometry with baked lighting has to be built again. This can only be so for
// geometry kept in a display list or in arrays with the tested flags.
RtInt32 RiOpenGLLightSnapshotIsStale(RtOpenGLPrimProps *R) {
    State *s = state();
    if (!R || !s) return 0;
    const bool applies = (s->geometryCache == 1 && R->displayList) ||
                         (s->geometryCache == 3 && (R->arrayFlags & 0x60u));
    if (!applies) return 0;
    // A different number of software lights settles it without comparing the entries.
    if (R->baked.count != s->lightsUnbound) return 1;
    RtNat32 matched = 0;
    RtOpenGLLight **a = active(s);
    for (RtNat32 i = 0; i < s->lightCount; ++i) {
        const RtOpenGLLight *L = a[i];
        for (RtNat32 j = 0; j < R->baked.count; ++j)
            if (R->baked.entries[j].shader == L->shader) {
                if (R->baked.entries[j].revision != L->revision) return 1;
                ++matched;
                break;
            }
    }
    // Each baked light has to be found again in the active list. Swapping one light for another
    // keeps the count equal but leaves an entry unmatched.
    return matched != R->baked.count ? 1 : 0;
}

} // extern "C"
