// The application's handler of archive files: a directory entity of open
// archives, the file dialogs that name archives, saves with a backup copy of
// the previous file, and archives built from a session's current entities.
#include "quarnfw/rcexarchive.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "quarn/riiomgr.h"
#include "quarn/risysfile.h"
#include "quarn/risystem.h"
#include "quarnfw/rcexapp.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnwin.h"
#include "quarnwincls.h"
#include "rcexint.h"

namespace {

constexpr RtStatus ARCHIVE_REFUSED = 0x40000002u;
constexpr RtStatus ARCHIVE_NOTHING = 2u;

// Generic entity variables and those of archive and session entities.
constexpr RtNat32 VAR_NAME = 0x8001u;
constexpr RtNat32 VAR_FLAGS = 0x8009u;
constexpr RtNat32 VAR_ROOT = 6u;
constexpr RtNat32 VAR_CHILD_MASK = 25u;
constexpr RtNat32 VAR_ARCHIVE_FILE = 0x508002u;
constexpr RtNat32 VAR_ARCHIVE_FLAGS = 0x50C003u;
// The base of a row of variables: LoadPredefinedArchive adds its index, so index 3 reads 0xC00C03.
constexpr RtNat32 VAR_SESSION_PREDEFINED = 0xC00C00u;
// Also a base: the entity type is added, so the current entity of type 5 is read from 0xC08805.
constexpr RtNat32 VAR_SESSION_CURRENT = 0xC08800u;

// Flag-word updates: bit 30 adds the bits, bit 31 clears them. Bits 0x92
// are the write permissions of owner, group and others.
constexpr RtNat32 FLAGS_ADD = 0x40000000u;
constexpr RtNat32 FLAGS_CLEAR = 0x80000000u;
constexpr RtNat32 WRITE_PERMISSIONS = 0x92u;
constexpr RtNat32 ARCHIVE_MODIFIED = 0x2u;
constexpr RtNat32 ARCHIVE_RESTORE_OPTION = 0x10u;

constexpr RtNat32 ATTACH_FLAGS = 0x30000u;
// Entity search flags: the name is compared exactly, and taken literally
// (a file path holds separators that are no entity path steps).
constexpr RtNat32 FIND_EXACT_NAME = 0x2u | 0x80u;

constexpr uint32_t FILTER_BUFFER = 1024;
// Includes the closing zero, so a path can have at most 259 characters.
constexpr uint32_t PATH_BUFFER = 260;

// The save dialog's entries: filter text and the object-file version it
// writes (0 stands for the newest).
struct ArchiveFormat {
    const char *filter;
    uint32_t version;
};
// The order matters: the dialog's filter index counts these rows from 1, and SaveFilterVersion
// uses it to find the version. The texts are joined into one filter, so the row that ends in two
// bars must stay last.
constexpr ArchiveFormat ARCHIVE_FORMATS[] = {
    {"Sunmills Archive (*.sma)|*.sma|", 0x7040300u},
    {"Sunmills 7.0 Archive (*.sma)|*.sma|", 0x7000300u},
    {"Sunmills 6.6.2 Archive (*.sma)|*.sma|", 0x6062300u},
    {"Sunmills 6.6 Archive (*.sma)|*.sma|", 0x6060300u},
    {"Sunmills 6.5 Archive (*.sma)|*.sma|", 0x6050300u},
    {"Sunmills 6.0 Archive (*.sma)|*.sma|", 0x6000300u},
    {"Sunmills 5.6.1 Archive (*.sma)|*.sma|", 0x5061300u},
    {"Sunmills 5.6 Archive (*.sma)|*.sma|", 0x5060300u},
    {"All Files (*.*)|*.*||", 0u},
};
constexpr uint32_t NEWEST_ARCHIVE_VERSION = 0x7040300u;
constexpr const char *OPEN_FILTER = "Sunmills Archive (*.sma)|*.sma|All Files (*.*)|*.*||";

// The filter index last chosen in the save dialog, for the whole process.
uint32_t archiveSaveFilterIndex = 1;


// The wait cursor while a save runs; the previous cursor comes back after.
class ArchiveWaitCursor {
public:
    ArchiveWaitCursor() : m_previous(WnSetCursor(WnLoadCursor(nullptr, WN_IDC_WAIT))) {}
    ~ArchiveWaitCursor() { WnSetCursor(m_previous); }
    // A copy would put the previous cursor back a second time, while the first object still wants
    // the wait cursor.
    ArchiveWaitCursor(const ArchiveWaitCursor &) = delete;
    ArchiveWaitCursor &operator=(const ArchiveWaitCursor &) = delete;

private:
    WnCursor m_previous;
};

// Takes an update word made of FLAGS_ADD or FLAGS_CLEAR and the bits concerned, not the new value
// of the variable.
RtStatus archiveSetBits(RtEntity *entity, RtNat32 id, RtNat32 bits) {
    RtData value{};
    value.type = RI_TYPE_BITFIELD;
    value.u.n32 = bits;
    return RiEntitySetVariable(entity, id, &value);
}

// A text variable read as a copy (empty when unreadable).
std::string archiveTextOf(RtEntity *entity, RtNat32 id) {
    RtData value{};
    if (RiEntityGetVariable(entity, id, &value) != 0 || !value.u.str) return std::string();
    std::string text(value.u.str);
    // The string read belongs to the caller and is released once its text has been copied.
    RiGStringDestroy(value.u.str);
    return text;
}

RtEntity *archiveEntityOf(RtEntity *entity, RtNat32 id) {
    RtData value{};
    if (RiEntityGetVariable(entity, id, &value) != 0) return nullptr;
    return static_cast<RtEntity *>(value.u.ptr);
}

RtEntityMask archiveMaskOfType(RtInt32 type) { return RiEntityMaskFlagOperation(RI_ENTITY_MASK_ALL, 1, type); }

// The first entity named name at or below base, or null.
RtEntity *archiveFindFirst(RtEntity *base, const char *name, RtEntityMask mask, RtInt32 depth) {
    // A null base is allowed and finds nothing. The search stops at one hit.
    if (!base) return nullptr;
    RtEntityRef *list = nullptr;
    const RtInt32 found = RiEntityFind(base, name, mask, nullptr, depth, 0, 1, &list);
    RtEntity *entity = found > 0 && list ? list->entity : nullptr;
    // Frees the result list alone; the entity found stays where it is and still belongs to its
    // parent.
    if (list) RiEntityRefDestroy(list);
    return entity;
}

// The window layer's filter form of a bar-separated filter text.
std::string archiveFilter(const char *bars) {
    // The first call has no buffer and gives the size needed; the second fills the string made to
    // that size.
    std::string filter(WnCommonFilterFromBars(bars, nullptr, 0), '\0');
    WnCommonFilterFromBars(bars, filter.data(), filter.size());
    return filter;
}

void archiveMessageBox(const std::string &text, unsigned type) {
    WcWinApp *app = WcGetApp();
    // An application without a name, or no application, leads to a null caption, so the choice of
    // a title falls to RfMessageBox.
    const char *caption = app ? (const char *)app->m_strAppName : nullptr;
    RfMessageBox(nullptr, text.c_str(), caption && *caption ? caption : nullptr, type, 0);
}

// The byte writer of a root stream: the bytes go to the open file.
RtStatus archiveWriteBytes(const void *bytes, RtNat32 count, void *file) {
    // A count of 0 is fine even with null bytes. A short write, such as 300 of 512 bytes on a full
    // disk, is reported as 2 so that the save counts as failed.
    if (!file || (count && !bytes)) return 2;
    return std::fwrite(bytes, 1, count, static_cast<FILE *>(file)) == count ? 0u : 2u;
}

} // namespace

