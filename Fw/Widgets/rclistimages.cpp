// rclistimages.cpp - the pictures of the entity list's items: two image
// lists kept in step, per-kind caches, the ".." item.
//
// The list view shows the large list (48 pixels) in the icon view and the
// small list (16 pixels) in the others, with one image index for both: every
// picture is added to both lists at once, so that they always hold as many
// images. An entity's own thumbnail (variable 0x8040) gets images of its
// own; the icon of its class (variable 0x13) is made once per kind and
// reference flag and shared through the caches; anything else shows the
// base picture. With significant overlays the lists are wider than the
// pictures (58 and 19 pixels) and the extra columns carry the badges of a
// material's shaders.

#include <algorithm>

#include "quarnfw/rfapp.h"
#include "quarnfw/rflistctrl.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfwinhelp.h"

namespace {

constexpr RtStatus FAILED_ADD = 0x40000002u;
constexpr RtStatus NO_MEMORY = 0x40000006u;
constexpr RtStatus NO_LIST = 0x40000002u;

constexpr int32_t NOTICE_IMAGE_FAILED = 8014;
constexpr int32_t NOTICE_PARENT_FAILED = 8010;

constexpr unsigned BASE_SMALL = 515, BASE_LARGE = 530;
constexpr unsigned PARENT_LARGE = 546, PARENT_SMALL = 547;

constexpr RtNat32 VAR_THUMBNAIL = 0x8040u;
constexpr RtNat32 VAR_CLASS_ICON = 0x13u;
constexpr RtNat32 VAR_NO_FOLLOW = 0x80000u;
constexpr unsigned TYPE_ARCHIVE = 5;
constexpr unsigned CACHED_KINDS = 25;

constexpr uint32_t LIST_FLAGS = WN_ILC_COLOR24;
constexpr int LIST_INITIAL = 2, LIST_GROW = 2;
constexpr int LARGE = 48, SMALL = 16;

int listWidthFor(int picture, bool overlays) {
    if (!overlays) return picture;
    return picture + (picture >= LARGE ? 10 : 3);
}

// The kind of an entity (its own type when neither 0 nor 2, else its
// type) and whether it is a reference (it reports an own type at all).
unsigned entityKind(RtEntity *entity, int *isReference) {
    *isReference = 0;
    if (!entity) return 0;
    RtNat32 own = 0;
    const RtNat32 type = RiEntityGetType(entity, &own);
    *isReference = own != 0;
    return own != 0 && own != 2 ? own : type;
}

RtImage *imageVariable(RtEntity *entity, RtNat32 id) {
    RtData value{};
    if (!entity || RI_STATUS_FAILED(RiEntityGetVariable(entity, id, &value))) return nullptr;
    if (value.type != RI_TYPE_GENERICPTR) return nullptr;
    return static_cast<RtImage *>(value.u.ptr);
}

RtImage *classIcon(RtEntity *entity) {
    if (!entity) return nullptr;
    const bool archive = RiEntityGetType(entity, nullptr) == TYPE_ARCHIVE;
    return imageVariable(entity, archive ? (VAR_CLASS_ICON | VAR_NO_FOLLOW) : VAR_CLASS_ICON);
}

bool newWindowBitmap(WcWnd *window, int width, int height, WcBitmap &out) {
    if (!window || !window->m_hWnd) return false;
    WnDc dc = WnGetDC(window->m_hWnd);
    if (!dc) return false;
    WnBitmap bitmap = WnCreateCompatibleBitmap(dc, width, height);
    WnReleaseDC(window->m_hWnd, dc);
    if (!bitmap) return false;
    out.DeleteObject();
    if (!out.Attach(bitmap)) {
        WnDeleteObject(bitmap);
        return false;
    }
    return true;
}

// Puts the picture on a cleared bitmap of the list's image size when the
// sizes differ, stamping the entity's badges with overlays.
bool fitToList(WcWnd *window, WcBitmap &picture, int listWidth, int listHeight, RtEntity *badgesOf, bool overlays,
               bool small) {
    const WnSize size = picture.GetSize();
    const bool badges = overlays && badgesOf && listWidth > size.cx;
    if (size.cx == listWidth && size.cy == listHeight && !badges) return true;
    WcBitmap wide;
    if (!newWindowBitmap(window, listWidth, listHeight, wide)) return false;
    RfBitmapClear(window, &wide);
    RfBitmapCopyAt(window, &wide, &picture, 0, 0);
    if (badges) RfMaterialStampShaderBadges(badgesOf, window, &wide, small ? 1 : 0);
    picture.DeleteObject();
    picture.Attach(wide.Detach());
    return true;
}

// What one picture is made for.
struct Request {
    RtEntity *entity = nullptr;   // whose badges are stamped
    int isReference = 0;
    int referenceMark = 0;
};

// The common step: a kernel image at the size, marked as a reference when
// asked, fitted to the list.
bool makePicture(RcListCtrl *list, WnImageList images, RtImage *image, int size, const Request &request, WcBitmap &out) {
    if (!image || !images) return false;
    int listWidth = 0, listHeight = 0;
    if (!WnImageList_GetIconSize(images, &listWidth, &listHeight)) return false;
    const bool small = size < LARGE;
    if (RI_STATUS_FAILED(RfImageToBitmap(image, size, size, list, 0, &out)) || !out.m_hObject) return false;
    if (request.isReference && request.referenceMark) {
        if (small) RfBitmapStampReferenceMark(list, &out);
        else RfBitmapStampReferenceMarkLarge(list, &out);
    }
    return fitToList(list, out, listWidth, listHeight, request.entity, list->HasStyle(RC_LIST_OVERLAYS) != 0, small);
}

// A bitmap resource fitted to the list (no badges).
bool makeResourcePicture(RcListCtrl *list, WnImageList images, unsigned resource, WcBitmap &out) {
    int listWidth = 0, listHeight = 0;
    if (!images || !WnImageList_GetIconSize(images, &listWidth, &listHeight)) return false;
    WnBitmap bitmap;
    {
        RcResourceGuard guard;
        bitmap = WnLoadBitmap(nullptr, resource);
    }
    if (!bitmap) return false;
    out.DeleteObject();
    if (!out.Attach(bitmap)) {
        WnDeleteObject(bitmap);
        return false;
    }
    return fitToList(list, out, listWidth, listHeight, nullptr, false, listHeight < LARGE);
}

int addPicture(WnImageList images, WcBitmap &picture, bool made) {
    if (!made || !picture.m_hObject || !images) return -1;
    return WnImageList_Add(images, (WnBitmap)picture.m_hObject, nullptr);
}

// Where a picture comes from.
enum class Source { Thumbnail, Cached, ClassIcon, Base };

// One picture of the source at the size into the list: the image added,
// or (replace >= 0) the image at that index replaced. The index, negative
// when it failed.
int putPicture(RcListCtrl *list, WnImageList images, Source source, RtEntity *entity, int size, const Request &request,
               int replace) {
    WcBitmap picture;
    bool made = false;
    if (source == Source::Thumbnail)
        made = makePicture(list, images, imageVariable(entity, VAR_THUMBNAIL), size, request, picture);
    else if (source == Source::ClassIcon)
        made = makePicture(list, images, classIcon(entity), size, request, picture);
    // A picture that does not convert at this size falls back to the base.
    if (!made) made = makeResourcePicture(list, images, size >= LARGE ? BASE_LARGE : BASE_SMALL, picture);
    if (replace >= 0) {
        if (!made || !WnImageList_Replace(images, replace, (WnBitmap)picture.m_hObject, nullptr)) return -1;
        return replace;
    }
    return addPicture(images, picture, made);
}

void reportFailedImage(RcListCtrl *list, RtEntity *entity) {
    if (RcApplication *app = RfApp()) app->Notify(NOTICE_IMAGE_FAILED, (uintptr_t)list, (uintptr_t)entity);
}

Request requestFor(RcListCtrl *list, RtEntity *entity, unsigned *kind) {
    Request request;
    request.entity = entity;
    *kind = entityKind(entity, &request.isReference);
    request.referenceMark = RcListCtrl::TypeInMask(list->m_refImageMask, *kind);
    return request;
}

// The item's image index; false when the item cannot be read.
bool itemImage(RcListCtrl *list, int index, int *image) {
    WnLvItem item{};
    item.mask = WN_LVIF_IMAGE;
    item.iItem = index;
    if (!list->m_hWnd || index < 0 || !list->SendMessage(WN_LVM_GETITEM, 0, (WnLParam)&item)) return false;
    *image = item.iImage;
    return true;
}

void setItemImage(RcListCtrl *list, int index, int image) {
    WnLvItem item{};
    item.mask = WN_LVIF_IMAGE;
    item.iItem = index;
    item.iImage = image;
    if (list->m_hWnd) list->SendMessage(WN_LVM_SETITEM, 0, (WnLParam)&item);
}

}   // namespace

