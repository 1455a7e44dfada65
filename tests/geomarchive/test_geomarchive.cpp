// Geometry archive files: a session and its loose primitives written in the
// form the object-file version asks for and read back; the layouts a reader
// must accept (current, layout 2, the older layout with entity paths) and
// the files it must refuse.
//
// The entity links of kernel primitives and the material and texture-space
// entity kinds are not part of this build: this program stands in for them
// (the library reaches them through weak references), and gives the older
// layout's primitive entity a small class of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "quarn/rigeom.h"
#include "quarn/riiomgr.h"
#include "quarn/rimaterial.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "quarn/rismg.h"
#include "quarn/risysfile.h"
#include "risesman/tree/smentity.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smnotify.h"
#include "risesman/core/smsessions.h"
#include "risesman/core/smstr.h"
#include "sesman/entity_file_helpers.h"
#include "sesman/sesman_fixture.h"
#include "smaxml.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define GEOARCHIVE_LEAK_CHECKS 1
#endif
#endif

namespace {

// ---- Stand-ins for the entity links and the appearance kinds ---------------------------------

std::map<std::pair<RtPrim *, RtNat32>, RtEntity *> links;
struct Created {
    RtNat32 type;
    std::string name;
    void *source;
    RtEntity *entity;
};
std::vector<Created> created;
std::vector<RtEntity *> thumbnails;

RtEntityClass *materialClass = nullptr;
RtEntityClass *textureSpaceClass = nullptr;

RtStatus appearanceVariable(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    if (id != 66 && id != 67) return 2;
    value->type = RI_TYPE_GENERICPTR;
    value->u.ptr = instance;
    return 0;
}

RtStatus appearanceAction(RtEntity *entity, void *, RtNat32 action, va_list) {
    if (action == 0x8001u) thumbnails.push_back(entity);
    return 0;
}

RtEntityClass *appearanceClass(const char *name, RtNat32 type) {
    RtEntityClass *c = RiEntityClassCreateBody(RiGStringFromSystem(name), type);
    if (!c) return nullptr;
    RiEntityClassSetCallBackBody(c, RI_ENTITY_CB_GET_VARIABLE, (RtFunc)appearanceVariable);
    RiEntityClassSetCallBackBody(c, RI_ENTITY_CB_ACTION, (RtFunc)appearanceAction);
    return c;
}

std::string utf8Of(const void *text) {
    const char *s = text ? (const char *)RiGStringConvert(text, RI_GSTRING_CURRENT, RI_GSTRING_UTF8) : nullptr;
    return s ? s : "";
}

RtEntity *createAppearance(RtEntityClass *c, RtNat32 type, RtConstGString name, void *source) {
    RtEntity *e = c ? RiEntityCreate(name, c, source) : nullptr;
    created.push_back({type, utf8Of(name), source, e});
    return e;
}

} // namespace

extern "C" {
RI_API RtStatus RiPrimitiveSetEntity(RtPrim *prim, RtNat32 type, RtEntity *entity) {
    links[{prim, type}] = entity;
    return 0;
}
RI_API RtEntity *RiPrimitiveGetEntity(RtPrim *prim, RtNat32 type) {
    auto it = links.find({prim, type});
    return it == links.end() ? nullptr : it->second;
}
RI_API RtEntity *RiEntityCreateMaterial(RtConstGString name, void *material) {
    return createAppearance(materialClass, 3, name, material);
}
RI_API RtEntity *RiEntityCreateTextureSpace(RtConstGString name, void *shader) {
    return createAppearance(textureSpaceClass, 13, name, shader);
}
}

namespace {

// ---- Primitives ------------------------------------------------------------------------------

RtData addressOf(const void *p) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = const_cast<void *>(p);
    return d;
}

void *loadPointer(const void *p) {
    void *v = nullptr;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A one-polygon primitive (type 1 or 3) over three vertices starting at x.
RtPrim *triangle(double x, RtNat32 type = RI_PRIM_POLYGON) {
    const RtPropertyId ids[] = {RI_PROP_VERTS, RI_PROP_POLYS, RI_VERT_WORLD, RI_VERT_NEXT, RI_POLY_VREFS, RI_POLY_NEXT};
    RtContents *contents = RiContentsUnion(RiPrimTypeGetDefaultContents(type), 6, ids);
    RtPrim *prim = RiPrimitiveCreate(contents, type);
    if (!prim) return nullptr;
    const double points[3][3] = {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}};
    void *verts[3];
    for (int i = 0; i < 3; ++i) {
        verts[i] = RiVertexCreate(prim);
        RtData d = addressOf(points[i]);
        RiVertexSetProperty(prim, verts[i], RI_VERT_WORLD, &d);
    }
    for (int i = 0; i < 3; ++i) {
        RtData d = addressOf(&verts[(i + 1) % 3]);
        RiVertexSetProperty(prim, verts[i], RI_VERT_NEXT, &d);
    }
    RtData d = addressOf(&verts[0]);
    RiPrimitiveSetProperty(prim, RI_PROP_VERTS, &d);
    void *poly = RiPolygonCreate(prim);
    RtGeomReference *ring = nullptr;
    for (void *v : verts) ring = RiVertexReferenceAppend(ring, RiVertexReferenceCreate(v));
    d = addressOf(&ring);
    RiPolygonSetProperty(prim, poly, RI_POLY_VREFS, &d);
    d = addressOf(&poly);
    RiPolygonSetProperty(prim, poly, RI_POLY_NEXT, &d);
    RiPrimitiveSetProperty(prim, RI_PROP_POLYS, &d);
    return prim;
}

// The x of the first vertex of a primitive: tells which triangle came
// back; -1 when it has none.
double firstX(RtPrim *prim) {
    RtData d{};
    if (!prim || RiPrimitiveGetProperty(prim, RI_PROP_VERTS, &d) != 0 || !d.u.ptr) return -1;
    void *v = loadPointer(d.u.ptr);
    RtData w{};
    if (!v || RiVertexGetProperty(prim, v, RI_VERT_WORLD, &w) != 0 || !w.u.ptr) return -1;
    double p[3];
    std::memcpy(p, w.u.ptr, sizeof p);
    return p[0];
}

std::vector<RtPrim *> entriesOf(RtGeomReference *ring) {
    std::vector<RtPrim *> out;
    if (!ring) return out;
    RtGeomReference *r = ring;
    do {
        r = r->next;
        out.push_back((RtPrim *)r->entity);
    } while (r != ring);
    return out;
}

RtGeomReference *ringOf(std::initializer_list<RtPrim *> prims) {
    RtGeomReference *ring = nullptr;
    for (RtPrim *p : prims) ring = RiPrimitiveReferenceAppend(ring, p);
    return ring;
}

