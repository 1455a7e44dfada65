// rwbackground.cpp - the background editor (70): the kind of background of
// a scene or of a background entity, its colours, its image file and the
// clouds dialog.

#include "quarnfw/rwbackground.h"

#include "quarn/risesman.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfdialog.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rwdialogedit.h"
#include "wcdialog.h"

namespace {

// bgeFailed tests bit 0x2 alone, so of these codes BGE_REFUSED and BGE_NO_MEMORY count as
// failures, while BGE_NO_WINDOW and BGE_NOT_TAKEN do not, although they are not zero.
constexpr RtStatus BGE_REFUSED = 0x40000002, BGE_NO_MEMORY = 0x40000006, BGE_NO_WINDOW = 0x40000000;
constexpr RtStatus BGE_NOT_TAKEN = 0x20000000;
constexpr uint32_t BGE_TEMPLATE = 621;
constexpr uint16_t BGE_KIND = 70;
constexpr uint16_t BGE_DIALOG_KIND = 600;
constexpr uint64_t BGE_DIALOG_STYLE = 0xA10001;
constexpr uint32_t BGE_DIALOG_BUTTONS = 3;
constexpr uint64_t BGE_CHILD_STYLE = 0x261;
constexpr uint64_t BGE_AUTO_RESIZE = 0x80;
constexpr uint64_t BGE_EXPOSE_CLOUDS = uint64_t{1} << 16, BGE_PERSISTENT = uint64_t{1} << 17;
constexpr int BGE_DIALOG_WIDTH = 300, BGE_DIALOG_HEIGHT = 200;
constexpr uint32_t BGE_SCENE_TYPE = 8, BGE_BACKGROUND_TYPE = 19;
constexpr RtShaderClass BGE_BACKGROUND_CLASS = 0x50007;
constexpr RtNat32 BGE_VAR_SHADER = 0x1308002u, BGE_VAR_ACCESS = 10u;
constexpr RtNat32 BGE_ACCESS_WRITE = 0x2u;
constexpr RtNat32 BGE_ACTION_SET = 0x8009u, BGE_ACTION_QUERY = 10u, BGE_QUERY_VALUE = 0x170002u;
constexpr RtNat32 BGE_ATTACH_FLAGS = 0x30000u;
// RFM_ExchangeEntity compares the low twelve bits of its code with these two, which lets 0x800 to
// 0xBFF through.
constexpr uint32_t BGE_EXCHANGE_BIT = 0x800u, BGE_EXCHANGE_LIMIT = 0xC00u;
constexpr int BGE_TITLE_CLOUDS = 9419;
constexpr RtNat32 BGE_FILE_REQUEST = 6;
constexpr RtInt32 BGE_FILE_MESSAGE = 109;
constexpr const char *BGE_IMAGE_FILTER =
    "Image Files (*.bmp;*.jpg;*.jpeg;*.tga;*.tif;*.tiff)|*.bmp;*.jpg;*.jpeg;*.tga;*.tif;*.tiff|All Files (*.*)|*.*||";
constexpr const char *BGE_IMAGE_EXTENSION = "bmp";

// GetDlgItem finds the controls of template 621 by these ids. Its result is tested for null
// wherever it is used, so an id without a control is skipped.
enum : int {
    BGE_TOP_SWATCH = 50000,
    BGE_BOTTOM_SWATCH = 50001,
    BGE_PLAIN_SWATCH = 50002,
    BGE_TOP_LABEL = 50003,
    BGE_BOTTOM_LABEL = 50004,
    BGE_NONE = 50005,
    BGE_PLAIN = 50006,
    BGE_IMAGE = 50007,
    BGE_GRADUATED = 50008,
    BGE_PLAIN_LABEL = 50009,
    BGE_PREVIEW = 50010,
    BGE_BROWSE = 50011,
    BGE_CLOUDS = 50012,
    BGE_DETAILS = 50013,
};

// The radio button of each kind, in kind order.
constexpr int BGE_KIND_BUTTONS[5] = {BGE_NONE, BGE_PLAIN, BGE_IMAGE, BGE_GRADUATED, BGE_CLOUDS};
// The shaders of the kinds, in kind order.
constexpr const char *BGE_SHADERS[5] = {"none", "plain", "scaled image", "graduated", "clouds"};
// The arguments: the kind whose shader has them and their names.
struct BgeArgument {
    int kind;
    const char *name;
};
// The row order is that of the ARG_ constants: lookUpIndexes fills m_argIndex by row number, and
// the readers and writers pick from it by constant. A row moved alone would send a value to
// another argument.
constexpr BgeArgument BGE_ARGUMENTS[RcBackGroundEditor::ARG_COUNT_USED] = {
    {RcBackGroundEditor::KIND_PLAIN, "colour"},
    {RcBackGroundEditor::KIND_IMAGE, "file name"},
    {RcBackGroundEditor::KIND_GRADUATED, "top colour"},
    {RcBackGroundEditor::KIND_GRADUATED, "bottom colour"},
    {RcBackGroundEditor::KIND_CLOUDS, "clouds colour"},
    {RcBackGroundEditor::KIND_CLOUDS, "background colour"},
    {RcBackGroundEditor::KIND_CLOUDS, "scale"},
    {RcBackGroundEditor::KIND_CLOUDS, "detail"},
};
// Catalogue texts of the controls.
constexpr int BGE_TEXTS[][2] = {{BGE_NONE, 9411},        {BGE_PLAIN, 9412},     {BGE_PLAIN_LABEL, 9413},
                                {BGE_IMAGE, 9414},       {BGE_BROWSE, 9415},    {BGE_GRADUATED, 9416},
                                {BGE_TOP_LABEL, 9417},   {BGE_BOTTOM_LABEL, 9418}, {BGE_CLOUDS, 9419},
                                {BGE_DETAILS, 9439}};
constexpr int BGE_TIPS[] = {BGE_TOP_SWATCH, BGE_BOTTOM_SWATCH, BGE_PLAIN_SWATCH, BGE_NONE,    BGE_PLAIN, BGE_IMAGE,
                            BGE_GRADUATED,  BGE_PREVIEW,       BGE_BROWSE,       BGE_CLOUDS, BGE_DETAILS};

// The editor whose clouds dialog runs (one modal dialog at a time on the
// user-interface thread), and the shader editor the dialog's content made:
// the dialog's end takes its window but leaves the object.
RcBackGroundEditor *bgeDialogOwner = nullptr;
// Set by bgeCloudsContent once the editor's window exists; still null after the dialog's run, it
// tells EditCloudsDetails that there is nothing to free.
RcWidgetShaderEditor *bgeDialogEditor = nullptr;

// Without an application the metric is 0, so Layout still works, with no margins.
int bgeMetric(int index) {
    RcApplication *app = RfApp();
    return app ? app->GetMetrics(index) : 0;
}

bool bgeFailed(RtStatus status) { return (status & 0x2u) != 0; }

RtData bgeColour(const double colour[3]) {
    RtData value{};
    value.type = RI_TYPE_COLOUR;
    for (int i = 0; i < 3; ++i) value.u.dv[i] = colour[i];
    return value;
}

// A control's rectangle in the dialog's client coordinates.
bool bgeChildRect(WcWnd *dialog, WcWnd *control, WnRect *rect) {
    return control && control->m_hWnd && RfChildRectInParent(dialog->GetSafeHwnd(), control->m_hWnd, rect);
}

// Called just before the editor attaches a background or begins to write to one, in applyKind,
// Browse and swatchClicked.
void bgeCancelRender() {
    if (RcApplication *app = RfApp()) app->RenderCancel();
}

// An argument of the entity, read by its table index; false when it
// cannot be read or has another type.
bool bgeRead(RtEntity *entity, RtNat32 index, RtType type, RtData *value) {
    *value = RtData{};
    // The value is cleared first, so a refused read leaves nothing of an earlier one. Index 0
    // stands for a name that lookUpIndexes could not resolve and is not passed on.
    if (!entity || !index) return false;
    // The type is compared because the value is a union: a colour read as a string would yield a
    // meaningless pointer.
    return !bgeFailed(RiEntityAction(entity, BGE_ACTION_QUERY, index, BGE_QUERY_VALUE, value)) && value->type == type;
}

// Writes one argument by its table index. A null entity or an index of 0 gives BGE_REFUSED, which
// bgeFailed recognises; the local copy gives the call a writable value while the caller's stays
// const.
RtStatus bgeWrite(RtEntity *entity, RtNat32 index, const RtData &value) {
    if (!entity || !index) return BGE_REFUSED;
    RtData copy = value;
    return RiEntityAction(entity, BGE_ACTION_SET, index, &copy);
}

// The dialog's content: a shader editor on the background in use, placed
// at the clouds button.
RtStatus bgeCloudsContent(RcDialogWindow *dialog) {
    RcBackGroundEditor *owner = bgeDialogOwner;
    WcWnd *window = dialog ? dialog->GetWindow() : nullptr;
    if (!window || !owner) return BGE_REFUSED;
    auto *editor = new RcWidgetShaderEditor;
    if (!editor) return BGE_NO_MEMORY;
    const RtStatus status = editor->Create(window, "", BGE_CHILD_STYLE);
    if (bgeFailed(status)) {
        // The object is not yet in bgeDialogEditor or in the dialog, so nobody else would free it.
        delete editor;
        return status;
    }
    bgeDialogEditor = editor;
    dialog->AddWidget(editor, nullptr, 0, 0, 0.0);
    editor->SetActive(1, 0);
    editor->SetShaderArgMode(0);
    // The background goes in before AllowSetEntity(0) bars a change of entity. With the shader
    // combo hidden as well, the dialog stays on the clouds arguments of this one background.
    editor->SetEntity(owner->GetBackground(), 0);
    editor->ShowShaderCombo(0);
    editor->AllowSetEntity(0);
    editor->EnableAlwaysApplyChanges(1);
    dialog->EnableResizing(0);
    if (window->m_hWnd) {
        window->ModifyStyle(WN_WS_SYSMENU, 0);
        // The rectangle is in screen coordinates and gives the dialog its upper left corner; the
        // size is fixed. It starts at zero, so without a clouds button the dialog goes to 0, 0.
        WnRect button{};
        if (WcWnd *clouds = owner->GetDlgItem(BGE_CLOUDS)) clouds->GetWindowRect(&button);
        window->MoveWindow(button.left, button.top, BGE_DIALOG_WIDTH, BGE_DIALOG_HEIGHT, true);
    }
    if (WcFont *font = owner->Font()) editor->SetFont(font);
    return status;
}

}   // namespace

