// Notification: message texts formatted with their arguments (and shown as
// they stand when a text does not fit its message's arguments), message 2's
// wrapped format, the message-0 fallback, format-only messages, the kind-6
// reply rule, the global and session callbacks, the console handler on the
// standard streams and the argument trace.
#include <stdio_ext.h>
#include <unistd.h>

#include <cinttypes>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sesman/sesman_fixture.h"

namespace {

// Checks how the notification calls turn a message id and its arguments into a text, hand it to a
// callback and pass the answer back. Most tests send through the notification into a capturing
// callback, which appends to one shared list and answers from shared settings; the fixture resets
// that state and installs the callback before the test body runs. Expected texts are built from
// the same catalogue texts the notification uses, so no wording is fixed here. The console tests
// swap the process's standard input and error for pipes around a call. Tests that change a
// signature, the encoding or the callback act on state that outlives the call.
struct Delivered {
    RtNat32 kind;
    RtInt32 id;
    std::string text;
    RtType replyTypeSeen;
};

std::vector<Delivered> delivered;
// What the capturing callback answers, and the reply value it leaves.
RtInt32 answerWith = 0;
// A type of RI_TYPE_NULL means that the callback leaves the caller's reply untouched, so a test
// must set the type for any value here to be copied.
RtData replyWith{};

// Stands in for a user interface: it records what arrived, then plays back the prepared reply and
// answer. The reply's type is read before the reply is overwritten, so a test can see the state in
// which the notification handed it over. A missing reply record is noted as ~0, which differs from
// a present but empty one. The text is read as single bytes, so this callback does not suit the
// wide encoding.
RtInt32 capture(RtEntity *, RtNat32 kind, RtInt32 id, RtConstGString text, RtData *reply, va_list) {
    delivered.push_back({kind, id, text ? (const char *)text : "", reply ? reply->type : (RtType)~0u});
    if (reply && replyWith.type != RI_TYPE_NULL) *reply = replyWith;
    return answerWith;
}

// The catalogue text of a message (built-in texts while no catalogue is
// loaded), as bytes.
std::string catalogueText(RtInt32 id) {
    // The body may be placed in this local buffer, so the result is copied into a string before
    // the function returns. A message with no text gives an empty string, which is why callers
    // first assert that the text is not empty or holds "%s".
    alignas(8) char buffer[6144];
    const void *text = RiMessageIdGetGStringBody(RI_CATALOGUE_MAIN, id, buffer);
    return text ? (const char *)text : "";
}

std::string formatted(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Builds the expected text with the C library's own formatter, independently of the code under
// test. The size matches the catalogue buffer; a longer result would be cut by vsnprintf and the
// comparison would then be against the cut text.
std::string formatted(const char *format, ...) {
    char buffer[6144];
    va_list a;
    va_start(a, format);
    vsnprintf(buffer, sizeof buffer, format, a);
    va_end(a);
    return buffer;
}

// One fixture serves all groups; the aliases below only give each group its own suite name. The
// base class sets up the session manager first, because the callback is installed into it. The
// null first argument selects the global callback, which notifications sent without a session use.
class NotifyTest : public SessionManagerTest {
protected:
    void SetUp() override {
        SessionManagerTest::SetUp();
        delivered.clear();
        answerWith = 0;
        replyWith = RtData{};
        ASSERT_EQ(RiSesmanNotifySetCallback(nullptr, capture), 0u);
    }
};

using NotifyMessages = NotifyTest;
using NotifySignatures = NotifyTest;
using NotifyCallbacks = NotifyTest;
using NotifyConsole = NotifyTest;
using NotifyArgDebug = NotifyTest;

// ---- Texts and their arguments ----------------------------------------------------------

TEST_F(NotifyMessages, MessageTwoWrapsTheCallersFormattedText) {
    // Message 2 is formatted in two steps: the caller's own format and arguments first, then the
    // result in place of the "%s" in the catalogue text. Here "count=%d" with 3 becomes "count=3",
    // and the expected text is the wrapper with its two characters "%s" replaced by that.
    const std::string wrapper = catalogueText(2);
    ASSERT_NE(wrapper.find("%s"), std::string::npos);
    EXPECT_EQ(RiSesmanNotify(nullptr, 0, 2, nullptr, "count=%d", 3), 0);
    ASSERT_EQ(delivered.size(), 1u);
    std::string expected = wrapper;
    expected.replace(expected.find("%s"), 2, "count=3");
    EXPECT_EQ(delivered[0].text, expected);
    EXPECT_EQ(delivered[0].id, 2);
}

// The id 424242 has no text of its own, so message 0's text is formatted with that id as its
// argument. The callback still receives 424242 and kind 3, not the id of the text that was
// borrowed.
TEST_F(NotifyMessages, MessageWithoutTextTakesMessageZerosTextWithItsId) {
    const std::string zero = catalogueText(0);
    ASSERT_FALSE(zero.empty());
    EXPECT_EQ(RiSesmanNotify(nullptr, 3, 424242, nullptr), 0);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].id, 424242);
    EXPECT_EQ(delivered[0].kind, 3u);
    EXPECT_EQ(delivered[0].text, formatted(zero.c_str(), 424242));
}

