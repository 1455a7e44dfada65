// The common file and colour dialogs: what the scripted user is asked, the
// classic layout of the answer (paths, offsets, multi-selection, a buffer
// too small), the checks on OK with their questions, the colour dialog, the
// time limit, and the modal loop serving messages and timers meanwhile.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "winenv.h"

namespace {

// Runs the file and colour dialogs with a lambda in place of the user, then checks the returned
// record, the error code and the dialog record kept for tests. The dialog calls cdlgTrampoline,
// which copies the question into script.asked and passes it on to the lambda in script.answer,
// whose action, files or colour decide how the dialog goes on. The fixture makes the owner window,
// a temporary folder with three empty files and the shared path buffer, and it installs the script
// before the test and removes it afterwards. The owner's window procedure counts posts and timer
// ticks in the global cdlgOwner, so SetUp has to reset it.
struct CdlgOwnerState {
    int posted = 0, timers = 0;
};
// Global because a window procedure gets no context pointer of its own. It outlives a single test.
CdlgOwnerState cdlgOwner;

// Counts first and still passes the message on, so default processing is unchanged. WN_WM_USER + 5
// must stay the same number that LoopServesPostsAndTimers posts.
WnResult cdlgOwnerProc(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) {
    if (m == WN_WM_USER + 5) ++cdlgOwner.posted;
    if (m == WN_WM_TIMER) ++cdlgOwner.timers;
    return WnDefWindowProc(w, m, wp, lp);
}

// What a dialog asked, copied out of the script's view.
struct CdlgAsked {
    // prompt is zero when the dialog itself wants an answer and nonzero when it puts a question
    // about the answer just given.
    int kind = 0, prompt = 0;
    std::string title, initialDir, defExt;
    std::vector<std::string> names, patterns;
    uint32_t filterIndex = 0, flags = 0;
    WnColour colour = 0;
    bool ownerEnabled = true;
};

// The dialog gets a pointer to this as its context, so it must outlive the dialog call. asked
// gains one entry per call of the trampoline, follow-up questions and repeated waiting calls
// included.
struct CdlgScript {
    std::function<void(const WnCommonDialogAsk &, WnCommonDialogAnswer &)> answer;
    std::vector<CdlgAsked> asked;
};
void cdlgTrampoline(const WnCommonDialogAsk *ask, WnCommonDialogAnswer *answer, void *context) {
    auto *s = static_cast<CdlgScript *>(context);
    CdlgAsked a;
    a.kind = ask->kind, a.prompt = ask->prompt, a.title = ask->title, a.initialDir = ask->initialDir;
    a.defExt = ask->defExt, a.filterIndex = ask->filterIndex, a.flags = ask->flags, a.colour = ask->colour;
    // Names and patterns are parallel arrays. With a count of zero both vectors stay empty, as the
    // case with a null filter expects.
    for (int k = 0; k < ask->filterCount; ++k) {
        a.names.push_back(ask->filterNames[k]);
        a.patterns.push_back(ask->filterPatterns[k]);
    }
    // False means either a disabled owner or no owner at all, so a test that reads it has to pass
    // an owner.
    a.ownerEnabled = ask->owner && WnIsWindowEnabled(ask->owner);
    s->asked.push_back(a);
    // An empty function leaves the answer untouched, which the dialog takes as still waiting.
    // NoAnswerTimesOut relies on this.
    if (s->answer) s->answer(*ask, *answer);
}

class WinCommonDialogs : public ::testing::Test {
protected:
    WnWindow owner = nullptr;
    CdlgScript script;
    std::string dir;
    // The records made by record() all point at this one buffer, so a test must check a result
    // before it makes the next record.
    char file[512] = {};

