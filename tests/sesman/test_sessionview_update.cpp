// The update road of session views: renders run on the view's driver with
// a private picture, the view's interrupt poll, resumable rows after an
// interrupt, redisplay of the kept picture with its placement and borders,
// the refresh choice and the reduced-resolution blocks.
#include <gtest/gtest.h>

#include <stdarg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quarn/ridriver.h"
#include "quarn/riimage.h"
#include "quarn/rigeom.h"
#include "quarn/ripoly.h"
#include "quarn/riitface.h"
#include "quarn/rirenwir.h"
#include "quarn/rishader.h"
#include "quarn/rishaddb.h"
#include "quarn/risysref.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "risesman/core/smnotify.h"
#include "risesman/core/smqueue.h"
#include "risesman/core/smsessions.h"
#include "risesman/views/smsview.h"
#include "risesman/views/smsvholder.h"
#include "risesman/views/smsvupdate.h"
#include "sesman_fixture.h"

namespace {

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// ---- A window driver that records what reaches it ----------------------------------------

struct Band {
    RtInt32 x0, x1, y0, y1;
};

struct WindowLog {
    std::vector<Band> begins;
    std::vector<RtInt32> rows;
    std::vector<std::vector<RtNat8>> pixels; // per row, RGB bytes
    RtNat32 width = 0, height = 0, xOffset = 0, yOffset = 0;
    std::array<RtNat8, 3> colour{}, background{};
    void clear() { *this = WindowLog{}; }
};
WindowLog windowLog;

RtStatus winNothing() { return RI_OK; }
RtStatus winBegin(RtInt32 x0, RtInt32 x1, RtInt32 y0, RtInt32 y1) {
    windowLog.begins.push_back({x0, x1, y0, y1});
    return RI_OK;
}
RtStatus winScan(RtInt32 y, const RtNat8 *row) {
    windowLog.rows.push_back(y);
    const Band b = windowLog.begins.empty() ? Band{0, 0, 0, 0} : windowLog.begins.back();
    windowLog.pixels.emplace_back(row, row + 3 * (b.x1 - b.x0 + 1));
    return RI_OK;
}
RtStatus winColour(const RtNat8 *rgb) {
    std::memcpy(windowLog.colour.data(), rgb, 3);
    return RI_OK;
}
RtStatus winBackground(const RtNat8 *rgb) {
    std::memcpy(windowLog.background.data(), rgb, 3);
    return RI_OK;
}
RtStatus winFunction(RtInt32 set, RtNat32 code, RtFunc *f) {
    if (set) return RI_ERR_BAD_ARG;
    switch (code) {
    case RI_DRIVER_DISPLAY_BEGIN: case RI_DRIVER_DISPLAY_END: case RI_DRIVER_IMAGE_END: case RI_DRIVER_RESET:
        *f = (RtFunc)winNothing;
        break;
    case RI_DRIVER_IMAGE_BEGIN: *f = (RtFunc)winBegin; break;
    case RI_DRIVER_SCAN_RGB_NAT8: *f = (RtFunc)winScan; break;
    case RI_DRIVER_COLOUR_RGB_NAT8: *f = (RtFunc)winColour; break;
    case RI_DRIVER_BG_COLOUR_RGB_NAT8: *f = (RtFunc)winBackground; break;
    default: *f = nullptr; break;
    }
    return RI_OK;
}
RtNat32 *windowField(RtControlId id) {
    switch (id) {
    case RI_CONTROL_DRIVER_WIDTH: return &windowLog.width;
    case RI_CONTROL_DRIVER_HEIGHT: return &windowLog.height;
    case RI_CONTROL_DRIVER_XOFFSET: return &windowLog.xOffset;
    case RI_CONTROL_DRIVER_YOFFSET: return &windowLog.yOffset;
    default: return nullptr;
    }
}
RtStatus winSet(RtControlId id, const RtData *v) {
    if (RtNat32 *f = windowField(id)) {
        *f = v->u.n32;
        return RI_OK;
    }
    return id == RI_CONTROL_DRIVER_WINDOW ? RI_OK : RI_NOTHING;
}
RtStatus winGet(RtControlId id, RtData *v) {
    std::memset(v, 0, sizeof *v);
    if (RtNat32 *f = windowField(id)) {
        v->type = RI_TYPE_NAT32;
        v->u.n32 = *f;
        return RI_OK;
    }
    switch (id) {
    case RI_CONTROL_DRIVER_NAME: v->type = RI_TYPE_STRING, v->u.str = (char *)"viewwindow"; return RI_OK;
    case RI_CONTROL_DRIVER_CAPABILITY: v->type = RI_TYPE_BITFIELD, v->u.n32 = 0x3001u; return RI_OK;
    case RI_CONTROL_DRIVER_WINDOW: v->type = RI_TYPE_GENERICPTR; return RI_OK;
    default: return RI_NOTHING;
    }
}
RtStatus windowQuery(RtNat32 q, RtData *a) {
    std::memset(a, 0, sizeof *a);
    switch (q) {
    case RI_QUERY_CONTROL_SET: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)winSet; break;
    case RI_QUERY_CONTROL_GET: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)winGet; break;
    case RI_QUERY_CALLBACK: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)winFunction; break;
    case RI_QUERY_MODULE_ID: a->type = RI_TYPE_NAT32, a->u.n32 = 231; break;
    case RI_QUERY_NAME: a->type = RI_TYPE_STRING, a->u.str = (char *)"viewwindow"; break;
    default: break;
    }
    return RI_OK;
}

// ---- A scan-line renderer: one RGB row per row of the current view's
// sub-image, the interrupt check polled before each row ----------------------------------

constexpr RtModuleId RENDERER_MODULE = 201;
constexpr RtNat32 RENDERER_EXECUTE = (RENDERER_MODULE << 16) | 1u;
int renderCount = 0;
RtInt32 currentRow = -1;
RtNat8 shade(RtInt32 x, RtInt32 y, int c) { return (RtNat8)(c == 0 ? x : c == 1 ? y * 3 : x ^ y); }

