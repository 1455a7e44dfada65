// phread.cpp - reading photometric data files into emission sets.
//
// A load opens the file, detects its layout (by the extension for EULUMDAT
// and "kto", else by the first token of the first non-blank line), runs the
// layout's reader into a plain table and makes the emission set from it. The
// file is closed before the load returns. Divided into: the line reader and
// number parsing, the six layout readers, and the public entries.
//
// Every count a file gives is checked against the limits of riphotfile.h
// before anything is allocated, so that a damaged or hostile file gets a
// status and never a huge allocation.
#include <ctype.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "quarn/risysfile.h"
#include "rishpro/phfile.h"
#include "quarn/riemission.h"
#include "quarn/rigonio.h"

namespace phfile {
namespace {

// ---- Lines and numbers ----

constexpr size_t kLineMax = 255; // characters a line call returns at most

// Line reader with one character of look-ahead. A load makes a fresh one for
// every file it opens, so no character of an earlier file is ever seen.
class LineReader {
  public:
    explicit LineReader(FILE *file) : file_(file) {}

    void reset(FILE *file) {
        file_ = file;
        pushed_ = -1;
    }

    // Reads one line into buf (LF-terminated, zero-terminated; at most 255
    // characters before the LF, a longer line comes in pieces). CR, LF,
    // CR LF and LF CR all end a line. False at end of file with nothing read.
    bool read(char *buf) {
        size_t n = 0;
        while (n < kLineMax) {
            int c = get();
            if (c == EOF) {
                if (n == 0) return false;
                break;
            }
            if (c == '\n' || c == '\r') {
                int d = get();
                if (!((c == '\n' && d == '\r') || (c == '\r' && d == '\n')) && d != EOF) pushed_ = d;
                break;
            }
            buf[n++] = (char)c;
        }
        buf[n] = '\n';
        buf[n + 1] = 0;
        return true;
    }

  private:
    int get() {
        if (pushed_ >= 0) {
            int c = pushed_;
            pushed_ = -1;
            return c;
        }
        return getc_unlocked(file_);
    }

