// Mouse interaction on session views: the table of mouse actions, the
// handler calls an event sequence makes, the camera actions and the
// rectangles of drags.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quarn/ridriver.h"
#include "risesman/tree/smcopy.h"
#include "risesman/core/smnotify.h"
#include "risesman/views/smsvholder.h"
#include "risesman/views/smsview.h"
#include "risesman/views/smsvmouse.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"
#include "sesman_fixture.h"

namespace {

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }
SessionViewEntity *recordOf(RtEntity *e) { return (SessionViewEntity *)e->body->instance; }

// One handler call as received. The equality operator lets whole sequences be compared with a
// single EXPECT_EQ.
struct Call {
    RtEntity *view;
    RtNat32 mode;
    RtInt32 a, b;
    bool operator==(const Call &o) const { return view == o.view && mode == o.mode && a == o.a && b == o.b; }
};
// Lets gtest print readable calls when sequences differ. The view address is left out, and
// std::dec puts the stream back so that the coordinates do not come out in hexadecimal.
std::ostream &operator<<(std::ostream &s, const Call &c) {
    return s << "{mode 0x" << std::hex << c.mode << std::dec << ", " << c.a << ", " << c.b << "}";
}
// Global because handlers are plain functions with no room for test data. SetUp empties it, and
// tests that send several sequences clear it in between.
std::vector<Call> calls;
RtStatus recordCall(RtEntity *view, RtNat32 mode, RtInt32 a, RtInt32 b) {
    calls.push_back({view, mode, a, b});
    return RI_OK;
}
// Records the call before failing, so a test can count how often the handler was reached.
RtStatus failCall(RtEntity *view, RtNat32 mode, RtInt32 a, RtInt32 b) {
    calls.push_back({view, mode, a, b});
    return RI_ERR_BAD_ARG;
}

// What the driver's interrupt check answered during a handler call.
std::vector<RtStatus> interruptAnswers;
// Reads the driver slot at the moment of the call, since the slot holds a different function while
// an event is being handled. An empty slot is recorded as 0xFFFF, which matches none of the
// expected answers.
RtStatus askInterrupt(RtEntity *, RtNat32, RtInt32, RtInt32) {
    auto check = (RtDrvOpVoid)RiDriverGet()->slot[RI_DRIVER_SLOT(RI_DRIVER_CHECK_INTERRUPT)];
    interruptAnswers.push_back(check ? check() : 0xFFFFu);
    return RI_OK;
}

// In the sequences below, flags 3 is a press, 1 a move with the button held, and 0 a release or a
// move without the button. The bit 0x10 asks for an update and 0x20 suspends the interaction.
struct Event {
    RtInt32 x, y;
    RtNat32 flags;
};

