// Data objects: counted sets of formats with their global blocks, or with a
// renderer asked once per format when the data is first wanted.
#include <algorithm>
#include <atomic>

#include "ole/oleint.h"

namespace wn {
namespace ole {
namespace {

// Keeps reference-counted data objects behind handles in one table, each with a list of formats
// and the global blocks it owns. A format may be listed without a block; a WnDataObjectGet that
// wants it runs the renderer and keeps the result, and callers receive duplicates of their own.
// Each object's mutex guards its formats and renderer, while the reference count is atomic.
// WnDoDragDrop holds a reference for as long as its drag runs.
struct DataObject {
    std::mutex m;
    std::vector<std::pair<uint32_t, WnGlobal>> formats;   // null block: not rendered yet
    WnRenderProc render = nullptr;
    void *context = nullptr;
    std::atomic<uint32_t> refs{1};
};

Table<DataObject> &objects() {
    static Table<DataObject> *t = new Table<DataObject>(0x5300000000);
    return *t;
}

}   // namespace
}   // namespace ole
}   // namespace wn

using namespace wn::ole;

extern "C" {

WnDataObject WnDataObjectCreate(void) { return (WnDataObject)objects().add(std::make_shared<DataObject>()); }

uint32_t WnDataObjectAddRef(WnDataObject data) {
    auto d = objects().get(data);
    return d ? ++d->refs : 0;
}

uint32_t WnDataObjectRelease(WnDataObject data) {
    auto d = objects().get(data);
    if (!d) return 0;
    uint32_t left = --d->refs;
    if (left == 0) {
        // The handle leaves the table before the blocks are freed; d still keeps the object itself
        // alive.
        objects().take(data);
        std::lock_guard<std::mutex> g(d->m);
        for (auto &f : d->formats)
            if (f.second) WnGlobalFree(f.second);
        d->formats.clear();
    }
    return left;
}

int WnDataObjectSetRenderer(WnDataObject data, WnRenderProc render, void *context) {
    auto d = objects().get(data);
    if (!d) return 0;
    std::lock_guard<std::mutex> g(d->m);
    d->render = render;
    d->context = context;
    return 1;
}

// A null block lists the format for later rendering. On success the object owns the block; on 0 it
// stays the caller's.
int WnDataObjectSet(WnDataObject data, uint32_t format, WnGlobal block) {
    auto d = objects().get(data);
    if (!d || !format) return 0;
    if (block) {
        // The lock is only a probe that the block is usable.
        if (!WnGlobalLock(block)) return 0;
        WnGlobalUnlock(block);
    }
    std::lock_guard<std::mutex> g(d->m);
    for (auto &f : d->formats)
        if (f.first == format) {
            // Setting the same block again must not free it.
            if (f.second && f.second != block) WnGlobalFree(f.second);
            f.second = block;
            return 1;
        }
    d->formats.emplace_back(format, block);
    return 1;
}

int WnDataObjectHas(WnDataObject data, uint32_t format) {
    auto d = objects().get(data);
    if (!d) return 0;
    std::lock_guard<std::mutex> g(d->m);
    for (auto &f : d->formats)
        if (f.first == format) return 1;
    return 0;
}

WnGlobal WnDataObjectGet(WnDataObject data, uint32_t format) {
    auto d = objects().get(data);
    if (!d) return nullptr;
    WnRenderProc render;
    void *context;
    {
        std::lock_guard<std::mutex> g(d->m);
        auto it = std::find_if(d->formats.begin(), d->formats.end(), [&](auto &f) { return f.first == format; });
        if (it == d->formats.end()) return nullptr;
        if (it->second) return WnGlobalDuplicate(it->second);
        // Copied under the lock so that the procedure and its context belong together.
        render = d->render;
        context = d->context;
    }
    if (!render) return nullptr;
    // The renderer runs without the object's lock (it may look at the object).
    WnGlobal made = render(context, format);
    // A failed render is not remembered, so the next call asks again.
    if (!made) return nullptr;
    std::lock_guard<std::mutex> g(d->m);
    // The list may have changed while unlocked, so the search is repeated.
    auto it = std::find_if(d->formats.begin(), d->formats.end(), [&](auto &f) { return f.first == format; });
    if (it == d->formats.end() || it->second) {
        // The format went, or was rendered meanwhile: the new block is not kept.
        WnGlobal copy = it == d->formats.end() ? nullptr : WnGlobalDuplicate(it->second);
        WnGlobalFree(made);
        return copy;
    }
    it->second = made;
    return WnGlobalDuplicate(made);
}

int WnDataObjectCount(WnDataObject data) {
    auto d = objects().get(data);
    if (!d) return 0;
    std::lock_guard<std::mutex> g(d->m);
    return (int)d->formats.size();
}

// Indexes follow the order in which formats were first set. 0, which WnDataObjectSet refuses as a
// format, means a bad index or an unknown object.
uint32_t WnDataObjectFormat(WnDataObject data, int index) {
    auto d = objects().get(data);
    if (!d || index < 0) return 0;
    std::lock_guard<std::mutex> g(d->m);
    return (size_t)index < d->formats.size() ? d->formats[(size_t)index].first : 0;
}

}   // extern "C"
