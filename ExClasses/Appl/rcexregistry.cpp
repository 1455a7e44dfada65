// rcexregistry.cpp - the application-data handler kept in the registry.

#include "quarnfw/rcexregistry.h"

#include <clocale>
#include <cstring>
#include <locale.h>
#include <vector>

namespace {

constexpr RtStatus NOT_HANDLED = 2;
constexpr RtStatus FAILED = 0x40000002;
constexpr uint32_t kDeleteAccess = WN_DELETE | WN_KEY_ENUMERATE_SUB_KEYS;   // 0x10008

// Placement values in the order they are written and read; the index is
// that of RcApplicationData::GetSubKeyString ("flags", 4, is never kept).
constexpr int kPlacementOrder[9] = {0, 1, 2, 3, 5, 6, 7, 8, 9};

// The text of the last read: shared by every read, valid until the next.
std::vector<char> &readBuffer() {
    // The buffer starts at 512 bytes and is only ever enlarged. Enlarging can move the storage,
    // which is one more reason why text from an earlier read must not be kept.
    static std::vector<char> buffer(512);
    return buffer;
}

// Switches this thread's number formatting to the C conventions while it
// lives, so that split values are written and read with a decimal point
// whatever the user's locale.
class CNumbers {
public:
    CNumbers() : m_c(newlocale(LC_NUMERIC_MASK, "C", (locale_t)0)) {
        // uselocale changes the calling thread only. If the C locale could not be created, m_c
        // stays null and both constructor and destructor leave the formatting alone.
        if (m_c) m_old = uselocale(m_c);
    }
    ~CNumbers() {
        if (!m_c) return;
        // The former locale goes back in first, since a locale must not be freed while the thread
        // still uses it.
        uselocale(m_old);
        freelocale(m_c);
    }
    CNumbers(const CNumbers &) = delete;
    CNumbers &operator=(const CNumbers &) = delete;

private:
    locale_t m_c;
    locale_t m_old = (locale_t)0;
};

// A copy of a history tree; null for null (or when memory runs out).
RcContainerHistory *copyHistory(const RcContainerHistory *h) {
    if (!h) return nullptr;
    auto *copy = new RcContainerHistory(h->GetSplitVal());
    if (!copy) return nullptr;
    // Each node gets its own copies of both subtrees, so the copy shares no node with the source.
    copy->SetLeft(copyHistory(h->GetLeft()));
    copy->SetRight(copyHistory(h->GetRight()));
    return copy;
}

}   // namespace

RcAppDataContainerDataChunk::RcAppDataContainerDataChunk(const RcAppDataContainerDataChunk &other)
    : containerId(other.containerId), flags(other.flags), placement(other.placement) {
    // Bit 0 of flags means that this chunk owns its history tree. An owning chunk gets a deep
    // copy, so that two destructors never delete the same tree; otherwise the pointer is merely
    // shared and its owner must outlive both chunks.
    history = (flags & 1) ? copyHistory(other.history) : other.history;
}

RcAppDataContainerDataChunk &RcAppDataContainerDataChunk::operator=(const RcAppDataContainerDataChunk &other) {
    // Without this check, self-assignment would delete the very tree that is about to be copied.
    if (this == &other) return *this;
    // This must run before flags is overwritten, because the old flags decide whether the old tree
    // is ours to delete.
    DeleteHistory();
    containerId = other.containerId;
    flags = other.flags;
    history = (flags & 1) ? copyHistory(other.history) : other.history;
    placement = other.placement;
    return *this;
}

RcAppDataContainerDataChunk::~RcAppDataContainerDataChunk() { DeleteHistory(); }

void RcAppDataContainerDataChunk::DeleteHistory() {
    if (!(flags & 1)) return;
    delete history;
    history = nullptr;
}

RcExRegistryAppData::RcExRegistryAppData(WnHKey topKey, RcString appKeyName, RcString globalKeyName)
    : m_topKey(topKey), m_appKeyName(appKeyName), m_globalKeyName(globalKeyName) {}

RcExRegistryAppData::~RcExRegistryAppData() {
    // A write pass left open is ended here; the top key is the host's.
    if (m_writeKey) CloseKey(m_writeKey);
}

