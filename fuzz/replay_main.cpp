// A stand-alone driver for the fuzz targets, used by the sanitizer test build
// (g++ has no libFuzzer). It runs every seed of the corpus folders given,
// then a fixed number of inputs made by mutating the seeds with a seeded
// generator, so that a run is repeatable: the same seed gives the same
// inputs. Options follow libFuzzer's spelling:
//   fuzz_<name> [-runs=N] [-seed=S] [-max_len=L] folder-or-file...
// The coverage-guided run with libFuzzer is scripts/fuzz.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <sanitizer/common_interface_defs.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// The input being run, written out when a sanitizer ends the process so that
// the failure can be run again: fuzz_<name> replay-crash.bin.
const std::vector<uint8_t> *current = nullptr;

void saveCurrentInput() {
    if (!current) return;
    if (FILE *f = std::fopen("replay-crash.bin", "wb")) {
        if (!current->empty()) std::fwrite(current->data(), 1, current->size(), f);
        std::fclose(f);
        std::fprintf(stderr, "replay: the failing input is in replay-crash.bin\n");
    }
}

using Bytes = std::vector<uint8_t>;

bool readFile(const std::filesystem::path &path, size_t maxLen, Bytes &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (out.size() > maxLen) out.resize(maxLen);
    return true;
}

// Values that often sit on the edges of counts, sizes and offsets.
const uint32_t kInteresting[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x10000,
                                 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};

class Mutator {
public:
    explicit Mutator(uint64_t seed) : rng_(seed) {}

    size_t below(size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng_) : 0; }

    void mutate(Bytes &b, const std::vector<Bytes> &seeds, size_t maxLen) {
        const size_t steps = 1 + below(8);
        for (size_t s = 0; s < steps; ++s) step(b, seeds);
        if (b.size() > maxLen) b.resize(maxLen);
    }

private:
    void step(Bytes &b, const std::vector<Bytes> &seeds) {
        switch (below(b.empty() ? 2 : 9)) {
        case 0: { // insert random bytes
            const size_t n = 1 + below(16), at = below(b.size() + 1);
            Bytes add(n);
            for (uint8_t &x : add) x = (uint8_t)below(256);
            b.insert(b.begin() + (ptrdiff_t)at, add.begin(), add.end());
            break;
        }
        case 1: { // splice in a piece of another seed
            const Bytes &o = seeds[below(seeds.size())];
            if (o.empty()) break;
            const size_t from = below(o.size()), n = 1 + below(std::min<size_t>(o.size() - from, 256));
            const size_t at = below(b.size() + 1);
            b.insert(b.begin() + (ptrdiff_t)at, o.begin() + (ptrdiff_t)from, o.begin() + (ptrdiff_t)(from + n));
            break;
        }
        case 2: // flip one bit
            b[below(b.size())] ^= (uint8_t)(1u << below(8));
            break;
        case 3: // set a random byte
            b[below(b.size())] = (uint8_t)below(256);
            break;
        case 4: { // erase a run
            const size_t at = below(b.size()), n = 1 + below(std::min<size_t>(b.size() - at, 64));
            b.erase(b.begin() + (ptrdiff_t)at, b.begin() + (ptrdiff_t)(at + n));
            break;
        }
        case 5: { // an edge value of 1, 2 or 4 bytes in either byte order
            const uint32_t v = kInteresting[below(std::size(kInteresting))];
            const size_t width = (size_t)1 << below(3);
            if (b.size() < width) break;
            const size_t at = below(b.size() - width + 1);
            const bool big = below(2) != 0;
            for (size_t i = 0; i < width; ++i) b[at + i] = (uint8_t)(v >> (8 * (big ? width - 1 - i : i)));
            break;
        }
        case 6: { // copy a run over another place
            const size_t from = below(b.size()), n = 1 + below(std::min<size_t>(b.size() - from, 64));
            const size_t to = below(b.size() - n + 1);
            std::memmove(&b[to], &b[from], n);
            break;
        }
        case 7: { // change a decimal digit (text formats)
            const size_t at = below(b.size());
            for (size_t i = 0; i < b.size(); ++i) {
                uint8_t &c = b[(at + i) % b.size()];
                if (c >= '0' && c <= '9') {
                    c = (uint8_t)('0' + below(10));
                    break;
                }
            }
            break;
        }
        default: // cut the end off
            b.resize(below(b.size()));
            break;
        }
    }

    std::mt19937_64 rng_;
};

bool option(const char *arg, const char *name, unsigned long long &value) {
    const size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0) return false;
    value = std::strtoull(arg + n, nullptr, 10);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    unsigned long long runs = 3000, seed = 1, maxLen = 65536;
    std::vector<Bytes> seeds;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (option(a, "-runs=", runs) || option(a, "-seed=", seed) || option(a, "-max_len=", maxLen)) continue;
        if (a[0] == '-') continue; // other libFuzzer options mean nothing here
        std::error_code ec;
        const std::filesystem::path path(a);
        if (std::filesystem::is_directory(path, ec)) {
            std::vector<std::filesystem::path> files;
            for (const auto &e : std::filesystem::directory_iterator(path, ec))
                if (e.is_regular_file()) files.push_back(e.path());
            std::sort(files.begin(), files.end()); // a fixed order whatever the folder gives
            for (const auto &f : files) {
                Bytes b;
                if (readFile(f, maxLen, b)) seeds.push_back(std::move(b));
            }
        } else {
            Bytes b;
            if (!readFile(path, maxLen, b)) {
                std::fprintf(stderr, "replay: cannot read %s\n", a);
                return 2;
            }
            seeds.push_back(std::move(b));
        }
    }
    if (seeds.empty()) seeds.emplace_back(); // start from the empty input

    __sanitizer_set_death_callback(saveCurrentInput);
    for (const Bytes &s : seeds) {
        current = &s;
        LLVMFuzzerTestOneInput(s.data(), s.size());
    }
    Mutator m(seed);
    for (unsigned long long r = 0; r < runs; ++r) {
        Bytes b = seeds[m.below(seeds.size())];
        m.mutate(b, seeds, maxLen);
        current = &b;
        LLVMFuzzerTestOneInput(b.data(), b.size());
    }
    current = nullptr;
    std::printf("replay: %zu seeds and %llu mutated inputs ran clean\n", seeds.size(), runs);
    return 0;
}
