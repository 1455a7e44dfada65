/*
 * rcshdrargs.h - the argument editors: a scrolling stack of argument rows
 * for the shader of one entity (kind 67), for the components of a material
 * (kind 68) and, with thumb-wheel rows only, for a texture space (kind 63).
 *
 * An argument editor never writes an argument itself: each row reads and
 * writes its argument and reports the write with 0xC00CB; the editor passes
 * that on to its parent as 0xC0009 (flags 0x20) and 0xC0004. Options arrive
 * as the controls and class options of rcshdreditor.h.
 *
 * User-interface thread only.
 */
#ifndef QUARN_RCSHDRARGS_H
#define QUARN_RCSHDRARGS_H

#include <cstdint>
#include <vector>

#include "quarn/risesman.h"
#include "quarnfw/rcshdreditor.h"
#include "quarnfw/rfbase.h"
#include "quarnfw/rfcwnd.h"

class RcShdrColEdit;
class RcShdrStrEdit;
class RcShdrShdrEdit;
class RcShdrEnumEdit;
class RcShdrSliderEdit;
class RcShdrThumbEdit;
class RcShdr3DEdit;
class RcShdrBoolEdit;
class RcShdrBitfieldEdit;
class RcShdrPointerEdit;

/* Create functions of kinds 67, 68 and 63 (framework widget, parent window,
 * name, 64-bit style, control id): 0, 0x40000002 for a null widget or a
 * window that cannot be made, 0x40000006 when the object cannot be
 * allocated. */
RC_API RtStatus RfCreateShaderArgEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                        uint32_t controlId);
RC_API RtStatus RfCreateShaderArgMaterialEditor(RcBaseWindow *widget, WcWnd *parent, const char *name,
                                                uint64_t style, uint32_t controlId);
RC_API RtStatus RfCreateTexSpShdrArgEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                           uint32_t controlId);

/* The ten kinds of argument row, in the order of the editors' row lists. */
enum RtShdrArgRowKind : int {
    RC_SHDR_ROW_COLOUR = 0,
    RC_SHDR_ROW_STRING,
    RC_SHDR_ROW_SHADER,
    RC_SHDR_ROW_ENUM,
    RC_SHDR_ROW_SLIDER,
    RC_SHDR_ROW_THUMB,
    RC_SHDR_ROW_3D,
    RC_SHDR_ROW_BOOL,
    RC_SHDR_ROW_BITFIELD,
    RC_SHDR_ROW_POINTER,
    RC_SHDR_ROW_KINDS
};

/* First control id of an editor's rows. */
enum : unsigned { RC_SHDR_FIRST_ROW_ID = 1005 };

/* A growable list of the rows of one kind: each row object with the
 * argument it edits. Space grows by five entries at a time. */
template <class Row>
class RcShdrArgRowList {
public:
    struct Entry {
        Row *row;
        uint16_t argument;
    };
    RcShdrArgRowList() = default;
    ~RcShdrArgRowList() { Free(); }
    RcShdrArgRowList(const RcShdrArgRowList &) = delete;
    RcShdrArgRowList &operator=(const RcShdrArgRowList &) = delete;

    // Room for one more entry: false when the list is full and cannot grow.
    bool Reserve() {
        if (m_count < m_capacity) return true;
        auto *grown = static_cast<Entry *>(RiAllocate(sizeof(Entry) * (m_capacity + 5)));
        if (!grown) return false;
        for (unsigned i = 0; i < m_count; ++i) grown[i] = m_entries[i];
        if (m_entries) RiDeallocate(m_entries);
        m_entries = grown;
        m_capacity += 5;
        return true;
    }
    // Appends (Reserve must have answered true).
    void Append(Row *row, uint16_t argument) { m_entries[m_count++] = Entry{row, argument}; }
    unsigned Count() const { return m_count; }
    Row *At(unsigned i) const { return i < m_count ? m_entries[i].row : nullptr; }
    uint16_t ArgumentAt(unsigned i) const { return i < m_count ? m_entries[i].argument : 0; }
    // Destroys every row's window and object; the count becomes 0.
    void DestroyRows() {
        for (unsigned i = 0; i < m_count; ++i) {
            Row *row = m_entries[i].row;
            if (row->m_hWnd) row->DestroyWindow();
            delete row;
        }
        m_count = 0;
    }
    void Free() {
        DestroyRows();
        if (m_entries) RiDeallocate(m_entries);
        m_entries = nullptr;
        m_capacity = 0;
    }

private:
    Entry *m_entries = nullptr;
    unsigned m_count = 0;
    unsigned m_capacity = 0;
};

/* What the three argument editors share: the control window holding one
 * row per shown argument, the row lists, the options they read, the row
 * construction, the range rule of numeric arguments, the content height
 * published to the framework widget, the Tab cycling among edit boxes, the
 * tool tips over colour rows and the framework messages they answer alike
 * (each editor supplies its rebuild and what differs). */
