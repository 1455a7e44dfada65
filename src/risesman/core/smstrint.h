// Pieces shared by the sources of the string interface: the character codecs
// of the four encodings, the conversion of whole strings, the formatters of
// slot 18 and the interface's own buffers.
#ifndef QUARN_SMSTRINT_H
#define QUARN_SMSTRINT_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "risesman/core/smstr.h"

namespace smstr {

// ---- Character codecs -------------------------------------------------------
// Decoders answer the number of units taken (> 0) with the code point, 0 at
// the terminator and -1 for a broken character.

// UTF-8 by the six-row table: up to six bytes and 31-bit code points; an
// over-long sequence or a missing continuation byte is broken.
int utf8Decode(const unsigned char *p, uint32_t *codePoint);
// 1 to 6 bytes; -1 above 31 bits.
int utf8Encode(uint32_t codePoint, unsigned char *out);
// The runtime's multi-byte characters of the current locale. In a locale
// whose characters are single bytes, a byte the runtime refuses stands for
// the code point of its value, and code points up to 0xFF are written as that
// byte: the C locale maps all 256 bytes.
int mbDecode(const char *p, uint32_t *codePoint, mbstate_t *state);
// out holds MB_LEN_MAX bytes; -1 when the locale cannot write the character.
int mbEncode(uint32_t codePoint, char *out, mbstate_t *state);
// UTF-16: a surrogate pair is one code point (2 units); a lone surrogate
// stands for itself. Never broken.
int wideDecode(const char16_t *p, uint32_t *codePoint);
// 1 or 2 units; -1 above U+10FFFF.
int wideEncode(uint32_t codePoint, char16_t *out);

// The runtime's current maximum character length (at least 1).
size_t maxCharBytes();
// Bytes per character of an encoding for buffer sizes (slot 21, or slot 19).
size_t bytesPerChar(RtInt32 encoding);
// The current encoding; single-byte while the interface is not started.
RtInt32 currentEncoding();

// ---- Conversions ------------------------------------------------------------
// Converts a string between encodings 0 to 3 (4: the current one) into the
// next conversion buffer, or the next scratch buffer when `scratch` is set.
// The string itself for the same encoding; null for a null string, a broken
// character, a character the target cannot hold or when memory fails.
void *convertInto(const void *string, RtInt32 from, RtInt32 to, bool scratch);

// ---- Buffers of the interface (null while not started or when memory fails)
// The next rotating conversion buffer, grown to at least `bytes`.
void *conversionBuffer(size_t bytes);
// The next scratch buffer, holding at least `bytes` bytes.
void *scratchBytes(size_t bytes);

// ---- Slot 18 ------------------------------------------------------------------
RtStatus formatSingle(void *buffer, RtInt32 size, const void *format, va_list arguments);
RtStatus formatWide(void *buffer, RtInt32 size, const void *format, va_list arguments);
RtStatus formatMulti(void *buffer, RtInt32 size, const void *format, va_list arguments);
RtStatus formatUtf8(void *buffer, RtInt32 size, const void *format, va_list arguments);

} // namespace smstr

#endif
