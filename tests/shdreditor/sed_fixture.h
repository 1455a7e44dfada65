// A shader editor (kind 51) made through its wrapper inside a host window
// that records what the editor sends up, with the kit's shader entities.
// With stand-ins on, kinds 67 and 68 are recording windows of the test's
// own, so that what the editor tells its argument editor can be read.
#ifndef QUARN_TESTS_SHDREDITOR_SED_FIXTURE_H
#define QUARN_TESTS_SHDREDITOR_SED_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fw/fw_app_fixture.h"
#include "fw/shdr_kinds.h"
#include "quarn/rishaddb.h"
#include "quarnfw/rcshdreditor.h"
#include "quarnfw/rcshdrsub.h"
#include "quarnfw/rcshdrthumb.h"
#include "quarnfw/rfbuttons.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfstatic.h"
#include "quarnfw/rwwidgets.h"
#include "fw/fw_recorder.h"

namespace sedfix {

constexpr RtShaderClass COLOUR = 0x50001u, TEXTURE_SPACE = 0x50005u, BACKGROUND = 0x50007u;
constexpr uint16_t PLAIN_COLOUR_ARG = 21;   // the plain colour shader's colour
constexpr RtNat32 VAR_INDEX = 0x8045u, VAR_EDIT = 0x8046u, VAR_KERNEL_SHADER = 65, VAR_TS_INDEX = 0xD08001u;

// What a stand-in argument editor was told.
struct Told {
    WcWnd *window;
    uint16_t kind;
    enum What { STYLE, CONTROL, ENTITY } what;
    uint32_t id;
    uintptr_t value;
    uint64_t remove, add;
};

inline std::vector<Told> &told() {
    static std::vector<Told> log;
    return log;
}

class StandIn : public RcCWnd {
public:
    explicit StandIn(uint16_t kind) : m_kind(kind) {}
    using RcMsgMap::RFM_SetEntity;
    RtStatus RFM_ModifyStyle(uint64_t remove, uint64_t add) override {
        told().push_back(Told{this, m_kind, Told::STYLE, 0, 0, remove, add});
        return RcCWnd::RFM_ModifyStyle(remove, add);
    }
    RtStatus RFM_ModifyControl(uint32_t id, void *value, int) override {
        told().push_back(Told{this, m_kind, Told::CONTROL, id, (uintptr_t)value, 0, 0});
        return 0;
    }
    RtStatus RFM_SetEntity(RtEntity *entity, int) override {
        told().push_back(Told{this, m_kind, Told::ENTITY, 0, (uintptr_t)entity, 0, 0});
        return 0;
    }
    uint16_t m_kind;
};

template <uint16_t Kind>
RtStatus standInCreate(RcBaseWindow *widget, WcWnd *parent, const char *, uint64_t, uint32_t id) {
    if (!widget) return 0x40000002;
    widget->SetBaseType(11);
    auto *w = new StandIn(Kind);
    if (!w->Create(nullptr, "", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 0, 0}, parent, id)) {
        delete w;
        return 0x40000002;
    }
    widget->SetWindow(w);
    return 0;
}

// A general update message the host received, and the host that records
// them.
using Up = FwUpdate;
using Host = FwUpdateRecorder;

