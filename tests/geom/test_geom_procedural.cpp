// Procedural classes and primitives, deferred proxies, the expansion of
// procedural, polygonal and polyline primitives and of transformed
// products (identity transforms: the transform module is not installed),
// and random sequences of expansion, retention, contraction, copying and
// destruction checked for leaks and dangling references.
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "geom_fixture.h"
#include "quarn/rigeomproc.h"
#include "quarn/rimemman.h"
#include "quarn/rismaio.h"
#include "quarn/risysref.h"
#include "rigeom/procint.h"

namespace {

class GeomProcTest : public GeomTest {};

using Ref = RtGeomReference;
constexpr RtNat32 EXPANDS_FURTHER = 0x10000000u, FLATTENED = 0x8000000u;

void *ptrProp(RtPrim *p, RtPropertyId id) {
    RtData d{};
    if (RiPrimitiveGetProperty(p, id, &d) != 0 || !d.u.ptr) return nullptr;
    void *v = nullptr;
    std::memcpy(&v, d.u.ptr, sizeof v);
    return v;
}
RtPrim *boxed(double x0, double x1) {
    RtPrim *p = RiPrimitiveCreate(nullptr, RI_PRIM_POLYGON);
    const double b[6] = {x0, x1, 0, 1, 0, 1};
    EXPECT_EQ(RiPrimitiveSetBounds(p, b), 0u);
    return p;
}

// A triangle primitive of the given type with one polygon and three vertices.
RtPrim *triangle(RtNat32 type, double x) {
    RtPrim *p = RiPrimitiveCreate(RiPrimTypeGetDefaultContents(type), type);
    const RtInt32 wo = RiContentsFindOffset(p->contents, RI_VERT_WORLD);
    const RtInt32 no = RiContentsFindOffset(p->contents, RI_VERT_NEXT);
    const double pts[3][3] = {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}};
    void *v[3];
    Ref *ring = nullptr;
    for (int i = 0; i < 3; ++i) {
        v[i] = RiVertexCreate(p);
        std::memcpy((char *)v[i] + wo, pts[i], sizeof pts[i]);
        ring = RiVertexReferenceAppend(ring, RiVertexReferenceCreate(v[i]));
    }
    for (int i = 0; i < 3; ++i) std::memcpy((char *)v[i] + no, &v[(i + 1) % 3], sizeof(void *));
    void *poly = RiPolygonCreate(p);
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = &ring;
    EXPECT_EQ(RiPolygonSetProperty(p, poly, RI_POLY_VREFS, &d), 0u);
    d.u.ptr = &v[0];
    EXPECT_EQ(RiPrimitiveSetProperty(p, RI_PROP_VERTS, &d), 0u);
    d.u.ptr = &poly;
    EXPECT_EQ(RiPrimitiveSetProperty(p, RI_PROP_POLYS, &d), 0u);
    RiPrimitiveResetProperty(p, RI_PROP_BOUNDS);
    return p;
}

// ---- A test class whose data is counted and whose expansion makes polygons ----
struct Maker {
    int refs = 1;
    int products = 2;
    int attached = 0, printed = 0;
    RtPrim *attachedTo = nullptr;
    bool boundsCalled = false;
    static int alive;
};
int Maker::alive = 0;

Maker *newMaker(int products) {
    ++Maker::alive;
    auto *m = new Maker;
    m->products = products;
    return m;
}
// The callbacks have the class's slot types (RtProcDataFunc, ...): the
// data arrives as void * and is a Maker.
RtStatus makerAttach(RtPrim *p, void *data) {
    auto *m = (Maker *)data;
    ++m->attached;
    m->attachedTo = p;
    return 0;
}
RtStatus makerRelease(RtPrim *, void *data) {
    auto *m = (Maker *)data;
    if (m && --m->refs == 0) {
        --Maker::alive;
        delete m;
    }
    return 0;
}
void *makerCopy(RtPrim *, void *data) {
    auto *m = (Maker *)data;
    ++m->refs;
    return m;
}
RtStatus makerBounds(RtPrim *p, void *data) {
    auto *m = (Maker *)data;
    m->boundsCalled = true;
    const double b[6] = {-5, 5, -5, 5, -5, 5};
    return RiPrimitiveSetBounds(p, b) & ~0u;
}
RtStatus makerPrint(RtPrim *, void *data) {
    auto *m = (Maker *)data;
    ++m->printed;
    return 0;
}
// Polygons registered as the primitive's new products, tagged by their index.
Ref *makerExpand(RtPrim *p, void *data, RtContents *, RtNat32) {
    auto *m = (Maker *)data;
    Ref *out = nullptr;
    for (int i = 0; i < m->products; ++i) {
        RtPrim *q = boxed(i, i + 1);
        out = RiPrimitiveReferenceAppend(out, q);
        RiPrimitiveExpandUpdate(p, q, 1);
        RiPrimitiveExpandUpdateProcedural(p, q, (void *)(uintptr_t)(i + 1), 0);
    }
    return out;
}

