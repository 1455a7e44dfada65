// The background editor: choosing kinds on scenes and on background
// entities, the image file request and its cancel, the colour swatches, the
// persistent values, the clouds dialog and the entity messages.

#include <string>

#include "bg_fixture.h"

namespace {

using Kind = RcBackGroundEditor::Kind;
using Arg = RcBackGroundEditor::Arg;

// The radio buttons of the kinds, in kind order.
constexpr int BGED_BUTTONS[5] = {50005, 50006, 50007, 50008, 50012};

class BgEditor : public bgfix::Fixture {
protected:
    RcWidgetBackgroundEditor *editOn(RtEntity *entity, uint64_t style = 0x261) {
        RcWidgetBackgroundEditor *w = open(style);
        EXPECT_EQ(editorOf(w)->RFM_SetEntity(entity, 0), 0u);
        pump();
        return w;
    }
    // The background in use as the kernel holds it.
    static RtEntity *inUse(RtEntity *edited) {
        return RiEntityIsType(edited, 8) ? backgroundOf(edited) : edited;
    }
    static void expectColour(const RtData &v, const double c[3]) {
        ASSERT_EQ(v.type, (RtType)RI_TYPE_COLOUR);
        for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(v.u.dv[i], c[i]) << i;
    }
    // A left button press at the centre of the control, in the editor.
    static void pressOn(RcBaseWindow *w, int id) {
        WnRect r{};
        ASSERT_TRUE(RfChildRectInParent(w->GetWindow()->GetSafeHwnd(), control(w, id)->GetSafeHwnd(), &r));
        const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        w->GetWindow()->SendMessage(WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, WN_MAKELPARAM(x, y));
        pump();
    }
    std::string picture(const char *name) {
        const std::string file = path(name);
        EXPECT_EQ(run("convert -size 16x8 xc:'rgb(90,20,160)' -type TrueColor 'BMP3:" + file + "'"), 0);
        return file;
    }
};

// Choosing image without a file asks for one; a cancelled request goes back
// to the kind before, on a scene (a new background of that kind attached)
// and on a background entity (its shader index written back).
TEST_F(BgEditor, ImageWithoutFileCancelledGoesBackToThePreviousKind) {
    struct Case {
        bool onScene;
        int previous;
    } const cases[] = {{true, Kind::KIND_PLAIN},
                       {true, Kind::KIND_GRADUATED},
                       {false, Kind::KIND_PLAIN},
                       {false, Kind::KIND_CLOUDS}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.onScene ? "scene " : "background ") + std::to_string(c.previous));
        RcWidgetBackgroundEditor *probe = open();
        const RtNat32 previousIndex = editorOf(probe)->GetShaderIndex(c.previous);
        close(probe);
        ASSERT_NE(previousIndex, 0u);
        RtEntity *edited = c.onScene ? scene(previousIndex) : background(previousIndex);
        RcWidgetBackgroundEditor *w = editOn(edited);
        RcBackGroundEditor *e = editorOf(w);
        ASSERT_EQ(e->GetKind(), c.previous);
        handler.files = 0;
        user.action = WN_CDLG_CANCEL;
        click(w, 50007);
        EXPECT_EQ(handler.files, 1);
        EXPECT_EQ(user.asked, 1);
        user.asked = 0;
        EXPECT_EQ(e->GetKind(), c.previous);
        EXPECT_EQ(shaderIndex(inUse(edited)), previousIndex);
        EXPECT_EQ(e->GetBackground(), inUse(edited));
        EXPECT_TRUE(e->GetValues().fileName.empty());
        for (int k = 0; k < 5; ++k) EXPECT_EQ(checked(w, BGED_BUTTONS[k]), k == c.previous) << k;
        close(w);
    }
}

