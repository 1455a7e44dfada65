/*
 * files.cpp - the system module's file services: RiFileOpen / Close / Search
 * through the replaceable callbacks 0x10012 to 0x10014, their defaults on the
 * C runtime's streams, the file context word, directory creation and path
 * normalisation.
 *
 * The state (set-up flag, the result path of the last default search, the
 * context word) is one record owned by this file. It is a static record rather
 * than a heap one because the default search may run before the system module
 * has started (its result must still be kept somewhere); RiSysFilesStart
 * resets it and RiSysFilesEnd frees what it holds.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "quarn/rimemman.h"
#include "quarn/risysfile.h"
#include "quarn/risystem.h"
#include "risystem/safefile.h"
#include "sysint.h"

namespace {

constexpr RtModuleId kModule = RI_MODULE_SYSTEM;

// Diagnostic numbers of the file services.
constexpr RtInt32 kDiagOpenRead = 362;
constexpr RtInt32 kDiagOpenWrite = 363;
constexpr RtInt32 kDiagOpenAppend = 364;
constexpr RtInt32 kDiagOpenFlags = 365;
constexpr RtInt32 kDiagCloseNull = 917;

// Flags of the candidate opens of the default search: read, no diagnostic.
constexpr RtNat32 kSearchOpenFlags = RI_FILE_READ | RI_FILE_QUIET;

struct FileState {
    bool setUp = false;       // between RiSysFilesStart and RiSysFilesEnd
    char *result = nullptr;   // path found by the last default search (RiAllocate)
    RtNat32 context = 0;      // context word for the next open
};

FileState gFiles;

RtNat32 currentContext() { return gFiles.setUp ? gFiles.context : 0; }

RtFileOpenFunc openCallBack() { return reinterpret_cast<RtFileOpenFunc>(RiSysCallBackSlot(RI_CALLBACK_FILE_OPEN)); }

RtFileCloseFunc closeCallBack() {
    RtFileCloseFunc close = nullptr;
    if (gFiles.setUp) close = reinterpret_cast<RtFileCloseFunc>(RiSysCallBackSlot(RI_CALLBACK_FILE_CLOSE));
    return close ? close : RiSysFileDefaultClose;
}

void freeResult() {
    RiDeallocate(gFiles.result);
    gFiles.result = nullptr;
}

// Copies path into out (at least strlen(path) + 1 bytes) with every backslash
// turned into a slash.
void copyWithSlashes(char *out, const char *path) {
    for (; *path; ++path, ++out) *out = (*path == '\\') ? '/' : *path;
    *out = '\0';
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

} // namespace

extern "C" {

/* ---- Defaults of the callback slots ---------------------------------------- */

void *RiSysFileDefaultOpen(const char *path, RtNat32 flags, RtNat32 context) {
    (void)context; // the default open has no use for it; it is cleared below
    const char *mode = nullptr;
    RtInt32 failure = 0;
    switch (flags & RI_FILE_MODE_MASK) {
    case RI_FILE_READ:
        mode = (flags & RI_FILE_UPDATE) ? "rb+" : "rb";
        failure = kDiagOpenRead;
        break;
    case RI_FILE_WRITE:
        mode = (flags & RI_FILE_UPDATE) ? "wb+" : "wb";
        failure = kDiagOpenWrite;
        break;
    case RI_FILE_APPEND:
        mode = (flags & RI_FILE_UPDATE) ? "ab+" : "ab";
        failure = kDiagOpenAppend;
        break;
    default:
        if (gFiles.setUp) {
            RiDiagnosticBegin(RI_ERR_BAD_ARG, kDiagOpenFlags, kModule);
            RiDiagnosticNat32(flags);
            RiDiagnosticEnd();
        }
        return nullptr;
    }

    FILE *file = nullptr;
    if (path && *path) {
        // On this platform paths accept both '/' and '\\' as separators: the
        // runtime only knows '/', so backslashes are turned into slashes
        // before the file is opened.
        // A file opened for writing from the start is a crash-safe save: it
        // takes the name only when closed whole (safefile.h).
        char *normal = RiFilePathNormalise(path);
        if (normal) {
            file = RiSysSafeFileOpen(normal, mode);
            RiDeallocate(normal);
        } else if (!strchr(path, '\\')) {
            file = RiSysSafeFileOpen(path, mode);
        }
    }
    if (!file && !(flags & RI_FILE_QUIET)) {
        RiDiagnosticBegin(RI_ERR_BAD_ARG, failure, kModule);
        RiDiagnosticString(path ? path : "");
        RiDiagnosticEnd();
    }
    if (gFiles.setUp) gFiles.context = 0;
    return file;
}

RtStatus RiSysFileDefaultClose(void *file) {
    if (!file) {
        if (!gFiles.setUp) return RI_OK;
        RiDiagnosticBegin(RI_ERR_BAD_ARG, kDiagCloseNull, kModule);
        RiDiagnosticEnd();
        return RI_ERR_BAD_ARG;
    }
    // A failing close may have lost buffered data (or, for a save, left the
    // old file in place): say so.
    return fclose(static_cast<FILE *>(file)) == 0 ? RI_OK : RI_ERR_BAD_ARG;
}

