// Fuzz target: the message file. The input is used as the kernel's message
// file and a few diagnostics are formatted through it, with arguments of
// every kind, so every line form, placeholder and escape is exercised.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "quarn/risystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = false;
    if (!started) {
        RiSystemInitialise();
        RiSystemStart();
        started = true;
    }
    FILE *file = fmemopen(nullptr, size + 1, "w+");
    if (!file) return 0;
    fwrite(data, 1, size, file);
    fflush(file);
    RtData value;
    memset(&value, 0, sizeof value);
    value.type = RI_TYPE_GENERICPTR;
    value.u.ptr = file;
    RiControlSet(RI_CONTROL_MESSAGE_FILE, &value);

    RtData args[6];
    memset(args, 0, sizeof args);
    args[0].type = RI_TYPE_INT32;
    args[0].u.i32 = -7;
    args[1].type = RI_TYPE_STRING;
    args[1].u.str = (char *)"text";
    args[2].type = RI_TYPE_DOUBLE;
    args[2].u.d = 0.5;
    args[3].type = RI_TYPE_GENERICPTR;
    args[3].u.ptr = file;
    args[4].type = RI_TYPE_STRING;
    args[5].type = RI_TYPE_NAT32;
    args[5].u.n32 = 0xFFFFFFFFu;
    char line[512];
    const RtInt32 numbers[] = {0, 1, 5, 12, 201, 444, 9999};
    for (RtInt32 number : numbers)
        for (RtInt32 count = 0; count <= 6; count += 3)
            RiDiagnosticFormat(line, sizeof line, RI_ERR_BAD_ARG, number, 1, count, args);
    RiDiagnosticFormat(line, 40, RI_ERR_BAD_ARG, 201, 1, 6, args);

    value.u.ptr = nullptr;
    RiControlSet(RI_CONTROL_MESSAGE_FILE, &value);
    fclose(file);
    return 0;
}
