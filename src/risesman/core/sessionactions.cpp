// Session actions beyond the control and callback swaps: saving a session,
// its library directories, its pre-defined archives merged into its
// pre-defined copy, the geometry lists and the linking of their primitives,
// the primitives of a type for the session views, and the update-stamp
// comparison that entity kinds use.

#include <string.h>

#include "quarn/rigeom.h"
#include "quarn/risysref.h"
#include "risesman/core/smcat.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smint.h"
#include "risesman/core/smsessions.h"
#include "risesman/tree/smupdate.h"
#include "risesman/core/smusers.h"
#include "risesman/tree/smvars.h"
#include "risesman/scene/smarch.h"
#include "risesman/views/smsvholder.h"
#include "risesman/scene/smprim.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtNat32 DESTROY_QUIET = 0x40000001u;
constexpr RtNat32 ATTACH_FLAGS = 0x30000u;
constexpr RtNat32 ADD_BITS = 0x40000000u;
constexpr RtNat32 MSG_CURRENT_ENTITY = 205;
constexpr RtNat32 MSG_ARCHIVE_TWICE = 212;
constexpr RtNat32 MSG_NO_TYPE_FOLDERS = 214;
constexpr RtNat32 ARCHIVE_TYPE = 5;
constexpr RtNat32 SESSION_VIEW_TYPE = 11;

const RtGStringFunctions *text() { return RiGStringCurrent(); }

// An entity without a parent has nothing to leave, so the detach bit is taken out of the flags for
// it; one that has a parent gets the flags unchanged.
RtNat32 attachFlags(const RtEntity *e, RtNat32 flags) { return e->parent ? flags : flags & ~RI_SET_ENTITY_DETACH; }

RtStatus setFlagBits(RtEntity *e, RtNat32 bits) {
    RtData value{};
    value.type = RI_TYPE_BITFIELD;
    value.u.n32 = bits;
    return RiEntitySetVariableBody(e, 0x8009u, &value);
}

// Attaches one of the session's own parts (its child callback lets it through).
RtStatus attachPart(RtSessionData *r, RtEntity *part) {
    // Only the attaching bit is remembered, not the whole flag word. If an outer caller had
    // already set it, it stays set afterwards, and other flag bits that change during the attach
    // survive the restore.
    const RtNat32 saved = r->flags & RI_SESSION_ATTACHING;
    r->flags |= RI_SESSION_ATTACHING;
    RtStatus s = RiEntitySetEntityBody(part, r->entity, nullptr, attachFlags(part, ATTACH_FLAGS));
    r->flags = (r->flags & ~RI_SESSION_ATTACHING) | saved;
    return s;
}

// New entities belong to the system while the guard lives.
struct SystemOwner {
    RtNat32 saved;
    // Clears the low 22 bits of the owner and keeps the rest, so 0x00C00005 becomes 0x00C00000
    // while the guard lives. The destructor puts the whole old value back, which lets guards nest.
    SystemOwner() : saved(smState ? smState->users.owner : 0) {
        if (smState) smState->users.owner &= ~0x3FFFFFu;
    }
    ~SystemOwner() {
        if (smState) smState->users.owner = saved;
    }
};

// Sends nothing when the entity stays the same. The signature "uppp" describes the variable
// arguments, one unsigned number and three pointers, so the casts and their order must change
// together with it.
void currentEntityMessage(RtSessionData *r, RtNat32 id, RtEntity *before, RtEntity *after) {
    if (before == after) return;
    RiSesmanMessageSignatureSet(MSG_CURRENT_ENTITY, "uppp");
    RiSesmanNotify(r->entity, 1, (RtInt32)MSG_CURRENT_ENTITY, nullptr, (unsigned)id, (void *)r->entity,
                   (void *)before, (void *)after);
}

// The children of an entity (hidden ones included) of the mask.
RtEntityRef *childrenOf(RtEntity *e, RtEntityMask mask, RtNat32 flags = RI_CHILDREN_HIDDEN) {
    // The list stays null when the entity is gone or nothing matches, and the caller releases it.
    // Flags passed in replace the default, so hidden children are then asked for only if the
    // caller names that bit.
    RtEntityRef *list = nullptr;
    if (!smEntityGone(e)) RiEntityGetChildrenBody(e, mask, flags | RI_CHILDREN_QUIET, &list);
    return list;
}

