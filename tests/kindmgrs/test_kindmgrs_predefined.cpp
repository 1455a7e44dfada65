// The pre-defined manager: a basic manager of a named archive in the wide
// layout that shows the archive's tree and the render window and no editor.

#include <gtest/gtest.h>

#include <string>

#include "app/app_fixture.h"
#include "quarnfw/rcexkindmgrs.h"
#include "quarnfw/rwwidgetlib.h"

namespace {

// Checks a pre-defined manager first as a bare object and then with its windows built. The bare
// checks need no session or parent window: they read back the archive name given to the
// constructor and the layout flag. The fixture then prepares a session and a visible parent, so
// that Create has both at hand and the test can ask each part of the manager whether it got a
// window.
TEST(KindMgrPredefined, ArchiveNamesAndLayout) {
    RcExPredefinedManager named("Finishes.arc");
    EXPECT_EQ(std::string((char *)named.GetArchiveName()), "Finishes.arc");
    EXPECT_TRUE(named.GetArchiveNameAux().IsEmpty());
    EXPECT_EQ(named.GetWideLayout(), 1);
    RcExPredefinedManager unnamed;
    EXPECT_TRUE(unnamed.GetArchiveName().IsEmpty());
    EXPECT_EQ(unnamed.GetWideLayout(), 1);
    EXPECT_EQ(unnamed.AddMaterialEditor(), 0u);
    EXPECT_EQ(unnamed.AddLightStudioEditor(), 0u);
}

class KindMgrPredefinedShown : public AppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AppTest::SetUp());
        ASSERT_EQ(RfWidgetLibRegister(), 0u);
        session = makeSceneSession("Pre-defined manager");
        ASSERT_NE(session, nullptr);
        // The session's "Pre-defined" directory in its "Current" directory.
        RtEntityRef *list = nullptr;
        ASSERT_EQ(RiEntityFind(session->GetRtEntity(), (RtConstGString) "Current",
                               RiEntityMaskFlagOperation(RI_ENTITY_MASK_ALL, 1, 1), nullptr, 1, 0, 1, &list),
                  1);
        // The entity is taken out of the result list first, because the list is destroyed on the
        // next line.
        RtEntity *current = list->entity;
        RiEntityRefDestroy(list);
        RtData writable{};
        writable.type = RI_TYPE_BITFIELD;
        // This replaces the whole flag word. It includes 0x92, the write bits, so that the
        // directory can take the new entry below.
        writable.u.n32 = 0x40000092u;
        ASSERT_EQ(RiEntitySetVariable(current, 0x8009u, &writable), 0u);
        RtEntity *predefined = RiEntityCreateDirectory((RtConstGString) "Pre-defined", RI_ENTITY_MASK_ENTITIES);
        ASSERT_NE(predefined, nullptr);
        ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(current, predefined, nullptr, 0x30000u)));
        ASSERT_TRUE(parent.CreateEx(0, nullptr, "parent", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 800, 600, nullptr, 0));
    }
    void TearDown() override {
        // The handle is still null when SetUp stopped at an earlier assertion.
        if (parent.m_hWnd) parent.DestroyWindow();
        AppTest::TearDown();
    }
    RcExSession *session = nullptr;
    WcWnd parent;
};

// Only the render window and the tree get windows; the editors stay empty.
TEST_F(KindMgrPredefinedShown, TreeAndRenderWindowOnly) {
    RcExPredefinedManager manager;
    ASSERT_EQ(manager.Create(&parent, "pre-defined", 0x261) & 0x2u, 0u);
    ASSERT_NE(manager.GetWindow(), nullptr);
    EXPECT_NE(manager.GetRenderWindow()->GetWindow(), nullptr);
    EXPECT_NE(manager.GetTreeCtrl()->GetWindow(), nullptr);
    EXPECT_EQ(manager.GetMaterialEditor()->GetWindow(), nullptr);
    EXPECT_EQ(manager.GetLightStudioEditor()->GetWindow(), nullptr);
    // The window goes while the manager, a local object, and the parent window both still exist.
    manager.GetWindow()->DestroyWindow();
}

} // namespace
