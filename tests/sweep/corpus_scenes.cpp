// The corpus operations over whole subsystems: a session saved and restored,
// a small scene rendered with each renderer, and a bytecode program loaded
// and run. Each starts the kernel it needs, works, checks what it got back,
// stops the kernel and answers its status.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "corpus.h"
#include "quarn/ridriver.h"
#include "quarn/ridrvsmi.h"
#include "quarn/rigeom.h"
#include "quarn/riimage.h"
#include "quarn/riiomgr.h"
#include "quarn/rimaterial.h"
#include "quarn/riobject.h"
#include "quarn/ripoly.h"
#include "quarn/rimultit.h"
#include "quarn/riraycor.h"
#include "quarn/rirayful.h"
#include "quarn/rirayshw.h"
#include "quarn/rirenadv.h"
#include "quarn/rirenstd.h"
#include "quarn/rirenwir.h"
#include "quarn/risesman.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/rismaio.h"
#include "quarn/ristart.h"
#include "quarn/risysref.h"
#include "quarn/riview.h"
#include "quarn/rivm.h"
#include "quarn/rixform.h"
#include "risesman/tree/smentity.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smentityio.h"
#include "risesman/tree/smvars.h"
#include "risesman/core/smsessions.h"
#include "sesman/entity_file_helpers.h"
#include "vm/vmasm.h"