// An assertion travels as message 9, with file, line and text as arguments in that order; the
// expected string uses the same order, so swapping two of them would show.
TEST_F(NotifyMessages, AssertionReportFormatsFileLineAndText) {
    RiSesmanAssert("smtest.c", 12, "boom");
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].id, 9);
    EXPECT_EQ(delivered[0].text, formatted(catalogueText(9).c_str(), "smtest.c", 12, "boom"));
}

// A format-only notification returns 0 without reaching the callback. In the second call the kind
// 0x41000004 arrives as 4, because its high byte 0x41 is stripped, and the callback's answer 2
// comes back unchanged.
TEST_F(NotifyMessages, FormatOnlyCallsNoCallbackAndKindLosesItsHighByte) {
    EXPECT_EQ(RiSesmanNotify(nullptr, 3u | RI_MESSAGE_KIND_FORMAT_ONLY, 5, nullptr, "x"), 0);
    EXPECT_TRUE(delivered.empty());
    answerWith = 2;
    RtData reply{};
    reply.type = RI_TYPE_INT32; // cleared before the callback sees it
    EXPECT_EQ(RiSesmanNotify(nullptr, 0x41000004u, 1, &reply, "file", "filter"), 2);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].kind, 4u);
    EXPECT_EQ(delivered[0].replyTypeSeen, (RtType)RI_TYPE_NULL);
}

