/*
 * rcshdr3d.h - two rows of the shader editors: the 3-D row (a vector or
 * point argument shown as its name, an optional point-pick button and three
 * numeric edits for x, y and z) and the bit-set row (a label and a "..."
 * button that opens a dialog with a check list of the argument's names).
 *
 * User-interface thread only.
 */
#ifndef QUARN_RCSHDR3D_H
#define QUARN_RCSHDR3D_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfstatic.h"
#include "quarnfw/rcshdrsub.h"
#include "quarnwincls.h"

class RcShdrPtPickButt;
class RcShdrBitfieldListCtrl;

/* Messages the rows post to themselves so that the action runs after the
 * control's own mouse handling. */
enum : uint32_t {
    RC_SHDR_MSG_BITSET_OPEN = 0xC00FB,   // the bit-set button: open the dialog
    RC_SHDR_MSG_PICK_POINT = 0xC00FD     // the pick button: start picking
};

/* The 3-D row. Its own window (an RcStatic, style 0x5000008C, empty text)
 * is the row's label; the pick button and the three edits are children of
 * the same parent. The row takes two row heights. */
class RC_API RcShdr3DEdit : public RcStatic {
public:
    RC_KERNEL_ALLOCATION
    explicit RcShdr3DEdit(WnFont font = nullptr);
    ~RcShdr3DEdit() override;

    // The font of the row's windows (the editor sets it before Setup).
    void SetRowFont(WnFont font) { m_rowFont = font; }
    // Reads the argument and makes the pick button (when the host offers
    // picking) and the three edits; ids are taken from *nextId. 0, or
    // 0x40000002 for an argument that is not a vector or point (nothing is
    // made).
    RtStatus Setup(unsigned *nextId, RtEntity *entity, uint32_t argument, int rowHeight, int rowTop, WnFont font);
    // Re-reads the argument into the edits; writes nothing.
    RtStatus Refresh();
    // Writes the three edits' numbers into the argument when any differs
    // from the stored ones, and tells the parent (0xC00CB, 0).
    RtStatus ApplyFields();
    // Shows the three numbers in the edits, then ApplyFields.
    RtStatus SetPoint(double x, double y, double z);
    // Places the label, button and edits in the two rows.
    void LayoutRows();

    RcEdit *XEdit() const { return m_edits[0]; }
    RcEdit *YEdit() const { return m_edits[1]; }
    RcEdit *ZEdit() const { return m_edits[2]; }
    RcShdrPtPickButt *PickButton() const { return m_pick; }
    RtEntity *Entity() const { return m_entity; }
    uint16_t Argument() const { return m_argument; }
    uint32_t ValueType() const { return m_type; }
    double X() const { return m_xyz[0]; }
    double Y() const { return m_xyz[1]; }
    double Z() const { return m_xyz[2]; }

    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override;

private:
    void destroyChildren();

    WnFont m_rowFont = nullptr;
    RcEdit *m_edits[3] = {nullptr, nullptr, nullptr};
    RcShdrPtPickButt *m_pick = nullptr;
    RtEntity *m_entity = nullptr;
    uint16_t m_argument = 0;
    uint32_t m_type = 0;
    double m_xyz[3] = {0.0, 0.0, 0.0};
    double m_minimum = -1.0e20;
    double m_maximum = 1.0e20;
    int m_rowTop = 0;
    int m_rowHeight = 0;
    int m_layoutEnabled = 1;
};

/* The pick button of a 3-D row: a click asks the host to pick a point in its
 * 3-D view; the picked point is written into the argument and shown in the
 * row. One pick runs at a time. */
class RC_API RcShdrPtPickButt : public WcButton, public RcMsgMap {
public:
    RC_KERNEL_ALLOCATION
    RcShdrPtPickButt(RcShdr3DEdit *owner, RtEntity *entity, uint16_t argument, WnFont font);
    ~RcShdrPtPickButt() override;

    // The host picked a point: writes it into the argument (with the current
    // light studio's bit 0x10 set around the write when it was clear) and
    // hands it to the owner.
    RtStatus PointPicked(double x, double y, double z);
    // Makes this button the pending pick and asks the host for a point.
    RtStatus StartPick();
    // The button whose pick is pending, or null.
    static RcShdrPtPickButt *PendingPick();
    RcShdr3DEdit *Owner() const { return m_owner; }
    WnFont Font() const { return m_font; }

    WcWnd *Window() override { return this; }
    RtStatus RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) override;
    // The button's own click notice marks the release as a click.
    bool OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) override;
    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override;

private:
    RcShdr3DEdit *m_owner;
    RtEntity *m_entity;
    uint16_t m_argument;
    WnFont m_font;
};

/* The bit-set row: label and a "..." button (the row's own window). */
class RC_API RcShdrBitfieldEdit : public WcButton, public RcMsgMap, public RcShdrRowSite {
public:
    RC_KERNEL_ALLOCATION
    RcShdrBitfieldEdit();
    ~RcShdrBitfieldEdit() override;

    // 0, or 0x40000102 for an argument that is not a bit set (type 38).
    RtStatus Setup(unsigned *nextId, RtEntity *entity, uint32_t argument, int rowHeight, int rowTop, WnFont font);
    void LayoutRow();
    // Runs the dialog on the argument; after OK tells the parent (0xC00CB,
    // 0). The dialog's result.
    intptr_t OpenDialog();

    RcStatic *Label() const { return m_label; }
    uint32_t ValueType() const { return m_type; }

    WcWnd *Window() override { return this; }
    RtStatus RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) override;
    RtStatus RFM_ParentNotify(uint32_t type) override;
    // The button's own click notice marks the release as a click.
    bool OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) override;
    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override;

private:
    RcStatic *m_label = nullptr;
    uint32_t m_type = 0;
    int m_layoutEnabled = 1;
};

/* The modal dialog of the bit-set row (template 614): a check list of every
 * name of the argument's enumeration, sorted by text; OK writes the checked
 * names, in the list's order, as the argument's new set. The dialog ends
 * with IDOK only when it wrote the set. */
class RC_API RcShdrBitfieldEditDlg : public WcDialog {
public:
    RC_KERNEL_ALLOCATION
    enum : uint32_t { TEMPLATE_ID = 614, LIST_ID = 1002, STATE_BITMAP = 506 };
    RcShdrBitfieldEditDlg(RtEntity *entity, uint16_t argument, WcWnd *parent);
    ~RcShdrBitfieldEditDlg() override;

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    // A left click in the check list at a client point: a click on an
    // item's check image toggles the item.
    void ListClicked(WnPoint point);
    RcShdrBitfieldListCtrl *List() const { return m_list; }
    // The next count allocations of the dialogs fail as if memory had run
    // out (tests; 0 ends the failures).
    static void TestFailAllocations(int count);

private:
    void freeFlags();
    void cancelAtStart();

    RtEntity *m_entity;
    uint16_t m_argument;
    int32_t *m_flags = nullptr;
    uint32_t m_flagCount = 0;
    RcShdrBitfieldListCtrl *m_list = nullptr;
    WnImageList m_stateImages = nullptr;
};

/* The check list of the bit-set dialog: a list view that passes every left
 * click to its dialog. */
class RC_API RcShdrBitfieldListCtrl : public WcWnd {
public:
    RC_KERNEL_ALLOCATION
    explicit RcShdrBitfieldListCtrl(RcShdrBitfieldEditDlg *dialog);
    ~RcShdrBitfieldListCtrl() override;

    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override;

private:
    RcShdrBitfieldEditDlg *m_dialog;
};

#endif