namespace sweep {
namespace {

constexpr RtNat32 kLightShaderIndex = 122; // a built-in light of the kit

// The kit folder copied beside the test programs.
std::string kitFolder() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    const std::string exe(buffer, n > 0 ? (size_t)n : 0);
    return exe.substr(0, exe.rfind('/') + 1) + "Sunmills";
}

std::string nameOf(RtEntity *e) {
    const char *s = e && e->name ? (const char *)RiGStringConvert(e->name, RI_GSTRING_CURRENT, RI_GSTRING_UTF8) : nullptr;
    return s ? s : "";
}

// Adds child to the directory; a child the directory did not take is
// destroyed here.
RtStatus adopt(RtEntity *directory, RtEntity *child) {
    if (!child) return RI_ERR_NO_MEMORY;
    const RtStatus s = RiEntitySetEntity(directory, child, nullptr, RI_SET_ENTITY_AFTER);
    if (RI_STATUS_FAILED(s)) RiEntityDestroyBody(child, 0);
    return s;
}

// The session "Trip" with its file: "Current" holds the directory "Models"
// with a directory, a material and a light; the session has a view.
RtStatus buildSession(const std::string &file, RtEntity **out) {
    const auto *g = RiGStringCurrent();
    RtEntity *session = RiEntityCreateSession(g->literal("Trip"), nullptr);
    *out = session;
    if (!session) return RI_ERR_NO_MEMORY;
    RtSessionData *r = RiSessionGetData(session);
    RtData v{};
    v.type = RI_TYPE_STRING;
    v.u.str = (char *)file.c_str();
    RtStatus s = RiEntitySetVariableBody(session, RI_SESSION_VAR_FILE, &v);
    if (RI_STATUS_FAILED(s)) return s;
    if (!r || !RiSessionDirectoryForType(r, 1, 1)) return RI_ERR_NO_MEMORY;
    RtEntity *models = RiEntityCreateDirectory(g->literal("Models"), RI_ENTITY_MASK_ALL);
    if (!models) return RI_ERR_NO_MEMORY;
    s = RiEntitySetEntityBody(models, session, nullptr, 0x20000u);
    if (RI_STATUS_FAILED(s)) {
        RiEntityDestroyBody(models, 0);
        return s;
    }
    s = adopt(models, RiEntityCreateDirectory(g->literal("Part A"), RI_ENTITY_MASK_ALL));
    if (RI_STATUS_FAILED(s)) return s;
    RtMaterial *material = RiMaterialCreate();
    if (!material) return RI_ERR_NO_MEMORY;
    RtEntity *m = RiEntityCreateMaterial(g->literal("Paint"), material);
    if (!m) {
        RiMaterialDestroy(material);
        return RI_ERR_NO_MEMORY;
    }
    s = adopt(models, m);
    if (RI_STATUS_FAILED(s)) return s;
    s = adopt(models, RiEntityCreateLight(g->literal("Lamp"), (void *)(uintptr_t)kLightShaderIndex));
    if (RI_STATUS_FAILED(s)) return s;
    RtView view = RiViewCreate();
    if (!view) return RI_ERR_NO_MEMORY;
    const RtDouble from[3] = {10, 0, 2}, to[3] = {0, 0, 0}, up[3] = {0, 0, 1};
    s = RiViewSetPinhole(view, from, to, up, RI_VIEW_PERSPECTIVE, 50);
    if (!RI_STATUS_FAILED(s)) s = RiViewSetResolution(view, 64, 48, 1.0);
    v = RtData{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = view;
    if (!RI_STATUS_FAILED(s)) s = RiEntitySetVariableBody(session, RI_SESSION_VAR_VIEW, &v);
    if (RI_STATUS_FAILED(s)) RiViewDestroy(view);
    return s;
}

// The restored session has everything buildSession gave it.
bool intact(RtEntity *back, const std::string &file) {
    if (!back || nameOf(back) != "Trip") return false;
    RtSessionData *r = RiSessionGetData(back);
    if (!r || !r->fileName || file != (const char *)r->fileName || !r->view) return false;
    RtEntity *directories = RiSessionDirectoryForType(r, 1, 0);
    RtEntity *models = directories ? listedChildNamed(directories, "Models") : nullptr;
    if (!models) return false;
    for (const char *name : {"Part A", "Paint", "Lamp"})
        if (!listedChildNamed(models, name)) return false;
    RtDouble from[3] = {}, to[3] = {}, up[3] = {}, vpn[3] = {}, vpr[3] = {}, size = 0;
    RtEnum projection = 0;
    if (RiViewGetGeneral((RtView)r->view, from, to, up, &projection, &size, vpn, vpr) & RI_FAILED_BIT) return false;
    return from[0] == 10.0 && from[2] == 2.0;
}

// A session made afresh under the asked name, with nothing of the file in
// it: what creating a session answers when its file cannot be read.
bool freshInstead(RtEntity *back) {
    if (!back || nameOf(back) != "Other") return false;
    RtSessionData *r = RiSessionGetData(back);
    if (!r || r->view) return false;
    RtEntity *directories = RiSessionDirectoryForType(r, 1, 0);
    return !directories || !listedChildNamed(directories, "Models");
}

} // namespace

RtStatus sessionSaveAndRestore() { return sessionSaveAndRestore(Fault::Allocation, -1); }

RtStatus startSessionKernel() {
    RtStatus s = startKernel({RiEntryShaderDatabase, RiEntryView, RiEntryGeometry, RiEntryTransforms,
                              RiEntryPolygons, RiEntryShader, RiEntryDriver, RiEntrySMAIO, RiEntryDriverJpg,
                              RiEntryObject, RiEntryIOManager, RiEntrySessionManager});
    const std::string base = kitFolder();
    RtData value{};
    value.type = RI_TYPE_STRING;
    value.u.str = (char *)base.c_str();
    if (!RI_STATUS_FAILED(s)) s = RiControlSet(0x170007u, &value);
    // The built-in shaders (the light's among them) are defined before the
    // session manager reads its shader table, as the host's start-up does.
    if (!RI_STATUS_FAILED(s)) RiInitialiseBuiltInShaders();
    return s;
}

RtStatus sessionSaveAndRestore(Fault kind, long restoreFaults) {
    RtStatus s = startSessionKernel();
    if (!RI_STATUS_FAILED(s)) s = RiSessionManagerInitialise(0);
    // Saved as a binary archive at the kernel's own version.
    if (!RI_STATUS_FAILED(s)) s = setEnumControl(RI_CONTROL_IOM_VERSION, RI_ENTITY_IO_OWN_VERSION);
    if (!RI_STATUS_FAILED(s)) s = setEnumControl(RI_CONTROL_SMA_STREAM_KIND, 2u);
    const std::string file = corpusFile("trip");
    RtEntity *session = nullptr;
    if (!RI_STATUS_FAILED(s)) s = buildSession(file, &session);
    if (!RI_STATUS_FAILED(s)) {
        RtNat32 flags = 0x1;
        s = RiEntityAction(session, RI_SESSION_ACTION_SAVE, &flags);
    }
    if (session) smEntityDestroy(session, 0x40000001u);
    // Restored once with no fault, then (when asked) once with each call of
    // the kind failing in turn: each restore fails or is whole.
    // Each arm starts the wrong-result mark afresh: the restores' verdicts
    // are gathered here and marked once the last has run.
    long n = 0;
    bool wrong = false;
    for (long k = 0; !RI_STATUS_FAILED(s) && k <= (restoreFaults < 0 ? 0 : n); ++k) {
        if (restoreFaults >= 0) arm(kind, k);
        RtEntity *back = RiEntityCreateSession(RiGStringCurrent()->literal("Other"), RiGStringCurrent()->literal(file.c_str()));
        if (restoreFaults >= 0 && k == 0) n = std::min(disarm(), restoreFaults);
        else if (restoreFaults >= 0) disarm();
        if (k == 0 && !intact(back, file)) s = RI_ERR_FAILURE;
        // A restore that fails falls back to a new, empty session (as with
        // a file that cannot be read): that is sound; a partial one is not.
        if (k > 0 && back && !intact(back, file) && !freshInstead(back)) wrong = true;
        if (back) smEntityDestroy(back, 0x40000001u);
    }
    if (wrong) resultWrong();
    removeCorpusFiles();
    return stopKernel(s);
}

// ---- Renders ---------------------------------------------------------------------------------------

RtStatus renderScene(RtNat32 execute, RtInt32 workers) {
    const bool advanced = execute == RI_EXECUTE_ADVREN_FULL;
    const bool wire = execute == RI_EXECUTE_WIREFRAME;
    const bool ray = execute == RI_EXECUTE_RAY_TRACE_FULL;
    RtStatus s;
    if (ray)
        s = startKernel({RiEntryShaderDatabase, RiEntryView, RiEntryGeometry, RiEntryTransforms, RiEntryPolygons,
                         RiEntryShader, RiEntryDriver, RiEntryStandardRenderer, RiEntryMultiThread,
                         RiEntryRayTraceCore, RiEntryRayTraceShadows, RiEntryRayTraceFull});
    else if (wire)
        s = startKernel({RiEntryDriver, RiEntryView, RiEntryGeometry, RiEntryTransforms, RiEntryPolygons,
                         RiEntryWireframe});
    else if (advanced)
        s = startKernel({RiEntryShaderDatabase, RiEntryView, RiEntryGeometry, RiEntryTransforms, RiEntryPolygons,
                         RiEntryShader, RiEntryDriver, RiEntryStandardRenderer, RiEntryAdvancedRenderer});
    else
        s = startKernel({RiEntryShaderDatabase, RiEntryView, RiEntryGeometry, RiEntryTransforms, RiEntryPolygons,
                         RiEntryShader, RiEntryDriver, RiEntryStandardRenderer});
    if (!RI_STATUS_FAILED(s) && workers > 0) {
        RtData asked{};
        asked.type = RI_TYPE_INT32;
        asked.u.i32 = workers;
        s = RiControlSet(RI_CONTROL_MT_THREADS, &asked);
    }
    // Two triangles of a square in front of the camera, coloured by corner.
    static const double pts[4][3] = {{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 1}};
    static const double colours[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
    RtPrim *prim = nullptr;
    if (!RI_STATUS_FAILED(s)) {
        RtPropertyId ids[2] = {RI_VERT_WORLD, RI_VERT_COLOUR};
        RtData data[2]{};
        data[0].type = data[1].type = RI_TYPE_GENERICPTR;
        data[0].u.ptr = (void *)pts;
        data[1].u.ptr = (void *)colours;
        const RtNat32 nverts[2] = {3, 3}, idx[6] = {0, 1, 2, 0, 2, 3};
        prim = RiPrimitiveCreateMesh(2, nullptr, nverts, idx, 2, ids, data);
        if (!prim) s = RI_ERR_NO_MEMORY;
    }
    RtGenericReference *scene = nullptr;
    if (prim) {
        scene = RiPrimitiveListCreate(1, (void *const *)&prim);
        s = scene ? RiPrimitiveListSet(scene) : RI_ERR_NO_MEMORY;
    }
    RtView view = nullptr;
    if (!RI_STATUS_FAILED(s)) {
        view = RiViewCreate();
        if (!view) s = RI_ERR_NO_MEMORY;
    }
    if (view) {
        const RtDouble from[3] = {0, 0, 10}, to[3] = {0, 0, 0}, up[3] = {0, 1, 0};
        s = RiViewSetPinhole(view, from, to, up, RI_VIEW_PERSPECTIVE, 40);
        if (!RI_STATUS_FAILED(s)) s = RiViewSetResolution(view, 16, 12, 1.0);
        if (!RI_STATUS_FAILED(s)) s = RiViewSetClipping(view, 1, 30);
        if (!RI_STATUS_FAILED(s)) s = RiViewSet(view);
        if (!RI_STATUS_FAILED(s) && (RiViewEvaluate(nullptr) & RI_FAILED_BIT)) s = RI_ERR_FAILURE;
    }
    // Rows go to an in-memory picture.
    RtDriver *driver = RI_STATUS_FAILED(s) ? nullptr : RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
    if (!RI_STATUS_FAILED(s) && !driver) s = RI_ERR_FAILURE;
    RtImage *image = driver ? RiImageCreate() : nullptr;
    if (driver && !image) s = RI_ERR_NO_MEMORY;
    bool displaying = false;
    if (image) {
        image->width = 16;
        image->height = 12;
        image->bitsPerPixel = 24;
        image->format = 0;
        s = RiImageAllocateData(image);
        if (!RI_STATUS_FAILED(s)) {
            std::memset(image->data, 7, (size_t)image->rowSize * image->height);
            s = RiDriverSet(driver);
        }
        if (!RI_STATUS_FAILED(s)) {
            s = RiDriverDisplayBegin(driver);
            displaying = !RI_STATUS_FAILED(s);
        }
        if (!RI_STATUS_FAILED(s)) {
            RtData v{};
            v.type = RI_TYPE_GENERICPTR;
            v.u.ptr = image;
            s = RiDriverSetControl(driver, RI_CONTROL_DRIVER_IMAGE, &v);
        }
        if (!RI_STATUS_FAILED(s)) s = RiSystemUpdate();
        if (!RI_STATUS_FAILED(s)) s = RiExecute(execute);
        // The ray tracer's render leaves its octree and the render list
        // kept until the host ends ray tracing, as it does after each render.
        if (ray) {
            auto terminate = (RtStatus(*)(void))RiCallBackGet(RI_CALLBACK_RAYTRACE_TERMINATE);
            if (terminate) terminate();
        }
    }
    if (displaying) RiDriverDisplayEnd(driver);
    if (image) RiImageDestroy(image);
    RiPrimitiveListSet(nullptr);
    if (scene) RiGenericReferenceDestroy(scene, nullptr);
    if (prim) RiPrimitiveDestroy(prim);
    if (view) {
        RiViewSet(nullptr);
        RiViewDestroy(view);
    }
    return stopKernel(s);
}

// ---- Bytecode ----------------------------------------------------------------------------------------

RtStatus bytecodeRun() {
    RtStatus s = startKernel({});
    if (!RI_STATUS_FAILED(s)) s = RiVMStart();
    const bool machine = !RI_STATUS_FAILED(s);
    vmasm::Image im;
    // f: prepare g with a 4-byte area, write 41, call; halt with g's value.
    im.function("f", 4, 1).op32_16(453, 4, 1).op32(456, 41).op(474).op(112);
    // g: its argument plus 1, returned.
    im.function("g", 4, 1).op32(504, 0).op(150).op(239).op8(111, 1);
    auto le32 = [](uint32_t v) {
        vmasm::Bytes b;
        vmasm::put32(b, v);
        return b;
    };
    im.globals = {{"empty", RI_TYPE_STRING, le32(0)}, {"n", RI_TYPE_NAT32, le32(42)}};
    const vmasm::Bytes bytes = im.build();
    RtVMProgram *program = nullptr;
    if (machine) s = RiVMProgramLoadImage(bytes.data(), bytes.size(), RI_VM_ORIGIN_DOCUMENT, &program);
    if (!RI_STATUS_FAILED(s) && !program) s = RI_ERR_FAILURE;
    if (program && !RI_STATUS_FAILED(s)) {
        RtData r{};
        s = RiVMProgramCall(program, 0, nullptr, 0, &r);
        if (!RI_STATUS_FAILED(s) && r.u.i32 != 42) s = RI_ERR_FAILURE;
    }
    if (program && !RI_STATUS_FAILED(s)) {
        RtVMGlobal *global = nullptr;
        RtData v{};
        s = RiVMProgramFindGlobal(program, "n", &global);
        if (!RI_STATUS_FAILED(s)) s = global ? RiVMGlobalGetValue(global, &v) : RI_ERR_FAILURE;
        if (!RI_STATUS_FAILED(s) && v.u.n32 != 42) s = RI_ERR_FAILURE;
    }
    if (program) RiVMProgramDestroy(program);
    if (machine) RiVMTerminate();
    return stopKernel(s);
}

} // namespace sweep
