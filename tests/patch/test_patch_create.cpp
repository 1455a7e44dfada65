// Patch creators: accepted arguments, parameter ranges, control-net flags,
// bounds and discontinuities with the angle tolerance.
#include <cmath>
#include <random>
#include <sstream>
#include <vector>

#include "patch_fixture.h"
#include "pyref.h"

namespace {

// An 8 x 2 net along x whose control polygon turns at column 4 by `turn`
// degrees (the rows differ in y).
std::vector<double> polygonNet(double turn) {
    std::vector<double> pts;
    const double a = turn * M_PI / 180;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 8; ++i) {
            // Up to column 4 the points lie on the x axis; from there they go on in unit steps
            // along a ray raised by the angle. For 30 degrees column 5 is at about x = 4.866, z =
            // 0.5.
            const double x = i <= 4 ? i : 4 + (i - 4) * std::cos(a), z = i <= 4 ? 0 : (i - 4) * std::sin(a);
            pts.insert(pts.end(), {x, (double)j, z});
        }
    return pts;
}

// Eight points of order 4. The knot 1 is simple and no candidate; the knot 2 has multiplicity 3 =
// order - 1, where a cubic passes through a control point, here column 4. That is the column at
// which polygonNet bends.
const double KNOTS8[12] = {0, 0, 0, 0, 1, 2, 2, 2, 3, 3, 3, 3};
const double KV2[4] = {0, 0, 1, 1};

} // namespace

TEST_F(PatchTest, BSplineCandidatesAreKnotsOfHighMultiplicityKeptWhereThePolygonTurns) {
    // Tolerance and turn are in degrees. The candidate u = 2 stays when the turn exceeds the
    // tolerance (30 against 2.5 or 20) and goes when it does not (1 against 2.5, 30 against 45). A
    // tolerance of 0 keeps it even on a straight polygon.
    const struct {
        double tolerance, turn;
        std::vector<double> expect;
    } cases[] = {{2.5, 30, {2}}, {2.5, 1, {}}, {0, 0, {2}}, {45, 30, {}}, {20, 30, {2}}};
    for (const auto &c : cases) {
        setTolerance(c.tolerance);
        const std::vector<double> pts = polygonNet(c.turn);
        RtPrim *p = RiPrimitiveCreateBSplinePatch(0, 8, 4, KNOTS8, 0, 3, 2, 2, KV2, 0, 1, pts.data());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(discs(p, false), c.expect) << c.tolerance << " " << c.turn;
        // KV2 has no interior knots, so v has no candidate whatever the tolerance.
        EXPECT_TRUE(discs(p, true).empty());
        RiPrimitiveDestroy(p);
    }
}

// A range wider than the knots is cut back to them, here from -1..5 to 0..3; a reversed range is
// refused, and one of zero width is accepted.
TEST_F(PatchTest, BSplineRangesAreClampedAndChecked) {
    const std::vector<double> pts = polygonNet(0);
    RtPrim *p = RiPrimitiveCreateBSplinePatch(0, 8, 4, KNOTS8, -1, 5, 2, 2, KV2, 0, 1, pts.data());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(uvBound(p), (std::vector<double>{0, 3, 0, 1}));
    // Without a turn the net is a flat strip with evenly spaced straight rows, so all three flags
    // must be set together.
    EXPECT_EQ(flags(p) & (RI_SURF_U_LINEAR | RI_SURF_V_LINEAR | RI_SURF_PLANAR),
              RI_SURF_U_LINEAR | RI_SURF_V_LINEAR | RI_SURF_PLANAR);
    RiPrimitiveDestroy(p);
    EXPECT_EQ(RiPrimitiveCreateBSplinePatch(0, 8, 4, KNOTS8, 2, 1, 2, 2, KV2, 0, 1, pts.data()), nullptr);
    RtPrim *flat = RiPrimitiveCreateBSplinePatch(0, 8, 4, KNOTS8, 1, 1, 2, 2, KV2, 0, 1, pts.data());
    EXPECT_NE(flat, nullptr);
    RiPrimitiveDestroy(flat);
    // Orders and counts that do not fit the record are refused.
    EXPECT_EQ(RiPrimitiveCreateBSplinePatch(0, 8, 9, KNOTS8, 0, 1, 2, 2, KV2, 0, 1, pts.data()), nullptr);
    // The counts 65538 and 65537 would turn into 2 and 1 if cut to 16 bits. The net passed holds
    // only 16 points, so the refusal must come before the points are read.
    EXPECT_EQ(RiPrimitiveCreateBezierPatch(0, 65536 + 2, 2, pts.data()), nullptr);
    EXPECT_EQ(RiPrimitiveCreateBiLinearMesh(0, 65537, 0, 2, 0, pts.data()), nullptr);
}