double dot(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

class SessionViewMouseTest : public SessionManagerTest {
protected:
    // Expected angles and zooms are worked out from this size: 20 pixels are a tenth of the width
    // but a fifth of the height.
    static constexpr RtInt32 W = 200, H = 100;
    void SetUp() override {
        SessionManagerTest::SetUp();
        ASSERT_EQ(initialise(), RI_OK);
        calls.clear();
        interruptAnswers.clear();
        camera = RiViewCreate();
        ASSERT_NE(camera, nullptr);
        // The camera sits on the x axis at distance 10 from the origin, level with it. worldAt
        // relies on this to meet the plane x = 0, and the tilt test relies on the distance and on
        // a starting elevation of 0.
        const RtPoint from = {10, 0, 0}, to = {0, 0, 0};
        const RtVector up = {0, 0, 1};
        ASSERT_EQ(RiViewSetPinhole(camera, from, to, up, 2, 40), RI_OK);
        ASSERT_EQ(RiViewSetResolution(camera, W, H, 1), RI_OK);
        view = RiSessionViewEntityCreate(text("Mouse"), 1, nullptr, nullptr, camera);
        ASSERT_NE(view, nullptr);
        r = recordOf(view);
        // The size has to be set by hand: an event on a view without an image size is refused.
        r->width = W;
        r->height = H;
    }
    RtStatus setHandler(RtNat32 id, RtFunc f) {
        RtData d{};
        d.type = RI_TYPE_FUNC;
        d.u.func = f;
        return RiEntitySetVariableBody(view, id, &d);
    }
    RtStatus setHandler(RtNat32 id, RtMouseHandler f) { return setHandler(id, (RtFunc)f); }
    // Action codes and application functions go through the same variable, so a code is passed as
    // a small number cast to a function pointer. getHandler returns it in the same form.
    RtStatus setAction(RtNat32 id, uintptr_t code) { return setHandler(id, (RtFunc)code); }
    RtFunc getHandler(RtNat32 id) {
        RtData d{};
        EXPECT_EQ(RiEntityGetVariableBody(view, id, &d), RI_OK);
        return d.u.func;
    }
    // Returns the status of the last event alone. An earlier failure followed by an accepted event
    // is not seen here, so failure tests put the failing event last.
    RtStatus send(const std::vector<Event> &events) {
        RtStatus s = RI_OK;
        for (const Event &e : events) s = RiEntityActionBody(view, 0xB08002u, e.x, e.y, e.flags);
        return s;
    }
    // Reads the session view's current camera and widens it to double for the angle calculations.
    // The projection, screen size and view plane values are fetched because the call needs
    // somewhere to put them.
    void general(double from[3], double to[3], double up[3]) {
        RtPoint f, t;
        RtVector u, vpn, vpr;
        RtEnum projection = 0;
        RtDouble screen = 0;
        ASSERT_EQ(RiViewGetGeneral(r->base.view, f, t, u, &projection, &screen, vpn, vpr), RI_OK);
        for (int i = 0; i < 3; ++i) from[i] = f[i], to[i] = t[i], up[i] = u[i];
    }
    // The image position of a world point in the session view's view.
    void imageOf(const RtPoint world, double out[2]) {
        RtView saved = RiViewGet();
        ASSERT_EQ(RiViewSet(r->base.view), RI_OK);
        RtHPoint s;
        ASSERT_EQ(RiViewProjectWorldToScreen(world, s), RI_OK);
        RiViewSet(saved);
        out[0] = W * s[0] / s[3];
        out[1] = H * s[1] / s[3];
    }
    // A world point seen at the image position, at the depth of the target.
    void worldAt(RtInt32 x, RtInt32 y, RtPoint out) {
        RtView saved = RiViewGet();
        ASSERT_EQ(RiViewSet(r->base.view), RI_OK);
        const RtInt32 pixel[2] = {x, y};
        RtPoint o;
        RtVector d;
        ASSERT_EQ(RiViewProjectImageToWorld(pixel, o, d), RI_OK);
        RiViewSet(saved);
        // The plane x = 0 holds the target.
        const double t = -o[0] / d[0];
        for (int i = 0; i < 3; ++i) out[i] = (RtFloat)(o[i] + t * d[i]);
    }
    RtView camera = nullptr; // owned by the view configuration
    RtEntity *view = nullptr;
    SessionViewEntity *r = nullptr;
};

} // namespace

TEST_F(SessionViewMouseTest, TableStepsGuardTheirFirstSlot) {
    MouseActionTable *t = &smState->mouseActions;
    ASSERT_NE(t->slot[0], nullptr);
    for (RtNat32 i = 0; i < RI_MOUSE_ACTION_COUNT; ++i) EXPECT_NE(t->slot[i], nullptr) << i;
    EXPECT_EQ(t->current, nullptr);
    // A filled first slot means the table is already set up, so initialising again is refused,
    // while Reset and CreateDefaults may be repeated.
    EXPECT_EQ(RiMouseActionInitialise(t), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiMouseActionReset(t), RI_OK);
    EXPECT_EQ(RiMouseActionCreateDefaults(t), RI_OK);
    EXPECT_EQ(t->finalGatherBegin, nullptr); // no photometric lighting module
    EXPECT_EQ(RiMouseActionTerminate(t), RI_OK);
    // Terminate empties the first slot, and with it empty both a second Terminate and a Reset are
    // refused until Initialise runs again. The last two calls leave the table set up as the test
    // found it.
    EXPECT_EQ(RiMouseActionTerminate(t), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiMouseActionReset(t), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiMouseActionInitialise(t), RI_OK);
    EXPECT_EQ(RiMouseActionReset(t), RI_OK);
}

