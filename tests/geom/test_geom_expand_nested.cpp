// Repeated expansion of nested transformed instances and groups: every leaf
// comes out once, as a world-space copy placed by the composition of the
// transforms above it (its own first, the outermost last), and that copy is
// final: it carries no transform mark and expands to nothing further.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "geom_fixture.h"
#include "quarn/rixform.h"

namespace {

struct V3 {
    double x, y, z;
};

class GeomExpandFixTest : public GeomTest {
protected:
    void SetUp() override {
        GeomTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryTransforms), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        capturedDiagnostics().clear();
    }
};

// The transforms a scene uses, by name.
enum Xf { NONE, SHIFT, TURN, STRETCH };

RtTransform *makeTransform(Xf which) {
    RtTransform *t = RiTransformCreate();
    EXPECT_NE(t, nullptr);
    if (!t) return nullptr;
    switch (which) {
    case SHIFT: {
        const RtVector offset = {10, 20, 30};
        EXPECT_EQ(RiTransformTranslate(t, offset), 0u);
        break;
    }
    case TURN: {
        const RtPoint at = {1, 2, 0};
        const RtVector axis = {0, 0, 1};
        EXPECT_EQ(RiTransformRotateAxis(t, at, axis, 90), 0u);
        break;
    }
    case STRETCH: EXPECT_EQ(RiTransformScale(t, 2, 3, 0.5), 0u); break;
    case NONE: break;
    }
    return t;
}

// A scene tree as written in a case: a mesh leaf, an instance or a group,
// each with an optional transform of its own.
struct Node {
    enum Kind { MESH, INSTANCE, GROUP } kind;
    Xf xf;
    std::vector<Node> members;
    double x0 = 0; // where a mesh's triangle starts
};
Node mesh(double x0, Xf xf = NONE) { return {Node::MESH, xf, {}, x0}; }
Node inst(Xf xf, std::vector<Node> m) { return {Node::INSTANCE, xf, std::move(m), 0}; }
Node group(Xf xf, std::vector<Node> m) { return {Node::GROUP, xf, std::move(m), 0}; }

RtInt32 offOf(RtPrim *p, RtPropertyId id) { return RiContentsFindOffset(RiPrimitiveGetContents(p), id); }
void *ptrAt(RtPrim *p, void *entity, RtPropertyId id) {
    const RtInt32 o = offOf(p, id);
    if (o < 0) return nullptr;
    void *v;
    std::memcpy(&v, (char *)(RI_PROP_KIND(id) == RI_KIND_PRIMITIVE ? p->block : entity) + o, sizeof v);
    return v;
}
void setPtrAt(RtPrim *p, void *entity, RtPropertyId id, const void *v) {
    const RtInt32 o = offOf(p, id);
    ASSERT_GE(o, 0) << id;
    std::memcpy((char *)(RI_PROP_KIND(id) == RI_KIND_PRIMITIVE ? p->block : entity) + o, &v, sizeof v);
}

// The world positions of a primitive's vertices, in vertex-list order.
std::vector<V3> positions(RtPrim *p) {
    std::vector<V3> out;
    const RtInt32 wo = offOf(p, RI_VERT_WORLD);
    void *first = ptrAt(p, nullptr, RI_PROP_VERTS);
    for (void *v = first; v && wo >= 0 && out.size() < 1000;) {
        V3 w{};
        std::memcpy(&w, (char *)v + wo, sizeof w);
        out.push_back(w);
        v = ptrAt(p, v, RI_VERT_NEXT);
        if (v == first) break;
    }
    return out;
}

// Builds the primitives of a scene tree and owns them, their lists and
// the transforms; expected world positions are worked out from the tree by
// applying each transform in turn (not by concatenating them).
class Scene {
public:
    ~Scene() {
        for (auto it = prims_.rbegin(); it != prims_.rend(); ++it) RiPrimitiveDestroy(*it);
        for (RtTransform *t : transforms_) RiTransformDestroy(t);
    }

