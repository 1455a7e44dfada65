// The archive: buffered values, strings, counts and tagged objects over a
// stream, with every count and index bounded on load.
#include "wcarchive.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Turns values, strings, counts and linked objects into little-endian bytes on a stream and back,
// through one buffer that collects writes or holds the last read. Objects and classes share one
// numbering, which WriteObject and ReadObject build in the same order, so a repeated one is stored
// as a tag with its index. The first failure stays in m_status and later values load as zero, so a
// caller can read several and check once. Stored bytes may wait in the buffer until Flush, Close
// or the destructor.
constexpr uint16_t kNullTag = 0;
constexpr uint16_t kNewClassTag = 0xFFFF;
constexpr uint16_t kClassTag = 0x8000;
constexpr uint16_t kBigObjectTag = 0x7FFF;
constexpr uint32_t kBigClassTag = 0x80000000u;
constexpr uint16_t kMaxClassName = 255;

}   // namespace

struct WcArchive::Maps {
    // Storing: index of each object and class written.
    std::unordered_map<const void *, uint32_t> stored;
    // Loading: what each index names (index 0 is null).
    struct Loaded {
        const WcRuntimeClass *cls = nullptr;
        WcObject *object = nullptr;
        bool isClass = false;
    };
    // Starts with one entry for null, so the first slot filled is 1, matching the start of next on
    // the storing side.
    std::vector<Loaded> loaded{Loaded{}};
    uint32_t next = 1;
};

WcArchive::WcArchive(WnStream stream, Mode mode, int bufferSize)
    : m_stream(stream), m_mode(mode), m_maps(new Maps) {
    // Keeps the size between 16 bytes and 1 MiB, so the buffer is never empty and the loops in Put
    // and Read make progress.
    m_bufferSize = (uint32_t)(bufferSize < 16 ? 16 : bufferSize > (1 << 20) ? (1 << 20) : bufferSize);
    m_buffer = new uint8_t[m_bufferSize];
    if (!WnStreamAddRef(stream)) {
        // Cleared so that Close does not release a reference that was not taken.
        m_stream = nullptr;
        Fail(streamFailed, "the archive has no stream");
    }
}

WcArchive::~WcArchive() {
    Close();
    delete[] m_buffer;
    delete m_maps;
}

void WcArchive::Fail(Status status, const char *text) {
    // The first failure wins, so the reported cause is not covered by errors that follow from it.
    if (m_status != ok || status == ok) return;
    m_status = status;
    m_error = text ? text : "archive failure";
}

bool WcArchive::Flush() {
    if (m_mode != store || !m_stream) return false;
    // A short write counts as a failure. After one, the buffered bytes are dropped rather than
    // sent behind a gap.
    if (m_bufferUsed && m_status != streamFailed) {
        uint32_t done = 0;
        if (WnStreamWrite(m_stream, m_buffer, m_bufferUsed, &done) != WN_S_OK || done != m_bufferUsed)
            Fail(streamFailed, "the stream refused the archive's data");
    }
    m_bufferUsed = 0;
    return m_status != streamFailed;
}

void WcArchive::Close() {
    if (m_closed) return;
    // Set first, so the destructor's call after an explicit Close does nothing.
    m_closed = true;
    if (m_mode == store) Flush();
    if (m_stream) WnStreamRelease(m_stream);
    m_stream = nullptr;
}

// ---------------------------------------------------------------- storing

WcArchive &WcArchive::Put(const void *bytes, uint32_t count) {
    if (m_mode != store) {
        Fail(wrongMode, "a value stored into a loading archive");
        return *this;
    }
    // Failures other than the stream's do not stop storing here; the caller learns of them from
    // the status.
    if (m_closed || !m_stream || m_status == streamFailed) return *this;
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    while (count) {
        // A buffer filled exactly to the end is written when the next byte comes, or by Flush.
        if (m_bufferUsed == m_bufferSize && !Flush()) return *this;
        uint32_t n = std::min(count, m_bufferSize - m_bufferUsed);
        std::memcpy(m_buffer + m_bufferUsed, p, n);
        m_bufferUsed += n, p += n, count -= n;
    }
    return *this;
}

