/*
 * rcexarchive.h - the application's handler of archive files (".sma"). It
 * keeps a directory entity of its own that holds the open archives (and
 * references to pre-defined ones), creates and opens archives, saves them in
 * place or under a new name (in the archive format, or as an object stream
 * of their root), asks whether modified archives are to be saved, closes
 * them, and builds an archive from a session's current entities.
 *
 * Every save first copies an existing file to the same name with ".bak"
 * appended, removes that copy once the save has succeeded (a failed save
 * leaves it beside the file) and tells the user the outcome in a message
 * box. The directory is write-protected except while the handler itself
 * changes its children.
 *
 * User-interface thread only; every operation that touches archives cancels
 * the running render first, through the application object.
 */
#ifndef QUARN_RCEXARCHIVE_H
#define QUARN_RCEXARCHIVE_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rcexbase.h"
#include "quarnfw/rfvalues.h"

class RcExSession;

class RC_API RcExArchive : public RcExBase {
public:
    RcExArchive();
    ~RcExArchive() override;
    // A copy would leave two handlers destroying the same directory.
    RcExArchive(const RcExArchive &) = delete;
    RcExArchive &operator=(const RcExArchive &) = delete;

    RtEntity *GetArchiveDirectory() const { return m_directory; }
    RcString GetLastSavedArchiveName() const { return m_lastSaved; }
    RcString GetLastOpenedArchiveName() const { return m_lastOpened; }

    // A new archive on a file the user names; null when cancelled or refused.
    RtEntity *NewArchive();
    // Opens the archive file (an empty name asks); null when cancelled,
    // refused or already open here. A non-zero flag sets the archive's
    // restore option (flag bit 0x10).
    RtEntity *LoadArchive(RcString name, int32_t flag);
    // A reference to the current session's pre-defined archive number index
    // (0: its "Pre-defined" entity), attached here; null when there is none.
    RtEntity *LoadPredefinedArchive(uint32_t index);

    // Saves in the archive format; 0x40000002 for a null or non-archive
    // entity, and from SaveArchiveAs also when its dialog is cancelled.
    RtStatus SaveArchive(RtEntity *archive);
    RtStatus SaveArchiveAs(RtEntity *archive, RcString name);
    // Writes the archive's root as an object stream; 0x40000002 also when
    // the file cannot be opened.
    RtStatus SaveArchivePredefined(RtEntity *archive);
    RtStatus SaveArchiveAsPredefined(RtEntity *archive, RcString name);

    // Offers to save a modified archive; with tell set, says so when it
    // needs no saving. Always 0.
    RtStatus CheckSaveArchive(RtEntity *archive, int32_t tell);
    // Destroys the archive (asking first with check set); 2 for the current
    // session's "Pre-defined" entity, which is never closed.
    RtStatus CloseArchive(RtEntity *archive, int32_t check);
    RtStatus CloseAllArchives(int32_t check);

    // A new archive (its file named by the user) holding copies of the
    // session's current entities of the mask's types and of the session's
    // "Current" directories that hold such types; null when there is none.
    RtEntity *ConstructArchiveFromSession(RcExSession *session, RtEntityMask mask);

    // Non-zero write-protects the directory, 0 opens it; 2 without one.
    RtStatus SetArchiveDirectoryAccess(int32_t access);

    // The filter index last chosen in the save dialog (1 at start), and the
    // object-file version its format entry writes.
    static uint32_t GetSaveFilterIndex();
    static uint32_t SaveFilterVersion(uint32_t filterIndex);

private:
    RtStatus GetNewOrOpenFileName(RcString &name);
    RtStatus GetSaveFileNameA(RcString &name);
    RtEntity *CreateSubDirectory(RcString name, uint32_t type);
    RtStatus CreateBackUpArchiveFromFile(const RcString &fileName);
    RtStatus DeleteBackUpArchiveFromFile(const RcString &fileName);
    void ArchiveSaveStatusMessageBox(const RcString &fileName, RtStatus status);
    RtStatus AttachToDirectory(RtEntity *entity);
    RtStatus WriteRootStream(RtEntity *archive, const RcString &fileName, RtStatus status);

    RcString m_lastSaved;
    RcString m_lastOpened;
    RtEntity *m_directory = nullptr;
};

#endif
