// Render-style holders of session views: the interface shader built for a
// render-method code (with option values read from the renderer modules'
// controls), or a render-style entity whose shader is used; copies, moves,
// comparison, capabilities, the object-stream form, and the choice of the
// holder that renders an update method of a view.

#include <string.h>

#include "quarn/riitface.h"
#include "quarn/riobject.h"
#include "quarn/rishaddb.h"
#include "quarn/risystem.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smint.h"
#include "risesman/appearance/smrstyle.h"
#include "risesman/appearance/smshidx.h"
#include "risesman/views/smsview.h"
#include "risesman/views/smsvholder.h"
#include "risesman/tree/smvars.h"

namespace {

// A holder owns either a shader built from a method code or a style entity whose shader it
// borrows, and the two kinds are filled, released and stored differently.
// RiRenderStyleHolderSetMethod and RiRenderStyleHolderSetEntity release what was held before they
// fill the holder. RiRenderStyleHolderRefresh fetches the entity's current shader, so it has to
// run before h->shader is used; the capability queries and RiSessionViewGetStyleHolder do that
// themselves. When a view is updated, RiSessionViewGetStyleHolder starts at the requested method,
// follows redirects and fallbacks to a holder that refreshes, and ends at the shared default
// holder.
constexpr RtStatus BAD = RI_ERR_BAD_ARG;
// Returned by RiRenderStyleHolderRefresh when the holder yields no shader.
constexpr RtStatus NO_STYLE = 2;
constexpr RtNat32 GENERIC_RESOLVED = 4;

constexpr RtModuleId HIDDEN_LINE_MODULE = 25;
constexpr RtModuleId REAL_TIME_OPTION_MODULE = 133;

// ---- Argument helpers -----------------------------------------------------------------

RtData word(RtType type, RtNat32 value) {
    RtData d{};
    d.type = type;
    d.u.n32 = value;
    return d;
}

RtData boolean(bool on) { return word(RI_TYPE_BOOLEAN, on ? RI_TRUE : RI_FALSE); }

RtStatus setArg(RtShader *shader, const char *name, RtData value) { return RiShaderSetArg(shader, name, &value); }

// The value is cleared first, and any status other than RI_OK counts as unreadable.
bool readControl(RtControlId id, RtData *value) {
    *value = RtData{};
    return RiControlGet(id, value) == RI_OK;
}

// Both real types carry their value in u.d, so a FLOAT argument is also filled and compared
// through the double member.
bool isReal(RtType t) { return t == RI_TYPE_FLOAT || t == RI_TYPE_DOUBLE; }

// A control's value in the argument's type.
RtData asType(const RtData &control, RtType type) {
    // A real control going into an integer argument loses its fraction, so 2.9 becomes 2; going
    // into a boolean, anything but 0.0 is true, so 0.5 gives RI_TRUE.
    RtData d{};
    d.type = type;
    if (isReal(type)) {
        d.u.d = isReal(control.type) ? control.u.d : (RtDouble)control.u.n32;
    } else if (type == RI_TYPE_BOOLEAN) {
        d.u.n32 = (isReal(control.type) ? control.u.d != 0.0 : control.u.n32 != 0) ? RI_TRUE : RI_FALSE;
    } else {
        d.u.n32 = isReal(control.type) ? (RtNat32)control.u.d : control.u.n32;
    }
    return d;
}

bool sameValue(const RtData &a, const RtData &b) {
    // A real never equals a non-real, even for 1.0 against 1, so such an argument is set again.
    // Two non-reals are compared by n32 alone, whatever their types.
    if (isReal(a.type) || isReal(b.type)) return isReal(a.type) && isReal(b.type) && a.u.d == b.u.d;
    return a.u.n32 == b.u.n32;
}

// Gives the argument the value unless it already holds it; true when the
// argument holds the value afterwards.
bool assignIfDiffers(RtShader *shader, const char *name, const RtData &value) {
    RtData current{};
    // A failed read of the current value is no error here; the argument is then simply set.
    if (RiShaderGetArg(shader, name, &current) == RI_OK && sameValue(current, value)) return true;
    return RiShaderSetArg(shader, name, &value) == RI_OK;
}

struct ControlArg {
    const char *name;
    // The argument's type, to which asType converts the control's value; the control itself may
    // have another type.
    RtType type;
    RtControlId control;
};

// Each argument from its control, in order, each only while the earlier
// ones succeeded.
bool controlArgs(RtShader *shader, const ControlArg *args, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        RtData c{};
        if (!readControl(args[i].control, &c)) return false;
        if (!assignIfDiffers(shader, args[i].name, asType(c, args[i].type))) return false;
    }
    return true;
}

