// rwsceneryattr.cpp - the scenery attributes page (kind 83): the material
// and the texture space of one scenery part, each on a button that opens a
// picker and takes dropped entities.

#include "quarn/rimaterial.h"
#include "quarn/rishaddb.h"
#include "quarn/risystem.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rwdialogedit.h"
#include "quarnfw/rwscenerycfg.h"
#include "quarnfw/rwwidgets.h"

namespace {

// Shows the material and the texture space of one scenery part and lets the user replace them by a
// picker or by dropping an entity. OnInitDialog sets up the drop zones and default entities and
// reads the current part. The framework messages then keep m_part up to date, and Refresh redraws
// the page from it. A pick attaches a reference under the part and a drop goes through the page's
// wrapper widget; both end in a Refresh and a preview update for the parent. m_part may be null at
// any time, which leaves the controls disabled.
constexpr RtStatus SEA_NO_LAYOUT = 0x40000000;
constexpr RtNat32 SEA_TYPE_MATERIAL = 3, SEA_TYPE_SCENERY = 9, SEA_TYPE_PART = 10, SEA_TYPE_TEXTURE_SPACE = 13;
constexpr RtNat32 SEA_GENERIC_PARENT = 2, SEA_GENERIC_THUMBNAIL = 24, SEA_NAME = 0x8001;
constexpr RtShaderClass SEA_TEXTURE_SPACE_CLASS = 0x50005u;
constexpr RtNat32 SEA_ATTACH = 0x30000u;
constexpr uint64_t SEA_AUTO_RESIZE = 0x80;
constexpr int SEA_THUMB_SIZE = 48;

// Per shown entity (0 material, 1 texture space): group, button, name text,
// type, default name text.
struct SeaRow {
    // The three control ids must be consecutive and in this order, because Refresh enables them by
    // counting from group to name.
    int group, button, name;
    RtNat32 type;
    int noneText;
};
// The row index is also the index into m_zones, m_buttons, m_bitmaps and m_shown, and the argument
// of pick, so the material must stay first.
constexpr SeaRow SEA_ROWS[2] = {{50000, 50001, 50002, SEA_TYPE_MATERIAL, 8657},
                                {50003, 50004, 50005, SEA_TYPE_TEXTURE_SPACE, 8660}};

// True means that the control exists, so callers can fetch it again with GetDlgItem and use it
// without a test.
bool seaRect(WcWnd *dialog, int control, WnRect *rect) {
    WcWnd *item = dialog->GetDlgItem(control);
    return item && RfChildRectInParent(dialog->m_hWnd, item->m_hWnd, rect);
}

// The entity's parent is a scenery.
bool seaPartOfScenery(RtEntity *entity) {
    RtData parent{};
    return !RI_STATUS_FAILED(RiEntityGetVariable(entity, SEA_GENERIC_PARENT, &parent)) && parent.u.ptr &&
           RiEntityIsType((RtEntity *)parent.u.ptr, SEA_TYPE_SCENERY);
}

// A reference to the entity attached under the part; a reference that
// cannot be attached goes again.
bool seaAttachReference(RtEntity *part, RtEntity *entity) {
    // The part gets a reference as its child, not the chosen entity itself. The reference is
    // destroyed here only if attaching it fails.
    RtEntity *reference = RiEntityCreateReference(nullptr, entity);
    if (!reference) return false;
    if (RI_STATUS_FAILED(RiEntitySetEntity(part, reference, nullptr, SEA_ATTACH))) {
        RiEntityDestroy(reference);
        return false;
    }
    return true;
}

}   // namespace

// ------------------------------------------------------------ drop zones

RcSEADropZone::RcSEADropZone(RcSceneryEditorAttributes *owner) : m_owner(owner) {}

RcSEADropZone::~RcSEADropZone() = default;

