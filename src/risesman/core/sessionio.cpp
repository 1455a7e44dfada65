// The object-stream form of a session: its flags, file name, views, bounds,
// own parts, entity tables, per-session control values and axes, written
// and read by the session class's write and read callbacks according to the
// entity data version of the stream.

#include <string.h>

#include <utility>
#include <vector>

#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smint.h"
#include "risesman/core/smsessions.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtNat32 DESTROY_QUIET = 0x40000001u;
constexpr RtNat32 SESMAN_DATA_TYPE = 0x170002u;
constexpr RtNat32 VIEW_OBJECT = 0x1000020u;
// Flag bits that belong to a session's life in memory, never to its file.
constexpr RtNat32 STORED_FLAGS = 0x00FFFFFFu;

// The data version being written: a row's version, or the newest when the
// kernel's own form is written.
bool writingAtLeast(RtNat32 v) { return RiEntityIOVersionCheck(v, 0) != 0; }

// The table goes out as pairs of an id word and a data record with no count in front. A closing id
// of 0 ends the list, and the read loop stops there.
RtStatus writeControls(RtSessionData *r, RtObjectStream *stream) {
    RtStatus status = RI_OK;
    uintptr_t key = 0;
    void *value = nullptr;
    for (RtInt32 more = RiHashTableGetFirst(r->controls, &key, &value); more;
         more = RiHashTableGetNext(r->controls, &key, &value)) {
        // An id of 0 inside the list would be taken for its end, and the reader would then take
        // the rest of the pairs for the next section. An entry without a value is left out whole,
        // id included, so pairs stay complete.
        if (!value || key == 0) continue;
        RtNat32 id = (RtNat32)key;
        status |= RiDataObjectWrite(RI_DOT_WORD, &id, stream);
        status |= RiDataObjectWrite(RI_DOT_DATA, value, stream);
    }
    RtNat32 end = 0;
    return status | RiDataObjectWrite(RI_DOT_WORD, &end, stream);
}

} // namespace

