// Message catalogues: loading with the directives, lookups with the escape
// and line-end rules, the index limits, the main catalogue of the language,
// named catalogues, built-in texts and name ids.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sesman/sesman_fixture.h"

namespace {

// A notification as the catalogue code sent it.
struct Notice {
    // The message's kind as the library passes it; the tests expect 6 for the request for a
    // missing file and 3 for syntax errors and failed loads.
    RtNat32 kind;
    RtInt32 id;
    std::vector<std::string> texts; // its text arguments
    unsigned line = 0;              // message 55's line number
};

// Every notification since the last SetUp, in the order sent. It is global because recordNotice is
// a plain function and has no pointer to the fixture.
std::vector<Notice> notices;
// Borrowed, not copied: the string it points into must outlive the load that asks message 1. SetUp
// puts it back to null, so by default the request goes unanswered.
const char *answerPath; // path given back to message 1, or none

// Constructing a std::string from a null pointer is undefined, so a null argument is recorded as a
// visible word instead.
std::string copy(const char *text) { return text ? text : "(null)"; }

// Stores each message in notices and answers message 1 on request. The variadic arguments carry no
// types, so they are read by id alone: two texts for 1, one for 53 and 56, and text, unsigned,
// text for 55. Any other id is recorded without its arguments. A test that needs the arguments of
// another id must add a branch here with the exact types sent.
RtInt32 recordNotice(RtEntity *, RtNat32 kind, RtInt32 id, RtConstGString, RtData *reply, va_list arguments) {
    Notice n{kind, id, {}};
    va_list a;
    // Reading from a copy leaves the caller's own list where it was.
    va_copy(a, arguments);
    if (id == 1 || id == 53 || id == 56) {
        n.texts.push_back(copy(va_arg(a, const char *)));
        if (id == 1) n.texts.push_back(copy(va_arg(a, const char *)));
    } else if (id == 55) {
        n.texts.push_back(copy(va_arg(a, const char *)));
        n.line = va_arg(a, unsigned);
        n.texts.push_back(copy(va_arg(a, const char *)));
    }
    va_end(a);
    notices.push_back(n);
    // Only message 1 can be answered, and only when a test has set answerPath and the sender gave
    // room for a reply. Otherwise the return value says not handled, as with no answer from an
    // application.
    if (id == 1 && answerPath && reply) {
        reply->type = RI_TYPE_STRING;
        reply->u.str = (char *)answerPath;
        return RI_REPLY_VALUE;
    }
    return RI_REPLY_NOT_HANDLED;
}

// Returns copies in sending order, so a result stays valid if more messages arrive later.
std::vector<Notice> noticesOf(RtInt32 id) {
    std::vector<Notice> out;
    for (const Notice &n : notices)
        if (n.id == id) out.push_back(n);
    return out;
}

bool endsWith(const std::string &text, const std::string &end) {
    // The size test must come first: the sizes are unsigned, so for a text shorter than the ending
    // the subtraction would wrap to a huge position and compare would throw.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

const std::string CATALOGUES = std::string(QUARN_TEST_DATA_DIR) + "/data/catalogues";

// Installs the recorder and puts the test catalogues on the search path before each test. The
// session manager itself is not initialised here; tests that need the main catalogue call
// initialise() themselves, which lets them choose a language first.
class CatalogueTest : public SessionManagerTest {
protected:
    void SetUp() override {
        SessionManagerTest::SetUp();
        // These globals outlive a fixture object, so what the previous test left must go before
        // the recorder is installed.
        notices.clear();
        answerPath = nullptr;
        RtData callback{};
        callback.type = RI_TYPE_FUNC;
        callback.u.func = (RtFunc)recordNotice;
        ASSERT_EQ(RiControlSet(0x170003u, &callback), 0u);
        ASSERT_EQ(RiApplicationModifyPathBody(0, CATALOGUES.c_str(), 1, nullptr), 0u);
    }
    void TearDown() override {
        // The folders go before the base class tears down. ADD_FAILURE does not return, so one
        // folder that cannot be removed stops neither the others nor the base TearDown.
        for (const std::string &d : temporary) {
            // The quotes hold because the names come from the fixed mkdtemp pattern, which
            // contains no quote character.
            std::string command = "rm -rf '" + d + "'";
            if (system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << d;
        }
        SessionManagerTest::TearDown();
    }
    // Creates a catalogue of the default shape and loads it.
    RtMessageCatalogue *load(const char *name, const char *folder, RtStatus *status = nullptr,
                             RtNat32 flags = RI_CATALOGUE_LANGUAGE_FOLDER) {
        RtMessageCatalogue *c = RiMessageCatalogueCreate(-1, -1, -1, name, flags);
        // The ASSERT macros return without a value and so cannot be used in a function that
        // returns a pointer; hence EXPECT and an explicit return.
        EXPECT_NE(c, nullptr);
        if (!c) return nullptr;
        // The catalogue is returned even when the load fails, since many tests inspect what a
        // failed load leaves behind. Callers that care about the result must pass status.
        RtStatus s = RiMessageCatalogueLoad(c, folder);
        if (status) *status = s;
        return c;
    }
    // The text of an id, or "(none)".
    static std::string lookup(RtMessageCatalogue *c, RtInt32 id) {
        // The lookup may write into this stack buffer and return its address, so the text is
        // copied into a std::string before the function returns.
        char buffer[RI_MESSAGE_TEXT_SIZE];
        const void *t = RiMessageCatalogueLookup(c, id, buffer);
        return t ? std::string((const char *)t) : "(none)";
    }
    // Asks through the main catalogue, so unlike lookup it can also give a built-in text when the
    // catalogue has none for the id.
    static std::string mainText(RtInt32 id) {
        const void *t = RiMessageIdGetGString(id);
        return t ? std::string((const char *)t) : "(none)";
    }
    static RtStatus setLanguage(const char *language) {
        RtData value{};
        value.type = RI_TYPE_STRING;
        value.u.str = (char *)language;
        return RiControlSet(0x170006u, &value);
    }
    // A folder of its own on path list 0, removed after the test.
    std::string temporaryFolder() {
        // This must be a writable array, not a pointer to a literal, because mkdtemp replaces the
        // six X characters in place.
        char pattern[] = "/tmp/quarn_catalogue_XXXXXX";
        const char *made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        if (!made) return "/nonexistent";
        // Noted for removal before anything else can go wrong with the folder.
        temporary.push_back(made);
        RiApplicationModifyPathBody(0, made, 1, nullptr);
        return made;
    }
    std::vector<std::string> temporary;
};

// ---- Loading and lookups -----------------------------------------------------------

struct TextCase {
    RtInt32 id;
    const char *text;
};

TEST_F(CatalogueTest, FixtureGivesTheExpectedTexts) {
    RtStatus status = 0;
    RtMessageCatalogue *c = load("messages", "fixture", &status);
    ASSERT_NE(c, nullptr);
    // The bad id and the missing non-optional include fail the load; the
    // other lines stay indexed and readable.
    EXPECT_EQ(status, RI_ERR_BAD_ARG);
    // The status is returned once, while this flag stays with the catalogue until the next load.
    EXPECT_TRUE(c->flags & RI_CATALOGUE_FAILED);
    EXPECT_EQ(c->encoding, RI_GSTRING_UTF8);
    // The ids are the final ones after any offset in force: 8007 is the line numbered 7 under the
    // framework context, which adds 8000. Id 17 has no text because its line is written with the
    // bad id 17x.
    const TextCase cases[] = {
        {10, "Plain text\n"},
        {11, "First line\nSecond line\n"},
        {12, "Tab\there, newline\nthere, backslash \\ and q\n"},
        {13, "No line end"},
        {14, " Leading blank\n"},
        {15, "Carriage return line\n"},
        {16, "After the includes\n"},
        {17, "(none)"},
        {18, "Still indexed\n"},
        {40, "After the comment\n"},
        {20, "Joinedwithoutline ends"},
        {4012, "Shader twelve\n"},
        {101, "Offset one\n"},
        {5, "Extra five\n"},
        {8007, "Framework seven\n"},
        {102, "Offset two\n"},
        {21, "Indented line\n"},
        {22, "Last line without a line end"},
        {1, "(none)"},
        {19, "(none)"},
    };
    for (const TextCase &k : cases) EXPECT_EQ(lookup(c, k.id), k.text) << "id " << k.id;
    // The main file and the one include that opened; includes that could not be found take no
    // place in the count.
    EXPECT_EQ(c->fileCount, 2);
}

TEST_F(CatalogueTest, FixtureReportsItsFailures) {
    RtMessageCatalogue *c = load("messages", "fixture");
    ASSERT_NE(c, nullptr);
    // The missing include is asked for once, with the all-files filter.
    const auto asked = noticesOf(1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, 6u);
    // The request carries the name as it was looked for, with the folder but not the search path.
    // Messages 55 and 56 below carry the path that was found, so there only the end is compared.
    EXPECT_EQ(asked[0].texts[0], "fixture/missing_file");
    EXPECT_EQ(asked[0].texts[1], "All Files (*.*)|*.*||");
    const auto syntax = noticesOf(55);
    ASSERT_EQ(syntax.size(), 1u);
    EXPECT_EQ(syntax[0].kind, 3u);
    EXPECT_TRUE(endsWith(syntax[0].texts[0], "fixture/messages")) << syntax[0].texts[0];
    EXPECT_EQ(syntax[0].line, 13u);
    EXPECT_EQ(syntax[0].texts[1], "17x");
    const auto failed = noticesOf(56);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].kind, 3u);
    EXPECT_TRUE(endsWith(failed[0].texts[0], "fixture/messages")) << failed[0].texts[0];
    // Message 53 belongs to loads without failure, so a load with errors sends 56 instead of it,
    // not both.
    EXPECT_TRUE(noticesOf(53).empty());
}

TEST_F(CatalogueTest, AnsweredPathOpensTheMissingFile) {
    const std::string extra = CATALOGUES + "/fixture/extra";
    FILE *probe = nullptr;
    // The probe checks that the file can be opened by its full path at all; without that the
    // answered path could not work either, and the test is skipped instead of failing.
    if (RiApplicationFileTryOpen(extra.c_str(), RI_APPFILE_READ, &probe) != 1 || !probe)
        GTEST_SKIP() << "needs the application files' single open attempt";
    // The probe must be closed again before the load opens the same file.
    RiApplicationFileClose(probe, nullptr);
    // The pointer stays good because extra lives until the end of the test.
    answerPath = extra.c_str();
    RtStatus status = 0;
    RtMessageCatalogue *c = load("asks", "fixture", &status);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(noticesOf(1).size(), 1u);
    EXPECT_EQ(lookup(c, 5), "Extra five\n");
    EXPECT_EQ(lookup(c, 1), "Asked\n");
    // Once the answer has supplied the missing file, the load counts as a full success.
    ASSERT_EQ(noticesOf(53).size(), 1u);
}

TEST_F(CatalogueTest, EncodingComesFromTheFormatLine) {
    // The same word in two encodings: the e acute is the two bytes C3 A9 in UTF-8 and the single
    // byte E9 in the other file.
    struct Case {
        const char *file;
        RtInt32 encoding;
        const char *text;
    } cases[] = {{"utf8", RI_GSTRING_UTF8, "caf\xc3\xa9\n"}, {"sbcs", RI_GSTRING_SINGLE, "caf\xe9\n"}};
    for (const Case &k : cases) {
        // Starts as a failure value, so that the 0 checked below must have come from the load.
        RtStatus status = 1;
        RtMessageCatalogue *c = load(k.file, "fixture", &status);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(status, 0u) << k.file;
        EXPECT_EQ(c->encoding, k.encoding) << k.file;
        // The text comes out in the current encoding.
        const char *expected = (const char *)RiGStringConvert(k.text, k.encoding, RI_GSTRING_CURRENT);
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(lookup(c, 1), std::string(expected)) << k.file;
    }
}

TEST_F(CatalogueTest, LinesBeyondTheSixteenthAreDroppedAndReported) {
    RtStatus status = 0;
    RtMessageCatalogue *c = load("long", "fixture", &status);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(status, RI_ERR_BAD_ARG);
    std::string sixteen;
    for (int i = 1; i <= 16; ++i) sixteen += "Line " + std::to_string(i) + "\n";
    EXPECT_EQ(lookup(c, 50), sixteen);
    // The count did not run over into the file index or the next entry.
    const RtNat32 *entry = RiMessageCatalogueEntry(c, 50, 0);
    ASSERT_NE(entry, nullptr);
    // Sixteen lines are held as 15, one less than their number, which just fills the low four
    // bits. One step more would give 0x10 and change the file index above them.
    EXPECT_EQ(*entry & 0xFFu, 0x0Fu);
    EXPECT_EQ(lookup(c, 51), "Next message\n");
    const auto syntax = noticesOf(55);
    ASSERT_EQ(syntax.size(), 4u);
    for (size_t i = 0; i < syntax.size(); ++i) {
        EXPECT_EQ(syntax[i].line, 17u + i);
        EXPECT_EQ(syntax[i].texts[1], "50");
    }
}

TEST_F(CatalogueTest, LinesPastTheOffsetLimitAreReportedNotWrapped) {
    // Being put on the path list by the helper, the folder is searched directly; the load below
    // therefore passes no folder and no language flag.
    const std::string folder = temporaryFolder();
    {
        // The enclosing block closes the stream, so the whole file is on disk before the load
        // reads it.
        std::ofstream out(folder + "/big");
        out << "1 First\n";
        // Each comment line is 2 + 1020 + 1 = 1023 bytes. After the 8 bytes of the first message
        // it takes 1025 of them to pass 0x100000 (1048576), so message 2 starts at 8 + 1025 * 1023
        // = 1048583. Cut to twenty bits that offset would be 7, inside the first message, and a
        // lookup would return the wrong text.
        const std::string padding = "# " + std::string(1020, 'x') + "\n";
        while (out.tellp() < 0x100000) out << padding;
        out << "2 Too far\n3 Also too far\n";
    }
    RtStatus status = 0;
    RtMessageCatalogue *c = load("big", nullptr, &status, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(status, RI_ERR_BAD_ARG);
    EXPECT_EQ(lookup(c, 1), "First\n");
    EXPECT_EQ(lookup(c, 2), "(none)");
    EXPECT_EQ(lookup(c, 3), "(none)");
    const auto syntax = noticesOf(55);
    // Each message past the limit is reported by itself; the load does not stop at the first.
    ASSERT_EQ(syntax.size(), 2u);
    EXPECT_EQ(syntax[0].texts[1], "2");
    EXPECT_EQ(syntax[1].texts[1], "3");
}

TEST_F(CatalogueTest, LongTextsAreCutAtACharacter) {
    const std::string folder = temporaryFolder();
    {
        std::ofstream out(folder + "/cut");
        out << "1 " << std::string(1022, 'a') << "\xc3\xa9 and more\n2 After\n";
    }
    RtMessageCatalogue *c = load("cut", nullptr, nullptr, 0);
    ASSERT_NE(c, nullptr);
    // The buffer holds 1023 bytes: the cut falls inside the two bytes of the
    // e acute, which go as a whole.
    EXPECT_EQ(lookup(c, 1), std::string(1022, 'a'));
    // Cutting the first text does not disturb the entry of the message behind it.
    EXPECT_EQ(lookup(c, 2), "After\n");
}

TEST_F(CatalogueTest, IncludesStopAtTheReaderAndFileLimits) {
    struct Case {
        const char *file;
        // The most files the catalogue may have gathered. A file that includes itself is stopped
        // by the depth of nested readers, at 10; one with many includes side by side is stopped by
        // the file table, at 16.
        RtInt32 maxFiles;
    } cases[] = {{"self", 10}, {"many", 16}};
    for (const Case &k : cases) {
        RtStatus status = 0;
        RtMessageCatalogue *c = load(k.file, "fixture", &status);
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(RI_STATUS_FAILED(status)) << k.file;
        EXPECT_LE(c->fileCount, k.maxFiles) << k.file;
        // More than one file shows that includes were followed up to the limit, not refused from
        // the start.
        EXPECT_GT(c->fileCount, 1) << k.file;
        // What was indexed before the limit was hit can still be read although the load failed.
        EXPECT_EQ(lookup(c, 1), std::string(k.file[0] == 's' ? "Self\n" : "Leaf\n")) << k.file;
    }
    // The text reader holds no frame of the catalogues afterwards.
    EXPECT_EQ(smState->files.depth, 0);
}

TEST_F(CatalogueTest, MissingCatalogueFailsWithItsName) {
    RtStatus status = 0;
    RtMessageCatalogue *c = load("absent", "fixture", &status);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(RI_STATUS_FAILED(status));
    EXPECT_EQ(c->fileCount, 0);
    EXPECT_EQ(lookup(c, 1), "(none)");
    ASSERT_EQ(noticesOf(1).size(), 1u);
    EXPECT_EQ(noticesOf(1)[0].texts[0], "fixture/absent");
    ASSERT_EQ(noticesOf(56).size(), 1u);
    // No file was found, so there is no path to report and the message falls back to the bare
    // catalogue name.
    EXPECT_EQ(noticesOf(56)[0].texts[0], "absent");
}

TEST_F(CatalogueTest, ReloadingStartsAfresh) {
    // This first load fails on purpose: it leaves the failed flag, two files and many entries for
    // the next loads to clear.
    RtMessageCatalogue *c = load("messages", "fixture");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(lookup(c, 10), "Plain text\n");
    // A load for another folder keeps nothing of the last one, and repeated
    // loads never gather files.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(RiMessageCatalogueLoad(c, "minimal"), 0u) << "load " << i;
    EXPECT_EQ(c->fileCount, 1);
    // Both flags are masked in, so the test also shows that the failure of the first load was
    // cleared.
    EXPECT_EQ(c->flags & (RI_CATALOGUE_LOADED | RI_CATALOGUE_FAILED), RI_CATALOGUE_LOADED);
    EXPECT_EQ(lookup(c, 7000), "Minimal text\n");
    EXPECT_EQ(lookup(c, 10), "(none)");
    // One for each good load; the failing first load sent none.
    EXPECT_EQ(noticesOf(53).size(), 20u);
}

// ---- Shape and index --------------------------------------------------------------

TEST_F(CatalogueTest, CreateTakesDefaultsAndRefusesWideShapes) {
    struct Case {
        // A -1 takes the default for that level alone: 4, -1, 2 becomes 4, 4, 2. The three widths
        // may use up to 32 bits together, so 9 + 11 + 12 is accepted, while 20 + 10 + 3 makes 33
        // and is refused with a null result.
        RtInt32 low, middle, top;
        bool made;
        RtInt32 lowBits, middleBits, topBits;
    } cases[] = {{-1, -1, -1, true, 9, 4, 0}, {9, 11, 12, true, 9, 11, 12}, {20, 10, 3, false, 0, 0, 0},
                 {4, -1, 2, true, 4, 4, 2}};
    for (const Case &k : cases) {
        RtMessageCatalogue *c = RiMessageCatalogueCreate(k.low, k.middle, k.top, nullptr, 0);
        EXPECT_EQ(c != nullptr, k.made);
        if (!c) continue;
        EXPECT_EQ(c->lowBits, k.lowBits);
        EXPECT_EQ(c->middleBits, k.middleBits);
        EXPECT_EQ(c->topBits, k.topBits);
        // A null name stands for the default catalogue name.
        EXPECT_STREQ((const char *)c->name, "messages");
        EXPECT_EQ(c->encoding, 4);
    }
}

TEST_F(CatalogueTest, IndexEntriesCoverTheShapeOnly) {
    // The default shape has 9 + 4 + 0 = 13 bits, which covers the ids 0 to 8191.
    RtMessageCatalogue *c = RiMessageCatalogueCreate(-1, -1, -1, "shape", 0);
    ASSERT_NE(c, nullptr);
    struct Case {
        // The ids sit on the edges: 511 and 512 lie on either side of a 9-bit low block, 8191 is
        // the last id the shape covers and 8192 the first outside it.
        RtInt32 id;
        bool entry;
    } cases[] = {{0, true}, {511, true}, {512, true}, {8191, true}, {8192, false}, {-1, false}};
    for (const Case &k : cases) {
        RtNat32 *e = RiMessageCatalogueEntry(c, k.id, 1);
        EXPECT_EQ(e != nullptr, k.entry) << k.id;
        if (e) {
            EXPECT_EQ(*e, RI_CATALOGUE_ENTRY_EMPTY) << k.id;
        }
    }
    // Neighbouring ids have entries of their own.
    *RiMessageCatalogueEntry(c, 511, 1) = 0x1000u;
    EXPECT_EQ(*RiMessageCatalogueEntry(c, 512, 0), RI_CATALOGUE_ENTRY_EMPTY);
    EXPECT_EQ(*RiMessageCatalogueEntry(c, 510, 0), RI_CATALOGUE_ENTRY_EMPTY);
}

TEST_F(CatalogueTest, IdsOutsideANamedCatalogueShapeAreReported) {
    const std::string folder = temporaryFolder();
    {
        std::ofstream out(folder + "/wide");
        // The framework context adds 8000, so 192 becomes 8192, one past the last id of the
        // default shape. 4294967296 is 2 to the power of 32 and would turn into 0 if it were cut
        // to 32 bits.
        out << "8191 Last\ncontext framework\n192 Outside\n4294967296 Huge\n";
    }
    RtStatus status = 0;
    RtMessageCatalogue *c = load("wide", nullptr, &status, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(status, RI_ERR_BAD_ARG);
    EXPECT_EQ(lookup(c, 8191), "Last\n");
    const auto syntax = noticesOf(55);
    ASSERT_EQ(syntax.size(), 2u);
    // The report quotes the number as written in the file, not the id after the offset.
    EXPECT_EQ(syntax[0].texts[1], "192");
    EXPECT_EQ(syntax[1].texts[1], "4294967296");
}

// ---- The main catalogue, the language and named catalogues ------------------------------

TEST_F(CatalogueTest, KitCatalogueLoadsAtInitialise) {
    ASSERT_EQ(initialise(), 0u);
    RtMessageCatalogue *m = smState->catalogues.main;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->flags & (RI_CATALOGUE_LOADED | RI_CATALOGUE_FAILED), RI_CATALOGUE_LOADED);
    EXPECT_EQ(m->encoding, RI_GSTRING_UTF8);
    // The main catalogue covers all 32 bits of an id, unlike the 13-bit default, so large ids such
    // as 12288 have a place in it.
    EXPECT_EQ(m->lowBits + m->middleBits + m->topBits, 32);
    EXPECT_TRUE(noticesOf(55).empty());
    EXPECT_TRUE(noticesOf(56).empty());
    ASSERT_EQ(noticesOf(53).size(), 1u);
    EXPECT_TRUE(endsWith(noticesOf(53)[0].texts[0], "english_uk/messages")) << noticesOf(53)[0].texts[0];
    EXPECT_EQ(mainText(903), "Glass");
    EXPECT_EQ(mainText(16), "QUARN(status[0x%x], module[%u], code[%u]):\n   %s\n");
    // Every message a render sends the application has a text: the
    // session views' questions and events and the progress of an update.
    for (RtInt32 id : {213, 501, 503, 504, 505, 506, 507, 508, 600, 601, 602, 617, 618, 620})
        EXPECT_NE(mainText(id), "(none)") << id;
}

// The conversions of a printf format, in order ("d", "s", "x", ...).
std::vector<std::string> conversions(const std::string &format) {
    // Gathers only the letter of each conversion: "%5d of %s" gives "d" and "s", and "%%" gives
    // nothing. Length modifiers are not skipped, so "%ld" would give "l".
    std::vector<std::string> out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        size_t j = i + 1;
        while (j < format.size() && strchr("-+ #0123456789.", format[j])) ++j;
        if (j < format.size() && format[j] != '%') out.push_back(std::string(1, format[j]));
        // Continues behind the letter, so the second sign of "%%" is not taken for the start of a
        // new conversion.
        i = j;
    }
    return out;
}

TEST_F(CatalogueTest, KitTextsTakeTheArgumentsTheirMessagesCarry) {
    ASSERT_EQ(initialise(), 0u);
    // Each id's conversions, and the arguments it is sent with (d integer,
    // u unsigned, f double, s text, p pointer): the text must use the
    // arguments in order and may leave the last ones out.
    const struct {
        // For id 16, "xuus" against "uuus" means that the hexadecimal conversion reads an unsigned
        // argument, which fits. For id 100, "ds" against "usp" leaves the pointer at the end
        // unused, which is allowed.
        RtInt32 id;
        const char *conversions;
        const char *arguments;
    } cases[] = {
        {0, "d", "d"},          {1, "s", "ss"},         {2, "s", "s"},          {3, "s", "s"},
        {4, "s", "s"},          {5, "s", "s"},          {9, "sds", "sds"},      {16, "xuus", "uuus"},
        {52, "", ""},           {53, "s", "s"},         {55, "sus", "sus"},     {56, "s", "s"},
        {100, "ds", "usp"},     {102, "s", "sp"},       {105, "s", "spsp"},     {107, "s", "s"},
        {108, "s", "spspsp"},   {109, "s", "ss"},       {110, "s", "ss"},       {111, "s", "sps"},
        {114, "xs", "usp"},     {115, "s", "spspd"},    {117, "s", "sp"},       {122, "s", "spspd"},
        {128, "s", "sp"},       {200, "s", "s"},        {201, "s", "ss"},       {202, "s", "ss"},
        {203, "s", "s"},        {204, "ss", "ss"},      {207, "ss", "ss"},      {208, "s", "s"},
        {214, "s", "sp"},       {304, "s", "ss"},       {305, "s", "ss"},       {407, "", ""},
        {411, "", ""},          {413, "", ""},          {414, "", ""},          {415, "", ""},
        {420, "", ""},          {600, "xd", "udu"},     {601, "xd", "ud"},      {602, "xf", "uf"},
        {603, "xd", "ud"},      {604, "x", "u"},        {605, "s", "s"},        {606, "", ""},
        {607, "s", "sp"},       {608, "s", "sp"},       {617, "", ""},          {900, "", ""},
        {901, "", ""},          {902, "", ""},          {903, "", ""},          {904, "", ""},
        {905, "", ""},          {906, "", ""},          {920, "", ""},          {12288, "u", "u"},
        {13288, "", ""},
    };
    for (const auto &k : cases) {
        const std::string text = mainText(k.id);
        ASSERT_NE(text, "(none)") << "id " << k.id;
        std::string joined;
        for (const std::string &c : conversions(text)) joined += c;
        EXPECT_EQ(joined, k.conversions) << "id " << k.id << ": " << text;
        // The comparison above pins the wording of the kit's texts; this one checks that the
        // library itself accepts the text for those arguments.
        EXPECT_TRUE(RiSesmanFormatFits(text.c_str(), k.arguments)) << "id " << k.id << ": " << text;
    }
}

TEST_F(CatalogueTest, BuiltInTextsStandInForMissingIds) {
    // Set before initialise(), so that the main catalogue is loaded from this small language at
    // once and lacks nearly all the usual ids.
    ASSERT_EQ(setLanguage("minimal"), 0u);
    ASSERT_EQ(initialise(), 0u);
    EXPECT_EQ(mainText(7000), "Minimal text\n");
    const TextCase cases[] = {{0, "Warning: Unknown message id: %d\n"},
                              {1, "Open messages file"},
                              {5, "Error: %s\n"},
                              {9, "\"%s:%d\": Assertion failed: %s\n"},
                              {55, "Message file syntax error at \"%s:%u\":\n   \"%s\"\n"},
                              {56, "Failed to load message file \"%s\"\n"},
                              {7, "(none)"},
                              {903, "(none)"}};
    for (const TextCase &k : cases) EXPECT_EQ(mainText(k.id), k.text) << "id " << k.id;
}

TEST_F(CatalogueTest, LanguageChangesReloadTheMainCatalogue) {
    RtData value{};
    value.type = RI_TYPE_STRING;
    value.u.str = (char *)"";
    // An empty name is refused, like the null one below.
    EXPECT_EQ(RiControlSet(0x170006u, &value), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiSesmanSetLanguage(nullptr), RI_ERR_BAD_ARG);
    // Before the session manager is initialised the name is only kept.
    ASSERT_EQ(setLanguage("minimal"), 0u);
    EXPECT_EQ(smState->catalogues.main, nullptr);
    ASSERT_EQ(RiControlGet(0x170006u, &value), 0u);
    // The control has replaced the pointer in value, so this compares the name the session manager
    // holds, not the test's own string.
    EXPECT_STREQ(value.u.str, "minimal");
    ASSERT_EQ(initialise(), 0u);
    EXPECT_EQ(mainText(900), "(none)");
    // Each language has an id the other lacks, 900 and 7000, so every round shows both that the
    // new texts arrived and that none of the old ones remained.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(setLanguage("english_uk"), 0u);
        EXPECT_EQ(mainText(900), "Matt");
        EXPECT_EQ(mainText(7000), "(none)");
        ASSERT_EQ(setLanguage("minimal"), 0u);
        EXPECT_EQ(mainText(7000), "Minimal text\n");
        EXPECT_EQ(mainText(900), "(none)");
    }
    // The many switches reuse the main catalogue without gathering files.
    EXPECT_EQ(smState->catalogues.main->fileCount, 1);
    EXPECT_TRUE(RI_STATUS_FAILED(setLanguage("nowhere")));
    // After a failed switch the built-in texts still answer.
    EXPECT_EQ(mainText(5), "Error: %s\n");
}

