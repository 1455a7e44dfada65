// The interface prototypes of the five view types, defined through the shader
// database's definition protocol when the view module starts, and their
// instance entries. A view's camera arguments live in its interface shader;
// viewPullArgs and viewPushArgs move them between the shader and the holder's
// working copy. Evaluating a view runs its shader's evaluate entry, which
// reads the arguments from the argument block and fills the evaluation of
// the view named by "interface data".
#include <cstring>

#include "quarn/rimatrix.h"
#include "quarn/rimemman.h"
#include "quarn/rishaddb.h"
#include "quarn/risysparam.h"
#include "quarn/risystem.h"
#include "riview/viewint.h"

namespace {

constexpr RtVersion VERSION = 0x7030300u;
constexpr RtNat32 INTERFACE_CLASS = 0x8C0006u;

RtShaderVersionHeader g_headers[5] = {
    {RI_SHADER_TAG, RI_SHADER_CLASS_INTERFACE, "unknown view", VERSION},
    {RI_SHADER_TAG, RI_SHADER_CLASS_INTERFACE, "pinhole view", VERSION},
    {RI_SHADER_TAG, RI_SHADER_CLASS_INTERFACE, "matrix view", VERSION},
    {RI_SHADER_TAG, RI_SHADER_CLASS_INTERFACE, "opengl view", VERSION},
    {RI_SHADER_TAG, RI_SHADER_CLASS_INTERFACE, "general view", VERSION},
};

// The names of each type's parameter and uniform collections. A collection
// keeps its name by pointer for as long as it lives (the prototype's whole
// life), so the names are literals rather than text made on the stack.
const char *const PARAMS_NAMES[5] = {"unknown view_params", "pinhole view_params", "matrix view_params",
                                     "opengl view_params", "general view_params"};
const char *const UNIFORMS_NAMES[5] = {"unknown view_uniforms", "pinhole view_uniforms", "matrix view_uniforms",
                                       "opengl view_uniforms", "general view_uniforms"};

RtData value(RtType type, const void *v, size_t size) {
    RtData d{};
    d.type = type;
    if (v) std::memcpy(&d.u, v, size);
    return d;
}
RtData vec(RtType type, double x, double y, double z) {
    const double v[3] = {x, y, z};
    return value(type, v, sizeof v);
}
RtData dbl(double x) { return value(RI_TYPE_DOUBLE, &x, sizeof x); }
RtData num(RtType type, RtNat32 n) { return value(type, &n, sizeof n); }
RtData ptr() { return value(RI_TYPE_GENERICPTR, nullptr, 0); }

// The value constraint of an argument: none, a range (each component of a
// vector) or the projection values 1 and 2.
enum class Limit { None, Range, Projection };

struct ParamSpec {
    const char *name;
    RtData defaultValue;
    RtNat32 id;
    RtEnum flags;
    RtBitfield paramType;
    Limit limit = Limit::None;
    double min = -1e20, max = 1e20;
};

constexpr RtType BOOLEAN_POINTER = 17; // the range flags' type, "RtBoolean *"

// A new constraint for the argument, or null when it has none (or memory fails).
RtParamConstraint *constraintFor(const ParamSpec &s) {
    if (s.limit == Limit::None) return nullptr;
    RtParamConstraint *c = RiParamConstraintCreate(
        s.defaultValue.type, s.limit == Limit::Range ? RI_CONSTRAINT_RANGE : RI_CONSTRAINT_ENUMERATION);
    if (!c) return nullptr;
    RtData n{}, values{}, flags{};
    n.type = RI_TYPE_NAT32;
    values.type = RI_TYPE_GENERICPTR;
    double limits[6];
    RtBoolean has[6] = {1, 1, 1, 1, 1, 1};
    const RtNat32 projections[2] = {1, 2};
    RtStatus st;
    if (s.limit == Limit::Range) {
        n.u.n32 = s.defaultValue.type == RI_TYPE_DOUBLE ? 1 : 3;
        for (int i = 0; i < 3; ++i) limits[2 * i] = s.min, limits[2 * i + 1] = s.max;
        values.u.ptr = limits;
        flags.type = BOOLEAN_POINTER;
        flags.u.ptr = has;
        const RtData *settings[] = {&n, &values, &flags, nullptr};
        st = RiParamConstraintModify(c, settings);
    } else {
        n.u.n32 = 2;
        values.u.ptr = (void *)projections;
        const RtData *settings[] = {&n, &values, nullptr};
        st = RiParamConstraintModify(c, settings);
    }
    if (st != 0) {
        RiParamConstraintDestroy(c);
        return nullptr;
    }
    return c;
}

// Slot positions of the arguments the entries use.
constexpr RtNat32 SLOT_CLASS[5] = {0, 5, 2, 10, 7};

RtStatus destroyParameter(void *element, RtNat32) { return RiParameterDestroy(static_cast<RtParameter *>(element), 0); }

void addParams(RtCollection *c, const ParamSpec *specs, size_t n, RtVersion version) {
    for (size_t i = 0; i < n; ++i) {
        RtParameter *p = nullptr;
        const ParamSpec &s = specs[i];
        if (RiParameterCreate(s.paramType, s.defaultValue.type, s.flags, s.name, &s.defaultValue, version, s.id, &p) ==
                0 &&
            p) {
            if (RtParamConstraint *k = constraintFor(s)) {
                RtData d{};
                d.type = RI_TYPE_GENERICPTR;
                d.u.ptr = k;
                if (RiParameterOverride(p, 4, &d) != 0) RiParamConstraintDestroy(k);
            }
            // A definition the collection could not take is no one's.
            if (RiCollectionAddElement(c, p) != 0) RiParameterDestroy(p, 0);
        }
    }
}

// The view record an entry's block belongs to (null: the current-view area).
RtViewData *viewOfBlock(void *block, RtNat32 slot) {
    RtData d{};
    if (RiShaderArgBlockGet((RtShaderArgBlock *)block, 1, slot, &d) != 0 || d.type != RI_TYPE_GENERICPTR)
        return nullptr;
    return (RtViewData *)d.u.ptr;
}

RtStatus setClass(void *block, RtViewType t) {
    const RtData d = num(RI_TYPE_NAT32, INTERFACE_CLASS);
    return RiShaderArgBlockSet((RtShaderArgBlock *)block, 1, SLOT_CLASS[t], &d);
}

// Instance-initialise: "interface class" and, for the matrix types, the two
// matrices the instance owns.
RtStatus setMatrices(void *block, RtNat32 first, const RtMatrix a, const RtMatrix b) {
    RtStatus st = 0;
    for (int i = 0; i < 2; ++i) {
        auto *m = (double *)RiAllocate(sizeof(RtMatrix));
        if (!m) return RI_ERR_NO_MEMORY;
        std::memcpy(m, i ? b : a, sizeof(RtMatrix));
        RtData d = value(RI_TYPE_GENERICPTR, &m, sizeof m);
        st |= RiShaderArgBlockSet((RtShaderArgBlock *)block, 1, first + i, &d);
    }
    return st;
}
RtStatus freeMatrices(void *block, RtNat32 first) {
    for (RtNat32 i = 0; i < 2; ++i) {
        RtData d{};
        if (RiShaderArgBlockGet((RtShaderArgBlock *)block, 1, first + i, &d) != 0 || d.type != RI_TYPE_GENERICPTR)
            continue;
        RiDeallocate(d.u.ptr);
        RtData none = ptr();
        RiShaderArgBlockSet((RtShaderArgBlock *)block, 1, first + i, &none);
    }
    return 0;
}

RtStatus initUnknown(void *block) { return setClass(block, 0); }
RtStatus initPinhole(void *block) { return setClass(block, 1); }
RtStatus initGeneral(void *block) { return setClass(block, 4); }
RtStatus initMatrix(void *block) {
    const RtMatrix w2s = {{-0.5, -0.5, -1.001, -1}, {0.375, 0, 0, 0}, {0, -0.5, 0, 0}, {0.5, 0.5, 0, 1}};
    const RtMatrix s2w = {{0, 2.66667, 0, 0}, {0, 0, -2, 0}, {-0.999, 0, 0, -0.999}, {0, 1.33333, 1, 1}};
    return setClass(block, 2) | setMatrices(block, 0, w2s, s2w);
}
RtStatus initOpenGL(void *block) {
    RtMatrix model{}, projection{};
    model[0][2] = 1, model[1][0] = 1, model[2][1] = 1, model[3][2] = -1, model[3][3] = 1;
    projection[0][0] = 0.75, projection[1][1] = 1, projection[2][2] = -1.002, projection[2][3] = -1,
    projection[3][2] = -2.002;
    return setClass(block, 3) | setMatrices(block, 0, model, projection);
}
RtStatus freeMatrixInstance(void *block) { return freeMatrices(block, 0); }
RtStatus freeNothing(void *) { return 0; }

// Update entries: an argument changed, the view evaluates again.
template <RtNat32 DataSlot> RtStatus update(void *block) {
    if (RtViewData *view = viewOfBlock(block, DataSlot)) viewInvalidate(view);
    return 0;
}
// Pinhole and general views: a perspective dimension above 179 degrees
// becomes 179 (slots: projection 3, dimension 4).
template <RtNat32 DataSlot> RtStatus updateCamera(void *block) {
    auto *b = (RtShaderArgBlock *)block;
    RtData projection{}, dimension{};
    if (RiShaderArgBlockGet(b, 1, 3, &projection) == 0 && RiShaderArgBlockGet(b, 1, 4, &dimension) == 0 &&
        projection.u.n32 == 2 && dimension.type == RI_TYPE_DOUBLE && dimension.u.d > 179) {
        RiDiagnosticBegin(0, 489, RI_MODULE_VIEW);
        RiDiagnosticDouble(dimension.u.d);
        RiDiagnosticEnd();
        dimension.u.d = 179;
        RiShaderArgBlockSet(b, 1, 4, &dimension);
    }
    return update<DataSlot>(block);
}
// Slot of "interface data" in each prototype's parameter order.
constexpr RtNat32 SLOT_DATA[5] = {1, 6, 3, 11, 8};

bool blockArg(void *block, RtNat32 slot, RtType type, RtData *d) {
    *d = RtData{};
    return RiShaderArgBlockGet((RtShaderArgBlock *)block, 1, slot, d) == 0 && d->type == type;
}

// The camera arguments of type t at their fixed positions in the block;
// false when one is missing or of another type.
bool blockArgs(void *block, RtViewType t, ViewArgs *a) {
    RtData d;
    bool ok = true;
    auto vec3 = [&](RtNat32 slot, RtType type, double *out) {
        if ((ok = ok && blockArg(block, slot, type, &d))) std::memcpy(out, d.u.dv, 3 * sizeof(double));
    };
    auto real = [&](RtNat32 slot, double *out) {
        if ((ok = ok && blockArg(block, slot, RI_TYPE_DOUBLE, &d))) *out = d.u.d;
    };
    auto word = [&](RtNat32 slot, RtType type, RtNat32 *out) {
        if ((ok = ok && blockArg(block, slot, type, &d))) *out = d.u.n32;
    };
    auto matrix = [&](RtNat32 slot, RtMatrix out) {
        if ((ok = ok && blockArg(block, slot, RI_TYPE_GENERICPTR, &d) && d.u.ptr))
            std::memcpy(out, d.u.ptr, sizeof(RtMatrix));
    };
    switch (t) {
    case 1:
    case 4: {
        const RtType pt = t == 1 ? RI_TYPE_POINT : RI_TYPE_DOUBLEPOINT;
        const RtType vt = t == 1 ? RI_TYPE_VECTOR : RI_TYPE_DOUBLEVECTOR;
        vec3(0, pt, a->from), vec3(1, pt, a->to), vec3(2, vt, a->up);
        word(3, RI_TYPE_ENUM, &a->projection);
        real(4, &a->dimension);
        if (t == 4) vec3(5, vt, a->vpn), vec3(6, vt, a->vpr);
        break;
    }
    case 2: matrix(0, a->m0), matrix(1, a->m1); break;
    case 3:
        for (RtNat32 i = 0; i < 6; ++i) real(2 + i, &a->volume[i]);
        word(8, RI_TYPE_ENUM, &a->projection);
        word(9, RI_TYPE_BITFIELD, &a->glFlags);
        // The matrices are read only when the flags use them.
        if (ok && (a->glFlags & 1)) matrix(0, a->m0);
        if (ok && (a->glFlags & 2)) matrix(1, a->m1);
        break;
    default: break;
    }
    return ok;
}

// Evaluate entries (slots 2 and 3), run through the shader database with
// the instance's argument block: "interface data" names the view (its own
// record, whose data pointer leads to its live data; null: the current-view
// area), whose evaluation record is filled from the block's arguments.
template <RtViewType T> RtStatus evaluateEntry(void * /*prototype*/, void * /*globals*/, void *block) {
    RtData d;
    if (!blockArg(block, SLOT_DATA[T], RI_TYPE_GENERICPTR, &d)) return RI_ERR_BAD_ARG;
    ViewModuleState *s = viewState();
    RtViewData *view = d.u.ptr ? ((RtViewData *)d.u.ptr)->data : s ? &s->area : nullptr;
    if (!view) return RI_ERR_BAD_ARG;
    ViewArgs a{};
    if (T != 0 && !blockArgs(block, T, &a)) return RI_ERR_BAD_ARG;
    return viewEvaluateArgs(view, T, &a);
}

// The entry functions keep their types: the shader database calls slots 2
// and 3 as (prototype, globals, block) and the others as (block).
using BlockEntry = RtStatus (*)(void *);
using EvaluateEntry = RtStatus (*)(void *, void *, void *);
template <typename F> RtStatus setFunc(RtNat32 entry, F f) {
    RtData d{};
    d.type = RI_TYPE_FUNC;
    d.u.func = (RtFunc)f;
    return RiShaderSetEntry(entry, &d);
}

void define(RtViewType t, const ParamSpec *params, size_t n, bool uniforms, EvaluateEntry evaluate, BlockEntry init,
            BlockEntry release, BlockEntry upd) {
    const char *name = g_headers[t].name;
    RtHistory *h = RiHistoryCreate();
    if (!h) return;
    RiHistoryAddElement(h, reinterpret_cast<RtParameter *>(&g_headers[t]));
    RtCollection *p = RiCollectionCreate(PARAMS_NAMES[t]);
    if (p) addParams(p, params, n, VERSION);
    RtCollection *u = nullptr;
    if (uniforms) {
        u = RiCollectionCreate(UNIFORMS_NAMES[t]);
        const ParamSpec un[2] = {{"Unnamed", ptr(), 0, 0, 256}, {"Unnamed", ptr(), 1, 0, 256}};
        if (u) addParams(u, un, 2, 0);
    }
    RtShaderPrototype *before = RiShaderPrototypeGetCurrent();
    RtStatus st = RiShaderPrototypeCreate(RI_SHADER_CLASS_INTERFACE, h, p, nullptr, u);
    RtShaderPrototype *made = RiShaderPrototypeGetCurrent();
    if (!made || made == before) {
        // No prototype took the definitions: they end here.
        if (p) RiCollectionDestroy(p, destroyParameter);
        if (u) RiCollectionDestroy(u, destroyParameter);
        RiHistoryDestroy(h, nullptr);
        p = u = nullptr;
        h = nullptr;
        if (st == 0) st = RI_ERR_NO_MEMORY;
    }
    if (st == 0) {
        st |= setFunc(2, evaluate);
        st |= setFunc(3, evaluate);
        st |= setFunc(4, upd);
        st |= setFunc(5, init);
        st |= setFunc(6, release);
    }
    st = RiShaderPrototypeCommit(st);
    // Every instance starts with these flag words.
    static RtBitfield defaultFlags[8] = {0, 0, 4, 0x440023, 0, 0, 0, 0};
    if (RtShaderPrototype *proto = st == 0 ? RiShaderPrototypeFind(RI_SHADER_CLASS_INTERFACE, name) : nullptr) {
        RtData d{};
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = defaultFlags;
        RiShaderPrototypeSetArg(proto, "SMD:default flags", nullptr, &d);
    }
}

} // namespace

