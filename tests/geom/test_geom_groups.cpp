// Groups, instances and primitive reference rings; attributes applied
// through groups; scene and primitive bounds; expansion, retention,
// contraction and ancestry, including random sequences checked for leaks and
// dangling references by the sanitizers.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "geom_fixture.h"
#include "quarn/risysref.h"

namespace {

// Drives the primitive reference, group, instance, bounds and expansion calls of the geometry
// interface on small hand-built scenes. Most scenes start from primitives with a known box,
// gathered into rings that become groups or instances, and the tests then compare what comes back
// by pointer, flag word, status or property. Ownership is the common thread: a ring's nodes, the
// primitives it names and the products of an expansion have separate owners. Cleanup order is
// therefore part of what is tested, with products released before their sources and rings freed
// with or without their members. The random test near the end combines these rules over many
// scenes.
class GeomGroupsTest : public GeomTest {};

using Ref = RtGeomReference;

// Makes a polygon primitive with a unit extent in y and z, so only the x range matters to a test.
// The six numbers are minimum and maximum pairs for each axis: boxed(2, 3) stores 2, 3, 0, 1, 0,
// 1. The caller destroys the result.
RtPrim *boxed(double x0, double x1) {
    RtPrim *p = RiPrimitiveCreate(nullptr, RI_PRIM_POLYGON);
    const double b[6] = {x0, x1, 0, 1, 0, 1};
    EXPECT_EQ(RiPrimitiveSetBounds(p, b), 0u);
    return p;
}

// Reads how many primitives a group or instance names. The property call fills d with a pointer to
// the value, not the value itself, so the count is copied out from behind that pointer.
RtNat32 nprefs(RtPrim *p) {
    RtData d{};
    EXPECT_EQ(RiPrimitiveGetProperty(p, RI_PROP_NPREFS, &d), 0u);
    RtNat32 n = 0;
    std::memcpy(&n, d.u.ptr, sizeof n);
    return n;
}

// The last argument of copy and destroy decides what happens to the members: 0 shares or spares
// the primitives and handles only nodes, 1 duplicates or destroys the primitives as well.
TEST_F(GeomGroupsTest, ReferenceRingKeepsOrderAndCopies) {
    RtPrim *a = RiPrimitiveCreate(nullptr, 1), *b = RiPrimitiveCreate(nullptr, 1), *c = RiPrimitiveCreate(nullptr, 1);
    Ref *list = refs({a, b, c});
    EXPECT_EQ(entries(list), (std::vector<RtPrim *>{a, b, c}));
    Ref *node = nullptr;
    list = RiPrimitiveReferenceRemove(list, &node);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->entity, a);
    // A removed node is closed into a ring of one, so destroying it cannot run on into b and c,
    // which are still listed.
    EXPECT_EQ(node->next, node);
    RiPrimitiveReferenceDestroy(node, 0);
    Ref *same = RiPrimitiveReferenceCopy(list, 0);
    EXPECT_EQ(entries(same), (std::vector<RtPrim *>{b, c}));
    Ref *copies = RiPrimitiveReferenceCopy(list, 1);
    auto cs = entries(copies);
    ASSERT_EQ(cs.size(), 2u);
    // The deep copy must hold new primitives of the same type, so the pointer differs while the
    // masked type is still 1.
    EXPECT_NE(cs[0], b);
    EXPECT_EQ(RiPrimitiveGetFlags(cs[0]) & RI_PRIM_TYPE_MASK, 1u);
    EXPECT_EQ(RiPrimitiveReferenceDestroy(copies, 1), 0u);
    EXPECT_EQ(RiPrimitiveReferenceDestroy(same, 0), 0u);
    // node still holds the address of the node freed above, so finding it null afterwards proves
    // that removal from an empty list writes the out argument.
    EXPECT_EQ(RiPrimitiveReferenceRemove(nullptr, &node), nullptr);
    EXPECT_EQ(node, nullptr);
    // This takes b and c with the nodes. a left the ring at the removal and so has to be destroyed
    // by itself.
    EXPECT_EQ(RiPrimitiveReferenceDestroy(list, 1), 0u);
    RiPrimitiveDestroy(a);
}