RtProceduralClass *makerClass(bool withBounds = false) {
    RtProceduralClass *c = RiProceduralClassCreate();
    RiProceduralClassSetName(c, "test:maker");
    RiProceduralClassSetCallBack(c, RI_PROC_ATTACH, (RtFunc)makerAttach);
    RiProceduralClassSetCallBack(c, RI_PROC_RELEASE, (RtFunc)makerRelease);
    RiProceduralClassSetCallBack(c, RI_PROC_EXPAND, (RtFunc)makerExpand);
    RiProceduralClassSetCallBack(c, RI_PROC_COPY, (RtFunc)makerCopy);
    RiProceduralClassSetCallBack(c, RI_PROC_PRINT, (RtFunc)makerPrint);
    if (withBounds) RiProceduralClassSetCallBack(c, RI_PROC_BOUNDS, (RtFunc)makerBounds);
    return c;
}

TEST_F(GeomProcTest, ClassNamesSlotsAndList) {
    RtProceduralClass *c = RiProceduralClassCreate();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(RiProceduralClassGetName(c), nullptr);
    EXPECT_EQ(RiProceduralClassGetName(nullptr), nullptr);
    EXPECT_EQ(RiProceduralClassSetName(c, ""), 0x12u);
    EXPECT_EQ(RiProceduralClassSetName(c, nullptr), 0x12u);
    EXPECT_EQ(RiProceduralClassSetName(nullptr, "x"), 0x12u);
    EXPECT_EQ(RiProceduralClassSetName(c, "first"), 0u);
    EXPECT_EQ(RiProceduralClassSetName(c, "second"), 0u);
    EXPECT_STREQ(RiProceduralClassGetName(c), "second");
    for (RtNat32 slot : {0u, 12u}) {
        EXPECT_EQ(RiProceduralClassSetCallBack(c, slot, (RtFunc)makerAttach), 0u);
        for (RtFunc f : c->slots) EXPECT_EQ(f, nullptr);
    }
    EXPECT_EQ(RiProceduralClassSetCallBack(nullptr, 1, (RtFunc)makerAttach), 0u);
    EXPECT_EQ(RiProceduralClassSetCallBack(c, 11, (RtFunc)makerAttach), 0u);
    EXPECT_EQ(c->slots[10], (RtFunc)makerAttach);
    EXPECT_EQ(RiProceduralClassDestroy(nullptr), 0u);
    EXPECT_EQ(RiProceduralClassDestroy(c), 0u);
    // The module's own proxy class is listed from the start.
    RtPrim *leaf = boxed(0, 1);
    RtPrim *proxy = geomProxyCreate(leaf);
    ASSERT_NE(proxy, nullptr);
    EXPECT_STREQ(RiProceduralClassGetName(geomProcClass(proxy)), "SMD:PROCEDURAL_PROXY");
    // Callers cannot destroy it, nor a class twice: either would free a
    // record the module still uses or has freed.
    EXPECT_EQ(RiProceduralClassDestroy(geomProcClass(proxy)), 0x20000012u);
    EXPECT_EQ(RiProceduralClassDestroy(c), 0x20000012u);
    RiPrimitiveDestroy(proxy);
    // The callback table answers the procedural functions.
    EXPECT_EQ(RiCallBackGet(0x20440), (RtFunc)RiPrimitiveCreateProcedural);
    EXPECT_EQ(RiCallBackGet(0x20441), (RtFunc)RiProceduralClassSetName);
    EXPECT_EQ(RiCallBackGet(0x20442), (RtFunc)RiProceduralClassSetCallBack);
    EXPECT_EQ(RiCallBackGet(0x20443), (RtFunc)RiProceduralClassDestroy);
    EXPECT_EQ(RiCallBackGet(0x20444), (RtFunc)RiProceduralClassCreate);
    EXPECT_EQ(RiCallBackGet(0x204C5), (RtFunc)RiProceduralClassGetName);
}