WcArchive &WcArchive::PutLe(uint64_t v, int size) {
    uint8_t b[8];
    // Shifting makes the order independent of the machine: 0x1234 in 2 bytes gives 0x34, 0x12.
    for (int i = 0; i < size; ++i) b[i] = (uint8_t)(v >> (8 * i));
    return Put(b, (uint32_t)size);
}

void WcArchive::Write(const void *bytes, uint32_t count) {
    if (count && !bytes) return;
    Put(bytes, count);
}

WcArchive &WcArchive::operator<<(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return PutLe(u, 4);
}

WcArchive &WcArchive::operator<<(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    return PutLe(u, 8);
}

void WcArchive::WriteString(const char *text) {
    if (!text) text = "";
    uint64_t n = std::strlen(text);
    // The length takes the shortest form: 5 is one byte; 300 is 0xFF and then 2 bytes. 0xFFFE is
    // left out of the 2-byte form because ReadString takes it as the mark of 16-bit text, so a
    // length of 65534 uses 4 bytes.
    if (n < 0xFF) {
        PutLe(n, 1);
    } else {
        PutLe(0xFF, 1);
        if (n < 0xFFFE) {
            PutLe(n, 2);
        } else {
            PutLe(0xFFFF, 2);
            if (n < 0xFFFFFFFFu) {
                PutLe(n, 4);
            } else {
                PutLe(0xFFFFFFFFu, 4);
                PutLe(n, 8);
            }
        }
    }
    // Written in pieces of at most 2^31 bytes.
    while (n) {
        uint32_t piece = (uint32_t)std::min<uint64_t>(n, 1u << 31);
        Put(text, piece);
        text += piece, n -= piece;
    }
}

void WcArchive::WriteCount(uint64_t count) {
    // 0xFFFF is the mark of the long form, so 65534 takes 2 bytes and 65535 takes 6.
    if (count < 0xFFFF) {
        PutLe(count, 2);
    } else {
        if (count > 0xFFFFFFFFu) {
            Fail(tooLarge, "a count beyond 32 bits");
            return;
        }
        PutLe(0xFFFF, 2);
        PutLe(count, 4);
    }
}

void WcArchive::WriteTag(uint32_t index, bool isClass) {
    // The top bit marks a class: index 5 is 0x8005 for a class and 0x0005 for an object. From
    // 0x7FFF on, the tag 0x7FFF comes first and the index follows in 4 bytes. The short class form
    // ends at 0xFFFE, so it cannot be taken for kNewClassTag.
    if (index < kBigObjectTag) {
        PutLe(isClass ? (kClassTag | index) : index, 2);
    } else {
        PutLe(kBigObjectTag, 2);
        PutLe(isClass ? (kBigClassTag | index) : index, 4);
    }
}

void WcArchive::WriteObject(const WcObject *object) {
    if (m_mode != store) {
        Fail(wrongMode, "an object stored into a loading archive");
        return;
    }
    if (!object) {
        PutLe(kNullTag, 2);
        return;
    }
    auto seen = m_maps->stored.find(object);
    if (seen != m_maps->stored.end()) {
        WriteTag(seen->second, false);
        return;
    }
    const WcRuntimeClass *cls = object->GetRuntimeClass();
    if (cls->m_wSchema >= 0xFFFF) {
        Fail(badClass, "an object of a class that is not serialisable");
        return;
    }
    // One call can use two indexes, one for a new class and one for the object, so room for both
    // is required. This keeps the numbering within what ReadObject accepts.
    if (m_maps->next >= kMaxMapCount - 1) {
        Fail(tooLarge, "too many objects for one archive");
        return;
    }
    auto known = m_maps->stored.find(cls);
    if (known != m_maps->stored.end()) {
        WriteTag(known->second, true);
    } else {
        size_t len = std::strlen(cls->m_lpszClassName);
        if (len == 0 || len > kMaxClassName) {
            Fail(badClass, "a class name too long for an archive");
            return;
        }
        PutLe(kNewClassTag, 2);
        PutLe(cls->m_wSchema, 2);
        PutLe(len, 2);
        Put(cls->m_lpszClassName, (uint32_t)len);
        m_maps->stored[cls] = m_maps->next++;
    }
    // Numbered before Serialize, so an object that refers back to itself is written as a reference
    // instead of recursing without end. The first object of a class takes index 2 after its class
    // at 1; the next one of that class is written as 0x8001 and takes the following free index.
    m_maps->stored[object] = m_maps->next++;
    const_cast<WcObject *>(object)->Serialize(*this);
}

