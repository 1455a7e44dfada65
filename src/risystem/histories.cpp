// histories.cpp - histories (collections of parameter definitions with an
// index by version) and parameter histories (the successive definitions of
// one parameter, with an optional earliest and latest version): which
// definition is valid at a version and what changed in a version.
//
// Every history is made with room for the earliest and latest versions, so
// any history may be used as a parameter history.
#include "quarn/risystem.h"
#include "quarn/risysversion.h"
#include "sysparam.h"

namespace {

// Parameter histories pass this test too, since they are made by RiHistoryCreate and carry the
// same tag.
bool validHistory(const RtCollection *h) { return h && h->tag == RI_TAG_HISTORY; }

// The low four bits of the tag are ignored, so sixteen neighbouring tag values count as
// parameters. The version must have no bit of the code mask set, which matches the versions that
// the lookups below accept.
bool storableDefinition(const RtParameter *p) {
    return p && (p->tag & 0xFFF0u) == RI_TAG_PARAMETER && (p->version & RI_VERSION_CODE_MASK) == 0;
}

bool hasCode(RtVersion v) { return (v & RI_VERSION_CODE_MASK) != 0; }

// The position counts in the order of the version index, not in the order of adding. out is
// written on failure as well, so it must not be null.
RtStatus elementAt(RtHistory *h, RtNat32 position, RtParameter **out) {
    void *e = nullptr;
    RtStatus s = RiCollectionGetElement(h, RI_INDEX_VERSION, position, &e);
    *out = static_cast<RtParameter *>(e);
    return s;
}

// The version stored by SetEarliestVersion, else the earliest definition's,
// else 0xC00 with the failing status.
RtStatus earliestVersion(RtHistory *h, RtVersion *v) {
    // Zero stands for "not set", so a stored version of 0 reads the same as none.
    if (h->earliest) {
        *v = h->earliest;
        return RI_OK;
    }
    RtParameter *first = nullptr;
    RtStatus s = RiHistoryGetEarliestElement(h, &first);
    *v = s == RI_OK && first ? first->version : RI_VERSION_INVALID;
    // RiParameterHistoryChangeInVersion ignores this status and relies on *v having been written
    // on the failing path too.
    return s;
}

} // namespace