TEST_F(PatchTest, ControlNetFlagsAndBounds) {
    // A Bezier patch whose first row collapses to a point: V-Min Pole.
    const double cone[3 * 3 * 3] = {0, 0, 1, 0, 0, 1, 0, 0, 1, -1, 0, 0, 0, 1, 0, 1, 0, 0, -2, 0, -1, 0, 2, -1, 2, 0, -1};
    RtPrim *p = RiPrimitiveCreateBezierPatch(0, 3, 3, cone);
    ASSERT_NE(p, nullptr);
    // The mask 0xF picks the four pole bits, so the comparison also proves that no other side is
    // taken for a pole.
    EXPECT_EQ(flags(p) & 0xFu, RI_SURF_VMIN_POLE);
    // The order is minimum and maximum for x, then y, then z. The box is that of the control
    // points: the second row gives x from -1 to 1, the third widens it to -2 and 2.
    EXPECT_EQ(bounds(p), (std::vector<double>{-2, 2, 0, 2, -1, 1}));
    RiPrimitiveDestroy(p);
    // A bilinear patch in a plane: Planar, U-Linear, V-Linear.
    const double quad[12] = {0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 1, 1};
    RtPrim *q = RiPrimitiveCreateBiLinearPatch(0, quad);
    // The points satisfy z = x, a tilted plane. The whole flag word is compared, so a closed or
    // pole flag set by mistake fails here too.
    EXPECT_EQ(flags(q), RI_SURF_PLANAR | RI_SURF_U_LINEAR | RI_SURF_V_LINEAR);
    RiPrimitiveDestroy(q);
    // A rational patch with a zero weight in a corner is neither planar nor
    // linear, and its bounds skip that point.
    const double rq[3 * 3 * 4] = {5, 5, 5, 0, 1, 0, 0, 1, 2, 0, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1,
                                  2, 1, 0, 1, 0, 2, 0, 1, 1, 2, 0, 1, 2, 2, 0, 1};
    RtPrim *r = RiPrimitiveCreateBezierPatch(1, 3, 3, rq);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(flags(r) & (RI_SURF_PLANAR | RI_SURF_U_LINEAR | RI_SURF_V_LINEAR), 0u);
    // The other eight points lie in the square from 0 to 2 at z = 0. Had the stored 5s of the
    // weightless point counted, each maximum would be 5.
    EXPECT_EQ(bounds(r), (std::vector<double>{0, 2, 0, 2, 0, 0}));
    RiPrimitiveDestroy(r);
    // A closed net along u (first and last columns equal).
    std::vector<double> ring;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 5; ++i) {
            // Taking i modulo 4 makes the fifth column equal to the first to the bit; the angle 2
            // * pi itself would leave a rounding error in the sine.
            const double a = 2 * M_PI * (i % 4) / 4;
            ring.insert(ring.end(), {std::cos(a), std::sin(a), (double)j});
        }
    RtPrim *c = RiPrimitiveCreateBezierPatch(0, 5, 2, ring.data());
    EXPECT_EQ(flags(c) & (RI_SURF_U_CLOSED | RI_SURF_V_LINEAR), RI_SURF_U_CLOSED | RI_SURF_V_LINEAR);
    RiPrimitiveDestroy(c);
}

