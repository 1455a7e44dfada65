// seed_writer.cpp - writes the seed files of the object-file fuzz targets
// that hold the stored types of the kernel's modules, with the kernel the
// targets start (fuzz_kernel.h):
//   <folder>/object_stream/*.rob  object streams: primitives and their lists,
//       identity, linear and general transforms, a view, a JPEG-coded image,
//       a date, shaders and a shader list, a sky type and an emission set,
//       several values in one stream;
//   <folder>/archive_binary/*.sma and <folder>/archive_text/*.xml  archives
//       in both forms: a primitive, transforms of
//       each class, a shader prototype with its method and localised name, a
//       shader with arguments, parameter definitions with range, enumeration,
//       text-list and bit-field constraints, a view and a matrix, a date, a
//       JPEG-coded image, an embedded object stream, and roots holding
//       several top-level objects.
// Run by hand from the fuzz build: bin/seed_writer fuzz/corpus
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_kit.h"
#include "quarn/ripatch.h"
#include "quarn/riplugin.h"
#include "quarn/rismg.h"
#include "rigeom/procint.h"
#include "risesman/appearance/smshade.h"
#include "risesman/core/smpredefined.h"
#include "risesman/core/smusers.h"
#include "risesman/tree/smentity.h"
#include "risesman/views/smsview.h"
#include "rismaio/smaint.h"
#include "quarn/riiomgr.h"
#include "quarn/riimage.h"
#include "quarn/rigeom.h"
#include "quarn/rimemman.h"
#include "quarn/rismaio.h"
#include "quarn/risysclock.h"
#include "quarn/risysref.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "smaxml.h"
#include "vm/vmasm.h"

namespace {

std::string folder;
int failures = 0;

void save(const std::string &name, const std::vector<unsigned char> &bytes) {
    std::string path = folder + "/" + name;
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        fprintf(stderr, "seed_writer: cannot write %s\n", path.c_str());
        ++failures;
    }
    if (f) fclose(f);
    printf("%s: %zu bytes\n", path.c_str(), bytes.size());
}

void check(const char *what, RtStatus status) {
    if (!RI_STATUS_FAILED(status)) return;
    fprintf(stderr, "seed_writer: %s failed (%#x)\n", what, status);
    ++failures;
}

RtData pointer(const void *p) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = const_cast<void *>(p);
    return d;
}

RtData number(RtType type, RtNat32 n) {
    RtData d{};
    d.type = type;
    d.u.n32 = n;
    return d;
}

RtData text(const char *s) {
    RtData d{};
    d.type = RI_TYPE_STRING;
    d.u.str = const_cast<char *>(s);
    return d;
}

RtData enumValue(RtNat32 n) { return number(RI_TYPE_ENUM, n); }

// ---- Objects ------------------------------------------------------------------------------------

struct V3 {
    double x, y, z;
};

// A mesh of two triangles with stored normals.
RtPrim *mesh(double scale) {
    const V3 points[] = {{0, 0, 0}, {scale, 0, 0}, {0, scale, 0}, {scale, scale, scale}};
    const int faces[2][3] = {{0, 1, 2}, {2, 1, 3}};
    RtPropertyId extra[] = {RI_VERT_NORMAL, RI_POLY_PREV};
    RtContents *c = RiContentsUnion(RiPrimTypeGetDefaultContents(RI_PRIM_MESH), 2, extra);
    RtPrim *prim = RiPrimitiveCreate(c, RI_PRIM_MESH);
    if (!prim) return nullptr;
    std::vector<void *> verts, polys;
    for (const V3 &p : points) {
        void *v = RiVertexCreate(prim);
        RtData d = pointer(&p);
        RiVertexSetProperty(prim, v, RI_VERT_WORLD, &d);
        V3 n{0, 0, 1};
        d = pointer(&n);
        RiVertexSetProperty(prim, v, RI_VERT_NORMAL, &d);
        verts.push_back(v);
    }
    for (size_t i = 0; i < verts.size(); ++i) {
        RtData d = pointer(&verts[(i + 1) % verts.size()]);
        RiVertexSetProperty(prim, verts[i], RI_VERT_NEXT, &d);
    }
    RtData d = pointer(&verts[0]);
    RiPrimitiveSetProperty(prim, RI_PROP_VERTS, &d);
    for (const auto &f : faces) {
        void *p = RiPolygonCreate(prim);
        RtGeomReference *ring = nullptr;
        for (int i : f) ring = RiVertexReferenceAppend(ring, RiVertexReferenceCreate(verts[i]));
        RtData r = pointer(&ring);
        RiPolygonSetProperty(prim, p, RI_POLY_VREFS, &r);
        polys.push_back(p);
    }
    for (size_t i = 0; i < polys.size(); ++i) {
        RtData n = pointer(&polys[(i + 1) % polys.size()]);
        RiPolygonSetProperty(prim, polys[i], RI_POLY_NEXT, &n);
        RtData pr = pointer(&polys[(i + polys.size() - 1) % polys.size()]);
        RiPolygonSetProperty(prim, polys[i], RI_POLY_PREV, &pr);
    }
    d = pointer(&polys[0]);
    RiPrimitiveSetProperty(prim, RI_PROP_POLYS, &d);
    return prim;
}

