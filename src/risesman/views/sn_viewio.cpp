// Session views in object streams: the class "view" write and read
// callbacks. The "$View" child and the other children are written by the
// tree writer.

#include <string.h>

#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "risesman/tree/smentityio.h"
#include "risesman/tree/smfind.h"
#include "risesman/core/smint.h"
#include "risesman/scene/smkinds.h"
#include "risesman/core/smsessions.h"
#include "risesman/views/smsview.h"
#include "risesman/views/smsvholder.h"
#include "risesman/core/smstr.h"
#include "risesman/core/smuserdata.h"
#include "risesman/tree/smvars.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtNat32 WINDOW_DEVICE = 1;
constexpr RtNat32 SCENE_TYPE = 8;
constexpr RtNat32 RENDER_STYLE_TYPE = 17;
// The stream's version for this type decides which fields a view record holds. The writer and the
// reader both ask for it and must gate each field on the same numbers.
constexpr RtNat32 SESMAN_DATA_TYPE = 0x170002u;
constexpr RtNat32 VIEW_OBJECT = 0x1000020u;
// Stands in for the method of each holder in versions up to 16, whatever the holder really
// contains.
constexpr RtNat32 OLD_METHOD = 0x200001u;
constexpr RtNat32 QUIET_DESTROY = 0x40000001u;

// A view read from the stream and not kept: the stream forgets it before it
// goes, so that a failure of an enclosing record does not destroy it again.
void dropView(RtView view, RtObjectStream *stream) {
    // A view value may be a small selector cast to a pointer. Null and the values up to
    // RI_VIEW_SOURCE_OWN name no object, so there is nothing to forget or destroy.
    if ((uintptr_t)view <= RI_VIEW_SOURCE_OWN) return;
    RiDataObjectForget(view, stream);
    RiViewDestroy(view);
}

// The view configuration's source: a selector or a kernel view.
void configurationSource(SessionViewEntity *r, RtData *out) {
    *out = RtData{};
    // The result was cleared first, so a view without a live configuration yields a null source,
    // which the writer stores as selector 0.
    RtEntity *configuration = sm_sn_entity_table_get(&r->base.entities, RI_VIEW_CONFIGURATION_TYPE);
    if (smEntityGone(configuration)) return;
    RiEntityGetVariableBody(configuration, RI_VIEW_ENTITY_VAR_SOURCE, out);
}

// A missing driver, a failed query and a null name all become "none", the word that both read
// forms turn into their fallback driver. The result is therefore never null and can go straight to
// strcmp or a string write.
const char *driverName(RtDriver *driver) {
    if (!driver) return "none";
    RtData v{};
    if (RiDriverGetControl(driver, RI_CONTROL_DRIVER_NAME, &v) != RI_OK || !v.u.str) return "none";
    return v.u.str;
}

RtStatus writeNat(RtNat32 value, RtObjectStream *stream) { return RiDataObjectWrite(RI_DOT_NAT32, &value, stream); }

// The cast only drops const, because the stream call takes an untyped, writable pointer.
RtStatus writeString(const char *text, RtObjectStream *stream) {
    return RiDataObjectWrite(RI_DOT_STRING, (void *)text, stream);
}

// Reads a driver name: "none", a failed read or an unknown name give the
// fallback.
RtDriver *readNamedDriver(RtObjectStream *stream, RtDriver *fallback) {
    char *name = nullptr;
    const RtStatus status = RiDataObjectRead(RI_DOT_STRING, &name, stream);
    RtDriver *driver = fallback;
    if (!RI_STATUS_FAILED(status) && name && strcmp(name, "none") != 0)
        if (RtDriver *found = RiDriverFindFromName(name)) driver = found;
    // The string is the reader's to free, and only after the lookup above has used it. A failed
    // read that still left a string is covered too.
    if (name) RiDeallocate(name);
    return driver;
}

