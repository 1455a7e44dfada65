// The print job of a printer DC, shared by printing itself and by the
// printers that make DCs from settings blocks.
#ifndef QUARN_WIN_PRINTINT_H
#define QUARN_WIN_PRINTINT_H

#include <memory>
#include <string>
#include <vector>

#include "gdi/gdiint.h"

namespace wn {

struct PrintJob {
    std::string path;
    double widthMm = 210, heightMm = 297, marginMm = 5;
    int dpi = 150;
    int physW = 0, physH = 0, offX = 0, offY = 0, resW = 0, resH = 0;
    bool docOpen = false, pageOpen = false;
    std::string docName;
    WnAbortProc abort = nullptr;
    std::vector<std::shared_ptr<Surface>> pages;
};

}   // namespace wn

#endif
