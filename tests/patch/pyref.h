// Runs a reference computation in python3 (numpy, scipy): the script and its
// input go to temporary files, the numbers it prints come back.
#ifndef QUARN_TESTS_PATCH_PYREF_H
#define QUARN_TESTS_PATCH_PYREF_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

inline std::vector<double> runPython(const std::string &script, const std::string &input) {
    char dir[] = "/tmp/patchrefXXXXXX";
    if (!mkdtemp(dir)) return {};
    const std::string d = dir, py = d + "/ref.py", in = d + "/in.txt", out = d + "/out.txt";
    std::ofstream(py) << script;
    std::ofstream(in) << input;
    const std::string cmd = "/usr/bin/python3 " + py + " " + in + " > " + out;
    std::vector<double> values;
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream f(out);
        double x;
        while (f >> x) values.push_back(x);
    }
    std::remove(py.c_str());
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);
    return values;
}

#endif
