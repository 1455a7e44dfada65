/*
 * rwscenerycfg.h - small dialog editors of a scenery: the simple scenery
 * editor (kind 99: scaling, base offset and rotation about the vertical
 * axis), and the three pages of the scenery entity editor: attributes
 * (kind 83: material and texture space of one scenery part, each on a
 * button that opens a picker and takes dropped entities), configuration
 * (kind 84: scale, offset and rotation of the scenery) and options (kind
 * 85: scenery type and fixed base).
 *
 * Every edit cancels a running render, writes the entity at once and asks
 * the parent for a new preview (0xC0004). User-interface thread only.
 */
#ifndef QUARN_RWSCENERYCFG_H
#define QUARN_RWSCENERYCFG_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rfpreview.h"
#include "quarnfw/rfpropsheet.h"

class RcBaseWindow;
class RcThumbEdit;
class WcBitmap;
class WcWnd;

/* Dialog templates of the editors. */
enum : uint32_t {
    RC_SCENERY_SIMPLE_TEMPLATE = 660,
    RC_SCENERY_ATTRIBUTES_TEMPLATE = 634,
    RC_SCENERY_CONFIGURATION_TEMPLATE = 635,
    RC_SCENERY_OPTIONS_TEMPLATE = 636,
};

/* Scenery variables the editors read and write. */
enum : RtNat32 {
    RC_SCENERY_VAR_TYPE = 0x908002u,        // RtEnum: 1 none, 2 box, 3 cyclorama, 4 spherical
    RC_SCENERY_VAR_LINK = 0x90800Bu,        // RtEnum: scale link mode
    RC_SCENERY_VAR_SCALE = 0x90800Cu,       // RtDoubleVector
    RC_SCENERY_VAR_ROTATION = 0x90800Du,    // RtDoubleVector, degrees
    RC_SCENERY_VAR_OFFSET = 0x90800Eu,      // RtDoubleVector
    RC_SCENERY_VAR_FLAGS = 0x90C001u,       // RtBitfield; 0x1000 base fixed
    RC_SCENERY_PART_FLAGS = 0xA0C001u,      // part flag word; bit 0 left out
    RC_SCENERY_VAR_CURRENT = 0xC08809u,     // session: current scenery
};

/* The control of kind 99 that sets the step of both thumb wheels. */
enum : uint32_t { RC_SCENERY_SIMPLE_RESOLUTION = 0x630001u };

/* A number rounded to six significant digits, as "%.6g" shows it. */
RC_API double RfSceneryRound6(double value);

/* The simple scenery editor (kind 99), a dialog from template 660. It is
 * given a scene (its first scenery child is edited) or a scenery; scaling
 * (x, with y and z following by the same difference), base offset (z) and
 * rotation (z, degrees) each have a numeric edit and a thumb wheel or, for
 * the rotation, a slider. After every change the parent gets 0xC0009 (the
 * scenery, 0x2000) and 0xC0004 (0). */
class RC_API RcSceneryEditorSimple : public RcDialog {
public:
    RC_KERNEL_ALLOCATION
    RcSceneryEditorSimple();
    // Frees the part list and deletes the thumb wheels.
    ~RcSceneryEditorSimple() override;

    bool OnInitDialog() override;
    void OnOK() override;
    // Shows the scenery's values, or disables every control without an
    // editable scenery; the OR of the statuses of the part flag reads.
    RtStatus Refresh();
    // Takes the three edits' numbers and writes what changed.
    void Commit();
    // Places the controls; 0x40000000 without window or parent.
    RtStatus Layout();

    RtEntity *Entity() const { return m_entity; }
    RtEntity *Scenery() const { return m_scenery; }
    RcThumbEdit *ScaleThumb() const { return m_scaleThumb; }
    RcThumbEdit *OffsetThumb() const { return m_offsetThumb; }
    // The step of the last thumb drag; before any, the scaling thumb's.
    double LastDragStep() const;

    RtStatus RFM_SetEntity(RtEntity *entity, int flag) override;
    using RcDialog::RFM_SetEntity;
    RtStatus RFM_DeleteEntity(RtEntity *entity, const char *name) override;
    RtStatus RFM_ModifyControl(uint32_t controlId, void *value, int flag) override;
    RtStatus RFM_SetFont(WcFont *font) override;
    RtStatus RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) override;
    RtStatus RFM_RemoveEntity(RtEntity *parent, RtEntity *entity) override;
    RtStatus RFM_EntityChanged(RtEntity *entity, uint32_t code) override;
    RtStatus RFM_ParentNotify(uint32_t type) override;
    RtStatus RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) override;

    void OnEditKillFocus();
    WnResult OnSimpleHScroll(WnWParam wParam, WnLParam lParam);
    WnResult OnSimpleSize(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

protected:
    // The scene's first scenery child, or the entity itself when it is a
    // scenery; null otherwise.
    void deriveScenery();
    void enableAll(bool enable);
    void changed();
    void thumbMouse(uint32_t message, RcThumbEdit *control, int x, double step);

    RtEntity *m_entity = nullptr;
    RtEntity *m_scenery = nullptr;
    RtEntityRef *m_parts = nullptr;
    RcThumbEdit *m_scaleThumb = nullptr;
    RcThumbEdit *m_offsetThumb = nullptr;
    int m_dragging = 0;
    RcThumbEdit *m_dragged = nullptr;
    int m_lastX = 0;
    double m_dragStep = 0.01;
    int m_dragStarted = 0;
    int m_committing = 0;
    int m_refreshing = 0;
    int m_sizing = 0;
};

