// rctreeimages.cpp - the pictures of the entity tree's items: thumbnails,
// class icons shared per kind, the base picture, reference marks, badges.
//
// Every item shows one image of the tree's normal image list. An entity's
// own thumbnail (variable 0x8040) gets an image of its own; the icon of its
// class (variable 0x13) is made once per kind and reference flag and shared
// through the caches; anything else shows the base picture. Types outside
// the images mask all share one base image. Pictures are 16 or 48 pixels
// square; with significant overlays the list is 3 or 10 pixels wider and
// the extra columns carry the badges of a material's shaders.

#include "quarnfw/rftreectrl.h"

#include <algorithm>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfwinhelp.h"
#include "rcentityview.h"

namespace {

constexpr RtStatus FAILED_ADD = 0x40000002u;   // an image could not be added or replaced
constexpr RtStatus NO_LIST = 0x40000002u;      // an image list could not be made

// The tree's notice for an image that could not be added.
constexpr int32_t NOTICE_IMAGE_FAILED = 8015;

// Bitmap resources of the base picture.
constexpr unsigned BASE_PICTURE_SMALL = 515;
constexpr unsigned BASE_PICTURE_LARGE = 530;

// Kinds below this are cached.
constexpr unsigned CACHED_KINDS = 25;

// Image lists: 24-bit colour, room for 2 images, growing by 2.
constexpr uint32_t LIST_FLAGS = WN_ILC_COLOR24;
constexpr int LIST_INITIAL = 2;
constexpr int LIST_GROW = 2;

using rcview::addPicture;
using rcview::classIcon;
using rcview::LARGE;
using rcview::listWidthFor;
using rcview::newWindowBitmap;
using rcview::SMALL;

RtImage *ownThumbnail(RtEntity *entity) { return rcview::thumbnail(entity); }

// Where one picture comes from, and who it is for.
struct PictureRequest {
    RtEntity *entity = nullptr;   // whose badges are stamped (null: none)
    int isReference = 0;
    int referenceMark = 0;        // stamp the reference mark
};

} // namespace

// ---------------------------------------------------------------- pictures
//
// The shared picture steps (rcentityview.h) build a bitmap exactly as large
// as one image of the list it goes to, so that an addition takes one image
// and never fails on the size alone.

namespace {

// The common step: a kernel image as a picture of the tree's size, marked
// as a reference when asked, fitted to the list. Null image or one that
// does not convert: false.
bool makePicture(RcTreeCtrl *tree, WnImageList list, RtImage *image, const PictureRequest &request, WcBitmap &out) {
    return rcview::makePicture(tree, list, image, tree->ImageWidth(), tree->ImageHeight(),
                               request.isReference && request.referenceMark, request.entity,
                               tree->HasStyle(RC_TREE_OVERLAYS) != 0, out);
}

// The base picture of the tree's size fitted to the list (no badges).
bool makeBasePicture(RcTreeCtrl *tree, WnImageList list, WcBitmap &out) {
    const bool small = tree->ImageWidth() < LARGE;
    return rcview::makeResourcePicture(tree, list, small ? BASE_PICTURE_SMALL : BASE_PICTURE_LARGE, out);
}

// The picture request of an entity with its kind and the cache of its
// reference flag.
PictureRequest pictureRequest(RcTreeCtrl *tree, RtEntity *entity, unsigned *kind, int **cache) {
    PictureRequest request;
    request.entity = entity;
    *kind = RcTreeCtrl::EntityKind(entity, &request.isReference);
    *cache = request.isReference ? tree->m_refCache : tree->m_cache;
    request.referenceMark = RcTreeCtrl::TypeInMask(tree->m_refImageMask, *kind);
    return request;
}

// ---------------------------------------------------------------- items

// The image of an item; false when the item cannot be read.
bool itemImage(RcTreeCtrl *tree, WnTreeItem item, int *image) {
    WnTvItem tvi{};
    tvi.mask = WN_TVIF_HANDLE | WN_TVIF_IMAGE;
    tvi.hItem = item;
    if (!item || !tree->m_hWnd || !tree->SendMessage(WN_TVM_GETITEM, 0, (WnLParam)&tvi)) return false;
    *image = tvi.iImage;
    return true;
}

void setItemImage(RcTreeCtrl *tree, WnTreeItem item, int image) {
    WnTvItem tvi{};
    tvi.mask = WN_TVIF_HANDLE | WN_TVIF_IMAGE | WN_TVIF_SELECTEDIMAGE;
    tvi.hItem = item;
    tvi.iImage = tvi.iSelectedImage = image;
    if (tree->m_hWnd) tree->SendMessage(WN_TVM_SETITEM, 0, (WnLParam)&tvi);
}

// Attaches the normal list again so that the tree view shows what changed.
void attachNormalList(RcTreeCtrl *tree) {
    if (tree->m_hWnd) tree->SendMessage(WN_TVM_SETIMAGELIST, WN_TVSIL_NORMAL, (WnLParam)tree->m_imageList);
}

void reportFailedImage(RcTreeCtrl *tree, RtEntity *entity) {
    if (RcApplication *app = RfApp()) app->Notify(NOTICE_IMAGE_FAILED, (uintptr_t)tree, (uintptr_t)entity);
}

} // namespace

