// smaxml.h - the project's XML parser for the archive's text form, built on
// expat. Installing it sets the archive module's three parser hooks, after
// which text archives (memory, file or caller-supplied sources) can be read.
// The kernel itself links no XML parser; programs that read text archives
// link this library (quarnxml) and call SmaXmlInstall once the archive module
// has started.
#ifndef QUARN_EXCLASSES_SMAXML_H
#define QUARN_EXCLASSES_SMAXML_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

/* Sets the parser begin, end and parse hooks (callbacks 0x960401 to 0x960403)
 * to this parser; answers the first non-zero status of the three sets. */
RtStatus SmaXmlInstall(void);

/* Puts the module's failing hooks back (text archives can no longer be read). */
RtStatus SmaXmlUninstall(void);

RI_EXTERN_C_END

#endif
