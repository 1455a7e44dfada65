// Runs the python reference script of the surface tests and answers its
// output lines.
#ifndef QUARN_TESTS_SURF_REFERENCE_H
#define QUARN_TESTS_SURF_REFERENCE_H

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace surftest {

// Feeds the script its input through a temporary file, because popen carries data one way only,
// and collects what it prints; numbers then parses one such line. A failed mkstemp or popen gives
// an empty list.
inline std::vector<std::string> reference(const std::string &args, const std::string &input = "") {
    char path[] = "/tmp/surfrefXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    close(fd);
    {
        // The inner scope closes the stream, so the input is flushed before the shell opens the
        // file.
        std::ofstream f(path);
        f << input;
    }
    const std::string command =
        "/usr/bin/python3 " QUARN_TEST_DATA_DIR "/reference.py " + args + " < " + std::string(path);
    std::vector<std::string> lines;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (fgets(buffer, sizeof buffer, p)) {
            std::string line(buffer);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            lines.push_back(line);
        }
        pclose(p);
    }
    unlink(path);
    return lines;
}

// Stops at the first token that is not a number: "1 2.5 x 3" gives {1, 2.5}, and an empty line
// gives none.
inline std::vector<double> numbers(const std::string &line) {
    std::istringstream in(line);
    std::vector<double> out;
    double x;
    while (in >> x) out.push_back(x);
    return out;
}

} // namespace surftest

#endif
