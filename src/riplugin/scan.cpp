// scan.cpp - native plug-ins: the plug-in folder's listing, the examination
// of each library through its query export, validation against the running
// kernel, and loading at the session manager's start (native plug-ins by
// class, then the archive plug-ins of the same folder).
//
// The folder is one absolute folder (see RiPlugInFolderGet); nothing else is
// searched: no subfolder, no current directory, no library search path.
// Only regular files directly inside it are taken, sorted by name, and each
// is opened by its absolute path.
#include <dirent.h>
#include <fcntl.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "quarn/rishaddb.h"
#include "quarn/risysfile.h"
#include "quarn/risystem.h"
#include "riplugin/plugint.h"

namespace {

// The one kind examine accepts, precision 8 without multithreading; the text serves the refusal
// diagnostic.
constexpr const char *KERNEL_KIND = "double precision, single threaded";

// The name must be longer than the suffix, so a file called just like the suffix is not taken.
bool endsWith(const char *name, const char *suffix) {
    const size_t n = std::strlen(name), s = std::strlen(suffix);
    return n > s && std::strcmp(name + n - s, suffix) == 0;
}

// The copies come from RiAllocate because RiPlugInDestroy and plugFreeList return them through
// RiDeallocate.
char *copyText(const char *text) {
    const size_t n = std::strlen(text) + 1;
    auto *c = static_cast<char *>(RiAllocate(n));
    if (c) std::memcpy(c, text, n);
    return c;
}

const char *kindOf(RtNat32 precision, RtBoolean multithread) {
    // Only 8 is worded as double; each other precision, 0 included, is worded as single.
    if (precision == 8) return multithread ? "double precision, multithreaded" : KERNEL_KIND;
    return multithread ? "single precision, multithreaded" : "single precision, single threaded";
}

// Examines one library: its query export answers the attributes. The
// record (with the library kept in it) goes to *out when all went well.
RtStatus examine(const char *path, const char *fileName, RtPlugIn **out) {
    *out = nullptr;
    // RTLD_NOW resolves functions here, so a library with unresolved ones fails now and not at a
    // later call. Opening already runs the library's static initialisers, before its attributes
    // are known.
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) return RI_OK; // not loadable: the next file
    auto query = reinterpret_cast<RtPlugInQueryFunc>(dlsym(library, RI_PLUGIN_EXPORT_QUERY));
    // A library without the query export is closed and *out stays null. If the closing went well
    // the status is RI_OK, so the scan goes on.
    if (!query) return plugReleaseLibrary(library);
    RtPlugIn *p = RiPlugInCreate();
    if (!p) {
        plugReleaseLibrary(library);
        return RI_ERR_NO_MEMORY;
    }
    p->name = copyText(fileName);
    RtStatus st = p->name ? RI_OK : RI_ERR_NO_MEMORY;
    RtData precision{}, multithread{};
    // The kind is asked first, so a library of another kind is refused before the remaining
    // attributes are read. Testing st at each step keeps the first failure.
    if (!st) st = query(p, "SMD:floating point precision", 0, &precision);
    if (!st) st = query(p, "SMD:multithread support", 0, &multithread);
    if (!st && (multithread.u.n32 != 0 || precision.u.n32 != 8)) {
        RiDiagnosticBegin(RI_SEVERITY_WARNING, RI_PLUGIN_DIAG_KIND, RI_MODULE_PLUGIN);
        RiDiagnosticString(fileName);
        RiDiagnosticString(kindOf(precision.u.n32, multithread.u.n32));
        RiDiagnosticString(KERNEL_KIND);
        RiDiagnosticEnd();
        st = RI_SEVERITY_WARNING;
    } else if (!st) {
        static const char *const keys[] = {"SMD:class",           "SMD:type",
                                           "SMD:version",         "SMD:required version",
                                           "SMD:SMA enabled level", "SMD:destructor"};
        bool storing = true;
        // Once an answer or a store has failed, nothing more is stored, but the remaining keys are
        // still asked and their status bits gathered.
        for (const char *key : keys) {
            RtData v{};
            RtStatus q = query(p, key, 0, &v);
            if (storing && !q) q |= RiPlugInSetArg(p, key, 0, &v);
            if (q) storing = false;
            st |= q;
        }
        if (!st) {
            p->multithread = 0;
            p->precision = 8;
        }
    }
    if (st) {
        // The order matters: the record may already hold a destructor that lies in the library, so
        // the record goes first and the library is closed after it. The null handle keeps
        // RiPlugInDestroy from closing the library as well.
        p->library = nullptr;
        RiPlugInDestroy(p);
        plugReleaseLibrary(library);
        return st;
    }
    // From here the record owns the handle, and RiPlugInDestroy closes it.
    p->library = library;
    *out = p;
    return RI_OK;
}

