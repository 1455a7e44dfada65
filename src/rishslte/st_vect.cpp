// st_vect.cpp - the render style "vector": a line drawing of the scene. It
// runs the wireframe renderer, or the hidden-line module (module 25) when
// that is installed and "show all edges" is off; for a hidden-line drawing
// it sets that module's controls from its arguments for the render and
// colours the edges through the current driver's edge operations.
#include "quarn/ridriver.h"
#include "quarn/rishslte.h"
#include "rishslte/slpattern.h"
#include "rishslte/stcontrol.h"

namespace {

using namespace sl;

#define F(f) ((RtFunc)(f))

// Argument positions.
enum : RtNat32 {
    // The order must match args[] in RiShaderDefineRenderStyleVector, because the values are
    // fetched by position.
    SHOW_ALL_EDGES,
    LINE_COLOUR,
    VISIBLE_EDGES,
    SHOW_INTERSECTIONS,
    IGNORE_EDGES,
    EXCLUDE_MARKED_EDGES,
    EDGE_RENDERING_FLAGS,
    INTERFACE_CLASS,
    CAPABILITIES,
};

// Private value positions.
enum : RtNat32 {
    // The order must match uniforms[] below, where positions 0 to 7 are words and 8 to 11 are
    // pointers.
    SAVED_INTERSECTIONS,  // control 0x190006
    SAVED_IGNORE,         // complement of control 0x190001
    SAVED_VISIBLE,        // control 0x190002
    SAVED_MARKED,         // control 0x19001A
    MARKED_CHANGED,       // 0x19001A was set by the prerender
    CONTROLS_SAVED,       // the prerender saved the hidden-line controls
    HIDDEN_LINE_ABSENT,   // module 25 is not installed and started
    OPERATIONS_REPLACED,  // the driver's edge operations were replaced
    // This slot and the next keep the two saved operations at positions 10 and 11, which are
    // declared as pointers.
    UNUSED_8,
    UNUSED_9,
    SAVED_EDGE_FLAG,      // the driver's EdgeFlag operation
    SAVED_EDGE_GEOMETRY,  // the driver's EdgeGeometry operation
};

constexpr RtModuleId HIDDEN_LINE_MODULE = 25;
constexpr RtNat32 RENDER_WIREFRAME = 0xA0001u;
constexpr RtNat32 RENDER_HIDDEN_LINE = 0x190001u;
// Has the same number as RENDER_HIDDEN_LINE but is used differently: this one goes to the control
// calls, the other to RiExecute.
constexpr RtControlId HL_CLASSES = 0x190001u;       // edge classes to draw
constexpr RtControlId HL_VISIBLE = 0x190002u;
constexpr RtControlId HL_INTERSECTIONS = 0x190006u;
constexpr RtControlId HL_MARKED = 0x19001Au;
constexpr RtNat32 MARKED_EXCLUDED = 0x400000u;

// The prerender and Execute both ask this function, so the controls prepared and the renderer run
// agree as long as the argument and the stored module state do not change between them. "show all
// edges" is on by default, which gives the wireframe.
bool wireframe(RtShaderArgBlock *b) { return st::flagArg(b, SHOW_ALL_EDGES) || st::word(b, HIDDEN_LINE_ABSENT); }

void setColour(RtDriver *driver, const double rgb[3]) {
    const RtFloat c[3] = {rgb[0], rgb[1], rgb[2]};
    RiDriverColourRGBFloat(driver, c);
}

// Falls back to black when the block has no value at that position.
void lineColour(RtShaderArgBlock *b, double rgb[3]) {
    const RtData *c = parameter(b, LINE_COLOUR);
    for (int i = 0; i < 3; ++i) rgb[i] = c ? c->u.dv[i] : 0;
}

} // namespace

