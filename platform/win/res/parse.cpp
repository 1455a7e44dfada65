// The resource text parser: one statement per line, blocks for menus and
// dialogs closed by "end". Every count, length, number and nesting depth is
// bounded; any fault ends the parse with a status, the line and a message.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "res/resint.h"

namespace wn {
namespace res {

// The "#" keeps numbers and names apart in the shared key space: number 12 gives "#12", while a
// resource named "12" has the key "12".
std::string keyOfNumber(uint32_t number) { return "#" + std::to_string(number); }

// Turns an id into the key used by the module's tables. A value below 0x10000 is a number, a
// larger one is taken as the address of a NUL-terminated name, so it must be a readable pointer.
// An empty result means there is no key: the id was 0, or the name was empty or too long.
std::string keyOfId(uintptr_t id) {
    if (id == 0) return {};
    if (id < 0x10000) return keyOfNumber((uint32_t)id);
    const char *name = (const char *)id;
    // Looking one byte past the limit tells a name of exactly kMaxNameBytes from a longer one
    // without reading on through the rest of the text.
    size_t n = strnlen(name, kMaxNameBytes + 1);
    if (n == 0 || n > kMaxNameBytes) return {};
    if (name[0] == '#') {
        uint32_t v = 0;
        size_t i = 1;
        // The bound on v ends the loop long before the number could overflow. "#007" gives 7 and
        // the key "#7"; "#12a" stops at i 3 with n 4 and goes on as a name, as does "#70000",
        // whose value is above 65535.
        for (; i < n && std::isdigit((unsigned char)name[i]) && v <= 65535; ++i) v = v * 10 + (uint32_t)(name[i] - '0');
        if (i == n && n > 1 && v >= 1 && v <= 65535) return keyOfNumber(v);
    }
    std::string key(name, n);
    // Folding to upper case here makes names match regardless of case, both when a text defines
    // them and when one is looked up through this function.
    for (char &c : key) c = (char)std::toupper((unsigned char)c);
    return key;
}

// Points the template at the strings and items this object owns. It has to run after the last
// change to them, since a growing vector moves its elements and a changed string may move its
// text. itemClasses and itemTexts must be as long as items, with matching positions.
void DialogRes::link() {
    tpl.caption = caption.c_str();
    tpl.className = className.c_str();
    tpl.faceName = faceName.c_str();
    // One field carries either the address of the name or the number itself, the same convention
    // keyOfId() takes apart. A name wins over a number.
    tpl.menu = !menuName.empty() ? (uintptr_t)menuName.c_str() : (uintptr_t)menuNumber;
    for (size_t i = 0; i < items.size(); ++i) {
        items[i].className = itemClasses[i].c_str();
        items[i].text = itemTexts[i].c_str();
    }
    tpl.itemCount = (int32_t)items.size();
    tpl.items = items.empty() ? nullptr : items.data();
}

// The accepted ids lie in three separate ranges, and ids in the gaps between them are refused.
// imageStatement() applies this to named and numeric ids alike.
bool isStockCursor(uint32_t id) {
    return (id >= WN_IDC_ARROW && id <= WN_IDC_UPARROW) || (id >= WN_IDC_SIZE && id <= WN_IDC_SIZEALL) ||
           (id >= WN_IDC_NO && id <= WN_IDC_HELP);
}

bool isStockIcon(uint32_t id) { return id >= WN_IDI_APPLICATION && id <= WN_IDI_SHIELD; }

namespace {

// The quoted flag separates text from syntax: a quoted "|" or "end" is plain text, while the bare
// forms join styles and close blocks. A quoted token may be empty; an unquoted one has at least
// one byte.
struct Token {
    bool quoted = false;
    std::string text;
};

struct Named {
    const char *name;
    uint32_t value;
};

// Style names a style expression may use.
const Named kStyles[] = {
    {"WS_OVERLAPPED", 0x00000000u}, {"WS_POPUP", 0x80000000u}, {"WS_CHILD", 0x40000000u},
    {"WS_MINIMIZE", 0x20000000u}, {"WS_VISIBLE", 0x10000000u}, {"WS_DISABLED", 0x08000000u},
    {"WS_CLIPSIBLINGS", 0x04000000u}, {"WS_CLIPCHILDREN", 0x02000000u}, {"WS_MAXIMIZE", 0x01000000u},
    {"WS_CAPTION", 0x00C00000u}, {"WS_BORDER", 0x00800000u}, {"WS_DLGFRAME", 0x00400000u},
    {"WS_VSCROLL", 0x00200000u}, {"WS_HSCROLL", 0x00100000u}, {"WS_SYSMENU", 0x00080000u},
    {"WS_THICKFRAME", 0x00040000u}, {"WS_GROUP", 0x00020000u}, {"WS_TABSTOP", 0x00010000u},
    {"WS_MINIMIZEBOX", 0x00020000u}, {"WS_MAXIMIZEBOX", 0x00010000u}, {"WS_OVERLAPPEDWINDOW", 0x00CF0000u},
    {"WS_POPUPWINDOW", 0x80880000u},
    {"WS_EX_DLGMODALFRAME", 0x1}, {"WS_EX_TOPMOST", 0x8}, {"WS_EX_TRANSPARENT", 0x20},
    {"WS_EX_TOOLWINDOW", 0x80}, {"WS_EX_WINDOWEDGE", 0x100}, {"WS_EX_CLIENTEDGE", 0x200},
    {"WS_EX_CONTEXTHELP", 0x400}, {"WS_EX_CONTROLPARENT", 0x10000}, {"WS_EX_STATICEDGE", 0x20000},
    {"DS_ABSALIGN", WN_DS_ABSALIGN}, {"DS_SYSMODAL", WN_DS_SYSMODAL}, {"DS_3DLOOK", WN_DS_3DLOOK},
    {"DS_FIXEDSYS", WN_DS_FIXEDSYS}, {"DS_SETFONT", WN_DS_SETFONT}, {"DS_MODALFRAME", WN_DS_MODALFRAME},
    {"DS_SETFOREGROUND", WN_DS_SETFOREGROUND}, {"DS_CONTROL", WN_DS_CONTROL}, {"DS_CENTER", WN_DS_CENTER},
    {"BS_PUSHBUTTON", 0x0}, {"BS_DEFPUSHBUTTON", 0x1}, {"BS_CHECKBOX", 0x2}, {"BS_AUTOCHECKBOX", 0x3},
    {"BS_RADIOBUTTON", 0x4}, {"BS_3STATE", 0x5}, {"BS_AUTO3STATE", 0x6}, {"BS_GROUPBOX", 0x7},
    {"BS_AUTORADIOBUTTON", 0x9}, {"BS_OWNERDRAW", 0xB}, {"BS_LEFTTEXT", 0x20},
    {"ES_LEFT", 0x0}, {"ES_CENTER", 0x1}, {"ES_RIGHT", 0x2}, {"ES_MULTILINE", 0x4}, {"ES_UPPERCASE", 0x8},
    {"ES_LOWERCASE", 0x10}, {"ES_PASSWORD", 0x20}, {"ES_AUTOVSCROLL", 0x40}, {"ES_AUTOHSCROLL", 0x80},
    {"ES_NOHIDESEL", 0x100}, {"ES_READONLY", 0x800}, {"ES_WANTRETURN", 0x1000}, {"ES_NUMBER", 0x2000},
    {"SS_LEFT", 0x0}, {"SS_CENTER", 0x1}, {"SS_RIGHT", 0x2}, {"SS_ICON", 0x3}, {"SS_BLACKRECT", 0x4},
    {"SS_GRAYRECT", 0x5}, {"SS_WHITERECT", 0x6}, {"SS_BLACKFRAME", 0x7}, {"SS_BITMAP", 0xE},
    {"SS_ETCHEDHORZ", 0x10}, {"SS_ETCHEDVERT", 0x11}, {"SS_ETCHEDFRAME", 0x12}, {"SS_NOPREFIX", 0x80},
    {"SS_NOTIFY", 0x100}, {"SS_CENTERIMAGE", 0x200}, {"SS_SUNKEN", 0x1000},
    {"LBS_NOTIFY", 0x1}, {"LBS_SORT", 0x2}, {"LBS_MULTIPLESEL", 0x8}, {"LBS_OWNERDRAWFIXED", 0x10},
    {"LBS_HASSTRINGS", 0x40}, {"LBS_NOINTEGRALHEIGHT", 0x100}, {"LBS_EXTENDEDSEL", 0x800},
    {"CBS_SIMPLE", 0x1}, {"CBS_DROPDOWN", 0x2}, {"CBS_DROPDOWNLIST", 0x3}, {"CBS_AUTOHSCROLL", 0x40},
    {"CBS_SORT", 0x100}, {"CBS_HASSTRINGS", 0x200},
    {"SBS_HORZ", 0x0}, {"SBS_VERT", 0x1},
};

// Cursors and icons share this table, and imageStatement() tells them apart by the first four
// characters of the name. A new entry therefore has to start with "IDC_" or "IDI_".
const Named kStockIds[] = {
    {"IDC_ARROW", WN_IDC_ARROW}, {"IDC_IBEAM", WN_IDC_IBEAM}, {"IDC_WAIT", WN_IDC_WAIT},
    {"IDC_CROSS", WN_IDC_CROSS}, {"IDC_UPARROW", WN_IDC_UPARROW}, {"IDC_SIZE", WN_IDC_SIZE},
    {"IDC_ICON", WN_IDC_ICON}, {"IDC_SIZENWSE", WN_IDC_SIZENWSE}, {"IDC_SIZENESW", WN_IDC_SIZENESW},
    {"IDC_SIZEWE", WN_IDC_SIZEWE}, {"IDC_SIZENS", WN_IDC_SIZENS}, {"IDC_SIZEALL", WN_IDC_SIZEALL},
    {"IDC_NO", WN_IDC_NO}, {"IDC_HAND", WN_IDC_HAND}, {"IDC_APPSTARTING", WN_IDC_APPSTARTING},
    {"IDC_HELP", WN_IDC_HELP},
    {"IDI_APPLICATION", WN_IDI_APPLICATION}, {"IDI_HAND", WN_IDI_HAND}, {"IDI_ERROR", WN_IDI_ERROR},
    {"IDI_QUESTION", WN_IDI_QUESTION}, {"IDI_EXCLAMATION", WN_IDI_EXCLAMATION}, {"IDI_WARNING", WN_IDI_WARNING},
    {"IDI_ASTERISK", WN_IDI_ASTERISK}, {"IDI_INFORMATION", WN_IDI_INFORMATION}, {"IDI_WINLOGO", WN_IDI_WINLOGO},
    {"IDI_SHIELD", WN_IDI_SHIELD},
};

const Named kMenuFlags[] = {
    {"grayed", WN_MF_GRAYED}, {"disabled", WN_MF_DISABLED}, {"checked", WN_MF_CHECKED},
    {"menubarbreak", WN_MF_MENUBARBREAK}, {"menubreak", WN_MF_MENUBREAK}, {"help", WN_MF_HELP},
};

// Used for keywords and stock names, which ignore case. Comparing the lengths first keeps a word
// from matching on its beginning alone and keeps the loop inside both texts.
bool same(const std::string &a, const char *b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return true;
}

// nextLine() cuts the text into tokens, run() picks a statement method by the first word, and the
// block statements call nextLine() themselves until their "end". The methods share the read
// position, the line number and failed_. The text is not copied, so it must outlive the parser, as
// must the module and the diagnostic.
class Parser {
public:
    Parser(const char *text, size_t size, const std::string &baseDir, const std::string &name, Module &m,
           WnResourceDiagnostic *d)
        : text_(text), size_(size), base_(baseDir), name_(name), m_(m), d_(d) {}