TEST_F(GeomProcTest, PrimitiveHandsItsDataToTheClass) {
    EXPECT_EQ(RiPrimitiveCreateProcedural(nullptr, nullptr), nullptr);
    RtProceduralClass *plain = makerClass(false), *bounded = makerClass(true);
    Maker *m = newMaker(2);
    RtPrim *p = RiPrimitiveCreateProcedural(plain, m);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(RiPrimitiveGetFlags(p) & RI_PRIM_TYPE_MASK, RI_PRIM_PROCEDURAL);
    EXPECT_NE(RiPrimitiveGetFlags(p) & RI_PRIM_CREATED, 0u); // no bounds callback
    EXPECT_EQ(m->attached, 1);
    EXPECT_EQ(m->attachedTo, p);
    EXPECT_EQ(ptrProp(p, RI_PROP_PROCCLASS), (void *)plain);
    EXPECT_EQ(ptrProp(p, RI_PROP_PROCDATA), (void *)m);
    // A copy holds what the class's copy callback answers; both release.
    RtPrim *c = RiPrimitiveCopy(p, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ptrProp(c, RI_PROP_PROCDATA), (void *)m);
    EXPECT_EQ(m->refs, 2);
    EXPECT_EQ(RiPrimitiveDestroy(c), 0u);
    EXPECT_EQ(m->refs, 1);
    EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
    EXPECT_EQ(Maker::alive, 0);

    // A class that releases its data but cannot copy it: the copy holds
    // none, so the datum is released once.
    RtProceduralClass *noCopy = makerClass(false);
    RiProceduralClassSetCallBack(noCopy, RI_PROC_COPY, nullptr);
    Maker *single = newMaker(1);
    RtPrim *o = RiPrimitiveCreateProcedural(noCopy, single);
    RtPrim *oc = RiPrimitiveCopy(o, nullptr);
    ASSERT_NE(oc, nullptr);
    EXPECT_EQ(ptrProp(oc, RI_PROP_PROCDATA), nullptr);
    RiPrimitiveDestroy(oc);
    EXPECT_EQ(Maker::alive, 1);
    RiPrimitiveDestroy(o);
    EXPECT_EQ(Maker::alive, 0);
    RiProceduralClassDestroy(noCopy);

    // With a bounds callback the bounds are refreshed through the class.
    Maker *b = newMaker(1);
    RtPrim *q = RiPrimitiveCreateProcedural(bounded, b);
    EXPECT_EQ(RiPrimitiveGetFlags(q) & RI_PRIM_CREATED, 0u);
    double box[6];
    EXPECT_EQ(RiPrimitiveGetBounds(q, box), 0u);
    EXPECT_TRUE(b->boundsCalled);
    EXPECT_EQ(box[0], -5);
    EXPECT_EQ(box[5], 5);
    RiPrimitiveDestroy(q);
    EXPECT_EQ(Maker::alive, 0);
    RiProceduralClassDestroy(plain);
    RiProceduralClassDestroy(bounded);
}

TEST_F(GeomProcTest, ExpansionListsWhatTheClassMakes) {
    RtProceduralClass *cls = makerClass();
    RtProceduralClass *empty = RiProceduralClassCreate(); // no expand callback
    RtPrim *none = RiPrimitiveCreateProcedural(empty, nullptr);
    EXPECT_EQ(RiPrimitiveExpand(none, nullptr, 0), nullptr);
    EXPECT_EQ(RiPrimitiveExpand(none, nullptr, 0x4), nullptr);
    RiPrimitiveDestroy(none);

    RtPrim *p = RiPrimitiveCreateProcedural(cls, newMaker(3));
    // Without flag 0x10000000 every product takes the primitive's tag.
    Ref *out = RiPrimitiveExpand(p, nullptr, 0x20);
    ASSERT_EQ(entries(out).size(), 3u);
    for (RtPrim *q : entries(out)) {
        EXPECT_EQ(RiPrimitiveGetTag(q), RiPrimitiveGetTag(p));
        EXPECT_NE(RiPrimitiveGetFlags(q) & RI_PRIM_EXPANDED, 0u);
        EXPECT_EQ(ptrProp(q, RI_PROP_PARENT), (void *)p);
    }
    RiPrimitiveReferenceContract(out);

    // With it, products take tags derived from (primitive tag, data word):
    // distinct per word and the same on every expansion.
    RiPrimitiveSetFlags(p, RiPrimitiveGetFlags(p) | EXPANDS_FURTHER);
    std::vector<RtNat32> first, again;
    Ref *a = RiPrimitiveExpand(p, nullptr, 0);
    for (RtPrim *q : entries(a)) first.push_back(RiPrimitiveGetTag(q));
    RiPrimitiveReferenceContract(a);
    Ref *b = RiPrimitiveExpand(p, nullptr, 0);
    for (RtPrim *q : entries(b)) again.push_back(RiPrimitiveGetTag(q));
    RiPrimitiveReferenceContract(b);
    EXPECT_EQ(first, again);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_NE(first[0], first[1]);
    EXPECT_NE(first[0], RiPrimitiveGetTag(p));
    // Repeated expansion (0x4) gives the products the source's tag.
    Ref *deep = RiPrimitiveExpand(p, nullptr, 0x4);
    for (RtPrim *q : entries(deep)) EXPECT_EQ(RiPrimitiveGetTag(q), RiPrimitiveGetTag(p));
    RiPrimitiveReferenceContract(deep);
    // Retained: the products live with the source until the last release.
    Ref *kept = RiPrimitiveExpand(p, nullptr, 0x10);
    ASSERT_EQ(entries(kept).size(), 3u);
    for (RtPrim *q : entries(kept)) EXPECT_EQ(RiPrimitiveGetFlags(q) & RI_PRIM_EXPANDED, 0u);
    RiPrimitiveReferenceContract(kept);
    EXPECT_EQ(RiPrimitiveDestroy(p), 0u); // the retained products go with it
    EXPECT_EQ(Maker::alive, 0);
    RiProceduralClassDestroy(cls);
    RiProceduralClassDestroy(empty);
}

