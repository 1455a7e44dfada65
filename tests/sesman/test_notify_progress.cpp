// Progress: stacks of progress records whose begin, value, count, tick and
// end become progress notifications; shares of nested records, quiet
// records, the interrupt reply, file progress, the kernel's progress
// callback and its take-over.
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "quarn/risysprogress.h"
#include "quarn/risystem.h"
#include "sesman/sesman_fixture.h"

namespace {

// A progress notification with its arguments read by the message's signature.
struct Sent {
    RtInt32 id;
    RtNat32 kind;
    // Owners, depths, flags and counts are stored as doubles beside real doubles, so one list can
    // be compared in one step. A double holds any 32-bit integer exactly, so nothing is lost.
    std::vector<double> numbers; // integers and doubles in order
    std::string text;            // the text argument, when there is one
    const void *pointer = nullptr;
};

std::vector<Sent> sent;
// A message without an entry is answered with 0, so a test lists only the message it wants to
// answer differently.
std::map<RtInt32, RtInt32> answers; // message id -> reply

// Reads the arguments by message id and stores them. Types and order in each branch must match
// what the sender passes, since va_arg with a wrong type is undefined and would also shift what
// follows. Begin (600) carries owner, depth and flags; end (601) owner and depth; count (603)
// owner and count; value (602) owner and a double; tick (604) only the owner.
RtInt32 record(RtEntity *, RtNat32 kind, RtInt32 id, RtConstGString, RtData *, va_list args) {
    Sent s{id, kind, {}, {}};
    switch (id) {
    case 600:
        s.numbers.push_back(va_arg(args, RtNat32));
        s.numbers.push_back(va_arg(args, RtInt32));
        s.numbers.push_back(va_arg(args, RtNat32));
        break;
    case 601:
    case 603:
        s.numbers.push_back(va_arg(args, RtNat32));
        s.numbers.push_back(va_arg(args, RtInt32));
        break;
    case 602:
        s.numbers.push_back(va_arg(args, RtNat32));
        s.numbers.push_back(va_arg(args, double));
        break;
    case 604: s.numbers.push_back(va_arg(args, RtNat32)); break;
    case 605: s.text = va_arg(args, const char *); break;
    case 607:
    case 608:
        s.text = va_arg(args, const char *);
        s.pointer = va_arg(args, const void *);
        break;
    // Messages not listed, such as 617, are still recorded, but with no numbers; tests that look
    // at the first number have to check for that.
    default: break;
    }
    sent.push_back(s);
    auto found = answers.find(id);
    return found == answers.end() ? 0 : found->second;
}

// Reduces the recorded notifications to their order, which is what most tests compare first;
// reading arguments by index is only valid once the count is known.
std::vector<RtInt32> ids() {
    std::vector<RtInt32> out;
    for (const Sent &s : sent) out.push_back(s.id);
    return out;
}

// Looks straight into the session manager's state at the newest record of the main thread, or null
// when its stack is empty. The record may be gone after the next end, so the tests ask again
// instead of keeping the pointer.
const RtProgressRecord *top() { return smState->notify.stacks[RI_THREAD_MAIN]; }

RtData nullValue() { return RtData{}; }
// The type of a value decides what a kernel update turns into: a double is sent as a value (602),
// an unsigned number as a count (603) and a null value or null pointer as a tick (604).
RtData doubleValue(double d) {
    RtData v{};
    v.type = RI_TYPE_DOUBLE;
    v.u.d = d;
    return v;
}
RtData natValue(RtNat32 n) {
    RtData v{};
    v.type = RI_TYPE_NAT32;
    v.u.n32 = n;
    return v;
}

// The lists are cleared after the base class has set up, and the recording callback is installed
// last, so a test starts with nothing recorded and with 0 as the reply to all messages.
class ProgressTest : public SessionManagerTest {
protected:
    void SetUp() override {
        SessionManagerTest::SetUp();
        sent.clear();
        answers.clear();
        ASSERT_EQ(RiSesmanNotifySetCallback(nullptr, record), 0u);
    }
};

using ProgressStacks = ProgressTest;
using ProgressInterrupt = ProgressTest;
using ProgressFile = ProgressTest;
using ProgressKernel = ProgressTest;

// ---- Stacks ----------------------------------------------------------------------------------

TEST_F(ProgressStacks, BeginAndEndSendOwnerDepthAndTheExtraMessage) {
    // The arguments are owner, flags, the id of an extra message and that message's own arguments.
    // An id of 0 means no extra message, so two begins give three notifications: 600, 605, 600.
    ASSERT_EQ(RiSesmanProgressBegin(nullptr, 0x11, 0x5, 605, "loading"), 0u);
    ASSERT_EQ(RiSesmanProgressBegin(nullptr, 0x22, 0, 0), 0u);
    ASSERT_EQ(ids(), (std::vector<RtInt32>{600, 605, 600}));
    EXPECT_EQ(sent[0].numbers, (std::vector<double>{0x11, 0, 0x5}));
    EXPECT_EQ(sent[0].kind, 12u);
    EXPECT_EQ(sent[1].text, "loading");
    EXPECT_EQ(sent[2].numbers, (std::vector<double>{0x22, 1, 0}));
    ASSERT_NE(top(), nullptr);
    // Depth counts from 0 at the bottom, so the second record has depth 1. A plain record has
    // scale 1.0, which passes values on unchanged.
    EXPECT_EQ(top()->depth, 1);
    EXPECT_EQ(top()->scale, 1.0);
    sent.clear();
    // Owner 0 stands for whatever record is on top, here 0x22. Naming 0x11 afterwards ends the
    // last record, and the stack pointer goes back to null.
    EXPECT_EQ(RiSesmanProgressEnd(nullptr, 0), 0u);
    EXPECT_EQ(RiSesmanProgressEnd(nullptr, 0x11), 0u);
    ASSERT_EQ(ids(), (std::vector<RtInt32>{601, 601}));
    EXPECT_EQ(sent[0].numbers, (std::vector<double>{0x22, 1}));
    EXPECT_EQ(sent[1].numbers, (std::vector<double>{0x11, 0}));
    EXPECT_EQ(top(), nullptr);
}

// A share says how much of the parent's range the nested record covers. With the parent at 10 and
// a share of 0.5, a nested value of 50 is sent as 50 * 0.5 + 10 = 35. When the nested record ends,
// the parent takes over that 35, so progress does not fall back to 10.
TEST_F(ProgressStacks, NestedShareAddsToTheParentsValue) {
    ASSERT_EQ(RiSesmanProgressBegin(nullptr, 0xA, 0, 0), 0u);
    ASSERT_EQ(RiSesmanProgressValue(0, 10.0, 0), 0u);
    ASSERT_EQ(RiSesmanProgressBegin(nullptr, 0xB, 0, 0), 0u);
    const RtData half = doubleValue(0.5);
    ASSERT_EQ(RiSesmanKernelProgress(0x10u | 0x10100u, &half), 0u); // share of the top record
    sent.clear();
    ASSERT_EQ(RiSesmanProgressValue(0, 50.0, 0), 0u);
    ASSERT_EQ(ids(), (std::vector<RtInt32>{602}));
    EXPECT_EQ(sent[0].numbers, (std::vector<double>{0xB, 25.0 + 10.0}));
    ASSERT_EQ(RiSesmanProgressEnd(nullptr, 0xB), 0u);
    ASSERT_NE(top(), nullptr);
    EXPECT_EQ(top()->value, 35.0);
    // A given owner is sent in place of the record's.
    sent.clear();
    // Only the notification carries the owner 0x77; the record still belongs to 0xA and is ended
    // under that name below. As the bottom record has no parent, 60 goes out unscaled.
    ASSERT_EQ(RiSesmanProgressValue(0x77, 60.0, 0), 0u);
    EXPECT_EQ(sent[0].numbers, (std::vector<double>{0x77, 60.0}));
    EXPECT_EQ(RiSesmanProgressEnd(nullptr, 0xA), 0u);
}

TEST_F(ProgressStacks, OverallValueWalksEveryShare) {
    // Three records, the two upper ones each standing for a share of the one
    // below; values in the upper records are scaled down by both shares.
    ASSERT_EQ(RiSesmanProgressBegin(nullptr, 1, 0, 0), 0u);
    ASSERT_EQ(RiSesmanProgressValue(0, 20.0, 0), 0u);
    ASSERT_EQ(RiSesmanProgressBegin(nullptr, 2, 0, 0), 0u);
    const RtData fifth = doubleValue(0.2), quarter = doubleValue(0.25);
    ASSERT_EQ(RiSesmanKernelProgress(0x10u | 0x10100u, &fifth), 0u);
    // The record keeps its own 40, not the scaled 40 * 0.2 + 20 = 28 that is sent. The next value
    // relies on this: the top record's 80 gives 20, plus 40 is 60, a fifth of that is 12, and with
    // the bottom's 20 the result is 32.
    ASSERT_EQ(RiSesmanProgressValue(0, 40.0, 0), 0u);
    ASSERT_EQ(RiSesmanProgressBegin(nullptr, 3, 0, 0), 0u);
    ASSERT_EQ(RiSesmanKernelProgress(0x10u | 0x10100u, &quarter), 0u);
    sent.clear();
    ASSERT_EQ(RiSesmanProgressValue(0, 80.0, 0), 0u);
    // ((80 * 0.25) + 40) * 0.2 + 20
    EXPECT_EQ(sent.at(0).numbers.at(1), 32.0);
    // Naming the bottom owner closes all three records in one call.
    ASSERT_EQ(RiSesmanProgressEnd(nullptr, 1), 0u);
    EXPECT_EQ(top(), nullptr);
}

// Ends go from the top down, so a listener sees 0xB at depth 1 closed before 0xA at depth 0, as if
// each had been ended in turn. This covers callers that left a nested record open.
TEST_F(ProgressStacks, EndingAnOlderOwnerEndsTheRecordsAboveFirst) {
    ASSERT_EQ(RiSesmanProgressBegin(nullptr, 0xA, 0, 0), 0u);
    ASSERT_EQ(RiSesmanProgressBegin(nullptr, 0xB, 0, 0), 0u);
    sent.clear();
    EXPECT_EQ(RiSesmanProgressEnd(nullptr, 0xA), 0u);
    ASSERT_EQ(ids(), (std::vector<RtInt32>{601, 601}));
    EXPECT_EQ(sent[0].numbers, (std::vector<double>{0xB, 1}));
    EXPECT_EQ(sent[1].numbers, (std::vector<double>{0xA, 0}));
    EXPECT_EQ(top(), nullptr);
}

// On an empty stack, end, value, count and tick all return an error, even with owner 0. An unknown
// owner must be noticed before any record is closed: after the failed end nothing was sent and 0xA
// is still on top.
TEST_F(ProgressStacks, CallsWithoutTheirRecordAreRefused) {
    EXPECT_EQ(RiSesmanProgressEnd(nullptr, 0), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiSesmanProgressValue(0, 1.0, 0), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiSesmanProgressCount(0, 1, 0), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiSesmanProgressTick(0, 0), RI_ERR_BAD_ARG);
    ASSERT_EQ(RiSesmanProgressBegin(nullptr, 0xA, 0, 0), 0u);
    sent.clear();
    EXPECT_EQ(RiSesmanProgressEnd(nullptr, 0xC), RI_ERR_BAD_ARG); // no such owner
    EXPECT_TRUE(sent.empty());
    ASSERT_NE(top(), nullptr);
    EXPECT_EQ(top()->owner, 0xAu);
    EXPECT_EQ(RiSesmanProgressEnd(nullptr, 0xA), 0u);
}

// With owner 0 the count goes out under the record's own 0xA, while the tick uses the given 0x99.
// The extra message directly follows the message it belongs to, so 605 comes between 603 and 604.
TEST_F(ProgressStacks, CountAndTickSendTheirOwnMessages) {
    ASSERT_EQ(RiSesmanProgressBegin(nullptr, 0xA, 0, 0), 0u);
    sent.clear();
    EXPECT_EQ(RiSesmanProgressCount(0, 17, 605, "step"), 0u);
    EXPECT_EQ(RiSesmanProgressTick(0x99, 0), 0u);
    ASSERT_EQ(ids(), (std::vector<RtInt32>{603, 605, 604}));
    EXPECT_EQ(sent[0].numbers, (std::vector<double>{0xA, 17}));
    EXPECT_EQ(sent[1].text, "step");
    EXPECT_EQ(sent[2].numbers, (std::vector<double>{0x99}));
    EXPECT_EQ(top()->value, 0.0); // counts and ticks leave the value
    EXPECT_EQ(RiSesmanProgressEnd(nullptr, 0), 0u);
}

// The flag passes from the parent to records begun above it, although 0xB was begun without it.
// Quiet affects only the sending, extra messages included; the stack and its values are kept as
// usual, so the later end by owner still closes both records.
TEST_F(ProgressStacks, QuietRecordsAndEverythingAboveThemSendNothing) {
    ASSERT_EQ(RiSesmanProgressBegin(nullptr, 0xA, RI_PROGRESS_QUIET, 605, "hidden"), 0u);
    ASSERT_EQ(RiSesmanProgressBegin(nullptr, 0xB, 0, 605, "hidden too"), 0u);
    EXPECT_NE(top()->flags & RI_PROGRESS_QUIET, 0u);
    EXPECT_EQ(RiSesmanProgressValue(0, 50.0, 0), 0u);
    EXPECT_EQ(top()->value, 50.0); // values are still kept
    EXPECT_EQ(RiSesmanProgressCount(0, 3, 0), 0u);
    EXPECT_EQ(RiSesmanProgressTick(0, 0), 0u);
    EXPECT_EQ(RiSesmanProgressEnd(nullptr, 0xA), 0u);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(top(), nullptr);
}

TEST_F(ProgressStacks, OtherThreadsKeepTheirOwnStack) {
    ASSERT_EQ(RiSesmanProgressBegin(nullptr, 0xA, 0, 0), 0u);
    // The starting values are ones the test would reject, so results that the worker did not fill
    // in cannot pass for success.
    RtInt32 threadClass = -1;
    RtStatus begun = 1, ended = 1;
    const RtProgressRecord *otherTop = nullptr;
    std::thread worker([&] {
        threadClass = RiApplicationGetThreadIDBody();
        // A worker that falls into the main class would share the main thread's stack, so it
        // leaves without touching it and the test is skipped below.
        if (threadClass == RI_THREAD_MAIN) return;
        begun = RiSesmanProgressBegin(nullptr, 0xB, 0, 0);
        // The pointer is taken while the record is open but checked only after it has ended, so it
        // may be compared with null but not followed.
        otherTop = smState->notify.stacks[threadClass];
        ended = RiSesmanProgressEnd(nullptr, 0);
    });
    // The worker writes its results through references; the join makes them visible here and keeps
    // the variables alive while it runs.
    worker.join();
    if (threadClass == RI_THREAD_MAIN) {
        // The record begun above is closed before skipping, because the skip returns at once and
        // would leave it on the stack.
        RiSesmanProgressEnd(nullptr, 0);
        GTEST_SKIP() << "the thread classes come with the render queue";
    }
    EXPECT_EQ(begun, 0u);
    EXPECT_EQ(ended, 0u);
    ASSERT_NE(otherTop, nullptr);
    EXPECT_EQ(top()->owner, 0xAu);
    EXPECT_EQ(top()->parent, nullptr);
    EXPECT_EQ(RiSesmanProgressEnd(nullptr, 0xA), 0u);
}

// ---- Interrupt ------------------------------------------------------------------------------

TEST_F(ProgressInterrupt, ReplySixInterruptsUntilTheStackEmpties) {
    struct Case {
        const char *name;
        // The one message that is answered with an interrupt in this row. The extra message of a
        // begin counts as well, not just the progress messages themselves.
        RtInt32 interruptedMessage;
    } cases[] = {{"begin", 600}, {"begin's extra message", 605}, {"value", 602}, {"count", 603}, {"tick", 604}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answers = {{c.interruptedMessage, RI_REPLY_INTERRUPT}};
        RtStatus status = RiSesmanProgressBegin(nullptr, 0xA, 0, 605, "step");
        // The results are joined with "or", so the comparison below accepts an interrupt from any
        // of the four calls but fails if another error bit appears. For the tick row only the last
        // call can report it.
        status |= RiSesmanProgressValue(0, 5.0, 0);
        status |= RiSesmanProgressCount(0, 5, 0);
        status |= RiSesmanProgressTick(0, 0);
        EXPECT_EQ(status, RI_INTERRUPTED);
        EXPECT_EQ(RiSesmanInterruptGet(), 1);
        EXPECT_EQ(RiSesmanProgressEnd(nullptr, 0), 0u); // the empty stack clears it
        EXPECT_EQ(RiSesmanInterruptGet(), 0);
    }
}

// An end normally clears the flag when the stack empties, but here the interrupt is the reply to
// that very end, so it has to survive, or the caller would lose it. The flag then stays set with
// no record open until a new bottom record begins.
TEST_F(ProgressInterrupt, ReplySixToTheLastEndLeavesTheFlagSetUntilTheNextBegin) {
    answers = {{601, RI_REPLY_INTERRUPT}};
    ASSERT_EQ(RiSesmanProgressBegin(nullptr, 0xA, 0, 0), 0u);
    EXPECT_EQ(RiSesmanProgressEnd(nullptr, 0), RI_INTERRUPTED);
    EXPECT_EQ(RiSesmanInterruptGet(), 1);
    answers.clear();
    EXPECT_EQ(RiSesmanProgressBegin(nullptr, 0xA, 0, 0), 0u); // a bottom record clears it
    EXPECT_EQ(RiSesmanInterruptGet(), 0);
    // Sets the flag without a notification, to show that beginning a nested record leaves it
    // alone. Ending 0xA closes both records, and the emptied stack clears it.
    RiSesmanInterruptSet(1);
    EXPECT_EQ(RiSesmanProgressBegin(nullptr, 0xB, 0, 0), 0u); // not a bottom record
    EXPECT_EQ(RiSesmanInterruptGet(), 1);
    EXPECT_EQ(RiSesmanProgressEnd(nullptr, 0xA), 0u);
    EXPECT_EQ(RiSesmanInterruptGet(), 0);
}

// ---- File progress --------------------------------------------------------------------------

TEST_F(ProgressFile, SizesBecomePercentagesOrCounts) {
    FILE *file = tmpfile();
    ASSERT_NE(file, nullptr);
    fputs(std::string(400, 'x').c_str(), file);
    // The size has to be found from the file itself in one row, so the 400 bytes must have left
    // the stream's buffer first.
    fflush(file);
    struct Case {
        const char *name;
        const char *fileName;
        // Selects the extra message sent after the begin: 607 for 0 and 608 for 1. Both carry the
        // name and the file pointer.
        RtInt32 marker;
        FILE *file;
        // A positive size is used as given, and -1 asks the file for its size. A size of 0, or -1
        // without a file, means that no percentage can be worked out.
        long size;
        RtNat32 flags;
        RtInt32 extra;
        std::string shownName;
        // The scale is 100 divided by the size, so position times scale is a percentage: 100 / 200
        // = 0.5 and position 100 is shown as 50; 100 / 400 = 0.25 gives 25. A scale of 0 marks an
        // unknown size, and the position is then sent as a plain count in message 603.
        double scale;
        RtInt32 updateMessage;
        double updateNumber;
    } cases[] = {
        {"sized", "scene.rob", 0, file, 200, 9, 607, "scene.rob", 0.5, 602, 50.0},
        {"size from the file", "scene.rob", 1, file, -1, 9, 608, "scene.rob", 0.25, 602, 25.0},
        {"no size", "scene.rob", 0, file, 0, 10, 607, "scene.rob", 0.0, 603, 100},
        {"no file to ask", nullptr, 0, nullptr, -1, 10, 607, "<Null>", 0.0, 603, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        ASSERT_EQ(RiSesmanProgressFileBegin(c.fileName, c.marker, c.file, c.size), 0u);
        ASSERT_EQ(ids(), (std::vector<RtInt32>{600, c.extra}));
        // The flags show which form will follow: 9 in the rows that send percentages, 10 in those
        // that send counts.
        EXPECT_EQ(sent[0].numbers, (std::vector<double>{RI_PROGRESS_OWNER_FILE, 0, (double)c.flags}));
        if (c.fileName) {
            EXPECT_EQ(sent[1].text, c.shownName);
        }
        EXPECT_EQ(sent[1].pointer, (const void *)c.file);
        ASSERT_NE(top(), nullptr);
        EXPECT_NE(top()->flags & RI_PROGRESS_FILE, 0u);
        EXPECT_EQ(top()->scale, c.scale);
        EXPECT_EQ(top()->file, (void *)c.file);
        sent.clear();
        ASSERT_EQ(RiSesmanProgressFileUpdate(100, "reading"), 0u);
        ASSERT_EQ(ids(), (std::vector<RtInt32>{c.updateMessage, 605}));
        EXPECT_EQ(sent[0].numbers.at(1), c.updateNumber);
        EXPECT_EQ(sent[1].text, "reading");
        sent.clear();
        ASSERT_EQ(RiSesmanProgressFileEnd(), 0u);
        EXPECT_EQ(ids(), (std::vector<RtInt32>{601}));
        EXPECT_EQ(top(), nullptr);
    }
    // The record keeps only a pointer to the file, so the file is closed here once the last record
    // has ended.
    fclose(file);
}

// File updates and ends name no owner and act on the top record, so that record must be a file
// record. A plain record begun above it blocks both calls until it has ended; afterwards the same
// update succeeds, and with no text it sends just 602.
TEST_F(ProgressFile, UpdateAndEndNeedFileProgressOnTop) {
    EXPECT_EQ(RiSesmanProgressFileUpdate(1, nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiSesmanProgressFileEnd(), RI_ERR_BAD_ARG);
    ASSERT_EQ(RiSesmanProgressFileBegin("a", 0, nullptr, 10), 0u);
    ASSERT_EQ(RiSesmanProgressBegin(nullptr, 0xA, 0, 0), 0u);
    EXPECT_EQ(RiSesmanProgressFileUpdate(1, nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiSesmanProgressFileEnd(), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiSesmanProgressEnd(nullptr, 0xA), 0u);
    sent.clear();
    EXPECT_EQ(RiSesmanProgressFileUpdate(5, nullptr), 0u); // no text: no step message
    EXPECT_EQ(ids(), (std::vector<RtInt32>{602}));
    EXPECT_EQ(RiSesmanProgressFileEnd(), 0u);
}

// ---- Kernel progress ------------------------------------------------------------------------

TEST_F(ProgressKernel, RendererProgressBecomesOwner170200) {
    const RtData none = nullValue(), thirty = doubleValue(30.0), seven = natValue(7);
    // The low bits of a kernel kind say what happens: 0x2 begins, 0x4 updates, 0x8 ends and 0x10
    // sets a share. The remaining bits name the source, which decides the owner.
    ASSERT_EQ(RiSesmanKernelProgress(0xC0100u | 0x2u, &none), 0u);
    EXPECT_EQ(RiSesmanKernelProgress(0xC0100u | 0x4u, &thirty), 0u);
    EXPECT_EQ(RiSesmanKernelProgress(0xC0100u | 0x4u, &seven), 0u);
    EXPECT_EQ(RiSesmanKernelProgress(0xC0100u | 0x4u, nullptr), 0u);
    EXPECT_EQ(RiSesmanKernelProgress(0xC0100u | 0x8u, &none), 0u);
    ASSERT_EQ(ids(), (std::vector<RtInt32>{600, 617, 602, 603, 604, 601}));
    // Message 617 is recorded without numbers, so it is passed over; the others must all carry the
    // renderer's owner as their first argument.
    for (const Sent &s : sent)
        if (!s.numbers.empty()) {
            EXPECT_EQ(s.numbers[0], (double)RI_PROGRESS_OWNER_RENDER);
        }
    EXPECT_EQ(sent[2].numbers[1], 30.0);
    EXPECT_EQ(sent[3].numbers[1], 7.0);
    EXPECT_EQ(top(), nullptr);
}

TEST_F(ProgressKernel, KindsChooseOwnerAndMessage) {
    static char pass[] = "shadow pass";
    RtData text{};
    text.type = RI_TYPE_STRING;
    text.u.str = pass;
    const RtData none = nullValue();
    struct Case {
        const char *name;
        RtNat32 kind;
        const RtData *value;
        // Several kinds can share one owner, as 0x890100 does with the renderer's 0xC0100. A kind
        // that is not mapped, such as 0x123400, serves as its own owner, and a string given at the
        // begin is sent on as message 605.
        RtNat32 owner;
        std::vector<RtInt32> messages;
    } cases[] = {
        {"another renderer", 0x890100u, &none, RI_PROGRESS_OWNER_RENDER, {600, 617}},
        {"a kind of its own", 0x123400u, &none, 0x123400u, {600}},
        {"radiosity (phases named by their module)", 0x60300u, &none, RI_PROGRESS_OWNER_RADIOSITY, {600}},
        {"a text", 0x123400u, &text, 0x123400u, {600, 605}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        // Bits below 8 are not part of the kind.
        ASSERT_EQ(RiSesmanKernelProgress(c.kind | 0x2u | 0x1u, c.value), 0u);
        if (c.owner == RI_PROGRESS_OWNER_RADIOSITY)
            EXPECT_EQ(ids().at(0), 600); // followed by the phase's message once radiosity names it
        else
            EXPECT_EQ(ids(), c.messages);
        EXPECT_EQ(sent.at(0).numbers.at(0), (double)c.owner);
        if (c.messages.size() == 2 && c.messages[1] == 605) {
            EXPECT_EQ(sent[1].text, "shadow pass");
        }
        // The end is sent with the same kind and must map to the same owner as the begin,
        // otherwise no record would match. An empty stack after each row also lets the next one
        // start at the bottom.
        EXPECT_EQ(RiSesmanKernelProgress(c.kind | 0x8u, c.value), 0u);
        EXPECT_EQ(top(), nullptr);
    }
}

// An INT32 value is refused although NAT32 is accepted, and a refused begin leaves no record
// behind. Without a record, update, end and share fail even with a valid value.
TEST_F(ProgressKernel, BadValuesAndMissingStacksAreRefused) {
    RtData integer{};
    integer.type = RI_TYPE_INT32;
    const RtData none = nullValue(), half = doubleValue(0.5), three = natValue(3);
    EXPECT_EQ(RiSesmanKernelProgress(0xC0100u | 0x2u, &integer), RI_ERR_BAD_ARG);
    EXPECT_EQ(top(), nullptr);
    for (RtNat32 bit : {0x4u, 0x8u, 0x10u}) EXPECT_EQ(RiSesmanKernelProgress(0xC0100u | bit, &half), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sent.empty());
    ASSERT_EQ(RiSesmanKernelProgress(0xC0100u | 0x2u, &none), 0u);
    EXPECT_EQ(RiSesmanKernelProgress(0xC0100u | 0x10u, &integer), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiSesmanKernelProgress(0xC0100u | 0x10u, &three), 0u); // counts carry no share
    // The unsigned 3 was accepted by the call above but must not be taken for a share of 3, so the
    // field keeps its 0.
    EXPECT_EQ(top()->share, 0.0);
    // The end may come under another kind than the begin, as records are matched by owner and
    // 0xC0200 maps to the renderer too.
    EXPECT_EQ(RiSesmanKernelProgress(0xC0200u | 0x8u, &none), 0u); // same owner as 0xC0100
    EXPECT_EQ(top(), nullptr);
}

TEST_F(ProgressKernel, TakeOverHappensOnceAndTerminatePutsTheCallbackBack) {
    const RtFunc before = RiCallBackGet(RI_CALLBACK_PROGRESS);
    ASSERT_NE(before, (RtFunc)RiSesmanKernelProgress);
    ASSERT_EQ(RiSesmanProgressTakeOver(), 0u);
    EXPECT_EQ(RiCallBackGet(RI_CALLBACK_PROGRESS), (RtFunc)RiSesmanKernelProgress);
    // The second take-over must do nothing. If it saved the current callback again, the saved one
    // would be the session manager's own function, and terminating could no longer bring back the
    // kernel's.
    EXPECT_EQ(RiSesmanProgressTakeOver(), 0u);
    EXPECT_EQ(smState->notify.savedKernelProgress, before);

    // Kernel progress reaches the session manager's records.
    const RtData none = nullValue();
    // The call goes through the function the kernel has registered, not by name, so it shows that
    // the take-over really connects the two.
    auto kernelProgress = (RtProgressCallBack)RiCallBackGet(RI_CALLBACK_PROGRESS);
    EXPECT_EQ(kernelProgress(0x123400u | 0x2u, &none), 0u);
    ASSERT_NE(top(), nullptr);
    EXPECT_EQ(top()->owner, 0x123400u);

    // Terminates with the record for 0x123400 still open. The kernel's callback returns to its
    // earlier value, beginning new progress then fails with RI_ERR_NO_MEMORY, and a second
    // terminate is refused.
    ASSERT_EQ(RiSesmanProgressTerminate(&smState->notify), 0u);
    EXPECT_EQ(RiCallBackGet(RI_CALLBACK_PROGRESS), before);
    EXPECT_EQ(RiSesmanProgressBegin(nullptr, 1, 0, 0), RI_ERR_NO_MEMORY); // no pool now
    EXPECT_EQ(RiSesmanProgressTerminate(&smState->notify), RI_ERR_BAD_ARG);
    // Initialising makes the state usable again and may not be repeated while it is in use. It
    // also resets the global callback to the console, so the recording callback would have to be
    // installed again before anything more could be checked through it.
    ASSERT_EQ(RiSesmanProgressInitialise(&smState->notify), 0u);
    EXPECT_EQ(RiSesmanProgressInitialise(&smState->notify), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiSesmanNotifyGetCallback(nullptr), (RtNotifyCallback)RiSessionNotifyConsole);
    EXPECT_EQ(RiSesmanProgressPurge(&smState->notify), 0u);
}

// Runs the full start-up, which the fixture leaves to the test, and expects it to include the
// take-over. The progress shown during start-up must be closed by then, or later records would be
// nested above it.
TEST_F(ProgressKernel, SessionManagerInitialiseTakesOverTheKernelsCallback) {
    ASSERT_EQ(initialise(), 0u);
    EXPECT_EQ(RiCallBackGet(RI_CALLBACK_PROGRESS), (RtFunc)RiSesmanKernelProgress);
    EXPECT_EQ(top(), nullptr); // the start-up progress has ended
}

} // namespace
