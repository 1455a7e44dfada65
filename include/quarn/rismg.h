/*
 * rismg.h - geometry archive files (".smg", "rismg"): one session entity
 * tree together with the session's loose geometry (the kernel primitives of
 * its primitive list that belong to no primitive entity).
 *
 * Both functions work through the object I/O manager, so a file is an
 * object stream or an archive depending on the object-file version
 * (control 0x950002): from 0x7030300 an archive, from 0x6050300 an object
 * stream; older versions cannot be written. Reading accepts the current
 * layout, layout version 2 and the older layout whose primitives name their
 * material and texture space by entity path in the primitive property
 * "entity-paths" (355); those names are resolved to entities, missing ones
 * are made from the primitive's own material and texture space.
 */
#ifndef QUARN_RISMG_H
#define QUARN_RISMG_H

#include "quarn/ribase.h"
#include "quarn/risesman.h"

RI_EXTERN_C_BEGIN

/* The primitive property that older files carry: 128 RtNat32 words, the
 * first 256 bytes a material entity path, the next 256 bytes a
 * texture-space entity path, each zero-terminated (UTF-8). */
#define RI_PROP_ENTITY_PATHS 355u
#define RI_ENTITY_PATHS_BYTES 512u
#define RI_ENTITY_PATH_BYTES 256u

/* Paths are texts in the session manager's current string encoding.
 *
 * Writes the session (entity type 12) and its loose primitives to the file
 * at path. 0, else the first failing status; 0x20000012 for an entity that
 * is not a session, a file that cannot be opened for writing or an
 * object-file version below 0x6050300. */
RI_API RtStatus RiGeometryArchiveWrite(RtEntity *session, RtConstGString path);

/* Reads a geometry archive file: the session read (made current, its
 * geometry handed to it), or null on any failure. */
RI_API RtEntity *RiGeometryArchiveRead(RtConstGString path);

RI_EXTERN_C_END

#endif