    void SetUp() override {
        wintest::registerClass("test_cdlg", cdlgOwnerProc);
        owner = WnCreateWindow(0, "test_cdlg", "owner", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 40, 40, 300, 200, nullptr,
                               nullptr, nullptr, nullptr);
        ASSERT_NE(owner, nullptr);
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/quarn_cdlg_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // The tests need these names to exist and others, such as missing.txt and made.txt, to be
        // absent. The contents do not matter. TearDown removes the same list, so the two must be
        // changed together.
        for (const char *name : {"a.txt", "b.txt", "c.dat"}) {
            FILE *f = std::fopen((dir + "/" + name).c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fclose(f);
        }
        cdlgOwner = CdlgOwnerState{};
        // Empties the kept dialog records, so that index 0 is the first dialog of the test.
        WnTestCommonDialogClear();
        // A dialog left without an answer fails after this many milliseconds instead of hanging
        // the run. Tests about the limit set a shorter one.
        WnTestSetCommonDialogTimeLimit(3000);
        WnTestSetCommonDialogScript(cdlgTrampoline, &script);
    }
    // The script goes first, because it points into this fixture, and its lambda may hold
    // references to locals of the finished test body.
    void TearDown() override {
        WnTestSetCommonDialogScript(nullptr, nullptr);
        WnTestSetCommonDialogTimeLimit(0);
        WnTestRealClock();
        if (WnIsWindow(owner)) WnDestroyWindow(owner);
        // The queue belongs to the thread, not to the test, so whatever is left is taken out here
        // before the next test starts.
        WnMessage m;
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) WnDispatchMessage(&m);
        // rmdir removes only an empty folder, so the files have to go first.
        for (const char *name : {"a.txt", "b.txt", "c.dat"}) unlink((dir + "/" + name).c_str());
        rmdir(dir.c_str());
    }
    // Makes a zeroed record on the shared buffer. WN_OFN_NOCHANGEDIR is always added, because the
    // current directory belongs to the whole process; a test that wants the change clears the flag
    // itself. The filter, defExt and folder are held as pointers and must stay alive through the
    // dialog call.
    WnOpenFileName record(const char *filter, uint32_t flags, const char *defExt = nullptr) {
        WnOpenFileName o{};
        o.structSize = sizeof o;
        o.owner = owner;
        o.filter = filter;
        o.file = file;
        o.maxFile = sizeof file;
        o.initialDir = dir.c_str();
        o.flags = flags | WN_OFN_NOCHANGEDIR;
        o.defExt = defExt;
        // An empty string means no proposed name, and it keeps an earlier answer from passing for
        // a new one.
        file[0] = 0;
        return o;
    }
};

// Pairs of name and pattern, each string ended by a null and the list by one more. It must not be
// handled with strlen, which would stop after "Text files".
const char kTextFilter[] = "Text files\0*.txt\0All\0*.*\0\0";

TEST_F(WinCommonDialogs, AsksWhatTheRecordSaysAndAnswersTheClassicLayout) {
    char bars[128];
    // The count includes all nulls: 12 + 1 for the first name, 10 + 1 for its patterns, 3 + 1 and
    // 3 + 1 for the second pair, and 1 to end the list, which makes 33.
    ASSERT_EQ(WnCommonFilterFromBars("Data (*.dat)|*.dat;*.dt|All|*.*||", bars, sizeof bars), 33u);
    ASSERT_EQ(std::memcmp(bars, "Data (*.dat)\0*.dat;*.dt\0All\0*.*\0\0", 33), 0);
    struct Case {
        bool save;
        const char *filter;
        std::vector<std::string> names, patterns;
        // Filter indexes start at 1. An incoming 0 is shown to the user as 1.
        uint32_t indexIn, indexAsked;
        uint32_t flags;
        // Given with or without its dot. "new" with "dat" comes back as "new.dat", while
        // "note.txt" with ".dat" keeps the extension it has.
        const char *defExt;
        const char *title, *titleAsked;
        const char *answer;
        // 0 leaves the filter as it was: the second case goes in with 0, is asked with 1 and comes
        // out with 1.
        uint32_t answerIndex;
        const char *result;          // relative to the folder
        int extension;               // -1: the terminator
        // 0 means that the index is not checked, as in the case without a filter.
        uint32_t indexOut;
        // Set when the chosen name has an extension other than defExt, as "note.txt" has against
        // ".dat".
        bool extensionDifferent;
    } cases[] = {
        {false, kTextFilter, {"Text files", "All"}, {"*.txt", "*.*"}, 2, 2, WN_OFN_FILEMUSTEXIST | WN_OFN_HIDEREADONLY,
         nullptr, nullptr, "Open", "a.txt", 1, "a.txt", 2, 1, false},
        {true, bars, {"Data (*.dat)", "All"}, {"*.dat;*.dt", "*.*"}, 0, 1, WN_OFN_OVERWRITEPROMPT, "dat", "Export", "Export",
         "new", 0, "new.dat", 4, 1, false},
        {true, bars, {"Data (*.dat)", "All"}, {"*.dat;*.dt", "*.*"}, 1, 1, 0, ".dat", nullptr, "Save As", "note.txt", 2,
         "note.txt", 5, 2, true},
        {true, nullptr, {}, {}, 0, 1, WN_OFN_PATHMUSTEXIST, nullptr, nullptr, "Save As", "plain", 0, "plain", -1, 0, false},
    };
    for (const Case &c : cases) {
        script.asked.clear();
        script.answer = [&](const WnCommonDialogAsk &, WnCommonDialogAnswer &a) {
            a.action = WN_CDLG_OK;
            a.files = c.answer;
            a.filterIndex = c.answerIndex;
        };
        WnOpenFileName o = record(c.filter, c.flags, c.defExt);
        o.filterIndex = c.indexIn;
        o.title = c.title;
        ASSERT_EQ(c.save ? WnGetSaveFileName(&o) : WnGetOpenFileName(&o), 1) << c.answer;
        EXPECT_EQ(WnCommDlgExtendedError(), 0u);
        // An ASSERT, because the next line indexes the first entry.
        ASSERT_FALSE(script.asked.empty());
        const CdlgAsked &a = script.asked[0];
        EXPECT_EQ(a.kind, c.save ? (int)WN_CDLG_SAVE : (int)WN_CDLG_OPEN);
        EXPECT_EQ(a.title, c.titleAsked);
        EXPECT_EQ(a.names, c.names);
        EXPECT_EQ(a.patterns, c.patterns);
        EXPECT_EQ(a.filterIndex, c.indexAsked);
        EXPECT_EQ(a.initialDir, dir);
        EXPECT_EQ(a.defExt, c.defExt ? std::string(c.defExt[0] == '.' ? c.defExt + 1 : c.defExt) : std::string());
        EXPECT_EQ(a.flags, c.flags | WN_OFN_NOCHANGEDIR);
        // The owner is disabled while the dialog is up, and the check at the end of the loop sees
        // it enabled again.
        EXPECT_FALSE(a.ownerEnabled);
        const std::string path = dir + "/" + c.result;
        EXPECT_EQ(std::string(file), path);
        // Offsets count from the start of the path. The folder's name has 22 characters, so the
        // file name starts at 23, after the slash, and the extension of "a.txt" at 23 + 2 = 25.
        // For "plain" the extension offset is the path's length, 28.
        EXPECT_EQ(o.fileOffset, dir.size() + 1);
        EXPECT_EQ(o.fileExtension, c.extension < 0 ? path.size() : dir.size() + 1 + (size_t)c.extension) << c.answer;
        if (c.indexOut) {
            EXPECT_EQ(o.filterIndex, c.indexOut);
        }
        EXPECT_EQ((o.flags & WN_OFN_EXTENSIONDIFFERENT) != 0, c.extensionDifferent) << c.answer;
        EXPECT_TRUE(WnIsWindowEnabled(owner));
    }
}

TEST_F(WinCommonDialogs, MultipleSelectionAndSmallBuffers) {
    // With several files the buffer holds the folder, a null, then the names with a null after
    // each and one more at the end. The length 15 has to be given because of the nulls inside, and
    // it takes in the literal's own terminator. A single choice stays an ordinary path. The offset
    // is the same in both, since a null or a slash follows the folder.
    struct Case { const char *answer; std::string expect; uint16_t offset; } cases[] = {
        {"a.txt\nb.txt", dir + std::string("\0a.txt\0b.txt\0\0", 15), (uint16_t)(dir.size() + 1)},
        {"b.txt", dir + std::string("/b.txt\0", 7), (uint16_t)(dir.size() + 1)},
    };
    for (const Case &c : cases) {
        script.answer = [&](const WnCommonDialogAsk &, WnCommonDialogAnswer &a) {
            a.action = WN_CDLG_OK;
            a.files = c.answer;
        };
        WnOpenFileName o = record(kTextFilter, WN_OFN_ALLOWMULTISELECT | WN_OFN_EXPLORER | WN_OFN_FILEMUSTEXIST);
        ASSERT_EQ(WnGetOpenFileName(&o), 1) << c.answer;
        // Built with an explicit length, since a plain conversion would stop at the null after the
        // folder.
        EXPECT_EQ(std::string(file, c.expect.size()), c.expect);
        EXPECT_EQ(o.fileOffset, c.offset);
    }
    // Too small: the characters needed in the first two bytes.
    script.answer = [](const WnCommonDialogAsk &, WnCommonDialogAnswer &a) {
        a.action = WN_CDLG_OK;
        a.files = "a.txt";
    };
    WnOpenFileName o = record(kTextFilter, 0);
    o.maxFile = 8;
    EXPECT_EQ(WnGetOpenFileName(&o), 0);
    EXPECT_EQ(WnCommDlgExtendedError(), (uint32_t)WN_FNERR_BUFFERTOOSMALL);
    // A slash, the five characters of "a.txt" and the terminator: 22 + 7 = 29, which cannot fit in
    // 8.
    const size_t need = dir.size() + 7;
    // The low byte comes first. The casts keep a byte above 127 from turning negative where char
    // is signed.
    EXPECT_EQ((uint8_t)file[0] | ((uint8_t)file[1] << 8), (int)need);
    // Without NOCHANGEDIR the current directory becomes the chosen folder.
    char before[1024], after[1024];
    // Kept so that the process can go back before TearDown removes the folder it would otherwise
    // stand in.
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    o = record(kTextFilter, 0);
    o.flags &= ~WN_OFN_NOCHANGEDIR;
    EXPECT_EQ(WnGetOpenFileName(&o), 1);
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_EQ(std::string(after), dir);
    ASSERT_EQ(chdir(before), 0);
    // A wrong record size is refused before anything shows.
    o = record(kTextFilter, 0);
    o.structSize = 8;
    // Earlier dialogs of this test are already counted, so the refusal is shown by an unchanged
    // count, not by zero.
    const int shown = WnTestCommonDialogCount();
    EXPECT_EQ(WnGetOpenFileName(&o), 0);
    EXPECT_EQ(WnCommDlgExtendedError(), (uint32_t)WN_CDERR_STRUCTSIZE);
    EXPECT_EQ(WnTestCommonDialogCount(), shown);
}

TEST_F(WinCommonDialogs, ChecksOnOkAskTheirQuestions) {
    struct Case {
        bool save;
        uint32_t flags;
        // Handed out one at a time whenever the dialog itself asks. Once they are used up the
        // script cancels, so answering No to a question cannot go round for ever.
        std::vector<const char *> answers;   // file answers, in turn
        int prompt;                          // the question seen
        int promptAnswer;                    // WN_CDLG_YES / _NO / _WAIT
        int result;
        // Null where nothing is chosen, and the buffer is then not checked.
        const char *chosen;
        int prompts;
        int timedOut;
    } cases[] = {
        {true, WN_OFN_OVERWRITEPROMPT, {"a.txt"}, WN_CDLG_PROMPT_OVERWRITE, WN_CDLG_YES, 1, "a.txt", 1, 0},
        // No: back in the dialog, which the user then cancels.
        {true, WN_OFN_OVERWRITEPROMPT, {"a.txt"}, WN_CDLG_PROMPT_OVERWRITE, WN_CDLG_NO, 0, nullptr, 1, 0},
        {true, 0, {"a.txt"}, WN_CDLG_PROMPT_NONE, WN_CDLG_YES, 1, "a.txt", 0, 0},
        {true, WN_OFN_OVERWRITEPROMPT, {"fresh.txt"}, WN_CDLG_PROMPT_NONE, WN_CDLG_YES, 1, "fresh.txt", 0, 0},
        // Not found: told, then another name.
        {false, WN_OFN_FILEMUSTEXIST, {"missing.txt", "c.dat"}, WN_CDLG_PROMPT_FILENOTFOUND, WN_CDLG_YES, 1, "c.dat", 1, 0},
        {false, WN_OFN_PATHMUSTEXIST, {"nowhere/x.txt", "b.txt"}, WN_CDLG_PROMPT_PATHNOTFOUND, WN_CDLG_YES, 1, "b.txt", 1, 0},
        {false, 0, {"missing.txt"}, WN_CDLG_PROMPT_NONE, WN_CDLG_YES, 1, "missing.txt", 0, 0},
        {false, WN_OFN_CREATEPROMPT, {"made.txt"}, WN_CDLG_PROMPT_CREATE, WN_CDLG_YES, 1, "made.txt", 1, 0},
        {false, WN_OFN_CREATEPROMPT, {"made.txt"}, WN_CDLG_PROMPT_CREATE, WN_CDLG_NO, 0, nullptr, 1, 0},
        {false, WN_OFN_CREATEPROMPT, {"b.txt"}, WN_CDLG_PROMPT_NONE, WN_CDLG_YES, 1, "b.txt", 0, 0},
        // A question nobody answers fails after the time limit.
        {true, WN_OFN_OVERWRITEPROMPT, {"a.txt"}, WN_CDLG_PROMPT_OVERWRITE, WN_CDLG_WAIT, 0, nullptr, 1, 1},
    };
    // One case waits out the whole limit, so it is kept short. The others answer at once.
    WnTestSetCommonDialogTimeLimit(300);
    for (const Case &c : cases) {
        WnTestCommonDialogClear();
        size_t next = 0;
        int seen = WN_CDLG_PROMPT_NONE;
        // For "missing.txt", then "c.dat": the first name is given, the not-found question is
        // answered, the dialog asks again and takes the second name. That makes one prompt and
        // result 1.
        script.answer = [&](const WnCommonDialogAsk &ask, WnCommonDialogAnswer &a) {
            if (ask.prompt) {
                seen = ask.prompt;
                a.action = c.promptAnswer;
            } else if (next < c.answers.size()) {
                a.action = WN_CDLG_OK;
                a.files = c.answers[next++];
            } else {
                a.action = WN_CDLG_CANCEL;
            }
        };
        WnOpenFileName o = record(nullptr, c.flags);
        const int result = c.save ? WnGetSaveFileName(&o) : WnGetOpenFileName(&o);
        EXPECT_EQ(result, c.result) << c.answers[0];
        EXPECT_EQ(seen, c.prompt) << c.answers[0];
        if (c.chosen) {
            EXPECT_EQ(std::string(file), dir + "/" + c.chosen);
        }
        // Success and cancel both leave 0, so a caller tells a cancel from a failure by this code
        // and not by the result.
        EXPECT_EQ(WnCommDlgExtendedError(), c.timedOut ? (uint32_t)WN_CDERR_DIALOGFAILURE : 0u);
        WnCommonDialogRecord r;
        ASSERT_TRUE(WnTestCommonDialogRecordGet(0, &r));
        EXPECT_EQ(r.prompts, c.prompts) << c.answers[0];
        EXPECT_EQ(r.timedOut, c.timedOut);
        EXPECT_EQ(r.result, c.result);
    }
}

TEST_F(WinCommonDialogs, ColourOkAndCancel) {
    // Without WN_CC_RGBINIT the initial colour is ignored and 0 is asked. On cancel the answer's
    // colour is dropped and rgbResult stays as it was.
    struct Case { uint32_t flags; WnColour initial, asked; int action; WnColour answer; int result; WnColour after; } cases[] = {
        {WN_CC_RGBINIT, 0x00102030, 0x00102030, WN_CDLG_OK, 0x00336699, 1, 0x00336699},
        {WN_CC_RGBINIT | WN_CC_FULLOPEN, 0x00102030, 0x00102030, WN_CDLG_CANCEL, 0x00336699, 0, 0x00102030},
        {0, 0x00ABCDEF, 0, WN_CDLG_OK, 0x000000FF, 1, 0x000000FF},
    };
    for (const Case &c : cases) {
        script.asked.clear();
        script.answer = [&](const WnCommonDialogAsk &, WnCommonDialogAnswer &a) {
            a.action = c.action;
            a.colour = c.answer;
        };
        WnColour custom[16];
        // Sixteen different greys, from 0 through 0x080808 up to 0x787878, so that an overwritten
        // or swapped entry shows in the check below.
        for (int k = 0; k < 16; ++k) custom[k] = 0x00010101u * (uint32_t)(k * 8);
        WnChooseColorStruct cc{};
        cc.structSize = sizeof cc;
        cc.owner = owner;
        cc.rgbResult = c.initial;
        cc.customColours = custom;
        cc.flags = c.flags;
        EXPECT_EQ(WnChooseColor(&cc), c.result);
        EXPECT_EQ(cc.rgbResult, c.after);
        EXPECT_EQ(WnCommDlgExtendedError(), 0u);
        ASSERT_FALSE(script.asked.empty());
        EXPECT_EQ(script.asked[0].kind, (int)WN_CDLG_COLOUR);
        EXPECT_EQ(script.asked[0].colour, c.asked);
        EXPECT_FALSE(script.asked[0].ownerEnabled);
        for (int k = 0; k < 16; ++k) EXPECT_EQ(custom[k], 0x00010101u * (uint32_t)(k * 8));
    }
}

TEST_F(WinCommonDialogs, NoAnswerTimesOut) {
    WnTestSetCommonDialogTimeLimit(150);
    // No script at all, a script that never answers, and the colour dialog must all end the same
    // way.
    struct Case { bool hook; bool colour; } cases[] = {{false, false}, {true, false}, {false, true}};
    for (const Case &c : cases) {
        WnTestCommonDialogClear();
        script.answer = nullptr;   // always waits
        WnTestSetCommonDialogScript(c.hook ? cdlgTrampoline : nullptr, &script);
        auto start = std::chrono::steady_clock::now();
        WnOpenFileName o = record(kTextFilter, 0);
        WnChooseColorStruct cc{sizeof(WnChooseColorStruct), owner, nullptr, 0x123456, nullptr, WN_CC_RGBINIT};
        EXPECT_EQ(c.colour ? WnChooseColor(&cc) : WnGetOpenFileName(&o), 0);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // The lower bound leaves a little room for timer rounding. The upper one lies below the
        // fixture's 3000, so the test also shows that the limit of 150 was used.
        EXPECT_GE(ms, 140);
        EXPECT_LT(ms, 2500);
        EXPECT_EQ(WnCommDlgExtendedError(), (uint32_t)WN_CDERR_DIALOGFAILURE);
        EXPECT_EQ(cc.rgbResult, 0x123456u);
        WnCommonDialogRecord r;
        ASSERT_TRUE(WnTestCommonDialogRecordGet(0, &r));
        EXPECT_EQ(r.timedOut, 1);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.owner, owner);
        EXPECT_TRUE(WnIsWindowEnabled(owner));
    }
}

