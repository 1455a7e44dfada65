// Shader descriptions: the record that every shader-based entity kind holds
// first in its instance (kernel shader, shader-table index, child links,
// saved copy while editing, change stamp) and the operations that the
// kinds' class callbacks hand over to: copy, destroy, index and argument
// changes, edit requests, children, applying to a kernel shader, the
// object-stream form and the debug print.

#include "risesman/appearance/smshdes.h"

#include <string.h>

#include "quarn/riimage.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "quarn/risysjournal.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smint.h"
#include "risesman/core/smnotify.h"
#include "risesman/core/smstr.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"
#include "quarn/risesman.h"
#include "risesman/appearance/smshade.h"
#include "risesman/appearance/smshidx.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtStatus NO_MEMORY = RI_ERR_NO_MEMORY;
constexpr RtStatus NOTHING = RI_SEVERITY_INFO; // 0x08000000: nothing changed
// Returned by RiShaderDescApply when it is entered again for a record that it is still applying.
// It carries the RI_SEVERITY_INFO bit, and the caller one level up singles it out so that a cycle
// is reported but adds nothing to the result.
constexpr RtStatus CYCLE = 0x08000002u;
constexpr RtStatus MISSING = 0x20000022u; // a required item is missing
constexpr RtNat32 INTERFACE_RENDER_STYLE = 0x8C0001u;
constexpr RtNat32 DESTROY_INTERNAL = 0x80000000u;
// Passed when a function gives up on an object that it made or read itself and could not hand on,
// as opposed to DESTROY_INTERNAL, which goes with replacing or clearing content during normal
// work.
constexpr RtNat32 DESTROY_FAILED_PATH = 0x40000001u;
constexpr RtNat32 ATTACH = 0x30000u;
// Has the same number as SEL_VALUE but is used differently: it names the data type whose version
// is asked of an object stream, not a selector.
constexpr RtNat32 SESMAN_DATA_TYPE = 0x170002u;
constexpr RtNat32 CHECK_ONLY = 0x10000u;

// Argument and shader selectors of the shader table.
constexpr RtNat32 SEL_VALUE = 0x170002u;
constexpr RtNat32 SEL_EDITOR_HINT = 0x170007u;
constexpr RtNat32 SEL_ARG_CLASS = 0x170008u;
constexpr RtNat32 SEL_ENTITY = 0x170009u;
constexpr RtNat32 SEL_ARG_FLAGS = 0x17000Au;
constexpr RtNat32 SEL_ARG_NAME = 0x17000Cu;
constexpr RtNat32 SEL_SHADER_NAME = 0x170022u;
constexpr RtNat32 SEL_INDEX = 0x170025u;
constexpr RtNat32 ARG_FLAG_SCALE = 0x08u;

// Messages.
constexpr RtInt32 MSG_ARG_CHANGED = 302;
constexpr RtInt32 MSG_INDEX_CHANGED = 303;
constexpr RtInt32 MSG_NO_KERNEL_OBJECT = 113;
constexpr RtNat32 KIND_ENTITY_EVENT = 1;
constexpr RtNat32 KIND_WARNING = 2;

// The descriptions list doubles as the sign that the area is started. Start sets it first, and a
// failed start or a terminate clears it, so helpers that go through here get null outside that
// span.
RtSmShaderDescState *area() { return smState && smState->shaderDescs.descriptions ? &smState->shaderDescs : nullptr; }

// The tree clock, stored as the change stamp of a description. A later stamp tells that the shader
// changed since an earlier pass; without a session state the stamp is 0.
RtNat32 currentPass() { return smState ? smState->tree.clock : 0; }

const RtGStringFunctions *str() { return RiGStringCurrent(); }

// A new description record, all fields clear; null when the pool is empty
// or the area is not started.
ShaderDesc *descNew() {
    RtSmShaderDescState *a = area();
    if (!a) return nullptr;
    auto *d = (ShaderDesc *)RiFreeListAllocate(a->descriptions);
    if (d) memset(d, 0, sizeof *d);
    return d;
}

// Gives only the record back to its list. Shader, links and saved copy must be gone already, which
// RiShaderDescDestroy sees to.
void descFree(ShaderDesc *d) {
    if (RtSmShaderDescState *a = area()) RiFreeListDeallocate(a->descriptions, d);
}

// Makes a link that is in no list yet; callers either push it or hand it to an archive element. On
// null the entity has not been taken, so the caller still has to dispose of it.
ShaderEntityArg *linkNew(RtEntity *entity, RtNat16 index) {
    RtSmShaderDescState *a = area();
    if (!a) return nullptr;
    auto *l = (ShaderEntityArg *)RiFreeListAllocate(a->links);
    if (!l) return nullptr;
    l->entity = entity;
    l->next = nullptr;
    l->argIndex = index;
    return l;
}

void linkFree(ShaderEntityArg *l) {
    if (RtSmShaderDescState *a = area()) RiFreeListDeallocate(a->links, l);
}

// Links go in at the head, so walking a list and pushing copies reverses the order: A, B, C
// becomes C, B, A. Nothing here depends on the order, since links are looked up by argument index
// or entity.
void pushLink(ShaderDesc *d, ShaderEntityArg *l) {
    l->next = d->links;
    d->links = l;
    d->linkCount++;
}

// The shader of a table index, or none.
RtShader *shaderFromIndex(RtNat32 index) {
    return (index) ? RiShaderCreateByIndex(0, index) : nullptr;
}

// Table indices are kept in 16 bits, and 0 stands for no shader or no table entry, so callers test
// the result before they use it as an index.
RtNat16 indexOfShader(RtShader *shader) {
    return (shader) ? (RtNat16)RiShaderGetIndex(shader) : 0;
}

RtNat32 classOfIndex(RtNat32 index) {
    return (index) ? RiShaderTableIndexGetClass(index) : 0;
}

// Destroys a shader that the description owns. The table's destroy frees
// the data that some light shaders own; a shader it does not know (no
// table, or a shader without table entry) is still released here, since
// the description holds the only reference to it.
RtStatus shaderDestroy(RtShader *shader) {
    if (!shader) return RI_OK;
    RtStatus s = RiShaderTableShaderDestroy(shader);
    // Only a bad-argument answer leads to the fallback below. Any other status, a failure
    // included, is final, because the table has then dealt with the shader itself.
    if (s != BAD) return s;
    return RiShaderDestroy(shader);
}

RtShader *shaderCopy(RtShader *shader) {
    if (!shader) return nullptr;
    return RiShaderTableShaderCopy(shader);
}

RtStatus queryArg(RtShader *shader, RtNat32 argIndex, RtNat32 query, RtData *value, RtNat32 options) {
    return RiShaderQueryArgByIndexBody(shader, argIndex, query, value, options);
}

// The shader class of a shader-valued argument, 0 when it cannot be read.
RtNat32 argClass(RtShader *shader, RtNat32 argIndex) {
    // The 0 for an unreadable class is the same as for an argument that takes no shader.
    // RiShaderDescFindArgForEntity therefore refuses a child of class 0 before it compares.
    RtData v{};
    if (queryArg(shader, argIndex, SEL_ARG_CLASS, &v, 0) & RI_FAILED_BIT) return 0;
    return v.u.n32;
}

