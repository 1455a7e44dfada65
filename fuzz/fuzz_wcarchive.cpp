// Fuzz target: the class framework's archive loading. The input is an
// archive on a stream: a string, a bounded count, then objects of a
// serialisable node class (values, a name, child objects, an alias that may
// be a back-reference) until one is null or the archive fails. Every node
// made is freed at the end, whoever holds it.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <set>

#include "quarnwincls.h"

namespace {

std::set<WcObject *> &nodes() {
    static std::set<WcObject *> s;
    return s;
}

class FuzzNode : public WcObject {
    WC_DECLARE_SERIAL(FuzzNode)
public:
    FuzzNode() { nodes().insert(this); }
    ~FuzzNode() override { nodes().erase(this); }
    void Serialize(WcArchive &ar) override {
        if (ar.IsStoring()) return;
        int32_t value;
        double weight;
        WcString name;
        ar >> value >> weight >> name;
        uint64_t n = ar.ReadCount(64);
        for (uint64_t i = 0; i < n && ar.IsOk(); ++i) ar.ReadObject(WC_RUNTIME_CLASS(FuzzNode));
        ar.ReadObject(nullptr);
    }
};
WC_IMPLEMENT_SERIAL(FuzzNode, WcObject, 1)

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    WnGlobal block = WnGlobalAlloc(WN_GMEM_MOVEABLE, size);
    if (!block) return 0;
    if (size) {
        memcpy(WnGlobalLock(block), data, size);
        WnGlobalUnlock(block);
    }
    WnStream stream = nullptr;
    if (WnCreateStreamOnGlobal(block, 1, &stream) != WN_S_OK) {
        WnGlobalFree(block);
        return 0;
    }
    {
        WcArchive ar(stream, WcArchive::load, 64);
        WcString text;
        ar >> text;
        ar.ReadCount(1000);
        for (int i = 0; i < 16 && ar.IsOk(); ++i)
            if (!ar.ReadObject(nullptr)) break;
    }
    WnStreamRelease(stream);
    while (!nodes().empty()) delete *nodes().begin();
    return 0;
}
