// Sessions saved at the kernel's own version go to archives (binary paged
// and XML text) and come back with their name, flags, file name, axes,
// bounds, "Current" members, per-session control values and entity tables;
// a session file is found with ".rob" before ".sma"; a session element
// without its "Current" directory fails cleanly.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quarn/riiomgr.h"
#include "quarn/rismaio.h"
#include "quarn/risyshash.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smsessions.h"
#include "risesman/tree/smvars.h"
#include "entity_file_helpers.h"
#include "sesman_fixture.h"
#include "smaxml.h"

namespace {

constexpr RtControlId kControl = RI_CONTROL_STORED_WORD;
constexpr RtNat32 kVisibleFlags = 0x00050200u;

enum Form { ARCHIVE_BINARY, ARCHIVE_TEXT };
const char *formName(Form f) { return f == ARCHIVE_BINARY ? "binary archive" : "text archive"; }

std::vector<std::pair<RtInt32, std::string>> seen;

RtInt32 capture(RtEntity *, RtNat32, RtInt32 id, RtConstGString, RtData *, va_list arguments) {
    std::string text;
    if (id == 107) {
        const char *t = va_arg(arguments, const char *);
        text = t ? t : "";
    }
    seen.emplace_back(id, text);
    return 0;
}

std::vector<std::string> messages(RtInt32 id) {
    std::vector<std::string> out;
    for (auto &s : seen)
        if (s.first == id) out.push_back(s.second);
    return out;
}

std::string nameOf(RtEntity *e) { return e && e->name ? (const char *)e->name : ""; }

RtNat32 sessionControl(RtEntity *s) {
    RtSessionControlArg control{};
    control.id = kControl;
    EXPECT_EQ(RiEntityAction(s, RI_SESSION_ACTION_CONTROL_GET, &control), 0u);
    return control.value.u.n32;
}

class SessionsArchive : public SessionManagerTest {
protected:
    RtData savedVersion{}, savedKind{};
    std::string folder;

    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(startWithObjectFiles(), 0u);
        ASSERT_EQ(initialise(), RI_OK);
        ASSERT_EQ(SmaXmlInstall(), 0u); // the text form's parser
        seen.clear();
        ASSERT_EQ(RiSesmanNotifySetCallback(nullptr, capture), 0u);
        ASSERT_EQ(RiControlGet(RI_CONTROL_IOM_VERSION, &savedVersion), RI_OK);
        ASSERT_EQ(RiControlGet(RI_CONTROL_SMA_STREAM_KIND, &savedKind), RI_OK);
        char pattern[] = "/tmp/sessionsarchiveXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        RiSesmanNotifySetCallback(nullptr, nullptr);
        RiControlSet(RI_CONTROL_IOM_VERSION, &savedVersion);
        RiControlSet(RI_CONTROL_SMA_STREAM_KIND, &savedKind);
        RiEntityIOVersionSelect(RI_ENTITY_IO_OWN_VERSION);
        std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        SessionManagerTest::TearDown();
    }
    std::string path(const char *name) { return folder + "/" + name; }

    // Archives are written for the kernel's own version; object streams for
    // an older one.
    void useArchive(Form form) {
        ASSERT_EQ(setEnumControl(RI_CONTROL_IOM_VERSION, RI_ENTITY_IO_OWN_VERSION), 0u);
        ASSERT_EQ(setEnumControl(RI_CONTROL_SMA_STREAM_KIND, form == ARCHIVE_TEXT ? 1u : 2u), 0u);
    }
    void useStream() { ASSERT_EQ(setEnumControl(RI_CONTROL_IOM_VERSION, 0x7030300u), 0u); }

