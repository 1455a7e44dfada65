// Tests of the parameter archive types: registration with the archive
// module, parameter definitions with every constraint kind, localised names
// and names lists written into binary archives and rebuilt, parameter
// histories and collections carried by a container type, and the reader's
// answers to elements the writer would never produce.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "kernel/kernel_fixture.h"
#include "persist/memory_archive.h"
#include "quarn/rimemman.h"
#include "quarn/rismaio.h"
#include "quarn/risysparam.h"
#include "rismaio/smaint.h"
#include "smaxml.h"

namespace {

// Archive values carry their type as RtInt32, so this id is cast wherever it is compared with a
// value's or a pair's type.
constexpr RtNat32 ARG_DEF = 0x10001u;
constexpr RtNat32 PARAM_SET = 0x7F0200u; // test container: a history and a collection
constexpr RtNat32 CRAFT = 0x7F0201u;     // test type that writes hand-made elements

// ---- A container of definitions ----------------------------------------------------------------

struct ParamSet {
    // A set built by a test for writing borrows definitions that also sit in the fixture's owned
    // list, so it must be emptied before freeAll runs or they would be destroyed twice.
    std::vector<RtParameter *> defs; // written in order; after a read, owned by the set
    // Filled by setRead and left null in a set that a test builds for writing, which is why
    // freeAll checks both pointers first.
    RtParameterHistory *history = nullptr;
    RtCollection *collection = nullptr;
};
std::vector<ParamSet *> gSets;

// Runs before the children are read. The set goes into gSets at once, so freeAll also frees a set
// whose read fails later.
RtStatus setCreate(RtArchiveElement *e) {
    auto *s = new ParamSet;
    gSets.push_back(s);
    return RiSMAElementSetUserData(e, s);
}

// Rebuilds the history and the collection from the definitions among the children, in archive
// order. Neither is stored in the archive itself.
RtStatus setRead(RtArchiveElement *e, RtStatus children) {
    auto *set = (ParamSet *)RiSMAElementGetUserData(e);
    if (!set) return 2;
    // Bit 2 in the children's status ends the read before the history and collection exist; other
    // bits are let through.
    if (children & 2) return children;
    set->history = RiParameterHistoryCreate();
    set->collection = RiCollectionCreate("params");
    // The child list is circular and the pointer returned is its last node, so list->next is the
    // first child. The do-while visits each node once, also when there is just one; a null list
    // means no children.
    if (RtGenericReference *list = RiSMAElementGetChildren(e)) {
        RtGenericReference *p = list->next;
        do {
            auto *v = (RtArchiveValue *)p->datum;
            if (v && v->type == (RtInt32)ARG_DEF && v->value) {
                auto *def = (RtParameter *)v->value;
                set->defs.push_back(def);
                RiParameterHistoryAddVersion(set->history, def);
                RiCollectionAddElement(set->collection, def);
                // Emptying the value moves the definition to the set. freeAll destroys what is in
                // defs, so a value still pointing at the definition would leave it with two
                // owners.
                v->type = -1;
                v->value = nullptr;
            }
            p = p->next;
        } while (p != list->next);
    }
    return RiSMAElementSetObject(e, set);
}

// Writes the element's attributes first and then each definition as a child. The statuses are
// or-ed together, so one failing child shows in the result while the others are still written.
RtStatus setWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    auto *set = (ParamSet *)object;
    RtStatus s = RiSMAElementWriteAttributes(w, PARAM_SET, table);
    for (RtParameter *d : set->defs) s |= RiSMAObjectWrite(ARG_DEF, w, 0, 0, d);
    return s;
}

void setRelease(RtArchiveValue *) {} // the sets are freed by the fixture

// ---- Hand-made elements -------------------------------------------------------------------------

struct Craft {
    RtNat32 type;                        // the element's tag id
    // Pairs of attribute number and value. Strings and arrays inside the values are pointers to
    // the test's data, which must outlive the write.
    std::vector<std::pair<RtNat32, RtData>> attrs; // borrowed
    std::vector<Craft> kids;
    // When set, the child is written by the registered writer of its type and its attrs and kids
    // are ignored. The pointer is borrowed.
    const RtData *value = nullptr;       // for a value-tag child: written through its tag
};

// Registered as the writer of CRAFT, but it puts c->type on the element, so an object passed as
// CRAFT can appear in the archive as an ArgDef or any other type. This is how the tests get past
// the real writers and their checks.
RtStatus craftWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    auto *c = (Craft *)object;
    RtStatus s = 0;
    // The table must be filled before RiSMAElementWriteAttributes, which writes the element from
    // it.
    for (auto &a : c->attrs) s |= RiSMAAttributesSetValue(table, a.first, &a.second, 0);
    s |= RiSMAElementWriteAttributes(w, c->type, table);
    // A child without a value is sent back through CRAFT and so through this function again, which
    // lets hand-made elements nest to any depth.
    for (Craft &k : c->kids)
        s |= k.value ? RiSMAObjectWrite(k.type, w, 0, 0, (void *)k.value) : RiSMAObjectWrite(CRAFT, w, 0, 0, &k);
    return s;
}

// Reading a CRAFT container records its children's status and takes the
// definitions among its children.
RtStatus gCraftChildren = 0;
// Definitions taken from a CRAFT container. They belong to this list until a test or freeAll
// destroys them.
std::vector<RtParameter *> gCraftDefs;
// Every CRAFT container read gives this one static object as its result. The type is registered
// without a release function, so nothing tries to free it.
Craft gCraftRead{CRAFT, {}, {}};

// Keeps the children's status aside and returns only the result of setting the object, so a bad
// child does not by itself make the container's read fail. A test can then check the exact status
// of the child.
RtStatus craftRead(RtArchiveElement *e, RtStatus children) {
    gCraftChildren = children;
    if (RtGenericReference *list = RiSMAElementGetChildren(e)) {
        RtGenericReference *p = list->next;
        do {
            auto *v = (RtArchiveValue *)p->datum;
            if (v && v->type == (RtInt32)ARG_DEF && v->value) {
                gCraftDefs.push_back((RtParameter *)v->value);
                v->type = -1;
                v->value = nullptr;
            }
            p = p->next;
        } while (p != list->next);
    }
    return RiSMAElementSetObject(e, &gCraftRead);
}