const char *RcExRegistryAppData::GetAppKeyName() { return m_appKeyName.c_str(); }
const char *RcExRegistryAppData::GetGlobalKeyName() { return m_globalKeyName.c_str(); }
WnHKey RcExRegistryAppData::GetTopHKey() { return m_topKey; }

// Builds the path from the parts that are given: a null subKey or name and a negative index are
// left out, while index 0 counts. With the application key "Demo", the input "Views", 2, "Main"
// gives "Demo\Views\2\Main"; with nothing given the result is the root key itself.
RcString RcExRegistryAppData::GetKeyFromInput(const char *subKey, int index, const char *name, int global) {
    RcString path(global ? GetGlobalKeyName() : GetAppKeyName());
    if (subKey) {
        path += '\\';
        path += subKey;
    }
    if (index >= 0) {
        path += '\\';
        path += std::to_string(index);
    }
    if (name) {
        path += '\\';
        path += name;
    }
    return path;
}

// With create set, a missing key is made and opened for writing; otherwise an existing key is
// opened for reading only. The caller must pass a non-null result to CloseKey.
WnHKey RcExRegistryAppData::CreateAndOpenKey(WnHKey parent, RcString path, int create) {
    WnHKey key = nullptr;
    const int32_t e = create ? WnRegCreateKeyEx(parent, path.c_str(), 0, "", WN_REG_OPTION_NON_VOLATILE,
                                                WN_KEY_WRITE, nullptr, &key, nullptr)
                             : WnRegOpenKeyEx(parent, path.c_str(), 0, WN_KEY_READ, &key);
    return e == WN_ERROR_SUCCESS ? key : nullptr;
}

RtStatus RcExRegistryAppData::SetValue(WnHKey key, RcString name, const RtData *value) {
    if (!value) return NOT_HANDLED;
    int32_t e;
    if (value->type == RI_TYPE_INT32) {
        uint8_t bytes[4];
        const uint32_t n = (uint32_t)value->u.i32;
        // The bytes are laid out lowest first whatever the host's byte order, and GetValue puts
        // them together the same way: 258 is stored as 2, 1, 0, 0.
        for (int i = 0; i < 4; ++i) bytes[i] = (uint8_t)(n >> (8 * i));
        e = WnRegSetValueEx(key, name.c_str(), 0, WN_REG_DWORD, bytes, 4);
    } else if (value->type == RI_TYPE_STRING && value->u.str) {
        const size_t length = std::strlen(value->u.str);
        // Refusing a length equal to the limit leaves room for the terminating zero, which is
        // counted in the stored size below.
        if (length >= WN_REG_MAX_VALUE_DATA) return NOT_HANDLED;
        e = WnRegSetValueEx(key, name.c_str(), 0, WN_REG_SZ, (const uint8_t *)value->u.str, (uint32_t)length + 1);
    } else {
        return NOT_HANDLED;
    }
    return e == WN_ERROR_SUCCESS ? 0 : NOT_HANDLED;
}