class RC_API RcShdrArgEditorBase : public RcCWnd {
public:
    RC_KERNEL_ALLOCATION
    RcShdrArgEditorBase();
    ~RcShdrArgEditorBase() override;

    // How many rows of the kind are shown, and row i's window and argument.
    unsigned RowCount(RtShdrArgRowKind kind) const;
    unsigned TotalRows() const;
    WcWnd *RowWindow(RtShdrArgRowKind kind, unsigned i) const;
    uint16_t RowArgument(RtShdrArgRowKind kind, unsigned i) const;
    RcShdrColEdit *ColourRow(unsigned i) const { return m_colour.At(i); }
    RcShdrSliderEdit *SliderRow(unsigned i) const { return m_slider.At(i); }
    RcShdrThumbEdit *ThumbRow(unsigned i) const { return m_thumb.At(i); }
    RcShdrShdrEdit *ShaderRow(unsigned i) const { return m_shader.At(i); }

    RtEntity *EditedEntity() const { return m_entity; }
    uint32_t Level() const { return m_level; }
    int Writable() const { return m_writable; }
    int ShaderArgMode() const { return m_argMode; }
    int HideEditBoxes() const { return m_hideEdits; }
    int ShowShaderArgs() const { return m_showArgs; }
    int Spacing() const { return m_spacing; }
    int RowHeight() const { return m_rowHeight; }
    int LayoutCursor() const { return m_cursor; }
    unsigned NextControlId() const { return m_nextId; }

    // Removes every row (with destroying set, without telling the parent).
    void ClearRows(int destroying);

    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override;
    bool PreTranslateMessage(WnMessage *msg) override;
    RtStatus RFM_SetFont(WcFont *font) override;
    // The first activation rebuilds the rows.
    RtStatus RFM_SetActive(int active, int second) override;
    // The edited entity; the rows are rebuilt when flag is set.
    RtStatus RFM_SetEntity(RtEntity *entity, int flag) override;
    using RcCWnd::RFM_SetEntity;
    // Controls 0x330001 to 0x330006: each but the writable switch rebuilds.
    RtStatus RFM_ModifyControl(uint32_t controlId, void *value, int flag) override;
    // Rows read their values again on the broadcast without entity and
    // flags 0x80, or on flags 0x20 for the edited entity.
    RtStatus RFM_EntityChanged(RtEntity *entity, uint32_t flags) override;
    // Tab moves among the edit boxes; the key goes on.
    RtStatus RFM_UpdateMessage(uint32_t message, intptr_t key) override;
    // A row's write (0xC00CB) goes to argumentWritten; other ids 0x40000002.
    RtStatus RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) override;

