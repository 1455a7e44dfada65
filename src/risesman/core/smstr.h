// The string interface: one table of string operations per encoding
// (single-byte 0, wide 1, multi-byte 2, UTF-8 3), the current one used by
// every text that crosses the session manager, with conversions, rotating
// scratch and conversion buffers, work buffers and the standard strings.
#ifndef QUARN_SMSTR_H
#define QUARN_SMSTR_H

#include <stdarg.h>
#include <stddef.h>

#include "quarn/risesman.h"

// The session manager's own functions are visible to the tests.
#pragma GCC visibility push(default)

struct RtObjectStream;
struct RcTagAttributes;
struct RtArchiveElement;

#define RI_GSTRING_SINGLE 0
#define RI_GSTRING_WIDE 1
#define RI_GSTRING_MULTI 2
#define RI_GSTRING_UTF8 3
#define RI_GSTRING_CURRENT 4 // in conversions; as the current encoding: not started

// The 22 slots of an encoding's table, in order. Characters are bytes
// (single-byte), 16-bit units (wide), the runtime's multi-byte characters
// (multi-byte) and sequences counted by their non-continuation bytes (UTF-8).
// A buffer of n characters holds n x bytes per character bytes (slot 21, or
// slot 19 when that is 0).
struct RtGStringFunctions {
    void *(*allocate)(RtInt32 characters);                         // 0: zeroed; null below 0
    RtStatus (*free)(void *string);                                // 1
    void *(*duplicate)(const void *string);                        // 2
    RtStatus (*copy)(void *destination, const void *source);       // 3
    RtStatus (*copyN)(void *destination, const void *source, RtInt32 n); // 4
    RtStatus (*append)(void *destination, const void *source);     // 5
    RtInt32 (*isEmpty)(const void *string);                        // 6
    RtInt32 (*length)(const void *string, RtInt32 *bytes);         // 7
    RtInt32 (*compare)(const void *a, const void *b, RtInt32 n);   // 8
    RtInt32 (*equal)(const void *a, const void *b);                // 9
    RtInt32 (*find)(const void *string, RtInt32 character, void **position); // 10
    void *(*literal)(const char *text);                            // 11
    void *(*convert)(const void *string, RtInt32 target);          // 12
    RtStatus (*put)(void *position, RtInt32 character);            // 13
    void *(*putBefore)(void *position, RtInt32 character);         // 14
    RtInt32 (*get)(const void *position);                          // 15
    void *(*move)(const void *position, RtInt32 n);                // 16
    void *(*cells)(const void *position, RtInt32 n);               // 17
    // Formats into a buffer of `size` characters (terminator included);
    // 0x20000012 when formatting fails or the text had to be cut (the buffer
    // then holds the part that fitted, terminated).
    RtStatus (*format)(void *buffer, RtInt32 size, const void *format, va_list arguments); // 18
    RtInt32 (*maxLength)(void);                                    // 19
    RtInt32 (*encoding)(void);                                     // 20
    RtInt32 (*bytesPerChar)(void);                                 // 21
};

struct RtGStringBuffer {
    void *data;
    RtInt32 size; // in characters (scratch, work) or bytes (conversion)
    size_t bytes; // bytes allocated
};

struct RtGStringState {
    const RtGStringFunctions *current;
    RtInt32 encoding; // RI_GSTRING_CURRENT (4) until started
    const RtGStringFunctions *tables[4];
    const char *standardSource[7];
    void *standard[7]; // converted copies of the standard strings, made on demand
    RtGStringBuffer scratch[10];
    RtInt32 scratchNext;
    RtGStringBuffer work[12];
    RtGStringBuffer conversion[10];
    RtInt32 conversionNext;
};

extern "C" {
const RtGStringFunctions *RiGStringTable(RtInt32 encoding); // null outside 0 to 3
// The area steps: initialise refuses (0x20000012) unless the interface is not
// started; terminate and the check refuse when it is not started.
RtStatus RiGStringInitialise(RtGStringState *state);
RtStatus RiGStringTerminate(RtGStringState *state);
RtStatus RiGStringCheckStarted(RtGStringState *state);
// 0x20000012 for a value outside 0 to 4 or while not started; 4 and the
// current value change nothing. Scratch buffers are dropped, work buffers
// remade at their size, standard strings remade (0x20000006 when one fails).
RtStatus RiGStringSetEncoding(RtInt32 encoding);
RtInt32 RiGStringGetEncoding(void);
// The current table; the single-byte table while the interface is not started.
const RtGStringFunctions *RiGStringCurrent(void);
// 4 stands for the current encoding. The result is the string itself for the
// same encoding, else a conversion buffer (the interface's, overwritten ten
// conversions later); null for a null string, a broken character or a
// character the target cannot hold.
void *RiGStringConvert(const void *string, RtInt32 from, RtInt32 to);
// A multi-byte text of the system in the current encoding, in a conversion buffer.
void *RiGStringFromSystem(const char *text);
// Slot 18 of the current table.
RtStatus RiGStringFormat(void *buffer, RtInt32 size, const void *format, ...);
RtStatus RiGStringFormatV(void *buffer, RtInt32 size, const void *format, va_list arguments);
// Standard string 0 to 6 in the current encoding (the interface's, made once
// per encoding); null for another index: 0 the directory separator of paths
// the system makes ("/"), 1 the entity path separator "/", 2 a double quote,
// 3 "'", 4 "/", 5 the name-id marker (code 1), 6 "<Null>".
const void *RiGStringStandard(RtInt32 index);
// The next of ten rotating buffers, at least that many characters of the
// current encoding; null while not started or when memory fails.
void *RiGStringScratchBuffer(RtInt32 characters);
// Work buffer 0 to 11, at least that many characters (contents are not kept
// when it grows); null for another index, while not started or when memory fails.
void *RiGStringWorkBuffer(RtInt32 index, RtInt32 characters);
// Object streams: the UTF-8 form as a string data object (type 6). A read
// string belongs to the caller (slot 1); a null stored string reads as null.
RtStatus RiGStringWrite(const void *string, RtObjectStream *stream);
RtStatus RiGStringRead(RtObjectStream *stream, void **string);
// Archive elements: the UTF-8 form as an RtString attribute. Set does nothing
// for a null string; get gives the caller a new string, or null and 0 when
// the attribute is absent or null.
RtStatus RiGStringElementSet(const void *string, RcTagAttributes *attributes, RtNat32 attribute);
RtStatus RiGStringElementGet(RtArchiveElement *element, RtNat32 attribute, void **string);
// A kernel-allocated copy of a C string (RiDeallocate); null for null or when memory fails.
char *RiSesmanStringDuplicate(const char *text);
// Re-makes an owned text of encoding `from` in the current encoding (the
// old text is freed; null when it cannot be converted or copied).
void RiGStringRecode(void **text, RtInt32 from);
// Run when the current encoding has changed: every area carries the texts
// it keeps over to the new encoding (defined by the module).
void smTextsRecode(RtInt32 from);
}

#pragma GCC visibility pop

#endif