// The two readers differ only in the fallback their callers pass: the null driver for the view
// itself, the driver already in the new record for images.
RtDriver *readDriver(RtObjectStream *stream, RtDriver *nullDriver) { return readNamedDriver(stream, nullDriver); }
RtDriver *readImageDriver(RtObjectStream *stream, RtDriver *bound) { return readNamedDriver(stream, bound); }

} // namespace

// Writes the fields one after another with no tags, so smSessionViewRead must take them in exactly
// this order under the same version tests. Statuses are or-ed together and looked at only before
// the larger steps.
RtStatus smSessionViewWrite(RtEntity *, void *instance, RtObjectStream *stream) {
    auto *r = (SessionViewEntity *)instance;
    const RtNat32 v = RiDataObjectGetVersion(stream, SESMAN_DATA_TYPE);
    if (!r || v < 2) return BAD;
    RtStatus status = writeNat(r->viewFlags, stream);
    if (v >= 3) status |= writeNat(r->base.viewFlags, stream);
    // A window view needs no name, since the reader takes the window device's driver when it sees
    // the flag. Version 2 does not store the internal flags, so its reader cannot tell and the
    // name must be there.
    if (!(r->base.viewFlags & RI_SVIEW_TARGET_WINDOW) || v == 2) status |= writeString(driverName(r->driver), stream);
    if (v <= 23) {
        RtData source{};
        configurationSource(r, &source);
        // A selector is stored as its own value, and 0xFFFFFFFF says that a kernel view object
        // follows. A null source gives code 0, and no object is written for it in versions 9 to
        // 23.
        RtNat32 code = (uintptr_t)source.u.ptr <= RI_VIEW_SOURCE_OWN ? (RtNat32)(uintptr_t)source.u.ptr : 0xFFFFFFFFu;
        RtView view = code == 0xFFFFFFFFu ? (RtView)source.u.ptr : nullptr;
        if (v >= 9) status |= writeNat(code, stream);
        // Versions before 9 have no code and hold a view object in every case. A selector cannot
        // be expressed there and goes out as a null view.
        if (v < 9 || code == 0xFFFFFFFFu) status |= RiDataObjectWrite(VIEW_OBJECT, &view, stream);
        RtView none = nullptr;
        // Versions 9 to 23 have room for a second view. It is written as null, but it must be
        // present because the reader consumes it.
        if (v >= 9) status |= RiDataObjectWrite(VIEW_OBJECT, &none, stream);
    }
    status |= writeString(driverName(r->imageDriver), stream);
    status |= RiDataObjectWrite(RI_DOT_COLOUR, r->fillColour, stream);
    if (v >= 4) status |= RiDataObjectWrite(RI_DOT_COLOUR, r->highlightColour, stream);
    status |= RiDataObjectWrite(RI_DOT_BOUNDS, r->bounds, stream);
    for (RtNat32 n : {r->width, r->height, r->devWidth, r->devHeight, r->xOffset, r->yOffset}) status |= writeNat(n, stream);
    // Only ids 1 to 252 are kept: 252 is written as 252, while 253 becomes 0.
    if (v >= 3) status |= writeNat(r->geomId >= 1 && r->geomId <= 252 ? r->geomId : 0, stream);
    RtNat32 method = OLD_METHOD;
    // One word per holder, in the order standard, auto, active. Version 2 gets one word, version 3
    // gets two (standard and active), and versions 4 to 16 get three, which is what the "from"
    // numbers in the reader expect.
    if (v >= 2 && v <= 16) status |= RiDataObjectWrite(RI_DOT_WORD, &method, stream);
    if (v >= 4 && v <= 16) status |= RiDataObjectWrite(RI_DOT_WORD, &method, stream);
    if (v >= 3 && v <= 16) status |= RiDataObjectWrite(RI_DOT_WORD, &method, stream);
    if (v >= 6) status |= writeNat(r->defUpdate, stream);
    status |= writeNat(r->interaction.action[0], stream);
    if (v >= 10) status |= writeNat(r->radioFlags, stream);
    RtDouble zero = 0.0;
    // Holds the place of the value that the reader puts into radioValue for versions 10 to 19.
    if (v >= 10 && v <= 19) status |= RiDataObjectWrite(RI_DOT_FLOAT, &zero, stream);
    // Stops here on failure, before the live entity table is altered for writing.
    if (RI_STATUS_FAILED(status)) return status;
    if (v >= 11) {
        // The table without its view configuration; a preview scene is
        // written as the scene it stands in for.
        RtEntityTable *table = &r->base.entities;
        // Setting an entry hands back the previous one, which is kept so that it can be put back.
        // The view in memory is changed only for the length of the write.
        RtEntity *configuration = sm_sn_entity_table_set(table, RI_VIEW_CONFIGURATION_TYPE, nullptr);
        RtEntity *scene = nullptr;
        if (r->previewFlags & 1u) scene = sm_sn_entity_table_set(table, SCENE_TYPE, r->savedScene);
        status |= sm_sn_entity_table_write(table, r->base.entity, stream);
        // Both entries are restored before the status is tested. An early return ahead of this
        // would leave the live view without its configuration, or showing the saved scene in place
        // of the preview.
        if (r->previewFlags & 1u) sm_sn_entity_table_set(table, SCENE_TYPE, scene);
        sm_sn_entity_table_set(table, RI_VIEW_CONFIGURATION_TYPE, configuration);
        if (RI_STATUS_FAILED(status)) return status;
    }
    if (v >= 17) {
        status |= writeNat(r->lfrtFlags, stream);
        // The reader uses the same holder order. After a failure the remaining holders are
        // skipped.
        for (RenderStyleHolder *h : {&r->standard, &r->autoHolder, &r->active})
            if (!RI_STATUS_FAILED(status)) status |= RiRenderStyleHolderWrite(h, stream);
    }
    return status;
}

