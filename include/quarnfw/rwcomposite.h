/*
 * rwcomposite.h - the editors built out of other widgets: the material
 * editor (kind 71) and the lighting editor (97), containers of a paged
 * editor or of a single shader editor; the paged material editor (95), the
 * paged lighting editor (98), the scenery entity editor (94), the light
 * editor (73), the scene editor (72) and the texture-space edit (87),
 * property sheets of shader editors, scenery editors, light-studio editors
 * and an archive manager. Children are made through the framework by their
 * widget kinds; those that are made are auto-delete. The material scale
 * (kind 79) is made by RfCreateMaterialScale (rcmatscale.h).
 *
 * Create functions (framework widget, parent window, name, 64-bit style,
 * control id): 0; 0x40000002 for a null widget; 0x40000006 when an object
 * cannot be allocated; otherwise the first failing child's status, the
 * children made before it staying in place. User-interface thread only.
 */
#ifndef QUARN_RWCOMPOSITE_H
#define QUARN_RWCOMPOSITE_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnfw/rwwidgets.h"

class RcBaseWindow;
class WcWnd;

/* Widget kinds of the composite and paged editors. */
enum : uint16_t {
    RC_KIND_MATERIAL_EDITOR = 71,
    RC_KIND_SCENE_EDITOR = 72,
    RC_KIND_LIGHT_EDITOR = 73,
    RC_KIND_TEXSP_EDIT = 87,
    RC_KIND_SCENERY_ENTITY_EDITOR = 94,
    RC_KIND_MATERIAL_EDITOR_PAGES = 95,
    RC_KIND_LIGHTING_EDITOR = 97,
    RC_KIND_LIGHTING_EDITOR_PAGES = 98
};

/* Kind 71 and kind 97: a container (named by message 8111) passing its
 * children's updates on, holding the wrapper's paged member or its single
 * shader editor as its only cell; tool bar 511 and menu 3 recorded. */
RC_API RtStatus RfCreateMaterialEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                       uint32_t controlId);
RC_API RtStatus RfCreateLightingEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                       uint32_t controlId);
/* Kind 95: colour, reflectance, transparency, displacement and texture-space
 * pages, each holding a shader editor of its class; argument mode 2 passed
 * to every editor; tool bar 511 and menu 3. */
RC_API RtStatus RfCreateMaterialEditorPages(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                            uint32_t controlId);
/* Kind 98: one page with the light shader editor (class 0x50008). */
RC_API RtStatus RfCreateLightingEditorPages(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                            uint32_t controlId);
/* Kind 94: attributes (83) and configuration (84) in scrolling containers,
 * options (85). */
RC_API RtStatus RfCreateSceneryEntityEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                            uint32_t controlId);
/* Kind 73: light-studio archive (78), light shader editor (0x50008; a page
 * left empty when it cannot be made), plan (59) and side (60) placement,
 * studio-light options (61) kept on the session's current light studio.
 * The session variables 0xC00C06 and 0xC08806 are read first; a failure
 * of either is answered before anything is made. */
RC_API RtStatus RfCreateLightEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                    uint32_t controlId);
/* Kind 72: scenery editor (52), foreground (0x50006) and background
 * (0x50007) shader editors, scenery options (55); the last three kept on
 * the session's current scene. Without a current scene 0x40000002, the
 * sheet and its pages staying. */
RC_API RtStatus RfCreateSceneEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                    uint32_t controlId);
/* Kind 87: the texture-space editor and the texture-space layout editor
 * (both class 0x50005); tool bar 511 and menu 3. */
RC_API RtStatus RfCreateTextureSpaceEdit(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                         uint32_t controlId);

#endif
