// Polygons smaller than a pixel or thinner than a row in the standard modes,
// on a parallel view with one world unit per pixel: those whose outline
// holds no pixel centre draw nothing, and those that reach a centre (even
// with a single corner on it) draw exactly the pixels their spans hold.
#include <string>

#include "render/std_fixture.h"

namespace {

// The picture strings below are drawn for this size, SCV_H rows of SCV_W characters, so a change
// here means redrawing them.
constexpr int SCV_W = 8, SCV_H = 6;

struct ScvCase {
    const char *name;
    // Pixel centres lie at halves: column 3, row 2 has its centre at (3.5, 2.5).
    double pts[3][2];     // pixel coordinates: x right, y down
    const char *picture;  // rows top down, '#' drawn
};

// Every row lists its corners clockwise as seen in the picture. To work out a picture, cut the
// outline at each row's centre: for "flat across a row's centres", y = 2.5 is halfway down, so the
// span runs from x = 2.1 to 5.9 and holds the centres 2.5 to 5.5, columns 2 to 5. In "diagonal
// sliver through centres" the span at y = 2.5 is about 2.48 to 2.55 and holds 2.5, while at y =
// 1.5 it starts near 1.52 and misses 1.5.
const ScvCase SCV_CASES[] = {
    {"narrow between two columns' centres", {{3.6, 0.2}, {4.4, 0.2}, {4.0, 5.8}},
     "........\n"
     "........\n"
     "........\n"
     "........\n"
     "........\n"
     "........\n"},
    {"narrow across a column's centres", {{3.4, 0.2}, {3.6, 0.2}, {3.5, 5.8}},
     "...#....\n"
     "...#....\n"
     "...#....\n"
     "...#....\n"
     "...#....\n"
     "...#....\n"},
    {"flat between two rows' centres", {{0.2, 2.6}, {7.8, 2.6}, {4.0, 3.4}},
     "........\n"
     "........\n"
     "........\n"
     "........\n"
     "........\n"
     "........\n"},
    {"flat across a row's centres", {{0.2, 2.4}, {7.8, 2.4}, {4.0, 2.6}},
     "........\n"
     "........\n"
     "..####..\n"
     "........\n"
     "........\n"
     "........\n"},
    {"inside one pixel, off its centre", {{2.1, 3.1}, {2.4, 3.1}, {2.2, 3.4}},
     "........\n"
     "........\n"
     "........\n"
     "........\n"
     "........\n"
     "........\n"},
    {"around one pixel's centre", {{5.3, 1.3}, {5.8, 1.4}, {5.5, 1.8}},
     "........\n"
     ".....#..\n"
     "........\n"
     "........\n"
     "........\n"
     "........\n"},
    {"lowest corner on a centre", {{1.1, 1.1}, {1.3, 1.2}, {1.5, 4.5}},
     "........\n"
     "........\n"
     "........\n"
     "........\n"
     ".#......\n"
     "........\n"},
    {"lowest corner just left of a centre", {{1.1, 1.1}, {1.3, 1.2}, {1.49, 4.5}},
     "........\n"
     "........\n"
     "........\n"
     "........\n"
     "........\n"
     "........\n"},
    {"diagonal sliver between centres", {{1.0, 1.45}, {3.0, 3.45}, {3.0, 3.55}},
     "........\n"
     "........\n"
     "........\n"
     "........\n"
     "........\n"
     "........\n"},
    {"diagonal sliver through centres", {{1.0, 0.95}, {3.0, 2.95}, {3.0, 3.05}},
     "........\n"
     "........\n"
     "..#.....\n"
     "........\n"
     "........\n"
     "........\n"},
    {"beyond the picture's right side", {{8.2, 0.2}, {9.0, 0.2}, {8.5, 5.8}},
     "........\n"
     "........\n"
     "........\n"
     "........\n"
     "........\n"
     "........\n"},
};

class ScanCover : public StdRenderTest {
protected:
    void SetUp() override {
        StdRenderTest::SetUp();
        // at() relies on this view: the picture's middle is the world origin and one unit is one
        // pixel.
        camera(SCV_W, SCV_H, {0, 0, 10}, {0, 0, 0}, SCV_H, RI_VIEW_PARALLEL);
    }
    // Moves the origin to the picture's middle and turns y upwards: pixel position (3.6, 0.2)
    // becomes (-0.4, 2.8, 0).
    static StdPos at(double px, double py) { return {px - SCV_W / 2.0, SCV_H / 2.0 - py, 0}; }
};

TEST_F(ScanCover, PolygonsDrawExactlyThePixelCentresTheyHold) {
    const std::array<StdPos, 3> colour = {StdPos{1, 1, 1}, StdPos{1, 1, 1}, StdPos{1, 1, 1}};
    for (const ScvCase &c : SCV_CASES) {
        SCOPED_TRACE(c.name);
        // The previous case's triangle has to go first, or its pixels would show up in this case's
        // picture.
        for (RtPrim *p : prims) {
            RiPrimitiveSetMaterial(p, nullptr);
            RiPrimitiveDestroy(p);
        }
        prims.clear();
        triangle({at(c.pts[0][0], c.pts[0][1]), at(c.pts[1][0], c.pts[1][1]), at(c.pts[2][0], c.pts[2][1])}, colour);
        setScene();
        for (RtNat32 id : {RI_EXECUTE_STDREN_FLAT, RI_EXECUTE_STDREN_GOURAUD}) {
            StdPicture pic;
            ASSERT_EQ(render(id, pic, SCV_W, SCV_H), 0u);
            std::string got;
            for (int y = 0; y < SCV_H; ++y) {
                // The corners are white, so a red value above zero marks a drawn pixel.
                for (int x = 0; x < SCV_W; ++x) got += pic.at(x, y, 0) > 0 ? '#' : '.';
                // Ends each row as the table's strings do, so the whole picture compares as one
                // string.
                got += '\n';
            }
            EXPECT_EQ(got, c.picture) << "mode " << id;
        }
    }
}

} // namespace
