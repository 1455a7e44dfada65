// The view-render state and the update bracket of session views: the state's
// start and stop, picture size and placement on window, file and image
// targets (with the border bands painted around a placed picture), the
// kernel state put back by end and by the failed end, interrupts before a
// render, and the change stamps of geometry, classes, scenes and cameras.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

#include "quarn/rienv.h"
#include "quarn/rigeom.h"
#include "quarn/riimage.h"
#include "quarn/rilight.h"
#include "quarn/ripoly.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/ritone.h"
#include "quarn/rixform.h"
#include "risesman/appearance/smmat.h"
#include "risesman/scene/smprim.h"
#include "risesman/core/smsessions.h"
#include "risesman/views/smsvbracket.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"
#include "sesman_fixture.h"
#include "risesman/scene/smscene.h"

namespace {

// Turns a C string into the form the entity functions take for names, by way of the current global
// string object.
const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// ---- A window (or file) driver whose controls and painting are recorded ----------

struct Band {
    // A painted rectangle. Both ends are inclusive and the order is x0, x1, y0, y1, the same as
    // the arguments of deviceImageBegin(); a row of 400 pixels runs from 0 to 399.
    RtInt32 x0, x1, y0, y1;
    bool operator==(const Band &o) const { return x0 == o.x0 && x1 == o.x1 && y0 == o.y0 && y1 == o.y1; }
};

// What the fake driver is and what was done to it. Assigning a fresh FakeDevice{} between cases
// wipes the recorded controls, bands and colour while gDevice keeps pointing at the same object.
struct FakeDevice {
    RtBitfield capability = 0x1u | 0x1000u | 0x2000u; // window, size and offsets
    bool file = false;                                  // a file target instead of a window
    std::map<RtControlId, RtData> controls;
    std::vector<Band> bands;
    // -1 is no colour component that painting would set, so an untouched background can be told
    // from a painted one.
    RtFloat background[3] = {-1, -1, -1};
};
// The driver callbacks are plain functions without a context argument, so they reach the device of
// the running test through this pointer. The fixture sets it in SetUp and clears it after the
// shutdown.
FakeDevice *gDevice;

// Fills the 32-bit member, which the tests share between enum, bitfield, boolean and integer
// controls; the rest of the value is zeroed.
RtData word(RtType type, RtNat32 n) {
    RtData d{};
    d.type = type;
    d.u.n32 = n;
    return d;
}

RtData pointer(void *p) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = p;
    return d;
}

// Answers from three sources in order: fixed facts about the driver, the controls stored by
// deviceSet(), and start values of zero. A control that fits none of these is answered with 2.
RtStatus deviceGet(RtControlId id, RtData *v) {
    if (id == RI_CONTROL_DRIVER_CAPABILITY) {
        *v = word(RI_TYPE_BITFIELD, gDevice->capability);
        return 0;
    }
    if (id == RI_CONTROL_DRIVER_NAME) {
        v->type = RI_TYPE_STRING;
        v->u.str = (char *)"bracketdev";
        return 0;
    }
    // Being refused one of the two targets is how the fake looks like a window driver or a file
    // driver. The test comes before the lookup because deviceSet() stores whatever id it is given.
    if (id == RI_CONTROL_DRIVER_WINDOW && gDevice->file) return 2;
    if (id == RI_CONTROL_DRIVER_FILE && !gDevice->file) return 2;
    auto it = gDevice->controls.find(id);
    // A value that was set hides the start value: after a width of 400 was stored, reading it
    // gives 400 and not the 0 below.
    if (it != gDevice->controls.end()) {
        *v = it->second;
        return 0;
    }
    switch (id) {
    case RI_CONTROL_DRIVER_WINDOW:
    case RI_CONTROL_DRIVER_FILE: *v = pointer(nullptr); return 0;
    case RI_CONTROL_DRIVER_WIDTH:
    case RI_CONTROL_DRIVER_HEIGHT:
    case RI_CONTROL_DRIVER_XOFFSET:
    case RI_CONTROL_DRIVER_YOFFSET: *v = word(RI_TYPE_NAT32, 0); return 0;
    default: return 2;
    }
}
// Accepts and keeps each control without checking it, so the tests can compare afterwards what the
// session view asked of its driver. The last value for an id replaces the one before.
RtStatus deviceSet(RtControlId id, const RtData *v) {
    gDevice->controls[id] = *v;
    return 0;
}
RtStatus deviceImageBegin(RtInt32 x0, RtInt32 x1, RtInt32 y0, RtInt32 y1) {
    // The order of the calls is kept, and the placement test compares the whole vector, so
    // painting the bands in another order would fail it.
    gDevice->bands.push_back({x0, x1, y0, y1});
    return 0;
}
RtStatus deviceNothing() { return 0; }
RtStatus deviceBackground(const RtFloat *rgb) {
    for (int i = 0; i < 3; ++i) gDevice->background[i] = rgb[i];
    return 0;
}
RtStatus deviceFunction(RtInt32 set, RtDriverCallBackId code, RtFunc *out) {
    // The table of driver functions can be read but not replaced. A code outside the list below
    // gets a null function with status 0, which means that the driver lacks it.
    if (set) return RI_ERR_BAD_ARG;
    *out = code == RI_DRIVER_IMAGE_BEGIN              ? (RtFunc)deviceImageBegin
           : code == RI_DRIVER_IMAGE_END              ? (RtFunc)deviceNothing
           : code == RI_DRIVER_DISPLAY_BEGIN          ? (RtFunc)deviceNothing
           : code == RI_DRIVER_DISPLAY_END            ? (RtFunc)deviceNothing
           : code == RI_DRIVER_BG_COLOUR_RGB_FLOAT    ? (RtFunc)deviceBackground
                                                      : nullptr;
    return 0;
}
RtStatus deviceQuery(RtNat32 query, RtData *a) {
    // The answer is cleared first, so that a branch which sets the type and one member leaves no
    // old bytes in the rest of the union.
    memset(a, 0, sizeof *a);
    switch (query) {
    case 1: a->type = RI_TYPE_FUNC; a->u.func = (RtFunc)deviceSet; return 0;
    case 2: a->type = RI_TYPE_FUNC; a->u.func = (RtFunc)deviceGet; return 0;
    case 6: a->type = RI_TYPE_STRING; a->u.str = (char *)"bracketdev"; return 0;
    case 12: a->type = RI_TYPE_FUNC; a->u.func = (RtFunc)deviceFunction; return 0;
    // Queries the fake does not handle go on to the kernel's own driver entry, so it needs to
    // supply only the four answers that matter here.
    default: return RiEntryDriver(query, a);
    }
}

// An unset control reads as 0xFFFFFFFF, which differs from the sizes and offsets expected here.
// The count() test also avoids operator[] creating a zero entry, which deviceGet() would then take
// for a value that was set.
RtNat32 control(RtNat32 id) { return gDevice->controls.count(id) ? gDevice->controls[id].u.n32 : 0xFFFFFFFFu; }

// ---- Devices made by the session for an update -------------------------------------

struct DeviceCall {
    // One call of a device callback. Width and height arrive as pointers and are stored as
    // integers again; for a destroy call driver and device hold its two last arguments.
    void *view, *driver;
    uintptr_t width, height;
    void *device;
};
std::vector<DeviceCall> created, destroyed;
void *createDevice(RtEntity *, void *view, void *driver, void *width, void *height) {
    created.push_back({view, driver, (uintptr_t)width, (uintptr_t)height, nullptr});
    // The handle is a mere token. The tests compare it and hand it around, but nothing here
    // dereferences it.
    return (void *)0xD0;
}
RtStatus destroyDevice(RtEntity *, void *view, void *a, void *b) {
    destroyed.push_back({view, a, 0, 0, b});
    return RI_OK;
}

// ---- Optional modules with hooks ----------------------------------------------------

