// One table of typed numbers over the simple editor and the configuration
// page: what each writes into the scenery it edits.
#include "scenerycfg/scc_fixture.h"

namespace {

using sccfix::Vec;

// Runs typed numbers through two editors that are open on the same scenery, so their rounding,
// limits and links can be compared in one table. Each row resets the scenery, tells both editors
// to read it again, types into one of them and checks a single variable of the scenery. Rows that
// turn the scenery also check where that editor's slider ends up.
enum class SnuEditor { Simple, Configuration };

class SceneryNumbersTest : public sccfix::Fixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Fixture::SetUp());
        y = makeCurrent(scenery(2));
        ASSERT_NE(y, nullptr);
        simple = open<RcWidgetSceneryEditorSimple, RcSceneryEditorSimple>();
        configuration = open<RcWidgetSceneryEditorConfiguration, RcSceneryEditorConfiguration>();
        ASSERT_NE(simple, nullptr);
        ASSERT_NE(configuration, nullptr);
        // The simple editor is made active and handed the scenery explicitly. The configuration
        // page is left with the current scenery it found on opening.
        simple->RFM_SetActive(1, 0);
        simple->RFM_SetEntity(y, 1);
    }
    RtEntity *y = nullptr;
    RcSceneryEditorSimple *simple = nullptr;
    RcSceneryEditorConfiguration *configuration = nullptr;
};

TEST_F(SceneryNumbersTest, TypedNumbersTable) {
    struct Case {
        const char *name;
        SnuEditor editor;
        RtEnum link;
        Vec scale;     // before
        int edit;
        const char *typed;
        RtNat32 variable;
        Vec want;
        int slider;    // the slider's position afterwards, or -1000 when not asked
    };
    // The simple editor's scaling adds and does not multiply: typing 2 on (1, 1.5, 3) raises x by
    // 1, and the same 1 is added to the others, giving (2, 2.5, 4) and not (2, 3, 6).
    const Case cases[] = {
        {"simple: scaling 2 on (1, 1.5, 3)", SnuEditor::Simple, 0, {1, 1.5, 3}, 50001, "2", RC_SCENERY_VAR_SCALE,
         {2, 2.5, 4}, -1000},
        {"simple: rotation 200", SnuEditor::Simple, 0, {1, 1, 1}, 50006, "200", RC_SCENERY_VAR_ROTATION, {0, 0, 180},
         180},
        {"simple: rotation 45.5", SnuEditor::Simple, 0, {1, 1, 1}, 50006, "45.5", RC_SCENERY_VAR_ROTATION,
         {0, 0, 45.5}, 45},
        {"configuration: rotation 200", SnuEditor::Configuration, 1, {1, 1, 1}, 50021, "200",
         RC_SCENERY_VAR_ROTATION, {0, 0, 180}, 180},
        {"configuration: rotation 45.5", SnuEditor::Configuration, 1, {1, 1, 1}, 50021, "45.5",
         RC_SCENERY_VAR_ROTATION, {0, 0, 45.5}, 45},
        {"configuration: 1.23456789", SnuEditor::Configuration, 3, {1, 1, 1}, 50002, "1.23456789",
         RC_SCENERY_VAR_SCALE, {1.23457, 1, 1}, -1000},
        {"configuration: link 1, y typed 2", SnuEditor::Configuration, 1, {1, 1, 3}, 50005, "2",
         RC_SCENERY_VAR_SCALE, {2, 2, 2}, -1000},
        {"configuration: link 2, y typed 2", SnuEditor::Configuration, 2, {1, 1, 3}, 50005, "2",
         RC_SCENERY_VAR_SCALE, {2, 2, 3}, -1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setNumber(y, RC_SCENERY_VAR_LINK, RI_TYPE_ENUM, c.link);
        setVec(y, RC_SCENERY_VAR_SCALE, c.scale);
        // Rotation is cleared for each row, so a 180 left by one row cannot pass for the result of
        // the next.
        setVec(y, RC_SCENERY_VAR_ROTATION, {0, 0, 0});
        // Both editors are told, since a value typed into one of them in an earlier row changed
        // the scenery they share.
        simple->RFM_EntityChanged(y, 0x2000);
        configuration->RFM_EntityChanged(y, 0x2000);
        // The casts give both branches the same base type, which the conditional operator needs.
        WcWnd *dialog = c.editor == SnuEditor::Simple ? (WcWnd *)simple : (WcWnd *)configuration;
        type(dialog, c.edit, c.typed);
        const Vec got = vec(y, c.variable);
        EXPECT_NEAR(got.x, c.want.x, 1e-12);
        EXPECT_NEAR(got.y, c.want.y, 1e-12);
        EXPECT_NEAR(got.z, c.want.z, 1e-12);
        // The value -1000 lies outside the slider's degrees, so it cannot be mistaken for an
        // expected position.
        if (c.slider != -1000)
            EXPECT_EQ(sliderPos(dialog, c.editor == SnuEditor::Simple ? 50005 : 50023), c.slider);
    }
}

}   // namespace
