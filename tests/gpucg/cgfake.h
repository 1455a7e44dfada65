// cgfake.h - a fake of the Cg runtime's thirty entry points for the tests:
// it records every call in order, compiles a program by keeping its text
// (or fails when told to), answers a parameter handle for every name the
// program text contains (null otherwise) and supports the profiles a test
// chooses. The device stand-in of this program answers its entry points
// while it is installed.
#ifndef QUARN_TESTS_GPUCG_CGFAKE_H
#define QUARN_TESTS_GPUCG_CGFAKE_H

#include <set>
#include <string>
#include <vector>

#include "quarn/ribase.h"

namespace cgfake {

struct Program {
    std::string source, entry;
    int profile = 0;
    bool destroyed = false;
};

struct Runtime {
    bool installed = false;
    std::set<int> profiles{6148, 6149, 6150, 7000};
    bool failVertex = false, failFragment = false;
    std::string errorText = "The compile returned an error.";
    std::string listing = "(3) : error C1008: undefined variable \"Nothing\"";
    std::vector<std::string> calls;        // "name arg" per call, in order
    std::vector<std::string> lookups;      // parameter names asked of cgGetNamedParameter
    std::vector<Program *> programs;       // every program created (owned)
    int contexts = 0;
};

Runtime &runtime();
// Resets the record and installs (or removes) the fake.
void install(bool on);
// The entry point of `name` while installed, else null.
RtFunc lookup(const char *name);
// Frees the fake's programs.
void clear();

} // namespace cgfake

#endif