// What the fake optional modules were asked.
struct HookCalls {
    // The record of the fake modules. The pointer values such as 0xA1 and 0xB1 are tokens, chosen
    // to differ so that a value handed back to the wrong hook shows up.
    std::vector<std::pair<void *, RtNat32>> glFlags; // hook 0x6F000D
    int glInitialised = 0, glTerminated = 0;
    std::vector<void *> datumFreed;                  // hook 0x8E0005
    std::vector<void *> postSet, set130;             // hooks 0x440001, 0x820001
    void *postValue = (void *)0xA1, *value130 = (void *)0xB1;
};
// Used by the hooks for the same reason as gDevice: they have no argument through which the test's
// object could be passed.
HookCalls *gHooks;

RtStatus glInit() { return ++gHooks->glInitialised, RI_OK; }
RtStatus glTerm() { return ++gHooks->glTerminated, RI_OK; }
RtStatus glFlags(void *argument, RtNat32 flags) {
    gHooks->glFlags.push_back({argument, flags});
    return RI_OK;
}
// The token given out here has to come back through free142() when the view-render state ends.
void *make142() { return (void *)0xC1; }
RtStatus free142(void *datum) {
    gHooks->datumFreed.push_back(datum);
    return RI_OK;
}
void *postGet() { return gHooks->postValue; }
// Records the value but does not change postValue, so a test that simulates a render has to set
// and reset postValue by hand. set130() works the same way.
RtStatus postSet(void *v) {
    gHooks->postSet.push_back(v);
    return RI_OK;
}
void *get130() { return gHooks->value130; }
RtStatus set130(void *v) {
    gHooks->set130.push_back(v);
    return RI_OK;
}

RtStatus hookCallBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    // Only mode 0, reading a function, is supported; the fake modules do not let their hooks be
    // replaced.
    if (mode != 0) return RI_ERR_BAD_ARG;
    switch (id) {
    case 0x6F0001u: *function = (RtFunc)glInit; return RI_OK;
    case 0x6F0002u: *function = (RtFunc)glTerm; return RI_OK;
    case 0x6F000Du: *function = (RtFunc)glFlags; return RI_OK;
    case 0x8E0004u: *function = (RtFunc)make142; return RI_OK;
    case 0x8E0005u: *function = (RtFunc)free142; return RI_OK;
    case 0x440001u: *function = (RtFunc)postSet; return RI_OK;
    case 0x440002u: *function = (RtFunc)postGet; return RI_OK;
    case 0x820001u: *function = (RtFunc)set130; return RI_OK;
    case 0x820000u: *function = (RtFunc)get130; return RI_OK;
    // An unknown id is not an error: the caller gets RI_OK with a null function and has to check
    // the pointer.
    default: *function = nullptr; return RI_OK;
    }
}
RtStatus hookNothing() { return RI_OK; }
// Refuses every control. controlModule() below replaces this function for the modules that have to
// keep values.
RtStatus hookControlSet(RtControlId, const RtData *) { return RI_ERR_BAD_ARG; }

// A module entry point receives only the query, so the module id is a template argument and each
// fake gets an entry function of its own. All of them share the same hook table.
template <RtNat32 Module> RtStatus hookModule(RtNat32 query, RtData *answer) {
    memset(answer, 0, sizeof *answer);
    switch (query) {
    case RI_QUERY_INTERFACE_VERSION: answer->type = RI_TYPE_INT32, answer->u.n32 = RI_INTERFACE_VERSION; break;
    case RI_QUERY_MODULE_ID: answer->type = RI_TYPE_NAT32, answer->u.n32 = Module; break;
    case RI_QUERY_NAME: answer->type = RI_TYPE_STRING, answer->u.str = (char *)"hook fake"; break;
    case RI_QUERY_VERSION: answer->type = RI_TYPE_NAT32, answer->u.n32 = RI_KERNEL_VERSION; break;
    // Starting and terminating need a function to call but have nothing to do, so both get the
    // same empty one.
    case RI_QUERY_START:
    case RI_QUERY_TERMINATE: answer->type = RI_TYPE_FUNC, answer->u.func = (RtFunc)hookNothing; break;
    case RI_QUERY_CALLBACK: answer->type = RI_TYPE_FUNC, answer->u.func = (RtFunc)hookCallBack; break;
    case RI_QUERY_CONTROL_SET: answer->type = RI_TYPE_FUNC, answer->u.func = (RtFunc)hookControlSet; break;
    default: break;
    }
    return RI_OK;
}

// Modules 12 (shading mode 0xC000F) and 72 (0x48001F) as fakes that keep
// their controls.
std::map<RtControlId, RtData> fakeControls;
// Keeps the value as given, so a test can look into fakeControls inside the bracket and again
// after it without asking the kernel.
RtStatus controlsSet(RtControlId id, const RtData *value) {
    fakeControls[id] = *value;
    return RI_OK;
}
RtStatus controlsGet(RtControlId id, RtData *value) {
    auto it = fakeControls.find(id);
    if (it == fakeControls.end()) return RI_ERR_BAD_ARG;
    *value = it->second;
    return RI_OK;
}
template <RtNat32 Module> RtStatus controlModule(RtNat32 query, RtData *answer) {
    // The common answers are filled in first and then adjusted. For CONTROL_SET the type is
    // already right and only the function changes; for CONTROL_GET the common part leaves a
    // cleared answer, so the type has to be set too.
    hookModule<Module>(query, answer);
    if (query == RI_QUERY_CONTROL_SET) answer->u.func = (RtFunc)controlsSet;
    if (query == RI_QUERY_CONTROL_GET) answer->type = RI_TYPE_FUNC, answer->u.func = (RtFunc)controlsGet;
    return RI_OK;
}

// ---- Messages ------------------------------------------------------------------------------

std::vector<RtInt32> messages;
// The answer given to message 501, the question whether to interrupt. With 0 the update goes on;
// with 6 it stops.
RtInt32 interruptReply = 0;
bool interruptOnProgress = false; // the application stops the update as its progress starts
RtInt32 recordMessage(RtEntity *, RtNat32, RtInt32 id, RtConstGString, RtData *, va_list) {
    messages.push_back(id);
    // Sets the interrupt flag from inside the progress message, that is, after the update has
    // begun, so the stop is found by the running update and not at its entry.
    if (id == 620 && interruptOnProgress) RiSesmanInterruptSet(1);
    return id == 501 ? interruptReply : 0;
}

// A change of an entity class, as making or editing one of its entities
// records it.
void touch(RtEntityClass *c) {
    ASSERT_NE(c, nullptr);
    // A changed counter is what the stamp check looks for, so no entity has to be made or edited.
    // The ASSERT above leaves only this helper, not the calling test.
    c->lastChange++;
}

// ---- What a render may change in the kernel ------------------------------------------------

RtStatus someHook(RtPrim *) { return RI_OK; }

// Two snapshots are compared by pointer: the same lists, shaders, camera, driver and callbacks
// must be in force, whereas their contents are not looked at.
struct KernelSnapshot {
    RtGenericReference *primitives, *lights, *tones, *groups;
    RtShader *background, *foreground;
    RtEnvironment *environment;
    RtDriver *driver;
    RtView view;
    RtFunc linked, files[3];
    RtData shading, smoothing;
    // The two controls belong to modules that may not be installed, so the status of the read is
    // kept beside the value and a failed read is not treated as a test failure.
    RtStatus shadingRead, smoothingRead;

    static KernelSnapshot take() {
        KernelSnapshot k{};
        k.primitives = RiPrimitiveListGet();
        k.lights = RiLightListGet();
        k.tones = RiToneListGet();
        k.groups = RiLightGroupListGet();
        k.background = RiBackgroundGet();
        k.foreground = RiForegroundGet();
        k.environment = RiEnvironmentGet();
        k.driver = RiDriverGet();
        k.view = RiViewGet();
        k.linked = RiCallBackGet(0x204C4u);
        k.files[0] = RiCallBackGet(RI_CALLBACK_FILE_OPEN);
        k.files[1] = RiCallBackGet(RI_CALLBACK_FILE_CLOSE);
        k.files[2] = RiCallBackGet(RI_CALLBACK_FILE_SEARCH);
        k.shadingRead = RiControlGet(0xC000Fu, &k.shading);
        k.smoothingRead = RiControlGet(0x50008u, &k.smoothing);
        return k;
    }
    void expectSame(const KernelSnapshot &o) const {
        EXPECT_EQ(primitives, o.primitives);
        EXPECT_EQ(lights, o.lights);
        EXPECT_EQ(tones, o.tones);
        EXPECT_EQ(groups, o.groups);
        EXPECT_EQ(background, o.background);
        EXPECT_EQ(foreground, o.foreground);
        EXPECT_EQ(environment, o.environment);
        EXPECT_EQ(driver, o.driver);
        EXPECT_EQ(view, o.view);
        EXPECT_EQ(linked, o.linked);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(files[i], o.files[i]) << i;
        EXPECT_EQ(shadingRead, o.shadingRead);
        // A value is compared only if it could be read; otherwise both sides would just hold the
        // zeros from take().
        if (shadingRead == RI_OK) {
            EXPECT_EQ(shading.u.n32, o.shading.u.n32);
        }
        if (smoothingRead == RI_OK) {
            EXPECT_EQ(smoothing.u.n32, o.smoothing.u.n32);
        }
    }
};