/* What the configuration and options pages share: the scenery they edit
 * (taken from RFM_SetEntity and exchanges, dropped on removal and
 * deletion, read again on changes at or below it), their font, and their
 * layout on WM_SIZE with automatic resizing. */
class RC_API RcSceneryPage : public RcDialog {
public:
    RtEntity *Scenery() const { return m_scenery; }
    virtual RtStatus Layout() = 0;

    RtStatus RFM_SetEntity(RtEntity *entity, int flag) override;
    using RcDialog::RFM_SetEntity;
    RtStatus RFM_DeleteEntity(RtEntity *entity, const char *name) override;
    RtStatus RFM_SetFont(WcFont *font) override;
    RtStatus RFM_AddEntity(RtEntity *parent, RtEntity *entity) override;
    RtStatus RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) override;
    RtStatus RFM_RemoveEntity(RtEntity *parent, RtEntity *entity) override;
    RtStatus RFM_EntityChanged(RtEntity *entity, uint32_t code) override;

    WnResult OnPageSize(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

protected:
    // Reads the scenery and shows it; shows the page as it is.
    virtual void reread() = 0;
    virtual void reshow() = 0;
    // Whether additions and removals at the scenery are followed now.
    virtual bool following() const { return true; }

    RtEntity *m_scenery = nullptr;
    int m_inLayout = 0;
};

/* The configuration page (kind 84), a dialog from template 635: the
 * scenery's scale x, y, z and offset x, y, z, each with an edit and a thumb
 * wheel, and its rotation about z with a slider (-180 to 180) and an edit.
 * The scale link mode (0x90800B) ties the factors together: 1 all three,
 * 2 x and y; with 0 the scale is not editable. Values are kept to six
 * significant digits. After a complete write the parent gets 0xC0009 (the
 * scenery, 0x2000), after every change 0xC0004 (0). */
class RC_API RcSceneryEditorConfiguration : public RcSceneryPage {
public:
    RC_KERNEL_ALLOCATION
    RcSceneryEditorConfiguration();
    ~RcSceneryEditorConfiguration() override;

    bool OnInitDialog() override;
    void DoDataExchange(WcDataExchange *dx) override;
    // Reads link mode, scale, offset and rotation; the OR of the statuses.
    RtStatus Read();
    // Writes link mode, scale, offset and the rotation's z.
    RtStatus Write();
    // Slider, edits and enabled states from the values.
    void Show();
    RtStatus Layout() override;

    RtEnum LinkMode() const { return m_link; }
    // 0-2 scale x, y, z; 3-5 offset x, y, z; 6 rotation z.
    double Value(int index) const { return index >= 0 && index < 7 ? m_values[index] : 0.0; }
    RcThumbEdit *Thumb(int index) const { return index >= 0 && index < 6 ? m_thumbs[index] : nullptr; }

    RtStatus RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) override;

    bool OnCommand(WnWParam wParam, WnLParam lParam) override;
    WnResult OnConfigHScroll(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

protected:
    void reread() override {
        Read();
        Show();
    }
    void reshow() override { Show(); }
    // The typed value of the row (0 to 6) taken, rounded, clamped, linked,
    // written and shown.
    void commit(int row);
    // Clamps the row's value and gives linked scale factors the same.
    void applyLink(int row);
    void update();

    RtEnum m_link = 0;
    double m_values[7] = {1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0};
    RcThumbEdit *m_thumbs[6] = {};
    int m_dragging = 0;
    int m_dragRow = 0;
    int m_lastX = 0;
    double m_dragStep = 0.01;
    int m_committing = 0;
};

/* The options page (kind 85), a dialog from template 636: the scenery
 * type in a combo box (none, box, cyclorama, spherical, and an entry for
 * any other type) and the base-fixed check box (scenery flag 0x1000). */
class RC_API RcSceneryEditorOptions : public RcSceneryPage {
public:
    RC_KERNEL_ALLOCATION
    RcSceneryEditorOptions();
    ~RcSceneryEditorOptions() override;

