// sl_transparency.cpp - the core transparency shaders (class 0x50003):
// "none" (opaque), "plain" (a transparency colour written to "To") and
// "plain coverage" (a coverage written to "alpha"). Flag word 1 of each
// tells the kind: 0 none, 1 coverage, 2 colour.
#include "quarn/rishslte.h"
#include "rishslte/slpattern.h"

namespace {

using namespace sl;

#define F(f) ((RtFunc)(f))

constexpr RtBitfield GLOBAL_ALPHA = 0x40; // the GPU variable Alpha

} // namespace

extern "C" {

// ---- "none" ---------------------------------------------------------------------

RtStatus RiShaderDefineTransparencyNone(void) {
    static RtShaderVersionHeader identity;
    static const RtBitfield flags[8] = {0, 0, 4, 0x440023, 0, 0, 0, 0};
    // Value initialisation leaves the argument, uniform and globals tables empty; this shader
    // needs none, as its shade slots hold the no-op.
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_TRANSPARENCY;
    s.name = "none";
    s.defaultFlags = flags;
    s.entries = Entries{RiShaderNoOpShade, RiShaderNoOpShade, nullptr, nullptr, F(RiShaderNoOp),
                        nullptr,         nullptr,         nullptr, nullptr};
    s.shadeSlots = true;
    return define(s);
}

// ---- "plain" --------------------------------------------------------------------

void RiShaderTransparencyPlainUpdate(RtShaderArgBlock *b) {
    // Without the colour argument nothing is touched, not even the flag word.
    const RtData *c = parameter(b, 0);
    if (!c) return;
    if (RtData *u = uniformValue(b, 0)) {
        u->type = RI_TYPE_COLOUR;
        // The argument is an opacity per channel, and uniform 0 keeps its complement for the shade
        // function: (0.2, 0.5, 1) becomes a transparency of (0.8, 0.5, 0), and the default white
        // becomes 0, fully opaque.
        for (int i = 0; i < 3; ++i) u->u.dv[i] = 1 - c->u.dv[i];
    }
    if (RtData *u = uniformValue(b, 1)) {
        u->type = RI_TYPE_COLOUR;
        // The GPU body works with opacity, so uniform 1 takes the colour without inverting it.
        for (int i = 0; i < 3; ++i) u->u.dv[i] = c->u.dv[i];
    }
    // Adds its bit and keeps the others in the word, unlike the initialise function of "plain
    // coverage", which replaces the whole word.
    if (RtBitfield *w = flagWord(b, 7)) *w |= GLOBAL_ALPHA;
}

RtStatus RiShaderTransparencyPlainShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    const RtData *u = uniformValue(b, 0);
    // Relies on the update having stored the complement in uniform 0; if that uniform is missing,
    // To is set to zero, which is opaque.
    for (int i = 0; i < 3; ++i) g->To[i] = u ? u->u.dv[i] : 0;
    return 0;
}

RtStatus RiShaderDefineTransparencyPlain(void) {
    static RtShaderVersionHeader identity;
    static const RtBitfield flags[8] = {0, 2, 4, 0x440023, 0, 0, 0, 0};
    static const Arg args[] = {
        own(KIND_USER, RI_TYPE_COLOUR, "colour", colour(1, 1, 1), 22, between(0, 1), between(0, 1)),
    };
    // The order matters: position 0 feeds the CPU shade and position 1 the GPU body, which refers
    // to it by the name "Colour".
    static const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_COLOUR, "Unnamed", 0),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_COLOUR, "Colour", 1),
    };
    static const char *const globals[] = {"To"};
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_TRANSPARENCY;
    s.name = "plain";
    s.args = args;
    s.argCount = 1;
    s.uniforms = uniforms;
    s.uniformCount = 2;
    s.globals = globals;
    s.globalCount = 1;
    s.defaultFlags = flags;
    s.entries = Entries{RiShaderTransparencyPlainShade, RiShaderTransparencyPlainShade, nullptr, nullptr,
                        F(RiShaderTransparencyPlainUpdate), nullptr, nullptr, nullptr, nullptr};
    s.shadeSlots = true;
    // The single Alpha is the mean of the three opacities: (0.2, 0.5, 1) gives about 0.567.
    s.gpuBody = "Alpha = (Colour.r + Colour.g + Colour.b)*0.3333;";
    return define(s);
}

// ---- "plain coverage" -------------------------------------------------------------

void RiShaderTransparencyPlainCoverageInitialise(RtShaderArgBlock *b) {
    // Assigns rather than adds, so whatever else the word held is cleared; the update of this
    // shader leaves the word alone.
    if (RtBitfield *w = flagWord(b, 7)) *w = GLOBAL_ALPHA;
}

void RiShaderTransparencyPlainCoverageUpdate(RtShaderArgBlock *b) {
    if (RtData *u = uniformValue(b, 0)) {
        u->type = RI_TYPE_FLOAT;
        // This copy serves the GPU body only; the CPU shade reads the argument directly and so
        // does not depend on the update.
        u->u.d = realAt(b, 0);
    }
}

RtStatus RiShaderTransparencyPlainCoverageShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    // Coverage goes out as it is, without inversion or clamping; the 0 to 1 range is only declared
    // in the argument table.
    g->alpha = realAt(b, 0);
    return 0;
}

RtStatus RiShaderDefineTransparencyPlainCoverage(void) {
    static RtShaderVersionHeader identity;
    static const RtBitfield flags[8] = {0, 1, 4, 0x440023, 0, 0, 0, 0};
    static const Arg args[] = {
        own(KIND_USER, RI_TYPE_FLOAT, "coverage", real(1), 22, between(0, 1)),
    };
    // The name must stay the same as the one used in gpuBody below.
    static const Arg uniforms[] = {uniform(KIND_GPU_UNIFORM, RI_TYPE_FLOAT, "Coverage", 0)};
    static const char *const globals[] = {"alpha"};
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_TRANSPARENCY;
    s.name = "plain coverage";
    s.args = args;
    s.argCount = 1;
    s.uniforms = uniforms;
    s.uniformCount = 1;
    s.globals = globals;
    s.globalCount = 1;
    s.defaultFlags = flags;
    // The slots are positional: shade twice, then the update in the fifth and the initialise
    // function in the eighth.
    s.entries = Entries{RiShaderTransparencyPlainCoverageShade, RiShaderTransparencyPlainCoverageShade,
                        nullptr,
                        nullptr,
                        F(RiShaderTransparencyPlainCoverageUpdate),
                        nullptr,
                        nullptr,
                        F(RiShaderTransparencyPlainCoverageInitialise),
                        F(RiShaderNoOp)};
    s.shadeSlots = true;
    s.gpuBody = "Alpha = Coverage;";
    return define(s);
}

} // extern "C"