RtStatus rendererExecute(RtNat32 id) {
    if (id != RENDERER_EXECUTE) return RI_ERR_BAD_ARG;
    ++renderCount;
    RtInt32 rect[4] = {};
    if (RiViewGetSubImage(nullptr, rect) != RI_OK) return 0x20000012u;
    auto begin = (RtStatus(*)(RtInt32, RtInt32, RtInt32, RtInt32))RiCallBackGet(RI_DRIVER_IMAGE_BEGIN);
    auto scan = (RtStatus(*)(RtInt32, const RtNat8 *))RiCallBackGet(RI_DRIVER_SCAN_RGB_NAT8);
    auto check = (RtStatus(*)(void))RiCallBackGet(RI_DRIVER_CHECK_INTERRUPT);
    auto end = (RtStatus(*)(void))RiCallBackGet(RI_DRIVER_IMAGE_END);
    if (!begin || !scan || !end) return 0x20000012u;
    RtStatus status = begin(rect[0], rect[1], rect[2], rect[3]);
    std::vector<RtNat8> row((size_t)(rect[1] - rect[0] + 1) * 3);
    for (RtInt32 y = rect[2]; y <= rect[3] && status == RI_OK; ++y) {
        currentRow = y;
        if (check && check()) {
            status = RI_SVIEW_INTERRUPTED;
            break;
        }
        for (RtInt32 x = rect[0]; x <= rect[1]; ++x)
            for (int c = 0; c < 3; ++c) row[(size_t)(x - rect[0]) * 3 + c] = shade(x, y, c);
        scan(y, row.data());
    }
    currentRow = -1;
    end();
    return status;
}
RtStatus rendererNothing() { return RI_OK; }
RtStatus rendererEntry(RtNat32 query, RtData *answer) {
    std::memset(answer, 0, sizeof *answer);
    switch (query) {
    case RI_QUERY_INTERFACE_VERSION: answer->type = RI_TYPE_INT32, answer->u.n32 = RI_INTERFACE_VERSION; break;
    case RI_QUERY_MODULE_ID: answer->type = RI_TYPE_NAT32, answer->u.n32 = RENDERER_MODULE; break;
    case RI_QUERY_NAME: answer->type = RI_TYPE_STRING, answer->u.str = (char *)"rows"; break;
    case RI_QUERY_VERSION: answer->type = RI_TYPE_NAT32, answer->u.n32 = RI_KERNEL_VERSION; break;
    case RI_QUERY_START: case RI_QUERY_TERMINATE: answer->type = RI_TYPE_FUNC, answer->u.func = (RtFunc)rendererNothing; break;
    case RI_QUERY_EXECUTE: answer->type = RI_TYPE_FUNC, answer->u.func = (RtFunc)rendererExecute; break;
    default: break;
    }
    return RI_OK;
}

// Stand-ins for the advanced renderer's preview (execute 0x200001, the
// same rows at the resolution it is given) and for the standard renderer's
// pixel-mode control (0xC000F: RGB bytes).
int previewCount = 0;
RtStatus previewExecute(RtNat32 id) {
    if (id != 0x200001u) return RI_ERR_BAD_ARG;
    ++previewCount;
    return rendererExecute(RENDERER_EXECUTE);
}
RtStatus previewEntry(RtNat32 query, RtData *answer) {
    const RtStatus s = rendererEntry(query, answer);
    if (query == RI_QUERY_MODULE_ID) answer->u.n32 = 32;
    if (query == RI_QUERY_NAME) answer->u.str = (char *)"preview rows";
    if (query == RI_QUERY_EXECUTE) answer->u.func = (RtFunc)previewExecute;
    return s;
}
RtStatus modeGet(RtControlId id, RtData *v) {
    if (id != 0xC000Fu) return RI_NOTHING;
    v->type = RI_TYPE_ENUM;
    v->u.n32 = 0xC0001u;
    return RI_OK;
}
RtStatus modeEntry(RtNat32 query, RtData *answer) {
    const RtStatus s = rendererEntry(query, answer);
    if (query == RI_QUERY_MODULE_ID) answer->u.n32 = 12;
    if (query == RI_QUERY_NAME) answer->u.str = (char *)"pixel mode";
    if (query == RI_QUERY_EXECUTE) answer->type = RI_TYPE_NULL, answer->u.func = nullptr;
    if (query == RI_QUERY_CONTROL_GET) answer->type = RI_TYPE_FUNC, answer->u.func = (RtFunc)modeGet;
    return s;
}

// ---- The application's notification: answers the interrupt question ------------------

RtInt32 interruptAtRow = -1;
bool interruptEveryQuestion = false;
std::vector<RtInt32> messages;
RtInt32 notified(RtEntity *, RtNat32, RtInt32 id, RtConstGString, RtData *, va_list) {
    messages.push_back(id);
    if (id == 501 && interruptEveryQuestion) return RI_REPLY_INTERRUPT;
    if (id == 501 && interruptAtRow >= 0 && currentRow == interruptAtRow) return RI_REPLY_INTERRUPT;
    return RI_REPLY_NONE;
}

// The recording window driver made current, notifications going to
// notified, and a session view "V" of a session "S" drawing into it.
void createWindowView(RtDriver *&window, RtEntity *&view) {
    window = RiDriverCreate(windowQuery);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(RiDriverSet(window), 0u);
    RiSesmanNotifySetCallback(nullptr, notified);
    RtEntity *session = RiEntityCreateSessionBody(text("S"), nullptr);
    ASSERT_NE(session, nullptr);
    view = RiSessionViewEntityCreate(text("V"), (intptr_t)session, window, nullptr, nullptr);
    ASSERT_NE(view, nullptr);
}

class SessionViewUpdateTest : public SessionManagerTest {
protected:
    RtDriver *window = nullptr;
    RtEntity *viewEntity = nullptr;
    SessionViewEntity *r = nullptr;

