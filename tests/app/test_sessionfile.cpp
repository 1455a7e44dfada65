// Session files: sessions saved as geometry archives through the save
// dialog and reloaded with their geometry, the backup copy kept only while
// a save has not succeeded, the quick save of a session kept in a geometry
// archive, loads by name, by folder scan and through the open dialog, and
// the program's file interfaces.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "quarn/rigeom.h"
#include "quarn/rismg.h"
#include "quarn/risysfile.h"
#include "quarn/risystem.h"
#include "quarnfw/rcexfile.h"
#include "quarnfw/rcexsession.h"

namespace {

constexpr RtNat32 SF_VAR_PRIMITIVES = 0xC0000Au;
constexpr RtNat32 SF_VAR_BOUNDS = 0xC0800Cu;

std::string sfTempDir() {
    char pattern[] = "/tmp/sessionfileXXXXXX";
    const char *made = mkdtemp(pattern);
    return made ? std::string(made) : std::string();
}

std::vector<char> sfBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool sfExists(const std::string &path) { return std::filesystem::exists(path); }

int sfPrimitiveCount(RtEntity *session) {
    RtData list{};
    if (RiEntityGetVariable(session, SF_VAR_PRIMITIVES, &list) != 0 || !list.u.ptr) return 0;
    auto *last = static_cast<RtGeomReference *>(list.u.ptr);
    int n = 1;
    for (RtGeomReference *node = last->next; node != last; node = node->next) ++n;
    return n;
}

std::array<double, 6> sfBounds(RtEntity *session) {
    RtData bounds{};
    std::array<double, 6> out{};
    if (RiEntityGetVariable(session, SF_VAR_BOUNDS, &bounds) == 0) std::memcpy(out.data(), bounds.u.dv, sizeof out);
    return out;
}

// The session's geometry becomes boxes side by side, the first count of
// three of different heights.
void sfGiveBoxes(RtEntity *session, int count) {
    RtPrim *boxes[3] = {meshBox(0, 0, 0, 1, 1, 1), meshBox(2, 0, 0, 3, 2, 1), meshBox(4, 0, 0, 5, 3, 1)};
    if (count == 2) ASSERT_EQ(giveSessionModel(session, {boxes[0], boxes[1]}), RI_OK);
    else ASSERT_EQ(giveSessionModel(session, {boxes[0], boxes[1], boxes[2]}), RI_OK);
    for (RtPrim *box : boxes) RiPrimitiveDestroy(box);
}

std::string sfLastBoxText() {
    const int n = WnTestMessageBoxCount();
    WnMessageBoxRecord record{};
    if (n <= 0 || !WnTestMessageBox(n - 1, &record)) return std::string();
    return record.text;
}

// The disk fills up under writes of one file: the kernel's file open hands
// out a stream on /dev/full for it, so that every write fails.
std::string sfFullFile;
RtFunc sfKernelOpen = nullptr;

void *sfOpenOnFullDisk(const char *path, RtNat32 flags, RtNat32 context) {
    if ((flags & RI_FILE_MODE_MASK) == RI_FILE_WRITE && path && sfFullFile == path) return std::fopen("/dev/full", "wb");
    return reinterpret_cast<RtFileOpenFunc>(sfKernelOpen)(path, flags, context);
}

struct SfFullDisk {
    explicit SfFullDisk(const std::string &file) {
        sfFullFile = file;
        sfKernelOpen = RiCallBackGet(RI_CALLBACK_FILE_OPEN);
        EXPECT_EQ(RiCallBackSet(RI_CALLBACK_FILE_OPEN, reinterpret_cast<RtFunc>(sfOpenOnFullDisk)), 0u);
    }
    ~SfFullDisk() {
        RiCallBackSet(RI_CALLBACK_FILE_OPEN, sfKernelOpen);
        sfFullFile.clear();
    }
};

// The scripted user of the file dialogs: types the file (or cancels when
// it is empty), says yes to a replace question and gives up after any
// other question; records what the dialog showed.
struct SfDialogUser {
    std::string file;
    int dialogs = 0;
    int questions = 0;
    int lastQuestion = WN_CDLG_PROMPT_NONE;
    bool givenUp = false;
    uint32_t flags = 0;
    std::string initialDir;
    std::vector<std::string> filters;
};

void sfAnswer(const WnCommonDialogAsk *ask, WnCommonDialogAnswer *answer, void *context) {
    auto *user = static_cast<SfDialogUser *>(context);
    if (ask->call == 0) {
        ++user->dialogs;
        user->givenUp = false;
        user->flags = ask->flags;
        user->initialDir = ask->initialDir ? ask->initialDir : "";
        user->filters.clear();
        for (int i = 0; i < ask->filterCount; ++i) user->filters.push_back(ask->filterNames[i]);
    }
    if (ask->prompt != WN_CDLG_PROMPT_NONE) {
        ++user->questions;
        user->lastQuestion = ask->prompt;
        if (ask->prompt != WN_CDLG_PROMPT_OVERWRITE) user->givenUp = true;
        answer->action = WN_CDLG_YES;
        return;
    }
    if (user->file.empty() || user->givenUp) {
        answer->action = WN_CDLG_CANCEL;
        return;
    }
    answer->action = WN_CDLG_OK;
    answer->files = user->file.c_str();
}

// A file format of the program: ".sfx" files become empty sessions.
class SfSketchInterface : public RcExFileInterface {
public:
    RtStatus AddFileExtensions(char *buffer) override {
        std::strcpy(buffer, "Sketch Files (*.sfx)|*.sfx|");
        return 0;
    }
    RtEntity *CreateSessionFromFile(const char *path) override {
        const size_t n = std::strlen(path);
        if (n < 4 || std::strcmp(path + n - 4, ".sfx") != 0) return nullptr;
        made = RiEntityCreateSession((RtConstGString) "Sketch", nullptr);
        return made;
    }
    RtEntity *made = nullptr;
};

// Registered once for the program (interfaces are never removed).
SfSketchInterface &sfSketch() {
    static SfSketchInterface sketch;
    static const bool registered = RcExFile::AddFileInterface(&sketch) == 0;
    EXPECT_TRUE(registered);
    return sketch;
}

class ExSessionFile : public AppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AppTest::SetUp());
        // A file dialog makes the chosen folder the current one.
        startFolder = std::filesystem::current_path();
        folder = sfTempDir();
        ASSERT_FALSE(folder.empty());
        WnTestSetCommonDialogScript(sfAnswer, &user);
    }
    void TearDown() override {
        WnTestSetCommonDialogScript(nullptr, nullptr);
        AppTest::TearDown();
        std::error_code error;
        std::filesystem::current_path(startFolder, error);
        std::filesystem::remove_all(folder, error);
    }

    // A session of two boxes saved through the dialog to the file.
    RcExSession *savedSession(const std::string &file) {
        RtEntity *entity = RiEntityCreateSession((RtConstGString) "Boxes", nullptr);
        RcExSession *session = entity ? app->CreateSession(entity) : nullptr;
        if (!session) return nullptr;
        sfGiveBoxes(entity, 2);
        RcExFile saver(session);
        user.file = file;
        if (!saver.SaveSessionAs(0)) return nullptr;
        return session;
    }

    std::string folder;
    std::filesystem::path startFolder;
    SfDialogUser user;
};

