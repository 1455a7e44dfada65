// Session views in object streams: the class "view" write and read
// callbacks. The "$View" child and the other children are written by the
// tree writer.

#include <string.h>

#include "quarn/riobject.h"
#include "smentityio.h"
#include "smfind.h"
#include "smint.h"
#include "smkinds.h"
#include "smsessions.h"
#include "smsview.h"
#include "smvars.h"

extern "C" {
// Weak declarations: when nothing linked defines these two functions their addresses are null.
// writeHolder and readHolder test for that and fall back to their own form of the holder.
RtStatus RiRenderStyleHolderWrite(RenderStyleHolder *holder, RtObjectStream *stream) __attribute__((weak));
RtStatus RiRenderStyleHolderRead(RenderStyleHolder *holder, RtObjectStream *stream) __attribute__((weak));
}

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtNat32 WINDOW_DEVICE = 1;
constexpr RtNat32 SCENE_TYPE = 8;
constexpr RtNat32 RENDER_STYLE_TYPE = 17;
constexpr RtNat32 SESMAN_DATA_TYPE = 0x170002u;
constexpr RtNat32 VIEW_OBJECT = 0x1000020u;
// The method word written for each holder in versions up to 16, whatever the holder itself
// contains.
constexpr RtNat32 OLD_METHOD = 0x200001u;

// A view value up to RI_VIEW_SOURCE_OWN is a selector stored in the pointer, not an object, so
// only larger values may be destroyed. Null falls under the same test.
void dropView(RtView view) {
    if ((uintptr_t)view > RI_VIEW_SOURCE_OWN) RiViewDestroy(view);
}

// The view configuration's source: a selector or a kernel view.
void configurationSource(SessionViewEntity *r, RtData *out) {
    *out = RtData{};
    // The output is cleared first, so a view without a live configuration yields a null pointer,
    // which smSessionViewWrite then stores as selector 0.
    RtEntity *configuration = sm_sn_entity_table_get(&r->base.entities, RI_VIEW_CONFIGURATION_TYPE);
    if (smEntityGone(configuration)) return;
    RiEntityGetVariableBody(configuration, RI_VIEW_ENTITY_VAR_SOURCE, out);
}

// The result is never null: a missing driver, a failed query and a null name all give "none",
// which readNamedDriver turns back into its fallback.
const char *driverName(RtDriver *driver) {
    if (!driver) return "none";
    RtData v{};
    if (RiDriverGetControl(driver, RI_CONTROL_DRIVER_NAME, &v) != RI_OK || !v.u.str) return "none";
    return v.u.str;
}

RtStatus writeNat(RtNat32 value, RtObjectStream *stream) { return RiDataObjectWrite(RI_DOT_NAT32, &value, stream); }

RtStatus writeString(const char *text, RtObjectStream *stream) {
    return RiDataObjectWrite(RI_DOT_STRING, (void *)text, stream);
}

// A word comes first: RI_SVIEW_HOLDER_ENTITY if a style entity follows, otherwise the method
// itself. A style takes precedence over the method.
RtStatus writeHolder(RenderStyleHolder *h, RtObjectStream *stream) {
    if (RiRenderStyleHolderWrite) return RiRenderStyleHolderWrite(h, stream);
    RtNat32 code = h->style ? RI_SVIEW_HOLDER_ENTITY : h->method;
    RtStatus status = RiDataObjectWrite(RI_DOT_WORD, &code, stream);
    if (h->style && !RI_STATUS_FAILED(status)) status |= RiEntityDataWrite(h->style, stream);
    return status;
}

RtStatus readHolder(RenderStyleHolder *h, RtObjectStream *stream) {
    if (RiRenderStyleHolderRead) return RiRenderStyleHolderRead(h, stream);
    RtNat32 code = 0;
    RtStatus status = RiDataObjectRead(RI_DOT_WORD, &code, stream);
    if (RI_STATUS_FAILED(status)) return status;
    if (code == RI_SVIEW_HOLDER_ENTITY) {
        RtEntity *style = nullptr;
        status |= RiEntityDataRead(&style, stream);
        if (RI_STATUS_FAILED(status)) return status;
        // The old contents are released only after the new style has been read, so a failed read
        // leaves the holder as it was.
        smHolderRelease(h);
        h->style = style;
        return status;
    }
    return status | smHolderSetMethod(h, code);
}