extern "C" {

// ---- Histories -------------------------------------------------------------------

RtHistory *RiHistoryCreate(void) { return RiSysCollectionMake(RI_TAG_HISTORY, ""); }

RtStatus RiHistoryAddElement(RtHistory *history, RtParameter *definition) {
    if (!validHistory(history) || !storableDefinition(definition)) return RI_ERR_BAD_ARG;
    return RiCollectionAddElement(history, definition);
}

RtStatus RiHistoryAddList(RtHistory *history, RtNat32 count, RtParameter *const *definitions) {
    if (!validHistory(history) || count == 0 || !definitions) return RI_ERR_BAD_ARG;
    // The whole list is checked before anything is added, so one unsuitable definition leaves the
    // history as it was.
    for (RtNat32 i = 0; i < count; i++)
        if (!storableDefinition(definitions[i])) return RI_ERR_BAD_ARG;
    return RiCollectionAddList(history, count, reinterpret_cast<void *const *>(definitions));
}

RtStatus RiHistoryGetEarliestElement(RtHistory *history, RtParameter **out) {
    // Cleared before the checks, so that a caller who ignores the status finds null and not an old
    // pointer.
    if (out) *out = nullptr;
    if (!validHistory(history) || !out) return RI_ERR_BAD_ARG;
    return elementAt(history, 0, out);
}

RtStatus RiHistoryGetLatestElement(RtHistory *history, RtParameter **out) {
    if (out) *out = nullptr;
    if (!validHistory(history) || !out) return RI_ERR_BAD_ARG;
    RtNat32 count = 0;
    RtStatus s = RiCollectionGetCount(history, RI_INDEX_VERSION, &count);
    if (s != RI_OK) return s;
    // With three definitions this asks for position 2. With none it asks for position 0, because 0
    // - 1 would wrap round to the largest unsigned number; the status then comes from the element
    // lookup.
    return elementAt(history, count ? count - 1 : 0, out);
}

RtStatus RiHistoryGetElementAtVersion(RtHistory *history, RtVersion version, RtInt32 mode, RtParameter **out) {
    if (out) *out = nullptr;
    if (!validHistory(history) || !out || hasCode(version)) return RI_ERR_BAD_ARG;
    RtData key{};
    key.type = RI_TYPE_NAT32;
    key.u.n32 = version;
    RtNat32 position = 0;
    void *e = nullptr;
    RtStatus s = RiCollectionSearchBy(history, RI_INDEX_VERSION, &key, mode, &position, &e);
    *out = static_cast<RtParameter *>(e);
    return s;
}

RtStatus RiHistoryDestroy(RtHistory *history, RtCollectionElementDestroy destroyer) {
    if (!validHistory(history)) return RI_ERR_BAD_ARG;
    return RiCollectionDestroy(history, destroyer);
}

// One function under both names.
RtStatus RiParameterHistoryDestroy(RtParameterHistory *history, RtCollectionElementDestroy destroyer)
    __attribute__((alias("RiHistoryDestroy")));

// ---- Parameter histories ------------------------------------------------------------

RtParameterHistory *RiParameterHistoryCreate(void) { return RiHistoryCreate(); }

RtStatus RiParameterHistoryAddVersion(RtParameterHistory *history, RtParameter *definition) {
    return RiHistoryAddElement(history, definition);
}

RtStatus RiParameterHistoryGetDefAtVersion(RtParameterHistory *history, RtVersion version, RtParameter **out) {
    if (out) *out = nullptr;
    if (!validHistory(history) || !out || hasCode(version)) return RI_ERR_BAD_ARG;
    // Both bounds are inclusive, and a latest version of zero sets no upper limit. With bounds
    // 0x3000 and 0x5000, version 0x2000 is refused here without a search, while 0x3000 goes on to
    // it.
    if (version < history->earliest || (history->latest && version > history->latest)) return RI_ERR_BAD_ARG;
    return RiHistoryGetElementAtVersion(history, version, -1, out);
}

RtStatus RiParameterHistorySetEarliestVersion(RtParameterHistory *history, RtVersion version) {
    if (!validHistory(history) || hasCode(version)) return RI_ERR_BAD_ARG;
    RtParameter *valid = nullptr;
    // Only the status matters: a bound is stored only if the search finds a definition for it. The
    // plain history lookup is used, so the bounds already set do not limit the new one.
    RtStatus s = RiHistoryGetElementAtVersion(history, version, -1, &valid);
    if (s != RI_OK) return s;
    history->earliest = version;
    return RI_OK;
}

RtStatus RiParameterHistorySetLatestVersion(RtParameterHistory *history, RtVersion version) {
    if (!validHistory(history) || hasCode(version)) return RI_ERR_BAD_ARG;
    RtParameter *valid = nullptr;
    RtStatus s = RiHistoryGetElementAtVersion(history, version, -1, &valid);
    if (s != RI_OK) return s;
    history->latest = version;
    return RI_OK;
}

RtStatus RiParameterHistoryGetEarliestVersion(RtParameterHistory *history, RtVersion *version) {
    if (!validHistory(history) || !version) return RI_ERR_BAD_ARG;
    return earliestVersion(history, version);
}

RtStatus RiParameterHistoryGetLatestVersion(RtParameterHistory *history, RtVersion *version) {
    if (!validHistory(history) || !version) return RI_ERR_BAD_ARG;
    if (history->latest) {
        *version = history->latest;
        return RI_OK;
    }
    RtParameter *last = nullptr;
    RtStatus s = RiHistoryGetLatestElement(history, &last);
    *version = s == RI_OK && last ? last->version : RI_VERSION_INVALID;
    return s;
}

RtStatus RiParameterHistoryGetEarliestDef(RtParameterHistory *history, RtParameter **out) {
    if (out) *out = nullptr;
    if (!validHistory(history) || !out) return RI_ERR_BAD_ARG;
    // The stored version need not be that of a definition. With definitions at 0x1000 and 0x3000
    // and an earliest version of 0x2000, the answer is the one from 0x1000, which is still valid
    // there.
    if (history->earliest) return RiHistoryGetElementAtVersion(history, history->earliest, -1, out);
    return RiHistoryGetEarliestElement(history, out);
}

RtStatus RiParameterHistoryGetLatestDef(RtParameterHistory *history, RtParameter **out) {
    if (out) *out = nullptr;
    if (!validHistory(history) || !out) return RI_ERR_BAD_ARG;
    if (history->latest) return RiHistoryGetElementAtVersion(history, history->latest, -1, out);
    return RiHistoryGetLatestElement(history, out);
}

// The answer is 0 for no change, 2 or 4 for the cases marked below, or else the differences that
// RiSysParameterCompare finds between the definition and the one before it.
RtStatus RiParameterHistoryChangeInVersion(RtParameterHistory *history, RtVersion version, RtBitfield *change) {
    if (change) *change = 0;
    if (!validHistory(history) || !change) return RI_ERR_BAD_ARG;
    RtVersion earliest = RI_VERSION_INVALID;
    earliestVersion(history, &earliest);
    if (version < earliest) return RI_ERR_BAD_ARG;
    RtData key{};
    key.type = RI_TYPE_NAT32;
    key.u.n32 = version;
    if (hasCode(version)) return RI_ERR_BAD_ARG;
    RtNat32 position = 0;
    void *found = nullptr;
    RtStatus s = RiCollectionSearchBy(history, RI_INDEX_VERSION, &key, -1, &position, &found);
    if (s != RI_OK) return s;
    auto *definition = static_cast<RtParameter *>(found);
    // Tested before the versions are compared, so 2 is answered not only for the version that made
    // the withdrawal but also for later ones that still find this definition.
    if ((definition->tag & 0xFFF0u) != RI_TAG_PARAMETER || (definition->paramType & 0x8u)) {
        *change = 2; // withdrawn
        return RI_OK;
    }
    // The search may settle on an older definition that is still valid: asked about 0x2000 with
    // definitions at 0x1000 and 0x3000, it finds 0x1000 and the change stays 0.
    if (definition->version != version) return RI_OK; // nothing changed in this version
    // The first definition has nothing before it to compare with, and returning here also keeps
    // position - 1 below from wrapping.
    if (position == 0) {
        *change = 4; // introduced
        return RI_OK;
    }
    RtParameter *before = nullptr;
    // The position came from a search of the same version index, so one less is the definition
    // that this one replaced.
    s = elementAt(history, position - 1, &before);
    if (s != RI_OK) return s;
    RtBitfield differences = 0;
    s = RiSysParameterCompare(before, definition, &differences);
    *change = differences;
    return s;
}

} // extern "C"