    bool run() {
        if (size_ > kMaxFileBytes) return fail(WN_RES_E_LIMIT, "the file is larger than 4 MiB");
        std::vector<Token> t;
        while (nextLine(t)) {
            // A fault inside nextLine() still answers true, so this test has to come before the
            // tokens are used. The loops in the block statements do the same.
            if (failed_) return false;
            if (t.empty()) continue;
            const std::string &w = t[0].text;
            bool ok;
            if (t[0].quoted) ok = fail(WN_RES_E_SYNTAX, "a statement begins with a word, not a quoted text");
            else if (same(w, "string")) ok = stringStatement(t);
            else if (same(w, "bitmap")) ok = bitmapStatement(t);
            else if (same(w, "cursor")) ok = imageStatement(t, true);
            else if (same(w, "icon")) ok = imageStatement(t, false);
            else if (same(w, "menu")) ok = menuStatement(t);
            else if (same(w, "dialog")) ok = dialogStatement(t);
            else if (same(w, "toolbar")) ok = toolbarStatement(t);
            else ok = fail(WN_RES_E_SYNTAX, "unknown statement \"" + clip(w) + "\"");
            if (!ok) return false;
        }
        return !failed_;
    }

private:
    const char *text_;
    size_t size_;
    size_t pos_ = 0;
    int line_ = 0;
    std::string base_, name_;
    Module &m_;
    WnResourceDiagnostic *d_;
    bool failed_ = false;