class SessionViewBracketTest : public SessionManagerTest {
protected:
    void SetUp() override {
        // Calls KernelTest::SetUp and skips the one of SessionManagerTest, so that modules can be
        // installed between the kernel's preparation and RiSystemStart().
        KernelTest::SetUp();
        // The shading and geometry modules start before the session manager
        // and so end after it.
        for (RtModuleEntry entry :
             {RiEntryGeometry, RiEntryPolygons, RiEntryTransforms})
            RiInstallModule(entry);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        ASSERT_EQ(initialise(), RI_OK);
        // Has to be set before a fake driver is made, because deviceGet() and deviceSet()
        // dereference the pointer without a test.
        gDevice = &device;
        messages.clear();
        interruptReply = 0;
        interruptOnProgress = false;
        sessionEntity = RiEntityCreateSessionBody(text("S"), nullptr);
        ASSERT_NE(sessionEntity, nullptr);
        ASSERT_EQ(RiSessionSet(sessionEntity), RI_OK);
        RtSessionData *session = RiSessionGetData(sessionEntity);
        ASSERT_NE(session, nullptr);
        // Set on this session directly and after its creation, so messages holds what later
        // updates send and not what making the session sent.
        session->notify.callback = recordMessage;
    }
    void TearDown() override {
        SessionManagerTest::TearDown();
        // Cleared after the shutdown, not before, because views and drivers destroyed there may
        // still call into the fake device.
        gDevice = nullptr;
    }

    RtDriver *fakeDriver() {
        // Made on first use and then shared by the views of a test, so comparisons with driver
        // hold across cases. A test that needs other capabilities sets them in device before it
        // makes the view.
        if (!driver) driver = RiDriverCreate(deviceQuery);
        return driver;
    }
    // A view of the session bound to a driver, rendering with its standard
    // holder.
    SessionViewEntity *view(RtDriver *d, void *device) {
        RtEntity *e = RiSessionViewEntityCreate(text("V"), (intptr_t)sessionEntity, d, device, nullptr);
        EXPECT_NE(e, nullptr);
        if (!e) return nullptr;
        auto *r = (SessionViewEntity *)e->body->instance;
        // RiSessionViewBegin() refuses a view without a holder in use, so the helper selects the
        // standard one at once.
        r->inUse = &r->standard;
        return r;
    }
    static ViewRenderState *state() { return RiViewRenderStateGet(); }

    FakeDevice device;
    RtDriver *driver = nullptr;
    RtEntity *sessionEntity = nullptr;
};

} // namespace

TEST_F(SessionViewBracketTest, StateStartsOnceWithTheVectorDefaultAndWithoutAbsentModules) {
    ViewRenderState *s = state();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->initialised, 1u);
    EXPECT_EQ(s->defaultHolder.method, 0xA0001u);
    // The 9 is a selector cast to a pointer, not an address. It stands for the image driver, which
    // is thus also the driver the state falls back on.
    EXPECT_EQ(s->defaultDriver, RiSessionViewDeviceGetDriver((void *)(intptr_t)9));
    EXPECT_EQ(s->view, nullptr);
    // None of the optional modules is installed: no hook is held.
    for (RtNat32 id : {0x6F0001u, 0x6F0004u, 0x720002u, 0x440002u, 0x820000u, 0x850001u, 0x8E0004u})
        EXPECT_EQ(RiViewRenderStateHook(s, id), nullptr) << std::hex << id;
    EXPECT_EQ(s->glFlagHook, nullptr);
    EXPECT_EQ(s->epixDriver, nullptr);
    // Starting twice is refused, whereas a reset of a running state is accepted.
    EXPECT_EQ(RiViewRenderStateInitialise(s), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiViewRenderStateReset(s), RI_OK);
    // Stopped, it refuses everything but a new start.
    ASSERT_EQ(RiViewRenderStateTerminate(s), RI_OK);
    // After the stop the getter answers null, but s can still be used to ask for a new start, so
    // the tests keep the pointer they fetched before.
    EXPECT_EQ(RiViewRenderStateGet(), nullptr);
    EXPECT_EQ(RiViewRenderStateTerminate(s), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiViewRenderStateReset(s), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiViewRenderStateCreateDefaults(s), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiSessionViewBegin(view(fakeDriver(), (void *)0x10), 0), RI_ERR_BAD_ARG);
    ASSERT_EQ(RiViewRenderStateInitialise(s), RI_OK);
    // Starting the state does not choose the default renderer: the method stays 0 until
    // RiViewRenderStateCreateDefaults() fills it in. The two calls belong together, in this order.
    EXPECT_EQ(s->defaultHolder.method, 0u);
    ASSERT_EQ(RiViewRenderStateCreateDefaults(s), RI_OK);
    EXPECT_EQ(s->defaultHolder.method, 0xA0001u);
}

// Picture size and placement: (requested size, offsets, device size, flags,
// window aspect) -> (rendered size, offsets).
struct PlacementCase {
    const char *name;
    RtNat32 width, height, xOffset, yOffset, devWidth, devHeight;
    RtBitfield flags;
    RtNat32 renderWidth, renderHeight, renderX, renderY;
};

