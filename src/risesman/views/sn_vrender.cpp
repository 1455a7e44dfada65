// The render methods of a session view: the render entry with its start
// and end messages and the copy of the style that made the kept picture,
// tone mapping (a tone list set up for a radiosity solution's mode when the
// post-processing module is there), the choice of method by the holder's
// capabilities, the ordinary render with its reduced-resolution preview
// pass and, while the post-processing module has a list, its render into
// the view's screen buffer and post-process pass over a copy of it, the
// radiosity step render, the incremental re-rendering method that keeps
// one cache per view and regenerates from it, and the panoramic movie
// method that hands a pinhole copy of the view to the movie module; the
// real-time method is sn_vrealtime.cpp's. The incremental method without
// its module answers 0x20000012 and nothing is drawn.

#include <math.h>
#include <string.h>

#include "quarn/rigeom.h"
#include "quarn/riiir.h"
#include "quarn/riimage.h"
#include "quarn/riitface.h"
#include "quarn/riscrbuf.h"
#include "quarn/rishaddb.h"
#include "quarn/risysref.h"
#include "quarn/risystem.h"
#include "quarn/ritone.h"
#include "quarn/riview.h"
#include "risesman/core/smint.h"
#include "risesman/core/smnotify.h"
#include "risesman/appearance/smshidx.h"
#include "risesman/core/smsessions.h"
#include "risesman/views/smsvbracket.h"
#include "risesman/views/smsvupdate.h"
#include "risesman/tree/smvars.h"
#include "risesman/scene/smrad.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtStatus NO_MEMORY = RI_ERR_NO_MEMORY;
constexpr RtStatus KEPT = 0x8000000u;
constexpr RtStatus FAILED_BIT = 0x2u;
constexpr RtNat32 KIND_INFORMATION = 1;
constexpr RtInt32 MESSAGE_RENDER_START = 506;
constexpr RtInt32 MESSAGE_RENDER_END = 507;
constexpr RtNat32 CAP_REAL_TIME = 0x3u;
constexpr RtNat32 CAP_VECTOR = 0x10u;
constexpr RtNat32 CAP_SIMPLE = 0x20u;
constexpr RtNat32 CAP_INCREMENTAL = 0x40u;
constexpr RtNat32 CAP_PANORAMIC = 0x80u;
constexpr RtNat32 CAP_EPIX = 0x100u;
constexpr RtNat32 ALL_CAPABILITIES = 0x1FFu;
constexpr RtNat32 CHANGED_VIEW_GEOMETRY_SCENERY = 0xE0000u;
constexpr RtNat32 CHANGED_GEOMETRY_SCENERY = 0xC0000u;
constexpr RtNat32 EXECUTE_ADVANCED_PREVIEW = 0x200001u;
constexpr RtNat32 CONTROL_STANDARD_MODE = 0xC000Fu;
constexpr RtNat32 CONTROL_GL_RADIOSITY = 0x6F0015u;
// Optional modules: incremental re-rendering and the real-time option.
constexpr RtModuleId MODULE_IIR = 114;
constexpr RtModuleId MODULE_REAL_TIME = 133;
constexpr RtNat32 HOOK_IIR_CREATE = 0x720002u;
constexpr RtNat32 HOOK_IIR_DESTROY = 0x720003u;
constexpr RtNat32 HOOK_IIR_SET = 0x720007u;
constexpr RtNat32 HOOK_IIR_GET = 0x720008u;
constexpr RtNat32 CALLBACK_IIR_DECISION = 0x72000Eu;
constexpr RtNat32 CONTROL_IIR_OUTPUT = 0x720005u;
constexpr RtNat32 CONTROL_IIR_EDIT_MATERIAL = 0x720007u;
constexpr RtNat32 IIR_OUTPUT_DRIVER = 1;
constexpr RtNat32 IIR_OUTPUT_BUFFER_AND_DISPLAY = 3;
constexpr RtInt32 MESSAGE_IIR_START = 503;
constexpr RtInt32 MESSAGE_IIR_DECISION = 504;
constexpr RtNat32 IIR_CODE_GO_ON = 1;
constexpr RtNat32 IIR_CODE_INTERRUPT = 2;
constexpr RtNat32 IIR_CODE_STOP_CACHING = 3;
constexpr const char *ARG_IIR_MEMORY_LIMIT = "IIR memory limit";
constexpr RtNat32 SESSION_CURRENT_MATERIAL = 0xC08803u;
constexpr RtNat32 MATERIAL_KERNEL_MATERIAL = 0x300001u;
constexpr RtNat32 HOOK_REAL_TIME_DESTROY = 0x850002u;

bool installed(RtModuleId id) { return RiModuleIsInitialised(id, 0) == RI_OK; }

// A function of an optional module, or null while the module is absent:
// the one the view-render state fetched, else the module's own.
RtFunc hook(RtModuleId module, RtNat32 id) {
    if (ViewRenderState *s = RiViewRenderStateGet())
        if (RtFunc f = RiViewRenderStateHook(s, id)) return f;
    return installed(module) ? RiCallBackGet(id) : nullptr;
}

RtData word(RtType type, RtNat32 n) {
    RtData d{};
    d.type = type;
    d.u.n32 = n;
    return d;
}

// The record of a view given by its base, or null for anything that is not
// a live session view's record.
SessionViewEntity *recordOf(RtSessionView *view) {
    if (!view || smEntityGone(view->entity) || !view->entity->body->entityClass) return nullptr;
    if (view->entity->body->entityClass->type != RI_SESSION_VIEW_TYPE) return nullptr;
    return view->entity->body->instance == view ? (SessionViewEntity *)view : nullptr;
}

// ---- Incremental re-rendering ----------------------------------------------------------

using IIRCreate = void *(*)(void);
using IIRDestroy = RtStatus (*)(void *);
using IIRSet = RtStatus (*)(void *);
using IIRGet = void *(*)(void);

