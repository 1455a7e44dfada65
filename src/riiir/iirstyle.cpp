// iirstyle.cpp - the render style "IIR" and the vertex shader "IIR".
//
// The style asks for incremental re-rendering: its prerender chooses between
// a cache render and a regeneration of the current IIR object and sets the
// ray-depth, threshold, progress and object settings the render needs; its
// execute runs the module's execute id; its postrender puts back exactly
// what the prerender changed. The vertex shader "IIR" is the default vertex
// shader while the module's hooks are in: it calls the module's current
// vertex hook (capture, capture into child or restore).
//
// Also here: the shared builders of unnamed Boolean and Nat32 uniforms.
#include "quarn/riiir.h"
#include "quarn/riitface.h"
#include "quarn/rishadesetup.h"
#include "quarn/rishslte.h"
#include "riiir/iircache.h"
#include "riiir/iirint.h"
#include "rishslte/slpattern.h"
#include "rishslte/stcontrol.h"


namespace {

using namespace sl;

// Casts a handler to the generic RtFunc so that handlers with different signatures fit the entry
// slots. The cast removes the compiler's signature check, so a handler put in the wrong slot still
// compiles.
#define F(f) ((RtFunc)(f))

constexpr RtVersion VERSION_VERTEX = 0x07010300u;

// Parameter positions.
enum : RtNat32 {
    // These are indices into the args table in RiShaderDefineRenderStyleIIR, so both lists must
    // keep the same order. They are not the parameter ids: TRANSPARENCY is position 0 here, while
    // its id in the table is 22.
    TRANSPARENCY,
    REFLECTIONS,
    REGENERATE_CACHE,
    MAX_RAY_BOUNCES,
    MIN_RAY_CONTRIBUTION,
    IIR_RAY_TRACING,
    USE_LIGHT_GROUPS,
    USE_GEOMETRY_GROUPS,
    TEXTURE_QUALITY,
    IIR_MEMORY_LIMIT,
    OVERRIDE_GLOBAL_BOUNCES,
    MAX_REFLECTIONS,
    MAX_REFRACTIONS,
    OVERRIDE_GLOBAL_CONTRIBUTION,
    MIN_REFLECTION_CONTRIBUTION,
    MIN_REFRACTION_CONTRIBUTION,
    INTERRUPT_FREQUENCY,
    INITIAL_INTERRUPT,
    PROGRESS_FREQUENCY,
    INITIAL_PROGRESS,
    CONTRACT_GEOMETRY,
    REGENERATE_FLAGS,
    INTERFACE_CLASS,
    CAPABILITIES,
};

// Uniform positions (equal to their ids).
enum : RtNat32 {
    // The order must match uniformTypes in RiShaderDefineRenderStyleIIR, entry by entry.
    // U_LAST_OBJECT and U_INTERRUPTED carry information from one frame to the next: the prerender
    // reads what the previous prerender and execute left in them.
    U_EXECUTE,          // the chosen execute id
    U_MODULE,           // module 114 present
    U_LAST_OBJECT,      // the IIR object of the last execute
    U_OBJECT,           // the current IIR object at this prerender
    U_CHANGED,          // restore mask
    U_FULL_RAY_TRACER,  // module 137 present
    U_NEVER_REGENERATE, // "regenerate cache" is 1
    U_AUTO_REGENERATE,  // "regenerate cache" is 0
    U_INTERRUPTED,      // the last cache render was interrupted
    U_TWICE,            // "regenerate flags" has 2 and 4
    U_SAVED_C0017,
    U_SAVED_C0016,
    U_SAVED_C0015,
    U_SAVED_MEMORY_LIMIT, // object setting 5
    U_SAVED_RAY_TRACING,  // object setting 1, negated
    U_SAVED_LIGHT_GROUPS, // object setting 3
    U_SAVED_TAG_SHARE,    // 0x2000A
    U_SAVED_CONTRACT,     // 0x2000B
    U_SAVED_INITIAL_PROGRESS,
    U_SAVED_PROGRESS_FREQUENCY,
    U_SAVED_INITIAL_INTERRUPT,
    U_SAVED_INTERRUPT_FREQUENCY,
    U_SAVED_BOUNCES, // object setting 2
    U_SAVED_C0014,   // x 100
    U_SAVED_C0018,   // x 100
    U_SAVED_C0019,   // x 100
    U_SAVED_AA_FLAGS,
    U_SAVED_SHADOW_FLAGS,
    U_SAVED_REGENERATE_FLAGS,
    // Must stay last, because it sizes both the type table and the array of uniform descriptions.
    UNIFORM_COUNT
};

// Controls and object settings the prerender may change, and their bits in
// the restore mask.
constexpr RtControlId DEPTH_REFLECTED = 0xC0015u, DEPTH_REFRACTED = 0xC0016u, DEPTH_TRANSPARENCY = 0xC0017u;
constexpr RtControlId THRESHOLD = 0xC0014u, THRESHOLD_REFLECTED = 0xC0018u, THRESHOLD_REFRACTED = 0xC0019u,
                      THRESHOLD_TRANSPARENCY = 0xC001Au;
constexpr RtControlId SHADOW_FLAGS = 0x50007u, AA_FLAGS = 0x5001Cu;
constexpr RtControlId TAG_SHARE = 0x2000Au, CONTRACT = 0x2000Bu;

// One bit for each saved value. A set bit means that the prerender really changed something and
// the postrender has to undo it. BIT_C0019 covers two controls, the refracted and the transparency
// threshold, which are changed as a pair.
constexpr RtBitfield BIT_C0017 = 0x1, BIT_C0016 = 0x2, BIT_C0015 = 0x4, BIT_MEMORY_LIMIT = 0x8, BIT_BOUNCES = 0x10,
                     BIT_LIGHT_GROUPS = 0x20, BIT_TAG_SHARE = 0x40, BIT_RAY_TRACING = 0x80, BIT_CONTRACT = 0x100,
                     BIT_INITIAL_PROGRESS = 0x200, BIT_INITIAL_INTERRUPT = 0x400, BIT_PROGRESS_FREQUENCY = 0x800,
                     BIT_INTERRUPT_FREQUENCY = 0x1000, BIT_C0014 = 0x2000, BIT_C0018 = 0x4000, BIT_C0019 = 0x8000,
                     BIT_AA_FLAGS = 0x10000, BIT_SHADOW_FLAGS = 0x20000, BIT_REGENERATE_FLAGS = 0x40000;

constexpr RtModuleId MODULE_FULL_RAY_TRACER = 137;
constexpr RtBitfield AA_FLAGS_WANTED = 11;

void mark(RtShaderArgBlock *b, RtBitfield bit) { st::markChanged(b, U_CHANGED, bit); }

// Saves a control and sets it to wanted (see st::adjustWord); the restore
// mask is U_CHANGED.
void adjustWord(RtShaderArgBlock *b, RtControlId id, RtType type, RtNat32 saveAt, RtNat32 wanted, RtBitfield bit,
                bool always = false) {
    st::adjustWord(b, U_CHANGED, id, type, saveAt, wanted, bit, always);
}

// Works in percent, whereas the controls hold fractions: a saved 5.0 goes back as 0.05 in the
// postrender. The control given as "also" has no saved value or bit of its own; it shares those of
// id.
void adjustPercent(RtShaderArgBlock *b, RtControlId id, RtNat32 saveAt, double wanted, RtBitfield bit,
                   RtControlId also = 0) {
    st::adjustPercent(b, U_CHANGED, id, saveAt, wanted, bit, also);
}

// Object settings, as the controls above.
bool readSetting(RtIIRObject *o, RtNat32 index, RtNat32 *value) {
    // On failure *value is left untouched, so callers must test the result before using it.
    RtData d{};
    if (RiIIRObjectGetControl(o, index, &d) != 0) return false;
    *value = d.u.n32;
    return true;
}

// The value travels in u.n32 for Boolean settings as well as for Nat32 ones. Zero means success,
// which adjustSetting requires before it marks the setting as changed.
RtStatus writeSetting(RtIIRObject *o, RtNat32 index, RtType type, RtNat32 value) {
    RtData d{};
    d.type = type;
    d.u.n32 = value;
    return RiIIRObjectSetControl(o, index, &d);
}

void adjustSetting(RtShaderArgBlock *b, RtIIRObject *o, RtNat32 index, RtType type, RtNat32 saveAt, RtNat32 wanted,
                   RtBitfield bit, bool negateSaved = false) {
    // The old value is saved even if it already equals the wanted one, but the bit is set only
    // after a differing value was written successfully. If the read fails, nothing is saved,
    // written or marked, and the postrender leaves the setting alone.
    RtNat32 v = 0;
    if (!readSetting(o, index, &v)) return;
    // With negateSaved the uniform holds the opposite of the setting: a "no ray tracing" of 0 is
    // saved as 1. The postrender has to invert it again.
    st::setWord(b, saveAt, type, negateSaved ? (v ? 0u : 1u) : v);
    if (v != wanted && writeSetting(o, index, type, wanted) == 0) mark(b, bit);
}

RtIIRObject *currentObject() { return RiIIRObjectGet(); }

// The test answers with a status, so zero means that the object can be regenerated.
bool regenerationPossible(RtIIRObject *o) { return riIIRRegenerationTest(o) == 0; }

// The vertex shader's shading entries: the module's current vertex hook.
RtStatus vertexEntry(void *userData, RtShadingGlobals *g, void *argument, void *vertex) {
    // The hook is looked up on each call, so the module can switch between hooks without creating
    // another shader instance. With no record or no hook the vertex is left as it is and 0 is
    // returned.
    RtIIRState *s = iir::state();
    if (!s || !s->vertexHook) return 0;
    return s->vertexHook(s, userData, g, argument, vertex);
}

} // namespace