    void SetUp() override {
        SessionManagerTest::SetUp();
        ASSERT_EQ(RiInstallModule(rendererEntry), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(initialise(), RI_OK);
        ASSERT_NO_FATAL_FAILURE(createWindowView(window, viewEntity));
        r = (SessionViewEntity *)viewEntity->body->instance;
        ASSERT_NE(r->imageDriver, nullptr) << "a window driver renders through the kind's image driver";
        windowLog.clear();
        messages.clear();
        renderCount = 0;
        interruptAtRow = -1;
        currentRow = -1;
    }
    void TearDown() override {
        RiSesmanNotifySetCallback(nullptr, nullptr);
        RiSesmanInterruptSet(0);
        SessionManagerTest::TearDown();
    }
    // The picture size the bracket would give, with the render view current.
    void size(RtNat32 w, RtNat32 h) {
        r->width = r->renderWidth = w;
        r->height = r->renderHeight = h;
        if (!r->base.view) r->base.view = RiViewCreate();
        ASSERT_NE(r->base.view, nullptr);
        ASSERT_EQ(RiViewSet(r->base.view), 0u);
        ASSERT_EQ(RiViewSetResolution(nullptr, w, h, 1.0), 0u);
        r->inUse = &r->standard;
        smHolderSetMethod(&r->standard, RENDERER_EXECUTE);
        r->base.viewFlags &= ~RI_SVIEW_CHANGED;
    }
    static std::vector<RtNat8> bytesOf(const RtImage *m) {
        return m && m->data ? std::vector<RtNat8>(m->data, m->data + (size_t)m->rowSize * m->height)
                            : std::vector<RtNat8>{};
    }
};

} // namespace

TEST_F(SessionViewUpdateTest, ARenderIntoThePrivatePictureKeepsItAndPutsTheDriverBack) {
    size(32, 24);
    ASSERT_EQ(RiSessionViewSetPrivateImage(r, 1), RI_OK);
    RtDriver *current = RiDriverGet();
    const RtFunc check = current->slot[RI_DRIVER_SLOT(RI_DRIVER_CHECK_INTERRUPT)];
    const RtFunc scan = current->slot[RI_DRIVER_SLOT(RI_DRIVER_SCAN_RGB_NAT8)];
    ASSERT_EQ(RiRenderQueueActionBody(0, nullptr), RI_OK); // threaded: the render is resumable

    EXPECT_EQ(RiSessionViewExecute(r, 0, RI_SVIEW_EXECUTE_PRIVATE | RI_SVIEW_EXECUTE_RESUMABLE), RI_OK);
    EXPECT_EQ(renderCount, 1);
    // Both the window and the kept picture received every row.
    ASSERT_EQ(windowLog.rows.size(), 24u);
    ASSERT_NE(r->keptImage, nullptr);
    EXPECT_EQ(r->keptImage->width, 32u);
    EXPECT_EQ(r->keptImage->height, 24u);
    EXPECT_EQ(r->keptImage->data[(5 * 32 + 7) * 3 + 0], shade(7, 5, 0));
    EXPECT_EQ(r->keptImage->data[(5 * 32 + 7) * 3 + 1], shade(7, 5, 1));
    // Every replaced operation is the driver's own again.
    EXPECT_EQ(RiDriverGet()->slot[RI_DRIVER_SLOT(RI_DRIVER_CHECK_INTERRUPT)], check);
    EXPECT_EQ(RiDriverGet()->slot[RI_DRIVER_SLOT(RI_DRIVER_SCAN_RGB_NAT8)], scan);
    // The last row the driver accepted is the resume row.
    EXPECT_EQ(r->resumeRow, 23u);
    // Without a holder nothing runs.
    r->inUse = nullptr;
    EXPECT_EQ(RiSessionViewExecute(r, 0, 0), RI_ERR_BAD_ARG);
}

TEST_F(SessionViewUpdateTest, NestedRendersShareOneReplacementUndoneByTheOutermost) {
    size(8, 8);
    RtDriver *d = RiDriverGet();
    const RtFunc own = d->slot[RI_DRIVER_SLOT(RI_DRIVER_CHECK_INTERRUPT)];
    const RtFunc ownRow = d->slot[RI_DRIVER_SLOT(RI_DRIVER_SCAN_RGB_NAT8)];
    smSessionViewPollInstall(r);
    smSessionViewResumeInstall(r);
    const RtFunc replaced = d->slot[RI_DRIVER_SLOT(RI_DRIVER_CHECK_INTERRUPT)];
    EXPECT_NE(replaced, own);
    EXPECT_NE(d->slot[RI_DRIVER_SLOT(RI_DRIVER_SCAN_RGB_NAT8)], ownRow);
    smSessionViewPollInstall(r);
    smSessionViewResumeInstall(r);
    EXPECT_EQ(d->slot[RI_DRIVER_SLOT(RI_DRIVER_CHECK_INTERRUPT)], replaced);
    smSessionViewPollRemove();
    smSessionViewResumeRemove();
    EXPECT_EQ(d->slot[RI_DRIVER_SLOT(RI_DRIVER_CHECK_INTERRUPT)], replaced);
    smSessionViewPollRemove();
    smSessionViewResumeRemove();
    EXPECT_EQ(d->slot[RI_DRIVER_SLOT(RI_DRIVER_CHECK_INTERRUPT)], own);
    EXPECT_EQ(d->slot[RI_DRIVER_SLOT(RI_DRIVER_SCAN_RGB_NAT8)], ownRow);
    // A remove without an install changes nothing.
    smSessionViewPollRemove();
    EXPECT_EQ(d->slot[RI_DRIVER_SLOT(RI_DRIVER_CHECK_INTERRUPT)], own);
}

TEST_F(SessionViewUpdateTest, TheInterruptPollAsksTheApplicationUnlessTheViewIsNotPolled) {
    size(8, 8);
    struct Case {
        RtNat32 internal;
        RtInt32 flag;
        RtInt32 askRow;
        RtStatus expected;
        bool asks;
    } cases[] = {
        {0, 0, -1, 0, true},                            // asked, answered nothing
        {0, 0, 5, RI_SVIEW_INTERRUPTED, true},          // asked, answered "interrupt"
        {0, 1, -1, RI_SVIEW_INTERRUPTED, false},        // the session manager's flag
        {RI_SVIEW_NO_POLL, 1, 5, 0, false},             // never polled
    };
    for (const Case &c : cases) {
        messages.clear();
        r->base.viewFlags = (r->base.viewFlags & ~RI_SVIEW_NO_POLL) | c.internal;
        RiSesmanInterruptSet(c.flag);
        interruptAtRow = c.askRow;
        currentRow = 5;
        smSessionViewPollInstall(r);
        EXPECT_EQ(RiDriverCheckInterrupt(nullptr), c.expected) << c.internal << " " << c.flag;
        smSessionViewPollRemove();
        EXPECT_EQ(!messages.empty() && messages.back() == 501, c.asks);
    }
}

