// rcmsgmapbg.cpp - the receiver's background picture.

#include "quarnfw/rfmsg.h"
#include "quarnwincls.h"

void RcMsgMap::setBackgroundPicture(const char *file) {
    RfBackgroundDestroy(&m_background);
    WcWnd *w = Window();
    if (!file || !*file || !w || !w->m_hWnd) return;
    RfBackgroundCreate(&m_background, w->m_hWnd, file);
    if (m_background && !m_background->IsLoaded()) RfBackgroundDestroy(&m_background);
}

bool RcMsgMap::paintBackgroundPicture(WcDC *) {
    WcWnd *w = Window();
    if (!m_background || !w || !w->m_hWnd) return false;
    RfBackgroundPaint(&m_background, w->m_hWnd);
    return true;
}
