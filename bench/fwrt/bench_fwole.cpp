// The framework's clipboard: rendering the object format of 1,000 copied
// entities (the references behind the clipboard resolved, the entities and
// their handle blocks written into the framework object's stream and the
// class-framework archive around it) against the kernel's own write of the
// same 1,000 entities, held in one directory, as one object stream.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "paired.h"
#include "quarn/risesman.h"
#include "quarn/ristart.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfole.h"
#include "quarnwincls.h"

namespace {

bool frameworkRunning() {
    if (RfApp()) return true;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (RI_STATUS_FAILED(RiKernelStartModules(nullptr, nullptr))) return false;
    if (RI_STATUS_FAILED(RiKernelStartSessionManager(0))) return false;
    return !(RfInitialise(6) & 0x2) && RfApp();
}

// The kernel's byte writer, counting what it is given.
RtStatus countBytes(const void *, RtNat32 count, void *sink) {
    *(size_t *)sink += count;
    return 0;
}

void BM_ClipboardRendering1000EntitiesAgainstObjectStreamWrite(benchmark::State &state) {
    if (!frameworkRunning()) return state.SkipWithError("the framework did not start");
    RtEntity *folder = RiEntityCreateDirectory("Clipboard bench", RI_ENTITY_MASK_ENTITIES);
    if (!folder) return state.SkipWithError("no directory");
    RtEntityRef *list = nullptr;
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "Material " + std::to_string(i);
        RtEntity *m = RiEntityCreateMaterial(name.c_str(), nullptr);
        if (!m || RI_STATUS_FAILED(RiEntitySetEntity(folder, m, nullptr, 0x30000u)))
            return state.SkipWithError("no material");
        list = RiEntityRefPrepend(list, m);
    }
    // Made as a copy makes it, not placed on the clipboard: each iteration
    // renders afresh.
    WcOleDataSource *source = RfOleCreateDataSource(list, 0, 0);
    if (!source) return state.SkipWithError("no data source");
    const uint32_t format = WnRegisterClipboardFormat(RF_CF_SMA_OBJECT);
    size_t rendered = 0, streamed = 0;
    quarnbench::runPaired(
        state,
        [&] {
            WnGlobal block = nullptr;
            if (!source->OnRenderData(format, &block) || !block) return false;
            rendered = WnGlobalSize(block);
            WnGlobalFree(block);
            return true;
        },
        [&] {
            streamed = 0;
            return !RI_STATUS_FAILED(RiEntityWrite(folder, &streamed, (RtFunc)countBytes, 0)) && streamed > 0;
        });
    state.counters["rendered_bytes"] = (double)rendered;
    state.counters["stream_bytes"] = (double)streamed;
    delete source;
    delete RfOleCreateDataSource(nullptr, 0, 1);   // releases the references
    RiEntityRefDestroy(list);
    RiEntityDestroy(folder);
}
BENCHMARK(BM_ClipboardRendering1000EntitiesAgainstObjectStreamWrite)->UseManualTime()->Unit(benchmark::kMillisecond);

}   // namespace
