// The string interface: the tables of the four encodings, conversions
// checked against iconv, the buffers, the standard strings, the change of
// encoding and the start and stop of the interface.
#include <iconv.h>
#include <locale.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "sesman/gstring_helpers.h"
#include "sesman/sesman_fixture.h"

using namespace gstring_test;

namespace {

// The bytes of a string of an encoding (terminator excluded); nullopt for null.
std::optional<std::string> bytesOf(const void *string, int encoding) {
    // A null string stays distinct from an empty one, so a failed conversion shows up as a
    // mismatch instead of a crash when a test compares bytes.
    if (!string) return std::nullopt;
    if (encoding == RI_GSTRING_WIDE) {
        const char16_t *w = (const char16_t *)string;
        // A wide string ends at a zero 16-bit unit, not at a zero byte: u"A" has a zero byte
        // inside its first unit. The units are counted first and the string is built with an
        // explicit length, here 2 bytes, in the byte order of the machine.
        size_t n = 0;
        while (w[n]) n++;
        return std::string((const char *)w, n * 2);
    }
    return std::string((const char *)string);
}


// Tests start from the state the base fixture sets up, in which the interface is started and the
// single-byte encoding is current. Several expectations below depend on that.
class GStringTest : public SessionManagerTest {};

TEST_F(GStringTest, ConversionsEqualIconvAtBoundaryCodePoints) {
    // The multi-byte encoding follows the locale of the process, so the guard has to stay in scope
    // for as long as conversions are made.
    LocaleGuard locale("C.UTF-8");
    if (!locale.active()) GTEST_SKIP() << "the C.UTF-8 locale is not installed";
    std::vector<char32_t> points;
    for (char32_t c = 1; c <= 0x7F; c++) points.push_back(c);
    // These are the edges where an encoding changes its form: UTF-8 goes from one to two bytes
    // after 0x7F, to three after 0x7FF and to four after 0xFFFF, where UTF-16 also starts to need
    // pairs. 0xFF is the last single-byte value and 0x10FFFF the last code point. Zero is left out
    // because it would end the string.
    for (char32_t c : {0x80, 0xFF, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF}) points.push_back(c);
    for (int from = 0; from < 4; from++) {
        for (int to = 0; to < 4; to++) {
            if (from == to) continue;
            // When either side is single-byte, code points above 0xFF are skipped: a single-byte
            // source cannot hold them, and a single-byte result keeps just their low 8 bits, which
            // is not a conversion to compare with iconv.
            const bool latin1 = from == RI_GSTRING_SINGLE || to == RI_GSTRING_SINGLE;
            std::vector<std::u32string> texts = {U""};
            std::u32string all;
            for (char32_t c : points) {
                if (latin1 && c > 0xFF) continue;
                // The neighbours show that a conversion neither swallows the character before or
                // after the tested one nor loses its place.
                texts.push_back(std::u32string{U'a', c, U'z'});
                all += c;
            }
            texts.push_back(all);
            for (const std::u32string &text : texts) {
                // The encoded source is kept in a named variable because the conversion reads it
                // through a bare pointer.
                const std::string source = encoded(text, from);
                // The expected bytes are made from the code points, not from the source string, so
                // an error in encoding the source cannot cancel out against the same error in the
                // result.
                const std::optional<std::string> expected = iconvFrom(text, CHARSET[to]);
                // Without this check a failure of iconv and a null from the conversion would both
                // be nullopt and compare as equal.
                ASSERT_TRUE(expected.has_value());
                EXPECT_EQ(bytesOf(RiGStringConvert(source.data(), from, to), to), expected)
                    << from << " -> " << to << ", " << text.size() << " code points, second U+" << std::hex
                    << (text.size() > 1 ? (unsigned)text[1] : 0u);
            }
        }
    }
}

TEST_F(GStringTest, BrokenUtf8ConvertsToNull) {
    LocaleGuard locale("C.UTF-8");
    if (!locale.active()) GTEST_SKIP() << "the C.UTF-8 locale is not installed";
    struct Case {
        const char *name;
        const char *bytes;
    };
    // The over-long entries spell '/' (0x2F) in more bytes than it needs: C0 AF carries the bits
    // 00000 and 101111, which is 0x2F again. The truncated entries end, or go on with a plain
    // letter, before the lead byte has all its continuation bytes.
    const Case cases[] = {
        {"lone continuation", "a\x80z"},
        {"continuation first", "\xBF"},
        {"over-long slash", "\xC0\xAF"},
        {"over-long 3-byte", "\xE0\x80\xAF"},
        {"over-long 4-byte", "\xF0\x80\x80\xAF"},
        {"truncated 2-byte", "a\xC3"},
        {"truncated 3-byte", "\xE2\x82z"},
        {"truncated 4-byte", "\xF0\x9F\x98"},
        {"lead FE", "\xFE"},
        {"lead FF", "\xFF"},
    };
    const RtGStringFunctions *utf8 = RiGStringTable(RI_GSTRING_UTF8);
    for (const Case &c : cases) {
        // UTF-8 itself is not among the targets, because a conversion to the same encoding hands
        // back the string without reading it as characters.
        for (int to : {RI_GSTRING_SINGLE, RI_GSTRING_WIDE, RI_GSTRING_MULTI})
            EXPECT_EQ(RiGStringConvert(c.bytes, RI_GSTRING_UTF8, to), nullptr) << c.name << " to " << to;
        // The get and move slots look at the character under the pointer, so a valid 'a' in front
        // has to be passed over: for "a\xC3" the pointer ends up on C3. The cast matters where
        // char is signed, since bytes from 0x80 up would be negative there.
        const char *broken = std::find_if(c.bytes, c.bytes + strlen(c.bytes), [](char b) {
            return (unsigned char)b >= 0x80;
        });
        // A broken sequence gives -1, which keeps it apart from the 0 that get answers for a null
        // string.
        EXPECT_EQ(utf8->get(broken), -1) << c.name;
        EXPECT_EQ(utf8->move(broken, 1), nullptr) << c.name;
    }
}

// The examples the interface is known by.
TEST_F(GStringTest, KnownConversionsAndLengths) {
    EXPECT_EQ(bytesOf(RiGStringConvert(u"Ab", RI_GSTRING_WIDE, RI_GSTRING_UTF8), RI_GSTRING_UTF8), "Ab");
    EXPECT_EQ(wide(RiGStringConvert("\xE9", RI_GSTRING_SINGLE, RI_GSTRING_WIDE)), u"\u00E9");
    EXPECT_EQ(bytesOf(RiGStringConvert(u"\u00E9", RI_GSTRING_WIDE, RI_GSTRING_UTF8), RI_GSTRING_UTF8),
              "\xC3\xA9");
    EXPECT_EQ(bytesOf(RiGStringConvert("\xE9", RI_GSTRING_SINGLE, RI_GSTRING_UTF8), RI_GSTRING_UTF8), "\xC3\xA9");
    RtInt32 bytes = 0;
    // The return value counts characters while the second argument receives bytes without the
    // terminator, hence 1 and 2 for the same text.
    EXPECT_EQ(RiGStringTable(RI_GSTRING_UTF8)->length("\xC3\xA9", &bytes), 1);
    EXPECT_EQ(bytes, 2);
    // Converting to single-byte keeps the low 8 bits.
    EXPECT_EQ(bytesOf(RiGStringConvert("a\xC5\x81z", RI_GSTRING_UTF8, RI_GSTRING_SINGLE), 0), "aAz");
    // The same encoding gives the string itself; 4 is the current one.
    const char *text = "abc";
    // The current encoding is single-byte here, so both sides resolve to the same encoding and the
    // very same pointer comes back, with no copy made.
    EXPECT_EQ(RiGStringConvert(text, RI_GSTRING_CURRENT, RI_GSTRING_SINGLE), text);
    EXPECT_EQ(RiGStringConvert(nullptr, RI_GSTRING_SINGLE, RI_GSTRING_WIDE), nullptr);
    EXPECT_EQ(RiGStringConvert(text, RI_GSTRING_SINGLE, 5), nullptr);
}

TEST_F(GStringTest, CodePointsAboveTheBasicPlaneSurviveRoundTrips) {
    const char *grin = "a\xF0\x9F\x98\x80z"; // U+1F600
    // U+1F600 becomes the pair D83D DE00: 0x1F600 minus 0x10000 is 0xF600, whose upper ten bits
    // are 0x3D and lower ten 0x200. The result is used again after further conversions, which
    // works because results rotate through ten buffers.
    const void *units = RiGStringConvert(grin, RI_GSTRING_UTF8, RI_GSTRING_WIDE);
    EXPECT_EQ(wide(units), u"a\U0001F600z");
    EXPECT_EQ(bytesOf(RiGStringConvert(units, RI_GSTRING_WIDE, RI_GSTRING_UTF8), RI_GSTRING_UTF8), grin);
    {
        // The inner scope limits the changed locale to the multi-byte conversions. If the locale
        // is missing, this part is passed over and the remaining checks still run.
        LocaleGuard locale("C.UTF-8");
        if (locale.active()) {
            const void *multi = RiGStringConvert(units, RI_GSTRING_WIDE, RI_GSTRING_MULTI);
            EXPECT_EQ(bytesOf(multi, RI_GSTRING_MULTI), grin);
            EXPECT_EQ(wide(RiGStringConvert(multi, RI_GSTRING_MULTI, RI_GSTRING_WIDE)), u"a\U0001F600z");
        }
    }
    // A code point that UTF-16 cannot hold.
    EXPECT_EQ(RiGStringConvert("\xF8\x88\x80\x80\x80", RI_GSTRING_UTF8, RI_GSTRING_WIDE), nullptr);
    // Characters of a UTF-8 string with a 4-byte sequence.
    const RtGStringFunctions *utf8 = RiGStringTable(RI_GSTRING_UTF8);
    RtInt32 bytes = 0;
    EXPECT_EQ(utf8->length(grin, &bytes), 3);
    EXPECT_EQ(bytes, 6);
    EXPECT_EQ(utf8->get(grin + 1), 0x1F600);
    // One step forward crosses the whole four-byte sequence, from offset 1 to offset 5. The step
    // back has to recognise the continuation bytes and stop at the lead byte.
    EXPECT_EQ(utf8->move(grin + 1, 1), grin + 5);
    EXPECT_EQ(utf8->move(grin + 5, -1), grin + 1);
    // The index returned for UTF-8 counts characters, not bytes.
    EXPECT_EQ(utf8->find(grin, 0x1F600, nullptr), 1);
    // The wide table finds the pair as one code point at its unit index.
    EXPECT_EQ(RiGStringTable(RI_GSTRING_WIDE)->find(u"ab\U0001F600", 0x1F600, nullptr), 2);
}

// In the C locale the runtime takes only ASCII; the interface maps every
// byte to the code point of its value there.
TEST_F(GStringTest, MultiByteInTheCLocaleMapsEveryByte) {
    LocaleGuard locale("C");
    // This is an assertion and not a skip, because the C standard guarantees the "C" locale.
    ASSERT_TRUE(locale.active());
    EXPECT_EQ(wide(RiGStringConvert("\xE9\x80", RI_GSTRING_MULTI, RI_GSTRING_WIDE)), u"\u00E9\u0080");
    EXPECT_EQ(bytesOf(RiGStringConvert(u"\u00E9", RI_GSTRING_WIDE, RI_GSTRING_MULTI), 2), "\xE9");
    // U+0100 has no byte of its value, so the multi-byte conversion fails here, whereas the
    // single-byte one would keep the low 8 bits.
    EXPECT_EQ(RiGStringConvert(u"\u0100", RI_GSTRING_WIDE, RI_GSTRING_MULTI), nullptr);
    EXPECT_EQ(RiGStringTable(RI_GSTRING_MULTI)->length("\xE9\xFF", nullptr), 2);
    EXPECT_EQ(RiGStringTable(RI_GSTRING_MULTI)->get("\xE9"), 0xE9);
}

TEST_F(GStringTest, TheEleventhConversionReusesTheFirstBuffer) {
    const void *first = RiGStringConvert("abc", RI_GSTRING_SINGLE, RI_GSTRING_WIDE);
    std::vector<const void *> results = {first};
    // Together with the first one this makes ten results, all held at the same time.
    for (int i = 1; i < 10; i++) results.push_back(RiGStringConvert("abc", RI_GSTRING_SINGLE, RI_GSTRING_WIDE));
    std::vector<const void *> sorted = results;
    std::sort(sorted.begin(), sorted.end());
    // In a sorted list equal pointers are neighbours, so std::unique returning the end proves that
    // the ten buffers are all different.
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    // The eleventh result overwrites the first: the old pointer now reads "xyz". A caller that
    // needs a result beyond the next nine conversions has to copy it.
    EXPECT_EQ(RiGStringConvert("xyz", RI_GSTRING_SINGLE, RI_GSTRING_WIDE), first);
    EXPECT_EQ(wide(first), u"xyz");
}

TEST_F(GStringTest, ScratchAndWorkBuffersOnlyGrow) {
    void *first = RiGStringScratchBuffer(32);
    ASSERT_NE(first, nullptr);
    // Nine more requests use up the other buffers, so the request after the loop comes round to
    // the first one again.
    for (int i = 1; i < 10; i++) EXPECT_NE(RiGStringScratchBuffer(8), first);
    // Asking for 16 where the buffer already holds 32 returns the same memory; a smaller request
    // does not shrink or move it.
    EXPECT_EQ(RiGStringScratchBuffer(16), first);
    // This request falls on a buffer that was made for 8 characters, so it has to grow. Filling
    // all 1000 bytes lets a memory checker notice if it did not.
    char *big = (char *)RiGStringScratchBuffer(1000);
    ASSERT_NE(big, nullptr);
    memset(big, 'x', 1000);
    // Work buffers are chosen by index and do not rotate: the same index gives the same buffer
    // until a larger size is asked for, after which the old pointer must not be used.
    void *work = RiGStringWorkBuffer(2, 100);
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(RiGStringWorkBuffer(2, 50), work);
    char *grown = (char *)RiGStringWorkBuffer(2, 300);
    ASSERT_NE(grown, nullptr);
    memset(grown, 'y', 300);
    EXPECT_EQ(smState->strings.work[2].size, 300);
    // An index outside the table of work buffers is answered with null.
    EXPECT_EQ(RiGStringWorkBuffer(12, 8), nullptr);
    EXPECT_EQ(RiGStringWorkBuffer(-1, 8), nullptr);
}

// The wide literal is made in a scratch buffer of the current encoding, which
// must hold its 16-bit units whatever that encoding is.
TEST_F(GStringTest, WideLiteralFitsAScratchBufferOfAnyEncoding) {
    // The test depends on a one-byte encoding being current: "<Null>" with its terminator is 7
    // units or 14 bytes in wide, twice what 7 single-byte characters would take.
    ASSERT_EQ(RiGStringGetEncoding(), RI_GSTRING_SINGLE);
    EXPECT_EQ(wide(RiGStringTable(RI_GSTRING_WIDE)->literal("<Null>")), u"<Null>");
    EXPECT_EQ(RiGStringTable(RI_GSTRING_WIDE)->literal(nullptr), nullptr);
}

TEST_F(GStringTest, SettingTheCurrentEncodingKeepsEveryBuffer) {
    void *scratch = RiGStringScratchBuffer(64);
    void *work = RiGStringWorkBuffer(5, 64);
    const void *standard = RiGStringStandard(6);
    // Naming the encoding that is already current, directly or as RI_GSTRING_CURRENT, succeeds and
    // changes nothing, so pointers handed out earlier stay valid.
    for (RtInt32 encoding : {RI_GSTRING_SINGLE, RI_GSTRING_CURRENT}) EXPECT_EQ(RiGStringSetEncoding(encoding), 0u);
    const RtGStringState &s = smState->strings;
    // The buffer is searched for among all slots, so the test does not depend on which slot the
    // rotation had reached.
    EXPECT_TRUE(std::any_of(std::begin(s.scratch), std::end(s.scratch),
                            [&](const RtGStringBuffer &b) { return b.data == scratch; }));
    EXPECT_EQ(s.work[5].data, work);
    EXPECT_EQ(RiGStringStandard(6), standard);
    // A refused value leaves the encoding as it was, which the last check confirms.
    EXPECT_EQ(RiGStringSetEncoding(5), BAD);
    EXPECT_EQ(RiGStringSetEncoding(-1), BAD);
    EXPECT_EQ(RiGStringGetEncoding(), RI_GSTRING_SINGLE);
}

TEST_F(GStringTest, ChangingTheEncodingRemakesBuffersAndStandardStrings) {
    // Buffers and a standard string are made in single-byte first, so that the change of encoding
    // has something to replace.
    ASSERT_NE(RiGStringWorkBuffer(3, 100), nullptr);
    ASSERT_NE(RiGStringScratchBuffer(10), nullptr);
    ASSERT_STREQ((const char *)RiGStringStandard(2), "\"");
    ASSERT_EQ(RiGStringSetEncoding(RI_GSTRING_WIDE), 0u);
    EXPECT_EQ(RiGStringCurrent(), RiGStringTable(RI_GSTRING_WIDE));
    const RtGStringState &s = smState->strings;
    // Scratch buffers made since (for the wide standard strings) are wide ones.
    for (const RtGStringBuffer &b : s.scratch) {
        if (b.data) {
            EXPECT_EQ(b.bytes, 2 * (size_t)b.size);
        }
    }
    // The size is kept in characters, so it stays 100 although the same number of characters takes
    // 200 bytes in wide.
    EXPECT_EQ(s.work[3].size, 100);
    // The work buffer holds 100 wide characters now.
    char16_t *units = (char16_t *)RiGStringWorkBuffer(3, 100);
    ASSERT_NE(units, nullptr);
    // 99 units and the terminator use the buffer to its last byte; memory still sized for
    // single-byte characters would be overrun at the halfway point.
    std::fill(units, units + 99, u'w');
    units[99] = 0;
    EXPECT_EQ(RiGStringCurrent()->length(units, nullptr), 99);
    // Every standard string, in wide; each is made once.
    const std::u16string expected[7] = {u"\\", u"/", u"\"", u"'", u"/", u"\x01", u"<Null>"};
    for (RtInt32 i = 0; i < 7; i++) EXPECT_EQ(wide(RiGStringStandard(i)), expected[i]) << i;
    // Asking twice gives the same pointer, so a standard string is not built anew on each call
    // while the encoding stays the same.
    const void *null6 = RiGStringStandard(6);
    EXPECT_EQ(RiGStringStandard(6), null6);
    EXPECT_EQ(RiGStringStandard(7), nullptr);
    EXPECT_EQ(RiGStringStandard(-1), nullptr);
    // Back to UTF-8: the standard strings follow.
    ASSERT_EQ(RiGStringSetEncoding(RI_GSTRING_UTF8), 0u);
    EXPECT_STREQ((const char *)RiGStringStandard(6), "<Null>");
}

TEST_F(GStringTest, NotStartedInterfaceAnswersSingleByteAndNoBuffers) {
    RtGStringState *s = &smState->strings;
    // Stopping works once; a second stop is refused, as is a second start further down.
    ASSERT_EQ(RiGStringTerminate(s), 0u);
    EXPECT_EQ(RiGStringTerminate(s), BAD);
    EXPECT_EQ(RiGStringCheckStarted(s), BAD);
    // With no encoding set the answer is RI_GSTRING_CURRENT, yet the current table falls back to
    // single-byte, so callers still get a usable table.
    EXPECT_EQ(RiGStringGetEncoding(), RI_GSTRING_CURRENT);
    EXPECT_EQ(RiGStringCurrent(), RiGStringTable(RI_GSTRING_SINGLE));
    EXPECT_EQ(RiGStringSetEncoding(RI_GSTRING_WIDE), BAD);
    EXPECT_EQ(RiGStringScratchBuffer(8), nullptr);
    EXPECT_EQ(RiGStringWorkBuffer(0, 8), nullptr);
    // A conversion between two encodings needs a scratch buffer for its result, and there is none
    // to be had now. The standard strings still come, in single-byte.
    EXPECT_EQ(RiGStringConvert("a", RI_GSTRING_SINGLE, RI_GSTRING_WIDE), nullptr);
    EXPECT_STREQ((const char *)RiGStringStandard(6), "<Null>");
    // The interface is started again before the test ends, so the fixture's tear-down finds it
    // running, and it comes up in single-byte.
    EXPECT_EQ(RiGStringInitialise(s), 0u);
    EXPECT_EQ(RiGStringInitialise(s), BAD);
    EXPECT_EQ(RiGStringCheckStarted(s), 0u);
    EXPECT_EQ(RiGStringGetEncoding(), RI_GSTRING_SINGLE);
}

TEST_F(GStringTest, FromSystemGivesTheCurrentEncoding) {
    const char *system = "abc";
    const void *single = RiGStringFromSystem(system);
    // The result is a separate string even though its bytes equal those of the input.
    EXPECT_NE(single, system);
    EXPECT_STREQ((const char *)single, "abc");
    EXPECT_EQ(RiGStringFromSystem(nullptr), nullptr);
    LocaleGuard locale("C.UTF-8");
    if (!locale.active()) GTEST_SKIP() << "the C.UTF-8 locale is not installed";
    // System text is read as multi-byte text of the locale: C3 A9 is U+00E9, which single-byte
    // stores as E9. The ASCII checks above come before the locale is changed, so they run even
    // when it is not installed.
    EXPECT_STREQ((const char *)RiGStringFromSystem("\xC3\xA9"), "\xE9");
    EXPECT_EQ(RiGStringFromSystem("\xC3"), nullptr);
    ASSERT_EQ(RiGStringSetEncoding(RI_GSTRING_WIDE), 0u);
    EXPECT_EQ(wide(RiGStringFromSystem("\xC3\xA9")), u"\u00E9");
    ASSERT_EQ(RiGStringSetEncoding(RI_GSTRING_MULTI), 0u);
    const char *multi = "\xC3\xA9";
    const void *copy = RiGStringFromSystem(multi);
    // System text and the current encoding are the same here, and still a copy is made, unlike
    // RiGStringConvert, which would return its argument.
    EXPECT_NE(copy, multi);
    EXPECT_STREQ((const char *)copy, multi);
}

TEST_F(GStringTest, PublicCreateAndDestroy) {
    ASSERT_EQ(RiGStringSetEncoding(RI_GSTRING_WIDE), 0u);
    EXPECT_EQ(RiGStringCreate(nullptr), nullptr);
    // Create copies a string of the current encoding, which is why the argument is wide. The copy
    // belongs to the caller and goes back through RiGStringDestroy.
    RtGString copy = RiGStringCreate(u"\u00E9t\U0001F600");
    EXPECT_EQ(wide(copy), u"\u00E9t\U0001F600");
    EXPECT_EQ(RiGStringDestroy(copy), 0u);
    EXPECT_EQ(RiGStringDestroy(nullptr), BAD);
    // This duplicate is a plain char string even while the wide encoding is current, and it is
    // released with RiDeallocate, not RiGStringDestroy.
    char *duplicate = RiSesmanStringDuplicate("text");
    EXPECT_STREQ(duplicate, "text");
    RiDeallocate(duplicate);
    EXPECT_EQ(RiSesmanStringDuplicate(nullptr), nullptr);
}

// ---- The slots of every table on the same texts --------------------------------------

class GStringTableTest : public SessionManagerTest, public ::testing::WithParamInterface<int> {
protected:
    // The base set-up runs before the skip, so the tear-down that follows a skipped test finds
    // what it expects.
    void SetUp() override {
        SessionManagerTest::SetUp();
        if (!locale.active()) GTEST_SKIP() << "the C.UTF-8 locale is not installed";
        t = RiGStringTable(GetParam());
    }
    // The bytes include the terminator of the encoding, two zero bytes for wide. In calls such as
    // text(...).data() the temporary lives until the end of the full expression, so the pointer
    // must not be stored.
    std::string text(const std::u32string &codePoints) const { return encoded(codePoints, GetParam()); }
    bool equals(const void *string, const std::u32string &codePoints) const {
        return t->equal(string, text(codePoints).data()) == 1;
    }
    // As a member the guard is active before SetUp runs and until the fixture is destroyed, so it
    // covers the whole test.
    LocaleGuard locale{"C.UTF-8"};
    const RtGStringFunctions *t = nullptr;
};

TEST_P(GStringTableTest, LengthFindMoveAndGet) {
    const std::string s = text(U"a\u00E9\u00EEb");
    RtInt32 bytes = -1;
    EXPECT_EQ(t->length(s.data(), &bytes), 4);
    // The text has 4 characters but takes 4 bytes in single-byte, 8 in wide and 6 in UTF-8, where
    // the two accented letters need two each.
    EXPECT_EQ(bytes, (RtInt32)(s.size() - terminator(GetParam()).size()));
    void *at = nullptr;
    EXPECT_EQ(t->find(s.data(), 0xEE, &at), 2);
    EXPECT_EQ(at, t->move(s.data(), 2));
    EXPECT_EQ(t->get(at), 0xEE);
    EXPECT_EQ(t->get(t->move(s.data(), 1)), 0xE9);
    EXPECT_EQ(t->move(at, -2), s.data());
    // Four steps land on the terminator, which is still a valid position; the fifth would leave
    // the string and gives null.
    EXPECT_NE(t->move(s.data(), 4), nullptr);
    EXPECT_EQ(t->move(s.data(), 5), nullptr);
    EXPECT_EQ(t->find(s.data(), 'q', &at), -1);
    // A failed search resets the position to null, so a value from an earlier search cannot be
    // mistaken for a hit.
    EXPECT_EQ(at, nullptr);
    EXPECT_EQ(t->find(text(U"").data(), 'a', nullptr), -1);
    EXPECT_EQ(t->length(nullptr, &bytes), -1);
    EXPECT_EQ(t->find(nullptr, 'a', &at), -1);
    EXPECT_EQ(t->get(nullptr), 0);
    EXPECT_EQ(t->encoding(), GetParam());
}

TEST_P(GStringTableTest, CompareAndEqual) {
    const std::string a = text(U"a\u00E9\u00EEb"), b = text(U"a\u00E9\u00EEc");
    // The duplicate has another address, so the equality found below comes from the contents.
    void *copy = t->duplicate(a.data());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(t->compare(copy, a.data(), -1), 0);
    EXPECT_EQ(t->equal(copy, a.data()), 1);
    EXPECT_EQ(t->free(copy), 0u);
    EXPECT_LT(t->compare(a.data(), b.data(), -1), 0);
    EXPECT_GT(t->compare(b.data(), a.data(), -1), 0);
    // The texts differ in their fourth character, so a limit of 3 makes them equal. A text that
    // ends within the limit sorts before the longer one.
    EXPECT_EQ(t->compare(a.data(), b.data(), 3), 0);
    EXPECT_LT(t->compare(text(U"a\u00E9").data(), a.data(), 3), 0);
    EXPECT_EQ(t->equal(a.data(), b.data()), 0);
    // Null sorts before a string and equals another null, which gives a consistent order even with
    // missing strings.
    EXPECT_LT(t->compare(nullptr, a.data(), -1), 0);
    EXPECT_GT(t->compare(a.data(), nullptr, -1), 0);
    EXPECT_EQ(t->compare(nullptr, nullptr, -1), 0);
    EXPECT_EQ(t->equal(nullptr, nullptr), 1);
    EXPECT_EQ(t->isEmpty(nullptr), 1);
    EXPECT_EQ(t->isEmpty(text(U"").data()), 1);
    EXPECT_EQ(t->isEmpty(a.data()), 0);
    EXPECT_EQ(t->duplicate(nullptr), nullptr);
    EXPECT_EQ(t->free(nullptr), BAD);
}

TEST_P(GStringTableTest, CopyAppendAndPut) {
    void *buffer = t->allocate(16);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(t->copy(buffer, text(U"xyzw").data()), 0u);
    // Two characters are replaced and the rest stays, with no terminator put after them. In UTF-8
    // the new pair takes three bytes where "xy" took two, so "zw" has to move up by one.
    EXPECT_EQ(t->copyN(buffer, text(U"a\u00E9\u00EEb").data(), 2), 0u);
    EXPECT_TRUE(equals(buffer, U"a\u00E9zw"));
    EXPECT_EQ(t->append(buffer, text(U"!").data()), 0u);
    EXPECT_TRUE(equals(buffer, U"a\u00E9zw!"));
    // Replacing a two-byte UTF-8 character with a one-byte one and back.
    void *second = t->move(buffer, 1);
    EXPECT_EQ(t->put(second, 'Z'), 0u);
    EXPECT_TRUE(equals(buffer, U"aZzw!"));
    if (GetParam() != RI_GSTRING_SINGLE) {
        // The euro sign takes three bytes in UTF-8 in place of the one of 'Z', so the tail moves
        // by two. Single-byte is left out because it cannot hold U+20AC.
        EXPECT_EQ(t->put(second, 0x20AC), 0u);
        EXPECT_TRUE(equals(buffer, U"a\u20ACzw!"));
    }
    // The position is looked up again because the puts above may have moved the third character;
    // the second one still starts where it did.
    void *third = t->move(buffer, 2);
    EXPECT_EQ(t->putBefore(third, 'Q'), second);
    EXPECT_TRUE(equals(buffer, U"aQzw!"));
    // Putting zero ends the string at that place, leaving just the 'a'.
    EXPECT_EQ(t->put(second, 0), 0u);
    EXPECT_EQ(t->length(buffer, nullptr), 1);
    // A copy of more characters than the source has stops at its end.
    EXPECT_EQ(t->copyN(buffer, text(U"\u00E9").data(), 5), 0u);
    EXPECT_TRUE(equals(buffer, U"\u00E9"));
    // A cell is the room of the widest character. Tables of variable width report 0 bytes per
    // character, and then maxLength is the cell size.
    EXPECT_EQ(t->cells(buffer, 2), (char *)buffer + 2 * (t->bytesPerChar() ? t->bytesPerChar() : t->maxLength()));
    EXPECT_EQ(t->copy(nullptr, buffer), BAD);
    EXPECT_EQ(t->copy(buffer, nullptr), BAD);
    EXPECT_EQ(t->append(buffer, nullptr), BAD);
    EXPECT_EQ(t->copyN(buffer, buffer, -1), BAD);
    EXPECT_EQ(t->put(nullptr, 'a'), BAD);
    EXPECT_EQ(t->allocate(-1), nullptr);
    EXPECT_EQ(t->free(buffer), 0u);
}

INSTANTIATE_TEST_SUITE_P(Encodings, GStringTableTest, ::testing::Values(0, 1, 2, 3), encodingName);

} // namespace
