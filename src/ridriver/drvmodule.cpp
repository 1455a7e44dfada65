// drvmodule.cpp - the driver module's entry (module 26, "ridriver"): the
// query function, the module state per kernel context, start, terminate and
// update, the driver controls as the kernel's control calls see them, the
// module's callbacks (driver slots of the current driver, the image-read
// callback, numbered public functions) and line clipping.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "quarn/riimage.h"
#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "quarn/risysthread.h"
#include "ridriver/drvint.h"
#include "risystem/modentry.h"

namespace {

constexpr const char *MODULE_NAME = "ridriver";
constexpr const char *BUILD_TAG = "ridriver 7.41.25";
constexpr RtNat32 BUILD_TIME = 0x4017D783u;

// The range holds 0x26 = 38 controls. The first 33, up to 0x1A0021, have an entry in
// CONTROL_NAMES; the last five are valid controls but are reported by number.
constexpr RtControlId CONTROL_FIRST = 0x1A0001u;
constexpr RtControlId CONTROL_LAST = 0x1A0026u;
constexpr RtControlId NAMED_CONTROL_LAST = 0x1A0021u;

constexpr RtInt32 DIAG_CONTROL_SET_REFUSED = 585;
constexpr RtInt32 DIAG_CONTROL_GET_REFUSED = 591;

// The state made by moduleStart, and the sign that the module is started: null before the start
// and again after moduleTerminate. Code that wants the calling context's state goes through
// drvState, which falls back to this record.
RtDriverModuleState *g_state = nullptr;

// The literal names of controls 0x1A0001 to 0x1A0021, for diagnostics.
const char *const CONTROL_NAMES[] = {
    "RI_CONTROL_DRIVER_NAME",          "RI_CONTROL_DRIVER_DESCRIPTION",   "RI_CONTROL_DRIVER_FILE_SUFFIX",
    "RI_CONTROL_DRIVER_TITLE",         "RI_CONTROL_DRIVER_NBUFFERS",      "RI_CONTROL_DRIVER_BUFFER",
    "RI_CONTROL_DRIVER_GAMMA",         "RI_CONTROL_DRIVER_CONVERSION",    "RI_CONTROL_DRIVER_WIDTH",
    "RI_CONTROL_DRIVER_HEIGHT",        "RI_CONTROL_DRIVER_BUFFERING",     "RI_CONTROL_DRIVER_CLEAR",
    "RI_CONTROL_DRIVER_FILE",          "RI_CONTROL_DRIVER_IMAGE",         "RI_CONTROL_DRIVER_XOFFSET",
    "RI_CONTROL_DRIVER_YOFFSET",       "RI_CONTROL_DRIVER_MODE",          "RI_CONTROL_DRIVER_WINDOW",
    "RI_CONTROL_DRIVER_COLOUR_MAP",    "RI_CONTROL_DRIVER_RGB_BASE",      "RI_CONTROL_DRIVER_RGB_SIZE",
    "RI_CONTROL_DRIVER_RGB_R_MULT",    "RI_CONTROL_DRIVER_RGB_G_MULT",    "RI_CONTROL_DRIVER_RGB_B_MULT",
    "RI_CONTROL_DRIVER_DITHER_AMP",    "RI_CONTROL_DRIVER_MAKE_CHILD",    "RI_CONTROL_DRIVER_GREYSCALE_MIN",
    "RI_CONTROL_DRIVER_COMPRESSION",   "RI_CONTROL_DRIVER_SET_AT_ORIGIN", "RI_CONTROL_DRIVER_PALETTE_CELLS",
    "RI_CONTROL_DRIVER_CAPABILITY",    "RI_CONTROL_DRIVER_LOGICAL_UNITS", "RI_CONTROL_DRIVER_SCALE",
};

// The typed default given for a get that the driver refused, by control.
struct Default {
    // The type also chooses which of the two defaults is used: RI_TYPE_FLOAT takes f, and the
    // other types take word.
    RtType type;
    double f;     // RtFloat defaults
    RtInt32 word; // 32-bit defaults
};
// Indexed by id - CONTROL_FIRST, so the order must follow the control numbers. For example,
// 0x1A0007 gives index 6, the float default 1.0. drvControlGet returns before reaching the entries
// for the controls in moduleKept and for RI_CONTROL_DRIVER_IMAGE, but they must stay to keep the
// later ones in place.
const Default DEFAULTS[] = {
    {RI_TYPE_STRING, 0, 0},     {RI_TYPE_ENUM, 0, 0},      {RI_TYPE_STRING, 0, 0},     {RI_TYPE_STRING, 0, 0},
    {RI_TYPE_NAT32, 0, 0},      {RI_TYPE_GENERICPTR, 0, 0}, {RI_TYPE_FLOAT, 1.0, 0},   {RI_TYPE_ENUM, 0, 0},
    {RI_TYPE_NAT32, 0, 0},      {RI_TYPE_NAT32, 0, 0},     {RI_TYPE_BOOLEAN, 0, 0},    {RI_TYPE_BOOLEAN, 0, 0},
    {RI_TYPE_GENERICPTR, 0, 0}, {RI_TYPE_GENERICPTR, 0, 0}, {RI_TYPE_NAT32, 0, 0},     {RI_TYPE_NAT32, 0, 0},
    {RI_TYPE_BITFIELD, 0, 0},   {RI_TYPE_GENERICPTR, 0, 0}, {RI_TYPE_GENERICPTR, 0, 0}, {RI_TYPE_INT32, 0, -1},
    {RI_TYPE_INT32, 0, -1},     {RI_TYPE_INT32, 0, -1},    {RI_TYPE_INT32, 0, -1},     {RI_TYPE_INT32, 0, -1},
    {RI_TYPE_FLOAT, 0.0, 0},    {RI_TYPE_BOOLEAN, 0, 0},   {RI_TYPE_INT32, 0, -1},     {RI_TYPE_ENUM, 0, 0},
    {RI_TYPE_BOOLEAN, 0, 0},    {RI_TYPE_INT32, 0, -1},    {RI_TYPE_BITFIELD, 0, 0},   {RI_TYPE_ENUM, 0, 0},
    {RI_TYPE_FLOAT, 0.0, 0},    {RI_TYPE_GENERICPTR, 0, 0}, {RI_TYPE_NAT32, 0, 0},     {RI_TYPE_NAT32, 0, 0},
    {RI_TYPE_NAT32, 0, 0},      {RI_TYPE_BOOLEAN, 0, 0},
};
// Checks the count, 0x1A0026 - 0x1A0001 + 1 = 38, so that an id in range cannot index past the
// end. It does not check the order or the types.
static_assert(sizeof DEFAULTS / sizeof DEFAULTS[0] == CONTROL_LAST - CONTROL_FIRST + 1);

// Warning 585 (set) or 591 (get) naming the control and the driver.
void reportRefusal(bool set, RtControlId id, const char *driverName) {
    char hex[16];
    const char *name = hex;
    // Ids outside the named range are printed in hex, so 0x1A0024 is reported as "0x1a0024". Ten
    // characters and the terminator are the most a 32-bit id needs, which fits the buffer.
    if (id >= CONTROL_FIRST && id <= NAMED_CONTROL_LAST)
        name = CONTROL_NAMES[id - CONTROL_FIRST];
    else
        snprintf(hex, sizeof hex, "%#x", (unsigned)id);
    RiDiagnosticBegin(RI_SEVERITY_WARNING, set ? DIAG_CONTROL_SET_REFUSED : DIAG_CONTROL_GET_REFUSED,
                      RI_MODULE_DRIVER);
    RiDiagnosticString(name);
    RiDiagnosticString(driverName);
    RiDiagnosticEnd();
}

const char *currentName(const RtDriverModuleState *s) { return s->copy ? s->copy->name : nullptr; }

// Controls held in the module state and not passed to a driver. RI_CONTROL_DRIVER_SET_AT_ORIGIN
// has no case of its own in drvControlSet and drvControlGet but is their default branch. An id
// added here therefore needs a case in both, or it would read and write setAtOrigin.
bool moduleKept(RtControlId id) {
    return id == RI_CONTROL_DRIVER_TITLE || id == RI_CONTROL_DRIVER_BUFFERING || id == RI_CONTROL_DRIVER_CLEAR ||
           id == RI_CONTROL_DRIVER_MODE || id == RI_CONTROL_DRIVER_SET_AT_ORIGIN;
}

// ---- Context copies ----

RtStatus contextCopy(void *record, void **out) {
    const RtDriverModuleState *src = (const RtDriverModuleState *)record;
    RtDriverModuleState *c = (RtDriverModuleState *)RiAllocate(sizeof(RtDriverModuleState));
    if (!c) return RI_ERR_NO_MEMORY;
    // Both allocations come before any other work, so a failure has at most one block to give back
    // and leaves *out unwritten.
    RtDriver **stack = (RtDriver **)RiAllocate(5 * sizeof(RtDriver *));
    if (!stack) {
        RiDeallocate(c);
        return RI_ERR_NO_MEMORY;
    }
    memcpy(c, src, sizeof *c);
    c->imageHead = c->imageTail = nullptr;
    c->current = nullptr;
    memset(&c->currentCopy, 0, sizeof c->currentCopy);
    // After the memcpy this still points at the currentCopy inside the source record. Without the
    // redirection, a callback replaced in this context would change the other context's driver.
    c->copy = &c->currentCopy;
    c->enabledHead = c->enabledTail = nullptr;
    c->interrupt = 0;
    c->stack = stack;
    c->stackCapacity = 5;
    // The new stack starts with one entry, the context's own driver record, which is also the
    // active one. The source's stack contents are not carried over.
    c->stackDepth = 1;
    stack[0] = c->copy;
    c->active = c->copy;
    // Buffers that a context grows and frees on its own are never shared:
    // a growth in one context would free the other's.
    c->names = nullptr;
    c->nameCapacity = 0;
    c->points = nullptr;
    c->pointCapacity = 0;
    c->conversion = nullptr;
    c->conversionSize = 0;
    memset(&c->ext, 0, sizeof c->ext);
    // The in-memory image driver's display contexts and colour cells belong
    // to the context that made them; a copy starts with none of its own.
    c->imageContexts = nullptr;
    c->imageMapActive = 0;
    c->realTime = 0;
    c->colourCells = nullptr;
    *out = c;
    return 0;
}

// Gives back what belongs to one context's record. The driver list is left alone, since
// contextCopy shares its head with the source; moduleTerminate destroys the drivers.
// drvFallbackRelease takes the record itself, so it has to run before the record is freed.
RtStatus contextFree(void *record) {
    RtDriverModuleState *c = (RtDriverModuleState *)record;
    if (!c) return 0;
    RiDeallocate(c->stack);
    RiDeallocate(c->names);
    drvFallbackRelease(c);
    RiDeallocate(c);
    return 0;
}

// ---- Start, terminate, update ----

RtStatus moduleTerminate();

// Builds the first state and makes it current. A second call while the module is started returns 0
// and changes nothing. The record is zeroed first, so the fields not set below start as null or 0.
RtStatus moduleStart() {
    if (g_state) return 0;
    RtDriverModuleState *s = (RtDriverModuleState *)RiAllocate(sizeof(RtDriverModuleState));
    if (!s) return RI_ERR_NO_MEMORY;
    memset(s, 0, sizeof *s);
    // Registration comes before the other allocations, so when it fails the record is the one
    // thing to free.
    RtStatus status = RiContextRegister(RI_MODULE_DRIVER, s, contextCopy, contextFree, nullptr);
    if (RI_STATUS_FAILED(status)) {
        RiDeallocate(s);
        return status;
    }
    s->copy = &s->currentCopy;
    s->current = nullptr;
    s->stack = (RtDriver **)RiAllocate(5 * sizeof(RtDriver *));
    // A failed stack allocation does not return here; it is recorded as a capacity of 0 that
    // matches the null pointer.
    s->stackCapacity = s->stack ? 5 : 0;
    s->active = s->copy;
    s->imageRead = (RtFunc)RiImageReadDefault;
    s->buffering = RI_FALSE;
    s->clear = RI_TRUE;
    s->mode = 0;
    // Must be set before the calls below: drvState returns null as long as g_state is null, and
    // moduleTerminate would find nothing to undo.
    g_state = s;

    status |= drvPush(s->copy);
    status |= drvStartBuiltIns(s);
    // A start that failed part-way is undone: the kernel never terminates a
    // module whose start failed, and a later start would find this half-made
    // state and take it as started.
    if (RI_STATUS_FAILED(status)) moduleTerminate();
    return status;
}

// Takes the module down in dependency order: another driver is made current, the image driver's
// terminate function runs, and then images, drivers and lists are destroyed, with the state record
// last. Statuses are ORed, so a failing step does not stop the later ones. It also serves a start
// that failed half-way, which is why the null driver and the stack depth are tested before use.
// Calling it when the module is not started returns 0.
RtStatus moduleTerminate() {
    RtDriverModuleState *s = g_state;
    if (!s) return 0;
    RtStatus status = 0;
    s->terminating = 1;
    // The null driver becomes current first, so that the drivers destroyed below are no longer in
    // use as the current one.
    if (s->nullDriver) status |= RiDriverSet(s->nullDriver);
    {
        RtData a;
        // The answer is zeroed, so a query that fills nothing in leaves a null function and no
        // call is made.
        memset(&a, 0, sizeof a);
        RiDriverImageQuery(RI_QUERY_TERMINATE, &a);
        if (a.type == RI_TYPE_FUNC && a.u.func) status |= ((RtProcVoid)a.u.func)();
    }
    drvRestoreInterruptHandler();
    if (s->stackDepth > 0) drvPop();
    status |= RiDriverImagesDestroyAll();
    // The head is read afresh on each round because RiDriverDestroy is expected to unlink the
    // driver. The status of a destroy counts only when the driver is still at the head afterwards;
    // the forced unlink then guarantees that the loop moves on.
    while (s->drivers) {
        RtDriver *d = s->drivers;
        RtStatus r = RiDriverDestroy(d);
        if (s->drivers == d) { // not removed: unlink by force so termination ends
            s->drivers = d->next;
            RiDeallocate(d);
            status |= r;
        }
    }
    while (s->enabledHead) {
        RtDriverEnabled *e = s->enabledHead;
        s->enabledHead = e->next;
        RiDeallocate(e);
    }
    RiDeallocate(s->names);
    drvFallbackRelease(s);
    RiDeallocate(s->stack);
    status |= RiContextUnregister(RI_MODULE_DRIVER);
    // Cleared after the unregistering and before the record is freed, so drvState does not hand
    // out a freed record.
    g_state = nullptr;
    RiDeallocate(s);
    return status;
}

// Binds the module's public names for the bytecode machine when it is there.
RtStatus moduleUpdate() { return drvBindNames(); }

const char *processText(char *) { return "Read Image"; }

// The kernel passes a set flag while drvCallBackHandler takes a get flag, so the sense is turned
// round: set 1 becomes get 0.
RtStatus callBackEntry(RtInt32 set, RtControlId id, RtFunc *function) {
    return drvCallBackHandler(set ? 0 : 1, id, function);
}

// RiEntryDriver answers queries from this record. The control functions it names are defined
// further down with C linkage, because they are shared through the header.
const RtModuleDescription MODULE = {
    .id = RI_MODULE_DRIVER,
    .name = MODULE_NAME,
    .buildTag = BUILD_TAG,
    .buildTime = BUILD_TIME,
    .controlSet = drvControlSet,
    .controlGet = drvControlGet,
    .start = moduleStart,
    .terminate = moduleTerminate,
    .update = moduleUpdate,
    .callBack = callBackEntry,
    .processText = processText,
};

// ---- Numbered public functions ----

struct Numbered {
    RtControlId id;
    RtFunc function;
};

#define F(f) ((RtFunc)(f))

} // namespace