// Kind 6 asks for a text, so answer 1 only stands when the reply holds a string that is neither
// null nor empty; otherwise it turns into 5. Other answers, such as 3, pass through without a look
// at the reply, and kind 9 accepts an empty string with answer 1.
TEST_F(NotifyMessages, TextRepliesWithoutTextAreNotHandled) {
    // The reply record carries plain char pointers, so the texts are static arrays that outlast
    // the calls using them.
    static char empty[] = "", path[] = "found.txt";
    struct Case {
        const char *name;
        RtNat32 kind;
        RtInt32 answer;
        RtType type;
        char *text;
        RtInt32 expected;
    } cases[] = {
        {"empty text", 6, 1, RI_TYPE_STRING, empty, 5},
        {"null text", 6, 1, RI_TYPE_STRING, nullptr, 5},
        {"no value", 6, 1, RI_TYPE_NULL, nullptr, 5},
        {"value that is no text", 6, 1, RI_TYPE_INT32, nullptr, 5},
        {"a text", 6, 1, RI_TYPE_STRING, path, 1},
        {"other answer", 6, 3, RI_TYPE_NULL, nullptr, 3},
        {"kind 9 keeps an empty text", 9, 1, RI_TYPE_STRING, empty, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answerWith = c.answer;
        replyWith = RtData{};
        replyWith.type = c.type;
        replyWith.u.str = c.text;
        // A fresh reply for each case keeps a string left by an earlier case from making a later
        // one look answered.
        RtData reply{};
        EXPECT_EQ(RiSesmanNotify(nullptr, c.kind, 1, &reply, "file", "filter"), c.expected);
    }
    answerWith = 1;
    replyWith = RtData{};
    EXPECT_EQ(RiSesmanNotify(nullptr, 6, 1, nullptr, "file", "filter"), 5); // no reply record at all
}

// ---- Texts that do not fit their arguments --------------------------------------------------

TEST_F(NotifySignatures, ConversionsAreCheckedAgainstTheSignature) {
    // Each row pairs a text with the arguments promised for it. A text fits when each conversion
    // finds an argument of the right class and width, in order; arguments left over at the end do
    // no harm, since reading fewer than were passed is allowed.
    struct Case {
        const char *text;
        // The letters stand for argument classes: d and u are 32-bit integers, l is a 64-bit
        // integer, f a double, s a text and p a pointer. Signedness does not matter, but width
        // does: "%ld" fits l and not d, while "%lx" fits p because a pointer is 64 bits wide here.
        const char *signature;
        RtInt32 fits;
    } cases[] = {
        {"plain text", "", 1},
        {"plain text", nullptr, 1},
        {"%d", nullptr, 0},     // no signature known: nothing may be read
        {"100%% sure", "", 1},
        {"%d", "d", 1},
        {"%u of %x", "uu", 1},
        {"%d", "", 0},          // more conversions than arguments
        {"%d %s", "d", 0},
        {"%s", "d", 0},         // a text where an integer is passed
        {"%d", "s", 0},
        {"%d", "f", 0},
        {"%f", "d", 0},
        {"%s", "p", 0},
        {"%d %s", "dsu", 1},    // fewer conversions than arguments
        {"%n", "d", 0},         // never
        {"%hn", "d", 0},
        {"%*d", "dd", 1},       // '*' takes an int of its own
        {"%*d", "d", 0},
        {"%*s", "ss", 0},
        {"%.*f", "uf", 1},
        {"%-08.3f|%+e|% g|%#a", "ffff", 1},
        {"%lf", "f", 1},
        {"%Lf", "f", 0},
        {"%llf", "f", 0},
        {"%hhu %hd", "ud", 1},
        {"%ld", "d", 0},        // reads 64 bits of a 32-bit argument
        {"%ld %llu %zx %jd", "llll", 1},
        {"%d", "l", 0},
        {"%p", "p", 1},
        {"%lx", "p", 1},
        {"%x", "p", 0},
        {"%c", "d", 1},
        {"%lc", "d", 0},
        {"%ls", "s", 0},
        {"%S", "s", 0},
        {"%1$d", "d", 0},       // arguments chosen by position
        {"%*1$d", "dd", 0},
        {"%m", "", 0},
        {"%q", "d", 0},
        {"ends with %", "", 0},
        {"%'d", "d", 1},
        {"\xC3\xA9 %s", "s", 1},
    };
    for (const Case &c : cases) {
        // A null signature is spelled out, because building a std::string from a null pointer is
        // undefined.
        SCOPED_TRACE(std::string(c.text) + " / " + (c.signature ? c.signature : "(null)"));
        EXPECT_EQ(RiSesmanFormatFits(c.text, c.signature), c.fits);
    }
    // Without a text there is nothing to format, so the answer is 0 even though a signature is
    // given.
    EXPECT_EQ(RiSesmanFormatFits(nullptr, "d"), 0);
}

// Guards the built-in table: a catalogue text and its signature must change together, otherwise
// the notification would show the raw text. An id in the list must have a signature even when the
// catalogue holds no text for it, in which case only the fit check is skipped.
TEST_F(NotifySignatures, EveryOwnTextFitsItsSignature) {
    for (RtInt32 id : {0, 1, 2, 3, 4, 5, 9, 16, 52, 53, 55, 56, 100, 115, 122, 600, 601, 602, 603, 604, 605, 606, 607, 608,
                       617}) {
        SCOPED_TRACE(id);
        const char *signature = RiSesmanMessageSignatureGet(id);
        ASSERT_NE(signature, nullptr);
        alignas(8) char buffer[6144];
        if (const void *text = RiMessageIdGetGStringBody(RI_CATALOGUE_MAIN, id, buffer)) {
            EXPECT_EQ(RiSesmanFormatFits(text, signature), 1) << (const char *)text;
        }
    }
    // These two are pinned letter by letter because other tests pass or read arguments by them:
    // message 16 is sent with three unsigned numbers and a text, and 602 is read as an owner
    // followed by a double.
    EXPECT_STREQ(RiSesmanMessageSignatureGet(16), "uuus");
    EXPECT_STREQ(RiSesmanMessageSignatureGet(602), "uf");
}

TEST_F(NotifySignatures, TextThatDoesNotFitIsShownAsItStands) {
    // Message 5's text holds one "%s": formatting it with an integer would
    // read the integer as an address.
    const std::string raw = catalogueText(5);
    ASSERT_NE(raw.find("%s"), std::string::npos);
    struct Case {
        const char *name;
        const char *signature; // declared for message 5; null: none known
        // The rows differ in the number and types of the variadic arguments, so each carries its
        // own call instead of a list of values.
        std::function<void()> send;
        std::string expected;
    } cases[] = {
        {"integer where the text expects a text", "d", [] { RiSesmanNotify(nullptr, 0, 5, nullptr, 7); }, raw},
        {"no arguments", "", [] { RiSesmanNotify(nullptr, 0, 5, nullptr); }, raw},
        {"fitting text", "s", [] { RiSesmanNotify(nullptr, 0, 5, nullptr, "disk full"); },
         formatted(raw.c_str(), "disk full")},
        {"its own signature again", nullptr, [] { RiSesmanNotify(nullptr, 0, 5, nullptr, "disk full"); },
         formatted(raw.c_str(), "disk full")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The declaration stays in force after the test. The last row passes null, which brings
        // back message 5's own signature, so that row has to stay last for the table to leave the
        // message as it was found.
        ASSERT_EQ(RiSesmanMessageSignatureSet(5, c.signature), 0u);
        delivered.clear();
        c.send();
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(delivered[0].text, c.expected);
    }
    // The diagnostic text of a kernel diagnostic fits its four arguments.
    delivered.clear();
    RiSesmanNotify(nullptr, 0, 16, nullptr, 0x20000012u, 23u, 481u, "missing");
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].text, formatted(catalogueText(16).c_str(), 0x20000012u, 23u, 481u, "missing"));
}

