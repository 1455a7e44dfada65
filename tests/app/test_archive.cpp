// The archive handler: archives made through the open dialog and saved in
// the text form (well-formed XML), the backup copy kept only while a save
// has not succeeded, the save dialog's format choice and the object-file
// version it sets, archives opened once, and the questions asked when
// archives close.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "quarn/riiomgr.h"
#include "quarn/rismaio.h"
#include "quarn/risysfile.h"
#include "quarn/risystem.h"
#include "quarnfw/rcexarchive.h"

namespace {

std::vector<char> arBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool arExists(const std::string &path) { return std::filesystem::exists(path); }

uint32_t arVersion() {
    RtData value{};
    RiControlGet(RI_CONTROL_IOM_VERSION, &value);
    return value.u.n32;
}

void arSetEnum(RtControlId id, uint32_t value) {
    RtData data{};
    data.type = RI_TYPE_ENUM;
    data.u.n32 = value;
    ASSERT_EQ(RiControlSet(id, &data), 0u) << std::hex << id;
}

WnMessageBoxRecord arLastBox() {
    WnMessageBoxRecord record{};
    const int n = WnTestMessageBoxCount();
    if (n > 0) WnTestMessageBox(n - 1, &record);
    return record;
}

// The kernel's file open refuses writes of one file.
std::string arRefusedFile;
RtFunc arKernelOpen = nullptr;

void *arOpenRefusing(const char *path, RtNat32 flags, RtNat32 context) {
    if ((flags & RI_FILE_MODE_MASK) == RI_FILE_WRITE && path && arRefusedFile == path) return nullptr;
    return reinterpret_cast<RtFileOpenFunc>(arKernelOpen)(path, flags, context);
}

struct ArRefusedOpen {
    explicit ArRefusedOpen(const std::string &file) {
        arRefusedFile = file;
        arKernelOpen = RiCallBackGet(RI_CALLBACK_FILE_OPEN);
        EXPECT_EQ(RiCallBackSet(RI_CALLBACK_FILE_OPEN, reinterpret_cast<RtFunc>(arOpenRefusing)), 0u);
    }
    ~ArRefusedOpen() {
        RiCallBackSet(RI_CALLBACK_FILE_OPEN, arKernelOpen);
        arRefusedFile.clear();
    }
};

// The scripted user of the file dialogs: types the file (cancels when it
// is empty) with the filter index to choose (0 keeps the one shown), says
// yes to a replace question; records the filter index shown.
struct ArDialogUser {
    std::string file;
    uint32_t chooseFilter = 0;
    uint32_t shownFilter = 0;
    int dialogs = 0;
};

void arAnswer(const WnCommonDialogAsk *ask, WnCommonDialogAnswer *answer, void *context) {
    auto *user = static_cast<ArDialogUser *>(context);
    if (ask->call == 0) {
        ++user->dialogs;
        user->shownFilter = ask->filterIndex;
    }
    if (ask->prompt != WN_CDLG_PROMPT_NONE) {
        answer->action = WN_CDLG_YES;
        return;
    }
    if (user->file.empty()) {
        answer->action = WN_CDLG_CANCEL;
        return;
    }
    answer->action = WN_CDLG_OK;
    answer->files = user->file.c_str();
    answer->filterIndex = user->chooseFilter;
}

bool arXmlWellFormed(const std::string &path) {
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) return true;
    return std::system(("xmllint --noout '" + path + "'").c_str()) == 0;
}

