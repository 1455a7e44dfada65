// Transforming points and normals: the per-vertex cost for the identity,
// conformal, affine and projective linear cases and through a transform list.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "quarn/rimatrix.h"
#include "quarn/risystem.h"
#include "quarn/rixform.h"

namespace {

// Times RiTransformPoint and RiTransformNormal over 4096 pseudo-random inputs for each kind of
// transform. The benchmark argument is a Kind, from which make() builds the transform before the
// timed loop starts. Each benchmark destroys its transform itself, before the Kernel declared
// ahead of it shuts the system down.
struct Kernel {
    Kernel() {
        RiSystemInitialise();
        RiInstallModule(RiEntryTransforms);
        RiSystemStart();
    }
    ~Kernel() { RiSystemTerminate(); }
};

// DenseRange runs from IDENTITY to LIST and casts each number back, so the values must stay
// contiguous and a new kind must go between those two.
enum Kind { IDENTITY, CONFORMAL, AFFINE, PROJECTIVE, LIST };

// The identity is its own inverse, so one matrix serves both outputs. It is static because the
// caller receives its address, and either output may be null.
RtStatus identityMatrix(void *, const RtMatrix **m, const RtMatrix **inv) {
    static RtMatrix id = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    if (m) *m = &id;
    if (inv) *inv = &id;
    return 0;
}

RtTransform *make(Kind kind) {
    RtTransform *t = RiTransformCreate();
    const RtPoint o = {0.5, 0, 0};
    const RtVector axis = {1, 2, 3}, move = {1, 2, 3};
    switch (kind) {
    case IDENTITY: break;
    case CONFORMAL:
        RiTransformRotateAxis(t, o, axis, 30);
        RiTransformTranslate(t, move);
        break;
    case AFFINE:
        RiTransformScale(t, 1, 2, 3);
        RiTransformRotateAxis(t, o, axis, 30);
        break;
    case PROJECTIVE: {
        // The transform created above is not used for this kind and is released before t is
        // overwritten.
        RiTransformDestroy(t);
        RtMatrix m;
        RiMatrixSetIdentity(m);
        // For row vectors this makes w = 1 + 0.01x, which stays between 0.9 and 1.1 for the inputs
        // of points().
        m[0][3] = 0.01;
        t = RiTransformDefine(m);
        break;
    }
    case LIST: {
        // A linear transform followed by a procedural one: the list class.
        RiTransformScale(t, 1, 2, 3);
        RtTransformClass *c = RiTransformClassCreate();
        RiTransformClassSetCallBack(c, RI_XFORM_CB_GET_MATRIX, (RtFunc)identityMatrix);
        RtTransform *p = RiTransformCreateProcedural(c, nullptr);
        RiTransformConcatenate(t, p);
        RiTransformDestroy(p);
        // A linear part after the procedural one makes the chain scale, procedural, rotation.
        RtTransform *turn = RiTransformCreate();
        RiTransformRotateAxis(turn, o, axis, 30);
        RiTransformConcatenate(t, turn);
        RiTransformDestroy(turn);
        break;
    }
    }
    return t;
}

std::vector<double> points(size_t n) {
    // The fixed seed gives every kind the same inputs, which keeps their times comparable.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-10, 10);
    std::vector<double> v(3 * n);
    for (double &x : v) x = u(rng);
    return v;
}

void BM_Points(benchmark::State &state) {
    Kernel k;
    RtTransform *t = make((Kind)state.range(0));
    std::vector<double> in = points(4096), out(in.size());
    for (auto _ : state) {
        for (size_t i = 0; i < in.size(); i += 3) RiTransformPoint(&out[i], &in[i], t);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)(in.size() / 3));
    RiTransformDestroy(t);
}
BENCHMARK(BM_Points)->DenseRange(IDENTITY, LIST);

void BM_Normals(benchmark::State &state) {
    Kernel k;
    RtTransform *t = make((Kind)state.range(0));
    std::vector<double> p = points(4096), n = points(4096), out(p.size());
    for (auto _ : state) {
        // The point goes in with the normal because under a projective transform the resulting
        // direction depends on the position.
        for (size_t i = 0; i < p.size(); i += 3) RiTransformNormal(&out[i], &p[i], &n[i], t);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)(p.size() / 3));
    RiTransformDestroy(t);
}
BENCHMARK(BM_Normals)->DenseRange(IDENTITY, LIST);

} // namespace
