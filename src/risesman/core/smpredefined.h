// Start-up resources: the pre-defined archive (the library of ready-made
// entities, opened from its file or assembled from part files) and the
// icons of the entity classes.
#ifndef QUARN_SMPREDEFINED_H
#define QUARN_SMPREDEFINED_H

#include "quarn/risesman.h"

struct RtEntity;

// The library's name and file, the part files' name format and the icon file.
#define RI_PREDEFINED_NAME "Pre-defined"
#define RI_PREDEFINED_FILE "smpda.sma"
#define RI_PREDEFINED_PART_FORMAT "%s%03d.sma"
#define RI_PREDEFINED_PART_LAST 998
#define RI_PREDEFINED_PART_COUNT 18
#define RI_CLASS_ICON_FILE "smentycl.rob"
// Open flags of the icon file: path list 0, read, ask when missing.
#define RI_CLASS_ICON_OPEN_FLAGS 0x10804u
// Start-up flags: 0x2 open the library, 0x10 do not open its file.
#define RI_STARTUP_LIBRARY 0x2u
#define RI_STARTUP_NO_LIBRARY_FILE 0x10u

#pragma GCC visibility push(default)

// The base names of the part files, tried in this order.
extern const char *const smPreDefinedParts[RI_PREDEFINED_PART_COUNT];

// The creator of archive entities (name, file or null, root or null); the
// archive kind's own when it is part of the build, else null. Tests may put
// a stand-in here.
extern RtEntity *(*smArchiveEntityCreate)(const void *name, const void *file, RtEntity *root);

extern "C" {
RtStatus RiPreDefinedArchiveOpen(RtNat32 flags);
// An update pass over the library, when there is one; 0.
RtStatus RiSesmanPreDefinedArchiveUpdate(void);
RtStatus RiEntityClassIconsLoad(void);
}
#pragma GCC visibility pop

#endif