RtBoolean viewDefineInterfaces() {
    if (RiModuleIsInitialised(RI_MODULE_SHADDB, 0) != 0) return 0;
    const ParamSpec unknown[] = {
        {"interface class", num(RI_TYPE_NAT32, 0), 19, 0, 5},
        {"interface data", ptr(), 21, 0, 5},
    };
    const ParamSpec pinhole[] = {
        {"from", vec(RI_TYPE_POINT, 1, 0, 0), 22, 0, 1, Limit::Range},
        {"to", vec(RI_TYPE_POINT, 0, 0, 0), 23, 1008, 1, Limit::Range},
        {"up", vec(RI_TYPE_VECTOR, 0, 0, 1), 24, 0x17C87C0, 1, Limit::Range},
        {"projection", num(RI_TYPE_ENUM, 2), 25, 160, 1, Limit::Projection},
        {"view dimension", dbl(90.0), 26, 96, 1, Limit::Range, 0},
        {"interface class", num(RI_TYPE_NAT32, 0), 19, 0, 5},
        {"interface data", ptr(), 21, 0, 5},
    };
    const ParamSpec matrix[] = {
        {"world to screen", ptr(), 22, 0x17C88D0, 1},
        {"screen to world", ptr(), 23, 0, 1},
        {"interface class", num(RI_TYPE_NAT32, 0), 19, 0, 5},
        {"interface data", ptr(), 21, 0, 5},
    };
    const ParamSpec opengl[] = {
        {"model matrix", ptr(), 22, 0x17C8330, 1},
        {"projection matrix", ptr(), 23, 0, 1},
        {"left", dbl(-1.33333), 24, 0, 1},
        {"right", dbl(1.33333), 25, 0, 1},
        {"bottom", dbl(-1.0), 26, 0, 1},
        {"top", dbl(1.0), 27, 0, 1},
        {"near distance", dbl(1.0), 28, 0, 1, Limit::Range},
        {"far distance", dbl(1000.0), 29, 0, 1, Limit::Range},
        {"projection", num(RI_TYPE_ENUM, 2), 30, 0, 1, Limit::Projection},
        {"flags", num(RI_TYPE_BITFIELD, 7), 31, 0, 1},
        {"interface class", num(RI_TYPE_NAT32, 0), 19, 0, 5},
        {"interface data", ptr(), 21, 0, 5},
    };
    const ParamSpec general[] = {
        {"from", vec(RI_TYPE_DOUBLEPOINT, 1, 0, 0), 22, 0, 1, Limit::Range},
        {"to", vec(RI_TYPE_DOUBLEPOINT, 0, 0, 0), 23, 1008, 1, Limit::Range},
        {"up", vec(RI_TYPE_DOUBLEVECTOR, 0, 0, 1), 24, 288, 1, Limit::Range},
        {"projection", num(RI_TYPE_ENUM, 2), 25, 144, 1, Limit::Projection},
        {"screen size", dbl(2.0), 26, 80, 1, Limit::Range, 0.0001},
        {"vpn", vec(RI_TYPE_DOUBLEVECTOR, -1, 0, 0), 27, 0, 1, Limit::Range},
        {"vpr", vec(RI_TYPE_DOUBLEVECTOR, 0, 1, 0), 28, 336, 1, Limit::Range},
        {"interface class", num(RI_TYPE_NAT32, 0), 19, 0, 5},
        {"interface data", ptr(), 21, 0, 5},
    };
    // The results are not checked: a view whose prototype is missing keeps
    // its camera in its holder.
    define(4, general, 9, false, evaluateEntry<4>, initGeneral, freeNothing, updateCamera<SLOT_DATA[4]>);
    define(2, matrix, 4, true, evaluateEntry<2>, initMatrix, freeMatrixInstance, update<SLOT_DATA[2]>);
    define(3, opengl, 12, true, evaluateEntry<3>, initOpenGL, freeMatrixInstance, update<SLOT_DATA[3]>);
    define(1, pinhole, 7, false, evaluateEntry<1>, initPinhole, freeNothing, updateCamera<SLOT_DATA[1]>);
    define(0, unknown, 2, false, evaluateEntry<0>, initUnknown, freeNothing, update<SLOT_DATA[0]>);
    return RiShaderPrototypeFind(RI_SHADER_CLASS_INTERFACE, "pinhole view") ? 1 : 0;
}

