// proto_version.cpp - prototype versions: the version records built from a
// prototype's version history, its parameter set and its parameter histories;
// which definitions are valid at which version; switching the version a
// prototype presents (per prototype and module-wide through control
// 0x9B0002); and the lazy migration of an instance's values to the version
// its prototype presents, with the upgrade functions run in version order.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/rishaddb.h"
#include "quarn/risysparam.h"
#include "quarn/risystem.h"
#include "rishaddb/shaddbint.h"

namespace {

const char *const VERSION_SET_NAME = "SMD:version parameters";

// Copies the tag out of the first bytes of the record, so the same test serves a prototype and a
// version header; both must begin with their tag. The pointer is read without a null check, so
// callers test it first.
bool complete(const void *record) {
    RtNat32 tag;
    std::memcpy(&tag, record, sizeof tag);
    return (tag & RI_SHADER_TAG_MASK) == RI_SHADER_TAG;
}

// 1 when the element is in the collection (checked quietly).
bool holds(RtCollection *c, const void *element) {
    RtNat32 position = 0;
    return c && RiCollectionGetPosition(c, RI_INDEX_INSERTION, element, &position) == RI_OK;
}

// Takes the record from the module's free list, which is why RiShaderVersionDestroy hands it back
// there and not to RiDeallocate. The record is cleared first, so its parameter set, visible tables
// and upgrade function start out null. The name is kept as the caller's pointer, not as a copy,
// and must outlive the record.
RtShaderVersion *newVersion(RtShaderClass code, const char *name, RtVersion version) {
    RtShaderDatabaseState *s = shaddbState();
    if (!s || !s->versions) return nullptr;
    auto *v = static_cast<RtShaderVersion *>(RiFreeListAllocate(s->versions));
    if (!v) return nullptr;
    std::memset(v, 0, sizeof *v);
    v->tag = RI_SHADER_TAG;
    v->shaderClass = code;
    v->name = name;
    v->version = version;
    return v;
}

// Adds a fresh record to the history of version records; the record is freed
// when it cannot be added.
RtStatus addVersion(RtShaderPrototype *p, RtShaderClass code, const char *name, RtVersion version) {
    RtShaderVersion *v = newVersion(code, name, version);
    if (!v) return RI_ERR_NO_MEMORY;
    // The history deals in RtParameter pointers, so a version record goes in under that type. This
    // rests on both structures holding their version at the same place:
    // RiShaderPrototypeGetLatestVersion reads a record's version through RtParameter as well.
    RtStatus s = RiHistoryAddElement(p->versions, reinterpret_cast<RtParameter *>(v));
    if (RI_STATUS_FAILED(s)) RiShaderVersionDestroy(p, v);
    return s;
}

// Destroys the history of version records with every record in it.
void destroyVersions(RtShaderPrototype *p) {
    if (!p->versions) return;
    RtNat32 n = shaddbCollectionCount(p->versions, RI_INDEX_INSERTION);
    // Destroying a record does not take it out of the history, so the count and the positions stay
    // good for the whole loop. The history itself has to go last because it is what lists the
    // records.
    for (RtNat32 i = 0; i < n; i++)
        RiShaderVersionDestroy(p, static_cast<RtShaderVersion *>(shaddbCollectionElement(p->versions, RI_INDEX_INSERTION, i)));
    RiHistoryDestroy(p->versions, nullptr);
    p->versions = nullptr;
    // current points at one of the records just freed, so it must be cleared together with them.
    p->current = nullptr;
}

// The visible tables of a record: the name and the position in the record's
// set of every definition not flagged predefined.
RtStatus buildArgTables(RtShaderVersion *v) {
    // The old tables are dropped and the fields cleared before anything can fail, so a failed
    // allocation leaves the record with empty tables and a count of 0, not with stale pointers.
    RiDeallocate(v->visibleNames);
    RiDeallocate(v->visibleSlots);
    v->visibleNames = nullptr;
    v->visibleSlots = nullptr;
    v->visibleCount = 0;
    RtNat32 n = shaddbCollectionCount(v->parameters, RI_INDEX_INSERTION);
    if (n == 0) return RI_OK;
    auto *names = static_cast<const char **>(RiAllocate(sizeof(const char *) * n));
    auto *slots = static_cast<RtNat32 *>(RiAllocate(sizeof(RtNat32) * n));
    if (!names || !slots) {
        RiDeallocate(names);
        RiDeallocate(slots);
        return RI_ERR_NO_MEMORY;
    }
    RtNat32 visible = 0;
    // The two arrays run in parallel and skip hidden definitions. With three definitions of which
    // the second is predefined, names holds the first and third, slots holds 0 and 2, and visible
    // ends at 2.
    for (RtNat32 i = 0; i < n; i++) {
        auto *d = static_cast<RtParameter *>(shaddbCollectionElement(v->parameters, RI_INDEX_INSERTION, i));
        if (!d || (SHADDB_PARAM_FLAGS(d) & RI_SHADER_PARAM_PREDEFINED)) continue;
        names[visible] = d->name;
        slots[visible] = i;
        visible++;
    }
    // With every definition hidden, both arrays are released here, so a count of 0 goes with null
    // tables and no reallocation to size 0 is attempted.
    if (visible == 0) {
        RiDeallocate(names);
        RiDeallocate(slots);
        return RI_OK;
    }
    // Shrink to the visible count (the larger arrays stay when that fails).
    if (auto *shrunk = static_cast<const char **>(RiReallocate(names, sizeof(const char *) * visible))) names = shrunk;
    if (auto *shrunk = static_cast<RtNat32 *>(RiReallocate(slots, sizeof(RtNat32) * visible))) slots = shrunk;
    v->visibleNames = names;
    v->visibleSlots = slots;
    v->visibleCount = visible;
    return RI_OK;
}

// Step 4 of the interface creation: the parameter sets of the records.
RtStatus buildParameterSets(RtShaderPrototype *p) {
    // 4.1 a record for every definition version that has none.
    RtNat32 n = shaddbCollectionCount(p->parameters, RI_INDEX_INSERTION);
    // The look-up with 0 asks for a record of exactly this version, the one with -1 for the record
    // in force at it. With records at 100 and 200 and a definition of version 150, a record for
    // 150 is added that takes its class and name from record 100. Removed definitions are still in
    // the set at this point, so the version at which an argument disappears gets its record too.
    for (RtNat32 i = 0; i < n; i++) {
        auto *d = static_cast<RtParameter *>(shaddbCollectionElement(p->parameters, RI_INDEX_INSERTION, i));
        if (!d) continue;
        RtParameter *at = nullptr;
        if (RiHistoryGetElementAtVersion(p->versions, d->version, 0, &at) == RI_OK && at) continue;
        RtParameter *valid = nullptr;
        if (RiHistoryGetElementAtVersion(p->versions, d->version, -1, &valid) == RI_OK && valid) {
            auto *r = reinterpret_cast<RtShaderVersion *>(valid);
            RtStatus s = addVersion(p, r->shaderClass, r->name, d->version);
            if (RI_STATUS_FAILED(s)) return s;
        } else if (!(SHADDB_PARAM_FLAGS(d) & RI_SHADER_PARAM_PRE_FIRST)) {
            // No record is in force at this definition's version and the definition is not flagged
            // as allowed before the first one. The build stops here, before any record has
            // received a parameter set.
            return RI_NOTHING;
        }
    }
    // 4.2 removed definitions leave the parameter set (they live on in their histories).
    for (RtNat32 i = n; i-- > 0;) {
        auto *d = static_cast<RtParameter *>(shaddbCollectionElement(p->parameters, RI_INDEX_INSERTION, i));
        if (d && (SHADDB_PARAM_FLAGS(d) & RI_SHADER_PARAM_REMOVED)) {
            RtStatus s = RiCollectionRemoveElement(p->parameters, d);
            if (RI_STATUS_FAILED(s)) return s;
        }
    }
    n = shaddbCollectionCount(p->parameters, RI_INDEX_INSERTION);
    // An empty set is given up altogether. The records then keep null parameter sets, which
    // buildArgTables counts as 0 definitions.
    if (n == 0) {
        RiCollectionDestroy(p->parameters, nullptr);
        p->parameters = nullptr;
        return RI_OK;
    }
    // 4.3 every record gets the definitions not later than itself.
    RtNat32 records = shaddbCollectionCount(p->versions, RI_INDEX_INSERTION);
    // The records are new at this point, so no earlier set is overwritten. Definitions go in by
    // insertion order, so each record's set keeps the relative order of p->parameters. This pass
    // only applies the lower limit; superseded definitions are still in and are taken out in 4.4.
    for (RtNat32 r = 0; r < records; r++) {
        auto *v = static_cast<RtShaderVersion *>(shaddbCollectionElement(p->versions, RI_INDEX_INSERTION, r));
        if (!v) continue;
        v->parameters = RiCollectionCreate(VERSION_SET_NAME);
        if (!v->parameters) return RI_ERR_NO_MEMORY;
        for (RtNat32 i = 0; i < n; i++) {
            auto *d = static_cast<RtParameter *>(shaddbCollectionElement(p->parameters, RI_INDEX_INSERTION, i));
            if (!d || d->version > v->version) continue;
            RtStatus s = RiCollectionAddElement(v->parameters, d);
            if (RI_STATUS_FAILED(s)) return s;
        }
    }
    // 4.4 a definition of a history is valid from its own version (not
    // before the history's earliest) up to the next definition's version
    // (not after the history's latest).
    RtNat32 histories = shaddbCollectionCount(p->histories, RI_INDEX_INSERTION);
    for (RtNat32 h = 0; h < histories; h++) {
        auto *history = static_cast<RtParameterHistory *>(shaddbCollectionElement(p->histories, RI_INDEX_INSERTION, h));
        // The version index lists the definitions from oldest to newest, which lets the entry at k
        // + 1 serve as the end of validity of entry k.
        RtNat32 defs = shaddbCollectionCount(history, RI_INDEX_VERSION);
        if (!history || defs == 0) continue;
        RtVersion earliest = 0, latest = 0;
        RiParameterHistoryGetEarliestVersion(history, &earliest);
        RiParameterHistoryGetLatestVersion(history, &latest);
        for (RtNat32 k = 0; k < defs; k++) {
            auto *d = static_cast<RtParameter *>(shaddbCollectionElement(history, RI_INDEX_VERSION, k));
            if (!d) continue;
            RtVersion lower = d->version < earliest ? earliest : d->version;
            bool bounded = k + 1 < defs;
            RtVersion upper = 0;
            // The last definition of a history has no successor and so no upper limit; upper is
            // then left unused. A removed definition still counts as a successor: with one at 100
            // and a removed one at 300, the first leaves the record for 300, the removed one was
            // not in p->parameters to be added, and the argument is gone from that version on.
            if (bounded) {
                auto *next = static_cast<RtParameter *>(shaddbCollectionElement(history, RI_INDEX_VERSION, k + 1));
                upper = next ? next->version : 0;
                if (upper > latest) upper = latest;
            }
            for (RtNat32 r = 0; r < records; r++) {
                auto *v = static_cast<RtShaderVersion *>(shaddbCollectionElement(p->versions, RI_INDEX_INSERTION, r));
                if (!v || !v->parameters) continue;
                // The range includes lower and excludes upper. With definitions at 100 and 300 and
                // records at 100, 200 and 300, the first stays in 100 and 200 and the second
                // serves 300. If two definitions share a version, the first one's range is empty
                // and it leaves every record's set. The holds test keeps a definition already
                // absent from being removed, which could otherwise end the build with an error.
                if ((v->version < lower || (bounded && v->version >= upper)) && holds(v->parameters, d)) {
                    RtStatus s = RiCollectionRemoveElement(v->parameters, d);
                    if (RI_STATUS_FAILED(s)) return s;
                }
            }
        }
    }
    return RI_OK;
}

// The position of a definition in the prototype's parameter set: its slot.
bool slotOf(const RtShaderPrototype *p, const RtParameter *d, RtNat32 *slot) {
    // This position is not the one stored in visibleSlots, which counts within a record's own set.
    // If p->parameters holds A (version 1), B (version 2) and C (version 1), the record for
    // version 1 holds A and C: C is at position 1 there, but its slot is 2.
    return p->parameters && RiCollectionGetPosition(p->parameters, RI_INDEX_INSERTION, d, slot) == RI_OK;
}

} // namespace