// ---- The session's geometry hand-over --------------------------------------------------------

// The session kind's geometry edit is not part of this build: the tests
// take the session's action over and record what the reader hands in.
struct HandOver {
    RtEntity *session;
    RtNat32 flags;
    RtNat32 geometryId;
    RtGeomReference *list;
};
std::vector<HandOver> handOvers;
RtEntityActionFunc sessionAction = nullptr;

RtStatus recordingAction(RtEntity *entity, void *instance, RtNat32 action, va_list arguments) {
    if (action != RI_SESSION_ACTION_GEOMETRY_EDIT) return sessionAction(entity, instance, action, arguments);
    va_list copy;
    va_copy(copy, arguments);
    auto *a = va_arg(copy, RtSessionGeometryEditArg *);
    va_end(copy);
    handOvers.push_back({entity, a->flags, a->geometryId, (RtGeomReference *)a->data});
    return 0;
}

// ---- The older layout's primitive entity -----------------------------------------------------

// Its instance is its kernel primitive (a group), written as a shared
// primitive. What the read gives back gets the appearances the test asks
// for: without the shading module, materials do not travel with primitives.
RtEntityClass *holderClass = nullptr;
std::vector<std::pair<void *, void *>> appearanceAfterRead; // (material, texture space) per member
std::vector<RtEntity *> holdersRead;
std::vector<RtEntity *> materialLinkAfterRead; // per member: the material entity linked to it, or null

RtStatus holderWrite(RtEntity *, void *instance, RtObjectStream *stream) {
    RtPrim *prim = (RtPrim *)instance;
    return RiDataObjectWrite(0x20001u | RI_DOT_BY_REFERENCE, &prim, stream);
}

RtStatus holderRead(RtEntity *entity, RtObjectStream *stream, void **instance) {
    holdersRead.push_back(entity);
    RtPrim *prim = nullptr;
    RtStatus s = RiDataObjectRead(0x20001u | RI_DOT_BY_REFERENCE, &prim, stream);
    *instance = prim;
    // The geometry is the member list of the group's first member.
    RtData d{};
    RtPrim *inner = nullptr;
    if (prim && RiPrimitiveGetProperty(prim, RI_PROP_PREFS, &d) == 0 && d.u.ptr) {
        std::vector<RtPrim *> first = entriesOf((RtGeomReference *)loadPointer(d.u.ptr));
        if (!first.empty()) inner = first[0];
    }
    if (inner && RiPrimitiveGetProperty(inner, RI_PROP_PREFS, &d) == 0 && d.u.ptr) {
        std::vector<RtPrim *> members = entriesOf((RtGeomReference *)loadPointer(d.u.ptr));
        for (size_t i = 0; i < members.size() && i < materialLinkAfterRead.size(); ++i)
            if (materialLinkAfterRead[i]) links[{members[i], 3}] = materialLinkAfterRead[i];
        for (size_t i = 0; i < members.size() && i < appearanceAfterRead.size(); ++i) {
            if (appearanceAfterRead[i].first) RiPrimitiveSetMaterial(members[i], (RtMaterial *)appearanceAfterRead[i].first);
            if (appearanceAfterRead[i].second)
                RiPrimitiveSetTextureSpace(members[i], (RtShader *)appearanceAfterRead[i].second);
        }
    }
    return s;
}

RtStatus holderVariable(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    if (id != 0xA00002u) return 2;
    value->type = RI_TYPE_GENERICPTR;
    value->u.ptr = instance;
    return 0;
}

// ---- Messages --------------------------------------------------------------------------------

struct Message {
    RtNat32 kind;
    RtInt32 id;
    std::string text;
};
std::vector<Message> messages;

RtInt32 captureMessage(RtEntity *, RtNat32 kind, RtInt32 id, RtConstGString text, RtData *, va_list) {
    messages.push_back({kind & 0xFFFFFFu, id, utf8Of(text)});
    return 0;
}

const void *text(const char *s) { return RiGStringFromSystem(s); }

RtNat32 controlValue(RtControlId id) {
    RtData v{};
    EXPECT_EQ(RiControlGet(id, &v), 0u);
    return v.u.n32;
}

void setEnumControl(RtControlId id, RtNat32 value) {
    RtData v{};
    v.type = RI_TYPE_ENUM;
    v.u.n32 = value;
    ASSERT_EQ(RiControlSet(id, &v), 0u);
}

class GeometryArchiveTest : public SessionManagerTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        RiInstallModule(RiEntryDriver);
        RiInstallModule(RiEntrySMAIO);
        RiInstallModule(RiEntryView);
        RiInstallModule(RiEntryGeometry);
        RiInstallModule(RiEntryDriverJpg);
        RiInstallModule(RiEntryObject);
        RiInstallModule(RiEntryIOManager);
        RiInstallModule(RiEntrySessionManager);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_NE(smState, nullptr);
        ASSERT_EQ(initialise(), RI_OK);
        ASSERT_EQ(RiSesmanNotifySetCallback(nullptr, captureMessage), 0u);
        // Without the shading module nobody declares the primitive's
        // material and texture space: this program does.
        // Nor the primitive's entity links ("entities", 330).
        for (auto [id, name] : {std::pair<RtPropertyId, const char *>{RI_PROP_MATERIAL, "rishader:material:271"},
                                {RI_PROP_TEXSPACE, "rishader:texspace:272"},
                                {330u, "risesman:entities:330"}})
            if (RiPropertyEnquire(id, nullptr, nullptr, nullptr, nullptr) != 0) {
                ASSERT_EQ(RiPrimitiveDeclareProperty(name, RI_TYPE_GENERICPTR, 1), id);
            }
        savedVersion = controlValue(RI_CONTROL_IOM_VERSION);
        char pattern[] = "/tmp/geoarchXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        links.clear();
        created.clear();
        thumbnails.clear();
        handOvers.clear();
        messages.clear();
        appearanceAfterRead.clear();
        holdersRead.clear();
        materialLinkAfterRead.clear();
        materialClass = appearanceClass("material", 3);
        textureSpaceClass = appearanceClass("texture space", 13);
        holderClass = RiEntityClassCreateBody(RiGStringFromSystem("primitive"), 10);
        ASSERT_NE(materialClass, nullptr);
        ASSERT_NE(textureSpaceClass, nullptr);
        ASSERT_NE(holderClass, nullptr);
        RiEntityClassSetCallBackBody(holderClass, RI_ENTITY_CB_WRITE, (RtFunc)holderWrite);
        RiEntityClassSetCallBackBody(holderClass, RI_ENTITY_CB_READ, (RtFunc)holderRead);
        RiEntityClassSetCallBackBody(holderClass, RI_ENTITY_CB_GET_VARIABLE, (RtFunc)holderVariable);
        RtEntityClass *sessions = RiEntityClassFromType(RI_SESSION_TYPE);
        ASSERT_NE(sessions, nullptr);
        sessionAction = (RtEntityActionFunc)sessions->callbacks[RI_ENTITY_CB_ACTION];
        sessions->callbacks[RI_ENTITY_CB_ACTION] = (RtFunc)recordingAction;
    }
    void TearDown() override {
        // Lists added to the session are the session's; a replacing list of
        // the older layout stays with the group it came from.
        for (HandOver &h : handOvers)
            if (h.flags == 37u) RiPrimitiveReferenceDestroy(h.list, 1);
        handOvers.clear();
        for (RtPrim *p : owned) RiPrimitiveDestroy(p);
        for (RtGeomReference *r : rings) RiPrimitiveReferenceDestroy(r, 0);
        RiSesmanNotifySetCallback(nullptr, nullptr);
        RtData v{};
        v.type = RI_TYPE_ENUM;
        v.u.n32 = savedVersion;
        RiControlSet(RI_CONTROL_IOM_VERSION, &v);
        std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        links.clear();
        SessionManagerTest::TearDown();
    }

    RtEntity *session(const char *name) {
        RtEntity *s = RiEntityCreateSession(text(name), nullptr);
        EXPECT_NE(s, nullptr);
        return s;
    }
    // Gives the session a primitive list (the test keeps the primitives).
    void giveGeometry(RtEntity *s, RtGeomReference *list) {
        RtSessionData *record = RiSessionGetData(s);
        ASSERT_NE(record, nullptr);
        record->mainList = list;
        rings.push_back(list);
        for (RtPrim *p : entriesOf(list)) owned.push_back(p);
    }
    std::string path(const char *name) const { return folder + "/" + name; }
    // The same path as a text of the current encoding (for the two functions).
    static RtConstGString g(const std::string &p) { return RiGStringFromSystem(p.c_str()); }

    RtNat32 savedVersion = 0;
    std::string folder;
    std::vector<RtPrim *> owned;
    std::vector<RtGeomReference *> rings;
};