// One set of values shared by the editors of the process. OnEditorDestroy writes it and
// RFM_ModifyStyle reads it when the persistent style is added, so the editor destroyed last
// decides what the next persistent one starts with.
RcBackgroundValues &RcBackGroundEditor::PersistentValues() {
    static RcBackgroundValues values;
    return values;
}

WC_BEGIN_MESSAGE_MAP(RcBackGroundEditor, RcDialog)
    WC_ON_MESSAGE(WN_WM_SIZE, OnEditorSize)
    WC_ON_MESSAGE(WN_WM_PAINT, OnEditorPaint)
    WC_ON_MESSAGE(WN_WM_LBUTTONDOWN, OnEditorLButtonDown)
    WC_ON_MESSAGE(WN_WM_DESTROY, OnEditorDestroy)
WC_END_MESSAGE_MAP()

RcBackGroundEditor::RcBackGroundEditor() = default;

RcBackGroundEditor::~RcBackGroundEditor() = default;

bool RcBackGroundEditor::OnInitDialog() {
    RcDialog::OnInitDialog();
    RcMsgMap::RFM_ModifyStyle(0, BGE_AUTO_RESIZE);
    for (const auto &text : BGE_TEXTS) {
        WcString label;
        RfGetNotifyResourceString(text[1], label);
        if (WcWnd *control = GetDlgItem(text[0])) control->SetWindowText(label);
    }
    // Has to come before the first Refresh or ChooseKind: kinds are recognised and arguments are
    // read and written through these indexes.
    lookUpIndexes();
    WnRect box{};
    if (bgeChildRect(this, GetDlgItem(BGE_PREVIEW), &box)) {
        // The size is measured once, from the template's control, and kept; Layout later moves the
        // origin but uses this width to centre the box.
        m_previewBox = WnSize{box.right - box.left, box.bottom - box.top};
        m_previewOrigin = WnPoint{box.left, box.top};
    }
    showCloudsControls();
    for (int id : BGE_TIPS)
        if (WcWnd *control = GetDlgItem(id)) m_toolTip.ToolTipAddTool(control, RfGetWidgetHelpString(BGE_KIND, id));
    enableKindControls();
    // Set last, because OnEditorSize lays out nothing before it: size messages during creation
    // would otherwise move controls that are not yet set up.
    m_initialised = 1;
    return true;
}