TEST_F(SessionViewUpdateTest, AnInterruptedRenderResumesBelowTheLastRowAndMatchesAnUninterruptedOne) {
    ASSERT_EQ(RiRenderQueueActionBody(0, nullptr), RI_OK);
    size(320, 240);
    const RtNat32 mode = RI_SVIEW_EXECUTE_PRIVATE | RI_SVIEW_EXECUTE_RESUMABLE;
    interruptAtRow = 100;
    EXPECT_EQ(RiSessionViewExecute(r, 0, mode) & RI_SVIEW_INTERRUPTED, RI_SVIEW_INTERRUPTED);
    ASSERT_EQ(windowLog.rows.size(), 100u);
    EXPECT_EQ(windowLog.rows.back(), 99);
    EXPECT_EQ(r->resumeRow, 99u);

    // The next render of the unchanged view sends only the remaining rows.
    windowLog.clear();
    interruptAtRow = -1;
    EXPECT_EQ(RiSessionViewExecute(r, 0, mode), RI_OK);
    ASSERT_EQ(windowLog.rows.size(), 140u);
    EXPECT_EQ(windowLog.rows.front(), 100);
    EXPECT_EQ(windowLog.rows.back(), 239);
    const std::vector<RtNat8> resumed = bytesOf(r->keptImage);

    // The same picture rendered at once.
    RiImageDestroy(r->keptImage);
    r->keptImage = nullptr;
    r->resumeRow = 0;
    ASSERT_EQ(RiViewSetResolution(nullptr, 320, 240, 1.0), 0u);
    windowLog.clear();
    EXPECT_EQ(RiSessionViewExecute(r, 0, mode), RI_OK);
    EXPECT_EQ(windowLog.rows.size(), 240u);
    ASSERT_EQ(resumed.size(), 320u * 240u * 3u);
    EXPECT_TRUE(resumed == bytesOf(r->keptImage));

    // A changed view renders whole again.
    RtInt32 rect[4] = {};
    ASSERT_EQ(RiViewSetResolution(nullptr, 320, 240, 1.0), 0u);
    r->resumeRow = 150;
    r->base.viewFlags |= 0x40000u;
    windowLog.clear();
    EXPECT_EQ(RiSessionViewExecute(r, 0, mode), RI_OK);
    EXPECT_EQ(windowLog.rows.size(), 240u);
    ASSERT_EQ(RiViewGetSubImage(nullptr, rect), 0u);
    EXPECT_EQ(rect[2], 0);
}

TEST_F(SessionViewUpdateTest, RedisplaySendsTheKeptPictureWithoutRendering) {
    size(16, 8);
    ASSERT_EQ(RiSessionViewExecute(r, 0, RI_SVIEW_EXECUTE_PRIVATE), RI_OK);
    ASSERT_EQ(renderCount, 1);
    ASSERT_EQ(RiDriverSet(window), 0u);
    windowLog.clear();
    EXPECT_EQ(RiSessionViewRedisplay(r), RI_OK);
    EXPECT_EQ(renderCount, 1);
    EXPECT_EQ(RiDriverGet(), window);
    ASSERT_EQ(windowLog.rows.size(), 8u);
    for (size_t i = 0; i < windowLog.rows.size(); ++i) {
        const RtInt32 y = windowLog.rows[i];
        ASSERT_EQ(windowLog.pixels[i].size(), 48u);
        EXPECT_EQ(windowLog.pixels[i][3 * 9 + 2], shade(9, y, 2));
    }
    EXPECT_EQ(windowLog.width, 16u);
    EXPECT_EQ(windowLog.height, 8u);
    EXPECT_EQ(r->updateState & (RI_SVIEW_STATE_REDISPLAY | RI_SVIEW_STATE_HIGHLIGHTS), 0u);
}

TEST_F(SessionViewUpdateTest, ACentredPictureIsPlacedInItsDeviceWithPaintedBorders) {
    size(400, 400);
    r->keptImage = RiImageCreate();
    ASSERT_NE(r->keptImage, nullptr);
    r->keptImage->width = 400;
    r->keptImage->height = 400;
    ASSERT_EQ(RiImageAllocateData(r->keptImage), 0u);
    r->devWidth = 500;
    r->devHeight = 400;
    r->viewFlags |= RI_SVIEW_FLAG_CENTRE;
    r->fillColour[0] = 1.0;
    r->fillColour[1] = 0.0;
    r->fillColour[2] = 0.0;
    EXPECT_EQ(RiSessionViewRedisplay(r), RI_OK);
    EXPECT_EQ(r->renderXOffset, 50u);
    EXPECT_EQ(r->renderYOffset, 0u);
    EXPECT_EQ(windowLog.xOffset, 50u);
    EXPECT_EQ(windowLog.yOffset, 0u);
    const std::array<RtNat8, 3> red = {255, 0, 0};
    EXPECT_EQ(windowLog.background, red);
    // The bands left and right of the picture; none above or below it.
    ASSERT_GE(windowLog.begins.size(), 2u);
    EXPECT_EQ(windowLog.begins[0].x0, 0);
    EXPECT_EQ(windowLog.begins[0].x1, 49);
    EXPECT_EQ(windowLog.begins[0].y1, 399);
    EXPECT_EQ(windowLog.begins[1].x0, 450);
    EXPECT_EQ(windowLog.begins[1].x1, 499);
    // Given offsets are used as they stand.
    r->xOffset = 7;
    r->yOffset = 3;
    windowLog.clear();
    EXPECT_EQ(RiSessionViewRedisplay(r), RI_OK);
    EXPECT_EQ(windowLog.xOffset, 7u);
    EXPECT_EQ(windowLog.yOffset, 3u);
}

TEST_F(SessionViewUpdateTest, ARefreshWithTheStyleOfTheKeptPictureOnlyRedisplays) {
    size(16, 8);
    ASSERT_EQ(RiSessionViewExecute(r, 0, RI_SVIEW_EXECUTE_PRIVATE), RI_OK);
    r->lastCopy.method = RENDERER_EXECUTE;
    r->last = &r->standard;
    ASSERT_EQ(RiDriverSet(window), 0u);
    windowLog.clear();
    EXPECT_EQ(RiSessionViewUpdate(r, RI_SVIEW_UPDATE_REFRESH), RI_OK);
    EXPECT_EQ(renderCount, 1);
    EXPECT_EQ(windowLog.rows.size(), 8u);
    // Without a kept picture there is nothing to show.
    RiImageDestroy(r->keptImage);
    r->keptImage = nullptr;
    windowLog.clear();
    EXPECT_EQ(RiSessionViewUpdate(r, 0), RI_OK);
    EXPECT_TRUE(windowLog.rows.empty());
}