TEST_F(SessionViewBracketTest, PlacementOnAWindowTargetOfAnotherAspectGivesTheOffsetsAndBorderBands) {
    // Flag 0x800 centres the picture. On a device 800 wide, a picture 400 wide gets the offset
    // (800 - 400) / 2 = 200; on one 600 high, a height of 300 gives 150. Without the flag both
    // offsets stay 0, and offsets given by the caller are kept. A requested size of 0 takes the
    // device size.
    const PlacementCase cases[] = {
        {"wider, centred", 400, 300, 0, 0, 800, 300, 0x800, 400, 300, 200, 0},
        {"taller, centred", 400, 300, 0, 0, 400, 600, 0x800, 400, 300, 0, 150},
        {"smaller on both axes", 400, 400, 0, 0, 500, 400, 0x800, 400, 400, 50, 0},
        {"wider, not centred", 400, 300, 0, 0, 800, 300, 0, 400, 300, 0, 0},
        {"offsets given", 400, 300, 10, 20, 500, 400, 0x800, 400, 300, 10, 20},
        {"device size taken", 0, 0, 0, 0, 320, 240, 0x800, 320, 240, 0, 0},
    };
    for (const PlacementCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the record of the previous case. The driver made earlier stays usable, because
        // its functions go through gDevice to this same member.
        device = FakeDevice{};
        SessionViewEntity *r = view(fakeDriver(), (void *)0x1234);
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(r->base.viewFlags & RI_SVIEW_TARGET_WINDOW);
        r->width = c.width, r->height = c.height, r->xOffset = c.xOffset, r->yOffset = c.yOffset;
        r->devWidth = c.devWidth, r->devHeight = c.devHeight;
        r->viewFlags = c.flags;
        ASSERT_EQ(RiSessionViewBegin(r, 0), RI_OK);
        EXPECT_EQ(state()->view, r);
        EXPECT_EQ(RiDriverGet(), driver);
        EXPECT_EQ(RiViewGet(), r->base.view);
        EXPECT_EQ(std::make_tuple(r->renderWidth, r->renderHeight, r->renderXOffset, r->renderYOffset),
                  std::make_tuple(c.renderWidth, c.renderHeight, c.renderX, c.renderY));
        RtNat32 w = 0, h = 0;
        RtDouble aspect = 0;
        // The camera must be given the rendered size as well, or the picture would be computed for
        // another resolution than the one the driver draws at.
        ASSERT_EQ(RiViewGetResolution(r->base.view, &w, &h, &aspect), RI_OK);
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.renderWidth, c.renderHeight));
        EXPECT_DOUBLE_EQ(aspect, 1.0);
        // The driver draws on the device at the rendered size and place.
        EXPECT_EQ(gDevice->controls[RI_CONTROL_DRIVER_WINDOW].u.ptr, (void *)0x1234);
        EXPECT_EQ(control(RI_CONTROL_DRIVER_WIDTH), c.renderWidth);
        EXPECT_EQ(control(RI_CONTROL_DRIVER_HEIGHT), c.renderHeight);
        EXPECT_EQ(control(RI_CONTROL_DRIVER_XOFFSET), c.renderX);
        EXPECT_EQ(control(RI_CONTROL_DRIVER_YOFFSET), c.renderY);
        // The device outside the picture is painted in the fill colour: rows
        // above (full width), columns left and right, rows below.
        std::vector<Band> expected;
        const RtInt32 W = (RtInt32)c.devWidth, H = (RtInt32)c.devHeight;
        const RtInt32 x0 = (RtInt32)c.renderX, y0 = (RtInt32)c.renderY;
        const RtInt32 x1 = x0 + (RtInt32)c.renderWidth, y1 = y0 + (RtInt32)c.renderHeight;
        // Bands are expected only for a picture that is moved from the corner. The case "wider,
        // not centred" leaves 400 columns uncovered at offset 0 and still paints nothing.
        if (x0 || y0) {
            // For the picture of 400 by 300 at (10, 20) on a device of 500 by 400, x1 is 410 and
            // y1 is 320. The bands are rows 0 to 19, columns 0 to 9 and 410 to 499 for rows 20 to
            // 319, and rows 320 to 399.
            if (y0 > 0) expected.push_back({0, W - 1, 0, y0 - 1});
            if (x0 > 0) expected.push_back({0, x0 - 1, y0, y1 - 1});
            if (x1 < W) expected.push_back({x1, W - 1, y0, y1 - 1});
            if (y1 < H) expected.push_back({0, W - 1, y1, H - 1});
        }
        EXPECT_EQ(gDevice->bands, expected);
        if (!expected.empty()) {
            // The start value of the background is -1, so these comparisons also show that a fill
            // colour was set before the bands were painted.
            EXPECT_FLOAT_EQ(gDevice->background[1], (RtFloat)(120.0 / 255.0));
            EXPECT_FLOAT_EQ(gDevice->background[2], (RtFloat)(160.0 / 255.0));
        }
        EXPECT_EQ(RiSessionViewEnd(state()), RI_OK);
        EXPECT_EQ(state()->view, nullptr);
        EXPECT_EQ(r->updateState & RI_SVIEW_STATE_BEGUN, 0u);
        // Each case makes its own view and removes it, after its bracket has ended and the state
        // no longer refers to it.
        smEntityDestroy(r->base.entity, 0x40000001u);
    }
}

TEST_F(SessionViewBracketTest, KeepingTheWindowAspectFitsThePictureIntoTheBox) {
    // A view whose window keeps aspect 2 whatever its resolution.
    RtData options = word(RI_TYPE_BITFIELD, 1);
    ASSERT_EQ(RiControlSet(0x90006u, &options), RI_OK);
    // Flag 0x80000000 keeps the window's aspect, here 2. In a box of 800 by 300 the height limits:
    // 300 * 2 = 600 wide, placed at (800 - 600) / 2 = 100. In 400 by 600 the width limits: 400 / 2
    // = 200 high, placed at 200. With offsets given the box is the requested 400 by 300 at (10,
    // 20), so the picture is 200 high and starts at 20 + 50 = 70.
    struct Case {
        const char *name;
        RtNat32 width, height, xOffset, yOffset, devWidth, devHeight;
        RtBitfield flags;
        RtNat32 renderWidth, renderHeight, renderX, renderY;
    } cases[] = {
        {"wider device, centred", 400, 300, 0, 0, 800, 300, 0x80000800u, 600, 300, 100, 0},
        {"taller device, centred", 400, 300, 0, 0, 400, 600, 0x80000800u, 400, 200, 0, 200},
        {"wider device, not centred", 400, 300, 0, 0, 800, 300, 0x80000000u, 600, 300, 0, 0},
        {"offsets given: the requested box", 400, 300, 10, 20, 800, 600, 0x80000800u, 400, 200, 10, 70},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        device = FakeDevice{};
        RtView camera = RiViewCreate();
        ASSERT_NE(camera, nullptr);
        // World x over 4 units and y over 2 fill the screen: a window of aspect 2.
        const RtMatrix toScreen = {{0.25, 0, 0, 0}, {0, -0.5, 0, 0}, {0, 0, -0.1, 0}, {0.5, 0.5, 0.5, 1}};
        ASSERT_EQ(RiViewSetMatrices(camera, toScreen, nullptr), RI_OK);
        // Done without the view() helper, because that one passes no camera and would leave the
        // view with its own.
        RtEntity *e = RiSessionViewEntityCreate(text("V"), (intptr_t)sessionEntity, fakeDriver(), (void *)0x99, camera);
        ASSERT_NE(e, nullptr);
        auto *r = (SessionViewEntity *)e->body->instance;
        r->inUse = &r->standard;
        r->width = c.width, r->height = c.height, r->xOffset = c.xOffset, r->yOffset = c.yOffset;
        r->devWidth = c.devWidth, r->devHeight = c.devHeight;
        r->viewFlags = c.flags;
        ASSERT_EQ(RiSessionViewBegin(r, 0), RI_OK);
        EXPECT_EQ(std::make_tuple(r->renderWidth, r->renderHeight, r->renderXOffset, r->renderYOffset),
                  std::make_tuple(c.renderWidth, c.renderHeight, c.renderX, c.renderY));
        EXPECT_EQ(control(RI_CONTROL_DRIVER_WIDTH), c.renderWidth);
        EXPECT_EQ(control(RI_CONTROL_DRIVER_XOFFSET), c.renderX);
        EXPECT_EQ(RiSessionViewEnd(state()), RI_OK);
        smEntityDestroy(e, 0x40000001u); // the view configuration owned the camera
    }
}

TEST_F(SessionViewBracketTest, FileAndImageTargetsTakeTheRenderedSizeAndPlace) {
    // A file driver: the device is the file; size and place go to the driver.
    device.capability = 0x1000u | 0x2000u;
    device.file = true;
    SessionViewEntity *f = view(fakeDriver(), (void *)0x77);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->base.viewFlags & RI_SVIEW_TARGET_FILE);
    f->width = 400, f->height = 300, f->devWidth = 800, f->devHeight = 300, f->viewFlags = 0x800;
    ASSERT_EQ(RiSessionViewBegin(f, 0), RI_OK);
    EXPECT_EQ(gDevice->controls[RI_CONTROL_DRIVER_FILE].u.ptr, (void *)0x77);
    EXPECT_EQ(control(RI_CONTROL_DRIVER_WIDTH), 400u);
    EXPECT_EQ(control(RI_CONTROL_DRIVER_XOFFSET), 200u);
    EXPECT_TRUE(gDevice->bands.empty()); // borders are painted on windows only
    EXPECT_EQ(RiSessionViewEnd(state()), RI_OK);

    // The image driver draws into the image given as the device.
    RtDriver *images = RiSessionViewDeviceGetDriver((void *)(intptr_t)9);
    ASSERT_NE(images, nullptr);
    RtImage *target = RiImageCreate();
    ASSERT_NE(target, nullptr);
    SessionViewEntity *i = view(images, target);
    ASSERT_NE(i, nullptr);
    i->width = 400, i->height = 300, i->devWidth = 800, i->devHeight = 300, i->viewFlags = 0x800;
    ASSERT_EQ(RiSessionViewBegin(i, 0), RI_OK);
    EXPECT_EQ(RiDriverGet(), images);
    // For an image the size and place are written into the image itself: 400 by 300 at x = (800 -
    // 400) / 2 = 200.
    EXPECT_EQ(std::make_tuple(target->width, target->height, target->xoffset, target->yoffset),
              std::make_tuple(400u, 300u, 200u, 0u));
    // The image was created empty, so pixel data present here were allocated by the begin.
    EXPECT_NE(target->data, nullptr);
    RtData current{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_DRIVER_IMAGE, &current), RI_OK);
    EXPECT_EQ(current.u.ptr, target);
    EXPECT_EQ(RiSessionViewEnd(state()), RI_OK);
    // The view goes first because it still names the image as its device; only then is the image
    // destroyed, which the test owns.
    smEntityDestroy(i->base.entity, 0x40000001u);
    RiImageDestroy(target);
}