// Resolves the shader and argument names to table indexes once, so that later reads and writes
// need no name lookup. A name that resolves to 0 is harmless to the rest: bgeRead and bgeWrite
// refuse index 0 and kindOfShader takes it for no kind.
void RcBackGroundEditor::lookUpIndexes() {
    auto text = [](const char *s) { return (RtConstGString)s; };
    for (int kind = 0; kind < 5; ++kind)
        m_shaderIndex[kind] = RiShaderStringGetIndex(text("background"), text(BGE_SHADERS[kind]), text(""));
    // An argument is looked up under the shader of its kind. Row 1, for instance, resolves "file
    // name" of "scaled image" in the table "background".
    for (int arg = 0; arg < ARG_COUNT_USED; ++arg)
        m_argIndex[arg] = RiShaderStringGetIndex(text("background"), text(BGE_SHADERS[BGE_ARGUMENTS[arg].kind]),
                                                 text(BGE_ARGUMENTS[arg].name));
}

// Hides or shows the radio button and the details button together. This affects the controls
// alone: a background that already has the clouds shader is still recognised as that kind.
void RcBackGroundEditor::showCloudsControls() {
    for (int id : {BGE_CLOUDS, BGE_DETAILS})
        if (WcWnd *control = GetDlgItem(id)) control->ShowWindow(m_exposeClouds ? WN_SW_SHOW : WN_SW_HIDE);
}

// The detail controls of the current kind enabled, the others disabled;
// the kind's radio button checked. The radio buttons themselves are
// enabled only with an edited entity that the user may change.
void RcBackGroundEditor::enableKindControls() {
    // Refresh enables the radio buttons itself, right after this call, as it knows whether the
    // entity may be written.
    if (!GetSafeHwnd()) return;
    struct Detail {
        int id, kind;
    } const details[] = {{BGE_TOP_SWATCH, KIND_GRADUATED},  {BGE_BOTTOM_SWATCH, KIND_GRADUATED},
                         {BGE_TOP_LABEL, KIND_GRADUATED},   {BGE_BOTTOM_LABEL, KIND_GRADUATED},
                         {BGE_PLAIN_SWATCH, KIND_PLAIN},    {BGE_PLAIN_LABEL, KIND_PLAIN},
                         {BGE_BROWSE, KIND_IMAGE},          {BGE_DETAILS, KIND_CLOUDS}};
    // Without a background in use the detail controls are disabled whatever m_kind says, since
    // there is no entity their values could be written to.
    for (const Detail &d : details)
        if (WcWnd *control = GetDlgItem(d.id)) control->EnableWindow(m_background && d.kind == m_kind);
    // The loop also unchecks the other four, because checking one button this way does not clear
    // its neighbours. With the graduated kind, 50008 is checked and the rest are cleared.
    for (int kind = 0; kind < 5; ++kind)
        WnCheckDlgButton(GetSafeHwnd(), BGE_KIND_BUTTONS[kind], kind == m_kind ? WN_BST_CHECKED : WN_BST_UNCHECKED);
}

int RcBackGroundEditor::kindOfShader(RtNat32 index) const {
    // Tested first, since a kind whose shader name resolved to 0 would otherwise match an entity
    // that has no shader index.
    if (!index) return KIND_NONE;
    if (index == m_shaderIndex[KIND_NONE]) return KIND_NONE;
    if (index == m_shaderIndex[KIND_IMAGE]) return KIND_IMAGE;
    if (index == m_shaderIndex[KIND_GRADUATED]) return KIND_GRADUATED;
    if (index == m_shaderIndex[KIND_PLAIN]) return KIND_PLAIN;
    if (index == m_shaderIndex[KIND_CLOUDS]) return KIND_CLOUDS;
    // A shader outside the five shows as none. Nothing is written here, so the entity keeps that
    // shader until the user picks a kind.
    return KIND_NONE;
}

