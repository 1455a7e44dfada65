// The geometry output module: its queries, controls and callback table; the
// exact text of the script for small scenes; replay of written scripts
// through the kernel's own builders, which must give back the same
// primitives; flattening of groups and instances; the two writer
// callbacks; and the failures of a run (bad file, failed writes, driver
// refusal, interrupts).
#include "geops/geops_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "quarn/ridriver.h"
#include "quarn/rigeoout.h"
#include "quarn/risysref.h"
#include "quarn/rixform.h"

namespace {

// ---- The driver's text output and interrupt check, recorded ----
std::string &captured() {
    static std::string text;
    return text;
}
RtStatus &textAnswer() {
    static RtStatus answer = 0;
    return answer;
}
int &textCallsBeforeFailure() {
    static int n = -1;
    return n;
}
RtStatus captureText(const char *text) {
    if (textCallsBeforeFailure() == 0) return textAnswer();
    if (textCallsBeforeFailure() > 0) --textCallsBeforeFailure();
    captured() += text;
    return 0;
}
int &interruptAfter() { // the number of checks answered 0 before one answers 64; -1 never
    static int n = -1;
    return n;
}
int &interruptChecks() {
    static int n = 0;
    return n;
}
RtStatus checkInterrupt() {
    ++interruptChecks();
    if (interruptAfter() < 0) return 0;
    if (interruptAfter() == 0) return 64;
    --interruptAfter();
    return 0;
}

// The variable name of an address: "P", the address's digits reversed, a blank.
std::string nameOf(const void *address) {
    char digits[40];
    std::snprintf(digits, sizeof digits, "%0*llX", (int)(2 * sizeof(void *)),
                  (unsigned long long)(uintptr_t)address);
    std::string s = digits;
    return "P" + std::string(s.rbegin(), s.rend()) + " ";
}

// The name as a word of the script (without its trailing blank).
std::string tokenOf(const void *address) {
    std::string n = nameOf(address);
    n.pop_back();
    return n;
}

RtData ptrData(const void *p) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = const_cast<void *>(p);
    return d;
}

struct Vec {
    double x, y, z;
};

// Vertex data of a builder call: one array of triples per property.
struct Props {
    std::vector<RtPropertyId> ids;
    std::vector<std::vector<double>> values;
    void add(RtPropertyId id, const std::vector<Vec> &v) {
        ids.push_back(id);
        std::vector<double> flat;
        for (const Vec &p : v) flat.insert(flat.end(), {p.x, p.y, p.z});
        values.push_back(flat);
    }
    std::vector<RtData> data() const {
        std::vector<RtData> out;
        for (const auto &v : values) out.push_back(ptrData(v.data()));
        return out;
    }
};

// ---- The script read back ----
// Statements are the lines joined over their continuations; a statement
// ends at an empty line.
std::vector<std::vector<std::string>> statements(const std::string &text) {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(text);
    std::string line, joined;
    bool open = false;
    auto finish = [&] {
        if (!open) return;
        std::istringstream words(joined);
        std::vector<std::string> tokens;
        for (std::string w; words >> w;) tokens.push_back(w);
        if (!tokens.empty()) out.push_back(tokens);
        joined.clear();
        open = false;
    };
    while (std::getline(in, line)) {
        if (line.empty()) {
            finish();
            continue;
        }
        open = true;
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, " \\") == 0) {
            joined += line.substr(0, line.size() - 2) + " ";
        } else {
            joined += line + " ";
            finish();
        }
    }
    finish();
    return out;
}

// Replays a script through the kernel's builders: the primitives by their
// variable names, and the lists made.
struct Replay {
    std::map<std::string, RtPrim *> prims;
    std::vector<std::string> order; // names in the order made
    std::vector<RtGenericReference *> lists;
    std::string failure;

    struct Cursor {
        const std::vector<std::string> &t;
        size_t i;
        bool ok = true;
        const std::string &next() {
            static const std::string none;
            if (i >= t.size()) {
                ok = false;
                return none;
            }
            return t[i++];
        }
        void expect(const char *word) {
            if (next() != word) ok = false;
        }
        long integer() { return std::strtol(next().c_str(), nullptr, 10); }
        double number() { return std::strtod(next().c_str(), nullptr); }
    };

    static RtPropertyId propertyOf(const std::string &name) {
        if (name == "RI_PROP_VERT_WORLD") return RI_VERT_WORLD;
        if (name == "RI_PROP_VERT_NORMAL") return RI_VERT_NORMAL;
        if (name == "RI_PROP_VERT_COLOUR") return RI_VERT_COLOUR;
        return 0;
    }

    // "K [ names ] ( [ 3 n numbers ] ) x K"
    static bool vertexData(Cursor &c, size_t n, std::vector<RtPropertyId> &ids, std::vector<std::vector<double>> &v) {
        const long k = c.integer();
        c.expect("[");
        for (long j = 0; j < k; ++j) ids.push_back(propertyOf(c.next()));
        c.expect("]");
        for (long j = 0; j < k; ++j) {
            c.expect("[");
            std::vector<double> values;
            for (size_t m = 0; m < 3 * n; ++m) values.push_back(c.number());
            c.expect("]");
            v.push_back(values);
        }
        return c.ok;
    }

    static bool block(Cursor &c, size_t count, std::vector<RtNat32> &out) {
        c.expect("[");
        for (size_t m = 0; m < count; ++m) out.push_back((RtNat32)c.integer());
        c.expect("]");
        return c.ok;
    }

