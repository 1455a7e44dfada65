// Archive entities and the open-archive list. An archive is a file that
// holds one entity tree; each open archive has one list node, which every
// archive entity pointing at it shares as its instance. Resolving an
// archive entity loads the root from the file on first use; setting a
// variable inside the tree marks the archive modified, and saving writes a
// modified archive back to its file.

#include <stdio.h>
#include <string.h>

#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "quarn/risysjournal.h"
#include "risystem/safefile.h"
#include "risesman/scene/smarch.h"
#include "risesman/core/smgate.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smint.h"
#include "risesman/tree/smvars.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
// Besides refusing an unknown id, this value reports a load that gave no root and a relocation for
// which either file name is missing, so a caller wanting success must compare with RI_OK.
constexpr RtStatus NOT_HANDLED = 2;
constexpr RtStatus NO_NAME = 0x20000402u;
constexpr RtStatus READ_DROPPED = 0x20000002u;
constexpr RtNat32 SESMAN_DATA_TYPE = 0x170002u;
constexpr RtNat32 CALL_CHECK = 0x10000u;
constexpr RtNat32 CALL_OWNER = 0x20000u;
constexpr RtNat32 CALL_JOURNAL = 0x40000u;
// Callers combine these bits with the variable or action id. The mask clears bits 16 to 19, so it
// strips 0x80000 as well as the three flags named above, and leaves the plain id to compare.
constexpr RtNat32 CALL_FLAGS = 0xF0000u;
constexpr RtNat32 DESTROY_FLAG = 1u;
constexpr RtNat32 CLOSING_ACCESS_FLAGS = 0x403FFu;
constexpr RtNat32 MANAGER_USER = 2u;
// Generic variables of the root that archive variables pass on.
constexpr RtNat32 ROOT_VAR_31 = 31u;
constexpr RtNat32 ROOT_VAR_801E = 0x801Eu;
// Modes of the application file open.
constexpr RtNat32 OPEN_WRITE = 0x8u;
constexpr RtNat32 OPEN_WRITE_EXISTING = 0x9u;
constexpr RtNat32 OPEN_SEARCH = 0x30001u;
constexpr RtNat32 OPEN_SEARCH_ASK = 0x30801u;
constexpr RtNat32 OPEN_READ_WRITE = 0x40Du;
constexpr RtNat32 OPEN_READ_ONLY = 0x404u;
// Messages to the user.
constexpr RtInt32 MSG_RELOCATE = 112;
constexpr RtInt32 MSG_WRITTEN = 118;
constexpr RtInt32 MSG_WRITE_FAILED = 119;
constexpr RtInt32 MSG_READ_ONLY = 120;

// Without a session manager state, callers get a blank area that is reset on each call. Its null
// pool and head lead them into their "no pool" and "not found" exits, and nothing written to it
// lasts until the next call.
RtSmArchiveState &area() {
    static RtSmArchiveState none;
    if (smState) return smState->archives;
    none = RtSmArchiveState{};
    return none;
}

const RtGStringFunctions *str() { return RiGStringCurrent(); }

bool empty(const void *text) { return !text || str()->isEmpty(text); }
// Two null texts do not count as equal. A node without an original name or file name therefore
// cannot match through the absent one.
bool same(const void *a, const void *b) { return a && b && str()->equal(a, b); }

void freeText(void *&text) {
    if (text) str()->free(text);
    text = nullptr;
}

// The name an entity gives through its generic name variable (a new text),
// or null.
void *entityName(RtEntity *e) {
    if (smEntityGone(e)) return nullptr;
    RtData value{};
    if (RiEntityGetVariableBody(e, RI_VAR_NAME, &value) != RI_OK || value.type != RI_TYPE_STRING) return nullptr;
    // An empty name is freed here and becomes null, so callers need just one test for "no name".
    if (value.u.str && str()->isEmpty(value.u.str)) {
        str()->free(value.u.str);
        return nullptr;
    }
    return value.u.str;
}

// The name stored in an archive file (a new text), read without loading
// the tree; null when the file cannot give it.
void *fileStoredName(const void *file) {
    if (empty(file)) return nullptr;
    RtData value{};
    if (RiEntityFileGetVariable(file, nullptr, RI_VAR_NAME, &value) != RI_OK || value.type != RI_TYPE_STRING)
        return nullptr;
    if (value.u.str && str()->isEmpty(value.u.str)) {
        str()->free(value.u.str);
        return nullptr;
    }
    return value.u.str;
}

// The root pointer can outlive its entity, so both tests are needed. A node whose root was
// destroyed elsewhere counts as not loaded and may be loaded again.
bool loaded(const RtArchiveRecord *n) { return n->root && !smEntityGone(n->root); }

// This compares pointers, not characters. A node named after its file holds one allocation in both
// fields, and code that frees or replaces either field must check this first or the text is freed
// twice. Two equal but separate texts are not shared.
bool fileShared(const RtArchiveRecord *n) { return n->fileName && n->fileName == n->name; }

// Replaces the file name (null for none), keeping the name when the two
// were one text.
void setFileName(RtArchiveRecord *n, void *file) {
    // The node takes over the new text. A shared text is just dropped from this field, because the
    // name still uses it and remains its owner.
    if (fileShared(n)) n->fileName = nullptr;
    else freeText(n->fileName);
    n->fileName = file;
}

