// rctreeimages.cpp - the pictures of the entity tree's items: thumbnails,
// class icons shared per kind, the base picture, reference marks, badges.

#include "quarnfw/rftreectrl.h"

RtStatus RcTreeCtrl::ChooseItemImage(RtEntity *, int *image) {
    if (image) *image = -1;
    return 0;
}
RtStatus RcTreeCtrl::ReplaceEntityImage(RtEntity *, WnTreeItem, WnImageList) { return 2; }
RtStatus RcTreeCtrl::ReplaceAllImages(WnImageList, WnTreeItem) { return 0; }
RtStatus RcTreeCtrl::ToggleLargeImages() { return 0; }
void RcTreeCtrl::ResetImages() {}