// The first child of the entity whose name is the text.
RtEntity *childNamed(RtEntity *parent, const void *name, RtEntityMask mask = RI_ENTITY_MASK_ALL) {
    if (!name) return nullptr;
    RtEntityRef *list = childrenOf(parent, mask);
    RtEntity *found = nullptr;
    for (RtEntityRef *n = list; n && !found; n = n->next)
        if (text()->equal(smEntityNameText(n->entity), name)) found = n->entity;
    RiEntityRefDestroyBody(list);
    return found;
}

// The name under which a library of type t is kept: the class name, with the
// older names of the material, light-studio and render-style libraries.
const char *olderLibraryName(RtNat32 t) {
    switch (t) {
    case 3: return "Materials";
    case 6: return "Light Studios";
    case 17: return "render style";
    default: return nullptr;
    }
}

RtEntity *libraryIn(RtEntity *copy, RtNat32 t) {
    if (smEntityGone(copy)) return nullptr;
    // The class name wins over the older name when the copy has children under both.
    if (RtEntity *e = childNamed(copy, RiEntityClassGetNameByType(t))) return e;
    if (const char *older = olderLibraryName(t)) return childNamed(copy, RiGStringFromSystem(older));
    return nullptr;
}

// Every entity of the type below the entity (not below entities of the type).
void collect(RtEntity *e, RtNat32 type, RtEntityRef **out) {
    RtEntityRef *list = childrenOf(e, RI_ENTITY_MASK_ALL);
    for (RtEntityRef *n = list; n; n = n->next) {
        if (smEntityGone(n->entity)) continue;
        // A match ends the descent on that branch, so an archive nested in another archive is not
        // listed on its own. Entities of other types are searched in depth.
        if (RiEntityGetTypeBody(n->entity, nullptr) == type) *out = RiEntityRefPrependBody(*out, n->entity);
        else collect(n->entity, type, out);
    }
    RiEntityRefDestroyBody(list);
}

// Bits 0x1 and 0x2 both save the session file, 0x2 also saves the archives below the session, and
// 0x4 runs the save action of the session views. Flags 6 therefore do all three. A failure, such
// as a missing file name, is gathered into the status and does not stop the later steps.
RtStatus save(RtSessionData *r, RtNat32 flags) {
    RtStatus status = RI_OK;
    if (flags & 0x3u) status |= r->fileName ? RiEntitySaveBody(r->entity, r->fileName, nullptr) : BAD;
    if (flags & 0x2u) {
        RtEntityRef *archives = nullptr;
        collect(r->entity, ARCHIVE_TYPE, &archives);
        for (RtEntityRef *n = archives; n; n = n->next)
            status |= RiArchiveEntitySave(n->entity, nullptr);
        RiEntityRefDestroyBody(archives);
    }
    if (flags & 0x4u) {
        RtEntityRef *views = nullptr;
        collect(r->entity, SESSION_VIEW_TYPE, &views);
        for (RtEntityRef *n = views; n; n = n->next) status |= RiEntityActionBody(n->entity, 0xB08001u, nullptr);
        RiEntityRefDestroyBody(views);
    }
    return status;
}

