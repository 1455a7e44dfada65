// Fonts on the Qt side: registers the font engine the gdi text code uses
// (measuring made fonts and drawing their characters). Called once the
// application object exists.
#ifndef QUARN_PLATFORM_WIN_QT_QTFONTS_H
#define QUARN_PLATFORM_WIN_QT_QTFONTS_H

namespace wn {

void installQtFonts();

}   // namespace wn

#endif
