// Users and groups: the built-in entries, the current user at start, adding
// users and groups, password changes with hashed passwords, the
// Administrator's password from the configuration file, and login.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "sesman_fixture.h"

namespace {

// The kit's initial Administrator password (its hash is in kit users.cfg).
constexpr const char *KIT_ADMIN_PASSWORD = "Mq4-Lz8#Tvw";

// The session manager started without RI_APPL_USER; restart() runs the
// users' stop and start again (with the environment then in force).
class UsersTest : public SessionManagerTest {
protected:
    void SetUp() override {
        const char *saved = getenv("RI_APPL_USER");
        if (saved) savedEnvironment = saved, hadEnvironment = true;
        unsetenv("RI_APPL_USER");
        SessionManagerTest::SetUp();
    }
    void TearDown() override {
        if (hadEnvironment) setenv("RI_APPL_USER", savedEnvironment.c_str(), 1);
        else unsetenv("RI_APPL_USER");
        SessionManagerTest::TearDown();
    }
    static void restart() {
        ASSERT_EQ(RiApplicationUsersTerminate(&smState->users), 0u);
        ASSERT_EQ(RiApplicationUsersInitialise(&smState->users), 0u);
    }
    static const char *text(const char *t) { return (const char *)RiGStringCurrent()->literal(t); }
    static void expectCurrent(RtNat32 user, RtNat32 group) {
        EXPECT_EQ(smState->users.userId, user);
        EXPECT_EQ(smState->users.groupId, group);
        EXPECT_EQ(RiSesmanCurrentOwner(), (user & 0x3FFFFFu) | (group << 22));
    }
    // Sets the base directory to a new folder holding a users.cfg of these
    // contents (none when null) and restarts the users.
    void restartWithConfig(const char *contents) {
        char pattern[] = "/tmp/users_cfg_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        if (contents) std::ofstream(folder + "/users.cfg") << contents;
        RtData value{};
        value.type = RI_TYPE_STRING;
        value.u.str = (char *)folder.c_str();
        ASSERT_EQ(RiControlSet(0x170007u, &value), 0u);
        restart();
        std::remove((folder + "/users.cfg").c_str());
        rmdir(folder.c_str());
    }
    std::string savedEnvironment;
    bool hadEnvironment = false;
    std::string folder;
};

TEST_F(UsersTest, BuiltInEntriesAndTheGuestAtStart) {
    struct Row {
        bool group;
        RtNat32 id;
        const char *name;
        RtNat32 groupOfUser;
    } rows[] = {
        {true, 0, "System", 0},         {true, 1, "Guests", 0},        {true, 2, "Sunmill Staff", 0},
        {false, 0, "Administrator", 0}, {false, 1, "Guest", 1},        {false, 2, "Manager", 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        if (r.group) {
            RtGroup *g = RiGroupFind(r.id);
            ASSERT_NE(g, nullptr);
            EXPECT_STREQ(g->name, r.name);
            EXPECT_EQ(g->password[0], 0);
        } else {
            RtUser *u = RiUserFind(r.id);
            ASSERT_NE(u, nullptr);
            EXPECT_STREQ(u->name, r.name);
            EXPECT_EQ(u->groupId, r.groupOfUser);
            // Only the Administrator has a password.
            EXPECT_EQ(u->password[0] != 0, r.id == 0);
        }
    }
    EXPECT_EQ(RiUserFind(3), nullptr);
    EXPECT_EQ(RiGroupFind(3), nullptr);
    expectCurrent(1, 1);
    EXPECT_EQ(smState->users.loginGroup, 1u);
}

TEST_F(UsersTest, EnvironmentChoosesAPasswordlessUser) {
    struct Case {
        const char *value; // null: unset
        RtNat32 user;
    } cases[] = {
        {nullptr, 1}, {"2", 2},    {"0x2", 2}, {"02", 2},  {"0", 1},    {"manager", 1},
        {"2abc", 1},  {"", 1},     {"-2", 1},  {"77", 1},  {"0x100000002", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value) setenv("RI_APPL_USER", c.value, 1);
        else unsetenv("RI_APPL_USER");
        restart();
        expectCurrent(c.user, c.user);
    }
}

TEST_F(UsersTest, AddingUsersAndGroups) {
    EXPECT_EQ(RiUserAdd(1, 1, text("again")), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiGroupAdd(2, text("again")), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiUserAdd(10, 1, nullptr), RI_ERR_BAD_ARG);
    // Ids the owner word cannot hold are refused.
    EXPECT_EQ(RiUserAdd(0x400000u, 1, text("wide")), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiUserAdd(11, 0x400u, text("wide")), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiGroupAdd(0x400u, text("wide")), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiUserFind(0x400000u), nullptr);
    EXPECT_EQ(RiGroupFind(0x400u), nullptr);

    // A group above 2 comes with its own user.
    ASSERT_EQ(RiGroupAdd(9, text("Nine")), 0u);
    RtUser *own = RiUserFind(9 * 4096 + 1);
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(own->name, "Nine");
    EXPECT_EQ(own->groupId, 9u);
    EXPECT_EQ(own->password[0], 0);
    ASSERT_EQ(RiGroupAdd(0x3FFu, text("Last")), 0u);
    EXPECT_NE(RiUserFind(0x3FFu * 4096 + 1), nullptr);

    // Records stay where they are while the tables grow past their 32 entries.
    ASSERT_EQ(RiUserAdd(100, 2, text("first")), 0u);
    RtUser *first = RiUserFind(100);
    for (RtNat32 id = 101; id < 180; ++id) ASSERT_EQ(RiUserAdd(id, 2, text("more")), 0u);
    for (RtNat32 id = 10; id < 80; ++id) ASSERT_EQ(RiGroupAdd(id, text("group")), 0u);
    EXPECT_EQ(RiUserFind(100), first);
    EXPECT_STREQ(first->name, "first");
    EXPECT_NE(RiUserFind(179), nullptr);
    EXPECT_NE(RiUserFind(79 * 4096 + 1), nullptr);
}

TEST_F(UsersTest, PasswordChangesKeepSaltedHashes) {
    // The Guest's password never changes; unknown users are refused.
    EXPECT_EQ(RiUserSetPassword(1, nullptr, text("x")), 0u);
    EXPECT_EQ(RiUserFind(1)->password[0], 0);
    EXPECT_EQ(RiUserSetPassword(77, nullptr, text("x")), RI_ERR_BAD_ARG);

    const std::string nineteen(19, 'p'), twenty(20, 'p');
    struct Step {
        const char *old, *fresh;
        RtStatus status;
    } steps[] = {
        {nullptr, "secret", 0},           // no password: null counts as empty
        {"", "other", RI_ERR_ACCESS},     // wrong old password
        {"Secret", "other", RI_ERR_ACCESS},
        {"secret", twenty.c_str(), RI_ERR_BAD_ARG}, // too long: refused, not cut
        {twenty.c_str(), "x", RI_ERR_BAD_ARG},
        {"secret", nineteen.c_str(), 0},
        {nineteen.c_str(), nullptr, 0},   // back to no password
        {"", "secret", 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.old ? s.old : "(null)") + " -> " + (s.fresh ? s.fresh : "(null)"));
        EXPECT_EQ(RiUserSetPassword(2, s.old ? text(s.old) : nullptr, s.fresh ? text(s.fresh) : nullptr), s.status);
    }
    // The field holds a salted hash, never the text: the same password of
    // two users gives two different hashes.
    const std::string stored = RiUserFind(2)->password;
    EXPECT_EQ(stored.rfind("$y$", 0), 0u);
    EXPECT_EQ(stored.find("secret"), std::string::npos);
    ASSERT_EQ(RiUserAdd(50, 2, text("Fifty")), 0u);
    ASSERT_EQ(RiUserSetPassword(50, nullptr, text("secret")), 0u);
    EXPECT_NE(stored, std::string(RiUserFind(50)->password));
}

TEST_F(UsersTest, AdministratorPasswordComesFromTheConfiguration) {
    // The kit holds the hash, never the password itself.
    std::ifstream kit(kitFolder() + "/users.cfg");
    std::stringstream contents;
    contents << kit.rdbuf();
    ASSERT_NE(contents.str().find("administrator-password"), std::string::npos);
    EXPECT_EQ(contents.str().find(KIT_ADMIN_PASSWORD), std::string::npos);
    // At the module's start the kit's file is read.
    EXPECT_EQ(RiUserSetPassword(0, text("wrong"), text("x")), RI_ERR_ACCESS);
    EXPECT_EQ(RiUserSetPassword(0, text(KIT_ADMIN_PASSWORD), text(KIT_ADMIN_PASSWORD)), 0u);

    const std::string kitLine = contents.str().substr(contents.str().find("administrator-password"));
    struct Case {
        const char *name;
        std::string contents; // "-" for no file
        bool matches;
    } cases[] = {
        {"no file", "-", false},
        {"no entry", "# nothing here\n", false},
        {"clear text", std::string("administrator-password = ") + KIT_ADMIN_PASSWORD + "\n", false},
        {"empty value", "administrator-password =\n", false},
        {"kit entry", "# copy\n" + kitLine, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restartWithConfig(c.contents == "-" ? nullptr : c.contents.c_str());
        const RtNat32 expected = c.matches ? 0u : RI_ERR_ACCESS;
        EXPECT_EQ(RiUserSetPassword(0, text(KIT_ADMIN_PASSWORD), text(KIT_ADMIN_PASSWORD)), expected);
        // Without a usable hash not even the empty password matches.
        if (!c.matches) {
            EXPECT_EQ(RiUserSetPassword(0, nullptr, text("mine")), RI_ERR_ACCESS);
        }
        expectCurrent(1, 1);
        // Only the path of the base directory was set once.
        smState->application.baseDirectory = (RiDeallocate(smState->application.baseDirectory), nullptr);
    }
}

struct LoginCase {
    const char *name;
    std::string text;
    RtStatus status;
    RtNat32 user, group, loginGroup;
};

TEST_F(UsersTest, LoginFromAFreshStart) {
    const std::string longPassword = ":2::" + std::string(20, 'p');
    const std::string longText = "x:2:2:" + std::string(1100, 'x');
    const LoginCase cases[] = {
        {"empty", "", RI_ERR_BAD_ARG, 1, 1, 1},
        {"manager without password", "Manager:2:2::", 0, 2, 2, 1},
        {"only the user id", ":2", 0, 2, 2, 1},
        {"unknown user", "x:77", RI_ERR_BAD_ARG, 1, 1, 1},
        {"id not decimal", "x:0x2", RI_ERR_BAD_ARG, 1, 1, 1},
        {"id beyond 32 bits", "x:4294967298", RI_ERR_BAD_ARG, 1, 1, 1},
        {"current user again", ":1", 0, 1, 1, 1},
        {"new group 7", "Seven:0:7", 0, 7 * 4096 + 1, 7, 7},
        {"group 2 switches the login group only", ":0:2", 0, 1, 1, 2},
        {"current group", ":0:1", 0, 1, 1, 1},
        {"no group", ":0:0", 0, 1, 1, 1},
        {"never the Administrator", std::string("Administrator:0::") + KIT_ADMIN_PASSWORD, 0, 1, 1, 1},
        {"group beyond the owner word", "x:0:1024", RI_ERR_BAD_ARG, 1, 1, 1},
        {"password too long", longPassword, RI_ERR_BAD_ARG, 1, 1, 1},
        {"text too long", longText, RI_ERR_BAD_ARG, 1, 1, 1},
        {"unknown encoding still succeeds", ":2:::: klingon", 0, 2, 2, 1},
        {"extra fields ignored", ":2:::::more:fields", 0, 2, 2, 1},
    };
    for (const LoginCase &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        EXPECT_EQ(RiSesmanLogin(text(c.text.c_str())), c.status);
        expectCurrent(c.user, c.group);
        EXPECT_EQ(smState->users.loginGroup, c.loginGroup);
    }
    EXPECT_EQ(RiSesmanLogin(nullptr), RI_ERR_BAD_ARG);
    // Group 7 was added with its user, named by the name field.
    restart();
    ASSERT_EQ(RiSesmanLogin(text("Seven:0:7")), 0u);
    ASSERT_NE(RiGroupFind(7), nullptr);
    EXPECT_STREQ(RiGroupFind(7)->name, "Seven");
    EXPECT_STREQ(RiUserFind(28673)->name, "Seven");
    EXPECT_EQ(RiSesmanCurrentOwner(), 28673u | (7u << 22));
}

TEST_F(UsersTest, LoginChecksPasswordsAndControlGoesThroughIt) {
    ASSERT_EQ(RiUserSetPassword(2, nullptr, text("pw")), 0u);
    EXPECT_EQ(RiSesmanLogin(text(":2::bad")), RI_ERR_ACCESS);
    EXPECT_EQ(RiSesmanLogin(text(":2::")), RI_ERR_ACCESS);
    expectCurrent(1, 1);
    // A group whose own user has a password switches the login group only.
    ASSERT_EQ(RiGroupAdd(5, text("Five")), 0u);
    ASSERT_EQ(RiUserSetPassword(5 * 4096 + 1, nullptr, text("pw")), 0u);
    EXPECT_EQ(RiSesmanLogin(text(":0:5")), 0u);
    expectCurrent(1, 1);
    EXPECT_EQ(smState->users.loginGroup, 5u);
    // The control logs in; reading it back tells nothing.
    RtData value{};
    value.type = RI_TYPE_STRING;
    value.u.str = (char *)text("Manager:2::pw");
    EXPECT_EQ(RiControlSet(0x170005u, &value), 0u);
    expectCurrent(2, 2);
    ASSERT_EQ(RiControlGet(0x170005u, &value), 0u);
    EXPECT_STREQ((const char *)RiGStringConvert(value.u.str, RI_GSTRING_CURRENT, RI_GSTRING_UTF8), "unknown");
}

TEST_F(UsersTest, LoginSwitchesLanguageAndEncoding) {
    ASSERT_EQ(initialise(), 0u);
    ASSERT_EQ(RiSesmanLogin(text("::::english_uk:unicode")), 0u);
    EXPECT_EQ(RiGStringGetEncoding(), RI_GSTRING_WIDE);
    EXPECT_STREQ((const char *)RiGStringConvert(smState->catalogues.language, RI_GSTRING_CURRENT, RI_GSTRING_UTF8),
                 "english_uk");
    // The wide encoding's texts log in the same way.
    ASSERT_EQ(RiSesmanLogin(text(":2:::english_uk:multi-byte")), 0u);
    EXPECT_EQ(RiGStringGetEncoding(), RI_GSTRING_MULTI);
    expectCurrent(2, 2);
    ASSERT_EQ(RiSesmanLogin(text(":::::ascii")), 0u);
    EXPECT_EQ(RiGStringGetEncoding(), RI_GSTRING_SINGLE);
}

} // namespace
