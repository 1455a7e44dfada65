// WcString: the text lives in one malloc'ed block (or is the shared empty
// text), so the object stays a single pointer.
#include "wcstring.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The empty text every empty string points at; never written (every write
// goes to a block of the string's own).
char emptyText[1] = {'\0'};

// Bytes of a multi-byte UTF-8 character all lie outside a to z and pass through unchanged.
char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }
// Stopping at INT_MAX - 1 leaves room for the NUL, so length + 1 still fits an int.
int clampLength(size_t n) { return n > (size_t)INT_MAX - 1 ? INT_MAX - 1 : (int)n; }

// A block for length bytes and the NUL; null when memory runs out.
char *allocate(int length) { return length < 0 ? nullptr : static_cast<char *>(std::malloc((size_t)length + 1)); }

}   // namespace

WcString::WcString() : m_pchData(emptyText) {}

WcString::WcString(const char *text) : m_pchData(emptyText) {
    if (text) assign(text, clampLength(std::strlen(text)));
}

// strnlen looks at no more than length bytes, so text needs no NUL: ("abcdef", 3) gives "abc".
WcString::WcString(const char *text, int length) : m_pchData(emptyText) {
    if (text && length > 0) assign(text, clampLength(strnlen(text, (size_t)length)));
}

// A repeated '\0' would be an empty text anyway, so it keeps the shared one, as does a failed
// allocation.
WcString::WcString(char ch, int repeat) : m_pchData(emptyText) {
    if (ch == '\0' || repeat <= 0) return;
    if (char *block = allocate(repeat)) {
        std::memset(block, ch, (size_t)repeat);
        block[repeat] = '\0';
        m_pchData = block;
    }
}

WcString::WcString(const WcString &other) : m_pchData(emptyText) { assign(other.m_pchData, other.GetLength()); }

// The source goes back to the shared empty text, so its destructor does not free the block taken
// here.
WcString::WcString(WcString &&other) noexcept : m_pchData(other.m_pchData) { other.m_pchData = emptyText; }

WcString::~WcString() { release(); }

// Tells the shared text by its address, not by its content. Calling it twice does no harm, because
// the first call resets the pointer.
void WcString::release() {
    if (m_pchData != emptyText) std::free(m_pchData);
    m_pchData = emptyText;
}

// The copy is complete before the old block is freed, so text may point into this string, as in
// TrimLeft. When memory runs out the string ends up empty and the old text is lost.
void WcString::assign(const char *text, int length) {
    if (length <= 0) {
        release();
        return;
    }
    char *block = allocate(length);
    if (!block) {
        release();
        return;
    }
    std::memcpy(block, text, (size_t)length);
    block[length] = '\0';
    release();
    m_pchData = block;
}

// Unlike assign, a length that is too large or a failed allocation leaves the text as it was.
void WcString::append(const char *text, int length) {
    if (!text || length <= 0) return;
    int old = GetLength();
    // Written as a subtraction because old + length could overflow: with old at INT_MAX - 10 there
    // is room for 9 more bytes.
    if (length > INT_MAX - 1 - old) return;
    // The text may lie inside this string: copy it before the block moves.
    char *block = allocate(old + length);
    if (!block) return;
    std::memcpy(block, m_pchData, (size_t)old);
    std::memcpy(block + old, text, (size_t)length);
    block[old + length] = '\0';
    release();
    m_pchData = block;
}

WcString &WcString::operator=(const WcString &other) {
    if (this != &other) assign(other.m_pchData, other.GetLength());
    return *this;
}

WcString &WcString::operator=(WcString &&other) noexcept {
    // Moving a string onto itself would otherwise free its text and leave it empty.
    if (this != &other) {
        release();
        m_pchData = other.m_pchData;
        other.m_pchData = emptyText;
    }
    return *this;
}

WcString &WcString::operator=(const char *text) {
    if (!text) release();
    else assign(text, clampLength(std::strlen(text)));   // copies before freeing: text may be ours
    return *this;
}

WcString &WcString::operator=(char ch) {
    char text[2] = {ch, '\0'};
    assign(text, ch ? 1 : 0);
    return *this;
}

WcString &WcString::operator+=(const WcString &other) {
    append(other.m_pchData, other.GetLength());
    return *this;
}

WcString &WcString::operator+=(const char *text) {
    if (text) append(text, clampLength(std::strlen(text)));
    return *this;
}

WcString &WcString::operator+=(char ch) {
    if (ch) append(&ch, 1);
    return *this;
}

// No length is stored, so each call walks the text; the methods here keep the answer in a local.
// Bytes written through GetBuffer need no bookkeeping.
int WcString::GetLength() const { return clampLength(std::strlen(m_pchData)); }