RtStatus RcSEADropZone::DZHDropEntity(RtEntity *target, RtEntity *dropped, unsigned flags) {
    RcResourceGuard guard;
    // The base class handles every drop first, but its status is returned only when the page has
    // no wrapper widget. Otherwise the wrapper's answer counts, and the page is refreshed only if
    // that is 0.
    const RtStatus base = RcWidgetDropZone::DZHDropEntity(target, dropped, flags);
    RcApplication *app = RfApp();
    auto *wrapper = dynamic_cast<RcWidgetSceneryEditorAttributes *>(
        app && m_owner ? app->WidgetFromWinObject(m_owner) : nullptr);
    if (!wrapper) return base;
    if (!m_part || !dropped) return 0x40000002;
    const RtStatus status = wrapper->OnDropMaterial(m_part, dropped, flags);
    if (status == 0) m_owner->DropDone();
    return status;
}

// ------------------------------------------------------------ the page

WC_BEGIN_MESSAGE_MAP(RcSceneryEditorAttributes, RcDialog)
    WC_ON_CONTROL(WN_BN_CLICKED, 50001, OnMaterialButton)
    WC_ON_CONTROL(WN_BN_CLICKED, 50004, OnTextureSpaceButton)
    WC_ON_MESSAGE(WN_WM_SIZE, OnAttributesSize)
WC_END_MESSAGE_MAP()

RcSceneryEditorAttributes::RcSceneryEditorAttributes() = default;

// Frees the zones, the button objects, the bitmaps and the two default entities. Slots that were
// never filled are null and do no harm.
RcSceneryEditorAttributes::~RcSceneryEditorAttributes() {
    for (int i = 0; i < 2; ++i) {
        // The zones are made without automatic delete: their windows went
        // with the page's, the widget objects are the page's to free.
        delete m_zones[i];
        m_zones[i] = nullptr;
        if (m_buttons[i]) {
            // The window belongs to the dialog, not to this object, so the handle is let go before
            // the object is deleted.
            m_buttons[i]->Detach();
            delete m_buttons[i];
        }
        delete m_bitmaps[i];
    }
    // Refresh only displays these two entities and never attaches them to a part, so they are
    // still the page's to destroy.
    if (m_privateMaterial) RiEntityDestroy(m_privateMaterial);
    if (m_privateTextureSpace) RiEntityDestroy(m_privateTextureSpace);
}

RtStatus RfCreateSceneryEditorAttributes(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t,
                                         uint32_t) {
    auto *dialog = widget ? new RcSceneryEditorAttributes : nullptr;
    return RfCreateDialogEditor(widget, dialog, RC_SCENERY_ATTRIBUTES_TEMPLATE, parent, name);
}

// Makes the entities that are shown for a part without a material or texture space of its own.
// Each is made only if missing, so a second call adds nothing.
void RcSceneryEditorAttributes::makePrivates() {
    WcString name;
    if (!m_privateMaterial) {
        RfGetNotifyResourceString(8696, name);
        RtMaterial *material = RiMaterialCreate();
        if (material) {
            m_privateMaterial = RiEntityCreateMaterial((RtConstGString)(const char *)name, material);
            // Once the entity exists it holds the material; only when it could not be made must
            // the material be destroyed separately. The shader below follows the same rule.
            if (!m_privateMaterial) RiMaterialDestroy(material);
        }
    }
    if (!m_privateTextureSpace) {
        RfGetNotifyResourceString(8697, name);
        RtShader *shader = RiShaderCreate(SEA_TEXTURE_SPACE_CLASS, "auto axis");
        if (shader) {
            m_privateTextureSpace = RiEntityCreateTextureSpace((RtConstGString)(const char *)name, shader);
            if (!m_privateTextureSpace) RiShaderDestroy(shader);
        }
    }
}

