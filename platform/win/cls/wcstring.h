// The class framework's string: UTF-8 text owned by the object.
//
// The object is exactly one pointer: the address of its NUL-terminated text,
// never null (an empty string points at ""). With the user-written copy
// constructor and destructor a WcString passed by value crosses a call as
// the address of a copy, and a WcString& as the address of the caller's
// string, so strings pass between the libraries and their hosts as plain
// pointers to pointers. Lengths and positions count bytes; case changes and
// comparisons without case touch ASCII letters only.
#ifndef QUARN_PLATFORM_WIN_CLS_WCSTRING_H
#define QUARN_PLATFORM_WIN_CLS_WCSTRING_H

#include <stdarg.h>

#include "wcobject.h"

class WC_API WcString {
public:
    WcString();
    WcString(const char *text);   // null: empty
    WcString(const char *text, int length);   // at most length bytes (up to a NUL)
    WcString(char ch, int repeat);
    WcString(const WcString &other);
    WcString(WcString &&other) noexcept;
    ~WcString();

    WcString &operator=(const WcString &other);
    WcString &operator=(WcString &&other) noexcept;
    WcString &operator=(const char *text);
    WcString &operator=(char ch);
    WcString &operator+=(const WcString &other);
    WcString &operator+=(const char *text);
    WcString &operator+=(char ch);

    operator const char *() const { return m_pchData; }
    const char *GetString() const { return m_pchData; }
    int GetLength() const;
    bool IsEmpty() const { return m_pchData[0] == '\0'; }
    void Empty();
    char GetAt(int index) const;   // '\0' outside the text
    void SetAt(int index, char ch);   // ignored outside the text or for '\0'

    // printf-style formatting into the string. The text is measured first
    // and then written into a buffer of exactly that size; a format that
    // fails (a null format, an encoding error, a result longer than
    // INT_MAX - 1 bytes) leaves the string empty and answers false.
    bool Format(const char *format, ...) __attribute__((format(printf, 2, 3)));
    bool FormatV(const char *format, va_list args);
    bool AppendFormat(const char *format, ...) __attribute__((format(printf, 2, 3)));

    // Positions of the first (or last) match at or after start, -1 when
    // there is none; an empty sub-string matches at start.
    int Find(char ch, int start = 0) const;
    int Find(const char *sub, int start = 0) const;
    int ReverseFind(char ch) const;
    int FindOneOf(const char *set) const;

    // Parts of the text; out-of-range arguments are clamped.
    WcString Mid(int first) const;
    WcString Mid(int first, int count) const;
    WcString Left(int count) const;
    WcString Right(int count) const;

    WcString &MakeUpper();
    WcString &MakeLower();
    WcString &MakeReverse();
    // <0, 0, >0 as strcmp; a null text compares as "".
    int Compare(const char *text) const;
    int CompareNoCase(const char *text) const;

    // Removes white space (or the given characters) at the ends.
    WcString &Trim();
    WcString &TrimLeft();
    WcString &TrimRight();
    WcString &Trim(const char *set);
    WcString &TrimLeft(const char *set);
    WcString &TrimRight(const char *set);

    // Replaces every occurrence of from (non-empty) by to; answers how many.
    int Replace(const char *from, const char *to);
    int Replace(char from, char to);
    int Remove(char ch);
    int Insert(int index, const char *text);   // answers the new length
    int Delete(int index, int count = 1);      // answers the new length

    // A writable buffer of at least minLength bytes plus the NUL, keeping
    // the text; ReleaseBuffer ends the text at newLength (-1: at its first
    // NUL). Null when memory runs out.
    char *GetBuffer(int minLength);
    void ReleaseBuffer(int newLength = -1);

    friend WcString operator+(const WcString &a, const WcString &b) { WcString r(a); r += b; return r; }
    friend WcString operator+(const WcString &a, const char *b) { WcString r(a); r += b; return r; }
    friend WcString operator+(const char *a, const WcString &b) { WcString r(a); r += b; return r; }
    friend WcString operator+(const WcString &a, char b) { WcString r(a); r += b; return r; }
    friend bool operator==(const WcString &a, const WcString &b) { return a.Compare(b) == 0; }
    friend bool operator==(const WcString &a, const char *b) { return a.Compare(b) == 0; }
    friend bool operator!=(const WcString &a, const WcString &b) { return a.Compare(b) != 0; }
    friend bool operator!=(const WcString &a, const char *b) { return a.Compare(b) != 0; }
    friend bool operator<(const WcString &a, const WcString &b) { return a.Compare(b) < 0; }

private:
    // Replaces the text with a new copy of length bytes of text.
    void assign(const char *text, int length);
    void append(const char *text, int length);
    void release();

    char *m_pchData;
};

#endif
