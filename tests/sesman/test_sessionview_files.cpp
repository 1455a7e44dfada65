// Session views in object streams: what a file keeps of a view and what
// reading it back makes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quarn/riiomgr.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smentityio.h"
#include "risesman/tree/smfind.h"
#include "risesman/core/smsessions.h"
#include "risesman/views/smsview.h"
#include "risesman/tree/smvars.h"
#include "sesman/entity_file_helpers.h"
#include "sesman/sesman_fixture.h"

namespace {

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// The cast is unchecked: the entity must be non-null, have a body and be a session view, or the
// fields read through the result are meaningless.
SessionViewEntity *recordOf(RtEntity *e) { return (SessionViewEntity *)e->body->instance; }

class SessionViewFileTest : public SessionManagerTest {
protected:
    std::string folder;
    RtData savedVersion{};
    // Goes straight to KernelTest::SetUp and runs startWithObjectFiles and initialise itself, in
    // that order, while TearDown still ends through SessionManagerTest.
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(startWithObjectFiles(), 0u);
        ASSERT_EQ(initialise(), RI_OK);
        ASSERT_EQ(RiControlGet(RI_CONTROL_IOM_VERSION, &savedVersion), RI_OK);
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/sessionviewXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        // roundTrip leaves the version control at the value it last set, so the saved one goes
        // back before the base class shuts down.
        RiControlSet(RI_CONTROL_IOM_VERSION, &savedVersion);
        RiEntityIOVersionSelect(RI_ENTITY_IO_OWN_VERSION);
        std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        SessionManagerTest::TearDown();
    }
    // Writes the entity at a kernel version and reads it back.
    RtEntity *roundTrip(RtEntity *e, RtNat32 kernel, RtStatus *written = nullptr) {
        EXPECT_EQ(setEnumControl(RI_CONTROL_IOM_VERSION, kernel), 0u);
        // The kernel value picks the form as well as the version: the own-version value gives an
        // archive, other values an object stream. A second call with the same form overwrites the
        // first file, which is harmless because the first entity has been read by then.
        const std::string path = folder + (kernel == RI_ENTITY_IO_OWN_VERSION ? "/view.sma" : "/view.rob");
        FILE *f = fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (!f) return nullptr;
        const RtStatus status = RiEntityWriteBody(e, f, nullptr, 0);
        fclose(f);
        // Stored before the failure test, so a caller that gets nullptr back can still see why the
        // write failed.
        if (written) *written = status;
        if (RI_STATUS_FAILED(status)) return nullptr;
        f = fopen(path.c_str(), "rb");
        EXPECT_NE(f, nullptr);
        if (!f) return nullptr;
        // The result is a new entity beside the one written; the caller destroys both.
        RtEntity *back = RiEntityReadBody(f, nullptr, 0);
        fclose(f);
        return back;
    }
};

} // namespace

TEST_F(SessionViewFileTest, ObjectStreamKeepsTheViewAcrossVersions) {
    RtDriver *nul = RiDriverFindFromName("ridrvnul");
    // The middle version sits exactly on the limit tested for lfrtFlags below: 0x7000000 still
    // brings back 0x2, while 0x6050000 gives 0.
    for (RtNat32 kernel : {0x7030300u, 0x7000000u, 0x6050000u}) {
        SCOPED_TRACE(kernel);
        RtView camera = RiViewCreate();
        ASSERT_NE(camera, nullptr);
        RtEntity *view = RiSessionViewEntityCreate(text("V"), 1, nullptr, nullptr, camera);
        ASSERT_NE(view, nullptr);
        SessionViewEntity *r = recordOf(view);
        r->viewFlags = 0x4u | RI_SVIEW_FLAG_HIDE_SCENERY;
        r->width = 320;
        r->height = 200;
        r->devWidth = 640;
        r->xOffset = 7;
        r->defUpdate = 0x20005u;
        // 0.25, 0.5 and 9.0 are exact in binary, so the comparisons after reading would hold even
        // if a file stored them in single precision.
        r->fillColour[0] = 0.25;
        r->highlightColour[1] = 0.5;
        r->bounds[5] = 9.0;
        r->geomId = 0x80000003u; // a generation number: never written
        r->radioFlags = 0x11u;
        r->lfrtFlags = 0x2u;
        r->interaction.action[0] = 5;
        RtEntity *back = roundTrip(view, kernel);
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(RiEntityGetTypeBody(back, nullptr), RI_SESSION_VIEW_TYPE);
        SessionViewEntity *b = recordOf(back);
        ASSERT_NE(b, nullptr);
        // The record's back pointer has to name the entity just read; a value carried over from
        // the written record would point at the other view.
        EXPECT_EQ(b->base.entity, back);
        EXPECT_EQ(b->viewFlags, r->viewFlags);
        // The test never sets this bit on the view, so it has to come from creating or reading the
        // record, not from the flags assigned above.
        EXPECT_NE(b->base.viewFlags & RI_SVIEW_FOLLOWING, 0u);
        EXPECT_EQ(b->width, 320u);
        EXPECT_EQ(b->height, 200u);
        EXPECT_EQ(b->devWidth, 640u);
        EXPECT_EQ(b->xOffset, 7u);
        EXPECT_EQ(b->defUpdate, 0x20005u);
        EXPECT_EQ(b->geomId, 0u);
        EXPECT_EQ(b->interaction.action[0], 5u);
        EXPECT_DOUBLE_EQ(b->fillColour[0], 0.25);
        EXPECT_DOUBLE_EQ(b->highlightColour[1], 0.5);
        EXPECT_DOUBLE_EQ(b->bounds[5], 9.0);
        EXPECT_EQ(b->radioFlags, 0x11u);
        EXPECT_EQ(b->lfrtFlags, kernel >= 0x7000000u ? 0x2u : 0u);
        EXPECT_EQ(b->driver, nul); // no driver: the null driver
        EXPECT_FALSE(RiEntityMaskTest(b->viewMask, 9));
        // The camera came back as the "$View" child.
        RtEntity *configuration = sm_sn_entity_table_get(&b->base.entities, RI_VIEW_CONFIGURATION_TYPE);
        ASSERT_NE(configuration, nullptr);
        EXPECT_EQ(RiEntityGetParent(configuration), back);
        RiEntityDestroyBody(back, 0);
        RiEntityDestroyBody(view, 0);
    }
}

