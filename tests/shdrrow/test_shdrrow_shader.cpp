// test_shdrrow_shader.cpp - the shader row: the button's text for an empty
// and a filled argument, the "Shader Editor" dialog accepted and cancelled
// (the default shader made for an empty argument kept only when the
// argument takes it), the drop zone's filter and drops, and a refresh after
// an outside change.

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "fw/drag_helpers.h"
#include "fw/fw_app_fixture.h"
#include "fw/shdr_kinds.h"
#include "quarnfw/rcshdrargs.h"
#include "quarnfw/rcshdrshdr.h"
#include "quarnfw/rcshdrsub.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfdropzone.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfole.h"
#include "quarnfw/rfrender.h"
#include "quarnfw/rfoledt.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rwwidgets.h"
#include "risesman/tree/smentity.h"
#include "fw/fw_recorder.h"

namespace {

// Arguments of the stand-in entity: a colour-shader argument and a number.
constexpr uint16_t SRW_COLOUR_ARG = 1001;
constexpr uint16_t SRW_NUMBER_ARG = 1002;
// The kit's "mixed" background and its "base shader" argument (class
// 0x50007).
constexpr uintptr_t SRW_MIXED_BACKGROUND = 2961;
constexpr uint16_t SRW_BASE_SHADER_ARG = 2962;
constexpr int SRW_OK_BUTTON = 50000, SRW_CANCEL_BUTTON = 50001;

// An entity whose colour-shader argument holds a shader entity as a shader
// description does: one without parent itself, else a copy. It owns what
// it holds and counts the writes.
struct SrwHolder {
    // Owned here: srwAction destroys it when another entity replaces it, and TearDown destroys
    // whatever is left. Null means an empty argument.
    RtEntity *held = nullptr;
    int writes = 0;
    std::vector<int> interruptedAtWrite;   // whether the render had been stopped
};

RtEntity *srwParentOf(RtEntity *e) { return draghelp::parentOf(e); }

RtStatus srwAction(RtEntity *, void *instance, RtNat32 action, va_list arguments) {
    auto *holder = static_cast<SrwHolder *>(instance);
    va_list args;
    // Reading goes through a copy, so the caller's list is not moved on. The single exit below
    // pairs it with va_end.
    va_copy(args, arguments);
    // Clears bits 16 to 19 before comparing, so 0x38009 and 0x8009 both reach the write branch.
    const RtNat32 number = action & ~0xF0000u;
    const RtNat32 argument = va_arg(args, RtNat32) & 0xFFFFu;
    RtStatus status = 2;
    // Action 10 asks about an argument: after the argument number come a query code and the RtData
    // to fill. srwArgumentEntity sends the same form.
    if (number == 10) {
        const RtNat32 query = va_arg(args, RtNat32);
        RtData *out = va_arg(args, RtData *);
        if (out && argument == SRW_COLOUR_ARG) {
            *out = RtData{};
            status = 0;
            // An empty argument still answers status 0 with the shader type and a null pointer, so
            // empty can be told from not shader-valued.
            if (query == 0x170009u || query == 0x170002u) {
                out->type = RI_TYPE_SHADER;
                out->u.ptr = holder->held;
            } else if (query == 0x170008u) {
                out->type = RI_TYPE_ENUM;
                out->u.n32 = 0x50001;
            } else {
                // Takes back the 0 set above for a query this argument doesn't know; out has been
                // zeroed by then.
                status = 2;
            }
        } else if (out && argument == SRW_NUMBER_ARG && query == 0x170002u) {
            *out = RtData{};
            // The number argument exists to be refused: it answers with a float, and the first
            // test expects Setup to make no row for it.
            out->type = RI_TYPE_FLOAT;
            out->u.d = 0.5;
            status = 0;
        }
    } else if (number == 0x8009u && argument == SRW_COLOUR_ARG) {
        RtData *value = va_arg(args, RtData *);
        // A missing value, another type or a null shader all end as null here, which leaves the
        // status at 2 and counts no write.
        auto *given = value && value->type == RI_TYPE_SHADER ? static_cast<RtEntity *>(value->u.ptr) : nullptr;
        if (given) {
            // An entity with a parent belongs to another description, so it is copied. One without
            // a parent is taken by pointer and is the holder's from then on, so the giver must not
            // destroy it.
            RtEntity *taken = srwParentOf(given) ? RiEntityCopy(given, nullptr) : given;
            // Writing the entity that is already held must not destroy it, and a failed copy
            // leaves the old one in place.
            if (taken && taken != holder->held) {
                if (holder->held) RiEntityDestroy(holder->held);
                holder->held = taken;
            }
            // Counts each write that brought a shader, even one whose copy failed or that gave
            // back the held entity.
            ++holder->writes;
            // Records 1 or 0 for the interrupt flag at the moment of the write, and -1 if there is
            // no application, which no test could mistake for a stopped render.
            holder->interruptedAtWrite.push_back(RfApp() ? RfApp()->IsRendererInterrupted() : -1);
            status = taken ? 0 : 2;
        }
    }
    va_end(args);
    return status;
}

// The parent window: its record of framework messages.
using SrwRecorder = FwMessageRecorder;

// The stand-in of the shader editor (kind 51) while the real one is not in
// the library: a plain container window, which notes the entity it is set
// to.
RtEntity *srwEditedEntity = nullptr;
class SrwEditorStandIn : public RcCWndContainer {
public:
    RtStatus RFM_SetEntity(RtEntity *entity, int flag) override {
        // Only the pointer is kept. After a cancelled dialog the entity may be gone, so the tests
        // compare this value and don't look through it.
        srwEditedEntity = entity;
        return RcCWndContainer::RFM_SetEntity(entity, flag);
    }
    using RcCWndContainer::RFM_SetEntity;
};
// Has the signature RegisterObject expects for a widget kind. A null widget or a failed Create
// gives 0x40000002, and the widget is handed a window only once that window exists.
RtStatus srwCreateEditorStandIn(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t id) {
    if (!widget) return 0x40000002;
    auto *window = new SrwEditorStandIn;
    if (!window->Create(nullptr, name ? name : "", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 0, 0}, parent, id)) {
        // The widget hasn't been given the window yet, so nobody else would free it.
        delete window;
        return 0x40000002;
    }
    widget->SetWindow(window);
    return 0;
}

