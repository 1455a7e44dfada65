// The incremental re-rendering method of session views: a view whose style
// is "IIR" renders into a cache of its own, later updates regenerate from
// it, the application sets the cache's memory limit and decides at the
// limit, and changes of the view's geometry drop the cache.
#include <gtest/gtest.h>

#include <stdarg.h>

#include <cstring>
#include <vector>

#include "quarn/ridriver.h"
#include "quarn/rigeom.h"
#include "quarn/riiir.h"
#include "quarn/riimage.h"
#include "quarn/riitface.h"
#include "quarn/riscrbuf.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/riview.h"
#include "quarn/ripoly.h"
#include "quarn/rixform.h"
#include "risesman/tree/smcopy.h"
#include "risesman/core/smnotify.h"
#include "risesman/core/smsessions.h"
#include "risesman/views/smsview.h"
#include "risesman/views/smsvholder.h"
#include "risesman/views/smsvupdate.h"
#include "sesman_fixture.h"

namespace {

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// The method code that useIIR gives the style holder; the first test expects the start message to
// carry the same value back.
constexpr RtNat32 IIR_CODE = 0x720001u;
constexpr RtNat32 GEOMETRY_CHANGED = 0x40000u;

// ---- A window driver that records the rows reaching it ---------------------------------

struct WindowLog {
    // Rows and pixels grow together in winScan: entry i of one belongs to entry i of the other,
    // and pictureIs relies on that pairing.
    std::vector<RtInt32> rows;
    std::vector<std::vector<RtNat8>> pixels;
    // Both ends are inclusive. winScan has no length argument and works out the row size from
    // them, so the begin callback must come before the first row.
    RtInt32 x0 = 0, x1 = 0;
    RtNat32 width = 0, height = 0;
};
// Global because the driver's callbacks are plain functions with no context argument. SetUp
// replaces it for each test.
WindowLog windowLog;

RtStatus winNothing() { return RI_OK; }
// Keeps the horizontal range alone; the vertical one is not needed because each row arrives with
// its own y.
RtStatus winBegin(RtInt32 x0, RtInt32 x1, RtInt32, RtInt32) {
    windowLog.x0 = x0;
    windowLog.x1 = x1;
    return RI_OK;
}
RtStatus winScan(RtInt32 y, const RtNat8 *row) {
    windowLog.rows.push_back(y);
    // Copies the row, since the renderer refills one buffer for the next y. With columns 0 to 11
    // it takes 3 * 12 = 36 bytes.
    windowLog.pixels.emplace_back(row, row + 3 * (windowLog.x1 - windowLog.x0 + 1));
    return RI_OK;
}
// Lookup only: an attempt to set a callback is refused. A code the window does not implement
// yields a null function with RI_OK, so the caller has to test the pointer and not the status.
RtStatus winFunction(RtInt32 set, RtNat32 code, RtFunc *f) {
    if (set) return RI_ERR_BAD_ARG;
    switch (code) {
    case RI_DRIVER_DISPLAY_BEGIN: case RI_DRIVER_DISPLAY_END: case RI_DRIVER_IMAGE_END: case RI_DRIVER_RESET:
    case RI_DRIVER_COLOUR_RGB_NAT8: case RI_DRIVER_BG_COLOUR_RGB_NAT8:
        *f = (RtFunc)winNothing;
        break;
    case RI_DRIVER_IMAGE_BEGIN: *f = (RtFunc)winBegin; break;
    case RI_DRIVER_SCAN_RGB_NAT8: *f = (RtFunc)winScan; break;
    default: *f = nullptr; break;
    }
    return RI_OK;
}
// Width and height are stored so that winGet can report them back. The window and the offsets are
// accepted but dropped, and any other control answers RI_NOTHING.
RtStatus winSet(RtControlId id, const RtData *v) {
    if (id == RI_CONTROL_DRIVER_WIDTH) windowLog.width = v->u.n32;
    else if (id == RI_CONTROL_DRIVER_HEIGHT) windowLog.height = v->u.n32;
    else if (id != RI_CONTROL_DRIVER_WINDOW && id != RI_CONTROL_DRIVER_XOFFSET && id != RI_CONTROL_DRIVER_YOFFSET)
        return RI_NOTHING;
    return RI_OK;
}
RtStatus winGet(RtControlId id, RtData *v) {
    // The cases below rely on this clearing: the offsets and the window set just a type, so their
    // values read as zero and null.
    std::memset(v, 0, sizeof *v);
    switch (id) {
    case RI_CONTROL_DRIVER_WIDTH: v->type = RI_TYPE_NAT32, v->u.n32 = windowLog.width; return RI_OK;
    case RI_CONTROL_DRIVER_HEIGHT: v->type = RI_TYPE_NAT32, v->u.n32 = windowLog.height; return RI_OK;
    case RI_CONTROL_DRIVER_XOFFSET: case RI_CONTROL_DRIVER_YOFFSET: v->type = RI_TYPE_NAT32; return RI_OK;
    case RI_CONTROL_DRIVER_NAME: v->type = RI_TYPE_STRING, v->u.str = (char *)"iirwindow"; return RI_OK;
    case RI_CONTROL_DRIVER_CAPABILITY: v->type = RI_TYPE_BITFIELD, v->u.n32 = 0x3001u; return RI_OK;
    case RI_CONTROL_DRIVER_WINDOW: v->type = RI_TYPE_GENERICPTR; return RI_OK;
    default: return RI_NOTHING;
    }
}
// Hands out the three functions above. A query it does not know leaves the answer zeroed and still
// returns RI_OK.
RtStatus windowQuery(RtNat32 q, RtData *a) {
    std::memset(a, 0, sizeof *a);
    switch (q) {
    case RI_QUERY_CONTROL_SET: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)winSet; break;
    case RI_QUERY_CONTROL_GET: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)winGet; break;
    case RI_QUERY_CALLBACK: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)winFunction; break;
    case RI_QUERY_MODULE_ID: a->type = RI_TYPE_NAT32, a->u.n32 = 232; break;
    case RI_QUERY_NAME: a->type = RI_TYPE_STRING, a->u.str = (char *)"iirwindow"; break;
    default: break;
    }
    return RI_OK;
}

