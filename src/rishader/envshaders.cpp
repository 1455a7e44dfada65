// envshaders.cpp - the environment interface shaders ("none", the fixed and
// infinite cross and cube maps, the sphere map), defined through the shader
// database's definition protocol, and filling an environment record from
// an instance of one of them (or of a "latitude longitude map" or "angular
// map" interface shader).
#include <cstring>

#include "quarn/riimage.h"
#include "quarn/rishaddb.h"
#include "quarn/risysparam.h"
#include "rishader/shadint.h"

namespace {

// Work here runs in two directions that share only shader and argument names. For definition,
// define builds a history and an argument collection for one kind, creates a prototype from them,
// installs its entries and commits it. For use, RiEnvironmentInitFromShader checks the class mark
// that the initialise entry writes into an instance, so an instance must be initialised first. It
// then picks a cube, cross or single-image filler by the shader's name. The fillers take images
// from arguments or files, and destroy only the images they read or split themselves.
constexpr RtVersion VERSION = 0x07040300u;
constexpr RtNat32 ID_IMAGE = 10062, ID_FILE_NAME = 10057;

enum Kind { NONE, FIXED_CROSS, INFINITE_CROSS, SPHERE, FIXED_CUBE, INFINITE_CUBE, KINDS };

// Indexed by Kind, so the rows must follow the enum's order. The names are also compared as text
// in RiEnvironmentInitFromShader, so a changed spelling must be changed there too. The rows have
// static storage because their addresses are handed to the shader histories.
RtShaderVersionHeader g_headers[KINDS] = {
    {RI_SHADER_TAG, RI_SHADER_CLASS_INTERFACE, "none", VERSION},
    {RI_SHADER_TAG, RI_SHADER_CLASS_INTERFACE, "fixed cross map", VERSION},
    {RI_SHADER_TAG, RI_SHADER_CLASS_INTERFACE, "infinite cross map", VERSION},
    {RI_SHADER_TAG, RI_SHADER_CLASS_INTERFACE, "sphere map", VERSION},
    {RI_SHADER_TAG, RI_SHADER_CLASS_INTERFACE, "fixed cube map", VERSION},
    {RI_SHADER_TAG, RI_SHADER_CLASS_INTERFACE, "infinite cube map", VERSION},
};

// The parameter collections' names. A collection keeps its name by pointer
// for its whole life, so they are literals, not text made on the stack.
const char *const PARAMS_NAMES[KINDS] = {"none_params",           "fixed cross map_params",
                                         "infinite cross map_params", "sphere map_params",
                                         "fixed cube map_params", "infinite cube map_params"};

// Face arguments in face order (positive x first).
const char *const FACE_IMAGE[6] = {"positive x image", "negative x image", "positive y image",
                                   "negative y image", "positive z image", "negative z image"};
// Entry f pairs with FACE_IMAGE[f], and f is also the face index given to the cube builder. The
// collection order in define differs, which does no harm because these arguments are looked up by
// name.
const char *const FACE_FILE[6] = {"positive x file name", "negative x file name", "positive y file name",
                                  "negative y file name", "positive z file name", "negative z file name"};

// One argument to declare. The parameter's type is read from value.type, so the value needs the
// right tag even when its content is null or zero.
struct Arg {
    const char *name;
    RtData value;
    RtNat32 id;
    RtBitfield kind;
    bool range = false;
};

RtData none() { return shDataPointer(RI_TYPE_GENERICPTR, nullptr); }
RtData text() { return shDataText(""); }
RtData point() {
    RtData d{};
    d.type = RI_TYPE_POINT;
    return d;
}
RtData zero() {
    RtData d{};
    d.type = RI_TYPE_DOUBLE;
    return d;
}

constexpr RtType BOOLEAN_POINTER = 17;

// Creates one parameter and hands it to the collection, answering the ORed statuses. If the range
// constraint fails, the parameter is still added without it, and the non-zero status travels
// through define to the commit.
RtStatus addArg(RtCollection *c, const Arg &a) {
    RtParameter *p = nullptr;
    RtStatus st = RiParameterCreate(a.kind, a.value.type, 0, a.name, &a.value, VERSION, a.id, &p);
    if (st != 0 || !p) return st ? st : SH_NO_MEMORY;
    if (a.range) {
        // "size" lies in 0 to 1e20.
        RtParamConstraint *k = RiParamConstraintCreate(RI_TYPE_DOUBLE, RI_CONSTRAINT_RANGE);
        if (!k) {
            RiParameterDestroy(p, 0);
            return SH_NO_MEMORY;
        }
        double limits[2] = {0, 1e20};
        RtBoolean has[2] = {1, 1};
        RtData n = shDataNumber(RI_TYPE_NAT32, 1), values = shDataPointer(RI_TYPE_GENERICPTR, limits),
               flags = shDataPointer(BOOLEAN_POINTER, has);
        const RtData *settings[] = {&n, &values, &flags, nullptr};
        st |= RiParamConstraintModify(k, settings);
        const RtData d = shDataPointer(RI_TYPE_GENERICPTR, k);
        // The override is tried only when the settings were accepted. On either failure the
        // constraint was not attached, so it is destroyed here.
        if (st != 0 || RiParameterOverride(p, 4, &d) != 0) {
            RiParamConstraintDestroy(k);
            st |= SH_REFUSED;
        }
    }
    // An argument the collection did not take is destroyed here.
    const RtStatus added = RiCollectionAddElement(c, p);
    if (added != 0) RiParameterDestroy(p, 0);
    return st | added;
}

// Instance entries: initialise marks the instance as an environment
// interface; the others have nothing to do.
// "interface class" is the last argument of every one of them.
constexpr RtNat32 CLASS_SLOT[KINDS] = {0, 4, 2, 2, 14, 12};
// The slot is the number of arguments declared before "interface class". A fixed cube has 12 face
// arguments, centre and size, so its slot is 14; a fixed cross has image, file name, centre and
// size, so its slot is 4. Adding an argument in define means changing CLASS_SLOT as well. The kind
// is a template parameter because the entry receives nothing but the block.
template <Kind K> RtStatus initialise(void *block) {
    const RtData d = shDataNumber(RI_TYPE_NAT32, RI_ENV_INTERFACE_CLASS);
    return RiShaderArgBlockSet((RtShaderArgBlock *)block, 1, CLASS_SLOT[K], &d);
}
RtStatus nothing(void *) { return 0; }
RtStatus shadeNothing(void *, void *, void *) { return 0; }

// Takes entries of differing signatures and casts them to the common function type. No prototype
// is named in the call, so it belongs between creating a prototype and committing it.
template <typename F> RtStatus setEntry(RtNat32 entry, F f) {
    RtData d{};
    d.type = RI_TYPE_FUNC;
    d.u.func = (RtFunc)f;
    return RiShaderSetEntry(entry, &d);
}

// Once the database check has passed, every path ends in RiShaderPrototypeCommit, with early
// failures passing their error to it. Statuses are ORed along the way, so zero means that every
// step succeeded.
template <Kind kind> RtStatus define() {
    // Without the shader database nothing can be defined (and nothing is
    // made that the definition protocol would have to take over).
    if (RiModuleIsInitialised(RI_MODULE_SHADDB, 0) != 0) return RI_NOT_STARTED;
    const char *name = g_headers[kind].name;
    RtStatus st = 0;
    RtHistory *h = RiHistoryCreate();
    if (!h) return RiShaderPrototypeCommit(SH_NO_MEMORY);
    // The history takes parameter pointers, hence the cast. The header is static, so the history
    // is destroyed without an element destructor.
    st |= RiHistoryAddElement(h, reinterpret_cast<RtParameter *>(&g_headers[kind]));
    RtCollection *c = RiCollectionCreate(PARAMS_NAMES[kind]);
    if (!c) {
        RiHistoryDestroy(h, nullptr);
        return RiShaderPrototypeCommit(SH_NO_MEMORY);
    }
    const Arg image{"image", none(), ID_IMAGE, 1}, file{"file name", text(), ID_FILE_NAME, 1};
    const Arg cls{"interface class", shDataNumber(RI_TYPE_NAT32, 0), 19, 5};
    switch (kind) {
    case FIXED_CROSS:
        st |= addArg(c, image) | addArg(c, file) | addArg(c, {"centre", point(), 24, 1}) |
              addArg(c, {"size", zero(), 25, 1, true});
        break;
    case INFINITE_CROSS:
    case SPHERE: st |= addArg(c, image) | addArg(c, file); break;
    case FIXED_CUBE:
    case INFINITE_CUBE: {
        // Collection order: negative before positive, x, y, z.
        static const char *const order[12] = {"negative x image", "negative x file name", "positive x image",
                                              "positive x file name", "negative y image", "negative y file name",
                                              "positive y image", "positive y file name", "negative z image",
                                              "negative z file name", "positive z image", "positive z file name"};
        // Even positions are images and odd ones file names, with ids running from 22 to 33. For
        // example, i = 3 is "positive x file name" with id 25. Centre and size continue at 34 and
        // 35.
        for (RtNat32 i = 0; i < 12; ++i) st |= addArg(c, {order[i], i % 2 ? text() : none(), 22 + i, 1});
        if (kind == FIXED_CUBE)
            st |= addArg(c, {"centre", point(), 34, 1}) | addArg(c, {"size", zero(), 35, 1, true});
        break;
    }
    default: break;
    }
    // Added last for every kind, which is what CLASS_SLOT relies on. For "none" it is the only
    // argument, at slot 0.
    st |= addArg(c, cls);
    // By now st may hold failures from the arguments, so it cannot tell whether creation took h
    // and c. A change of the current prototype shows that instead, and decides who frees them.
    RtShaderPrototype *before = RiShaderPrototypeGetCurrent();
    st |= RiShaderPrototypeCreate(RI_SHADER_CLASS_INTERFACE, h, c, nullptr, nullptr);
    RtShaderPrototype *after = RiShaderPrototypeGetCurrent();
    if (!after || after == before) {
        // No prototype took the history and the arguments: they go here.
        RiCollectionDestroy(c, [](void *e, RtNat32) { return RiParameterDestroy(static_cast<RtParameter *>(e), 0); });
        RiHistoryDestroy(h, nullptr);
    }
    if (st == 0) {
        st |= setEntry(2, shadeNothing) | setEntry(3, shadeNothing) | setEntry(4, nothing) |
              setEntry(5, initialise<kind>) | setEntry(6, nothing);
    }
    st = RiShaderPrototypeCommit(st);
    // Static because the prototype is given the array's address; each kind has its own array. The
    // flags are set after the commit, on the prototype found by name, and the result of setting
    // them does not affect the answer.
    static RtBitfield defaultFlags[8] = {0, 0, 4, 0x440023, 0, 0, 0, 0};
    if (RtShaderPrototype *proto = st == 0 ? RiShaderPrototypeFind(RI_SHADER_CLASS_INTERFACE, name) : nullptr) {
        const RtData d = shDataPointer(RI_TYPE_GENERICPTR, defaultFlags);
        RiShaderPrototypeSetArg(proto, "SMD:default flags", nullptr, &d);
    }
    return st;
}

// The image of an image argument, or else the image its file-name argument
// names (read from the file, *read set).
RtImage *imageArg(RtShader *shader, const char *imageName, const char *fileName, bool *read) {
    *read = false;
    // A non-null image argument wins, and the file name is then not looked at. That image stays
    // the shader's, so *read remains false and callers leave it alone.
    RtData d{};
    if (RiShaderGetArg(shader, imageName, &d) == 0 && d.type == RI_TYPE_GENERICPTR && d.u.ptr)
        return static_cast<RtImage *>(d.u.ptr);
    RtData f{};
    if (RiShaderGetArg(shader, fileName, &f) != 0 || f.type != RI_TYPE_STRING || !f.u.str || !*f.u.str)
        return nullptr;
    RtImage *m = RiImageRead(f.u.str);
    *read = m != nullptr;
    return m;
}

bool holdsPixels(const RtImage *m) { return m && m->data && m->width > 0 && m->height > 0; }

// Both outputs are cleared first, so an argument that cannot be fetched leaves a centre of 0, 0, 0
// or a size of 0.
void fixedArgs(RtShader *shader, RtDouble centre[3], RtDouble *size) {
    RtData c{}, z{};
    centre[0] = centre[1] = centre[2] = 0;
    *size = 0;
    if (RiShaderGetArg(shader, "centre", &c) == 0)
        for (int i = 0; i < 3; ++i) centre[i] = c.u.dv[i];
    if (RiShaderGetArg(shader, "size", &z) == 0 && z.type == RI_TYPE_DOUBLE) *size = z.u.d;
}

// All six faces must be non-null. Only pointers to their pixels are passed on, so the images must
// live until the build returns; both callers destroy theirs afterwards.
bool buildFromImages(RtEnvironment *e, RtImage *const faces[6]) {
    void *pixels[6];
    RtEnum formats[6];
    RtInt32 widths[6], heights[6];
    for (int f = 0; f < 6; ++f) {
        pixels[f] = faces[f]->data;
        formats[f] = faces[f]->format;
        widths[f] = (RtInt32)faces[f]->width;
        heights[f] = (RtInt32)faces[f]->height;
    }
    return shEnvironmentBuildCube(e, pixels, formats, widths, heights);
}

// Loading stops at the first face without pixels. If face 2 fails, faces 3 to 5 stay null with
// read false, and the clean-up loop still destroys whichever of faces 0 to 2 came from files.
RtStatus cubeFromShader(RtEnvironment *e, RtShader *shader, bool fixed) {
    RtImage *faces[6] = {};
    bool read[6] = {};
    bool ok = true;
    for (int f = 0; f < 6 && ok; ++f) {
        faces[f] = imageArg(shader, FACE_IMAGE[f], FACE_FILE[f], &read[f]);
        ok = holdsPixels(faces[f]);
    }
    bool built = false;
    if (ok) {
        built = buildFromImages(e, faces);
        if (built && fixed) {
            RtDouble centre[3], size;
            fixedArgs(shader, centre, &size);
            shEnvironmentMakeFixed(e, centre, size);
        }
    }
    for (int f = 0; f < 6; ++f)
        if (read[f]) RiImageDestroy(faces[f]);
    return built ? 0 : SH_REFUSED;
}

// The six faces cut from the cross belong to this function and are destroyed whether or not the
// build succeeds. The cross image itself is destroyed only when it was read from a file.
RtStatus crossFromShader(RtEnvironment *e, RtShader *shader, bool fixed) {
    bool read = false;
    RtImage *image = imageArg(shader, "image", "file name", &read);
    if (!image) return SH_REFUSED;
    RtImage *faces[6];
    bool built = false;
    if (shEnvironmentCrossFaces(image, faces)) {
        built = buildFromImages(e, faces);
        if (built && fixed) {
            RtDouble centre[3], size;
            fixedArgs(shader, centre, &size);
            shEnvironmentMakeFixed(e, centre, size);
        }
        for (RtImage *m : faces) RiImageDestroy(m);
    }
    if (read) RiImageDestroy(image);
    return built ? 0 : SH_REFUSED;
}

// Any failure of the fill is reported as SH_REFUSED, whatever status it gave.
RtStatus singleFromShader(RtEnvironment *e, RtShader *shader, RtEnvironmentMapType type) {
    bool read = false;
    RtImage *image = imageArg(shader, "image", "file name", &read);
    if (!image) return SH_REFUSED;
    const RtStatus st = shEnvironmentFillSingle(e, image, type) != 0 ? SH_REFUSED : 0;
    if (read) RiImageDestroy(image);
    return st;
}

} // namespace