// What the scripted user saw and how it leaves the dialog.
struct SrwUser {
    int answer = SRW_OK_BUTTON;
    int opened = 0;
    std::string caption;
};
// Called by the window layer while a script is set. It waits until a dialog window exists, then
// answers with the button that ends it.
int srwUserStep(const WnDialogScriptInfo *info, void *context) {
    auto *user = static_cast<SrwUser *>(context);
    if (!info->dialog) return WN_DIALOG_ANSWER_WAIT;
    // Noting only on call 0 keeps opened at one per dialog, however often the step is asked again.
    if (info->call == 0) {
        ++user->opened;
        char caption[64] = {};
        WnGetWindowText(info->dialog, caption, (int)sizeof caption);
        user->caption = caption;
    }
    return user->answer;
}

// Empties the message queue and returns at once when nothing is left, so it can be called inside a
// wait loop.
void srwPump() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
}

// A null window or one without a handle gives an empty string, so a missing window shows up as a
// failed comparison rather than a crash.
std::string srwText(WcWnd *window) {
    char text[256] = {};
    if (window && window->m_hWnd) window->GetWindowText(text, (int)sizeof text);
    return text;
}

// Looks the text up by its number, so the tests compare with the resource itself and don't repeat
// its wording.
std::string srwMessage(int id) {
    WcString text;
    RfGetNotifyResourceString(id, text);
    return (const char *)text;
}

// Counts the kernel's live handles by walking their list. Tests take the number before and after a
// dialog: equal means the default shader was dropped, one more means it was kept.
int srwLiveHandles() {
    int n = 0;
    for (RtSmRecordLinks *l = smState->tree.liveHandles; l; l = l->next) ++n;
    return n;
}

