// The framework layer's named-entity commands, recognised by the start of
// the name with the rest as argument: rotations of the current light studio,
// of the current scenery and of primitives, the linear tone scale and the
// names of the update command files. Names it does not know go to the
// window-system layer.
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "quarn/rixform.h"
#include "quarnfw/rcexapp.h"
#include "quarnfw/rcexselect.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rcexview.h"
#include "rcexint.h"

namespace {

constexpr RtStatus NOT_A_COMMAND = 0x40000002u;
constexpr uint32_t VARIABLE_NAME = 0x8001u;
constexpr uint32_t STUDIO_FLAGS = 0x60C001u;
constexpr uint32_t STUDIO_ROTATION = 0x60800Du;
constexpr uint32_t SCENERY_ROTATION = 0x90800Du;
// Clears the studio's fixed-orientation bit.
constexpr uint32_t STUDIO_UNFIX = 0x80000010u;

// The rest of the name after the prefix, or null when the name does not
// begin with it.
const char *argumentAfter(const char *name, const char *prefix) {
    const size_t length = std::strlen(prefix);
    return std::strncmp(name, prefix, length) == 0 ? name + length : nullptr;
}

// A decimal number at the start of the text (blanks and a plus sign before
// it allowed); 0 when there is none. Read the same whatever the process's
// locale says about the decimal point.
double numberOf(const char *text) {
    while (*text == ' ' || *text == '\t') ++text;
    if (*text == '+') ++text;
    double value = 0;
    const auto [end, error] = std::from_chars(text, text + std::strlen(text), value);
    (void)end;
    return error == std::errc() ? value : 0.0;
}

RtStatus setZRotation(RtEntity *entity, uint32_t id, double degrees) {
    RtData data{};
    data.type = RI_TYPE_DOUBLEVECTOR;
    data.u.dv[2] = degrees;
    return RiEntitySetVariable(entity, id, &data);
}

// The current session's current entity of the kind, or null.
RtEntity *currentEntityOf(uint32_t kind) {
    RcExApp *app = RcExApp::GetRcExApp();
    RcExSession *session = app ? app->GetCurrentSession() : nullptr;
    return session ? session->GetCurrentEntity(kind) : nullptr;
}

// An update file name: the texts meaning "none" clear it, anything else is
// kept as a copy (null when memory runs out, which clears it as well).
char *updateFileName(const char *argument) {
    static const char *const none[] = {"", "NULL", "Null", "null", "NONE", "None", "none", "0"};
    for (const char *word : none)
        if (!std::strcmp(argument, word)) return nullptr;
    return strdup(argument);
}

// Turns the primitives that a click at the session's drop point selects (by
// the selection kind) by the angle about the axis through the centre, and
// asks the view for a redraw.
void rotateSelectedPrimitives(const RcExGUIFWSession &session, RcExRenderView *view, const RtPoint centre,
                              const RtVector axis, double degrees, RcExSelectionModeAux selectionKind) {
    // Only a turn in [-180, 0) or (0, 180] is made; 0, anything beyond and
    // a number that is none leave the primitives as they are.
    if (!((degrees >= -180.0 && degrees < 0.0) || (degrees > 0.0 && degrees <= 180.0))) return;
    RtTransform *rotation = RiTransformCreate();
    if (!rotation) return;
    if (RiTransformRotateAxis(rotation, centre, axis, degrees) != 0) {
        RiTransformDestroy(rotation);
        return;
    }
    RcExCancelRender();
    RcExSelectionMode mode(0, selectionKind);
    RcExSelect selection(&mode, view);
    selection.SelectionClickEvent(session.GetDropX(), session.GetDropY(), 1);
    RcExPrimTravTool walk(nullptr, view);
    if (walk.BeginSelectedPrimitives()) {
        while (RtPrim *prim = walk.GetNextSelectedPrimitive()) {
            // The primitive keeps a reference of its own to what it is given.
            if (RtTransform *current = RiPrimitiveGetTransform(prim)) {
                RtTransform *turned = RiTransformCopy(current);
                if (!turned) continue;
                if (RiTransformConcatenate(turned, rotation) == 0) RiPrimitiveSetTransform(prim, turned);
                RiTransformDestroy(turned);
            } else {
                RiPrimitiveSetTransform(prim, rotation);
            }
        }
    }
    RiTransformDestroy(rotation);
    if (view) view->RedrawAuto(0);
}

} // namespace

RtStatus RcExGUIFWSession::ActionNamedEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags) {
    RcExApp *app = RcExApp::GetRcExApp();
    if (app) app->RenderCancel();
    RtStatus status = NOT_A_COMMAND;
    RtData nameValue{};
    if (entity && RiEntityGetVariable(entity, VARIABLE_NAME, &nameValue) == 0 && nameValue.u.str) {
        const char *name = nameValue.u.str;
        const char *argument = nullptr;
        status = 0;
        if ((argument = argumentAfter(name, "Light Studio Rotation "))) {
            const double degrees = numberOf(argument);
            if (RtEntity *studio = currentEntityOf(RC_EX_KIND_LIGHT_STUDIO)) {
                RtData unfix{};
                unfix.type = RI_TYPE_BITFIELD;
                unfix.u.n32 = STUDIO_UNFIX;
                RiEntitySetVariable(studio, STUDIO_FLAGS, &unfix);
                setZRotation(studio, STUDIO_ROTATION, degrees);
            }
        } else if ((argument = argumentAfter(name, "Scenery Rotation "))) {
            const double degrees = numberOf(argument);
            if (RtEntity *scenery = currentEntityOf(RC_EX_KIND_SCENERY)) setZRotation(scenery, SCENERY_ROTATION, degrees);
        } else if ((argument = argumentAfter(name, "Tone Linear Scale "))) {
            // Recognised so that such an entity is never taken as data; the
            // session's tone mapping has no scale to take the number.
            (void)numberOf(argument);
        } else if ((argument = argumentAfter(name, "Transform - Rotate about "))) {
            static const struct {
                const char *phrase;
                RtVector axis;
            } axes[] = {{"X-axis by ", {1, 0, 0}}, {"Y-axis by ", {0, 1, 0}}, {"Z-axis by ", {0, 0, 1}}};
            for (const auto &axis : axes)
                if (const char *angle = argumentAfter(argument, axis.phrase)) {
                    const RtPoint origin = {0, 0, 0};
                    rotateSelectedPrimitives(*this, view, origin, axis.axis, numberOf(angle), RC_EX_SELECT_BY_MATERIAL);
                    break;
                }
        } else if ((argument = argumentAfter(name, "Tolvik - Rotate by "))) {
            const RtPoint centre = {-98.0, -191.462, 1003.0};
            const RtVector axis = {-1, 0, 0};
            rotateSelectedPrimitives(*this, view, centre, axis, numberOf(argument), RC_EX_SELECT_ALL);
        } else if ((argument = argumentAfter(name, "Update Begin SMC file: "))) {
            SetBeginUpdateSmcFilename(updateFileName(argument));
        } else if ((argument = argumentAfter(name, "Update End SMC file: "))) {
            SetEndUpdateSmcFilename(updateFileName(argument));
        } else {
            status = NOT_A_COMMAND;
        }
        RiGStringDestroy(nameValue.u.str);
    }
    if (status & 0x2u) return RcExMFCSession::ActionNamedEntity(view, entity, flags);
    return status;
}
