// smaint.h - the archive module's internal interface: buffers and the binary
// value encoding, elements and the tag manager, attribute tables, data
// sources, the pager, element handlers (object reader and writer, binary
// writer and reader) and the module record.
//
// The text form builds its reader and writer on RcReader / RcWriter and is
// created through smaNewTextReader / smaNewTextWriter (text.cpp);
// further built-in tags plug in through the factories of smaBuiltinTags.
#ifndef QUARN_SMAINT_H
#define QUARN_SMAINT_H

// The test programs and the fuzz target drive these internals directly.
#pragma GCC visibility push(default)

#include <cstddef>
#include <cstdint>

#include "quarn/rimemman.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "quarn/risyshash.h"
#include "quarn/risysref.h"
#include "quarn/risystem.h"

// ---- Diagnostics of module 150 ------------------------------------------------------------
enum : RtInt32 {
    SMA_DIAG_NO_PARSER = 1338,   // no XML parser hooks set
    SMA_DIAG_UNKNOWN_KEPT = 1341, // unknown children could not be kept (string: tag name)
    SMA_DIAG_BAD_DATA = 1361,    // corrupt binary data (string: what)
    SMA_DIAG_UNKNOWN_WRITTEN = 1362, // kept unknown elements written back (string: tag name)
    SMA_DIAG_BAD_FILE = 1363,    // bound exceeded in a file (string: field, nat32: value)
};

// Largest text or array payload a single value may hold when read (bytes).
constexpr RtNat32 SMA_MAX_VALUE_BYTES = 256u << 20;
// Largest pager header and tag section accepted from a file.
constexpr RtNat32 SMA_MAX_HEADER_BYTES = 4096;
constexpr RtNat32 SMA_MAX_TAG_SECTION_BYTES = 16u << 20;
constexpr RtNat32 SMA_STATUS_END = 0x20000000u;
// Deepest element nesting a reader accepts (kept unknown elements are
// released recursively, so the depth must stay far from the stack's limit).
constexpr RtNat32 SMA_MAX_DEPTH = 4096;

RtStatus smaBadData(const char *what);
RtStatus smaBadField(const char *field, RtNat32 value);

// ---- Root of the archive's objects: allocated from the kernel's memory ---------------------
struct RcSMObject {
    virtual ~RcSMObject() {}
    static void *operator new(std::size_t size) noexcept { return RiAllocate(size); }
    static void operator delete(void *p) noexcept { RiDeallocate(p); }
};

// ---- Buffers -----------------------------------------------------------------------------
struct RcReadBuffer {
    virtual ~RcReadBuffer() {}
    // Copies the next count bytes into destination (skips them when null).
    virtual RtStatus Read(void *destination, RtNat32 count) = 0;
    virtual RtInt32 AtEnd() = 0;
    virtual RtNat32 Position() = 0;
};
struct RcWriteBuffer {
    virtual ~RcWriteBuffer() {}
    virtual RtStatus Write(const void *bytes, RtNat32 count) = 0;
};

struct RcGrowBuffer : RcReadBuffer, RcWriteBuffer, RcSMObject {
    RtNat8 *data = nullptr;
    RtNat32 size = 0;
    RtNat32 capacity = 0;
    RtNat32 readOffset = 0;
    RtNat32 initialSize;
    RtNat32 headroom;
    RcGrowBuffer(RtNat32 initial, RtNat32 head)
        : initialSize(initial ? initial : 4096), headroom(head ? head : 2048) {}
    ~RcGrowBuffer() override { FreeData(); }
    RtStatus Read(void *destination, RtNat32 count) override;
    RtInt32 AtEnd() override { return readOffset >= size; }
    RtNat32 Position() override { return readOffset; }
    RtNat32 GetData(void **out) {
        if (out) *out = data;
        return size;
    }
    RtStatus Write(const void *bytes, RtNat32 count) override;
    RtStatus Lend(void *bytes, RtNat32 count);
    RtStatus Forget();
    void FreeData();
    RtNat32 Remaining() const { return readOffset < size ? size - readOffset : 0; }
    // Moves the read offset (not beyond size); answers the new offset.
    RtNat32 SetPosition(RtNat32 offset) {
        readOffset = offset > size ? size : offset;
        return readOffset;
    }
};

// Big-endian number helpers over the buffers.
RtStatus smaPutN32(RcWriteBuffer *b, RtNat32 v);
RtStatus smaPutN8(RcWriteBuffer *b, RtNat8 v);
RtStatus smaGetN32(RcReadBuffer *b, RtNat32 *v);
RtStatus smaGetN8(RcReadBuffer *b, RtNat8 *v);
void smaStoreN32(RtNat8 *out, RtNat32 v);
RtNat32 smaLoadN32(const RtNat8 *in);

