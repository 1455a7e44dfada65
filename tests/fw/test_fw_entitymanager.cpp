// The entity-monitoring mixin on a running session manager: the shaders it
// derives from what it watches, and how exchanges, removals and deletions
// move or end the watch.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "quarn/riitface.h"
#include "quarn/rishaddb.h"
#include "quarnfw/rfentitymgr.h"
#include "sesman/sesman_fixture.h"

namespace entitymanagertest {

constexpr RtNat32 ATTACH = 0x30000u;

RtConstGString label(const char *s) { return (RtConstGString)s; }

// Both tests run on this one set of entities. The test bodies start only if SetUp gets through its
// assertions, so they use the pointers without checking them again.
class EntityManagerTest : public SessionManagerTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // A fatal assertion inside startKit would return only from startKit; the macro turns it
        // into a return from SetUp, so no entity is created on a session that failed to start.
        ASSERT_NO_FATAL_FAILURE(startKit(0));
        material = RiEntityCreateMaterial(label("Oak"), nullptr);
        space = RiEntityCreateTextureSpace(label("Planar"), nullptr);
        fallbackSpace = RiEntityCreateTextureSpace(label("Default"), nullptr);
        colour = RiEntityCreateShader(label("Plain"), RiShaderCreate(RI_SHADER_CLASS_COLOUR, "plain"));
        style = RiEntityCreateRenderStyle(label("Style"), RiInterfaceCreate(RI_INTERFACE_RENDER_STYLE, "simple shaded"));
        folder = RiEntityCreateDirectory(label("Folder"), RI_ENTITY_MASK_ENTITIES);
        other = RiEntityCreateDirectory(label("Other"), RI_ENTITY_MASK_ENTITIES);
        // A null here ends SetUp and skips the test body, but TearDown still runs, with some of
        // the pointers possibly null.
        for (RtEntity *e : {material, space, fallbackSpace, colour, style, folder, other}) ASSERT_NE(e, nullptr);
        RtEntityRef *list = nullptr;
        // The count of 4 is asserted because both tests index members by fixed position.
        ASSERT_EQ(RiEntityGetChildren(material, RI_ENTITY_MASK_ENTITIES, 0, &list), 4);
        for (RtEntityRef *n = list; n; n = n->next) {
            RtData v{};
            ASSERT_EQ(RiEntityGetVariable(n->entity, 0x400003u, &v), 0u);
            members.push_back(n->entity);   // colour, reflectance, transparency, displacement
            // The push comes first, so size() - 1 is the child's index: the first child must have
            // RI_SHADER_CLASS_COLOUR + 0, the fourth RI_SHADER_CLASS_COLOUR + 3. This pins the
            // order that the lookups by index depend on.
            EXPECT_EQ(v.u.n32, RI_SHADER_CLASS_COLOUR + members.size() - 1);
        }
        // This gives back the list itself; the child entities live on under the material, and
        // members goes on pointing at them.
        RiEntityRefDestroy(list);
        scene = RiEntityCreateScene(label("Scene"));
        background = RiEntityCreateBackground(label("Sky"), RiShaderCreate(RI_SHADER_CLASS_BACKGROUND, "clouds"));
        foreground = RiEntityCreateForeground(label("Haze"), RiShaderCreate(RI_SHADER_CLASS_FOREGROUND, "fog"));
        for (RtEntity *e : {scene, background, foreground}) ASSERT_NE(e, nullptr);
        // The scene holds both kinds at once, so the scene rows show which one the class filter
        // selects: the background for 0x5000B and 0x50007, the foreground for 0x50006.
        ASSERT_EQ(RiEntitySetEntity(scene, foreground, nullptr, ATTACH), 0u);
        ASSERT_EQ(RiEntitySetEntity(scene, background, nullptr, ATTACH), 0u);
    }
    void TearDown() override {
        // The null check covers a SetUp that stopped early. The background, the foreground and the
        // member shaders are not in the list, since they sit under the scene and the material,
        // which are. The entities go before the base class tears the session down.
        for (RtEntity *e : {scene, material, space, fallbackSpace, colour, style, folder, other})
            if (e) RiEntityDestroy(e);
        SessionManagerTest::TearDown();
    }
    RtEntity *material = nullptr, *space = nullptr, *fallbackSpace = nullptr, *colour = nullptr, *style = nullptr,
             *folder = nullptr, *other = nullptr, *scene = nullptr, *background = nullptr, *foreground = nullptr;
    // Children of the material, in class order: 0 colour, 1 reflectance, 2 transparency, 3
    // displacement. They are borrowed, so a test must not use them once the material is destroyed.
    std::vector<RtEntity *> members;
};