bool RcSceneryEditorAttributes::OnInitDialog() {
    RcDialog::OnInitDialog();
    RcResourceGuard guard;
    RcMsgMap::RFM_ModifyStyle(0, SEA_AUTO_RESIZE);
    const int texts[6][2] = {{50000, 8655}, {50001, 8656}, {50002, 8657}, {50003, 8658}, {50004, 8659}, {50005, 8660}};
    for (const auto &t : texts) {
        WcString text;
        RfGetNotifyResourceString(t[1], text);
        if (WcWnd *item = GetDlgItem(t[0])) item->SetWindowText((const char *)text);
    }
    for (int i = 0; i < 2; ++i) {
        auto *zone = new RcSEADropZone(this);
        // A zone that cannot be created leaves its slot unfilled and the page works on without it,
        // which is why Refresh and Layout test m_zones.
        if (zone->Create(this, "", 0x261) != 0) {
            delete zone;
            continue;
        }
        m_zones[i] = zone;
        WcWnd *button = GetDlgItem(SEA_ROWS[i].button);
        if (button) {
            // The zone is given a window object that the page keeps in m_buttons, so that it lasts
            // as long as the zone needs it.
            m_buttons[i] = new WcWnd;
            m_buttons[i]->Attach(button->m_hWnd);
            zone->SetDZWindow(m_buttons[i]);
        }
        const RtInt32 type = (RtInt32)SEA_ROWS[i].type;
        // The mask starts empty and gets a single type, so the first zone takes only materials and
        // the second only texture spaces.
        RtEntityMask mask = RiEntityMaskOperation(RI_ENTITY_MASK_NONE, 0, 1, &type);
        zone->SetDZEntityFilter(&mask);
        if (WcWnd *window = zone->GetWindow())
            window->SetWindowPos(WN_HWND_TOP, 0, 0, 0, 0, WN_SWP_NOMOVE | WN_SWP_NOSIZE | WN_SWP_NOACTIVATE);
    }
    // The default entities have to exist before the Refresh below, which may show them.
    makePrivates();
    RtData current{};
    // Picks up a part that was current before the page opened. The data starts zeroed, so a failed
    // read leaves m_part null.
    RiEntityGetVariable(nullptr, RC_SCENERY_VAR_CURRENT, &current);
    m_part = (RtEntity *)current.u.ptr;
    Refresh();
    return true;
}

// Rebuilds the whole page from m_part: names, thumbnails, zone targets and the enabled state. It
// can be called at any time, since it stops after cancelling the render if there is no window, and
// copes with a null part.
void RcSceneryEditorAttributes::Refresh() {
    RcResourceGuard guard;
    if (RcApplication *app = RfApp()) app->RenderCancel();
    if (!m_hWnd) return;
    const bool isPart = m_part && RiEntityIsType(m_part, SEA_TYPE_PART);
    RtEntity *privates[2] = {m_privateMaterial, m_privateTextureSpace};
    for (int i = 0; i < 2; ++i) {
        const SeaRow &row = SEA_ROWS[i];
        WcString text;
        RfGetNotifyResourceString(row.noneText, text);
        // The part's own child comes first, then the default entity, which only a real part gets.
        // A part without a material thus shows the name of m_privateMaterial, while a null part
        // shows the text of noneText.
        RtEntity *shown = m_part ? RfEntityGetChildOfType(m_part, row.type) : nullptr;
        if (!shown && isPart) shown = privates[i];
        m_shown[i] = shown;
        WnBitmap image = nullptr;
        if (shown) {
            RtData name{};
            if (!RI_STATUS_FAILED(RiEntityGetVariable(shown, SEA_NAME, &name)) && name.u.str) {
                text = name.u.str;
                // The string has to be released here, after the label text has been taken from it.
                RiGStringDestroy(name.u.str);
            }
            RtData thumbnail{};
            if (!RI_STATUS_FAILED(RiEntityGetVariable(shown, SEA_GENERIC_THUMBNAIL, &thumbnail)) &&
                thumbnail.u.ptr) {
                auto *bitmap = new WcBitmap;
                if (RfImageToBitmap((RtImage *)thumbnail.u.ptr, SEA_THUMB_SIZE, SEA_THUMB_SIZE, this, 0, bitmap) ==
                    0) {
                    delete m_bitmaps[i];
                    m_bitmaps[i] = bitmap;
                    // The image stays null if the thumbnail is missing or cannot be converted, and
                    // the message below then takes the old picture off the button.
                    image = (WnBitmap)bitmap->GetSafeHandle();
                } else {
                    delete bitmap;
                }
            }
        }
        if (WcWnd *label = GetDlgItem(row.name)) label->SetWindowText((const char *)text);
        if (WcWnd *button = GetDlgItem(row.button)) button->SendMessage(WN_BM_SETIMAGE, WN_IMAGE_BITMAP, (WnLParam)image);
        // The button has already been given a null image, so the old bitmap is no longer in use
        // when it is deleted.
        if (!image && m_bitmaps[i]) {
            delete m_bitmaps[i];
            m_bitmaps[i] = nullptr;
        }
        // A drop acts on the part stored in the zone, so the zones must follow each change of
        // m_part.
        if (m_zones[i]) m_zones[i]->SetPart(m_part);
        for (int id = row.group; id <= row.name; ++id)
            if (WcWnd *item = GetDlgItem(id)) item->EnableWindow(isPart);
    }
}

