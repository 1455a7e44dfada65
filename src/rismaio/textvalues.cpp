// textvalues.cpp - the values of the archive's text form read back from
// their texts: the inverse of RiSMAValueToText, shared by the XML parser and
// by object types that keep typed values in untyped attributes.
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/rismaio.h"
#include "rismaio/smaint.h"

namespace {

constexpr RtStatus NO_TEXT_FORM = 2;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char *skipSpace(const char *p) {
    while (isSpace(*p)) ++p;
    return p;
}

// ---- Text -> value ----------------------------------------------------------------------------

bool parseSigned(const char *&p, RtInt32 *out) {
    p = skipSpace(p);
    if (!*p) return false;
    char *end;
    errno = 0;
    long long v = strtoll(p, &end, 10);
    if (end == p || errno || v < INT32_MIN || v > INT32_MAX) return false;
    p = end;
    *out = (RtInt32)v;
    return true;
}

bool parseUnsigned(const char *&p, RtNat32 *out, RtNat32 max) {
    p = skipSpace(p);
    if (*p < '0' || *p > '9') return false;
    char *end;
    errno = 0;
    unsigned long long v = strtoull(p, &end, 10);
    if (end == p || errno || v > max) return false;
    p = end;
    *out = (RtNat32)v;
    return true;
}

bool parseReal(const char *&p, double *out) {
    p = skipSpace(p);
    if (!*p) return false;
    char *end;
    double v = strtod(p, &end);
    if (end == p) return false;
    p = end;
    *out = v;
    return true;
}

// A value of a single-precision type holds what the binary form would give back.
double asSingle(double d) {
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return d > 0 ? INFINITY : -INFINITY;
    return (double)(float)d;
}

bool atEnd(const char *p) { return *skipSpace(p) == 0; }

int base64Digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Decodes padded Base64 (blanks and line breaks ignored) into kernel memory.
bool base64Decode(const char *text, RtData *v) {
    size_t n = 0;
    for (const char *p = text; *p; ++p)
        if (!isSpace(*p)) ++n;
    if (n % 4) return false;
    size_t bytes = n / 4 * 3;
    if (bytes > SMA_MAX_VALUE_BYTES) return false;
    RtNat8 *out = bytes ? (RtNat8 *)RiAllocate(bytes) : nullptr;
    if (bytes && !out) return false;
    size_t o = 0, pad = 0, seen = 0;
    RtNat32 acc = 0;
    for (const char *p = text; *p; ++p) {
        if (isSpace(*p)) continue;
        int d;
        if (*p == '=') {
            // Padding only in the last two places of the last group.
            if (seen + 2 < n) break;
            d = 0;
            ++pad;
        } else {
            d = base64Digit(*p);
            if (d < 0 || pad) break;
        }
        acc = (acc << 6) | (RtNat32)d;
        if (++seen % 4 == 0) {
            out[o++] = (RtNat8)(acc >> 16);
            out[o++] = (RtNat8)(acc >> 8);
            out[o++] = (RtNat8)acc;
            acc = 0;
        }
    }
    if (seen != n || pad > 2) {
        RiDeallocate(out);
        return false;
    }
    v->u.arr.count = (RtNat32)(o - pad);
    v->u.arr.data = out;
    if (v->u.arr.count == 0) {
        RiDeallocate(out);
        v->u.arr.data = nullptr;
    }
    return true;
}

// Reads a blank-separated list of numbers into a kernel array of 4- or 8-byte elements.
bool parseArray(const char *p, RtData *v) {
    bool reals = v->type == RI_TYPE_FLOAT_ARRAY || v->type == RI_TYPE_DOUBLE_ARRAY;
    size_t size = reals ? 8 : 4;
    size_t count = 0, capacity = 0;
    RtNat8 *data = nullptr;
    for (p = skipSpace(p); *p; p = skipSpace(p)) {
        if (count == capacity) {
            size_t want = capacity ? capacity * 2 : 16;
            if (want * size > SMA_MAX_VALUE_BYTES) want = SMA_MAX_VALUE_BYTES / size;
            if (want <= count) break;
            RtNat8 *grown = (RtNat8 *)RiReallocate(data, want * size);
            if (!grown) break;
            data = grown;
            capacity = want;
        }
        RtNat8 *slot = data + count * size;
        if (reals) {
            double d;
            if (!parseReal(p, &d)) break;
            if (v->type == RI_TYPE_FLOAT_ARRAY) d = asSingle(d);
            memcpy(slot, &d, 8);
        } else if (v->type == RI_TYPE_INT32_ARRAY) {
            RtInt32 i;
            if (!parseSigned(p, &i)) break;
            memcpy(slot, &i, 4);
        } else {
            RtNat32 n;
            if (!parseUnsigned(p, &n, 0xFFFFFFFFu)) break;
            memcpy(slot, &n, 4);
        }
        ++count;
        if (*p && !isSpace(*p)) break;
    }
    if (*skipSpace(p)) {
        RiDeallocate(data);
        return false;
    }
    v->u.arr.count = (RtNat32)count;
    v->u.arr.data = data;
    return true;
}

} // namespace