extern "C" {

// Derives private flags from the parameters and from which modules are present. The execute
// depends on U_TWICE, which is set only here, so an edited "regenerate flags" changes the number
// of passes only once this has run.
void RiShaderRenderStyleIIRUpdate(RtShaderArgBlock *b) {
    const RtNat32 regenerate = st::wordArg(b, REGENERATE_CACHE);
    const RtNat32 flags = st::wordArg(b, REGENERATE_FLAGS);
    st::setWord(b, U_MODULE, RI_TYPE_BOOLEAN, st::present(RI_MODULE_IIR));
    st::setWord(b, U_FULL_RAY_TRACER, RI_TYPE_BOOLEAN, st::present(MODULE_FULL_RAY_TRACER));
    st::setWord(b, U_NEVER_REGENERATE, RI_TYPE_BOOLEAN, regenerate == 1);
    st::setWord(b, U_AUTO_REGENERATE, RI_TYPE_BOOLEAN, regenerate == 0);
    // Both bits are required: 6 and 7 ask for two passes, while 2 or 4 alone does not.
    st::setWord(b, U_TWICE, RI_TYPE_BOOLEAN, (flags & 6u) == 6u);
}

// Gives the last two parameters of the table their fixed values. They are made there by shared
// builders, without a default of this style's own.
void RiShaderRenderStyleIIRInitialise(RtShaderArgBlock *b) {
    st::setPredefined(b, INTERFACE_CLASS, RI_TYPE_NAT32, RI_INTERFACE_RENDER_STYLE);
    st::setPredefined(b, CAPABILITIES, RI_TYPE_BITFIELD, 0x48u);
}

void RiShaderRenderStyleIIRPrerender(RtShaderArgBlock *b) {
    // Cleared before any early return. The postrender acts on this mask alone, and bits left from
    // the previous frame would make it write outdated values into the controls.
    st::setWord(b, U_CHANGED, RI_TYPE_BITFIELD, 0);
    // Back to method 0 first, so that a frame without the full ray tracer, or with another texture
    // quality, does not inherit the method 3 chosen further down in an earlier frame.
    RiShadingSetMethod(0);
    if (!st::present(RI_MODULE_IIR)) return;
    RtIIRObject *o = currentObject();
    // Stored before the null test, so that the postrender sees the null too and skips the object
    // settings.
    st::setAddress(b, U_OBJECT, o);
    if (!o) {
        // A null last object makes the execute return without rendering, and it keeps the next
        // prerender from regenerating, since no current object can equal it.
        st::setAddress(b, U_LAST_OBJECT, nullptr);
        return;
    }
    const bool transparency = st::flagArg(b, TRANSPARENCY);
    const bool overrideBounces = st::flagArg(b, OVERRIDE_GLOBAL_BOUNCES);
    // With the default values the reflected depth is 5 from "max ray bounces"; with the override
    // on it is 3 from "max reflections"; with reflections off it is 1, whatever the override says.
    const RtNat32 bounces = st::wordArg(b, MAX_RAY_BOUNCES);
    // Ray depths of the reflected kind, the thresholds, then the refracted
    // and transparency kinds.
    const RtNat32 reflected =
        !st::flagArg(b, REFLECTIONS) ? 1 : overrideBounces ? st::wordArg(b, MAX_REFLECTIONS) : bounces;
    adjustWord(b, DEPTH_REFLECTED, RI_TYPE_NAT32, U_SAVED_C0015, reflected, BIT_C0015);
    // The contribution parameters are percentages from 0 to 100. Without the override this single
    // minimum serves the general, reflected, refracted and transparency thresholds; with it, only
    // the general threshold still uses it.
    const double minimum = realAt(b, MIN_RAY_CONTRIBUTION);
    const bool overrideContribution = st::flagArg(b, OVERRIDE_GLOBAL_CONTRIBUTION);
    adjustPercent(b, THRESHOLD, U_SAVED_C0014, minimum, BIT_C0014);
    adjustPercent(b, THRESHOLD_REFLECTED, U_SAVED_C0018,
                  overrideContribution ? realAt(b, MIN_REFLECTION_CONTRIBUTION) : minimum, BIT_C0018);
    adjustPercent(b, THRESHOLD_REFRACTED, U_SAVED_C0019,
                  overrideContribution ? realAt(b, MIN_REFRACTION_CONTRIBUTION) : minimum, BIT_C0019,
                  THRESHOLD_TRANSPARENCY);
    // Same choice as for reflections, but governed by "transparency". The result goes to both the
    // refracted and the transparency depth, each with its own saved value and bit, so that one can
    // be restored without the other.
    const RtNat32 refracted = !transparency ? 1 : overrideBounces ? st::wordArg(b, MAX_REFRACTIONS) : bounces;
    adjustWord(b, DEPTH_REFRACTED, RI_TYPE_NAT32, U_SAVED_C0016, refracted, BIT_C0016, !transparency);
    adjustWord(b, DEPTH_TRANSPARENCY, RI_TYPE_NAT32, U_SAVED_C0017, refracted, BIT_C0017, !transparency);
    // Without transparency the shadow flags are set to 0 as well. The old word is saved first, and
    // the bit is set only if it was nonzero and the write succeeded; a control that cannot be read
    // is left out altogether.
    if (!transparency) {
        RtNat32 shadow = 0;
        if (st::readWord(SHADOW_FLAGS, &shadow)) {
            st::setWord(b, U_SAVED_SHADOW_FLAGS, RI_TYPE_BITFIELD, shadow);
            if (shadow != 0 && st::writeWord(SHADOW_FLAGS, RI_TYPE_BITFIELD, 0) == 0) mark(b, BIT_SHADOW_FLAGS);
        }
    }
    adjustWord(b, TAG_SHARE, RI_TYPE_BOOLEAN, U_SAVED_TAG_SHARE, st::flagArg(b, USE_GEOMETRY_GROUPS) ? 1 : 0,
               BIT_TAG_SHARE);
    adjustWord(b, CONTRACT, RI_TYPE_BOOLEAN, U_SAVED_CONTRACT, st::flagArg(b, CONTRACT_GEOMETRY) ? 1 : 0,
               BIT_CONTRACT);
    // The control must hold the parameter's value before the execute runs, because the first pass
    // uses it as it stands. The execute narrows it for a second pass and then puts this same value
    // back.
    adjustWord(b, RI_CONTROL_IIR_REGENERATE_FLAGS, RI_TYPE_BITFIELD, U_SAVED_REGENERATE_FLAGS,
               st::wordArg(b, REGENERATE_FLAGS), BIT_REGENERATE_FLAGS);
    // This and the next three controls end up in the module's record, where progressBegin uses
    // them to preload its row counters. They therefore have to be set before the render starts.
    adjustWord(b, RI_CONTROL_IIR_INITIAL_PROGRESS, RI_TYPE_NAT32, U_SAVED_INITIAL_PROGRESS,
               st::wordArg(b, INITIAL_PROGRESS), BIT_INITIAL_PROGRESS);
    adjustWord(b, RI_CONTROL_IIR_PROGRESS_FREQUENCY, RI_TYPE_NAT32, U_SAVED_PROGRESS_FREQUENCY,
               st::wordArg(b, PROGRESS_FREQUENCY), BIT_PROGRESS_FREQUENCY);
    adjustWord(b, RI_CONTROL_IIR_INITIAL_INTERRUPT, RI_TYPE_NAT32, U_SAVED_INITIAL_INTERRUPT,
               st::wordArg(b, INITIAL_INTERRUPT), BIT_INITIAL_INTERRUPT);
    adjustWord(b, RI_CONTROL_IIR_INTERRUPT_FREQUENCY, RI_TYPE_NAT32, U_SAVED_INTERRUPT_FREQUENCY,
               st::wordArg(b, INTERRUPT_FREQUENCY), BIT_INTERRUPT_FREQUENCY);
    // From here on the values belong to the IIR object and not to the global controls, so they are
    // restored through the object pointer kept in U_OBJECT. The bounce limit is "max ray bounces"
    // even when the override is on.
    adjustSetting(b, o, RI_IIR_MAX_RAY_BOUNCES, RI_TYPE_NAT32, U_SAVED_BOUNCES, bounces, BIT_BOUNCES);
    // The parameter says "ray tracing" and the setting says "no ray tracing", so the wanted value
    // is inverted: on writes 0, off writes 1. The saved copy is inverted likewise, to read in the
    // parameter's sense.
    adjustSetting(b, o, RI_IIR_NO_RAY_TRACING, RI_TYPE_BOOLEAN, U_SAVED_RAY_TRACING,
                  st::flagArg(b, IIR_RAY_TRACING) ? 0u : 1u, BIT_RAY_TRACING, true);
    adjustSetting(b, o, RI_IIR_USE_LIGHT_GROUPS, RI_TYPE_BOOLEAN, U_SAVED_LIGHT_GROUPS,
                  st::flagArg(b, USE_LIGHT_GROUPS) ? 1u : 0u, BIT_LIGHT_GROUPS);
    adjustSetting(b, o, RI_IIR_MEMORY_LIMIT, RI_TYPE_NAT32, U_SAVED_MEMORY_LIMIT, st::wordArg(b, IIR_MEMORY_LIMIT),
                  BIT_MEMORY_LIMIT);
    // 1. and 2. A cache render, or a regeneration of the same object.
    RtNat32 execute = transparency ? RI_EXECUTE_IIR_INTERMEDIATE : RI_EXECUTE_IIR_PREVIEW;
    const RtNat32 regenerate = st::wordArg(b, REGENERATE_CACHE);
    // Regeneration needs the same object as last time and a last cache render that was not
    // interrupted, since an interrupted one leaves the cache incomplete. Then 2 regenerates
    // without asking, 0 asks the regeneration test first and 1 never regenerates. On the first
    // frame the last object is not yet o, so a cache render is chosen.
    if (regenerate != 1 && !st::word(b, U_INTERRUPTED) && st::address(b, U_LAST_OBJECT) == o &&
        (regenerate == 2 || regenerationPossible(o)))
        execute = RI_EXECUTE_IIR_REGENERATE;
    st::setWord(b, U_EXECUTE, RI_TYPE_EXECUTE, execute);
    // Must follow the comparison above. Stored earlier, it would make every object look like the
    // one of the last frame, and a new object could be regenerated without ever having been
    // rendered.
    st::setAddress(b, U_LAST_OBJECT, o);
    // 3. Anti-aliasing flags with the full ray tracer.
    if (st::present(MODULE_FULL_RAY_TRACER)) {
        // Texture quality matters only while the full ray tracer is present; without it the method
        // stays at the 0 set at the start.
        if (st::wordArg(b, TEXTURE_QUALITY) == 1) RiShadingSetMethod(3);
        RtNat32 flags = 0;
        // If the flags cannot be read, the saved word gets a defined 0, but no bit is set, so that
        // 0 is never written back.
        if (!st::readWord(AA_FLAGS, &flags)) {
            st::setWord(b, U_SAVED_AA_FLAGS, RI_TYPE_BITFIELD, 0);
            return;
        }
        st::setWord(b, U_SAVED_AA_FLAGS, RI_TYPE_BITFIELD, flags);
        if (flags != AA_FLAGS_WANTED && st::writeWord(AA_FLAGS, RI_TYPE_BITFIELD, AA_FLAGS_WANTED) == 0)
            mark(b, BIT_AA_FLAGS);
    }
}

RtStatus RiShaderRenderStyleIIRExecute(RtShaderPrototype *, RtShadingGlobals *, RtShaderArgBlock *b) {
    // Cleared before the early return, so the flag describes only the latest execute and an old
    // interruption cannot force cache renders for good.
    st::setWord(b, U_INTERRUPTED, RI_TYPE_BOOLEAN, 0);
    if (!st::present(RI_MODULE_IIR) || !st::address(b, U_LAST_OBJECT)) return 0;
    const RtNat32 execute = st::word(b, U_EXECUTE);
    RtStatus status = RiExecute(execute);
    // 0x40 is the interrupt bit, the same one that progressRow raises in the status word. Only
    // cache renders are recorded: after an interrupted regeneration the next prerender may still
    // choose to regenerate.
    if ((execute == RI_EXECUTE_IIR_PREVIEW || execute == RI_EXECUTE_IIR_INTERMEDIATE) && (status & 0x40u))
        st::setWord(b, U_INTERRUPTED, RI_TYPE_BOOLEAN, 1);
    // Any nonzero status, an interruption included, ends the execute here, so the second pass
    // never follows a first one that did not complete.
    if (status != 0) {
        RiRenderStyleSetStatus(status);
        return status;
    }
    if (execute == RI_EXECUTE_IIR_REGENERATE && st::word(b, U_TWICE)) {
        // The edited material first, then the rest of the change.
        const RtNat32 flags = st::wordArg(b, REGENERATE_FLAGS);
        // The first pass ran with all the flags. The second drops bits 2 and 4 and keeps the rest:
        // 7 becomes 1 and 6 becomes 0.
        st::writeWord(RI_CONTROL_IIR_REGENERATE_FLAGS, RI_TYPE_BITFIELD, flags & ~6u);
        status = RiExecute(execute);
        // Put back before the status is looked at, so that a failing second pass does not leave
        // the narrowed flags in the control.
        st::writeWord(RI_CONTROL_IIR_REGENERATE_FLAGS, RI_TYPE_BITFIELD, flags);
        if (status != 0) RiRenderStyleSetStatus(status);
    }
    return status;
}

// Undoes only what the mask records. A value that already was as wanted, or whose write failed,
// has no bit and is not touched. After an early return of the prerender the mask is 0 and nothing
// at all is written.
void RiShaderRenderStyleIIRPostrender(RtShaderArgBlock *b) {
    const RtBitfield changed = st::word(b, U_CHANGED);
    auto word = [&](RtBitfield bit, RtControlId id, RtType type, RtNat32 from) {
        if (changed & bit) st::writeWord(id, type, st::word(b, from));
    };
    // The saved thresholds are percentages, so 5.0 is written back as 0.05.
    auto percent = [&](RtBitfield bit, RtControlId id, RtNat32 from) {
        if (changed & bit) st::writeReal(id, st::real(b, from) * 0.01);
    };
    word(BIT_C0015, DEPTH_REFLECTED, RI_TYPE_NAT32, U_SAVED_C0015);
    word(BIT_C0016, DEPTH_REFRACTED, RI_TYPE_NAT32, U_SAVED_C0016);
    word(BIT_C0017, DEPTH_TRANSPARENCY, RI_TYPE_NAT32, U_SAVED_C0017);
    word(BIT_CONTRACT, CONTRACT, RI_TYPE_BOOLEAN, U_SAVED_CONTRACT);
    percent(BIT_C0014, THRESHOLD, U_SAVED_C0014);
    percent(BIT_C0018, THRESHOLD_REFLECTED, U_SAVED_C0018);
    percent(BIT_C0019, THRESHOLD_REFRACTED, U_SAVED_C0019);
    percent(BIT_C0019, THRESHOLD_TRANSPARENCY, U_SAVED_C0019);
    word(BIT_TAG_SHARE, TAG_SHARE, RI_TYPE_BOOLEAN, U_SAVED_TAG_SHARE);
    word(BIT_INITIAL_PROGRESS, RI_CONTROL_IIR_INITIAL_PROGRESS, RI_TYPE_NAT32, U_SAVED_INITIAL_PROGRESS);
    word(BIT_PROGRESS_FREQUENCY, RI_CONTROL_IIR_PROGRESS_FREQUENCY, RI_TYPE_NAT32, U_SAVED_PROGRESS_FREQUENCY);
    word(BIT_INITIAL_INTERRUPT, RI_CONTROL_IIR_INITIAL_INTERRUPT, RI_TYPE_NAT32, U_SAVED_INITIAL_INTERRUPT);
    word(BIT_INTERRUPT_FREQUENCY, RI_CONTROL_IIR_INTERRUPT_FREQUENCY, RI_TYPE_NAT32, U_SAVED_INTERRUPT_FREQUENCY);
    word(BIT_AA_FLAGS, AA_FLAGS, RI_TYPE_BITFIELD, U_SAVED_AA_FLAGS);
    word(BIT_SHADOW_FLAGS, SHADOW_FLAGS, RI_TYPE_BITFIELD, U_SAVED_SHADOW_FLAGS);
    word(BIT_REGENERATE_FLAGS, RI_CONTROL_IIR_REGENERATE_FLAGS, RI_TYPE_BITFIELD, U_SAVED_REGENERATE_FLAGS);
    // Uses the object remembered by the prerender instead of asking for the current one, so the
    // settings return to the object they were taken from even if another has become current since.
    auto *o = static_cast<RtIIRObject *>(st::address(b, U_OBJECT));
    if (!o) return;
    if (changed & BIT_BOUNCES) writeSetting(o, RI_IIR_MAX_RAY_BOUNCES, RI_TYPE_NAT32, st::word(b, U_SAVED_BOUNCES));
    if (changed & BIT_MEMORY_LIMIT)
        writeSetting(o, RI_IIR_MEMORY_LIMIT, RI_TYPE_NAT32, st::word(b, U_SAVED_MEMORY_LIMIT));
    // Reverses the inversion made when saving: a saved 1, ray tracing was on, writes 0 to "no ray
    // tracing".
    if (changed & BIT_RAY_TRACING)
        writeSetting(o, RI_IIR_NO_RAY_TRACING, RI_TYPE_BOOLEAN, st::word(b, U_SAVED_RAY_TRACING) ? 0u : 1u);
    if (changed & BIT_LIGHT_GROUPS)
        writeSetting(o, RI_IIR_USE_LIGHT_GROUPS, RI_TYPE_BOOLEAN, st::word(b, U_SAVED_LIGHT_GROUPS));
}

RtStatus RiShaderUniformCreateUnnamedBoolean(RtParameter **out) {
    return makeArgument(uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_BOOLEAN, "Unnamed", 17), out);
}

