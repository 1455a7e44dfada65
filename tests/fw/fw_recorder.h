// A window that records the framework messages it receives (the id and the
// first two values of each), for tests of controls that report to their
// parent.
#ifndef QUARN_TESTS_FW_FW_RECORDER_H
#define QUARN_TESTS_FW_FW_RECORDER_H

#include <cstdint>
#include <string>
#include <vector>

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

#endif
