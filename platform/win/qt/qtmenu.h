// Pop-up menus on the Qt side: registers what the menu loop uses to show a
// menu as a QMenu (opened with popup(), never exec()). Called once the
// application object exists.
#ifndef QUARN_PLATFORM_WIN_QT_QTMENU_H
#define QUARN_PLATFORM_WIN_QT_QTMENU_H

namespace wn {

void installQtMenus();
// The menu bars of top-level windows (qtmenubar.cpp); installQtMenus calls it.
void installQtMenuBars();

}   // namespace wn

#endif