RtStatus RiShaderUniformCreateUnnamedNat32(RtParameter **out) {
    return makeArgument(uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_NAT32, "Unnamed", 21), out);
}

// Describes the style and hands the description to define. The args, uniforms and s live on the
// stack and end with this call, whereas identity and the flag table are static and keep their
// addresses.
RtStatus RiShaderDefineRenderStyleIIR(void) {
    static RtShaderVersionHeader identity;
    static const RtBitfield flags[8] = {0, 0, 4, 0x440023, 0, 0, 0, 0};
    static const RtNat32 regenerateValues[] = {0, 1, 2};
    static const RtNat32 qualities[] = {0, 1};
    // Bits 1, 2 and 4 may be set, so the largest value is 7. The execute treats 2 and 4 together
    // as a request for two passes.
    static const RtNat32 regenerateMask = 7;
    constexpr RtVersion V = st::VERSION_STYLE;
    // "At least 0": the upper limit is stored as 10000000 and not enforced.
    const Constraint count{Constraint::RANGE, 0, 10000000, true, false};
    const Constraint percent = between(0, 100);
    // The three helpers fix the kind, type and constraint of a parameter, so the table below only
    // varies name, default and id. Numbers take the "at least 0" range and fractions the range 0
    // to 100.
    auto flag = [](const char *name, RtBoolean def, RtNat32 id) {
        return own(KIND_USER, RI_TYPE_BOOLEAN, name, integer(RI_TYPE_BOOLEAN, def), id, none(), none(), V);
    };
    auto number = [&](const char *name, RtNat32 def, RtNat32 id) {
        return own(KIND_USER, RI_TYPE_NAT32, name, integer(RI_TYPE_NAT32, def), id, count, none(), V);
    };
    auto fraction = [&](const char *name, double def, RtNat32 id) {
        return own(KIND_USER, RI_TYPE_FLOAT, name, real(def), id, percent, none(), V);
    };
    // This parameter and the memory limit are built ahead of the table because their flags differ
    // from what the helpers produce.
    Arg rayTracing = flag("IIR ray tracing", RI_TRUE, 27);
    rayTracing.flags = 0xA0;
    Arg memoryLimit = number("IIR memory limit", 0, 31);
    memoryLimit.flags = 0x1E0;
    const Arg args[] = {
        flag("transparency", RI_TRUE, 22),
        flag("reflections", RI_TRUE, 23),
        own(KIND_USER, RI_TYPE_ENUM, "regenerate cache", integer(RI_TYPE_ENUM, 0), 24, oneOf(3, regenerateValues),
            none(), V),
        number("max ray bounces", 5, 25),
        fraction("min ray contribution", 5.0, 26),
        rayTracing,
        flag("use light groups", RI_TRUE, 28),
        flag("use geometry groups", RI_TRUE, 29),
        own(KIND_USER, RI_TYPE_ENUM, "texture quality", integer(RI_TYPE_ENUM, 0), 30, oneOf(2, qualities), none(), V),
        memoryLimit,
        flag("override global bounces", RI_FALSE, 32),
        number("max reflections", 3, 33),
        number("max refractions", 3, 34),
        flag("override global contribution", RI_FALSE, 35),
        fraction("min reflection ray contribution", 5.0, 36),
        fraction("min refraction ray contribution", 0.05, 37),
        number("interrupt frequency", 5, 38),
        number("initial interrupt", 1, 39),
        number("progress frequency", 20, 40),
        number("initial progress", 1, 41),
        flag("contract geometry", RI_TRUE, 42),
        own(KIND_USER, RI_TYPE_BITFIELD, "regenerate flags", integer(RI_TYPE_BITFIELD, 0), 43,
            withinMask(&regenerateMask), none(), V),
        built(RiShaderParamCreateInterfaceClass),
        built(RiShaderParamCreateCapabilities),
    };
    // One type for each U_ position. If an enumerator is added without a type here, the array is
    // filled up with a zero entry at its end and the compiler says nothing, while a type in the
    // wrong place shifts those after it.
    static const RtType uniformTypes[UNIFORM_COUNT] = {
        RI_TYPE_EXECUTE,  RI_TYPE_BOOLEAN,  RI_TYPE_GENERICPTR, RI_TYPE_GENERICPTR, RI_TYPE_BITFIELD,
        RI_TYPE_BOOLEAN,  RI_TYPE_BOOLEAN,  RI_TYPE_BOOLEAN,    RI_TYPE_BOOLEAN,    RI_TYPE_BOOLEAN,
        RI_TYPE_NAT32,    RI_TYPE_NAT32,    RI_TYPE_NAT32,      RI_TYPE_NAT32,      RI_TYPE_BOOLEAN,
        RI_TYPE_BOOLEAN,  RI_TYPE_BOOLEAN,  RI_TYPE_BOOLEAN,    RI_TYPE_NAT32,      RI_TYPE_NAT32,
        RI_TYPE_NAT32,    RI_TYPE_NAT32,    RI_TYPE_NAT32,      RI_TYPE_FLOAT,      RI_TYPE_FLOAT,
        RI_TYPE_FLOAT,    RI_TYPE_BITFIELD, RI_TYPE_BITFIELD,   RI_TYPE_BITFIELD,
    };
    Arg uniforms[UNIFORM_COUNT];
    st::unnamedUniforms(uniformTypes, UNIFORM_COUNT, uniforms);
    // Has to come after unnamedUniforms, which fills in the descriptions that these lines then
    // adjust.
    uniforms[U_SAVED_MEMORY_LIMIT].flags = 0x80u;
    uniforms[U_SAVED_RAY_TRACING].flags = 0x40u;
    uniforms[U_SAVED_LIGHT_GROUPS].flags = 0x40u;
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_INTERFACE;
    s.name = "IIR";
    s.args = args;
    s.argCount = sizeof args / sizeof args[0];
    s.uniforms = uniforms;
    s.uniformCount = UNIFORM_COUNT;
    s.defaultFlags = flags;
    s.entries = Entries{RiShaderRenderStyleIIRExecute, RiShaderRenderStyleIIRExecute,
                        nullptr,
                        nullptr,
                        F(RiShaderRenderStyleIIRUpdate),
                        F(RiShaderRenderStyleIIRPrerender),
                        F(RiShaderRenderStyleIIRPostrender),
                        F(RiShaderRenderStyleIIRInitialise),
                        F(RiShaderNoOp)};
    s.shadeSlots = true;
    s.version = V;
    return define(s);
}

} // extern "C"

