// Session-view variables and actions: the set-variable, get-variable and
// action callbacks of class "view".

#include <stdarg.h>
#include <string.h>

#include "quarn/riselect.h"
#include "quarn/risysref.h"
#include "risesman/core/smfiles.h"
#include "risesman/core/smint.h"
#include "risesman/scene/smkinds.h"
#include "risesman/scene/smprim.h"
#include "risesman/core/smqueue.h"
#include "risesman/scene/smradiosity.h"
#include "risesman/core/smsessions.h"
#include "risesman/views/smsview.h"
#include "risesman/views/smsvholder.h"
#include "risesman/views/smsvthumb.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smvars.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtStatus NOT_HANDLED = 2;
// Bits 16 to 19 of an id carry call flags and are stripped before an id is compared: 0xB18015
// becomes 0xB08015. The ids switched on below therefore need these bits zero.
constexpr RtNat32 CALL_FLAGS = 0xF0000u;
// With this bit set, the set, get and action callbacks only tell whether they know the id: they
// return RI_OK before the instance, the value or the argument list is looked at.
constexpr RtNat32 CHECK_ONLY = 0x10000u;
constexpr RtType TYPE_NAT32_PTR = (RtType)13;
// An entity type number is added to this base, so 0xB08408 is the current scene (type 8) and
// 0xB08411 the current render style (type 17). The range accepted below ends at 0xB08FFF.
constexpr RtNat32 CURRENT_BASE = 0xB08400u;
constexpr RtNat32 RENDER_STYLE_TYPE = 17;
constexpr RtNat32 SCENE_TYPE = 8;
constexpr RtNat32 STYLE_METHODS_VAR = 0x1108005u;
// Used here to tell an explicit request to add a flag from a call that merely leaves the flag on.
constexpr RtNat32 FLAG_ADD = 0x40000000u;
constexpr RtNat32 DEVICE_TABLE_LAST = 12;

// Logs the mismatch and hands back BAD, so a caller can return the result of this call directly.
RtStatus badType(RtType given, RtType expected, RtNat32 id) {
    smTrace("RiEntitySetVariable(): Bad type (%u) expected %u for variable 0x%x\n", (unsigned)given,
            (unsigned)expected, (unsigned)id);
    return BAD;
}

// Gives 0 for an entity that is gone, so a comparison with a wanted type number simply fails.
RtNat32 typeOf(RtEntity *e) { return smEntityGone(e) ? 0 : RiEntityGetTypeBody(e, nullptr); }

// The entity followed through references, or null.
RtEntity *resolved(RtEntity *e) {
    // The test is made twice because a live reference may still lead to an entity that is gone.
    if (smEntityGone(e)) return nullptr;
    RtEntity *r = RiEntityResolveFull(e);
    return smEntityGone(r) ? nullptr : r;
}

// The type of an entity given as a value, following references.
RtNat32 valueType(RtEntity *e) { return typeOf(resolved(e)); }

// The set-variable type of an id; RI_TYPE_NULL for ids that cannot be set.
RtType setType(RtNat32 id) {
    // The result also decides which ids are known at all, for the get callback too, which falls
    // back on this table. An id added here at once passes a check-only call, so it needs a branch
    // in both callbacks as well.
    switch (id) {
    case 0xB0800Bu: case 0xB08024u: case 0xB0C032u: case 0xB0C034u: return RI_TYPE_BITFIELD;
    case 0xB0800Du: case 0xB08017u: case 0xB08018u: case 0xB08028u: case 0xB0802Fu: case 0xB08030u:
    case 0xB08031u: case 0xB08035u: case 0xB08036u: case 0xB08037u: return RI_TYPE_GENERICPTR;
    case 0xB08013u: case 0xB08019u: case 0xB0802Bu: case 0xB0802Cu: case 0xB0802Du: return RI_TYPE_FUNC;
    case 0xB08014u: case 0xB08021u: case 0xB08022u: return RI_TYPE_ENUM;
    case 0xB08015u: case 0xB08016u: case 0xB0801Au: case 0xB0801Bu: case 0xB0801Du: case 0xB0801Eu: return RI_TYPE_NAT32;
    case 0xB0801Fu: case 0xB08023u: return RI_TYPE_COLOUR;
    case 0xB08020u: return TYPE_NAT32_PTR;
    case 0xB0800Fu: return RI_TYPE_ENUM; // RtBitfield is taken too
    default: return RI_TYPE_NULL;
    }
}

// Set and get both go through this lookup, so an id cannot read one field and write another. Null
// means that the id is not one of the plain number fields and the caller goes on with its other
// cases.
RtNat32 *natField(SessionViewEntity *r, RtNat32 id) {
    switch (id) {
    case 0xB08015u: return &r->width;
    case 0xB08016u: return &r->height;
    case 0xB0801Au: return &r->xOffset;
    case 0xB0801Bu: return &r->yOffset;
    case 0xB0801Du: return &r->devWidth;
    case 0xB0801Eu: return &r->devHeight;
    default: return nullptr;
    }
}

// Three ids lead to each holder: its method, its style entity and its capabilities. For example
// 0xB08021, 0xB08036 and 0xB00039 all give the active holder. Callers use the result without a
// null test, so they must pass only ids listed here.
RenderStyleHolder *holderOf(SessionViewEntity *r, RtNat32 id) {
    switch (id) {
    case 0xB08014u: case 0xB08035u: case 0xB00038u: return &r->standard;
    case 0xB08021u: case 0xB08036u: case 0xB00039u: return &r->active;
    case 0xB08022u: case 0xB08037u: case 0xB0003Au: return &r->autoHolder;
    default: return nullptr;
    }
}

