// Inside the clipboard and drag-and-drop layer: the tables of its counted
// objects (global blocks, streams, data objects), and what the Qt side does
// for the platform clipboard (qt/qtole.cpp).
#ifndef QUARN_PLATFORM_WIN_OLE_OLEINT_H
#define QUARN_PLATFORM_WIN_OLE_OLEINT_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "quarnwin.h"

namespace wn {
namespace ole {

// A table of objects by handle value. Values are never used twice (a
// counter of 2^48 values, stepped by 16 above a fixed base), so a handle of
// an object that is gone answers null rather than a newer object.
template <class T> struct Table {
    std::mutex m;
    std::unordered_map<uintptr_t, std::shared_ptr<T>> live;
    uintptr_t next;
    explicit Table(uintptr_t base) : next(base) {}
    uintptr_t add(std::shared_ptr<T> object) {
        std::lock_guard<std::mutex> g(m);
        next += 16;
        live[next] = std::move(object);
        return next;
    }
    std::shared_ptr<T> get(const void *handle) {
        std::lock_guard<std::mutex> g(m);
        auto it = live.find((uintptr_t)handle);
        return it == live.end() ? nullptr : it->second;
    }
    std::shared_ptr<T> take(const void *handle) {
        std::lock_guard<std::mutex> g(m);
        auto it = live.find((uintptr_t)handle);
        if (it == live.end()) return nullptr;
        std::shared_ptr<T> o = std::move(it->second);
        live.erase(it);
        return o;
    }
    int count() {
        std::lock_guard<std::mutex> g(m);
        return (int)live.size();
    }
};

// A global block's bytes as a new block (null when the size is beyond the
// limit or memory runs out), and a block's bytes copied out.
WnGlobal globalFromBytes(const uint8_t *bytes, size_t size);
bool globalBytes(WnGlobal block, std::vector<uint8_t> &out);

// The MIME type of a clipboard format ("" for an unknown one) and the
// format of a MIME type (0 when it names none of ours).
std::string formatMime(uint32_t format);
uint32_t mimeFormat(const std::string &mime);

// What the Qt side does for the platform clipboard; every function runs on
// the GUI thread.
struct Backend {
    // Offers the MIME types on the platform clipboard; their bytes are asked
    // through provide() when someone reads them.
    void (*publish)(const std::vector<std::string> &mimes) = nullptr;
    // The platform clipboard holds what this process published last.
    bool (*owns)() = nullptr;
    // The MIME types the platform clipboard offers.
    std::vector<std::string> (*mimes)() = nullptr;
    // The bytes of a MIME type on the platform clipboard.
    bool (*read)(const std::string &mime, std::vector<uint8_t> &out) = nullptr;
    // The platform has no screen a user could drag on.
    bool (*headless)() = nullptr;
    // Reports changes of the platform clipboard from now on (foreignChange).
    void (*watch)() = nullptr;
};
void setBackend(const Backend &backend);

// The bytes of a format this process published (a delayed format is
// rendered first); false when it has none.
bool provide(const std::string &mime, std::vector<uint8_t> &out);
// Another process took over the platform clipboard.
void foreignChange();
// The platform has no screen (also when there is no Qt side).
bool headless();

}   // namespace ole
}   // namespace wn

#endif
