// A running kernel with the geometry operators and the faceter, each test
// inside one bracketed faceter call. Surface vertices are the tests' own
// records on the plane z = 0 (P = (u, v, 0)), counted in a ledger: every
// vertex made must lose its last reference exactly once. Helpers build
// trimming loops in the parameter domain, run the covering and hand the
// facets to shapely (/usr/bin/python3) for reference figures.
#ifndef QUARN_TESTS_FACETCOVER_FIXTURE_H
#define QUARN_TESTS_FACETCOVER_FIXTURE_H

#include <cmath>
#include <array>
#include <cstdio>
#include <unistd.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "geops/geops_fixture.h"
#include "quarn/rifacet.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "rifacet/facetint.h"
#include "rifacet/quadtree.h"
#include "rifacet/segments.h"
#include "rifacet/trimcover.h"


namespace fc {

constexpr RtNat16 SAMPLE = 0x4000; // a vertex sampled on a trimming curve

inline std::map<RtFacetSurfaceVertex *, int> &ledger() {
    static std::map<RtFacetSurfaceVertex *, int> l;
    return l;
}

inline RtFacetSurfaceVertex *vertex(double u, double v, RtNat16 flags = 0) {
    auto *x = new RtFacetSurfaceVertex{};
    x->u = u;
    x->v = v;
    x->P[0] = u;
    x->P[1] = v;
    x->refcount = 1;
    x->flags = flags;
    ledger()[x] = 0;
    return x;
}

inline void release(void *p) {
    auto *v = static_cast<RtFacetSurfaceVertex *>(p);
    if (!v) return;
    auto it = ledger().find(v);
    if (it == ledger().end()) return;
    if (v->refcount > 0) --v->refcount;
    if (v->refcount == 0) it->second++;
}

inline RtFacetSurfaceVertex *between(RtSegment *a, RtSegment *b, RtDouble t, RtInt32) {
    return vertex(a->x + t * (b->x - a->x), a->y + t * (b->y - a->y));
}

inline void resetLedger() {
    for (auto &[v, n] : ledger()) delete v;
    ledger().clear();
}

using Ring = std::vector<std::array<double, 2>>;

// A closed loop of fresh vertices (owned by the segments) or, with
// owned = false, of segments without data.
inline RtSegmentLoop *loopOf(const Ring &r, RtNat32 flags, bool owned = true, RtNat16 vflags = SAMPLE) {
    RtSegment *first = nullptr, *last = nullptr;
    for (size_t i = r.size(); i-- > 0;) {
        const double p[2] = {r[i][0], r[i][1]};
        RtSegment *s = RiFacetSegmentCreate(p, owned ? vertex(p[0], p[1], vflags) : nullptr, first);
        if (!last) last = s;
        first = s;
    }
    last->next = first;
    return RiFacetSegmentLoopCreateWithLast(flags, first, last, nullptr);
}

inline RtSegmentLoop *append(RtSegmentLoop *list, RtSegmentLoop *l) {
    if (!list) return l;
    RtSegmentLoop *t = list;
    while (t->next) t = t->next;
    t->next = l;
    return list;
}

inline double ringArea(const Ring &r) {
    double a = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        const auto &p = r[i], &q = r[(i + 1) % r.size()];
        a += p[0] * q[1] - q[0] * p[1];
    }
    return 0.5 * a;
}

inline Ring circle(double cu, double cv, double radius, int n, bool clockwise) {
    Ring r;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n * (clockwise ? -1 : 1);
        r.push_back({cu + radius * std::cos(a), cv + radius * std::sin(a)});
    }
    return r;
}

inline Ring ringOfLoop(RtSegmentLoop *l) {
    Ring r;
    RtSegment *s = l->first;
    for (int g = 0; s && g < 1 << 20; ++g) {
        r.push_back({s->x, s->y});
        s = s->next;
        if (s == l->first) break;
    }
    return r;
}

// The facets of one covering run.
struct Facet {
    std::vector<RtFacetSurfaceVertex *> v;
    RtNat32 flags;
};
inline std::vector<Facet> &facets() {
    static std::vector<Facet> f;
    return f;
}
inline RtInt32 collect(RtInt32 n, RtFacetSurfaceVertex **v, RtNat32 flags) {
    facets().push_back({std::vector<RtFacetSurfaceVertex *>(v, v + n), flags});
    return 0;
}
inline Ring ringOfFacet(const Facet &f) {
    Ring r;
    for (auto *x : f.v) r.push_back({x->u, x->v});
    return r;
}

