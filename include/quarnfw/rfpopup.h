/*
 * rfpopup.h - a program's own commands in the right-click menu of an entity
 * tree, an entity list or a preview widget.
 *
 * The program derives its commands from RcMenuItem and gives them to the
 * widget. Each item carries an entity mask: it shows only when the entity
 * under the menu is of a type in the mask. Just before the control of the
 * widget shows its pop-up it asks the widget for one rclickmenu record per
 * shown item (a ready menu-item description and two callbacks); through the
 * callbacks it asks each item for its enable state and tells the picked one
 * to act. Items may be pop-ups with sub-items, nested to any depth, and
 * separators.
 *
 * Identifiers are handed out from 0 each time the menu is built, in the
 * order the records are filled, depth first, a pop-up before its sub-items.
 * An item that is not in the current menu carries RC_MENU_ID_NONE, which no
 * item of the current menu can carry.
 */
#ifndef QUARN_RFPOPUP_H
#define QUARN_RFPOPUP_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnwin.h"
#include "quarnwincls.h"

enum : unsigned {
    RC_MENU_MAX_ITEMS = 50,   /* items of a widget, sub-items of an item */
    RC_MENU_ID_NONE = 10000   /* the identifier of an item not in the current menu */
};

/* The picked item acts (identifier, entities under the menu, control). */
typedef void (*RcRClickSelectFunc)(int id, RtEntityRef *selection, void *control);
/* The enable flags of an item (WN_MF_GRAYED, WN_MF_DISABLED; 0 enabled). */
typedef int (*RcRClickEnableFunc)(int id, RtEntityRef *selection, void *control);

/* What a widget hands its control for one shown item. */
struct rclickmenu {
    WnMenuItemInfo info;          /* ready for WnInsertMenuItem */
    RcRClickSelectFunc select;
    RcRClickEnableFunc enable;
    uint32_t reserved;            /* 0 */
};

class RC_API RcMenuItem {
public:
    /* mask: the entity types the item shows for (all entities by default). */
    explicit RcMenuItem(RtEntityMask mask = RI_ENTITY_MASK_ENTITIES, int separator = 0, int popup = 0);
    RcMenuItem(const RcMenuItem &) = delete;
    RcMenuItem &operator=(const RcMenuItem &) = delete;
    /* Deletes every sub-item. */
    virtual ~RcMenuItem();

    /* The text to show. */
    virtual const char *GetMenuStringA() const = 0;
    /* The enable flags for the entities under the menu (0 enabled). */
    virtual unsigned MenuState(RtEntityRef *selection, void *control) = 0;
    /* Carries out the command. */
    virtual unsigned MenuAction(RtEntityRef *selection, void *control) = 0;

    /* Appends a sub-item the item then owns: 0, 2 when the item already has
     * RC_MENU_MAX_ITEMS, 0x40000002 for a null one or the item itself. */
    RtStatus AddMenuItem(RcMenuItem *sub);
    /* The identifier; with recursive every sub-item, to any depth, too. */
    void SetID(unsigned id, int recursive);
    unsigned GetID() const { return m_id; }
    RtEntityMask GetEntityMask() const { return m_mask; }
    int IsSeparator() const { return m_separator; }
    int IsPopup() const { return m_popup; }
    unsigned GetSubItemCount() const { return m_count; }
    RcMenuItem *GetSubItem(unsigned index) const { return index < m_count ? m_items[index] : nullptr; }
    /* The text kept when the item was last turned into a record. */
    const WcString &GetMenuStringInternal() const { return m_text; }
    void SetMenuStringInternal(const WcString &text) { m_text = text; }
    /* The item itself when it carries id, else the first sub-item (depth
     * first, in the order added) that does; null when none does. */
    RcMenuItem *GetItemFromID(unsigned id);
    /* Fills the menu-item part of a record and gives the item the next
     * identifier. A pop-up gets a new pop-up menu of its shown sub-items
     * (entity null: all shown), which then belongs to the record. 0, or 2
     * when the item is not to be shown: a pop-up none of whose sub-items
     * shows, or no identifier below RC_MENU_ID_NONE is left; 0x40000002
     * for a null record or counter. */
    RtStatus InitialiseRCMStruct(rclickmenu *record, unsigned *nextId, RtEntity *entity);

    /* Whether an item of the mask shows for the entity (its type, following
     * a reference); a null entity shows every item. */
    static int Shows(RtEntityMask mask, RtEntity *entity);
    /* The type of the entity for menus: the type it stands for when it is
     * a reference, else its own. */
    static uint32_t MenuType(RtEntity *entity);

private:
    /* The pop-up of the shown sub-items, or null when none shows. */
    WcMenu *CreateSubMenu(unsigned *nextId, RtEntity *entity);