// Typed values (the binary value encoding).
RtStatus smaWriteValue(RcWriteBuffer *b, const RtData *value);
// Reads a value of value->type into value (skip 0) or skips it (skip 1).
RtStatus smaReadValue(RcReadBuffer *b, RtData *value, RtInt32 skip);
// Frees the text or array data a value owns (and each text of a text array).
void smaFreeValueData(RtData *value);
// Duplicates the text or array data of a value in place (for owned copies).
RtStatus smaCopyValueData(RtData *value);
char *smaStringCopy(const char *text); // an empty or null text gives null

// ---- Elements ----------------------------------------------------------------------------
struct RcElement : RcSMObject {
    RtNat32 id;
    char *name = nullptr;
    RcElement(RtNat32 i, const char *n);
    ~RcElement() override;
    virtual RtInt32 MatchesName(const char *text);
};

struct RcElementHashTable {
    RtHashTable *table = nullptr;
    RtNat32 count = 0;
    explicit RcElementHashTable(RtNat32 buckets) { table = RiHashTableCreate(buckets); }
    virtual ~RcElementHashTable() { DestroyAll(); }
    virtual RtInt32 Unused() { return -1; }
    RtStatus Insert(RcElement *e);
    RcElement *Find(RtNat32 id) const {
        return table ? (RcElement *)RiHashTableExtractRecord(table, id) : nullptr;
    }
    void Remove(RcElement *e);
    RcElement *First();
    RcElement *Next();
    void DestroyAll();
};

struct RcTagArg : RcElement {
    RtType valueType;
    RtNat32 unknown;
    RcTagArg(RtNat32 number, const char *n, RtType type, RtNat32 unk = 0)
        : RcElement(number & 0xFFu, n), valueType(type), unknown(unk) {}
};

struct RcWriter;
struct RcTagIntBase : RcElement, RcElementHashTable {
    RtNat32 unknownMarker = 0;
    RtVersion version;
    RcTagIntBase(RtNat32 tag, const char *n, RtVersion v)
        : RcElement(tag & 0xFFFFFFu, n), RcElementHashTable(11), version(v) {}
    virtual RtStatus Begin(RtArchiveElement *element);
    virtual RtStatus End(RtArchiveElement *element, RtStatus children) { return 0; }
    virtual RtStatus Write(RcElementHandler *writer, void *value, RcTagAttributes *table) { return 2; }
    virtual void ReleaseValue(RtArchiveValue *record);
    virtual void *GetObject(RtArchiveValue *record) { return record ? record->value : nullptr; }
    // 1 when GetObject hands out a reference of its own (the interpreter
    // counts references): the record of a reference then keeps it and
    // releases it through ReleaseValue. 0: a reference borrows the object.
    virtual RtInt32 GetObjectAddsReference() { return 0; }
    virtual RtStatus UnknownElements(RtArchiveValue *record, RtInt32 set, RcUnknownElement **slot) { return 0x100; }
    virtual RtStatus UserHook(void *, void *, void *) { return 0; }
    virtual RtInt32 IsUserType() { return 0; }
    // Argument table.
    RtStatus AddArg(RtNat32 number, const char *n, RtType type, RtNat32 unk = 0);
    RcTagArg *Arg(RtNat32 number) const { return (RcTagArg *)Find(number & 0xFFu); }
    RtInt32 HasContent() const { return Arg(0) != nullptr; }
    RtInt32 HasUnknownArg();
    // Writes one value as an element (type word: tag id, optionally | 0x1000000).
    static RtStatus WriteElement(RcTagIntBase *tag, RtNat32 typeWord, RcElementHandler *writer, void *value,
                                 RtNat32 group, RtNat32 extra);
};

struct RcTagIntRoot : RcTagIntBase {
    RcTagIntRoot() : RcTagIntBase(RI_SMA_TAG_ROOT, "SMARoot", 0) {}
    RtStatus Begin(RtArchiveElement *) override { return 0; }
    RtStatus End(RtArchiveElement *element, RtStatus children) override;
    RtStatus Write(RcElementHandler *, void *, RcTagAttributes *) override { return RI_ERR_BAD_ARG; }
    void ReleaseValue(RtArchiveValue *record) override;
};

