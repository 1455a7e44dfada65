// Containers acting as one: which containers' own handlers a call reaches,
// the routing of a container's handler requests through the group, and the
// list's answers for null, repeated and unlisted containers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw_app_fixture.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfgroup.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rfwindows.h"
#include "quarnwincls.h"

namespace grouphandlertest {

// A container widget whose button presses and deletions are noted in a
// log shared by the containers of a test.
struct Member : RcWidgetContainer {
    std::string name;
    std::vector<std::string> *log = nullptr;
    using RcWidgetContainer::OnDeleteEntity;
    RtStatus OnButtonPress(RcToolBar &, uint32_t command) override {
        log->push_back(name + " button " + std::to_string(command));
        return 7;
    }
    RtStatus OnDeleteEntity(RtEntity *) override {
        log->push_back(name + " delete");
        return 7;
    }
};

class GroupHandler : public FwApplication {
protected:
    void SetUp() override {
        FwApplication::SetUp();
        ASSERT_TRUE(owner.CreateEx(0, nullptr, "owner", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 300, 200, nullptr, 0));
        Member *members[] = {&first, &second};
        const char *names[] = {"first", "second"};
        for (int i = 0; i < 2; ++i) {
            members[i]->name = names[i];
            members[i]->log = &log;
            ASSERT_EQ(members[i]->Create(&owner, names[i], 0x1 | RC_BWSTYLE_PROPORTIONAL), 0u);
            ASSERT_NE(mixin(*members[i]), nullptr);
        }
    }
    void TearDown() override {
        group.RemoveContainer(&first);
        group.RemoveContainer(&second);
        for (Member *m : {&first, &second})
            if (m->GetWindow()) m->GetWindow()->DestroyWindow();
        if (owner.m_hWnd) owner.DestroyWindow();
        FwApplication::TearDown();
    }
    static RcBaseWnd *mixin(Member &m) { return RfBaseWndFromWinObject(m.GetWindow()); }
    // A button pressed in the container: its container half asks for its
    // handler and hands the press on.
    void press(Member &m, uint32_t command) {
        RcHandler *handler = mixin(m)->GetHandler();
        ASSERT_NE(handler, nullptr);
        RcToolBar bar(static_cast<void *>(nullptr));
        EXPECT_EQ(handler->OnButtonPress(bar, command), 0u);
    }

    WcWnd owner;
    Member first, second;
    RcGroupHandler group;
    std::vector<std::string> log;
};

// Added with 0x3 and 0x1: a press in the second reaches both (the most
// recently added first), a press in the first the first only; deletions
// reach only the most recently added container, and only when it receives
// everything or is the current one.
TEST_F(GroupHandler, CallsReachTheCurrentAndTheReceivingContainers) {
    ASSERT_EQ(group.AddContainer(&first, RC_GROUP_ROUTE | RC_GROUP_RECEIVE_ALL), 0u);
    ASSERT_EQ(group.AddContainer(&second, RC_GROUP_ROUTE), 0u);
    EXPECT_EQ(mixin(first)->GetHandler(), &group);
    struct Case {
        Member *in;
        std::vector<std::string> pressed, deleted;
    } cases[] = {
        {&second, {"second button 5", "first button 5"}, {"second delete"}},
        {&first, {"first button 5"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in->name);
        log.clear();
        press(*c.in, 5);
        EXPECT_EQ(group.GetCurrentWindow(), c.in->GetWindow());
        EXPECT_EQ(log, c.pressed);
        log.clear();
        EXPECT_EQ(group.OnDeleteEntity(static_cast<RtEntity *>(nullptr)), 0u);
        EXPECT_EQ(log, c.deleted);
    }
}

// A container with only the receiving flag keeps its own handler for its
// own requests and still receives the group's calls.
TEST_F(GroupHandler, OnlyRoutedContainersHandTheirRequestsToTheGroup) {
    ASSERT_EQ(group.AddContainer(&first, RC_GROUP_RECEIVE_ALL), 0u);
    ASSERT_EQ(group.AddContainer(&second, RC_GROUP_ROUTE), 0u);
    EXPECT_EQ(mixin(first)->GetHandler(), static_cast<RcHandler *>(&first));
    EXPECT_EQ(mixin(second)->GetHandler(), &group);
    press(second, 9);
    EXPECT_EQ(log, (std::vector<std::string>{"second button 9", "first button 9"}));
}

// Taking out a container between others leaves the calls passed on
// newest first and deletions with the most recently added container.
TEST_F(GroupHandler, RemovingAnEarlierContainerKeepsTheNewestFirst) {
    Member third;
    third.name = "third";
    third.log = &log;
    ASSERT_EQ(third.Create(&owner, "third", 0x1 | RC_BWSTYLE_PROPORTIONAL), 0u);
    ASSERT_EQ(group.AddContainer(&first, RC_GROUP_RECEIVE_ALL), 0u);
    ASSERT_EQ(group.AddContainer(&second, RC_GROUP_ROUTE), 0u);
    ASSERT_EQ(group.AddContainer(&third, RC_GROUP_ROUTE | RC_GROUP_RECEIVE_ALL), 0u);
    ASSERT_EQ(group.RemoveContainer(&second), 0u);
    EXPECT_EQ(group.OnDeleteEntity(static_cast<RtEntity *>(nullptr)), 0u);
    press(third, 2);
    EXPECT_EQ(log, (std::vector<std::string>{"third delete", "third button 2", "first button 2"}));
    group.RemoveContainer(&third);
    third.GetWindow()->DestroyWindow();
}

// Null, repeated and unlisted containers.
TEST_F(GroupHandler, AddingAndRemovingContainers) {
    RcToolBar bar(static_cast<void *>(nullptr));
    EXPECT_EQ(group.OnButtonPress(bar, 1), 0u);   // no containers: nothing
    EXPECT_EQ(group.GetEntity(), nullptr);
    EXPECT_EQ(group.AddContainer(nullptr, RC_GROUP_ROUTE), 0x40000002u);
    ASSERT_EQ(group.AddContainer(&first, RC_GROUP_ROUTE), 0u);
    EXPECT_EQ(group.AddContainer(&first, RC_GROUP_ROUTE | RC_GROUP_RECEIVE_ALL), 0x20000002u);
    EXPECT_EQ(group.GetContainerCount(), 1);
    Member windowless;
    EXPECT_EQ(group.AddContainer(&windowless, RC_GROUP_ROUTE), 0u);
    EXPECT_EQ(group.GetContainerCount(), 1);

    // Never added, yet routed: removing it stops the routing.
    mixin(second)->SetGroupHandler(&group);
    EXPECT_EQ(group.RemoveContainer(&second), 0u);
    EXPECT_EQ(mixin(second)->GetHandler(), static_cast<RcHandler *>(&second));
    EXPECT_EQ(group.GetContainerCount(), 1);
    EXPECT_EQ(group.RemoveContainer(&first), 0u);
    EXPECT_EQ(group.GetContainerCount(), 0);
    EXPECT_EQ(mixin(first)->GetHandler(), static_cast<RcHandler *>(&first));
}

}   // namespace grouphandlertest
