// The managers of the single entity kinds: float managers fixed to a kind
// and a repository view, and the configuration of their preview, repository
// view and material editor.

#include "quarnfw/rcexkindmgrs.h"

#include "quarnfw/rcexapp.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rfpreview.h"
#include "quarnfw/rwwidgets.h"
#include "quarnfw/rcexgeneditor.h"

namespace {

// Type number that the light studio explorer's list filter is built from. The tree beside it is
// filtered by its own pair of kinds.
constexpr unsigned KMG_LIGHT_TYPE = 7;

// The base manager embeds most of its children as members, so a non-null pointer does not show
// that the layout mode gave the widget a window. Null is accepted, so a getter's result can be
// passed in directly.
bool kmgExists(const RcWidget *widget) { return widget && widget->GetWindow(); }

// The shared preview settings: the session-view style (added to the
// preview's own), no menu, the preview object and, when asked, active
// updates in the scene's own camera. The OR of the statuses from the style on.
RtStatus kmgPreview(RcWidgetPreview *preview, unsigned style, unsigned object, bool active) {
    // The statuses are ORed and nothing stops early: a failure bit from one call survives later
    // successes, and the remaining settings are still made.
    RtStatus status = preview->SetSessionViewStyle(style);
    status |= preview->EnableMenu(0);
    status |= preview->SetPreviewObject(object);
    // With active false the two settings are left as they were, not switched off.
    if (active) {
        status |= preview->EnableActiveUpdate(1);
        status |= preview->UseModelView(0);
    }
    return status;
}

} // namespace

// The kind is passed on unchecked. RcExManagerBase adds it to a session variable number to find
// the repository, so it has to be the kind that CustomiseWidgets below works with, here 3.
RcExMaterialManager::RcExMaterialManager(RcExManagerBaseReposMode reposMode, unsigned entityType)
    : RcExFloatManager(reposMode, entityType) {}
RcExMaterialManager::~RcExMaterialManager() = default;

RcExLightStudioManager::RcExLightStudioManager(RcExManagerBaseReposMode reposMode, unsigned entityType)
    : RcExFloatManager(reposMode, entityType) {}
RcExLightStudioManager::~RcExLightStudioManager() = default;

RcExSceneryManager::RcExSceneryManager(RcExManagerBaseReposMode reposMode, unsigned entityType)
    : RcExFloatManager(reposMode, entityType) {}
RcExSceneryManager::~RcExSceneryManager() = default;

RcExBackgroundManager::RcExBackgroundManager(RcExManagerBaseReposMode reposMode, unsigned entityType)
    : RcExFloatManager(reposMode, entityType) {}
RcExBackgroundManager::~RcExBackgroundManager() = default;

RcExForegroundManager::RcExForegroundManager(RcExManagerBaseReposMode reposMode, unsigned entityType)
    : RcExFloatManager(reposMode, entityType) {}
RcExForegroundManager::~RcExForegroundManager() = default;

RcExTextureSpaceManager::RcExTextureSpaceManager(RcExManagerBaseReposMode reposMode, unsigned entityType)
    : RcExFloatManager(reposMode, entityType) {}
RcExTextureSpaceManager::~RcExTextureSpaceManager() = default;

RcExRPCObjectManager::RcExRPCObjectManager(RcExManagerBaseReposMode reposMode, unsigned entityType)
    : RcExFloatManager(reposMode, entityType) {}
RcExRPCObjectManager::~RcExRPCObjectManager() = default;

// For this kind and the ones after it, up to the scheme manager, no CustomiseWidgets is defined
// below. The one in RcExManagerBase does nothing and returns 0.
RcExRenderStyleManager::RcExRenderStyleManager(RcExManagerBaseReposMode reposMode, unsigned entityType)
    : RcExFloatManager(reposMode, entityType) {}
RcExRenderStyleManager::~RcExRenderStyleManager() = default;

RcExRadiosityRefManager::RcExRadiosityRefManager(RcExManagerBaseReposMode reposMode, unsigned entityType)
    : RcExFloatManager(reposMode, entityType) {}
RcExRadiosityRefManager::~RcExRadiosityRefManager() = default;

RcExRadiosityControlManager::RcExRadiosityControlManager(RcExManagerBaseReposMode reposMode, unsigned entityType)
    : RcExFloatManager(reposMode, entityType) {}
RcExRadiosityControlManager::~RcExRadiosityControlManager() = default;

RcExDecalManager::RcExDecalManager(RcExManagerBaseReposMode reposMode, unsigned entityType)
    : RcExFloatManager(reposMode, entityType) {}
RcExDecalManager::~RcExDecalManager() = default;

RcExSessionViewManager::RcExSessionViewManager(RcExManagerBaseReposMode reposMode, unsigned entityType)
    : RcExFloatManager(reposMode, entityType) {}
RcExSessionViewManager::~RcExSessionViewManager() = default;

RcExLightManager::RcExLightManager(RcExManagerBaseReposMode reposMode, unsigned entityType)
    : RcExFloatManager(reposMode, entityType) {}
