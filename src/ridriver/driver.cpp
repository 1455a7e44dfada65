// driver.cpp - driver records: creation from a driver module's query
// function with its slots filled, destruction, the current driver and its
// working copy, drivers enabled together, lookup by name and the name list.
#include <cstring>
#include <initializer_list>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "quarn/risysthread.h"
#include "ridriver/drvint.h"
#include "quarn/riimage.h"

namespace {

constexpr RtInt32 DIAG_NOT_MADE_CURRENT = 460;

// Defaults of a record whose driver module gives no procedure.
RtStatus defaultControl(RtControlId, RtData *) { return 2; }
RtStatus defaultControlSet(RtControlId, const RtData *) { return 2; }
// drvFillSlots looks at the pointer and not at the status, so clearing it is what marks the slot
// as empty.
RtStatus defaultGetFunction(RtInt32 set, RtDriverCallBackId, RtFunc *function) {
    if (!set && function) *function = nullptr;
    return RI_DRIVER_NOT_PERFORMED;
}

// The order in which the driver module is asked for its functions.
const RtNat8 ASK_ORDER[] = {0x1A, 0x07, 0x08, 0x09, 0x0C, 0x0D, 0x0A, 0x0B, 0x01, 0x02, 0x1B, 0x03, 0x04,
                            0x18, 0x19, 0x1C, 0x1D, 0x1E, 0x11, 0x12, 0x13, 0x05, 0x06, 0x0E, 0x10, 0x0F,
                            0x16, 0x17, 0x20, 0x1F, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x15, 0x2B, 0x2C,
                            0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x36, 0x37, 0x38, 0x39, 0x3A};

// An answer of another type counts as no function, and RiDriverCreate then puts in its default.
RtFunc askFunction(RtModuleEntry query, RtNat32 q) {
    RtData a;
    memset(&a, 0, sizeof a);
    query(q, &a);
    return a.type == RI_TYPE_FUNC ? a.u.func : nullptr;
}

// Compares addresses and does not read through driver, so callers can check a pointer here before
// they use the record.
bool listed(const RtDriverModuleState *s, const RtDriver *driver) {
    for (const RtDriver *d = s->drivers; d; d = d->next)
        if (d == driver) return true;
    return false;
}

// A driver without a name does not count as built in, so RiDriverCreate may still make it current.
bool isBuiltInName(const char *name) {
    return name && (!strcmp(name, RI_DRIVER_NAME_NULL) || !strcmp(name, RI_DRIVER_NAME_IMAGE) ||
                    !strcmp(name, RI_DRIVER_NAME_MULTIPLE));
}

// Calls the driver's DisplayEnd with the driver on the stack. 2 when the
// stack cannot grow.
RtStatus endDisplay(RtDriver *d, bool *pushFailed) {
    *pushFailed = false;
    // The separate flag is needed because DisplayEnd may itself return 2. The push makes the call
    // act for d even when another driver is current, and it must be matched by the pop below.
    if (drvPush(d) != 0) {
        *pushFailed = true;
        return 2;
    }
    RtDrvOpVoid end = (RtDrvOpVoid)d->slot[RI_DRIVER_SLOT(RI_DRIVER_DISPLAY_END)];
    RtStatus r = end ? end() : 0;
    drvPop();
    return r;
}

// The copy is taken byte by byte at this moment. Changes to the driver's record made later do not
// show in it, so fields such as open have to be set before the call.
void makeCurrent(RtDriverModuleState *s, RtDriver *driver) {
    memcpy(&s->currentCopy, driver, sizeof(RtDriver));
    s->copy = &s->currentCopy;
    s->current = driver;
}

} // namespace

