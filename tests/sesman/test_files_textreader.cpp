// The text reader: lines, tokens, the stack of pushed files and its owner.
#include <stdio.h>

#include <string>
#include <vector>

#include "sesman/sesman_fixture.h"

namespace {

// A temporary file holding the text, positioned at its start.
FILE *textFile(const std::string &text) {
    // The system removes a tmpfile when it is closed, so nothing is left on disk. Null means it
    // could not be made, which the callers check.
    FILE *f = tmpfile();
    if (f) {
        fwrite(text.data(), 1, text.size(), f);
        // Writing leaves the position at the end, where the reader would find nothing; C also
        // demands a reposition between writing and reading the same stream.
        rewind(f);
    }
    return f;
}

// Every token to the end of the file; "|" stands for an end of line.
std::vector<std::string> allTokens() {
    std::vector<std::string> out;
    bool lastWasEnd = false;
    // The bound ends the loop even if the reader never gives two nulls in a row.
    for (int guard = 0; guard < 1000; ++guard) {
        const char *t = RiTextReaderToken();
        // One null ends a line and a second straight after it ends the file. "a\n" gives a, null,
        // null, which is recorded as a and one "|"; an empty file gives null twice and so a single
        // "|".
        if (!t) {
            if (lastWasEnd) break;
            out.push_back("|");
            lastWasEnd = true;
        } else {
            out.push_back(t);
            lastWasEnd = false;
        }
    }
    return out;
}

// The name labels the row in a failure message, the text is the whole file content, and the tokens
// are in the form allTokens returns.
struct TokenCase {
    const char *name;
    const char *text;
    std::vector<std::string> tokens;
};

const TokenCase TOKEN_CASES[] = {
    {"format line", "format UTF-8\n", {"format", "UTF-8", "|"}},
    {"quoted name keeps its blank", "include \"a b\"\n", {"include", "a b", "|"}},
    {"comment and empty lines skipped", "# comment\n   \n\r\n\t# indented\nx y\n", {"x", "y", "|"}},
    {"trailing comment ends the line", "a #rest of it\nb\n", {"a", "|", "b", "|"}},
    {"comma and blanks separate", "a,b   c\n", {"a", "b", "c", "|"}},
    {"brackets group", "[x y] (p q) {r}\n", {"x y", "p q", "r", "|"}},
    {"unclosed quote runs to the line end", "\"open text\nnext\n", {"open text", "|", "next", "|"}},
    {"last line without line end", "one\nlast", {"one", "|", "last", "|"}},
    {"carriage return line ends", "a b\r\nc\r\n", {"a", "b", "|", "c", "|"}},
    {"leading blanks skipped", " \t\r key value\n", {"key", "value", "|"}},
    {"empty file", "", {"|"}},
};

class TextReaderTest : public SessionManagerTest {
protected:
    // Frames are popped before the files they read from are closed, and the base teardown comes
    // last because smState is still needed here. The pop passes the stack's own owner: any other
    // would be refused, and the depth would never reach zero.
    void TearDown() override {
        // Leave no frame behind for the next test's kernel.
        while (smState && smState->files.depth > 0) RiTextReaderPop(smState->files.owner);
        for (FILE *f : files) fclose(f);
        SessionManagerTest::TearDown();
    }
    // Keeps the file for TearDown to close, so tests never close one themselves. A null is handed
    // back but not kept, since fclose must not get it.
    FILE *open(const std::string &text) {
        FILE *f = textFile(text);
        if (f) files.push_back(f);
        return f;
    }
    std::vector<FILE *> files;
};

} // namespace

TEST_F(TextReaderTest, TokensOfEachLineForm) {
    for (const TokenCase &c : TOKEN_CASES) {
        SCOPED_TRACE(c.name);
        FILE *f = open(c.text);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(RiTextReaderPush(7, f), 0u);
        EXPECT_EQ(allTokens(), c.tokens);
        // Null here is the normal answer: the popped frame was the only one, so no file lies below
        // it.
        EXPECT_EQ(RiTextReaderPop(7), nullptr);
    }
}