// Serves every type whose value sits in the 32-bit member: enums, bitfields and booleans as well
// as RtNat32, and small non-negative RtInt32 values. The rest of the value is zeroed.
RtData nat(RtType t, RtNat32 v) {
    RtData d{};
    d.type = t;
    d.u.n32 = v;
    return d;
}
// Borrows the text; the cast only fits the pointer to the non-const member.
RtData str(const char *s) {
    RtData d{};
    d.type = RI_TYPE_STRING;
    d.u.str = (char *)s;
    return d;
}
// n counts elements, not bytes, and the elements are borrowed. The type must say how they are laid
// out.
RtData arr(RtType t, RtNat32 n, const void *data) {
    RtData d{};
    d.type = t;
    d.u.arr.count = n;
    d.u.arr.data = (void *)data;
    return d;
}
// Also used for RI_TYPE_FLOAT, whose single value is kept in the double member of RtData.
RtData dbl(RtType t, double v) {
    RtData d{};
    d.type = t;
    d.u.d = v;
    return d;
}

class ParamArchiveTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // An ASSERT in the base SetUp returns from that function only, so its failure has to be
        // asked for here before the archive is started.
        ASSERT_FALSE(HasFatalFailure());
        startArchive();
    }
    // A new kernel: the archive module forgets every type it had.
    void restart() {
        // The sets and definitions were made in the running kernel, so they are destroyed before
        // it terminates.
        freeAll();
        RiSystemTerminate();
        ASSERT_EQ(RiSystemInitialise(), 0u);
        // Set between initialise and start, so the capture is in place for anything the start
        // reports.
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_DIAGNOSTIC, (RtFunc)captureDiagnostic), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        startArchive();
    }
    // The module is installed and the system started again before the test types are defined,
    // since defining a type needs the archive module to be there. An ASSERT here leaves only this
    // function, so tests that call restart check HasFatalFailure afterwards.
    void startArchive() {
        ASSERT_EQ(RiInstallModule(RiEntrySMAIO), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(SmaXmlInstall(), 0u); // the text form's parser
        RcTagIntBase *t = RiSMAObjectTypeDefine(PARAM_SET, "ParamSet", setCreate, setRead, setWrite, setRelease,
                                                nullptr, nullptr, nullptr);
        ASSERT_NE(t, nullptr);
        ASSERT_NE(RiSMAObjectTypeDefine(CRAFT, "Craft", nullptr, craftRead, craftWrite, nullptr, nullptr, nullptr,
                                        nullptr),
                  nullptr);
        // Drops what the start-up itself reported, so a test begins with an empty list.
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        freeAll();
        KernelTest::TearDown();
    }
    // Histories and collections refer to the definitions and go first; the definitions follow one
    // by one. Each list is cleared afterwards, so the call from restart and the later one from
    // TearDown do not destroy anything twice.
    void freeAll() {
        for (ParamSet *s : gSets) {
            if (s->history) RiParameterHistoryDestroy(s->history, nullptr);
            if (s->collection) RiCollectionDestroy(s->collection, nullptr);
            for (RtParameter *d : s->defs) RiParameterDestroy(d, 0);
            delete s;
        }
        gSets.clear();
        for (RtParameter *d : gCraftDefs) RiParameterDestroy(d, 0);
        gCraftDefs.clear();
        for (RtParameter *d : owned) RiParameterDestroy(d, 0);
        owned.clear();
    }

    std::vector<RtParameter *> owned; // destroyed at the end of the test

    // The order of arguments differs from RiParameterCreate, which takes the parameter type first
    // and the uid last. The default paramType has bit 0x1 set, which lets the default value,
    // constraints and names travel in an archive. The result is null if creation fails, and
    // otherwise belongs to owned.
    RtParameter *make(RtType type, const char *name, const RtData *def, RtNat32 uid = 7,
                      RtBitfield paramType = 1, RtVersion version = 0x07040100u, RtEnum flags = 0x21) {
        RtParameter *p = nullptr;
        EXPECT_EQ(RiParameterCreate(paramType, type, flags, name, def, version, uid, &p), 0u);
        if (p) owned.push_back(p);
        return p;
    }

    // Without a status pointer a failed write is a test failure; with one, the status is handed to
    // the caller to judge.
    static std::vector<RtNat8> write(RtNat32 type, void *object, RtStatus *status = nullptr, bool text = false) {
        RtStatus s;
        std::vector<RtNat8> bytes = writePair((RtInt32)type, object, text ? 1 : 0, &s);
        if (status)
            *status = s;
        else
            EXPECT_EQ(s, 0u);
        return bytes;
    }

    static RtStatus read(const std::vector<RtNat8> &bytes, RtArchivePair *pair, bool text = false) {
        return readPair(bytes, text ? 1 : 0, pair);
    }

    // Writes a definition and reads it back (the copy is destroyed at the end).
    RtParameter *roundTrip(RtParameter *p, bool text = false) {
        RtArchivePair pair{};
        EXPECT_EQ(read(write(ARG_DEF, p, nullptr, text), &pair, text), 0u);
        // The checks here do not stop the test, so the result may be null and callers must test it
        // before use.
        EXPECT_EQ(pair.type, (RtInt32)ARG_DEF);
        auto *back = (RtParameter *)pair.value;
        if (back) owned.push_back(back);
        return back;
    }

    // n counts minimum and maximum pairs, so limits and flags hold 2 * n entries each, in the
    // order min, max, min, max. The limits are 4-byte integers for the two integer types and
    // doubles for the rest, RI_TYPE_FLOAT included. A flag of 0 leaves that limit open.
    static RtParamConstraint *range(RtType type, RtNat32 n, const void *limits, std::vector<RtBoolean> flags) {
        RtParamConstraint *c = RiParamConstraintCreate(type, RI_CONSTRAINT_RANGE);
        EXPECT_NE(c, nullptr);
        RtData count = nat(RI_TYPE_NAT32, n), lim{}, fl{};
        lim.type = RI_TYPE_GENERICPTR;
        lim.u.ptr = (void *)limits;
        fl.type = 17;
        fl.u.ptr = flags.data();
        // The settings end with a null pointer, which must stay last.
        const RtData *settings[] = {&count, &lim, &fl, nullptr};
        EXPECT_EQ(RiParamConstraintModify(c, settings), 0u);
        return c;
    }
    // items holds n string pointers for a text list and n RtNat32 values for the other kinds;
    // nothing checks that it matches.
    static RtParamConstraint *list(RtType type, RtNat32 kind, RtNat32 n, const void *items) {
        RtParamConstraint *c = RiParamConstraintCreate(type, kind);
        EXPECT_NE(c, nullptr);
        RtData count = nat(RI_TYPE_NAT32, n), v{};
        v.type = RI_TYPE_GENERICPTR;
        v.u.ptr = (void *)items;
        const RtData *settings[] = {&count, &v, nullptr};
        EXPECT_EQ(RiParamConstraintModify(c, settings), 0u);
        return c;
    }
    // Hands a new constraint to slot code of p (the definition holds it alone).
    static void attach(RtParameter *p, RtNat32 code, RtParamConstraint *c) {
        // Code 4 fills constraint4 and code 3 fills constraint3. The constraint then goes with the
        // definition, so callers do not destroy it.
        RtData v{};
        v.type = RI_TYPE_GENERICPTR;
        v.u.ptr = c;
        EXPECT_EQ(RiParameterOverride(p, code, &v), 0u);
    }
};