// ---- A stand-in for the advanced renderer's preview: one RGB row per row
// of the current view's sub-image; it can ask the IIR module's memory-limit
// callback once, as the cache render does when the cache outgrows it -----------------

int renderCount = 0;
// The one formula both paints the rows and checks them, so a row or column that lands in the wrong
// place shows up as a wrong colour. Pixel (11, 8) gives 55, 56, 200; the pictures here are at most
// 12 by 9, so the narrowing to eight bits never wraps.
RtNat8 shade(RtInt32 x, RtInt32 y, int c) { return (RtNat8)(c == 0 ? x * 5 : c == 1 ? y * 7 : 200); }

// The test fills in ask and limitIn; previewExecute writes the rest. As status starts at 0, it
// does not prove by itself that the callback ran, but code does: it starts at 0 too and every case
// expects a non-zero one.
struct LimitAsk {
    bool ask = false;
    RtNat32 limitIn = 0;
    RtNat32 limitOut = 0, code = 0;
    RtStatus status = 0;
};
LimitAsk limitAsk;
// The object current while the stand-in ran, and its memory limit then.
RtIIRObject *currentAtRender = nullptr;
RtNat32 limitAtRender = 0;
// Whether beginning the image cleared the device (device mode bit 1).
RtNat32 clearAtRender = 0;

