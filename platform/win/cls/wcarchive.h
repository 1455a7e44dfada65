// The class framework's archive: values and objects stored into, or loaded
// from, a byte stream (a stream on a global block, WnStream) through a
// buffer.
//
// Integers and floating-point values take their size in little-endian
// order. A string is its byte count followed by its UTF-8 bytes; the count
// is one byte below 0xFF, else 0xFF and a 16-bit count below 0xFFFE, else
// 0xFF, 0xFFFF and a 32-bit count below 0xFFFFFFFF, else those and a 64-bit
// count. A count (WriteCount) is a 16-bit word below 0xFFFF, else 0xFFFF and
// a 32-bit word.
//
// Objects (WriteObject/ReadObject) of serialisable classes (schema below
// 0xFFFF, WC_DECLARE_SERIAL/WC_IMPLEMENT_SERIAL) are written with a 16-bit
// tag: 0 for null; 0xFFFF for the first object of a class, followed by the
// class's schema (16 bits), the length of its name (16 bits) and the name;
// 0x8000 | index for a later object of a class already named; the index of
// an object already written for a repeated object, which is then not
// written again. Indices count classes and objects together from 1 in the
// order they appear; an index of 0x7FFF or more is written as the tag
// 0x7FFF followed by a 32-bit word (0x80000000 | index for a class). Then
// the object's Serialize writes its data.
//
// Loading never throws: the first problem (end of data, a count or length
// beyond its bound, an unknown or unexpected class, a schema that differs,
// an index that names nothing, a stream that fails) sets the archive's
// status and its diagnostic, and every later read answers zeros. A loaded
// object whose data went wrong is deleted and ReadObject answers null.
#ifndef QUARN_PLATFORM_WIN_CLS_WCARCHIVE_H
#define QUARN_PLATFORM_WIN_CLS_WCARCHIVE_H

#include <stdint.h>

#include "quarnwin.h"
#include "wcobject.h"
#include "wcstring.h"

class WC_API WcArchive {
public:
    enum Mode { store = 0, load = 1 };
    enum Status {
        ok = 0,
        endOfFile,       // the data ended inside a value
        badFormat,       // a tag or count that is not allowed there
        tooLarge,        // a length or count beyond its bound
        badClass,        // a class unknown, not serialisable or not the one expected
        badSchema,       // a class's schema differs from the one loaded
        badIndex,        // a reference to nothing read before
        streamFailed,    // the stream refused a read or write
        wrongMode,       // a store on a loading archive or the other way round
    };
    // Strings load up to this many bytes.
    static constexpr uint64_t kMaxStringLength = 64u << 20;
    // At most this many classes and objects per archive.
    static constexpr uint32_t kMaxMapCount = 1u << 24;

    // The stream is referenced while the archive lives; bufferSize is kept
    // within 16 .. 1 MiB.
    WcArchive(WnStream stream, Mode mode, int bufferSize = 4096);
    ~WcArchive();   // flushes a storing archive
    WcArchive(const WcArchive &) = delete;
    WcArchive &operator=(const WcArchive &) = delete;

    bool IsStoring() const { return m_mode == store; }
    bool IsLoading() const { return m_mode == load; }
    Status GetStatus() const { return m_status; }
    bool IsOk() const { return m_status == ok; }
    // What went wrong, "" while all is well.
    const char *GetErrorText() const { return m_error.GetString(); }
    // Marks the archive failed (a Serialize that finds bad data); the first
    // failure stays.
    void Fail(Status status, const char *text);
    WnStream GetStream() const { return m_stream; }
    // Writes what is buffered (storing); Close flushes and ends the archive.
    bool Flush();
    void Close();
    // The schema of the class whose object is being loaded.
    unsigned GetObjectSchema() const { return m_schema; }

    // Raw bytes; Read answers how many it read (fewer at the end of the
    // data, which is not a failure).
    void Write(const void *bytes, uint32_t count);
    uint32_t Read(void *bytes, uint32_t count);

