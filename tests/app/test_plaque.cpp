// The archive plaque on the kit's kernel: the fixture's scene session (a
// plate and three boxes) with its session view lending the camera, a folder
// of materials; the JPEG written is decoded with djpeg and measured cell by
// cell.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "quarn/ridriver.h"
#include "quarn/risystem.h"
#include "quarnfw/rcexplaque.h"
#include "quarnfw/rcexview.h"

namespace {

constexpr RtNat32 PLAQUE_EXPANSION_CONTROL = 0x20009u;
constexpr RtNat32 PLAQUE_ENTITY_FLAGS = 0x8009u;
constexpr RtNat32 PLAQUE_MAIN_LIST = 0xC0000Au;
constexpr RtNat32 PLAQUE_THUMB = 64;
// Layout of a 64 x 64 plaque: cell (column, row) has its thumbnail at
// (68 c + 4, 20 + 84 r) and its label strip below it.
constexpr RtNat32 PLAQUE_CELL_X = 68, PLAQUE_CELL_Y = 84, PLAQUE_TOP = 20, PLAQUE_LABEL = 20;

// A decoded picture: RGB bytes, rows top to bottom.
struct PlaquePicture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;

    // The mean of every channel over the rectangle.
    double mean(int x, int y, int w, int h) const {
        double sum = 0;
        for (int row = y; row < y + h; ++row)
            for (int column = x; column < x + w; ++column)
                for (int c = 0; c < 3; ++c) sum += rgb[((size_t)row * width + column) * 3 + c];
        return sum / (3.0 * w * h);
    }
    double thumbnailMean(int column, int row) const {
        return mean(PLAQUE_CELL_X * column + 4, PLAQUE_TOP + PLAQUE_CELL_Y * row, PLAQUE_THUMB, PLAQUE_THUMB);
    }
    double labelMean(int column, int row) const {
        return mean(PLAQUE_CELL_X * column + 4, PLAQUE_TOP + PLAQUE_CELL_Y * row + PLAQUE_THUMB, PLAQUE_THUMB,
                    PLAQUE_LABEL);
    }
    double cellMean(int column, int row) const {
        return mean(PLAQUE_CELL_X * column + 4, PLAQUE_TOP + PLAQUE_CELL_Y * row, PLAQUE_THUMB,
                    PLAQUE_THUMB + PLAQUE_LABEL);
    }
};

