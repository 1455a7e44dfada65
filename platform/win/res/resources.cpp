// Resource modules: loading and freeing them, the current module and the
// chain searched after it, and the loaders (strings, bitmaps from BMP
// files, cursors and icons, stock or from images, menus, dialog and
// tool-bar templates; menus are made by the menu module).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/wncore.h"
#include "res/resint.h"

namespace wn {
namespace res {
namespace {

// Instance tokens are numbers no user-space pointer can take (outside
// the 48-bit address space), never used twice.
constexpr uintptr_t kTokenBase = (uintptr_t)0x5157000000000000ull;
static_assert(sizeof(uintptr_t) == 8, "instance tokens need 64-bit pointers");

// The registry takes no lock of its own: callers in this file hold wnLock() while they use it.
// current and chain hold tokens rather than pointers, so a token whose module is gone is found as
// nothing instead of dangling.
struct Registry {
    std::map<uintptr_t, std::unique_ptr<Module>> modules;
    uint64_t next = 1;
    uintptr_t current = 0;
    std::vector<uintptr_t> chain;
};

// The registry lives until the process ends: libraries unloaded at exit
// (after the layer's own statics are gone) still take their modules out
// of the chain.
Registry &registry() {
    static Registry *r = new Registry;
    return *r;
}

// Null for 0, a freed module or a token never handed out; callers rely on this to test an
// instance.
Module *moduleOf(uintptr_t token) {
    auto &m = registry().modules;
    auto it = m.find(token);
    return it == m.end() ? nullptr : it->second.get();
}

// The modules a loader searches: the instance alone, or (NULL) the
// current module and then the chain.
std::vector<Module *> searchList(WnInstance instance) {
    std::vector<Module *> out;
    Registry &r = registry();
    if (instance) {
        // An instance that is not loaded gives an empty list, so the loaders find nothing and do
        // not fall back on the chain.
        if (Module *m = moduleOf((uintptr_t)instance)) out.push_back(m);
        return out;
    }
    if (Module *m = moduleOf(r.current)) out.push_back(m);
    // The current module may be registered in the chain as well; it is skipped here so that it is
    // searched once, ahead of the others. The chain keeps the order of registration, and the first
    // module holding a key wins.
    for (uintptr_t t : r.chain)
        if (t != r.current)
            if (Module *m = moduleOf(t)) out.push_back(m);
    return out;
}

// Accepts a null diagnostic, so callers need not test for one. The old contents are cleared first,
// and a message longer than the field is cut but still terminated.
void diagnose(WnResourceDiagnostic *d, int status, const std::string &message) {
    if (!d) return;
    *d = WnResourceDiagnostic{};
    d->status = status;
    std::snprintf(d->message, sizeof d->message, "%s", message.c_str());
}

// The counter only grows, and its shift leaves the low four bits clear: the first token is
// 0x5157000000000010, the next ends in 20. The caller holds the lock.
WnInstance addModule(std::unique_ptr<Module> m) {
    Registry &r = registry();
    uintptr_t token = kTokenBase | (uintptr_t)(r.next++ << 4);
    r.modules.emplace(token, std::move(m));
    return (WnInstance)token;
}

// ---------------------------------------------------------------- images

struct ImageObject : Object {
    uint32_t stockId = 0;      // a stock shape, or 0
    std::string path;          // else the image file
    uint32_t hotX = 0, hotY = 0;
};

// Each byte is widened before its shift, since a byte of 0x80 or more moved up by 24 would
// overflow a signed int. Bytes 36 00 0C 00 read as 0x000C0036, whatever the byte order of the
// machine.
uint32_t le32(const uint8_t *p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24); }
uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }

// Measures the file by seeking to its end, so the limit is checked before anything is allocated.
// An empty file succeeds with an empty vector; a short read fails, though out has been resized by
// then.
bool readFile(const std::string &path, std::vector<uint8_t> &out, size_t limit) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bool ok = false;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        long n = std::ftell(f);
        if (n >= 0 && (size_t)n <= limit && std::fseek(f, 0, SEEK_SET) == 0) {
            out.resize((size_t)n);
            ok = n == 0 || std::fread(out.data(), 1, (size_t)n, f) == (size_t)n;
        }
    }
    std::fclose(f);
    return ok;
}