// Null comes back both for a failed query and for an empty argument, so a null result alone
// doesn't tell them apart.
RtEntity *srwArgumentEntity(RtEntity *entity, uint16_t argument) {
    RtData value{};
    if (RI_STATUS_FAILED(RiEntityAction(entity, 10u, (RtNat32)argument, 0x170009u, &value))) return nullptr;
    return static_cast<RtEntity *>(value.u.ptr);
}

class SrwShaderRow : public FwApplication {
protected:
    void SetUp() override {
        // A fatal failure in the base only leaves the base's function; this wrapper makes it stop
        // here too, before anything uses a half-started application.
        ASSERT_NO_FATAL_FAILURE(FwApplication::SetUp());
        // The stand-in takes kind 51 (a kind is registered once).
        if (standInOff) RegisterShaderEditorKinds();
        else RfApp()->RegisterObject(RC_KIND_WIDGET, RC_KIND_SHADER_EDITOR, srwCreateEditorStandIn, "Shader Editor");
        kind = RiEntityClassCreateBody((RtConstGString) "shader holder", 0x7F02u);
        ASSERT_NE(kind, nullptr);
        RiEntityClassSetCallBackBody(kind, RI_ENTITY_CB_ACTION, (RtFunc)srwAction);
        // The address of holder becomes the instance pointer that srwAction receives, so tests can
        // read the entity's state directly from the fixture.
        holderEntity = RiEntityCreate((RtConstGString) "holder", kind, &holder);
        ASSERT_NE(holderEntity, nullptr);
        parent = new SrwRecorder;
        ASSERT_TRUE(parent->CreateEx(0, nullptr, "rows", WN_WS_POPUP | WN_WS_VISIBLE, 40, 40, 400, 300, nullptr, 0));
        // The variable outlives a single test, so a pointer left by the previous one has to be
        // cleared.
        srwEditedEntity = nullptr;
        // Rendering in the caller's thread: a cancel leaves its mark (the
        // interrupt flag) for the writes to see.
        RfApp()->SetMetrics(RC_METRIC_RENDER_IN_CALLER, 1);
        // Starts with the flag down, so that a 1 recorded at a write comes from the test's own
        // actions.
        RfApp()->ResetInterrupt();
    }
    // The order matters: scripts go first because their contexts are locals of the tests, the row
    // goes before its parent window, and the entities follow once no row refers to them. The base
    // comes last, since destroying entities still needs what it set up.
    void TearDown() override {
        WnTestSetDialogScript(nullptr, nullptr);
        WnTestSetDragScript(nullptr, nullptr);
        delete row;
        if (parent) parent->DestroyWindow();
        delete parent;
        if (holderEntity) RiEntityDestroy(holderEntity);
        // The entity class has no callback that frees the held shader, so it is destroyed
        // separately from its holder.
        if (holder.held) RiEntityDestroy(holder.held);
        for (RtEntity *e : made) RiEntityDestroy(e);
        FwApplication::TearDown();
    }
    // The editor's way of making the row: the row's own window, then Setup.
    RtStatus makeRow(RtEntity *entity, uint16_t argument) {
        // Stored before Setup runs, so TearDown deletes the row even when Setup refuses the
        // argument.
        row = new RcShdrShdrEdit(nullptr);
        EXPECT_TRUE(row->Create(nullptr, "", 0x5000008C, WnRect{0, 0, 0, 0}, parent, 150));
        // The layout test reads the 20 back as the height and the 30 as the top edge. The status
        // is returned unchecked, so that tests can expect a refusal.
        return row->Setup(&nextId, entity, argument, 20, 30, nullptr);
    }
    // Clicks the button as the user and serves the window layer until the
    // dialog it opens has ended.
    void clickAndRun(SrwUser &user) {
        ASSERT_NE(row->Button(), nullptr);
        WnTestSetDialogScript(srwUserStep, &user);
        // Taken before the click, so the wait can tell this dialog's record from those of earlier
        // dialogs in the same test.
        const int before = WnTestDialogRecordCount();
        const WnWindow button = row->Button()->m_hWnd;
        WnSendMessage(button, WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, WN_MAKELPARAM(4, 4));
        WnSendMessage(button, WN_WM_LBUTTONUP, 0, WN_MAKELPARAM(4, 4));
        // Both conditions are needed: the layer must have recorded the end of the dialog, and the
        // button must have let go of it. Pumping in the loop delivers the messages the dialog
        // depends on.
        ASSERT_TRUE(fwWaitUntil([&] {
            srwPump();
            return WnTestDialogRecordCount() > before && !row->Button()->Dialog();
        }));
        // Removes the script before user, which belongs to the caller, can go out of scope.
        WnTestSetDialogScript(nullptr, nullptr);
        WnDialogRecord record{};
        WnTestDialogRecordGet(WnTestDialogRecordCount() - 1, &record);
        // A dialog that ran out of time was not ended by the scripted answer, so its outcome would
        // prove nothing.
        EXPECT_EQ(record.timedOut, 0);
    }
    // A background of the kit's "mixed" shader (kept until the end).
    RtEntity *mixedBackground(const char *name) {
        RtEntity *e = RiEntityCreateBackground((RtConstGString)name, (void *)SRW_MIXED_BACKGROUND);
        EXPECT_NE(e, nullptr);
        if (e) made.push_back(e);
        return e;
    }

