// dictionary.cpp - the data dictionary: shared argument definitions kept as
// a prototype of class "dictionary", found by their id word. The module
// keeps one dictionary, made on first request.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/rishaddb.h"
#include "rishaddb/shaddbint.h"

namespace {

RtStatus destroyDefinition(void *element, RtNat32) {
    return RiParameterDestroy(static_cast<RtParameter *>(element), 0);
}

} // namespace

RtStatus shaddbDictionaryTerminate(RtShaderDatabaseState *s) {
    RtStatus st = RiDataDictionaryDestroy(s->dictionary);
    s->dictionary = nullptr;
    return st;
}

extern "C" {

RtDataDictionary *RiDataDictionaryGet(RtNat32 number) {
    RtShaderDatabaseState *s = shaddbState();
    if (!s) return nullptr;
    if (!s->dictionary) {
        auto *d = static_cast<RtDataDictionary *>(RiAllocate(sizeof(RtDataDictionary)));
        if (!d) return nullptr;
        d->prototype = nullptr;
        d->number = number;
        s->dictionary = d;
    }
    return s->dictionary;
}

RtStatus RiDataDictionaryAdd(RtDataDictionary *dictionary, RtHistory *versions, RtCollection *parameters,
                             RtCollection *histories) {
    if (!dictionary) return RI_NOTHING;
    if (dictionary->prototype) return RI_ERR_UNSUPPORTED;
    RtShaderDatabaseState *s = shaddbState();
    if (!s) return RI_NOT_STARTED;
    if (!versions) return 0;
    RtShaderPrototype *before = s->defining;
    RtStatus st = shaddbPrototypeDefine(RI_SHADER_CLASS_DICTIONARY, versions, parameters, histories, nullptr);
    RtShaderPrototype *made = s->defining != before ? s->defining : nullptr;
    if (RI_STATUS_FAILED(st) || !made) {
        // The dictionary stays empty. The prototype made on the way is
        // registered nowhere and no commit follows, so it is freed here,
        // as the dictionary would free it: with every definition.
        if (made) shaddbPrototypeRelease(made, destroyDefinition);
        return st;
    }
    dictionary->prototype = made;
    return st;
}

RtStatus RiDataDictionaryFindDefinition(RtDataDictionary *dictionary, RtNat32 id, RtParameter **out) {
    if (!out) return RI_NOTHING;
    *out = nullptr;
    if (!dictionary || !dictionary->prototype || !dictionary->prototype->current ||
        !dictionary->prototype->current->parameters)
        return 0;
    RtData key{};
    key.type = RI_TYPE_NAT32;
    key.u.n32 = id;
    RtNat32 position = 0;
    void *found = nullptr;
    RtStatus st = RiCollectionSearchBy(dictionary->prototype->current->parameters, RI_INDEX_NUMBER, &key, 0,
                                       &position, &found);
    *out = st == 0 ? static_cast<RtParameter *>(found) : nullptr;
    return st;
}

RtStatus RiDataDictionaryFindHistory(RtDataDictionary *, const char *, RtParameterHistory **out) {
    if (out) *out = nullptr;
    return 0;
}

RtStatus RiDataDictionaryDestroy(RtDataDictionary *dictionary) {
    if (!dictionary) return 0;
    RtStatus st = 0;
    if (dictionary->prototype) {
        RtShaderDatabaseState *s = shaddbState();
        if (s && s->defining == dictionary->prototype) s->defining = nullptr;
        st = shaddbPrototypeRelease(dictionary->prototype, destroyDefinition);
    }
    RtShaderDatabaseState *s = shaddbState();
    if (s && s->dictionary == dictionary) s->dictionary = nullptr;
    RiDeallocate(dictionary);
    return st;
}

} // extern "C"
