// test_scenerybasic_list.cpp - the basic scenery editor 2 (kind 77): its
// building (which needs the scaling page, kind 53), the default sceneries
// it adds, and a pick in its list giving the current scenery the picked
// type.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <string>
#include <vector>

#include "fw/drag_helpers.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfwidgets.h"
#include "quarnfw/rwscenery.h"
#include "scenerybasic/sbt_fixture.h"

namespace {

using sbtfix::Fixture;

// The stand-in of the scaling page (kind 53): a plain container window
// that notes the entity it is given.
RtEntity *sblPageEntity = nullptr;
class SblPageStandIn : public RcCWndContainer {
public:
    RtStatus RFM_SetEntity(RtEntity *entity, int flag) override {
        sblPageEntity = entity;
        return RcCWndContainer::RFM_SetEntity(entity, flag);
    }
    using RcCWndContainer::RFM_SetEntity;
};
RtStatus sblCreatePage(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t id) {
    if (!widget) return 0x40000002;
    auto *window = new SblPageStandIn;
    window->SetInCreate(1);
    if (!window->Create(nullptr, name ? name : "", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 0, 0}, parent, id)) {
        delete window;
        return 0x40000002;
    }
    window->SetInCreate(0);
    widget->SetWindow(window);
    return 0;
}

// The framework's notices, noted instead of shown.
struct SblNotices : RcCallBackHandler {
    std::vector<int32_t> ids;
    int32_t SessionNotifyHandler(RtEntity *, uint32_t, int32_t id, const char *, RtData *, va_list) override {
        ids.push_back(id);
        return 0;
    }
};

class SbtList : public Fixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Fixture::SetUp());
        sblPageEntity = nullptr;
        RtData d{};
        ASSERT_FALSE(RI_STATUS_FAILED(RiEntityGetVariable(nullptr, sbtfix::VAR_REPOSITORY, &d)));
        repository = static_cast<RtEntity *>(d.u.ptr);
        ASSERT_NE(repository, nullptr);
    }
    void withPage() { RfApp()->RegisterObject(RC_KIND_WIDGET, 53, sblCreatePage, "Scenery Scaling"); }

    RcSceneryEditorBasic2 *open(uint64_t style = 0x261, RtStatus want = 0) {
        auto wrapper = std::make_unique<RcWidgetSceneryEditorBasic2>();
        EXPECT_EQ(wrapper->Create(&host, "basic 2", style), want);
        auto *window = dynamic_cast<RcSceneryEditorBasic2 *>(wrapper->GetWindow());
        if (window) wrapper->SetActive(1, 1);
        last = wrapper.get();
        widgets.push_back(std::move(wrapper));
        pump();
        return window;
    }
    // The names of the repository's sceneries, in order.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (RtEntity *e : children(repository))
            if (RiEntityIsType(e, 9)) out.push_back(draghelp::nameOf(e));
        return out;
    }
    RtEntity *current() const {
        RtData d{};
        return RI_STATUS_FAILED(RiEntityGetVariable(nullptr, sbtfix::VAR_CURRENT_SCENERY, &d))
                   ? nullptr
                   : static_cast<RtEntity *>(d.u.ptr);
    }
    // Reports a pick of the entity in the list, as the list widget does.
    void pick(RcSceneryEditorBasic2 *editor, RtEntity *entity) {
        RfSendEntityMsgToWindow(editor, RFM_ID_UPDATESETENTITY, nullptr, entity, 0, 0, 0);
    }

    RtEntity *repository = nullptr;
    RcWidget *last = nullptr;
};

// Without the scaling page's kind the building fails, and nothing is left
// behind (the list goes with the window).
TEST_F(SbtList, WithoutTheScalingPageTheEditorIsNotMade) {
    SblNotices notices;
    RfApp()->SetCallBackHandler(&notices);
    RcSceneryEditorBasic2 *editor = open(0x261, 0x40000002u);
    RfApp()->SetCallBackHandler(nullptr);
    EXPECT_EQ(editor, nullptr);
    EXPECT_EQ(last->GetWindow(), nullptr);
    // No create function for the page (8018) first, the editor's own
    // failed creation (8002) last.
    ASSERT_FALSE(notices.ids.empty());
    EXPECT_EQ(notices.ids.front(), 8018);
    EXPECT_EQ(notices.ids.back(), 8002);
}

TEST_F(SbtList, BuildsTheListAboveTheScalingPageOfTheCurrentScenery) {
    withPage();
    RcSceneryEditorBasic2 *editor = open();
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->List(), nullptr);
    ASSERT_NE(editor->ScalingPage(), nullptr);
    EXPECT_EQ(editor->ScalingPage()->GetType(), 53u);
    EXPECT_EQ(sblPageEntity, current());
    EXPECT_NE(editor->Style() & RC_BWSTYLE_PASS_UP, 0u);
}

