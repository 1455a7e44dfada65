// Modeller bodies added to a session as trimmed surface primitives: what is
// added and where, the clear path, the facet dump, and the faceter's picture
// of a real model against the picture of the modeller's own facets.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Exports/rahostint.h"
#include "host_fixture.h"
#include "modeller_test.h"
#include "quarn/ridriver.h"
#include "quarn/rifacet.h"
#include "quarn/riimage.h"
#include "quarn/rimaterial.h"
#include "quarn/rigeom.h"
#include "quarn/ripoly.h"
#include "quarn/risesman.h"
#include "quarn/risurf.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "quarnfw/rfapp.h"

namespace {

constexpr RtNat32 SURF_MAIN_LIST = 0xC0000Au;
const char *const SURF_MODEL_DATA = "/usr/share/opencascade/data";

struct SurfBodyDeleter {
    void operator()(BODY *body) const { api_del_entity(body); }
};
using SurfBody = std::unique_ptr<BODY, SurfBodyDeleter>;

// The primitives of the kernel session's geometry, in list order.
std::vector<RtPrim *> surfGeometry(const char *session) {
    std::vector<RtPrim *> out;
    RtEntity *entity = RiSessionLookup(session);
    RtData value{};
    if (!entity || RiEntityGetVariable(entity, SURF_MAIN_LIST, &value) != 0 || !value.u.ptr) return out;
    auto *last = static_cast<RtGenericReference *>(value.u.ptr);
    for (RtGenericReference *r = last->next;; r = r->next) {
        out.push_back(static_cast<RtPrim *>(r->datum));
        if (r == last) break;
    }
    return out;
}

std::vector<COEDGE *> surfCoedges(BODY *body) {
    std::vector<COEDGE *> out;
    for (const auto &face : body->faces())
        for (LOOP *loop = face->loop(); loop; loop = loop->next()) {
            COEDGE *start = loop->start();
            for (COEDGE *c = start; c;) {
                out.push_back(c);
                c = c->next();
                if (c == start) break;
            }
        }
    return out;
}

// A primitive's pointer-held property: the address of its storage.
const void *surfProperty(RtPrim *prim, RtPropertyId id) {
    RtData d{};
    return RiPrimitiveGetProperty(prim, id, &d) == 0 ? d.u.ptr : nullptr;
}

const surface *surfEquation(RtPrim *prim) {
    const void *slot = surfProperty(prim, RI_SURF_PROP_DATA);
    return slot ? *static_cast<const surface *const *>(slot) : nullptr;
}

// Every entity in the tree under the entity.
std::set<RtEntity *> surfTree(RtEntity *root) {
    std::set<RtEntity *> out;
    std::vector<RtEntity *> pending{root};
    while (!pending.empty()) {
        RtEntity *e = pending.back();
        pending.pop_back();
        RtEntityRef *children = nullptr;
        if (RiEntityGetChildren(e, RI_ENTITY_MASK_ALL, 0, &children) <= 0) continue;
        for (RtEntityRef *n = children; n; n = n->next)
            if (out.insert(n->entity).second) pending.push_back(n->entity);
        RiEntityRefDestroy(children);
    }
    return out;
}

class HostSurfaceTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        WcString name;
        ASSERT_NE(RaCreateSession("Work", name, WcString("")), nullptr);
        ModellerTestReset();
        unsetenv("QUARN_HOST_FACET_DUMP");
    }
    void TearDown() override {
        unsetenv("QUARN_HOST_FACET_DUMP");
        ModellerTestReset();
        HostTest::TearDown();
    }
};

} // namespace

TEST_F(HostSurfaceTest, UnknownSessionAddsNothingButEveryCoedgeGetsACurve) {
    SurfBody cube(ModellerMakeBlock(1, 1, 1));
    ASSERT_NE(cube, nullptr);
    const std::vector<COEDGE *> coedges = surfCoedges(cube.get());
    for (COEDGE *c : coedges) c->set_geometry(nullptr);
    EXPECT_EQ(RaAddACISGeometry(cube.get(), "Nobody", 0, 0), 0u);
    EXPECT_TRUE(surfGeometry("Work").empty());
    EXPECT_EQ(ModellerTestAddedCurves(), coedges);
}

