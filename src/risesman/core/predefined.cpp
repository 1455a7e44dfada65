// The pre-defined archive: the library of ready-made entities that the
// managers show. It is opened from its archive file, or assembled from the
// part files of the kit: for each base name of the table below, the files
// numbered 001 upwards are restored as entity trees and merged directory by
// directory into one tree. The library is built as the "Manager" of the
// "Sunmill Staff" group, so that its entities belong to them.

#include <stdio.h>

#include "risesman/tree/smentityio.h"
#include "risesman/scene/smarch.h"
#include "risesman/tree/smfind.h"
#include "risesman/core/smint.h"
#include "risesman/core/smpredefined.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"
#include "risesman/scene/smarch.h"

RtEntity *(*smArchiveEntityCreate)(const void *, const void *, RtEntity *) = RiArchiveEntityCreate;

// The kit's library parts, one base name per module of this system that
// contributes ready-made entities.
const char *const smPreDefinedParts[RI_PREDEFINED_PART_COUNT] = {
    "smlib", "smmat", "smshd", "smtex", "smlit", "smstu", "smscn", "smbgd", "smenv",
    "smrst", "smdcl", "smrad", "smviw", "smsch", "smprm", "smrpc", "smplg", "smusr",
};

namespace {

constexpr RtStatus REFUSED = RI_ERR_BAD_ARG;
constexpr RtStatus NO_LIBRARY = 2;
constexpr RtNat32 LIBRARY_USER = 2;
constexpr RtNat32 LIBRARY_GROUP = 2;
constexpr RtNat32 DIRECTORY_TYPE = 1;
// Part files are restored with the owner of the current user.
constexpr RtNat32 READ_OWNERS_OF_USER = 0x1u;
constexpr RtNat32 DESTROY_QUIETLY = 0x80000000u;

const RtGStringFunctions *str() { return RiGStringCurrent(); }

// The current user of the users' state, put back when the scope ends.
struct CurrentUserSwap {
    RtSmUsersState &users;
    RtNat32 owner, userId, groupId;
    CurrentUserSwap(RtSmUsersState &u, RtNat32 user, RtNat32 group)
        : users(u), owner(u.owner), userId(u.userId), groupId(u.groupId) {
        u.userId = user;
        u.groupId = group;
        u.owner = RI_OWNER_WORD(user, group);
    }
    ~CurrentUserSwap() {
        users.owner = owner;
        users.userId = userId;
        users.groupId = groupId;
    }
};

void destroyTree(RtEntity *entity) {
    if (!smEntityGone(entity)) smEntityDestroy(entity, DESTROY_QUIETLY);
}

// The tree of one part file, or null when the file is missing or unreadable.
RtEntity *restorePart(const char *base, int number) {
    char name[64];
    snprintf(name, sizeof name, RI_PREDEFINED_PART_FORMAT, base, number);
    void *fileName = str()->duplicate(str()->literal(name));
    if (!fileName) return nullptr;
    RtEntity *tree = RiEntityRestoreBody(fileName, nullptr, 0, READ_OWNERS_OF_USER);
    str()->free(fileName);
    if (tree) smTrace("Restored \"%s\"\n", name);
    return tree;
}

// Assembles the library from the part files; null when there is none or a
// merge fails.
RtEntity *assemble(void) {
    RtEntity *library = nullptr;
    const RtEntityMask directories = RiEntityMaskFromType(DIRECTORY_TYPE);
    for (const char *base : smPreDefinedParts) {
        for (int number = 1; number <= RI_PREDEFINED_PART_LAST; ++number) {
            RtEntity *part = restorePart(base, number);
            if (!part) break;
            if (!library) {
                library = part;
                continue;
            }
            RtEntity *merged = RiEntityMergeBody(library, part, directories, 0);
            if (!merged) {
                smTrace("Merging part %s%03d failed: the library is abandoned\n", base, number);
                destroyTree(part);
                destroyTree(library);
                return nullptr;
            }
            smTrace("Merged \"" RI_PREDEFINED_PART_FORMAT "\"\n", base, number);
            library = merged;
        }
    }
    return library;
}

RtStatus nameLibrary(RtEntity *entity, const char *name) {
    RtData value{};
    value.type = RI_TYPE_STRING;
    value.u.ptr = str()->literal(name);
    return RiEntitySetVariableBody(entity, RI_VAR_NAME, &value);
}

} // namespace

extern "C" {

RtStatus RiPreDefinedArchiveOpen(RtNat32 flags) {
    if (!(flags & RI_STARTUP_LIBRARY)) return REFUSED;
    RtSessionManagerState *s = smState;
    if (!s || !s->users.started) return REFUSED;
    CurrentUserSwap manager(s->users, LIBRARY_USER, LIBRARY_GROUP);
    RtEntity *archive = nullptr;
    if (!(flags & RI_STARTUP_NO_LIBRARY_FILE) && smArchiveEntityCreate)
        archive = smArchiveEntityCreate(str()->literal(RI_PREDEFINED_NAME), str()->literal(RI_PREDEFINED_FILE),
                                        nullptr);
    RtEntity *library = archive;
    if (!library) {
        RtEntity *tree = assemble();
        if (tree) {
            if (nameLibrary(tree, RI_PREDEFINED_NAME) != RI_OK) smTrace("The library could not be named\n");
            // Without the archive kind the tree itself is the library.
            library = tree;
            if (smArchiveEntityCreate) {
                archive = smArchiveEntityCreate(str()->literal(RI_PREDEFINED_NAME), nullptr, tree);
                if (archive) library = archive;
            }
        }
    }
    // The library is never written back over its file.
    if (archive) RiArchiveEntityForgetFile(archive);
    if (!library) return NO_LIBRARY;
    RtEntity *previous = s->application.preDefinedArchive;
    s->application.preDefinedArchive = library;
    if (previous && previous != library) destroyTree(previous);
    return RI_OK;
}

RtStatus RiSesmanPreDefinedArchiveUpdate(void) {
    RtSessionManagerState *s = smState;
    if (!s || smEntityGone(s->application.preDefinedArchive)) return RI_OK;
    RiEntityUpdateBody(s->application.preDefinedArchive, 0, nullptr);
    return RI_OK;
}

} // extern "C"