// The library directory of type t (action 0xC0800A).
RtEntity *libraryDirectory(RtSessionData *r, RtNat32 t) {
    RtEntity *archives = RiSessionDirectoryForType(r, ARCHIVE_TYPE, 1);
    if (!archives) return nullptr;
    const void *className = RiEntityClassGetNameByType(t);
    // Looks under the class name, then under the older name, and creates a directory only when
    // both fail, so repeated calls yield the same directory.
    if (RtEntity *found = childNamed(archives, className)) return found;
    if (const char *older = olderLibraryName(t))
        if (RtEntity *found = childNamed(archives, RiGStringFromSystem(older))) return found;
    if (!className) return nullptr;
    RtEntity *d = RiDirectoryEntityCreate(className, RiEntityMaskFromType((RtInt32)ARCHIVE_TYPE));
    if (!d) return nullptr;
    setFlagBits(d, ADD_BITS | RI_ENTITY_FLAG_HIDDEN);
    // A directory that cannot be attached has no parent to own it, so it is destroyed here and the
    // caller sees null.
    if (RiDirectoryAttachForced(archives, d) & RI_FAILED_BIT) {
        smEntityDestroy(d, DESTROY_QUIET);
        return nullptr;
    }
    RtData path{};
    // From here on the work is optional: the new directory gets a reference to the folder of the
    // same class name in the pre-defined copy. If the path, the memory or the reference cannot be
    // had, the directory is still returned, just without it.
    if (!smEntityGone(r->predefinedCopy) &&
        RiEntityGetVariableBody(r->predefinedCopy, 8u | 0x80000u, &path) == RI_OK && path.type == RI_TYPE_STRING &&
        path.u.str) {
        const RtGStringFunctions *t = text();
        const void *slash = RiGStringStandard(1);
        // Room for path, separator and class name plus 8 for the terminator and some slack:
        // lengths of 10, 1 and 8 ask for 27.
        void *full = t->allocate(t->length(path.u.str, nullptr) + t->length(slash, nullptr) +
                                 t->length(className, nullptr) + 8);
        char name[256] = {};
        if (full) {
            t->copy(full, path.u.str);
            t->append(full, slash);
            t->append(full, className);
            // The reference takes its name from the message catalogue and falls back to the class
            // name when the catalogue has no answer.
            const void *refName = RiMessageNameIdMake(RI_CATALOGUE_MAIN, 1000, name) == RI_OK ? (const void *)name : className;
            if (RtEntity *ref = RiReferenceEntityCreate(refName, full, nullptr)) {
                RtData bits{};
                bits.type = RI_TYPE_BITFIELD;
                bits.u.n32 = ADD_BITS | 0x2u;
                RiEntitySetVariableBody(ref, 0x20C002u, &bits);
                if (RiDirectoryAttachForced(d, ref) & RI_FAILED_BIT) smEntityDestroy(ref, DESTROY_QUIET);
            }
            t->free(full);
        }
        t->free(path.u.str);
    }
    return d;
}

// Adds an archive to the session's pre-defined archives or removes it
// (action 0xC08009); the merge itself follows the attach (message 132).
RtStatus predefinedArchive(RtSessionData *r, RtInt32 add, RtEntity *archive) {
    // An archive resolves to its root directory: its own class is the one
    // that says it is an archive.
    RtNat32 own = 0;
    if (smEntityGone(archive)) return BAD;
    const RtNat32 resolved = RiEntityGetTypeBody(archive, &own);
    if (resolved != ARCHIVE_TYPE && own != ARCHIVE_TYPE) return BAD;
    if (!add) {
        // Only a direct child of the session's own directory may be removed this way; an archive
        // that hangs elsewhere is refused and left untouched.
        if (smEntityGone(r->predefinedArchives) || archive->parent != r->predefinedArchives) return BAD;
        SystemOwner system;
        // The destroy runs before the guard's destructor, so the whole removal happens under the
        // system owner, and the previous owner is back when the caller continues.
        return smEntityDestroy(archive, 1);
    }
    if (!smEntityGone(r->predefinedArchives)) {
        // Archives are told apart by name here, so a second one with the same name is refused with
        // a message before anything is attached.
        if (childNamed(r->predefinedArchives, smEntityNameText(archive), RiEntityMaskFromType((RtInt32)ARCHIVE_TYPE))) {
            RiSesmanMessageSignatureSet(MSG_ARCHIVE_TWICE, "s");
            RiSesmanNotify(r->entity, 2, (RtInt32)MSG_ARCHIVE_TWICE, nullptr, smEntityNameText(archive));
            return BAD;
        }
    } else {
        RtEntity *d = RiDirectoryEntityCreate(RiGStringFromSystem("Pre-defined archives"),
                                              RiEntityMaskFromType((RtInt32)ARCHIVE_TYPE));
        if (!d) return RI_ERR_NO_MEMORY;
        if (attachPart(r, d) & RI_FAILED_BIT) {
            smEntityDestroy(d, DESTROY_QUIET);
            return BAD;
        }
        // The field is set only after the attach has succeeded, so a failed attempt leaves the
        // record as it was and the next call starts again. If attaching the archive below fails,
        // the empty directory stays and the next call uses it.
        r->predefinedArchives = d;
        setFlagBits(d, ADD_BITS | 0x200u);
        currentEntityMessage(r, RI_SESSION_VAR_PREDEFINED_DIR, nullptr, d);
    }
    return RiEntitySetEntityBody(archive, r->predefinedArchives, nullptr, attachFlags(archive, ATTACH_FLAGS));
}