// Runs in three stages: it samples the state the session view has prepared (current cache, limit,
// clear flag), then optionally asks the limit callback, and finally sends the picture through the
// current driver's callbacks. The samples have to be taken here because the view may restore or
// destroy that state before render returns.
RtStatus previewExecute(RtNat32 id) {
    if (id != 0x200001u) return RI_ERR_BAD_ARG;
    ++renderCount;
    currentAtRender = RiIIRObjectGet();
    RtData d{};
    // A limit of 0 is an expected result, so a missing cache or a failed read is recorded as
    // 0xFFFFFFFF, which no test expects.
    limitAtRender = currentAtRender && RiIIRObjectGetControl(currentAtRender, RI_IIR_MEMORY_LIMIT, &d) == 0
                        ? d.u.n32 : 0xFFFFFFFFu;
    RtData clear{};
    // As with the limit, a failed read gets a value of its own, 0xFF, that matches neither the
    // expected 0 nor the expected 1.
    clearAtRender = RiControlGet(RI_CONTROL_DRIVER_CLEAR, &clear) == RI_OK ? clear.u.n32 : 0xFFu;
    if (limitAsk.ask) {
        auto ask = (RtIIRMemoryLimitCallBack)RiCallBackGet(RI_CALLBACK_IIR_MEMORY_LIMIT);
        // The limit goes in and comes out through the same variable: 4096 may return as 9000, as 0
        // or unchanged.
        RtNat32 limit = limitAsk.limitIn, answer = 0;
        RtData memory{};
        memory.type = RI_TYPE_NAT32;
        // Without a registered callback the status becomes 2, which fails the test's check for 0.
        // The answer is merely recorded: the rows below are sent whatever it says.
        limitAsk.status = ask ? ask(currentAtRender, &limit, &answer, &memory) : 2u;
        limitAsk.limitOut = limit;
        limitAsk.code = answer;
    }
    RtInt32 rect[4] = {};
    // The rectangle is used as x0, x1, y0, y1 with inclusive ends. For 0, 11, 0, 8 the row buffer
    // holds 36 bytes and the loop sends nine rows.
    if (RiViewGetSubImage(nullptr, rect) != RI_OK) return RI_ERR_BAD_ARG;
    auto begin = (RtStatus(*)(RtInt32, RtInt32, RtInt32, RtInt32))RiCallBackGet(RI_DRIVER_IMAGE_BEGIN);
    auto scan = (RtStatus(*)(RtInt32, const RtNat8 *))RiCallBackGet(RI_DRIVER_SCAN_RGB_NAT8);
    auto end = (RtStatus(*)(void))RiCallBackGet(RI_DRIVER_IMAGE_END);
    if (!begin || !scan || !end) return RI_ERR_BAD_ARG;
    RtStatus status = begin(rect[0], rect[1], rect[2], rect[3]);
    std::vector<RtNat8> row((size_t)(rect[1] - rect[0] + 1) * 3);
    for (RtInt32 y = rect[2]; y <= rect[3]; ++y) {
        for (RtInt32 x = rect[0]; x <= rect[1]; ++x)
            for (int c = 0; c < 3; ++c) row[(size_t)(x - rect[0]) * 3 + c] = shade(x, y, c);
        // Statuses are or-ed together, so one failing row makes the result non-zero while the
        // remaining rows and the end call still go out.
        status |= scan(y, row.data());
    }
    status |= end();
    return status;
}
RtStatus previewNothing() { return RI_OK; }
// The module entry that SetUp installs beside the real modules, which makes previewExecute the
// function the kernel gets for execution. Start and terminate share one function that does
// nothing.
RtStatus previewEntry(RtNat32 query, RtData *answer) {
    std::memset(answer, 0, sizeof *answer);
    switch (query) {
    case RI_QUERY_INTERFACE_VERSION: answer->type = RI_TYPE_INT32, answer->u.n32 = RI_INTERFACE_VERSION; break;
    case RI_QUERY_MODULE_ID: answer->type = RI_TYPE_NAT32, answer->u.n32 = 32; break;
    case RI_QUERY_NAME: answer->type = RI_TYPE_STRING, answer->u.str = (char *)"preview rows"; break;
    case RI_QUERY_VERSION: answer->type = RI_TYPE_NAT32, answer->u.n32 = RI_KERNEL_VERSION; break;
    case RI_QUERY_START: case RI_QUERY_TERMINATE:
        answer->type = RI_TYPE_FUNC, answer->u.func = (RtFunc)previewNothing;
        break;
    case RI_QUERY_EXECUTE: answer->type = RI_TYPE_FUNC, answer->u.func = (RtFunc)previewExecute; break;
    default: break;
    }
    return RI_OK;
}

// ---- The application: records the IIR messages and answers them -------------------------