TEST_F(CatalogueTest, NamedCataloguesLoadOnFirstUse) {
    ASSERT_EQ(initialise(), 0u);
    RtMessageCatalogue *m = smState->catalogues.main;
    char buffer[RI_MESSAGE_TEXT_SIZE];
    const void *t = RiMessageIdGetGStringBody("tools", 3, buffer);
    // With a buffer given, the text is returned in it, so the caller owns the result.
    ASSERT_EQ(t, (const void *)buffer);
    EXPECT_STREQ(buffer, "Tool three\n");
    ASSERT_NE(RiMessageIdGetGStringBody("more", 4, nullptr), nullptr);
    // Id 4 exists in "more", which is loaded by now, but a lookup stays within the catalogue it
    // names.
    EXPECT_EQ(RiMessageIdGetGStringBody("tools", 4, nullptr), nullptr);
    EXPECT_EQ(RiMessageIdGetGStringBody(nullptr, 3, nullptr), nullptr);
    // The first catalogue stays first; later ones follow it, newest first.
    ASSERT_EQ(smState->catalogues.catalogues, m);
    ASSERT_NE(m->next, nullptr);
    EXPECT_STREQ((const char *)m->next->name, "more");
    ASSERT_NE(m->next->next, nullptr);
    EXPECT_STREQ((const char *)m->next->next->name, "tools");
    EXPECT_EQ(m->next->next->flags & RI_CATALOGUE_BOTH_WAYS, RI_CATALOGUE_BOTH_WAYS);
    // The first attempt (without the language folder) asks nothing.
    EXPECT_TRUE(noticesOf(1).empty());
}