// What is derived from the watched entity for its kind, the class filter and
// the option flags: the derived shader and class, the per-class slots and the
// interface class; the derived class keeps its last value when nothing is found.
TEST_F(EntityManagerTest, DerivationsByKindFilterAndFlags) {
    // NONE has to stay first, because its value 0 is tested as false below. M_COL to M_DISP have
    // to stay consecutive and in the order of members.
    enum Who { NONE, MATERIAL, SPACE, FALLBACK, COLOUR, STYLE, SCENE, BACK, FORE, M_COL, M_REFL, M_TRANSP, M_DISP };
    auto pick = [&](Who w) -> RtEntity * {
        switch (w) {
        case MATERIAL: return material;
        case SPACE: return space;
        case FALLBACK: return fallbackSpace;
        case COLOUR: return colour;
        case STYLE: return style;
        case SCENE: return scene;
        case BACK: return background;
        case FORE: return foreground;
        // The distance from M_COL is the index: M_TRANSP - M_COL is 2, which gives members[2], the
        // transparency shader.
        case M_COL: case M_REFL: case M_TRANSP: case M_DISP: return members[w - M_COL];
        default: return nullptr;
        }
    };
    // The fields from watch to fallback set up the manager, and those from watched on are what it
    // must hold after SetEntity. A derivedClass of 0x77 is the seeded value, so such a row says
    // that no class was derived.
    struct Case {
        const char *what;
        Who watch;
        RtShaderClass filter;
        int filtered, perClass, containersOnly;
        bool fallback;
        Who watched, shader, slotSpace, slotColour, slotRefl, slotTransp, slotDisp;
        RtNat32 derivedClass, interfaceClass;
    } cases[] = {
        {"material, no derive flags", MATERIAL, 0x5000B, 0, 0, 0, false,
         MATERIAL, NONE, NONE, NONE, NONE, NONE, NONE, 0x77, 0},
        {"material, all classes: its colour member", MATERIAL, 0x5000B, 1, 0, 0, false,
         MATERIAL, M_COL, NONE, NONE, NONE, NONE, NONE, 0x50001, 0},
        {"material, reflectance", MATERIAL, 0x50002, 1, 0, 0, false,
         MATERIAL, M_REFL, NONE, NONE, NONE, NONE, NONE, 0x50002, 0},
        {"material, displacement", MATERIAL, 0x50004, 1, 0, 0, false,
         MATERIAL, M_DISP, NONE, NONE, NONE, NONE, NONE, 0x50004, 0},
        {"material without texture space: the default", MATERIAL, 0x50005, 1, 0, 0, true,
         MATERIAL, FALLBACK, NONE, NONE, NONE, NONE, NONE, 0x50005, 0},
        {"material without texture space, no default", MATERIAL, 0x50005, 1, 0, 0, false,
         MATERIAL, NONE, NONE, NONE, NONE, NONE, NONE, 0x77, 0},
        {"material, one member per class", MATERIAL, 0x5000B, 0, 1, 0, true,
         MATERIAL, NONE, FALLBACK, M_COL, M_REFL, M_TRANSP, M_DISP, 0x50001, 0},
        {"material, both flags", MATERIAL, 0x50003, 1, 1, 0, false,
         MATERIAL, M_TRANSP, NONE, M_COL, M_REFL, M_TRANSP, M_DISP, 0x50001, 0},
        {"texture space", SPACE, 0x5000B, 0, 0, 0, false,
         SPACE, SPACE, NONE, NONE, NONE, NONE, NONE, 0x50005, 0},
        {"texture space per class", SPACE, 0x5000B, 0, 1, 0, false,
         SPACE, NONE, SPACE, NONE, NONE, NONE, NONE, 0x50005, 0},
        {"colour shader", COLOUR, 0x5000B, 0, 0, 0, false,
         COLOUR, COLOUR, NONE, NONE, NONE, NONE, NONE, 0x50001, 0},
        {"colour shader per class", COLOUR, 0x5000B, 0, 1, 0, false,
         COLOUR, NONE, NONE, COLOUR, NONE, NONE, NONE, 0x50001, 0},
        {"render style: its interface class", STYLE, 0x5000B, 0, 0, 0, false,
         STYLE, STYLE, NONE, NONE, NONE, NONE, NONE, 0x8C0001, 0x8C0001},
        {"render style per class fills no slot", STYLE, 0x5000B, 0, 1, 0, false,
         STYLE, NONE, NONE, NONE, NONE, NONE, NONE, 0x8C0001, 0},
        {"scene, all classes: its background", SCENE, 0x5000B, 0, 0, 0, false,
         SCENE, BACK, NONE, NONE, NONE, NONE, NONE, 0x50007, 0},
        {"scene, background", SCENE, 0x50007, 0, 1, 0, false,
         SCENE, BACK, NONE, NONE, NONE, NONE, NONE, 0x50007, 0},
        {"scene, foreground", SCENE, 0x50006, 1, 0, 0, false,
         SCENE, FORE, NONE, NONE, NONE, NONE, NONE, 0x50006, 0},
        {"scene, another class", SCENE, 0x50001, 0, 0, 0, false,
         SCENE, NONE, NONE, NONE, NONE, NONE, NONE, 0x77, 0},
        {"containers only: a leaf is not watched", STYLE, 0x5000B, 0, 0, 1, false,
         NONE, NONE, NONE, NONE, NONE, NONE, NONE, 0x77, 0},
        {"containers only: a material is", MATERIAL, 0x5000B, 1, 0, 1, false,
         MATERIAL, M_COL, NONE, NONE, NONE, NONE, NONE, 0x50001, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RcEntityManager m;
        m.m_classFilter = c.filter;
        m.m_deriveFiltered = c.filtered;
        m.m_perClass = c.perClass;
        m.m_containersOnly = c.containersOnly;
        // The default texture space stands in only where the material has none of its own: with
        // filter 0x50005 it becomes the derived shader, and with the per-class flag it fills the
        // texture space slot.
        m.m_pDefaultTextureSpace = c.fallback ? fallbackSpace : nullptr;
        // Left over from an earlier watch: all of it goes, the derived class stays.
        m.m_pShader = m.m_pColour = m.m_pTextureSpace = other;
        // No row expects 5, nor the directory put into the pointers above, so a field that
        // SetEntity failed to reset would show up in the comparisons.
        m.m_interfaceClass = 5;
        m.m_derivedClass = 0x77;
        // The second pass starts from the results of the first instead of the seeded values, so a
        // SetEntity that returned early or added to old results for an unchanged entity would have
        // to leave the very same state.
        for (int pass = 0; pass < 2; pass++) {   // the same entity again derives afresh
            m.SetEntity(pick(c.watch));
            EXPECT_EQ(m.m_pEntity, pick(c.watched));
            // A refused entity leaves the type at 0 as well: the render style under the
            // containers-only flag is not watched, so no type may remain.
            EXPECT_EQ(m.m_entityType, c.watched ? RiEntityGetType(pick(c.watched), nullptr) : 0u);
            EXPECT_EQ(m.m_pShader, pick(c.shader));
            EXPECT_EQ(m.m_pTextureSpace, pick(c.slotSpace));
            EXPECT_EQ(m.m_pColour, pick(c.slotColour));
            EXPECT_EQ(m.m_pReflectance, pick(c.slotRefl));
            EXPECT_EQ(m.m_pTransparency, pick(c.slotTransp));
            EXPECT_EQ(m.m_pDisplacement, pick(c.slotDisp));
            // The derived class need not be the class of m_pShader. In the row with both flags,
            // filter 0x50003 makes the transparency shader the derived one, while the per-class
            // pass leaves 0x50001, as it does in the row with that flag alone.
            EXPECT_EQ(m.m_derivedClass, c.derivedClass);
            // The render style sets this to 0x8C0001 when it becomes the derived shader; with the
            // per-class flag the derived class is still 0x8C0001, but the interface class is reset
            // to 0.
            EXPECT_EQ(m.m_interfaceClass, c.interfaceClass);
        }
    }
}

// The exchange, removal and deletion rules from one starting state each: the
// answer of OnExchange, whether IsWatched held for the same event, and where
// the watch, the derived shader, the pending pair and the exchange code end.
TEST_F(EntityManagerTest, ExchangeRemovalAndDeletionRules) {
    // The two materials sit under different parents, so a re-insertion under the remembered folder
    // can be told from an entity that turns up under another directory.
    RtEntity *inFolder = RiEntityCreateMaterial(label("Moved"), nullptr);
    RtEntity *elsewhere = RiEntityCreateMaterial(label("Elsewhere"), nullptr);
    ASSERT_EQ(RiEntitySetEntity(folder, inFolder, nullptr, ATTACH), 0u);
    ASSERT_EQ(RiEntitySetEntity(other, elsewhere, nullptr, ATTACH), 0u);
    // The alias refers to the watched colour shader. When it replaces that shader, the watch must
    // end on the alias itself and not be resolved back to the shader.
    RtEntity *alias = RiEntityCreateReference(label("Alias"), colour);
    ASSERT_NE(alias, nullptr);

    enum Who { NONE, COLOUR, MATERIAL, MEMBER, IN_FOLDER, ELSEWHERE, ALIAS, FOLDER, SPACE };
    auto pick = [&](Who w) -> RtEntity * {
        switch (w) {
        case COLOUR: return colour;
        case MATERIAL: return material;
        case MEMBER: return members[0];
        case IN_FOLDER: return inFolder;
        case ELSEWHERE: return elsewhere;
        case ALIAS: return alias;
        case FOLDER: return folder;
        case SPACE: return space;
        default: return nullptr;
        }
    };
    // REMOVED and AFTER_CLEARING_EXCHANGE both leave nothing watched, but they remember different
    // things: the first a parent and child pair, the second the code of the exchange that cleared
    // the watch.
    enum Start { WATCHING, REMOVED, MONITORING, AFTER_CLEARING_EXCHANGE };
    struct Case {
        const char *what;
        Who watch;       // watched with the derive-filtered flag
        Start start;     // REMOVED: removed from the folder, then the watch set to none
        Who oldEntity, newEntity;
        unsigned code;
        // The two may differ: for a new entity elsewhere after a removal, IsWatched answers 1
        // while OnExchange answers 0 and keeps the pending pair.
        int answer, concerned;
        // A re-insertion that is taken up clears both pending fields. When the removed entity is
        // exchanged instead, the child is dropped but the parent stays, and the exchange code is
        // recorded although the answer is 0.
        Who watched, pendingParent, pendingChild;
        unsigned exchangeCode;
    } cases[] = {
        {"the watched entity exchanged", COLOUR, WATCHING, COLOUR, SPACE, 0x8805, 1, 1,
         SPACE, NONE, NONE, 0x8805},
        {"a derived shader exchanged", MATERIAL, WATCHING, MEMBER, COLOUR, 0x8805, 1, 1,
         COLOUR, NONE, NONE, 0x8805},
        {"for an entity that refers to it: one step", COLOUR, WATCHING, COLOUR, ALIAS, 0x8805, 1, 1,
         ALIAS, NONE, NONE, 0x8805},
        {"an unrelated exchange", COLOUR, WATCHING, SPACE, MATERIAL, 0x8805, 0, 0,
         COLOUR, NONE, NONE, 0},
        {"the monitored variable", COLOUR, MONITORING, SPACE, MATERIAL, 0x8403, 1, 1,
         MATERIAL, NONE, NONE, 0x8403},
        {"a new entity under the last exchange's code", COLOUR, AFTER_CLEARING_EXCHANGE, NONE, MATERIAL, 0x8805, 1, 1,
         MATERIAL, NONE, NONE, 0},
        {"the same under another code", COLOUR, AFTER_CLEARING_EXCHANGE, NONE, MATERIAL, 0x8806, 0, 0,
         NONE, NONE, NONE, 0x8805},
        {"re-inserted under the remembered parent", IN_FOLDER, REMOVED, NONE, IN_FOLDER, 0x8403, 1, 1,
         IN_FOLDER, NONE, NONE, 0},
        {"a new entity elsewhere", IN_FOLDER, REMOVED, NONE, ELSEWHERE, 0x8403, 0, 1,
         NONE, FOLDER, IN_FOLDER, 0},
        {"the removed entity exchanged", IN_FOLDER, REMOVED, IN_FOLDER, SPACE, 0x8403, 0, 0,
         NONE, FOLDER, NONE, 0x8403},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RcEntityManager m;
        // With this flag the watched material also has a derived shader, its colour member, which
        // the second row exchanges. The class filter stays at its default.
        m.m_deriveFiltered = 1;
        m.SetEntity(pick(c.watch));
        if (c.start == REMOVED) {
            // A removal that concerns some other child must answer 0. The next call names the
            // watched entity and its real parent, and that pair is remembered.
            EXPECT_EQ(m.NoteRemoval(other, material), 0);
            EXPECT_EQ(m.NoteRemoval(folder, pick(c.watch)), 1);
            // Ending the watch must not drop the pending pair, or the re-insertion row would have
            // nothing to match against.
            m.SetEntity(nullptr);
        } else if (c.start == MONITORING) {
            m.m_monitoredVariable = 0x8403;
        } else if (c.start == AFTER_CLEARING_EXCHANGE) {
            // An exchange for null ends the watch but leaves 0x8805 in m_exchangeCode. A new
            // entity arriving under 0x8805 is then taken and the code returns to 0; under 0x8806
            // nothing is taken and 0x8805 stays.
            EXPECT_EQ(m.OnExchange(pick(c.watch), nullptr, 0x8805), 1);
        }
        // IsWatched has to be asked first, because OnExchange may move the watch and clear the
        // pending pair that the answer depends on.
        EXPECT_EQ(m.IsWatched(pick(c.oldEntity), pick(c.newEntity), c.code), c.concerned);
        EXPECT_EQ(m.OnExchange(pick(c.oldEntity), pick(c.newEntity), c.code), c.answer);
        EXPECT_EQ(m.m_pEntity, pick(c.watched));
        EXPECT_EQ(m.m_pPendingParent, pick(c.pendingParent));
        EXPECT_EQ(m.m_pPendingChild, pick(c.pendingChild));
        EXPECT_EQ(m.m_exchangeCode, c.exchangeCode);
    }

    // Identity through a reference, and the change-code bands; with nothing
    // watched, a removal without a child remembers nothing (else any later
    // entity put under that parent would be taken up).
    RcEntityManager m;
    EXPECT_EQ(m.NoteRemoval(folder, nullptr), 0);
    EXPECT_EQ(m.OnExchange(nullptr, inFolder, 0x8403), 0);
    EXPECT_EQ(m.m_pEntity, nullptr);
    m.SetEntity(alias);
    EXPECT_EQ(m.IsEntity(alias), 1);
    // IsEntity looks through the reference: the alias is what is watched, yet the colour shader it
    // refers to counts as the same entity.
    EXPECT_EQ(m.IsEntity(colour), 1);
    EXPECT_EQ(m.IsEntity(material), 0);
    // The codes lie at the edges of the bands, 0x8400 to 0x87FF for class changes and 0x8800 to
    // 0x8BFF for user changes, with one neighbour on either side. 0xC087FF counts as 0x87FF, so
    // the bits above the low sixteen do not matter. The first entry spells out std::tuple to fix
    // the type of the braced ones.
    for (auto [code, cls, user] : {std::tuple{0x83FFu, 0, 0}, {0x8400u, 1, 0}, {0xC087FFu, 1, 0}, {0x8800u, 0, 1},
                                   {0x8BFFu, 0, 1}, {0x8C00u, 0, 0}}) {
        EXPECT_EQ(RcEntityManager::IsClassChangeCode(code), cls) << std::hex << code;
        EXPECT_EQ(RcEntityManager::IsUserChangeCode(code), user) << std::hex << code;
    }

    // Deleting a derived shader clears every derived one and keeps the
    // watch; deleting the watched entity ends it; anything else changes nothing.
    m.m_perClass = 1;
    m.m_deriveFiltered = 1;
    // The flags are set before this call because the derivation happens inside SetEntity.
    // Afterwards m_pShader and the four member slots are filled, which gives the deletion below
    // something to clear.
    m.SetEntity(material);
    EXPECT_EQ(m.ForgetEntity(space), 0);
    EXPECT_EQ(m.m_pShader, members[0]);
    // members[2] is the transparency shader, held in its own slot and not in m_pShader, so this
    // shows that losing one derived shader clears the others too.
    EXPECT_EQ(m.ForgetEntity(members[2]), 1);
    EXPECT_EQ(m.m_pEntity, material);
    for (RtEntity *e : {m.m_pShader, m.m_pColour, m.m_pReflectance, m.m_pTransparency, m.m_pDisplacement,
                        m.m_pTextureSpace})
        EXPECT_EQ(e, nullptr);
    EXPECT_EQ(m.ForgetEntity(material), 1);
    EXPECT_EQ(m.m_pEntity, nullptr);
    EXPECT_EQ(m.m_entityType, 0u);

    // These three were made by this test and are unknown to TearDown, so they are destroyed here,
    // while the shader and the directories they are tied to still exist.
    RiEntityDestroy(alias);
    RiEntityDestroy(inFolder);
    RiEntityDestroy(elsewhere);
}

} // namespace entitymanagertest