// A file chosen in the request becomes the image: the argument, the
// editor's name and its preview.
TEST_F(BgEditor, ImageWithAChosenFileShowsIt) {
    const std::string file = picture("chosen.bmp");
    RtEntity *s = scene(0);
    RcWidgetBackgroundEditor *w = editOn(s);
    RcBackGroundEditor *e = editorOf(w);
    EXPECT_EQ(e->GetKind(), Kind::KIND_NONE);
    user.action = WN_CDLG_OK;
    user.file = file;
    const size_t before = host.count(RFM_ID_UPDATEPREVIEW);
    click(w, 50007);
    EXPECT_EQ(e->GetKind(), Kind::KIND_IMAGE);
    ASSERT_NE(backgroundOf(s), nullptr);
    EXPECT_EQ(shaderIndex(backgroundOf(s)), e->GetShaderIndex(Kind::KIND_IMAGE));
    EXPECT_EQ(fileNameOf(backgroundOf(s), e->GetArgIndex(Arg::ARG_FILE_NAME)), file);
    EXPECT_EQ(e->GetValues().fileName, file);
    EXPECT_GT(host.count(RFM_ID_UPDATEPREVIEW), before);
    WnRect r{};
    ASSERT_TRUE(RfChildRectInParent(e->GetSafeHwnd(), control(w, 50010)->GetSafeHwnd(), &r));
    EXPECT_EQ(r.right - r.left, 16);
    EXPECT_EQ(r.bottom - r.top, 8);
    EXPECT_TRUE(control(w, 50011)->IsWindowEnabled());
}

// A cancelled browse keeps the image that was there: the argument is
// written back instead of staying erased.
TEST_F(BgEditor, ACancelledBrowseKeepsTheImageName) {
    const std::string file = picture("kept.bmp");
    RcWidgetBackgroundEditor *probe = open();
    const RtNat32 image = editorOf(probe)->GetShaderIndex(Kind::KIND_IMAGE);
    const RtNat32 name = editorOf(probe)->GetArgIndex(Arg::ARG_FILE_NAME);
    close(probe);
    RtEntity *b = background(image);
    ASSERT_FALSE(RI_STATUS_FAILED(setArgument(b, name, textValue(file))));
    RcWidgetBackgroundEditor *w = editOn(b);
    RcBackGroundEditor *e = editorOf(w);
    ASSERT_EQ(e->GetValues().fileName, file);
    user.action = WN_CDLG_CANCEL;
    click(w, 50011);
    EXPECT_EQ(handler.files, 1);
    EXPECT_EQ(fileNameOf(b, name), file);
    EXPECT_EQ(e->GetValues().fileName, file);
    EXPECT_EQ(e->GetKind(), Kind::KIND_IMAGE);
    // Another file chosen replaces it.
    const std::string other = picture("other.bmp");
    user.action = WN_CDLG_OK;
    user.file = other;
    click(w, 50011);
    EXPECT_EQ(fileNameOf(b, name), other);
    EXPECT_EQ(e->GetValues().fileName, other);
}