    bool standInOff = false;
    SrwHolder holder;
    RtEntityClass *kind = nullptr;
    RtEntity *holderEntity = nullptr;
    SrwRecorder *parent = nullptr;
    // Deleted in TearDown. A test that deletes the row itself, or borrows one owned by an editor,
    // must set this back to null.
    RcShdrShdrEdit *row = nullptr;
    // Setup takes its control numbers from here and moves it on: from 200 to 202 for a full row,
    // and not at all when it refuses.
    unsigned nextId = 200;
    std::vector<RtEntity *> made;
};

// ---- Setup -------------------------------------------------------------------------------------

TEST_F(SrwShaderRow, OnlyAShaderValuedArgumentGetsARow) {
    EXPECT_EQ(makeRow(holderEntity, SRW_NUMBER_ARG), 0x40000002u);
    EXPECT_EQ(row->Button(), nullptr);
    EXPECT_EQ(row->Label(), nullptr);
    EXPECT_EQ(nextId, 200u);
}

TEST_F(SrwShaderRow, AnEmptyColourArgumentShowsTheEmptyTextAndTheLayout) {
    ASSERT_EQ(makeRow(holderEntity, SRW_COLOUR_ARG), 0u);
    ASSERT_NE(row->Button(), nullptr);
    ASSERT_NE(row->Label(), nullptr);
    EXPECT_EQ(nextId, 202u);
    EXPECT_EQ(row->Shader(), nullptr);
    EXPECT_EQ(srwText(row->Button()), srwMessage(8601));
    // This is the class srwAction answers to query 0x170008.
    EXPECT_EQ(row->Button()->ShaderClass(), 0x50001u);
    // Label, field and button at their fractions of the row.
    WnRect frame{};
    parent->GetWindowRect(&frame);
    // The fractions apply to the parent's width less a vertical scroll bar. With a width of 400
    // and a bar of 17 that is 383, so the label runs from 9 to 124 and is 115 wide.
    const int width = frame.right - frame.left - WnGetSystemMetrics(WN_SM_CXVSCROLL);
    struct Slot {
        WcWnd *window;
        double from, to;
    } slots[] = {{row->Label(), 0.025, 0.325}, {row, 0.35, 0.65}, {row->Button(), 0.675, 0.975}};
    for (const Slot &s : slots) {
        WnRect r{};
        s.window->GetWindowRect(&r);
        WnPoint topLeft{r.left, r.top};
        WnScreenToClient(parent->m_hWnd, &topLeft);
        EXPECT_NEAR(topLeft.x, (int)(width * s.from), 1);
        // The expected width is the difference of the two truncated edges, not a truncated width,
        // which could differ by a pixel.
        EXPECT_NEAR(r.right - r.left, (int)(width * s.to) - (int)(width * s.from), 1);
        EXPECT_EQ(topLeft.y, 30);
        EXPECT_EQ(r.bottom - r.top, 20);
    }
}

// ---- The dialog --------------------------------------------------------------------------------

