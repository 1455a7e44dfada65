// The icons of the entity classes, read at start-up from the kit's icon
// file: an object stream holding the number of classes and then, per class,
// its name and its icon image. A class that this build does not have is
// passed over; a file that cannot be read leaves the classes with the icons
// read so far and tells the application (message 52).

#include <string.h>

#include "quarn/riimage.h"
#include "quarn/riobject.h"
#include "risesman/core/smint.h"
#include "risesman/core/smpredefined.h"

namespace {

constexpr RtStatus REFUSED = RI_ERR_BAD_ARG;
constexpr RtInt32 MESSAGE_ICONS_UNREADABLE = 52;
constexpr RtNat32 TYPE_IMAGE = 37;

// The data-object module's operations on the object stream of an open file.
struct StreamOps {
    RtObjectOpenFunc open;
    RtObjectCloseFunc close;
    RtObjectRecordReadFunc read;
    RtObjectGetFuncFunc getFunc;
    bool present() const { return open && close && read && getFunc; }
};

StreamOps streamOps(void) {
    return {(RtObjectOpenFunc)RiCallBackGet(RI_CALLBACK_OBJ_OPEN), (RtObjectCloseFunc)RiCallBackGet(RI_CALLBACK_OBJ_CLOSE),
            (RtObjectRecordReadFunc)RiCallBackGet(RI_CALLBACK_OBJ_RECORD_READ),
            (RtObjectGetFuncFunc)RiCallBackGet(RI_CALLBACK_OBJ_GET_FUNC)};
}

// Frees what a record read handed over: texts, images and the object of a
// by-reference record of any other type (a shared count, or what a damaged
// file holds where a name or an image belongs), the last through its type's
// destroy function; a type without one is left alone, as how its object was
// made is not known here. Records of the other types carry their values in
// place.
void releaseRecord(const StreamOps &ops, RtObjectRecord &record) {
    if (!record.value.ptr) return;
    const RtNat32 type = record.type & RI_DOT_ID_MASK;
    const bool text = type == RI_DOT_STRING || type == RI_DOT_WSTRING;
    if (type == TYPE_IMAGE) {
        RiImageDestroy((RtImage *)record.value.ptr);
    } else if (text || record.byReference) {
        auto destroy = (RtObjectDestroyFunc)ops.getFunc(type, RI_OBJECT_FUNC_DESTROY);
        if (destroy) destroy(record.value.ptr);
        else if (text) RiDeallocate(record.value.ptr);
    }
    record.value.ptr = nullptr;
}

// Reads the next record, which must be of the given type; on any other the
// record is released and the answer is a failure.
RtStatus readRecord(const StreamOps &ops, FILE *file, RtNat32 type, RtObjectRecord &record) {
    record = RtObjectRecord{};
    RtStatus status = ops.read(file, &record);
    if (RI_STATUS_FAILED(status)) return status;
    if (record.type != type) {
        smTrace("class icons: an object of type %u where type %u belongs\n", record.type, type);
        releaseRecord(ops, record);
        return REFUSED;
    }
    return RI_OK;
}

// Gives one class its icon; the image goes back when no class takes it.
RtStatus setIcon(const char *utf8Name, RtImage *image) {
    const void *name = RiGStringConvert(utf8Name, RI_GSTRING_UTF8, RI_GSTRING_CURRENT);
    if (!name) {
        RiImageDestroy(image);
        return REFUSED;
    }
    if (RiEntityClassSetIconByName(name, image) != RI_OK) {
        smTrace("class icons: no class \"%s\"\n", utf8Name);
        RiImageDestroy(image);
    }
    return RI_OK;
}

RtStatus readIcons(const StreamOps &ops, FILE *file) {
    RtObjectRecord record{};
    RtStatus status = readRecord(ops, file, RI_DOT_NAT32, record);
    if (RI_STATUS_FAILED(status)) return status;
    // The count is held in place, or in a shared object the record points
    // to (a by-reference word), which goes once it is read.
    RtNat32 count = 0;
    if (!record.byReference) memcpy(&count, record.value.bytes, sizeof count);
    else if (record.value.ptr) memcpy(&count, record.value.ptr, sizeof count);
    releaseRecord(ops, record);
    for (RtNat32 i = 0; i < count; ++i) {
        RtObjectRecord name{}, image{};
        if (RI_STATUS_FAILED(status = readRecord(ops, file, RI_DOT_STRING, name))) return status;
        if (RI_STATUS_FAILED(status = readRecord(ops, file, TYPE_IMAGE, image))) {
            releaseRecord(ops, name);
            return status;
        }
        status = setIcon((const char *)name.value.ptr, (RtImage *)image.value.ptr);
        releaseRecord(ops, name);
        if (RI_STATUS_FAILED(status)) return status;
    }
    return RI_OK;
}

RtStatus loadIcons(void) {
    void *found = nullptr;
    FILE *file = nullptr;
    RtNat32 bits = 0;
    RtStatus status = RiApplicationFileOpen(RiGStringCurrent()->literal(RI_CLASS_ICON_FILE), RI_CLASS_ICON_OPEN_FLAGS,
                                            &found, &file, &bits);
    if (RI_STATUS_FAILED(status) || !file) return RI_STATUS_FAILED(status) ? status : REFUSED;
    const StreamOps ops = streamOps();
    if (!ops.present()) {
        RiApplicationFileClose(file, nullptr);
        return REFUSED;
    }
    status = ops.open(file, RI_OBJECT_OPEN_READ);
    if (!RI_STATUS_FAILED(status)) {
        status = readIcons(ops, file);
        ops.close(file);
    }
    RiApplicationFileClose(file, nullptr);
    return status;
}

} // namespace

extern "C" RtStatus RiEntityClassIconsLoad(void) {
    if (!smState) return REFUSED;
    const RtStatus status = loadIcons();
    if (RI_STATUS_FAILED(status)) {
        RiSesmanMessageSignatureSet(MESSAGE_ICONS_UNREADABLE, "");
        RiSesmanNotify(nullptr, 1, MESSAGE_ICONS_UNREADABLE, nullptr);
    }
    return status;
}