TEST_F(TextReaderTest, LinesSkipCommentsAndKeepTheirOffsets) {
    //              0    4            15 16
    FILE *f = open("# c\n  abc def\r\n\nxyz");
    ASSERT_EQ(RiTextReaderPush(1, f), 0u);
    // No line has been read yet, so there is no offset to give.
    EXPECT_EQ(RiTextReaderLineOffset(), -1);
    const char *line = RiTextReaderLine();
    ASSERT_NE(line, nullptr);
    // The leading blanks are gone and the \r\n arrives as a single \n.
    EXPECT_STREQ(line, "abc def\n");
    EXPECT_EQ(RiTextReaderLineNumber(), 2);
    // The offset is that of the raw line, blanks included: "# c\n" fills bytes 0 to 3.
    EXPECT_EQ(RiTextReaderLineOffset(), 4);
    // The tokens of a line read by Line follow it.
    EXPECT_STREQ(RiTextReaderToken(), "abc");
    EXPECT_STREQ(RiTextReaderToken(), "def");
    EXPECT_EQ(RiTextReaderToken(), nullptr);
    line = RiTextReaderLine();
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "xyz");
    EXPECT_EQ(RiTextReaderLineNumber(), 4);
    EXPECT_EQ(RiTextReaderLineOffset(), 16);
    EXPECT_EQ(RiTextReaderLine(), nullptr);
    EXPECT_EQ(RiTextReaderToken(), nullptr);
}

TEST_F(TextReaderTest, PushedFilesNestAndResume) {
    FILE *outer = open("o1 o2\no3\n");
    FILE *inner = open("i1\n");
    ASSERT_EQ(RiTextReaderPush(5, outer), 0u);
    EXPECT_STREQ(RiTextReaderToken(), "o1");
    // The same owner may push again while the outer file is in the middle of a line.
    ASSERT_EQ(RiTextReaderPush(5, inner), 0u);
    EXPECT_STREQ(RiTextReaderToken(), "i1");
    EXPECT_EQ(RiTextReaderLineNumber(), 1);
    // Popping gives the file below back, which goes on where it stood.
    EXPECT_EQ(RiTextReaderPop(5), outer);
    EXPECT_STREQ(RiTextReaderToken(), "o2");
    EXPECT_EQ(RiTextReaderToken(), nullptr);
    EXPECT_STREQ(RiTextReaderToken(), "o3");
    // Each frame counts its own lines, so the inner file's line did not move the outer count.
    EXPECT_EQ(RiTextReaderLineNumber(), 2);
    EXPECT_EQ(RiTextReaderPop(5), nullptr);
    EXPECT_EQ(smState->files.depth, 0);
}

TEST_F(TextReaderTest, OwnerAndStackLimits) {
    FILE *f = open("x\n");
    EXPECT_EQ(RiTextReaderPush(3, nullptr), 2u);
    // The same file may fill all ten frames, as nothing is read from it here.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(RiTextReaderPush(3, f), 0u) << i;
    // An eleventh push is refused, and so is another owner's.
    EXPECT_EQ(RiTextReaderPush(3, f), 2u);
    EXPECT_EQ(RiTextReaderPop(4), nullptr);
    EXPECT_EQ(smState->files.depth, 10);
    EXPECT_EQ(RiTextReaderPop(3), f);
    // Nine frames of owner 3 are still there, so owner 4 has to wait.
    EXPECT_EQ(RiTextReaderPush(4, f), 2u);
    // Eight pops bring nine frames down to one, each uncovering f again; the pop after them takes
    // the last frame and has nothing below to return.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(RiTextReaderPop(3), f);
    EXPECT_EQ(RiTextReaderPop(3), nullptr);
    // With every frame popped the owner is free again.
    EXPECT_EQ(RiTextReaderPush(4, f), 0u);
    EXPECT_EQ(RiTextReaderPop(4), nullptr);
    // Null again, this time because the stack is empty: the result alone does not tell the two
    // cases apart.
    EXPECT_EQ(RiTextReaderPop(4), nullptr);
}