    bool run(const std::string &text) {
        for (const auto &t : statements(text)) {
            Cursor c{t, 0};
            if (t[0] == "RiPrimitiveSetSidedness") {
                c.next();
                RtPrim *p = prims[c.next()];
                c.expect("TRUE");
                if (!c.ok || !p) return fail("sidedness");
                RiPrimitiveSetSidedness(p, 1);
                continue;
            }
            if (t[0] == "RiPrimitiveListSet") {
                if (t.size() != 2 || lists.empty()) return fail("list set");
                RiPrimitiveListSet(lists.back());
                continue;
            }
            const std::string name = c.next();
            c.expect("=");
            const std::string function = c.next();
            const long n = c.integer();
            if (!c.ok || n < 0) return fail("statement head");
            if (function == "RiPrimitiveListCreate") {
                c.expect("[");
                std::vector<void *> members;
                for (long m = 0; m < n; ++m) members.push_back(prims[c.next()]);
                c.expect("]");
                if (!c.ok || c.i != t.size()) return fail("list");
                lists.push_back(RiPrimitiveListCreate((RtInt32)n, members.data()));
                continue;
            }
            std::vector<RtPropertyId> ids;
            std::vector<std::vector<double>> values;
            RtPrim *p = nullptr;
            if (function == "RiPrimitiveCreateMesh") {
                std::vector<RtNat32> loops, counts, indices;
                if (!block(c, n, loops) || !block(c, n, counts)) return fail("mesh counts");
                size_t total = 0;
                for (RtNat32 k : counts) total += k;
                if (!block(c, total, indices)) return fail("mesh indices");
                RtNat32 nverts = 0;
                for (RtNat32 k : indices) nverts = std::max(nverts, k + 1);
                if (!vertexData(c, nverts, ids, values)) return fail("mesh vertex data");
                std::vector<RtData> data;
                for (const auto &v : values) data.push_back(ptrData(v.data()));
                p = RiPrimitiveCreateMesh((RtNat32)n, loops.data(), counts.data(), indices.data(), (RtNat32)ids.size(),
                                          ids.data(), data.data());
            } else if (function == "RiPrimitiveCreatePolygon" || function == "RiPrimitiveCreatePolyLine") {
                if (!vertexData(c, (size_t)n, ids, values)) return fail("vertex data");
                std::vector<RtData> data;
                for (const auto &v : values) data.push_back(ptrData(v.data()));
                p = function == "RiPrimitiveCreatePolygon"
                        ? RiPrimitiveCreatePolygon((RtNat32)n, (RtNat32)ids.size(), ids.data(), data.data())
                        : RiPrimitiveCreatePolyLine((RtNat32)n, (RtNat32)ids.size(), ids.data(), data.data());
            } else {
                return fail("unknown call " + function);
            }
            if (c.i != t.size()) return fail("trailing words after " + name);
            if (!p) return fail("builder refused " + name);
            if (prims.count(name)) return fail("name made twice: " + name);
            prims[name] = p;
            order.push_back(name);
        }
        return true;
    }
    bool fail(const std::string &why) {
        failure = why;
        return false;
    }
    void destroy() {
        RiPrimitiveListSet(nullptr);
        for (RtGenericReference *l : lists) RiGenericReferenceDestroy(l, nullptr);
        for (auto &p : prims) RiPrimitiveDestroy(p.second);
        lists.clear();
        prims.clear();
    }
};

// ---- Reading primitives for comparison ----
void *loadPtr(const void *block, RtInt32 offset) {
    void *p;
    std::memcpy(&p, (const char *)block + offset, sizeof p);
    return p;
}
void *primPtr(RtPrim *prim, RtPropertyId id) {
    RtData d{};
    if (RiPrimitiveGetProperty(prim, id, &d) != 0 || !d.u.ptr) return nullptr;
    return loadPtr(d.u.ptr, 0);
}
std::vector<double> vertexValues(RtPrim *prim, void *vertex, RtPropertyId id) {
    const RtInt32 o = RiContentsFindOffset(RiPrimitiveGetContents(prim), id);
    if (o < 0) return {};
    std::vector<double> v(3);
    std::memcpy(v.data(), (const char *)vertex + o, 3 * sizeof(double));
    return v;
}
std::vector<void *> polygonsOf(RtPrim *prim) {
    std::vector<void *> out;
    const RtInt32 next = RiContentsFindOffset(RiPrimitiveGetContents(prim), RI_POLY_NEXT);
    void *first = primPtr(prim, RI_PROP_POLYS);
    for (void *p = first; p;) {
        out.push_back(p);
        if (next < 0) break;
        p = loadPtr(p, next);
        if (p == first) break;
    }
    return out;
}
std::vector<void *> loopOf(RtPrim *prim, void *poly) {
    std::vector<void *> out;
    const RtInt32 o = RiContentsFindOffset(RiPrimitiveGetContents(prim), RI_POLY_VREFS);
    auto *first = (RtGeomReference *)loadPtr(poly, o);
    for (RtGeomReference *r = first; r;) {
        out.push_back(r->entity);
        r = r->next;
        if (r == first) break;
    }
    return out;
}
std::vector<void *> vertexListOf(RtPrim *prim) {
    std::vector<void *> out;
    const RtInt32 next = RiContentsFindOffset(RiPrimitiveGetContents(prim), RI_VERT_NEXT);
    void *first = primPtr(prim, RI_PROP_VERTS);
    for (void *v = first; v;) {
        out.push_back(v);
        v = loadPtr(v, next);
        if (v == first) break;
    }
    return out;
}