struct IIRHooks {
    IIRCreate create = nullptr;
    IIRDestroy destroy = nullptr;
    IIRSet set = nullptr;
    IIRGet get = nullptr;
    bool complete() const { return create && destroy && set && get; }
};

IIRHooks iirHooks() {
    IIRHooks h;
    h.create = (IIRCreate)hook(MODULE_IIR, HOOK_IIR_CREATE);
    h.destroy = (IIRDestroy)hook(MODULE_IIR, HOOK_IIR_DESTROY);
    h.set = (IIRSet)hook(MODULE_IIR, HOOK_IIR_SET);
    h.get = (IIRGet)hook(MODULE_IIR, HOOK_IIR_GET);
    return h;
}

// The view whose render made the module's cache last; one for the process,
// as the module has one current cache.
SessionViewEntity *lastIIRView = nullptr;

// Destroys a cache, making the module's current cache none first when it is
// this one, so that the module never points at a freed cache.
void destroyCache(const IIRHooks &h, void *cache) {
    if (!cache) return;
    if (h.get && h.set && h.get() == cache) h.set(nullptr);
    if (h.destroy) h.destroy(cache);
}

void dropIncrementalCache(SessionViewEntity *r) {
    if (!r->iirCache) return;
    destroyCache(iirHooks(), r->iirCache);
    r->iirCache = nullptr;
}

// The incremental render in progress (renders run one at a time inside the
// update bracket): its view, and a cache the application asked to give up
// while the render still works on it; that cache is destroyed once the
// render is over.
struct IIRRun {
    SessionViewEntity *view = nullptr;
    void *givenUp = nullptr;
};
IIRRun *iirRun = nullptr;

// Asked by the module when the cache outgrows its memory limit: the
// application decides through message 504.
RtStatus iirDecision(RtIIRObject *, RtNat32 *value, RtNat32 *code, RtData *) {
    if (!value || !code) return BAD;
    IIRRun *run = iirRun;
    SessionViewEntity *r = run ? run->view : nullptr;
    RtData reply{};
    RtInt32 answer = RI_REPLY_NONE;
    if (r) {
        RenderStyleHolder *h = r->inUse;
        answer = RiSesmanNotify(smSessionViewSessionEntity(r), KIND_INFORMATION, MESSAGE_IIR_DECISION, &reply,
                                (void *)r->base.entity, (unsigned)(h ? h->method : 0), r->iirCache, (unsigned)*value,
                                (void *)(h ? h->shader : nullptr));
    }
    switch (answer) {
    case RI_REPLY_INTERRUPT:
    case RI_REPLY_CANCEL: {
        *code = answer == RI_REPLY_INTERRUPT ? IIR_CODE_INTERRUPT : IIR_CODE_STOP_CACHING;
        // The view gives the cache up: no cache is current and the view has
        // none; the module still finishes the render on it, so it is
        // destroyed afterwards rather than lost.
        const IIRHooks h = iirHooks();
        if (h.set) h.set(nullptr);
        if (r->iirCache && !run->givenUp) run->givenUp = r->iirCache;
        r->iirCache = nullptr;
        break;
    }
    case RI_REPLY_VALUE:
        *code = IIR_CODE_GO_ON;
        if (reply.type != RI_TYPE_NULL) *value = reply.u.n32;
        break;
    default:
        *code = IIR_CODE_GO_ON;
        *value = 0;
        break;
    }
    return RI_OK;
}

// The session's current material as the material the module re-renders
// first (none when the session has no current material).
void setEditedMaterial(SessionViewEntity *r) {
    RtData material{};
    material.type = RI_TYPE_GENERICPTR;
    RtEntity *session = smSessionViewSessionEntity(r);
    RtData current{};
    if (session && RiEntityGetVariableBody(session, SESSION_CURRENT_MATERIAL, &current) == RI_OK &&
        !smEntityGone((RtEntity *)current.u.ptr)) {
        RtData kernel{};
        if (RiEntityGetVariableBody((RtEntity *)current.u.ptr, MATERIAL_KERNEL_MATERIAL, &kernel) == RI_OK)
            material.u.ptr = kernel.u.ptr;
    }
    RiControlSet(CONTROL_IIR_EDIT_MATERIAL, &material);
}

void dropRealTimeContexts(SessionViewEntity *r) {
    if (!r->realTime) return;
    auto destroy = (RtStatus(*)(void *))hook(MODULE_REAL_TIME, HOOK_REAL_TIME_DESTROY);
    if (destroy) destroy(r->realTime);
    r->realTime = nullptr;
    r->realTimeValid = 0;
}

RtInt32 sendStart(SessionViewEntity *r) {
    RenderStyleHolder *h = r->inUse;
    return RiSesmanNotify(smSessionViewSessionEntity(r), KIND_INFORMATION, MESSAGE_RENDER_START, nullptr,
                          (void *)r->base.entity, (void *)r->driver, r->base.device,
                          (unsigned)(h ? h->method : 0), (void *)(h ? h->shader : nullptr));
}

void sendEnd(SessionViewEntity *r, RtStatus status) {
    RiSesmanNotify(smSessionViewSessionEntity(r), KIND_INFORMATION, MESSAGE_RENDER_END, nullptr,
                   (void *)r->base.entity, (void *)r->driver, r->base.device, (unsigned)status);
}

// Two holders name the same style: equal shaders, or without shaders the
// same code.
bool sameStyle(const RenderStyleHolder *a, const RenderStyleHolder *b) {
    if (a->shader || b->shader) return RiShaderEqual(a->shader, b->shader) != 0;
    return a->method == b->method;
}

// The copy of the style that made the kept image follows the holder in use.
void keepStyleCopy(SessionViewEntity *r) {
    RenderStyleHolder *h = r->inUse;
    if (!h || h == &r->lastCopy) return;
    if (sameStyle(h, &r->lastCopy) && r->last) {
        r->last = h;
        return;
    }
    smHolderReleaseOwn(&r->lastCopy);
    r->lastCopy.method = h->method;
    r->lastCopy.shader = h->shader ? RiShaderCopy(h->shader) : nullptr;
    r->last = h;
}