// Saving under a new name needs no existing file; saving twice to one name
// leaves no backup; the file loads back as a new session with the same
// geometry, and loading it again gives that session.
TEST_F(ExSessionFile, SaveAsTwiceLeavesNoBackupAndTheFileLoadsTheSameGeometry) {
    RtEntity *entity = RiEntityCreateSession((RtConstGString) "Boxes", nullptr);
    ASSERT_NE(entity, nullptr);
    RcExSession *session = app->CreateSession(entity);
    ASSERT_NE(session, nullptr);
    ASSERT_NO_FATAL_FAILURE(sfGiveBoxes(entity, 2));
    const std::string path = folder + "/scene.smg";
    RcExFile file(session);
    user.file = folder + "/scene"; // the default extension is added
    const char *saved = file.SaveSessionAs(0);
    ASSERT_NE(saved, nullptr) << "questions " << user.questions << ", last " << user.lastQuestion;
    EXPECT_EQ(std::string(saved), path);
    EXPECT_EQ(user.flags & WN_OFN_FILEMUSTEXIST, 0u);
    EXPECT_EQ(user.questions, 0);
    EXPECT_EQ(sfLastBoxText(), "Saved session to " + path);
    ASSERT_TRUE(sfExists(path));
    EXPECT_FALSE(sfExists(path + ".bak"));

    user.file = path;
    ASSERT_NE(file.SaveSessionAs(0), nullptr);
    EXPECT_EQ(user.lastQuestion, WN_CDLG_PROMPT_OVERWRITE);
    EXPECT_FALSE(sfExists(path + ".bak"));
    EXPECT_EQ(std::string(file.GetLastSavedSessionName()), path);
    char *ownName = session->GetFileName();
    EXPECT_EQ(ownName, nullptr); // saving leaves the session's own name
    if (ownName) RiGStringDestroy(ownName);

    RcExFile loader;
    RcExSession *loaded = loader.LoadSession(nullptr, path.c_str(), 0, 0, 0);
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(loaded, session);
    EXPECT_EQ(sfPrimitiveCount(RcExEntity::EntityOf(loaded)), sfPrimitiveCount(entity));
    EXPECT_EQ(sfPrimitiveCount(entity), 2);
    EXPECT_EQ(sfBounds(RcExEntity::EntityOf(loaded)), sfBounds(entity));
    EXPECT_EQ(std::string(loader.GetLastOpenedSessionName()), path);
    EXPECT_EQ(loader.LoadSession(nullptr, path.c_str(), 0, 0, 0), loaded);
    EXPECT_EQ(app->GetSessionHead(), loaded);
}

