// The public functions of the session manager's own services: each enters
// the API gate with its API id, checks its arguments, runs its body and
// leaves the gate; a refused entry returns the function's refusal value.
// Also the hooks outside the gate's table: the assertion report, the device
// hooks and the text input and output of the image drivers.

#include <stdio.h>
#include <string.h>

#include "quarn/risystem.h"
#include "risesman/core/smint.h"
#include "risesman/core/smsessions.h"

extern "C" {
RtStatus RiSessionManagerInitialiseBody(RtNat32 flags);
}

namespace {

constexpr RtNat32 MODULE_HOST_HOOKS = 11;

// A callback of module 11, or null when that module is not started.
RtFunc hostHook(RtControlId id) {
    // Asked on each call, so a module started or stopped later is noticed without any state kept
    // here.
    if (RiModuleIsInitialised(MODULE_HOST_HOOKS, 0) != RI_OK) return nullptr;
    return RiCallBackGet(id);
}

} // namespace

extern "C" {

RtStatus RiSessionManagerInitialise(RtNat32 flags) {
    SmGate gate(0x170002u);
    if (!gate) return SM_REFUSED;
    return RiSessionManagerInitialiseBody(flags);
}

RtStatus RiSessionManagerTerminate(void) {
    SmGate gate(0x170003u);
    if (!gate) return SM_REFUSED;
    return RI_OK;
}

// A null session stands for the current one. The pointer value 1 is refused before
// RiSesmanIsSession could be handed it. A refused gate and a bad session both give
// RI_REPLY_NOT_HANDLED, so the caller cannot tell the two apart.
RtInt32 RiSessionSendMessageV(RtEntity *session, RtNat32 kind, RtInt32 messageId, RtData *reply, va_list arguments) {
    SmGate gate(0x170106u);
    if (!gate) return RI_REPLY_NOT_HANDLED;
    if (!session) session = RiSesmanCurrentSession();
    else if ((uintptr_t)session == 1 || !RiSesmanIsSession(session))
        return RI_REPLY_NOT_HANDLED;
    return RiSessionNotify(session, kind, messageId, reply, arguments);
}

// Takes no gate itself, as RiSessionSendMessageV enters it; the answer is held until va_end has
// run.
RtInt32 RiSessionSendMessage(RtEntity *session, RtNat32 kind, RtInt32 messageId, RtData *reply, ...) {
    va_list arguments;
    va_start(arguments, reply);
    RtInt32 answer = RiSessionSendMessageV(session, kind, messageId, reply, arguments);
    va_end(arguments);
    return answer;
}

RtEntityMask RiEntityMaskOperation(RtEntityMask mask, RtInt32 op, RtInt32 count, const RtInt32 *ids) {
    SmGate gate(0x170607u);
    if (!gate) return 0;
    return RiEntityMaskOperationBody(mask, op, count, ids);
}

// One flag is a list of length 1, so the address of the id argument serves as the array.
RtEntityMask RiEntityMaskFlagOperation(RtEntityMask mask, RtInt32 op, RtInt32 id) {
    SmGate gate(0x170608u);
    if (!gate) return 0;
    return RiEntityMaskOperationBody(mask, op, 1, &id);
}

RtInt32 RiEntityMaskGetFlags(RtEntityMask mask, RtInt32 *ids) {
    SmGate gate(0x170609u);
    if (!gate) return -1;
    return RiEntityMaskGetFlagsBody(mask, ids);
}

// The result is a new text that the caller gives back through RiGStringDestroy, which frees it
// with the string functions current at that time.
RtGString RiGStringCreate(RtConstGString text) {
    SmGate gate(0x170802u);
    if (!gate || !text) return nullptr;
    return RiGStringCurrent()->duplicate(text);
}

RtStatus RiGStringDestroy(RtGString text) {
    SmGate gate(0x170803u);
    if (!gate) return SM_REFUSED;
    if (!text) return RI_ERR_BAD_ARG;
    return RiGStringCurrent()->free(text);
}

RtGString RiMessageIdGetGString(RtInt32 messageId) {
    SmGate gate(0x170901u);
    if (!gate) return nullptr;
    return RiMessageIdGetGStringBody(RI_CATALOGUE_MAIN, messageId, nullptr);
}

RtStatus RiApplicationModifyPath(RtInt32, RtConstGString path, RtNat32 flags, RtInt32 *index) {
    SmGate gate(0x170902u);
    if (!gate) return SM_REFUSED;
    return RiApplicationModifyPathBody(0, path, flags, index);
}

RtInt32 RiApplicationGetThreadID(void) {
    SmGate gate(0x170905u);
    if (!gate) return -1;
    return RiApplicationGetThreadIDBody();
}

RtStatus RiRenderQueueAction(RtInt32 action, const RtData *argument) {
    SmGate gate(0x170906u);
    if (!gate) return SM_REFUSED;
    return RiRenderQueueActionBody(action, argument);
}

void RiSesmanAssert(const char *file, RtInt32 line, const char *text) {
    // The texts are C strings: they are handed on in the current encoding.
    const RtGStringFunctions *t = RiGStringCurrent();
    // Each conversion is duplicated at once, so the first text does not depend on what the second
    // conversion does to its result. A null argument stays null.
    void *f = file ? t->duplicate(RiGStringFromSystem(file)) : nullptr;
    void *x = text ? t->duplicate(RiGStringFromSystem(text)) : nullptr;
    // The null session sends message 9 to the current session. The copies are freed right after,
    // so a receiver that wants to keep the texts must copy them.
    RiSessionSendMessage(nullptr, 0, 9, nullptr, f, (int)line, x);
    if (f) t->free(f);
    if (x) t->free(x);
}

void *RiSessionCreateDevice(void *a, void *b, void *c, void *d, void *e) {
    SmGate gate(0);
    if (!gate) return nullptr;
    // Without module 11 or its callback no device is made and the caller gets null.
    if (RtFunc hook = hostHook(0xB0001u))
        return ((void *(*)(void *, void *, void *, void *, void *))hook)(a, b, c, d, e);
    return nullptr;
}

RtStatus RiSessionDestroyDevice(void *a, void *b, void *c, void *d) {
    SmGate gate(0);
    if (!gate) return SM_REFUSED;
    if (RtFunc hook = hostHook(0xB0002u)) return ((RtStatus(*)(void *, void *, void *, void *))hook)(a, b, c, d);
    return RI_ERR_BAD_ARG;
}

// Works without the gate. With no hook it reads one line from stdin, newline kept, at most size -
// 1 characters: with size 4, "abcdef" gives "abc" and 3, and the rest waits for the next call. End
// of input gives an empty text and 0.
RtInt32 RiSessionTextInput(char *buffer, RtInt32 size) {
    if (RtFunc hook = hostHook(0xB0003u)) return ((RtInt32(*)(char *, RtInt32))hook)(buffer, size);
    if (!buffer || size <= 0) return 0;
    if (!fgets(buffer, size, stdin)) {
        buffer[0] = '\0';
        return 0;
    }
    return (RtInt32)strlen(buffer);
}

RtStatus RiSessionTextOutput(const char *text) {
    if (RtFunc hook = hostHook(0xB0004u)) return ((RtStatus(*)(const char *))hook)(text);
    if (!text) return RI_OK;
    const size_t n = strlen(text);
    // The flush makes a prompt without a newline show up before input is read; a short write or a
    // failed flush gives 2.
    if (fwrite(text, 1, n, stdout) != n || fflush(stdout) != 0) return 2;
    return RI_OK;
}

} // extern "C"