// The directory accepts archives and references to them. It is write-protected from the start, and
// the methods below lift the protection for as long as they add or remove an entry.
RcExArchive::RcExArchive() {
    const RtInt32 types[] = {(RtInt32)RC_EX_KIND_ARCHIVE, (RtInt32)RC_EX_KIND_REFERENCE};
    m_directory = RiEntityCreateDirectory("Archive Directory", RiEntityMaskOperation(RI_ENTITY_MASK_ALL, 1, 2, types));
    SetArchiveDirectoryAccess(1);
}

// The protection is lifted first because destroying the directory changes it.
RcExArchive::~RcExArchive() {
    SetArchiveDirectoryAccess(0);
    if (m_directory) {
        SetArchiveDirectoryAccess(0);
        RiEntityDestroy(m_directory);
        m_directory = nullptr;
    }
}

uint32_t RcExArchive::GetSaveFilterIndex() { return archiveSaveFilterIndex; }

// Index 2 gives 0x7000300. Index 9, the entry for all files, holds 0 and so gives the newest
// version, as do 0 and indices above 9.
uint32_t RcExArchive::SaveFilterVersion(uint32_t filterIndex) {
    const uint32_t count = sizeof ARCHIVE_FORMATS / sizeof ARCHIVE_FORMATS[0];
    if (filterIndex == 0 || filterIndex > count) return NEWEST_ARCHIVE_VERSION;
    const uint32_t version = ARCHIVE_FORMATS[filterIndex - 1].version;
    return version ? version : NEWEST_ARCHIVE_VERSION;
}

