// registry.cpp - the registry: a tree of keys with typed values, kept in
// memory and persisted to one per-user file.
//
// File form (text, one record a line):
//   QuarnRegistry 1
//   K <path>                      a key (full path from its root)
//   V <name> <type> <hex bytes>   a value of the key above it
//   E <records>                   the end, with the number of K and V lines
// Paths and names are percent-escaped (bytes up to space, '%' and from 0x7f
// on), so that a record splits on blanks. A file that breaks any of this
// reads as empty.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "quarnwin.h"

namespace {

// ------------------------------------------------------------------ names

struct NoCaseLess {
    // Only ASCII letters are folded; other bytes compare as raw unsigned values. "Run" and "RUN"
    // are therefore the same key in the maps built on this order, and the spelling stored first
    // stays. When one name is the start of the other, the shorter sorts first: "ab" comes before
    // "ABC" because the loop finds no difference and 2 < 3.
    bool operator()(const std::string &a, const std::string &b) const {
        const size_t n = std::min(a.size(), b.size());
        for (size_t i = 0; i < n; ++i) {
            unsigned char ca = (unsigned char)a[i], cb = (unsigned char)b[i];
            if (ca >= 'A' && ca <= 'Z') ca = (unsigned char)(ca + 32);
            if (cb >= 'A' && cb <= 'Z') cb = (unsigned char)(cb + 32);
            if (ca != cb) return ca < cb;
        }
        return a.size() < b.size();
    }
};

struct Value {
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

// A node owns its children, so erasing a child from the map destroys that child's values and its
// whole subtree. A Node pointer must not be held across such an erase, a refresh or the release of
// the store's mutex.
struct Node {
    std::map<std::string, std::unique_ptr<Node>, NoCaseLess> children;
    std::map<std::string, Value, NoCaseLess> values;
};

constexpr uintptr_t kRootBase = 0x80000000u;
// The index is the handle value minus kRootBase, so 0x80000001 gives "HKEY_CURRENT_USER". The
// order must follow the handle numbers. The spelling is also the first part of the key paths in
// the file, so renaming an entry would make files that use it malformed.
const char *const kRootNames[4] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"};
constexpr size_t kMaxDepth = 512;
constexpr const char *kHeader = "QuarnRegistry 1";
constexpr long long kMaxFile = 256ll << 20;   // far above any registry this layer writes

using Path = std::vector<std::string>;

// Splits a relative key path; false for an empty component or one that is
// too long. A null or empty text is the empty path.
bool splitPath(const char *text, Path &out) {
    out.clear();
    if (!text || !*text) return true;
    std::string part;
    // The closing NUL has to pass through the same branch as a backslash, because that branch
    // stores the last component. "A\B" stores "A" at the backslash and "B" at the NUL; "A\"
    // reaches the NUL with an empty part and fails. On failure out may hold the components found
    // so far.
    for (const char *p = text;; ++p) {
        if (*p == '\\' || *p == 0) {
            if (part.empty() || part.size() > WN_REG_MAX_KEY_NAME) return false;
            out.push_back(part);
            part.clear();
            if (*p == 0) break;
        } else {
            part += *p;
        }
    }
    return out.size() <= kMaxDepth;
}

// ------------------------------------------------------------------ store

struct Open {
    // A handle stands for a path, not for a Node. The path is looked up again on each use, so
    // deleting a key leaves no dangling pointer in the handles on it; their lookup finds nothing
    // instead.
    Path path;   // root name first
    uint32_t access = 0;
};

// The tree is changed in memory and the whole file is rewritten at chosen moments. While a handle
// is open, a change only sets m_dirty and the file is not read again; with none open, changed()
// writes at once and refresh() picks up edits made by others. A changing entry function takes
// mutex(), calls refresh(), looks up the node, edits it and then calls changed().
class Store {
public:
    // Covers keys still open at the end: changed() held their edits back and the flush of the last
    // close never came. A failed write is only reported on stderr here.
    ~Store() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_dirty) save();
    }

    // Apart from the destructor, the methods of Store do not lock, so a caller holds this mutex
    // around its whole sequence of calls. std::mutex is not recursive; a method that locked it
    // again from inside such a sequence would deadlock.
    std::mutex &mutex() { return m_mutex; }