struct Message {
    RtInt32 id;
    RtEntity *view;
    RtNat32 code;
    void *cache;   // 504
    RtNat32 value; // 504: the current limit; 503: the limit offered in the reply slot
};
std::vector<Message> messages;
// The answers notified gives, set by a test before it renders. SetUp resets the replies and
// decisionGivesValue but not the two values, which have no effect until a reply or flag selects
// them.
RtInt32 startReply = RI_REPLY_NONE, decisionReply = RI_REPLY_NONE;
RtNat32 startValue = 0, decisionValue = 0;
bool decisionGivesValue = false;

// The variable arguments must be read in exactly this order and with these types: view and code
// for 503, followed by cache and limit for 504. Other messages are neither recorded nor read.
RtInt32 notified(RtEntity *, RtNat32, RtInt32 id, RtConstGString, RtData *reply, va_list args) {
    if (id == 503) {
        // The slot is read before it is overwritten below, so the record holds the limit that was
        // offered and not the answer.
        Message m{id, nullptr, 0, nullptr, reply ? reply->u.n32 : 0};
        m.view = va_arg(args, RtEntity *);
        m.code = va_arg(args, unsigned);
        messages.push_back(m);
        // With any other reply the slot keeps the offered limit. A start value of 777 then never
        // reaches the caller, and the test shows that the offered 5000 is not taken as the limit
        // either.
        if (reply && startReply == RI_REPLY_VALUE) {
            reply->type = RI_TYPE_NAT32;
            reply->u.n32 = startValue;
        }
        return startReply;
    }
    if (id == 504) {
        Message m{id, nullptr, 0, nullptr, 0};
        m.view = va_arg(args, RtEntity *);
        m.code = va_arg(args, unsigned);
        m.cache = va_arg(args, void *);
        m.value = va_arg(args, unsigned);
        messages.push_back(m);
        // Writing the slot depends on a flag of its own and not on the reply, so a test can answer
        // RI_REPLY_VALUE without giving a value.
        if (reply && decisionGivesValue) {
            reply->type = RI_TYPE_NAT32;
            reply->u.n32 = decisionValue;
        }
        return decisionReply;
    }
    return RI_REPLY_NONE;
}

class SessionViewIIRTest : public SessionManagerTest {
protected:
    RtDriver *window = nullptr;
    RtEntity *viewEntity = nullptr;
    SessionViewEntity *r = nullptr;