extern "C" {

// The record is not taken out of p->versions and p->current is not adjusted, so the caller must
// deal with both, as destroyVersions does. The prototype may be null. The fields are released
// before the record is cleared, and the clearing must come before the record returns to the free
// list, where its storage can be handed out again.
RtStatus RiShaderVersionDestroy(RtShaderPrototype *prototype, RtShaderVersion *version) {
    if (!version) return RI_OK;
    RiDeallocate(version->visibleNames);
    RiDeallocate(version->visibleSlots);
    RtStatus s = RI_OK;
    if (version->parameters) s = RiCollectionDestroy(version->parameters, nullptr);
    std::memset(version, 0, sizeof *version);
    // In the last release of a prototype read from an archive, what reading
    // made for it goes with its version records.
    if (prototype && prototype->referenceCount == 0) shaddbArchiveForget(prototype);
    RtShaderDatabaseState *state = shaddbState();
    if (state && state->versions)
        s |= RiFreeListDeallocate(state->versions, version);
    return s;
}

// Rebuilds everything derived from the version history: first the identity from the newest header,
// then one record per header, then the parameter sets, and last the visible tables. Calling it
// again replaces all version records, so pointers to old records or their sets must not be kept
// across the call.
RtStatus RiShaderPrototypeCreateInterfaces(RtShaderPrototype *p) {
    if (!p) return RI_NOTHING;
    if (!p->versionHistory) return RI_OK;
    RtParameter *latestHeader = nullptr;
    RtStatus s = RiHistoryGetLatestElement(p->versionHistory, &latestHeader);
    if (s != RI_OK) return s;
    // Without a complete newest header the prototype is left as it was, existing records included,
    // and this counts as success.
    if (!latestHeader || !complete(latestHeader)) return RI_OK;
    auto *header = reinterpret_cast<RtShaderVersionHeader *>(latestHeader);
    p->name = header->name;
    p->version = header->version;
    p->tag = RI_SHADER_TAG;

    // Records made by an earlier creation go first.
    destroyVersions(p);
    p->versions = RiHistoryCreate();
    if (!p->versions) return RI_ERR_NO_MEMORY;
    RtStatus result = RI_OK;
    RtNat32 headers = shaddbCollectionCount(p->versionHistory, RI_INDEX_VERSION);
    for (RtNat32 i = 0; i < headers && !RI_STATUS_FAILED(result); i++) {
        auto *h = static_cast<RtShaderVersionHeader *>(shaddbCollectionElement(p->versionHistory, RI_INDEX_VERSION, i));
        // The headers supply name and version, while the class comes from the prototype, so all
        // records start with the same class.
        if (h) result = addVersion(p, p->shaderClass, h->name, h->version);
    }
    if (!RI_STATUS_FAILED(result) && p->parameters) result = buildParameterSets(p);

    RtParameter *latest = nullptr;
    // This runs even when an earlier step failed, because destroyVersions cleared p->current. The
    // newest record can be later than the newest header: with headers up to 200 and a definition
    // of version 250, buildParameterSets adds a record for 250 and the prototype then presents
    // 250.
    if (RiHistoryGetLatestElement(p->versions, &latest) == RI_OK && latest) {
        auto *r = reinterpret_cast<RtShaderVersion *>(latest);
        p->current = r;
        p->shaderClass = r->shaderClass;
        p->name = r->name;
        p->version = r->version;
        p->tag = RI_SHADER_TAG;
    }
    // The tables store positions within the record sets, so they can be built only after the last
    // removal from those sets.
    if (!RI_STATUS_FAILED(result)) {
        RtNat32 records = shaddbCollectionCount(p->versions, RI_INDEX_INSERTION);
        for (RtNat32 r = 0; r < records && !RI_STATUS_FAILED(result); r++)
            result = buildArgTables(static_cast<RtShaderVersion *>(shaddbCollectionElement(p->versions, RI_INDEX_INSERTION, r)));
    }
    return result;
}

// Switching changes which record is presented and nothing else: p->parameters stays the same, so
// the slots of existing instances remain valid, and their values are dealt with later by
// RiShaderSynchronise. On failure the prototype keeps its version.
RtStatus RiShaderPrototypeSetVersion(RtShaderPrototype *p, RtVersion version) {
    if (!p) return RI_NOTHING;
    if (version == p->version) return RI_OK;
    if (!p->versions) return RI_NOTHING;
    RtShaderVersion *r = nullptr;
    RtStatus s = shaddbVersionFind(p, version, -1, &r);
    if (s != RI_OK || !r) return s ? s : RI_NOTHING;
    p->current = r;
    p->shaderClass = r->shaderClass;
    p->name = r->name;
    // This is the version of the record found, not the one requested. With records at 100 and 200,
    // a request for 150 presents record 100 and p->version becomes 100.
    p->version = r->version;
    return RI_OK;
}

RtStatus RiShaderPrototypeOverride(RtShaderPrototype *p, RtNat32 query, const RtData *value) {
    if (!p || !complete(p) || query != 0x9B0003u || !value || value->type != RI_TYPE_ENUM) return RI_NOTHING;
    return RiShaderPrototypeSetVersion(p, value->u.n32);
}

RtNat32 RiShaderPrototypeGetArgCount(RtShaderPrototype *p) {
    return p && p->current ? p->current->visibleCount : 0;
}

// Takes the newest record whatever version is presented. 0 stands for a prototype without records.
RtVersion RiShaderPrototypeGetLatestVersion(RtShaderPrototype *p) {
    if (!p || !p->versions) return 0;
    RtParameter *latest = nullptr;
    if (RiHistoryGetLatestElement(p->versions, &latest) != RI_OK || !latest) return 0;
    return latest->version;
}

// The set handed out still belongs to the version record and goes when the records are rebuilt.
// RI_OK with a null set is possible, since a record of a prototype without parameters has none.
RtStatus RiShaderPrototypeGetVersionParameters(RtShaderPrototype *p, RtVersion version, RtCollection **out) {
    if (out) *out = nullptr;
    if (!p || !out) return RI_NOTHING;
    RtShaderVersion *r = nullptr;
    RtStatus s = shaddbVersionFind(p, version, -1, &r);
    if (s != RI_OK) return s;
    if (!r) return RI_NOTHING;
    *out = r->parameters;
    return RI_OK;
}

// Goes through the histories until one holds the definition. A definition found in none gives
// RI_OK and a null history, so callers must test the result as well as the status.
RtStatus RiShaderPrototypeFindParameterHistory(RtShaderPrototype *p, const RtParameter *definition,
                                               RtParameterHistory **out) {
    if (out) *out = nullptr;
    if (!p || !out) return RI_NOTHING;
    if (!definition) return RI_OK;
    RtNat32 n = shaddbCollectionCount(p->histories, RI_INDEX_INSERTION);
    for (RtNat32 i = 0; i < n; i++) {
        auto *h = static_cast<RtParameterHistory *>(shaddbCollectionElement(p->histories, RI_INDEX_INSERTION, i));
        if (h && holds(h, definition)) {
            *out = h;
            break;
        }
    }
    return RI_OK;
}

RtStatus RiShaderDatabaseSetVersion(RtVersion version) {
    RtShaderDatabaseState *s = shaddbState();
    if (!s) return RI_NOTHING;
    if (version < SHADDB_OLDEST_VERSION) return RI_NOTHING;
    RtNat32 classes = RiShaderClassGetCount();
    for (RtNat32 c = 0; c < classes; c++) {
        RtShaderClassEntry *entry = RiShaderClassGetByIndex(c);
        if (!entry || !entry->set || !entry->set->collection) continue;
        RtNat32 n = 0;
        // Read directly and not through shaddbCollectionCount, which turns a failure into 0 and
        // would hide it here.
        RtStatus st = RiCollectionGetCount(entry->set->collection, RI_INDEX_INSERTION, &n);
        if (st != RI_OK) return st;
        for (RtNat32 i = 0; i < n; i++) {
            auto *p = static_cast<RtShaderPrototype *>(shaddbCollectionElement(entry->set->collection, RI_INDEX_INSERTION, i));
            // A prototype that cannot switch keeps its version.
            if (p) RiShaderPrototypeSetVersion(p, version);
        }
    }
    // Written only after all classes have been gone through. It holds the version requested, while
    // a prototype may present an earlier record in force at that version.
    s->version = version;
    return RI_OK;
}

// Works in two stages: the values of the version the instance comes from are stored again and
// spread to related definitions, then the upgrade functions run over the instance's data. The
// caller sets shader->version afterwards or, in one case, beforehand, since this function takes
// its starting point from that field.
RtStatus RiShaderMigrate(RtShader *shader) {
    if (!shader || !shader->prototype || !shader->block) return RI_NOTHING;
    RtShaderPrototype *p = shader->prototype;
    RtShaderArgBlock *block = shader->block;
    RtVersion from = shader->version;
    RtShaderVersion *r = nullptr;
    if (shaddbVersionFind(p, from, -1, &r) != RI_OK) r = nullptr;
    if (r && r->parameters) {
        RtNat32 n = shaddbCollectionCount(r->parameters, RI_INDEX_INSERTION);
        for (RtNat32 i = 0; i < n; i++) {
            auto *d = static_cast<RtParameter *>(shaddbCollectionElement(r->parameters, RI_INDEX_INSERTION, i));
            RtNat32 slot = 0;
            // Left out are removed definitions, definitions without a slot in the prototype's set,
            // and slots beyond the end of this instance's block.
            if (!d || (SHADDB_PARAM_FLAGS(d) & RI_SHADER_PARAM_REMOVED) || !slotOf(p, d, &slot) ||
                slot >= block->parameterCount)
                continue;
            // The value is stored again and carried to the other definitions
            // of its argument, earlier ones included.
            RtData value = block->parameters[slot];
            // While this is not 0, a call of RiShaderSynchronise takes its second branch, which
            // compares versions.
            block->updateState = SHADDB_UPDATE_MIGRATING;
            RiShaderStoreValue(shader, slot, &value);
            RiShaderPropagateValue(shader, slot, &value);
            block->updateState = 0;
        }
    }
    // Starts at the record in force, not at the instance's own number: an instance at 150 with
    // records at 100 and 200 starts at 100. Without a record its own version is the limit.
    RtVersion start = r ? r->version : from;
    RtStatus last = RI_OK;
    RtNat32 records = shaddbCollectionCount(p->versions, RI_INDEX_VERSION);
    for (RtNat32 i = 0; i < records; i++) {
        auto *v = static_cast<RtShaderVersion *>(shaddbCollectionElement(p->versions, RI_INDEX_VERSION, i));
        if (!v || v->version < start || !v->upgrade) continue;
        // The function is kept under another type, so whatever is stored in upgrade must really
        // take one pointer and return RtStatus. The version index makes older upgrades run first,
        // each working on the data its predecessors left; the first status other than RI_OK ends
        // the chain and is returned.
        last = reinterpret_cast<RtStatus (*)(void *)>(v->upgrade)(shader->data);
        block->updateState = 0;
        if (last != RI_OK) break;
    }
    return last;
}

// An instance without a prototype or block has nothing to migrate, so this is success here,
// whereas RiShaderMigrate answers RI_NOTHING.
RtStatus RiShaderSynchronise(RtShader *shader) {
    if (!shader || !shader->prototype || !shader->block) return RI_OK;
    RtShaderPrototype *p = shader->prototype;
    RtStatus s = RI_OK;
    if (shader->block->updateState == 0) {
        if (p->versions && p->version != RiShaderPrototypeGetLatestVersion(p)) s = RiShaderMigrate(shader);
    } else if (shader->version != p->version) {
        // The version is set before migrating, so a further call made while updateState is not 0
        // finds the versions equal and does not migrate again.
        shader->version = p->version;
        s = RiShaderMigrate(shader);
    }
    // The instance takes the presented version whatever the migration returned; a failure shows
    // only in the status.
    shader->version = p->version;
    return s;
}

} // extern "C"

// A null collection and a failed count both give 0, so loops over the result simply do not run.
RtNat32 shaddbCollectionCount(RtCollection *c, RtNat32 index) {
    RtNat32 n = 0;
    if (c && RiCollectionGetCount(c, index, &n) != RI_OK) n = 0;
    return n;
}

// A failed look-up gives null, hence the null tests on elements in the loops. Unlike the count,
// this passes the collection on unchecked; callers are covered by a count of 0 for a null
// collection.
void *shaddbCollectionElement(RtCollection *c, RtNat32 index, RtNat32 position) {
    void *e = nullptr;
    if (RiCollectionGetElement(c, index, position, &e) != RI_OK) e = nullptr;
    return e;
}