// The values of an editor that closes are loaded by a new editor with
// persistent controls, and reach the backgrounds it makes; an editor
// without the option starts from the defaults.
TEST_F(BgEditor, PersistentControlsCarryOverToANewEditor) {
    RcWidgetBackgroundEditor *first = open();
    RcBackGroundEditor *e = editorOf(first);
    const std::string file = picture("persistent.bmp");
    RtEntity *graduated = background(e->GetShaderIndex(Kind::KIND_GRADUATED));
    setArgument(graduated, e->GetArgIndex(Arg::ARG_TOP), colourValue(0.25, 0.5, 0.75));
    setArgument(graduated, e->GetArgIndex(Arg::ARG_BOTTOM), colourValue(0.1, 0.2, 0.3));
    RtEntity *plain = background(e->GetShaderIndex(Kind::KIND_PLAIN));
    setArgument(plain, e->GetArgIndex(Arg::ARG_COLOUR), colourValue(0.6, 0.4, 0.2));
    RtEntity *clouds = background(e->GetShaderIndex(Kind::KIND_CLOUDS));
    setArgument(clouds, e->GetArgIndex(Arg::ARG_CLOUDS_COLOUR), colourValue(0.9, 0.8, 0.7));
    setArgument(clouds, e->GetArgIndex(Arg::ARG_CLOUDS_BACKGROUND), colourValue(0.3, 0.3, 0.6));
    RtData scale{};
    scale.type = RI_TYPE_FLOAT;
    scale.u.d = 2.5;
    setArgument(clouds, e->GetArgIndex(Arg::ARG_SCALE), scale);
    RtData detail{};
    detail.type = RI_TYPE_INT32;
    detail.u.i32 = 5;
    setArgument(clouds, e->GetArgIndex(Arg::ARG_DETAIL), detail);
    RtEntity *image = background(e->GetShaderIndex(Kind::KIND_IMAGE));
    setArgument(image, e->GetArgIndex(Arg::ARG_FILE_NAME), textValue(file));
    for (RtEntity *b : {graduated, plain, clouds, image}) ASSERT_EQ(e->RFM_SetEntity(b, 0), 0u);
    const RcBackgroundValues left = e->GetValues();
    EXPECT_DOUBLE_EQ(left.top[1], 0.5);
    EXPECT_DOUBLE_EQ(left.plain[0], 0.6);
    EXPECT_DOUBLE_EQ(left.scale, 2.5);
    EXPECT_EQ(left.detail, 5);
    EXPECT_EQ(left.fileName, file);
    const RtNat32 topIndex = e->GetArgIndex(Arg::ARG_TOP), bottomIndex = e->GetArgIndex(Arg::ARG_BOTTOM);
    close(first);

    RcWidgetBackgroundEditor *fresh = open();
    const RcBackgroundValues defaults;
    EXPECT_EQ(editorOf(fresh)->GetValues().fileName, "");
    EXPECT_DOUBLE_EQ(editorOf(fresh)->GetValues().cloudsBackground[2], defaults.cloudsBackground[2]);
    EXPECT_EQ(editorOf(fresh)->GetValues().detail, defaults.detail);

    RcWidgetBackgroundEditor *second = open();
    ASSERT_EQ(second->EnablePersistentControls(1), 0u);
    RcBackGroundEditor *f = editorOf(second);
    EXPECT_EQ(f->IsPersistent(), 1);
    const RcBackgroundValues &got = f->GetValues();
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(got.plain[i], left.plain[i]);
        EXPECT_DOUBLE_EQ(got.top[i], left.top[i]);
        EXPECT_DOUBLE_EQ(got.bottom[i], left.bottom[i]);
        EXPECT_DOUBLE_EQ(got.clouds[i], left.clouds[i]);
        EXPECT_DOUBLE_EQ(got.cloudsBackground[i], left.cloudsBackground[i]);
    }
    EXPECT_DOUBLE_EQ(got.scale, left.scale);
    EXPECT_EQ(got.detail, left.detail);
    EXPECT_EQ(got.fileName, left.fileName);
    // A new background of the scene takes the carried values.
    RtEntity *s = scene(0);
    ASSERT_EQ(f->RFM_SetEntity(s, 0), 0u);
    click(second, 50008);
    ASSERT_NE(backgroundOf(s), nullptr);
    expectColour(argument(backgroundOf(s), topIndex), left.top);
    expectColour(argument(backgroundOf(s), bottomIndex), left.bottom);
}

