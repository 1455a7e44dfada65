// Session files: sessions loaded from geometry archives or through the
// program's file interfaces, and sessions saved as geometry archives with a
// backup copy of the previous file until the save has succeeded.
#include "quarnfw/rcexfile.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "quarn/rismg.h"
#include "quarnfw/rcexapp.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnwin.h"
#include "quarnwincls.h"
#include "rcexint.h"

RcExFileInterface *RcExFile::m_interface_ptrs[RC_EX_FILE_MAX_INTERFACES] = {};
int32_t RcExFile::m_num_interface_ptrs = 0;
char RcExFile::m_last_directory_path[RC_EX_FILE_PATH_SIZE] = {};

namespace {

constexpr RtStatus FILE_REFUSED = 0x40000002u;

constexpr RtNat32 VAR_SESSION_FILE = 0xC08001u;
// The session manager's save of a session: the session entity written as an
// object stream to the session's own file name.
constexpr RtNat32 ACTION_SESSION_SAVE = 0xC08001u;
constexpr RtNat32 VAR_VIEW_DEFAULT_UPDATE = 0xB08024u;
constexpr RtNat32 VIEW_UPDATE_AUTOMATIC = 16u;
constexpr RtNat32 FIND_THROUGH_REFERENCES = 4u;

constexpr const char *GEOMETRY_SUFFIX = ".smg";
constexpr const char *GEOMETRY_FILTER = "Sunmills Geometry Archive (*.smg)|*.smg|";
constexpr const char *ALL_FILES_FILTER = "All Files (*.*)|*.*||";


// The wait cursor while a save runs; the previous cursor comes back after.
class SessionFileWaitCursor {
public:
    SessionFileWaitCursor() : m_previous(WnSetCursor(WnLoadCursor(nullptr, WN_IDC_WAIT))) {}
    ~SessionFileWaitCursor() { WnSetCursor(m_previous); }
    SessionFileWaitCursor(const SessionFileWaitCursor &) = delete;
    SessionFileWaitCursor &operator=(const SessionFileWaitCursor &) = delete;

private:
    WnCursor m_previous;
};

// A geometry archive by its name: the suffix is compared case-sensitively.
bool isGeometryArchiveName(const char *path) {
    const size_t length = path ? std::strlen(path) : 0;
    return length > 4 && std::strcmp(path + length - 4, GEOMETRY_SUFFIX) == 0;
}

bool endsWithSuffixIgnoringCase(const std::string &name, const char *suffix) {
    const size_t n = std::strlen(suffix);
    if (name.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = name[name.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// Copies text into a path buffer; false (the buffer emptied) when it does
// not fit.
bool copyPath(char *buffer, const char *text) {
    const size_t length = text ? std::strlen(text) : 0;
    if (length >= RC_EX_FILE_PATH_SIZE) {
        buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, text ? text : "", length + 1);
    return true;
}

std::string sessionFileFilter(const std::string &bars) {
    std::string filter(WnCommonFilterFromBars(bars.c_str(), nullptr, 0), '\0');
    WnCommonFilterFromBars(bars.c_str(), filter.data(), filter.size());
    return filter;
}

} // namespace

RcExFileInterface::~RcExFileInterface() = default;

RtStatus RcExFileInterface::AddFileExtensions(char *) { return 0; }

RtEntity *RcExFileInterface::CreateSessionFromFile(const char *) { return nullptr; }

RtStatus RcExFileInterface::ModifyDroppedEntity(RtEntity *) { return 0; }

RcExFile::RcExFile(RcExSession *session) : m_session(session) {}

RcExFile::RcExFile(const RcExFile &other)
    : RcExBase(other), m_lastSaved(other.m_lastSaved), m_lastOpened(other.m_lastOpened), m_session(other.m_session) {
    std::memcpy(m_path, other.m_path, sizeof m_path);
}

RcExFile &RcExFile::operator=(const RcExFile &other) {
    if (this != &other) {
        m_lastSaved = other.m_lastSaved;
        m_lastOpened = other.m_lastOpened;
        std::memcpy(m_path, other.m_path, sizeof m_path);
        m_session = other.m_session;
    }
    return *this;
}

RcExFile::~RcExFile() = default;

RtStatus RcExFile::AddFileInterface(RcExFileInterface *fileInterface) {
    if (!fileInterface || m_num_interface_ptrs >= (int32_t)RC_EX_FILE_MAX_INTERFACES) return FILE_REFUSED;
    m_interface_ptrs[m_num_interface_ptrs++] = fileInterface;
    return 0;
}

RcExSession *RcExFile::LoadSessionPrivate(const char *path, int32_t useInterfaces) {
    if (!path) return nullptr;
    RcExApp *app = RcExApp::GetRcExApp();
    if (!app) return nullptr;
    if (useInterfaces) {
        for (int32_t i = 0; i < m_num_interface_ptrs; ++i) {
            RtEntity *entity = m_interface_ptrs[i]->CreateSessionFromFile(path);
            if (!entity) continue;
            m_lastOpened = path;
            if (RcExSession *session = app->CreateSession(entity)) return session;
            break;
        }
    }
    if (RcExSession *loaded = app->FindSessionFromFileName(path)) return loaded;
    if (!isGeometryArchiveName(path)) return nullptr;
    RtEntity *entity = RiGeometryArchiveRead(path);
    if (!entity) return nullptr;
    RtData file{};
    file.type = RI_TYPE_STRING;
    file.u.str = const_cast<char *>(path);
    RiEntitySetVariable(entity, VAR_SESSION_FILE, &file);
    m_lastOpened = path;
    return app->CreateSession(entity);
}

RcExSession *RcExFile::ScanFolder(const char *folder) {
    // The folder text stands in front of the pattern unchanged: a folder
    // ends with its separator, and text after the last separator is the
    // start of the names looked for.
    const std::string prefix = folder ? folder : "";
    const size_t slash = prefix.find_last_of('/');
    const std::string directory = slash == std::string::npos ? std::string() : prefix.substr(0, slash + 1);
    const std::string start = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
    std::error_code error;
    std::filesystem::directory_iterator walk(std::filesystem::path(directory.empty() ? std::string(".") : directory), error);
    if (error) return nullptr;
    std::string first;
    int count = 0;
    for (const std::filesystem::directory_entry &entry : walk) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, start.size(), start) != 0 || !endsWithSuffixIgnoringCase(name, GEOMETRY_SUFFIX)) continue;
        // A three-letter extension only.
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos || name.size() != dot + 4) continue;
        ++count;
        if (first.empty() && isGeometryArchiveName(name.c_str())) first = name;
    }
    if (count != 1 || first.empty()) return nullptr;
    // The file is named with the folder it was found in, so that it is the
    // one read whatever the current folder is.
    return LoadSessionPrivate((directory + first).c_str(), 0);
}

