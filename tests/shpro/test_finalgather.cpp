// Final gather: class registration, callback slots, data records and the
// dispatch of begin, end, irradiance, samples and arguments to a class.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "shpro_fixture.h"

namespace {

// What the test class's callbacks saw.
struct Calls {
    // One counter for each callback, so a test can tell whether a request reached the class or was
    // answered before it.
    int begin = 0, end = 0, irradiance = 0, samples = 0, setArg = 0, getArg = 0;
    // The statuses the callbacks will return. A test sets them beforehand to play a class that
    // refuses.
    RtStatus beginAnswer = 0, endAnswer = 0, argAnswer = 0;
    double direction[3] = {};
    RtGenericPtr a = nullptr, c = nullptr;
    RtFinalGatherData *handle = nullptr;
};
// Global because the callbacks are plain function pointers and can carry no state of their own.
// SetUp resets it, so counts do not leak from one test to the next.
Calls calls;

RtStatus onBegin(RtGenericPtr, RtFinalGatherKey, RtFinalGatherData **data) {
    ++calls.begin;
    // Reads the record while begin is still running, which shows that the library fills the
    // caller's pointer before it calls the class.
    calls.handle = data ? *data : nullptr;
    return calls.beginAnswer;
}
RtStatus onEnd(RtFinalGatherData *) {
    ++calls.end;
    return calls.endAnswer;
}
RtStatus onIrradiance(RtFinalGatherData *, RtGenericPtr a, const RtDouble d[3], RtGenericPtr, RtGenericPtr c) {
    ++calls.irradiance;
    // The components are copied because the array need not outlive the call.
    for (int i = 0; i < 3; ++i) calls.direction[i] = d[i];
    calls.a = a;
    calls.c = c;
    return 0;
}
RtStatus onSamples(RtFinalGatherData *, RtGenericPtr, RtGenericPtr, RtGenericPtr) {
    ++calls.samples;
    // An unusual status, so the caller can see that the class's answer comes back unchanged.
    return 0x5u;
}
RtStatus onSetArg(RtFinalGatherData *, RtNat32, const RtData *) {
    ++calls.setArg;
    return calls.argAnswer;
}
RtStatus onGetArg(RtFinalGatherData *, RtNat32, RtData *v) {
    ++calls.getArg;
    v->type = RI_TYPE_DOUBLE;
    v->u.d = 2.5;
    return calls.argAnswer;
}

const char kName[] = "gather class";
// The address of the name serves as the key, so two different arrays give two different keys. kKey
// + 1 is used below as a key that is not registered.
const RtFinalGatherKey kKey = (RtFinalGatherKey)kName;

// Registers one class without callbacks for each test. setAll fills its six slots, and begin opens
// records and remembers them so that TearDown can end what a test leaves open.
class FinalGatherTest : public EmissionKernelTest {
protected:
    void SetUp() override {
        EmissionKernelTest::SetUp();
        calls = Calls{};
        ASSERT_EQ(RiFinalGatherClassCreate(kKey), 0u);
    }
    void TearDown() override {
        // Records go before their class, because a class with open records refuses to be
        // destroyed.
        for (RtFinalGatherData *d : open) RiFinalGatherEnd(d);
        RiFinalGatherClassDestroy(kKey);
        EmissionKernelTest::TearDown();
    }
    void setAll() {
        // The position in this array is the slot code: 0 begin, 1 end, 2 set argument, 3 get
        // argument, 4 samples, 5 irradiance. The casts drop the signatures, so a function in the
        // wrong slot would not be caught by the compiler.
        const RtFunc fs[6] = {(RtFunc)onBegin,  (RtFunc)onEnd,     (RtFunc)onSetArg,
                              (RtFunc)onGetArg, (RtFunc)onSamples, (RtFunc)onIrradiance};
        for (RtNat32 code = 0; code < 6; ++code) ASSERT_EQ(RiFinalGatherClassSetCallBack(kKey, code, fs[code]), 0u);
    }
    RtFinalGatherData *begin(RtGenericPtr context = nullptr) {
        RtFinalGatherData *d = nullptr;
        EXPECT_EQ(RiFinalGatherBegin(context, kKey, &d), 0u);
        // A test that ends a record itself must clear open afterwards, or TearDown would end the
        // same record again.
        if (d) open.push_back(d);
        return d;
    }
    std::vector<RtFinalGatherData *> open;
};

TEST_F(FinalGatherTest, ClassesAreKeyedOnce) {
    EXPECT_EQ(RiFinalGatherClassCreate(kKey), 0x40000012u);
    EXPECT_EQ(RiFinalGatherClassCreate(0), 0x40000012u);
    const char other[] = "other";
    // Status 2 means that the registry exists but has no such key, while a duplicate or zero key
    // is refused with 0x40000012.
    EXPECT_EQ(RiFinalGatherClassDestroy((RtFinalGatherKey)other), 2u);
    EXPECT_EQ(RiFinalGatherClassCreate((RtFinalGatherKey)other), 0u);
    EXPECT_EQ(RiFinalGatherClassDestroy((RtFinalGatherKey)other), 0u);
    EXPECT_EQ(RiFinalGatherClassDestroy((RtFinalGatherKey)other), 2u);
}

TEST_F(FinalGatherTest, CallbackSlotsByCode) {
    setAll();
    const RtFunc expect[6] = {(RtFunc)onBegin,  (RtFunc)onEnd,     (RtFunc)onSetArg,
                              (RtFunc)onGetArg, (RtFunc)onSamples, (RtFunc)onIrradiance};
    for (RtNat32 code = 0; code < 6; ++code) {
        RtFunc f = nullptr;
        ASSERT_EQ(RiFinalGatherClassGetCallBack(kKey, code, &f), 0u);
        EXPECT_EQ(f, expect[code]) << code;
    }
    capturedDiagnostics().clear();
    RtFunc f = nullptr;
    // Code 6 is the first one past the six slots.
    EXPECT_EQ(RiFinalGatherClassSetCallBack(kKey, 6, (RtFunc)onEnd), 0x40000012u);
    EXPECT_EQ(RiFinalGatherClassGetCallBack(kKey, 6, &f), 0x40000012u);
    EXPECT_EQ(RiFinalGatherClassGetCallBack(kKey + 1, 0, &f), 0x40000012u);
    // The two bad codes report 1273 and the unknown key 1274. The first argument carries the
    // offending code, or the key cut down to 32 bits.
    ASSERT_EQ(numbers(), (std::vector<RtInt32>{1273, 1273, 1274}));
    EXPECT_EQ(capturedDiagnostics()[0].status, 0x20000000u);
    EXPECT_EQ(capturedDiagnostics()[0].args[0].u.n32, 6u);
    EXPECT_EQ(capturedDiagnostics()[2].args[0].u.n32, (RtNat32)(kKey + 1));
}

TEST_F(FinalGatherTest, WithoutBeginTheRecordIsActiveAtOnce) {
    int context = 0;
    RtFinalGatherData *d = begin(&context);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->active, 1u);
    EXPECT_EQ(d->context, &context);
    // No end callback: the record is refused and stays open.
    EXPECT_EQ(RiFinalGatherEnd(d), 0x40000012u);
    EXPECT_EQ(d->active, 1u);
    RtData v{};
    // Argument 0 is the context given at begin, answered from the record although the class has no
    // callback for it.
    ASSERT_EQ(RiFinalGatherDataGetArg(d, 0, &v), 0u);
    EXPECT_EQ(v.u.ptr, &context);
}