namespace {
const char *const ARGS3[2][3] = {{"from", "to", "up"}, {"vpn", "vpr", nullptr}};
const char *const VOLUME[6] = {"left", "right", "bottom", "top", "near distance", "far distance"};

bool getArg(void *shader, const char *name, RtData *d) {
    *d = RtData{};
    return RiShaderGetArg((RtShader *)shader, name, d) == 0;
}
void getVec(void *shader, const char *name, double *out) {
    RtData d;
    if (getArg(shader, name, &d)) std::memcpy(out, d.u.dv, 3 * sizeof(double));
}
void getDouble(void *shader, const char *name, double *out) {
    RtData d;
    if (getArg(shader, name, &d) && d.type == RI_TYPE_DOUBLE) *out = d.u.d;
}
void getNat(void *shader, const char *name, RtNat32 *out) {
    RtData d;
    if (getArg(shader, name, &d)) *out = d.u.n32;
}
double *matrixArg(void *shader, const char *name) {
    RtData d;
    return getArg(shader, name, &d) && d.type == RI_TYPE_GENERICPTR ? (double *)d.u.ptr : nullptr;
}
RtStatus setArg(void *shader, const char *name, RtType type, const void *v, size_t size) {
    const RtData d = value(type, v, size);
    return RiShaderSetArg((RtShader *)shader, name, &d);
}
} // namespace

