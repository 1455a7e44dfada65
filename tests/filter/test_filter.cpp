// The filter module: the regular generator's positions, the reconstruction
// filters' weights, the generic filter against ImageMagick's box resize of
// an oversampled image, and the adaptive generator's cases. The advanced
// renderer is a stand-in module answering the fragment's coverage and
// corners.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "quarn/rifilter.h"
#include "quarn/rishaddb.h"
#include "shader/shader_fixture.h"

namespace {

// ---- The advanced renderer's stand-in ----
struct Fragment {
    // Answered by coverage() whenever the module under test asks, so a test can change it between
    // two calls and see the new value take effect.
    double coverage = 1.0;
    // When true, advancedCallBack refuses every id, as if the renderer offered no functions.
    bool absent = false;
};
// One instance is shared by the callbacks and the tests. It outlives each test, which is why SetUp
// assigns a fresh Fragment.
Fragment &fragment() {
    static Fragment f;
    return f;
}
RtDouble coverage() { return fragment().coverage; }
// Writes to none of its four arguments, so the caller's values stay as they were.
void runs(RtDouble *, RtDouble *, RtDouble *, RtDouble *) {}
// Looks up a function by id. The answer is cleared first, so each refused request (a mode other
// than 0, an absent renderer, an unknown id) leaves a null pointer as well as returning
// RI_ERR_BAD_ARG.
RtStatus advancedCallBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    *function = nullptr;
    if (mode != 0 || fragment().absent) return RI_ERR_BAD_ARG;
    if (id == 0x200003u) *function = (RtFunc)coverage;
    else if (id == 0x200004u) *function = (RtFunc)runs;
    else return RI_ERR_BAD_ARG;
    return 0;
}
RtStatus nothing() { return 0; }
// Describes the module to RiInstallModule, one query at a time. The answer is zeroed before the
// switch, so a query without a case still returns 0 with an all-zero RtData rather than leftover
// bytes.
RtStatus advancedEntry(RtNat32 query, RtData *a) {
    std::memset(a, 0, sizeof *a);
    switch (query) {
    case 3: a->type = RI_TYPE_INT32, a->u.i32 = RI_INTERFACE_VERSION; break;
    case 4: a->type = RI_TYPE_NAT32, a->u.n32 = 32; break;
    case 5:
    case 9: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)nothing; break;
    case 6: a->type = RI_TYPE_STRING, a->u.str = (char *)"advanced stand-in"; break;
    // This answer is the route by which coverage and runs are reached: the caller gets
    // advancedCallBack here and then asks it for them by id.
    case 12: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)advancedCallBack; break;
    default: break;
    }
    return 0;
}

// ---- A shade function over a colour field of the sample position ----
struct Shading {
    // Reads the sample position from Xo and Yo and writes the colour, and alpha where needed, back
    // into the same context.
    std::function<void(RtShadeContext *)> colour;
    int calls = 0;
    // Status returned by each shade; a failing value makes every position fail.
    RtStatus answer = 0;
};
// Adapts a Shading to the shade callback of RiFilterRun; data must point to a Shading that
// outlives the run. The call is counted and the colour written before the answer is returned, so
// even a failing shade counts and changes the context.
RtStatus shadeAt(RtShadeContext *c, void *data) {
    auto *s = static_cast<Shading *>(data);
    ++s->calls;
    s->colour(c);
    return s->answer;
}
// Passed to RiFilterRun as the test applied to a position before shading. Its 2 rejects the
// position, so the tests using it expect no shade calls at all.
RtStatus missAll(RtShadeContext *, void *) { return 2; }

// ---- A box filter that counts the samples it is given ----
int g_added = 0;
// The real box filter's add function. countingBox stores it when slot 3 is asked for, which has to
// happen before countingAdd can forward to it.
RtReconAdd g_boxAdd = nullptr;
RtStatus countingAdd(void *state, RtShadeContext *c) {
    ++g_added;
    return g_boxAdd(state, c);
}
// A filter kind that passes every slot on to RiFilterKindBox and swaps only slot 3, the add
// function, for the counting one. Results therefore equal those of the plain box, while g_added
// tells how many samples arrived, interpolated ones included.
RtStatus countingBox(RtNat32 slot, RtData *answer) {
    const RtStatus st = RiFilterKindBox(slot, answer);
    if (slot == 3 && st == 0) {
        g_boxAdd = (RtReconAdd)answer->u.func;
        answer->u.func = (RtFunc)countingAdd;
    }
    return st;
}

