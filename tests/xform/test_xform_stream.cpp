// Transforms as records of object streams: what a read hands over, what the
// close releases of the records it passes over, and what a failed record
// gives back, counted in references and live transforms.
#include <cstdio>
#include <string>

#include "quarn/riiomgr.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "transform_fixture.h"

namespace {

class TransformStreamTest : public TransformTest {
protected:
    void SetUp() override {
        TransformTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryObject), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryIOManager), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        RtData d = makeNat32(RI_IOM_KIND_OBJECT_STREAMS, RI_TYPE_ENUM);
        ASSERT_EQ(RiControlSet(RI_CONTROL_IOM_STREAM_KIND, &d), 0u);
        capturedDiagnostics().clear();
    }

    static RtTransform *translation(double x, double y, double z) {
        RtTransform *t = RiTransformCreate();
        const RtVector v = {x, y, z};
        RiTransformTranslate(t, v);
        return t;
    }

    // A list of two linear elements.
    static RtTransform *twoElementList() {
        RtTransform *list = translation(1, 0, 0);
        RtTransform *stretch = RiTransformCreate();
        RiTransformScale(stretch, 1, 3, 1);
        EXPECT_EQ(xfListConcatenate(list, stretch), 0u);
        RiTransformDestroy(stretch);
        return list;
    }

    static RtObjectRecord recordOf(RtTransform *t) {
        RtObjectRecord r;
        std::memset(&r, 0, sizeof r);
        r.type = XF_TYPE_TRANSFORM;
        r.value.ptr = t;
        r.byReference = 1;
        return r;
    }

    // Writes each transform as a record of its own into a new temporary
    // file; ends[i] is the file's length after record i.
    static FILE *written(std::initializer_list<RtTransform *> transforms, std::vector<long> *ends = nullptr) {
        FILE *f = tmpfile();
        EXPECT_NE(f, nullptr);
        if (!f) return nullptr;
        EXPECT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_WRITE), 0u);
        for (RtTransform *t : transforms) {
            RtObjectRecord r = recordOf(t);
            EXPECT_EQ(RiObjectWrite(f, &r), 0u);
            fflush(f);
            if (ends) ends->push_back(ftell(f));
        }
        EXPECT_EQ(RiObjectClose(f), 0u);
        fflush(f);
        rewind(f);
        return f;
    }

    // A new temporary file with the first `length` bytes of f.
    static FILE *truncated(FILE *f, long length) {
        rewind(f);
        std::string bytes;
        for (int c; (c = fgetc(f)) != EOF;) bytes.push_back((char)c);
        FILE *g = tmpfile();
        EXPECT_NE(g, nullptr);
        if (!g) return nullptr;
        fwrite(bytes.data(), 1, (size_t)length, g);
        fflush(g);
        rewind(g);
        return g;
    }

    static RtTransform *readOne(FILE *f, RtStatus *status) {
        RtObjectRecord r;
        std::memset(&r, 0, sizeof r);
        *status = RiObjectRead(f, &r);
        return r.type == XF_TYPE_TRANSFORM ? (RtTransform *)r.value.ptr : nullptr;
    }
};

TEST_F(TransformStreamTest, AListReadHandsItsElementsToItsNodesOnly) {
    RtTransform *list = twoElementList();
    FILE *f = written({list});
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_READ), 0u);
    RtStatus st = 0;
    RtTransform *back = readOne(f, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(RiObjectClose(f), 0u);
    fclose(f);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->cls->kind, RI_XFORM_KIND_LIST);
    EXPECT_EQ(refs(back), 1);
    int count = 0;
    for (auto *n = (XfListNode *)back->data; n; n = n->next, ++count) EXPECT_EQ(refs(n->element), 1);
    EXPECT_EQ(count, 2);
    RiTransformDestroy(back);
    RiTransformDestroy(list);
    EXPECT_EQ(xfState()->live, 0u);
}

TEST_F(TransformStreamTest, TheClosePassingOverAListReleasesEachElementOnce) {
    RtTransform *list = twoElementList();
    FILE *f = written({list});
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_READ), 0u);
    EXPECT_EQ(RiObjectClose(f), 0u); // the record is read and released here
    fclose(f);
    RiTransformDestroy(list);
    EXPECT_EQ(xfState()->live, 0u);
}

TEST_F(TransformStreamTest, TheClosePassingOverAFailedListReleasesEachElementOnce) {
    RtTransform *list = twoElementList();
    std::vector<long> ends;
    FILE *f = written({list}, &ends);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ends.size(), 1u);
    // The record ends before its last element: the first is made, then the read fails.
    FILE *g = truncated(f, ends[0] - 12);
    fclose(f);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(RiObjectOpen(g, RI_OBJECT_OPEN_READ), 0u);
    EXPECT_TRUE(RI_STATUS_FAILED(RiObjectClose(g)));
    fclose(g);
    RiTransformDestroy(list);
    EXPECT_EQ(xfState()->live, 0u);
}

TEST_F(TransformStreamTest, TheClosePassingOverABackReferenceGivesItsReferenceBack) {
    RtTransform *t = translation(1, 2, 3);
    FILE *f = written({t, t}); // the second record refers to the first one's transform
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_READ), 0u);
    RtStatus st = 0;
    RtTransform *back = readOne(f, &st);
    EXPECT_EQ(st, 0u);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(refs(back), 1);
    EXPECT_EQ(RiObjectClose(f), 0u);
    fclose(f);
    EXPECT_EQ(refs(back), 1);
    RiTransformDestroy(back);
    RiTransformDestroy(t);
    EXPECT_EQ(xfState()->live, 0u);
}

TEST_F(TransformStreamTest, ABackReferenceReadHandsOverOneReference) {
    RtTransform *t = translation(1, 2, 3);
    FILE *f = written({t, t});
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_READ), 0u);
    RtStatus st1 = 0, st2 = 0;
    RtTransform *first = readOne(f, &st1);
    RtTransform *second = readOne(f, &st2);
    EXPECT_EQ(st1, 0u);
    EXPECT_EQ(st2, 0u);
    EXPECT_EQ(RiObjectClose(f), 0u);
    fclose(f);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(refs(first), 2);
    RiTransformAssign(&second, nullptr); // gives the second record's reference back
    RiTransformDestroy(first);
    RiTransformDestroy(t);
    EXPECT_EQ(xfState()->live, 0u);
}

TEST_F(TransformStreamTest, AFailedBackReferenceGivesItsReferenceBack) {
    RtTransform *t = translation(1, 2, 3);
    std::vector<long> ends;
    FILE *f = written({t, t}, &ends);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ends.size(), 2u);
    // The second record loses its checksum: the reference is read, then the record fails.
    FILE *g = truncated(f, ends[1] - 2);
    fclose(f);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(RiObjectOpen(g, RI_OBJECT_OPEN_READ), 0u);
    RtStatus st1 = 0, st2 = 0;
    RtTransform *first = readOne(g, &st1);
    RtTransform *second = readOne(g, &st2);
    EXPECT_EQ(st1, 0u);
    EXPECT_TRUE(RI_STATUS_FAILED(st2));
    EXPECT_EQ(second, nullptr);
    RiObjectClose(g);
    fclose(g);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(refs(first), 1);
    RiTransformDestroy(first);
    RiTransformDestroy(t);
    EXPECT_EQ(xfState()->live, 0u);
}

} // namespace