    // Before a call: reads the file again when no key is open and the file
    // (or the file chosen) changed.
    void refresh() {
        // Rereading clears m_roots, which would throw away changes waiting for the last handle to
        // close. The predefined roots are not in m_opens, so calls made through a root alone do
        // not hold a reread back.
        if (!m_opens.empty()) return;
        const std::string file = fileName();
        // Changes that could not be written yet are kept while the file
        // stays the same one.
        if (m_dirty && file == m_file && !save()) return;
        if (m_dirty && file != m_file)
            std::fprintf(stderr, "registry: changes to %s that could not be written are dropped\n", m_file.c_str());
        struct stat st {};
        const bool exists = ::stat(file.c_str(), &st) == 0;
        Stamp now{exists, (long long)st.st_ino, (long long)st.st_size, (long long)st.st_mtim.tv_sec,
                  (long long)st.st_mtim.tv_nsec};
        // The file counts as unchanged when its inode, size and modification time all agree.
        // save() records the stamp of the file it has just put in place, so the store's own writes
        // do not cause a reread here.
        if (m_loaded && file == m_file && now == m_stamp) return;
        m_file = file;
        // The stamp is taken before the content is read. If another process replaces the file in
        // between, the next comparison differs and the file is read again; a stamp taken
        // afterwards could hide that change. load() also uses the size recorded here.
        m_stamp = now;
        m_loaded = true;
        m_dirty = false;
        m_roots.clear();
        if (exists) load();
    }

    // After a change: written at once when no key is open.
    int32_t changed() {
        m_dirty = true;
        // With no handle open there is no later close that would flush, so the write happens now
        // and its failure reaches the caller. With handles open the answer is success before
        // anything is on disk, and a failed write shows at the last WnRegCloseKey or at
        // WnRegFlushKey.
        if (m_opens.empty()) return save() ? WN_ERROR_SUCCESS : WN_ERROR_CANTWRITE;
        return WN_ERROR_SUCCESS;
    }

    int32_t flush() {
        if (!m_dirty) return WN_ERROR_SUCCESS;
        return save() ? WN_ERROR_SUCCESS : WN_ERROR_CANTWRITE;
    }

    // The path a handle stands for; false for an unknown handle.
    bool pathOf(WnHKey key, Path &path, uint32_t &access) {
        const uintptr_t v = (uintptr_t)key;
        if (v >= kRootBase && v < kRootBase + 4) {
            path.assign(1, kRootNames[v - kRootBase]);
            access = WN_KEY_ALL_ACCESS;
            return true;
        }
        auto it = m_opens.find(v);
        if (it == m_opens.end()) return false;
        path = it->second.path;
        access = it->second.access;
        return true;
    }

    // The path needs at least its root name, since path[0] is read unchecked. Any missing step,
    // including a root that has no node yet, gives null.
    Node *find(const Path &path) {
        Node *node = rootNode(path[0], false);
        for (size_t i = 1; node && i < path.size(); ++i) {
            auto it = node->children.find(path[i]);
            node = it == node->children.end() ? nullptr : it->second.get();
        }
        return node;
    }

    // Makes the missing keys of a path; *made tells whether the last was new.
    Node *make(Path &path, bool *made) {
        Node *node = rootNode(path[0], true);
        *made = false;
        for (size_t i = 1; i < path.size(); ++i) {
            auto it = node->children.find(path[i]);
            if (it == node->children.end()) {
                // Below a newly made key everything else is new too, so setting *made inside the
                // loop still gives the right answer for the last key.
                it = node->children.emplace(path[i], std::make_unique<Node>()).first;
                *made = true;
            } else {
                path[i] = it->first;   // the stored spelling
            }
            node = it->second.get();
        }
        return node;
    }

    WnHKey addOpen(const Path &path, uint32_t access) {
        // The first handle is 0x10004. The counter does not go back when a handle is closed, so
        // the number of a closed handle is not given to another key and later use of it fails in
        // pathOf().
        m_next += 4;
        m_opens[m_next] = Open{path, access};
        return (WnHKey)m_next;
    }

    bool closeOpen(WnHKey key) { return m_opens.erase((uintptr_t)key) != 0; }
    bool anyOpen() const { return !m_opens.empty(); }
    int openCount() const { return (int)m_opens.size(); }
    std::string failingName;   // tests: stores of this value name fail
    bool failing = false;