RtPlugInReference *scanFolder(const char *folder, RtStatus *status) {
    *status = RI_OK;
    char **paths = nullptr;
    RtNat32 count = 0;
    if (!plugListFolder(folder, RI_PLUGIN_NATIVE_SUFFIX, &paths, &count)) return nullptr;
    RtPlugInReference *list = nullptr;
    // A status other than RI_OK ends the scan; the plug-ins gathered up to then are still
    // returned.
    for (RtNat32 i = 0; i < count && *status == RI_OK; ++i) {
        const char *slash = std::strrchr(paths[i], '/');
        RtPlugIn *p = nullptr;
        *status = examine(paths[i], slash ? slash + 1 : paths[i], &p);
        if (!p) continue;
        RtPlugInReference *node = RiPlugInReferenceCreate(p);
        if (!node) {
            *status |= 6;
            // Without a node nothing would refer to the record, so it is destroyed here and its
            // library closed with it.
            RiPlugInDestroy(p);
            continue;
        }
        // Appending keeps the sorted order of the paths, which later decides between plug-ins of
        // equal class and version.
        list = RiPlugInReferenceAppend(list, node);
    }
    plugFreeList(paths, count);
    return list;
}

RtPlugInReference *findIn(RtStatus *status) {
    *status = RI_OK;
    RtPlugInState *s = plugState();
    if (!s || !s->enabled) return nullptr;
    char folder[4096];
    // A folder that cannot be had becomes an empty text, so the diagnostic still goes out and the
    // scan is left out.
    if (RiPlugInFolderGet(folder, sizeof folder) != RI_OK) folder[0] = '\0';
    plugDiagnose(RI_SEVERITY_INFO, RI_PLUGIN_DIAG_SCAN, folder);
    if (!folder[0]) return nullptr;
    return scanFolder(folder, status);
}

// Higher classes come first, and within a class lower versions. Class 6 version 2 thus precedes
// class 3 version 1, which precedes class 3 version 2.
bool loadOrder(const RtPlugIn *a, const RtPlugIn *b) {
    if (a->pluginClass != b->pluginClass) return a->pluginClass > b->pluginClass;
    return a->version < b->version;
}

} // namespace

bool plugListFolder(const char *folder, const char *suffix, char ***paths, RtNat32 *count) {
    *paths = nullptr;
    *count = 0;
    // Only an absolute folder: a relative one would depend on the current
    // directory.
    if (!folder || folder[0] != '/') return false;
    DIR *dir = opendir(folder);
    if (!dir) return false;
    std::vector<std::string> names;
    const int dirFd = dirfd(dir);
    while (dirent *e = readdir(dir)) {
        if (!endsWith(e->d_name, suffix)) continue;
        struct stat st {};
        // Regular files only; a link is not followed.
        if (fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        names.emplace_back(e->d_name);
    }
    closedir(dir);
    // Finding nothing is a success with a null array and a count of 0, which plugFreeList accepts.
    // False means an unusable folder or no memory.
    if (names.empty()) return true;
    std::sort(names.begin(), names.end());
    auto **out = static_cast<char **>(RiAllocate(sizeof(char *) * names.size()));
    if (!out) return false;
    // Trailing slashes are cut so the join adds just one: "/a/b//" becomes "/a/b". The size test
    // keeps the root folder from becoming empty.
    std::string base(folder);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string path = base + "/" + names[i];
        out[i] = copyText(path.c_str());
        if (!out[i]) {
            // Only the first i entries hold paths; the rest are uninitialised and must not be
            // deallocated.
            plugFreeList(out, (RtNat32)i);
            return false;
        }
    }
    *paths = out;
    *count = (RtNat32)names.size();
    return true;
}

