// Running an outside reference tool from a test and taking its output.
#ifndef QUARN_TESTS_COMMANDOUTPUT_H
#define QUARN_TESTS_COMMANDOUTPUT_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Runs a command and answers its standard output as bytes (empty when the
// command cannot be started).
inline std::vector<unsigned char> commandOutput(const std::string &command) {
    std::vector<unsigned char> out;
    FILE *f = popen(command.c_str(), "r");
    if (!f) return out;
    unsigned char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
    pclose(f);
    return out;
}

inline bool haveImageMagick() { return std::system("convert -version > /dev/null 2>&1") == 0; }

#endif
