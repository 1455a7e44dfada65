// Entity user data: the store that hands out the items (blocks of 31), an
// item's two archive forms and their reader and writer, the trace of a
// body's user-data array, and the archive-element slots that the session
// manager's records keep.
//
// "UserData" holds a typed value in its unnamed attribute 0; "UserDataImage"
// holds an image as a child element of the image type. Both carry the
// item's name (as UTF-8) in attribute 1 and its flags in attribute 2.
//
// The text form of an archive keeps attribute 0 as its text only, and
// leaves an empty text out altogether; "UserData" therefore also names the
// value's type in attribute 3, and a value that arrives as text is turned
// back into that type when read.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "quarn/riimage.h"
#include "quarn/rismaio.h"
#include "risesman/core/smint.h"

namespace {

constexpr RtStatus ELEMENT_FAILED = 2;

RtSmUserDataState *store() { return smState && smState->userData.started ? &smState->userData : nullptr; }

// The block and index of an item in use; false for anything else.
bool locate(RtSmUserDataState *s, const RtUserDataItem *item, RtSmUserDataBlock **block, int *index) {
    for (RtSmUserDataBlock *b = s->blocks; b; b = b->next) {
        const char *first = (const char *)b->items;
        const char *p = (const char *)item;
        if (p < first || p >= first + sizeof b->items) continue;
        const size_t offset = (size_t)(p - first);
        if (offset % sizeof(RtUserDataItem) != 0) return false;
        const int i = (int)(offset / sizeof(RtUserDataItem));
        if (!b->used[i]) return false;
        *block = b;
        *index = i;
        return true;
    }
    return false;
}

// Releases what an item owns; the item is left empty.
void itemClear(RtUserDataItem *item) {
    if (item->name) RiDeallocate(item->name);
    RiUserDataValueRelease(&item->value);
    RtArchiveElement *none = nullptr;
    RiSesmanElementSlotAccess(&item->element, &none, 1);
    memset(item, 0, sizeof *item);
}

bool isArray(RtType type) {
    switch (type) {
    case RI_TYPE_INT32_ARRAY: case RI_TYPE_NAT32_ARRAY: case RI_TYPE_FLOAT_ARRAY: case RI_TYPE_DOUBLE_ARRAY:
    case RI_TYPE_ENUM_ARRAY: case RI_TYPE_GENERICPTR_ARRAY: case RI_TYPE_INT16_ARRAY: case RI_TYPE_NAT16_ARRAY:
    case RI_TYPE_BITFIELD_ARRAY: case RI_TYPE_NAT8_ARRAY: return true;
    default: return false;
    }
}

// ---- Archive forms ------------------------------------------------------------------------

// The image child the item takes: the last child of the image type whose
// value is its own (a value the reader only lends stays where it is).
RtArchiveValue *imageChild(RtArchiveElement *element) {
    RtGenericReference *list = RiSMAElementGetChildren(element);
    if (!list) return nullptr;
    RtArchiveValue *found = nullptr;
    RtGenericReference *n = list->next; // the oldest
    do {
        auto *v = (RtArchiveValue *)n->datum;
        if (v && v->type == (RtInt32)RI_USERDATA_IMAGE_CHILD_TAG && v->value && !v->borrowed) found = v;
        n = n->next;
    } while (n != list->next);
    return found;
}

// The value of attribute 0, taken over: a text becomes a text of the
// current encoding.
RtStatus takeValue(RtData *stored, RtData *value) {
    *value = *stored;
    memset(stored, 0, sizeof *stored);
    if (value->type == RI_TYPE_GENERICPTR) {
        // An image comes only as a child element: a pointer here is no image.
        memset(value, 0, sizeof *value);
        return ELEMENT_FAILED;
    }
    if (value->type != RI_TYPE_STRING) return RI_OK;
    char *utf8 = value->u.str;
    value->u.str = nullptr;
    const void *converted = RiGStringConvert(utf8 ? utf8 : "", RI_GSTRING_UTF8, RI_GSTRING_CURRENT);
    RiDeallocate(utf8);
    if (!converted) {
        smTrace("user data: the stored text is not UTF-8\n");
        value->type = RI_TYPE_NULL;
        return ELEMENT_FAILED;
    }
    value->u.str = (char *)RiGStringCurrent()->duplicate(converted);
    if (!value->u.str) {
        value->type = RI_TYPE_NULL;
        return RI_ERR_NO_MEMORY;
    }
    return RI_OK;
}

// The end of either element: the item is made from its attributes and its
// image child, and becomes the element's object.
RtStatus itemRead(RtArchiveElement *element, RtStatus children) {
    if (RI_STATUS_FAILED(children)) return children;
    RtUserDataItem *item = RiUserDataItemCreate();
    if (!item) return RI_ERR_NO_MEMORY;
    RtStatus status = RiGStringElementGet(element, 1, &item->name);
    if (status == RI_OK && !item->name) {
        smTrace("user data: an element without a name\n");
        status = ELEMENT_FAILED;
    }
    if (status == RI_OK)
        if (const RtData *flags = RiSMAElementGetAttribute(element, 2, 1))
            if (flags->type == RI_TYPE_NAT32 || flags->type == RI_TYPE_BITFIELD || flags->type == RI_TYPE_INT32)
                item->flags = flags->u.n32;
    if (status == RI_OK) {
        // The type the value was written with, when the element names it.
        const RtData *named = RiSMAElementGetAttribute(element, 3, 1);
        const RtType type = named && named->type == RI_TYPE_NAT32 ? (RtType)named->u.n32 : (RtType)RI_TYPE_NULL;
        RtData *stored = RiSMAElementGetAttribute(element, 0, 0);
        if (stored && type != RI_TYPE_NULL && type != RI_TYPE_STRING && stored->type == RI_TYPE_STRING) {
            // The text form: the value came as its text.
            RtData typed{};
            const bool ok = RiSMAValueFromText(type, stored->u.str ? stored->u.str : "", &typed) == RI_OK;
            RiDeallocate(stored->u.str);
            memset(stored, 0, sizeof *stored);
            if (ok) {
                item->value = typed;
            } else {
                smTrace("user data: the stored text is no value of type %u\n", (unsigned)type);
                status = ELEMENT_FAILED;
            }
        } else if (stored) {
            status = takeValue(stored, &item->value);
        } else if (type == RI_TYPE_STRING) {
            // An empty text leaves no trace in the text form.
            item->value.type = RI_TYPE_STRING;
            item->value.u.str = (char *)RiGStringCurrent()->duplicate(RiGStringCurrent()->literal(""));
            if (!item->value.u.str) status = RI_ERR_NO_MEMORY;
        } else if (RtArchiveValue *image = imageChild(element)) {
            item->value.type = RI_TYPE_GENERICPTR;
            item->value.u.ptr = image->value;
            image->type = -1;
            image->value = nullptr;
        }
    }
    if (status == RI_OK) status = RiSMAElementSetObject(element, item);
    if (status != RI_OK) RiUserDataItemDestroy(item);
    return status;
}

// Writes an item as "UserDataImage" (an RtGenericPtr value) or "UserData".
RtStatus itemWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *item = (RtUserDataItem *)object;
    if (!item || !table) return RI_ERR_BAD_ARG;
    const bool image = item->value.type == RI_TYPE_GENERICPTR;
    RtStatus status = RiGStringElementSet(item->name, table, 1);
    // The flags attribute is declared RtNat32, and the archive holds an
    // attribute only in its declared type.
    RtData flags{};
    flags.type = RI_TYPE_NAT32;
    flags.u.n32 = item->flags;
    status |= RiSMAAttributesSetValue(table, 2, &flags, 0);
    if (!image && !RI_STATUS_FAILED(status) && item->value.type != RI_TYPE_NULL) {
        RtData type{};
        type.type = RI_TYPE_NAT32;
        type.u.n32 = (RtNat32)item->value.type;
        status |= RiSMAAttributesSetValue(table, 3, &type, 0);
        if (item->value.type == RI_TYPE_STRING) {
            const void *text = item->value.u.str ? item->value.u.str : RiGStringCurrent()->literal("");
            const char *utf8 = (const char *)RiGStringConvert(text, RI_GSTRING_CURRENT, RI_GSTRING_UTF8);
            char *copy = utf8 ? RiSesmanStringDuplicate(utf8) : nullptr;
            if (!copy) return RI_ERR_NO_MEMORY;
            RtData value{};
            value.type = RI_TYPE_STRING;
            value.u.str = copy;
            const RtStatus s = RiSMAAttributesSetValue(table, 0, &value, 1);
            if (s != RI_OK) RiDeallocate(copy);
            status |= s;
        } else {
            status |= RiSMAAttributesSetValue(table, 0, &item->value, 0);
        }
    }
    if (RI_STATUS_FAILED(status)) return status;
    status |= RiSMAElementWriteAttributes(writer, image ? RI_USERDATA_IMAGE_TAG : RI_USERDATA_TAG, table);
    if (image && item->value.u.ptr && !RI_STATUS_FAILED(status))
        status |= RiSMAObjectWrite(RI_USERDATA_IMAGE_CHILD_TAG | RI_SMA_BY_REFERENCE, writer, 0, 0, item->value.u.ptr);
    return status;
}