// ---------------------------------------------------------------- the control

RtStatus RcTreeCtrl::ChooseItemImage(RtEntity *entity, int *image) {
    if (!image) return 0;
    if (!HasStyle(RC_TREE_ENTITY_IMAGES)) return 0;
    *image = -1;
    const bool overlays = HasStyle(RC_TREE_OVERLAYS) != 0;

    if (!m_imageList) {
        m_imageList = WnImageList_Create(listWidthFor(m_imageWidth, overlays), m_imageHeight, LIST_FLAGS, LIST_INITIAL,
                                         LIST_GROW);
        if (!m_imageList) {
            reportFailedImage(this, entity);
            return NO_LIST;
        }
        attachNormalList(this);
    }

    int index = -1;
    bool added = true;
    const unsigned type = EntityType(entity);
    if (!TypeInMask(m_imagesMask, type)) {
        // Every type outside the mask shows the one shared base image.
        if (m_baseImage < 0) {
            WcBitmap base;
            const int made = addPicture(m_imageList, base, makeBasePicture(this, m_imageList, base));
            if (made >= 0) m_baseImage = made;
            index = made;
        } else {
            index = m_baseImage;
            added = false;
        }
    } else {
        unsigned kind = 0;
        int *cache = nullptr;
        const PictureRequest request = pictureRequest(this, entity, &kind, &cache);
        WcBitmap picture;
        if (makePicture(this, m_imageList, ownThumbnail(entity), request, picture)) {
            index = addPicture(m_imageList, picture, true);   // never shared
        } else if (kind < CACHED_KINDS && cache[kind] >= 0) {
            index = cache[kind];
            added = false;
        } else if (makePicture(this, m_imageList, classIcon(entity), request, picture)) {
            index = addPicture(m_imageList, picture, true);
            if (index >= 0 && kind < CACHED_KINDS) cache[kind] = index;
        } else {
            index = addPicture(m_imageList, picture, makeBasePicture(this, m_imageList, picture));
        }
    }

    *image = index;
    if (added) attachNormalList(this);
    if (index < 0) {
        reportFailedImage(this, entity);
        return FAILED_ADD;
    }
    return 0;
}

RtStatus RcTreeCtrl::ReplaceEntityImage(RtEntity *entity, WnTreeItem item, WnImageList list) {
    if (!entity || !list || !HasStyle(RC_TREE_ENTITY_IMAGES) || !TypeInMask(m_imagesMask, EntityType(entity)))
        return 2;
    int current = -1;
    if (!itemImage(this, item, &current)) return 0;

    unsigned kind = 0;
    int *cache = nullptr;
    const PictureRequest request = pictureRequest(this, entity, &kind, &cache);
    RtImage *thumbnail = ownThumbnail(entity), *icon = classIcon(entity);
    bool failed = false;

    if (!thumbnail && icon) {
        // The shared class-icon picture of the kind.
        if (kind >= CACHED_KINDS) return 0;   // not shared: the item keeps its image
        int index = cache[kind];
        if (index < 0) {
            WcBitmap picture;
            const bool converted = makePicture(this, list, icon, request, picture);
            index = addPicture(list, picture, converted || makeBasePicture(this, list, picture));
            if (index >= 0 && converted) cache[kind] = index;
            failed = index < 0;
        }
        setItemImage(this, item, index);
    } else {
        // A picture of the item's own: from the thumbnail, else as a new
        // item would get it.
        WcBitmap picture;
        const bool made = makePicture(this, list, thumbnail, request, picture) ||
                          makePicture(this, list, icon, request, picture) || makeBasePicture(this, list, picture);
        const bool shared = kind < CACHED_KINDS && current >= 0 && current == cache[kind];
        if (shared || current < 0) {
            // The shared picture stays as it is; the item gets a new one.
            const int index = addPicture(list, picture, made);
            setItemImage(this, item, index);
            failed = index < 0;
        } else {
            failed = !made || !WnImageList_Replace(list, current, (WnBitmap)picture.m_hObject, nullptr);
        }
    }
    if (list == m_imageList) attachNormalList(this);
    if (failed) {
        reportFailedImage(this, entity);
        return FAILED_ADD;
    }
    return 0;
}

