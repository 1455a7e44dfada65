// An argument editor made through its wrapper inside a host window of the
// test's own (the host records what reaches it), with the entities a test
// makes destroyed after it. Shared by the tests of kinds 67, 68 and 63.
#ifndef QUARN_TESTS_SHDRARGS_SHDRARGS_FIXTURE_H
#define QUARN_TESTS_SHDRARGS_SHDRARGS_FIXTURE_H

#include <gtest/gtest.h>

#include <vector>

#include "fw/fw_app_fixture.h"
#include "fw/fw_host.h"
#include "fw/shdr_kinds.h"
#include "quarnfw/rcshdrargs.h"

namespace sargfix {

constexpr RtShaderClass TEXTURE_SPACE = 0x50005u;

// Dispatches every queued message.
inline void Pump() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
}

template <class Host, class Widget, class Editor>
class EditorFixture : public FwApplication {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FwApplication::SetUp());
        RegisterShaderEditorKinds();
        ASSERT_TRUE(
            host.CreateEx(0, nullptr, "sarg host", WN_WS_OVERLAPPED | WN_WS_VISIBLE, 0, 0, 500, 900, nullptr, 0));
        widget = new Widget;
        ASSERT_EQ(widget->Create(&host, "arguments", 0x261), 0u);
        editor = dynamic_cast<Editor *>(widget->GetWindow());
        ASSERT_NE(editor, nullptr);
        editor->MoveWindow(0, 0, 420, 850);
    }
    void TearDown() override {
        delete widget;
        if (host.m_hWnd) host.DestroyWindow();
        for (RtEntity *e : entities) RiEntityDestroy(e);
        FwApplication::TearDown();
    }

    // The entity, destroyed after the test.
    RtEntity *keep(RtEntity *e) {
        EXPECT_NE(e, nullptr);
        if (e) entities.push_back(e);
        return e;
    }
    // A shader entity of the table index.
    RtEntity *shader(uint16_t index) {
        return keep(RiEntityCreateShader((RtConstGString) "sarg shader", (void *)(uintptr_t)index));
    }
    // A texture space whose shader has the table index.
    RtEntity *textureSpace(uint16_t index) {
        RtShader *s = RiShaderCreateByIndex(TEXTURE_SPACE, index);
        EXPECT_NE(s, nullptr) << index;
        return keep(s ? RiEntityCreateTextureSpace((RtConstGString) "sarg space", s) : nullptr);
    }
    void show(RtEntity *e) {
        widget->SetEntity(e, 1);
        Pump();
    }
    void control(uint32_t id, uintptr_t value) { widget->ModifyControl(id, (void *)value, 0); }
    // The row kind that shows the argument (the first list holding it), or
    // -1.
    int kindOf(uint16_t argument) const {
        for (int k = 0; k < RC_SHDR_ROW_KINDS; ++k)
            for (unsigned i = 0; i < editor->RowCount((RtShdrArgRowKind)k); ++i)
                if (editor->RowArgument((RtShdrArgRowKind)k, i) == argument) return k;
        return -1;
    }

    Host host;
    Widget *widget = nullptr;
    Editor *editor = nullptr;
    std::vector<RtEntity *> entities;
};

}   // namespace sargfix

#endif