// A BMP file (1, 4, 8, 24 or 32 bits per pixel, uncompressed, or 32-bit
// bit fields) as a new 32-bit bitmap; NULL for anything else. Every size
// and offset is checked against the file.
WnBitmap decodeBmp(const std::string &path) {
    std::vector<uint8_t> f;
    // The minimum of 54 bytes covers the 14-byte file header and the 40-byte info header, so the
    // fixed offsets read below, the last of them ending at byte 50, need no checks of their own.
    if (!readFile(path, f, 64u << 20) || f.size() < 14 + 40 || f[0] != 'B' || f[1] != 'M') return nullptr;
    uint32_t offBits = le32(&f[10]);
    uint32_t hsize = le32(&f[14]);
    // The size is at least 54 here, so the subtraction cannot wrap; the bound also keeps the table
    // offset computed from hsize within the file.
    if (hsize < 40 || hsize > f.size() - 14) return nullptr;
    int32_t w = (int32_t)le32(&f[18]), h = (int32_t)le32(&f[22]);
    uint16_t planes = le16(&f[26]), bpp = le16(&f[28]);
    uint32_t compression = le32(&f[30]), used = le32(&f[46]);
    // INT32_MIN is refused before the negation, because it has no positive counterpart in 32 bits.
    // The limit of 16384 a side keeps the later size products small: at most 1 GiB of 32-bit
    // pixels.
    if (w <= 0 || w > 16384 || h == 0 || h == INT32_MIN || (h < 0 ? -h : h) > 16384 || planes != 1) return nullptr;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return nullptr;
    if (!(compression == WN_BI_RGB || (compression == WN_BI_BITFIELDS && bpp == 32))) return nullptr;
    // A positive height means the file stores its last row first; a negative one means top row
    // first.
    bool bottomUp = h > 0;
    int height = h < 0 ? -h : h;
    size_t tableAt = 14 + (size_t)hsize;
    uint32_t masks[3] = {0xFF0000, 0xFF00, 0xFF};
    if (compression == WN_BI_BITFIELDS) {
        // The masks follow a 40-byte header, or lie inside a larger one.
        size_t at = hsize == 40 ? tableAt : 14 + 40;
        if (at + 12 > f.size()) return nullptr;
        // A zero mask is refused because the bit counts taken from the masks further down are
        // undefined for zero.
        for (int i = 0; i < 3; ++i) {
            masks[i] = le32(&f[at + 4 * i]);
            if (!masks[i]) return nullptr;
        }
        if (hsize == 40) tableAt += 12;
    }
    uint32_t colours[256] = {};
    if (bpp <= 8) {
        // A count of 0 stands for the full table, 16 entries at 4 bits per pixel. With a shorter
        // table, a pixel index past its end finds a zero-filled entry and comes out black, so the
        // lookups need no range check.
        uint32_t n = used ? used : (1u << bpp);
        if (n > (1u << bpp)) return nullptr;
        if (tableAt + (size_t)n * 4 > f.size()) return nullptr;
        // Entries are stored blue, green, red and a spare byte, so the little-endian read gives
        // 0xRRGGBB once the top byte is masked off.
        for (uint32_t i = 0; i < n; ++i) colours[i] = le32(&f[tableAt + 4 * i]) & 0xFFFFFF;
    }
    // Rows are padded to whole 4-byte units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 is
    // 4 units, hence 16 bytes for 15 bytes of pixels.
    size_t stride = (((size_t)w * bpp + 31) / 32) * 4;
    // offBits is compared first so that the subtraction cannot wrap. Once this holds, each row
    // read in the loop lies inside the file.
    if (offBits > f.size() || stride * (size_t)height > f.size() - offBits) return nullptr;

    WnBitmapInfo info{};
    info.header.size = 40;
    info.header.width = w;
    // The negative height asks for a top-down bitmap, so output row y starts at y * w * 4
    // whichever way the file was stored. Rows of 32-bit pixels need no padding.
    info.header.height = -height;
    info.header.planes = 1;
    info.header.bitCount = 32;
    info.header.compression = WN_BI_RGB;
    void *bits = nullptr;
    WnBitmap bitmap = WnCreateDIBSection(nullptr, &info, WN_DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits) return nullptr;
    auto *out = static_cast<uint8_t *>(bits);
    int shifts[3], widths[3];
    // Finds where each channel starts and how wide it is. For a mask of 0xF800 the shift is 11,
    // the shifted mask is 0x1F and the width is 5.
    for (int i = 0; i < 3; ++i) shifts[i] = __builtin_ctz(masks[i]), widths[i] = 32 - __builtin_clz(masks[i] >> shifts[i]);
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = &f[offBits + stride * (size_t)(bottomUp ? height - 1 - y : y)];
        uint8_t *o = out + (size_t)y * w * 4;
        for (int x = 0; x < w; ++x, o += 4) {
            uint32_t rgb;
            switch (bpp) {
            // The leftmost pixel is in the highest bit: pixel 10 is bit 5 of the row's second
            // byte.
            case 1: rgb = colours[(row[x / 8] >> (7 - x % 8)) & 1]; break;
            // An even pixel takes the high half of its byte, an odd one the low half.
            case 4: rgb = colours[(row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF]; break;
            case 8: rgb = colours[row[x]]; break;
            case 24: rgb = (uint32_t)row[3 * x] | ((uint32_t)row[3 * x + 1] << 8) | ((uint32_t)row[3 * x + 2] << 16); break;
            default: {
                uint32_t p = le32(&row[4 * x]), ch[3];
                // Scales each channel to 0..255 by its own maximum: a 5-bit value of 16 becomes 16
                // * 255 / 31 = 131. The product is taken in 64 bits because a wide channel would
                // overflow 32, and a width of 32 is handled apart because shifting by 32 is
                // undefined.
                for (int i = 0; i < 3; ++i) {
                    uint32_t c = (p & masks[i]) >> shifts[i];
                    uint32_t max = widths[i] >= 32 ? 0xFFFFFFFFu : (1u << widths[i]) - 1;
                    ch[i] = max == 255 ? c : (uint32_t)((uint64_t)c * 255 / max);
                }
                rgb = (ch[0] << 16) | (ch[1] << 8) | ch[2];
            }
            }
            // The output bytes are blue, green, red and an unused zero.
            o[0] = rgb & 0xFF, o[1] = (rgb >> 8) & 0xFF, o[2] = (rgb >> 16) & 0xFF, o[3] = 0;
        }
    }
    return bitmap;
}