    void SetUp() override {
        KernelTest::SetUp();
        for (RtModuleEntry entry : {RiEntryShaderDatabase, RiEntryView, RiEntryGeometry, RiEntryTransforms,
                                    RiEntryPolygons, RiEntryShader, RiEntryDriver, RiEntryInterfaces,
                                    RiEntryScreenBuffer, RiEntryIIR, previewEntry})
            ASSERT_EQ(RiInstallModule(entry), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_IIR, 0), 0u);
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        ASSERT_EQ(initialise(), RI_OK);
        window = RiDriverCreate(windowQuery);
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(RiDriverSet(window), 0u);
        RiSesmanNotifySetCallback(nullptr, notified);
        RtEntity *session = RiEntityCreateSessionBody(text("S"), nullptr);
        ASSERT_NE(session, nullptr);
        viewEntity = RiSessionViewEntityCreate(text("V"), (intptr_t)session, window, nullptr, nullptr);
        ASSERT_NE(viewEntity, nullptr);
        // Borrowed from the entity: r must not be used once viewEntity has been destroyed.
        r = (SessionViewEntity *)viewEntity->body->instance;
        // The resets come last, so rows and messages produced while the session and view were
        // being created do not count in the test.
        windowLog = WindowLog{};
        messages.clear();
        renderCount = 0;
        startReply = decisionReply = RI_REPLY_NONE;
        decisionGivesValue = false;
        limitAsk = LimitAsk{};
        currentAtRender = nullptr;
    }
    void TearDown() override {
        // Removed before the base class tears down, so messages sent while entities are destroyed
        // no longer reach notified.
        RiSesmanNotifySetCallback(nullptr, nullptr);
        SessionManagerTest::TearDown();
    }
    // The view at w x h with the render view current and the "IIR" style
    // in its standard holder.
    void useIIR(RtNat32 w, RtNat32 h) {
        r->width = r->renderWidth = w;
        r->height = r->renderHeight = h;
        if (!r->base.view) r->base.view = RiViewCreate();
        ASSERT_NE(r->base.view, nullptr);
        ASSERT_EQ(RiViewSet(r->base.view), 0u);
        const RtPoint from = {0, 0, 10}, to = {0, 0, 0};
        const RtVector up = {0, 1, 0};
        ASSERT_EQ(RiViewSetPinhole(nullptr, from, to, up, RI_VIEW_PERSPECTIVE, 40), 0u);
        ASSERT_EQ(RiViewSetResolution(nullptr, w, h, 1.0), 0u);
        ASSERT_FALSE(RiViewEvaluate(nullptr) & 2u);
        ASSERT_EQ(RiRenderStyleHolderSetMethod(&r->standard, IIR_CODE), RI_OK);
        ASSERT_NE(r->standard.shader, nullptr);
        r->inUse = &r->standard;
        ASSERT_EQ(smSessionViewHolderTest(r->inUse, 0x40u), 0x40u);
        // Clears the change flag, so that the first render does not start with a change pending;
        // tests raise one themselves where they want it.
        r->base.viewFlags &= ~RI_SVIEW_CHANGED;
    }
    // Empties the recorded rows first, so pictureIs judges this render alone. The window is made
    // current again afterwards, whatever driver the render left, and the returned status is the
    // render's own.
    RtStatus render() {
        windowLog.rows.clear();
        windowLog.pixels.clear();
        const RtStatus s = RiSessionViewRenderBody(RiViewRenderStateGet(), r);
        RiDriverSet(window);
        return s;
    }
    RtNat32 styleLimit() {
        RtData d{};
        EXPECT_EQ(RiShaderGetArg(r->standard.shader, "IIR memory limit", &d), 0u);
        return d.u.n32;
    }
    // Rows may arrive in any order, since each is compared by its own y. A 12 by 9 picture needs
    // nine rows of 36 bytes; a partial update with fewer rows does not pass.
    static bool pictureIs(RtNat32 w, RtNat32 h) {
        if (windowLog.rows.size() != h) return false;
        for (size_t i = 0; i < windowLog.rows.size(); ++i) {
            const RtInt32 y = windowLog.rows[i];
            if (windowLog.pixels[i].size() != 3 * w) return false;
            for (RtNat32 x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    if (windowLog.pixels[i][3 * x + c] != shade((RtInt32)x, y, c)) return false;
        }
        return true;
    }
};

} // namespace

TEST_F(SessionViewIIRTest, TheFirstRenderMakesACacheAndTheNextRegeneratesFromIt) {
    ASSERT_NO_FATAL_FAILURE(useIIR(12, 9));
    EXPECT_EQ(render(), RI_OK);
    EXPECT_EQ(renderCount, 1);
    ASSERT_NE(r->iirCache, nullptr);
    // The cache was already current when the renderer ran, which lets the renderer fill it, and
    // the next line shows that it stays current afterwards.
    EXPECT_EQ(currentAtRender, (RtIIRObject *)r->iirCache);
    EXPECT_EQ(RiIIRObjectGet(), (RtIIRObject *)r->iirCache);
    EXPECT_TRUE(pictureIs(12, 9)) << windowLog.rows.size() << " rows";
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front().id, 503);
    EXPECT_EQ(messages.front().view, viewEntity);
    EXPECT_EQ(messages.front().code, IIR_CODE);

    // Nothing changed: the same cache is regenerated, the renderer does not run.
    void *const cache = r->iirCache;
    EXPECT_EQ(render(), RI_OK);
    EXPECT_EQ(r->iirCache, cache);
    EXPECT_EQ(renderCount, 1);
    RtData output{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_IIR_OUTPUT, &output), 0u);
    EXPECT_EQ(output.u.n32, r->keptImage && r->imageDriver ? 1u : 3u);
}

