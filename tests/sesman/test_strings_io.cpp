// The string interface's formatting (slot 18 of every table), its strings in
// object streams and in archive element attributes.
#include <iconv.h>
#include <locale.h>

#include <optional>
#include <string>

#include "persist/memory_stream.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "rismaio/smaint.h"
#include "sesman/gstring_helpers.h"
#include "sesman/sesman_fixture.h"

using namespace gstring_test;

namespace {

// The format slot takes a va_list, so this wrapper turns an ordinary argument list into one. The
// compiler does not check the arguments against the format: each has to have the type its
// conversion reads.
RtStatus callFormat(const RtGStringFunctions *t, void *buffer, RtInt32 size, const void *formatText, ...) {
    va_list arguments;
    va_start(arguments, formatText);
    const RtStatus status = t->format(buffer, size, formatText, arguments);
    va_end(arguments);
    return status;
}


// ---- Formatting ------------------------------------------------------------------------

class GStringFormatTest : public SessionManagerTest, public ::testing::WithParamInterface<int> {
protected:
    // Room for 64 characters is taken from the table under test, so its size in bytes follows the
    // encoding.
    void SetUp() override {
        SessionManagerTest::SetUp();
        if (!locale.active()) GTEST_SKIP() << "the C.UTF-8 locale is not installed";
        t = RiGStringTable(GetParam());
        buffer = t->allocate(64);
        ASSERT_NE(buffer, nullptr);
    }
    void TearDown() override {
        // Tear-down also runs after a skipped set-up, when both the table and the buffer are still
        // null. The buffer is given back before the base class ends its session.
        if (buffer) t->free(buffer);
        SessionManagerTest::TearDown();
    }
    std::string text(const std::u32string &codePoints) const { return encoded(codePoints, GetParam()); }
    bool holds(const std::u32string &codePoints) const { return t->equal(buffer, text(codePoints).data()) == 1; }
    LocaleGuard locale{"C.UTF-8"};
    const RtGStringFunctions *t = nullptr;
    void *buffer = nullptr;
};

// Texts of the table's own encoding, numbers by the runtime's formatter.
TEST_P(GStringFormatTest, FormatsTextsAndNumbers) {
    const std::string name = text(U"\u00E9t\u00E9"), pad = text(U"ab");
    // %s reads text of the table's own encoding, so the arguments are encoded like the format. %c
    // reads one 16-bit unit in the wide table, which can be an accented letter; the other tables
    // get an ASCII one that is the same in each of them.
    EXPECT_EQ(callFormat(t, buffer, 64, text(U"%s=%d|%5.1f|%-3s|%x|%c%%").data(), name.data(), -42, 2.5, pad.data(),
                     255u, GetParam() == RI_GSTRING_WIDE ? (int)u'\u00EE' : 'i'),
              0u);
    EXPECT_TRUE(holds(GetParam() == RI_GSTRING_WIDE ? U"\u00E9t\u00E9=-42|  2.5|ab |ff|\u00EE%"
                                                    : U"\u00E9t\u00E9=-42|  2.5|ab |ff|i%"));
    // %lld needs the full 64 bits, as 1LL << 40 is 1099511627776. %*d takes two arguments, width 4
    // and value 7, giving three spaces and the digit.
    EXPECT_EQ(callFormat(t, buffer, 64, text(U"%lld %*d %.2s").data(), 1LL << 40, 4, 7, pad.data()), 0u);
    EXPECT_TRUE(holds(U"1099511627776    7 ab"));
}

// A text longer than the buffer is cut to what fits, terminated, and reported.
TEST_P(GStringFormatTest, CutsToTheBufferSize) {
    // Two characters of buffer: 2, 4, 12 (in C.UTF-8) or 6 bytes.
    const std::u32string letters = U"abcdefghijklmnopqrstuvwxyz";
    const size_t bytes = 2 * (size_t)(t->bytesPerChar() ? t->bytesPerChar() : t->maxLength());
    // One place goes to the terminator, in units for wide and in bytes for the others: 4 bytes of
    // wide keep 1 letter, 12 bytes of multi-byte keep 11. ASCII letters take one byte each, so
    // more letters than the two asked for can fit.
    const size_t kept = bytes / (GetParam() == RI_GSTRING_WIDE ? 2 : 1) - 1;
    EXPECT_EQ(callFormat(t, buffer, 2, text(letters).data()), BAD);
    EXPECT_TRUE(holds(letters.substr(0, kept))) << kept;
    // A size of 0 leaves no room even for the terminator, so it is refused like a null buffer or
    // format.
    EXPECT_EQ(callFormat(t, buffer, 0, text(U"a").data()), BAD);
    EXPECT_EQ(callFormat(t, nullptr, 4, text(U"a").data()), BAD);
    EXPECT_EQ(callFormat(t, buffer, 4, nullptr), BAD);
}

INSTANTIATE_TEST_SUITE_P(Encodings, GStringFormatTest, ::testing::Values(0, 1, 2, 3), encodingName);

class GStringIoTest : public SessionManagerTest {};

TEST_F(GStringIoTest, WideAndUtf8FormatsTakeTheirTextKinds) {
    const RtGStringFunctions *w = RiGStringTable(RI_GSTRING_WIDE), *u = RiGStringTable(RI_GSTRING_UTF8);
    char16_t units[64];
    // In the wide table %s and %ls read 16-bit text, while %S and %hs read byte strings and %C a
    // byte character. Mixing them up would read memory in the wrong unit size.
    EXPECT_EQ(callFormat(w, units, 64, u"%s|%S|%hs|%ls|%C", u"\U0001F600", "ab", "cd", u"ef", 'g'), 0u);
    EXPECT_EQ(std::u16string(units), u"\U0001F600|ab|cd|ef|g");
    char bytes[64];
    // In the UTF-8 table %s and %S both read byte strings here and %ls reads wide text. %c takes a
    // whole code point, so 0x1F600 comes out as four bytes.
    EXPECT_EQ(callFormat(u, bytes, 20, "%s|%S|%ls|%c", "\xC3\xA9", "ab", u"\u20AC", 0x1F600), 0u);
    EXPECT_STREQ(bytes, "\xC3\xA9|ab|\xE2\x82\xAC|\xF0\x9F\x98\x80");
    // A null text argument prints as "(null)" and the call still succeeds.
    EXPECT_EQ(callFormat(w, units, 64, u"%s", nullptr), 0u);
    EXPECT_EQ(std::u16string(units), u"(null)");
    // Refused: %n, an unknown conversion, a broken UTF-8 argument; a format
    // that is not UTF-8 cannot be converted.
    int count = 0;
    EXPECT_EQ(callFormat(w, units, 64, u"ab%n", &count), BAD);
    // The refusal of %n has to come before anything is written through its pointer, so the counter
    // keeps its 0.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(callFormat(w, units, 64, u"%k", 1), BAD);
    EXPECT_EQ(callFormat(u, bytes, 20, "%s", "\xC3"), BAD);
    EXPECT_EQ(callFormat(u, bytes, 20, "\xC3%d", 1), RI_ERR_NO_MEMORY);
    // UTF-8 output is cut after a whole character: 2 characters are 6 bytes.
    EXPECT_EQ(callFormat(u, bytes, 2, "%s", "\xC3\xA9\xC3\xA9\xC3\xA9"), BAD);
    EXPECT_STREQ(bytes, "\xC3\xA9\xC3\xA9");
}

TEST_F(GStringIoTest, WideFormattingMakesAtMost2048Characters) {
    const std::u16string long_(3000, u'x');
    // The output has room for 4000 units, so the cut to 2047 and a terminator comes from the
    // formatter's own limit, not from the size passed in.
    std::u16string out(4000, u'\0');
    EXPECT_EQ(callFormat(RiGStringTable(RI_GSTRING_WIDE), out.data(), 4000, u"%s", long_.c_str()), BAD);
    EXPECT_EQ(std::u16string(out.c_str()).size(), 2047u);
    // A field width beyond that limit is reported as well, although the number itself is one
    // digit.
    EXPECT_EQ(callFormat(RiGStringTable(RI_GSTRING_WIDE), out.data(), 4000, u"%5000d", 1), BAD);
}

TEST_F(GStringIoTest, MultiByteOutputIsCutAfterAWholeCharacter) {
    LocaleGuard locale("C.UTF-8");
    if (!locale.active()) GTEST_SKIP() << "the C.UTF-8 locale is not installed";
    const RtGStringFunctions *m = RiGStringTable(RI_GSTRING_MULTI);
    // The array below is sized for exactly one character of this table, so the test stops here if
    // the maximum length differs.
    ASSERT_EQ(m->maxLength(), 6);
    char bytes[6];
    // One character of buffer is six bytes: five fit with the terminator.
    EXPECT_EQ(callFormat(m, bytes, 1, "%s", "\xC3\xA9\xC3\xA9\xC3\xA9"), BAD);
    EXPECT_STREQ(bytes, "\xC3\xA9\xC3\xA9");
}

TEST_F(GStringIoTest, FormatUsesTheCurrentTable) {
    // RiGStringFormat takes no table, so the buffer and the format have to be in the encoding that
    // is current at the call.
    ASSERT_EQ(RiGStringSetEncoding(RI_GSTRING_WIDE), 0u);
    char16_t units[16];
    EXPECT_EQ(RiGStringFormat(units, 16, u"%s-%d", u"n", 3), 0u);
    EXPECT_EQ(std::u16string(units), u"n-3");
}

// ---- Object streams -----------------------------------------------------------------------

TEST_F(GStringIoTest, StreamsHoldUtf8InEveryEncoding) {
    LocaleGuard locale("C.UTF-8");
    if (!locale.active()) GTEST_SKIP() << "the C.UTF-8 locale is not installed";
    for (int encoding = 0; encoding < 4; encoding++) {
        ASSERT_EQ(RiGStringSetEncoding(encoding), 0u);
        // Single-byte cannot hold U+1F600, so its text stops at U+00E9; the others also cover a
        // code point that needs a surrogate pair in wide.
        const std::u32string codePoints = encoding == RI_GSTRING_SINGLE ? U"a\u00E9" : U"a\u00E9\U0001F600";
        const std::string text = encoded(codePoints, encoding);
        Memory m;
        ASSERT_EQ(RiGStringWrite(text.data(), m.out), 0u);
        char *stored = nullptr;
        // Reading the object as a plain string, past the string interface, shows the bytes that
        // were really stored. The later RiGStringRead gets its own reader and converts the same
        // object back.
        ASSERT_EQ(RiDataObjectRead(RI_DOT_STRING, &stored, m.reader()), 0u);
        // c_str() stops at the first zero byte, which drops the terminator that the helper
        // appends.
        EXPECT_EQ(std::string(stored), encoded(codePoints, RI_GSTRING_UTF8).c_str()) << encoding;
        RiDeallocate(stored);
        void *back = nullptr;
        ASSERT_EQ(RiGStringRead(m.reader(), &back), 0u);
        EXPECT_EQ(RiGStringCurrent()->equal(back, text.data()), 1) << encoding;
        // The string that was read belongs to the caller and is freed through the table that was
        // current when it was made.
        EXPECT_EQ(RiGStringCurrent()->free(back), 0u);
    }
}

// The stored text is read whole, however long; the string type's create and
// destroy functions are put back afterwards.
TEST_F(GStringIoTest, LongStoredStringsAreReadWhole) {
    auto getFunc = (RtObjectGetFuncFunc)RiCallBackGet(RI_CALLBACK_OBJ_GET_FUNC);
    ASSERT_NE(getFunc, nullptr);
    // Both functions are noted before the reads so that the end of the test can tell whether they
    // were put back.
    const RtFunc create = getFunc(RI_DOT_STRING, RI_OBJECT_FUNC_CREATE);
    const RtFunc destroy = getFunc(RI_DOT_STRING, RI_OBJECT_FUNC_DESTROY);
    // The first three lengths go past 2055 one character at a time and 5000 lies far beyond, so a
    // text cut at a fixed size would show up as a difference.
    for (size_t length : {2054u, 2055u, 2056u, 5000u}) {
        const std::string text(length, 'q');
        Memory m;
        ASSERT_EQ(RiGStringWrite(text.c_str(), m.out), 0u);
        void *back = nullptr;
        ASSERT_EQ(RiGStringRead(m.reader(), &back), 0u) << length;
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::string((const char *)back), text) << length;
        RiGStringCurrent()->free(back);
    }
    EXPECT_EQ(getFunc(RI_DOT_STRING, RI_OBJECT_FUNC_CREATE), create);
    EXPECT_EQ(getFunc(RI_DOT_STRING, RI_OBJECT_FUNC_DESTROY), destroy);
    // Strings read by others meanwhile are theirs as before.
    Memory m;
    ASSERT_EQ(RiDataObjectWrite(RI_DOT_STRING, (void *)"plain", m.out), 0u);
    char *plain = nullptr;
    ASSERT_EQ(RiDataObjectRead(RI_DOT_STRING, &plain, m.reader()), 0u);
    EXPECT_STREQ(plain, "plain");
    RiDeallocate(plain);
}

