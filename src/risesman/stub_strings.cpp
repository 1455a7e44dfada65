// Placeholder of the string interface: single-byte only, until the four
// encodings are built.
#include <stdio.h>
#include <string.h>

#include "smint.h"

namespace {
// Implements the string interface for single-byte, zero-terminated text as one table of functions
// that encodings 0 to 3 share. Conversions and literals return the very pointer they were given,
// so their results must not be freed as if they were copies; sAlloc and sDup are the ones that
// allocate. RtGStringState holds the started mark, in its encoding field, and two sets of reusable
// buffers that terminate frees.
void *sAlloc(RtInt32 n) {
  // A size of zero or less still gets one zeroed byte, enough for an empty string.
  void *p = RiAllocate((size_t)(n > 0 ? n : 1));
  if (p)
    memset(p, 0, (size_t)(n > 0 ? n : 1));
  return p;
}
RtStatus sFree(void *s) {
  if (!s)
    return RI_ERR_BAD_ARG;
  RiDeallocate(s);
  return RI_OK;
}
void *sDup(const void *s) {
  if (!s)
    return nullptr;
  // The terminator is counted, so "abc" takes 4 bytes.
  size_t n = strlen((const char *)s) + 1;
  void *p = RiAllocate(n);
  if (p)
    memcpy(p, s, n);
  return p;
}
RtStatus sCopy(void *d, const void *s) {
  if (!d || !s)
    return RI_ERR_BAD_ARG;
  // The target must have room for the whole text and its terminator, and the two must not overlap.
  strcpy((char *)d, (const char *)s);
  return RI_OK;
}
RtStatus sCopyN(void *d, const void *s, RtInt32 n) {
  if (!d || !s)
    return RI_ERR_BAD_ARG;
  // Copies exactly n bytes and adds no terminator, so n must not be negative and the caller must
  // end the text itself.
  memcpy(d, s, (size_t)n);
  return RI_OK;
}
RtStatus sAppend(void *d, const void *s) {
  if (!d || !s)
    return RI_ERR_BAD_ARG;
  strcat((char *)d, (const char *)s);
  return RI_OK;
}
RtInt32 sEmpty(const void *s) { return !s || !*(const char *)s; }
RtInt32 sLength(const void *s, RtInt32 *bytes) {
  if (!s)
    return -1;
  RtInt32 n = (RtInt32)strlen((const char *)s);
  if (bytes)
    *bytes = n;
  return n;
}
RtInt32 sCompare(const void *a, const void *b, RtInt32 n) {
  // A null sorts before a string and two nulls are equal: null against "a" gives 0 - 1 = -1.
  if (!a || !b)
    return (a != nullptr) - (b != nullptr);
  // A negative n compares the whole strings, which is what sEqual asks for with -1.
  return n < 0 ? strcmp((const char *)a, (const char *)b)
               : strncmp((const char *)a, (const char *)b, (size_t)n);
}
RtInt32 sEqual(const void *a, const void *b) { return sCompare(a, b, -1) == 0; }
RtInt32 sFind(const void *s, RtInt32 c, void **pos) {
  if (!s)
    return -1;
  // strchr also finds the terminator, so looking for 0 in "abc" gives 3. When nothing is found,
  // pos receives null and the answer is -1.
  const char *p = strchr((const char *)s, c);
  if (pos)
    *pos = (void *)p;
  return p ? (RtInt32)(p - (const char *)s) : -1;
}
void *sLiteral(const char *t) { return (void *)t; }
void *sConvert(const void *s, RtInt32) { return (void *)s; }
RtStatus sPut(void *p, RtInt32 c) {
  *(char *)p = (char)c;
  return RI_OK;
}
void *sPutBefore(void *p, RtInt32 c) {
  // There must be a writable byte before p. Passing each returned pointer to the next call fills a
  // buffer backwards.
  char *q = (char *)p - 1;
  *q = (char)c;
  return q;
}
// The unsigned cast keeps high bytes positive: 0xE9 gives 233 and not -23.
RtInt32 sGet(const void *p) { return (unsigned char)*(const char *)p; }
void *sMove(const void *p, RtInt32 n) { return (char *)p + n; }
void *sCells(const void *p, RtInt32 n) { return (char *)p + n; }
RtStatus sFormat(void *b, RtInt32 size, const void *f, va_list a) {
  // Only a negative result counts as an error, so a text cut to fit size still answers RI_OK.
  return vsnprintf((char *)b, (size_t)size, (const char *)f, a) < 0
             ? RI_ERR_BAD_ARG
             : RI_OK;
}
RtInt32 sMax(void) { return 1; }
RtInt32 sEnc(void) { return 0; }
RtInt32 sBpc(void) { return 1; }
// The entries are matched by position, so their order must follow the fields of
// RtGStringFunctions.
const RtGStringFunctions single = {
    sAlloc,   sFree,  sDup,    sCopy,    sCopyN,   sAppend, sEmpty,     sLength,
    sCompare, sEqual, sFind,   sLiteral, sConvert, sPut,    sPutBefore, sGet,
    sMove,    sCells, sFormat, sMax,     sEnc,     sBpc};
const char *const STANDARD[7] = {"\\", "/", "\"", "'", "/", "\x01", "<Null>"};
} // namespace