// ---- Reduced-resolution pass -------------------------------------------------------------

RtReducedResolution *reduced = nullptr;

RtStatus reducedImageBegin(RtInt32, RtInt32, RtInt32, RtInt32) {
    RtReducedResolution *rr = reduced;
    if (!rr || !rr->savedImageBegin) return 2;
    return ((RtStatus(*)(RtInt32, RtInt32, RtInt32, RtInt32))rr->savedImageBegin)(rr->x0, rr->x1, rr->y0, rr->y1);
}

// Expands reduced row `row` of `bytes`-byte pixels into full rows written
// through `write`: every block's pixel is repeated across the block, and
// the row is written for each picture row the block row covers.
RtStatus expandRow(RtReducedResolution *rr, RtInt32 row, const RtNat8 *pixels, RtNat32 bytes, RtNat8 *out,
                   RtStatus (*write)(RtFunc, RtInt32, const void *), RtFunc target) {
    if (!pixels || !out || rr->across <= 0) return RI_OK;
    RtNat8 *p = out;
    for (RtInt32 k = 0; k < rr->across; ++k) {
        const RtInt32 n = k == rr->across - 1 ? rr->lastWidth : rr->block;
        for (RtInt32 i = 0; i < n; ++i, p += bytes) memcpy(p, pixels + (size_t)k * bytes, bytes);
    }
    const RtInt32 blockRow = row - rr->firstBlockRow;
    if (blockRow < 0 || blockRow >= rr->down) return RI_OK;
    const RtInt32 rows = blockRow == rr->down - 1 ? rr->lastHeight : rr->rowStep;
    const RtInt32 first = rr->y0 + blockRow * rr->rowStep;
    RtStatus status = RI_OK;
    for (RtInt32 i = 0; i < rows && status == RI_OK; ++i) status = write(target, first + i, out);
    return status;
}

RtStatus callRow(RtFunc f, RtInt32 row, const void *pixels) {
    return f ? ((RtStatus(*)(RtInt32, const void *))f)(row, pixels) : RI_DRIVER_NOT_PERFORMED;
}

RtFunc savedScanLine = nullptr;

// The driver's own scan line: 32-bit pixels.
RtStatus reducedScanLine(RtInt32 row, const RtInt32 *pixels) {
    RtReducedResolution *rr = reduced;
    if (!rr) return 2;
    return expandRow(rr, row, (const RtNat8 *)pixels, 4, (RtNat8 *)rr->expanded, callRow, savedScanLine);
}

// The renderer's pixel rows.
RtStatus reducedPixels(RtInt32 row, const void *pixels) {
    RtReducedResolution *rr = reduced;
    if (!rr) return 2;
    return expandRow(rr, row, (const RtNat8 *)pixels, rr->pixelBytes, rr->pixelCopy, callRow, rr->savedPixel);
}

struct Slot {
    RtDriver *driver = nullptr;
    RtFunc saved = nullptr;
    bool set = false;
};

bool replaceSlot(Slot &s, RtNat32 code, RtFunc with) {
    RtDriver *d = RiDriverGet();
    if (!d) return false;
    s.driver = d;
    s.saved = d->slot[RI_DRIVER_SLOT(code)];
    s.set = RiDriverSetCallBack(nullptr, code, with) == RI_OK;
    return s.set;
}

void restoreSlot(Slot &s, RtNat32 code) {
    if (s.set && s.saved) RiDriverSetCallBack(s.driver == RiDriverGet() ? nullptr : s.driver, code, s.saved);
    s = Slot{};
}