RcExLightManager::~RcExLightManager() = default;

RcExSceneManager::RcExSceneManager(RcExManagerBaseReposMode reposMode, unsigned entityType)
    : RcExFloatManager(reposMode, entityType) {}
RcExSceneManager::~RcExSceneManager() = default;

RcExPrimitiveManager::RcExPrimitiveManager(RcExManagerBaseReposMode reposMode, unsigned entityType)
    : RcExFloatManager(reposMode, entityType) {}
RcExPrimitiveManager::~RcExPrimitiveManager() = default;

RcExViewManager::RcExViewManager(RcExManagerBaseReposMode reposMode, unsigned entityType)
    : RcExFloatManager(reposMode, entityType) {}
RcExViewManager::~RcExViewManager() = default;

RcExSchemeManager::RcExSchemeManager(RcExManagerBaseReposMode reposMode, unsigned entityType)
    : RcExFloatManager(reposMode, entityType) {}
RcExSchemeManager::~RcExSchemeManager() = default;

// The manager level of the layout mode chooses the material editor's form:
// basic, one shader editor with every material shader; advanced and full,
// one page per shader role at shader-argument level 2 and 3.
RtStatus RcExMaterialManager::CustomiseWidgets(RcWidget *widget) {
    // RcExManagerBase::Create calls this with a null widget once the children have their windows.
    // That call fills the editor and sets up the preview; a call naming the material editor sets
    // up its form.
    RcExApp *app = RcExApp::GetRcExApp();
    RcExSession *session = app ? app->GetCurrentSession() : nullptr;
    // The editor is given the session's current material, type 3, and this manager as the source.
    if (!widget && session && kmgExists(GetGeneralEditor()))
        GetGeneralEditor()->SetEntity(session->GetCurrentEntity(3), this, 0);
    // The preview does not go through kmgPreview: it gets its own object and mouse action, no
    // active updates, and its statuses are dropped.
    RcExWidgetPreview *preview = GetPreview();
    if (!widget && kmgExists(preview)) {
        preview->SetSessionViewStyle(0x40000280u);
        preview->EnableMenu(0);
        preview->SetMouseAction((RtPreviewMouseAction)0);
        preview->SetPreviewObject(20);
    }
    RcExGeneralEditor *general = GetGeneralEditor();
    RcWidgetMaterialEditor *editor = kmgExists(general) ? general->GetMaterialEditor() : nullptr;
    // The null call from Create ends here, as does a call for another widget. Only the material
    // editor itself, once it has a window, goes on to the switch.
    if (!widget || !editor || widget != editor || !kmgExists(editor)) return 0;
    switch (GetManagerMode()->GetManagerLevel()) {
    case RcExManagerBaseMode::LEVEL_BASIC: {
        editor->EnableMaterialPageEditor(0);
        RcWidgetShaderEditor *shader = editor->GetMaterialEditorShader();
        // A shader editor without a window is not an error: the method still returns 0.
        if (!kmgExists(shader)) break;
        shader->SetLevel((RtShaderEditorLevel)0);
        shader->ShowAllMaterialShaders(1);
        shader->EnableAlwaysApplyChanges(1);
        shader->EnableBasicMaterialEditorTexSpArgs(1);
        break;
    }
    case RcExManagerBaseMode::LEVEL_ADVANCED:
    // Both levels share this branch and differ only in the argument level set on the pages.
    case RcExManagerBaseMode::LEVEL_FULL: {
        editor->EnableMaterialPageEditor(1);
        RcWidgetMaterialEditorPages *pages = editor->GetMaterialEditorPages();
        if (!kmgExists(pages)) break;
        pages->SetShaderArgLevel(GetManagerMode()->GetManagerLevel() == RcExManagerBaseMode::LEVEL_ADVANCED ? 2u : 3u);
        // A page editor may be null and is then skipped; the others still get the setting.
        for (RcWidgetShaderEditor *page : {pages->GetColourEditor(), pages->GetReflectanceEditor(),
                                           pages->GetTransparencyEditor(), pages->GetDisplacementEditor(),
                                           pages->GetTextureSpaceEditor()})
            if (page) page->EnableAlwaysApplyChanges(1);
        break;
    }
    // Another level leaves the editor as it is.
    default: break;
    }
    return 0;
}

