// The string interface: one table of string operations per encoding
// (single-byte 0, wide 1, multi-byte 2, UTF-8 3), the current one used by
// every text that crosses the session manager, with conversions, rotating
// scratch and conversion buffers, work buffers and the standard strings.
#ifndef QUARN_SMSTR_H
#define QUARN_SMSTR_H

#include <stdarg.h>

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

// The 22 slots of an encoding's table, in order.
struct RtGStringFunctions {
    void *(*allocate)(RtInt32 characters);                         // 0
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
    // Formats into a buffer of `size` characters (terminator included).
    RtStatus (*format)(void *buffer, RtInt32 size, const void *format, va_list arguments); // 18
    RtInt32 (*maxLength)(void);                                    // 19
    RtInt32 (*encoding)(void);                                     // 20
    RtInt32 (*bytesPerChar)(void);                                 // 21
};

struct RtGStringBuffer {
    void *data;
    RtInt32 size; // in characters (scratch, work) or bytes (conversion)
};

struct RtGStringState {
    const RtGStringFunctions *current;
    RtInt32 encoding; // RI_GSTRING_CURRENT (4) until started
    void *standard[7]; // converted copies of the standard strings, made on demand
    RtGStringBuffer scratch[10];
    RtInt32 scratchNext;
    RtGStringBuffer work[12];
    RtGStringBuffer conversion[10];
    RtInt32 conversionNext;
};

extern "C" {
const RtGStringFunctions *RiGStringTable(RtInt32 encoding); // null above 3
RtStatus RiGStringInitialise(RtGStringState *state);
RtStatus RiGStringTerminate(RtGStringState *state);
RtStatus RiGStringCheckStarted(RtGStringState *state);
RtStatus RiGStringSetEncoding(RtInt32 encoding);
RtInt32 RiGStringGetEncoding(void);
// The current table; the single-byte table while the interface is not started.
const RtGStringFunctions *RiGStringCurrent(void);
void *RiGStringConvert(const void *string, RtInt32 from, RtInt32 to);
void *RiGStringFromSystem(const char *text);
RtStatus RiGStringFormat(void *buffer, RtInt32 size, const void *format, ...);
RtStatus RiGStringFormatV(void *buffer, RtInt32 size, const void *format, va_list arguments);
const void *RiGStringStandard(RtInt32 index);
void *RiGStringScratchBuffer(RtInt32 characters);
void *RiGStringWorkBuffer(RtInt32 index, RtInt32 characters);
RtStatus RiGStringWrite(const void *string, RtObjectStream *stream);
RtStatus RiGStringRead(RtObjectStream *stream, void **string);
RtStatus RiGStringElementSet(const void *string, RcTagAttributes *attributes, RtNat32 attribute);
RtStatus RiGStringElementGet(RtArchiveElement *element, RtNat32 attribute, void **string);
char *RiSesmanStringDuplicate(const char *text);
}

#pragma GCC visibility pop

#endif