    // A session named `name` with the file name `file`: its directory for
    // type 1 under "Current" holds "Models" with "Part A", which is the
    // current entity of type 1; its own
    // control value, visible flags, model up and bounds.
    RtEntity *buildSession(const char *name, const std::string &file) {
        RtEntity *s = RiEntityCreateSession(name, nullptr);
        EXPECT_NE(s, nullptr);
        if (!s) return nullptr;
        RtSessionData *r = RiSessionGetData(s);
        RtData v{};
        v.type = RI_TYPE_STRING;
        v.u.str = (char *)file.c_str();
        EXPECT_EQ(RiEntitySetVariableBody(s, RI_SESSION_VAR_FILE, &v), 0u);
        RtEntity *models = RiEntityCreateDirectory("Models", RI_ENTITY_MASK_ALL);
        RtEntity *part = RiEntityCreateDirectory("Part A", RI_ENTITY_MASK_ALL);
        // The session puts a directory into its own directory for type 1
        // under "Current" (the auto-directory table's entry).
        EXPECT_NE(RiSessionDirectoryForType(r, 1, 1), nullptr);
        EXPECT_EQ(RiEntitySetEntityBody(models, s, nullptr, 0x20000u), RI_OK);
        EXPECT_EQ(RiEntitySetEntity(models, part, nullptr, RI_SET_ENTITY_AFTER), RI_OK);
        EXPECT_EQ(RiSessionSetCurrentEntity(r, 1, part), RI_OK);
        RtSessionControlArg control{};
        control.id = kControl;
        control.value.type = RI_TYPE_NAT32;
        control.value.u.n32 = 41;
        EXPECT_EQ(RiEntityAction(s, RI_SESSION_ACTION_CONTROL_SET, &control), 0u);
        v = RtData{};
        v.type = RI_TYPE_BITFIELD;
        v.u.n32 = kVisibleFlags;
        EXPECT_EQ(RiEntitySetVariableBody(s, RI_SESSION_VAR_FLAGS, &v), 0u);
        v = RtData{};
        v.type = RI_TYPE_DOUBLEVECTOR;
        v.u.dv[1] = 1.0;
        EXPECT_EQ(RiEntitySetVariableBody(s, RI_SESSION_VAR_UP, &v), 0u);
        v = RtData{};
        v.type = RI_TYPE_BOUNDS;
        const double bounds[6] = {-1.5, -2.0, 0.25, 3.0, 4.5, 8.0};
        for (int i = 0; i < 6; ++i) v.u.dv[i] = bounds[i];
        EXPECT_EQ(RiEntitySetVariableBody(s, RI_SESSION_VAR_BOUNDS, &v), 0u);
        // A kernel view of its own.
        RtView view = RiViewCreate();
        EXPECT_NE(view, nullptr);
        const RtDouble from[3] = {10, 0, 2}, to[3] = {0, 0, 0}, up[3] = {0, 0, 1};
        EXPECT_EQ(RiViewSetPinhole(view, from, to, up, RI_VIEW_PERSPECTIVE, 50), 0u);
        EXPECT_EQ(RiViewSetResolution(view, 64, 48, 1.0) & RI_FAILED_BIT, 0u);
        v = RtData{};
        v.type = RI_TYPE_GENERICPTR;
        v.u.ptr = view;
        EXPECT_EQ(RiEntitySetVariableBody(s, RI_SESSION_VAR_VIEW, &v), 0u);
        return s;
    }

    RtStatus save(RtEntity *s) {
        RtNat32 flags = 0x1;
        return RiEntityAction(s, RI_SESSION_ACTION_SAVE, &flags);
    }

    // Everything buildSession gave the session, as read back.
    void expectIntact(RtEntity *back, const std::string &file) {
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(RiSesmanIsSession(back));
        EXPECT_EQ(nameOf(back), "Trip");
        EXPECT_EQ(RiSessionLookup("Trip"), back);
        RtSessionData *r = RiSessionGetData(back);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->entity, back);
        ASSERT_NE(r->fileName, nullptr);
        EXPECT_EQ(std::string((const char *)r->fileName), file);
        EXPECT_EQ(r->flags & RI_SESSION_VISIBLE_FLAGS, kVisibleFlags);
        EXPECT_TRUE(r->flags & RI_SESSION_BOUNDS_VALID);
        EXPECT_EQ(r->up[0], 0.0);
        EXPECT_EQ(r->up[1], 1.0);
        EXPECT_EQ(r->up[2], 0.0);
        const double bounds[6] = {-1.5, -2.0, 0.25, 3.0, 4.5, 8.0};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(r->bounds[i], bounds[i]) << i;
        ASSERT_NE(r->current, nullptr);
        EXPECT_EQ(nameOf(r->current), "Current");
        EXPECT_EQ(RiEntityGetParent(r->current), back);
        RtEntity *directories = RiSessionDirectoryForType(r, 1, 0);
        ASSERT_NE(directories, nullptr);
        EXPECT_EQ(RiEntityGetParent(directories), r->current);
        RtEntity *models = listedChildNamed(directories, "Models");
        ASSERT_NE(models, nullptr);
        RtEntity *part = listedChildNamed(models, "Part A");
        ASSERT_NE(part, nullptr);
        // The table entry is the member read back, not a copy of it.
        EXPECT_EQ(smSessionTableGet(&r->currentEntities, 1), part);
        EXPECT_EQ(sessionControl(back), 41u);
        // The value is the session's own, in the control's type.
        auto *own = (const RtData *)RiHashTableExtractRecord(r->controls, kControl);
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->type, (RtType)RI_TYPE_NAT32);
        EXPECT_EQ(own->u.n32, 41u);
        ASSERT_NE(r->view, nullptr);
        RtDouble from[3] = {}, to[3] = {}, up[3] = {}, vpn[3] = {}, vpr[3] = {}, size = 0;
        RtEnum projection = 0;
        EXPECT_EQ(RiViewGetGeneral((RtView)r->view, from, to, up, &projection, &size, vpn, vpr) & RI_FAILED_BIT, 0u);
        EXPECT_EQ(from[0], 10.0);
        EXPECT_EQ(from[2], 2.0);
        std::vector<RtEntity *> children = listedChildren(back);
        EXPECT_NE(std::find(children.begin(), children.end(), r->current), children.end());
    }
};