// The reduced-resolution pass before a full render; answers the device
// mode the full render then uses.
RtNat32 reducedPass(SessionViewEntity *r, RtNat32 mode) {
    RenderStyleHolder *h = r->inUse;
    const RtNat32 executeId = smSessionViewHolderTest(h, CAP_SIMPLE) ? 0u : EXECUTE_ADVANCED_PREVIEW;
    RtReducedResolution rr{};
    const bool region = (r->base.viewFlags & RI_SVIEW_REGION) != 0;
    if (region) {
        rr.x0 = (RtInt32)r->subImage[0];
        rr.x1 = (RtInt32)r->subImage[1];
        rr.y0 = (RtInt32)r->subImage[2];
        rr.y1 = (RtInt32)r->subImage[3];
    } else {
        rr.x0 = 0;
        rr.x1 = (RtInt32)r->renderWidth - 1;
        rr.y0 = (RtInt32)r->resumeRow;
        rr.y1 = (RtInt32)r->renderHeight - 1;
    }
    rr.partial = region || r->resumeRow;
    if (rr.x1 < rr.x0 || rr.y1 < rr.y0 || r->renderWidth == 0) return mode;
    RtData m{};
    const RtNat32 standardMode = RiControlGet(CONTROL_STANDARD_MODE, &m) == RI_OK ? m.u.n32 : 0u;
    switch (standardMode) {
    case 0xC0001u: rr.pixelOperation = RI_DRIVER_SCAN_RGB_NAT8, rr.pixelBytes = 3; break;
    case 0xC0002u: case 0xC0003u: rr.pixelOperation = RI_DRIVER_SCAN_RGB_FLOAT, rr.pixelBytes = 24; break;
    case 0xC0004u: case 0xC0005u: rr.pixelOperation = RI_DRIVER_SCAN_RGBA_FLOAT, rr.pixelBytes = 32; break;
    default: break;
    }
    rr.expanded = (RtNat32 *)RiAllocate((size_t)r->renderWidth * 4);
    if (!rr.expanded) return mode;
    memset(rr.expanded, 0, (size_t)r->renderWidth * 4);
    if (rr.pixelOperation) {
        rr.pixelCopy = (RtNat8 *)RiAllocate((size_t)r->renderWidth * rr.pixelBytes);
        if (!rr.pixelCopy) {
            RiDeallocate(rr.expanded);
            return mode;
        }
        memset(rr.pixelCopy, 0, (size_t)r->renderWidth * rr.pixelBytes);
    }
    RtReducedResolution *const outer = reduced;
    reduced = &rr;
    Slot begin, scan, pixel;
    replaceSlot(begin, RI_DRIVER_IMAGE_BEGIN, (RtFunc)reducedImageBegin);
    rr.savedImageBegin = begin.saved;
    if (replaceSlot(scan, RI_DRIVER_SCAN_INDEX, (RtFunc)reducedScanLine)) savedScanLine = scan.saved;
    if (rr.pixelOperation && replaceSlot(pixel, rr.pixelOperation, (RtFunc)reducedPixels)) rr.savedPixel = pixel.saved;
    const bool clear = (r->base.viewFlags & RI_SVIEW_CLEAR_CHANGES) != 0;
    RiSessionViewReducedSetUp(r, &rr, 6);
    RtStatus status = RiSessionViewExecute(r, executeId, rr.partial ? 0u : clear ? 1u : 0u);
    if (status == RI_OK) {
        RiSessionViewReducedSetUp(r, &rr, 3);
        status = RiSessionViewExecute(r, executeId, 0);
    }
    RtView view = smSessionViewRenderView(r);
    RiViewSetResolution(view, r->renderWidth, r->renderHeight, 1.0);
    if (rr.partial && region) {
        const RtInt32 rect[4] = {(RtInt32)r->subImage[0], (RtInt32)r->subImage[1], (RtInt32)r->subImage[2],
                                 (RtInt32)r->subImage[3]};
        RiViewSetSubImage(view, rect);
    } else if (rr.partial) {
        const RtInt32 rect[4] = {rr.x0, rr.x1, rr.y0, rr.y1};
        RiViewSetSubImage(view, rect);
    }
    if (rr.pixelOperation) restoreSlot(pixel, rr.pixelOperation);
    restoreSlot(scan, RI_DRIVER_SCAN_INDEX);
    restoreSlot(begin, RI_DRIVER_IMAGE_BEGIN);
    savedScanLine = nullptr;
    reduced = outer;
    RiDeallocate(rr.expanded);
    if (rr.pixelCopy) RiDeallocate(rr.pixelCopy);
    if (status & FAILED_BIT) return RI_SVIEW_EXECUTE_PRIVATE | (clear ? RI_SVIEW_EXECUTE_CLEAR : 0u);
    return mode;
}

// ---- Post-processing -----------------------------------------------------------------------

constexpr RtModuleId MODULE_POST_PROCESS = 68;
constexpr RtNat32 HOOK_POST_SET = 0x440001u;
constexpr RtNat32 HOOK_POST_GET = 0x440002u;
constexpr RtNat32 EXECUTE_POST_PREVIEW = 0x440001u;
constexpr RtNat32 EXECUTE_POST_FULL = 0x440002u;
constexpr RtNat32 CAP_PHOTOREALISTIC = 0x4u;
constexpr RtBitfield BUFFER_PLANES = 15;

using PostProcessSet = RtStatus (*)(void *);
using PostProcessGet = void *(*)(void);

struct PostProcessHooks {
    PostProcessSet set = nullptr;
    PostProcessGet get = nullptr;
    bool present() const { return set && get; }
};

PostProcessHooks postProcessHooks() {
    PostProcessHooks h;
    h.set = (PostProcessSet)hook(MODULE_POST_PROCESS, HOOK_POST_SET);
    h.get = (PostProcessGet)hook(MODULE_POST_PROCESS, HOOK_POST_GET);
    return h;
}

void dropScreenBuffer(SessionViewEntity *r) {
    if (!r->screenBuffer) return;
    if (RiScreenBufferGet() == r->screenBuffer) RiScreenBufferSet(nullptr);
    RiScreenBufferDestroy(r->screenBuffer);
    r->screenBuffer = nullptr;
}

void setQuiet(RtNat32 on) {
    RtData d = word(RI_TYPE_BOOLEAN, on);
    RiControlSet(RI_CONTROL_SCREEN_BUFFER_QUIET, &d);
}

// Makes the view's screen buffer (made at the render size when there is
// none) the cleared target of the render.
RtStatus screenBufferTarget(SessionViewEntity *r) {
    if (!r->screenBuffer) {
        RtScreenBuffer *b = RiScreenBufferCreate();
        if (!b) return NO_MEMORY;
        RtData w = word(RI_TYPE_NAT32, r->renderWidth), h = word(RI_TYPE_NAT32, r->renderHeight);
        RtStatus status = RiScreenBufferSetControl(b, RI_CONTROL_SCREEN_BUFFER_WIDTH, &w);
        status |= RiScreenBufferSetControl(b, RI_CONTROL_SCREEN_BUFFER_HEIGHT, &h);
        if (status == RI_OK) status = RiScreenBufferAllocateData(b, BUFFER_PLANES);
        if (status != RI_OK) {
            RiScreenBufferDestroy(b);
            return status;
        }
        r->screenBuffer = b;
    }
    RtScreenBufferWindow window{};
    if (r->base.viewFlags & RI_SVIEW_REGION)
        window = RtScreenBufferWindow{r->subImage[0], r->subImage[1], r->subImage[2], r->subImage[3]};
    RiScreenBufferSetSubImage(r->screenBuffer, &window);
    RtData black{};
    black.type = RI_TYPE_COLOUR;
    RtData one{};
    one.type = RI_TYPE_FLOAT;
    one.u.d = 1.0;
    RtData far = one;
    far.u.d = 1e20;
    const RtData none = word(RI_TYPE_NAT32, 0);
    RiScreenBufferClear(r->screenBuffer, RI_SCREEN_BUFFER_PLANE_COLOUR, &black);
    RiScreenBufferClear(r->screenBuffer, RI_SCREEN_BUFFER_PLANE_ALPHA, &one);
    RiScreenBufferClear(r->screenBuffer, RI_SCREEN_BUFFER_PLANE_DEPTH, &far);
    RiScreenBufferClear(r->screenBuffer, RI_SCREEN_BUFFER_PLANE_STENCIL, &none);
    RiScreenBufferSet(r->screenBuffer);
    setQuiet(1);
    return RI_OK;
}