// A session read back is made current; sessions whose kind keeps no record
// in files (a build without the session kind's file form) cannot be.
void expectCurrent(RtEntity *session) {
    if (RiSessionGetData(session)) {
        EXPECT_EQ(RiSessionGet(), session);
    }
}

using GeometryArchiveWrite = GeometryArchiveTest;
using GeometryArchiveRead = GeometryArchiveTest;
using GeometryArchiveOlderLayout = GeometryArchiveTest;

// Reads the records of a file up to the entity record: the format and the
// contents values.
std::vector<RtNat32> leadingRecords(const std::string &file) {
    std::vector<RtNat32> out;
    FILE *f = fopen(file.c_str(), "rb");
    if (!f) return out;
    RtData kind{};
    RiControlGet(RI_CONTROL_IOM_STREAM_KIND, &kind);
    setEnumControl(RI_CONTROL_IOM_STREAM_KIND, RI_IOM_KIND_AUTOMATIC);
    if (!(RiObjectOpen(f, RI_OBJECT_OPEN_READ) & RI_FAILED_BIT)) {
        for (int i = 0; i < 2; ++i) {
            RtObjectRecord r{};
            if ((RiObjectRead(f, &r) & RI_FAILED_BIT) || (r.type & RI_DOT_ID_MASK) != RI_DOT_NAT32) break;
            RtNat32 n = 0;
            std::memcpy(&n, r.value.bytes, sizeof n);
            out.push_back(n);
        }
        RiObjectClose(f);
    }
    RiControlSet(RI_CONTROL_IOM_STREAM_KIND, &kind);
    fclose(f);
    return out;
}

// ---- Writing ---------------------------------------------------------------------------------

TEST_F(GeometryArchiveWrite, OnlySessionsAreWritten) {
    RtEntity *directory = RiEntityCreateDirectory(text("not a session"), RI_ENTITY_MASK_ALL);
    ASSERT_NE(directory, nullptr);
    const RtNat32 kind = controlValue(RI_CONTROL_IOM_STREAM_KIND);
    EXPECT_EQ(RiGeometryArchiveWrite(directory, g(path("d.smg"))), 0x20000012u);
    EXPECT_EQ(RiGeometryArchiveWrite(nullptr, g(path("n.smg"))), 0x20000012u);
    EXPECT_FALSE(std::ifstream(path("d.smg")).good());
    EXPECT_EQ(controlValue(RI_CONTROL_IOM_STREAM_KIND), kind);
    RiEntityDestroy(directory);
}

TEST_F(GeometryArchiveWrite, FileWithoutNameIsRefusedAndTheStreamKindRestored) {
    RtEntity *s = session("Studio");
    const RtNat32 kind = controlValue(RI_CONTROL_IOM_STREAM_KIND);
    EXPECT_EQ(RiGeometryArchiveWrite(s, g("")), 0x20000012u);
    EXPECT_EQ(RiGeometryArchiveWrite(s, nullptr), 0x20000012u);
    EXPECT_EQ(controlValue(RI_CONTROL_IOM_STREAM_KIND), kind);
}

// The object-file version chooses the form; versions before 0x6050300
// cannot be written.
struct VersionCase {
    RtNat32 version;
    bool refused;
    bool archive;
};

// An object stream starts with "RiOb"; anything else written is an archive.
bool isObjectStream(const std::string &bytes) { return bytes.compare(0, 4, "RiOb") == 0; }

// Whether the entity writer can put a session into an archive in this build.
bool sessionsWriteToArchives(RtEntity *s) {
    FILE *f = tmpfile();
    if (!f) return false;
    RtData version{};
    RiControlGet(RI_CONTROL_IOM_VERSION, &version);
    setEnumControl(RI_CONTROL_IOM_VERSION, 0x7040300u);
    const bool ok = RiEntityWrite(s, f, nullptr, 0) == 0u;
    RiControlSet(RI_CONTROL_IOM_VERSION, &version);
    fclose(f);
    return ok;
}