// A refused declaration must leave the previous one in place: after "dx", which has an unknown
// letter, and a string of 40 letters, which is too long, "dspf" is still returned. Null removes
// the declaration, and as 4711 has no signature of its own the lookup gives null again.
TEST_F(NotifySignatures, SignaturesAreDeclaredChecked) {
    EXPECT_EQ(RiSesmanMessageSignatureGet(4711), nullptr);
    EXPECT_EQ(RiSesmanMessageSignatureSet(4711, "dspf"), 0u);
    EXPECT_STREQ(RiSesmanMessageSignatureGet(4711), "dspf");
    EXPECT_EQ(RiSesmanMessageSignatureSet(4711, "dx"), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiSesmanMessageSignatureSet(4711, std::string(40, 'd').c_str()), RI_ERR_BAD_ARG);
    EXPECT_STREQ(RiSesmanMessageSignatureGet(4711), "dspf");
    EXPECT_EQ(RiSesmanMessageSignatureSet(4711, nullptr), 0u);
    EXPECT_EQ(RiSesmanMessageSignatureGet(4711), nullptr);
}

TEST_F(NotifySignatures, WideTextsAreCheckedByCharacter) {
    // The encoding applies to the whole string interface, so it is put back at the end. The checks
    // in between use EXPECT, not ASSERT, because a failing ASSERT would return early and leave the
    // wide encoding on for later tests.
    if (RiGStringSetEncoding(RI_GSTRING_WIDE) != 0u) GTEST_SKIP() << "the string interface has no wide encoding yet";
    const char16_t fits[] = u"\u00e9 %s and %d";
    const char16_t bad[] = u"%n";
    // The non-ASCII character at the front shows that the text is walked in 16-bit units: read as
    // bytes, the zero half of a character would end the text early. With the signature reversed to
    // "ds" the same text must fail at "%s".
    EXPECT_EQ(RiSesmanFormatFits(fits, "sd"), 1);
    EXPECT_EQ(RiSesmanFormatFits(fits, "ds"), 0);
    EXPECT_EQ(RiSesmanFormatFits(bad, "d"), 0);
    RiGStringSetEncoding(RI_GSTRING_SINGLE);
}

// ---- Callbacks and session records ------------------------------------------------------------

