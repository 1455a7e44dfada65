// fuzz_kit.h - what the fuzz targets of the session manager's file readers
// share: the kernel started once per process as the host starts it (every
// module, the "wood" shader prototype of fuzz_kernel.h) and the session
// manager initialised on a kit folder of the process's own, and the writing
// of an input into a file of that folder.
//
// The kit folder is a temporary folder (mkdtemp, in memory when the system
// has /dev/shm) that holds links to the
// kit beside the program ("Sunmills": messages, the shader source and
// table, bitmaps) except the files a target writes itself; it goes when
// the process ends. An input never chooses a path: it only ever becomes
// the content of a file whose name the target gives.
#ifndef QUARN_FUZZ_KIT_H
#define QUARN_FUZZ_KIT_H

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>

#include "fuzz_kernel.h"
#include "quarn/risesman.h"
#include "quarn/rismaio.h"
#include "quarn/risystem.h"
#include "risesman/core/smint.h"
#include "risesman/core/smnotify.h"
#include "risesman/core/smstr.h"
#include "smaxml.h"

namespace fuzz_kit {

// The process's kit folder, empty before start().
inline std::string &folder() {
    static std::string path;
    return path;
}

inline void removeFolder() {
    std::error_code ignored;
    if (!folder().empty()) std::filesystem::remove_all(folder(), ignored);
}

// The kit copied beside the program.
inline std::string kitBesideProgram() {
    std::error_code e;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", e);
    return e ? std::string("Sunmills") : (exe.parent_path() / "Sunmills").string();
}

// Makes the process's kit folder: a link to each entry of the kit except
// the names given (the files the target writes), and an empty "archives"
// folder (the library parts).
inline bool makeFolder(std::initializer_list<const char *> own) {
    // In memory where the system has a memory file system: an input is
    // written over the same file again and again, and a disk file system
    // flushes a file replaced that way when it is closed.
    char shared[] = "/dev/shm/fuzzkitXXXXXX", temporary[] = "/tmp/fuzzkitXXXXXX";
    const char *made = mkdtemp(shared);
    if (!made) made = mkdtemp(temporary);
    if (!made) return false;
    const std::string pattern = made;
    folder() = pattern;
    std::atexit(removeFolder);
    std::error_code e;
    for (const auto &entry : std::filesystem::directory_iterator(kitBesideProgram(), e)) {
        const std::string name = entry.path().filename().string();
        bool skip = name == "archives" || name == ".stamp";
        for (const char *o : own) skip = skip || name == o;
        if (!skip) std::filesystem::create_symlink(std::filesystem::absolute(entry.path()), folder() + "/" + name, e);
    }
    std::filesystem::create_directory(folder() + "/archives", e);
    return true;
}

// A path in the kit folder.
inline std::string path(const char *name) { return folder() + "/" + name; }

// Writes the bytes as the whole content of the kit folder's file.
inline bool write(const char *name, const uint8_t *data, size_t size) {
    FILE *f = std::fopen(path(name).c_str(), "wb");
    if (!f) return false;
    const bool whole = (size == 0 || std::fwrite(data, 1, size, f) == size);
    return (std::fclose(f) == 0) && whole;
}

inline void remove(const char *name) { std::remove(path(name).c_str()); }

// A text of the current encoding, owned: the kernel's conversions use
// rotating buffers that a read may reuse.
struct Text {
    void *value;
    explicit Text(const std::string &s) {
        const void *converted = RiGStringFromSystem(s.c_str());
        value = converted ? RiGStringCurrent()->duplicate(converted) : nullptr;
    }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    ~Text() {
        if (value) RiGStringCurrent()->free(value);
    }
    operator RtConstGString() const { return value; }
};

// The archive form the kernel reads while it lives: the text form for an
// input that begins as an XML document does, else the binary form (the
// archive module reads one form at a time, as its host sets it).
struct ArchiveFormFor {
    RtData saved{};
    ArchiveFormFor(const uint8_t *data, size_t size) {
        RiControlGet(RI_CONTROL_SMA_STREAM_KIND, &saved);
        RtData kind{};
        kind.type = RI_TYPE_ENUM;
        kind.u.n32 = size > 0 && data[0] == '<' ? 1u : 2u;
        RiControlSet(RI_CONTROL_SMA_STREAM_KIND, &kind);
    }
    ArchiveFormFor(const ArchiveFormFor &) = delete;
    ArchiveFormFor &operator=(const ArchiveFormFor &) = delete;
    ~ArchiveFormFor() { RiControlSet(RI_CONTROL_SMA_STREAM_KIND, &saved); }
};

inline RtInt32 quietNotice(RtEntity *, RtNat32, RtInt32, RtConstGString, RtData *, va_list) { return 0; }
inline void quietDiagnostic(RtStatus, RtInt32, RtModuleId, RtInt32, const RtData *) {}

// Starts the kernel and the session manager on the kit folder (once per
// process); false when they do not start. The shader table is compiled
// from the kit's source when the kit has no compiled table.
inline bool start(std::initializer_list<const char *> own = {}) {
    static int started = -1;
    if (started >= 0) return started == 1;
    started = 0;
    if (!makeFolder(own)) return false;
    // Without the "unknown" placeholder prototype, as the kit's host starts:
    // shaders of prototypes nobody knows are not kept.
    fuzz_kernel::start(false);
    RiCallBackSet(RI_CALLBACK_DIAGNOSTIC, (RtFunc)quietDiagnostic);
    if (!smState) return false;
    // Archives in the text form are read through the expat parser.
    SmaXmlInstall();
    RtData base{};
    base.type = RI_TYPE_STRING;
    base.u.str = (char *)folder().c_str();
    if (RiControlSet(0x170007u, &base) != RI_OK) return false;
    RiSesmanNotifySetCallback(nullptr, (RtNotifyCallback)quietNotice);
    if (RI_STATUS_FAILED(RiSessionManagerInitialise(4u))) return false;
    RiSesmanNotifySetCallback(nullptr, (RtNotifyCallback)quietNotice);
    started = 1;
    return true;
}

} // namespace fuzz_kit

#endif