// The post-process passes over a copy of what the render left in the
// view's buffer: the preview passes, or the full ones for a photorealistic
// holder.
RtStatus postProcessPass(SessionViewEntity *r, RtNat32 caps) {
    RtScreenBuffer *copy = RiScreenBufferCopy(r->screenBuffer);
    if (!copy) {
        RiScreenBufferSet(nullptr);
        setQuiet(0);
        return NO_MEMORY;
    }
    RiScreenBufferSet(copy);
    if (const PostProcessHooks h = postProcessHooks(); h.set) h.set(r->postProcess);
    setQuiet(0);
    RiExecute((caps & CAP_PHOTOREALISTIC) ? EXECUTE_POST_FULL : EXECUTE_POST_PREVIEW);
    RiScreenBufferSet(nullptr);
    RiScreenBufferDestroy(copy);
    return RI_OK;
}

RtStatus ordinaryMethod(SessionViewEntity *r, RtNat32 caps) {
    RtNat32 mode = RI_SVIEW_EXECUTE_PRIVATE;
    // An EPIX holder renders only on the EPIX driver (none without the
    // output module).
    const ViewRenderState *state = RiViewRenderStateGet();
    if ((caps & CAP_EPIX) && !(state && state->epixDriver && r->driver == state->epixDriver)) return BAD;
    const bool region = (r->base.viewFlags & RI_SVIEW_REGION) != 0;
    const bool clear = (r->base.viewFlags & RI_SVIEW_CLEAR_CHANGES) != 0;
    if (caps & CAP_VECTOR) {
        if (!region) mode = RI_SVIEW_EXECUTE_PRIVATE | RI_SVIEW_EXECUTE_CLEAR;
    } else if ((r->viewFlags & RI_SVIEW_FLAG_REDUCED) && (r->base.viewFlags & RI_SVIEW_TARGET_WINDOW)) {
        mode = reducedPass(r, RI_SVIEW_EXECUTE_PRIVATE | (!region && clear ? RI_SVIEW_EXECUTE_CLEAR : 0u));
    } else {
        mode = RI_SVIEW_EXECUTE_PRIVATE | (!region && clear ? RI_SVIEW_EXECUTE_CLEAR : 0u);
    }
    // A line drawing has no scan lines for the buffer to take: a pass over
    // the empty buffer would paint the picture over, so it is not
    // post-processed.
    const bool postProcessed = r->postProcess != nullptr && !(caps & CAP_VECTOR);
    if (postProcessed)
        if (const RtStatus target = screenBufferTarget(r); target != RI_OK) return target;
    const RtStatus status = RiSessionViewExecute(r, 0, mode | RI_SVIEW_EXECUTE_RESUMABLE);
    if (RtImage *kept = r->keptImage) {
        kept->xmin = 0;
        kept->ymin = 0;
        kept->xmax = kept->width ? kept->width - 1 : 0;
        kept->ymax = kept->height ? kept->height - 1 : 0;
    }
    if (status != RI_OK) {
        // A failed render leaves no buffer as the kernel's target.
        if (postProcessed) {
            RiScreenBufferSet(nullptr);
            setQuiet(0);
        }
        return status;
    }
    if (postProcessed) return postProcessPass(r, caps);
    if ((r->base.viewFlags & RI_SVIEW_TARGET_WINDOW) && r->driver && RiDriverGet() != r->driver)
        RiDriverSet(r->driver);
    return RiSessionViewDrawHighlights(r);
}

RtStatus incrementalMethod(SessionViewEntity *r) {
    const IIRHooks h = iirHooks();
    if (!h.complete()) {
        r->iirCache = nullptr;
        return BAD;
    }
    // One cache is current at a time: another view's cache goes.
    if (void *current = h.get(); current && current != r->iirCache) {
        // This view's own cache is not current, so nobody else holds it:
        // it is destroyed rather than lost.
        if (r->iirCache) h.destroy(r->iirCache);
        r->iirCache = nullptr;
        if (lastIIRView && lastIIRView->iirCache == current) lastIIRView->iirCache = nullptr;
        h.set(nullptr);
        h.destroy(current);
    }
    setEditedMaterial(r);
    const bool fresh = r->iirCache == nullptr;
    if (fresh) {
        r->iirCache = h.create();
        if (!r->iirCache) return NO_MEMORY;
        lastIIRView = r;
    }
    void *const cache = r->iirCache;
    h.set(cache);
    if (!fresh) {
        RtData output = word(RI_TYPE_ENUM, r->keptImage && r->imageDriver ? IIR_OUTPUT_DRIVER
                                                                          : IIR_OUTPUT_BUFFER_AND_DISPLAY);
        RiControlSet(CONTROL_IIR_OUTPUT, &output);
    }
    // The application may change the memory limit of this render.
    RenderStyleHolder *holder = r->inUse;
    RtShader *style = holder ? holder->shader : nullptr;
    RtData limit{};
    const bool limitRead = style && RiShaderGetArg(style, ARG_IIR_MEMORY_LIMIT, &limit) == RI_OK;
    RtData reply = limit;
    const RtInt32 answer = RiSesmanNotify(smSessionViewSessionEntity(r), KIND_INFORMATION, MESSAGE_IIR_START, &reply,
                                          (void *)r->base.entity, (unsigned)(holder ? holder->method : 0),
                                          (void *)style);
    if (limitRead) {
        RtData wanted = word(RI_TYPE_NAT32, answer == RI_REPLY_VALUE ? reply.u.n32 : 0u);
        RiShaderSetArg(style, ARG_IIR_MEMORY_LIMIT, &wanted);
    }
    // The render, with the view's decision callback for the memory limit.
    const RtFunc savedDecision = RiCallBackGet(CALLBACK_IIR_DECISION);
    const bool decisionSet = RiCallBackSet(CALLBACK_IIR_DECISION, (RtFunc)iirDecision) == RI_OK;
    IIRRun run;
    run.view = r;
    IIRRun *const outerRun = iirRun;
    iirRun = &run;
    const RtNat32 mode = RI_SVIEW_EXECUTE_PRIVATE |
                         (fresh && (r->base.viewFlags & RI_SVIEW_CLEAR_CHANGES) ? RI_SVIEW_EXECUTE_CLEAR : 0u);
    const RtStatus status = RiSessionViewExecute(r, 0, mode);
    iirRun = outerRun;
    if (decisionSet && savedDecision) RiCallBackSet(CALLBACK_IIR_DECISION, savedDecision);
    if (limitRead) RiShaderSetArg(style, ARG_IIR_MEMORY_LIMIT, &limit);
    // A cache given up during the render goes now that the module is done
    // with it.
    if (run.givenUp) {
        destroyCache(h, run.givenUp);
        if (r->iirCache == run.givenUp) r->iirCache = nullptr;
    }
    if (!fresh) {
        if (RtImage *kept = r->keptImage) {
            kept->xmin = 0;
            kept->ymin = 0;
            kept->xmax = kept->width ? kept->width - 1 : 0;
            kept->ymax = kept->height ? kept->height - 1 : 0;
        }
        return status;
    }
    // A cache whose first render was interrupted holds no usable picture.
    if ((status & RI_SVIEW_INTERRUPTED) && r->iirCache == cache) {
        destroyCache(h, cache);
        r->iirCache = nullptr;
    }
    return status;
}