class ExArchive : public AppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AppTest::SetUp());
        // A file dialog makes the chosen folder the current one.
        startFolder = std::filesystem::current_path();
        char pattern[] = "/tmp/archiveXXXXXX";
        const char *made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        folder = made;
        WnTestSetCommonDialogScript(arAnswer, &user);
        handler = new RcExArchive;
        ASSERT_NE(handler, nullptr);
        ASSERT_NE(handler->GetArchiveDirectory(), nullptr);
    }
    void TearDown() override {
        delete handler;
        WnTestSetCommonDialogScript(nullptr, nullptr);
        WnTestSetMessageBoxAnswer(0);
        AppTest::TearDown();
        std::error_code error;
        std::filesystem::current_path(startFolder, error);
        std::filesystem::remove_all(folder, error);
    }

    // A new archive on the file, its root holding a directory of the name.
    RtEntity *newArchive(const std::string &file, const char *content) {
        user.file = file;
        RtEntity *archive = handler->NewArchive();
        if (!archive) return nullptr;
        RtEntity *child = RiEntityCreateDirectory((RtConstGString)content, RI_ENTITY_MASK_ENTITIES);
        if (!child || RI_STATUS_FAILED(RiEntitySetEntity(archive, child, nullptr, 0x30000u))) return nullptr;
        return archive;
    }

    std::string folder;
    std::filesystem::path startFolder;
    ArDialogUser user;
    RcExArchive *handler = nullptr;
};

// An archive saved in the text form is well-formed XML; saving twice to one
// name leaves no backup; the box tells where it went.
TEST_F(ExArchive, TextArchiveSavedTwiceIsWellFormedAndLeavesNoBackup) {
    arSetEnum(RI_CONTROL_SMA_STREAM_KIND, 1);
    const std::string path = folder + "/library.sma";
    RtEntity *archive = newArchive(path, "Stones");
    ASSERT_NE(archive, nullptr);
    EXPECT_FALSE(arExists(path)); // a new archive's file is made by its save
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(handler->SaveArchiveAs(archive, path.c_str()), 0u);
        ASSERT_TRUE(arExists(path));
        EXPECT_FALSE(arExists(path + ".bak"));
        EXPECT_EQ(std::string(arLastBox().text), "Saved archive to " + path);
        EXPECT_EQ(std::string(handler->GetLastSavedArchiveName()), path);
        const std::vector<char> bytes = arBytes(path);
        EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("Stones"), std::string::npos);
        EXPECT_TRUE(arXmlWellFormed(path)) << std::string(bytes.begin(), bytes.end());
    }
}

// A save the file system refuses (another program holds the file's lock)
// says so and keeps the backup, byte for byte the earlier file, which
// itself stays; so does the object-stream save of a file that cannot be
// opened, which answers failure.
TEST_F(ExArchive, FailedSavesReportFailureAndKeepTheBackupOfTheEarlierFile) {
    const std::string path = folder + "/kept.sma";
    RtEntity *archive = newArchive(path, "Woods");
    ASSERT_NE(archive, nullptr);
    ASSERT_EQ(handler->SaveArchiveAs(archive, path.c_str()), 0u);
    const std::vector<char> earlier = arBytes(path);
    ASSERT_FALSE(earlier.empty());
    RtEntity *more = RiEntityCreateDirectory((RtConstGString) "Metals", RI_ENTITY_MASK_ENTITIES);
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(archive, more, nullptr, 0x30000u)));
    std::ofstream(path + ".LCK").put('x');

    EXPECT_NE(handler->SaveArchiveAs(archive, path.c_str()), 0u);
    EXPECT_EQ(std::string(arLastBox().text), "Failed to save archive to " + path);
    ASSERT_TRUE(arExists(path + ".bak"));
    EXPECT_EQ(arBytes(path + ".bak"), earlier);
    EXPECT_EQ(arBytes(path), earlier);

    std::filesystem::remove(path + ".bak");
    std::filesystem::remove(path + ".LCK");
    const int boxes = WnTestMessageBoxCount();
    {
        ArRefusedOpen refused(path);
        EXPECT_EQ(handler->SaveArchiveAsPredefined(archive, path.c_str()), 0x40000002u);
        EXPECT_EQ(handler->SaveArchivePredefined(archive), 0x40000002u);
    }
    EXPECT_EQ(WnTestMessageBoxCount(), boxes + 2);
    EXPECT_EQ(std::string(arLastBox().text), "Failed to save archive to " + path);
    EXPECT_EQ(arBytes(path + ".bak"), earlier);
    EXPECT_EQ(arBytes(path), earlier);

    EXPECT_EQ(handler->SaveArchiveAsPredefined(archive, path.c_str()), 0u);
    EXPECT_FALSE(arExists(path + ".bak"));
    EXPECT_NE(arBytes(path), earlier);
    EXPECT_EQ(handler->SaveArchive(nullptr), 0x40000002u);
    EXPECT_EQ(handler->SaveArchiveAs(handler->GetArchiveDirectory(), path.c_str()), 0x40000002u);
}

