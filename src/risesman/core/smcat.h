// Message catalogues: indexed text files of numbered messages, the main
// catalogue of the current language and named catalogues loaded on first
// use, built-in texts and name ids.
#ifndef QUARN_SMCAT_H
#define QUARN_SMCAT_H

#include <stdio.h>

#include "quarn/rimemman.h"
#include "quarn/risesman.h"
#include <mutex>

// The session manager's own functions are visible to the tests.
#pragma GCC visibility push(default)

// Texts marked "current encoding" are strings of the string interface's
// current encoding (smstr.h), owned by the catalogue state.
struct RtMessageCatalogue {
    FILE *files[16];  // open files in the order they were read
    RtInt32 fileCount;
    RtInt32 encoding; // of the files' texts: 0 single-byte, 3 UTF-8, 4 unset
    void *name;       // current encoding; "messages" for the main catalogue
    void *path;       // current encoding; path of its first file (null until one opened)
    RtNat32 flags;    // 1 language folder, 2 try both ways, 4 loaded, 8 load failed, 0x10 reading
    RtInt32 lowBits, middleBits, topBits;
    RtNat32 ***index; // top table of middle tables of low tables of entries
    RtMessageCatalogue *next;
};

#define RI_CATALOGUE_LANGUAGE_FOLDER 0x1u
#define RI_CATALOGUE_BOTH_WAYS 0x2u
#define RI_CATALOGUE_LOADED 0x4u
#define RI_CATALOGUE_FAILED 0x8u
#define RI_CATALOGUE_READING 0x10u // a load is reading its files

// An index entry: bits 12-31 the byte offset of the message's first line,
// bit 8 "nonewline", bits 4-7 the file index, bits 0-3 the number of
// continuation lines.
#define RI_CATALOGUE_ENTRY_EMPTY 0xFFFFF000u

// One file being read during a load: the directory it was opened in (null
// when none) and the path it was found at, both current encoding.
struct RtMessageNameList {
    RtMessageNameList *next; // the including file's record
    void *directory;
    void *path;
};

struct RtSmCatalogueState {
    RtFreeList *pool; // variable free list 0x170005; null while not initialised
    RtMessageCatalogue *catalogues; // the first created stays first, later ones follow it, newest first
    std::recursive_mutex *lock;     // catalogue lock (lookups run on the render thread too)
    void *language;                 // current encoding; "english_uk" at start
    RtMessageCatalogue *main;
    RtMessageNameList *nameList;    // files being read during a load, innermost first
    RtInt32 pendingEncoding;        // named by a "string-type" line of the load; -1 none
    char nameIdCatalogue[2048];     // catalogue name parsed from a name id (current encoding)
};

// The catalogue argument of a lookup: 0 none, 1 the main catalogue, else a
// catalogue name (current encoding).
#define RI_CATALOGUE_MAIN ((const void *)1)

// Lookup buffers hold this many characters of the current encoding
// (terminator included); a null buffer means work buffer 0 of that size.
#define RI_MESSAGE_TEXT_SIZE 1024
// Name-id buffers hold this many characters (terminator included); a
// catalogue name in a name id has at most 255 characters.
#define RI_MESSAGE_NAME_ID_SIZE 272

extern "C" {
RtStatus RiMessageCataloguesInitialise(RtSmCatalogueState *state);
RtStatus RiMessageCataloguesPurge(RtSmCatalogueState *state);
RtStatus RiMessageCataloguesTerminate(RtSmCatalogueState *state);
void *RiMessageIdGetGStringBody(const void *catalogue, RtInt32 messageId, void *buffer);
RtMessageCatalogue *RiMessageCatalogueCreate(RtInt32 low, RtInt32 middle, RtInt32 top, const void *name,
                                             RtNat32 flags);
RtStatus RiMessageCatalogueLoad(RtMessageCatalogue *catalogue, const void *language);
RtStatus RiMessageCatalogueReset(RtMessageCatalogue *catalogue);
// Reads one file into the catalogue (and the files it includes or loads).
RtStatus RiMessageCatalogueRead(RtMessageNameList **names, RtMessageCatalogue *catalogue, const void *directory,
                                const void *fileName, RtInt32 optional);
// Opens directory/fileName along path list 0 (asking the application when it
// is missing and not optional) and pushes it on the text reader for the
// reader id; gives the file and a new copy of the path it was found at.
RtStatus RiMessageFileOpen(const void *directory, const void *fileName, RtInt32 optional, RtNat32 reader,
                           FILE **file, void **path);
// The index entry of an id, made (empty) when create is set and it is
// missing; null for ids outside the catalogue's index.
RtNat32 *RiMessageCatalogueEntry(RtMessageCatalogue *catalogue, RtInt32 messageId, RtInt32 create);
void *RiMessageCatalogueLookup(RtMessageCatalogue *catalogue, RtInt32 messageId, void *buffer);
RtStatus RiMessageNameIdMake(const void *catalogue, RtInt32 messageId, void *buffer);
RtInt32 RiMessageNameIdParse(const void *text, const void **catalogue, const void **rest);
RtStatus RiMessageMainCatalogueLoad(void);
RtStatus RiSesmanSetLanguage(const void *language);
// Carries the catalogues' texts over to a new current encoding.
void RiMessageCataloguesRecode(RtInt32 from);
// The built-in text of a message id (single-byte), or null.
const char *RiMessageBuiltInText(RtInt32 messageId);
}

#pragma GCC visibility pop

#endif