// The head moves only when the node really is the head, so calling this for a node that is in no
// list leaves the list alone.
void unlink(RtArchiveRecord *n) {
    RtSmArchiveState &a = area();
    if (n->previous) n->previous->next = n->next;
    else if (a.head == n) a.head = n->next;
    if (n->next) n->next->previous = n->previous;
    n->previous = n->next = nullptr;
}

RtArchiveRecord *nodeOfRoot(RtEntity *e) {
    // Nodes that are not loaded have a null root, so without this test a null entity would match
    // the first of them.
    if (!e) return nullptr;
    for (RtArchiveRecord *n = area().head; n; n = n->next)
        if (n->root == e) return n;
    return nullptr;
}

// The root is destroyed with the access checks granting everything, once
// it has no parent (a root attached elsewhere belongs to that tree).
void destroyRoot(RtArchiveRecord *n, RtNat32 flags) {
    RtEntity *root = n->root;
    // The node lets go of the root before the destroy starts, so code running during the destroy
    // no longer finds this node through nodeOfRoot.
    n->root = nullptr;
    n->flags &= ~RI_ARCHIVE_MODIFIED;
    // A root that is already gone, or that hangs under a living parent, is left as it is. The node
    // has still dropped it and its modified mark, so unsaved changes no longer belong to this
    // archive.
    if (smEntityGone(root) || !smEntityGone(root->parent)) return;
    RtNat32 &word = smState->application.accessFlags;
    // The access word belongs to the whole application, so the old value is saved and put back
    // straight after the destroy. An early return added between the two would leave the widened
    // access in force.
    const RtNat32 saved = word;
    word = CLOSING_ACCESS_FLAGS;
    n->flags &= ~RI_ARCHIVE_READ_ONLY;
    smEntityDestroy(root, flags);
    word = saved;
}

// Frees everything of a node that nobody holds any more.
void nodeFree(RtArchiveRecord *n, RtNat32 destroyFlags) {
    // The root goes first, while the node's texts still exist. Then a shared file name is cleared
    // without freeing, so that the one text is freed once, through the name.
    if (loaded(n)) destroyRoot(n, destroyFlags);
    n->root = nullptr;
    if (fileShared(n)) n->fileName = nullptr;
    freeText(n->fileName);
    freeText(n->name);
    freeText(n->originalName);
    freeText(n->ownFile);
    RtArchiveElement *none = nullptr;
    RiSesmanElementSlotAccess(&n->element, &none, 1);
    // During terminate the loop has already taken the list and read the next pointer, so the links
    // are not touched. Otherwise the node must leave the list before its memory returns to the
    // pool.
    if (!area().listTaken) unlink(n);
    if (area().pool) RiFreeListDeallocate(area().pool, n);
}

// One holder lets the node go.
void release(RtArchiveRecord *n, RtNat32 destroyFlags) {
    if (!n || !area().pool) return;
    if (area().listTaken) {
        // While terminate runs, -1 marks the node whose turn it is. Destroying one archive's tree
        // may release a node that another archive entity holds; that node still has its ordinary
        // count, so it is left for the loop. Setting 0 before the free makes a nested release of
        // the same node return here.
        if (n->referenceCount != -1) return;
        n->referenceCount = 0;
    } else {
        // With two holders the count goes from 2 to 1 and the node stays; the next release takes
        // it to 0 and frees it. Each place that stores a node pointer in an entity must have
        // counted a holder for it.
        if (--n->referenceCount > 0) return;
    }
    nodeFree(n, destroyFlags);
}

// Returns the user's reply, which callers compare with RI_REPLY_YES. The messages are declared
// with two string arguments, so a missing text is replaced by a standard one.
RtInt32 ask(RtInt32 message, const void *first, const void *second) {
    return RiSesmanNotify(nullptr, 4, message, nullptr, first ? first : RiGStringStandard(6),
                          second ? second : RiGStringStandard(6));
}

void tell(RtNat32 kind, RtInt32 message, const RtArchiveRecord *n) {
    RiSesmanNotify(nullptr, kind, message, nullptr, n->name ? n->name : RiGStringStandard(6),
                   n->fileName ? n->fileName : RiGStringStandard(6));
}