// Mind the sense of the argument: a non-zero access takes the write permissions away (0x80000092)
// and 0 grants them (0x40000092). Without a directory there is nothing to do.
RtStatus RcExArchive::SetArchiveDirectoryAccess(int32_t access) {
    if (!m_directory) return ARCHIVE_NOTHING;
    return archiveSetBits(m_directory, VAR_FLAGS, (access ? FLAGS_CLEAR : FLAGS_ADD) | WRITE_PERMISSIONS);
}

// Opens the directory, adds the entity and closes it again, also when adding fails. The status is
// that of the adding, not of the two permission changes.
RtStatus RcExArchive::AttachToDirectory(RtEntity *entity) {
    SetArchiveDirectoryAccess(0);
    const RtStatus status = RiEntitySetEntity(m_directory, entity, nullptr, ATTACH_FLAGS);
    SetArchiveDirectoryAccess(1);
    return status;
}

// Serves both new and existing archives: the dialog is not told to insist on an existing file, so
// a new name can be typed. The name is left alone when the dialog is cancelled.
RtStatus RcExArchive::GetNewOrOpenFileName(RcString &name) {
    const std::string filter = archiveFilter(OPEN_FILTER);
    // Zero-filled, so the dialog opens without a suggested name.
    char file[PATH_BUFFER] = {};
    WnOpenFileName ofn{};
    ofn.structSize = sizeof ofn;
    ofn.filter = filter.c_str();
    ofn.filterIndex = 1;
    ofn.file = file;
    ofn.maxFile = sizeof file;
    ofn.flags = WN_OFN_HIDEREADONLY;
    // Added by the dialog to a name typed without an extension, so scene becomes scene.sma.
    ofn.defExt = "sma";
    if (!WnGetOpenFileName(&ofn)) return ARCHIVE_NOTHING;
    name = file;
    return 0;
}

RtStatus RcExArchive::GetSaveFileNameA(RcString &name) {
    std::string bars;
    for (const ArchiveFormat &format : ARCHIVE_FORMATS) bars += format.filter;
    // Keeps the joined text below the buffer limit. The present rows stay far below it; a table
    // grown past 1023 characters would lose its last entries.
    if (bars.size() >= FILTER_BUFFER) bars.resize(FILTER_BUFFER - 1);
    const std::string filter = archiveFilter(bars.c_str());
    char file[PATH_BUFFER] = {};
    WnOpenFileName ofn{};
    ofn.structSize = sizeof ofn;
    ofn.filter = filter.c_str();
    ofn.filterIndex = archiveSaveFilterIndex;
    ofn.file = file;
    ofn.maxFile = sizeof file;
    ofn.flags = WN_OFN_HIDEREADONLY | WN_OFN_OVERWRITEPROMPT;
    ofn.defExt = "sma";
    const int chosen = WnGetSaveFileName(&ofn);
    if (chosen) name = file;
    // The format chosen holds for this save and those after it, also when
    // the dialog was cancelled.
    archiveSaveFilterIndex = ofn.filterIndex ? ofn.filterIndex : 1;
    RtData version{};
    version.type = RI_TYPE_ENUM;
    version.u.n32 = SaveFilterVersion(archiveSaveFilterIndex);
    // This is a kernel-wide setting and not one of a single archive. It also governs a later
    // SaveArchive, which shows no dialog: after choosing row 3, archives go out as 0x6062300 until
    // another row is chosen.
    RiControlSet(RI_CONTROL_IOM_VERSION, &version);
    return chosen ? 0 : ARCHIVE_NOTHING;
}