// Slot 0 is a real slot, so callers test for a result of 0 or more; -1 means the id names no
// handler.
int handlerSlot(RtNat32 id) {
    switch (id) {
    case 0xB08019u: return 0;
    case 0xB0802Bu: return 1;
    case 0xB0802Cu: return 2;
    case 0xB0802Du: return 3;
    default: return -1;
    }
}

// Updates the public flags and then carries the differences over to the flags of the base view.
// The old word is kept because the steps below act on what changed and not only on the new value.
void setViewFlags(SessionViewEntity *r, RtNat32 value) {
    const RtNat32 before = r->viewFlags;
    RiSesmanFlagsUpdate(&r->viewFlags, value);
    const RtNat32 now = r->viewFlags;
    // The two projection bits of the base view exclude each other, so both are cleared before one
    // is set. When the flag did not change, they are left as they were.
    if ((before ^ now) & RI_SVIEW_FLAG_PROJECTION) {
        r->base.viewFlags &= ~(RI_SVIEW_PROJECTION_1 | RI_SVIEW_PROJECTION_2);
        r->base.viewFlags |= (now & RI_SVIEW_FLAG_PROJECTION) ? RI_SVIEW_PROJECTION_1 : RI_SVIEW_PROJECTION_2;
    }
    // The fit bit of the base view is raised when the flag goes from off to on, or when a call
    // explicitly adds the flag although it was on already, which asks for a fit again. A call
    // about other flags leaves the bit alone, so a fit bit cleared elsewhere stays cleared.
    if (!(now & RI_SVIEW_FLAG_FIT))
        r->base.viewFlags &= ~RI_SVIEW_FIT;
    else if (!(before & RI_SVIEW_FLAG_FIT) || ((value & FLAG_ADD) && (value & RI_SVIEW_FLAG_FIT)))
        r->base.viewFlags |= RI_SVIEW_FIT;
    // Runs last because r->viewFlags must hold its new value by then.
    smSessionViewDeriveMask(r);
}

// Stores the mask and rewrites the three flags that mirror it. Type 9 counts in reverse: its
// absence sets the hide flag. A mask with types 7 and 9 but without 14 leaves only
// RI_SVIEW_FLAG_LIGHT_GEOMETRY set of the three.
void setMask(SessionViewEntity *r, RtEntityMask mask) {
    r->viewMask = mask;
    const RtNat32 bits = RI_SVIEW_FLAG_HIDE_SCENERY | RI_SVIEW_FLAG_LIGHT_GEOMETRY | RI_SVIEW_FLAG_ENV_GEOMETRY;
    r->viewFlags &= ~bits;
    if (!RiEntityMaskTest(mask, 9)) r->viewFlags |= RI_SVIEW_FLAG_HIDE_SCENERY;
    if (RiEntityMaskTest(mask, 7)) r->viewFlags |= RI_SVIEW_FLAG_LIGHT_GEOMETRY;
    if (RiEntityMaskTest(mask, 14)) r->viewFlags |= RI_SVIEW_FLAG_ENV_GEOMETRY;
}

// Links a render style into one holder: the holder receives the next
// render-style child for the duration of the link.
RtStatus linkIntoHolder(SessionViewEntity *r, RenderStyleHolder *h, RtEntity *style) {
    RtSmSessionViewState *a = smSessionViewArea();
    if (!a) return BAD;
    // The receiver is shared through the session-view area, not kept per view. Putting the former
    // value back, whether or not the link worked, keeps later links from landing in this holder
    // and lets a nested call return to the outer one.
    RenderStyleHolder *const saved = a->receiver;
    a->receiver = h;
    const RtStatus status = RiSessionViewLinkEntity(r, RENDER_STYLE_TYPE, style);
    a->receiver = saved;
    return status;
}

// A null style empties the holder and destroys the style it had; otherwise the style is linked in
// after a type check.
RtStatus setHolderEntity(SessionViewEntity *r, RenderStyleHolder *h, RtEntity *style) {
    if (!style) {
        // Read before the release, because the entity is still needed for the destroy that
        // follows.
        RtEntity *old = h->style;
        smHolderReleaseOwn(h);
        if (!smEntityGone(old)) {
            // The style is taken off its parent for the destroy. If that fails and the entity
            // still exists, it gets its parent back, so it is not left without one.
            RtEntity *const parent = old->parent;
            old->parent = nullptr;
            if (RI_STATUS_FAILED(smEntityDestroy(old, 1)) && !smEntityGone(old)) old->parent = parent;
        }
        return RI_OK;
    }
    // The type is checked on the resolved entity, so a reference to a render style is accepted,
    // but the link gets the entity as the caller gave it.
    if (valueType(style) != RENDER_STYLE_TYPE) return BAD;
    return linkIntoHolder(r, h, style);
}

// Makes an entity the view's current one of a type. Null is accepted for types other than render
// style; an entity given must resolve to exactly that type.
RtStatus setCurrent(SessionViewEntity *r, RtNat32 type, RtEntity *e) {
    if (e && valueType(e) != type) return BAD;
    if (type == RENDER_STYLE_TYPE) {
        if (!e) return BAD;
        RtData methods{};
        // A style whose methods variable cannot be read or is zero goes into the standard holder
        // only.
        RtNat32 bits = 1;
        if (RiEntityGetVariableBody(resolved(e), STYLE_METHODS_VAR, &methods) == RI_OK && methods.u.n32)
            bits = methods.u.n32;
        RtStatus status = RI_OK;
        // One style can go into several holders: methods 0x11 links it into the standard and the
        // automatic holder. The statuses are combined, so a link that fails does not keep the
        // remaining ones from being tried.
        if (bits & 1u) status |= linkIntoHolder(r, &r->standard, e);
        if (bits & 0x10u) status |= linkIntoHolder(r, &r->autoHolder, e);
        if (bits & 8u) status |= linkIntoHolder(r, &r->active, e);
        return status;
    }
    // While a preview scene is up, the scene entry is not the view's own. The saved entry goes
    // back first, so that the link below works on the real scene and a later end of the preview
    // does not overwrite the new one.
    if (type == SCENE_TYPE && (r->previewFlags & 1u)) {
        RtEntity *preview = r->previewScene;
        r->previewScene = nullptr;
        sm_sn_entity_table_set(&r->base.entities, SCENE_TYPE, r->savedScene);
        r->savedScene = nullptr;
        r->previewFlags &= ~1u;
        // Destroyed only after the field and the table entry have let go of it, so neither names
        // an entity that no longer exists.
        if (!smEntityGone(preview)) smEntityDestroy(preview, 0x40000001u);
    }
    return RiSessionViewLinkEntity(r, type, e);
}