// A save whose writes fail (the disk is full) says so, answers null and
// keeps the backup, byte for byte the earlier file, which itself stays as
// it was.
TEST_F(ExSessionFile, FailedSaveReportsFailureAndKeepsTheBackupOfTheEarlierFile) {
    const std::string path = folder + "/kept.smg";
    RcExSession *session = savedSession(path);
    ASSERT_NE(session, nullptr);
    const std::vector<char> earlier = sfBytes(path);
    ASSERT_FALSE(earlier.empty());
    ASSERT_NO_FATAL_FAILURE(sfGiveBoxes(RcExEntity::EntityOf(session), 3));

    RcExFile file(session);
    user.file = path;
    {
        SfFullDisk full(path);
        EXPECT_EQ(file.SaveSessionAs(0), nullptr);
    }
    EXPECT_EQ(sfLastBoxText(), "Failed to save session to " + path);
    ASSERT_TRUE(sfExists(path + ".bak"));
    EXPECT_EQ(sfBytes(path + ".bak"), earlier);
    EXPECT_EQ(sfBytes(path), earlier);

    ASSERT_NE(file.SaveSessionAs(0), nullptr);
    EXPECT_FALSE(sfExists(path + ".bak"));
    EXPECT_NE(sfBytes(path), earlier);
}

