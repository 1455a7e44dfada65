// The update of a session view: which holder renders, the redisplay of the
// kept picture with the highlights and the borders around a picture
// smaller than its device, and the execution of one render on the view's
// driver (private image, resumable rows, the view's interrupt poll).

#include <string.h>

#include "quarn/riimage.h"
#include "quarn/riitface.h"
#include "quarn/rigeom.h"
#include "quarn/risysref.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "risesman/core/smint.h"
#include "risesman/core/smnotify.h"
#include "risesman/core/smqueue.h"
#include "risesman/core/smsessions.h"
#include "risesman/appearance/smshidx.h"
#include "risesman/views/smsvbracket.h"
#include "risesman/views/smsvholder.h"
#include "risesman/views/smsvupdate.h"


namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtStatus NO_MEMORY = RI_ERR_NO_MEMORY;
// RiSessionViewUpdate tests this bit after a render and returns at once when it is set, so a
// failed render is not followed by a redisplay of the kept image.
constexpr RtStatus FAILED_BIT = 0x2u;
// Given to RiSessionViewExecute as its execute id for the highlights. A nonzero id wins there over
// the style of the holder in use, so the highlights come out as wireframe whatever style made the
// picture.
constexpr RtNat32 EXECUTE_WIREFRAME = 0xA0001u;
constexpr RtNat32 EPIX_CODE = 0x840001u;
// Capability bits a driver reports. RiSessionViewClearBorders writes the size controls or the
// offset controls just when the matching bit is set.
constexpr RtNat32 DRIVER_CAP_SIZE = 0x1000u;
constexpr RtNat32 DRIVER_CAP_OFFSETS = 0x2000u;
constexpr RtInt32 MESSAGE_INTERRUPT = 501;
constexpr RtNat32 KIND_QUESTION = 10;
// The property ids the wireframe renderer needs on a highlighted primitive.
constexpr RtPropertyId HIGHLIGHT_PROPERTIES[9] = {268, 523, 529, 772, 775, 771, 770, 769, 1027};
// The row operations of a driver: the scan line of its own format and the
// RGB rows the renderers write.
constexpr RtNat32 ROW_OPERATIONS[4] = {RI_DRIVER_SCAN_INDEX, RI_DRIVER_SCAN_RGB_NAT8, RI_DRIVER_SCAN_RGB_FLOAT,
                                       RI_DRIVER_SCAN_RGBA_FLOAT};

RtData word(RtType type, RtNat32 n) {
    RtData d{};
    d.type = type;
    d.u.n32 = n;
    return d;
}

RtData pointer(void *p) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = p;
    return d;
}

// ---- Process-wide replacements of driver operations ---------------------------------

// One replaced operation: the driver whose slot was replaced, the saved
// function and the nesting count.
struct Replacement {
    RtDriver *driver = nullptr;
    RtFunc saved = nullptr;
    // Used by the interrupt poll's replacement. The four row replacements go in and out together
    // and share rowCount instead.
    RtInt32 count = 0;
};

Replacement checkReplacement;
Replacement rowReplacement[4];
RtInt32 rowCount = 0;
// The view the interrupt poll and the row recorder act for.
SessionViewEntity *polledView = nullptr;
// Set by smSessionViewResumeInstall and cleared by the last smSessionViewResumeRemove. While it is
// set, rowPassed notes finished rows in this view's resumeRow.
SessionViewEntity *resumedView = nullptr;

RtFunc slotOf(RtDriver *driver, RtNat32 code) {
    return driver ? driver->slot[RI_DRIVER_SLOT(code)] : nullptr;
}

// Saves the current driver's function for the code and then installs the new one. The slot must be
// read first, because setting the callback overwrites it. A failed call leaves driver null, which
// makes a later putBack do nothing.
bool replace(Replacement &r, RtNat32 code, RtFunc with) {
    RtDriver *d = RiDriverGet();
    if (!d) return false;
    r.driver = d;
    r.saved = slotOf(d, code);
    if (RiDriverSetCallBack(nullptr, code, with) != RI_OK) {
        r.driver = nullptr;
        r.saved = nullptr;
        return false;
    }
    return true;
}