// Starts the system with the renderer and filter modules installed, gives each test a cleared
// shade context, and keeps a list of the objects made through its helpers so that TearDown can
// destroy them. Tests should create generators, reconstruction filters and filters through these
// helpers.
class FilterTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        fragment() = Fragment{};
        // Both modules are installed before RiSystemStart, which starts what has been installed by
        // then.
        ASSERT_EQ(RiInstallModule(advancedEntry), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryFilter), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        RiSystemUpdate();
        context = RiShadeContextCreate();
        ASSERT_NE(context, nullptr);
        RiShadeContextClear(context);
        // A global, so the count of the previous test would otherwise carry over.
        g_added = 0;
    }
    // Destroys the objects while the system is still up; ShaderTest::TearDown has to come last.
    void TearDown() override {
        RiShadeContextDestroy(context);
        for (RtPulseGenerator *g : generators) RiPulseGeneratorDestroy(g);
        for (RtReconstructionFilter *r : reconstructions) RiReconstructionFilterDestroy(r);
        for (RtFilter *f : filters) RiFilterDestroy(f);
        ShaderTest::TearDown();
    }
    RtPulseGenerator *generator(RtFilterKind kind) {
        RtPulseGenerator *g = RiPulseGeneratorCreate(kind);
        // EXPECT is used because the fatal ASSERT macros need a function returning void. A null
        // result is therefore reported here, but the test goes on.
        EXPECT_NE(g, nullptr);
        generators.push_back(g);
        return g;
    }
    RtReconstructionFilter *reconstruction(RtFilterKind kind) {
        RtReconstructionFilter *r = RiReconstructionFilterCreate(kind);
        EXPECT_NE(r, nullptr);
        reconstructions.push_back(r);
        return r;
    }
    RtFilter *filter(RtPulseGenerator *g, RtReconstructionFilter *r) {
        RtFilter *f = RiFilterCreate(g, r);
        EXPECT_NE(f, nullptr);
        filters.push_back(f);
        return f;
    }
    // Sets a signed parameter; the regular generator takes its columns at index 0 and its rows at
    // index 1. A failed ASSERT leaves only this helper, not the calling test.
    static void setInt(RtPulseGenerator *g, RtNat32 index, RtInt32 v) {
        RtData d = makeInt32(v);
        ASSERT_EQ(RiPulseGeneratorSetParameter(g, index, &d), 0u);
    }
    // Sets the adaptive generator's depth, parameter 2, which has to be passed as an unsigned
    // value.
    static void setLevel(RtPulseGenerator *g, RtNat32 level) {
        RtData d = makeNat32(level);
        ASSERT_EQ(RiPulseGeneratorSetParameter(g, 2, &d), 0u);
    }
    // Carries data both ways: generators write the position into it, shade functions the colour,
    // and the reconstruction filter's finish the result.
    RtShadeContext *context = nullptr;
    std::vector<RtPulseGenerator *> generators;
    std::vector<RtReconstructionFilter *> reconstructions;
    std::vector<RtFilter *> filters;
};

TEST_F(FilterTest, CallbacksAreThePublishedFunctions) {
    EXPECT_EQ(RiCallBackGet(RI_CALLBACK_FILTER_RUN), (RtFunc)RiFilterRun);
    EXPECT_EQ(RiCallBackGet(RI_CALLBACK_FILTER_KIND_BOX), (RtFunc)RiFilterKindBox);
    // An id that the module does not publish gives null, not an error status.
    EXPECT_EQ(RiCallBackGet(0x620407u), nullptr);
    // The entry is read-only: even writing back the same function is refused with the failure bit
    // set.
    EXPECT_EQ(RiCallBackSet(RI_CALLBACK_FILTER_RUN, (RtFunc)RiFilterRun) & RI_FAILED_BIT, RI_FAILED_BIT);
}