TEST_F(SessionViewUpdateTest, ReducedBlocksCoverThePicture) {
    size(100, 75);
    struct Case {
        RtInt32 x0, x1, y0, y1, block;
        RtInt32 across, down, lastWidth, lastHeight, firstBlockRow;
    } cases[] = {
        {0, 99, 0, 74, 6, 17, 13, 4, 3, 0},
        {0, 99, 0, 74, 3, 34, 25, 1, 3, 0},
        {10, 21, 30, 74, 6, 2, 8, 6, 3, 5},
    };
    for (const Case &c : cases) {
        RtReducedResolution rr{};
        rr.x0 = c.x0, rr.x1 = c.x1, rr.y0 = c.y0, rr.y1 = c.y1;
        rr.partial = c.y0 != 0;
        RiSessionViewReducedSetUp(r, &rr, c.block);
        EXPECT_EQ(rr.across, c.across);
        EXPECT_EQ(rr.down, c.down);
        EXPECT_EQ(rr.lastWidth, c.lastWidth);
        EXPECT_EQ(rr.lastHeight, c.lastHeight);
        EXPECT_EQ(rr.firstBlockRow, c.firstBlockRow);
        RtNat32 w = 0, h = 0;
        RtDouble aspect = 0;
        ASSERT_EQ(RiViewGetResolution(nullptr, &w, &h, &aspect), 0u);
        if (rr.partial) {
            EXPECT_EQ(w, 100u / (RtNat32)c.block);
            RtInt32 rect[4] = {};
            ASSERT_EQ(RiViewGetSubImage(nullptr, rect), 0u);
            EXPECT_EQ(rect[2], c.firstBlockRow);
            EXPECT_EQ(rect[3], c.firstBlockRow + c.down - 1);
        } else {
            EXPECT_EQ(w, (RtNat32)c.across);
            EXPECT_EQ(h, (RtNat32)c.down);
        }
    }
}

TEST_F(SessionViewUpdateTest, TheRenderEntryTellsTheSessionAndKeepsTheStyleOfThePicture) {
    size(16, 8);
    r->base.viewFlags |= RI_SVIEW_TARGET_WINDOW;
    EXPECT_EQ(RiSessionViewRenderBody(nullptr, r), RI_OK);
    EXPECT_EQ(renderCount, 1);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.front(), 506);
    EXPECT_EQ(messages.back(), 507);
    EXPECT_EQ(r->base.viewFlags & RI_SVIEW_RENDER_MESSAGE, 0u);
    EXPECT_EQ(r->last, &r->standard);
    EXPECT_EQ(r->lastCopy.method, RENDERER_EXECUTE);
    EXPECT_EQ(RiDriverGet(), window);
    // The render of a view given by its base record, through the bracket's entry.
    EXPECT_EQ(RiSessionViewRender(&r->base), RI_OK);
    EXPECT_EQ(renderCount, 2);
}

// ---- A cube drawn by the wireframe renderer into a view's kept picture ----------------

namespace {

using Pos = std::array<double, 3>;

class SessionViewUpdateWireTest : public SessionManagerTest {
protected:
    RtDriver *window = nullptr;
    SessionViewEntity *r = nullptr;
    RtPrim *cube = nullptr;
    RtGenericReference *scene = nullptr;
    std::vector<Pos> corners;