void viewPullArgs(ViewHolder *h, RtViewType t) {
    if (!h || !h->shader) return;
    ViewArgs &a = h->args;
    void *s = h->shader;
    switch (t) {
    case 1:
    case 4:
        getVec(s, ARGS3[0][0], a.from), getVec(s, ARGS3[0][1], a.to), getVec(s, ARGS3[0][2], a.up);
        getNat(s, "projection", &a.projection);
        getDouble(s, t == 1 ? "view dimension" : "screen size", &a.dimension);
        if (t == 4) getVec(s, ARGS3[1][0], a.vpn), getVec(s, ARGS3[1][1], a.vpr);
        break;
    case 2:
    case 3: {
        const char *m0 = t == 2 ? "world to screen" : "model matrix";
        const char *m1 = t == 2 ? "screen to world" : "projection matrix";
        if (const double *m = matrixArg(s, m0)) std::memcpy(a.m0, m, sizeof(RtMatrix));
        if (const double *m = matrixArg(s, m1)) std::memcpy(a.m1, m, sizeof(RtMatrix));
        if (t == 3) {
            for (int i = 0; i < 6; ++i) getDouble(s, VOLUME[i], &a.volume[i]);
            getNat(s, "projection", &a.projection);
            getNat(s, "flags", &a.glFlags);
        }
        break;
    }
    default: break;
    }
}

