/*
 * risysversion.h - packed versions (RtVersion) of the kernel and its modules.
 *
 * Bits 24-31 major, 16-23 minor, 12-15 patch, 8-11 kind (0 development,
 * 1 alpha, 2 beta, 3 release), 0-7 build. The codes 0x400 unknown,
 * 0x800 incompatible and 0xC00 invalid stand in place of a version.
 */
#ifndef QUARN_RISYSVERSION_H
#define QUARN_RISYSVERSION_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

#define RI_VERSION_CURRENT 0x07040300u
#define RI_VERSION_UNKNOWN 0x400u
#define RI_VERSION_INCOMPATIBLE 0x800u
#define RI_VERSION_INVALID 0xC00u
#define RI_VERSION_CODE_MASK 0xC00u

#define RI_VERSION_KIND_DEVELOPMENT 0u
#define RI_VERSION_KIND_ALPHA 1u
#define RI_VERSION_KIND_BETA 2u
#define RI_VERSION_KIND_RELEASE 3u

#define RI_VERSION_MAKE(major, minor, patch, kind, build)                                             \
    ((RtVersion)((((RtNat32)(major)&0xFFu) << 24) | (((RtNat32)(minor)&0xFFu) << 16) |                \
                 (((RtNat32)(patch)&0xFu) << 12) | (((RtNat32)(kind)&0xFu) << 8) | ((RtNat32)(build)&0xFFu)))

/* 0x07040300. */
RI_API RtVersion RiVersionCurrent(void);
/* A version of an older encoding in the current encoding. */
RI_API RtVersion RiVersionConvert(RtVersion version);
/* Short text such as "7.4.1.25r". *text points at a kernel text buffer shared
 * with RiVersionString and overwritten by the next call. */
RI_API RtStatus RiVersionToString(RtVersion version, const char **text);
/* Parses "major[.minor[.patch[.build]]][a|b|d|r]"; *version is 0 on error. */
RI_API RtStatus RiStringToVersion(const char *text, RtVersion *version);
/* Long text such as "QUARN 7.4.1 (release, build 25)" in the kernel text
 * buffer shared with RiVersionToString. */
RI_API const char *RiVersionString(RtVersion version);
/* The version of an installed module, or of all modules for id 0, or a code. */
RI_API RtVersion RiModuleGetVersion(RtModuleId module);
/* Reports the version of a module (or of all modules for id 0). */
RI_API RtStatus RiModuleVersionDiagnostic(RtModuleId module);

RI_EXTERN_C_END

#endif