// ---------------------------------------------------------------- lists

RtStatus RcListCtrl::MakeImageLists() {
    const bool overlays = HasStyle(RC_LIST_OVERLAYS) != 0;
    if (!m_largeImages)
        m_largeImages = WnImageList_Create(listWidthFor(LARGE, overlays), LARGE, LIST_FLAGS, LIST_INITIAL, LIST_GROW);
    if (!m_smallImages)
        m_smallImages = WnImageList_Create(listWidthFor(SMALL, overlays), SMALL, LIST_FLAGS, LIST_INITIAL, LIST_GROW);
    if (m_hWnd) {
        if (m_largeImages) SendMessage(WN_LVM_SETIMAGELIST, WN_LVSIL_NORMAL, (WnLParam)m_largeImages);
        if (m_smallImages) SendMessage(WN_LVM_SETIMAGELIST, WN_LVSIL_SMALL, (WnLParam)m_smallImages);
    }
    return m_largeImages && m_smallImages ? 0 : NO_MEMORY;
}

void RcListCtrl::ResetImages() {
    if (m_hWnd) {
        SendMessage(WN_LVM_SETIMAGELIST, WN_LVSIL_NORMAL, 0);
        SendMessage(WN_LVM_SETIMAGELIST, WN_LVSIL_SMALL, 0);
    }
    if (m_largeImages) WnImageList_Destroy(m_largeImages);
    if (m_smallImages) WnImageList_Destroy(m_smallImages);
    m_largeImages = m_smallImages = nullptr;
    std::fill(std::begin(m_cache), std::end(m_cache), -1);
    std::fill(std::begin(m_refCache), std::end(m_refCache), -1);
}