namespace iir {

// May be called repeatedly: an existing prototype is kept and 0 returned. Both the module start
// and ensureVertexShaderInstance come here. The shader has neither parameters nor uniforms, as its
// work is done by the hook.
RtStatus defineVertexShader() {
    if (RiShaderPrototypeExists(RI_SHADER_CLASS_VERTEX, "IIR") != 0) return 0;
    static RtShaderVersionHeader identity;
    static const RtBitfield flags[8] = {0, 0, 4, 0x440023, 0, 0, 0, 0};
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_VERTEX;
    s.name = "IIR";
    s.defaultFlags = flags;
    s.entries = Entries{vertexEntry, vertexEntry, nullptr, nullptr, F(RiShaderNoOp),
                        nullptr,        nullptr,        nullptr, nullptr};
    s.shadeSlots = true;
    s.version = VERSION_VERTEX;
    return define(s);
}

// Creates the instance once and keeps it in the record, which owns it until release destroys it.
// The answer depends only on whether an instance exists: the definition's status is not looked at,
// and a failed creation returns 2.
RtStatus ensureVertexShaderInstance(RtIIRState *s) {
    if (s->vertexShader) return 0;
    if (RiShaderPrototypeExists(RI_SHADER_CLASS_VERTEX, "IIR") == 0) defineVertexShader();
    s->vertexShader = RiShaderCreate(RI_SHADER_CLASS_VERTEX, "IIR");
    return s->vertexShader ? 0 : 2;
}

} // namespace iir