// Reads a driver name: "none", a failed read or an unknown name give the
// fallback.
RtDriver *readNamedDriver(RtObjectStream *stream, RtDriver *fallback) {
    char *name = nullptr;
    const RtStatus status = RiDataObjectRead(RI_DOT_STRING, &name, stream);
    RtDriver *driver = fallback;
    if (!RI_STATUS_FAILED(status) && name && strcmp(name, "none") != 0)
        if (RtDriver *found = RiDriverFindFromName(name)) driver = found;
    // The string read belongs to this function and is freed even when the fallback is chosen.
    if (name) RiDeallocate(name);
    return driver;
}

RtDriver *readDriver(RtObjectStream *stream, RtDriver *nullDriver) { return readNamedDriver(stream, nullDriver); }
RtDriver *readImageDriver(RtObjectStream *stream, RtDriver *bound) { return readNamedDriver(stream, bound); }

} // namespace

// The order of the writes is the stream format, and smSessionViewRead must consume the same items
// under the same version tests; change both together. Results are gathered by or-ing them into
// status, which is checked only before the entity table and after it. Versions below 2 are
// refused.
RtStatus smSessionViewWrite(RtEntity *, void *instance, RtObjectStream *stream) {
    auto *r = (SessionViewEntity *)instance;
    const RtNat32 v = RiDataObjectGetVersion(stream, SESMAN_DATA_TYPE);
    if (!r || v < 2) return BAD;
    RtStatus status = writeNat(r->viewFlags, stream);
    if (v >= 3) status |= writeNat(r->base.viewFlags, stream);
    // From version 3 the reader sees the window bit in the second flags word and takes the window
    // device's driver, so the name is left out. Version 2 has no second word and needs the name in
    // every case.
    if (!(r->base.viewFlags & RI_SVIEW_TARGET_WINDOW) || v == 2) status |= writeString(driverName(r->driver), stream);
    if (v <= 23) {
        RtData source{};
        configurationSource(r, &source);
        // A selector is its own code; a kernel view gets 0xFFFFFFFF and follows as an object.
        // Before version 9 there is no code word, so a view object is written in every case, null
        // when the source is a selector.
        RtNat32 code = (uintptr_t)source.u.ptr <= RI_VIEW_SOURCE_OWN ? (RtNat32)(uintptr_t)source.u.ptr : 0xFFFFFFFFu;
        RtView view = code == 0xFFFFFFFFu ? (RtView)source.u.ptr : nullptr;
        if (v >= 9) status |= writeNat(code, stream);
        if (v < 9 || code == 0xFFFFFFFFu) status |= RiDataObjectWrite(VIEW_OBJECT, &view, stream);
        RtView none = nullptr;
        // From version 9 to 23 a second view slot follows. It is written as null, and the reader
        // drops whatever it finds there.
        if (v >= 9) status |= RiDataObjectWrite(VIEW_OBJECT, &none, stream);
    }
    status |= writeString(driverName(r->imageDriver), stream);
    status |= RiDataObjectWrite(RI_DOT_COLOUR, r->fillColour, stream);
    if (v >= 4) status |= RiDataObjectWrite(RI_DOT_COLOUR, r->highlightColour, stream);
    status |= RiDataObjectWrite(RI_DOT_BOUNDS, r->bounds, stream);
    for (RtNat32 n : {r->width, r->height, r->devWidth, r->devHeight, r->xOffset, r->yOffset}) status |= writeNat(n, stream);
    // Only ids 1 to 252 are stored; 253, for example, is written as 0.
    if (v >= 3) status |= writeNat(r->geomId >= 1 && r->geomId <= 252 ? r->geomId : 0, stream);
    // Version 2 has one word (standard), version 3 has two (standard, active) and versions 4 to 16
    // have three (standard, automatic, active). The table in smSessionViewRead follows the same
    // order.
    RtNat32 method = OLD_METHOD;
    if (v >= 2 && v <= 16) status |= RiDataObjectWrite(RI_DOT_WORD, &method, stream);
    if (v >= 4 && v <= 16) status |= RiDataObjectWrite(RI_DOT_WORD, &method, stream);
    if (v >= 3 && v <= 16) status |= RiDataObjectWrite(RI_DOT_WORD, &method, stream);
    if (v >= 6) status |= writeNat(r->defUpdate, stream);
    status |= writeNat(r->interaction.action[0], stream);
    if (v >= 10) status |= writeNat(r->radioFlags, stream);
    RtDouble zero = 0.0;
    if (v >= 10 && v <= 19) status |= RiDataObjectWrite(RI_DOT_FLOAT, &zero, stream);
    // Failures return here, before the entity table is changed for writing.
    if (RI_STATUS_FAILED(status)) return status;
    if (v >= 11) {
        // The table without its view configuration; a preview scene is
        // written as the scene it stands in for.
        RtEntityTable *table = &r->base.entities;
        // Each set call hands back the entry it replaced, and that entry is put back after the
        // write. This happens before status is checked, so a failed write also leaves the live
        // table as it was.
        RtEntity *configuration = sm_sn_entity_table_set(table, RI_VIEW_CONFIGURATION_TYPE, nullptr);
        RtEntity *scene = nullptr;
        if (r->previewFlags & 1u) scene = sm_sn_entity_table_set(table, SCENE_TYPE, r->savedScene);
        status |= sm_sn_entity_table_write(table, r->base.entity, stream);
        if (r->previewFlags & 1u) sm_sn_entity_table_set(table, SCENE_TYPE, scene);
        sm_sn_entity_table_set(table, RI_VIEW_CONFIGURATION_TYPE, configuration);
        if (RI_STATUS_FAILED(status)) return status;
    }
    if (v >= 17) {
        status |= writeNat(r->lfrtFlags, stream);
        for (RenderStyleHolder *h : {&r->standard, &r->autoHolder, &r->active})
            if (!RI_STATUS_FAILED(status)) status |= writeHolder(h, stream);
    }
    return status;
}