// Stops at the first control or argument that fails and returns false, leaving the later arguments
// as they were. The style builders ignore the result and keep the shader as far as it got.
bool rayTraceOptions(RtShader *shader) {
    RtBitfield capabilities = 0;
    const bool incremental =
        RiRenderStyleGetCapabilities(shader, &capabilities) == RI_OK && (capabilities & RI_STYLE_INCREMENTAL);
    // A shader that reports the incremental capability keeps its own oversampling level; the
    // control is applied to the others only.
    if (!incremental) {
        const ControlArg oversampling{"oversampling level", RI_TYPE_NAT32, 0xC000Eu};
        if (!controlArgs(shader, &oversampling, 1)) return false;
    }
    const ControlArg contract{"contract geometry", RI_TYPE_BOOLEAN, 0x2000Bu};
    if (!controlArgs(shader, &contract, 1)) return false;
    RtData c{};
    if (!readControl(0xC0014u, &c)) return false;
    // Converting to FLOAT first puts the value in u.d even when the control is an integer, so the
    // scaling by 100 works on either: a control of 0.05 gives an argument of 5.0.
    RtData contribution = asType(c, RI_TYPE_FLOAT);
    contribution.u.d *= 100.0;
    if (!assignIfDiffers(shader, "min ray contribution", contribution)) return false;
    const ControlArg bounces{"max ray bounces", RI_TYPE_NAT32, 0xC0013u};
    return controlArgs(shader, &bounces, 1);
}

void incrementalOptions(RtShader *shader) {
    static const ControlArg args[] = {
        {"use geometry groups", RI_TYPE_BOOLEAN, 0x2000Au}, {"regenerate flags", RI_TYPE_BITFIELD, 0x720064u},
        {"initial progress", RI_TYPE_NAT32, 0x720003u},     {"progress frequency", RI_TYPE_NAT32, 0x720004u},
        {"initial interrupt", RI_TYPE_NAT32, 0x720001u},    {"interrupt frequency", RI_TYPE_NAT32, 0x720002u},
    };
    // The order of the table matters: a failing entry ends the run, so the entries after it keep
    // the values the shader already has. The result is dropped because the style is still used.
    controlArgs(shader, args, sizeof args / sizeof args[0]);
}