TEST_F(GeometryArchiveWrite, VersionChoosesTheFormOrRefuses) {
    const VersionCase cases[] = {
        {0x5060000u, true, false}, {0x6050200u, true, false}, {0x6050300u, false, false},
        {0x6060000u, false, false}, {0x7030300u, false, true}, {0x7040300u, false, true},
    };
    RtEntity *s = session("Versions");
    const RtNat32 kind = controlValue(RI_CONTROL_IOM_STREAM_KIND);
    for (const VersionCase &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "version 0x" << c.version);
        setEnumControl(RI_CONTROL_IOM_VERSION, c.version);
        const std::string file = path("v.smg");
        std::remove(file.c_str());
        const RtStatus status = RiGeometryArchiveWrite(s, g(file));
        EXPECT_EQ(controlValue(RI_CONTROL_IOM_STREAM_KIND), kind);
        EXPECT_EQ(controlValue(RI_CONTROL_IOM_VERSION), c.version);
        if (c.refused) {
            EXPECT_EQ(status, 0x20000012u);
            EXPECT_FALSE(std::ifstream(file).good());
            continue;
        }
        const std::string bytes = fileBytes(file);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(isObjectStream(bytes), !c.archive);
        if (c.archive) continue; // read back in ArchiveFormRoundTrip
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(leadingRecords(file), (std::vector<RtNat32>{3, 0}));
        RtEntity *back = RiGeometryArchiveRead(g(file));
        ASSERT_NE(back, nullptr);
        EXPECT_NE(back, s);
        EXPECT_EQ(utf8Of(back->name), "Versions");
        expectCurrent(back);
        ASSERT_EQ(handOvers.size(), 1u);
        EXPECT_EQ(handOvers[0].list, nullptr); // contents 0: no primitives
        handOvers.clear();
        RiEntityDestroy(back);
    }
}

TEST_F(GeometryArchiveWrite, ArchiveFormRoundTrip) {
    RtEntity *s = session("Archived");
    if (!sessionsWriteToArchives(s)) GTEST_SKIP() << "sessions cannot be written to archives in this build";
    RtPrim *a = triangle(7);
    giveGeometry(s, ringOf({a}));
    setEnumControl(RI_CONTROL_IOM_VERSION, 0x7030300u);
    const std::string file = path("archived.smg");
    ASSERT_EQ(RiGeometryArchiveWrite(s, g(file)), 0u);
    EXPECT_FALSE(isObjectStream(fileBytes(file)));
    EXPECT_EQ(leadingRecords(file), (std::vector<RtNat32>{3, 1}));
    RtEntity *back = RiGeometryArchiveRead(g(file));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(utf8Of(back->name), "Archived");
    ASSERT_EQ(handOvers.size(), 1u);
    std::vector<RtPrim *> read = entriesOf(handOvers[0].list);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(firstX(read[0]), 7.0);
    RiEntityDestroy(back);
}

TEST_F(GeometryArchiveWrite, LoosePrimitivesTravelAndOwnedOnesStay) {
    for (RtNat32 version : {0x6050300u, 0x6060000u}) {
        SCOPED_TRACE(testing::Message() << std::hex << "version 0x" << version);
        setEnumControl(RI_CONTROL_IOM_VERSION, version);
        RtEntity *s = session("Loose");
        RtPrim *a = triangle(10), *owned = triangle(20), *b = triangle(30);
        giveGeometry(s, ringOf({a, owned, b}));
        RtEntity *holder = RiEntityCreate(text("holder"), holderClass, owned);
        ASSERT_NE(holder, nullptr);
        links[{owned, 10}] = holder;
        // The tag (325) is not among the properties loose primitives are written with.
        ASSERT_EQ(RiPrimitiveSetTag(a, 77), 0u);
        RtContents *defaultContents = RiContentsGetDefault();
        const std::string file = path("loose.smg");
        ASSERT_EQ(RiGeometryArchiveWrite(s, g(file)), 0u);
        EXPECT_EQ(leadingRecords(file), (std::vector<RtNat32>{3, 1}));
        // The write leaves the geometry module's settings as they were.
        EXPECT_EQ(RiContentsGetDefault(), defaultContents);
        RtData filter{};
        EXPECT_EQ(RiControlGet(0x2000Cu, &filter), 0u);
        EXPECT_EQ(filter.u.ptr, nullptr);
        EXPECT_EQ(RiPrimitiveGetTag(a), 77u);

        const size_t before = handOvers.size();
        RtEntity *back = RiGeometryArchiveRead(g(file));
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(handOvers.size(), before + 1);
        const HandOver &h = handOvers.back();
        EXPECT_EQ(h.session, back);
        EXPECT_EQ(h.flags, 37u);
        EXPECT_EQ(h.geometryId, 0u);
        std::vector<RtPrim *> read = entriesOf(h.list);
        ASSERT_EQ(read.size(), 2u);
        EXPECT_EQ(firstX(read[0]), 10.0);
        EXPECT_EQ(firstX(read[1]), 30.0);
        EXPECT_NE(read[0], a);
        EXPECT_NE(RiPrimitiveGetTag(read[0]), 77u); // not carried: the reader gives a tag of its own
        RiEntityDestroy(back);
        RiEntityDestroy(holder);
        links.clear();
    }
}

// ---- Reading ---------------------------------------------------------------------------------

// Opens an object stream on f that can hold entity trees written for the
// object-file version in effect.
void openForWriting(FILE *f) {
    RiEntityIODeclare();
    RiEntityIOVersionSelect(0);
    ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_WRITE) & RI_FAILED_BIT, 0u);
}

// Writes a current-layout file by hand: the two leading values, the
// session, then `prims` primitive records and the null record when `end`.
void writeByHand(const std::string &file, RtNat32 format, RtNat32 contents, RtEntity *entity,
                 const std::vector<RtPrim *> &prims, bool end) {
    FILE *f = fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    RtData kind{};
    RiControlGet(RI_CONTROL_IOM_STREAM_KIND, &kind);
    setEnumControl(RI_CONTROL_IOM_STREAM_KIND, RI_IOM_KIND_OBJECT_STREAMS);
    openForWriting(f);
    for (RtNat32 n : {format, contents}) {
        RtObjectRecord r{};
        r.type = RI_DOT_NAT32;
        std::memcpy(r.value.bytes, &n, sizeof n);
        EXPECT_EQ(RiObjectWrite(f, &r), 0u);
    }
    EXPECT_EQ(RiEntityWrite(entity, f, nullptr, 6), 0u);
    for (RtPrim *p : prims) {
        RtObjectRecord r{};
        r.type = 0x3020001u;
        r.byReference = 1;
        r.value.ptr = p;
        EXPECT_EQ(RiObjectWrite(f, &r), 0u);
    }
    if (end) {
        RtObjectRecord r{};
        r.type = 0x3020001u;
        r.byReference = 1;
        EXPECT_EQ(RiObjectWrite(f, &r), 0u);
    }
    RiObjectClose(f);
    RiEntityIOVersionReset();
    RiControlSet(RI_CONTROL_IOM_STREAM_KIND, &kind);
    fclose(f);
}

// The sessions the sessions directory lists.
size_t listedSessions() {
    size_t n = 0;
    for (RtEntity *e = smSessionArea.sessions ? smSessionArea.sessions->first : nullptr; e; e = e->next) ++n;
    return n;
}