TEST_F(SrwShaderRow, AcceptingTheDialogPutsANewPlainShaderIn) {
    ASSERT_EQ(makeRow(holderEntity, SRW_COLOUR_ARG), 0u);
    SrwUser user;
    ASSERT_NO_FATAL_FAILURE(clickAndRun(user));
    EXPECT_EQ(user.opened, 1);
    EXPECT_EQ(user.caption, "Shader Editor");
    ASSERT_NE(holder.held, nullptr);
    // The default shader has no parent when it is accepted, so srwAction takes it by pointer; a
    // copy would make these two differ.
    EXPECT_EQ(srwEditedEntity, holder.held);   // the dialog edited the shader the argument took
    EXPECT_EQ(holder.writes, 1);
    RtData index{};
    ASSERT_EQ(RiEntityGetVariable(holder.held, 0x8045u, &index), 0u);
    EXPECT_EQ(std::string((const char *)RiShaderIndexGetString(index.u.n32)),
              std::string((const char *)RiShaderIndexGetString(20)));   // "plain"
    EXPECT_EQ(row->Shader(), holder.held);
    EXPECT_EQ(srwText(row->Button()), draghelp::nameOf(holder.held));
    EXPECT_EQ(parent->count(RC_SHDR_MSG_WRITTEN), 1);
}

TEST_F(SrwShaderRow, CancellingLeavesTheArgumentAndDropsTheDefaultShader) {
    ASSERT_EQ(makeRow(holderEntity, SRW_COLOUR_ARG), 0u);
    // Counted after the row is made, so that only the dialog's own entities can change the number.
    const int handles = srwLiveHandles();
    SrwUser user;
    user.answer = SRW_CANCEL_BUTTON;
    ASSERT_NO_FATAL_FAILURE(clickAndRun(user));
    EXPECT_EQ(user.opened, 1);
    EXPECT_NE(srwEditedEntity, nullptr);   // a default shader was edited ...
    EXPECT_EQ(srwLiveHandles(), handles);  // ... and went with the dialog
    EXPECT_EQ(holder.held, nullptr);
    EXPECT_EQ(holder.writes, 0);
    EXPECT_EQ(parent->count(RC_SHDR_MSG_WRITTEN), 0);
    EXPECT_EQ(srwText(row->Button()), srwMessage(8601));
}

TEST_F(SrwShaderRow, TheDialogOnAFilledArgumentEditsItsShaderAndCancelKeepsIt) {
    RtEntity *background = mixedBackground("mixed");
    // Not put into made: the write below gives it to the background, which destroys it, and a
    // second owner would destroy it twice.
    RtEntity *inner = RiEntityCreateBackground((RtConstGString) "inner", (void *)(uintptr_t)88);
    ASSERT_NE(inner, nullptr);
    RtData value{};
    value.type = RI_TYPE_SHADER;
    value.u.ptr = inner;
    // Written before the row is made, so Setup finds the argument filled and shows its name
    // without a Refresh.
    ASSERT_EQ(RiEntityAction(background, 0x8009u, (RtNat32)SRW_BASE_SHADER_ARG, &value), 0u);
    ASSERT_EQ(srwArgumentEntity(background, SRW_BASE_SHADER_ARG), inner);
    ASSERT_EQ(makeRow(background, SRW_BASE_SHADER_ARG), 0u);
    EXPECT_EQ(srwText(row->Button()), "inner");
    const int handles = srwLiveHandles();
    SrwUser user;
    user.answer = SRW_CANCEL_BUTTON;
    ASSERT_NO_FATAL_FAILURE(clickAndRun(user));
    // The dialog works on the very entity in the argument, with no copy and no default shader, so
    // the handle count must stay equal as well.
    EXPECT_EQ(srwEditedEntity, inner);
    EXPECT_EQ(srwArgumentEntity(background, SRW_BASE_SHADER_ARG), inner);
    EXPECT_EQ(srwLiveHandles(), handles);
    EXPECT_EQ(parent->count(RC_SHDR_MSG_WRITTEN), 0);
}