    RtPrim *build(const Node &n) {
        RtPrim *p = nullptr;
        if (n.kind == Node::MESH) {
            p = triangle(n.x0);
        } else {
            RtGeomReference *list = nullptr;
            for (const Node &m : n.members) list = RiPrimitiveReferenceAppend(list, build(m));
            p = n.kind == Node::GROUP ? RiPrimitiveCreateGroup(list) : RiPrimitiveCreateInstance(list);
            RiPrimitiveReferenceDestroy(list, 0);
        }
        EXPECT_NE(p, nullptr);
        if (!p) return nullptr;
        prims_.push_back(p);
        if (n.xf != NONE) {
            // A group keeps a transform of its own only while the transform
            // module is told so; otherwise its members would take it.
            RtData on{}, off{};
            on.type = off.type = RI_TYPE_BOOLEAN;
            on.u.n32 = 1;
            if (n.kind == Node::GROUP) {
                EXPECT_EQ(RiControlSet(0xF0001u, &on), 0u);
            }
            EXPECT_EQ(RiPrimitiveSetTransform(p, transform(n.xf)), 0u);
            if (n.kind == Node::GROUP) {
                EXPECT_EQ(RiControlSet(0xF0001u, &off), 0u);
            }
            EXPECT_NE(RiPrimitiveGetFlags(p) & RI_PRIM_HAS_TRANSFORM, 0u);
        }
        return p;
    }

    // Per leaf in depth-first member order: the leaf and where its vertices
    // land in world space.
    struct Leaf {
        RtPrim *prim;
        std::vector<V3> world;
    };
    void expected(const Node &n, RtPrim *p, std::vector<Xf> above, std::vector<Leaf> &out) {
        if (n.xf != NONE) above.insert(above.begin(), n.xf); // own first
        if (n.kind == Node::MESH) {
            Leaf leaf{p, positions(p)};
            for (V3 &v : leaf.world)
                for (Xf x : above) {
                    const RtDoublePoint in = {v.x, v.y, v.z};
                    RtDoublePoint moved;
                    EXPECT_EQ(RiTransformDoublePoint(moved, in, transform(x)), 0u);
                    v = {moved[0], moved[1], moved[2]};
                }
            out.push_back(leaf);
            return;
        }
        RtData d{};
        RiPrimitiveGetProperty(p, RI_PROP_PREFS, &d);
        RtGeomReference *prefs = nullptr;
        std::memcpy(&prefs, d.u.ptr, sizeof prefs);
        const std::vector<RtPrim *> members = entries(prefs);
        ASSERT_EQ(members.size(), n.members.size());
        for (size_t i = 0; i < members.size(); ++i) expected(n.members[i], members[i], above, out);
    }

private:
    RtTransform *transform(Xf x) {
        if (!made_[x]) {
            made_[x] = makeTransform(x);
            transforms_.push_back(made_[x]);
        }
        return made_[x];
    }
    // A one-triangle mesh at x0 (vertices, one polygon naming them).
    RtPrim *triangle(double x0) {
        RtPrim *p = RiPrimitiveCreate(RiPrimTypeGetDefaultContents(RI_PRIM_MESH), RI_PRIM_MESH);
        if (!p) return nullptr;
        const V3 pts[3] = {{x0, 0, 0}, {x0 + 1, 0.5, 0}, {x0, 1, 2}};
        void *verts[3];
        RtGeomReference *ring = nullptr;
        for (int i = 0; i < 3; ++i) {
            verts[i] = RiVertexCreate(p);
            std::memcpy((char *)verts[i] + offOf(p, RI_VERT_WORLD), &pts[i], sizeof pts[i]);
            ring = RiVertexReferenceAppend(ring, RiVertexReferenceCreate(verts[i]));
        }
        for (int i = 0; i < 3; ++i) setPtrAt(p, verts[i], RI_VERT_NEXT, verts[(i + 1) % 3]);
        setPtrAt(p, nullptr, RI_PROP_VERTS, verts[0]);
        void *poly = RiPolygonCreate(p);
        setPtrAt(p, poly, RI_POLY_VREFS, ring);
        setPtrAt(p, poly, RI_POLY_NEXT, poly);
        setPtrAt(p, nullptr, RI_PROP_POLYS, poly);
        return p;
    }

    std::vector<RtPrim *> prims_;
    std::vector<RtTransform *> transforms_;
    RtTransform *made_[4] = {nullptr, nullptr, nullptr, nullptr};
};

struct SceneCase {
    const char *name;
    Node root;
};