// Type, sidedness, and for every polygon the values of the written vertex
// properties round its loop, in order.
void expectSamePrimitive(RtPrim *a, RtPrim *b, const std::string &what) {
    ASSERT_NE(a, nullptr) << what;
    ASSERT_NE(b, nullptr) << what;
    EXPECT_EQ(RiPrimitiveGetFlags(a) & RI_PRIM_TYPE_MASK, RiPrimitiveGetFlags(b) & RI_PRIM_TYPE_MASK) << what;
    EXPECT_EQ(RiPrimitiveGetSidedness(a), RiPrimitiveGetSidedness(b)) << what;
    const auto pa = polygonsOf(a), pb = polygonsOf(b);
    ASSERT_EQ(pa.size(), pb.size()) << what;
    for (size_t i = 0; i < pa.size(); ++i) {
        const auto la = loopOf(a, pa[i]), lb = loopOf(b, pb[i]);
        ASSERT_EQ(la.size(), lb.size()) << what << " polygon " << i;
        for (size_t k = 0; k < la.size(); ++k)
            for (RtPropertyId id : {RI_VERT_WORLD, RI_VERT_NORMAL, RI_VERT_COLOUR}) {
                const auto va = vertexValues(a, la[k], id), vb = vertexValues(b, lb[k], id);
                ASSERT_EQ(va.size(), vb.size()) << what << " property " << id;
                for (size_t j = 0; j < va.size(); ++j)
                    EXPECT_NEAR(va[j], vb[j], 1e-11 * (1 + std::fabs(va[j])))
                        << what << " polygon " << i << " vertex " << k << " property " << id;
            }
    }
    if ((RiPrimitiveGetFlags(a) & RI_PRIM_TYPE_MASK) == RI_PRIM_MESH) {
        const auto va = vertexListOf(a), vb = vertexListOf(b);
        ASSERT_EQ(va.size(), vb.size()) << what;
        for (size_t k = 0; k < va.size(); ++k)
            EXPECT_EQ(vertexValues(a, va[k], RI_VERT_WORLD), vertexValues(b, vb[k], RI_VERT_WORLD)) << what;
    }
}

std::vector<Vec> ring(int n, double radius, double z) {
    std::vector<Vec> v;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        v.push_back({radius * std::cos(a), radius * std::sin(a), z});
    }
    return v;
}

} // namespace

class GeoOutTest : public GeopsTest {
protected:
    void SetUp() override {
        GeopsTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryDriver), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryTransforms), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryGeometryOutput), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_GEOMETRY_OUTPUT, 0), 0u);
        captured().clear();
        textAnswer() = 0;
        textCallsBeforeFailure() = -1;
        interruptAfter() = -1;
        interruptChecks() = 0;
        ASSERT_EQ(RiCallBackSet(RI_DRIVER_TEXT_OUTPUT, (RtFunc)captureText), 0u);
        ASSERT_EQ(RiCallBackSet(RI_DRIVER_CHECK_INTERRUPT, (RtFunc)checkInterrupt), 0u);
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        replay.destroy();
        RiPrimitiveListSet(nullptr);
        if (scene) RiGenericReferenceDestroy(scene, nullptr);
        for (RtPrim *p : made) RiPrimitiveDestroy(p);
        GeopsTest::TearDown();
    }

    RtPrim *keep(RtPrim *p) {
        EXPECT_NE(p, nullptr);
        if (p) made.push_back(p);
        return p;
    }
    RtPrim *polygon(const std::vector<Vec> &world, const std::vector<Vec> &normals = {},
                    const std::vector<Vec> &colours = {}, bool polyline = false) {
        Props props;
        props.add(RI_VERT_WORLD, world);
        if (!normals.empty()) props.add(RI_VERT_NORMAL, normals);
        if (!colours.empty()) props.add(RI_VERT_COLOUR, colours);
        auto data = props.data();
        const RtNat32 n = (RtNat32)world.size(), k = (RtNat32)props.ids.size();
        return keep(polyline ? RiPrimitiveCreatePolyLine(n, k, props.ids.data(), data.data())
                             : RiPrimitiveCreatePolygon(n, k, props.ids.data(), data.data()));
    }
    RtPrim *mesh(const std::vector<RtNat32> &counts, const std::vector<RtNat32> &indices,
                 const std::vector<Vec> &world, const std::vector<Vec> &colours = {}) {
        Props props;
        props.add(RI_VERT_WORLD, world);
        if (!colours.empty()) props.add(RI_VERT_COLOUR, colours);
        auto data = props.data();
        std::vector<RtNat32> loops(counts.size(), 1);
        return keep(RiPrimitiveCreateMesh((RtNat32)counts.size(), loops.data(), counts.data(), indices.data(),
                                          (RtNat32)props.ids.size(), props.ids.data(), data.data()));
    }
    // A strip of n triangles over n + 2 vertices.
    RtPrim *triangleStrip(RtNat32 n) {
        std::vector<Vec> world;
        for (RtNat32 i = 0; i < n + 2; ++i) world.push_back({(double)(i / 2), (double)(i % 2), 0});
        std::vector<RtNat32> counts(n, 3), indices;
        for (RtNat32 i = 0; i < n; ++i) {
            if (i % 2 == 0) indices.insert(indices.end(), {i, i + 1, i + 2});
            else indices.insert(indices.end(), {i + 1, i, i + 2});
        }
        return mesh(counts, indices, world);
    }
    void setScene(const std::vector<RtPrim *> &prims) {
        RiPrimitiveListSet(nullptr);
        if (scene) RiGenericReferenceDestroy(scene, nullptr);
        std::vector<void *> array(prims.begin(), prims.end());
        scene = RiPrimitiveListCreate((RtInt32)array.size(), array.data());
        ASSERT_EQ(RiPrimitiveListSet(scene), 0u);
    }
    static RtStatus run() { return RiExecute(RI_EXECUTE_GEOOUT_WRITE); }
    static void setExpand(bool on) {
        RtData d{};
        d.type = RI_TYPE_BOOLEAN;
        d.u.n32 = on;
        ASSERT_EQ(RiControlSet(RI_CONTROL_GEOOUT_EXPAND, &d), 0u);
    }
    static void setFile(FILE *f) {
        RtData d = ptrData(f);
        ASSERT_EQ(RiControlSet(RI_CONTROL_GEOOUT_FILE, &d), 0u);
    }
    static RtNat32 statusWord() {
        RtData d{};
        EXPECT_EQ(RiControlGet(RI_CONTROL_EXECUTE_STATUS, &d), 0u);
        RtNat32 v = 0;
        if (d.u.ptr) std::memcpy(&v, d.u.ptr, sizeof v);
        return v;
    }
    // Replays what was captured and answers the rebuilt primitives named
    // after the given originals.
    std::vector<RtPrim *> replayed(const std::vector<RtPrim *> &originals) {
        EXPECT_TRUE(replay.run(captured())) << replay.failure << "\n" << captured();
        std::vector<RtPrim *> out;
        for (RtPrim *p : originals) out.push_back(replay.prims.count(tokenOf(p)) ? replay.prims[tokenOf(p)] : nullptr);
        return out;
    }

    RtGenericReference *scene = nullptr;
    std::vector<RtPrim *> made;
    Replay replay;
};