// Type 0 gives a directory for entities of every type; another type admits that type and further
// directories, so that it can be nested. The result is not attached anywhere yet, which is up to
// the caller.
RtEntity *RcExArchive::CreateSubDirectory(RcString name, uint32_t type) {
    RtEntityMask mask = RI_ENTITY_MASK_ENTITIES;
    if (type) {
        const RtInt32 types[] = {(RtInt32)type, (RtInt32)RC_EX_KIND_DIRECTORY};
        mask = RiEntityMaskOperation(RI_ENTITY_MASK_ALL, 1, 2, types);
    }
    return RiEntityCreateDirectory(name.c_str(), mask);
}

// Copies scene.sma to scene.sma.bak and replaces an older backup. A file that does not exist yet
// needs none. Errors are collected instead of thrown, and the result is 0 in each case, so a
// failed backup does not stop the save.
RtStatus RcExArchive::CreateBackUpArchiveFromFile(const RcString &fileName) {
    std::error_code error;
    const std::string file = fileName;
    if (!file.empty() && std::filesystem::is_regular_file(file, error))
        std::filesystem::copy_file(file, file + ".bak", std::filesystem::copy_options::overwrite_existing, error);
    return 0;
}

// The backup goes just when the archive file itself exists; if the file has vanished, the backup
// stays as the last copy. Callers come here after a successful save.
RtStatus RcExArchive::DeleteBackUpArchiveFromFile(const RcString &fileName) {
    std::error_code error;
    const std::string file = fileName;
    if (!file.empty() && std::filesystem::exists(file, error)) std::filesystem::remove(file + ".bak", error);
    return 0;
}

void RcExArchive::ArchiveSaveStatusMessageBox(const RcString &fileName, RtStatus status) {
    // A status other than 0 counts as a failure in this message, including codes such as
    // ARCHIVE_NOTHING.
    RcString text;
    text.Format(status ? "Failed to save archive to %s" : "Saved archive to %s", fileName.c_str());
    archiveMessageBox(text, WN_MB_OK);
}

// The file name doubles as the entity name, which is how LoadArchive later recognises an archive
// that is already open. Null means a cancelled dialog or a failed creation.
RtEntity *RcExArchive::NewArchive() {
    RcString name;
    if (GetNewOrOpenFileName(name) != 0 || name.empty()) return nullptr;
    RtEntity *root = RiEntityCreateDirectory(name.c_str(), RI_ENTITY_MASK_ENTITIES);
    if (!root) return nullptr;
    RtEntity *archive = RiEntityCreateArchive(name.c_str(), name.c_str(), root);
    if (!archive) {
        // The root has no owner until an archive has been made around it, so it must be destroyed
        // here.
        RiEntityDestroy(root);
        return nullptr;
    }
    AttachToDirectory(archive);
    return archive;
}

// An empty name brings up the file dialog. An archive that is already open yields null and not the
// open entity, so callers cannot take null for a read error.
RtEntity *RcExArchive::LoadArchive(RcString name, int32_t flag) {
    RcExCancelRender();
    if (name.empty()) GetNewOrOpenFileName(name);
    if (name.empty()) return nullptr;
    // Looks one level deep, at the directory's own entries. The literal match is needed because
    // the separators in a path would otherwise be read as steps between entities.
    if (m_directory && RiEntityFind(m_directory, name.c_str(), archiveMaskOfType((RtInt32)RC_EX_KIND_ARCHIVE), nullptr,
                                    1, FIND_EXACT_NAME, 1, nullptr) >= 1)
        return nullptr; // open already
    // No root is passed, unlike in NewArchive, which makes an empty one.
    RtEntity *archive = RiEntityCreateArchive(name.c_str(), name.c_str(), nullptr);
    if (!archive) return nullptr;
    if (flag) archiveSetBits(archive, VAR_ARCHIVE_FLAGS, FLAGS_ADD | ARCHIVE_RESTORE_OPTION);
    if (m_directory) {
        m_lastOpened = name;
        AttachToDirectory(archive);
    }
    return archive;
}