// The current kind chosen again changes nothing; a background of another
// shader shows as none.
TEST_F(BgEditor, TheCurrentKindAgainAndForeignShaders) {
    RcWidgetBackgroundEditor *probe = open();
    const RtNat32 plainIndex = editorOf(probe)->GetShaderIndex(Kind::KIND_PLAIN);
    close(probe);
    RtEntity *s = scene(plainIndex);
    RtEntity *held = backgroundOf(s);
    RcWidgetBackgroundEditor *w = editOn(s);
    click(w, 50006);
    EXPECT_EQ(backgroundOf(s), held);
    EXPECT_EQ(editorOf(w)->GetKind(), Kind::KIND_PLAIN);

    const RtNat32 foreign = RiShaderStringGetIndex((RtConstGString) "background", (RtConstGString) "image",
                                                   (RtConstGString) "");
    ASSERT_NE(foreign, 0u);
    RtEntity *other = background(foreign);
    ASSERT_EQ(editorOf(w)->RFM_SetEntity(other, 0), 0u);
    EXPECT_EQ(editorOf(w)->GetKind(), Kind::KIND_NONE);
    EXPECT_TRUE(checked(w, 50005));
    for (int id : {50000, 50001, 50002, 50011, 50013}) EXPECT_FALSE(control(w, id)->IsWindowEnabled()) << id;
}

// A press on the swatch of the current kind asks for a colour and writes
// it; swatches of other kinds and a refused request change nothing.
TEST_F(BgEditor, SwatchesOfTheCurrentKindTakeAColour) {
    struct Case {
        int kind, swatch, arg;
        int refuse;
        bool written;
    } const cases[] = {
        {Kind::KIND_PLAIN, 50002, Arg::ARG_COLOUR, 0, true},
        {Kind::KIND_PLAIN, 50000, Arg::ARG_TOP, 0, false},
        {Kind::KIND_GRADUATED, 50000, Arg::ARG_TOP, 0, true},
        {Kind::KIND_GRADUATED, 50001, Arg::ARG_BOTTOM, 0, true},
        {Kind::KIND_GRADUATED, 50002, Arg::ARG_COLOUR, 0, false},
        {Kind::KIND_GRADUATED, 50001, Arg::ARG_BOTTOM, 1, false},
    };
    const double chosen[3] = {0.2, 0.4, 0.8};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.swatch));
        RcWidgetBackgroundEditor *probe = open();
        const RtNat32 index = editorOf(probe)->GetShaderIndex(c.kind);
        close(probe);
        RtEntity *b = background(index);
        RcWidgetBackgroundEditor *w = editOn(b);
        RcBackGroundEditor *e = editorOf(w);
        const RtNat32 arg = e->GetArgIndex(c.arg);
        const RcBackgroundValues before = e->GetValues();
        handler.asked = 0;
        handler.refuse = c.refuse;
        for (int i = 0; i < 3; ++i) handler.colour[i] = chosen[i];
        const size_t previews = host.count(RFM_ID_UPDATEPREVIEW);
        pressOn(w, c.swatch);
        EXPECT_EQ(handler.asked, c.written || c.refuse ? 1 : 0);
        EXPECT_EQ(host.count(RFM_ID_UPDATEPREVIEW) > previews, c.written);
        if (c.written) {
            expectColour(argument(b, arg), chosen);
            const double *shown = c.arg == Arg::ARG_COLOUR ? e->GetValues().plain
                                  : c.arg == Arg::ARG_TOP  ? e->GetValues().top
                                                           : e->GetValues().bottom;
            for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(shown[i], chosen[i]);
        } else if (RiEntityIsType(b, 19) && c.kind == (c.arg == Arg::ARG_COLOUR ? 1 : 3)) {
            const double *kept = c.arg == Arg::ARG_TOP ? before.top : before.bottom;
            expectColour(argument(b, arg), kept);
        }
        close(w);
    }
    handler.refuse = 0;
}

