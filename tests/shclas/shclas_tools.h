// Outside tools the classic shader tests take their reference values from:
// the standard output of a shell command, and the python3 to run.
#ifndef QUARN_TESTS_SHCLAS_TOOLS_H
#define QUARN_TESTS_SHCLAS_TOOLS_H

#include <unistd.h>

#include <cstdio>
#include <string>

namespace shclas {

// The standard output of `command`; empty when it cannot be started.
inline std::string run(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

// Debian's interpreter, where python3-ephem is installed, ahead of any other
// python3 on the path.
inline std::string python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

} // namespace shclas

#endif