class SessionsArchiveForms : public SessionsArchive, public ::testing::WithParamInterface<Form> {};

TEST_P(SessionsArchiveForms, SavedSessionComesBackWhole) {
    const Form form = GetParam();
    const std::string file = path("trip");
    RtEntity *s = buildSession("Trip", file);
    ASSERT_NE(s, nullptr);
    useArchive(form);
    ASSERT_EQ(save(s), 0u) << formName(form);
    ASSERT_EQ(smEntityDestroy(s, 0x40000001u) & RI_FAILED_BIT, 0u);
    ASSERT_EQ(RiSessionLookup("Trip"), nullptr);
    // The session's file is an archive: the text form names its elements.
    const std::string bytes = fileBytes(file);
    ASSERT_FALSE(bytes.empty());
    if (form == ARCHIVE_TEXT) {
        EXPECT_NE(bytes.find("<SessionEntity"), std::string::npos);
        EXPECT_NE(bytes.find("<ControlVariable"), std::string::npos);
    }

    RtEntity *back = RiEntityCreateSession("Other", file.c_str());
    expectIntact(back, file);
    EXPECT_TRUE(messages(107).empty());
    // Read once more from the file the session now knows: the same again.
    smEntityDestroy(back, 0x40000001u);
    RtEntity *again = RiEntityRestoreBody(RiGStringCurrent()->literal(file.c_str()), nullptr, 0x10200u, 0);
    expectIntact(again, file);
}

TEST_P(SessionsArchiveForms, SessionElementWithoutCurrentFails) {
    const Form form = GetParam();
    const std::string file = path("bare");
    RtEntity *s = buildSession("Bare", file);
    ASSERT_NE(s, nullptr);
    RtSessionData *r = RiSessionGetData(s);
    // Written while the session has no "Current" directory.
    RtEntity *current = r->current;
    r->current = nullptr;
    useArchive(form);
    FILE *f = fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const RtStatus written = RiEntityWriteBody(s, f, nullptr, 0);
    fclose(f);
    r->current = current;
    ASSERT_EQ(written & RI_FAILED_BIT, 0u) << formName(form);
    smEntityDestroy(s, 0x40000001u);
    seen.clear();

    RtEntity *back = RiEntityRestoreBody(RiGStringCurrent()->literal(file.c_str()), nullptr, 0x10200u, 0);
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(RiSessionLookup("Bare"), nullptr);
    const std::vector<std::string> dropped = messages(107);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0], "Bare");
    // No record is left reading, and sessions made afterwards work.
    EXPECT_EQ(smSessionArea.reading, nullptr);
    RtEntity *next = RiEntityCreateSession("Next", nullptr);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(RiSessionLookup("Next"), next);
}

// Archives in the text form of a session item that holds a "SessionEntity"
// element which ends well (its end lists the session) while the item does
// not hold it as its record: the element is wrapped in another element, or
// a sibling of it fails. The handle the read drops, or the one it gives
// without a record, leaves the sessions directory: a released handle record
// left in the list is handed out again and the list runs into other
// entities' lists (a later read then destroyed the entity it was reading).
TEST_F(SessionsArchive, SessionListedByAnElementTheItemDoesNotHoldLeavesTheList) {
    const std::string session = "<SessionEntity _group_id=\"0\" sess_flags=\"1\">";
    const std::string current = "<Entity _group_id=\"0\" _ref=\"4\" name=\"Current\">"
                                "<EntityItem _group_id=\"0\" _ref=\"5\" class_name=\"directory\" flags=\"131437\">"
                                "<DirectoryEntity _group_id=\"0\"><Directory _group_id=\"0\" flags=\"0\">"
                                "</Directory></DirectoryEntity></EntityItem></Entity>";
    const std::string whole = session + current + "</SessionEntity>";
    const std::string bare = session + "</SessionEntity>"; // fails: no "Current"
    const std::string wrapped = "<Null _group_id=\"0\">" + whole + "</Null>";
    struct Case {
        const char *what;
        std::string contents;
    };
    const Case cases[] = {
        {"wrapped, beside one that fails", session + wrapped + "</SessionEntity>"},
        {"whole, then one that fails", whole + bare},
        {"wrapped only", wrapped},
    };
    useArchive(ARCHIVE_TEXT);
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = path(("listed" + std::to_string(n++)).c_str());
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            << "<?xml version='1.0'?>\n<SMARoot _group_id=\"0\"><Entity _group_id=\"0\" _ref=\"2\" name=\"Seed\">"
               "<EntityItem _group_id=\"0\" _ref=\"3\" class_name=\"session\" flags=\"131583\">"
            << c.contents << "</EntityItem></Entity></SMARoot>\n";
        RtEntity *back = RiEntityRestoreBody(RiGStringCurrent()->literal(file.c_str()), nullptr, 0x10200u, 0);
        EXPECT_EQ(back, nullptr);
        if (back) smEntityDestroy(back, 0x40000001u);
        EXPECT_EQ(RiSessionLookup("Seed"), nullptr);
        int released = 0; // released handles listed among the sessions
        for (RtEntity *e = smSessionArea.sessions->first; e; e = e->next) released += smEntityGone(e);
        EXPECT_EQ(released, 0);
        EXPECT_EQ(smSessionArea.reading, nullptr);
    }
    // Sessions made and read afterwards are listed as ever.
    RtEntity *next = RiEntityCreateSession("Next", nullptr);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(RiSessionLookup("Next"), next);
}