// With the option a repository that holds "Box" receives the three
// sceneries it lacks, each of its type; setting the option again adds
// nothing more.
TEST_F(SbtList, DefaultSceneriesFillOnlyWhatIsMissing) {
    withPage();
    RtEntity *box = RiEntityCreateScenery((RtConstGString) "Box", 2);
    ASSERT_NE(box, nullptr);
    ASSERT_FALSE(RiEntitySetEntity(repository, box, nullptr, 0x30000) & 2);
    const std::vector<std::string> before = names();
    RcSceneryEditorBasic2 *editor = open();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(names(), before);
    ASSERT_EQ(static_cast<RcWidgetSceneryEditorBasic2 *>(last)->AddDefaultScenery(1), 0u);
    std::vector<std::string> after = names();
    ASSERT_EQ(after.size(), before.size() + 3);
    const struct {
        const char *name;
        RtNat32 type;
    } wanted[] = {{"None", 1}, {"Box", 2}, {"Cyclorama", 3}, {"Spherical", 4}};
    for (const auto &w : wanted) {
        EXPECT_EQ(std::count(after.begin(), after.end(), std::string(w.name)), 1) << w.name;
        for (RtEntity *e : children(repository))
            if (draghelp::nameOf(e) == w.name) EXPECT_EQ(number(e, sbtfix::VAR_TYPE), w.type) << w.name;
    }
    ASSERT_EQ(static_cast<RcWidgetSceneryEditorBasic2 *>(last)->AddDefaultScenery(1), 0u);
    EXPECT_EQ(names().size(), after.size());
}

// A pick of a scenery of another type gives the current scenery that type
// (and the page the scenery again, and a preview); a pick of the same
// type, or of something else than a scenery, does nothing.
TEST_F(SbtList, PickGivesTheCurrentSceneryThePickedType) {
    withPage();
    RtEntity *scenery = current();
    ASSERT_NE(scenery, nullptr);
    setNumber(scenery, sbtfix::VAR_TYPE, RI_TYPE_ENUM, 2);
    RcSceneryEditorBasic2 *editor = open(0x261 | (1ull << 31));
    ASSERT_NE(editor, nullptr);
    RtEntity *box = nullptr, *round = nullptr;
    for (RtEntity *e : children(repository)) {
        if (draghelp::nameOf(e) == "Box") box = e;
        if (draghelp::nameOf(e) == "Cyclorama") round = e;
    }
    ASSERT_NE(box, nullptr);
    ASSERT_NE(round, nullptr);

    host.ups.clear();
    sblPageEntity = nullptr;
    pick(editor, box);
    EXPECT_EQ(number(scenery, sbtfix::VAR_TYPE), 2u);
    EXPECT_TRUE(host.ups.empty());
    EXPECT_EQ(sblPageEntity, nullptr);
    pick(editor, keep(RiEntityCreateMaterial((RtConstGString) "Oak", nullptr)));
    EXPECT_TRUE(host.ups.empty());

    RfApp()->ResetInterrupt();
    pick(editor, round);
    EXPECT_EQ(number(scenery, sbtfix::VAR_TYPE), 3u);
    EXPECT_EQ(RfApp()->IsRendererInterrupted(), 1);
    EXPECT_EQ(sblPageEntity, scenery);
    auto previews = host.of(RFM_ID_UPDATEPREVIEW);
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0].a, 0u);
    // The pick's own type is untouched.
    EXPECT_EQ(number(round, sbtfix::VAR_TYPE), 3u);
    EXPECT_EQ(number(box, sbtfix::VAR_TYPE), 2u);
}

// With the library's own scaling page the page follows the current
// scenery through a pick: a box turned into a cyclorama is shown as one.
TEST_F(SbtList, TheScalingPageFollowsAPick) {
    RfApp()->RegisterObject(RC_KIND_WIDGET, 53, RfCreateSceneryScaling, "Scenery Scaling");
    RtEntity *scenery = current();
    ASSERT_NE(scenery, nullptr);
    setNumber(scenery, sbtfix::VAR_TYPE, RI_TYPE_ENUM, 2);
    RcSceneryEditorBasic2 *editor = open(0x261 | (1ull << 31));
    ASSERT_NE(editor, nullptr);
    auto *page = dynamic_cast<RcSceneryScaling *>(editor->ScalingPage()->GetWindow());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Scenery(), scenery);
    EXPECT_EQ(page->Type(), 2u);
    RtEntity *round = nullptr;
    for (RtEntity *e : children(repository))
        if (draghelp::nameOf(e) == "Cyclorama") round = e;
    ASSERT_NE(round, nullptr);
    pick(editor, round);
    EXPECT_EQ(number(scenery, sbtfix::VAR_TYPE), 3u);
    EXPECT_EQ(page->Type(), 3u);
}

}   // namespace