// The arguments of the current kind into the editor's values; an argument
// that cannot be read keeps its value.
void RcBackGroundEditor::readArguments(RtEntity *background) {
    RtData value{};
    auto colour = [&](int arg, double out[3]) {
        if (bgeRead(background, m_argIndex[arg], RI_TYPE_COLOUR, &value))
            for (int i = 0; i < 3; ++i) out[i] = value.u.dv[i];
    };
    // Just the current kind's arguments are read, so the values of the other kinds survive in
    // m_values. A user who goes from graduated to plain and back gets the earlier top and bottom
    // colours, written by setKindArguments.
    switch (m_kind) {
    case KIND_PLAIN: colour(ARG_COLOUR, m_values.plain); break;
    case KIND_IMAGE:
        if (bgeRead(background, m_argIndex[ARG_FILE_NAME], RI_TYPE_STRING, &value))
            m_values.fileName = value.u.str ? value.u.str : "";
        break;
    case KIND_GRADUATED:
        colour(ARG_TOP, m_values.top);
        colour(ARG_BOTTOM, m_values.bottom);
        break;
    case KIND_CLOUDS:
        colour(ARG_CLOUDS_COLOUR, m_values.clouds);
        colour(ARG_CLOUDS_BACKGROUND, m_values.cloudsBackground);
        if (bgeRead(background, m_argIndex[ARG_SCALE], RI_TYPE_FLOAT, &value)) m_values.scale = value.u.d;
        if (bgeRead(background, m_argIndex[ARG_DETAIL], RI_TYPE_INT32, &value)) m_values.detail = value.u.i32;
        break;
    default: break;
    }
}

// Brings the editor in line with the model: m_entity gives m_background, that gives m_kind, and
// both decide the enabled controls and the arguments read. A nonzero preview also tells the parent
// to update its preview. An inactive or windowless editor is left untouched.
void RcBackGroundEditor::Refresh(int preview) {
    if (!IsActive() || !GetSafeHwnd()) return;
    // An entity whose access variable cannot be read counts as writable.
    bool writable = true;
    if (m_entity) {
        RtData access{};
        if (RiEntityGetVariable(m_entity, BGE_VAR_ACCESS, &access) == 0)
            writable = (access.u.n32 & BGE_ACCESS_WRITE) != 0;
    }
    paintSwatches();
    // Stays null for an entity that may not be written. Such an entity therefore shows as kind
    // none with its controls disabled, and Browse, swatchClicked and EditCloudsDetails turn away.
    m_background = nullptr;
    if (m_entity && writable) {
        if (RiEntityIsType(m_entity, BGE_SCENE_TYPE)) {
            const RtInt32 type = BGE_BACKGROUND_TYPE;
            RtEntityRef *list = nullptr;
            const RtEntityMask mask = RiEntityMaskOperation(RI_ENTITY_MASK_ALL, 1, 1, &type);
            // A scene is asked for its children of the background type, and the first one found is
            // the background in use. A scene without one leaves m_background null.
            if (!bgeFailed((RtStatus)RiEntityGetChildren(m_entity, mask, 0, &list)) && list)
                m_background = list->entity;
            // The list is released whenever one came back, even with a failed status.
            if (list) RiEntityRefDestroy(list);
        } else if (RiEntityIsType(m_entity, BGE_BACKGROUND_TYPE)) {
            m_background = m_entity;
        }
    }
    if (!m_background) {
        m_kind = KIND_NONE;
    } else {
        RtData index{};
        // A failed read keeps the previous kind.
        if (RiEntityGetVariable(m_background, BGE_VAR_SHADER, &index) == 0) m_kind = kindOfShader(index.u.n32);
    }
    enableKindControls();
    // The test is on m_entity, not m_background, so a scene that has no background yet still
    // offers the kinds and can be given its first one.
    for (int id : BGE_KIND_BUTTONS)
        if (WcWnd *control = GetDlgItem(id)) control->EnableWindow(m_entity && writable);
    // Depends on m_kind, so it must follow the kind's update above.
    if (m_background) readArguments(m_background);
    UpdatePreview();
    // The colours just read may differ from those painted at the start.
    paintSwatches();
    if (preview) RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, 0, 0, 0, 0);
}

// The image's file name on a new shader, when the editor has one.
RtStatus RcBackGroundEditor::setShaderFileName(RtShader *shader) {
    // No name is a success: the shader keeps whatever file name it was created with.
    if (m_values.fileName.empty()) return 0;
    RtData value{};
    value.type = RI_TYPE_STRING;
    value.u.str = const_cast<char *>(m_values.fileName.c_str());
    return RiShaderSetArgByIndex(shader, m_argIndex[ARG_FILE_NAME], &value);
}

