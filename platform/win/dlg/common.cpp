// The common file and colour dialogs: the modal loop around a Qt dialog the
// Qt side opens without blocking, the classic checks made when the user
// presses OK (a default extension, files and folders that must exist, the
// question before replacing a file), the classic layout of the answer in
// the caller's buffers, and the scripted user of tests (a procedure asked
// inside the loop, and a time limit for dialogs nobody answers).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

#include "core/scripted.h"
#include "core/wncore.h"
#include "dlg/commonint.h"

namespace wn {
namespace cdlg {

// Joins the thread running a dialog's modal loop with the GUI thread showing the Qt dialog. An
// entry point checks the caller's record, copies it into an Asked, has Qt open the dialog and
// enters run(). The report functions queue what the user did as events in the shared Session and
// wake the loop, which checks an OK, may open a prompt, and ends with an Outcome. Qt then closes
// the dialog, and an accepted answer goes back to the caller's record. Error codes are kept per
// thread.
struct Session {
    uint32_t thread = 0;
    struct Event {
        enum Kind { Ok, Cancel, Prompt } kind;
        std::vector<std::string> files;
        int filterIndex = -1;
        uint32_t rgb = 0;
        bool yes = false;
    };
    std::mutex m;
    std::deque<Event> events;

    // The lock is dropped before the wake, so the loop's thread does not wake up just to block on
    // the same mutex.
    void push(Event e) {
        {
            std::lock_guard<std::mutex> g(m);
            events.push_back(std::move(e));
        }
        wakeThread(thread);
    }
    // Never blocks: false means nothing is queued. Events come out in the order they were
    // reported, so a prompt's answer cannot overtake the OK that led to it.
    bool take(Event &e) {
        std::lock_guard<std::mutex> g(m);
        if (events.empty()) return false;
        e = std::move(events.front());
        events.pop_front();
        return true;
    }
    // A peek that removes nothing. The loop passes it to its waits as the condition, and the event
    // is then fetched with take().
    bool waiting() {
        std::lock_guard<std::mutex> g(m);
        return !events.empty();
    }
};

// For a colour dialog only rgb is read by the loop; for a file dialog only files and filterIndex
// are.
void reportOk(const std::shared_ptr<Session> &s, const std::vector<std::string> &files, int filterIndex, uint32_t rgb) {
    Session::Event e{Session::Event::Ok};
    e.files = files;
    e.filterIndex = filterIndex;
    e.rgb = rgb;
    s->push(std::move(e));
}
void reportCancel(const std::shared_ptr<Session> &s) { s->push({Session::Event::Cancel}); }
// Also sent when a plain notice is closed. The loop then ignores yes and just forgets the pending
// prompt.
void reportPrompt(const std::shared_ptr<Session> &s, bool yes) {
    Session::Event e{Session::Event::Prompt};
    e.yes = yes;
    s->push(std::move(e));
}

namespace {

// Each thread has its own value, so a dialog failing on one thread does not disturb what another
// reads from WnCommDlgExtendedError.
thread_local uint32_t lastError = 0;

// A dialog that cannot run: its extended error, and 0 for the caller.
int failed(uint32_t error) {
    lastError = error;
    return 0;
}

using Scripted = ScriptedUser<WnCommonDialogScript, WnCommonDialogRecord>;
// Built on first use, so it does not depend on the order in which static objects of different
// files are set up.
Scripted &scripted() {
    static Scripted s;
    return s;
}

// A limit set by a test wins; 0 counts as not set and falls back to a default that depends on
// whether Qt runs headless. That question has to go through guiCall because the qt functions
// belong to the GUI thread.
uint32_t timeLimit() {
    if (const uint32_t set = scripted().limitSetting.load()) return set;
    bool headless = false;
    guiCall([&] { headless = qtHeadless(); });
    return scripted().timeLimit(headless);
}

// stat follows symbolic links, so a link whose target is gone counts as not existing.
bool exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}
bool isFolder(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
// A bare name belongs to the current directory: "a.txt" gives ".", "/a.txt" gives "/", and
// "/d/a.txt" gives "/d".
std::string folderOf(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
// A path ending in a slash has an empty name, which check() tests for before it adds an extension.
std::string nameOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
// The offset of the extension after its '.' within the name (npos: none).
size_t extensionOf(const std::string &name) {
    // The last dot counts: "a.tar.gz" gives 6, the offset of "gz". A name ending in a dot gives
    // its own length, which is different from npos.
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string::npos : dot + 1;
}

// What the dialog asks, with the strings the script's view points into.
struct Asked {
    int kind = 0;
    WnWindow owner = nullptr;
    std::string title, initialDir, initialFile, defExt;
    std::vector<std::string> names, patterns;
    // The index is 1-based here, as in the caller's record, while FileSpec and the reports count
    // from 0.
    uint32_t filterIndex = 1, flags = 0;
    WnColour colour = 0;
};

// The prompt open over the dialog and the files waiting for its answer.
struct Pending {
    int prompt = WN_CDLG_PROMPT_NONE;
    std::string text;
    std::vector<std::string> files;
    int filterIndex = -1;
};

// The defaults describe a cancelled dialog, so each way out of the loop that sets nothing reads as
// a cancel. failed marks the time limit, which the callers turn into an error code.
struct Outcome {
    bool ok = false;
    bool failed = false;
    std::vector<std::string> files;
    int filterIndex = -1;
    uint32_t rgb = 0;
};

// The classic checks of OK on a file dialog; answers the prompt to show
// (NONE: the files are good).
int check(const Asked &a, std::vector<std::string> &files, std::string &text) {
    // Works on the caller's list in place, so the names completed here are the ones tested below,
    // kept with a pending prompt and finally returned.
    const bool save = a.kind == WN_CDLG_SAVE;
    for (std::string &f : files) {
        std::string name = nameOf(f);
        // With the default "txt", "/d/notes" becomes "/d/notes.txt" while "/d/notes.md" stays. An
        // existing folder is left alone too.
        if (!a.defExt.empty() && !name.empty() && extensionOf(name) == std::string::npos && !isFolder(f))
            f += "." + a.defExt;
    }
    for (const std::string &f : files) {
        // The folder is tested before the file, so a missing folder gives the path message rather
        // than "File not found". The first bad file ends the check, so one OK leads to at most one
        // prompt.
        if ((a.flags & (WN_OFN_PATHMUSTEXIST | WN_OFN_FILEMUSTEXIST | WN_OFN_CREATEPROMPT)) && !isFolder(folderOf(f))) {
            text = f + "\nPath does not exist.\nCheck the path and try again.";
            return WN_CDLG_PROMPT_PATHNOTFOUND;
        }
        if ((a.flags & WN_OFN_FILEMUSTEXIST) && !exists(f)) {
            text = nameOf(f) + "\nFile not found.\nCheck the file name and try again.";
            return WN_CDLG_PROMPT_FILENOTFOUND;
        }
    }
    // Reached only if the file was not required to exist: with WN_OFN_FILEMUSTEXIST the loop above
    // has already answered for a missing file.
    if (!save && (a.flags & WN_OFN_CREATEPROMPT) && files.size() == 1 && !exists(files[0])) {
        text = nameOf(files[0]) + "\nThis file does not exist.\nDo you want to create it?";
        return WN_CDLG_PROMPT_CREATE;
    }
    if (save && (a.flags & WN_OFN_OVERWRITEPROMPT) && files.size() == 1 && exists(files[0])) {
        text = nameOf(files[0]) + " already exists.\nDo you want to replace it?";
        return WN_CDLG_PROMPT_OVERWRITE;
    }
    return WN_CDLG_PROMPT_NONE;
}

// Empty lines are dropped and the last line needs no newline: "a\n\nb" gives "a" and "b".
std::vector<std::string> splitLines(const char *s) {
    std::vector<std::string> out;
    std::string cur;
    for (; *s; ++s) {
        if (*s == '\n') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += *s;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// The loop: runs until the dialog closes; answers what it gave.
Outcome run(Asked &a, const std::shared_ptr<Session> &s, void *token) {
    using Clock = std::chrono::steady_clock;
    const uint32_t limit = timeLimit();
    auto deadline = Clock::now() + std::chrono::milliseconds(limit);
    WnCommonDialogRecord record{a.kind, a.owner, 0, 0, 0, 0};
    Outcome out;
    Pending pending;
    bool quit = false;
    int quitCode = 0;
    bool done = false;
    while (!done) {
        Session::Event e;
        bool any = false;
        // Reports are served before window messages and before the script, so the script is asked
        // about the state after the last report. Once done is set, events still queued are left
        // unread.
        while (!done && s->take(e)) {
            any = true;
            switch (e.kind) {
            case Session::Event::Cancel: done = true; break;
            case Session::Event::Ok:
                if (a.kind == WN_CDLG_COLOUR) {
                    out.ok = true, out.rgb = e.rgb, done = true;
                    break;
                }
                // An OK without files is no answer; the dialog stays open.
                if (e.files.empty()) break;
                // With WN_OFN_NOVALIDATE the whole of check() is skipped, so the default extension
                // is not added either.
                if (!(a.flags & WN_OFN_NOVALIDATE)) {
                    std::string text;
                    int prompt = check(a, e.files, text);
                    if (prompt != WN_CDLG_PROMPT_NONE) {
                        bool opened = false;
                        const bool question = prompt == WN_CDLG_PROMPT_OVERWRITE || prompt == WN_CDLG_PROMPT_CREATE;
                        guiCall([&] { opened = qtPrompt(token, text, question); });
                        // The files are kept until the prompt's own report arrives. If the message
                        // box could not open, nothing becomes pending and this OK is dropped, with
                        // the dialog still open.
                        if (opened) {
                            ++record.prompts;
                            pending = Pending{prompt, text, e.files, e.filterIndex};
                        }
                        break;
                    }
                }
                out.ok = true, out.files = e.files, out.filterIndex = e.filterIndex, done = true;
                break;
            case Session::Event::Prompt:
                // Only a Yes to a question accepts the kept files. A No, or the closing of a
                // notice, returns the user to the open dialog.
                if ((pending.prompt == WN_CDLG_PROMPT_OVERWRITE || pending.prompt == WN_CDLG_PROMPT_CREATE) && e.yes) {
                    out.ok = true, out.files = pending.files, out.filterIndex = pending.filterIndex, done = true;
                }
                pending = Pending{};
                break;
            }
        }
        if (done) break;
        // Each batch of reports starts the time limit afresh, so it measures silence rather than
        // the total time the dialog is open.
        if (any) deadline = Clock::now() + std::chrono::milliseconds(limit);
        // After a served message the loop starts over, so a report caused by that message is
        // handled before the next one.
        if (serveModalMessage(&quit, &quitCode)) {
            // A quit ends the dialog as cancelled; it goes on to the caller's loop.
            if (quit) break;
            continue;
        }
        // Everything waiting is served: the scripted user may answer.
        void *context;
        WnCommonDialogScript script = scripted().current(&context);
        if (script) {
            std::vector<const char *> names, patterns;
            for (const std::string &n : a.names) names.push_back(n.c_str());
            for (const std::string &p : a.patterns) patterns.push_back(p.c_str());
            // The pointers lead into a, pending and the two local vectors, so they hold for the
            // duration of this call. answerCalls is passed before it is raised: the first call
            // sees 0.
            WnCommonDialogAsk ask{a.kind, a.owner, record.answerCalls++, a.title.c_str(), (int)names.size(),
                                  names.data(), patterns.data(), a.filterIndex, a.initialDir.c_str(),
                                  a.initialFile.c_str(), a.defExt.c_str(), a.flags, a.colour, pending.prompt,
                                  pending.text.c_str()};
            // A script that leaves the answer untouched means WAIT, and the loop goes on as if
            // there were no script.
            WnCommonDialogAnswer answer{WN_CDLG_WAIT, nullptr, 0, 0};
            script(&ask, &answer, context);
            bool acted = false;
            // While a prompt is open the answer goes to the prompt, not to the dialog: OK counts
            // as Yes, and CANCEL as No.
            if (pending.prompt != WN_CDLG_PROMPT_NONE) {
                if (answer.action == WN_CDLG_YES || answer.action == WN_CDLG_NO || answer.action == WN_CDLG_OK ||
                    answer.action == WN_CDLG_CANCEL) {
                    bool yes = answer.action == WN_CDLG_YES || answer.action == WN_CDLG_OK;
                    guiCall([&] { acted = qtAnswerPrompt(token, yes); });
                }
            } else if (answer.action == WN_CDLG_CANCEL) {
                guiCall([&] { qtCancel(token); });
                acted = true;
            } else if (answer.action == WN_CDLG_OK) {
                if (a.kind == WN_CDLG_COLOUR) {
                    guiCall([&] { acted = qtAnswerColour(token, answer.colour); });
                } else {
                    std::vector<std::string> files;
                    if (answer.files) files = splitLines(answer.files);
                    // The script counts filters from 1 and Qt from 0: 2 becomes 1, and 0 becomes
                    // -1, which keeps the current filter.
                    int index = answer.filterIndex ? (int)answer.filterIndex - 1 : -1;
                    guiCall([&] { acted = qtAnswerFiles(token, files, index); });
                }
            }
            if (acted) {
                // What the answer did arrives through Qt's events: the loop
                // serves them before it asks again. (Only what the dialog
                // reports puts the time limit off: an answer the dialog
                // cannot take still runs into it.)
                WnWaitServing([](void *p) { return static_cast<Session *>(p)->waiting() ? 1 : 0; }, s.get(), 10);
                continue;
            }
        }
        // A limit of 0xFFFFFFFF means none; the deadline is computed but not looked at.
        if (limit != 0xFFFFFFFFu && Clock::now() >= deadline) {
            record.timedOut = 1;
            out = Outcome{};
            out.failed = true;
            break;
        }
        WnWaitServing([](void *p) { return static_cast<Session *>(p)->waiting() ? 1 : 0; }, s.get(), 10);
    }
    record.result = out.ok ? 1 : 0;
    {
        scripted().record(record);
    }
    // The modal loop has taken the quit message off the queue, so it is posted again with its
    // code; otherwise the caller's loop would never see it.
    if (quit) WnPostQuitMessage(quitCode);
    return out;
}

// Disables the owner for the dialog's time and gives it back its state.
struct OwnerDisabled {
    WnWindow owner;
    bool wasEnabled = false;
    explicit OwnerDisabled(WnWindow w) : owner(w) {
        if (owner && WnIsWindow(owner)) {
            // An owner that was already disabled is remembered as such, and the destructor then
            // leaves it disabled.
            wasEnabled = WnIsWindowEnabled(owner) != 0;
            if (wasEnabled) WnEnableWindow(owner, 0);
        }
    }
    ~OwnerDisabled() {
        // The owner may have been destroyed while the dialog's loop served messages, so it is
        // tested again.
        if (wasEnabled && WnIsWindow(owner)) WnEnableWindow(owner, 1);
    }
};

bool ready() {
    // WnAppInitialise may be null, so it is tested before the call. Without a backend afterwards
    // the dialogs answer WN_CDERR_DIALOGFAILURE.
    if (!haveBackend() && WnAppInitialise) WnAppInitialise();
    return haveBackend();
}

// The pairs of a '\0' filter list (bounded by a sane count and length).
void readFilter(const char *filter, Asked &a) {
    if (!filter) return;
    const char *p = filter;
    // "Text\0*.txt\0\0" gives one pair. An empty name ends the list, and a name without a pattern
    // is dropped, so names and patterns stay the same length.
    for (int n = 0; *p && n < 1024; ++n) {
        std::string name = p;
        p += name.size() + 1;
        if (!*p) break;
        std::string pattern = p;
        p += pattern.size() + 1;
        a.names.push_back(name);
        a.patterns.push_back(pattern);
    }
}

// Writes the chosen files into the record; false (and the error set) when
// the buffer is too small.
bool writeFiles(WnOpenFileName *ofn, const std::vector<std::string> &files) {
    std::string text;
    uint16_t offset = 0, extension = 0;
    // For "/home/a/b.txt" the name starts at 8 and the extension at 10. Without a dot the
    // extension offset is that of the terminator; with a dot at the very end it is 0.
    if (files.size() == 1) {
        text = files[0];
        const std::string name = nameOf(text);
        offset = (uint16_t)(text.size() - name.size());
        size_t ext = extensionOf(name);
        if (ext == std::string::npos) extension = (uint16_t)text.size();
        else if (ext == name.size()) extension = 0;
        else extension = (uint16_t)(offset + ext);
        text.push_back('\0');
    } else {
        // Several files are written as the folder, then the names, then an empty string: "/d/a"
        // and "/d/b" become "/d\0a\0b\0\0" with offset 3. A file from another folder keeps its
        // full path.
        const std::string folder = folderOf(files[0]);
        text = folder;
        text.push_back('\0');
        offset = (uint16_t)text.size();
        for (const std::string &f : files) {
            text += folderOf(f) == folder ? nameOf(f) : f;
            text.push_back('\0');
        }
        text.push_back('\0');
    }
    // The size includes the terminators. Texts over 0xFFFF are refused because the offsets are
    // 16-bit; the narrowed values computed above are not used then.
    if (text.size() > ofn->maxFile || text.size() > 0xFFFF) {
        lastError = WN_FNERR_BUFFERTOOSMALL;
        // The size needed goes into the first two bytes, low byte first: 300 is stored as 0x2C,
        // 0x01. It is capped at 0xFFFF.
        if (ofn->maxFile >= 2) {
            const size_t need = std::min<size_t>(text.size(), 0xFFFF);
            ofn->file[0] = (char)(need & 0xFF);
            ofn->file[1] = (char)(need >> 8);
        }
        return false;
    }
    std::memcpy(ofn->file, text.data(), text.size());
    ofn->fileOffset = offset;
    ofn->fileExtension = extension;
    if (ofn->fileTitle && ofn->maxFileTitle) {
        const std::string title = files.size() == 1 ? nameOf(files[0]) : std::string();
        // One place is kept for the terminator: with room for 8, "letter.txt" becomes "letter.".
        // For several files the title is empty.
        const size_t n = std::min<size_t>(title.size(), ofn->maxFileTitle - 1);
        std::memcpy(ofn->fileTitle, title.data(), n);
        ofn->fileTitle[n] = 0;
    }
    return true;
}

int fileDialog(WnOpenFileName *ofn, bool save) {
    // Cleared first, so a 0 answer after a plain cancel comes with error 0 and can be told from a
    // failure.
    lastError = 0;
    if (!ofn) {
        return failed(WN_CDERR_INITIALIZATION);
    }
    if (ofn->structSize != sizeof(WnOpenFileName)) {
        return failed(WN_CDERR_STRUCTSIZE);
    }
    if (!ofn->file || ofn->maxFile == 0 || (ofn->owner && !WnIsWindow(ofn->owner))) {
        return failed(WN_CDERR_INITIALIZATION);
    }
    if (!ready()) {
        return failed(WN_CDERR_DIALOGFAILURE);
    }
    Asked a;
    a.kind = save ? WN_CDLG_SAVE : WN_CDLG_OPEN;
    a.owner = ofn->owner;
    a.flags = ofn->flags;
    a.title = ofn->title ? ofn->title : (save ? "Save As" : "Open");
    a.initialDir = ofn->initialDir ? ofn->initialDir : "";
    // The buffer also holds the initial name. strnlen keeps the read inside maxFile if there is no
    // terminator.
    a.initialFile = std::string(ofn->file, strnlen(ofn->file, ofn->maxFile));
    a.defExt = ofn->defExt ? ofn->defExt : "";
    // check() puts its own dot before the extension, so ".txt" would otherwise give "notes..txt".
    if (!a.defExt.empty() && a.defExt[0] == '.') a.defExt.erase(0, 1);
    readFilter(ofn->filter, a);
    a.filterIndex = ofn->filterIndex == 0 ? 1 : ofn->filterIndex;
    // An index past the list falls back to the first filter. With no filters it is also 1, so the
    // spec gets 0.
    if (a.filterIndex > a.names.size()) a.filterIndex = 1;

    FileSpec spec;
    spec.save = save;
    spec.multi = !save && (ofn->flags & WN_OFN_ALLOWMULTISELECT);
    spec.showHidden = (ofn->flags & WN_OFN_FORCESHOWHIDDEN) != 0;
    spec.title = a.title;
    spec.initialDir = a.initialDir;
    spec.initialFile = a.initialFile;
    for (size_t k = 0; k < a.names.size(); ++k) spec.filters.push_back({a.names[k], a.patterns[k]});
    spec.filterIndex = (int)a.filterIndex - 1;

    auto s = std::make_shared<Session>();
    // Set before the dialog opens, because a report may come as soon as Qt has the session and
    // needs the thread to wake.
    s->thread = currentThread();
    // Lives until the function returns, so the owner gets its state back on the failure paths as
    // well.
    OwnerDisabled disabled(a.owner);
    void *token = nullptr;
    guiCall([&] { token = qtOpenFiles(s, spec); });
    if (!token) {
        return failed(WN_CDERR_DIALOGFAILURE);
    }
    Outcome out = run(a, s, token);
    // The token is freed here and must not be used afterwards; run() has returned, so nothing in
    // the loop still needs it.
    guiCall([&] { qtClose(token, out.ok, nullptr); });
    if (out.failed) lastError = WN_CDERR_DIALOGFAILURE;
    if (!out.ok || out.files.empty()) return 0;
    // writeFiles has set the error itself; the record's flags and filter index stay as the caller
    // passed them.
    if (!writeFiles(ofn, out.files)) return 0;
    // Back to the caller's 1-based index. A report of -1, or one outside the list, leaves the
    // caller's value.
    if (out.filterIndex >= 0 && (size_t)out.filterIndex < a.names.size()) ofn->filterIndex = (uint32_t)out.filterIndex + 1;
    uint32_t flags = ofn->flags & ~(WN_OFN_EXTENSIONDIFFERENT | WN_OFN_READONLY);
    if (!a.defExt.empty() && out.files.size() == 1) {
        const std::string name = nameOf(out.files[0]);
        size_t ext = extensionOf(name);
        if (ext == std::string::npos || name.substr(ext) != a.defExt) flags |= WN_OFN_EXTENSIONDIFFERENT;
    }
    ofn->flags = flags;
    if (!(ofn->flags & WN_OFN_NOCHANGEDIR)) {
        // The current directory belongs to the whole process, so other threads see the change too.
        if (::chdir(folderOf(out.files[0]).c_str()) != 0) {
            // The folder went away meanwhile: the answer stands, the
            // current directory stays.
        }
    }
    return 1;
}

}   // namespace
}   // namespace cdlg
}   // namespace wn

using namespace wn;
using namespace wn::cdlg;

extern "C" {

int WnGetOpenFileName(WnOpenFileName *ofn) { return fileDialog(ofn, false); }

int WnGetSaveFileName(WnOpenFileName *ofn) { return fileDialog(ofn, true); }

int WnChooseColor(WnChooseColorStruct *cc) {
    lastError = 0;
    if (!cc) {
        return failed(WN_CDERR_INITIALIZATION);
    }
    if (cc->structSize != sizeof(WnChooseColorStruct)) {
        return failed(WN_CDERR_STRUCTSIZE);
    }
    if (cc->owner && !WnIsWindow(cc->owner)) {
        return failed(WN_CDERR_INITIALIZATION);
    }
    if (!ready()) {
        return failed(WN_CDERR_DIALOGFAILURE);
    }
    Asked a;
    a.kind = WN_CDLG_COLOUR;
    a.owner = cc->owner;
    a.flags = cc->flags;
    a.title = "Color";
    // Without WN_CC_RGBINIT the dialog starts at black. The mask keeps the low 24 bits.
    a.colour = (cc->flags & WN_CC_RGBINIT) ? (cc->rgbResult & 0xFFFFFF) : 0;
    uint32_t custom[16] = {};
    // The dialog works on a copy, with white in each place when the caller gives no custom
    // colours.
    for (int k = 0; k < 16; ++k) custom[k] = cc->customColours ? (cc->customColours[k] & 0xFFFFFF) : 0xFFFFFF;

    auto s = std::make_shared<Session>();
    s->thread = currentThread();
    OwnerDisabled disabled(a.owner);
    void *token = nullptr;
    guiCall([&] { token = qtOpenColour(s, a.colour, custom); });
    if (!token) {
        return failed(WN_CDERR_DIALOGFAILURE);
    }
    Outcome out = run(a, s, token);
    // Qt writes the custom colours into the local copy even after a cancel; the caller's array is
    // changed only further down, once the dialog was accepted.
    guiCall([&] { qtClose(token, out.ok, custom); });
    if (out.failed) lastError = WN_CDERR_DIALOGFAILURE;
    if (!out.ok) return 0;
    cc->rgbResult = out.rgb & 0xFFFFFF;
    if (cc->customColours)
        for (int k = 0; k < 16; ++k) cc->customColours[k] = custom[k];
    return 1;
}

// Reading does not clear the value; it stays until this thread next opens a dialog.
uint32_t WnCommDlgExtendedError(void) { return lastError; }

// Answers the size needed, terminators included, whether or not it wrote anything, so a caller can
// ask with a null out first. "Text|*.txt" needs 12 bytes: its 10 characters and two terminators.
size_t WnCommonFilterFromBars(const char *bars, char *out, size_t size) {
    if (!bars) return 0;
    std::string text = bars;
    for (char &c : text)
        if (c == '|') c = '\0';
    // The list ends in an empty string: two terminators at least.
    while (text.size() < 2 || text[text.size() - 1] != '\0' || text[text.size() - 2] != '\0') text.push_back('\0');
    // A buffer that is too small is left untouched rather than filled with a cut list.
    if (out && size >= text.size()) std::memcpy(out, text.data(), text.size());
    return text.size();
}

void WnTestSetCommonDialogScript(WnCommonDialogScript script, void *context) { scripted().set(script, context); }

// 0 returns to the default limit, and 0xFFFFFFFF switches the limit off. A dialog already open
// keeps the limit it started with.
void WnTestSetCommonDialogTimeLimit(uint32_t ms) { scripted().limitSetting = ms; }

int WnTestCommonDialogCount(void) { return scripted().count(); }

int WnTestCommonDialogRecordGet(int index, WnCommonDialogRecord *record) { return scripted().get(index, record); }

void WnTestCommonDialogClear(void) { scripted().clear(); }

}   // extern "C"
