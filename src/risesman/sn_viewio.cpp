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

extern "C" {
RtStatus RiRenderStyleHolderWrite(RenderStyleHolder *holder, RtObjectStream *stream) __attribute__((weak));
RtStatus RiRenderStyleHolderRead(RenderStyleHolder *holder, RtObjectStream *stream) __attribute__((weak));
}

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtNat32 FIRST_WITHOUT_VIEW = 24;
constexpr RtNat32 WINDOW_DEVICE = 1;
constexpr RtNat32 SCENE_TYPE = 8;
constexpr RtNat32 RENDER_STYLE_TYPE = 17;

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
        smHolderRelease(h);
        h->style = style;
        return status;
    }
    return status | smHolderSetMethod(h, code);
}

// Reads a driver name: "none" or a failed read gives the null driver, a
// known name its driver, an unknown one the null driver.
RtDriver *readDriver(RtObjectStream *stream, RtDriver *fallback, bool keepOnNone) {
    char *name = nullptr;
    const RtStatus status = RiDataObjectRead(RI_DOT_STRING, &name, stream);
    RtDriver *driver = fallback;
    if (!RI_STATUS_FAILED(status) && name && strcmp(name, "none") != 0) {
        if (RtDriver *found = RiDriverFindFromName(name)) driver = found;
    } else if (!keepOnNone) {
        driver = fallback;
    }
    if (name) RiDeallocate(name);
    return driver;
}

} // namespace

RtStatus smSessionViewWrite(RtEntity *, void *instance, RtObjectStream *stream) {
    auto *r = (SessionViewEntity *)instance;
    const RtNat32 v = RiEntityIODataVersion();
    // Older forms carry a kernel view object of their own.
    if (!r || v < FIRST_WITHOUT_VIEW) return BAD;
    RtStatus status = writeNat(r->viewFlags, stream);
    status |= writeNat(r->base.viewFlags, stream);
    if (!(r->base.viewFlags & RI_SVIEW_TARGET_WINDOW)) status |= writeString(driverName(r->driver), stream);
    status |= writeString(driverName(r->imageDriver), stream);
    status |= RiDataObjectWrite(RI_DOT_COLOUR, r->fillColour, stream);
    status |= RiDataObjectWrite(RI_DOT_COLOUR, r->highlightColour, stream);
    status |= RiDataObjectWrite(RI_DOT_BOUNDS, r->bounds, stream);
    for (RtNat32 n : {r->width, r->height, r->devWidth, r->devHeight, r->xOffset, r->yOffset}) status |= writeNat(n, stream);
    status |= writeNat(r->geomId >= 1 && r->geomId <= 252 ? r->geomId : 0, stream);
    status |= writeNat(r->defUpdate, stream);
    status |= writeNat(r->interaction.action[0], stream);
    status |= writeNat(r->radioFlags, stream);
    if (RI_STATUS_FAILED(status)) return status;
    // The table without its view configuration; a preview scene is written
    // as the scene it stands in for.
    RtEntityTable *table = &r->base.entities;
    RtEntity *configuration = sm_sn_entity_table_set(table, RI_VIEW_CONFIGURATION_TYPE, nullptr);
    RtEntity *scene = nullptr;
    if (r->previewFlags & 1u) scene = sm_sn_entity_table_set(table, SCENE_TYPE, r->savedScene);
    status |= sm_sn_entity_table_write(table, r->base.entity, stream);
    if (r->previewFlags & 1u) sm_sn_entity_table_set(table, SCENE_TYPE, scene);
    sm_sn_entity_table_set(table, RI_VIEW_CONFIGURATION_TYPE, configuration);
    if (RI_STATUS_FAILED(status)) return status;
    status |= writeNat(r->lfrtFlags, stream);
    for (RenderStyleHolder *h : {&r->standard, &r->autoHolder, &r->active})
        if (!RI_STATUS_FAILED(status)) status |= writeHolder(h, stream);
    return status;
}

RtStatus smSessionViewRead(RtEntity *entity, RtObjectStream *stream, void **instance) {
    *instance = nullptr;
    RtSmSessionViewState *a = smSessionViewArea();
    const RtNat32 v = RiEntityIODataVersion();
    if (!a || v < FIRST_WITHOUT_VIEW) return BAD;
    RtNat32 flags = 0, internal = 0;
    RtStatus status = RiDataObjectRead(RI_DOT_NAT32, &flags, stream);
    status |= RiDataObjectRead(RI_DOT_NAT32, &internal, stream);
    if (RI_STATUS_FAILED(status)) return status;
    RtDriver *driver = (internal & RI_SVIEW_TARGET_WINDOW)
                           ? RiSessionViewDeviceGetDriver((void *)(intptr_t)WINDOW_DEVICE)
                           : readDriver(stream, a->nullDriver, false);
    if (!driver) return 2;
    SessionViewEntity *r = smSessionViewRecordNew(driver, RI_SESSION_VIEW_DEVICE_NONE);
    if (!r) return RI_ERR_NO_MEMORY;
    r->viewFlags |= flags;
    r->base.viewFlags |= internal & RI_SVIEW_READ_BITS;
    r->imageDriver = readDriver(stream, r->imageDriver, true);
    status |= RiDataObjectRead(RI_DOT_COLOUR, r->fillColour, stream);
    status |= RiDataObjectRead(RI_DOT_COLOUR, r->highlightColour, stream);
    status |= RiDataObjectRead(RI_DOT_BOUNDS, r->bounds, stream);
    for (RtNat32 *n : {&r->width, &r->height, &r->devWidth, &r->devHeight, &r->xOffset, &r->yOffset, &r->geomId,
                       &r->defUpdate, &r->interaction.action[0], &r->radioFlags})
        status |= RiDataObjectRead(RI_DOT_NAT32, n, stream);
    if (!RI_STATUS_FAILED(status)) status |= sm_sn_entity_table_restore(&r->base.entities, stream, 0);
    r->base.entity = entity;
    if (!RI_STATUS_FAILED(status)) status |= RiDataObjectRead(RI_DOT_NAT32, &r->lfrtFlags, stream);
    for (RenderStyleHolder *h : {&r->standard, &r->autoHolder, &r->active})
        if (!RI_STATUS_FAILED(status)) status |= readHolder(h, stream);
    if (RI_STATUS_FAILED(status)) {
        smSessionViewRecordFree(r);
        return status;
    }
    smSessionViewDeriveMask(r);
    if (r->base.viewFlags & RI_SVIEW_FOLLOWING)
        smSessionViewJoinFollowing(r, entity);
    else
        r->base.session = smSessionArea.reading;
    (void)RENDER_STYLE_TYPE;
    *instance = r;
    return status;
}

RtStatus smSessionViewArchiveDeclare(void) { return RI_OK; }
