/*
 * ridbplg.h - the plug-in database module (module 158, "ridbplg"): the
 * handler of plug-in class 5 and four numeric settings that class-5
 * plug-ins read and change through RiControlGet and RiControlSet.
 */
#ifndef QUARN_RIDBPLG_H
#define QUARN_RIDBPLG_H

#include "quarn/riplugin.h"

RI_EXTERN_C_BEGIN

#define RI_MODULE_PLUGIN_DATABASE 158u

/* Settings (RtNat32) and their defaults. */
#define RI_CONTROL_DBPLG_SETTING_1 0x9E0001u /* default 1 */
#define RI_CONTROL_DBPLG_SETTING_2 0x9E0002u /* default 5 */
#define RI_CONTROL_DBPLG_SETTING_3 0x9E0003u /* default 1 */
#define RI_CONTROL_DBPLG_SETTING_4 0x9E0004u /* default 20 */

enum {
    RI_DBPLG_DIAG_INITIALISED = 1377, /* information: a class-5 plug-in initialised (name) */
    RI_DBPLG_DIAG_FAILED = 1378       /* warning: a class-5 plug-in failed to initialise (name) */
};

RI_API RtStatus RiEntryPlugInDatabase(RtNat32 query, RtData *answer);
/* The class-5 handler's initialise function. A plug-in whose own
 * initialisation fails is reported (1378) and refused, so that it is not
 * kept as loaded. */
RI_API RtStatus RiPlugInDatabaseHandlerInitialise(RtPlugIn *plugin, RtFunc callBackGet, RtFunc callBackSet);
/* The number of class-5 plug-ins the module keeps. */
RI_API RtNat32 RiPlugInDatabaseCount(void);

RI_EXTERN_C_END

#endif
