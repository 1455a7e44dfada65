// The driver module: start with its built-in drivers, driver creation with
// slot filling, the current driver and its working copy, drivers enabled
// together, destruction, lookup, controls and callbacks.
#include <csignal>

#include "quarn/risysthread.h"


#include "test_driver_recorder.h"

namespace {

using D0 = TestDriver<0>;
using D1 = TestDriver<1>;

// Pins the state that the other tests start from: the null driver is current, the stack holds one
// entry, and both MODE and CLEAR are 1. With MODE at 1, RiDriverCreate leaves the current driver
// alone, which many tests below rely on.
TEST_F(DriverTest, StartMakesTheNullDriverCurrentWithTheBuiltInsListed) {
    ASSERT_NE(RiDriverGet(), nullptr);
    EXPECT_STREQ(RiDriverGet()->name, "ridrvnul");
    EXPECT_NE(RiDriverFindFromName("ridrvmul"), nullptr);
    EXPECT_EQ(depth(), 1);
    RtData name{};
    EXPECT_EQ(RiControlGet(RI_CONTROL_DRIVER_NAME, &name), 0u);
    EXPECT_STREQ(name.u.str, "ridrvnul");
    RtData mode{}, clear{};
    RiControlGet(RI_CONTROL_DRIVER_MODE, &mode);
    RiControlGet(RI_CONTROL_DRIVER_CLEAR, &clear);
    // MODE is typed as a bit field, yet its value is read from the n32 member.
    EXPECT_EQ(mode.type, (RtType)RI_TYPE_BITFIELD);
    EXPECT_EQ(mode.u.n32, 1u);
    EXPECT_EQ(clear.u.n32, 1u);
}

// The null driver does not refuse everything in the same way: drawing a line gives 256, clearing
// gives 258, text input gives -1, and some calls succeed with 0. Callers can see these values, so
// they are fixed here.
TEST_F(DriverTest, NullDriverAnswers) {
    const RtInt32 p[2] = {1, 2};
    char buffer[8];
    EXPECT_EQ(RiDriverLine2(nullptr, p, p), 256u);
    EXPECT_EQ(RiDriverClear(nullptr), 258u);
    EXPECT_EQ(RiDriverTextInput(nullptr, buffer, sizeof buffer), -1);
    EXPECT_EQ(RiDriverImageType(nullptr, 2), 0u);
    EXPECT_EQ(RiDriverCheckInterrupt(nullptr), 0u);
    // Starts at 7 so that the 0 read afterwards proves that the call wrote its output and did not
    // just return success.
    RtInt32 supported = 7;
    EXPECT_EQ(RiDriverChannelSupported(nullptr, 0, &supported), 0u);
    EXPECT_EQ(supported, 0);
}

// The signal handler merely notes the interrupt. The next RiDriverCheckInterrupt picks the note
// up, reports it as diagnostic 414 and answers 64, and the check after that answers 0 again.
// Formatting text inside a signal handler could interrupt code that is in the middle of using the
// same buffers or heap.
TEST_F(DriverTest, ConsoleInterruptStopsOneCheckAndIsReportedOutsideTheHandler) {
    // raise returns after the handler has run, so the check that follows really looks at the state
    // the handler left behind.
    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_TRUE(capturedDiagnostics().empty()); // nothing is formatted in the handler
    EXPECT_EQ(RiDriverCheckInterrupt(nullptr), 64u);
    EXPECT_TRUE(sawDiagnostic(414));
    EXPECT_EQ(RiDriverCheckInterrupt(nullptr), 0u);
    // If the handler had been reset after its first use, the default action for this second SIGINT
    // would end the test process.
    ASSERT_EQ(raise(SIGINT), 0); // the handler stays installed
    EXPECT_EQ(RiDriverCheckInterrupt(nullptr), 64u);
}

// A control that the driver refuses still returns 0. The caller gets a default value of the
// control's own type, and the refusal shows only as warning 591 with the names of the control and
// the driver.
TEST_F(DriverTest, RefusedControlGetAnswersTheTypedDefaultAndWarns) {
    // The value goes in as an Int32 holding 5, so both the type and the number must be replaced
    // for the checks to pass.
    RtData v = makeInt32(5);
    EXPECT_EQ(RiControlGet(RI_CONTROL_DRIVER_GAMMA, &v), 0u);
    EXPECT_EQ(v.type, (RtType)RI_TYPE_FLOAT);
    EXPECT_EQ(v.u.d, 1.0);
    const CapturedDiagnostic *d = lastDiagnostic(591);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->text(0), "RI_CONTROL_DRIVER_GAMMA");
    EXPECT_STREQ(d->text(1), "ridrvnul");