TEST_F(GeometryArchiveRead, MissingOrEmptyFileGivesNull) {
    const RtNat32 kind = controlValue(RI_CONTROL_IOM_STREAM_KIND);
    EXPECT_EQ(RiGeometryArchiveRead(g(path("none.smg"))), nullptr);
    EXPECT_EQ(RiGeometryArchiveRead(nullptr), nullptr);
    std::ofstream(path("empty.smg")).close();
    EXPECT_EQ(RiGeometryArchiveRead(g(path("empty.smg"))), nullptr);
    std::ofstream(path("junk.smg")) << "no object stream at all";
    EXPECT_EQ(RiGeometryArchiveRead(g(path("junk.smg"))), nullptr);
    EXPECT_EQ(controlValue(RI_CONTROL_IOM_STREAM_KIND), kind);
    EXPECT_TRUE(handOvers.empty());
}

TEST_F(GeometryArchiveRead, PrimitiveRecordsMustEndWithTheNullRecord) {
    setEnumControl(RI_CONTROL_IOM_VERSION, 0x6050300u);
    RtEntity *s = session("Cut");
    RtPrim *a = triangle(1), *b = triangle(2);
    owned.push_back(a);
    owned.push_back(b);
    const std::string whole = path("whole.smg"), cut = path("cut.smg");
    writeByHand(whole, 3, 1, s, {a, b}, true);
    writeByHand(cut, 3, 1, s, {a, b}, false);

    RtEntity *back = RiGeometryArchiveRead(g(whole));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(handOvers.size(), 1u);
    EXPECT_EQ(entriesOf(handOvers[0].list).size(), 2u);
    RiEntityDestroy(back);

    // A refused file leaves no session of its own behind, current or listed.
    RiSessionSet(s);
    const size_t listed = listedSessions();
    EXPECT_EQ(RiGeometryArchiveRead(g(cut)), nullptr);
    EXPECT_EQ(handOvers.size(), 1u); // the primitives read before the end are freed
    EXPECT_EQ(RiSessionGet(), s);
    EXPECT_EQ(listedSessions(), listed);
}

// A file cut short anywhere in its last records is refused in both forms;
// the whole file reads. Every length from 1 to 32 bytes off the end is cut.
TEST_F(GeometryArchiveRead, TruncatedFilesAreRefused) {
    for (RtNat32 version : {0x6050300u, 0x7030300u}) {
        SCOPED_TRACE(testing::Message() << std::hex << "version 0x" << version);
        setEnumControl(RI_CONTROL_IOM_VERSION, version);
        RtEntity *s = session("Cut short");
        giveGeometry(s, ringOf({triangle(4), triangle(5)}));
        const std::string whole = path("whole.smg"), cut = path("cut.smg");
        ASSERT_EQ(RiGeometryArchiveWrite(s, g(whole)), 0u);
        const std::string bytes = fileBytes(whole);
        ASSERT_GT(bytes.size(), 64u);
        const size_t handed = handOvers.size();
        RiSessionSet(s);
        const size_t listed = listedSessions();
        for (size_t off = 1; off <= 32; ++off) {
            SCOPED_TRACE(testing::Message() << std::dec << off << " bytes off");
            std::ofstream(cut, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - off);
            RtEntity *back = RiGeometryArchiveRead(g(cut));
            EXPECT_EQ(back, nullptr);
            EXPECT_EQ(handOvers.size(), handed);
            // The session read from the refused file went; the one current before is current again.
            EXPECT_EQ(RiSessionGet(), s);
            EXPECT_EQ(listedSessions(), listed);
            if (back) RiEntityDestroy(back);
        }
        RtEntity *back = RiGeometryArchiveRead(g(whole));
        ASSERT_NE(back, nullptr);
        ASSERT_GT(handOvers.size(), handed);
        EXPECT_EQ(entriesOf(handOvers.back().list).size(), 2u);
        RiEntityDestroy(back);
    }
}

TEST_F(GeometryArchiveRead, ContentsZeroReadsNoPrimitiveRecords) {
    setEnumControl(RI_CONTROL_IOM_VERSION, 0x6050300u);
    RtEntity *s = session("Bare");
    RtPrim *a = triangle(1);
    owned.push_back(a);
    // Records after a contents value of 0 are not the reader's business.
    const std::string file = path("bare.smg");
    writeByHand(file, 3, 0, s, {a}, true);
    RtEntity *back = RiGeometryArchiveRead(g(file));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(handOvers.size(), 1u);
    EXPECT_EQ(handOvers[0].list, nullptr);
    RiEntityDestroy(back);
}

TEST_F(GeometryArchiveRead, TreeThatIsNoSessionGivesNull) {
    setEnumControl(RI_CONTROL_IOM_VERSION, 0x6050300u);
    RtEntity *directory = RiEntityCreateDirectory(text("plain"), RI_ENTITY_MASK_ALL);
    ASSERT_NE(directory, nullptr);
    const std::string file = path("plain.smg");
    writeByHand(file, 3, 0, directory, {}, false);
    EXPECT_EQ(RiGeometryArchiveRead(g(file)), nullptr);
    EXPECT_TRUE(handOvers.empty());
    RiEntityDestroy(directory);
}

TEST_F(GeometryArchiveRead, LayoutTwoHoldsTheWholeList) {
    setEnumControl(RI_CONTROL_IOM_VERSION, 0x6050300u);
    RtEntity *s = session("Two");
    RtPrim *a = triangle(4), *b = triangle(5);
    RtGeomReference *list = ringOf({a, b});
    giveGeometry(s, list);
    const std::string file = path("two.smg");
    FILE *f = fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    setEnumControl(RI_CONTROL_IOM_STREAM_KIND, RI_IOM_KIND_OBJECT_STREAMS);
    openForWriting(f);
    for (RtNat32 n : {2u, 1u}) {
        RtObjectRecord r{};
        r.type = RI_DOT_NAT32;
        std::memcpy(r.value.bytes, &n, sizeof n);
        EXPECT_EQ(RiObjectWrite(f, &r), 0u);
    }
    EXPECT_EQ(RiEntityWrite(s, f, nullptr, 6), 0u);
    RtObjectRecord r{};
    r.type = 0x20002u | RI_DOT_BY_REFERENCE;
    r.byReference = 1;
    r.value.ptr = list;
    EXPECT_EQ(RiObjectWrite(f, &r), 0u);
    RiObjectClose(f);
    RiEntityIOVersionReset();
    fclose(f);
    setEnumControl(RI_CONTROL_IOM_STREAM_KIND, RI_IOM_KIND_AUTOMATIC);

    RtEntity *back = RiGeometryArchiveRead(g(file));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(handOvers.size(), 1u);
    std::vector<RtPrim *> read = entriesOf(handOvers[0].list);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(firstX(read[0]), 4.0);
    EXPECT_EQ(firstX(read[1]), 5.0);
    RiEntityDestroy(back);
}

