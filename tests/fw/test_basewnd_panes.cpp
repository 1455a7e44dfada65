// The status bar's panes of a container window: which panes a
// configuration makes and how wide each is for a client width, with and
// without relative pane weights.
#include <gtest/gtest.h>

#include <vector>

#include "quarnfw/rfbasewnd.h"

namespace basewndpanes {

TEST(FwStatusPanes, ConfigurationsMakeTheirPanesAndWidths) {
    struct Case {
        const char *name;
        uint32_t config;
        std::vector<int> spacing;   // empty: no array
        int width;
        std::vector<uint32_t> ids;
        std::vector<int> widths;
    } cases[] = {
        {"message pane, 1004 and 1005", 7, {}, 160, {0, 1004, 1005}, {70, 50, 40}},
        {"bit 0x8 alone: two blank panes share 9/16", 0x8, {}, 160, {0, 1034, 1081}, {70, 45, 45}},
        {"bit 0x2 with two more panes sharing 4/16", 0x2 | 0x8, {}, 160, {0, 1004, 1034, 1081}, {70, 50, 20, 20}},
        {"bit 0x1 adds nothing", 0x1, {}, 160, {0}, {70}},
        {"the last panes", 0x400 | 0x10, {}, 320, {0, 1082, 1088}, {140, 90, 90}},
        {"weights", 7, {4, 2, 1, 1}, 160, {0, 1004, 1005}, {80, 40, 40}},
        {"weights without bit 0x2", 0x4, {3, 3, 1}, 160, {0, 1005}, {120, 40}},
        // Arrays the arithmetic cannot use: the widths without array.
        {"fewer weights than panes", 7, {3, 1, 1}, 160, {0, 1004, 1005}, {70, 50, 40}},
        {"weights summing to zero", 7, {4, 1, -1, 0}, 160, {0, 1004, 1005}, {70, 50, 40}},
        {"no weights at all", 7, {1}, 160, {0, 1004, 1005}, {70, 50, 40}},
        {"a length below one", 7, {0}, 160, {0, 1004, 1005}, {70, 50, 40}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t ids[16] = {};
        ASSERT_EQ(RcBaseMgr::PaneIndicators(c.config, ids, 16), c.ids.size());
        EXPECT_EQ(std::vector<uint32_t>(ids, ids + c.ids.size()), c.ids);
        int widths[16] = {};
        const int *spacing = c.spacing.empty() ? nullptr : c.spacing.data();
        ASSERT_EQ(RcBaseMgr::PaneWidths(c.config, spacing, c.width, widths, 16), c.widths.size());
        EXPECT_EQ(std::vector<int>(widths, widths + c.widths.size()), c.widths);
    }
    // A short out array gets what fits; the count is the whole.
    int two[2] = {};
    EXPECT_EQ(RcBaseMgr::PaneWidths(0x2 | 0x8, nullptr, 160, two, 2), 4u);
    EXPECT_EQ(two[1], 50);
}

}   // namespace basewndpanes