// Positions lie strictly inside the pixel, at i / (across + 1) and j / (down + 1). For 2 x 2 both
// coordinates take 1/3 and 2/3; for 3 x 1, x takes 0.25, 0.5, 0.75 and y stays 0.5. The x index
// runs fastest.
TEST_F(FilterTest, RegularPositionsAreEvenlySpacedRowByRow) {
    struct Case {
        int across, down;
    };
    for (const Case c : {Case{2, 2}, Case{3, 1}, Case{1, 4}, Case{5, 5}}) {
        RtPulseGenerator *g = generator(RiFilterKindRegular);
        setInt(g, 0, c.across);
        setInt(g, 1, c.down);
        ASSERT_EQ(RiPulseGeneratorReset(g), 0u);
        for (int j = 1; j <= c.down; ++j)
            for (int i = 1; i <= c.across; ++i) {
                ASSERT_FALSE(RiPulseGeneratorDone(g));
                ASSERT_EQ(RiPulseGeneratorNext(g, context), 0u);
                EXPECT_NEAR(context->Xo, (double)i / (c.across + 1), 1e-15);
                EXPECT_NEAR(context->Yo, (double)j / (c.down + 1), 1e-15);
            }
        // Asking once more after the last position answers 2 and sets the position to -1, -1,
        // which lies outside the pixel.
        EXPECT_EQ(RiPulseGeneratorNext(g, context), 2u);
        EXPECT_EQ(context->Xo, -1.0);
        EXPECT_EQ(context->Yo, -1.0);
        EXPECT_TRUE(RiPulseGeneratorDone(g));
    }
    RtPulseGenerator *g = generator(RiFilterKindRegular);
    // Zero columns give no positions at all, so the reset itself answers 2, although the number of
    // rows was left at its default.
    setInt(g, 0, 0);
    EXPECT_EQ(RiPulseGeneratorReset(g), 2u);
    RtData d{};
    // The regular generator has no parameter 2; that index belongs to the adaptive one.
    EXPECT_EQ(RiPulseGeneratorGetParameter(g, 2, &d), RI_ERR_BAD_ARG);
}

// Reconstruction: the result of samples (x, y, value) is the weighted mean;
// weights enter through it. Expected: the mean, or 2 from finish.
struct Sample {
    // The position within the pixel, whose centre is (0.5, 0.5), and the value written to all
    // three colour channels and to alpha.
    double x, y, value;
};
struct WeightCase {
    const char *name;
    RtFilterKind kind;
    std::vector<Sample> samples;
    double expected; // < 0: finish answers 2
};

TEST_F(FilterTest, WeightsEqualTheirClosedForms) {
    // The Gaussian weight is g0 * exp(-16 r^2), with r measured from the centre. At a corner r^2
    // is 0.5, giving exp(-8); at r = 0.25 it is 0.0625, giving exp(-1). A weighted mean cancels
    // g0, so these cases check the falloff, not the scale.
    const double g0 = 2.2673644641825876, g8 = g0 * std::exp(-8.0);
    // The tent falls linearly to zero at the pixel's edge, so x = 0.25 weighs half as much as the
    // centre: 1 / (1 + 0.5) = 2/3. The box ignores the position, so its sample at (2, 2) counts
    // too: (1 + 0.5 + 0) / 3 = 0.5.
    const WeightCase cases[] = {
        {"tent centre and quarter", RiFilterKindTent, {{0.5, 0.5, 1}, {0.25, 0.5, 0}}, 2.0 / 3.0},
        {"tent edge ignored", RiFilterKindTent, {{0, 0.5, 1}}, -1},
        {"tent outside ignored", RiFilterKindTent, {{0.5, 1.2, 1}, {0.5, 0.5, 0.25}}, 0.25},
        {"Gaussian corner", RiFilterKindGaussian, {{0.5, 0.5, 0}, {1, 1, 1}}, g8 / (g0 + g8)},
        {"Gaussian beyond the corner ignored", RiFilterKindGaussian, {{1, 1.01, 1}}, -1},
        {"Gaussian at r = 0.25", RiFilterKindGaussian, {{0.5, 0.5, 0}, {0.75, 0.5, 1}},
         g0 * std::exp(-1.0) / (g0 + g0 * std::exp(-1.0))},
        {"box mean", RiFilterKindBox, {{0, 0, 1}, {2, 2, 0.5}, {0.3, 0.7, 0}}, 0.5},
    };
    for (const WeightCase &c : cases) {
        SCOPED_TRACE(c.name);
        RtReconstructionFilter *r = reconstruction(c.kind);
        ASSERT_EQ(RiReconstructionFilterReset(r), 0u);
        for (const Sample &s : c.samples) {
            context->Xo = s.x, context->Yo = s.y;
            context->Co[0] = context->Co[1] = context->Co[2] = s.value;
            context->alpha = s.value;
            // A sample of zero weight is still answered with 0; only the finish tells that nothing
            // counted.
            ASSERT_EQ(RiReconstructionFilterAdd(r, context), 0u);
        }
        // The result goes into the same context that supplied the samples, so when finish answers
        // 2 the colour there must not be read as a mean.
        const RtStatus st = RiReconstructionFilterFinish(r, context);
        if (c.expected < 0) {
            EXPECT_EQ(st, 2u);
            continue;
        }
        ASSERT_EQ(st, 0u);
        EXPECT_NEAR(context->Co[0], c.expected, 1e-15);
        EXPECT_NEAR(context->alpha, c.expected, 1e-15);
    }
}