// The clouds dialog sits at the clouds button without system menu, edits
// the background in use, and when accepted applies the clouds kind anew.
TEST_F(BgEditor, CloudsDialogAtTheCloudsButton) {
    struct Seen {
        int calls = 0;
        WnRect rect{};
        uint32_t style = 0;
        int answer = 0;
    };
    for (int answer : {50000, 50001}) {
        SCOPED_TRACE(answer);
        RcWidgetBackgroundEditor *probe = open();
        const RtNat32 cloudsIndex = editorOf(probe)->GetShaderIndex(Kind::KIND_CLOUDS);
        close(probe);
        RtEntity *s = scene(cloudsIndex);
        RtEntity *old = backgroundOf(s);
        RcWidgetBackgroundEditor *w = editOn(s);
        RcBackGroundEditor *e = editorOf(w);
        EXPECT_FALSE(control(w, 50012)->IsWindowVisible());
        ASSERT_EQ(w->ExposeCloudControl(1), 0u);
        EXPECT_TRUE(control(w, 50012)->IsWindowVisible());
        EXPECT_TRUE(control(w, 50013)->IsWindowEnabled());
        Seen seen;
        seen.answer = answer;
        WnTestSetDialogScript(
            [](const WnDialogScriptInfo *info, void *context) -> int {
                auto *s = static_cast<Seen *>(context);
                if (!info->dialog) return WN_DIALOG_ANSWER_WAIT;
                if (s->calls++ == 0) {
                    WnGetWindowRect(info->dialog, &s->rect);
                    s->style = (uint32_t)WnGetWindowLongPtr(info->dialog, WN_GWL_STYLE);
                    return WN_DIALOG_ANSWER_WAIT;
                }
                return s->answer;
            },
            &seen);
        WnRect button{};
        control(w, 50012)->GetWindowRect(&button);
        click(w, 50013);
        WnTestSetDialogScript(nullptr, nullptr);
        EXPECT_GE(seen.calls, 1);
        EXPECT_EQ(seen.rect.left, button.left);
        EXPECT_EQ(seen.rect.top, button.top);
        EXPECT_EQ(seen.rect.right - seen.rect.left, 300);
        EXPECT_EQ(seen.rect.bottom - seen.rect.top, 200);
        EXPECT_EQ(seen.style & WN_WS_SYSMENU, 0u);
        EXPECT_EQ(e->IsDialogRunning(), 0);
        EXPECT_EQ(e->GetDialogResult(), answer == 50000 ? 1 : 0);
        // Accepted: the clouds kind applied anew, a new background attached.
        EXPECT_EQ(backgroundOf(s) != old, answer == 50000);
        EXPECT_EQ(e->GetKind(), Kind::KIND_CLOUDS);
        EXPECT_EQ(shaderIndex(backgroundOf(s)), cloudsIndex);
        close(w);
    }
}

// Entities are taken only when allowed, of a background's or a scene's
// type, and when new.
TEST_F(BgEditor, SetEntityRefusals) {
    RtEntity *s = scene(0);
    RtEntity *directory = keep(RiEntityCreateDirectory((RtConstGString) "Folder", RI_ENTITY_MASK_ALL));
    RcWidgetBackgroundEditor *w = open();
    RcBackGroundEditor *e = editorOf(w);
    EXPECT_EQ(e->RFM_SetEntity((RtEntity *)nullptr, 0), 0x20000000u);
    EXPECT_EQ(e->RFM_SetEntity(directory, 0), 0x20000000u);
    EXPECT_EQ(e->RFM_SetEntity(s, 0), 0u);
    EXPECT_EQ(e->RFM_SetEntity(s, 0), 0x20000000u);
    ASSERT_EQ(w->AllowSetEntity(0), 0u);
    EXPECT_EQ(e->RFM_SetEntity(scene(0), 0), 0x20000000u);
    EXPECT_EQ(e->GetEntity(), s);
}