extern "C" {

// Called by the hidden-line renderer in place of the driver's EdgeFlag and
// EdgeGeometry operations, whose arguments it ignores: the drawing colour
// becomes the running style's "line colour" (black with no running style).
RtStatus RiShaderRenderStyleVectorEdgeColour(void *, void *) {
    double rgb[3] = {0, 0, 0};
    // The callback does not receive the style's argument block, so it finds the colour through the
    // running style and by name. The name must stay the same as in args[]. If the lookup fails its
    // status is returned and the colour is not changed.
    if (RtShader *style = RiRenderStyleGetCurrent()) {
        RtData c{};
        const RtStatus status = RiShaderGetArg(style, "line colour", &c);
        if (status != 0) return status;
        for (int i = 0; i < 3; ++i) rgb[i] = c.u.dv[i];
    }
    setColour(RiDriverGet(), rgb);
    return 0;
}

// Stores the module's absence for wireframe. The prerender does not look again, so a module
// started or stopped later counts only after the next update.
void RiShaderRenderStyleVectorUpdate(RtShaderArgBlock *b) {
    st::setWord(b, HIDDEN_LINE_ABSENT, RI_TYPE_BOOLEAN, !st::present(HIDDEN_LINE_MODULE));
}

RtStatus RiShaderRenderStyleVectorExecute(RtShaderPrototype *, RtShadingGlobals *, RtShaderArgBlock *b) {
    st::runRenderer(wireframe(b) ? RENDER_WIREFRAME : RENDER_HIDDEN_LINE);
    return 0;
}

// A wireframe render needs just one colour set in advance and leaves the controls and driver
// operations alone. A hidden-line render replaces and saves state, and sets CONTROLS_SAVED and
// OPERATIONS_REPLACED to tell the postrender what there is to undo.
void RiShaderRenderStyleVectorPrerender(RtShaderArgBlock *b) {
    RtDriver *driver = RiDriverGet();
    if (wireframe(b)) {
        if (driver) {
            double rgb[3];
            lineColour(b, rgb);
            setColour(driver, rgb);
        }
        return;
    }
    // 1. The driver's edge operations colour the edges for this render.
    if (driver && (st::wordArg(b, EDGE_RENDERING_FLAGS) & 0x1u)) {
        // Both old operations must be fetched before the replacements go in; otherwise the style's
        // own callback would be saved and later put back as the driver's.
        st::setAddress(b, SAVED_EDGE_FLAG, (void *)RiDriverGetCallBack(driver, RI_DRIVER_EDGE_FLAG));
        st::setAddress(b, SAVED_EDGE_GEOMETRY, (void *)RiDriverGetCallBack(driver, RI_DRIVER_EDGE_GEOMETRY));
        RiDriverSetCallBack(driver, RI_DRIVER_EDGE_FLAG, F(RiShaderRenderStyleVectorEdgeColour));
        RiDriverSetCallBack(driver, RI_DRIVER_EDGE_GEOMETRY, F(RiShaderRenderStyleVectorEdgeColour));
        st::setWord(b, OPERATIONS_REPLACED, RI_TYPE_BOOLEAN, RI_TRUE);
    } else {
        // The postrender goes by OPERATIONS_REPLACED, which is not set on this path, and not by
        // this null pointer.
        st::setAddress(b, SAVED_EDGE_FLAG, nullptr);
    }
    // 2. to 6. The hidden-line controls. A control that cannot be read is
    // saved as the wanted value, so that it is neither set nor put back.
    st::setWord(b, CONTROLS_SAVED, RI_TYPE_BOOLEAN, RI_TRUE);
    // No mask is kept for this control or the next two. The postrender compares the saved value
    // with the argument again, so the arguments must keep their values until then.
    const RtNat32 intersections = st::wordArg(b, SHOW_INTERSECTIONS);
    RtNat32 v = 0;
    if (!st::readWord(HL_INTERSECTIONS, &v)) v = intersections;
    st::setWord(b, SAVED_INTERSECTIONS, RI_TYPE_BOOLEAN, v);
    if (v != intersections) st::writeWord(HL_INTERSECTIONS, RI_TYPE_BOOLEAN, intersections);

    const RtNat32 visible = st::wordArg(b, VISIBLE_EDGES);
    if (!st::readWord(HL_VISIBLE, &v)) v = visible;
    st::setWord(b, SAVED_VISIBLE, RI_TYPE_BITFIELD, v);
    if (v != visible) st::writeWord(HL_VISIBLE, RI_TYPE_BITFIELD, visible);

    const RtNat32 ignore = st::wordArg(b, IGNORE_EDGES);
    // The control lists the classes to draw and the argument those to leave out, so one is the
    // complement of the other. The default 0xF010 is written as 0xFFFF0FEF. The saved value is
    // kept in the argument's sense so that the two compare directly.
    if (st::readWord(HL_CLASSES, &v)) v = ~v;
    else v = ignore;
    st::setWord(b, SAVED_IGNORE, RI_TYPE_BITFIELD, v);
    if (v != ignore) st::writeWord(HL_CLASSES, RI_TYPE_BITFIELD, ~ignore);

    // Cleared before the read, so that a failed read or write leaves the postrender nothing to
    // restore for this control.
    st::setWord(b, MARKED_CHANGED, RI_TYPE_BOOLEAN, RI_FALSE);
    if (st::readWord(HL_MARKED, &v)) {
        st::setWord(b, SAVED_MARKED, RI_TYPE_BITFIELD, v);
        const bool exclude = st::flagArg(b, EXCLUDE_MARKED_EDGES);
        // Only the value 0x400000 is switched on or off. With "exclude marked edges" off, a
        // control holding 0x3 keeps it, while one holding 0x400000 becomes 0. This differs from
        // the argument itself, which is why a separate changed flag is needed.
        RtNat32 wanted = v;
        if (exclude && v != MARKED_EXCLUDED) wanted = MARKED_EXCLUDED;
        else if (!exclude && v == MARKED_EXCLUDED) wanted = 0;
        if (wanted != v && st::writeWord(HL_MARKED, RI_TYPE_BITFIELD, wanted) == 0)
            st::setWord(b, MARKED_CHANGED, RI_TYPE_BOOLEAN, RI_TRUE);
    }
}

// After a wireframe render both state flags are normally false and nothing happens. Each flag is
// cleared once its part is undone, so a second call does not restore again.
void RiShaderRenderStyleVectorPostrender(RtShaderArgBlock *b) {
    if (st::word(b, CONTROLS_SAVED)) {
        const RtNat32 intersections = st::word(b, SAVED_INTERSECTIONS);
        if (st::wordArg(b, SHOW_INTERSECTIONS) != intersections)
            st::writeWord(HL_INTERSECTIONS, RI_TYPE_BOOLEAN, intersections);
        const RtNat32 ignore = st::word(b, SAVED_IGNORE);
        // The saved value is in the sense of "ignore edges", so it is complemented back into the
        // classes to draw.
        if (st::wordArg(b, IGNORE_EDGES) != ignore) st::writeWord(HL_CLASSES, RI_TYPE_BITFIELD, ~ignore);
        const RtNat32 visible = st::word(b, SAVED_VISIBLE);
        if (st::wordArg(b, VISIBLE_EDGES) != visible) st::writeWord(HL_VISIBLE, RI_TYPE_BITFIELD, visible);
        if (st::word(b, MARKED_CHANGED)) {
            st::writeWord(HL_MARKED, RI_TYPE_BITFIELD, st::word(b, SAVED_MARKED));
            st::setWord(b, MARKED_CHANGED, RI_TYPE_BOOLEAN, RI_FALSE);
        }
        st::setWord(b, CONTROLS_SAVED, RI_TYPE_BOOLEAN, RI_FALSE);
    }
    RtDriver *driver = RiDriverGet();
    if (driver && st::word(b, OPERATIONS_REPLACED)) {
        // Puts back the pair saved by the prerender. Afterwards the driver's colour is set to
        // black, whatever the line colour was.
        RiDriverSetCallBack(driver, RI_DRIVER_EDGE_FLAG, (RtFunc)st::address(b, SAVED_EDGE_FLAG));
        RiDriverSetCallBack(driver, RI_DRIVER_EDGE_GEOMETRY, (RtFunc)st::address(b, SAVED_EDGE_GEOMETRY));
        const double black[3] = {0, 0, 0};
        setColour(driver, black);
        st::setWord(b, OPERATIONS_REPLACED, RI_TYPE_BOOLEAN, RI_FALSE);
    }
}

// Both values are fixed for this style. Whether module 25 is present affects only the renderer
// chosen, not the capabilities.
void RiShaderRenderStyleVectorInitialise(RtShaderArgBlock *b) {
    st::setPredefined(b, INTERFACE_CLASS, RI_TYPE_NAT32, RI_INTERFACE_RENDER_STYLE);
    st::setPredefined(b, CAPABILITIES, RI_TYPE_BITFIELD, RI_STYLE_VECTOR);
}

RtStatus RiShaderDefineRenderStyleVector(void) {
    static RtShaderVersionHeader identity;
    static const RtBitfield flags[8] = {0, 0, 4, 0x440023, 0, 0, 0, 0};
    // The bits each argument may contain. The defaults lie within them: 0x8 in 0xD, 0xF010 in
    // 0xF216 and 0x1 in 0x1.
    static const RtNat32 visibleMask[] = {0xD};
    static const RtNat32 ignoreMask[] = {0xF216};
    static const RtNat32 renderingMask[] = {0x1};
    constexpr RtVersion V = st::VERSION_STYLE;
    // The place in the table is the position used by the first enum; the numbers 22 to 28 are ids.
    // "edge rendering flags" carries its own version, 0x07030300, instead of V.
    static const Arg args[] = {
        own(KIND_USER, RI_TYPE_BOOLEAN, "show all edges", integer(RI_TYPE_BOOLEAN, RI_TRUE), 22, none(), none(), V),
        own(KIND_USER, RI_TYPE_COLOUR, "line colour", colour(0, 0, 0), 23, atLeast(0), between(0, 1), V),
        own(KIND_USER, RI_TYPE_BITFIELD, "visible edges", integer(RI_TYPE_BITFIELD, 0x8), 24, withinMask(visibleMask),
            none(), V),
        own(KIND_USER, RI_TYPE_BOOLEAN, "show intersections", integer(RI_TYPE_BOOLEAN, RI_FALSE), 25, none(), none(),
            V),
        own(KIND_USER, RI_TYPE_BITFIELD, "ignore edges", integer(RI_TYPE_BITFIELD, 0xF010), 26, withinMask(ignoreMask),
            none(), V),
        own(KIND_USER, RI_TYPE_BOOLEAN, "exclude marked edges", integer(RI_TYPE_BOOLEAN, RI_TRUE), 27, none(), none(),
            V),
        own(KIND_USER, RI_TYPE_BITFIELD, "edge rendering flags", integer(RI_TYPE_BITFIELD, 0x1), 28,
            withinMask(renderingMask), none(), 0x07030300u),
        built(RiShaderParamCreateInterfaceClass),
        built(RiShaderParamCreateCapabilities),
    };
    // Each id equals the entry's position in the private value enum, so entries cannot be dropped
    // or reordered without changing both.
    static const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_BOOLEAN, "Unnamed", 0),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_BITFIELD, "Unnamed", 1),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_BITFIELD, "Unnamed", 2),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_BITFIELD, "Unnamed", 3),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_BOOLEAN, "Unnamed", 4),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_BOOLEAN, "Unnamed", 5),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_BOOLEAN, "Unnamed", 6),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_BOOLEAN, "Unnamed", 7),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_GENERICPTR, "Unnamed", 8),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_GENERICPTR, "Unnamed", 9),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_GENERICPTR, "Unnamed", 10),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_GENERICPTR, "Unnamed", 11),
    };
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_INTERFACE;
    s.name = "vector";
    s.args = args;
    s.argCount = sizeof args / sizeof args[0];
    s.uniforms = uniforms;
    s.uniformCount = sizeof uniforms / sizeof uniforms[0];
    s.defaultFlags = flags;
    // The first two slots share Execute. The update slot matters here because it alone records
    // whether module 25 is absent.
    s.entries = Entries{RiShaderRenderStyleVectorExecute, RiShaderRenderStyleVectorExecute,
                        nullptr,
                        nullptr,
                        F(RiShaderRenderStyleVectorUpdate),
                        F(RiShaderRenderStyleVectorPrerender),
                        F(RiShaderRenderStyleVectorPostrender),
                        F(RiShaderRenderStyleVectorInitialise),
                        F(RiShaderNoOp)};
    s.shadeSlots = true;
    s.version = V;
    return define(s);
}

} // extern "C"