// Writes the editor's values of one kind to a background that already has that kind's shader. The
// statuses are joined by OR, so one refused write leaves bit 0x2 set even when later ones succeed;
// the result is meant for bgeFailed, not for comparison with a single code. Kind none has nothing
// to write.
RtStatus RcBackGroundEditor::setKindArguments(RtEntity *target, int kind) {
    RtStatus status = 0;
    auto set = [&](int arg, const RtData &value) { status |= bgeWrite(target, m_argIndex[arg], value); };
    switch (kind) {
    case KIND_PLAIN: set(ARG_COLOUR, bgeColour(m_values.plain)); break;
    case KIND_IMAGE:
        // An empty name is not written, so it cannot wipe one the background holds.
        if (!m_values.fileName.empty()) {
            RtData value{};
            value.type = RI_TYPE_STRING;
            value.u.str = const_cast<char *>(m_values.fileName.c_str());
            set(ARG_FILE_NAME, value);
        }
        break;
    case KIND_GRADUATED:
        set(ARG_TOP, bgeColour(m_values.top));
        set(ARG_BOTTOM, bgeColour(m_values.bottom));
        break;
    case KIND_CLOUDS: {
        set(ARG_CLOUDS_COLOUR, bgeColour(m_values.clouds));
        set(ARG_CLOUDS_BACKGROUND, bgeColour(m_values.cloudsBackground));
        RtData scale{};
        scale.type = RI_TYPE_FLOAT;
        scale.u.d = m_values.scale;
        set(ARG_SCALE, scale);
        RtData detail{};
        detail.type = RI_TYPE_INT32;
        detail.u.i32 = m_values.detail;
        set(ARG_DETAIL, detail);
        break;
    }
    default: break;
    }
    return status;
}

void RcBackGroundEditor::ChooseKind(int kind) {
    // The range check protects m_shaderIndex, which applyKind indexes without a test. Choosing the
    // current kind does nothing, so a second click on a radio button does not build another
    // background.
    if (kind < KIND_NONE || kind > KIND_CLOUDS || !m_entity || kind == m_kind) return;
    applyKind(kind);
}

// With a scene, a new background of the kind's shader is attached to it;
// with a background, its shader index and arguments are written. An image
// without file name then asks for the file; when none is chosen the
// previous kind is chosen again.
void RcBackGroundEditor::applyKind(int kind) {
    if (!m_entity) return;
    // Saved now because the Refresh below replaces m_kind.
    const int previous = m_kind;
    if (RiEntityIsType(m_entity, BGE_SCENE_TYPE)) {
        RtShader *shader = RiShaderCreateByIndex(BGE_BACKGROUND_CLASS, m_shaderIndex[kind]);
        if (!shader) return;
        // The file name goes onto the shader before the entity is made from it; the other kinds
        // get their arguments on the finished background.
        if (kind == KIND_IMAGE) setShaderFileName(shader);
        RtEntity *background = RiEntityCreateBackground(nullptr, shader);
        if (!background) {
            // No entity was made to take the shader over, so it is still this method's to destroy.
            RiShaderDestroy(shader);
            return;
        }
        if (kind != KIND_IMAGE) setKindArguments(background, kind);
        bgeCancelRender();
        // Attaching may remove or delete the old background, and the messages about that arrive
        // during the call. While m_busy is set their handlers drop pointers but do not refresh;
        // the Refresh further down does it once, when the scene is settled.
        m_busy = 1;
        const RtStatus attached = RiEntitySetEntity(m_entity, background, nullptr, BGE_ATTACH_FLAGS);
        m_busy = 0;
        // A background the scene refused belongs to nobody: it goes.
        if (bgeFailed(attached)) RiEntityDestroy(background);
    } else if (RiEntityIsType(m_entity, BGE_BACKGROUND_TYPE)) {
        RtData index{};
        index.type = RI_TYPE_NAT32;
        index.u.n32 = m_shaderIndex[kind];
        bgeCancelRender();
        // The shader index is written before the arguments, because their indexes belong to the
        // new shader.
        RiEntitySetVariable(m_entity, BGE_VAR_SHADER, &index);
        setKindArguments(m_entity, kind);
    } else {
        return;
    }
    // Decided before Refresh, which may fill m_values.fileName from the new background. Without a
    // name the preview update is held back; Browse sends it once a file is accepted.
    const bool noFile = kind == KIND_IMAGE && m_values.fileName.empty();
    Refresh(noFile ? 0 : 1);
    if (!noFile) return;
    Browse();
    if (!m_values.fileName.empty()) return;
    // The result is never the image kind: a previous image falls to plain. So the nested applyKind
    // below cannot ask for a file again, and the recursion ends after one step.
    const int back = previous == KIND_NONE        ? KIND_NONE
                     : previous == KIND_GRADUATED ? KIND_GRADUATED
                     : previous == KIND_CLOUDS    ? KIND_CLOUDS
                                                  : KIND_PLAIN;
    if (back != m_kind) applyKind(back);
}

// The user is asked for the file through the session manager's file
// request (kind 6, message 109) and the chosen name is written to the
// background's file-name argument. The session manager's own question on a
// file name of no value is not used: its file search refuses a missing
// name before it asks, and the write leaves the argument empty, which
// would lose the image named before. A request that is cancelled writes
// nothing; a name the argument does not take is replaced by the one it
// held before.
RtStatus RcBackGroundEditor::Browse() {
    // Kept in locals because messages handled while the user chooses a file may change
    // m_background; the later comparisons tell whether it is still the same entity.
    RtEntity *background = m_background;
    const RtNat32 index = m_argIndex[ARG_FILE_NAME];
    if (!background || !index) return BGE_REFUSED;
    const std::string before = m_values.fileName;
    RtData reply{};
    const RtInt32 answer = RiSessionSendMessage(nullptr, BGE_FILE_REQUEST, BGE_FILE_MESSAGE, &reply,
                                                (RtConstGString)before.c_str(), (RtConstGString)BGE_IMAGE_FILTER,
                                                (RtConstGString)BGE_IMAGE_EXTENSION);
    // An empty name is treated like a cancel: nothing has been written yet, and m_values still
    // holds the earlier name.
    if (answer != RI_REPLY_VALUE || reply.type != RI_TYPE_STRING || !reply.u.str || !reply.u.str[0])
        return BGE_REFUSED;
    const std::string chosen = reply.u.str;
    RtData name{};
    name.type = RI_TYPE_STRING;
    name.u.str = const_cast<char *>(chosen.c_str());
    bgeCancelRender();
    const RtStatus written = bgeWrite(background, index, name);
    RtData held{};
    // A good status is not enough. The argument is read back and must hold a name, on the
    // background that was in use at the start; the name kept is the one the argument reports, not
    // the one chosen.
    const bool taken = !bgeFailed(written) && m_background == background &&
                       bgeRead(background, index, RI_TYPE_STRING, &held) && held.u.str && held.u.str[0];
    if (taken) {
        m_values.fileName = held.u.str;
        Refresh(1);
        return 0;
    }
    // Restored just when there was a name and the background is still in use; otherwise the
    // pointer may name an entity that is gone.
    if (!before.empty() && m_background == background) {
        RtData back{};
        back.type = RI_TYPE_STRING;
        back.u.str = const_cast<char *>(before.c_str());
        bgeWrite(background, index, back);
    }
    // The writes above can bring change messages whose Refresh reads the argument into m_values,
    // so the earlier name is put back explicitly.
    m_values.fileName = before;
    return BGE_REFUSED;
}