// Reads what smSessionViewWrite wrote, item by item. The record can be made only once the driver
// is known, so the driver and the view value are read into locals first. The instance pointer
// stays null unless the whole read succeeds.
RtStatus smSessionViewRead(RtEntity *entity, RtObjectStream *stream, void **instance) {
    *instance = nullptr;
    RtSmSessionViewState *a = smSessionViewArea();
    const RtNat32 v = RiDataObjectGetVersion(stream, SESMAN_DATA_TYPE);
    if (!a) return BAD;
    RtNat32 flags = 0, internal = 0;
    RtStatus status = RiDataObjectRead(RI_DOT_NAT32, &flags, stream);
    if (v >= 3) status |= RiDataObjectRead(RI_DOT_NAT32, &internal, stream);
    if (RI_STATUS_FAILED(status)) return status;
    RtDriver *driver = (internal & RI_SVIEW_TARGET_WINDOW)
                           ? RiSessionViewDeviceGetDriver((void *)(intptr_t)WINDOW_DEVICE)
                           : readDriver(stream, a->nullDriver);
    if (!driver) return 2;
    // The view value: a selector, or a kernel view read from the stream.
    RtView view = nullptr;
    if (v <= 23) {
        // The starting value makes versions before 9, which have no code word, go on to read a
        // view object. Otherwise any other code becomes the view value itself.
        RtNat32 code = 0xFFFFFFFFu;
        if (v >= 9) status |= RiDataObjectRead(RI_DOT_NAT32, &code, stream);
        if (code == 0xFFFFFFFFu) status |= RiDataObjectRead(VIEW_OBJECT, &view, stream);
        else view = (RtView)(uintptr_t)code;
        if (RI_STATUS_FAILED(status)) return status;
    }
    SessionViewEntity *r = smSessionViewRecordNew(driver, RI_SESSION_VIEW_DEVICE_NONE);
    if (!r) {
        dropView(view);
        return RI_ERR_NO_MEMORY;
    }
    // The stored flags are or-ed in, so bits the new record already has are kept. Of the second
    // word only RI_SVIEW_READ_BITS are taken over.
    r->viewFlags |= flags;
    r->base.viewFlags |= internal & RI_SVIEW_READ_BITS;
    if (v >= 9 && v <= 23) {
        RtView second = nullptr;
        status |= RiDataObjectRead(VIEW_OBJECT, &second, stream);
        dropView(second);
    }
    // The record's own image driver is the fallback, so "none" or an unknown name leaves it in
    // place.
    r->imageDriver = readImageDriver(stream, r->imageDriver);
    status |= RiDataObjectRead(RI_DOT_COLOUR, r->fillColour, stream);
    if (v >= 4) status |= RiDataObjectRead(RI_DOT_COLOUR, r->highlightColour, stream);
    status |= RiDataObjectRead(RI_DOT_BOUNDS, r->bounds, stream);
    for (RtNat32 *n : {&r->width, &r->height, &r->devWidth, &r->devHeight, &r->xOffset, &r->yOffset})
        status |= RiDataObjectRead(RI_DOT_NAT32, n, stream);
    if (v >= 3) status |= RiDataObjectRead(RI_DOT_NAT32, &r->geomId, stream);
    if (v <= 16) {
        RtNat32 code = 0;
        // Each holder is paired with the first version that stores its word. Version 3, for
        // example, reads standard, skips the automatic holder (from 4) and reads active.
        struct Old {
            RenderStyleHolder *holder;
            RtNat32 from;
        } olds[] = {{&r->standard, 2}, {&r->autoHolder, 4}, {&r->active, 3}};
        for (const Old &o : olds) {
            if (v < o.from) continue;
            status |= RiDataObjectRead(RI_DOT_WORD, &code, stream);
            if (!RI_STATUS_FAILED(status)) smHolderSetMethod(o.holder, code);
        }
    }
    if (v >= 6) status |= RiDataObjectRead(RI_DOT_NAT32, &r->defUpdate, stream);
    status |= RiDataObjectRead(RI_DOT_NAT32, &r->interaction.action[0], stream);
    if (v >= 10) status |= RiDataObjectRead(RI_DOT_NAT32, &r->radioFlags, stream);
    if (v >= 10 && v <= 19) status |= RiDataObjectRead(RI_DOT_FLOAT, &r->radioValue, stream);
    if (!RI_STATUS_FAILED(status) && v >= 11) status |= sm_sn_entity_table_restore(&r->base.entities, stream, 0);
    r->base.entity = entity;
    if (!RI_STATUS_FAILED(status) && v >= 17) {
        status |= RiDataObjectRead(RI_DOT_NAT32, &r->lfrtFlags, stream);
        for (RenderStyleHolder *h : {&r->standard, &r->autoHolder, &r->active})
            if (!RI_STATUS_FAILED(status)) status |= readHolder(h, stream);
    }
    // Up to this point the view has not been handed to a configuration, so it must be dropped
    // separately from the record.
    if (RI_STATUS_FAILED(status)) {
        dropView(view);
        smSessionViewRecordFree(r);
        return status;
    }
    if (v < 17) {
        // Older files kept the render style in the table.
        RtEntity *style = sm_sn_entity_table_get(&r->base.entities, RENDER_STYLE_TYPE);
        if (style) {
            sm_sn_entity_table_remove(&r->base.entities, RENDER_STYLE_TYPE, style);
            // The style leaves the table before the holder takes it, so that only one of them
            // refers to it. It replaces the method set from the old method word.
            smHolderRelease(&r->standard);
            r->standard.style = style;
        }
    }
    if (v <= 23) {
        // The camera child; the record answers the attach while the entity
        // does not hold it yet.
        void *const held = entity ? entity->body->instance : nullptr;
        // The previous instance is put back whatever the outcome; the caller receives the record
        // only through the instance argument.
        if (entity) entity->body->instance = r;
        // Up to version 23 an entity is required, and a null one ends the read with
        // RI_ERR_BAD_ARG.
        const RtStatus made = entity ? smSessionViewAttachConfiguration(r, entity, view) : BAD;
        if (entity) entity->body->instance = held;
        if (made != RI_OK) {
            smSessionViewRecordFree(r);
            // Any result but RI_OK counts as a failure here. One that is not marked as failed is
            // replaced, so that the caller does not see success with a null instance.
            return RI_STATUS_FAILED(made) ? made : RI_ERR_NO_MEMORY;
        }
    }
    // The mask is derived after the flags, table and holders have their final values.
    smSessionViewDeriveMask(r);
    if (r->base.viewFlags & RI_SVIEW_FOLLOWING)
        smSessionViewJoinFollowing(r, entity);
    else
        r->base.session = smSessionArea.reading;
    *instance = r;
    return status;
}

RtStatus smSessionViewArchiveDeclare(void) { return RI_OK; }
