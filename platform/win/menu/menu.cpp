// Menu objects: menu bars and pop-ups built in code or from resources,
// their items by position or by command, item descriptions, and the menus
// of top-level windows.
#include <cstring>
#include <set>

#include "core/wncore.h"
#include "menu/menuint.h"

namespace wn {
namespace menu {
namespace {

// A chain of pop-ups deeper than this is refused (and never walked).
constexpr int kMaxDepth = 64;
// insertAt refuses to grow a menu beyond this number of items.
constexpr size_t kMaxItems = 65535;
// Counted in bytes. The flag-style calls refuse longer text, while item descriptions cut it to
// this length.
constexpr size_t kMaxText = 65535;

// Pop-ups are held by handle, not by pointer, and looked up again at each use. An item can
// therefore outlive its pop-up without being left with a dangling pointer.
struct Item {
    uint32_t type = 0;         // WN_MFT_*
    uint32_t state = 0;        // WN_MFS_* (GRAYED and DISABLED kept as separate bits)
    uint32_t id = 0;
    uintptr_t sub = 0;         // the pop-up's menu
    uintptr_t checkedBitmap = 0, uncheckedBitmap = 0, bitmap = 0;
    uintptr_t data = 0;
    std::string text;
};

struct MenuObject : Object {
    bool popup = false;
    std::vector<Item> items;
};

// These masks filter the words callers pass in item descriptions, and stateWord uses them to build
// the word it reports.
constexpr uint32_t kStateBits = WN_MF_GRAYED | WN_MF_DISABLED | WN_MF_CHECKED | WN_MF_HILITE | WN_MF_DEFAULT;
constexpr uint32_t kTypeBits = WN_MFT_BITMAP | WN_MFT_MENUBARBREAK | WN_MFT_MENUBREAK | WN_MFT_OWNERDRAW |
                               WN_MFT_RADIOCHECK | WN_MFT_SEPARATOR | WN_MFT_RIGHTORDER | WN_MFT_RIGHTJUSTIFY;

// The pointer is good only while the layer lock is held, since another thread could otherwise
// destroy the menu.
MenuObject *menuGet(uintptr_t h) { return static_cast<MenuObject *>(handleGet(h, Kind::Menu)); }
MenuObject *menuGet(WnMenu h) { return menuGet((uintptr_t)h); }

// Takes the lock itself, so the exported creators do not. When no handle can be had, the object is
// deleted and null is returned.
WnMenu create(bool popup) {
    Guard g(wnLock());
    auto *m = new MenuObject;
    m->kind = Kind::Menu;
    m->popup = popup;
    if (!handleAdd(m)) {
        delete m;
        return nullptr;
    }
    return (WnMenu)m->handle;
}

// Deletes the menu and the pop-ups below it. Handles are looked up as the walk goes, so a pop-up
// named by two items is destroyed at the first and no longer found at the second. Items of other
// menus that name m are not changed. The caller holds the lock.
void destroyTree(MenuObject *m, int depth) {
    handleRemove(m->handle);   // first: a menu that holds itself ends here
    if (depth < kMaxDepth)
        for (Item &i : m->items)
            if (MenuObject *s = menuGet(i.sub)) destroyTree(s, depth + 1);
    delete m;
}

// Whether target is m or lies inside it.
bool holds(MenuObject *m, uintptr_t target, int depth) {
    // The menu itself counts as held, so it cannot become its own pop-up.
    if (m->handle == target) return true;
    if (depth >= kMaxDepth) return true;   // too deep: treated as a loop
    for (Item &i : m->items)
        if (MenuObject *s = menuGet(i.sub))
            if (holds(s, target, depth + 1)) return true;
    return false;
}

// The item at a position of m, or the first item with the command (depth
// first through the pop-ups) together with the menu that holds it.
struct Where {
    MenuObject *menu = nullptr;
    size_t index = 0;
    // The pointer leads into the items vector and is lost when items are inserted or erased. It
    // must not be asked for at an insertion point, where index may equal the number of items.
    Item *item() const { return menu ? &menu->items[index] : nullptr; }
};

// A pop-up's contents are searched before the pop-up's own id and before later items. With items
// 10, a pop-up holding 30, and then another 30, command 30 finds the one inside the pop-up.
// Separators are passed over because their id of 0 would otherwise match command 0.
Where findCommand(MenuObject *m, uint32_t command, int depth) {
    for (size_t k = 0; k < m->items.size(); ++k) {
        Item &i = m->items[k];
        if (MenuObject *s = menuGet(i.sub)) {
            if (depth < kMaxDepth) {
                Where w = findCommand(s, command, depth + 1);
                if (w.menu) return w;
            }
            if (i.id == command) return {m, k};
        } else if (!(i.type & WN_MFT_SEPARATOR) && i.id == command) {
            return {m, k};
        }
    }
    return {};
}

// A position refers to this menu alone, while a command is searched for through the pop-ups too. A
// null menu, a position past the end or an unknown command gives an empty Where, whose item() is
// null.
Where find(MenuObject *m, uint32_t item, bool byPosition) {
    if (!m) return {};
    if (byPosition) return item < m->items.size() ? Where{m, item} : Where{};
    return findCommand(m, item, 0);
}

Where find(WnMenu menu, uint32_t item, uint32_t flags) { return find(menuGet(menu), item, (flags & WN_MF_BYPOSITION) != 0); }

uint32_t stateWord(const Item &i) {
    uint32_t s = (i.type & kTypeBits) | (i.state & kStateBits);
    // For a pop-up the second byte holds its item count, so three items add 0x300. The count stops
    // at 255 because 256 would spill into the bits above, and only the low byte of the flags is
    // kept to leave room for it.
    if (MenuObject *sub = menuGet(i.sub)) return WN_MF_POPUP | (s & 0xFF) | ((uint32_t)std::min<size_t>(sub->items.size(), 255) << 8);
    return s;
}

// Size includes the closing zero; the result is the number of bytes copied without it.
int copyText(const std::string &s, char *buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    // With the three bytes of "aé" and size 3, n starts at 2. The byte at 2 is a continuation
    // byte, so n drops to 1, where the character starts, and only "a" is copied.
    size_t n = std::min(s.size(), size - 1);
    // Never cut a UTF-8 character: back off over continuation bytes.
    if (n < s.size())
        while (n > 0 && ((unsigned char)s[n] & 0xC0) == 0x80) --n;
    std::memcpy(buffer, s.data(), n);
    buffer[n] = 0;
    return (int)n;
}

// An item from AppendMenu-style flags; false when the arguments cannot
// make one (a pop-up that is no menu, or one that would hold the menu).
bool itemFromFlags(MenuObject *into, uint32_t flags, uintptr_t id, const char *text, Item &out) {
    Item i;
    i.state = flags & kStateBits;
    i.type = flags & (WN_MF_MENUBARBREAK | WN_MF_MENUBREAK | WN_MF_HELP | WN_MF_SEPARATOR | WN_MF_BITMAP |
                      WN_MF_OWNERDRAW | WN_MF_USECHECKBITMAPS);
    if (flags & WN_MF_POPUP) {
        MenuObject *s = menuGet(id);
        // Adding s below a menu that s already contains would close a loop, so the search runs
        // from s for the receiving menu.
        if (!s || holds(s, into->handle, 0)) return false;
        i.sub = id;
        // A pop-up's id is the low 32 bits of its handle, and findCommand can match it like a
        // command.
        i.id = (uint32_t)id;
    } else {
        // Commands keep 16 bits on this path: 0x12345 becomes 0x2345. Ids set through an item
        // description are not cut.
        i.id = (uint32_t)(id & 0xFFFF);
    }
    // The type decides what the text argument means: nothing for a separator, a bitmap handle, an
    // owner-draw value, or else a string. The separator test comes first and wins when several
    // bits are set.
    if (i.type & WN_MF_SEPARATOR) {
        i.id = 0;
    } else if (i.type & WN_MF_BITMAP) {
        i.bitmap = (uintptr_t)text;
    } else if (i.type & WN_MF_OWNERDRAW) {
        i.data = (uintptr_t)text;
    } else if (text) {
        // Looking one byte past the limit tells text of exactly kMaxText bytes from text that is
        // too long.
        size_t n = strnlen(text, kMaxText + 1);
        if (n > kMaxText) return false;
        i.text.assign(text, n);
    }
    // The output is written only on success, so a caller's item is untouched by a refusal.
    out = std::move(i);
    return true;
}

// An index beyond the end appends. Inserting may move the items, so earlier Item pointers into
// this menu are no longer valid.
bool insertAt(MenuObject *m, size_t index, Item item) {
    if (m->items.size() >= kMaxItems) return false;
    m->items.insert(m->items.begin() + (ptrdiff_t)std::min(index, m->items.size()), std::move(item));
    return true;
}

// Where an insertion goes: before the item at position (appended beyond
// the last), or before the item with the command.
Where insertionPoint(MenuObject *m, uint32_t position, bool byPosition) {
    if (!m) return {};
    // The index may equal the item count, which means append; find would refuse that position.
    if (byPosition) return {m, std::min<size_t>(position, m->items.size())};
    return findCommand(m, position, 0);
}

// The size field must match exactly, so callers have to set it before every call that takes a
// description.
bool infoValid(const WnMenuItemInfo *info) { return info && info->size == sizeof(WnMenuItemInfo); }

// Applies the fields of an item description to an item.
bool applyInfo(MenuObject *owner, Item &i, const WnMenuItemInfo *info) {
    uint32_t mask = info->mask;
    // The changes are made on a copy, so a refused pop-up leaves the item as it was.
    Item n = i;
    if (mask & WN_MIIM_SUBMENU) {
        uintptr_t s = (uintptr_t)info->subMenu;
        if (s) {
            MenuObject *sm = menuGet(s);
            if (!sm || holds(sm, owner->handle, 0)) return false;
        }
        n.sub = s;
    }
    if (mask & WN_MIIM_TYPE) {
        // Here the type is replaced as a whole, and the new type decides whether typeData is read
        // as a bitmap or as text. Separators and owner-drawn items keep the text they had.
        n.type = info->type & kTypeBits;
        if (n.type & WN_MFT_BITMAP) n.bitmap = (uintptr_t)info->typeData;
        else if (!(n.type & (WN_MFT_SEPARATOR | WN_MFT_OWNERDRAW)))
            n.text = info->typeData ? std::string(info->typeData, strnlen(info->typeData, kMaxText)) : std::string();
    }
    if (mask & WN_MIIM_FTYPE) n.type = (n.type & (WN_MFT_BITMAP | WN_MFT_SEPARATOR)) | (info->type & kTypeBits & ~(WN_MFT_BITMAP | WN_MFT_SEPARATOR));
    if (mask & WN_MIIM_STRING)
        n.text = info->typeData ? std::string(info->typeData, strnlen(info->typeData, kMaxText)) : std::string();
    if (mask & WN_MIIM_STATE) n.state = info->state & kStateBits;
    if (mask & WN_MIIM_ID) n.id = info->id;
    if (mask & WN_MIIM_CHECKMARKS) n.checkedBitmap = (uintptr_t)info->checkedBitmap, n.uncheckedBitmap = (uintptr_t)info->uncheckedBitmap;
    if (mask & WN_MIIM_DATA) n.data = info->itemData;
    if (mask & WN_MIIM_BITMAP) n.bitmap = (uintptr_t)info->itemBitmap;
    // A pop-up replaced by another (or by none) is destroyed.
    if ((mask & WN_MIIM_SUBMENU) && i.sub && i.sub != n.sub)
        if (MenuObject *old = menuGet(i.sub)) destroyTree(old, 0);
    i = std::move(n);
    return true;
}

}   // namespace

// Copies the items under the lock, so the caller can use the views after it is released. A pop-up
// that no longer exists is reported as 0. For a handle that is no menu, the list is emptied and
// the result is false.
bool snapshot(uintptr_t h, std::vector<ItemView> &items) {
    Guard g(wnLock());
    items.clear();
    MenuObject *m = menuGet(h);
    if (!m) return false;
    for (const Item &i : m->items) {
        ItemView v;
        v.text = i.text;
        v.command = i.id;
        v.type = i.type;
        v.state = i.state;
        v.sub = menuGet(i.sub) ? i.sub : 0;
        items.push_back(std::move(v));
    }
    return true;
}

}   // namespace menu
}   // namespace wn

