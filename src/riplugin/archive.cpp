// archive.cpp - plug-ins inside archives: the archive object type "PlugIn"
// (its attributes, reading, writing and release) and the reading of the
// plug-in folder's archive plug-ins at start-up.
//
// A "PlugIn" object carries the plug-in's class, type, versions and mask as
// attributes and its data as a child object of the class handler's archive
// tag (for interpreted shaders a "ShaderPrototype"). Reading hands the
// record to the class's handler, as loading does for native plug-ins.
#include <cstring>

#include "quarn/riiomgr.h"
#include "quarn/rismaio.h"
#include "quarn/risysfile.h"
#include "quarn/risystem.h"
#include "riplugin/plugint.h"

namespace {

constexpr RtNat32 ATTR_CLASS = 1, ATTR_TYPE = 2, ATTR_VERSION = 3, ATTR_REQUIRED = 4, ATTR_MASK = 5;
constexpr RtNat32 NO_TAG = 0xFFFFFFFFu;
constexpr RtControlId CONTROL_STREAM_KIND = RI_CONTROL_IOM_STREAM_KIND;

RtStatus readPlugIn(RtArchiveElement *element, RtStatus status) {
    if (status & RI_FAILED_BIT) return status;
    RtPlugIn *p = RiPlugInCreate();
    if (!p) return RI_ERR_NO_MEMORY;
    const RtData *cls = RiSMAElementGetAttribute(element, ATTR_CLASS, 1);
    if (!cls) return RiSMAElementSetObject(element, p);
    p->pluginClass = cls->u.n32;
    RtPlugInHandler *h = RiPlugInHandlerGet(p->pluginClass);
    if (!h) {
        RiPlugInDestroy(p);
        return status | RI_FAILED_BIT;
    }
    RtNat32 *fields[] = {&p->type, &p->version, &p->requiredVersion, &p->requiredMask};
    for (RtNat32 n = ATTR_TYPE; n <= ATTR_MASK; ++n) {
        const RtData *v = RiSMAElementGetAttribute(element, n, 1);
        if (!v) {
            // The record is not handed to anyone: it goes.
            RiPlugInDestroy(p);
            return RI_FAILED_BIT;
        }
        *fields[n - ATTR_TYPE] = v->u.n32;
    }
    // The data: the last child of the handler's tag that nobody took.
    RtArchiveValue *data = nullptr;
    if (RtGenericReference *list = RiSMAElementGetChildren(element)) {
        RtGenericReference *n = list->next;
        for (;;) {
            auto *v = static_cast<RtArchiveValue *>(n->datum);
            if (v && h->archiveTag != NO_TAG && v->type == (RtInt32)h->archiveTag && !v->borrowed) data = v;
            if (n == list) break;
            n = n->next;
        }
    }
    if (data) {
        p->data = data->value;
        data->type = -1;
        data->value = nullptr;
        // A shader prototype read here is the record's until the shader
        // handler registers it; one refused or only offered for keeping goes
        // with the record.
        if (h->archiveTag == PLUG_TAG_SHADER_PROTOTYPE && p->data)
            p->destructor = (RtFunc)plugArchivedPrototypeDestroy;
    }
    RtStatus st = RI_OK;
    RtPlugInState *s = plugState();
    if (s && s->enabled && h->enabled && h->initialise)
        st = reinterpret_cast<RtPlugInInitialiseFunc>(h->initialise)(p, (RtFunc)RiCallBackGet, (RtFunc)RiCallBackSet);
    return RiSMAElementSetObject(element, p) | st;
}

RtStatus writePlugIn(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *p = static_cast<RtPlugIn *>(object);
    if (!p || !table) return RI_ERR_BAD_ARG;
    RtPlugInHandler *h = RiPlugInHandlerGet(p->pluginClass);
    if (!h || h->archiveTag == NO_TAG) return RiSMAElementWriteAttributes(writer, RI_SMA_TAG_PLUGIN, table);
    const RtNat32 words[] = {p->pluginClass, p->type, p->version, p->requiredVersion, p->requiredMask};
    RtStatus st = RI_OK;
    for (RtNat32 n = ATTR_CLASS; n <= ATTR_MASK; ++n) {
        // Each value has the type its attribute is declared with (the mask a
        // bit field): the writer refuses any other.
        RtData v{};
        v.type = n == ATTR_MASK ? RI_TYPE_BITFIELD : RI_TYPE_ENUM;
        v.u.n32 = words[n - 1];
        st |= RiSMAAttributesSetValue(table, n, &v, 0);
    }
    st |= RiSMAElementWriteAttributes(writer, RI_SMA_TAG_PLUGIN, table);
    if (!RI_STATUS_FAILED(st) && p->data) st |= RiSMAObjectWrite(h->archiveTag, writer, 0, 0, p->data);
    return st;
}

void releasePlugIn(RtArchiveValue *value) {
    if (!value || !value->value) return;
    RiPlugInDestroy(static_cast<RtPlugIn *>(value->value));
    value->value = nullptr;
}

RtStatus heldArchiveSlot(RtArchiveValue *value, RtInt32 set, RcUnknownElement **slot) {
    auto *p = value ? static_cast<RtPlugIn *>(value->value) : nullptr;
    if (!p || !slot) return 0x100;
    if (!set) {
        *slot = static_cast<RcUnknownElement *>(p->heldArchive);
        return RI_OK;
    }
    if (p->heldArchive && p->heldArchive != *slot) RiSMAElementRelease(static_cast<RcUnknownElement *>(p->heldArchive));
    p->heldArchive = *slot;
    return RI_OK;
}

} // namespace