void RcSceneryEditorAttributes::DropDone() {
    Refresh();
    RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, 0, 0, 0, 0);
}

// Asks the host for an entity through the wrapper widget and attaches a reference to it under the
// part. Nothing changes if the host gives no answer or no entity.
void RcSceneryEditorAttributes::pick(int index) {
    RcResourceGuard guard;
    if (!m_part) return;
    // While this is 0, RFM_SetEntity and RFM_ExchangeEntity leave m_part alone, so selections made
    // during the pick do not move the page to another part. It has to be set back before any
    // return that follows.
    m_notPicking = 0;
    RcApplication *app = RfApp();
    auto *wrapper = dynamic_cast<RcWidgetSceneryEditorAttributes *>(app ? app->WidgetFromWinObject(this) : nullptr);
    // Starts as not handled; the host has to set it to 0 for its entity to count.
    uint32_t handled = 2;
    RtEntity *chosen = nullptr;
    if (wrapper) chosen = index == 0 ? wrapper->OnPickMaterial(&handled) : wrapper->OnPickTextureSpace(&handled);
    // Without an answer of the host the framework's session picker would
    // be asked; it is not part of this framework, so nothing is chosen.
    if (!wrapper || handled != 0) chosen = nullptr;
    m_notPicking = 1;
    if (!chosen) return;
    // m_part is tested again because a delete or remove message during the pick can still clear
    // it.
    if (!m_part || !seaAttachReference(m_part, chosen)) return;
    Refresh();
    RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, 0, 0, 0, 0);
}

void RcSceneryEditorAttributes::OnMaterialButton() { pick(0); }
void RcSceneryEditorAttributes::OnTextureSpaceButton() { pick(1); }

// Stretches the groups and names to the width available in the parent and puts each drop zone
// exactly over its button. Needs a window and the resizable flag, otherwise SEA_NO_LAYOUT is
// returned.
RtStatus RcSceneryEditorAttributes::Layout() {
    RcResourceGuard guard;
    if (!m_hWnd || !m_autoResizable) return SEA_NO_LAYOUT;
    RcApplication *app = RfApp();
    const int m0 = app ? app->GetMetrics(RC_METRIC_MARGIN_X) : 3;
    WnRect rect{}, own{};
    GetClientRect(&rect);
    WcWnd *parent = GetParent();
    int L = 0;
    if (parent) {
        GetWindowRect(&own);
        WnPoint topLeft{own.left, own.top};
        WnScreenToClient(parent->m_hWnd, &topLeft);
        L = topLeft.x;
    }
    // L is the page's left offset inside its parent and is taken off on both sides, like the
    // margin. A client width of 300 with margin 3 and offset 5 gives 300 - 6 - 10 = 284, or 268
    // inside a scroll window.
    int W = (rect.right - rect.left) - 2 * m0 - 2 * L;
    if (dynamic_cast<RcScrollWindow *>(parent)) W -= 16;
    for (int i = 0; i < 2; ++i) {
        const SeaRow &row = SEA_ROWS[i];
        WnRect group{}, button{}, name{};
        if (seaRect(this, row.group, &group))
            GetDlgItem(row.group)->MoveWindow(m0, group.top, W, group.bottom - group.top, true);
        if (m_zones[i] && m_zones[i]->GetWindow() && seaRect(this, row.button, &button))
            m_zones[i]->GetWindow()->MoveWindow(button.left, button.top, button.right - button.left,
                                                button.bottom - button.top, true);
        if (seaRect(this, row.name, &name)) {
            // Keeps the name clear of the group's right edge. With margin 3 and W = 284 this is 3
            // + 284 - 15 - 15 = 257, so a name starting at 70 becomes 187 wide.
            const int right = m0 + W - 5 * m0 - 15;
            GetDlgItem(row.name)->MoveWindow(name.left, name.top, right - name.left, name.bottom - name.top, true);
        }
    }
    RfFitChildrenToTextHeight(this, GetDlgItem(50001), m_font ? (void *)m_font->GetSafeHandle() : nullptr);
    return 0;
}

