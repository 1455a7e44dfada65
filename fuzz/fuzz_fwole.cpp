// Fuzz target: the framework's clipboard payload reader (what another
// process offers under "Sunmill FW SMA Object"). The input is the payload: a
// class-framework archive with a count and framework objects, each holding
// an object-I/O stream of entities and handle blocks. Every input ends in an
// answer without a crash, a hang or an unbounded allocation; the entities a
// good payload makes are destroyed again.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "quarn/risesman.h"
#include "quarn/ristart.h"
#include "quarnfw/rfole.h"
#include "quarnwincls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool running = false;
    if (!running) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        if (RI_STATUS_FAILED(RiKernelStartModules(nullptr, nullptr)) ||
            RI_STATUS_FAILED(RiKernelStartSessionManager(0)))
            abort();
        RfOleRegisterTypes();
        running = true;
    }
    WnGlobal block = WnGlobalAlloc(WN_GMEM_MOVEABLE, size);
    if (!block) return 0;
    if (size) {
        memcpy(WnGlobalLock(block), data, size);
        WnGlobalUnlock(block);
    }
    WnDataObject offered = WnDataObjectCreate();
    if (!WnDataObjectSet(offered, WnRegisterClipboardFormat(RF_CF_SMA_OBJECT), block)) WnGlobalFree(block);
    WcOleDataObject object;
    object.Attach(offered, true);
    WcObList list;
    RfOleReadObjects(list, &object, RF_CF_SMA_OBJECT);
    while (!list.IsEmpty()) {
        int process = 0;
        RtEntityRef *handles = nullptr;
        WnWindow window = nullptr;
        RtEntityRef *entities = RfOleTakeObjectResults(list, &process, &handles, &window);
        for (RtEntityRef *n = entities; n; n = n->next)
            if (n->entity) RiEntityDestroy(n->entity);
        RiEntityRefDestroy(entities);
        RiEntityRefDestroy(handles);
        RfOleDeleteFirstObject(list);
    }
    return 0;
}