    static std::string clip(const std::string &s) { return s.size() > 40 ? s.substr(0, 40) + "..." : s; }

    // Only the first fault is recorded; later calls leave its status, line and message alone. It
    // returns false in all cases, so a method can report and give up in one return statement. The
    // line is the last one read, which for a block without "end" is the last line of the text.
    bool fail(int status, const std::string &what) {
        if (failed_) return false;
        failed_ = true;
        if (d_) {
            d_->status = status;
            d_->line = line_;
            std::snprintf(d_->message, sizeof d_->message, "%s:%d: %s", name_.c_str(), line_, what.c_str());
        }
        return false;
    }

    // Splits the next line into tokens; answers false at the end of the
    // text (or on a fault, with failed_ set).
    bool nextLine(std::vector<Token> &out) {
        out.clear();
        if (pos_ >= size_) return false;
        ++line_;
        size_t end = pos_;
        while (end < size_ && text_[end] != '\n') ++end;
        size_t i = pos_;
        // Past the last line this can be size_ + 1, which the test at the top of the method allows
        // for. A last line without a newline is therefore still parsed.
        pos_ = end + 1;
        while (i < end) {
            char c = text_[i];
            // Commas count as blanks, so "10, 20" and "10 20" give the same tokens. Taking '\r' as
            // a blank lets texts with CRLF line ends through.
            if (c == ' ' || c == '\t' || c == '\r' || c == ',') {
                ++i;
                continue;
            }
            // The comma expression records the fault and answers true. The caller's loop goes on
            // for one more step and finds failed_ set there.
            if (c == '\0') return fail(WN_RES_E_SYNTAX, "a NUL byte in the text"), true;
            // A "#" with a digit behind it starts a word instead of a comment. This applies only
            // where a token could begin; inside a word or a quoted text "#" is an ordinary
            // character.
            if (c == '#' && (i + 1 >= end || !std::isdigit((unsigned char)text_[i + 1]))) break;   // a comment
            Token t;
            if (c == '|') {
                t.text = "|";
                ++i;
            } else if (c == '"') {
                t.quoted = true;
                ++i;
                bool closed = false;
                while (i < end) {
                    char q = text_[i++];
                    if (q == '"') {
                        closed = true;
                        break;
                    }
                    // Only raw bytes are checked here. A newline or another control character can
                    // still be put into the text through an escape, which is decoded below after
                    // this test.
                    if ((unsigned char)q < 0x20 && q != '\t') return fail(WN_RES_E_SYNTAX, "a control character in a quoted text"), true;
                    if (q == '\\') {
                        // A backslash as the last character of the line has nothing to escape.
                        // Leaving the loop with closed still false turns it into the missing quote
                        // error.
                        if (i >= end) break;
                        char e = text_[i++];
                        switch (e) {
                        case 'n': q = '\n'; break;
                        case 't': q = '\t'; break;
                        case 'r': q = '\r'; break;
                        case '\\': q = '\\'; break;
                        case '"': q = '"'; break;
                        case 'x': {
                            // Exactly two digits are taken: "\x41" gives 4 * 16 + 1 = 65, the
                            // letter A, and in "\x412" the 2 is ordinary text. Zero is refused
                            // because link() hands these texts out as C strings, which a NUL would
                            // cut short.
                            int v = 0, n = 0;
                            while (n < 2 && i < end && std::isxdigit((unsigned char)text_[i])) {
                                char h = text_[i++];
                                v = v * 16 + (std::isdigit((unsigned char)h) ? h - '0' : std::tolower((unsigned char)h) - 'a' + 10);
                                ++n;
                            }
                            if (n != 2 || v == 0) return fail(WN_RES_E_SYNTAX, "\\x needs two hex digits, not 00"), true;
                            q = (char)v;
                            break;
                        }
                        default: return fail(WN_RES_E_SYNTAX, std::string("unknown escape \\") + e), true;
                        }
                    }
                    if (t.text.size() >= kMaxTextBytes) return fail(WN_RES_E_LIMIT, "a quoted text longer than 65535 bytes"), true;
                    t.text.push_back(q);
                }
                if (!closed) return fail(WN_RES_E_SYNTAX, "a quoted text without its closing quote"), true;
            } else {
                while (i < end) {
                    char w = text_[i];
                    // A quote, a bar or a NUL ends a word without being consumed, so the outer
                    // loop deals with it next: "A|B" gives three tokens and a NUL is reported
                    // there. The first byte cannot be one of these characters, so each pass takes
                    // at least one byte and the scan moves on.
                    if (w == ' ' || w == '\t' || w == '\r' || w == ',' || w == '"' || w == '|' || w == '\0') break;
                    if (t.text.size() >= kMaxNameBytes) return fail(WN_RES_E_LIMIT, "a word longer than 255 bytes"), true;
                    t.text.push_back(w);
                    ++i;
                }
            }
            out.push_back(std::move(t));
        }
        return true;
    }