RtStatus RcTreeCtrl::ReplaceAllImages(WnImageList list, WnTreeItem item) {
    RtStatus status = 0;
    const bool root = item == nullptr || item == WN_TVI_ROOT;
    if (!root) {
        if (RtEntity *entity = ItemEntity(item)) status |= ReplaceEntityImage(entity, item, list);
    }
    if (!m_hWnd) return status;
    auto child = (WnTreeItem)SendMessage(WN_TVM_GETNEXTITEM, WN_TVGN_CHILD, (WnLParam)(root ? WN_TVI_ROOT : item));
    for (; child; child = (WnTreeItem)SendMessage(WN_TVM_GETNEXTITEM, WN_TVGN_NEXT, (WnLParam)child))
        status |= ReplaceAllImages(list, child);
    return status;
}

RtStatus RcTreeCtrl::ToggleLargeImages() {
    const uint64_t oldStyle = m_style;
    const int oldSize = m_imageWidth;
    m_style ^= RC_TREE_LARGE_IMAGES;
    const int newSize = HasStyle(RC_TREE_LARGE_IMAGES) ? LARGE : SMALL;
    m_imageWidth = m_imageHeight = newSize;
    if (!HasStyle(RC_TREE_ENTITY_IMAGES) || !m_imageList) return 0;

    const bool overlays = HasStyle(RC_TREE_OVERLAYS) != 0;
    const int width = listWidthFor(newSize, overlays);
    const int count = std::max(WnImageList_GetImageCount(m_imageList), 0);
    WnImageList list = WnImageList_Create(width, newSize, LIST_FLAGS, std::max(count, LIST_INITIAL), LIST_GROW);
    // The new list starts with as many (blank) images as the old one, so
    // that every item's index stays valid while the pictures are redone.
    bool filled = list != nullptr;
    if (filled && count > 0) {
        WcBitmap blank;
        filled = newWindowBitmap(this, width, newSize, blank) && RfBitmapClear(this, &blank) == 0;
        for (int i = 0; filled && i < count; ++i)
            filled = WnImageList_Add(list, (WnBitmap)blank.m_hObject, nullptr) == i;
    }
    if (!filled) {
        // Nothing changes: the old list and its pictures stay.
        if (list) WnImageList_Destroy(list);
        m_style = oldStyle;
        m_imageWidth = m_imageHeight = oldSize;
        return NO_LIST;
    }

    // The shared class-icon pictures are made again at the new size by the
    // first item of each kind.
    std::fill(std::begin(m_cache), std::end(m_cache), -1);
    std::fill(std::begin(m_refCache), std::end(m_refCache), -1);
    RtStatus status = ReplaceAllImages(list, WN_TVI_ROOT);
    if (m_baseImage >= 0) {
        // The shared base image keeps its slot, drawn at the new size.
        WcBitmap base;
        if (!makeBasePicture(this, list, base) || !WnImageList_Replace(list, m_baseImage, (WnBitmap)base.m_hObject, nullptr))
            status |= FAILED_ADD;
    }
    WnImageList old = m_imageList;
    m_imageList = list;
    attachNormalList(this);
    WnImageList_Destroy(old);
    return status;
}

void RcTreeCtrl::ResetImages() {
    if (m_imageList) {
        if (m_hWnd) SendMessage(WN_TVM_SETIMAGELIST, WN_TVSIL_NORMAL, 0);
        WnImageList_Destroy(m_imageList);
        m_imageList = nullptr;
    }
    std::fill(std::begin(m_cache), std::end(m_cache), -1);
    std::fill(std::begin(m_refCache), std::end(m_refCache), -1);
    m_baseImage = -1;
}