// ---------------------------------------------------------------- loading

bool WcArchive::Fill() {
    if (!m_stream || m_closed) return false;
    uint32_t done = 0;
    WnHResult r = WnStreamRead(m_stream, m_buffer, m_bufferSize, &done);
    if (r < 0) {
        Fail(streamFailed, "the stream refused a read");
        return false;
    }
    m_bufferUsed = done;
    m_bufferPos = 0;
    // False at the end of the data sets no failure; Take decides whether the end came too early.
    return done > 0;
}

uint32_t WcArchive::Read(void *bytes, uint32_t count) {
    if (m_mode != load) {
        Fail(wrongMode, "a value loaded from a storing archive");
        return 0;
    }
    // Once a failure is recorded nothing more is read, even if bytes are still buffered.
    if (m_status != ok || (count && !bytes)) return 0;
    uint8_t *p = static_cast<uint8_t *>(bytes);
    uint32_t got = 0;
    while (got < count) {
        if (m_bufferPos == m_bufferUsed && !Fill()) break;
        uint32_t n = std::min(count - got, m_bufferUsed - m_bufferPos);
        std::memcpy(p + got, m_buffer + m_bufferPos, n);
        m_bufferPos += n, got += n;
    }
    // May be less than count at the end of the data, which is no failure here, unlike in Take.
    return got;
}

bool WcArchive::Take(void *bytes, uint32_t count) {
    if (m_status != ok) {
        std::memset(bytes, 0, count);
        return false;
    }
    uint32_t got = Read(bytes, count);
    if (got == count) return true;
    // Clears a partly read value too, so the caller sees zeros and not a mixture.
    std::memset(bytes, 0, count);
    Fail(endOfFile, "the archive's data ends inside a value");
    return false;
}

uint64_t WcArchive::GetLe(int size) {
    uint8_t b[8];
    if (!Take(b, (uint32_t)size)) return 0;
    uint64_t v = 0;
    // Goes from the last byte to the first: 0x34, 0x12 gives 0x12 and then 0x1234.
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}

WcArchive &WcArchive::operator>>(float &v) {
    uint32_t u = (uint32_t)GetLe(4);
    std::memcpy(&v, &u, 4);
    return *this;
}

WcArchive &WcArchive::operator>>(double &v) {
    uint64_t u = GetLe(8);
    std::memcpy(&v, &u, 8);
    return *this;
}

bool WcArchive::ReadString(WcString &text) {
    text.Empty();
    uint64_t n = GetLe(1);
    if (n == 0xFF) {
        n = GetLe(2);
        if (n == 0xFFFE) {
            Fail(badFormat, "a string of 16-bit characters (not stored by this archive)");
            return false;
        }
        if (n == 0xFFFF) {
            n = GetLe(4);
            if (n == 0xFFFFFFFFu) n = GetLe(8);
        }
    }
    // A failed length read yields 0, which also means an empty string, so the status must tell
    // them apart.
    if (m_status != ok) return false;
    if (n > kMaxStringLength) {
        Fail(tooLarge, "a string longer than the archive allows");
        return false;
    }
    // Read in pieces, so that a length the data does not back allocates no
    // more than the data there is.
    std::string s;
    char piece[4096];
    while (n) {
        uint32_t want = (uint32_t)std::min<uint64_t>(n, sizeof piece);
        if (!Take(piece, want)) return false;
        s.append(piece, want);
        n -= want;
    }
    text = WcString(s.c_str());
    return true;
}

uint64_t WcArchive::ReadCount(uint64_t max) {
    uint64_t n = GetLe(2);
    if (n == 0xFFFF) n = GetLe(4);
    if (m_status != ok) return 0;
    // Checked before the caller sees the count, so it can size storage by it within max.
    if (n > max) {
        Fail(tooLarge, "a count beyond its bound");
        return 0;
    }
    return n;
}