// ---------------------------------------------------------------- items

RtStatus RcListCtrl::ChooseItemImage(RtEntity *entity, int *image) {
    if (!image) return 0;
    *image = -1;
    if (!HasStyle(RC_LIST_ENTITY_IMAGES)) return 0;
    if (MakeImageLists() != 0) {
        reportFailedImage(this, entity);
        return NO_MEMORY;
    }
    unsigned kind = 0;
    const Request request = requestFor(this, entity, &kind);
    int *cache = request.isReference ? m_refCache : m_cache;

    // The source is chosen once, by the large picture, so that both lists
    // take the same picture and keep equal counts.
    Source source = Source::Base;
    WcBitmap probe;
    if (makePicture(this, m_largeImages, imageVariable(entity, VAR_THUMBNAIL), LARGE, request, probe))
        source = Source::Thumbnail;
    else if (kind < CACHED_KINDS && cache[kind] >= 0)
        source = Source::Cached;
    else if (makePicture(this, m_largeImages, classIcon(entity), LARGE, request, probe))
        source = Source::ClassIcon;

    int index = -1;
    if (source == Source::Cached) {
        index = cache[kind];
    } else {
        const int large = source == Source::Base
                              ? putPicture(this, m_largeImages, Source::Base, entity, LARGE, request, -1)
                              : addPicture(m_largeImages, probe, true);
        const int small = large >= 0 ? putPicture(this, m_smallImages, source, entity, SMALL, request, -1) : -1;
        index = large >= 0 && small >= 0 ? large : -1;
        if (index >= 0 && source == Source::ClassIcon && kind < CACHED_KINDS) cache[kind] = index;
    }
    *image = index;
    if (index < 0) {
        reportFailedImage(this, entity);
        return FAILED_ADD;
    }
    return 0;
}