    FILE *file_;
    int pushed_ = -1;
};

struct Line {
    char text[kLineMax + 2];
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

const char *skipSpace(const char *p) {
    while (*p && isSpace(*p)) ++p;
    return p;
}

const char *tokenEnd(const char *p) {
    while (*p && !isSpace(*p)) ++p;
    return p;
}

bool blank(const char *line) { return *skipSpace(line) == 0; }

// Leading numeric part of the text at p (up to end), as the runtime's atof
// reads it, except that a decimal comma followed by a digit reads as a
// decimal point (files written with a comma locale). Text without a number
// reads as 0 and *consumed is false. Infinities and NaN are not numbers
// here: they read as 0 and make *finite false.
double parseReal(const char *p, const char *end, bool *consumed = nullptr, bool *finite = nullptr) {
    char buf[64];
    size_t n = std::min((size_t)(end - p), sizeof buf - 1);
    memcpy(buf, p, n);
    buf[n] = 0;
    // Only decimal notation: no hexadecimal, no "inf" or "nan".
    const char *s = buf;
    if (*s == '+' || *s == '-') ++s;
    if (!(isdigit((unsigned char)*s) || (*s == '.' && isdigit((unsigned char)s[1])) ||
          (*s == ',' && isdigit((unsigned char)s[1])))) {
        if (consumed) *consumed = false;
        if (finite) *finite = true;
        return 0.0;
    }
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) buf[s - buf + 1] = 0;
    // A comma right after the integer digits, before a digit, stands for the
    // decimal point.
    char *q = buf + (s - buf);
    while (isdigit((unsigned char)*q)) ++q;
    if (*q == ',' && isdigit((unsigned char)q[1])) *q = '.';
    char *stop = nullptr;
    double v = strtod(buf, &stop);
    if (consumed) *consumed = stop != buf;
    bool ok = isfinite(v);
    if (finite) *finite = ok;
    return ok ? v : 0.0;
}

// Leading integer part, as atoi reads it, held to the 32-bit range.
long long parseInt(const char *p, const char *end) {
    char buf[64];
    size_t n = std::min((size_t)(end - p), sizeof buf - 1);
    memcpy(buf, p, n);
    buf[n] = 0;
    const char *s = skipSpace(buf);
    if (!(isdigit((unsigned char)*s) || ((*s == '+' || *s == '-') && isdigit((unsigned char)s[1])))) return 0;
    long long v = strtoll(s, nullptr, 10);
    return std::clamp(v, (long long)INT32_MIN, (long long)INT32_MAX);
}

// A header or data list: numbers separated by white space over any number
// of lines, starting on a new line (or in the text given), the rest of the
// line after the last number ignored. Each token goes to take(begin, end).
template <typename Take>
RtStatus readList(LineReader &lines, const char *start, size_t count, Take take) {
    Line line;
    size_t got = 0;
    const char *p = start;
    while (got < count) {
        if (!p) {
            if (!lines.read(line.text)) return kBadFile;
            p = line.text;
        }
        for (;;) {
            p = skipSpace(p);
            if (!*p) break;
            const char *e = tokenEnd(p);
            if (!take(p, e)) return kBadFile;
            p = e;
            if (++got == count) break;
        }
        p = nullptr;
    }
    return 0;
}

// Reads count reals into out.
RtStatus readReals(LineReader &lines, const char *start, size_t count, std::vector<double> &out) {
    out.clear();
    out.reserve(count);
    return readList(lines, start, count, [&](const char *b, const char *e) {
        bool finite = true;
        out.push_back(parseReal(b, e, nullptr, &finite));
        return finite;
    });
}

// Reads count header numbers as texts, for integer or real reading.
RtStatus readHeader(LineReader &lines, size_t count, std::vector<std::string> &out) {
    out.clear();
    return readList(lines, nullptr, count, [&](const char *b, const char *e) {
        out.emplace_back(b, e);
        return true;
    });
}

double real(const std::string &t) {
    bool finite = true;
    double v = parseReal(t.data(), t.data() + t.size(), nullptr, &finite);
    return v;
}

long long integer(const std::string &t) { return parseInt(t.data(), t.data() + t.size()); }

// Angle counts of one axis and the values of the whole table must lie
// within the limits before their arrays are made.
bool countsFit(long long horizontal, long long vertical) {
    return horizontal >= 1 && vertical >= 1 && horizontal <= (long long)RI_PHOTFILE_MAX_ANGLES &&
           vertical <= (long long)RI_PHOTFILE_MAX_ANGLES && horizontal * vertical <= (long long)RI_PHOTFILE_MAX_VALUES;
}

// ---- IES LM-63 ----

// The "TILT=" line and what follows it, given the line.
RtStatus iesTilt(LineReader &lines, const char *text) {
    const char *p = skipSpace(text);
    if (strncmp(p, "TILT=", 5) != 0) return kBadFile;
    p += 5;
    if (strncmp(p, "INCLUDE", 7) == 0) {
        Line skipped;
        for (int i = 0; i < 4; ++i)
            if (!lines.read(skipped.text)) return kBadFile;
    }
    return 0;
}

// From the thirteen header numbers to the values.
RtStatus iesBody(LineReader &lines, Table &table) {
    std::vector<std::string> header;
    if (RtStatus st = readHeader(lines, 13, header)) return st;
    const long long lamps = integer(header[0]);
    const double lumens = real(header[1]);
    long long verticalCount = integer(header[3]);
    long long horizontalCount = integer(header[4]);
    const long long type = integer(header[5]);
    if (!countsFit(horizontalCount, verticalCount)) return kBadFile;
    if (RtStatus st = readReals(lines, nullptr, (size_t)verticalCount, table.vertical)) return st;
    if (RtStatus st = readReals(lines, nullptr, (size_t)horizontalCount, table.horizontal)) return st;
    if (horizontalCount == 2 && table.horizontal[0] == table.horizontal[1]) {
        horizontalCount = 1;
        table.horizontal.resize(1);
    }
    if (RtStatus st = readReals(lines, nullptr, (size_t)(horizontalCount * verticalCount), table.values)) return st;
    switch (type) {
    case 1: table.type = kTypeC; break;
    case 2: table.type = kTypeB; break;
    case 3: table.type = kTypeA; break;
    default: return kBadType;
    }
    table.power = (double)lamps * lumens;
    table.lampFlux = table.power;
    return 0;
}

RtStatus readIes(LineReader &lines, Table &table) {
    Line line;
    do {
        if (!lines.read(line.text)) return kBadFile;
    } while (line.text[0] == '[');
    if (RtStatus st = iesTilt(lines, line.text)) return st;
    return iesBody(lines, table);
}

RtStatus readIes1986(LineReader &lines, Table &table) {
    Line line;
    do {
        if (!lines.read(line.text)) return kBadFile;
    } while (strncmp(line.text, "TILT=", 5) != 0);
    if (RtStatus st = iesTilt(lines, line.text)) return st;
    return iesBody(lines, table);
}

// ---- CIE 102 ----

// A "PHOT=" file name is taken only as a plain name in the folder of the
// file being read: no folder part, not "." or "..".
bool plainName(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find(':') == std::string::npos;
}

std::string folderOf(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? std::string(path, (size_t)(slash - path + 1)) : std::string();
}

RtStatus readCie(FILE **file, const char *fileName, LineReader &lines, Table &table) {
    Line line;
    do {
        if (!lines.read(line.text)) return kBadFile;
    } while (!strchr(line.text, '='));

    long long cones = 0, planes = 0;
    table.type = kTypeC;
    table.power = 0.0;
    for (bool cona = false; !cona;) {
        if (!lines.read(line.text)) return kBadFile;
        const char *eq = strchr(line.text, '=');
        if (!eq || eq == line.text) continue;
        std::string keyword;
        for (const char *p = line.text; p < eq; ++p)
            if (*p >= 'A' && *p <= 'Z') keyword += *p;
        const char *value = skipSpace(eq + 1);
        const char *valueEnd = tokenEnd(value);
        const bool empty = value == valueEnd;
        if (keyword == "TOLU") {
            if (empty) return kBadFile;
            bool finite = true;
            table.power = parseReal(value, valueEnd, nullptr, &finite);
        } else if (keyword == "PTYP") {
            if (empty) return kBadFile;
            switch (*value) {
            case 'A': case 'a': table.type = kTypeA; break;
            case 'B': case 'b': table.type = kTypeB; break;
            case 'C': case 'c': table.type = kTypeC; break;
            default: return kBadFile;
            }
        } else if (keyword == "NCON") {
            if (empty) return kBadFile;
            cones = parseInt(value, valueEnd);
        } else if (keyword == "NPLA") {
            if (empty) return kBadFile;
            planes = parseInt(value, valueEnd);
        } else if (keyword == "CONA") {
            if (empty) return kBadFile;
            if (!countsFit(planes, cones)) return kBadFile;
            if (RtStatus st = readReals(lines, value, (size_t)cones, table.vertical)) return st;
            cona = true;
        } else if (keyword == "PHOT") {
            std::string name(value, valueEnd);
            if (name == "INCLUDE") continue;
            if (!plainName(name)) return kBadFile;
            const std::string path = folderOf(fileName) + name;
            RiFileClose(*file);
            *file = (FILE *)RiFileOpen(path.c_str(), RI_FILE_READ);
            if (!*file) return kBadFile;
            lines.reset(*file);
            if (!lines.read(line.text)) return kBadFile;
        }
    }

    table.horizontal.clear();
    table.values.clear();
    table.horizontal.reserve((size_t)planes);
    table.values.reserve((size_t)(planes * cones));
    for (long long plane = 0; plane < planes; ++plane) {
        do {
            if (!lines.read(line.text)) return kBadFile;
        } while (blank(line.text));
        const char *p = skipSpace(line.text);
        const char *e = tokenEnd(p);
        bool finite = true;
        table.horizontal.push_back(parseReal(p, e, nullptr, &finite));
        if (!finite) return kBadFile;
        long long got = 0;
        while (got < cones) {
            for (;;) {
                p = skipSpace(e);
                if (!*p) break;
                e = tokenEnd(p);
                table.values.push_back(parseReal(p, e, nullptr, &finite));
                if (!finite) return kBadFile;
                if (++got == cones) break;
            }
            if (got == cones) break;
            if (!lines.read(line.text) || blank(line.text)) return kBadFile;
            e = line.text;
        }
    }
    table.lampFlux = table.power;
    return 0;
}

// ---- CIBSE TM14 ----

RtStatus readCibse(LineReader &lines, Table &table) {
    Line line;
    for (int i = 0; i < 7; ++i)
        if (!lines.read(line.text)) return kBadFile;
    std::vector<std::string> header;
    if (RtStatus st = readHeader(lines, 11, header)) return st;
    switch (integer(header[1])) {
    case 1: table.type = kTypeC; break;
    case 2: table.type = kTypeA; break;
    default: return kBadType;
    }
    table.power = real(header[6]);
    table.lampFlux = table.power;
    const long long verticalCount = integer(header[9]);
    const long long horizontalCount = integer(header[10]);
    if (!countsFit(horizontalCount, verticalCount)) return kBadFile;
    if (RtStatus st = readReals(lines, nullptr, (size_t)verticalCount, table.vertical)) return st;
    if (RtStatus st = readReals(lines, nullptr, (size_t)horizontalCount, table.horizontal)) return st;
    return readReals(lines, nullptr, (size_t)(horizontalCount * verticalCount), table.values);
}

// ---- EULUMDAT ----

// The number at the start of the next line.
struct LineNumbers {
    LineReader &lines;
    Line line;

