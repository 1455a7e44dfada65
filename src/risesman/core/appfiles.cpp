// Application files: the five application path lists, the search that
// finds and opens a file along them (with the file dialog through the
// notification callback when asked), lock files beside files opened for
// writing, the kernel's file callbacks while the session manager runs, the
// flag-word rule and the shader-class queries. Paths are texts in the
// current string encoding; they become multi-byte paths with '/' separators
// only when a file is opened.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "quarn/riitface.h"
#include "quarn/ridriver.h"
#include "quarn/rishaddb.h"
#include "risystem/safefile.h"
#include "risesman/core/smint.h"

// The locks this process made: each open file that made a lock and the
// lock's path. Only a file's own lock is ever removed. Files are closed
// through the kernel's close callback on any thread, hence the mutex.
struct RtSmLockRegistry {
    std::mutex lock;
    // Keyed by the stream pointer, which the runtime may hand out again after fclose, so an entry
    // must be taken out before its file is closed.
    std::vector<std::pair<FILE *, std::string>> entries;
};

namespace {

// Slots of the shared work buffers. A path handed out from one of them lasts until the next call
// that writes the same slot, so code here duplicates what it needs for longer.
constexpr RtInt32 WORK_FOUND = 9;
constexpr RtInt32 WORK_FILE_NAME = 10;
constexpr RtInt32 WORK_DIRECTORY = 11;
constexpr RtInt32 WORK_SIZE = 2048;
constexpr RtInt32 LIST_GROWTH = 10;
constexpr RtInt32 FILTER_SIZE = 1024;
constexpr RtInt32 MESSAGE_SIZE = 1024;
constexpr RtNat32 NOTIFY_TEXT_INPUT = 6;
// No key made in buildImageFilter has all bits set, so this value forces a build on the next use.
constexpr RtNat32 FILTER_NEVER_BUILT = 0xFFFFFFFFu;
constexpr RtNat32 CAPABILITY_READS = 0x100u;
constexpr RtNat32 CAPABILITY_WRITES = 0x200u;
constexpr const char *ALL_FILES = "All Files (*.*)|*.*||";

// Indexed by list number: the message that the file dialog for that list shows.
const RtInt32 DIALOG_MESSAGES[5] = {110, 109, 202, 304, 305};

// Each row pairs a driver with its device number and the message naming its file type, such as
// device 2 with message 404. Rows with message 0 are not offered in the image filter, and the row
// without a driver name ends the walk over the table.
const RtSmDeviceEntry DEVICE_TABLE[RI_DEVICE_TABLE_SIZE] = {
    {"ridrvwin", nullptr, 1, 0, 0},   {"ridrvtif", nullptr, 2, 0, 404}, {"ridrvtga", nullptr, 3, 0, 403},
    {"ridrvbmp", nullptr, 4, 0, 401}, {"ridrvjpg", nullptr, 5, 0, 402}, {"ridrvepx", nullptr, 6, 0, 412},
    {"ridrvwpp", nullptr, 7, 0, 0},   {"ridrvps", nullptr, 8, 0, 406},  {"ridrvimg", nullptr, 9, 0, 0},
    {"ridrvsmi", nullptr, 10, 0, 405}, {"ridrvhdr", nullptr, 11, 0, 416}, {"ridrvexr", nullptr, 12, 0, 417},
    {nullptr, nullptr, 13, 0, 0},
};

const RtGStringFunctions *T() { return RiGStringCurrent(); }

// Gives null until RiApplicationInitialise has finished and again after RiApplicationTerminate, so
// callers need just one test for both states.
RtSmFilesState *filesState() { return smState && smState->files.started ? &smState->files : nullptr; }

// A text of the current encoding owned for the length of a call.
struct Text {
    void *p = nullptr;
    Text() = default;
    explicit Text(void *text) : p(text) {}
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    // Offers live in a vector and move with it; the source is cleared so that the text is freed
    // once.
    Text(Text &&other) noexcept : p(other.p) { other.p = nullptr; }
    ~Text() { reset(nullptr); }
    // Frees the old text before taking the new one, so it must not be given the pointer it already
    // holds.
    void reset(void *text) {
        if (p) RiDeallocate(p);
        p = text;
    }
    // Lets a Text stand where a text pointer is expected. A variadic call makes no such
    // conversion, so p has to be passed there by name.
    operator const void *() const { return p; }
};

RtInt32 characters(const void *text) {
    RtInt32 bytes = 0;
    // Null and a length below zero both count as 0, so callers can add up sizes without testing
    // each text.
    const RtInt32 n = text ? T()->length(text, &bytes) : 0;
    return n > 0 ? n : 0;
}

// Both standard separators are accepted on input, while joinPath writes the one with id 4.
bool isSeparator(RtInt32 c) {
    const RtGStringFunctions *t = T();
    return c == t->get(RiGStringStandard(0)) || c == t->get(RiGStringStandard(4));
}

bool endsWithSeparator(const void *text) {
    const RtInt32 n = characters(text);
    if (n == 0) return false;
    const void *last = T()->move(text, n - 1);
    return last && isSeparator(T()->get(last));
}

// A new empty text with room for the given number of characters.
void *emptyText(RtInt32 size) {
    void *text = T()->allocate(size);
    // The copy of "" terminates the fresh buffer; append and length need that before anything is
    // written.
    if (text) T()->copy(text, T()->literal(""));
    return text;
}

// directory + '/' + name, a new text; the name alone for an empty directory.
void *joinPath(const void *directory, const void *name) {
    const RtGStringFunctions *t = T();
    // The 2 covers a separator and the terminator: "a" and "b.x" need 1 + 3 + 2 = 6, for "a/b.x"
    // and its end.
    void *out = emptyText(characters(directory) + characters(name) + 2);
    if (!out) return nullptr;
    if (directory) t->copy(out, directory);
    if (characters(directory) > 0 && !endsWithSeparator(directory)) t->append(out, RiGStringStandard(4));
    t->append(out, name);
    return out;
}

// Copies a text into the found-path work buffer.
void *setFoundPath(const void *path) {
    const RtInt32 n = characters(path) + 1;
    // Long paths get a larger buffer instead of being cut. The result belongs to the work buffers,
    // so callers do not free it.
    void *found = RiGStringWorkBuffer(WORK_FOUND, n > WORK_SIZE ? n : WORK_SIZE);
    if (found) T()->copy(found, path);
    return found;
}

// The path as the runtime takes it: multi-byte, with '/' separators.
bool systemPath(const void *path, std::string &out) {
    const RtInt32 encoding = RiGStringGetEncoding();
    const char *text = (const char *)path;
    // Wide and UTF-8 texts are converted; a text in another encoding is taken as it stands. A
    // failed conversion and an empty path both end in false.
    if (encoding == RI_GSTRING_WIDE || encoding == RI_GSTRING_UTF8)
        text = (const char *)RiGStringConvert(path, RI_GSTRING_CURRENT, RI_GSTRING_MULTI);
    if (!text || !*text) return false;
    out = text;
    for (char &c : out)
        if (c == '\\') c = '/';
    return true;
}

// Opens a file that is not a directory (a directory is no file to open,
// whatever the runtime allows).
// A file written from the start is a crash-safe save (it takes its name
// only when closed whole); a save's stream has no descriptor to look at.
FILE *openFile(const std::string &path, const char *mode) {
    FILE *f = RiSysSafeFileOpen(path.c_str(), mode);
    if (!f) return nullptr;
    struct stat info;
    // Looking at the open descriptor and not at the path means the test is about the very file
    // that was opened. fopen can succeed on a directory in read mode, hence the check.
    if (fileno(f) >= 0 && fstat(fileno(f), &info) == 0 && S_ISDIR(info.st_mode)) {
        fclose(f);
        return nullptr;
    }
    return f;
}

// Existence means that the file can be opened for reading: a directory or an unreadable file
// counts as absent.
bool fileExists(const std::string &path) {
    FILE *f = openFile(path, "rb");
    if (!f) return false;
    fclose(f);
    return true;
}

// Null means that the caller only wants tests and no open. Append wins over the other write forms.
// Read with write keeps the contents ("rb+") when the file must exist and empties the file ("wb+")
// otherwise.
const char *modeOf(RtNat32 flags) {
    if (flags & RI_APPFILE_WRITE) {
        if (flags & RI_APPFILE_APPEND) return (flags & RI_APPFILE_READ) ? "ab+" : "ab";
        if (flags & RI_APPFILE_READ) return (flags & RI_APPFILE_MUST_EXIST) ? "rb+" : "wb+";
        return "wb";
    }
    return (flags & RI_APPFILE_READ) ? "rb" : nullptr;
}

bool registerLock(FILE *file, const std::string &lockPath) {
    RtSmFilesState *s = filesState();
    if (!s || !s->locks) return false;
    std::lock_guard<std::mutex> guard(s->locks->lock);
    // No memory for the entry becomes false, so that no exception leaves through the C functions
    // and the caller can undo its open.
    try {
        s->locks->entries.emplace_back(file, lockPath);
    } catch (...) {
        return false;
    }
    return true;
}

// The path of the file's own lock, forgotten by the registry; empty when
// the file made none.
std::string takeLock(FILE *file) {
    RtSmFilesState *s = filesState();
    if (!s || !s->locks) return {};
    std::lock_guard<std::mutex> guard(s->locks->lock);
    auto &entries = s->locks->entries;
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it->first == file) {
            // The path is moved out first because erase destroys the pair that holds it.
            std::string path = std::move(it->second);
            entries.erase(it);
            return path;
        }
    return {};
}

