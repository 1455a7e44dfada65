// Application files: the five path lists, finding and opening files along
// them with lock files, the kernel's file callbacks, the line and token text
// reader, path steps, the flag-word rule and two shader-class queries.
#ifndef QUARN_SMFILES_H
#define QUARN_SMFILES_H

#include <stdio.h>

#include "quarn/risesman.h"

// The session manager's own functions are visible to the tests.
#pragma GCC visibility push(default)

struct RtShader;

struct RtSmPathList {
    RtInt32 count;
    RtInt32 capacity;
    RtInt32 current;
    void *filter;       // file-dialog filter text (current encoding)
    RtInt32 messageId;  // file-dialog message id
    void **paths;       // owned texts, current encoding
    RtNat32 *flags;     // per path: high 16 bits of the flags it was added with
};

struct RtSmTextFrame {
    FILE *file;
    char *line;      // 1024-byte line buffer
    char *token;     // last token
    char *rest;      // rest of the line
    long lineOffset; // byte offset of the current line
    RtInt32 lineNumber;
};

struct RtSmFilesState {
    RtInt32 started; // non-zero once RiApplicationInitialise ran
    RtSmPathList lists[5];
    RtSmTextFrame defaultFrame;
    RtSmTextFrame frames[10];
    RtInt32 depth;   // pushed frames
    RtSmTextFrame *currentFrame;
    RtNat32 owner;
    RtInt32 textsInitialised; // RiApplicationPathTextsInitialise ran
    char *imageFilter;        // 1024 bytes, list 2's filter
    RtNat32 imageFilterBits;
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

extern "C" {
RtStatus RiSesmanFlagsUpdate(RtNat32 *word, RtNat32 value);
RtStatus RiApplicationInitialise(RtSmFilesState *state);
RtStatus RiApplicationPathTextsInitialise(void);
RtStatus RiApplicationCheckStarted(RtSmFilesState *state);
RtStatus RiApplicationTerminate(RtSmFilesState *state);
RtStatus RiApplicationModifyPathBody(RtInt32 list, const void *path, RtNat32 flags, RtInt32 *index);
RtStatus RiApplicationPathSplit(const void *name, void **directory, void **fileName);
RtStatus RiApplicationFileOpen(const void *name, RtNat32 flags, void **foundPath, FILE **file, RtNat32 *result);
RtInt32 RiApplicationFileTryOpen(const void *path, RtNat32 flags, FILE **file);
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
// Path steps of the entity finder.
struct RtPathSteps {
    char path[2048];
    char separators[10];
    char quotes[10];
    char *position;
    char step[2048];
};
RtStatus RiPathStepsBegin(RtPathSteps *reader, const char *path, const char *separators, const char *quotes);
char *RiPathStepsRoot(RtPathSteps *reader);
RtInt32 RiPathStepsMore(RtPathSteps *reader);
char *RiPathStepsNext(RtPathSteps *reader);
RtStatus RiPathStepsRewind(RtPathSteps *reader);
// Shader-class queries.
RtNat32 RiSesmanShaderGetClass(const char *prototypeName, RtShader *shader, RtNat32 *interfaceClass);
RtNat32 RiSesmanShaderGetType(const char *prototypeName, RtShader *shader);
}

#pragma GCC visibility pop

#endif