// A modeller error part-way through the faces: nothing is added (and what
// was made is not left behind), the answer is still 0.
TEST_F(HostSurfaceTest, ModellerErrorAddsNothing) {
    SurfBody cube(ModellerMakeBlock(1, 1, 1));
    // Calls: the face list, then per face four curves and the box.
    ModellerTestInjectError(9, MODELLER_FACET_FAILED);
    EXPECT_EQ(RaAddACISGeometry(cube.get(), "Work", 0, 0), 0u);
    EXPECT_TRUE(surfGeometry("Work").empty());
}

// The classes go when the library releases them and come back on next need.
TEST_F(HostSurfaceTest, ClassesReleasedAndMadeAgain) {
    SurfBody cube(ModellerMakeBlock(1, 1, 1));
    ASSERT_EQ(RaAddACISGeometry(cube.get(), "Work", 0, 0), 0u);
    ASSERT_NE(RiSurfaceClassFind("modeller face"), nullptr);
    ASSERT_EQ(RaDestroySession("Work"), 0u);
    RhSurfaceClassesRelease();
    EXPECT_EQ(RiSurfaceClassFind("modeller face"), nullptr);
    WcString name;
    ASSERT_NE(RaCreateSession("Work", name, WcString("")), nullptr);
    ASSERT_EQ(RaAddACISGeometry(cube.get(), "Work", 0, 0), 0u);
    EXPECT_EQ(surfGeometry("Work").size(), 6u);
}

TEST_F(HostSurfaceTest, ClearEmptiesAKnownSessionAfterCancellingTheRender) {
    SurfBody cube(ModellerMakeBlock(1, 1, 1));
    ASSERT_EQ(RaAddACISGeometry(cube.get(), "Work", 0, 0), 0u);
    EXPECT_EQ(surfGeometry("Work").size(), 6u);
    EXPECT_EQ(RaAddACISGeometry(cube.get(), "Nobody", 0, 1), 0u);
    EXPECT_EQ(surfGeometry("Work").size(), 6u);
    // Rendering in the caller, a cancel leaves the renderer's interrupt set.
    RcApplication *application = RfApp();
    ASSERT_NE(application, nullptr);
    const int inCaller = application->GetMetrics(RC_METRIC_RENDER_IN_CALLER);
    application->SetMetrics(RC_METRIC_RENDER_IN_CALLER, 1);
    application->ResetInterrupt();
    EXPECT_EQ(RaAddACISGeometry(nullptr, "Work", 0, 1), 0u);
    EXPECT_TRUE(surfGeometry("Work").empty());
    EXPECT_NE(application->ResetInterrupt(), 0);
    application->SetMetrics(RC_METRIC_RENDER_IN_CALLER, inCaller);
}