RtStatus viewPushArgs(ViewHolder *h, RtViewType t) {
    if (!h || !h->shader) return 0;
    const ViewArgs &a = h->args;
    void *s = h->shader;
    RtStatus st = 0;
    switch (t) {
    case 1:
    case 4: {
        const RtType pt = t == 1 ? RI_TYPE_POINT : RI_TYPE_DOUBLEPOINT;
        const RtType vt = t == 1 ? RI_TYPE_VECTOR : RI_TYPE_DOUBLEVECTOR;
        st |= setArg(s, "from", pt, a.from, sizeof a.from);
        st |= setArg(s, "to", pt, a.to, sizeof a.to);
        st |= setArg(s, "up", vt, a.up, sizeof a.up);
        st |= setArg(s, "projection", RI_TYPE_ENUM, &a.projection, sizeof a.projection);
        st |= setArg(s, t == 1 ? "view dimension" : "screen size", RI_TYPE_DOUBLE, &a.dimension, sizeof a.dimension);
        if (t == 4) {
            st |= setArg(s, "vpn", vt, a.vpn, sizeof a.vpn);
            st |= setArg(s, "vpr", vt, a.vpr, sizeof a.vpr);
        }
        break;
    }
    case 2:
    case 3: {
        // The matrices are the instance's own: their contents are copied.
        double *m0 = matrixArg(s, t == 2 ? "world to screen" : "model matrix");
        double *m1 = matrixArg(s, t == 2 ? "screen to world" : "projection matrix");
        if (m0) std::memcpy(m0, a.m0, sizeof(RtMatrix));
        if (m1) std::memcpy(m1, a.m1, sizeof(RtMatrix));
        if (!m0 || !m1) st |= RI_ERR_BAD_ARG;
        if (t == 3) {
            for (int i = 0; i < 6; ++i) st |= setArg(s, VOLUME[i], RI_TYPE_DOUBLE, &a.volume[i], sizeof(double));
            st |= setArg(s, "projection", RI_TYPE_ENUM, &a.projection, sizeof a.projection);
            st |= setArg(s, "flags", RI_TYPE_BITFIELD, &a.glFlags, sizeof a.glFlags);
        }
        break;
    }
    default: break;
    }
    return st;
}