    // Emptied first, because lastDiagnostic(591) would otherwise find the warning of the previous
    // step.
    capturedDiagnostics().clear();
    RtData w = makeInt32(9);
    // For an unknown id there is no type to choose a default by, so the caller's 9 stays in place
    // and the warning prints the id in hexadecimal.
    EXPECT_EQ(RiControlGet(0x1A0030u, &w), 0u);
    EXPECT_EQ(w.u.i32, 9); // the driver is not asked
    d = lastDiagnostic(591);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->text(0), "0x1a0030");

    capturedDiagnostics().clear();
    RtData rgb = makeInt32(0);
    EXPECT_EQ(RiControlGet(RI_CONTROL_DRIVER_RGB_R_MASK, &rgb), 0u);
    // The default is typed even for a control whose name the warning does not print, so the type
    // and the name do not depend on each other.
    EXPECT_EQ(rgb.type, (RtType)RI_TYPE_NAT32);
    d = lastDiagnostic(591);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->text(0), "0x1a0023"); // names only up to RI_CONTROL_DRIVER_SCALE
}

// The title is kept as a pointer, not as a copy of the text, so the caller's string has to outlive
// its use. The array is static for that reason, and the last check compares addresses, not
// characters.
TEST_F(DriverTest, TitleKeepsTheCallersPointer) {
    static char title[] = "my title";
    RtData v = makeString(title);
    EXPECT_EQ(RiControlSet(RI_CONTROL_DRIVER_TITLE, &v), 0u);
    RtData out{};
    EXPECT_EQ(RiControlGet(RI_CONTROL_DRIVER_TITLE, &out), 0u);
    EXPECT_EQ(out.u.str, title);
}

// Creates a driver that brings almost nothing of its own and walks through the whole range of
// operation codes. Dispatch calls through these slots, so a valid operation has to have a function
// even when the driver supplies none.
TEST_F(DriverTest, CreationFillsEverySlot) {
    RtDriver *d = RiDriverCreate(bareDriverQuery);
    ASSERT_NE(d, nullptr);
    for (RtNat32 code = RI_DRIVER_OP_FIRST; code <= RI_DRIVER_OP_LAST; ++code) {
        // The codes that have no slot function. The comparison works in both directions: a missing
        // function for a valid code fails, and so does a function that appears for one of these
        // gaps.
        const bool slot = code != 0x1A0014u && !(code >= 0x1A0027u && code <= 0x1A002Au) && code != 0x1A0035u;
        EXPECT_EQ(d->slot[RI_DRIVER_SLOT(code)] != nullptr, slot) << std::hex << code;
    }
    EXPECT_NE(d->imageBeginWrapper, nullptr);
    EXPECT_EQ(RiDriverGet(), nullDriver()); // MODE 1: creation leaves the current driver
    // The filled slots answer as the null driver does, 258 for Clear and 256 for Line2. Point2
    // ends with 256 as well.
    EXPECT_EQ(RiDriverClear(d), 258u);
    const RtInt32 p[2] = {0, 0};
    EXPECT_EQ(RiDriverLine2(d, p, p), 256u);
    EXPECT_EQ(RiDriverPoint2(d, p), 256u);
    EXPECT_EQ(d->capability, 0u);
}

// With MODE set to 0, creating a driver also makes it current and opens its display, but this
// applies just while the null driver is current. The second driver is created and listed without
// taking over.
TEST_F(DriverTest, CreationMakesTheFirstDriverCurrentWhileModeIsZero) {
    RtData mode = makeNat32(0, RI_TYPE_BITFIELD);
    ASSERT_EQ(RiControlSet(RI_CONTROL_DRIVER_MODE, &mode), 0u);
    RtDriver *a = RiDriverCreate(D0::query);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(RiDriverGet(), a);
    EXPECT_EQ(a->open, 1u);
    EXPECT_EQ(D0::rec().count("DisplayBegin"), 1u);
    RtDriver *b = RiDriverCreate(D1::query);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(RiDriverGet(), a); // only the first one
}