void putBack(Replacement &r, RtNat32 code) {
    if (!r.driver) return;
    // The current driver may have changed since replace ran, so the saved function goes back to
    // the driver it came from, named explicitly when it is no longer the current one.
    if (r.saved) RiDriverSetCallBack(r.driver == RiDriverGet() ? nullptr : r.driver, code, r.saved);
    r.driver = nullptr;
    r.saved = nullptr;
}

// Hands the row to the driver function that was replaced and notes it after that function has
// accepted it. A refused row is not counted as done, and a negative row number is passed on but
// not recorded. If row 41 succeeds, resumeRow becomes 41 and a resumed render can start at 42.
RtStatus rowPassed(int k, RtInt32 row, const void *pixels) {
    RtFunc f = rowReplacement[k].saved;
    if (!f) return RI_DRIVER_NOT_PERFORMED;
    const RtStatus s = ((RtStatus(*)(RtInt32, const void *))f)(row, pixels);
    if (s == RI_OK && resumedView && row >= 0) resumedView->resumeRow = (RtNat32)row;
    return s;
}
RtStatus rowIndex(RtInt32 row, const void *pixels) { return rowPassed(0, row, pixels); }
RtStatus rowNat8(RtInt32 row, const void *pixels) { return rowPassed(1, row, pixels); }
RtStatus rowFloat(RtInt32 row, const void *pixels) { return rowPassed(2, row, pixels); }
RtStatus rowFloatAlpha(RtInt32 row, const void *pixels) { return rowPassed(3, row, pixels); }
// The order must match ROW_OPERATIONS: the recorder at index k forwards to
// rowReplacement[k].saved, so swapping two entries would send rows to a function of another
// format.
const RtFunc ROW_RECORDERS[4] = {(RtFunc)rowIndex, (RtFunc)rowNat8, (RtFunc)rowFloat, (RtFunc)rowFloatAlpha};

// The holder whose style renders now.
RenderStyleHolder *inUse(SessionViewEntity *r) { return r ? r->inUse : nullptr; }

// Stands in for the driver's interrupt check while a view executes. The answer 0 lets the render
// go on, and RI_SVIEW_INTERRUPTED asks it to stop.
RtStatus viewPoll() {
    SessionViewEntity *r = polledView;
    if (!r) return 0;
    if (r->base.viewFlags & RI_SVIEW_NO_POLL) return 0;
    RenderStyleHolder *h = inUse(r);
    const ViewRenderState *state = RiViewRenderStateGet();
    const bool realTimePolls = state && (state->flags & RI_VRS_RT_INTERRUPTS);
    // The question is skipped when three things hold together: the view has not asked for
    // interrupts, its holder answers the capability test with a nonzero value, and the render
    // state does not ask for real-time polls. A missing holder tests as 0, so such a view is
    // polled.
    if (!(r->updateState & RI_SVIEW_STATE_INTERRUPTS) && smSessionViewHolderTest(h, 0x3u) && !realTimePolls)
        return 0;
    // An interrupt that is already pending ends the render without sending a message. Otherwise
    // the question goes out through RiSesmanNotify with the entity, method and shader, and its
    // reply decides.
    if (RiSesmanInterruptGet()) return RI_SVIEW_INTERRUPTED;
    const RtInt32 reply = RiSesmanNotify(smSessionViewSessionEntity(r), KIND_QUESTION, MESSAGE_INTERRUPT, nullptr,
                                         (void *)r->base.entity, (unsigned)(h ? h->method : 0),
                                         (void *)(h ? h->shader : nullptr));
    return reply == RI_REPLY_INTERRUPT ? RI_SVIEW_INTERRUPTED : 0;
}

// The method of a request: standard, else auto, else active; 0 for none.
RtNat32 firstMethod(RtNat32 request) {
    // The order of this list is the priority. A request with both the auto and the active bit
    // gives auto, and a request with none of the three gives 0, which sends RiSessionViewUpdate on
    // to its refresh branch.
    for (RtNat32 method : {RI_SVIEW_UPDATE_STANDARD, RI_SVIEW_UPDATE_AUTO, RI_SVIEW_UPDATE_ACTIVE})
        if (request & method) return method;
    return 0;
}

// ---- Placement ------------------------------------------------------------------------

