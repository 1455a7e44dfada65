/* test_plugin.c - a native plug-in for the plug-in module's tests, built as
 * several libraries that differ only in the attributes they answer (set by
 * compile definitions). Loading the library and calling its initialise
 * export each append a line to the file named by QUARN_PLUGIN_MARKER, so a
 * test sees which libraries were loaded, from where, and in what order. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quarn/riplugin.h"

#ifndef PLUGIN_CLASS
#define PLUGIN_CLASS 6
#endif
#ifndef PLUGIN_TYPE
#define PLUGIN_TYPE 2
#endif
#ifndef PLUGIN_VERSION
#define PLUGIN_VERSION 1
#endif
#ifndef PLUGIN_REQUIRED_VERSION
#define PLUGIN_REQUIRED_VERSION 0x07040300u
#endif
#ifndef PLUGIN_MASK
#define PLUGIN_MASK 0x1000000u
#endif
#ifndef PLUGIN_MULTITHREAD
#define PLUGIN_MULTITHREAD 0
#endif
#ifndef PLUGIN_INIT_STATUS
#define PLUGIN_INIT_STATUS 0
#endif
#ifndef PLUGIN_TAG
#define PLUGIN_TAG "plugin"
#endif

static void mark(const char *what) {
    const char *file = getenv("QUARN_PLUGIN_MARKER");
    if (!file) return;
    FILE *f = fopen(file, "a");
    if (!f) return;
    fprintf(f, "%s %s\n", what, PLUGIN_TAG);
    fclose(f);
}

__attribute__((constructor)) static void loaded(void) { mark("load"); }

__attribute__((visibility("default"))) RtStatus RiPlugInDLLQuery(RtPlugIn *plugin, const char *key, RtNat32 unused,
                                                                   RtData *value) {
    (void)plugin;
    (void)unused;
    memset(value, 0, sizeof *value);
    if (strcmp(key, "SMD:floating point precision") == 0) value->type = RI_TYPE_NAT32, value->u.n32 = 8;
    else if (strcmp(key, "SMD:multithread support") == 0) value->type = RI_TYPE_BOOLEAN, value->u.n32 = PLUGIN_MULTITHREAD;
    else if (strcmp(key, "SMD:class") == 0) value->type = RI_TYPE_ENUM, value->u.n32 = PLUGIN_CLASS;
    else if (strcmp(key, "SMD:type") == 0) value->type = RI_TYPE_ENUM, value->u.n32 = PLUGIN_TYPE;
    else if (strcmp(key, "SMD:version") == 0) value->type = RI_TYPE_ENUM, value->u.n32 = PLUGIN_VERSION;
    else if (strcmp(key, "SMD:required version") == 0) value->type = RI_TYPE_ENUM, value->u.n32 = PLUGIN_REQUIRED_VERSION;
    else if (strcmp(key, "SMD:SMA enabled level") == 0) value->type = RI_TYPE_BITFIELD, value->u.n32 = PLUGIN_MASK;
    else if (strcmp(key, "SMD:destructor") == 0) value->type = RI_TYPE_FUNC;
    else return 0x20000102u;
    return 0;
}

__attribute__((visibility("default"))) RtStatus RiPlugInDLLInitialise(RtPlugIn *plugin, RtFunc callBackGet,
                                                                        RtFunc callBackSet) {
    (void)plugin;
    (void)callBackSet;
    /* Reads a plug-in database setting through the callback-get function. */
    typedef RtFunc (*Get)(RtControlId);
    typedef RtStatus (*ControlGet)(RtControlId, RtData *);
    ControlGet controlGet = (ControlGet)((Get)callBackGet)(0x104BFu);
    RtData setting;
    memset(&setting, 0, sizeof setting);
    if (controlGet && PLUGIN_CLASS == 5 && controlGet(0x9E0004u, &setting) == 0) {
        char line[64];
        snprintf(line, sizeof line, "setting %u", setting.u.n32);
        mark(line);
    }
    mark("init");
    return PLUGIN_INIT_STATUS;
}

/* A function whose address outlives the record once the library is pinned. */
__attribute__((visibility("default"))) int PlugInTestAnswer(void) { return 42; }