    // Accepts decimal or 0x numbers with an optional minus and checks them against lo..hi, both
    // included. what names the field in the messages. v may already hold the refused number when
    // the range check fails.
    bool number(const Token &t, int64_t lo, int64_t hi, int64_t &v, const char *what) {
        const std::string &s = t.text;
        if (t.quoted || s.empty()) return fail(WN_RES_E_SYNTAX, std::string(what) + " must be a number");
        size_t i = 0;
        bool neg = false;
        if (s[0] == '-') neg = true, ++i;
        int base = 10;
        // The prefix counts only if something follows it. A bare "0x" stays decimal and then fails
        // on the "x".
        if (s.size() > i + 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) base = 16, i += 2;
        if (i >= s.size()) return fail(WN_RES_E_SYNTAX, std::string(what) + " must be a number, not \"" + clip(s) + "\"");
        uint64_t u = 0;
        for (; i < s.size(); ++i) {
            int dgt;
            char c = s[i];
            if (std::isdigit((unsigned char)c)) dgt = c - '0';
            else if (base == 16 && std::isxdigit((unsigned char)c)) dgt = std::tolower((unsigned char)c) - 'a' + 10;
            else return fail(WN_RES_E_SYNTAX, std::string(what) + " must be a number, not \"" + clip(s) + "\"");
            u = u * base + dgt;
            // Checked after each digit, so u is at most 0xFFFFFFFF before the next multiplication
            // and 64 bits cannot overflow, however long the number is.
            if (u > 0xFFFFFFFFull) return fail(WN_RES_E_RANGE, std::string(what) + " is out of range");
        }
        v = neg ? -(int64_t)u : (int64_t)u;
        if (v < lo || v > hi)
            return fail(WN_RES_E_RANGE, std::string(what) + " " + s + " is out of range " + std::to_string(lo) + ".." + std::to_string(hi));
        return true;
    }

    // A resource id: a number 1..65535, "#number", or a name.
    bool id(const Token &t, std::string &key) {
        const std::string &s = t.text;
        // An unquoted word that begins with a digit or a minus must be a valid number, so "12ab"
        // and "-3" are errors and not names. Quoting makes the difference: "12" in quotes is a
        // name and has another key than the number 12.
        if (!t.quoted && !s.empty() && (std::isdigit((unsigned char)s[0]) || s[0] == '-')) {
            int64_t v;
            if (!number(t, 1, 65535, v, "the id")) return false;
            key = keyOfNumber((uint32_t)v);
            return true;
        }
        if (s.empty()) return fail(WN_RES_E_SYNTAX, "an empty resource name");
        if (s.size() > kMaxNameBytes) return fail(WN_RES_E_LIMIT, "a resource name longer than 255 bytes");
        key = keyOfId((uintptr_t)s.c_str());
        if (key.empty() || (s[0] == '#' && key == s && s.size() > 1 && std::isdigit((unsigned char)s[1])))
            return fail(WN_RES_E_RANGE, "the id \"" + clip(s) + "\" is out of range 1..65535");
        return true;
    }