void WcString::Empty() { release(); }

char WcString::GetAt(int index) const { return index >= 0 && index < GetLength() ? m_pchData[index] : '\0'; }

// A '\0' would cut the text short. The range check also keeps writes off the shared empty text,
// whose length is 0.
void WcString::SetAt(int index, char ch) {
    if (ch != '\0' && index >= 0 && index < GetLength()) m_pchData[index] = ch;   // a non-empty text is our own block
}

bool WcString::FormatV(const char *format, va_list args) {
    if (!format) {
        release();
        return false;
    }
    va_list measure;
    // Measuring uses up an argument list, so it works on a copy and args stays fresh for the real
    // write.
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0 || length > INT_MAX - 1) {
        release();
        return false;
    }
    char *block = allocate(length);
    if (!block) {
        release();
        return false;
    }
    std::vsnprintf(block, (size_t)length + 1, format, args);
    // The old text is freed only after formatting, so an argument may point into this very string,
    // as in s.Format("%s!", s.GetString()).
    release();
    if (length == 0) std::free(block);
    else m_pchData = block;
    return true;
}

bool WcString::Format(const char *format, ...) {
    va_list args;
    va_start(args, format);
    bool ok = FormatV(format, args);
    va_end(args);
    return ok;
}

bool WcString::AppendFormat(const char *format, ...) {
    WcString tail;
    va_list args;
    va_start(args, format);
    bool ok = tail.FormatV(format, args);
    va_end(args);
    if (ok) *this += tail;
    return ok;
}

// '\0' is refused because strchr would match the terminator and answer the length as a position.
int WcString::Find(char ch, int start) const {
    int length = GetLength();
    if (start < 0) start = 0;
    if (start >= length || ch == '\0') return -1;
    const char *p = std::strchr(m_pchData + start, ch);
    return p ? (int)(p - m_pchData) : -1;
}

int WcString::Find(const char *sub, int start) const {
    int length = GetLength();
    if (!sub) return -1;
    if (start < 0) start = 0;
    // start may equal the length here, so an empty sub still matches at the end: position 3 in
    // "abc".
    if (start > length) return -1;
    const char *p = std::strstr(m_pchData + start, sub);
    return p ? (int)(p - m_pchData) : -1;
}

int WcString::ReverseFind(char ch) const {
    if (ch == '\0') return -1;
    const char *p = std::strrchr(m_pchData, ch);
    return p ? (int)(p - m_pchData) : -1;
}

int WcString::FindOneOf(const char *set) const {
    if (!set || !*set) return -1;
    // strcspn counts the leading bytes not in set: "key=val" with "=:" gives 3. Reaching the
    // terminator means no match.
    size_t n = std::strcspn(m_pchData, set);
    return m_pchData[n] ? (int)n : -1;
}

WcString WcString::Mid(int first) const { return Mid(first, INT_MAX); }

// first is clamped before count, so length - first is never negative, and count is never added to
// first, which could overflow with INT_MAX. Mid(3, 10) of "hello" cuts count to 2 and gives "lo".
WcString WcString::Mid(int first, int count) const {
    int length = GetLength();
    if (first < 0) first = 0;
    if (first > length) first = length;
    if (count < 0) count = 0;
    if (count > length - first) count = length - first;
    return WcString(m_pchData + first, count);
}

WcString WcString::Left(int count) const { return Mid(0, count); }

WcString WcString::Right(int count) const {
    int length = GetLength();
    if (count < 0) count = 0;
    if (count > length) count = length;
    return WcString(m_pchData + length - count, count);
}

WcString &WcString::MakeUpper() {
    for (char *p = m_pchData; *p; ++p) *p = upper(*p);
    return *this;
}

WcString &WcString::MakeLower() {
    for (char *p = m_pchData; *p; ++p) *p = lower(*p);
    return *this;
}

WcString &WcString::MakeReverse() {
    int length = GetLength();
    // An empty text starts with j at -1, so nothing is written to the shared text.
    for (int i = 0, j = length - 1; i < j; ++i, --j) {
        char c = m_pchData[i];
        m_pchData[i] = m_pchData[j];
        m_pchData[j] = c;
    }
    return *this;
}