// The real-time renderer's controls mapped onto the style's arguments; a
// control that cannot be read leaves its argument alone.
void realTimeOptions(RtShader *shader) {
    RtData c{};
    if (readControl(0x6F000Cu, &c)) setArg(shader, "textures", c);
    // Only a control value of 1 selects quality 0; 0, 2 and anything else select 1.
    if (readControl(0x6F0007u, &c)) setArg(shader, "texture quality", word(RI_TYPE_ENUM, c.u.n32 == 1 ? 0 : 1));
    if (readControl(0x6F0006u, &c)) {
        const RtNat32 t = c.u.n32;
        // One control drives two arguments: 0 turns transparency off and leaves the quality
        // untouched, while 4, for instance, turns it on with quality 0.
        setArg(shader, "transparency", boolean(t != 0));
        if (t != 0) {
            RtData quality = boolean(true);
            if (t == 1 || t == 4) quality = word(RI_TYPE_ENUM, 0);
            else if (t == 2) quality = word(RI_TYPE_ENUM, 1);
            else if (t == 3 || t == 5) quality = word(RI_TYPE_ENUM, 2);
            setArg(shader, "transparency quality", quality);
        }
    }
    if (readControl(0x6F0005u, &c)) {
        const RtNat32 v = c.u.n32;
        // Starting from the control's own value lets a number outside 0 to 5 pass through
        // unchanged, in the control's type. The listed ones are folded into four levels, so 4
        // gives 1 and 5 gives 3.
        RtData q = c;
        if (v == 0) q = word(RI_TYPE_ENUM, 0);
        else if (v == 1 || v == 4) q = word(RI_TYPE_ENUM, 1);
        else if (v == 2) q = word(RI_TYPE_ENUM, 2);
        else if (v == 3 || v == 5) q = word(RI_TYPE_ENUM, 3);
        setArg(shader, "colour quality", q);
    }
    if (readControl(0x6F0010u, &c)) {
        const RtNat32 v = c.u.n32;
        RtData q = c;
        if (v == 0 || v == 3) q = word(RI_TYPE_ENUM, 0);
        else if (v == 1) q = word(RI_TYPE_ENUM, 1);
        else if (v == 2 || v == 4) q = word(RI_TYPE_ENUM, 2);
        setArg(shader, "background quality", q);
    }
    if (readControl(0x6F0003u, &c)) {
        const RtNat32 v = c.u.n32;
        // The numbering is rotated, not copied: control 0 becomes 2, 1 becomes 0 and 2 becomes 1.
        // Other values pass through unchanged.
        RtData q = c;
        if (v == 1) q = word(RI_TYPE_ENUM, 0);
        else if (v == 2) q = word(RI_TYPE_ENUM, 1);
        else if (v == 0) q = word(RI_TYPE_ENUM, 2);
        setArg(shader, "faceting quality", q);
    }
    if (readControl(0x6F0001u, &c)) {
        // The two arguments are encoded in one number: 1 sets both, 2 only the memory saving, 3
        // only the precompiling. Any other value clears both explicitly, so defaults of the shader
        // do not survive.
        bool precompile = false, save = false;
        switch (c.u.n32) {
        case 3: precompile = true; break;
        case 2: save = true; break;
        case 1: precompile = save = true; break;
        default: break;
        }
        setArg(shader, "precompile geometry", boolean(precompile));
        setArg(shader, "save model memory", boolean(save));
    }
}

bool moduleStarted(RtModuleId id) { return RiModuleIsInitialised(id, 0) == RI_OK; }

// The frame-rate arguments of the real-time styles: from the real-time
// option module's controls only while it is started.
void frameRate(RtShader *shader, RtNat32 code) {
    const bool module = moduleStarted(REAL_TIME_OPTION_MODULE);
    RtData c{};
    // Codes 0x170004 and 0x170005 settle the guarantee themselves, as false and true, with or
    // without the module. For the remaining code, 0x6F0001, the control decides, and without the
    // module the argument keeps its default.
    if (code == 0x170004u || code == 0x170005u) setArg(shader, "guarantee frame rate", boolean(code == 0x170005u));
    else if (module && readControl(0x850001u, &c)) setArg(shader, "guarantee frame rate", asType(c, RI_TYPE_BOOLEAN));
    // The rate is taken for all the real-time codes, including 0x170004, which has just switched
    // the guarantee off.
    if (module && readControl(0x850003u, &c)) setArg(shader, "frame rate", c);
}

// "vector" set up from the hidden-line module's controls while it is started.
void hiddenLineArgs(RtShader *shader) {
    if (!moduleStarted(HIDDEN_LINE_MODULE)) return;
    RtData c{};
    // From here on each step depends on the one before: an unreadable control or a refused
    // argument ends the set-up, and the arguments not yet reached keep their defaults.
    if (!readControl(0x190006u, &c) || setArg(shader, "show intersections", asType(c, RI_TYPE_BOOLEAN)) != RI_OK)
        return;
    if (!readControl(0x190002u, &c) || setArg(shader, "visible edges", asType(c, RI_TYPE_BITFIELD)) != RI_OK) return;
    // Only bit 0x400000 of this control matters here; its other bits are ignored.
    if (!readControl(0x19001Au, &c) || setArg(shader, "exclude marked edges", boolean(c.u.n32 & 0x400000u)) != RI_OK)
        return;
    if (!readControl(0x190001u, &c)) return;
    // The shader is new: its "ignore edges" still holds the parameter's default.
    RtData def{};
    if (RiShaderGetArg(shader, "ignore edges", &def) != RI_OK) return;
    // Bits set in the control are taken out of the default and none are added: a default of 0xF
    // with a control of 0x5 leaves 0xA.
    setArg(shader, "ignore edges", word(RI_TYPE_BITFIELD, ~c.u.n32 & def.u.n32));
}

RtShader *newStyle(const char *name) {
    return (RtShader *)RiInterfaceCreate(RI_INTERFACE_RENDER_STYLE, name);
}