// The explorer's tree lists the light studios with a tick box that enables
// or disables each; its list shows the lights of the chosen studio with a
// tick box that switches each on or off. Set again at every call.
RtStatus RcExLightStudioManager::CustomiseWidgets(RcWidget *widget) {
    RtStatus status = 0;
    RcExWidgetPreview *preview = GetPreview();
    // The preview is set up only by the null call from Create, while the explorer part below runs
    // whichever widget is passed.
    if (!widget && kmgExists(preview)) {
        preview->SetPreviewToolBarStyle((RtPreviewToolBarStyle)4);
        status |= kmgPreview(preview, 0x4000030Cu, 253, true);
    }
    RcWidgetEntityExplorer *explorer = GetEntityExplorer();
    // The explorer has a window only when the repository mode is the explorer, as CreateRepos
    // makes just one of its four views. In the other modes only the preview is set up.
    if (!kmgExists(explorer)) return status;
    if (RcWidgetListCtrl *list = explorer->GetListCtrl()) {
        list->ShowTickBoxes(1);
        // A light shows a tick when bit 0 of its flag word is clear. Flags 0x1 show no tick; a
        // toggle writes 0x1 ^ 0x1 = 0 and returns 1.
        list->SetTickBoxValueFunc(LightTickBoxValue);
        list->SetTickBoxToggleFunc(LightTickBoxToggle);
        list->SetEntityViewMode(2);
        // The mask starts out empty and gets the one type 7, so entities of other types stay out
        // of the list.
        status |= list->SetEntityFilter(RiEntityMaskFlagOperation(RI_ENTITY_MASK_NONE, 1, (RtInt32)KMG_LIGHT_TYPE));
    }
    if (RcWidgetTreeCtrl *tree = explorer->GetTreeCtrl()) {
        tree->ShowTickBoxes(1);
        // The tree uses the generic enabled state, bit 0x100000 of the flags common to entities,
        // and not bit 0 as the list does. A refused toggle leaves the tick as it was.
        tree->SetTickBoxValueFunc(EnabledTickBoxValue);
        tree->SetTickBoxToggleFunc(EnabledTickBoxToggle);
        tree->HideRoot(1);
        // Type 1 is the directory type, let through beside the studios. The 2 in the call below is
        // the length of this array, so the two must change together.
        const RtInt32 kinds[2] = {1, 6};
        status |= tree->SetEntityFilter(RiEntityMaskOperation(RI_ENTITY_MASK_NONE, 1, 2, kinds));
    }
    return status;
}

// The tree list's second column lists the parts of the chosen scenery, each
// with a tick box that switches it on or off.
RtStatus RcExSceneryManager::CustomiseWidgets(RcWidget *widget) {
    RcExWidgetPreview *preview = GetPreview();
    // The preview's status is dropped and the method returns 0, so trouble here does not show in
    // the status of Create.
    if (!widget && kmgExists(preview)) kmgPreview(preview, 0x4000002Cu, 253, true);
    RcWidgetTreeList *treeList = GetTreeList();
    if (kmgExists(treeList)) {
        // The second column is fetched anew at each call and may be null, in which case no tick
        // boxes are set.
        if (RcWidgetListCtrl *parts = treeList->GetListCtrl(2)) {
            parts->ShowTickBoxes(1);
            // The functions read bit 0 of a primitive's flag word. An entity whose flags cannot be
            // read shows as not ticked, and a toggle leaves it alone.
            parts->SetTickBoxValueFunc(PrimitiveTickBoxValue);
            parts->SetTickBoxToggleFunc(PrimitiveTickBoxToggle);
        }
    }
    return 0;
}

// Acts only on the null call from Create and only when the preview has a window; otherwise it
// returns 0. Unlike the scenery manager it returns the preview's statuses, which Create ORs into
// its own.
RtStatus RcExBackgroundManager::CustomiseWidgets(RcWidget *widget) {
    RcExWidgetPreview *preview = GetPreview();
    if (widget || !kmgExists(preview)) return 0;
    return kmgPreview(preview, 0x4000002Cu, 253, true);
}

// Makes the same settings as the background manager, under the same conditions.
RtStatus RcExForegroundManager::CustomiseWidgets(RcWidget *widget) {
    RcExWidgetPreview *preview = GetPreview();
    if (widget || !kmgExists(preview)) return 0;
    return kmgPreview(preview, 0x4000002Cu, 253, true);
}

RtStatus RcExTextureSpaceManager::CustomiseWidgets(RcWidget *widget) {
    RcExWidgetPreview *preview = GetPreview();
    // Uses the light studio preview's view style but drops the status, so the method returns 0
    // even when a setting is refused.
    if (!widget && kmgExists(preview)) kmgPreview(preview, 0x4000030Cu, 253, true);
    return 0;
}

// The preview is asked even when it has no window: its answer is the status.
RtStatus RcExRPCObjectManager::CustomiseWidgets(RcWidget *widget) {
    // Create ORs this answer into its own status, so whatever the preview answers without a window
    // reaches the caller of Create.
    if (widget) return 0;
    return GetPreview()->SetPreviewObject(253);
}

// Built on RcExBasicManager and not on the float manager, so the layout and repository handling of
// RcExManagerBase is not set up from here.
RcExPredefinedManager::RcExPredefinedManager(RcString archiveName)
    : RcExBasicManager(archiveName, 1, RcString()) {}
RcExPredefinedManager::~RcExPredefinedManager() = default;

// Adds nothing and answers 0, which a caller reads as success; the same holds for the material
// editor below.
RtStatus RcExPredefinedManager::AddLightStudioEditor() { return 0; }
RtStatus RcExPredefinedManager::AddMaterialEditor() { return 0; }