struct RcTagIntUnknown : RcTagIntBase {
    RcTagIntUnknown(RtNat32 tag, const char *n, RtVersion v) : RcTagIntBase(tag, n, v) { unknownMarker = 1; }
    RtStatus Begin(RtArchiveElement *) override { return RI_ERR_BAD_ARG; }
    RtStatus End(RtArchiveElement *, RtStatus) override { return RI_ERR_BAD_ARG; }
    RtStatus Write(RcElementHandler *writer, void *value, RcTagAttributes *table) override;
    void ReleaseValue(RtArchiveValue *record) override;
    void *GetObject(RtArchiveValue *record) override;
    RtInt32 GetObjectAddsReference() override { return 1; }
};

struct RcTagIntUser : RcTagIntBase {
    RtSMACreateFunc create;
    RtSMAReadFunc read;
    RtSMAWriteFunc write;
    RtSMAReleaseFunc release;
    RtSMAGetObjectFunc getObject;
    RtSMAUnknownFunc unknownElements;
    RtSMAUserHookFunc userHook;
    RcTagIntUser(RtNat32 tag, const char *n, RtVersion v) : RcTagIntBase(tag, n, v) {}
    RtStatus Begin(RtArchiveElement *element) override { return create ? create(element) : 0; }
    RtStatus End(RtArchiveElement *element, RtStatus children) override {
        return read ? read(element, children) : 0;
    }
    RtStatus Write(RcElementHandler *writer, void *value, RcTagAttributes *table) override {
        return write ? write(writer, value, table) : 2;
    }
    void ReleaseValue(RtArchiveValue *record) override;
    void *GetObject(RtArchiveValue *record) override {
        return getObject ? getObject(record) : RcTagIntBase::GetObject(record);
    }
    // A type's own get-object function is how it counts references: it hands
    // each reference one of its own, given back through its release function.
    RtInt32 GetObjectAddsReference() override { return getObject ? 1 : 0; }
    RtStatus UnknownElements(RtArchiveValue *record, RtInt32 set, RcUnknownElement **slot) override {
        return unknownElements ? unknownElements(record, set, slot) : 0x100;
    }
    RtStatus UserHook(void *a, void *b, void *c) override { return userHook ? userHook(a, b, c) : 0x20000000u; }
    RtInt32 IsUserType() override { return 1; }
};

struct RcTagManager : RcElementHashTable, RcSMObject {
    RcTagManager() : RcElementHashTable(101) {}
    static RcTagManager *Instance();
    static void Release();
    RcTagIntBase *FindTag(RtNat32 id) const { return (RcTagIntBase *)Find(id & 0xFFFFFFu); }
};
RcTagIntBase *smaFindTag(RtNat32 id); // null without a tag manager

// A factory of a built-in tag interpreter; answers null while the tag is not built.
typedef RcTagIntBase *(*SmaTagFactory)(void);
struct SmaBuiltinTag {
    RtNat32 id;
    SmaTagFactory factory;
};
// Built-in tags other than the root, by the file that builds them: each answers a
// fully constructed interpreter with its arguments, or null for an id it does not
// build (the tag manager then leaves the tag out).
extern "C" {
RcTagIntBase *smaNewTagEmbeddedROB(void); // embedded.cpp
RcTagIntBase *smaNewTagNull(void);        // embedded.cpp
RcTagIntBase *smaNewValueTag(RtNat32 id); // valuetags.cpp: value tags 1..17, 32, 33, 112..121
RcTagIntBase *smaNewImageTag(RtNat32 id); // imagetags.cpp: 18, 19
RcTagIntBase *smaNewShaderTag(RtNat32 id); // shadertags.cpp: 64, 65, 67..70
RcTagIntBase *smaNewViewTag(RtNat32 id); // the views module (riview): 96, 97
}

// ---- Root and unknown element values --------------------------------------------------------
struct RcRootElement : RcSMObject {
    RtGenericReference *list = nullptr; // named by its newest node; first = oldest
    RtGenericReference *cursor = nullptr;
    RtNat8 done = 0;
    RtNat32 built = 0; // number of values it was built with
    ~RcRootElement() override;
    RtArchiveValue *TakeNext();
    RtArchiveValue *Current();
    RtNat32 Count();
};

struct RcUnknownElement : RcSMObject {
    RtInt32 tag = -1;
    RcTagAttributes *attributes = nullptr;
    RtNat32 references = 1;
    RtArchiveValue **children = nullptr;
    RtNat32 childCount = 0;
    ~RcUnknownElement() override;
    RtStatus AddChild(RtArchiveValue *value);
    void AddReference() { ++references; }
    void ReleaseReference() {
        if (--references == 0) delete this;
    }
};

// Releases a value record's value through its interpreter (record kept).
void smaReleaseValueRecord(RtArchiveValue *record);
/* Where a read bound an object to a shared number: the source, its table's
 * generation then (a source gets a new one whenever its table is reset) and
 * the number. Kept by a module whose objects can go before the source does
 * (freed with another object), so that they stop resolving when they go. */
