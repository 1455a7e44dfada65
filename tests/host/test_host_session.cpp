// Host sessions: made, found, made current, destroyed, saved beside the
// model and read back from there.
#include <fstream>
#include <string>

#include "DerivedClasses/rcexmvapp.h"
#include "DerivedClasses/rcexmvsession.h"
#include "Exports/rahostint.h"
#include "host_fixture.h"
#include "quarnfw/rcexview.h"

namespace {

// Asks the kernel for the name, so the tests check the real current session and not merely what an
// export reported. No session, a failed read and a null string all give an empty name.
std::string currentSessionName() {
    RtEntity *session = RiSessionGet();
    if (!session) return "";
    RtData value{};
    std::string name;
    if (RiEntityGetVariable(session, 0x8001u, &value) == 0 && value.u.str) {
        // Copied first, because the kernel's string is destroyed on the next line.
        name = value.u.str;
        RiGStringDestroy(value.u.str);
    }
    return name;
}

// Reads the bytes unchanged, without newline conversion. A file that cannot be opened gives an
// empty text, so callers check existence separately where that matters.
std::string fileText(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(HostSessionFile, NameFollowsTheModelsOwnExtension) {
    struct Case {
        const char *model;
        const char *sessionFile;
        const char *baseName;
    };
    // Only a .dm at the very end is replaced, in either case: /data/HULL.DM gives /data/HULL.mva.
    // One inside a folder name or before another ending does not count, so x.dm.old becomes
    // x.dm.old.mva. The base name keeps the model's own extension.
    const Case cases[] = {
        {"C:\\ships\\hull.dm", "C:\\ships\\hull.mva", "hull.dm"},
        {"hull.dm", "hull.mva", "hull.dm"},
        {"/data/a.dmodels/x.dm", "/data/a.dmodels/x.mva", "x.dm"},
        {"C:\\a.dmodels\\x.dm", "C:\\a.dmodels\\x.mva", "x.dm"},
        {"/data/HULL.DM", "/data/HULL.mva", "HULL.DM"},
        {"/data/hull.step", "/data/hull.step.mva", "hull.step"},   // never the model itself
        {"/data/hull", "/data/hull.mva", "hull"},
        {"/data/x.dm.old", "/data/x.dm.old.mva", "x.dm.old"},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RhSessionFilePath(c.model), c.sessionFile) << c.model;
        EXPECT_EQ(RhModelBaseName(c.model), c.baseName) << c.model;
    }
    // Null is treated like an empty path and gives no session file name.
    EXPECT_EQ(RhSessionFilePath(nullptr), "");
}

TEST_F(HostTest, CreateFindsOrMakesAndMakesCurrent) {
    WcString name;
    RaSession a = RaCreateSession("alpha", name, WcString(""));
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(name.GetString(), "alpha");
    EXPECT_NE(RcExMVSession::AsMVSession(static_cast<RcExSession *>(a)), nullptr);
    WcString other;
    // The model file does not exist, which is no obstacle: the session is made under the name
    // asked for.
    RaSession b = RaCreateSession("beta", other, WcString(path("absent.dm").c_str()));
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(other.GetString(), "beta");
    EXPECT_EQ(currentSessionName(), "beta");

    // The existing session is answered and made current; the name stays.
    WcString untouched("kept");
    // Finding an open session leaves the output name alone, so a caller must not expect it to be
    // filled in on every success.
    EXPECT_EQ(RaCreateSession("alpha", untouched, WcString(path("absent.dm").c_str())), a);
    EXPECT_STREQ(untouched.GetString(), "kept");
    EXPECT_EQ(currentSessionName(), "alpha");

    // No name and no file: no session.
    WcString none("none");
    EXPECT_EQ(RaCreateSession(nullptr, none, WcString("")), nullptr);
    EXPECT_STREQ(none.GetString(), "none");
}

TEST_F(HostTest, SetCurrentAndDestroyAnswerUnknownNames) {
    WcString name;
    ASSERT_NE(RaCreateSession("alpha", name, WcString("")), nullptr);
    ASSERT_NE(RaCreateSession("beta", name, WcString("")), nullptr);
    // An unknown or null name is answered with 0 here and changes nothing, whereas
    // RaDestroySession answers 2 for it. The return value therefore does not show whether a
    // session was found.
    EXPECT_EQ(RaSetSessionCurrent("nobody", nullptr), 0u);
    EXPECT_EQ(currentSessionName(), "beta");
    EXPECT_EQ(RaSetSessionCurrent(nullptr, nullptr), 0u);
    EXPECT_EQ(RaSetSessionCurrent("alpha", nullptr), 0u);
    EXPECT_EQ(currentSessionName(), "alpha");

    EXPECT_EQ(RaDestroySession("nobody"), 2u);
    EXPECT_EQ(RaDestroySession(nullptr), 2u);
    EXPECT_EQ(RaDestroySession("beta"), 0u);
    // The first call removed the name, so the second finds nothing to destroy.
    EXPECT_EQ(RaDestroySession("beta"), 2u);
    EXPECT_EQ(RaSetSessionCurrent("beta", nullptr), 0u);
}

TEST_F(HostTest, SaveRenamesToTheModelAndLeavesTheModelAlone) {
    const std::string model = path("hull.dm");
    {
        // The inner block closes the stream, so the text is on disk before the library is given
        // the path.
        std::ofstream out(model);
        out << "model";
    }
    WcString name;
    ASSERT_NE(RaCreateSession("Work", name, WcString(model.c_str())), nullptr);
    // Besides writing the file, saving renames the session to the model's base name, so it can no
    // longer be found as Work.
    RaSaveSession(WcString("Work"), WcString(model.c_str()));
    EXPECT_EQ(currentSessionName(), "hull.dm");
    EXPECT_TRUE(exists(path("hull.mva")));
    EXPECT_EQ(fileText(model), "model");

    // A model without the extension keeps its own file too.
    const std::string bare = path("part.step");
    {
        std::ofstream out(bare);
        out << "step";
    }
    ASSERT_NE(RaCreateSession("Other", name, WcString(bare.c_str())), nullptr);
    RaSaveSession(WcString("Other"), WcString(bare.c_str()));
    // The ending .step is not replaced but extended, to part.step.mva. The session file thus never
    // lands on the model.
    EXPECT_EQ(fileText(bare), "step");
    EXPECT_TRUE(exists(path("part.step.mva")));

    // An unknown session saves nothing.
    RaSaveSession(WcString("nobody"), WcString(path("x.dm").c_str()));
    EXPECT_FALSE(exists(path("x.mva")));
}

TEST_F(HostTest, SavedSessionComesBackUnderTheModelsBaseNameAfterARestart) {
    const std::string model = path("hull.dm");
    WcString name;
    ASSERT_NE(RaCreateSession("Work", name, WcString(model.c_str())), nullptr);
    RaSaveSession(WcString("Work"), WcString(model.c_str()));
    ASSERT_TRUE(exists(path("hull.mva")));
    // In the same run the file names the open session: no second copy.
    WcString same;
    // Work is no longer a session name after the save, so the open session is found through the
    // file and reported as hull.dm.
    RaSession open = RaCreateSession("Work", same, WcString(model.c_str()));
    EXPECT_STREQ(same.GetString(), "hull.dm");
    EXPECT_EQ(open, RaCreateSession("hull.dm", same, WcString("")));

    // The restart drops the open sessions, so what comes back can only have been read from the
    // file.
    ASSERT_EQ(RaTerminateDLL(), 0u);
    ASSERT_EQ(RaInitialiseDLL(), 0u);
    WcString reported;
    RaSession back = RaCreateSession("Work", reported, WcString(model.c_str()));
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(reported.GetString(), "hull.dm");
    EXPECT_EQ(currentSessionName(), "hull.dm");
    // Found by that name from now on.
    WcString again("same");
    // The name now matches an open session, so the file is not needed and the output name stays as
    // it was.
    EXPECT_EQ(RaCreateSession("hull.dm", again, WcString(model.c_str())), back);
    EXPECT_STREQ(again.GetString(), "same");
}

TEST_F(HostTest, UnreadableSessionFileIsKeptWhenTheNewSessionIsSaved) {
    const std::string model = path("hull.dm");
    const std::string sessionFile = path("hull.mva");
    {
        std::ofstream out(sessionFile);
        out << "not a session";
    }
    WcString name;
    ASSERT_NE(RaCreateSession("Work", name, WcString(model.c_str())), nullptr);
    // A file that cannot be read does not supply a name, so the new session gets the one asked
    // for.
    EXPECT_STREQ(name.GetString(), "Work");
    RaSaveSession(WcString("Work"), WcString(model.c_str()));
    // The save moves the old content aside under an added .bak before writing its own file, so
    // nothing of the user's is lost.
    EXPECT_EQ(fileText(sessionFile + ".bak"), "not a session");
    ASSERT_TRUE(exists(sessionFile));
    EXPECT_NE(fileText(sessionFile), "not a session");
}

TEST_F(HostTest, SetCurrentMakesTheWindowsViewCurrent) {
    WcString name;
    RcExSession *session = static_cast<RcExSession *>(RaCreateSession("alpha", name, WcString("")));
    ASSERT_NE(session, nullptr);
    WnWindow windows[2];
    for (WnWindow &w : windows) {
        // STATIC is one of the system's own window classes, so it needs no registration here.
        w = WnCreateWindow(0, "STATIC", "view", WN_WS_POPUP, 0, 0, 32, 24, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(w, nullptr);
        ASSERT_NE(session->CreateSessionView(w), nullptr);
    }
    // Returns to the first window at the end, so the test covers switching back as well as the
    // first selection of each view.
    for (WnWindow w : {windows[0], windows[1], windows[0]}) {
        EXPECT_EQ(RaSetSessionCurrent("alpha", w), 0u);
        ASSERT_NE(session->GetCurrentSessionView(), nullptr);
        EXPECT_EQ(session->GetCurrentSessionView()->GetHWND(), w);
    }
    // A window without a view leaves the current view as it is.
    EXPECT_EQ(RaSetSessionCurrent("alpha", nullptr), 0u);
    EXPECT_EQ(session->GetCurrentSessionView()->GetHWND(), windows[0]);
    while (RcExSessionView *view = session->GetSessionViewHead()) session->DestroySessionView(view, 1);
    // The loop above has destroyed the views, so no view is left on a window that goes away here.
    for (WnWindow w : windows) WnDestroyWindow(w);
}
