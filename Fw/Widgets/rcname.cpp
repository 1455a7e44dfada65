// rcname.cpp - the name widget: its create function, its three child
// controls and their layout, and the framework messages that choose and
// follow its entity.

#include "quarnfw/rfnamewidget.h"

#include "quarnfw/rfapp.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfwinhelp.h"

namespace {

// Puts up to three child controls, a label, an edit and a thumbnail static, in one window and
// keeps them showing the name of an entity. The create function only makes the outer window; the
// children are made by Initialise on the first activation. The framework messages change the
// stored state (entities, mask, config bits, texts) and then call UpdateControls, which rebuilds
// layout, texts and enabling from that state. UpdateControls does nothing until the three children
// exist, so state set earlier is kept and appears with the first activation.
constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NO_MEMORY = 0x40000006;
constexpr uint16_t KIND_CONTROL_WINDOW = 11;

constexpr uint32_t WINDOW_STYLE = WN_WS_CHILD | WN_WS_VISIBLE;   // 0x50000000
constexpr uint32_t EDIT_STYLE = 0x50010080;    // child, visible, tab stop, auto horizontal scroll
constexpr uint32_t IMAGE_STYLE = 0x5000000E;   // child, visible, bitmap
constexpr uint32_t CLIENT_EDGE = 0x200;
constexpr uint64_t STYLE_BUTTON_FACE = 0x20000;

constexpr uint32_t CONTROL_MONITOR = 0x10007;
constexpr uint32_t CONTROL_CONFIG = 0x120000;
constexpr uint32_t CONTROL_OVERRIDE = 0x120001;
constexpr uint32_t CONTROL_DESCRIPTOR = 0x120002;
constexpr uint32_t CONTROL_NAMED = 0x120003;
constexpr uint32_t CONTROL_MASK = 0x120004;

constexpr uint32_t CHANGE_NAME = 2, CHANGE_IMAGE = 4;
constexpr RtNat32 VAR_THUMBNAIL_IMAGE = 24;
constexpr int THUMBNAIL = 48;
constexpr int THUMBNAIL_COLUMN = 52;   // the thumbnail and its gap
constexpr int MASK_TEST = 4;           // RiEntityMaskFlagOperation: the mask itself when the type is in it

// The kind of an entity as the views test it against their masks: its own
// type when it reports one other than 0 and 2 (a reference or link), else
// the type it resolves to.
unsigned kindOf(RtEntity *entity) {
    RtNat32 own = 0;
    const RtNat32 type = RiEntityGetType(entity, &own);
    // With own = 7 and type = 3 the answer is 7; with own = 2 and type = 3 it is 3.
    // RiEntityGetType may leave own untouched, hence its start value of 0, which falls back to
    // type.
    return own != 0 && own != 2 ? own : type;
}

// Negative sizes become 0 because the layout subtracts the thumbnail column without checking: a
// client 30 wide gives the edit 30 - 52 = -22.
void place(WcWnd *control, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    control->MoveWindow(x, y, width, height, true);
}

// Shrinks the control to nothing and leaves its visible style alone, so the next place() is enough
// to bring it back when the config changes.
void hide(WcWnd *control) { control->MoveWindow(0, 0, 0, 0, true); }

void addClientEdge(WcWnd *control) {
    // The bit is added to the extended style read back from the window, so bits the control
    // already has are kept.
    WnSetWindowLongPtr(control->m_hWnd, WN_GWL_EXSTYLE, (intptr_t)(control->GetExStyle() | CLIENT_EDGE));
}

// Takes a null pointer, since a child may never have been made. The window goes first, while its
// C++ object still exists to receive the messages of the destruction.
void destroyChild(WcWnd *control) {
    if (!control) return;
    if (control->m_hWnd) control->DestroyWindow();
    delete control;
}

}   // namespace

WC_BEGIN_MESSAGE_MAP(RcName, RcCWnd)
    WC_ON_MESSAGE(WN_WM_SIZE, OnNameSize)
WC_END_MESSAGE_MAP()

RcName::RcName() = default;

// The widget owns its three children and the thumbnail bitmap, and this is where they are
// released.
RcName::~RcName() {
    m_thumbnail.DeleteObject();
    destroyChild(m_label);
    destroyChild(m_edit);
    destroyChild(m_image);
    m_label = nullptr;
    m_edit = nullptr;
    m_image = nullptr;
}

