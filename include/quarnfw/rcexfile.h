/*
 * rcexfile.h - session files. RcExFile loads sessions from files and saves
 * a session to its file; its own format is the kernel's geometry archive
 * (".smg"). Other formats come from RcExFileInterface objects that the
 * program registers: each may add entries to the open dialog's filter and
 * may turn a file into a kernel session.
 *
 * Every save first copies an existing file to the same name with ".bak"
 * appended, removes that copy once the save has succeeded (a failed save
 * leaves it beside the file) and tells the user the outcome in a message
 * box. Loading remembers the folder of the last file chosen in the open
 * dialog for the next one.
 *
 * User-interface thread only; loads and saves cancel a running render first.
 */
#ifndef QUARN_RCEXFILE_H
#define QUARN_RCEXFILE_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rcexbase.h"
#include "quarnfw/rfvalues.h"

class RcExSession;

// A file format the program adds. Interfaces are registered once and never
// removed; the program keeps them alive as long as the library runs.
class RC_API RcExFileInterface : public RcExBase {
public:
    RcExFileInterface() = default;
    ~RcExFileInterface() override;

    // Writes filter text to add (description and pattern pairs, each
    // followed by a bar) into the buffer of RC_EX_FILE_FILTER_SIZE
    // characters it is handed empty; 0 when the text is to be added.
    virtual RtStatus AddFileExtensions(char *buffer);
    // A new kernel session made from the file, or null when the interface
    // does not handle it.
    virtual RtEntity *CreateSessionFromFile(const char *path);
    // Free for the program's use; the library never calls it. 0.
    virtual RtStatus ModifyDroppedEntity(RtEntity *entity);
};

enum : uint32_t {
    RC_EX_FILE_FILTER_SIZE = 1024, // a filter text buffer
    RC_EX_FILE_PATH_SIZE = 260,    // a path buffer, terminator included
    RC_EX_FILE_MAX_INTERFACES = 100
};

class RC_API RcExFile : public RcExBase {
public:
    // The session that SaveSession and SaveSessionAs save (not owned; may be
    // null for an object that only loads).
    explicit RcExFile(RcExSession *session = nullptr);
    RcExFile(const RcExFile &other);
    RcExFile &operator=(const RcExFile &other);
    ~RcExFile() override;

    // 0; 0x40000002 for null or when the table is full.
    static RtStatus AddFileInterface(RcExFileInterface *fileInterface);

    RcString GetLastSavedSessionName() const { return m_lastSaved; }
    RcString GetLastOpenedSessionName() const { return m_lastOpened; }

    // Loads a session: from the named file, else (scan set) from the only
    // geometry archive in the folder, else (dialog set) from the file the
    // user chooses; the registered interfaces are asked first when
    // useInterfaces is set. A file already loaded gives its session. The
    // session's views are set to update automatically. Null on failure.
    RcExSession *LoadSession(const char *folder, const char *name, int32_t scan, int32_t dialog,
                             int32_t useInterfaces);
    // Saves the session to its own file. With ask set, a session without a
    // file name goes to SaveSessionAs; the answer is the saved path, or null
    // on failure. With ask clear the answer is always null.
    char *SaveSession(int32_t ask);
    // Saves the session as a geometry archive under the name the user
    // chooses; the path, or null when cancelled or failed.
    char *SaveSessionAs(int32_t unused);

private:
    RcExSession *LoadSessionPrivate(const char *path, int32_t useInterfaces);
    RcExSession *ScanFolder(const char *folder);
    RcExSession *LoadFromDialog(const char *folder, int32_t useInterfaces);
    char *WriteSessionFile(const char *fileName);
    RtStatus CreateBackUpSessionFromFile(const char *fileName);
    RtStatus DeleteBackUpSessionFromFile(const char *fileName);
    void SessionSaveStatusMessageBox(const char *fileName, RtStatus status);

    RcString m_lastSaved;
    RcString m_lastOpened;
    char m_path[RC_EX_FILE_PATH_SIZE] = {};
    RcExSession *m_session = nullptr;

    static RcExFileInterface *m_interface_ptrs[RC_EX_FILE_MAX_INTERFACES];
    static int32_t m_num_interface_ptrs;
    static char m_last_directory_path[RC_EX_FILE_PATH_SIZE];
};

#endif