TEST_F(GStringIoTest, StreamNullBrokenAndFailedReads) {
    {
        Memory m;
        ASSERT_EQ(RiGStringWrite(nullptr, m.out), 0u);
        // The pointer starts as a non-null value, so finding null afterwards proves that the read
        // has set it. The two blocks below do the same for failed reads.
        void *back = (void *)1;
        EXPECT_EQ(RiGStringRead(m.reader(), &back), 0u);
        EXPECT_EQ(back, nullptr);
    }
    {
        Memory m;
        // The object itself is well formed and can be read; it is the lone continuation byte in
        // its text that makes the conversion fail.
        ASSERT_EQ(RiDataObjectWrite(RI_DOT_STRING, (void *)"a\x80", m.out), 0u);
        void *back = (void *)1;
        EXPECT_EQ(RiGStringRead(m.reader(), &back), BAD);
        EXPECT_EQ(back, nullptr);
    }
    {
        // Nothing has been written to this stream, so the read fails before there is a text to
        // convert.
        Memory m;
        void *back = (void *)1;
        EXPECT_NE(RiGStringRead(m.reader(), &back), 0u);
        EXPECT_EQ(back, nullptr);
    }
    Memory m;
    EXPECT_EQ(RiGStringWrite("a", nullptr), BAD);
    EXPECT_EQ(RiGStringRead(m.reader(), nullptr), BAD);
}