// The things a constraint answers: kind, count, values (bytes) and, for ranges, flags.
struct ConstraintView {
    RtNat32 kind = 0, count = 0;
    std::vector<RtNat8> values;
    std::vector<RtBoolean> flags;
    std::vector<std::string> texts;
    // Compares contents rather than pointers, since a constraint that was read back has its own
    // storage.
    bool operator==(const ConstraintView &) const = default;
};

// A null constraint gives an empty view with kind 0. Two missing constraints therefore compare
// equal, so a test that needs one to exist has to check that separately.
ConstraintView view(RtParamConstraint *c) {
    ConstraintView v;
    if (!c) return v;
    RtData d{};
    EXPECT_EQ(RiParamConstraintEnquire(c, 1, &d), 0u);
    v.kind = d.u.n32;
    EXPECT_EQ(RiParamConstraintEnquire(c, 6, &d), 0u);
    v.count = d.u.n32;
    EXPECT_EQ(RiParamConstraintEnquire(c, 7, &d), 0u);
    const void *items = d.u.ptr;
    if (v.kind == RI_CONSTRAINT_RANGE) {
        RtData base{}, flags{};
        RiParamConstraintEnquire(c, 8, &base);
        RiParamConstraintEnquire(c, 9, &flags);
        // Range limits take 4 bytes for the two integer types and 8 for the others. One RtInt32
        // pair is 4 * 2 * 1 = 8 bytes, three colour pairs are 8 * 2 * 3 = 48.
        size_t size = base.u.n32 == RI_TYPE_INT32 || base.u.n32 == RI_TYPE_NAT32 ? 4 : 8;
        if (items) v.values.assign((const RtNat8 *)items, (const RtNat8 *)items + size * 2 * v.count);
        if (flags.u.ptr) v.flags.assign((RtBoolean *)flags.u.ptr, (RtBoolean *)flags.u.ptr + 2 * v.count);
    } else if (v.kind == RI_CONSTRAINT_TEXT_LIST) {
        // Text lists are copied as strings, because comparing the bytes of the list would compare
        // addresses.
        for (RtNat32 i = 0; i < v.count; ++i) v.texts.push_back(((char **)items)[i]);
    } else if (items) {
        // Enumeration and bitfield lists hold 4-byte values, so three of them make 12 bytes.
        v.values.assign((const RtNat8 *)items, (const RtNat8 *)items + 4 * v.count);
    }
    return v;
}

// Compares the fields that travel as attributes; default value, constraints and names are left to
// the caller. The ASSERT ends only this helper, so callers still have to test b themselves.
void expectSameDefinition(const RtParameter *a, const RtParameter *b) {
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(a->name, b->name);
    EXPECT_EQ(a->type, b->type);
    EXPECT_EQ(a->uid, b->uid);
    EXPECT_EQ(a->version, b->version);
    EXPECT_EQ(a->flags, b->flags);
    EXPECT_EQ(a->paramType, b->paramType);
}

// ---- Registration -------------------------------------------------------------------------------

