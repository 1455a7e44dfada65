// Tone mapping of session views: a radiosity solution's mode sets up a
// one-shader tone list ("scale" or "polynomial approximation") for views
// whose pictures can be post-processed, keeps it while nothing changed and
// replaces it when the update asks again; and the post-process pass that
// follows an ordinary render while the post-processing module has a list.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quarn/rigeom.h"
#include "quarn/riscrbuf.h"
#include "quarn/riitface.h"
#include "quarn/ripoly.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/ritone.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "risesman/appearance/smshidx.h"
#include "risesman/core/smsessions.h"
#include "risesman/views/smsvbracket.h"
#include "risesman/views/smsvholder.h"
#include "risesman/views/smsview.h"
#include "risesman/views/smsvupdate.h"
#include "sesman/sesman_fixture.h"

namespace {

constexpr RtStatus KEPT_LIST = 0x8000000u;
constexpr RtNat32 POST_SET = 0x440001u, POST_GET = 0x440002u;
constexpr RtNat32 VECTOR_CODE = 0xA0001u, SIMPLE_CODE = 0xC0002u, IIR_CODE = 0x720001u;

const void *toneText(const char *s) { return RiGStringCurrent()->literal(s); }

int toneSetUps = 0;
void countSetUp(void *) { ++toneSetUps; }

void *postHandle = nullptr;
RtStatus postSet(void *handle) {
    postHandle = handle;
    return RI_OK;
}
void *postGet() { return postHandle; }

// Stand-ins of the two tone shaders, with an automatic set-up that counts.
void defineToneShader(const char *name) {
    if (RiShaderPrototypeExists(RI_SHADER_CLASS_TONE, name)) return;
    static std::vector<std::unique_ptr<RtShaderVersionHeader>> headers;
    headers.push_back(std::make_unique<RtShaderVersionHeader>(
        RtShaderVersionHeader{RI_SHADER_TAG, RI_SHADER_CLASS_TONE, name, 0x07040300u}));
    RtHistory *versions = RiHistoryCreate();
    ASSERT_EQ(RiHistoryAddElement(versions, (RtParameter *)headers.back().get()), 0u);
    RtCollection *parameters = RiCollectionCreate(name);
    RtStatus defined = RiShaderPrototypeCreate(RI_SHADER_CLASS_TONE, versions, parameters, nullptr, nullptr);
    RtData setUp{};
    setUp.type = RI_TYPE_FUNC;
    setUp.u.func = (RtFunc)countSetUp;
    ASSERT_EQ(RiShaderSetEntry(15, &setUp), 0u);
    ASSERT_EQ(RiShaderPrototypeCommit(defined), 0u);
}

// Which tone shader a one-entry list holds: its name, or "" when the list
// is not a one-entry list of one of the two.
std::string onlyShader(RtGenericReference *list) {
    if (!list || list->next != list || !list->datum) return "";
    for (const char *name : {"scale", "polynomial approximation"}) {
        RtShader *same = RiShaderCreate(RI_SHADER_CLASS_TONE, name);
        const bool equal = same && RiShaderEqual(same, (RtShader *)list->datum);
        if (same) RiShaderDestroy(same);
        if (equal) return name;
    }
    return "";
}

class SessionViewToneTest : public SessionManagerTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        toneSetUps = 0;
        postHandle = nullptr;
        for (RtModuleEntry entry : {RiEntryView, RiEntryShaderDatabase, RiEntryGeometry, RiEntryTransforms,
                                    RiEntryPolygons, RiEntryShader, RiEntryInterfaces})
            RiInstallModule(entry);
        ASSERT_FALSE(RI_STATUS_FAILED(startWithObjectFiles()));
        ASSERT_EQ(initialise(), RI_OK);
        defineToneShader("scale");
        defineToneShader("polynomial approximation");
        RtEntity *session = RiEntityCreateSessionBody(toneText("S"), nullptr);
        ASSERT_NE(session, nullptr);
        RtEntity *e = RiSessionViewEntityCreate(toneText("V"), (intptr_t)session, nullptr, nullptr, nullptr);
        ASSERT_NE(e, nullptr);
        r = (SessionViewEntity *)e->body->instance;
        useStyle(IIR_CODE);
        r->currentMethods = RI_SVIEW_UPDATE_STANDARD;
        // The render view, current and evaluated as in the update bracket.
        renderView = RiViewCreate();
        ASSERT_NE(renderView, nullptr);
        const RtPoint from = {0, -10, 0}, to = {0, 0, 0};
        const RtVector up = {0, 0, 1};
        ASSERT_EQ(RiViewSetPinhole(renderView, from, to, up, RI_VIEW_PERSPECTIVE, 60), RI_OK);
        ASSERT_EQ(RiViewSetResolution(renderView, 64, 48, 1.0), RI_OK);
        ASSERT_EQ(RiViewSet(renderView), RI_OK);
        ASSERT_EQ(RiViewEvaluate(renderView), RI_OK);
    }
    void TearDown() override {
        setPostHooks(false);
        SessionManagerTest::TearDown();
    }

    void useStyle(RtNat32 code) {
        ASSERT_EQ(RiRenderStyleHolderSetMethod(&r->standard, code), RI_OK);
        r->inUse = &r->standard;
    }
    // Gives the view-render state the post-process hooks, or takes them away.
    void setPostHooks(bool present) {
        ViewRenderState *s = RiViewRenderStateGet();
        if (!s) return;
        for (RtNat32 i = 0; i < RI_VRS_HOOK_COUNT; ++i) {
            if (s->hookIds[i] == POST_SET) s->hooks[i] = present ? (RtFunc)postSet : nullptr;
            if (s->hookIds[i] == POST_GET) s->hooks[i] = present ? (RtFunc)postGet : nullptr;
        }
    }
    RtStatus tone(RtNat32 mode, RtInt32 changed) {
        return RiSessionViewApplyToneMapping(nullptr, &r->base, mode, changed, nullptr);
    }

    SessionViewEntity *r = nullptr;
    RtView renderView = nullptr;
};

} // namespace

