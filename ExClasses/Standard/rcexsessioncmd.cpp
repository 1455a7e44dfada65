// The standard layer's named-entity commands: an entity whose whole name is
// one of the texts below is a command and is run instead of being used as
// data (tone mapping, radiosity solution saving, progressive rendering, the
// default click behaviour, the radiosity control's switches and the removal
// of every remote object).
#include <cstring>

#include "quarnfw/rcexapp.h"
#include "quarnfw/rcexmouse.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rcexview.h"
#include "rcexint.h"

namespace {

constexpr RtStatus NOT_A_COMMAND = 0x40000002u;

constexpr uint32_t VARIABLE_NAME = 0x8001u;
constexpr uint32_t SESSION_TONE_MAPPING = 0xC08010u;
constexpr uint32_t SESSION_FLAGS = 0xC0C00Bu;
constexpr uint32_t VIEW_FLAGS = 0xB0800Bu;
constexpr uint32_t VIEW_RADIOSITY_CONTROL = 0xB08414u;
constexpr uint32_t ACTION_SET_PARAMETER = 0x8009u;

// Bit-field values: bit 30 adds the bits, bit 31 clears them.
constexpr uint32_t SAVE_SOLUTION_ON = 0x40000100u, SAVE_SOLUTION_OFF = 0x80000100u;
constexpr uint32_t PROGRESSIVE_ON = 0x40040000u, PROGRESSIVE_OFF = 0x80040000u;

// Radiosity-control parameters switched by the radiosity commands.
constexpr RtNat32 PARAMETER_ENABLE = 1432, PARAMETER_CONTINUE = 1433, PARAMETER_AMBIENT = 1434;
constexpr RtNat32 PARAMETER_HYBRID_FIRST = 1438, PARAMETER_HYBRID_SECOND = 1439;

RtStatus setEnumVariable(RtEntity *entity, uint32_t id, int32_t value) {
    RtData data{};
    data.type = RI_TYPE_ENUM;
    data.u.i32 = value;
    return RiEntitySetVariable(entity, id, &data);
}

RtStatus setBitfieldVariable(RtEntity *entity, uint32_t id, uint32_t value) {
    RtData data{};
    data.type = RI_TYPE_BITFIELD;
    data.u.n32 = value;
    return RiEntitySetVariable(entity, id, &data);
}

// Sets Boolean parameters of the render view's current radiosity control;
// nothing without a view or a control.
void setRadiosityParameters(RcExRenderView *view, const RtNat32 *parameters, int count, RtBoolean on) {
    RtEntity *sessionView = view ? view->GetRtSessionView() : nullptr;
    if (!sessionView) return;
    RtData control{};
    if (RiEntityGetVariable(sessionView, VIEW_RADIOSITY_CONTROL, &control) != 0 || !control.u.ptr) return;
    for (int i = 0; i < count; ++i) {
        RtData value{};
        value.type = RI_TYPE_BOOLEAN;
        value.u.n32 = on;
        RiEntityAction(static_cast<RtEntity *>(control.u.ptr), ACTION_SET_PARAMETER, parameters[i], &value);
    }
}

// The render view's mouse actions become select-then-set-current-entity;
// when either cannot be made the view keeps its actions.
void installDefaultMouseActions(RcExRenderView *view) {
    if (!view) return;
    RcExMouseAction *actions[2] = {new RcExMouseActionSelect(0), new RcExMouseActionSetCurrEntity()};
    if (!actions[0] || !actions[1]) {
        delete actions[0];
        delete actions[1];
        return;
    }
    view->SetMouseActions(actions, 2);
}

// Destroys every child entity of the current session's remote-object
// repository.
void deleteAllRemoteObjects() {
    RcExApp *app = RcExApp::GetRcExApp();
    RcExSession *session = app ? app->GetCurrentSession() : nullptr;
    RtEntity *repository = session ? session->GetRepository(RC_EX_KIND_RPC_OBJECT) : nullptr;
    if (!repository) return;
    RtEntityRef *children = nullptr;
    if (RiEntityGetChildren(repository, RI_ENTITY_MASK_ENTITIES, 0, &children) <= 0 || !children) {
        if (children) RiEntityRefDestroy(children);
        return;
    }
    for (RtEntityRef *node = children; node; node = node->next)
        if (node->entity) RiEntityDestroy(node->entity);
    RiEntityRefDestroy(children);
}

} // namespace