void renderOffsets(SessionViewEntity *r, RtNat32 deviceWidth, RtNat32 deviceHeight) {
    // Centring applies just while both explicit offsets are 0; an offset on either axis switches
    // it off for both.
    if ((r->viewFlags & RI_SVIEW_FLAG_CENTRE) && r->xOffset == 0 && r->yOffset == 0) {
        // The comparison guards an unsigned subtraction. A device 800 wide with a render 600 wide
        // gives (800 - 600) / 2 = 100, while a device 500 wide gives 0 instead of a huge wrapped
        // number.
        r->renderXOffset = deviceWidth > r->renderWidth ? (deviceWidth - r->renderWidth) / 2 : 0;
        r->renderYOffset = deviceHeight > r->renderHeight ? (deviceHeight - r->renderHeight) / 2 : 0;
    } else {
        r->renderXOffset = r->xOffset;
        r->renderYOffset = r->yOffset;
    }
}

RtStatus setDriverWord(RtDriver *driver, RtControlId id, RtNat32 value) {
    RtData d = word(RI_TYPE_NAT32, value);
    return RiDriverSetControl(driver, id, &d);
}

// The kernel's clear-on-image-begin switch, read and set for one call.
struct ClearSwitch {
    RtData saved{};
    bool read = false;
    void set(bool on) {
        read = RiControlGet(RI_CONTROL_DRIVER_CLEAR, &saved) == RI_OK;
        RtData d = word(RI_TYPE_BOOLEAN, on ? 1u : 0u);
        RiControlSet(RI_CONTROL_DRIVER_CLEAR, &d);
    }
    void restore() {
        // The old value goes back just when it could be read. Clearing the mark afterwards makes a
        // second restore do nothing.
        if (read) RiControlSet(RI_CONTROL_DRIVER_CLEAR, &saved);
        read = false;
    }
};

// Bounds are inclusive and are cut to the device, and an empty band such as rows 0 to -1 returns
// before an image is begun. No rows are written between begin and end: the colour comes from the
// clear at image begin, so the band must be painted while that clear is in force.
void paintBand(RtDriver *driver, RtInt32 x0, RtInt32 x1, RtInt32 y0, RtInt32 y1, RtInt32 w, RtInt32 h) {
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > w - 1) x1 = w - 1;
    if (y1 > h - 1) y1 = h - 1;
    if (x0 > x1 || y0 > y1) return;
    RiDriverImageBegin(driver, x0, x1, y0, y1);
    RiDriverImageEnd(driver);
}

void dropHighlightList(SessionViewEntity *r) {
    auto *list = (RtGenericReference *)r->highlightList;
    if (!list) return;
    // The list must stop being the current primitive list before it is destroyed, or later renders
    // would walk freed memory.
    if (RiPrimitiveListGet() == list) RiPrimitiveListSet(nullptr);
    RiGenericReferenceDestroy(list, nullptr);
    r->highlightList = nullptr;
}

} // namespace

// ---- Helpers shared with the render methods ---------------------------------------------

RtGenericReference *smSessionViewSelection(SessionViewEntity *r) {
    if (r->previewList || !r->base.session) return (RtGenericReference *)r->ownSelection;
    return r->selectionSlot ? (RtGenericReference *)*r->selectionSlot : (RtGenericReference *)r->ownSelection;
}

// Gives null both when the view is already the current one and when there is no view at all, so a
// caller that must tell these apart has to test base.view itself, as RiSessionViewExecute does.
RtView smSessionViewRenderView(const SessionViewEntity *r) {
    return r->base.view && RiViewGet() == r->base.view ? nullptr : r->base.view;
}

RtEntity *smSessionViewSessionEntity(const SessionViewEntity *r) {
    return r && r->base.session ? r->base.session->entity : nullptr;
}

// Width and height fall back separately: a device dimension of 0 is replaced by the view's own.
void smSessionViewDeviceSize(const SessionViewEntity *r, RtNat32 *w, RtNat32 *h) {
    *w = r->devWidth ? r->devWidth : r->width;
    *h = r->devHeight ? r->devHeight : r->height;
}

RtNat32 smSessionViewHolderTest(RenderStyleHolder *h, RtNat32 bits) {
    return h ? RiRenderStyleHolderTestCapabilities(h, bits) : 0u;
}