std::string plaqueRun(const std::string &command) {
    std::string out;
    if (FILE *p = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[256];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// The JPEG decoded by djpeg into a binary PPM.
bool plaqueDecode(const std::string &path, PlaquePicture &picture) {
    const std::string ppm = plaqueRun("djpeg -pnm '" + path + "'");
    int width = 0, height = 0, maximum = 0, used = 0;
    if (sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &maximum, &used) != 3 || maximum != 255) return false;
    const size_t size = (size_t)width * height * 3;
    if (ppm.size() < (size_t)used + 1 + size) return false;
    picture.width = width;
    picture.height = height;
    picture.rgb.assign(ppm.begin() + used + 1, ppm.begin() + used + 1 + (std::ptrdiff_t)size);
    return true;
}

std::vector<std::string> plaqueFolderEntries(const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

RtNat32 plaqueExpansion() {
    RtData v{};
    RiControlGet(PLAQUE_EXPANSION_CONTROL, &v);
    return v.u.n32;
}

class PlaqueTest : public AppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AppTest::SetUp());
        if (plaqueRun("command -v djpeg").empty()) GTEST_SKIP() << "djpeg is not installed";
        char folderName[] = "/tmp/plaque_XXXXXX";
        ASSERT_NE(mkdtemp(folderName), nullptr);
        folder = folderName;
        file = folder + "/plaque.jpg";

        scene = makeSceneSession("Plaque");
        ASSERT_NE(scene, nullptr);
        session = scene->GetRtEntity();
        ASSERT_EQ(prims().size(), 4u);
        view = scene->GetSessionViewHead();
        ASSERT_NE(view, nullptr);

        library = RiEntityCreateDirectory((RtConstGString) "Library", RI_ENTITY_MASK_ALL);
        ASSERT_NE(library, nullptr);
    }
    void TearDown() override {
        // The session (its primitives hold links to the materials) goes
        // first, then the entities made outside it, while the kernel runs.
        if (scene) {
            while (RcExSessionView *v = scene->GetSessionViewHead()) scene->DestroySessionView(v, 0);
            app->DestroySession(scene);
        }
        for (RtEntity *e : orphans) RiEntityDestroy(e);
        if (library) RiEntityDestroy(library);
        if (!folder.empty()) {
            for (const std::string &name : plaqueFolderEntries(folder)) std::remove((folder + "/" + name).c_str());
            rmdir(folder.c_str());
        }
        AppTest::TearDown();
    }

    // The session's main primitives, first to last.
    std::vector<RtPrim *> prims() {
        std::vector<RtPrim *> out;
        RtData v{};
        if (RiEntityGetVariable(session, PLAQUE_MAIN_LIST, &v) != RI_OK || !v.u.ptr) return out;
        auto *last = (RtGeomReference *)v.u.ptr;
        RtGeomReference *n = last->next;
        do {
            out.push_back((RtPrim *)n->entity);
            if (n == last) break;
            n = n->next;
        } while (true);
        return out;
    }

    RtEntity *material(const std::string &name, RtEntity *parent) {
        RtEntity *m = RiEntityCreateMaterial((RtConstGString)name.c_str(), nullptr);
        EXPECT_NE(m, nullptr);
        if (m && parent) EXPECT_EQ(RiEntitySetEntity(parent, m, nullptr, 0), RI_OK);
        if (m && !parent) orphans.push_back(m);
        return m;
    }

    // Material names of the library's children, in the kernel's order.
    std::vector<std::string> childNames() {
        std::vector<std::string> names;
        RtEntityRef *list = nullptr;
        if (RiEntityGetChildren(library, RI_ENTITY_MASK_ENTITIES, 0, &list) == -1) return names;
        for (RtEntityRef *n = list; n; n = n->next) {
            RtData v{};
            if (RiEntityGetVariable(n->entity, 0x8001u, &v) == RI_OK && v.u.str) {
                names.push_back((const char *)v.u.str);
                RiGStringDestroy(v.u.str);
            }
        }
        RiEntityRefDestroy(list);
        return names;
    }

    RtStatus generate(uint32_t columns, int32_t perLevel = 10, uint32_t total = 10) {
        return RcExArchiveUtils::GenerateDigitalPlaque(library, PLAQUE_THUMB, PLAQUE_THUMB, columns, perLevel, total,
                                                       view, file.c_str(), 90, 1, 0, nullptr);
    }

    std::string folder, file;
    RcExSession *scene = nullptr;
    RtEntity *session = nullptr, *library = nullptr;
    RcExRenderView *view = nullptr;
    std::vector<RtEntity *> orphans;
};

// Five materials in three columns: a 208 x 188 JPEG, two rows, the cells in
// the order the folder lists its materials (longer names give darker
// labels), the last cell white. Afterwards the primitives carry their
// own material again and the kernel's driver and expansion control are as
// they were; no temporary file stays beside the plaque.
TEST_F(PlaqueTest, FiveMaterialsInThreeColumnsFillTwoRowsInFolderOrder) {
    RtEntity *base = material("Base", nullptr);
    for (RtPrim *p : prims()) ASSERT_EQ(RiPrimitiveSetEntity(p, 3, base), RI_OK);
    for (const char *name : {"MMM", "M", "MMMMM", "MM", "MMMM"}) material(name, library);
    const std::vector<std::string> order = childNames();
    ASSERT_EQ(order.size(), 5u);

    RtData sentinel{};
    sentinel.type = RI_TYPE_BITFIELD;
    sentinel.u.n32 = 0x5u;
    ASSERT_EQ(RiControlSet(PLAQUE_EXPANSION_CONTROL, &sentinel), RI_OK);
    // Some driver other than the JPEG one is current.
    RtDriver *current = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
    ASSERT_EQ(RiDriverSet(current), RI_OK);
    ASSERT_EQ(RiDriverGet(), current);

    EXPECT_EQ(generate(3), RI_OK);

    EXPECT_EQ(plaqueRun("identify -format '%w %h' '" + file + "'"), "208 188");
    PlaquePicture picture;
    ASSERT_TRUE(plaqueDecode(file, picture));
    ASSERT_EQ(picture.width, 208);
    ASSERT_EQ(picture.height, 188);
    EXPECT_GE(picture.cellMean(2, 1), 250.0);
    for (int i = 0; i < 5; ++i) EXPECT_LT(picture.thumbnailMean(i % 3, i / 3), 245.0) << "cell " << i;
    for (int i = 0; i < 5; ++i)
        for (int j = i + 1; j < 5; ++j) {
            const bool longer = order[j].size() > order[i].size();
            const bool darker = picture.labelMean(j % 3, j / 3) < picture.labelMean(i % 3, i / 3);
            EXPECT_EQ(darker, longer) << order[i] << " before " << order[j];
        }

    for (RtPrim *p : prims()) EXPECT_EQ(RiPrimitiveGetEntity(p, 3), base);
    EXPECT_EQ(plaqueExpansion(), 0x5u);
    EXPECT_EQ(RiDriverGet(), current);
    EXPECT_EQ(plaqueFolderEntries(folder), std::vector<std::string>{"plaque.jpg"});
}