void freeText(void *&text) {
    if (text) RiDeallocate(text);
    text = nullptr;
}

// The text of a main-catalogue message, a new text; null when it has none.
void *messageText(RtInt32 id) {
    // The buffer is scratch space of fixed size; the caller gets a duplicate that it owns and must
    // free.
    Text buffer(T()->allocate(MESSAGE_SIZE));
    if (!buffer.p) return nullptr;
    const void *text = RiMessageIdGetGStringBody(RI_CATALOGUE_MAIN, id, buffer.p);
    return text ? T()->duplicate(text) : nullptr;
}

// Rebuilds list 2's image-file filter for the wanted capability bits: one
// part per output device that has a driver able to read or write the
// files asked for, with its file-type text and suffix; with 0x1000 an entry
// offering every suffix first. Parts that do not fit are left out.
void buildImageFilter(RtSmFilesState *s, RtNat32 flags) {
    // Asking for both reading and writing wants 0x300, and a driver with only 0x100 is then left
    // out.
    const RtNat32 wanted = ((flags & (RI_APPFILE_MUST_EXIST | RI_APPFILE_READ)) ? CAPABILITY_READS : 0) |
                           ((flags & RI_APPFILE_WRITE) ? CAPABILITY_WRITES : 0);
    const RtNat32 key = wanted | (flags & RI_APPFILE_IMAGE_FILTER);
    // The key holds everything the text depends on, so a repeated request with the same wishes
    // costs nothing.
    if (s->imageFilter && key == s->imageFilterBits) return;
    const RtGStringFunctions *t = T();
    void *filter = emptyText(FILTER_SIZE);
    if (!filter) return;
    // One character is held back for the terminator.
    const RtInt32 room = FILTER_SIZE - 1;

    // Collected before any text is written, because each suffix is used in the joint entry as well
    // as in the entry of its own.
    struct Offer {
        Text text;
        Text suffix;
    };
    std::vector<Offer> offers;
    offers.reserve(RI_DEVICE_TABLE_SIZE);
    for (const RtSmDeviceEntry &e : s->devices) {
        if (!e.driverName) break;
        if (!e.messageId) continue;
        RtDriver *driver = RiSessionViewDeviceGetDriver((void *)(intptr_t)e.device);
        if (!driver) continue;
        RtData capability{}, suffix{};
        if (RiDriverGetControl(driver, RI_CONTROL_DRIVER_CAPABILITY, &capability) != RI_OK ||
            (capability.u.n32 & wanted) != wanted)
            continue;
        if (RiDriverGetControl(driver, RI_CONTROL_DRIVER_FILE_SUFFIX, &suffix) != RI_OK || !suffix.u.str) continue;
        const void *converted = RiGStringFromSystem(suffix.u.str);
        if (!converted) continue;
        offers.emplace_back();
        offers.back().suffix.reset(t->duplicate(converted));
        offers.back().text.reset(messageText(e.messageId));
        // An offer without a suffix has no pattern and is dropped; one without a message text
        // stays and simply shows no name.
        if (!offers.back().suffix.p) offers.pop_back();
    }

    // Appends the parts when they fit together.
    auto add = [&](std::initializer_list<const void *> parts) {
        // The whole group is measured before the first append, so a group goes in complete or not
        // at all and no entry is cut in the middle. Null parts count as 0 and are skipped.
        RtInt32 n = characters(filter);
        for (const void *p : parts) n += characters(p);
        if (n > room) return false;
        for (const void *p : parts)
            if (p) t->append(filter, p);
        return true;
    };
    Text starText(t->duplicate(t->literal("*")));
    Text bar(t->duplicate(t->literal("|")));
    Text open(t->duplicate(t->literal(" (")));
    Text closeBar(t->duplicate(t->literal(")|")));
    Text semicolon(t->duplicate(t->literal(";")));
    if ((flags & RI_APPFILE_IMAGE_FILTER) && starText.p && bar.p && semicolon.p) {
        Text all(messageText(413));
        // With suffixes .tif and .tga this gives the message text, then "|*.tif;*.tga|".
        if (add({all, bar})) {
            bool first = true;
            for (const Offer &o : offers) {
                if (!first && !add({semicolon})) break;
                if (!add({starText, o.suffix})) break;
                first = false;
            }
            add({bar});
        }
    }
    // For a type named Name with suffix .tif the entry reads "Name (*.tif)|*.tif|". An entry that
    // does not fit is skipped, and a shorter one after it may still go in.
    if (starText.p && bar.p && open.p && closeBar.p)
        for (const Offer &o : offers) add({o.text, open, starText, o.suffix, closeBar, starText, o.suffix, bar});

    // The old filter is freed once the new one is complete. List 2 points at the same buffer, so
    // both pointers must change together.
    if (s->imageFilter) RiDeallocate(s->imageFilter);
    s->imageFilter = filter;
    s->lists[2].filter = filter;
    s->imageFilterBits = key;
}

