// persist.cpp - stored forms of transforms: the object-stream type 0xF0001
// and the archive types "Transform" (0xF0001), "TransformLinear" (0xF0002)
// and "TransformList" (0xF0003), registered at every update of the module
// while the data-object and archive modules run. Holders write transforms by
// reference, so a transform shared by several holders is stored once and
// read back as one shared transform.
#include <cstring>

#include "quarn/rimatrix.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "quarn/risystem.h"
#include "rixform/xformint.h"

namespace {

// Moves transforms to and from two kinds of storage by handing sets of callbacks to other modules.
// xfRegisterStoredForms looks up those modules' functions, keeps the pointers in the XfState and
// declares the types; the callbacks here reach the other modules through these pointers and must
// expect null ones. Both formats store a word made by storedWord, from which classOfKind picks the
// class, followed by whatever data that class stores. In an archive that data is a child element,
// whose reader has already run and left a matrix block or node chain for smaRead to take over.
constexpr RtModuleId MODULE_DATAOBJ = 112;
constexpr RtModuleId MODULE_OBJIO = 149;
constexpr RtModuleId MODULE_ARCHIVE = 150;
constexpr RtNat32 TAG_MATRIX = 97;        // the archive's 4x4 matrix value
constexpr RtNat32 TAG_DOUBLE_ARRAY = 118; // stands in for 97 while the archive lacks it
constexpr RtVersion ARCHIVE_VERSION = 0x7040000u;

// Position matters: entry i fills s->sma[i], and the code below fetches it by its XF_SMA_ index,
// so this order has to match those constants. A swapped pair would still compile, since sma()
// casts without a check.
const RtControlId SMA_IDS[16] = {0x96042E, 0x960444, 0x96042F, 0x96041E, 0x960422, 0x960423, 0x960429, 0x960424,
                                 0x960425, 0x96042B, 0x960428, 0x96042C, 0x960426, 0x960432, 0x960443, 0x960420};

// Each pointer has the type of the function its callback id answers.
typedef decltype(&RiDataObjectWrite) DataWriteFunc;
typedef decltype(&RiDataObjectRead) DataReadFunc;
typedef decltype(&RiSMAElementWriteAttributes) WriteAttributesFunc;
typedef decltype(&RiSMAElementWriteEnd) ElementEndFunc;
typedef decltype(&RiSMAObjectWrite) ObjectWriteFunc;
typedef decltype(&RiSMAAttributesSetValue) SetValueFunc;
typedef decltype(&RiSMAElementGetChildren) ChildrenFunc;
typedef decltype(&RiSMAElementGetAttribute) GetAttributeFunc;
typedef decltype(&RiSMAElementGetUserData) GetUserDataFunc;
typedef decltype(&RiSMAElementSetUserData) SetUserDataFunc;
typedef decltype(&RiSMAElementSetObject) SetObjectFunc;
typedef decltype(&RiSMAElementRelease) ElementReleaseFunc;
typedef decltype(&RiSMAObjectTypeFind) TypeFindFunc;
typedef decltype(&RiSMAObjectTypeDefine) TypeDefineFunc;
typedef decltype(&RiSMAObjectTypeDefineVersion) TypeDefineVersionFunc;
typedef decltype(&RiSMAObjectTypeAddAttribute) AddAttributeFunc;
typedef decltype(&RiSMATypeMapAdd) TypeMapAddFunc;

// The caller names the function type and must pick the one that belongs to slot i. The result is
// null while the archive module is not running, so callers test it before the call.
template <class T> T sma(XfState *s, int i) { return (T)s->sma[i]; }

// Whether the archive knows an object type of that id (callback 0x960431).
bool typeDefined(RtNat32 id) {
    // A missing lookup function counts as "not defined", which makes the registration below
    // attempt the definition.
    auto find = (TypeFindFunc)RiCallBackGet(0x960431u);
    return find && find(id) != nullptr;
}

// The low two bits alone choose, so every stored word maps to some class: 0x0041 has 1 there and
// gives the linear class, and 3 gives the list class.
RtTransformClass *classOfKind(XfState *s, RtNat32 kind) {
    switch (kind & 3u) {
    case 0: return &s->identityClass;
    case 1: return &s->linearClass;
    case 2: return &s->generalClass;
    default: return &s->listClass;
    }
}

// Packs the class kind into bits 0-1 and the flags into bits 2-15. The destroyed mark is dropped
// because it belongs to this record's lifetime, not to its value. For a transform not marked
// destroyed, flags 0x0040 with kind 1 give 0x0041.
RtNat32 storedWord(const RtTransform *t) {
    return ((RtNat32)t->flags & ~RI_XFORM_DESTROYED & 0xFFFCu) | ((RtNat32)t->cls->kind & 3u);
}

// ---- Object streams ---------------------------------------------------------------------

void *objCreate(size_t) { return xfNew(xfState()); }

// The word goes first because objRead needs it to choose the class that reads the rest. Statuses
// are or-ed together, so the class data is still written after a failed word and the failure is
// reported at the end.
RtStatus objWrite(void *value, RtObjectStream *stream) {
    auto *t = (RtTransform *)value;
    if (!t) return XF_REFUSED;
    XfState *s = t->cls->state;
    RtNat32 word = storedWord(t);
    RtStatus st = xfDataWrite(s, RI_DOT_NAT32, &word, stream);
    // A class without a write function stores nothing but the word.
    if (t->cls->ops.write) st |= t->cls->ops.write(t, stream);
    return st;
}

// Fills an existing transform in place, so its reference count and its holders are untouched. A
// failed read of the word returns before anything in the transform has changed.
RtStatus objRead(void *object, RtObjectStream *stream) {
    auto *t = (RtTransform *)object;
    if (!t) return XF_REFUSED;
    XfState *s = t->cls->state;
    RtNat32 word = 0;
    RtStatus st = xfDataRead(s, RI_DOT_NAT32, &word, stream);
    if (RI_STATUS_FAILED(st)) return st;
    // Old data has to go while the old class is still set, since freeData is that class's own
    // function.
    xfReset(t);
    RtTransformClass *c = classOfKind(s, word);
    if (!c->ops.read) return 0; // identity: nothing more is stored
    // Class and flags are set before the class reader runs, so the reader sees the transform as
    // its own kind. That is why a failure below has to put the identity back.
    t->cls = c;
    // Bits 0-1 of the word are the kind and stay out of the flags; the destroyed mark is this
    // record's own, not the stored one.
    t->flags = (RtNat16)((word & 0xFFFCu) | (t->flags & RI_XFORM_DESTROYED));
    void *data = c->ops.read(t, stream);
    if (!data && c->kind != RI_XFORM_KIND_PROCEDURAL) {
        // A linear transform or list without its data would be unusable.
        t->cls = &s->identityClass;
        // The transform ends as a plain identity, so whoever holds it can still release it in the
        // normal way.
        t->flags &= RI_XFORM_DESTROYED;
        return 2;
    }
    t->data = data;
    return 0;
}

// Drops one reference; the record itself goes only when no other holder is left.
void objDestroy(void *object) { xfRelease((RtTransform *)object); }

// Hands back the same pointer with one more reference, which is how several holders come to share
// one transform.
void *objAddReference(void *object) {
    xfAddReference((RtTransform *)object);
    return object;
}

// ---- Archives -----------------------------------------------------------------------------

// The children of an element as value records, in order.
template <class F> void eachChild(XfState *s, RtArchiveElement *e, F fn) {
    // The list is a ring and the archive hands out its last node, so the walk steps to next before
    // each visit. For a ring A, B, C with C handed out, it visits A, B, C and stops. A ring of one
    // node is visited once, nodes without a datum are skipped, and fn ends the walk by returning
    // false.
    auto children = sma<ChildrenFunc>(s, XF_SMA_GET_CHILDREN);
    RtGenericReference *last = children ? children(e) : nullptr;
    if (!last) return;
    RtGenericReference *n = last;
    do {
        n = n->next;
        if (auto *v = (RtArchiveValue *)n->datum)
            if (!fn(v)) return;
    } while (n != last);
}

// Marks the record as empty after its value has moved to a new owner. Without this the archive's
// record and the new owner would both hold the same pointer, and it could be released twice. Read
// v->value before the call.
void take(RtArchiveValue *v) {
    v->type = -1;
    v->value = nullptr;
}

// The new transform travels as the element's user data until smaRead collects it. If it cannot be
// attached nobody else knows of it, so it is released here.
RtStatus smaCreate(RtArchiveElement *e) {
    XfState *s = xfState();
    RtTransform *t = s ? xfNew(s) : nullptr;
    if (!t) return XF_NO_MEMORY;
    auto set = sma<SetUserDataFunc>(s, XF_SMA_SET_USER_DATA);
    RtStatus st = set ? set(e, t) : 2;
    if (RI_STATUS_FAILED(st)) xfRelease(t);
    return st;
}

// Completes the transform that smaCreate attached. From the moment it is fetched this function is
// responsible for it, so each failing return below releases it first.
RtStatus smaRead(RtArchiveElement *e, RtStatus children) {
    XfState *s = xfState();
    auto get = s ? sma<GetUserDataFunc>(s, XF_SMA_GET_USER_DATA) : nullptr;
    auto *t = get ? (RtTransform *)get(e) : nullptr;
    if (!t) return XF_NO_MEMORY;
    // A failed child means incomplete data, so the children's status becomes the result.
    if (RI_STATUS_FAILED(children)) {
        xfRelease(t);
        return children;
    }
    auto getAttr = sma<GetAttributeFunc>(s, XF_SMA_GET_ATTRIBUTE);
    // Attribute 1 is "flags" as registered below, and smaWrite fills the same number.
    RtData *flags = getAttr ? getAttr(e, 1, 1) : nullptr;
    if (!flags) {
        xfRelease(t);
        return 2;
    }
    const RtNat32 word = flags->u.n32;
    RtTransformClass *c = classOfKind(s, word);
    void *data = nullptr;
    // The first record that is not marked empty decides. If its type does not fit the class named
    // by the word, data stays null and the check below refuses a linear transform or a list.
    eachChild(s, e, [&](RtArchiveValue *v) {
        if (v->type == -1) return true;
        if ((c == &s->linearClass && (RtNat32)v->type == XF_TYPE_LINEAR) ||
            (c == &s->listClass && (RtNat32)v->type == XF_TYPE_LIST)) {
            data = v->value;
            take(v);
        }
        return false; // a transform has at most one child
    });
    if (!data && (c == &s->linearClass || c == &s->listClass)) {
        xfRelease(t);
        return 2;
    }
    // From here the transform owns data, so if setObject fails, xfRelease frees the matrix or the
    // nodes through the class just set.
    xfReset(t);
    t->cls = c;
    t->data = data;
    t->flags = (RtNat16)(word & 0xFFFCu);
    auto setObject = sma<SetObjectFunc>(s, XF_SMA_SET_OBJECT);
    RtStatus st = setObject ? setObject(e, t) : 2;
    if (RI_STATUS_FAILED(st)) xfRelease(t);
    return st;
}

// Writes the flags attribute, the child element if the class has one, and the end of the element,
// in that order.
RtStatus smaWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    auto *t = (RtTransform *)object;
    XfState *s = xfState();
    if (!t || !s) return XF_REFUSED;
    RtData flags{};
    flags.type = RI_TYPE_BITFIELD;
    flags.u.n32 = storedWord(t);
    auto setValue = sma<SetValueFunc>(s, XF_SMA_SET_VALUE);
    auto writeAttributes = sma<WriteAttributesFunc>(s, XF_SMA_WRITE_ATTRIBUTES);
    auto objectWrite = sma<ObjectWriteFunc>(s, XF_SMA_OBJECT_WRITE);
    auto end = sma<ElementEndFunc>(s, XF_SMA_ELEMENT_END);
    // Tested before any output, so a missing function does not leave half an element behind.
    if (!setValue || !writeAttributes || !objectWrite) return 2;
    RtStatus st = setValue(table, 1, &flags, 0);
    st |= writeAttributes(w, XF_TYPE_TRANSFORM, table);
    // A child type of -1 means the class has no child element. Otherwise the whole transform is
    // passed, not its data, and linearWrite or listWrite takes the data out of it.
    if (t->cls->archiveChildType != -1) st |= objectWrite((RtNat32)t->cls->archiveChildType, w, 0, 0, t);
    if (end) st |= end(w, XF_TYPE_TRANSFORM);
    return st;
}

