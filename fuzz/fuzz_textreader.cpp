// fuzz_textreader.cpp - libFuzzer target: the session manager's text reader,
// which reads the message catalogue files. The input is written to a
// temporary file that is pushed on the reader and read to its end token by
// token, then again line by line, with a second frame pushed on top part way.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "quarn/ridriver.h"
#include "quarn/risesman.h"
#include "quarn/ristart.h"
#include "quarn/risystem.h"
#include "risesman/core/smint.h"
#include "risesman/core/smstart.h"


namespace {

constexpr RtNat32 OWNER = 0x170500u;

// The kernel with the session manager and the modules it needs, started once.
bool start() {
    RiSystemInitialise();
    RiSystemStart();
    return smInstallWithRequiredModules() == 0 && smState && smState->started;
}

// Reads every token to the end of the current file: it ends with two nulls
// in a row. The tokens are touched so that a bad pointer shows.
size_t readTokens() {
    size_t total = 0;
    bool lastWasNull = false;
    for (;;) {
        const char *token = RiTextReaderToken();
        if (!token) {
            if (lastWasNull) return total;
            lastWasNull = true;
            continue;
        }
        lastWasNull = false;
        total += strlen(token);
        total += (size_t)RiTextReaderLineNumber() + (size_t)RiTextReaderLineOffset();
    }
}

size_t readLines() {
    size_t total = 0;
    while (const char *line = RiTextReaderLine()) total += strlen(line) + (size_t)RiTextReaderLineOffset();
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool started = start();
    if (!started) return 0;
    FILE *outer = tmpfile();
    FILE *inner = tmpfile();
    if (!outer || !inner) {
        if (outer) fclose(outer);
        if (inner) fclose(inner);
        return 0;
    }
    fwrite(data, 1, size, outer);
    rewind(outer);
    // The inner file holds the input's second half.
    fwrite(data + size / 2, 1, size - size / 2, inner);
    rewind(inner);

    volatile size_t sink = 0;
    if (RiTextReaderPush(OWNER, outer) == 0) {
        // A few tokens of the outer file, then the inner file whole, then
        // the rest of the outer one.
        for (int i = 0; i < 3; ++i)
            if (const char *t = RiTextReaderToken()) sink = sink + strlen(t);
        if (RiTextReaderPush(OWNER, inner) == 0) {
            sink = sink + readTokens();
            RiTextReaderPop(OWNER);
        }
        sink = sink + readTokens();
        rewind(outer);
        sink = sink + readLines();
        RiTextReaderPop(OWNER);
    }
    (void)sink;
    fclose(inner);
    fclose(outer);
    return 0;
}
