// rcappdata.cpp - the application data handler.

#include "quarnfw/rfappdata.h"

namespace {

// Caches window placements and container histories in memory and passes storage to overridable
// read, write and delete hooks, whose defaults here store nothing. A getter answers from the cache
// first, then calls its read hook and keeps what that delivers. The main window has one slot
// guarded by a valid flag, while containers share a table of records found by key, with flag bit 1
// for a held history and bit 2 for a held placement. Nothing reaches storage until WriteValidData
// or WriteValidGlobalData runs, and these write only what is marked valid.
constexpr RtStatus NOT_HANDLED = 2;
constexpr RtStatus FULL = 18;
const char *const kDataKeys[4] = {"Main Window", "Containers", "Container Split", "Container Window Placement"};
const char *const kSubKeys[10] = {"x", "y", "width", "height", "flags", "minx", "miny", "maxx", "maxy", "showcmd"};
const char *const kGlobalKey = "Gamma";

}   // namespace

RcApplicationData::RcApplicationData() = default;

RcApplicationData::~RcApplicationData() {
    // The table owns the histories it holds, so a pointer handed out by GetContainerHistory dies
    // with this object.
    for (int i = 0; i < m_count; ++i)
        if (m_records[i].flags & 1) delete m_records[i].history;
}

const char *RcApplicationData::GetAppKeyName() { return nullptr; }
const char *RcApplicationData::GetGlobalKeyName() { return nullptr; }
RtStatus RcApplicationData::DeleteData(const char *, int32_t, const char *) { return NOT_HANDLED; }
RtStatus RcApplicationData::DeleteGlobalData(const char *, int32_t, const char *) { return NOT_HANDLED; }
RtStatus RcApplicationData::BeginWriteData(int) { return 0; }
RtStatus RcApplicationData::EndWriteData(int) { return 0; }
RtStatus RcApplicationData::WriteGenericData(const RtData *, const char *, int32_t, const char *, int) {
    return NOT_HANDLED;
}
RtStatus RcApplicationData::ReadGenericData(RtData *, const char *, int32_t, const char *, int) { return NOT_HANDLED; }
RtStatus RcApplicationData::WriteWindowData(const RcWindowPlacement *, const char *, int32_t, const char *) {
    return NOT_HANDLED;
}
RtStatus RcApplicationData::ReadWindowData(RcWindowPlacement *, const char *, int32_t, const char *) {
    return NOT_HANDLED;
}
RtStatus RcApplicationData::WriteContainerHistory(RcContainerHistory *, const char *, int32_t, const char *) {
    return NOT_HANDLED;
}
RcContainerHistory *RcApplicationData::ReadContainerHistory(const char *, int32_t, const char *) { return nullptr; }

const char *RcApplicationData::GetSubKeyString(int index) const {
    return index >= 0 && index < 10 ? kSubKeys[index] : nullptr;
}

int RcApplicationData::IsGlobalDataValid(int index) const { return index == 0 ? m_globalValid : 0; }

RtStatus RcApplicationData::SetGlobalDataValid(int index, int value) {
    if (index != 0) return NOT_HANDLED;
    m_globalValid = value;
    return 0;
}

RtStatus RcApplicationData::DeleteGlobalDataKey(int index) {
    if (index != 0) return NOT_HANDLED;
    DeleteGlobalData(kGlobalKey, -1, nullptr);
    return 0;
}

int RcApplicationData::IsDataValid(int index) const { return index >= 0 && index < 4 ? m_dataValid[index] : 0; }

// Clearing index 0 makes the next GetMainWindowPlacement read from storage again and keeps
// WriteValidData from writing the main window. Container records are governed by their own flags
// instead.
RtStatus RcApplicationData::SetDataValid(int index, int value) {
    if (index < 0 || index >= 4) return NOT_HANDLED;
    m_dataValid[index] = value;
    return 0;
}

// A 0 answer says only that the index was in range, as the result of the delete hook is not passed
// on. The cached values and valid flags stay as they are.
RtStatus RcApplicationData::DeleteDataKey(int index) {
    if (index < 0 || index >= 4) return NOT_HANDLED;
    DeleteData(kDataKeys[index], -1, nullptr);
    return 0;
}

RtStatus RcApplicationData::GetMainWindowPlacement(RcWindowPlacement *placement) {
    if (!placement) return NOT_HANDLED;
    if (m_dataValid[0]) {
        *placement = m_main;
        return 0;
    }
    RcWindowPlacement read;
    const RtStatus st = ReadWindowData(&read, nullptr, -1, kDataKeys[0]);
    if (st == 0) {
        SetMainWindowPlacement(&read);
        *placement = read;
    }
    return st;
}