struct SmaBinding {
    RcDataSource *source;
    RtNat32 generation;
    RtNat32 number;
};
/* The binding of the element's own value (set through the element's object);
 * a number of 0 when the value is bound to none. */
SmaBinding smaElementBinding(RtArchiveElement *element);
/* The binding of one of the element's child values (0 when it has no shared
 * number). */
SmaBinding smaValueBinding(RtArchiveElement *element, const RtArchiveValue *value);
/* Forgets the binding if its source still exists with the same table and
 * the number still names the object; nothing otherwise. */
void smaBindingForget(const SmaBinding &binding, const void *object);
/* How many references of the source's reads resolved the binding's number to
 * its object (0 for no number; 0xFFFF at most, and when the source is gone or
 * its table was reset, nothing being known then of who holds the object). */
RtNat32 smaBindingReferences(const SmaBinding &binding);
/* Objects a module's reads bound to shared numbers, each with its binding,
 * for objects that can go while their source still reads: forget() makes
 * the number of one that goes stop resolving. Only the latest read's
 * bindings are kept: a binding of another source (or of the same one since
 * its table was reset) empties the table first, as the earlier ones resolve
 * no more. The table is made on the first note and freed when it empties. */
class SmaBoundObjects {
public:
    // Records the element's own binding (set through its object), if any.
    // One that cannot be recorded is forgotten and fails the element's read.
    void Note(RtArchiveElement *element, const void *object);
    // The object goes: its number stops resolving and its entry leaves.
    void Forget(const void *object);
    void Clear();

private:
    struct Table;
    Table *table = nullptr;
};
// Releases the value and frees the record.
void smaDropValueRecord(RtArchiveValue *record);

// ---- Attribute tables --------------------------------------------------------------------
struct RcTagAttrValue : RcElement {
    RtData value;
    RtNat32 owns;
    RcTagAttrValue(RtNat32 number, const RtData *v, RtNat32 o) : RcElement(number & 0xFFu, nullptr), value(*v), owns(o) {}
    ~RcTagAttrValue() override {
        if (owns) smaFreeValueData(&value);
    }
};

struct RcTagAttributes : RcElementHashTable, RcSMObject {
    RcTagAttributes() : RcElementHashTable(11) {}
    RtStatus SetValue(RtNat32 number, const RtData *value, RtInt32 keep);
    RtData *GetValue(RtNat32 number, RtInt32 take);
    static RcTagAttributes *Extract(RcTagIntBase *tag, RcTagAttributes *source, RtNat32 flags);
    RtStatus Merge(RcTagAttributes *source);
    RcTagAttributes *Copy(); // a full copy with owned data; null when memory fails
};

// ---- Data sources and pager --------------------------------------------------------------
struct RcDataSource;
struct RcPagerPage {
    RtNat32 number;
    RtNat32 next;
    RtNat32 used;
    RtNat8 *data;
    RtNat32 dirty;
    RtNat32 readPosition;
    RcPagerPage *prev, *nextLink;
};

struct RcPager : RcReadBuffer, RcWriteBuffer, RcSMObject {
    RcDataSource *source;
    uint64_t storeBase = 0;
    RtNat32 pageSize = 65536;
    RtNat32 indexOn = 0;
    RtNat32 version = 0x07040300u;
    RtNat32 formatFlag = 1;
    RtNat8 exponent = 16;
    RtNat8 pageFlags = 2;
    RtNat32 indexFlagWord = 1;
    RtNat32 reserved = 0xFFFFFFFFu;
    RtNat32 headerLength = 0;
    RcPagerPage *head = nullptr, *tail = nullptr;
    RtNat32 cacheCount = 0;
    int64_t filePage = -1;
    RtNat32 endFlag = 0;
    uint64_t *index = nullptr; // cumulative record ends from the store base
    RtNat32 indexCapacity = 0;
    RtNat32 indexCount = 0;
    RcPagerPage *writePage = nullptr;