// ---- Records no reader takes ------------------------------------------------------------------

// Nothing the read made is left unreachable (only where the leak checker runs).
void expectNoLeak() {
#if defined(GEOARCHIVE_LEAK_CHECKS)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

enum class Form { ObjectStream, BinaryArchive, TextArchive };
const char *formName(Form f) {
    return f == Form::ObjectStream ? "object stream" : f == Form::BinaryArchive ? "binary archive" : "text archive";
}

// The controls that choose a form, set for the scope (the archive module's
// own form control restored after).
struct FormChoice {
    RtNat32 savedArchiveKind = controlValue(RI_CONTROL_SMA_STREAM_KIND);
    explicit FormChoice(Form f) {
        if (f == Form::TextArchive) EXPECT_EQ(SmaXmlInstall(), 0u); // the text form's parser
        const bool archive = f != Form::ObjectStream;
        // The entity writer puts the tree into an archive only for its own version.
        setEnumControl(RI_CONTROL_IOM_VERSION, archive ? RI_ENTITY_IO_OWN_VERSION : 0x6050300u);
        setEnumControl(RI_CONTROL_SMA_STREAM_KIND, f == Form::TextArchive ? 1u : 2u);
    }
    ~FormChoice() { setEnumControl(RI_CONTROL_SMA_STREAM_KIND, savedArchiveKind); }
};

// Writes the records `write` writes into a file of the form.
template <class F> void writeRecords(const std::string &file, Form form, F write) {
    FILE *f = fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    setEnumControl(RI_CONTROL_IOM_STREAM_KIND,
                   form == Form::ObjectStream ? RI_IOM_KIND_OBJECT_STREAMS : RI_IOM_KIND_ARCHIVES);
    openForWriting(f);
    write(f);
    EXPECT_EQ(RiObjectClose(f) & RI_FAILED_BIT, 0u);
    RiEntityIOVersionReset();
    fclose(f);
    setEnumControl(RI_CONTROL_IOM_STREAM_KIND, RI_IOM_KIND_AUTOMATIC);
}

void writeNumber(FILE *f, RtNat32 n) {
    RtObjectRecord r{};
    r.type = RI_DOT_NAT32;
    std::memcpy(r.value.bytes, &n, sizeof n);
    EXPECT_EQ(RiObjectWrite(f, &r), 0u);
}

void writeText(FILE *f, const char *text) {
    RtObjectRecord r{};
    r.type = RI_DOT_STRING;
    r.value.ptr = (void *)text;
    EXPECT_EQ(RiObjectWrite(f, &r), 0u);
}

// Counts the texts released through the text type's destroy function.
int releasedTexts = 0;
RtObjectDestroyFunc textDestroy = nullptr;
void countingTextDestroy(void *text) {
    ++releasedTexts;
    if (textDestroy)
        textDestroy(text);
    else
        RiDeallocate(text);
}

// A text where the contents value or a primitive belongs refuses the file
// and is released, in every form.
TEST_F(GeometryArchiveRead, RecordsOfOtherTypesAreReleasedWhenRefused) {
    RtEntity *s = session("Texts");
    const bool archives = sessionsWriteToArchives(s);
    textDestroy = (RtObjectDestroyFunc)RiObjectGetFunc(RI_DOT_STRING, RI_OBJECT_FUNC_DESTROY);
    ASSERT_EQ(RiObjectSetFunc(RI_DOT_STRING, RI_OBJECT_FUNC_DESTROY, (RtFunc)countingTextDestroy), 0u);
    for (Form form : {Form::ObjectStream, Form::BinaryArchive, Form::TextArchive}) {
        if (form != Form::ObjectStream && !archives) continue;
        for (bool primitiveBelongs : {false, true}) {
            SCOPED_TRACE(testing::Message() << formName(form) << (primitiveBelongs ? ", a primitive" : ", the contents"));
            FormChoice choice(form);
            const std::string file = path("text.smg");
            writeRecords(file, form, [&](FILE *f) {
                writeNumber(f, 3);
                if (primitiveBelongs) {
                    writeNumber(f, 1);
                    EXPECT_EQ(RiEntityWrite(s, f, nullptr, 6), 0u);
                }
                writeText(f, "no number, no primitive");
            });
            releasedTexts = 0;
            RiSessionSet(s);
            RtEntity *back = RiGeometryArchiveRead(g(file));
            EXPECT_EQ(back, nullptr);
            if (back) RiEntityDestroy(back);
            EXPECT_EQ(releasedTexts, 1);
            EXPECT_TRUE(handOvers.empty());
            EXPECT_EQ(RiSessionGet(), s);
            expectNoLeak();
        }
    }
    RiObjectSetFunc(RI_DOT_STRING, RI_OBJECT_FUNC_DESTROY, (RtFunc)textDestroy);
}

// An element of a tag no data-object type maps, kept whole with its
// attributes and text, can be taken by no reader: the archive stream
// releases it and hands out the value after it, as an object stream passes
// over records of types it does not know.
TEST_F(GeometryArchiveRead, KeptUnknownElementsArePassedOverAndReleased) {
    RtEntity *s = session("Kept");
    if (!sessionsWriteToArchives(s)) GTEST_SKIP() << "sessions cannot be written to archives in this build";
    FormChoice choice(Form::TextArchive);
    const std::string kept = "<Mystery\n_group_id=\"0\"\n   colour=\"red\">\nkept text\n</Mystery>\n";
    auto withKept = [&](std::string bytes, bool afterFirst, bool beforeEnd) {
        const size_t end = bytes.rfind("</SMARoot>");
        EXPECT_NE(end, std::string::npos);
        if (beforeEnd && end != std::string::npos) bytes.insert(end, kept);
        const size_t first = bytes.find("</RtNat32>");
        EXPECT_NE(first, std::string::npos);
        if (afterFirst && first != std::string::npos) bytes.insert(first + std::strlen("</RtNat32>"), "\n" + kept);
        return bytes;
    };
    // The format value alone: the kept element is where the contents value belongs.
    const std::string cut = path("cut.smg");
    writeRecords(cut, Form::TextArchive, [&](FILE *f) { writeNumber(f, 3); });
    // A whole file with a loose primitive: kept elements between its records.
    giveGeometry(s, ringOf({triangle(6)}));
    const std::string whole = path("whole.smg");
    ASSERT_EQ(RiGeometryArchiveWrite(s, g(whole)), 0u);
    ASSERT_FALSE(isObjectStream(fileBytes(whole)));

    struct Case {
        const char *what;
        std::string bytes;
        bool reads;
    };
    const Case cases[] = {
        {"where the contents value belongs", withKept(fileBytes(cut), false, true), false},
        {"after the format value", withKept(fileBytes(whole), true, false), true},
        {"after the format value and the last primitive", withKept(fileBytes(whole), true, true), true},
    };
    const std::string file = path("kept.smg");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        const size_t handed = handOvers.size();
        RiSessionSet(s);
        RtEntity *back = RiGeometryArchiveRead(g(file));
        EXPECT_EQ(back != nullptr, c.reads);
        if (back) {
            EXPECT_EQ(utf8Of(back->name), "Kept");
            ASSERT_EQ(handOvers.size(), handed + 1);
            std::vector<RtPrim *> read = entriesOf(handOvers.back().list);
            ASSERT_EQ(read.size(), 1u);
            EXPECT_EQ(firstX(read[0]), 6.0);
            RiEntityDestroy(back);
        }
        expectNoLeak();
    }
}