TEST_F(SessionViewFileTest, StandardHolderCodeComesBack) {
    RtEntity *view = RiSessionViewEntityCreate(text("V"), 1, nullptr, nullptr, nullptr);
    ASSERT_NE(view, nullptr);
    RtData code{};
    code.type = RI_TYPE_ENUM;
    code.u.n32 = 0xC0002u;
    // Variable 0xB08014 ends up in the standard holder's method and 0xB08022 in the auto holder's,
    // as the checks after reading show. The active holder is left alone and must come back as 0.
    ASSERT_EQ(RiEntitySetVariableBody(view, 0xB08014u, &code), RI_OK);
    code.u.n32 = 0x170014u;
    ASSERT_EQ(RiEntitySetVariableBody(view, 0xB08022u, &code), RI_OK);
    RtEntity *back = roundTrip(view, 0x7030300u);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(recordOf(back)->standard.method, 0xC0002u);
    EXPECT_EQ(recordOf(back)->autoHolder.method, 0x170014u);
    EXPECT_EQ(recordOf(back)->active.method, 0u);
    // Files before holders were kept (data version 16 and older) give the
    // standard holder a fixed code.
    RtEntity *old = roundTrip(view, 0x6050000u);
    ASSERT_NE(old, nullptr);
    // The view still holds 0xC0002 when this file is written, so 0x200001 cannot have come from
    // the view's own setting.
    EXPECT_EQ(recordOf(old)->standard.method, 0x200001u);
    RiEntityDestroyBody(old, 0);
    RiEntityDestroyBody(back, 0);
    RiEntityDestroyBody(view, 0);
}

TEST_F(SessionViewFileTest, ArchiveKeepsTheViewAndItsCamera) {
    RtEntity *view = RiSessionViewEntityCreate(text("V"), 1, nullptr, nullptr, nullptr);
    ASSERT_NE(view, nullptr);
    SessionViewEntity *r = recordOf(view);
    r->viewFlags = RI_SVIEW_FLAG_ENV_GEOMETRY;
    r->width = 64;
    r->yOffset = 3;
    // Unlike the object streams, an archive keeps the geometry id: 12 is expected back, not 0.
    r->geomId = 12;
    r->defUpdate = 0x40001u;
    r->highlightColour[2] = 0.75;
    r->bounds[0] = -1.0;
    RtData code{};
    code.type = RI_TYPE_ENUM;
    code.u.n32 = 0xC0003u;
    ASSERT_EQ(RiEntitySetVariableBody(view, 0xB08021u, &code), RI_OK);
    RtEntity *back = roundTrip(view, RI_ENTITY_IO_OWN_VERSION);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(RiEntityGetTypeBody(back, nullptr), RI_SESSION_VIEW_TYPE);
    SessionViewEntity *b = recordOf(back);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->viewFlags, RI_SVIEW_FLAG_ENV_GEOMETRY);
    EXPECT_TRUE(RiEntityMaskTest(b->viewMask, 14));
    EXPECT_NE(b->base.viewFlags & RI_SVIEW_FOLLOWING, 0u);
    EXPECT_EQ(b->width, 64u);
    EXPECT_EQ(b->yOffset, 3u);
    EXPECT_EQ(b->geomId, 12u);
    EXPECT_EQ(b->defUpdate, 0x40001u);
    EXPECT_DOUBLE_EQ(b->highlightColour[2], 0.75);
    EXPECT_DOUBLE_EQ(b->bounds[0], -1.0);
    // The standard holder is not touched in this test, so this is the method a new view starts
    // with. The code set through 0xB08021 turns up in the active holder.
    EXPECT_EQ(b->standard.method, RI_SVIEW_METHOD_VECTOR);
    EXPECT_EQ(b->active.method, 0xC0003u);
    EXPECT_EQ(b->driver, RiDriverFindFromName("ridrvnul"));
    RtEntity *camera = sm_sn_entity_table_get(&b->base.entities, RI_VIEW_CONFIGURATION_TYPE);
    // The view was created with a null camera argument, yet a view configuration child is expected
    // after reading.
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(RiEntityGetParent(camera), back);
    RiEntityDestroyBody(back, 0);
    RiEntityDestroyBody(view, 0);
}