// Sends an entity event 302 or 303 about the owner.
void notifyArgChanged(RtEntity *entity, RtNat32 argIndex, RtData *value) {
    // The signature describes the variable arguments that follow: pointer, unsigned, pointer. The
    // casts in the notify call must keep to it, since nothing else checks their types. An argument
    // index of 0 with a null value reports the shader as a whole.
    RiSesmanMessageSignatureSet(MSG_ARG_CHANGED, "pup");
    RiSesmanNotify(nullptr, KIND_ENTITY_EVENT, MSG_ARG_CHANGED, nullptr, (void *)entity, (unsigned)argIndex,
                   (void *)value);
}

void notifyIndexChanged(RtEntity *entity, RtNat32 oldIndex, RtNat32 newIndex) {
    RiSesmanMessageSignatureSet(MSG_INDEX_CHANGED, "puu");
    RiSesmanNotify(nullptr, KIND_ENTITY_EVENT, MSG_INDEX_CHANGED, nullptr, (void *)entity, (unsigned)oldIndex,
                   (unsigned)newIndex);
}

// Attaches an entity under the owner with the pending attach set, so that
// the owner kind's attach callback links it to argIndex.
RtStatus attachPending(RtEntity *owner, RtNat16 argIndex, RtEntity *child) {
    RtSmShaderDescState *a = area();
    if (!a) return BAD;
    // Must be set before the attach, because the attach calls back into
    // RiShaderDescFindArgForEntity, which reads these two fields to learn the argument instead of
    // matching names. There is one such slot for the whole area.
    a->pendingIndex = argIndex;
    a->pendingEntity = child;
    RtStatus s = RiEntitySetEntityBody(child, owner, nullptr, ATTACH);
    // RiShaderDescSetChild clears the slot on a successful link, but a refused attach may not get
    // that far. A slot left set would make RiShaderDescGetChildren hide the link at that index.
    a->pendingIndex = 0;
    a->pendingEntity = nullptr;
    return s;
}

constexpr RtNat32 JOURNAL = 0x40000u;

// The arguments of a journalled action: index as bit field, the selector
// as enumeration when there is one, the value pointer, end of line.
void journalArgs(RtNat32 argIndex, const RtNat32 *selector, const RtData *value) {
    RiJournalBitfield(argIndex);
    if (selector) RiJournalEnum(*selector);
    RiJournalGenericPtr(value);
    RiJournalEnd();
}

// Strings are equal by content, or when both are null. Every other type compares the bytes of the
// whole union, so pointers are equal only by address. A false mismatch merely costs one more set
// in RiShaderDescApply.
bool sameValue(const RtData &a, const RtData &b) {
    if (a.type != b.type) return false;
    if (a.type == RI_TYPE_STRING) {
        if (a.u.str == b.u.str) return true;
        return a.u.str && b.u.str && strcmp(a.u.str, b.u.str) == 0;
    }
    return memcmp(&a.u, &b.u, sizeof a.u) == 0;
}

// ---- Archive form -------------------------------------------------------------------------
// "ShaderDesc" holds its shader as a "Shader" element and one
// "ShaderEntityArg" element per link; a "ShaderEntityArg" holds its
// argument index as attribute 1 and its entity as an "Entity" element.
// Each "ShaderEntityArg" element read yields a link, which the enclosing
// "ShaderDesc" takes.

constexpr RtNat32 DESC_TAG = 0x170065u;
constexpr RtNat32 LINK_TAG = 0x170066u;
constexpr RtNat32 SHADER_TAG = 0x40u;
constexpr RtNat32 ENTITY_TAG = 0x17000Au;
constexpr RtNat32 DESTROY_UNCLAIMED = 0xC0000001u;
constexpr RtStatus ARCHIVE_FAILED = 2;

// The values of a type among an element's children that the reader holds
// as its own, oldest first.
template <typename F> void forOwnChildren(RtArchiveElement *element, RtNat32 type, F f) {
    // The list pointer refers to the newest node of a ring, and its next node is the oldest. The
    // walk starts there and ends when it comes round again, so a single node is visited once.
    RtGenericReference *list = RiSMAElementGetChildren(element);
    if (!list) return;
    RtGenericReference *n = list->next;
    do {
        auto *v = (RtArchiveValue *)n->datum;
        // Borrowed values belong to someone else and are passed over, as are values already taken
        // (type -1, value null). The callback returns false to stop after the value it wanted and
        // true to go on.
        if (v && v->type == (RtInt32)type && v->value && !v->borrowed && !f(v)) return;
        n = n->next;
    } while (n != list->next);
}

RtStatus linkWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *l = (ShaderEntityArg *)object;
    if (!l || !table) return BAD;
    RtData index{};
    index.type = RI_TYPE_NAT32;
    index.u.n32 = l->argIndex;
    // The attribute has to be in the table before the attributes are written, because the index is
    // part of the element's opening and the entity follows as content.
    RtStatus status = RiSMAAttributesSetValue(table, 1, &index, 0);
    if (RI_STATUS_FAILED(status)) return status;
    status |= RiSMAElementWriteAttributes(writer, LINK_TAG, table);
    if (!RI_STATUS_FAILED(status))
        status |= RiSMAObjectWrite(ENTITY_TAG | RI_SMA_BY_REFERENCE, writer, 0, 0, l->entity);
    return status;
}

// Turns a finished element into a link. The entity is first taken from the reader, so from then on
// this function must either put it into the link or destroy it.
RtStatus linkEnd(RtArchiveElement *element, RtStatus) {
    const RtData *index = RiSMAElementGetAttribute(element, 1, 1);
    RtEntity *entity = nullptr;
    forOwnChildren(element, ENTITY_TAG, [&](RtArchiveValue *v) {
        entity = (RtEntity *)v->value;
        // Marks the value as taken, so that the entity has one owner and a later walk of the
        // children does not find it again.
        v->type = -1;
        v->value = nullptr;
        return false;
    });
    RtStatus status = RI_OK;
    // Only the low 16 bits count, and argument 0 means the shader itself, so it cannot hold a
    // child. An attribute of 0x10000 masks to 0 and is refused; 0x10003 gives argument 3.
    if (!index || !(index->u.n32 & 0xFFFFu)) status = BAD;
    else if (smEntityGone(entity)) status = ARCHIVE_FAILED;
    ShaderEntityArg *l = status == RI_OK ? linkNew(entity, (RtNat16)index->u.n32) : nullptr;
    if (status == RI_OK && !l) status = NO_MEMORY;
    // On success the element holds the link until descEnd takes it. On failure the link is freed
    // here and the entity is left for the common failure path below.
    if (l && RiSMAElementSetObject(element, l) != RI_OK) {
        linkFree(l);
        status = ARCHIVE_FAILED;
    }
    if (status != RI_OK && !smEntityGone(entity)) smEntityDestroy(entity, DESTROY_UNCLAIMED);
    return status;
}

// A link that no description took goes with its entity.
void linkRelease(RtArchiveValue *value) {
    auto *l = (ShaderEntityArg *)value->value;
    // The value is emptied before anything is destroyed, so that the link cannot be reached
    // through it any more. descEnd also calls this with a temporary value for links it has to
    // drop.
    value->value = nullptr;
    if (!l) return;
    if (!smEntityGone(l->entity)) smEntityDestroy(l->entity, DESTROY_UNCLAIMED);
    linkFree(l);
}

// Writes only the shader and the links. Flags, stamp and saved copy are session matters, and
// descEnd starts them anew through RiShaderDescCreate. The loop ends at the first failure and the
// statuses are merged.
RtStatus descWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *d = (ShaderDesc *)object;
    if (!d) return BAD;
    RtStatus status = RiSMAElementWriteAttributes(writer, DESC_TAG, table);
    if (!RI_STATUS_FAILED(status)) status |= RiSMAObjectWrite(SHADER_TAG | RI_SMA_BY_REFERENCE, writer, 0, 0, d->shader);
    for (ShaderEntityArg *l = d->links; l && !RI_STATUS_FAILED(status); l = l->next)
        status |= RiSMAObjectWrite(LINK_TAG, writer, 0, 0, l);
    return status;
}

