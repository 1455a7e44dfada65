// sources.cpp - archive data sources: the base (shared-object table, pager,
// detection of the binary form), file, memory and caller-supplied sources,
// and the data-source functions of the module interface.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <unordered_map>

#include "rismaio/smaint.h"

namespace {

// The sources that exist, so that a binding kept elsewhere can tell whether
// its source is still there; each table of a source gets a generation of
// its own, so that a binding outlives neither a reset nor a new source made
// at the same address.
std::mutex g_sourcesLock;
// Created by the first source that registers and deleted when the last entry is erased, so null is
// a normal state: readers test for it, under g_sourcesLock, before looking anything up.
std::set<const RcDataSource *> *g_sources = nullptr;
// Incremented before use, so the first table gets generation 1 and the empty binding's 0 is not
// handed out at the start.
RtNat32 g_generation = 0;

RtNat32 nextGeneration() {
    std::lock_guard<std::mutex> lock(g_sourcesLock);
    return ++g_generation;
}

// A source that cannot be entered (no memory) is one whose bindings are
// never forgotten: its objects' numbers resolve as they did before.
void sourceBorn(const RcDataSource *source) {
    std::lock_guard<std::mutex> lock(g_sourcesLock);
    if (!g_sources) g_sources = new (std::nothrow) std::set<const RcDataSource *>;
    if (!g_sources) return;
    try {
        g_sources->insert(source);
    } catch (const std::bad_alloc &) {
    }
}

// Erasing a source that could not be entered does nothing, so the destructor calls this without
// knowing whether sourceBorn succeeded.
void sourceGone(const RcDataSource *source) {
    std::lock_guard<std::mutex> lock(g_sourcesLock);
    if (!g_sources) return;
    g_sources->erase(source);
    if (g_sources->empty()) {
        delete g_sources;
        g_sources = nullptr;
    }
}

} // namespace

// An element without a shared number gives the empty binding. Its number 0 makes smaBindingForget
// do nothing and smaBindingReferences answer 0, so callers need no test of their own.
SmaBinding smaElementBinding(RtArchiveElement *element) {
    if (!element || !element->source || !element->ownRecord || !element->ownRecord->shared) return {nullptr, 0, 0};
    return {element->source, element->source->generation, element->ownRecord->shared};
}

// The number comes from the value's own record; the element serves only to reach the source and
// its generation.
SmaBinding smaValueBinding(RtArchiveElement *element, const RtArchiveValue *value) {
    if (!element || !element->source || !value || !value->shared) return {nullptr, 0, 0};
    return {element->source, element->source->generation, value->shared};
}

// Clears the object in the shared table but leaves the number's tag entry, so afterwards Bound
// finds nothing while Known still answers 1.
void smaBindingForget(const SmaBinding &binding, const void *object) {
    if (!binding.source || !binding.number) return;
    {
        std::lock_guard<std::mutex> lock(g_sourcesLock);
        // binding.source may point at a source already destroyed, so it is looked up by address
        // alone before its generation or tables are read.
        if (!g_sources || !g_sources->count(binding.source)) return;
    }
    RcDataSource *source = binding.source;
    if (source->generation != binding.generation || !source->shared) return;
    // The number may have been bound to another object since; that newer entry must stay.
    if (RiHashTableExtractRecord(source->shared, binding.number) == object)
        RiHashTableStoreRecord(source->shared, binding.number, nullptr);
}

// Answers 0xFFFF, the same value as a saturated count, when the source is gone or its table was
// reset and the count can no longer be known. 0 means that there was no number, or that Bound has
// resolved none.
RtNat32 smaBindingReferences(const SmaBinding &binding) {
    if (!binding.source || !binding.number) return 0;
    {
        std::lock_guard<std::mutex> lock(g_sourcesLock);
        if (!g_sources || !g_sources->count(binding.source)) return 0xFFFFu;
    }
    if (binding.source->generation != binding.generation) return 0xFFFFu;
    return binding.source->References(binding.number);
}