    // The counts include the statement word itself, so "string 5" with its text makes 3 tokens.
    // Callers rely on this check before they index into t.
    bool expectCount(const std::vector<Token> &t, size_t lo, size_t hi, const char *usage) {
        if (t.size() < lo || t.size() > hi) return fail(WN_RES_E_SYNTAX, std::string("expected ") + usage);
        return true;
    }

    bool quoted(const Token &t, const char *what) {
        if (!t.quoted) return fail(WN_RES_E_SYNTAX, std::string(what) + " must be a quoted text");
        return true;
    }

    bool imagePath(const Token &t, std::string &path) {
        if (!quoted(t, "the image file")) return false;
        if (t.text.empty()) return fail(WN_RES_E_FILE, "an empty image file name");
        if (t.text[0] == '/') return fail(WN_RES_E_FILE, "the image file \"" + clip(t.text) + "\" is not relative");
        // With an empty base the path is relative to the working directory. The check that follows
        // only asks for an existing regular file; its content is not looked at here, so a broken
        // image does not show up in this parser.
        path = base_.empty() ? t.text : base_ + "/" + t.text;
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return fail(WN_RES_E_FILE, "the image file \"" + clip(t.text) + "\" cannot be found");
        return true;
    }

    bool stringStatement(const std::vector<Token> &t) {
        if (!expectCount(t, 3, 3, "string <number> \"<text>\"")) return false;
        int64_t v;
        if (!number(t[1], 0, 65535, v, "the string id") || !quoted(t[2], "the string")) return false;
        // String ids start at 0, unlike resource ids, which start at 1. emplace() leaves an
        // existing entry alone, so a repeated id is reported and the first text stays.
        if (!m_.strings.emplace((uint32_t)v, t[2].text).second) return fail(WN_RES_E_DUPLICATE, "string " + t[1].text + " is given twice");
        return true;
    }

    bool bitmapStatement(const std::vector<Token> &t) {
        if (!expectCount(t, 3, 3, "bitmap <id> \"<file>\"")) return false;
        std::string key, path;
        if (!id(t[1], key) || !imagePath(t[2], path)) return false;
        // Keys are folded to upper case, so "Logo" and "LOGO" count as the same bitmap. Each kind
        // of resource has its own table, which lets a bitmap and an icon share an id.
        if (!m_.bitmaps.emplace(key, path).second) return fail(WN_RES_E_DUPLICATE, "bitmap " + t[1].text + " is given twice");
        return true;
    }

    bool imageStatement(const std::vector<Token> &t, bool cursor) {
        const char *usage = cursor ? "cursor <id> \"<file>\" [<hot x> <hot y>] or cursor <id> stock <id>"
                                   : "icon <id> \"<file>\" or icon <id> stock <id>";
        // This is only the outer bound on the count; the two forms check their exact number of
        // tokens below. Four tokens on a cursor line, for example, fit the stock form but not the
        // file form.
        if (!expectCount(t, 3, cursor ? 5 : 4, usage)) return false;
        std::string key;
        if (!id(t[1], key)) return false;
        ImageRes r;
        // Only the bare word selects the stock form. In quotes it is the name of an image file.
        if (!t[2].quoted && same(t[2].text, "stock")) {
            if (t.size() != 4) return fail(WN_RES_E_SYNTAX, std::string("expected ") + usage);
            // -1 means nothing found yet. A word that does not start with a digit is looked up by
            // name and refused if it is missing; anything else goes through number().
            int64_t v = -1;
            const char *prefix = cursor ? "IDC_" : "IDI_";
            bool named = !t[3].quoted && !t[3].text.empty() && !std::isdigit((unsigned char)t[3].text[0]);
            // The prefix test keeps the two kinds apart: "IDI_HAND" is in the table but does not
            // match on a cursor line.
            for (const Named &n : kStockIds)
                if (named && same(t[3].text, n.name) && std::strncmp(n.name, prefix, 4) == 0) v = n.value;
            if (v < 0 && named)
                return fail(WN_RES_E_RANGE, std::string("no stock ") + (cursor ? "cursor " : "icon ") + clip(t[3].text));
            if (v < 0 && !number(t[3], 1, 65535, v, "the stock id")) return false;
            if (cursor ? !isStockCursor((uint32_t)v) : !isStockIcon((uint32_t)v))
                return fail(WN_RES_E_RANGE, std::string("no stock ") + (cursor ? "cursor " : "icon ") + t[3].text);
            r.stock = true;
            r.stockId = (uint32_t)v;
        } else {
            if (!imagePath(t[2], r.path)) return false;
            if (cursor && t.size() != 3) {
                int64_t x, y;
                // The hot spot is given as a pair or not at all, so a single number after the file
                // is an error.
                if (t.size() != 5) return fail(WN_RES_E_SYNTAX, std::string("expected ") + usage);
                if (!number(t[3], 0, 255, x, "the hot spot") || !number(t[4], 0, 255, y, "the hot spot")) return false;
                r.hotX = (uint32_t)x, r.hotY = (uint32_t)y;
            } else if (!cursor && t.size() != 3) {
                return fail(WN_RES_E_SYNTAX, std::string("expected ") + usage);
            }
        }
        auto &table = cursor ? m_.cursors : m_.icons;
        if (!table.emplace(key, r).second)
            return fail(WN_RES_E_DUPLICATE, std::string(cursor ? "cursor " : "icon ") + t[1].text + " is given twice");
        return true;
    }