TEST_F(SessionViewBracketTest, EndAndFailedBeginsLeaveTheKernelAsTheyFoundIt) {
    device.capability |= 0x400u; // smooth shading on this device
    RtView outside = RiViewCreate();
    ASSERT_NE(outside, nullptr);
    // The kernel gets a camera, driver, hook and shading value that differ from what the view will
    // set. Without that, a begin that forgot to put one back could go unnoticed.
    ASSERT_EQ(RiViewSet(outside), RI_OK);
    RtDriver *images = RiSessionViewDeviceGetDriver((void *)(intptr_t)9);
    ASSERT_EQ(RiDriverSet(images), RI_OK);
    ASSERT_EQ(RiCallBackSet(0x204C4u, (RtFunc)someHook), RI_OK);
    RtData flat = word(RI_TYPE_ENUM, 0xC0001u);
    // The status is ignored on purpose of the setup: the control's module need not be installed,
    // and the snapshot records whether the control can be read.
    RiControlSet(0xC000Fu, &flat);
    // A changed material class: the update installs its linked-entity hook.
    touch(smState->materials.materialClass);
    // Taken after the preparation and before the first view, and reused for the three cases, so a
    // leftover from one case would also fail the next.
    const KernelSnapshot before = KernelSnapshot::take();

    struct Case {
        const char *name;
        void *device;
        RtNat32 width, devWidth;
        RtStatus answer;
    } cases[] = {
        {"a render", (void *)0x55, 300, 300, RI_OK},
        {"no size", (void *)0x55, 0, 0, RI_ERR_BAD_ARG},
        {"no device and none made", nullptr, 300, 300, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        device.controls.clear();
        SessionViewEntity *r = view(fakeDriver(), c.device);
        ASSERT_NE(r, nullptr);
        r->width = c.width, r->height = c.width, r->devWidth = c.devWidth, r->devHeight = c.devWidth;
        const RtStatus status = RiSessionViewBegin(r, 0);
        EXPECT_EQ(status, c.answer);
        if (status == RI_OK) {
            // Inside the bracket the view's camera, driver and file functions rule.
            EXPECT_EQ(RiViewGet(), r->base.view);
            EXPECT_EQ(RiDriverGet(), driver);
            EXPECT_EQ(RiCallBackGet(RI_CALLBACK_FILE_OPEN), (RtFunc)RiSesmanFileOpenCallback);
            // During the bracket the kernel renders the view's combined list; the list in force
            // before is back once the bracket has ended.
            EXPECT_EQ(RiPrimitiveListGet(), (RtGenericReference *)r->lists.combined);
            EXPECT_EQ(RiSessionViewEnd(state()), RI_OK);
        }
        EXPECT_EQ(state()->view, nullptr);
        EXPECT_EQ(state()->saved.active, 0u);
        EXPECT_EQ(r->updateState & RI_SVIEW_STATE_BEGUN, 0u);
        KernelSnapshot::take().expectSame(before);
        // A second end has nothing to put back.
        EXPECT_EQ(RiSessionViewEnd(state()), RI_OK);
        KernelSnapshot::take().expectSame(before);
        smEntityDestroy(r->base.entity, 0x40000001u);
    }
    // The camera is taken out of force before it is destroyed, so the kernel is not left with a
    // pointer to a destroyed view.
    RiViewSet(nullptr);
    RiViewDestroy(outside);
}

TEST_F(SessionViewBracketTest, BeginRefusesWhatItCannotBracket) {
    SessionViewEntity *r = view(fakeDriver(), (void *)0x55);
    ASSERT_NE(r, nullptr);
    r->width = r->height = 100;
    EXPECT_EQ(RiSessionViewBegin(nullptr, 0), RI_ERR_BAD_ARG);
    // Without a holder only a prepare-only begin goes on.
    r->inUse = nullptr;
    EXPECT_EQ(RiSessionViewBegin(r, 0), RI_ERR_BAD_ARG);
    EXPECT_EQ(state()->view, nullptr);
    // A prepare-only begin still opens the bracket, so it has to be closed with RiSessionViewEnd()
    // like a full one, and it blocks other views until then.
    ASSERT_EQ(RiSessionViewBegin(r, RI_SVIEW_REQUEST_PREPARE), RI_OK);
    // One view at a time.
    SessionViewEntity *other = view(fakeDriver(), (void *)0x56);
    other->width = other->height = 100;
    EXPECT_EQ(RiSessionViewBegin(other, 0), RI_ERR_BAD_ARG);
    // The refused begin leaves the open bracket alone: the state still belongs to r, and the other
    // view is not marked as begun.
    EXPECT_EQ(state()->view, r);
    EXPECT_EQ(other->updateState & RI_SVIEW_STATE_BEGUN, 0u);
    EXPECT_EQ(RiSessionViewEnd(state()), RI_OK);
    // A view without a session.
    r->inUse = &r->standard;
    RtSessionData *session = r->base.session;
    r->base.session = nullptr;
    EXPECT_EQ(RiSessionViewBegin(r, 0), RI_ERR_BAD_ARG);
    // Put back before the test ends, because the view is still part of the session when the
    // session manager shuts down.
    r->base.session = session;
}

TEST_F(SessionViewBracketTest, InterruptBeforeTheRenderEndsTheBracketWith64) {
    SessionViewEntity *r = view(fakeDriver(), (void *)0x55);
    ASSERT_NE(r, nullptr);
    r->width = r->height = 100;
    const KernelSnapshot before = KernelSnapshot::take();
    // The application answers the interrupt question with "yes".
    interruptReply = 6;
    EXPECT_EQ(RiSessionViewBegin(r, 0), 64u);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), 501), 1);
    EXPECT_EQ(state()->view, nullptr);
    KernelSnapshot::take().expectSame(before);
    // Polls of this view answer "go on".
    r->base.viewFlags |= RI_SVIEW_NO_POLLS;
    messages.clear();
    ASSERT_EQ(RiSessionViewBegin(r, 0), RI_OK);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), 501), 0);
    EXPECT_EQ(RiSessionViewEnd(state()), RI_OK);
    // The session manager's interrupt flag, set as the update's progress
    // starts, stops it without asking.
    r->base.viewFlags &= ~RI_SVIEW_NO_POLLS;
    interruptReply = 0;
    // Here the reply is 0, so only the flag set from within message 620 can cause the 64.
    interruptOnProgress = true;
    messages.clear();
    EXPECT_EQ(RiSessionViewBegin(r, 0), 64u);
    // The flag belongs to the session manager and not to the view, and it stays set until it is
    // cleared; later updates would otherwise be stopped too.
    RiSesmanInterruptSet(0);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), 501), 0);
    KernelSnapshot::take().expectSame(before);
}