RtStatus descEnd(RtArchiveElement *element, RtStatus childrenStatus) {
    // The links read are taken in any case, so that a failed element
    // leaves none of them behind.
    ShaderEntityArg *links = nullptr;
    // Counted by hand because these links are chained directly and not through pushLink; the total
    // becomes linkCount once the description exists.
    RtNat32 count = 0;
    forOwnChildren(element, LINK_TAG, [&](RtArchiveValue *v) {
        auto *l = (ShaderEntityArg *)v->value;
        v->type = -1;
        v->value = nullptr;
        l->next = links;
        links = l;
        ++count;
        return true;
    });
    RtShader *shader = nullptr;
    // After a failed child the shader is left with the reader, and with none taken the code below
    // makes no description and drops the links.
    if (!RI_STATUS_FAILED(childrenStatus)) {
        forOwnChildren(element, SHADER_TAG, [&](RtArchiveValue *v) {
            shader = (RtShader *)v->value;
            v->type = -1;
            v->value = nullptr;
            return false;
        });
    }
    // With index 0 the create call looks the index up from the shader. The new record is not a
    // placeholder, so it owns the shader from here on.
    ShaderDesc *d = shader ? RiShaderDescCreate(shader, 0) : nullptr;
    if (!d) {
        if (shader) shaderDestroy(shader);
        while (ShaderEntityArg *l = links) {
            links = l->next;
            // Wraps the link in a temporary value so that linkRelease can destroy the entity and
            // free the link together.
            RtArchiveValue unclaimed{};
            unclaimed.value = l;
            linkRelease(&unclaimed);
        }
        return ARCHIVE_FAILED;
    }
    // The chain can be handed over whole because a newly created description has no links of its
    // own. Both fields must be set before the step below, whose failure path destroys the
    // description with its children.
    d->links = links;
    d->linkCount = count;
    if (RiSMAElementSetObject(element, d) != RI_OK) {
        RiShaderDescDestroy(d, DESTROY_UNCLAIMED);
        return ARCHIVE_FAILED;
    }
    return RI_OK;
}

// A description that nobody took from the read is destroyed.
void descRelease(RtArchiveValue *value) {
    auto *d = (ShaderDesc *)value->value;
    value->value = nullptr;
    if (!d) return;
    // The saved copy is taken off and destroyed first, with its own destroy option. Left in place,
    // it would go through RiShaderDescDestroy with the option meant for the unclaimed record.
    ShaderDesc *saved = d->saved;
    d->saved = nullptr;
    if (saved) RiShaderDescDestroy(saved, DESTROY_FAILED_PATH);
    RiShaderDescDestroy(d, DESTROY_UNCLAIMED);
}

// Looks each type up before defining it, so a second start in the same process accepts the
// definitions left by the first. The entity types are declared first because links contain
// entities.
RtStatus registerArchiveTypes() {
    RiEntityArchiveDeclare();
    if (!RiSMAObjectTypeFind(DESC_TAG) &&
        !RiSMAObjectTypeDefine(DESC_TAG, "ShaderDesc", nullptr, descEnd, descWrite, descRelease, nullptr, smKeptElementSlot<ShaderDesc>,
                               nullptr))
        return NO_MEMORY;
    if (!RiSMAObjectTypeFind(LINK_TAG)) {
        RcTagIntBase *t =
            RiSMAObjectTypeDefine(LINK_TAG, "ShaderEntityArg", nullptr, linkEnd, linkWrite, linkRelease, nullptr,
                                  nullptr, nullptr);
        if (!t || RiSMAObjectTypeAddAttribute(t, 1, "arg_index", RI_TYPE_NAT32) != RI_OK) return NO_MEMORY;
    }
    return RI_OK;
}

} // namespace

