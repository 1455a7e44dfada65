// The session manager as a kernel module: its query function, controls and
// callbacks, the state record with its areas and the fixed order in which
// the areas are initialised, given their defaults, purged and terminated,
// and RiSessionManagerInitialise's start of the session manager proper.

#include <stdio.h>
#include <string.h>

#include <new>

#include "quarn/risystem.h"
#include "risystem/modentry.h"
#include "risesman/tree/smdirs.h"
#include "risesman/appearance/smbuiltin.h"
#include "risesman/core/smint.h"
#include "risesman/core/smsessions.h"
#include "risesman/views/smsview.h"
#include "risesman/core/smusers.h"
#include "risesman/appearance/smshade.h"
#include "quarn/riplugin.h"
#include "risesman/core/smpredefined.h"
#include "quarn/rivm.h"
#include "risesman/scene/smprim.h"

// The one state record of the module. stateCreate sets it and stateDestroy puts it back to null,
// so null means that the module is not started or has been terminated. Code that needs the record
// tests for this first.
RtSessionManagerState *smState;

// Discards its arguments and prints nothing. Callers such as reportRefusal still format their text
// before they get here.
void smTrace(const char *, ...) {}

namespace {

// This and the next three are the modules moduleStart insists on. The two ray modules only decide
// which command moduleExecute runs, and the plug-in module decides whether setBaseDirectory passes
// the plug-in folder on.
constexpr RtNat32 MODULE_VIEWS = 9;
constexpr RtNat32 MODULE_JPEG = 79;
constexpr RtNat32 MODULE_DATA_OBJECTS = 112;
constexpr RtNat32 MODULE_ARCHIVE = 150;
constexpr RtNat32 MODULE_RAY_CORE = 136;
constexpr RtNat32 MODULE_RAY_FULL = 137;
constexpr RtNat32 MODULE_PLUGIN = 148;
constexpr RtControlId CONTROL_PLUGIN_FOLDER = 0x940002u;
// Put into the application area by stateReset and readable through control 0x170004, which cannot
// be set.
constexpr RtNat32 SHADER_DATA_VERSION = 0x07040300u;
// Bits 0 to 6, 8 and 17. This is only the value after a reset; control 0x170001 replaces the whole
// word.
constexpr RtNat32 DEFAULT_ENTITY_FLAGS = 0x2017Fu;
// The same id has to begin and end the start-up progress in RiSessionManagerInitialiseBody.
constexpr RtNat32 PROGRESS_START = 0x170100u;
constexpr const char *BUILD_TAG = "quarn-7.41.25-linux-x86_64";
constexpr RtNat32 BUILD_TIME = 0x4017D806u;

// ---- Area steps -----------------------------------------------------------------

using Step = RtStatus (*)(RtSessionManagerState *);

// One row of the area table. The loops call initialise, purge and terminate without a null test,
// so a row must fill all three, if need be with a check or a step that just returns RI_OK. Only
// defaults may be null, and moduleUpdate skips it then.
struct AreaSteps {
    const char *name;
    // A row lists its steps in this order, with defaults last. All have the same type, so two
    // swapped steps would still compile.
    Step initialise, purge, terminate, defaults;
    bool (*ready)(const RtSessionManagerState *); // the area's word is set
};

// A check step: 0 when the area's word is set, 0x20000012 when it is not.
RtStatus check(bool initialised) { return initialised ? RI_OK : RI_ERR_BAD_ARG; }

// The adapters from here on give the area functions the common Step signature by picking the
// area's member out of the state record. A step returns the area's own status, which the loops
// test to decide whether to go on.
RtStatus queueInit(RtSessionManagerState *s) { return RiRenderQueueInitialise(&s->renderQueue); }
// Stands in the purge column: a purge leaves the queue alone and fails only when its main thread
// word is not set.
RtStatus queueCheck(RtSessionManagerState *s) { return check(s->renderQueue.mainThread != 0); }
RtStatus queueTerm(RtSessionManagerState *s) { return RiRenderQueueTerminate(&s->renderQueue); }
RtStatus progressInit(RtSessionManagerState *s) { return RiSesmanProgressInitialise(&s->notify); }
RtStatus progressPurge(RtSessionManagerState *s) { return RiSesmanProgressPurge(&s->notify); }
RtStatus progressTerm(RtSessionManagerState *s) { return RiSesmanProgressTerminate(&s->notify); }
RtStatus stringInit(RtSessionManagerState *s) { return RiGStringInitialise(&s->strings); }
RtStatus stringCheck(RtSessionManagerState *s) { return RiGStringCheckStarted(&s->strings); }
RtStatus stringTerm(RtSessionManagerState *s) { return RiGStringTerminate(&s->strings); }
RtStatus catInit(RtSessionManagerState *s) { return RiMessageCataloguesInitialise(&s->catalogues); }
RtStatus catPurge(RtSessionManagerState *s) { return RiMessageCataloguesPurge(&s->catalogues); }
RtStatus catTerm(RtSessionManagerState *s) { return RiMessageCataloguesTerminate(&s->catalogues); }
RtStatus appInit(RtSessionManagerState *s) { return RiApplicationInitialise(&s->files); }
RtStatus appCheck(RtSessionManagerState *s) { return RiApplicationCheckStarted(&s->files); }
RtStatus appTerm(RtSessionManagerState *s) { return RiApplicationTerminate(&s->files); }
RtStatus userDataInit(RtSessionManagerState *s) { return RiUserDataInitialise(&s->userData); }
RtStatus userDataCheck(RtSessionManagerState *s) { return RiUserDataCheckStarted(&s->userData); }
RtStatus userDataTerm(RtSessionManagerState *s) { return RiUserDataTerminate(&s->userData); }
RtStatus usersInit(RtSessionManagerState *s) { return RiApplicationUsersInitialise(&s->users); }
RtStatus usersCheck(RtSessionManagerState *s) { return RiApplicationUsersCheckStarted(&s->users); }
RtStatus usersTerm(RtSessionManagerState *s) { return RiApplicationUsersTerminate(&s->users); }
RtStatus treeInit(RtSessionManagerState *s) { return RiEntityTreeInitialise(&s->tree); }
RtStatus treePurge(RtSessionManagerState *s) { return RiEntityTreePurge(&s->tree); }
RtStatus treeTerm(RtSessionManagerState *s) { return RiEntityTreeTerminate(&s->tree); }
RtStatus treeDefaults(RtSessionManagerState *s) { return RiEntityTreeCreateDefaults(&s->tree); }
RtStatus maskInit(RtSessionManagerState *s) { return RiEntityMaskInitialise(&s->masks); }
RtStatus maskPurge(RtSessionManagerState *s) { return RiEntityMaskPurge(&s->masks); }
RtStatus maskTerm(RtSessionManagerState *s) { return RiEntityMaskTerminate(&s->masks); }
RtStatus dirInit(RtSessionManagerState *s) { return RiDirectoryEntityInitialise(&s->directories); }
RtStatus dirPurge(RtSessionManagerState *s) { return RiDirectoryEntityPurge(&s->directories); }
// Stands in the terminate column of the directories, so their row ends with a check instead of a
// teardown. A failure here stops moduleTerminate like that of any other row.
RtStatus dirCheck(RtSessionManagerState *s) { return RiDirectoryEntityCheck(&s->directories); }
RtStatus refInit(RtSessionManagerState *s) { return RiReferenceEntityInitialise(&s->references); }
RtStatus refPurge(RtSessionManagerState *s) { return RiReferenceEntityPurge(&s->references); }
RtStatus refTerm(RtSessionManagerState *s) { return RiReferenceEntityTerminate(&s->references); }
// The session area is the global smSessionArea and not a member of the state record, so the three
// session steps ignore their argument. stateReset has to clear it through smSessionAreaReset for
// the same reason.
RtStatus sessionInit(RtSessionManagerState *) {
    RtStatus s = RiSessionEntityInitialise(&smSessionArea);
    // The public functions are registered only once the area is up, so a failed start does not
    // publish functions that work on it. The failure goes back to moduleStart, which stops there
    // if the failed bit is set.
    if (s == RI_OK) {
        smSessionsRegisterPublicFunctions();
        smSessionViewsRegisterPublicFunctions();
    }
    return s;
}
RtStatus sessionPurge(RtSessionManagerState *) { return RiSessionEntityPurge(&smSessionArea); }
RtStatus sessionTerm(RtSessionManagerState *) { return RiSessionEntityTerminate(&smSessionArea); }
RtStatus shaderDescInit(RtSessionManagerState *s) { return RiShaderDescInitialise(&s->shaderDescs); }
RtStatus shaderDescReset(RtSessionManagerState *s) { return RiShaderDescReset(&s->shaderDescs); }
RtStatus shaderDescTerm(RtSessionManagerState *s) { return RiShaderDescTerminate(&s->shaderDescs); }
// Schemes, view configurations and plug-ins share the member kinds but have a row each, so they
// start and end separately. stateReset clears the three together.
RtStatus schemeInit(RtSessionManagerState *s) { return RiSchemeEntityInitialise(&s->kinds.schemes); }
RtStatus schemePurge(RtSessionManagerState *s) { return RiSchemeEntityPurge(&s->kinds.schemes); }
RtStatus schemeTerm(RtSessionManagerState *s) { return RiSchemeEntityTerminate(&s->kinds.schemes); }
RtStatus backgroundInit(RtSessionManagerState *s) { return RiForegroundBackgroundEntityInitialise(&s->backgrounds); }
RtStatus backgroundPurge(RtSessionManagerState *s) { return RiForegroundBackgroundEntityPurge(&s->backgrounds); }
RtStatus backgroundTerm(RtSessionManagerState *s) { return RiForegroundBackgroundEntityTerminate(&s->backgrounds); }
RtStatus radiosityInit(RtSessionManagerState *s) { return RiRadiosityEntityInitialise(&s->radiosity); }
RtStatus radiosityPurge(RtSessionManagerState *s) { return RiRadiosityEntityPurge(&s->radiosity); }
RtStatus radiosityTerm(RtSessionManagerState *s) { return RiRadiosityEntityTerminate(&s->radiosity); }
RtStatus radiosityDefaults(RtSessionManagerState *s) { return RiRadiosityEntityCreateDefaults(&s->radiosity); }
RtStatus viewEntityInit(RtSessionManagerState *s) { return RiViewEntityInitialise(&s->kinds.views); }
RtStatus viewEntityPurge(RtSessionManagerState *s) { return RiViewEntityPurge(&s->kinds.views); }
RtStatus viewEntityTerm(RtSessionManagerState *s) { return RiViewEntityTerminate(&s->kinds.views); }
RtStatus plugInInit(RtSessionManagerState *s) { return RiPlugInEntityInitialise(&s->kinds.plugIns); }
RtStatus plugInPurge(RtSessionManagerState *s) { return RiPlugInEntityPurge(&s->kinds.plugIns); }
RtStatus plugInTerm(RtSessionManagerState *s) { return RiPlugInEntityTerminate(&s->kinds.plugIns); }
RtStatus orientInit(RtSessionManagerState *s) { return RiOrientationInitialise(&s->orientation); }
RtStatus orientReset(RtSessionManagerState *s) { return RiOrientationReset(&s->orientation); }
RtStatus orientTerm(RtSessionManagerState *s) { return RiOrientationTerminate(&s->orientation); }
RtStatus shaderTableInit(RtSessionManagerState *s) { return RiShaderTableInitialise(&s->shaderTable); }
// Nothing is purged here, but modulePurge calls this column for each row without a null test, so
// the step must exist.
RtStatus shaderTablePurge(RtSessionManagerState *) { return RI_OK; }
RtStatus shaderTableTerm(RtSessionManagerState *s) { return RiShaderTableTerminate(&s->shaderTable); }
RtStatus shaderTableDefaults(RtSessionManagerState *s) { return RiShaderTableCreateDefaults(&s->shaderTable); }
RtStatus svTableInit(RtSessionManagerState *s) { return RiSessionViewTableInitialise(&s->sessionViewTable); }
// Used for purge and for defaults: both only confirm that the counter is set. A zero counter would
// therefore also make moduleUpdate stop at this row.
RtStatus svTableCheck(RtSessionManagerState *s) { return check(s->sessionViewTable.counter != 0); }
RtStatus svTableTerm(RtSessionManagerState *s) { return RiSessionViewTableTerminate(&s->sessionViewTable); }
RtStatus sviewInit(RtSessionManagerState *s) { return RiSessionViewEntityInitialise(&s->sessionViews); }
RtStatus sviewPurge(RtSessionManagerState *s) { return RiSessionViewEntityPurge(&s->sessionViews); }
RtStatus sviewTerm(RtSessionManagerState *s) { return RiSessionViewEntityTerminate(&s->sessionViews); }
RtStatus viewRenderInit(RtSessionManagerState *s) { return RiViewRenderStateInitialise(&s->viewRender); }
RtStatus viewRenderReset(RtSessionManagerState *s) { return RiViewRenderStateReset(&s->viewRender); }
RtStatus viewRenderTerm(RtSessionManagerState *s) { return RiViewRenderStateTerminate(&s->viewRender); }
RtStatus viewRenderDefaults(RtSessionManagerState *s) { return RiViewRenderStateCreateDefaults(&s->viewRender); }
RtStatus mouseInit(RtSessionManagerState *s) { return RiMouseActionInitialise(&s->mouseActions); }
RtStatus mouseReset(RtSessionManagerState *s) { return RiMouseActionReset(&s->mouseActions); }
RtStatus mouseTerm(RtSessionManagerState *s) { return RiMouseActionTerminate(&s->mouseActions); }
RtStatus mouseDefaults(RtSessionManagerState *s) { return RiMouseActionCreateDefaults(&s->mouseActions); }
RtStatus thumbInit(RtSessionManagerState *s) { return RiThumbnailInitialise(&s->thumbnails); }
RtStatus thumbReset(RtSessionManagerState *s) { return RiThumbnailReset(&s->thumbnails); }
RtStatus thumbTerm(RtSessionManagerState *s) { return RiThumbnailTerminate(&s->thumbnails); }
RtStatus thumbDefaults(RtSessionManagerState *s) { return RiThumbnailCreateDefaults(&s->thumbnails); }
RtStatus sceneInit(RtSessionManagerState *s) { return RiSceneEntityInitialise(&s->scenes.scenes); }
RtStatus scenePurge(RtSessionManagerState *s) { return RiSceneEntityPurge(&s->scenes.scenes); }
RtStatus sceneTerm(RtSessionManagerState *s) { return RiSceneEntityTerminate(&s->scenes.scenes); }
RtStatus sceneDefaults(RtSessionManagerState *s) { return RiSceneEntityCreateDefaults(&s->scenes.scenes); }
RtStatus envInit(RtSessionManagerState *s) { return RiEnvironmentEntityInitialise(&s->scenes.environments); }
RtStatus envPurge(RtSessionManagerState *s) { return RiEnvironmentEntityPurge(&s->scenes.environments); }
RtStatus envTerm(RtSessionManagerState *s) { return RiEnvironmentEntityTerminate(&s->scenes.environments); }
RtStatus rpcInit(RtSessionManagerState *s) { return RiRPCObjectEntityInitialise(&s->scenes.rpcObjects); }
RtStatus rpcPurge(RtSessionManagerState *s) { return RiRPCObjectEntityPurge(&s->scenes.rpcObjects); }
RtStatus rpcTerm(RtSessionManagerState *s) { return RiRPCObjectEntityTerminate(&s->scenes.rpcObjects); }
RtStatus rpcDefaults(RtSessionManagerState *s) { return RiRPCObjectEntityCreateDefaults(&s->scenes.rpcObjects); }
RtStatus archiveInit(RtSessionManagerState *s) { return RiArchiveEntityInitialise(&s->archives); }
RtStatus archivePurge(RtSessionManagerState *s) { return RiArchiveEntityPurge(&s->archives); }
RtStatus archiveTerm(RtSessionManagerState *s) { return RiArchiveEntityTerminate(&s->archives); }
// The simple shapes lie inside prims, the structure that primInit later receives as a whole. Their
// row comes before the primitive entities, so they start earlier and end later. Their ready test
// is also the reverse of most: state 0 means started, so an area that is not started must hold
// another value.
RtStatus shapesInit(RtSessionManagerState *s) { return RiSimpleShapeInitialise(&s->prims.shapes); }
RtStatus shapesReset(RtSessionManagerState *s) { return RiSimpleShapeReset(&s->prims.shapes); }
RtStatus shapesTerm(RtSessionManagerState *s) { return RiSimpleShapeTerminate(&s->prims.shapes); }
RtStatus primInit(RtSessionManagerState *s) { return RiPrimitiveEntityInitialise(&s->prims); }
RtStatus primPurge(RtSessionManagerState *s) { return RiPrimitiveEntityPurge(&s->prims); }
RtStatus primTerm(RtSessionManagerState *s) { return RiPrimitiveEntityTerminate(&s->prims); }
RtStatus primDefaults(RtSessionManagerState *s) { return RiPrimitiveEntityCreateDefaults(&s->prims); }
RtStatus lightPrimInit(RtSessionManagerState *s) { return RiLightPrimitiveInitialise(&s->lights.primitives); }
// A purge keeps the light primitives and only confirms that their pool is there.
RtStatus lightPrimPurge(RtSessionManagerState *s) { return check(s->lights.primitives.pool != nullptr); }
RtStatus lightPrimTerm(RtSessionManagerState *s) { return RiLightPrimitiveTerminate(&s->lights.primitives); }
RtStatus lightInit(RtSessionManagerState *s) { return RiLightEntityInitialise(&s->lights.lights); }
RtStatus lightPurge(RtSessionManagerState *s) { return RiLightEntityPurge(&s->lights.lights); }
RtStatus lightTerm(RtSessionManagerState *s) {
    // Cleared before the light kinds go, so the shared pointer does not outlive the studio it
    // points to while the earlier areas are still to be terminated.
    s->defaultLightStudio = nullptr;
    return RiLightEntityTerminate(&s->lights.lights);
}
// The default studio the light kinds make is the one scenes copy and views
// without lights of their own fall back to.
RtStatus lightDefaults(RtSessionManagerState *s) {
    const RtStatus status = RiLightEntityCreateDefaults(&s->lights.lights);
    // Copied even when the defaults failed, so the shared pointer matches whatever the light area
    // holds.
    s->defaultLightStudio = s->lights.lights.defaultStudio;
    return status;
}
RtStatus texspInit(RtSessionManagerState *s) { return RiTextureSpaceEntityInitialise(&s->textureSpaces); }
RtStatus texspPurge(RtSessionManagerState *s) { return RiTextureSpaceEntityPurge(&s->textureSpaces); }
RtStatus texspTerm(RtSessionManagerState *s) { return RiTextureSpaceEntityTerminate(&s->textureSpaces); }
RtStatus materialInit(RtSessionManagerState *s) { return RiMaterialEntityInitialise(&s->materials); }
RtStatus materialReset(RtSessionManagerState *s) { return RiMaterialEntityReset(&s->materials); }
RtStatus materialTerm(RtSessionManagerState *s) { return RiMaterialEntityTerminate(&s->materials); }
RtStatus materialDefaults(RtSessionManagerState *s) { return RiMaterialEntityCreateDefaults(&s->materials); }
RtStatus renderStyleInit(RtSessionManagerState *s) { return RiRenderStyleEntityInitialise(&s->renderStyles); }
RtStatus renderStylePurge(RtSessionManagerState *s) { return RiRenderStyleEntityPurge(&s->renderStyles); }
// Stands in the terminate column of the render styles, which, like the directories, end with a
// check.
RtStatus renderStyleCheck(RtSessionManagerState *s) { return RiSessionManagerCheckArea(&s->renderStyles); }
RtStatus decalInit(RtSessionManagerState *s) { return RiDecalEntityInitialise(&s->decals); }
RtStatus decalPurge(RtSessionManagerState *s) { return RiDecalEntityPurge(&s->decals); }
RtStatus decalTerm(RtSessionManagerState *s) { return RiDecalEntityTerminate(&s->decals); }

// The areas in start order (terminate runs backwards). Areas whose entity
// kinds and services are built by other parts of the session manager join
// this table with them; until then their rows are absent.
const AreaSteps AREAS[] = {
    {"render queue", queueInit, queueCheck, queueTerm, nullptr,
     [](const RtSessionManagerState *s) { return s->renderQueue.mainThread != 0; }},
    {"notification and progress", progressInit, progressPurge, progressTerm, nullptr,
     [](const RtSessionManagerState *s) { return s->notify.started != 0; }},
    {"string interface", stringInit, stringCheck, stringTerm, nullptr,
     [](const RtSessionManagerState *s) { return s->strings.encoding != RI_GSTRING_CURRENT; }},
    {"entity user data", userDataInit, userDataCheck, userDataTerm, nullptr,
     [](const RtSessionManagerState *s) { return s->userData.started != 0; }},
    {"message catalogues", catInit, catPurge, catTerm, nullptr,
     [](const RtSessionManagerState *s) { return s->catalogues.pool != nullptr; }},
    {"session-view table", svTableInit, svTableCheck, svTableTerm, svTableCheck,
     [](const RtSessionManagerState *s) { return s->sessionViewTable.counter != 0; }},
    {"application area, users and groups", usersInit, usersCheck, usersTerm, nullptr,
     [](const RtSessionManagerState *s) { return s->users.started != 0; }},
    {"application record", appInit, appCheck, appTerm, nullptr,
     [](const RtSessionManagerState *s) { return s->files.started != 0; }},
    {"masks", maskInit, maskPurge, maskTerm, nullptr,
     [](const RtSessionManagerState *s) { return s->masks.pool != nullptr; }},
    // Shader descriptions start before the tree and so end after it: the
    // tree's end destroys the entities that hold descriptions.
    {"shader descriptions", shaderDescInit, shaderDescReset, shaderDescTerm, nullptr,
     [](const RtSessionManagerState *s) { return s->shaderDescs.descriptions != nullptr; }},
    {"entity tree", treeInit, treePurge, treeTerm, treeDefaults,
     [](const RtSessionManagerState *s) { return s->tree.handles != nullptr; }},
    {"directories", dirInit, dirPurge, dirCheck, nullptr,
     [](const RtSessionManagerState *s) { return s->directories.pool != nullptr; }},
    {"references", refInit, refPurge, refTerm, nullptr,
     [](const RtSessionManagerState *s) { return s->references.pool != nullptr; }},
    {"sessions", sessionInit, sessionPurge, sessionTerm, nullptr,
     [](const RtSessionManagerState *) { return smSessionArea.pool != nullptr; }},
    // Entity kinds, in their start order.
    {"simple shapes", shapesInit, shapesReset, shapesTerm, nullptr,
     [](const RtSessionManagerState *s) { return s->prims.shapes.state == 0; }},
    {"shader table", shaderTableInit, shaderTablePurge, shaderTableTerm, shaderTableDefaults,
     [](const RtSessionManagerState *s) { return s->shaderTable.enumPool != nullptr; }},
    {"orientation", orientInit, orientReset, orientTerm, nullptr,
     [](const RtSessionManagerState *s) { return s->orientation.defaultSize != 0; }},
    {"light primitives", lightPrimInit, lightPrimPurge, lightPrimTerm, nullptr,
     [](const RtSessionManagerState *s) { return s->lights.primitives.pool != nullptr; }},
    {"primitive entities", primInit, primPurge, primTerm, primDefaults,
     [](const RtSessionManagerState *s) { return s->prims.pool != nullptr; }},
    {"schemes", schemeInit, schemePurge, schemeTerm, nullptr,
     [](const RtSessionManagerState *s) { return s->kinds.schemes.pool != nullptr; }},
    {"archives", archiveInit, archivePurge, archiveTerm, nullptr,
     [](const RtSessionManagerState *s) { return s->archives.pool != nullptr; }},
    {"materials", materialInit, materialReset, materialTerm, materialDefaults,
     [](const RtSessionManagerState *s) { return s->materials.shaderPool != nullptr; }},
    {"lights", lightInit, lightPurge, lightTerm, lightDefaults,
     [](const RtSessionManagerState *s) { return s->lights.lights.studioPool != nullptr; }},
    {"foregrounds and backgrounds", backgroundInit, backgroundPurge, backgroundTerm, nullptr,
     [](const RtSessionManagerState *s) { return s->backgrounds.foregrounds != nullptr; }},
    {"scenes", sceneInit, scenePurge, sceneTerm, sceneDefaults,
     [](const RtSessionManagerState *s) { return s->scenes.scenes.pool != nullptr; }},
    {"texture spaces", texspInit, texspPurge, texspTerm, nullptr,
     [](const RtSessionManagerState *s) { return s->textureSpaces.pool != nullptr; }},
    {"environments", envInit, envPurge, envTerm, nullptr,
     [](const RtSessionManagerState *s) { return s->scenes.environments.pool != nullptr; }},
    {"render styles", renderStyleInit, renderStylePurge, renderStyleCheck, nullptr,
     [](const RtSessionManagerState *s) { return s->renderStyles.pool != nullptr; }},
    {"radiosity", radiosityInit, radiosityPurge, radiosityTerm, radiosityDefaults,
     [](const RtSessionManagerState *s) { return s->radiosity.references != nullptr; }},
    {"decals", decalInit, decalPurge, decalTerm, nullptr,
     [](const RtSessionManagerState *s) { return s->decals.pool != nullptr; }},
    {"remote objects", rpcInit, rpcPurge, rpcTerm, rpcDefaults,
     [](const RtSessionManagerState *s) { return s->scenes.rpcObjects.pool != nullptr; }},
    {"view configurations", viewEntityInit, viewEntityPurge, viewEntityTerm, nullptr,
     [](const RtSessionManagerState *s) { return s->kinds.views.pool != nullptr; }},
    {"plug-ins", plugInInit, plugInPurge, plugInTerm, nullptr,
     [](const RtSessionManagerState *s) { return s->kinds.plugIns.pool != nullptr; }},
    {"session views", sviewInit, sviewPurge, sviewTerm, nullptr,
     [](const RtSessionManagerState *s) { return s->sessionViews.pool != nullptr; }},
    {"view-render state", viewRenderInit, viewRenderReset, viewRenderTerm, viewRenderDefaults,
     [](const RtSessionManagerState *s) { return s->viewRender.initialised != 0; }},
    {"mouse actions", mouseInit, mouseReset, mouseTerm, mouseDefaults,
     [](const RtSessionManagerState *s) { return s->mouseActions.slot[0] != nullptr; }},
    {"thumbnails", thumbInit, thumbReset, thumbTerm, thumbDefaults,
     [](const RtSessionManagerState *s) { return s->thumbnails.started != 0; }},
};
// Used by moduleTerminate to walk the table backwards; the forward loops range over the array
// itself.
constexpr size_t AREA_COUNT = sizeof AREAS / sizeof AREAS[0];

// Clears the first word of every area.
void stateReset(RtSessionManagerState *s) {
    // This drops the base directory pointer without freeing its text, so whoever resets a used
    // record must free the text first, as stateDestroy does.
    s->application = RtSmApplicationArea{};
    s->application.shaderDataVersion = SHADER_DATA_VERSION;
    s->deviceCreate = nullptr;
    s->deviceDestroy = nullptr;
    // This and the other single words below are what the ready tests in the table look at.
    // Resetting them marks the areas as not started, so moduleTerminate passes over them until
    // their initialise step has run.
    s->notify.started = 0;
    s->interactionFlags = 0;
    s->tree.defaultFlags = DEFAULT_ENTITY_FLAGS;
    s->primitiveTablesWord = 1;
    s->masks.pool = nullptr;
    // RI_GSTRING_CURRENT is the mark for a string interface that is not started; its ready test
    // asks for any other encoding.
    s->strings.encoding = RI_GSTRING_CURRENT;
    s->files.started = 0;
    s->catalogues.pool = nullptr;
    s->renderQueue.mainThread = 0;
    // From here most areas are replaced as a whole by a default value, which drops their pools and
    // pointers without freeing anything. That is only right before the areas start or after they
    // have been terminated.
    s->directories = RtSmDirectoryState{};
    s->references = RtSmReferenceState{};
    s->shaderDescs = RtSmShaderDescState{};
    s->kinds = RtSmKindsState{};
    s->backgrounds = RtSmBackgroundState{};
    s->radiosity = RtSmRadiosityArea{};
    s->scenes = RtSmSceneKindsState{};
    s->defaultLightStudio = nullptr;
    s->orientation = RtSmOrientationState{};
    s->archives = RtSmArchiveState{};
    s->materials = RtSmMaterialState{};
    s->prims = RtSmPrimitiveState{};
    s->lights = RtSmLightsState{};
    s->renderStyles = RtSmRenderStyleState{};
    s->textureSpaces = RtSmTextureSpaceState{};
    s->decals = RtSmDecalState{};
    s->shaderTable = ShaderTable{};
    // The entity IO state has no row in the area table, so this is where it is put in order, both
    // for a new record and for one about to be freed.
    RiEntityIOStateReset(&s->entityIO);
    smSessionAreaReset();
}

// Builds the record in zeroed kernel memory. The areas that stateReset does not name, such as
// users, user data, session views, mouse actions and thumbnails, depend on that zeroing and on the
// value initialisation that follows to count as not started.
RtStatus stateCreate() {
    void *memory = RiAllocate(sizeof(RtSessionManagerState));
    if (!memory) return RI_ERR_NO_MEMORY;
    memset(memory, 0, sizeof(RtSessionManagerState));
    RtSessionManagerState *s = new (memory) RtSessionManagerState();
    // Published before the pool and the table are made, so that when one of them fails the caller
    // can hand the half-built record to stateDestroy, which works on smState.
    smState = s;
    s->started = 0;
    s->initialised = 0;
    stateReset(s);
    s->phaseGuard = 0;
    // Pool and table serve the API gate: sm_sn_func_begin takes call records from the pool and
    // stores them in the table by API id. Until the table exists, entries are refused.
    s->callRecordPool = RiFreeListCreate(0x170003u, sizeof(RtApiCallRecord));
    s->callRecords = RiHashTableCreate(211);
    // The record is left in place here; moduleStart frees it.
    if (!s->callRecordPool || !s->callRecords) return RI_ERR_NO_MEMORY;
    return RI_OK;
}

// Frees the record whether or not stateCreate finished it, which is why the table and the pool are
// tested one by one. The areas must have been terminated before, since the reset below only
// forgets what they hold.
void stateDestroy() {
    RtSessionManagerState *s = smState;
    if (!s) return;
    // Texts of every encoding are kernel allocations.
    RiDeallocate(s->application.baseDirectory);
    // Comes after the free above, since it overwrites the base directory pointer. It does not
    // touch the call record table and pool, which are still needed below.
    stateReset(s);
    // Every record lives in the pool, which goes as a whole.
    if (s->callRecords) RiHashTableDestroy(s->callRecords);
    // The pool goes after the table, whose entries point to records in it.
    if (s->callRecordPool) RiFreeListDestroy(s->callRecordPool);
    // The record was built by placement new in kernel memory, so its destructor is called by hand
    // and the memory goes back with RiDeallocate; delete would use the wrong allocator.
    s->~RtSessionManagerState();
    RiDeallocate(s);
    // From here on the gate refuses entries and the module handlers find no record, so a new
    // moduleStart builds a fresh one.
    smState = nullptr;
}

// ---- Module handlers --------------------------------------------------------------

RtStatus moduleStart() {
    const RtNat32 required[] = {MODULE_VIEWS, MODULE_JPEG, MODULE_DATA_OBJECTS, MODULE_ARCHIVE};
    // All four must be initialised before any state is made, so a failure here leaves nothing to
    // undo.
    for (RtNat32 id : required) {
        RtStatus s = RiModuleIsInitialised(id, 1);
        if (s != RI_OK) return s;
    }
    if (!smState) {
        RtStatus s = stateCreate();
        if (s != RI_OK) {
            // Frees what stateCreate managed to build. If not even the record could be allocated,
            // smState is null and this does nothing.
            stateDestroy();
            return s;
        }
    }
    RtSessionManagerState *s = smState;
    // A second start succeeds without running the area steps again.
    if (s->started) return RI_OK;
    // A start that is reached again from one of the area steps returns at once instead of
    // initialising the areas twice.
    if (s->phaseGuard & SM_GUARD_STARTING) return RI_OK;
    // The old word is saved and put back as a whole. Each phase has its own bit, so a phase is
    // held off only inside itself: a purge called during an update still runs, an update called
    // during an update does not.
    const RtNat32 guard = s->phaseGuard;
    s->phaseGuard |= SM_GUARD_STARTING;
    for (const AreaSteps &a : AREAS) {
        RtStatus status = a.initialise(s);
        if (status & RI_FAILED_BIT) {
            // The areas started so far are left as they are and started stays 0. It is
            // moduleTerminate that later tears down the ones whose ready test holds.
            s->phaseGuard = guard;
            return status;
        }
    }
    s->phaseGuard = guard;
    s->started = 1;
    return RI_OK;
}

// Gives the areas their defaults in table order and then registers with the virtual machine. It
// does nothing until RiSessionManagerInitialiseBody has set initialised, so earlier updates are
// answered with RI_OK.
RtStatus moduleUpdate() {
    RtSessionManagerState *s = smState;
    if (!s || !s->initialised) return RI_OK;
    if (s->phaseGuard & SM_GUARD_UPDATING) return RI_OK;
    const RtNat32 guard = s->phaseGuard;
    s->phaseGuard |= SM_GUARD_UPDATING;
    RtStatus status = RI_OK;
    for (const AreaSteps &a : AREAS) {
        if (!a.defaults) continue;
        status = a.defaults(s);
        // Later areas get no defaults once one has failed, and the registration below is skipped
        // too. The guard word is still put back, as otherwise every later update would be taken
        // for a nested one.
        if (RI_STATUS_FAILED(status)) break;
    }
    if (!RI_STATUS_FAILED(status)) status = RiSessionManagerVMRegister();
    s->phaseGuard = guard;
    return RI_STATUS_FAILED(status) ? status : RI_OK;
}

// Purges forwards, in start order, and stops at the first failure, so the areas after the failing
// one keep their contents. Before initialisation there is nothing to do and the answer is RI_OK.
RtStatus modulePurge() {
    RtSessionManagerState *s = smState;
    if (!s || !s->initialised) return RI_OK;
    if (s->phaseGuard & SM_GUARD_PURGING) return RI_OK;
    const RtNat32 guard = s->phaseGuard;
    s->phaseGuard |= SM_GUARD_PURGING;
    RtStatus status = RI_OK;
    for (const AreaSteps &a : AREAS) {
        status = a.purge(s);
        if (RI_STATUS_FAILED(status)) break;
    }
    s->phaseGuard = guard;
    return RI_STATUS_FAILED(status) ? status : RI_OK;
}

// Tears the areas down from last to first and then frees the record. Without a record it answers
// RI_OK, so a second call after a complete one changes nothing.
RtStatus moduleTerminate() {
    RtSessionManagerState *s = smState;
    if (!s) return RI_OK;
    // Cleared before the first area goes, so an update or purge that arrives during the teardown
    // returns at once and does not touch areas already gone.
    s->initialised = 0;
    if (s->phaseGuard & SM_GUARD_TERMINATING) return RI_OK;
    const RtNat32 guard = s->phaseGuard;
    s->phaseGuard |= SM_GUARD_TERMINATING;
    // The access checks grant everything while the areas are torn down.
    RiSesmanFlagsUpdate(&s->application.accessFlags, 0x3FFu);
    // The render queue is the last area to go, but a running render reports
    // progress and reads catalogues, which go before it: the render thread
    // is stopped and joined first.
    if (s->renderQueue.mainThread && RiRenderQueueIsThreaded() && s->renderQueue.thread)
        RiRenderQueueActionBody(1, nullptr);
    // A start that failed part way leaves the later areas uninitialised;
    // they have nothing to tear down, so the record is still freed.
    for (size_t i = AREA_COUNT; i-- > 0;) {
        if (!AREAS[i].ready(s)) continue;
        RtStatus status = AREAS[i].terminate(s);
        if (RI_STATUS_FAILED(status)) {
            // The record and smState stay, so the module still counts as present and a later call
            // walks the table again from its last row.
            s->phaseGuard = guard;
            return status;
        }
    }
    // Must come before stateDestroy, which frees the memory s points to.
    s->phaseGuard = guard;
    stateDestroy();
    return RI_OK;
}

// Maps the module's own commands to render commands. 0x170001 and 0x170003 prefer the one for a
// ray module and fall back when that module is not initialised; the fallback of 0x170003 is the
// command that 0x170002 always runs. Unlike in moduleStart, an absent module is not an error here.
RtStatus moduleExecute(RtNat32 id) {
    switch (id) {
    case 0x170001u:
        return RiExecute(RiModuleIsInitialised(MODULE_RAY_CORE, 0) == RI_OK ? 0x200004u : 0x200001u);
    case 0x170002u: return RiExecute(0x200002u);
    case 0x170003u:
        return RiExecute(RiModuleIsInitialised(MODULE_RAY_FULL, 0) == RI_OK ? 0x890001u : 0x200002u);
    default: return RI_ERR_BAD_ARG;
    }
}

// ---- Controls -----------------------------------------------------------------

RtStatus setBaseDirectory(RtSessionManagerState *s, const void *text) {
    const RtGStringFunctions *t = RiGStringCurrent();
    // The directory can be set once only: with one stored already, the call is refused just like
    // an empty or null text.
    if (!text || t->isEmpty(text) || s->application.baseDirectory) return RI_ERR_BAD_ARG;
    // The record keeps its own copy, made by the current encoding's function table. stateDestroy
    // frees it.
    s->application.baseDirectory = (char *)t->duplicate(text);
    if (!s->application.baseDirectory) return RI_ERR_NO_MEMORY;
    RiApplicationModifyPathBody(0, text, 0x10001u, nullptr);
    // Paths this system makes use '/' (standard string 4); '\\' is
    // accepted wherever a path is read.
    const void *separator = RiGStringStandard(4);
    RtInt32 bytes = 0;
    t->length(text, &bytes);
    // Room for the longest ending, /textures/trees: 15 characters, 16 with the terminator, which
    // at four bytes a character is 64 bytes. A longer folder name added below needs a larger
    // margin.
    const RtInt32 size = bytes + 64;
    void *path = t->allocate(size);
    if (!path) return RI_ERR_NO_MEMORY;
    // Every call copies the base text over the buffer first, so the endings replace each other and
    // do not pile up. The parts are appended in the order given.
    auto join = [&](std::initializer_list<const void *> parts) {
        t->copy(path, text);
        for (const void *p : parts) t->append(path, p);
    };
    join({separator, t->literal("archives")});
    RiApplicationModifyPathBody(1, path, 0x10001u, nullptr);
    join({separator, t->literal("textures"), separator, t->literal("trees")});
    RiApplicationModifyPathBody(2, path, 0x10001u, nullptr);
    join({separator, t->literal("plugins")});
    // The control value carries a plain char string, so the path is converted from the current
    // encoding. If that gives null, the plug-in folder is left out and the call still succeeds.
    if (const char *folder = (const char *)RiGStringConvert(path, RI_GSTRING_CURRENT, RI_GSTRING_MULTI)) {
        RtData value{};
        value.type = RI_TYPE_STRING;
        value.u.str = (char *)folder;
        if (RiModuleIsInitialised(MODULE_PLUGIN, 0) == RI_OK) RiControlSet(CONTROL_PLUGIN_FOLDER, &value);
    }
    t->free(path);
    return RI_OK;
}

// Updates the option word and mirrors some of its bits in the interaction flags: 0x4 gives 0x09,
// 0x10 gives 0x30 and 0x40 gives 0x20. A value of 0x14 thus sends 0x39.
RtStatus setOptionFlags(RtSessionManagerState *s, RtNat32 value) {
    RiSesmanFlagsUpdate(&s->application.optionFlags, value);
    RtNat32 mirror = 0;
    if (value & 0x4u) mirror |= 0x09u;
    if (value & 0x10u) mirror |= 0x30u;
    if (value & 0x40u) mirror |= 0x20u;
    // The top two bits travel with the mirrored ones, so 0x80000014 reaches the interaction flags
    // as 0x80000039. A value with none of the three mirrored bits, such as 0x1, leaves them
    // untouched.
    if (mirror) RiSesmanFlagsUpdate(&s->interactionFlags, mirror | (value & 0xC0000000u));
    return RI_OK;
}

// The id alone decides which member of the value's union is read; the type field is not looked at,
// so the caller must have filled the matching member. Unknown ids are refused.
RtStatus controlSet(RtControlId id, const RtData *value) {
    RtSessionManagerState *s = smState;
    if (!s || !value) return RI_ERR_BAD_ARG;
    switch (id) {
    // The whole word is replaced, whereas 0x170008 and 0x170032 pass their value through
    // RiSesmanFlagsUpdate.
    case 0x170001u: s->tree.defaultFlags = value->u.n32; return RI_OK;
    // A path that cannot be added is reported, not answered as success.
    case 0x170002u: return RiApplicationModifyPathBody(0, value->u.ptr, 0x10001u, nullptr);
    case 0x170003u: return RiSesmanNotifySetCallback(nullptr, (RtNotifyCallback)value->u.func);
    // Can only be read; controlGet answers it with the shader data version.
    case 0x170004u: return RI_ERR_BAD_ARG;
    case 0x170005u: return RiSesmanLogin(value->u.ptr);
    case 0x170006u: return RiSesmanSetLanguage(value->u.ptr);
    case 0x170007u: return setBaseDirectory(s, value->u.ptr);
    case 0x170008u: return setOptionFlags(s, value->u.n32);
    case 0x170009u: s->deviceCreate = value->u.func; return RI_OK;
    case 0x17000Au: s->deviceDestroy = value->u.func; return RI_OK;
    case 0x17000Bu:
        return RiPrimitiveEntityTablesSet((RtEntityMask)value->u.ptr);
    case 0x170010u: return RiShaderTableSetFileName(value->u.ptr);
    case 0x170032u: return RiSesmanFlagsUpdate(&s->interactionFlags, value->u.n32);
    default: return RI_ERR_BAD_ARG;
    }
}

// Fills type and value for one control. The texts and addresses it hands out are borrowed: the
// base directory, for example, belongs to the state record and is freed with it, so a caller must
// neither free it nor keep it past termination.
RtStatus controlGet(RtControlId id, RtData *value) {
    RtSessionManagerState *s = smState;
    if (!s || !value) return RI_ERR_BAD_ARG;
    // Done before the id is known to be valid, so an unknown id leaves the caller with a zeroed
    // value and not with its old contents.
    memset(value, 0, sizeof *value);
    auto word = [&](RtType type, RtNat32 v) {
        value->type = type;
        value->u.n32 = v;
        return RI_OK;
    };
    auto text = [&](const void *t) {
        value->type = RI_TYPE_STRING;
        value->u.str = (char *)t;
        return RI_OK;
    };
    switch (id) {
    case 0x170001u: return word(RI_TYPE_BITFIELD, s->tree.defaultFlags);
    // Paths can be added through this control but are not read back: the answer is a null text
    // with RI_OK.
    case 0x170002u: return text(nullptr);
    case 0x170003u:
        value->type = RI_TYPE_FUNC;
        value->u.func = (RtFunc)RiSesmanNotifyGetCallback(nullptr);
        return RI_OK;
    case 0x170004u: return word(RI_TYPE_NAT32, s->application.shaderDataVersion);
    // Answers this fixed text whatever was passed to RiSesmanLogin.
    case 0x170005u: return text(RiGStringCurrent()->literal("unknown"));
    case 0x170006u: return text(s->catalogues.language);
    case 0x170007u: return text(s->application.baseDirectory);
    case 0x170008u: return word(RI_TYPE_BITFIELD, s->application.optionFlags);
    case 0x170009u:
        value->type = RI_TYPE_FUNC;
        value->u.func = s->deviceCreate;
        return RI_OK;
    case 0x17000Au:
        value->type = RI_TYPE_FUNC;
        value->u.func = s->deviceDestroy;
        return RI_OK;
    case 0x17000Bu:
        value->type = RI_TYPE_GENERICPTR;
        // Hands out the address of a word inside the state record, so the pointer is valid only as
        // long as the record.
        value->u.ptr = &s->primitiveTablesWord;
        return RI_OK;
    case 0x170010u: return text(RiShaderTableGetFileName());
    case 0x170032u: return word(RI_TYPE_BITFIELD, s->interactionFlags);
    default: return RI_ERR_BAD_ARG;
    }
}

// Declared ahead because the description below takes its address, while the body needs the
// callback tables that follow.
RtStatus moduleCallBack(RtInt32 set, RtControlId id, RtFunc *value);

// What RiEntrySessionManager answers the kernel's queries from. It is constant and complete before
// any state exists, so the kernel can ask for the start handler first. The handlers given as null
// are the ones this module does not offer.
const RtModuleDescription sesmanModule = {
    .id = RI_MODULE_SESMAN,
    .name = "risesman",
    .buildTag = BUILD_TAG,
    .buildTime = BUILD_TIME,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = moduleStart,
    .purge = modulePurge,
    .execute = moduleExecute,
    .terminate = moduleTerminate,
    .update = moduleUpdate,
    .callBack = moduleCallBack,
    .progressSet = nullptr,
    .progressGet = nullptr,
    .processText = nullptr,
    .preTerminate = nullptr,
};

} // namespace