// The edited entity exchanged, removed or deleted; the background in use
// deleted.
TEST_F(BgEditor, EntityMessages) {
    RcWidgetBackgroundEditor *probe = open();
    const RtNat32 plainIndex = editorOf(probe)->GetShaderIndex(Kind::KIND_PLAIN);
    close(probe);
    RtEntity *first = scene(plainIndex), *second = scene(plainIndex);
    RcWidgetBackgroundEditor *w = editOn(first);
    RcBackGroundEditor *e = editorOf(w);
    // Codes without bit 0x800 or at 0xC00 and above are not exchanges.
    for (uint32_t code : {0x400u, 0xC00u | 0x800u, 0xE05u}) e->RFM_ExchangeEntity(first, second, code);
    EXPECT_EQ(e->GetEntity(), first);
    e->RFM_ExchangeEntity(first, second, 0x805u);
    EXPECT_EQ(e->GetEntity(), second);
    EXPECT_EQ(e->GetBackground(), backgroundOf(second));

    size_t previews = host.count(RFM_ID_UPDATEPREVIEW);
    e->RFM_DeleteEntity(backgroundOf(second), "Background");
    EXPECT_EQ(e->GetEntity(), second);
    EXPECT_GT(host.count(RFM_ID_UPDATEPREVIEW), previews);

    previews = host.count(RFM_ID_UPDATEPREVIEW);
    e->RFM_RemoveEntity(nullptr, second);
    EXPECT_EQ(e->GetEntity(), nullptr);
    EXPECT_EQ(e->GetBackground(), nullptr);
    EXPECT_EQ(e->GetKind(), Kind::KIND_NONE);
    EXPECT_GT(host.count(RFM_ID_UPDATEPREVIEW), previews);
    for (int id : BGED_BUTTONS) EXPECT_FALSE(control(w, id)->IsWindowEnabled()) << id;
    // Nothing to choose without an entity.
    click(w, 50006);
    EXPECT_EQ(e->GetKind(), Kind::KIND_NONE);
}

// A paint fills the three swatches with their colours (each channel times
// 255, truncated).
TEST_F(BgEditor, PaintFillsTheSwatches) {
    RcWidgetBackgroundEditor *probe = open();
    const RtNat32 graduatedIndex = editorOf(probe)->GetShaderIndex(Kind::KIND_GRADUATED);
    const RtNat32 top = editorOf(probe)->GetArgIndex(Arg::ARG_TOP), bottom = editorOf(probe)->GetArgIndex(Arg::ARG_BOTTOM);
    close(probe);
    RtEntity *b = background(graduatedIndex);
    ASSERT_FALSE(RI_STATUS_FAILED(setArgument(b, top, colourValue(0.2, 0.4, 0.8))));
    ASSERT_FALSE(RI_STATUS_FAILED(setArgument(b, bottom, colourValue(1.0, 0.5, 0.999))));
    RcWidgetBackgroundEditor *w = editOn(b);
    w->GetWindow()->Invalidate(true);
    w->GetWindow()->UpdateWindow();
    pump();
    struct Case {
        int id;
        uint32_t pixel;
    } const cases[] = {{50000, 0x3366CCu}, {50001, 0xFF7FFEu}, {50002, 0xFFFFFFu}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        WnRect r{};
        control(w, c.id)->GetClientRect(&r);
        uint32_t pixel = 0;
        ASSERT_NE(WnTestReadSurface(control(w, c.id)->GetSafeHwnd(), r.right / 2, r.bottom / 2, 1, 1, &pixel), 0);
        EXPECT_EQ(pixel, c.pixel);
    }
}

// An entity the user may not write shows as none with every control
// disabled, and no kind can be chosen on it.
TEST_F(BgEditor, AReadOnlyEntityShowsNoneAndTakesNoChoice) {
    RcWidgetBackgroundEditor *probe = open();
    const RtNat32 plainIndex = editorOf(probe)->GetShaderIndex(Kind::KIND_PLAIN);
    close(probe);
    for (bool onScene : {false, true}) {
        SCOPED_TRACE(onScene ? "scene" : "background");
        RtEntity *locked = onScene ? scene(plainIndex) : background(plainIndex);
        RtEntity *held = inUse(locked);
        RtData flags{};
        ASSERT_EQ(RiEntityGetVariable(locked, 0x8009u, &flags), 0u);
        flags.u.n32 &= ~(0x2u | 0x10u | 0x80u);
        ASSERT_EQ(RiEntitySetVariable(locked, 0x8009u, &flags), 0u);
        RtData access{};
        ASSERT_EQ(RiEntityGetVariable(locked, 10u, &access), 0u);
        ASSERT_EQ(access.u.n32 & 0x2u, 0u);
        RcWidgetBackgroundEditor *w = editOn(locked);
        RcBackGroundEditor *e = editorOf(w);
        EXPECT_EQ(e->GetKind(), Kind::KIND_NONE);
        EXPECT_EQ(e->GetBackground(), nullptr);
        EXPECT_TRUE(checked(w, 50005));
        for (int id : {50000, 50001, 50002, 50003, 50004, 50009, 50011, 50013, 50005, 50006, 50007, 50008, 50012})
            EXPECT_FALSE(control(w, id)->IsWindowEnabled()) << id;
        e->ChooseKind(Kind::KIND_GRADUATED);
        EXPECT_EQ(inUse(locked), held);
        EXPECT_EQ(shaderIndex(held), plainIndex);
        close(w);
    }
}