TEST_F(CatalogueTest, LookupsFromTwoThreadsReadTheirOwnTexts) {
    RtMessageCatalogue *c = load("messages", "fixture");
    ASSERT_NE(c, nullptr);
    std::vector<std::string> seen[2];
    auto reader = [&](int which) {
        // One text has a single line and the other two, so any mixing of reads between the threads
        // would show in the results.
        const RtInt32 id = which ? 11 : 4012;
        // Each thread appends to its own vector and the main thread compares only after the join,
        // so the catalogue is the only thing the two share.
        for (int i = 0; i < 300; ++i) seen[which].push_back(lookup(c, id));
    };
    std::thread other(reader, 1);
    reader(0);
    other.join();
    for (const std::string &s : seen[0]) ASSERT_EQ(s, "Shader twelve\n");
    for (const std::string &s : seen[1]) ASSERT_EQ(s, "First line\nSecond line\n");
}

TEST_F(CatalogueTest, StringTypeLinesSwitchTheEncodingAndCarryTheTextsOver) {
    // If both encodings use the same table, there is no wide encoding to switch to and the
    // comparisons below would prove nothing.
    if (RiGStringTable(RI_GSTRING_WIDE) == RiGStringTable(RI_GSTRING_SINGLE))
        GTEST_SKIP() << "needs the string interface's encodings";
    const std::string folder = temporaryFolder();
    {
        std::ofstream leaf(folder + "/typed_leaf");
        leaf << "2 Leaf\n";
    }
    // The last encoding a load names takes effect when it ends; files it
    // includes after the line are still found. The last case leaves the wide
    // encoding in force.
    const struct {
        const char *file;
        // An unknown name such as "nonsense" neither fails the load nor undoes an earlier valid
        // one, while a second valid name replaces the first, as typed2 shows.
        const char *lines;
        RtInt32 encoding;
    } cases[] = {
        {"typed1", "string-type multi-byte\n1 Typed\nstring-type nonsense\n", RI_GSTRING_MULTI},
        {"typed2", "string-type unicode\n1 Typed\nstring-type single-byte\n", RI_GSTRING_SINGLE},
        {"typed3", "string-type wchar\ninclude typed_leaf\n1 Typed\nstring-type nonsense\n", RI_GSTRING_WIDE},
    };
    RtMessageCatalogue *last = nullptr;
    for (const auto &k : cases) {
        {
            std::ofstream out(folder + "/" + k.file);
            out << k.lines;
        }
        // The name must be made in the encoding in force at this moment, which the case before may
        // have changed. The table is fetched again after the load for the same reason.
        const RtGStringFunctions *before = RiGStringCurrent();
        RtMessageCatalogue *c = last = RiMessageCatalogueCreate(-1, -1, -1, before->literal(k.file), 0);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(RiMessageCatalogueLoad(c, nullptr), 0u) << k.file;
        // Fatal, because the comparisons that follow read memory as texts of this encoding.
        ASSERT_EQ(RiGStringGetEncoding(), k.encoding) << k.file;
        // The catalogues' own texts and the language are in the encoding now in force.
        const RtGStringFunctions *t = RiGStringCurrent();
        EXPECT_TRUE(t->equal(c->name, t->literal(k.file))) << k.file;
        EXPECT_TRUE(t->equal(smState->catalogues.language, t->literal("english_uk"))) << k.file;
        ASSERT_NE(c->path, nullptr);
        EXPECT_TRUE(t->equal(c->path, t->literal((folder + "/" + k.file).c_str()))) << k.file;
        // Units of 16 bits give the alignment and room wide texts need, and the same buffer also
        // serves the byte encodings.
        char16_t buffer[RI_MESSAGE_TEXT_SIZE * 3];
        const void *found = RiMessageCatalogueLookup(c, 1, buffer);
        ASSERT_NE(found, nullptr) << k.file;
        EXPECT_TRUE(t->equal(found, t->literal("Typed\n"))) << k.file;
    }
    char16_t buffer[RI_MESSAGE_TEXT_SIZE * 3];
    // The last catalogue is still the wide one, so this reads a text from a file included after
    // the encoding line.
    const void *leaf = RiMessageCatalogueLookup(last, 2, buffer);
    ASSERT_NE(leaf, nullptr);
    EXPECT_TRUE(RiGStringCurrent()->equal(leaf, RiGStringCurrent()->literal("Leaf\n")));
}