TEST_F(ParamArchiveTest, EveryTypeIsRegisteredOncePerArchiveModule) {
    const std::vector<std::pair<RtNat32, const char *>> types = {
        {0x10001, "ArgDef"},           {0x10010, "LocaleArgName"},          {0x10011, "LocaleNames"},
        {0x10002, "ConstraintInt32"},  {0x10003, "ConstraintNat32"},        {0x10004, "ConstraintNat8"},
        {0x10005, "ConstraintFloat"},  {0x10006, "ConstraintDouble"},       {0x10007, "ConstraintColour"},
        {0x10008, "ConstraintPoint"},  {0x10009, "ConstraintVector"},       {0x1000A, "ConstraintDoublePoint"},
        {0x1000B, "ConstraintDoubleVector"}, {0x1000C, "ConstraintEnum"},   {0x1000D, "ConstraintBitfield"},
        {0x1000E, "ConstraintString"}, {0x1000F, "ConstraintShader"},
    };
    for (auto &[id, name] : types) {
        RcTagIntBase *t = RiSMAObjectTypeFind(id);
        ASSERT_NE(t, nullptr) << std::hex << id;
        EXPECT_STREQ(t->name, name);
        // The definition type alone is registered with a version; the constraint and name types
        // have 0.
        EXPECT_EQ(t->version, id == ARG_DEF ? 0x07040000u : 0u) << name;
    }
    // Kept so that a later lookup can be compared by address, which shows that the type is still
    // the same object and was not defined anew.
    RcTagIntBase *argDef = RiSMAObjectTypeFind(ARG_DEF);
    const std::vector<std::pair<RtNat32, RtType>> args = {
        {1, RI_TYPE_ENUM},  {2, RI_TYPE_STRING}, {3, RI_TYPE_NAT32}, {4, RI_TYPE_NAT32},
        {5, RI_TYPE_NAT32}, {6, RI_TYPE_FLOAT},  {7, RI_TYPE_FLOAT},  {8, RI_TYPE_NAT32},
        {9, RI_TYPE_ENUM},  {10, RI_TYPE_ENUM},  {11, RI_TYPE_BITFIELD}};
    for (auto &[n, type] : args) {
        ASSERT_NE(argDef->Arg(n), nullptr) << n;
        EXPECT_EQ(argDef->Arg(n)->valueType, type) << n;
    }
    EXPECT_EQ(RiSMAObjectTypeFind(0x10011)->Arg(2)->valueType, (RtType)RI_TYPE_GENERICPTR_ARRAY);
    EXPECT_EQ(RiSMAObjectTypeFind(0x10005)->Arg(0)->valueType, (RtType)RI_TYPE_FLOAT_ARRAY);
    // Bitfield constraints store their list as an enum array, not as an array of bitfields.
    EXPECT_EQ(RiSMAObjectTypeFind(0x1000D)->Arg(0)->valueType, (RtType)RI_TYPE_ENUM_ARRAY);
    // Later system updates find the types there and leave them alone.
    ASSERT_EQ(RiSystemStart(), 0u);
    EXPECT_EQ(RiSMAObjectTypeFind(ARG_DEF), argDef);
    // A new archive module (after a restart) gets them again.
    RiSystemTerminate();
    // The module that held argDef is gone from here on, so the pointer must not be used again.
    ASSERT_EQ(RiSystemInitialise(), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    EXPECT_EQ(RiSMAObjectTypeFind(ARG_DEF), nullptr); // no archive module: nothing registered
    ASSERT_EQ(RiInstallModule(RiEntrySMAIO), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    EXPECT_NE(RiSMAObjectTypeFind(ARG_DEF), nullptr);
}

// ---- Round trips ----------------------------------------------------------------------------------

TEST_F(ParamArchiveTest, RangeConstraintsOfEveryNumericTypeComeBack) {
    const RtInt32 ints[] = {-5, 10};
    const RtNat32 nats[] = {3, 0};
    // Doubles serve RI_TYPE_FLOAT too, because range takes its limits as doubles for all but the
    // integer types.
    const double one[] = {0.25, 0.75};
    // Three pairs, one per component: 0 to 1, -1 to 0 and 0.5 to 2.
    const double three[] = {0, 1, -1, 0, 0.5, 2};
    struct Case {
        RtType type;
        RtNat32 n;
        const void *limits;
        std::vector<RtBoolean> flags;
    };
    const std::vector<Case> cases = {
        {RI_TYPE_INT32, 1, ints, {1, 1}},        {RI_TYPE_NAT32, 1, nats, {1, 0}},
        {RI_TYPE_FLOAT, 1, one, {0, 1}},         {RI_TYPE_DOUBLE, 1, one, {1, 1}},
        {RI_TYPE_COLOUR, 3, three, {1, 1, 1, 0, 0, 1}}, {RI_TYPE_POINT, 3, three, {1, 1, 1, 1, 1, 1}},
        {RI_TYPE_VECTOR, 3, three, {0, 0, 1, 1, 0, 1}}, {RI_TYPE_DOUBLEPOINT, 3, three, {1, 0, 1, 0, 1, 0}},
        {RI_TYPE_DOUBLEVECTOR, 3, three, {0, 1, 0, 1, 0, 1}},
    };
    // Each of the nine types makes the trip once in binary and once as text.
    for (bool text : {false, true})
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << (text ? " text" : " binary"));
        RtData def{};
        def.type = c.type;
        RtParameter *p = make(c.type, "ranged", &def);
        attach(p, 4, range(c.type, c.n, c.limits, c.flags));
        // Slot 3 holds a second range: all limits open.
        std::vector<RtBoolean> open(2 * c.n, 0);
        attach(p, 3, range(c.type, c.n, c.limits, open));
        RtParameter *back = roundTrip(p, text);
        expectSameDefinition(p, back);
        // expectSameDefinition has already reported a null copy; this only keeps the rest of the
        // loop from using it.
        if (!back) continue;
        ConstraintView want = view(p->constraint4), got = view(back->constraint4);
        // Limits whose flag is 0 travel as 0.
        size_t size = want.values.size() / (2 * c.n);
        // Clears the open limits in the expected view. For the colour case the limits 0, 1, -1, 0,
        // 0.5, 2 with flags 1, 1, 1, 0, 0, 1 become 0, 1, -1, 0, 0, 2: the open 0.5 is lost, and
        // the open 0 was 0 already.
        for (size_t i = 0; i < 2 * c.n; ++i)
            if (!c.flags[i]) memset(want.values.data() + i * size, 0, size);
        EXPECT_EQ(got, want);
        ConstraintView want3 = view(p->constraint3), got3 = view(back->constraint3);
        // Values are not compared for this slot: with every limit open they come back as 0 and
        // differ from those given.
        EXPECT_EQ(got3.flags, want3.flags);
        EXPECT_EQ(got3.kind, (RtNat32)RI_CONSTRAINT_RANGE);
        ASSERT_NE(back->defaultValue, nullptr);
        EXPECT_EQ(back->defaultValue->type, c.type);
    }
}