// The list that a file dialog of these open flags belongs to: the one list
// selected, or list 0.
RtInt32 dialogListOf(RtNat32 flags) {
    // Lists are counted because the dialog has one filter and one message: list 1 alone gives 1,
    // while lists 1 and 2 together, or none, give 0.
    RtInt32 selected = 0, first = -1;
    for (RtInt32 n = 0; n < 5; ++n)
        if (flags & RI_APPFILE_LIST(n)) {
            ++selected;
            if (first < 0) first = n;
        }
    return selected == 1 ? first : 0;
}

void releaseFiles(RtSmFilesState *s) {
    RiTextReaderStop(s);
    for (RtSmPathList &l : s->lists) {
        for (RtInt32 i = 0; i < l.count; ++i) freeText(l.paths[i]);
        // List 2 shares its filter with imageFilter, which is freed once below; without this test
        // it would be freed twice.
        if (l.filter && l.filter != s->imageFilter) RiDeallocate(l.filter);
        if (l.paths) RiDeallocate(l.paths);
        if (l.flags) RiDeallocate(l.flags);
        // Emptied so that nothing here points at freed memory and a new start finds clear lists.
        l = RtSmPathList{};
    }
    if (s->imageFilter) RiDeallocate(s->imageFilter);
    s->imageFilter = nullptr;
    delete s->locks;
    s->locks = nullptr;
    s->textsInitialised = 0;
}

