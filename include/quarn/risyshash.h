/*
 * risyshash.h - hash tables from pointer-sized keys to record addresses:
 * separate chaining over a prime number of buckets, with one built-in
 * iteration position per table.
 *
 * The table never owns its records; destroying or resetting it releases
 * only its own entries.
 */
#ifndef QUARN_RISYSHASH_H
#define QUARN_RISYSHASH_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

typedef struct RtHashTable RtHashTable;

/* A new empty table with the smallest odd prime number of buckets (at least
 * 5) not below the wish; null when memory fails. */
RI_API RtHashTable *RiHashTableCreate(RtNat32 wish);
/* Releases all entries, the buckets and the table; 0 (also for null). */
RI_API RtStatus RiHashTableDestroy(RtHashTable *table);
/* Empties *table when its bucket count is at least the wish, otherwise
 * replaces it with a new table of the wished size; with *table null makes
 * one. 0; on failure *table becomes null and the status is 0x20000006.
 * A null pointer gives 0x20000012. */
RI_API RtStatus RiHashTableReset(RtHashTable **table, RtNat32 wish);
/* Stores record under key (an existing key gets the new record). 0, or
 * 0x20000006 when no entry can be had, 0x20000012 for a null table. */
RI_API RtStatus RiHashTableStoreRecord(RtHashTable *table, uintptr_t key, void *record);
/* The record stored under key, or null; the entry stays. */
RI_API void *RiHashTableExtractRecord(const RtHashTable *table, uintptr_t key);
/* Iteration in bucket order: First gives 1 with the first entry, 0 when the
 * table is empty; Next gives 1 with the next entry, 0 after the last (or
 * before any First). Either out pointer may be null. Storing or resetting
 * during an iteration is not supported by the position. */
RI_API RtInt32 RiHashTableGetFirst(RtHashTable *table, uintptr_t *key, void **record);
RI_API RtInt32 RiHashTableGetNext(RtHashTable *table, uintptr_t *key, void **record);

RI_EXTERN_C_END

#endif