    std::string fileName() const {
        // A variable that is set but empty counts as unset. refresh() asks again whenever no key
        // is open, so a changed environment switches the store to another file between calls.
        if (const char *env = std::getenv("QUARN_REGISTRY_FILE"); env && *env) return env;
        std::string base;
        if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) base = xdg;
        else if (const char *home = std::getenv("HOME"); home && *home) base = std::string(home) + "/.config";
        else base = ".";
        return base + "/Sunmills/registry";
    }

private:
    struct Stamp {
        bool exists = false;
        long long ino = 0, size = 0, sec = 0, nsec = 0;
        bool operator==(const Stamp &) const = default;
    };

    Node *rootNode(const std::string &name, bool make) {
        auto it = m_roots.find(name);
        if (it != m_roots.end()) return it->second.get();
        if (!make) return nullptr;
        return m_roots.emplace(name, std::make_unique<Node>()).first->second.get();
    }

    // "My App" becomes "My%20App" and a byte 0xC3 becomes "%C3". With blanks and newlines gone
    // from names, a record can be cut at its blanks and lines without any quoting rules.
    static void escape(const std::string &in, std::string &out) {
        static const char hex[] = "0123456789ABCDEF";
        for (unsigned char c : in) {
            if (c <= ' ' || c == '%' || c >= 0x7f) {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += (char)c;
            }
        }
    }

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    }

    static bool unescape(const std::string &in, std::string &out) {
        out.clear();
        for (size_t i = 0; i < in.size(); ++i) {
            if (in[i] != '%') {
                out += in[i];
                continue;
            }
            // Two digits must follow the sign. A lone "%" fails here, which leaves it free to mark
            // the default value in V lines; a value really named "%" is written as "%25".
            if (i + 2 >= in.size()) return false;
            const int hi = hexDigit(in[i + 1]), lo = hexDigit(in[i + 2]);
            if (hi < 0 || lo < 0) return false;
            out += (char)(hi * 16 + lo);
            i += 2;
        }
        return true;
    }

    // The values must follow their K line directly, before any child, because parse() attaches a V
    // line to the latest K line. A key without values or children still gets its K line and so
    // survives a reload.
    void writeNode(const Node &node, std::string &pathText, std::string &out, size_t &records) const {
        out += "K ";
        escape(pathText, out);
        out += '\n';
        ++records;
        static const char hex[] = "0123456789abcdef";
        for (const auto &[name, value] : node.values) {
            out += "V ";
            if (name.empty()) out += "%";   // the default value: "%" alone
            else escape(name, out);
            out += ' ';
            out += std::to_string(value.type);
            out += ' ';
            for (uint8_t b : value.data) {
                out += hex[b >> 4];
                out += hex[b & 15];
            }
            out += '\n';
            ++records;
        }
        for (const auto &[name, child] : node.children) {
            // One string serves the whole recursion and is cut back after each child. With
            // "HKEY_USERS" keep is 10, child "A" is written under "HKEY_USERS\A", and the resize
            // to 10 prepares the text for the next sibling.
            const size_t keep = pathText.size();
            pathText += '\\';
            pathText += name;
            writeNode(*child, pathText, out, records);
            pathText.resize(keep);
        }
    }

    static void makeFolders(const std::string &file) {
        // Starting at 1 passes over a leading slash: "/a/b/registry" makes "/a" and then "/a/b".
        // The results are ignored because an existing folder also counts as a failure; a folder
        // that is really missing makes mkstemp() fail in save().
        for (size_t pos = file.find('/', 1); pos != std::string::npos; pos = file.find('/', pos + 1))
            ::mkdir(file.substr(0, pos).c_str(), 0700);
    }

    // Writes the whole tree to a new file and renames it over the old one.
    bool save() {
        std::string out = kHeader;
        out += '\n';
        size_t records = 0;
        for (const auto &[name, root] : m_roots) {
            std::string pathText = name;
            writeNode(*root, pathText, out, records);
        }
        out += "E " + std::to_string(records) + "\n";

        // The file the tree was read from comes first, even if the environment names another one
        // by now, because the pending changes belong to that tree.
        const std::string file = m_file.empty() ? fileName() : m_file;
        makeFolders(file);
        // The temporary file sits in the target's folder because rename() replaces a file in one
        // step only within one file system. Readers then find the old or the new content, not a
        // part of it, and a failed write leaves the old file as it was.
        std::string temp = file + ".XXXXXX";
        const int fd = ::mkstemp(temp.data());
        if (fd < 0) {
            std::fprintf(stderr, "registry: cannot write %s: %s\n", file.c_str(), std::strerror(errno));
            return false;
        }
        ::fchmod(fd, 0600);
        size_t done = 0;
        bool ok = true;
        while (done < out.size()) {
            const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            done += (size_t)n;
        }
        // The data has to reach the disk before the rename; otherwise a crash could leave the
        // final name on a file whose content was never written.
        if (ok && ::fsync(fd) != 0) ok = false;
        if (::close(fd) != 0) ok = false;
        if (ok && ::rename(temp.c_str(), file.c_str()) != 0) ok = false;
        if (!ok) {
            std::fprintf(stderr, "registry: cannot write %s: %s\n", file.c_str(), std::strerror(errno));
            ::unlink(temp.c_str());
            return false;
        }
        m_dirty = false;
        m_file = file;
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0)
            m_stamp = Stamp{true, (long long)st.st_ino, (long long)st.st_size, (long long)st.st_mtim.tv_sec,
                            (long long)st.st_mtim.tv_nsec};
        return true;
    }

    // Reads the file; anything malformed leaves the registry empty.
    void load() {
        if (m_stamp.size > kMaxFile) {
            std::fprintf(stderr, "registry: %s is too large for a registry file; it reads as empty\n",
                         m_file.c_str());
            return;
        }
        std::string text;
        if (!readAll(text)) return;
        std::string why;
        if (!parse(text, why)) {
            // parse() fills m_roots as it goes, so a fault in a late line leaves the keys of
            // earlier lines behind. They are dropped here so that a bad file is not half read.
            m_roots.clear();
            std::fprintf(stderr, "registry: %s is not a registry file (%s); it reads as empty\n", m_file.c_str(),
                         why.c_str());
        }
    }

    bool readAll(std::string &text) {
        FILE *f = std::fopen(m_file.c_str(), "rb");
        if (!f) {
            std::fprintf(stderr, "registry: cannot read %s: %s\n", m_file.c_str(), std::strerror(errno));
            return false;
        }
        char chunk[65536];
        size_t n;
        // A read that breaks off early is not reported here; the text then lacks its E line and
        // parse() refuses it. The size test bounds memory if the file grew after load() checked
        // its size, passing the limit by at most one chunk.
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && text.size() <= (size_t)kMaxFile)
            text.append(chunk, n);
        std::fclose(f);
        return true;
    }

    bool parse(const std::string &text, std::string &why) {
        size_t pos = 0;
        auto nextLine = [&](std::string &line) {
            if (pos >= text.size()) return false;
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) return false;   // every record ends with a newline
            line.assign(text, pos, end - pos);
            pos = end + 1;
            return true;
        };
        std::string line;
        if (!nextLine(line) || line != kHeader) {
            why = "no header";
            return false;
        }
        Node *current = nullptr;
        size_t records = 0;
        std::string name;
        for (;;) {
            if (!nextLine(line)) {
                why = "no end record";
                return false;
            }
            if (line.size() < 2 || line[1] != ' ') {
                why = "bad record";
                return false;
            }
            const std::string rest = line.substr(2);
            if (line[0] == 'E') {
                // The count is compared as text and nothing may follow it. One K line with two V
                // lines needs exactly "E 3"; "E 03" fails, and so does a file that lost or gained
                // a record.
                if (rest != std::to_string(records) || pos != text.size()) {
                    why = "bad end record";
                    return false;
                }
                return true;
            }
            ++records;
            if (line[0] == 'K') {
                if (rest.find(' ') != std::string::npos || !unescape(rest, name)) {
                    why = "bad key";
                    return false;
                }
                Path path;
                if (!splitPath(name.c_str(), path)) {
                    why = "bad key path";
                    return false;
                }
                bool known = false;
                for (const char *root : kRootNames) known = known || path[0] == root;
                if (!known) {
                    why = "unknown root";
                    return false;
                }
                bool made;
                current = make(path, &made);
            } else if (line[0] == 'V') {
                // For "V Size 4 10000000" the rest is "Size 4 10000000", so a is 4 and b is 6: the
                // name is the first four characters, the type "4", and the hex text starts at 7.
                // Empty data keeps its blank in front, so the second blank is required even then.
                const size_t a = rest.find(' ');
                const size_t b = a == std::string::npos ? a : rest.find(' ', a + 1);
                if (!current || b == std::string::npos || rest.find(' ', b + 1) != std::string::npos) {
                    why = "bad value";
                    return false;
                }
                const std::string nameText = rest.substr(0, a);
                if (nameText == "%") name.clear();
                else if (!unescape(nameText, name) || name.empty() || name.size() > WN_REG_MAX_VALUE_NAME) {
                    why = "bad value name";
                    return false;
                }
                const std::string typeText = rest.substr(a + 1, b - a - 1);
                const std::string hexText = rest.substr(b + 1);
                char *end = nullptr;
                // strtoul() reports overflow only through errno and does not clear it on success.
                // *end catches characters after the digits, and the comparison catches values
                // above 32 bits where long is wider.
                errno = 0;
                const unsigned long type = std::strtoul(typeText.c_str(), &end, 10);
                if (typeText.empty() || *end || errno || type > 0xffffffffUL || hexText.size() % 2 ||
                    hexText.size() / 2 > WN_REG_MAX_VALUE_DATA) {
                    why = "bad value data";
                    return false;
                }
                Value v;
                v.type = (uint32_t)type;
                v.data.resize(hexText.size() / 2);
                for (size_t i = 0; i < v.data.size(); ++i) {
                    const int hi = hexDigit(hexText[2 * i]), lo = hexDigit(hexText[2 * i + 1]);
                    if (hi < 0 || lo < 0) {
                        why = "bad value data";
                        return false;
                    }
                    v.data[i] = (uint8_t)(hi * 16 + lo);
                }
                if (v.type == WN_REG_DWORD && v.data.size() != 4) {
                    why = "bad number";
                    return false;
                }
                // A name that occurs twice under one key is no fault: the later line replaces the
                // data, while the first spelling of the name stays.
                current->values[name] = std::move(v);
            } else {
                why = "bad record";
                return false;
            }
        }
    }

    std::mutex m_mutex;
    std::map<std::string, std::unique_ptr<Node>, NoCaseLess> m_roots;
    std::unordered_map<uintptr_t, Open> m_opens;
    uintptr_t m_next = 0x10000;
    bool m_loaded = false;
    // Set from a change until a save succeeds. After a failed save it stays set, and refresh()
    // tries again on the next call made with no key open.
    bool m_dirty = false;
    std::string m_file;
    Stamp m_stamp;
};