    // Adds to the flags already in place instead of replacing them; a pop-up keeps its WN_MF_POPUP
    // that way. A word matching no entry, or a quoted one, ends the parse.
    bool menuFlags(const std::vector<Token> &t, size_t from, uint32_t &flags) {
        for (size_t i = from; i < t.size(); ++i) {
            bool known = false;
            for (const Named &n : kMenuFlags)
                if (!t[i].quoted && same(t[i].text, n.name)) flags |= n.value, known = true;
            if (!known) return fail(WN_RES_E_SYNTAX, "unknown menu item flag \"" + clip(t[i].text) + "\"");
        }
        return true;
    }

    // The items of a menu or pop-up up to its "end".
    bool menuItems(MenuNode &node, int depth) {
        // Each level of the recursion has its own token list, so a nested pop-up does not
        // overwrite the line its parent is still working on.
        std::vector<Token> t;
        while (nextLine(t)) {
            if (failed_) return false;
            if (t.empty()) continue;
            const std::string &w = t[0].text;
            if (t[0].quoted) return fail(WN_RES_E_SYNTAX, "a menu line begins with a word, not a quoted text");
            // Closes the innermost open block only. A pop-up and the menu around it each need
            // their own "end".
            if (same(w, "end")) return expectCount(t, 1, 1, "end alone on its line");
            MenuNode item;
            if (same(w, "item")) {
                if (t.size() < 3) return fail(WN_RES_E_SYNTAX, "expected item \"<text>\" <command> [flags]");
                int64_t v;
                if (!quoted(t[1], "the item text") || !number(t[2], 0, 65535, v, "the command")) return false;
                item.text = t[1].text;
                item.command = (uint32_t)v;
                if (!menuFlags(t, 3, item.flags)) return false;
            } else if (same(w, "separator")) {
                if (!expectCount(t, 1, 1, "separator alone on its line")) return false;
                item.flags = WN_MF_SEPARATOR;
            } else if (same(w, "popup")) {
                if (t.size() < 2) return fail(WN_RES_E_SYNTAX, "expected popup \"<text>\" [flags]");
                if (!quoted(t[1], "the pop-up text")) return false;
                // The depth of the outer menu is 0, so sixteen nested pop-ups are accepted and the
                // seventeenth is refused. The limit also bounds the recursion, which would
                // otherwise be as deep as the text asks for.
                if (depth + 1 > kMaxMenuDepth) return fail(WN_RES_E_LIMIT, "pop-ups nested deeper than 16");
                item.text = t[1].text;
                item.flags = WN_MF_POPUP;
                if (!menuFlags(t, 2, item.flags) || !menuItems(item, depth + 1)) return false;
            } else {
                return fail(WN_RES_E_SYNTAX, "unknown menu line \"" + clip(w) + "\"");
            }
            // The item is added once it is complete, with all the children of a pop-up in place,
            // so the order in the node is the order of the lines.
            node.items.push_back(std::move(item));
        }
        return failed_ ? false : fail(WN_RES_E_SYNTAX, "the menu has no end");
    }

    bool menuStatement(const std::vector<Token> &t) {
        if (!expectCount(t, 2, 2, "menu <id>")) return false;
        std::string key;
        if (!id(t[1], key)) return false;
        // Tested before the block is read so that the message carries the line of the repeated
        // "menu" statement and not that of its "end". Dialogs and toolbars do the same.
        if (m_.menus.count(key)) return fail(WN_RES_E_DUPLICATE, "menu " + t[1].text + " is given twice");
        MenuNode root;
        if (!menuItems(root, 0)) return false;
        m_.menus.emplace(key, std::move(root));
        return true;
    }

    // A style expression: terms (numbers or style names) joined by "|",
    // starting at t[i]; i ends after it.
    bool style(const std::vector<Token> &t, size_t &i, uint32_t &out) {
        out = 0;
        for (;;) {
            // Reached at the start and after each bar, so an empty expression, a doubled bar and a
            // bar at the end of the line all fail here.
            if (i >= t.size() || t[i].quoted || t[i].text == "|") return fail(WN_RES_E_SYNTAX, "a style term is missing");
            const Token &term = t[i++];
            bool known = false;
            // Style names must match in case, unlike keywords. The values are simply combined with
            // OR, and some of them are not single bits: BS_DEFPUSHBUTTON (1) with BS_CHECKBOX (2)
            // gives 3, which is BS_AUTOCHECKBOX.
            for (const Named &n : kStyles)
                if (term.text == n.name) out |= n.value, known = true;
            if (!known) {
                if (!std::isdigit((unsigned char)term.text[0])) return fail(WN_RES_E_SYNTAX, "unknown style \"" + clip(term.text) + "\"");
                int64_t v;
                if (!number(term, 0, 0xFFFFFFFFll, v, "the style")) return false;
                out |= (uint32_t)v;
            }
            // Without a bar the expression ends and i stays on the next token. This is how a
            // control line can put its coordinates right behind the style with no other mark
            // between them.
            if (i < t.size() && t[i].text == "|" && !t[i].quoted) ++i;
            else return true;
        }
    }

