// Scan conversion of the standard modes on a parallel view with one world
// unit per pixel: which pixel centres a polygon covers, shared edges,
// horizontal edges, the flat mean and depth order.
#include <string>

#include "render/std_fixture.h"

namespace {

constexpr int W = 16, H = 12;

class StdRenScan : public StdRenderTest {
protected:
    void SetUp() override {
        StdRenderTest::SetUp();
        // World x -8..8 across, y 6..-6 down: pixel (px, py) has its centre
        // at (px + 0.5 - 8, 6 - py - 0.5).
        camera(W, H, {0, 0, 10}, {0, 0, 0}, H, RI_VIEW_PARALLEL);
    }
    static StdPos at(double px, double py, double z = 0) { return {px - 8, 6 - py, z}; }
    static std::array<StdPos, 3> flat(double r) { return {StdPos{r, 0, 0}, StdPos{r, 0, 0}, StdPos{r, 0, 0}}; }
    // The picture as rows of characters: '.' background, else 'a' + the
    // index of the triangle whose red level (k + 1) * 0.1 the pixel holds.
    std::string picture(RtNat32 id = RI_EXECUTE_STDREN_FLAT) {
        setScene();
        StdPicture pic;
        EXPECT_EQ(render(id, pic, W, H), 0u);
        std::string out;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const int v = (int)pic.at(x, y, 0);
                if (v == 0) out += '.';
                else {
                    const int k = (int)std::lround(v / 25.5) - 1;
                    out += (char)('a' + k);
                }
            }
            out += '\n';
        }
        return out;
    }
};

TEST_F(StdRenScan, VerticesAtPixelCentresCoverTheRowsBelowTheTopOne) {
    // Corners on the centres of (2, 2), (10, 2) and (2, 8): row 2 is not
    // covered (its centre is the edges' start), row 8 is (edges end there),
    // and the last row's span has both ends on the centre of pixel 2.
    triangle({at(2.5, 2.5), at(10.5, 2.5), at(2.5, 8.5)}, flat(0.1));
    // Row 5's hypotenuse passes exactly through the centre of pixel 6,
    // which the span includes.
    EXPECT_EQ(picture(), "................\n"
                         "................\n"
                         "................\n"
                         "..aaaaaaa.......\n"
                         "..aaaaaa........\n"
                         "..aaaaa.........\n"
                         "..aaa...........\n"
                         "..aa............\n"
                         "..a.............\n"
                         "................\n"
                         "................\n"
                         "................\n");
}

TEST_F(StdRenScan, SharedEdgeCentresGoToTheLaterPolygon) {
    // A square split along its diagonal through pixel centres. Both
    // polygons start on one line; that line's bucket holds the records in
    // reverse order of creation, so the first triangle is activated (and
    // drawn) later and takes the diagonal's centres.
    triangle({at(2.5, 1.5), at(8.5, 1.5), at(8.5, 7.5)}, flat(0.1));
    triangle({at(2.5, 1.5), at(8.5, 7.5), at(2.5, 7.5)}, flat(0.2));
    EXPECT_EQ(picture(), "................\n"
                         "................\n"
                         "..baaaaaa.......\n"
                         "..bbaaaaa.......\n"
                         "..bbbaaaa.......\n"
                         "..bbbbaaa.......\n"
                         "..bbbbbaa.......\n"
                         "..bbbbbba.......\n"
                         "................\n"
                         "................\n"
                         "................\n"
                         "................\n");
}