// A class whose expansion is an instance it made, of leaves it does not own.
struct GroupData {
    std::vector<RtPrim *> leaves;
};
Ref *groupExpand(RtPrim *p, void *data, RtContents *, RtNat32) {
    auto *d = (GroupData *)data;
    Ref *members = nullptr;
    for (RtPrim *l : d->leaves) members = RiPrimitiveReferenceAppend(members, l);
    RtPrim *g = RiPrimitiveCreateInstance(members);
    RiPrimitiveReferenceDestroy(members, 0);
    RiPrimitiveExpandUpdate(p, g, 1); // contractible: made by this expansion
    return RiPrimitiveReferenceAppend(nullptr, g);
}

TEST_F(GeomProcTest, FlatteningContractsTheInstancesAClassMade) {
    RtProceduralClass *cls = RiProceduralClassCreate();
    RiProceduralClassSetCallBack(cls, RI_PROC_EXPAND, (RtFunc)groupExpand);
    GroupData data{{boxed(0, 1), boxed(1, 2)}};
    RtPrim *p = RiPrimitiveCreateProcedural(cls, &data);
    RiPrimitiveSetFlags(p, RiPrimitiveGetFlags(p) | EXPANDS_FURTHER);
    for (RtNat32 flags : {0x40000u, 0x48000u}) {
        Ref *out = RiPrimitiveExpand(p, nullptr, flags);
        auto products = entries(out);
        ASSERT_EQ(products.size(), 2u) << flags;
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_NE(products[i]->flags & FLATTENED, 0u);
            EXPECT_EQ(entries((Ref *)ptrProp(products[i], RI_PROP_PREFS)), (std::vector<RtPrim *>{data.leaves[i]}));
        }
        // Lineage names nothing that the flattening destroyed (the instance).
        for (RtPrim *l : data.leaves)
            for (RtPrim *x : entries(RiPrimitiveGetAncestors(l, 0))) EXPECT_TRUE(x == p || x == l) << flags;
        RiPrimitiveReferenceDestroy(out, 1); // flattened instances are the caller's
    }
    RiPrimitiveDestroy(p);
    for (RtPrim *l : data.leaves) RiPrimitiveDestroy(l);
    RiProceduralClassDestroy(cls);
}

// A class that lists its own primitive: flattening must end.
Ref *selfExpand(RtPrim *p, void *, RtContents *, RtNat32) { return RiPrimitiveReferenceAppend(nullptr, p); }

TEST_F(GeomProcTest, AClassListingItsOwnPrimitiveEnds) {
    RtProceduralClass *cls = RiProceduralClassCreate();
    RiProceduralClassSetCallBack(cls, RI_PROC_EXPAND, (RtFunc)selfExpand);
    RtPrim *p = RiPrimitiveCreateProcedural(cls, nullptr);
    RiPrimitiveSetFlags(p, RiPrimitiveGetFlags(p) | EXPANDS_FURTHER);
    for (RtNat32 flags : {0x40000u, 0x4u}) {
        Ref *out = RiPrimitiveExpand(p, nullptr, flags);
        for (RtPrim *q : entries(out)) EXPECT_EQ(q, p);
        RiPrimitiveReferenceDestroy(out, 0);
    }
    RiPrimitiveDestroy(p);
    RiProceduralClassDestroy(cls);
}

