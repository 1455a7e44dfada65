// st_photo.cpp - the render style "photorealistic": it picks the advanced
// renderer, the ray-tracing core or the full ray tracer from its arguments
// and the modules present, and for the render sets the ray limits, the
// anti-aliasing and shading controls its arguments ask for; the postrender
// puts back exactly the controls the prerender changed.
#include "quarn/rishadesetup.h"
#include "quarn/rishslte.h"
#include "rishslte/slpattern.h"
#include "rishslte/stcontrol.h"

namespace {

using namespace sl;

// The cast lets handlers of different signatures share the one function type that Entries holds.
// It also switches off signature checking, so the compiler will not notice a handler put in the
// wrong slot.
#define F(f) ((RtFunc)(f))

// Argument positions.
enum : RtNat32 {
    // The order must match args[] in RiShaderDefineRenderStylePhotorealistic, since st::wordArg
    // and its relatives look values up by position. MAX_RAY_BOUNCES is 3 and args[3] is "max ray
    // bounces"; its id, 25, is a separate number.
    TRANSPARENCY,
    REFLECTIONS,
    ANTI_ALIASING,
    MAX_RAY_BOUNCES,
    MIN_RAY_CONTRIBUTION,
    ANTI_ALIAS_EDGES,
    TEXTURE_QUALITY,
    ANTI_ALIAS_REFLECTIONS,
    ANTI_ALIAS_SHADOWS,
    OVERRIDE_GLOBAL_BOUNCES,
    MAX_REFLECTIONS,
    MAX_REFRACTIONS,
    OVERSAMPLING_LEVEL,
    OVERRIDE_GLOBAL_CONTRIBUTION,
    MIN_REFLECTION_CONTRIBUTION,
    MIN_REFRACTION_CONTRIBUTION,
    NUMBER_OF_THREADS,
    CONTRACT_GEOMETRY,
    INTERFACE_CLASS,
    CAPABILITIES,
};

// Private value positions.
enum : RtNat32 {
    // The order must match uniformTypes in the define function, which declares one private value
    // for each position. Moving an entry here without moving its type there gives a value the
    // wrong declared type.
    CHANGED,              // the changed-controls mask
    SAVED_CONTRACT,       // 0x2000B
    SAVED_WORKERS,        // 0x520001
    SAVED_THRESHOLD,      // 0xC0014 x 100
    SAVED_REFLECTED_MIN,  // 0xC0018 x 100
    SAVED_REFRACTED_MIN,  // 0xC0019 x 100
    SAVED_DEPTH,          // 0xC0013
    SAVED_TRANSPARENCY,   // 0xC0017
    SAVED_REFRACTED,      // 0xC0016
    SAVED_REFLECTED,      // 0xC0015
    SAVED_AA_FLAGS,       // 0x5001C
    SAVED_SUPERSAMPLING,  // 0xC000E
    SAVED_SHADING_STATE,  // 0x50007
    FULL_RAY_TRACER,      // module 137 present
    MULTITHREADING,       // module 82 present
    // Receives the same value as FULL_RAY_TRACER in refreshPresence. Its slot keeps RENDERER at
    // position 16, where uniformTypes has RI_TYPE_EXECUTE.
    FULL_RAY_TRACER_2,
    RENDERER,             // the chosen execute id
};

// Controls and their bits in the changed-controls mask.
constexpr RtControlId CONTRACT = 0x2000Bu;
constexpr RtControlId WORKERS = 0x520001u;
constexpr RtControlId THRESHOLD = 0xC0014u;
constexpr RtControlId REFLECTED_MIN = 0xC0018u;
constexpr RtControlId REFRACTED_MIN = 0xC0019u;
constexpr RtControlId TRANSPARENCY_MIN = 0xC001Au;
constexpr RtControlId DEPTH = 0xC0013u;
constexpr RtControlId REFLECTED = 0xC0015u;
constexpr RtControlId REFRACTED = 0xC0016u;
constexpr RtControlId TRANSPARENCY_DEPTH = 0xC0017u;
constexpr RtControlId AA_FLAGS = 0x5001Cu;
constexpr RtControlId SUPERSAMPLING = 0xC000Eu;
constexpr RtControlId SHADING_STATE = 0x50007u;

// One bit stands for one saved value. TRANSPARENCY_MIN has no bit because it is written together
// with REFRACTED_MIN under BIT_REFRACTED_MIN. A mask of 0x120, for instance, tells the postrender
// to put back the transparency depth (0x20) and the general depth (0x100).
constexpr RtBitfield BIT_CONTRACT = 0x1, BIT_WORKERS = 0x2, BIT_THRESHOLD = 0x4, BIT_REFLECTED_MIN = 0x8,
                     BIT_REFRACTED_MIN = 0x10, BIT_TRANSPARENCY_DEPTH = 0x20, BIT_REFRACTED = 0x40,
                     BIT_REFLECTED = 0x80, BIT_DEPTH = 0x100, BIT_AA_FLAGS = 0x200, BIT_SUPERSAMPLING = 0x400,
                     BIT_SHADING_STATE = 0x800;

// These ids go to RiExecute through st::runRenderer. The three on this line also form the group
// for which the prerender takes 1, not 0, as the depth that switches a kind of ray off.
constexpr RtNat32 PREVIEW = 0x200001u, FULL = 0x200002u, INTERMEDIATE = 0x200004u;
constexpr RtNat32 RAY_TRACE_IMAGE = 0x880001u, FULL_RAY_TRACE = 0x890001u;
constexpr RtModuleId MODULE_MULTITHREADING = 82, MODULE_FULL_RAY_TRACER = 137;

// Stores the module lookups in the instance, so that later steps decide from one stored answer
// instead of asking again. Both the update and the prerender call it first, because what follows
// in each reads these values.
void refreshPresence(RtShaderArgBlock *b) {
    const bool full = st::present(MODULE_FULL_RAY_TRACER);
    st::setWord(b, MULTITHREADING, RI_TYPE_BOOLEAN, st::present(MODULE_MULTITHREADING));
    st::setWord(b, FULL_RAY_TRACER, RI_TYPE_BOOLEAN, full);
    st::setWord(b, FULL_RAY_TRACER_2, RI_TYPE_BOOLEAN, full);
}

// The mask with a bit added.
void mark(RtShaderArgBlock *b, RtBitfield bit) { st::markChanged(b, CHANGED, bit); }

// Saves a control and sets it to wanted (see st::adjustWord); the restore
// mask is CHANGED.
bool adjustWord(RtShaderArgBlock *b, RtControlId id, RtType type, RtNat32 saveAt, RtNat32 wanted, RtBitfield bit) {
    return st::adjustWord(b, CHANGED, id, type, saveAt, wanted, bit);
}

// Here wanted is a percentage while the control holds a fraction: 5.0 is written as 0.05, and an
// old 0.05 is saved as 5. When the control already agrees within rounding, neither it nor the
// control in also is written.
void adjustPercent(RtShaderArgBlock *b, RtControlId id, RtNat32 saveAt, double wanted, RtBitfield bit,
                   RtControlId also = 0) {
    st::adjustPercent(b, CHANGED, id, saveAt, wanted, bit, also);
}

// Returns the execute id and, on some paths, also sets the shading method and the AA_FLAGS
// control. It relies on refreshPresence having run and on SAVED_AA_FLAGS holding the current
// flags. aaPath reports the "anti aliasing" argument; aaStatus changes only if a write of the
// flags is tried.
RtNat32 choose(RtShaderArgBlock *b, bool *aaPath, RtStatus *aaStatus) {
    const bool transparency = st::flagArg(b, TRANSPARENCY);
    const RtNat32 threads = st::wordArg(b, NUMBER_OF_THREADS);
    const bool full = st::word(b, FULL_RAY_TRACER) != 0;
    *aaPath = st::flagArg(b, ANTI_ALIASING);
    // Without anti-aliasing the flags and the shading method stay as the prerender left them. Four
    // threads give RAY_TRACE_IMAGE whether or not module 82 is present; 0 or 1 thread gives
    // INTERMEDIATE with transparency and PREVIEW without.
    if (!*aaPath) {
        if (threads > 1) return RAY_TRACE_IMAGE;
        return transparency ? INTERMEDIATE : PREVIEW;
    }
    // The multithreaded full ray trace needs both modules and more than one thread. Returning here
    // leaves AA_FLAGS untouched, so the finer anti-aliasing arguments have no effect on this path.
    if (threads > 1 && full && st::word(b, MULTITHREADING)) return FULL_RAY_TRACE;
    // Without module 137 the edge, texture, reflection and shadow arguments are not consulted:
    // anti-aliasing then means the FULL renderer with shading method 2.
    if (!full) {
        RiShadingSetMethod(2);
        return FULL;
    }
    RtNat32 renderer = 0;
    RtBitfield flags = 0;
    bool quality = false;
    // Shadows outrank the other choices, so this must be tested first. The flags 0x75F are the
    // union of the texture bits 0xB and the reflection bits 0x754 used below.
    if (st::flagArg(b, ANTI_ALIAS_SHADOWS)) {
        renderer = FULL_RAY_TRACE;
        flags = 0x75F;
        quality = true;
    } else {
        // Edges take precedence over transparency in the choice of renderer. The texture and
        // reflection arguments below add flags but do not alter this choice.
        renderer = st::flagArg(b, ANTI_ALIAS_EDGES) ? FULL : transparency ? INTERMEDIATE : PREVIEW;
        if (st::wordArg(b, TEXTURE_QUALITY) == 1) {
            flags = 0xB;
            quality = true;
        }
        // The bits are added, not assigned, so a texture choice made above survives: 0xB | 0x754
        // gives 0x75F. That equals the shadow flags, but the renderer picked above is kept.
        if (st::flagArg(b, ANTI_ALIAS_REFLECTIONS)) {
            flags |= 0x754;
            quality = true;
        }
    }
    // The saved word is still the control's old value here, so equal flags need no write. A failed
    // write leaves the bit unmarked and passes its status out, which makes the prerender skip the
    // super-sampling step.
    if (flags != st::word(b, SAVED_AA_FLAGS)) {
        *aaStatus = st::writeWord(AA_FLAGS, RI_TYPE_BITFIELD, flags);
        if (*aaStatus == 0) mark(b, BIT_AA_FLAGS);
    }
    // Asking for edges alone does not count as quality and gives method 2; shadows, texture
    // quality 1 or reflections give method 3.
    RiShadingSetMethod(quality ? 3 : 2);
    return renderer;
}

} // namespace

