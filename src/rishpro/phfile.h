// phfile.h - internals shared by the photometric file reader and writer:
// the statuses they answer and the table a reader produces before it becomes
// an emission set.
#ifndef QUARN_RISHPRO_PHFILE_H
#define QUARN_RISHPRO_PHFILE_H

#include <stdio.h>

#include <string>
#include <vector>

#include "quarn/riphotfile.h"

namespace phfile {

constexpr RtStatus kBadFile = 0x40000002u;     // not opened, short or bad content
constexpr RtStatus kNoMemory = 0x40000006u;    // reader arrays not allocated
constexpr RtStatus kBadArgument = 0x40000012u; // null argument or a set the format cannot hold
constexpr RtStatus kNoSet = 0x40000022u;       // the angles do not make an emission set
constexpr RtStatus kBadType = 0x102u;          // photometric type the layout does not offer

constexpr RtNat32 kTypeA = 1u, kTypeB = 2u, kTypeC = 4u, kPreProcessed = 0x10000u;

// A luminaire table as a reader found it.
struct Table {
    std::vector<double> horizontal; // one entry per plane (a single plane may hold its angle)
    std::vector<double> vertical;
    std::vector<double> values; // plane by plane
    RtNat32 type = kTypeC;
    double power = 0.0;      // stored in the set
    double lampFlux = 0.0;   // given to a light (when positive)
};

// Detects the layout of the open file (consuming the examined line for the
// codes read by content) and reads it into table.
// *file may be replaced by the reader (CIE "PHOT="); the caller closes it.
RtStatus readFile(FILE **file, const char *fileName, RtPhotometricFormat *format, Table &table);

} // namespace phfile

#endif