// Makes one shared object for each kind and id on first use and answers the same one afterwards.
// The caller holds the lock.
ImageObject *stockImage(Kind kind, uint32_t id) {
    // Stock objects live as long as the process (never destroyed, so
    // still reachable at exit).
    static auto &cursors = *new std::map<uint32_t, ImageObject *>, &icons = *new std::map<uint32_t, ImageObject *>;
    auto &table = kind == Kind::Cursor ? cursors : icons;
    // o refers to the table's own slot, null when just created, so the assignment below also
    // stores the new object.
    ImageObject *&o = table[id];
    if (!o) {
        o = new ImageObject;
        o->kind = kind;
        o->stock = true;
        o->stockId = id;
        handleAdd(o);
    }
    return o;
}

// A cursor or icon: stock by id with a NULL instance, else from the
// modules searched.
WnObject loadImage(WnInstance instance, uintptr_t id, Kind kind) {
    Guard g(wnLock());
    bool cursor = kind == Kind::Cursor;
    // The range test comes before the casts: a name pointer cut to 32 bits could otherwise match a
    // stock id. With a NULL instance a stock id wins over a module resource of the same number.
    if (!instance && id < 0x10000 && (cursor ? isStockCursor((uint32_t)id) : isStockIcon((uint32_t)id)))
        return (WnObject)stockImage(kind, (uint32_t)id)->handle;
    std::string key = keyOfId(id);
    if (key.empty()) return nullptr;
    // The first module that has the key decides the outcome: if its image cannot be decoded the
    // load fails, and later modules are not tried.
    for (Module *m : searchList(instance)) {
        auto &table = cursor ? m->cursors : m->icons;
        auto it = table.find(key);
        if (it == table.end()) continue;
        const ImageRes &r = it->second;
        if (r.stock) return (WnObject)stockImage(kind, r.stockId)->handle;
        auto &handles = cursor ? m->cursorHandles : m->iconHandles;
        // Repeated loads share one object for each module and key. An entry that yields no live
        // object, such as one just created by the lookup, leads to a new object below; after a
        // failed decode the next call therefore tries again.
        if (Object *o = handleGet(handles[key], kind)) return (WnObject)o->handle;
        // The image must be readable now; it is decoded again for each
        // picture asked of the object.
        WnBitmap probe = decodeBmp(r.path);
        if (!probe) return nullptr;
        WnDeleteObject(probe);
        auto *o = new ImageObject;
        o->kind = kind;
        o->stock = true;   // shared: WnDeleteObject leaves it; it goes with its module
        o->path = r.path;
        // Only cursors keep a hotspot; an icon reports 0, 0 whatever was parsed.
        o->hotX = cursor ? r.hotX : 0;
        o->hotY = cursor ? r.hotY : 0;
        if (!handleAdd(o)) {
            delete o;
            return nullptr;
        }
        // Recording the handle is what lets later loads find the object and WnFreeResourceModule
        // destroy it.
        handles[key] = o->handle;
        return (WnObject)o->handle;
    }
    return nullptr;
}