// Primitive reference lists are generic reference lists: a list made by
// either service can be released by any operation of the other.
TEST_F(GeomGroupsTest, ReferenceListsOfEitherServiceAreReleasedByEveryListOperation) {
    using Gen = RtGenericReference;
    // One way of building a ring that names the same three primitives in the given order. The ring
    // passes to the caller; the primitives stay with the test.
    struct Maker {
        const char *name;
        Ref *(*make)(RtPrim *const *three);
    };
    const Maker makers[] = {
        {"generic create and append",
         [](RtPrim *const *p) {
             Gen *l = nullptr;
             // Append returns the head to use from then on. Starting from null, the first pass
             // makes a ring of one and the next two add at its end, giving p[0], p[1], p[2].
             for (int i = 0; i < 3; ++i) l = RiGenericReferenceAppend(l, RiGenericReferenceCreate(p[i]));
             return reinterpret_cast<Ref *>(l);
         }},
        {"generic list from an array",
         [](RtPrim *const *p) { return reinterpret_cast<Ref *>(RiGenericListCreate(3, (void *const *)p)); }},
        {"primitive append", [](RtPrim *const *p) { return refs({p[0], p[1], p[2]}); }},
        {"primitive create and reference append",
         [](RtPrim *const *p) {
             Ref *l = nullptr;
             for (int i = 0; i < 3; ++i) l = RiVertexReferenceAppend(l, RiPrimitiveReferenceCreate(p[i]));
             return l;
         }},
        {"generic copy of a primitive list",
         [](RtPrim *const *p) {
             Ref *l = refs({p[0], p[1], p[2]});
             Gen *copy = RiGenericReferenceCopy(reinterpret_cast<Gen *>(l), nullptr);
             // The source ring is freed before the copy is returned, so a copy that shared nodes
             // with it would be caught when the list is read or released.
             RiGenericReferenceDestroy(reinterpret_cast<Gen *>(l), nullptr);
             return reinterpret_cast<Ref *>(copy);
         }},
        {"primitive copy of a generic list",
         [](RtPrim *const *p) {
             Gen *l = RiGenericListCreate(3, (void *const *)p);
             Ref *copy = RiPrimitiveReferenceCopy(reinterpret_cast<Ref *>(l), 0);
             // The 0 spares the primitives, which the returned copy still names.
             RiPrimitiveReferenceDestroy(reinterpret_cast<Ref *>(l), 0);
             return copy;
         }},
    };
    // One way of giving up a ring completely. It must leave the primitives alone, because the same
    // three are listed again by the next pairing.
    struct Releaser {
        const char *name;
        void (*release)(Ref *list);
    };
    const Releaser releasers[] = {
        {"generic destroy", [](Ref *l) { EXPECT_EQ(RiGenericReferenceDestroy(reinterpret_cast<Gen *>(l), nullptr), 0u); }},
        {"primitive destroy", [](Ref *l) { EXPECT_EQ(RiPrimitiveReferenceDestroy(l, 0), 0u); }},
        {"contract", [](Ref *l) { EXPECT_EQ(RiPrimitiveReferenceContract(l), 0u); }},
        {"vertex reference destroy", [](Ref *l) { EXPECT_EQ(RiVertexReferenceDestroy(nullptr, l, 0), 0u); }},
        {"primitive remove without an out node",
         [](Ref *l) {
             while (l) l = RiPrimitiveReferenceRemove(l, nullptr);
         }},
        {"vertex remove without an out node",
         [](Ref *l) {
             while (l) l = RiVertexReferenceRemove(l, nullptr);
         }},
        {"generic remove and destroy",
         [](Ref *l) {
             // Removal hands back the rest of the ring and null after the last node, which ends
             // the loop: three nodes take three passes. Each detached node is then freed by
             // itself.
             while (l) {
                 Gen *node = nullptr;
                 l = reinterpret_cast<Ref *>(RiGenericReferenceRemove(reinterpret_cast<Gen *>(l), &node));
                 RiGenericReferenceDestroy(node, nullptr);
             }
         }},
    };
    // The same three primitives serve all 42 pairings of six makers and seven releasers, so a
    // releaser that destroyed a member would break the pairings after it.
    RtPrim *prims[3] = {boxed(0, 1), boxed(2, 3), boxed(4, 5)};
    for (const Maker &m : makers)
        for (const Releaser &r : releasers) {
            // Adds the maker and releaser names to a failure message, since all pairings run
            // through the same checks.
            SCOPED_TRACE(std::string(m.name) + " / " + r.name);
            Ref *list = m.make(prims);
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(entries(list), (std::vector<RtPrim *>{prims[0], prims[1], prims[2]}));
            r.release(list);
        }
    // The members outlive every list that named them.
    for (RtPrim *p : prims) EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
}

