// Tool-bar resources: a tool bar's buttons and separators read back in
// order with its image size, names and numbers as ids, and bad input
// refused with its status and line.
#include <string>
#include <vector>

#include "winenv.h"

namespace {

// Copies the ids out so a whole bar can be compared in one expectation. A null template gives an
// empty vector, and a separator keeps its place as id 0.
std::vector<int> toolBarIds(const WnToolBarTemplate *t) {
    std::vector<int> out;
    for (int i = 0; t && i < t->count; ++i) out.push_back(t->ids[i]);
    return out;
}

}   // namespace

TEST(WinToolBarResources, ButtonsAndSeparatorsReadBackInOrder) {
    const char *text =
        "toolbar 130 17 16\n"
        "  button 32771\n"
        "  separator\n"
        "  BUTTON 0x8004   # the last\n"
        "end\n"
        "toolbar PENS 16 15\n"
        "end\n";
    WnResourceDiagnostic diag;
    // The length goes in as (size_t)-1 with a NUL-terminated literal; the limit check further down
    // passes a real size instead.
    WnInstance m = WnLoadResourceModuleFromText(text, (size_t)-1, nullptr, &diag);
    ASSERT_NE(m, nullptr) << diag.message;
    const WnToolBarTemplate *t = WnFindToolBarTemplate(m, 130);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width, 17);
    EXPECT_EQ(t->height, 16);
    // The 0 in the middle is the separator, and 0x8004 is 32772, so decimal and hexadecimal ids
    // both read back, as does the keyword in capitals.
    EXPECT_EQ(toolBarIds(t), (std::vector<int>{32771, 0, 0x8004}));
    // The id parameter takes either a number or a string pointer cast to an integer. Declared as
    // PENS and found as pens, the name matches without regard to case.
    const WnToolBarTemplate *pens = WnFindToolBarTemplate(m, (uintptr_t) "pens");
    ASSERT_NE(pens, nullptr);
    EXPECT_EQ(pens->count, 0);
    EXPECT_EQ(pens->height, 15);
    EXPECT_EQ(WnFindToolBarTemplate(m, 131), nullptr);
    EXPECT_EQ(WnFindToolBarTemplate(m, 0), nullptr);
    // Through the current module as well.
    WnInstance before = WnSetResourceHandle(m);
    EXPECT_EQ(WnFindToolBarTemplate(nullptr, 130), t);
    // Put back before m is freed, so that the current module is never left naming a freed one.
    WnSetResourceHandle(before);
    WnFreeResourceModule(m);
}

TEST(WinToolBarResources, BadInputIsRefusedWithStatusAndLine) {
    struct Case {
        const char *text;
        int status, line;
    } cases[] = {
        {"toolbar 1 16\nend", WN_RES_E_SYNTAX, 1},
        {"toolbar 1 16 16 4\nend", WN_RES_E_SYNTAX, 1},
        {"toolbar 0 16 16\nend", WN_RES_E_RANGE, 1},
        {"toolbar 1 0 16\nend", WN_RES_E_RANGE, 1},
        {"toolbar 1 16 300\nend", WN_RES_E_RANGE, 1},
        {"toolbar 1 16 16\n  button 1\n", WN_RES_E_SYNTAX, 2},
        {"toolbar 1 16 16\n  button\nend", WN_RES_E_SYNTAX, 2},
        {"toolbar 1 16 16\n  button 0\nend", WN_RES_E_RANGE, 2},
        {"toolbar 1 16 16\n  button 70000\nend", WN_RES_E_RANGE, 2},
        {"toolbar 1 16 16\n  button x\nend", WN_RES_E_SYNTAX, 2},
        {"toolbar 1 16 16\n  separator 5\nend", WN_RES_E_SYNTAX, 2},
        {"toolbar 1 16 16\n  item \"a\" 1\nend", WN_RES_E_SYNTAX, 2},
        {"toolbar 1 16 16\n  \"button\" 1\nend", WN_RES_E_SYNTAX, 2},
        {"toolbar 1 16 16\n  end now\n", WN_RES_E_SYNTAX, 2},
        {"toolbar 1 16 16\nend\n\ntoolbar 1 16 16\nend", WN_RES_E_DUPLICATE, 4},
    };
    for (const Case &c : cases) {
        // Fresh for each row, so a status or line from the row before cannot satisfy this one.
        WnResourceDiagnostic diag;
        WnInstance m = WnLoadResourceModuleFromText(c.text, (size_t)-1, nullptr, &diag);
        EXPECT_EQ(m, nullptr) << c.text;
        EXPECT_EQ(diag.status, c.status) << c.text << ": " << diag.message;
        EXPECT_EQ(diag.line, c.line) << c.text << ": " << diag.message;
    }
    // More buttons than a tool bar may hold.
    std::string many = "toolbar 1 16 16\n";
    // Separators alone must reach the limit, so they count towards it just as buttons do.
    for (int i = 0; i < 4097; ++i) many += "separator\n";
    many += "end\n";
    WnResourceDiagnostic diag;
    EXPECT_EQ(WnLoadResourceModuleFromText(many.c_str(), many.size(), nullptr, &diag), nullptr);
    EXPECT_EQ(diag.status, WN_RES_E_LIMIT);
}