// ---------------------------------------------------------------- menus

// A menu of the menu module from a parsed menu: pop-ups become pop-up
// menus held by their items. Null when one cannot be made.
WnMenu buildMenu(const MenuNode &node, bool popup) {
    WnMenu m = popup ? WnCreatePopupMenu() : WnCreateMenu();
    if (!m) return nullptr;
    for (const MenuNode &n : node.items) {
        bool ok;
        if (n.flags & WN_MF_POPUP) {
            WnMenu s = buildMenu(n, true);
            ok = s && WnAppendMenu(m, n.flags, (uintptr_t)s, n.text.c_str());
            // A pop-up that could not be appended belongs to no item yet, so it has to be
            // destroyed here, apart from its parent.
            if (s && !ok) WnDestroyMenu(s);
        } else {
            ok = WnAppendMenu(m, n.flags, n.command, (n.flags & WN_MF_SEPARATOR) ? nullptr : n.text.c_str());
        }
        if (!ok) {
            WnDestroyMenu(m);
            return nullptr;
        }
    }
    return m;
}

// Answers the number of bytes copied, without the terminator. If "é" (C3 A9) goes into a 2-byte
// buffer, the cut would fall on A9, so the copy backs off to 0 bytes and leaves an empty text.
int copyText(const std::string &s, char *buffer, int size) {
    if (!buffer || size <= 0) return 0;
    size_t n = std::min(s.size(), (size_t)size - 1);
    // Never cut a UTF-8 character: back off over continuation bytes.
    if (n < s.size())
        while (n > 0 && ((unsigned char)s[n] & 0xC0) == 0x80) --n;
    std::memcpy(buffer, s.data(), n);
    buffer[n] = 0;
    return (int)n;
}

}   // namespace
}   // namespace res
}   // namespace wn

using namespace wn;
using namespace wn::res;