// ---- Panoramic movies ----------------------------------------------------------------

constexpr RtNat32 CONTROL_MOVIE_OUTPUT = 0x500011u;
constexpr RtNat32 CONTROL_MOVIE_STYLE = 0x500017u;
constexpr RtNat32 VIEW_PARAM_EYE = 4;
constexpr RtNat32 VIEW_PARAM_PROJECTION = 11;
constexpr RtNat32 VIEW_PARAM_RESOLUTION = 12;
constexpr RtNat32 VIEW_PARAM_EDGES = 14;
constexpr RtNat32 VIEW_PARAM_UP = 18;
constexpr RtNat32 VIEW_PARAM_DIRECTION = 19;
constexpr RtNat32 VIEW_PARAM_SCALE = 20;
constexpr RtNat32 VIEW_PARAM_FACTOR = 21;
constexpr RtNat32 VIEW_PARAM_NORMAL = 23;
constexpr RtDouble DEGREES_PER_RADIAN = 57.29577951308232;

// The address of an evaluated view parameter, or null.
const void *viewParameter(RtView view, RtNat32 number) {
    RtData d{};
    return RiViewGetParameter(view, number, &d) == RI_OK ? d.u.ptr : nullptr;
}

RtDouble dot(const RtDouble *a, const RtDouble *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Turns the evaluated copy into the pinhole camera the movie is made from:
// the eye moves onto the picture's centre line and looks along the view
// plane normal, the opening covers the shorter picture edge, and the
// clipping runs from the picture plane to the far distance.
RtStatus setMovieCamera(RtView copy) {
    const auto *scale = (const RtDouble *)viewParameter(copy, VIEW_PARAM_SCALE);
    const auto *factor = (const RtDouble *)viewParameter(copy, VIEW_PARAM_FACTOR);
    const auto *resolution = (const RtNat32 *)viewParameter(copy, VIEW_PARAM_RESOLUTION);
    const auto *up = (const RtDouble *)viewParameter(copy, VIEW_PARAM_UP);
    const auto *eye = (const RtDouble *)viewParameter(copy, VIEW_PARAM_EYE);
    const auto *edges = (const RtDouble *)viewParameter(copy, VIEW_PARAM_EDGES);
    const auto *d = (const RtDouble *)viewParameter(copy, VIEW_PARAM_NORMAL);
    const auto *c = (const RtDouble *)viewParameter(copy, VIEW_PARAM_DIRECTION);
    if (!scale || !factor || !resolution || !up || !eye || !edges || !d || !c) return BAD;
    const RtDouble s = *scale, t = *factor;
    const RtDouble across = sqrt(dot(edges, edges)), down = sqrt(dot(edges + 3, edges + 3));
    const RtDouble h = (across < down ? across : down) * s;
    const RtDouble w[3] = {s * c[0], s * c[1], s * c[2]};
    const RtDouble x = dot(w, d);
    const RtDouble y = t * dot(c, d);
    RtPoint from, to;
    RtVector upVector;
    for (int i = 0; i < 3; ++i) {
        from[i] = eye[i] + w[i] - x * d[i];
        to[i] = from[i] + (x + y) / 2 * d[i];
        upVector[i] = up[i];
    }
    const RtDouble angle = 2 * atan2(h, fabs(x)) * DEGREES_PER_RADIAN;
    const RtNat32 width = resolution[0], height = resolution[1];
    RtStatus status = RiViewSetPinhole(copy, from, to, upVector, RI_VIEW_PERSPECTIVE, angle);
    status |= RiViewSetResolution(copy, width, height, 1.0);
    status |= RiViewSetClipping(copy, fabs(x), y);
    return status;
}

// Hands the movie module a pinhole copy of the current view, the holder's
// style and the movie output the application gave the view, and runs the
// holder's panoramic code. The movie module closes the output it took; the
// view forgets it then, so that a later render cannot hand it over again.
RtStatus panoramicMethod(SessionViewEntity *r) {
    RenderStyleHolder *holder = r->inUse;
    if (!r->applicationData || !holder || !holder->panoramic) return BAD;
    RtView previous = RiViewGet();
    RtView copy = previous ? RiViewCopy(previous) : nullptr;
    if (!copy) return BAD;
    RiViewSet(copy);
    RiViewEvaluate(copy);
    RtData projection{};
    if (RiViewGetParameter(copy, VIEW_PARAM_PROJECTION, &projection) == RI_OK && projection.u.ptr &&
        *(const RtEnum *)projection.u.ptr != RI_VIEW_PERSPECTIVE) {
        RiViewSetProjection(copy, RI_VIEW_PERSPECTIVE);
        RiViewEvaluate(copy);
    }
    if (setMovieCamera(copy) != RI_OK) {
        RiViewSet(previous);
        RiViewDestroy(copy);
        return BAD;
    }
    RiViewSet(previous);
    RiViewSet(copy);
    RiViewEvaluate(copy);
    if (r->driver) RiDriverSet(r->driver);
    RtData savedStyle{};
    const bool styleRead = RiControlGet(CONTROL_MOVIE_STYLE, &savedStyle) == RI_OK;
    RtData style{};
    style.type = RI_TYPE_SHADER;
    style.u.ptr = holder->shader;
    RiControlSet(CONTROL_MOVIE_STYLE, &style);
    RtData output{};
    output.type = RI_TYPE_GENERICPTR;
    output.u.ptr = r->applicationData;
    RiControlSet(CONTROL_MOVIE_OUTPUT, &output);
    const RtNat32 mode = (r->base.viewFlags & RI_SVIEW_CLEAR_CHANGES) ? RI_SVIEW_EXECUTE_CLEAR : 0u;
    const RtStatus status = RiSessionViewExecute(r, holder->panoramic, mode);
    RtData left{};
    if (RiControlGet(CONTROL_MOVIE_OUTPUT, &left) == RI_OK && left.u.ptr != r->applicationData)
        r->applicationData = nullptr;
    // The style stays the holder's only for this movie.
    if (styleRead) RiControlSet(CONTROL_MOVIE_STYLE, &savedStyle);
    RiViewSet(previous);
    RiViewDestroy(copy);
    return status;
}

// ---- Tone mapping -------------------------------------------------------------------------

constexpr RtNat32 HOOK_GL_TONE_LIST = 0x6F0012u;
constexpr RtNat32 HOOK_GL_LIST_CHANGED = 0x6F000Au;
constexpr RtNat32 GL_CHANGED_TONE = 0x20u;
constexpr RtNat32 PROGRESS_TONE_OWNER = 0x170700u;
constexpr RtInt32 MESSAGE_TONE_SET_UP = 618;
constexpr const char *TONE_SCALE = "scale";
constexpr const char *TONE_POLYNOMIAL = "polynomial approximation";

// A hook of the OpenGL renderer, or null while it is absent.
RtFunc glHook(RtNat32 id) {
    ViewRenderState *s = RiViewRenderStateGet();
    return s ? RiViewRenderStateHook(s, id) : nullptr;
}

// Tells the OpenGL renderer, when it is there, that the tone list changed.
void tellRendererOfToneList(RtGenericReference *list) {
    if (auto tone = (RtStatus(*)(void *, RtNat32))glHook(HOOK_GL_TONE_LIST)) tone(list, 1);
}

// Makes the list (or none) the current tone list; a change reaches the
// OpenGL renderer together with the scene's primitive list.
void makeToneListCurrent(RtGenericReference *list) {
    const bool differs = RiToneListGet() != list;
    RiToneListSet(list);
    if (!differs) return;
    tellRendererOfToneList(list);
    if (auto changedList = (RtStatus(*)(void *, RtNat32))glHook(HOOK_GL_LIST_CHANGED))
        changedList(RiPrimitiveListGet(), GL_CHANGED_TONE);
}

// The automatic set-up of a new tone list, reported as its own progress
// and with the application's interrupts honoured.
RtStatus setUpToneList(SessionViewEntity *r, RtGenericReference *list) {
    RtEntity *session = smSessionViewSessionEntity(r);
    const bool progress = RiSesmanProgressBegin(session, PROGRESS_TONE_OWNER, 1, MESSAGE_TONE_SET_UP) == RI_OK;
    const RtBitfield savedState = r->updateState;
    r->updateState |= RI_SVIEW_STATE_INTERRUPTS;
    const RtStatus status = RiToneListAutoSetup(list);
    r->updateState = savedState;
    if (progress) RiSesmanProgressEnd(session, PROGRESS_TONE_OWNER);
    return status;
}

} // namespace