    explicit RcPager(RcDataSource *s) : source(s) {}
    ~RcPager() override;
    RtStatus Setup(RtNat32 flags, RtNat32 e);
    RtStatus WriteHeader();
    RtStatus ReadHeader();
    RtNat32 HeaderSize() const { return headerLength + 4; }
    RtStatus SetStoreBase(uint64_t offset, RtInt32 seek);
    RtStatus Read(void *buffer, RtNat32 count) override;
    RtStatus Write(const void *bytes, RtNat32 count) override;
    RtInt32 AtEnd() override { return endFlag; }
    RtNat32 Position() override { return PagePosition(); }
    RtStatus SeekPage(RtNat32 n);
    RtNat32 CurrentPage() const { return head ? head->number : 0; }
    RtNat32 PagePosition() const { return head ? head->readPosition : 0; }
    RtStatus Flush();
    RtStatus Reset();
    void ForgetFilePosition() { filePage = -1; }

private:
    RcPagerPage *GetPage(RtNat32 n, RtInt32 create);
    RtStatus FlushPage(RcPagerPage *page);
    RtStatus PositionRecord(RtNat32 n, RtInt32 reading);
    RtStatus IndexReserve(RtNat32 entries);
    RtStatus SeekFile(RtNat32 n, RtInt32 reading);
    void Unlink(RcPagerPage *p);
    void PushHead(RcPagerPage *p);
    void FreePage(RcPagerPage *p);
};

struct RcDataSourceAddress {
    RtNat32 kind = 0;
    virtual ~RcDataSourceAddress() {}
    static void *operator new(std::size_t size) noexcept { return RiAllocate(size); }
    static void operator delete(void *p) noexcept { RiDeallocate(p); }
};
struct RcDataSourceAddressBin : RcDataSourceAddress {
    RtNat32 page, position;
    RcDataSourceAddressBin(RtNat32 pg, RtNat32 pos) : page(pg), position(pos) { kind = 1; }
};

struct RcDataSource : RcSMObject {
    RtNat32 text;
    RcPager *pager = nullptr;
    RtNat32 streamFlags = 0;
    RtNat32 openFlags = 0;
    RtNat32 detectionDone = 0;
    RtNat32 headersRead = 0;
    RtHashTable *shared = nullptr;
    // Reading: the tag id (+1) each bound shared number was declared with, so
    // that a reference under another tag never hands out an object of the wrong kind.
    RtHashTable *sharedTags = nullptr;
    RtNat32 sharedCounter = 1;
    RtNat32 generation = 0; // changes whenever the shared table is reset
    RtNat32 references = 1;
    RtNat32 savedPage = 0, savedPosition = 0;
    RtNat32 ok = 0; // construction succeeded
    // Set by detection of the one-letter magic "A": the pager-header length
    // was read with it and the store base is four bytes nearer.
    RtNat32 shortMagic = 0;
    RtNat32 peekedLength = 0;

    explicit RcDataSource(RtNat32 textForm);
    ~RcDataSource() override;
    virtual RtStatus Rewind();
    virtual RcDataSourceAddress *NewAddress();
    virtual RtNat32 Position();
    virtual RtInt32 IsBinaryArchive();
    virtual RtStatus Read(void *buffer, RtNat32 count) { return RI_ERR_UNSUPPORTED; }
    virtual RtStatus Write(const void *bytes, RtNat32 count) { return RI_ERR_UNSUPPORTED; }
    virtual RtStatus Seek(uint64_t position) { return RI_ERR_UNSUPPORTED; }
    virtual RtInt32 Kind() { return 0; }
    virtual RtNat32 Capabilities() { return 0; }
    virtual RtStatus OpenRead();
    virtual RtStatus OpenWrite();
    virtual RtStatus CloseRead();
    virtual RtStatus CloseWrite();
    RtStatus WriteText(const char *text);
    RtStatus ResetShared();
    void Bind(RtNat32 number, RtInt32 tag, void *object);
    void *Bound(RtNat32 number, RtInt32 tag);
    // 1 when an element of this source already declared the number (in this or an
    // earlier pass since the last rewind), even if its object was released since.
    RtInt32 Known(RtNat32 number);
    // How many references of its reads resolved the number to its object
    // since it was bound (at most 0xFFFF).
    RtNat32 References(RtNat32 number);
    void Retain() { ++references; }
    static void ReleaseSource(RcDataSource *s) {
        if (s && --s->references == 0) delete s;
    }
};

struct RcDataSourceFile : RcDataSource {
    void *parserHandle = nullptr; // FILE*
    void *byteHandle = nullptr;   // FILE*
    RtNat32 mode = 0;
    RcDataSourceFile(void *stream, RtNat32 m, RtNat32 textForm, RtInt32 forParser);
    RtStatus Rewind() override;
    RtStatus Read(void *buffer, RtNat32 count) override;
    RtStatus Write(const void *bytes, RtNat32 count) override;
    RtStatus Seek(uint64_t position) override;
    RtInt32 Kind() override { return 2; }
    RtNat32 Capabilities() override { return 1; }
    RtStatus OpenRead() override { return 0x100; }
    RtStatus OpenWrite() override { return 0x100; }
    RtStatus CloseRead() override { return 0x100; }
    RtStatus CloseWrite() override { return 0x100; }
};

