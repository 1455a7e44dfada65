// The "transform" property of primitives: attaching, reference counts,
// groups, copies, and shared transforms through object streams and archives.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quarn/riiomgr.h"
#include "quarn/riobject.h"
#include "quarn/rimemman.h"
#include "quarn/rismaio.h"
#include "smaxml.h"
#include "transform_fixture.h"

namespace {

using TransformPropertyTest = TransformTest;

// The caller owns the single reference of the result and has to destroy it, also after attaching
// it to a primitive, which takes a reference of its own.
RtTransform *translation(double x, double y, double z) {
    RtTransform *t = RiTransformCreate();
    const RtVector v = {x, y, z};
    RiTransformTranslate(t, v);
    return t;
}

bool hasFlag(RtPrim *p) { return (RiPrimitiveGetFlags(p) & RI_PRIM_HAS_TRANSFORM) != 0; }

TEST_F(TransformPropertyTest, AttachingExchangesReferences) {
    RtPrim *p = RiPrimitiveCreate(nullptr, RI_PRIM_MESH);
    EXPECT_EQ(RiPrimitiveGetTransform(p), nullptr); // never had one
    RtTransform *a = translation(1, 0, 0), *b = translation(0, 1, 0);
    ASSERT_EQ(RiPrimitiveSetTransform(p, a), 0u);
    EXPECT_EQ(refs(a), 2);
    EXPECT_TRUE(hasFlag(p));
    ASSERT_EQ(RiPrimitiveSetTransform(p, a), 0u); // the same again: unchanged
    EXPECT_EQ(refs(a), 2);
    // Replacing takes a reference to the new transform and gives back the one to the old, so a
    // falls to its creator's 1 while b rises to 2.
    ASSERT_EQ(RiPrimitiveSetTransform(p, b), 0u);
    EXPECT_EQ(refs(a), 1);
    EXPECT_EQ(refs(b), 2);
    EXPECT_EQ(RiPrimitiveGetTransform(p), b);
    RtPrim *copy = RiPrimitiveCopy(p, nullptr);
    ASSERT_NE(copy, nullptr);
    // A copied primitive shares the transform instead of duplicating it: the creator, p and the
    // copy make 3. Changing b would therefore move both primitives.
    EXPECT_EQ(refs(b), 3);
    EXPECT_EQ(RiPrimitiveGetTransform(copy), b);
    // Passing null is the way to detach. It gives back the reference of p and clears the flag,
    // while the copy keeps its own hold on b.
    ASSERT_EQ(RiPrimitiveSetTransform(p, nullptr), 0u);
    EXPECT_EQ(refs(b), 2);
    EXPECT_FALSE(hasFlag(p));
    EXPECT_EQ(RiPrimitiveGetTransform(p), nullptr);
    EXPECT_EQ(RiPrimitiveSetTransform(nullptr, a), 0x40000012u);
    EXPECT_EQ(RiPrimitiveGetTransform(nullptr), nullptr);
    EXPECT_EQ(RiPrimitiveDestroy(copy), 0u);
    EXPECT_EQ(refs(b), 1);
    RiPrimitiveDestroy(p);
    RiTransformDestroy(a);
    RiTransformDestroy(b);
    EXPECT_EQ(xfState()->live, 0u);
}

TEST_F(TransformPropertyTest, ProjectiveTransformsAreRefused) {
    RtPrim *p = RiPrimitiveCreate(nullptr, RI_PRIM_MESH);
    RtTransform *a = translation(1, 0, 0);
    ASSERT_EQ(RiPrimitiveSetTransform(p, a), 0u);
    RtMatrix m;
    RiMatrixSetIdentity(m);
    // Column 3 yields the homogeneous coordinate, so a point now gets w = 1 + 0.5 * y. The define
    // accepts such a matrix; the primitive property does not.
    m[1][3] = 0.5;
    RtTransform *proj = RiTransformDefine(m);
    ASSERT_NE(proj, nullptr);
    EXPECT_EQ(RiPrimitiveSetTransform(p, proj), 0x40000012u);
    // The refusal has to come before the exchange of references: a stays attached, and proj is
    // left with its creator's reference alone.
    EXPECT_EQ(RiPrimitiveGetTransform(p), a);
    EXPECT_EQ(refs(proj), 1);
    RiPrimitiveDestroy(p);
    RiTransformDestroy(a);
    RiTransformDestroy(proj);
}

TEST_F(TransformPropertyTest, GroupsPassTheTransformToTheirMembersUnlessTheControlSaysOtherwise) {
    RtPrim *a = RiPrimitiveCreate(nullptr, RI_PRIM_MESH), *b = RiPrimitiveCreate(nullptr, RI_PRIM_MESH),
           *c = RiPrimitiveCreate(nullptr, RI_PRIM_MESH);
    // The members are nested so that passing the transform on has to recurse: group holds a, b and
    // nested, and nested holds c.
    RtGeomReference *inner = RiPrimitiveReferenceAppend(nullptr, c);
    RtPrim *nested = RiPrimitiveCreateGroup(inner);
    RtGeomReference *outer = RiPrimitiveReferenceAppend(RiPrimitiveReferenceAppend(nullptr, a), b);
    outer = RiPrimitiveReferenceAppend(outer, nested);
    RtPrim *group = RiPrimitiveCreateGroup(outer);
    ASSERT_NE(group, nullptr);
    RtTransform *t = translation(0, 0, 1);
    ASSERT_EQ(RiPrimitiveSetTransform(group, t), 0u);
    EXPECT_EQ(refs(t), 4); // a, b and, through the nested group, c
    for (RtPrim *m : {a, b, c}) EXPECT_EQ(RiPrimitiveGetTransform(m), t);
    // With the control off, a group hands the transform on and keeps nothing itself, and this goes
    // for the nested group as well.
    EXPECT_EQ(RiPrimitiveGetTransform(group), nullptr);
    EXPECT_EQ(RiPrimitiveGetTransform(nested), nullptr);
    RtPrim *empty = RiPrimitiveCreateGroup(nullptr);
    // An empty group has nobody to pass the transform to. That is still a success, and the count
    // stays at 4.
    EXPECT_EQ(RiPrimitiveSetTransform(empty, t), 0u);
    EXPECT_EQ(refs(t), 4);
    RtData on = makeNat32(1, RI_TYPE_BOOLEAN);
    ASSERT_EQ(RiControlSet(RI_CONTROL_TRANSFORM_GROUP, &on), 0u);
    RtTransform *u = translation(5, 0, 0);
    // With the control on, the group takes the transform itself and does not pass it down: u has 2
    // references, its creator's and the group's, and the members go on holding t.
    ASSERT_EQ(RiPrimitiveSetTransform(group, u), 0u);
    EXPECT_EQ(RiPrimitiveGetTransform(group), u);
    EXPECT_EQ(RiPrimitiveGetTransform(a), t);
    EXPECT_EQ(refs(u), 2);
    for (RtPrim *p : {group, nested, empty, a, b, c}) EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
    // The reference lists remain the test's to destroy after the groups were made from them;
    // nested goes as a member of outer and inner is released separately.
    RiPrimitiveReferenceDestroy(outer, 0);
    RiPrimitiveReferenceDestroy(inner, 0);
    RiTransformDestroy(t);
    RiTransformDestroy(u);
    EXPECT_EQ(xfState()->live, 0u);
}

// A triangle mesh with its bounds computed.
RtPrim *triangle(double x) {
    RtPrim *p = RiPrimitiveCreate(nullptr, RI_PRIM_MESH);
    std::vector<void *> vs;
    for (int i = 0; i < 3; ++i) {
        void *v = RiVertexCreate(p);
        // The corners are (x, 0), (x + 1, 0) and (x + 2, 1), so the expected bounds in the tests
        // can be worked out by hand.
        const double pos[3] = {x + i, (double)(i == 2), 0};
        RtData d = makePointer((void *)pos);
        RiVertexSetProperty(p, v, RI_VERT_WORLD, &d);
        vs.push_back(v);
    }
    // The links need a second pass, because a vertex can be linked to its successor once that
    // exists. The modulo closes the ring 0, 1, 2, 0. The property value is the address of the
    // variable holding the vertex pointer, not the vertex pointer itself.
    for (int i = 0; i < 3; ++i) {
        RtData d = makePointer(&vs[(i + 1) % 3]);
        RiVertexSetProperty(p, vs[i], RI_VERT_NEXT, &d);
    }
    RtData d = makePointer(&vs[0]);
    RiPrimitiveSetProperty(p, RI_PROP_VERTS, &d);
    RiPrimitiveResetProperty(p, RI_PROP_BOUNDS);
    return p;
}

TEST_F(TransformPropertyTest, GroupBoundsFollowTheMembersTransforms) {
    RtPrim *a = triangle(0);
    RtGeomReference *list = RiPrimitiveReferenceAppend(nullptr, a);
    RtPrim *group = RiPrimitiveCreateGroup(list);
    RtTransform *t = RiTransformCreate();
    const RtPoint o = {0, 0, 0};
    const RtVector z = {0, 0, 1}, move = {10, 0, 0};
    RiTransformRotateAxis(t, o, z, 90); // (x, y) -> (-y, x)
    RiTransformTranslate(t, move);
    ASSERT_EQ(RiPrimitiveSetTransform(group, t), 0u);
    double b[6];
    ASSERT_EQ(RiPrimitiveGetBounds(group, b), 0u);
    // The corners (0, 0), (1, 0) and (2, 1) turn into (0, 0), (0, 1) and (-1, 2), and the move
    // makes them (10, 0), (10, 1) and (9, 2). That gives x from 9 to 10 and y from 0 to 2, stored
    // as minimum and maximum for one axis after another.
    const double want[6] = {9, 10, 0, 2, 0, 0};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(b[i], want[i], 1e-12) << i;
    RiPrimitiveDestroy(group);
    RiPrimitiveDestroy(a);
    RiPrimitiveReferenceDestroy(list, 0);
    RiTransformDestroy(t);
}

// ---- Object streams and archives ---------------------------------------------------------

class TransformStoredTest : public TransformTest {
protected:
    void SetUp() override {
        TransformTest::SetUp();
        // The modules are installed before the system start, and the archive handlers and
        // primitive types are registered once it has run. Keep this order when adding a module.
        ASSERT_EQ(RiInstallModule(RiEntryObject), 0u);
        ASSERT_EQ(RiInstallModule(RiEntrySMAIO), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryIOManager), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(SmaXmlInstall(), 0u);
        ASSERT_EQ(RiPrimitiveTypesRegister(), 0u);
        capturedDiagnostics().clear();
    }
    // The first control chooses between object streams and archives, the second the archive's own
    // form, where 1 is text and 2 is binary. A failed assertion ends this helper but not the test
    // that called it.
    static void setKind(RtNat32 iomKind, RtNat32 archiveKind) {
        RtData d = makeNat32(iomKind, RI_TYPE_ENUM);
        ASSERT_EQ(RiControlSet(RI_CONTROL_IOM_STREAM_KIND, &d), 0u);
        d = makeNat32(archiveKind, RI_TYPE_ENUM);
        ASSERT_EQ(RiControlSet(RI_CONTROL_SMA_STREAM_KIND, &d), 0u);
    }
    // Writes the primitives into a temporary file and reads them back.
    // The bytes of the last round trip's file.
    static std::string &written() {
        static std::string bytes;
        return bytes;
    }
    static std::vector<RtPrim *> roundTrip(const std::vector<RtPrim *> &prims) {
        std::vector<RtPrim *> out;
        FILE *f = tmpfile();
        // An ASSERT would not compile in a function that returns a value, so the failure is
        // recorded and the empty result returned by hand.
        EXPECT_NE(f, nullptr);
        if (!f) return out;
        EXPECT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_WRITE), 0u);
        for (RtPrim *p : prims) EXPECT_EQ(RiPrimitiveWrite(p, f), 0u);
        EXPECT_EQ(RiObjectClose(f), 0u);
        // A stdio stream has to be flushed or repositioned between writing and reading. The second
        // rewind below is needed as well, because collecting the bytes leaves the position at the
        // end of the file.
        fflush(f);
        rewind(f);
        written().clear();
        // c is an int so that EOF stays distinct from a data byte of 0xFF.
        for (int c; (c = fgetc(f)) != EOF;) written().push_back((char)c);
        rewind(f);
        EXPECT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_READ), 0u);
        // As many primitives are read as were written, in the same order, so callers can match
        // results to inputs by index. The caller owns them and has to destroy them.
        for (size_t i = 0; i < prims.size(); ++i) out.push_back(RiPrimitiveRead(f));
        EXPECT_EQ(RiObjectClose(f), 0u);
        fclose(f);
        return out;
    }
};

