// rcexmenuitems.cpp - the ready-made pop-up and separator items of the
// entity widgets' right-click menus.
#include "quarnfw/rcexmenuitems.h"

// ------------------------------------------------------------------ pop-up

RcExMenuItemPopup::RcExMenuItemPopup(RcString text)
    : RcMenuItem(RI_ENTITY_MASK_ENTITIES, 0, 1), m_menuText(std::move(text)) {}

// The base part is made afresh rather than copied: the other item's
// sub-items are its own and are deleted with it.
RcExMenuItemPopup::RcExMenuItemPopup(const RcExMenuItemPopup &other)
    : RcMenuItem(other.GetEntityMask(), other.IsSeparator(), other.IsPopup()), m_menuText(other.m_menuText) {}

RcExMenuItemPopup &RcExMenuItemPopup::operator=(const RcExMenuItemPopup &other) {
    if (this != &other) m_menuText = other.m_menuText;
    return *this;
}

RcExMenuItemPopup::~RcExMenuItemPopup() = default;

const char *RcExMenuItemPopup::GetMenuStringA() const { return m_menuText.c_str(); }

unsigned RcExMenuItemPopup::MenuState(RtEntityRef *, void *) { return 0; }

unsigned RcExMenuItemPopup::MenuAction(RtEntityRef *, void *) { return 0; }

// --------------------------------------------------------------- separator

RcExMenuItemSeparator::RcExMenuItemSeparator() : RcMenuItem(RI_ENTITY_MASK_ENTITIES, 1, 0) {}

RcExMenuItemSeparator::RcExMenuItemSeparator(const RcExMenuItemSeparator &other)
    : RcMenuItem(other.GetEntityMask(), other.IsSeparator(), other.IsPopup()) {}

// Every separator has the same mask and flags: nothing to take over.
RcExMenuItemSeparator &RcExMenuItemSeparator::operator=(const RcExMenuItemSeparator &) { return *this; }

RcExMenuItemSeparator::~RcExMenuItemSeparator() = default;

const char *RcExMenuItemSeparator::GetMenuStringA() const { return ""; }

unsigned RcExMenuItemSeparator::MenuState(RtEntityRef *, void *) { return 0; }

unsigned RcExMenuItemSeparator::MenuAction(RtEntityRef *, void *) { return 0; }
