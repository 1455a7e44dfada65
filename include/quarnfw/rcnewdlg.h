/*
 * rcnewdlg.h - the framework's small modal dialogs: the choice of one item
 * from a list (RcNewObject), the new-light dialog (RcLightNewDlg), the
 * new-shader dialog (RcNewShaderDlg) and the yes/no/yes-to-all question
 * asked while several entities are deleted (RcYesToAllDialog).
 *
 * Every visible text comes from the session manager's message catalogue: a
 * control whose text the catalogue lacks stays empty (the texts of the
 * templates in the library's resources are never shown). Each dialog object
 * is made for one question; its answer is written through the pointer
 * given at construction or to DoModal before the dialog closes.
 */
#ifndef QUARN_RCNEWDLG_H
#define QUARN_RCNEWDLG_H

#include "quarn/ribase.h"
#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnwincls.h"

/* Templates and control ids of the dialogs. */
enum : uint32_t {
    RC_IDD_YES_TO_ALL = 503,
    RC_IDD_NEW_OBJECT = 523,
    RC_IDD_NEW_SHADER = 525,
    RC_IDD_NEW_LIGHT = 529,
    RC_IDC_NEW_LABEL_1 = 50000,   /* labels and group boxes */
    RC_IDC_NEW_LABEL_2 = 50001,
    RC_IDC_NEW_FIRST = 50010,     /* the first list, edit or button of a dialog */
    RC_IDC_NEW_SECOND = 50011,    /* the second list, combo box or text */
};

/* One entry of the choice: the value answered when it is chosen, a word the
 * dialog does not read, and its text (null shows as an empty entry). */
struct RcNewObjectItem {
    int value;
    int data;
    const char *text;
};

/* The choice of one item from a list (template 523). OK with an entry
 * selected writes its value to the answer; OK without selection leaves the
 * answer unchanged; Cancel (Escape, the close box) writes -1. A double click
 * on an entry acts as OK. */
class RC_API RcNewObject : public WcDialog {
public:
    RC_KERNEL_ALLOCATION

    /* `answer` may be null (nothing is written then); `title` null or empty
     * takes the catalogue's default caption; `items` must hold `count`
     * entries and stay valid while the dialog runs; `font`, when given, is
     * set on the dialog and its controls. */
    RcNewObject(int *answer, const char *title, const RcNewObjectItem *items, int count, WcWnd *parent = nullptr,
                WcFont *font = nullptr);
    ~RcNewObject() override;

    intptr_t DoModal() override;
    void DoDataExchange(WcDataExchange *dx) override;
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    WC_DECLARE_MESSAGE_MAP()

protected:
    void OnListDoubleClick();

    int *m_answer;
    const RcNewObjectItem *m_items;
    int m_count;
    WcString m_title;
    WcFont *m_font;
    WcListBox m_list;
};

/* The new-light dialog (template 529): a name and a light type (a shader
 * of the light class 0x50008). OK makes the light entity, which becomes the
 * answer; the answer stays null when no type is selected or nothing could
 * be made. */
class RC_API RcLightNewDlg : public WcDialog {
public:
    RC_KERNEL_ALLOCATION

    explicit RcLightNewDlg(WcWnd *parent = nullptr);
    ~RcLightNewDlg() override;

    /* Sets the answer to null (when given), then runs the dialog. */
    virtual intptr_t DoModal(RtEntity **answer);
    /* The name typed (at most 255 characters) and the shader-table index of
     * the selected light type (0 when none is selected); answers 0. */
    unsigned GetNames(WcString &name, unsigned short *index);

    void DoDataExchange(WcDataExchange *dx) override;
    bool OnInitDialog() override;
    void OnOK() override;

    WC_DECLARE_MESSAGE_MAP()

protected:
    using WcDialog::DoModal;
    void OnNothing();

    RtEntity **m_answer;
    WcEdit m_name;
    WcComboBox m_type;
};

/* The new-shader dialog (template 525): a shader class and a shader of
 * that class, the classes limited to the entity kinds a container accepts.
 * OK makes the shader entity, which becomes the answer; Cancel answers
 * null. A double click on a shader acts as OK. */
class RC_API RcNewShaderDlg : public WcDialog {
public:
    RC_KERNEL_ALLOCATION

    explicit RcNewShaderDlg(WcWnd *parent = nullptr);
    ~RcNewShaderDlg() override;

    /* Keeps the answer (set to null when given) and the allowed kinds,
     * clears the class table, then runs the dialog. A null mask pointer
     * allows no class. */
    virtual intptr_t DoModal(RtEntity **answer, RtEntityMask *allowed);

    void DoDataExchange(WcDataExchange *dx) override;
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    WC_DECLARE_MESSAGE_MAP()

protected:
    using WcDialog::DoModal;
    void OnClassChange();
    void OnShaderDoubleClick();
    /* Appends a class shown by the text of a shader-table index. */
    void AddClass(RtNat32 shaderClass, RtNat32 textIndex);

    static constexpr int CLASS_TABLE_SIZE = 20;
    RtEntity **m_answer;
    RtEntityMask *m_allowed;
    int m_lastClass;
    RtNat32 m_classes[CLASS_TABLE_SIZE];
    WcListBox m_shaders;
    WcListBox m_classList;
};

/* The yes/no/yes-to-all question (template 503). Answers: Yes 0 (the
 * dialog ends with IDOK), No or closing the window 1 (IDCANCEL), Yes to All
 * 2 (IDOK). The caller runs DoModal. */
class RC_API RcYesToAllDialog : public WcDialog {
public:
    RC_KERNEL_ALLOCATION

    RcYesToAllDialog(WcWnd *parent, WcString text, WcString caption, int *answer);
    ~RcYesToAllDialog() override;

    intptr_t DoModal() override;
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    WC_DECLARE_MESSAGE_MAP()

protected:
    void OnYesToAll();

    int *m_answer;
    WcString m_text;
    WcString m_caption;
};

#endif