using namespace wn;
using namespace wn::menu;

extern "C" {

WnMenu WnCreateMenu(void) { return create(false); }

WnMenu WnCreatePopupMenu(void) { return create(true); }

// Pop-ups below the menu go with it. A window still set to this menu is not told; WnGetMenu looks
// the handle up again before returning it.
int WnDestroyMenu(WnMenu menu) {
    Guard g(wnLock());
    MenuObject *m = menuGet(menu);
    if (!m) return 0;
    destroyTree(m, 0);
    return 1;
}

int WnIsMenu(WnMenu menu) {
    Guard g(wnLock());
    return menuGet(menu) ? 1 : 0;
}

int WnGetMenuItemCount(WnMenu menu) {
    Guard g(wnLock());
    MenuObject *m = menuGet(menu);
    return m ? (int)m->items.size() : -1;
}

// A pop-up item reports all bits set, the same as a bad position, and a separator reports 0.
uint32_t WnGetMenuItemID(WnMenu menu, int position) {
    Guard g(wnLock());
    MenuObject *m = menuGet(menu);
    if (!m || position < 0 || (size_t)position >= m->items.size()) return 0xFFFFFFFFu;
    const Item &i = m->items[(size_t)position];
    if (menuGet(i.sub)) return 0xFFFFFFFFu;
    return i.type & WN_MFT_SEPARATOR ? 0 : i.id;
}

WnMenu WnGetSubMenu(WnMenu menu, int position) {
    Guard g(wnLock());
    MenuObject *m = menuGet(menu);
    if (!m || position < 0 || (size_t)position >= m->items.size()) return nullptr;
    uintptr_t s = m->items[(size_t)position].sub;
    return menuGet(s) ? (WnMenu)s : nullptr;
}

// Without a buffer the result is the full length in bytes, without the closing zero. With one it
// is the number of bytes copied, which may be smaller. A missing item empties the buffer and gives
// 0.
int WnGetMenuString(WnMenu menu, uint32_t item, char *buffer, int size, uint32_t flags) {
    Guard g(wnLock());
    Item *i = find(menu, item, flags).item();
    if (!i) {
        if (buffer && size > 0) buffer[0] = 0;
        return 0;
    }
    if (!buffer || size <= 0) return (int)i->text.size();
    return copyText(i->text, buffer, (size_t)size);
}

// All bits set means that the item was not found.
uint32_t WnGetMenuState(WnMenu menu, uint32_t item, uint32_t flags) {
    Guard g(wnLock());
    Item *i = find(menu, item, flags).item();
    return i ? stateWord(*i) : 0xFFFFFFFFu;
}

int WnAppendMenu(WnMenu menu, uint32_t flags, uintptr_t item, const char *text) {
    Guard g(wnLock());
    MenuObject *m = menuGet(menu);
    Item i;
    if (!m || !itemFromFlags(m, flags, item, text, i)) return 0;
    return insertAt(m, m->items.size(), std::move(i)) ? 1 : 0;
}

// By command, the new item goes into whichever pop-up holds that command. The loop check must
// therefore use at.menu and not the menu passed in.
int WnInsertMenu(WnMenu menu, uint32_t position, uint32_t flags, uintptr_t item, const char *text) {
    Guard g(wnLock());
    MenuObject *m = menuGet(menu);
    Where at = insertionPoint(m, position, (flags & WN_MF_BYPOSITION) != 0);
    Item i;
    if (!at.menu || !itemFromFlags(at.menu, flags, item, text, i)) return 0;
    return insertAt(at.menu, at.index, std::move(i)) ? 1 : 0;
}

int WnInsertMenuItem(WnMenu menu, uint32_t item, int byPosition, const WnMenuItemInfo *info) {
    Guard g(wnLock());
    if (!infoValid(info)) return 0;
    Where at = insertionPoint(menuGet(menu), item, byPosition != 0);
    if (!at.menu) return 0;
    // Starting from a blank item, fields that the mask does not name keep their defaults.
    Item i;
    if (!applyInfo(at.menu, i, info)) return 0;
    return insertAt(at.menu, at.index, std::move(i)) ? 1 : 0;
}

// The item is replaced as a whole, so its check mark bitmaps and any state not given in flags are
// dropped. The new item is built first; if that fails, the old one and its pop-up stay.
int WnModifyMenu(WnMenu menu, uint32_t position, uint32_t flags, uintptr_t item, const char *text) {
    Guard g(wnLock());
    Where at = find(menu, position, flags);
    Item n;
    if (!at.menu || !itemFromFlags(at.menu, flags, item, text, n)) return 0;
    Item &i = *at.item();
    if (i.sub && i.sub != n.sub)
        if (MenuObject *old = menuGet(i.sub)) destroyTree(old, 0);
    i = std::move(n);
    return 1;
}

// A pop-up is only detached here and its handle stays valid, so it can be attached elsewhere or
// must be destroyed by the caller. WnDeleteMenu destroys it too.
int WnRemoveMenu(WnMenu menu, uint32_t position, uint32_t flags) {
    Guard g(wnLock());
    Where at = find(menu, position, flags);
    if (!at.menu) return 0;
    at.menu->items.erase(at.menu->items.begin() + (ptrdiff_t)at.index);
    return 1;
}

int WnDeleteMenu(WnMenu menu, uint32_t position, uint32_t flags) {
    Guard g(wnLock());
    Where at = find(menu, position, flags);
    if (!at.menu) return 0;
    // The handle is read before the erase, since the item is gone afterwards.
    uintptr_t sub = at.item()->sub;
    at.menu->items.erase(at.menu->items.begin() + (ptrdiff_t)at.index);
    if (MenuObject *s = menuGet(sub)) destroyTree(s, 0);
    return 1;
}

// The enable word carries both the new state and the choice between position and command. With
// neither state bit set the item is enabled. Returns the previous two bits, or -1 when there is no
// such item.
int WnEnableMenuItem(WnMenu menu, uint32_t item, uint32_t enable) {
    Guard g(wnLock());
    Item *i = find(menu, item, enable).item();
    if (!i) return -1;
    int old = (int)(i->state & (WN_MF_GRAYED | WN_MF_DISABLED));
    i->state = (i->state & ~(uint32_t)(WN_MF_GRAYED | WN_MF_DISABLED)) | (enable & (WN_MF_GRAYED | WN_MF_DISABLED));
    return old;
}

// Returns the previous check bit, which is 0 for an unchecked item, and all bits set when the item
// is missing.
uint32_t WnCheckMenuItem(WnMenu menu, uint32_t item, uint32_t check) {
    Guard g(wnLock());
    Item *i = find(menu, item, check).item();
    if (!i) return 0xFFFFFFFFu;
    uint32_t old = i->state & WN_MF_CHECKED;
    i->state = (i->state & ~(uint32_t)WN_MF_CHECKED) | (check & WN_MF_CHECKED);
    return old;
}

int WnCheckMenuRadioItem(WnMenu menu, uint32_t first, uint32_t last, uint32_t check, uint32_t flags) {
    Guard g(wnLock());
    MenuObject *m = menuGet(menu);
    if (!m) return 0;
    size_t from, to, chosen;
    if (flags & WN_MF_BYPOSITION) {
        // Positions are taken in the given menu itself, without looking into pop-ups.
        from = first, to = last, chosen = check;
    } else {
        // The commands' positions in the menu that holds the first one.
        Where f = findCommand(m, first, 0);
        if (!f.menu) return 0;
        m = f.menu;
        from = f.index;
        // The item count stands for not found and makes the range test below fail. For ids 100,
        // 101, 102 with first 100, last 102 and check 101, the result is from 0, to 2 and chosen
        // 1.
        to = chosen = m->items.size();
        for (size_t k = 0; k < m->items.size(); ++k) {
            if (m->items[k].sub || (m->items[k].type & WN_MFT_SEPARATOR)) continue;
            if (m->items[k].id == last) to = k;
            if (m->items[k].id == check) chosen = k;
        }
    }
    // The whole range is checked before an item is changed, so a refused call leaves the old
    // choice in place.
    if (from > to || to >= m->items.size() || chosen < from || chosen > to) return 0;
    for (size_t k = from; k <= to; ++k) {
        Item &i = m->items[k];
        if (i.type & WN_MFT_SEPARATOR) continue;
        // The chosen item gets the radio mark along with the check; the others in the range lose
        // both.
        if (k == chosen) i.type |= WN_MFT_RADIOCHECK, i.state |= WN_MFS_CHECKED;
        else i.type &= ~(uint32_t)WN_MFT_RADIOCHECK, i.state &= ~(uint32_t)WN_MFS_CHECKED;
    }
    return 1;
}

// Only the fields named in the mask are written; the rest of the description keeps the caller's
// values.
int WnGetMenuItemInfo(WnMenu menu, uint32_t item, int byPosition, WnMenuItemInfo *info) {
    Guard g(wnLock());
    if (!infoValid(info)) return 0;
    Item *i = find(menuGet(menu), item, byPosition != 0).item();
    if (!i) return 0;
    uint32_t mask = info->mask;
    bool stringType = !(i->type & (WN_MFT_BITMAP | WN_MFT_SEPARATOR | WN_MFT_OWNERDRAW));
    if (mask & (WN_MIIM_TYPE | WN_MIIM_FTYPE)) info->type = i->type;
    if (mask & WN_MIIM_STATE) info->state = i->state;
    if (mask & WN_MIIM_ID) info->id = i->id;
    if (mask & WN_MIIM_SUBMENU) info->subMenu = menuGet(i->sub) ? (WnMenu)i->sub : nullptr;
    if (mask & WN_MIIM_CHECKMARKS) info->checkedBitmap = (WnBitmap)i->checkedBitmap, info->uncheckedBitmap = (WnBitmap)i->uncheckedBitmap;
    if (mask & WN_MIIM_DATA) info->itemData = i->data;
    if (mask & WN_MIIM_BITMAP) info->itemBitmap = (WnBitmap)i->bitmap;
    if ((mask & WN_MIIM_TYPE) && (i->type & WN_MFT_BITMAP)) info->typeData = (char *)i->bitmap;
    if ((mask & WN_MIIM_STRING) || ((mask & WN_MIIM_TYPE) && stringType)) {
        // On input cch is the buffer size with room for the closing zero, on output the bytes
        // copied. Without a buffer it becomes the full text length, so a caller needs cch + 1
        // bytes for the next call.
        if (info->typeData && info->cch > 0) info->cch = (uint32_t)copyText(i->text, info->typeData, info->cch);
        else info->cch = (uint32_t)i->text.size();
    }
    return 1;
}

int WnSetMenuItemInfo(WnMenu menu, uint32_t item, int byPosition, const WnMenuItemInfo *info) {
    Guard g(wnLock());
    if (!infoValid(info)) return 0;
    Where at = find(menuGet(menu), item, byPosition != 0);
    if (!at.menu) return 0;
    // A refusal by applyInfo leaves the item unchanged.
    return applyInfo(at.menu, *at.item(), info) ? 1 : 0;
}

// A null menu takes the bar away. The previous menu is not destroyed and remains the caller's to
// deal with. Child and stock windows are refused.
int WnSetMenu(WnWindow window, WnMenu menu) {
    {
        Guard g(wnLock());
        Window *w = windowGet(window);
        if (!w || w->stock || (w->style & WN_WS_CHILD)) return 0;
        if (menu && !menuGet(menu)) return 0;
        // Setting the menu that is already there succeeds without laying out the frame again.
        if (w->menu == (uintptr_t)menu) return 1;
        w->menu = (uintptr_t)menu;
    }
    // The block above ends first so that the layer lock is released before the frame is worked on.
    frameChanged(window);
    return 1;
}

WnMenu WnGetMenu(WnWindow window) {
    Guard g(wnLock());
    Window *w = windowGet(window);
    if (!w || (w->style & WN_WS_CHILD)) return nullptr;
    // The window keeps only a handle, so a menu destroyed in the meantime is reported as none.
    return menuGet(w->menu) ? (WnMenu)w->menu : nullptr;
}

// A window without a menu is accepted too; only a bad handle or a child window gives 0.
int WnDrawMenuBar(WnWindow window) {
    {
        Guard g(wnLock());
        Window *w = windowGet(window);
        if (!w || (w->style & WN_WS_CHILD)) return 0;
    }
    // The bar is laid out again from the menu's items as they are now (its
    // height may change with its rows) and shown.
    frameChanged(window);
    return 1;
}

}   // extern "C"