// Transforms of each class: identity, linear (a translation and a scale),
// general (a perspective matrix), list (a linear one followed by a
// procedural one).
RtStatus procMatrix(void *, const RtMatrix **matrix, const RtMatrix **inverse) {
    static RtMatrix m = {{1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    static RtMatrix i = {{1, 0, 0, 0}, {0, 0.5, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    if (matrix) *matrix = &m;
    if (inverse) *inverse = &i;
    return 0;
}

RtTransformClass *procClass;

std::vector<RtTransform *> transforms() {
    std::vector<RtTransform *> out;
    out.push_back(RiTransformCreate());
    RtTransform *linear = RiTransformCreate();
    const RtVector offset = {1, 2, 3};
    RiTransformTranslate(linear, offset);
    RiTransformScale(linear, 2, 2, 2);
    out.push_back(linear);
    const RtMatrix perspective = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0.5}, {0, 0, 0, 1}};
    out.push_back(RiTransformDefine(perspective));
    if (!procClass) {
        procClass = RiTransformClassCreate();
        RiTransformClassSetName(procClass, "seed procedural");
        RiTransformClassSetCallBack(procClass, RI_XFORM_CB_GET_MATRIX, (RtFunc)procMatrix);
    }
    RtTransform *list = RiTransformCreate();
    RiTransformTranslate(list, offset);
    RtTransform *proc = RiTransformCreateProcedural(procClass, nullptr);
    RiTransformConcatenate(list, proc);
    RiTransformDestroy(proc);
    out.push_back(list);
    return out;
}

RtView view() {
    RtView v = RiViewCreate();
    const RtPoint from = {0, 0, 10}, to = {0, 0, 0};
    const RtVector up = {0, 1, 0}, vpn = {0, 0, 1}, vpr = {1, 0, 0};
    RiViewSetGeneral(v, from, to, up, 1, 2.0, vpn, vpr);
    RiViewSetResolution(v, 64, 48, 1.0);
    return v;
}

// An 8 x 8 RGB gradient.
RtImage *image() {
    RtImage *m = RiImageCreate();
    m->width = m->height = 8;
    m->bitsPerPixel = 24;
    if (RiImageAllocateData(m) != 0) return m;
    for (RtNat32 y = 0; y < 8; ++y)
        for (RtNat32 x = 0; x < 8; ++x) {
            RtNat8 *p = m->data + y * m->rowSize + x * 3;
            p[0] = (RtNat8)(x * 32);
            p[1] = (RtNat8)(y * 32);
            p[2] = 128;
        }
    return m;
}

RtTimeDate *date() {
    RtTimeDate *t = RiTimeDateCreate();
    RiTimeDateSetDate(t, 2024, 2, 29);
    RiTimeDateSetTime(t, 13, 45, 30, 60);
    return t;
}

RtShader *wood(double kd, const char *map) {
    RtShader *s = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "wood");
    if (!s) return nullptr;
    RtData k{};
    k.type = RI_TYPE_FLOAT;
    k.u.d = kd;
    RtData tint{};
    tint.type = RI_TYPE_COLOUR;
    tint.u.dv[0] = 0.1;
    tint.u.dv[1] = 0.2;
    tint.u.dv[2] = 0.3;
    RtData m = text(map), rings{};
    rings.type = RI_TYPE_INT32;
    rings.u.i32 = 7;
    RiShaderSetArg(s, "kd", &k);
    RiShaderSetArg(s, "tint", &tint);
    RiShaderSetArg(s, "map", &m);
    RiShaderSetArg(s, "rings", &rings);
    return s;
}

// Parameter definitions with each kind of constraint (slot 4) and localised names.
RtParameter *definition(RtType type, const char *name, const RtData &def) {
    RtParameter *p = nullptr;
    RiParameterCreate(1, type, 0x21, name, &def, 0x07040100u, 7, &p);
    return p;
}

void attach(RtParameter *p, RtParamConstraint *c, const RtData *const *settings) {
    if (!p || !c) return;
    check("constraint", RiParamConstraintModify(c, settings));
    RtData v = pointer(c);
    check("constraint override", RiParameterOverride(p, 4, &v));
}

std::vector<RtParameter *> definitions() {
    std::vector<RtParameter *> out;
    // Range: a double between -1 and 10.
    {
        RtData def{};
        def.type = RI_TYPE_DOUBLE;
        def.u.d = 2.5;
        RtParameter *p = definition(RI_TYPE_DOUBLE, "scale", def);
        double limits[2] = {-1.0, 10.0};
        RtBoolean has[2] = {1, 1};
        RtData count = number(RI_TYPE_NAT32, 1), l = pointer(limits), f = pointer(has);
        f.type = 17;
        const RtData *settings[] = {&count, &l, &f, nullptr};
        attach(p, RiParamConstraintCreate(RI_TYPE_DOUBLE, RI_CONSTRAINT_RANGE), settings);
        out.push_back(p);
    }
    static const RtNat32 values[] = {1, 2, 5};
    static const char *texts[] = {"low", "medium", "high"};
    static const char *french[] = {"bas", "moyen", "haut"};
    struct Case {
        RtType type;
        RtNat32 kind;
        const char *name;
    };
    for (Case c : {Case{RI_TYPE_ENUM, RI_CONSTRAINT_ENUMERATION, "quality"},
                   Case{RI_TYPE_BITFIELD, RI_CONSTRAINT_BITFIELD, "options"},
                   Case{RI_TYPE_STRING, RI_CONSTRAINT_TEXT_LIST, "level"}}) {
        RtData def = c.type == RI_TYPE_STRING ? text("medium") : number(c.type, 2);
        RtParameter *p = definition(c.type, c.name, def);
        RtData count = number(RI_TYPE_NAT32, 3),
               items = pointer(c.type == RI_TYPE_STRING ? (const void *)texts : (const void *)values);
        const RtData *settings[] = {&count, &items, nullptr};
        attach(p, RiParamConstraintCreate(c.type, c.kind), settings);
        RtData fr = text("french"), name = text("qualite");
        RiParameterSetArg(p, RI_PARAM_KEY_LOCALE_NAME, &fr, &name);
        if (c.type != RI_TYPE_STRING) {
            RtData names{};
            names.type = RI_TYPE_GENERICPTR_ARRAY;
            names.u.arr.count = 3;
            names.u.arr.data = (void *)french;
            RiParameterSetArg(p, c.type == RI_TYPE_BITFIELD ? RI_PARAM_KEY_BITFIELD_NAMES : RI_PARAM_KEY_ENUM_NAMES,
                              &fr, &names);
        }
        out.push_back(p);
    }
    return out;
}

// ---- Object streams ---------------------------------------------------------------------------------

struct Record {
    RtNat32 type;
    void *object;
    RtNat32 byReference;
};

std::vector<unsigned char> fileBytes(FILE *f) {
    std::vector<unsigned char> out;
    fflush(f);
    fseek(f, 0, SEEK_END);
    out.resize((size_t)ftell(f));
    rewind(f);
    if (!out.empty() && fread(out.data(), 1, out.size(), f) != out.size()) out.clear();
    return out;
}

void setKind(RtNat32 kind) {
    RtData d = enumValue(kind);
    RiControlSet(RI_CONTROL_IOM_STREAM_KIND, &d);
}

void stream(const std::string &name, const std::vector<Record> &records) {
    setKind(RI_IOM_KIND_OBJECT_STREAMS);
    FILE *f = tmpfile();
    check("open", RiObjectOpen(f, RI_OBJECT_OPEN_WRITE));
    for (const Record &r : records) {
        RtObjectRecord record{};
        record.type = r.type;
        record.value.ptr = r.object;
        record.byReference = r.byReference;
        RtStatus s = RiObjectWrite(f, &record);
        if (RI_STATUS_FAILED(s)) fprintf(stderr, "seed_writer: %s: record %#x answered %#x\n", name.c_str(), r.type, s);
    }
    check("close", RiObjectClose(f));
    save("object_stream/" + name, fileBytes(f));
    fclose(f);
}

// The seed writer's own writers of the sky and emission-set values, whose
// modules are not part of the kernel: the fields the readers expect.
RtStatus skySeedWrite(void *, RtObjectStream *s) {
    RtStatus st = 0;
    for (double v : {0.5, 1.5, 2.5, 3.5}) st |= RiDataObjectWrite(RI_DOT_FLOAT, &v, s);
    return st;
}

RtStatus doublesWrite(std::vector<double> values, RtObjectStream *s) {
    RtDataObjectArray a{(RtNat32)values.size(), RI_DOT_FLOAT, values.data()};
    return RiDataObjectWrite(RI_DOT_ARRAY, &a, s);
}

RtStatus emissionSeedWrite(void *, RtObjectStream *s) {
    RtNat32 thetas = 2, phis = 3, flags = 1;
    RtStatus st = RiDataObjectWrite(RI_DOT_NAT32, &thetas, s);
    st |= doublesWrite({0.0, 90.0}, s);
    st |= RiDataObjectWrite(RI_DOT_NAT32, &phis, s);
    st |= doublesWrite({0.0, 120.0, 240.0}, s);
    st |= doublesWrite({1, 2, 3, 4, 5, 6}, s);
    st |= RiDataObjectWrite(RI_DOT_NAT32, &flags, s);
    return st;
}

void objectStreams() {
    RtPrim *a = mesh(1.0), *b = mesh(2.0);
    stream("geometry.rob", {{0x20001, a, 1}, {0x20001, b, 1}});
    RtGeomReference *refs = RiPrimitiveReferenceAppend(RiPrimitiveReferenceAppend(nullptr, a), b);
    stream("geometry_lists.rob", {{0x20002, refs, 1}, {36, refs, 1}, {33, refs, 1}});
    RiPrimitiveReferenceDestroy(refs, 0);
    RiPrimitiveDestroy(a);
    RiPrimitiveDestroy(b);

    // Transforms of the identity, linear and general classes. Left out: lists
    // (the stream's list of objects made and a list's elements both release
    // the elements a stream made for it) and top-level references to a
    // transform written before (a close that passes over one keeps the
    // reference it hands out).
    std::vector<RtTransform *> xs = transforms();
    std::vector<Record> records;
    for (size_t i = 0; i < 3; ++i) records.push_back({0xF0001, xs[i], 1});
    records.push_back({22, xs[2], 1});
    stream("transforms.rob", records);

    RtView v = view();
    stream("view.rob", {{32, v, 1}});
    RiViewDestroy(v);

    RtImage *m = image();
    stream("image_jpeg.rob", {{37, m, 1}});

    RtTimeDate *t = date();
    stream("date.rob", {{0x5000A, t, 1}});

    RtShader *s1 = wood(0.25, "tex/wood.png"), *s2 = wood(0.75, "");
    RtGenericReference *shaders =
        RiGenericReferenceAppend(RiGenericReferenceAppend(nullptr, RiGenericReferenceCreate(s1)),
                                 RiGenericReferenceCreate(s2));
    stream("shaders.rob", {{30, s1, 1}, {30, s2, 1}, {34, shaders, 1}});

    // Sky types and emission sets through the writer's own functions.
    RiObjectSetFunc(0x5000B, RI_OBJECT_FUNC_WRITE, (RtFunc)skySeedWrite);
    RiObjectSetFunc(0x5000C, RI_OBJECT_FUNC_WRITE, (RtFunc)emissionSeedWrite);
    static int placeholder;
    stream("sky_emission.rob", {{0x5000B, &placeholder, 0}, {0x5000C, &placeholder, 0}});

    RtPrim *c = mesh(0.5);
    stream("several.rob", {{0x20001, c, 1}, {0xF0001, xs[1], 1}, {30, s1, 1}, {0x5000A, t, 1}, {37, m, 1}});
    RiPrimitiveDestroy(c);

    RiGenericReferenceDestroy(shaders, nullptr);
    RiShaderDestroy(s1);
    RiShaderDestroy(s2);
    RiTimeDateDestroy(t);
    RiImageDestroy(m);
    for (RtTransform *x : xs) RiTransformDestroy(x);
}

// ---- Archives ------------------------------------------------------------------------------------

struct Element {
    RtNat32 tag;
    void *object;
};

std::vector<unsigned char> sourceBytes(RcDataSource *src) {
    void *data = nullptr;
    RtNat32 n = RiSMAMemorySourceGetData(src, &data);
    return std::vector<unsigned char>((unsigned char *)data, (unsigned char *)data + n);
}

// One archive per form: a single object, or a root holding several.
void archive(const std::string &name, const std::vector<Element> &elements) {
    for (RtInt32 textForm : {0, 1}) {
        RcDataSource *src = RiSMAMemorySourceCreate(textForm);
        RtStatus s;
        if (elements.size() == 1) {
            RtArchivePair pair{(RtInt32)elements[0].tag, elements[0].object};
            s = RiSMASourceWrite(src, &pair);
        } else {
            RcObjectWriter writer;
            s = writer.Open(src);
            if (!s) s |= writer.BeginRoot();
            for (const Element &e : elements) s |= writer.WriteObject(e.object, e.tag);
            s |= writer.EndRoot();
            s |= writer.Close();
        }
        if (RI_STATUS_FAILED(s)) fprintf(stderr, "seed_writer: %s answered %#x\n", name.c_str(), s);
        save((textForm ? "archive_text/" : "archive_binary/") + name + (textForm ? ".xml" : ".sma"), sourceBytes(src));
        RiSMASourceRelease(src);
    }
}

void archives() {
    RtPrim *a = mesh(1.0), *b = mesh(2.0);
    archive("prim", {{0x20001, a}});
    // Left out: a primitive reference list ("PrimRef"), whose release leaves
    // the primitives it took from its elements.

    std::vector<RtTransform *> xs = transforms();
    archive("transform_linear", {{0xF0001, xs[1]}});
    archive("transform_general", {{0xF0001, xs[2]}});
    archive("transform_list", {{0xF0001, xs[3]}});

    RtShaderPrototype *p = RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, "wood");
    archive("shader_prototype", {{0x9B0001, p}});
    RtShader *s = wood(0.25, "tex/wood.png");
    archive("shader", {{64, s}});

    std::vector<RtParameter *> defs = definitions();
    static const char *const names[] = {"argdef_range", "argdef_enum", "argdef_bitfield", "argdef_textlist"};
    for (size_t i = 0; i < defs.size() && i < 4; ++i) archive(names[i], {{0x10001, defs[i]}});

    RtView v = view();
    archive("view", {{96, v}});
    RtMatrix matrix = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 2, 3, 1}};
    archive("matrix", {{97, matrix}});

    RtTimeDate *t = date();
    archive("date", {{68, t}});

    RtData codec = enumValue(3);
    RiControlSet(RI_CONTROL_SMA_IMAGE_CODEC, &codec);
    RtImage *m = image();
    archive("image_jpeg", {{18, m}});

    // An embedded object stream carrying a transform.
    setKind(RI_IOM_KIND_OBJECT_STREAMS);
    RtObjectRecord embedded{};
    embedded.type = 0xF0001;
    embedded.value.ptr = xs[1];
    embedded.byReference = 1;
    archive("embedded_rob", {{RI_SMA_TAG_EMBEDDED_ROB, &embedded}});

    // A root of several objects (none referred to twice: a reference to a
    // transform takes a reference of the transform that nothing gives back).
    archive("several", {{0x20001, b}, {0xF0001 | RI_SMA_BY_REFERENCE, xs[1]}, {64, s}, {0x10001, defs[0]}, {96, v},
                        {68, t}, {97, matrix}});

    RiImageDestroy(m);
    RiTimeDateDestroy(t);
    RiViewDestroy(v);
    for (RtParameter *d : defs) RiParameterDestroy(d, 0);
    RiShaderDestroy(s);
    for (RtTransform *x : xs) RiTransformDestroy(x);
    RiPrimitiveDestroy(a);
    RiPrimitiveDestroy(b);
}