// ---- Archive element attributes --------------------------------------------------------------

TEST_F(GStringIoTest, ElementAttributesHoldUtf8) {
    ASSERT_EQ(RiGStringSetEncoding(RI_GSTRING_WIDE), 0u);
    RcTagAttributes *table = new RcTagAttributes;
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(RiGStringElementSet(u"\u00E9\u20AC\U0001F600", table, 4), 0u);
    const RtData *value = RiSMAAttributesGetValue(table, 4, 1);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->type, RI_TYPE_STRING);
    // The attribute holds UTF-8 although the wide encoding is current: two, three and four bytes
    // for the three characters.
    EXPECT_STREQ(value->u.str, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // Setting a null string succeeds but stores nothing, so the attribute is absent afterwards
    // instead of empty.
    EXPECT_EQ(RiGStringElementSet(nullptr, table, 5), 0u);
    EXPECT_EQ(RiSMAAttributesGetValue(table, 5, 1), nullptr);
    EXPECT_EQ(RiGStringElementSet(u"x", nullptr, 5), BAD);
    // Stored a second time under the same number: refused, nothing leaks.
    EXPECT_NE(RiGStringElementSet(u"again", table, 4), 0u);

    // These two attributes are stored directly, past RiGStringElementSet, because that function
    // would not produce a broken text or a number.
    RtData broken{};
    broken.type = RI_TYPE_STRING;
    broken.u.str = RiSesmanStringDuplicate("\xC3");
    ASSERT_EQ(RiSMAAttributesSetValue(table, 6, &broken, 1), 0u);
    RtData number{};
    number.type = RI_TYPE_INT32;
    number.u.i32 = 3;
    ASSERT_EQ(RiSMAAttributesSetValue(table, 7, &number, 0), 0u);

    RtArchiveElement element;
    element.attributes = table;
    struct Case {
        RtNat32 attribute;
        RtStatus status;
        std::u16string text;
    };
    const Case cases[] = {
        {4, 0u, u"\u00E9\u20AC\U0001F600"},
        {9, 0u, u"<null>"}, // absent
        {6, BAD, u"<null>"}, // not UTF-8
        {7, BAD, u"<null>"}, // not a text
    };
    // Each case returns a string, even with status BAD: the fallback is "<null>" in the current
    // encoding, lower case unlike the standard string "<Null>". It belongs to the caller, who
    // frees it through the current table.
    for (const Case &c : cases) {
        void *got = (void *)1;
        EXPECT_EQ(RiGStringElementGet(&element, c.attribute, &got), c.status) << c.attribute;
        EXPECT_EQ(wide(got), c.text) << c.attribute;
        if (got) RiGStringCurrent()->free(got);
    }
    EXPECT_EQ(RiGStringElementGet(nullptr, 4, nullptr), BAD);
    delete table;
}

} // namespace
