/*
 * rcexfilename.h - a dialog with two file-name fields, each filled by its
 * own browse button.
 *
 * The command RC_EX_BROWSE_FIRST_FILE (50002) fills the first field,
 * RC_EX_BROWSE_SECOND_FILE (50004) the second. Either shows the open-file
 * dialog (all files, read-only box hidden, owned by this dialog) and, when
 * the chosen file can be opened for reading through the kernel's file
 * services, puts its full path into the field; a cancelled dialog or a file
 * that cannot be read leaves the field as it was. The wait cursor shows
 * while the choice is checked.
 *
 * A program supplies the template: the two buttons carry the two commands,
 * and the two edit controls are bound to the members by the ids given to
 * the constructor (0: the program binds the members itself, in its own
 * DoDataExchange). The library shows no dialog of this class.
 *
 * User-interface thread only.
 */
#ifndef QUARN_RCEXFILENAME_H
#define QUARN_RCEXFILENAME_H

#include <cstdint>

#include "quarnfw/rfbase.h"
#include "quarnwincls.h"

enum : uint32_t {
    RC_EX_BROWSE_FIRST_FILE = 50002,    /* fills the first file-name field */
    RC_EX_BROWSE_SECOND_FILE = 50004    /* fills the second */
};

class RC_API RcExFileNameDialog : public WcDialog {
public:
    RC_KERNEL_ALLOCATION
    // templateId: the dialog template (0 for a template in memory, made
    // with InitModalIndirect or CreateIndirect); firstEditId, secondEditId:
    // the edit controls of the two fields.
    RcExFileNameDialog(uint32_t templateId, uint32_t firstEditId, uint32_t secondEditId, WcWnd *parent = nullptr);
    ~RcExFileNameDialog() override;
    RcExFileNameDialog(const RcExFileNameDialog &) = delete;
    RcExFileNameDialog &operator=(const RcExFileNameDialog &) = delete;

    // The two fields, bound once the dialog's window exists.
    WcEdit &FirstFileName() { return m_firstFileName; }
    WcEdit &SecondFileName() { return m_secondFileName; }

    // Command handlers of the two buttons.
    void OnBrowseFirstFile();
    void OnBrowseSecondFile();

protected:
    // Binds the edit members to the controls of the ids given.
    void DoDataExchange(WcDataExchange *dx) override;

    WC_DECLARE_MESSAGE_MAP()

private:
    // The open-file dialog for one field; the field takes the chosen path
    // only when that file can be opened for reading.
    void BrowseInto(WcEdit &field);

    WcEdit m_firstFileName;
    WcEdit m_secondFileName;
    uint32_t m_firstEditId;
    uint32_t m_secondEditId;
};

#endif
