// Application files: the five path lists, finding and opening files along
// them with lock files, the kernel's file callbacks, the line and token text
// reader, path steps, the flag-word rule and two shader-class queries.
#ifndef QUARN_SMFILES_H
#define QUARN_SMFILES_H

#include <stdint.h>
#include <stdio.h>

#include "quarn/risesman.h"

// The session manager's own functions are visible to the tests.
#pragma GCC visibility push(default)

struct RtShader;
struct RtShaderPrototype;

struct RtSmPathList {
    RtInt32 count;
    RtInt32 capacity;   // starts at 10, grows by 10
    RtInt32 current;    // the last path found or added, -1 when none
    void *filter;       // file-dialog filter text (current encoding), owned; list 2: the image filter
    RtInt32 messageId;  // file-dialog message id
    void **paths;       // owned texts, current encoding
    RtNat32 *flags;     // per path: high 16 bits of the flags it was added with
};

// A path list entry's flag: the path is a pre-defined location.
#define RI_APPFILE_PATH_PREDEFINED 0x10000u

struct RtSmTextFrame {
    FILE *file;
    char *line;      // 1024-byte line buffer
    char *token;     // last token given; null when the last call gave none
    char *rest;      // rest of the line; null when the line is used up
    long lineOffset; // byte offset of the current line, -1 before the first
    RtInt32 lineNumber;
};

// One entry of the output device table: device index 1 to 12 bound to the
// output driver module of that name; the end entry has no name. The driver
// and its capability bits are filled by the device lookup on first use.
struct RtSmDeviceEntry {
    const char *driverName;
    void *driver;        // RtDriver, null until found
    RtInt32 device;
    RtNat32 capability;  // RI_CONTROL_DRIVER_CAPABILITY when found, else 0
    RtInt32 messageId;   // file-type text in the image-file filter, 0: not offered
};

#define RI_DEVICE_TABLE_SIZE 13

// The locks this process made (opaque; appfiles.cpp).
struct RtSmLockRegistry;

struct RtSmFilesState {
    RtInt32 started; // non-zero once RiApplicationInitialise ran
    RtSmPathList lists[5];
    RtSmTextFrame defaultFrame; // reads standard input
    RtSmTextFrame frames[10];
    RtInt32 depth;   // pushed frames
    RtSmTextFrame *currentFrame;
    RtNat32 owner;   // owner of the pushed frames, 0 when none
    RtInt32 textsInitialised; // RiApplicationPathTextsInitialise ran
    void *imageFilter;        // list 2's filter (current encoding, 1024 bytes)
    RtNat32 imageFilterBits;  // wanted capability bits (and 0x1000) it was built for
    RtSmDeviceEntry devices[RI_DEVICE_TABLE_SIZE];
    RtSmLockRegistry *locks;
};

#define RI_APPFILE_MUST_EXIST 0x1u
#define RI_APPFILE_MUST_NOT_EXIST 0x2u
#define RI_APPFILE_READ 0x4u
#define RI_APPFILE_WRITE 0x8u
#define RI_APPFILE_APPEND 0x10u
#define RI_APPFILE_LOCK 0x20u
#define RI_APPFILE_NO_NAME_FIRST 0x80u
#define RI_APPFILE_REMEMBER 0x200u
#define RI_APPFILE_WHOLE_NAME 0x400u
#define RI_APPFILE_ASK 0x800u
#define RI_APPFILE_IMAGE_FILTER 0x1000u
#define RI_APPFILE_LIST(n) (0x10000u << (n))
#define RI_APPFILE_FALLBACK 0x80000000u

// Results of one open attempt (RiApplicationFileTryOpen); 0 to 3 are success.
#define RI_APPFILE_TRY_TESTED 0
#define RI_APPFILE_TRY_OPENED 1
#define RI_APPFILE_TRY_LOCKED_OPEN 3
#define RI_APPFILE_TRY_LOCKED 4
#define RI_APPFILE_TRY_EXISTENCE 5
#define RI_APPFILE_TRY_FAILED 6

