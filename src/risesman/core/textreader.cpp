// The text reader: a stack of up to ten open text files read line by line
// or token by token, with a default frame on standard input underneath. The
// catalogue reader pushes each file it includes and pops it at its end; the
// pushed frames belong to one owner at a time.
#include <stdio.h>
#include <string.h>

#include "risesman/core/smint.h"

namespace {

RtSmFilesState *readerState() {
    return smState && smState->files.started ? &smState->files : nullptr;
}

RtSmTextFrame *currentFrame() {
    RtSmFilesState *s = readerState();
    return s ? s->currentFrame : nullptr;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// True for the rest of a line that holds nothing more to read.
bool endsLine(const char *p) { return *p == '\0' || *p == '\n' || *p == '#'; }

void clearFrame(RtSmTextFrame *f, FILE *file, char *buffer) {
    f->file = file;
    f->line = buffer;
    f->token = nullptr;
    f->rest = nullptr;
    f->lineOffset = -1;
    f->lineNumber = 0;
}

// Reads the frame's next line that holds something: leading blanks, tabs
// and carriage returns are skipped, and so are lines that are then empty or
// a comment; a final "\r\n" becomes "\n". Null at the end of the file.
char *readLine(RtSmTextFrame *f) {
    f->token = nullptr;
    f->rest = nullptr;
    if (!f->file || !f->line) return nullptr;
    for (;;) {
        const long offset = ftell(f->file);
        if (!fgets(f->line, RI_TEXT_READER_LINE, f->file)) return nullptr;
        f->lineNumber++;
        char *p = f->line;
        while (isBlank(*p)) ++p;
        if (endsLine(p)) continue;
        const size_t n = strlen(p);
        if (n >= 2 && p[n - 2] == '\r' && p[n - 1] == '\n') {
            p[n - 2] = '\n';
            p[n - 1] = '\0';
        }
        f->lineOffset = offset;
        f->rest = p;
        return p;
    }
}

char closerOf(char c) {
    switch (c) {
    case '"': return '"';
    case '[': return ']';
    case '(': return ')';
    case '{': return '}';
    default: return '\0';
    }
}

} // namespace

extern "C" {

RtStatus RiTextReaderPush(RtNat32 owner, FILE *file) {
    RtSmFilesState *s = readerState();
    if (!s || !file || s->depth >= RI_TEXT_READER_FRAMES) return 2;
    if (s->depth > 0 && owner != s->owner) return 2;
    char *buffer = (char *)RiAllocate(RI_TEXT_READER_LINE);
    if (!buffer) return RI_ERR_NO_MEMORY;
    buffer[0] = '\0';
    RtSmTextFrame *f = &s->frames[s->depth++];
    clearFrame(f, file, buffer);
    s->owner = owner;
    s->currentFrame = f;
    return RI_OK;
}

FILE *RiTextReaderPop(RtNat32 owner) {
    RtSmFilesState *s = readerState();
    if (!s || s->depth == 0 || owner != s->owner) return nullptr;
    RtSmTextFrame *top = &s->frames[--s->depth];
    RiDeallocate(top->line);
    clearFrame(top, nullptr, nullptr);
    if (s->depth > 0) {
        s->currentFrame = &s->frames[s->depth - 1];
        return s->currentFrame->file;
    }
    s->currentFrame = &s->defaultFrame;
    s->owner = 0;
    return nullptr;
}

char *RiTextReaderLine(void) {
    RtSmTextFrame *f = currentFrame();
    return f ? readLine(f) : nullptr;
}

// The next token of the current line. When the line is used up, the first
// call after a token answers null (end of line) and the next one goes on
// with the next line.
char *RiTextReaderToken(void) {
    RtSmTextFrame *f = currentFrame();
    if (!f) return nullptr;
    if (!f->rest) {
        if (f->token) {
            f->token = nullptr;
            return nullptr;
        }
        if (!readLine(f)) return nullptr;
    }
    char *p = f->rest;
    char *start = p;
    char *end;
    if (const char closer = closerOf(*p)) {
        // Runs to the matching closer, without the opener; an unclosed one
        // runs to the line end.
        start = p + 1;
        end = start;
        while (*end && *end != closer && *end != '\n') ++end;
    } else {
        end = p;
        while (*end && *end != ' ' && *end != ',' && *end != '\n') ++end;
    }
    char *next = end;
    if (*end) {
        *end = '\0';
        next = end + 1;
    }
    while (isBlank(*next)) ++next;
    f->rest = endsLine(next) ? nullptr : next;
    f->token = start;
    return start;
}

RtInt32 RiTextReaderLineNumber(void) {
    RtSmTextFrame *f = currentFrame();
    return f ? f->lineNumber : 0;
}

long RiTextReaderLineOffset(void) {
    RtSmTextFrame *f = currentFrame();
    return f ? f->lineOffset : -1;
}

RtStatus RiTextReaderStart(RtSmFilesState *s) {
    char *buffer = (char *)RiAllocate(RI_TEXT_READER_LINE);
    if (!buffer) return RI_ERR_NO_MEMORY;
    buffer[0] = '\0';
    clearFrame(&s->defaultFrame, stdin, buffer);
    for (RtSmTextFrame &f : s->frames) clearFrame(&f, nullptr, nullptr);
    s->depth = 0;
    s->owner = 0;
    s->currentFrame = &s->defaultFrame;
    return RI_OK;
}

// Frees the line buffers; the files stay their pushers'.
void RiTextReaderStop(RtSmFilesState *s) {
    while (s->depth > 0) {
        RtSmTextFrame &f = s->frames[--s->depth];
        RiDeallocate(f.line);
        clearFrame(&f, nullptr, nullptr);
    }
    if (s->defaultFrame.line) RiDeallocate(s->defaultFrame.line);
    clearFrame(&s->defaultFrame, nullptr, nullptr);
    s->owner = 0;
    s->currentFrame = nullptr;
}

} // extern "C"