// Opens the archive's file: for writing when the archive is new or loaded,
// else found along the search lists and opened for reading and writing, or
// read-only when that is refused. *path gets a copy of the path opened.
FILE *fileOpen(RtArchiveRecord *n, bool asking, void **path) {
    *path = nullptr;
    if (empty(n->fileName)) return nullptr;
    void *found = nullptr;
    FILE *f = nullptr;
    RtNat32 result = 0;
    // This is the write path. RiArchiveWriteBack arrives here with its root loaded, while
    // RiArchiveLoad drops the root before it opens the file. A new archive uses the plain write
    // mode, any other the mode for an existing file.
    if (n->flags & RI_ARCHIVE_NEW || loaded(n)) {
        const RtNat32 mode = (n->flags & RI_ARCHIVE_NEW) ? OPEN_WRITE : OPEN_WRITE_EXISTING;
        if (RI_STATUS_FAILED(RiApplicationFileOpen(n->fileName, mode, &found, &f, &result)) || !f) return nullptr;
        *path = str()->duplicate(found ? found : n->fileName);
        return f;
    }
    // The first call passes no file pointer and just finds the path. The opens that follow use
    // that exact path, so they cannot settle on a different file along the search lists.
    if (RI_STATUS_FAILED(RiApplicationFileOpen(n->fileName, asking ? OPEN_SEARCH_ASK : OPEN_SEARCH, &found,
                                               nullptr, &result)) ||
        !found)
        return nullptr;
    // The path is copied because the opens below reuse the same variable for their own result.
    void *where = str()->duplicate(found);
    if (!where) return nullptr;
    if (RI_STATUS_FAILED(RiApplicationFileOpen(where, OPEN_READ_WRITE, &found, &f, nullptr)) || !f) {
        f = nullptr;
        if (RI_STATUS_FAILED(RiApplicationFileOpen(where, OPEN_READ_ONLY, &found, &f, nullptr)) || !f) {
            str()->free(where);
            return nullptr;
        }
        // Remembered so that RiArchiveWriteBack asks the user before it tries to write this
        // archive.
        n->flags |= RI_ARCHIVE_READ_ONLY;
    }
    // A file found by searching replaces the node's file name, so a later write goes to the file
    // that was read. A predefined one keeps the name as given. If the copy fails, the old name
    // stays and the open still succeeds.
    if ((result & RI_APPFILE_FOUND) && !(result & RI_APPFILE_FOUND_PREDEFINED)) {
        if (void *copy = str()->duplicate(where)) setFileName(n, copy);
    }
    *path = where;
    return f;
}

// Remembers the file this node itself opened or wrote.
void ownFileSet(RtArchiveRecord *n, void *path) {
    // The node takes over the path. The delete action removes the file named here, so set it only
    // for a file that this node opened or wrote.
    freeText(n->ownFile);
    n->ownFile = path;
}

RtStatus closeFile(FILE *f, void *path) {
    RtStatus status = RiApplicationFileClose(f, path);
    return status;
}

} // namespace