TEST_F(FinalGatherTest, BeginDispatchesAndPassesRefusalsOn) {
    setAll();
    calls.beginAnswer = 0x40000002u;
    // A pointer that is neither null nor real, so finding null afterwards proves that the failing
    // call wrote it.
    RtFinalGatherData *d = reinterpret_cast<RtFinalGatherData *>(1);
    EXPECT_EQ(RiFinalGatherBegin(nullptr, kKey, &d), 0x40000002u);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(calls.begin, 1);
    // The class did see a record even though the caller is handed none.
    EXPECT_NE(calls.handle, nullptr);

    calls.beginAnswer = 0;
    d = begin();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(calls.handle, d);
    calls.endAnswer = 0x20000000u;
    EXPECT_EQ(RiFinalGatherEnd(d), 0x20000000u);
    EXPECT_EQ(calls.end, 1);
    // The record counts as ended although the class answered with a status other than 0, so
    // TearDown must not end it again.
    open.clear();

    capturedDiagnostics().clear();
    d = reinterpret_cast<RtFinalGatherData *>(1);
    EXPECT_EQ(RiFinalGatherBegin(nullptr, kKey + 1, &d), 0x40000012u);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(numbers(), std::vector<RtInt32>{1274});
}

TEST_F(FinalGatherTest, IrradianceNormalisesAndRefusesZeroDirections) {
    setAll();
    RtFinalGatherData *d = begin();
    ASSERT_NE(d, nullptr);
    const double zero[3] = {0, 0, 0};
    capturedDiagnostics().clear();
    EXPECT_EQ(RiFinalGatherIrradiance(d, nullptr, zero, nullptr, nullptr), 0x40000012u);
    EXPECT_EQ(numbers(), std::vector<RtInt32>{1276});
    // The zero direction is turned away before the class is called, since it has no length to
    // divide by.
    EXPECT_EQ(calls.irradiance, 0);
    const double dir[3] = {0, 3, 4};
    int a = 0, c = 0;
    EXPECT_EQ(RiFinalGatherIrradiance(d, &a, dir, nullptr, &c), 0u);
    EXPECT_EQ(calls.irradiance, 1);
    // {0, 3, 4} has length 5, so the class receives {0, 0.6, 0.8}.
    EXPECT_DOUBLE_EQ(calls.direction[1], 0.6);
    EXPECT_DOUBLE_EQ(calls.direction[2], 0.8);
    EXPECT_EQ(calls.a, &a);
    EXPECT_EQ(calls.c, &c);
    EXPECT_EQ(RiFinalGatherSamples(d, nullptr, nullptr, nullptr), 0x5u);
    EXPECT_EQ(RiFinalGatherIrradiance(nullptr, nullptr, dir, nullptr, nullptr), 0x40000012u);
    EXPECT_EQ(RiFinalGatherSamples(nullptr, nullptr, nullptr, nullptr), 0x40000012u);
}

