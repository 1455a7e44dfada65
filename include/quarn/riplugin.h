/*
 * riplugin.h - the plug-in module (module 148, "riplugin"): plug-in records
 * and their keyed attributes, per-class handlers, the scan of the plug-in
 * folder for native plug-ins (".so" files), their validation and loading at
 * the session manager's start, and interpreted plug-ins: shader prototypes
 * whose entries are bytecode programs, run through RiRunTimeInterpCallFunction.
 *
 * Native plug-ins come from one folder only: the one set in control
 * 0x940002 (the session manager sets the kit folder + "/plugins"), or, while
 * that is unset, the kit's plug-in folder found from the executable's path.
 * The folder must be absolute; only regular files directly inside it are
 * looked at, in name order, and each is opened by its absolute path.
 */
#ifndef QUARN_RIPLUGIN_H
#define QUARN_RIPLUGIN_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

/* ---- Ids -------------------------------------------------------------------------- */

#define RI_CONTROL_PLUGIN_ENABLED 0x940001u /* RtBoolean, default 1 */
#define RI_CONTROL_PLUGIN_FOLDER 0x940002u  /* RtString, default: the kit's plug-in folder */

#define RI_CALLBACK_PLUGIN_INITIALISE 0x940001u
#define RI_CALLBACK_PLUGIN_TERMINATE 0x940002u
#define RI_CALLBACK_PLUGIN_SET_ARG 0x940003u
#define RI_CALLBACK_PLUGIN_GET_ARG 0x940004u
#define RI_CALLBACK_PLUGINS_FIND 0x940005u
#define RI_CALLBACK_PLUGINS_VALIDATE 0x940006u
#define RI_CALLBACK_PLUGIN_CREATE 0x940007u
#define RI_CALLBACK_PLUGIN_DESTROY 0x940008u
#define RI_CALLBACK_PLUGINS_LOAD 0x940009u
#define RI_CALLBACK_PLUGIN_SHADER_DEFINE 0x94000Au
#define RI_CALLBACK_SMA_ENABLED_LEVEL 0x94000Bu

/* The archive object type "PlugIn". */
#define RI_SMA_TAG_PLUGIN 0x940001u

/* Plug-in types and the module's own classes. */
#define RI_PLUGIN_TYPE_DLL 2u
#define RI_PLUGIN_TYPE_INTERPRETED 3u
#define RI_PLUGIN_CLASS_SHADER 3u
#define RI_PLUGIN_CLASS_DATABASE 5u
#define RI_PLUGIN_CLASS_DLL 6u
#define RI_PLUGIN_CLASS_ANY 255u

/* The kernel version plug-ins are checked against, and the one mask bit
 * every kernel has. */
#define RI_PLUGIN_KERNEL_VERSION 0x07040300u
#define RI_PLUGIN_BASE_MASK 0x1000000u

/* The file name ending of native plug-ins and of archive plug-ins. */
#define RI_PLUGIN_NATIVE_SUFFIX ".so"
#define RI_PLUGIN_ARCHIVE_SUFFIX ".sma"
/* The plug-in folder inside the kit folder. */
#define RI_PLUGIN_KIT_SUBFOLDER "plugins"

/* Exports of a native plug-in. */
#define RI_PLUGIN_EXPORT_QUERY "RiPlugInDLLQuery"
#define RI_PLUGIN_EXPORT_INITIALISE "RiPlugInDLLInitialise"