extern "C" {

// ---- The list ------------------------------------------------------------------------

RtArchiveRecord *RiArchiveRecordCreate(const void *name, const void *fileName, RtEntity *root) {
    RtSmArchiveState &a = area();
    // A node needs a name that is not empty, since the list is searched by text; the file name may
    // be null.
    if (!a.pool || empty(name)) return nullptr;
    auto *n = (RtArchiveRecord *)RiFreeListAllocate(a.pool);
    if (!n) return nullptr;
    memset(n, 0, sizeof *n);
    n->name = str()->duplicate(name);
    // Passing the same pointer for both arguments asks for one shared text. Passing two equal but
    // separate texts gives two allocations.
    if (fileName && fileName == name) n->fileName = n->name;
    else if (fileName) n->fileName = str()->duplicate(fileName);
    if (!n->name || (fileName && !n->fileName)) {
        if (!fileShared(n)) freeText(n->fileName);
        n->fileName = nullptr;
        freeText(n->name);
        RiFreeListDeallocate(a.pool, n);
        return nullptr;
    }
    n->root = root;
    // The one holder counted here belongs to the caller, who must hand it to an entity or release
    // it.
    n->referenceCount = 1;
    // A node made around an existing root has no file contents yet, so it starts as new and
    // modified and the first save writes it. Without a root the flags are clear and the tree comes
    // from the file on first use.
    n->flags = root ? (RI_ARCHIVE_NEW | RI_ARCHIVE_MODIFIED) : 0u;
    // New nodes go to the front, so when several match a text, the newest is found first.
    n->next = a.head;
    if (a.head) a.head->previous = n;
    a.head = n;
    return n;
}

// The text may be a file name, the current name or the name before an unsaved rename. A shared
// file name is skipped because the name comparison covers it.
RtArchiveRecord *RiArchiveRecordMatch(const void *text) {
    if (empty(text)) return nullptr;
    for (RtArchiveRecord *n = area().head; n; n = n->next) {
        if (!fileShared(n) && same(n->fileName, text)) return n;
        if (same(n->name, text) || same(n->originalName, text)) return n;
    }
    return nullptr;
}

RtStatus RiArchiveRelocate(RtArchiveRecord *n, const void *fileName) {
    if (!n || empty(n->fileName) || empty(fileName)) return NOT_HANDLED;
    if (same(n->fileName, fileName)) return RI_OK;
    // A refusal also returns RI_OK: the node stays with its old file, and the caller goes on to
    // share it as it is.
    if (ask(MSG_RELOCATE, n->fileName, fileName) != RI_REPLY_YES) return RI_OK;
    if (loaded(n)) {
        // Changes are written to the old file before the tree is dropped. If that write fails, the
        // node keeps its tree and its file name.
        RtStatus status = RiArchiveWriteBack(n);
        if (RI_STATUS_FAILED(status)) return status;
        RtEntity *root = n->root;
        n->root = nullptr;
        // A root attached under a living parent is not destroyed, just detached from the node,
        // because it belongs to that other tree.
        if (smEntityGone(root->parent)) {
            status = smEntityDestroy(root, DESTROY_FLAG);
            if (RI_STATUS_FAILED(status)) {
                // The destroy failed, so the root goes back into the node, which stays loaded from
                // its old file.
                n->root = root;
                return status;
            }
        }
        n->flags &= ~RI_ARCHIVE_MODIFIED;
    }
    void *copy = str()->duplicate(fileName);
    if (!copy) return RI_ERR_NO_MEMORY;
    const bool shared = fileShared(n);
    // With one text for both fields, the name has to follow the file; otherwise a separately given
    // name is kept. For example, a node with the shared name "a" relocated to "b" is then called
    // "b".
    if (shared) {
        freeText(n->name);
        n->name = copy;
        n->fileName = copy;
    } else {
        freeText(n->fileName);
        n->fileName = copy;
    }
    // The node now stands for another file.
    freeText(n->ownFile);
    return RI_OK;
}

RtStatus RiArchiveLoad(RtArchiveRecord *n, RtInt32 asking) {
    if (!n) return BAD;
    // A failed load is remembered in the node, so later calls return here without searching for
    // the file or asking the user again.
    if (n->flags & RI_ARCHIVE_LOAD_FAILED) return NOT_HANDLED;
    // Callers load when the root is missing or gone, so this mostly clears a stale pointer. If the
    // root is still alive, its unsaved changes are dropped.
    if (n->root) destroyRoot(n, DESTROY_FLAG);
    void *path = nullptr;
    FILE *f = fileOpen(n, asking != 0, &path);
    RtEntity *root = nullptr;
    if (f) {
        root = RiEntityRestoreBody(n->fileName, f, 0, n->flags & RI_ARCHIVE_RESTORE_OPTION);
        closeFile(f, path);
    }
    // With no usable root the path is freed here; on success it passes to the node. The file is
    // already closed in both cases.
    if (smEntityGone(root)) {
        freeText(path);
        n->flags |= RI_ARCHIVE_LOAD_FAILED;
        return NOT_HANDLED;
    }
    ownFileSet(n, path);
    n->root = root;
    n->flags &= ~RI_ARCHIVE_NEW;
    RtData owner{};
    if (RiEntityGetVariableBody(root, RI_VAR_OWNER_USER, &owner) == RI_OK && owner.u.n32 == MANAGER_USER)
        n->flags |= RI_ARCHIVE_MANAGER_OWNED;
    return RI_OK;
}

RtStatus RiArchiveWriteBack(RtArchiveRecord *n) {
    if (!n) return BAD;
    // An unmodified archive counts as saved, so callers may call this without testing the flag
    // first.
    if (!(n->flags & RI_ARCHIVE_MODIFIED)) return RI_OK;
    if (!loaded(n)) return BAD;
    // For an archive that could only be opened for reading, any reply other than yes stops the
    // save, and the archive stays modified.
    if ((n->flags & RI_ARCHIVE_READ_ONLY) && ask(MSG_READ_ONLY, n->name, n->fileName) != RI_REPLY_YES) return BAD;
    void *path = nullptr;
    // An archive without a file name fails here, because fileOpen has nothing to open. That is the
    // state of one made from a root alone until a file name is set.
    FILE *f = fileOpen(n, true, &path);
    if (!f) return BAD;
    RtStatus status = RiEntityWriteBody(n->root, f, nullptr, 0);
    if (RI_STATUS_FAILED(status)) {
        RiSysSafeFileAbandon(f); // the archive's file keeps its old contents
        closeFile(f, path);
        freeText(path);
        tell(3, MSG_WRITE_FAILED, n);
        return status;
    }
    tell(1, MSG_WRITTEN, n);
    // After a successful write the earlier name is dropped, so RiArchiveRecordMatch finds the node
    // by its current name and its file name.
    freeText(n->originalName);
    n->flags &= ~(RI_ARCHIVE_MODIFIED | RI_ARCHIVE_NEW);
    status = closeFile(f, path);
    // The written file now counts as the node's own, which lets the delete action remove it.
    ownFileSet(n, path);
    return RI_STATUS_FAILED(status) ? status : RI_OK;
}

// Loads with asking turned on, so the user may be involved in finding the file. The returned root
// still belongs to the node, and no holder is counted for the caller.
RtEntity *RiArchiveFind(const void *name) {
    RtArchiveRecord *n = RiArchiveRecordMatch(name);
    if (!n) return nullptr;
    // Reaching an archive by name only loads it; nothing is written.
    if (!loaded(n) && RiArchiveLoad(n, 1) != RI_OK) return nullptr;
    return n->root;
}

RtInt32 RiArchiveIsRoot(RtEntity *entity) { return entity && nodeOfRoot(entity) ? 1 : 0; }

const void *RiArchiveRootGetName(RtEntity *entity) {
    RtArchiveRecord *n = nodeOfRoot(entity);
    // This is the node's own text, not a copy: the caller must not free it, and a rename or the
    // end of the node makes it invalid.
    return n ? n->name : nullptr;
}

RtNat32 RiArchiveRootGetFlags(RtEntity *entity) {
    RtArchiveRecord *n = nodeOfRoot(entity);
    return n ? (n->flags & RI_ARCHIVE_VISIBLE_FLAGS) : 0u;
}

RtStatus RiArchiveRootSetModified(RtEntity *entity) {
    // The entity must be the root itself; one deeper in the tree is not found and gives
    // RI_ERR_BAD_ARG.
    RtArchiveRecord *n = nodeOfRoot(entity);
    if (!n) return BAD;
    n->flags |= RI_ARCHIVE_MODIFIED;
    return RI_OK;
}

} // extern "C"

namespace {

RtArchiveRecord *nodeOf(RtEntity *e) {
    // The class is compared before the instance is cast, because other classes keep other data
    // there. The last test stops an entity without a class from matching while no archive class
    // exists.
    if (smEntityGone(e) || e->body->entityClass != area().archiveClass || !area().archiveClass) return nullptr;
    return (RtArchiveRecord *)e->body->instance;
}

} // namespace