TEST_F(SrwShaderRow, AnAcceptedDefaultBackgroundBelongsToTheDescription) {
    RtEntity *background = mixedBackground("mixed");
    ASSERT_EQ(makeRow(background, SRW_BASE_SHADER_ARG), 0u);
    SrwUser user;
    ASSERT_NO_FATAL_FAILURE(clickAndRun(user));
    RtEntity *taken = srwArgumentEntity(background, SRW_BASE_SHADER_ARG);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken, srwEditedEntity);
    EXPECT_EQ(srwParentOf(taken), background);
    EXPECT_EQ(srwText(row->Button()), draghelp::nameOf(taken));
    // The background's destruction at the end takes it along (no second
    // destruction by the row).
}

// ---- The drop zone -----------------------------------------------------------------------------

TEST_F(SrwShaderRow, TheBackgroundZoneFiltersBackgroundsOnly) {
    RtEntity *background = mixedBackground("mixed");
    ASSERT_EQ(makeRow(background, SRW_BASE_SHADER_ARG), 0u);
    RcShdrShdrDZH *zone = row->Button()->DropZone();
    ASSERT_NE(zone, nullptr);
    auto *window = dynamic_cast<RcDropZone *>(zone->GetWindow());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(WnGetParent(window->m_hWnd), row->Button()->m_hWnd);
    const RtEntityMask filter = window->EntityFilter();
    // The filter is probed by comparison: operation 4 with 19 must leave it as it is, while 4 and
    // 3 must each change it, so only 19 shows as already in it.
    EXPECT_EQ(RiEntityMaskFlagOperation(filter, 4, 19), filter);
    EXPECT_NE(RiEntityMaskFlagOperation(filter, 4, 4), filter);
    EXPECT_NE(RiEntityMaskFlagOperation(filter, 4, 3), filter);
    // It covers the button.
    WnRect button{}, covered{};
    // Client rectangles start at 0,0, so equal right and bottom edges mean equal sizes.
    row->Button()->GetClientRect(&button);
    window->GetClientRect(&covered);
    EXPECT_EQ(covered.right, button.right);
    EXPECT_EQ(covered.bottom, button.bottom);
}

// Drags the entity onto the zone with the layer's scripted drag.
void srwDrag(RcDropZone *zone, RtEntity *entity) {
    RtEntityRef *list = RiEntityRefPrepend(nullptr, entity);
    WcOleDataSource *source = RfOleCreateDataSource(list, 0, 0);
    // The list is needed only to make the data source and is released before the drag starts.
    RiEntityRefDestroy(list);
    ASSERT_NE(source, nullptr);
    draghelp::Plan plan{zone->m_hWnd, WnPoint{3, 3}, 0};
    WnTestSetDragTimeLimit(5000);
    WnTestSetDragScript(draghelp::planStep, &plan);
    RcOleDropSource feedback;
    // Runs the whole scripted drag before it returns, so plan and feedback can be locals.
    source->DoDragDrop(7, &feedback);
    WnTestSetDragScript(nullptr, nullptr);
    delete source;
    // Delivers messages the drop left in the queue before the caller looks at the argument and the
    // record.
    srwPump();
}