TEST_F(PatchTest, MeshCandidatesAreSubPatchBoundariesKeptWhereTheNormalTurns) {
    // 3 x 2 points: one candidate u = 0.5.
    const double flat[18] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0};
    // At 45 degrees sine and cosine are equal, so one number serves as both the x and the z step
    // of the raised half.
    const double fold = std::sin(M_PI / 4);
    const double creased[18] = {0, 0, 0, 1, 0, 0, 1 + fold, 0, fold, 0, 1, 0, 1, 1, 0, 1 + fold, 1, fold};
    // The second half rises by sin(1 degree) over a run of 1 - sin^2 = 0.9997, which is a turn of
    // almost exactly 1 degree. That lies between the tolerances 0.5 and 2.5 used below.
    const double slight = std::sin(M_PI / 180);
    const double kinked[18] = {0, 0, 0, 1, 0, 0, 2 - slight * slight, 0, slight, 0, 1, 0, 1, 1, 0, 2 - slight * slight, 1, slight};
    const struct {
        const double *pts;
        double tolerance;
        std::vector<double> expect;
    } cases[] = {{flat, 2.5, {}}, {creased, 2.5, {0.5}}, {kinked, 2.5, {}}, {kinked, 0.5, {0.5}}, {flat, 0, {0.5}}};
    for (const auto &c : cases) {
        setTolerance(c.tolerance);
        RtPrim *p = RiPrimitiveCreateBiLinearMesh(0, 3, 0, 2, 0, c.pts);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(discs(p, false), c.expect) << c.tolerance;
        EXPECT_TRUE(discs(p, true).empty());
        RiPrimitiveDestroy(p);
    }
}