// A text result points into the shared read buffer, so the caller must neither free it nor hold it
// across another GetValue; copy it first if it has to last.
RtStatus RcExRegistryAppData::GetValue(WnHKey key, RcString name, RtData *out) {
    if (!out) return NOT_HANDLED;
    std::vector<char> &buffer = readBuffer();
    uint32_t type = 0;
    uint32_t size = 0;
    // Starting with "more data" lets the loop make its first query. Four attempts bound the wait
    // for a value that keeps growing.
    int32_t e = WN_ERROR_MORE_DATA;
    // The read is sized to the value; a value that grows in between is
    // asked again.
    for (int attempt = 0; attempt < 4 && e == WN_ERROR_MORE_DATA; ++attempt) {
        // A 512-byte buffer offers 511 bytes. For a value of 2000 bytes the query reports that
        // size, the buffer grows to 2001, and the second attempt offers exactly 2000. So size
        // stays a valid index for the zero written below.
        size = (uint32_t)buffer.size() - 1;   // room for a terminating zero
        e = WnRegQueryValueEx(key, name.c_str(), nullptr, &type, (uint8_t *)buffer.data(), &size);
        if (e == WN_ERROR_MORE_DATA) buffer.resize((size_t)size + 1);
    }
    if (e != WN_ERROR_SUCCESS) return NOT_HANDLED;
    if (type == WN_REG_SZ) {
        buffer[size] = 0;   // a text stored without its zero still ends
        out->type = RI_TYPE_STRING;
        out->u.str = buffer.data();
        return 0;
    }
    // A number of any other width, like any other value type, ends as not handled, with out
    // untouched.
    if (type == WN_REG_DWORD && size == 4) {
        const uint8_t *b = (const uint8_t *)buffer.data();
        out->type = RI_TYPE_INT32;
        out->u.i32 = (int32_t)((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24);
        return 0;
    }
    return NOT_HANDLED;
}

RtStatus RcExRegistryAppData::CloseKey(WnHKey key) {
    WnRegCloseKey(key);
    return 0;
}

int32_t RcExRegistryAppData::RegDeleteKeyRecursive(WnHKey parent, const char *subKey) {
    // An empty name would open the parent itself, and the loop below would then empty it.
    if (!subKey || !*subKey) return WN_ERROR_BADKEY;
    WnHKey key = nullptr;
    int32_t e = WnRegOpenKeyEx(parent, subKey, 0, kDeleteAccess, &key);
    if (e != WN_ERROR_SUCCESS) return e;
    for (;;) {
        char child[1024];
        uint32_t length = sizeof child;
        // Index 0 each time: deleting a child moves the next one to the front.
        e = WnRegEnumKeyEx(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr);
        if (e == WN_ERROR_NO_MORE_ITEMS) break;
        // Children go first because the registry does not delete a key that still has subkeys. The
        // first failure ends the whole walk, and whatever was deleted up to then stays deleted.
        if (e == WN_ERROR_SUCCESS) e = RegDeleteKeyRecursive(key, child);
        if (e != WN_ERROR_SUCCESS) {
            WnRegCloseKey(key);
            return e;
        }
    }
    e = WnRegDeleteKey(parent, subKey);
    WnRegCloseKey(key);
    return e;
}

// The outcome of the deletion is not passed on: 0 comes back even if the key did not exist. With a
// null subKey, a negative index and a null name, the path is the application key, so everything
// below it goes too.
RtStatus RcExRegistryAppData::DeleteData(const char *subKey, int32_t index, const char *name) {
    RegDeleteKeyRecursive(GetTopHKey(), GetKeyFromInput(subKey, index, name, 0).c_str());
    return 0;
}

// Works as DeleteData does, but starts from the global key, so leaving out all three parts removes
// the global tree.
RtStatus RcExRegistryAppData::DeleteGlobalData(const char *subKey, int32_t index, const char *name) {
    RegDeleteKeyRecursive(GetTopHKey(), GetKeyFromInput(subKey, index, name, 1).c_str());
    return 0;
}

RtStatus RcExRegistryAppData::BeginWriteData(int global) {
    // A pass begun before and not ended is ended first: its key is closed,
    // not dropped.
    if (m_writeKey) {
        CloseKey(m_writeKey);
        m_writeKey = nullptr;
    }
    // Opens the root key, creating it if needed, and holds it until EndWriteData, the next
    // BeginWriteData or the destructor. The write methods below open keys of their own and do not
    // use this one.
    m_writeKey = CreateAndOpenKey(GetTopHKey(), GetKeyFromInput(nullptr, -1, nullptr, global), 1);
    return m_writeKey ? 0 : FAILED;
}

RtStatus RcExRegistryAppData::EndWriteData(int) {
    // Ending without an open pass is allowed, and clearing the member keeps the destructor from
    // closing the key twice.
    if (m_writeKey) CloseKey(m_writeKey);
    m_writeKey = nullptr;
    return 0;
}

RtStatus RcExRegistryAppData::WriteGenericData(const RtData *, const char *subKey, int32_t index, const char *,
                                               int global) {
    if (WnHKey key = CreateAndOpenKey(GetTopHKey(), GetKeyFromInput(subKey, index, nullptr, global), 1))
        CloseKey(key);
    return FAILED;
}

RtStatus RcExRegistryAppData::WriteWindowData(const RcWindowPlacement *placement, const char *subKey,
                                              int32_t index, const char *name) {
    if (!placement) return FAILED;
    WnHKey key = CreateAndOpenKey(GetTopHKey(), GetKeyFromInput(subKey, index, name, 0), 1);
    if (!key) return FAILED;
    // The position in this array is the index passed to GetSubKeyString, so the order must not
    // change. Width and height are stored in place of right and bottom: left 100 and right 740 are
    // kept as 100 and 640.
    const int32_t numbers[10] = {placement->left,
                                 placement->top,
                                 placement->right - placement->left,
                                 placement->bottom - placement->top,
                                 placement->flags,
                                 placement->minX,
                                 placement->minY,
                                 placement->maxX,
                                 placement->maxY,
                                 placement->showCmd};
    // Every write's status counts: one that failed makes the whole fail.
    RtStatus status = 0;
    for (int i : kPlacementOrder) {
        RtData value{};
        value.type = RI_TYPE_INT32;
        value.u.i32 = numbers[i];
        // The statuses are combined bit by bit, so only zero or non-zero is meaningful in the
        // result, and a failed value does not stop the others from being written.
        status |= SetValue(key, GetSubKeyString(i), &value);
    }
    CloseKey(key);
    return status;
}

// Reads back what WriteWindowData stored. The placement's flags member is not touched and keeps
// the caller's value.
RtStatus RcExRegistryAppData::ReadWindowData(RcWindowPlacement *placement, const char *subKey, int32_t index,
                                             const char *name) {
    if (!placement) return FAILED;
    WnHKey key = CreateAndOpenKey(GetTopHKey(), GetKeyFromInput(subKey, index, name, 0), 0);
    if (!key) return FAILED;
    RtStatus status = 0;
    for (int i : kPlacementOrder) {
        RtData value{};
        RtStatus st = GetValue(key, GetSubKeyString(i), &value);
        if (st == 0 && value.type != RI_TYPE_INT32) st = NOT_HANDLED;   // only numbers count
        status |= st;
        // Fields stored before the first failure keep their new values. If the width is missing,
        // left and top have already changed, so a non-zero status means the placement is only
        // partly filled.
        if (status != 0) continue;   // still queried, no longer stored
        const int32_t n = value.u.i32;
        switch (i) {
        case 0: placement->left = n; break;
        case 1: placement->top = n; break;
        // This relies on kPlacementOrder reading left and top before the sizes: a left of 100 and
        // a stored 640 give a right of 740.
        case 2: placement->right = placement->left + n; break;
        case 3: placement->bottom = placement->top + n; break;
        case 5: placement->minX = n; break;
        case 6: placement->minY = n; break;
        case 7: placement->maxX = n; break;
        case 8: placement->maxY = n; break;
        case 9: placement->showCmd = n; break;
        default: break;
        }
    }
    CloseKey(key);
    return status;
}

RtStatus RcExRegistryAppData::WriteContainerHistory(RcContainerHistory *history, const char *subKey, int32_t index,
                                                    const char *name) {
    // Here name is the value's name inside the key, so it is left out of the path. The window data
    // instead uses name as the last part of the key path.
    WnHKey key = CreateAndOpenKey(GetTopHKey(), GetKeyFromInput(subKey, index, nullptr, 0), 1);
    if (!key) return FAILED;
    char *text = nullptr;
    unsigned st;
    {
        // The block limits the C number format to the conversion; the thread's own locale is back
        // before the registry is written.
        CNumbers c;
        st = RcContainerHistory::GetStringRepresentation(history, &text);
    }
    RtStatus status = FAILED;
    // An empty layout writes nothing and returns FAILED, so a text stored earlier under this name
    // stays in place.
    if (st == 0 && text && *text) {
        // The whole text is written, however long the layout.
        RtData value{};
        value.type = RI_TYPE_STRING;
        value.u.str = text;
        status = SetValue(key, name, &value);
    }
    CloseKey(key);
    return status;
}

RcContainerHistory *RcExRegistryAppData::ReadContainerHistory(const char *subKey, int32_t index, const char *name) {
    WnHKey key = CreateAndOpenKey(GetTopHKey(), GetKeyFromInput(subKey, index, nullptr, 0), 0);
    if (!key) return nullptr;
    RtData value{};
    RcContainerHistory *history = nullptr;
    if (GetValue(key, name, &value) == 0 && value.type == RI_TYPE_STRING) {
        CNumbers c;
        // The text lies in the shared read buffer, so the tree has to be built before another
        // value is read. A missing key, a missing value and a value that is not text all give
        // null.
        history = RcContainerHistory::CreateHistoryFromStringRepresentation(value.u.str, nullptr);
    }
    CloseKey(key);
    return history;
}