TEST_F(SessionViewToneTest, TheModeChoosesTheToneShaderOfPostProcessedViewsOnly) {
    ASSERT_NE(RiViewRenderStateGet(), nullptr);
    struct Case {
        RtNat32 mode;
        RtNat32 style;
        bool hooks;
        RtStatus status;
        const char *shader; // "" for no list
    };
    const Case cases[] = {
        {1, IIR_CODE, true, RI_OK, "scale"},
        {2, IIR_CODE, true, RI_OK, "polynomial approximation"},
        {0, IIR_CODE, true, RI_OK, ""},
        {1, IIR_CODE, false, KEPT_LIST, ""},
        {2, VECTOR_CODE, true, KEPT_LIST, ""},
        {1, SIMPLE_CODE, true, KEPT_LIST, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " style " << std::hex << c.style << " hooks "
                                        << c.hooks);
        // Each case starts from an installed list, which it replaces or drops.
        setPostHooks(true);
        useStyle(IIR_CODE);
        ASSERT_EQ(tone(1, 1), RI_OK);
        ASSERT_EQ(onlyShader(RiToneListGet()), "scale");
        setPostHooks(c.hooks);
        useStyle(c.style);
        toneSetUps = 0;
        EXPECT_EQ(tone(c.mode, 1), c.status);
        EXPECT_EQ(onlyShader(RiToneListGet()), c.shader);
        EXPECT_EQ(toneSetUps, *c.shader ? 1 : 0);
        EXPECT_EQ(r->lastToneMode, -1);
        if (c.status == RI_OK) EXPECT_EQ(RiToneListGet(), r->tones);
        else EXPECT_EQ(RiToneListGet(), nullptr);
    }
}

TEST_F(SessionViewToneTest, AnUnchangedViewKeepsItsInstalledList) {
    setPostHooks(true);
    ASSERT_EQ(tone(2, 1), RI_OK);
    RtGenericReference *installed = r->tones;
    ASSERT_EQ(onlyShader(installed), "polynomial approximation");
    // Another list is current meanwhile (the bracket puts the kernel's back).
    ASSERT_EQ(RiToneListSet(nullptr), RI_OK);
    r->base.viewFlags &= ~RI_SVIEW_CHANGED;
    r->previousMethods = 0;
    toneSetUps = 0;
    EXPECT_EQ(tone(2, 0), KEPT_LIST);
    EXPECT_EQ(r->tones, installed);
    EXPECT_EQ(RiToneListGet(), installed);
    EXPECT_EQ(toneSetUps, 0);
    // A changed view sets a new list up in place of the old one.
    r->base.viewFlags |= 0x10000u;
    EXPECT_EQ(tone(2, 0), RI_OK);
    EXPECT_EQ(toneSetUps, 1);
    EXPECT_EQ(onlyShader(r->tones), "polynomial approximation");
    EXPECT_EQ(RiToneListGet(), r->tones);
}

TEST_F(SessionViewToneTest, BadViewsAreRefused) {
    EXPECT_EQ(RiSessionViewApplyToneMapping(nullptr, nullptr, 1, 1, nullptr), RI_ERR_BAD_ARG);
    RtSessionView fake{};
    EXPECT_EQ(RiSessionViewApplyToneMapping(nullptr, &fake, 1, 1, nullptr), RI_ERR_BAD_ARG);
}

// ---- The post-process pass of ordinary renders ------------------------------------------------

