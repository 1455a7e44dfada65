// rcexfilename.cpp - the two browse buttons of a file-name dialog.
#include "quarnfw/rcexfilename.h"

#include <vector>

#include "quarn/risysfile.h"

namespace {

constexpr const char *FILE_NAME_FILTER = "All Files (*.*)|*.*||";
// Room for the chosen path: the open-file dialog refuses a longer one.
constexpr uint32_t FILE_NAME_PATH_SIZE = 4096;

// The wait cursor while the choice is checked; the previous cursor comes
// back after.
class FileNameWaitCursor {
public:
    FileNameWaitCursor() : m_previous(WnSetCursor(WnLoadCursor(nullptr, WN_IDC_WAIT))) {}
    ~FileNameWaitCursor() { WnSetCursor(m_previous); }
    FileNameWaitCursor(const FileNameWaitCursor &) = delete;
    FileNameWaitCursor &operator=(const FileNameWaitCursor &) = delete;

private:
    WnCursor m_previous;
};

}   // namespace

WC_BEGIN_MESSAGE_MAP(RcExFileNameDialog, WcDialog)
    WC_ON_COMMAND(RC_EX_BROWSE_FIRST_FILE, OnBrowseFirstFile)
    WC_ON_COMMAND(RC_EX_BROWSE_SECOND_FILE, OnBrowseSecondFile)
WC_END_MESSAGE_MAP()

RcExFileNameDialog::RcExFileNameDialog(uint32_t templateId, uint32_t firstEditId, uint32_t secondEditId,
                                       WcWnd *parent)
    : WcDialog(templateId, parent), m_firstEditId(firstEditId), m_secondEditId(secondEditId) {}

RcExFileNameDialog::~RcExFileNameDialog() = default;

void RcExFileNameDialog::DoDataExchange(WcDataExchange *dx) {
    WcDialog::DoDataExchange(dx);
    if (m_firstEditId) WcDDX_Control(dx, (int)m_firstEditId, m_firstFileName);
    if (m_secondEditId) WcDDX_Control(dx, (int)m_secondEditId, m_secondFileName);
}

void RcExFileNameDialog::OnBrowseFirstFile() { BrowseInto(m_firstFileName); }

void RcExFileNameDialog::OnBrowseSecondFile() { BrowseInto(m_secondFileName); }

void RcExFileNameDialog::BrowseInto(WcEdit &field) {
    std::vector<char> filter(WnCommonFilterFromBars(FILE_NAME_FILTER, nullptr, 0) + 2, '\0');
    WnCommonFilterFromBars(FILE_NAME_FILTER, filter.data(), filter.size());
    std::vector<char> path(FILE_NAME_PATH_SIZE, '\0');
    WnOpenFileName ofn{};
    ofn.structSize = sizeof ofn;
    ofn.owner = m_hWnd;
    ofn.filter = filter.data();
    ofn.filterIndex = 1;
    ofn.file = path.data();
    ofn.maxFile = FILE_NAME_PATH_SIZE;
    ofn.flags = WN_OFN_HIDEREADONLY;
    // A cancelled dialog chooses nothing, whatever it left in the buffer.
    if (!WnGetOpenFileName(&ofn)) path[0] = '\0';
    path[FILE_NAME_PATH_SIZE - 1] = '\0';

    FileNameWaitCursor wait;
    // Only a file that can be read is taken; the kernel's file services
    // report a failed open themselves. An empty path opens nothing.
    void *file = RiFileOpen(path.data(), RI_FILE_READ);
    if (!file) return;
    RiFileClose(file);
    if (field.m_hWnd) field.SetWindowText(path.data());
}