struct Form {
    const char *name;
    RtNat32 iomKind, archiveKind;
};

TEST_F(TransformStoredTest, SharedTransformsStaySharedThroughEveryForm) {
    const Form forms[] = {{"object stream", RI_IOM_KIND_OBJECT_STREAMS, 2},
                          {"binary archive", RI_IOM_KIND_ARCHIVES, 2},
                          {"text archive", RI_IOM_KIND_ARCHIVES, 1}};
    for (const Form &form : forms) {
        SCOPED_TRACE(form.name);
        setKind(form.iomKind, form.archiveKind);
        RtPrim *a = triangle(0), *b = triangle(5), *c = triangle(9), *plain = triangle(20);
        // a and b share a rotated, scaled and moved transform marked destroyed by its owner.
        RtTransform *shared = RiTransformCreate();
        const RtPoint o = {1, 2, 3};
        const RtVector axis = {0, 1, 1}, move = {4, 5, 6};
        RiTransformRotateAxis(shared, o, axis, 25);
        RiTransformScale(shared, 2, 2, 2);
        RiTransformTranslate(shared, move);
        RiPrimitiveSetTransform(a, shared);
        RiPrimitiveSetTransform(b, shared);
        RiTransformDestroy(shared);
        // c holds a list of two linear elements.
        RtTransform *list = translation(1, 0, 0);
        RtTransform *stretch = RiTransformCreate();
        RiTransformScale(stretch, 1, 3, 1);
        // Joined as a list, the translation and the stretch stay two elements instead of being
        // multiplied into one matrix, so the list form is what gets stored.
        ASSERT_EQ(xfListConcatenate(list, stretch), 0u);
        RiPrimitiveSetTransform(c, list);
        RiTransformDestroy(list);
        RiTransformDestroy(stretch);

        std::vector<RtPrim *> back = roundTrip({a, b, c, plain});
        ASSERT_EQ(back.size(), 4u);
        for (RtPrim *p : back) ASSERT_NE(p, nullptr);
        // Linear matrices are the archive's own 4x4 matrix values.
        if (form.archiveKind == 1) {
            EXPECT_NE(written().find("<Matrix"), std::string::npos);
        }
        RtTransform *ta = RiPrimitiveGetTransform(back[0]), *tb = RiPrimitiveGetTransform(back[1]);
        ASSERT_NE(ta, nullptr);
        // Both primitives have to get the very same object back, not two equal ones. The exact
        // count of 2 also shows that the reader kept no reference after closing.
        EXPECT_EQ(ta, tb);
        EXPECT_NE(ta, shared);
        EXPECT_EQ(refs(ta), 2);
        EXPECT_TRUE(hasFlag(back[0]));
        // The original can still be compared here, although its owner destroyed it, because a and
        // b are holding it.
        EXPECT_EQ(RiTransformGetType(ta), RiTransformGetType(shared));
        EXPECT_EQ(ta->flags & RI_XFORM_DESTROYED, 0u); // stored without the mark
        RtMatrix m1, m2, i1, i2;
        matrixOf(shared, m1);
        matrixOf(ta, m2);
        expectMatrixNear(m1, m2, 0);
        inverseOf(shared, i1);
        inverseOf(ta, i2);
        expectMatrixNear(i1, i2, 1e-14); // recomputed from the matrix
        RtTransform *tc = RiPrimitiveGetTransform(back[2]);
        ASSERT_NE(tc, nullptr);
        ASSERT_EQ(tc->cls->kind, RI_XFORM_KIND_LIST);
        int count = 0;
        for (auto *n = (XfListNode *)tc->data; n; n = n->next) ++count;
        EXPECT_EQ(count, 2);
        // The order of the elements matters: (1, 1, 1) moves to (2, 1, 1) and is then stretched in
        // y to (2, 3, 1).
        const RtPoint p = {1, 1, 1}, want = {2, 3, 1};
        RtPoint q;
        ASSERT_EQ(RiTransformPoint(q, p, tc), 0u);
        expectNear3(q, want, 0);
        EXPECT_EQ(RiPrimitiveGetTransform(back[3]), nullptr);
        EXPECT_FALSE(hasFlag(back[3]));
        for (RtPrim *x : back) EXPECT_EQ(RiPrimitiveDestroy(x), 0u);
        for (RtPrim *x : {a, b, c, plain}) EXPECT_EQ(RiPrimitiveDestroy(x), 0u);
        EXPECT_EQ(xfState()->live, 0u);
    }
}