TEST_F(SessionViewBracketTest, StampsTellWhatChangedSinceTheLastUpdate) {
    SessionViewEntity *r = view(fakeDriver(), (void *)0x55);
    ASSERT_NE(r, nullptr);
    r->width = r->height = 100;
    // A new view: all four changed bits.
    EXPECT_EQ(r->base.viewFlags & RI_SVIEW_CHANGED, RI_SVIEW_CHANGED);
    ASSERT_EQ(RiSessionViewBegin(r, 0), RI_OK);
    // The changed bits are read between begin and end, while they describe this update.
    EXPECT_TRUE(r->base.viewFlags & RI_SVIEW_VIEW_CHANGED);
    EXPECT_TRUE(r->base.viewFlags & RI_SVIEW_SCENE_CHANGED);
    ASSERT_EQ(RiSessionViewEnd(state()), RI_OK);
    EXPECT_TRUE(std::count(messages.begin(), messages.end(), 505) == 1); // the camera changed
    // Nothing changed since: no camera, scene or scenery change.
    messages.clear();
    ASSERT_EQ(RiSessionViewBegin(r, 0), RI_OK);
    EXPECT_FALSE(r->base.viewFlags & RI_SVIEW_VIEW_CHANGED);
    EXPECT_FALSE(r->base.viewFlags & RI_SVIEW_SCENE_CHANGED);
    EXPECT_FALSE(r->base.viewFlags & RI_SVIEW_SCENERY_CHANGED);
    // No class of entities has changed, so no entities have to be applied again and the apply word
    // is empty.
    EXPECT_EQ(state()->applyWord, 0u);
    ASSERT_EQ(RiSessionViewEnd(state()), RI_OK);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), 505), 0);
    // A camera move and a pending projection change are view changes.
    ASSERT_EQ(RiViewOrbit(r->base.view, 10, 0), RI_OK);
    ASSERT_EQ(RiSessionViewSetSize(r), RI_OK);
    EXPECT_TRUE(r->base.viewFlags & RI_SVIEW_VIEW_CHANGED);
    // Classes changed since the last update: their entities are applied
    // again through the linked-entity hook.
    struct ClassCase {
        RtEntityClass *changed[2];
        RtNat32 apply;
    } classes[] = {
        {{smState->materials.materialClass, nullptr}, RI_VRS_APPLY_MATERIALS | RI_VRS_APPLY_ANY},
        {{smState->textureSpaces.textureSpaceClass, nullptr}, RI_VRS_APPLY_TEXTURE_SPACES | RI_VRS_APPLY_ANY},
        {{smState->materials.materialClass, smState->textureSpaces.textureSpaceClass},
         RI_VRS_APPLY_MATERIALS | RI_VRS_APPLY_TEXTURE_SPACES | RI_VRS_APPLY_ANY},
        {{nullptr, nullptr}, 0},
    };
    for (const ClassCase &c : classes) {
        for (RtEntityClass *k : c.changed)
            if (k) touch(k);
        // The hook is removed before each check, so finding one afterwards means that this check
        // installed it. The last row touches no class and must leave it null.
        ASSERT_EQ(RiCallBackSet(0x204C4u, nullptr), RI_OK);
        // The check remembers the stamps it has seen. That is why the materials bit from the first
        // row does not show up again in the second.
        ASSERT_EQ(RiSessionViewCheckStamps(state(), r), RI_OK);
        EXPECT_EQ(state()->applyWord, c.apply);
        EXPECT_EQ(RiCallBackGet(0x204C4u) != nullptr, c.apply != 0);
    }
    // Geometry: a list stamp of 0 or another stamp than the one seen is a
    // change; a change asks for a fit when the view fits to its geometry,
    // except for the thumbnail geometries.
    r->viewFlags = RI_SVIEW_FLAG_FIT;
    struct GeometryCase {
        RtNat32 geomId;
        bool changed, fit;
    } geometry[] = {{1, true, true}, {1, false, false}, {0, true, true}, {0, true, true}, {21, true, false}};
    for (const GeometryCase &g : geometry) {
        SCOPED_TRACE(g.geomId);
        r->geomId = g.geomId;
        // The fit and view-changed bits are cleared by hand, since a bit left from the row before
        // could not be told from one set by this check.
        r->base.viewFlags &= ~(RI_SVIEW_FIT | RI_SVIEW_VIEW_CHANGED);
        ASSERT_EQ(RiSessionViewCheckGeometry(r), RI_OK);
        EXPECT_EQ((r->base.viewFlags & RI_SVIEW_GEOMETRY_CHANGED) != 0, g.changed);
        EXPECT_EQ((r->base.viewFlags & RI_SVIEW_FIT) != 0, g.fit);
        EXPECT_EQ((r->base.viewFlags & RI_SVIEW_VIEW_CHANGED) != 0, g.fit);
    }
    r->geomId = 0;
}

TEST_F(SessionViewBracketTest, SceneChangesAreSeenByStampAndByEntity) {
    SessionViewEntity *r = view(fakeDriver(), (void *)0x55);
    ASSERT_NE(r, nullptr);
    ViewRenderState *s = state();
    // The scene is loaded directly, without a begin, so the result depends only on what the view
    // remembers of its last load.
    ASSERT_EQ(RiSessionViewLoadScene(s, r, r->base.session, 1), RI_OK);
    EXPECT_TRUE(r->base.viewFlags & RI_SVIEW_SCENE_CHANGED);
    RtEntity *first = r->sceneUsed;
    ASSERT_EQ(RiSessionViewLoadScene(s, r, r->base.session, 1), RI_OK);
    EXPECT_FALSE(r->base.viewFlags & RI_SVIEW_SCENE_CHANGED);
    EXPECT_EQ(r->sceneUsed, first);
    // Without a scene (view_flags 0x10): another scene used is a change.
    r->viewFlags |= 0x10u;
    ASSERT_EQ(RiSessionViewLoadScene(s, r, r->base.session, 1), RI_OK);
    // Having no scene is remembered like a scene: going from one to none is a change, and the load
    // after it, none again, is not.
    EXPECT_EQ(r->sceneUsed, nullptr);
    EXPECT_TRUE(r->base.viewFlags & RI_SVIEW_SCENE_CHANGED);
    ASSERT_EQ(RiSessionViewLoadScene(s, r, r->base.session, 1), RI_OK);
    EXPECT_FALSE(r->base.viewFlags & RI_SVIEW_SCENE_CHANGED);
    EXPECT_FALSE(r->base.viewFlags & RI_SVIEW_SCENERY_CHANGED);
}