// ---- The older layout ----------------------------------------------------------------------

// The "entity-paths" property is declared by the first read or write.
void declarePaths(const std::string &absent) {
    EXPECT_EQ(RiGeometryArchiveRead(RiGStringFromSystem(absent.c_str())), nullptr);
}

void setPaths(RtPrim *prim, const char *material, const char *textureSpace) {
    unsigned char paths[RI_ENTITY_PATHS_BYTES] = {};
    std::strncpy((char *)paths, material, RI_ENTITY_PATH_BYTES - 1);
    std::strncpy((char *)paths + RI_ENTITY_PATH_BYTES, textureSpace, RI_ENTITY_PATH_BYTES - 1);
    RtData d = addressOf(paths);
    ASSERT_EQ(RiPrimitiveSetProperty(prim, RI_PROP_ENTITY_PATHS, &d), 0u);
}

bool storesPaths(RtPrim *prim) { return RiContentsFindOffset(RiPrimitiveGetContents(prim), RI_PROP_ENTITY_PATHS) >= 0; }

std::vector<double> boundsOf(RtPrim *prim) {
    RtData d{};
    if (RiPrimitiveGetProperty(prim, RI_PROP_BOUNDS, &d) != 0 || !d.u.ptr) return {};
    std::vector<double> b(6);
    std::memcpy(b.data(), d.u.ptr, 6 * sizeof(double));
    return b;
}

bool sawMessage(RtNat32 kind, RtInt32 id, const std::string &part) {
    for (const Message &m : messages)
        if (m.kind == kind && m.id == id && m.text.find(part) != std::string::npos) return true;
    return false;
}

TEST_F(GeometryArchiveOlderLayout, EntityPathsPropertyIsDeclaredOnFirstUse) {
    declarePaths(path("absent.smg"));
    const char *name = nullptr;
    RtType type = 0;
    RtNat32 count = 0;
    RtNat16 size = 0;
    ASSERT_EQ(RiPropertyEnquire(RI_PROP_ENTITY_PATHS, &name, &type, &count, &size), 0u);
    EXPECT_STREQ(name, "risesman:entity-paths");
    EXPECT_EQ(type, (RtType)RI_TYPE_NAT32);
    EXPECT_EQ(count, 128u);
    EXPECT_EQ(size, 512u);

    // A primitive without the property answers 512 zero bytes.
    RtPrim *plain = triangle(0);
    owned.push_back(plain);
    RtData d{};
    ASSERT_EQ(RiPrimitiveGetProperty(plain, RI_PROP_ENTITY_PATHS, &d), 0u);
    EXPECT_EQ(d.type, 13u);
    ASSERT_NE(d.u.ptr, nullptr);
    EXPECT_EQ(std::string((const char *)d.u.ptr, 512), std::string(512, '\0'));

    // Copies carry the paths; a reset clears them.
    RtPrim *named = triangle(1);
    owned.push_back(named);
    setPaths(named, "Folder/Red", "Maps/Grid");
    RtPrim *copy = RiPrimitiveCopy(named, nullptr);
    ASSERT_NE(copy, nullptr);
    owned.push_back(copy);
    ASSERT_EQ(RiPrimitiveGetProperty(copy, RI_PROP_ENTITY_PATHS, &d), 0u);
    EXPECT_STREQ((const char *)d.u.ptr, "Folder/Red");
    EXPECT_STREQ((const char *)d.u.ptr + 256, "Maps/Grid");
    ASSERT_EQ(RiPrimitiveResetProperty(named, RI_PROP_ENTITY_PATHS), 0u);
    ASSERT_EQ(RiPrimitiveGetProperty(named, RI_PROP_ENTITY_PATHS, &d), 0u);
    EXPECT_EQ(std::string((const char *)d.u.ptr, 512), std::string(512, '\0'));

    // A second kernel run declares it again.
    for (RtPrim *p : owned) RiPrimitiveDestroy(p);
    owned.clear();
    TearDown();
    SetUp();
    declarePaths(path("absent.smg"));
    EXPECT_EQ(RiPropertyEnquire(RI_PROP_ENTITY_PATHS, nullptr, nullptr, nullptr, nullptr), 0u);
}

// What each member of the older file's group carries, and what it should
// come back as.
struct OldMember {
    RtNat32 type;
    const char *materialPath;
    const char *texturePath;
    int material;     // 1: gets the test material after reading
    int textureSpace; // 1: gets the test texture space after reading
    bool zeroBounds;
    bool linked; // stores "entities" (330) and is linked to a material entity after reading
};

