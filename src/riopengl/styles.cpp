// styles.cpp - the render styles "real time vector" and "real time shaded":
// their prerender saves the OpenGL controls it changes into the instance's
// private values and sets them from the style's arguments, invalidating the
// cached drawing the changed arguments make stale; the execute entry renders
// one frame (execute id 0x6F0001); the postrender puts the saved controls
// back, so that a style leaves no trace in the controls.
#include "quarn/rigeom.h"
#include "quarn/riitface.h"
#include "quarn/riopengl.h"
#include "quarn/ritone.h"
#include "rishslte/slpattern.h"
#include "rishslte/stcontrol.h"

namespace {

using namespace sl;

// Entry points have differing signatures, so each is cast to the generic RtFunc before it goes
// into an Entries table; the compiler therefore no longer checks that a function suits its slot.
#define F(f) ((RtFunc)(f))

// The frame rate controls below are touched only when st::present reports this module, so both
// styles also work without it.
constexpr RtModuleId FRAME_RATE_MODULE = 133;
constexpr RtControlId FR_GUARANTEE = 0x850001u, FR_RATE = 0x850003u, FR_EXPANSION = 0x850004u;
constexpr RtControlId SHADING_FLAGS = 0x5001Cu;

// Parameter and private values by position.
RtNat32 p(RtShaderArgBlock *b, RtNat32 i) { return st::wordArg(b, i); }
// p and u index two separate lists that both start at 0: p(b, 0) is the first declared argument,
// u(b, 0) the first private value.
RtNat32 u(RtShaderArgBlock *b, RtNat32 i) { return st::word(b, i); }

// Saves control id into private value at, with its type.
void save(RtShaderArgBlock *b, RtNat32 at, RtControlId id, RtType type) {
    // Zeroed first, so a control that RiControlGet does not fill in is saved as 0 and not as stack
    // garbage.
    RtData d{};
    RiControlGet(id, &d);
    // The whole union is copied, not just one word, which lets the same helper carry colours and
    // floats as well as enums and booleans. A missing private value is skipped, and restore then
    // skips it too.
    if (RtData *v = sl::uniformValue(b, at)) {
        v->type = type;
        v->u = d.u;
    }
}

// Puts private value at back into control id.
void restore(RtShaderArgBlock *b, RtNat32 at, RtControlId id, RtType type) {
    // The type comes from the caller and not from the stored value, so each restore must name the
    // same position, control and type as its save.
    if (RtData *v = sl::uniformValue(b, at)) {
        RtData d{};
        d.type = type;
        d.u = v->u;
        RiControlSet(id, &d);
    }
}

// Carries one-word values only. The edge colour goes through RiControlSet and the frame rate
// through st::writeReal instead.
void set(RtControlId id, RtType type, RtNat32 value) { st::writeWord(id, type, value); }

// Notes a changed watched argument: the private copy takes the new value.
bool changed(RtShaderArgBlock *b, RtNat32 param, RtNat32 copy, RtType type) {
    // Comparing has a side effect: the first call after a change returns true and updates the
    // copy, a second call returns false. Call it once per argument in a prerender, and only for
    // one-word arguments, since nothing beyond a word is compared.
    const RtNat32 now = p(b, param);
    if (now == u(b, copy)) return false;
    st::setWord(b, copy, type, now);
    return true;
}

// Folds two switches into one cache mode: both on gives 1, memory saving alone 2, precompiling
// alone 3, neither 0. Both styles default both switches to true, hence mode 1.
RtNat32 geometryCache(bool saveMemory, bool precompile) {
    if (saveMemory && precompile) return 1;
    if (saveMemory) return 2;
    if (precompile) return 3;
    return 0;
}

// The argument's numbering differs from the control's: 0, 1, 2 become 1, 2, 0. A value outside
// that range is treated like 0 and gives 1.
RtNat32 facetingOf(RtNat32 quality) {
    switch (quality) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 0;
    default: return 1;
    }
}

// Passes 0 and 1 through and turns anything larger into 2, so the control never receives a value
// above 2.
RtNat32 threeWay(RtNat32 v) { return v == 0 ? 0 : v == 1 ? 1 : 2; }

// Takes the masks a prerender has gathered, so each target is invalidated at most once per frame
// however many arguments changed. The first mask goes to the current primitive list, the second to
// the background shader; a zero mask does nothing, and the second is dropped when no background is
// set.
void invalidate(RtBitfield primitiveBits, RtBitfield backgroundBits) {
    if (primitiveBits) RiOpenGLPrimitiveListInvalidate(RiPrimitiveListGet(), primitiveBits);
    if (backgroundBits)
        if (RtShader *bg = RiBackgroundGet()) RiOpenGLShaderInvalidate(bg, backgroundBits);
}

// ---- "real time vector" ----
enum : RtNat32 {
    // Positions of the arguments, so the order must match args[] in
    // RiShaderDefineRenderStyleRealTimeVector entry for entry. Inserting an argument in one place
    // only would make every later p(b, V_...) read its neighbour.
    V_SHOW_ALL_EDGES, V_EDGE_COLOUR, V_VARY_EDGE_COLOUR, V_SHOW_LIGHTING, V_BACKGROUND_QUALITY, V_SAVE_MEMORY,
    V_PRECOMPILE, V_PRESERVE, V_MAX_BACKGROUND, V_FACETING, V_LOW_POLYGON, V_INTERFACE_CLASS, V_CAPABILITIES,
};

} // namespace