// With an index above 0 the entity comes from the session variable of that number; with 0 it is
// searched for by name in the current session.
RtEntity *RcExArchive::LoadPredefinedArchive(uint32_t index) {
    RcExApp *app = RcExApp::GetRcExApp();
    RcExSession *session = app ? app->GetCurrentSession() : nullptr;
    RtEntity *sessionEntity = RcExEntity::EntityOf(session);
    if (!sessionEntity) return nullptr;
    RtEntity *predefined = nullptr;
    if (index > 0) {
        if (session->GetVarEntity(VAR_SESSION_PREDEFINED + index, &predefined) != 0) return nullptr;
    } else {
        predefined = archiveFindFirst(sessionEntity, "Pre-defined", RI_ENTITY_MASK_ENTITIES, 0);
    }
    if (!predefined) return nullptr;
    // The directory gets a reference, and the session's own entity stays in its place. The caller
    // receives the reference, too.
    RtEntity *reference = RiEntityCreateReference(nullptr, predefined);
    if (!reference) return nullptr;
    AttachToDirectory(reference);
    return reference;
}

// Writes the archive to the file it already has. The order carries the protection: the backup is
// made before the save and removed after a success, so a failed save leaves the previous file as
// .bak.
RtStatus RcExArchive::SaveArchive(RtEntity *archive) {
    if (!archive || !RiEntityIsType(archive, RC_EX_KIND_ARCHIVE)) return ARCHIVE_REFUSED;
    RcExCancelRender();
    // Lives until the method returns, so the wait cursor is still set while the result is shown.
    ArchiveWaitCursor wait;
    const RcString fileName = archiveTextOf(archive, VAR_ARCHIVE_FILE).c_str();
    // Recorded before the save, so it names the last file tried, whether or not it could be
    // written.
    m_lastSaved = fileName;
    CreateBackUpArchiveFromFile(fileName);
    const RtStatus status = RiEntitySave(archive, nullptr);
    if (status == 0) DeleteBackUpArchiveFromFile(fileName);
    ArchiveSaveStatusMessageBox(m_lastSaved, status);
    return status;
}

RtStatus RcExArchive::SaveArchiveAs(RtEntity *archive, RcString name) {
    if (!archive || !RiEntityIsType(archive, RC_EX_KIND_ARCHIVE)) return ARCHIVE_REFUSED;
    // The dialog comes up for an empty name only. A name passed in skips it, and with it the
    // choice of version, so the one set last stays in force. Cancelling is reported as
    // ARCHIVE_REFUSED.
    if (name.empty() && GetSaveFileNameA(name) != 0) return ARCHIVE_REFUSED;
    RcExCancelRender();
    ArchiveWaitCursor wait;
    CreateBackUpArchiveFromFile(name);
    RtData file{};
    file.type = RI_TYPE_STRING;
    file.u.str = name.data();
    // The archive takes on the new file before it is saved, so a later SaveArchive writes there as
    // well. If this fails, the save is not tried.
    RtStatus status = RiEntitySetVariable(archive, VAR_ARCHIVE_FILE, &file);
    if (status == 0) status = RiEntitySave(archive, name.c_str());
    if (status == 0) DeleteBackUpArchiveFromFile(name);
    ArchiveSaveStatusMessageBox(name, status);
    m_lastSaved = name;
    return status;
}

// Shared end of the two predefined saves, which make the backup before calling it. The status
// passed in matters when the file cannot be opened: it is then reported, with 0 turned into
// ARCHIVE_REFUSED. Once the file is open, the outcome of the writing replaces it.
RtStatus RcExArchive::WriteRootStream(RtEntity *archive, const RcString &fileName, RtStatus status) {
    void *file = RiFileOpen(fileName.c_str(), RI_FILE_WRITE);
    if (!file) {
        // Nothing was written: the file is as it was and the save failed.
        if (status == 0) status = ARCHIVE_REFUSED;
        ArchiveSaveStatusMessageBox(fileName, status);
        return status;
    }
    RtEntity *root = archiveEntityOf(archive, VAR_ROOT);
    {
        ArchiveWaitCursor wait;
        // Writes the root below the archive, not the archive entity. The handle passes through to
        // archiveWriteBytes, which treats it as a FILE, so both must agree on that type.
        status = root ? RiEntityWrite(root, file, (RtFunc)archiveWriteBytes, 1) : ARCHIVE_REFUSED;
        const RtStatus closed = RiFileClose(file);
        // Buffered bytes may fail to reach the disk as late as the closing, so that counts as a
        // failed save and the backup stays. An earlier write error takes precedence.
        if (status == 0 && RI_STATUS_FAILED(closed)) status = closed;
        if (status == 0) DeleteBackUpArchiveFromFile(fileName);
        m_lastSaved = fileName;
        ArchiveSaveStatusMessageBox(fileName, status);
    }
    return status;
}