protected:
    // How AddArgumentRow differs between the editors.
    struct RowRules {
        int heightPlusOne = 1;      // row height text height x 1.5 + 1, else x 1.5
        int sliderSteps = 100;
        int pointerRows = 1;        // a pointer argument gets a row
        int heightAfterRow = 0;     // publish the content height after every row
        const char *label = nullptr;   // label of thumb, slider and colour rows
    };

    // The editor's own rebuild of its rows.
    virtual void rebuildRows(int redraw) = 0;
    // Control 0x330002: levels 0 to 2 as they are, anything else 3.
    virtual void levelControl(uintptr_t value);
    // What a row's write tells the parent: the edited entity changed (flags
    // 0x20), then the preview update with the row's drag flag.
    virtual void argumentWritten(RtMessageValue drag);
    // Whether the change of the upper-word class option touches it; the
    // option's new state into *state when state is given.
    static bool styleOption(uint64_t remove, uint64_t add, uint32_t option, int *state);
    // The steps every row kind shares: room in the list, the row object
    // (make), its window with the next control id (create) and the editor's
    // font, the kind's own setup (false: the row is given up), the list
    // entry, then the tool tip and the layout cursor (rowAdded).
    template <class Row, class Make, class MakeWindow, class Setup>
    bool addRow(RcShdrArgRowList<Row> &list, uint16_t argument, int withTip, int steps, Make make, MakeWindow create,
                Setup setup);
    // The row height from the editor's font.
    int measureRowHeight(int plusOne);
    // The rows of one argument of the entity. 0, or 0x40000002 when the
    // argument's kind cannot be read (no row).
    RtStatus addArgumentRow(RtEntity *entity, uint16_t argument, const RowRules &rules);
    // Range of a numeric argument and whether it gets a slider.
    void numericRule(RtEntity *entity, uint16_t argument, double *minimum, double *maximum, bool *slider);
    // The row members: each takes the next control id and moves the
    // layout cursor; false when no row was made.
    bool addThumbRow(RtEntity *entity, uint16_t argument, double minimum, double maximum, const char *label,
                     uint16_t linked, uint32_t linkFlags, int withTip);
    bool addSliderRow(RtEntity *entity, uint16_t argument, double minimum, double maximum, int steps,
                      const char *label);
    bool addColourRow(RtEntity *entity, uint16_t argument, const char *label);
    bool addEnumRow(RtEntity *entity, uint16_t argument);
    bool addBoolRow(RtEntity *entity, uint16_t argument);
    bool addStringRow(RtEntity *entity, uint16_t argument);
    bool addBitfieldRow(RtEntity *entity, uint16_t argument);
    bool addPointerRow(RtEntity *entity, uint16_t argument);
    bool add3DRow(RtEntity *entity, uint16_t argument);
    bool addShaderRow(RtEntity *entity, uint16_t argument);
    // Tool tip and help text of a new row; the cursor moved down by steps
    // rows.
    void rowAdded(WcWnd *window, uint16_t argument, int withTip, int steps);
    // The tool-tip control with this window as a tool.
    void startToolTip();
    // Publishes the content height (RcShdrArgEditorBase: asks the shader
    // editor to redraw when height is above metric 1 or redraw is set).
    virtual void SetContentHeight(int height, int redraw);
    // Disables every child window.
    void disableChildren();
    // Every row but bit-set and pointer rows reads its value again.
    void refreshRows();
    // Tab among edit boxes: focus forward (or backward with shift held and
    // allowed); the edit's text selected when select is set.
    void tabKey(int allowShift, int select);
    // The edit box with a control id in [from, to] (walking from from to
    // to), or null.
    WcWnd *findEdit(int from, int to) const;
    // The colour row at a client point, or null.
    RcShdrColEdit *colourRowAt(WnPoint point) const;
    // The help text of a colour row's argument.
    const char *colourHelp(RcShdrColEdit *row) const;
    void onButtonDown(WnWParam wParam, WnLParam lParam);
    void onButtonUp(WnWParam wParam, WnLParam lParam);
    void onMouseMove(WnWParam wParam, WnLParam lParam);
    WnFont rowFont() const;
    // The first activation: client edge and control parent; true on the
    // first call only.
    bool firstActivation();
    void relay(uint32_t message, WnWParam wParam, WnLParam lParam);
    // Sends the parent 0xC0009 with the entity and the flags.
    void entityChangedToParent(RtEntity *entity, uint32_t flags);

    RtEntity *m_entity = nullptr;
    std::vector<uint16_t> m_args;   // the argument list of the last rebuild
    int m_rowHeight = 0;
    int m_spacing = 0;
    int m_cursor = 0;
    unsigned m_nextId = RC_SHDR_FIRST_ROW_ID;
    uint32_t m_level = RT_SHADER_EDITOR_LEVEL3;
    int m_argMode = 0;
    int m_privateArgs = 0;
    int m_writable = 1;
    int m_hideEdits = 0;
    int m_showArgs = 1;
    int m_constraint = 0;
    RcShdrColEdit *m_hot = nullptr;
    int m_activated = 0;
    int m_tabBackward = 1;   // Shift and Tab goes backward
    int m_tabSelects = 1;    // the edit reached by Tab has its text selected

    RcShdrArgRowList<RcShdrColEdit> m_colour;
    RcShdrArgRowList<RcShdrStrEdit> m_string;
    RcShdrArgRowList<RcShdrShdrEdit> m_shader;
    RcShdrArgRowList<RcShdrEnumEdit> m_enum;
    RcShdrArgRowList<RcShdrSliderEdit> m_slider;
    RcShdrArgRowList<RcShdrThumbEdit> m_thumb;
    RcShdrArgRowList<RcShdr3DEdit> m_3d;
    RcShdrArgRowList<RcShdrBoolEdit> m_bool;
    RcShdrArgRowList<RcShdrBitfieldEdit> m_bitfield;
    RcShdrArgRowList<RcShdrPointerEdit> m_pointer;
};

/* The shader-argument editor (kind 67): the arguments of the shader of one
 * shader-based entity. With the 2-D texture-space option of its parent
 * shader editor the rows edit a private "st layout" texture space whose
 * 2-D layout mirrors the real one's. */
class RC_API RcShaderArgEditor : public RcShdrArgEditorBase {
public:
    RC_KERNEL_ALLOCATION
    explicit RcShaderArgEditor(WcWnd *parentEditor);
    ~RcShaderArgEditor() override;

    void Rebuild(int redraw);
    // The six 2-D layout variables from the real entity into the private
    // texture space, and back.
    void CopyLayoutToPrivate();
    void CopyLayoutFromPrivate();
    RtEntity *PrivateTextureSpace() const { return m_private; }
    int PrivateArgs() const { return m_privateArgs; }

