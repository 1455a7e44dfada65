// A window that records the framework messages it receives (the id and the
// first two values of each), for tests of controls that report to their
// parent.
#ifndef QUARN_TESTS_FW_FW_RECORDER_H
#define QUARN_TESTS_FW_FW_RECORDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "quarn/rimemman.h"
#include "quarnfw/rfmsg.h"
#include "quarnwincls.h"

struct FwRecordedMessage {
    uint32_t id;
    uintptr_t a, b;
    bool operator==(const FwRecordedMessage &o) const { return id == o.id && a == o.a && b == o.b; }
};

class FwMessageRecorder : public WcWnd {
public:
    std::vector<FwRecordedMessage> messages;
    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override {
        if (message == RFM_MESSAGE) {
            const auto *block = reinterpret_cast<const RtMessageGeneral *>(wParam);
            messages.push_back({(uint32_t)lParam & 0xFFFFFu, block ? block->a : 0, block ? block->b : 0});
            return 0;
        }
        return WcWnd::WindowProc(message, wParam, lParam);
    }
    int count(uint32_t id) const {
        int n = 0;
        for (const FwRecordedMessage &m : messages) n += m.id == id;
        return n;
    }
    // The first values of the messages of the id, in order, as digits.
    std::string firstValues(uint32_t id) const {
        std::string s;
        for (const FwRecordedMessage &m : messages)
            if (m.id == id) s += std::to_string(m.a);
        return s;
    }
};

// A general update message a parent received.
struct FwUpdate {
    uint32_t id;
    uintptr_t a, b;
};

// A parent window that records the update messages its children send up
// (posted ones too, whose blocks it frees).
class FwUpdateRecorder : public WcWnd {
public:
    std::vector<FwUpdate> ups;
    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override {
        if (message == RFM_MESSAGE) {
            const uint32_t id = (uint32_t)lParam & ~RFM_ID_POSTED;
            auto *block = reinterpret_cast<RtMessageGeneral *>(wParam);
            if (id & RFM_ID_UPDATE) ups.push_back(FwUpdate{id, block ? block->a : 0, block ? block->b : 0});
            if (((uint32_t)lParam & RFM_ID_POSTED) && block) RiDeallocate(block);
            return 0;
        }
        return WcWnd::WindowProc(message, wParam, lParam);
    }
    size_t count(uint32_t id) const {
        size_t n = 0;
        for (const FwUpdate &u : ups) n += u.id == id;
        return n;
    }
    // The messages of the id received since the index.
    std::vector<FwUpdate> of(uint32_t id, size_t from = 0) const {
        std::vector<FwUpdate> out;
        for (size_t i = from; i < ups.size(); ++i)
            if (ups[i].id == id) out.push_back(ups[i]);
        return out;
    }
};

#endif