// Maps an object's address to the binding it was noted under; noting the same address again
// replaces the binding.
struct SmaBoundObjects::Table : std::unordered_map<const void *, SmaBinding> {};

void SmaBoundObjects::Note(RtArchiveElement *element, const void *object) {
    const SmaBinding b = smaElementBinding(element);
    if (!b.number || !object) return;
    // All entries belong to one source and one generation, so looking at any one of them is
    // enough. A binding from another table makes the old entries stale, and they are dropped
    // together.
    if (table && !table->empty()) {
        const SmaBinding &any = table->begin()->second;
        if (any.source != b.source || any.generation != b.generation) table->clear();
    }
    if (!table) table = new (std::nothrow) Table;
    try {
        if (table) {
            (*table)[object] = b;
            return;
        }
    } catch (const std::bad_alloc &) {
    }
    // Unrecorded, the number could outlive the object: it is forgotten now,
    // and the read, whose later references to it would find nothing, fails.
    smaBindingForget(b, object);
    element->flags |= RI_SMA_ELEMENT_FAILS_READ;
}

void SmaBoundObjects::Forget(const void *object) {
    if (!table) return;
    auto at = table->find(object);
    if (at == table->end()) return;
    // The binding is passed by reference into the table's entry, so the entry is erased only after
    // this call.
    smaBindingForget(at->second, object);
    table->erase(at);
    if (table->empty()) Clear();
}

// Drops the records only: unlike Forget, it leaves the numbers bound in the source's shared table.
void SmaBoundObjects::Clear() {
    delete table;
    table = nullptr;
}

// ---- Base -------------------------------------------------------------------------------

RcDataSource::RcDataSource(RtNat32 textForm) : text(textForm ? 1 : 0) {
    // The generation is set before the source is entered in the set, so a source found there
    // already carries its number.
    generation = nextGeneration();
    sourceBorn(this);
    pager = new RcPager(this);
    shared = RiHashTableCreate(1999);
    sharedTags = RiHashTableCreate(1999);
    // Number 0 is occupied by a placeholder, not an object. ok is set only when the pager, both
    // tables and this entry exist; creators test it and drop the source otherwise.
    if (shared && sharedTags && RiHashTableStoreRecord(shared, 0, (void *)(uintptr_t)1) == 0 && pager) ok = 1;
}

RcDataSource::~RcDataSource() {
    // Leaves the set before the tables are destroyed, so that a binding looked up from then on
    // finds its source missing.
    sourceGone(this);
    // Closing forgets the pager's file position; a file source never closes its streams.
    openFlags = 0;
    delete pager;
    RiHashTableDestroy(shared);
    RiHashTableDestroy(sharedTags);
}

// A number's entry in the tag table: the tag id + 1 in the low word, the
// references resolved to its object above (at most 0xFFFF).
constexpr unsigned TAG_REFERENCES_SHIFT = 32;
// Example: tag 17 is stored as 18 (0x12); after two resolved references the entry is 0x200000012.
// The + 1 keeps tag 0 apart from a missing entry, which reads as null.
constexpr uintptr_t TAG_REFERENCES_MAX = 0xFFFFu;

// Numbers 0, 1 and 0xFFFFFFFF are ignored. The tag must come without flag bits: it is stored as
// given, while Bound cuts its own to 24 bits before comparing. Binding a number again starts its
// reference count at 0.
void RcDataSource::Bind(RtNat32 number, RtInt32 tag, void *object) {
    if (number < 2 || number == 0xFFFFFFFFu || !sharedTags) return;
    // The tag goes in first, and the object only if that worked, so no object is stored here
    // without a tag to check it against.
    if (RiHashTableStoreRecord(sharedTags, number, (void *)((uintptr_t)(RtNat32)tag + 1)) == 0)
        RiHashTableStoreRecord(shared, number, object);
}

