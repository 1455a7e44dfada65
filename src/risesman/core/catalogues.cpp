// Message catalogues: text files of numbered messages found along path list
// 0, indexed once when loaded (the offset of each message's first line) and
// kept open; a lookup reads the message's lines from its file. The main
// catalogue belongs to the current language; named catalogues are loaded on
// first use. The catalogue lock serialises lookups (the render thread looks
// texts up too) with loads and with each other.

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "risesman/core/smint.h"

namespace {

constexpr RtControlId CATALOGUE_POOL_ID = 0x170005u;
constexpr RtNat32 CATALOGUES_PER_BLOCK = 8;
// The text reader's owner id for catalogue files.
constexpr RtNat32 READER_OWNER = 0x170005u;
constexpr RtInt32 MAX_FILES = 16;
constexpr RtNat32 MAX_CONTINUATIONS = 15;
// Line offsets from here on do not fit the entry's 20 bits (the largest
// value is the empty entry's).
constexpr long OFFSET_LIMIT = 0xFFFFFL;
constexpr RtInt32 ENCODING_UNSET = 4;
constexpr const char *ALL_FILES_FILTER = "All Files (*.*)|*.*||";

constexpr RtNat32 KIND_NOTICE = 0;
constexpr RtNat32 KIND_ERROR = 3;
constexpr RtNat32 KIND_TEXT_INPUT = 6;
constexpr RtInt32 MESSAGE_OPEN_FILE = 1;
constexpr RtInt32 MESSAGE_LOADED = 53;
constexpr RtInt32 MESSAGE_SYNTAX = 55;
constexpr RtInt32 MESSAGE_LOAD_FAILED = 56;

RtSmCatalogueState *area() { return smState && smState->catalogues.pool ? &smState->catalogues : nullptr; }

// Holds the catalogue lock for a scope.
class Locked {
public:
    explicit Locked(RtSmCatalogueState *a) : lock_(a ? a->lock : nullptr) {
        if (lock_) lock_->lock();
    }
    ~Locked() {
        if (lock_) lock_->unlock();
    }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
    explicit operator bool() const { return lock_ != nullptr; }

private:
    std::recursive_mutex *lock_;
};

const RtGStringFunctions *text() { return RiGStringCurrent(); }

// The encoding a catalogue's texts are read in: UTF-8 until a "format" line
// says otherwise.
RtInt32 fileEncoding(const RtMessageCatalogue *c) {
    return c->encoding == ENCODING_UNSET ? RI_GSTRING_UTF8 : c->encoding;
}

void freeText(void *&t) {
    if (t) RiDeallocate(t); // texts of every encoding are kernel allocations
    t = nullptr;
}

// A new text of the current encoding holding `bytes` (a single-byte text).
void *literalCopy(const char *bytes) {
    const void *converted = RiGStringConvert(bytes, RI_GSTRING_SINGLE, RI_GSTRING_CURRENT);
    return converted ? text()->duplicate(converted) : nullptr;
}

// A new text of the current encoding holding a token of a catalogue file;
// bytes that do not decode in the file's encoding are taken one by one.
void *tokenCopy(const char *token, RtInt32 encoding) {
    const void *converted = RiGStringConvert(token, encoding, RI_GSTRING_CURRENT);
    if (!converted) return literalCopy(token);
    return text()->duplicate(converted);
}

// directory + "/" + fileName, or a copy of fileName, in the current encoding.
void *joinPath(const void *directory, const void *fileName) {
    const RtGStringFunctions *t = text();
    if (!directory || t->isEmpty(directory)) return t->duplicate(fileName);
    const void *separator = RiGStringStandard(4);
    const RtInt32 d = t->length(directory, nullptr);
    const RtInt32 f = t->length(fileName, nullptr);
    if (d < 0 || f < 0 || !separator) return nullptr;
    void *path = t->allocate(d + f + 2);
    if (!path) return nullptr;
    t->copy(path, directory);
    t->append(path, separator);
    t->append(path, fileName);
    return path;
}

// ---- Index ----------------------------------------------------------------------

// The largest id of the catalogue's index; ids are 32-bit signed values, so
// a 32-bit index ends at 0x7FFFFFFF.
RtNat32 idLimit(const RtMessageCatalogue *c) {
    const RtInt32 bits = c->lowBits + c->middleBits + c->topBits;
    return bits >= 31 ? 0x7FFFFFFFu : (RtNat32)((1ull << bits) - 1);
}

void indexFree(RtMessageCatalogue *c) {
    if (!c->index) return;
    const size_t tops = (size_t)1 << c->topBits, middles = (size_t)1 << c->middleBits;
    for (size_t i = 0; i < tops; ++i) {
        RtNat32 **middle = c->index[i];
        if (!middle) continue;
        for (size_t j = 0; j < middles; ++j) RiDeallocate(middle[j]);
        RiDeallocate(middle);
        c->index[i] = nullptr;
    }
}

RtNat32 **pointerTable(RtInt32 bits) {
    const size_t n = (size_t)1 << bits;
    auto **table = (RtNat32 **)RiAllocate(n * sizeof(RtNat32 *));
    if (table) memset(table, 0, n * sizeof(RtNat32 *));
    return table;
}

void closeFiles(RtMessageCatalogue *c) {
    for (RtInt32 i = 0; i < c->fileCount; ++i) {
        if (c->files[i]) RiApplicationFileClose(c->files[i], nullptr);
        c->files[i] = nullptr;
    }
    c->fileCount = 0;
}

void catalogueDestroy(RtSmCatalogueState *a, RtMessageCatalogue *c) {
    closeFiles(c);
    indexFree(c);
    RiDeallocate(c->index);
    freeText(c->name);
    freeText(c->path);
    RiFreeListDeallocate(a->pool, c);
}

// ---- Reading messages --------------------------------------------------------------

// Collects a message's text with its escapes into a buffer of fixed size.
class MessageText {
public:
    MessageText(char *buffer, size_t size) : buffer_(buffer), size_(size) { buffer_[0] = '\0'; }
    bool full() const { return full_; }
    void put(int c) {
        if (used_ + 1 >= size_) {
            full_ = true;
            return;
        }
        buffer_[used_++] = (char)c;
        buffer_[used_] = '\0';
    }
    // Drops a UTF-8 sequence that a full buffer cut short.
    void trimPartialSequence() {
        size_t lead = used_, continuations = 0;
        while (lead > 0 && continuations < 5 && ((unsigned char)buffer_[lead - 1] & 0xC0u) == 0x80u)
            --lead, ++continuations;
        if (lead == 0) return;
        const unsigned char first = (unsigned char)buffer_[lead - 1];
        size_t length = 1;
        if (first >= 0xC0u) {
            length = 2;
            for (unsigned char bit = 0x20u; length < 6 && (first & bit); bit >>= 1) ++length;
        }
        if (length > continuations + 1) {
            used_ = lead - 1;
            buffer_[used_] = '\0';
        }
    }

private:
    char *buffer_;
    size_t size_;
    size_t used_ = 0;
    bool full_ = false;
};

// Reads one line of a message from the file's position: the leading blanks,
// the id digits and the blanks after them are skipped; escapes are replaced;
// the line end ("\n" or "\r\n") is kept as "\n" unless the message drops line
// ends or the line holds "\c". A backslash just before the line end stands
// for nothing. Answers false at the end of the file.
bool readMessageLine(FILE *f, bool dropLineEnd, MessageText &out) {
    int c = getc(f);
    while (c == ' ' || c == '\t') c = getc(f);
    while (c >= '0' && c <= '9') c = getc(f);
    while (c == ' ' || c == '\t') c = getc(f);
    bool lineEnd = false;
    // Answers true when c (a carriage return) begins "\r\n", consuming it.
    auto crlf = [&]() {
        const int d = getc(f);
        if (d == '\n') return true;
        if (d != EOF) ungetc(d, f);
        return false;
    };
    for (; c != EOF && !out.full(); c = getc(f)) {
        if (c == '\n' || (c == '\r' && crlf())) {
            lineEnd = true;
            break;
        }
        if (c != '\\') {
            out.put(c);
            continue;
        }
        const int e = getc(f);
        if (e == EOF) break;
        if (e == '\n' || (e == '\r' && crlf())) {
            lineEnd = true;
            break;
        }
        switch (e) {
        case 'b': out.put('\b'); break;
        case 'f': out.put('\f'); break;
        case 'n': out.put('\n'); break;
        case 'r': out.put('\r'); break;
        case 't': out.put('\t'); break;
        case 'v': out.put('\v'); break;
        case 'c': dropLineEnd = true; break;
        default: out.put(e); break;
        }
    }
    if (lineEnd && !dropLineEnd) out.put('\n');
    return lineEnd;
}

// ---- Loading -------------------------------------------------------------------------

// Sends message 55 for a line of the file being read.
void reportSyntax(const RtMessageCatalogue *c, const RtMessageNameList *file, RtInt32 line, const char *token) {
    void *shown = tokenCopy(token ? token : "", fileEncoding(c));
    RiSesmanNotify(nullptr, KIND_ERROR, MESSAGE_SYNTAX, nullptr, file ? file->path : nullptr, (unsigned)line, shown);
    freeText(shown);
}

// A whole token of decimal digits, at most 32 bits; -1 otherwise.
long long digitsValue(const char *token) {
    if (!token || !isdigit((unsigned char)*token)) return -1;
    long long value = 0;
    for (const char *p = token; *p; ++p) {
        if (!isdigit((unsigned char)*p)) return -1;
        value = value * 10 + (*p - '0');
        if (value > 0xFFFFFFFFll) return -1;
    }
    return value;
}

// The id offset of a "context" or "offset" line.
long long offsetValue(const char *token) {
    static const struct {
        const char *name;
        long long offset;
    } NAMED[] = {{"default", 0}, {"shader", 4000}, {"framework", 8000}, {"names", 0x3000}, {"user", 0x5000}};
    if (!token) return 0;
    for (const auto &n : NAMED)
        if (!strcmp(token, n.name)) return n.offset;
    char *end = nullptr;
    const long long value = strtoll(token, &end, 10);
    return end != token && *end == '\0' && value > -0x100000000ll && value < 0x100000000ll ? value : 0;
}

// A "string-type" line: the encoding it names takes effect when the load
// ends, so that the files the catalogue goes on to include are found with
// the texts of the encoding they were made in.
void noteStringType(RtSmCatalogueState *a, const char *value) {
    static const struct {
        const char *name;
        RtInt32 encoding;
    } TYPES[] = {{"ascii", RI_GSTRING_SINGLE},
                 {"single-byte", RI_GSTRING_SINGLE},
                 {"unicode", RI_GSTRING_WIDE},
                 {"wchar", RI_GSTRING_WIDE},
                 {"multi-byte", RI_GSTRING_MULTI}};
    if (!value) return;
    for (const auto &type : TYPES)
        if (!strcmp(value, type.name)) a->pendingEncoding = type.encoding;
}

// Switches the current encoding to the one a load named; the texts of
// every area are carried over by the switch.
void applyStringType(RtSmCatalogueState *a) {
    const RtInt32 encoding = a->pendingEncoding;
    a->pendingEncoding = -1;
    if (encoding >= 0) RiGStringSetEncoding(encoding);
}


// The previous message line of a file, which a line of the same id right
// after it continues.
struct PreviousLine {
    bool valid = false;
    RtNat32 id = 0;
    RtInt32 line = 0;
    RtNat32 *entry = nullptr;
};

// Parses the lines of the file on top of the text reader (file index
// `fileIndex` of the catalogue; `file` is its name-list record).
RtStatus parseFile(RtSmCatalogueState *a, RtMessageCatalogue *c, RtInt32 fileIndex, RtMessageNameList **names) {
    RtStatus result = RI_OK;
    long long offset = 0;
    bool dropLineEnds = false;
    PreviousLine previous;
    while (RiTextReaderLine()) {
        const long lineOffset = RiTextReaderLineOffset();
        const RtInt32 lineNumber = RiTextReaderLineNumber();
        const RtMessageNameList *file = *names;
        char *token = RiTextReaderToken();
        if (!token) {
            previous.valid = false;
            continue;
        }
        if (isdigit((unsigned char)*token)) {
            const long long number = digitsValue(token);
            const long long id = number + offset;
            if (number < 0 || id < 0 || id > (long long)idLimit(c)) {
                reportSyntax(c, file, lineNumber, token);
                result = RI_ERR_BAD_ARG;
                previous.valid = false;
                continue;
            }
            if (previous.valid && previous.id == (RtNat32)id && lineNumber == previous.line + 1) {
                // One more line of the message; the entry counts up to 15.
                previous.line = lineNumber;
                if ((*previous.entry & 0xFu) < MAX_CONTINUATIONS) {
                    *previous.entry += 1;
                } else {
                    reportSyntax(c, file, lineNumber, token);
                    result = RI_ERR_BAD_ARG;
                }
                continue;
            }
            previous.valid = false;
            if (lineOffset < 0 || lineOffset >= OFFSET_LIMIT) {
                // The entry cannot hold the line's offset.
                reportSyntax(c, file, lineNumber, token);
                result = RI_ERR_BAD_ARG;
                continue;
            }
            RtNat32 *entry = RiMessageCatalogueEntry(c, (RtInt32)id, 1);
            if (!entry) {
                result = RI_ERR_NO_MEMORY;
                break;
            }
            *entry = (RtNat32)lineOffset << 12 | (dropLineEnds ? 0x100u : 0u) | (RtNat32)fileIndex << 4;
            previous = {true, (RtNat32)id, lineNumber, entry};
            continue;
        }
        previous.valid = false;
        if (!strcmp(token, "format")) {
            const char *value = RiTextReaderToken();
            if (c->encoding == ENCODING_UNSET && value) {
                if (!strcmp(value, "UTF-8")) c->encoding = RI_GSTRING_UTF8;
                else if (!strcmp(value, "SBCS")) c->encoding = RI_GSTRING_SINGLE;
            }
        } else if (!strcmp(token, "include") || !strcmp(token, "load")) {
            const bool include = token[0] == 'i';
            char *value = RiTextReaderToken();
            bool optional = false;
            if (include && value && !strcmp(value, "opt")) {
                // "include opt" alone names a file "opt".
                if (char *name = RiTextReaderToken()) {
                    optional = true;
                    value = name;
                }
            }
            if (!value) {
                reportSyntax(c, file, lineNumber, token);
                result = RI_ERR_BAD_ARG;
                continue;
            }
            void *name = tokenCopy(value, fileEncoding(c));
            if (!name) {
                result = RI_ERR_NO_MEMORY;
                continue;
            }
            RtStatus status;
            if (include) {
                status = RiMessageCatalogueRead(names, c, nullptr, name, optional);
            } else {
                // The catalogue's own file from the directory named.
                void *own = c->name ? text()->duplicate(c->name) : nullptr;
                status = own ? RiMessageCatalogueRead(names, c, name, own, 0) : RI_ERR_NO_MEMORY;
                freeText(own);
            }
            freeText(name);
            if (RI_STATUS_FAILED(status)) result = status;
        } else if (!strcmp(token, "newline")) {
            dropLineEnds = false;
        } else if (!strcmp(token, "nonewline")) {
            dropLineEnds = true;
        } else if (!strcmp(token, "context") || !strcmp(token, "offset")) {
            offset = offsetValue(RiTextReaderToken());
        } else if (!strcmp(token, "string-type")) {
            noteStringType(a, RiTextReaderToken());
        } else if (!strcmp(token, "version")) {
            // The version number is not used.
        } else {
            reportSyntax(c, file, lineNumber, token);
            result = RI_ERR_BAD_ARG;
        }
    }
    return result;
}

} // namespace