// "Holder", a type of the test's own: it writes its transform by reference
// twice (the second element refers to the first one's transform) and its
// read leaves both values where they are, noting what it met.
constexpr RtNat32 HOLDER = 0x7F0101u;
// The read callback gets no pointer to the test, so its findings pass through a global, which is
// reset at the start of a successful read.
struct HolderSeen {
    int transforms = 0, borrowed = 0;
    RtInt32 references = 0;
};
HolderSeen g_holderSeen;
// Just its address matters: it stands as the object read back, so the test can recognise it, and
// it needs no freeing.
int g_holderObject;

RtStatus holderWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    // The object is the address of a transform pointer, matching the &t that the test puts into
    // its pair.
    auto *t = *(RtTransform **)object;
    RtStatus st = RiSMAElementWriteAttributes(w, HOLDER, table);
    // The statuses are combined with OR, so an error from either write or from the attributes is
    // still there in the result.
    for (int i = 0; i < 2; ++i) st |= RiSMAObjectWrite(XF_TYPE_TRANSFORM | RI_SMA_BY_REFERENCE, w, 0, 0, t);
    return st;
}

RtStatus holderRead(RtArchiveElement *e, RtStatus children) {
    if (RI_STATUS_FAILED(children)) return children;
    g_holderSeen = HolderSeen{};
    if (RtGenericReference *list = RiSMAElementGetChildren(e)) {
        RtGenericReference *n = list;
        // The children form a ring whose last node leads back to the first, hence the test at the
        // bottom: comparing with the head at the top would end the loop before the first child.
        do {
            auto *v = (RtArchiveValue *)n->datum;
            if (v && (RtNat32)v->type == XF_TYPE_TRANSFORM && v->value) {
                ++g_holderSeen.transforms;
                g_holderSeen.borrowed += v->borrowed ? 1 : 0;
                // Overwritten for each matching child, so the last one's reading stays. When both
                // values own a reference to the same transform, it is 2.
                g_holderSeen.references = ((RtTransform *)v->value)->references;
            }
            n = n->next;
        } while (n != list);
    }
    return RiSMAElementSetObject(e, &g_holderObject);
}