// ---- Area steps ---------------------------------------------------------------------

TEST_F(CatalogueTest, AreaStepsRefuseOutOfTurn) {
    // SetUp has already set this area up, so a second initialise is refused.
    EXPECT_EQ(RiMessageCataloguesInitialise(&smState->catalogues), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiMessageCataloguesPurge(&smState->catalogues), 0u);
    // A zeroed state counts as not initialised, so there is nothing to purge or terminate.
    RtSmCatalogueState empty{};
    EXPECT_EQ(RiMessageCataloguesPurge(&empty), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiMessageCataloguesTerminate(&empty), RI_ERR_BAD_ARG);
    EXPECT_STREQ((const char *)smState->catalogues.language, "english_uk");
}

// ---- Name ids -----------------------------------------------------------------------

TEST_F(CatalogueTest, NameIdsRoundTrip) {
    const struct {
        const void *catalogue;
        RtInt32 id;
        const char *text;
    } cases[] = {{RI_CATALOGUE_MAIN, 5, "\x01"
                                        "5"},
                 {RI_CATALOGUE_MAIN, 20490, "\x01u10"},
                 {RI_CATALOGUE_MAIN, 0x5000, "\x01u0"},
                 {RI_CATALOGUE_MAIN, 0x4FFF, "\x01"
                                             "20479"},
                 {"tools", 7, "\x01"
                              "ftools\x01"
                              "7"}};
    for (const auto &k : cases) {
        char buffer[RI_MESSAGE_NAME_ID_SIZE];
        ASSERT_EQ(RiMessageNameIdMake(k.catalogue, k.id, buffer), 0u) << k.text;
        EXPECT_STREQ(buffer, k.text);
        const void *catalogue = nullptr;
        // Starts as a non-null value, so the null expected below must have been written by the
        // parse.
        const void *rest = (const void *)1;
        EXPECT_EQ(RiMessageNameIdParse(buffer, &catalogue, &rest), k.id) << k.text;
        EXPECT_EQ(rest, nullptr);
        if (k.catalogue == RI_CATALOGUE_MAIN) {
            EXPECT_EQ(catalogue, RI_CATALOGUE_MAIN);
        } else {
            EXPECT_STREQ((const char *)catalogue, (const char *)k.catalogue);
        }
    }
}