// ---- Module, controls and callback table ----

TEST_F(GeoOutTest, ModuleQueriesControlsAndCallBackTable) {
    RtData a{};
    RiEntryGeometryOutput(RI_QUERY_MODULE_ID, &a);
    EXPECT_EQ(a.u.n32, 59u);
    RiEntryGeometryOutput(RI_QUERY_NAME, &a);
    EXPECT_STREQ(a.u.str, "rigeoout");
    RiEntryGeometryOutput(RI_QUERY_INTERFACE_VERSION, &a);
    EXPECT_EQ(a.u.i32, 8);
    RiEntryGeometryOutput(RI_QUERY_VERSION, &a);
    EXPECT_EQ(a.u.n32, 0x07041319u);
    RiEntryGeometryOutput(RI_QUERY_MARKED_BUILD, &a);
    EXPECT_EQ(a.type, (RtType)RI_TYPE_BOOLEAN);
    EXPECT_EQ(a.u.n32, 0u);
    for (RtNat32 q : {7u, 20u, 17u}) {
        RiEntryGeometryOutput(q, &a);
        EXPECT_EQ(a.type, (RtType)RI_TYPE_NULL) << q;
    }

    RtData d{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_GEOOUT_FILE, &d), 0u);
    EXPECT_EQ(d.type, (RtType)RI_TYPE_GENERICPTR);
    EXPECT_EQ(d.u.ptr, nullptr);
    ASSERT_EQ(RiControlGet(RI_CONTROL_GEOOUT_EXPAND, &d), 0u);
    EXPECT_EQ(d.type, (RtType)RI_TYPE_BOOLEAN);
    EXPECT_EQ(d.u.n32, 0u);
    setExpand(true);
    ASSERT_EQ(RiControlGet(RI_CONTROL_GEOOUT_EXPAND, &d), 0u);
    EXPECT_EQ(d.u.n32, 1u);
    d = RtData{};
    EXPECT_EQ(RiControlGet(0x3B0002u, &d), 2u);
    RtData wrongType{};
    wrongType.type = RI_TYPE_NAT32;
    EXPECT_NE(RiControlSet(RI_CONTROL_GEOOUT_EXPAND, &wrongType), 0u);

    EXPECT_EQ(RiExecute(0x3B0002u), 0x40000000u);
    EXPECT_EQ(RiCallBackGet(RI_CALLBACK_GEOOUT_PRIMITIVE), (RtFunc)RiGeometryOutputPrimitive);
    EXPECT_EQ(RiCallBackGet(RI_CALLBACK_GEOOUT_POLYGONS), (RtFunc)RiGeometryOutputPolygons);
    EXPECT_EQ(RiCallBackGet(0x3B0402u), nullptr);
    EXPECT_NE(RiCallBackSet(RI_CALLBACK_GEOOUT_PRIMITIVE, (RtFunc)checkInterrupt), 0u);
    EXPECT_EQ(RiCallBackGet(RI_CALLBACK_GEOOUT_PRIMITIVE), (RtFunc)RiGeometryOutputPrimitive);
}

// ---- Exact text ----

TEST_F(GeoOutTest, EmptySceneWritesNothing) {
    EXPECT_EQ(run(), 0u);
    EXPECT_EQ(captured(), "");
    setScene({});
    EXPECT_EQ(run(), 0u);
    EXPECT_EQ(captured(), "");
    // With no list there is nothing to write, whatever the file.
    FILE *readOnly = std::fopen("/dev/null", "r");
    ASSERT_NE(readOnly, nullptr);
    setFile(readOnly);
    EXPECT_EQ(run(), 0u);
    setFile(nullptr);
    std::fclose(readOnly);
    EXPECT_TRUE(capturedDiagnostics().empty());
}