// A child's preview request goes no further than the editor.
TEST_F(BgEditor, ChildPreviewRequestsGoNoFurther) {
    RcWidgetBackgroundEditor *w = open();
    RcBackGroundEditor *e = editorOf(w);
    const size_t previews = host.count(RFM_ID_UPDATEPREVIEW);
    EXPECT_EQ(RfSendGenMsgToWindow(e, RFM_ID_UPDATEPREVIEW, 1, 0, 0, 0), 0u);
    EXPECT_EQ(host.count(RFM_ID_UPDATEPREVIEW), previews);
}

// In its parent the editor takes the parent's client area less the
// margins; inside, the kind buttons take the left half, the labels and
// buttons of the details start at the plain label's edge and the swatches
// at the right half, and the preview box is centred in the right half at
// the image button's height.
TEST_F(BgEditor, LayoutInTheParentAndInTheDialog) {
    RcWidgetBackgroundEditor *w = open();
    RcBackGroundEditor *e = editorOf(w);
    const int mx = RfApp()->GetMetrics(RC_METRIC_MARGIN_X), my = RfApp()->GetMetrics(RC_METRIC_MARGIN_Y);
    EXPECT_EQ(e->IsAutoResizable(), 1);
    EXPECT_EQ(e->RFM_ParentNotify(0), 0u);
    pump();
    WnRect area{}, placed{};
    host.GetClientRect(&area);
    ASSERT_TRUE(RfChildRectInParent(host.GetSafeHwnd(), e->GetSafeHwnd(), &placed));
    EXPECT_EQ(placed.left, mx);
    EXPECT_EQ(placed.top, my);
    EXPECT_EQ(placed.right - placed.left, area.right - area.left - 2 * mx);
    EXPECT_EQ(placed.bottom - placed.top, area.bottom - area.top - 2 * my);

    WnRect own{};
    e->GetClientRect(&own);
    const int width = own.right - own.left, margin = 2 * mx;
    auto rect = [&](int id) {
        WnRect r{};
        EXPECT_TRUE(RfChildRectInParent(e->GetSafeHwnd(), control(w, id)->GetSafeHwnd(), &r)) << id;
        return r;
    };
    const int l = rect(50009).left, m = (width - 2 * l) / 2;
    for (int id : BGED_BUTTONS) {
        EXPECT_EQ(rect(id).left, margin) << id;
        EXPECT_EQ(rect(id).right - rect(id).left, (width - 2 * margin) / 2 - margin) << id;
    }
    for (int id : {50009, 50003, 50004, 50011, 50013}) {
        EXPECT_EQ(rect(id).left, l) << id;
        EXPECT_EQ(rect(id).right - rect(id).left, m - margin) << id;
    }
    for (int id : {50000, 50001, 50002}) {
        EXPECT_EQ(rect(id).left, 2 * margin + m + l) << id;
        EXPECT_EQ(rect(id).right - rect(id).left, m - margin) << id;
    }
    const WnPoint origin = e->GetPreviewOrigin();
    EXPECT_EQ(origin.x, width / 2 + (width / 2 - e->GetPreviewBox().cx) / 2);
    EXPECT_EQ(origin.y, rect(50007).top);
}

}   // namespace
