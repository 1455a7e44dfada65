// The store behind each of the layer's scripted-user hooks (pop-up menus,
// dialogs and message boxes, common dialogs): the test's script with its
// context, the records of the modal loops it answered, and the loops' time
// limit. One lock guards it; a hook may keep more state of its own under
// the same lock.
#ifndef QUARN_PLATFORM_WIN_CORE_SCRIPTED_H
#define QUARN_PLATFORM_WIN_CORE_SCRIPTED_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace wn {

template <class Script, class Record> struct ScriptedUser {
    // At most this many records are kept; later loops are not recorded.
    static constexpr size_t kRecordLimit = 4096;
    // The time limit of a loop with no answer where the test set none and
    // there is no screen to answer on.
    static constexpr uint32_t kHeadlessLimitMs = 5000;

    std::mutex m;
    Script script = nullptr;
    void *context = nullptr;
    std::vector<Record> records;
    std::atomic<uint32_t> limitSetting{0};

    void set(Script s, void *c) {
        std::lock_guard<std::mutex> g(m);
        script = s;
        context = c;
    }
    // The script and its context as they are now.
    Script current(void **c) {
        std::lock_guard<std::mutex> g(m);
        *c = context;
        return script;
    }
    void record(const Record &r) {
        std::lock_guard<std::mutex> g(m);
        if (records.size() < kRecordLimit) records.push_back(r);
    }
    int count() {
        std::lock_guard<std::mutex> g(m);
        return (int)records.size();
    }
    int get(int index, Record *out) {
        std::lock_guard<std::mutex> g(m);
        if (!out || index < 0 || (size_t)index >= records.size()) return 0;
        *out = records[(size_t)index];
        return 1;
    }
    void clear() {
        std::lock_guard<std::mutex> g(m);
        records.clear();
    }
    // The limit the test set, else kHeadlessLimitMs without a screen, else
    // none (0xFFFFFFFF).
    uint32_t timeLimit(bool headless) const {
        const uint32_t set = limitSetting.load();
        if (set) return set;
        return headless ? kHeadlessLimitMs : 0xFFFFFFFFu;
    }
};

}   // namespace wn

#endif