    bool OnInitDialog() override;
    void DoDataExchange(WcDataExchange *dx) override;
    void Read();
    void Show();
    // Writes the chosen type (the entry of another type writes none) and
    // the base-fixed bit.
    void Write();
    RtStatus Layout() override;

    int Index() const { return m_index; }
    int BaseFixed() const { return m_baseFixed; }

    RtStatus RFM_ParentNotify(uint32_t type) override;

    void OnTypeChosen();
    void OnBaseFixed();
    WC_DECLARE_MESSAGE_MAP()

protected:
    void changed();
    void reread() override {
        Read();
        Show();
    }
    void reshow() override { Show(); }
    // The notices of the page's own writes are not followed.
    bool following() const override { return m_notWriting != 0; }

    int m_index = 0;
    int m_baseFixed = 1;
    int m_notWriting = 1;
};

class RcSceneryEditorAttributes;

/* A drop zone of the attributes page: dropped entities go to the part it
 * assigns to through the page's wrapper. */
class RC_API RcSEADropZone : public RcWidgetDropZone {
public:
    explicit RcSEADropZone(RcSceneryEditorAttributes *owner);
    ~RcSEADropZone() override;
    RtStatus DZHDropEntity(RtEntity *target, RtEntity *dropped, unsigned flags) override;
    void SetPart(RtEntity *part) { m_part = part; }
    RtEntity *Part() const { return m_part; }

protected:
    RcSceneryEditorAttributes *m_owner;
    RtEntity *m_part = nullptr;
};

/* The attributes page (kind 83), a dialog from template 634: the material
 * and the texture space of one scenery part, each with its name and
 * thumbnail on a button (50001, 50004) that opens a picker and takes
 * dropped materials (texture spaces). A part without one shows a private
 * material (texture space) of the page. */
class RC_API RcSceneryEditorAttributes : public RcDialog {
public:
    RC_KERNEL_ALLOCATION
    RcSceneryEditorAttributes();
    // Destroys the private material and texture space.
    ~RcSceneryEditorAttributes() override;

    bool OnInitDialog() override;
    void Refresh();
    RtStatus Layout();

    RtEntity *Part() const { return m_part; }
    RcSEADropZone *Zone(int index) const { return index == 0 ? m_zones[0] : index == 1 ? m_zones[1] : nullptr; }
    RtEntity *PrivateMaterial() const { return m_privateMaterial; }
    RtEntity *PrivateTextureSpace() const { return m_privateTextureSpace; }
    // The material (0) or texture space (1) the page shows.
    RtEntity *Shown(int index) const { return index == 0 ? m_shown[0] : index == 1 ? m_shown[1] : nullptr; }

    RtStatus RFM_SetEntity(RtEntity *entity, int flag) override;
    using RcDialog::RFM_SetEntity;
    RtStatus RFM_DeleteEntity(RtEntity *entity, const char *name) override;
    RtStatus RFM_SetFont(WcFont *font) override;
    RtStatus RFM_AddEntity(RtEntity *parent, RtEntity *entity) override;
    RtStatus RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) override;
    RtStatus RFM_RemoveEntity(RtEntity *parent, RtEntity *entity) override;
    RtStatus RFM_EntityChanged(RtEntity *entity, uint32_t code) override;
    RtStatus RFM_ParentNotify(uint32_t type) override;

    void OnMaterialButton();
    void OnTextureSpaceButton();
    WnResult OnAttributesSize(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

    // Refreshes and asks the parent for a preview after a drop.
    void DropDone();

protected:
    void pick(int index);
    void makePrivates();

    RtEntity *m_part = nullptr;
    RcSEADropZone *m_zones[2] = {};
    WcWnd *m_buttons[2] = {};
    WcBitmap *m_bitmaps[2] = {};
    RtEntity *m_shown[2] = {};
    RtEntity *m_privateMaterial = nullptr;
    RtEntity *m_privateTextureSpace = nullptr;
    int m_notPicking = 1;
};

/* Create functions of kinds 99, 83, 84 and 85 (widget, parent window,
 * name, style, control id): the widget becomes a dialog widget (14), the
 * dialog is made from its template as a child of the parent, takes the
 * name as its text and is stored in the widget. 0; 0x40000002 without
 * widget or when the dialog cannot be made (kind 85: 0x40000006);
 * 0x40000006 when the object cannot be allocated. */
RC_API RtStatus RfCreateSceneryEditorSimple(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                            uint32_t controlId);
RC_API RtStatus RfCreateSceneryEditorAttributes(RcBaseWindow *widget, WcWnd *parent, const char *name,
                                                uint64_t style, uint32_t controlId);
RC_API RtStatus RfCreateSceneryEditorConfiguration(RcBaseWindow *widget, WcWnd *parent, const char *name,
                                                   uint64_t style, uint32_t controlId);
RC_API RtStatus RfCreateSceneryEditorOptions(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                             uint32_t controlId);

#endif
