// The registry store under the application-data handler: the placements
// and split histories of 100 containers
//
//   - Write: one save pass through the handler's hooks (every container's
//     history text and nine placement numbers, the file written once at the
//     end of the pass through a new file, synced and renamed) against the
//     peer: the same numbers and texts written with stdio to a plain file;
//   - Read: the handler reading every container's placement and history
//     back (one key opened per value group) against reading the plain file
//     back with stdio and rebuilding the same histories.
//
// "ratio" is ours / peer; "ours_ms" and "peer_ms" the mean times.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "paired.h"
#include "quarnfw/rcexregistry.h"
#include "quarnfw/rfhistory.h"
#include "quarnwin.h"

namespace {

constexpr int BRG_CONTAINERS = 100;
const char *const BRG_APP = "Software\\Sunmills\\Bench";

// A history with a few splits, different per container.
RcContainerHistory *brgHistory(int id) {
    auto *root = new RcContainerHistory(0.25 + id * 0.001);
    RcContainerHistory *left = root->NewLeftRight(0.5, 1);
    left->NewLeftRight(0.125 + id * 0.0001, 0);
    root->NewLeftRight(0.75, 0)->NewLeftRight(0.3, 1);
    return root;
}

RcWindowPlacement brgPlacement(int id) {
    RcWindowPlacement p;
    p.left = id, p.top = 2 * id, p.right = id + 300, p.bottom = 2 * id + 200;
    p.showCmd = 1, p.minX = -1, p.minY = -1, p.maxX = -8, p.maxY = -8;
    return p;
}

struct BrgSetup {
    std::string dir, registryFile, plainFile;
    RcExRegistryAppData *handler = nullptr;
    std::vector<RcWindowPlacement> placements;
    std::vector<RcContainerHistory *> histories;

    const char *build() {
        char templ[] = "/tmp/bench-registry-XXXXXX";
        if (!mkdtemp(templ)) return "no temporary folder";
        dir = templ;
        registryFile = dir + "/registry";
        plainFile = dir + "/plain";
        setenv("QUARN_REGISTRY_FILE", registryFile.c_str(), 1);
        handler = new RcExRegistryAppData(WN_HKEY_CURRENT_USER, BRG_APP, "Software\\Sunmills\\BenchGlobal");
        for (int id = 0; id < BRG_CONTAINERS; ++id) {
            placements.push_back(brgPlacement(id));
            histories.push_back(brgHistory(id));
        }
        return writeOurs() && writePlain() ? nullptr : "the first write failed";
    }

    // The handler's save pass over every container, as the framework runs it.
    bool writeOurs() {
        if (handler->BeginWriteData(0) != 0) return false;
        RtStatus st = 0;
        for (int id = 0; id < BRG_CONTAINERS; ++id) {
            st |= handler->WriteContainerHistory(histories[id], "Containers", id, "Container Split");
            st |= handler->WriteWindowData(&placements[id], "Containers", id, "Container Window Placement");
        }
        return (st | handler->EndWriteData(0)) == 0;
    }

    // Per container: the nine numbers, the text's length and the text.
    bool writePlain() {
        FILE *f = std::fopen(plainFile.c_str(), "wb");
        if (!f) return false;
        bool ok = true;
        for (int id = 0; id < BRG_CONTAINERS && ok; ++id) {
            const RcWindowPlacement &p = placements[id];
            const int32_t numbers[9] = {p.left, p.top, p.right - p.left, p.bottom - p.top, p.minX,
                                        p.minY, p.maxX, p.maxY, p.showCmd};
            char *text = nullptr;
            RcContainerHistory::GetStringRepresentation(histories[id], &text);
            const uint32_t length = (uint32_t)std::strlen(text) + 1;
            ok = std::fwrite(numbers, sizeof numbers, 1, f) == 1 && std::fwrite(&length, 4, 1, f) == 1 &&
                 std::fwrite(text, length, 1, f) == 1;
        }
        return std::fclose(f) == 0 && ok;
    }

    // The handler's reads of every container, as containers apply them.
    bool readOurs() {
        for (int id = 0; id < BRG_CONTAINERS; ++id) {
            RcWindowPlacement p;
            if (handler->ReadWindowData(&p, "Containers", id, "Container Window Placement") != 0 ||
                p.right != id + 300)
                return false;
            RcContainerHistory *h = handler->ReadContainerHistory("Containers", id, "Container Split");
            if (!h) return false;
            delete h;
        }
        return true;
    }

    bool readPlain() {
        FILE *f = std::fopen(plainFile.c_str(), "rb");
        if (!f) return false;
        bool ok = true;
        std::vector<char> text;
        for (int id = 0; id < BRG_CONTAINERS && ok; ++id) {
            int32_t numbers[9];
            uint32_t length = 0;
            ok = std::fread(numbers, sizeof numbers, 1, f) == 1 && std::fread(&length, 4, 1, f) == 1 &&
                 length > 0 && length < (1u << 20);
            if (!ok) break;
            text.resize(length);
            ok = std::fread(text.data(), length, 1, f) == 1 && numbers[0] + numbers[2] == id + 300;
            text[length - 1] = 0;
            RcContainerHistory *h = ok ? RcContainerHistory::CreateHistoryFromStringRepresentation(text.data(), nullptr)
                                       : nullptr;
            ok = ok && h;
            delete h;
        }
        std::fclose(f);
        return ok;
    }

    ~BrgSetup() {
        delete handler;
        for (RcContainerHistory *h : histories) delete h;
        std::remove(registryFile.c_str());
        std::remove(plainFile.c_str());
        rmdir(dir.c_str());
    }
};

BrgSetup *brgSetup(const char **why) {
    static BrgSetup setup;
    static const char *failed = setup.build();
    *why = failed;
    return failed ? nullptr : &setup;
}

void BM_RegistryWriteAgainstStdio(benchmark::State &state) {
    const char *why = nullptr;
    BrgSetup *s = brgSetup(&why);
    if (!s) return state.SkipWithError(why);
    state.SetLabel("100 containers; ours syncs and renames its file, the peer only writes");
    quarnbench::runPaired(state, [&] { return s->writeOurs(); }, [&] { return s->writePlain(); });
}

void BM_RegistryReadAgainstStdio(benchmark::State &state) {
    const char *why = nullptr;
    BrgSetup *s = brgSetup(&why);
    if (!s) return state.SkipWithError(why);
    state.SetLabel("100 containers: placements and histories rebuilt");
    quarnbench::runPaired(state, [&] { return s->readOurs(); }, [&] { return s->readPlain(); });
}

}   // namespace

BENCHMARK(BM_RegistryWriteAgainstStdio)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegistryReadAgainstStdio)->UseManualTime()->Unit(benchmark::kMillisecond);
