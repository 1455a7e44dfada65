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

struct RtMessageCatalogue {
    FILE *files[16];
    RtInt32 fileCount;
    RtInt32 encoding; // 0, 3, or 4 (unset)
    char *name;       // "messages" for the main catalogue
    char *path;       // path of its first file
    RtNat32 flags;    // 1 language folder, 2 try both ways, 4 loaded, 8 load failed
    RtInt32 lowBits, middleBits, topBits;
    RtNat32 ***index;
    RtMessageCatalogue *next;
};

struct RtSmCatalogueState {
    RtFreeList *pool; // free list 0x170005; null while not initialised
    RtMessageCatalogue *catalogues;
    std::recursive_mutex *lock; // catalogue lock (lookups run on the render thread too)
    void *language; // current encoding; "english_uk" at start
    RtMessageCatalogue *main;
    void *nameList; // file names being read during a load
    char nameIdCatalogue[256]; // catalogue name parsed from a name id
};

// The catalogue argument of a lookup: 0 none, 1 the main catalogue, else a
// catalogue name (C string).
#define RI_CATALOGUE_MAIN ((const void *)1)

extern "C" {
RtStatus RiMessageCataloguesInitialise(RtSmCatalogueState *state);
RtStatus RiMessageCataloguesPurge(RtSmCatalogueState *state);
RtStatus RiMessageCataloguesTerminate(RtSmCatalogueState *state);
void *RiMessageIdGetGStringBody(const void *catalogue, RtInt32 messageId, void *buffer);
RtMessageCatalogue *RiMessageCatalogueCreate(RtInt32 low, RtInt32 middle, RtInt32 top, const char *name,
                                             RtNat32 flags);
RtStatus RiMessageCatalogueLoad(RtMessageCatalogue *catalogue, const void *language);
RtStatus RiMessageCatalogueReset(RtMessageCatalogue *catalogue);
void *RiMessageCatalogueLookup(RtMessageCatalogue *catalogue, RtInt32 messageId, void *buffer);
RtStatus RiMessageNameIdMake(const void *catalogue, RtInt32 messageId, void *buffer);
RtInt32 RiMessageNameIdParse(const void *text, const void **catalogue, const void **rest);
RtStatus RiMessageMainCatalogueLoad(void);
RtStatus RiSesmanSetLanguage(const void *language);
// The built-in text of a message id (single-byte), or null.
const char *RiMessageBuiltInText(RtInt32 messageId);
}

#pragma GCC visibility pop

#endif