extern "C" {

RtStatus RiOpenGLRenderStyleExecute(void) { return RiExecute(RI_EXECUTE_OPENGL_RENDER); }

// Serves as the first two entries of both styles. A failed frame is reported twice over: recorded
// with RiRenderStyleSetStatus and returned to the caller. A zero status is not recorded.
static RtStatus styleExecute(RtShaderPrototype *, RtShadingGlobals *, RtShaderArgBlock *) {
    const RtStatus status = RiOpenGLRenderStyleExecute();
    if (status != 0) RiRenderStyleSetStatus(status);
    return status;
}

// Seeds the private copies 13 to 20 with the current arguments, so the first prerender sees only
// changes made since then and does not discard cached drawing needlessly. Positions and types must
// agree with the changed calls in the prerender.
void RiRealTimeVectorInstanceInitialise(RtShaderArgBlock *b) {
    st::setPredefined(b, V_INTERFACE_CLASS, RI_TYPE_NAT32, RI_INTERFACE_RENDER_STYLE);
    st::setPredefined(b, V_CAPABILITIES, RI_TYPE_BITFIELD, 1);
    st::setWord(b, 13, RI_TYPE_NAT32, p(b, V_MAX_BACKGROUND));
    st::setWord(b, 14, RI_TYPE_ENUM, p(b, V_BACKGROUND_QUALITY));
    st::setWord(b, 15, RI_TYPE_ENUM, p(b, V_FACETING));
    st::setWord(b, 16, RI_TYPE_BOOLEAN, p(b, V_SAVE_MEMORY));
    st::setWord(b, 17, RI_TYPE_BOOLEAN, p(b, V_PRECOMPILE));
    st::setWord(b, 18, RI_TYPE_BOOLEAN, p(b, V_SHOW_LIGHTING));
    st::setWord(b, 19, RI_TYPE_BOOLEAN, p(b, V_VARY_EDGE_COLOUR));
    st::setWord(b, 20, RI_TYPE_BOOLEAN, p(b, V_SHOW_ALL_EDGES));
}

// Works in three stages: save the controls, set them from the arguments while gathering what
// became stale, then invalidate. A collects bits for the primitive list and B for the background.
// For example, turning off only "save model memory" with precompiling on gives cache mode 3, A = 1
// and B = 0, so the background's cache is kept.
void RiRealTimeVectorPrerender(RtShaderArgBlock *b) {
    RtBitfield A = 0, B = 0;
    // Every save must come before the first set of the same control; otherwise the style's own
    // value would be stored and the postrender would put that back.
    save(b, 2, RI_CONTROL_OPENGL_DRAW_MODE, RI_TYPE_ENUM);
    save(b, 5, RI_CONTROL_OPENGL_EDGE_COLOUR_MODE, RI_TYPE_ENUM);
    save(b, 3, RI_CONTROL_OPENGL_LIGHTING, RI_TYPE_ENUM);
    save(b, 4, RI_CONTROL_OPENGL_LIGHTING_ACCURACY, RI_TYPE_ENUM);
    save(b, 6, RI_CONTROL_OPENGL_EDGE_COLOUR, RI_TYPE_COLOUR);
    save(b, 1, RI_CONTROL_OPENGL_BACKGROUND_QUALITY, RI_TYPE_ENUM);
    save(b, 11, RI_CONTROL_OPENGL_LOW_POLYGON_THRESHOLD, RI_TYPE_NAT32);
    save(b, 9, RI_CONTROL_OPENGL_PRESERVE_GEOMETRY, RI_TYPE_BOOLEAN);
    save(b, 0, RI_CONTROL_OPENGL_MAX_BACKGROUND_TEXTURE_SIZE, RI_TYPE_NAT32);
    save(b, 10, RI_CONTROL_OPENGL_FACETING, RI_TYPE_ENUM);
    save(b, 8, RI_CONTROL_OPENGL_GEOMETRY_CACHE, RI_TYPE_ENUM);
    // This style has no frame rate argument, so a guarantee that is switched on elsewhere is
    // turned off for the duration of the frame.
    if (st::present(FRAME_RATE_MODULE)) {
        save(b, 12, FR_GUARANTEE, RI_TYPE_BOOLEAN);
        set(FR_GUARANTEE, RI_TYPE_BOOLEAN, RI_FALSE);
    }
    set(RI_CONTROL_OPENGL_MAX_BACKGROUND_TEXTURE_SIZE, RI_TYPE_NAT32, p(b, V_MAX_BACKGROUND));
    // Background size and quality affect only the background, so they add to B and leave the
    // primitive list's cache alone.
    if (changed(b, V_MAX_BACKGROUND, 13, RI_TYPE_NAT32)) B = 3;
    set(RI_CONTROL_OPENGL_BACKGROUND_QUALITY, RI_TYPE_ENUM, threeWay(p(b, V_BACKGROUND_QUALITY)));
    if (changed(b, V_BACKGROUND_QUALITY, 14, RI_TYPE_ENUM)) B |= 3;
    set(RI_CONTROL_OPENGL_DRAW_MODE, RI_TYPE_ENUM, p(b, V_SHOW_ALL_EDGES) ? 2 : 4);
    if (changed(b, V_SHOW_ALL_EDGES, 20, RI_TYPE_BOOLEAN)) A = 1;
    // With lighting on, the lighting control keeps the value it already had and only the accuracy
    // is set to 1. With lighting off, the lighting control is forced to 0 and the accuracy is left
    // as found.
    if (p(b, V_SHOW_LIGHTING)) set(RI_CONTROL_OPENGL_LIGHTING_ACCURACY, RI_TYPE_ENUM, 1);
    else set(RI_CONTROL_OPENGL_LIGHTING, RI_TYPE_ENUM, 0);
    if (changed(b, V_SHOW_LIGHTING, 18, RI_TYPE_BOOLEAN)) A |= 1;
    set(RI_CONTROL_OPENGL_EDGE_COLOUR_MODE, RI_TYPE_ENUM, p(b, V_VARY_EDGE_COLOUR) ? 0 : 1);
    if (changed(b, V_VARY_EDGE_COLOUR, 19, RI_TYPE_BOOLEAN)) A |= 1;
    // A colour is more than one word, so the argument is copied whole, given the colour type and
    // set directly. It has no private copy, so changing it adds no bits to A.
    if (const RtData *c = sl::parameter(b, V_EDGE_COLOUR)) {
        RtData d = *c;
        d.type = RI_TYPE_COLOUR;
        RiControlSet(RI_CONTROL_OPENGL_EDGE_COLOUR, &d);
    }
    set(RI_CONTROL_OPENGL_GEOMETRY_CACHE, RI_TYPE_ENUM, geometryCache(p(b, V_SAVE_MEMORY), p(b, V_PRECOMPILE)));
    if (changed(b, V_SAVE_MEMORY, 16, RI_TYPE_BOOLEAN)) A |= 1;
    if (changed(b, V_PRECOMPILE, 17, RI_TYPE_BOOLEAN)) A |= 1;
    set(RI_CONTROL_OPENGL_PRESERVE_GEOMETRY, RI_TYPE_BOOLEAN, p(b, V_PRESERVE));
    set(RI_CONTROL_OPENGL_FACETING, RI_TYPE_ENUM, facetingOf(p(b, V_FACETING)));
    // Faceting adds 5, that is bits 1 and 4, where the other geometry arguments add only bit 1.
    if (changed(b, V_FACETING, 15, RI_TYPE_ENUM)) A |= 5;
    set(RI_CONTROL_OPENGL_LOW_POLYGON_THRESHOLD, RI_TYPE_NAT32, p(b, V_LOW_POLYGON));
    invalidate(A, B);
}

// Mirrors the saves of the prerender and must run after it for the same instance, since the
// private values hold the controls only from then on. A control added to one function needs its
// line in the other, with the same position and type.
void RiRealTimeVectorPostrender(RtShaderArgBlock *b) {
    restore(b, 0, RI_CONTROL_OPENGL_MAX_BACKGROUND_TEXTURE_SIZE, RI_TYPE_NAT32);
    restore(b, 1, RI_CONTROL_OPENGL_BACKGROUND_QUALITY, RI_TYPE_ENUM);
    restore(b, 2, RI_CONTROL_OPENGL_DRAW_MODE, RI_TYPE_ENUM);
    restore(b, 3, RI_CONTROL_OPENGL_LIGHTING, RI_TYPE_ENUM);
    restore(b, 4, RI_CONTROL_OPENGL_LIGHTING_ACCURACY, RI_TYPE_ENUM);
    restore(b, 5, RI_CONTROL_OPENGL_EDGE_COLOUR_MODE, RI_TYPE_ENUM);
    restore(b, 6, RI_CONTROL_OPENGL_EDGE_COLOUR, RI_TYPE_COLOUR);
    restore(b, 8, RI_CONTROL_OPENGL_GEOMETRY_CACHE, RI_TYPE_ENUM);
    restore(b, 9, RI_CONTROL_OPENGL_PRESERVE_GEOMETRY, RI_TYPE_BOOLEAN);
    restore(b, 10, RI_CONTROL_OPENGL_FACETING, RI_TYPE_ENUM);
    restore(b, 11, RI_CONTROL_OPENGL_LOW_POLYGON_THRESHOLD, RI_TYPE_NAT32);
    if (st::present(FRAME_RATE_MODULE)) restore(b, 12, FR_GUARANTEE, RI_TYPE_BOOLEAN);
}

} // extern "C"

