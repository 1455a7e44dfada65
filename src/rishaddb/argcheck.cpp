// argcheck.cpp - argument values of shader instances: storing a value and
// carrying it to the other definitions of its argument, setting with type
// and constraint checks under the module's checking policy (control
// 0x9B0001), setting and reading by name, by id, by visible index and for
// predefined arguments, enquiry and comparison of instances, and the reset
// that recomputes an instance's derived state before rendering.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/rishaddb.h"
#include "quarn/risysparam.h"
#include "quarn/risystem.h"
#include "rishaddb/shaddbint.h"

namespace {

// Diagnostics of module 155.
enum : RtInt32 {
    DIAG_RESET_NULL = 251,
    DIAG_ENQUIRE_NULL = 253,
    DIAG_SET_NULL_SHADER = 254,
    DIAG_GET_NULL_SHADER = 255,
    DIAG_SET_FAILED = 256,
    DIAG_GET_FAILED = 257,
    DIAG_TYPE_MISMATCH = 258,
    DIAG_CONSTRAINT = 1193,
    DIAG_CONSTRAINT_SHADER = 1194,
    DIAG_CONSTRAINT2 = 1195,
    DIAG_CONSTRAINT2_SHADER = 1196,
    DIAG_SET_NULL_VALUE = 1197,
    DIAG_SET_NULL_NAME = 1198,
    DIAG_GET_NULL_OUT = 1199,
    DIAG_GET_NULL_NAME = 1200,
    DIAG_GET_ID_NULL_SHADER = 1240,
    DIAG_GET_ID_NULL_OUT = 1241,
    DIAG_SET_ID_NULL_SHADER = 1242,
    DIAG_SET_ID_NULL_VALUE = 1243,
    DIAG_GET_ID_FAILED = 1244,
    DIAG_SET_ID_FAILED = 1245,
};

// Deepest nesting of shader-valued arguments a reset follows: a shader that
// (through its arguments) holds itself would otherwise recurse without end.
constexpr RtNat32 RESET_DEPTH_LIMIT = 64;

const char *const REFLECTANCE_KT = "reflectance kt";
const char *const COLOUR = "colour";

void diagPointer(RtInt32 number, const void *p) {
    RiDiagnosticBegin(RI_NOTHING, number, RI_MODULE_SHADDB);
    RiDiagnosticGenericPtr(p);
    RiDiagnosticEnd();
}

void diagPlain(RtInt32 number) {
    RiDiagnosticBegin(RI_NOTHING, number, RI_MODULE_SHADDB);
    RiDiagnosticEnd();
}

// Diagnostic numbers of one call's missing arguments: the shader, the value
// (or the place to read into) and the name (0: the call takes no name).
struct MissingDiags {
    RtInt32 shader;
    RtInt32 data;
    RtInt32 name;
};
constexpr MissingDiags SET_MISSING{DIAG_SET_NULL_SHADER, DIAG_SET_NULL_VALUE, DIAG_SET_NULL_NAME};
constexpr MissingDiags GET_MISSING{DIAG_GET_NULL_SHADER, DIAG_GET_NULL_OUT, DIAG_GET_NULL_NAME};
constexpr MissingDiags SET_ID_MISSING{DIAG_SET_ID_NULL_SHADER, DIAG_SET_ID_NULL_VALUE, 0};
constexpr MissingDiags GET_ID_MISSING{DIAG_GET_ID_NULL_SHADER, DIAG_GET_ID_NULL_OUT, 0};

// True when the shader, the data pointer and (where the call takes one) the
// name are all given; otherwise reports the first one missing, in that order.
bool argumentsGiven(const RtShader *shader, const void *data, const char *name, const MissingDiags &diags) {
    if (!shader) {
        diagPointer(diags.shader, shader);
        return false;
    }
    if (!data) {
        diagPlain(diags.data);
        return false;
    }
    if (diags.name && !name) {
        diagPlain(diags.name);
        return false;
    }
    return true;
}

// Gives an empty text instead of null, so the diagnostics can pass the result on as a string
// without a test of their own.
const char *protoName(const RtShader *shader) {
    return shader && shader->prototype && shader->prototype->name ? shader->prototype->name : "";
}

// Reports that the argument of that name could not be reached on the shader.
void diagFailedName(RtStatus status, RtInt32 number, const char *name, const RtShader *shader) {
    RiDiagnosticBegin(status, number, RI_MODULE_SHADDB);
    RiDiagnosticString(name);
    RiDiagnosticString(protoName(shader));
    RiDiagnosticEnd();
}

// The definition of that name in a set; the search's status (an empty or
// absent set answers 0x20000012 without asking the collection, which would
// report a missing name index).
RtStatus findByName(RtCollection *set, const char *name, RtParameter **out) {
    *out = nullptr;
    if (!set || !name || shaddbCollectionCount(set, RI_INDEX_INSERTION) == 0) return RI_ERR_BAD_ARG;
    RtData key{};
    key.type = RI_TYPE_STRING;
    key.u.str = const_cast<char *>(name);
    RtNat32 position = 0;
    void *e = nullptr;
    RtStatus s = RiCollectionSearchBy(set, RI_INDEX_NAME, &key, 0, &position, &e);
    *out = static_cast<RtParameter *>(e);
    // A search that succeeds without an element becomes an error, so callers may use the
    // definition whenever the status is RI_OK.
    if (s == RI_OK && !e) s = RI_ERR_BAD_ARG;
    return s;
}

RtStatus findById(RtCollection *set, RtNat32 id, RtParameter **out) {
    *out = nullptr;
    // The same guards as in findByName: an absent or empty set is answered here, before the
    // collection is searched by number.
    if (!set || shaddbCollectionCount(set, RI_INDEX_INSERTION) == 0) return RI_ERR_BAD_ARG;
    RtData key{};
    key.type = RI_TYPE_NAT32;
    key.u.n32 = id;
    RtNat32 position = 0;
    void *e = nullptr;
    RtStatus s = RiCollectionSearchBy(set, RI_INDEX_NUMBER, &key, 0, &position, &e);
    *out = static_cast<RtParameter *>(e);
    if (s == RI_OK && !e) s = RI_ERR_BAD_ARG;
    return s;
}

// The shader itself must not be null. A missing prototype or current version gives null, which
// findByName and findById turn into an error.
RtCollection *currentSet(const RtShader *shader) {
    RtShaderPrototype *p = shader->prototype;
    return p && p->current ? p->current->parameters : nullptr;
}

RtShaderVersion *latestRecord(RtShaderPrototype *p) {
    RtParameter *latest = nullptr;
    if (!p || !p->versions || RiHistoryGetLatestElement(p->versions, &latest) != RI_OK) return nullptr;
    // The history interface hands out its elements as parameters, but the elements of this history
    // are version records, hence the cast.
    return reinterpret_cast<RtShaderVersion *>(latest);
}

// The definition's slot: its position in the prototype's parameter set,
// checked against the block.
RtStatus slotOf(const RtShader *shader, const RtParameter *d, RtNat32 *slot) {
    RtShaderPrototype *p = shader->prototype;
    if (!p || !p->parameters || !d) return RI_ERR_BAD_ARG;
    // Slots count positions in the prototype's whole parameter set in insertion order, not in one
    // version's set. That is how definitions of the same argument from different versions each
    // have a slot of their own in one block.
    RtStatus s = RiCollectionGetPosition(p->parameters, RI_INDEX_INSERTION, d, slot);
    if (s != RI_OK) return s;
    // The block can hold fewer values than the prototype has definitions. A position at or past
    // its count is refused here, before it is used as an index.
    if (!shader->block || *slot >= shader->block->parameterCount) return RI_ERR_BAD_ARG;
    return RI_OK;
}

// Gives null for a missing shader, block or value array and for a slot out of range, so this is
// the place where the index is checked.
RtData *slotValue(const RtShader *shader, RtNat32 slot) {
    RtShaderArgBlock *b = shader ? shader->block : nullptr;
    return b && b->parameters && slot < b->parameterCount ? &b->parameters[slot] : nullptr;
}


void diagTypeMismatch(RtStatus status, const RtData *value, const RtParameter *d, const RtShader *shader) {
    RiDiagnosticBegin(status, DIAG_TYPE_MISMATCH, RI_MODULE_SHADDB);
    RiDiagnosticInt32((RtInt32)value->type);
    RiDiagnosticString(RiTypeGetTypeName(value->type));
    RiDiagnosticString(d->name);
    RiDiagnosticString(protoName(shader));
    RiDiagnosticInt32((RtInt32)d->type);
    RiDiagnosticString(RiTypeGetTypeName(d->type));
    RiDiagnosticEnd();
}

// A constraint check under one 2-bit policy field; answers 0 (passed or
// only warned) or 18 (refused).
RtStatus checkConstraint(RtParamConstraint *c, RtNat32 policy, const RtData *value, const RtParameter *d,
                         const RtShader *shader, RtInt32 number, RtInt32 shaderNumber, bool mayRefuse) {
    // Policy 0 skips the check. Policies 1 and 2 report a warning and let the value pass. Policy 3
    // reports an error and refuses the value, but just where mayRefuse is set; without it the
    // error is reported and the value still passes.
    if (policy == 0 || !c) return RI_OK;
    RtBoolean valid = 0;
    RiParamConstraintCheckValue(c, value, &valid);
    if (valid) return RI_OK;
    const bool refuse = policy == 3;
    RiDiagnosticBegin(refuse ? RI_NOTHING : RI_SEVERITY_WARNING, d->type == RI_TYPE_SHADER ? shaderNumber : number,
                      RI_MODULE_SHADDB);
    RiDiagnosticString(d->name);
    RiDiagnosticString(protoName(shader));
    RiDiagnosticEnd();
    return refuse && mayRefuse ? RI_NOTHING : RI_OK;
}

// The definition of that name in a set and its slot in the shader's block.
RtStatus resolveByName(const RtShader *shader, RtCollection *set, const char *name, RtParameter **d, RtNat32 *slot) {
    RtStatus s = findByName(set, name, d);
    if (s == RI_OK) s = slotOf(shader, *d, slot);
    return s;
}

// The current definition of argument id and its slot; on failure reports
// the id with diagnostic number and answers the status.
RtStatus resolveById(const RtShader *shader, RtNat32 id, RtInt32 number, RtParameter **d, RtNat32 *slot) {
    RtStatus s = findById(currentSet(shader), id, d);
    if (s == RI_OK) s = slotOf(shader, *d, slot);
    if (s != RI_OK) {
        RiDiagnosticBegin(s, number, RI_MODULE_SHADDB);
        RiDiagnosticNat32(id);
        RiDiagnosticString(protoName(shader));
        RiDiagnosticEnd();
    }
    return s;
}

// Looks in the current version alone and reports nothing when the argument is missing.
bool hasArgument(RtShader *shader, const char *name) {
    RtParameter *d = nullptr;
    return findByName(currentSet(shader), name, &d) == RI_OK;
}

// Declared ahead because resetContents and resetShader call each other for shaders held as
// arguments.
RtStatus resetShader(RtShader *shader, RtNat32 depth);

// Resets shader-valued arguments first, runs the update entry when the
// arguments changed, and sets "reflectance kt" from the largest of the
// sub-shaders' values.
RtStatus resetContents(RtShader *shader, RtNat32 depth, RtBitfield *gathered0, RtBitfield *gathered1) {
    RtShaderPrototype *p = shader->prototype;
    RtShaderArgBlock *block = shader->block;
    RtStatus status = RI_OK;
    RtDouble largestKt = 0;
    // Sub-shaders are visited just when this flag of the block is set, and then through the
    // visible arguments of the current version.
    if (block && (block->flags[4] & 0x10u) && p && p->current) {
        RtShaderVersion *v = p->current;
        for (RtNat32 i = 0; i < v->visibleCount; i++) {
            RtData *value = slotValue(shader, v->visibleSlots[i]);
            if (!value || value->type != RI_TYPE_SHADER || !value->u.ptr) continue;
            auto *sub = static_cast<RtShader *>(value->u.ptr);
            // The sub-shader is reset before its flags and its "reflectance kt" are read, because
            // the reset recomputes both.
            status |= resetShader(sub, depth + 1);
            if (sub->block) {
                *gathered1 |= sub->block->flags[1];
                *gathered0 |= sub->block->flags[0];
            }
            if (sub->prototype && hasArgument(sub, REFLECTANCE_KT)) {
                RtData kt{};
                // Both number types are read from the double member. The comparison starts from 0,
                // so values of 0 or less do not count: sub-shaders with 0.2 and 0.6 give 0.6, and
                // one with 0 leaves this shader's argument alone.
                if (RiShaderGetArg(sub, REFLECTANCE_KT, &kt) == RI_OK &&
                    (kt.type == RI_TYPE_FLOAT || kt.type == RI_TYPE_DOUBLE) && kt.u.d > largestKt)
                    largestKt = kt.u.d;
            }
        }
    }
    if (block) {
        // Synchronising comes before the look at updateState, so that the update entry runs on a
        // block that matches the prototype.
        status |= RiShaderSynchronise(shader);
        // RiShaderSetValueChecked sets this state to 0 when a value changes. It becomes 1 here, so
        // that repeated resets without a new value do not run the update entry again.
        if (block->updateState == 0) {
            block->updateState = 1;
            RtInt32 ran = 0;
            status |= shaddbRunEntry(p, 4, shader->data, &ran);
            if (!ran) status |= RI_NOTHING;
        }
    }
    if (largestKt != 0) {
        RtData kt{};
        kt.type = RI_TYPE_FLOAT;
        kt.u.d = largestKt;
        RtInt32 set = 0;
        // The result is ignored on purpose of the call's design: a shader without this argument,
        // or with one not marked as predefined, stays as it is and no missing argument is
        // reported.
        RiShaderSetPredefinedArg(shader, REFLECTANCE_KT, &kt, &set);
    }
    return status;
}

RtStatus resetShader(RtShader *shader, RtNat32 depth) {
    if (!shader) {
        diagPointer(DIAG_RESET_NULL, shader);
        return RI_NOTHING;
    }
    // The outermost shader has depth 0, so depth 64 is still reset and depth 65 is answered with
    // RI_NOTHING, which reaches the outer status through the callers.
    if (depth > RESET_DEPTH_LIMIT) return RI_NOTHING;
    RtShaderArgBlock *block = shader->block;
    // Bits 8 to 15 of this word are taken before the contents are reset and merged back at the
    // end, so they survive whatever the synchronising and the update entry do to the word.
    const RtBitfield kept = block ? block->flags[4] & 0xFF00u : 0;
    RtBitfield gathered0 = 0, gathered1 = 0;
    RtStatus status = resetContents(shader, depth, &gathered0, &gathered1);
    if (!block) return status;
    const RtNat32 needs = block->flags[0] == 1 || block->flags[0] == 3 ? 1 : 0;
    // The prototype is shared by its instances, so its copy of the value is that of the instance
    // reset last.
    if (shader->prototype) shader->prototype->needsTextureSpace = needs;
    shader->needsTextureSpace = needs;
    if (block->flags[4] & 0x10u) {
        // The sub-shaders decide these flags; of the shader's own second word just bit 0x4
        // survives. An old value of 0x7 with 0x8 gathered gives 0x8 | 0x4 = 0xC.
        block->flags[1] = gathered1 | (block->flags[1] & 0x4u);
        block->flags[0] = gathered0;
    }
    block->flags[4] |= kept;
    return status;
}

} // namespace