// When creation should also make the driver current and its DisplayBegin fails, the whole creation
// is undone: the result is null, the name can no longer be found and diagnostic 460 names the
// driver. RiDriverEnable differs here, as it keeps a driver whose DisplayBegin fails.
TEST_F(DriverTest, DriverThatCannotBecomeCurrentIsDestroyed) {
    RtData mode = makeNat32(0, RI_TYPE_BITFIELD);
    ASSERT_EQ(RiControlSet(RI_CONTROL_DRIVER_MODE, &mode), 0u);
    D0::rec().answers = {{RI_DRIVER_DISPLAY_BEGIN, 2}};
    EXPECT_EQ(RiDriverCreate(D0::query), nullptr);
    EXPECT_EQ(RiDriverFindFromName("testdrv0"), nullptr);
    const CapturedDiagnostic *d = lastDiagnostic(460);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->text(0), "testdrv0");
    EXPECT_EQ(RiDriverGet(), nullDriver());
}

// The capability has to be prepared before RiDriverCreate, which reads it and fills in
// displayDriver. In 0x3A0F the four lowest bits are set while 0x10 is clear, so the bit in the
// test's name cannot be 0x10.
TEST_F(DriverTest, CapabilityBitFourMakesTheDisplayDriver) {
    D0::rec().answersCapability = true;
    D0::rec().capability = 0x3A0F;
    RtDriver *d = RiDriverCreate(D0::query);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->capability, 0x3A0Fu);
    EXPECT_EQ(driverState()->displayDriver, d);
    EXPECT_EQ(RiDriverDestroy(d), 0u);
    // Destruction must also clear this pointer, or it would go on pointing at a record that is
    // gone.
    EXPECT_EQ(driverState()->displayDriver, nullptr);
}

// A current driver exists twice: as its own record and as a working copy used for calls with
// nullptr. RiCallBackSet changes the copy alone, and a second RiDriverSet of the same driver
// copies the record over it again, which drops the replacement.
TEST_F(DriverTest, SetOfTheCurrentDriverCopiesItsRecordAgainWithoutReopening) {
    RtDriver *d = RiDriverCreate(D0::query);
    ASSERT_EQ(RiDriverSet(d), 0u);
    EXPECT_EQ(D0::rec().count("DisplayBegin"), 1u);
    // The plus sign turns the lambda into a plain function pointer. Without it the cast to RtFunc
    // would not compile, as a lambda converts only to a pointer of its own signature.
    auto replacement = +[](const char *) -> RtStatus { return 77; };
    EXPECT_EQ(RiCallBackSet(RI_DRIVER_TEXT_OUTPUT, (RtFunc)replacement), 0u);
    EXPECT_EQ(RiDriverTextOutput(nullptr, "x"), 77u); // the copy
    EXPECT_EQ(RiDriverTextOutput(d, "x"), 0u);        // the record itself is untouched
    EXPECT_EQ(RiDriverSet(d), 0u);
    EXPECT_EQ(RiDriverTextOutput(nullptr, "x"), 0u);
    EXPECT_EQ(D0::rec().count("DisplayBegin"), 1u);
}