class Fixture : public FwApplication {
protected:
    // Stand-ins for the argument editors unless the real ones are wanted.
    virtual bool standIns() const { return true; }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FwApplication::SetUp());
        told().clear();
        if (standIns()) {
            RfApp()->RegisterObject(RC_KIND_WIDGET, RC_KIND_SHADER_ARG_EDITOR, standInCreate<RC_KIND_SHADER_ARG_EDITOR>,
                                    "Stand-in 67");
            RfApp()->RegisterObject(RC_KIND_WIDGET, RC_KIND_MATERIAL_ARG_EDITOR,
                                    standInCreate<RC_KIND_MATERIAL_ARG_EDITOR>, "Stand-in 68");
            // The rest as RegisterShaderEditorKinds does (a second
            // registration of a kind would raise a notice).
            RfApp()->RegisterObject(RC_KIND_WIDGET, RC_KIND_SHADER_EDITOR, RfCreateShaderEditor, "Shader Editor");
            RfApp()->RegisterObject(RC_KIND_WIDGET, RC_KIND_TEXSP_EDITOR, RfCreateTexSpEditor, "Texture Space Editor");
        } else {
            RegisterShaderEditorKinds();
        }
        ASSERT_FALSE(RI_STATUS_FAILED(RfApp()->SetMetrics(RC_METRIC_RENDER_IN_CALLER, 1)));
        ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 0, 0, 640, 480, nullptr,
                                  0));
        WnTestSetMessageBoxAnswer(WN_IDYES);
    }
    void TearDown() override {
        closeEditor();
        host.DestroyWindow();
        for (RtEntity *e : entities) RiEntityDestroy(e);
        entities.clear();
        for (RtShader *s : shaders) RiShaderDestroy(s);
        shaders.clear();
        WnTestSetMessageBoxAnswer(0);
        FwApplication::TearDown();
    }

    // The editor, with the options set once it is made.
    template <typename Options>
    RcShaderEditor *open(Options options, uint64_t style = 0x261) {
        widget = std::make_unique<RcWidgetShaderEditor>();
        EXPECT_EQ(widget->Create(&host, "editor", style), 0u);
        widget->SetActive(1, 0);
        options(*widget);
        auto *se = dynamic_cast<RcShaderEditor *>(widget->GetWindow());
        EXPECT_NE(se, nullptr);
        if (se) se->MoveWindow(0, 0, 600, 400, true);
        pump();
        editor = se;
        return se;
    }
    RcShaderEditor *open() {
        return open([](RcWidgetShaderEditor &) {});
    }
    void closeEditor() {
        widget.reset();
        editor = nullptr;
        pump();
    }
    static void pump() {
        WnMessage m;
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
            WnTranslateMessage(&m);
            WnDispatchMessage(&m);
        }
    }

    RtEntity *keep(RtEntity *e) {
        EXPECT_NE(e, nullptr);
        if (e) entities.push_back(e);
        return e;
    }
    RtEntity *plainColour(double r, double g, double b) {
        RtEntity *e = keep(RiEntityCreateShader((RtConstGString) "Plain", RiShaderCreate(COLOUR, "plain")));
        setColour(e, r, g, b);
        return e;
    }
    static void setColour(RtEntity *e, double r, double g, double b) {
        RtData v{};
        v.type = RI_TYPE_COLOUR;
        v.u.dv[0] = r;
        v.u.dv[1] = g;
        v.u.dv[2] = b;
        ASSERT_FALSE(RI_STATUS_FAILED(RcShdrWriteArgument(e, PLAIN_COLOUR_ARG, &v)));
    }
    static RtData query(RtEntity *e, uint16_t argument) {
        RtData v{};
        EXPECT_FALSE(RI_STATUS_FAILED(RcShdrQueryArgument(e, argument, &v)));
        return v;
    }
    static RtNat32 number(RtEntity *e, RtNat32 variable) {
        RtData v{};
        EXPECT_FALSE(RI_STATUS_FAILED(RiEntityGetVariable(e, variable, &v))) << std::hex << variable;
        return v.u.n32;
    }
    // A copy of the entity's kernel shader (released with the fixture).
    RtShader *shaderCopy(RtEntity *e) {
        RtData v{};
        EXPECT_FALSE(RI_STATUS_FAILED(RiEntityGetVariable(e, VAR_KERNEL_SHADER, &v)));
        RtShader *copy = v.u.ptr ? RiShaderCopy(static_cast<RtShader *>(v.u.ptr)) : nullptr;
        if (copy) shaders.push_back(copy);
        return copy;
    }
    // Arguments in which the entity's shader differs from the copy.
    static int differing(RtEntity *e, RtShader *copy) {
        RtData v{};
        EXPECT_FALSE(RI_STATUS_FAILED(RiEntityGetVariable(e, VAR_KERNEL_SHADER, &v)));
        RtInt32 n = -1;
        EXPECT_FALSE(RI_STATUS_FAILED(RiShaderCompare(static_cast<RtShader *>(v.u.ptr), copy, &n, nullptr)));
        return (int)n;
    }
    // What an argument editor reports after a row wrote an argument.
    void reportWrite(RtEntity *e) {
        RfSendGenMsgToWindow(editor, RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)e, 0x20, 0, 0);
    }
    // The user picks combo entry `position`.
    void choose(int position) {
        RcComboBox *combo = editor->GetCombo();
        combo->SetCurSel(position);
        editor->SendMessage(WN_WM_COMMAND, (WnWParam)(RcShaderEditor::ID_COMBO | (WN_CBN_SELCHANGE << 16)),
                            (WnLParam)combo->m_hWnd);
        pump();
    }
    // The last entity a stand-in was given (Told::value), or ~0 for none.
    static uintptr_t lastEntityTold() {
        for (auto it = told().rbegin(); it != told().rend(); ++it)
            if (it->what == Told::ENTITY) return it->value;
        return ~uintptr_t{0};
    }

    Host host;
    std::unique_ptr<RcWidgetShaderEditor> widget;
    RcShaderEditor *editor = nullptr;
    std::vector<RtEntity *> entities;
    std::vector<RtShader *> shaders;
};

}   // namespace sedfix

#endif