RtStatus RcApplicationData::SetMainWindowPlacement(const RcWindowPlacement *placement) {
    if (!placement) return NOT_HANDLED;
    m_main = *placement;
    m_dataValid[0] = 1;
    return 0;
}

// Linear search by key. With make set, a missing key gets a fresh record at the end, and full is
// written only when the table has no room, so callers preset it to 0.
RcApplicationData::Record *RcApplicationData::recordFor(uint32_t key, bool make, RtStatus *full) {
    for (int i = 0; i < m_count; ++i)
        if (m_records[i].key == key) return &m_records[i];
    if (!make) return nullptr;
    if (m_count >= kMaxContainers) {
        if (full) *full = FULL;
        return nullptr;
    }
    Record &r = m_records[m_count++];
    r = Record{};
    r.key = key;
    return &r;
}

RtStatus RcApplicationData::AddContainerWindowPlacement(const RcWindowPlacement *placement, uint32_t key) {
    // A null argument gives the same code, 18, as a full table.
    if (!placement) return FULL;
    RtStatus full = 0;
    Record *r = recordFor(key, true, &full);
    if (!r) return full;
    r->placement = *placement;
    r->flags |= 2;
    return 0;
}

RtStatus RcApplicationData::GetContainerWindowPlacement(RcWindowPlacement *placement, uint32_t key) {
    if (!placement) return NOT_HANDLED;
    if (Record *r = recordFor(key, false, nullptr))
        if (r->flags & 2) {
            *placement = r->placement;
            return 0;
        }
    RcWindowPlacement read;
    const RtStatus st = ReadWindowData(&read, kDataKeys[1], (int32_t)key, kDataKeys[3]);
    if (st == 0) {
        // The result is ignored on purpose of the copy below: with a full table the caller still
        // gets the placement, and the next call simply reads it again.
        AddContainerWindowPlacement(&read, key);
        *placement = read;
    }
    return st;
}

// On success the table takes ownership of the history. On failure nothing is stored and it stays
// with the caller.
RtStatus RcApplicationData::AddContainerHistory(RcContainerHistory *history, uint32_t key) {
    if (!history) return FULL;
    RtStatus full = 0;
    Record *r = recordFor(key, true, &full);
    if (!r) return full;
    // Adding the pointer already held must not delete it, or the record would keep a dangling
    // pointer.
    if ((r->flags & 1) && r->history != history) delete r->history;
    r->history = history;
    r->flags |= 1;
    return 0;
}

RcContainerHistory *RcApplicationData::GetContainerHistory(uint32_t key) {
    if (Record *r = recordFor(key, false, nullptr))
        if (r->flags & 1) return r->history;
    RcContainerHistory *read = ReadContainerHistory(kDataKeys[1], (int32_t)key, kDataKeys[2]);
    if (read && AddContainerHistory(read, key) != 0) {
        // No room to hold it: it is not kept (the caller would not own it).
        delete read;
        return nullptr;
    }
    return read;
}

// EndWriteData runs only after a successful BeginWriteData, but then even if a write in between
// failed.
RtStatus RcApplicationData::WriteValidData() {
    RtStatus st = BeginWriteData(0);
    if (st != 0) return st;
    RtStatus result = 0;
    if (m_dataValid[0]) result = WriteWindowData(&m_main, nullptr, -1, kDataKeys[0]);
    for (int i = 0; i < m_count; ++i) {
        Record &r = m_records[i];
        // Failures do not stop the loop. Codes are merged bit by bit, so 0 means that all writes
        // succeeded, but a nonzero result need not be one hook's code: 2 and 18 merge to 18.
        if (r.flags & 1) result |= WriteContainerHistory(r.history, kDataKeys[1], (int32_t)r.key, kDataKeys[2]);
        if (r.flags & 2) result |= WriteWindowData(&r.placement, kDataKeys[1], (int32_t)r.key, kDataKeys[3]);
    }
    return result | EndWriteData(0);
}

// Same sequence for the single global value, with 1 instead of 0 passed to the begin and end
// hooks.
RtStatus RcApplicationData::WriteValidGlobalData() {
    RtStatus st = BeginWriteData(1);
    if (st != 0) return st;
    RtStatus result = 0;
    if (m_globalValid) result = WriteGenericData(&m_globalValue, nullptr, -1, kGlobalKey, 1);
    return result | EndWriteData(1);
}