// Normals of length 2 and 4 average to (0, 0, 3). The expected 1 shows that the finish normalises
// the mean instead of returning it as it is.
TEST_F(FilterTest, BoxNormalIsMadeUnitLength) {
    RtReconstructionFilter *r = reconstruction(RiFilterKindBox);
    ASSERT_EQ(RiReconstructionFilterReset(r), 0u);
    for (double z : {2.0, 4.0}) {
        context->N[0] = context->N[1] = 0, context->N[2] = z;
        ASSERT_EQ(RiReconstructionFilterAdd(r, context), 0u);
    }
    ASSERT_EQ(RiReconstructionFilterFinish(r, context), 0u);
    EXPECT_EQ(context->N[2], 1.0);
    EXPECT_EQ(context->N[0], 0.0);
}

TEST_F(FilterTest, EveryPositionMissingFinishesWith2) {
    RtFilter *f = filter(generator(RiFilterKindRegular), reconstruction(RiFilterKindBox));
    Shading s{[](RtShadeContext *c) { c->Co[0] = 1; }};
    EXPECT_EQ(RiFilterRun(f, missAll, nullptr, shadeAt, context, &s), 2u);
    EXPECT_EQ(s.calls, 0);
}

// Every sample starts from the same inputs: the saved Co comes back after
// each shade.
TEST_F(FilterTest, SamplesStartFromTheSameInputs) {
    // The default regular generator gives 2 x 2 positions with x at 1/3 and 2/3, so the mean of Xo
    // is 0.5 and the result 0.75. If Co were not restored, the additions would pile up from sample
    // to sample and the mean would be about 1.42.
    RtFilter *f = filter(generator(RiFilterKindRegular), reconstruction(RiFilterKindBox));
    context->Co[0] = 0.25;
    Shading s{[](RtShadeContext *c) { c->Co[0] += c->Xo; }};
    ASSERT_EQ(RiFilterRun(f, nullptr, nullptr, shadeAt, context, &s), 0u);
    EXPECT_EQ(s.calls, 4);
    EXPECT_NEAR(context->Co[0], 0.25 + 0.5, 1e-15);
}

