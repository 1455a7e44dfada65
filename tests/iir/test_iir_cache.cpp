// The per-pixel cache: samples and light terms written during a recording
// run and read back in a regeneration run, regions and spans, overflow
// layers, shading keys, memory figures and the memory limit.
#include "iir_cache_fixture.h"

#include <array>
#include <map>
#include <tuple>

namespace {

struct Span {
    RtInt32 row, x0, x1, data;
    bool operator==(const Span &o) const { return std::tie(row, x0, x1, data) == std::tie(o.row, o.x0, o.x1, o.data); }
};
std::ostream &operator<<(std::ostream &os, const Span &s) {
    return os << "{" << s.row << ": " << s.x0 << ".." << s.x1 << " @" << s.data << "}";
}

std::vector<Span> spansOf(RtScreenBufferRegion *region) {
    std::vector<Span> out;
    RtInt32 handle = 0;
    if (!region || RiScreenBufferRegionAccessBegin(region, &handle) != 0) return out;
    for (;;) {
        Span s{};
        RtEnum walk = 0;
        if (RiScreenBufferRegionSpanAccessNext(region, handle, &s.row, &s.x0, &s.x1, &s.data, &walk) != 0 ||
            walk != RI_SCREEN_BUFFER_WALK_SPAN)
            break;
        out.push_back(s);
    }
    RiScreenBufferRegionAccessEnd(region, handle);
    return out;
}

// Fills a sample with values that tell the pixel apart.
void fill(RtIIRSample *s, RtInt32 x, RtInt32 y) {
    for (int i = 0; i < 3; ++i) {
        s->result[i] = x + 100.0 * y + 0.25 * i;
        s->Pw[i] = x * 2.0 + i;
        s->Ng[i] = y * 3.0 - i;
        s->N[i] = 0.5 * i + x;
    }
    s->modI = 7.0 + x;
    s->inside_solid = (x + y) & 1;
}

int gStops = 0;

} // namespace

// Stand-in for the module's stop at the memory limit: counts the calls.
RtStatus riIIRRecordingStop(RtIIRObject *) {
    ++gStops;
    return 0;
}

namespace {

// Samples of 25 consecutive pixels are written in runs of ten, and every
// pixel's fields come back from the planes in a later run.
TEST_F(IIRCacheTest, SamplesRoundTripThroughPlanesInRunsOfTen) {
    RtPrim *p = prim(7);
    ASSERT_EQ(begin(RI_IIR_MODE_RECORD), 0u);
    RtIIRLayer *layer = nullptr;
    ASSERT_EQ(riIIRLayerFindOrCreateTop(&object, p, &layer), 0u);
    std::vector<std::pair<RtInt32, RtInt32>> pixels;
    for (RtInt32 x = 0; x < 25; ++x) pixels.push_back({x, 3});
    for (RtInt32 x : {2, 3, 4, 7, 8}) pixels.push_back({x, 4});
    for (auto [x, y] : pixels) {
        RtIIRSample *s = nullptr;
        ASSERT_EQ(riIIRSampleTake(layer, x, y, &s), 0u);
        ASSERT_NE(s, nullptr);
        fill(s, x, y);
    }
    ASSERT_EQ(riIIRCacheRunEnd(), 0u);
    EXPECT_EQ(spansOf(layer->sampleRegion),
              (std::vector<Span>{{3, 0, 9, 0}, {3, 10, 19, 10}, {3, 20, 24, 20}, {4, 2, 4, 25}, {4, 7, 8, 28}}));
    // The root gathers the pixels of top-level layers.
    std::vector<Span> root = spansOf(object.rootLayer->sampleRegion);
    RtInt32 rootPixels = 0;
    for (const Span &s : root) rootPixels += s.x1 - s.x0 + 1;
    EXPECT_EQ(rootPixels, 30);

    ASSERT_EQ(begin(RI_IIR_MODE_REGENERATE), 0u);
    for (auto it = pixels.rbegin(); it != pixels.rend(); ++it) { // any order
        auto [x, y] = *it;
        RtIIRSample *s = nullptr;
        ASSERT_EQ(riIIRSampleFetch(layer, x, y, &s), 0u) << x << "," << y;
        RtIIRSample want{};
        fill(&want, x, y);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(s->result[i], want.result[i]) << x << "," << y;
        if (layer->flags & 0x4u) {
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(s->Pw[i], want.Pw[i]);
                EXPECT_EQ(s->Ng[i], want.Ng[i]);
            }
        }
        if (layer->flags & 0x8000u) {
            EXPECT_EQ(s->modI, want.modI);
        }
    }
    RtIIRSample *none = nullptr;
    EXPECT_NE(riIIRSampleFetch(layer, 5, 4, &none), 0u); // not in the layer
    EXPECT_EQ(none, nullptr);
}

