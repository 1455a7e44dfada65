// A running kernel with the view, geometry, transform, polygons and picking
// modules started, and helpers that build small scenes for the picking
// tests.
#ifndef QUARN_TESTS_PICK_FIXTURE_H
#define QUARN_TESTS_PICK_FIXTURE_H

#include <array>
#include <vector>

#include "geom/geom_fixture.h"
#include "quarn/ripoly.h"
#include "quarn/riselect.h"
#include "quarn/rishaddb.h"
#include "quarn/risysref.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"

using PickPos = std::array<double, 3>;

class PickTest : public KernelTest {
protected:
    using Pos = PickPos;

    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryShaderDatabase), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryView), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryTransforms), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryPolygons), 0u);
        ASSERT_EQ(RiInstallModule(RiEntrySelect), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_NE(RiContentsGetDefault(), nullptr);
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        RiPrimitiveListSet(nullptr);
        if (sceneList) RiGenericReferenceDestroy(sceneList, nullptr);
        for (RtPrim *p : owned) RiPrimitiveDestroy(p);
        KernelTest::TearDown();
    }

    // A polygon (kept until the end of the test); with normals, one normal
    // per corner.
    RtPrim *polygon(const std::vector<Pos> &pts, bool twoSided = true, const std::vector<Pos> *normals = nullptr) {
        RtPropertyId ids[2] = {RI_VERT_WORLD, RI_VERT_NORMAL};
        RtData data[2] = {makePointer((void *)pts.data()), makePointer(normals ? (void *)normals->data() : nullptr)};
        RtPrim *p = RiPrimitiveCreatePolygon((RtNat32)pts.size(), normals ? 2 : 1, ids, data);
        if (p) {
            RiPrimitiveSetSidedness(p, twoSided ? 1 : 0);
            owned.push_back(p);
        }
        return p;
    }
    RtPrim *mesh(const std::vector<Pos> &pts, const std::vector<RtNat32> &nverts, const std::vector<RtNat32> &indices,
                 bool twoSided = true) {
        RtPropertyId world = RI_VERT_WORLD;
        RtData data = makePointer((void *)pts.data());
        RtPrim *p = RiPrimitiveCreateMesh((RtNat32)nverts.size(), nullptr, nverts.data(), indices.data(), 1, &world, &data);
        if (p) {
            RiPrimitiveSetSidedness(p, twoSided ? 1 : 0);
            owned.push_back(p);
        }
        return p;
    }
    // An axis-aligned square at height z facing +z (two-sided unless told).
    RtPrim *square(double x0, double y0, double size, double z, bool twoSided = true) {
        return polygon({{x0, y0, z}, {x0 + size, y0, z}, {x0 + size, y0 + size, z}, {x0, y0 + size, z}}, twoSided);
    }
    // A closed box mesh (six quadrilaterals, outward normals).
    RtPrim *box(const Pos &lo, const Pos &hi, bool twoSided = true) {
        std::vector<Pos> v;
        for (int i = 0; i < 8; ++i) v.push_back({i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]});
        const std::vector<RtNat32> idx = {0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5};
        return mesh(v, {4, 4, 4, 4, 4, 4}, idx, twoSided);
    }
    // Makes the primitives the scene's list (in this order).
    void setScene(const std::vector<RtPrim *> &prims) {
        RiPrimitiveListSet(nullptr);
        if (sceneList) RiGenericReferenceDestroy(sceneList, nullptr);
        sceneList = RiPrimitiveListCreate((RtInt32)prims.size(), (void *const *)prims.data());
        ASSERT_EQ(RiPrimitiveListSet(sceneList), 0u);
    }
    // The records of a pick list from the node handed out, in link order.
    static std::vector<RtPickResult *> records(RtGeomReference *list) {
        std::vector<RtPickResult *> out;
        if (!list) return out;
        RtGeomReference *n = list;
        do {
            out.push_back((RtPickResult *)n->entity);
            n = n->next;
        } while (n != list);
        return out;
    }

    std::vector<RtPrim *> owned;
    RtGenericReference *sceneList = nullptr;
};

#endif