// Clearing the value keeps a second call on the same record from dropping another reference.
void smaDestroy(RtArchiveValue *v) {
    if (v && v->value) xfRelease((RtTransform *)v->value);
    if (v) v->value = nullptr;
}

void *smaAddReference(RtArchiveValue *v) {
    if (!v || !v->value) return nullptr;
    xfAddReference((RtTransform *)v->value);
    return v->value;
}

// With set nonzero the element in *slot replaces the one kept in the transform; with zero the kept
// one is reported through slot.
RtStatus smaUserDatum(RtArchiveValue *v, RtInt32 set, RcUnknownElement **slot) {
    auto *t = v ? (RtTransform *)v->value : nullptr;
    if (!t || !slot) return XF_REFUSED;
    if (set) {
        // Storing the element that is already held must not release it, or the transform would
        // keep a pointer it had just given up. The last xfRelease of the transform releases the
        // one still held.
        if (t->archiveElement != (void *)*slot) {
            if (t->archiveElement) xfArchiveElementRelease(t->cls->state, t->archiveElement);
            t->archiveElement = *slot;
        }
    } else {
        *slot = (RcUnknownElement *)t->archiveElement;
    }
    return 0;
}

// "TransformLinear": the matrix as one child value.
RtStatus linearWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    auto *t = (RtTransform *)object;
    XfState *s = xfState();
    if (!t || !s || !xfIsLinear(t) || !t->data) return XF_REFUSED;
    auto writeAttributes = sma<WriteAttributesFunc>(s, XF_SMA_WRITE_ATTRIBUTES);
    auto objectWrite = sma<ObjectWriteFunc>(s, XF_SMA_OBJECT_WRITE);
    auto end = sma<ElementEndFunc>(s, XF_SMA_ELEMENT_END);
    if (!writeAttributes || !objectWrite) return 2;
    // Only the matrix is stored; linearRead computes the inverse and the scale again.
    auto *l = (XfLinear *)t->data;
    RtStatus st = writeAttributes(w, XF_TYPE_LINEAR, table);
    if (typeDefined(TAG_MATRIX)) {
        st |= objectWrite(TAG_MATRIX, w, 0, 0, l->matrix);
    } else {
        // The archive has no matrix value type yet: the sixteen values go as
        // a double array, which the reader accepts in its place.
        RtData d{};
        d.type = RI_TYPE_DOUBLE_ARRAY;
        d.u.arr.count = 16;
        d.u.arr.data = l->matrix;
        st |= objectWrite(TAG_DOUBLE_ARRAY, w, 0, 0, &d);
    }
    if (end) st |= end(w, XF_TYPE_LINEAR);
    return st;
}

