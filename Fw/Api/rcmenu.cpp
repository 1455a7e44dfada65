// rcmenu.cpp - the handle of a menu that handlers receive.
#include "quarnfw/rfmenu.h"

RcMenu::RcMenu(void *menu) : m_menu(menu) {}

RcMenu::RcMenu(const RcMenu &other) : m_menu(other.m_menu) {}

// The menu is its owner's: nothing to release.
RcMenu::~RcMenu() = default;

WnMenu RcMenu::Handle() const { return m_menu ? static_cast<WcMenu *>(m_menu)->m_hMenu : nullptr; }
