// A running kernel with the geometry module installed and started, for the
// geometry tests; terminated again at the end of each test.
#ifndef QUARN_TESTS_GEOM_FIXTURE_H
#define QUARN_TESTS_GEOM_FIXTURE_H

#include <initializer_list>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/rigeom.h"

class GeomTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        if (!RiContentsGetDefault()) {
            ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
            ASSERT_EQ(RiSystemStart(), 0u);
        }
        ASSERT_NE(RiContentsGetDefault(), nullptr);
        capturedDiagnostics().clear();
    }
};

// A new reference ring of the primitives, in order (the caller destroys it).
inline RtGeomReference *refs(std::initializer_list<RtPrim *> prims) {
    RtGeomReference *list = nullptr;
    for (RtPrim *p : prims) list = RiPrimitiveReferenceAppend(list, p);
    return list;
}

// The primitives of a reference ring, in ring order.
inline std::vector<RtPrim *> entries(RtGeomReference *list) {
    std::vector<RtPrim *> out;
    if (!list) return out;
    RtGeomReference *r = list;
    do {
        r = r->next;
        out.push_back((RtPrim *)r->entity);
    } while (r != list);
    return out;
}

#endif