RtStatus RcBackGroundEditor::EditCloudsDetails() {
    RcApplication *app = RfApp();
    // m_details bars a second dialog of this editor, bgeDialogOwner one of another editor: the
    // content function finds its owner through that single global.
    if (!app || !m_background || !GetSafeHwnd() || m_details || bgeDialogOwner) return BGE_REFUSED;
    auto *dialog = new RcDialogWindow(BGE_DIALOG_KIND);
    if (!dialog) return BGE_NO_MEMORY;
    WcString title;
    RfGetNotifyResourceString(BGE_TITLE_CLOUDS, title);
    const RtStatus made = dialog->Create(this, (const char *)title, BGE_DIALOG_STYLE);
    if (bgeFailed(made)) {
        // A dialog that failed its creation is not registered: the
        // application cannot destroy it, so it is freed here.
        if (app->IsDialogValid(dialog)) app->DestroyDialog(dialog);
        else delete dialog;
        return made;
    }
    m_details = dialog;
    // The content function and the owner must be in place before SetActive, which builds and runs
    // the dialog and returns when it has ended.
    dialog->SetModalWidgetFunc(bgeCloudsContent);
    dialog->SetButtonConf(BGE_DIALOG_BUTTONS);
    bgeDialogOwner = this;
    bgeDialogEditor = nullptr;
    m_dialogAccepted = 0;
    // The dialog applies its changes at once, so entity-changed messages arrive during the run;
    // RFM_EntityChanged ignores them while this is set.
    m_dialogRunning = 1;
    RcBaseWindow *base = dialog;
    base->SetActive(1, 1);
    m_dialogRunning = 0;
    m_details = nullptr;
    // The run took the dialog's window; the object, made without automatic
    // deletion, is the editor's to free.
    delete dialog;
    bgeDialogOwner = nullptr;
    if (RcWidgetShaderEditor *editor = bgeDialogEditor) {
        bgeDialogEditor = nullptr;
        // The application is asked to destroy the widget just while it still knows it; the object
        // is freed in either case.
        if (app->IsWidgetValid(editor)) app->DestroyWidget(editor);
        delete editor;
    }
    if (m_dialogAccepted) {
        // Refresh comes first so that the colours, scale and detail set in the dialog are read
        // into m_values. applyKind then writes m_values, and with the old ones it would undo the
        // edits. It is called directly because ChooseKind ignores the kind already chosen.
        Refresh(1);
        if (m_entity) applyKind(KIND_CLOUDS);
    }
    return 0;
}

void RcBackGroundEditor::paintSwatches() {
    if (!GetSafeHwnd()) return;
    struct Swatch {
        int id;
        const double *colour;
    } const swatches[] = {{BGE_TOP_SWATCH, m_values.top},
                          {BGE_BOTTOM_SWATCH, m_values.bottom},
                          {BGE_PLAIN_SWATCH, m_values.plain}};
    for (const Swatch &s : swatches)
        if (WcWnd *control = GetDlgItem(s.id)) {
            control->Invalidate(false);
            RfFillWindow(control, RfColourToCOLORREF(s.colour));
        }
}

// The colour comes from the application's callback handler. A handler that
// cannot tell a cancel from a choice hands back the colour it was given: a
// colour that shows as the current one is not written, so that a cancel
// leaves the argument as it was.
void RcBackGroundEditor::swatchClicked(int arg, double colour[3]) {
    RcApplication *app = RfApp();
    RcCallBackHandler *handler = app ? app->GetCallBackHandler() : nullptr;
    if (!handler || !m_background) return;
    // Starts as the current colour, so a handler that writes nothing also ends at the comparison
    // below.
    double chosen[3] = {colour[0], colour[1], colour[2]};
    if (bgeFailed(handler->SelectColour(this, colour, chosen))) return;
    // The comparison is made on the packed display colours, eight bits a channel, so a change too
    // small to alter one of them is dropped as well.
    if (RfColourToCOLORREF(chosen) == RfColourToCOLORREF(colour)) return;
    bgeCancelRender();
    bgeWrite(m_background, m_argIndex[arg], bgeColour(chosen));
    // m_values is not set here: Refresh reads the colour back from the background, so the swatch
    // shows what the argument really took.
    Refresh(1);
}