extern "C" {

// The capabilities depend on an argument and on a module, so they are worked out again at each
// update. Only "anti aliasing" together with module 137 yields RI_STYLE_PHOTO_FULL.
void RiShaderRenderStylePhotorealisticUpdate(RtShaderArgBlock *b) {
    refreshPresence(b);
    const bool full = st::word(b, FULL_RAY_TRACER) != 0;
    st::setPredefined(b, CAPABILITIES, RI_TYPE_BITFIELD,
                      st::flagArg(b, ANTI_ALIASING) && full ? RI_STYLE_PHOTO_FULL : RI_STYLE_PHOTO);
}

// Decides the renderer first, because the super-sampling step and the depth for switched-off rays
// depend on it. Each control is saved before it is written and marked only after a successful
// write, so the early returns further down still leave a mask the postrender can act on.
void RiShaderRenderStylePhotorealisticPrerender(RtShaderArgBlock *b) {
    // The modules present decide the renderer: they are looked at afresh for
    // every render.
    refreshPresence(b);
    // 1. and 2.
    st::setWord(b, CHANGED, RI_TYPE_BITFIELD, 0);
    // This is the starting method. The paths in choose that do not set one themselves, such as
    // those without anti-aliasing, render with 0.
    RiShadingSetMethod(0);
    RtNat32 flags = 0;
    RtStatus aaStatus = st::readWord(AA_FLAGS, &flags) ? 0 : RI_ERR_FAILURE;
    // Must come before choose, which compares the wanted flags with this saved word to decide
    // whether to write.
    st::setWord(b, SAVED_AA_FLAGS, RI_TYPE_BITFIELD, aaStatus == 0 ? flags : 0);
    // 3. The renderer.
    bool aaPath = false;
    const RtNat32 renderer = choose(b, &aaPath, &aaStatus);
    // Execute runs this stored id and decides nothing itself, so the renderer that runs is the one
    // the controls below were prepared for.
    st::setWord(b, RENDERER, RI_TYPE_EXECUTE, renderer);
    // 4. The super-sampling factor (never for the full ray tracer).
    if (aaPath && aaStatus == 0) {
        RtNat32 v = 0;
        if (st::readWord(SUPERSAMPLING, &v)) {
            st::setWord(b, SAVED_SUPERSAMPLING, RI_TYPE_NAT32, v);
            const RtNat32 level = st::wordArg(b, OVERSAMPLING_LEVEL);
            // The write stands last in the condition, so it is tried only when the level differs
            // and the renderer allows it, and the bit is marked only when it returns 0.
            if (v != level && renderer != FULL_RAY_TRACE && st::writeWord(SUPERSAMPLING, RI_TYPE_NAT32, level) == 0)
                mark(b, BIT_SUPERSAMPLING);
        }
    }
    // 5. The depth that switches a kind of ray off: 1 for the advanced
    // renderers, 0 for the ray tracers.
    const RtNat32 off = renderer == PREVIEW || renderer == FULL || renderer == INTERMEDIATE ? 1 : 0;
    // 6. and 7.
    adjustWord(b, CONTRACT, RI_TYPE_BOOLEAN, SAVED_CONTRACT, st::wordArg(b, CONTRACT_GEOMETRY) ? 1 : 0, BIT_CONTRACT);
    // Without module 82 the worker control is neither read nor written, and the postrender applies
    // the same test.
    if (st::word(b, MULTITHREADING)) {
        // One thread is the calling thread alone: like 0, it asks for no
        // worker threads (-1), rather than one worker beside an idle caller.
        const RtNat32 threads = st::wordArg(b, NUMBER_OF_THREADS);
        // The control is signed but is compared and stored as a 32-bit word, in which -1 is
        // 0xFFFFFFFF. Four threads are written as 4.
        adjustWord(b, WORKERS, RI_TYPE_INT32, SAVED_WORKERS, threads <= 1 ? (RtNat32)-1 : threads, BIT_WORKERS);
    }
    // 8. to 10. The contribution thresholds.
    const double minimum = realAt(b, MIN_RAY_CONTRIBUTION);
    // With the override off, "min ray contribution" sets all the thresholds: 5.0 becomes 0.05 in
    // each. With it on and the default arguments, reflected rays get 5.0 as 0.05 and refracted
    // rays 0.05 as 0.0005.
    const bool overrideContribution = st::flagArg(b, OVERRIDE_GLOBAL_CONTRIBUTION);
    adjustPercent(b, THRESHOLD, SAVED_THRESHOLD, minimum, BIT_THRESHOLD);
    adjustPercent(b, REFLECTED_MIN, SAVED_REFLECTED_MIN,
                  overrideContribution ? realAt(b, MIN_REFLECTION_CONTRIBUTION) : minimum, BIT_REFLECTED_MIN);
    adjustPercent(b, REFRACTED_MIN, SAVED_REFRACTED_MIN,
                  overrideContribution ? realAt(b, MIN_REFRACTION_CONTRIBUTION) : minimum, BIT_REFRACTED_MIN,
                  TRANSPARENCY_MIN);
    // 11. and 12. The depths of general and reflected rays.
    const RtNat32 bounces = st::wordArg(b, MAX_RAY_BOUNCES);
    const bool overrideBounces = st::flagArg(b, OVERRIDE_GLOBAL_BOUNCES);
    adjustWord(b, DEPTH, RI_TYPE_NAT32, SAVED_DEPTH, bounces, BIT_DEPTH);
    // The "reflections" switch wins over the override. By default the depth is the 6 general
    // bounces; with the override on it is the 3 of "max reflections"; with reflections off it is 1
    // or 0, depending on the renderer.
    const RtNat32 reflected =
        !st::flagArg(b, REFLECTIONS) ? off : overrideBounces ? st::wordArg(b, MAX_REFLECTIONS) : bounces;
    adjustWord(b, REFLECTED, RI_TYPE_NAT32, SAVED_REFLECTED, reflected, BIT_REFLECTED);
    // 13. and 14. The depths of refracted and transparency rays.
    RtNat32 transparencyDepth = 0, refracted = 0;
    // Both controls are read before either is written, so if one read fails neither is changed.
    // The return also skips the shading state below; changes made earlier are already marked and
    // will be undone.
    if (!st::readWord(TRANSPARENCY_DEPTH, &transparencyDepth) || !st::readWord(REFRACTED, &refracted)) return;
    st::setWord(b, SAVED_TRANSPARENCY, RI_TYPE_NAT32, transparencyDepth);
    st::setWord(b, SAVED_REFRACTED, RI_TYPE_NAT32, refracted);
    const bool transparency = st::flagArg(b, TRANSPARENCY);
    // One depth serves both refracted and transparency rays, chosen in the same way as the
    // reflected depth but from "max refractions". Each control is compared and marked separately,
    // since only one of them may differ.
    const RtNat32 wanted = !transparency ? off : overrideBounces ? st::wordArg(b, MAX_REFRACTIONS) : bounces;
    if (refracted != wanted && st::writeWord(REFRACTED, RI_TYPE_NAT32, wanted) == 0) mark(b, BIT_REFRACTED);
    if (transparencyDepth != wanted && st::writeWord(TRANSPARENCY_DEPTH, RI_TYPE_NAT32, wanted) == 0)
        mark(b, BIT_TRANSPARENCY_DEPTH);
    // The shading state is cleared only for a render without transparency. If it is already 0
    // nothing is written or marked.
    if (!transparency) {
        RtNat32 shading = 0;
        if (!st::readWord(SHADING_STATE, &shading)) return;
        st::setWord(b, SAVED_SHADING_STATE, RI_TYPE_BITFIELD, shading);
        if (shading != 0 && st::writeWord(SHADING_STATE, RI_TYPE_BITFIELD, 0) == 0) mark(b, BIT_SHADING_STATE);
    }
}

// Returns 0 even when the renderer fails; st::runRenderer hands a non-zero answer to the running
// style's status instead.
RtStatus RiShaderRenderStylePhotorealisticExecute(RtShaderPrototype *, RtShadingGlobals *, RtShaderArgBlock *b) {
    st::runRenderer(st::word(b, RENDERER));
    return 0;
}

// Restores by the mask alone, so a control that already had the wanted value, or whose write
// failed, is left alone. The mask is not cleared here; the next prerender resets it before marking
// anything.
void RiShaderRenderStylePhotorealisticPostrender(RtShaderArgBlock *b) {
    const RtBitfield changed = st::word(b, CHANGED);
    if (changed & BIT_CONTRACT) st::writeWord(CONTRACT, RI_TYPE_BOOLEAN, st::word(b, SAVED_CONTRACT));
    // MULTITHREADING is read again because an update may have refreshed it since the prerender; if
    // module 82 has gone, its control is not written.
    if ((changed & BIT_WORKERS) && st::word(b, MULTITHREADING))
        st::writeWord(WORKERS, RI_TYPE_INT32, st::word(b, SAVED_WORKERS));
    // Thresholds were saved times 100, so they are scaled back: a saved 5 is written as 0.05.
    if (changed & BIT_REFLECTED_MIN) st::writeReal(REFLECTED_MIN, st::real(b, SAVED_REFLECTED_MIN) * 0.01);
    if (changed & BIT_REFRACTED_MIN) {
        st::writeReal(REFRACTED_MIN, st::real(b, SAVED_REFRACTED_MIN) * 0.01);
        st::writeReal(TRANSPARENCY_MIN, st::real(b, SAVED_REFRACTED_MIN) * 0.01);
    }
    if (changed & BIT_THRESHOLD) st::writeReal(THRESHOLD, st::real(b, SAVED_THRESHOLD) * 0.01);
    if (changed & BIT_REFLECTED) st::writeWord(REFLECTED, RI_TYPE_NAT32, st::word(b, SAVED_REFLECTED));
    if (changed & BIT_REFRACTED) st::writeWord(REFRACTED, RI_TYPE_NAT32, st::word(b, SAVED_REFRACTED));
    if (changed & BIT_TRANSPARENCY_DEPTH)
        st::writeWord(TRANSPARENCY_DEPTH, RI_TYPE_NAT32, st::word(b, SAVED_TRANSPARENCY));
    if (changed & BIT_DEPTH) st::writeWord(DEPTH, RI_TYPE_NAT32, st::word(b, SAVED_DEPTH));
    if (changed & BIT_AA_FLAGS) st::writeWord(AA_FLAGS, RI_TYPE_BITFIELD, st::word(b, SAVED_AA_FLAGS));
    if (changed & BIT_SUPERSAMPLING) st::writeWord(SUPERSAMPLING, RI_TYPE_NAT32, st::word(b, SAVED_SUPERSAMPLING));
    if (changed & BIT_SHADING_STATE) st::writeWord(SHADING_STATE, RI_TYPE_BITFIELD, st::word(b, SAVED_SHADING_STATE));
}

// Sets only the interface class. The capabilities depend on arguments and modules and are filled
// in by the update.
void RiShaderRenderStylePhotorealisticInitialise(RtShaderArgBlock *b) {
    st::setPredefined(b, INTERFACE_CLASS, RI_TYPE_NAT32, RI_INTERFACE_RENDER_STYLE);
}

RtStatus RiShaderDefineRenderStylePhotorealistic(void) {
    static RtShaderVersionHeader identity;
    static const RtBitfield flags[8] = {0, 0, 4, 0x440023, 0, 0, 0, 0};
    static const RtNat32 qualities[] = {0, 1};
    constexpr RtVersion V = st::VERSION_STYLE;
    // "At least 0": the upper limit is stored as 10000000 and not enforced.
    const Constraint count{Constraint::RANGE, 0, 10000000, true, false};
    const Constraint percent = between(0, 100);
    // These three helpers fix the kind, the version and the value type, so that the table below
    // shows only what differs: name, default, id and, for numbers, the limits.
    auto flag = [](const char *name, RtBoolean def, RtNat32 id) {
        return own(KIND_USER, RI_TYPE_BOOLEAN, name, integer(RI_TYPE_BOOLEAN, def), id, none(), none(), V);
    };
    auto number = [](const char *name, RtNat32 def, RtNat32 id, Constraint c) {
        return own(KIND_USER, RI_TYPE_NAT32, name, integer(RI_TYPE_NAT32, def), id, c, none(), V);
    };
    auto fraction = [](const char *name, double def, RtNat32 id, Constraint c) {
        return own(KIND_USER, RI_TYPE_FLOAT, name, real(def), id, c, none(), V);
    };
    // The place in this table is the position used by the first enum. The ids of the style's own
    // arguments run from 22 to 39, each 22 more than its position.
    const Arg args[] = {
        flag("transparency", RI_TRUE, 22),
        flag("reflections", RI_TRUE, 23),
        flag("anti aliasing", RI_FALSE, 24),
        number("max ray bounces", 6, 25, count),
        fraction("min ray contribution", 5.0, 26, percent),
        flag("anti alias edges", RI_FALSE, 27),
        own(KIND_USER, RI_TYPE_ENUM, "texture quality", integer(RI_TYPE_ENUM, 0), 28, oneOf(2, qualities), none(), V),
        flag("anti alias reflections", RI_FALSE, 29),
        flag("anti alias shadows", RI_FALSE, 30),
        flag("override global bounces", RI_FALSE, 31),
        number("max reflections", 3, 32, count),
        number("max refractions", 3, 33, count),
        number("oversampling level", 1, 34, between(1, 16)),
        flag("override global contribution", RI_FALSE, 35),
        fraction("min reflection ray contribution", 5.0, 36, percent),
        fraction("min refraction ray contribution", 0.05, 37, percent),
        number("number of threads", 0, 38, count),
        flag("contract geometry", RI_TRUE, 39),
        built(RiShaderParamCreateInterfaceClass),
        built(RiShaderParamCreateCapabilities),
    };
    // One type for each entry of the private value enum, in the same order. The worker count at
    // position 2 is RI_TYPE_INT32 because it can be -1.
    static const RtType uniformTypes[] = {
        RI_TYPE_BITFIELD, RI_TYPE_BOOLEAN, RI_TYPE_INT32,   RI_TYPE_FLOAT,   RI_TYPE_FLOAT,   RI_TYPE_FLOAT,
        RI_TYPE_NAT32,    RI_TYPE_NAT32,   RI_TYPE_NAT32,   RI_TYPE_NAT32,   RI_TYPE_NAT32,   RI_TYPE_NAT32,
        RI_TYPE_BITFIELD, RI_TYPE_BOOLEAN, RI_TYPE_BOOLEAN, RI_TYPE_BOOLEAN, RI_TYPE_EXECUTE,
    };
    constexpr RtNat32 UNIFORMS = sizeof uniformTypes / sizeof uniformTypes[0];
    Arg uniforms[UNIFORMS];
    st::unnamedUniforms(uniformTypes, UNIFORMS, uniforms);
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_INTERFACE;
    s.name = "photorealistic";
    s.args = args;
    s.argCount = sizeof args / sizeof args[0];
    s.uniforms = uniforms;
    s.uniformCount = UNIFORMS;
    s.defaultFlags = flags;
    // The first two slots share Execute. Setting and restoring are left to the prerender and
    // postrender slots, so Execute itself touches no control.
    s.entries = Entries{RiShaderRenderStylePhotorealisticExecute, RiShaderRenderStylePhotorealisticExecute,
                        nullptr,
                        nullptr,
                        F(RiShaderRenderStylePhotorealisticUpdate),
                        F(RiShaderRenderStylePhotorealisticPrerender),
                        F(RiShaderRenderStylePhotorealisticPostrender),
                        F(RiShaderRenderStylePhotorealisticInitialise),
                        F(RiShaderNoOp)};
    s.shadeSlots = true;
    s.version = V;
    return define(s);
}

} // extern "C"