Store &store() {
    static Store s;
    return s;
}

using Lock = std::lock_guard<std::mutex>;

// The path of key\subKey; an error code when either is bad.
int32_t resolve(Store &s, WnHKey key, const char *subKey, Path &path, uint32_t &access) {
    if (!s.pathOf(key, path, access)) return WN_ERROR_INVALID_HANDLE;
    Path rel;
    if (!splitPath(subKey, rel) || path.size() + rel.size() > kMaxDepth + 1) return WN_ERROR_BADKEY;
    path.insert(path.end(), rel.begin(), rel.end());
    return WN_ERROR_SUCCESS;
}

// The node of an open key (or root) with the access it needs.
int32_t nodeOf(Store &s, WnHKey key, uint32_t need, Node *&node) {
    Path path;
    uint32_t access = 0;
    if (!s.pathOf(key, path, access)) return WN_ERROR_INVALID_HANDLE;
    // All the needed bits must be present. The test comes before the lookup, so a handle without
    // the right gets "access denied" even when its key is gone.
    if ((access & need) != need) return WN_ERROR_ACCESS_DENIED;
    node = s.find(path);
    if (!node) return path.size() == 1 ? WN_ERROR_FILE_NOT_FOUND : WN_ERROR_KEY_DELETED;
    return WN_ERROR_SUCCESS;
}