TEST_F(GeomProcTest, ProxyExpandsToItsPrimitiveAndSharesItsData) {
    RtPrim *leaf = triangle(RI_PRIM_POLYGON, 2);
    RtPrim *proxy = geomProxyCreate(leaf);
    ASSERT_NE(proxy, nullptr);
    EXPECT_NE(RiPrimitiveGetFlags(proxy) & EXPANDS_FURTHER, 0u);
    EXPECT_TRUE(geomProxyIs(proxy));
    EXPECT_FALSE(geomProxyIs(leaf));
    EXPECT_FALSE(geomProxyIs(nullptr));
    EXPECT_EQ(geomProxyResolve(leaf), nullptr);
    double pb[6], lb[6];
    EXPECT_EQ(RiPrimitiveGetBounds(proxy, pb), 0u);
    EXPECT_EQ(RiPrimitiveGetBounds(leaf, lb), 0u);
    EXPECT_EQ(std::vector<double>(pb, pb + 6), std::vector<double>(lb, lb + 6));
    Ref *out = RiPrimitiveExpand(proxy, nullptr, 0);
    EXPECT_EQ(entries(out), (std::vector<RtPrim *>{leaf}));
    RiPrimitiveReferenceContract(out); // the proxy's primitive is not contractible
    EXPECT_EQ(entries(geomProxyResolve(proxy)), (std::vector<RtPrim *>{leaf}));

    // A sub-object of another type is refused; the list stays.
    RtProceduralClass *cls = geomProcClass(proxy);
    auto take = (RtProcStreamFunc)cls->slots[RI_PROC_TAKE_OBJECT - 1];
    RtArchiveValue other{0x20002, leaf, 0, 0, 0, 0};
    EXPECT_EQ(take(proxy, geomProcData(proxy), &other), 2u);
    EXPECT_EQ(take(proxy, geomProcData(proxy), nullptr), 0u);
    EXPECT_EQ(entries(geomProxyResolve(proxy)).size(), 1u);
    // Writing sub-objects needs the archive module.
    auto write = (RtProcStreamFunc)cls->slots[RI_PROC_WRITE_OBJECTS - 1];
    EXPECT_EQ(write(proxy, geomProcData(proxy), nullptr), 2u);

    // A copy shares the data; the primitive goes once, with the last proxy.
    RtPrim *copy = RiPrimitiveCopy(proxy, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(geomProcData(copy), geomProcData(proxy));
    EXPECT_EQ(RiPrimitiveDestroy(proxy), 0u);
    Ref *fromCopy = RiPrimitiveExpand(copy, nullptr, 0x4);
    EXPECT_EQ(entries(fromCopy), (std::vector<RtPrim *>{leaf}));
    RiPrimitiveReferenceContract(fromCopy);
    EXPECT_EQ(RiPrimitiveDestroy(copy), 0u);

    // Detaching hands the list to the caller.
    RtPrim *other2 = boxed(0, 1);
    RtPrim *p2 = geomProxyCreate(other2);
    Ref *detached = geomProxyDetach(p2);
    EXPECT_EQ(entries(detached), (std::vector<RtPrim *>{other2}));
    EXPECT_EQ(RiPrimitiveExpand(p2, nullptr, 0), nullptr);
    RiPrimitiveDestroy(p2);
    RiPrimitiveReferenceDestroy(detached, 1);
}

TEST_F(GeomProcTest, RenderListExpandsProxies) {
    RtPrim *mesh = boxed(0, 1);
    RtPrim *leaf = boxed(3, 4);
    RtPrim *proxy = geomProxyCreate(leaf);
    void *items[] = {mesh, proxy};
    RtGenericReference *list = RiPrimitiveListCreate(2, items);
    ASSERT_EQ(RiPrimitiveListSet(list), 0u);
    Ref *render = RiRenderPrimitiveListGet();
    EXPECT_EQ(entries(render), (std::vector<RtPrim *>{mesh, leaf}));
    EXPECT_EQ(RiRenderPrimitiveListRelease(), 0u);
    RiPrimitiveListSet(nullptr);
    RiGenericReferenceDestroy(list, nullptr);
    RiPrimitiveDestroy(proxy);
    RiPrimitiveDestroy(mesh);
}

// Products of instances take tags derived from (instance tag, member tag):
// the same on every expansion, different for two instances; a tag reset
// forgets them.
TEST_F(GeomProcTest, InstanceProductTagsAreDerivedAndStable) {
    RtPrim *leaf = boxed(0, 1);
    Ref *l = refs({leaf});
    RtPrim *one = RiPrimitiveCreateInstance(l), *two = RiPrimitiveCreateInstance(l);
    auto tagsOf = [](RtPrim *inst) {
        Ref *out = RiPrimitiveExpand(inst, nullptr, 0);
        std::vector<RtNat32> tags;
        for (RtPrim *p : entries(out)) tags.push_back(RiPrimitiveGetTag(p));
        RiPrimitiveReferenceContract(out);
        return tags;
    };
    const auto first = tagsOf(one);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0], 0u);
    EXPECT_NE(first[0], RiPrimitiveGetTag(leaf));
    EXPECT_EQ(tagsOf(one), first);
    EXPECT_NE(tagsOf(two), first);
    EXPECT_EQ(RiPrimitiveTagReset(), 0u);
    EXPECT_NE(tagsOf(one), first); // derived afresh from the restarted counter
    RiPrimitiveDestroy(one);
    RiPrimitiveDestroy(two);
    RiPrimitiveReferenceDestroy(l, 1);
}

TEST_F(GeomProcTest, SceneBoundsOfTheShadowPassComeFromItsList) {
    RtPrim *caster = boxed(0, 1), *other = boxed(5, 9);
    RiPrimitiveSetShadowCast(other, 0);
    void *items[] = {caster, other};
    RtGenericReference *list = RiPrimitiveListCreate(2, items);
    ASSERT_EQ(RiPrimitiveListSet(list), 0u);
    double b[6];
    EXPECT_EQ(RiBoundsGet(b), 0u);
    EXPECT_EQ(b[1], 9); // the input list
    ASSERT_EQ(RiGeometryStateSetContext(nullptr, 1), 0u);
    RiBoundsReset();
    EXPECT_EQ(RiBoundsGet(b), 0u);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], 1); // the shadow casters only
    // The use taken by the bounds is given back: the pass list is freed
    // with the state's next change.
    ASSERT_EQ(RiGeometryStateSetContext(nullptr, 0), 0u);
    RiPrimitiveListSet(nullptr);
    RiGenericReferenceDestroy(list, nullptr);
    RiPrimitiveDestroy(caster);
    RiPrimitiveDestroy(other);
}