int WcString::Compare(const char *text) const {
    int r = std::strcmp(m_pchData, text ? text : "");
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int WcString::CompareNoCase(const char *text) const {
    const unsigned char *a = reinterpret_cast<const unsigned char *>(m_pchData);
    const unsigned char *b = reinterpret_cast<const unsigned char *>(text ? text : "");
    for (;; ++a, ++b) {
        // Folding to lower case puts '_' (0x5F) before "B" (folded to 0x62), while Compare puts it
        // after. Unsigned bytes sort non-ASCII text after ASCII, as strcmp does.
        unsigned char ca = (unsigned char)lower((char)*a), cb = (unsigned char)lower((char)*b);
        if (ca != cb) return ca < cb ? -1 : 1;
        if (!ca) return 0;
    }
}

WcString &WcString::TrimLeft(const char *set) {
    if (!set) return *this;
    size_t n = std::strspn(m_pchData, set);
    // A text made up entirely of set characters leaves length 0, which assign turns into the
    // shared empty text.
    if (n) assign(m_pchData + n, GetLength() - (int)n);
    return *this;
}

WcString &WcString::TrimRight(const char *set) {
    if (!set) return *this;
    int length = GetLength();
    int end = length;
    while (end > 0 && std::strchr(set, m_pchData[end - 1])) --end;
    if (end < length) assign(m_pchData, end);
    return *this;
}

WcString &WcString::Trim(const char *set) { return TrimRight(set).TrimLeft(set); }

WcString &WcString::TrimLeft() { return TrimLeft(" \t\n\r\v\f"); }

WcString &WcString::TrimRight() { return TrimRight(" \t\n\r\v\f"); }

WcString &WcString::Trim() { return TrimRight().TrimLeft(); }

int WcString::Replace(const char *from, const char *to) {
    if (!from || !*from) return 0;
    if (!to) to = "";
    size_t fromLength = std::strlen(from), toLength = std::strlen(to);
    int count = 0;
    WcString result;
    const char *p = m_pchData;
    // The search goes on behind each match and never looks into the inserted text: replacing "aa"
    // by "a" in "aaa" finds one match and gives "aa".
    for (const char *hit; (hit = std::strstr(p, from)) != nullptr; p = hit + fromLength) {
        result.append(p, (int)(hit - p));
        result.append(to, clampLength(toLength));
        ++count;
    }
    // Without a match the string keeps its block. Until here only result was written, so from and
    // to may point into this string.
    if (count) {
        result.append(p, clampLength(std::strlen(p)));
        *this = static_cast<WcString &&>(result);
    }
    return count;
}

int WcString::Replace(char from, char to) {
    if (from == '\0' || to == '\0') return 0;
    int count = 0;
    for (char *p = m_pchData; *p; ++p)
        if (*p == from) *p = to, ++count;
    return count;
}

// Closes the gaps in place, with out trailing p: removing 'a' from "banana" leaves "bnn" and
// answers 3.
int WcString::Remove(char ch) {
    if (ch == '\0') return 0;
    char *out = m_pchData;
    int count = 0;
    for (char *p = m_pchData; *p; ++p) {
        if (*p == ch) ++count;
        else *out++ = *p;
    }
    // With nothing removed the terminator is already in place, and the shared empty text must not
    // be written.
    if (count) *out = '\0';
    if (m_pchData[0] == '\0') release();
    return count;
}

int WcString::Insert(int index, const char *text) {
    int length = GetLength();
    if (!text || !*text) return length;
    if (index < 0) index = 0;
    if (index > length) index = length;
    // Building in a second string lets text point into this one.
    WcString result(m_pchData, index);
    result += text;
    result += m_pchData + index;
    *this = static_cast<WcString &&>(result);
    return GetLength();
}

int WcString::Delete(int index, int count) {
    int length = GetLength();
    if (index < 0) index = 0;
    if (count <= 0 || index >= length) return length;
    if (count > length - index) count = length - index;
    // The + 1 moves the NUL along: Delete(1, 2) on "abcdef" moves the 4 bytes of "def" and its
    // NUL, giving "adef".
    std::memmove(m_pchData + index, m_pchData + index + count, (size_t)(length - index - count) + 1);
    if (m_pchData[0] == '\0') release();
    return GetLength();
}

// Allocates even for an empty string and size 0, so the caller never gets the shared text to write
// to. Pointers taken from the string earlier become invalid; on null the text is unchanged.
char *WcString::GetBuffer(int minLength) {
    int length = GetLength();
    int size = minLength > length ? minLength : length;
    char *block = allocate(size);
    if (!block) return nullptr;
    // The rest of the block is NUL: whatever the caller writes up to size
    // bytes stays terminated.
    std::memcpy(block, m_pchData, (size_t)length);
    std::memset(block + length, 0, (size_t)(size - length) + 1);
    release();
    m_pchData = block;
    return block;
}

// Can only shorten: a newLength at or past the first NUL changes nothing. An empty result frees
// the block, so the buffer pointer must not be used afterwards.
void WcString::ReleaseBuffer(int newLength) {
    if (m_pchData == emptyText) return;
    if (newLength >= 0 && newLength < GetLength()) m_pchData[newLength] = '\0';
    if (m_pchData[0] == '\0') release();
}