TEST_F(NotifyCallbacks, NullGlobalCallbackPutsTheConsoleBack) {
    EXPECT_EQ(RiSesmanNotifyGetCallback(nullptr), (RtNotifyCallback)capture);
    RtData value{};
    // The control value 0x170003 is another way to the same global callback: it reads back what
    // the fixture installed, and writing null through it brings back the console handler instead
    // of leaving no callback.
    ASSERT_EQ(RiControlGet(0x170003u, &value), 0u);
    EXPECT_EQ(value.u.func, (RtFunc)capture);
    value.u.func = nullptr;
    ASSERT_EQ(RiControlSet(0x170003u, &value), 0u);
    EXPECT_EQ(RiSesmanNotifyGetCallback(nullptr), (RtNotifyCallback)RiSessionNotifyConsole);

    // With the address of a slot, set and get work on that slot alone. The last check shows that
    // the global callback is still the console after the slot received the capturing one.
    RtNotifyCallback slot = nullptr;
    EXPECT_EQ(RiSesmanNotifySetCallback(&slot, capture), 0u);
    EXPECT_EQ(slot, (RtNotifyCallback)capture);
    EXPECT_EQ(RiSesmanNotifyGetCallback(&slot), (RtNotifyCallback)capture);
    EXPECT_EQ(RiSesmanNotifyGetCallback(nullptr), (RtNotifyCallback)RiSessionNotifyConsole);
}