void RiMessageCataloguesRecode(RtInt32 from) {
    RtSmCatalogueState *a = smState && smState->catalogues.pool ? &smState->catalogues : nullptr;
    if (!a) return;
    RiGStringRecode(&a->language, from);
    for (RtMessageCatalogue *c = a->catalogues; c; c = c->next) {
        RiGStringRecode(&c->name, from);
        RiGStringRecode(&c->path, from);
    }
    for (RtMessageNameList *n = a->nameList; n; n = n->next) {
        RiGStringRecode(&n->directory, from);
        RiGStringRecode(&n->path, from);
    }
    memset(a->nameIdCatalogue, 0, sizeof a->nameIdCatalogue);
}

extern "C" {

// ---- Area steps -------------------------------------------------------------------------

RtStatus RiMessageCataloguesInitialise(RtSmCatalogueState *s) {
    if (!s || s->pool) return RI_ERR_BAD_ARG;
    s->catalogues = nullptr;
    s->main = nullptr;
    s->nameList = nullptr;
    s->pendingEncoding = -1;
    memset(s->nameIdCatalogue, 0, sizeof s->nameIdCatalogue);
    s->lock = new (std::nothrow) std::recursive_mutex;
    s->language = literalCopy("english_uk");
    s->pool = RiFreeListCreateVariable(CATALOGUE_POOL_ID, sizeof(RtMessageCatalogue), CATALOGUES_PER_BLOCK);
    if (s->lock && s->language && s->pool) return RI_OK;
    if (s->pool) RiFreeListDestroy(s->pool);
    s->pool = nullptr;
    delete s->lock;
    s->lock = nullptr;
    freeText(s->language);
    return RI_ERR_NO_MEMORY;
}

RtStatus RiMessageCataloguesPurge(RtSmCatalogueState *s) {
    if (!s || !s->pool) return RI_ERR_BAD_ARG;
    RiFreeListPurge(s->pool);
    return RI_OK;
}

RtStatus RiMessageCataloguesTerminate(RtSmCatalogueState *s) {
    if (!s || !s->pool) return RI_ERR_BAD_ARG;
    {
        Locked locked(s);
        while (RtMessageCatalogue *c = s->catalogues) {
            s->catalogues = c->next;
            catalogueDestroy(s, c);
        }
        s->main = nullptr;
        freeText(s->language);
        RiFreeListDestroy(s->pool);
        s->pool = nullptr;
    }
    delete s->lock;
    s->lock = nullptr;
    return RI_OK;
}

// ---- Catalogues -------------------------------------------------------------------------

RtMessageCatalogue *RiMessageCatalogueCreate(RtInt32 low, RtInt32 middle, RtInt32 top, const void *name,
                                             RtNat32 flags) {
    RtSmCatalogueState *a = area();
    if (!a) return nullptr;
    if (low < 0) low = 9;
    if (middle < 0) middle = 4;
    if (top < 0) top = 0;
    if (low + middle + top > 32) return nullptr;
    void *copy = name ? text()->duplicate(name) : literalCopy("messages");
    if (!copy) return nullptr;
    Locked locked(a);
    auto *c = (RtMessageCatalogue *)RiFreeListAllocate(a->pool);
    if (!c) {
        freeText(copy);
        return nullptr;
    }
    memset(c, 0, sizeof *c);
    c->encoding = ENCODING_UNSET;
    c->name = copy;
    c->flags = flags & (RI_CATALOGUE_LANGUAGE_FOLDER | RI_CATALOGUE_BOTH_WAYS);
    c->lowBits = low;
    c->middleBits = middle;
    c->topBits = top;
    if (!a->catalogues) {
        a->catalogues = c;
    } else {
        c->next = a->catalogues->next;
        a->catalogues->next = c;
    }
    return c;
}

RtStatus RiMessageCatalogueReset(RtMessageCatalogue *c) {
    RtSmCatalogueState *a = area();
    if (!a || !c) return RI_ERR_BAD_ARG;
    Locked locked(a);
    if (c->flags & RI_CATALOGUE_READING) return RI_ERR_BAD_ARG;
    // The files of an earlier load are closed with the index that reached
    // them, so reloading never runs into the file limit.
    closeFiles(c);
    freeText(c->path);
    c->encoding = ENCODING_UNSET;
    c->flags &= ~(RI_CATALOGUE_LOADED | RI_CATALOGUE_FAILED);
    if (c->index) {
        indexFree(c);
        return RI_OK;
    }
    c->index = (RtNat32 ***)pointerTable(c->topBits);
    return c->index ? RI_OK : RI_ERR_NO_MEMORY;
}

RtNat32 *RiMessageCatalogueEntry(RtMessageCatalogue *c, RtInt32 messageId, RtInt32 create) {
    if (!c || messageId < 0 || (RtNat32)messageId > idLimit(c)) return nullptr;
    const RtNat32 m = (RtNat32)messageId;
    const RtNat32 low = m & (RtNat32)((1ull << c->lowBits) - 1);
    const RtNat32 middle = (RtNat32)(((uint64_t)m >> c->lowBits) & ((1ull << c->middleBits) - 1));
    const RtNat32 top = (RtNat32)((uint64_t)m >> (c->lowBits + c->middleBits));
    if (!c->index) {
        if (!create) return nullptr;
        c->index = (RtNat32 ***)pointerTable(c->topBits);
        if (!c->index) return nullptr;
    }
    RtNat32 **middles = c->index[top];
    if (!middles) {
        if (!create) return nullptr;
        middles = c->index[top] = pointerTable(c->middleBits);
        if (!middles) return nullptr;
    }
    RtNat32 *entries = middles[middle];
    if (!entries) {
        if (!create) return nullptr;
        const size_t n = (size_t)1 << c->lowBits;
        entries = middles[middle] = (RtNat32 *)RiAllocate(n * sizeof(RtNat32));
        if (!entries) return nullptr;
        for (size_t i = 0; i < n; ++i) entries[i] = RI_CATALOGUE_ENTRY_EMPTY;
    }
    return &entries[low];
}

RtStatus RiMessageFileOpen(const void *directory, const void *fileName, RtInt32 optional, RtNat32 reader,
                           FILE **file, void **path) {
    if (file) *file = nullptr;
    if (path) *path = nullptr;
    if (!fileName || !file || !path) return RI_ERR_BAD_ARG;
    void *name = joinPath(directory, fileName);
    if (!name) return RI_ERR_NO_MEMORY;
    FILE *f = nullptr;
    void *found = nullptr;
    RtNat32 bits = 0;
    // The name is taken whole: a language's file is never found in another
    // folder by its bare file name.
    RtStatus status = RiApplicationFileOpen(name, RI_APPFILE_READ | RI_APPFILE_WHOLE_NAME | RI_APPFILE_LIST(0),
                                            &found, &f, &bits);
    void *foundCopy = nullptr;
    if (status == RI_OK && f) {
        foundCopy = text()->duplicate(found ? found : name);
    } else {
        f = nullptr;
        if (!RI_STATUS_FAILED(status)) status = 2;
        if (!optional) {
            // Ask the application where the file is. A file prompt carries
            // a default extension after the name and the filter: none here.
            RtData reply{};
            void *filter = literalCopy(ALL_FILES_FILTER);
            const RtInt32 answer =
                RiSesmanNotify(nullptr, KIND_TEXT_INPUT, MESSAGE_OPEN_FILE, &reply, name, filter, (const void *)nullptr);
            freeText(filter);
            if (answer == RI_REPLY_VALUE && reply.type == RI_TYPE_STRING && reply.u.str &&
                !text()->isEmpty(reply.u.str)) {
                const RtInt32 attempt = RiApplicationFileTryOpen(reply.u.str, RI_APPFILE_READ, &f);
                if (attempt >= 1 && attempt <= 3 && f) {
                    foundCopy = text()->duplicate(reply.u.str);
                    status = RI_OK;
                } else {
                    f = nullptr;
                }
            }
        }
    }
    freeText(name);
    if (!f) return status;
    if (!foundCopy) {
        RiApplicationFileClose(f, nullptr);
        return RI_ERR_NO_MEMORY;
    }
    const RtStatus pushed = RiTextReaderPush(reader, f);
    if (pushed != RI_OK) {
        RiApplicationFileClose(f, nullptr);
        freeText(foundCopy);
        return RI_STATUS_FAILED(pushed) ? pushed : 2;
    }
    *file = f;
    *path = foundCopy;
    return RI_OK;
}

RtStatus RiMessageCatalogueRead(RtMessageNameList **names, RtMessageCatalogue *c, const void *directory,
                                const void *fileName, RtInt32 optional) {
    RtSmCatalogueState *a = area();
    if (!a || !names || !c || !fileName) return RI_ERR_BAD_ARG;
    Locked locked(a);
    if (c->fileCount >= MAX_FILES) return RI_ERR_BAD_ARG;
    // Without a directory of its own a file is looked for in the directory
    // of the file that names it.
    const void *folder = directory ? directory : (*names ? (*names)->directory : nullptr);
    const bool inFolder = c->flags & RI_CATALOGUE_LANGUAGE_FOLDER;
    const bool bothWays = c->flags & RI_CATALOGUE_BOTH_WAYS;
    const void *used = inFolder ? folder : nullptr;
    FILE *f = nullptr;
    void *path = nullptr;
    RtStatus status = RiMessageFileOpen(used, fileName, optional || bothWays, READER_OWNER, &f, &path);
    if (!f && bothWays) {
        used = inFolder ? nullptr : folder;
        status = RiMessageFileOpen(used, fileName, optional, READER_OWNER, &f, &path);
    }
    if (!f) return optional ? RI_OK : status;

    auto *record = (RtMessageNameList *)RiAllocate(sizeof(RtMessageNameList));
    void *usedCopy = used ? text()->duplicate(used) : nullptr;
    if (!record || (used && !usedCopy)) {
        RiDeallocate(record);
        freeText(usedCopy);
        freeText(path);
        RiTextReaderPop(READER_OWNER);
        RiApplicationFileClose(f, nullptr);
        return RI_ERR_NO_MEMORY;
    }
    if (!c->path) c->path = text()->duplicate(path);
    record->next = *names;
    record->directory = usedCopy;
    record->path = path;
    *names = record;
    const RtInt32 fileIndex = c->fileCount;
    c->files[c->fileCount++] = f;

    status = parseFile(a, c, fileIndex, names);

    RiTextReaderPop(READER_OWNER);
    *names = record->next;
    freeText(record->directory);
    freeText(record->path);
    RiDeallocate(record);
    return status;
}

RtStatus RiMessageCatalogueLoad(RtMessageCatalogue *c, const void *language) {
    RtSmCatalogueState *a = area();
    if (!a || !c) return RI_ERR_BAD_ARG;
    Locked locked(a);
    // A load started again from within itself (by a notification callback)
    // would close the files being read.
    if (c->flags & RI_CATALOGUE_READING) return RI_ERR_BAD_ARG;
    // Every load reads the catalogue afresh: a reload for another language
    // keeps nothing of the last one.
    RtStatus status = RiMessageCatalogueReset(c);
    if (RI_STATUS_FAILED(status)) return status;
    c->flags |= RI_CATALOGUE_READING;
    void *folder = language ? text()->duplicate(language) : nullptr;
    void *own = c->name ? text()->duplicate(c->name) : nullptr;
    if ((language && !folder) || !own) {
        status = RI_ERR_NO_MEMORY;
    } else {
        RtMessageNameList *outer = a->nameList;
        const RtInt32 outerEncoding = a->pendingEncoding;
        a->nameList = nullptr;
        a->pendingEncoding = -1;
        status = RiMessageCatalogueRead(&a->nameList, c, folder, own, 0);
        // Every record is gone again unless a read was cut short.
        while (RtMessageNameList *n = a->nameList) {
            a->nameList = n->next;
            freeText(n->directory);
            freeText(n->path);
            RiDeallocate(n);
        }
        a->nameList = outer;
        applyStringType(a);
        a->pendingEncoding = outerEncoding;
    }
    freeText(folder);
    c->flags &= ~RI_CATALOGUE_READING;
    const void *shown = c->path ? c->path : c->name ? c->name : RiGStringStandard(6);
    if (!RI_STATUS_FAILED(status)) {
        c->flags |= RI_CATALOGUE_LOADED;
        if (c->encoding == ENCODING_UNSET) c->encoding = RI_GSTRING_UTF8;
        RiSesmanNotify(nullptr, KIND_NOTICE, MESSAGE_LOADED, nullptr, shown);
    } else {
        c->flags |= RI_CATALOGUE_FAILED;
        RiSesmanNotify(nullptr, KIND_ERROR, MESSAGE_LOAD_FAILED, nullptr, shown);
    }
    freeText(own);
    return status;
}

void *RiMessageCatalogueLookup(RtMessageCatalogue *c, RtInt32 messageId, void *buffer) {
    RtSmCatalogueState *a = area();
    if (!a || !c) return nullptr;
    Locked locked(a);
    if (!locked) return nullptr;
    // A load that reported errors still indexed its good lines.
    if (!(c->flags & (RI_CATALOGUE_LOADED | RI_CATALOGUE_FAILED))) return nullptr;
    const RtNat32 *entry = RiMessageCatalogueEntry(c, messageId, 0);
    if (!entry || *entry == RI_CATALOGUE_ENTRY_EMPTY) return nullptr;
    const RtInt32 fileIndex = (RtInt32)((*entry >> 4) & 0xFu);
    if (fileIndex >= c->fileCount || !c->files[fileIndex]) return nullptr;
    FILE *f = c->files[fileIndex];
    // The file may be one the text reader is reading: its position is kept.
    const long kept = ftell(f);
    char raw[RI_MESSAGE_TEXT_SIZE];
    MessageText out(raw, sizeof raw);
    bool read = fseek(f, (long)(*entry >> 12), SEEK_SET) == 0;
    if (read) {
        const bool dropLineEnds = *entry & 0x100u;
        for (RtNat32 line = 0; line <= (*entry & 0xFu) && !out.full(); ++line)
            if (!readMessageLine(f, dropLineEnds, out)) break;
        read = !ferror(f);
    }
    clearerr(f);
    if (kept >= 0) fseek(f, kept, SEEK_SET);
    if (!read) return nullptr;
    const RtInt32 encoding = fileEncoding(c);
    if (out.full() && encoding == RI_GSTRING_UTF8) out.trimPartialSequence();
    const void *converted = RiGStringConvert(raw, encoding, RI_GSTRING_CURRENT);
    if (!converted) return nullptr;
    if (!buffer) buffer = RiGStringWorkBuffer(0, RI_MESSAGE_TEXT_SIZE);
    if (!buffer) return nullptr;
    text()->copy(buffer, converted);
    return buffer;
}

void *RiMessageIdGetGStringBody(const void *catalogue, RtInt32 messageId, void *buffer) {
    RtSmCatalogueState *a = area();
    if (!catalogue || !a) return nullptr;
    Locked locked(a);
    if (catalogue == RI_CATALOGUE_MAIN) {
        if (a->main)
            if (void *found = RiMessageCatalogueLookup(a->main, messageId, buffer)) return found;
        const char *builtIn = RiMessageBuiltInText(messageId);
        if (!builtIn) return nullptr;
        const void *converted = RiGStringConvert(builtIn, RI_GSTRING_SINGLE, RI_GSTRING_CURRENT);
        if (!converted) return nullptr;
        if (!buffer) buffer = RiGStringWorkBuffer(0, RI_MESSAGE_TEXT_SIZE);
        if (!buffer) return nullptr;
        text()->copy(buffer, converted);
        return buffer;
    }
    RtMessageCatalogue *c = a->catalogues;
    while (c && !(c->name && text()->equal(c->name, catalogue))) c = c->next;
    if (!c) {
        c = RiMessageCatalogueCreate(-1, -1, -1, catalogue, RI_CATALOGUE_BOTH_WAYS);
        if (!c || RI_STATUS_FAILED(RiMessageCatalogueLoad(c, a->language))) return nullptr;
    }
    return RiMessageCatalogueLookup(c, messageId, buffer);
}

// ---- Main catalogue and language ----------------------------------------------------------

RtStatus RiMessageMainCatalogueLoad(void) {
    RtSmCatalogueState *a = area();
    if (!a) return RI_ERR_BAD_ARG;
    Locked locked(a);
    if (!a->main) {
        a->main = RiMessageCatalogueCreate(9, 11, 12, nullptr, RI_CATALOGUE_LANGUAGE_FOLDER);
        if (!a->main) return RI_ERR_NO_MEMORY;
    }
    return RiMessageCatalogueLoad(a->main, a->language);
}

RtStatus RiSesmanSetLanguage(const void *language) {
    RtSmCatalogueState *a = area();
    if (!a || !language || text()->isEmpty(language)) return RI_ERR_BAD_ARG;
    void *copy = text()->duplicate(language);
    if (!copy) return RI_ERR_NO_MEMORY;
    {
        Locked locked(a);
        freeText(a->language);
        a->language = copy;
    }
    return smState->initialised ? RiMessageMainCatalogueLoad() : RI_OK;
}

} // extern "C"