RtStatus RcExStdSession::ActionNamedEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags) {
    (void)flags;
    RcExCancelRender();
    // A null entity would make the kernel read the name of some current
    // entity: nothing is a command then.
    if (!entity) return NOT_A_COMMAND;
    RtData nameValue{};
    if (RiEntityGetVariable(entity, VARIABLE_NAME, &nameValue) != 0 || !nameValue.u.str) return NOT_A_COMMAND;
    const char *name = nameValue.u.str;
    RtEntity *sessionView = view ? view->GetRtSessionView() : nullptr;
    RtStatus status = 0;

    if (!std::strcmp(name, "Tone mapping - Off")) {
        setEnumVariable(m_entity, SESSION_TONE_MAPPING, 0);
    } else if (!std::strcmp(name, "Tone mapping - Linear")) {
        setEnumVariable(m_entity, SESSION_TONE_MAPPING, 1);
    } else if (!std::strcmp(name, "Tone mapping - Auto")) {
        setEnumVariable(m_entity, SESSION_TONE_MAPPING, 2);
    } else if (!std::strcmp(name, "RPC - Delete All RPC Objects")) {
        deleteAllRemoteObjects();
    } else if (!std::strcmp(name, "Radiosity - Save Solution On")) {
        setBitfieldVariable(m_entity, SESSION_FLAGS, SAVE_SOLUTION_ON);
    } else if (!std::strcmp(name, "Radiosity - Save Solution Off")) {
        setBitfieldVariable(m_entity, SESSION_FLAGS, SAVE_SOLUTION_OFF);
    } else if (!std::strcmp(name, "Progressive Render - On")) {
        if (sessionView) setBitfieldVariable(sessionView, VIEW_FLAGS, PROGRESSIVE_ON);
    } else if (!std::strcmp(name, "Progressive Render - Off")) {
        if (sessionView) setBitfieldVariable(sessionView, VIEW_FLAGS, PROGRESSIVE_OFF);
    } else if (!std::strcmp(name, "Click Action - Default")) {
        installDefaultMouseActions(view);
    } else {
        static const struct {
            const char *name;
            RtNat32 parameters[2];
            int count;
            RtBoolean on;
        } switches[] = {
            {"Radiosity - Enable Radiosity On", {PARAMETER_ENABLE}, 1, 1},
            {"Radiosity - Enable Radiosity Off", {PARAMETER_ENABLE}, 1, 0},
            {"Radiosity - Continue After Interrupt On", {PARAMETER_CONTINUE}, 1, 1},
            {"Radiosity - Continue After Interrupt Off", {PARAMETER_CONTINUE}, 1, 0},
            {"Radiosity - Ambient Lighting On", {PARAMETER_AMBIENT}, 1, 1},
            {"Radiosity - Ambient Lighting Off", {PARAMETER_AMBIENT}, 1, 0},
            {"Radiosity - Hybrid Rendering On", {PARAMETER_HYBRID_FIRST, PARAMETER_HYBRID_SECOND}, 2, 1},
            {"Radiosity - Hybrid Rendering Off", {PARAMETER_HYBRID_FIRST, PARAMETER_HYBRID_SECOND}, 2, 0},
        };
        status = NOT_A_COMMAND;
        for (const auto &command : switches)
            if (!std::strcmp(name, command.name)) {
                setRadiosityParameters(view, command.parameters, command.count, command.on);
                status = 0;
                break;
            }
    }
    RiGStringDestroy(nameValue.u.str);
    return status;
}