struct RcDataSourceMemory : RcDataSource {
    RcGrowBuffer *buffer;
    explicit RcDataSourceMemory(RtNat32 textForm);
    ~RcDataSourceMemory() override { delete buffer; }
    RtStatus Rewind() override;
    RtNat32 Position() override;
    RtStatus Read(void *b, RtNat32 count) override;
    RtStatus Write(const void *bytes, RtNat32 count) override;
    RtStatus Seek(uint64_t position) override;
    RtInt32 Kind() override { return 3; }
    RtNat32 Capabilities() override { return 7; }
    RtStatus OpenRead() override;
    RtStatus OpenWrite() override;
};

struct RcDataSourceUser : RcDataSource {
    RtSMASourceReadFunc readFn = nullptr;
    RtSMASourceWriteFunc writeFn = nullptr;
    RtSMASourceSeekFunc seekFn = nullptr;
    RtSMASourceOpenFunc openFn = nullptr;
    RtSMASourceCloseFunc closeFn = nullptr;
    void *handle = nullptr;
    char *fileName = nullptr;
    uint64_t position = 0;
    explicit RcDataSourceUser(RtNat32 textForm) : RcDataSource(textForm) {}
    ~RcDataSourceUser() override { RiDeallocate(fileName); }
    RtStatus Rewind() override;
    RtStatus Read(void *buffer, RtNat32 count) override;
    RtStatus Write(const void *bytes, RtNat32 count) override;
    RtStatus Seek(uint64_t p) override;
    RtInt32 Kind() override { return 1; }
    RtNat32 Capabilities() override;
    RtStatus OpenRead() override { return Open(1); }
    RtStatus OpenWrite() override { return Open(2); }
    RtStatus CloseRead() override { return Close(1); }
    RtStatus CloseWrite() override { return Close(2); }
    RtStatus SetCallBack(RtNat32 id, RtFunc f);
    RtStatus Open(RtNat32 mode);
    RtStatus Close(RtNat32 mode);
};

// Byte-order helpers of the binary form (big-endian).
RtNat32 smaGetWord(const RtNat8 *bytes);
RtDouble smaGetFloat(const RtNat8 *bytes);
RtDouble smaGetDouble(const RtNat8 *bytes);
void smaPutFloat(RtNat8 *out, RtDouble v);
void smaPutDouble(RtNat8 *out, RtDouble v);

// ---- Element handlers --------------------------------------------------------------------
struct SmaContext {
    RtNat8 group = 0;
    RtNat32 extra = 0;
    RtNat32 shared = 0;
};

struct RcElementHandler : RcSMObject {
    virtual RtStatus BeginElement(RtNat32 typeWord, RcTagAttributes *table) = 0;
    virtual RtStatus EndElement(RtInt32 id) = 0;
    virtual RtStatus Content(RtData *value) { return 0; }
    virtual RtStatus Nothing() { return 0; }
    virtual RtStatus SetContext(const SmaContext &c) { return 0; }
    virtual RtStatus ReferenceObject(void *object, RtInt32 tag, const SmaContext &c) { return 0x100; }
    virtual RtStatus DefineNumber(void *word, RtNat32 number, RcDataSource *source) { return 0x100; }
    // Writers only.
    virtual RtStatus BeginDocument() { return 0x100; }
    virtual RtStatus EndDocument() { return 0; }
    virtual RtStatus WriteReference(RtNat32 typeWord, void *object) { return 0x100; }
    // Forgets the number a WriteReference just assigned when no element follows.
    virtual void DropPendingReference() {}
    // The object that WriteReference just numbered wrote no element after all:
    // its number is dropped and the object forgotten, so that neither the next
    // element nor a later reference carries a number that nothing declares.
    virtual void ForgetNewReference(void *object) { DropPendingReference(); }
    virtual RtInt32 IsWriter() { return 0; }
    // The tag id of the element begun last and not ended (-1 when none); writers only.
    RtInt32 current = -1;
    // The attribute table handed to an object's write callback until a begun
    // element consumes it; the write-element algorithm frees it otherwise.
    RcTagAttributes *pendingTable = nullptr;
    void Consumed(RcTagAttributes *table) {
        if (table && table == pendingTable) pendingTable = nullptr;
    }
};