// The object is a static variable, so releasing the value just forgets the pointer.
void holderRelease(RtArchiveValue *v) { v->value = nullptr; }

// A reference to a shared transform that nobody takes holds a reference of
// its own, which goes when the reader releases the value.
TEST_F(TransformStoredTest, AnUntakenReferenceToASharedTransformGivesItsReferenceBack) {
    ASSERT_NE(RiSMAObjectTypeDefine(HOLDER, "Holder", nullptr, holderRead, holderWrite, holderRelease, nullptr,
                                    nullptr, nullptr),
              nullptr);
    for (RtInt32 text : {0, 1}) {
        SCOPED_TRACE(text ? "text archive" : "binary archive");
        RtTransform *t = translation(1, 2, 3);
        RcDataSource *out = RiSMAMemorySourceCreate(text);
        ASSERT_NE(out, nullptr);
        RtArchivePair pair{(RtInt32)HOLDER, &t};
        ASSERT_EQ(RiSMASourceWrite(out, &pair), 0u);
        void *data = nullptr;
        const RtNat32 size = RiSMAMemorySourceGetData(out, &data);
        // The bytes are copied out before the source is released, since data points at memory
        // obtained from it.
        std::string bytes((const char *)data, size);
        RiSMASourceRelease(out);
        RiTransformDestroy(t);
        // With the original gone before the read, whatever is live afterwards was made by the
        // reader.
        ASSERT_EQ(xfState()->live, 0u);

        RcDataSource *in = RiSMAMemorySourceCreate(text);
        ASSERT_NE(in, nullptr);
        // The source is handed a block from RiAllocate, not the memory of the string, and the test
        // does not free it after the hand-over.
        void *copy = RiAllocate(bytes.size());
        std::memcpy(copy, bytes.data(), bytes.size());
        RiSMAMemorySourceSetData(in, copy, (RtNat32)bytes.size());
        RtArchivePair back{};
        EXPECT_FALSE(RI_STATUS_FAILED(RiSMASourceRead(in, &back)));
        RiSMASourceRelease(in);
        EXPECT_EQ(back.type, (RtInt32)HOLDER);
        EXPECT_EQ(back.value, &g_holderObject);
        EXPECT_EQ(g_holderSeen.transforms, 2);
        EXPECT_EQ(g_holderSeen.borrowed, 0);   // each value owns a reference
        EXPECT_EQ(g_holderSeen.references, 2); // the first value's and the second's
        // The pair carries just type and value, so a full archive value is put together around
        // them for the release call.
        RtArchiveValue v{back.type, back.value, 0, 0, 0, 0};
        RiSMAValueRelease(&v);
        EXPECT_EQ(xfState()->live, 0u); // both references were given back
    }
}

} // namespace