// A group and an instance built from one caller's ring each name its primitives without taking
// over the ring or the primitives, so both can be destroyed first and the ring still be used.
TEST_F(GeomGroupsTest, GroupSharesMembersAndDestroyingItKeepsThem) {
    RtPrim *a = boxed(0, 1), *b = boxed(2, 3), *c = boxed(4, 5);
    Ref *list = refs({a, b, c});
    RtPrim *g = RiPrimitiveCreateGroup(list);
    RtPrim *i = RiPrimitiveCreateInstance(list);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(RiPrimitiveGetFlags(g) & RI_PRIM_TYPE_MASK, RI_PRIM_GROUP);
    EXPECT_EQ(RiPrimitiveGetFlags(i) & RI_PRIM_TYPE_MASK, RI_PRIM_INSTANCE);
    // Contents are compared between the two kinds: a group and an instance made from the same list
    // must report the same value.
    EXPECT_EQ(RiPrimitiveGetContents(g), RiPrimitiveGetContents(i));
    EXPECT_EQ(nprefs(g), 3u);
    RtData d{};
    RiPrimitiveGetProperty(g, RI_PROP_PREFS, &d);
    Ref *prefs = nullptr;
    // The property points at the stored list pointer, so one more read is needed to reach the ring
    // itself. That ring belongs to g and is not destroyed here.
    std::memcpy(&prefs, d.u.ptr, sizeof prefs);
    EXPECT_NE(prefs, list); // a ring of its own, naming the same primitives
    EXPECT_EQ(entries(prefs), (std::vector<RtPrim *>{a, b, c}));
    EXPECT_EQ(RiPrimitiveDestroy(g), 0u);
    EXPECT_EQ(RiPrimitiveDestroy(i), 0u);
    RtPrim *empty = RiPrimitiveCreateGroup(nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(nprefs(empty), 0u);
    RiPrimitiveDestroy(empty);
    // The members are alive: destroying them through the list works once.
    EXPECT_EQ(RiPrimitiveReferenceDestroy(list, 1), 0u);
}

TEST_F(GeomGroupsTest, DestroyingAListSparesProtectedPrimitives) {
    RtPrim *a = RiPrimitiveCreate(nullptr, 1), *kept = RiPrimitiveCreate(nullptr, 1);
    RiPrimitiveSetFlags(kept, RiPrimitiveGetFlags(kept) | RI_PRIM_NO_DESTROY);
    // The unprotected a is destroyed while kept survives, and the refusal shows in both the status
    // and the diagnostic. No variable holds the ring, so a must not be touched again after this
    // call.
    EXPECT_EQ(RiPrimitiveReferenceDestroy(refs({a, kept}), 1), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sawDiagnostic(483));
    EXPECT_EQ(RiPrimitiveGetFlags(kept) & RI_PRIM_TYPE_MASK, 1u);
    // The protection has to be lifted first, or the destroy that follows would be refused as well.
    RiPrimitiveSetFlags(kept, RiPrimitiveGetFlags(kept) & ~RI_PRIM_NO_DESTROY);
    EXPECT_EQ(RiPrimitiveDestroy(kept), 0u);
}

TEST_F(GeomGroupsTest, AttributesActOnMembersThroughNestedGroups) {
    // Pairs a setter with the value that turns its flag bit on. The shadow bits are negative, so
    // casting 0 sets RI_PRIM_NO_CAST, while sidedness and backdrop set their bits with 1. In every
    // row the opposite value, !value, must clear the bit again.
    struct Case {
        const char *name;
        RtStatus (*set)(RtPrim *, RtInt32);
        RtInt32 value;
        RtNat32 bit;
        bool bitSet;
    } cases[] = {
        {"two-sided", RiPrimitiveSetSidedness, 1, RI_PRIM_TWO_SIDED, true},
        {"casts none", RiPrimitiveSetShadowCast, 0, RI_PRIM_NO_CAST, true},
        {"receives none", RiPrimitiveSetShadowReceive, 0, RI_PRIM_NO_RECEIVE, true},
        {"backdrop", RiPrimitiveSetBackDrop, 1, RI_PRIM_BACKDROP, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RtPrim *poly = RiPrimitiveCreate(nullptr, 1), *leaf = RiPrimitiveCreate(nullptr, 3);
        Ref *innerList = refs({leaf});
        RtPrim *inner = RiPrimitiveCreateGroup(innerList);
        Ref *outerList = refs({poly, inner});
        RtPrim *outer = RiPrimitiveCreateGroup(outerList);
        // The groups' words are saved so that the test can show a group only passes an attribute
        // down: poly and leaf change, while inner and outer keep exactly the same flags.
        const RtNat32 innerWord = RiPrimitiveGetFlags(inner), outerWord = RiPrimitiveGetFlags(outer);
        EXPECT_EQ(c.set(outer, c.value), 0u);
        EXPECT_EQ((RiPrimitiveGetFlags(poly) & c.bit) != 0, c.bitSet);
        EXPECT_EQ((RiPrimitiveGetFlags(leaf) & c.bit) != 0, c.bitSet);
        EXPECT_EQ(RiPrimitiveGetFlags(inner), innerWord);
        EXPECT_EQ(RiPrimitiveGetFlags(outer), outerWord);
        // Undoes the attribute on the leaf directly. For the shadow rows this sends !0, which is 1
        // and clears the negative bit.
        EXPECT_EQ(c.set(leaf, !c.value), 0u);
        EXPECT_EQ(RiPrimitiveGetFlags(leaf) & c.bit, 0u);
        EXPECT_EQ(c.set(nullptr, 1), 0x40000000u);
        RiPrimitiveDestroy(outer);
        RiPrimitiveReferenceDestroy(outerList, 1); // poly and inner
        // Destroying inner above did not reach leaf, because a group does not own its members.
        // leaf goes here, with the ring that inner was built from.
        RiPrimitiveReferenceDestroy(innerList, 1);
    }
    RtPrim *p = RiPrimitiveCreate(nullptr, 1);
    // A new primitive casts and receives shadows by default, as the flags that forbid it start
    // clear.
    EXPECT_EQ(RiPrimitiveGetShadowCast(p), 1);
    EXPECT_EQ(RiPrimitiveGetShadowReceive(p), 1u);
    RiPrimitiveSetShadowCast(p, 0);
    EXPECT_EQ(RiPrimitiveGetShadowCast(p), 0);
    EXPECT_NE(RiPrimitiveGetFlags(p) & RI_PRIM_NO_CAST, 0u);
    RiPrimitiveSetSidedness(p, 1);
    RiPrimitiveSetBackDrop(p, 1);
    EXPECT_EQ(RiPrimitiveGetSidedness(p), 1);
    EXPECT_EQ(RiPrimitiveGetBackDrop(p), 1);
    EXPECT_EQ(RiPrimitiveGetSidedness(nullptr), 0);
    EXPECT_EQ(RiPrimitiveGetShadowCast(nullptr), 0);
    // With no primitive, this getter answers with an error status, unlike the other three, which
    // answer 0. A caller testing only for non-zero would take it for a yes.
    EXPECT_EQ(RiPrimitiveGetShadowReceive(nullptr), 0x40000000u);
    EXPECT_EQ(RiPrimitiveGetBackDrop(nullptr), 0);
    RtPrim *none = RiPrimitiveCreateGroup(nullptr);
    // A group without members accepts the attribute and reports success, having nothing to pass it
    // to.
    EXPECT_EQ(RiPrimitiveSetSidedness(none, 1), 0u);
    RiPrimitiveDestroy(none);
    RiPrimitiveDestroy(p);
}

TEST_F(GeomGroupsTest, BoundsOfPrimitivesGroupsAndScene) {
    double b[6];
    // Both bounds calls refuse a null primitive with status 16, not with the 0x40000000 that the
    // attribute setters return.
    EXPECT_EQ(RiPrimitiveGetBounds(nullptr, b), 16u);
    EXPECT_EQ(RiPrimitiveSetBounds(nullptr, b), 16u);
    // The two boxes overlap so that each end of the union comes from a different member: the
    // minimum is -2 from c, the maximum 1 from a, not 0.5.
    RtPrim *a = boxed(0, 1), *c = boxed(-2, 0.5);
    EXPECT_EQ(RiPrimitiveGetBounds(a, b), 0u);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], 1);
    Ref *list = refs({a, c});
    RtPrim *g = RiPrimitiveCreateGroup(list);
    Ref *outerList = refs({g});
    // An instance around the group adds a level, and the same union must come through it.
    RtPrim *inst = RiPrimitiveCreateInstance(outerList);
    for (RtPrim *p : {g, inst}) {
        EXPECT_EQ(RiPrimitiveGetBounds(p, b), 0u);
        EXPECT_EQ(b[0], -2);
        EXPECT_EQ(b[1], 1);
    }
    // With no members there is no extent to report, so the call fails where a filled group
    // succeeds.
    RtPrim *empty = RiPrimitiveCreateGroup(nullptr);
    EXPECT_EQ(RiPrimitiveGetBounds(empty, b), RI_ERR_BAD_ARG);

    // The scene: no list gives the last bounds set and 0x20000012.
    const double set[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(RiBoundsSet(set), 0u);
    EXPECT_EQ(RiBoundsGet(b), 0u);
    EXPECT_EQ(b[5], 6);
    EXPECT_EQ(RiBoundsReset(), 0u);
    EXPECT_EQ(RiBoundsGet(b), RI_ERR_BAD_ARG);
    EXPECT_EQ(b[0], 1);
    // Once an input list is set, the scene bounds come from its members, not from the box set by
    // hand: x runs from -2 to 1 again.
    ASSERT_EQ(RiGeometryStateSetInputList(nullptr, list), 0u);
    EXPECT_EQ(RiBoundsGet(b), 0u);
    EXPECT_EQ(b[0], -2);
    EXPECT_EQ(b[1], 1);
    // Setting a primitive's bounds makes the scene bounds stale.
    const double wide[6] = {-10, 10, 0, 1, 0, 1};
    // a now reaches from -10 to 10, so the scene maximum must rise from 1 to 10 without the input
    // list being set again.
    RiPrimitiveSetBounds(a, wide);
    EXPECT_EQ(RiBoundsGet(b), 0u);
    EXPECT_EQ(b[1], 10);
    // The state lets go of the list before its nodes and primitives are destroyed below.
    RiGeometryStateSetInputList(nullptr, nullptr);
    for (RtPrim *p : {inst, g, empty}) RiPrimitiveDestroy(p);
    RiPrimitiveReferenceDestroy(outerList, 0);
    RiPrimitiveReferenceDestroy(list, 1);
}

TEST_F(GeomGroupsTest, GroupExpansionListsTheMembersThemselves) {
    RtPrim *a = boxed(0, 1), *b = boxed(1, 2);
    Ref *list = refs({a, b});
    RtPrim *g = RiPrimitiveCreateGroup(list);
    // Expanding a group makes no copies: the new ring names a and b themselves, in list order.
    Ref *out = RiPrimitiveExpand(g, nullptr, 0);
    EXPECT_EQ(entries(out), (std::vector<RtPrim *>{a, b}));
    // Contracting frees the nodes and only those primitives that an expansion made. a and b are
    // plain members, so they survive, as the flag read on the next line shows.
    EXPECT_EQ(RiPrimitiveReferenceContract(out), 0u);
    EXPECT_EQ(RiPrimitiveGetFlags(a) & RI_PRIM_TYPE_MASK, 1u); // still alive
    // A base primitive expands to nothing.
    EXPECT_EQ(RiPrimitiveExpand(a, nullptr, 0x4), nullptr);
    EXPECT_EQ(RiPrimitiveExpand(nullptr, nullptr, 0), nullptr);
    RiPrimitiveDestroy(g);
    RiPrimitiveReferenceDestroy(list, 1);
}

TEST_F(GeomGroupsTest, InstanceExpansionCopiesAndIsContracted) {
    RtPrim *a = boxed(0, 1);
    Ref *list = refs({a});
    RtPrim *inst = RiPrimitiveCreateInstance(list);
    RiPrimitiveSetSidedness(inst, 1); // an instance carries attributes on its own word
    // The product is a copy, not a itself. It takes the two-sided setting from the instance while
    // a stays one-sided, is marked RI_PRIM_EXPANDED, and names the instance as its parent.
    Ref *out = RiPrimitiveExpand(inst, nullptr, 0x20);
    auto products = entries(out);
    ASSERT_EQ(products.size(), 1u);
    RtPrim *p = products[0];
    EXPECT_NE(p, a);
    EXPECT_EQ(RiPrimitiveGetSidedness(p), 1);
    EXPECT_EQ(RiPrimitiveGetSidedness(a), 0);
    EXPECT_NE(RiPrimitiveGetFlags(p) & RI_PRIM_EXPANDED, 0u);
    RtData d{};
    ASSERT_EQ(RiPrimitiveGetProperty(p, RI_PROP_PARENT, &d), 0u);
    RtPrim *parent = nullptr;
    std::memcpy(&parent, d.u.ptr, sizeof parent);
    EXPECT_EQ(parent, inst);
    double b[6];
    EXPECT_EQ(RiPrimitiveGetBounds(p, b), 0u);
    EXPECT_EQ(b[1], 1);
    EXPECT_EQ(RiPrimitiveReferenceContract(out), 0u); // the copy goes with it
    // Comes after the contraction because the product named inst as its parent.
    RiPrimitiveDestroy(inst);
    RiPrimitiveReferenceDestroy(list, 1);
}

// Bit 0x10 asks for a retained expansion. The instance keeps one set of products and counts its
// holders in useCount: two expansions make it 2, and two releases bring it back to 0.
TEST_F(GeomGroupsTest, RetainedExpansionIsSharedAndReleasedAtZero) {
    RtPrim *a = boxed(0, 1), *b = boxed(2, 3);
    Ref *list = refs({a, b});
    RtPrim *inst = RiPrimitiveCreateInstance(list);
    Ref *one = RiPrimitiveExpand(inst, nullptr, 0x10);
    Ref *two = RiPrimitiveExpand(inst, nullptr, 0x10);
    ASSERT_EQ(entries(one).size(), 2u);
    // The second call hands out the same primitives again, but in nodes of its own, which is why
    // one can be contracted below while two is still read.
    EXPECT_EQ(entries(one), entries(two));
    EXPECT_EQ(inst->useCount, 2u);
    EXPECT_NE(RiPrimitiveGetFlags(inst) & RI_PRIM_RETAINED, 0u);
    // Retained products do not carry RI_PRIM_EXPANDED, so contracting a handed-out list leaves
    // them to the instance.
    for (RtPrim *p : entries(one)) EXPECT_EQ(RiPrimitiveGetFlags(p) & RI_PRIM_EXPANDED, 0u);
    // Contracting the handed-out lists frees nodes only.
    RiPrimitiveReferenceContract(one);
    // Without retain a retained source hands out copies that the caller owns.
    Ref *copies = RiPrimitiveExpand(inst, nullptr, 0);
    ASSERT_EQ(entries(copies).size(), 2u);
    EXPECT_NE(entries(copies)[0], entries(two)[0]);
    RiPrimitiveReferenceContract(copies);
    // Contracting the lists did not change the count, so it is still 2 here. Only this call lowers
    // it, to 1.
    EXPECT_EQ(RiPrimitiveContractRetained(inst), 0u);
    EXPECT_EQ(inst->useCount, 1u);
    Ref *holder = refs({inst});
    // Releases through a ring that names the source, not its products. This is the last holder:
    // the count drops to 0, the retained flag clears and the products are destroyed.
    EXPECT_EQ(RiPrimitiveReferenceContractRetained(holder), 0u);
    RiPrimitiveReferenceDestroy(holder, 0);
    EXPECT_EQ(inst->useCount, 0u);
    EXPECT_EQ(RiPrimitiveGetFlags(inst) & RI_PRIM_RETAINED, 0u);
    // Its primitives are gone: only the nodes are freed (a contract would
    // look at the freed primitives' flags).
    RiPrimitiveReferenceDestroy(two, 0);
    RiPrimitiveDestroy(inst);
    RiPrimitiveReferenceDestroy(list, 1);
}

TEST_F(GeomGroupsTest, FullAncestryNamesInstanceAndGroup) {
    RtPrim *leaf = boxed(0, 1);
    Ref *instList = refs({leaf});
    RtPrim *inst = RiPrimitiveCreateInstance(instList);
    Ref *groupList = refs({inst});
    RtPrim *group = RiPrimitiveCreateGroup(groupList);
    // The group holds the instance and the instance holds the leaf, so one product comes out, with
    // a lineage that reaches through both levels.
    Ref *out = RiPrimitiveExpand(group, nullptr, 0x4 | 0x8000);
    auto products = entries(out);
    ASSERT_EQ(products.size(), 1u);
    RtPrim *p = products[0];
    // Starts at a value that is neither yes nor no, so a call that succeeds without writing its
    // answer fails the check.
    RtInt32 is = -1;
    for (RtPrim *who : {inst, group, leaf}) {
        EXPECT_EQ(RiPrimitiveIsAncestor(who, p, &is), 0u);
        EXPECT_EQ(is, 1);
    }
    // A primitive is not its own ancestor: the call succeeds and answers 0.
    EXPECT_EQ(RiPrimitiveIsAncestor(p, p, &is), 0u);
    EXPECT_EQ(is, 0);
    // This result is only borrowed from the product and is not destroyed here, unlike the copy
    // requested with 1 below, which the caller frees.
    Ref *root = RiPrimitiveGetRootParent(p);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->entity, inst); // the nearest first
    Ref *copy = RiPrimitiveGetAncestors(p, 1);
    EXPECT_EQ(entries(copy).front(), inst);
    RiPrimitiveReferenceDestroy(copy, 0);
    EXPECT_EQ(RiPrimitiveIsAncestor(nullptr, p, &is), 0x40000012u);
    EXPECT_EQ(RiPrimitiveIsAncestor(inst, leaf, &is), 0x40000012u); // leaf owns no list
    EXPECT_EQ(RiPrimitiveGetAncestors(leaf, 0), nullptr);
    EXPECT_EQ(RiPrimitiveGetRootParent(nullptr), nullptr);
    // The product goes before the group and the instance that its lineage names.
    RiPrimitiveReferenceContract(out);
    RiPrimitiveDestroy(group);
    RiPrimitiveDestroy(inst);
    RiPrimitiveReferenceDestroy(groupList, 0);
    RiPrimitiveReferenceDestroy(instList, 1);
}