bool validName(const char *name) { return !name || std::strlen(name) <= WN_REG_MAX_VALUE_NAME; }

}   // namespace

extern "C" {

int32_t WnRegCreateKeyEx(WnHKey key, const char *subKey, uint32_t, const char *, uint32_t, uint32_t access,
                         const void *, WnHKey *result, uint32_t *disposition) {
    if (!result) return WN_ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Store &s = store();
    Lock lock(s.mutex());
    s.refresh();
    Path path;
    uint32_t parentAccess = 0;
    if (const int32_t e = resolve(s, key, subKey, path, parentAccess)) return e;
    Path parentPath;
    // path already has subKey added, so the handle's own path is fetched again. Without the check
    // that follows, make() would bring a deleted parent back to life just to create a key below
    // it.
    s.pathOf(key, parentPath, parentAccess);
    // An open key that was deleted makes nothing; roots always exist.
    if (parentPath.size() > 1 && !s.find(parentPath)) return WN_ERROR_KEY_DELETED;
    // The create right is needed only when something would be created; an existing key can be
    // opened through this call without it.
    if (!(parentAccess & WN_KEY_CREATE_SUB_KEY) && !s.find(path)) return WN_ERROR_ACCESS_DENIED;
    bool made = false;
    s.make(path, &made);
    *result = s.addOpen(path, access);
    if (disposition) *disposition = made ? WN_REG_CREATED_NEW_KEY : WN_REG_OPENED_EXISTING_KEY;
    // The new handle is already in m_opens, so changed() only marks the tree dirty and cannot fail
    // here. The write comes with the last close or a flush.
    if (made) s.changed();
    return WN_ERROR_SUCCESS;
}

int32_t WnRegOpenKeyEx(WnHKey key, const char *subKey, uint32_t, uint32_t access, WnHKey *result) {
    if (!result) return WN_ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Store &s = store();
    Lock lock(s.mutex());
    s.refresh();
    Path path;
    uint32_t parentAccess = 0;
    if (const int32_t e = resolve(s, key, subKey, path, parentAccess)) return e;
    if (!s.find(path)) {
        if (path.size() > 1) return WN_ERROR_FILE_NOT_FOUND;
        bool made;
        s.make(path, &made);   // roots always exist
    }
    *result = s.addOpen(path, access);
    return WN_ERROR_SUCCESS;
}

int32_t WnRegCloseKey(WnHKey key) {
    Store &s = store();
    Lock lock(s.mutex());
    const uintptr_t v = (uintptr_t)key;
    if (v >= kRootBase && v < kRootBase + 4) return WN_ERROR_SUCCESS;
    if (!s.closeOpen(key)) return WN_ERROR_INVALID_HANDLE;
    // Closing the last handle is what writes the collected changes. The handle is gone even if
    // this answers WN_ERROR_CANTWRITE, so the caller must not close it again.
    if (!s.anyOpen()) return s.flush();
    return WN_ERROR_SUCCESS;
}

int32_t WnRegFlushKey(WnHKey key) {
    Store &s = store();
    Lock lock(s.mutex());
    Path path;
    uint32_t access;
    if (!s.pathOf(key, path, access)) return WN_ERROR_INVALID_HANDLE;
    return s.flush();
}

int32_t WnRegSetValueEx(WnHKey key, const char *name, uint32_t, uint32_t type, const uint8_t *data, uint32_t size) {
    // The limits on name and data are the ones parse() enforces. A value stored beyond them would
    // make the whole file read as empty the next time.
    if (!validName(name) || size > WN_REG_MAX_VALUE_DATA || (size && !data)) return WN_ERROR_INVALID_PARAMETER;
    if (type == WN_REG_DWORD && size != 4) return WN_ERROR_INVALID_PARAMETER;
    if (type == WN_REG_QWORD && size != 8) return WN_ERROR_INVALID_PARAMETER;
    Store &s = store();
    Lock lock(s.mutex());
    s.refresh();
    Node *node = nullptr;
    if (const int32_t e = nodeOf(s, key, WN_KEY_SET_VALUE, node)) return e;
    // Two names are equal when neither sorts before the other, so the failing name matches
    // regardless of case, as in the value map. The test runs before the value is touched.
    if (s.failing && !NoCaseLess()(s.failingName, name ? name : "") && !NoCaseLess()(name ? name : "", s.failingName))
        return WN_ERROR_CANTWRITE;
    // Creates the value if it is missing. The new data stays in memory even if changed() then
    // reports that it could not be written.
    Value &v = node->values[name ? name : ""];
    v.type = type;
    v.data.assign(data, data + size);
    return s.changed();
}

int32_t WnRegQueryValueEx(WnHKey key, const char *name, uint32_t *, uint32_t *type, uint8_t *data, uint32_t *size) {
    if (!validName(name) || (data && !size)) return WN_ERROR_INVALID_PARAMETER;
    Store &s = store();
    Lock lock(s.mutex());
    s.refresh();
    Node *node = nullptr;
    if (const int32_t e = nodeOf(s, key, WN_KEY_QUERY_VALUE, node)) return e;
    auto it = node->values.find(name ? name : "");
    if (it == node->values.end()) return WN_ERROR_FILE_NOT_FOUND;
    const Value &v = it->second;
    if (type) *type = v.type;
    const uint32_t needed = (uint32_t)v.data.size();
    // Asking without a buffer gives the type and size only. With a buffer that is too small, say
    // *size 2 for 4 bytes of data, *size becomes 4, nothing is copied, and the type has already
    // been set.
    if (!data) {
        if (size) *size = needed;
        return WN_ERROR_SUCCESS;
    }
    if (*size < needed) {
        *size = needed;
        return WN_ERROR_MORE_DATA;
    }
    if (needed) std::memcpy(data, v.data.data(), needed);
    *size = needed;
    return WN_ERROR_SUCCESS;
}

int32_t WnRegDeleteValue(WnHKey key, const char *name) {
    if (!validName(name)) return WN_ERROR_INVALID_PARAMETER;
    Store &s = store();
    Lock lock(s.mutex());
    s.refresh();
    Node *node = nullptr;
    if (const int32_t e = nodeOf(s, key, WN_KEY_SET_VALUE, node)) return e;
    if (node->values.erase(name ? name : "") == 0) return WN_ERROR_FILE_NOT_FOUND;
    return s.changed();
}

int32_t WnRegEnumKeyEx(WnHKey key, uint32_t index, char *name, uint32_t *length, uint32_t *, char *keyClass,
                       uint32_t *classLength, void *) {
    if (!name || !length) return WN_ERROR_INVALID_PARAMETER;
    Store &s = store();
    Lock lock(s.mutex());
    s.refresh();
    Node *node = nullptr;
    if (const int32_t e = nodeOf(s, key, WN_KEY_ENUMERATE_SUB_KEYS, node)) return e;
    // The index counts children in the map's sorted order and holds only as long as the set of
    // children stays the same: after child 0 is deleted, the former child 1 answers to index 0.
    if (index >= node->children.size()) return WN_ERROR_NO_MORE_ITEMS;
    auto it = node->children.begin();
    std::advance(it, index);
    const std::string &child = it->first;
    // On entry *length is the buffer size with room for the NUL, on success it is the length
    // without it. A name of 5 bytes needs 6 and reports 5.
    if (*length <= child.size()) return WN_ERROR_MORE_DATA;
    std::memcpy(name, child.c_str(), child.size() + 1);
    *length = (uint32_t)child.size();
    if (keyClass && classLength && *classLength) keyClass[0] = 0;
    if (classLength) *classLength = 0;
    return WN_ERROR_SUCCESS;
}

int32_t WnRegDeleteKey(WnHKey key, const char *subKey) {
    // Refusing an empty subKey means the path has at least two parts, so parentPath below is never
    // empty and a root cannot be deleted.
    if (!subKey || !*subKey) return WN_ERROR_BADKEY;
    Store &s = store();
    Lock lock(s.mutex());
    s.refresh();
    Path path;
    uint32_t access = 0;
    if (const int32_t e = resolve(s, key, subKey, path, access)) return e;
    Path parentPath(path.begin(), path.end() - 1);
    Node *parent = s.find(parentPath);
    Node *node = parent ? s.find(path) : nullptr;
    if (!node) return WN_ERROR_FILE_NOT_FOUND;
    if (!node->children.empty()) return WN_ERROR_ACCESS_DENIED;
    // This frees the node and its values. Handles still open on it keep their path, and nodeOf()
    // answers WN_ERROR_KEY_DELETED for them.
    parent->children.erase(path.back());
    return s.changed();
}

int WnTestRegistryFile(char *path, uint32_t size) {
    const std::string file = store().fileName();
    if (!path || size <= file.size()) return 0;
    std::memcpy(path, file.c_str(), file.size() + 1);
    return 1;
}

int WnTestRegistryOpenKeys(void) {
    Store &s = store();
    Lock lock(s.mutex());
    return s.openCount();
}

void WnTestSetRegistryWriteFailure(const char *valueName) {
    Store &s = store();
    Lock lock(s.mutex());
    // Null switches the simulated failure off.
    s.failing = valueName != nullptr;
    s.failingName = valueName ? valueName : "";
}

}   // extern "C"