WnResult RcBackGroundEditor::OnEditorLButtonDown(WnWParam, WnLParam lParam) {
    // The halves are cast to signed 16 bits so that a point left of or above the client area stays
    // negative: 0xFFFF becomes -1, not 65535.
    const WnPoint at{(int16_t)WN_LOWORD(lParam), (int16_t)WN_HIWORD(lParam)};
    struct Swatch {
        int id, kind, arg;
        double *colour;
    } const swatches[] = {{BGE_TOP_SWATCH, KIND_GRADUATED, ARG_TOP, m_values.top},
                          {BGE_BOTTOM_SWATCH, KIND_GRADUATED, ARG_BOTTOM, m_values.bottom},
                          {BGE_PLAIN_SWATCH, KIND_PLAIN, ARG_COLOUR, m_values.plain}};
    for (const Swatch &s : swatches) {
        WnRect r{};
        // Swatches of the other kinds are passed over, as their arguments do not belong to the
        // current shader.
        if (s.kind != m_kind || !bgeChildRect(this, GetDlgItem(s.id), &r)) continue;
        if (at.x >= r.left && at.x < r.right && at.y >= r.top && at.y < r.bottom) {
            swatchClicked(s.arg, s.colour);
            break;
        }
    }
    return Default();
}

bool RcBackGroundEditor::OnCommand(WnWParam wParam, WnLParam lParam) {
    if (WN_HIWORD(wParam) == WN_BN_CLICKED) {
        // The cases return true whether or not the action was carried out; a cancelled file
        // request also counts as handled. Other ids and notifications go to the base class.
        switch ((int)WN_LOWORD(wParam)) {
        case BGE_NONE: ChooseKind(KIND_NONE); return true;
        case BGE_PLAIN: ChooseKind(KIND_PLAIN); return true;
        case BGE_IMAGE: ChooseKind(KIND_IMAGE); return true;
        case BGE_GRADUATED: ChooseKind(KIND_GRADUATED); return true;
        case BGE_CLOUDS: ChooseKind(KIND_CLOUDS); return true;
        case BGE_BROWSE: Browse(); return true;
        case BGE_DETAILS: EditCloudsDetails(); return true;
        default: break;
        }
    }
    return RcDialog::OnCommand(wParam, lParam);
}

// ------------------------------------------------------------ framework messages

RtStatus RcBackGroundEditor::RFM_SetEntity(RtEntity *entity, int) {
    // The entity already edited is turned away too, which spares a needless Refresh and preview
    // update.
    if (!CanSetEntity() || !entity || entity == m_entity) return BGE_NOT_TAKEN;
    if (!RiEntityIsType(entity, BGE_BACKGROUND_TYPE) && !RiEntityIsType(entity, BGE_SCENE_TYPE)) return BGE_NOT_TAKEN;
    m_entity = entity;
    Refresh(1);
    return 0;
}

RtStatus RcBackGroundEditor::RFM_ModifyStyle(uint64_t removeMask, uint64_t addMask) {
    // A bit named in either mask counts as a change, and the add mask wins: with the bit in both,
    // the clouds controls are shown.
    if ((removeMask | addMask) & BGE_EXPOSE_CLOUDS) {
        m_exposeClouds = (addMask & BGE_EXPOSE_CLOUDS) ? 1 : 0;
        showCloudsControls();
        Refresh(0);
    }
    if ((removeMask | addMask) & BGE_PERSISTENT) {
        m_persistent = (addMask & BGE_PERSISTENT) ? 1 : 0;
        // The shared values replace the editor's own, then Refresh overwrites those of the current
        // kind with what the background holds, if there is one.
        if (m_persistent) m_values = PersistentValues();
        Refresh(0);
    }
    return RcMsgMap::RFM_ModifyStyle(removeMask, addMask);
}

RtStatus RcBackGroundEditor::RFM_SetFont(WcFont *font) {
    const RtStatus status = RcMsgMap::RFM_SetFont(font);
    if (m_font) RfSetWindowFont(this, m_font, 1);
    return status;
}

RtStatus RcBackGroundEditor::RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) {
    // The code needs bit 0x800 and low twelve bits below 0xC00. So 0x8FF passes and 0x1800 does
    // too, as its low part is 0x800, while 0xC00 and 0x7FF are ignored.
    if (!(code & BGE_EXCHANGE_BIT) || (code & 0xFFFu) >= BGE_EXCHANGE_LIMIT || !m_entity) return 0;
    if (entity && entity == m_entity) {
        // The replacement may be null; Refresh then shows an editor with no entity. When the
        // background of a scene is exchanged instead, Refresh finds the new one among the scene's
        // children.
        m_entity = other;
        Refresh(0);
    } else if (entity && entity == m_background) {
        Refresh(0);
    }
    return 0;
}

RtStatus RcBackGroundEditor::RFM_RemoveEntity(RtEntity *, RtEntity *entity) {
    if (!entity || (entity != m_entity && entity != m_background)) return 0;
    if (entity == m_entity) m_entity = nullptr;
    if (!m_busy) Refresh(1);
    return 0;
}

RtStatus RcBackGroundEditor::RFM_DeleteEntity(RtEntity *entity, const char *) {
    if (!entity || (entity != m_entity && entity != m_background)) return 0;
    // Cleared here and not left to Refresh, which is skipped while m_busy is set and returns early
    // in an inactive editor; the pointer would otherwise outlive the entity.
    m_background = nullptr;
    if (entity == m_entity) m_entity = nullptr;
    if (!m_busy) Refresh(1);
    return 0;
}

RtStatus RcBackGroundEditor::RFM_EntityChanged(RtEntity *entity, uint32_t) {
    if (m_dialogRunning || !m_entity || !entity) return 0;
    if (entity == m_entity || entity == m_background) Refresh(1);
    return 0;
}