// Finds an object only under the tag it was bound with, and counts each successful lookup as one
// reference. A forgotten object answers null and is not counted.
void *RcDataSource::Bound(RtNat32 number, RtInt32 tag) {
    if (number < 2 || !sharedTags) return nullptr;
    const uintptr_t t = (uintptr_t)RiHashTableExtractRecord(sharedTags, number);
    if ((t & 0xFFFFFFFFu) != (uintptr_t)((RtNat32)tag & 0xFFFFFFu) + 1) return nullptr;
    void *object = RiHashTableExtractRecord(shared, number);
    const uintptr_t references = t >> TAG_REFERENCES_SHIFT;
    // Adding 1 << 32 leaves the tag in the low word untouched. The count stops at 0xFFFF instead
    // of running on.
    if (object && references < TAG_REFERENCES_MAX)
        RiHashTableStoreRecord(sharedTags, number, (void *)(t + ((uintptr_t)1 << TAG_REFERENCES_SHIFT)));
    return object;
}

RtNat32 RcDataSource::References(RtNat32 number) {
    if (number < 2 || !sharedTags) return 0;
    return (RtNat32)((uintptr_t)RiHashTableExtractRecord(sharedTags, number) >> TAG_REFERENCES_SHIFT);
}

// Tells whether the number was bound since the last reset, even if its object has been forgotten
// since.
RtInt32 RcDataSource::Known(RtNat32 number) {
    if (number < 2 || !sharedTags) return 0;
    return RiHashTableExtractRecord(sharedTags, number) ? 1 : 0;
}

RtStatus RcDataSource::ResetShared() {
    sharedCounter = 1;
    // A new generation makes every binding taken from the old table stale, so that it cannot clear
    // or count a number reused after the reset.
    generation = nextGeneration();
    RtStatus s = RiHashTableReset(&shared, 1999);
    s |= RiHashTableReset(&sharedTags, 1999);
    if (!s) s = RiHashTableStoreRecord(shared, 0, (void *)(uintptr_t)1);
    return s;
}

// Resets the bookkeeping only; derived sources call this first and then move their own data
// position. Bindings taken earlier lapse with it.
RtStatus RcDataSource::Rewind() {
    detectionDone = 0;
    headersRead = 0;
    RtStatus s = pager ? pager->Reset() : 0;
    s |= ResetShared();
    return s;
}

RcDataSourceAddress *RcDataSource::NewAddress() {
    if (text) return nullptr;
    // The address is the place recorded by the last Position call, not the pager's present one, so
    // Position must come first. The caller owns the result.
    return new RcDataSourceAddressBin(savedPage, savedPosition);
}

RtNat32 RcDataSource::Position() {
    if (text) return 1;
    if (!pager) return 0;
    // Kept for NewAddress as well as for the answer, which gives only the position within the
    // page.
    savedPage = pager->CurrentPage();
    savedPosition = pager->PagePosition();
    return savedPosition;
}

RtInt32 RcDataSource::IsBinaryArchive() {
    if (detectionDone) return 1;
    // Clears detectionDone, so the flag is set again at the end. The status is not looked at: a
    // source that cannot seek is tested from where it stands.
    Rewind();
    RtInt32 answer = 0;
    char magic[5] = {0};
    shortMagic = 0;
    if (Read(magic, 1) == 0) {
        // A first byte "A" marks the short magic only when the next word is a
        // plausible pager-header length; anything else must spell "RiSMA".
        if (magic[0] == 'A') {
            RtNat8 word[4];
            if (Read(word, 4) == 0) {
                RtNat32 h = smaLoadN32(word);
                answer = h > 0 && h <= SMA_MAX_HEADER_BYTES;
                shortMagic = 1;
                // The word is consumed and nothing rewinds after detection, so its value is kept.
                // Either form leaves the source five bytes in: "A" and the word, or "RiSMA".
                peekedLength = h;
            }
        } else if (Read(magic + 1, 4) == 0 && memcmp(magic, "RiSMA", 5) == 0) {
            answer = 1;
        }
    }
    detectionDone = 1;
    return answer;
}