// An item that nobody took from the read goes back to the store.
void itemRelease(RtArchiveValue *value) {
    if (value->value) RiUserDataItemDestroy((RtUserDataItem *)value->value);
    value->value = nullptr;
}

RcTagIntBase *defineType(RtNat32 id, const char *name, bool *made) {
    *made = false;
    if (RcTagIntBase *known = RiSMAObjectTypeFind(id)) return known; // registered by an earlier start
    RcTagIntBase *t =
        RiSMAObjectTypeDefine(id, name, nullptr, itemRead, itemWrite, itemRelease, nullptr, smKeptElementSlot<RtUserDataItem>, nullptr);
    *made = t != nullptr;
    return t;
}

RtStatus registerTypes() {
    bool made = false;
    RcTagIntBase *image = defineType(RI_USERDATA_IMAGE_TAG, "UserDataImage", &made);
    if (!image) return ELEMENT_FAILED;
    if (made && (RiSMAObjectTypeAddAttribute(image, 1, "name", RI_TYPE_STRING) != RI_OK ||
                 RiSMAObjectTypeAddAttribute(image, 2, "flags", RI_TYPE_NAT32) != RI_OK))
        return ELEMENT_FAILED;
    RcTagIntBase *data = defineType(RI_USERDATA_TAG, "UserData", &made);
    if (!data) return ELEMENT_FAILED;
    // Attribute 0 holds a value of any type, written with its type.
    if (made && (RiSMAObjectTypeCopyAttributes(image, data) != RI_OK ||
                 RiSMAObjectTypeAddAttribute(data, 0, nullptr, RI_TYPE_NULL) != RI_OK ||
                 RiSMAObjectTypeAddAttribute(data, 3, "value_type", RI_TYPE_NAT32) != RI_OK))
        return ELEMENT_FAILED;
    return RI_OK;
}

} // namespace

