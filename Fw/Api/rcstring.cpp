// rcstring.cpp - the framework's narrow string.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "quarnfw/rfvalues.h"

RcString::RcString(const char *text) : std::string(text ? text : "") {}

RcString::~RcString() = default;

RcString::operator char *() { return data(); }

int RcString::GetLength() const { return (int)size(); }

int RcString::IsEmpty() const { return empty() ? 1 : 0; }

void RcString::Empty() { clear(); }

// At each occurrence of `find` only the one character at the occurrence is
// replaced by `replacement` (the rest of the occurrence stays), and the
// search goes on two characters after the occurrence: "a%b%c" with "%" ->
// "%%" gives "a%%b%%c", "abab" with "ab" -> "X" gives "XbXb".
//
// When the replacement is longer than two characters, the search goes on
// after the inserted replacement instead. Two characters on would land
// inside the text just inserted, and a replacement that holds the searched
// text past its second character ("%" -> "%%%") would then be found again
// and again without end. Going on after the inserted text means the search
// only ever meets text the string had before the call, each replacement
// uses up at least one of its characters, and every call ends; for
// replacements of up to two characters the rule is the two-character step.
int RcString::Replace(const char *find, const char *replacement) {
    if (!find || !*find || !replacement) return 0;
    const size_t insertedLength = strlen(replacement);
    const size_t step = std::max<size_t>(2, insertedLength);
    int count = 0;
    size_t at = 0;
    while ((at = std::string::find(find, at)) != npos) {
        replace(at, 1, replacement, insertedLength);
        count++;
        at += step;
    }
    return count;
}

void RcString::Format(const char *format, ...) {
    // The text is made in a buffer of its own first, so arguments that are
    // this string's own text stay valid while it is formatted.
    char buffer[FORMAT_LIMIT + 1];
    int written = -1;
    if (format) {
        va_list args;
        va_start(args, format);
        written = vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
    }
    if (written < 0) {
        clear();
        return;
    }
    // vsnprintf answers the full length; the buffer holds its first 4095
    // characters.
    assign(buffer, std::min<size_t>((size_t)written, FORMAT_LIMIT));
}