// One primitive per face over the face's equation, with the face's box, its
// parameter rectangle low value first, Left-Handed for a reversed face, and
// its own material and texture space kept in the session.
TEST_F(HostSurfaceTest, CubeGivesOneSurfacePerFace) {
    SurfBody cube(ModellerMakeBlock(1, 2, 3));
    // A face turned over: the first face the block makes running forward.
    FACE *reversed = nullptr;
    for (const auto &face : cube->faces())
        if (!reversed && face->sense() == FORWARD) reversed = face.get();
    ASSERT_NE(reversed, nullptr);
    reversed->set_sense(REVERSED);
    FACE *backwards = cube->faces()[reversed == cube->faces()[1].get() ? 2 : 1].get();
    const SPApar_box range = backwards->geometry()->equation().param_range(SPAbox());
    const SPAinterval u = range.u_range();
    const SPAinterval v = range.v_range();
    backwards->geometry()->equation_for_update().set_param_range(
        SPApar_box(SPAinterval(u.end_pt(), u.start_pt()), SPAinterval(v.end_pt(), v.start_pt())));
    ASSERT_EQ(RaAddACISGeometry(cube.get(), "Work", 0, 0), 0u);
    const std::vector<RtPrim *> prims = surfGeometry("Work");
    ASSERT_EQ(prims.size(), 6u);
    const std::set<RtEntity *> inSession = surfTree(RiSessionLookup("Work"));
    for (std::size_t i = 0; i < prims.size(); ++i) {
        RtPrim *prim = prims[i];
        FACE *face = cube->faces()[i].get();
        EXPECT_EQ(RiPrimitiveGetFlags(prim) & RI_PRIM_TYPE_MASK, RI_PRIM_SURFACE);
        const auto *uv = static_cast<const double *>(surfProperty(prim, RI_SURF_PROP_UV_BOUND));
        ASSERT_NE(uv, nullptr);
        // The primitive holds its own copy of the face's equation.
        const surface *equation = surfEquation(prim);
        ASSERT_NE(equation, nullptr);
        EXPECT_NE(equation, &face->geometry()->equation()) << i;
        SPAposition mine, theirs;
        const SPApar_pos middle((uv[0] + uv[1]) / 2, (uv[2] + uv[3]) / 2);
        ASSERT_TRUE(equation->eval(middle, mine));
        ASSERT_TRUE(face->geometry()->equation().eval(middle, theirs));
        EXPECT_DOUBLE_EQ(mine.x(), theirs.x()) << i;
        EXPECT_EQ(RiPrimitiveGetSurfaceFlags(prim, 0x800u), face->sense() == REVERSED ? 0x800u : 0u) << i;
        EXPECT_LT(uv[0], uv[1]) << i;
        EXPECT_LT(uv[2], uv[3]) << i;
        ENTITY_LIST one;
        one.add(face);
        SPAposition low, high;
        api_get_entity_box(one, nullptr, low, high);
        const auto *box = static_cast<const double *>(surfProperty(prim, RI_PROP_BOUNDS));
        ASSERT_NE(box, nullptr);
        EXPECT_DOUBLE_EQ(box[1], high.x());
        EXPECT_DOUBLE_EQ(box[4], low.z());
        RtEntity *material = RiPrimitiveGetEntity(prim, 3);
        RtEntity *space = RiPrimitiveGetEntity(prim, 13);
        ASSERT_NE(material, nullptr);
        ASSERT_NE(space, nullptr);
        EXPECT_EQ(inSession.count(material), 1u) << i;
        EXPECT_EQ(inSession.count(space), 1u) << i;
    }
    EXPECT_NE(RiPrimitiveGetEntity(prims[0], 3), RiPrimitiveGetEntity(prims[1], 3));
}

// The host may delete its body while the session still shows its faces:
// the surfaces and their trimming keep evaluating.
TEST_F(HostSurfaceTest, SurfacesOutliveTheHostsBody) {
    SurfBody cube(ModellerMakeBlock(1, 1, 1));
    ASSERT_EQ(RaAddACISGeometry(cube.get(), "Work", 0, 0), 0u);
    cube.reset();
    const std::vector<RtPrim *> prims = surfGeometry("Work");
    ASSERT_EQ(prims.size(), 6u);
    RtData viewDependent{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_FACET_VIEW_DEPENDENT, &viewDependent), 0u);
    RtData off = viewDependent;
    off.u.n32 = 0;
    ASSERT_EQ(RiControlSet(RI_CONTROL_FACET_VIEW_DEPENDENT, &off), 0u);
    RtGeomReference *list = nullptr;
    for (RtPrim *prim : prims) list = RiPrimitiveReferenceAppend(list, prim);
    RtGeomReference *facets = RiPrimitiveReferenceExpand(list, 6);
    RiControlSet(RI_CONTROL_FACET_VIEW_DEPENDENT, &viewDependent);
    int meshes = 0;
    if (facets) {
        const RtGeomReference *node = facets;
        do {
            node = node->next;
            const RtNat32 type = RiPrimitiveGetFlags(static_cast<RtPrim *>(node->entity)) & RI_PRIM_TYPE_MASK;
            meshes += type == RI_PRIM_POLYGON || type == RI_PRIM_MESH;
        } while (node != facets);
        RiPrimitiveReferenceContract(facets);
    }
    RiPrimitiveReferenceDestroy(list, 0);
    EXPECT_GE(meshes, 6);
}