/* Diagnostics of module 148. */
enum {
    RI_PLUGIN_DIAG_SCAN = 1381,          /* information: folder scanned (folder) */
    RI_PLUGIN_DIAG_KIND = 1357,          /* warning: precision/threading differs (file, kind, kernel kind) */
    RI_PLUGIN_DIAG_REFUSED = 1343,       /* warning: refused or failed (name) */
    RI_PLUGIN_DIAG_MASK = 1344,          /* warning: mask not met (required, kernel) */
    RI_PLUGIN_DIAG_VERSION = 1345,       /* warning: version too high (required, current) */
    RI_PLUGIN_DIAG_HANDLER_SET = 1335,   /* warning: handler refused (class) */
    RI_PLUGIN_DIAG_HANDLER_REMOVE = 1336,/* warning: handler not removed (class) */
    RI_PLUGIN_DIAG_NO_HANDLER = 1337,    /* warning: no handler to enable (class) */
    RI_PLUGIN_DIAG_DLL_OK = 1387,        /* information: class-6 plug-in initialised (name) */
    RI_PLUGIN_DIAG_DLL_FAILED = 1388,    /* warning: class-6 plug-in failed (name) */
    RI_PLUGIN_DIAG_SHADER_OK = 1342,     /* class-3 plug-in initialised, added or merged (name) */
    RI_PLUGIN_DIAG_KEPT = 1346,          /* warning: the user agreed to keep it (name) */
    RI_PLUGIN_DIAG_NOT_NEWER = 1364,     /* debug: registered prototype not older (archived, registered) */
    RI_PLUGIN_DIAG_NO_SAVE = 1366,       /* debug: no session manager, or the file exists (name) */
    RI_PLUGIN_DIAG_SAVE_FAILED = 1389,   /* information: the archive was not saved (name, path) */
    RI_PLUGIN_DIAG_OFFER_FAILED = 1390   /* warning: offering or saving failed (name) */
};

/* Message asking whether to keep a plug-in in the plug-in folder. */
#define RI_PLUGIN_MESSAGE_KEEP 130

/* ---- Records -------------------------------------------------------------------------- */

/* The destructor of a plug-in's data. */
typedef RtStatus (*RtPlugInDestructor)(void *data);

/* One plug-in; a new record is all zero. A native plug-in's query export
 * receives this record and may fill it itself. */
typedef struct RtPlugIn {
    RtEnum pluginClass;
    RtEnum type;
    char *name; /* the file name without its folder (owned); null for archive plug-ins */
    RtVersion version;
    RtVersion requiredVersion;
    RtBitfield requiredMask;
    RtFunc destructor; /* RtPlugInDestructor, called with data when the last use ends */
    void *data;
    RtNat32 archiveTag;
    RtBoolean multithread;
    RtNat32 precision;
    void *library;      /* the loaded library, or null */
    void *heldArchive;  /* an archive handle the record keeps, or null */
    RtNat32 useCount;   /* holders beyond the first */
} RtPlugIn;

/* A handler's initialise function: (plug-in, RiCallBackGet, RiCallBackSet). */
typedef RtStatus (*RtPlugInInitialiseFunc)(RtPlugIn *plugin, RtFunc callBackGet, RtFunc callBackSet);
/* A native plug-in's query export: answers one attribute. */
typedef RtStatus (*RtPlugInQueryFunc)(RtPlugIn *plugin, const char *key, RtNat32 unused, RtData *value);

typedef struct RtPlugInHandler {
    RtNat32 handlerClass; /* 255: may be registered under any class */
    RtNat32 enabled;
    RtVersion version;
    RtVersion requiredVersion;
    RtBitfield requiredMask;
    RtFunc initialise; /* RtPlugInInitialiseFunc */
    RtFunc destructor;
    void *data;
    RtNat32 precision;
    RtBoolean multithread;
    RtNat32 archiveTag; /* 0xFFFFFFFF: none */
} RtPlugInHandler;

/* A list of plug-ins: a ring of nodes named by its last node. */
typedef struct RtPlugInReference {
    struct RtPlugInReference *next;
    RtPlugIn *plugin;
} RtPlugInReference;

/* ---- Module ---------------------------------------------------------------------------- */

RI_API RtStatus RiEntryPlugIn(RtNat32 query, RtData *answer);

/* ---- Records and attributes --------------------------------------------------------------- */

RI_API RtPlugIn *RiPlugInCreate(void);
/* Drops one use; the last one calls the destructor, releases the library
 * (kept mapped once its initialise export ran), the held archive object and
 * the name, and frees the record. 0x20000012 for null. */
RI_API RtStatus RiPlugInDestroy(RtPlugIn *plugin);
RI_API RtStatus RiPlugInAddReference(RtPlugIn *plugin);
/* Keys "SMD:..." of the plug-in table; 0x20000012 for a missing argument,
 * 0x20000102 for a key not in the table (or not settable). */