extern "C" {

// The order of the writes and their version limits must mirror smSessionRead step by step, because
// nothing in the stream marks where a section starts. At version 9, for example, the default view,
// tables and control values are written, but neither the mode word nor the axes.
RtStatus smSessionWrite(RtEntity *entity, void *instance, RtObjectStream *stream) {
    auto *r = (RtSessionData *)instance;
    if (!r || !stream) return BAD;
    if (!writingAtLeast(2)) return BAD;
    RtStatus status = RI_OK;
    // Version 2 holds just the file name and the "Current" directory. The reader likewise skips
    // flags, views, bounds and scene when v is 2.
    if (RiEntityIOVersionCheck(2, 2)) {
        status |= RiGStringWrite(r->fileName, stream);
        return status | RiEntityDataWrite(r->current, stream);
    }
    RtNat32 flags = r->flags & STORED_FLAGS;
    // Clearing the bit in the local copy also steers the branch below, so an older stream gets
    // neither the flag nor the two entities it announces. The record's own flags stay as they are.
    if (!writingAtLeast(7)) flags &= ~RI_SESSION_PREDEFINED_MERGED;
    // The radiosity state is not kept by this system: no radiosity data follows.
    status |= RiDataObjectWrite(RI_DOT_NAT32, &flags, stream);
    status |= RiGStringWrite(r->fileName, stream);
    status |= RiDataObjectWrite(VIEW_OBJECT, &r->view, stream);
    if (writingAtLeast(9)) status |= RiDataObjectWrite(VIEW_OBJECT, &r->defaultView, stream);
    status |= RiDataObjectWrite(RI_DOT_BOUNDS, r->bounds, stream);
    status |= RiEntityDataWrite(r->current, stream);
    status |= RiEntityDataWrite(r->scene, stream);
    if (flags & RI_SESSION_PREDEFINED_MERGED) {
        status |= RiEntityDataWrite(r->predefinedCopy, stream);
        status |= RiEntityDataWrite(r->predefinedArchives, stream);
    }
    if (writingAtLeast(4)) {
        status |= sm_sn_entity_table_write(&r->autoDirectories, nullptr, stream);
        status |= sm_sn_entity_table_write(&r->chosenDirectories, entity, stream);
        status |= sm_sn_entity_table_write(&r->currentEntities, entity, stream);
    }
    if (writingAtLeast(5)) status |= writeControls(r, stream);
    if (writingAtLeast(10)) {
        // A zero word keeps the place in the stream. The reader takes it in and drops it, so
        // leaving it out would shift the axes that follow from version 17.
        RtNat32 mode = 0;
        status |= RiDataObjectWrite(RI_DOT_WORD, &mode, stream);
    }
    if (writingAtLeast(17)) {
        status |= RiDataObjectWrite(RI_DOT_VECTOR, r->up, stream);
        status |= RiDataObjectWrite(RI_DOT_VECTOR, r->front, stream);
    }
    return status;
}

// Builds a record from the stream and hands it over through instance only after every read has
// succeeded. Until then the entities read are held in locals, and each failure after the record
// exists leaves through the fail lambda.
RtStatus smSessionRead(RtEntity *entity, RtObjectStream *stream, void **instance) {
    if (!instance) return BAD;
    *instance = nullptr;
    if (!stream || !entity) return BAD;
    const RtNat32 v = RiDataObjectGetVersion(stream, SESMAN_DATA_TYPE);
    if (v < 2) return BAD;
    RtSessionData *r = RiSessionDataCreate(nullptr);
    if (!r) return RI_ERR_NO_MEMORY;
    r->entity = entity;
    RtSmSessionState *area = &smSessionArea;
    RtSessionData *savedReading = area->reading;
    RtStatus status = RI_OK;
    RtNat32 flags = 0;
    RtEntity *current = nullptr, *scene = nullptr, *copy = nullptr, *archives = nullptr;
    std::vector<std::pair<RtControlId, RtData>> controls;
    // Undoes a partial read. The entities are not in the record yet, so destroying the record
    // would miss them. One that has meanwhile gained a parent other than this session belongs
    // elsewhere and is left alone.
    auto fail = [&](RtStatus s) {
        area->reading = savedReading;
        RtEntity *parts[] = {current, scene, copy, archives};
        for (RtEntity *p : parts) {
            if (!p || smEntityGone(p) || (p->parent && p->parent != entity)) continue;
            p->parent = nullptr;
            smEntityDestroy(p, DESTROY_QUIET);
        }
        // With no entity set, the record's destruction skips its search of the sessions directory.
        r->entity = nullptr;
        RiSessionDataDestroy(nullptr, r, DESTROY_QUIET);
        return (s & RI_FAILED_BIT) ? s : BAD;
    };
    // A version 2 stream has no flags word, so flags stay 0 and no pre-defined parts are expected.
    if (v >= 3) status |= RiDataObjectRead(RI_DOT_NAT32, &flags, stream);
    void *fileName = nullptr;
    if (!(status & RI_FAILED_BIT)) status |= RiGStringRead(stream, &fileName);
    // Stored before the status is tested, so that a failing read still has the string freed with
    // the record.
    r->fileName = fileName;
    if (status & RI_FAILED_BIT) return fail(status);
    if (v >= 3) {
        status |= RiDataObjectRead(VIEW_OBJECT, &r->view, stream);
        if (v >= 9) status |= RiDataObjectRead(VIEW_OBJECT, &r->defaultView, stream);
        status |= RiDataObjectRead(RI_DOT_BOUNDS, r->bounds, stream);
        if (status & RI_FAILED_BIT) return fail(status);
    }
    // Session views read with the "Current" directory bind to this session.
    area->reading = r;
    status |= RiEntityDataRead(&current, stream);
    if (v >= 3) {
        if (!(status & RI_FAILED_BIT)) status |= RiEntityDataRead(&scene, stream);
        if (v < 7) flags &= ~RI_SESSION_PREDEFINED_MERGED;
        if ((flags & RI_SESSION_PREDEFINED_MERGED) && !(status & RI_FAILED_BIT)) {
            status |= RiEntityDataRead(&copy, stream);
            if (!(status & RI_FAILED_BIT)) status |= RiEntityDataRead(&archives, stream);
        }
    }
    if (status & RI_FAILED_BIT) return fail(status);
    if (v >= 4) {
        RtEntityTable *tables[] = {&r->autoDirectories, &r->chosenDirectories, &r->currentEntities};
        for (RtEntityTable *t : tables) {
            status |= sm_sn_entity_table_restore(t, stream, 1);
            if (status & RI_FAILED_BIT) return fail(status);
        }
    }
    if (v >= 5) {
        for (;;) {
            RtNat32 id = 0;
            status |= RiDataObjectRead(RI_DOT_WORD, &id, stream);
            if ((status & RI_FAILED_BIT) || id == 0) break;
            RtData value{};
            status |= RiDataObjectRead(RI_DOT_DATA, &value, stream);
            if (status & RI_FAILED_BIT) break;
            // Values wait in this vector and are set only when the whole stream has been read, so
            // a failed read sets none of them.
            controls.emplace_back((RtControlId)id, value);
        }
        if (status & RI_FAILED_BIT) return fail(status);
    }
    if (v >= 10) {
        RtNat32 mode = 0;
        status |= RiDataObjectRead(RI_DOT_WORD, &mode, stream);
    }
    if (v >= 17) {
        status |= RiDataObjectRead(RI_DOT_VECTOR, r->up, stream);
        status |= RiDataObjectRead(RI_DOT_VECTOR, r->front, stream);
    }
    if (status & RI_FAILED_BIT) return fail(status);
    area->reading = savedReading;
    r->flags = flags & ~RI_SESSION_RADIOSITY_FOLLOWS;
    // The parts are attached by the read of the entity's children through
    // the record's fields.
    r->current = current;
    r->scene = scene;
    r->predefinedCopy = copy;
    r->predefinedArchives = archives;
    *instance = r;
    for (auto &c : controls) RiSessionControlSet(r, c.first, &c.second);
    // A restored session enters the sessions directory here, which is why
    // RiEntityCreateSessionBody returns it without calling finishCreate.
    RiDirectoryContentsAdd(area->sessions, entity, nullptr, RI_DIRECTORY_ADD_AFTER);
    return RI_OK;
}

} // extern "C"