// The save dialog's format entry sets the object-file version, also when a
// later dialog is cancelled and for saves without the dialog.
TEST_F(ExArchive, SaveDialogFormatSetsTheObjectFileVersion) {
    RtEntity *archive = newArchive(folder + "/formats.sma", "Glass");
    ASSERT_NE(archive, nullptr);
    struct Choice {
        uint32_t filter;
        uint32_t version;
    } choices[] = {{6, 0x6000300u}, {9, 0x7040300u}, {2, 0x7000300u}, {6, 0x6000300u}};
    for (const Choice &c : choices) {
        SCOPED_TRACE(c.filter);
        user.file = folder + "/formats.sma";
        user.chooseFilter = c.filter;
        handler->SaveArchiveAs(archive, "");
        EXPECT_EQ(RcExArchive::GetSaveFilterIndex(), c.filter);
        EXPECT_EQ(arVersion(), c.version);
    }
    arSetEnum(RI_CONTROL_IOM_VERSION, 0x7040300u);
    user.file.clear();
    EXPECT_EQ(handler->SaveArchiveAs(archive, ""), 0x40000002u);
    EXPECT_EQ(user.shownFilter, 6u);
    EXPECT_EQ(arVersion(), 0x6000300u);
    handler->SaveArchive(archive);
    EXPECT_EQ(arVersion(), 0x6000300u);
}

// An archive file opens once into the handler's directory; closing asks
// only about modified archives, and tells about an unmodified one only when
// closed by itself.
TEST_F(ExArchive, ArchivesOpenOnceAndClosingAsksOnlyAboutModifiedOnes) {
    const std::string first = folder + "/first.sma", second = folder + "/second.sma";
    for (const std::string &file : {first, second}) {
        RtEntity *made = newArchive(file, "Bricks");
        ASSERT_NE(made, nullptr);
        ASSERT_EQ(handler->SaveArchiveAs(made, file.c_str()), 0u);
        ASSERT_EQ(handler->CloseArchive(made, 0), 0u);
    }
    RtEntityRef *children = nullptr;
    EXPECT_EQ(RiEntityGetChildren(handler->GetArchiveDirectory(), RI_ENTITY_MASK_ENTITIES, 0, &children), 0);
    RtEntity *a = handler->LoadArchive(first.c_str(), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(handler->LoadArchive(first.c_str(), 0), nullptr);
    EXPECT_EQ(std::string(handler->GetLastOpenedArchiveName()), first);
    RtEntity *b = handler->LoadArchive(second.c_str(), 1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(RiEntityGetChildren(handler->GetArchiveDirectory(), RI_ENTITY_MASK_ENTITIES, 0, &children), 2);
    RiEntityRefDestroy(children);

    int boxes = WnTestMessageBoxCount();
    EXPECT_EQ(handler->CheckSaveArchive(a, 1), 0u);
    ASSERT_EQ(WnTestMessageBoxCount(), boxes + 1);
    WnMessageBoxRecord told = arLastBox();
    EXPECT_EQ(std::string(told.text), "The archive \"" + first + "\" does not need saving!");
    EXPECT_EQ(told.style & 0xF0u, (uint32_t)WN_MB_ICONINFORMATION);

    // A change inside b's tree marks it modified.
    RtEntity *root = nullptr;
    RtData value{};
    ASSERT_EQ(RiEntityGetVariable(b, 6, &value), 0u);
    root = static_cast<RtEntity *>(value.u.ptr);
    ASSERT_NE(root, nullptr);
    RtEntity *extra = RiEntityCreateDirectory((RtConstGString) "Tiles", RI_ENTITY_MASK_ENTITIES);
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(root, extra, nullptr, 0x30000u)));
    WnTestSetMessageBoxAnswer(WN_IDNO);
    boxes = WnTestMessageBoxCount();
    EXPECT_EQ(handler->CloseAllArchives(1), 0u);
    ASSERT_EQ(WnTestMessageBoxCount(), boxes + 1);
    WnMessageBoxRecord asked = arLastBox();
    EXPECT_EQ(std::string(asked.text),
              "The archive \"" + second + "\" has been modified, would you like to save your changes now?");
    EXPECT_EQ(asked.style & 0xFu, (uint32_t)WN_MB_YESNO);
    EXPECT_EQ(RiEntityGetChildren(handler->GetArchiveDirectory(), RI_ENTITY_MASK_ENTITIES, 0, &children), 0);
}