TEST_F(GeomProcTest, PolygonalPrimitivesExpandOnlyUnderATransform) {
    struct Case {
        RtNat32 type, extraFlags;
        bool copied;
    } cases[] = {{RI_PRIM_POLYGON, 0, false},
                 {RI_PRIM_POLYGON, RI_PRIM_HAS_TRANSFORM, true},
                 {RI_PRIM_MESH, RI_PRIM_HAS_TRANSFORM, true},
                 {RI_PRIM_POLYLINE, 0, false}, // no view: no widening either
                 {RI_PRIM_POLYLINE, RI_PRIM_HAS_TRANSFORM, true}};
    for (const Case &c : cases) {
        RtPrim *p = triangle(c.type, 1);
        RiPrimitiveSetFlags(p, RiPrimitiveGetFlags(p) | c.extraFlags);
        Ref *out = RiPrimitiveExpand(p, nullptr, 0x20);
        if (!c.copied) {
            EXPECT_EQ(out, nullptr) << c.type;
        } else {
            auto products = entries(out);
            ASSERT_EQ(products.size(), 1u) << c.type;
            RtPrim *q = products[0];
            EXPECT_NE(q, p);
            // The identity transform: the copy lies where the source does.
            double a[6], b[6];
            RiPrimitiveGetBounds(p, a);
            RiPrimitiveGetBounds(q, b);
            EXPECT_EQ(std::vector<double>(a, a + 6), std::vector<double>(b, b + 6));
            EXPECT_EQ(RiPrimitiveGetFlags(q) & RI_PRIM_HAS_TRANSFORM, 0u);
            EXPECT_NE(RiPrimitiveGetFlags(q) & RI_PRIM_EXPANDED, 0u);
            EXPECT_EQ(ptrProp(q, RI_PROP_PARENT), (void *)p);
        }
        RiPrimitiveReferenceContract(out);
        RiPrimitiveDestroy(p);
    }
    // The module's expansion contents (control 0x20001) lay out the copies,
    // with "parent" added when it is asked for.
    const RtPropertyId colour = RI_VERT_COLOUR;
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = RiContentsUnion(nullptr, 1, &colour);
    ASSERT_EQ(RiControlSet(0x20001, &d), 0u);
    RtPrim *t = triangle(RI_PRIM_POLYGON, 0);
    RiPrimitiveSetFlags(t, RiPrimitiveGetFlags(t) | RI_PRIM_HAS_TRANSFORM);
    Ref *laid = RiPrimitiveExpand(t, nullptr, 0x20);
    ASSERT_EQ(entries(laid).size(), 1u);
    EXPECT_GE(RiContentsFindOffset(entries(laid)[0]->contents, RI_VERT_COLOUR), 0);
    EXPECT_GE(RiContentsFindOffset(entries(laid)[0]->contents, RI_PROP_PARENT), 0);
    EXPECT_LT(RiContentsFindOffset(t->contents, RI_VERT_COLOUR), 0);
    RiPrimitiveReferenceContract(laid);
    RiPrimitiveDestroy(t);
    d.u.ptr = nullptr;
    RiControlSet(0x20001, &d);
    // A transformed instance or group without the transform module keeps
    // the identity path: copies and the members themselves.
    RtPrim *leaf = boxed(0, 1);
    Ref *l = refs({leaf});
    RtPrim *inst = RiPrimitiveCreateInstance(l), *group = RiPrimitiveCreateGroup(l);
    for (RtPrim *c : {inst, group}) RiPrimitiveSetFlags(c, RiPrimitiveGetFlags(c) | RI_PRIM_HAS_TRANSFORM);
    Ref *fromInst = RiPrimitiveExpand(inst, nullptr, 0);
    ASSERT_EQ(entries(fromInst).size(), 1u);
    EXPECT_NE(entries(fromInst)[0], leaf);
    Ref *fromGroup = RiPrimitiveExpand(group, nullptr, 0);
    EXPECT_EQ(entries(fromGroup), (std::vector<RtPrim *>{leaf}));
    for (Ref *r : {fromInst, fromGroup}) RiPrimitiveReferenceContract(r);
    RiPrimitiveDestroy(inst);
    RiPrimitiveDestroy(group);
    RiPrimitiveReferenceDestroy(l, 1);
}

TEST_F(GeomProcTest, DestroyingARetainedSourceFreesWhatItsExpansionMade) {
    // A group holding an instance: the retained repeated expansion of the
    // group holds the instance's copies; they go with the group.
    RtPrim *leaf = boxed(0, 1);
    Ref *il = refs({leaf});
    RtPrim *inst = RiPrimitiveCreateInstance(il);
    Ref *gl = refs({inst, leaf});
    RtPrim *group = RiPrimitiveCreateGroup(gl);
    Ref *out = RiPrimitiveExpand(group, nullptr, 0x14);
    auto products = entries(out);
    ASSERT_EQ(products.size(), 2u);
    EXPECT_NE(products[0], leaf);
    EXPECT_EQ(products[1], leaf);
    RiPrimitiveReferenceDestroy(out, 0);
    EXPECT_EQ(RiPrimitiveDestroy(group), 0u);
    double b[6];
    EXPECT_EQ(RiPrimitiveGetBounds(leaf, b), 0u); // members stay their owner's
    RiPrimitiveDestroy(inst);
    RiPrimitiveReferenceDestroy(gl, 0);
    RiPrimitiveReferenceDestroy(il, 1);
}

// ---- Random sequences ----