RtStatus RcExArchive::SaveArchivePredefined(RtEntity *archive) {
    if (!archive || !RiEntityIsType(archive, RC_EX_KIND_ARCHIVE)) return ARCHIVE_REFUSED;
    RcExCancelRender();
    ArchiveWaitCursor wait;
    const RcString fileName = archiveTextOf(archive, VAR_ARCHIVE_FILE).c_str();
    CreateBackUpArchiveFromFile(fileName);
    // The status handed over is what the caller sees if the file cannot be opened.
    return WriteRootStream(archive, fileName, ARCHIVE_REFUSED);
}

RtStatus RcExArchive::SaveArchiveAsPredefined(RtEntity *archive, RcString name) {
    if (!archive || !RiEntityIsType(archive, RC_EX_KIND_ARCHIVE)) return ARCHIVE_REFUSED;
    RcExCancelRender();
    ArchiveWaitCursor wait;
    if (name.empty() && GetSaveFileNameA(name) != 0) return ARCHIVE_REFUSED;
    CreateBackUpArchiveFromFile(name);
    RtData file{};
    file.type = RI_TYPE_STRING;
    // Lends the name's own buffer to the call, so the string has to outlive it.
    file.u.str = name.data();
    const RtStatus status = RiEntitySetVariable(archive, VAR_ARCHIVE_FILE, &file);
    return WriteRootStream(archive, name, status);
}

// Offers to save a modified archive. The result is 0 whatever the user answers and however the
// save ends, so it does not tell whether changes are still pending. With tell set, an unmodified
// archive gets a message of its own.
RtStatus RcExArchive::CheckSaveArchive(RtEntity *archive, int32_t tell) {
    if (!archive || !RiEntityIsType(archive, RC_EX_KIND_ARCHIVE)) return 0;
    RtData flags{};
    if (RiEntityGetVariable(archive, VAR_ARCHIVE_FLAGS, &flags) != 0) return 0;
    const std::string name = archiveTextOf(archive, VAR_NAME);
    if (flags.u.n32 & ARCHIVE_MODIFIED) {
        const std::string question =
            "The archive \"" + name + "\" has been modified, would you like to save your changes now?";
        WcWinApp *app = WcGetApp();
        const char *caption = app ? (const char *)app->m_strAppName : nullptr;
        if (RfMessageBox(nullptr, question.c_str(), caption && *caption ? caption : nullptr,
                         WN_MB_ICONQUESTION | WN_MB_YESNO, 0) == WN_IDYES)
            SaveArchive(archive);
    } else if (tell) {
        archiveMessageBox("The archive \"" + name + "\" does not need saving!", WN_MB_ICONINFORMATION);
    }
    return 0;
}

RtStatus RcExArchive::CloseArchive(RtEntity *archive, int32_t check) {
    RtEntity *predefined = archiveFindFirst(RiSessionGet(), "Pre-defined", RI_ENTITY_MASK_ENTITIES, 0);
    // The predefined archive of the current session must stay open, so closing it is turned down
    // with ARCHIVE_NOTHING. Null and entities of other types are ignored with 0.
    if (archive && archive == predefined) return ARCHIVE_NOTHING;
    if (!archive || !RiEntityIsType(archive, RC_EX_KIND_ARCHIVE)) return 0;
    if (check) CheckSaveArchive(archive, 1);
    // Destroying the archive takes it out of the directory, which the write protection would stand
    // against.
    SetArchiveDirectoryAccess(0);
    RiEntityDestroy(archive);
    SetArchiveDirectoryAccess(1);
    return 0;
}

RtStatus RcExArchive::CloseAllArchives(int32_t check) {
    if (!m_directory) return 0;
    // The children are listed before the first is destroyed.
    RtEntityRef *children = nullptr;
    RiEntityGetChildren(m_directory, RI_ENTITY_MASK_ENTITIES, 0, &children);
    for (RtEntityRef *node = children; node; node = node->next) {
        RtEntity *child = node->entity;
        // Passing 0 spares the user a message for each archive that needs no saving; modified ones
        // still bring up the question. The directory is protected again while that question is
        // open.
        if (check) CheckSaveArchive(child, 0);
        SetArchiveDirectoryAccess(0);
        RiEntityDestroy(child);
        SetArchiveDirectoryAccess(1);
    }
    if (children) RiEntityRefDestroy(children);
    return 0;
}