RtStatus RcListCtrl::ChooseParentImage(int *image) {
    if (!image) return 0;
    *image = -1;
    if (!HasStyle(RC_LIST_ENTITY_IMAGES)) return 0;
    if (MakeImageLists() != 0) return NO_MEMORY;
    WcBitmap large, small;
    const int a = addPicture(m_largeImages, large, makeResourcePicture(this, m_largeImages, PARENT_LARGE, large));
    const int b = a >= 0 ? addPicture(m_smallImages, small, makeResourcePicture(this, m_smallImages, PARENT_SMALL, small))
                         : -1;
    if (a < 0 || b < 0) {
        reportFailedImage(this, m_pEntity);
        return FAILED_ADD;
    }
    *image = a;
    return 0;
}

RtStatus RcListCtrl::UpdateEntityImage(RtEntity *entity, int item, WnImageList large, int redraw) {
    if (!HasStyle(RC_LIST_ENTITY_IMAGES) || !entity || !large || !m_smallImages) return 0;
    RtData value{};
    const RtStatus read = RiEntityGetVariable(entity, VAR_THUMBNAIL, &value);
    if (RI_STATUS_FAILED(read)) return read;
    if (value.type != RI_TYPE_GENERICPTR || !value.u.ptr) return 0;   // class icons are not refreshed here
    int current = -1;
    if (!itemImage(this, item, &current)) return 0;

    unsigned kind = 0;
    const Request request = requestFor(this, entity, &kind);
    const int *cache = request.isReference ? m_refCache : m_cache;
    // A shared class-icon picture stays as it is: the item gets new images.
    const bool fresh = current < 0 || (kind < CACHED_KINDS && current == cache[kind]);
    const int a = putPicture(this, large, Source::Thumbnail, entity, LARGE, request, fresh ? -1 : current);
    const int b = a >= 0 ? putPicture(this, m_smallImages, Source::Thumbnail, entity, SMALL, request, fresh ? -1 : current)
                         : -1;
    RtStatus status = 0;
    if (a < 0 || b < 0) {
        reportFailedImage(this, entity);
        status = FAILED_ADD;
    } else if (fresh) {
        setItemImage(this, item, a);
    }
    if (redraw && m_hWnd) {
        SendMessage(WN_LVM_REDRAWITEMS, (WnWParam)item, (WnLParam)item);
        UpdateWindow();
    }
    return status;
}

RtStatus RcListCtrl::AddParentItem() {
    if (!m_hWnd) return 0;
    const bool images = HasStyle(RC_LIST_ENTITY_IMAGES) != 0;
    int image = -1;
    if (images) {
        if (MakeImageLists() != 0) return NO_MEMORY;
        if (!m_largeImages || !m_smallImages) return NO_LIST;
        WcBitmap large, small;
        image = addPicture(m_largeImages, large, makeResourcePicture(this, m_largeImages, BASE_LARGE, large));
        if (image >= 0 &&
            addPicture(m_smallImages, small, makeResourcePicture(this, m_smallImages, BASE_SMALL, small)) < 0)
            image = -1;
    }
    WnLvItem item{};
    item.mask = WN_LVIF_TEXT | WN_LVIF_PARAM;
    item.iItem = 0;
    item.pszText = const_cast<char *>("..");
    item.lParam = 0;
    if (images) {
        item.mask |= WN_LVIF_IMAGE;
        item.iImage = image;
    }
    if (SendMessage(WN_LVM_INSERTITEM, 0, (WnLParam)&item) < 0) {
        if (RcApplication *app = RfApp()) app->Notify(NOTICE_PARENT_FAILED, (uintptr_t)this, (uintptr_t)m_pEntity);
        return 0;
    }
    if (!HasStyle(RC_LIST_SORTING_OFF))
        SendMessage(WN_LVM_SORTITEMS, (WnWParam)m_pEntity, (WnLParam)(WnLvCompareFunc)&RcListCtrl::CompareItems);
    return 0;
}
