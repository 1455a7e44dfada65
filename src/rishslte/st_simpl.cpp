// st_simpl.cpp - the render style "simple shaded": a scan-line render with
// flat, Gouraud or Phong shading chosen by its two arguments. It changes no
// controls.
#include "quarn/rishslte.h"
#include "rishslte/slpattern.h"
#include "rishslte/stcontrol.h"

namespace {

using namespace sl;

#define F(f) ((RtFunc)(f))

// The order must match args[] below, because the values are fetched by position.
enum : RtNat32 { USE_SMOOTHING, SMOOTHING_EFFECT, INTERFACE_CLASS, CAPABILITIES };

constexpr RtNat32 RENDER_FLAT = 0xC0001u;
constexpr RtNat32 RENDER_GOURAUD = 0xC0002u;
constexpr RtNat32 RENDER_PHONG = 0xC0003u;

} // namespace

extern "C" {

// With "use smoothing" off, the default, the render is flat and "smoothing effect" is not read.
// With it on, effect 0 gives Gouraud and 1 gives Phong. A renderer's failure goes to the running
// style's status, while the return value stays 0.
RtStatus RiShaderRenderStyleSimpleShadedExecute(RtShaderPrototype *, RtShadingGlobals *, RtShaderArgBlock *b) {
    RtNat32 id = RENDER_FLAT;
    if (st::flagArg(b, USE_SMOOTHING)) id = st::wordArg(b, SMOOTHING_EFFECT) != 0 ? RENDER_PHONG : RENDER_GOURAUD;
    st::runRenderer(id);
    return 0;
}

// The capabilities do not depend on arguments or modules, so they are set once here and the update
// slot can be a no-op.
void RiShaderRenderStyleSimpleShadedInitialise(RtShaderArgBlock *b) {
    st::setPredefined(b, INTERFACE_CLASS, RI_TYPE_NAT32, RI_INTERFACE_RENDER_STYLE);
    st::setPredefined(b, CAPABILITIES, RI_TYPE_BITFIELD, RI_STYLE_SIMPLE_SHADED);
}

RtStatus RiShaderDefineRenderStyleSimpleShaded(void) {
    static RtShaderVersionHeader identity;
    static const RtBitfield flags[8] = {0, 0, 4, 0x440023, 0, 0, 0, 0};
    // The values "smoothing effect" may take; the 2 passed to oneOf must equal the number of
    // entries.
    static const RtNat32 effects[] = {0, 1};
    constexpr RtVersion V = st::VERSION_STYLE;
    static const Arg args[] = {
        own(KIND_USER, RI_TYPE_BOOLEAN, "use smoothing", integer(RI_TYPE_BOOLEAN, RI_FALSE), 22, none(), none(), V),
        own(KIND_USER, RI_TYPE_ENUM, "smoothing effect", integer(RI_TYPE_ENUM, 0), 23, oneOf(2, effects), none(), V),
        own(5, RI_TYPE_NAT32, "interface class", integer(RI_TYPE_NAT32, 0), 19, none(), none(), V),
        own(5, RI_TYPE_BITFIELD, "capabilities", integer(RI_TYPE_BITFIELD, 0), 20, none(), none(), V),
    };
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_INTERFACE;
    s.name = "simple shaded";
    s.args = args;
    s.argCount = sizeof args / sizeof args[0];
    s.defaultFlags = flags;
    // No control is changed for a render, so there is nothing to prepare or put back and those
    // slots hold RiShaderNoOp. For the same reason the style declares no private values.
    s.entries = Entries{RiShaderRenderStyleSimpleShadedExecute, RiShaderRenderStyleSimpleShadedExecute,
                        nullptr,
                        nullptr,
                        F(RiShaderNoOp),
                        F(RiShaderNoOp),
                        F(RiShaderNoOp),
                        F(RiShaderRenderStyleSimpleShadedInitialise),
                        F(RiShaderNoOp)};
    s.shadeSlots = true;
    s.version = V;
    return define(s);
}

} // extern "C"