TEST_F(ParamArchiveTest, FloatRangeWithOnlyAMinimumIsWrittenAsZeroZeroOneZero) {
    RtData plain = nat(RI_TYPE_BITFIELD, 0); // pages stored as they are
    // The search below needs the element's bytes to appear in the archive exactly as written.
    ASSERT_EQ(RiControlSet(RI_CONTROL_SMA_PAGER_FLAGS, &plain), 0u);
    RtData def = dbl(RI_TYPE_FLOAT, 0.5);
    RtParameter *p = make(RI_TYPE_FLOAT, "opacity", &def);
    // The 99 belongs to the open maximum, so it must appear in the archive as 0.
    const double limits[] = {0, 99};
    attach(p, 4, range(RI_TYPE_FLOAT, 1, limits, {1, 0}));
    std::vector<RtNat8> bytes = write(ARG_DEF, p);
    // Count 4, then the singles 0, 0, 1, 0 (big-endian).
    const RtNat8 content[] = {0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0x3F, 0x80, 0, 0, 0, 0, 0, 0};
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(content), std::end(content));
    EXPECT_NE(at, bytes.end());
    RtArchivePair pair{};
    ASSERT_EQ(read(bytes, &pair), 0u);
    auto *back = (RtParameter *)pair.value;
    ASSERT_NE(back, nullptr);
    owned.push_back(back);
    ConstraintView got = view(back->constraint4);
    EXPECT_EQ(got.flags, (std::vector<RtBoolean>{1, 0}));
    EXPECT_EQ(back->defaultValue->u.d, 0.5);
    // A slot that had no constraint when written stays empty after the read.
    EXPECT_EQ(back->constraint3, nullptr);
}

TEST_F(ParamArchiveTest, ListConstraintsLocalisedNamesAndNamesListsComeBack) {
    const RtNat32 values[] = {1, 2, 5};
    const char *texts[] = {"low", "medium", "high"};
    const char *french[] = {"bas", "moyen", "haut"};
    const char *plain[] = {"Low", "Medium", "High"};
    struct Case {
        RtType type;
        RtNat32 kind;
    };
    for (Case c : {Case{RI_TYPE_ENUM, RI_CONSTRAINT_ENUMERATION}, Case{RI_TYPE_BITFIELD, RI_CONSTRAINT_BITFIELD},
                   Case{RI_TYPE_STRING, RI_CONSTRAINT_TEXT_LIST}}) {
        SCOPED_TRACE(c.type);
        RtData def = c.type == RI_TYPE_STRING ? str("medium") : nat(c.type, 2);
        RtParameter *p = make(c.type, "quality", &def);
        attach(p, 4, list(c.type, c.kind, 3, c.type == RI_TYPE_STRING ? (const void *)texts : values));
        RtData fr = str("french"), nameFr = str("qualite"), nameNone = str("quality level");
        EXPECT_EQ(RiParameterSetArg(p, RI_PARAM_KEY_LOCALE_NAME, &fr, &nameFr), 0u);
        // A null locale makes an entry that belongs to no language, next to the French one.
        EXPECT_EQ(RiParameterSetArg(p, RI_PARAM_KEY_LOCALE_NAME, nullptr, &nameNone), 0u);
        // Text lists share the key of the enum names; bitfields alone have their own.
        const char *key = c.type == RI_TYPE_BITFIELD ? RI_PARAM_KEY_BITFIELD_NAMES : RI_PARAM_KEY_ENUM_NAMES;
        RtData frNames = arr(RI_TYPE_GENERICPTR_ARRAY, 3, french), plainNames = arr(RI_TYPE_GENERICPTR_ARRAY, 3, plain);
        EXPECT_EQ(RiParameterSetArg(p, key, &fr, &frNames), 0u);
        EXPECT_EQ(RiParameterSetArg(p, key, nullptr, &plainNames), 0u);

        RtParameter *back = roundTrip(p);
        expectSameDefinition(p, back);
        if (!back) continue;
        EXPECT_EQ(view(back->constraint4), view(p->constraint4));
        // Checked on its own because two null constraints would pass the comparison above.
        EXPECT_EQ(view(back->constraint4).kind, c.kind);
        ASSERT_NE(back->defaultValue, nullptr);
        if (c.type == RI_TYPE_STRING)
            EXPECT_STREQ(back->defaultValue->u.str, "medium");
        else
            EXPECT_EQ(back->defaultValue->u.n32, 2u);
        RtData q = str("french");
        EXPECT_EQ(RiParameterEnquire(back, 8, &q), 0u);
        EXPECT_STREQ(q.u.str, "qualite");
        // The entry of no locale travels too.
        const RtParamLocaleEntry *none = nullptr;
        // back->locales is the last node of a circular list. The walk starts at the node after it
        // and stops once the last node itself has been looked at.
        for (RtGenericReference *n = back->locales->next;; n = n->next) {
            auto *entry = (const RtParamLocaleEntry *)n->datum;
            if (!entry->locale) none = entry;
            if (n == back->locales) break;
        }
        ASSERT_NE(none, nullptr);
        EXPECT_STREQ(none->name, "quality level");
        for (auto [locale, want] : {std::pair{"french", french}, std::pair{(const char *)nullptr, plain}}) {
            // For the entry of no locale, l stays empty and a null pointer is passed in its place.
            RtData l = locale ? str(locale) : RtData{}, names{};
            EXPECT_EQ(RiParameterGetArg(back, key, locale ? &l : nullptr, &names), 0u);
            ASSERT_EQ(names.u.arr.count, 3u);
            for (int i = 0; i < 3; ++i) EXPECT_STREQ(((char **)names.u.arr.data)[i], want[i]);
        }
    }
}