RI_API RtStatus RiPlugInSetArg(RtPlugIn *plugin, const char *key, RtNat32 unused, const RtData *value);
RI_API RtStatus RiPlugInGetArg(RtPlugIn *plugin, const char *key, RtNat32 unused, RtData *out);

RI_API RtPlugInHandler *RiPlugInHandlerCreate(void);
RI_API RtStatus RiPlugInHandlerDestroy(RtPlugInHandler *handler);
RI_API RtStatus RiPlugInHandlerSetArg(RtPlugInHandler *handler, const char *key, const RtData *value);
RI_API RtStatus RiPlugInHandlerGetArg(RtPlugInHandler *handler, const char *key, RtData *out);
/* Registers a handler under a class, or with null removes the class's one. */
RI_API RtStatus RiPlugInHandlerSet(RtPlugInHandler *handler, RtNat32 pluginClass);
RI_API RtPlugInHandler *RiPlugInHandlerGet(RtNat32 pluginClass);
RI_API RtStatus RiPlugInClassEnable(RtNat32 pluginClass, RtBoolean enabled);

RI_API RtStatus RiPlugInInitialise(RtPlugIn *plugin, RtFunc callBackGet, RtFunc callBackSet);
RI_API RtStatus RiPlugInTerminate(RtPlugIn *plugin);
RI_API RtBitfield RiSMAEnabledLevel(void);

/* ---- Lists ------------------------------------------------------------------------------ */

RI_API RtPlugInReference *RiPlugInReferenceCreate(RtPlugIn *plugin);
/* Joins two lists; answers the joined list. */
RI_API RtPlugInReference *RiPlugInReferenceAppend(RtPlugInReference *list, RtPlugInReference *node);
/* Detaches the first node into *node; answers the rest (null when empty). */
RI_API RtPlugInReference *RiPlugInReferenceRemove(RtPlugInReference *list, RtPlugInReference **node);
/* Frees the list; with destroyPlugIns non-zero each plug-in is destroyed. */
RI_API RtStatus RiPlugInReferenceDestroy(RtPlugInReference *list, RtInt32 destroyPlugIns);
RI_API RtNat32 RiPlugInReferenceCount(const RtPlugInReference *list);

/* ---- Folder scan, validation and loading --------------------------------------------------- */

RI_API RtPlugInReference *RiPlugInsFind(void);
RI_API RtPlugInReference *RiPlugInsValidate(RtPlugInReference *list);
RI_API RtStatus RiPlugInsLoad(void);
/* The loaded plug-ins (owned by the module). */
RI_API RtPlugInReference *RiPlugInsLoaded(void);
/* The folder scanned: the control's value or the kit's plug-in folder;
 * copied into buffer. 0, or 0x20000012 when it cannot be made. */
RI_API RtStatus RiPlugInFolderGet(char *buffer, RtNat32 size);

RI_API RtStatus RiPlugInShaderDefine(RtFunc definition, RtNat32 shaderClass, const char *name);

/* ---- Interpreted plug-ins --------------------------------------------------------------------- */

/* Operations 0 to 12 of an interpreted shader entry; see the module docs. */
RI_API RtStatus RiRunTimeInterpCallFunction(void *code, RtNat32 operation, RtData *args, RtData *results);
RI_API RtStatus RiPlugInShaderHandlerInitialise(RtPlugIn *plugin, RtFunc callBackGet, RtFunc callBackSet);
RI_API RtStatus RiPlugInDLLHandlerInitialise(RtPlugIn *plugin, RtFunc callBackGet, RtFunc callBackSet);
RI_API RtStatus RiPlugInPrototypeAdd(void *prototype, RtPlugIn *plugin);
RI_API RtStatus RiPlugInPrototypeMerge(void *prototype, RtPlugIn *plugin);
RI_API RtStatus RiPlugInArchiveSave(void *prototype, RtPlugIn *plugin, RtInt32 *reply);

RI_EXTERN_C_END

#endif