struct PhotoArgs {
    RtNat32 codes[3];
    bool antiAliasing, transparency, reflections, antiAliasEdges, textureQuality, antiAliasShadows, rayTrace;
};

// The photorealistic codes: their arguments in the order they are set.
RtShader *photorealistic(RtNat32 code) {
    RtShader *s = nullptr;
    // The lambda captures s by reference, so it works on the style that each case assigns after
    // this point. It must not be called before that assignment.
    auto flag = [&](const char *name, bool on) { setArg(s, name, boolean(on)); };
    switch (code) {
    case 0x170001u: case 0x200004u: case 0x880001u:
        if (!(s = newStyle("photorealistic"))) return nullptr;
        flag("anti aliasing", false);
        flag("transparency", true);
        flag("reflections", true);
        rayTraceOptions(s);
        return s;
    case 0x170002u: case 0x200002u:
        if (!(s = newStyle("photorealistic"))) return nullptr;
        flag("transparency", true);
        flag("reflections", true);
        flag("anti aliasing", true);
        flag("anti alias edges", true);
        setArg(s, "texture quality", word(RI_TYPE_ENUM, 1));
        rayTraceOptions(s);
        return s;
    // These codes skip rayTraceOptions, so the oversampling level, contract geometry, ray
    // contribution and ray bounces keep the shader's defaults whatever the controls say.
    case 0x170003u: case 0x890001u:
        if (!(s = newStyle("photorealistic"))) return nullptr;
        flag("transparency", true);
        flag("reflections", true);
        flag("anti aliasing", true);
        flag("anti alias edges", true);
        flag("anti alias shadows", true);
        return s;
    case 0x200001u:
        if (!(s = newStyle("photorealistic"))) return nullptr;
        flag("transparency", false);
        flag("anti aliasing", false);
        flag("reflections", true);
        rayTraceOptions(s);
        return s;
    // A code without a style gives null. RiRenderStyleHolderSetMethod still records such a code,
    // and a refresh of the holder then reports NO_STYLE.
    default: return nullptr;
    }
}

bool isPanoramic(RtNat32 code) { return code == RI_RENDER_METHOD_PANORAMIC_1 || code == RI_RENDER_METHOD_PANORAMIC_2; }

// The entity a holder holds, followed through references; null when none.
RtEntity *followed(RtEntity *e) {
    if (smEntityGone(e)) return nullptr;
    RtData v{};
    // The entity's own resolved variable is preferred; if it is unset or names an entity that is
    // gone, the full resolve below is tried instead.
    if (RiEntityGetVariableBody(e, GENERIC_RESOLVED, &v) == RI_OK && v.u.ptr && !smEntityGone((RtEntity *)v.u.ptr))
        return (RtEntity *)v.u.ptr;
    RtEntity *r = RiEntityResolveFull(e);
    return smEntityGone(r) ? nullptr : r;
}

// Null until the session manager's state exists, so callers have to test it.
RtSmSessionViewTable *tableArea() { return smState ? &smState->sessionViewTable : nullptr; }

} // namespace

