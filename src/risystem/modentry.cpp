// The common answer of a kernel module's query function.
#include "modentry.h"

#include <string.h>

namespace {

// Answers one query about a module. RiModuleAnswerQuery clears the caller's record, then maps the
// query number to a module field or a kernel-wide constant and passes it to a small writer for a
// function, a text or a word. The clearing must come first, because a null handler leaves the
// record as it is.
void answerFunc(RtData *a, RtFunc f) {
    if (!f) return; // an absent handler stays Null
    a->type = RI_TYPE_FUNC;
    a->u.func = f;
}

// Stores the pointer without a copy, so the text must outlive the answer. A null name still gets
// the string type, unlike a null handler.
void answerText(RtData *a, const char *text) {
    a->type = RI_TYPE_STRING;
    a->u.str = (char *)text;
}

// Signed, unsigned and boolean answers share n32; the type alone tells them apart.
void answerWord(RtData *a, RtType type, RtNat32 value) {
    a->type = type;
    a->u.n32 = value;
}

} // namespace

extern "C" RtStatus RiModuleAnswerQuery(const RtModuleDescription *m, RtNat32 query, RtData *a) {
    if (!a) return RI_ERR_BAD_ARG;
    // Runs before the check of m, so a null description still leaves a cleared answer.
    memset(a, 0, sizeof *a);
    if (!m) return RI_ERR_BAD_ARG;
    switch (query) {
    case RI_QUERY_CONTROL_SET: answerFunc(a, (RtFunc)m->controlSet); break;
    case RI_QUERY_CONTROL_GET: answerFunc(a, (RtFunc)m->controlGet); break;
    case RI_QUERY_INTERFACE_VERSION: answerWord(a, RI_TYPE_INT32, RI_INTERFACE_VERSION); break;
    case RI_QUERY_MODULE_ID: answerWord(a, RI_TYPE_NAT32, m->id); break;
    case RI_QUERY_START: answerFunc(a, (RtFunc)m->start); break;
    case RI_QUERY_NAME: answerText(a, m->name); break;
    case RI_QUERY_PURGE: answerFunc(a, (RtFunc)m->purge); break;
    case RI_QUERY_EXECUTE: answerFunc(a, (RtFunc)m->execute); break;
    case RI_QUERY_TERMINATE: answerFunc(a, (RtFunc)m->terminate); break;
    case RI_QUERY_UPDATE: answerFunc(a, (RtFunc)m->update); break;
    case RI_QUERY_BANNER: answerText(a, RI_KERNEL_BANNER); break;
    case RI_QUERY_CALLBACK: answerFunc(a, (RtFunc)m->callBack); break;
    case RI_QUERY_VERSION: answerWord(a, RI_TYPE_NAT32, RI_KERNEL_VERSION); break;
    case RI_QUERY_BUILD_TAG: answerText(a, m->buildTag); break;
    case RI_QUERY_BUILD_TIME: answerWord(a, RI_TYPE_NAT32, m->buildTime); break;
    case RI_QUERY_MARKED_BUILD: answerWord(a, RI_TYPE_BOOLEAN, RI_FALSE); break;
    case RI_QUERY_PROGRESS_SET: answerFunc(a, (RtFunc)m->progressSet); break;
    case RI_QUERY_PROGRESS_GET: answerFunc(a, (RtFunc)m->progressGet); break;
    case RI_QUERY_PROCESS_TEXT: answerFunc(a, (RtFunc)m->processText); break;
    case RI_QUERY_PRE_TERMINATE: answerFunc(a, (RtFunc)m->preTerminate); break;
    default: break; // unknown query: Null
    }
    return RI_OK;
}