// Figures from shapely: region area, union of facets, sum of facet areas,
// symmetric difference of region and union, facet area inside the holes.
struct Reference {
    double region = -1, unionArea = -1, sum = -1, symdiff = -1, inHoles = -1;
};

inline void writeRing(std::ostream &o, char tag, const Ring &r) {
    o << tag << ' ' << r.size();
    o.precision(17);
    for (auto &p : r) o << ' ' << p[0] << ' ' << p[1];
    o << '\n';
}

// One case for shapely: outers[i] with holes[i] make the region.
struct Case {
    std::vector<Ring> outers;
    std::vector<std::vector<Ring>> holes;
    std::vector<Ring> polys;
};

// The figures of several cases from one run of shapely (empty when it fails).
inline std::vector<Reference> shapelyAll(const std::vector<Case> &cases) {
    std::ostringstream in;
    for (const Case &c : cases) {
        for (size_t i = 0; i < c.outers.size(); ++i) {
            writeRing(in, 'R', c.outers[i]);
            if (i < c.holes.size())
                for (auto &h : c.holes[i]) writeRing(in, 'H', h);
        }
        for (auto &p : c.polys) writeRing(in, 'F', p);
        in << "G\n";
    }
    std::vector<Reference> out;
    char name[] = "/tmp/facetcoverXXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return out;
    const std::string s = in.str();
    const bool written = write(fd, s.data(), s.size()) == (ssize_t)s.size();
    close(fd);
    if (written) {
        const std::string cmd = std::string("/usr/bin/python3 ") + QUARN_TEST_DATA_DIR + "/shapely_check.py < " + name;
        if (FILE *p = popen(cmd.c_str(), "r")) {
            Reference r;
            while (std::fscanf(p, "%lf %lf %lf %lf %lf", &r.region, &r.unionArea, &r.sum, &r.symdiff, &r.inHoles) == 5)
                out.push_back(r);
            pclose(p);
        }
    }
    unlink(name);
    if (out.size() != cases.size()) out.clear();
    return out;
}

inline Reference shapely(const std::vector<Ring> &outers, const std::vector<std::vector<Ring>> &holes,
                         const std::vector<Ring> &polys) {
    auto r = shapelyAll({Case{outers, holes, polys}});
    return r.empty() ? Reference{} : r[0];
}

// The facets tile the region: their union is the region, they do not
// overlap, and nothing lies outside it (all within 1e-9).
inline void expectTiles(const Reference &r) {
    EXPECT_NEAR(r.unionArea, r.region, 1e-9);
    EXPECT_NEAR(r.sum, r.unionArea, 1e-9); // no overlap
    EXPECT_LT(r.symdiff, 1e-9);
}

// The same for every case, from one run of shapely.
inline void expectAllTile(const std::vector<Case> &cases) {
    auto refs = shapelyAll(cases);
    ASSERT_EQ(refs.size(), cases.size()) << "shapely did not answer";
    for (size_t k = 0; k < refs.size(); ++k) {
        SCOPED_TRACE(k);
        expectTiles(refs[k]);
    }
}

} // namespace fc

class FacetCoverTest : public GeopsTest {
protected:
    void SetUp() override {
        GeopsTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryTransforms), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryView), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryFaceter), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_NE(RiFacetState(), nullptr);
        fc::ledger().clear();
        fc::facets().clear();
        RiFacetTrimSetCreateRelease(fc::release);
        ASSERT_EQ(RiFacetMemoryBegin(&RiFacetState()->memory, nullptr, "facetcover"), 0u);
    }
    void TearDown() override {
        RiFacetMemoryEnd(&RiFacetState()->memory);
        RiFacetTrimSetCreateRelease(nullptr);
        fc::resetLedger();
        GeopsTest::TearDown();
    }
    // Every vertex made lost its last reference exactly once.
    void expectAllReleased() {
        for (auto &[v, n] : fc::ledger())
            EXPECT_EQ(n, 1) << "vertex (" << v->u << ", " << v->v << ") released " << n << " times";
    }
    static void setTrimMethod(RtNat32 m) {
        RtData d{};
        d.type = RI_TYPE_ENUM;
        d.u.n32 = m;
        ASSERT_EQ(RiControlSet(RI_CONTROL_FACET_TRIM_METHOD, &d), 0u);
    }
};

#endif
