/*
 * rcexkindmgrs.h - the managers of the single entity kinds and the tick-box
 * functions their repository views use.
 *
 * Tick-box functions (given to list and tree controls):
 * - a value function answers 1 when the entity's tick box is ticked;
 * - a toggle function flips the entity's state and answers the tick state
 *   after the click, setting *changed to 1 when the entity was changed.
 *   A refused change answers the state before the click and leaves
 *   *changed alone.
 * Lights and primitives are ticked while bit 0 (switched off) of their flag
 * word (0x70C001, 0xA0C001) is clear; any entity is ticked while bit
 * 0x100000 (disabled) of its generic flag word 0x8009 is clear.
 *
 * The managers are float managers fixed to one entity type and repository
 * view (both constructor defaults); those that need it configure their
 * preview, repository view and the editor the general editor shows in
 * CustomiseWidgets, which runs once from Create with a null widget and
 * again with every editor widget the general editor puts in place for them.
 * The embedded widgets own windows, so managers are not copied.
 */
#ifndef QUARN_RCEXKINDMGRS_H
#define QUARN_RCEXKINDMGRS_H

#include "quarn/risesman.h"
#include "quarnfw/rcexbase.h"
#include "quarnfw/rcexbasicmgr.h"
#include "quarnfw/rcexmanager.h"

// Light tick boxes: ticked while the light is switched on.
RC_API int LightTickBoxValue(RtEntity *light);
RC_API int LightTickBoxToggle(RtEntity *light, int *changed);
// Entity tick boxes: ticked while the entity is enabled.
RC_API int EnabledTickBoxValue(RtEntity *entity);
RC_API int EnabledTickBoxToggle(RtEntity *entity, int *changed);
// Primitive tick boxes: ticked while the primitive is switched on.
RC_API int PrimitiveTickBoxValue(RtEntity *primitive);
RC_API int PrimitiveTickBoxToggle(RtEntity *primitive, int *changed);

class RC_API RcExMaterialManager : public RcExFloatManager {
public:
    RC_KERNEL_ALLOCATION
    explicit RcExMaterialManager(RcExManagerBaseReposMode reposMode = REPOS_LIST, unsigned entityType = 3);
    ~RcExMaterialManager() override;
    RtStatus CustomiseWidgets(RcWidget *widget) override;
};

class RC_API RcExLightStudioManager : public RcExFloatManager {
public:
    RC_KERNEL_ALLOCATION
    explicit RcExLightStudioManager(RcExManagerBaseReposMode reposMode = REPOS_EXPLORER, unsigned entityType = 6);
    ~RcExLightStudioManager() override;
    RtStatus CustomiseWidgets(RcWidget *widget) override;
};

class RC_API RcExSceneryManager : public RcExFloatManager {
public:
    RC_KERNEL_ALLOCATION
    explicit RcExSceneryManager(RcExManagerBaseReposMode reposMode = REPOS_TREE_LIST_2, unsigned entityType = 9);
    ~RcExSceneryManager() override;
    RtStatus CustomiseWidgets(RcWidget *widget) override;
};

class RC_API RcExBackgroundManager : public RcExFloatManager {
public:
    RC_KERNEL_ALLOCATION
    explicit RcExBackgroundManager(RcExManagerBaseReposMode reposMode = REPOS_LIST, unsigned entityType = 19);
    ~RcExBackgroundManager() override;
    RtStatus CustomiseWidgets(RcWidget *widget) override;
};

class RC_API RcExForegroundManager : public RcExFloatManager {
public:
    RC_KERNEL_ALLOCATION
    explicit RcExForegroundManager(RcExManagerBaseReposMode reposMode = REPOS_LIST, unsigned entityType = 18);
    ~RcExForegroundManager() override;
    RtStatus CustomiseWidgets(RcWidget *widget) override;
};

class RC_API RcExTextureSpaceManager : public RcExFloatManager {
public:
    RC_KERNEL_ALLOCATION
    explicit RcExTextureSpaceManager(RcExManagerBaseReposMode reposMode = REPOS_LIST, unsigned entityType = 13);
    ~RcExTextureSpaceManager() override;
    RtStatus CustomiseWidgets(RcWidget *widget) override;
};

