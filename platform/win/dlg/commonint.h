// The common file and colour dialogs inside the window layer: the modal
// loop (dlg/common.cpp) and what the Qt side (qt/qtcommon.cpp) does for it.
// Every qt* function runs on the GUI thread; the reports come from there
// and wake the thread running the loop.
#ifndef QUARN_PLATFORM_WIN_DLG_COMMONINT_H
#define QUARN_PLATFORM_WIN_DLG_COMMONINT_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quarnwin.h"

namespace wn {
namespace cdlg {

// A dialog being shown (its loop's side).
struct Session;

struct FileSpec {
    bool save = false;
    bool multi = false;
    bool showHidden = false;
    std::string title, initialDir, initialFile;
    std::vector<std::pair<std::string, std::string>> filters;   // name, "*.a;*.b"
    int filterIndex = 0;                                         // 0-based
};

// Opens the dialog with open(); answers a token for the others, null when
// it cannot show.
void *qtOpenFiles(const std::shared_ptr<Session> &session, const FileSpec &spec);
void *qtOpenColour(const std::shared_ptr<Session> &session, uint32_t rgb, const uint32_t custom[16]);
// The user's answer through the dialog: the names typed in the file name
// field and the filter chosen (-1: keep), then the OK button.
bool qtAnswerFiles(void *token, const std::vector<std::string> &names, int filterIndex);
bool qtAnswerColour(void *token, uint32_t rgb);
// The Cancel button (the Escape key).
void qtCancel(void *token);
// A message box over the dialog: a question (Yes, No) or a notice (OK).
bool qtPrompt(void *token, const std::string &text, bool question);
// The message box's button pressed.
bool qtAnswerPrompt(void *token, bool yes);
// Closes the dialog as accepted (or not) and frees it; custom, when not
// null, receives the custom colours.
void qtClose(void *token, bool accepted, uint32_t custom[16]);
bool qtHeadless();

// Reports of the Qt side: OK pressed (the files and filter in use, or the
// colour), the dialog cancelled, the message box closed.
void reportOk(const std::shared_ptr<Session> &session, const std::vector<std::string> &files, int filterIndex, uint32_t rgb);
void reportCancel(const std::shared_ptr<Session> &session);
void reportPrompt(const std::shared_ptr<Session> &session, bool yes);

}   // namespace cdlg
}   // namespace wn

#endif
