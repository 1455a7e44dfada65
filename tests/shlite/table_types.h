// The row types of the generated argument tables.
#ifndef QUARN_TESTS_SHLITE_TABLE_TYPES_H
#define QUARN_TESTS_SHLITE_TABLE_TYPES_H

#include "quarn/ribase.h"

namespace shlite_tables {

struct Range {
    bool present;
    double lo, hi;
    bool loOn, hiOn;
};

// One argument definition: for a dictionary definition (dictionary != 0)
// the dictionary's id and the version threshold below which it is copied
// (0: always copied, with the row's id, default and version).
struct ArgumentRow {
    const char *shader;
    RtNat32 shaderClass;
    const char *name;
    RtNat32 id;
    RtType type; // RI_TYPE_NULL: the dictionary's
    RtBitfield kind;
    const char *def; // text of the default; null: none
    Range hard, soft;
    RtVersion version;
    RtNat32 dictionary;
    RtVersion threshold;
    bool older;
};

// A parameter history: the ids of its newest and oldest definitions.
struct HistoryRow {
    const char *shader;
    RtNat32 shaderClass;
    RtNat32 newest, oldest;
};

} // namespace shlite_tables

#endif