TEST_F(GeoOutTest, OneTriangleIsAPolygonStatementAndAListOfOne) {
    RtPrim *t = polygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}});
    ASSERT_LT(RiContentsFindOffset(RiPrimitiveGetContents(t), RI_VERT_COLOUR), 0);
    setScene({t});
    ASSERT_EQ(run(), 0u);
    const std::string p = nameOf(t), l = nameOf(scene->next);
    ASSERT_EQ(p.size(), 2 * sizeof(void *) + 2);
    EXPECT_EQ(captured(), "\n" + p + " = RiPrimitiveCreatePolygon 3 \\\n"
                          "   2 [ RI_PROP_VERT_WORLD RI_PROP_VERT_NORMAL ] \\\n"
                          "   [ \\\n"
                          "      0   0   0 \\\n"
                          "      1   0   0 \\\n"
                          "      0   1   0 \\\n"
                          "   ] \\\n"
                          "   [ \\\n"
                          "      0   0   1 \\\n"
                          "      0   0   1 \\\n"
                          "      0   0   1 \\\n"
                          "   ] \\\n"
                          "\n" + l + " = RiPrimitiveListCreate 1 \\\n"
                          "   [ \\\n"
                          "       " + p + " \\\n"
                          "       \\\n"
                          "   ] \\\n"
                          "\nRiPrimitiveListSet " + l + " \n");
    // The name's trailing blank puts two blanks before the equals sign.
    EXPECT_NE(captured().find("  = RiPrimitiveCreatePolygon"), std::string::npos);
}

TEST_F(GeoOutTest, TwoSidedStatementFollowsTheVertexData) {
    RtPrim *t = polygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    RiPrimitiveSetSidedness(t, 1);
    ASSERT_EQ(RiGeometryOutputPrimitive(t), 0u);
    const std::string tail = "   ] \\\n\nRiPrimitiveSetSidedness " + nameOf(t) + " TRUE\n";
    ASSERT_GE(captured().size(), tail.size());
    EXPECT_EQ(captured().substr(captured().size() - tail.size()), tail);
    EXPECT_EQ(captured().find("RiPrimitiveListCreate"), std::string::npos);
}

TEST_F(GeoOutTest, NumbersAreWrittenWithTwelveSignificantDigits) {
    struct Case {
        double value;
        const char *text;
    } cases[] = {{1.0, "1"}, {0.1, "0.1"}, {-2.5, "-2.5"}, {1e-20, "1e-20"}, {3e21, "3e+21"},
                 {1.0 / 3.0, "0.333333333333"}, {123456789012345.0, "1.23456789012e+14"}};
    for (const Case &c : cases) {
        captured().clear();
        RtPrim *t = polygon({{c.value, 0, 0}, {c.value, 1, 0}, {c.value, 0, 1}});
        ASSERT_EQ(RiGeometryOutputPrimitive(t), 0u);
        const std::string line = std::string("      ") + c.text + "   0   0 \\\n";
        EXPECT_NE(captured().find(line), std::string::npos) << c.text << "\n" << captured();
    }
}

TEST_F(GeoOutTest, MeshCountsWrapAfterSixteenItems) {
    RtPrim *m = triangleStrip(17);
    ASSERT_EQ(RiGeometryOutputPrimitive(m), 0u);
    std::string ones = "   ", threes = "   ";
    for (int i = 0; i < 16; ++i) ones += " 1", threes += "  3";
    const std::string head = "\n" + nameOf(m) + " = RiPrimitiveCreateMesh 17 \\\n";
    const std::string blocks = "   [ \\\n" + ones + " \\\n    1 \\\n   ] \\\n" +
                               "   [ \\\n" + threes + " \\\n     3 \\\n   ] \\\n" +
                               "   [ \\\n     0  1  2 \\\n     2  1  3 \\\n";
    EXPECT_EQ(captured().compare(0, head.size() + blocks.size(), head + blocks), 0) << captured();
    // Sixteen polygons exactly: the line after the sixteenth item is empty.
    captured().clear();
    RtPrim *sixteen = triangleStrip(16);
    ASSERT_EQ(RiGeometryOutputPrimitive(sixteen), 0u);
    EXPECT_NE(captured().find("   [ \\\n" + ones + " \\\n    \\\n   ] \\\n"), std::string::npos) << captured();
}

TEST_F(GeoOutTest, AnIndexLineContinuesOnSixBlanksAfterSixteenIndices) {
    struct Case {
        RtNat32 n;
        std::string block;
    } cases[] = {
        {16, "   [ \\\n   " + [] {
                 std::string s;
                 for (int i = 0; i < 16; ++i) s += "  " + std::to_string(i);
                 return s;
             }() + " \\\n       \\\n   ] \\\n"},
        {18, "   [ \\\n   " + [] {
                 std::string s;
                 for (int i = 0; i < 16; ++i) s += "  " + std::to_string(i);
                 return s;
             }() + " \\\n        16  17 \\\n   ] \\\n"},
        {5, "   [ \\\n     0  1  2  3  4 \\\n   ] \\\n"},
    };
    for (const Case &c : cases) {
        captured().clear();
        std::vector<RtNat32> indices;
        for (RtNat32 i = 0; i < c.n; ++i) indices.push_back(i);
        RtPrim *m = mesh({c.n}, indices, ring((int)c.n, 1, 0));
        ASSERT_EQ(RiGeometryOutputPrimitive(m), 0u);
        EXPECT_NE(captured().find(c.block + "   1 ["), std::string::npos) << c.n << "\n" << captured();
    }
}

// ---- Replay ----