namespace {

RtStatus spinMatrix(void *datum, const RtMatrix **m, const RtMatrix **inv) {
    // Read back without a datum (no class can store one): nothing to give.
    if (!datum) return 0x40000012u;
    *m = (const RtMatrix *)datum;
    // The same matrix serves as its own inverse, which holds because the test passes an identity
    // as the datum. The caller may leave inv null when it wants the matrix alone.
    if (inv) *inv = (const RtMatrix *)datum;
    return 0;
}

TEST_F(TransformStoredTest, ProceduralTransformsComeBackByClassName) {
    RtTransformClass *c = RiTransformClassCreate();
    ASSERT_EQ(RiTransformClassSetName(c, "test:spin"), 0u);
    ASSERT_EQ(RiTransformClassSetCallBack(c, RI_XFORM_CB_GET_MATRIX, (RtFunc)spinMatrix), 0u);
    RtMatrix identity;
    RiMatrixSetIdentity(identity);
    // The local matrix is the datum that spinMatrix casts back, so it has to stay in scope until t
    // is destroyed at the end of the test.
    RtTransform *t = RiTransformCreateProcedural(c, identity);
    const Form forms[] = {{"object stream", RI_IOM_KIND_OBJECT_STREAMS, 2}, {"binary archive", RI_IOM_KIND_ARCHIVES, 2}};
    for (bool known : {true, false}) {
        RiTransformClassSetName(c, "test:spin");
        for (const Form &form : forms) {
            SCOPED_TRACE(std::string(form.name) + (known ? ", class known" : ", class renamed"));
            setKind(form.iomKind, form.archiveKind);
            RtPrim *p = triangle(0);
            ASSERT_EQ(RiPrimitiveSetTransform(p, t), 0u);
            FILE *f = tmpfile();
            ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_WRITE), 0u);
            EXPECT_EQ(RiPrimitiveWrite(p, f), 0u);
            EXPECT_EQ(RiObjectClose(f), 0u);
            fflush(f);
            rewind(f);
            // The rename falls between writing and reading, so the name stored in the object
            // stream no longer matches a class when it is looked up.
            if (!known) RiTransformClassSetName(c, "test:renamed");
            ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_READ), 0u);
            RtPrim *back = RiPrimitiveRead(f);
            EXPECT_EQ(RiObjectClose(f), 0u);
            fclose(f);
            ASSERT_NE(back, nullptr);
            RtTransform *r = RiPrimitiveGetTransform(back);
            ASSERT_NE(r, nullptr);
            // The low two bits are 2 for a procedural transform, while the linear types 0x21 and
            // 0x41 have 1 there. They survive the trip even when the class is not found.
            EXPECT_EQ(RiTransformGetType(r) & 3u, 2u);
            const bool byName = known && form.iomKind == RI_IOM_KIND_OBJECT_STREAMS;
            if (byName) {
                EXPECT_EQ(r->cls, c);
                ASSERT_NE(r->data, nullptr);
                // The class is found again by name, but its datum is not stored, so the callback
                // will be called with a null.
                EXPECT_EQ(((XfProcData *)r->data)->datum, nullptr);
            } else {
                // The archive form carries no class name; an unknown name keeps
                // the general class without data, whose operations refuse.
                EXPECT_EQ(r->cls, &xfState()->generalClass);
                EXPECT_EQ(r->data, nullptr);
            }
            RtMatrix m;
            // Both cases end in the same status by different routes: with the class found,
            // spinMatrix refuses the null datum; with the general class there is no data to work
            // on.
            EXPECT_EQ(RiTransformGetMatrix(r, m), 0x40000012u);
            const RtPoint o = {1, 2, 3};
            RtPoint q;
            EXPECT_EQ(RiTransformPoint(q, o, r), byName ? 0u : 0x40000012u);
            EXPECT_EQ(RiTransformUpdate(r), 1u);
            // Copying, destroying and dumping have to cope with a transform that came back without
            // a datum, or without data at all.
            RtTransform *copy = RiTransformCopy(r);
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(RiTransformDestroy(copy), 0u);
            EXPECT_EQ(RiTransformDebug(r), 0u);
            EXPECT_EQ(RiPrimitiveDestroy(back), 0u);
            EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
        }
    }
    // The transform goes before its class, since it still refers to the class through cls.
    RiTransformDestroy(t);
    EXPECT_EQ(RiTransformClassDestroy(c), 0u);
    EXPECT_EQ(xfState()->live, 0u);
}

} // namespace
