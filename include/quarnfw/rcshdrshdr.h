/*
 * rcshdrshdr.h - the shader row: an argument that holds another shader
 * (RtShader), shown as a label, a middle field and a button named after the
 * shader that fills the argument. Clicking the button opens a modal
 * "Shader Editor" dialog on that shader (on a new default shader of the
 * argument's class when the argument is empty); accepting the dialog puts
 * the edited shader into the argument. Dropping a shader entity (for
 * background and light arguments a background or light entity) onto the
 * button puts it in directly, through a drop zone that covers the button.
 *
 * The editor constructs the row with its font, creates the row's own window
 * (an RcStatic, style 0x5000008C, empty text) and calls Setup.
 *
 * User-interface thread only.
 */
#ifndef QUARN_RCSHDRSHDR_H
#define QUARN_RCSHDRSHDR_H

#include <cstdint>

#include "quarn/rishaddb.h"
#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfpreview.h"
#include "quarnfw/rfstatic.h"
#include "quarnwincls.h"

class RcDialogWindow;
class RcShdrShdrButt;
class RcShdrShdrDZH;

/* Framework message the shader button posts to itself after a click. */
enum : uint32_t { RC_SHDR_MSG_OPEN_SHADER = 0xC00FC };

class RC_API RcShdrShdrEdit : public RcStatic {
public:
    RC_KERNEL_ALLOCATION
    explicit RcShdrShdrEdit(WnFont font = nullptr);
    ~RcShdrShdrEdit() override;

    // Binds the row to the argument and makes the label and the button (ids
    // from *nextId). 0, or 0x40000002 when the argument is not
    // shader-valued (nothing is made).
    RtStatus Setup(unsigned *nextId, RtEntity *entity, uint32_t argument, int rowHeight, int rowTop, WnFont font);
    // Reads the argument again: the button's class, text and the shader
    // entity follow it; writes nothing.
    RtStatus Refresh();
    // Puts the shader entity into the argument (a copy when it already has
    // a parent), cancels the render, sends 0xC00CB (0) to the parent and
    // refreshes.
    RtStatus SetShader(RtEntity *shader);
    // The font the row keeps (the editor's RFM_SetFont stores it here).
    void SetRowFont(WnFont font) { m_rowFont = font; }
    // Places label, field and button in the row.
    void Layout();

    RtEntity *Entity() const { return m_entity; }
    uint16_t Argument() const { return m_argument; }
    RtEntity *Shader() const { return m_shader; }
    RcShdrShdrButt *Button() const { return m_button; }
    RcStatic *Label() const { return m_label; }

    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override;

protected:
    RtEntity *m_entity = nullptr;
    uint16_t m_argument = 0;
    WnFont m_rowFont = nullptr;
    RcStatic *m_label = nullptr;         // owned
    RcShdrShdrButt *m_button = nullptr;  // owned
    RtEntity *m_shader = nullptr;        // not owned
    int m_rowTop = 0;
    int m_rowHeight = 0;
    int m_layoutEnabled = 1;
};

class RC_API RcShdrShdrButt : public WcButton, public RcMsgMap {
public:
    RC_KERNEL_ALLOCATION
    RcShdrShdrButt(RcShdrShdrEdit *owner, RtEntity *entity, uint16_t argument, WnFont font);
    ~RcShdrShdrButt() override;

    // Makes the drop zone once, with the entity filter of the class.
    void SetShaderClass(RtShaderClass shaderClass);
    // The button's text when the shader's name cannot be shown.
    void ShowEmptyText(RtEntity *shader);

    RcShdrShdrEdit *Owner() const { return m_owner; }
    RcShdrShdrDZH *DropZone() const { return m_dropZone; }
    RtShaderClass ShaderClass() const { return m_class; }
    // The open dialog, or null.
    RcDialogWindow *Dialog() const { return m_dialog; }

    WcWnd *Window() override { return this; }
    RtStatus RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) override;
    RtStatus RFM_UpdateSelectEntity(RtEntityRef *list, RtMessageValue value) override;
    RtStatus RFM_UpdateSetEntity(RtEntityRef *list, RtMessageValue value) override;
    RtStatus RFM_UpdateOK() override;
    RtStatus RFM_UpdateCancel() override;
    bool OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) override;
    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override;

protected:
    friend class RcShdrShdrEdit;   // the row's Refresh sets the class
    int m_dropZoneCreated = 0;
    RcShdrShdrEdit *m_owner;
    RcShdrShdrDZH *m_dropZone = nullptr;   // owned
    RtEntity *m_chosen = nullptr;
    int m_accepted = 0;
    RtEntity *m_entity;
    uint16_t m_argument;
    RcDialogWindow *m_dialog = nullptr;
    RtShaderClass m_class = 0;
    WnFont m_font;
    int m_clicked = 0;

    // The modal dialog on the owner's shader (or on a new default shader
    // of the class); 0, or the status of a dialog that could not be made.
    RtStatus openDialog();
    // Destroys the drop zone's widget while it is still registered.
    void destroyDropZone();
};

/* The drop zone over a shader button: a dropped entity goes into the
 * argument. */
class RC_API RcShdrShdrDZH : public RcWidgetDropZone {
public:
    explicit RcShdrShdrDZH(RcShdrShdrEdit *owner);
    ~RcShdrShdrDZH() override;
    RtStatus DZHDropEntity(RtEntity *entity, RtEntity *target, unsigned flags) override;
    RcShdrShdrEdit *Owner() const { return m_owner; }

private:
    RcShdrShdrEdit *m_owner;
};

#endif