extern "C" RtStatus RiArchiveEntityForgetFile(RtEntity *archive) {
    RtArchiveRecord *n = nodeOf(archive);
    if (!n) return BAD;
    // The tree is loaded before the file name goes, because without that name there is no way to
    // find the file later.
    if (!loaded(n)) {
        const RtStatus status = RiArchiveLoad(n, 0);
        if (RI_STATUS_FAILED(status)) return status;
    }
    setFileName(n, nullptr);
    // Clearing this as well keeps the delete action from removing the forgotten file.
    freeText(n->ownFile);
    return RI_OK;
}

namespace {

// ---- Class callbacks -----------------------------------------------------------------

RtStatus cbDestroy(RtEntity *, void *instance, RtNat32 flags) {
    // After terminate the node is gone with the list; nothing is left to do.
    if (instance && area().pool) release((RtArchiveRecord *)instance, flags);
    return RI_OK;
}

RtStatus cbCopy(RtEntity *, void *instance, RtEntity *, RtNat32, void **newInstance) {
    if (!newInstance) return BAD;
    auto *n = (RtArchiveRecord *)instance;
    *newInstance = n;
    // The copy shares the node instead of duplicating it, so a rename, a new file name or a change
    // in the tree shows through both entities. The extra holder keeps the node alive until both
    // are destroyed.
    if (n && area().pool) n->referenceCount++;
    return RI_OK;
}

RtEntity *cbResolve(RtEntity *, void *instance) {
    auto *n = (RtArchiveRecord *)instance;
    if (!n || !area().pool) return nullptr;
    // Resolving loads with asking turned off, unlike RiArchiveFind.
    if (!loaded(n) && RiArchiveLoad(n, 0) != RI_OK) return nullptr;
    return n->root;
}

RtStatus rename(RtArchiveRecord *n, const void *text) {
    void *name = nullptr;
    // An empty text means "use the name the archive itself carries", taken from the loaded root or
    // else read from the file. If neither gives one, the old name stays.
    if (!empty(text)) {
        name = str()->duplicate(text);
        if (!name) return RI_ERR_NO_MEMORY;
    } else {
        name = loaded(n) ? entityName(n->root) : fileStoredName(n->fileName);
        if (!name) return NO_NAME;
    }
    // Just the first rename since the last write keeps the old name. Renaming "a" to "b" and then
    // to "c" leaves "a" as the original, so the node is found as "a" or "c" but not as "b". A new
    // archive, or one without a file, needs no such name.
    if (!n->originalName && n->fileName && !(n->flags & RI_ARCHIVE_NEW)) {
        n->originalName = str()->duplicate(n->name);
        if (!n->originalName) {
            str()->free(name);
            return RI_ERR_NO_MEMORY;
        }
    }
    // When the texts are shared, the old one is not freed: the file name keeps it and becomes its
    // sole owner. Setting the name thus ends the sharing.
    if (!fileShared(n)) freeText(n->name);
    n->name = name;
    return RI_OK;
}

// Forwards an archive variable to a generic variable of the root, loading the tree first if
// needed, so even a read can open the file.
RtStatus passToRoot(RtArchiveRecord *n, RtNat32 rootId, RtData *value, bool set) {
    if (!loaded(n) && RiArchiveLoad(n, 0) != RI_OK) return BAD;
    return set ? RiEntitySetVariableBody(n->root, rootId, value) : RiEntityGetVariableBody(n->root, rootId, value);
}

bool knownVariable(RtNat32 plain) {
    return plain == RI_ARCHIVE_VAR_ROOT_31 || plain == RI_ARCHIVE_VAR_NAME || plain == RI_ARCHIVE_VAR_FILE_NAME ||
           plain == RI_ARCHIVE_VAR_ROOT_801E || plain == RI_ARCHIVE_VAR_FLAGS;
}

RtType variableType(RtNat32 plain) {
    switch (plain) {
    case RI_ARCHIVE_VAR_ROOT_31: return RI_TYPE_GENERICPTR;
    case RI_ARCHIVE_VAR_FLAGS: return RI_TYPE_BITFIELD;
    default: return RI_TYPE_STRING;
    }
}

RtStatus cbSetVariable(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    const RtNat32 plain = id & ~CALL_FLAGS;
    // The variable passed on as 31 can be read but not set, so a set is refused as if the id were
    // unknown.
    if (!knownVariable(plain) || plain == RI_ARCHIVE_VAR_ROOT_31) return NOT_HANDLED;
    auto *n = (RtArchiveRecord *)instance;
    // The type is tested before the check flag, so a call that just asks whether a set would work
    // also needs a value of the right type.
    if (!value || value->type != variableType(plain)) return BAD;
    if (id & CALL_CHECK) return RI_OK;
    if (!n || !area().pool) return BAD;
    switch (plain) {
    case RI_ARCHIVE_VAR_NAME: return rename(n, value->u.str);
    case RI_ARCHIVE_VAR_FILE_NAME: {
        if (empty(value->u.str)) return BAD;
        void *copy = str()->duplicate(value->u.str);
        if (!copy) return RI_ERR_NO_MEMORY;
        // The name must not be freed here even when it was the same text as the file name;
        // setFileName sees to that. The loaded tree stays, so a later save writes it to the new
        // file.
        setFileName(n, copy);
        freeText(n->originalName);
        // The node no longer stands for the file it opened.
        freeText(n->ownFile);
        return RI_OK;
    }
    case RI_ARCHIVE_VAR_ROOT_801E: return passToRoot(n, ROOT_VAR_801E, value, true);
    default:
        // Bits outside the visible mask keep their value, so a caller cannot change the node's
        // internal state through this variable.
        n->flags = (n->flags & ~RI_ARCHIVE_VISIBLE_FLAGS) | (value->u.n32 & RI_ARCHIVE_VISIBLE_FLAGS);
        return RI_OK;
    }
}

RtStatus cbGetVariable(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    const RtNat32 plain = id & ~CALL_FLAGS;
    if (!knownVariable(plain)) return NOT_HANDLED;
    // A check call is answered before the value is looked at, so it may pass null, unlike a check
    // in cbSetVariable.
    if (id & CALL_CHECK) return RI_OK;
    auto *n = (RtArchiveRecord *)instance;
    if (!value || !n || !area().pool) return BAD;
    switch (plain) {
    case RI_ARCHIVE_VAR_ROOT_31: return passToRoot(n, ROOT_VAR_31, value, false);
    case RI_ARCHIVE_VAR_ROOT_801E: return passToRoot(n, ROOT_VAR_801E, value, false);
    case RI_ARCHIVE_VAR_FLAGS:
        memset(value, 0, sizeof *value);
        value->type = RI_TYPE_BITFIELD;
        value->u.n32 = n->flags & RI_ARCHIVE_VISIBLE_FLAGS;
        return RI_OK;
    default: {
        const void *text = plain == RI_ARCHIVE_VAR_NAME ? n->name : n->fileName;
        memset(value, 0, sizeof *value);
        value->type = RI_TYPE_STRING;
        // The caller gets its own copy and must free it. An absent text gives a null string with
        // RI_OK; a null string from a failed copy gives the memory error.
        value->u.str = text ? (char *)str()->duplicate(text) : nullptr;
        return text && !value->u.str ? RI_ERR_NO_MEMORY : RI_OK;
    }
    }
}

RtStatus cbAction(RtEntity *entity, void *instance, RtNat32 action, va_list) {
    if ((action & ~CALL_FLAGS) != RI_ARCHIVE_ACTION_DELETE) return NOT_HANDLED;
    if (action & CALL_JOURNAL) RiJournalEnd();
    if (action & CALL_OWNER) return NOT_HANDLED;
    if (action & CALL_CHECK) return RI_OK;
    auto *n = (RtArchiveRecord *)instance;
    if (!n || !area().pool) return BAD;
    // Only the file that this archive itself opened or wrote is removed;
    // a file name set from elsewhere is never deleted.
    void *file = (n->referenceCount == 1 && n->ownFile) ? str()->duplicate(n->ownFile) : nullptr;
    // The path was copied first because this destroy can release the last holder, and nodeFree
    // then frees ownFile with the node. While another entity still holds the node, the copy is
    // null and the file stays on disk.
    RtStatus status = smEntityDestroy(entity, DESTROY_FLAG);
    if (RI_STATUS_FAILED(status)) {
        freeText(file);
        return status;
    }
    if (file) {
        const char *path = (const char *)RiGStringConvert(file, RI_GSTRING_CURRENT, RI_GSTRING_UTF8);
        // The entity is already destroyed at this point, so an error here means that just the file
        // could not be removed.
        if (!path || remove(path) != 0) status = BAD;
        freeText(file);
    }
    return status;
}

// ---- Stored forms --------------------------------------------------------------------

// The node that a read entity stands for: an open node of that name (moved
// to the read file when it is elsewhere) with one holder more, or a new
// node without a root. Takes the texts; null when none can be had.
RtArchiveRecord *nodeForRead(void *name, void *file) {
    RtArchiveRecord *n = RiArchiveRecordMatch(name);
    RtArchiveRecord *made = nullptr;
    if (n) {
        // The read adds a holder to the open node even when the user refused the move, since that
        // also returns RI_OK. A node without a file name cannot be relocated, so the read then
        // gets null.
        if (RiArchiveRelocate(n, file ? file : name) == RI_OK) {
            n->referenceCount++;
            made = n;
        }
    } else {
        // Without a file the name is the file, one text for both.
        made = RiArchiveRecordCreate(name, file ? file : name, nullptr);
    }
    // The texts are freed last because the calls above make their own copies, and the name may
    // have stood in for the file.
    if (file) str()->free(file);
    str()->free(name);
    return made;
}

RtStatus cbWrite(RtEntity *, void *instance, RtObjectStream *stream) {
    auto *n = (RtArchiveRecord *)instance;
    if (!n || !stream) return BAD;
    if (!RiEntityIOVersionCheck(1, 0)) return BAD;
    // From version 8 the name comes first and then the file, with null for a shared text so that
    // the reader rebuilds the sharing. Older versions store the file name alone. Keep this order
    // in step with cbRead.
    if (RiEntityIOVersionCheck(8, 0)) {
        RtStatus status = RiGStringWrite(n->name, stream);
        return status | RiGStringWrite(fileShared(n) ? nullptr : n->fileName, stream);
    }
    return RiGStringWrite(n->fileName, stream);
}

RtStatus cbRead(RtEntity *, RtObjectStream *stream, void **instance) {
    if (!instance) return BAD;
    *instance = nullptr;
    if (!stream) return BAD;
    const RtNat32 version = RiDataObjectGetVersion(stream, SESMAN_DATA_TYPE);
    void *name = nullptr, *file = nullptr;
    RtStatus status = RiGStringRead(stream, version >= 8 ? &name : &file);
    if (!RI_STATUS_FAILED(status) && version >= 8) status = RiGStringRead(stream, &file);
    if (RI_STATUS_FAILED(status)) {
        freeText(name);
        freeText(file);
        return status;
    }
    // Older data has no name, so it is read from the archive file itself. If that file cannot be
    // read, the entity is dropped.
    if (version < 8) name = fileStoredName(file);
    // An empty file text becomes null, which tells nodeForRead to use the name for both.
    if (empty(file)) freeText(file);
    if (empty(name)) {
        freeText(name);
        freeText(file);
        return READ_DROPPED;
    }
    // nodeForRead frees both texts whatever the outcome, so they must not be used after this call.
    // The holder it counted passes to the entity through the instance.
    RtArchiveRecord *n = nodeForRead(name, file);
    if (!n) return READ_DROPPED;
    *instance = n;
    return RI_OK;
}

constexpr RtStatus ARCHIVE_FAILED = 2;

RtStatus archiveWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *n = (RtArchiveRecord *)object;
    if (!n || !table) return BAD;
    RtStatus status = RiGStringElementSet(n->name, table, 1);
    // Unlike cbWrite, this stores the file name even when it is the same text as the name. Reading
    // it back into a new node therefore gives two separate texts.
    if (n->fileName) status |= RiGStringElementSet(n->fileName, table, 2);
    if (RI_STATUS_FAILED(status)) return status;
    return RiSMAElementWriteAttributes(writer, RI_ARCHIVE_IO_TAG, table);
}

