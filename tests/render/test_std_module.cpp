// The standard renderer's module frame: controls and their corrections,
// callbacks, process names and the shading-mode executes on small scenes.
#include "render/std_fixture.h"

namespace {

using StdRenModule = StdRenderTest;

TEST_F(StdRenModule, FlatTriangleCoversItsInterior) {
    camera(32, 24);
    triangle({StdPos{-2, -2, 0}, StdPos{2, -2, 0}, StdPos{0, 2, 0}}, {StdPos{1, 0, 0}, StdPos{1, 0, 0}, StdPos{1, 0, 0}});
    setScene();
    StdPicture pic;
    EXPECT_EQ(render(RI_EXECUTE_STDREN_FLAT, pic, 32, 24), 0u);
    EXPECT_EQ(pic.rowsSeen.size(), 24u);
    EXPECT_EQ(pic.at(16, 12, 0), 255);
    EXPECT_EQ(pic.at(16, 12, 1), 0);
    EXPECT_EQ(pic.at(0, 0, 0), 0);
}

} // namespace