    bool skip(long long count) {
        for (long long i = 0; i < count; ++i)
            if (!lines.read(line.text)) return false;
        return true;
    }
    bool real(double *out) {
        if (!lines.read(line.text)) return false;
        bool finite = true;
        const char *p = skipSpace(line.text);
        *out = parseReal(p, tokenEnd(p), nullptr, &finite);
        return finite;
    }
    bool integer(long long *out) {
        if (!lines.read(line.text)) return false;
        const char *p = skipSpace(line.text);
        *out = parseInt(p, tokenEnd(p));
        return true;
    }
};

// Angle in [0, 360).
double wrap360(double a) {
    a = fmod(a, 360.0);
    return a < 0 ? a + 360.0 : a;
}

// The angle whose plane a symmetric EULUMDAT file stands in for plane c.
double mirrorSource(long long symmetry, double c) {
    c = wrap360(c);
    switch (symmetry) {
    case 2: return c > 180.0 ? 360.0 - c : c;          // C0-C180 held
    case 3: return (c > 90.0 && c < 270.0) ? wrap360(180.0 - c) : c; // C270-C90 held
    case 4:                                           // C0-C90 held
        if (c > 180.0) c = 360.0 - c;
        return c > 90.0 ? 180.0 - c : c;
    default: return c;
    }
}

RtStatus readEulumdat(LineReader &lines, Table &table) {
    LineNumbers in{lines, {}};
    long long symmetry = 0, planes = 0, gammas = 0, lampSets = 0;
    double unused = 0.0;
    if (!in.skip(2) || !in.integer(&symmetry) || !in.integer(&planes) || !in.real(&unused) ||
        !in.integer(&gammas) || !in.real(&unused) || !in.skip(18) || !in.integer(&lampSets))
        return kBadFile;
    if (symmetry < 0 || symmetry > 4) return kBadFile;
    if (!countsFit(planes, gammas) || lampSets < 0 || lampSets > (long long)RI_PHOTFILE_MAX_ANGLES) return kBadFile;
    // The luminaire's flux is the sum over its lamp sets.
    double flux = 0.0;
    for (long long set = 0; set < lampSets; ++set) {
        double setFlux = 0.0;
        if (!in.skip(2) || !in.real(&setFlux) || !in.skip(3)) return kBadFile;
        flux += setFlux;
    }
    if (!in.skip(10)) return kBadFile;
    table.horizontal.resize((size_t)planes);
    table.vertical.resize((size_t)gammas);
    for (double &a : table.horizontal)
        if (!in.real(&a)) return kBadFile;
    for (double &a : table.vertical)
        if (!in.real(&a)) return kBadFile;

    // Planes held in the file, 1-based, first and count.
    long long first = 1, held = planes;
    switch (symmetry) {
    case 1: held = 1; break;
    case 2: held = planes / 2 + 1; break;
    case 3: first = 3 * planes / 4 + 1; held = planes / 2 + 1; break;
    case 4: held = planes / 4 + 1; break;
    default: break;
    }
    held = std::min(held, planes);
    std::vector<bool> stored((size_t)planes, false);
    table.values.assign((size_t)(planes * gammas), 0.0);
    for (long long k = 0; k < held; ++k) {
        long long index = (first - 1 + k) % planes;
        stored[(size_t)index] = true;
        double *plane = &table.values[(size_t)(index * gammas)];
        for (long long g = 0; g < gammas; ++g)
            if (!in.real(&plane[g])) return kBadFile;
    }
    // Every other plane copies the held plane at its mirror angle (the
    // nearest held plane when the angles are not exactly mirrored).
    for (long long index = 0; index < planes; ++index) {
        if (stored[(size_t)index]) continue;
        long long source = -1;
        if (symmetry == 1) {
            source = first - 1;
        } else {
            const double want = mirrorSource(symmetry, table.horizontal[(size_t)index]);
            double best = 1e300;
            for (long long s = 0; s < planes; ++s) {
                if (!stored[(size_t)s]) continue;
                double d = fabs(wrap360(table.horizontal[(size_t)s]) - want);
                d = std::min(d, 360.0 - d);
                if (d < best) {
                    best = d;
                    source = s;
                }
            }
        }
        std::copy_n(&table.values[(size_t)(source * gammas)], gammas, &table.values[(size_t)(index * gammas)]);
    }
    table.type = kTypeC;
    table.power = flux > 0.0 ? flux : 1000.0;
    table.lampFlux = table.power;
    return 0;
}

// ---- "kto" ----

RtStatus readKto(LineReader &lines, Table &table) {
    std::vector<std::string> header;
    if (RtStatus st = readHeader(lines, 8, header)) return st;
    const double hStart = real(header[0]), hStep = real(header[2]);
    const double vStart = real(header[3]), vStep = real(header[5]);
    const long long horizontalCount = integer(header[6]), verticalCount = integer(header[7]);
    if (!countsFit(horizontalCount, verticalCount)) return kBadFile;
    table.horizontal.resize((size_t)horizontalCount);
    table.vertical.resize((size_t)verticalCount);
    double a = hStart;
    for (double &h : table.horizontal) {
        h = a;
        a += hStep;
    }
    a = vStart;
    for (double &v : table.vertical) {
        v = a;
        a += vStep;
    }
    table.values.assign((size_t)(horizontalCount * verticalCount), 0.0);
    const double stepArea = vStep * (M_PI / 180.0) * hStep * (M_PI / 180.0);
    double flux = 0.0;
    Line line;
    for (long long j = 0; j < verticalCount; ++j) {
        const double weight = fabs(sin(fabs(90.0 - table.vertical[(size_t)j]) * (M_PI / 180.0)));
        for (long long k = 0; k < horizontalCount; ++k) {
            if (!lines.read(line.text)) return kBadFile;
            const char *p = skipSpace(line.text);
            bool consumed = false, finite = true;
            const double value = parseReal(p, tokenEnd(p), &consumed, &finite);
            if (!consumed || !finite) return kBadFile;
            const double scaled = 100.0 * value;
            table.values[(size_t)(k * verticalCount + j)] = scaled;
            flux += scaled * stepArea * weight;
        }
    }
    table.type = kTypeA;
    table.power = 0.0;
    table.lampFlux = flux;
    return 0;
}

// ---- Detection ----

RtPhotometricFormat detect(const char *fileName, LineReader &lines) {
    const size_t length = strlen(fileName);
    if (length >= 4 && fileName[length - 4] == '.') {
        char ext[4];
        for (int i = 0; i < 3; ++i) ext[i] = (char)tolower((unsigned char)fileName[length - 3 + i]);
        ext[3] = 0;
        if (strcmp(ext, "ldt") == 0) return RI_PHOTOMETRIC_EULUMDAT;
        if (strcmp(ext, "kto") == 0) return RI_PHOTOMETRIC_KTO;
    }
    Line line;
    do {
        if (!lines.read(line.text)) return RI_PHOTOMETRIC_IES86;
    } while (blank(line.text));
    const char *p = skipSpace(line.text);
    const char *e = p;
    while (*e && !isSpace(*e) && *e != '=') ++e;
    const std::string token(p, e);
    if (token == "IESNA91" || token == "IESNA:LM-63-1995") return RI_PHOTOMETRIC_IES;
    if (token == "CIBSE/1") return RI_PHOTOMETRIC_CIBSE;
    if (token == "CIEF") return RI_PHOTOMETRIC_CIE;
    return RI_PHOTOMETRIC_IES86;
}

// Every angle and value must be finite, and angles within one turn.
bool tableSane(const Table &t) {
    for (double a : t.horizontal)
        if (!isfinite(a) || fabs(a) > 360.0) return false;
    for (double a : t.vertical)
        if (!isfinite(a) || fabs(a) > 360.0) return false;
    for (double v : t.values)
        if (!isfinite(v)) return false;
    return true;
}

} // namespace

RtStatus readFile(FILE **file, const char *fileName, RtPhotometricFormat *format, Table &table) {
    LineReader lines(*file);
    const RtPhotometricFormat code = detect(fileName, lines);
    if (format) *format = code;
    RtStatus st = 0;
    try {
        switch (code) {
        case RI_PHOTOMETRIC_IES: st = readIes(lines, table); break;
        case RI_PHOTOMETRIC_CIE: st = readCie(file, fileName, lines, table); break;
        case RI_PHOTOMETRIC_CIBSE: st = readCibse(lines, table); break;
        case RI_PHOTOMETRIC_EULUMDAT: st = readEulumdat(lines, table); break;
        case RI_PHOTOMETRIC_KTO: st = readKto(lines, table); break;
        default: st = readIes1986(lines, table); break;
        }
    } catch (const std::bad_alloc &) {
        return kNoMemory;
    }
    if (st == 0 && !tableSane(table)) st = kBadFile;
    return st;
}

} // namespace phfile