// Accepts either a driver pointer or a small device number in the same pointer-sized value. Values
// 0 to 12, null included, are looked up as device numbers; anything larger is used as the driver
// itself.
RtStatus setDriver(SessionViewEntity *r, void *value) {
    RtDriver *driver;
    if ((uintptr_t)value <= DEVICE_TABLE_LAST)
        driver = RiSessionViewDeviceGetDriver(value);
    else
        driver = (RtDriver *)value;
    return RiSessionViewBindDriver(r, driver);
}

RtStatus setRadioFlags(SessionViewEntity *r, RtNat32 value) {
    r->radioFlags = value;
    // Bit 0x40 is a command and is not kept: 0x41 stores 0x01 and then resets the session's
    // radiosity record. Without a session the reset gives BAD, with the other bits already stored.
    if (!(value & 0x40u)) return RI_OK;
    r->radioFlags &= ~0x40u;
    if (!r->base.session) return BAD;
    return RiSessionRadiosityReset(&r->base.session->radiosityRecord);
}

// Reads a variable through the configuration entity in the view's table. BAD means there is no
// live configuration; otherwise the status is that of the entity's own get.
RtStatus getConfigurationView(SessionViewEntity *r, RtNat32 var, RtData *value) {
    RtEntity *configuration = sm_sn_entity_table_get(&r->base.entities, RI_VIEW_CONFIGURATION_TYPE);
    if (smEntityGone(configuration)) return BAD;
    return RiEntityGetVariableBody(configuration, var, value);
}

} // namespace

// Checks run from cheap to specific: unknown id, check-only call, null pointers, value type, and
// only then the store. NOT_HANDLED is kept for unknown ids, while BAD means the id is known but
// the call cannot be carried out.
RtStatus smSessionViewSetVariable(RtEntity *entity, void *instance, RtNat32 id, RtData *value) {
    auto *r = (SessionViewEntity *)instance;
    const RtNat32 base = id & ~CALL_FLAGS;
    const bool current = base >= CURRENT_BASE && base <= CURRENT_BASE + 0xBFFu;
    const RtType expected = current ? (RtType)RI_TYPE_GENERICPTR : setType(base);
    if (expected == RI_TYPE_NULL) return NOT_HANDLED;
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !value) return BAD;
    // Past this point the branches may read the union member that belongs to the expected type
    // without testing it again. Only 0xB0800F has a second accepted type.
    if (value->type != expected && !(base == 0xB0800Fu && value->type == RI_TYPE_BITFIELD))
        return badType(value->type, expected, id);
    if (current) return setCurrent(r, base - CURRENT_BASE, (RtEntity *)value->u.ptr);
    if (RtNat32 *field = natField(r, base)) {
        *field = value->u.n32;
        return RI_OK;
    }
    const int slot = handlerSlot(base);
    if (slot >= 0) {
        return RiSessionViewInteractionSetHandler(&r->interaction, slot, value->u.func);
    }
    switch (base) {
    case 0xB0800Bu: setViewFlags(r, value->u.n32); return RI_OK;
    case 0xB0800Du: {
        // A new view configuration replaces the current one.
        return smSessionViewAttachConfiguration(r, entity, (RtView)value->u.ptr);
    }
    case 0xB0800Fu:
        // The value 4 acts as a command and is not stored: pickOptions keeps what it had. Any
        // other value replaces the options as a whole.
        if (value->u.n32 == 4) {
            r->ownSelection = nullptr;
            r->ownSelectionWord = 0;
            r->highlightList = nullptr;
        } else {
            r->interaction.pickOptions = value->u.n32;
        }
        return RI_OK;
    case 0xB08013u: r->displayFunction = value->u.func; return RI_OK;
    case 0xB08014u: case 0xB08021u: case 0xB08022u: return smHolderSetMethod(holderOf(r, base), value->u.n32);
    case 0xB08017u: return setDriver(r, value->u.ptr);
    case 0xB08018u: {
        RtSessionView *v = &r->base;
        // Setting the device already in use is a success and does not go through the device
        // change.
        if (v->device == value->u.ptr) return RI_OK;
        return RiSessionViewSetDevice(v, value->u.ptr);
    }
    case 0xB0801Fu: memcpy(r->fillColour, value->u.dv, sizeof r->fillColour); return RI_OK;
    case 0xB08023u: memcpy(r->highlightColour, value->u.dv, sizeof r->highlightColour); return RI_OK;
    case 0xB08020u:
        // A null pointer switches the sub-image off but leaves the stored numbers alone. Otherwise
        // the numbers are copied, so the caller's array need not outlive the call.
        if (!value->u.ptr) {
            r->base.viewFlags &= ~RI_SVIEW_SUB_IMAGE;
        } else {
            memcpy(r->subImage, value->u.ptr, sizeof r->subImage);
            r->base.viewFlags |= RI_SVIEW_SUB_IMAGE;
        }
        return RI_OK;
    case 0xB08024u: r->defUpdate = value->u.n32; return RI_OK;
    case 0xB08028u: r->applicationData = value->u.ptr; return RI_OK;
    case 0xB0802Fu: r->interaction.located = (RtEntity *)value->u.ptr; return RI_OK;
    case 0xB08030u: setMask(r, (RtEntityMask)value->u.ptr); return RI_OK;
    case 0xB08031u: r->interaction.locatorMask = (RtEntityMask)value->u.ptr; return RI_OK;
    case 0xB08035u: case 0xB08036u: case 0xB08037u:
        return setHolderEntity(r, holderOf(r, base), (RtEntity *)value->u.ptr);
    case 0xB0C032u: return setRadioFlags(r, value->u.n32);
    case 0xB0C034u: r->lfrtFlags = value->u.n32; return RI_OK;
    default: return NOT_HANDLED;
    }
}

