// The access check of entities: which of the requested rights (read, write,
// execute, parent write, owner) the current user has on an entity, from its
// owner word and permission bits, the session manager's flag word, the
// parent's write right and the read-only archives the entity lies in.

#include "risesman/core/smint.h"
#include "risesman/scene/smarch.h"

namespace {

constexpr RtNat32 ARCHIVE_READ_ONLY = 0x1u;

// Whether the entity or one of its ancestors roots an open read-only archive.
bool insideReadOnlyArchive(RtEntity *entity) {
    for (RtEntity *e = entity; e; e = e->parent)
        if (smAccessArchiveRootFlags(e) & ARCHIVE_READ_ONLY) return true;
    return false;
}

RtNat32 check(RtEntity *entity, RtNat32 requested, RtNat32 callFlags) {
    requested &= 0x1Fu;
    if (!entity || !requested || !entity->body) return 0;
    const RtSessionManagerState *s = smState;
    if (!s) return 0;
    const RtSmUsersState &u = s->users;
    const RtNat32 flagWord = s->application.accessFlags;
    const RtEntityBody *body = entity->body;

    // Nothing inside a read-only archive is written, unless the flag word lifts it.
    const RtNat32 writes = RI_ACCESS_WRITE | RI_ACCESS_PARENT_WRITE;
    if ((requested & writes) && !(flagWord & RI_ACCESS_ARCHIVE_OVERRIDE) && insideReadOnlyArchive(entity)) {
        requested &= ~writes;
        if (!requested) return 0;
    }

    const RtNat32 ownerUser = body->owner & RI_USER_ID_MAX;
    const RtNat32 ownerGroup = body->owner >> 22;
    if ((callFlags & RI_ACCESS_OWNER_SHORT_CUT) && (u.userId == 0 || u.userId == ownerUser)) return requested;

    // The flag word's permission bits count as the body's own.
    const RtNat32 permissions = (body->flags | flagWord) & RI_ENTITY_PERMISSIONS;
    RtNat32 granted = (permissions >> 6) & 7u;
    if (u.groupId == ownerGroup) granted |= (permissions >> 3) & 7u;
    if (u.userId == ownerUser) granted |= (permissions & 7u) | RI_ACCESS_OWNER;

    if ((requested & RI_ACCESS_PARENT_WRITE) && !(granted & RI_ACCESS_PARENT_WRITE)) {
        // A protected entity that is not writable cannot leave or join its parent.
        const bool movable = (granted & RI_ACCESS_WRITE) || !(body->flags & RI_ENTITY_FLAG_P);
        const bool parentWritable = !entity->parent || check(entity->parent, RI_ACCESS_WRITE, callFlags) != 0;
        if (movable && parentWritable) granted |= RI_ACCESS_PARENT_WRITE;
    }
    if ((requested & RI_ACCESS_OWNER) && u.userId == 0) granted |= RI_ACCESS_OWNER;
    return requested & granted;
}

} // namespace

RtNat32 (*smAccessArchiveRootFlags)(RtEntity *entity) = RiArchiveRootGetFlags;

extern "C" RtNat32 RiEntityAccessCheck(RtEntity *entity, RtNat32 requested, RtNat32 callFlags) {
    return check(entity, requested, callFlags);
}