// A new record takes over whichever global callback is set at that moment, here the fixture's, and
// gets a text that is present but empty, so users need not test for null. Release sets the text
// pointer back to null. Both calls refuse a null record.
TEST_F(NotifyCallbacks, SessionRecordStartsWithTheGlobalCallbackAndAnEmptyText) {
    RtSessionNotifyRecord record{};
    ASSERT_EQ(RiSessionNotifyRecordInit(&record), 0u);
    EXPECT_EQ(record.callback, (RtNotifyCallback)capture);
    ASSERT_NE(record.text, nullptr);
    EXPECT_TRUE(RiGStringCurrent()->isEmpty(record.text));
    EXPECT_EQ(RiSessionNotifyRecordRelease(&record), 0u);
    EXPECT_EQ(record.text, nullptr);
    EXPECT_EQ(RiSessionNotifyRecordInit(nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiSessionNotifyRecordRelease(nullptr), RI_ERR_BAD_ARG);
}

// ---- The console handler --------------------------------------------------------------------

struct ConsoleRun {
    RtInt32 answer;
    std::string shown; // written to standard error
    RtData reply;
    // A copy of the reply's string, made before the streams are put back, so tests need not follow
    // the pointer in the reply later.
    std::string replyText;
};

// Runs a notification with standard input holding the given text and
// standard error captured.
ConsoleRun onConsole(const std::string &input, const std::function<RtInt32(RtData *)> &call) {
    // The input is written in full before anything reads it, and standard error is drained only
    // after the call, so both must fit in a pipe's buffer or the test would hang. Closing the
    // write end gives the handler an end of file after the input instead of a wait for more.
    ConsoleRun run{};
    int in[2], err[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(err), 0);
    EXPECT_EQ(write(in[1], input.data(), input.size()), (ssize_t)input.size());
    close(in[1]);
    const int savedIn = dup(0), savedErr = dup(2);
    // Text the C library has already buffered from the old standard input would be read ahead of
    // the pipe, so it is dropped before the switch. The end-of-file mark is cleared too, as an
    // earlier run may have left it set.
    __fpurge(stdin);
    dup2(in[0], 0);
    close(in[0]);
    clearerr(stdin);
    fflush(stderr);
    dup2(err[1], 2);
    close(err[1]);

    run.answer = call(&run.reply);
    if (run.reply.type == RI_TYPE_STRING && run.reply.u.str) run.replyText = run.reply.u.str;

    fflush(stderr);
    // Putting standard error back closes the last write end of the pipe. It must come before the
    // read loop below, which ends only when no writer is left. The flush before it sends any
    // buffered output into the pipe and not to the real standard error.
    dup2(savedErr, 2);
    close(savedErr);
    __fpurge(stdin);
    dup2(savedIn, 0);
    close(savedIn);
    clearerr(stdin);
    char buffer[4096];
    ssize_t n;
    while ((n = read(err[0], buffer, sizeof buffer)) > 0) run.shown.append(buffer, (size_t)n);
    close(err[0]);
    return run;
}

// Turns a plain variadic call into the va_list that the handler's signature demands. The extra
// arguments stay empty in these tests, since the handler gets a text that is already formatted.
RtInt32 console(RtNat32 kind, const char *text, RtData *reply, ...) {
    va_list a;
    va_start(a, reply);
    RtInt32 answer = RiSessionNotifyConsole(nullptr, kind, 1, text, reply, a);
    va_end(a);
    return answer;
}

TEST_F(NotifyConsole, ConsoleAnswersByKind) {
    struct Case {
        RtNat32 kind;
        const char *input;
        RtInt32 answer;
        // Only kind 10 shows nothing and answers 0 at once. Kinds 0 and 3 show the text and answer
        // 0 whatever was typed. Kind 4 maps yes to 2 and no to 3, kind 5 also maps cancel to 4,
        // and an unknown word or the end of input gives 5. Kinds 11 and 12 show the text but
        // answer 5 even to "y".
        bool shown;
    } cases[] = {
        {0, "y\n", 0, true},  {3, "y\n", 0, true},     {4, "yes\n", 2, true},   {4, "no\n", 3, true},
        {4, "maybe\n", 5, true}, {5, "cancel\n", 4, true}, {5, "n\n", 3, true}, {5, "y\n", 2, true},
        {5, "q\n", 5, true},  {4, "", 5, true},        {10, "y\n", 0, false},   {11, "y\n", 5, true},
        {12, "y\n", 5, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.input);
        ConsoleRun run = onConsole(c.input, [&](RtData *reply) { return console(c.kind, "Question?", reply); });
        EXPECT_EQ(run.answer, c.answer);
        EXPECT_EQ(run.shown, c.shown ? "Question?" : "");
    }
}

TEST_F(NotifyConsole, ConsoleReadsTextsPointsAndVectors) {
    // The line ending is removed whether it is a line feed alone or preceded by a carriage return,
    // and only one line is used. The unread "next" is thrown away when the run puts standard input
    // back.
    ConsoleRun text = onConsole("some words\r\nnext\n", [](RtData *reply) { return console(6, "Name: ", reply); });
    EXPECT_EQ(text.answer, 1);
    EXPECT_EQ(text.reply.type, (RtType)RI_TYPE_STRING);
    EXPECT_EQ(text.replyText, "some words");

    ConsoleRun point = onConsole("1 2.5 -3\n", [](RtData *reply) { return console(7, "Point: ", reply); });
    EXPECT_EQ(point.answer, 1);
    EXPECT_EQ(point.reply.type, (RtType)RI_TYPE_POINT);
    EXPECT_EQ(point.reply.u.dv[0], 1.0);
    EXPECT_EQ(point.reply.u.dv[1], 2.5);
    EXPECT_EQ(point.reply.u.dv[2], -3.0);

    ConsoleRun vector = onConsole("0.5,-1e2 7\n", [](RtData *reply) { return console(8, "Vector: ", reply); });
    EXPECT_EQ(vector.answer, 5); // "," is no number

    vector = onConsole("0.5 -1e2 7\n", [](RtData *reply) { return console(8, "Vector: ", reply); });
    EXPECT_EQ(vector.answer, 1);
    EXPECT_EQ(vector.reply.type, (RtType)RI_TYPE_VECTOR);
    EXPECT_EQ(vector.reply.u.dv[1], -100.0);

    // Fewer than three numbers, or no input at all, is no answer.
    EXPECT_EQ(onConsole("1 2\n", [](RtData *reply) { return console(7, "", reply); }).answer, 5);
    EXPECT_EQ(onConsole("", [](RtData *reply) { return console(6, "", reply); }).answer, 5);
    EXPECT_EQ(onConsole("x\n", [](RtData *) { return console(6, "", nullptr); }).answer, 5);

    // A line longer than the buffer keeps its start; its rest is not the
    // next answer.
    const std::string longLine = std::string(5000, 'a') + "\nsecond\n";
    // Two questions share one run, so the second sees what the first left in the stream. Of the
    // 5000 letters 4095 are kept, which is a 4096-byte buffer less its terminator, and the
    // remaining 905 must be skipped for "second" to be the next answer. The first text is copied
    // before the second call, and its pointer is then cleared so that the run does not read it
    // afterwards.
    ConsoleRun first = onConsole(longLine, [](RtData *reply) {
        RtInt32 a = console(6, "", reply);
        std::string kept = reply->u.str;
        RtData next{};
        EXPECT_EQ(console(6, "", &next), 1);
        EXPECT_STREQ(next.u.str, "second");
        reply->u.str = nullptr;
        return kept.size() == 4095 ? a : -1;
    });
    EXPECT_EQ(first.answer, 1);
}

TEST_F(NotifyConsole, ConsoleIsTheDefaultAndAnswersThroughTheNotification) {
    ASSERT_EQ(RiSesmanNotifySetCallback(nullptr, nullptr), 0u);
    // The shown text is compared with the raw catalogue text, so this relies on message 1's text
    // using neither of the two arguments passed with it.
    const std::string question = catalogueText(1);
    ConsoleRun cancel = onConsole("c\n", [](RtData *reply) {
        return RiSesmanNotify(nullptr, 5, 1, reply, "messages", "All Files (*.*)|*.*||");
    });
    EXPECT_EQ(cancel.answer, 4);
    EXPECT_EQ(cancel.shown, question);
    // An empty line typed for a kind-6 request is no answer.
    ConsoleRun empty = onConsole("\n", [](RtData *reply) {
        return RiSesmanNotify(nullptr, 6, 1, reply, "messages", "All Files (*.*)|*.*||");
    });
    EXPECT_EQ(empty.answer, 5);
}

// ---- Argument trace -------------------------------------------------------------------------

TEST_F(NotifyArgDebug, EachTypeHasItsForm) {
    static char text[] = "name";
    static int object;
    // Starts from a zeroed record and lets each row fill in only what matters; that is why the
    // colour with one component set prints as [0.5 0 0].
    auto value = [](RtType type, auto fill) {
        RtData d{};
        d.type = type;
        fill(d);
        return d;
    };
    char pointer[64];
    snprintf(pointer, sizeof pointer, "         0x%016" PRIXPTR "\n", (uintptr_t)&object);
    struct Case {
        RtData data;
        std::string expected;
    } cases[] = {
        {value(RI_TYPE_INT32, [](RtData &d) { d.u.i32 = -5; }), "         -5\n"},
        {value(RI_TYPE_ENUM, [](RtData &d) { d.u.n32 = 3; }), "         3\n"},
        {value(RI_TYPE_BITFIELD, [](RtData &d) { d.u.n32 = 0xff; }), "         0xff\n"},
        {value(RI_TYPE_DOUBLE, [](RtData &d) { d.u.d = 0.125; }), "         0.125\n"},
        {value(RI_TYPE_FLOAT, [](RtData &d) { d.u.d = 1.0 / 3.0; }), "         0.333333\n"},
        {value(RI_TYPE_STRING, [](RtData &d) { d.u.str = text; }), "         \"name\"\n"},
        {value(RI_TYPE_BOOLEAN, [](RtData &d) { d.u.n32 = 1; }), "         TRUE\n"},
        {value(RI_TYPE_BOOLEAN, [](RtData &d) { d.u.n32 = 0; }), "         FALSE\n"},
        {value(RI_TYPE_GENERICPTR, [](RtData &d) { d.u.ptr = &object; }), pointer},
        {value(RI_TYPE_POINT, [](RtData &d) { d.u.dv[0] = 1, d.u.dv[1] = 2.5, d.u.dv[2] = -3; }),
         "         [1 2.5 -3]\n"},
        {value(RI_TYPE_COLOUR, [](RtData &d) { d.u.dv[0] = 0.5; }), "         [0.5 0 0]\n"},
        {value(RI_TYPE_SCREENBUFFER, [](RtData &) {}), "         <UNKNOWN-DATA-TYPE> = 55\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        char line[128];
        // The returned length excludes the terminator, so it can be compared with the size of the
        // expected string.
        EXPECT_EQ(RiMessageArgDebugFormat(&c.data, line, sizeof line), (RtInt32)c.expected.size());
        EXPECT_EQ(std::string(line), c.expected);
        RiMessageArgDebug(&c.data);
    }
    char line[8];
    EXPECT_EQ(RiMessageArgDebugFormat(nullptr, line, sizeof line), 0);
    // The result is what was written, not what would have been needed: a buffer of 8 leaves room
    // for 7 characters and the terminator. In this it differs from snprintf.
    EXPECT_EQ(RiMessageArgDebugFormat(&cases[0].data, line, sizeof line), 7); // cut to the buffer
    RiMessageArgDebug(nullptr);
}

} // namespace