// On success the widget holds the new window; when Create fails the window object is deleted here
// and the widget is given none. The window starts at size zero and without children, so a later
// size message and the first activation bring up its contents.
RtStatus RfCreateNameWidget(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t controlId) {
    RcResourceGuard guard;
    if (!widget) return REFUSED;
    widget->SetBaseType(KIND_CONTROL_WINDOW);
    auto *window = new RcName;
    if (!window) return NO_MEMORY;
    if (!window->Create(nullptr, "", WINDOW_STYLE, WnRect{0, 0, 0, 0}, parent, controlId)) {
        delete window;
        return REFUSED;
    }
    window->SetWindowText(name ? name : "");
    window->RFM_ModifyStyle(0, STYLE_BUTTON_FACE);
    widget->SetWindow(window);
    return 0;
}

// Prefers the font set on the widget and otherwise asks the window for its own. The result may be
// null, when there is no window or it uses the system font. UpdateControls measures text with this
// same font, so the edit's height fits what is drawn in it.
WnFont RcName::ChildFont() {
    if (m_font && m_font->GetSafeHandle()) return (WnFont)m_font->GetSafeHandle();
    return m_hWnd ? (WnFont)SendMessage(WN_WM_GETFONT, 0, 0) : nullptr;
}

// Makes just the children that are still missing, so a repeated call does not duplicate any. It
// answers 0 even when a child could not be made; the null pointer left behind is what tells
// UpdateControls to stay idle.
RtStatus RcName::Initialise() {
    RcResourceGuard guard;
    if (!m_hWnd) return REFUSED;
    const WnFont font = ChildFont();
    const WnRect empty{0, 0, 0, 0};
    if (!m_label) {
        m_label = new RcStatic(font);
        if (m_label && !m_label->Create(nullptr, "", WINDOW_STYLE, empty, this, RC_NAME_LABEL_ID)) {
            // A child pointer is either null or has a window behind it. UpdateControls tests the
            // pointers alone and relies on this.
            delete m_label;
            m_label = nullptr;
        }
    }
    if (!m_edit) {
        m_edit = new RcEditName;
        if (m_edit && !m_edit->Create(EDIT_STYLE, empty, this, RC_NAME_EDIT_ID)) {
            delete m_edit;
            m_edit = nullptr;
        }
        if (m_edit) {
            // The label got its font through its constructor; the edit and the image need the
            // message. A null font is not sent, which leaves the control its default.
            if (font) m_edit->SendMessage(WN_WM_SETFONT, (WnWParam)font, 0);
            addClientEdge(m_edit);
        }
    }
    if (!m_image) {
        m_image = new WcStatic;
        if (m_image && !m_image->Create("", IMAGE_STYLE, empty, this, RC_NAME_IMAGE_ID)) {
            delete m_image;
            m_image = nullptr;
        }
        if (m_image) {
            if (font) m_image->SendMessage(WN_WM_SETFONT, (WnWParam)font, 0);
            addClientEdge(m_image);
        }
    }
    return 0;
}

// One config bit decides whether the edit names the separately set entity or the widget's own. The
// thumbnail does not go through here and follows m_pEntity in both cases.
RtEntity *RcName::ShownEntity() const { return (m_config & RC_NAME_SHOW_NAMED) ? m_named : m_pEntity; }

int RcName::Accepts(RtEntity *entity) const {
    // The mask operation hands back the mask itself when the kind is in it, so equality with
    // m_mask means yes. Callers test for null first, because clearing the entity is allowed
    // whatever the mask says.
    return RiEntityMaskFlagOperation(m_mask, MASK_TEST, (RtInt32)kindOf(entity)) == m_mask ? 1 : 0;
}

// Needs m_image to exist, which UpdateControls has checked. The variable has to be readable, a
// generic pointer and not null before it is converted; if one step fails, shown stays null.
void RcName::ShowThumbnail() {
    m_thumbnail.DeleteObject();
    WnBitmap shown = nullptr;
    if ((m_config & RC_NAME_THUMBNAIL) && m_pEntity) {
        RtData value{};
        if (!RI_STATUS_FAILED(RiEntityGetVariable(m_pEntity, VAR_THUMBNAIL_IMAGE, &value)) &&
            value.type == RI_TYPE_GENERICPTR && value.u.ptr &&
            !RI_STATUS_FAILED(RfImageToBitmap(static_cast<RtImage *>(value.u.ptr), THUMBNAIL, THUMBNAIL, this, 0,
                                              &m_thumbnail)))
            shown = (WnBitmap)m_thumbnail.GetSafeHandle();
    }
    // Without a thumbnail the static is emptied, so that it never shows the
    // picture of an entity it no longer names.
    m_image->SendMessage(WN_STM_SETIMAGE, WN_IMAGE_BITMAP, (WnLParam)shown);
}