    WcString m_text;
    int m_separator;
    int m_popup;
    RcMenuItem *m_items[RC_MENU_MAX_ITEMS] = {};
    unsigned m_count = 0;
    unsigned m_id = RC_MENU_ID_NONE;
    RtEntityMask m_mask;
};

class RcBaseWindow;

/* The menu storage of a widget: its items in the order added and the
 * records its last menu was built into. The items stay the program's
 * unless DeleteItems is called. */
class RC_API RcMenuItemList {
public:
    RcMenuItemList() = default;
    RcMenuItemList(const RcMenuItemList &) = delete;
    RcMenuItemList &operator=(const RcMenuItemList &) = delete;
    ~RcMenuItemList() = default;

    /* 0, or 0x40000002 for a null item or when RC_MENU_MAX_ITEMS are held. */
    RtStatus AddMenuItem(RcMenuItem *item);
    /* Deletes the items (a widget that owns them). */
    void DeleteItems();
    unsigned Count() const { return m_count; }
    RcMenuItem *Item(unsigned index) const { return index < m_count ? m_items[index] : nullptr; }

    /* Builds the records for a menu of the type about the entity: every
     * item whose mask holds the type gets a record with the callbacks
     * (identifiers from 0); every other item, and every sub-item not shown,
     * carries RC_MENU_ID_NONE. Answers the number of records. */
    unsigned BuildRecords(uint32_t type, RtEntity *entity, RcRClickSelectFunc select, RcRClickEnableFunc enable);
    /* The same for the entities under the menu: the type of the first one;
     * 0 records for an empty selection. */
    unsigned BuildForSelection(RtEntityRef *selection, RcRClickSelectFunc select, RcRClickEnableFunc enable);
    /* The same for the selection the widget's window answers (value 6);
     * *out gets the records (also when none are built). 0 without window
     * or selection. */
    unsigned BuildForWindow(RcBaseWindow *widget, rclickmenu **out, RcRClickSelectFunc select,
                            RcRClickEnableFunc enable);
    rclickmenu *Records() { return m_records; }

    /* The first item (walking the items in order) that carries id, or
     * null. */
    RcMenuItem *ItemFromID(unsigned id) const;
    /* The MenuState of the item carrying id; 0 when none does. */
    unsigned Enable(int id, RtEntityRef *selection, void *control) const;
    /* The MenuAction of the item carrying id; nothing when none does. */
    void Select(int id, RtEntityRef *selection, void *control) const;

private:
    RcMenuItem *m_items[RC_MENU_MAX_ITEMS] = {};
    unsigned m_count = 0;
    rclickmenu m_records[RC_MENU_MAX_ITEMS] = {};
};

/* The commands of a control's pop-up are the records' identifiers raised
 * by this base: the layer's menus take command 0 for no pick. */
enum : uint32_t { RC_RCLICK_COMMAND_BASE = 11500 };

/* 1 when the pop-up, at any depth, holds an item carrying the command. */
RC_API int RfMenuHoldsCommand(WnMenu menu, uint32_t command);
/* Raises the command of every item of the pop-up, at any depth, by base
 * (separators keep theirs). */
RC_API void RfMenuRaiseCommands(WnMenu menu, uint32_t base);

/* The control's side: inserts the records' items at the end of the menu,
 * each under its identifier raised by base (the items of its pop-up, at any
 * depth, raised alike) and enabled as its enable callback answers (called
 * with the identifier, the selection and the control). A record's pop-up
 * belongs to the menu once inserted. Answers the number inserted. */
RC_API unsigned RfInsertRClickRecords(WnMenu menu, const rclickmenu *records, unsigned count, uint32_t base,
                                      RtEntityRef *selection, void *control);
/* The record whose item carries command less base, or whose pop-up holds
 * the command at any depth (as inserted with that base); null when none
 * does. */
RC_API const rclickmenu *RfFindRClickRecord(const rclickmenu *records, unsigned count, uint32_t command,
                                            uint32_t base);
/* Shows a pop-up of the records (commands from RC_RCLICK_COMMAND_BASE) for
 * owner at the screen point, without notifying the owner, and calls the
 * select callback of the record holding the picked item with the item's
 * identifier. Answers that identifier, or -1 when nothing was picked or the
 * menu could not show. The menu and the records' pop-ups are destroyed
 * after. */
RC_API int RfTrackRClickRecords(WnWindow owner, int32_t x, int32_t y, const rclickmenu *records, unsigned count,
                                RtEntityRef *selection, void *control);

#endif