// Installs nest. The first one replaces the driver operation, and further ones just point the poll
// at another view, or leave it as it is when given null. Replacing again would save viewPoll
// itself as the original and make the operation impossible to put back.
void smSessionViewPollInstall(SessionViewEntity *r) {
    if (checkReplacement.count++ == 0) {
        polledView = r;
        // The count stays raised even when the replacement fails, so the matching remove still
        // balances; putBack then finds no driver and changes nothing.
        if (!replace(checkReplacement, RI_DRIVER_CHECK_INTERRUPT, (RtFunc)viewPoll)) checkReplacement.driver = nullptr;
    } else if (r) {
        polledView = r;
    }
}

// A nested remove leaves polledView alone. The caller that moved the poll to its own view has to
// point it back, as RiSessionViewExecute does.
void smSessionViewPollRemove(void) {
    if (checkReplacement.count <= 0) return;
    if (--checkReplacement.count == 0) {
        putBack(checkReplacement, RI_DRIVER_CHECK_INTERRUPT);
        polledView = nullptr;
    }
}

void smSessionViewResumeInstall(SessionViewEntity *r) {
    resumedView = r;
    // The recorders go in once. A second replacement would save a recorder as the function to
    // forward to, and rowPassed would then call itself without end.
    if (rowCount++ > 0) return;
    for (int k = 0; k < 4; ++k) replace(rowReplacement[k], ROW_OPERATIONS[k], ROW_RECORDERS[k]);
}

void smSessionViewResumeRemove(void) {
    if (rowCount <= 0) return;
    if (--rowCount > 0) return;
    for (int k = 3; k >= 0; --k) putBack(rowReplacement[k], ROW_OPERATIONS[k]);
    resumedView = nullptr;
}