TEST_F(GeoOutTest, ReplayedScriptRebuildsPolygonsMeshesAndPolylines) {
    RtPrim *square = polygon({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}},
                             {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.25, 0.5, 0.75}});
    RtPrim *slanted = polygon({{0.1, 0.2, 0.3}, {1.7, -0.4, 2.2}, {-3.3, 5.5, 1e-3}});
    RiPrimitiveSetSidedness(slanted, 1);
    RtPrim *cube = mesh({4, 4, 4, 4, 4, 4},
                        {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7},
                        {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
                        {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}});
    RtPrim *line = polygon({{0, 0, 0}, {1, 1, 1}, {2, 0, 2}, {3, 1, 3}}, {}, {}, true);
    RtPrim *big = triangleStrip(20);
    const std::vector<RtPrim *> all = {square, slanted, cube, line, big};
    setScene(all);
    ASSERT_EQ(run(), 0u);
    const auto rebuilt = replayed(all);
    for (size_t i = 0; i < all.size(); ++i) expectSamePrimitive(all[i], rebuilt[i], "primitive " + std::to_string(i));
    // The replay made the list of the same primitives in order and set it.
    ASSERT_EQ(replay.lists.size(), 1u);
    EXPECT_EQ(RiPrimitiveListGet(), replay.lists[0]);
    std::vector<RtPrim *> listed;
    RtGenericReference *n = replay.lists[0];
    do {
        n = n->next;
        listed.push_back((RtPrim *)n->datum);
    } while (n != replay.lists[0]);
    EXPECT_EQ(listed, rebuilt);
}

TEST_F(GeoOutTest, TheFileGetsTheSameTextAsTheDriver) {
    RtPrim *t = polygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    RtPrim *m = triangleStrip(3);
    setScene({t, m});
    ASSERT_EQ(run(), 0u);
    const std::string viaDriver = captured();
    captured().clear();
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    setFile(f);
    EXPECT_EQ(run(), 0u);
    setFile(nullptr);
    EXPECT_EQ(captured(), "");
    std::rewind(f);
    std::string inFile;
    for (int c; (c = std::fgetc(f)) != EOF;) inFile += (char)c;
    std::fclose(f);
    EXPECT_EQ(inFile, viaDriver);
}

TEST_F(GeoOutTest, MeshVerticesKeepTheirScreenValues) {
    RtPrim *m = triangleStrip(2);
    // A projection left in the vertices' "screen" slots.
    const RtPropertyId screen = RI_VERT_SCREEN;
    ASSERT_EQ(RiPrimitiveSetContents(m, RiContentsUnion(RiPrimitiveGetContents(m), 1, &screen)), 0u);
    const RtInt32 o = RiContentsFindOffset(RiPrimitiveGetContents(m), RI_VERT_SCREEN);
    ASSERT_GE(o, 0);
    double k = 0.5;
    for (void *v : vertexListOf(m)) {
        const double s[4] = {k, k + 1, k + 2, 1};
        std::memcpy((char *)v + o, s, sizeof s);
        k += 10;
    }
    ASSERT_EQ(RiGeometryOutputPrimitive(m), 0u);
    k = 0.5;
    for (void *v : vertexListOf(m)) {
        double s[4];
        std::memcpy(s, (char *)v + o, sizeof s);
        EXPECT_EQ(s[0], k);
        EXPECT_EQ(s[3], 1.0);
        k += 10;
    }
    EXPECT_NE(captured().find("     0  1  2 \\\n     2  1  3 \\\n"), std::string::npos) << captured();
}

// ---- Groups, instances and the expand switch ----

TEST_F(GeoOutTest, WithoutExpandGroupsInstancesAndPolylineSetsAreLeftOut) {
    RtPrim *a = polygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    RtPrim *b = polygon({{5, 0, 0}, {6, 0, 0}, {5, 1, 0}});
    RtGeomReference *members = RiPrimitiveReferenceAppend(nullptr, b);
    RtPrim *group = keep(RiPrimitiveCreateGroup(members));
    RtPrim *instance = keep(RiPrimitiveCreateInstance(members));
    const double pts[] = {0, 0, 0, 1, 0, 0, 1, 1, 0};
    const RtNat32 nv[] = {3}, idx[] = {0, 1, 2};
    const RtPropertyId world = RI_VERT_WORLD;
    RtData d = ptrData(pts);
    RtPrim *set = keep(RiPrimitiveCreatePolyLineSet(1, nv, idx, 1, &world, &d));
    setScene({group, a, instance, set});
    ASSERT_EQ(run(), 0u);
    const auto found = statements(captured());
    ASSERT_EQ(found.size(), 3u) << captured();
    EXPECT_EQ(found[0][0], tokenOf(a));
    EXPECT_EQ(found[1][2], "RiPrimitiveListCreate");
    EXPECT_EQ(found[1][3], "1");
    EXPECT_EQ(found[1].size(), 7u); // name = call 1 [ a ]
    EXPECT_EQ(captured().find(nameOf(group)), std::string::npos);
    EXPECT_EQ(captured().find(nameOf(instance)), std::string::npos);
    RiPrimitiveReferenceDestroy(members, 0);
}

