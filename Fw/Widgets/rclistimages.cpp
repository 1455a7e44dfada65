// rclistimages.cpp - the pictures of the entity list's items: two image lists kept in step, per-kind caches, the ".." item.
// (stub: filled in by its owner)

#include "quarnfw/rflistctrl.h"

RtStatus RcListCtrl::ChooseItemImage(RtEntity *, int *image) { *image = -1; return 0; }
RtStatus RcListCtrl::ChooseParentImage(int *image) { *image = -1; return 0; }
RtStatus RcListCtrl::MakeImageLists() { return 0; }
RtStatus RcListCtrl::UpdateEntityImage(RtEntity *, int, WnImageList, int) { return 0; }
RtStatus RcListCtrl::AddParentItem() { return 0; }
void RcListCtrl::ResetImages() {}