namespace {

// ---- "real time shaded" ----
enum : RtNat32 {
    // Positions in args[] of RiShaderDefineRenderStyleRealTimeShaded; the two orders must stay
    // identical, as every p(b, S_...) depends on them.
    S_TEXTURES, S_TRANSPARENCY, S_LIGHTING, S_SHADOWS, S_GUARANTEE, S_FRAME_RATE, S_PROGRAMMABLE,
    S_TEXTURE_QUALITY, S_TRANSPARENCY_QUALITY, S_LIGHTING_ACCURACY, S_BACKGROUND_QUALITY, S_COLOUR_QUALITY,
    S_SAVE_MEMORY, S_PRECOMPILE, S_MAX_TEXTURE, S_MAX_BACKGROUND, S_CLAMP_IMAGES, S_MAX_IMAGE, S_SMOOTHING,
    S_FACETING, S_SHADOW_DEPTH, S_EXPANSION, S_LOW_POLYGON, S_INTERFACE_CLASS, S_CAPABILITIES,
};

// One row ties a private value's position to a control and its type. The prerender and postrender
// loop over the same table, so a new row is both saved and restored; its position must be free and
// its type must match TYPES in the define function.
struct Saved {
    RtNat32 at;
    RtControlId id;
    RtType type;
};
// U0 to U16 and U23, in the order the prerender reads them.
const Saved SHADED_SAVED[] = {
    {0, RI_CONTROL_OPENGL_LAYER_TEXTURES, RI_TYPE_BOOLEAN},
    {1, RI_CONTROL_OPENGL_TEXTURES, RI_TYPE_BOOLEAN},
    {2, RI_CONTROL_OPENGL_TRANSPARENCY, RI_TYPE_ENUM},
    {3, RI_CONTROL_OPENGL_TEXTURE_QUALITY, RI_TYPE_ENUM},
    {4, RI_CONTROL_OPENGL_TEXTURE_TRANSPARENCY, RI_TYPE_ENUM},
    {5, RI_CONTROL_OPENGL_LIGHTING, RI_TYPE_ENUM},
    {6, RI_CONTROL_OPENGL_LIGHTING_ACCURACY, RI_TYPE_ENUM},
    {7, RI_CONTROL_OPENGL_MAX_TEXTURE_SIZE, RI_TYPE_NAT32},
    {8, RI_CONTROL_OPENGL_MAX_BACKGROUND_TEXTURE_SIZE, RI_TYPE_NAT32},
    {9, RI_CONTROL_OPENGL_BACKGROUND_QUALITY, RI_TYPE_ENUM},
    {10, RI_CONTROL_OPENGL_DRAW_MODE, RI_TYPE_ENUM},
    {11, RI_CONTROL_OPENGL_COLOUR_QUALITY, RI_TYPE_ENUM},
    {12, RI_CONTROL_OPENGL_GEOMETRY_CACHE, RI_TYPE_ENUM},
    {13, RI_CONTROL_OPENGL_FACETING, RI_TYPE_ENUM},
    {14, RI_CONTROL_OPENGL_LOW_POLYGON_THRESHOLD, RI_TYPE_NAT32},
    {15, RI_CONTROL_OPENGL_SHADOWS, RI_TYPE_ENUM},
    {16, RI_CONTROL_OPENGL_SHADOW_DEPTH, RI_TYPE_ENUM},
    {23, RI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, RI_TYPE_BOOLEAN},
};

} // namespace