namespace {

// A post-processing module that keeps the handle it is given and records
// its execute requests with the screen buffer each one ran over.
struct PostRun {
    RtNat32 id;
    RtScreenBuffer *buffer;
    RtData quiet;
};
std::vector<PostRun> postRuns;
void *postList = nullptr;
std::vector<void *> postGiven;

RtStatus fakePostSet(void *handle) {
    postGiven.push_back(handle);
    return RI_OK;
}
void *fakePostGet() { return postList; }
RtStatus fakePostExecute(RtNat32 id) {
    PostRun run{id, RiScreenBufferGet(), {}};
    RiControlGet(RI_CONTROL_SCREEN_BUFFER_QUIET, &run.quiet);
    postRuns.push_back(run);
    return RI_OK;
}
RtStatus fakePostCallBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (mode != 0) return RI_ERR_BAD_ARG;
    *function = id == POST_SET ? (RtFunc)fakePostSet : id == POST_GET ? (RtFunc)fakePostGet : nullptr;
    return RI_OK;
}
RtStatus fakePostNothing() { return RI_OK; }
RtStatus fakePostModule(RtNat32 query, RtData *answer) {
    std::memset(answer, 0, sizeof *answer);
    switch (query) {
    case RI_QUERY_INTERFACE_VERSION: answer->type = RI_TYPE_INT32, answer->u.n32 = RI_INTERFACE_VERSION; break;
    case RI_QUERY_MODULE_ID: answer->type = RI_TYPE_NAT32, answer->u.n32 = 68; break;
    case RI_QUERY_NAME: answer->type = RI_TYPE_STRING, answer->u.str = (char *)"post fake"; break;
    case RI_QUERY_VERSION: answer->type = RI_TYPE_NAT32, answer->u.n32 = RI_KERNEL_VERSION; break;
    case RI_QUERY_START:
    case RI_QUERY_TERMINATE: answer->type = RI_TYPE_FUNC, answer->u.func = (RtFunc)fakePostNothing; break;
    case RI_QUERY_CALLBACK: answer->type = RI_TYPE_FUNC, answer->u.func = (RtFunc)fakePostCallBack; break;
    case RI_QUERY_EXECUTE: answer->type = RI_TYPE_FUNC, answer->u.func = (RtFunc)fakePostExecute; break;
    default: break;
    }
    return RI_OK;
}

class SessionViewPostProcessTest : public SessionManagerTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        postRuns.clear();
        postGiven.clear();
        postList = nullptr;
        for (RtModuleEntry entry : {RiEntryView, RiEntryShaderDatabase, RiEntryGeometry, RiEntryTransforms,
                                    RiEntryPolygons, RiEntryShader, RiEntryInterfaces, RiEntryScreenBuffer,
                                    fakePostModule})
            RiInstallModule(entry);
        ASSERT_FALSE(RI_STATUS_FAILED(startWithObjectFiles()));
        ASSERT_EQ(initialise(), RI_OK);
        RtEntity *session = RiEntityCreateSessionBody(toneText("S"), nullptr);
        ASSERT_NE(session, nullptr);
        RtEntity *e = RiSessionViewEntityCreate(toneText("V"), (intptr_t)session, nullptr, nullptr, nullptr);
        ASSERT_NE(e, nullptr);
        r = (SessionViewEntity *)e->body->instance;
        // A style without a shader that the post-processing module itself
        // renders (its "no pass" request), so that the ordinary method runs.
        ASSERT_EQ(RiRenderStyleHolderRelease(&r->standard), RI_OK);
        r->standard.method = 0x440000u;
        r->inUse = &r->standard;
        r->renderWidth = 8;
        r->renderHeight = 6;
    }

    SessionViewEntity *r = nullptr;
};

} // namespace

TEST_F(SessionViewPostProcessTest, ThePassRunsOverACopyOfTheRenderedBufferWhenTheModuleHasAList) {
    ASSERT_NE(RiViewRenderStateHook(RiViewRenderStateGet(), POST_GET), nullptr);
    postList = (void *)0x5A;
    EXPECT_EQ(RiSessionViewRenderBody(RiViewRenderStateGet(), r), RI_OK);
    EXPECT_EQ(r->postProcess, (void *)0x5A);
    // The render itself, then the preview passes.
    ASSERT_EQ(postRuns.size(), 2u);
    EXPECT_EQ(postRuns[0].id, 0x440000u);
    EXPECT_EQ(postRuns[0].buffer, r->screenBuffer);
    EXPECT_NE(postRuns[0].quiet.u.n32, 0u);
    EXPECT_EQ(postRuns[1].id, 0x440001u);
    EXPECT_NE(postRuns[1].buffer, nullptr);
    EXPECT_NE(postRuns[1].buffer, r->screenBuffer);
    EXPECT_EQ(postRuns[1].quiet.u.n32, 0u);
    EXPECT_EQ(postGiven, std::vector<void *>{(void *)0x5A});
    // The buffer stays with the view, but is no longer the kernel's target.
    ASSERT_NE(r->screenBuffer, nullptr);
    EXPECT_EQ(RiScreenBufferGet(), nullptr);
    RtData width{};
    ASSERT_EQ(RiScreenBufferGetControl(r->screenBuffer, RI_CONTROL_SCREEN_BUFFER_WIDTH, &width), RI_OK);
    EXPECT_EQ(width.u.n32, 8u);
}

TEST_F(SessionViewPostProcessTest, WithoutAListTheRenderIsNotPostProcessed) {
    EXPECT_EQ(RiSessionViewRenderBody(RiViewRenderStateGet(), r), RI_OK);
    ASSERT_EQ(postRuns.size(), 1u);
    EXPECT_EQ(postRuns[0].id, 0x440000u);
    EXPECT_EQ(postRuns[0].buffer, nullptr);
    EXPECT_EQ(r->screenBuffer, nullptr);
    EXPECT_TRUE(postGiven.empty());
}