    void SetUp() override {
        KernelTest::SetUp();
        for (RtModuleEntry entry : {RiEntryGeometry, RiEntryTransforms,
                                    RiEntryPolygons, RiEntryWireframe})
            RiInstallModule(entry);
        ASSERT_FALSE(RI_STATUS_FAILED(smInstallWithRequiredModules()));
        RiInstallModule(RiEntryDriverBmp);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(initialise(), RI_OK);
        RtEntity *e = nullptr;
        ASSERT_NO_FATAL_FAILURE(createWindowView(window, e));
        r = (SessionViewEntity *)e->body->instance;
        for (int i = 0; i < 8; ++i) corners.push_back({i & 1 ? 1.0 : -1.0, i & 2 ? 1.0 : -1.0, i & 4 ? 1.0 : -1.0});
        RtPropertyId id = RI_VERT_WORLD;
        RtData data{};
        data.type = RI_TYPE_GENERICPTR;
        data.u.ptr = corners.data();
        const RtNat32 nverts[6] = {4, 4, 4, 4, 4, 4};
        const RtNat32 indices[24] = {0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5};
        cube = RiPrimitiveCreateMesh(6, nullptr, nverts, indices, 1, &id, &data);
        ASSERT_NE(cube, nullptr);
        scene = RiPrimitiveListCreate(1, (void *const *)&cube);
        ASSERT_EQ(RiPrimitiveListSet(scene), 0u);
        windowLog.clear();
    }
    void TearDown() override {
        RiPrimitiveListSet(nullptr);
        if (scene) RiGenericReferenceDestroy(scene, nullptr);
        if (cube) RiPrimitiveDestroy(cube);
        RiSesmanNotifySetCallback(nullptr, nullptr);
        SessionManagerTest::TearDown();
    }
    // The view's camera: 320 x 240, looking at the cube from an angle.
    void camera() {
        r->width = r->renderWidth = 320;
        r->height = r->renderHeight = 240;
        if (!r->base.view) r->base.view = RiViewCreate();
        ASSERT_NE(r->base.view, nullptr);
        ASSERT_EQ(RiViewSet(r->base.view), 0u);
        const RtPoint from = {3, 4, 6}, to = {0, 0, 0};
        const RtVector up = {0, 1, 0};
        ASSERT_EQ(RiViewSetPinhole(nullptr, from, to, up, RI_VIEW_PERSPECTIVE, 40), 0u);
        ASSERT_EQ(RiViewSetResolution(nullptr, 320, 240, 1.0), 0u);
        ASSERT_EQ(RiViewSetClipping(nullptr, 1, 100), 0u);
        ASSERT_FALSE(RiViewEvaluate(nullptr) & 2u);
    }
    static std::array<double, 2> project(const Pos &p) {
        RtPoint w = {p[0], p[1], p[2]};
        RtHPoint h;
        RiViewProjectWorldToScreen(w, h);
        // Screen coordinates run from 0 to 1 across the picture, from the top left.
        return {h[0] / h[3] * 320.0, h[1] / h[3] * 240.0};
    }
    // Distance of a point to the nearest projected cube edge.
    double nearestEdge(double x, double y) const {
        double best = 1e30;
        for (int i = 0; i < 8; ++i)
            for (int axis = 1; axis < 8; axis <<= 1) {
                if (i & axis) continue;
                const auto a = project(corners[i]), b = project(corners[i | axis]);
                const double dx = b[0] - a[0], dy = b[1] - a[1];
                const double len2 = dx * dx + dy * dy;
                double t = len2 > 0 ? ((x - a[0]) * dx + (y - a[1]) * dy) / len2 : 0;
                t = t < 0 ? 0 : t > 1 ? 1 : t;
                const double ex = a[0] + t * dx - x, ey = a[1] + t * dy - y;
                best = std::min(best, std::sqrt(ex * ex + ey * ey));
            }
        return best;
    }
    // Checks the kept picture: every drawn pixel lies within one pixel of a
    // projected edge, and every projected edge is drawn.
    void checkPicture(const RtImage *m) {
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->width, 320u);
        ASSERT_EQ(m->height, 240u);
        const RtNat32 bpp = (m->bitsPerPixel + 7) / 8;
        const RtNat8 *bg = m->data + (size_t)(m->height - 1) * m->rowSize; // a corner far from the cube
        std::vector<bool> drawn((size_t)m->width * m->height, false);
        size_t count = 0;
        for (RtNat32 y = 0; y < m->height; ++y)
            for (RtNat32 x = 0; x < m->width; ++x) {
                const RtNat8 *p = m->data + (size_t)y * m->rowSize + (size_t)x * bpp;
                if (std::memcmp(p, bg, 3) == 0) continue;
                drawn[(size_t)y * m->width + x] = true;
                ++count;
                EXPECT_LE(nearestEdge(x + 0.5, y + 0.5), 1.0 + 1e-9) << "pixel " << x << "," << y;
            }
        EXPECT_GT(count, 200u);
        for (int i = 0; i < 8; ++i)
            for (int axis = 1; axis < 8; axis <<= 1) {
                if (i & axis) continue;
                const auto a = project(corners[i]), b = project(corners[i | axis]);
                for (double t = 0.1; t < 0.95; t += 0.2) {
                    const double x = a[0] + t * (b[0] - a[0]), y = a[1] + t * (b[1] - a[1]);
                    bool near = false;
                    for (int dy = -1; dy <= 1 && !near; ++dy)
                        for (int dx = -1; dx <= 1 && !near; ++dx) {
                            const long px = (long)std::floor(x) + dx, py = (long)std::floor(y) + dy;
                            if (px >= 0 && py >= 0 && px < 320 && py < 240) near = drawn[(size_t)py * 320 + px];
                        }
                    EXPECT_TRUE(near) << "edge " << i << "+" << axis << " at " << t;
                }
            }
    }
    // The picture as ImageMagick reads it from a BMP file.
    static std::string identify(RtImage *m, const std::string &name) {
        const std::string path = ::testing::TempDir() + name;
        RtDriver *bmp = RiDriverFindFromName("ridrvbmp");
        if (!bmp || RiImageWriteToFile(bmp, m, path.c_str()) != RI_OK) return "not written";
        std::string out;
        if (FILE *p = popen(("identify -format '%wx%h' '" + path + "' 2>/dev/null").c_str(), "r")) {
            char buffer[128];
            while (fgets(buffer, sizeof buffer, p)) out += buffer;
            pclose(p);
        }
        std::remove(path.c_str());
        return out;
    }
};

} // namespace

TEST_F(SessionViewUpdateWireTest, ACubeDrawnIntoTheKeptPictureLiesOnItsProjection) {
    camera();
    r->inUse = &r->standard; // the wireframe code
    ASSERT_EQ(r->standard.method, RI_SVIEW_METHOD_VECTOR);
    EXPECT_EQ(RiSessionViewExecute(r, 0, RI_SVIEW_EXECUTE_PRIVATE | RI_SVIEW_EXECUTE_CLEAR), RI_OK);
    checkPicture(r->keptImage);
    EXPECT_EQ(identify(r->keptImage, "sv_update_cube.bmp"), "320x240");
}

TEST_F(SessionViewUpdateWireTest, HighlightsDrawTheSelectionInItsColourAndLeaveTheDrawingColourBlack) {
    camera();
    r->inUse = &r->standard;
    ASSERT_EQ(RiSessionViewExecute(r, 0, RI_SVIEW_EXECUTE_PRIVATE | RI_SVIEW_EXECUTE_CLEAR), RI_OK);
    RtGenericReference *selection = RiPrimitiveListCreate(1, (void *const *)&cube);
    ASSERT_NE(selection, nullptr);
    r->ownSelection = selection;
    r->highlightColour[0] = 0.0;
    r->highlightColour[1] = 1.0;
    r->highlightColour[2] = 0.0;
    struct Case {
        RtNat32 viewFlags;
        bool drawn;
    } cases[] = {{0, true}, {RI_SVIEW_FLAG_NO_HIGHLIGHTS, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.viewFlags);
        r->viewFlags = c.viewFlags;
        windowLog.colour = {9, 9, 9};
        std::memset(r->keptImage->data, 0xFF, (size_t)r->keptImage->rowSize * r->keptImage->height);
        EXPECT_EQ(RiSessionViewDrawHighlights(r), RI_OK);
        EXPECT_EQ(r->highlightList != nullptr, c.drawn);
        size_t green = 0;
        for (RtNat32 i = 0; i < 320u * 240u; ++i) {
            const RtNat8 *p = r->keptImage->data + (size_t)i * 3;
            if (p[0] == 0 && p[1] == 255 && p[2] == 0) ++green;
        }
        EXPECT_EQ(green > 200, c.drawn) << green;
        if (c.drawn) {
            const std::array<RtNat8, 3> black = {0, 0, 0};
            EXPECT_EQ(windowLog.colour, black);
        }
        EXPECT_EQ(r->updateState & RI_SVIEW_STATE_HIGHLIGHTS, 0u);
    }
    // The scene's list is the scene's again.
    EXPECT_EQ(RiPrimitiveListGet(), scene);
    r->ownSelection = nullptr;
    RiGenericReferenceDestroy(selection, nullptr);
}