    RtStatus RFM_ModifyStyle(uint64_t remove, uint64_t add) override;
    // Also flags 0x400, and the broadcast of flags 0x20 for any entity.
    RtStatus RFM_EntityChanged(RtEntity *entity, uint32_t flags) override;

protected:
    void rebuildRows(int redraw) override { Rebuild(redraw); }
    // The private texture space's layout goes back to the real one first.
    void argumentWritten(RtMessageValue drag) override;
    bool twoD() const;
    WcWnd *m_parentEditor;
    RtEntity *m_private = nullptr;   // owned
    RtEntity *m_saved = nullptr;
};

/* The material argument editor (kind 68): arguments of the five components
 * of a material, all of them by level or, in basic mode, a fixed choice;
 * a generated "st layout" texture space stands in for a missing one and is
 * attached to the material once it differs from its defaults. */
class RC_API RcShaderArgMaterialEditor : public RcShdrArgEditorBase {
public:
    RC_KERNEL_ALLOCATION
    // Components in the editor's order.
    enum : int { COLOUR = 0, REFLECTANCE, TRANSPARENCY, DISPLACEMENT, TEXTURE_SPACE, COMPONENTS };

    RcShaderArgMaterialEditor();
    ~RcShaderArgMaterialEditor() override;

    void Rebuild(int redraw);
    void ResetGeneratedTextureSpace();
    void CommitGeneratedTextureSpace();
    void AddMaterialScaleRow();

    RtEntity *Material() const { return m_entity; }
    RtEntity *Component(int which) const { return which >= 0 && which < COMPONENTS ? m_components[which] : nullptr; }
    RtEntity *GeneratedTextureSpace() const { return m_generated; }
    int GeneratedInUse() const { return m_generatedInUse; }
    int Basic() const { return m_basic; }
    int MaterialScaleShown() const { return m_scaleRow != nullptr; }

    // Entities that are no materials are ignored.
    RtStatus RFM_SetEntity(RtEntity *entity, int flag) override;
    using RcShdrArgEditorBase::RFM_SetEntity;
    RtStatus RFM_ModifyStyle(uint64_t remove, uint64_t add) override;
    RtStatus ODTAddRcObjects(RtEntity *target, RtEntity *entity, unsigned flags) override;

protected:
    void rebuildRows(int redraw) override { Rebuild(redraw); }
    // Any level as it is, and the basic option switched on.
    void levelControl(uintptr_t value) override;
    // Every component is named to the parent; a generated texture space
    // changed away from its defaults is attached.
    void argumentWritten(RtMessageValue drag) override;
    // The label of the argument by the basic rules (empty for none); true
    // when the argument is shown.
    bool basicSelect(int component, uint16_t argument, uint32_t level, uint32_t flags, int *colours,
                     int *matched, int *transparencyDone);
    RtEntity *m_components[COMPONENTS] = {};
    char m_label[256] = {};
    int m_basic = 0;
    int m_basicTexSp = 1;
    int m_autoTexSp = 1;
    RtEntity *m_generated = nullptr;
    int m_generatedInUse = 0;
    RtEntity *m_lastMaterial = nullptr;
    RtEntity *m_attached = nullptr;   // the generated texture space this editor attached
    RcShdrThumbEdit *m_scaleRow = nullptr;
};

/* One row of a texture-space shader's fixed layout: the argument's
 * position in the argument list, its label message (0 none), the position
 * of the linked argument (-1 none) and the link word of the row. */
struct RtTexSpArgRow {
    int position;
    int label;
    int linked;
    uint32_t link;
};
/* The fixed layout of the texture-space shader of the table index and its
 * row count; null (count 0) for a shader without one. */
RC_API const RtTexSpArgRow *RfTexSpShdrArgLayout(uint32_t index, unsigned *count);

/* The texture-space argument editor (kind 63): thumb-wheel rows only, with
 * fixed layouts for eight texture-space shaders. */
class RC_API RcTexSpShdrArgEditor : public RcShdrArgEditorBase {
public:
    RC_KERNEL_ALLOCATION
    RcTexSpShdrArgEditor();
    ~RcTexSpShdrArgEditor() override;

    // 0, or 0x40000002 without a texture space (no rows).
    RtStatus Rebuild();

    // Every activation rebuilds the rows.
    RtStatus RFM_SetActive(int active, int second) override;
    RtStatus RFM_ModifyStyle(uint64_t remove, uint64_t add) override;
    // The argument mode rebuilds, the spacing too; levels and private
    // arguments are not this editor's.
    RtStatus RFM_ModifyControl(uint32_t controlId, void *value, int flag) override;
    // Nothing is added on a drop: 2.
    RtStatus ODTAddRcObjects(RtEntity *target, RtEntity *entity, unsigned flags) override;

protected:
    void rebuildRows(int) override { Rebuild(); }
    // Always asks the shader editor to redraw.
    void SetContentHeight(int height, int redraw) override;
};

#endif