TEST_F(WinCommonDialogs, LoopServesPostsAndTimers) {
    WnTestSetClock(1000);
    ASSERT_EQ(WnSetTimer(owner, 7, 100, nullptr), 7u);
    // The first call posts a message and waits. Later calls move the test clock by 150, past the
    // timer's period of 100, until a tick is counted. Cancel comes once both counters have moved,
    // which needs the dialog's own loop to dispatch to the owner, as nothing else does so here.
    script.answer = [&](const WnCommonDialogAsk &ask, WnCommonDialogAnswer &a) {
        if (ask.call == 0) WnPostMessage(owner, WN_WM_USER + 5, 0, 0);
        else if (cdlgOwner.timers == 0) WnTestAdvanceClock(150);
        a.action = cdlgOwner.posted == 1 && cdlgOwner.timers >= 1 ? WN_CDLG_CANCEL : WN_CDLG_WAIT;
    };
    WnOpenFileName o = record(kTextFilter, 0);
    EXPECT_EQ(WnGetSaveFileName(&o), 0);
    // No error shows that the dialog ended by the script's cancel and not by the time limit.
    EXPECT_EQ(WnCommDlgExtendedError(), 0u);
    EXPECT_EQ(cdlgOwner.posted, 1);
    EXPECT_GE(cdlgOwner.timers, 1);
    WnKillTimer(owner, 7);
}