    // Reads x, y, cx and cy from four tokens starting at at; the caller makes sure they exist. A
    // position may be negative, a size may not.
    bool coordinates(const std::vector<Token> &t, size_t at, int32_t *v) {
        for (int k = 0; k < 4; ++k) {
            int64_t n;
            if (!number(t[at + k], k < 2 ? -32768 : 0, 32767, n, k < 2 ? "the position" : "the size")) return false;
            v[k] = (int32_t)n;
        }
        return true;
    }

    bool dialogStatement(const std::vector<Token> &t) {
        if (!expectCount(t, 6, 6, "dialog <id> <x> <y> <cx> <cy>")) return false;
        std::string key;
        if (!id(t[1], key)) return false;
        if (m_.dialogs.count(key)) return fail(WN_RES_E_DUPLICATE, "dialog " + t[1].text + " is given twice");
        auto d = std::make_unique<DialogRes>();
        int32_t r[4];
        if (!coordinates(t, 2, r)) return false;
        d->tpl.x = r[0], d->tpl.y = r[1], d->tpl.cx = r[2], d->tpl.cy = r[3];
        // Holds for a dialog without a "style" line. Such a line replaces the whole value and does
        // not add to it, so a text that gives one has to name the caption and the other parts it
        // wants.
        d->tpl.style = WN_WS_POPUP | WN_WS_CAPTION | WN_WS_SYSMENU | WN_DS_MODALFRAME;
        std::vector<Token> l;
        bool ended = false;
        // Testing ended first keeps the loop from reading the line after "end", which belongs to
        // the next statement.
        while (!ended && nextLine(l)) {
            if (failed_) return false;
            if (l.empty()) continue;
            const std::string &w = l[0].text;
            if (l[0].quoted) return fail(WN_RES_E_SYNTAX, "a dialog line begins with a word, not a quoted text");
            if (same(w, "end")) {
                if (!expectCount(l, 1, 1, "end alone on its line")) return false;
                ended = true;
            } else if (same(w, "caption")) {
                if (!expectCount(l, 2, 2, "caption \"<text>\"") || !quoted(l[1], "the caption")) return false;
                d->caption = l[1].text;
            } else if (same(w, "class")) {
                if (!expectCount(l, 2, 2, "class \"<name>\"") || !quoted(l[1], "the class")) return false;
                if (l[1].text.size() > kMaxNameBytes) return fail(WN_RES_E_LIMIT, "a class name longer than 255 bytes");
                d->className = l[1].text;
            } else if (same(w, "style") || same(w, "exstyle")) {
                size_t i = 1;
                uint32_t v;
                if (!style(l, i, v)) return false;
                // style() stops at the first token that is not joined by a bar, so leftover words
                // have to be caught by the caller.
                if (i != l.size()) return fail(WN_RES_E_SYNTAX, "unexpected words after the style");
                (same(w, "style") ? d->tpl.style : d->tpl.exStyle) = v;
            } else if (same(w, "font")) {
                if (!expectCount(l, 3, 5, "font <points> \"<face>\" [<weight> [italic]]")) return false;
                int64_t pts, weight = WN_FW_NORMAL;
                if (!number(l[1], 1, 255, pts, "the point size") || !quoted(l[2], "the face")) return false;
                // The upper limit is below WN_LF_FACESIZE so that the name and its closing NUL fit
                // a field of that size.
                if (l[2].text.empty() || l[2].text.size() >= WN_LF_FACESIZE) return fail(WN_RES_E_LIMIT, "the face name must have 1 to 31 bytes");
                if (l.size() > 3 && !number(l[3], 0, 1000, weight, "the weight")) return false;
                if (l.size() > 4 && !same(l[4].text, "italic")) return fail(WN_RES_E_SYNTAX, "expected italic after the weight");
                d->tpl.pointSize = (int32_t)pts;
                d->tpl.weight = (int32_t)weight;
                d->tpl.italic = l.size() > 4;
                d->faceName = l[2].text;
            } else if (same(w, "menu")) {
                std::string mk;
                if (!expectCount(l, 2, 2, "menu <id>") || !id(l[1], mk)) return false;
                if (mk[0] == '#') d->menuNumber = (uint32_t)std::stoul(mk.substr(1)), d->menuName.clear();
                else d->menuName = l[1].text, d->menuNumber = 0;
            } else if (same(w, "control")) {
                // Nine is the smallest possible line, with a style of one term. Longer styles
                // shift what follows, so the count is checked again once the style has been read.
                if (l.size() < 9) return fail(WN_RES_E_SYNTAX, "expected control \"<text>\" <id> \"<class>\" <style> <x> <y> <cx> <cy> [<exstyle>]");
                int64_t cid;
                if (!quoted(l[1], "the control text") || !number(l[2], -1, 65535, cid, "the control id") ||
                    !quoted(l[3], "the control class"))
                    return false;
                if (l[3].text.empty() || l[3].text.size() > kMaxNameBytes) return fail(WN_RES_E_LIMIT, "the control class must have 1 to 255 bytes");
                size_t i = 4;
                WnDialogItemTemplate item{};
                // For control "OK" 1 "BUTTON" WS_TABSTOP | BS_DEFPUSHBUTTON 10 20 50 14 the style
                // takes tokens 4 to 6, giving 0x10001 and leaving i at 7. The rectangle then takes
                // tokens 7 to 10, and i equals the count of 11, so there is no extended style.
                if (!style(l, i, item.style)) return false;
                if (i + 4 > l.size()) return fail(WN_RES_E_SYNTAX, "the control's rectangle is missing");
                int32_t c[4];
                if (!coordinates(l, i, c)) return false;
                i += 4;
                if (i < l.size() && !style(l, i, item.exStyle)) return false;
                if (i != l.size()) return fail(WN_RES_E_SYNTAX, "unexpected words after the control");
                if (d->items.size() >= 65535) return fail(WN_RES_E_LIMIT, "more than 65535 controls");
                item.id = (int32_t)cid;
                // Added whatever the text says, so a control line need not name these two styles
                // and cannot leave them out.
                item.style |= WN_WS_CHILD | WN_WS_VISIBLE;
                item.x = c[0], item.y = c[1], item.cx = c[2], item.cy = c[3];
                // The three vectors grow together. link() pairs them by position, so an entry
                // missing from one would give controls the wrong class or text.
                d->items.push_back(item);
                d->itemClasses.push_back(l[3].text);
                d->itemTexts.push_back(l[1].text);
            } else {
                return fail(WN_RES_E_SYNTAX, "unknown dialog line \"" + clip(w) + "\"");
            }
        }
        if (failed_) return false;
        if (!ended) return fail(WN_RES_E_SYNTAX, "the dialog has no end");
        // Done after the block because a "style" line replaces the whole value; set at the "font"
        // line, the flag would be lost if the style came later.
        if (d->tpl.pointSize) d->tpl.style |= WN_DS_SETFONT;
        // All strings and items are final at this point. The dialog lives behind a unique_ptr, so
        // moving it into the table does not move the object and the pointers set here stay valid.
        d->link();
        m_.dialogs.emplace(key, std::move(d));
        return true;
    }

