// A fixture for the face-edge stage: the kernel with the faceter and patch
// modules started, boundary vertices the tests make and own (their (u, v) and
// the point they were given), and the faces, loops and primitives a test
// builds, released at its end.
#ifndef QUARN_TESTS_FACETTRIM_FACEEDGE_FIXTURE_H
#define QUARN_TESTS_FACETTRIM_FACEEDGE_FIXTURE_H

#include "facettrim/facettrim_fixture.h"
#include "quarn/rimultit.h"
#include "quarn/ripatch.h"
#include "rifacet/trimedges.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

class FaceEdgeStageTest : public GeopsTest {
protected:
    void SetUp() override {
        GeopsTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryMultiThread), 0u);
        ASSERT_EQ(RiInstallModule(RiEntrySurfaces), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryPatchGeometry), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryTransforms), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryView), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryFaceter), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(callBegin(), 0u);
    }
    void TearDown() override {
        for (RtSfFace *f : faces) RiFacetFaceLoopsRelease(f->loops);
        for (RtSegmentLoop *l : built) destroyOwned(l);
        for (RtPrim *p : prims) RiPrimitiveDestroy(p);
        for (Vtx *v : vertices) delete v;
        callEnd();
        GeopsTest::TearDown();
    }

    // The tests' boundary vertices: (u, v) and the point they were given.
    struct Vtx {
        double uv[2], P[3];
    };
    // The stage's vertex creator; its data is the fixture.
    static void *makeVertex(void *data, const RtDouble uv[2], const RtDouble P[3]) {
        auto *self = static_cast<FaceEdgeStageTest *>(data);
        auto *v = new Vtx{{uv[0], uv[1]}, {P[0], P[1], P[2]}};
        self->vertices.push_back(v);
        return v;
    }
    void *vertexData() { return static_cast<FaceEdgeStageTest *>(this); }

    // The stage over a face's loops in the unit square, shared, with the
    // fixture's vertices.
    RtFacetEdgeStage stageOver(RtSfFace *f, const RtFacetCriteria *K, RtFacetOutput *out) {
        RtFacetEdgeStage st{};
        st.faceLoops = f ? f->loops : nullptr;
        st.domain = {0, 1, 0, 1};
        st.criteria = K;
        st.output = out;
        st.share = 1;
        st.pointTolerance = 1e-10;
        st.paramTolerance = 1e-9;
        st.vertex = makeVertex;
        st.vertexData = vertexData();
        return st;
    }

    static RtSfFace *recordOf(RtPrim *p) {
        RtData d{};
        if (RiPrimitiveGetProperty(p, RI_SURF_PROP_FACE_LOOP, &d) != 0 || !d.u.ptr) return nullptr;
        RtSfFace *r = nullptr;
        std::memcpy(&r, d.u.ptr, sizeof r);
        return r;
    }

    std::vector<RtSfFace *> faces;
    std::vector<RtSegmentLoop *> built;
    std::vector<RtPrim *> prims;
    std::vector<Vtx *> vertices;
};

#endif