    WcArchive &operator<<(int8_t v) { return Put(&v, 1); }
    WcArchive &operator<<(uint8_t v) { return Put(&v, 1); }
    WcArchive &operator<<(int16_t v) { return PutLe((uint64_t)(uint16_t)v, 2); }
    WcArchive &operator<<(uint16_t v) { return PutLe(v, 2); }
    WcArchive &operator<<(int32_t v) { return PutLe((uint64_t)(uint32_t)v, 4); }
    WcArchive &operator<<(uint32_t v) { return PutLe(v, 4); }
    WcArchive &operator<<(int64_t v) { return PutLe((uint64_t)v, 8); }
    WcArchive &operator<<(uint64_t v) { return PutLe(v, 8); }
    WcArchive &operator<<(float v);
    WcArchive &operator<<(double v);
    WcArchive &operator<<(const WcString &s) { WriteString(s.GetString()); return *this; }

    WcArchive &operator>>(int8_t &v) { v = (int8_t)GetLe(1); return *this; }
    WcArchive &operator>>(uint8_t &v) { v = (uint8_t)GetLe(1); return *this; }
    WcArchive &operator>>(int16_t &v) { v = (int16_t)GetLe(2); return *this; }
    WcArchive &operator>>(uint16_t &v) { v = (uint16_t)GetLe(2); return *this; }
    WcArchive &operator>>(int32_t &v) { v = (int32_t)GetLe(4); return *this; }
    WcArchive &operator>>(uint32_t &v) { v = (uint32_t)GetLe(4); return *this; }
    WcArchive &operator>>(int64_t &v) { v = (int64_t)GetLe(8); return *this; }
    WcArchive &operator>>(uint64_t &v) { v = GetLe(8); return *this; }
    WcArchive &operator>>(float &v);
    WcArchive &operator>>(double &v);
    WcArchive &operator>>(WcString &s) { ReadString(s); return *this; }

    void WriteString(const char *text);   // null: empty
    // false (the string empty) when the archive failed.
    bool ReadString(WcString &text);
    void WriteCount(uint64_t count);
    // A count of at most max; beyond it the archive fails (tooLarge) and
    // the answer is 0.
    uint64_t ReadCount(uint64_t max);

    void WriteObject(const WcObject *object);
    // An object of expected (or a class derived from it; null: any
    // serialisable class), or a repeated one; null for a null object and
    // on failure (see GetStatus).
    WcObject *ReadObject(const WcRuntimeClass *expected);

private:
    WcArchive &Put(const void *bytes, uint32_t count);
    WcArchive &PutLe(uint64_t v, int size);
    uint64_t GetLe(int size);
    // Reads exactly count bytes or fails (endOfFile).
    bool Take(void *bytes, uint32_t count);
    bool Fill();
    void WriteTag(uint32_t index, bool isClass);

    struct Maps;
    WnStream m_stream;
    Mode m_mode;
    Status m_status = ok;
    WcString m_error;
    uint8_t *m_buffer;
    uint32_t m_bufferSize;
    uint32_t m_bufferUsed = 0;   // storing: bytes waiting; loading: bytes held
    uint32_t m_bufferPos = 0;    // loading: next byte
    bool m_closed = false;
    unsigned m_schema = 0xFFFF;
    Maps *m_maps;
};

// A serialisable class: creatable by class, with a schema below 0xFFFF.
#define WC_DECLARE_SERIAL(theClass) WC_DECLARE_DYNCREATE(theClass)

#define WC_IMPLEMENT_SERIAL(theClass, baseClass, schema) \
    static_assert((schema) < 0xFFFFu, "a serialisable class's schema is below 0xFFFF"); \
    WcObject *theClass::CreateObject() { return new (std::nothrow) theClass; } \
    WC_IMPLEMENT_RUNTIMECLASS(theClass, baseClass, (schema), &theClass::CreateObject)

#endif