TEST_F(SessionViewBracketTest, PerformClipsToTheSceneAndAppliesAPendingProjection) {
    // A unit box at the origin shown as the view's preview geometry; the
    // camera looks down -z from the given place.
    RtPrim *box = RiSimpleShapeCreate(RI_SHAPE_BOX, 0, 1, 1, 1, 0, nullptr);
    ASSERT_NE(box, nullptr);
    RtDouble bounds[6];
    ASSERT_EQ(RiPrimitiveGetBounds(box, bounds), RI_OK);
    struct Case {
        const char *name;
        RtDouble z;
        RtEnum projection;  // of the camera
        RtBitfield flags;   // view_flags
        RtNat32 pending;    // projection change pending
        // Mended means that the distance is replaced: a negative near distance becomes 0 and a far
        // distance behind the camera becomes 1000. Flag 0x8000000 leaves the distances as they
        // are, but only for a parallel camera.
        bool nearMended, farMended;
    } cases[] = {
        {"scene in front", 5, RI_VIEW_PERSPECTIVE, 0, 0, false, false},
        {"camera inside the scene", 0, RI_VIEW_PERSPECTIVE, 0, 0, true, false},
        {"scene behind", -5, RI_VIEW_PERSPECTIVE, 0, 0, true, true},
        {"behind, parallel", -5, RI_VIEW_PARALLEL, 0, 0, true, true},
        {"behind, parallel, distances kept", -5, RI_VIEW_PARALLEL, 0x8000000u, 0, false, false},
        {"behind, perspective: never kept", -5, RI_VIEW_PERSPECTIVE, 0x8000000u, 0, true, true},
        {"parallel projection pending", 5, RI_VIEW_PERSPECTIVE, 0, RI_SVIEW_PROJECTION_1, false, false},
        {"perspective projection pending", 5, RI_VIEW_PARALLEL, 0, RI_SVIEW_PROJECTION_2, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RtView camera = RiViewCreate();
        ASSERT_NE(camera, nullptr);
        const RtDouble from[3] = {0, 0, c.z}, to[3] = {0, 0, c.z - 1}, up[3] = {0, 1, 0};
        ASSERT_EQ(RiViewSetPinhole(camera, from, to, up, c.projection, c.projection == RI_VIEW_PARALLEL ? 2 : 60),
                  RI_OK);
        // What the scene's bounds give for this camera.
        RtView probe = RiViewCopy(camera);
        RtDouble nearDistance = 0, farDistance = 0;
        ASSERT_EQ(RiViewGetBoundsClipping(probe, bounds, &nearDistance, &farDistance), RI_OK);
        RiViewDestroy(probe);
        // Checks the table itself: the near distance is negative just for the cases with the
        // camera in or beyond the box, which are the ones expected to be mended.
        ASSERT_EQ(nearDistance < 0, c.z <= 0);
        RtEntity *e = RiSessionViewEntityCreate(text("V"), (intptr_t)sessionEntity, fakeDriver(), (void *)0x99, camera);
        ASSERT_NE(e, nullptr);
        auto *r = (SessionViewEntity *)e->body->instance;
        r->inUse = &r->standard;
        r->width = r->height = 64;
        r->viewFlags = c.flags;
        r->base.viewFlags |= c.pending;
        r->previewList = RiPrimitiveListCreate(1, (void *const *)&box);
        // This geometry id makes the view render previewList, so the scene's extent is the box and
        // nothing else.
        r->geomId = 0x80000001u;
        // An arbitrary non-zero row, set so that the reset to 0 by a completed render can be seen
        // below.
        r->resumeRow = 7;
        const KernelSnapshot before = KernelSnapshot::take();
        // Perform opens and closes its own bracket, so the kernel is compared directly afterwards.
        // Bit 0x40 of the status is the 64 of an interrupted update.
        const RtStatus status = RiSessionViewPerform(r, 0x1u);
        EXPECT_EQ(status & 0x40u, 0u);
        KernelSnapshot::take().expectSame(before);
        EXPECT_EQ(state()->view, nullptr);
        EXPECT_EQ(r->resumeRow, 0u);
        EXPECT_EQ(r->previousMethods, 1u);
        EXPECT_EQ(r->base.viewFlags & (RI_SVIEW_PROJECTION_1 | RI_SVIEW_PROJECTION_2), 0u);
        RtData projection{};
        ASSERT_EQ(RiViewGetParameter(r->base.view, 11, &projection), RI_OK);
        // A pending change wins over the camera's own projection: a perspective camera with
        // PROJECTION_1 pending ends as 1. Without one the camera keeps its projection.
        const RtEnum expected = c.pending ? (c.pending == RI_SVIEW_PROJECTION_1 ? 1u : 2u) : c.projection;
        EXPECT_EQ(*(RtEnum *)projection.u.ptr, expected);
        // The expected distances were measured with the projection before the render, so they say
        // nothing about a camera whose projection was changed by it.
        if (!c.pending) {
            RtDouble n = 0, f = 0;
            ASSERT_EQ(RiViewGetClipping(r->base.view, &n, &f), RI_OK);
            EXPECT_NEAR(n, c.nearMended ? 0.0 : nearDistance, 1e-9);
            EXPECT_NEAR(f, c.farMended ? 1000.0 : farDistance, 1e-9);
        }
        RiGenericReferenceDestroy((RtGenericReference *)r->previewList, nullptr);
        // The list was freed by the test, so the pointer is cleared before the view is destroyed.
        // Otherwise the view would still refer to freed nodes.
        r->previewList = nullptr;
        r->geomId = 0;
        smEntityDestroy(e, 0x40000001u);
    }
    RiPrimitiveDestroy(box);
}

TEST_F(SessionViewBracketTest, ADeviceMadeForAnUpdateIsDroppedAtItsEnd) {
    created.clear();
    destroyed.clear();
    // With these callbacks in place the session makes a device itself for a view that was created
    // with the value for no device.
    smState->deviceCreate = (RtFunc)createDevice;
    smState->deviceDestroy = (RtFunc)destroyDevice;
    SessionViewEntity *r = view(fakeDriver(), RI_SESSION_VIEW_DEVICE_NONE);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->base.viewFlags & RI_SVIEW_DEVICE_NONE_BIT);
    r->width = 120, r->height = 80, r->devWidth = 160, r->devHeight = 90;
    ASSERT_EQ(RiSessionViewBegin(r, 0), RI_OK);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].view, r->base.entity);
    EXPECT_EQ(created[0].driver, driver);
    // The device is made at the device size of 160 by 90, not at the requested picture size of 120
    // by 80.
    EXPECT_EQ(std::make_pair(created[0].width, created[0].height), std::make_pair((uintptr_t)160, (uintptr_t)90));
    EXPECT_EQ(r->base.device, (void *)0xD0);
    EXPECT_EQ(gDevice->controls[RI_CONTROL_DRIVER_WINDOW].u.ptr, (void *)0xD0);
    EXPECT_TRUE(destroyed.empty());
    ASSERT_EQ(RiSessionViewEnd(state()), RI_OK);
    EXPECT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(r->base.device, nullptr);
    // The view returns to having no device and keeps its none bit, so the next begin has to make a
    // new one.
    EXPECT_TRUE(r->base.viewFlags & RI_SVIEW_DEVICE_NONE_BIT);
    EXPECT_FALSE(r->base.viewFlags & RI_SVIEW_DEVICE_MADE_BIT);
    // Without a device-create callback the update cannot start: the failed
    // begin leaves nothing behind.
    smState->deviceCreate = nullptr;
    const KernelSnapshot before = KernelSnapshot::take();
    // The answer 2 is the same as for a view with a null device, since in both cases no device can
    // be made.
    EXPECT_EQ(RiSessionViewBegin(r, 0), 2u);
    EXPECT_EQ(state()->view, nullptr);
    KernelSnapshot::take().expectSame(before);
    smState->deviceDestroy = nullptr;
}

// The OpenGL renderer and driver (modules 111 and 116), module 142, the
// post-process module (68) and module 130 are installed as fakes.
class SessionViewBracketHooksTest : public SessionViewBracketTest {
protected:
    void SetUp() override {
        // Set before the modules start, because their hooks write through this pointer as soon as
        // the view-render state fetches and calls them.
        gHooks = &calls;
        KernelTest::SetUp();
        // The fakes have to be installed before RiSystemStart(), so this repeats the base
        // fixture's steps and does not call its SetUp. The notify callback is not set here, so
        // messages stays empty.
        for (RtModuleEntry entry : {RiEntryGeometry, RiEntryPolygons, RiEntryTransforms, hookModule<111>,
                                    hookModule<116>, hookModule<142>, hookModule<68>, hookModule<130>})
            ASSERT_EQ(RiInstallModule(entry), RI_OK);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        ASSERT_EQ(initialise(), RI_OK);
        gDevice = &device;
        messages.clear();
        sessionEntity = RiEntityCreateSessionBody(text("S"), nullptr);
        ASSERT_NE(sessionEntity, nullptr);
        ASSERT_EQ(RiSessionSet(sessionEntity), RI_OK);
    }
    void TearDown() override {
        SessionViewBracketTest::TearDown();
        // Cleared after the base class, because ending the state calls glTerm() and free142(),
        // which still write to it.
        gHooks = nullptr;
    }
    HookCalls calls;
};

