/*
 * risysjournal.h - the journal of kernel calls: a replayable text script for a
 * command interpreter that calls kernel functions by their registered names.
 *
 * The journal is off by default. It writes while bit 0 of the journal flags
 * (control 0x10006) is set; finished lines go to the journal writer
 * (callback 0x10001, by default: the journal file of control 0x10005, flushed)
 * only while a journal file is set, and are dropped otherwise. Control
 * 0x1000A is the prefix written before every pointer name and address.
 *
 * Script: one line per call, the function's name and its arguments, each
 * token followed by one blank; lines continue after a backslash and a newline
 * before they pass 197 characters; lines beginning with "#" are comments.
 * "ADV" is the one typed-value variable; "Z<n>" (digits reversed) names the
 * result of the n-th new-style call; a pointer is named by the prefix, "P" and
 * the hexadecimal digits of its value, reversed.
 *
 * A journalled call: RiJournalLock / RiJournalLockNewStyle (journal only when
 * it answers 1 and the call was opened), RiJournalFunction, argument writers,
 * RiJournalEnd, the result (RiJournalGenericPtr) in the new style,
 * RiJournalUnlock. No journal function reports an error; with journalling off
 * every writer returns at once.
 */
#ifndef QUARN_RISYSJOURNAL_H
#define QUARN_RISYSJOURNAL_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

/* ---- Call bracket ------------------------------------------------------------ */

/* 1 when the kernel is not running; 0 when journalling is off or a call is
 * already open; otherwise opens an old-style call and answers 1. */
RI_API RtInt32 RiJournalLock(void);
/* As RiJournalLock, opening a new-style call (its result is bound to Z<n>). */
RI_API RtInt32 RiJournalLockNewStyle(void);
/* Closes the open call (also while journalling is off). */
RI_API RtStatus RiJournalUnlock(void);
/* Sets whether the next token begins a call (flag non-zero) or continues an
 * argument list. */
RI_API RtStatus RiJournalBeforeFunction(RtInt32 flag);
/* Writes the head of a call (only at the start of a call). A name beginning
 * with "#" makes a comment line. */
RI_API RtStatus RiJournalFunction(const char *name);
/* Ends the current line and advances the new-style state (call line ended,
 * then result bound). */
RI_API RtStatus RiJournalEnd(void);
/* Writes a line declaring the pointer with the type text (binding it to the
 * result after the call line of a new-style call has ended). */
RI_API RtStatus RiJournalVariableDeclaration(const char *typeText, const void *pointer);
/* Writes the text as a token, as given; a text of 197 characters or more is
 * replaced by a line continuation. */
RI_API RtStatus RiJournalText(const char *text);

/* ---- Remote calls --------------------------------------------------------------- */

/* Switches journalling off (flags 0) while a remote call is served. */
RI_API RtStatus RiRemoteProcedureCallLock(void);
/* Ends one remote call; after the outermost the journal flags are 1. */
RI_API RtStatus RiRemoteProcedureCallUnlock(void);

/* ---- Argument writers -------------------------------------------------------------
 * Each writes one token (or a bracketed list) into the argument list of the
 * open call; outside an argument list they write nothing, except the pointer
 * and address writers and RiJournalText. */

RI_API RtStatus RiJournalInt32(RtInt32 value);
RI_API RtStatus RiJournalInt16(RtInt16 value);
RI_API RtStatus RiJournalNat32(RtNat32 value);
RI_API RtStatus RiJournalBitfield(RtBitfield value);
RI_API RtStatus RiJournalStatus(RtStatus value);
RI_API RtStatus RiJournalEnum(RtEnum value);
RI_API RtStatus RiJournalNat16(RtNat16 value);
RI_API RtStatus RiJournalNat8(RtNat8 value);
RI_API RtStatus RiJournalDouble(RtDouble value);
RI_API RtStatus RiJournalFloat(RtFloat value);
/* "TRUE" for 1, "FALSE" for 0, nothing for other values. */
RI_API RtStatus RiJournalBoolean(RtBoolean value);
/* The text in double quotes with C escapes; null writes "NULL" quoted. */
RI_API RtStatus RiJournalString(const char *text);

/* Pointer name, "NULL" for null. At the start of a call a pointer makes an
 * old-style assignment ("P... = Function ..."); after the call line of a
 * new-style call it is bound to the call's result ("P... =Z1"). */
