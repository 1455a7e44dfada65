// shadowmap.cpp - shadow data of lights: the shadow-map record, the four map
// kinds (spot, omnidirectional, orthographic, area), the rendering of their
// depth images through the "Shadow Map" renderer with the capture of the
// delivered scan lines, trimming to the part that saw geometry, validation
// against the light's parameters, the small calculations of light shaders,
// the shadow bounds, a picture of a map, the shadow data of lights and light
// lists, and the ray-traced depth pass's point hook.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "quarn/riimage.h"
#include "quarn/rilight.h"
#include "quarn/riview.h"
#include "rishader/shadint.h"

namespace {

// Message numbers passed to shDiagnostic. The begin and end numbers bracket the work on one light,
// and the failed number follows the end when that light's status has bit 0x4 set.
enum {
    DIAG_SHADOW_BEGIN = 454,
    DIAG_SHADOW_END = 455,
    DIAG_SHADOW_FAILED = 456,
    DIAG_LIGHT_LIST_LOST = 991,
    DIAG_SHADOWS_FAILED = 1231,
};

constexpr RtStatus STATUS_INFO = 0x08000000u;
constexpr RtStatus STATUS_WARNING = 0x20000000u;
constexpr RtStatus STATUS_LIST_LOST = 0x20000002u;
// An interrupt has its own bit, apart from the failure test, so callers must check both
// RI_STATUS_FAILED and this bit before they keep a map.
constexpr RtStatus STATUS_INTERRUPT = 0x40u;
constexpr RtNat32 INTERRUPT_BIT = 0x40u;

constexpr RtControlId CONTROL_REPEAT = 0x1000Bu;
constexpr RtControlId CONTROL_RELEASE_LISTS = 0x2000Bu;
constexpr RtControlId CONTROL_FACETER = 0xD0002u;
constexpr RtModuleId MODULE_FACETER = 13;
constexpr RtControlId CALLBACK_SCAN_LINE = 0xC0001u;
constexpr RtNat32 EXECUTE_SHADOW_MAP = 0x200003u;
constexpr RtControlId CALLBACK_LIGHT_LIST_SET = 0x50597u;
constexpr RtPrimFlag FLAG_RETAINED = 0x2000u;
constexpr RtPrimFlag FLAG_RETAINED_MARK = 0x4000000u;
constexpr RtPrimFlag FLAG_RETAINED_ADD = 0x2000000u;
constexpr RtNat32 EXPAND_FLAGS = 70;

constexpr double NOTHING = RI_SHADOW_NOTHING;

// ---- Small vector helpers --------------------------------------------------------

void cross(const RtDouble a[3], const RtDouble b[3], RtDouble out[3]) {
    // The product is built in a local array first, so out may be the same array as a or b without
    // spoiling later terms.
    const RtDouble r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    std::memcpy(out, r, sizeof r);
}

void unit(RtDouble v[3]) {
    const RtDouble l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero vector is left as it is instead of being divided by zero, so callers can get a zero
    // axis back from parallel inputs.
    if (l > 0) v[0] /= l, v[1] /= l, v[2] /= l;
}

RtDouble dot(const RtDouble a[3], const RtDouble b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The comparison is exact, with no tolerance, and a null b counts as different. A light that
// passes a null vector to a validator therefore makes its map invalid.
bool same3(const RtDouble a[3], const RtDouble *b) {
    return b && a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// A null source gives the zero vector, so the create functions accept missing vectors without a
// check of their own.
void copy3(RtDouble out[3], const RtDouble *in) {
    if (in) std::memcpy(out, in, 3 * sizeof(RtDouble));
    else out[0] = out[1] = out[2] = 0;
}

RtNat32 *interruptWord(RtShadingState *s) { return s ? s->hooks.interruptWord : nullptr; }

// Without an interrupt word the answer is false, and rendering can then be stopped only through
// the returned statuses.
bool interrupted(RtShadingState *s) {
    const RtNat32 *w = interruptWord(s);
    return w && (*w & INTERRUPT_BIT);
}

// The light list setter of the lights part, reached by its callback id so
// that shadow rendering works whether or not light lists are held.
RtStatus lightListSet(RtGenericReference *list) {
    using Set = RtStatus (*)(RtGenericReference *);
    // When no setter is registered the call counts as done, so renderEnd does not report a lost
    // light list.
    auto set = (Set)RiCallBackGet(CALLBACK_LIGHT_LIST_SET);
    return set ? set(list) : 0;
}

// A new map record of the kind, cleared; null when memory is exhausted.
RtShadowMap *newMap(RtInt32 type) {
    auto *m = static_cast<RtShadowMap *>(RiAllocate(sizeof(RtShadowMap)));
    if (!m) return nullptr;
    // Clearing the record leaves no depth buffer and valid at 0, so RiLightShadowMapDestroy can
    // take a map whose render failed before anything was allocated.
    std::memset((void *)m, 0, sizeof *m);
    m->type = type;
    m->depthFactor = m->depthFactor2 = 1.0;
    return m;
}

void freeDepths(RtShadowMap *m) {
    // One allocation serves all faces and is held by face 0. The depth pointers of the other faces
    // point into it and must not be freed one by one.
    RiDeallocate(m->faces[0].depths);
    for (auto &f : m->faces) f = RtShadowMapFace{};
}

// ---- Rendering the depth images -------------------------------------------------

// What the begin of a render saved, for its end to put back.
struct RenderFrame {
    // Each flag tells whether the value beside it was really taken, so renderEnd puts back only
    // what renderBegin managed to save or push.
    RtShadingState *s = nullptr;
    RtData repeat{};
    bool repeatSaved = false;
    bool pushed = false;
    RtNat32 geometryContext = 0;
    bool contextSaved = false;
    RtGenericReference *lights = nullptr;
    // A separate flag is needed because a null light list is itself a valid value to put back.
    bool lightsSaved = false;
    bool viewPushed = false;
};

// The scan-line callback of the render: copies one delivered line of
// depths to the next free place of the buffer; lines beyond the buffer are
// dropped.
RtStatus captureLine(const RtDouble *line) {
    RtShadingState *s = shState();
    if (!s || !line) return SH_REFUSED;
    ShShadows &sh = s->shadows;
    // The check asks for room for a whole line. At resolution 4 a line is 32 bytes and a one-face
    // buffer 128, so four lines are stored and a fifth is dropped. Dropping answers 0, so the
    // renderer goes on.
    if (!sh.capture || sh.capture + sh.lineBytes > sh.captureEnd) return 0;
    // The callback gets no length, so the delivered line must hold at least as many doubles as the
    // resolution set on the view.
    std::memcpy(sh.capture, line, sh.lineBytes);
    sh.capture += sh.lineBytes;
    return 0;
}

RtStatus renderBegin(RenderFrame &f) {
    RtShadingState *s = f.s;
    // An interrupt left over from earlier work is cleared first, or it would stop this render
    // before it began.
    if (RtNat32 *w = interruptWord(s)) *w = 0;
    if (RiControlGet(CONTROL_REPEAT, &f.repeat) == 0) {
        f.repeatSaved = true;
        // The changed value starts as a copy of the saved one, so the type and other fields stay
        // right and f.repeat is kept untouched for renderEnd.
        RtData one = f.repeat;
        one.u.n32 = 1;
        RiControlSet(CONTROL_REPEAT, &one);
    }
    f.pushed = RiShadingPushEnvironmentContext(s) == 0;
    // The current geometry context is remembered before context 0 is made current. If it cannot be
    // read it is not changed either.
    if (RiGeometryStateGetContext(nullptr, &f.geometryContext) == 0) {
        f.contextSaved = true;
        RiGeometryStateSetContext(nullptr, 0);
    }
    if (s->shadows.boundsValid) RiBoundsSet(s->shadows.bounds);
    // The list must be fetched before the next call empties it, or renderEnd would have nothing to
    // put back.
    f.lights = RiLightListGet();
    f.lightsSaved = true;
    lightListSet(nullptr);
    // Even on this early return the state has already been changed, so the caller must still run
    // renderEnd.
    if (RiShadingCheckInterrupt() == 64 || interrupted(s)) return STATUS_INTERRUPT;
    return 0;
}

// Puts back what the begin saved; answers the statuses of the putting back.
RtStatus renderEnd(RenderFrame &f) {
    RtStatus st = 0;
    if (f.contextSaved) RiGeometryStateSetContext(nullptr, f.geometryContext);
    // If the old list is refused, the list is left empty and the loss is reported with a warning
    // status, which reaches the caller of the render through the ORed result.
    if (f.lightsSaved && lightListSet(f.lights) != 0) {
        shDiagnostic(STATUS_LIST_LOST, DIAG_LIGHT_LIST_LOST);
        lightListSet(nullptr);
        st |= STATUS_LIST_LOST;
    }
    if (f.repeatSaved) RiControlSet(CONTROL_REPEAT, &f.repeat);
    if (f.pushed) RiShadingPopEnvironmentContext(f.s);
    return st;
}

// Trims each face of a filled buffer to the rows and columns that saw
// geometry and moves the windows to the front; answers the bytes kept.
size_t trimFaces(RtShadowMap *m, RtDouble *buffer, RtInt32 faces) {
    const size_t n = (size_t)m->resolution;
    // The write position runs through the same buffer that is being read. No window is larger than
    // its full face, so writing never passes the start of the face being read and later faces stay
    // intact.
    RtDouble *to = buffer;
    for (RtInt32 i = 0; i < faces; ++i) {
        const RtDouble *face = buffer + (size_t)i * n * n;
        // The limits start inverted, so the first pixel that saw geometry sets all four, and x1
        // still at -1 afterwards means there was none.
        RtInt32 x0 = (RtInt32)n, x1 = -1, y0 = (RtInt32)n, y1 = -1;
        for (size_t y = 0; y < n; ++y)
            for (size_t x = 0; x < n; ++x)
                if (face[y * n + x] < NOTHING) {
                    x0 = std::min(x0, (RtInt32)x), x1 = std::max(x1, (RtInt32)x);
                    y0 = std::min(y0, (RtInt32)y), y1 = std::max(y1, (RtInt32)y);
                }
        RtShadowMapFace &fr = m->faces[i];
        fr = RtShadowMapFace{};
        if (x1 < 0) continue; // saw nothing: an empty window
        // For example, with n = 4 and geometry in columns 1 to 2 and rows 1 to 3, w is 2 and six
        // doubles remain of sixteen. The first row is copied from element 1 * 4 + 1 = 5.
        const size_t w = (size_t)(x1 - x0 + 1);
        fr.xmin = x0, fr.xmax = x1, fr.ymin = y0, fr.ymax = y1;
        fr.depths = to; // an offset into the buffer until the buffer settles
        for (RtInt32 y = y0; y <= y1; ++y) {
            // Source and target can overlap when little is trimmed, which memmove allows and
            // memcpy does not.
            std::memmove(to, face + (size_t)y * n + (size_t)x0, w * sizeof(RtDouble));
            to += w;
        }
    }
    return (size_t)(to - buffer) * sizeof(RtDouble);
}

// Sets up the view of face i of the map (0 for one-face maps).
using FaceView = RtStatus (*)(RtShadowMap *m, RtInt32 face, RtView view);

// Renders the faces of the map (steps 2 to 4 of a render). The begin has
// run; the caller runs the end.
RtStatus renderFaces(RenderFrame &f, RtShadowMap *m, RtInt32 faces, RtInt32 requested, FaceView faceView) {
    RtShadingState *s = f.s;
    ShShadows &sh = s->shadows;
    // The view is pushed for the whole loop and each face sets it up anew. When the push fails the
    // map's old depths are still untouched.
    RtView view = RiViewPush();
    if (!view) return SH_NO_MEMORY;
    f.viewPushed = true;
    freeDepths(m);
    // The resolution as asked is kept beside the clamped one, because the validators compare with
    // what the light requests. Otherwise a light asking for more than the maximum would find its
    // map invalid each time.
    m->requestedResolution = requested;
    m->resolution = std::clamp(requested, 0, (RtInt32)RI_SHADOW_MAP_MAX_RESOLUTION);
    const size_t n = (size_t)m->resolution;
    // Six faces at the largest resolution take over 3 GB: sizes are kept in
    // size_t, and a buffer that cannot be had is refused.
    const size_t bytes = n * n * sizeof(RtDouble) * (size_t)faces;
    // A resolution of zero or less gives bytes = 0 and no buffer, which is answered like exhausted
    // memory.
    auto *buffer = bytes ? static_cast<RtDouble *>(RiAllocate(bytes)) : nullptr;
    RtStatus st = 0;
    if (!buffer) {
        m->valid = 0;
        st = SH_NO_MEMORY;
    } else {
        RiViewSetResolution(view, (RtNat32)n, (RtNat32)n, 1.0);
        // The callback receives only a line, so the target, its end and the line size travel
        // through the shading state. They must be set before the renderer is executed.
        sh.capture = reinterpret_cast<RtNat8 *>(buffer);
        sh.captureEnd = sh.capture + bytes;
        sh.lineBytes = n * sizeof(RtDouble);
        RiCallBackSet(CALLBACK_SCAN_LINE, (RtFunc)captureLine);
        // The loop ends at the first failure or interrupt, since a map with missing faces is
        // thrown away below in any case.
        for (RtInt32 i = 0; i < faces && !RI_STATUS_FAILED(st) && !(st & STATUS_INTERRUPT); ++i) {
            // Each face starts at its own place whatever the renderer delivered.
            sh.capture = reinterpret_cast<RtNat8 *>(buffer + (size_t)i * n * n);
            st |= faceView(m, i, view);
            if (RI_STATUS_FAILED(st)) break;
            st |= RiExecute(EXECUTE_SHADOW_MAP);
            if (interrupted(s)) st |= STATUS_INTERRUPT;
        }
        // The callback and the capture pointers are withdrawn before the buffer is trimmed, moved
        // or freed, so no later line can be written into it.
        RiCallBackSet(CALLBACK_SCAN_LINE, nullptr);
        sh.capture = sh.captureEnd = nullptr;
    }
    RiViewPop();
    f.viewPushed = false;
    if (!buffer) return st;
    if (st & STATUS_INTERRUPT) {
        RiDeallocate(buffer);
        m->valid = 0;
        return st;
    }
    if (RI_STATUS_FAILED(st)) {
        RiDeallocate(buffer);
        m->valid = 0;
        return st;
    }
    const size_t kept = trimFaces(m, buffer, faces);
    // No face saw geometry. This is not a failure: the status stays as it was, and the create
    // functions hand out a map with valid 0 and no depths.
    if (kept == 0) {
        RiDeallocate(buffer);
        for (auto &fr : m->faces) fr = RtShadowMapFace{};
        m->valid = 0;
        return st;
    }
    RtDouble *settled = buffer;
    if (kept < bytes) {
        // The unused tail is given back. The result may lie at another address, so the face
        // pointers set by trimFaces have to be adjusted afterwards.
        settled = static_cast<RtDouble *>(RiReallocate(buffer, kept));
        if (!settled) {
            RiDeallocate(buffer);
            for (auto &fr : m->faces) fr = RtShadowMapFace{};
            m->valid = 0;
            return st | SH_NO_MEMORY;
        }
    }
    // Each window keeps its element offset. If face 0 kept six doubles, the next window that saw
    // something starts at buffer + 6 and becomes settled + 6.
    for (RtInt32 i = 0; i < faces; ++i)
        if (m->faces[i].depths) m->faces[i].depths = settled + (m->faces[i].depths - buffer);
    // The first face record holds the allocation even when it saw nothing.
    if (!m->faces[0].depths) {
        // Keep the allocation reachable through face 0 with an empty window.
        m->faces[0].depths = settled;
        // RiShadowMapToImage answers no picture for this all-zero window, so the pointer held here
        // for freeing is not read as depths there.
        m->faces[0].xmin = m->faces[0].xmax = m->faces[0].ymin = m->faces[0].ymax = 0;
    }
    m->valid = 1;
    return st;
}

// A full render of the map: begin, faces, end.
RtStatus render(RtShadowMap *m, RtInt32 faces, RtInt32 requested, FaceView faceView) {
    RenderFrame f;
    f.s = shState();
    if (!f.s) return RI_NOT_STARTED;
    RtStatus st = renderBegin(f);
    // An interrupted begin skips the faces, but renderEnd runs on both paths, so the saved state
    // is put back whatever happened.
    if (!(st & STATUS_INTERRUPT)) st |= renderFaces(f, m, faces, requested, faceView);
    st |= renderEnd(f);
    return st;
}

// ---- Spot maps ------------------------------------------------------------------------

RtDouble limitedCone(RtDouble angle) { return std::clamp(angle, 0.0, 179.0); }

RtStatus spotView(RtShadowMap *m, RtInt32, RtView view) {
    // The view takes a target point rather than a direction, so the target is placed one direction
    // vector away from the light.
    const RtDouble to[3] = {m->position[0] + m->direction[0], m->position[1] + m->direction[1],
                            m->position[2] + m->direction[2]};
    RtStatus st = RiViewSetPinhole(view, m->position, to, m->up, RI_VIEW_PERSPECTIVE, limitedCone(m->angle));
    if (st) return st;
    // Clipping distances count only when far is greater than near. The unclipped create passes 0
    // and 0, which falls through to automatic clipping.
    if (m->farDistance > m->nearDistance) return RiViewSetClipping(view, m->nearDistance, m->farDistance);
    return RiViewAutoClipping(view);
}

RtStatus spotCreate(RtInt32 resolution, const RtDouble *position, const RtDouble *direction, const RtDouble *up,
                    RtDouble angle, RtDouble nearDistance, RtDouble farDistance, RtShadowMap **out) {
    if (!out) return SH_REFUSED;
    *out = nullptr;
    RtShadowMap *m = newMap(RI_SHADOW_MAP_SPOT);
    if (!m) return SH_NO_MEMORY;
    copy3(m->position, position);
    copy3(m->direction, direction);
    copy3(m->up, up);
    // The angle is stored as given, not limited, because the validator compares it with the
    // light's own parameter.
    m->angle = angle;
    m->nearDistance = nearDistance;
    m->farDistance = farDistance;
    const RtDouble cone = limitedCone(angle);
    copy3(m->viewDirection, direction);
    RiLightCalculateScreen(m->direction, m->up, m->screenX, m->screenY);
    // This is half the cone in radians: 90 degrees gives 0.785, whose tangent is 1, so the scale
    // is 0.5. A point on the cone's edge then lies 0.5 from the centre after division by its
    // distance.
    const RtDouble half = cone * M_PI / 360.0;
    // Very narrow cones get a scale of 0, since the tangent near zero would make the quotient huge
    // or infinite.
    const RtDouble scale = half < 0.001 ? 0.0 : 0.5 / std::tan(half);
    for (int i = 0; i < 3; ++i) m->screenX[i] *= scale, m->screenY[i] *= scale;
    RtStatus st = render(m, 1, resolution, spotView);
    // Only failures and interrupts discard the map. With any other nonzero status the caller still
    // receives it, and *out stays null after a discard.
    if (RI_STATUS_FAILED(st) || (st & STATUS_INTERRUPT)) {
        RiLightShadowMapDestroy(m);
        return st;
    }
    *out = m;
    return st;
}

// ---- Omnidirectional maps ----------------------------------------------------------

RtStatus omniView(RtShadowMap *m, RtInt32 face, RtView view) {
    // The face number is the index into this table, in the order +x, -x, +y, -y, +z, -z.
    static const RtDouble AXES[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    static const RtDouble UP_Z[3] = {0, 0, 1}, UP_X[3] = {1, 0, 0};
    const RtDouble *a = AXES[face];
    const RtDouble to[3] = {m->position[0] + a[0], m->position[1] + a[1], m->position[2] + a[2]};
    // Faces 4 and 5 look along z, where a z up vector would be parallel to the view, so they use
    // x. Six square views of 90 degrees together cover all directions around the light.
    RtStatus st = RiViewSetPinhole(view, m->position, to, face < 4 ? UP_Z : UP_X, RI_VIEW_PERSPECTIVE, 90.0);
    if (st) return st;
    return RiViewAutoClipping(view);
}

// ---- Orthographic maps --------------------------------------------------------------

RtStatus orthoView(RtShadowMap *m, RtInt32, RtView view) {
    // The view starts from the centre worked out by RiLightOrthoShadowMapCreate, not from the
    // light's position, so centre and size must be set before the faces are rendered.
    const RtDouble to[3] = {m->centre[0] + m->direction[0], m->centre[1] + m->direction[1],
                            m->centre[2] + m->direction[2]};
    RtStatus st = RiViewSetPinhole(view, m->centre, to, m->up, RI_VIEW_PARALLEL, m->size);
    if (st) return st;
    st = RiViewAutoClipping(view);
    RtDouble nearDistance = 0, farDistance = 0;
    // The near distance is known only after automatic clipping has chosen it. If it cannot be read
    // nearClip keeps its value, and the status returned is that of the clipping.
    if (RiViewGetClipping(view, &nearDistance, &farDistance) == 0) m->nearClip = nearDistance;
    return st;
}

// ---- Area maps ------------------------------------------------------------------------

void *pointerProperty(RtPrim *prim, RtPropertyId id) {
    RtData d{};
    // The property call yields the address where the value is kept, so one more dereference is
    // needed to get the pointer itself. A failed call and a missing address both give null.
    return RiPrimitiveGetProperty(prim, id, &d) == 0 && d.u.ptr ? *static_cast<void **>(d.u.ptr) : nullptr;
}

void *polygonPointer(RtPrim *prim, void *poly, RtPropertyId id) {
    RtData d{};
    return RiPolygonGetProperty(prim, poly, id, &d) == 0 && d.u.ptr ? *static_cast<void **>(d.u.ptr) : nullptr;
}

// The mean of the polygon centres of a primitive (each the mean of its
// vertex positions); false when it has no polygons.
bool polygonCentre(RtPrim *prim, RtDouble centre[3]) {
    void *first = pointerProperty(prim, RI_PROP_POLYS);
    if (!first) return false;
    RtDouble sum[3] = {0, 0, 0};
    size_t polys = 0;
    void *poly = first;
    do {
        RtData d{};
        RtDouble pc[3] = {0, 0, 0};
        size_t verts = 0;
        if (RiPolygonGetProperty(prim, poly, RI_POLY_VREFS, &d) == 0 && d.u.ptr) {
            RtGeomReference *start = *static_cast<RtGeomReference **>(d.u.ptr);
            // The vertex references are walked until a null link or until the next one is the
            // start again, so open and closed lists both end.
            for (RtGeomReference *r = start; r; r = r->next) {
                RtData w{};
                if (RiVertexGetProperty(prim, r->entity, RI_VERT_WORLD, &w) == 0 && w.u.ptr) {
                    const auto *p = static_cast<const RtDouble *>(w.u.ptr);
                    for (int i = 0; i < 3; ++i) pc[i] += p[i];
                    ++verts;
                }
                if (r->next == start) break;
            }
        }
        // A polygon without a single readable vertex position is left out of both the sum and the
        // count, which also avoids a division by zero.
        if (verts) {
            // Each polygon weighs the same whatever its size or vertex count: a triangle centred
            // at x = 0 and a quad centred at x = 6 give x = 3.
            for (int i = 0; i < 3; ++i) sum[i] += pc[i] / (RtDouble)verts;
            ++polys;
        }
        poly = polygonPointer(prim, poly, RI_POLY_NEXT);
    } while (poly && poly != first);
    if (!polys) return false;
    for (int i = 0; i < 3; ++i) centre[i] = sum[i] / (RtDouble)polys;
    return true;
}

// The total polygon area of a primitive.
RtDouble polygonArea(RtPrim *prim) {
    void *first = pointerProperty(prim, RI_PROP_POLYS);
    RtDouble area = 0;
    // A primitive without polygons skips the loop and has area 0. The walk ends at a null link or
    // on coming back to the first polygon.
    for (void *poly = first; poly;) {
        RtData d{};
        if (RiPolygonGetProperty(prim, poly, RI_POLY_AREA, &d) == 0 && d.u.ptr)
            area += *static_cast<const RtDouble *>(d.u.ptr);
        poly = polygonPointer(prim, poly, RI_POLY_NEXT);
        if (poly == first) break;
    }
    return area;
}

} // namespace

// ---- The part's steps -------------------------------------------------------------------

RtStatus shShadowsStart(RtShadingState *s) {
    ShShadows &sh = s->shadows;
    std::memset((void *)&sh, 0, sizeof sh);
    sh.started = 1;
    // The table belongs to the shading state and is only borrowed here, so none of the part's
    // steps frees it.
    sh.jitter = s->random;
    sh.shadowRay = nullptr;
    // A counting hook that is already installed is kept; the default only fills an empty place.
    if (!s->hooks.shadowFilterCount) s->hooks.shadowFilterCount = shShadowDefaultFilterCount();
    return 0;
}

RtStatus shShadowsUpdate(RtShadingState *s) {
    ShShadows &sh = s->shadows;
    if (!sh.jitter) sh.jitter = s->random;
    // The ray tracer's functions are looked up again at each update, so one registered or
    // withdrawn since the last update takes effect here.
    sh.shadowRay = (RtShadowRayFunc)RiCallBackGet(0x8A0001u);
    sh.transparentShadowRay = (RtShadowRayFunc)RiCallBackGet(0x8A0002u);
    sh.shadowHit = (RtShadowHitFunc)RiCallBackGet(0x880006u);
    if (!s->hooks.shadowFilterCount) s->hooks.shadowFilterCount = shShadowDefaultFilterCount();
    return 0;
}

RtStatus shShadowsTerminate(RtShadingState *s) {
    s->shadows.started = 0;
    s->shadows.boundsValid = 0;
    return 0;
}

// With both capture pointers null, captureLine drops any line that arrives while such a copy is
// the current state.
RtStatus shShadowsCopy(RtShadingState *copy, const RtShadingState *) {
    // A thread's copy shares the jitter table and the hooks, and renders no
    // maps of its own.
    copy->shadows.capture = copy->shadows.captureEnd = nullptr;
    return 0;
}

RtStatus shShadowsFree(RtShadingState *) { return 0; }

// The part holds no control ids, so each id is answered as not its own, for setting and for
// getting alike.
RtStatus shShadowsControlSet(RtShadingState *, RtControlId, const RtData *) { return SH_NOT_MINE; }
RtStatus shShadowsControlGet(RtShadingState *, RtControlId, RtData *) { return SH_NOT_MINE; }

RtStatus shShadowPassPointInitialise(void *a, void *b, void *c, void *d) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    using Hook = RtStatus (*)(void *, void *, void *, void *);
    RtStatus st = 0;
    // The saved hook runs first, so the alpha tested below is the one it leaves behind, and its
    // status is what the caller gets.
    if (s->shadows.savedPointInitialise) st = ((Hook)s->shadows.savedPointInitialise)(a, b, c, d);
    RtShadingGlobals *g = s->globals;
    if (g && g->alpha < s->controls.transparencyThreshold) g->rayLength = 1e38;
    return st;
}

extern "C" {

// ---- Maps ------------------------------------------------------------------------------

RtStatus RiLightSpotShadowMapCreate(RtInt32 resolution, const RtDouble position[3], const RtDouble direction[3],
                                    const RtDouble up[3], RtDouble angle, RtShadowMap **map) {
    return spotCreate(resolution, position, direction, up, angle, 0.0, 0.0, map);
}

RtStatus RiLightSpotShadowMapCreateClipped(RtInt32 resolution, const RtDouble position[3],
                                           const RtDouble direction[3], const RtDouble up[3], RtDouble angle,
                                           RtDouble nearDistance, RtDouble farDistance, RtShadowMap **map) {
    return spotCreate(resolution, position, direction, up, angle, nearDistance, farDistance, map);
}

RtStatus RiLightOmniShadowMapCreate(RtInt32 resolution, const RtDouble position[3], RtShadowMap **map) {
    if (!map) return SH_REFUSED;
    *map = nullptr;
    RtShadowMap *m = newMap(RI_SHADOW_MAP_OMNI);
    if (!m) return SH_NO_MEMORY;
    copy3(m->position, position);
    // render runs all six faces inside one begin and end, so the saved state is put back once and
    // the faces share one buffer.
    RtStatus st = render(m, 6, resolution, omniView);
    if (RI_STATUS_FAILED(st) || (st & STATUS_INTERRUPT)) {
        RiLightShadowMapDestroy(m);
        return st;
    }
    *map = m;
    return st;
}

RtStatus RiLightOrthoShadowMapCreate(RtInt32 resolution, const RtDouble position[3], const RtDouble direction[3],
                                     const RtDouble up[3], RtDouble size, RtShadowMap **map) {
    if (!map) return SH_REFUSED;
    *map = nullptr;
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    RtShadowMap *m = newMap(RI_SHADOW_MAP_ORTHO_MADE);
    if (!m) return SH_NO_MEMORY;
    copy3(m->position, position);
    copy3(m->direction, direction);
    copy3(m->up, up);
    // The requested size is kept in angle, where RiLightOrthoShadowMapValidate looks for it,
    // because m->size may be reduced to the scene below.
    m->angle = size;
    // The frame: w against the direction, u and v across it.
    RtDouble w[3] = {-m->direction[0], -m->direction[1], -m->direction[2]}, u[3], v[3];
    // With direction (0, 0, -1) and up (0, 1, 0), w is (0, 0, 1), u is (-1, 0, 0) and v is (0, -1,
    // 0). An up vector parallel to the direction leaves u and v zero, which ends in status 2
    // below.
    unit(w);
    cross(w, m->up, u);
    unit(u);
    cross(w, u, v);
    unit(v);
    RenderFrame f;
    f.s = s;
    // The begin is called here instead of through render, because the bounds are read after it has
    // switched the geometry context and applied the shadow bounds.
    RtStatus st = renderBegin(f);
    if (!(st & STATUS_INTERRUPT)) {
        RtDouble b[6] = {};
        if (s->shadows.boundsValid) std::memcpy(b, s->shadows.bounds, sizeof b);
        else RiBoundsGet(b);
        RtDouble umin = HUGE_VAL, umax = -HUGE_VAL, vmin = HUGE_VAL, vmax = -HUGE_VAL;
        // The bits of c choose minimum or maximum on each axis, giving the eight corners of the
        // box. For c = 5 these are x maximum, y minimum and z maximum.
        for (int c = 0; c < 8; ++c) {
            const RtDouble p[3] = {b[(c & 1) ? 1 : 0] - m->position[0], b[(c & 2) ? 3 : 2] - m->position[1],
                                   b[(c & 4) ? 5 : 4] - m->position[2]};
            const RtDouble pu = dot(p, u), pv = dot(p, v);
            umin = std::min(umin, pu), umax = std::max(umax, pu);
            vmin = std::min(vmin, pv), vmax = std::max(vmax, pv);
        }
        const RtDouble cu = (umin + umax) / 2, cv = (vmin + vmax) / 2;
        const RtDouble du = umax - umin, dv = vmax - vmin;
        // The centre is moved only across the view, along u and v, so it keeps the light's
        // position along the direction.
        for (int i = 0; i < 3; ++i) m->centre[i] = m->position[i] + cu * u[i] + cv * v[i];
        // The map is made no larger than the scene needs: a requested size of 100 over extents of
        // 10 and 4 becomes 10, which spends the resolution on geometry.
        m->size = std::min(size, std::max(du, dv));
        // Written as a negation so that a NaN size is refused along with zero and negative ones,
        // before it is inverted below.
        if (!(m->size > 0)) {
            st |= 2;
        } else {
            copy3(m->viewDirection, m->direction);
            cross(m->direction, m->up, m->screenX);
            unit(m->screenX);
            // Since w is the reverse of the direction, this gives the same y axis as
            // RiLightCalculateScreen does with direction and x axis.
            cross(m->screenX, w, m->screenY);
            unit(m->screenY);
            m->inverseSize = 1.0 / m->size;
            st |= renderFaces(f, m, 1, resolution, orthoView);
        }
    }
    st |= renderEnd(f);
    // Status 2 is tested by itself because it does not carry the failure bit, and a map without a
    // usable size must not be handed out.
    if (st & (RI_FAILED_BIT | STATUS_INTERRUPT | 2)) {
        RiLightShadowMapDestroy(m);
        return st;
    }
    *map = m;
    return st;
}

RtStatus RiLightAreaShadowMapCreate(RtInt32 resolution, RtPrim *primitive, RtShadowMap **map) {
    if (!map) return SH_REFUSED;
    *map = nullptr;
    if (!primitive) return SH_REFUSED;
    // The light's own shape must not appear in its map, so its shadow casting is turned off during
    // the render and the old setting is put back at the end, also when the render fails.
    const RtInt32 casts = RiPrimitiveGetShadowCast(primitive);
    RiPrimitiveSetShadowCast(primitive, 0);
    RtDouble centre[3] = {0, 0, 0};
    // A primitive without usable polygons is placed at the middle of its bounding box instead.
    if (!polygonCentre(primitive, centre)) {
        RtDouble b[6] = {};
        RiPrimitiveGetBounds(primitive, b);
        centre[0] = (b[0] + b[1]) / 2, centre[1] = (b[2] + b[3]) / 2, centre[2] = (b[4] + b[5]) / 2;
    }
    if (RtTransform *t = RiPrimitiveGetTransform(primitive)) {
        RtDouble moved[3];
        if (RiTransformPoint(moved, centre, t) == 0) copy3(centre, moved);
    }
    RtShadowMap *m = nullptr;
    RtStatus st = RiLightOmniShadowMapCreate(resolution, centre, &m);
    // On failure m is still null, so the caller gets null together with the status. Otherwise the
    // finished omnidirectional map is relabelled and completed with the area data.
    if (m) {
        m->type = RI_SHADOW_MAP_AREA;
        m->areaPrimitive = primitive;
        copy3(m->centre, centre);
        RtGeomReference *expansion = RiPrimitiveExpand(primitive, nullptr, EXPAND_FLAGS);
        if (expansion) {
            size_t count = 0;
            // The walk starts after the given reference and ends on it, so each element is counted
            // once and a ring of one gives count 1. The area adds up from the zero set by newMap.
            for (RtGeomReference *r = expansion->next;; r = r->next) {
                ++count;
                m->area += polygonArea(static_cast<RtPrim *>(r->entity));
                if (r == expansion) break;
            }
            m->single = count == 1;
            RiPrimitiveReferenceContract(expansion);
        } else {
            // Without an expansion the primitive stands for itself and its own polygons give the
            // area.
            m->single = 1;
            m->area = polygonArea(primitive);
        }
    }
    RiPrimitiveSetShadowCast(primitive, casts);
    *map = m;
    return st;
}

// The distant-light entries take no arguments, make no map and answer 0.
RtStatus RiLightDistantShadowMapCreate(void) { return 0; }
RtStatus RiLightDistantShadowMapValidate(void) { return 0; }

RtStatus RiLightShadowMapDestroy(RtShadowMap *map) {
    if (!map) return 0;
    // The depths go first because their only owner is the record freed on the next line.
    freeDepths(map);
    RiDeallocate(map);
    return 0;
}

RtStatus RiLightShadowMapSetValid(RtShadowMap *map, RtInt32 valid) {
    if (map) map->valid = valid;
    return 0;
}

RtStatus RiLightShadowMapGetValid(RtShadowMap *map, RtInt32 *valid) {
    if (valid) *valid = map ? map->valid : 0;
    return 0;
}

// ---- Validation ----------------------------------------------------------------------

RtStatus RiLightSpotShadowMapValidate(RtShadowMap *map, RtInt32 resolution, const RtDouble position[3],
                                      const RtDouble direction[3], const RtDouble up[3], RtDouble angle) {
    if (!map) return 0;
    // Validation can only withdraw validity, never restore it, so a map once marked invalid stays
    // so. A resolution of 0 means any resolution will do; otherwise it is compared with the one
    // requested, before clamping.
    map->valid = map->valid && (!resolution || resolution == map->requestedResolution) &&
                 same3(map->position, position) && same3(map->direction, direction) && same3(map->up, up) &&
                 angle == map->angle;
    return 0;
}

RtStatus RiLightSpotShadowMapValidateClipped(RtShadowMap *map, RtInt32 resolution, const RtDouble position[3],
                                             const RtDouble direction[3], const RtDouble up[3], RtDouble angle,
                                             RtDouble nearDistance, RtDouble farDistance) {
    if (!map) return 0;
    RiLightSpotShadowMapValidate(map, resolution, position, direction, up, angle);
    // The plain check has already put its answer in valid, so the clipping distances can only
    // narrow it further.
    map->valid = map->valid && nearDistance == map->nearDistance && farDistance == map->farDistance;
    return 0;
}

RtStatus RiLightOmniShadowMapValidate(RtShadowMap *map, RtInt32 resolution, const RtDouble position[3]) {
    if (!map) return 0;
    map->valid = map->valid && (!resolution || resolution == map->requestedResolution) &&
                 same3(map->position, position);
    return 0;
}

RtStatus RiLightOrthoShadowMapValidate(RtShadowMap *map, RtInt32 resolution, const RtDouble position[3],
                                       const RtDouble direction[3], const RtDouble up[3], RtDouble size) {
    if (!map) return 0;
    // The size is compared with angle, where the create function stored the requested value.
    map->valid = map->valid && (!resolution || resolution == map->requestedResolution) &&
                 same3(map->position, position) && same3(map->direction, direction) && same3(map->up, up) &&
                 size == map->angle;
    return 0;
}

RtStatus RiLightAreaShadowMapValidate(RtShadowMap *map, RtInt32 resolution, RtPrim *primitive) {
    if (!map) return 0;
    // Only the primitive's address is compared, so a change to its shape or transform is not
    // noticed here.
    map->valid = map->valid && (!resolution || resolution == map->requestedResolution) &&
                 primitive == map->areaPrimitive;
    return 0;
}

// ---- Calculations --------------------------------------------------------------------

RtStatus RiLightCalculateShadowType(RtInt32 resolution, RtInt32 *previous, RtInt32 *kind) {
    if (!previous || !kind) return SH_REFUSED;
    // An unchanged nonzero resolution leaves kind alone. Going from 0 to 512 sets soft, 512 to
    // 1024 keeps the kind and only remembers 1024, and 1024 to 0 sets hard. A kind chosen by the
    // light in between thus survives a change of resolution.
    if (resolution == *previous) {
        if (!resolution) *kind = RI_SHADOW_HARD;
    } else if (resolution) {
        if (!*previous) *kind = RI_SHADOW_SOFT;
        *previous = resolution;
    } else {
        *kind = RI_SHADOW_HARD;
        *previous = 0;
    }
    return 0;
}

RtStatus RiLightCalculateUpVector(const RtDouble direction[3], RtDouble up[3]) {
    if (!direction || !up) return SH_REFUSED;
    // A direction close to the z axis cannot use z as up, because the cross products would vanish,
    // so x is taken. The test looks at the components and not the angle, so it expects a direction
    // of about unit length.
    const bool vertical = std::fabs(direction[0]) < 0.001 && std::fabs(direction[1]) < 0.001;
    up[0] = vertical ? 1 : 0;
    up[1] = 0;
    up[2] = vertical ? 0 : 1;
    return 0;
}

RtStatus RiLightCalculateScreen(const RtDouble direction[3], const RtDouble up[3], RtDouble xAxis[3],
                                RtDouble yAxis[3]) {
    if (!direction || !up || !xAxis || !yAxis) return SH_REFUSED;
    // The axes are worked out in locals and copied out last, so an output may be the same array as
    // an input.
    RtDouble x[3], y[3];
    cross(direction, up, x);
    unit(x);
    // The y axis points away from up: direction (0, 0, -1) with up (0, 1, 0) gives x = (1, 0, 0)
    // and y = (0, -1, 0).
    cross(direction, x, y);
    unit(y);
    copy3(xAxis, x);
    copy3(yAxis, y);
    return 0;
}

// ---- Shadow bounds -------------------------------------------------------------------

RtStatus RiShadowBoundsSet(const RtDouble bounds[6]) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    if (!bounds) return SH_REFUSED;
    std::memcpy(s->shadows.bounds, bounds, sizeof s->shadows.bounds);
    s->shadows.boundsValid = 1;
    return 0;
}

RtStatus RiShadowBoundsGet(RtDouble bounds[6]) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    // Status 2 tells the caller that no bounds are set, and it comes before the check of the
    // pointer.
    if (!s->shadows.boundsValid) return 2;
    if (!bounds) return SH_REFUSED;
    std::memcpy(bounds, s->shadows.bounds, sizeof s->shadows.bounds);
    return 0;
}

RtStatus RiShadowBoundsReset(void) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    // Only the flag is cleared. The old numbers stay in place but are not used until bounds are
    // set again.
    s->shadows.boundsValid = 0;
    return 0;
}