class RC_API RcExRPCObjectManager : public RcExFloatManager {
public:
    RC_KERNEL_ALLOCATION
    explicit RcExRPCObjectManager(RcExManagerBaseReposMode reposMode = REPOS_LIST, unsigned entityType = 22);
    ~RcExRPCObjectManager() override;
    RtStatus CustomiseWidgets(RcWidget *widget) override;
};

class RC_API RcExRenderStyleManager : public RcExFloatManager {
public:
    RC_KERNEL_ALLOCATION
    explicit RcExRenderStyleManager(RcExManagerBaseReposMode reposMode = REPOS_LIST, unsigned entityType = 17);
    ~RcExRenderStyleManager() override;
};

class RC_API RcExRadiosityRefManager : public RcExFloatManager {
public:
    RC_KERNEL_ALLOCATION
    explicit RcExRadiosityRefManager(RcExManagerBaseReposMode reposMode = REPOS_LIST, unsigned entityType = 16);
    ~RcExRadiosityRefManager() override;
};

class RC_API RcExRadiosityControlManager : public RcExFloatManager {
public:
    RC_KERNEL_ALLOCATION
    explicit RcExRadiosityControlManager(RcExManagerBaseReposMode reposMode = REPOS_LIST, unsigned entityType = 20);
    ~RcExRadiosityControlManager() override;
};

class RC_API RcExDecalManager : public RcExFloatManager {
public:
    RC_KERNEL_ALLOCATION
    explicit RcExDecalManager(RcExManagerBaseReposMode reposMode = REPOS_TREE_LIST_1, unsigned entityType = 15);
    ~RcExDecalManager() override;
};

class RC_API RcExSessionViewManager : public RcExFloatManager {
public:
    RC_KERNEL_ALLOCATION
    explicit RcExSessionViewManager(RcExManagerBaseReposMode reposMode = REPOS_LIST, unsigned entityType = 11);
    ~RcExSessionViewManager() override;
};

class RC_API RcExLightManager : public RcExFloatManager {
public:
    RC_KERNEL_ALLOCATION
    explicit RcExLightManager(RcExManagerBaseReposMode reposMode = REPOS_LIST, unsigned entityType = 7);
    ~RcExLightManager() override;
};

class RC_API RcExSceneManager : public RcExFloatManager {
public:
    RC_KERNEL_ALLOCATION
    explicit RcExSceneManager(RcExManagerBaseReposMode reposMode = REPOS_TREE_LIST_2, unsigned entityType = 8);
    ~RcExSceneManager() override;
};

class RC_API RcExPrimitiveManager : public RcExFloatManager {
public:
    RC_KERNEL_ALLOCATION
    explicit RcExPrimitiveManager(RcExManagerBaseReposMode reposMode = REPOS_TREE_LIST_1, unsigned entityType = 10);
    ~RcExPrimitiveManager() override;
};

class RC_API RcExViewManager : public RcExFloatManager {
public:
    RC_KERNEL_ALLOCATION
    explicit RcExViewManager(RcExManagerBaseReposMode reposMode = REPOS_LIST, unsigned entityType = 23);
    ~RcExViewManager() override;
};

class RC_API RcExSchemeManager : public RcExFloatManager {
public:
    RC_KERNEL_ALLOCATION
    explicit RcExSchemeManager(RcExManagerBaseReposMode reposMode = REPOS_LIST, unsigned entityType = 21);
    ~RcExSchemeManager() override;
};

// The basic manager of a named archive, wide layout, without auxiliary
// archive, that shows the archive's tree and the render window only: its
// material and light-studio editor steps add nothing.
class RC_API RcExPredefinedManager : public RcExBasicManager {
public:
    RC_KERNEL_ALLOCATION
    explicit RcExPredefinedManager(RcString archiveName = RcString());
    ~RcExPredefinedManager() override;

    RtStatus AddLightStudioEditor() override;
    RtStatus AddMaterialEditor() override;
};

#endif