// ---- Surfaces, patches and deferred primitives ------------------------------------------------

// A 4 x 4 net of points (three coordinates each) over the unit square with
// a bump in the middle.
std::vector<double> net16() {
    std::vector<double> p;
    for (int v = 0; v < 4; ++v)
        for (int u = 0; u < 4; ++u) p.insert(p.end(), {u / 3.0, v / 3.0, (u == 1 || u == 2) && (v == 1 || v == 2) ? 0.5 : 0.0});
    return p;
}

// Patches trimmed by a loop of lines and by a loop of one B-spline curve
// (a square inside the unit square), in archives: their trimming curves
// are elements of their own.
void trimmedPatches() {
    const std::vector<double> p = net16();
    RtPrim *lines = RiPrimitiveCreateBiCubicPatch(0, p.data());
    RtPrim *curve = RiPrimitiveCreateBiCubicPatch(0, p.data());
    const RtNat32 counts[1] = {5};
    const double uv[10] = {0.2, 0.2, 0.8, 0.2, 0.8, 0.8, 0.2, 0.8, 0.2, 0.2};
    const RtNat32 curves[1] = {1}, n[1] = {5}, order[1] = {2};
    const double knots[7] = {0, 0, 0.25, 0.5, 0.75, 1, 1}, starts[1] = {0}, finishes[1] = {1};
    const double points[15] = {0.2, 0.2, 1, 0.8, 0.2, 1, 0.8, 0.8, 1, 0.2, 0.8, 1, 0.2, 0.2, 1};
    const bool made = lines && curve && RiPrimitiveLinearTrimming(lines, 1, counts, uv) == RI_OK &&
                      RiPrimitiveBSplineTrimming(curve, 1, 1, curves, n, order, knots, starts, finishes, points) ==
                          RI_OK;
    check("trimmed patches", made ? RI_OK : RI_ERR_BAD_ARG);
    if (made) archive("patches_trimmed", {{0x20001, lines}, {0x20001, curve}});
    for (RtPrim *prim : {lines, curve})
        if (prim) RiPrimitiveDestroy(prim);
}

