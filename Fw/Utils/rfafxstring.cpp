// rfafxstring.cpp - the framework's string loader, and the shader badges of
// a material's thumbnail.

#include <cstring>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfole.h"
#include "quarnfw/rftooltip.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnwincls.h"

namespace {

// Finds the text for a string id, stamps badges on a material's thumbnail and relays messages to a
// tool tip. A string comes from the message catalogue or from the string resources; the
// application's callback handler may choose which, and otherwise the id's range decides. The
// badges follow from the material's child entities, each stamped from a bitmap resource.
constexpr uint32_t TTM_RELAYEVENT = WN_WM_USER + 7;

// The catalogue text of message, cut to size; false when there is none.
bool catalogueInto(int message, char *buffer, int size) {
    WcString text;
    if (RfGetNotifyResourceString(message, text) != 0) return false;
    // Without a usable buffer this still reports whether the text exists.
    if (buffer && size > 0) {
        const size_t n = std::strlen(text);
        // Leaves room for the terminator: with size 8, a text of 10 characters is cut to 7 and one
        // of 5 is copied whole.
        const size_t copy = n < (size_t)size ? n : (size_t)size - 1;
        std::memcpy(buffer, (const char *)text, copy);
        buffer[copy] = '\0';
    }
    return true;
}

int resourceInto(int id, char *buffer, int size) {
    if (!buffer || size <= 0) return 0;
    buffer[0] = '\0';
    return WnLoadString(nullptr, (uint32_t)id, buffer, size);
}

}   // namespace

// Returns the id when the catalogue or the hook gave the text, but the resource loader's result
// otherwise, so nonzero means found and is not reliably a length.
int RfAfxLoadString(int id, char *buffer, int size) {
    RcResourceGuard guard;
    RcApplication *app = RfApp();
    RcCallBackHandler *handler = app ? app->GetCallBackHandler() : nullptr;
    // 2 forces the resources, any other nonzero value tries the catalogue under the id itself, and
    // 0 leaves the choice to the range below.
    const int choice = handler ? handler->StringIDIsUserMesgOrResource(id) : 0;
    if (choice == 2) return resourceInto(id, buffer, size);
    if (choice != 0) return catalogueInto(id, buffer, size) ? id : resourceInto(id, buffer, size);
    if (id >= 1000 && id <= 16000) {
        // A right-click menu being tracked may give its own command texts.
        if (RfLoadStringHook hook = RfGetLoadStringHook())
            if (buffer && size > 0 && hook(id, buffer, size) == 0) return id;
        // The catalogue numbers these texts 8000 higher, so id 1000 is looked up as 9000; the
        // resource fallback uses the id unshifted.
        return catalogueInto(id + 8000, buffer, size) ? id : resourceInto(id, buffer, size);
    }
    return resourceInto(id, buffer, size);
}

unsigned RfMaterialStampShaderBadges(RtEntity *entity, WcWnd *window, WcBitmap *thumbnail, int small) {
    RcResourceGuard guard;
    if (!entity || !window || !thumbnail) return 0x40000012;
    if (RiEntityGetType(entity, nullptr) != 3) return 0;
    struct Badge {
        unsigned large, smallResource;
        int largeY, smallY;
    };
    static const Badge kBadges[5] = {
        {RF_BITMAP_BADGE_COLOUR, RF_BITMAP_BADGE_COLOUR_SMALL, 0, 0},
        {RF_BITMAP_BADGE_REFLECTANCE, RF_BITMAP_BADGE_REFLECTANCE_SMALL, 10, 3},
        {RF_BITMAP_BADGE_TRANSPARENCY, RF_BITMAP_BADGE_TRANSPARENCY_SMALL, 19, 6},
        {RF_BITMAP_BADGE_DISPLACEMENT, RF_BITMAP_BADGE_DISPLACEMENT_SMALL, 29, 9},
        {RF_BITMAP_BADGE_TEXTURE_SPACE, RF_BITMAP_BADGE_TEXTURE_SPACE_SMALL, 38, 12},
    };
    // Statuses are merged bit by bit, so after several failures the result may match no single
    // code; test it for nonzero.
    unsigned result = 0;
    RtEntityRef *children = nullptr;
    RiEntityGetChildren(entity, RI_ENTITY_MASK_ENTITIES, 0, &children);
    for (RtEntityRef *c = children; c; c = c->next) {
        RtData flags{};
        RtStatus st = RiEntityGetVariable(c->entity, 0x8009u, &flags);
        result |= st;
        if (st != 0 || !(flags.u.n32 & 0x20000u)) continue;
        int badge = -1;
        const RtNat32 type = RiEntityGetType(c->entity, nullptr);
        if (type == 4) {
            RtData cls{};
            st = RiEntityGetVariable(c->entity, 0x400003u, &cls);
            result |= st;
            // The class gives the table row: 0x50003 becomes 2, the transparency badge, at height
            // 19 on a large thumbnail or 6 on a small one.
            if (st == 0 && cls.u.n32 >= 0x50001u && cls.u.n32 <= 0x50005u) badge = (int)(cls.u.n32 - 0x50001u);
        } else if (type == 13) {
            badge = 4;
        }
        if (badge < 0) {
            // A flagged child with no badge marks the result as failed, yet the remaining children
            // are still stamped.
            result |= 0x40000022u;
            continue;
        }
        const Badge &b = kBadges[badge];
        result |= (unsigned)RfBitmapStampBadge(window, thumbnail, small ? b.smallResource : b.large, small ? 16 : 48,
                                               small ? b.smallY : b.largeY);
    }
    result |= RiEntityRefDestroy(children);
    return result;
}

RtStatus RcToolTip::ToolTipRelayEvent(const WnMessage *message) {
    RcApplication *app = RfApp();
    // Sent, not posted, so the message need only outlive this call.
    if (control && control->m_hWnd && message && app && app->GetMetrics(RC_METRIC_TOOLTIP_RELAY) > 0)
        WnSendMessage(control->m_hWnd, TTM_RELAYEVENT, 0, (WnLParam)message);
    return 0;
}
