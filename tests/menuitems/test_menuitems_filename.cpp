// The two browse buttons of a file-name dialog: the open-file dialog they
// show, and which field takes the chosen path: only the pressed button's,
// and only when the file can be read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fw/fw_app_fixture.h"
#include "quarn/risysfile.h"
#include "quarn/risystem.h"
#include "quarnfw/rcexfilename.h"

namespace {

enum : int { FND_FIRST_EDIT = 101, FND_SECOND_EDIT = 102 };

const WnDialogItemTemplate fndItems[] = {
    {"Edit", "", FND_FIRST_EDIT, WN_WS_TABSTOP, 0, 7, 7, 150, 12},
    {"Button", "Browse...", RC_EX_BROWSE_FIRST_FILE, WN_WS_TABSTOP, 0, 162, 7, 50, 12},
    {"Edit", "", FND_SECOND_EDIT, WN_WS_TABSTOP, 0, 7, 24, 150, 12},
    {"Button", "Browse...", RC_EX_BROWSE_SECOND_FILE, WN_WS_TABSTOP, 0, 162, 24, 50, 12},
};

// The scripted user of the open-file dialog: types the name (cancels when
// it is empty) and notes what the dialog showed.
struct FndUser {
    std::string file;
    int dialogs = 0;
    WnWindow owner = nullptr;
    std::string filterName, filterPattern, defExt, initialFile;
    uint32_t flags = 0;
    int prompts = 0;
};

void fndAnswer(const WnCommonDialogAsk *ask, WnCommonDialogAnswer *answer, void *context) {
    auto *user = static_cast<FndUser *>(context);
    if (ask->call == 0) {
        ++user->dialogs;
        user->owner = ask->owner;
        user->flags = ask->flags;
        user->filterName = ask->filterCount > 0 ? ask->filterNames[0] : "";
        user->filterPattern = ask->filterCount > 0 ? ask->filterPatterns[0] : "";
        user->defExt = ask->defExt ? ask->defExt : "";
        user->initialFile = ask->initialFile ? ask->initialFile : "";
    }
    if (ask->prompt != WN_CDLG_PROMPT_NONE) {
        ++user->prompts;
        answer->action = WN_CDLG_YES;
        return;
    }
    if (user->file.empty()) {
        answer->action = WN_CDLG_CANCEL;
        return;
    }
    answer->action = WN_CDLG_OK;
    answer->files = user->file.c_str();
}

// The kernel's file open, refusing one file and noting the reads asked.
std::string fndRefusedFile;
std::string fndLastRead;
RtFunc fndKernelOpen = nullptr;

void *fndOpen(const char *path, RtNat32 flags, RtNat32 context) {
    if ((flags & RI_FILE_MODE_MASK) == RI_FILE_READ) fndLastRead = path ? path : "";
    if (path && fndRefusedFile == path) return nullptr;
    return reinterpret_cast<RtFileOpenFunc>(fndKernelOpen)(path, flags, context);
}

class FileNameBrowse : public FwApplication {
protected:
    void SetUp() override {
        FwApplication::SetUp();
        // An open-file dialog makes the chosen folder the current one.
        startFolder = std::filesystem::current_path();
        char pattern[] = "/tmp/filenameXXXXXX";
        const char *made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        folder = made;
        readable = folder + "/scene.txt";
        refused = folder + "/locked.txt";
        for (const std::string &path : {readable, refused}) std::ofstream(path) << "contents\n";
        fndRefusedFile = refused;
        fndLastRead.clear();
        fndKernelOpen = RiCallBackGet(RI_CALLBACK_FILE_OPEN);
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_FILE_OPEN, reinterpret_cast<RtFunc>(fndOpen)), 0u);
        WnTestSetCommonDialogScript(fndAnswer, &user);