RtStatus RcDataSource::OpenRead() {
    openFlags |= 1;
    return 0;
}
RtStatus RcDataSource::OpenWrite() {
    openFlags |= 2;
    return 0;
}
RtStatus RcDataSource::CloseRead() {
    // In openFlags bit 1 stands for reading and bit 2 for writing; each close clears only its own.
    openFlags &= ~1u;
    if (pager) pager->ForgetFilePosition();
    return 0;
}
RtStatus RcDataSource::CloseWrite() {
    openFlags &= ~2u;
    if (pager) pager->ForgetFilePosition();
    return 0;
}

RtStatus RcDataSource::WriteText(const char *t) {
    if (!t) return RI_ERR_BAD_ARG;
    return Write(t, (RtNat32)strlen(t));
}

// ---- File ---------------------------------------------------------------------------------

RcDataSourceFile::RcDataSourceFile(void *stream, RtNat32 m, RtNat32 textForm, RtInt32 forParser)
    : RcDataSource(textForm), mode(m) {
    // Only one handle is filled. Read, Write, Seek and Rewind work on byteHandle and answer
    // RI_ERR_BAD_ARG without it.
    if (forParser)
        parserHandle = stream;
    else
        byteHandle = stream;
}

RtStatus RcDataSourceFile::Rewind() {
    RtStatus s = RcDataSource::Rewind();
    if (!byteHandle) return s | RI_ERR_BAD_ARG;
    return s | (fseek((FILE *)byteHandle, 0, SEEK_SET) ? 2 : 0);
}

RtStatus RcDataSourceFile::Read(void *buffer, RtNat32 count) {
    if (!byteHandle) return RI_ERR_BAD_ARG;
    // A null buffer means skip. fseek may go past the end without an error, so a skip that is too
    // long shows only at the next read.
    if (!buffer) return fseek((FILE *)byteHandle, (long)count, SEEK_CUR) ? 2 : 0;
    return fread(buffer, 1, count, (FILE *)byteHandle) == count ? 0 : 2;
}

RtStatus RcDataSourceFile::Write(const void *bytes, RtNat32 count) {
    if (!byteHandle) return RI_ERR_BAD_ARG;
    return fwrite(bytes, 1, count, (FILE *)byteHandle) == count ? 0 : 2;
}

RtStatus RcDataSourceFile::Seek(uint64_t position) {
    if (!byteHandle) return RI_ERR_BAD_ARG;
    // Larger positions are refused before the cast to off_t; fseeko is used because fseek takes
    // only a long.
    if (position > 0x7FFFFFFFFFFFull) return 2;
    return fseeko((FILE *)byteHandle, (off_t)position, SEEK_SET) ? 2 : 0;
}

// ---- Memory --------------------------------------------------------------------------------

RcDataSourceMemory::RcDataSourceMemory(RtNat32 textForm) : RcDataSource(textForm) {
    buffer = new RcGrowBuffer(1024, 1024);
    if (!buffer) ok = 0;
}

RtStatus RcDataSourceMemory::Rewind() {
    RtStatus s = RcDataSource::Rewind();
    buffer->SetPosition(0);
    return s;
}

RtNat32 RcDataSourceMemory::Position() {
    if (text) return 1;
    if (!pager) return 0;
    return RcDataSource::Position();
}

RtStatus RcDataSourceMemory::Read(void *b, RtNat32 count) {
    // Any read that cannot be served in full fails (the pager relies on it).
    if (buffer->Remaining() < count) {
        // A short read uses up the rest: with 10 bytes left, a read of 12 fails and leaves the
        // position at the end.
        buffer->SetPosition(buffer->size);
        return 2;
    }
    return buffer->Read(b, count);
}