extern "C" {

// Seeds copies 25 to 33, against which the prerender detects changes. Position 24 is not set here:
// RiRealTimeShadedUpdate writes it.
void RiRealTimeShadedInstanceInitialise(RtShaderArgBlock *b) {
    st::setPredefined(b, S_INTERFACE_CLASS, RI_TYPE_NAT32, RI_INTERFACE_RENDER_STYLE);
    st::setPredefined(b, S_CAPABILITIES, RI_TYPE_BITFIELD, 1);
    st::setWord(b, 25, RI_TYPE_ENUM, p(b, S_TEXTURE_QUALITY));
    st::setWord(b, 26, RI_TYPE_NAT32, p(b, S_MAX_TEXTURE));
    st::setWord(b, 27, RI_TYPE_NAT32, p(b, S_MAX_BACKGROUND));
    st::setWord(b, 28, RI_TYPE_ENUM, p(b, S_BACKGROUND_QUALITY));
    st::setWord(b, 29, RI_TYPE_ENUM, p(b, S_FACETING));
    st::setWord(b, 30, RI_TYPE_BOOLEAN, p(b, S_SAVE_MEMORY));
    st::setWord(b, 31, RI_TYPE_BOOLEAN, p(b, S_PRECOMPILE));
    st::setWord(b, 32, RI_TYPE_BOOLEAN, p(b, S_LIGHTING));
    st::setWord(b, 33, RI_TYPE_ENUM, p(b, S_LIGHTING_ACCURACY));
}

// Stores in private value 24 whether the frame rate module is present, and the prerender and
// postrender rely on that answer instead of testing again. It must therefore run before a
// prerender, and again for a change in the module's presence to be noticed.
void RiRealTimeShadedUpdate(RtShaderArgBlock *b) {
    const bool present = st::present(FRAME_RATE_MODULE);
    st::setWord(b, 24, RI_TYPE_BOOLEAN, present);
    // Bit 2 of the capabilities follows the guarantee and the other bits are kept: starting from
    // the initial 1, the value becomes 3 with the module present and the guarantee on, and returns
    // to 1 otherwise.
    if (RtData *caps = sl::parameter(b, S_CAPABILITIES)) {
        if (present && p(b, S_GUARANTEE)) caps->u.n32 |= 0x2u;
        else caps->u.n32 &= ~0x2u;
    }
    if (present) {
        // The expansion control is written only if it can be read and differs from the argument,
        // which avoids redundant sets. It is not among the controls saved for a frame, so the
        // value stays in force afterwards.
        RtNat32 v = 0;
        if (st::readWord(FR_EXPANSION, &v) && v != p(b, S_EXPANSION)) set(FR_EXPANSION, RI_TYPE_ENUM, p(b, S_EXPANSION));
    }
}

// Saves first, then sets the controls group by group, collecting stale bits in A for the primitive
// list and B for the background, and invalidates once at the end. Some arguments are applied only
// while their switch is on, so a control may keep the value it was found with.
void RiRealTimeShadedPrerender(RtShaderArgBlock *b) {
    RtBitfield A = 0, B = 0;
    // Runs before any set, so the table's controls are stored with the values from before the
    // style.
    for (const Saved &s : SHADED_SAVED) save(b, s.at, s.id, s.type);
    set(RI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, RI_TYPE_BOOLEAN, p(b, S_PROGRAMMABLE));
    const bool present = u(b, 24) != 0;
    // The rate itself is saved only under a guarantee, because only then is it overwritten further
    // down; the postrender repeats both conditions.
    if (present) {
        save(b, 17, FR_GUARANTEE, RI_TYPE_BOOLEAN);
        if (p(b, S_GUARANTEE)) save(b, 18, FR_RATE, RI_TYPE_FLOAT);
    }
    // Controls outside the table are each saved just ahead of their own set, and are restored by
    // hand in the postrender.
    save(b, 19, RI_CONTROL_OPENGL_FREE_EXPANSIONS, RI_TYPE_BOOLEAN);
    set(RI_CONTROL_OPENGL_FREE_EXPANSIONS, RI_TYPE_BOOLEAN, RI_FALSE);
    save(b, 20, RI_CONTROL_OPENGL_CLAMP_IMAGE_TEXTURES, RI_TYPE_BOOLEAN);
    save(b, 21, RI_CONTROL_OPENGL_MAX_IMAGE_TEXTURE_SIZE, RI_TYPE_NAT32);
    save(b, 22, SHADING_FLAGS, RI_TYPE_BITFIELD);
    set(SHADING_FLAGS, RI_TYPE_BITFIELD, 0);
    // 4. and 5. Textures.
    set(RI_CONTROL_OPENGL_LAYER_TEXTURES, RI_TYPE_BOOLEAN, p(b, S_TEXTURES));
    set(RI_CONTROL_OPENGL_TEXTURES, RI_TYPE_BOOLEAN, p(b, S_TEXTURES));
    // Quality matters only while textures are on: 0 sets transparency 0 and quality 1, 1 sets
    // transparency 1 and quality 2. Other values leave both controls as found.
    if (p(b, S_TEXTURES)) {
        const RtNat32 q = p(b, S_TEXTURE_QUALITY);
        if (q == 0) {
            set(RI_CONTROL_OPENGL_TEXTURE_TRANSPARENCY, RI_TYPE_ENUM, 0);
            set(RI_CONTROL_OPENGL_TEXTURE_QUALITY, RI_TYPE_ENUM, 1);
        } else if (q == 1) {
            set(RI_CONTROL_OPENGL_TEXTURE_TRANSPARENCY, RI_TYPE_ENUM, 1);
            set(RI_CONTROL_OPENGL_TEXTURE_QUALITY, RI_TYPE_ENUM, 2);
        }
        // Since this test is skipped while textures are off, a change made meanwhile stays
        // pending. If quality goes from 0 to 1 with textures off, copy 25 remains 0 and the first
        // frame with textures on adds the invalidation.
        if (changed(b, S_TEXTURE_QUALITY, 25, RI_TYPE_ENUM)) A = 2;
    }
    // 6. Transparency.
    if (!p(b, S_TRANSPARENCY)) {
        set(RI_CONTROL_OPENGL_TRANSPARENCY, RI_TYPE_ENUM, 0);
    } else {
        // Shifted by one because the control uses 0 for no transparency: 0, 1, 2 become 1, 2, 3,
        // and any other value falls back to 0, as if the switch were off.
        const RtNat32 q = p(b, S_TRANSPARENCY_QUALITY);
        set(RI_CONTROL_OPENGL_TRANSPARENCY, RI_TYPE_ENUM, q == 0 ? 1 : q == 1 ? 2 : q == 2 ? 3 : 0);
    }
    // 7. and 8. Lighting.
    if (!p(b, S_LIGHTING)) {
        set(RI_CONTROL_OPENGL_LIGHTING, RI_TYPE_ENUM, 0);
    } else {
        // The accuracy passes through unshifted, and the lighting control itself is not touched
        // here, so its existing value applies when the switch is on.
        const RtNat32 a = p(b, S_LIGHTING_ACCURACY);
        if (a == 0 || a == 1) set(RI_CONTROL_OPENGL_LIGHTING_ACCURACY, RI_TYPE_ENUM, a);
    }
    const bool precompile = p(b, S_PRECOMPILE) != 0;
    // The order of the operands matters: changed runs first, so the copy is updated even without
    // precompiling. Swapping them would leave the change pending and cause a full invalidation
    // later, when precompiling is turned on. With precompiling, a lighting change sets all eight
    // low bits.
    if (changed(b, S_LIGHTING, 32, RI_TYPE_BOOLEAN) && precompile) A |= 0xFF;
    if (changed(b, S_LIGHTING_ACCURACY, 33, RI_TYPE_ENUM) && precompile) A |= 0xFF;
    // 9. to 11. Texture sizes and background quality.
    set(RI_CONTROL_OPENGL_MAX_TEXTURE_SIZE, RI_TYPE_NAT32, p(b, S_MAX_TEXTURE));
    // The same bit 2 as for texture quality, so changing both in one frame still yields a single
    // bit.
    if (changed(b, S_MAX_TEXTURE, 26, RI_TYPE_NAT32)) A |= 2;
    set(RI_CONTROL_OPENGL_MAX_BACKGROUND_TEXTURE_SIZE, RI_TYPE_NAT32, p(b, S_MAX_BACKGROUND));
    if (changed(b, S_MAX_BACKGROUND, 27, RI_TYPE_NAT32)) B = 3;
    set(RI_CONTROL_OPENGL_BACKGROUND_QUALITY, RI_TYPE_ENUM, threeWay(p(b, S_BACKGROUND_QUALITY)));
    if (changed(b, S_BACKGROUND_QUALITY, 28, RI_TYPE_ENUM)) B |= 3;
    // 12. to 16.
    const RtNat32 colour = p(b, S_COLOUR_QUALITY);
    set(RI_CONTROL_OPENGL_COLOUR_QUALITY, RI_TYPE_ENUM, colour <= 3 ? colour : 3);
    set(RI_CONTROL_OPENGL_DRAW_MODE, RI_TYPE_ENUM, p(b, S_SMOOTHING) ? 1 : 0);
    set(RI_CONTROL_OPENGL_GEOMETRY_CACHE, RI_TYPE_ENUM, geometryCache(p(b, S_SAVE_MEMORY), precompile));
    // Either switch can alter the cache mode chosen by geometryCache, so both are watched
    // separately. They must be separate statements: joined with ||, the second copy would not be
    // updated when the first had changed.
    if (changed(b, S_SAVE_MEMORY, 30, RI_TYPE_BOOLEAN)) A |= 1;
    if (changed(b, S_PRECOMPILE, 31, RI_TYPE_BOOLEAN)) A |= 1;
    set(RI_CONTROL_OPENGL_FACETING, RI_TYPE_ENUM, facetingOf(p(b, S_FACETING)));
    if (changed(b, S_FACETING, 29, RI_TYPE_ENUM)) A |= 5;
    set(RI_CONTROL_OPENGL_LOW_POLYGON_THRESHOLD, RI_TYPE_NAT32, p(b, S_LOW_POLYGON));
    // 17. Shadows.
    const RtNat32 shadows = p(b, S_SHADOWS);
    // Any nonzero value turns shadows on at level 1, and 2 then raises it to level 2. The depth is
    // set only with shadows on, shifted by one: 0 gives 1 and 1 gives 2.
    if (shadows != 0) {
        set(RI_CONTROL_OPENGL_SHADOWS, RI_TYPE_ENUM, 1);
        if (shadows == 2) set(RI_CONTROL_OPENGL_SHADOWS, RI_TYPE_ENUM, 2);
        const RtNat32 depth = p(b, S_SHADOW_DEPTH);
        if (depth == 0) set(RI_CONTROL_OPENGL_SHADOW_DEPTH, RI_TYPE_ENUM, 1);
        else if (depth == 1) set(RI_CONTROL_OPENGL_SHADOW_DEPTH, RI_TYPE_ENUM, 2);
    } else {
        set(RI_CONTROL_OPENGL_SHADOWS, RI_TYPE_ENUM, 0);
    }
    // 18. and 19.
    if (present) {
        set(FR_GUARANTEE, RI_TYPE_BOOLEAN, p(b, S_GUARANTEE));
        // The rate is a real number, so the argument is fetched whole and written with
        // st::writeReal, not through the word helpers. Without a guarantee the rate control stays
        // untouched and needs no restoring.
        if (p(b, S_GUARANTEE)) {
            if (const RtData *rate = sl::parameter(b, S_FRAME_RATE)) st::writeReal(FR_RATE, rate->u.d);
        }
    }
    set(RI_CONTROL_OPENGL_CLAMP_IMAGE_TEXTURES, RI_TYPE_BOOLEAN, p(b, S_CLAMP_IMAGES));
    set(RI_CONTROL_OPENGL_MAX_IMAGE_TEXTURE_SIZE, RI_TYPE_NAT32, p(b, S_MAX_IMAGE));
    // Comes last, once every watched argument has had its chance to add bits.
    invalidate(A, B);
}

// Undoes the prerender: the individually saved controls first, then the table, then the frame rate
// pair. Private value 24 and the guarantee argument must be as they were in the prerender, since
// they decide whether positions 17 and 18 hold values saved for this frame.
void RiRealTimeShadedPostrender(RtShaderArgBlock *b) {
    restore(b, 22, SHADING_FLAGS, RI_TYPE_BITFIELD);
    restore(b, 20, RI_CONTROL_OPENGL_CLAMP_IMAGE_TEXTURES, RI_TYPE_BOOLEAN);
    restore(b, 21, RI_CONTROL_OPENGL_MAX_IMAGE_TEXTURE_SIZE, RI_TYPE_NAT32);
    restore(b, 19, RI_CONTROL_OPENGL_FREE_EXPANSIONS, RI_TYPE_BOOLEAN);
    for (const Saved &s : SHADED_SAVED) restore(b, s.at, s.id, s.type);
    if (u(b, 24)) {
        restore(b, 17, FR_GUARANTEE, RI_TYPE_BOOLEAN);
        if (p(b, S_GUARANTEE)) restore(b, 18, FR_RATE, RI_TYPE_FLOAT);
    }
}

// Describes the style to define: arguments, private values and entry points. The tables are
// static, so the pointers placed in the local Shader stay valid after the function returns.
RtStatus RiShaderDefineRenderStyleRealTimeVector(void) {
    static RtShaderVersionHeader identity;
    static const RtBitfield flags[8] = {0, 0, 4, 0x440023, 0, 0, 0, 0};
    static const RtNat32 THREE[] = {0, 1, 2};
    constexpr RtVersion V = st::VERSION_STYLE;
    // The order fixes the positions in the V_ enumeration. The last two entries are built by
    // library functions, and their values are filled in by the instance initialiser.
    static const Arg args[] = {
        own(KIND_USER, RI_TYPE_BOOLEAN, "show all edges", integer(RI_TYPE_BOOLEAN, RI_TRUE), 22, none(), none(), V),
        own(KIND_USER, RI_TYPE_COLOUR, "default edge colour", colour(0, 0, 0), 23, atLeast(0), between(0, 1), V),
        own(KIND_USER, RI_TYPE_BOOLEAN, "vary edge colour", integer(RI_TYPE_BOOLEAN, RI_FALSE), 24, none(), none(), V),
        own(KIND_USER, RI_TYPE_BOOLEAN, "show lighting", integer(RI_TYPE_BOOLEAN, RI_FALSE), 25, none(), none(), V),
        own(KIND_USER, RI_TYPE_ENUM, "background quality", integer(RI_TYPE_ENUM, 2), 26, oneOf(3, THREE), none(), V),
        own(KIND_USER, RI_TYPE_BOOLEAN, "save model memory", integer(RI_TYPE_BOOLEAN, RI_TRUE), 27, none(), none(), V),
        own(KIND_USER, RI_TYPE_BOOLEAN, "precompile geometry", integer(RI_TYPE_BOOLEAN, RI_TRUE), 28, none(), none(), V),
        own(KIND_USER, RI_TYPE_BOOLEAN, "preserve original geometry", integer(RI_TYPE_BOOLEAN, RI_FALSE), 29, none(),
            none(), V),
        own(KIND_USER, RI_TYPE_NAT32, "maximum background texture size", integer(RI_TYPE_NAT32, 256), 30, none(),
            none(), V),
        own(KIND_USER, RI_TYPE_ENUM, "faceting quality", integer(RI_TYPE_ENUM, 0), 31, oneOf(3, THREE), none(), V),
        own(KIND_USER, RI_TYPE_NAT32, "low polygon threshold", integer(RI_TYPE_NAT32, 20), 32, none(), none(), V),
        built(RiShaderParamCreateInterfaceClass),
        built(RiShaderParamCreateCapabilities),
    };
    // Types of the private values by position: 0 to 12 for saved controls, 13 to 20 for argument
    // copies. They must agree with the types used in save, restore and changed, and the count 21
    // is repeated in the array below, the unnamedUniforms call and uniformCount.
    static const RtType TYPES[21] = {RI_TYPE_NAT32,   RI_TYPE_ENUM,    RI_TYPE_ENUM,    RI_TYPE_ENUM,
                                     RI_TYPE_ENUM,    RI_TYPE_ENUM,    RI_TYPE_COLOUR,  RI_TYPE_ENUM,
                                     RI_TYPE_ENUM,    RI_TYPE_BOOLEAN, RI_TYPE_ENUM,    RI_TYPE_NAT32,
                                     RI_TYPE_BOOLEAN, RI_TYPE_NAT32,   RI_TYPE_ENUM,    RI_TYPE_ENUM,
                                     RI_TYPE_BOOLEAN, RI_TYPE_BOOLEAN, RI_TYPE_BOOLEAN, RI_TYPE_BOOLEAN,
                                     RI_TYPE_BOOLEAN};
    static Arg uniforms[21];
    st::unnamedUniforms(TYPES, 21, uniforms);
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_INTERFACE;
    s.name = "real time vector";
    s.args = args;
    s.argCount = sizeof args / sizeof args[0];
    s.uniforms = uniforms;
    s.uniformCount = 21;
    s.defaultFlags = flags;
    // The slots go by position. The fifth, which holds RiRealTimeShadedUpdate in the shaded style,
    // is a no-op here because this style tests for the frame rate module directly in its prerender
    // and postrender.
    s.entries = Entries{styleExecute, styleExecute, nullptr, nullptr, F(RiShaderNoOp),
                        F(RiRealTimeVectorPrerender), F(RiRealTimeVectorPostrender),
                        F(RiRealTimeVectorInstanceInitialise), F(RiShaderNoOp)};
    s.shadeSlots = true;
    s.version = V;
    return define(s);
}

// Builds the shaded style in the same way as the vector one, with its own static identity and
// tables, and adds an update entry.
RtStatus RiShaderDefineRenderStyleRealTimeShaded(void) {
    static RtShaderVersionHeader identity;
    static const RtBitfield flags[8] = {0, 0, 4, 0x440023, 0, 0, 0, 0};
    // Shared by all enumerated arguments; each passes how many leading values it allows, so
    // "shadows" with 3 accepts 0 to 2 and "colour quality" with 4 accepts 0 to 3.
    static const RtNat32 VALUES[] = {0, 1, 2, 3};
    constexpr RtVersion V = st::VERSION_STYLE;
    // Four arguments carry one of these versions instead of V: the two for image textures use V72,
    // programmable shading and the expansion use V74.
    constexpr RtVersion V72 = 0x07020300u, V74 = 0x07040300u;
#define BOOL_ARG(name, def, id, v) own(KIND_USER, RI_TYPE_BOOLEAN, name, integer(RI_TYPE_BOOLEAN, def), id, none(), none(), v)
#define ENUM_ARG(name, def, n, id, v) own(KIND_USER, RI_TYPE_ENUM, name, integer(RI_TYPE_ENUM, def), id, oneOf(n, VALUES), none(), v)
#define NAT_ARG(name, def, id, v) own(KIND_USER, RI_TYPE_NAT32, name, integer(RI_TYPE_NAT32, def), id, none(), none(), v)
    // Must stay in the order of the S_ enumeration. The numeric ids are separate from the
    // positions and run from 22 to 44.
    static const Arg args[] = {
        BOOL_ARG("textures", RI_TRUE, 22, V),
        BOOL_ARG("transparency", RI_TRUE, 23, V),
        BOOL_ARG("lighting", RI_TRUE, 24, V),
        ENUM_ARG("shadows", 0, 3, 25, V),
        BOOL_ARG("guarantee frame rate", RI_TRUE, 26, V),
        own(KIND_USER, RI_TYPE_FLOAT, "frame rate", real(5.0), 27, atLeast(1.0), between(1.0, 60.0), V),
        BOOL_ARG("programmable shading", RI_FALSE, 28, V74),
        ENUM_ARG("texture quality", 0, 2, 29, V),
        ENUM_ARG("transparency quality", 0, 3, 30, V),
        ENUM_ARG("lighting accuracy", 1, 2, 31, V),
        ENUM_ARG("background quality", 2, 3, 32, V),
        ENUM_ARG("colour quality", 3, 4, 33, V),
        BOOL_ARG("save model memory", RI_TRUE, 34, V),
        BOOL_ARG("precompile geometry", RI_TRUE, 35, V),
        NAT_ARG("maximum texture size", 64, 36, V),
        NAT_ARG("maximum background texture size", 256, 37, V),
        BOOL_ARG("clamp image textures", RI_FALSE, 38, V72),
        NAT_ARG("maximum image texture size", 64, 39, V72),
        BOOL_ARG("colour smoothing", RI_TRUE, 40, V),
        ENUM_ARG("faceting quality", 0, 3, 41, V),
        ENUM_ARG("shadow depth", 1, 2, 42, V),
        ENUM_ARG("real time plus expansion", 0, 2, 43, V74),
        NAT_ARG("low polygon threshold", 20, 44, V),
        built(RiShaderParamCreateInterfaceClass),
        built(RiShaderParamCreateCapabilities),
    };
#undef BOOL_ARG
#undef ENUM_ARG
#undef NAT_ARG
    // Positions 0 to 23 hold saved controls, 24 the module's presence and 25 to 33 the argument
    // copies. Adding one means raising 34 here, in the uniforms array, in the unnamedUniforms call
    // and in uniformCount.
    static const RtType TYPES[34] = {
        RI_TYPE_BOOLEAN, RI_TYPE_BOOLEAN, RI_TYPE_ENUM,    RI_TYPE_ENUM,    RI_TYPE_ENUM,     RI_TYPE_ENUM,
        RI_TYPE_ENUM,    RI_TYPE_NAT32,   RI_TYPE_NAT32,   RI_TYPE_ENUM,    RI_TYPE_ENUM,     RI_TYPE_ENUM,
        RI_TYPE_ENUM,    RI_TYPE_ENUM,    RI_TYPE_NAT32,   RI_TYPE_ENUM,    RI_TYPE_ENUM,     RI_TYPE_BOOLEAN,
        RI_TYPE_FLOAT,   RI_TYPE_BOOLEAN, RI_TYPE_BOOLEAN, RI_TYPE_NAT32,   RI_TYPE_BITFIELD, RI_TYPE_BOOLEAN,
        RI_TYPE_BOOLEAN, RI_TYPE_ENUM,    RI_TYPE_NAT32,   RI_TYPE_NAT32,   RI_TYPE_ENUM,     RI_TYPE_ENUM,
        RI_TYPE_BOOLEAN, RI_TYPE_BOOLEAN, RI_TYPE_BOOLEAN, RI_TYPE_ENUM};
    static Arg uniforms[34];
    st::unnamedUniforms(TYPES, 34, uniforms);
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_INTERFACE;
    s.name = "real time shaded";
    s.args = args;
    s.argCount = sizeof args / sizeof args[0];
    s.uniforms = uniforms;
    s.uniformCount = 34;
    s.defaultFlags = flags;
    s.entries = Entries{styleExecute, styleExecute, nullptr, nullptr, F(RiRealTimeShadedUpdate),
                        F(RiRealTimeShadedPrerender), F(RiRealTimeShadedPostrender),
                        F(RiRealTimeShadedInstanceInitialise), F(RiShaderNoOp)};
    s.shadeSlots = true;
    s.version = V;
    return define(s);
}

} // extern "C"