extern "C" {

RtStatus RiShaderDefineEnvironmentNone(void) { return define<NONE>(); }
RtStatus RiShaderDefineEnvironmentFixedCrossMap(void) { return define<FIXED_CROSS>(); }
RtStatus RiShaderDefineEnvironmentInfiniteCrossMap(void) { return define<INFINITE_CROSS>(); }
RtStatus RiShaderDefineEnvironmentSphereMap(void) { return define<SPHERE>(); }
RtStatus RiShaderDefineEnvironmentFixedCubeMap(void) { return define<FIXED_CUBE>(); }
RtStatus RiShaderDefineEnvironmentInfiniteCubeMap(void) { return define<INFINITE_CUBE>(); }

RtStatus RiEnvironmentInitFromShader(RtEnvironment *e, RtShader *shader) {
    if (!e || !shader) return SH_REFUSED;
    RtData cls{};
    if (RiShaderGetArg(shader, "interface class", &cls) != 0 || cls.u.n32 != RI_ENV_INTERFACE_CLASS)
        return SH_REFUSED;
    RtShaderClass code = 0;
    const char *name = nullptr;
    const RtStatus nameStatus = RiShaderEnquire(shader, &code, &name, nullptr, nullptr);
    if (nameStatus != 0) return nameStatus;
    if (!name) return SH_REFUSED;
    // The positions are the case numbers of the switch below, not Kind values, so the two must be
    // changed together.
    static const char *const NAMES[8] = {"none",        "fixed cube map",  "infinite cube map",
                                         "sphere map",  "infinite cross map", "fixed cross map",
                                         "latitude longitude map", "angular map"};
    int which = -1;
    for (int i = 0; i < 8 && which < 0; ++i)
        if (std::strcmp(name, NAMES[i]) == 0) which = i;
    if (which < 0) return SH_REFUSED;
    // "none" succeeds without touching the maps the record already holds.
    if (which == 0) return nameStatus;
    // Reached only for a known map shader, so earlier refusals leave the record as it was. If a
    // filler fails after this, the former maps are already gone.
    shEnvironmentReleaseMaps(e);
    switch (which) {
    case 1: return cubeFromShader(e, shader, true);
    case 2: return cubeFromShader(e, shader, false);
    case 3: return singleFromShader(e, shader, RI_ENV_SPHERE);
    case 4: return crossFromShader(e, shader, false);
    case 5: return crossFromShader(e, shader, true);
    case 6: return singleFromShader(e, shader, RI_ENV_LATLONG);
    default: return singleFromShader(e, shader, RI_ENV_ANGULAR);
    }
}

} // extern "C"