RtStatus RiSysFileDefaultSearch(const char *name, const char *list, const char **found, RtInt32 tryName) {
    if (!found) return RI_ERR_BAD_ARG;
    RtFileOpenFunc open = openCallBack();
    if (!open) return RI_ERR_THREAD;
    if (!name || !*name) {
        *found = nullptr;
        return RI_ERR_BAD_ARG;
    }
    if (!list) list = "";

    freeResult();
    const size_t nameLength = strlen(name);
    char *path = static_cast<char *>(RiAllocate(nameLength + strlen(list) + 2));
    if (!path) {
        *found = nullptr;
        return RI_ERR_NO_MEMORY;
    }

    // Every candidate open gets the context word as it stood when the search
    // began (the default open clears the word after each open).
    const RtNat32 context = currentContext();
    void *file = nullptr;
    if (tryName || !*list) {
        memcpy(path, name, nameLength + 1);
        file = open(path, kSearchOpenFlags, context);
    }
    // Elements are separated by ';'. An empty element stands for the current
    // folder: the name is tried as it stands.
    for (const char *element = list; !file && *list;) {
        const char *end = strchr(element, ';');
        const size_t length = end ? (size_t)(end - element) : strlen(element);
        memcpy(path, element, length);
        size_t at = length;
        if (length > 0 && !isSeparator(element[length - 1])) path[at++] = '/';
        memcpy(path + at, name, nameLength + 1);
        file = open(path, kSearchOpenFlags, context);
        if (!end) break;
        element = end + 1;
    }

    if (!file) {
        RiDeallocate(path);
        *found = nullptr;
        return RI_OK;
    }
    closeCallBack()(file);
    gFiles.result = path;
    *found = path;
    return RI_OK;
}

/* ---- Set-up ------------------------------------------------------------------ */

RtStatus RiSysFilesStart(void) {
    freeResult();
    gFiles.setUp = true;
    gFiles.context = 0;
    RtStatus status = RiCallBackSet(RI_CALLBACK_FILE_OPEN, reinterpret_cast<RtFunc>(RiSysFileDefaultOpen));
    status |= RiCallBackSet(RI_CALLBACK_FILE_CLOSE, reinterpret_cast<RtFunc>(RiSysFileDefaultClose));
    status |= RiCallBackSet(RI_CALLBACK_FILE_SEARCH, reinterpret_cast<RtFunc>(RiSysFileDefaultSearch));
    return status;
}

RtStatus RiSysFilesEnd(void) {
    gFiles.setUp = false;
    gFiles.context = 0;
    freeResult();
    return RI_OK;
}

/* ---- Public interface ---------------------------------------------------------- */

void *RiFileOpen(const char *path, RtNat32 flags) { return RiFileOpenExtended(path, flags, currentContext()); }

void *RiFileOpenExtended(const char *path, RtNat32 flags, RtNat32 context) {
    if (!path || !*path) return nullptr;
    RtFileOpenFunc open = openCallBack();
    return open ? open(path, flags, context) : nullptr;
}

RtStatus RiFileClose(void *file) {
    auto close = reinterpret_cast<RtFileCloseFunc>(RiSysCallBackSlot(RI_CALLBACK_FILE_CLOSE));
    return close ? close(file) : RI_NO_HANDLER;
}

RtStatus RiFileSearch(const char *name, const char *list, const char **found, RtInt32 tryName) {
    auto search = reinterpret_cast<RtFileSearchFunc>(RiSysCallBackSlot(RI_CALLBACK_FILE_SEARCH));
    return search ? search(name, list, found, tryName) : RI_NO_HANDLER;
}

RtStatus RiFileFlush(void *file) {
    // A null file would flush every stream of the process: refused.
    if (!file) return RI_ERR_BAD_ARG;
    return fflush(static_cast<FILE *>(file)) == 0 ? RI_OK : RI_ERR_BAD_ARG;
}

RtStatus RiDirectoryCreate(const char *path) {
    if (!path || !*path) return RI_ERR_BAD_ARG;
    char *normal = RiFilePathNormalise(path);
    if (!normal && strchr(path, '\\')) return RI_ERR_NO_MEMORY;
    const int made = mkdir(normal ? normal : path, 0777);
    RiDeallocate(normal);
    return made == 0 ? RI_OK : RI_ERR_BAD_ARG;
}

void RiFileSetContext(RtNat32 context) {
    if (gFiles.setUp) gFiles.context = context;
}

RtNat32 RiFileGetContext(void) { return currentContext(); }

char *RiFilePathNormalise(const char *path) {
    if (!path || !strchr(path, '\\')) return nullptr;
    char *copy = static_cast<char *>(RiAllocate(strlen(path) + 1));
    if (copy) copyWithSlashes(copy, path);
    return copy;
}

} // extern "C"