RcExSession *RcExFile::LoadFromDialog(const char *folder, int32_t useInterfaces) {
    m_path[0] = '\0';
    std::string bars = GEOMETRY_FILTER;
    if (useInterfaces) {
        for (int32_t i = 0; i < m_num_interface_ptrs; ++i) {
            char added[RC_EX_FILE_FILTER_SIZE] = {};
            if (m_interface_ptrs[i]->AddFileExtensions(added) != 0) continue;
            added[RC_EX_FILE_FILTER_SIZE - 1] = '\0';
            bars += added;
        }
    }
    bars += ALL_FILES_FILTER;
    const std::string filter = sessionFileFilter(bars);
    WnOpenFileName ofn{};
    ofn.structSize = sizeof ofn;
    ofn.filter = filter.c_str();
    ofn.filterIndex = 1;
    ofn.file = m_path;
    ofn.maxFile = sizeof m_path;
    ofn.flags = WN_OFN_FILEMUSTEXIST | WN_OFN_PATHMUSTEXIST | WN_OFN_HIDEREADONLY;
    ofn.defExt = "smg";
    if (folder && *folder) ofn.initialDir = folder;
    else if (m_last_directory_path[0]) ofn.initialDir = m_last_directory_path;
    if (!WnGetOpenFileName(&ofn)) return nullptr;
    const size_t nameAt = ofn.fileOffset;
    const size_t folderLength = nameAt > 0 ? nameAt - 1 : 0;
    if (folderLength < sizeof m_last_directory_path && folderLength <= std::strlen(m_path)) {
        std::memcpy(m_last_directory_path, m_path, folderLength);
        m_last_directory_path[folderLength] = '\0';
    }
    return LoadSessionPrivate(m_path, useInterfaces);
}