void plugFreeList(char **paths, RtNat32 count) {
    if (!paths) return;
    for (RtNat32 i = 0; i < count; ++i) RiDeallocate(paths[i]);
    RiDeallocate(paths);
}

// The outcome goes out only as a diagnostic, and the caller gets nothing back. The plug-in must
// not be null, since its library is read before plugName could test it.
void plugRunInitialise(RtPlugIn *plugin, RtFunc callBackGet, RtFunc callBackSet, RtInt32 failed,
                       RtInt32 succeeded) {
    RtStatus st;
    if (!plugin->library) {
        st = RI_ERR_BAD_ARG;
    } else if (auto init = reinterpret_cast<RtPlugInInitialiseFunc>(
                   plugLibrarySymbol(plugin, RI_PLUGIN_EXPORT_INITIALISE))) {
        st = init(plugin, callBackGet, callBackSet);
    } else {
        st = RI_ERR_THREAD;
    }
    if (st) plugDiagnose(RI_SEVERITY_WARNING, failed, plugName(plugin, "Unknown"));
    else plugDiagnose(RI_SEVERITY_INFO, succeeded, plugName(plugin, "Unknown"));
}

extern "C" {

// The scan's status is dropped, so a null list can mean that nothing was found, that the module is
// disabled or that the scan failed.
RtPlugInReference *RiPlugInsFind(void) {
    RtStatus st = RI_OK;
    return findIn(&st);
}

// Returns new nodes that point to the same records and leaves the list passed in as it was. The
// caller then holds two lists over one set of records and must destroy each record only once.
RtPlugInReference *RiPlugInsValidate(RtPlugInReference *list) {
    std::vector<RtPlugIn *> passed;
    if (list) {
        // The list names its last node, so the walk starts at next and stops after list itself was
        // handled.
        RtPlugInReference *r = list->next;
        for (;;) {
            RtPlugIn *p = r->plugin;
            const RtBitfield mask = RiSMAEnabledLevel();
            // Each required bit must be present. A plug-in needing 0x5 under a mask of 0x3 has 0x4
            // left over and is refused; the second diagnostic shows both masks.
            if (p && (p->requiredMask & ~mask) != 0) {
                plugDiagnose(RI_SEVERITY_WARNING, RI_PLUGIN_DIAG_REFUSED, plugName(p, "Unknown"));
                plugDiagnose2(RI_SEVERITY_WARNING, RI_PLUGIN_DIAG_MASK, p->requiredMask, mask);
            } else if (p && RI_PLUGIN_KERNEL_VERSION < p->requiredVersion) {
                plugDiagnose(RI_SEVERITY_WARNING, RI_PLUGIN_DIAG_REFUSED, plugName(p, "Unknown"));
                plugDiagnose2(RI_SEVERITY_WARNING, RI_PLUGIN_DIAG_VERSION, p->requiredVersion,
                              RI_PLUGIN_KERNEL_VERSION);
            } else if (p) {
                passed.push_back(p);
            }
            if (r == list) break;
            r = r->next;
        }
    }
    // A stable sort leaves plug-ins of equal class and version in the order of the list passed in.
    std::stable_sort(passed.begin(), passed.end(), loadOrder);
    RtPlugInReference *out = nullptr;
    for (RtPlugIn *p : passed) {
        RtPlugInReference *node = RiPlugInReferenceCreate(p);
        if (!node) {
            // Only the nodes are freed here. RiPlugInsLoad then finds no valid list and destroys
            // the records itself.
            RiPlugInReferenceDestroy(out, 0);
            return nullptr;
        }
        out = RiPlugInReferenceAppend(out, node);
    }
    return out;
}

RtStatus RiPlugInsLoad(void) {
    RtPlugInState *s = plugState();
    if (!s || !s->enabled) return RI_OK;
    RtStatus st = RI_OK;
    RtPlugInReference *found = findIn(&st);
    RtPlugInReference *valid = RiPlugInsValidate(found);
    // Plug-ins passed over by validation are not kept.
    if (found) {
        RtPlugInReference *r = found->next;
        for (;;) {
            bool kept = false;
            if (valid) {
                RtPlugInReference *v = valid;
                do {
                    // Both lists share the records, so comparing addresses is enough. This has to
                    // happen before the loop below takes the valid list apart.
                    kept |= v->plugin == r->plugin;
                    v = v->next;
                } while (v != valid);
            }
            // The node in found keeps the address of the destroyed record, so from here on found
            // may only be freed, not followed to its plug-ins.
            if (!kept && r->plugin) RiPlugInDestroy(r->plugin);
            if (r == found) break;
            r = r->next;
        }
    }
    while (valid) {
        RtPlugInReference *node = nullptr;
        valid = RiPlugInReferenceRemove(valid, &node);
        RtPlugIn *p = node->plugin;
        RtStatus one = RI_OK;
        // Read again for each plug-in, as initialise code that has just run might have changed it.
        // If it is cleared, the remaining plug-ins are kept without being initialised.
        if (s->enabled) {
            RtPlugInHandler *h = RiPlugInHandlerGet(p->pluginClass);
            if (h && h->enabled && h->initialise) {
                one = reinterpret_cast<RtPlugInInitialiseFunc>(h->initialise)(p, (RtFunc)RiCallBackGet,
                                                                             (RtFunc)RiCallBackSet);
                // Its code may now be referred to from anywhere in the kernel.
                plugPinLibrary(p);
            }
        }
        // A refused plug-in is dropped and the loop goes on; its library has been pinned above, so
        // its code stays mapped. The others move to the loaded list in the same nodes, including
        // those whose class has no active handler.
        if (one != RI_OK) {
            RiDeallocate(node);
            RiPlugInDestroy(p);
            continue;
        }
        s->loaded = RiPlugInReferenceAppend(s->loaded, node);
    }
    // The archive plug-ins of the same folder, through the session manager.
    if (RiModuleIsInitialised(RI_MODULE_SESMAN, 0) == RI_OK) {
        char folder[4096];
        char **paths = nullptr;
        RtNat32 count = 0;
        if (RiPlugInFolderGet(folder, sizeof folder) == RI_OK &&
            plugListFolder(folder, RI_PLUGIN_ARCHIVE_SUFFIX, &paths, &count)) {
            RtStatus read = RI_OK;
            // Reading stops at the first file whose status counts as failed.
            for (RtNat32 i = 0; i < count && !RI_STATUS_FAILED(read); ++i) read = RiPlugInArchiveFileRead(paths[i]);
            plugFreeList(paths, count);
            st |= read;
        }
    }
    // The zero frees the nodes alone: by now the records are in the loaded list or destroyed.
    RiPlugInReferenceDestroy(found, 0);
    return st;
}

RtStatus RiPlugInDLLHandlerInitialise(RtPlugIn *plugin, RtFunc callBackGet, RtFunc callBackSet) {
    if (!plugin || plugin->type != RI_PLUGIN_TYPE_DLL) return RI_ERR_BAD_ARG;
    plugRunInitialise(plugin, callBackGet, callBackSet, RI_PLUGIN_DIAG_DLL_FAILED, RI_PLUGIN_DIAG_DLL_OK);
    // RI_OK is returned even when the export refused, so RiPlugInsLoad keeps the record and the
    // refusal shows only as a warning.
    return RI_OK;
}

// Runs the definition and then looks for its effect. A missing name or prototype is no error; the
// last step is taken only when both this prototype and "light studio" exist and the callback is
// registered.
RtStatus RiPlugInShaderDefine(RtFunc definition, RtNat32 shaderClass, const char *name) {
    if (!definition) return RI_ERR_BAD_ARG;
    reinterpret_cast<void (*)(void)>(definition)();
    if (!name || RiShaderPrototypeExists(shaderClass, name) != 1 ||
        RiShaderPrototypeExists(RI_SHADER_CLASS_INTERFACE, "light studio") != 1)
        return RI_OK;
    using TableAdd = RtStatus (*)(void *, RtNat32);
    auto add = reinterpret_cast<TableAdd>(RiCallBackGet(0x1704B0u));
    if (!add) return RI_OK;
    return add(RiShaderPrototypeFindFromName(shaderClass, name), 3);
}

} // extern "C"