// The facet dump goes to the file the setting names, one "NV" polygon per
// polygon counted by "NF"; without the setting no file is written.
TEST_F(HostSurfaceTest, FacetDumpOnlyWhenASettingNamesTheFile) {
    SurfBody cube(ModellerMakeBlock(1, 1, 1));
    const std::string dump = path("facets.txt");
    // No view is set here: the faceter facets whatever lies outside one.
    RtData viewDependent{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_FACET_VIEW_DEPENDENT, &viewDependent), 0u);
    RtData off = viewDependent;
    off.u.n32 = 0;
    ASSERT_EQ(RiControlSet(RI_CONTROL_FACET_VIEW_DEPENDENT, &off), 0u);
    for (bool named : {false, true}) {
        if (named) setenv("QUARN_HOST_FACET_DUMP", dump.c_str(), 1);
        ASSERT_EQ(RaAddACISGeometry(cube.get(), "Work", 0, 0), 0u);
        ASSERT_EQ(exists(dump), named);
    }
    RiControlSet(RI_CONTROL_FACET_VIEW_DEPENDENT, &viewDependent);
    std::ifstream in(dump);
    std::string line;
    int polygons = 0, nv = 0, np = 0, vertices = 0, expected = 0;
    while (std::getline(in, line)) {
        int n = 0;
        if (sscanf(line.c_str(), "NF %d", &n) == 1) polygons += n;
        if (sscanf(line.c_str(), "NV %d", &n) == 1) {
            ++nv;
            expected += n;
        }
        if (line == "NP 1") ++np;
        double x, y, z;
        // A corner line holds "%f" values; the line after "NP 1" holds zeros.
        if (line.size() > 1 && line[0] == '\t' && line.find('.') != std::string::npos && sscanf(line.c_str() + 1, " %lf %lf %lf", &x, &y, &z) == 3) {
            ++vertices;
            EXPECT_TRUE(x > -1e-6 && x < 1 + 1e-6 && y > -1e-6 && y < 1 + 1e-6) << line;
        }
    }
    EXPECT_GE(polygons, 12);
    EXPECT_EQ(nv, polygons);
    EXPECT_EQ(np, polygons);
    EXPECT_EQ(vertices, expected);
}

namespace {

// Renders the primitives in one material with the standard renderer into a
// 24-bit image through the in-memory image driver, written as a PPM file.
void surfRender(const std::vector<RtPrim *> &prims, RtMaterial *material, const double from[3],
                const double to[3], double distance, const std::string &file) {
    for (RtPrim *p : prims) RiPrimitiveSetMaterial(p, material);
    constexpr int W = 240, H = 240;
    RtDriver *driver = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(RiDriverSet(driver), 0u);
    RtImage *image = RiImageCreate();
    image->width = W;
    image->height = H;
    ASSERT_EQ(RiImageSetBitsPerPixel(image, 24), 0u);
    ASSERT_EQ(RiImageAllocateData(image), 0u);
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = image;
    ASSERT_EQ(RiControlSet(RI_CONTROL_DRIVER_IMAGE, &v), 0u);
    RtView view = RiViewCreate();
    const RtVector up = {0, 0, 1};
    ASSERT_EQ(RiViewSetPinhole(view, from, to, up, RI_VIEW_PERSPECTIVE, 40), 0u);
    ASSERT_EQ(RiViewSetResolution(view, W, H, 1.0), 0u);
    ASSERT_EQ(RiViewSetClipping(view, distance * 0.2, distance * 3), 0u);
    ASSERT_EQ(RiViewSet(view), 0u);
    RtGenericReference *scene = RiPrimitiveListCreate((RtInt32)prims.size(), (void *const *)prims.data());
    ASSERT_EQ(RiPrimitiveListSet(scene), 0u);
    const RtStatus status = RiExecute(0xC0002u);
    RiPrimitiveListSet(nullptr);
    RiGenericReferenceDestroy(scene, nullptr);
    RiViewSet(nullptr);
    RiViewDestroy(view);
    RtData none{};
    none.type = RI_TYPE_GENERICPTR;
    RiControlSet(RI_CONTROL_DRIVER_IMAGE, &none);
    EXPECT_FALSE(RI_STATUS_FAILED(status)) << std::hex << status;
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << W << " " << H << "\n255\n";
    for (int y = 0; y < H; ++y)
        out.write(reinterpret_cast<const char *>(image->data + (size_t)y * image->rowSize), 3 * W);
    RiImageDestroy(image);
}

std::string surfRun(const std::string &command) {
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, p)) out += buffer;
        pclose(p);
    }
    return out;
}

} // namespace