using namespace phfile;

// Makes the set from a table, stores its power and hands it on: to *set in
// create-only mode, else to the light (pre-processed, with its lamp flux).
static RtStatus deliver(Table &table, RtGonioLight *light, RtEmissionSet **set, bool createOnly) {
    const RtNat32 horizontalCount = (RtNat32)table.horizontal.size();
    RtEmissionSet *made = RiEmissionSetCreate(horizontalCount, horizontalCount >= 2 ? table.horizontal.data() : nullptr,
                                              (RtNat32)table.vertical.size(), table.vertical.data(),
                                              table.values.data(), table.type);
    if (!made) return kNoSet;
    made->power = table.power;
    if (createOnly || !light) {
        *set = made;
        return 0;
    }
    light->userData = made;
    if (set) *set = made;
    RtStatus st = RiEmissionSetPreProcess(made);
    if (st) return st;
    light->lampFlux = table.lampFlux > 0.0 ? table.lampFlux : light->power;
    RiGonioLightFrameUpdate(light);
    return 0;
}

RtStatus RiPhotometricFileLoad(RtGonioLight *light, const char *fileName, RtEmissionSet **set, RtBoolean createOnly,
                               RtPhotometricFormat *format) {
    if (format) *format = RI_PHOTOMETRIC_IES86;
    if (set) *set = nullptr;
    if (light) fileName = light->fileName;
    if ((!light || createOnly) && !set) return kBadArgument;
    if (!fileName) return kBadFile;
    FILE *file = (FILE *)RiFileOpen(fileName, RI_FILE_READ);
    if (!file) return kBadFile;
    if (light) {
        // Old data is released only when there is some: a light whose last
        // load failed holds none and must still load again.
        if (light->freeFunc && light->userData) {
            if (RtStatus st = light->freeFunc(light->userData)) {
                RiFileClose(file);
                return st;
            }
        }
        light->userData = nullptr;
    }
    Table table;
    RtStatus st = readFile(&file, fileName, format, table);
    if (st == 0) st = deliver(table, light, set, createOnly != 0);
    RtStatus closed = file ? RiFileClose(file) : 0;
    return st | closed;
}

RtStatus RiEmissionSetRead(const char *fileName, RtEmissionSet **set) {
    if (!set) return kBadArgument;
    *set = nullptr;
    if (!fileName) return kBadArgument;
    RtPhotometricFormat format = RI_PHOTOMETRIC_IES86;
    return RiPhotometricFileLoad(nullptr, fileName, set, 1, &format);
}
