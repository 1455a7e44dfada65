// Face-edge and face-loop properties, surface contents and the property
// blocks of face edges and face loops.
#include <cstring>
#include <vector>

#include "geom_fixture.h"
#include "quarn/risurfprop.h"

namespace {

// An id carries the kind above its low byte and the index within it: 0x101 is kind 1 (face edge),
// index 1, and 0x201 is kind 2 (face loop), index 1.
constexpr RtPropertyId EDGE_BASE = 0x101, LOOP_BASE = 0x201; // index 1 of each kind: its change callback

// What the callbacks saw.
struct Seen {
    RtNat32 kind;
    RtPropertyId id;
    void *entity, *block;
    // The contents the primitive had before the change, null when it had none.
    RtSurfContents *previous;
    // 1 when the new contents no longer hold this kind.
    RtNat32 dropped;
};
std::vector<Seen> gChanges;
// The id half stays 0, because the release callback is not told which property it serves. The
// pointer is the block, or null when the release is not for a particular block.
std::vector<std::pair<RtPropertyId, void *>> gReleases;
// Pairs the property index, without its kind bits, with the block that was initialised.
std::vector<std::pair<RtNat32, void *>> gInitialised;
bool gMoveBlocks = true;        // the change callback moves the tracked block, as the surfaces module does
void **gTracked = nullptr;      // the block pointer of the one face edge the test keeps
void *gOwner = nullptr;
// The contents the primitive reported while a release was running, which shows whether releases
// come before or after the switch.
RtSurfContents *gContentsSeenAtRelease = nullptr;
RtPrim *gPrim = nullptr;

// Records the notice, then plays the part of the module that owns the blocks: given the previous
// contents, RiSurfObjCreate carries the tracked block over to the primitive's present layout. Its
// status becomes the callback's own.
RtStatus changed(RtPrim *prim, void *entity, void *block, RtPropertyId id, RtSurfContents *previous,
                 RtNat32 dropped) {
    gChanges.push_back({id >> 8, id, entity, block, previous, dropped});
    // Without previous contents there is no old layout to carry values from, and the tracked block
    // is a face-edge block, so notices of the other kind must leave it alone.
    if (gMoveBlocks && gTracked && *gTracked && (id >> 8) == RI_SURF_KIND_FACE_EDGE && previous)
        return RiSurfObjCreate(prim, gOwner, gTracked, RI_SURF_KIND_FACE_EDGE, previous);
    return 0;
}
// Asks the primitive for its contents during the call, since a later look would show the state
// after the switch.
RtStatus released(RtPrim *prim, void *block) {
    gReleases.push_back({0, block});
    gContentsSeenAtRelease = RiPrimitiveGetSurfContents(prim);
    return 0;
}
RtStatus initialised(void *, void *block, RtNat32 index) {
    gInitialised.push_back({index, block});
    return 0;
}

// Each test starts with the base properties declared, their change callbacks installed and a
// surface primitive without surface contents. The recorders are globals because the callbacks are
// plain functions, so SetUp has to reset them.
class GeomSurfTest : public GeomTest {
protected:
    void SetUp() override {
        GeomTest::SetUp();
        gChanges.clear();
        gReleases.clear();
        gInitialised.clear();
        gMoveBlocks = true;
        gTracked = nullptr;
        // Points into the present fixture object. GoogleTest builds a new one for each test, so
        // the pointer must be renewed here.
        gOwner = &owner;
        // The surfaces module declares the surface contents property and
        // the base property of each kind, whose change callback hears of
        // layout changes.
        ASSERT_EQ(RiPrimitiveDeclareProperty("risurf:surfcontents:303", RI_TYPE_GENERICPTR, 1), 303u);
        ASSERT_EQ(RiFaceEdgeDeclareSurfProperty("risurf:faceedgeflags:1", RI_TYPE_NAT32, 1), EDGE_BASE);
        ASSERT_EQ(RiFaceLoopDeclareSurfProperty("risurf:faceloopflags:1", RI_TYPE_NAT32, 1), LOOP_BASE);
        // Slot 27 is the change callback. Setting it on both base ids lets one function hear of
        // both kinds and tell them apart by id.
        for (RtPropertyId id : {EDGE_BASE, LOOP_BASE}) ASSERT_EQ(RiSurfPropertySetCallBack(id, 27, (RtFunc)changed), 0u);
        prim = RiPrimitiveCreate(nullptr, RI_PRIM_SURFACE);
        ASSERT_NE(prim, nullptr);
        gPrim = prim;
    }
    void TearDown() override {
        // prim is still null when an assertion stopped SetUp early. It is destroyed before the
        // base fixture takes down what it set up.
        if (prim) RiPrimitiveDestroy(prim);
        GeomTest::TearDown();
    }
    // Copies the ids out, so the vector does not depend on the library's array. A null array, as
    // given for null contents, becomes an empty vector.
    static std::vector<RtPropertyId> idsOf(RtSurfContents *c) {
        RtNat32 n = 0;
        const RtPropertyId *ids = nullptr;
        EXPECT_EQ(RiSurfPropertiesMatch(c, &n, &ids), 0u);
        return ids ? std::vector<RtPropertyId>(ids, ids + n) : std::vector<RtPropertyId>{};
    }
    static double readDouble(RtPrim *p, void *block, RtPropertyId id) {
        RtData d{};
        EXPECT_EQ(RiSurfObjGetEntityProperty(p, block, id, &d), 0u);
        // -1 marks a missing value, so it cannot be mistaken for the 0.0 of a freshly zeroed
        // block. The memcpy makes no demand on the alignment of the stored double.
        double v = -1;
        if (d.u.ptr) std::memcpy(&v, d.u.ptr, sizeof v);
        return v;
    }
    // Takes the address of the block pointer because storing a property the layout lacks can move
    // the block. The value passed points at the parameter v, which lives just for this call.
    static RtStatus setDouble(RtPrim *p, void **block, RtPropertyId id, double v) {
        RtData d = makePointer(&v);
        return RiSurfObjSetEntityProperty(p, &gOwner, block, id, &d);
    }
    RtPrim *prim = nullptr;
    int owner = 0;
};

} // namespace