RcExSession *RcExFile::LoadSession(const char *folder, const char *name, int32_t scan, int32_t dialog,
                                   int32_t useInterfaces) {
    RcExCancelRender();
    RcExSession *session = nullptr;
    if (name && *name) session = LoadSessionPrivate(name, useInterfaces);
    if (!session && scan) session = ScanFolder(folder);
    if (!session && dialog) session = LoadFromDialog(folder, useInterfaces);
    if (!session) return nullptr;
    RtEntityRef *views = nullptr;
    RiEntityFind(RcExEntity::EntityOf(session), nullptr,
                 RiEntityMaskFlagOperation(RI_ENTITY_MASK_ALL, 1, (RtInt32)RC_EX_KIND_SESSION_VIEW), nullptr, 0,
                 FIND_THROUGH_REFERENCES, 0, &views);
    for (RtEntityRef *node = views; node; node = node->next) {
        RtData update{};
        update.type = RI_TYPE_BITFIELD;
        update.u.n32 = VIEW_UPDATE_AUTOMATIC;
        RiEntitySetVariable(node->entity, VAR_VIEW_DEFAULT_UPDATE, &update);
    }
    if (views) RiEntityRefDestroy(views);
    return session;
}

RtStatus RcExFile::CreateBackUpSessionFromFile(const char *fileName) {
    std::error_code error;
    if (fileName && *fileName && std::filesystem::is_regular_file(fileName, error))
        std::filesystem::copy_file(fileName, std::string(fileName) + ".bak",
                                   std::filesystem::copy_options::overwrite_existing, error);
    return 0;
}

RtStatus RcExFile::DeleteBackUpSessionFromFile(const char *fileName) {
    std::error_code error;
    if (fileName && *fileName && std::filesystem::exists(fileName, error))
        std::filesystem::remove(std::string(fileName) + ".bak", error);
    return 0;
}

void RcExFile::SessionSaveStatusMessageBox(const char *fileName, RtStatus status) {
    RcString text;
    text.Format(status ? "Failed to save session to %s" : "Saved session to %s", fileName ? fileName : "");
    WcWinApp *app = WcGetApp();
    const char *caption = app ? (const char *)app->m_strAppName : nullptr;
    RfMessageBox(nullptr, text.c_str(), caption && *caption ? caption : nullptr, WN_MB_OK, 0);
}

// Writes the session as a geometry archive to the file: the previous file
// is kept as a backup until the write has succeeded. The path buffer on
// success, else null.
char *RcExFile::WriteSessionFile(const char *fileName) {
    SessionFileWaitCursor wait;
    m_lastSaved = fileName;
    RtStatus status = FILE_REFUSED;
    // A name the path buffer cannot hold is not saved to.
    if (copyPath(m_path, fileName)) {
        CreateBackUpSessionFromFile(fileName);
        status = RiGeometryArchiveWrite(RcExEntity::EntityOf(m_session), fileName);
        if (status == 0) DeleteBackUpSessionFromFile(fileName);
    }
    SessionSaveStatusMessageBox(fileName, status);
    return status == 0 ? m_path : nullptr;
}

char *RcExFile::SaveSession(int32_t ask) {
    if (!m_session) return nullptr;
    RcExCancelRender();
    char *fileName = m_session->GetFileName();
    if (!ask) {
        // The session manager's own save writes an object stream to the
        // session's file; a session kept in a geometry archive is written
        // as one, so that its file keeps its format and its geometry.
        if (isGeometryArchiveName(fileName)) {
            WriteSessionFile(fileName);
        } else {
            RtNat32 flags = 1;
            RiEntityAction(RcExEntity::EntityOf(m_session), ACTION_SESSION_SAVE, &flags);
        }
        if (fileName) RiGStringDestroy(fileName);
        return nullptr;
    }
    if (!fileName || !*fileName) {
        if (fileName) RiGStringDestroy(fileName);
        return SaveSessionAs(0);
    }
    char *saved = WriteSessionFile(fileName);
    RiGStringDestroy(fileName);
    return saved;
}

char *RcExFile::SaveSessionAs(int32_t) {
    if (!m_session) return nullptr;
    RcExCancelRender();
    m_path[0] = '\0';
    if (char *fileName = m_session->GetFileName()) {
        copyPath(m_path, fileName);
        RiGStringDestroy(fileName);
    }
    const std::string filter = sessionFileFilter(std::string(GEOMETRY_FILTER) + ALL_FILES_FILTER);
    WnOpenFileName ofn{};
    ofn.structSize = sizeof ofn;
    ofn.filter = filter.c_str();
    ofn.filterIndex = 1;
    ofn.file = m_path;
    ofn.maxFile = sizeof m_path;
    // A save names a file that need not exist yet.
    ofn.flags = WN_OFN_PATHMUSTEXIST | WN_OFN_HIDEREADONLY | WN_OFN_OVERWRITEPROMPT;
    ofn.defExt = "smg";
    if (!WnGetSaveFileName(&ofn)) return nullptr;
    const std::string chosen = m_path;
    return WriteSessionFile(chosen.c_str());
}