// ---- Shadow data of lights -----------------------------------------------------------

RtStatus RiLightCreateShadow(RtShader *lightShader) {
    // A shader that is not a light, or a light without a create method, is passed over with 0, so
    // a mixed list does not count it as a failure.
    if (!lightShader || RiShaderGetClass(lightShader) != RI_SHADER_CLASS_LIGHT) return 0;
    auto *light = static_cast<RtLight *>(RiShaderGetData(lightShader));
    if (!light || !light->methods[RI_LIGHT_METHOD_CREATE_SHADOW]) return 0;
    RtData arg{};
    arg.type = RI_TYPE_GENERICPTR;
    arg.u.ptr = lightShader;
    shDiagnostic(STATUS_INFO, DIAG_SHADOW_BEGIN, 1, &arg);
    RtStatus st = RiShaderReset(lightShader);
    // Data that is still valid is kept. Otherwise the old data is destroyed before the create
    // method runs, so the light does not hold two sets at once.
    if (!light->shadowData || !light->shadowData->valid) {
        if (light->methods[RI_LIGHT_METHOD_DESTROY_SHADOW])
            st |= ((RtLightShadowDataMethod)light->methods[RI_LIGHT_METHOD_DESTROY_SHADOW])(light);
        st |= ((RtLightShadowDataMethod)light->methods[RI_LIGHT_METHOD_CREATE_SHADOW])(light);
    }
    shDiagnostic(STATUS_INFO, DIAG_SHADOW_END, 1, &arg);
    // The status code is reported only for this bit, but the full status is returned in any case.
    if (st & 0x4u) {
        RtData code{};
        code.type = RI_TYPE_NAT32;
        code.u.n32 = st;
        shDiagnostic(STATUS_INFO, DIAG_SHADOW_FAILED, 1, &code);
    }
    return st;
}