TEST_F(GeomGroupsTest, InstanceOfGroupExpandsThroughAContractedIntermediate) {
    RtPrim *a = boxed(0, 1), *b = boxed(1, 2);
    Ref *gl = refs({a, b});
    RtPrim *g = RiPrimitiveCreateGroup(gl);
    Ref *il = refs({g});
    RtPrim *inst = RiPrimitiveCreateInstance(il);
    // The group sits between the instance and the leaves, so the expansion passes through a level
    // that does not appear in the result: two copies come out, one for a and one for b.
    Ref *out = RiPrimitiveExpand(inst, nullptr, 0x4 | 0x8000);
    auto products = entries(out);
    ASSERT_EQ(products.size(), 2u);
    for (RtPrim *p : products) {
        EXPECT_NE(p, a);
        EXPECT_NE(p, b);
        // Ancestors and parent name only primitives that are alive.
        RtInt32 is = 0;
        EXPECT_EQ(RiPrimitiveIsAncestor(inst, p, &is), 0u);
        EXPECT_EQ(is, 1);
        for (RtPrim *x : entries(RiPrimitiveGetAncestors(p, 0)))
            EXPECT_TRUE(x == inst || x == g || x == a || x == b || x == p);
        RtData d{};
        RiPrimitiveGetProperty(p, RI_PROP_PARENT, &d);
        RtPrim *parent = nullptr;
        std::memcpy(&parent, d.u.ptr, sizeof parent);
        // Although a and b are reached through g, the parent recorded on their copies is the
        // instance that was expanded.
        EXPECT_EQ(parent, inst);
    }
    RiPrimitiveReferenceContract(out);
    RiPrimitiveDestroy(inst);
    RiPrimitiveDestroy(g);
    RiPrimitiveReferenceDestroy(il, 0);
    RiPrimitiveReferenceDestroy(gl, 1);
}