TEST_F(FinalGatherTest, ArgumentsZeroAndOneStayInTheRecord) {
    setAll();
    RtFinalGatherData *d = begin();
    ASSERT_NE(d, nullptr);
    RtData seven{};
    seven.type = RI_TYPE_NAT32;
    seven.u.n32 = 7;
    ASSERT_EQ(RiFinalGatherDataSetArg(d, 1, &seven), 0u);
    EXPECT_EQ(calls.setArg, 0);
    RtData out{};
    ASSERT_EQ(RiFinalGatherDataGetArg(d, 1, &out), 0u);
    // The record keeps argument 1 as a pointer, so the number 7 goes in as a 32-bit value and
    // comes back as a pointer with the value 7.
    EXPECT_EQ(out.type, (RtType)RI_TYPE_GENERICPTR);
    EXPECT_EQ((uintptr_t)out.u.ptr, 7u);
    EXPECT_EQ(calls.getArg, 0);

    // Other numbers go to the class; a refusal is reported with 1275.
    ASSERT_EQ(RiFinalGatherDataGetArg(d, 4, &out), 0u);
    EXPECT_EQ(out.u.d, 2.5);
    calls.argAnswer = 0x20000012u;
    capturedDiagnostics().clear();
    EXPECT_EQ(RiFinalGatherDataSetArg(d, 3, &seven), 0x20000012u);
    ASSERT_EQ(numbers(), std::vector<RtInt32>{1275});
    EXPECT_STREQ(capturedDiagnostics()[0].text(0), "RiFinalGatherDataSetArg");
    // The diagnostic names the calling function first and the argument number second.
    EXPECT_EQ(capturedDiagnostics()[0].args[1].u.n32, 3u);
    // Setting null empties the slot. The answer is then 0x40000012 and not the 0x20000012 the
    // callback would give, so it comes from the library.
    ASSERT_EQ(RiFinalGatherClassSetCallBack(kKey, RI_FINAL_GATHER_GET_ARG, nullptr), 0u);
    capturedDiagnostics().clear();
    EXPECT_EQ(RiFinalGatherDataGetArg(d, 2, &out), 0x40000012u);
    ASSERT_EQ(numbers(), std::vector<RtInt32>{1275});
    EXPECT_STREQ(capturedDiagnostics()[0].text(0), "RiFinalGatherDataGetArg");
}

TEST_F(FinalGatherTest, ClassStaysWhileItsRecordsAreOpen) {
    setAll();
    RtFinalGatherData *d = begin();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(RiFinalGatherClassDestroy(kKey), 0x40000012u);
    // The record still reaches its class.
    const double dir[3] = {1, 0, 0};
    EXPECT_EQ(RiFinalGatherIrradiance(d, nullptr, dir, nullptr, nullptr), 0u);
    // Ending the last record lets the class go; the destroy that failed above now succeeds.
    EXPECT_EQ(RiFinalGatherEnd(d), 0u);
    open.clear();
    EXPECT_EQ(RiFinalGatherClassDestroy(kKey), 0u);
    EXPECT_EQ(RiFinalGatherClassDestroy(kKey), 2u);
}

TEST_F(FinalGatherTest, NothingWithoutARegistry) {
    if (!ownRegistry) GTEST_SKIP() << "the module keeps the registry";
    // The class goes first, while there is still a registry to remove it from.
    ASSERT_EQ(RiFinalGatherClassDestroy(kKey), 0u);
    ASSERT_EQ(RiFinalGatherRegistryDestroy(&registry), 0u);
    ownRegistry = false;
    RtFinalGatherData *d = nullptr;
    EXPECT_EQ(RiFinalGatherClassCreate(kKey), 0x40000012u);
    EXPECT_EQ(RiFinalGatherBegin(nullptr, kKey, &d), 0x40000012u);
    EXPECT_EQ(d, nullptr);
    // Without a registry even an unknown key answers 0x40000012, where an existing registry would
    // answer 2.
    EXPECT_EQ(RiFinalGatherClassDestroy(kKey), 0x40000012u);
    EXPECT_EQ(RiFinalGatherRegistryDestroy(&registry), 0x40000022u);
}

} // namespace