// Node by node, the primitives of a generic list.
template <typename F> void eachNode(RtGenericReference *list, F f) {
    if (!list) return;
    // The list pointer is the last node of a ring and its next is the first. With nodes A, B, C
    // and list at C, the visits run A, B, C and stop after C; a single node links to itself and is
    // visited once. The successor is read before f runs, so f may change the link of its node.
    RtGenericReference *n = list->next;
    do {
        RtGenericReference *next = n->next;
        f(n);
        if (n == list) break;
        n = next;
    } while (true);
}

void destroyPrimitive(void *datum) { RiPrimitiveDestroy((RtPrim *)datum); }
void *copyPrimitive(void *datum) { return RiPrimitiveCopy((RtPrim *)datum, nullptr); }

// Links the entity to every primitive of a geometry list (action 0xC08008).
RtStatus linkPrimitives(RtSessionData *r, const RtSessionLinkArg *a) {
    if (a->entity && smEntityGone(a->entity)) return BAD;
    // Without an entity in the argument, the session's current entity of that type is used. If
    // there is none either, the access check is skipped and null is handed to each primitive.
    RtEntity *e = a->entity ? a->entity : smSessionTableGet(&r->currentEntities, a->type);
    if (e && !(RiEntityAccessCheck(e, RI_ACCESS_READ, 0) & RI_ACCESS_READ)) return RI_ERR_ACCESS;
    // Bit 0x4 picks the main list and its absence the second one. An empty list is a success with
    // nothing to do.
    auto *list = (RtGenericReference *)((a->flags & 0x4u) ? r->mainList : r->secondList);
    if (!list) return RI_OK;
    RtStatus status = RI_OK;
    eachNode(list, [&](RtGenericReference *n) { status |= RiPrimitiveSetEntityBody(n->datum, a->type, e); });
    return status;
}

// A new geometry id from the session manager's counter.
RtNat32 newGeometryId() {
    // Both returns have the top bit set, so an id made here is never 0 or one of 1 to 255, the
    // values that geometryEdit treats specially.
    RtNat32 &counter = smSessionArea.geometryCounter;
    counter += 1;
    if (counter & 0x80000000u) return (counter - 1u) | 0x80000000u;
    return 0x80000000u;
}