// The typed value of a text, the inverse of RiSMAValueToText (data in kernel
// memory, owned by the caller). A type without a text form answers 2 and
// makes nothing; a text that is not a value of the type answers 0x20000012.
extern "C" RtStatus RiSMAValueFromText(RtType type, const char *text, RtData *v) {
    if (!text || !v) return RI_ERR_BAD_ARG;
    memset(v, 0, sizeof *v);
    v->type = type ? type : (RtType)RI_TYPE_STRING; // a self-typed argument keeps its text
    const char *p = text;
    switch (v->type) {
    case RI_TYPE_INT32: return parseSigned(p, &v->u.i32) && atEnd(p) ? RI_OK : RI_ERR_BAD_ARG;
    case RI_TYPE_NAT32:
    case RI_TYPE_ENUM:
    case RI_TYPE_BITFIELD: return parseUnsigned(p, &v->u.n32, 0xFFFFFFFFu) && atEnd(p) ? RI_OK : RI_ERR_BAD_ARG;
    case RI_TYPE_NAT8: {
        RtNat32 n;
        if (!parseUnsigned(p, &n, 255) || !atEnd(p)) return RI_ERR_BAD_ARG;
        v->u.n8 = (RtNat8)n;
        return RI_OK;
    }
    case RI_TYPE_FLOAT:
    case RI_TYPE_DOUBLE:
        if (!parseReal(p, &v->u.d) || !atEnd(p)) return RI_ERR_BAD_ARG;
        if (v->type == RI_TYPE_FLOAT) v->u.d = asSingle(v->u.d);
        return RI_OK;
    case RI_TYPE_BOOLEAN: {
        p = skipSpace(p);
        size_t n = 0;
        while (p[n] && !isSpace(p[n])) ++n;
        if (!atEnd(p + n)) return RI_ERR_BAD_ARG;
        if ((n == 4 && !strncmp(p, "true", 4)) || (n == 1 && *p == '1'))
            v->u.n32 = 1;
        else if ((n == 5 && !strncmp(p, "false", 5)) || (n == 1 && *p == '0'))
            v->u.n32 = 0;
        else
            return RI_ERR_BAD_ARG;
        return RI_OK;
    }
    case RI_TYPE_COLOUR:
    case RI_TYPE_VECTOR:
    case RI_TYPE_POINT:
    case RI_TYPE_HPOINT:
    case RI_TYPE_BOUNDS:
    case RI_TYPE_DOUBLEPOINT:
    case RI_TYPE_DOUBLEVECTOR: {
        int n = v->type == RI_TYPE_HPOINT ? 4 : v->type == RI_TYPE_BOUNDS ? 6 : 3;
        bool doubles = v->type == RI_TYPE_DOUBLEPOINT || v->type == RI_TYPE_DOUBLEVECTOR;
        for (int i = 0; i < n; ++i) {
            if (!parseReal(p, &v->u.dv[i])) return RI_ERR_BAD_ARG;
            if (!doubles) v->u.dv[i] = asSingle(v->u.dv[i]);
        }
        return atEnd(p) ? RI_OK : RI_ERR_BAD_ARG;
    }
    case RI_TYPE_STRING:
        v->u.str = smaStringCopy(text);
        return (v->u.str || !*text) ? RI_OK : RI_ERR_BAD_ARG;
    case RI_TYPE_INT32_ARRAY:
    case RI_TYPE_NAT32_ARRAY:
    case RI_TYPE_ENUM_ARRAY:
    case RI_TYPE_BITFIELD_ARRAY:
    case RI_TYPE_FLOAT_ARRAY:
    case RI_TYPE_DOUBLE_ARRAY: return parseArray(text, v) ? RI_OK : RI_ERR_BAD_ARG;
    case RI_TYPE_NAT8_ARRAY: return base64Decode(text, v) ? RI_OK : RI_ERR_BAD_ARG;
    case RI_TYPE_GENERICPTR_ARRAY: return RI_OK; // carries no text: an empty array
    default: return NO_TEXT_FORM;
    }
}