extern "C" {

// ---- Area ---------------------------------------------------------------------------------

RtStatus RiShaderDescInitialise(RtSmShaderDescState *a) {
    if (!a) return BAD;
    // A non-null list means that the area is already started; starting again would lose the lists
    // with all records in them.
    if (a->descriptions) return BAD;
    a->descriptions = RiFreeListCreate(0x170042u, sizeof(ShaderDesc));
    if (!a->descriptions) return NO_MEMORY;
    a->links = RiFreeListCreate(0x170043u, sizeof(ShaderEntityArg));
    if (!a->links) {
        RiFreeListDestroy(a->descriptions);
        a->descriptions = nullptr;
        return NO_MEMORY;
    }
    a->pendingIndex = 0;
    a->pendingEntity = nullptr;
    // The lists are destroyed and the whole area is cleared on failure, so that area() does not
    // take it for a started one.
    if (registerArchiveTypes() != RI_OK) {
        RiFreeListDestroy(a->links);
        RiFreeListDestroy(a->descriptions);
        *a = RtSmShaderDescState{};
        return NO_MEMORY;
    }
    return RI_OK;
}

// Purges the two lists but keeps them, so the area stays started and new records can be made at
// once.
RtStatus RiShaderDescReset(RtSmShaderDescState *a) {
    if (!a || !a->descriptions) return BAD;
    return RiFreeListPurge(a->descriptions) | RiFreeListPurge(a->links);
}

// Clearing the area after the lists are gone makes area() return null. Later creates then fail and
// later frees do nothing, instead of reaching a destroyed list.
RtStatus RiShaderDescTerminate(RtSmShaderDescState *a) {
    if (!a || !a->descriptions) return BAD;
    RtStatus s = RiFreeListDestroy(a->links) | RiFreeListDestroy(a->descriptions);
    *a = RtSmShaderDescState{};
    return s;
}

// ---- Life ---------------------------------------------------------------------------------

ShaderDesc *RiShaderDescCreate(RtShader *shader, RtNat32 index) {
    if (!area()) return nullptr;
    bool made = false;
    if (shader && !index) {
        index = indexOfShader(shader);
    } else if (!shader && index) {
        shader = shaderFromIndex(index);
        if (!shader) return nullptr;
        made = true;
    }
    ShaderDesc *d = descNew();
    if (!d) {
        // Only a shader made from the index above is destroyed here; one that was passed in still
        // belongs to the caller.
        if (made) shaderDestroy(shader);
        return nullptr;
    }
    d->shader = shader;
    d->index = (RtNat16)index;
    d->flags = shader ? 0 : RI_SHADERDESC_PLACEHOLDER;
    d->stamp = currentPass();
    return d;
}

// Duplicates the shader of an owning description, but lets the copy of a placeholder point to the
// same shader. Children are copied too unless option 0x08 is set. The edit state, the saved copy
// and the change flags are not carried over.
RtStatus RiShaderDescCopy(ShaderDesc *source, RtNat32 options, ShaderDesc **out) {
    if (!out) return BAD;
    *out = nullptr;
    if (!source) return BAD;
    RtShader *shader = nullptr;
    bool owned = false;
    const bool placeholder = (source->flags & RI_SHADERDESC_PLACEHOLDER) != 0;
    if (placeholder) {
        shader = source->shader;
        if (!shader) {
            shader = shaderFromIndex(source->index);
            owned = shader != nullptr;
        }
    } else if (source->shader) {
        shader = shaderCopy(source->shader);
        owned = shader != nullptr;
    }
    // The stored index has priority and the lookup is only for a source without one. If no shader
    // or no index results, no record is made and the call ends with NO_MEMORY, as when the list is
    // exhausted.
    const RtNat16 index = source->index ? source->index : indexOfShader(shader);
    ShaderDesc *d = (shader && index) ? descNew() : nullptr;
    if (!d) {
        // A placeholder made from the index owns that shader only here.
        if (owned) shaderDestroy(shader);
        return NO_MEMORY;
    }
    d->shader = shader;
    d->index = index;
    d->flags = placeholder ? RI_SHADERDESC_PLACEHOLDER : 0;
    d->stamp = currentPass();
    if (!(options & 0x08u)) {
        for (ShaderEntityArg *l = source->links; l; l = l->next) {
            if (smEntityGone(l->entity)) continue;
            RtEntity *copy = RiEntityCopyBody(nullptr, l->entity, RI_COPY_KEEP_REFERENCES);
            // A child that cannot be copied is left out and the copy still succeeds, so it can
            // hold fewer links than its source.
            if (!copy) continue;
            ShaderEntityArg *n = l->argIndex ? linkNew(copy, l->argIndex) : nullptr;
            if (!n) {
                // A link that cannot be made drops its child copy with it.
                smEntityDestroy(copy, DESTROY_FAILED_PATH);
                continue;
            }
            pushLink(d, n);
        }
    }
    *out = d;
    return RI_OK;
}

RtStatus RiShaderDescClearChildren(ShaderDesc *d, RtNat32 destroyOptions) {
    if (!d) return BAD;
    // Each child is destroyed while its link is still listed, so that the
    // detach of a child attached in the tree finds and removes it; a link
    // that is still there afterwards is removed here.
    while (ShaderEntityArg *l = d->links) {
        RtEntity *e = l->entity;
        if (!smEntityGone(e)) smEntityDestroy(e, destroyOptions | DESTROY_INTERNAL);
        // The detach may already have freed this link, so only its address is compared; its fields
        // are read only when it is still the head. This removal is also what guarantees that the
        // loop moves on.
        if (d->links == l) {
            d->links = l->next;
            linkFree(l);
        }
    }
    // Links removed here were not counted down one by one, so the count is set to match the empty
    // list.
    d->linkCount = 0;
    // Set even if there were no links. Callers that put a state back, such as the cancel in
    // RiShaderDescSetVariable, therefore clear the change flags after this call.
    d->flags |= RI_SHADERDESC_CHANGED | RI_SHADERDESC_LINKS_CHANGED;
    return RI_OK;
}

// Releases the owned shader, the children, the saved copy and the element slot, and the record
// itself last. The record must stay intact until then, because a child's detach comes back to it
// through RiShaderDescSetChild. A placeholder's shader is not touched.
RtStatus RiShaderDescDestroy(ShaderDesc *d, RtNat32 destroyOptions) {
    if (!d) return BAD;
    RtStatus status = RI_OK;
    if (!(d->flags & RI_SHADERDESC_PLACEHOLDER) && d->shader) status |= shaderDestroy(d->shader);
    // Cleared before the children go, so that calls coming back during their detach do not find a
    // shader that has been released.
    d->shader = nullptr;
    RiShaderDescClearChildren(d, destroyOptions);
    if (d->saved) {
        // Taken off before the recursive call. Copies come from RiShaderDescCopy, which sets no
        // saved copy, so the recursion is one level deep.
        ShaderDesc *saved = d->saved;
        d->saved = nullptr;
        status |= RiShaderDescDestroy(saved, destroyOptions);
    }
    if (d->element) {
        // The slot lies inside the record, so it has to be dealt with before the record is given
        // back.
        RtArchiveElement *none = nullptr;
        RiSesmanElementSlotAccess(&d->element, &none, 1);
    }
    descFree(d);
    return status;
}

// Points a placeholder at another shader without taking ownership, so the earlier one is simply
// dropped. Owning descriptions are refused, since their shader would be lost.
RtStatus RiShaderDescSetShader(ShaderDesc *d, RtShader *shader) {
    if (!d || !shader || !(d->flags & RI_SHADERDESC_PLACEHOLDER)) return BAD;
    const RtNat16 index = indexOfShader(shader);
    if (!index) return BAD;
    d->shader = shader;
    d->index = index;
    // The saved copy of a placeholder is a placeholder too and shares its shader pointer. It must
    // follow, or a cancelled edit would bring back the old pointer.
    if (d->saved) {
        d->saved->shader = shader;
        d->saved->index = index;
    }
    return RI_OK;
}

RtStatus RiShaderDescSetInterfaceData(ShaderDesc *d, void *data) {
    if (!d || !d->shader || classOfIndex(d->index) != INTERFACE_RENDER_STYLE) return BAD;
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = data;
    RtInt32 found = 0;
    RtStatus s = RiShaderSetPredefinedArg(d->shader, "interface data", &v, &found);
    if (s != RI_OK) return s;
    // The set can succeed without the shader having such an argument; that is told by found being
    // 0 and reported as a missing item.
    return found ? RI_OK : MISSING;
}

// ---- Queries ------------------------------------------------------------------------------

RtNat16 RiShaderDescGetIndex(const ShaderDesc *d) { return d ? d->index : 0; }

RtNat32 RiShaderDescGetClass(const ShaderDesc *d) { return d ? classOfIndex(d->index) : 0; }

// The shader of the saved copy, that is, the state that a cancel would restore; edits in progress
// go to the description's own shader.
RtShader *RiShaderDescGetPendingShader(const ShaderDesc *d) { return (d && d->saved) ? d->saved->shader : nullptr; }

// Gives 0 when no edit is open, 2 for an open edit without changes and 6 once the shader or the
// links differ from the saved copy. The general changed flag alone does not count.
RtNat32 RiShaderDescGetEditState(const ShaderDesc *d) {
    if (!d || !d->saved) return 0;
    return (d->flags & (RI_SHADERDESC_SHADER_CHANGED | RI_SHADERDESC_LINKS_CHANGED)) ? 6 : 2;
}

RtInt32 RiShaderDescHasChildren(const ShaderDesc *d) { return (d && d->linkCount) ? 1 : 0; }

// ---- Changes ------------------------------------------------------------------------------

RtStatus RiShaderDescSetIndex(RtEntity *entity, ShaderDesc *d, RtNat32 index) {
    if (!d) return BAD;
    // Cut to the width of the stored index before comparing: 0x10005 counts as 5, and a
    // description that has index 5 answers that nothing changed.
    index &= 0xFFFFu;
    if (index == d->index) return NOTHING;
    if (!d->shader || !index) return BAD;
    // The shader is replaced in place, so d->shader remains the same pointer. Until this succeeds
    // the description is unchanged.
    RtStatus s = RiShaderTableShaderReplaceByIndex(d->shader, index, 1);
    if (s != RI_OK) return s;
    const RtNat16 old = d->index;
    d->index = (RtNat16)index;
    // The links refer to argument indices of the old shader and mean nothing for the new one, so
    // all children go.
    RiShaderDescClearChildren(d, DESTROY_INTERNAL);
    d->flags |= RI_SHADERDESC_CHANGED | RI_SHADERDESC_SHADER_CHANGED;
    // Sent last, so that a listener that queries the entity finds the new index and no stale
    // children. The old index was put aside above for this message.
    notifyIndexChanged(entity, old, index);
    return RI_OK;
}

// Handles the edit requests in a fixed order: cancel, apply, close. Each handled bit is removed,
// and a bit left over at the end gives a bad-argument status although the known requests have been
// carried out. RI_OK means that a cancel restored something; a plain apply or close ends with
// NOTHING.
RtStatus RiShaderDescSetVariable(RtEntity *entity, ShaderDesc *d, RtNat32 requests) {
    if (!d) return BAD;
    constexpr RtNat32 CHANGES = RI_SHADERDESC_SHADER_CHANGED | RI_SHADERDESC_LINKS_CHANGED;
    bool restored = false;
    if (requests & RI_SHADERDESC_EDIT_CANCEL) {
        if (!(d->flags & CHANGES)) return NOTHING;
        ShaderDesc *saved = d->saved;
        if (!saved) return BAD;
        if (d->flags & RI_SHADERDESC_SHADER_CHANGED) {
            if (!(d->flags & RI_SHADERDESC_PLACEHOLDER) && d->shader) shaderDestroy(d->shader);
            // The shader moves back from the saved copy and is not duplicated, so exactly one of
            // the two records may destroy it afterwards.
            d->shader = saved->shader;
            d->index = saved->index;
            saved->shader = nullptr;
            saved->flags |= RI_SHADERDESC_PLACEHOLDER; // holds nothing to destroy
            d->stamp = currentPass();
            notifyArgChanged(entity, 0, nullptr);
        }
        if (d->flags & RI_SHADERDESC_LINKS_CHANGED) {
            // The edited children must go first. The saved ones are then attached through the
            // tree, whose callback adds their links to this description.
            RiShaderDescClearChildren(d, DESTROY_INTERNAL);
            for (ShaderEntityArg *l = saved->links; l; l = l->next) {
                if (smEntityGone(l->entity)) continue;
                // An entity that was attached now belongs to the tree. Emptying the saved link
                // keeps the clear below from destroying it; saved children that could not be
                // attached are destroyed there.
                if (attachPending(entity, l->argIndex, l->entity) == RI_OK) l->entity = nullptr;
            }
            RiShaderDescClearChildren(saved, DESTROY_INTERNAL);
        }
        d->saved = nullptr;
        RiShaderDescDestroy(saved, DESTROY_INTERNAL);
        // Clearing and attaching children set the link flag again, so the flags can be reset only
        // after the restore is complete.
        d->flags &= ~CHANGES;
        requests &= ~RI_SHADERDESC_EDIT_CANCEL;
        // The cancel has used up the saved copy. Unless the edit is to close as well, an apply is
        // added, so that a new copy is taken and the edit stays open.
        if (!(requests & RI_SHADERDESC_EDIT_CLOSE)) requests |= RI_SHADERDESC_EDIT_APPLY;
        restored = true;
    }
    if (requests & RI_SHADERDESC_EDIT_APPLY) {
        // An existing copy without changes since is still accurate. Without a copy this goes on in
        // any case, and that first apply is what opens the edit.
        if (d->saved && !(d->flags & CHANGES)) return NOTHING;
        ShaderDesc *copy = nullptr;
        RtStatus s = RiShaderDescCopy(d, 0, &copy);
        if (s & RI_FAILED_BIT) return s;
        // For this class the interface data is set on the copy explicitly. If reading or setting
        // it fails, the new copy is dropped and the earlier saved one stays in force.
        if (classOfIndex(d->index) == INTERFACE_RENDER_STYLE && d->shader && copy->shader) {
            RtData v{};
            RtInt32 found = 0;
            s = RiShaderGetPredefinedArg(d->shader, "interface data", &v, &found);
            if (s == RI_OK && found) s = RiShaderSetPredefinedArg(copy->shader, "interface data", &v, &found);
            if (s & RI_FAILED_BIT) {
                RiShaderDescDestroy(copy, DESTROY_FAILED_PATH);
                return s;
            }
        }
        copy->flags |= RI_SHADERDESC_OWNS_LINKS;
        // The earlier copy is destroyed only now that its successor is complete, so each failure
        // above leaves the edit as it was.
        if (d->saved) RiShaderDescDestroy(d->saved, DESTROY_INTERNAL);
        d->saved = copy;
        d->flags &= ~CHANGES;
        requests &= ~RI_SHADERDESC_EDIT_APPLY;
    }
    if (requests & RI_SHADERDESC_EDIT_CLOSE) {
        if (d->saved) {
            ShaderDesc *saved = d->saved;
            d->saved = nullptr;
            RiShaderDescDestroy(saved, DESTROY_INTERNAL);
        }
        requests &= ~RI_SHADERDESC_EDIT_CLOSE;
    }
    if (requests) return BAD;
    return restored ? RI_OK : NOTHING;
}

// Argument 0 stands for the shader itself, where only its table index can be set; other arguments
// accept only a value. Any other pairing of argument and selector is refused before something
// changes.
RtStatus RiShaderDescSetArg(RtEntity *entity, ShaderDesc *d, RtNat32 argIndex, RtNat32 selector, RtNat32 options,
                            RtData *value) {
    if (!d) return BAD;
    argIndex &= 0xFFFFu;
    if (argIndex) {
        if (selector != SEL_VALUE) return BAD;
        return RiShaderDescSetArgValue(entity, d, argIndex, options, value);
    }
    if (selector != SEL_INDEX || !value) return BAD;
    return RiShaderDescSetIndex(entity, d, value->u.n32 & 0xFFFFu);
}

// A shader-typed value is the entity of a child and is attached in the tree, whose callback makes
// the link. Any other value goes straight into the kernel shader. Both ways end in the same
// notification and stamp step.
RtStatus RiShaderDescSetArgValue(RtEntity *entity, ShaderDesc *d, RtNat32 argIndex, RtNat32 options,
                                 RtData *value) {
    if (!d) return BAD;
    argIndex &= 0xFFFFu;
    if (value && value->type == RI_TYPE_SHADER) {
        auto *child = (RtEntity *)value->u.ptr;
        if (smEntityGone(child)) return 2;
        if (!argIndex || smEntityGone(entity)) return BAD;
        // A child that already has a parent is not moved away from it. If it already supplies this
        // very argument, nothing changes; otherwise a reference to it is made and attached
        // instead.
        if (child->parent) {
            if (child->parent == entity) {
                for (ShaderEntityArg *l = d->links; l; l = l->next)
                    if (l->argIndex == argIndex && l->entity == child) return NOTHING;
            }
            child = RiEntityCopyBody(nullptr, child, RI_COPY_REFERENCE);
            if (!child) return 2;
        }
        // The link and the change flags are not set here but by RiShaderDescSetChild, which the
        // attach reaches through the child callback.
        RtStatus s = attachPending(entity, (RtNat16)argIndex, child);
        if (s != RI_OK) {
            // A reference made for the attach goes again.
            if (child != (RtEntity *)value->u.ptr) smEntityDestroy(child, DESTROY_FAILED_PATH);
            return s;
        }
        // The message carries the entity that was really attached, which may be the reference and
        // not the one passed in.
        RtData attached{};
        attached.type = RI_TYPE_GENERICPTR;
        attached.u.ptr = child;
        notifyArgChanged(entity, argIndex, &attached);
    } else {
        if (!d->shader) return BAD;
        RtStatus s = RiShaderSetArgByIndexBody(d->shader, argIndex, value, options);
        if (s != RI_OK) return s;
        d->flags |= RI_SHADERDESC_CHANGED | RI_SHADERDESC_SHADER_CHANGED;
        notifyArgChanged(entity, argIndex, value);
    }
    // Decides whether the change stamp is renewed. Argument 0 renews it, and so does a given value
    // whose argument lacks the scale flag or cannot be asked for its flags. With flags of 0x18 bit
    // 0x08 is set and the stamp stays; with 0x10 it is renewed. A null value for a nonzero
    // argument leaves it alone.
    bool renew = argIndex == 0;
    if (!renew && value) {
        RtData flags{};
        renew = (queryArg(d->shader, argIndex, SEL_ARG_FLAGS, &flags, 0) & RI_FAILED_BIT) ||
                !(flags.u.n32 & ARG_FLAG_SCALE);
    }
    if (renew) d->stamp = currentPass();
    return RI_OK;
}

RtStatus RiShaderDescQueryArg(RtEntity *, ShaderDesc *d, RtNat32 argIndex, RtNat32 selector, RtNat32 options,
                              RtData *value) {
    if (!d || !value) return BAD;
    argIndex &= 0xFFFFu;
    if (!argIndex) {
        // Questions about the shader itself are answered from the table by index, so they work for
        // a description that has no shader.
        RtStatus s = RiShaderTableQueryShader(d->index, selector, value);
        return (s & RI_FAILED_BIT) ? s : RI_OK;
    }
    // An argument supplied by a child is answered with the entity and not with the kernel value.
    // That happens when the entity is asked for, or when the value is asked for and the editor
    // hint is 1.
    bool entityAnswer = selector == SEL_ENTITY;
    if (!entityAnswer && selector == SEL_VALUE) {
        RtData hint{};
        entityAnswer = !(queryArg(d->shader, argIndex, SEL_EDITOR_HINT, &hint, 0) & RI_FAILED_BIT) && hint.u.n32 == 1;
    }
    if (entityAnswer) {
        RtStatus s = queryArg(d->shader, argIndex, SEL_ARG_CLASS, value, 0);
        if (s & RI_FAILED_BIT) return s;
        // Here value is only borrowed to read the class. Class 0 means that the argument takes no
        // shader, so there is no entity to give; otherwise the class is overwritten by the answer
        // below.
        if (value->u.n32 == 0) return BAD;
        // Stays null if no link supplies the argument. That is a valid answer: the call succeeds
        // with a null shader value.
        RtEntity *found = nullptr;
        for (ShaderEntityArg *l = d->links; l; l = l->next)
            if (l->argIndex == argIndex) {
                found = l->entity;
                break;
            }
        *value = RtData{};
        value->type = RI_TYPE_SHADER;
        value->u.ptr = found;
        return RI_OK;
    }
    RtStatus s = queryArg(d->shader, argIndex, selector, value, options);
    return (s & RI_FAILED_BIT) ? s : RI_OK;
}

RtStatus RiShaderDescAction(RtEntity *entity, ShaderDesc *d, RtNat32 action, va_list arguments) {
    // Bits 16 to 19 are options and not part of the action number. For example, 0x4800B is action
    // 0x800B with the journal bit, and 0x1000A is action 10 as a check only.
    const RtNat32 number = action & ~0xF0000u;
    if (number != 10 && number != 0x8009u && number != 0x800Bu) return BAD;
    if (action & CHECK_ONLY) return RI_OK;
    va_list args;
    // Works on a copy, so that the caller's argument list keeps its position.
    va_copy(args, arguments);
    RtStatus s;
    // The argument index comes first for each action. What follows differs, and the reads below
    // must match it in order and type: selector and value for 10 and 0x800B, the value alone for
    // 0x8009.
    const RtNat32 argIndex = va_arg(args, RtNat32) & 0xFFFFu;
    // Journalled calls continue the argument list of the entity action.
    const bool journal = (action & JOURNAL) != 0;
    if (number == 10) {
        const RtNat32 selector = va_arg(args, RtNat32);
        RtData *out = va_arg(args, RtData *);
        s = RiShaderDescQueryArg(entity, d, argIndex, selector, 0x20u, out);
        // Journalled after the query, so that the value pointer is written out when the answer is
        // in it.
        if (journal) journalArgs(argIndex, &selector, out);
    } else if (number == 0x8009u) {
        RtData *value = va_arg(args, RtData *);
        if (journal) journalArgs(argIndex, nullptr, value);
        // With option bit 0x20000 the value is not set and status 2 comes back, though the journal
        // line has been written by then.
        s = (action & 0x20000u) ? 2 : RiShaderDescSetArgValue(entity, d, argIndex, 0x20u, value);
    } else {
        const RtNat32 selector = va_arg(args, RtNat32);
        RtData *value = va_arg(args, RtData *);
        s = RiShaderDescSetArg(entity, d, argIndex, selector, 0x20u, value);
        if (journal) journalArgs(argIndex, &selector, value);
    }
    va_end(args);
    return s;
}

// Reads the file named by the shader's "file name" argument and puts the result into "image".
// Option 0x02 keeps an image that is already there, and option 0x01 leaves the file name argument
// as it is.
RtStatus RiShaderDescReloadImage(RtEntity *, ShaderDesc *d, RtNat32 options) {
    if (!d || !d->shader) return BAD;
    RtData image{};
    RtStatus s = RiShaderGetArg(d->shader, "image", &image);
    if (s != RI_OK) return s;
    if (image.u.ptr && (options & 0x02u)) return RI_OK;
    RtData file{};
    s = RiShaderGetArg(d->shader, "file name", &file);
    if (s != RI_OK) return s;
    if (file.type != RI_TYPE_STRING || !file.u.str || !file.u.str[0]) return BAD;
    const char *name = (const char *)RiGStringConvert(file.u.str, RI_GSTRING_UTF8, RI_GSTRING_MULTI);
    RtImage *read = name ? RiImageRead(name) : nullptr;
    if (!read) return BAD;
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = read;
    // The new image goes in before the old one is destroyed, so the shader at no time points to a
    // freed image. If the set fails, the new one is destroyed and the old one stays.
    s = RiShaderSetArg(d->shader, "image", &v);
    if (s != RI_OK) {
        RiImageDestroy(read);
        return s;
    }
    if (image.u.ptr) RiImageDestroy((RtImage *)image.u.ptr);
    if (!(options & 0x01u)) {
        RtData empty{};
        empty.type = RI_TYPE_STRING;
        empty.u.str = (char *)"";
        RiShaderSetArg(d->shader, "file name", &empty);
    }
    return RI_OK;
}

// ---- Children -----------------------------------------------------------------------------

RtStatus RiShaderDescSetChild(ShaderDesc *d, RtNat32 argIndex, RtEntity *entity) {
    if (!d) return BAD;
    argIndex &= 0xFFFFu;
    if (!argIndex || !entity) {
        for (ShaderEntityArg **p = &d->links; *p; p = &(*p)->next) {
            ShaderEntityArg *l = *p;
            if ((argIndex && l->argIndex == argIndex) || (entity && l->entity == entity)) {
                *p = l->next;
                linkFree(l);
                d->linkCount--;
                d->flags |= RI_SHADERDESC_CHANGED | RI_SHADERDESC_LINKS_CHANGED;
                return RI_OK;
            }
        }
        // Reached when no link matches, which includes a call with neither an argument index nor
        // an entity.
        return BAD;
    }
    RtSmShaderDescState *a = area();
    // The pending attach is fulfilled by this call, so the slot is emptied before anything else
    // can read it.
    if (a && a->pendingEntity == entity) {
        a->pendingEntity = nullptr;
        a->pendingIndex = 0;
    }
    for (ShaderEntityArg *l = d->links; l; l = l->next) {
        if (l->argIndex != argIndex) continue;
        if (l->entity == entity) return RI_OK;
        // The child that supplied the argument goes; its detach removes
        // its link, and a link that stays is removed here.
        RtEntity *old = l->entity;
        // This destroy can come back into this function to unlink the old child, which frees the
        // link. The search below therefore compares addresses and does not read the link's fields.
        if (!smEntityGone(old)) smEntityDestroy(old, DESTROY_INTERNAL);
        for (ShaderEntityArg **p = &d->links; *p; p = &(*p)->next)
            if (*p == l) {
                *p = l->next;
                linkFree(l);
                d->linkCount--;
                break;
            }
        // The link may be freed by now, so its next pointer must not be read; an argument has at
        // most one link, and the search is over anyway.
        break;
    }
    // Set before the new link is made, because the old child is gone even if that fails.
    d->flags |= RI_SHADERDESC_CHANGED | RI_SHADERDESC_LINKS_CHANGED;
    ShaderEntityArg *n = linkNew(entity, (RtNat16)argIndex);
    if (!n) return NO_MEMORY;
    pushLink(d, n);
    return RI_OK;
}

// A pending attach names the argument directly. Otherwise the entity's name is matched against the
// argument names, first the table's texts and then the kernel names converted to the current
// string form. In both cases the class must fit too, and 0 means that the entity cannot supply an
// argument.
RtNat16 RiShaderDescFindArgForEntity(ShaderDesc *d, RtEntity *entity) {
    if (!d || smEntityGone(entity)) return 0;
    RtNat16 found = 0;
    RtSmShaderDescState *a = area();
    if (a && a->pendingEntity && a->pendingEntity == entity) {
        found = a->pendingIndex;
    } else {
        const void *name = RiEntityNameText(entity);
        if (!name) return 0;
        RtNat32 count = 0;
        RtNat16 *indices = nullptr;
        if ((RiShaderEnumGetIndices(d->index, &count, &indices) & RI_FAILED_BIT) || !indices) return 0;
        // The table's buffer is overwritten by the next listing: the ids are
        // kept while the texts are read.
        RtNat16 ids[256];
        // Limits the copy to the local buffer; arguments after the first 256 are not considered.
        if (count > 256) count = 256;
        memcpy(ids, indices, count * sizeof(RtNat16));
        const RtGStringFunctions *s = str();
        for (RtNat32 i = 0; i < count && !found; ++i) {
            const void *text = RiShaderIndexGetString(ids[i]);
            if (text && s->equal(text, name)) found = ids[i];
        }
        // Runs only if the table's texts gave no match, so those have priority over the kernel
        // names.
        for (RtNat32 i = 0; i < count && !found; ++i) {
            RtData raw{};
            if (queryArg(d->shader, ids[i], SEL_ARG_NAME, &raw, 0) & RI_FAILED_BIT) continue;
            if (raw.type != RI_TYPE_STRING || !raw.u.str) continue;
            const void *converted = RiGStringConvert(raw.u.str, RI_GSTRING_SINGLE, RI_GSTRING_CURRENT);
            if (converted && s->equal(converted, name)) found = ids[i];
        }
    }
    if (!found) return 0;
    RtData cls{};
    // The entity's variable 71 must equal the shader class of the argument. Refusing 0 here also
    // keeps an unreadable argument class, which argClass gives as 0, from passing as a match.
    if (RiEntityGetVariableBody(entity, 71, &cls) != RI_OK || cls.u.n32 == 0) return 0;
    return cls.u.n32 == argClass(d->shader, found) ? found : 0;
}

RtInt32 RiShaderDescGetChildren(ShaderDesc *d, RtEntityMask, RtNat32, RtEntityRef **list) {
    if (!d || !d->links) return 0;
    RtInt32 count = (RtInt32)d->linkCount;
    RtSmShaderDescState *a = area();
    // During a pending attach the child at that argument is about to be replaced and is left out
    // of both count and list. With three links, one of them at the pending index, the result is 2.
    const RtNat16 pending = (a && a->pendingEntity) ? a->pendingIndex : 0;
    for (ShaderEntityArg *l = d->links; l; l = l->next) {
        if (pending && l->argIndex == pending) {
            count--;
            continue;
        }
        // Without a list the call only counts. With one, each reference is put at the head, so the
        // result runs opposite to the link order.
        if (list) *list = RiEntityRefPrependBody(*list, l->entity);
    }
    return count;
}

// Answers 0 for accepted and 1 for refused, unlike the status values elsewhere. A check only says
// whether the operation would be accepted and changes nothing. If both bits are set, detach has
// priority over attach.
RtInt32 RiShaderDescChildCallBack(RtEntity *, ShaderDesc *d, RtEntity *child, RtNat32 kindType, RtNat32 op) {
    const bool detach = (op & RI_CHILD_DETACH) != 0;
    const bool attach = (op & RI_CHILD_MOVE) != 0;
    if (op & RI_CHILD_CHECK) {
        if (detach) return 0;
        if (attach)
            return (RiEntityIsTypeBody(child, kindType) && RiShaderDescFindArgForEntity(d, child)) ? 0 : 1;
        return 1;
    }
    if (detach) return RiShaderDescSetChild(d, 0, child) == RI_OK ? 0 : 1;
    if (attach) {
        if (!RiEntityIsTypeBody(child, kindType)) return 1;
        const RtNat16 index = RiShaderDescFindArgForEntity(d, child);
        if (!index) return 1;
        return RiShaderDescSetChild(d, index, child) == RI_OK ? 0 : 1;
    }
    return 1;
}

// ---- Kernel object ------------------------------------------------------------------------

RtStatus RiShaderDescApply(ShaderDesc *d, RtShader **target, RtNat32 *outcome) {
    if (outcome) *outcome = 1;
    if (!d) return BAD;
    // Asking a child for its kernel shader can lead back to this description. The flag ends such a
    // cycle here instead of recursing without limit.
    if (d->flags & RI_SHADERDESC_APPLYING) return CYCLE;
    RtShader *t = nullptr;
    if (!target) {
        if (!d->shader) return BAD;
        RtStatus s = RiShaderReset(d->shader);
        if (s != RI_OK) return s;
        t = d->shader;
    } else {
        RtNat16 targetIndex;
        if (!*target) {
            if (!d->shader) return BAD;
            *target = RiShaderCopy(d->shader);
            if (!*target) return NO_MEMORY;
            targetIndex = d->index;
        } else {
            targetIndex = indexOfShader(*target);
        }
        t = *target;
        RtNat32 count = 0;
        RtNat16 *indices = nullptr;
        RtStatus s = RiShaderEnquireByIndex(d->index, nullptr, nullptr, &count, &indices);
        if (s & RI_FAILED_BIT) return s;
        // A local copy of the ids, as the table's buffer may be reused by later calls. At most 64
        // arguments are carried over, and if there is no list the children are still applied.
        RtNat16 ids[64];
        if (count > 64) count = 64;
        if (indices) memcpy(ids, indices, count * sizeof(RtNat16));
        else count = 0;
        const bool same = targetIndex == d->index;
        if (!same) {
            RtData name{};
            if ((RiShaderTableQueryShader(d->index, SEL_SHADER_NAME, &name) & RI_FAILED_BIT) ||
                name.type != RI_TYPE_STRING || !name.u.str)
                return BAD;
            s = RiShaderReplace(t, name.u.str);
            if (s & RI_FAILED_BIT) return s;
        }
        for (RtNat32 i = 0; i < count; ++i) {
            // Arguments are set on the target by name, so the name is needed for each; one without
            // a readable name or value is skipped.
            RtData raw{};
            if ((queryArg(d->shader, ids[i], SEL_ARG_NAME, &raw, 0) & RI_FAILED_BIT) || raw.type != RI_TYPE_STRING ||
                !raw.u.str)
                continue;
            RtData mine{};
            if (queryArg(d->shader, ids[i], SEL_VALUE, &mine, 0x1Bu) & RI_FAILED_BIT) continue;
            // Only a target that already had this shader can hold matching values, and those are
            // not set again. A replaced shader gets every readable argument.
            if (same) {
                RtData theirs{};
                // Shader values are kernel texts: strings compare by their bytes.
                if (RiShaderGetArg(t, raw.u.str, &theirs) == RI_OK && sameValue(mine, theirs)) continue;
            }
            RiShaderSetArg(t, raw.u.str, &mine);
        }
    }
    // From here to the reset below there must be no return, or the description would stay marked
    // and answer each later apply as a cycle.
    d->flags |= RI_SHADERDESC_APPLYING;
    RtStatus result = RI_OK;
    for (ShaderEntityArg *l = d->links; l; l = l->next) {
        RtData value{};
        RtStatus s = smEntityGone(l->entity) ? BAD : RiEntityGetVariableBody(l->entity, 65, &value);
        if (s != RI_OK) {
            // Statuses with the information bit give a warning that names the child. The bit is
            // then stripped and the rest merged: 0x08000001 adds 1, while CYCLE (0x08000002) adds
            // nothing. Failures without the bit are merged without a warning.
            if (s & RI_SEVERITY_INFO) {
                const void *name = smEntityGone(l->entity) ? nullptr : RiEntityNameText(l->entity);
                if (!name) name = str()->literal("<unknown>");
                RiSesmanMessageSignatureSet(MSG_NO_KERNEL_OBJECT, "sp");
                RiSesmanNotify(nullptr, KIND_WARNING, MSG_NO_KERNEL_OBJECT, nullptr, name, (void *)l->entity);
                if (s != CYCLE) result |= s & ~RI_SEVERITY_INFO;
            } else {
                result |= s;
            }
            // A child without a kernel shader sets the argument to null, so that the target does
            // not keep the shader of an earlier apply.
            value = RtData{};
            value.type = RI_TYPE_SHADER;
            value.u.ptr = nullptr;
        }
        RiShaderSetArgByIndexBody(t, l->argIndex, &value, 0);
    }
    if (outcome) *outcome = 4;
    d->flags &= ~RI_SHADERDESC_APPLYING;
    return result;
}

// ---- Storage ------------------------------------------------------------------------------

RtStatus RiShaderDescWrite(ShaderDesc *d, RtObjectStream *stream) {
    if (!d || !stream) return BAD;
    if (!RiEntityIOVersionCheck(3, 0)) return BAD;
    RtShader *shader = d->shader;
    RtStatus status = RiShaderObjectWrite(shader, stream);
    RtNat32 count = d->linkCount;
    status |= RiDataObjectWrite(RI_DOT_NAT32, &count, stream);
    for (ShaderEntityArg *l = d->links; l; l = l->next) {
        RtNat32 index = l->argIndex;
        status |= RiDataObjectWrite(RI_DOT_NAT32, &index, stream);
        status |= RiEntityDataWrite(l->entity, stream);
    }
    if (RiEntityIOVersionCheck(12, 0)) {
        RtNat32 reserved = 0;
        status |= RiDataObjectWrite(RI_DOT_NAT32, &reserved, stream);
    }
    return status;
}

// Rebuilds a description from the sequence that RiShaderDescWrite produces. The out pointer is set
// only on success; on failure all that was read so far is destroyed.
RtStatus RiShaderDescRead(RtObjectStream *stream, ShaderDesc **out) {
    if (!out) return BAD;
    *out = nullptr;
    if (!stream) return BAD;
    RtShader *shader = nullptr;
    RtStatus s = RiShaderObjectRead(&shader, stream);
    if (s & RI_FAILED_BIT) {
        // Even a failed read can leave a shader behind, and it has no other owner.
        if (shader) RiShaderDestroy(shader);
        return s;
    }
    if (!shader) return BAD;
    // A shader that the table does not know cannot be described, so it is destroyed and the read
    // fails.
    const RtNat16 index = indexOfShader(shader);
    ShaderDesc *d = index ? descNew() : nullptr;
    if (!d) {
        shaderDestroy(shader);
        return NO_MEMORY;
    }
    d->shader = shader;
    d->index = index;
    d->stamp = currentPass();
    RtNat32 count = 0;
    s = RiDataObjectRead(RI_DOT_NAT32, &count, stream);
    for (RtNat32 i = 0; !(s & RI_FAILED_BIT) && i < count; ++i) {
        RtNat32 argIndex = 0;
        RtEntity *entity = nullptr;
        s = RiDataObjectRead(RI_DOT_NAT32, &argIndex, stream);
        if (!(s & RI_FAILED_BIT)) s = RiEntityDataRead(&entity, stream);
        // The entity may have been made in part before the failure; it is in no link yet, so it
        // must go here. The status ends the loop and is dealt with below.
        if (s & RI_FAILED_BIT) {
            if (!smEntityGone(entity)) smEntityDestroy(entity, DESTROY_FAILED_PATH);
            break;
        }
        // An absent entity is passed over but its index has been consumed, so the stream position
        // stays right. linkCount grows through pushLink and can end up lower than the stored
        // count.
        if (smEntityGone(entity)) continue;
        ShaderEntityArg *l = (argIndex & 0xFFFFu) ? linkNew(entity, (RtNat16)argIndex) : nullptr;
        if (!l) {
            // Skipped: its entity is not kept either.
            smEntityDestroy(entity, DESTROY_FAILED_PATH);
            continue;
        }
        pushLink(d, l);
    }
    if (!(s & RI_FAILED_BIT) && RiDataObjectGetVersion(stream, SESMAN_DATA_TYPE) >= 12) {
        RtNat32 reserved = 0;
        s = RiDataObjectRead(RI_DOT_NAT32, &reserved, stream);
        // Half of the low 16 bits is the number of words that follow and are skipped. A word of 6
        // skips three, 7 also skips three, and the 0 that RiShaderDescWrite stores skips none.
        for (RtNat32 i = 0, n = (reserved & 0xFFFFu) / 2; !(s & RI_FAILED_BIT) && i < n; ++i) {
            RtNat32 skipped = 0;
            s = RiDataObjectRead(RI_DOT_NAT32, &skipped, stream);
        }
    }
    if (s & RI_FAILED_BIT) {
        // The description owns the shader and the links read so far, so this one call releases
        // them all.
        RiShaderDescDestroy(d, DESTROY_FAILED_PATH);
        return s;
    }
    *out = d;
    return RI_OK;
}

RtStatus RiShaderDescDebug(ShaderDesc *d, RtNat32 options) {
    if (!d) return BAD;
    // Bit 0x1000000 is removed and the other options pass on: 0x1000004 becomes 4. With bit
    // 0x2000000 instead, the options stay as they are. If neither is set, they are replaced by 1.
    if (options & 0x1000000u) options &= ~0x1000000u;
    else if (!(options & 0x2000000u)) options = 1;
    smTrace("Flags:      0x%08x\n", (unsigned)d->flags);
    smTrace("N-Children: %u\n", (unsigned)d->linkCount);
    RtStatus status = RI_OK;
    for (ShaderEntityArg *l = d->links; l; l = l->next)
        if (!smEntityGone(l->entity)) status |= RiEntityDebugBody(l->entity, 5, options);
    return status;
}

} // extern "C"