// Runs for the child element and hands smaRead a bare XfLinear block, not a transform.
RtStatus linearRead(RtArchiveElement *e, RtStatus children) {
    if (RI_STATUS_FAILED(children)) return children;
    XfState *s = xfState();
    if (!s) return 2;
    XfLinear *block = nullptr;
    RtStatus st = 0;
    eachChild(s, e, [&](RtArchiveValue *v) {
        const double *values = nullptr;
        if (v->type == (RtInt32)TAG_MATRIX && v->value) {
            values = (const double *)v->value;
        } else if (v->type == (RtInt32)TAG_DOUBLE_ARRAY && v->value) {
            auto *d = (RtData *)v->value;
            // An array is accepted only with exactly sixteen values, since the memcpy below reads
            // a full 4x4 matrix.
            if (d->u.arr.count == 16 && d->u.arr.data) values = (const double *)d->u.arr.data;
        }
        if (!values) return true;
        block = xfLinearNew(s);
        if (!block) {
            st = XF_NO_MEMORY;
            return false;
        }
        // The values still belong to the child, so they are copied before it is released. take()
        // follows the release because it wipes the type and pointer that the release is given.
        std::memcpy(block->matrix, values, sizeof block->matrix);
        RiSMAValueRelease(v);
        take(v);
        bool mirror = false;
        block->scale = 0;
        // Run for the inverse and scale it fills in. The returned flags and the mirror result are
        // dropped, as smaRead takes the flags from the stored word.
        xfClassify4(block->matrix, block->inverse, &block->scale, &mirror);
        return false;
    });
    if (RI_STATUS_FAILED(st)) return st;
    auto setObject = sma<SetObjectFunc>(s, XF_SMA_SET_OBJECT);
    st = setObject ? setObject(e, block) : 2;
    if (RI_STATUS_FAILED(st) && block) RiFreeListDeallocate(s->linears, block);
    return st;
}