struct RcWriter : RcElementHandler {
    RtNat32 ready;
    RcDataSource *source;
    RcTagManager *tags;
    SmaContext context;
    explicit RcWriter(RcDataSource *s) : ready(s != nullptr), source(s), tags(RcTagManager::Instance()) {}
    RtStatus BeginElement(RtNat32 typeWord, RcTagAttributes *table) override {
        Consumed(table);
        delete table;
        current = (RtInt32)(typeWord & 0xFFFFFFu);
        return 0;
    }
    RtStatus EndElement(RtInt32) override {
        current = -1;
        return 0;
    }
    RtStatus SetContext(const SmaContext &c) override {
        context = c;
        return 0;
    }
    RtInt32 IsWriter() override { return 1; }
};

struct RcBinWriter : RcWriter {
    RcPager *pager = nullptr;
    RtNat32 depth = 0;
    RtNat32 pendingShared = 0;
    explicit RcBinWriter(RcDataSource *s) : RcWriter(s) {}
    RtStatus BeginDocument() override;
    RtStatus BeginElement(RtNat32 typeWord, RcTagAttributes *table) override;
    RtStatus EndElement(RtInt32 id) override;
    RtStatus WriteReference(RtNat32 typeWord, void *object) override;
    void DropPendingReference() override { pendingShared = 0; }
    void ForgetNewReference(void *object) override;
    RtStatus EndDocument() override;
    RtStatus WriteElementHeader(RtNat32 typeWord);
    RtStatus WriteTagTable(RcGrowBuffer *buffer, RtNat32 flags);
};

struct RcReader : RcSMObject {
    RtNat32 ready;
    RcElementHandler *target;
    RtNat32 copy;
    RcDataSource *source;
    RtNat32 flags = 0; // 1 stop; 2 read past the descendants of the element just begun
    RcReader(RcElementHandler *t, RcDataSource *s, RtNat32 c)
        : ready(t && s), target(t), copy(c), source(s) {}
    virtual RtStatus Prepare(RcDataSourceAddress *position) = 0;
    virtual RtStatus Parse(RcDataSourceAddress *position) = 0;
};

struct RcBinReader : RcReader {
    RcPager *pager = nullptr;
    RtNat32 closeFlag = 0;
    RtNat32 highestShared = 0;
    RcBinReader(RcElementHandler *t, RcDataSource *s, RtNat32 c) : RcReader(t, s, c) {}
    RtStatus Prepare(RcDataSourceAddress *position) override;
    RtStatus Parse(RcDataSourceAddress *position) override;
    RtStatus ReadTagTable(RcGrowBuffer *buffer, RtNat32 flags);
};

RtStatus smaWriteAttributeList(RcTagAttributes *table, RcTagIntBase *tag, RcWriteBuffer *b, RtNat32 flags);
RtStatus smaReadAttributeList(RcTagAttributes *table, RcTagIntBase *tag, RcReadBuffer *b, RtNat32 flags);
RtStatus smaSkipAttributeList(RcTagIntBase *tag, RcReadBuffer *b, RtNat32 flags);

// Text-form reader and writer (text.cpp).
extern "C" {
RcReader *smaNewTextReader(RcElementHandler *target, RcDataSource *source, RtNat32 copy);
RcWriter *smaNewTextWriter(RcDataSource *source);
}

// The element being read.
struct RcObjectReader;
struct RtArchiveElement {
    RcTagIntBase *tag = nullptr;
    RcTagAttributes *attributes = nullptr;
    RtArchiveElement *parent = nullptr;
    RtGenericReference *children = nullptr;
    RtGenericReference *mark = nullptr;
    void *userData = nullptr;
    RtNat32 flags = 0;
    RtNat8 group = 0;
    RtStatus childrenStatus = 0;
    RtInt32 resultType = -1;
    void *resultValue = nullptr;
    RcDataSource *source = nullptr;
    RtNat32 pendingShared = 0;
    void *work = nullptr;
    RtArchiveValue *ownRecord = nullptr;
    RtNat32 declaredShared = 0; // shared number this element's value binds to

    static void *operator new(std::size_t size) noexcept { return RiAllocate(size); }
    static void operator delete(void *p) noexcept { RiDeallocate(p); }
    RtStatus SetObject(void *value) { return SetTypedObject(tag ? (RtInt32)tag->id : -1, value); }
    RtStatus SetTypedObject(RtInt32 type, void *value);
    RtStatus AddChildValue(void *value, RtInt32 type, RtNat8 group, RtNat32 reference, RtNat32 borrowed);
    RtData *GetAttribute(RtNat32 number, RtInt32 take) {
        return attributes ? attributes->GetValue(number, take) : nullptr;
    }
};

/* The end of a read: its outermost element, of whatever type, ends (or is
 * dropped unended when its reader closes). Told, before the element's own
 * end runs and with its child values still in place, to the modules that
 * keep objects across the elements of one read which a later element may
 * take and nobody owns until then: what no element took by the read's end
 * is theirs to release. A module watches once however often it asks; at
 * most four watch. */