TEST_F(SessionViewUpdateTest, AReducedPreviewFillsThePictureWithBlocksBeforeTheFullRender) {
    ASSERT_EQ(RiInstallModule(previewEntry), 0u);
    ASSERT_EQ(RiInstallModule(modeEntry), 0u);
    ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
    size(320, 240);
    ASSERT_NE(r->base.viewFlags & RI_SVIEW_TARGET_WINDOW, 0u);
    r->viewFlags |= RI_SVIEW_FLAG_REDUCED;
    previewCount = 0;
    EXPECT_EQ(RiSessionViewRenderMethod(nullptr, r), RI_OK);
    EXPECT_EQ(previewCount, 2);
    EXPECT_EQ(renderCount, 3);
    // Two preview passes of blocks 6 and 3, then the full picture.
    ASSERT_EQ(windowLog.rows.size(), 3u * 240u);
    ASSERT_GE(windowLog.begins.size(), 3u);
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        const RtInt32 block = pass == 0 ? 6 : pass == 1 ? 3 : 1;
        EXPECT_EQ(windowLog.begins[pass].x0, 0);
        EXPECT_EQ(windowLog.begins[pass].x1, 319);
        EXPECT_EQ(windowLog.begins[pass].y1, 239);
        for (RtInt32 y : {0, 5, 6, 119, 239}) {
            const size_t i = (size_t)pass * 240 + (size_t)y;
            ASSERT_EQ(windowLog.rows[i], y);
            ASSERT_EQ(windowLog.pixels[i].size(), 960u);
            for (RtInt32 x : {0, 5, 6, 317, 319})
                EXPECT_EQ(windowLog.pixels[i][3 * x + 1], shade(x / block, y / block, 1)) << x << "," << y;
        }
    }
    // The render view has its own resolution again.
    RtNat32 w = 0, h = 0;
    RtDouble aspect = 0;
    ASSERT_EQ(RiViewGetResolution(nullptr, &w, &h, &aspect), 0u);
    EXPECT_EQ(w, 320u);
    EXPECT_EQ(h, 240u);
    EXPECT_EQ(RiDriverGet(), window);
}

TEST_F(SessionViewUpdateTest, ApplyingAnEntityNeedsOneAndPrimitivesToApplyItTo) {
    // No entity given and no current one of the type in the session.
    EXPECT_EQ(RiEntityAction(viewEntity, 0xB08004u, (RtNat32)3, (RtEntity *)nullptr, (RtNat32)0), RI_ERR_BAD_ARG);
    // An entity but neither a selection nor a model list: nothing to do.
    EXPECT_EQ(RiEntityAction(viewEntity, 0xB08004u, (RtNat32)3, viewEntity, (RtNat32)0), RI_OK);
    EXPECT_EQ(RiEntityAction(viewEntity, 0xB08004u, (RtNat32)3, viewEntity, (RtNat32)4), RI_OK);
}

TEST_F(SessionViewUpdateWireTest, TheDefaultUpdateOfACubeKeepsItsWireframePictureAndShowsIt) {
    // The camera of the view's configuration and the picture size.
    RtView camera = RiViewCreate();
    ASSERT_NE(camera, nullptr);
    const RtPoint from = {3, 4, 6}, to = {0, 0, 0};
    const RtVector up = {0, 1, 0};
    ASSERT_EQ(RiViewSetPinhole(camera, from, to, up, RI_VIEW_PERSPECTIVE, 40), 0u);
    ASSERT_EQ(RiViewSetClipping(camera, 1, 100), 0u);
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = camera;
    ASSERT_EQ(RiEntitySetVariable(r->base.entity, 0xB0800Du, &v), RI_OK);
    for (auto [id, n] : {std::pair<RtNat32, RtNat32>{0xB08015u, 320}, {0xB08016u, 240}}) {
        RtData d{};
        d.type = RI_TYPE_NAT32;
        d.u.n32 = n;
        ASSERT_EQ(RiEntitySetVariable(r->base.entity, id, &d), RI_OK);
    }
    static int windowHandle;
    v.u.ptr = &windowHandle;
    ASSERT_EQ(RiEntitySetVariable(r->base.entity, 0xB08018u, &v), RI_OK);
    // The session's model: the cube.
    RtSessionData *session = r->base.session;
    ASSERT_NE(session, nullptr);
    session->mainList = scene;
    session->mainId = 7;
    RtDriver *before = RiDriverGet();

    // Request 0 takes the default update: standard, with redisplay.
    messages.clear();
    EXPECT_EQ(RiEntityAction(r->base.entity, 0xB08001u, (RtNat32)0), RI_OK);
    ASSERT_NE(r->keptImage, nullptr);
    EXPECT_EQ(r->renderWidth, 320u);
    EXPECT_EQ(r->renderHeight, 240u);
    ASSERT_EQ(RiViewSet(r->base.view), 0u);
    checkPicture(r->keptImage);
    EXPECT_EQ(identify(r->keptImage, "sv_update_default.bmp"), "320x240");
    // The render was announced and ended, and the kept picture was shown.
    EXPECT_NE(std::find(messages.begin(), messages.end(), 506), messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), 507), messages.end());
    EXPECT_GE(windowLog.rows.size(), 240u);
    EXPECT_EQ(r->lastCopy.method, RI_SVIEW_METHOD_VECTOR);
    // The driver operations and the current driver are as they were.
    EXPECT_EQ(RiDriverGet(), before);
    EXPECT_EQ(RiDriverGetCallBack(nullptr, RI_DRIVER_CHECK_INTERRUPT), window->slot[RI_DRIVER_SLOT(RI_DRIVER_CHECK_INTERRUPT)]);
    EXPECT_EQ(r->updateState & 0x7u, 0u);

    // A redisplay request shows the kept picture without rendering it again.
    messages.clear();
    windowLog.clear();
    EXPECT_EQ(RiSessionViewUpdate(r, RI_SVIEW_UPDATE_REDISPLAY), RI_OK);
    EXPECT_EQ(std::find(messages.begin(), messages.end(), 506), messages.end());
    EXPECT_EQ(windowLog.rows.size(), 240u);

    // The application answers the interrupt question with "interrupt": the
    // update action tells it the render was interrupted (64), not success.
    messages.clear();
    interruptEveryQuestion = true;
    EXPECT_EQ(RiEntityAction(r->base.entity, 0xB08001u, (RtNat32)0) & RI_SVIEW_INTERRUPTED, RI_SVIEW_INTERRUPTED);
    interruptEveryQuestion = false;
    EXPECT_NE(std::find(messages.begin(), messages.end(), 501), messages.end());
    session->mainList = nullptr;
}