// How the scene is expanded: repeated expansion as asked by a caller, with
// the geometry output's flags, the base expansion renderers use, and the
// render list's flattening into one instance per leaf, each of those then
// base-expanded as a renderer does.
struct Mode {
    const char *name;
    RtNat32 flags;
    bool base;
    bool flattened = false;
};

const Mode MODES[] = {
    {"repeated", 0x4, false},
    {"geometry output", 0x26, false},
    {"base", 0x62, true},
    {"flattened", 0x62, true, true},
};

// Flattening opens groups without placing their members by a transform of
// their own (and the render list flattens only groups and instances).
bool hasTransformedGroup(const Node &n) {
    if (n.kind == Node::GROUP && n.xf != NONE) return true;
    return std::any_of(n.members.begin(), n.members.end(), hasTransformedGroup);
}

std::vector<SceneCase> sceneCases() {
    return {
        {"mesh with a transform", mesh(0, SHIFT)},
        {"instance of a mesh", inst(SHIFT, {mesh(0)})},
        {"instance in an instance", inst(SHIFT, {inst(TURN, {mesh(0)})})},
        {"three transformed levels", inst(TURN, {inst(SHIFT, {inst(STRETCH, {mesh(0)})})})},
        {"five translations", inst(SHIFT, {inst(SHIFT, {inst(SHIFT, {inst(SHIFT, {inst(SHIFT, {mesh(0)})})})})})},
        {"transformed mesh in instances", inst(TURN, {inst(SHIFT, {mesh(0, STRETCH)})})},
        {"group inside a transformed instance", inst(SHIFT, {group(NONE, {mesh(0), inst(TURN, {mesh(3)})})})},
        {"instance without a transform between", inst(STRETCH, {inst(NONE, {inst(TURN, {mesh(0), mesh(4)})})})},
        {"untransformed group of instances", group(NONE, {inst(SHIFT, {mesh(0)}), inst(STRETCH, {inst(TURN, {mesh(2)})})})},
        {"transformed group in an instance", inst(STRETCH, {group(SHIFT, {mesh(0), mesh(5, TURN)})})},
        {"transformed group at the top", group(TURN, {inst(SHIFT, {mesh(0)}), mesh(2)})},
    };
}