// First finds the type of the id, then fetches the value. Ids that can only be read are listed
// here; the others take their type from setType().
RtStatus smSessionViewGetVariable(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    auto *r = (SessionViewEntity *)instance;
    const RtNat32 base = id & ~CALL_FLAGS;
    const bool current = base >= CURRENT_BASE && base <= CURRENT_BASE + 0xBFFu;
    RtType type = RI_TYPE_NULL;
    if (current) {
        type = RI_TYPE_GENERICPTR;
    } else {
        switch (base) {
        case 0x4Du: case 0xB0800Cu: type = RI_TYPE_BOUNDS; break;
        case 0xB0000Au: case 0xB00010u: case 0xB00011u: case 0xB00029u: case 0xB00027u: type = RI_TYPE_GENERICPTR; break;
        case 0xB0000Eu: case 0xB0002Eu: type = RI_TYPE_NAT32; break;
        case 0xB00012u: type = RI_TYPE_BITFIELD; break;
        case 0xB00025u: type = RI_TYPE_ENUM; break;
        case 0xB00026u: type = RI_TYPE_DOUBLEPOINT; break;
        case 0xB0002Au: type = RI_TYPE_DOUBLEVECTOR; break;
        case 0xB00038u: case 0xB00039u: case 0xB0003Au: type = RI_TYPE_BITFIELD; break;
        // These two ids are reported with another type than the one setType() gives: 0xB08024 is
        // set as a bitfield and read as an enum, 0xB0800F the other way round.
        case 0xB08024u: type = RI_TYPE_ENUM; break;
        case 0xB0800Fu: type = RI_TYPE_BITFIELD; break;
        default: type = setType(base); break;
        }
    }
    if (type == RI_TYPE_NULL) return NOT_HANDLED;
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !value) return BAD;
    // Stands ahead of the assignment to value->type, because for these three ids the caller's type
    // word must stay untouched.
    if (base >= 0xB00038u && base <= 0xB0003Au) {
        // Only the value word is written.
        RtBitfield bits = 0;
        RiRenderStyleHolderGetCapabilities(holderOf(r, base), &bits);
        value->u.n32 = bits;
        return RI_OK;
    }
    // Written before the value is fetched, so the type is set even when a branch below ends
    // without a value, as for a hit point when nothing was picked.
    value->type = type;
    if (current) {
        RtSmSessionViewState *a = smSessionViewArea();
        const RtNat32 t = base - CURRENT_BASE;
        // t can be as large as 0xBFF, so the child mask is asked before the table is read; a type
        // that is not in it gives BAD.
        if (!a || !RiEntityMaskTest(a->childMask, (RtInt32)t)) return BAD;
        // References are followed, so the caller gets the entity itself, or null when the entry is
        // empty or its target is gone.
        value->u.ptr = resolved(sm_sn_entity_table_get(&r->base.entities, t));
        return RI_OK;
    }
    if (RtNat32 *field = natField(r, base)) {
        value->u.n32 = *field;
        return RI_OK;
    }
    const int slot = handlerSlot(base);
    if (slot >= 0) {
        value->u.func = RiSessionViewInteractionGetHandler(&r->interaction, slot);
        return RI_OK;
    }
    switch (base) {
    case 0x4Du: case 0xB0800Cu: memcpy(value->u.dv, r->bounds, sizeof r->bounds); return RI_OK;
    case 0xB0000Au: value->u.ptr = r->previewList; return RI_OK;
    case 0xB0000Eu: value->u.n32 = r->geomId; return RI_OK;
    // The selection in use: the own one with a preview list or without a
    // session, else the session's, with the word kept with that list.
    case 0xB00010u:
        value->u.ptr = (r->previewList || !r->base.session) ? r->ownSelection : r->base.session->secondList;
        return RI_OK;
    case 0xB0002Eu:
        // The condition must stay the same as for 0xB00010, or the word would belong to another
        // list than the one returned there.
        value->u.n32 = (r->previewList || !r->base.session) ? r->ownSelectionWord : r->base.session->secondId;
        return RI_OK;
    case 0xB00011u: value->u.ptr = r->keptImage; return RI_OK;
    case 0xB00012u: value->u.n32 = r->updateState; return RI_OK;
    case 0xB00025u:
        // Three cases: 0 when there is no last holder, RI_SVIEW_HOLDER_ENTITY when the copy kept
        // of it has a style entity, and otherwise its method.
        value->u.n32 = !r->last ? 0 : r->lastCopy.style ? RI_SVIEW_HOLDER_ENTITY : r->lastCopy.method;
        return RI_OK;
    case 0xB00026u: case 0xB0002Au: {
        // The hit point and the surface normal of the last pick.
        const RtPickResult *hit = r->interaction.pickResult;
        if (!hit) return NOT_HANDLED;
        // The point and the normal fill only three doubles, so the rest of the array is cleared
        // first and holds no old values.
        memset(value->u.dv, 0, sizeof value->u.dv);
        memcpy(value->u.dv, base == 0xB00026u ? hit->point : hit->normal, 3 * sizeof(RtDouble));
        return RI_OK;
    }
    case 0xB00029u: value->u.ptr = r->interaction.pickResult; return RI_OK;
    case 0xB00027u: {
        RtData v{};
        // The view held by the configuration comes first; the render view of the session view is
        // the fallback, and BAD means that neither exists.
        if (getConfigurationView(r, RI_VIEW_CONFIGURATION_VAR_VIEW, &v) == RI_OK && v.u.ptr) {
            value->u.ptr = v.u.ptr;
            return RI_OK;
        }
        if (!r->base.view) return BAD;
        value->u.ptr = r->base.view;
        return RI_OK;
    }
    case 0xB0800Bu: value->u.n32 = r->viewFlags; return RI_OK;
    case 0xB0800Du: {
        RtData v{};
        const RtStatus status = getConfigurationView(r, RI_VIEW_ENTITY_VAR_SOURCE, &v);
        if (status != RI_OK) return status;
        value->u.ptr = v.u.ptr;
        return RI_OK;
    }
    case 0xB0800Fu: value->u.n32 = r->interaction.pickOptions; return RI_OK;
    case 0xB08013u: value->u.func = r->displayFunction; return RI_OK;
    case 0xB08014u: case 0xB08021u: case 0xB08022u: value->u.n32 = holderOf(r, base)->method; return RI_OK;
    case 0xB08017u: value->u.ptr = r->driver; return RI_OK;
    case 0xB08018u: value->u.ptr = r->base.device; return RI_OK;
    case 0xB0801Fu: memcpy(value->u.dv, r->fillColour, sizeof r->fillColour); return RI_OK;
    case 0xB08023u: memcpy(value->u.dv, r->highlightColour, sizeof r->highlightColour); return RI_OK;
    // Gives a pointer into the session view, not a copy: the numbers behind it change with the
    // next sub-image that is set. Null stands for no sub-image, matching what the set callback
    // accepts.
    case 0xB08020u: value->u.ptr = (r->base.viewFlags & RI_SVIEW_SUB_IMAGE) ? r->subImage : nullptr; return RI_OK;
    case 0xB08024u: value->u.n32 = r->defUpdate; return RI_OK;
    case 0xB08028u: value->u.ptr = r->applicationData; return RI_OK;
    case 0xB0802Fu: value->u.ptr = r->interaction.located; return RI_OK;
    case 0xB08030u: value->u.ptr = (void *)r->viewMask; return RI_OK;
    case 0xB08031u: value->u.ptr = (void *)r->interaction.locatorMask; return RI_OK;
    case 0xB08035u: case 0xB08036u: case 0xB08037u: value->u.ptr = smHolderEntity(holderOf(r, base)); return RI_OK;
    case 0xB0C032u: value->u.n32 = r->radioFlags; return RI_OK;
    case 0xB0C034u: value->u.n32 = r->lfrtFlags; return RI_OK;
    default: return NOT_HANDLED;
    }
}

