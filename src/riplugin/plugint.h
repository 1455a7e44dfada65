// plugint.h - the plug-in module's private state and the helpers its files
// share: records, handlers, the folder scan and interpreted plug-ins.
#ifndef QUARN_PLUGINT_H
#define QUARN_PLUGINT_H

#include "quarn/riplugin.h"
#include "quarn/rimemman.h"
#include "quarn/risystree.h"

struct RtPlugInState {
    RtBoolean enabled;          // control 0x940001
    char *folder;               // control 0x940002 (owned), null: the kit's plug-in folder
    RtFreeList *plugIns;        // free list 0x940001
    RtFreeList *handlers;       // free list 0x940002
    RtBinaryTree *handlerTree;  // handlers by class
    RtPlugInHandler *own[2];    // the class-3 and class-6 handlers made at start
    RtPlugInReference *loaded;  // the loaded plug-ins
    RtNat32 archiveTypeRegistered;
};

// The module's state; null while the module is not started.
RtPlugInState *plugState();

// Diagnostic helpers: severity word, number, then text / number arguments.
void plugDiagnose(RtStatus severity, RtInt32 number, const char *text);
void plugDiagnose2(RtStatus severity, RtInt32 number, RtNat32 a, RtNat32 b);
// The plug-in's name for a diagnostic, or `fallback`.
const char *plugName(const RtPlugIn *plugin, const char *fallback);

// Pins a plug-in's library in memory for the rest of the process: code
// whose initialise export ran may have handed out addresses (entries,
// stubs) that outlive the record.
void plugPinLibrary(RtPlugIn *plugin);
// Releases a library handle; 0 or 2.
RtStatus plugReleaseLibrary(void *library);
// An export of a plug-in's library, or null.
RtFunc plugLibrarySymbol(const RtPlugIn *plugin, const char *name);
// Runs a native plug-in's initialise export with the two callbacks and
// reports the outcome: `failed` as a warning when there is no library, no
// export or the export refuses, otherwise `succeeded` as information.
void plugRunInitialise(RtPlugIn *plugin, RtFunc callBackGet, RtFunc callBackSet, RtInt32 failed,
                       RtInt32 succeeded);

// The archive type of a shader prototype: the data of interpreted shader
// plug-ins in archives.
constexpr RtNat32 PLUG_TAG_SHADER_PROTOTYPE = 0x9B0001u;

// The destructor a shader prototype read from an archive plug-in file has
// while it is the record's own (interp.cpp): destroys it with the record
// unless the shader handler gave it to the prototype registry, which then
// holds it (the handler takes the destructor away).
RtStatus plugArchivedPrototypeDestroy(void *prototype);

// The by-name list registration (names.cpp).
RtStatus plugRegisterNames();

// The "PlugIn" archive type (archive.cpp): registers the type, and reads an
// archive plug-in file, handing its objects to their class handlers.
extern "C" RtStatus RiPlugInArchiveTypeRegister(void);
extern "C" RtStatus RiPlugInArchiveFileRead(const char *path);

// The folder scan of one suffix: regular files directly inside `folder`
// whose names end in `suffix`, sorted by name; the absolute paths.
bool plugListFolder(const char *folder, const char *suffix, char ***paths, RtNat32 *count);
void plugFreeList(char **paths, RtNat32 count);

#endif