extern "C" {

void smSessionViewIIRRelease(SessionViewEntity *r, RtInt32 viewGoes) {
    if (!r) return;
    dropIncrementalCache(r);
    if (viewGoes && lastIIRView == r) lastIIRView = nullptr;
}

RtStatus RiSessionViewRenderBody(ViewRenderState *state, SessionViewEntity *r) {
    if (!r) return BAD;
    const RtNat32 changed = r->base.viewFlags;
    if (changed & CHANGED_VIEW_GEOMETRY_SCENERY) dropIncrementalCache(r);
    if (changed & CHANGED_GEOMETRY_SCENERY) dropRealTimeContexts(r);
    if (changed & RI_SVIEW_CHANGED) dropScreenBuffer(r);
    RtStatus status;
    if (smSessionViewHolderTest(r->inUse, CAP_REAL_TIME)) {
        status = RiSessionViewRenderMethod(state, r);
    } else {
        r->base.viewFlags |= RI_SVIEW_RENDER_MESSAGE;
        sendStart(r);
        if (const PostProcessHooks h = postProcessHooks(); h.present()) r->postProcess = h.get();
        status = RiSessionViewRenderMethod(state, r);
        if ((r->base.viewFlags & RI_SVIEW_PRIVATE_IMAGE) && r->keptImage) {
            RiDriverCopyImage(r->driver, r->keptImage);
            RiImageDestroy(r->keptImage);
            r->keptImage = nullptr;
            r->base.viewFlags &= ~RI_SVIEW_PRIVATE_IMAGE;
        }
    }
    if (r->base.viewFlags & RI_SVIEW_RENDER_MESSAGE) {
        sendEnd(r, status);
        r->base.viewFlags &= ~RI_SVIEW_RENDER_MESSAGE;
    }
    keepStyleCopy(r);
    return status;
}

RtStatus RiSessionViewRenderMethod(ViewRenderState *state, SessionViewEntity *r) {
    if (!r) return BAD;
    const RtNat32 caps = smSessionViewHolderTest(r->inUse, ALL_CAPABILITIES);
    if (caps & CAP_INCREMENTAL) return incrementalMethod(r);
    if (caps & CAP_PANORAMIC) return panoramicMethod(r);
    if (caps & CAP_REAL_TIME) return smSessionViewRealTimeMethod(state ? state : RiViewRenderStateGet(), r);
    return ordinaryMethod(r, caps);
}

RtStatus RiSessionViewApplyToneMapping(void *, RtSessionView *view, RtNat32 mode, RtInt32 changed, void *toneSlot) {
    SessionViewEntity *r = recordOf(view);
    if (!r) return BAD;
    // Without a slot of the caller's the view keeps the list itself.
    auto **slot = toneSlot ? (RtGenericReference **)toneSlot : &r->tones;
    const RtNat32 methods = r->currentMethods;
    const bool standardOrAuto = (methods & (RI_SVIEW_UPDATE_STANDARD | RI_SVIEW_UPDATE_AUTO)) != 0;
    const bool nothingChanged = !(r->base.viewFlags & RI_SVIEW_CHANGED) &&
                                !(r->previousMethods & RI_SVIEW_UPDATE_ACTIVE);
    if (!changed && (!standardOrAuto || nothingChanged)) {
        makeToneListCurrent(*slot);
        return KEPT;
    }
    r->lastToneMode = -1;
    // Tone shaders are set up only where post-processing can follow, and
    // never for vector or simple shaded pictures.
    if (!postProcessHooks().present() || smSessionViewHolderTest(r->inUse, CAP_VECTOR | CAP_SIMPLE)) {
        makeToneListCurrent(nullptr);
        return KEPT;
    }
    RtGenericReference *const old = *slot;
    RtGenericReference *fresh = nullptr;
    const char *name = mode == 1 ? TONE_SCALE : mode == 2 ? TONE_POLYNOMIAL : nullptr;
    if (RtShader *shader = name ? RiShaderCreate(RI_SHADER_CLASS_TONE, name) : nullptr) {
        fresh = RiShaderReferenceCreate(shader);
        if (!fresh) {
            RiShaderDestroy(shader);
            return NO_MEMORY;
        }
        const RtStatus setUp = setUpToneList(r, fresh);
        if (setUp != RI_OK) {
            RiShaderReferenceDestroy(fresh, 1);
            makeToneListCurrent(old);
            return setUp;
        }
    }
    tellRendererOfToneList(old);
    // The new list is current before the old one goes, so that the shading
    // state never holds a destroyed list.
    *slot = fresh;
    makeToneListCurrent(fresh);
    if (old && old != fresh) RiShaderReferenceDestroy(old, 1);
    return RI_OK;
}

void smSessionViewScreenBufferRelease(SessionViewEntity *r) {
    if (r) dropScreenBuffer(r);
}

void smSessionViewToneRelease(SessionViewEntity *r) {
    if (!r || !r->tones) return;
    if (RiToneListGet() == r->tones) RiToneListSet(nullptr);
    RiShaderReferenceDestroy(r->tones, 1);
    r->tones = nullptr;
}

void RiSessionViewReducedSetUp(SessionViewEntity *r, RtReducedResolution *rr, RtInt32 a) {
    if (!r || !rr || a <= 0) return;
    rr->block = a;
    rr->rowStep = a;
    rr->firstBlockRow = rr->y0 / a;
    const RtInt32 w = rr->x1 - rr->x0 + 1, h = rr->y1 - rr->y0 + 1;
    rr->across = (w + a - 1) / a;
    rr->lastWidth = w % a ? w % a : a;
    rr->down = (h + a - 1) / a;
    rr->lastHeight = h % a ? h % a : a;
    RtView view = smSessionViewRenderView(r);
    if (rr->partial) {
        RiViewSetResolution(view, r->renderWidth / (RtNat32)a, r->renderHeight / (RtNat32)a, 1.0);
        const RtInt32 rect[4] = {rr->x0 / a, rr->x0 / a + rr->across - 1, rr->firstBlockRow,
                                 rr->firstBlockRow + rr->down - 1};
        RiViewSetSubImage(view, rect);
    } else {
        RiViewSetResolution(view, (RtNat32)rr->across, (RtNat32)rr->down, 1.0);
    }
}

RtStatus RiRadiosityViewRenderStep(RtSessionView *view) {
    SessionViewEntity *r = recordOf(view);
    if (!r) return BAD;
    RtData saved{};
    const bool read = RiControlGet(CONTROL_GL_RADIOSITY, &saved) == RI_OK;
    if (read) {
        RtData off = word(RI_TYPE_BOOLEAN, 0);
        RiControlSet(CONTROL_GL_RADIOSITY, &off);
    }
    RtStatus status = RI_OK;
    const RtNat32 mode = r->base.session ? RiRadiosityStateGetMode(r->base.session->radiosity)
                                                                     : 0u;
    smSessionViewPollInstall(r);
    const RtStatus toned = RiSessionViewApplyToneMapping(nullptr, view, mode, (RtInt32)mode != r->lastToneMode,
                                                         nullptr);
    smSessionViewPollRemove();
    if (toned == RI_OK) r->lastToneMode = (RtInt32)mode;
    if (toned != RI_OK && toned != KEPT) status |= toned;
    status |= RiSessionViewRenderBody(RiViewRenderStateGet(), r);
    if (read) RiControlSet(CONTROL_GL_RADIOSITY, &saved);
    return status;
}

} // extern "C"