// A layer whose terms 1 and 2 were laid out gets an overflow layer for
// term 3; at the end of the render one layout holds all three.
TEST_F(IIRCacheTest, LateReflectanceNumberOverflowsAndIsReorganised) {
    RtPrim *p = prim(9);
    ASSERT_EQ(begin(RI_IIR_MODE_RECORD), 0u);
    ASSERT_EQ(riIIRLightSlotsSetup(&object, 1), 0u);
    RtIIRLayer *layer = nullptr;
    ASSERT_EQ(riIIRLayerFindOrCreateTop(&object, p, &layer), 0u);
    auto colour = [](RtNat32 slot, RtNat32 n, RtInt32 x, RtInt32 y) {
        return std::array<RtDouble, 3>{1000.0 * slot + n, double(x), double(y)};
    };
    std::map<std::tuple<RtNat32, RtNat32, RtInt32, RtInt32>, std::array<RtDouble, 3>> want;
    for (RtInt32 y = 0; y < 3; ++y)
        for (RtInt32 x = 0; x < 14; ++x) {
            RtIIRSample *s = nullptr;
            ASSERT_EQ(riIIRSampleTake(layer, x, y, &s), 0u);
            for (RtNat32 slot : {0u, 1u})
                for (RtNat32 n : {1u, 2u, 3u}) {
                    if (n == 3 && (y == 0 && x < 5)) continue; // 3 appears late
                    auto c = colour(slot, n, x, y);
                    ASSERT_EQ(riIIRTermRecord(layer, slot, n, x, y, c.data()), 0u);
                    want[{slot, n, x, y}] = c;
                }
            if (y == 0 && x == 6) {
                EXPECT_NE(layer->overflow, nullptr);
                EXPECT_EQ(layer->termCount, 2u);
            }
        }
    ASSERT_EQ(riIIRCacheRunEnd(), 0u);
    EXPECT_EQ(layer->overflow, nullptr);
    EXPECT_EQ(layer->termCount, 3u);

    ASSERT_EQ(begin(RI_IIR_MODE_REGENERATE), 0u);
    for (auto &[key, c] : want) {
        auto [slot, n, x, y] = key;
        RtDouble got[3] = {-1, -1, -1};
        ASSERT_TRUE(riIIRTermFetch(layer, slot, n, x, y, got)) << slot << " " << n << " " << x << "," << y;
        EXPECT_EQ(got[0], c[0]);
        EXPECT_EQ(got[1], c[1]);
        EXPECT_EQ(got[2], c[2]);
    }
    RtDouble got[3] = {-1, -1, -1};
    if (riIIRTermFetch(layer, 0, 3, 1, 0, got)) { // never recorded there: black
        EXPECT_EQ(got[0], 0.0);
        EXPECT_EQ(got[1], 0.0);
    }
    EXPECT_FALSE(riIIRTermFetch(layer, 0, 5, 1, 0, got)); // never recorded at all
    EXPECT_FALSE(riIIRTermFetch(layer, 0, 1, 20, 0, got)); // outside the layer
}

// Reflectance numbers index 13-entry tables: 13 and above are not cached
// (the shading core evaluates them each time) and leave the layer as it was.
TEST_F(IIRCacheTest, ReflectanceNumbersFromThirteenAreNotCached) {
    RtPrim *p = prim(3);
    ASSERT_EQ(begin(RI_IIR_MODE_RECORD), 0u);
    ASSERT_EQ(riIIRLightSlotsSetup(&object, 1), 0u);
    RtIIRLayer *layer = nullptr;
    ASSERT_EQ(riIIRLayerFindOrCreateTop(&object, p, &layer), 0u);
    RtIIRSample *s = nullptr;
    ASSERT_EQ(riIIRSampleTake(layer, 0, 0, &s), 0u);
    const RtDouble c[3] = {1, 2, 3};
    for (RtNat32 n : {13u, 14u, 31u, 40u, 65535u}) EXPECT_EQ(riIIRTermRecord(layer, 0, n, 0, 0, c), 0u);
    EXPECT_EQ(layer->termCount, 0u);
    EXPECT_EQ(riIIRTermRecord(layer, 0, 12, 0, 0, c), 0u);
    EXPECT_EQ(layer->termCount, 1u);
    ASSERT_EQ(riIIRCacheRunEnd(), 0u);
    ASSERT_EQ(begin(RI_IIR_MODE_REGENERATE), 0u);
    RtDouble got[3] = {};
    EXPECT_TRUE(riIIRTermFetch(layer, 0, 12, 0, 0, got));
    EXPECT_EQ(got[2], 3.0);
    for (RtNat32 n : {13u, 31u, 40u}) EXPECT_FALSE(riIIRTermFetch(layer, 0, n, 0, 0, got));
    EXPECT_FALSE(riIIRLightBitTestAndSet(&object, 0, 0, 40));
}

