// Path steps: reads an entity path step by step for the entity finder. A
// path is a text in the current string encoding; steps are separated by any
// character of a separator set, and a step that begins with a quote
// character runs to the same quote followed by a separator or the end, so
// that it may hold separators itself.
#include <string.h>

#include "risesman/core/smint.h"

namespace {

const RtGStringFunctions *T() { return RiGStringCurrent(); }

// Zero bytes after a text: the terminator of any encoding.
constexpr size_t TERMINATOR = 4;

bool inSet(const RtInt32 *set, RtInt32 c) {
    for (; *set; ++set)
        if (*set == c) return true;
    return false;
}

// Reads a set of at most 9 characters (none for a null text).
bool readSet(const void *text, RtInt32 *out) {
    out[0] = 0;
    if (!text) return true;
    const RtGStringFunctions *t = T();
    const RtInt32 n = t->length(text, nullptr);
    if (n < 0 || n > 9) return false;
    const void *p = text;
    for (RtInt32 i = 0; i < n; ++i) {
        const RtInt32 c = t->get(p);
        if (c <= 0 || !(p = t->move(p, 1))) return false;
        out[i] = c;
    }
    out[n] = 0;
    return true;
}

RtInt32 at(const void *p) { return T()->get(p); }
void *next(const void *p) { return T()->move(p, 1); }

} // namespace

extern "C" {

RtStatus RiPathStepsBegin(RtPathSteps *r, const void *path, const void *separators, const void *quotes) {
    if (!r || !path || !separators) return 2;
    const RtGStringFunctions *t = T();
    RtInt32 bytes = 0;
    const RtInt32 n = t->length(path, &bytes);
    if (n < 1 || n >= RI_PATH_STEPS_CHARACTERS || bytes < 0 || (size_t)bytes + TERMINATOR > sizeof r->path) return 2;
    if (!readSet(separators, r->separators) || !readSet(quotes, r->quotes)) return 2;
    memcpy(r->path, path, (size_t)bytes);
    memset(r->path + bytes, 0, TERMINATOR);
    // Every character must be readable, so that the steps can be walked.
    const void *p = r->path;
    for (RtInt32 i = 0; i < n; ++i)
        if (at(p) <= 0 || !(p = next(p))) return 2;
    r->position = r->path;
    memset(r->step, 0, TERMINATOR);
    return RI_OK;
}

// Skips the leading separators; two or more of them put an archive's name
// first, which is given back as the first step.
void *RiPathStepsRoot(RtPathSteps *r) {
    if (!r || !r->position) return nullptr;
    RtInt32 count = 0;
    void *p = r->position;
    while (at(p) > 0 && inSet(r->separators, at(p))) {
        p = next(p);
        ++count;
    }
    r->position = p;
    return count >= 2 ? RiPathStepsNext(r) : nullptr;
}

void *RiPathStepsNext(RtPathSteps *r) {
    if (!r || !r->position) return nullptr;
    void *p = r->position;
    const RtInt32 first = at(p);
    if (first <= 0) return nullptr;
    void *start, *end, *after;
    if (inSet(r->quotes, first)) {
        start = next(p);
        void *q = start;
        for (RtInt32 c; (c = at(q)) > 0; q = next(q))
            if (c == first) {
                const RtInt32 following = at(next(q));
                if (following <= 0 || inSet(r->separators, following)) break;
            }
        end = q;
        after = at(q) > 0 ? next(q) : q;
    } else {
        start = p;
        void *q = p;
        while (at(q) > 0 && !inSet(r->separators, at(q))) q = next(q);
        end = after = q;
    }
    const size_t bytes = (size_t)((unsigned char *)end - (unsigned char *)start);
    memcpy(r->step, start, bytes);
    memset(r->step + bytes, 0, TERMINATOR);
    while (at(after) > 0 && inSet(r->separators, at(after))) after = next(after);
    r->position = after;
    return bytes > 0 ? r->step : nullptr;
}

RtInt32 RiPathStepsMore(RtPathSteps *r) {
    if (!r || !r->position) return 0;
    return r->position != (void *)r->path && at(r->position) > 0 ? 1 : 0;
}

RtStatus RiPathStepsRewind(RtPathSteps *r) {
    if (!r) return 2;
    r->position = r->path;
    memset(r->step, 0, TERMINATOR);
    return RI_OK;
}

} // extern "C"