// Merges an update request with the view's default group by group: bits
// 0-7, 8-15 and 16-27 come from the request when it sets any bit of the
// group, else from the default; bits 28-31 are dropped.
RtNat32 smSessionViewMergeRequest(RtNat32 request, RtNat32 defUpdate) {
    // A default of 0 counts as not set and is replaced by the built-in one. Example: request 0x2
    // with default 0x10304 takes 0x02 from the request, then 0x300 and 0x10000 from the default,
    // which gives 0x10302.
    const RtNat32 def = defUpdate ? defUpdate : RI_SVIEW_DEFAULT_UPDATE;
    RtNat32 merged = 0;
    for (RtNat32 group : {0xFFu, 0xFF00u, 0xFFF0000u}) merged |= (request & group) ? (request & group) : (def & group);
    return merged;
}

namespace {

constexpr RtNat32 PREVIEW_SCENE = 1u;   // the scene entry is the preview scene's
constexpr RtNat32 PREVIEW_VIEW = 2u;    // the render view is the thumbnail's copy
constexpr RtNat32 PREVIEW_PRIMITIVE = 4u;
constexpr RtNat32 PREVIEW_HOLDER = 8u;  // the standard holder is the thumbnail's method
constexpr RtNat32 CMD_PREVIEW = 4u;
constexpr RtNat32 CMD_SELECTION = 8u;
constexpr RtNat32 CMD_COPY = 0x10u;
// The codes of the preview command: 0 is a list given by the caller, 1 to 252 are built-in
// geometries, 253 ends, 254 shows the selection and 255 is a primitive entity.
constexpr RtNat32 CODE_LAST_BUILT_IN = 252u;
constexpr RtNat32 CODE_SHOW_SELECTION = 254u;
constexpr RtNat32 CODE_END = 253u;
constexpr RtNat32 CODE_ENTITY = 255u;
constexpr RtNat32 PRIMITIVE_VAR_PRIM = 0xA00002u;
constexpr RtNat32 PRIMITIVE_VAR_GEOMETRY_ID = 0xA08005u;
constexpr RtNat32 STUDIO_TYPE = 6u;
constexpr RtNat32 QUIET_DESTROY = 0x40000001u;

// Belongs with copyPrimitive(): it is passed when a list is freed only if the primitives in it
// were copied here. For other lists null is passed, so the primitives survive.
void destroyPrimitive(void *datum) { RiPrimitiveDestroy((RtPrim *)datum); }
void *copyPrimitive(void *datum) { return RiPrimitiveCopy((RtPrim *)datum, nullptr); }

// Frees a list of primitive references (not the primitives), first making
// the scene's primitive list none when it is that list.
void dropList(void **list) {
    // An empty slot is fine, and the slot is emptied at the end, so dropping the same one twice
    // does nothing the second time.
    if (!*list) return;
    if ((void *)RiPrimitiveListGet() == *list) RiPrimitiveListSet(nullptr);
    RiGenericReferenceDestroy((RtGenericReference *)*list, nullptr);
    *list = nullptr;
}

// The next generation number of the session manager's geometry counter.
RtNat32 nextGeometryWord() {
    // The result has its top bit set on both paths, so it cannot be mistaken for one of the
    // built-in codes 1 to 252 that share the same word. A counter at 0x80000005 becomes 0x80000006
    // and gives 0x80000005; one that wraps to 0 starts again at 0x80000000.
    RtNat32 &counter = smSessionArea.geometryCounter;
    counter += 1;
    if (counter & 0x80000000u) return (counter - 1u) | 0x80000000u;
    counter = 0x80000000u;
    return 0x80000000u;
}

// Undoes what a built-in preview changed: the scene entry, render view and
// standard holder get back what they had and the preview primitive goes.
void undoShown(SessionViewEntity *r) {
    // Each part is undone only if its flag says it was changed, so this also works on a preview
    // that was only partly set up.
    if (r->previewFlags & PREVIEW_SCENE) {
        RtEntity *preview = r->previewScene;
        r->previewScene = nullptr;
        sm_sn_entity_table_set(&r->base.entities, SCENE_TYPE, r->savedScene);
        r->savedScene = nullptr;
        if (!smEntityGone(preview)) smEntityDestroy(preview, QUIET_DESTROY);
    }
    // The thumbnail's copy belongs to this view and is freed here, but only when there is a saved
    // view to take its place.
    if ((r->previewFlags & PREVIEW_VIEW) && r->savedView) {
        if (r->base.view) RiViewDestroy(r->base.view);
        r->base.view = r->savedView;
        r->savedView = nullptr;
    }
    if (r->previewFlags & PREVIEW_HOLDER) RiRenderStyleHolderReplace(&r->standard, &r->savedStandard);
    if (r->previewPrimitive) RiPrimitiveDestroy(r->previewPrimitive);
    r->previewPrimitive = nullptr;
    // Cleared last, since the steps above still read the flags.
    r->previewFlags = 0;
}

// Ends a running built-in preview; its list goes before the primitive it
// names.
void endPreview(SessionViewEntity *r) {
    dropList(&r->previewList);
    undoShown(r);
    // With the number back at 0, previewCommand() no longer takes the view to be showing a
    // built-in geometry.
    r->geomId = 0;
}

using SceneGetter = RtStatus (*)(RtEntity **, RtView *);

// Shows a thumbnail scene: a reference to its scene entity becomes the
// view's scene entry and a copy of its view the render view; what they
// replace is saved.
RtStatus showThumbnailScene(SessionViewEntity *r, RtNat32 code) {
    // The caller passes only codes 20 to 22, so the last choice stands for 22.
    const SceneGetter get = code == 20 ? RiMaterialThumbnailGetScene
                            : code == 21 ? RiStudioThumbnailGetScene
                                         : RiRenderStyleThumbnailGetScene;
    if (!get) return BAD;
    RtEntity *scene = nullptr;
    RtView view = nullptr;
    const RtStatus got = get(&scene, &view);
    if (RI_STATUS_FAILED(got)) return got;
    if (smEntityGone(scene)) return BAD;
    // The reference and the view copy are made before anything in the session view changes. A
    // failure up to that point therefore returns with the scene entry, render view and holder
    // untouched.
    RtEntity *reference = RiEntityCopyBody(nullptr, scene, RI_COPY_REFERENCE);
    if (!reference) return RI_ERR_NO_MEMORY;
    // The thumbnail's own view, while it is being made, has no view to copy
    // yet: it keeps its own.
    RtView copy = nullptr;
    if (view && !(copy = RiViewCopy(view))) {
        smEntityDestroy(reference, QUIET_DESTROY);
        return RI_ERR_NO_MEMORY;
    }
    RtEntity *const before = sm_sn_entity_table_get(&r->base.entities, SCENE_TYPE);
    // From here on each change is recorded with its flag, which is what undoShown() and
    // setCurrent() go by to put things back.
    r->savedScene = sm_sn_entity_table_set(&r->base.entities, SCENE_TYPE, reference);
    r->previewScene = reference;
    r->previewFlags |= PREVIEW_SCENE;
    if (copy) {
        r->savedView = r->base.view;
        r->base.view = copy;
        r->previewFlags |= PREVIEW_VIEW;
    }
    // Code 22 keeps the view's own standard holder. For the other two it is moved to savedStandard
    // and comes back from there when the preview ends.
    if (code != 22) {
        RiRenderStyleHolderMove(&r->standard, &r->savedStandard);
        smHolderSetMethod(&r->standard, code == 20 ? 0x200004u : 0x200002u);
        r->previewFlags |= PREVIEW_HOLDER;
    }
    if (code == 21 && smEntityGone(before) && r->base.session && r->base.session->entity) {
        // Without a scene of its own the view previews the session's studio.
        RtData current{};
        if (RiEntityGetVariableBody(r->base.session->entity, RI_SESSION_VAR_CURRENT + STUDIO_TYPE, &current) ==
                RI_OK &&
            !smEntityGone((RtEntity *)current.u.ptr)) {
            RtEntity *studio = RiEntityCopyBody(nullptr, (RtEntity *)current.u.ptr, RI_COPY_REFERENCE);
            // A studio reference that cannot be placed under the scene reference is destroyed, and
            // the preview goes on without it.
            if (studio && RI_STATUS_FAILED(RiEntitySetEntityBody(studio, reference, nullptr, 0)))
                smEntityDestroy(studio, QUIET_DESTROY);
        }
    }
    r->base.viewFlags &= ~RI_SVIEW_FIT;
    return RI_OK;
}

// The preview command: shows a built-in geometry, a primitive entity or a
// list of primitives in the preview list (command flag 4) or edits the
// view's own selection (command flag 8), the low two command bits giving
// the edit (replace, add, remove, toggle).
RtStatus previewCommand(SessionViewEntity *r, RtNat32 command, RtNat32 code, RtEntity *entity) {
    // Works in three stages: end what is shown, build a list of references for the code, then let
    // RiPrimitiveListEdit() merge that list into the preview list or the own selection.
    const bool preview = (command & CMD_PREVIEW) != 0;
    // A selection edit refuses the codes 1 to 254, which make sense only for a preview.
    if (!preview && (!(command & CMD_SELECTION) || (code != 0 && code <= CODE_SHOW_SELECTION))) return BAD;
    // Must be read before endPreview() can empty the list; the end of the function needs to know
    // whether a preview was there at the start.
    const bool hadPreview = r->previewList != nullptr;
    if (preview) {
        // A running built-in preview has to end before the next one starts, because there is only
        // one set of saved scene, view and holder and a second preview would overwrite it.
        if (r->geomId >= 1 && r->geomId <= CODE_LAST_BUILT_IN) endPreview(r);
        if (code == CODE_SHOW_SELECTION) {
            r->base.viewFlags |= RI_SVIEW_SELECTION_SHOWN;
            return RI_OK;
        }
        r->base.viewFlags &= ~RI_SVIEW_SELECTION_SHOWN;
        if (code == CODE_END) return RI_OK;
    }
    RtGenericReference *list = nullptr;
    bool copied = false; // the list holds primitives made here
    if (preview && code >= 1 && code <= CODE_LAST_BUILT_IN) {
        RtPrim *prim = RiPrimitiveCreateForGeometryId(code);
        if (!prim) return RI_ERR_NO_MEMORY;
        list = RiGenericReferenceCreate(prim);
        if (!list) {
            RiPrimitiveDestroy(prim);
            return RI_ERR_NO_MEMORY;
        }
        // The view owns the primitive through this field; the list only refers to it. That is why
        // the list is freed without a destroy callback.
        r->previewPrimitive = prim;
        if (code >= 20 && code <= 22) {
            const RtStatus shown = showThumbnailScene(r, code);
            if (RI_STATUS_FAILED(shown)) {
                // The list goes first because it names the primitive, which undoShown() then
                // destroys.
                RiGenericReferenceDestroy(list, nullptr);
                undoShown(r);
                return shown;
            }
            r->previewFlags |= PREVIEW_PRIMITIVE;
        } else {
            r->previewFlags = PREVIEW_PRIMITIVE;
        }
    } else if (code == CODE_ENTITY) {
        if (smEntityGone(entity)) return BAD;
        RtData prim{}, id{};
        if (RiEntityGetVariableBody(entity, PRIMITIVE_VAR_PRIM, &prim) != RI_OK || !prim.u.ptr) return BAD;
        // The primitive's own geometry id takes the place of 255 and ends up in the word kept with
        // the list. When it cannot be read, 0 makes the edit below draw a new number if something
        // changed.
        code = RiEntityGetVariableBody(entity, PRIMITIVE_VAR_GEOMETRY_ID, &id) == RI_OK ? id.u.n32 : 0;
        list = RiGenericReferenceCreate(prim.u.ptr);
        if (!list) return RI_ERR_NO_MEMORY;
    } else if (code == 0 && entity) {
        // The caller's list stays the caller's: the edit takes a copy.
        copied = (command & CMD_COPY) != 0;
        // For code 0 the entity argument is really a list of references. With command flag 0x10
        // the primitives are copied along with it, and a failed edit must then free them too.
        list = RiGenericReferenceCopy((RtGenericReference *)entity, copied ? copyPrimitive : nullptr);
        if (!list) return RI_ERR_NO_MEMORY;
    }
    // The edit itself is the same for both targets; only the list and the word kept with it
    // differ.
    void **slot = preview ? &r->previewList : &r->ownSelection;
    RtNat32 *word = preview ? &r->geomId : &r->ownSelectionWord;
    RtInt32 changed = 0;
    const RtStatus edited =
        RiPrimitiveListEdit((RtGenericReference **)slot, command & 3u, list, r->base.entity, &changed);
    if (RI_STATUS_FAILED(edited)) {
        // After a failed edit the list is still ours to free. After a successful one it is not
        // touched here again.
        if (list) RiGenericReferenceDestroy(list, copied ? destroyPrimitive : nullptr);
        // A geomId of 1 to 252 means the primitive belongs to a preview that is still running, as
        // when a selection edit fails meanwhile, and it must stay. For a new built-in code geomId
        // is not yet in that range, so what was just set up is undone.
        if (r->previewPrimitive && !(r->geomId >= 1 && r->geomId <= CODE_LAST_BUILT_IN)) undoShown(r);
        return edited;
    }
    // Code 7 stores 7. With code 0 a changed list gets a new number, and an edit that changed
    // nothing keeps the old one.
    if (code) *word = code;
    else if (changed) *word = nextGeometryWord();
    if (preview) {
        // The own selection is dropped together with its word when a preview was there before or
        // is there now, since it was made against another list of primitives.
        if (hadPreview || r->previewList) dropList(&r->ownSelection);
        if (hadPreview || r->previewList) r->ownSelectionWord = 0;
    }
    dropList(&r->highlightList);
    return RI_OK;
}

// Applies an entity (a material, texture space ...) of a type to the
// primitives of the preview or model list (option 4) or of the selection.
RtStatus applyEntity(SessionViewEntity *r, RtNat32 type, RtEntity *entity, RtNat32 options) {
    // Without an entity the session's current one of that type is used, so the call then needs a
    // session with an entity.
    if (!entity) {
        if (!r->base.session || !r->base.session->entity) return BAD;
        RtData current{};
        if (RiEntityGetVariableBody(r->base.session->entity, RI_SESSION_VAR_CURRENT + type, &current) != RI_OK)
            return BAD;
        entity = (RtEntity *)current.u.ptr;
        if (smEntityGone(entity)) return BAD;
    }
    RtGenericReference *list;
    // Option 4 takes the preview list, else the session's main list. Without it the selection is
    // used, and the session's selection slot counts only when there is no preview.
    if (options & 4u)
        list = (RtGenericReference *)(r->previewList ? r->previewList
                                                     : r->base.session ? r->base.session->mainList : nullptr);
    else if (r->previewList || !r->base.session)
        list = (RtGenericReference *)r->ownSelection;
    else
        list = r->selectionSlot ? (RtGenericReference *)*r->selectionSlot : (RtGenericReference *)r->ownSelection;
    // Nothing to apply to is a success, decided before the access check.
    if (!list) return RI_OK;
    if (!(RiEntityAccessCheck(entity, 1, 0x20000u) & 1u)) return 0x20000402u;
    RtStatus status = RI_OK;
    // The list is a ring: the walk starts after the given node and ends with it, so a single node
    // is visited once. A failure on one primitive does not stop the others.
    RtGenericReference *n = list;
    do {
        n = n->next;
        if (n->datum) status |= RiPrimitiveSetEntity((RtPrim *)n->datum, type, entity);
    } while (n != list);
    return status;
}

} // namespace