RtStatus geometryEdit(RtSessionData *r, const RtSessionGeometryEditArg *a) {
    RtNat32 e = a->flags;
    // The id also selects the form of the data: 0 asks for a new id if the list changes, 1 to 254
    // are refused, 255 says that the data is an entity, and higher values are stored as given.
    RtNat32 g = a->geometryId;
    if (g >= 1 && g <= 254) return BAD;
    void *primitives = a->data;
    bool ownTemporary = false;
    bool copied = false; // the temporary list holds copies of primitives
    if (g == 255) {
        auto *entity = (RtEntity *)a->data;
        if (smEntityGone(entity)) return BAD;
        RtData prim{}, id{};
        if (RiEntityGetVariableBody(entity, 0xA00002u, &prim) != RI_OK || prim.type != RI_TYPE_GENERICPTR ||
            !prim.u.ptr)
            return BAD;
        // The entity's own geometry id replaces the 255. When it has none, 0 leads to a new id
        // further down.
        g = RiEntityGetVariableBody(entity, 0xA08005u, &id) == RI_OK ? id.u.n32 : 0;
        primitives = RiGenericReferenceCreate(prim.u.ptr);
        if (!primitives) return RI_ERR_NO_MEMORY;
        ownTemporary = true;
        if (e & 0x20u) {
            void *copy = RiGenericReferenceCopy((RtGenericReference *)primitives, copyPrimitive);
            // Only the wrapping node goes; the null callback leaves the entity's primitive alone.
            // From here the list holds a copy, which has to be destroyed with its node if the edit
            // fails.
            RiGenericReferenceDestroy((RtGenericReference *)primitives, nullptr);
            if (!copy) return RI_ERR_NO_MEMORY;
            primitives = copy;
            copied = true;
        }
    } else if (e & 0x40u) {
        // With 0x40 the data is a list of entities and neither geometry list is touched. Those in
        // the session's directory for type 10 are destroyed if 0x2 is set; the others are attached
        // to the session if 0x1 is set. Flags 0x43 do both.
        RtEntity *home = RiSessionDirectoryForType(r, 10, 0);
        RtStatus status = RI_OK;
        for (auto *n = (RtEntityRef *)a->data; n; n = n->next) {
            if (smEntityGone(n->entity)) continue;
            if (home && n->entity->parent == home) {
                if (e & 0x2u) status |= smEntityDestroy(n->entity, 0);
            } else if (e & 0x1u) {
                status |= RiEntitySetEntityBody(n->entity, r->entity, nullptr, attachFlags(n->entity, ATTACH_FLAGS));
            }
        }
        return status;
    } else if ((e & 0x10u) && primitives) {
        // The edit works on copies, so the caller's list and its primitives remain the caller's.
        primitives = RiGenericReferenceCopy((RtGenericReference *)primitives, copyPrimitive);
        if (!primitives) return RI_ERR_NO_MEMORY;
        ownTemporary = copied = true;
    }
    auto dropTemporary = [&]() {
        // Copied primitives die with the list, while borrowed ones lose only their nodes. Just the
        // failure paths call this: after a successful edit the list is not released here.
        if (ownTemporary) RiGenericReferenceDestroy((RtGenericReference *)primitives, copied ? destroyPrimitive : nullptr);
    };
    void **slot;
    RtNat32 *idSlot;
    if (e & 0x4u) {
        slot = &r->mainList;
        idSlot = &r->mainId;
        // Once the session owns the main list's geometry, later edits of that list also carry
        // 0x20, so 0x05 becomes 0x25. That keeps the ownership flag set further down in step with
        // the list.
        if ((r->flags & RI_SESSION_OWNS_GEOMETRY) && (e & 0x22u) != 0x22u) e |= 0x20u;
    } else if (e & 0x8u) {
        slot = &r->secondList;
        idSlot = &r->secondId;
        // Ownership is tracked for the main list only, so the bit is removed for the second: 0x29
        // becomes 0x09.
        e &= ~0x20u;
    } else {
        dropTemporary();
        return BAD;
    }
    void *before = *slot;
    RtInt32 changed = 0;
    // Only bits 0x1, 0x2 and 0x20 reach the edit; the others chose the data and the slot above. On
    // failure the id, the ownership flag and the bounds flag stay as they were.
    RtStatus s = RiPrimitiveListEdit((RtGenericReference **)slot, e & 0x23u, (RtGenericReference *)primitives,
                                     r->entity, &changed);
    if (s & RI_FAILED_BIT) {
        dropTemporary();
        return s;
    }
    // The id moves only when the edit reports a change, so an unchanged list keeps the id it is
    // known by.
    if (changed) *idSlot = g ? g : newGeometryId();
    if ((e & 0x4u) && *slot != before) {
        r->flags = (e & 0x20u) ? r->flags | RI_SESSION_OWNS_GEOMETRY : r->flags & ~RI_SESSION_OWNS_GEOMETRY;
        if (r->secondList) {
            // The second list goes when the main list is replaced. If it is also the current
            // primitive list, that setting is cleared first, or it would point at freed nodes. The
            // primitives themselves are not destroyed.
            if ((void *)RiPrimitiveListGet() == r->secondList) RiPrimitiveListSet(nullptr);
            RiGenericReferenceDestroy((RtGenericReference *)r->secondList, nullptr);
            r->secondList = nullptr;
        }
    }
    r->flags &= ~RI_SESSION_BOUNDS_VALID;
    return RI_OK;
}

