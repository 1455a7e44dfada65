// Path steps: the steps of an entity path, with quoted steps and a leading
// archive name.
#include <string>
#include <vector>

#include "sesman/sesman_fixture.h"

namespace {

// Checks the path step reader against a table of paths and against its limits. Each row gives a
// path, the root name expected from it and the steps Next should hand out until it returns null.
// One reader value is begun again for each row, so a start must drop what the last path left in
// it. The other tests walk More, Next and Rewind in order and probe the longest path and the
// largest character sets.
struct StepsCase {
    const char *path;
    const char *root; // "<none>" when Root gives nothing
    std::vector<std::string> steps;
};

const StepsCase STEPS_CASES[] = {
    {"/a/b/c", "<none>", {"a", "b", "c"}},
    {"a/b", "<none>", {"a", "b"}},
    {"//Archive/a", "Archive", {"a"}},
    {"///Archive//a//", "Archive", {"a"}},
    {"/\"x/y\"/z", "<none>", {"x/y", "z"}},
    {"/'it\"s'", "<none>", {"it\"s"}},
    {"/\"a\"b\"/c", "<none>", {"a\"b", "c"}},
    {"/\"open/c", "<none>", {"open/c"}},
    {"/\"\"/c", "<none>", {}},
    {"/a\\b", "<none>", {"a", "b"}},
};

class PathStepsTest : public SessionManagerTest {
protected:
    RtPathSteps reader{};
};

std::string text(const void *t) { return t ? std::string((const char *)t) : std::string("<none>"); }

} // namespace

TEST_F(PathStepsTest, StepsOfEachPathForm) {
    for (const StepsCase &c : STEPS_CASES) {
        SCOPED_TRACE(c.path);
        // In /"a"b"/c the quote before b does not close the step, the one before the separator
        // does: a"b, then c. An empty quoted step ends the walk, so c is not reached in /""/c.
        ASSERT_EQ(RiPathStepsBegin(&reader, c.path, "/\\", "\"'"), 0u);
        EXPECT_EQ(text(RiPathStepsRoot(&reader)), c.root);
        std::vector<std::string> steps;
        while (void *step = RiPathStepsNext(&reader)) steps.push_back(text(step));
        EXPECT_EQ(steps, c.steps);
    }
}

TEST_F(PathStepsTest, MoreAnswersWhileStepsRemainAndRewindStartsAgain) {
    ASSERT_EQ(RiPathStepsBegin(&reader, "a/b", "/", nullptr), 0u);
    EXPECT_EQ(RiPathStepsMore(&reader), 0); // not moved yet
    EXPECT_EQ(text(RiPathStepsNext(&reader)), "a");
    EXPECT_EQ(RiPathStepsMore(&reader), 1);
    EXPECT_EQ(text(RiPathStepsNext(&reader)), "b");
    EXPECT_EQ(RiPathStepsMore(&reader), 0);
    EXPECT_EQ(RiPathStepsNext(&reader), nullptr);
    EXPECT_EQ(RiPathStepsRewind(&reader), 0u);
    EXPECT_EQ(text(RiPathStepsNext(&reader)), "a");
    // Without quote characters a quote is an ordinary character.
    ASSERT_EQ(RiPathStepsBegin(&reader, "\"a/b\"", "/", nullptr), 0u);
    EXPECT_EQ(text(RiPathStepsNext(&reader)), "\"a");
}

TEST_F(PathStepsTest, RefusesPathsAndSetsOutOfBounds) {
    // 2047 characters are the most a path may have; one more is refused with 2, as are an empty
    // and a null path.
    const std::string longest(2047, 'x'), tooLong(2048, 'x');
    EXPECT_EQ(RiPathStepsBegin(&reader, longest.c_str(), "/", nullptr), 0u);
    EXPECT_EQ(text(RiPathStepsNext(&reader)), longest);
    EXPECT_EQ(RiPathStepsBegin(&reader, tooLong.c_str(), "/", nullptr), 2u);
    EXPECT_EQ(RiPathStepsBegin(&reader, "", "/", nullptr), 2u);
    EXPECT_EQ(RiPathStepsBegin(&reader, nullptr, "/", nullptr), 2u);
    // Nine separators pass and ten are refused; the last call gives ten quote characters, which
    // are refused too.
    EXPECT_EQ(RiPathStepsBegin(&reader, "a", "/\\|:;,.!?", nullptr), 0u);
    EXPECT_EQ(RiPathStepsBegin(&reader, "a", "/\\|:;,.!?-", nullptr), 2u);
    EXPECT_EQ(RiPathStepsBegin(&reader, "a", "/", "\"'`|:;,.!?"), 2u);
}
