// The split history's text form (against coreutils' printf), its reader's
// edge cases, window placements, and the application data handler.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quarnfw/rfappdata.h"
#include "quarnfw/rfhistory.h"

namespace appdatatest {

// The arguments go to a shell unchanged, so the caller quotes them itself, as the test below does
// with single quotes. If the command cannot be started the result is empty, and the comparison
// then fails instead of being skipped.
std::string printfOutput(const std::string &arguments) {
    std::string out;
    if (FILE *p = popen(("/usr/bin/printf " + arguments).c_str(), "r")) {
        char buffer[256];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// The tree as nested text: value(left,right), "-" for no child.
std::string shape(const RcContainerHistory *h) {
    // A missing child ends the recursion. The value is printed with %g, which drops trailing
    // zeros, so text read from "0.500000 L 0.300000 l r r " shows as 0.5(0.3(-,-),-).
    if (!h) return "-";
    char v[32];
    std::snprintf(v, sizeof v, "%g", h->GetSplitVal());
    return std::string(v) + "(" + shape(h->GetLeft()) + "," + shape(h->GetRight()) + ")";
}

TEST(FwHistory, TextFormMatchesPrintfAndReadsBack) {
    RcContainerHistory root(0.5);
    // The second argument 1 picks the left side, which GetLeft confirms below.
    ASSERT_NE(root.NewLeftRight(0.3, 1), nullptr);
    EXPECT_EQ(root.NewLeftRight(0.4, 1), nullptr);   // the left child exists
    EXPECT_EQ(root.GetLeft()->GetSplitVal(), 0.3);
    char *text = nullptr;
    ASSERT_EQ(RcContainerHistory::GetStringRepresentation(&root, &text), 0u);
    // A node is its value, then L and the left subtree or l for none, then R and the right subtree
    // or r for none. Here "l r" closes the 0.3 node, and the last r says that the root has no
    // right child.
    EXPECT_EQ(std::string(text), printfOutput("'%f L %f l r r ' 0.5 0.3"));
    EXPECT_EQ(RcContainerHistory::GetStringRepresentation(&root, nullptr), 18u);

    struct Case {
        const char *text;
        const char *tree;   // null: no tree
        const char *rest;
    } cases[] = {
        {"0.500000 L 0.300000 l r r ", "0.5(0.3(-,-),-)", ""},
        {"0.250000 l R 0.750000 l r ", "0.25(-,0.75(-,-))", ""},
        {"0.500000 L 0.300000 l r r tail", "0.5(0.3(-,-),-)", "tail"},
        {"", nullptr, ""},
        {"x 0.5 ", nullptr, "x 0.5 "},
        {"0.5", nullptr, ""},                       // no blank after the number
        {"0.5 L 0.2\nl r r ", "0.5(-,-)", "\nl r r "},   // a newline ends the reading
        {"0.5 l", "0.5(-,-)", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The reader takes writable text, so the literal is copied. The rest pointer points into
        // that copy, which must therefore outlive the comparison below.
        std::string copy = c.text;
        char *rest = nullptr;
        RcContainerHistory *h = RcContainerHistory::CreateHistoryFromStringRepresentation(copy.data(), &rest);
        // A missing tree is spelled "null" here, because shape would answer "-" and std::string
        // cannot be built from the table's null pointer.
        EXPECT_EQ(h ? shape(h) : std::string("null"), c.tree ? c.tree : "null");
        EXPECT_STREQ(rest, c.rest);
        delete h;
    }
    EXPECT_EQ(RcContainerHistory::CreateHistoryFromStringRepresentation(nullptr, nullptr), nullptr);
    // Stored text cannot make the reader recurse without end.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "0.5 L ";
    RcContainerHistory *h = RcContainerHistory::CreateHistoryFromStringRepresentation(deep.data(), nullptr);
    // The depth is counted in a loop along the left children, the only side the text opens. Of the
    // 100000 levels at most 65 nodes, root included, may be built.
    int depth = 0;
    for (const RcContainerHistory *n = h; n; n = n->GetLeft()) ++depth;
    EXPECT_LE(depth, 65);
    delete h;
}

TEST(FwHistory, PlacementsRoundTrip) {
    WnWindowPlacement wp{};
    wp.length = sizeof wp;
    // Every value set here is different, so two fields swapped on the way through
    // RcWindowPlacement would show in the memcmp. That compares whole structures, which is why
    // both lengths are set.
    wp.flags = 2, wp.showCmd = 3;
    wp.ptMinPosition = WnPoint{-1, -2};
    wp.ptMaxPosition = WnPoint{5, 6};
    wp.rcNormalPosition = WnRect{10, 20, 300, 400};
    RcWindowPlacement p(&wp);
    WnWindowPlacement back{};
    back.length = sizeof back;
    ASSERT_EQ(p.AssignToHandle(&back), 0u);
    EXPECT_EQ(0, std::memcmp(&back, &wp, sizeof wp));
    EXPECT_EQ(p.AssignToHandle(nullptr), 0x40000002u);
    RcWindowPlacement zero(nullptr);
    EXPECT_EQ(zero.right, 0);
}

// A handler that records what it is asked to write.
struct RecordingData : RcApplicationData {
    std::vector<std::string> calls;
    RtStatus BeginWriteData(int global) override {
        calls.push_back("begin " + std::to_string(global));
        return 0;
    }
    RtStatus EndWriteData(int global) override {
        calls.push_back("end " + std::to_string(global));
        return 0;
    }
    // The main window is written without a key, which is recorded as "-": the call reads "window -
    // -1 Main Window".
    RtStatus WriteWindowData(const RcWindowPlacement *, const char *key, int32_t index, const char *sub) override {
        calls.push_back(std::string("window ") + (key ? key : "-") + " " + std::to_string(index) + " " + sub);
        return 0;
    }
    RtStatus WriteContainerHistory(RcContainerHistory *, const char *key, int32_t index, const char *sub) override {
        calls.push_back(std::string("history ") + key + " " + std::to_string(index) + " " + sub);
        return historyAnswer;
    }
    // What WriteContainerHistory returns; the test sets it to 2 to play a failed write.
    RtStatus historyAnswer = 0;
};

TEST(FwAppData, HoldsLayoutsAndWritesWhatIsValid) {
    RecordingData data;
    RcWindowPlacement p;
    p.left = 7;
    // The default store has nothing.
    RcWindowPlacement out;
    // The 99 is a marker: a refused read must leave the caller's placement as it was.
    out.left = 99;
    EXPECT_EQ(data.GetMainWindowPlacement(&out), 2u);
    EXPECT_EQ(out.left, 99);
    EXPECT_EQ(data.SetMainWindowPlacement(&p), 0u);
    EXPECT_EQ(data.GetMainWindowPlacement(&out), 0u);
    EXPECT_EQ(out.left, 7);
    EXPECT_EQ(data.SetGlobalDataValid(1, 1), 2u);
    EXPECT_EQ(data.IsGlobalDataValid(1), 0);
    EXPECT_STREQ(data.GetSubKeyString(9), "showcmd");
    EXPECT_EQ(data.GetSubKeyString(10), nullptr);
    // Two histories for one key: the first is deleted (ASan sees a leak
    // or a double free otherwise).
    EXPECT_EQ(data.AddContainerHistory(new RcContainerHistory(0.2), 5), 0u);
    EXPECT_EQ(data.AddContainerHistory(new RcContainerHistory(0.6), 5), 0u);
    EXPECT_EQ(data.GetContainerHistory(5)->GetSplitVal(), 0.6);
    EXPECT_EQ(data.AddContainerHistory(nullptr, 5), 18u);
    // The hundredth distinct key is refused.
    for (uint32_t key = 100; key < 198; ++key) ASSERT_EQ(data.AddContainerWindowPlacement(&p, key), 0u) << key;
    EXPECT_EQ(data.AddContainerWindowPlacement(&p, 500), 18u);
    // A refused history still belongs to the caller, so the test deletes it itself; an accepted
    // one belongs to the handler.
    RcContainerHistory *spare = new RcContainerHistory(0.1);
    EXPECT_EQ(data.AddContainerHistory(spare, 501), 18u);
    delete spare;
    EXPECT_EQ(data.AddContainerWindowPlacement(&p, 150), 0u);   // a known key still works
    data.calls.clear();
    EXPECT_EQ(data.WriteValidData(), 0u);
    ASSERT_GE(data.calls.size(), 4u);
    EXPECT_EQ(data.calls[0], "begin 0");
    EXPECT_EQ(data.calls[1], "window - -1 Main Window");
    EXPECT_EQ(data.calls[2], "history Containers 5 Container Split");
    EXPECT_EQ(data.calls.back(), "end 0");
    // A container's failed write is reported, the later writes still made.
    data.historyAnswer = 2;
    data.calls.clear();
    // Only bit 2 is checked, so the status may carry other bits as well.
    EXPECT_EQ(data.WriteValidData() & 2u, 2u);
    EXPECT_EQ(data.calls.back(), "end 0");
    // Nothing valid: only the bracket.
    RecordingData empty;
    EXPECT_EQ(empty.WriteValidData(), 0u);
    EXPECT_EQ(empty.calls, (std::vector<std::string>{"begin 0", "end 0"}));
}

}   // namespace appdatatest