TEST_F(StdRenScan, NearerPolygonHidesTheOtherWhateverTheOrder) {
    // Two overlapping rectangles (as triangle pairs) at different depths:
    // the nearer (higher z, towards the camera) shows in the overlap.
    auto quad = [&](double x0, double y0, double x1, double y1, double z, double r) {
        triangle({at(x0, y0, z), at(x1, y0, z), at(x1, y1, z)}, flat(r));
        triangle({at(x0, y0, z), at(x1, y1, z), at(x0, y1, z)}, flat(r));
    };
    for (bool nearFirst : {true, false}) {
        SCOPED_TRACE(nearFirst);
        for (RtPrim *p : prims) {
            RiPrimitiveSetMaterial(p, nullptr);
            RiPrimitiveDestroy(p);
        }
        prims.clear();
        if (nearFirst) quad(4, 3, 12, 9, 1, 0.1);
        quad(1, 1, 8, 6, -1, 0.3);
        if (!nearFirst) quad(4, 3, 12, 9, 1, 0.1);
        const std::string p = picture();
        EXPECT_EQ(p.substr(4 * (W + 1), W + 1), ".cccaaaaaaaa....\n");
        EXPECT_EQ(p.substr(1 * (W + 1), W + 1), ".ccccccc........\n");
        EXPECT_EQ(p.substr(7 * (W + 1), W + 1), "....aaaaaaaa....\n");
    }
}

TEST_F(StdRenScan, HorizontalEdgeIsDroppedAndLeftOutOfTheFlatMean) {
    // A quadrilateral whose top edge is horizontal: three kept edges, so the
    // mean takes the three corners they leave (not the top-left corner).
    const StdPos red = {0.2, 0, 0}, other = {0.8, 0, 0};
    RtPropertyId ids[2] = {RI_VERT_WORLD, RI_VERT_COLOUR};
    const std::array<StdPos, 4> pts = {at(2, 2), at(12, 2), at(12, 10), at(2, 10)};
    // Ring order: the top edge runs from corner 0 to corner 1, so corner 0
    // is the one the dropped edge leaves.
    const std::array<StdPos, 4> colours = {other, red, red, red};
    RtData data[2] = {makePointer((void *)pts.data()), makePointer((void *)colours.data())};
    const RtNat32 nverts[1] = {4}, idx[4] = {0, 1, 2, 3};
    RtPrim *p = RiPrimitiveCreateMesh(1, nullptr, nverts, idx, 2, ids, data);
    ASSERT_NE(p, nullptr);
    RiPrimitiveSetSidedness(p, 1);
    ASSERT_EQ(RiPrimitiveSetMaterial(p, material), 0u);
    prims.push_back(p);
    setScene();
    StdPicture pic;
    ASSERT_EQ(render(RI_EXECUTE_STDREN_FLAT, pic, W, H), 0u);
    // Top and bottom are horizontal: only the right edge (leaving corner
    // 1) and the left edge (leaving corner 3) are kept.
    EXPECT_EQ(pic.at(7, 5, 0), 51); // the mean of corners 1 and 3: 0.2
    EXPECT_EQ(pic.at(2, 5, 0), 51);
    EXPECT_EQ(pic.at(11, 9, 0), 51);
    EXPECT_EQ(pic.at(12, 5, 0), 0);
}

TEST_F(StdRenScan, WindowTallerThanTheEdgesHoldIsRefusedBeforeAnyRow) {
    // The edges keep their x remainders in 32 bits: a window of more than
    // 2^23 lines is refused as a bad window, and no row is handed out.
    triangle({at(2.5, 2.5), at(10.5, 2.5), at(2.5, 8.5)}, flat(0.1));
    setScene();
    camera(W, (1 << 23) + 1, {0, 0, 10}, {0, 0, 0}, H, RI_VIEW_PARALLEL);
    StdPicture pic;
    EXPECT_EQ(render(RI_EXECUTE_STDREN_FLAT, pic, W, H), 0x20000012u);
    EXPECT_TRUE(pic.rowsSeen.empty());
    // The usual window renders again.
    camera(W, H, {0, 0, 10}, {0, 0, 0}, H, RI_VIEW_PARALLEL);
    ASSERT_EQ(render(RI_EXECUTE_STDREN_FLAT, pic, W, H), 0u);
    EXPECT_EQ(pic.at(2, 5, 0), 26);
}

} // namespace