// Search result bits of RiApplicationFileOpen.
#define RI_APPFILE_FOUND 0x1u
#define RI_APPFILE_FOUND_DIALOG 0x2u
#define RI_APPFILE_FOUND_PREDEFINED 0x4u

// The text reader's line buffer and the limits of its stack.
#define RI_TEXT_READER_LINE 1024
#define RI_TEXT_READER_FRAMES 10

extern "C" {
RtStatus RiSesmanFlagsUpdate(RtNat32 *word, RtNat32 value);
RtStatus RiApplicationInitialise(RtSmFilesState *state);
RtStatus RiApplicationPathTextsInitialise(void);
RtStatus RiApplicationCheckStarted(RtSmFilesState *state);
RtStatus RiApplicationTerminate(RtSmFilesState *state);
// Carries the path lists and filters over to a new current encoding.
void RiApplicationTextsRecode(RtInt32 from);
RtStatus RiApplicationModifyPathBody(RtInt32 list, const void *path, RtNat32 flags, RtInt32 *index);
// The directory part goes to work buffer 11, the file name to work buffer 10.
RtStatus RiApplicationPathSplit(const void *name, void **directory, void **fileName);
// *foundPath is work buffer 9 of the string interface.
RtStatus RiApplicationFileOpen(const void *name, RtNat32 flags, void **foundPath, FILE **file, RtNat32 *result);
RtInt32 RiApplicationFileTryOpen(const void *path, RtNat32 flags, FILE **file);
// Closes the file and removes the lock file that its open made, if any.
RtStatus RiApplicationFileClose(FILE *file, const void *path);
// The kernel's file callbacks while the session manager runs.
void *RiSesmanFileOpenCallback(const char *path, RtNat32 flags, RtNat32 context);
RtStatus RiSesmanFileCloseCallback(void *file);
RtStatus RiSesmanFileNameCallback(const char *name, const char *list, const char **found, RtInt32 tryName);
RtStatus RiSesmanFileWrite(void *file, const void *bytes, RtNat32 count);
RtStatus RiSesmanFileRead(void *file, void *bytes, RtNat32 count);
RtStatus RiSesmanFileSeek(void *file, long offset);
// Text reader.
RtStatus RiTextReaderPush(RtNat32 owner, FILE *file);
char *RiTextReaderLine(void);
char *RiTextReaderToken(void);
RtInt32 RiTextReaderLineNumber(void);
long RiTextReaderLineOffset(void);
FILE *RiTextReaderPop(RtNat32 owner);
// The default frame on standard input (application initialise) and the
// release of every frame's buffer (terminate).
RtStatus RiTextReaderStart(RtSmFilesState *state);
void RiTextReaderStop(RtSmFilesState *state);
// Path steps of the entity finder: texts in the current string encoding.
// A path holds 1 to 2047 characters; separators and quotes are sets of at
// most 9 characters each.
#define RI_PATH_STEPS_CHARACTERS 2048
#define RI_PATH_STEPS_BYTES (RI_PATH_STEPS_CHARACTERS * 3 + 4) // room for any encoding
struct RtPathSteps {
    unsigned char path[RI_PATH_STEPS_BYTES];
    RtInt32 separators[10]; // characters, 0-terminated
    RtInt32 quotes[10];
    void *position;         // within path
    unsigned char step[RI_PATH_STEPS_BYTES];
};
RtStatus RiPathStepsBegin(RtPathSteps *reader, const void *path, const void *separators, const void *quotes);
void *RiPathStepsRoot(RtPathSteps *reader);
RtInt32 RiPathStepsMore(RtPathSteps *reader);
void *RiPathStepsNext(RtPathSteps *reader);
RtStatus RiPathStepsRewind(RtPathSteps *reader);
// Shader-class queries: of the prototype, or without one of the shader's.
RtNat32 RiSesmanShaderGetClass(RtShaderPrototype *prototype, RtShader *shader, RtNat32 *interfaceClass);
// The value of the prototype's 0x9B0001 answer (its name text here), 0 when none.
uintptr_t RiSesmanShaderGetType(RtShaderPrototype *prototype, RtShader *shader);
}

#pragma GCC visibility pop

#endif