// Whether the entity lies in the tree rooted at root.
bool within(RtEntity *e, RtEntity *root) {
    // The root counts as lying within itself. An entity whose chain of parents ends before
    // reaching the root does not.
    for (; !smEntityGone(e); e = e->parent)
        if (e == root) return true;
    return false;
}

// In the copy: every reference whose target lies in the archive, then every
// directory that has become empty.
void dropArchiveFromCopy(RtEntity *copy, RtEntity *archive) {
    RtEntityRef *list = childrenOf(copy, RI_ENTITY_MASK_ALL);
    for (RtEntityRef *n = list; n; n = n->next) {
        RtEntity *c = n->entity;
        if (smEntityGone(c)) continue;
        RtEntity *target = RiEntityResolveFull(c);
        // An entity that resolves to itself is no reference and is never removed by this test,
        // even if it lies in the archive. The loop walks a list taken beforehand, so children can
        // be destroyed on the way.
        if (target != c && within(target, archive)) {
            smEntityDestroy(c, DESTROY_QUIET);
            continue;
        }
        if (RiEntityGetTypeBody(c, nullptr) == 1) {
            dropArchiveFromCopy(c, archive);
            // The children are asked for again after the recursion, because it may have emptied
            // the directory. Hidden children count, so a directory that still holds one stays.
            RtEntityRef *left = childrenOf(c, RI_ENTITY_MASK_ALL);
            if (!left) smEntityDestroy(c, DESTROY_QUIET);
            RiEntityRefDestroyBody(left);
        }
    }
    RiEntityRefDestroyBody(list);
}

} // namespace