// Unknown actions and check-only calls return before any argument is read. Each case must read its
// arguments in the order and with the types the caller passed, since a va_list cannot check them.
RtStatus smSessionViewAction(RtEntity *, void *instance, RtNat32 action, va_list arguments) {
    auto *r = (SessionViewEntity *)instance;
    const RtNat32 base = action & ~CALL_FLAGS;
    if (base < 0xB08001u || base > 0xB08008u) return NOT_HANDLED;
    if (action & CHECK_ONLY) return RI_OK;
    if (!r) return BAD;
    switch (base) {
    case 0xB08001u: {
        const RtNat32 request = va_arg(arguments, RtNat32);
        // A view with updates switched off answers with success even when it has no driver.
        if (r->viewFlags & RI_SVIEW_FLAG_NO_UPDATES) return RI_OK;
        if (!r->driver) return BAD;
        return RiRenderQueuePush(r, smSessionViewMergeRequest(request, r->defUpdate));
    }
    case 0xB08002u: case 0xB08005u: {
        // The arguments are read in separate statements because C++ does not fix the order in
        // which the arguments of one call are evaluated.
        const RtInt32 x = va_arg(arguments, RtInt32);
        const RtInt32 y = va_arg(arguments, RtInt32);
        const RtNat32 flags = va_arg(arguments, RtNat32);
        return base == 0xB08002u ? RiSessionViewMouseAction(r, x, y, flags) : RiSessionViewPickAction(r, x, y, flags);
    }
    case 0xB08003u: {
        const RtNat32 command = va_arg(arguments, RtNat32);
        const RtNat32 code = va_arg(arguments, RtNat32);
        RtEntity *entity = va_arg(arguments, RtEntity *);
        const RtStatus hold = RiRenderQueueHold(8);
        const RtStatus status = previewCommand(r, command, code, entity);
        // The queue is held while the command may swap the scene, view and holder. It is released
        // only if the hold succeeded, so that holds and releases stay paired.
        if (hold == RI_OK) RiRenderQueueRelease();
        return status;
    }
    case 0xB08004u: {
        const RtNat32 type = va_arg(arguments, RtNat32);
        RtEntity *entity = va_arg(arguments, RtEntity *);
        const RtNat32 options = va_arg(arguments, RtNat32);
        return applyEntity(r, type, entity, options);
    }
    case 0xB08006u: {
        const RtNat32 mode = va_arg(arguments, RtNat32);
        void *argument = va_arg(arguments, void *);
        return RiSessionViewLocatorSetMode(r, mode, (intptr_t)argument);
    }
    case 0xB08007u: {
        const RtNat32 kind = va_arg(arguments, RtNat32);
        // Refused before the pointers are read, as the kind decides how many arguments follow.
        if (kind > 2) return BAD;
        void *point = va_arg(arguments, void *);
        void *vector = va_arg(arguments, void *);
        // Only a sphere is given a radius: other kinds have no fourth argument.
        const RtDouble radius = kind == 2 ? va_arg(arguments, RtDouble) : 0.0;
        return RiSessionViewLocatorSetFirst(r, kind, (intptr_t)point, (intptr_t)vector, radius);
    }
    case 0xB08008u: {
        void *point = va_arg(arguments, void *);
        void *vector = va_arg(arguments, void *);
        return RiSessionViewLocatorSetSecond(r, (intptr_t)point, (intptr_t)vector);
    }
    default: return NOT_HANDLED;
    }
}

// Frees what a preview still holds without putting anything back: unlike undoShown(), it destroys
// the saved view and leaves the render view and the scene entry alone.
void smSessionViewPreviewRelease(SessionViewEntity *r) {
    if (!r) return;
    if (r->savedView) RiViewDestroy(r->savedView);
    r->savedView = nullptr;
    // A style entity of the saved holder is a child of the view and goes
    // with its tree.
    smHolderReleaseOwn(&r->savedStandard);
    // As in endPreview(), the list goes before the primitive it names.
    dropList(&r->previewList);
    if (r->previewPrimitive) RiPrimitiveDestroy(r->previewPrimitive);
    r->previewPrimitive = nullptr;
    r->previewFlags = 0;
}