// Two surfaces whose packed 32-bit keys collide (a material id reaching
// into the contents bits) still get layers of their own; one surface seen
// twice shares its layer, and a child layer of the same surface shares the
// material node.
TEST_F(IIRCacheTest, CollidingPackedKeysNeverShareALayer) {
    RtPrim *a = prim(5);
    RtPrim *b = prim(0, {0x406});
    RtNat32 ca = RiContentsGetId(RiPrimitiveGetContents(a));
    RtNat32 cb = RiContentsGetId(RiPrimitiveGetContents(b));
    ASSERT_NE(ca, cb);
    RiMaterialSetId(RiPrimitiveGetMaterial(b), 5u + ((ca - cb) << 22));
    ASSERT_EQ(riIIRShadingKey(a), riIIRShadingKey(b));

    ASSERT_EQ(begin(RI_IIR_MODE_RECORD), 0u);
    RtIIRLayer *la = nullptr, *lb = nullptr, *again = nullptr, *child = nullptr;
    ASSERT_EQ(riIIRLayerFindOrCreateTop(&object, a, &la), 0u);
    ASSERT_EQ(riIIRLayerFindOrCreateTop(&object, b, &lb), 0u);
    ASSERT_EQ(riIIRLayerFindOrCreateTop(&object, a, &again), 0u);
    EXPECT_NE(la, lb);
    EXPECT_NE(la->node, lb->node);
    EXPECT_EQ(la, again);
    EXPECT_EQ(la->key, lb->key); // the packed key itself is kept as it is
    ASSERT_EQ(riIIRLayerFindOrCreateChild(&object, la, 1, a, &child), 0u);
    EXPECT_EQ(child->node, la->node);
    EXPECT_EQ(child->rayKind, 1u);
    EXPECT_EQ(la->node->refs, 2u);
    // Pixels find their layer through the set.
    RtIIRSample *s = nullptr;
    ASSERT_EQ(riIIRSampleTake(lb, 4, 1, &s), 0u);
    ASSERT_EQ(riIIRSampleTake(la, 5, 1, &s), 0u);
    ASSERT_EQ(riIIRCacheRunEnd(), 0u);
    EXPECT_EQ(riIIRLayerSetFindPixel(object.layers, 4, 1), lb);
    EXPECT_EQ(riIIRLayerSetFindPixel(object.layers, 5, 1), la);
    EXPECT_EQ(object.layers->head, la); // the found layer moves to the front
    EXPECT_EQ(riIIRLayerSetFindPixel(object.layers, 6, 1), nullptr);
}