TEST_F(GeoOutTest, ExpandWritesTheComponentsOfGroupsAndInstances) {
    RtPrim *a = polygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {{0.5, 0.5, 0.5}, {1, 1, 1}, {0, 0, 0}});
    RtPrim *m = triangleStrip(2);
    RtGeomReference *members = RiPrimitiveReferenceAppend(RiPrimitiveReferenceAppend(nullptr, a), m);
    RtPrim *group = keep(RiPrimitiveCreateGroup(members));
    RtGeomReference *inner = RiPrimitiveReferenceAppend(nullptr, m);
    RtPrim *instance = keep(RiPrimitiveCreateInstance(inner));
    RiPrimitiveSetSidedness(instance, 1);
    const double pts[] = {0, 0, 0, 1, 0, 0, 1, 1, 0};
    const RtNat32 nv[] = {3}, idx[] = {0, 1, 2};
    const RtPropertyId world = RI_VERT_WORLD;
    RtData d = ptrData(pts);
    RtPrim *set = keep(RiPrimitiveCreatePolyLineSet(1, nv, idx, 1, &world, &d));
    setScene({group, set, instance});
    setExpand(true);
    ASSERT_EQ(run(), 0u);
    Replay r;
    ASSERT_TRUE(r.run(captured())) << r.failure << "\n" << captured();
    // The group's members themselves, then the instance's copy of the mesh
    // with the instance's sidedness; the polyline set that cannot be
    // expanded is left out.
    ASSERT_EQ(r.order.size(), 3u) << captured();
    EXPECT_EQ(r.order[0], tokenOf(a));
    EXPECT_EQ(r.order[1], tokenOf(m));
    EXPECT_NE(r.order[2], tokenOf(m));
    expectSamePrimitive(a, r.prims[r.order[0]], "group polygon");
    expectSamePrimitive(m, r.prims[r.order[1]], "group mesh");
    RtPrim *copy = r.prims[r.order[2]];
    EXPECT_EQ(RiPrimitiveGetSidedness(copy), 1);
    RiPrimitiveSetSidedness(copy, 0);
    expectSamePrimitive(m, copy, "instance mesh");
    ASSERT_EQ(r.lists.size(), 1u);
    EXPECT_EQ(captured().find(tokenOf(set)), std::string::npos);
    r.destroy();
    // The components the run made are gone with it; the members stay.
    EXPECT_EQ(RiPrimitiveGetFlags(a) & RI_PRIM_TYPE_MASK, RI_PRIM_POLYGON);
    EXPECT_EQ(RiPrimitiveGetFlags(m) & RI_PRIM_TYPE_MASK, RI_PRIM_MESH);
    RiPrimitiveReferenceDestroy(members, 0);
    RiPrimitiveReferenceDestroy(inner, 0);
}

// A transformed instance is written as its member placed in world space,
// moved by the instance's transform once.
TEST_F(GeoOutTest, ExpandWritesTransformedInstancesInWorldSpace) {
    RtPrim *m = triangleStrip(2);
    RtGeomReference *inner = RiPrimitiveReferenceAppend(nullptr, m);
    RtPrim *instance = keep(RiPrimitiveCreateInstance(inner));
    RtTransform *shift = RiTransformCreate();
    const RtVector offset = {10, 20, 30};
    ASSERT_EQ(RiTransformTranslate(shift, offset), 0u);
    ASSERT_EQ(RiPrimitiveSetTransform(instance, shift), 0u);
    RiTransformDestroy(shift);
    setScene({instance});
    setExpand(true);
    ASSERT_EQ(run(), 0u);
    Replay r;
    ASSERT_TRUE(r.run(captured())) << r.failure << "\n" << captured();
    ASSERT_EQ(r.order.size(), 1u) << captured();
    RtPrim *moved = r.prims[r.order[0]];
    const auto src = vertexListOf(m), dst = vertexListOf(moved);
    ASSERT_EQ(src.size(), dst.size());
    for (size_t i = 0; i < src.size(); ++i) {
        const auto p = vertexValues(m, src[i], RI_VERT_WORLD), q = vertexValues(moved, dst[i], RI_VERT_WORLD);
        EXPECT_NEAR(q[0], p[0] + 10, 1e-9);
        EXPECT_NEAR(q[1], p[1] + 20, 1e-9);
        EXPECT_NEAR(q[2], p[2] + 30, 1e-9);
    }
    r.destroy();
    RiPrimitiveReferenceDestroy(inner, 0);
}

// ---- Callbacks ----

TEST_F(GeoOutTest, PolygonsCallbackWritesPolygonsNamedAfterThemselves) {
    RtPrim *m = triangleStrip(3);
    RiPrimitiveSetSidedness(m, 1);
    // Without "screen" in the contents.
    const RtPropertyId screen = RI_VERT_SCREEN;
    ASSERT_EQ(RiPrimitiveSetContents(m, RiContentsSubtract(RiPrimitiveGetContents(m), 1, &screen)), 0u);
    EXPECT_EQ(RiGeometryOutputPolygons(m, nullptr), 2u);
    EXPECT_EQ(captured(), "");
    ASSERT_EQ(RiPrimitiveSetContents(m, RiContentsUnion(RiPrimitiveGetContents(m), 1, &screen)), 0u);
    ASSERT_EQ(RiGeometryOutputPolygons(m, nullptr), 0u);
    const auto polys = polygonsOf(m);
    ASSERT_EQ(polys.size(), 3u);
    const auto found = statements(captured());
    ASSERT_EQ(found.size(), 6u) << captured();
    for (size_t i = 0; i < 3; ++i) {
        const std::string name = nameOf(polys[i]);
        EXPECT_EQ(found[2 * i][0] + " ", name);
        EXPECT_EQ(found[2 * i][2], "RiPrimitiveCreatePolygon");
        EXPECT_EQ(found[2 * i + 1][0], "RiPrimitiveSetSidedness");
        EXPECT_EQ(found[2 * i + 1][1] + " ", name);
    }
    Replay r;
    ASSERT_TRUE(r.run(captured())) << r.failure;
    for (size_t i = 0; i < 3; ++i) {
        RtPrim *one = r.prims[tokenOf(polys[i])];
        ASSERT_NE(one, nullptr);
        const auto loop = loopOf(m, polys[i]);
        const auto back = loopOf(one, polygonsOf(one)[0]);
        ASSERT_EQ(loop.size(), back.size());
        for (size_t k = 0; k < loop.size(); ++k)
            EXPECT_EQ(vertexValues(m, loop[k], RI_VERT_WORLD), vertexValues(one, back[k], RI_VERT_WORLD));
    }
    r.destroy();

    // One polygon, and a polygon that is not the primitive's.
    captured().clear();
    ASSERT_EQ(RiGeometryOutputPolygons(m, polys[1]), 0u);
    EXPECT_EQ(statements(captured()).size(), 2u);
    RtPrim *other = triangleStrip(1);
    capturedDiagnostics().clear();
    EXPECT_EQ(RiGeometryOutputPolygons(m, polygonsOf(other)[0]), RI_GEOOUT_ERR_ARG);
    EXPECT_FALSE(capturedDiagnostics().empty());
}