RtStatus RcDataSourceMemory::Write(const void *bytes, RtNat32 count) {
    // Writes land at the position: overwrite what is there, append the rest.
    RtNat32 pos = buffer->readOffset;
    if (pos < buffer->size) {
        // Example: size 100, position 90, count 25: 10 bytes are overwritten, 15 are appended, and
        // the position ends at 115.
        RtNat32 over = buffer->size - pos < count ? buffer->size - pos : count;
        if (bytes)
            memcpy(buffer->data + pos, bytes, over);
        else
            memset(buffer->data + pos, 0, over);
        count -= over;
        // Null bytes stand for zeros, so null must stay null here and not become an offset from
        // null.
        bytes = bytes ? (const RtNat8 *)bytes + over : nullptr;
        pos += over;
    }
    RtStatus s = 0;
    if (count) s = buffer->Write(bytes, count);
    // If appending fails the position is not advanced here, although the overlapping part has
    // already been overwritten.
    if (!s) buffer->readOffset = pos + count;
    return s;
}

RtStatus RcDataSourceMemory::Seek(uint64_t position) {
    // The end itself is a valid position; beyond it the position stops at the end and the status
    // tells so.
    if (position > buffer->size) {
        buffer->SetPosition(buffer->size);
        return SMA_STATUS_END;
    }
    buffer->SetPosition((RtNat32)position);
    return 0;
}

RtStatus RcDataSourceMemory::OpenRead() {
    // Either open mode excludes the other until closed. Opening also rewinds, which gives the
    // shared table a new generation.
    if (openFlags & 3) return RI_ERR_BAD_ARG;
    openFlags |= 1;
    return Rewind();
}

RtStatus RcDataSourceMemory::OpenWrite() {
    if (openFlags & 3) return RI_ERR_BAD_ARG;
    openFlags |= 2;
    // Nothing here empties the buffer: writing starts over the earlier bytes.
    return Rewind();
}

// ---- Caller-supplied functions -----------------------------------------------------------------

RtStatus RcDataSourceUser::Rewind() {
    RtStatus s = RcDataSource::Rewind();
    // Without a seek function the data cannot go back, so position keeps its value and the status
    // reports it.
    if (!seekFn) return s | 2;
    position = 0;
    return s | seekFn(0, handle);
}

RtStatus RcDataSourceUser::Read(void *buffer, RtNat32 count) {
    if (!readFn) return 2;
    if (!buffer) {
        // Skipping: seek forward when possible, else read into scratch.
        if (seekFn && position + count <= 0xFFFFFFFFull) {
            position += count;
            return seekFn((RtNat32)position, handle);
        }
        RtNat8 scratch[512];
        while (count) {
            // Example: skipping 1300 bytes reads 512, 512 and 276. If a piece fails, position
            // still counts those before it.
            RtNat32 k = count < sizeof scratch ? count : (RtNat32)sizeof scratch;
            RtStatus s = readFn(scratch, k, handle);
            if (s) return s;
            position += k;
            count -= k;
        }
        return 0;
    }
    RtStatus s = readFn(buffer, count, handle);
    if (!s) position += count;
    return s;
}

RtStatus RcDataSourceUser::Write(const void *bytes, RtNat32 count) {
    if (!writeFn) return 2;
    RtStatus s = writeFn(bytes, count, handle);
    if (!s) position += count;
    return s;
}

RtStatus RcDataSourceUser::Seek(uint64_t p) {
    if (!seekFn) return 2;
    // The cast below would drop the high bits and seek to a wrong place.
    if (p > 0xFFFFFFFFull) return 2;
    position = p;
    return seekFn((RtNat32)p, handle);
}