typedef void (*SmaReadEndFunc)(RtArchiveElement *outermost);
void smaReadEndWatch(SmaReadEndFunc watcher);

struct RcObjectReader : RcElementHandler {
    RcReader *reader = nullptr;
    RcElementHandler *copyWriter = nullptr;
    RtArchiveElement *top = nullptr; // the stack: top, linked through parent
    RtNat32 stackReady = 0;
    RtArchivePair result{-1, nullptr};
    SmaContext context;
    RtNat32 prepared = 0;
    RtNat32 stop = 0;
    RtNat32 ghost = 0;      // begun elements that were not created (below a failed one)
    RtNat32 pendingTop = 0; // shared number of the coming top-level element

    ~RcObjectReader() override { Close(); }
    static RcReader *NewStreamReader(RcElementHandler *target, RcDataSource *source, RtNat32 copy);
    static RcWriter *NewStreamWriter(RcDataSource *source);
    RtStatus Open(RcDataSource *source);
    RtStatus OpenCopy(RcDataSource *from, RcDataSource *to);
    RtStatus Read(RcDataSourceAddress *position);
    RtStatus Close();
    RtArchivePair Result() const { return result; }

    RtStatus SetContext(const SmaContext &c) override {
        context = c;
        return 0;
    }
    RtStatus BeginElement(RtNat32 typeWord, RcTagAttributes *table) override;
    RtStatus EndElement(RtInt32 id) override;
    RtStatus Content(RtData *value) override;
    RtStatus ReferenceObject(void *object, RtInt32 tag, const SmaContext &c) override;
    RtStatus DefineNumber(void *word, RtNat32 number, RcDataSource *source) override;

private:
    RtStatus EndAll();
    void KeepUnknown(RtArchiveElement *e);
};

struct RcObjectWriter : RcSMObject {
    RcWriter *writer = nullptr;
    RtNat32 begun = 0;
    ~RcObjectWriter() override { Close(); }
    RtStatus Open(RcDataSource *source);
    RtStatus WriteObject(void *value, RtNat32 typeWord);
    RtStatus BeginRoot();
    RtStatus EndRoot();
    RtStatus Close();
};

// ---- Module record -------------------------------------------------------------------------
struct SmaTypePair {
    RtNat32 dataObjectType;
    RtInt32 tag;
};

struct SmaModule {
    RtNat32 streamKind;
    RtHashTable *openStreams;
    void *parserDatum;
    RtFunc parserBegin, parserEnd, parserParse;
    RtNat32 imageCodec;
    RtFunc sourceRead, sourceWrite, sourceSeek, sourceOpen, sourceClose;
    SmaTypePair *typeMap;
    RtNat32 typeMapCount, typeMapCapacity;
    RtNat32 pagerFlags;
    RtNat8 pageExponent;
    RtNat32 streamFlags;
    RtNat32 keepUnknown;
    RtNat32 writeUnknown;
    RtFunc emissionCreate, emissionEnquire, emissionDestroy;
};
// The module record of the calling context; null while the module is not started.
SmaModule *smaModule();

// Archive streams (opened on file handles): the stream layer (streams.cpp).
extern "C" {
RI_API RtStatus RiSMAStreamOpen(void *file, RtNat32 mode);
RI_API RtStatus RiSMAStreamClose(void *file);
// The record functions have the object I/O manager's record types
// (RtObjectRecordWriteFunc, RtObjectRecordReadFunc, RtObjectReadSpecificFunc):
// it calls them and the data-object module's through one pointer type.
RI_API RtStatus RiSMAStreamWriteObject(void *file, RtObjectRecord *record);
RI_API RtStatus RiSMAStreamReadObject(void *file, RtObjectRecord *record);
RI_API RtStatus RiSMAStreamReadObjectOfType(void *file, RtNat32 type, RtObjectRecord *record);
RI_API RtStatus RiSMAStreamNextObjectType(void *file, RtNat32 *type);
RI_API RtStatus RiSMAStreamCountObjects(void *file, RtNat32 *count);
RI_API RtVersion RiSMAStreamGetVersion(void *file);
RI_API RcDataSource *RiSMAStreamFind(void *file);
RI_API RtStatus RiSMAStreamSetCallBack(RcDataSource *source, RtNat32 id, RtFunc function);
RI_API RtStatus RiSMAImageCodecGet(RtNat32 id, RtFunc *encode, RtFunc *decode);
RI_API RtStatus RiSMAImageCodecSet(RtNat32 id, RtFunc encode, RtFunc decode);
}

#pragma GCC visibility pop

#endif