// Switching drivers closes the old display and opens the new one, and the open flags of both
// records follow.
TEST_F(DriverTest, SetEndsThePreviousDisplay) {
    RtDriver *a = RiDriverCreate(D0::query);
    RtDriver *b = RiDriverCreate(D1::query);
    ASSERT_EQ(RiDriverSet(a), 0u);
    ASSERT_EQ(RiDriverSet(b), 0u);
    EXPECT_EQ(D0::rec().count("DisplayEnd"), 1u);
    EXPECT_EQ(a->open, 0u);
    EXPECT_EQ(b->open, 1u);
    // Both refusals leave b current. The multiple driver cannot be set directly; it becomes
    // current through RiDriverEnable, once a second driver joins the first.
    EXPECT_EQ(RiDriverSet(nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiDriverSet(RiDriverFindFromName("ridrvmul")), RI_ERR_BAD_ARG);
}

// Follows the whole cycle. Enabling b next to a puts both in a list in that order and makes the
// multiple driver current. Setting one of them afterwards ends the others and empties the list.
TEST_F(DriverTest, EnableMakesTheMultipleDriverCurrentAndSetEndsTheOthers) {
    RtDriver *a = RiDriverCreate(D0::query);
    RtDriver *b = RiDriverCreate(D1::query);
    ASSERT_EQ(RiDriverSet(a), 0u);
    ASSERT_EQ(RiDriverEnable(b), 0u);
    RtDriver *multiple = RiDriverFindFromName("ridrvmul");
    EXPECT_EQ(RiDriverGet(), multiple);
    ASSERT_NE(driverState()->enabledHead, nullptr);
    EXPECT_EQ(driverState()->enabledHead->driver, a);
    EXPECT_EQ(driverState()->enabledHead->next->driver, b);
    EXPECT_EQ(D1::rec().count("DisplayBegin"), 1u);
    // Enabling a driver twice is accepted and does nothing. The DisplayBegin count of 1 at the end
    // of the test confirms that it was not opened again.
    EXPECT_EQ(RiDriverEnable(b), 0u); // already enabled
    EXPECT_EQ(RiDriverEnable(nullptr), RI_ABSENT);
    EXPECT_EQ(RiDriverEnable(multiple), RI_ABSENT);

    RtData name{};
    RiControlGet(RI_CONTROL_DRIVER_NAME, &name);
    EXPECT_STREQ(name.u.str, "ridrvmul");

    // b is already open as a child, so it is kept open and becomes current as it is. Just a
    // receives a DisplayEnd.
    ASSERT_EQ(RiDriverSet(b), 0u);
    EXPECT_EQ(RiDriverGet(), b);
    EXPECT_EQ(driverState()->enabledHead, nullptr);
    EXPECT_EQ(D0::rec().count("DisplayEnd"), 1u);
    EXPECT_EQ(D1::rec().count("DisplayEnd"), 0u);
    EXPECT_EQ(D1::rec().count("DisplayBegin"), 1u); // not reopened
    EXPECT_EQ(multiple->open, 0u);
}

// There must be a current driver at any time, so destroying it brings the null driver back. The
// null driver itself cannot be destroyed and answers RI_ABSENT, unlike a null or unlisted pointer,
// which gives RI_ERR_BAD_ARG.
TEST_F(DriverTest, DestroyingTheCurrentDriverMakesTheNullDriverCurrent) {
    RtDriver *a = RiDriverCreate(D0::query);
    ASSERT_EQ(RiDriverSet(a), 0u);
    EXPECT_EQ(RiDriverDestroy(a), 0u);
    EXPECT_EQ(RiDriverGet(), nullDriver());
    EXPECT_EQ(RiDriverFindFromName("testdrv0"), nullptr);
    EXPECT_EQ(RiDriverDestroy(a), RI_ERR_BAD_ARG); // no longer listed
    EXPECT_EQ(RiDriverDestroy(nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiDriverDestroy(nullDriver()), RI_ABSENT);
}

// Removing the last child has to repair both ends of the list. If enabledTail kept pointing at the
// removed entry, the next driver to be enabled would be linked behind an entry that is no longer
// in the list.
TEST_F(DriverTest, DestroyingAnEnabledDriverEndsItsDisplayAndUnlinksIt) {
    RtDriver *a = RiDriverCreate(D0::query);
    RtDriver *b = RiDriverCreate(D1::query);
    ASSERT_EQ(RiDriverSet(a), 0u);
    ASSERT_EQ(RiDriverEnable(b), 0u);
    EXPECT_EQ(RiDriverDestroy(b), 0u);
    EXPECT_EQ(D1::rec().count("DisplayEnd"), 1u);
    ASSERT_NE(driverState()->enabledHead, nullptr);
    EXPECT_EQ(driverState()->enabledHead->next, nullptr);
    EXPECT_EQ(driverState()->enabledTail, driverState()->enabledHead);
    const RtInt32 p[2] = {3, 3};
    RiDriverLine2(nullptr, p, p); // reaches the remaining child only
    EXPECT_EQ(D0::rec().count("Line2"), 1u);
}

// Names are compared with regard to case, and a null name finds nothing. New drivers go to the
// front of the list, so the null driver is at its end.
TEST_F(DriverTest, FindIsExactAndListGivesNamesNewestFirst) {
    RiDriverCreate(D0::query);
    EXPECT_EQ(RiDriverFindFromName("TESTDRV0"), nullptr);
    EXPECT_NE(RiDriverFindFromName("testdrv0"), nullptr);
    EXPECT_EQ(RiDriverFindFromName(nullptr), nullptr);
    RtNat32 count = 0;
    const char **names = nullptr;
    ASSERT_EQ(RiDriverGetList(&count, &names), 0u);
    // At least three: the new test driver and the two built-in ones, ridrvmul and ridrvnul.
    ASSERT_GE(count, 3u);
    EXPECT_STREQ(names[0], "testdrv0");
    EXPECT_STREQ(names[count - 1], "ridrvnul");
    EXPECT_EQ(RiDriverGetList(nullptr, &names), RI_ERR_BAD_ARG);
}

TEST_F(DriverTest, CallbackIdsOfTheModule) {
    RtDriver *d = RiDriverCreate(D0::query);
    ASSERT_EQ(RiDriverSet(d), 0u);
    // An operation code's callback is the current-driver copy's slot.
    EXPECT_EQ(RiCallBackGet(RI_DRIVER_LINE2), d->slot[RI_DRIVER_SLOT(RI_DRIVER_LINE2)]);
    // ImageBegin is the exception to the rule above: its callback is the wrapper kept in a field
    // of its own, not the function in the slot.
    EXPECT_EQ(RiCallBackGet(RI_DRIVER_IMAGE_BEGIN), d->imageBeginWrapper);
    // Unknown ids and ids without a slot.
    auto f = +[]() -> RtStatus { return 0; };
    for (RtControlId id : {0x1A0014u, 0x1A0027u, 0x1A002Au, 0x1A003Bu, 0x1A0448u, 0x1A041Bu})
        EXPECT_EQ(RiCallBackSet(id, (RtFunc)f), RI_ERR_BAD_ARG) << std::hex << id;
    EXPECT_EQ(RiCallBackGet(0x1A0448u), nullptr);
    EXPECT_EQ(RiCallBackGet(0x1A0014u), nullptr);
    // Numbered public functions.
    EXPECT_EQ(RiCallBackGet(0x1A044Bu), (RtFunc)RiDriverSet);
    EXPECT_EQ(RiCallBackGet(0x1A0449u), (RtFunc)RiDriverEnable);
    EXPECT_EQ(RiCallBackGet(0x1A0465u), (RtFunc)RiDriverEnable);
    EXPECT_EQ(RiCallBackGet(0x1A0452u), (RtFunc)RiDriverLineClip);
}

// Passing null to RiCallBackSet removes the replacement; it does not store a null. The slot gets
// the driver's own function back, so the next call still has something to run, and the log entry
// proves that it was D0's function.
TEST_F(DriverTest, ClearingAReplacedSlotPutsTheDriversOwnFunctionBack) {
    RtDriver *d = RiDriverCreate(D0::query);
    ASSERT_EQ(RiDriverSet(d), 0u);
    auto replacement = +[](const char *) -> RtStatus { return 77; };
    ASSERT_EQ(RiCallBackSet(RI_DRIVER_TEXT_OUTPUT, (RtFunc)replacement), 0u);
    EXPECT_EQ(RiCallBackSet(RI_DRIVER_TEXT_OUTPUT, nullptr), 0u);
    EXPECT_NE(RiCallBackGet(RI_DRIVER_TEXT_OUTPUT), nullptr);
    EXPECT_EQ(RiDriverTextOutput(nullptr, "hello"), 0u); // never a call of null
    EXPECT_EQ(D0::rec().count("TextOutput hello"), 1u);
}

TEST_F(DriverTest, ImageReadCallbackStartsAsTheDefault) {
    RtFunc def = RiCallBackGet(RI_DRIVER_IMAGE_READ_CALLBACK);
    EXPECT_EQ(def, driverState()->imageRead);
    auto reader = +[](const char *) -> void * { return nullptr; };
    EXPECT_EQ(RiCallBackSet(RI_DRIVER_IMAGE_READ_CALLBACK, (RtFunc)reader), 0u);
    EXPECT_EQ(RiCallBackGet(RI_DRIVER_IMAGE_READ_CALLBACK), (RtFunc)reader);
    // The default may itself be null. The way back to it is then not tested.
    if (def) {
        EXPECT_EQ(RiCallBackSet(RI_DRIVER_IMAGE_READ_CALLBACK, nullptr), 0u);
        EXPECT_EQ(RiCallBackGet(RI_DRIVER_IMAGE_READ_CALLBACK), def);
    }
}

// RiDriverSetCallBack with nullptr means the current driver, and it writes to the record as well
// as to the working copy. RiCallBackSet changes only the copy, so this replacement would still be
// there after another RiDriverSet.
TEST_F(DriverTest, SetCallBackChangesTheRecordAndTheCopyOfTheCurrentDriver) {
    RtDriver *d = RiDriverCreate(D0::query);
    ASSERT_EQ(RiDriverSet(d), 0u);
    auto replacement = +[](const char *) -> RtStatus { return 55; };
    EXPECT_EQ(RiDriverSetCallBack(nullptr, RI_DRIVER_TEXT_OUTPUT, (RtFunc)replacement), 0u);
    EXPECT_EQ(RiDriverTextOutput(d, "a"), 55u);
    EXPECT_EQ(RiDriverTextOutput(nullptr, "a"), 55u);
    EXPECT_EQ(RiDriverGetCallBack(d, RI_DRIVER_TEXT_OUTPUT), (RtFunc)replacement);
    // The wrapper, not the raw function, for ImageBegin.
    EXPECT_EQ(RiDriverGetCallBack(d, RI_DRIVER_IMAGE_BEGIN), d->imageBeginWrapper);
    // Refusals: unknown ids and a null function keep the slot.
    for (RtNat32 id : {0x1A0014u, 0x1A0035u, 0x1A0000u, 0x1A003Bu, 0x20001u})
        EXPECT_EQ(RiDriverSetCallBack(d, id, (RtFunc)replacement), RI_ERR_BAD_ARG) << std::hex << id;
    // Unlike RiCallBackSet, this function does not take null as a request to restore the driver's
    // own function. It refuses and leaves the replacement in place.
    EXPECT_EQ(RiDriverSetCallBack(d, RI_DRIVER_TEXT_OUTPUT, nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiDriverGetCallBack(d, RI_DRIVER_TEXT_OUTPUT), (RtFunc)replacement);
    EXPECT_EQ(RiDriverGetCallBack(d, 0x1A0035u), nullptr);
    // The driver's control function can be read under an id of its own and comes back as the
    // driver supplied it.
    EXPECT_EQ(RiDriverGetCallBack(d, RI_DRIVER_GET_CONTROL_PROC), (RtFunc)D0::getControl);
}

// The function is still returned. Warning 574 is added because the driver was created but its
// display was not opened.
TEST_F(DriverTest, ReadingAFunctionOfADriverThatIsNotOpenWarns) {
    RtDriver *d = RiDriverCreate(D0::query);
    EXPECT_NE(RiDriverGetCallBack(d, RI_DRIVER_LINE2), nullptr);
    const CapturedDiagnostic *w = lastDiagnostic(574);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->text(0), "testdrv0");
}

// A value of the wrong type is stopped before it reaches the driver: the Int32 gives diagnostic
// 444 and the recorded width stays at 640. A control that the driver does not know ends
// differently, with RI_NOTHING and diagnostic 204.
TEST_F(DriverTest, SetControlChecksTheTypeAndTheControl) {
    RtDriver *d = RiDriverCreate(D0::query);
    RtData width = makeNat32(640);
    EXPECT_EQ(RiDriverSetControl(d, RI_CONTROL_DRIVER_WIDTH, &width), 0u);
    EXPECT_EQ(D0::rec().width, 640u);
    RtData wrong = makeInt32(5);
    EXPECT_EQ(RiDriverSetControl(d, RI_CONTROL_DRIVER_WIDTH, &wrong), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sawDiagnostic(444));
    EXPECT_EQ(D0::rec().width, 640u);
    capturedDiagnostics().clear();
    EXPECT_EQ(RiDriverSetControl(d, RI_CONTROL_DRIVER_GAMMA, &width), RI_NOTHING);
    const CapturedDiagnostic *u = lastDiagnostic(204);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->status, RI_NOTHING);
    ASSERT_EQ(u->args.size(), 3u);
    // The diagnostic carries its three arguments as signed integers, so the control id is cast
    // before it is compared.
    EXPECT_EQ(u->args[0].u.i32, (RtInt32)RI_CONTROL_DRIVER_GAMMA);
    EXPECT_EQ(u->args[1].u.i32, 200);
    EXPECT_EQ(u->args[2].u.i32, 7);
}

// The new size arrives at the driver as its width and height. The two numbers differ, so an
// exchange of the two would be noticed.
TEST_F(DriverTest, ResizeNotifyReachesTheCurrentDriver) {
    RtDriver *d = RiDriverCreate(D0::query);
    ASSERT_EQ(RiDriverSet(d), 0u);
    EXPECT_EQ(RiDriverResizeNotify(320, 200), 0u);
    EXPECT_EQ(D0::rec().width, 320u);
    EXPECT_EQ(D0::rec().height, 200u);
}

// Makes two nested copies of the context and destroys both. Afterwards the original must still
// have its current driver, its stack entry and a driver list that can be read, so destroying a
// copy may not release what belongs to the original.
TEST_F(DriverTest, ContextCopiesLeaveTheContextsStateAlone) {
    RtDriver *d = RiDriverCreate(D0::query);
    ASSERT_EQ(RiDriverSet(d), 0u);
    RtNat32 count;
    const char **names;
    ASSERT_EQ(RiDriverGetList(&count, &names), 0u);
    ASSERT_EQ(RiContextCopy(), 0u);
    ASSERT_EQ(RiContextCopy(), 0u);
    EXPECT_EQ(RiContextDestroy(), 0u);
    EXPECT_EQ(RiContextDestroy(), 0u);
    EXPECT_EQ(RiDriverGet(), d);
    EXPECT_EQ(depth(), 1);
    EXPECT_EQ(RiDriverGetList(&count, &names), 0u);
    EXPECT_STREQ(names[0], "testdrv0");
}

// The dummy driver is an additional module, so it is installed and the system started again before
// it is looked up by name.
TEST_F(DriverTest, DummyDriverAcceptsEverythingAndReadsNothing) {
    ASSERT_EQ(RiInstallModule(RiEntryDriverDum), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    RtDriver *d = RiDriverFindFromName("ridrvdum");
    ASSERT_NE(d, nullptr);
    RtData suffix{};
    EXPECT_EQ(RiDriverGetControl(d, RI_CONTROL_DRIVER_FILE_SUFFIX, &suffix), 0u);
    EXPECT_STREQ(suffix.u.str, "DUM");
    // Never given a value, because only its address matters: the FILE control stores the pointer
    // and hands the same one back.
    int sink;
    RtData file = makePointer(&sink);
    EXPECT_EQ(d->setControl(RI_CONTROL_DRIVER_FILE, &file), 0u);
    EXPECT_EQ(RiDriverGetControl(d, RI_CONTROL_DRIVER_FILE, &file), 0u);
    EXPECT_EQ(file.u.ptr, &sink);
    RtData name = makeString("x");
    EXPECT_EQ(RiDriverGetControl(d, RI_CONTROL_DRIVER_NAME, &name), RI_NOTHING);

    ASSERT_EQ(RiDriverSet(d), 0u);
    EXPECT_EQ(RiDriverImageBegin(nullptr, 0, 3, 0, 1), 0u);
    const RtFloat row[12] = {0.1, 0.2, 0.3, 1, 1, 1, 0, 0, 0, 0.5, 0.5, 0.5};
    EXPECT_EQ(RiDriverScanRGBFloat(nullptr, 0, row), 0u);
    EXPECT_EQ(RiDriverScanRGBFloat(nullptr, 1, row), 0u);
    const RtInt32 p[2] = {0, 0};
    EXPECT_EQ(RiDriverPoint2(nullptr, p), 0u);
    EXPECT_EQ(RiDriverImageEnd(nullptr), 0u);
    // Output calls succeed, but the input calls are refused with 258, so a caller cannot mistake
    // the dummy for a source of input.
    EXPECT_EQ(RiDriverInputTest(d, nullptr), 258u);
    EXPECT_EQ(RiDriverInputData(d, nullptr), 258u);
    RtFunc set = nullptr;
    EXPECT_EQ(d->getFunction(1, RI_DRIVER_LINE2, &set), RI_ERR_BAD_ARG);
}

// Asks the module's entry function directly, without a driver. One RtData is reused for the
// queries, so the unknown query 99 must reset the type to null, or the answer of the query before
// it would look valid.
TEST_F(DriverTest, ProcessTextAndQueries) {
    RtData a{};
    RiEntryDriver(RI_QUERY_NAME, &a);
    EXPECT_STREQ(a.u.str, "ridriver");
    RiEntryDriver(RI_QUERY_MODULE_ID, &a);
    // 26 is 0x1A, the leading part of this module's ids, as in 0x1A0014.
    EXPECT_EQ(a.u.n32, 26u);
    RiEntryDriver(RI_QUERY_BUILD_TIME, &a);
    EXPECT_EQ(a.u.n32, 0x4017D783u);
    RiEntryDriver(99, &a);
    EXPECT_EQ(a.type, (RtType)RI_TYPE_NULL);
}

} // namespace