TEST_F(SessionViewIIRTest, AGeometryChangeDropsTheCacheAndTheNextRefreshMakesANewOne) {
    ASSERT_NO_FATAL_FAILURE(useIIR(10, 6));
    ASSERT_EQ(render(), RI_OK);
    RtIIRObject *first = (RtIIRObject *)r->iirCache;
    ASSERT_NE(first, nullptr);
    // The very first cache renders without clearing the device, in contrast to the one made after
    // the change below.
    EXPECT_EQ(clearAtRender, 0u);
    r->base.viewFlags |= GEOMETRY_CHANGED;
    EXPECT_EQ(render(), RI_OK);
    // The renderer's second run proves that the cache is new. Comparing addresses would not,
    // because the allocator may hand out the freed address again.
    EXPECT_EQ(renderCount, 2);
    EXPECT_EQ(clearAtRender, 1u) << "a new cache after a change renders with a cleared device";
    ASSERT_NE(r->iirCache, nullptr);
    EXPECT_EQ(currentAtRender, (RtIIRObject *)r->iirCache);
    EXPECT_TRUE(pictureIs(10, 6));
    // The module's current cache is the new one, never the dropped one.
    EXPECT_EQ(RiIIRObjectGet(), (RtIIRObject *)r->iirCache);
}

TEST_F(SessionViewIIRTest, TheStartReplySetsTheMemoryLimitForThatRenderOnly) {
    ASSERT_NO_FATAL_FAILURE(useIIR(8, 4));
    RtData own{};
    own.type = RI_TYPE_NAT32;
    own.u.n32 = 5000;
    ASSERT_EQ(RiShaderSetArg(r->standard.shader, "IIR memory limit", &own), 0u);
    // during is the limit the cache must have while the renderer runs. It is never the style's own
    // 5000: without a value from the application the cache has no limit, which reads as 0.
    struct Case {
        RtInt32 reply;
        RtNat32 value;
        RtNat32 during;
    } cases[] = {
        {RI_REPLY_VALUE, 123456, 123456}, // the application's limit
        {RI_REPLY_NONE, 777, 0},          // any other answer: no limit
        {RI_REPLY_CANCEL, 777, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        // A fresh cache every time, so that the renderer runs.
        r->base.viewFlags |= GEOMETRY_CHANGED;
        // Needed for the check on front() below, which would otherwise find the start message of
        // an earlier case.
        messages.clear();
        startReply = c.reply;
        startValue = c.value;
        ASSERT_EQ(render(), RI_OK);
        EXPECT_EQ(limitAtRender, c.during);
        // The style's argument must still read 5000 after the render, even when 123456 was in
        // force during it.
        EXPECT_EQ(styleLimit(), 5000u);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.front().value, 5000u) << "the reply slot offers the style's limit";
    }
}

TEST_F(SessionViewIIRTest, TheDecisionAtTheMemoryLimitFollowsTheApplication) {
    ASSERT_NO_FATAL_FAILURE(useIIR(8, 4));
    // code and limit are what the callback must hand back for a limit of 4096. In the first row
    // the reply slot carries 9000 and 9000 comes back; in the second nothing is written to the
    // slot and 4096 stays; in the third 0 lifts the limit.
    struct Case {
        RtInt32 reply;
        bool givesValue;
        RtNat32 code, limit;
        bool keepsCache;
    } cases[] = {
        {RI_REPLY_VALUE, true, 1, 9000, true},     // go on with the given limit
        {RI_REPLY_VALUE, false, 1, 4096, true},    // go on, limit unchanged
        {RI_REPLY_NONE, false, 1, 0, true},        // go on without a limit
        {RI_REPLY_CANCEL, false, 3, 4096, false},  // stop caching
        {RI_REPLY_INTERRUPT, false, 2, 4096, false}, // stop the render
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        r->base.viewFlags |= GEOMETRY_CHANGED;
        messages.clear();
        decisionReply = c.reply;
        decisionGivesValue = c.givesValue;
        // Set for every case but delivered just where givesValue is true.
        decisionValue = 9000;
        limitAsk = LimitAsk{};
        limitAsk.ask = true;
        limitAsk.limitIn = 4096;
        // The status is left unchecked because some of the cases end caching or the render itself;
        // the checks look at the answer and the cache.
        render();
        EXPECT_EQ(limitAsk.status, 0u);
        EXPECT_EQ(limitAsk.code, c.code);
        EXPECT_EQ(limitAsk.limitOut, c.limit);
        // Exactly the start message and one decision, in that order, which is why index 1 is used
        // below.
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[1].id, 504);
        EXPECT_EQ(messages[1].view, viewEntity);
        // Compared as an address only: in the last two cases the cache no longer exists at this
        // point.
        EXPECT_EQ(messages[1].cache, (void *)currentAtRender);
        EXPECT_EQ(messages[1].value, 4096u);
        // A cache given up is gone (LeakSanitizer sees one that was only
        // forgotten) and no longer current.
        EXPECT_EQ(r->iirCache != nullptr, c.keepsCache);
        // When the cache was given up both sides are null, so this also catches a destroyed cache
        // left current.
        EXPECT_EQ(RiIIRObjectGet(), (RtIIRObject *)r->iirCache);
    }
}