extern "C" {

WnInstance WnLoadResourceModuleFromText(const char *text, size_t size, const char *baseDir, WnResourceDiagnostic *diagnostic) {
    if (!text) {
        diagnose(diagnostic, WN_RES_E_ARGUMENT, "no resource text");
        return nullptr;
    }
    // A size of -1 means zero-terminated text. Counting stops one byte past the limit, so a text
    // that is too long still measures as too long without being scanned to its end.
    if (size == (size_t)-1) size = strnlen(text, kMaxFileBytes + 1);
    std::unique_ptr<Module> m;
    try {
        m = std::make_unique<Module>();
        // Parsing runs without the lock: the module is not in the registry yet, so no other thread
        // can reach it. If parsing fails, the unique_ptr frees whatever was filled in.
        if (!parseModule(text, size, baseDir ? baseDir : "", "<text>", *m, diagnostic)) return nullptr;
    } catch (const std::bad_alloc &) {
        diagnose(diagnostic, WN_RES_E_LIMIT, "out of memory reading resources");
        return nullptr;
    }
    Guard g(wnLock());
    return addModule(std::move(m));
}

WnInstance WnLoadResourceModule(const char *path, WnResourceDiagnostic *diagnostic) {
    if (!path || !*path) {
        diagnose(diagnostic, WN_RES_E_ARGUMENT, "no resource file named");
        return nullptr;
    }
    FILE *f = std::fopen(path, "rb");
    if (!f) {
        diagnose(diagnostic, WN_RES_E_IO, std::string(path) + ": cannot be opened: " + std::strerror(errno));
        return nullptr;
    }
    std::vector<char> text;
    char chunk[65536];
    size_t n;
    bool tooBig = false;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        // Tested before the append, so the collected text never grows beyond kMaxFileBytes; a file
        // of exactly that size is accepted.
        if (text.size() + n > kMaxFileBytes) {
            tooBig = true;
            break;
        }
        text.insert(text.end(), chunk, chunk + n);
    }
    // fread answers 0 both at the end of the file and on an error, so the stream's error flag
    // tells them apart; it must be read before the close.
    bool error = std::ferror(f) != 0;
    std::fclose(f);
    if (tooBig) {
        diagnose(diagnostic, WN_RES_E_LIMIT, std::string(path) + ": the file is larger than 4 MiB");
        return nullptr;
    }
    if (error) {
        diagnose(diagnostic, WN_RES_E_IO, std::string(path) + ": cannot be read");
        return nullptr;
    }
    std::string p(path);
    size_t slash = p.rfind('/');
    // The folder against which paths in the file are resolved: "a/b.txt" gives "a", "/b.txt" gives
    // "/" so that the root is not lost, and a bare "b.txt" gives an empty base.
    std::string base = slash == std::string::npos ? "" : slash == 0 ? "/" : p.substr(0, slash);
    std::unique_ptr<Module> m;
    try {
        m = std::make_unique<Module>();
        if (!parseModule(text.data(), text.size(), base, p, *m, diagnostic)) return nullptr;
    } catch (const std::bad_alloc &) {
        diagnose(diagnostic, WN_RES_E_LIMIT, p + ": out of memory reading resources");
        return nullptr;
    }
    Guard g(wnLock());
    return addModule(std::move(m));
}

// Cursors and icons made from the module die with it, and template pointers from the WnFind
// functions become invalid. Stock objects survive, as they are never entered in the handle maps.
// Answers 0 for an instance that is not loaded.
int WnFreeResourceModule(WnInstance instance) {
    Guard g(wnLock());
    Registry &r = registry();
    auto it = r.modules.find((uintptr_t)instance);
    if (it == r.modules.end()) return 0;
    Module *m = it->second.get();
    for (auto *handles : {&m->cursorHandles, &m->iconHandles})
        for (auto &h : *handles)
            if (Object *o = handleGet(h.second, Kind::None)) {
                handleRemove(o->handle);
                delete o;
            }
    // With the current module cleared, loads with a NULL instance search just the chain.
    if (r.current == (uintptr_t)instance) r.current = 0;
    r.chain.erase(std::remove(r.chain.begin(), r.chain.end(), (uintptr_t)instance), r.chain.end());
    // Comes last because m, and the handle maps walked above, belong to this entry.
    r.modules.erase(it);
    return 1;
}

// The instance is not checked: a token without a module is stored all the same, and searches pass
// over it. Answers the previous value so that a caller can restore it.
WnInstance WnSetResourceHandle(WnInstance instance) {
    Guard g(wnLock());
    uintptr_t old = registry().current;
    registry().current = (uintptr_t)instance;
    return (WnInstance)old;
}

WnInstance WnGetResourceHandle(void) {
    Guard g(wnLock());
    return (WnInstance)registry().current;
}

// Registering twice succeeds without a second entry, so a single unregister takes the module out
// again. The module must be loaded.
int WnRegisterResourceModule(WnInstance instance) {
    Guard g(wnLock());
    Registry &r = registry();
    if (!moduleOf((uintptr_t)instance)) return 0;
    if (std::find(r.chain.begin(), r.chain.end(), (uintptr_t)instance) == r.chain.end()) r.chain.push_back((uintptr_t)instance);
    return 1;
}

