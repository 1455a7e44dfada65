/*
 * rcexmenuitems.h - two ready-made items for the right-click menus of the
 * entity widgets (rfpopup.h): a named pop-up that only groups sub-items,
 * and a separator line.
 *
 * Both show for every kind of entity; a pop-up's sub-items decide with
 * their own masks whether they show for the entity the menu is opened on,
 * and a pop-up none of whose sub-items shows is left out of the menu. A
 * pop-up owns the sub-items given to AddMenuItem (at most
 * RC_MENU_MAX_ITEMS; a further one is refused with 2 and stays the
 * caller's) and deletes them with itself.
 *
 * Sub-items have a single owner: a copy of an item starts without
 * sub-items, and assigning an item keeps the sub-items of the item
 * assigned to.
 */
#ifndef QUARN_RCEXMENUITEMS_H
#define QUARN_RCEXMENUITEMS_H

#include "quarnfw/rfpopup.h"
#include "quarnfw/rfvalues.h"

class RC_API RcExMenuItemPopup : public RcMenuItem {
public:
    // A pop-up entry showing text.
    explicit RcExMenuItemPopup(RcString text);
    // The same text, no sub-items.
    RcExMenuItemPopup(const RcExMenuItemPopup &other);
    // Takes the other's text; the sub-items stay as they are.
    RcExMenuItemPopup &operator=(const RcExMenuItemPopup &other);
    ~RcExMenuItemPopup() override;

    // The text given (never null).
    const char *GetMenuStringA() const override;
    // A pop-up does nothing itself: 0.
    unsigned MenuState(RtEntityRef *selection, void *control) override;
    unsigned MenuAction(RtEntityRef *selection, void *control) override;

private:
    RcString m_menuText;
};

class RC_API RcExMenuItemSeparator : public RcMenuItem {
public:
    RcExMenuItemSeparator();
    // A separator carries nothing of its own: copies are plain separators.
    RcExMenuItemSeparator(const RcExMenuItemSeparator &other);
    RcExMenuItemSeparator &operator=(const RcExMenuItemSeparator &other);
    ~RcExMenuItemSeparator() override;

    // "".
    const char *GetMenuStringA() const override;
    // 0.
    unsigned MenuState(RtEntityRef *selection, void *control) override;
    unsigned MenuAction(RtEntityRef *selection, void *control) override;
};

#endif