WnResult RcSceneryEditorAttributes::OnAttributesSize(WnWParam wParam, WnLParam lParam) {
    // The dialog handles the new size first, and the page's own layout then runs on the result.
    const WnResult r = OnSizeMessage(wParam, lParam);
    if (m_autoResizable) Layout();
    return r;
}

// ------------------------------------------------------------ framework messages

RtStatus RcSceneryEditorAttributes::RFM_SetEntity(RtEntity *entity, int flag) {
    RcResourceGuard guard;
    // Without a session, or when a scenery itself is selected, the page is emptied. A part is
    // taken only if its parent is a scenery, and any other entity leaves the page as it is. The
    // base class is told in every case, even during a pick.
    if (m_notPicking) {
        if (!RiSessionGet() || (entity && RiEntityIsType(entity, SEA_TYPE_SCENERY))) {
            m_part = nullptr;
            Refresh();
        } else if (entity && RiEntityIsType(entity, SEA_TYPE_PART) && seaPartOfScenery(entity)) {
            m_part = entity;
            Refresh();
        }
    }
    return RcMsgMap::RFM_SetEntity(entity, flag);
}

RtStatus RcSceneryEditorAttributes::RFM_DeleteEntity(RtEntity *entity, const char *) {
    RcResourceGuard guard;
    if (entity && entity == m_part) {
        // The pointer is cleared before the Refresh, which would otherwise read the entity that is
        // being deleted.
        m_part = nullptr;
        Refresh();
    }
    return 0;
}

RtStatus RcSceneryEditorAttributes::RFM_SetFont(WcFont *font) {
    RcResourceGuard guard;
    if (font) {
        // The font is kept because Layout needs it to fit the text heights; a null font changes
        // nothing.
        m_font = font;
        RfSetWindowFont(this, font, 1);
    }
    return 0;
}

RtStatus RcSceneryEditorAttributes::RFM_AddEntity(RtEntity *parent, RtEntity *entity) {
    RcResourceGuard guard;
    // A new child of the part may be its material or texture space, so both positions are
    // compared.
    if (m_part && (parent == m_part || entity == m_part)) Refresh();
    return 0;
}

RtStatus RcSceneryEditorAttributes::RFM_ExchangeEntity(RtEntity *, RtEntity *, uint32_t code) {
    RcResourceGuard guard;
    // Code 0 empties the page whichever entities are exchanged, except during a pick; other codes
    // are ignored.
    if (code == 0 && m_notPicking) {
        m_part = nullptr;
        Refresh();
    }
    return 0;
}

RtStatus RcSceneryEditorAttributes::RFM_RemoveEntity(RtEntity *parent, RtEntity *entity) {
    RcResourceGuard guard;
    if (!m_part) return 0;
    // Removing the part itself empties the page. Removing one of its children keeps the part and
    // only looks up again what there is to show.
    if (entity == m_part) {
        m_part = nullptr;
        Refresh();
    } else if (parent == m_part) {
        Refresh();
    }
    return 0;
}

RtStatus RcSceneryEditorAttributes::RFM_EntityChanged(RtEntity *entity, uint32_t) {
    RcResourceGuard guard;
    // Only changes of the part itself count here; a change reported for its material or texture
    // space does not redraw the page.
    if (m_part && entity == m_part) Refresh();
    return 0;
}

RtStatus RcSceneryEditorAttributes::RFM_ParentNotify(uint32_t type) { return RcDialog::RFM_ParentNotify(type); }