// Records the primitives taken from and given back to the module's
// primitive free list (its items stay mapped when freed, so the sanitizers
// cannot see a primitive used after its destruction: this set can).
// The primitive list is the list of the first allocation that creating a
// primitive makes (the record comes before its block).
RtFunc g_allocate = nullptr, g_deallocate = nullptr;
std::unordered_set<void *> g_live;
RtFreeList *g_primList = nullptr;
bool g_probing = false;
std::string g_doing; // the step of the random test now running
std::map<void *, std::string> g_bornWhile, g_freedWhile;
void *trackingAllocate(RtFreeList *list) {
    void *item = ((RtFreeListAllocateProc)g_allocate)(list);
    if (g_probing && !g_primList) g_primList = list;
    if (item && list == g_primList) {
        g_live.insert(item);
        g_bornWhile[item] = g_doing;
        g_freedWhile.erase(item);
    }
    return item;
}
RtStatus trackingDeallocate(RtFreeList *list, void *item) {
    if (item && list == g_primList) {
        EXPECT_EQ(g_live.erase(item), 1u) << "freed twice while " << g_doing << "; made while " << g_bornWhile[item]
                                          << ", first freed while " << g_freedWhile[item] << " type "
                                          << (((RtPrim *)item)->flags & 15) << " flags " << ((RtPrim *)item)->flags;
        g_freedWhile[item] = g_doing;
    }
    return ((RtFreeListDeallocateProc)g_deallocate)(list, item);
}
bool alive(const void *p) { return g_live.count(const_cast<void *>(p)) != 0; }

// Every primitive a product names through its lineage is alive.
void expectLineageAlive(RtPrim *p, unsigned seed) {
    for (RtPrim *x : entries(RiPrimitiveGetAncestors(p, 0)))
        EXPECT_TRUE(alive(x)) << "seed " << seed << ": an ancestor of a type " << (p->flags & 15) << " made while "
                              << g_bornWhile[p] << " was made while " << g_bornWhile[x] << " and freed while "
                              << g_freedWhile[x] << "; now " << g_doing;
    if (RiContentsFindOffset(p->contents, RI_PROP_PARENT) >= 0) {
        void *parent = ptrProp(p, RI_PROP_PARENT);
        EXPECT_TRUE(!parent || alive(parent)) << "seed " << seed;
    }
}