TEST_F(GeomExpandFixTest, NestedTransformsArePlacedOnceInWorldSpace) {
    for (const SceneCase &c : sceneCases()) {
        for (const Mode &mode : MODES) {
            // Base expansion refuses groups: a group at the top is left to the
            // other modes.
            if (mode.base && !mode.flattened && c.root.kind == Node::GROUP) continue;
            if (mode.flattened && (c.root.kind == Node::MESH || hasTransformedGroup(c.root))) continue;
            SCOPED_TRACE(std::string(c.name) + " / " + mode.name);
            auto scene = std::make_unique<Scene>();
            RtPrim *root = scene->build(c.root);
            ASSERT_NE(root, nullptr);
            std::vector<Scene::Leaf> leaves;
            scene->expected(c.root, root, {}, leaves);
            std::vector<std::vector<V3>> before;
            for (const auto &l : leaves) before.push_back(positions(l.prim));

            std::vector<RtPrim *> flat; // the leaf instances of a flattening
            RtGeomReference *out = nullptr;
            if (mode.flattened) {
                RtGeomReference *list = RiPrimitiveExpand(root, nullptr, 0x40000 | 0xC000 | mode.flags);
                flat = entries(list);
                RiPrimitiveReferenceDestroy(list, 0);
                ASSERT_EQ(flat.size(), leaves.size());
                for (RtPrim *leaf : flat) {
                    ASSERT_NE(leaf, nullptr);
                    ASSERT_EQ(RiPrimitiveGetFlags(leaf) & RI_PRIM_TYPE_MASK, RI_PRIM_INSTANCE);
                    RtGeomReference *base = RiPrimitiveExpandBase(leaf, nullptr, mode.flags);
                    for (RtPrim *p : entries(base)) out = RiPrimitiveReferenceAppend(out, p);
                    RiPrimitiveReferenceDestroy(base, 0);
                }
            } else {
                out = mode.base ? RiPrimitiveExpandBase(root, nullptr, mode.flags)
                                : RiPrimitiveExpand(root, nullptr, mode.flags);
            }
            ASSERT_NE(out, nullptr);
            const std::vector<RtPrim *> products = entries(out);
            ASSERT_EQ(products.size(), leaves.size());
            for (size_t i = 0; i < products.size(); ++i) {
                RtPrim *p = products[i];
                SCOPED_TRACE("leaf " + std::to_string(i));
                ASSERT_NE(p, nullptr);
                EXPECT_NE(p, leaves[i].prim);
                EXPECT_EQ(RiPrimitiveGetFlags(p) & RI_PRIM_TYPE_MASK, RI_PRIM_MESH);
                EXPECT_EQ(RiPrimitiveGetFlags(p) & RI_PRIM_HAS_TRANSFORM, 0u);
                const std::vector<V3> got = positions(p);
                ASSERT_EQ(got.size(), leaves[i].world.size());
                for (size_t k = 0; k < got.size(); ++k) {
                    EXPECT_NEAR(got[k].x, leaves[i].world[k].x, 1e-9) << "vertex " << k;
                    EXPECT_NEAR(got[k].y, leaves[i].world[k].y, 1e-9) << "vertex " << k;
                    EXPECT_NEAR(got[k].z, leaves[i].world[k].z, 1e-9) << "vertex " << k;
                }
                // The world-space copy is final: expanding it again makes nothing.
                EXPECT_EQ(RiPrimitiveExpand(p, nullptr, 0x4), nullptr);
            }
            // The scene's own primitives stay where they were.
            for (size_t i = 0; i < leaves.size(); ++i) {
                const std::vector<V3> now = positions(leaves[i].prim);
                ASSERT_EQ(now.size(), before[i].size());
                for (size_t k = 0; k < now.size(); ++k) {
                    EXPECT_EQ(now[k].x, before[i][k].x);
                    EXPECT_EQ(now[k].y, before[i][k].y);
                    EXPECT_EQ(now[k].z, before[i][k].z);
                }
            }
            if (mode.flattened) {
                RiPrimitiveReferenceDestroy(out, 0);
                for (RtPrim *leaf : flat) {
                    EXPECT_EQ(RiPrimitiveContractRetained(leaf), 0u);
                    RiPrimitiveDestroy(leaf);
                }
            } else if (mode.base) {
                RiPrimitiveReferenceDestroy(out, 0);
                EXPECT_EQ(RiPrimitiveContractRetained(root), 0u);
                EXPECT_EQ(RiPrimitiveGetFlags(root) & RI_PRIM_RETAINED, 0u);
            } else {
                EXPECT_EQ(RiPrimitiveReferenceContract(out), 0u);
            }
        }
    }
}

// The world bounds of a placed copy are those of its vertices: its transform
// is not applied to them a second time.
TEST_F(GeomExpandFixTest, PlacedCopyBoundsAreItsWorldPositions) {
    Scene scene;
    const Node tree = inst(SHIFT, {inst(STRETCH, {mesh(0)})});
    RtPrim *root = scene.build(tree);
    ASSERT_NE(root, nullptr);
    std::vector<Scene::Leaf> leaves;
    scene.expected(tree, root, {}, leaves);
    ASSERT_EQ(leaves.size(), 1u);
    RtGeomReference *out = RiPrimitiveExpand(root, nullptr, 0x4);
    const std::vector<RtPrim *> products = entries(out);
    ASSERT_EQ(products.size(), 1u);
    double b[6];
    RtGeomReference *holder = refs({products[0]});
    // A group of the copy alone: its bounds are the member's world bounds.
    RtPrim *g = RiPrimitiveCreateGroup(holder);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(RiPrimitiveGetBounds(g, b), 0u);
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (const V3 &v : leaves[0].world) {
        const double c[3] = {v.x, v.y, v.z};
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], c[a]);
            hi[a] = std::max(hi[a], c[a]);
        }
    }
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(b[2 * a], lo[a], 1e-9) << "axis " << a;
        EXPECT_NEAR(b[2 * a + 1], hi[a], 1e-9) << "axis " << a;
    }
    RiPrimitiveDestroy(g);
    RiPrimitiveReferenceDestroy(holder, 0);
    RiPrimitiveReferenceContract(out);
}

} // namespace