extern "C" {

// Returns the calling context's state, or the start-up state when RiContext has none for this
// context. The result is null when the module is not started, so callers have to test it.
RtDriverModuleState *drvState(void) {
    if (!g_state) return nullptr;
    RtDriverModuleState *c = (RtDriverModuleState *)RiContext(RI_MODULE_DRIVER);
    return c ? c : g_state;
}

// drvMultipleQuery also ends here for the queries it does not answer itself, so the multiple
// driver shows this module's values for those.
RtStatus RiEntryDriver(RtNat32 query, RtData *answer) { return RiModuleAnswerQuery(&MODULE, query, answer); }

// Routes a set to one of three places: the module state, the image driver or the current driver's
// record. A refusal gives warning 585 and still returns 0; an error status means that there is no
// state or no value.
RtStatus drvControlSet(RtControlId id, const RtData *value) {
    RtDriverModuleState *s = drvState();
    if (!s || !value) return RI_ERR_BAD_ARG;
    if (id < CONTROL_FIRST || id > CONTROL_LAST) {
        reportRefusal(true, id, currentName(s));
        return 0;
    }
    if (moduleKept(id)) {
        switch (id) {
        // The pointer is stored and not the text, so the string has to stay valid for as long as
        // the title may be read.
        case RI_CONTROL_DRIVER_TITLE: s->title = value->u.str; break;
        case RI_CONTROL_DRIVER_BUFFERING: s->buffering = value->u.n32; break;
        case RI_CONTROL_DRIVER_CLEAR: s->clear = value->u.n32; break;
        case RI_CONTROL_DRIVER_MODE: s->mode = value->u.n32; break;
        default: s->setAtOrigin = value->u.n32; break;
        }
        return 0;
    }
    // The driver is given a copy, so anything it writes through the pointer does not reach the
    // caller's value.
    RtData v = *value;
    // The image control goes to the image driver, whichever driver is current. When there is none,
    // the warning uses the constant name instead.
    if (id == RI_CONTROL_DRIVER_IMAGE) {
        RtDriver *img = s->imageDriver;
        if (!img || !img->setControl || img->setControl(id, &v) != 0)
            reportRefusal(true, id, img ? img->name : RI_DRIVER_NAME_IMAGE);
        return 0;
    }
    RtDriver *c = s->copy;
    if (!c || !c->setControl || c->setControl(id, &v) != 0) reportRefusal(true, id, currentName(s));
    return 0;
}

// The counterpart of drvControlSet with the same three routes. A get that the current driver
// refuses still returns 0: the value is filled from DEFAULTS and warning 591 is given, so the
// caller finds a value of the expected type.
RtStatus drvControlGet(RtControlId id, RtData *value) {
    RtDriverModuleState *s = drvState();
    if (!s || !value) return RI_ERR_BAD_ARG;
    if (id < CONTROL_FIRST || id > CONTROL_LAST) {
        reportRefusal(false, id, currentName(s));
        return 0;
    }
    if (moduleKept(id)) {
        // Zeroing the whole value first matters because the 32-bit cases write only part of the
        // union.
        memset(value, 0, sizeof *value);
        switch (id) {
        case RI_CONTROL_DRIVER_TITLE:
            value->type = RI_TYPE_STRING;
            value->u.str = s->title;
            break;
        case RI_CONTROL_DRIVER_BUFFERING:
            value->type = RI_TYPE_BOOLEAN;
            value->u.n32 = s->buffering;
            break;
        case RI_CONTROL_DRIVER_CLEAR:
            value->type = RI_TYPE_BOOLEAN;
            value->u.n32 = s->clear;
            break;
        case RI_CONTROL_DRIVER_MODE:
            value->type = RI_TYPE_BITFIELD;
            value->u.n32 = s->mode;
            break;
        default:
            value->type = RI_TYPE_BOOLEAN;
            value->u.n32 = s->setAtOrigin;
            break;
        }
        return 0;
    }
    if (id == RI_CONTROL_DRIVER_IMAGE) {
        RtDriver *img = s->imageDriver;
        if (!img || !img->getControl || img->getControl(id, value) != 0)
            reportRefusal(false, id, img ? img->name : RI_DRIVER_NAME_IMAGE);
        return 0;
    }
    RtDriver *c = s->copy;
    if (!c || !c->getControl || c->getControl(id, value) != 0) {
        const Default &d = DEFAULTS[id - CONTROL_FIRST];
        // Clears whatever the refusing driver may have written before the default goes in. It also
        // makes pointer and string defaults null, since their word is 0. For
        // RI_CONTROL_DRIVER_RGB_BASE the caller gets an RI_TYPE_INT32 of -1.
        memset(value, 0, sizeof *value);
        value->type = d.type;
        if (d.type == RI_TYPE_FLOAT)
            value->u.d = d.f;
        else
            value->u.i32 = d.word;
        reportRefusal(false, id, currentName(s));
    }
    return 0;
}

// The module's callback handler. get: 1 reads into *function, 0 stores it.
RtStatus drvCallBackHandler(RtInt32 get, RtControlId id, RtFunc *function) {
    RtDriverModuleState *s = drvState();
    if (!s || !function) return RI_ERR_BAD_ARG;
    // The operation range has holes: 0x1A0014, 0x1A0027 to 0x1A002A and the image-read callback
    // are not slots. The first two fall through to the table search below and end as
    // RI_ERR_BAD_ARG.
    const bool slotCode = id >= RI_DRIVER_OP_FIRST && id <= RI_DRIVER_OP_LAST && id != 0x1A0014u &&
                          !(id >= 0x1A0027u && id <= 0x1A002Au) && id != RI_DRIVER_IMAGE_READ_CALLBACK;
    if (slotCode) {
        RtDriver *c = s->copy;
        if (!c) return RI_ERR_BAD_ARG;
        // ImageBegin is kept in imageBeginWrapper and not in the slot array, because that is the
        // field dispatch runs. The slot belongs to the context's copy of the driver, so the
        // driver's own record is not changed.
        RtFunc *slot = id == RI_DRIVER_IMAGE_BEGIN ? &c->imageBeginWrapper : &c->slot[RI_DRIVER_SLOT(id)];
        if (get) {
            *function = *slot;
            return 0;
        }
        RtFunc f = *function;
        if (!f) {
            // Clearing a replacement puts the current driver's own function
            // back; a slot is never left empty.
            const RtDriver *own = s->current;
            // Right after contextCopy there is no current driver, so clearing a slot is refused
            // and the slot keeps its function.
            if (!own) return RI_ERR_BAD_ARG;
            f = id == RI_DRIVER_IMAGE_BEGIN ? own->imageBeginWrapper : own->slot[RI_DRIVER_SLOT(id)];
            if (!f) return RI_ERR_BAD_ARG;
        }
        *slot = f;
        // With another function in place, drvImageBeginWrapper no longer runs for this driver, so
        // a begun state that it left behind must not stay.
        if (id == RI_DRIVER_IMAGE_BEGIN && f != (RtFunc)drvImageBeginWrapper) c->imageBegun = 0;
        RiSystemUpdate();
        return 0;
    }
    if (id == RI_DRIVER_IMAGE_READ_CALLBACK) {
        if (get) {
            *function = s->imageRead;
            return 0;
        }
        RtFunc f = *function ? *function : (RtFunc)RiImageReadDefault;
        if (!f) return RI_ERR_BAD_ARG;
        s->imageRead = f;
        RiSystemUpdate();
        return 0;
    }
    // From here on the ids name fixed functions, which cannot be replaced.
    if (!get) return RI_ERR_BAD_ARG;
    const Numbered table[] = {
        {0x1A041Au, F(RiDriverResizeNotify)},
        {0x1A0433u, F(RiImageDup)},
        {0x1A0434u, F(RiImageToDisplayFmt)},
        {0x1A0435u, F(RiDriverCopyImage)},
        {0x1A043Fu, F(RiDriverGetCallBack)},
        {0x1A0440u, F(RiDriverSetCallBack)},
        {0x1A0441u, F(RiImageDeallocateData)},
        {0x1A0442u, F(RiImageAllocateData)},
        {0x1A0443u, F(RiImageDestroy)},
        {0x1A0444u, F(RiRirtImageCreate)},
        {0x1A0445u, F(RiDisplayImageCreate)},
        {0x1A0446u, F(RiImageCreate)},
        {0x1A0447u, F(RiImageReadFromFile)},
        {0x1A0449u, F(RiDriverEnable)},
        {0x1A044Au, F(RiDriverGet)},
        {0x1A044Bu, F(RiDriverSet)},
        {0x1A044Cu, F(RiDriverFindFromName)},
        {0x1A044Du, F(RiDriverGetList)},
        {0x1A044Eu, F(RiDriverDestroy)},
        {0x1A044Fu, F(RiDriverCreate)},
        {0x1A0450u, F(RiImageRead)},
        {0x1A0451u, F(RiDriverIndexFromRGBNat8)},
        {0x1A0452u, F(RiDriverLineClip)},
        {0x1A0453u, F(RiDriverInitLineClip)},
        {0x1A0454u, F(RiDriverUpdateImageUtils)},
        {0x1A0455u, F(RiDriverTerminateImageUtils)},
        {0x1A0456u, F(RiDriverPackedLinePattern)},
        {0x1A0457u, F(RiDriverBitBlt)},
        {0x1A0458u, F(RiDriverNextPointingDevice)},
        {0x1A0459u, F(RiDriverGetPointingDevice)},
        {0x1A045Au, F(RiDriverSetImageSize)},
        {0x1A045Bu, F(RiDriverInitialiseImageUtils)},
        {0x1A045Cu, F(RiDriverBGColourRGBFloat)},
        {0x1A045Du, F(RiDriverBGColourIndex)},
        {0x1A045Eu, F(RiDriverBGColourRGBNat8)},
        {0x1A045Fu, F(RiImageCompare)},
        {0x1A0460u, F(RiImageSetBitsPerPixelChecked)},
        {0x1A0461u, F(RiImageSetBitsPerPixel)},
        {0x1A0462u, F(RiImageSetAttribute)},
        {0x1A0463u, F(RiImageGetAttribute)},
        {0x1A0464u, F(RiFloatImageCreate)},
        {0x1A0465u, F(RiDriverEnable)},
    };
    // An id that is not in the table, such as 0x1A0448, ends in RI_ERR_BAD_ARG with *function
    // untouched.
    for (const Numbered &n : table) {
        if (n.id != id) continue;
        if (!n.function) return RI_ERR_BAD_ARG; // not part of this build
        *function = n.function;
        return 0;
    }
    return RI_ERR_BAD_ARG;
}

// ---- Line clipping ----

static RtInt32 clampTo(long long v, RtInt32 lo, RtInt32 hi) { return (RtInt32)(v < lo ? lo : v > hi ? hi : v); }

// Stores the window for later RiDriverLineClip calls on the active driver. Both limits are
// inclusive. The order of minimum and maximum is not checked; with a minimum above its maximum, no
// line is kept. Without an active record the call does nothing and returns 0.
RtStatus RiDriverInitLineClip(RtInt32 xmin, RtInt32 xmax, RtInt32 ymin, RtInt32 ymax) {
    RtDriver *d = drvOwnRecord(drvActive());
    if (!d) return 0;
    d->clipXmin = xmin;
    d->clipXmax = xmax;
    d->clipYmin = ymin;
    d->clipYmax = ymax;
    return 0;
}

// Clips the line from p0 to p1 in place and returns 1, or returns 0 with both ends unchanged when
// no part is inside. The line is x0 + t*dx, y0 + t*dy for t from 0 to 1, and each window edge
// narrows that range. Example: window 0 to 10 both ways, line (-5,5) to (15,5). The left edge
// gives t = 5/20 = 0.25 and the right edge -15/-20 = 0.75, so the ends become (0,5) and (10,5).
RtInt32 RiDriverLineClip(RtInt32 *p0, RtInt32 *p1) {
    // The window is read from the record RiDriverInitLineClip writes.
    const RtDriver *d = drvOwnRecord(drvActive());
    if (!d || !p0 || !p1) return 0;
    const double xmin = d->clipXmin, xmax = d->clipXmax, ymin = d->clipYmin, ymax = d->clipYmax;
    const RtInt32 x0 = p0[0], y0 = p0[1];
    // The subtraction is done in double because the difference of two 32-bit coordinates can
    // overflow 32 bits.
    const double dx = (double)p1[0] - x0, dy = (double)p1[1] - y0;
    if (dx == 0 && dy == 0 && x0 >= xmin && x0 <= xmax && y0 >= ymin && y0 <= ymax) return 1;
    double tIn = 0, tOut = 1;
    const double q[4] = {xmin - x0, x0 - xmax, ymin - y0, y0 - ymax};
    const double den[4] = {dx, -dx, dy, -dy};
    for (int e = 0; e < 4; ++e) {
        // The line runs parallel to this edge, so the edge cannot move an end: the line is either
        // wholly outside it (q above 0) or not affected. A single point outside the window is also
        // rejected here.
        if (den[e] == 0) {
            if (q[e] > 0) return 0;
            continue;
        }
        const double t = q[e] / den[e];
        // A positive den means the line enters across this edge, which can only raise tIn; a
        // negative one means it leaves, which can only lower tOut. Once the two would cross,
        // nothing is left inside. The tests are strict, so a line that just touches the window is
        // kept.
        if (den[e] > 0) {
            if (t > tOut) return 0;
            if (t > tIn) tIn = t;
        } else {
            if (t < tIn) return 0;
            if (t < tOut) tOut = t;
        }
    }
    // A moved end lies on a window edge; rounding of t may leave its
    // truncated coordinate one pixel outside, so it is kept on the window.
    auto onWindow = [&](RtInt32 *p, double t) {
        p[0] = clampTo(x0 + (long long)std::trunc(dx * t), d->clipXmin, d->clipXmax);
        p[1] = clampTo(y0 + (long long)std::trunc(dy * t), d->clipYmin, d->clipYmax);
    };
    // Both ends are worked out from the saved x0, y0, dx and dy, so writing p1 first does not
    // disturb p0. An end whose t did not move keeps its exact coordinates.
    if (tOut < 1) onWindow(p1, tOut);
    if (tIn > 0) onWindow(p0, tIn);
    return 1;
}

} // extern "C"