RtStatus archiveEnd(RtArchiveElement *element, RtStatus) {
    void *name = nullptr, *file = nullptr;
    RtStatus status = RiGStringElementGet(element, 1, &name);
    if (status == RI_OK) status = RiGStringElementGet(element, 2, &file);
    if (status != RI_OK || empty(name)) {
        freeText(name);
        freeText(file);
        smTrace("ArchiveEntity: archive name missing\n");
        return ARCHIVE_FAILED;
    }
    if (empty(file)) freeText(file);
    RtArchiveRecord *n = nodeForRead(name, file);
    if (!n) return ARCHIVE_FAILED;
    status = RiSMAElementSetObject(element, n);
    if (status != RI_OK) {
        // The element did not take the node, so the holder counted by nodeForRead is given back. A
        // node made just for this read is freed.
        release(n, DESTROY_FLAG);
        return RI_STATUS_FAILED(status) ? status : ARCHIVE_FAILED;
    }
    return RI_OK;
}

// A node that nobody took from the read loses that holder.
void archiveRelease(RtArchiveValue *value) {
    auto *n = (RtArchiveRecord *)value->value;
    value->value = nullptr;
    if (n) release(n, DESTROY_FLAG);
}

RtStatus registerArchiveType() {
    if (RiSMAObjectTypeFind(RI_ARCHIVE_IO_TAG)) return RI_OK; // registered by an earlier start
    RcTagIntBase *t = RiSMAObjectTypeDefine(RI_ARCHIVE_IO_TAG, "ArchiveEntity", nullptr, archiveEnd, archiveWrite,
                                            archiveRelease, nullptr, smKeptElementSlot<RtArchiveRecord>, nullptr);
    // The numbers 1 and 2 must match those used in archiveWrite and archiveEnd, which set and
    // fetch the attributes by number.
    if (!t || RiSMAObjectTypeAddAttribute(t, 1, "archive_name", RI_TYPE_STRING) != RI_OK ||
        RiSMAObjectTypeAddAttribute(t, 2, "filename", RI_TYPE_STRING) != RI_OK)
        return ARCHIVE_FAILED;
    return RI_OK;
}