// Bit 0x40000 asks for flattening. Nested levels disappear and the result is a plain list of
// instances, each naming a single leaf, in the order in which the leaves are met.
TEST_F(GeomGroupsTest, FlatteningMakesOneInstancePerLeaf) {
    RtPrim *a = boxed(0, 1), *b = boxed(1, 2), *c = boxed(5, 6);
    Ref *gl = refs({a, b});
    RtPrim *g = RiPrimitiveCreateGroup(gl);
    Ref *inner = refs({c});
    RtPrim *innerInst = RiPrimitiveCreateInstance(inner);
    Ref *il = refs({g, innerInst});
    RtPrim *inst = RiPrimitiveCreateInstance(il);
    // Set on the outer instance only, so finding RI_PRIM_NO_RECEIVE on every product shows that
    // its attributes are carried down.
    RiPrimitiveSetShadowReceive(inst, 0);
    Ref *out = RiPrimitiveExpand(inst, nullptr, 0x40000);
    auto products = entries(out);
    ASSERT_EQ(products.size(), 3u);
    // g comes first in the list and gives a and b; innerInst follows and gives c.
    const RtPrim *leaves[] = {a, b, c};
    for (size_t i = 0; i < 3; ++i) {
        RtPrim *p = products[i];
        EXPECT_EQ(RiPrimitiveGetFlags(p) & RI_PRIM_TYPE_MASK, RI_PRIM_INSTANCE);
        EXPECT_NE(RiPrimitiveGetFlags(p) & 0x8000000u, 0u);
        EXPECT_NE(RiPrimitiveGetFlags(p) & RI_PRIM_NO_RECEIVE, 0u);
        RtData d{};
        RiPrimitiveGetProperty(p, RI_PROP_PREFS, &d);
        Ref *prefs = nullptr;
        std::memcpy(&prefs, d.u.ptr, sizeof prefs);
        EXPECT_EQ(entries(prefs), (std::vector<RtPrim *>{const_cast<RtPrim *>(leaves[i])}));
        RiPrimitiveGetProperty(p, RI_PROP_TAG, &d);
        RtNat32 tag = 0;
        std::memcpy(&tag, d.u.ptr, sizeof tag);
        // Tags number the products from 2000000000 in output order, so the instance for c gets
        // 2000000002.
        EXPECT_EQ(tag, 2000000000u + i);
    }
    // A primitive that is neither group nor instance flattens to nothing.
    EXPECT_EQ(RiPrimitiveExpand(a, nullptr, 0x40000), nullptr);
    // Flattened instances are not contractible: their owner destroys them.
    RiPrimitiveReferenceDestroy(out, 1);
    // Retained, they go with the last release.
    Ref *kept = RiPrimitiveExpand(inst, nullptr, 0x40010);
    EXPECT_EQ(entries(kept).size(), 3u);
    RiPrimitiveReferenceDestroy(kept, 0);
    // The single holder lets go, which destroys the three flattened instances. It has to come
    // before inst itself is destroyed.
    EXPECT_EQ(RiPrimitiveContractRetained(inst), 0u);
    for (RtPrim *p : {inst, innerInst, g}) RiPrimitiveDestroy(p);
    for (Ref *l : {il, inner}) RiPrimitiveReferenceDestroy(l, 0);
    RiPrimitiveReferenceDestroy(gl, 1);
    // c is not in gl, and the ring that named it was freed without its members, so it needs its
    // own destroy.
    RiPrimitiveDestroy(c);
}