// Takes the module out of the chain only; it stays loaded and can still be searched through its
// own instance.
int WnUnregisterResourceModule(WnInstance instance) {
    Guard g(wnLock());
    Registry &r = registry();
    auto it = std::find(r.chain.begin(), r.chain.end(), (uintptr_t)instance);
    if (it == r.chain.end()) return 0;
    r.chain.erase(it);
    return 1;
}

int WnLoadString(WnInstance instance, uint32_t id, char *buffer, int size) {
    Guard g(wnLock());
    if (!buffer || size <= 0) return 0;
    // Emptied before the search, so a missing string leaves a terminated empty text. A result of 0
    // does not tell a missing string from an empty one.
    buffer[0] = 0;
    for (Module *m : searchList(instance)) {
        auto it = m->strings.find(id);
        if (it != m->strings.end()) return copyText(it->second, buffer, size);
    }
    return 0;
}

WnBitmap WnLoadBitmap(WnInstance instance, uintptr_t id) {
    std::string path;
    {
        Guard g(wnLock());
        std::string key = keyOfId(id);
        if (key.empty()) return nullptr;
        for (Module *m : searchList(instance)) {
            auto it = m->bitmaps.find(key);
            if (it != m->bitmaps.end()) {
                // The path is copied because the lock is released before the file is decoded, and
                // another thread may free the module meanwhile. Decoding outside the lock also
                // keeps file reading from holding up other callers.
                path = it->second;
                break;
            }
        }
    }
    return path.empty() ? nullptr : decodeBmp(path);
}

WnIcon WnLoadIcon(WnInstance instance, uintptr_t id) { return (WnIcon)loadImage(instance, id, Kind::Icon); }

WnCursor WnLoadCursor(WnInstance instance, uintptr_t id) { return (WnCursor)loadImage(instance, id, Kind::Cursor); }

// Serves cursors and icons alike. A stock image succeeds with no colour bitmap. For an image from
// a file, each call decodes the file anew into a separate bitmap, and fails if the file can no
// longer be decoded.
int WnGetIconInfo(WnObject object, WnIconInfo *info) {
    std::string path;
    {
        Guard g(wnLock());
        Object *o = handleGet((uintptr_t)object, Kind::None);
        if (!info || !o || (o->kind != Kind::Cursor && o->kind != Kind::Icon)) return 0;
        auto *img = static_cast<ImageObject *>(o);
        *info = WnIconInfo{};
        info->icon = o->kind == Kind::Icon;
        info->xHotspot = img->hotX, info->yHotspot = img->hotY;
        if (img->stockId) return 1;
        path = img->path;
    }
    info->colour = decodeBmp(path);
    return info->colour ? 1 : 0;
}

// Each call builds a new menu, so changes to one do not reach the parsed resource or menus loaded
// earlier. The root is made as a plain menu, not a pop-up.
WnMenu WnLoadMenu(WnInstance instance, uintptr_t id) {
    Guard g(wnLock());
    std::string key = keyOfId(id);
    if (key.empty()) return nullptr;
    for (Module *m : searchList(instance)) {
        auto it = m->menus.find(key);
        if (it != m->menus.end()) return buildMenu(it->second, false);
    }
    return nullptr;
}

// The answer points into the module rather than to a copy, so it must not be used after the module
// is freed; the lock is held only for the search.
const WnDialogTemplate *WnFindDialogTemplate(WnInstance instance, uintptr_t id) {
    Guard g(wnLock());
    std::string key = keyOfId(id);
    if (key.empty()) return nullptr;
    for (Module *m : searchList(instance)) {
        auto it = m->dialogs.find(key);
        if (it != m->dialogs.end()) return &it->second->tpl;
    }
    return nullptr;
}

// The template and its id array stay owned by the module, under the same lifetime rule as dialog
// templates.
const WnToolBarTemplate *WnFindToolBarTemplate(WnInstance instance, uintptr_t id) {
    Guard g(wnLock());
    std::string key = keyOfId(id);
    if (key.empty()) return nullptr;
    for (Module *m : searchList(instance)) {
        auto it = m->toolbars.find(key);
        if (it != m->toolbars.end()) return &it->second->tpl;
    }
    return nullptr;
}

}   // extern "C"