TEST_F(ParamArchiveTest, DefinitionsWithoutArchivedPartsAndUnwrittenConstraints) {
    // Without bit 0x1 only the six attributes travel.
    RtData def = nat(RI_TYPE_INT32, 4);
    // The parameter type 0x8 lacks bit 0x1. The 3 at the end is the flags argument, which has no
    // part in this.
    RtParameter *bare = make(RI_TYPE_INT32, "bare", &def, 9, 0x8, 0x07040200u, 3);
    const RtInt32 limits[] = {0, 9};
    // The constraint and the name below are there to be left out: the copy must have neither.
    attach(bare, 4, range(RI_TYPE_INT32, 1, limits, {1, 1}));
    RtData locale = str("german"), name = str("nackt");
    EXPECT_EQ(RiParameterSetArg(bare, RI_PARAM_KEY_LOCALE_NAME, &locale, &name), 0u);
    RtParameter *back = roundTrip(bare);
    expectSameDefinition(bare, back);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->defaultValue, nullptr);
    EXPECT_EQ(back->constraint4, nullptr);
    EXPECT_EQ(back->locales, nullptr);

    // An RtBoolean's constraint has no archive type; the definition still travels.
    RtData t = nat(RI_TYPE_BOOLEAN, 1);
    RtParameter *flag = make(RI_TYPE_BOOLEAN, "flag", &t);
    const RtNat32 both[] = {0, 1};
    attach(flag, 4, list(RI_TYPE_BOOLEAN, RI_CONSTRAINT_ENUMERATION, 2, both));
    back = roundTrip(flag);
    expectSameDefinition(flag, back);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->constraint4, nullptr);
    // Unlike the bare definition, this one has bit 0x1 set, so its default value travels although
    // its constraint does not.
    EXPECT_EQ(back->defaultValue->u.n32, 1u);
}

TEST_F(ParamArchiveTest, HistoriesAndCollectionsOfDefinitionsComeBack) {
    auto *set = new ParamSet;
    gSets.push_back(set);
    const double limits[] = {0, 1};
    // The three versions differ step by step. The second closes the maximum of the range, and the
    // third has the name gain2 and the default 0.4 in place of gain and 0.2.
    for (RtVersion v : {0x07010300u, 0x07020300u, 0x07040300u}) {
        RtData def = dbl(RI_TYPE_DOUBLE, v == 0x07040300u ? 0.4 : 0.2);
        RtParameter *p = make(RI_TYPE_DOUBLE, v == 0x07040300u ? "gain2" : "gain", &def, 1, 1, v);
        attach(p, 4, range(RI_TYPE_DOUBLE, 1, limits, {1, (RtBoolean)(v > 0x07010300u)}));
        // make has already put p into owned, so the set only borrows it until the list is cleared
        // below.
        set->defs.push_back(p);
    }
    std::vector<RtNat8> bytes = write(PARAM_SET, set);
    set->defs.clear(); // the originals stay in owned
    RtArchivePair pair{};
    ASSERT_EQ(read(bytes, &pair), 0u);
    auto *back = (ParamSet *)pair.value;
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->defs.size(), 3u);
    RtNat32 count = 0;
    EXPECT_EQ(RiCollectionGetCount(back->collection, 0, &count), 0u);
    EXPECT_EQ(count, 3u);
    RtVersion earliest = 0, latest = 0;
    EXPECT_EQ(RiParameterHistoryGetEarliestVersion(back->history, &earliest), 0u);
    EXPECT_EQ(RiParameterHistoryGetLatestVersion(back->history, &latest), 0u);
    EXPECT_EQ(earliest, 0x07010300u);
    EXPECT_EQ(latest, 0x07040300u);
    RtParameter *at = nullptr;
    // No definition has this version. It lies between 0x07020300 and 0x07040300, and the answer is
    // the newest definition that is not later, the one of 0x07020300.
    EXPECT_EQ(RiParameterHistoryGetDefAtVersion(back->history, 0x07030000u, &at), 0u);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->version, 0x07020300u);
    EXPECT_EQ(at->defaultValue->u.d, 0.2);
    RtBitfield change = 0;
    EXPECT_EQ(RiParameterHistoryChangeInVersion(back->history, 0x07020300u, &change), 0u);
    EXPECT_EQ(change, 16u); // constraint 4 changed
    EXPECT_EQ(RiParameterHistoryChangeInVersion(back->history, 0x07040300u, &change), 0u);
    // The range is the same in both versions, so bit 16 must not be set: 1 + 64 = 65.
    EXPECT_EQ(change, 1u | 64u); // name and default
}

TEST_F(ParamArchiveTest, BinaryToTextToBinaryKeepsTheBytes) {
    RtData def = nat(RI_TYPE_ENUM, 2);
    RtParameter *p = make(RI_TYPE_ENUM, "mode", &def);
    const RtNat32 values[] = {1, 2, 5};
    attach(p, 4, list(RI_TYPE_ENUM, RI_CONSTRAINT_ENUMERATION, 3, values));
    // The characters & < > have a meaning in XML, so the name comes back whole only if the text
    // form escapes them.
    RtData fr = str("french"), name = str("mode & <type>");
    EXPECT_EQ(RiParameterSetArg(p, RI_PARAM_KEY_LOCALE_NAME, &fr, &name), 0u);
    std::vector<RtNat8> binary = write(ARG_DEF, p);
    // Format 0 is binary and 1 is text, so the two conversions go from binary to text and back to
    // binary.
    RcDataSource *from = RiSMAMemorySourceCreate(0), *text = RiSMAMemorySourceCreate(1),
                 *again = RiSMAMemorySourceCreate(0);
    // The source is handed a block from the kernel's allocator instead of the vector's own memory,
    // and the test does not free that block itself.
    void *copy = RiAllocate(binary.size());
    memcpy(copy, binary.data(), binary.size());
    ASSERT_EQ(RiSMAMemorySourceSetData(from, copy, (RtNat32)binary.size()), 0u);
    EXPECT_EQ(RiSMASourceConvert(from, text), 0u);
    EXPECT_EQ(RiSMASourceConvert(text, again), 0u);
    void *data = nullptr;
    RtNat32 n = RiSMAMemorySourceGetData(text, &data);
    // Copies the text, because data is reused for the second archive further down.
    std::string xml((char *)data, n);
    EXPECT_NE(xml.find("ArgDef"), std::string::npos) << xml;
    EXPECT_NE(xml.find("ConstraintEnum"), std::string::npos) << xml;
    // The check by an outside parser runs only where the tool is installed; elsewhere the test
    // goes on without it. The process id in the file name keeps test runs at the same time apart.
    if (std::system("command -v xmllint >/dev/null 2>&1") == 0) {
        std::string path = testing::TempDir() + "quarn_param_" + std::to_string(getpid()) + ".xml";
        std::ofstream(path, std::ios::binary) << xml;
        EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0) << xml;
        std::remove(path.c_str());
    }
    n = RiSMAMemorySourceGetData(again, &data);
    EXPECT_EQ(std::vector<RtNat8>((RtNat8 *)data, (RtNat8 *)data + n), binary);
    RiSMASourceRelease(from);
    RiSMASourceRelease(text);
    RiSMASourceRelease(again);
    // And the text reads back as the definition.
    RtParameter *back = roundTrip(p, true);
    expectSameDefinition(p, back);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(view(back->constraint4), view(p->constraint4));
    RtData q = str("french");
    EXPECT_EQ(RiParameterEnquire(back, 8, &q), 0u);
    EXPECT_STREQ(q.u.str, "mode & <type>");
}

