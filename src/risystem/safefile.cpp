/*
 * safefile.cpp - crash-safe saves (see safefile.h): a stdio cookie stream
 * over a temporary file beside the target, renamed over the target when the
 * stream is closed whole.
 *
 * Each pending save is one record (malloc'ed: a save may outlive the kernel's
 * allocator, and the record's life follows the stream's, not the kernel's),
 * kept on a list so that RiSysSafeFileAbandon can find it from its stream.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "risystem/safefile.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace {

struct Save {
    int fd = -1;
    bool failed = false;   // a write, flush or sync failed, or the writer gave up
    FILE *stream = nullptr;
    char *temporary = nullptr;
    char *target = nullptr;
    Save *next = nullptr;
};

std::mutex gSavesLock;
Save *gSaves = nullptr;

void listAdd(Save *s) {
    std::lock_guard<std::mutex> guard(gSavesLock);
    s->next = gSaves;
    gSaves = s;
}

void listRemove(Save *s) {
    std::lock_guard<std::mutex> guard(gSavesLock);
    for (Save **at = &gSaves; *at; at = &(*at)->next)
        if (*at == s) {
            *at = s->next;
            return;
        }
}

void freeSave(Save *s) {
    free(s->temporary);
    free(s->target);
    free(s);
}

// ---- Cookie functions ---------------------------------------------------------------

ssize_t saveWrite(void *cookie, const char *bytes, size_t size) {
    Save *s = static_cast<Save *>(cookie);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(s->fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            s->failed = true;
            if (n == 0) errno = ENOSPC;
            break;
        }
        done += (size_t)n;
    }
    // A short count makes the stream report the error.
    return (ssize_t)done;
}

ssize_t saveRead(void *cookie, char *bytes, size_t size) {
    Save *s = static_cast<Save *>(cookie);
    ssize_t n;
    do n = read(s->fd, bytes, size);
    while (n < 0 && errno == EINTR);
    return n;
}

int saveSeek(void *cookie, off64_t *offset, int whence) {
    Save *s = static_cast<Save *>(cookie);
    const off64_t at = lseek64(s->fd, *offset, whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}

// Makes the new name itself durable: the folder entry is synced too.
void syncFolder(const char *target) {
    const char *slash = strrchr(target, '/');
    char folder[PATH_MAX];
    if (!slash) {
        strcpy(folder, ".");
    } else {
        const size_t n = slash == target ? 1 : (size_t)(slash - target);
        if (n >= sizeof folder) return;
        memcpy(folder, target, n);
        folder[n] = '\0';
    }
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)fsync(fd);
    close(fd);
}

int saveClose(void *cookie) {
    Save *s = static_cast<Save *>(cookie);
    listRemove(s);
    bool ok = !s->failed;
    if (ok && fsync(s->fd) != 0) ok = false;
    if (close(s->fd) != 0) ok = false;
    if (ok && rename(s->temporary, s->target) != 0) ok = false;
    if (ok) syncFolder(s->target);
    else unlink(s->temporary);
    freeSave(s);
    if (!ok) errno = EIO;
    return ok ? 0 : -1;
}

// The permission bits a plain create would give a new file: 0666 less the
// process's mask, read without changing it (umask() would, for every thread).
mode_t createMode() {
    mode_t mask = 022;
    if (FILE *status = fopen("/proc/self/status", "re")) {
        char line[128];
        while (fgets(line, sizeof line, status))
            if (strncmp(line, "Umask:", 6) == 0) {
                mask = (mode_t)strtoul(line + 6, nullptr, 8);
                break;
            }
        fclose(status);
    }
    return 0666 & ~mask;
}

// A writable temporary beside target (target + ".XXXXXX", or a short name
// in the same folder when that is too long); its path in *path (malloc'ed).
int makeTemporary(const char *target, char **path) {
    static const char kShort[] = ".save.XXXXXX";
    const size_t n = strlen(target);
    const char *slash = strrchr(target, '/');
    const size_t folder = slash ? (size_t)(slash - target) + 1 : 0;
    char *name = static_cast<char *>(malloc(n + sizeof kShort + 8));
    if (!name) return -1;
    memcpy(name, target, n);
    memcpy(name + n, ".XXXXXX", 8);
    int fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0 && errno == ENAMETOOLONG) {
        memcpy(name + folder, kShort, sizeof kShort);
        fd = mkostemp(name, O_CLOEXEC);
    }
    if (fd < 0) {
        free(name);
        return -1;
    }
    *path = name;
    return fd;
}

} // namespace

extern "C" {

FILE *RiSysSafeFileOpen(const char *path, const char *mode) {
    if (!path || !*path || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    if (mode[0] != 'w') return fopen(path, mode);

    // Only a regular file (or a new one) is replaced; a link is followed to
    // the file it names.
    char *target = nullptr;
    struct stat info;
    bool exists = false;
    if (lstat(path, &info) == 0) {
        if (S_ISLNK(info.st_mode)) {
            target = realpath(path, nullptr);
            if (!target || stat(target, &info) != 0) {
                free(target);
                return fopen(path, mode); // a dangling link: as a plain open
            }
        }
        if (!S_ISREG(info.st_mode)) {
            free(target);
            return fopen(path, mode);
        }
        exists = true;
    }
    if (!target) target = strdup(path);
    Save *s = static_cast<Save *>(calloc(1, sizeof(Save)));
    if (!target || !s) {
        free(target);
        free(s);
        errno = ENOMEM;
        return nullptr;
    }
    s->target = target;
    s->fd = makeTemporary(target, &s->temporary);
    if (s->fd < 0) {
        // The folder takes no new file: the save is made in place.
        freeSave(s);
        return fopen(path, mode);
    }
    // The finished file keeps the permissions of the one it replaces, or
    // gets those a plain create would give.
    (void)fchmod(s->fd, exists ? (info.st_mode & 07777) : createMode());

    const cookie_io_functions_t functions = {saveRead, saveWrite, saveSeek, saveClose};
    s->stream = fopencookie(s, strchr(mode, '+') ? "w+" : "w", functions);
    if (!s->stream) {
        close(s->fd);
        unlink(s->temporary);
        freeSave(s);
        errno = ENOMEM;
        return nullptr;
    }
    listAdd(s);
    return s->stream;
}

void RiSysSafeFileAbandon(void *file) {
    if (!file) return;
    std::lock_guard<std::mutex> guard(gSavesLock);
    for (Save *s = gSaves; s; s = s->next)
        if (s->stream == file) s->failed = true;
}

RtInt32 RiSysSafeFileIsPending(void *file) {
    if (!file) return 0;
    std::lock_guard<std::mutex> guard(gSavesLock);
    for (Save *s = gSaves; s; s = s->next)
        if (s->stream == file) return 1;
    return 0;
}

} // extern "C"