RtStatus RiLightDestroyShadow(RtShader *lightShader) {
    if (!lightShader || RiShaderGetClass(lightShader) != RI_SHADER_CLASS_LIGHT) return 0;
    auto *light = static_cast<RtLight *>(RiShaderGetData(lightShader));
    if (!light) return 0;
    if (light->methods[RI_LIGHT_METHOD_DESTROY_SHADOW])
        ((RtLightShadowDataMethod)light->methods[RI_LIGHT_METHOD_DESTROY_SHADOW])(light);
    // The pointer is cleared after the method, which is given only the light and so may need it to
    // find the data.
    light->shadowData = nullptr;
    return 0;
}

RtStatus RiLightListCreateShadows(RtGenericReference *lights) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    RtGenericReference *scene = RiPrimitiveListGet();
    // The word is cleared before the loop, so an interrupt seen there was raised during this call.
    if (RtNat32 *w = interruptWord(s)) *w = 0;
    if (!lights) return 0;
    // Keep the cached lists and the faceter's data for the renders.
    RtData release{}, faceter{};
    RtStatus st = RiControlGet(CONTROL_RELEASE_LISTS, &release);
    if (st) return st;
    // The faceter's control is read only when that module is running. A failed read returns before
    // anything has been changed.
    const bool haveFaceter = RiModuleIsInitialised(MODULE_FACETER, 0) == 0;
    if (haveFaceter && (st = RiControlGet(CONTROL_FACETER, &faceter)) != 0) return st;
    bool changedRelease = false, changedFaceter = false, setFailed = false;
    // Each control is changed only when it is nonzero, and a flag records success, so the end
    // restores exactly what was changed here.
    if (release.u.n32) {
        RtData zero = release;
        zero.u.n32 = 0;
        if (RiControlSet(CONTROL_RELEASE_LISTS, &zero) == 0) changedRelease = true;
        else setFailed = true;
    }
    if (haveFaceter && faceter.u.n32) {
        RtData zero = faceter;
        zero.u.n32 = 0;
        if (RiControlSet(CONTROL_FACETER, &zero) == 0) changedFaceter = true;
        else setFailed = true;
    }
    RtGeomReference *collected = nullptr;
    // Primitives that do not carry the retained flag before the renders are remembered, so that
    // lists kept for them meanwhile can be released afterwards. The walk begins after scene and
    // ends on it, visiting each node once.
    if (release.u.n32 && scene) {
        RtGenericReference *n = scene;
        do {
            n = n->next;
            auto *prim = static_cast<RtPrim *>(n->datum);
            if (prim && !(RiPrimitiveGetFlags(prim) & FLAG_RETAINED))
                collected = RiPrimitiveReferenceAppend(collected, prim);
        } while (n != scene);
    }
    RtStatus answer = 0;
    // If a control could not be set, no light is rendered, but the restoring below still runs for
    // the other one.
    if (!setFailed) {
        RtInt32 failures = 0;
        RtGenericReference *n = lights;
        do {
            n = n->next;
            // Any nonzero status counts, warnings included, and the loop goes on with the next
            // light. The total is reported once at the end.
            if (RiLightCreateShadow(static_cast<RtShader *>(n->datum)) != 0) ++failures;
            if (interrupted(s)) {
                answer = 64;
                break;
            }
        } while (n != lights);
        if (failures) {
            RtData count{};
            count.type = RI_TYPE_INT32;
            count.u.i32 = failures;
            shDiagnostic(STATUS_WARNING, DIAG_SHADOWS_FAILED, 1, &count);
        }
    }
    const bool changed = changedRelease || changedFaceter;
    if (changed) {
        // The release control gets its old value back before the collected lists are contracted
        // below.
        if (changedRelease) answer |= RiControlSet(CONTROL_RELEASE_LISTS, &release);
        if (changedFaceter) answer |= RiControlSet(CONTROL_FACETER, &faceter);
        if (collected) {
            RtGeomReference *r = collected;
            do {
                r = r->next;
                auto *prim = static_cast<RtPrim *>(r->entity);
                RtGeomReference *retained = static_cast<RtGeomReference *>(pointerProperty(prim, RI_PROP_RETAINED));
                if (retained) {
                    RtGeomReference *e = retained;
                    do {
                        e = e->next;
                        auto *element = static_cast<RtPrim *>(e->entity);
                        const RtPrimFlag flags = element ? RiPrimitiveGetFlags(element) : 0;
                        // Only elements that already carry the mark get the additional flag. This
                        // has to happen before the contraction that follows, while the elements
                        // can still be reached.
                        if (flags & FLAG_RETAINED_MARK) RiPrimitiveSetFlags(element, flags | FLAG_RETAINED_ADD);
                    } while (e != retained);
                }
            } while (r != collected);
            answer |= RiPrimitiveReferenceContractRetained(collected);
            answer |= RiPrimitiveReferenceDestroy(collected, 0);
            // Set to null so that the destroy call at the end does not release the same list a
            // second time.
            collected = nullptr;
        }
        answer |= RiPrimitiveListSet(scene);
    }
    // A collected list is still held here only when neither control was changed, in which case the
    // block above was skipped.
    RiPrimitiveReferenceDestroy(collected, 0);
    return answer;
}