TEST_F(CatalogueTest, NameIdParseRefusesOtherTexts) {
    const struct {
        const char *text;
        // A result of 0 means refused. The refusals cover a missing number, an unknown letter, a
        // catalogue name without its closing mark, an empty name, a number beyond 32 bits, and a u
        // number that overflows only once 20480 is added.
        RtInt32 id;
        const char *rest;
    } cases[] = {{"\x01"
                  "12 (copy)",
                  12, " (copy)"},
                 {"plain", 0, nullptr},
                 {"", 0, nullptr},
                 {"\x01", 0, nullptr},
                 {"\x01u", 0, nullptr},
                 {"\x01x3", 0, nullptr},
                 {"\x01"
                  "ftools",
                  0, nullptr},
                 {"\x01"
                  "f\x01"
                  "3",
                  0, nullptr},
                 {"\x01"
                  "99999999999",
                  0, nullptr},
                 {"\x01u2147483647", 0, nullptr}};
    for (const auto &k : cases) {
        const void *catalogue = nullptr, *rest = nullptr;
        EXPECT_EQ(RiMessageNameIdParse(k.text, &catalogue, &rest), k.id) << k.text;
        if (k.rest) {
            EXPECT_STREQ((const char *)rest, k.rest);
        } else {
            EXPECT_EQ(rest, nullptr);
        }
        if (!k.id) {
            EXPECT_EQ(catalogue, nullptr);
        }
    }
    // The text and both outputs may be null.
    EXPECT_EQ(RiMessageNameIdParse(nullptr, nullptr, nullptr), 0);
    char buffer[RI_MESSAGE_NAME_ID_SIZE];
    EXPECT_EQ(RiMessageNameIdMake(nullptr, 5, buffer), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiMessageNameIdMake(RI_CATALOGUE_MAIN, 5, nullptr), RI_ERR_BAD_ARG);
    // A name of 256 characters is too long for a name id and is refused, not cut.
    EXPECT_EQ(RiMessageNameIdMake(std::string(256, 'n').c_str(), 5, buffer), RI_ERR_BAD_ARG);
}

} // namespace