// Patches of several kinds (surface primitives) and a deferred proxy of a
// mesh, in object streams and archives.
void surfaces() {
    const std::vector<double> p = net16();
    const double knots[] = {0, 0, 0, 0, 1, 1, 1, 1};
    RtPrim *bicubic = RiPrimitiveCreateBiCubicPatch(0, p.data());
    RtPrim *bezier = RiPrimitiveCreateBezierPatch(0, 4, 4, p.data());
    RtPrim *bspline = RiPrimitiveCreateBSplinePatch(0, 4, 4, knots, 0, 1, 4, 4, knots, 0, 1, p.data());
    RtPrim *bilinear = RiPrimitiveCreateBiLinearPatch(0, p.data());
    RtPrim *bilinearMesh = RiPrimitiveCreateBiLinearMesh(0, 4, 0, 4, 0, p.data());
    RtPrim *proxy = geomProxyCreate(mesh(1.5));
    check("patches", bicubic && bezier && bspline && bilinear && bilinearMesh ? RI_OK : RI_ERR_BAD_ARG);
    check("proxy", proxy ? RI_OK : RI_ERR_BAD_ARG);
    if (bicubic && bezier && bspline && bilinear && bilinearMesh) {
        setKind(RI_IOM_KIND_OBJECT_STREAMS);
        stream("patches.rob", {{0x20001, bicubic, 1}, {0x20001, bezier, 1}, {0x20001, bspline, 1},
                               {0x20001, bilinear, 1}, {0x20001, bilinearMesh, 1}});
        archive("patches", {{0x20001, bicubic}, {0x20001, bspline}, {0x20001, bilinearMesh}});
        archive("patch_bezier", {{0x20001, bezier}});
    }
    if (proxy) archive("proxy", {{0x20001, proxy}});
    for (RtPrim *prim : {bicubic, bezier, bspline, bilinear, bilinearMesh, proxy})
        if (prim) RiPrimitiveDestroy(prim);
    trimmedPatches();
}