// An element type the definition does not know travels through it.
constexpr RtNat32 EXTRA = 0x7F0202u;
std::string gExtraNote;
int gExtraMarker;

RtStatus extraRead(RtArchiveElement *e, RtStatus children) {
    RtData *note = RiSMAElementGetAttribute(e, 1, 1);
    // Copied into a global so that the test can look at the note after the read is over. A missing
    // note gives an empty string.
    gExtraNote = note && note->u.str ? note->u.str : "";
    // The object is a static marker and the type's release function does nothing, so there is
    // nothing to free.
    return RiSMAElementSetObject(e, &gExtraMarker);
}

TEST_F(ParamArchiveTest, UnknownChildrenAreKeptAndWrittenBack) {
    // A lambda because the type is lost with each restart and has to be defined again in the last
    // kernel. Its ASSERTs leave only the lambda.
    auto defineExtra = [] {
        // A version the tag table declares, so a kernel without the type can skip it.
        RcTagIntBase *x = RiSMAObjectTypeDefineVersion(EXTRA, "Extra", 0x07040000u, nullptr, extraRead, craftWrite,
                                                       setRelease, nullptr, nullptr, nullptr);
        ASSERT_NE(x, nullptr);
        ASSERT_EQ(RiSMAObjectTypeAddAttribute(x, 1, "note", RI_TYPE_STRING), 0u);
    };
    defineExtra();
    // A definition with just a type and a name, and one Extra child. Written as CRAFT, its outer
    // element is still an ArgDef, so the read below gives an RtParameter.
    Craft c{ARG_DEF, {{1, nat(RI_TYPE_ENUM, RI_TYPE_INT32)}, {2, str("withExtra")}}, {Craft{EXTRA, {{1, str("keep me")}}, {}}}};
    std::vector<RtNat8> first = write(CRAFT, &c);

    // A kernel without the type keeps the element with the definition ...
    restart();
    ASSERT_FALSE(HasFatalFailure());
    RtArchivePair pair{};
    ASSERT_EQ(read(first, &pair), 0u);
    auto *p = (RtParameter *)pair.value;
    ASSERT_NE(p, nullptr);
    owned.push_back(p);
    // The definition carries the elements it could not read in its archive handle, and the later
    // write takes them from there.
    auto *kept = (RcUnknownElement *)p->archiveHandle;
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->childCount, 1u);
    EXPECT_EQ(kept->children[0]->type, (RtInt32)EXTRA);
    // ... and writes it back.
    std::vector<RtNat8> second = write(ARG_DEF, p);

    // restart destroys p and the kept element with it, which is why the second archive has to be
    // written before this point.
    restart();
    ASSERT_FALSE(HasFatalFailure());
    defineExtra();
    // Emptied first, so the note found below can only come from this read.
    gExtraNote.clear();
    ASSERT_EQ(read(second, &pair), 0u);
    ASSERT_NE(pair.value, nullptr);
    owned.push_back((RtParameter *)pair.value);
    EXPECT_STREQ(((RtParameter *)pair.value)->name, "withExtra");
    EXPECT_EQ(gExtraNote, "keep me");
}

TEST_F(ParamArchiveTest, TruncatedArchivesFailWithoutLeaks) {
    RtData plain = nat(RI_TYPE_BITFIELD, 0);
    ASSERT_EQ(RiControlSet(RI_CONTROL_SMA_PAGER_FLAGS, &plain), 0u);
    RtData def = nat(RI_TYPE_ENUM, 2);
    RtParameter *p = make(RI_TYPE_ENUM, "mode", &def);
    const RtNat32 values[] = {1, 2, 5};
    const char *names[] = {"one", "two", "five"};
    attach(p, 4, list(RI_TYPE_ENUM, RI_CONSTRAINT_ENUMERATION, 3, values));
    RtData fr = str("french"), name = str("mode"), list = arr(RI_TYPE_GENERICPTR_ARRAY, 3, names);
    EXPECT_EQ(RiParameterSetArg(p, RI_PARAM_KEY_LOCALE_NAME, &fr, &name), 0u);
    EXPECT_EQ(RiParameterSetArg(p, RI_PARAM_KEY_ENUM_NAMES, &fr, &list), 0u);
    std::vector<RtNat8> bytes = write(ARG_DEF, p);
    // Every cut either fails or (cut after the last element) gives the
    // definition. The elements sit at the end: dense cuts there, a sample before.
    const size_t tail = bytes.size() > 256 ? bytes.size() - 256 : 0;
    // Steps of 61 run until the last 256 bytes are reached, then steps of 3. With 1000 bytes the
    // tail starts at 744: the cuts are 0, 61 and so on to 732, then 793, 796, 799 up to the end.
    // The full length is not tried.
    for (size_t cut = 0; cut < bytes.size(); cut += cut < tail ? 61 : 3) {
        std::vector<RtNat8> part(bytes.begin(), bytes.begin() + (long)cut);
        RtArchivePair pair{};
        RtStatus s = read(part, &pair);
        if (pair.value) {
            EXPECT_EQ(pair.type, (RtInt32)ARG_DEF) << cut;
            // Destroyed at once instead of joining owned, so copies do not pile up over the many
            // cuts.
            RiParameterDestroy((RtParameter *)pair.value, 0);
        } else {
            EXPECT_NE(s, 0u) << cut;
        }
    }
}