void linearDestroy(RtArchiveValue *v) {
    XfState *s = xfState();
    if (v && v->value && s) RiFreeListDeallocate(s->linears, v->value);
    if (v) v->value = nullptr;
}

// "TransformList": each element by reference, in order.
RtStatus listWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    auto *t = (RtTransform *)object;
    XfState *s = xfState();
    if (!t || !s || t->cls->kind != RI_XFORM_KIND_LIST) return XF_REFUSED;
    auto writeAttributes = sma<WriteAttributesFunc>(s, XF_SMA_WRITE_ATTRIBUTES);
    auto objectWrite = sma<ObjectWriteFunc>(s, XF_SMA_OBJECT_WRITE);
    auto end = sma<ElementEndFunc>(s, XF_SMA_ELEMENT_END);
    if (!writeAttributes || !objectWrite) return 2;
    RtStatus st = writeAttributes(w, XF_TYPE_LIST, table);
    // Chain order is the order in which the elements apply, and listRead appends in the same
    // order, so a reordered list would be a different transform.
    for (auto *n = (XfListNode *)t->data; n; n = n->next)
        st |= objectWrite(XF_TYPE_TRANSFORM | XF_BY_REFERENCE, w, 0, 0, n->element);
    if (end) st |= end(w, XF_TYPE_LIST);
    return st;
}