// ---- Files of the session manager --------------------------------------------------------------

const void *gtext(const char *s) { return RiGStringCurrent()->literal(s); }

std::vector<unsigned char> wholeFile(const std::string &path) {
    std::vector<unsigned char> bytes;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        bytes = fileBytes(f);
        fclose(f);
    }
    return bytes;
}

// Places the entity under the folder; false (the entity gone) when it
// cannot be placed.
bool place(RtEntity *entity, RtEntity *folder, const char *what) {
    if (!entity) {
        fprintf(stderr, "seed_writer: no %s entity\n", what);
        ++failures;
        return false;
    }
    const RtStatus status = RiEntitySetEntityBody(entity, folder, nullptr, 0);
    if (RI_STATUS_FAILED(status)) RiEntityDestroy(entity);
    check(what, status);
    return !RI_STATUS_FAILED(status);
}

RtShader *shader(RtShaderClass cls, const char *name) {
    RtShader *s = RiShaderCreate(cls, name);
    if (!s) {
        fprintf(stderr, "seed_writer: no shader \"%s\"\n", name);
        ++failures;
    }
    return s;
}

RtEntity *ofShader(RtEntity *(*create)(RtConstGString, void *), const char *name, RtShader *s) {
    if (!s) return nullptr;
    RtEntity *e = create(gtext(name), s);
    if (!e) RiShaderDestroy(s);
    return e;
}