TEST_F(GeomSurfTest, DeclarationsTakeIndexesAndRefuseBadRequests) {
    // Without a number in the name the first free index is 20, giving 0x100 | 20. A trailing ":0"
    // also asks for the next free index, here 21, and face loops count on their own, starting
    // again at 20.
    EXPECT_EQ(RiFaceEdgeDeclareSurfProperty("risurf:uv", RI_TYPE_DOUBLE, 2), 0x100u | 20);
    EXPECT_EQ(RiFaceEdgeDeclareSurfProperty("risurf:uv:0", RI_TYPE_DOUBLE, 2), 0x100u | 21);
    EXPECT_EQ(RiFaceLoopDeclareSurfProperty("risurf:area", RI_TYPE_DOUBLE, 1), 0x200u | 20);
    // A number from 256 up is taken relative to 256: 300 - 256 = 44.
    EXPECT_EQ(RiFaceLoopDeclareSurfProperty("risurf:owner:300", RI_TYPE_GENERICPTR, 1), 0x200u | 44);
    struct Bad {
        const char *name;
        RtType type;
        RtNat32 count;
        RtInt32 diagnostic;
    };
    // 358 refuses the type, 359 the count or size, 519 a number that is out of range or malformed,
    // and 520 an index already taken. The "again" row depends on "risurf:owner:300" declared
    // above. The "huge" row asks for 100000 * 8 = 800000 bytes, more than the RtNat16 size could
    // report.
    const Bad bad[] = {
        {"risurf:point", RI_TYPE_POINT, 1, 358},   {"risurf:data", RI_TYPE_DATA, 1, 358},
        {"risurf:none", 0, 1, 358},                {"risurf:big", 41, 1, 358},
        {"risurf:zero", RI_TYPE_NAT32, 0, 359},    {"risurf:huge", RI_TYPE_DOUBLE, 100000, 359},
        {"risurf:again:300", RI_TYPE_NAT32, 1, 520}, {"risurf:far:428", RI_TYPE_NAT32, 1, 519},
        {"risurf:odd:12a", RI_TYPE_NAT32, 1, 519},
    };
    for (const Bad &b : bad) {
        // Emptied for each row, so the count of one below proves that a refusal reports exactly
        // once.
        capturedDiagnostics().clear();
        EXPECT_EQ(RiFaceLoopDeclareSurfProperty(b.name, b.type, b.count), 0u) << b.name;
        ASSERT_EQ(capturedDiagnostics().size(), 1u) << b.name;
        EXPECT_EQ(capturedDiagnostics()[0].number, b.diagnostic) << b.name;
    }
    const char *name = nullptr;
    RtType type = 0;
    RtNat32 count = 0;
    RtNat16 size = 0;
    ASSERT_EQ(RiSurfPropertyEnquire(0x100u | 20, &name, &type, &count, &size), 0u);
    EXPECT_STREQ(name, "risurf:uv");
    EXPECT_EQ(type, (RtType)RI_TYPE_DOUBLE);
    EXPECT_EQ(count, 2u);
    // Size covers the whole property: 2 doubles of 8 bytes make 16.
    EXPECT_EQ(size, 16u);
    // Outputs the caller does not want may be null.
    EXPECT_EQ(RiSurfPropertyEnquire(0x200u | 44, nullptr, nullptr, nullptr, &size), 0u);
    EXPECT_EQ(size, sizeof(void *)); // pointers are pointer-sized
    // An undeclared id returns 2 and still overwrites the outputs, so the values from the earlier
    // call do not linger.
    EXPECT_EQ(RiSurfPropertyEnquire(0x100u | 99, &name, &type, &count, &size), 2u);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(RiSurfPropertySetCallBack(0x100u | 99, 27, (RtFunc)changed), 2u);
    EXPECT_EQ(RiSurfPropertySetCallBack(0x300u | 1, 27, (RtFunc)changed), 2u); // not a surface kind
    EXPECT_EQ(RiSurfPropertySetCallBack(0x100u | 20, 99, (RtFunc)changed), 0u); // other slots: nothing
}

