// The access check against a truth table written from the permission
// letters ("rwxrwxrwx", owner first), for every permission pattern and flag
// word; the owner short cut; read-only archives.

#include <gtest/gtest.h>

#include <string>

#include "sesman_fixture.h"

namespace {

// The tests build small entity trees on the stack, set the current user and the application's flag
// word directly in smState, and compare RiEntityAccessCheck with an answer worked out separately.
// The big test turns permission bits into a listing and looks for letters in it, so its
// expectation shares no bit arithmetic with the check. The later tests use fixed tables for the
// short cut and for archives, the latter by swapping a global hook that has to be put back. The
// last one checks the owner word that a login produces.
constexpr RtNat32 OWNER_USER = 5, OWNER_GROUP = 3;

// The values index RELATION_NAMES and the two arrays in become(), so the order of all four must
// agree.
enum Relation { OWNER, OWNER_IN_ANOTHER_GROUP, GROUP_MEMBER, STRANGER, ADMINISTRATOR };
const char *const RELATION_NAMES[] = {"owner", "owner in another group", "group member", "stranger", "user 0"};

// The permission bits as a listing shows them: owner, group, others.
std::string letters(RtNat32 bits) {
    // Bit 0 is the owner's r, the reverse of the usual octal order. For example 0x0A, bits 1 and
    // 3, gives "-w-r-----".
    std::string s = "---------";
    const char l[] = "rwx";
    for (int i = 0; i < 9; ++i)
        if (bits & (1u << i)) s[i] = l[i % 3];
    return s;
}

// Whether any of the listing's triplets that apply to the relation holds the letter.
bool has(const std::string &listing, Relation who, char letter) {
    // The triplets add up; the first match does not decide. With "---r--r--" an owner may read
    // through the others' letters. User 0 gets the others' triplet and no more.
    std::string applicable = listing.substr(6, 3); // others'
    if (who == OWNER || who == OWNER_IN_ANOTHER_GROUP) applicable += listing.substr(0, 3);
    if (who == OWNER || who == GROUP_MEMBER) applicable += listing.substr(3, 3);
    return applicable.find(letter) != std::string::npos;
}

struct Node {
    RtEntityBody body{};
    RtEntity entity{};
    // The entity points into its own node and at its parent's, so a node must stay where it was
    // built and a parent must outlive its children. The owner word holds the user in the low 22
    // bits and the group above: 5 and 3 give 0xC00005.
    Node(RtNat32 permissions, bool protectedFlag, Node *parent = nullptr) {
        body.owner = OWNER_USER | (OWNER_GROUP << 22);
        body.flags = permissions | (protectedFlag ? RI_ENTITY_FLAG_P : 0u) | RI_ENTITY_FLAG_S;
        entity.body = &body;
        entity.parent = parent ? &parent->entity : nullptr;
    }
};

class AccessTest : public SessionManagerTest {
protected:
    static void become(Relation who) {
        const RtNat32 user[] = {OWNER_USER, OWNER_USER, 6, 6, 0};
        const RtNat32 group[] = {OWNER_GROUP, 4, OWNER_GROUP, 4, 0};
        smState->users.userId = user[who];
        smState->users.groupId = group[who];
    }
};

// The five ways an entity meets its parent: the pattern under test is the
// entity's (p) or its parent's, the entity protected (0x200) or not.
struct Placement {
    const char *name;
    bool underParent;
    bool entityHasPattern;    // else the entity has no permission bits
    bool entityProtected;
    bool parentHasPattern;    // else the parent grants everything
};
const Placement PLACEMENTS[] = {
    {"root", false, true, false, false},
    {"protected root", false, true, true, false},
    {"bare entity under the pattern", true, false, false, true},
    {"protected entity under an open parent", true, true, true, false},
    {"protected bare entity under the pattern", true, false, true, true},
};

TEST_F(AccessTest, EveryPatternAndFlagWordMatchesTheLetters) {
    // No flag at all, then each of the nine permission bits alone.
    const RtNat32 flagWords[] = {0, 1, 2, 4, 8, 16, 32, 64, 128, 256};
    long checked = 0, wrong = 0;
    auto run = [&](RtNat32 pattern, RtNat32 flagWord) {
        smState->application.accessFlags = flagWord;
        for (const Placement &s : PLACEMENTS) {
            Node parent(s.parentHasPattern ? pattern : 0x1FFu, false);
            Node node(s.entityHasPattern ? pattern : 0u, s.entityProtected, s.underParent ? &parent : nullptr);
            // The flag word grants its permissions on top of the entity's own, so it is merged in
            // before the letters are read.
            const std::string mine = letters((s.entityHasPattern ? pattern : 0u) | flagWord);
            const std::string parents = letters((s.parentHasPattern ? pattern : 0x1FFu) | flagWord);
            for (Relation who : {OWNER, OWNER_IN_ANOTHER_GROUP, GROUP_MEMBER, STRANGER, ADMINISTRATOR}) {
                become(who);
                const bool writable = has(mine, who, 'w');
                // In the order of the right bits 1, 2, 4, 8 and 0x10. The fourth needs w on the
                // parent, if there is one, and also w on the entity itself when that is protected:
                // under an open parent, a protected entity with pattern 0 is refused it. The fifth
                // depends on who asks and not on the letters.
                const bool expected[5] = {
                    has(mine, who, 'r'),
                    writable,
                    has(mine, who, 'x'),
                    (!s.underParent || has(parents, who, 'w')) && (writable || !s.entityProtected),
                    who == OWNER || who == OWNER_IN_ANOTHER_GROUP || who == ADMINISTRATOR,
                };
                RtNat32 all = 0;
                for (int right = 0; right < 5; ++right) {
                    const RtNat32 bit = 1u << right;
                    const RtNat32 got = RiEntityAccessCheck(&node.entity, bit, 0);
                    all |= expected[right] ? bit : 0u;
                    ++checked;
                    // The increment runs on a mismatch alone, so wrong counts them all while the
                    // first ten are printed.
                    if (got != (expected[right] ? bit : 0u) && ++wrong <= 10)
                        ADD_FAILURE() << s.name << ", " << RELATION_NAMES[who] << ", pattern " << letters(pattern)
                                      << ", flag word " << letters(flagWord) << ", right " << bit << ": got "
                                      << got;
                }
                // Asking for the five rights together must give the union of the single answers.
                if (RiEntityAccessCheck(&node.entity, 0x1Fu, 0) != all && ++wrong <= 10)
                    ADD_FAILURE() << s.name << ": all rights at once, pattern " << letters(pattern);
            }
        }
    };
    for (RtNat32 flagWord : flagWords)
        for (RtNat32 pattern = 0; pattern < 512; ++pattern) run(pattern, flagWord);
    // Combined flag words are tried with an empty pattern, where the letters can come from the
    // flag word alone.
    for (RtNat32 flagWord = 0; flagWord < 512; ++flagWord) run(0, flagWord);
    EXPECT_EQ(wrong, 0);
    // Guards against loops that silently run short: 5632 runs of 5 placements, 5 relations and 5
    // rights make 704000 checks.
    EXPECT_GT(checked, 500000);
}

TEST_F(AccessTest, OwnerShortCutAndEmptyRequests) {
    // A protected root without permission bits: by the letters its owner would get 0x10 and
    // nothing else, so 0x1F in the table comes from the short cut.
    Node node(0, true);
    struct Case {
        Relation who;
        RtNat32 granted; // of 0x1F with the short cut
    } cases[] = {{OWNER, 0x1F}, {OWNER_IN_ANOTHER_GROUP, 0x1F}, {ADMINISTRATOR, 0x1F}, {GROUP_MEMBER, 0}, {STRANGER, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(RELATION_NAMES[c.who]);
        become(c.who);
        EXPECT_EQ(RiEntityAccessCheck(&node.entity, 0x1Fu, RI_ACCESS_OWNER_SHORT_CUT), c.granted);
    }
    become(OWNER);
    EXPECT_EQ(RiEntityAccessCheck(nullptr, 0x1Fu, 0), 0u);
    EXPECT_EQ(RiEntityAccessCheck(&node.entity, 0, RI_ACCESS_OWNER_SHORT_CUT), 0u);
    // Only the low five bits are rights.
    EXPECT_EQ(RiEntityAccessCheck(&node.entity, 0xFFFFFFE0u, RI_ACCESS_OWNER_SHORT_CUT), 0u);
    EXPECT_EQ(RiEntityAccessCheck(&node.entity, 0xFFFFFFFFu, RI_ACCESS_OWNER_SHORT_CUT), 0x1Fu);
}

// A stand-in for the archives: the marked entity roots a read-only archive.
RtEntity *readOnlyRoot;
RtNat32 archiveFlags(RtEntity *entity) { return entity == readOnlyRoot ? 0x3u : 0x2u; }

TEST_F(AccessTest, NothingInsideAReadOnlyArchiveIsWritten) {
    // Just the root is marked below, so the leaf's result shows that the check climbs through the
    // parents. The granted 0x15 is 0x1F without 0x0A, the rights 2 and 8; flag word 0x200 gives
    // these back.
    Node root(0x1FF, false), middle(0x1FF, false, &root), leaf(0x1FF, false, &middle), outside(0x1FF, false);
    readOnlyRoot = &root.entity;
    RtNat32 (*saved)(RtEntity *) = smAccessArchiveRootFlags;
    smAccessArchiveRootFlags = archiveFlags;
    become(OWNER);
    struct Case {
        RtEntity *entity;
        RtNat32 flagWord, requested, granted;
    } cases[] = {
        {&leaf.entity, 0, 0x1F, 0x15},       {&root.entity, 0, 0x1F, 0x15},
        {&leaf.entity, 0, 0x0A, 0},          {&outside.entity, 0, 0x1F, 0x1F},
        {&leaf.entity, 0x200, 0x1F, 0x1F},   {&middle.entity, 0x200, 0x0A, 0x0A},
    };
    for (const Case &c : cases) {
        smState->application.accessFlags = c.flagWord;
        EXPECT_EQ(RiEntityAccessCheck(c.entity, c.requested, 0), c.granted);
        // The owner short cut does not open a read-only archive.
        EXPECT_EQ(RiEntityAccessCheck(c.entity, c.requested, RI_ACCESS_OWNER_SHORT_CUT), c.granted);
    }
    // The hook and the flag word outlive this test's nodes, so they are reset before the nodes go
    // out of scope.
    smAccessArchiveRootFlags = saved;
    readOnlyRoot = nullptr;
    smState->application.accessFlags = 0;
}

TEST_F(AccessTest, NewBodiesTakeTheCurrentOwner) {
    ASSERT_EQ(RiSesmanLogin(RiGStringCurrent()->literal(":2")), 0u);
    // User 2 in the low 22 bits and group 2 above them: 2 << 22 is 0x800000.
    EXPECT_EQ(RiSesmanCurrentOwner(), 0x800002u);
}

} // namespace