TEST_F(GeometryArchiveOlderLayout, NamesAreLinkedCreatedOrReported) {
    static int materialRecord = 0, textureRecord = 0, blueRecord = 0;
    const OldMember members[] = {
        {RI_PRIM_POLYGON, "Folder/Red", "", 1, 0, false, false},    // missing: made from the primitive's material
        {RI_PRIM_POLYGON, "Blue", "", 0, 0, false, false},          // present: linked
        {RI_PRIM_POLYGON, "Nowhere/Green", "", 0, 0, false, false}, // missing, no material: reported
        {RI_PRIM_POLYGON, "", "Maps/Grid", 0, 1, false, false},     // made, but its folder is missing: reported
        {RI_PRIM_MESH, nullptr, nullptr, 0, 0, true, false},        // no paths; empty bounds are recomputed
        {RI_PRIM_POLYGON, nullptr, nullptr, 0, 0, false, true},     // takes the linked entity's material
    };
    setEnumControl(RI_CONTROL_IOM_VERSION, 0x6050300u);
    declarePaths(path("absent.smg"));
    RtEntity *s = session("Old");
    RtEntity *folder = RiEntityCreateDirectory(text("Folder"), RI_ENTITY_MASK_ALL);
    ASSERT_NE(folder, nullptr);
    ASSERT_EQ(RiEntitySetEntity(smState->tree.root, folder, nullptr, 0), 0u);
    RtEntity *blue = RiEntityCreate(text("Blue"), materialClass, &blueRecord);
    ASSERT_NE(blue, nullptr);
    ASSERT_EQ(RiEntitySetEntity(folder, blue, nullptr, 0), 0u);

    static int linkedRecord = 0;
    RtEntity *linkedMaterial = RiEntityCreate(text("Linked"), materialClass, &linkedRecord);
    ASSERT_NE(linkedMaterial, nullptr);
    std::vector<RtPrim *> written;
    double x = 1;
    for (const OldMember &m : members) {
        RtPrim *p = triangle(x++, m.type);
        if (m.materialPath) setPaths(p, m.materialPath, m.texturePath);
        if (m.zeroBounds) {
            const double zero[6] = {};
            RtData d = addressOf(zero);
            ASSERT_EQ(RiPrimitiveSetProperty(p, RI_PROP_BOUNDS, &d), 0u);
        }
        if (m.linked) {
            const RtPropertyId entities = 330;
            ASSERT_EQ(RiPrimitiveSetContents(p, RiContentsUnion(RiPrimitiveGetContents(p), 1, &entities)), 0u);
        }
        written.push_back(p);
        appearanceAfterRead.push_back({m.material ? &materialRecord : nullptr, m.textureSpace ? &textureRecord : nullptr});
        materialLinkAfterRead.push_back(m.linked ? linkedMaterial : nullptr);
    }
    RtGeomReference *memberRing = nullptr;
    for (RtPrim *p : written) memberRing = RiPrimitiveReferenceAppend(memberRing, p);
    RtPrim *inner = RiPrimitiveCreateGroup(memberRing);
    RtGeomReference *innerRing = ringOf({inner});
    RtPrim *outer = RiPrimitiveCreateGroup(innerRing);
    RiPrimitiveReferenceDestroy(memberRing, 0); // the groups hold copies
    RiPrimitiveReferenceDestroy(innerRing, 0);
    ASSERT_NE(outer, nullptr);
    RtEntity *holder = RiEntityCreate(text("geometry"), holderClass, outer);
    ASSERT_NE(holder, nullptr);

    // An older file: the session tree, then the primitive entity tree.
    const std::string file = path("old.smg");
    FILE *f = fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(RiEntityWrite(s, f, nullptr, 0), 0u);
    ASSERT_EQ(RiEntityWrite(holder, f, nullptr, 0), 0u);
    fclose(f);

    RtEntity *back = RiGeometryArchiveRead(g(file));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(utf8Of(back->name), "Old");
    expectCurrent(back);
    ASSERT_EQ(holdersRead.size(), 1u);
    ASSERT_EQ(handOvers.size(), 1u);
    EXPECT_EQ(handOvers[0].session, back);
    EXPECT_EQ(handOvers[0].flags, 36u);
    EXPECT_EQ(handOvers[0].geometryId, 0u);
    std::vector<RtPrim *> read = entriesOf(handOvers[0].list);
    ASSERT_EQ(read.size(), 6u);
    for (size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(firstX(read[i]), (double)(i + 1));
        EXPECT_FALSE(storesPaths(read[i]));
    }

    // "Folder/Red" was made from the first member's material, under Folder.
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[0].type, 3u);
    EXPECT_EQ(created[0].name, "Red");
    EXPECT_EQ(created[0].source, &materialRecord);
    ASSERT_NE(created[0].entity, nullptr);
    EXPECT_EQ(created[0].entity->parent, folder);
    EXPECT_EQ(thumbnails.size(), 2u);
    EXPECT_EQ(RiPrimitiveGetEntity(read[0], 3), nullptr); // made, not linked
    // "Blue" exists and is linked.
    EXPECT_EQ(RiPrimitiveGetEntity(read[1], 3), blue);
    // "Nowhere/Green": nothing to make it from.
    EXPECT_TRUE(sawMessage(2, 4, "Could not find material for \"Nowhere\"\n"));
    // "Maps/Grid" was made from the texture space, but "Maps" is missing.
    EXPECT_EQ(created[1].type, 13u);
    EXPECT_EQ(created[1].name, "Grid");
    EXPECT_EQ(created[1].source, &textureRecord);
    EXPECT_TRUE(sawMessage(2, 4, "Could not find texture-space for \"Maps\"\n"));
    EXPECT_FALSE(sawMessage(2, 4, "\"Folder\""));
    // The linked material entity's material is the last member's.
    EXPECT_EQ((void *)RiPrimitiveGetMaterial(read[5]), (void *)&linkedRecord);
    EXPECT_EQ(RiPrimitiveGetMaterial(read[1]), nullptr);
    // The mesh's empty bounds are its vertices' extent again.
    EXPECT_EQ(boundsOf(read[4]), (std::vector<double>{5, 6, 0, 1, 0, 0}));

    // The groups read belong to the test now.
    RtPrim *outerRead = (RtPrim *)holdersRead[0]->body->instance;
    std::vector<RtPrim *> innerRead;
    RtData d{};
    if (RiPrimitiveGetProperty(outerRead, RI_PROP_PREFS, &d) == 0 && d.u.ptr)
        innerRead = entriesOf((RtGeomReference *)loadPointer(d.u.ptr));
    for (RtPrim *p : read) RiPrimitiveDestroy(p);
    for (RtPrim *p : innerRead) RiPrimitiveDestroy(p);
    RiPrimitiveDestroy(outerRead);
    for (RtPrim *p : written) RiPrimitiveDestroy(p);
    RiPrimitiveDestroy(inner);
    RiPrimitiveDestroy(outer);
    RiEntityDestroy(holdersRead[0]);
    RiEntityDestroy(holder);
    RiEntityDestroy(linkedMaterial);
    RiEntityDestroy(back);
}

TEST_F(GeometryArchiveOlderLayout, FirstTreeMustBeASession) {
    setEnumControl(RI_CONTROL_IOM_VERSION, 0x6050300u);
    RtEntity *directory = RiEntityCreateDirectory(text("not a session"), RI_ENTITY_MASK_ALL);
    ASSERT_NE(directory, nullptr);
    const std::string file = path("old-directory.smg");
    FILE *f = fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(RiEntityWrite(directory, f, nullptr, 0), 0u);
    fclose(f);
    EXPECT_EQ(RiGeometryArchiveRead(g(file)), nullptr);
    EXPECT_TRUE(handOvers.empty());
    RiEntityDestroy(directory);
}

} // namespace