WcObject *WcArchive::ReadObject(const WcRuntimeClass *expected) {
    if (m_mode != load) {
        Fail(wrongMode, "an object loaded from a storing archive");
        return nullptr;
    }
    uint32_t tag = (uint32_t)GetLe(2);
    // Null stands for a stored null as well as a failure; the status tells which.
    if (m_status != ok || tag == kNullTag) return nullptr;
    bool isClass;
    uint32_t index = 0;
    // Tested before the class bit, which 0xFFFF also has set.
    if (tag == kNewClassTag) {
        isClass = true;
    } else if (tag == kBigObjectTag) {
        uint32_t big = (uint32_t)GetLe(4);
        isClass = (big & kBigClassTag) != 0;
        index = big & ~kBigClassTag;
    } else {
        isClass = (tag & kClassTag) != 0;
        index = tag & ~(uint32_t)kClassTag;
    }
    if (m_status != ok) return nullptr;
    auto &loaded = m_maps->loaded;
    if (!isClass) {
        // Refuses null, indexes not yet filled, class entries and objects whose loading failed.
        if (index == 0 || index >= loaded.size() || loaded[index].isClass || !loaded[index].object) {
            Fail(badIndex, "a reference to an object that was not read before");
            return nullptr;
        }
        WcObject *o = loaded[index].object;
        if (expected && !o->IsKindOf(expected)) {
            Fail(badClass, "a repeated object of an unexpected class");
            return nullptr;
        }
        // The same pointer as the first time, so several references share one object and it must
        // not be deleted once for each.
        return o;
    }
    const WcRuntimeClass *cls;
    if (tag == kNewClassTag) {
        unsigned schema = (unsigned)GetLe(2);
        uint32_t len = (uint32_t)GetLe(2);
        if (m_status != ok) return nullptr;
        // The bound keeps the name and its terminator within the array below.
        if (len == 0 || len > kMaxClassName) {
            Fail(badFormat, "a class name of a length the archive does not allow");
            return nullptr;
        }
        char name[kMaxClassName + 1];
        if (!Take(name, len)) return nullptr;
        name[len] = 0;
        cls = WcRuntimeClass::FromName(name);
        if (!cls || cls->m_wSchema >= 0xFFFF || !cls->m_pfnCreateObject) {
            std::string t = std::string("class \"") + name + "\" is not a serialisable class";
            Fail(badClass, t.c_str());
            return nullptr;
        }
        if (schema != cls->m_wSchema) {
            std::string t = std::string("class \"") + name + "\" was stored with another schema";
            Fail(badSchema, t.c_str());
            return nullptr;
        }
        if (loaded.size() >= kMaxMapCount) {
            Fail(tooLarge, "too many objects in one archive");
            return nullptr;
        }
        // The class takes its slot before its object does, as in WriteObject; another order would
        // shift every later index.
        loaded.push_back(Maps::Loaded{cls, nullptr, true});
    } else {
        if (index == 0 || index >= loaded.size() || !loaded[index].isClass) {
            Fail(badIndex, "a reference to a class that was not read before");
            return nullptr;
        }
        cls = loaded[index].cls;
    }
    // Checked before CreateObject, so an object of an unwanted class is not constructed.
    if (expected && !cls->IsDerivedFrom(expected)) {
        std::string t = std::string("an object of class \"") + cls->m_lpszClassName + "\" where another was expected";
        Fail(badClass, t.c_str());
        return nullptr;
    }
    if (loaded.size() >= kMaxMapCount) {
        Fail(tooLarge, "too many objects in one archive");
        return nullptr;
    }
    WcObject *o = cls->CreateObject();
    if (!o) {
        Fail(tooLarge, "no memory for a loaded object");
        return nullptr;
    }
    size_t slot = loaded.size();
    // Entered before Serialize, so references back to this object resolve while it is still
    // loading, and nested objects get later slots.
    loaded.push_back(Maps::Loaded{cls, o, false});
    unsigned outer = m_schema;
    // Serialize may load nested objects that set m_schema for their own class, so the outer value
    // is put back after each.
    m_schema = cls->m_wSchema;
    o->Serialize(*this);
    m_schema = outer;
    if (m_status != ok) {
        // Later references to it fail rather than name a deleted object.
        m_maps->loaded[slot].object = nullptr;
        delete o;
        return nullptr;
    }
    return o;
}