TEST_F(SrwShaderRow, DroppedBackgroundsGoInAsCopiesAndShadersStayOut) {
    RtEntity *background = mixedBackground("mixed");
    RtEntity *other = mixedBackground("other");
    RtEntity *inner = RiEntityCreateBackground((RtConstGString) "inner", (void *)(uintptr_t)88);
    ASSERT_NE(inner, nullptr);
    RtData value{};
    value.type = RI_TYPE_SHADER;
    value.u.ptr = inner;
    // Gives inner a parent, which is what makes the later drop a case for copying rather than
    // taking.
    ASSERT_EQ(RiEntityAction(other, 0x8009u, (RtNat32)SRW_BASE_SHADER_ARG, &value), 0u);
    ASSERT_EQ(makeRow(background, SRW_BASE_SHADER_ARG), 0u);
    auto *zone = dynamic_cast<RcDropZone *>(row->Button()->DropZone()->GetWindow());
    ASSERT_NE(zone, nullptr);

    RtEntity *shader = RiEntityCreateShader((RtConstGString) "wood", (void *)(uintptr_t)2016);
    ASSERT_NE(shader, nullptr);
    // The zone refuses this shader, so no description takes it over and the fixture has to destroy
    // it.
    made.push_back(shader);
    ASSERT_NO_FATAL_FAILURE(srwDrag(zone, shader));
    EXPECT_EQ(srwArgumentEntity(background, SRW_BASE_SHADER_ARG), nullptr);
    EXPECT_EQ(parent->count(RC_SHDR_MSG_WRITTEN), 0);

    ASSERT_NO_FATAL_FAILURE(srwDrag(zone, inner));
    RtEntity *taken = srwArgumentEntity(background, SRW_BASE_SHADER_ARG);
    ASSERT_NE(taken, nullptr);
    // The argument holds a new entity under background, while inner stays where it was under
    // other: a drop must not move a shader out of its description.
    EXPECT_NE(taken, inner);
    EXPECT_EQ(srwParentOf(taken), background);
    EXPECT_EQ(srwParentOf(inner), other);
    EXPECT_EQ(srwArgumentEntity(other, SRW_BASE_SHADER_ARG), inner);
    EXPECT_EQ(parent->count(RC_SHDR_MSG_WRITTEN), 1);
    EXPECT_EQ(row->Shader(), taken);
}

// ---- SetShader ---------------------------------------------------------------------------------

TEST_F(SrwShaderRow, SetShaderStopsTheRenderWritesAndTellsTheEditor) {
    ASSERT_EQ(makeRow(holderEntity, SRW_COLOUR_ARG), 0u);
    // Null is refused before any write, so this row function can't be used to empty the argument.
    EXPECT_EQ(row->SetShader(nullptr), 0x40000002u);
    EXPECT_EQ(holder.writes, 0);
    RtEntity *shader = RiEntityCreateShader((RtConstGString) "wood", (void *)(uintptr_t)2016);
    ASSERT_NE(shader, nullptr);
    RfApp()->ResetInterrupt();
    EXPECT_EQ(row->SetShader(shader), 0u);
    EXPECT_EQ(holder.held, shader);   // taken as it is: it had no parent
    // One entry with value 1 shows two things at once: there was a single write, and the render
    // had been stopped before it rather than after.
    EXPECT_EQ(holder.interruptedAtWrite, std::vector<int>{1});
    EXPECT_EQ(parent->count(RC_SHDR_MSG_WRITTEN), 1);
    EXPECT_EQ(row->Shader(), shader);
    EXPECT_EQ(srwText(row->Button()), "wood");
}

// ---- Refresh -----------------------------------------------------------------------------------

TEST_F(SrwShaderRow, RefreshFollowsAnOutsideChangeWithoutWriting) {
    ASSERT_EQ(makeRow(holderEntity, SRW_COLOUR_ARG), 0u);
    RtShader *plain = RiShaderCreate(0x50001, "plain");
    ASSERT_NE(plain, nullptr);
    // Here a real RtShader is passed, where other tests pass a number cast to a pointer.
    RtEntity *shader = RiEntityCreateShader((RtConstGString) "outside", plain);
    ASSERT_NE(shader, nullptr);
    // Assigning the field goes round srwAction, so no write is counted. The holder owns the shader
    // from here and TearDown destroys it.
    holder.held = shader;   // changed behind the row's back
    // The button keeps its old text until Refresh asks the entity again.
    EXPECT_EQ(srwText(row->Button()), srwMessage(8601));
    EXPECT_EQ(row->Refresh(), 0u);
    EXPECT_EQ(row->Shader(), shader);
    EXPECT_EQ(srwText(row->Button()), "outside");
    EXPECT_EQ(holder.writes, 0);
    // No message at all is allowed: a refresh only reads, and reporting a write would tell the
    // parent of a change the row never made.
    EXPECT_TRUE(parent->messages.empty());
}

}   // namespace