// A folder holding an entity of each kind a session keeps.
RtEntity *everyKind() {
    RtEntity *folder = RiEntityCreateDirectory(gtext("Everything"), RI_ENTITY_MASK_ENTITIES);
    if (!folder) return nullptr;
    RtMaterial *kernel = RiMaterialCreate();
    RtShader *colour = shader(RI_SHADER_CLASS_COLOUR, "plain"), *matte = shader(RI_SHADER_CLASS_REFLECTANCE, "matte");
    if (kernel && colour && matte) {
        RiMaterialSetShader(kernel, colour);
        RiMaterialSetShader(kernel, matte);
    }
    if (colour) RiShaderDestroy(colour);
    if (matte) RiShaderDestroy(matte);
    RtEntity *material = kernel ? RiEntityCreateMaterial(gtext("Red"), kernel) : nullptr;
    if (kernel && !material) RiMaterialDestroy(kernel);
    place(material, folder, "material");
    RtEntity *studio = RiEntityCreateLightStudio(gtext("Studio"));
    if (place(studio, folder, "light studio")) {
        place(ofShader(RiEntityCreateLight, "Sky", shader(RI_SHADER_CLASS_LIGHT, "ambient")), studio, "light");
        place(ofShader(RiEntityCreateLight, "Sun", shader(RI_SHADER_CLASS_LIGHT, "distant")), studio, "light");
    }
    place(ofShader(RiEntityCreateBackground, "Sky", shader(RI_SHADER_CLASS_BACKGROUND, "graduated")), folder,
          "background");
    place(ofShader(RiEntityCreateForeground, "Fog", shader(RI_SHADER_CLASS_FOREGROUND, "fog")), folder, "foreground");
    place(ofShader(RiEntityCreateTextureSpace, "Round", shader(RI_SHADER_CLASS_TEXTURE_SPACE, "cylindrical")), folder,
          "texture space");
    place(ofShader(RiEntityCreateRenderStyle, "Photo", shader(RI_SHADER_CLASS_INTERFACE, "photorealistic")), folder,
          "render style");
    place(ofShader(RiEntityCreateShader, "Plastic", shader(RI_SHADER_CLASS_REFLECTANCE, "plastic")), folder, "shader");
    place(RiEntityCreateScene(gtext("Scene")), folder, "scene");
    place(RiEntityCreateReference(gtext("To material"), material), folder, "reference");
    place(RiEntityCreateScheme(gtext("Scheme"), folder, RI_ENTITY_MASK_ENTITIES), folder, "scheme");
    RtView camera = RiViewCreate();
    RtEntity *sessionView = camera ? RiSessionViewEntityCreate(gtext("Camera"), 1, nullptr, nullptr, camera) : nullptr;
    if (camera && !sessionView) RiViewDestroy(camera);
    place(sessionView, folder, "session view");
    return folder;
}

// The forms a session-manager file is written in: an archive with indexed
// (compressed) pages, the form written by default; an archive with direct
// pages, whose bytes mutate well; an object stream of an older kernel; a
// text archive.
struct FileForm {
    const char *suffix;
    RtNat32 version; // 0: the kernel's own
    RtNat32 pagerFlags;
    RtNat32 archiveKind = 2; // 1 text, 2 binary
};

// The binary archive's page layout while it lives: indexed (compressed)
// pages of the default size, or direct pages of 512 bytes.
struct PagerOverride {
    RtData flags{}, size{};
    explicit PagerOverride(bool direct) {
        RiControlGet(RI_CONTROL_SMA_PAGER_FLAGS, &flags);
        RiControlGet(RI_CONTROL_SMA_PAGE_SIZE, &size);
        if (!direct) return;
        RtData none = number(RI_TYPE_BITFIELD, 0), small{};
        small.type = RI_TYPE_NAT8;
        small.u.n8 = 9;
        check("pager flags", RiControlSet(RI_CONTROL_SMA_PAGER_FLAGS, &none));
        check("page size", RiControlSet(RI_CONTROL_SMA_PAGE_SIZE, &small));
    }
    ~PagerOverride() {
        RiControlSet(RI_CONTROL_SMA_PAGER_FLAGS, &flags);
        RiControlSet(RI_CONTROL_SMA_PAGE_SIZE, &size);
    }
};

// Writes the file in the form through `write` and saves it as a seed.
template <class F> void writeInForm(const FileForm &form, const std::string &file, const std::string &seed, F write) {
    RtData savedVersion{};
    RiControlGet(RI_CONTROL_IOM_VERSION, &savedVersion);
    RtData version = enumValue(form.version), kind = enumValue(form.archiveKind), savedKind{};
    if (form.version) RiControlSet(RI_CONTROL_IOM_VERSION, &version);
    RiControlGet(RI_CONTROL_SMA_STREAM_KIND, &savedKind);
    RiControlSet(RI_CONTROL_SMA_STREAM_KIND, &kind);
    {
        PagerOverride pages(form.pagerFlags == 0);
        std::remove(file.c_str());
        check(seed.c_str(), write(fuzz_kit::Text(file)));
    }
    RiControlSet(RI_CONTROL_IOM_VERSION, &savedVersion);
    RiControlSet(RI_CONTROL_SMA_STREAM_KIND, &savedKind);
    save(seed + form.suffix, wholeFile(file));
}

// An entity tree written by the entity writer in each form.
void entityFiles(RtEntity *tree, const std::string &name) {
    static const FileForm forms[] = {
        {".sma", 0, 2}, {"_direct.sma", 0, 0}, {".rob", 0x7030300u, 2}, {".xml", 0, 2, 1}};
    for (const FileForm &form : forms)
        writeInForm(form, fuzz_kit::path("seed.ent"), "entity/" + name,
                    [&](RtConstGString file) { return RiEntitySave(tree, file); });
}