RtStatus RcName::UpdateControls() {
    RcResourceGuard guard;
    // Messages may arrive before the first activation or after a child failed to be made. Their
    // state is already stored, so returning 0 here loses nothing.
    if (!m_label || !m_edit || !m_image || !m_hWnd) return 0;
    WnRect client{};
    GetClientRect(&client);
    const int32_t W = client.right - client.left, H = client.bottom - client.top;

    // Enabled first and disabled again at the end while the widget is inactive, so the same pass
    // serves activation and deactivation.
    m_label->EnableWindow(true);
    m_edit->EnableWindow(true);

    // The edit is one and a half text lines high, centred in its row; a row
    // lower than that gives the edit the whole row.
    WnSize text{0, 0};
    RfGetTextExtent(this, ChildFont(), "SOME", &text);
    // A text height of 16 gives h = 24. In a single row of H = 40, y0 is (40 - 24) / 2 = 8; with
    // two rows a is 20, lower than 24, so h becomes 20 and y0 stays 0. The cast cuts fractions: a
    // height of 15 gives 22.
    int32_t h = (int32_t)(text.cy * 1.5);
    const int32_t a = (m_config & RC_NAME_TWO_ROWS) ? H / 2 : H;
    int32_t y0 = 0;
    if (h < a) y0 = (a - h) / 2;
    else h = a;

    ShowThumbnail();

    const bool thumbnail = (m_config & RC_NAME_THUMBNAIL) != 0;
    bool centred = false;
    if (m_config & RC_NAME_NO_LABEL) {
        hide(m_label);
        if (thumbnail) {
            place(m_edit, THUMBNAIL_COLUMN, y0, W - THUMBNAIL_COLUMN, h);
            place(m_image, 0, a / 2 - THUMBNAIL / 2, THUMBNAIL, THUMBNAIL);
        } else {
            place(m_edit, 0, y0, W, h);
            hide(m_image);
        }
    } else if (m_config & RC_NAME_TWO_ROWS) {
        centred = true;
        if (thumbnail) {
            place(m_label, THUMBNAIL_COLUMN, 0, W - THUMBNAIL_COLUMN, H / 2);
            place(m_edit, THUMBNAIL, H / 2 + y0, W - THUMBNAIL, h);
            place(m_image, 0, H / 2 - THUMBNAIL / 2, THUMBNAIL, THUMBNAIL);
        } else {
            place(m_label, 0, 0, W, H / 2);
            place(m_edit, 0, H / 2 + y0, W, h);
            hide(m_image);
        }
    } else if (thumbnail) {
        // The thumbnail column comes off first and the rest is halved: W = 252 gives half = 100,
        // the label from 52 to 152 and the edit from 152 to 252.
        const int32_t half = (W - THUMBNAIL_COLUMN) / 2;
        place(m_label, THUMBNAIL_COLUMN, 0, half, H);
        place(m_edit, THUMBNAIL_COLUMN + half, y0, half, h);
        place(m_image, 0, H / 2 - THUMBNAIL / 2, THUMBNAIL, THUMBNAIL);
    } else {
        place(m_label, 0, 0, W / 2, H);
        place(m_edit, W / 2, y0, W / 2, h);
        hide(m_image);
    }
    if (!(m_config & RC_NAME_NO_LABEL)) {
        // The centre style is taken away as well as added, since the config may have changed from
        // two rows to one since the last pass. The Invalidate makes the label redraw with the new
        // alignment.
        if (centred) m_label->ModifyStyle(0, WN_SS_CENTER);
        else m_label->ModifyStyle(WN_SS_CENTER, 0);
        m_label->Invalidate();
    }

    const bool readOnly = (m_config & RC_NAME_READ_ONLY) || !RfEntityHaveWriteAccess(m_pEntity);
    m_edit->SetReadOnly(readOnly);

    m_label->SetWindowText(m_descriptor.c_str());

    if (!m_overrideName.empty()) {
        m_edit->SetEntity(nullptr);   // the shown text is no entity's name: nothing to write back
        m_edit->SetWindowText(m_overrideName.c_str());
    } else {
        // ShowEntityName takes no argument and works from the edit's own entity, so the entity has
        // to be set before it.
        m_edit->SetEntity(ShownEntity());
        m_edit->ShowEntityName();
    }

    if (m_inactive) {
        m_label->EnableWindow(false);
        m_edit->EnableWindow(false);
        m_image->EnableWindow(false);
    }
    return 0;
}

// ------------------------------------------------------ framework messages