        dialogObject = new RcExFileNameDialog(0, FND_FIRST_EDIT, FND_SECOND_EDIT);
        WnDialogTemplate t{};
        t.style = WN_WS_POPUP | WN_WS_CAPTION | WN_WS_VISIBLE;
        t.cx = 220, t.cy = 45;
        t.caption = "Files";
        t.className = "";
        t.itemCount = 4;
        t.items = fndItems;
        ASSERT_TRUE(dialogObject->CreateIndirect(&t, nullptr));
        dialogObject->FirstFileName().SetWindowText("first.txt");
        dialogObject->SecondFileName().SetWindowText("second.txt");
    }
    void TearDown() override {
        if (dialogObject && dialogObject->m_hWnd) dialogObject->DestroyWindow();
        delete dialogObject;
        dialogObject = nullptr;
        WnTestSetCommonDialogScript(nullptr, nullptr);
        if (fndKernelOpen) RiCallBackSet(RI_CALLBACK_FILE_OPEN, fndKernelOpen);
        fndRefusedFile.clear();
        std::filesystem::current_path(startFolder);
        if (!folder.empty()) std::filesystem::remove_all(folder);
        FwApplication::TearDown();
    }
    // The user presses the button.
    void press(uint32_t command) {
        WnWindow button = WnGetDlgItem(dialogObject->m_hWnd, (int)command);
        ASSERT_NE(button, nullptr);
        WnSendMessage(button, WN_BM_CLICK, 0, 0);
    }
    static std::string text(WcEdit &edit) {
        WcString value;
        edit.GetWindowText(value);
        return static_cast<const char *>(value);
    }

    RcExFileNameDialog *dialogObject = nullptr;
    FndUser user;
    std::filesystem::path startFolder;
    std::string folder, readable, refused;
};

// The open-file dialog each button shows: owned by the dialog, all files,
// the read-only box hidden, no default extension or initial name.
TEST_F(FileNameBrowse, ShowsTheOpenFileDialog) {
    for (uint32_t command : {RC_EX_BROWSE_FIRST_FILE, RC_EX_BROWSE_SECOND_FILE}) {
        user = FndUser{};
        press(command);
        EXPECT_EQ(user.dialogs, 1) << command;
        EXPECT_EQ(user.owner, dialogObject->m_hWnd);
        EXPECT_EQ(user.filterName, "All Files (*.*)");
        EXPECT_EQ(user.filterPattern, "*.*");
        EXPECT_NE(user.flags & WN_OFN_HIDEREADONLY, 0u);
        EXPECT_EQ(user.flags & (WN_OFN_FILEMUSTEXIST | WN_OFN_PATHMUSTEXIST), 0u);
        EXPECT_EQ(user.defExt, "");
        EXPECT_EQ(user.initialFile, "");
    }
}

// Which field takes the chosen path: the pressed button's, and only for a
// file the kernel can open for reading; a cancelled dialog, a file that
// does not exist and one whose open is refused leave both fields as they
// were.
TEST_F(FileNameBrowse, OnlyTheButtonsFieldTakesAReadableFile) {
    struct Case {
        const char *what;
        uint32_t command;
        std::string chosen;
        bool takesFirst, takesSecond;
    } cases[] = {
        {"cancel first", RC_EX_BROWSE_FIRST_FILE, "", false, false},
        {"cancel second", RC_EX_BROWSE_SECOND_FILE, "", false, false},
        {"readable first", RC_EX_BROWSE_FIRST_FILE, readable, true, false},
        {"readable second", RC_EX_BROWSE_SECOND_FILE, readable, false, true},
        {"missing", RC_EX_BROWSE_FIRST_FILE, folder + "/missing.txt", false, false},
        {"refused", RC_EX_BROWSE_SECOND_FILE, refused, false, false},
    };
    for (const Case &c : cases) {
        dialogObject->FirstFileName().SetWindowText("first.txt");
        dialogObject->SecondFileName().SetWindowText("second.txt");
        user = FndUser{};
        user.file = c.chosen;
        fndLastRead = "<none>";
        press(c.command);
        EXPECT_EQ(user.dialogs, 1) << c.what;
        EXPECT_EQ(user.prompts, 0) << c.what;
        // The choice is checked by a read through the kernel's file open;
        // nothing is opened after a cancel.
        EXPECT_EQ(fndLastRead, c.chosen.empty() ? "<none>" : c.chosen) << c.what;
        EXPECT_EQ(text(dialogObject->FirstFileName()), c.takesFirst ? c.chosen : "first.txt") << c.what;
        EXPECT_EQ(text(dialogObject->SecondFileName()), c.takesSecond ? c.chosen : "second.txt") << c.what;
    }
}

}   // namespace