extern "C" {

// ---- The store ----------------------------------------------------------------------------

RtStatus RiUserDataInitialise(RtSmUserDataState *s) {
    if (!s || s->started) return RI_ERR_BAD_ARG;
    const RtStatus status = registerTypes();
    if (status != RI_OK) return status;
    s->count = 0;
    s->blocks = nullptr;
    s->started = 1;
    return RI_OK;
}

RtStatus RiUserDataCheckStarted(RtSmUserDataState *s) { return s && s->started ? RI_OK : RI_ERR_BAD_ARG; }

RtStatus RiUserDataTerminate(RtSmUserDataState *s) {
    if (!s || !s->started) return RI_ERR_BAD_ARG;
    while (RtSmUserDataBlock *b = s->blocks) {
        s->blocks = b->next;
        // Items still in use lose what they own with their block.
        for (int i = 0; i < RI_USERDATA_BLOCK_ITEMS; ++i)
            if (b->used[i]) itemClear(&b->items[i]);
        RiDeallocate(b);
    }
    RiUserDataNamesRelease(&s->names);
    s->count = 0;
    s->started = 0;
    return RI_OK;
}

RtUserDataItem *RiUserDataItemCreate(void) {
    RtSmUserDataState *s = store();
    if (!s) return nullptr;
    for (RtSmUserDataBlock *b = s->blocks; b; b = b->next)
        for (int i = 0; i < RI_USERDATA_BLOCK_ITEMS; ++i)
            if (!b->used[i]) {
                b->used[i] = true;
                ++s->count;
                memset(&b->items[i], 0, sizeof b->items[i]);
                return &b->items[i];
            }
    auto *b = (RtSmUserDataBlock *)RiAllocate(sizeof(RtSmUserDataBlock));
    if (!b) return nullptr;
    memset(b, 0, sizeof *b);
    b->next = s->blocks;
    s->blocks = b;
    b->used[0] = true;
    ++s->count;
    return &b->items[0];
}

RtStatus RiUserDataItemDestroy(RtUserDataItem *item) {
    RtSmUserDataState *s = store();
    RtSmUserDataBlock *block = nullptr;
    int index = 0;
    if (!s || !item || !locate(s, item, &block, &index)) return RI_ERR_BAD_ARG;
    itemClear(item);
    block->used[index] = false;
    --s->count;
    return RI_OK;
}

void RiUserDataValueRelease(RtData *value) {
    if (!value) return;
    if (value->type == RI_TYPE_STRING) {
        RiDeallocate(value->u.str);
    } else if (value->type == RI_TYPE_GENERICPTR) {
        if (value->u.ptr) RiImageDestroy((RtImage *)value->u.ptr);
    } else if (isArray(value->type) && value->u.arr.data) {
        if (value->type == RI_TYPE_GENERICPTR_ARRAY)
            for (RtNat32 i = 0; i < value->u.arr.count; ++i) {
                char *text;
                memcpy(&text, (const char *)value->u.arr.data + sizeof(char *) * (size_t)i, sizeof text);
                RiDeallocate(text);
            }
        RiDeallocate(value->u.arr.data);
    }
    memset(value, 0, sizeof *value);
}

RtStatus RiUserDataItemWrite(RcElementHandler *writer, RtUserDataItem *item) {
    if (!writer || !item) return RI_ERR_BAD_ARG;
    const RtNat32 tag = item->value.type == RI_TYPE_GENERICPTR ? RI_USERDATA_IMAGE_TAG : RI_USERDATA_TAG;
    return RiSMAObjectWrite(tag, writer, 0, 0, item);
}

RtStatus RiUserDataWriteItems(RcElementHandler *writer, const void *array, RtInt32) {
    auto *a = (const RtUserDataArray *)array;
    RtStatus status = RI_OK;
    for (RtNat32 i = 0; a && i < a->count && !RI_STATUS_FAILED(status); ++i)
        if (a->items[i]) status |= RiUserDataItemWrite(writer, a->items[i]);
    return status;
}

RtStatus RiUserDataDebug(const RtUserDataArray *array, RtNat32 flags) {
    if (flags & 1) smTrace("Size: %u\n", array ? (unsigned)array->count : 0u);
    if (!array || !array->items) return RI_OK;
    for (RtNat32 i = 0; i < array->count; ++i) {
        const RtUserDataItem *item = array->items[i];
        if (!item) continue;
        if (flags & 4) {
            const char *name =
                item->name ? (const char *)RiGStringConvert(item->name, RI_GSTRING_CURRENT, RI_GSTRING_UTF8) : nullptr;
            smTrace("Name: \"%s\"\n", name ? name : "");
        }
        if (flags & 8) RiMessageArgDebug(&item->value);
    }
    return RI_OK;
}

// ---- Archive-element slots ----------------------------------------------------------------

RtStatus RiSesmanElementSlotAccess(RtArchiveElement **slot, RtArchiveElement **element, RtInt32 set) {
    if (!slot || !element) return RI_ERR_BAD_ARG;
    if (!set) {
        *element = *slot;
        return RI_OK;
    }
    if (*slot && *slot != *element) RiSMAElementRelease((RcUnknownElement *)*slot);
    *slot = *element;
    return RI_OK;
}

} // extern "C"