RtStatus RiLightListDestroyShadows(RtGenericReference *lights) {
    if (!lights) return 0;
    RtGenericReference *n = lights;
    // The walk starts at the node after the given one and finishes on it, so a ring with a single
    // light is handled once.
    do {
        n = n->next;
        RiLightDestroyShadow(static_cast<RtShader *>(n->datum));
    } while (n != lights);
    return 0;
}

// ---- A picture of a map ---------------------------------------------------------------

RtImage *RiShadowMapToImage(RtShader *lightShader, RtInt32 face) {
    if (!lightShader || face < 0 || face > 5 || RiShaderGetClass(lightShader) != RI_SHADER_CLASS_LIGHT)
        return nullptr;
    auto *light = static_cast<RtLight *>(RiShaderGetData(lightShader));
    RtShadowMap *m = light ? light->shadowData : nullptr;
    if (!m) return nullptr;
    const RtShadowMapFace &f = m->faces[face];
    // Windows that saw nothing are all zero, also on face 0 where the depth pointer may still be
    // set, so both window and pointer are tested.
    if ((f.xmin <= 0 && f.xmax <= 0 && f.ymin <= 0 && f.ymax <= 0) || !f.depths) return nullptr;
    const RtInt32 n = m->resolution;
    // The window must lie inside the map, because the sizes and indices below are worked out from
    // it without further checks.
    if (n <= 0 || f.xmin < 0 || f.ymin < 0 || f.xmax >= n || f.ymax >= n || f.xmin > f.xmax || f.ymin > f.ymax)
        return nullptr;
    const size_t w = (size_t)(f.xmax - f.xmin + 1);
    const size_t count = w * (size_t)(f.ymax - f.ymin + 1);
    RtDouble lo = HUGE_VAL, hi = -HUGE_VAL;
    // Depths above 1e19 count as no geometry and stay out of the range, or the 1e38 written by the
    // ray-traced pass would squeeze all real depths into one colour.
    for (size_t i = 0; i < count; ++i)
        if (f.depths[i] <= 1e19) lo = std::min(lo, f.depths[i]), hi = std::max(hi, f.depths[i]);
    const RtDouble range = hi - lo;
    // If all depths are equal the range is 0, and if there are none it is negative; dividing by 1
    // avoids bad quotients in both cases.
    const RtDouble scale = range > 0 ? range : 1.0;
    RtImage *image = RiImageCreate();
    if (!image) return nullptr;
    // The picture covers the full map and not just the trimmed window, so places outside the
    // window come out black.
    image->width = image->height = (RtNat32)n;
    if (RiImageAllocateData(image) != 0 || !image->data) {
        RiImageDestroy(image);
        return nullptr;
    }
    RtNat8 *px = image->data;
    for (RtInt32 x = 0; x < n; ++x)
        for (RtInt32 y = 0; y < n; ++y) {
            // The map's x selects the picture's row and y the place within it, at three bytes a
            // pixel. With n = 4, x = 1 and y = 2 the pixel starts at byte 18.
            RtNat8 *p = px + ((size_t)x * (size_t)n + (size_t)y) * 3;
            p[0] = p[1] = p[2] = 0;
            if (x < f.xmin || x > f.xmax || y < f.ymin || y > f.ymax) continue;
            // The stored depths are rows of the window alone, so both coordinates are taken
            // relative to its corner and the row length is w, not n.
            const RtDouble d = f.depths[(size_t)(y - f.ymin) * w + (size_t)(x - f.xmin)];
            if (d > hi) continue;
            RtDouble rgb[3];
            // Depth runs over hues 0 to 300. With lo = 2 and hi = 6, a depth of 4 gets hue 150.
            // Stopping short of 360 keeps the farthest depth from having the colour of the
            // nearest.
            shHlsToRgb((d - lo) / scale * 300.0, 0.5, 1.0, rgb);
            for (int i = 0; i < 3; ++i) p[i] = (RtNat8)std::clamp(rgb[i] * 255.0, 0.0, 255.0);
        }
    return image;
}

} // extern "C"