TEST_F(WinCommonDialogs, RunsOnAnotherThread) {
    // The loop runs on the calling thread; the GUI thread only serves the
    // dialog's Qt side meanwhile.
    uint32_t scriptThread = 0;
    script.answer = [&](const WnCommonDialogAsk &, WnCommonDialogAnswer &a) {
        scriptThread = WnGetCurrentThreadId();
        a.action = WN_CDLG_OK;
        a.colour = 0x00445566;
    };
    // -1 means still running. It is atomic because this thread polls it while the worker writes
    // it.
    std::atomic<int> result{-1};
    WnChooseColorStruct cc{sizeof(WnChooseColorStruct), nullptr, nullptr, 0, nullptr, 0};
    uint32_t worker = 0;
    std::thread t([&] {
        worker = WnGetCurrentThreadId();
        result = WnChooseColor(&cc);
    });
    // A bare join would block this thread while the dialog needs it. The lambda captures nothing
    // so that it can be a plain function pointer, and the state comes through the void pointer.
    // The 5000 is longer than the fixture's 3000, so a dialog that times out still ends within the
    // wait.
    WnWaitServing([](void *r) { return static_cast<std::atomic<int> *>(r)->load() >= 0 ? 1 : 0; }, &result, 5000);
    // cc, worker and scriptThread are not atomic, so they may be read only after the join.
    t.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(cc.rgbResult, 0x00445566u);
    EXPECT_EQ(scriptThread, worker);
    EXPECT_NE(worker, WnGetCurrentThreadId());
}

}   // namespace