    // toolbar <id> <button width> <button height>, then button and
    // separator lines up to "end".
    bool toolbarStatement(const std::vector<Token> &t) {
        if (!expectCount(t, 4, 4, "toolbar <id> <button width> <button height>")) return false;
        std::string key;
        if (!id(t[1], key)) return false;
        if (m_.toolbars.count(key)) return fail(WN_RES_E_DUPLICATE, "toolbar " + t[1].text + " is given twice");
        int64_t w, h;
        if (!number(t[2], 1, 256, w, "the button width") || !number(t[3], 1, 256, h, "the button height")) return false;
        auto bar = std::make_unique<ToolBarRes>();
        bar->tpl.width = (int32_t)w;
        bar->tpl.height = (int32_t)h;
        std::vector<Token> l;
        bool ended = false;
        while (!ended && nextLine(l)) {
            if (failed_) return false;
            if (l.empty()) continue;
            const std::string &word = l[0].text;
            if (l[0].quoted) return fail(WN_RES_E_SYNTAX, "a toolbar line begins with a word, not a quoted text");
            if (same(word, "end")) {
                if (!expectCount(l, 1, 1, "end alone on its line")) return false;
                ended = true;
                continue;
            }
            // Tested after "end" has been handled, so a toolbar with exactly 4096 entries can
            // still be closed. Separators count towards the limit as well.
            if (bar->ids.size() >= 4096) return fail(WN_RES_E_LIMIT, "more than 4096 buttons");
            if (same(word, "button")) {
                // Commands start at 1 because 0 is what a separator stores in the same list, and
                // the upper bound of 65535 lets the value fit its 16 bits.
                int64_t command;
                if (!expectCount(l, 2, 2, "button <command>") || !number(l[1], 1, 65535, command, "the command"))
                    return false;
                bar->ids.push_back((uint16_t)command);
            } else if (same(word, "separator")) {
                if (!expectCount(l, 1, 1, "separator alone on its line")) return false;
                bar->ids.push_back(0);
            } else {
                return fail(WN_RES_E_SYNTAX, "unknown toolbar line \"" + clip(word) + "\"");
            }
        }
        if (failed_) return false;
        if (!ended) return fail(WN_RES_E_SYNTAX, "the toolbar has no end");
        bar->link();
        m_.toolbars.emplace(key, std::move(bar));
        return true;
    }
};

}   // namespace

// Answers true only if the whole text was parsed. On a fault the statements completed before it
// remain in module, so the return value is what tells a full module from a partial one.
bool parseModule(const char *text, size_t size, const std::string &baseDir, const std::string &name, Module &module,
                 WnResourceDiagnostic *diagnostic) {
    // Cleared first so that a diagnostic from an earlier call does not remain after a success. The
    // caller may pass null if it needs only the result.
    if (diagnostic) *diagnostic = WnResourceDiagnostic{};
    Parser p(text, size, baseDir, name, module, diagnostic);
    return p.run();
}

}   // namespace res
}   // namespace wn
