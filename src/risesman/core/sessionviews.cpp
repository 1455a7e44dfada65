// The session manager's operations on session-view records: setting a
// view's output device, refreshing the view a session view renders with
// from its view configuration, the render-state record of a session view,
// and the radiosity solution record of a session with the stop of the
// running solution.

#include "quarn/ritone.h"
#include "risesman/core/smint.h"
#include "risesman/scene/smradiosity.h"
#include "risesman/core/smsessions.h"
#include "risesman/tree/smvars.h"
#include "risesman/core/smviews.h"

const RtSmViewGLServices *smViewGLServices = nullptr;

namespace {

constexpr RtStatus REFUSED = RI_ERR_BAD_ARG;
constexpr RtDouble RENDER_STATE_DISTANCE = 10.0;

// The session a view's device callbacks belong to: its own, else the
// current one.
RtSessionData *sessionOf(const RtSessionView *view) {
    if (view->session) return view->session;
    return smSessionArea.current;
}

// The view a view configuration holds; null when it holds none or cannot
// be read.
RtView configurationView(RtEntity *configuration) {
    if (smEntityGone(configuration)) return nullptr;
    RtData value{};
    if (RiEntityGetVariableBody(configuration, RI_VIEW_CONFIGURATION_VAR_VIEW, &value) != RI_OK) return nullptr;
    if (value.type != RI_TYPE_GENERICPTR) return nullptr;
    return (RtView)value.u.ptr;
}

void closeDumpFile(RtSessionRadiosity *record) {
    if (!record->dumpFile) return;
    fclose(record->dumpFile);
    record->dumpFile = nullptr;
}

// Stops the running solution; the stop is counted whatever it answers.
RtStatus stopRunning(void) {
    RtStatus status = RiExecute(RI_EXECUTE_RADIOSITY_STOP);
    if (smState) smState->radiosityStops++;
    return status;
}

// Clears the pending changes, counting the change when there were any.
RtStatus clearPending(RtSessionRadiosity *record) {
    if (!record) return REFUSED;
    if (record->stateFlags & RI_RADIOSITY_PENDING) {
        record->stateFlags &= ~RI_RADIOSITY_PENDING;
        record->changeCount++;
    }
    return RI_OK;
}

} // namespace

extern "C" {

RtStatus RiSessionViewSetDevice(RtSessionView *view, void *device) {
    if (!view) return REFUSED;
    if (device == view->device) return RI_OK;
    if (view->device && (view->viewFlags & RI_SESSION_VIEW_DEVICE_MADE)) {
        // The session made this device for the view: it takes it back.
        RiSessionCallDeviceDestroy(sessionOf(view), view->entity, view->device, nullptr);
        view->viewFlags &= ~RI_SESSION_VIEW_DEVICE_MADE;
    }
    if (device == RI_SESSION_VIEW_DEVICE_NONE) {
        view->device = nullptr;
        view->viewFlags |= RI_SESSION_VIEW_NO_DEVICE;
    } else {
        view->device = device;
        view->viewFlags &= ~RI_SESSION_VIEW_NO_DEVICE;
    }
    return RI_OK;
}

RtStatus RiSessionViewUpdateView(RtSessionView *view) {
    if (!view) return REFUSED;
    if (view->renderFlags & RI_SESSION_VIEW_LOCKED) return RI_OK;
    RtView source = configurationView(sm_sn_entity_table_get(&view->entities, RI_VIEW_CONFIGURATION_TYPE));
    if (!source) source = view->view;
    if (!source) return REFUSED;
    // The view's own copy, or a copy of the source already taken.
    if (source == view->view || (view->view && source == view->viewSource)) return RI_OK;
    // The new copy is made before the old one goes, so that a failed copy
    // leaves the view with the camera it had.
    RtView copy = RiViewCopy(source);
    if (!copy) {
        smTrace("session view: the view could not be copied\n");
        return RI_ERR_NO_MEMORY;
    }
    if (view->view) RiViewDestroy(view->view);
    view->view = copy;
    view->viewSource = source;
    return RI_OK;
}

RtStatus RiSessionViewRecordInit(RtSessionViewRenderState *record, RtSessionView *view) {
    if (!record) return REFUSED;
    *record = RtSessionViewRenderState{};
    record->distance = RENDER_STATE_DISTANCE;
    record->sessionView = view;
    return RI_OK;
}

RtStatus RiSessionViewRecordRelease(RtSessionViewRenderState *record) {
    if (!record) return REFUSED;
    record->active = 0;
    const RtSmViewGLServices *gl = smViewGLServices;
    if (record->deviceResource && gl && gl->current && gl->makeCurrent && gl->destroy) {
        if (gl->current() == record->deviceResource) gl->makeCurrent(nullptr);
        gl->destroy(record->deviceResource);
        record->deviceResource = nullptr;
    }
    if (record->shaders) {
        RiShaderReferenceDestroy(record->shaders, 1);
        record->shaders = nullptr;
    }
    return RI_OK;
}

RtStatus RiSessionRadiosityInit(RtSessionRadiosity *record) {
    if (!record) return REFUSED;
    *record = RtSessionRadiosity{};
    record->phase = -1;
    record->mode = 1;
    record->convergence = RI_RADIOSITY_CONVERGENCE;
    record->changeCount = 1;
    return RI_OK;
}

RtStatus RiSessionRadiosityRelease(RtSessionRadiosity *record) {
    RtStatus status = RI_OK;
    if (record && smState && smState->radiosityRunning == record) {
        const RtStatus stopped = stopRunning();
        if (!RI_STATUS_FAILED(stopped)) {
            record->changeCount++;
            record->stateFlags = (record->stateFlags & RI_RADIOSITY_PENDING) | RI_RADIOSITY_STOPPED;
        }
        smState->radiosityRunning = nullptr;
        status |= stopped;
    }
    status |= clearPending(record);
    if (record) closeDumpFile(record);
    return status;
}

RtStatus RiSessionRadiosityReset(RtSessionRadiosity *record) {
    if (!record) return REFUSED;
    if (!smState || smState->radiosityRunning != record) {
        closeDumpFile(record);
        return RI_OK;
    }
    record->phase = -1;
    record->stateFlags &= RI_RADIOSITY_PENDING;
    record->changeCount++;
    const RtStatus stopped = stopRunning();
    if (!RI_STATUS_FAILED(stopped)) {
        record->changeCount++;
        record->stateFlags |= RI_RADIOSITY_STOPPED;
    }
    return stopped;
}

} // extern "C"