TEST_F(GeomGroupsTest, ExpandBaseRefusesGroupsAndKeepsBasePrimitives) {
    RtPrim *a = boxed(0, 1);
    // A base primitive is returned as itself in a ring of one, where RiPrimitiveExpand would give
    // null.
    Ref *self = RiPrimitiveExpandBase(a, nullptr, 0);
    EXPECT_EQ(entries(self), (std::vector<RtPrim *>{a}));
    RiPrimitiveReferenceDestroy(self, 0);
    Ref *gl = refs({a});
    RtPrim *g = RiPrimitiveCreateGroup(gl);
    // A group is refused with null and a diagnostic from the geometry module.
    EXPECT_EQ(RiPrimitiveExpandBase(g, nullptr, 0), nullptr);
    const CapturedDiagnostic *d = lastDiagnostic(1178);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->module, RI_MODULE_GEOMETRY);
    RtPrim *inst = RiPrimitiveCreateInstance(gl);
    // For an instance this call retains the expansion even with flags 0. The count is 1
    // afterwards, so the caller frees only the nodes and then releases the instance.
    Ref *out = RiPrimitiveExpandBase(inst, nullptr, 0);
    ASSERT_EQ(entries(out).size(), 1u);
    RiPrimitiveReferenceDestroy(out, 0);
    EXPECT_EQ(inst->useCount, 1u);
    RiPrimitiveContractRetained(inst);
    RiPrimitiveDestroy(inst);
    RiPrimitiveDestroy(g);
    RiPrimitiveReferenceDestroy(gl, 1);
}