RtStatus cbDebug(void *, RtNat32) { return RI_OK; }

} // namespace

extern "C" {

RtEntity *RiArchiveEntityCreate(const void *name, const void *file, RtEntity *root) {
    RtSmArchiveState &a = area();
    if (!a.pool || !a.archiveClass) return nullptr;
    if (empty(name)) name = nullptr;
    if (empty(file)) file = nullptr;
    if (root && smEntityGone(root)) return nullptr;
    void *ownName = nullptr;
    // Without a name, the entity is called what the root is called or, failing a root, what the
    // file stores. If neither gives a name, nothing is created.
    if (!name) {
        ownName = root ? entityName(root) : fileStoredName(file);
        if (!ownName) return nullptr;
        name = ownName;
    } else if (file && !root) {
        // The stored name is read just to show that the file can supply one, and is then freed. An
        // unreadable file is refused here instead of at first use.
        void *stored = fileStoredName(file);
        if (!stored) return nullptr;
        str()->free(stored);
    }
    RtArchiveRecord *n = nullptr;
    bool made = false;
    if (file) {
        n = RiArchiveRecordMatch(file);
        if (n) {
            // Sharing an open node adds a holder. If a different root was given and the relocation
            // does not return RI_OK, no entity is made.
            if (root && root != n->root && RiArchiveRelocate(n, file) != RI_OK) n = nullptr;
            else n->referenceCount++;
        } else {
            // Named after the file: one text for both.
            n = RiArchiveRecordCreate(file, file, root);
            made = n != nullptr;
        }
    } else if (root) {
        n = nodeOfRoot(root);
        if (n) {
            n->referenceCount++;
        } else if (!RiArchiveRecordMatch(RiEntityNameText(root))) {
            n = RiArchiveRecordCreate(RiEntityNameText(root), nullptr, root);
            made = n != nullptr;
        }
    }
    // The entity takes over the holder counted for it above, and cbDestroy gives it back when the
    // entity goes.
    RtEntity *e = n ? RiEntityCreateBody(name, a.archiveClass, n) : nullptr;
    if (ownName) str()->free(ownName);
    if (!e && n) {
        // The caller keeps a root it gave to a node made for it.
        if (made) n->root = nullptr;
        release(n, DESTROY_FLAG);
    }
    return e;
}

RtStatus RiArchiveEntitySave(RtEntity *entity, const void *fileName) {
    RtArchiveRecord *n = nodeOf(entity);
    if (!n) n = nodeOfRoot(entity);
    if (!n || !area().pool) return BAD;
    // Without a file name the archive goes back to its own file. One that is not loaded has no
    // tree in memory to write, so it reports success without opening anything.
    if (empty(fileName)) return loaded(n) ? RiArchiveWriteBack(n) : RI_OK;
    if (!loaded(n)) {
        RtStatus status = RiArchiveLoad(n, 1);
        if (status != RI_OK) return RI_STATUS_FAILED(status) ? status : BAD;
    }
    // A given file name writes the tree there directly and does not pass through
    // RiArchiveWriteBack.
    return RiEntitySaveBody(n->root, fileName, nullptr);
}

RtStatus RiArchiveEntityInitialise(RtSmArchiveState *a) {
    if (!a) return BAD;
    // A pool that is still set means the archives are already running. Starting again would lose
    // the open list, so terminate must come first.
    if (a->pool) return BAD;
    RtFreeList *p = nullptr;
    RtEntityClass *c = smKindClassCreate("archive", RI_ARCHIVE_ENTITY_TYPE, (RtInt32)RI_ARCHIVE_IO_TAG,
                                         {{RI_ENTITY_CB_DESTROY, (RtFunc)cbDestroy},
                                          {RI_ENTITY_CB_COPY, (RtFunc)cbCopy},
                                          {RI_ENTITY_CB_RESOLVE, (RtFunc)cbResolve},
                                          {RI_ENTITY_CB_SET_VARIABLE, (RtFunc)cbSetVariable},
                                          {RI_ENTITY_CB_GET_VARIABLE, (RtFunc)cbGetVariable},
                                          {RI_ENTITY_CB_ACTION, (RtFunc)cbAction},
                                          {RI_ENTITY_CB_WRITE, (RtFunc)cbWrite},
                                          {RI_ENTITY_CB_READ, (RtFunc)cbRead},
                                          {RI_ENTITY_CB_DEBUG, (RtFunc)cbDebug}},
                                         RI_ARCHIVE_POOL_ID, sizeof(RtArchiveRecord), &p);
    if (!c) return RI_ERR_NO_MEMORY;
    a->pool = p;
    a->archiveClass = c;
    a->head = nullptr;
    a->listTaken = 0;
    // Each signature declares the two texts, name or file, that ask and tell pass with these
    // messages.
    RiSesmanMessageSignatureSet(MSG_RELOCATE, "ss");
    RiSesmanMessageSignatureSet(MSG_WRITTEN, "ss");
    RiSesmanMessageSignatureSet(MSG_WRITE_FAILED, "ss");
    RiSesmanMessageSignatureSet(MSG_READ_ONLY, "ss");
    smRegisterPublicFunction(0x17044Du, (RtFunc)RiEntityCreateArchive);
    return registerArchiveType();
}

RtStatus RiArchiveEntityPurge(RtSmArchiveState *a) {
    if (!a || !a->pool) return BAD;
    RiFreeListPurge(a->pool);
    return RI_OK;
}

// Closes every open archive. Nothing is written back: changes not saved
// before the session manager stops are lost, as the application has had
// every chance to save them through RiEntitySave.
RtStatus RiArchiveEntityTerminate(RtSmArchiveState *a) {
    if (!a || !a->pool) return BAD;
    RtSmApplicationArea &app = smState->application;
    RtEntity *library = app.preDefinedArchive;
    app.preDefinedArchive = nullptr;
    // The predefined archive goes while the list is still in normal use, so its release counts
    // down and unlinks as usual.
    if (!smEntityGone(library)) smEntityDestroy(library, DESTROY_FLAG);
    RtArchiveRecord *n = a->head;
    // With the head cleared, lookups made while trees are being destroyed find no archive, and
    // release sees through listTaken that it must follow the marks instead of the counts.
    a->head = nullptr;
    a->listTaken = 1;
    while (n) {
        // The next pointer is read before the release, which returns this record to the pool.
        RtArchiveRecord *next = n->next;
        // The mark replaces whatever count is left, so a node with three holders is freed at once.
        // It is set for one node at a time, just before its own release.
        n->referenceCount = -1;
        release(n, DESTROY_FLAG);
        n = next;
    }
    // The pool is the class's instance pool: it goes with the class at the
    // tree's stop.
    a->pool = nullptr;
    a->listTaken = 0;
    return RI_OK;
}

} // extern "C"