TEST_F(SessionViewBracketHooksTest, HooksOfInstalledModulesAreFetchedAndCalled) {
    ViewRenderState *s = state();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(RiViewRenderStateHook(s, 0x6F0001u), (RtFunc)glInit);
    EXPECT_EQ(RiViewRenderStateHook(s, 0x440002u), (RtFunc)postGet);
    EXPECT_EQ(RiViewRenderStateHook(s, 0x720002u), nullptr); // incremental re-rendering is absent
    EXPECT_EQ(s->module142Datum, (void *)0xC1);
    // The session manager's OpenGL flag hook maps its bits for the renderer.
    ASSERT_NE(s->glFlagHook, nullptr);
    auto flagHook = (RtStatus(*)(void *, RtNat32))s->glFlagHook;
    // Single bits move as 1 to 2, 2 to 8 and 8 to 1, while 4 stays. Combinations follow bit by
    // bit: 3 gives 2 | 8 = 0xA, and 0xF gives 0xF again.
    const std::pair<RtNat32, RtNat32> mapped[] = {{1, 2}, {2, 8}, {8, 1}, {4, 4}, {0xF, 0xF}, {3, 0xA}};
    for (auto [given, wanted] : mapped) {
        calls.glFlags.clear();
        EXPECT_EQ(flagHook((void *)0x5, given), RI_OK);
        ASSERT_EQ(calls.glFlags.size(), 1u) << given;
        EXPECT_EQ(calls.glFlags[0], std::make_pair((void *)0x5, wanted)) << given;
    }
    calls.glFlags.clear();
    EXPECT_EQ(flagHook((void *)0x5, 0x10), RI_OK); // no bit left: the renderer is not called
    EXPECT_TRUE(calls.glFlags.empty());

    // A render on a window: the OpenGL renderer is initialised once; the
    // post-process and module-130 values read at begin are handed back at end.
    SessionViewEntity *r = view(fakeDriver(), (void *)0x55);
    ASSERT_NE(r, nullptr);
    r->width = r->height = 50;
    // The second round shows that the values are saved anew for each bracket, while the renderer
    // is not initialised again: the count stays 1.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        calls.postSet.clear();
        calls.set130.clear();
        ASSERT_EQ(RiSessionViewBegin(r, 0), RI_OK);
        // Changed between begin and end, so getting 0xA1 and 0xB1 back proves that the values were
        // read at the begin and not at the end.
        calls.postValue = (void *)0xA2; // what the render leaves
        calls.value130 = (void *)0xB2;
        ASSERT_EQ(RiSessionViewEnd(state()), RI_OK);
        EXPECT_EQ(calls.postSet, std::vector<void *>{(void *)0xA1});
        EXPECT_EQ(calls.set130, std::vector<void *>{(void *)0xB1});
        // The setters of the fakes only record, so the start values have to be restored by hand
        // for the next round.
        calls.postValue = (void *)0xA1;
        calls.value130 = (void *)0xB1;
    }
    EXPECT_EQ(calls.glInitialised, 1);
    EXPECT_EQ(s->flags & (RI_VRS_GL_INITIALISED | RI_VRS_GL_TRIED), RI_VRS_GL_INITIALISED | RI_VRS_GL_TRIED);
    // The end of the state ends the OpenGL renderer and hands module 142 its datum back.
    ASSERT_EQ(RiViewRenderStateTerminate(s), RI_OK);
    EXPECT_EQ(calls.glTerminated, 1);
    EXPECT_EQ(calls.datumFreed, std::vector<void *>{(void *)0xC1});
    // Starts the state again, so that the fixture's TearDown meets a running one as in the other
    // tests.
    ASSERT_EQ(RiViewRenderStateInitialise(s), RI_OK);
}

// The shading controls a smooth-shading device asks for, put back by end.
class SessionViewBracketControlsTest : public SessionViewBracketTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        fakeControls.clear();
        // The controls get values before the modules start, because controlsGet() answers an id
        // that is not in the map with an error.
        fakeControls[0xC000Fu] = word(RI_TYPE_ENUM, 0xC0001u);
        fakeControls[0x48001Fu] = word(RI_TYPE_BOOLEAN, 0);
        for (RtModuleEntry entry :
             {RiEntryGeometry, RiEntryPolygons, RiEntryTransforms, controlModule<12>, controlModule<72>})
            ASSERT_EQ(RiInstallModule(entry), RI_OK);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        ASSERT_EQ(initialise(), RI_OK);
        gDevice = &device;
        sessionEntity = RiEntityCreateSessionBody(text("S"), nullptr);
        ASSERT_NE(sessionEntity, nullptr);
        ASSERT_EQ(RiSessionSet(sessionEntity), RI_OK);
    }
};

TEST_F(SessionViewBracketControlsTest, SmoothShadingDevicesSetTheShadingControlsForTheRenderOnly) {
    // Bit 0x400 in the capabilities announces smooth shading, which makes the begin touch the
    // shading control at all.
    device.capability |= 0x400u;
    struct Case {
        RtNat32 shading;   // before
        RtNat32 shadingIn; // inside the bracket
    } cases[] = {{0xC0001u, 0xC0002u}, {0xC0003u, 0xC0003u}, {0xC0004u, 0xC0004u}, {0xC0002u, 0xC0002u}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shading);
        fakeControls[0xC000Fu].u.n32 = c.shading;
        SessionViewEntity *r = view(fakeDriver(), (void *)0x55);
        ASSERT_NE(r, nullptr);
        r->width = r->height = 40;
        r->lfrtFlags = 0x2u;
        ASSERT_EQ(RiSessionViewBegin(r, 0), RI_OK);
        EXPECT_EQ(fakeControls[0xC000Fu].u.n32, c.shadingIn);
        ASSERT_EQ(RiSessionViewEnd(state()), RI_OK);
        EXPECT_EQ(fakeControls[0xC000Fu].u.n32, c.shading);
        // Perform also sets module 72's control for the render only.
        RiSessionViewPerform(r, 0x1u);
        // Perform has closed its bracket when it returns, so both controls must again hold the
        // values from before, 0 and the mode of this case.
        EXPECT_EQ(fakeControls[0x48001Fu].u.n32, 0u);
        EXPECT_EQ(fakeControls[0xC000Fu].u.n32, c.shading);
        smEntityDestroy(r->base.entity, 0x40000001u);
    }
}

TEST_F(SessionViewBracketTest, ChangedRegionModeFollowsTheSubImageAndTheChanges) {
    RtPrim *box = RiSimpleShapeCreate(RI_SHAPE_BOX, 0, 1, 1, 1, 0, nullptr);
    ASSERT_NE(box, nullptr);
    SessionViewEntity *r = view(fakeDriver(), (void *)0x55);
    ASSERT_NE(r, nullptr);
    RtGenericReference *list = RiPrimitiveListCreate(1, (void *const *)&box);
    struct Case {
        const char *name;
        RtBitfield flags;          // view_flags
        RtNat32 internal;          // sub-image given, changed bits
        RtNat32 subImage[4];
        RtNat32 expected;          // region bits 0x8 and 0x10 after
    } cases[] = {
        {"a given sub-image is rendered alone", 0x20000u, RI_SVIEW_SUB_IMAGE, {10, 20, 10, 20}, 0x10u},
        {"a sub-image of the whole picture is no region", 0x20000u, RI_SVIEW_SUB_IMAGE, {0, 63, 0, 47}, 0},
        {"collecting without changes finds no region", 0x30000u, 0, {0, 0, 0, 0}, 0x8u},
        {"a changed scene renders everything", 0x20000u, RI_SVIEW_SUB_IMAGE | RI_SVIEW_SCENE_CHANGED,
         {10, 20, 10, 20}, 0},
        {"another style than the kept image's renders everything", 0, RI_SVIEW_SUB_IMAGE, {10, 20, 10, 20}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        r->lists.combined = list;
        // The function is called without a begin, so the list, the rendered size and the apply
        // word, which the bracket would supply, are set by hand.
        r->renderWidth = 64, r->renderHeight = 48;
        r->viewFlags = c.flags;
        // Both region bits start set, so the result shows which of them the function cleared;
        // leftover changed bits are removed so that each row decides them itself.
        r->base.viewFlags = (r->base.viewFlags & ~(RI_SVIEW_CHANGED | RI_SVIEW_SUB_IMAGE)) | c.internal |
                            RI_SVIEW_REGION_COLLECT | RI_SVIEW_REGION_RENDER;
        for (int i = 0; i < 4; ++i) r->subImage[i] = c.subImage[i];
        state()->applyWord = 0;
        ASSERT_EQ(RiSessionViewFindChangedRegion(state(), r), RI_OK);
        EXPECT_EQ(r->base.viewFlags & (RI_SVIEW_REGION_COLLECT | RI_SVIEW_REGION_RENDER), c.expected);
    }
    // The view has only borrowed the list, so it is detached before the list and then the box are
    // destroyed.
    r->lists.combined = nullptr;
    RiGenericReferenceDestroy(list, nullptr);
    RiPrimitiveDestroy(box);
}