RtStatus RcName::RFM_SetActive(int active, int flag) {
    RcResourceGuard guard;
    RcMsgMap::RFM_SetActive(active, flag);
    if (active) {
        // The children are made once, on the first activation. Later activations lay out again
        // only after a deactivation, and a deactivation before the first activation is ignored.
        if (!m_initialised) {
            Initialise();
            m_initialised = 1;
            // The controls show the widget's entity at its size at once,
            // not only after the next resize.
            UpdateControls();
        } else if (m_inactive) {
            m_inactive = 0;
            UpdateControls();
        }
    } else if (m_initialised) {
        m_inactive = 1;
        UpdateControls();
    }
    return 0;
}

RtStatus RcName::RFM_SetEntity(RtEntity *entity, int) {
    RcResourceGuard guard;
    // This message and RFM_SelectEntity exclude each other through the follow-selection bit, so
    // just one of them drives the entity. A refused entity also answers 0 and leaves the old one
    // showing.
    if ((m_config & RC_NAME_FOLLOW_SELECTION) || !CanSetEntity()) return 0;
    if (entity && !Accepts(entity)) return 0;
    SetEntity(entity);
    UpdateControls();
    return 0;
}

RtStatus RcName::RFM_SelectEntity(RtEntity *entity, RtMessageValue) {
    RcResourceGuard guard;
    if (!(m_config & RC_NAME_FOLLOW_SELECTION)) return 0;
    if (entity && !Accepts(entity)) return 0;
    SetEntity(entity);
    UpdateControls();
    return 0;
}

// The value is a number or a pointer, depending on the id. A null text becomes an empty one, which
// for the override brings the entity's name back. The monitored variable does not affect the
// display, so it skips the layout.
RtStatus RcName::RFM_ModifyControl(uint32_t controlId, void *value, int flag) {
    RcResourceGuard guard;
    bool update = true;
    switch (controlId) {
    case CONTROL_MONITOR:
        m_monitoredVariable = (RtNat32)(uintptr_t)value;
        update = false;
        break;
    case CONTROL_CONFIG: m_config = (unsigned)(uintptr_t)value; break;
    case CONTROL_OVERRIDE: m_overrideName = value ? static_cast<const char *>(value) : ""; break;
    case CONTROL_DESCRIPTOR: m_descriptor = value ? static_cast<const char *>(value) : ""; break;
    case CONTROL_NAMED: m_named = static_cast<RtEntity *>(value); break;
    case CONTROL_MASK:
        m_mask = (RtEntityMask)(uintptr_t)value;
        // A new mask is applied to what is already held: entities it does not admit are dropped
        // before the layout runs.
        if (m_pEntity && !Accepts(m_pEntity)) SetEntity(nullptr);
        if (m_named && !Accepts(m_named)) m_named = nullptr;
        break;
    default: update = false; break;
    }
    if (update) UpdateControls();
    // The base class gets each id, including those handled above.
    return RcCWnd::RFM_ModifyControl(controlId, value, flag);
}

RtStatus RcName::RFM_EntityChanged(RtEntity *entity, uint32_t code) {
    RcResourceGuard guard;
    // A code of 6 or 2 passes, a code of 1 does not. The null test matters because m_pEntity or
    // m_named may be null and would match a null entity.
    if ((code & (CHANGE_NAME | CHANGE_IMAGE)) && entity && (entity == m_pEntity || entity == m_named))
        UpdateControls();
    return 0;
}

RtStatus RcName::RFM_DeleteEntity(RtEntity *entity, const char *) {
    RcResourceGuard guard;
    if (!entity) return 0;
    bool changed = false;
    if (entity == m_named) {
        m_named = nullptr;
        changed = true;
    }
    // The same entity can be both the named one and the widget's own, so both places are checked
    // before one common update.
    if (ForgetEntity(entity)) changed = true;
    // The edit must not keep a deleted entity, even when the layout cannot
    // run yet.
    if (m_edit && m_edit->GetEntity() == entity) m_edit->SetEntity(nullptr);
    if (changed) UpdateControls();
    return 0;
}

RtStatus RcName::RFM_ExchangeEntity(RtEntity *oldEntity, RtEntity *newEntity, uint32_t code) {
    RcResourceGuard guard;
    if (!IsUserChangeCode(code)) {
        // For codes that are not user changes the replacement is taken over directly; for the
        // others OnExchange decides, and the controls are refreshed only while the widget is
        // active.
        if (IsEntity(oldEntity)) {
            SetEntity(newEntity);
            UpdateControls();
        }
    } else if (OnExchange(oldEntity, newEntity, code) && IsActive()) {
        UpdateControls();
    }
    return 0;
}

WnResult RcName::OnNameSize(WnWParam wParam, WnLParam lParam) {
    // The inherited size handling runs first and its result is returned; the layout then reads the
    // client rectangle itself.
    const WnResult result = OnSizeMessage(wParam, lParam);
    UpdateControls();
    return result;
}