TEST_F(SessionViewIIRTest, AnotherViewsCacheIsDestroyedWhenThisViewRenders) {
    ASSERT_NO_FATAL_FAILURE(useIIR(8, 4));
    ASSERT_EQ(render(), RI_OK);
    void *const first = r->iirCache;
    ASSERT_NE(first, nullptr);
    // A second view of the session renders with its own cache.
    RtEntity *other = RiSessionViewEntityCreate(text("W"), (intptr_t)RiSesmanCurrentSession(), window, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    auto *o = (SessionViewEntity *)other->body->instance;
    // useIIR works on r alone, so the second view is prepared by hand. It has no render view of
    // its own here and borrows the first one's, which is made current below.
    o->width = o->renderWidth = 8;
    o->height = o->renderHeight = 4;
    ASSERT_EQ(RiRenderStyleHolderSetMethod(&o->standard, IIR_CODE), RI_OK);
    o->inUse = &o->standard;
    o->base.viewFlags &= ~RI_SVIEW_CHANGED;
    ASSERT_EQ(RiViewSet(r->base.view), 0u);
    // Called directly because render() is tied to r.
    EXPECT_EQ(RiSessionViewRenderBody(RiViewRenderStateGet(), o), RI_OK);
    ASSERT_NE(o->iirCache, nullptr);
    EXPECT_EQ(r->iirCache, nullptr) << "the first view's cache went with it being current";
    EXPECT_EQ(RiIIRObjectGet(), (RtIIRObject *)o->iirCache);
    // Destroying the view destroys its cache; nothing is current any more.
    EXPECT_EQ(RiEntityDestroyBody(other, 0), RI_OK);
    EXPECT_EQ(RiIIRObjectGet(), nullptr);
    // The first view renders again with a new cache.
    ASSERT_EQ(RiViewSet(r->base.view), 0u);
    EXPECT_EQ(render(), RI_OK);
    EXPECT_NE(r->iirCache, nullptr);
}

TEST_F(SessionViewIIRTest, DestroyingTheViewDestroysItsCache) {
    ASSERT_NO_FATAL_FAILURE(useIIR(8, 4));
    ASSERT_EQ(render(), RI_OK);
    ASSERT_NE(r->iirCache, nullptr);
    // A view destroyed with its cache leaves no cache current.
    EXPECT_EQ(RiEntityDestroyBody(viewEntity, 0), RI_OK);
    // The check goes through the module because r died with the entity.
    EXPECT_EQ(RiIIRObjectGet(), nullptr);
}

TEST_F(SessionViewIIRTest, AnotherCurrentCacheMakesTheViewStartAfreshWithoutLosingItsOwn) {
    ASSERT_NO_FATAL_FAILURE(useIIR(8, 4));
    ASSERT_EQ(render(), RI_OK);
    ASSERT_NE(r->iirCache, nullptr);
    // Some other cache became current: it goes, and so does the view's own
    // (LeakSanitizer sees one that was only forgotten).
    RtIIRObject *other = RiIIRObjectCreate();
    ASSERT_NE(other, nullptr);
    // The test does not destroy this cache itself: the render below takes it away together with
    // the view's own.
    ASSERT_EQ(RiIIRObjectSet(other), 0u);
    EXPECT_EQ(render(), RI_OK);
    EXPECT_EQ(renderCount, 2) << "a new cache is rendered, not regenerated";
    ASSERT_NE(r->iirCache, nullptr);
    EXPECT_EQ(RiIIRObjectGet(), (RtIIRObject *)r->iirCache);
    EXPECT_TRUE(pictureIs(8, 4));
}
