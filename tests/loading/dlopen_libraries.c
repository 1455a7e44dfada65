/* dlopen_libraries.c - loads each shared library the build makes at run
 * time, the way a host program or a script (ctypes) does: this program links
 * none of them, only the dynamic loader's library.
 *
 * Usage: dlopen_libraries READELF LIBRARY...
 *
 * For every library, in the order given:
 *  - its dynamic section (READELF -d) must not carry the STATIC_TLS flag: a
 *    library asking for static thread-local storage can only be loaded with
 *    its program, or into the few bytes of that storage left spare;
 *  - dlopen(RTLD_NOW | RTLD_LOCAL) must succeed (every symbol bound, every
 *    initialiser run).
 * Every failure is printed (with dlerror's text); the exit status is 0 only
 * when every library passed. */
#define _POSIX_C_SOURCE 200809L /* popen, unsetenv */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* 1 when READELF -d on path ran and its output has no STATIC_TLS flag. */
static int noStaticTls(const char *readelf, const char *path) {
    char command[4096];
    if (strchr(path, '\'') || strchr(readelf, '\'') ||
        snprintf(command, sizeof command, "'%s' -d '%s'", readelf, path) >= (int)sizeof command) {
        fprintf(stderr, "FAIL %s: path not usable in a command\n", path);
        return 0;
    }
    FILE *out = popen(command, "r");
    if (!out) {
        fprintf(stderr, "FAIL %s: cannot run %s\n", path, readelf);
        return 0;
    }
    char line[1024];
    int flagged = 0, lines = 0;
    while (fgets(line, sizeof line, out)) {
        ++lines;
        if (strstr(line, "(FLAGS)") && strstr(line, "STATIC_TLS")) {
            flagged = 1;
            fprintf(stderr, "FAIL %s: dynamic section asks for static TLS:%s", path, line);
        }
    }
    const int status = pclose(out);
    if (status != 0 || lines == 0) {
        fprintf(stderr, "FAIL %s: %s -d did not read it (status %d)\n", path, readelf, status);
        return 0;
    }
    return !flagged;
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s READELF LIBRARY...\n", argv[0]);
        return 2;
    }
    const char *readelf = argv[1];
    int failed = 0;
    /* The tool runs without what was preloaded into this program (the
     * sanitizer build preloads its runtime here, for the libraries). */
    unsetenv("LD_PRELOAD");
    for (int i = 2; i < argc; ++i)
        if (!noStaticTls(readelf, argv[i])) ++failed;
    for (int i = 2; i < argc; ++i) {
        void *handle = dlopen(argv[i], RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char *why = dlerror();
            fprintf(stderr, "FAIL %s: dlopen: %s\n", argv[i], why ? why : "(no reason given)");
            ++failed;
            continue;
        }
        printf("ok   %s\n", argv[i]);
    }
    if (failed) fprintf(stderr, "%d check(s) failed\n", failed);
    return failed ? 1 : 0;
}
