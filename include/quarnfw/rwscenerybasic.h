/*
 * rwscenerybasic.h - the two basic scenery editors of the widget library.
 *
 * The basic scenery editor (kind 76) is a dialog from template 626 that
 * edits a box scenery part by part: for the base, the sides and (with the
 * top-editing option, style bit 16) the top it shows whether the part is
 * enabled, which material it carries (its thumbnail on a button over which
 * a material drop zone lies when style bit 17 is set) and a thumb wheel for
 * the texture scale of the part's "auto axis" texture space; a fourth
 * wheel scales the whole scenery. It edits a scenery, or the first scenery
 * of a scene.
 *
 * The basic scenery editor 2 (kind 77) is a container: the list of the
 * current session's sceneries, from which a pick gives the current scenery
 * the picked scenery's type, above the scenery scaling page (kind 53) of the
 * current scenery. Style bit 31 adds the four default sceneries ("None",
 * "Box", "Cyclorama", "Spherical") to the session's repository.
 *
 * Every edit cancels a running render, is written at once and is followed
 * by a preview request to the parent (0xC0004). User-interface thread only.
 */
#ifndef QUARN_RWSCENERYBASIC_H
#define QUARN_RWSCENERYBASIC_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfpreview.h"
#include "quarnfw/rfpropsheet.h"

class RcBaseWindow;
class RcThumbEdit;
class RcWidgetListCtrl;
class RcSceneryEditorBasic;
class WcBitmap;
class WcWnd;

/* Template, controls and variables of the basic scenery editor. */
enum : uint32_t {
    RC_SCENERYBASIC_TEMPLATE = 626,
    RC_SCENERYBASIC_BASE_CHECK = 50000,
    RC_SCENERYBASIC_BASE_GROUP = 50001,
    RC_SCENERYBASIC_BASE_BUTTON = 50002,
    RC_SCENERYBASIC_SIDES_CHECK = 50003,
    RC_SCENERYBASIC_BASE_TEXLABEL = 50004,
    RC_SCENERYBASIC_BASE_NAME = 50005,
    RC_SCENERYBASIC_SIDES_GROUP = 50006,
    RC_SCENERYBASIC_SIDES_BUTTON = 50007,
    RC_SCENERYBASIC_SIDES_TEXLABEL = 50008,
    RC_SCENERYBASIC_SIDES_NAME = 50009,
    RC_SCENERYBASIC_SCALE_LABEL = 50010,   // shown without the top group
    RC_SCENERYBASIC_TOP_CHECK = 50011,
    RC_SCENERYBASIC_TOP_GROUP = 50012,
    RC_SCENERYBASIC_TOP_BUTTON = 50013,
    RC_SCENERYBASIC_TOP_TEXLABEL = 50014,
    RC_SCENERYBASIC_TOP_NAME = 50015,
    RC_SCENERYBASIC_SCALE_LABEL_TOP = 50016,   // shown with the top group
    RC_SCENERYBASIC_TOP_THUMB = 50017,
    RC_SCENERYBASIC_SIDES_THUMB = 50018,
    RC_SCENERYBASIC_BASE_THUMB = 50019,
    RC_SCENERYBASIC_SCALE_THUMB = 50020,
};

/* The groups of the basic editor, by the part kinds 2, 3 and 4. */
enum : int { RC_SCENERYBASIC_BASE = 0, RC_SCENERYBASIC_SIDES = 1, RC_SCENERYBASIC_TOP = 2 };

/* The drop zone over a material button: a material dropped on it is
 * attached (as the wrapper's OnDropMaterial decides) under the group's
 * part. Its filter admits materials only. */
class RC_API RcSEMatDropZone : public RcWidgetDropZone {
public:
    explicit RcSEMatDropZone(RcSceneryEditorBasic *owner);
    ~RcSEMatDropZone() override;

    // The base handler, then the editor's wrapper's OnDropMaterial for the
    // part; when that answers 0 the editor refreshes and the zone asks its
    // parent for a preview. The wrapper's answer, or the base handler's
    // without editor or wrapper.
    RtStatus DZHDropEntity(RtEntity *entity, RtEntity *target, unsigned flags) override;

    void SetPart(RtEntity *part) { m_part = part; }
    RtEntity *Part() const { return m_part; }
    RcSceneryEditorBasic *Owner() const { return m_owner; }

private:
    RtEntity *m_part = nullptr;
    RcSceneryEditorBasic *m_owner;
};

/* The basic scenery editor (kind 76). */
class RC_API RcSceneryEditorBasic : public RcDialog {
public:
    RC_KERNEL_ALLOCATION
    // Makes the private material standing in for a part without one.
    RcSceneryEditorBasic();
    // Deletes the drop zones and thumb wheels, frees the part list and
    // destroys the private material.
    ~RcSceneryEditorBasic() override;

    bool OnInitDialog() override;
    // Shows the scenery; disables every control without an editable one.
    void Refresh();
    // Places the controls in the rectangle's width (the window's own
    // during WM_SIZE, else the parent's, which the editor first fills less
    // the margins); 0x40000000 without auto resize, parent or control 50009.
    RtStatus Layout();

    RtEntity *Entity() const { return m_entity; }
    RtEntity *Scenery() const { return m_scenery; }
    RtEntity *GroupPart(int group) const { return valid(group) ? m_groups[group].part : nullptr; }
    RtEntity *GroupMaterial(int group) const { return valid(group) ? m_groups[group].material : nullptr; }
    RtEntity *GroupTextureSpace(int group) const { return valid(group) ? m_groups[group].space : nullptr; }
    int GroupEnabled(int group) const { return valid(group) ? m_groups[group].enabled : 0; }
    RcSEMatDropZone *DropZone(int group) const { return valid(group) ? m_groups[group].zone : nullptr; }
    RcThumbEdit *Thumb(uint32_t controlId) const;
    RtEntity *PrivateMaterial() const { return m_privateMaterial; }
    int TopEditing() const { return m_topEditing; }
    int DropZonesEnabled() const { return m_dropZones; }
    int SelfChange() const { return m_selfChange; }