// Each node holds one reference to its element. The next pointer is read first because the node is
// gone after the deallocation.
void nodesFree(XfState *s, XfListNode *n) {
    while (n) {
        XfListNode *next = n->next;
        xfRelease(n->element);
        RiFreeListDeallocate(s->listNodes, n);
        n = next;
    }
}

// Rebuilds the chain by appending, and skips children that are not transforms or carry no value.
RtStatus listRead(RtArchiveElement *e, RtStatus children) {
    if (RI_STATUS_FAILED(children)) return children;
    XfState *s = xfState();
    if (!s) return 2;
    XfListNode *first = nullptr, *last = nullptr;
    RtStatus st = 0;
    eachChild(s, e, [&](RtArchiveValue *v) {
        if ((RtNat32)v->type != XF_TYPE_TRANSFORM || !v->value) return true;
        auto *n = (XfListNode *)RiFreeListAllocate(s->listNodes);
        if (!n) {
            st = XF_NO_MEMORY;
            return false;
        }
        // The reference held by the child record moves into the node, so none is added here.
        // take() then stops the record from releasing it as well.
        n->element = (RtTransform *)v->value;
        n->next = nullptr;
        take(v);
        if (last) last->next = n;
        else first = n;
        last = n;
        return true;
    });
    // The nodes built so far already own their elements, so freeing them also drops those
    // references.
    if (RI_STATUS_FAILED(st)) {
        nodesFree(s, first);
        return st;
    }
    auto setObject = sma<SetObjectFunc>(s, XF_SMA_SET_OBJECT);
    st = setObject ? setObject(e, first) : 2;
    if (RI_STATUS_FAILED(st)) nodesFree(s, first);
    return st;
}

void listDestroy(RtArchiveValue *v) {
    XfState *s = xfState();
    if (v && v->value && s) nodesFree(s, (XfListNode *)v->value);
    if (v) v->value = nullptr;
}

} // namespace

// Status 2 reports that the data-object module's functions are not held at present.
RtStatus xfDataWrite(XfState *s, RtNat32 type, void *value, void *stream) {
    if (!s || !s->dataWrite) return 2;
    return ((DataWriteFunc)s->dataWrite)(type, value, (RtObjectStream *)stream);
}

RtStatus xfDataRead(XfState *s, RtNat32 type, void *value, void *stream) {
    if (!s || !s->dataRead) return 2;
    return ((DataReadFunc)s->dataRead)(type, value, (RtObjectStream *)stream);
}

void xfArchiveElementRelease(XfState *s, void *element) {
    auto release = s ? sma<ElementReleaseFunc>(s, XF_SMA_ELEMENT_RELEASE) : nullptr;
    if (release && element) release((RcUnknownElement *)element);
}

