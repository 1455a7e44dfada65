/*
 * rfvalues.h - the small value types of the framework's and the application
 * layer's interfaces: a narrow string, a size and a rectangle.
 */
#ifndef QUARN_RFVALUES_H
#define QUARN_RFVALUES_H

#include <string>

#include "quarn/ribase.h"
#include "quarnfw/rfbase.h"

/* A narrow string: the standard string with a virtual destructor (its only
 * virtual operation) and the few operations the interfaces use. */
class RC_API RcString : public std::string {
public:
    RC_KERNEL_ALLOCATION

    RcString() = default;
    /* A copy of the text; a null pointer gives an empty string. */
    RcString(const char *text);
    RcString(const RcString &other) = default;
    RcString &operator=(const RcString &other) = default;
    virtual ~RcString();

    /* The text, never null (an empty string gives ""). */
    operator char *();
    /* The number of characters. */
    int GetLength() const;
    /* 1 when the string has no characters, 0 otherwise. */
    int IsEmpty() const;
    /* Removes every character. */
    void Empty();
    /* Replaces, at each occurrence of `find`, the one character at the
     * occurrence by `replacement`; answers the number of replacements. See
     * the definition for where the search goes on. An empty or null `find`
     * or a null `replacement` changes nothing and answers 0. */
    int Replace(const char *find, const char *replacement);
    /* printf-style formatting; the result replaces the contents. Results
     * longer than 4095 characters keep their first 4095; a null format or a
     * formatting error leaves the string empty. */
    void Format(const char *format, ...) __attribute__((format(printf, 2, 3)));

    /* The longest result Format keeps (its buffer is 4096 bytes). */
    static constexpr int FORMAT_LIMIT = 4095;
};

/* A size: width, then height. */
struct RC_API RcSize {
    RC_KERNEL_ALLOCATION

    RtInt32 width;
    RtInt32 height;

    RcSize(RtInt32 width = 0, RtInt32 height = 0) : width(width), height(height) {}
};

/* A rectangle: left, top, right, bottom. */
struct RC_API RcRect {
    RC_KERNEL_ALLOCATION

    RtInt32 left;
    RtInt32 top;
    RtInt32 right;
    RtInt32 bottom;

    RcRect(RtInt32 left = 0, RtInt32 top = 0, RtInt32 right = 0, RtInt32 bottom = 0)
        : left(left), top(top), right(right), bottom(bottom) {}
    /* right - left and bottom - top, in 32-bit arithmetic that wraps
     * (extreme coordinates give the wrapped difference, never a fault). */
    RtInt32 Width() const { return (RtInt32)((RtNat32)right - (RtNat32)left); }
    RtInt32 Height() const { return (RtInt32)((RtNat32)bottom - (RtNat32)top); }
};

#endif