// ---- Callbacks ------------------------------------------------------------------

// The material-name callback (0x170001) and the read-only table of public
// function addresses.
namespace {

RtFunc materialNameCallback; // null: the default

// One slot of the lookup table. A null function marks a free slot, whatever its id says, and both
// the lookup and the registration go by that.
struct PublicFunction {
    RtControlId id;
    RtFunc function;
};

// Filled with the public functions of the session manager as they exist;
// the entity tree, sessions and entity kinds add theirs through
// smRegisterPublicFunctions.
constexpr size_t PUBLIC_CAPACITY = 128;
// The 16 entries given here leave 112 free slots, which are zero and so count as free. Filling
// goes from the front.
PublicFunction publicFunctions[PUBLIC_CAPACITY] = {
    {0x170400u, (RtFunc)RiSessionTextOutput},
    {0x170401u, (RtFunc)RiSessionTextInput},
    {0x170402u, (RtFunc)RiSessionDestroyDevice},
    {0x170403u, (RtFunc)RiSessionCreateDevice},
    {0x170408u, (RtFunc)RiSesmanAssert},
    {0x17040Bu, (RtFunc)RiApplicationModifyPath},
    {0x17040Cu, (RtFunc)RiMessageIdGetGString},
    {0x17040Du, (RtFunc)RiGStringDestroy},
    {0x17040Eu, (RtFunc)RiGStringCreate},
    {0x17042Fu, (RtFunc)RiEntityMaskGetFlags},
    {0x170430u, (RtFunc)RiEntityMaskOperation},
    {0x170431u, (RtFunc)RiEntityMaskFlagOperation},
    {0x170455u, (RtFunc)RiSessionSendMessage},
    {0x17045Bu, (RtFunc)RiSessionManagerTerminate},
    {0x17045Cu, (RtFunc)RiSessionManagerInitialise},
    {0x1704B1u, (RtFunc)RiGStringFromSystem},
};

// Sets or reads a callback by id. Only the material-name callback can be set; the public functions
// are read-only here and change through smRegisterPublicFunction.
RtStatus moduleCallBack(RtInt32 set, RtControlId id, RtFunc *value) {
    if (!value) return RI_ERR_BAD_ARG;
    if (set) {
        if (id != 0x170001u) return RI_ERR_BAD_ARG;
        // Setting null brings the default back, since the read below falls back to it.
        materialNameCallback = *value;
        return RI_OK;
    }
    if (id == 0x170001u) {
        *value = materialNameCallback ? materialNameCallback
                                      : (RiSesmanMaterialNameDefault());
        return RI_OK;
    }
    // Free slots have to be passed over: their id is 0, so asking for id 0 would otherwise succeed
    // with a null function.
    for (const PublicFunction &f : publicFunctions)
        if (f.function && f.id == id) {
            *value = f.function;
            return RI_OK;
        }
    return RI_ERR_BAD_ARG;
}

} // namespace

