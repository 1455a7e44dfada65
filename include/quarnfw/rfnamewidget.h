/*
 * rfnamewidget.h - the name widget (widget kind 18): the name of one entity
 * in an edit field beside or under a descriptive label, optionally with the
 * entity's 48 by 48 thumbnail at the left. The user renames the entity in
 * place; the edit writes the name itself and the change comes back as an
 * entity broadcast.
 *
 * The entity is the one the widget's entity-monitoring part watches, or,
 * under configuration bit 0x10, a separately named entity. The three child
 * controls (label 2000, edit 2001, thumbnail 2002) are made on the first
 * activation, not with the window; until then the widget shows nothing and
 * ignores layout.
 */
#ifndef QUARN_RFNAMEWIDGET_H
#define QUARN_RFNAMEWIDGET_H

#include <cstdint>
#include <string>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfentitymgr.h"
#include "quarnfw/rfstatic.h"
#include "quarnwincls.h"

class RcBaseWindow;

/* Name configuration bits (control 0x120000). */
enum : unsigned {
    RC_NAME_TWO_ROWS = 0x01,         // label above the edit (centred), else label on the left half
    RC_NAME_NO_LABEL = 0x02,         // the edit takes the whole row
    RC_NAME_READ_ONLY = 0x04,        // read-only edit
    RC_NAME_FOLLOW_SELECTION = 0x08, // entity from RFM_SelectEntity; RFM_SetEntity ignored
    RC_NAME_SHOW_NAMED = 0x10,       // show the named entity rather than the watched one
    RC_NAME_THUMBNAIL = 0x20         // the watched entity's thumbnail at the left
};

/* Control ids of the child controls. */
enum : uint32_t { RC_NAME_LABEL_ID = 2000, RC_NAME_EDIT_ID = 2001, RC_NAME_IMAGE_ID = 2002 };

class RC_API RcName : public RcCWnd, public RcEntityManager {
public:
    RC_KERNEL_ALLOCATION
    RcName();
    // Deletes the thumbnail and destroys and deletes the child controls.
    ~RcName() override;

    // Creates the label, the edit and the thumbnail static (once). A child
    // that cannot be made stays null, and layout then does nothing. 0.
    RtStatus Initialise();
    // Lays out and fills the child controls (nothing until all three
    // exist). 0.
    RtStatus UpdateControls();

    RcStatic *Label() const { return m_label; }
    RcEditName *Edit() const { return m_edit; }
    WcStatic *Image() const { return m_image; }
    int IsInitialised() const { return m_initialised; }
    int IsInactive() const { return m_inactive; }
    unsigned NameConfig() const { return m_config; }
    RtEntity *NamedEntity() const { return m_named; }
    RtEntityMask EntityMask() const { return m_mask; }
    const std::string &OverrideName() const { return m_overrideName; }
    const std::string &DescriptorText() const { return m_descriptor; }
    // The entity whose name the edit shows now (named or watched).
    RtEntity *ShownEntity() const;

    RtStatus RFM_SetActive(int active, int flag) override;
    RtStatus RFM_SelectEntity(RtEntity *entity, RtMessageValue sender) override;
    using RcMsgMap::RFM_SelectEntity;
    RtStatus RFM_SetEntity(RtEntity *entity, int flag) override;
    using RcMsgMap::RFM_SetEntity;
    RtStatus RFM_DeleteEntity(RtEntity *entity, const char *name) override;
    RtStatus RFM_ModifyControl(uint32_t controlId, void *value, int flag) override;
    RtStatus RFM_ExchangeEntity(RtEntity *oldEntity, RtEntity *newEntity, uint32_t code) override;
    RtStatus RFM_EntityChanged(RtEntity *entity, uint32_t code) override;

    WnResult OnNameSize(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

private:
    // Whether an entity (non-null) may be shown under the entity mask.
    int Accepts(RtEntity *entity) const;
    // The widget's font handle for its children and the text measure.
    WnFont ChildFont();
    // The thumbnail of the watched entity into the image static (cleared
    // when there is none).
    void ShowThumbnail();

    RtEntity *m_named = nullptr;
    RtEntityMask m_mask = RI_ENTITY_MASK_ENTITIES;
    int m_inactive = 0;
    int m_initialised = 0;
    unsigned m_config = 0;
    std::string m_overrideName;
    std::string m_descriptor;
    RcStatic *m_label = nullptr;
    RcEditName *m_edit = nullptr;
    WcStatic *m_image = nullptr;
    WcBitmap m_thumbnail;
};

/* The create function of kind 18: the widget's window becomes a new name
 * widget child of parent (painting its background in the button-face
 * colour). 0x40000002 for no widget or a window that cannot be made,
 * 0x40000006 without memory, else 0. */
RC_API RtStatus RfCreateNameWidget(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                   uint32_t controlId);

#endif