// The quick save of a session kept in a geometry archive writes a geometry
// archive there: the file loads back with the session's new geometry.
TEST_F(ExSessionFile, QuickSaveOfASessionFromAGeometryArchiveKeepsTheFormat) {
    const std::string path = folder + "/quick.smg";
    RcExSession *loaded = savedSession(path);
    ASSERT_NE(loaded, nullptr);
    RtEntity *entity = RcExEntity::EntityOf(loaded);
    ASSERT_EQ(loaded->SetVarString(0xC08001u, path.c_str()), 0u); // as a load sets it
    ASSERT_NO_FATAL_FAILURE(sfGiveBoxes(entity, 3));
    const std::array<double, 6> bounds = sfBounds(entity);

    RcExFile quick(loaded);
    EXPECT_EQ(quick.SaveSession(0), nullptr);
    EXPECT_EQ(sfLastBoxText(), "Saved session to " + path);
    EXPECT_FALSE(sfExists(path + ".bak"));
    ASSERT_EQ(app->DestroySession(loaded), 0u);

    RcExFile loader;
    RcExSession *again = loader.LoadSession(nullptr, path.c_str(), 0, 0, 0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(sfPrimitiveCount(RcExEntity::EntityOf(again)), 3);
    EXPECT_EQ(sfBounds(RcExEntity::EntityOf(again)), bounds);
}

// A save with the ask flag of a session without a file name asks for one.
TEST_F(ExSessionFile, SaveWithAskOfASessionWithoutFileNameAsksForOne) {
    RtEntity *entity = RiEntityCreateSession((RtConstGString) "Unnamed", nullptr);
    RcExSession *session = entity ? app->CreateSession(entity) : nullptr;
    ASSERT_NE(session, nullptr);
    RcExFile file(session);
    user.file.clear();
    EXPECT_EQ(file.SaveSession(1), nullptr);
    EXPECT_EQ(user.dialogs, 1);
    user.file = folder + "/named.smg";
    const char *saved = file.SaveSession(1);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(std::string(saved), user.file);
    EXPECT_EQ(RcExFile(nullptr).SaveSession(1), nullptr);
}

// Loads: the geometry archive suffix is case-sensitive; a folder scan loads
// the one geometry archive of a folder that is not the current one, and
// none of a folder holding two; the open dialog starts in the given folder,
// else in the folder of the file last chosen in it.
TEST_F(ExSessionFile, LoadsByNameByFolderScanAndThroughTheOpenDialog) {
    const std::string one = folder + "/one", two = folder + "/two";
    std::filesystem::create_directories(one);
    std::filesystem::create_directories(two);
    ASSERT_NE(savedSession(one + "/only.smg"), nullptr);
    ASSERT_NE(savedSession(two + "/a.smg"), nullptr);
    std::filesystem::copy_file(two + "/a.smg", two + "/b.smg");
    std::filesystem::copy_file(two + "/a.smg", folder + "/UPPER.SMG");
    const int dialogs = user.dialogs;

    RcExFile loader;
    EXPECT_EQ(loader.LoadSession(nullptr, (folder + "/UPPER.SMG").c_str(), 0, 0, 0), nullptr);
    std::filesystem::current_path(folder); // not the folder scanned
    RcExSession *scanned = loader.LoadSession((one + "/").c_str(), nullptr, 1, 0, 0);
    ASSERT_NE(scanned, nullptr);
    EXPECT_EQ(std::string(loader.GetLastOpenedSessionName()), one + "/only.smg");
    EXPECT_EQ(sfPrimitiveCount(RcExEntity::EntityOf(scanned)), 2);

    user.file.clear();
    EXPECT_EQ(loader.LoadSession((two + "/").c_str(), nullptr, 1, 0, 0), nullptr);
    EXPECT_EQ(user.dialogs, dialogs);
    EXPECT_EQ(loader.LoadSession((two + "/").c_str(), nullptr, 1, 1, 0), nullptr);
    EXPECT_EQ(user.dialogs, dialogs + 1);
    EXPECT_EQ(user.initialDir, two + "/");
    EXPECT_NE(user.flags & WN_OFN_FILEMUSTEXIST, 0u);

    user.file = two + "/b.smg";
    RcExSession *chosen = loader.LoadSession(nullptr, nullptr, 0, 1, 0);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(std::string(loader.GetLastOpenedSessionName()), two + "/b.smg");
    user.file.clear();
    EXPECT_EQ(RcExFile().LoadSession(nullptr, nullptr, 0, 1, 0), nullptr);
    EXPECT_EQ(user.initialDir, two);
}

// The program's file interfaces: asked first for a file, their filters in
// the open dialog only when interfaces are used; the table refuses null and
// a registration beyond its size.
TEST_F(ExSessionFile, FileInterfacesMakeSessionsAndAddFilters) {
    SfSketchInterface &sketch = sfSketch();
    const std::string path = folder + "/drawing.sfx";
    RcExFile loader;
    EXPECT_EQ(loader.LoadSession(nullptr, path.c_str(), 0, 0, 0), nullptr);
    RcExSession *session = loader.LoadSession(nullptr, path.c_str(), 0, 0, 1);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(RcExEntity::EntityOf(session), sketch.made);
    EXPECT_EQ(std::string(loader.GetLastOpenedSessionName()), path);

    user.file.clear();
    for (int useInterfaces : {0, 1}) {
        EXPECT_EQ(loader.LoadSession(nullptr, nullptr, 0, 1, useInterfaces), nullptr);
        std::vector<std::string> expected = {"Sunmills Geometry Archive (*.smg)"};
        if (useInterfaces) expected.push_back("Sketch Files (*.sfx)");
        expected.push_back("All Files (*.*)");
        EXPECT_EQ(user.filters, expected) << useInterfaces;
    }

    EXPECT_EQ(RcExFile::AddFileInterface(nullptr), 0x40000002u);
    static RcExFileInterface filler;
    int added = 0;
    while (added <= (int)RC_EX_FILE_MAX_INTERFACES && RcExFile::AddFileInterface(&filler) == 0) ++added;
    EXPECT_LT(added, (int)RC_EX_FILE_MAX_INTERFACES);
    EXPECT_EQ(RcExFile::AddFileInterface(&filler), 0x40000002u);
}

} // namespace