extern "C" {

RtStatus RiPlugInArchiveTypeRegister(void) {
    if (RiSMAObjectTypeFind(RI_SMA_TAG_PLUGIN)) return RI_OK;
    RcTagIntBase *type = RiSMAObjectTypeDefine(RI_SMA_TAG_PLUGIN, "PlugIn", nullptr, readPlugIn, writePlugIn,
                                               releasePlugIn, nullptr, heldArchiveSlot, nullptr);
    if (!type) return RI_ERR_NO_MEMORY;
    RtStatus st = RiSMAObjectTypeAddAttribute(type, ATTR_CLASS, "class", RI_TYPE_ENUM);
    st |= RiSMAObjectTypeAddAttribute(type, ATTR_TYPE, "type", RI_TYPE_ENUM);
    st |= RiSMAObjectTypeAddAttribute(type, ATTR_VERSION, "version", RI_TYPE_ENUM);
    st |= RiSMAObjectTypeAddAttribute(type, ATTR_REQUIRED, "required_version", RI_TYPE_ENUM);
    st |= RiSMAObjectTypeAddAttribute(type, ATTR_MASK, "sma_enabled_level", RI_TYPE_BITFIELD);
    return st;
}

// Reads one object from an archive plug-in file; the "PlugIn" objects in it
// go to their class handlers as they are read. The object read itself is
// not kept.
RtStatus RiPlugInArchiveFileRead(const char *path) {
    void *file = RiFileOpen(path, 1);
    if (!file) return RI_OK;
    RtData saved{};
    const RtStatus got = RiControlGet(CONTROL_STREAM_KIND, &saved);
    RtData archives{};
    archives.type = RI_TYPE_ENUM;
    archives.u.n32 = RI_IOM_KIND_ARCHIVES;
    RtStatus st = RiControlSet(CONTROL_STREAM_KIND, &archives);
    if (!RI_STATUS_FAILED(st)) {
        st = RiObjectOpen(file, 1);
        if (!RI_STATUS_FAILED(st)) {
            RtObjectRecord record{};
            st = RiObjectRead(file, &record);
            RiObjectClose(file);
        }
    }
    if (got == RI_OK) RiControlSet(CONTROL_STREAM_KIND, &saved);
    RiFileClose(file);
    return st;
}

} // extern "C"