INSTANTIATE_TEST_SUITE_P(Forms, SessionsArchiveForms, ::testing::Values(ARCHIVE_BINARY, ARCHIVE_TEXT),
                         [](const ::testing::TestParamInfo<Form> &i) {
                             return std::string(i.param == ARCHIVE_BINARY ? "Binary" : "Text");
                         });

TEST_F(SessionsArchive, TextArchiveIsWellFormedXml) {
    const std::string file = path("xml");
    RtEntity *s = buildSession("Trip", file);
    ASSERT_NE(s, nullptr);
    useArchive(ARCHIVE_TEXT);
    ASSERT_EQ(save(s), 0u);
    if (system("command -v xmllint >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xmllint is not installed (package libxml2-utils): the XML check is skipped";
    const std::string command = "xmllint --noout '" + file + "'";
    EXPECT_EQ(system(command.c_str()), 0) << fileBytes(file);
}

// RiEntityCreateSession with the file name F takes F.rob when it exists,
// and F.sma when only that one exists.
TEST_F(SessionsArchive, FileNameFindsRobBeforeSma) {
    struct Case {
        bool rob;
        const char *expected;
    };
    const Case cases[] = {{false, "FromSma"}, {true, "FromRob"}};
    int n = 0;
    for (const Case &c : cases) {
        const std::string base = path(("case" + std::to_string(n++)).c_str());
        RtEntity *sma = buildSession("FromSma", base + ".sma");
        ASSERT_NE(sma, nullptr);
        useArchive(ARCHIVE_BINARY);
        ASSERT_EQ(save(sma), 0u);
        smEntityDestroy(sma, 0x40000001u);
        if (c.rob) {
            RtEntity *rob = buildSession("FromRob", base + ".rob");
            ASSERT_NE(rob, nullptr);
            useStream();
            ASSERT_EQ(save(rob), 0u);
            smEntityDestroy(rob, 0x40000001u);
        }
        RtEntity *back = RiEntityCreateSession("Given", base.c_str());
        ASSERT_NE(back, nullptr) << c.expected;
        EXPECT_EQ(nameOf(back), c.expected);
        EXPECT_EQ(sessionControl(back), 41u) << c.expected;
        smEntityDestroy(back, 0x40000001u);
    }
}

} // namespace

namespace {

// A control value the kernel does not know is passed over, as in object
// streams: the session reads without it.
TEST_F(SessionsArchive, UnknownControlInTextArchiveIsPassedOver) {
    const std::string file = path("unknown");
    RtEntity *s = buildSession("Trip", file);
    ASSERT_NE(s, nullptr);
    useArchive(ARCHIVE_TEXT);
    ASSERT_EQ(save(s), 0u);
    smEntityDestroy(s, 0x40000001u);
    std::string bytes = fileBytes(file);
    const std::string known = "var=\"" + std::to_string(kControl) + "\"";
    const size_t at = bytes.find(known);
    ASSERT_NE(at, std::string::npos) << bytes;
    bytes.replace(at, known.size(), "var=\"1193046\"");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;

    RtEntity *back = RiEntityCreateSession("Other", file.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(nameOf(back), "Trip");
    RtSessionData *r = RiSessionGetData(back);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(RiHashTableExtractRecord(r->controls, kControl), nullptr);
    EXPECT_EQ(RiHashTableExtractRecord(r->controls, 1193046u), nullptr);
    EXPECT_NE(RiSessionDirectoryForType(r, 1, 0), nullptr);
}

} // namespace
