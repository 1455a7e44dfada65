// The window-system layer's named-entity commands: the click actions that
// measure the illuminance under the pointer. Names it does not know go to
// the standard layer.
#include <cstring>

#include "quarnfw/rcexapp.h"
#include "quarnfw/rcexmouse.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rcexview.h"
#include "rcexint.h"

namespace {

constexpr RtStatus NOT_A_COMMAND = 0x40000002u;
constexpr uint32_t VARIABLE_NAME = 0x8001u;

} // namespace

RtStatus RcExMFCSession::ActionNamedEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags) {
    RcExCancelRender();
    RtStatus status = NOT_A_COMMAND;
    RtData nameValue{};
    if (entity && RiEntityGetVariable(entity, VARIABLE_NAME, &nameValue) == 0 && nameValue.u.str) {
        static const struct {
            const char *name;
            IlluminationAtPoint kind;
        } commands[] = {
            {"Click Action - Total Illumination at Point", RC_EX_ILLUM_TOTAL},
            {"Click Action - Direct Illumination at Point", RC_EX_ILLUM_DIRECT},
            {"Click Action - Indirect Illumination at Point", RC_EX_ILLUM_INDIRECT},
            {"Click Action - Radiosity Grid Illumination", RC_EX_ILLUM_RADIOSITY_GRID},
        };
        for (const auto &command : commands)
            if (!std::strcmp(nameValue.u.str, command.name)) {
                // The view's actions become this one; without a view, or when
                // it cannot be made, the view keeps its actions.
                if (view)
                    if (RcExMouseAction *action = new RcExMouseActionIllumAtPoint(command.kind))
                        view->SetMouseActions(&action, 1);
                status = 0;
                break;
            }
        RiGStringDestroy(nameValue.u.str);
    }
    if (status & 0x2u) return RcExStdSession::ActionNamedEntity(view, entity, flags);
    return status;
}