TEST_F(GeomGroupsTest, SetAncestorsReplacesTheOwnedList) {
    RtPrim *p = RiPrimitiveCreate(nullptr, 1), *x = RiPrimitiveCreate(nullptr, 1);
    Ref *first = refs({x});
    // The list travels by the address of the variable that holds it, so v has to be made again for
    // second.
    RtData v = makePointer(&first);
    EXPECT_EQ(RiPrimitiveSetAncestors(p, &v, 1), 0u);
    Ref *second = refs({x, p});
    v = makePointer(&second);
    // The final 1 gives the ring to p, which frees it when it is replaced or when p is destroyed.
    // Only nodes are owned: x is named by both rings and is still destroyed separately at the end.
    EXPECT_EQ(RiPrimitiveSetAncestors(p, &v, 1), 0u); // the first list is freed
    EXPECT_EQ(RiPrimitiveGetAncestors(p, 0), second);
    EXPECT_EQ(RiPrimitiveSetAncestors(nullptr, &v, 1), 0x40000012u);
    EXPECT_EQ(RiPrimitiveExpandUpdate(nullptr, p, 1), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiPrimitiveExpandUpdateProcedural(p, nullptr, nullptr, 0), RI_ERR_BAD_ARG);
    RiPrimitiveDestroy(p);
    RiPrimitiveDestroy(x);
}

TEST_F(GeomGroupsTest, CallBackTableAnswersTheseFunctions) {
    EXPECT_EQ(RiCallBackGet(0x20497), (RtFunc)RiPrimitiveExpand);
    EXPECT_EQ(RiCallBackGet(0x20449), (RtFunc)RiPrimitiveCreateGroup);
    EXPECT_EQ(RiCallBackGet(0x2046B), (RtFunc)RiPrimitiveReferenceAppend);
    // Two identifiers lead to the same append function, so neither entry can be dropped as a
    // duplicate.
    EXPECT_EQ(RiCallBackGet(0x20472), (RtFunc)RiPrimitiveReferenceAppend);
    EXPECT_EQ(RiCallBackGet(0x2045F), (RtFunc)RiBoundsGet);
}