extern "C" {

// The argument must point to the structure that belongs to the action, since every handled case
// reads it directly. The library action reports RI_OK even when no directory could be had; the
// caller has to test the entity field. An action not handled here yields 2.
RtStatus smSessionAction(RtSessionData *r, RtNat32 action, void *argument) {
    switch (action) {
    case RI_SESSION_ACTION_SAVE: return save(r, *(RtNat32 *)argument);
    case RI_SESSION_ACTION_GEOMETRY_EDIT: return geometryEdit(r, (RtSessionGeometryEditArg *)argument);
    case RI_SESSION_ACTION_LINK_PRIMITIVES: return linkPrimitives(r, (RtSessionLinkArg *)argument);
    case RI_SESSION_ACTION_PREDEFINED: {
        auto *a = (RtSessionPredefinedArg *)argument;
        return predefinedArchive(r, a->add, a->archive);
    }
    case RI_SESSION_ACTION_LIBRARY: {
        auto *a = (RtSessionLibraryArg *)argument;
        a->entity = libraryDirectory(r, a->type);
        return RI_OK;
    }
    default: return 2;
    }
}

RtEntity *smSessionLibraryEntity(RtSessionData *r, RtNat32 type) {
    if (!r) return nullptr;
    // The table serves as a cache in front of the search in the pre-defined copy. A miss is not
    // stored, so a library that appears later is found by the next call.
    if (RtEntity *e = smSessionTableGet(&r->library, type)) return e;
    RtEntity *e = libraryIn(r->predefinedCopy, type);
    if (e) smSessionTableSet(&r->library, type, e);
    return e;
}

RtStatus RiSessionPredefinedArchiveChange(RtSessionPredefinedChange *change) {
    if (!change || !change->record || smEntityGone(change->archive)) return BAD;
    RtSessionData *r = change->record;
    RtEntity *archive = change->archive;
    SystemOwner system;
    RtEntity *oldCopy = r->predefinedCopy;
    RtEntity *replaced = nullptr;
    if (change->attach) {
        // An archive without type folders cannot be merged. The message goes out before the
        // destroy because it carries the archive's name and pointer.
        if (!RiEntityTypeFoldersCheck(archive)) {
            RiSesmanMessageSignatureSet(MSG_NO_TYPE_FOLDERS, "sp");
            RiSesmanNotify(r->entity, 2, (RtInt32)MSG_NO_TYPE_FOLDERS, nullptr, smEntityNameText(archive),
                           (void *)archive);
            smEntityDestroy(archive, 1);
            return BAD;
        }
        const RtEntityMask directories = RiEntityMaskFromType(1);
        if (r->flags & RI_SESSION_PREDEFINED_MERGED) {
            // The copy is already the session's own, so the archive is merged into it in place and
            // the record's pointer stays. Only the first merge has to build a new copy.
            if (!RiEntityMergeBody(r->predefinedCopy, archive, directories, 18)) return BAD;
        } else {
            // A fresh copy of the copy in place with the archive merged in;
            // without a copy, the archive's own directories make it.
            RtEntity *copy = smEntityGone(oldCopy) ? RiEntityCopyMasked(archive, directories, 0)
                                                   : RiEntityMergeBody(oldCopy, archive, directories, 22);
            if (!copy) return BAD;
            r->flags |= RI_SESSION_PREDEFINED_MERGED;
            if (!smEntityGone(oldCopy)) {
                const RtNat32 saved = r->flags & RI_SESSION_ATTACHING;
                r->flags |= RI_SESSION_ATTACHING;
                RiEntitySetEntityBody(oldCopy, nullptr, nullptr, RI_SET_ENTITY_DETACH);
                r->flags = (r->flags & ~RI_SESSION_ATTACHING) | saved;
                // The old copy is only detached here. The library table still points into it and
                // the messages below name those entities, so it must live until the table has been
                // rebuilt.
                replaced = oldCopy;
            }
            r->predefinedCopy = nullptr;
            if (attachPart(r, copy) & RI_FAILED_BIT) {
                smEntityDestroy(copy, DESTROY_QUIET);
                return BAD;
            }
            r->predefinedCopy = copy;
        }
    } else {
        if (!(r->flags & RI_SESSION_PREDEFINED_MERGED)) return BAD;
        bool others = false;
        RtEntityRef *left = childrenOf(r->predefinedArchives, RiEntityMaskFromType((RtInt32)ARCHIVE_TYPE));
        for (RtEntityRef *n = left; n; n = n->next)
            if (n->entity != archive) others = true;
        RiEntityRefDestroyBody(left);
        if (others) {
            dropArchiveFromCopy(r->predefinedCopy, archive);
        } else {
            RtEntity *directory = r->predefinedArchives;
            // The message is sent while the directory still exists. The field is then cleared
            // before the destroy, so the record never points at a destroyed directory.
            currentEntityMessage(r, RI_SESSION_VAR_PREDEFINED_DIR, directory, nullptr);
            r->predefinedArchives = nullptr;
            if (!smEntityGone(directory)) smEntityDestroy(directory, DESTROY_QUIET);
            if (!smEntityGone(oldCopy)) {
                RiEntitySetEntityBody(oldCopy, nullptr, nullptr, RI_SET_ENTITY_DETACH);
                replaced = oldCopy;
            }
            r->predefinedCopy = nullptr;
            r->flags &= ~RI_SESSION_PREDEFINED_MERGED;
            // No pre-defined archive entity is kept by this system yet, so no
            // fresh copy of it follows.
        }
    }
    // The library entities are looked up again in the copy now in place.
    RtEntityTable fresh{};
    if (smEntityTableCreate(&fresh) == RI_OK) {
        uintptr_t key = 0;
        void *value = nullptr;
        for (RtInt32 more = RiHashTableGetFirst(r->library.entries, &key, &value); more;
             more = RiHashTableGetNext(r->library.entries, &key, &value)) {
            // Each key of the old table is looked up anew, and listeners hear only of those whose
            // entity differs. A library missing from the new copy gives null.
            RtEntity *now = libraryIn(r->predefinedCopy, (RtNat32)key);
            RtEntity *before = smSessionTableGet(&r->library, (RtNat32)key);
            sm_sn_entity_table_set(&fresh, (RtNat32)key, now);
            currentEntityMessage(r, RI_SESSION_MSG_LIBRARY + (RtNat32)key, before, now);
        }
        sm_sn_entity_table_destroy(&r->library, 0, 0);
        // The structure is copied, so the record now owns the entries of the fresh table and the
        // local one must not be destroyed.
        r->library = fresh;
    }
    if (replaced) smEntityDestroy(replaced, DESTROY_QUIET);
    return 0x8000000u;
}

// Takes the primitive out of the second list only; the main list is not touched. A null session
// means every listed session, with the statuses gathered, while an entity that is no session is
// refused.
RtStatus RiSessionRemovePrimitive(RtEntity *session, void *primitive) {
    RtStatus status = RI_OK;
    auto removeFrom = [&](RtSessionData *r) {
        if (!r || !r->secondList) return;
        // The matching takes a list: the primitive goes in a one-node list.
        RtGenericReference *one = RiGenericReferenceCreate(primitive);
        if (!one) {
            status |= RI_ERR_NO_MEMORY;
            return;
        }
        status |= RiPrimitiveListRemoveMatching((RtGenericReference **)&r->secondList, one, nullptr);
        // The null callback frees the one-node list and leaves the primitive itself alive.
        RiGenericReferenceDestroy(one, nullptr);
    };
    if (session) {
        RtSessionData *r = RiSesmanIsSession(session) ? RiSessionGetData(session) : nullptr;
        if (!r) return BAD;
        removeFrom(r);
        return status;
    }
    if (!smSessionArea.sessions) return RI_OK;
    for (RtEntity *s = smSessionArea.sessions->first; s; s = s->next) removeFrom(RiSessionGetData(s));
    return status;
}

void *RiSessionGetPrimitives(RtSessionData *r, RtNat32 type) {
    RtEntity *d = RiSessionDirectoryForType(r, type, 0);
    if (!d) return nullptr;
    // These flags replace the default of childrenOf, so hidden children are not requested here.
    RtEntityRef *children = childrenOf(d, RiEntityMaskFromType((RtInt32)type), RI_CHILDREN_SKIP_EXCLUDED);
    RtGenericReference *list = nullptr;
    for (RtEntityRef *n = children; n; n = n->next) {
        RtData prim{};
        if (RiEntityGetVariableBody(n->entity, 78u, &prim) != RI_OK || prim.type != RI_TYPE_GENERICPTR || !prim.u.ptr)
            continue;
        // The nodes hold the pointers the entities gave, without a copy made here. An entity
        // without a primitive, or whose node cannot be allocated, is passed over, so the result
        // may be shorter than the directory, or null.
        if (RtGenericReference *node = RiGenericReferenceCreate(prim.u.ptr)) list = RiGenericReferenceAppend(list, node);
    }
    RiEntityRefDestroyBody(children);
    return list;
}

RtInt32 RiEntityUpdateStampCheck(RtEntityStampRecord *record, RtInt32 *result) {
    RtInt32 answer = 0;
    if (record) {
        // Answers 1 for a first sighting, 2 for a later change and 0 for nothing new. A record at
        // 0 with an entity at 7 gives 1 and stores 7; at 9 it gives 2, and asked again, 0. Without
        // an entity the stamp counts as 1, so a fresh record reports once.
        const RtNat32 a = record->entity ? RiEntityUpdateBody(record->entity, 0, nullptr) : 1u;
        if (record->stamp < a) {
            answer = record->stamp ? 2 : 1;
            record->stamp = a;
        } else if (a == 0) {
            // An entity stamp of 0 is reported on every call, because the record's stamp is not
            // updated here: a record at 5 answers 2 each time and stays at 5.
            answer = record->stamp ? 2 : 1;
        }
    }
    if (result) *result = answer;
    return answer ? 1 : 0;
}

} // extern "C"