TEST_F(SessionViewMouseTest, HandlersAreTableCodesOrApplicationFunctions) {
    // At creation handler 0 is the no-op and the others act as handler 0.
    EXPECT_EQ((uintptr_t)getHandler(0xB08019u), 0u);
    // Code 17 means "do what handler 0 does". These three ids are handlers 1, 2 and 3, so index 2
    // in the arrays below belongs to 0xB0802C.
    for (RtNat32 id : {0xB0802Bu, 0xB0802Cu, 0xB0802Du}) EXPECT_EQ((uintptr_t)getHandler(id), 17u);
    EXPECT_EQ(setAction(0xB0802Cu, 23), RI_OK);
    EXPECT_EQ((uintptr_t)getHandler(0xB0802Cu), 23u);
    EXPECT_EQ(setHandler(0xB0802Cu, recordCall), RI_OK);
    EXPECT_EQ(getHandler(0xB0802Cu), (RtFunc)recordCall);
    // Setting a function also switches the stored action code to the application marker, which
    // replaces the 23 set before.
    EXPECT_EQ(r->interaction.action[2], RI_MOUSE_ACTION_APPLICATION);
    // A copy keeps the handlers and the speed and starts the rest anew.
    r->interaction.pickOptions = 0x50001u;
    // Values that differ from those of a new view, so the copy shows which fields are carried
    // over: the pick options are, the press position is not.
    r->interaction.press[0] = 7;
    RtEntity *copy = RiEntityCopyBody(nullptr, view, 0);
    ASSERT_NE(copy, nullptr);
    SessionViewEntity *c = recordOf(copy);
    EXPECT_EQ(c->interaction.handler[2], (RtMouseHandler)recordCall);
    EXPECT_EQ(c->interaction.action[1], 17u);
    EXPECT_EQ(c->interaction.pickOptions, 0x50001u);
    EXPECT_EQ(c->interaction.press[0], 0);
    // The interaction points back at its own view. A plain memory copy would leave the copy
    // pointing at the source view.
    EXPECT_EQ(c->interaction.sessionView, c);
    EXPECT_EQ(c->interaction.locatorArgument, 1u);
    EXPECT_DOUBLE_EQ(c->interaction.speed, 1.0);
}

