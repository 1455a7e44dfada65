// vmtest.h - the fixture of the bytecode machine's tests: a started kernel
// with the machine, images built with the test assembler, and helpers that
// load and call them.
#ifndef QUARN_TESTS_VM_VMTEST_H
#define QUARN_TESTS_VM_VMTEST_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/rivm.h"
#include "vm/vmasm.h"

class VMTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(RiVMStart(), 0u);
    }
    void TearDown() override {
        for (RtVMProgram *p : programs) RiVMProgramDestroy(p);
        programs.clear();
        RiVMTerminate();
        KernelTest::TearDown();
    }
    // Loads an image (as a document's program unless `origin` says otherwise);
    // null when the load fails.
    RtVMProgram *load(const vmasm::Image &image, RtVMOrigin origin = RI_VM_ORIGIN_DOCUMENT) {
        bytes = image.build();
        RtVMProgram *p = nullptr;
        if (RiVMProgramLoadImage(bytes.data(), bytes.size(), origin, &p) != 0) return nullptr;
        programs.push_back(p);
        return p;
    }
    // Loads, then calls function 0 with the arguments; the call's status.
    RtStatus run(const vmasm::Image &image, RtData *result, const RtData *args = nullptr, RtNat32 count = 0) {
        RtVMProgram *p = load(image);
        if (!p) return 0xFFFFFFFFu;
        return RiVMProgramCall(p, 0, args, count, result);
    }
    static RtData number(double d) {
        RtData r{};
        r.type = RI_TYPE_DOUBLE;
        r.u.d = d;
        return r;
    }
    static RtData integer(RtInt32 v) {
        RtData r{};
        r.type = RI_TYPE_INT32;
        r.u.i32 = v;
        return r;
    }
    std::vector<RtVMProgram *> programs;
    vmasm::Bytes bytes;
};

#endif
