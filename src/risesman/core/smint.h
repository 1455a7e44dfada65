// The session manager's single state record and the pieces of it that every
// part of the module reaches: the global state pointer, the trace sink and
// the area step protocol of the module's start, update, purge and terminate.
#ifndef QUARN_SMINT_H
#define QUARN_SMINT_H

#include <stdarg.h>
#include <stdio.h>

#include "quarn/rimemman.h"
#include "quarn/risesman.h"
#include "quarn/risyshash.h"
#include "risesman/scene/smarch.h"
#include "risesman/scene/smback.h"
#include "risesman/core/smcat.h"
#include "risesman/appearance/smdecal.h"
#include "risesman/tree/smdirs.h"
#include "risesman/scene/smkinds.h"
#include "risesman/views/smsvmouse.h"
#include "risesman/views/smsvtable.h"
#include "risesman/views/smsvstate.h"
#include "risesman/views/smsvbracket.h"
#include "risesman/views/smsvthumb.h"
#include "risesman/scene/smlight.h"
#include "risesman/tree/smentity.h"
#include "risesman/tree/smiostate.h"
#include "risesman/core/smfiles.h"
#include "risesman/core/smgate.h"
#include "risesman/tree/smmask.h"
#include "risesman/appearance/smmat.h"
#include "risesman/core/smnotify.h"
#include "risesman/appearance/smorient.h"
#include "risesman/scene/smprim.h"
#include "risesman/core/smqueue.h"
#include "risesman/scene/smrad.h"
#include "risesman/appearance/smrstyle.h"
#include "risesman/scene/smscene.h"
#include "risesman/appearance/smshdes.h"
#include "risesman/appearance/smshade.h"
#include "risesman/core/smstr.h"
#include "risesman/appearance/smtexsp.h"
#include "risesman/core/smuserdata.h"
#include "risesman/core/smusers.h"

// The session manager's own functions are visible to the tests.
#pragma GCC visibility push(default)

// Application area: the module-wide words that belong to no sub-module.
struct RtSmApplicationArea {
    char *baseDirectory;   // duplicate of control 0x170007's text, current encoding; null until set
    RtNat32 shaderDataVersion; // 0x07040300
    RtNat32 optionFlags;       // control 0x170008
    RtNat32 accessFlags;       // flag word of the access checks (bits 0-8, 0x200)
    RtNat32 defaultOwner;
    RtEntity *preDefinedArchive; // the library of ready-made entities; null until built or opened
    RtNat32 startFlags;          // RiSessionManagerInitialise's start-up flags
    // Factors of shader arguments flagged as scales (the second one is
    // selected by option 0x20 of the by-index set and query).
    RtDouble scaleFactors[2] = {1.0, 1.0};
};

struct RtSessionManagerState {
    RtSmApplicationArea application;
    // Sessions area: the global device callbacks (controls 0x170009, 0x17000A).
    RtFunc deviceCreate;
    RtFunc deviceDestroy;
    RtSmNotifyState notify;     // notification and progress
    RtNat32 interactionFlags;   // control 0x170032 (mouse-action area)
    RtNat32 primitiveTablesWord; // control 0x17000B's get answer (primitive-entity area), 1
    RtSmMaskState masks;
    RtSmEntityTreeState tree;
    RtSmUsersState users;
    RtSmUserDataState userData;
    RtSmOrientationState orientation; // placement records: default size and view vectors
    RtSmDirectoryState directories; // directory contents pool and class, read-state word
    RtSmReferenceState references;  // reference record pool, class and live records
    RtSmEntityIOState entityIO;     // entity reading and writing
    RtSmKindsState kinds;           // schemes, view configurations, plug-ins
    RtSmArchiveState archives;      // archive entities and the open-archive list
    RtSmPrimitiveState prims;       // simple shapes, primitive entities and primitive links
    RtSmLightsState lights;         // light primitives, light studios and lights
    RtSmBackgroundState backgrounds; // foregrounds and backgrounds
    RtSmRadiosityArea radiosity;     // radiosity references, controls and solution states
    RtSmSceneKindsState scenes;     // scenes and sceneries, environments, remote objects
    RtEntity *defaultLightStudio;   // made by the light studios' defaults; scenes copy it
    RtSmTextureSpaceState textureSpaces; // texture-space entities, default shader, layout cache
    RtSmDecalState decals;          // decal entities, selector shaders, decal material base
    RtSmMaterialState materials;    // material and shader entities, templates, icon scenes
    RtGStringState strings;
    RtSmFilesState files;       // application record: text reader, path lists
    RtSmCatalogueState catalogues;
    RtRenderQueue renderQueue;
    RtSmShaderDescState shaderDescs; // shader descriptions: pools and the pending attach
    ShaderTable shaderTable; // the shader table area; its first pool marks it initialised
    RtSmRenderStyleState renderStyles; // render-style entities: pool and class
    RtSmSessionViewState sessionViews; // session-view entities: pool, class, image and null drivers
    ViewRenderState viewRender;        // the view being updated and the hooks into optional modules
    MouseActionTable mouseActions;     // the built-in mouse actions of session views
    RtSmSessionViewTable sessionViewTable; // slot numbers of scene-part types and the shared default holder
    ThumbnailState thumbnails;         // thumbnail scenes of materials, light studios and render styles
    // Session views: the record of the radiosity solution that runs (null
    // when none) and the number of solutions stopped.
    struct RtSessionRadiosity *radiosityRunning;
    RtNat32 radiosityStops;
    // Module words.
    RtNat32 started;
    RtNat32 initialised;
    RtNat32 phaseGuard;
    RtFreeList *callRecordPool; // free list 0x170003
    RtHashTable *callRecords;   // 211 buckets keyed by API id
};

#define SM_GUARD_STARTING 0x1000000u
#define SM_GUARD_UPDATING 0x2000000u
#define SM_GUARD_PURGING 0x4000000u
#define SM_GUARD_TERMINATING 0x8000000u

// The state record; null while the module is not started.
extern RtSessionManagerState *smState;

// The trace and debug sink: prints nothing in this system.
void smTrace(const char *format, ...) __attribute__((format(printf, 1, 2)));

#pragma GCC visibility pop

#endif