extern "C" {

// Puts a value into one slot without a check of type or constraint; callers that need those go
// through RiShaderSetValueChecked. A slot owns its text and keeps a private copy, while other
// values, pointers among them, are copied as they are.
RtStatus RiShaderStoreValue(RtShader *shader, RtNat32 slot, const RtData *value) {
    if (!shader || !value) return RI_NOTHING;
    RtShaderArgBlock *block = shader->block;
    if (!block) return RI_NOTHING;
    if (block->interpreted) {
        // An interpreted shader keeps no values in its block: its program's
        // argument-set function stores them.
        RtShaderPrototype *p = shader->prototype;
        void *program = p ? shaddbProgramCode(p, 10) : nullptr;
        // Without program code for both entries there is nowhere to put the value, and the call
        // answers RI_OK without storing it.
        if (!p || !shaddbProgramCode(p, 7) || !program) return RI_OK;
        RtData args[3]{};
        args[0].type = RI_TYPE_GENERICPTR;
        args[0].u.ptr = shader->data;
        args[1].type = RI_TYPE_NAT32;
        args[1].u.n32 = slot;
        args[2] = *value;
        return shaddbProgramCall(program, SHADDB_FN_ARG_SET, 3, args, nullptr);
    }
    RtData *at = slotValue(shader, slot);
    if (!at) return RI_NOTHING;
    if (value->type == RI_TYPE_STRING) {
        const bool storedText = at->type == RI_TYPE_STRING;
        // Comparing the pointers first also covers the case where the caller passes back the
        // slot's own text, which must not be freed and then kept.
        if (storedText && (at->u.str == value->u.str ||
                           (at->u.str && value->u.str && std::strcmp(at->u.str, value->u.str) == 0)))
            return RI_OK; // the very text is already stored: the first copy stays
        char *copy = nullptr;
        // The copy is made before the old text is freed, so running out of memory leaves the slot
        // as it was. A null text is stored as null and is not an error.
        if (value->u.str && !(copy = shaddbCopyText(value->u.str))) return RI_ERR_NO_MEMORY;
        if (storedText) RiDeallocate(at->u.str);
        std::memset(at, 0, sizeof *at);
        at->type = RI_TYPE_STRING;
        at->u.str = copy;
        return RI_OK;
    }
    // A text the slot held goes with the value it is replaced by.
    if (at->type == RI_TYPE_STRING) RiDeallocate(at->u.str);
    *at = *value;
    return RI_OK;
}

// Carries a value from one slot to the slots of the same argument's other definitions, found
// through its history, so that the versions agree on it. A slot without a definition or a history
// has nothing to carry to, which counts as success.
RtStatus RiShaderPropagateValue(RtShader *shader, RtNat32 slot, const RtData *value) {
    if (!shader || !value || !shader->prototype || !shader->block) return RI_NOTHING;
    RtShaderPrototype *p = shader->prototype;
    auto *d = static_cast<RtParameter *>(p->parameters ? shaddbCollectionElement(p->parameters, RI_INDEX_INSERTION, slot) : nullptr);
    if (!d) return RI_OK;
    RtParameterHistory *h = nullptr;
    RiShaderPrototypeFindParameterHistory(p, d, &h);
    if (!h) return RI_OK;
    RtNat32 at = 0;
    if (RiCollectionGetPosition(h, RI_INDEX_VERSION, d, &at) != RI_OK) return RI_OK;
    RtNat32 n = shaddbCollectionCount(h, RI_INDEX_VERSION);
    RtStatus status = RI_OK;
    for (RtNat32 k = at + 1; k < n; k++) {
        auto *later = static_cast<RtParameter *>(shaddbCollectionElement(h, RI_INDEX_VERSION, k));
        // The walk ends at the first definition that is removed or of another type. With the types
        // float, float, colour, float, a value set on the first reaches the second and not the
        // fourth.
        if (!later || (SHADDB_PARAM_FLAGS(later) & RI_SHADER_PARAM_REMOVED) || later->type != d->type) break;
        RtNat32 other = 0;
        // A later definition without a slot in this block is passed over, and the walk goes on to
        // the next one.
        if (slotOf(shader, later, &other) == RI_OK) status |= RiShaderStoreValue(shader, other, value);
    }
    // Earlier definitions get the value just while the block is migrating; an ordinary set leaves
    // them with what they hold.
    if (shader->block->updateState == SHADDB_UPDATE_MIGRATING) {
        // The test comes before the decrement, so the unsigned counter runs from at - 1 down to 0,
        // and there is no pass when at is 0.
        for (RtNat32 k = at; k-- > 0;) {
            auto *earlier = static_cast<RtParameter *>(shaddbCollectionElement(h, RI_INDEX_VERSION, k));
            if (!earlier || earlier->type != d->type) break;
            RtNat32 other = 0;
            if (slotOf(shader, earlier, &other) == RI_OK) status |= RiShaderStoreValue(shader, other, value);
        }
    }
    return status;
}

// The checked way to set a value, shared by the setters by name and by id and for predefined
// arguments. The caller passes a definition together with its own slot. A refused value leaves the
// slot and the update state untouched.
RtStatus RiShaderSetValueChecked(RtShader *shader, RtParameter *definition, RtNat32 slot, const RtData *value) {
    if (!shader || !definition || !value || !shader->block) return RI_NOTHING;
    RtShaderDatabaseState *state = shaddbState();
    // The policy word holds three fields of 2 bits: type coercion in bits 0 and 1, the first
    // constraint in bits 2 and 3, the second in bits 4 and 5. A policy of 0x1C coerces silently
    // (0), refuses on the first constraint (3) and warns on the second (1).
    const RtBitfield policy = state ? state->argChecking : SHADDB_DEFAULT_ARG_CHECKING;
    // Coercion works on this copy, so the caller's value keeps its type.
    RtData v = *value;
    // A value of the definition's transfer type is as good as one of its own type and is stored
    // without coercion.
    if (v.type != definition->type && v.type != RiTypeGetTransferType(definition->type)) {
        const bool coercible = RiDataIsEquivalent(&v, definition->type) == 6;
        const RtNat32 coercion = policy & 3u;
        RtStatus status = RI_NOTHING;
        // Field value 0 coerces silently, 1 coerces with a warning, and 2 and 3 refuse a value of
        // the wrong type. A coercion that fails leaves the status at RI_NOTHING, so it is refused
        // as well.
        if (coercible && coercion <= 1 && RiDataCoerce(&v, definition->type) == RI_OK)
            status = coercion == 0 ? RI_OK : RI_SEVERITY_WARNING;
        // The report takes the caller's value and not v, whose type may already have been changed
        // by the coercion.
        if (status != RI_OK) diagTypeMismatch(status, value, definition, shader);
        if (RI_STATUS_FAILED(status)) return RI_NOTHING;
    }
    // The constraints see the value after coercion, that is, the one that would be stored.
    if (checkConstraint(definition->constraint4, (policy >> 2) & 3u, &v, definition, shader, DIAG_CONSTRAINT,
                        DIAG_CONSTRAINT_SHADER, true) != RI_OK)
        return RI_NOTHING;
    // The second constraint only reports: the value is stored whatever it says.
    checkConstraint(definition->constraint3, (policy >> 4) & 3u, &v, definition, shader, DIAG_CONSTRAINT2,
                    DIAG_CONSTRAINT2_SHADER, false);
    RtStatus s = RiShaderStoreValue(shader, slot, &v);
    if (RI_STATUS_FAILED(s)) return s;
    // This must come before updateState is cleared, because the propagation reads that state to
    // learn whether the block is migrating.
    RiShaderPropagateValue(shader, slot, &v);
    // Makes the next reset run the update entry with the new value.
    shader->block->updateState = 0;
    RiShaderChangeCountIncrement(nullptr);
    return RI_OK;
}

// Sets an argument by name in two stages: first through the current version, then, if
// synchronising or the search failed, through the latest version and the argument's history.
RtStatus RiShaderSetArg(RtShader *shader, const char *name, const RtData *value) {
    if (!argumentsGiven(shader, value, name, SET_MISSING)) return RI_NOTHING;
    RtStatus sync = RiShaderSynchronise(shader);
    RtParameter *d = nullptr;
    RtNat32 slot = 0;
    RtStatus found = resolveByName(shader, currentSet(shader), name, &d, &slot);
    // The usual way out. A value refused here returns directly, without a second attempt through
    // the latest version.
    if (sync == RI_OK && found == RI_OK) return RiShaderSetValueChecked(shader, d, slot, value);
    // Fall back on the latest version's definition of that name, and from
    // its history on the definition valid at the instance's version.
    RtParameter *latest = nullptr;
    RtShaderVersion *r = latestRecord(shader->prototype);
    RtStatus s = findByName(r ? r->parameters : nullptr, name, &latest);
    if (s == RI_OK) {
        RtParameterHistory *h = nullptr;
        RiShaderPrototypeFindParameterHistory(shader->prototype, latest, &h);
        RtParameter *valid = nullptr;
        s = h ? RiParameterHistoryGetDefAtVersion(h, shader->version, &valid) : RI_NOTHING;
        if (s == RI_OK) s = slotOf(shader, valid, &slot);
        if (s == RI_OK) s = RiShaderSetValueChecked(shader, valid, slot, value);
    }
    // This also covers a value that RiShaderSetValueChecked refused on the fallback way, so such a
    // call may give two diagnostics: the reason and the name.
    if (s != RI_OK) {
        diagFailedName(s, DIAG_SET_FAILED, name, shader);
    }
    return sync | s;
}

// Reads an argument by name, through the current version or else through the latest one. On
// failure the caller's value is not written. A text that is read still belongs to the slot, so it
// lasts until the slot gets another text and must not be freed by the caller.
RtStatus RiShaderGetArg(RtShader *shader, const char *name, RtData *out) {
    if (!argumentsGiven(shader, out, name, GET_MISSING)) return RI_NOTHING;
    RtStatus sync = RiShaderSynchronise(shader);
    RtParameter *d = nullptr;
    RtNat32 slot = 0;
    RtStatus s = resolveByName(shader, currentSet(shader), name, &d, &slot);
    // The second search also runs when the name was found but synchronising did not succeed, and
    // its slot then replaces the first.
    if (sync != RI_OK || s != RI_OK) {
        RtShaderVersion *r = latestRecord(shader->prototype);
        s = resolveByName(shader, r ? r->parameters : nullptr, name, &d, &slot);
        if (s != RI_OK) {
            diagFailedName(s, DIAG_GET_FAILED, name, shader);
            return s;
        }
    }
    *out = *slotValue(shader, slot);
    return sync;
}

// Ids are looked up in the current version alone; there is no fallback on the latest version as
// there is for names. resolveById has already reported a failure when this returns early.
RtStatus RiShaderSetArgById(RtShader *shader, RtNat32 id, const RtData *value) {
    if (!argumentsGiven(shader, value, nullptr, SET_ID_MISSING)) return RI_NOTHING;
    RtStatus sync = RiShaderSynchronise(shader);
    RtParameter *d = nullptr;
    RtNat32 slot = 0;
    RtStatus s = resolveById(shader, id, DIAG_SET_ID_FAILED, &d, &slot);
    if (s != RI_OK) return s;
    return sync | RiShaderSetValueChecked(shader, d, slot, value);
}

RtStatus RiShaderGetArgById(RtShader *shader, RtNat32 id, RtData *out) {
    if (!argumentsGiven(shader, out, nullptr, GET_ID_MISSING)) return RI_NOTHING;
    RtStatus sync = RiShaderSynchronise(shader);
    RtParameter *d = nullptr;
    RtNat32 slot = 0;
    RtStatus s = resolveById(shader, id, DIAG_GET_ID_FAILED, &d, &slot);
    if (s != RI_OK) return s;
    *out = *slotValue(shader, slot);
    return sync;
}

// Sets an argument just when the shader has it and marks it as predefined. A missing argument
// gives an error status but no diagnostic, so callers can try it on shaders that may lack it.
RtStatus RiShaderSetPredefinedArg(RtShader *shader, const char *name, const RtData *value, RtInt32 *set) {
    if (set) *set = 0;
    if (!argumentsGiven(shader, value, name, SET_MISSING)) return RI_NOTHING;
    RtParameter *d = nullptr;
    RtNat32 slot = 0;
    RtStatus s = findByName(currentSet(shader), name, &d);
    if (s != RI_OK) return s;
    // An argument of that name without the mark belongs to the shader itself. It is left alone
    // with RI_OK, and *set staying 0 tells the caller so.
    if (!(SHADDB_PARAM_FLAGS(d) & RI_SHADER_PARAM_PREDEFINED)) return RI_OK;
    s = slotOf(shader, d, &slot);
    if (s != RI_OK) return s;
    // Set before the value is checked: 1 says that the argument was predefined, while the returned
    // status says whether the value was accepted.
    if (set) *set = 1;
    return RiShaderSetValueChecked(shader, d, slot, value);
}

RtStatus RiShaderGetPredefinedArg(RtShader *shader, const char *name, RtData *out, RtInt32 *found) {
    if (found) *found = 0;
    if (!argumentsGiven(shader, out, name, GET_MISSING)) return RI_NOTHING;
    RtParameter *d = nullptr;
    RtNat32 slot = 0;
    if (resolveByName(shader, currentSet(shader), name, &d, &slot) != RI_OK) {
        // A missing argument is not an error here. The caller gets a zeroed value and RI_OK, and
        // has to look at *found to tell it from a stored zero.
        std::memset(out, 0, sizeof *out);
        return RI_OK;
    }
    *out = *slotValue(shader, slot);
    if (found) *found = 1;
    return RI_OK;
}

RtStatus RiShaderSetColour(RtShader *shader, const RtFloat colour[3]) {
    // The null is passed on so that RiShaderSetArg reports it with the diagnostic for a missing
    // value, or for a missing shader first.
    if (!colour) return RiShaderSetArg(shader, COLOUR, nullptr);
    RtData d{};
    d.type = RI_TYPE_COLOUR;
    for (int i = 0; i < 3; i++) d.u.dv[i] = colour[i];
    return RiShaderSetArg(shader, COLOUR, &d);
}

RtStatus RiShaderGetArgByIndex(RtShader *shader, RtNat32 index, RtData *out) {
    // Indexes at or beyond the visible count are refused (nothing is read).
    if (!shader || !out || !shader->prototype || !shader->prototype->current) return RI_NOTHING;
    RtShaderVersion *v = shader->prototype->current;
    if (index >= v->visibleCount) return RI_NOTHING;
    // The visible index is not the slot: visibleSlots translates it into a position in the block,
    // which slotValue checks again.
    RtData *at = slotValue(shader, v->visibleSlots[index]);
    if (!at) return RI_NOTHING;
    *out = *at;
    return RI_OK;
}

// A missing argument is a normal answer, RI_OK with the flag at 0. RI_NOTHING means that the call
// itself lacked something.
RtStatus RiShaderHasArg(RtShader *shader, const char *name, RtInt32 *flag) {
    if (flag) *flag = 0;
    if (!shader || !name || !flag) return RI_NOTHING;
    *flag = hasArgument(shader, name) ? 1 : 0;
    return RI_OK;
}

// Each output may be null if the caller does not want it, and those given are cleared first, so a
// failed call leaves no old values. The name and the list of names belong to the prototype and its
// version and are not copies. Without a current version the count stays 0 and the list null.
RtStatus RiShaderEnquire(RtShader *shader, RtShaderClass *code, const char **name, RtNat32 *count,
                         const char *const **names) {
    if (code) *code = 0;
    if (name) *name = nullptr;
    if (count) *count = 0;
    if (names) *names = nullptr;
    if (!shader) {
        diagPointer(DIAG_ENQUIRE_NULL, shader);
        return RI_NOTHING;
    }
    RtShaderPrototype *p = shader->prototype;
    if (!p) return RI_NOTHING;
    if (code) *code = p->shaderClass;
    if (name) *name = p->name;
    if (p->current) {
        if (count) *count = p->current->visibleCount;
        if (names) *names = p->current->visibleNames;
    }
    return RI_OK;
}

// Works in two ways. Without a list it stops at the first difference and answers 0 or 1. With a
// list it goes through the visible arguments and answers how many differ, with their names.
RtStatus RiShaderCompare(RtShader *a, RtShader *b, RtInt32 *result, const char *const **list) {
    if (list) *list = nullptr;
    if (!a || !b || !result) return RI_NOTHING;
    // Instances of different prototypes simply differ, but they share no argument names to list,
    // so the call with a list is refused and *result is not written.
    if (a->prototype != b->prototype) {
        if (list) return RI_NOTHING;
        *result = 1;
        return RI_OK;
    }
    const char **buffer = nullptr;
    if (list) {
        RtShaderDatabaseState *s = shaddbState();
        if (!s) return RI_NOTHING;
        if (!s->compareBuffer) {
            // The buffer is allocated once and kept in the module's state. A returned list is
            // therefore not the caller's to free and is overwritten by the next comparison that
            // asks for one.
            s->compareBuffer = static_cast<const char **>(RiAllocate(sizeof(const char *) * SHADDB_COMPARE_ROOM));
            if (!s->compareBuffer) return RI_ERR_NO_MEMORY;
        }
        buffer = s->compareBuffer;
    }
    RtShaderVersion *v = a->prototype ? a->prototype->current : nullptr;
    RtNat32 differing = 0;
    bool overflow = false;
    for (RtNat32 i = 0; v && i < v->visibleCount; i++) {
        RtData *x = slotValue(a, v->visibleSlots[i]);
        RtData *y = slotValue(b, v->visibleSlots[i]);
        if (!x || !y) return RI_NOTHING;
        RtInt32 equal = 0;
        RtStatus s = RiDataCompare(x, y, &equal);
        if (s != RI_OK) return s;
        if (equal) continue;
        if (!list) {
            *result = 1;
            return RI_OK;
        }
        // The buffer has room for SHADDB_COMPARE_ROOM names: the list is cut
        // there, and the result never counts more names than the list holds.
        if (differing == SHADDB_COMPARE_ROOM) {
            // Reached by a difference beyond the room. Exactly SHADDB_COMPARE_ROOM differing
            // arguments fill the list and still answer RI_OK.
            overflow = true;
            break;
        }
        buffer[differing++] = v->visibleNames[i];
    }
    *result = (RtInt32)differing;
    if (list) *list = buffer;
    return overflow ? RI_SEVERITY_WARNING : RI_OK;
}

RtStatus RiShaderReset(RtShader *shader) { return resetShader(shader, 0); }

} // extern "C"