// A new interface of the shader's prototype with every argument value of the
// shader; a matrix argument (generic pointer) is copied into the new
// instance's own matrix rather than shared. Null on any failure.
extern "C" void *RiViewInterfaceDuplicate(void *shader) {
    RtShaderClass code = 0;
    const char *name = nullptr;
    RtNat32 count = 0;
    const char *const *names = nullptr;
    auto *source = (RtShader *)shader;
    if (!source || RiShaderEnquire(source, &code, &name, &count, &names) != 0 || !name) return nullptr;
    auto *copy = (RtShader *)RiInterfaceCreate(INTERFACE_CLASS, name);
    if (!copy) return nullptr;
    RtStatus st = 0;
    for (RtNat32 i = 0; i < count && names && st == 0; ++i) {
        RtData value{}, own{};
        st = RiShaderGetArg(source, names[i], &value);
        if (st != 0) break;
        if (value.type == RI_TYPE_GENERICPTR && value.u.ptr && RiShaderGetArg(copy, names[i], &own) == 0 &&
            own.type == RI_TYPE_GENERICPTR && own.u.ptr) {
            std::memcpy(own.u.ptr, value.u.ptr, sizeof(RtMatrix));
            continue;
        }
        st = RiShaderSetArg(copy, names[i], &value);
    }
    if (st != 0) {
        RiShaderDestroy(copy);
        return nullptr;
    }
    return copy;
}