RtStatus RcBackGroundEditor::RFM_UpdateOK() {
    // The dialog applies its pending input before the flag is set; EditCloudsDetails looks at the
    // flag after the run and then takes the values over.
    if (m_details && m_details->GetWindow()) RfSendGenMsgToWindow(m_details->GetWindow(), RFM_ID_APPLY, 1, 0, 0, 0);
    m_dialogAccepted = 1;
    return 0;
}

RtStatus RcBackGroundEditor::RFM_UpdateCancel() {
    if (m_details && m_details->GetWindow()) RfSendGenMsgToWindow(m_details->GetWindow(), RFM_ID_CANCEL, 1, 0, 0, 0);
    m_dialogAccepted = 0;
    return 0;
}

RtStatus RcBackGroundEditor::RFM_UpdatePreview(uint32_t) { return 0; }

RtStatus RcBackGroundEditor::RFM_ParentNotify(uint32_t type) {
    // Type 0 leads to Layout(1), which fits this window into the parent. The resulting size
    // message then places the controls through OnEditorSize and Layout(0).
    if (type == 0) return IsAutoResizable() ? Layout(1) : 0;
    return RcMsgMap::RFM_ParentNotify(type);
}

// ------------------------------------------------------------ window messages

WnResult RcBackGroundEditor::OnEditorSize(WnWParam wParam, WnLParam lParam) {
    const WnResult result = OnSizeMessage(wParam, lParam);
    // m_inOwnResize stops a size message raised by the layout itself from starting another layout.
    if (m_initialised && !m_inOwnResize) {
        m_inOwnResize = 1;
        Layout(0);
        m_inOwnResize = 0;
    }
    return result;
}

WnResult RcBackGroundEditor::OnEditorPaint(WnWParam, WnLParam) {
    // The default painting runs first; the swatch colours go on top and would be covered in the
    // other order.
    const WnResult result = Default();
    paintSwatches();
    return result;
}

WnResult RcBackGroundEditor::OnEditorDestroy(WnWParam wParam, WnLParam lParam) {
    m_preview.DeleteObject();
    // Saved by each editor that is destroyed, with or without the persistent style; the style
    // matters for loading alone.
    PersistentValues() = m_values;
    return OnDestroyMessage(wParam, lParam);
}

// Has two separate jobs: with fromParent it resizes this window inside the parent's margins and
// returns; without it, it places the controls in the present width.
RtStatus RcBackGroundEditor::Layout(int fromParent) {
    WcWnd *parent = GetSafeHwnd() ? GetParent() : nullptr;
    if (!parent) return BGE_NO_WINDOW;
    const int mx = bgeMetric(RC_METRIC_MARGIN_X), my = bgeMetric(RC_METRIC_MARGIN_Y);
    if (fromParent) {
        WnRect area{};
        parent->GetClientRect(&area);
        // A parent area of 400 by 300 with margins of 5 gives a window at 5, 5 of 390 by 290.
        MoveWindow(mx, my, area.right - area.left - 2 * mx, area.bottom - area.top - 2 * my, false);
        return 0;
    }
    WnRect own{}, label{};
    GetClientRect(&own);
    if (!bgeChildRect(this, GetDlgItem(BGE_PLAIN_LABEL), &label)) return BGE_NO_WINDOW;
    const int margin = 2 * mx, w = own.right - own.left;
    // The plain label's left edge is the indent of the details; place puts the label back at l, so
    // repeated layouts do not drift. With w 400, l 20 and mx 5, margin is 10 and m is 180: labels
    // start at 20 and are 170 wide, swatches run from 220 to 390, one margin short of the edge.
    const int l = label.left, m = (w - 2 * l) / 2;
    auto place = [this](int id, int x, int width) {
        WcWnd *control = GetDlgItem(id);
        WnRect r{};
        // Only x and width change; top and height stay, and a missing control is passed over.
        if (!bgeChildRect(this, control, &r)) return;
        control->MoveWindow(x, r.top, width, r.bottom - r.top, false);
    };
    for (int id : BGE_KIND_BUTTONS) place(id, margin, (w - 2 * margin) / 2 - margin);
    for (int id : {BGE_PLAIN_LABEL, BGE_TOP_LABEL, BGE_BOTTOM_LABEL, BGE_BROWSE, BGE_DETAILS}) place(id, l, m - margin);
    for (int id : {BGE_TOP_SWATCH, BGE_BOTTOM_SWATCH, BGE_PLAIN_SWATCH}) place(id, 2 * margin + m + l, m - margin);
    RfFitChildrenToTextHeight(this, GetDlgItem(BGE_PLAIN_LABEL), m_font ? (void *)m_font->GetSafeHandle() : nullptr);
    // Centres the preview box in the right half, level with the image button: with w 400 and a box
    // 100 wide, its left edge is 200 + (200 - 100) / 2 = 250.
    WnRect image{};
    if (bgeChildRect(this, GetDlgItem(BGE_IMAGE), &image))
        m_previewOrigin = WnPoint{w / 2 + (w / 2 - m_previewBox.cx) / 2, image.top};
    Refresh(0);
    return 0;
}

// With a null widget no editor is allocated and null is passed on; otherwise the new editor is
// handed to RfCreateDialogEditor with the template number. The style and the last argument are not
// used.
RtStatus RfCreateBackgroundEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t) {
    return RfCreateDialogEditor(widget, widget ? new RcBackGroundEditor : nullptr, BGE_TEMPLATE, parent, name);
}