// The generic filter (n x n regular, box) over f(s, t) equals ImageMagick's
// box resize by 1/n of an n-times oversampled image of f.
TEST_F(FilterTest, GenericFilterEqualsImageMagickBoxResize) {
    RtShader *shader = RiShaderCreate(RI_SHADER_CLASS_FILTER_SHADER, "generic filter");
    ASSERT_NE(shader, nullptr);
    const int n = 3, W = 24, H = 16;
    RtData v = makeInt32(n);
    ASSERT_EQ(RiShaderSetArg(shader, "width", &v), 0u);
    ASSERT_EQ(RiShaderSetArg(shader, "height", &v), 0u);
    // The arguments take effect only through this entry, which builds the record's filter; it must
    // run before record->filter is used.
    RiShaderExecuteEntry(shader, 4, nullptr);
    using PrivateData = void *(*)(RtShader *);
    auto *record =
        static_cast<RtGenericFilterRecord *>(((PrivateData)RiCallBackGet(RI_CALLBACK_FILTER_PRIVATE_DATA))(shader));
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->filter, nullptr);
    EXPECT_EQ(record->map, 1u);
    EXPECT_EQ(record->mapTest, (RtFilterMapTest)RiFilterMapOffset);

    // Stays between 0.2 and 0.8, so the 16-bit image never clips, and varies slowly enough for two
    // slightly different sample grids to agree.
    auto f = [](double s, double t) { return 0.5 + 0.3 * std::sin(s * 0.2) * std::cos(t * 0.15); };
    struct Pixel {
        double x, y;
        std::function<double(double, double)> f;
    };
    std::vector<double> ours((size_t)W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // The pixel's corner is added to the position within the pixel, giving coordinates in
            // units of output pixels.
            Shading s{[&, x, y](RtShadeContext *c) {
                const double value = f(x + c->Xo, y + c->Yo);
                c->Co[0] = c->Co[1] = c->Co[2] = value;
            }};
            ASSERT_EQ(RiFilterRun(record->filter, nullptr, nullptr, shadeAt, context, &s), 0u);
            EXPECT_EQ(s.calls, n * n);
            ours[(size_t)y * W + x] = context->Co[0];
        }

    const std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    // The process id keeps test runs going on at the same time from overwriting each other's
    // images.
    const std::string in = dir + "/filter_" + std::to_string(getpid()) + "_in.pgm";
    const std::string out = dir + "/filter_" + std::to_string(getpid()) + "_out.pgm";
    {
        std::ofstream o(in, std::ios::binary);
        o << "P5\n" << W * n << " " << H * n << "\n65535\n";
        for (int y = 0; y < H * n; ++y)
            for (int x = 0; x < W * n; ++x) {
                // The image samples cell centres, at 1/6, 1/2 and 5/6 of a pixel for n = 3, while
                // the regular generator uses 1/4, 1/2 and 3/4. Both are symmetric about the
                // pixel's centre, so the means differ only slightly; the tolerance of 1/255 below
                // allows for that.
                const unsigned v16 = (unsigned)std::lround(f((x + 0.5) / n, (y + 0.5) / n) * 65535);
                // A binary PGM with a maximum above 255 stores two bytes per pixel, the high byte
                // first.
                o.put((char)(v16 >> 8)).put((char)(v16 & 0xFF));
            }
    }
    // The exclamation mark makes convert use exactly W x H instead of fitting the aspect ratio.
    const std::string cmd = "convert '" + in + "' -filter Box -resize " + std::to_string(W) + "x" +
                            std::to_string(H) + "! -depth 16 'pgm:" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream r(out, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    r >> magic >> w >> h >> max;
    // Exactly one whitespace byte separates the header from the pixels. Skipping whitespace in
    // general could swallow pixel bytes that happen to have such values.
    r.get();
    ASSERT_EQ(w, W);
    ASSERT_EQ(h, H);
    for (int i = 0; i < W * H; ++i) {
        unsigned char b[2];
        ASSERT_TRUE(r.read((char *)b, 2));
        EXPECT_NEAR(ours[(size_t)i], (b[0] << 8 | b[1]) / 65535.0, 1.0 / 255) << i;
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    RiShaderDestroy(shader);
}

// ---- Adaptive sampling ----

struct AdaptiveCase {
    const char *name;
    RtNat32 level;
    std::function<void(RtShadeContext *)> colour;
    int shades; // expected shade calls
    int added;  // expected samples given to the reconstruction filter
};

// Equal colour and alpha everywhere, so nothing calls for refinement.
void flat(RtShadeContext *c) {
    c->Co[0] = c->Co[1] = c->Co[2] = 0.5;
    c->alpha = 1;
}
// Brightens only positions with x above 0.8 and y below 0.2, so one of the pixel's four corners
// differs from the rest.
void oneCorner(RtShadeContext *c) {
    flat(c);
    if (c->Xo > 0.8 && c->Yo < 0.2) c->Co[0] = c->Co[1] = c->Co[2] = 1.0;
}
// Changes alpha alone at that same corner and keeps the colour flat, so any refinement must come
// from the alpha comparison.
void alphaCorner(double alpha, RtShadeContext *c) {
    flat(c);
    if (c->Xo > 0.8 && c->Yo < 0.2) c->alpha = alpha;
}

TEST_F(FilterTest, AdaptiveSamplingFollowsItsCases) {
    // Four shades mean that the corners were similar and sampling stopped there. The two alpha
    // cases bracket the limit: a gap of 0.25 passes as similar, one of 0.4 does not. In every case
    // here each added sample was shaded, none interpolated.
    const AdaptiveCase cases[] = {
        {"flat pixel: four corners", 2, flat, 4, 4},
        {"level 1, one corner differs", 1, oneCorner, 10, 10},
        {"alphas 1.0 and 0.75 are similar", 2, [](RtShadeContext *c) { alphaCorner(0.75, c); }, 4, 4},
        {"alphas 1.0 and 0.6 differ", 1, [](RtShadeContext *c) { alphaCorner(0.6, c); }, 10, 10},
    };
    for (const AdaptiveCase &c : cases) {
        SCOPED_TRACE(c.name);
        RtPulseGenerator *g = generator(RiFilterKindAdaptive);
        setLevel(g, c.level);
        RtFilter *f = filter(g, reconstruction(countingBox));
        // Reset for each case, since SetUp clears the counter only once for the whole loop.
        g_added = 0;
        Shading s{c.colour};
        ASSERT_EQ(RiFilterRun(f, nullptr, nullptr, shadeAt, context, &s), 0u);
        EXPECT_EQ(s.calls, c.shades);
        EXPECT_EQ(g_added, c.added);
    }
}

// At level 2 a refined corner leaves the other children shallower: the fill
// pass adds interpolated samples, and the whole tree stays within its bound.
TEST_F(FilterTest, AdaptiveFillGivesEveryRegionTheSameDensity) {
    // No level is set, so this runs at the default of 2, which AdaptiveParameters checks.
    RtPulseGenerator *g = generator(RiFilterKindAdaptive);
    RtFilter *f = filter(g, reconstruction(countingBox));
    Shading s{oneCorner};
    ASSERT_EQ(RiFilterRun(f, nullptr, nullptr, shadeAt, context, &s), 0u);
    // Interpolated samples reach the reconstruction filter without a shade call, so more are added
    // than shaded.
    EXPECT_GT(g_added, s.calls);
    EXPECT_LE(s.calls, 41);
}

TEST_F(FilterTest, AdaptiveWithEveryCornerMissingFinishesWith2) {
    RtFilter *f = filter(generator(RiFilterKindAdaptive), reconstruction(countingBox));
    Shading s{flat};
    EXPECT_EQ(RiFilterRun(f, missAll, nullptr, shadeAt, context, &s), 2u);
    EXPECT_EQ(s.calls, 0);
    EXPECT_EQ(g_added, 0);
}

// The limit lies above 0.05 and at most at 0.0625. The same generator is refused and then
// accepted, so the coverage is asked for at each call, not kept from its creation.
TEST_F(FilterTest, AdaptiveDeclinesASmallFragment) {
    fragment().coverage = 0.05;
    RtPulseGenerator *g = generator(RiFilterKindAdaptive);
    EXPECT_EQ(RiPulseGeneratorAllowed(g), 2u);
    EXPECT_EQ(RiPulseGeneratorReset(g), 2u);
    fragment().coverage = 0.0625;
    EXPECT_EQ(RiPulseGeneratorAllowed(g), 0u);
}

TEST_F(FilterTest, AdaptiveDeclinesWithoutTheAdvancedRenderer) {
    fragment().absent = true;
    // SetUp already ran an update while the functions were on offer; this one lets the module
    // notice that they are gone.
    RiSystemUpdate();
    RtPulseGenerator *g = generator(RiFilterKindAdaptive);
    EXPECT_EQ(RiPulseGeneratorAllowed(g), 2u);
    EXPECT_EQ(RiPulseGeneratorReset(g), 2u);
}

// A position whose shading fails counts as a miss: the run ends, with the
// failure, after a bounded number of shades.
TEST_F(FilterTest, FailingShadesEndTheRun) {
    for (RtNat32 level : {1u, 2u, 4u}) {
        RtPulseGenerator *g = generator(RiFilterKindAdaptive);
        setLevel(g, level);
        RtFilter *f = filter(g, reconstruction(countingBox));
        // The colour is still written, but each shade reports failure. At most four calls are
        // allowed whatever the level, so failed corners must not lead to further subdivision.
        Shading s{oneCorner, 0, RI_ERR_FAILURE};
        EXPECT_TRUE(RI_STATUS_FAILED(RiFilterRun(f, nullptr, nullptr, shadeAt, context, &s)));
        EXPECT_LE(s.calls, 4);
    }
}

TEST_F(FilterTest, AdaptiveParameters) {
    RtPulseGenerator *g = generator(RiFilterKindAdaptive);
    RtData d{};
    ASSERT_EQ(RiPulseGeneratorGetParameter(g, 2, &d), 0u);
    EXPECT_EQ(d.type, (RtType)RI_TYPE_NAT32);
    EXPECT_EQ(d.u.n32, 2u);
    ASSERT_EQ(RiPulseGeneratorGetParameter(g, 3, &d), 0u);
    EXPECT_EQ(d.type, (RtType)RI_TYPE_FLOAT);
    // The type is RI_TYPE_FLOAT, yet the value is read from the double member. The exact
    // comparison holds only if 0.1 was kept in double precision.
    EXPECT_EQ(d.u.d, 0.1);
    EXPECT_EQ(RiPulseGeneratorGetParameter(g, 0, &d), RI_ERR_BAD_ARG);
}

// ---- The generic filter shader's instances ----

int g_counted = 0;
RtStatus countShade(RtShadeContext *, void *) {
    ++g_counted;
    return 0;
}

// Reaches a shader's private record through the module's published callback, so the filter module
// must be installed and started. The record stays the same across updates, while the generator and
// filters it points to may be replaced.
RtGenericFilterRecord *recordOf(RtShader *shader) {
    using PrivateData = void *(*)(RtShader *);
    return static_cast<RtGenericFilterRecord *>(((PrivateData)RiCallBackGet(RI_CALLBACK_FILTER_PRIVATE_DATA))(shader));
}

TEST_F(FilterTest, NewInstanceBuildsRegularOffsetBoxOnUpdate) {
    RtShader *shader = RiShaderCreate(RI_SHADER_CLASS_FILTER_SHADER, "generic filter");
    ASSERT_NE(shader, nullptr);
    RtGenericFilterRecord *r = recordOf(shader);
    ASSERT_NE(r, nullptr);
    // Creating the shader builds no filter yet; that waits for the first update.
    EXPECT_EQ(r->filter, nullptr);
    RiShaderExecuteEntry(shader, 4, nullptr);
    ASSERT_NE(r->generator, nullptr);
    EXPECT_EQ(r->generator->kind, (RtFilterKind)RiFilterKindRegular);
    EXPECT_EQ(r->reconstructionFilter->kind, (RtFilterKind)RiFilterKindBox);
    EXPECT_EQ(r->mapTest, (RtFilterMapTest)RiFilterMapOffset);
    RtData d{};
    ASSERT_EQ(RiPulseGeneratorGetParameter(r->generator, 0, &d), 0u);
    // The default width is 2, which is set nowhere in this test.
    EXPECT_EQ(d.u.i32, 2);
    // The adaptive generator and the Gaussian filter after an update.
    RtData adaptive = makeNat32(1, RI_TYPE_ENUM), gaussian = makeNat32(0x12, RI_TYPE_ENUM);
    ASSERT_EQ(RiShaderSetArg(shader, "pulse generator", &adaptive), 0u);
    ASSERT_EQ(RiShaderSetArg(shader, "reconstruction filter", &gaussian), 0u);
    RiShaderExecuteEntry(shader, 4, nullptr);
    // Read through r again, because the update may have replaced the objects seen before.
    EXPECT_EQ(r->generator->kind, (RtFilterKind)RiFilterKindAdaptive);
    EXPECT_EQ(r->reconstructionFilter->kind, (RtFilterKind)RiFilterKindGaussian);
    RiShaderDestroy(shader);
}

// Without a pixel coverage polygon (or with a fragment too small for the
// adaptive generator) only the fallback runs: the shade function is never
// called and the point keeps its values.
TEST_F(FilterTest, ShadeWithoutCoverageRunsOnlyTheFallback) {
    RtShader *shader = RiShaderCreate(RI_SHADER_CLASS_FILTER_SHADER, "generic filter");
    ASSERT_NE(shader, nullptr);
    RtData adaptive = makeNat32(1, RI_TYPE_ENUM);
    ASSERT_EQ(RiShaderSetArg(shader, "pulse generator", &adaptive), 0u);
    RiShaderExecuteEntry(shader, 4, nullptr);
    RtShadingGlobals *g = RiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    // A marker value that is exact in binary, so the equality test below detects any write to the
    // colour.
    g->Co[0] = 0.125;
    g_counted = 0;
    // At 1.0 the fragment is large enough for the adaptive generator, so only the lacking polygon
    // stops the sampling; at 0.05 the size alone would. Both still answer 0.
    for (double covered : {1.0, 0.05}) {
        fragment().coverage = covered;
        EXPECT_EQ(RiGenericFilterShade(recordOf(shader), g, nullptr, countShade), 0u);
        EXPECT_EQ(g->Co[0], 0.125);
    }
    EXPECT_EQ(g_counted, 0);
    RiShaderDestroy(shader);
}

} // namespace