TEST_F(SessionViewUpdateTest, RedisplayFollowsOnlyAnUninterruptedRenderThatAsksForIt) {
    for (auto [id, n] : {std::pair<RtNat32, RtNat32>{0xB08015u, 16}, {0xB08016u, 8}}) {
        RtData d{};
        d.type = RI_TYPE_NAT32;
        d.u.n32 = n;
        ASSERT_EQ(RiEntitySetVariable(viewEntity, id, &d), RI_OK);
    }
    static int windowHandle;
    RtData device{};
    device.type = RI_TYPE_GENERICPTR;
    device.u.ptr = &windowHandle;
    ASSERT_EQ(RiEntitySetVariable(viewEntity, 0xB08018u, &device), RI_OK);
    // The row renderer's code builds no style, so the standard update falls
    // back to the shared default holder: that one runs the row renderer.
    ASSERT_NE(RiSessionViewDefaultHolder(), nullptr);
    smHolderSetMethod(RiSessionViewDefaultHolder(), RENDERER_EXECUTE);
    struct Case {
        RtNat32 request;
        RtInt32 interruptAt;
        int renders;
        size_t rows; // rendered rows reach the window too; a redisplay sends all 8 again
        bool interrupted;
    } cases[] = {
        {RI_SVIEW_UPDATE_STANDARD, -1, 1, 8, false},
        {RI_SVIEW_UPDATE_STANDARD | RI_SVIEW_UPDATE_REDISPLAY, -1, 1, 16, false},
        {RI_SVIEW_UPDATE_STANDARD | RI_SVIEW_UPDATE_REDISPLAY, 3, 1, 3, true},
        {RI_SVIEW_UPDATE_REFRESH, -1, 0, 8, false}, // same style as the kept picture: shown only
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        renderCount = 0;
        windowLog.clear();
        interruptAtRow = c.interruptAt;
        const RtStatus status = RiSessionViewUpdate(r, c.request);
        EXPECT_EQ((status & RI_SVIEW_INTERRUPTED) != 0, c.interrupted) << status;
        EXPECT_EQ(renderCount, c.renders);
        EXPECT_EQ(windowLog.rows.size(), c.rows);
        EXPECT_EQ(r->updateState & 0x7u, 0u);
        EXPECT_EQ(RiDriverGet(), window);
    }
}

TEST_F(SessionViewUpdateWireTest, AnUpdateInterruptedAtRow100ResumesWithTheRemainingRowsOnly) {
    ASSERT_EQ(RiInstallModule(rendererEntry), 0u);
    ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
    RtView camera = RiViewCreate();
    ASSERT_NE(camera, nullptr);
    const RtPoint from = {3, 4, 6}, to = {0, 0, 0};
    const RtVector up = {0, 1, 0};
    ASSERT_EQ(RiViewSetPinhole(camera, from, to, up, RI_VIEW_PERSPECTIVE, 40), 0u);
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = camera;
    ASSERT_EQ(RiEntitySetVariable(r->base.entity, 0xB0800Du, &v), RI_OK);
    r->width = 320;
    r->height = 240;
    static int windowHandle;
    v.u.ptr = &windowHandle;
    ASSERT_EQ(RiEntitySetVariable(r->base.entity, 0xB08018u, &v), RI_OK);
    RtSessionData *session = r->base.session;
    ASSERT_NE(session, nullptr);
    session->mainList = scene;
    session->mainId = 7;
    // The standard update falls back to the default holder: the row renderer.
    smHolderSetMethod(RiSessionViewDefaultHolder(), RENDERER_EXECUTE);
    ASSERT_EQ(RiRenderQueueActionBody(0, nullptr), RI_OK); // renders are resumable
    const RtNat32 request = RI_SVIEW_UPDATE_STANDARD | RI_SVIEW_UPDATE_REDISPLAY;

    interruptAtRow = 100;
    EXPECT_EQ(RiSessionViewUpdate(r, request) & RI_SVIEW_INTERRUPTED, RI_SVIEW_INTERRUPTED);
    ASSERT_EQ(windowLog.rows.size(), 100u) << "no redisplay after an interrupt";
    EXPECT_EQ(windowLog.rows.back(), 99);

    interruptAtRow = -1;
    windowLog.clear();
    EXPECT_EQ(RiSessionViewUpdate(r, request), RI_OK);
    // The remaining rows, then the kept picture shown whole.
    ASSERT_EQ(windowLog.rows.size(), 140u + 240u);
    EXPECT_EQ(windowLog.rows[0], 100);
    EXPECT_EQ(windowLog.rows[139], 239);
    ASSERT_NE(r->keptImage, nullptr);
    const std::vector<RtNat8> resumed(r->keptImage->data,
                                      r->keptImage->data + (size_t)r->keptImage->rowSize * r->keptImage->height);

    // An uninterrupted update gives the same picture.
    windowLog.clear();
    EXPECT_EQ(RiSessionViewUpdate(r, request), RI_OK);
    ASSERT_EQ(windowLog.rows.size(), 240u + 240u);
    EXPECT_EQ(windowLog.rows[0], 0);
    ASSERT_NE(r->keptImage, nullptr);
    const std::vector<RtNat8> whole(r->keptImage->data,
                                    r->keptImage->data + (size_t)r->keptImage->rowSize * r->keptImage->height);
    EXPECT_EQ(resumed.size(), 320u * 240u * 3u);
    EXPECT_TRUE(resumed == whole);
    session->mainList = nullptr;
}