// Only the primitives that carry "REPLACEME" show the materials; they carry
// it again afterwards, and the others keep theirs throughout.
TEST_F(PlaqueTest, StandInMaterialComesBackOnItsPrimitives) {
    RtEntity *stand = material("REPLACEME", nullptr), *base = material("Base", nullptr);
    const std::vector<RtPrim *> p = prims();
    ASSERT_EQ(RiPrimitiveSetEntity(p[0], 3, stand), RI_OK);
    ASSERT_EQ(RiPrimitiveSetEntity(p[1], 3, base), RI_OK);
    material("Oak", library);
    material("Ash", library);

    EXPECT_EQ(generate(2), RI_OK);

    EXPECT_EQ(RiPrimitiveGetEntity(p[0], 3), stand);
    EXPECT_EQ(RiPrimitiveGetEntity(p[1], 3), base);
    PlaquePicture picture;
    ASSERT_TRUE(plaqueDecode(file, picture));
    EXPECT_EQ(picture.width, 2 * 68 + 4);
    EXPECT_EQ(picture.height, 84 + 20);
}

// A first material that cannot be read leaves its cell white; the other
// four take the next cells, all inside the plaque.
TEST_F(PlaqueTest, FailedCellStaysWhiteAndTheNextMaterialTakesTheNextCell) {
    // The folder lists its newest child first.
    for (const char *name : {"B", "C", "D", "E"}) material(name, library);
    RtEntity *first = material("Locked", library);
    ASSERT_EQ(childNames().size(), 5u);
    ASSERT_EQ(childNames().front(), "Locked");
    // No read permission for anyone: the material cannot be copied.
    RtData flags{};
    flags.type = RI_TYPE_BITFIELD;
    flags.u.n32 = 0x80000000u | 0x1FFu;
    ASSERT_EQ(RiEntitySetVariable(first, PLAQUE_ENTITY_FLAGS, &flags), RI_OK);

    EXPECT_EQ(generate(3), RI_OK);

    PlaquePicture picture;
    ASSERT_TRUE(plaqueDecode(file, picture));
    ASSERT_EQ(picture.width, 208);
    ASSERT_EQ(picture.height, 188);
    EXPECT_GE(picture.cellMean(0, 0), 250.0);
    for (int i = 1; i < 5; ++i) EXPECT_LT(picture.thumbnailMean(i % 3, i / 3), 245.0) << "cell " << i;
    EXPECT_GE(picture.cellMean(2, 1), 250.0);
}

// A folder listing a subfolder of three materials and then three materials
// of its own: each level gives at most the per-level maximum, and the
// collection stops at the total maximum. One row of as many cells as
// materials were taken.
TEST_F(PlaqueTest, CollectionKeepsToThePerLevelAndTotalMaxima) {
    for (const char *name : {"M1", "M2", "M3"}) material(name, library);
    RtEntity *sub = RiEntityCreateDirectory((RtConstGString) "Sub", RI_ENTITY_MASK_ALL);
    ASSERT_NE(sub, nullptr);
    for (const char *name : {"S1", "S2", "S3"}) material(name, sub);
    ASSERT_EQ(RiEntitySetEntity(library, sub, nullptr, 0), RI_OK);
    struct Case {
        int32_t perLevel;
        uint32_t total;
        int taken;
    };
    for (const Case &c : {Case{2, 10, 4}, Case{10, 5, 5}, Case{1, 10, 2}, Case{10, 1, 1}}) {
        SCOPED_TRACE(testing::Message() << c.perLevel << " per level, " << c.total << " in all");
        std::remove(file.c_str());
        EXPECT_EQ(generate(10, c.perLevel, c.total), RI_OK);
        PlaquePicture picture;
        ASSERT_TRUE(plaqueDecode(file, picture));
        EXPECT_EQ(picture.width, c.taken * 68 + 4);
        EXPECT_EQ(picture.height, 84 + 20);
    }
}

// No material in the tree: nothing is written.
TEST_F(PlaqueTest, TreeWithoutMaterialsWritesNoFile) {
    EXPECT_EQ(generate(3), RI_OK);
    EXPECT_TRUE(plaqueFolderEntries(folder).empty());
}

} // namespace