// Random scenes of leaves, groups, instances, procedural primitives and
// proxies (and copies of them), expanded with random flags, retained,
// contracted, copied and destroyed in random order. Every primitive the
// module hands out must be alive while listed, and when the scene is gone
// every primitive has been returned (the sanitizers report nodes and names).
TEST_F(GeomProcTest, RandomSequencesLeaveNoPrimitiveBehind) {
    g_allocate = RiCallBackGet(RI_CALLBACK_FREELIST_ALLOCATE);
    g_deallocate = RiCallBackGet(RI_CALLBACK_FREELIST_DEALLOCATE);
    ASSERT_NE(g_allocate, nullptr);
    ASSERT_NE(g_deallocate, nullptr);
    RiCallBackSet(RI_CALLBACK_FREELIST_ALLOCATE, (RtFunc)trackingAllocate);
    RiCallBackSet(RI_CALLBACK_FREELIST_DEALLOCATE, (RtFunc)trackingDeallocate);
    g_primList = nullptr;
    g_probing = true;
    RiPrimitiveDestroy(RiPrimitiveCreate(nullptr, RI_PRIM_POLYGON));
    g_probing = false;
    ASSERT_NE(g_primList, nullptr);
    RtProceduralClass *cls = makerClass(true);
    const unsigned seed = testSeed();
    std::mt19937 rng(seed);
    static const RtNat32 flagChoices[] = {0,      0x4,    0x10,   0x14,    0x20,    0x24,    0x4004,
                                          0x8004, 0x8014, 0x4020, 0x40000, 0x48000, 0x40010, 0x8034};
    for (int round = 0; round < 30; ++round) {
        g_live.clear();
        std::vector<RtPrim *> leaves, composites;
        std::vector<Ref *> lists;
        for (int i = 0; i < 4; ++i) leaves.push_back(rng() % 2 ? boxed(i, i + 1) : triangle(RI_PRIM_MESH, i));
        std::vector<RtPrim *> pool = leaves;
        for (int i = 0; i < 7; ++i) {
            RtPrim *c = nullptr;
            switch (rng() % 5) {
            case 0: c = RiPrimitiveCreateProcedural(cls, newMaker(1 + (int)(rng() % 3))); break;
            case 1: {
                // A proxy owning an instance of some leaves.
                Ref *l = refs({leaves[rng() % leaves.size()], leaves[rng() % leaves.size()]});
                RtPrim *inst = RiPrimitiveCreateInstance(l);
                RiPrimitiveReferenceDestroy(l, 0);
                c = geomProxyCreate(inst);
                break;
            }
            default: {
                Ref *l = nullptr;
                const int n = 1 + (int)(rng() % 3);
                for (int k = 0; k < n; ++k) l = RiPrimitiveReferenceAppend(l, pool[rng() % pool.size()]);
                lists.push_back(l);
                c = rng() % 2 ? RiPrimitiveCreateGroup(l) : RiPrimitiveCreateInstance(l);
            }
            }
            ASSERT_NE(c, nullptr);
            if (rng() % 4 == 0) RiPrimitiveSetFlags(c, RiPrimitiveGetFlags(c) | EXPANDS_FURTHER);
            composites.push_back(c);
            pool.push_back(c);
        }
        struct Handed {
            RtPrim *source;
            Ref *list;
            bool retainedUse; // the expansion raised the source's use count
        };
        std::vector<Handed> handed;
        std::vector<RtPrim *> copies; // copies of composites, not members of anything
        // Copies expanded as sources: members listed in an expansion keep
        // lineage naming its source, so those sources live on to the end.
        std::unordered_set<RtPrim *> expanded;
        auto release = [&](const Handed &h, bool contractRetained) {
            g_doing = "releasing a list of " + std::to_string(h.source->flags & 15) + " retained use " +
                      std::to_string(h.retainedUse);
            for (RtPrim *p : entries(h.list)) EXPECT_TRUE(alive(p)) << "seed " << seed;
            RiPrimitiveReferenceContract(h.list);
            if (h.retainedUse && contractRetained) {
                EXPECT_EQ(RiPrimitiveContractRetained(h.source), 0u);
            }
        };
        for (int step = 0; step < 16; ++step) {
            const unsigned action = rng() % 6;
            if (action == 0 && !composites.empty()) { // copy a composite
                g_doing = "copying";
                RtPrim *c = RiPrimitiveCopy(composites[rng() % composites.size()], nullptr);
                ASSERT_NE(c, nullptr) << "seed " << seed;
                copies.push_back(c);
                continue;
            }
            if (action == 1 && !copies.empty()) { // destroy a copy nothing holds
                const size_t k = rng() % copies.size();
                RtPrim *c = copies[k];
                bool held = expanded.count(c) != 0;
                for (auto &h : handed) held = held || h.source == c;
                if (held) continue;
                g_doing = "destroying a copy";
                EXPECT_EQ(RiPrimitiveDestroy(c), 0u) << "seed " << seed;
                copies.erase(copies.begin() + (long)k);
                continue;
            }
            std::vector<RtPrim *> sources = composites;
            sources.insert(sources.end(), copies.begin(), copies.end());
            RtPrim *src = sources[rng() % sources.size()];
            const RtNat32 flags = flagChoices[rng() % (sizeof flagChoices / sizeof *flagChoices)];
            const bool flattenOwned = (flags & 0x40000) && !(flags & 0x10) && !(src->flags & RI_PRIM_RETAINED);
            g_doing = "expanding type " + std::to_string(src->flags & 15) + " flags " + std::to_string(src->flags) +
                      " with " + std::to_string(flags);
            Ref *out = RiPrimitiveExpand(src, nullptr, flags);
            expanded.insert(src);
            for (RtPrim *p : entries(out)) {
                ASSERT_TRUE(p && alive(p)) << "seed " << seed;
                double b[6];
                EXPECT_FALSE(RI_STATUS_FAILED(RiPrimitiveGetBounds(p, b))) << "seed " << seed;
                expectLineageAlive(p, seed);
            }
            if (flattenOwned) {
                // Hand the caller-owned flattened instances back at once.
                for (RtPrim *p : entries(out))
                    if ((p->flags & FLATTENED) && !(p->flags & RI_PRIM_EXPANDED)) RiPrimitiveDestroy(p);
                RiPrimitiveReferenceContract(out);
            } else {
                handed.push_back({src, out, out && (flags & 0x10)});
            }
            if (rng() % 3 == 0 && !handed.empty()) {
                const size_t k = rng() % handed.size();
                release(handed[k], rng() % 2);
                handed.erase(handed.begin() + (long)k);
            }
        }
        for (auto &h : handed) release(h, rng() % 2);
        g_doing = "destroying the scene";
        for (RtPrim *c : copies) EXPECT_EQ(RiPrimitiveDestroy(c), 0u);
        // Sources are destroyed with their retained expansions still held.
        for (auto it = composites.rbegin(); it != composites.rend(); ++it) {
            g_doing = "destroying a composite of type " + std::to_string((*it)->flags & 15) + " flags " +
                      std::to_string((*it)->flags);
            EXPECT_EQ(RiPrimitiveDestroy(*it), 0u);
        }
        g_doing = "destroying leaves";
        for (Ref *l : lists) RiPrimitiveReferenceDestroy(l, 0);
        for (RtPrim *p : leaves) EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
        EXPECT_TRUE(g_live.empty()) << g_live.size() << " primitives left, round " << round << " seed " << seed;
        EXPECT_EQ(Maker::alive, 0) << "round " << round << " seed " << seed;
        if (HasFailure()) break;
    }
    RiCallBackSet(RI_CALLBACK_FREELIST_ALLOCATE, g_allocate);
    RiCallBackSet(RI_CALLBACK_FREELIST_DEALLOCATE, g_deallocate);
    RiProceduralClassDestroy(cls);
}

} // namespace