TEST_F(PatchTest, BezierFlagsAgreeWithAnIndependentNumpyCheck) {
    // Nets with planes, collinear rows and columns, collapsed rows and columns
    // and closed directions, and their flags computed by numpy.
    std::mt19937 g(47);
    std::uniform_real_distribution<double> U(-1, 1);
    std::ostringstream in;
    in.precision(17);
    struct Net {
        RtNat32 nu, nv;
        std::vector<double> pts;
    };
    std::vector<Net> nets;
    for (int c = 0; c < 40; ++c) {
        Net n{3 + (RtNat32)(g() % 3), 3 + (RtNat32)(g() % 3), {}};
        // Forty nets give five of each kind. Kind 0 matches no line below and stays a plain random
        // net, where no special shape is imposed.
        const int kind = c % 8;
        const double a = U(g), b = U(g), d = U(g);
        for (RtNat32 j = 0; j < n.nv; ++j)
            for (RtNat32 i = 0; i < n.nu; ++i) {
                // The random numbers are drawn before the kind is looked at, so changing the
                // formula of one kind leaves the nets after it as they were.
                double x = i + 0.3 * U(g), y = j + 0.3 * U(g), z = U(g);
                if (kind == 1) z = a * x + b * y + d;                // planar
                // For fixed j, y and z are linear in i; for fixed i, they are linear in j. So rows
                // and columns are both straight, while z = 0.5 * i * j twists the net out of a
                // plane.
                if (kind == 2) x = i, y = j * (1 + 0.1 * i), z = 0.5 * j * i; // rows on lines
                if (kind == 3 && j == 0) x = y = z = 0.5;           // collapsed first row
                if (kind == 4 && i == n.nu - 1) x = 9, y = 9, z = 9; // collapsed last column
                if (kind == 5 && i == n.nu - 1) {                   // closed along u
                    // Column 0 of this row is already in the vector when the last column is
                    // reached. Its numbers are copied to x, y and z before the insert, which may
                    // move the storage and leave the pointer dangling.
                    const double *first = &n.pts[3 * (size_t)(j * n.nu)];
                    x = first[0], y = first[1], z = first[2];
                }
                if (kind == 6) x = i, y = j, z = 0;                  // flat grid: planar and linear
                // Both end rows shrink to a point, (0.5, 0, 0) and the same x with y and z at half
                // of nv - 1, so both v poles are expected.
                if (kind == 7 && (j == 0 || j == n.nv - 1)) y = 0.5 * j, x = 0.5, z = 0.5 * j; // two poles
                n.pts.insert(n.pts.end(), {x, y, z});
            }
        in << n.nu << ' ' << n.nv << ' ';
        for (double x : n.pts) in << x << ' ';
        in << '\n';
        nets.push_back(n);
    }
    // The script prints one bit mask per net. The plane is taken from the four corners, then every
    // point is held against it. A closed direction does not get its linear bit, and lines shorter
    // than 1e-10 are passed over, but at least one longer line is needed for linear.
    const char *script = R"PY(
import sys
import numpy as np
def same(a, b): return np.all(np.abs(a - b) < (np.abs(a) + np.abs(b) + 1) * 1e-10)
out = []
for line in open(sys.argv[1]):
    v = [float(x) for x in line.split()]
    if not v: continue
    nu, nv = int(v[0]), int(v[1])
    P = np.array(v[2:]).reshape(nv, nu, 3)
    f = 0
    C = np.array([P[0, 0], P[0, nu - 1], P[nv - 1, nu - 1], P[nv - 1, 0]])
    g = C.mean(axis=0); D = C - g; n = np.zeros(3)
    for k in range(4):
        p, q = D[k], D[(k + 1) % 4]
        n += np.array([(p[1] - q[1]) * (p[2] + q[2]), (p[2] - q[2]) * (p[0] + q[0]), (p[0] - q[0]) * (p[1] + q[1])])
    L = np.linalg.norm(n)
    if L > 1e-15:
        n /= L; d = -n.dot(g)
        if np.all(np.abs(P.reshape(-1, 3).dot(n) + d) < max(abs(d) * 1e-10, 1e-10)): f |= 0x100
    def linear(lines):
        if lines.shape[1] == 2: return True
        anyline = False
        for row in lines:
            e = row[-1] - row[0]; l = np.linalg.norm(e)
            if l < 1e-10: continue
            anyline = True; e /= l
            for q in row[1:-1]:
                dd = q - row[0]; a = dd.dot(dd); b = dd.dot(e) ** 2
                if not abs(a - b) < (a + b + 1) * 1e-20: return False
        return anyline
    closed_u = all(same(P[j, 0], P[j, nu - 1]) for j in range(nv))
    closed_v = all(same(P[0, i], P[nv - 1, i]) for i in range(nu))
    f |= 0x10 if closed_u else (0x40 if linear(P) else 0)
    f |= 0x20 if closed_v else (0x80 if linear(P.transpose(1, 0, 2)) else 0)
    if all(same(P[0, i], P[0, 0]) for i in range(nu)): f |= 0x1
    if all(same(P[j, nu - 1], P[0, nu - 1]) for j in range(nv)): f |= 0x2
    if all(same(P[nv - 1, i], P[nv - 1, 0]) for i in range(nu)): f |= 0x4
    if all(same(P[j, 0], P[0, 0]) for j in range(nv)): f |= 0x8
    out.append(f)
print(' '.join(str(x) for x in out))
)PY";
    const std::vector<double> ref = runPython(script, in.str());
    // One mask is expected for each net, in input order; an empty result means that Python or
    // numpy could not run.
    ASSERT_EQ(ref.size(), nets.size()) << "python3 with numpy is needed";
    for (size_t c = 0; c < nets.size(); ++c) {
        RtPrim *p = RiPrimitiveCreateBezierPatch(0, nets[c].nu, nets[c].nv, nets[c].pts.data());
        ASSERT_NE(p, nullptr);
        // The masks come back as doubles, which hold such small integers exactly. Comparing the
        // whole word catches a flag set too many as well as one missing.
        EXPECT_EQ(flags(p), (RtBitfield)ref[c]) << "net " << c;
        RiPrimitiveDestroy(p);
    }
}