// ---- Reading what the writer would not produce -----------------------------------------------------

TEST_F(ParamArchiveTest, MissingAttributesTakeTheirDefaults) {
    // Only attribute 1, the type, and attribute 2, the name, are given; version, parameter type
    // and uid must come from the registered defaults.
    Craft c{ARG_DEF, {{1, nat(RI_TYPE_ENUM, RI_TYPE_INT32)}, {2, str("lean")}}, {}};
    RtArchivePair pair{};
    ASSERT_EQ(read(write(CRAFT, &c), &pair), 0u);
    auto *p = (RtParameter *)pair.value;
    ASSERT_NE(p, nullptr);
    owned.push_back(p);
    EXPECT_STREQ(p->name, "lean");
    // This default differs from 0x07040000, the version the ArgDef type itself is registered with.
    EXPECT_EQ(p->version, 0x07040300u);
    EXPECT_EQ(p->paramType, 1u);
    EXPECT_EQ(p->uid, 0u);
}

TEST_F(ParamArchiveTest, BadElementsAnswerTheirStatuses) {
    const double three[] = {0, 0, 1};
    // The two defaults are borrowed by the crafted children through Craft::value, so they must
    // live as long as cases.
    RtData defInt = nat(RI_TYPE_INT32, 3);
    RtData defDouble = dbl(RI_TYPE_DOUBLE, 2.5);
    struct Case {
        const char *what;
        Craft craft;
        RtStatus status;
        RtType type; // of the definition read back; 0 when none
    };
    // A default of another type is reported in the status, but the definition is kept and takes
    // the type of the default. Three elements cannot make a range, since one pair needs four.
    // Incomplete names are dropped without an error, while a name or constraint that has no
    // definition around it answers 2.
    std::vector<Case> cases = {
        {"default of another type", Craft{ARG_DEF, {{1, nat(RI_TYPE_ENUM, RI_TYPE_INT32)}, {2, str("d")}}, {}}, 0x20000000u,
         RI_TYPE_DOUBLE},
        {"range of three elements",
         Craft{ARG_DEF, {{1, nat(RI_TYPE_ENUM, RI_TYPE_FLOAT)}, {2, str("r")}},
               {Craft{0x10005, {{0, arr(RI_TYPE_FLOAT_ARRAY, 3, three)}}, {}}}},
         RI_ERR_BAD_ARG, 0},
        {"localised name without a name and an empty names list",
         Craft{ARG_DEF, {{1, nat(RI_TYPE_ENUM, RI_TYPE_INT32)}, {2, str("n")}},
               {Craft{0x10010, {{1, str("fr")}}, {}}, Craft{0x10011, {{1, str("fr")}, {2, arr(RI_TYPE_GENERICPTR_ARRAY, 0, nullptr)}}, {}}}},
         0, RI_TYPE_INT32},
        {"localised name outside a definition", Craft{0x10010, {{2, str("x")}, {1, str("fr")}}, {}}, 2, 0},
        {"constraint outside a definition", Craft{0x1000C, {{0, arr(RI_TYPE_ENUM_ARRAY, 0, nullptr)}}, {}}, 2, 0},
        {"no type and no default", Craft{ARG_DEF, {{2, str("untyped")}}, {}}, RI_ERR_BAD_ARG, 0},
        {"hostile version", Craft{ARG_DEF, {{1, nat(RI_TYPE_ENUM, RI_TYPE_INT32)}, {2, str("v")}, {4, nat(RI_TYPE_NAT32, 0xC00)}}, {}},
         RI_ERR_BAD_ARG, 0},
    };
    // Tag 5 writes the double 2.5 into a definition declared as RI_TYPE_INT32, which is why that
    // case expects RI_TYPE_DOUBLE.
    cases[0].craft.kids.push_back(Craft{5, {}, {}, &defDouble});
    // Placed in front of the constraint, so the definition meets a default value before the bad
    // range.
    cases[1].craft.kids.insert(cases[1].craft.kids.begin(), Craft{1, {}, {}, &defInt});
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Inside a container, whose read sees the element's status.
        Craft outer{CRAFT, {}, {c.craft}};
        // A value that no case expects, so a read that does not get as far as craftRead cannot
        // pass with the status of the case before.
        gCraftChildren = 0xFFFFFFFFu;
        RtArchivePair pair{};
        // The outer read succeeds even when the element inside is bad; the fault shows only in
        // gCraftChildren.
        EXPECT_EQ(read(write(CRAFT, &outer), &pair), 0u);
        EXPECT_EQ(pair.value, &gCraftRead);
        EXPECT_EQ(gCraftChildren, c.status);
        if (c.type) {
            ASSERT_EQ(gCraftDefs.size(), 1u);
            EXPECT_EQ(gCraftDefs[0]->type, c.type);
            if (c.type == RI_TYPE_DOUBLE) {
                EXPECT_EQ(gCraftDefs[0]->defaultValue->u.d, 2.5);
            } else {
                // The one other case that yields a definition is that of the incomplete names,
                // which must leave no locale entry behind.
                EXPECT_EQ(gCraftDefs[0]->locales, nullptr);
            }
        } else {
            EXPECT_TRUE(gCraftDefs.empty());
        }
        // Emptied after every case, because the next one counts the definitions from zero.
        for (RtParameter *d : gCraftDefs) RiParameterDestroy(d, 0);
        gCraftDefs.clear();
    }
}

} // namespace