// A real model: one surface primitive per face, and the faceter's picture of
// them matches the picture of the modeller's own facets as a mesh.
TEST_F(HostSurfaceTest, RealModelPictureMatchesTheMeshRoad) {
    const std::string model = std::string(SURF_MODEL_DATA) + "/occ/bottle.brep";
    if (!exists(model)) GTEST_SKIP() << model << " is missing: the real model is skipped";
    if (system("command -v compare >/dev/null") != 0) GTEST_SKIP() << "ImageMagick's compare is missing";
    SurfBody body(ModellerReadFile(model.c_str()));
    ASSERT_NE(body, nullptr);
    ASSERT_EQ(RaAddACISGeometry(body.get(), "Work", 0, 0), 0u);
    const std::vector<RtPrim *> surfaces = surfGeometry("Work");
    ASSERT_EQ(surfaces.size(), body->faces().size());

    // The mesh: the modeller's facets, one vertex per corner with its normal.
    std::vector<double> positions, normals;
    RhModellerBracket([&]() {
        MESH_MANAGER *previous = nullptr;
        api_get_mesh_manager(previous);
        INDEXED_MESH_MANAGER local;
        api_set_mesh_manager(&local);
        api_facet_entity(body.get());
        api_set_mesh_manager(previous);
    });
    for (const auto &face : body->faces()) {
        MESH *mesh = nullptr;
        af_query(face.get(), INDEXED_MESH_ID, INDEXED_MESH_ID, mesh);
        auto *indexed = dynamic_cast<INDEXED_MESH *>(mesh);
        if (!indexed) continue;
        for (int p = 0; p < indexed->get_num_polygon(); ++p)
            for (int k = 0; k < 3; ++k) {
                const polygon_vertex *corner = indexed->get_polygon(p)->get_vertex(k);
                positions.insert(positions.end(), corner->position, corner->position + 3);
                normals.insert(normals.end(), corner->normal, corner->normal + 3);
            }
    }
    const RtNat32 count = (RtNat32)(positions.size() / 9);
    ASSERT_GT(count, 0u);
    std::vector<RtNat32> sizes(count, 3), indices(3 * count);
    for (RtNat32 i = 0; i < 3 * count; ++i) indices[i] = i;
    const RtPropertyId ids[2] = {RI_VERT_WORLD, RI_VERT_NORMAL};
    RtData data[2]{};
    data[0].type = data[1].type = RI_TYPE_GENERICPTR;
    data[0].u.ptr = positions.data();
    data[1].u.ptr = normals.data();
    RtPrim *mesh = RiPrimitiveCreateMesh(count, nullptr, sizes.data(), indices.data(), 2, ids, data);
    ASSERT_NE(mesh, nullptr);

    // The same camera on the model's box for both pictures.
    ENTITY_LIST all;
    all.add(body.get());
    SPAposition low, high;
    ASSERT_TRUE(api_get_entity_box(all, nullptr, low, high).ok());
    double centre[3], size = 0;
    for (int i = 0; i < 3; ++i) {
        centre[i] = 0.5 * (low.coordinate(i) + high.coordinate(i));
        size = std::max(size, high.coordinate(i) - low.coordinate(i));
    }
    const double distance = 2.2 * size;
    const double direction[3] = {0.6, -0.64, 0.48};
    double from[3];
    for (int i = 0; i < 3; ++i) from[i] = centre[i] + distance * direction[i];

    RtMaterial *material = RiMaterialCreate();
    ASSERT_NE(material, nullptr);
    const std::string surfacePicture = path("surfaces.ppm"), meshPicture = path("mesh.ppm");
    ASSERT_NO_FATAL_FAILURE(surfRender(surfaces, material, from, centre, distance, surfacePicture));
    ASSERT_NO_FATAL_FAILURE(surfRender({mesh}, material, from, centre, distance, meshPicture));
    RiPrimitiveSetMaterial(mesh, nullptr);
    RiPrimitiveDestroy(mesh);
    RiMaterialDestroy(material);

    // The pictures are not blank, and they agree.
    const std::string mean = surfRun("convert '" + meshPicture + "' -format '%[fx:mean]' info: 2>&1");
    EXPECT_GT(std::atof(mean.c_str()), 0.02) << mean;
    const std::string rmse = surfRun("compare -metric RMSE '" + surfacePicture + "' '" + meshPicture + "' null: 2>&1");
    const std::size_t open = rmse.find('(');
    ASSERT_NE(open, std::string::npos) << rmse;
    EXPECT_LT(std::atof(rmse.c_str() + open + 1), 0.02) << rmse;
}