TEST_F(GeomSurfTest, ContentsAreInternedAndLaidOutDoublesFirst) {
    const RtPropertyId d = RiFaceEdgeDeclareSurfProperty("risurf:d", RI_TYPE_DOUBLE, 1);
    const RtPropertyId n = RiFaceEdgeDeclareSurfProperty("risurf:n", RI_TYPE_NAT32, 1);
    const RtPropertyId l = RiFaceLoopDeclareSurfProperty("risurf:l", RI_TYPE_NAT16, 3);
    const RtPropertyId dn[2] = {d, n}, nd[2] = {n, d};
    RtSurfContents *a = RiSurfContentsMatch(2, dn);
    ASSERT_NE(a, nullptr);
    // The order of the ids does not matter: the same set gives the same object, so contents can be
    // compared by pointer.
    EXPECT_EQ(RiSurfContentsMatch(2, nd), a);
    EXPECT_EQ(RiSurfContentsFindOffset(a, d), 0);
    // The double takes bytes 0 to 7, so the RtNat32 follows at 8, although nd named it first.
    EXPECT_EQ(RiSurfContentsFindOffset(a, n), 8);
    EXPECT_EQ(RiSurfContentsFindOffset(a, l), -1);
    EXPECT_EQ(RiSurfContentsFindOffset(nullptr, d), -1);
    // The empty set is a real, shared object and differs from a null contents pointer.
    RtSurfContents *none = RiSurfContentsMatch(0, nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(RiSurfContentsMatch(0, nullptr), none);
    EXPECT_NE(none, a);
    EXPECT_TRUE(idsOf(none).empty());
    // Union and subtraction; ids of other kinds and undeclared ids are not held.
    const RtPropertyId extra[3] = {l, 0x301, 0x100 | 90};
    RtSurfContents *both = RiSurfContentsUnion(a, 3, extra);
    // Out of three extras just l is added: 0x301 belongs to kind 3 and index 90 was not declared.
    EXPECT_EQ(idsOf(both), (std::vector<RtPropertyId>{d, n, l}));
    // Each kind has a layout of its own that starts at 0, so l and d share an offset without
    // sharing a block.
    EXPECT_EQ(RiSurfContentsFindOffset(both, l), 0);
    EXPECT_EQ(RiSurfContentsFindOffset(both, d), 0);
    // Adding an id that is already held yields the same interned object.
    EXPECT_EQ(RiSurfContentsUnion(both, 1, &d), both);
    // The last face-loop property gone: the face-edge layout alone.
    EXPECT_EQ(RiSurfContentsSubtract(both, 1, &l), a);
    EXPECT_EQ(RiSurfContentsSubtract(a, 2, dn), none);
    // From no contents: union adds, subtraction takes nothing away and adds nothing.
    EXPECT_EQ(RiSurfContentsUnion(nullptr, 2, dn), a);
    EXPECT_EQ(RiSurfContentsSubtract(nullptr, 2, dn), none);
    // Count and ids start with non-empty values, so the checks below show that null contents clear
    // both.
    RtNat32 count = 7;
    const RtPropertyId *ids = &d;
    EXPECT_EQ(RiSurfPropertiesMatch(nullptr, &count, &ids), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ids, nullptr);
}

// Follows one primitive from no contents to both kinds, then to face loops alone and back to none.
// The recorders show which kinds were told at each step and which properties were released.
TEST_F(GeomSurfTest, SettingContentsNotifiesEachKindAndDroppingAKindReleasesItsProperties) {
    const RtPropertyId d = RiFaceEdgeDeclareSurfProperty("risurf:d", RI_TYPE_DOUBLE, 1);
    // Slot 26 is the release callback, set here for d alone.
    ASSERT_EQ(RiSurfPropertySetCallBack(d, 26, (RtFunc)released), 0u);
    EXPECT_EQ(RiPrimitiveGetSurfContents(prim), nullptr);
    const RtPropertyId ids[3] = {EDGE_BASE, d, LOOP_BASE};
    RtSurfContents *both = RiSurfContentsMatch(3, ids);
    ASSERT_EQ(RiPrimitiveSetSurfContents(prim, both), 0u);
    EXPECT_EQ(RiPrimitiveGetSurfContents(prim), both);
    ASSERT_EQ(gChanges.size(), 2u); // the new contents' kinds, previous none
    EXPECT_EQ(gChanges[0].id, EDGE_BASE);
    EXPECT_EQ(gChanges[1].id, LOOP_BASE);
    EXPECT_EQ(gChanges[0].previous, nullptr);
    gChanges.clear();
    ASSERT_EQ(RiPrimitiveSetSurfContents(prim, both), 0u); // the same: nothing
    EXPECT_TRUE(gChanges.empty());
    RtSurfContents *loops = RiSurfContentsMatch(1, &LOOP_BASE);
    ASSERT_EQ(RiPrimitiveSetSurfContents(prim, loops), 0u);
    ASSERT_EQ(gReleases.size(), 1u); // the dropped face-edge layout's properties
    // The release is for the primitive's layout as a whole; no block was created in this test, so
    // none is passed.
    EXPECT_EQ(gReleases[0].second, nullptr);
    // The face-loop layout is the same before and after, so the dropped face-edge kind is the one
    // that is notified.
    ASSERT_EQ(gChanges.size(), 1u);
    EXPECT_EQ(gChanges[0].id, EDGE_BASE);
    EXPECT_EQ(gChanges[0].dropped, 1u);
    gChanges.clear();
    ASSERT_EQ(RiPrimitiveSetSurfContents(prim, nullptr), 0u);
    EXPECT_EQ(RiPrimitiveGetSurfContents(prim), nullptr);
    ASSERT_EQ(gChanges.size(), 1u);
    EXPECT_EQ(gChanges[0].id, LOOP_BASE);
    EXPECT_EQ(gChanges[0].dropped, 1u);
    // Without the surfaces module's property the contents cannot be kept.
    RtPrim *mesh = RiPrimitiveCreate(nullptr, RI_PRIM_MESH);
    EXPECT_EQ(RiPrimitiveGetSurfContents(mesh), nullptr);
    RiPrimitiveDestroy(mesh);
    EXPECT_EQ(RiPrimitiveSetSurfContents(nullptr, both), RI_ERR_BAD_ARG);
}

TEST_F(GeomSurfTest, BlocksAreCreatedInitialisedReadAndFreed) {
    const RtPropertyId d = RiFaceEdgeDeclareSurfProperty("risurf:d", RI_TYPE_DOUBLE, 1);
    // Declared but left out of the contents, to exercise reads and resets of a property the block
    // does not store.
    const RtPropertyId absent = RiFaceEdgeDeclareSurfProperty("risurf:absent", RI_TYPE_NAT32, 1);
    ASSERT_EQ(RiSurfPropertySetCallBack(d, 23, (RtFunc)initialised), 0u);
    void *block = &owner; // whatever it held before
    // Creation needs a layout to size the block from; with no surface contents on the primitive it
    // returns 2.
    EXPECT_EQ(RiSurfObjCreate(prim, &owner, &block, 1, nullptr), 2u); // no surface contents yet
    const RtPropertyId ids[2] = {EDGE_BASE, d};
    ASSERT_EQ(RiPrimitiveSetSurfContents(prim, RiSurfContentsMatch(2, ids)), 0u);
    ASSERT_EQ(RiSurfObjCreate(prim, &owner, &block, 1, nullptr), 0u);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(gInitialised.size(), 1u);
    // The initialise callback runs once per creation here and receives the bare index, not the
    // full id.
    EXPECT_EQ(gInitialised[0], (std::pair<RtNat32, void *>{RI_PROP_INDEX(d), block}));
    EXPECT_EQ(readDouble(prim, block, d), 0.0); // zeroed
    ASSERT_EQ(setDouble(prim, &block, d, 2.5), 0u);
    EXPECT_EQ(readDouble(prim, block, d), 2.5);
    RtData out{};
    // Reading a property the layout lacks succeeds and points at a default value instead of into
    // the block.
    ASSERT_EQ(RiSurfObjGetEntityProperty(prim, block, absent, &out), 0u);
    EXPECT_EQ(out.type, 13u); // the shared default: a zero RtNat32
    ASSERT_NE(out.u.ptr, nullptr);
    EXPECT_EQ(*(RtNat32 *)out.u.ptr, 0u);
    EXPECT_EQ(RiSurfObjResetSurfProperty(prim, block, d), 0u);
    // Reset runs the initialise callback again, taking the count from 1 to 2.
    EXPECT_EQ(gInitialised.size(), 2u);
    EXPECT_EQ(RiSurfObjResetSurfProperty(prim, block, absent), 0u); // not stored: nothing
    EXPECT_EQ(gInitialised.size(), 2u);
    // No face loops in the contents: no block, and reads answer nothing.
    void *loop = nullptr;
    // A valid kind that the contents do not hold is no error: success with a null block. Kind 3, a
    // null owner or a null block address is refused with 2.
    EXPECT_EQ(RiSurfObjCreate(prim, &owner, &loop, 2, nullptr), 0u);
    EXPECT_EQ(loop, nullptr);
    EXPECT_EQ(RiSurfObjCreate(prim, &owner, &loop, 3, nullptr), 2u);
    EXPECT_EQ(RiSurfObjCreate(prim, nullptr, &loop, 1, nullptr), 2u);
    EXPECT_EQ(RiSurfObjCreate(prim, &owner, nullptr, 1, nullptr), 2u);
    // Destroying takes the address of the pointer so that it can null it, leaving the caller no
    // stale block.
    ASSERT_EQ(RiSurfObjDestroy(prim, &block, 1), 0u);
    EXPECT_EQ(block, nullptr);
}

// Runs the same growth twice, once with the change callback moving the block and once with the
// setter left to do it. Both ways must keep d's value and store e's.
TEST_F(GeomSurfTest, SettingAMissingPropertyReLaysOutAndKeepsTheOtherValues) {
    const RtPropertyId d = RiFaceEdgeDeclareSurfProperty("risurf:d", RI_TYPE_DOUBLE, 1);
    const RtPropertyId e = RiFaceEdgeDeclareSurfProperty("risurf:e", RI_TYPE_DOUBLE, 1);
    ASSERT_EQ(RiSurfPropertySetCallBack(e, 26, (RtFunc)released), 0u);
    for (bool moveInCallback : {true, false}) {
        SCOPED_TRACE(moveInCallback);
        gMoveBlocks = moveInCallback;
        const RtPropertyId ids[2] = {EDGE_BASE, d};
        RtSurfContents *before = RiSurfContentsMatch(2, ids);
        ASSERT_EQ(RiPrimitiveSetSurfContents(prim, before), 0u);
        void *block = nullptr;
        // Lets the change callback reach this local pointer and replace the block behind it.
        gTracked = &block;
        ASSERT_EQ(RiSurfObjCreate(prim, &owner, &block, 1, nullptr), 0u);
        // 1.25 is the marker that has to survive each later move of the block.
        ASSERT_EQ(setDouble(prim, &block, d, 1.25), 0u);
        gChanges.clear();
        // e is not stored: the contents grow, the block moves to the new
        // layout (in the change callback, or here when nobody moved it).
        ASSERT_EQ(setDouble(prim, &block, e, 7.5), 0u);
        RtSurfContents *after = RiPrimitiveGetSurfContents(prim);
        EXPECT_NE(after, before);
        EXPECT_EQ(idsOf(after), (std::vector<RtPropertyId>{EDGE_BASE, d, e}));
        ASSERT_FALSE(gChanges.empty());
        // The callback is given the old contents, which it needs to find the values in the old
        // block.
        EXPECT_EQ(gChanges[0].previous, before);
        EXPECT_EQ(readDouble(prim, block, d), 1.25);
        EXPECT_EQ(readDouble(prim, block, e), 7.5);
        // Removing e again: the contents shrink; notify-only changes nothing.
        gChanges.clear();
        // The last argument 1 asks for notices alone, so the contents stay as they were.
        ASSERT_EQ(RiSurfObjDestroyEntityProperty(prim, e, 1), 0u);
        ASSERT_EQ(gChanges.size(), 0u); // e has no change callback of its own
        EXPECT_EQ(RiPrimitiveGetSurfContents(prim), after);
        // Removal takes no block argument, so the callback is what moves the block to the smaller
        // layout. With moving switched off the block would keep the old layout while the primitive
        // showed the new one.
        if (moveInCallback) {
            // Emptied so that the single release counted below belongs to this removal.
            gReleases.clear();
            ASSERT_EQ(RiSurfObjDestroyEntityProperty(prim, e, 0), 0u);
            // Interning brings back the very object the test began with, so a pointer comparison
            // is enough.
            EXPECT_EQ(RiPrimitiveGetSurfContents(prim), before);
            EXPECT_EQ(readDouble(prim, block, d), 1.25);
            // e was released from the old block while the surface still showed it.
            ASSERT_EQ(gReleases.size(), 1u);
            EXPECT_NE(gReleases[0].second, nullptr);
            EXPECT_EQ(gContentsSeenAtRelease, after);
            EXPECT_EQ(RiSurfObjDestroyEntityProperty(prim, e, 0), 0u); // not stored now
        } else {
            RiPrimitiveSetSurfContents(prim, after);
        }
        // The call is given the primitive and the kind but no layout, so the block goes while the
        // contents still describe it.
        ASSERT_EQ(RiSurfObjDestroy(prim, &block, 1), 0u);
        // Cleared before the iteration ends, because block is local to the loop and the callback
        // would otherwise follow a dead pointer.
        gTracked = nullptr;
        // Returns the primitive to no contents, so the second pass begins like the first.
        RiPrimitiveSetSurfContents(prim, nullptr);
    }
}

TEST_F(GeomSurfTest, SettingAPropertyOfAnAbsentKindOnAnEmptySurfaceChangesNothing) {
    const RtPropertyId l = RiFaceLoopDeclareSurfProperty("risurf:l", RI_TYPE_DOUBLE, 1);
    double v = 3;
    RtData value = makePointer(&v);
    void *block = nullptr;
    // Success does not mean the value was stored: with no contents there is nothing to extend, and
    // the block stays null.
    EXPECT_EQ(RiSurfObjSetEntityProperty(prim, &owner, &block, l, &value), 0u); // no surface contents
    // Empty contents are tried as well as null ones, since the primitive tells the two apart.
    ASSERT_EQ(RiPrimitiveSetSurfContents(prim, RiSurfContentsMatch(0, nullptr)), 0u);
    RtSurfContents *none = RiPrimitiveGetSurfContents(prim);
    ASSERT_NE(none, nullptr);
    gChanges.clear();
    EXPECT_EQ(RiSurfObjSetEntityProperty(prim, &owner, &block, l, &value), 0u);
    EXPECT_EQ(RiPrimitiveGetSurfContents(prim), none);
    EXPECT_TRUE(gChanges.empty());
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(RiSurfObjSetEntityProperty(prim, &owner, &block, l, nullptr), 2u);
    EXPECT_EQ(RiSurfObjSetEntityProperty(nullptr, &owner, &block, l, &value), 2u);
    // With a face-edge layout present the face-loop kind is added; no block
    // exists to hold the value, which is reported.
    ASSERT_EQ(RiPrimitiveSetSurfContents(prim, RiSurfContentsMatch(1, &EDGE_BASE)), 0u);
    // The call fails after it has already extended the contents, as the next line checks. A caller
    // must not take an error to mean that the primitive is unchanged.
    EXPECT_EQ(RiSurfObjSetEntityProperty(prim, &owner, &block, l, &value), RI_ERR_BAD_ARG);
    EXPECT_EQ(idsOf(RiPrimitiveGetSurfContents(prim)), (std::vector<RtPropertyId>{EDGE_BASE, l}));
}

// Callers can fetch these functions by number instead of linking to them, so each id must stay
// tied to its function.
TEST_F(GeomSurfTest, SurfaceFunctionsArePublishedByCallBackId) {
    struct Case {
        RtControlId id;
        RtFunc f;
    };
    const Case cases[] = {
        {0x20475, (RtFunc)RiSurfPropertySetCallBack}, {0x20476, (RtFunc)RiFaceLoopDeclareSurfProperty},
        {0x20477, (RtFunc)RiFaceEdgeDeclareSurfProperty}, {0x204AE, (RtFunc)RiSurfPropertyEnquire},
        {0x204AF, (RtFunc)RiPrimitiveGetSurfContents}, {0x204B0, (RtFunc)RiPrimitiveSetSurfContents},
        {0x204B1, (RtFunc)RiSurfContentsFindOffset}, {0x204B3, (RtFunc)RiSurfObjDestroy},
        {0x204B4, (RtFunc)RiSurfObjCreate}, {0x204B5, (RtFunc)RiSurfObjDestroyEntityProperty},
        {0x204B6, (RtFunc)RiSurfObjSetEntityProperty}, {0x204B7, (RtFunc)RiSurfObjGetEntityProperty},
        {0x204B8, (RtFunc)RiSurfObjResetSurfProperty}, {0x204B9, (RtFunc)RiSurfContentsSubtract},
        {0x204BA, (RtFunc)RiSurfContentsUnion}, {0x204BB, (RtFunc)RiSurfPropertiesMatch},
        {0x204BC, (RtFunc)RiSurfContentsMatch},
    };
    // RtFunc serves as a common type for comparing addresses; a function must be cast back to its
    // real signature before it is called. The failing id is printed in hex, as the table writes
    // it.
    for (const Case &c : cases) EXPECT_EQ(RiCallBackGet(c.id), c.f) << std::hex << c.id;
}