// Bit 1 is seeking, 2 opening and 4 closing. The last two need a file name as well, because Open
// and Close refuse without one.
RtNat32 RcDataSourceUser::Capabilities() {
    RtNat32 c = seekFn ? 1 : 0;
    if (fileName) {
        if (openFn) c |= 2;
        if (closeFn) c |= 4;
    }
    return c;
}

// The cast is unchecked, so the function must have the signature its id calls for. Null takes a
// function away again, since each is tested before it is called.
RtStatus RcDataSourceUser::SetCallBack(RtNat32 id, RtFunc f) {
    switch (id) {
    case 0x950001: readFn = (RtSMASourceReadFunc)f; return 0;
    case 0x950002: writeFn = (RtSMASourceWriteFunc)f; return 0;
    case 0x950003: seekFn = (RtSMASourceSeekFunc)f; return 0;
    case 0x950004: openFn = (RtSMASourceOpenFunc)f; return 0;
    case 0x950005: closeFn = (RtSMASourceCloseFunc)f; return 0;
    default: return RI_ERR_BAD_ARG;
    }
}

RtStatus RcDataSourceUser::Open(RtNat32 mode) {
    RtNat32 bit = mode == 1 ? 1 : 2;
    // A source that already has a handle is refused, even one opened in the other mode. Mode 1 is
    // reading; any other value counts as writing.
    if ((openFlags & bit) || !openFn || !fileName || handle) return RI_ERR_BAD_ARG;
    void *h = openFn(fileName, (RtInt32)mode);
    if (!h) return 2;
    handle = h;
    position = 0;
    openFlags |= bit;
    return 0;
}

RtStatus RcDataSourceUser::Close(RtNat32 mode) {
    RtNat32 bit = mode == 1 ? 1 : 2;
    if (!handle || !closeFn || !fileName) return RI_ERR_BAD_ARG;
    // On failure the handle and flags stay as they were, so the close can be tried again.
    if (closeFn(handle) != 0) return 2;
    handle = nullptr;
    openFlags &= ~bit;
    if (pager) pager->ForgetFilePosition();
    return 0;
}

// ---- Interface functions ----------------------------------------------------------------------

extern "C" {

RcDataSource *RiSMAMemorySourceCreate(RtInt32 text) {
    RcDataSourceMemory *s = new RcDataSourceMemory(text ? 1 : 0);
    if (s && !s->ok) {
        delete s;
        return nullptr;
    }
    return s;
}

RtStatus RiSMAMemorySourceSetData(RcDataSource *source, void *data, RtNat32 count) {
    // Kind 3 is the memory source; the cast below depends on this test.
    if (!source || source->Kind() != 3) return RI_ERR_BAD_ARG;
    return ((RcDataSourceMemory *)source)->buffer->Lend(data, count);
}

RtNat32 RiSMAMemorySourceGetData(RcDataSource *source, void **data) {
    // Cleared first, so that a refused call leaves null together with the size 0.
    if (data) *data = nullptr;
    if (!source || source->Kind() != 3) return 0;
    return ((RcDataSourceMemory *)source)->buffer->GetData(data);
}

RtStatus RiSMASourceRelease(RcDataSource *source) {
    RcDataSource::ReleaseSource(source);
    return 0;
}

// Hands back the same pointer, null included, so it can be used within an expression.
RcDataSource *RiSMASourceRetain(RcDataSource *source) {
    if (source) source->Retain();
    return source;
}

RtInt32 RiSMASourceIsText(RcDataSource *source) { return source ? (RtInt32)source->text : 0; }

RtNat32 RiSMASourceGetCapabilities(RcDataSource *source) { return source ? source->Capabilities() : 0; }

// The caller releases the address with RiSMAAddressDestroy. Text sources have none and give null.
RcDataSourceAddress *RiSMASourceGetAddress(RcDataSource *source) { return source ? source->NewAddress() : nullptr; }

void RiSMAAddressDestroy(RcDataSourceAddress *address) { delete address; }

} // extern "C"