// Works in two steps: first copies of the session's current entities go into a subdirectory, then
// copies of the filled directories below Current go beside it. The mask limits both. The user is
// asked for the file name, and cancelling gives null.
RtEntity *RcExArchive::ConstructArchiveFromSession(RcExSession *session, RtEntityMask mask) {
    RtEntity *sessionEntity = RcExEntity::EntityOf(session);
    if (!sessionEntity) return nullptr;
    RtEntity *archive = NewArchive();
    if (!archive) return nullptr;
    RtEntity *current = CreateSubDirectory("Current Entities", 0);
    if (current) RiEntitySetEntity(archive, current, nullptr, ATTACH_FLAGS);
    for (RtInt32 type = 1; type <= 24; ++type) {
        // A type passes if this operation leaves the mask as it was.
        if (RiEntityMaskFlagOperation(mask, 4, type) != mask) continue;
        RtEntity *entity = nullptr;
        if (session->GetVarEntity(VAR_SESSION_CURRENT + (RtNat32)type, &entity) != 0 || !entity) continue;
        if (!current) continue;
        // The session keeps its entity and the archive gets a copy. A copy that cannot be attached
        // is destroyed, as nothing else owns it.
        if (RtEntity *copy = RiEntityCopy(entity, nullptr)) {
            if (RI_STATUS_FAILED(RiEntitySetEntity(current, copy, nullptr, ATTACH_FLAGS))) RiEntityDestroy(copy);
        }
    }
    RtEntityRef *found = nullptr;
    const RtInt32 n = RiEntityFind(sessionEntity, "Current", archiveMaskOfType((RtInt32)RC_EX_KIND_DIRECTORY), nullptr,
                                   1, 0, 1, &found);
    RtEntity *currentDirectory = n > 0 && found ? found->entity : nullptr;
    if (found) RiEntityRefDestroy(found);
    // Without such a directory the archive is still returned, holding what the first step
    // gathered.
    if (!currentDirectory) return archive;
    RtEntityRef *children = nullptr;
    RiEntityGetChildren(currentDirectory, RI_ENTITY_MASK_ENTITIES, 0, &children);
    for (RtEntityRef *node = children; node; node = node->next) {
        RtEntity *child = node->entity;
        RtEntityRef *grandChildren = nullptr;
        // Asked for the count alone, so that empty directories are left out; the list itself is
        // freed at once.
        const RtInt32 held = RiEntityGetChildren(child, RI_ENTITY_MASK_ENTITIES, 0, &grandChildren);
        if (grandChildren) RiEntityRefDestroy(grandChildren);
        if (held <= 0) continue;
        RtData childMask{};
        if (RiEntityGetVariable(child, VAR_CHILD_MASK, &childMask) != 0) continue;
        const RtEntityMask own = (RtEntityMask)childMask.u.ptr;
        const RtInt32 count = RiEntityMaskGetFlags(own, nullptr);
        // The first call gives the number of types and the second fills the buffer. The count can
        // be negative, so its sign is dropped: -3 makes room for 4. The extra element keeps the
        // buffer from being empty when the count is 0.
        std::vector<RtInt32> ids((size_t)(count < 0 ? -count : count) + 1);
        const RtInt32 listed = RiEntityMaskGetFlags(own, ids.data());
        // A directory whose child types have nothing in common with the mask is passed over.
        if (RiEntityMaskOperation(mask, 1, listed, ids.data()) == RI_ENTITY_MASK_NONE) continue;
        // The copy's name starts with a capital: "materials" becomes
        // "Materials"; other first characters stay.
        std::string name = archiveTextOf(child, VAR_NAME);
        if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = (char)(name[0] - 'a' + 'A');
        // The new name goes to the copy; the session's directory keeps the old one.
        if (RtEntity *copy = RiEntityCopy(child, name.c_str())) {
            if (RI_STATUS_FAILED(RiEntitySetEntity(archive, copy, nullptr, ATTACH_FLAGS))) RiEntityDestroy(copy);
        }
    }
    if (children) RiEntityRefDestroy(children);
    return archive;
}
