// Reading a printed PDF back: Ghostscript renders its pages to binary PPM
// files at 72 dpi without anti-aliasing (so every page pixel is a printer
// pixel), and the PPM files are read into 0x00RRGGBB pixels. Ghostscript is
// installed by scripts/setup.
#ifndef QUARN_TESTS_PDFPAGES_H
#define QUARN_TESTS_PDFPAGES_H

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace quarntest {

// Reads a binary PPM (P6, maxval 255) into 0x00RRGGBB pixels.
inline bool readPpm(const std::string &path, int &w, int &h, std::vector<uint32_t> &px) {
    std::ifstream f(path, std::ios::binary);
    // Header fields may be separated by comments ("# ..." to the line end).
    auto field = [&f](std::string &tok) {
        tok.clear();
        for (int c; (c = f.get()) != EOF;) {
            if (c == '#') {
                while ((c = f.get()) != EOF && c != '\n') {}
                continue;
            }
            if (std::isspace(c)) {
                if (!tok.empty()) return true;
                continue;
            }
            tok.push_back((char)c);
        }
        return !tok.empty();
    };
    std::string magic, sw, sh, smax;
    if (!field(magic) || !field(sw) || !field(sh) || !field(smax) || magic != "P6" || smax != "255") return false;
    w = std::stoi(sw), h = std::stoi(sh);
    std::vector<uint8_t> raw((size_t)w * h * 3);
    if (!f.read((char *)raw.data(), (std::streamsize)raw.size())) return false;
    px.resize((size_t)w * h);
    for (size_t i = 0; i < px.size(); ++i) px[i] = (uint32_t)raw[3 * i] << 16 | (uint32_t)raw[3 * i + 1] << 8 | raw[3 * i + 2];
    return true;
}

// Renders the pages of pdf into out (a name with "%d" for the page number
// from 1 when there are several pages); true when Ghostscript succeeded.
inline bool renderPdfPages(const std::string &pdf, const std::string &out) {
    const std::string cmd = "gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -dTextAlphaBits=1 "
                            "-dGraphicsAlphaBits=1 -sOutputFile=" + out + " " + pdf + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

} // namespace quarntest

#endif
