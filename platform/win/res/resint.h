// Resource modules of the window layer: what a resource text file holds
// once parsed (see README.md in this folder for the format), and the
// parser. The loaders in resources.cpp keep the modules.
#ifndef QUARN_PLATFORM_WIN_RES_RESINT_H
#define QUARN_PLATFORM_WIN_RES_RESINT_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quarnwin.h"

namespace wn {
namespace res {

// Limits of what a resource file may hold.
constexpr size_t kMaxFileBytes = 4u << 20;
constexpr size_t kMaxTextBytes = 65535;    // one quoted text
constexpr size_t kMaxNameBytes = 255;      // a resource or class name
constexpr int kMaxMenuDepth = 16;

// A resource's key: "#<number>" for a number, the upper-cased name for a
// name, so that both compare as strings.
std::string keyOfNumber(uint32_t number);
// The key of an id as the API takes it (a number below 0x10000 or a name
// pointer); empty for an id that names nothing (0, an empty name).
std::string keyOfId(uintptr_t id);

struct MenuNode {
    std::string text;
    uint32_t command = 0;
    uint32_t flags = 0;              // WN_MF_*
    std::vector<MenuNode> items;     // a pop-up's items
};

struct ImageRes {
    bool stock = false;
    uint32_t stockId = 0;
    std::string path;                // resolved against the file's folder
    uint32_t hotX = 0, hotY = 0;
};

struct DialogRes {
    std::string caption, className, faceName;
    std::string menuName;            // a menu given by name
    uint32_t menuNumber = 0;
    std::vector<std::string> itemClasses, itemTexts;
    WnDialogTemplate tpl{};
    std::vector<WnDialogItemTemplate> items;
    // Points the template's strings at the strings above (after every
    // change of the vectors).
    void link();
};

struct ToolBarRes {
    std::vector<uint16_t> ids;       // command ids, 0 for a separator
    WnToolBarTemplate tpl{};
    // Points the template at the ids (after every change of the vector).
    void link() {
        tpl.count = (int32_t)ids.size();
        tpl.ids = ids.empty() ? nullptr : ids.data();
    }
};

struct Module {
    std::map<uint32_t, std::string> strings;
    std::map<std::string, std::string> bitmaps;      // key -> resolved path
    std::map<std::string, ImageRes> cursors, icons;
    std::map<std::string, MenuNode> menus;           // the root's items
    std::map<std::string, std::unique_ptr<DialogRes>> dialogs;
    std::map<std::string, std::unique_ptr<ToolBarRes>> toolbars;
    // Cursor and icon objects made from this module's resources.
    std::map<std::string, uintptr_t> cursorHandles, iconHandles;
};

// Parses resource text into a module; on failure fills the diagnostic
// (the name goes into its message) and answers false.
bool parseModule(const char *text, size_t size, const std::string &baseDir, const std::string &name, Module &module,
                 WnResourceDiagnostic *diagnostic);

// Known stock cursor and icon ids.
bool isStockCursor(uint32_t id);
bool isStockIcon(uint32_t id);

}   // namespace res
}   // namespace wn

#endif