extern "C" {

// Chooses the style for a refresh. Without a last holder the view's default update bits decide.
// With one, it is used if it can still be refreshed and its shader still equals the copy's;
// otherwise the copy inside the view stands in. That result points into the view itself, so it is
// not the caller's to free.
RenderStyleHolder *RiSessionViewRefreshHolder(SessionViewEntity *r) {
    if (!r) return nullptr;
    if (!r->last) {
        const RtNat32 defaults = r->defUpdate ? r->defUpdate : RI_SVIEW_DEFAULT_UPDATE;
        return RiSessionViewGetStyleHolder(r, firstMethod(defaults), 0);
    }
    if (RiRenderStyleHolderRefresh(r->last) == RI_OK && RiShaderEqual(r->last->shader, r->lastCopy.shader))
        return r->last;
    return &r->lastCopy;
}

// An explicit method in the request wins over a refresh. The chosen holder is rendered first, and
// the kept image is shown afterwards if the request asks for a redisplay, which the refresh branch
// may add by itself.
RtStatus RiSessionViewUpdate(SessionViewEntity *r, RtNat32 request) {
    if (!r) return BAD;
    RenderStyleHolder *holder = nullptr;
    if (const RtNat32 method = firstMethod(request)) {
        holder = RiSessionViewGetStyleHolder(r, method, 0);
    } else if (request & RI_SVIEW_UPDATE_REFRESH) {
        holder = RiSessionViewRefreshHolder(r);
        // A refresh with a kept image made by the same style only shows it.
        if (holder && r->keptImage && !RiRenderStyleHolderDiffer(holder, &r->lastCopy)) {
            holder = nullptr;
            request |= RI_SVIEW_UPDATE_REDISPLAY;
        }
    }
    RtStatus status = RI_OK;
    bool performed = false;
    if (holder) {
        // Set before the render because viewPoll and RiSessionViewExecute find the style through
        // inUse, not through an argument.
        r->inUse = holder;
        status = RiSessionViewPerform(r, request | RI_SVIEW_UPDATE_BRACKETED);
        performed = true;
        // Interrupted and failed renders return here, before the redisplay, so an incomplete kept
        // image is not put on the device.
        if (status & RI_SVIEW_INTERRUPTED) return status;
        if (status & FAILED_BIT) return status;
    }
    if (!(request & RI_SVIEW_UPDATE_REDISPLAY) || !r->keptImage) return status;
    if (!performed) {
        // A copy that names no style cannot stand for the picture.
        if (!r->lastCopy.shader && !r->lastCopy.method) return status;
        // The redisplay also executes a render for the highlights, and its interrupt poll looks at
        // inUse, so the copy is named here when nothing was rendered.
        r->inUse = &r->lastCopy;
    }
    return RiSessionViewRedisplay(r);
}

RtStatus RiSessionViewRedisplay(SessionViewEntity *r) {
    if (!r) return BAD;
    r->updateState |= RI_SVIEW_STATE_REDISPLAY;
    RtDriver *driver = r->driver;
    // Several later calls pass a null driver or set plain controls and so act on the current
    // driver. The view's driver therefore has to be current first.
    if (driver && RiDriverGet() != driver) RiDriverSet(driver);
    RtData device = pointer(r->base.device);
    RiControlSet(RI_CONTROL_DRIVER_WINDOW, &device);
    RiDriverReset(driver);
    ViewRenderState *state = RiViewRenderStateGet();
    if (state) state->device = r->base.device;
    setDriverWord(driver, RI_CONTROL_DRIVER_WIDTH, r->renderWidth);
    setDriverWord(driver, RI_CONTROL_DRIVER_HEIGHT, r->renderHeight);
    RtNat32 dw = 0, dh = 0;
    smSessionViewDeviceSize(r, &dw, &dh);
    renderOffsets(r, dw, dh);
    // The borders come before the offsets and the clear switch, because RiSessionViewClearBorders
    // may set the driver's offsets to 0 and relies on the clear at image begin.
    if (r->renderXOffset || r->renderYOffset) RiSessionViewClearBorders(r);
    RtData x = word(RI_TYPE_NAT32, r->renderXOffset), y = word(RI_TYPE_NAT32, r->renderYOffset);
    RiControlSet(RI_CONTROL_DRIVER_XOFFSET, &x);
    RiControlSet(RI_CONTROL_DRIVER_YOFFSET, &y);
    ClearSwitch clear;
    // The clear is off while the picture is shown, so beginning its image does not wipe what is
    // already on the device. The highlights need no switch here, since RiSessionViewExecute called
    // with mode 0 turns the clear off for itself.
    clear.set(false);
    // A display function, when set, replaces the driver's own image copy and receives the kept
    // image as its last argument, which may be null.
    if (r->displayFunction) {
        ((RtStatus(*)(RtEntity *, RtEntity *, RtDriver *, void *, RtImage *))r->displayFunction)(
            smSessionViewSessionEntity(r), r->base.entity, driver, r->base.device, r->keptImage);
    } else if (r->keptImage) {
        RiDriverCopyImage(nullptr, r->keptImage);
    }
    clear.restore();
    // The highlights are drawn with the view-render state naming this view.
    SessionViewEntity *const savedView = state ? state->view : nullptr;
    RtEntity *const savedEntity = state ? state->viewEntity : nullptr;
    RtEntity *const savedSession = state ? state->sessionEntity : nullptr;
    if (state) {
        state->view = r;
        state->viewEntity = r->base.entity;
        state->sessionEntity = smSessionViewSessionEntity(r);
    }
    const RtStatus status = RiSessionViewDrawHighlights(r);
    if (state) {
        state->view = savedView;
        state->viewEntity = savedEntity;
        state->sessionEntity = savedSession;
    }
    r->updateState &= ~RI_SVIEW_STATE_REDISPLAY;
    return status;
}

RtStatus RiSessionViewDrawHighlights(SessionViewEntity *r) {
    if (!r) return BAD;
    r->updateState |= RI_SVIEW_STATE_HIGHLIGHTS;
    // The list of the previous drawing is kept by the view until this point. It goes first, so
    // that storing the new copy in highlightList does not leak it.
    dropHighlightList(r);
    RtStatus status = RI_OK;
    RtGenericReference *selection = smSessionViewSelection(r);
    if (!(r->viewFlags & RI_SVIEW_FLAG_NO_HIGHLIGHTS) && selection) {
        auto *copy = RiGenericReferenceCopy(selection, nullptr);
        if (!copy) {
            r->updateState &= ~RI_SVIEW_STATE_HIGHLIGHTS;
            return NO_MEMORY;
        }
        r->highlightList = copy;
        if (r->base.view) RiViewSet(r->base.view);
        RtGenericReference *n = copy;
        do {
            // The list is circular. Stepping before the work and stopping at the start node visits
            // each element once, also when there is a single one. The continue below still
            // evaluates the loop condition, so an empty element cannot hold the loop.
            n = n->next;
            auto *prim = (RtPrim *)n->datum;
            if (!prim) continue;
            RtContents *u = RiContentsUnion(prim->contents, 9, HIGHLIGHT_PROPERTIES);
            if (u && u != prim->contents) RiPrimitiveSetContents(prim, u);
        } while (n != copy);
        RtGenericReference *scene = RiPrimitiveListGet();
        RtDouble bounds[6] = {};
        const bool other = scene != copy;
        if (other) {
            // The bounds belong to the scene's list. They are saved and set again around the swap,
            // so that the highlighted primitives do not leave theirs behind.
            RiBoundsGet(bounds);
            RiPrimitiveListSet(copy);
        }
        const RtFloat highlight[3] = {r->highlightColour[0], r->highlightColour[1], r->highlightColour[2]};
        RiDriverColourRGBFloat(nullptr, highlight);
        // Mode 0 leaves the kept image alone, records no rows and keeps the clear off, so the
        // wireframe is drawn over the picture already shown.
        status = RiSessionViewExecute(r, EXECUTE_WIREFRAME, 0);
        const RtFloat black[3] = {0, 0, 0};
        RiDriverColourRGBFloat(nullptr, black);
        if (other) {
            RiPrimitiveListSet(scene);
            RiBoundsSet(bounds);
        }
    }
    r->updateState &= ~RI_SVIEW_STATE_HIGHLIGHTS;
    return status;
}

RtStatus RiSessionViewExecute(SessionViewEntity *r, RtNat32 executeId, RtNat32 mode) {
    if (!r) return BAD;
    if (mode & RI_SVIEW_EXECUTE_PRIVATE) {
        // A failure returns before a driver operation is replaced, so there is nothing to undo.
        // With neither private flag in the mode, the kept image stays as it is.
        const RtStatus s = RiSessionViewSetPrivateImage(r, 1);
        if (RI_STATUS_FAILED(s)) return s;
    } else if (mode & RI_SVIEW_EXECUTE_NO_PRIVATE) {
        RiSessionViewSetPrivateImage(r, 0);
    }
    const bool resumable = (mode & RI_SVIEW_EXECUTE_RESUMABLE) && RiRenderQueueIsThreaded();
    if (resumable) {
        // Rendering resumes just when the view is unchanged. Row 0 cannot be told from no recorded
        // row, so a render that finished row 0 alone starts over.
        if (!(r->base.viewFlags & RI_SVIEW_CHANGED) && r->resumeRow && r->base.view) {
            RtView view = smSessionViewRenderView(r);
            RtInt32 rect[4] = {};
            // The next row must still lie inside the sub-image. With rows 0 to 479 and resumeRow
            // 199 the top becomes 200; with resumeRow 479 the next row would be 480, so the
            // rectangle stays whole.
            if (RiViewGetSubImage(view, rect) == RI_OK && rect[2] <= (RtInt32)r->resumeRow &&
                (RtInt32)r->resumeRow + 1 <= rect[3]) {
                rect[2] = (RtInt32)r->resumeRow + 1;
                RiViewSetSubImage(view, rect);
            }
        }
        smSessionViewResumeInstall(r);
    }
    SessionViewEntity *const outerPolled = polledView;
    smSessionViewPollInstall(r);
    ClearSwitch clear;
    clear.set((mode & RI_SVIEW_EXECUTE_CLEAR) && !(r->viewFlags & RI_SVIEW_FLAG_NEVER_CLEAR));
    RtStatus status;
    RenderStyleHolder *h = inUse(r);
    const ViewRenderState *state = RiViewRenderStateGet();
    // The first match decides: an explicit id, then the epix driver, then the holder's shader,
    // then its method. A view with none of these answers a bad argument, but still passes through
    // the clean-up below.
    if (executeId)
        status = RiExecute(executeId);
    else if (state && state->epixDriver && r->driver == state->epixDriver)
        status = RiExecute(EPIX_CODE);
    else if (h && h->shader)
        status = RiRenderStyleExecute(h->shader);
    else if (h && h->method)
        status = RiExecute(h->method);
    else
        status = BAD;
    clear.restore();
    smSessionViewPollRemove();
    // When this call was nested inside another poll, the poll goes back to the outer view. When it
    // was the outermost, the remove has already cleared polledView.
    if (checkReplacement.count > 0) polledView = outerPolled;
    if (resumable) smSessionViewResumeRemove();
    return status;
}

RtStatus RiSessionViewSetPrivateImage(SessionViewEntity *r, RtInt32 on) {
    if (!r) return BAD;
    // Switching off, or having no image driver, is not an error. The kept image is then destroyed
    // unless the view's flags ask for a private image.
    if (!on || !r->imageDriver) {
        if (r->keptImage && !(r->base.viewFlags & RI_SVIEW_PRIVATE_IMAGE)) {
            RiImageDestroy(r->keptImage);
            r->keptImage = nullptr;
        }
        return RI_OK;
    }
    if (r->keptImage && (r->keptImage->width != r->renderWidth || r->keptImage->height != r->renderHeight)) {
        RiImageDestroy(r->keptImage);
        r->keptImage = nullptr;
    }
    if (!r->keptImage) {
        RtImage *image = RiImageCreate();
        if (!image) return NO_MEMORY;
        image->width = r->renderWidth;
        image->height = r->renderHeight;
        const RtStatus s = RiImageAllocateData(image);
        if (s != RI_OK) {
            RiImageDestroy(image);
            return s;
        }
        // The image is stored after its data was allocated, so a failed allocation leaves
        // keptImage null and not pointing at an image without pixels.
        r->keptImage = image;
    }
    const RtStatus enabled = RiDriverEnable(r->imageDriver);
    if (RI_STATUS_FAILED(enabled)) return enabled;
    RtData image = pointer(r->keptImage);
    // The driver is given the image and its size on each successful call, since the image may just
    // have been replaced by one of another size.
    RiDriverSetControl(r->imageDriver, RI_CONTROL_DRIVER_IMAGE, &image);
    setDriverWord(r->imageDriver, RI_CONTROL_DRIVER_WIDTH, r->renderWidth);
    setDriverWord(r->imageDriver, RI_CONTROL_DRIVER_HEIGHT, r->renderHeight);
    return RI_OK;
}

RtStatus RiSessionViewClearBorders(SessionViewEntity *r) {
    if (!r) return BAD;
    RtDriver *driver = r->driver;
    RtNat32 dw = 0, dh = 0;
    smSessionViewDeviceSize(r, &dw, &dh);
    RtData caps{};
    const RtNat32 capability =
        RiDriverGetControl(driver, RI_CONTROL_DRIVER_CAPABILITY, &caps) == RI_OK ? caps.u.n32 : 0u;
    if (capability & DRIVER_CAP_SIZE) {
        setDriverWord(driver, RI_CONTROL_DRIVER_WIDTH, dw);
        setDriverWord(driver, RI_CONTROL_DRIVER_HEIGHT, dh);
    }
    if (capability & DRIVER_CAP_OFFSETS) {
        // With the offsets at 0 the band coordinates below count from the device's corner.
        // RiSessionViewRedisplay writes the real offsets again afterwards.
        setDriverWord(nullptr, RI_CONTROL_DRIVER_XOFFSET, 0);
        setDriverWord(nullptr, RI_CONTROL_DRIVER_YOFFSET, 0);
    }
    const RtFloat fill[3] = {r->fillColour[0], r->fillColour[1], r->fillColour[2]};
    RiDriverBGColourRGBFloat(driver, fill);
    const RtInt32 w = (RtInt32)dw, h = (RtInt32)dh;
    const RtInt32 x0 = (RtInt32)r->renderXOffset, y0 = (RtInt32)r->renderYOffset;
    // The last column and row of the picture, inclusive. A 600 by 400 picture at offset 100, 100
    // on an 800 by 600 device ends at 699, 499. The bands are then rows 0 to 99 and 500 to 599 at
    // full width, and columns 0 to 99 and 700 to 799 beside the picture.
    const RtInt32 x1 = x0 + (RtInt32)r->renderWidth - 1, y1 = y0 + (RtInt32)r->renderHeight - 1;
    paintBand(driver, 0, w - 1, 0, y0 - 1, w, h);
    paintBand(driver, 0, x0 - 1, y0, y1, w, h);
    paintBand(driver, x1 + 1, w - 1, y0, y1, w, h);
    paintBand(driver, 0, w - 1, y1 + 1, h - 1, w, h);
    return RI_OK;
}

} // extern "C"