extern "C" {
const RtGStringFunctions *RiGStringTable(RtInt32 e) {
  return e >= 0 && e <= 3 ? &single : nullptr;
}
RtStatus RiGStringInitialise(RtGStringState *s) {
  // RI_GSTRING_CURRENT in the encoding field means not started, so a second initialise is refused.
  if (s->encoding != RI_GSTRING_CURRENT)
    return RI_ERR_BAD_ARG;
  s->current = &single;
  s->encoding = 0;
  return RI_OK;
}
RtStatus RiGStringTerminate(RtGStringState *s) {
  if (s->encoding == RI_GSTRING_CURRENT)
    return RI_ERR_BAD_ARG;
  for (auto &b : s->scratch) {
    RiDeallocate(b.data);
    b = {};
  }
  for (auto &b : s->work) {
    RiDeallocate(b.data);
    b = {};
  }
  s->encoding = RI_GSTRING_CURRENT;
  return RI_OK;
}
RtStatus RiGStringCheckStarted(RtGStringState *s) {
  return s->encoding == RI_GSTRING_CURRENT ? RI_ERR_BAD_ARG : RI_OK;
}
RtStatus RiGStringSetEncoding(RtInt32 e) {
  return e == 0 ? RI_OK : RI_ERR_BAD_ARG;
}
RtInt32 RiGStringGetEncoding(void) {
  return smState ? smState->strings.encoding : RI_GSTRING_CURRENT;
}
const RtGStringFunctions *RiGStringCurrent(void) { return &single; }
void *RiGStringConvert(const void *s, RtInt32, RtInt32) { return (void *)s; }
void *RiGStringFromSystem(const char *t) { return (void *)t; }
RtStatus RiGStringFormatV(void *b, RtInt32 size, const void *f, va_list a) {
  return sFormat(b, size, f, a);
}
RtStatus RiGStringFormat(void *b, RtInt32 size, const void *f, ...) {
  va_list a;
  va_start(a, f);
  RtStatus s = sFormat(b, size, f, a);
  va_end(a);
  return s;
}
const void *RiGStringStandard(RtInt32 i) {
  return i >= 0 && i < 7 ? STANDARD[i] : nullptr;
}
void *RiGStringScratchBuffer(RtInt32 n) {
  RtGStringState &s = smState->strings;
  RtGStringBuffer &b = s.scratch[s.scratchNext];
  // The ten buffers are handed out in turn, 9 being followed by 0, so a result holds only until
  // the tenth call after it takes the same buffer again.
  s.scratchNext = (s.scratchNext + 1) % 10;
  // Growing drops the old contents, while a buffer already large enough comes back uncleared.
  if (b.size < n) {
    RiDeallocate(b.data);
    b.data = sAlloc(n);
    b.size = b.data ? n : 0;
  }
  return b.data;
}
void *RiGStringWorkBuffer(RtInt32 i, RtInt32 n) {
  if (i < 0 || i > 11)
    return nullptr;
  RtGStringBuffer &b = smState->strings.work[i];
  if (b.size < n) {
    RiDeallocate(b.data);
    b.data = sAlloc(n);
    // A failed allocation leaves size 0, so the next request for this index tries again.
    b.size = b.data ? n : 0;
  }
  return b.data;
}
RtStatus RiGStringWrite(const void *, RtObjectStream *) {
  return RI_ERR_BAD_ARG;
}
RtStatus RiGStringRead(RtObjectStream *, void **s) {
  *s = nullptr;
  return RI_ERR_BAD_ARG;
}
RtStatus RiGStringElementSet(const void *, RcTagAttributes *, RtNat32) {
  return RI_ERR_BAD_ARG;
}
RtStatus RiGStringElementGet(RtArchiveElement *, RtNat32, void **s) {
  *s = nullptr;
  return RI_ERR_BAD_ARG;
}
char *RiSesmanStringDuplicate(const char *t) { return (char *)sDup(t); }
}