TEST_F(GeoOutTest, NullPrimitiveAndOtherTypesInTheCallbacks) {
    capturedDiagnostics().clear();
    EXPECT_EQ(RiGeometryOutputPrimitive(nullptr), RI_GEOOUT_ERR_ARG);
    EXPECT_EQ(RiGeometryOutputPolygons(nullptr, nullptr), RI_GEOOUT_ERR_ARG);
    EXPECT_EQ(capturedDiagnostics().size(), 2u);
    RtPrim *a = polygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    RtGeomReference *members = RiPrimitiveReferenceAppend(nullptr, a);
    RtPrim *group = keep(RiPrimitiveCreateGroup(members));
    EXPECT_EQ(RiGeometryOutputPrimitive(group), 0u);
    EXPECT_EQ(captured(), "");
    RiPrimitiveReferenceDestroy(members, 0);
}

// ---- Failures ----

TEST_F(GeoOutTest, FileThatCannotTakeTheTextFailsTheRun) {
    RtPrim *t = polygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    setScene({t});
    struct Case {
        const char *what;
        FILE *(*open)();
    } cases[] = {
        {"full device", [] { return std::fopen("/dev/full", "w"); }},
        {"read-only handle", [] { return std::fopen("/dev/null", "r"); }},
        {"closed descriptor", [] {
             int fd = ::open("/dev/null", O_WRONLY);
             FILE *f = fdopen(fd, "w");
             ::close(fd);
             return f;
         }},
    };
    for (const Case &c : cases) {
        FILE *f = c.open();
        ASSERT_NE(f, nullptr) << c.what;
        setFile(f);
        capturedDiagnostics().clear();
        EXPECT_EQ(run(), RI_ERR_FAILURE) << c.what;
        EXPECT_EQ(capturedDiagnostics().size(), 1u) << c.what;
        if (!capturedDiagnostics().empty()) {
            EXPECT_EQ(capturedDiagnostics()[0].module, 59u) << c.what;
        }
        EXPECT_EQ(RiGeometryOutputPrimitive(t), RI_ERR_FAILURE) << c.what;
        setFile(nullptr);
        std::fclose(f);
    }
    EXPECT_EQ(captured(), "");
    // The driver takes the text again once the file is taken away.
    EXPECT_EQ(run(), 0u);
    EXPECT_NE(captured(), "");
}

TEST_F(GeoOutTest, DriverRefusalEndsTheRunWithItsStatus) {
    RtPrim *a = polygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    RtPrim *b = polygon({{2, 0, 0}, {3, 0, 0}, {2, 1, 0}});
    setScene({a, b});
    struct Case {
        int okCalls;
        RtStatus answer;
    } cases[] = {{0, 0x40000002u}, {3, 258u}, {5, 0x20000012u}};
    for (const Case &c : cases) {
        captured().clear();
        textCallsBeforeFailure() = c.okCalls;
        textAnswer() = c.answer;
        EXPECT_EQ(run(), c.answer) << c.okCalls;
        EXPECT_EQ(captured().find("RiPrimitiveListCreate"), std::string::npos) << c.okCalls;
        EXPECT_EQ(captured().find(nameOf(b)), std::string::npos) << c.okCalls;
    }
}

TEST_F(GeoOutTest, InterruptStopsTheRunWithoutTheListStatement) {
    RtPrim *a = polygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    RtPrim *b = polygon({{2, 0, 0}, {3, 0, 0}, {2, 1, 0}});
    setScene({a, b});
    interruptAfter() = 0;
    EXPECT_EQ(run(), 64u);
    EXPECT_EQ(statusWord() & 0x40u, 0x40u);
    EXPECT_NE(captured().find(nameOf(a)), std::string::npos);
    EXPECT_EQ(captured().find(nameOf(b)), std::string::npos);
    EXPECT_EQ(captured().find("RiPrimitiveListCreate"), std::string::npos);
    // A new run clears the word and polls after every node.
    interruptAfter() = -1;
    interruptChecks() = 0;
    captured().clear();
    EXPECT_EQ(run(), 0u);
    EXPECT_EQ(statusWord(), 0u);
    EXPECT_EQ(interruptChecks(), 2);
    EXPECT_NE(captured().find("RiPrimitiveListSet"), std::string::npos);
}

TEST_F(GeoOutTest, InterruptedFlatteningReleasesWhatItMade) {
    RtPrim *m = triangleStrip(2);
    RtGeomReference *inner = RiPrimitiveReferenceAppend(nullptr, m);
    RtPrim *one = keep(RiPrimitiveCreateInstance(inner));
    RtPrim *two = keep(RiPrimitiveCreateInstance(inner));
    setScene({one, two});
    setExpand(true);
    interruptAfter() = 0;
    EXPECT_EQ(run(), 64u);
    EXPECT_EQ(captured(), "");
    // The copies made by the expansion are gone (the leak checker would
    // report them), and a new run writes both.
    interruptAfter() = -1;
    EXPECT_EQ(run(), 0u);
    EXPECT_EQ(statements(captured()).size(), 4u) << captured();
    RiPrimitiveReferenceDestroy(inner, 0);
}