namespace {

// The editor's window may go before the row object: the button's drop zone
// goes with it, and deleting the row afterwards touches nothing gone.
TEST_F(SrwShaderRow, TheEditorWindowMayGoBeforeTheRow) {
    RtEntity *background = mixedBackground("mixed");
    ASSERT_EQ(makeRow(background, SRW_BASE_SHADER_ARG), 0u);
    RcShdrShdrDZH *zone = row->Button()->DropZone();
    ASSERT_NE(zone, nullptr);
    ASSERT_TRUE(RfApp()->IsWidgetValid(zone));
    parent->DestroyWindow();
    // The pointer is used only as a value to look up, since the zone itself is gone by now.
    EXPECT_FALSE(RfApp()->IsWidgetValid(zone));
    EXPECT_EQ(row->Button()->DropZone(), nullptr);
    delete row;
    // Keeps TearDown from deleting the row a second time.
    row = nullptr;
}

}   // namespace

namespace {

// The dialog with the library's own shader editor (kind 51).
class SrwShaderRowEditor : public SrwShaderRow {
protected:
    // Set in the constructor because SetUp reads it when it registers kind 51; a test body would
    // be too late.
    SrwShaderRowEditor() { standInOff = true; }
};

TEST_F(SrwShaderRowEditor, TheDialogRunsTheShaderEditorThroughOKAndCancel) {
    struct Case {
        int answer;
        // Cancel comes first so that the argument is still empty when the accepted dialog runs;
        // the other way round, the cancelled one would start from a filled argument.
        bool taken;
    } cases[] = {{SRW_CANCEL_BUTTON, false}, {SRW_OK_BUTTON, true}};
    ASSERT_EQ(makeRow(holderEntity, SRW_COLOUR_ARG), 0u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        const int handles = srwLiveHandles();
        SrwUser user;
        user.answer = c.answer;
        ASSERT_NO_FATAL_FAILURE(clickAndRun(user));
        EXPECT_EQ(user.opened, 1);
        EXPECT_EQ(holder.held != nullptr, c.taken);
        // The count is taken anew for each case: a cancelled dialog must add nothing, an accepted
        // one exactly the shader now held.
        EXPECT_EQ(srwLiveHandles(), handles + (c.taken ? 1 : 0));
    }
    ASSERT_NE(holder.held, nullptr);
    EXPECT_EQ(srwText(row->Button()), draghelp::nameOf(holder.held));
}

}   // namespace

namespace {

// In the library's shader-argument editor: the rows of a "mixed"
// background's two shader arguments, and an accepted dialog that fills the
// first.
TEST_F(SrwShaderRowEditor, TheArgumentEditorsShaderRowFillsItsArgument) {
    RtEntity *background = mixedBackground("mixed");
    auto *editor = new RcWidgetShaderArgEditor;
    ASSERT_EQ(editor->Create(parent, "", 0x361), 0u);
    editor->ShowShaderArgs(1);
    editor->SetShaderArgMode(2);   // shader-valued arguments get rows of their own
    editor->SetActive(1, 0);
    editor->SetEntity(background, 1);
    editor->MoveWindow(0, 0, 380, 280, 1);
    auto *rows = dynamic_cast<RcShdrArgEditorBase *>(editor->GetWindow());
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->RowCount(RC_SHDR_ROW_SHADER), 2u);
    // Borrowed from the editor so that clickAndRun can work on it.
    row = rows->ShaderRow(0);
    ASSERT_EQ(row->Argument(), SRW_BASE_SHADER_ARG);
    const int handles = srwLiveHandles();
    SrwUser user;
    clickAndRun(user);
    // Cleared before the assertions below can return early, because TearDown would otherwise
    // delete a row the editor owns.
    row = nullptr;   // the editor's
    RtEntity *taken = srwArgumentEntity(background, SRW_BASE_SHADER_ARG);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(srwParentOf(taken), background);
    EXPECT_EQ(srwLiveHandles(), handles + 1);
    ASSERT_EQ(rows->RowCount(RC_SHDR_ROW_SHADER), 2u);
    // The row is asked for again, so the check holds even if the editor has remade its rows after
    // the write.
    EXPECT_EQ(srwText(rows->ShaderRow(0)->Button()), draghelp::nameOf(taken));
    // Goes before TearDown destroys the parent window it was created in.
    RfApp()->DestroyWidget(editor);
}

}   // namespace