RtShaderPrototype *prototypeOf(RtShader *shader) {
    RtShaderPrototype *p = nullptr;
    memcpy(&p, shader, sizeof p); // a shader's first word is its prototype
    return p;
}

} // namespace

extern "C" {

// ---- The flag-word rule -----------------------------------------------------------

RtStatus RiSesmanFlagsUpdate(RtNat32 *word, RtNat32 value) {
    // Two high bits choose how the word changes. With word 0x5, the value 0x40000002 sets bits and
    // gives 0x7, 0x80000001 clears bits and gives 0x4, and a value with neither bit, such as 0x2,
    // replaces the word. The set form is tested first.
    if (!word) return RI_ERR_BAD_ARG;
    if (value & 0x40000000u)
        *word |= value & ~0x40000000u;
    else if (value & 0x80000000u)
        *word &= ~value;
    else
        *word = value;
    return RI_OK;
}

// ---- Area steps ---------------------------------------------------------------------

RtStatus RiApplicationInitialise(RtSmFilesState *s) {
    if (!s || s->started) return RI_ERR_BAD_ARG;
    // Started first, so its failure can return at once with nothing else to undo.
    RtStatus status = RiTextReaderStart(s);
    if (status != RI_OK) return status;
    for (size_t i = 0; i < RI_DEVICE_TABLE_SIZE; ++i) s->devices[i] = DEVICE_TABLE[i];
    // Asking for the buffers now makes a lack of memory show up at the start and not in the middle
    // of a search.
    bool ok = RiGStringWorkBuffer(WORK_FOUND, WORK_SIZE) && RiGStringWorkBuffer(WORK_FILE_NAME, WORK_SIZE) &&
              RiGStringWorkBuffer(WORK_DIRECTORY, WORK_SIZE);
    s->imageFilter = emptyText(FILTER_SIZE);
    s->imageFilterBits = FILTER_NEVER_BUILT;
    ok = ok && s->imageFilter;
    // Failures are noted in ok and the loop runs on, because releaseFiles walks all five lists and
    // needs each of them set up.
    for (RtInt32 n = 0; n < 5; ++n) {
        RtSmPathList &l = s->lists[n];
        l = RtSmPathList{};
        l.capacity = LIST_GROWTH;
        // -1 means that no path has been added or found yet.
        l.current = -1;
        l.messageId = DIALOG_MESSAGES[n];
        l.paths = (void **)RiAllocate(sizeof(void *) * LIST_GROWTH);
        l.flags = (RtNat32 *)RiAllocate(sizeof(RtNat32) * LIST_GROWTH);
        ok = ok && l.paths && l.flags;
    }
    s->lists[2].filter = s->imageFilter;
    s->locks = new (std::nothrow) RtSmLockRegistry;
    s->textsInitialised = 0;
    if (!ok || !s->locks) {
        releaseFiles(s);
        return RI_ERR_NO_MEMORY;
    }
    // Set last, so filesState refuses the area while it is half built.
    s->started = 1;
    return RI_OK;
}

RtStatus RiApplicationPathTextsInitialise(void) {
    RtSmFilesState *s = filesState();
    if (!s) return RI_ERR_BAD_ARG;
    if (s->textsInitialised) return RI_OK;
    // List 2 is missing here because its filter is the image filter, which buildImageFilter makes.
    // A message without a text leaves the list's old filter in place.
    const struct {
        RtInt32 list, message;
    } TEXTS[] = {{0, 407}, {1, 411}, {3, 414}, {4, 415}};
    for (const auto &e : TEXTS)
        if (void *text = messageText(e.message)) {
            freeText(s->lists[e.list].filter);
            s->lists[e.list].filter = text;
        }
    s->textsInitialised = 1;
    return RI_OK;
}

RtStatus RiApplicationCheckStarted(RtSmFilesState *s) { return s && s->started ? RI_OK : RI_ERR_BAD_ARG; }

RtStatus RiApplicationTerminate(RtSmFilesState *s) {
    if (!s || !s->started) return RI_ERR_BAD_ARG;
    // Files still open keep their locks: their openers still write them.
    releaseFiles(s);
    s->started = 0;
    return RI_OK;
}

void RiApplicationTextsRecode(RtInt32 from) {
    RtSmFilesState *s = filesState();
    if (!s) return;
    for (RtSmPathList &l : s->lists) {
        for (RtInt32 i = 0; i < l.count; ++i) RiGStringRecode(&l.paths[i], from);
        // The shared image filter is passed over here, since it is replaced as a whole below.
        if (l.filter && l.filter != s->imageFilter) RiGStringRecode(&l.filter, from);
    }
    // The image filter is a buffer of fixed size: made anew, rebuilt on use.
    void *filter = emptyText(FILTER_SIZE);
    if (filter) {
        freeText(s->imageFilter);
        s->imageFilter = filter;
        s->lists[2].filter = filter;
        s->imageFilterBits = FILTER_NEVER_BUILT;
    }
}

// ---- Path lists ---------------------------------------------------------------------

RtStatus RiApplicationModifyPathBody(RtInt32 list, const void *path, RtNat32 flags, RtInt32 *index) {
    RtSmFilesState *s = filesState();
    if (!s || list < 0 || list > 4) return RI_ERR_BAD_ARG;
    // Bit 1 adds a missing path, bit 2 makes a missing path an error when it is not added, and bit
    // 4 cuts the path to its directory. No flags at all means add.
    if (!flags) flags = 1;
    if ((flags & 4) && path) {
        void *directory = nullptr, *fileName = nullptr;
        // A bare file name has no directory, so path becomes null and the next test refuses it.
        RiApplicationPathSplit(path, &directory, &fileName);
        path = directory;
    }
    if (!path) return RI_ERR_BAD_ARG;
    const RtGStringFunctions *t = T();
    RtSmPathList &l = s->lists[list];
    // A path already in the list is not added again: it becomes the current one, its index is
    // reported and its stored flags stay as they are.
    for (RtInt32 i = 0; i < l.count; ++i)
        if (t->equal(l.paths[i], path)) {
            l.current = i;
            if (index) *index = i;
            return RI_OK;
        }
    if (!(flags & 1)) return (flags & 2) ? RI_ERR_BAD_ARG : RI_OK;
    if (l.count >= l.capacity) {
        const RtInt32 capacity = l.capacity + LIST_GROWTH;
        void **paths = (void **)RiReallocate(l.paths, sizeof(void *) * capacity);
        if (!paths) return RI_ERR_NO_MEMORY;
        // Stored at once, since the old block is gone after a successful reallocation. If the
        // flags then fail to grow, the list is still sound: capacity keeps its old value and the
        // larger block does no harm.
        l.paths = paths;
        RtNat32 *pathFlags = (RtNat32 *)RiReallocate(l.flags, sizeof(RtNat32) * capacity);
        if (!pathFlags) return RI_ERR_NO_MEMORY;
        l.flags = pathFlags;
        l.capacity = capacity;
    }
    void *copy = t->duplicate(path);
    if (!copy) return RI_ERR_NO_MEMORY;
    l.paths[l.count] = copy;
    // The upper half of the flags stays with the path; RiApplicationFileOpen later reads the
    // predefined mark from it.
    l.flags[l.count] = flags & 0xFFFF0000u;
    l.current = l.count;
    if (index) *index = l.count;
    l.count++;
    return RI_OK;
}

// Cuts at the last separator, which stays with the directory: "a/b/c.tif" gives "a/b/" and
// "c.tif". A name without a separator gives a file name only; one that ends in a separator gives a
// directory only and the result 2. Both results are shared work buffers that the next split
// overwrites.
RtStatus RiApplicationPathSplit(const void *name, void **directory, void **fileName) {
    if (directory) *directory = nullptr;
    if (fileName) *fileName = nullptr;
    const RtGStringFunctions *t = T();
    if (!smState || !name || t->isEmpty(name)) return RI_ERR_BAD_ARG;
    // The name may be one of the work buffers written below.
    Text copy(t->duplicate(name));
    if (!copy.p) return RI_ERR_NO_MEMORY;
    const RtInt32 n = characters(copy);
    RtInt32 lastSeparator = -1;
    const void *p = copy.p;
    // Steps by characters and not by bytes, so a byte inside a longer character is not taken for a
    // separator.
    for (RtInt32 i = 0; i < n && p; ++i, p = t->move(p, 1))
        if (isSeparator(t->get(p))) lastSeparator = i;
    if (!p) return RI_ERR_BAD_ARG; // a broken character sequence
    const RtInt32 size = n + 1 > WORK_SIZE ? n + 1 : WORK_SIZE;
    void *directoryBuffer = RiGStringWorkBuffer(WORK_DIRECTORY, size);
    void *fileBuffer = RiGStringWorkBuffer(WORK_FILE_NAME, size);
    if (!directoryBuffer || !fileBuffer) return RI_ERR_NO_MEMORY;
    if (lastSeparator == n - 1) {
        t->copy(directoryBuffer, copy);
        if (directory) *directory = directoryBuffer;
        return 2;
    }
    if (lastSeparator < 0) {
        t->copy(fileBuffer, copy);
        if (fileName) *fileName = fileBuffer;
        return RI_OK;
    }
    t->copy(directoryBuffer, copy);
    // Ends the directory just after its separator; in "a/b/c.tif" the last separator is at 3, so
    // the terminator goes to 4.
    t->put(t->move(directoryBuffer, lastSeparator + 1), 0);
    t->copy(fileBuffer, t->move(copy, lastSeparator + 1));
    if (directory) *directory = directoryBuffer;
    if (fileName) *fileName = fileBuffer;
    return RI_OK;
}

// ---- Opening and closing ------------------------------------------------------------

RtInt32 RiApplicationFileTryOpen(const void *path, RtNat32 flags, FILE **file) {
    if (file) *file = nullptr;
    // The file's name and its lock's; no memory for them fails the open before anything is touched.
    std::string name, lockPath;
    try {
        if (!path || T()->isEmpty(path) || !systemPath(path, name)) return RI_APPFILE_TRY_FAILED;
        lockPath = name + ".LCK";
    } catch (const std::bad_alloc &) {
        return RI_APPFILE_TRY_FAILED;
    }
    const char *mode = modeOf(flags);
    const RtNat32 tests = RI_APPFILE_MUST_EXIST | RI_APPFILE_MUST_NOT_EXIST;
    // A missing file therefore gives RI_APPFILE_TRY_FAILED here and not RI_APPFILE_TRY_EXISTENCE.
    if (mode && !(flags & RI_APPFILE_WRITE)) flags &= ~tests; // reading: the open itself tests
    // A pure existence test answers for the file alone, whether or not someone holds its lock.
    if (!mode && (flags & tests)) flags &= ~RI_APPFILE_LOCK;

    // The lock is made before the file is touched, atomically, so that of
    // two openers only one gets it and the other leaves the file alone.
    bool locked = false;
    if (flags & RI_APPFILE_LOCK) {
        if (!mode) {
            // Without a mode the lock is only looked for and not made.
            if (access(lockPath.c_str(), F_OK) == 0) return RI_APPFILE_TRY_LOCKED;
        } else {
            // O_EXCL makes creation fail when the lock is there. Its existence is the whole
            // message, so it stays empty and is closed at once.
            const int fd = open(lockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            // An existing lock means another opener has the file; other errors, such as a
            // directory without write permission, are plain failures.
            if (fd < 0) return errno == EEXIST ? RI_APPFILE_TRY_LOCKED : RI_APPFILE_TRY_FAILED;
            close(fd);
            locked = true;
        }
    }
    // Removes the lock only when this call made it. Failing returns after the lock was made have
    // to go through here, or the file would stay locked with no one holding it.
    auto fail = [&](RtInt32 result) {
        if (locked) unlink(lockPath.c_str());
        return result;
    };
    // Tested with the lock already held, so another opener that uses locks cannot change the
    // answer before the open.
    if (flags & tests) {
        const bool present = fileExists(name);
        if (((flags & RI_APPFILE_MUST_EXIST) && !present) || ((flags & RI_APPFILE_MUST_NOT_EXIST) && present))
            return fail(RI_APPFILE_TRY_EXISTENCE);
    }
    if (!mode) return RI_APPFILE_TRY_TESTED;
    FILE *f = openFile(name, mode);
    if (!f) return fail(RI_APPFILE_TRY_FAILED);
    if (!locked) {
        if (file)
            *file = f;
        else
            fclose(f);
        return RI_APPFILE_TRY_OPENED;
    }
    // An open that wants no file back only tried: it keeps no lock.
    if (!file) {
        fclose(f);
        unlink(lockPath.c_str());
        return RI_APPFILE_TRY_OPENED;
    }
    if (!registerLock(f, lockPath)) {
        // This has to come before fclose, because closing is what gives a finished save its name.
        RiSysSafeFileAbandon(f); // a refused open leaves the file as it was
        fclose(f);
        return fail(RI_APPFILE_TRY_FAILED);
    }
    *file = f;
    return RI_APPFILE_TRY_LOCKED_OPEN;
}

// Tries, in this order, the name as given, the selected lists from 0 to 4, the first path of list
// 0 as a fallback, and the file dialog. The first success ends the search; if nothing opens the
// result is 2, with the outputs null or 0. The found path is a shared work buffer.
RtStatus RiApplicationFileOpen(const void *name, RtNat32 flags, void **foundPath, FILE **file, RtNat32 *result) {
    if (foundPath) *foundPath = nullptr;
    if (file) *file = nullptr;
    if (result) *result = 0;
    RtSmFilesState *s = filesState();
    if (!s) return RI_ERR_BAD_ARG;
    const RtGStringFunctions *t = T();
    if (name && t->isEmpty(name)) name = nullptr;
    // The name may be a work buffer of an earlier call; the search keeps
    // its own copies.
    Text whole(name ? t->duplicate(name) : nullptr);
    if (name && !whole.p) return RI_ERR_NO_MEMORY;
    Text fileName;
    bool hadDirectory = false;
    // A missing name fails here with RI_ERR_BAD_ARG and a name that ends in a separator with 2,
    // before anything is searched.
    if (!(flags & RI_APPFILE_WHOLE_NAME)) {
        void *directory = nullptr, *part = nullptr;
        const RtStatus status = RiApplicationPathSplit(whole, &directory, &part);
        if (status != RI_OK) return status;
        hadDirectory = directory != nullptr;
        // Copied because the split result sits in a work buffer that later splits overwrite, for
        // instance through remember.
        fileName.reset(t->duplicate(part));
        if (!fileName.p) return RI_ERR_NO_MEMORY;
    }
    const RtInt32 dialogList = dialogListOf(flags);
    if ((flags & RI_APPFILE_ASK) && (flags & RI_APPFILE_LIST(2))) buildImageFilter(s, flags);

    auto succeed = [&](const void *path, RtNat32 bits, FILE *opened) {
        // The candidates are freed when the function returns, so the path is copied to the work
        // buffer first.
        void *found = setFoundPath(path);
        if (foundPath) *foundPath = found;
        if (file) *file = opened;
        if (result) *result = bits;
        return RI_OK;
    };
    auto attempt = [&](const void *path, FILE **opened) {
        *opened = nullptr;
        // Relies on the order of the result codes: whatever lies above RI_APPFILE_TRY_LOCKED_OPEN
        // counts as not found. When the caller wants no file the open is only tried, and no stream
        // is left behind.
        return path && RiApplicationFileTryOpen(path, flags, file ? opened : nullptr) <= RI_APPFILE_TRY_LOCKED_OPEN;
    };
    auto remember = [&](const void *path) {
        // 0x5 is add plus cut to the directory, so the list gains the file's directory. A bare
        // file name has none, and the refusal is ignored on purpose of the search going on.
        if (flags & RI_APPFILE_REMEMBER) RiApplicationModifyPathBody(dialogList, path, 0x5u, nullptr);
    };
    FILE *opened = nullptr;

    if (!(flags & RI_APPFILE_NO_NAME_FIRST) && attempt(whole, &opened)) {
        remember(whole);
        return succeed(whole, 0, opened);
    }
    if (whole.p)
        for (RtInt32 n = 0; n < 5; ++n) {
            if (!(flags & RI_APPFILE_LIST(n))) continue;
            RtSmPathList &l = s->lists[n];
            for (RtInt32 i = 0; i < l.count; ++i) {
                // With the path "maps" and the name "sub/a.tif" this tries "maps/sub/a.tif" and
                // then, as the name had a directory, "maps/a.tif".
                Text candidate(joinPath(l.paths[i], whole));
                bool found = attempt(candidate, &opened);
                if (!found && hadDirectory) {
                    candidate.reset(joinPath(l.paths[i], fileName));
                    found = attempt(candidate, &opened);
                }
                if (!found) continue;
                // The path that led to the file becomes the current one of its list.
                l.current = i;
                smTrace("Found \"%s\" as \"%s\"", (const char *)whole.p, (const char *)candidate.p);
                const RtNat32 bits =
                    RI_APPFILE_FOUND | ((l.flags[i] & RI_APPFILE_PATH_PREDEFINED) ? RI_APPFILE_FOUND_PREDEFINED : 0);
                return succeed(candidate, bits, opened);
            }
        }
    // Skipped when list 0 was selected, as its paths were tried above. Only its first path counts
    // here, and a hit is reported as predefined whatever flags that path has.
    if (whole.p && (flags & RI_APPFILE_FALLBACK) && !(flags & RI_APPFILE_LIST(0)) && s->lists[0].count > 0) {
        const void *first = s->lists[0].paths[0];
        Text candidate(joinPath(first, whole));
        bool found = attempt(candidate, &opened);
        if (!found && hadDirectory) {
            candidate.reset(joinPath(first, fileName));
            found = attempt(candidate, &opened);
        }
        if (found) return succeed(candidate, RI_APPFILE_FOUND | RI_APPFILE_FOUND_PREDEFINED, opened);
    }
    if (flags & RI_APPFILE_ASK) {
        // A whole-name search made no split above, so the dialog's suggestion is cut out now. If
        // there is no file part, the whole name is suggested instead.
        if (whole.p && !fileName.p) {
            void *directory = nullptr, *part = nullptr;
            RiApplicationPathSplit(whole, &directory, &part);
            fileName.reset(part ? t->duplicate(part) : nullptr);
        }
        const RtSmPathList &l = s->lists[dialogList];
        Text lead(messageText(407));
        // A list without a filter text still gets a usable dialog that offers all files.
        const void *tail = l.filter && !t->isEmpty(l.filter) ? l.filter : t->literal(ALL_FILES);
        Text tailCopy(t->duplicate(tail));
        Text filter(emptyText(characters(lead) + characters(tailCopy) + 1));
        if (filter.p) {
            if (lead.p) t->copy(filter.p, lead);
            if (tailCopy.p) t->append(filter.p, tailCopy);
        }
        RtData reply{};
        const void *dialogName = fileName.p ? fileName.p : whole.p;
        const RtInt32 answer =
            RiSesmanNotify(nullptr, NOTIFY_TEXT_INPUT, l.messageId, &reply, dialogName, (const void *)filter.p,
                           (const void *)nullptr);   // a file prompt: name, filter, no default extension
        if (answer == RI_REPLY_VALUE && reply.type == RI_TYPE_STRING && reply.u.str && !t->isEmpty(reply.u.str)) {
            Text chosen(t->duplicate(reply.u.str));
            // The dialog is shown once: if the chosen file does not open, the search ends with 2
            // and does not ask again.
            if (attempt(chosen, &opened)) {
                remember(chosen);
                return succeed(chosen, RI_APPFILE_FOUND | RI_APPFILE_FOUND_DIALOG, opened);
            }
        }
    }
    return 2;
}

RtStatus RiApplicationFileClose(FILE *file, const void *path) {
    (void)path; // the lock removed is the one this file's open made
    if (!file) return 2;
    // The entry is taken before fclose, since another thread could be given the same stream
    // pointer right after it. The lock file is removed after fclose, so no other opener gets in
    // while buffered data is still being written. It goes even when closing fails.
    const std::string lock = takeLock(file);
    const RtStatus status = fclose(file) == 0 ? RI_OK : 2;
    if (!lock.empty()) unlink(lock.c_str());
    return status;
}

// ---- The kernel's file callbacks ------------------------------------------------------

void *RiSesmanFileOpenCallback(const char *path, RtNat32 flags, RtNat32 context) {
    if (!path || !*path) return nullptr;
    // Neither asking nor remembering is set, so a kernel open shows no dialog and leaves the path
    // lists without new entries.
    RtNat32 open = RI_APPFILE_LIST(0);
    const bool update = (flags & 0x20u) != 0;
    // The low four bits choose the mode and 0x20 adds update: 0x22 opens with "wb+" and a lock,
    // 0x21 with "rb+" on an existing file and no lock.
    switch (flags & 0xFu) {
    case 2: open |= RI_APPFILE_WRITE | RI_APPFILE_LOCK | (update ? RI_APPFILE_READ : 0); break;
    case 3: open |= RI_APPFILE_WRITE | RI_APPFILE_APPEND | RI_APPFILE_LOCK | (update ? RI_APPFILE_READ : 0); break;
    default:
        open |= RI_APPFILE_READ | (update ? RI_APPFILE_WRITE | RI_APPFILE_MUST_EXIST : 0);
        break;
    }
    const RtNat32 kind = context & 0xFFFFFFu;
    // Kinds 1 to 4 search list 2 after list 0.
    if (kind >= 1 && kind <= 4) open |= RI_APPFILE_LIST(2);
    const void *name = path;
    // With bit 0x1000000 the path is taken to be in the current encoding already; otherwise it is
    // UTF-8 and is converted.
    if (!(context & 0x1000000u)) name = RiGStringConvert(path, RI_GSTRING_UTF8, RI_GSTRING_CURRENT);
    if (!name) return nullptr;
    FILE *file = nullptr;
    void *found = nullptr;
    RtNat32 bits = 0;
    // The status is not needed: file stays null unless the open succeeded.
    RiApplicationFileOpen(name, open, &found, &file, &bits);
    return file;
}

RtStatus RiSesmanFileCloseCallback(void *file) {
    return RiApplicationFileClose((FILE *)file, nullptr) == RI_OK ? RI_OK : 2;
}

// Does no search: the caller gets its own pointer back, so the result lives as long as name does.
RtStatus RiSesmanFileNameCallback(const char *name, const char *list, const char **found, RtInt32 tryName) {
    if (!found) return RI_ERR_BAD_ARG;
    *found = name;
    return RI_OK;
}

RtStatus RiSesmanFileWrite(void *file, const void *bytes, RtNat32 count) {
    // A null buffer is accepted for a count of 0, which writes nothing and succeeds.
    if (!file || (!bytes && count)) return 2;
    return fwrite(bytes, 1, count, (FILE *)file) == count ? RI_OK : 2;
}

RtStatus RiSesmanFileRead(void *file, void *bytes, RtNat32 count) {
    if (!file) return 2;
    // A null buffer skips count bytes. Seeking past the end succeeds, so a skip does not report a
    // short file as a read would.
    if (!bytes) return fseek((FILE *)file, (long)count, SEEK_CUR) == 0 ? RI_OK : 2;
    return fread(bytes, 1, count, (FILE *)file) == count ? RI_OK : 2;
}

RtStatus RiSesmanFileSeek(void *file, long offset) {
    if (!file) return 2;
    return fseek((FILE *)file, offset, SEEK_SET) == 0 ? RI_OK : 2;
}

// ---- Shader-class queries ------------------------------------------------------------

RtNat32 RiSesmanShaderGetClass(RtShaderPrototype *prototype, RtShader *shader, RtNat32 *interfaceClass) {
    if (interfaceClass) *interfaceClass = 0;
    if (!prototype && shader) prototype = prototypeOf(shader);
    if (!prototype) return 0;
    RtData answer{};
    if (RiShaderPrototypeEnquire(prototype, 0x9B0002u, nullptr, &answer) != RI_OK) return 0;
    if (interfaceClass && shader) *interfaceClass = RiInterfaceGetClass(shader);
    return answer.u.n32;
}

uintptr_t RiSesmanShaderGetType(RtShaderPrototype *prototype, RtShader *shader) {
    if (!prototype && shader) prototype = prototypeOf(shader);
    if (!prototype) return 0;
    RtData answer{};
    if (RiShaderPrototypeEnquire(prototype, 0x9B0001u, nullptr, &answer) != RI_OK) return 0;
    // A text or pointer answer comes back as its address and the rest as a 32-bit number, so the
    // caller has to know which kind to expect.
    if (answer.type == RI_TYPE_STRING || answer.type == RI_TYPE_GENERICPTR) return (uintptr_t)answer.u.ptr;
    return answer.u.n32;
}

} // extern "C"