// A session with its model in each form of a geometry archive file.
void geometryArchives(RtEntity *session) {
    static const FileForm forms[] = {
        {".sma", 0, 2}, {"_direct.sma", 0, 0}, {".rob", 0x6050300u, 2}, {".xml", 0, 2, 1}};
    for (const FileForm &form : forms)
        writeInForm(form, fuzz_kit::path("seed.smg"), "geoarchive/session",
                    [&](RtConstGString file) { return RiGeometryArchiveWrite(session, file); });
}

void sessionFiles() {
    RtEntity *session = RiEntityCreateSession(gtext("Seed"), nullptr);
    RtEntity *things = everyKind();
    if (!session || !things) {
        check("session", RI_ERR_BAD_ARG);
        return;
    }
    RtPrim *a = mesh(1.0);
    RtGenericReference *model = RiPrimitiveListCreate(1, (void *const *)&a);
    RtSessionGeometryEditArg edit{0x4u | 0x10u, 0, model};
    check("session model", RiEntityAction(session, 0xC08007u, &edit));
    RiGenericReferenceDestroy(model, nullptr);
    RiPrimitiveDestroy(a);
    entityFiles(things, "every_kind");
    // The session keeps a folder of its own under "Current", and its up
    // direction and bounds.
    RtEntity *models = RiEntityCreateDirectory(gtext("Models"), RI_ENTITY_MASK_ALL);
    if (models && RI_STATUS_FAILED(RiEntitySetEntityBody(models, session, nullptr, 0x20000u))) RiEntityDestroy(models);
    RtData up{};
    up.type = RI_TYPE_DOUBLEVECTOR;
    up.u.dv[1] = 1.0;
    RiEntitySetVariable(session, RI_SESSION_VAR_UP, &up);
    RtData bounds{};
    bounds.type = RI_TYPE_BOUNDS;
    for (int i = 0; i < 6; ++i) bounds.u.dv[i] = i < 3 ? -1.0 : 2.0;
    RiEntitySetVariable(session, RI_SESSION_VAR_BOUNDS, &bounds);
    entityFiles(session, "session");
    geometryArchives(session);
    RiEntityDestroy(things);
    RiEntityDestroy(session);
}

// The kit's class-icon form: the number of classes, then a name and a
// small image per class (one class this build does not have).
void classIcons() {
    const std::string file = fuzz_kit::path("seed_icons.rob");
    FILE *f = fopen(file.c_str(), "wb");
    if (!f) return;
    RtData codec{}, lossless = enumValue(RI_IMAGE_CODEC_ZLIB);
    RiControlGet(RI_CONTROL_OBJ_IMAGE_CODEC, &codec);
    RiControlSet(RI_CONTROL_OBJ_IMAGE_CODEC, &lossless);
    setKind(RI_IOM_KIND_OBJECT_STREAMS);
    RtStatus status = RiObjectOpen(f, RI_OBJECT_OPEN_WRITE);
    RtObjectRecord count{};
    count.type = RI_DOT_NAT32;
    const RtNat32 n = 2;
    memcpy(count.value.bytes, &n, sizeof n);
    status |= RiObjectWrite(f, &count);
    for (const char *cls : {"directory", "no such class"}) {
        RtObjectRecord name{};
        name.type = RI_DOT_STRING;
        name.value.ptr = (void *)cls;
        status |= RiObjectWrite(f, &name);
        RtImage *icon = image();
        RtObjectRecord picture{};
        picture.type = 37;
        picture.value.ptr = icon;
        picture.byReference = 1;
        status |= RiObjectWrite(f, &picture);
        RiImageDestroy(icon);
    }
    status |= RiObjectClose(f);
    fclose(f);
    RiControlSet(RI_CONTROL_OBJ_IMAGE_CODEC, &codec);
    check("class icons", status);
    save("classicons/icons.rob", wholeFile(file));
}

// A small shader table source over three files (separated by NUL bytes as
// the source target takes them) and the table compiled from it.
void shaderTables() {
    static const char main[] = "IDENT \"Seed table\"\nVERSION 7040300\n# Classes.\n1 0 colour CLASS value=1\n"
                               "2 0 reflectance CLASS value=2\ninclude inc1.dat\ninclude opt absent.dat\n";
    static const char inc1[] = "1600 0 \"shadow mode\" ENUM-DEF\n1601 1600 off ENUM-VAL value=0\n"
                               "1626 0 usage BIT-DEF\n1627 1626 radiosity BIT-VAL value=1\n"
                               "20 1 plain SHADER classic\n21 20 colour COLOUR\ninclude inc2.dat\n";
    static const char inc2[] = "2221 2 matte SHADER classic\n2222 2221 \"ambient factor\" FLOAT\n"
                               "2223 2221 \"diffuse factor\" FLOAT\n";
    std::vector<unsigned char> bytes;
    for (const char *part : {main, inc1, inc2}) {
        if (!bytes.empty()) bytes.push_back(0);
        bytes.insert(bytes.end(), part, part + strlen(part));
    }
    save("shader_source/includes.dat", bytes);
    for (auto [name, part] : {std::pair<const char *, const char *>{"seed.dat", main}, {"inc1.dat", inc1}, {"inc2.dat", inc2}})
        if (FILE *f = fopen(fuzz_kit::path(name).c_str(), "wb")) {
            fputs(part, f);
            fclose(f);
        }
    check("shader table compile", RiShaderTableCompile(fuzz_kit::Text(fuzz_kit::path("seed.dat"))));
    save("shader_table/small.rob", wholeFile(fuzz_kit::path("seed.rob")));
}