// Layers, layer sets and material nodes count in the memory figure while
// they exist; releasing the cache gives everything back.
TEST_F(IIRCacheTest, MemoryFigureFollowsLayersSetsAndNodes) {
    const RtNat32 start = object.memory; // 120 + the top-level set
    EXPECT_EQ(start, 120u + RI_IIR_SET_SIZE);
    RtPrim *a = prim(5);
    RtPrim *b = prim(6);
    ASSERT_EQ(begin(RI_IIR_MODE_RECORD), 0u); // makes the root layer
    RtNat32 perLayer = RI_IIR_LAYER_SIZE + 4 * RI_IIR_SET_SIZE;
    EXPECT_EQ(object.memory, start + perLayer + RI_IIR_NODE_SIZE);
    RtIIRLayer *la = nullptr, *lb = nullptr, *child = nullptr;
    ASSERT_EQ(riIIRLayerFindOrCreateTop(&object, a, &la), 0u);
    ASSERT_EQ(riIIRLayerFindOrCreateTop(&object, b, &lb), 0u);
    ASSERT_EQ(riIIRLayerFindOrCreateChild(&object, la, 0, b, &child), 0u);
    EXPECT_EQ(object.memory, start + 4 * perLayer + 3 * RI_IIR_NODE_SIZE);
    RtIIRSample *s = nullptr;
    ASSERT_EQ(riIIRSampleTake(la, 0, 0, &s), 0u);
    EXPECT_EQ(object.termMemory, RI_IIR_TERM_RECORD_SIZE);
    ASSERT_EQ(riIIRCacheRunEnd(), 0u);
    EXPECT_EQ(object.termMemory, 0u); // term records live for one run
    riIIRCacheRelease(&object, 1);
    EXPECT_EQ(object.memory, start);
    EXPECT_EQ(object.materialRing, nullptr);
}

struct LimitCase {
    const char *name;
    RtNat32 answer;
    bool keepsCache;
};

class IIRMemoryLimitTest : public IIRCacheTest, public ::testing::WithParamInterface<LimitCase> {};

int gLimitCalls = 0;
RtNat32 gLimitAnswer = 1;
RtStatus countingLimit(RtIIRObject *, RtNat32 *, RtNat32 *answer, RtData *) {
    ++gLimitCalls;
    *answer = gLimitAnswer;
    return 0;
}

// Above the limit the callback is asked once per row while it answers 0 or
// 1 and caching goes on; answers 2 and 3 stop caching: the cache is
// released, recording stops, and 2 also interrupts the render.
TEST_P(IIRMemoryLimitTest, CallbackDecidesAtEveryRow) {
    const LimitCase &c = GetParam();
    gLimitCalls = 0;
    gStops = 0;
    gLimitAnswer = c.answer;
    object.memoryLimit = 1;
    RtPrim *p = prim(4);
    ASSERT_EQ(begin(RI_IIR_MODE_RECORD, countingLimit), 0u);
    ASSERT_EQ(riIIRLightSlotsSetup(&object, 1), 0u);
    RtIIRLayer *layer = nullptr;
    ASSERT_EQ(riIIRLayerFindOrCreateTop(&object, p, &layer), 0u);
    const RtDouble colour[3] = {1, 1, 1};
    int taken = 0;
    for (RtInt32 y = 0; y < 5; ++y)
        for (RtInt32 x = 0; x < 4; ++x) {
            RtIIRSample *s = nullptr;
            riIIRSampleTake(layer, x, y, &s);
            if (!s) continue;
            ++taken;
            fill(s, x, y);
            riIIRTermRecord(layer, 0, 1, x, y, colour);
        }
    riIIRCacheRunEnd();
    if (c.keepsCache) {
        EXPECT_EQ(gLimitCalls, 5); // rows 1 to 4 and the end
        EXPECT_EQ(gStops, 0);
        EXPECT_EQ(taken, 20);
        ASSERT_EQ(begin(RI_IIR_MODE_REGENERATE), 0u);
        RtIIRSample *s = nullptr;
        ASSERT_EQ(riIIRSampleFetch(layer, 3, 4, &s), 0u);
        EXPECT_EQ(s->result[0], 403.0);
        RtDouble got[3] = {};
        EXPECT_TRUE(riIIRTermFetch(layer, 0, 1, 3, 4, got));
        riIIRCacheRunEnd();
        // What stays counted is the layer's light-term table.
        EXPECT_EQ(object.termMemory, object.lightSlots * RI_IIR_TERM_ENTRY_SIZE);
    } else {
        EXPECT_EQ(object.termMemory, 0u);
        EXPECT_EQ(gLimitCalls, 1);
        EXPECT_EQ(gStops, 1);
        EXPECT_EQ(taken, 4); // the first row only
        EXPECT_EQ(object.layers->head, nullptr);
        EXPECT_EQ(object.rootLayer, nullptr);
        EXPECT_EQ(object.memoryLimitState, c.answer);
        EXPECT_EQ(statusWord & 0x40u, c.answer == 2 ? 0x40u : 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, IIRMemoryLimitTest,
                         ::testing::Values(LimitCase{"Continue0", 0, true}, LimitCase{"Continue1", 1, true},
                                           LimitCase{"Interrupt", 2, false}, LimitCase{"Stop", 3, false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