// Random scenes of nested groups and instances, expanded with random flags,
// retained and contracted in random order: the sanitizers report any leak,
// double free or use of a freed primitive.
TEST_F(GeomGroupsTest, RandomExpansionSequencesLeaveNothingBehind) {
    // One generator supplies every random choice in the 40 rounds, so the same seed replays the
    // same sequence.
    std::mt19937 rng(testSeed());
    for (int round = 0; round < 40; ++round) {
        std::vector<RtPrim *> leaves, composites;
        std::vector<Ref *> lists;
        for (int i = 0; i < 4; ++i) leaves.push_back(boxed(i, i + 1));
        std::vector<RtPrim *> pool = leaves;
        for (int i = 0; i < 5; ++i) {
            Ref *l = nullptr;
            const int n = 1 + (int)(rng() % 3);
            // Picks one to three members from the leaves and the composites made so far, and may
            // pick the same one twice. A composite joins the pool only after it is built, so no
            // cycle can form.
            for (int k = 0; k < n; ++k) l = RiPrimitiveReferenceAppend(l, pool[rng() % pool.size()]);
            lists.push_back(l);
            RtPrim *c = rng() % 2 ? RiPrimitiveCreateGroup(l) : RiPrimitiveCreateInstance(l);
            composites.push_back(c);
            pool.push_back(c);
        }
        static const RtNat32 flagChoices[] = {0, 0x4, 0x10, 0x14, 0x20, 0x24, 0x4004, 0x8004, 0x8014, 0x4020, 0x40000, 0x48000, 0x40010};
        // Remembers one expansion and how it must be given up, since that depends on the flags and
        // on the state of the source at the time of the call.
        struct Handed {
            RtPrim *source;
            Ref *list;
            bool ownsFlattened; // flattened instances, not contractible, belong to the caller
        };
        std::vector<Handed> handed;
        auto release = [](const Handed &h) {
            if (h.ownsFlattened)
                for (RtPrim *p : entries(h.list))
                    if ((p->flags & 0x8000000u) && !(p->flags & RI_PRIM_EXPANDED)) RiPrimitiveDestroy(p);
            RiPrimitiveReferenceContract(h.list);
        };
        for (int step = 0; step < 12; ++step) {
            RtPrim *src = composites[rng() % composites.size()];
            const RtNat32 flags = flagChoices[rng() % (sizeof flagChoices / sizeof *flagChoices)];
            // Read before expanding, because the call can set RI_PRIM_RETAINED itself and the
            // ownership rule below needs the earlier state.
            const bool wasRetained = (src->flags & RI_PRIM_RETAINED) != 0;
            Ref *out = RiPrimitiveExpand(src, nullptr, flags);
            // Everything that may legally be named at this point: the scene itself, the new
            // products and the products of expansions not yet released.
            std::vector<RtPrim *> live = pool;
            for (RtPrim *p : entries(out)) live.push_back(p);
            for (auto &h : handed)
                for (RtPrim *p : entries(h.list)) live.push_back(p);
            // Compares addresses only, so a stale pointer in a lineage is reported as a failed
            // check without being followed.
            auto alive = [&](RtPrim *x) { return std::find(live.begin(), live.end(), x) != live.end(); };
            for (RtPrim *p : entries(out)) {
                double b[6];
                ASSERT_NE(p, nullptr);
                // Every composite has at least one member with a box, so there is always an extent
                // to report. Any status that does not count as a failure is accepted.
                EXPECT_FALSE(RI_STATUS_FAILED(RiPrimitiveGetBounds(p, b)));
                // Lineage names only primitives that are alive.
                for (RtPrim *x : entries(RiPrimitiveGetAncestors(p, 0))) EXPECT_TRUE(alive(x)) << "flags " << flags;
                RtData d{};
                if (RiPrimitiveGetProperty(p, RI_PROP_PARENT, &d) == 0 && d.u.ptr) {
                    RtPrim *parent = nullptr;
                    std::memcpy(&parent, d.u.ptr, sizeof parent);
                    EXPECT_TRUE(!parent || alive(parent)) << "flags " << flags;
                }
            }
            // The caller owns flattened instances only when nothing retains them. 0x40000 on a
            // source not yet retained gives true; 0x40010 gives false, because the source keeps
            // the products, and so does 0x40000 on a source already retained.
            handed.push_back({src, out, (flags & 0x40000) && !(flags & 0x10) && !wasRetained});
            // About one step in three gives up a random earlier expansion, so releases mix with
            // new expansions and do not follow their order.
            if (rng() % 3 == 0 && !handed.empty()) {
                const size_t k = rng() % handed.size();
                release(handed[k]);
                handed.erase(handed.begin() + (long)k);
            }
        }
        for (auto &h : handed) release(h);
        // Retained expansions are released before their sources go.
        for (RtPrim *c : composites)
            while (c->flags & RI_PRIM_RETAINED) RiPrimitiveContractRetained(c);
        // Later composites may name earlier ones, so going backwards destroys each holder before
        // its members.
        for (auto it = composites.rbegin(); it != composites.rend(); ++it) EXPECT_EQ(RiPrimitiveDestroy(*it), 0u);
        // The composites named in these rings are already destroyed, so only the nodes may be
        // freed; passing 1 would destroy them a second time.
        for (Ref *l : lists) RiPrimitiveReferenceDestroy(l, 0);
        // The leaves outlast everything built on them, and a zero status for each shows that no
        // expansion or composite took one along.
        for (RtPrim *p : leaves) EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
    }
}

} // namespace

namespace {

// Destroying a group whose retained expansion is still held leaves its
// members alone: they are the caller's, not products of the expansion.
TEST_F(GeomGroupsTest, DestroyingARetainedGroupKeepsItsMembers) {
    RtPrim *a = boxed(0, 1), *b = boxed(2, 3);
    Ref *list = refs({a, b});
    RtPrim *group = RiPrimitiveCreateGroup(list);
    ASSERT_NE(group, nullptr);
    // Retaining a group's expansion lists a and b themselves, where an instance would keep copies.
    // Whatever releases retained products must therefore tell the two cases apart.
    Ref *out = RiPrimitiveExpand(group, nullptr, 0x10);
    ASSERT_EQ(entries(out).size(), 2u);
    // Frees the handed-out nodes but does not give up the retained hold, so the group is still
    // retained when it is destroyed next.
    RiPrimitiveReferenceContract(out);
    EXPECT_EQ(RiPrimitiveDestroy(group), 0u);
    double bounds[6];
    EXPECT_EQ(RiPrimitiveGetBounds(a, bounds), 0u); // still alive
    // Destroys both members through the caller's own ring, which works only if the group left them
    // alone.
    RiPrimitiveReferenceDestroy(list, 1);
}

} // namespace
