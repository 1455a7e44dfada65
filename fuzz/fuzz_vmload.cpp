// fuzz_vmload.cpp - libFuzzer target: program images for the bytecode
// machine. The input is an image; when its first byte is even the image's
// length word is set to the input's size first, so that most inputs get past
// the length check and reach the tables and the code. Whatever loads is run:
// every function with code, under a small cell budget, with two arguments.
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <vector>

#include "quarn/rivm.h"
#include "quarn/risystem.h"

namespace {

void quiet(RtStatus, RtInt32, RtModuleId, RtInt32, const RtData *) {}

bool start() {
    RiSystemInitialise();
    RiCallBackSet(RI_CALLBACK_DIAGNOSTIC, (RtFunc)quiet);
    RiSystemStart();
    if (RiVMStart() != 0) return false;
    RiVMSetCellBudget(20000);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = start();
    if (!started) return 0;
    std::vector<uint8_t> image(data, data + size);
    if (size >= 4 && (data[0] & 1) == 0) {
        uint32_t n = (uint32_t)size;
        std::memcpy(image.data(), &n, 4);
    }
    RtVMProgram *program = nullptr;
    if (RiVMProgramLoadImage(image.data(), image.size(), RI_VM_ORIGIN_DOCUMENT, &program) != 0) return 0;
    RtData args[2]{};
    args[0].type = RI_TYPE_INT32;
    args[0].u.i32 = 3;
    args[1].type = RI_TYPE_VECTOR;
    args[1].u.dv[0] = 1.0;
    RtNat32 count = 0;
    char **names = nullptr;
    RiVMProgramListFunctions(program, &count, &names);
    for (RtNat32 i = 0; i < count; i++) RiVMFree(names[i]);
    RiVMFree(names);
    for (RtNat32 f = 0; f < 64; f++) {
        if (!RiVMProgramFunctionHasCode(program, f)) {
            if (RiVMProgramCall(program, f, args, 2, nullptr) == RI_VM_ERR_FAILED && f > 0) break;
            continue;
        }
        RtData result{};
        RiVMProgramCall(program, f, args, 2, &result);
    }
    RiVMProgramDestroy(program);
    return 0;
}
