// rcmsgmapbg.cpp - the receiver's background picture.

#include "quarnfw/rfmsg.h"

void RcMsgMap::setBackgroundPicture(const char *) { m_background = nullptr; }

bool RcMsgMap::paintBackgroundPicture(WcDC *) { return false; }