    RtStatus RFM_SetEntity(RtEntity *entity, int flag) override;
    using RcMsgMap::RFM_SetEntity;
    RtStatus RFM_DeleteEntity(RtEntity *entity, const char *name) override;
    RtStatus RFM_ModifyStyle(uint64_t removeMask, uint64_t addMask) override;
    RtStatus RFM_ModifyControl(uint32_t controlId, void *value, int flag) override;
    RtStatus RFM_SetFont(WcFont *font) override;
    RtStatus RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) override;
    RtStatus RFM_RemoveEntity(RtEntity *parent, RtEntity *entity) override;
    RtStatus RFM_EntityChanged(RtEntity *entity, uint32_t code) override;
    RtStatus RFM_ParentNotify(uint32_t type) override;
    RtStatus RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) override;

    void OnBaseCheck();
    void OnSidesCheck();
    void OnTopCheck();
    void OnBaseMaterial();
    void OnSidesMaterial();
    void OnTopMaterial();
    WnResult OnBasicSize(WnWParam wParam, WnLParam lParam);
    WnResult OnBasicDestroy(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

protected:
    struct Group {
        RtEntity *part = nullptr;
        RtEntity *material = nullptr;
        RtEntity *space = nullptr;
        int enabled = 0;
        RtEntity *remembered = nullptr;   // a texture space of another kind, asked about once
        RcSEMatDropZone *zone = nullptr;
        WcWnd *button = nullptr;          // the material button, attached
        WcBitmap *image = nullptr;
        RcThumbEdit *thumb = nullptr;     // texture scale
    };
    static bool valid(int group) { return group >= 0 && group < 3; }

    // The scenery of the edited entity: itself, or a scene's first one.
    RtEntity *sceneryOf(RtEntity *entity) const;
    // The part list read again; each group takes the part of its kind.
    void readParts();
    void enableAll(bool enable);
    // The top group and the scale label of the layout in use shown, the
    // other hidden.
    void showOptionalControls();
    void showImages();
    void showNames();
    void ensureTextureSpaces();
    void makeDropZones();
    void onPartCheck(int group);
    void onMaterialButton(int group);
    RtStatus onThumb(uint32_t mouse, RcThumbEdit *control, const struct RcThumbReport *report);
    // Offers to make the group's texture space an "auto axis" one (once per
    // texture space until the next change notice when declined).
    void offerAutoAxis(int group);
    // Adds delta to the scenery scale or the texture scale of a group.
    void applyDelta(uint32_t controlId, double delta);
    // Marks the change as this editor's own and tells the parent.
    void notifyChange(int dragging);
    void forgetRemembered();

    RtEntity *m_entity = nullptr;
    RtEntity *m_scenery = nullptr;
    RtEntityRef *m_parts = nullptr;
    Group m_groups[3];
    RcThumbEdit *m_scaleThumb = nullptr;
    RtEntity *m_privateMaterial = nullptr;
    RtEntity *m_warnedFor = nullptr;   // the scenery last warned about
    RtEnum m_type = 0;
    int m_topEditing = 0;
    int m_dropZones = 0;
    int m_dragging = 0;
    RcThumbEdit *m_dragControl = nullptr;
    int m_lastX = 0;
    double m_dragStep = 0.0;
    int m_changed = 0;
    int m_selfChange = 0;
    int m_sizing = 0;
};

/* The basic scenery editor 2 (kind 77). */
class RC_API RcSceneryEditorBasic2 : public RcCWndContainer {
public:
    RC_KERNEL_ALLOCATION
    RcSceneryEditorBasic2();
    ~RcSceneryEditorBasic2() override;

    using RcCWndContainer::Create;
    // The list of the session's sceneries, then the scaling page below it;
    // false when either cannot be made.
    bool Create(const char *className, const char *windowName, uint32_t style, const WnRect &rect, WcWnd *parent,
                uint32_t id, void *createParams = nullptr) override;

    RcWidgetListCtrl *List() const { return m_list; }
    RcWidget *ScalingPage() const { return m_scaling; }
    int AddsDefaultSceneries() const { return m_addDefaults; }
    void SetAddDefaults(int on) { m_addDefaults = on; }
    // Adds to the repository each default scenery it lacks (by name).
    void AddDefaultSceneries();

    RtStatus RFM_UpdateSetEntity(RtEntityRef *list, RtMessageValue window) override;
    RtStatus RFM_UpdateSelectEntity(RtEntityRef *list, RtMessageValue window) override;
    RtStatus RFM_ModifyStyle(uint64_t remove, uint64_t add) override;

protected:
    int m_addDefaults = 0;
    RtEntity *m_repository = nullptr;
    RcWidgetListCtrl *m_list = nullptr;
    RcWidget *m_scaling = nullptr;
};

/* Create functions of kinds 76 and 77 (widget, parent window, name,
 * style, control id): 0; 0x40000002 without widget or when the window
 * cannot be made, 0x40000006 when the object cannot be allocated. */
RC_API RtStatus RfCreateSceneryEditorBasic(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                           uint32_t controlId);
RC_API RtStatus RfCreateSceneryEditorBasic2(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                            uint32_t controlId);

#endif