RI_API RtStatus RiJournalGenericPtr(const void *pointer);
RI_API RtStatus RiJournalShader(const void *shader);
/* "&" joined to the pointer name. */
RI_API RtStatus RiJournalAddressOfGenericPtr(const void *pointer);
/* Prefix, "0x" and the hexadecimal digits in natural order. */
RI_API RtStatus RiJournalAddress(const void *address);
/* The hexadecimal digits of the function's address. */
RI_API RtStatus RiJournalFuncPtr(RtFunc function);
RI_API RtStatus RiJournalIntAddr(const void *address);

/* "[", the numbers, "]"; null writes "NULL" (RiJournalDoubleVector: "NULL"
 * quoted, RiJournalBounds: "[]"). */
RI_API RtStatus RiJournalPoint(const RtFloat *point);
RI_API RtStatus RiJournalVector(const RtFloat *vector);
RI_API RtStatus RiJournalColour(const RtFloat *colour);
RI_API RtStatus RiJournalDoublePoint(const RtDouble *point);
RI_API RtStatus RiJournalDoubleVector(const RtDouble *vector);
RI_API RtStatus RiJournalHPoint(const RtFloat *point);
RI_API RtStatus RiJournalDoubleHPoint(const RtDouble *point);
RI_API RtStatus RiJournalBounds(const RtFloat *bounds);
/* The sixteen numbers row by row. */
RI_API RtStatus RiJournalMatrix(const RtMatrix matrix);

/* "[", count values, "]"; null values write "[]". */
RI_API RtStatus RiJournalInt32Array(RtNat32 count, const RtInt32 *values);
RI_API RtStatus RiJournalInt16Array(RtNat32 count, const RtInt16 *values);
RI_API RtStatus RiJournalNat32Array(RtNat32 count, const RtNat32 *values);
RI_API RtStatus RiJournalNat16Array(RtNat32 count, const RtNat16 *values);
RI_API RtStatus RiJournalNat8Array(RtNat32 count, const RtNat8 *values);
RI_API RtStatus RiJournalBitfieldArray(RtNat32 count, const RtBitfield *values);
RI_API RtStatus RiJournalFloatArray(RtNat32 count, const RtFloat *values);
RI_API RtStatus RiJournalDoubleArray(RtNat32 count, const RtDouble *values);
RI_API RtStatus RiJournalGenericPtrArray(RtNat32 count, void *const *pointers);

/* Output arguments: nothing is written. */
RI_API RtStatus RiJournalInt32Ptr(const void *output);
RI_API RtStatus RiJournalNat32Ptr(const void *output);
RI_API RtStatus RiJournalNat16Ptr(const void *output);
RI_API RtStatus RiJournalNat8Ptr(const void *output);
RI_API RtStatus RiJournalInt16Ptr(const void *output);
RI_API RtStatus RiJournalEnumPtr(const void *output);
RI_API RtStatus RiJournalBitfieldPtr(const void *output);
RI_API RtStatus RiJournalBooleanPtr(const void *output);
RI_API RtStatus RiJournalFloatPtr(const void *output);
RI_API RtStatus RiJournalDoublePtr(const void *output);
RI_API RtStatus RiJournalDoubleArrayPtr(const void *output);
RI_API RtStatus RiJournalMatrixPtr(const void *output);
RI_API RtStatus RiJournalStringPtr(const void *output);

/* A typed value: a statement line "RiDataSet<Type> ADV <value>" is written
 * before the call line, which gets "ADV" in the value's place. Null writes
 * "NULL". */
RI_API RtStatus RiJournalDataPtr(const RtData *value);
/* A typed value the call fills: "ADV", the call line ends, and for pointer
 * values a line "P... = RiDataGetGenericPtr ADV" (RiDataGetFunc for RtFunc)
 * follows; other types get a warning comment. */
RI_API RtStatus RiJournalDataPtrForOutput(const RtData *value);
/* A geometry property value (an RtData whose value word is the address of the
 * value bytes): the value is declared and filled in statement lines written
 * before the call line, using the geometry module's property enquiry when it
 * is present, and "ADV" takes its place in the call line. */
RI_API RtStatus RiJournalPropertyData(RtNat16 propertyId, const RtData *value);
/* The values of count vertices of one vertex property, without brackets;
 * values is the property's array (pointers for ids 1026 and 1029, four
 * doubles a vertex for 1027, three for 1028, 1030 and 1033, two for 1031,
 * 1032 and 1034, none for 1036, three for any other id). */
RI_API RtStatus RiJournalPropValues(RtNat32 count, RtNat32 propertyId, const void *values);
/* For each of n properties "[", its values as above, "]"; answers 0. */
RI_API RtStatus RiJournalPropValuesArray(RtNat32 n, RtNat32 count, const RtNat32 *propertyIds,
                                         const void *const *values);

RI_EXTERN_C_END

#endif