// Builds a new record from the stream and hands it over through instance only at the very end, so
// a failing read leaves null there. Until the configuration is attached, the view value is held
// apart from the record and has to be dropped separately.
RtStatus smSessionViewRead(RtEntity *entity, RtObjectStream *stream, void **instance) {
    *instance = nullptr;
    RtSmSessionViewState *a = smSessionViewArea();
    const RtNat32 v = RiDataObjectGetVersion(stream, SESMAN_DATA_TYPE);
    if (!a) return BAD;
    RtNat32 flags = 0, internal = 0;
    RtStatus status = RiDataObjectRead(RI_DOT_NAT32, &flags, stream);
    // Versions before 3 leave the internal flags at 0, so the driver below is then read by name,
    // matching what the writer does for version 2.
    if (v >= 3) status |= RiDataObjectRead(RI_DOT_NAT32, &internal, stream);
    if (RI_STATUS_FAILED(status)) return status;
    RtDriver *driver = (internal & RI_SVIEW_TARGET_WINDOW)
                           ? RiSessionViewDeviceGetDriver((void *)(intptr_t)WINDOW_DEVICE)
                           : readDriver(stream, a->nullDriver);
    if (!driver) return 2;
    // The view value: a selector, or a kernel view read from the stream.
    RtView view = nullptr;
    if (v <= 23) {
        // Starting from the "object follows" value lets versions without a code take the same
        // path: version 5 reads a view object, while version 12 with code 0 reads none and keeps a
        // null view.
        RtNat32 code = 0xFFFFFFFFu;
        if (v >= 9) status |= RiDataObjectRead(RI_DOT_NAT32, &code, stream);
        if (code == 0xFFFFFFFFu) status |= RiDataObjectRead(VIEW_OBJECT, &view, stream);
        else view = (RtView)(uintptr_t)code;
        if (RI_STATUS_FAILED(status)) return status;
    }
    // The record needs its driver from the start, so it is made only now. Fields that the stream's
    // version lacks keep the values given here.
    SessionViewEntity *r = smSessionViewRecordNew(driver, RI_SESSION_VIEW_DEVICE_NONE);
    if (!r) {
        // No record exists to take over the view, so it is dropped here; for a selector this does
        // nothing.
        dropView(view, stream);
        return RI_ERR_NO_MEMORY;
    }
    // Flags are added to those the new record already has. Of the internal flags only the
    // RI_SVIEW_READ_BITS are accepted, so other stored bits have no effect on the record.
    r->viewFlags |= flags;
    r->base.viewFlags |= internal & RI_SVIEW_READ_BITS;
    // The second view is not used, but reading it moves the stream on to the image driver name
    // that comes next.
    if (v >= 9 && v <= 23) {
        RtView second = nullptr;
        status |= RiDataObjectRead(VIEW_OBJECT, &second, stream);
        dropView(second, stream);
    }
    r->imageDriver = readImageDriver(stream, r->imageDriver);
    status |= RiDataObjectRead(RI_DOT_COLOUR, r->fillColour, stream);
    if (v >= 4) status |= RiDataObjectRead(RI_DOT_COLOUR, r->highlightColour, stream);
    status |= RiDataObjectRead(RI_DOT_BOUNDS, r->bounds, stream);
    for (RtNat32 *n : {&r->width, &r->height, &r->devWidth, &r->devHeight, &r->xOffset, &r->yOffset})
        status |= RiDataObjectRead(RI_DOT_NAT32, n, stream);
    if (v >= 3) status |= RiDataObjectRead(RI_DOT_NAT32, &r->geomId, stream);
    if (v <= 16) {
        RtNat32 code = 0;
        struct Old {
            RenderStyleHolder *holder;
            RtNat32 from;
        } olds[] = {{&r->standard, 2}, {&r->autoHolder, 4}, {&r->active, 3}};
        // Each holder has the first version that stored its word. In version 3 the auto holder is
        // passed over, so the second word goes to the active holder.
        for (const Old &o : olds) {
            if (v < o.from) continue;
            status |= RiDataObjectRead(RI_DOT_WORD, &code, stream);
            // The code is applied only while all reads so far have succeeded, since a failed read
            // may not have filled it.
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
            if (!RI_STATUS_FAILED(status)) status |= RiRenderStyleHolderRead(h, stream);
    }
    // Failures since the record was made are collected and handled here in one place. The record
    // does not hold the view yet, so freeing the record alone would leave the view behind.
    if (RI_STATUS_FAILED(status)) {
        dropView(view, stream);
        smSessionViewRecordFree(r);
        return status;
    }
    if (v < 17) {
        // Older files kept the render style in the table.
        RtEntity *style = sm_sn_entity_table_get(&r->base.entities, RENDER_STYLE_TYPE);
        if (style) {
            // The style moves from the table to the standard holder. The holder's former content
            // is released before the style is stored, because the release works on whatever the
            // holder contains. Only versions 11 to 16 can bring such an entry from the stream.
            sm_sn_entity_table_remove(&r->base.entities, RENDER_STYLE_TYPE, style);
            smHolderRelease(&r->standard);
            r->standard.style = style;
        }
    }
    if (v <= 23) {
        // The camera child; the record answers the attach while the entity
        // does not hold it yet.
        void *const held = entity ? entity->body->instance : nullptr;
        // The previous instance is put back straight after the attach, whether it worked or not,
        // so the entity never keeps a pointer to a record that is freed below.
        if (entity) entity->body->instance = r;
        const RtStatus made = entity ? smSessionViewAttachConfiguration(r, entity, view) : BAD;
        if (entity) entity->body->instance = held;
        if (made != RI_OK) {
            smSessionViewRecordFree(r);
            // A result that is not RI_OK but does not count as failed is turned into a real error.
            // Otherwise the caller would see success with a null instance.
            return RI_STATUS_FAILED(made) ? made : RI_ERR_NO_MEMORY;
        }
    }
    smSessionViewDeriveMask(r);
    // A following view joins through its entity; any other view belongs to the session being read
    // at the moment.
    if (r->base.viewFlags & RI_SVIEW_FOLLOWING)
        smSessionViewJoinFollowing(r, entity);
    else
        r->base.session = smSessionArea.reading;
    *instance = r;
    return status;
}

// ---- Archive form -------------------------------------------------------------------

namespace {

constexpr RtNat32 ENTITY_TAG = 0x17000Au;
constexpr RtNat32 TABLE_TAG = 0x170068u;
constexpr RtStatus ELEMENT_FAILED = 2;

// The numbers link the declaration, the writer and the reader. They run from 1 (A_FLAGS) to 22
// (A_ACTIVE_METHOD), so a new entry in the middle would shift all those after it.
enum : RtNat32 {
    A_FLAGS = 1, A_INTERNAL, A_DRIVER, A_IMAGE_DRIVER, A_VIEW_TYPE, A_FILL, A_HIGHLIGHT, A_BOUNDS, A_WIDTH,
    A_HEIGHT, A_DEV_WIDTH, A_DEV_HEIGHT, A_X_OFFSET, A_Y_OFFSET, A_GEOM_ID, A_DEF_UPDATE, A_MOUSE_ACTION,
    A_RADIO_FLAGS, A_LFRT_FLAGS, A_STD_METHOD, A_AUTO_METHOD, A_ACTIVE_METHOD
};

struct AttributeDef {
    RtNat32 number;
    const char *name;
    RtType type;
};

// Each type here must agree with the type the writer gives for the same number, and with the union
// member the reader takes the value from.
const AttributeDef ATTRIBUTES[] = {
    {A_FLAGS, "view_flags", RI_TYPE_BITFIELD},        {A_INTERNAL, "view_int_flags", RI_TYPE_BITFIELD},
    {A_DRIVER, "driver_name", RI_TYPE_STRING},         {A_IMAGE_DRIVER, "img_driver_name", RI_TYPE_STRING},
    {A_VIEW_TYPE, "view_type", RI_TYPE_NAT32},         {A_FILL, "fill_colour", RI_TYPE_COLOUR},
    {A_HIGHLIGHT, "highlight_colour", RI_TYPE_COLOUR}, {A_BOUNDS, "bounds", RI_TYPE_BOUNDS},
    {A_WIDTH, "width", RI_TYPE_NAT32},                 {A_HEIGHT, "height", RI_TYPE_NAT32},
    {A_DEV_WIDTH, "dev_width", RI_TYPE_NAT32},         {A_DEV_HEIGHT, "dev_height", RI_TYPE_NAT32},
    {A_X_OFFSET, "x_offset", RI_TYPE_NAT32},           {A_Y_OFFSET, "y_offset", RI_TYPE_NAT32},
    {A_GEOM_ID, "geom_id", RI_TYPE_NAT32},             {A_DEF_UPDATE, "def_update", RI_TYPE_NAT32},
    {A_MOUSE_ACTION, "mouse_action", RI_TYPE_NAT32},   {A_RADIO_FLAGS, "radio_flags", RI_TYPE_NAT32},
    {A_LFRT_FLAGS, "lfrt_flags", RI_TYPE_NAT32},       {A_STD_METHOD, "std_method", RI_TYPE_ENUM},
    {A_AUTO_METHOD, "auto_method", RI_TYPE_ENUM},      {A_ACTIVE_METHOD, "active_method", RI_TYPE_ENUM},
};

RtStatus setWord(RcTagAttributes *table, RtNat32 number, RtType type, RtNat32 word) {
    RtData value{};
    value.type = type;
    value.u.n32 = word;
    return RiSMAAttributesSetValue(table, number, &value, 0);
}

// The count has to suit the type: 3 for a colour, 6 for bounds.
RtStatus setDoubles(RcTagAttributes *table, RtNat32 number, RtType type, const RtDouble *d, size_t n) {
    RtData value{};
    value.type = type;
    memcpy(value.u.dv, d, n * sizeof(RtDouble));
    return RiSMAAttributesSetValue(table, number, &value, 0);
}

// The table gets its own duplicate of the name, and this is the one setter that passes 1 as the
// last argument. If the duplicate cannot be made, the attribute is not set.
RtStatus setName(RcTagAttributes *table, RtNat32 number, const char *name) {
    RtData value{};
    value.type = RI_TYPE_STRING;
    value.u.str = RiSesmanStringDuplicate(name);
    if (!value.u.str) return RI_ERR_NO_MEMORY;
    return RiSMAAttributesSetValue(table, number, &value, 1);
}

// An absent attribute leaves the output untouched, so callers can pass a record field directly and
// keep its default. The result matters only where the attribute is required.
bool word(RtArchiveElement *element, RtNat32 number, RtNat32 *out) {
    const RtData *d = RiSMAElementGetAttribute(element, number, 1);
    if (!d) return false;
    *out = d->u.n32;
    return true;
}

// As with single words, a missing attribute leaves the values already in the record.
void doubles(RtArchiveElement *element, RtNat32 number, RtDouble *out, size_t n) {
    if (const RtData *d = RiSMAElementGetAttribute(element, number, 1)) memcpy(out, d->u.dv, n * sizeof(RtDouble));
}

// A named driver: empty, "none" or unknown give the fallback.
RtDriver *namedDriver(RtArchiveElement *element, RtNat32 number, RtDriver *fallback) {
    const RtData *d = RiSMAElementGetAttribute(element, number, 1);
    if (!d || d->type != RI_TYPE_STRING || !d->u.str || !*d->u.str || strcmp(d->u.str, "none") == 0) return fallback;
    RtDriver *found = RiDriverFindFromName(d->u.str);
    return found ? found : fallback;
}

// RI_SVIEW_HOLDER_ENTITY tells the reader that a render style follows as a child element; any
// other code is the method itself.
RtNat32 holderCode(const RenderStyleHolder &h) { return h.style ? RI_SVIEW_HOLDER_ENTITY : h.method; }

// All attributes go into the table first, then the element is written with them, and the children
// come last: the holders' styles, then the entity table.
RtStatus archiveWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *r = (SessionViewEntity *)object;
    if (!r || !table) return BAD;
    RtStatus status = setWord(table, A_FLAGS, RI_TYPE_BITFIELD, r->viewFlags);
    status |= setWord(table, A_INTERNAL, RI_TYPE_BITFIELD, r->base.viewFlags);
    if (!(r->base.viewFlags & RI_SVIEW_TARGET_WINDOW)) status |= setName(table, A_DRIVER, driverName(r->driver));
    // Always 0, and archiveRead does not look at it.
    status |= setWord(table, A_VIEW_TYPE, RI_TYPE_NAT32, 0);
    status |= setName(table, A_IMAGE_DRIVER, driverName(r->imageDriver));
    status |= setDoubles(table, A_FILL, RI_TYPE_COLOUR, r->fillColour, 3);
    status |= setDoubles(table, A_HIGHLIGHT, RI_TYPE_COLOUR, r->highlightColour, 3);
    status |= setDoubles(table, A_BOUNDS, RI_TYPE_BOUNDS, r->bounds, 6);
    const RtNat32 words[][2] = {{A_WIDTH, r->width},         {A_HEIGHT, r->height},
                                {A_DEV_WIDTH, r->devWidth},  {A_DEV_HEIGHT, r->devHeight},
                                {A_X_OFFSET, r->xOffset},    {A_Y_OFFSET, r->yOffset},
                                {A_GEOM_ID, r->geomId >= 1 && r->geomId <= 252 ? r->geomId : 0},
                                {A_DEF_UPDATE, r->defUpdate}, {A_MOUSE_ACTION, r->interaction.action[0]},
                                {A_RADIO_FLAGS, r->radioFlags}, {A_LFRT_FLAGS, r->lfrtFlags}};
    for (const auto &w : words) status |= setWord(table, w[0], RI_TYPE_NAT32, w[1]);
    status |= setWord(table, A_STD_METHOD, RI_TYPE_ENUM, holderCode(r->standard));
    status |= setWord(table, A_AUTO_METHOD, RI_TYPE_ENUM, holderCode(r->autoHolder));
    status |= setWord(table, A_ACTIVE_METHOD, RI_TYPE_ENUM, holderCode(r->active));
    // A failure among the attributes ends the call before anything reaches the writer.
    if (RI_STATUS_FAILED(status)) return status;
    status |= RiSMAElementWriteAttributes(writer, RI_SESSION_VIEW_IO_TYPE, table);
    // A style child does not say which holder it belongs to. The reader works that out from this
    // order together with the holder codes, so neither may change alone.
    for (RenderStyleHolder *h : {&r->standard, &r->autoHolder, &r->active})
        if (h->style && !RI_STATUS_FAILED(status))
            status |= RiSMAObjectWrite(ENTITY_TAG | RI_SMA_BY_REFERENCE, writer, 0, 0, h->style);
    if (RI_STATUS_FAILED(status)) return status;
    RtEntityTable *entities = &r->base.entities;
    RtEntity *scene = nullptr;
    // The saved scene replaces the preview scene during the write and is swapped back before the
    // status is returned. Unlike the stream form, the view configuration stays in the table.
    if (r->previewFlags & 1u) scene = sm_sn_entity_table_set(entities, SCENE_TYPE, r->savedScene);
    status |= RiSMAObjectWrite(TABLE_TAG, writer, 0, 0, entities);
    if (r->previewFlags & 1u) sm_sn_entity_table_set(entities, SCENE_TYPE, scene);
    return status;
}

// Moves the object out of a child value. The value is left null with type -1, so it matches
// neither child tag and no longer refers to the object the caller now owns.
template <class T> T *take(RtArchiveValue *v) {
    auto *object = (T *)v->value;
    v->type = -1;
    v->value = nullptr;
    return object;
}

// The children have been read before this runs, and their failure is passed on unchanged. The
// record is built from the attributes first, then the children fill the reserved holders and the
// entity table.
RtStatus archiveRead(RtArchiveElement *element, RtStatus childrenStatus) {
    RtSmSessionViewState *a = smSessionViewArea();
    if (!a || RI_STATUS_FAILED(childrenStatus)) return a ? childrenStatus : BAD;
    RtNat32 flags = 0, internal = 0;
    // These two attributes are required: the internal flags decide where the driver comes from.
    // The others may be missing.
    if (!word(element, A_FLAGS, &flags) || !word(element, A_INTERNAL, &internal)) return ELEMENT_FAILED;
    RtDriver *driver = (internal & RI_SVIEW_TARGET_WINDOW)
                           ? RiSessionViewDeviceGetDriver((void *)(intptr_t)WINDOW_DEVICE)
                           : namedDriver(element, A_DRIVER, a->nullDriver);
    if (!driver) return ELEMENT_FAILED;
    SessionViewEntity *r = smSessionViewRecordNew(driver, RI_SESSION_VIEW_DEVICE_NONE);
    if (!r) return RI_ERR_NO_MEMORY;
    r->viewFlags |= flags;
    r->base.viewFlags |= internal & RI_SVIEW_READ_BITS;
    r->imageDriver = namedDriver(element, A_IMAGE_DRIVER, r->imageDriver);
    doubles(element, A_FILL, r->fillColour, 3);
    doubles(element, A_HIGHLIGHT, r->highlightColour, 3);
    doubles(element, A_BOUNDS, r->bounds, 6);
    word(element, A_WIDTH, &r->width);
    word(element, A_HEIGHT, &r->height);
    word(element, A_DEV_WIDTH, &r->devWidth);
    word(element, A_DEV_HEIGHT, &r->devHeight);
    word(element, A_X_OFFSET, &r->xOffset);
    word(element, A_Y_OFFSET, &r->yOffset);
    word(element, A_GEOM_ID, &r->geomId);
    word(element, A_LFRT_FLAGS, &r->lfrtFlags);
    word(element, A_DEF_UPDATE, &r->defUpdate);
    word(element, A_MOUSE_ACTION, &r->interaction.action[0]);
    word(element, A_RADIO_FLAGS, &r->radioFlags);
    // Holders: a code, or a place kept for a render-style entity child.
    RenderStyleHolder *holders[] = {&r->standard, &r->autoHolder, &r->active};
    const RtNat32 numbers[] = {A_STD_METHOD, A_AUTO_METHOD, A_ACTIVE_METHOD};
    bool reserved[3] = {};
    for (int i = 0; i < 3; ++i) {
        RtNat32 code = 0;
        if (!word(element, numbers[i], &code)) continue;
        // The holder is emptied now and marked, so that a style child can be stored later without
        // overwriting something still held. Without a child it stays released.
        if (code == RI_SVIEW_HOLDER_ENTITY) {
            smHolderRelease(holders[i]);
            reserved[i] = true;
        } else {
            smHolderSetMethod(holders[i], code);
        }
    }
    RtEntity *entity = RiEntityReadHandleCurrent();
    if (RtGenericReference *list = RiSMAElementGetChildren(element)) {
        // The list is a ring entered at its last node, so the walk starts at the next one and ends
        // when it is back there.
        RtGenericReference *n = list->next;
        int next = 0;
        do {
            auto *v = (RtArchiveValue *)n->datum;
            // Advancing before the tests matters, because each continue below jumps to the loop
            // condition and would otherwise stay on the same node.
            n = n->next;
            if (!v || !v->value || v->borrowed) continue;
            if (v->type == (RtInt32)ENTITY_TAG) {
                while (next < 3 && !reserved[next]) ++next;
                // Styles go to the reserved holders in order. With auto and active reserved, the
                // first child goes to index 1 and the second to index 2; a third finds no place
                // and stays in its value.
                if (next >= 3) continue;
                holders[next++]->style = take<RtEntity>(v);
            } else if (v->type == (RtInt32)TABLE_TAG) {
                auto *read = take<RtEntityTable>(v);
                // The entities belong to the tree: only the created table goes.
                sm_sn_entity_table_destroy(&r->base.entities, QUIET_DESTROY, 0);
                // The table is taken over by plain structure copy, so its inner storage now
                // belongs to the record. Only the outer block is freed next; destroying the read
                // table would take that storage away.
                r->base.entities = *read;
                RiDeallocate(read);
            }
        } while (n != list->next);
    }
    smSessionViewDeriveMask(r);
    r->base.entity = entity;
    if (r->base.viewFlags & RI_SVIEW_FOLLOWING)
        smSessionViewJoinFollowing(r, entity);
    else
        r->base.session = smSessionArea.reading;
    // On success the element refers to the record. On failure nothing else does, so it is freed
    // here.
    const RtStatus status = RiSMAElementSetObject(element, r);
    if (status != RI_OK) {
        smSessionViewRecordFree(r);
        return status;
    }
    return RI_OK;
}

// The pointer is cleared first, so a second call finds null and does nothing. A following view
// leaves the group before its record is freed, while its entity can still be read from the record.
void archiveRelease(RtArchiveValue *value) {
    auto *r = (SessionViewEntity *)value->value;
    value->value = nullptr;
    if (!r) return;
    if (r->base.viewFlags & RI_SVIEW_FOLLOWING) smSessionViewLeaveFollowing(r->base.entity);
    smSessionViewRecordFree(r);
}

} // namespace

RtStatus smSessionViewArchiveDeclare(void) {
    // Makes repeated calls harmless: a type that is already known is not defined again and its
    // attributes are not added twice.
    if (RiSMAObjectTypeFind(RI_SESSION_VIEW_IO_TYPE)) return RI_OK; // registered by an earlier start
    RcTagIntBase *t = RiSMAObjectTypeDefine(RI_SESSION_VIEW_IO_TYPE, "SessionViewEntity", nullptr, archiveRead,
                                            archiveWrite, archiveRelease, nullptr,
                                            smKeptElementSlot<SessionViewEntity>, nullptr);
    if (!t) return 2;
    RtStatus status = RI_OK;
    // A failed attribute does not stop the loop; the combined status reports it after all rows
    // have been tried.
    for (const AttributeDef &d : ATTRIBUTES) status |= RiSMAObjectTypeAddAttribute(t, d.number, d.name, d.type);
    return status;
}
