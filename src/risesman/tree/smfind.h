// Entity search by path or name pattern below a base entity, tree merges,
// masked copies and the entity tables that map type ids to entities.
#ifndef QUARN_SMFIND_H
#define QUARN_SMFIND_H

#include "risesman/tree/smentity.h"

struct RtHashTable;
struct RtObjectStream;

// Find flags.
#define RI_FIND_BASE_SKIPPED 0x1u
#define RI_FIND_EXACT 0x2u
#define RI_FIND_THROUGH_REFERENCES 0x4u
#define RI_FIND_NO_ROOT 0x8u
#define RI_FIND_AS_STORED 0x40u
#define RI_FIND_LITERAL 0x80u
#define RI_FIND_CHILD_LIST_BITS 0x3F000000u

// Merge flags.
#define RI_MERGE_COPY 0x1u
#define RI_MERGE_COPY_MASKED 0x2u
#define RI_MERGE_TARGET_MASKED 0x4u
#define RI_MERGE_KEEP_S 0x8u
#define RI_MERGE_KEEP_OWNERS 0x10u


// An entity table: entities or paths under type ids (see entitytables.cpp).
struct RtEntityTable {
    RtHashTable *entries;
    RtEntityMask pathMask; // types whose value is a path; 1 when none
};

#pragma GCC visibility push(default)
extern "C" {
RtInt32 RiEntityNameMatch(RtEntity *entity, const void *pattern, RtNat32 flags);
RtInt32 RiEntityFindBody(RtEntity *base, const void *path, RtEntityMask mask, RtEntityFindFunc callback,
                         RtInt32 depth, RtNat32 flags, RtInt32 limit, RtEntityRef **list);
RtEntity *RiEntityFindFirst(RtEntity *base, const void *path);

RtEntity *RiEntityMergeBody(RtEntity *target, RtEntity *source, RtEntityMask mask, RtNat32 flags);
RtStatus RiEntityMergeContents(RtEntity *target, RtEntity *source, RtEntityMask mask, RtNat32 flags);
RtStatus RiEntityMergeMove(RtEntity *target, RtNat32 targetType, RtEntity *entity);
RtStatus RiEntityMergeChild(RtEntity *directory, RtEntity *existing, RtEntity *incoming, RtEntityMask mask,
                            RtNat32 flags);
RtEntity *RiEntityCopyMasked(RtEntity *entity, RtEntityMask mask, RtNat32 copyFlags);

// Entity tables.
RtEntity *sm_sn_entity_table_set(RtEntityTable *table, RtNat32 type, RtEntity *entity);
RtEntity *sm_sn_entity_table_get(RtEntityTable *table, RtNat32 type);
RtNat32 sm_sn_entity_table_remove(RtEntityTable *table, RtNat32 type, RtEntity *entity);
RtStatus sm_sn_entity_table_copy(RtEntityTable *target, RtEntityTable *source);
RtInt32 sm_sn_entity_table_list(RtEntityTable *table, RtEntityMask mask, RtEntityRef **list);
RtStatus sm_sn_entity_table_write(RtEntityTable *table, RtEntity *home, RtObjectStream *stream);
RtStatus sm_sn_entity_table_restore(RtEntityTable *table, RtObjectStream *stream, RtInt32 stop);
RtStatus sm_sn_entity_table_destroy(RtEntityTable *table, RtNat32 flags, RtInt32 destroyEntities);
RtStatus sm_sn_entity_table_init(void);
// A new, empty table (5 buckets, path mask 1).
RtStatus smEntityTableCreate(RtEntityTable *table);
}
#pragma GCC visibility pop

#endif