extern "C" {

void RiRenderStyleHolderInit(RenderStyleHolder *h) {
    // Resets the fields without releasing anything. It suits a new holder; on a filled one, the
    // shader or entity it owns would be lost.
    if (h) *h = RenderStyleHolder{};
}

// Empties the holder whichever kind it is, and does so even when destroying the entity fails; that
// failure is only reported in the status. A second call finds nothing left to destroy.
RtStatus RiRenderStyleHolderRelease(RenderStyleHolder *h) {
    if (!h) return BAD;
    h->method = 0;
    h->panoramic = 0;
    RtStatus status = RI_OK;
    if (h->style) {
        // The view lets its holder's entity go while the holder still names
        // it; the detach clears the holder's words.
        RtEntity *style = h->style;
        // The shader is not destroyed in this branch because it belongs to the entity. An entity
        // that is already gone is only forgotten, with RI_OK.
        if (!smEntityGone(style)) status = RiEntityDestroyBody(style, 0);
        h->style = nullptr;
    } else if (h->shader) {
        RiShaderDestroy(h->shader);
    }
    h->shader = nullptr;
    return status;
}

// Builds a new shader that the caller owns, with arguments taken from the controls as they stand
// now; later control changes do not reach it. Null means the code has no style or the shader could
// not be created. Results of the individual argument settings are ignored, so a style that lacks
// one of them is still returned.
RtShader *RiRenderStyleHolderMakeShader(RtNat32 code) {
    RtShader *s = nullptr;
    switch (code) {
    case 0xA0001u:
        if ((s = newStyle("vector"))) setArg(s, "show all edges", boolean(true));
        return s;
    case 0x190001u:
        if ((s = newStyle("vector"))) {
            // This may return early, so "show all edges" is set after it and holds in every case.
            hiddenLineArgs(s);
            setArg(s, "show all edges", boolean(false));
        }
        return s;
    case 0xC0001u:
        if ((s = newStyle("simple shaded"))) setArg(s, "use smoothing", boolean(false));
        return s;
    case 0xC0002u: case 0xC0003u:
        if ((s = newStyle("simple shaded"))) {
            setArg(s, "use smoothing", boolean(true));
            setArg(s, "smoothing effect", word(RI_TYPE_ENUM, code == 0xC0003u ? 1 : 0));
        }
        return s;
    case 0x170004u: case 0x170005u: case 0x6F0001u:
        if ((s = newStyle("real time shaded"))) {
            realTimeOptions(s);
            frameRate(s, code);
        }
        return s;
    case 0x720001u: case 0x720005u: case 0x720006u:
        if ((s = newStyle("IIR"))) {
            // Of the three codes only 0x720001 renders without transparency.
            setArg(s, "transparency", boolean(code != 0x720001u));
            setArg(s, "reflections", boolean(true));
            rayTraceOptions(s);
            incrementalOptions(s);
        }
        return s;
    default: return photorealistic(code);
    }
}

RtStatus RiRenderStyleHolderSetMethod(RenderStyleHolder *h, RtNat32 code) {
    if (!h) return BAD;
    // A panoramic code is laid over the present style instead of replacing it: shader, entity and
    // method stay. Any other code goes through the release, which clears the panoramic field, so
    // the base method has to be set first and the panoramic code second.
    if (isPanoramic(code)) {
        h->panoramic = code;
        return RI_OK;
    }
    RiRenderStyleHolderRelease(h);
    h->method = code;
    h->shader = RiRenderStyleHolderMakeShader(code);
    // Success is reported even when no shader was made; callers learn that from
    // RiRenderStyleHolderRefresh.
    return RI_OK;
}

// The holder takes over the entity and destroys it on release. The entity passed must not be the
// one already held, since that one is destroyed before the new pointer is stored. The shader stays
// null until the next refresh.
RtStatus RiRenderStyleHolderSetEntity(RenderStyleHolder *h, RtEntity *entity) {
    if (!h) return BAD;
    RiRenderStyleHolderRelease(h);
    h->style = entity;
    return RI_OK;
}

// The destination is overwritten, not released, so it must own nothing on entry. For a method
// holder the shader is built anew from the code and the present controls, so arguments changed on
// the source's shader are not carried over.
RtStatus RiRenderStyleHolderCopy(RenderStyleHolder *destination, RenderStyleHolder *source) {
    if (!destination || !source) return BAD;
    *destination = RenderStyleHolder{};
    if (source->style) {
        // A source whose entity is gone copies as an empty holder, and that counts as success.
        if (smEntityGone(source->style)) return RI_OK;
        destination->style = RiEntityCopyBody(nullptr, source->style, RI_COPY_KEEP_REFERENCES);
        return destination->style ? RI_OK : RI_ERR_NO_MEMORY;
    }
    // A panoramic code given as the method code lands in the panoramic
    // field; the source's own panoramic field stays behind.
    if (source->method) return RiRenderStyleHolderSetMethod(destination, source->method);
    return RI_OK;
}

// An entity's shader is looked up again on each call, through references, so a shader replaced in
// the entity is picked up. The stored pointer stays the entity's property. A method holder has
// nothing to look up and only reports whether its shader exists.
RtStatus RiRenderStyleHolderRefresh(RenderStyleHolder *h) {
    if (!h) return BAD;
    if (h->style) {
        RtEntity *style = followed(h->style);
        if (!style) return NO_STYLE;
        RtData v{};
        const RtStatus status = RiEntityGetVariableBody(style, RI_RENDER_STYLE_VAR_SHADER, &v);
        if (status != RI_OK) return status;
        h->shader = (RtShader *)v.u.ptr;
        return h->shader ? RI_OK : NO_STYLE;
    }
    return h->shader ? RI_OK : NO_STYLE;
}

RtEntity *RiRenderStyleHolderGetEntity(RenderStyleHolder *h) { return h ? followed(h->style) : nullptr; }

RtStatus RiRenderStyleHolderGetCapabilities(RenderStyleHolder *h, RtBitfield *capabilities) {
    // Cleared before the first check, so a caller that ignores the status sees no capabilities
    // after a failure.
    if (capabilities) *capabilities = 0;
    if (!h) return BAD;
    const RtStatus refreshed = RiRenderStyleHolderRefresh(h);
    if (refreshed != RI_OK) return refreshed;
    RtBitfield bits = 0;
    // A shader whose capabilities cannot be read counts as having none, and the call still
    // succeeds so that the bits below can be added.
    if (RiRenderStyleGetCapabilities(h->shader, &bits) != RI_OK) bits = 0;
    // Panoramic takes precedence: a holder with both a panoramic code and the EPIX method reports
    // only the panoramic bit of the two.
    if (h->panoramic) bits |= RI_HOLDER_CAP_PANORAMIC;
    else if (h->method == RI_RENDER_METHOD_EPIX) bits |= RI_HOLDER_CAP_EPIX;
    if (capabilities) *capabilities = bits;
    return RI_OK;
}

RtBitfield RiRenderStyleHolderTestCapabilities(RenderStyleHolder *h, RtBitfield bits) {
    RtBitfield present = 0;
    if (!h || RiRenderStyleHolderGetCapabilities(h, &present) != RI_OK) return 0;
    // The result is the subset present, not a yes or no: asking for 0x6 when only 0x2 is there
    // returns 0x2. A caller that needs all the bits must compare the result with its request.
    return present & bits;
}

// Compares the shader pointers as they stand, without a refresh, so an entity holder takes part
// with its shader only after it has been refreshed. Methods decide only when neither holder has a
// shader, and the panoramic codes are not compared. A null holder differs from everything, even
// another null.
RtInt32 RiRenderStyleHolderDiffer(RenderStyleHolder *a, RenderStyleHolder *b) {
    if (!a || !b) return 1;
    if (a->shader || b->shader) return RiShaderEqual(a->shader, b->shader) ? 0 : 1;
    return a->method != b->method ? 1 : 0;
}

// Ownership passes over with the fields, and the source is emptied so that only one holder
// releases the shader or entity. The destination is not released first; RiRenderStyleHolderReplace
// does that.
void RiRenderStyleHolderMove(RenderStyleHolder *source, RenderStyleHolder *destination) {
    if (!source || !destination || source == destination) return;
    *destination = *source;
    *source = RenderStyleHolder{};
}

RtStatus RiRenderStyleHolderReplace(RenderStyleHolder *destination, RenderStyleHolder *source) {
    if (!destination || !source) return BAD;
    // Without this test, replacing a holder with itself would release its own contents.
    if (destination == source) return RI_OK;
    const RtStatus status = RiRenderStyleHolderRelease(destination);
    RiRenderStyleHolderMove(source, destination);
    return status;
}

// The stream gets one word, and for a live entity the entity's data after it. A method holder is
// stored as its code alone: neither its shader's arguments nor its panoramic code is written, and
// reading builds the shader from the controls of that moment.
RtStatus RiRenderStyleHolderWrite(RenderStyleHolder *h, RtObjectStream *stream) {
    if (!h || !stream) return BAD;
    const bool entity = h->style && !smEntityGone(h->style);
    RtNat32 code = entity ? RI_SVIEW_HOLDER_ENTITY : h->method;
    RtStatus status = RiDataObjectWrite(RI_DOT_WORD, &code, stream);
    if (entity && !RI_STATUS_FAILED(status)) status |= RiEntityDataWrite(h->style, stream);
    return status;
}

RtStatus RiRenderStyleHolderRead(RenderStyleHolder *h, RtObjectStream *stream) {
    if (!h || !stream) return BAD;
    RtNat32 code = 0;
    RtStatus status = RiDataObjectRead(RI_DOT_WORD, &code, stream);
    if (RI_STATUS_FAILED(status)) return status;
    if (code == RI_SVIEW_HOLDER_ENTITY) {
        RtEntity *style = nullptr;
        status |= RiEntityDataRead(&style, stream);
        // A failed read returns before the holder is touched, so its former contents remain.
        if (RI_STATUS_FAILED(status)) return status;
        // The holder's earlier entity belongs to the tree being read.
        smHolderReleaseOwn(h);
        RiRenderStyleHolderSetEntity(h, style);
        return status;
    }
    return status | RiRenderStyleHolderSetMethod(h, code);
}

// Prefers the view render state's default holder to the session manager's own, and returns null
// while neither exists. The vector style is made on demand, and since a holder already marked
// vector but without a shader also qualifies, a failed creation is tried again on the next call.
RenderStyleHolder *RiSessionViewDefaultHolder(void) {
    RenderStyleHolder *h = RiViewRenderStateGetDefaultHolder();
    if (!h) {
        RtSmSessionViewTable *t = tableArea();
        if (!t || !t->defaultHolder) return nullptr;
        h = t->defaultHolder;
    }
    // The vector style until the holder has a shader of its own.
    if (!h->style && !h->shader && (h->method == 0 || h->method == RI_SVIEW_METHOD_VECTOR))
        RiRenderStyleHolderSetMethod(h, RI_SVIEW_METHOD_VECTOR);
    return h;
}

RenderStyleHolder *RiSessionViewGetStyleHolder(SessionViewEntity *record, RtNat32 method, RtNat32 visited) {
    RenderStyleHolder *const shared = RiSessionViewDefaultHolder();
    // The visited bits make redirect cycles end: if the active holder points to standard and
    // standard back to active, method 8 is found already visited and the shared holder is
    // returned. A caller can pass bits in to rule methods out from the start. Method 0 goes
    // straight to the shared holder.
    while (method != 0 && (visited & method) != method) {
        RenderStyleHolder *h;
        RtNat32 fallBack = 0;
        switch (method) {
        case 1: h = record ? &record->standard : nullptr; break;
        // With no usable shader anywhere the search from 8 runs on to 0x10, then 1, then the
        // shared holder, with visited growing from 0x8 to 0x18 to 0x19.
        case 8: h = record ? &record->active : nullptr; fallBack = 0x10; break;
        case 0x10: h = record ? &record->autoHolder : nullptr; fallBack = 1; break;
        default: h = shared; break;
        }
        visited |= method;
        if (!h) break;
        // A redirect code counts only while the holder has no entity; a style entity takes
        // precedence over the method.
        if (h->method == RI_RENDER_METHOD_USE_ACTIVE && !h->style) {
            method = 8;
            continue;
        }
        if (h->method == RI_RENDER_METHOD_USE_AUTO && !h->style) {
            method = 0x10;
            continue;
        }
        if (h->method == RI_RENDER_METHOD_USE_STANDARD && !h->style) {
            method = 1;
            continue;
        }
        // Success also means that h->shader is up to date, so the caller can use it directly.
        if (RiRenderStyleHolderRefresh(h) == RI_OK) return h;
        if (!fallBack) break;
        method = fallBack;
    }
    // May be null when there is no default holder, and it has not necessarily been refreshed on
    // this path.
    return shared;
}

} // extern "C"

// The kind's own holder helpers go through the holder functions.
void smHolderRelease(RenderStyleHolder *h) { RiRenderStyleHolderRelease(h); }
// Forgets an entity without destroying it, for the case where its tree disposes of it. A shader
// built from a method code is still destroyed, since the holder owns that one.
void smHolderReleaseOwn(RenderStyleHolder *h) {
    if (!h) return;
    // While the holder names an entity its shader is the entity's.
    if (h->style) h->shader = nullptr;
    // With the entity pointer cleared, the release below cannot destroy the entity and only resets
    // the remaining fields.
    h->style = nullptr;
    RiRenderStyleHolderRelease(h);
}
RtStatus smHolderSetMethod(RenderStyleHolder *h, RtNat32 code) { return RiRenderStyleHolderSetMethod(h, code); }
RtEntity *smHolderEntity(const RenderStyleHolder *h) {
    // The cast is harmless to the holder: the lookup reads its entity pointer and changes none of
    // its fields.
    return RiRenderStyleHolderGetEntity(const_cast<RenderStyleHolder *>(h));
}