TEST_F(SessionViewMouseTest, EventSequencesMakeStartMotionAndEndCalls) {
    struct Case {
        const char *name;
        RtNat32 handlerId; // the handler that records
        std::vector<Event> events;
        std::vector<Call> expected; // view filled in below
    };
    // Motion is reported as the step since the previous event. In the first drag (10, 10) to (15,
    // 12) gives 5, 2, then (18, 12) gives 3, 0, and the release on the spot ends with 0, 0. In the
    // second the release itself moves five pixels, so step and end arrive in one call. The start
    // call carries the press position instead of a step.
    const std::vector<Case> cases = {
        {"click: handler 2 once, at the release", 0xB0802Cu, {{40, 30, 3}, {40, 30, 0}}, {{nullptr, 0x43, 40, 30}}},
        {"drag released where it stopped: the drag handler ends it",
         0xB08019u,
         {{10, 10, 3}, {15, 12, 1}, {18, 12, 1}, {18, 12, 0}},
         {{nullptr, 0x3, 10, 10}, {nullptr, 0x9, 5, 2}, {nullptr, 0x9, 3, 0}, {nullptr, 0xC, 0, 0}}},
        {"drag released further on: handler 1 acts as handler 0",
         0xB08019u,
         {{10, 10, 3}, {15, 12, 5}, {20, 12, 0}},
         {{nullptr, 0x3, 10, 10}, {nullptr, 0x9, 5, 2}, {nullptr, 0xC, 5, 0}}},
        {"motion without the button goes to handler 1, from (0, 0) at first",
         0xB0802Bu,
         {{10, 10, 0}, {13, 14, 0}},
         {{nullptr, 0x8, 10, 10}, {nullptr, 0x8, 3, 4}}},
        {"class 0x80 with motion: handler 3 once more with the position", 0xB0802Du, {{10, 10, 3}, {12, 10, 0x81}},
         {{nullptr, 0x81, 12, 10}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Forgets the last mouse position and any press from the case before. The motion case
        // without a button needs this, because its first step is counted from (0, 0).
        RiSessionViewInteractionInit(&r->interaction, r);
        calls.clear();
        ASSERT_EQ(setHandler(c.handlerId, recordCall), RI_OK);
        EXPECT_EQ(send(c.events), RI_OK);
        std::vector<Call> expected = c.expected;
        for (Call &e : expected) e.view = view;
        EXPECT_EQ(calls, expected);
        // The current action is set just while events are being handled and must be empty again
        // between them.
        EXPECT_EQ(smState->mouseActions.current, nullptr);
    }
}

// Code 18 on handler 1 refers to handler 1 itself. Moves without the button reach it, and the
// guard bits stop the recursion: the result is the no-op, not handler 0, so nothing is recorded.
// The bits must be clear afterwards or later delegation would be blocked.
TEST_F(SessionViewMouseTest, DelegationToItselfEndsInTheNoOp) {
    ASSERT_EQ(setAction(0xB0802Bu, 18), RI_OK); // handler 1 as handler 1
    ASSERT_EQ(setHandler(0xB08019u, recordCall), RI_OK);
    EXPECT_EQ(send({{10, 10, 0}, {20, 20, 0}}), RI_OK);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(r->interaction.state & RI_INTERACTION_GUARDS, 0u);
}

TEST_F(SessionViewMouseTest, FailuresAndSuspensionStopEvents) {
    ASSERT_EQ(setHandler(0xB08019u, failCall), RI_OK);
    // A failing start call suspends the interaction until the next press.
    EXPECT_EQ(send({{10, 10, 3}, {20, 10, 1}}), RI_ERR_BAD_ARG);
    // A press alone makes no handler call. The start call is made at the first motion, fails
    // there, and the step call that would follow it is skipped, hence one call in all.
    EXPECT_EQ(calls.size(), 1u);
    // While suspended, moves and the release are accepted with RI_OK but reach no handler.
    EXPECT_EQ(send({{30, 10, 1}, {40, 10, 0}}), RI_OK);
    EXPECT_EQ(calls.size(), 1u);
    // The suspend flag ignores events until a press.
    ASSERT_EQ(setHandler(0xB08019u, recordCall), RI_OK);
    calls.clear();
    // The suspend event arrives after the press but before any motion, so not even the start call
    // is made.
    EXPECT_EQ(send({{10, 10, 3}, {10, 10, 0x20}, {20, 10, 1}}), RI_OK);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(send({{10, 10, 3}, {20, 10, 1}}), RI_OK);
    // The new press lifted the suspension: one start call and one step.
    EXPECT_EQ(calls.size(), 2u);
    // Without an image size the event is refused and suspends.
    r->width = r->height = 0;
    calls.clear();
    EXPECT_EQ(send({{10, 10, 3}}), RI_ERR_BAD_ARG);
    r->width = W;
    r->height = H;
    // The size is back, yet the move is still ignored, because the refused press left the
    // interaction suspended.
    EXPECT_EQ(send({{20, 10, 1}}), RI_OK);
    EXPECT_TRUE(calls.empty());
    // Mouse input off: the action does nothing.
    r->viewFlags |= RI_SVIEW_FLAG_NO_MOUSE;
    EXPECT_EQ(send({{10, 10, 3}, {20, 10, 1}}), RI_OK);
    EXPECT_TRUE(calls.empty());
}

TEST_F(SessionViewMouseTest, OrbitDragsRotateFromAboutUpByTheAngle) {
    ASSERT_EQ(setAction(0xB08019u, 1), RI_OK);
    struct Case {
        RtInt32 dx;
        RtNat32 motionFlags;
        double degrees; // the turn of `from` about `up`, counter-clockwise seen from above
    };
    // -dx / width x sign x 180, with the sign -1 unless motion flag 0x1.
    const Case cases[] = {{20, 0, 18}, {-50, 0, -45}, {100, 0, 90}, {20, 1, -18}, {W, 0, 180}, {-7, 1, 6.3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "dx " << c.dx << " flags " << c.motionFlags);
        smState->interactionFlags = c.motionFlags;
        double f0[3], t0[3], u0[3];
        // The press goes first and the camera is read after it, so the difference measured later
        // comes from the drag alone. Cases build on the camera left by the one before, which is
        // why the expected position is computed from f0 and not from the fixture's camera.
        send({{100, 50, 3}});
        general(f0, t0, u0);
        ASSERT_EQ(send({{100 + c.dx, 50, 1}, {100 + c.dx, 50, 0}}), RI_OK);
        double f1[3], t1[3], u1[3];
        general(f1, t1, u1);
        // Rodrigues: v' = v cos a + (k x v) sin a + k (k . v)(1 - cos a).
        const double a = c.degrees * M_PI / 180;
        double v[3], k[3], kv[3], want[3];
        // The formula needs a unit axis, and the up vector read from the view may have another
        // length.
        const double ku = std::sqrt(dot(u0, u0));
        for (int i = 0; i < 3; ++i) v[i] = f0[i] - t0[i], k[i] = u0[i] / ku;
        kv[0] = k[1] * v[2] - k[2] * v[1];
        kv[1] = k[2] * v[0] - k[0] * v[2];
        kv[2] = k[0] * v[1] - k[1] * v[0];
        for (int i = 0; i < 3; ++i)
            want[i] = t0[i] + v[i] * std::cos(a) + kv[i] * std::sin(a) + k[i] * dot(k, v) * (1 - std::cos(a));
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(f1[i], want[i], 1e-3) << i;
            // An orbit turns the eye about the target, so the target has to stay where it was.
            EXPECT_NEAR(t1[i], t0[i], 1e-4) << i;
        }
    }
}

TEST_F(SessionViewMouseTest, VerticalOrbitTiltsByNinetyDegreesPerImageHeight) {
    ASSERT_EQ(setAction(0xB08019u, 1), RI_OK);
    double f0[3], t0[3], u0[3];
    general(f0, t0, u0);
    // dy / height x (-1) x 90 degrees of elevation.
    ASSERT_EQ(send({{100, 50, 3}, {100, 30, 1}, {100, 30, 0}}), RI_OK);
    double f1[3], t1[3], u1[3];
    general(f1, t1, u1);
    double v[3];
    for (int i = 0; i < 3; ++i) v[i] = f1[i] - t1[i];
    const double elevation = std::asin(v[2] / std::sqrt(dot(v, v))) * 180 / M_PI;
    // The sign is left open by fabs; what counts is the size of the tilt, and below it that the
    // eye keeps its distance of 10 from the target.
    EXPECT_NEAR(std::fabs(elevation), 18.0, 1e-3);
    EXPECT_NEAR(std::sqrt(dot(v, v)), 10.0, 1e-3);
}

TEST_F(SessionViewMouseTest, ViewportRectanglesRecentreAndZoom) {
    struct Case {
        const char *name;
        std::vector<Event> events;
        RtInt32 centre[2];  // the image point that comes to the middle
        double scale;       // how much larger the image of the scene becomes
    };
    // The last drag spans 50 by 25 pixels, and 200 / 50 = 100 / 25 = 4 is the zoom. Its middle is
    // (45, 32.5), written as 32 in whole pixels and covered by the one pixel tolerance. The 6 by 4
    // drag counts as a click at (53, 32).
    const std::vector<Case> cases = {
        {"click re-centres without zooming", {{50, 30, 3}, {50, 30, 0}}, {50, 30}, 1.0},
        {"small drag is a click at its middle", {{50, 30, 3}, {56, 34, 1}, {56, 34, 0}}, {53, 32}, 1.0},
        {"drag right zooms to its rectangle", {{20, 20, 3}, {70, 45, 1}, {70, 45, 0}}, {45, 32}, 4.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case a fresh copy of the fixture's camera; otherwise the zoom of one case
        // would carry into the next. The old view is destroyed before its pointer is overwritten.
        RiViewDestroy(r->base.view);
        r->base.view = RiViewCopy(camera);
        r->base.viewSource = nullptr;
        RiSessionViewInteractionInit(&r->interaction, r);
        // The same action goes on two handlers because a click arrives at handler 2 and a drag at
        // handler 0.
        ASSERT_EQ(setAction(0xB0802Cu, 8), RI_OK);
        ASSERT_EQ(setAction(0xB08019u, 8), RI_OK);
        // Freeze the camera: the view is the session view's own copy.
        r->base.renderFlags |= RI_SESSION_VIEW_LOCKED;
        RtPoint centre, beside;
        // Both world points are taken with the old camera, before the events. Projecting them
        // again with the new one shows where the picture moved.
        worldAt(c.centre[0], c.centre[1], centre);
        worldAt(c.centre[0] + 10, c.centre[1], beside);
        ASSERT_EQ(send(c.events), RI_OK);
        double a[2], b[2];
        imageOf(centre, a);
        imageOf(beside, b);
        EXPECT_NEAR(a[0], W / 2.0, 1.0);
        EXPECT_NEAR(a[1], H / 2.0, 1.0);
        // The two points started 10 pixels apart, so a zoom of 4 puts them 40 apart. The tolerance
        // is relative, five percent of the scale.
        EXPECT_NEAR((b[0] - a[0]) / 10.0, c.scale, 0.05 * c.scale);
        r->base.renderFlags &= ~RI_SESSION_VIEW_LOCKED;
    }
}

TEST_F(SessionViewMouseTest, SubImageDragsSetOrClearTheRectangle) {
    ASSERT_EQ(setAction(0xB08019u, 10), RI_OK);
    struct Case {
        const char *name;
        RtNat32 motionFlags;
        std::vector<Event> events;
        bool on;
        RtNat32 rectangle[4]; // left, right, top, bottom
    };
    // A centre drag mirrors the distance moved: from (50, 40) by 20 and 10 gives 30 to 70 and 30
    // to 50. Near the corner, (10, 10) by 20 would give -10 to 30; the rectangle is shifted inside
    // to 0 to 40 and keeps its size.
    const std::vector<Case> cases = {
        {"corner drag", 0, {{10, 10, 3}, {60, 50, 1}, {60, 50, 0}}, true, {10, 60, 10, 50}},
        {"corner drag up and left", 0, {{60, 50, 3}, {10, 10, 1}, {10, 10, 0}}, true, {10, 60, 10, 50}},
        {"nine pixels wide is off", 0, {{10, 10, 3}, {19, 50, 1}, {19, 50, 0}}, false, {}},
        {"nine pixels high is off", 0, {{10, 10, 3}, {60, 19, 1}, {60, 19, 0}}, false, {}},
        {"centre drag", RI_MOTION_FROM_CENTRE, {{50, 40, 3}, {70, 50, 1}, {70, 50, 0}}, true, {30, 70, 30, 50}},
        {"centre drag past the corner", RI_MOTION_FROM_CENTRE, {{10, 10, 3}, {30, 30, 1}, {30, 30, 0}}, true,
         {0, 40, 0, 40}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        smState->interactionFlags = c.motionFlags;
        // The flag is switched on before the drag, so the rows that expect no rectangle show that
        // a drag under the limit clears it, not merely that it was never set.
        r->base.viewFlags |= RI_SVIEW_SUB_IMAGE;
        ASSERT_EQ(send(c.events), RI_OK);
        RtData d{};
        ASSERT_EQ(RiEntityGetVariableBody(view, 0xB08020u, &d), RI_OK);
        // The variable reads back as a null pointer while the sub-image is off, so the four
        // numbers may be looked at just when it is on.
        ASSERT_EQ(d.u.ptr != nullptr, c.on);
        if (c.on) {
            for (int i = 0; i < 4; ++i) EXPECT_EQ(((RtNat32 *)d.u.ptr)[i], c.rectangle[i]) << i;
        }
    }
    // A click turns it off.
    ASSERT_EQ(setAction(0xB0802Cu, 10), RI_OK);
    r->base.viewFlags |= RI_SVIEW_SUB_IMAGE;
    ASSERT_EQ(send({{30, 30, 3}, {30, 30, 0}}), RI_OK);
    EXPECT_EQ(r->base.viewFlags & RI_SVIEW_SUB_IMAGE, 0u);
}

TEST_F(SessionViewMouseTest, CameraActionsMoveTheView) {
    struct Case {
        RtNat32 action;
        RtInt32 dx, dy;
    };
    // Every camera action changes the camera for a drag; none for a bare click.
    const Case cases[] = {{1, 30, 0}, {2, 30, 10}, {3, 0, 20}, {4, 30, 10}, {5, 0, 20},
                          {6, 0, 20}, {7, 30, 30}, {12, 10, 20}, {13, 30, 10}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "action " << c.action);
        RiViewDestroy(r->base.view);
        r->base.view = RiViewCopy(camera);
        r->base.renderFlags |= RI_SESSION_VIEW_LOCKED;
        // A box from -1 to 1 on the three axes around the camera's target, stored as pairs of
        // minimum and maximum, so that actions which depend on the scene's extent have one.
        r->bounds[0] = r->bounds[2] = r->bounds[4] = -1;
        r->bounds[1] = r->bounds[3] = r->bounds[5] = 1;
        RiSessionViewInteractionInit(&r->interaction, r);
        ASSERT_EQ(setAction(0xB08019u, c.action), RI_OK);
        RtMatrix before, after, inverse;
        ASSERT_EQ(send({{60, 40, 3}, {60, 40, 0}}), RI_OK);
        // Read after the click, so that the difference below measures the drag alone.
        ASSERT_EQ(RiViewGetMatrices(r->base.view, before, inverse), RI_OK);
        ASSERT_EQ(send({{60, 40, 3}, {60 + c.dx, 40 + c.dy, 1}, {60 + c.dx, 40 + c.dy, 0}}), RI_OK);
        ASSERT_EQ(RiViewGetMatrices(r->base.view, after, inverse), RI_OK);
        // Sums the absolute differences over all sixteen elements, so changes of opposite sign
        // cannot cancel out. The test asks that the camera moved, not where to.
        double change = 0;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) change += std::fabs(after[i][j] - before[i][j]);
        EXPECT_GT(change, 1e-6);
        r->base.renderFlags &= ~RI_SESSION_VIEW_LOCKED;
    }
}

TEST_F(SessionViewMouseTest, EventsHookTheDriversInterruptCheck) {
    RtDriver *driver = RiDriverFindFromName("ridrvnul");
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(RiSessionViewBindDriver(r, driver), RI_OK);
    // Saved after binding and before any event, to check at the end that the driver got its own
    // function back.
    RtFunc own = driver->slot[RI_DRIVER_SLOT(RI_DRIVER_CHECK_INTERRUPT)];
    ASSERT_EQ(setHandler(0xB08019u, askInterrupt), RI_OK);
    r->base.viewFlags |= 0x100u; // never interrupted
    ASSERT_EQ(send({{10, 10, 3}, {20, 10, 1}}), RI_OK);
    r->base.viewFlags &= ~0x100u;
    RiSesmanInterruptSet(1);
    ASSERT_EQ(send({{30, 10, 1}}), RI_OK);
    RiSesmanInterruptSet(0);
    // The first two answers are the start and step calls made before an interrupt was requested.
    // The third comes from the move sent with the request pending and the view flag cleared, and
    // tells the handler to stop.
    EXPECT_EQ(interruptAnswers, (std::vector<RtStatus>{0, 0, RI_DRIVER_STOP}));
    EXPECT_EQ(driver->slot[RI_DRIVER_SLOT(RI_DRIVER_CHECK_INTERRUPT)], own);
    // Hooking is counted, and the count must return to 0 or the driver's function would not be put
    // back.
    EXPECT_EQ(smState->mouseActions.nesting, 0u);
}

TEST_F(SessionViewMouseTest, UpdatesAfterEventsChooseTheHolderOfTheirMethod) {
    ASSERT_EQ(setAction(0xB08019u, 1), RI_OK);
    // Without the update flag nothing is chosen.
    ASSERT_EQ(send({{10, 10, 3}, {20, 10, 1}, {20, 10, 0}}), RI_OK);
    EXPECT_EQ(r->inUse, nullptr);
    struct Case {
        const char *name;
        std::vector<Event> events;
        RtNat32 method;
    };
    const std::vector<Case> cases = {
        {"a drag uses the active method", {{10, 10, 0x13}, {20, 10, 0x11}}, 8},
        {"a release with motion uses the view's own methods", {{10, 10, 0x13}, {20, 10, 0x11}, {30, 10, 0x10}}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The last event is sent separately with inUse cleared just before it, so the holder found
        // afterwards was chosen by that event and not by the ones leading up to it.
        std::vector<Event> first(c.events.begin(), c.events.end() - 1);
        ASSERT_EQ(send(first), RI_OK);
        r->inUse = nullptr;
        ASSERT_EQ(send({c.events.back()}), RI_OK);
        EXPECT_EQ(r->inUse, RiSessionViewGetStyleHolder(r, c.method, 0));
        // Rules out a match of two null pointers in the comparison above.
        EXPECT_NE(r->inUse, nullptr);
    }
    // The view flag asks for the update as the event flag does.
    r->inUse = nullptr;
    r->viewFlags |= 0x80000u;
    // These flags lack 0x10, so the update can come from the view flag alone. The drag is still
    // going on, hence method 8 as in the first case.
    ASSERT_EQ(send({{10, 10, 3}, {25, 10, 1}}), RI_OK);
    EXPECT_EQ(r->inUse, RiSessionViewGetStyleHolder(r, 8, 0));
}