// Takes the first slot that has this id or is free. Registering an id again replaces its address
// in place, so a module that is started a second time does not use up more slots. With all 128 in
// use a new id gets RI_ERR_NO_MEMORY.
extern "C" RtStatus smRegisterPublicFunction(RtControlId id, RtFunc function) {
    for (PublicFunction &f : publicFunctions)
        if (f.id == id || !f.function) {
            f.id = id;
            f.function = function;
            return RI_OK;
        }
    return RI_ERR_NO_MEMORY;
}

// ---- Query and the session manager's own start ------------------------------------

extern "C" RtStatus RiEntrySessionManager(RtNat32 query, RtData *answer) {
    if (!answer) return RI_ERR_BAD_ARG;
    // No progress, text or pre-terminate handler, and the flag is 0.
    if (query > RI_QUERY_MARKED_BUILD) {
        // Queries past the last one known here are answered with zeros and success, so a caller
        // reads them as a handler that is not offered.
        memset(answer, 0, sizeof *answer);
        return RI_OK;
    }
    return RiModuleAnswerQuery(&sesmanModule, query, answer);
}

// Starts the session manager proper on top of the areas moduleStart has set up; without their
// record it fails. Flag 2 opens the predefined archive, 4 goes to the shader table load and 8
// changes the progress flags. A second call answers RI_OK and ignores its flags.
extern "C" RtStatus RiSessionManagerInitialiseBody(RtNat32 flags) {
    RtSessionManagerState *s = smState;
    if (!s) return RI_ERR_BAD_ARG;
    if (s->initialised) return RI_OK;
    s->application.startFlags = flags;
    RiSesmanKernelCallbacksTakeOver();
    RiSesmanProgressTakeOver();
    RtStatus status = RiMessageMainCatalogueLoad();
    // Progress has not begun yet, so there is nothing to end here. The word initialised is still
    // 0, so the call can be made again.
    if (status & RI_FAILED_BIT) return status;
    // Remembered because progress may only be ended below if it really began.
    const bool progress = RiSesmanProgressBegin(nullptr, PROGRESS_START, (flags & 8u) ? 9u : 0x10009u, 606) == RI_OK;
    RiSesmanBuiltinShadersDefine(); // a definition that fails is reported by its commit
    RtStatus result = RiShaderTableLoad(flags & 4u);
    if (!(result & RI_FAILED_BIT)) {
        // Set just for the next steps: moduleUpdate returns without creating any defaults while
        // this word is 0.
        s->initialised = 1;
        result = RiApplicationPathTextsInitialise();
        // The statuses are combined with a bitwise or, so the failed bit of one step survives the
        // later ones, which run all the same. After several failures the result can be a mixture
        // of their codes.
        result |= moduleUpdate();
        // Back to 0 while plug-ins and the predefined archive are loaded, so an update or purge
        // triggered by them returns at once and does not run on a half-started session manager.
        s->initialised = 0;
        result |= RiPlugInsLoad();
        RiSystemSetStartupFlag(0);
        // Bit 0x10 is passed on as a detail of the opening and has no effect here without bit 2:
        // flags 0x16 give 0x12, flags 0x10 open nothing.
        if ((flags & 2u)) result |= RiPreDefinedArchiveOpen(flags & 0x12u);
        RiEntityClassIconsLoad();
        // Set even when one of the steps above failed. Only a failed catalogue or shader table
        // load leaves the session manager not initialised.
        s->initialised = 1;
        if ((flags & 2u)) RiSesmanPreDefinedArchiveUpdate();
    }
    if (progress) RiSesmanProgressEnd(nullptr, PROGRESS_START);
    return result;
}

// Converts the texts this module keeps after the current encoding has changed; from is the
// encoding they are still in. The base directory is passed by address so that its pointer can be
// replaced. A text added to the state record needs a line here, or it would be read in the wrong
// encoding.
extern "C" void smTextsRecode(RtInt32 from) {
    RtSessionManagerState *s = smState;
    if (!s) return;
    RiGStringRecode((void **)&s->application.baseDirectory, from);
    RiApplicationTextsRecode(from);
    RiMessageCataloguesRecode(from);
}

// Lets other code read the start words without knowing the state record. Word 0 is started, 1 is
// initialised and any other number gives the phase guard. Without a record the answer is 0, the
// same as for a module that is not started.
extern "C" RtNat32 smModuleWord(int which) {
    RtSessionManagerState *s = smState;
    if (!s) return 0;
    switch (which) {
    case 0: return s->started;
    case 1: return s->initialised;
    default: return s->phaseGuard;
    }
}