// The current session's "Pre-defined" archive is referenced but never
// closed; an archive built from a session holds copies of its current
// entities and of the "Current" directories holding entities of the mask's
// kinds, named with a capital first letter.
TEST_F(ExArchive, PredefinedArchiveStaysAndSessionArchivesCopyCurrentDirectories) {
    RcExSession *session = app->CreateSession("Quarry", 0);
    ASSERT_NE(session, nullptr);
    ASSERT_FALSE(RI_STATUS_FAILED(session->SetSessionCurrent()));
    RtEntity *sessionEntity = session->GetRtEntity();
    RtEntityRef *list = nullptr;
    ASSERT_EQ(RiEntityFind(sessionEntity, (RtConstGString) "Current",
                           RiEntityMaskFlagOperation(RI_ENTITY_MASK_ALL, 1, 1), nullptr, 1, 0, 1, &list), 1);
    RtEntity *current = list->entity;
    RiEntityRefDestroy(list);
    RtData writable{};
    writable.type = RI_TYPE_BITFIELD;
    writable.u.n32 = 0x40000092u; // the session keeps it write-protected
    ASSERT_EQ(RiEntitySetVariable(current, 0x8009u, &writable), 0u);
    RtEntity *predefined = RiEntityCreateDirectory((RtConstGString) "Pre-defined", RI_ENTITY_MASK_ENTITIES);
    ASSERT_NE(predefined, nullptr);
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(current, predefined, nullptr, 0x30000u)));
    RtEntity *reference = handler->LoadPredefinedArchive(0);
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(RiEntityIsType(reference, 2), 1);
    const int boxes = WnTestMessageBoxCount();
    EXPECT_EQ(handler->CloseArchive(predefined, 1), 2u);
    EXPECT_EQ(WnTestMessageBoxCount(), boxes);

    const RtInt32 materialKinds[] = {3, 1};
    const RtEntityMask materials = RiEntityMaskOperation(RI_ENTITY_MASK_ALL, 1, 2, materialKinds);
    for (const char *name : {"rocks", "$gems"}) {
        RtEntity *folderEntity = RiEntityCreateDirectory((RtConstGString)name, materials);
        ASSERT_NE(folderEntity, nullptr);
        ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(current, folderEntity, nullptr, 0x30000u))) << name;
        RtEntity *material = RiEntityCreateMaterial((RtConstGString) "Granite", nullptr);
        ASSERT_NE(material, nullptr);
        ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(folderEntity, material, nullptr, 0x30000u))) << name;
    }
    user.file = folder + "/quarry.sma";
    RtEntity *archive = handler->ConstructArchiveFromSession(session, RiEntityMaskFlagOperation(RI_ENTITY_MASK_ALL, 1, 3));
    ASSERT_NE(archive, nullptr);
    RtData rootValue{};
    ASSERT_EQ(RiEntityGetVariable(archive, 6, &rootValue), 0u);
    std::vector<std::string> names;
    RtEntityRef *children = nullptr;
    RiEntityGetChildren(static_cast<RtEntity *>(rootValue.u.ptr), RI_ENTITY_MASK_ENTITIES, 0, &children);
    for (RtEntityRef *node = children; node; node = node->next) {
        RtData name{};
        if (RiEntityGetVariable(node->entity, 0x8001u, &name) == 0 && name.u.str) {
            names.push_back(name.u.str);
            RiGStringDestroy(name.u.str);
        }
    }
    if (children) RiEntityRefDestroy(children);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"$gems", "Current Entities", "Rocks"}));
    EXPECT_EQ(handler->ConstructArchiveFromSession(nullptr, RI_ENTITY_MASK_ALL), nullptr);
}

} // namespace