// Can be called again and again: each part acts only when its type is not in place, or when the
// module it depends on has come or gone.
RtStatus xfRegisterStoredForms(XfState *s) {
    // 1: the archive functions, while the archive module runs.
    const bool archive = RiModuleIsInitialised(MODULE_ARCHIVE, 0) == 0;
    // All slots are fetched anew on every call and cleared when the archive is down, so no pointer
    // into a stopped module is kept.
    for (int i = 0; i < 16; ++i) s->sma[i] = archive ? RiCallBackGet(SMA_IDS[i]) : nullptr;
    if (!archive) {
        // The archive's types went with it; they are defined again when it returns.
        s->archiveType = nullptr;
        s->linearClass.archiveChildType = -1;
        s->listClass.archiveChildType = -1;
    }
    // 2: the object-stream type, once per start of the data-object module.
    const bool dataObjects = RiModuleIsInitialised(MODULE_DATAOBJ, 0) == 0;
    // A held dataWrite doubles as the mark that the type is declared. It is set only after declare
    // succeeds, so while the object i/o module is not running a later update tries again.
    if (!s->dataWrite && dataObjects) {
        auto declare = (RtObjectDeclareFunc)RiCallBackGet(0x950006u);
        auto setFunc = (RtObjectSetFuncFunc)RiCallBackGet(0x950009u);
        if (declare && RiModuleIsInitialised(MODULE_OBJIO, 0) == 0) {
            RtStatus st = declare(XF_TYPE_TRANSFORM, 2, objWrite, objRead, objCreate, objDestroy);
            if (RI_STATUS_FAILED(st)) return st;
            if (setFunc) setFunc(XF_TYPE_TRANSFORM, RI_OBJECT_FUNC_REFERENCE, (RtFunc)objAddReference);
            s->dataWrite = RiCallBackGet(0x700004u);
            s->dataRead = RiCallBackGet(0x700005u);
        }
    } else if (s->dataWrite && !dataObjects) {
        // Forgetting both functions makes the next start of the data-object module declare the
        // type again.
        s->dataWrite = s->dataRead = nullptr;
    }
    if (!archive) return 0;
    // 3: "Transform".
    if (!s->archiveType || !typeDefined(XF_TYPE_TRANSFORM)) {
        auto define = sma<TypeDefineFunc>(s, XF_SMA_DEFINE);
        auto addAttribute = sma<AddAttributeFunc>(s, XF_SMA_ADD_ATTRIBUTE);
        auto mapAdd = sma<TypeMapAddFunc>(s, XF_SMA_TYPE_MAP_ADD);
        RcTagIntBase *t = define ? define(XF_TYPE_TRANSFORM, "Transform", smaCreate, smaRead, smaWrite, smaDestroy,
                                          smaAddReference, smaUserDatum, nullptr)
                                 : nullptr;
        if (!t) return 2;
        RtStatus st = addAttribute ? addAttribute(t, 1, "flags", RI_TYPE_BITFIELD) : 2;
        st |= addAttribute ? addAttribute(t, 2, "name", RI_TYPE_BITFIELD) : 2;
        st |= mapAdd ? mapAdd((RtInt32)XF_TYPE_TRANSFORM, XF_TYPE_TRANSFORM) : 2;
        if (RI_STATUS_FAILED(st)) return st;
        // Kept only once the attributes and the type mapping are in place; a null handle makes the
        // next update define the type again.
        s->archiveType = t;
    }
    auto defineVersion = sma<TypeDefineVersionFunc>(s, XF_SMA_DEFINE_VERSION);
    // 4: "TransformLinear".
    if (s->linearClass.archiveChildType == -1 || !typeDefined(XF_TYPE_LINEAR)) {
        if (!defineVersion ||
            !defineVersion(XF_TYPE_LINEAR, "TransformLinear", ARCHIVE_VERSION, nullptr, linearRead, linearWrite,
                           linearDestroy, nullptr, nullptr, nullptr))
            return 2;
        // Set after the definition succeeds, because smaWrite starts to write this child element
        // as soon as the value is not -1.
        s->linearClass.archiveChildType = (RtInt32)XF_TYPE_LINEAR;
    }
    // 5: "TransformList".
    if (s->listClass.archiveChildType == -1 || !typeDefined(XF_TYPE_LIST)) {
        if (!defineVersion || !defineVersion(XF_TYPE_LIST, "TransformList", ARCHIVE_VERSION, nullptr, listRead,
                                              listWrite, listDestroy, nullptr, nullptr, nullptr))
            return 2;
        s->listClass.archiveChildType = (RtInt32)XF_TYPE_LIST;
    }
    return 0;
}