// An interpreted colour shader: function 0 shades Co from the global
// "max_display_luminance" L (the prototype's argument "max display
// luminance"): c = L / (L + 1), Co = (c, c / 2, c / 4).
const vmasm::Bytes &glowProgram() {
    static const vmasm::Bytes image = [] {
        vmasm::Image im;
        vmasm::Bytes zero;
        vmasm::putD(zero, 0.0);
        im.globals = {{"max_display_luminance", RI_TYPE_DOUBLE, zero}};
        vmasm::Code &c = im.function("shade", 8, 0);
        c.embedded(584, 0, 0, {}).op(152);
        c.op(113).opD(245, 1.0).op(275);
        c.op(113).op16(505, 1).op(206).op(115);
        c.op(113).opD(265, 0.5).op16(505, 1).op(524).op(206).op(115);
        c.opD(265, 0.25).op16(505, 1).op(524).op(524).op(206).op(112);
        return im.build();
    }();
    return image;
}

RtShaderVersionHeader glowHeader{RI_SHADER_TAG, RI_SHADER_CLASS_COLOUR, "glow", 0x07040300u};

// The colour prototype "glow" whose entries 2 to 15 run the program above.
RtShaderPrototype *glowPrototype() {
    if (RtShaderPrototype *p = RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, "glow")) return p;
    RtData luminance = fuzz_kernel::value(RI_TYPE_FLOAT);
    luminance.u.d = 250.0;
    RtHistory *versions = RiHistoryCreate();
    RiHistoryAddElement(versions, (RtParameter *)&glowHeader);
    RtStatus st = RiShaderPrototypeCreate(
        RI_SHADER_CLASS_COLOUR, versions,
        fuzz_kernel::collection("glow parameters", {fuzz_kernel::argument("max display luminance", luminance, 21)}),
        nullptr, nullptr);
    if (RiShaderPrototypeCommit(st) != RI_OK) return nullptr;
    RtShaderPrototype *p = RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, "glow");
    RtData code = pointer(glowProgram().data());
    for (RtNat32 entry = 2; p && entry <= 15; ++entry)
        check("entry code", RiShaderPrototypeSetEntryCode(p, entry, RI_SHADER_LANGUAGE_BYTECODE, &code));
    return p;
}

// Plug-in archive files: an interpreted colour shader (class 3) carrying its
// prototype with its program, in both archive forms. The writer gives a
// plug-in of a class without an archive tag (the database plug-ins, class
// 5) no attributes, so the text form of one is written here as its reader
// takes it.
void plugInArchives() {
    RtPlugIn *plugIn = RiPlugInCreate();
    if (!plugIn) return;
    plugIn->pluginClass = RI_PLUGIN_CLASS_SHADER;
    plugIn->type = RI_PLUGIN_TYPE_INTERPRETED;
    plugIn->version = 3;
    plugIn->requiredVersion = RI_PLUGIN_KERNEL_VERSION;
    plugIn->requiredMask = RI_PLUGIN_BASE_MASK;
    plugIn->data = glowPrototype();
    check("glow prototype", plugIn->data ? RI_OK : RI_ERR_BAD_ARG);
    PagerOverride pages(true);
    for (RtInt32 textForm : {0, 1}) {
        RcDataSource *src = RiSMAMemorySourceCreate(textForm);
        RtArchivePair pair{(RtInt32)RI_SMA_TAG_PLUGIN, plugIn};
        check("plug-in archive", RiSMASourceWrite(src, &pair));
        save(std::string("plugin_archive/shader") + (textForm ? ".xml" : ".sma"), sourceBytes(src));
        RiSMASourceRelease(src);
    }
    plugIn->data = nullptr;
    RiPlugInDestroy(plugIn);
    static const char database[] = "<?xml version='1.0'?>\n<PlugIn _group_id=\"0\" class=\"5\" type=\"1\" "
                                   "version=\"1\" required_version=\"117703424\" sma_enabled_level=\"16777216\">\n"
                                   "</PlugIn>\n";
    save("plugin_archive/database.xml", std::vector<unsigned char>(database, database + strlen(database)));
}

void configurationFiles() {
    static const char plain[] = "# Users.\nadministrator-password = $y$j9T$zVw3a/qocHFSIAYAZ/rmI0$rtyuaDastB2q7xcLlUbzn1s13N3KF3TztBOKkmigZRD\n";
    static const char other[] = "  other = 1\n\tadministrator-password=not a hash \r\n";
    save("users/users.cfg", std::vector<unsigned char>(plain, plain + strlen(plain)));
    save("users/not_a_hash.cfg", std::vector<unsigned char>(other, other + strlen(other)));
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: seed_writer <corpus folder>\n");
        return 2;
    }
    folder = argv[1];
    if (!fuzz_kit::start()) {
        fprintf(stderr, "seed_writer: the kernel and session manager do not start\n");
        return 1;
    }
    SmaXmlInstall();
    objectStreams();
    archives();
    surfaces();
    sessionFiles();
    classIcons();
    shaderTables();
    plugInArchives();
    configurationFiles();
    RiSystemTerminate();
    return failures ? 1 : 0;
}