extern "C" {

RtStatus drvImageBeginWrapper(RtInt32 x0, RtInt32 x1, RtInt32 y0, RtInt32 y1) {
    RtDriver *a = drvActive();
    if (!a) return RI_ERR_BAD_ARG;
    RtDriver *own = drvOwnRecord(a);
    // A worker thread draws through its own copy of the current driver; the
    // driver's own record is shared by every worker and stays the main
    // thread's to change.
    if (own != a && RiThreadSelf() != RiThreadMain()) own = a;
    // When a is the record itself, both entries are the same and the second pass just stores the
    // same values again.
    for (RtDriver *d : {a, own}) {
        d->imageBegun = 1;
        d->imageX0 = x0;
        d->imageX1 = x1;
        d->imageY0 = y0;
        d->imageY1 = y1;
    }
    RtDrvOpImageBegin raw = (RtDrvOpImageBegin)a->slot[RI_DRIVER_SLOT(RI_DRIVER_IMAGE_BEGIN)];
    return raw ? raw(x0, x1, y0, y1) : RI_DRIVER_NOT_PERFORMED;
}

RtStatus drvFillSlots(RtDriver *driver) {
    RtData cap;
    memset(&cap, 0, sizeof cap);
    // If the driver does not answer, capability keeps its value, which is 0 for a record fresh
    // from RiDriverCreate.
    if (RiDriverGetControl(driver, RI_CONTROL_DRIVER_CAPABILITY, &cap) == 0) driver->capability = cap.u.n32;
    for (RtNat8 n : ASK_ORDER) {
        // Reset for each question, so a procedure that does not set the pointer leaves an empty
        // slot and not the previous answer. Function numbers start at 1 and slots at 0, hence n -
        // 1.
        RtFunc f = nullptr;
        driver->getFunction(0, RI_ID(RI_MODULE_DRIVER, n), &f);
        driver->slot[n - 1] = f;
    }
    driver->imageBeginWrapper = (RtFunc)drvImageBeginWrapper;
    return drvFillFallbacks(driver);
}

RtDriver *RiDriverCreate(RtModuleEntry query) {
    RtDriverModuleState *s = drvState();
    if (!query || !s) return nullptr;
    RtDriver *d = (RtDriver *)RiAllocate(sizeof(RtDriver));
    if (!d) return nullptr;
    memset(d, 0, sizeof *d);
    d->query = query;
    RtFunc f = askFunction(query, RI_QUERY_CONTROL_GET);
    d->getControl = f ? (RtDriverControlProc)f : defaultControl;
    f = askFunction(query, RI_QUERY_CONTROL_SET);
    d->setControl = f ? (RtDriverControlSetProc)f : defaultControlSet;
    f = askFunction(query, RI_QUERY_CALLBACK);
    d->getFunction = f ? (RtDriverGetFunctionProc)f : defaultGetFunction;

    // Needs getControl and getFunction, so the defaults above must be in place first.
    drvFillSlots(d);

    RtData a;
    memset(&a, 0, sizeof a);
    query(RI_QUERY_NAME, &a);
    // The string is not copied: the record points into the module's own text, which has to stay
    // valid as long as the driver exists.
    d->name = a.type == RI_TYPE_STRING ? a.u.str : nullptr;

    // New drivers go to the front, so searches and the name list run from newest to oldest. The
    // link must come before RiDriverSet below, which refuses a driver that is not listed.
    d->next = s->drivers;
    s->drivers = d;
    s->driverCount++;

    // The first driver that is not built in becomes current by itself, once, unless mode is set.
    // If that fails the driver is destroyed again and the caller gets null; the diagnostic is
    // written first because it reads the record's name.
    if (!s->mode && !s->createdCurrent && !isBuiltInName(d->name)) {
        if (RI_STATUS_FAILED(RiDriverSet(d))) {
            RiDiagnosticBegin(2, DIAG_NOT_MADE_CURRENT, RI_MODULE_DRIVER);
            RiDiagnosticString(d->name);
            RiDiagnosticEnd();
            RiDriverDestroy(d);
            return nullptr;
        }
        s->createdCurrent = 1;
    }

    RtData cap;
    memset(&cap, 0, sizeof cap);
    if (d->getControl(RI_CONTROL_DRIVER_CAPABILITY, &cap) == 0 && (cap.u.n32 & RI_DRIVER_CAP_DISPLAY))
        s->displayDriver = d;
    return d;
}

// Takes the driver out of everything that refers to it before freeing it: the enabled list or the
// current place, the display driver, the driver list and its colour map. The built-in drivers can
// be destroyed only while terminating.
RtStatus RiDriverDestroy(RtDriver *driver) {
    RtDriverModuleState *s = drvState();
    if (!s) return RI_ERR_BAD_ARG;
    if (!s->terminating && driver &&
        (driver == s->nullDriver || driver == s->imageDriver || driver == s->multipleDriver))
        return RI_ABSENT;
    if (!driver || !listed(s, driver)) return RI_ERR_BAD_ARG;
    RtStatus result = 0;
    if (s->enabledHead) {
        RtDriverEnabled **link = &s->enabledHead;
        // link points at the pointer to be rewritten, so the head needs no special case. prev is
        // kept for the tail, which must move back when the last entry goes.
        RtDriverEnabled *prev = nullptr;
        while (*link && (*link)->driver != driver) {
            prev = *link;
            link = &(*link)->next;
        }
        if (*link) {
            if (!s->terminating && driver->slot[RI_DRIVER_SLOT(RI_DRIVER_DISPLAY_END)]) {
                bool pushFailed;
                endDisplay(driver, &pushFailed);
            }
            RtDriverEnabled *e = *link;
            *link = e->next;
            if (s->enabledTail == e) s->enabledTail = prev;
            RiDeallocate(e);
        }
    } else if (driver == s->current) {
        if (s->terminating) {
            memset(&s->currentCopy, 0, sizeof s->currentCopy);
            s->copy = nullptr;
            s->current = nullptr;
        } else {
            // Has to happen while the record is intact, because RiDriverSet ends the old driver's
            // display and clears its open flag.
            result = RiDriverSet(s->nullDriver);
        }
    }
    if (driver == s->displayDriver) s->displayDriver = nullptr;
    for (RtDriver **link = &s->drivers; *link; link = &(*link)->next) {
        if (*link == driver) {
            *link = driver->next;
            s->driverCount--;
            break;
        }
    }
    // A colour map still set up belongs to the record: release it with the
    // driver on the stack, so the release acts for this driver.
    if (driver->colourMapActive && drvPush(driver) == 0) {
        RiDriverTerminateImageUtils();
        drvPop();
    }
    if (driver == s->current) { // destroyed while current without a null driver to fall back to
        s->current = nullptr;
        if (s->copy) memset(&s->currentCopy, 0, sizeof s->currentCopy);
    }
    RiDeallocate(driver);
    return result;
}

// Makes one driver current and closes what was in use before. With several drivers enabled, the
// others are ended, the list is emptied and the multiple driver is closed; otherwise the former
// current driver is ended. Errors are merged and the switch goes on, except when the driver stack
// cannot grow.
RtStatus RiDriverSet(RtDriver *driver) {
    RtDriverModuleState *s = drvState();
    if (!s || !driver || driver == s->multipleDriver || !listed(s, driver)) return RI_ERR_BAD_ARG;
    RtStatus result = 0;
    bool wasEnabled = false;
    bool hadEnabled = s->enabledHead != nullptr;
    if (hadEnabled) {
        for (RtDriverEnabled *e = s->enabledHead; e; e = e->next) {
            // The chosen driver's display is already open and stays so; it gets neither DisplayEnd
            // here nor DisplayBegin below.
            if (e->driver == driver) {
                wasEnabled = true;
                continue;
            }
            if (drvPush(e->driver) != 0) return result | 2;
            RtDrvOpVoid end = (RtDrvOpVoid)e->driver->slot[RI_DRIVER_SLOT(RI_DRIVER_DISPLAY_END)];
            if (!s->terminating && end) result |= end();
            e->driver->open = 0;
            drvPop();
        }
        while (s->enabledHead) {
            RtDriverEnabled *e = s->enabledHead;
            s->enabledHead = e->next;
            RiDeallocate(e);
        }
        s->enabledTail = nullptr;
        if (RtDriver *m = s->multipleDriver) {
            RtDrvOpVoid end = (RtDrvOpVoid)m->slot[RI_DRIVER_SLOT(RI_DRIVER_DISPLAY_END)];
            if (end) result |= end();
            m->open = 0;
        }
    }
    // No display needs opening here, but the working copy is taken afresh from the record, which
    // discards changes made to the copy alone.
    if (wasEnabled || driver == s->current) {
        makeCurrent(s, driver);
        RiSystemUpdate();
        return result;
    }
    // With an enabled list the current driver was the multiple driver, which has just been closed,
    // so this applies to a single current driver.
    if (!hadEnabled) {
        if (!s->terminating && s->copy && s->current && s->copy->slot[RI_DRIVER_SLOT(RI_DRIVER_DISPLAY_END)]) {
            bool pushFailed;
            RtStatus r = endDisplay(s->copy, &pushFailed);
            // The null driver's status does not count, here or for DisplayBegin below.
            if (s->current != s->nullDriver) result |= r;
        }
        if (s->current) s->current->open = 0;
    }
    // Set before the copy is taken, so that the working copy is marked open too. DisplayBegin then
    // runs with the driver already current.
    driver->open = 1;
    makeCurrent(s, driver);
    RtDrvOpVoid begin = (RtDrvOpVoid)driver->slot[RI_DRIVER_SLOT(RI_DRIVER_DISPLAY_BEGIN)];
    if (begin) {
        RtStatus r = begin();
        if (driver != s->nullDriver) result |= r;
    }
    RiSystemUpdate();
    return result;
}

// Adds a driver alongside those in use. With A current, enabling B makes the multiple driver
// current and leaves the list as A, B; enabling C then only appends. Enabling a driver that is
// already current or listed changes nothing and answers 0.
RtStatus RiDriverEnable(RtDriver *driver) {
    RtDriverModuleState *s = drvState();
    if (!s || !driver || driver == s->multipleDriver) return RI_ABSENT;
    if (driver == s->current || driver == s->copy) return 0;
    if (!listed(s, driver)) return RI_ERR_BAD_ARG;
    for (RtDriverEnabled *e = s->enabledHead; e; e = e->next) {
        if (e->driver == driver) {
            RiSystemUpdate();
            return 0;
        }
    }
    RtStatus result = 0;
    if (!s->enabledHead) {
        // Read before makeCurrent replaces it. The former driver joins the list with its display
        // still open, so its DisplayBegin is not called again.
        RtDriver *previous = s->current;
        RtDriver *m = s->multipleDriver;
        if (!m) return RI_ERR_BAD_ARG;
        m->open = 1;
        makeCurrent(s, m);
        if (previous) {
            RtDriverEnabled *e = (RtDriverEnabled *)RiAllocate(sizeof(RtDriverEnabled));
            if (e) {
                e->driver = previous;
                e->next = nullptr;
                s->enabledHead = s->enabledTail = e;
            } else {
                result |= RI_ERR_NO_MEMORY;
            }
        }
    }
    RtDriverEnabled *e = (RtDriverEnabled *)RiAllocate(sizeof(RtDriverEnabled));
    if (!e) {
        result |= RI_ERR_NO_MEMORY;
    } else {
        e->driver = driver;
        e->next = nullptr;
        // Appending at the tail keeps the list in the order of enabling, and an empty list gets
        // its head set instead.
        if (s->enabledTail)
            s->enabledTail->next = e;
        else
            s->enabledHead = e;
        s->enabledTail = e;
        // The multiple driver is current at this point, so the new driver has to be on the stack
        // for DisplayBegin to act for it.
        if (drvPush(driver) != 0) return result | 2;
        RtDrvOpVoid begin = (RtDrvOpVoid)driver->slot[RI_DRIVER_SLOT(RI_DRIVER_DISPLAY_BEGIN)];
        RtStatus r = begin ? begin() : 0;
        drvPop();
        driver->open = 1;
        result |= r;
    }
    RiSystemUpdate();
    return result;
}

RtDriver *RiDriverGet(void) {
    RtDriverModuleState *s = drvState();
    return s ? s->current : nullptr;
}

// When names repeat, the driver created last is found, since the list starts with the newest.
// Drivers without a name are skipped.
RtDriver *RiDriverFindFromName(const char *name) {
    RtDriverModuleState *s = drvState();
    if (!s || !name) return nullptr;
    for (RtDriver *d = s->drivers; d; d = d->next)
        if (d->name && !strcmp(d->name, name)) return d;
    return nullptr;
}

// The array belongs to the module and is reused by the next call, so callers must not free it or
// keep it for long. The strings are the drivers' own, and the entry of a driver without a name is
// null.
RtStatus RiDriverGetList(RtNat32 *count, const char ***names) {
    RtDriverModuleState *s = drvState();
    if (!s || !count || !names) return RI_ERR_BAD_ARG;
    const RtNat32 n = (RtNat32)s->driverCount;
    *count = n;
    // The array only grows; a shorter list reuses it. After a failed allocation the capacity is
    // reset to 0, so the next call with drivers present tries again and does not write through a
    // null pointer.
    if (n > s->nameCapacity) {
        RiDeallocate(s->names);
        s->names = (const char **)RiAllocate(n * sizeof(const char *));
        if (!s->names) {
            s->nameCapacity = 0;
            *names = nullptr;
            return RI_ERR_NO_MEMORY;
        }
        s->nameCapacity = n;
    }
    RtNat32 i = 0;
    // Bounded by n as well as by the list, so the array cannot be overrun if the count and the
    // list disagree.
    for (RtDriver *d = s->drivers; d && i < n; d = d->next) s->names[i++] = d->name;
    *names = s->names;
    return 0;
}

} // extern "C"
