// instance.cpp - shader instances and argument blocks: creation with the
// prototype's defaults, copy, replacement of the prototype, reference
// counting and release, per-image record copies, and direct access to flag
// words, uniforms and block values.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/rilight.h"
#include "quarn/rishaddb.h"
#include "quarn/risystem.h"
#include "rishaddb/argshaders.h"
#include "rishaddb/shaddbint.h"

namespace {

// Each number goes to RiDiagnosticBegin together with RI_MODULE_SHADDB. Create and copy report
// lack of memory under separate numbers, so a message shows which of the two operations ran out.
enum {
    DIAG_CREATE_NO_PROTOTYPE = 242,
    DIAG_CREATE_NO_MEMORY = 243,
    DIAG_DESTROY_NULL = 244,
    DIAG_COPY_FAILED = 246,
    DIAG_COPY_NO_MEMORY = 250,
    DIAG_REPLACE_NULL = 631,
    DIAG_REPLACE_NO_PROTOTYPE = 632,
    DIAG_REPLACE_NULL_NAME = 1305,
};


// Frees the texts the values own.
void freeValueTexts(RtData *values, RtNat32 count) {
    // Testing the pointer in the loop condition makes a missing array a no-op, whatever count
    // comes with it.
    for (RtNat32 i = 0; values && i < count; i++)
        if (values[i].type == RI_TYPE_STRING) {
            RiDeallocate(values[i].u.str);
            // The slot keeps its string type but no longer points at released text.
            values[i].u.str = nullptr;
        }
}

// A failed query counts as an empty collection, so callers can size arrays and loop without
// checking a status.
RtNat32 collectionCount(RtCollection *c) {
    RtNat32 n = 0;
    if (c && RiCollectionGetCount(c, RI_INDEX_INSERTION, &n) != 0) n = 0;
    return n;
}

// Insertion order is also the order of the block's slots, so index i here names the declaration of
// slot i. A failed lookup answers null, which callers must test for.
RtParameter *collectionAt(RtCollection *c, RtNat32 i) {
    void *e = nullptr;
    if (!c || RiCollectionGetElement(c, RI_INDEX_INSERTION, i, &e) != 0) return nullptr;
    return static_cast<RtParameter *>(e);
}

void diagnosePointer(RtStatus status, RtInt32 number, const void *p) {
    RiDiagnosticBegin(status, number, RI_MODULE_SHADDB);
    RiDiagnosticGenericPtr(p);
    RiDiagnosticEnd();
}

void diagnoseNoPrototype(RtInt32 number, const char *name, RtShaderClass code) {
    RiDiagnosticBegin(RI_NOTHING, number, RI_MODULE_SHADDB);
    RiDiagnosticString(name);
    RiDiagnosticInt32((RtInt32)code);
    RiDiagnosticEnd();
}

// A record from the instance free list for the prototype, with the next id.
RtShader *recordMake(RtShaderPrototype *p) {
    RtShaderDatabaseState *s = shaddbState();
    if (!s || !s->instances) return nullptr;
    auto *shader = static_cast<RtShader *>(RiFreeListAllocate(s->instances));
    if (!shader) return nullptr;
    // The free list may hand back a record used before. Zeroing it leaves no block, no held
    // shaders and a reference count of 0, which the release functions can work with.
    std::memset(shader, 0, sizeof *shader);
    shader->prototype = p;
    // The record takes the current counter value and the counter then moves on: at 5, this
    // instance gets 5 and the next one 6.
    shader->id = s->idCounter++;
    return shader;
}

// Gives back the record alone. Its block, held references and archive elements must have been
// released before, because nothing here looks at them.
void recordReturn(RtShader *shader) {
    RtShaderDatabaseState *s = shaddbState();
    if (s && s->instances) RiFreeListDeallocate(s->instances, shader);
}

// Frees the instance's block (and for a light shader its shadow and the
// generic light around the block).
RtStatus blockRelease(RtShader *shader) {
    // For a light whose set-up completed, data points to the generic light and differs from block;
    // otherwise both are the same pointer and a single free is enough. The shadow goes first,
    // while the shader still has its light and block, and the light itself goes last.
    RtStatus result = 0;
    if (shaddbIsLight(shader) && shader->data && shader->data != shader->block) {
        result |= RiLightDestroyShadow(shader);
        result |= RiShaderArgBlockFree(shader->block);
        result |= RiLightGenericLightDestroy(static_cast<RtLight *>(shader->data));
    } else {
        result |= RiShaderArgBlockFree(shader->block);
    }
    // RiShaderReplace goes on using the same record after this call, so it must not keep pointers
    // to the freed block or light.
    shader->data = nullptr;
    shader->block = nullptr;
    return result;
}

// Releases the references the instance holds for its arguments.
RtStatus heldRelease(RtShader *shader) {
    // The list is detached from the record before any entry is destroyed. Destroying a held shader
    // can run this function again for the shaders it holds, and this record then already shows an
    // empty list.
    RtShader **held = shader->held;
    const RtNat32 count = shader->heldCount;
    shader->held = nullptr;
    shader->heldCount = 0;
    RtStatus result = 0;
    // Each entry stands for one reference, so a held shader that others still use only loses a
    // count. The statuses are combined, and one failure does not keep the remaining entries from
    // being released.
    for (RtNat32 i = 0; i < count; i++) result |= RiShaderDestroy(held[i]);
    RiDeallocate(held);
    return result;
}

// Whether one of the instance's argument values is the shader.
bool argumentHolds(const RtShader *shader, const RtShader *held) {
    const RtShaderArgBlock *b = shader->block;
    // The type is tested before the pointer, since the union holds a shader pointer only for
    // values of shader type. Identity decides, not equal content.
    for (RtNat32 i = 0; b && i < b->parameterCount; i++)
        if (b->parameters[i].type == RI_TYPE_SHADER && b->parameters[i].u.ptr == held) return true;
    return false;
}

// The last release.
RtStatus instanceFree(RtShader *shader) {
    // The order matters: the free entry needs the data, so it runs before the block is released,
    // and the held shaders go after the block because its argument values may point to them. The
    // record goes back last.
    RtStatus result = 0;
    if (shader->prototype && shader->data) result |= shaddbRunEntry(shader->prototype, 6, shader->data, nullptr);
    result |= blockRelease(shader);
    result |= shaddbReleaseElements(shader->archiveElements);
    shader->archiveElements = nullptr;
    result |= heldRelease(shader);
    shader->referenceCount = 0;
    recordReturn(shader);
    return result;
}

// Initialises a fresh record; on failure returns it and reports as create
// or copy does. Answers the status.
RtStatus initialiseOrReturn(RtShader *shader) {
    // RiShaderInitialise frees its own block on its failing paths, so only the record has to go
    // back here. After a failed status the caller must not touch the pointer again.
    RtStatus st = RiShaderInitialise(shader);
    if (RI_STATUS_FAILED(st)) recordReturn(shader);
    return st;
}

} // namespace

RtInt32 shaddbIsLight(const RtShader *shader) {
    return shader && shader->prototype && shader->prototype->shaderClass == RI_SHADER_CLASS_LIGHT ? 1 : 0;
}

// Takes over a reference the caller already owns; the count of the held shader is not raised here.
// When the call fails the reference stays with the caller, as RiShaderCopy shows by giving it
// back.
RtStatus shaddbHoldArgumentShader(RtShader *shader, RtShader *held) {
    if (!shader || !held) return RI_NOTHING;
    // The list grows by exactly one: with two held shaders, three pointers are allocated, two
    // copied and the new one put at index 2. The old array is freed only afterwards, so a failed
    // allocation leaves the list intact.
    auto *grown = static_cast<RtShader **>(RiAllocate(sizeof(RtShader *) * (shader->heldCount + 1)));
    if (!grown) return RI_ERR_NO_MEMORY;
    if (shader->heldCount) std::memcpy(grown, shader->held, sizeof(RtShader *) * shader->heldCount);
    grown[shader->heldCount] = held;
    RiDeallocate(shader->held);
    shader->held = grown;
    shader->heldCount++;
    return 0;
}

// Sizes the arrays from the prototype's collections and sets types, mode and flags, but no default
// values; RiShaderInitialise fills those in. Each failing allocation undoes the earlier ones, so
// the caller gets either a complete block or null.
RtStatus RiShaderArgBlockCreate(RtShaderPrototype *p, RtShaderArgBlock **out) {
    if (!out) return RI_ERR_BAD_ARG;
    *out = nullptr;
    if (!p) return RI_NOTHING;
    auto *b = static_cast<RtShaderArgBlock *>(RiAllocate(sizeof(RtShaderArgBlock)));
    if (!b) return RI_ERR_NO_MEMORY;
    std::memset(b, 0, sizeof *b);
    const RtNat32 np = collectionCount(p->parameters), nu = collectionCount(p->uniforms);
    if (np) {
        b->parameters = static_cast<RtData *>(RiAllocate(sizeof(RtData) * np));
        if (!b->parameters) {
            RiDeallocate(b);
            return RI_ERR_NO_MEMORY;
        }
        std::memset(b->parameters, 0, sizeof(RtData) * np);
        // The count is set only once its array exists, so a nonzero count implies a usable array.
        b->parameterCount = np;
    }
    if (nu) {
        b->uniforms = static_cast<RtData *>(RiAllocate(sizeof(RtData) * nu));
        if (!b->uniforms) {
            RiDeallocate(b->parameters);
            RiDeallocate(b);
            return RI_ERR_NO_MEMORY;
        }
        std::memset(b->uniforms, 0, sizeof(RtData) * nu);
        for (RtNat32 i = 0; i < nu; i++) {
            RtParameter *u = collectionAt(p->uniforms, i);
            // Uniforms carry their declared type from the start, with a zero value until a default
            // is stored. A declaration that can't be fetched leaves the slot typed as null.
            b->uniforms[i].type = u ? u->type : (RtType)RI_TYPE_NULL;
        }
        b->uniformCount = nu;
    }
    b->defaultMode = p->defaultMode;
    // The flag words are copied, so a later change through one instance does not reach the
    // prototype or other instances.
    std::memcpy(b->flags, p->defaultFlags, sizeof b->flags);
    // Only a prototype with bytecode gets private slots. Slots 0 and 2 take the two results of the
    // create function, or the prototype and its entry code as a fallback; slot 1 holds the
    // prototype in both cases.
    if (RtShaderEntryCode *code = shaddbEntryCodeFind(p, RI_SHADER_LANGUAGE_BYTECODE)) {
        b->privates = static_cast<RtData *>(RiAllocate(sizeof(RtData) * 3));
        if (!b->privates) {
            RiDeallocate(b->uniforms);
            RiDeallocate(b->parameters);
            RiDeallocate(b);
            return RI_ERR_NO_MEMORY;
        }
        std::memset(b->privates, 0, sizeof(RtData) * 3);
        for (int i = 0; i < 3; i++) b->privates[i].type = RI_TYPE_GENERICPTR;
        void *program = shaddbProgramCode(p, 7);
        RtData results[2] = {};
        RtData arg{};
        arg.type = RI_TYPE_GENERICPTR;
        arg.u.ptr = p;
        if (program && shaddbProgramCall(program, SHADDB_FN_PRIVATE_CREATE, 1, &arg, results) == 0) {
            b->privates[0].u.ptr = results[0].u.ptr;
            b->privates[2].u.ptr = results[1].u.ptr;
        } else {
            // No private data could be made (or the program has none).
            b->privates[0].u.ptr = p;
            b->privates[2].u.ptr = code;
        }
        // RiShaderArgBlockFree reads the prototype back from this slot, so its position must stay
        // the same in both functions.
        b->privates[1].u.ptr = p;
        b->privateCount = 3;
        b->interpreted = 1;
    }
    *out = b;
    return 0;
}

// Accepts null, which lets blockRelease call it for an instance that has no block.
RtStatus RiShaderArgBlockFree(RtShaderArgBlock *b) {
    if (!b) return 0;
    RtStatus result = 0;
    // The free function receives the block itself as its argument, so it must run before any of
    // the arrays is released. The prototype comes from private slot 1 and therefore has to outlive
    // its blocks.
    if (b->interpreted && b->privates) {
        auto *p = static_cast<RtShaderPrototype *>(b->privates[1].u.ptr);
        if (void *program = shaddbProgramCode(p, 8)) {
            RtData arg{};
            arg.type = RI_TYPE_GENERICPTR;
            arg.u.ptr = b;
            result = shaddbProgramCall(program, SHADDB_FN_PRIVATE_FREE, 1, &arg, nullptr);
        }
    }
    RiDeallocate(b->privates);
    // Texts go before the arrays, which hold the only pointers to them used here.
    freeValueTexts(b->parameters, b->parameterCount);
    freeValueTexts(b->uniforms, b->uniformCount);
    RiDeallocate(b->parameters);
    RiDeallocate(b->uniforms);
    RiDeallocate(b);
    return result;
}

// Expects a record with a prototype and without a block: an old block would simply be overwritten,
// which is why RiShaderReplace releases it first. Defaults go in before the prototype's entry
// runs.
RtStatus RiShaderInitialise(RtShader *shader) {
    if (!shader || !shader->prototype) return RI_NOTHING;
    RtShaderPrototype *p = shader->prototype;
    RtShaderArgBlock *b = nullptr;
    RtStatus st = RiShaderArgBlockCreate(p, &b);
    if (RI_STATUS_FAILED(st)) return st;
    shader->block = b;
    // For classes other than light, data and block stay the same pointer, and the entries work
    // directly on the block.
    shader->data = b;
    if (p->shaderClass == RI_SHADER_CLASS_LIGHT) {
        // The generic light belongs to the shading core; without it no light
        // shader can be made.
        RtLight *light = RiLightGenericLightCreate((RtInt32)p->lightData[0], p->lightData[1]);
        if (!light) {
            RiShaderArgBlockFree(b);
            // In a replacement the record lives on after this failure, so both pointers are
            // cleared rather than left on the freed block.
            shader->block = nullptr;
            shader->data = nullptr;
            return RI_ERR_NO_MEMORY;
        }
        light->argBlock = b;
        // From here data and block differ, which is how blockRelease recognises that there is a
        // light to destroy.
        shader->data = light;
    }
    // Defaults of every version, oldest first: later versions overwrite what
    // earlier ones put into the same slots.
    const RtNat32 nv = collectionCount(p->versions);
    // If one version gives slot 2 the default 0.5 and a later one gives it 0.8, both are stored in
    // turn and the slot ends at 0.8.
    for (RtNat32 v = 0; v < nv; v++) {
        void *e = nullptr;
        if (RiCollectionGetElement(p->versions, RI_INDEX_VERSION, v, &e) != 0 || !e) continue;
        auto *version = static_cast<RtShaderVersion *>(e);
        const RtNat32 n = collectionCount(version->parameters);
        for (RtNat32 i = 0; i < n; i++) {
            RtParameter *d = collectionAt(version->parameters, i);
            if (!d || (SHADDB_PARAM_FLAGS(d) & RI_SHADER_PARAM_REMOVED)) continue;
            RtNat32 slot = 0;
            // The slot is the position in the prototype's list, not in the version's own. A
            // parameter that is first in its version but fourth in the prototype goes to slot 3.
            if (RiCollectionGetPosition(p->parameters, RI_INDEX_INSERTION, d, &slot) != 0) continue;
            RtData value{};
            // A null type means there is no default, and the slot keeps what it already holds.
            if (RiParameterEnquire(d, 5, &value) != 0 || value.type == RI_TYPE_NULL) continue;
            RiShaderStoreValue(shader, slot, &value);
            RiShaderPropagateValue(shader, slot, &value);
            b->updateState = 0;
        }
    }
    for (RtNat32 i = 0; i < b->uniformCount; i++) {
        RtParameter *u = collectionAt(p->uniforms, i);
        RtData value{};
        if (!u || RiParameterEnquire(u, 5, &value) != 0 || value.type == RI_TYPE_NULL) continue;
        // RiShaderArgBlockFree frees the text of every string uniform, so the block needs its own
        // copy; sharing the declaration's text would free it along with the first instance.
        if (value.type == RI_TYPE_STRING) value.u.str = shaddbCopyText(value.u.str);
        b->uniforms[i] = value;
    }
    shaddbRunEntry(p, 5, shader->data, nullptr);
    shader->version = p->version;
    // Cleared once more after the entry has run, so that the instance starts at zero whatever the
    // entry did to it.
    b->updateState = 0;
    return st;
}

extern "C" {

RtShader *RiShaderCreate(RtShaderClass code, const char *name) {
    RtShaderPrototype *p = RiShaderPrototypeFind(code, name);
    if (!p) {
        diagnoseNoPrototype(DIAG_CREATE_NO_PROTOTYPE, name, code);
        return nullptr;
    }
    RtShader *shader = recordMake(p);
    if (!shader) {
        RiDiagnosticBegin(RI_ERR_NO_MEMORY, DIAG_CREATE_NO_MEMORY, RI_MODULE_SHADDB);
        RiDiagnosticEnd();
        return nullptr;
    }
    RtStatus st = initialiseOrReturn(shader);
    // The record has already gone back to the free list at this point, so only the status and the
    // caller's arguments may be used for the report.
    if (RI_STATUS_FAILED(st)) {
        if (st == RI_ERR_NO_MEMORY) {
            RiDiagnosticBegin(RI_ERR_NO_MEMORY, DIAG_CREATE_NO_MEMORY, RI_MODULE_SHADDB);
            RiDiagnosticEnd();
        } else {
            diagnoseNoPrototype(DIAG_CREATE_NO_PROTOTYPE, name, code);
        }
        return nullptr;
    }
    // The single reference belongs to the caller, who gives it up through RiShaderDestroy or
    // RiShaderDecrementReferenceCount.
    shader->referenceCount = 1;
    return shader;
}

// Builds a new instance with the prototype's defaults and then lays the source's visible arguments
// over them. The copy gets its own id, block and reference count of 1, however many references the
// source has.
RtShader *RiShaderCopy(RtShader *source) {
    if (!source || !source->prototype) {
        diagnosePointer(RI_NOTHING, DIAG_COPY_FAILED, source);
        return nullptr;
    }
    RtShader *copy = recordMake(source->prototype);
    if (!copy) {
        RiDiagnosticBegin(RI_ERR_NO_MEMORY, DIAG_COPY_NO_MEMORY, RI_MODULE_SHADDB);
        RiDiagnosticEnd();
        return nullptr;
    }
    RtStatus st = initialiseOrReturn(copy);
    if (RI_STATUS_FAILED(st)) {
        if (st == RI_ERR_NO_MEMORY) {
            RiDiagnosticBegin(RI_ERR_NO_MEMORY, DIAG_COPY_NO_MEMORY, RI_MODULE_SHADDB);
            RiDiagnosticEnd();
        } else {
            diagnosePointer(RI_NOTHING, DIAG_COPY_FAILED, source);
        }
        return nullptr;
    }
    RtShaderArgBlock *from = source->block, *to = copy->block;
    // Only the second-lowest byte of flag word 4 is taken from the source. With 0x12 in the copy
    // and 0xA5FF in the source, the result is 0xA512.
    if (from && to) to->flags[4] = (to->flags[4] & ~0xFF00u) | (from->flags[4] & 0xFF00u);
    copy->referenceCount = 1;
    RtShaderVersion *v = source->prototype->current;
    // Just the slots visible in the prototype's current version are carried over; the others keep
    // the defaults set during initialisation.
    for (RtNat32 i = 0; from && to && v && i < v->visibleCount; i++) {
        const RtNat32 slot = v->visibleSlots[i];
        // Block sizes are fixed at creation. If the prototype gained parameters since the source
        // was made, the copy has more slots: with 3 in the source and 5 in the copy, slot 4 is
        // skipped and keeps its default.
        if (slot >= from->parameterCount || slot >= to->parameterCount) continue;
        RtData value = from->parameters[slot];
        RiShaderStoreValue(copy, slot, &value);
        RiShaderPropagateValue(copy, slot, &value);
    }
    if (to) to->updateState = 0;
    // A placeholder's record is owned by each instance, not shared.
    if (shaddbUnknownCopyRecord(source, copy) != RI_OK) {
        RiDiagnosticBegin(RI_ERR_NO_MEMORY, DIAG_COPY_NO_MEMORY, RI_MODULE_SHADDB);
        RiDiagnosticEnd();
    }
    // A held shader the copy's arguments now point to is held by the copy
    // too: either instance may go first.
    for (RtNat32 i = 0; i < source->heldCount; i++) {
        RtShader *held = source->held[i];
        // A held shader may sit in a slot that was not carried over, and then the copy needs no
        // reference to it.
        if (!argumentHolds(copy, held)) continue;
        // The count is raised first because shaddbHoldArgumentShader takes over an existing
        // reference; if that fails, the extra count is taken back.
        RiShaderIncrementReferenceCount(held);
        if (shaddbHoldArgumentShader(copy, held) != RI_OK) {
            RiShaderDecrementReferenceCount(held);
            RiDiagnosticBegin(RI_ERR_NO_MEMORY, DIAG_COPY_NO_MEMORY, RI_MODULE_SHADDB);
            RiDiagnosticEnd();
        }
    }
    return copy;
}

// The record stays in place, so pointers to the instance, its id, table index and reference count
// survive. Argument values do not: the instance gets the new prototype's defaults. The checks and
// the lookup come before any release, so an unknown name leaves the instance as it was.
RtStatus RiShaderReplace(RtShader *shader, const char *name) {
    if (!shader) {
        diagnosePointer(RI_NOTHING, DIAG_REPLACE_NULL, shader);
        return RI_NOTHING;
    }
    if (!name) {
        diagnosePointer(RI_NOTHING, DIAG_REPLACE_NULL_NAME, shader);
        return RI_NOTHING;
    }
    if (!shader->prototype) return RI_NOTHING;
    RtShaderPrototype *p = RiShaderPrototypeFind(shader->prototype->shaderClass, name);
    if (!p) {
        diagnoseNoPrototype(DIAG_REPLACE_NO_PROTOTYPE, name, shader->prototype->shaderClass);
        return RI_NOTHING;
    }
    RtStatus st = 0;
    if (shader->data) st = shaddbRunEntry(shader->prototype, 6, shader->data, nullptr);
    // When the old prototype's free entry fails the instance keeps its
    // prototype and block: a block of one prototype must never be read
    // through another's definitions.
    if (RI_STATUS_FAILED(st)) return st;
    st |= blockRelease(shader);
    shader->prototype = p;
    if (!RI_STATUS_FAILED(st)) st |= RiShaderInitialise(shader);
    // The old block is gone by now even if initialisation failed, so the change is counted in
    // either case.
    RiShaderChangeCountIncrement(nullptr);
    return st;
}

// Gives up one reference. From a count of 3, two calls lower it to 1 and the third frees the
// instance; a count of 0 also leads straight to the release.
RtStatus RiShaderDestroy(RtShader *shader) {
    if (!shader) {
        diagnosePointer(RI_NOTHING, DIAG_DESTROY_NULL, shader);
        return RI_NOTHING;
    }
    if (shader->referenceCount > 1) {
        shader->referenceCount--;
        return 0;
    }
    return instanceFree(shader);
}

RtNat32 RiShaderIncrementReferenceCount(RtShader *shader) {
    if (!shader) return 0;
    return ++shader->referenceCount;
}

// Works like RiShaderDestroy but answers the remaining count instead of a status. After an answer
// of 0 the pointer must not be used again.
RtNat32 RiShaderDecrementReferenceCount(RtShader *shader) {
    if (!shader) return 0;
    if (shader->referenceCount > 1) return --shader->referenceCount;
    instanceFree(shader);
    return 0;
}

// Stores the id as given, without checking for duplicates or moving the counter that numbers new
// instances.
RtStatus RiShaderSetId(RtShader *shader, RtNat32 id) {
    if (!shader) return RI_NOTHING;
    shader->id = id;
    return 0;
}

RtNat32 RiShaderGetId(RtShader *shader) { return shader ? shader->id : 0; }

RtNat32 RiShaderGetTableIndex(RtShader *shader) { return shader ? shader->tableIndex : 0; }

RtStatus RiShaderSetTableIndex(RtShader *shader, RtNat32 index) {
    if (!shader) return RI_NOTHING;
    shader->tableIndex = index;
    return 0;
}

RtNat32 RiShaderRecordSize(void) { return (RtNat32)sizeof(RtShader); }

// A plain byte copy: block, data, held list, id and reference count are the same as in the
// original. The copy owns none of what it points to, so it must go through RiShaderRecordFree;
// RiShaderDestroy could release the original's block.
RtShader *RiShaderRecordCopy(const RtShader *record) {
    RtShaderDatabaseState *s = shaddbState();
    if (!record || !s || !s->instances) return nullptr;
    auto *copy = static_cast<RtShader *>(RiFreeListAllocate(s->instances));
    if (copy) std::memcpy(copy, record, sizeof *copy);
    return copy;
}

// Returns the record only and leaves everything it points to with the original instance.
RtStatus RiShaderRecordFree(RtShader *record) {
    if (!record) return 0;
    recordReturn(record);
    return 0;
}

RtStatus RiShaderGetFlags(RtShader *shader, RtNat32 index, RtBitfield *out) {
    // Without a block the call still answers 0 and leaves the output unwritten, so a caller should
    // preset it.
    if (!shader || !shader->block) return 0;
    if (index >= 8 || !out) return RI_NOTHING;
    *out = shader->block->flags[index];
    return 0;
}

// The value is copied as it stands, so a string still points to the text owned by the block and
// must not be freed by the caller.
RtStatus RiShaderGetUniform(RtShader *shader, RtNat32 index, RtData *out) {
    if (!shader || !out || !shader->block || index >= shader->block->uniformCount) return RI_NOTHING;
    *out = shader->block->uniforms[index];
    return 0;
}

// The caller frees the returned array, but the declarations in it stay with the prototype. When
// nothing matches, the status is 0 with a null array and a count of 0.
RtStatus RiShaderGetUniformParameters(RtShader *shader, RtBitfield mask, RtParameter ***array, RtNat32 *count) {
    if (!shader || !shader->prototype || !array || !count) return RI_NOTHING;
    *array = nullptr;
    *count = 0;
    RtCollection *u = shader->prototype->uniforms;
    const RtNat32 n = collectionCount(u);
    if (!n) return 0;
    auto *a = static_cast<RtParameter **>(RiAllocate(sizeof(RtParameter *) * n));
    if (!a) return RI_ERR_NO_MEMORY;
    RtNat32 k = 0;
    for (RtNat32 i = 0; i < n; i++) {
        RtParameter *d = collectionAt(u, i);
        // A mask of 0 takes every declaration; otherwise one shared bit is enough, so mask 3
        // accepts a parameter whose flags are 2.
        if (d && (mask == 0 || (SHADDB_PARAM_FLAGS(d) & mask))) a[k++] = d;
    }
    if (!k) {
        RiDeallocate(a);
        return 0;
    }
    *array = a;
    *count = k;
    return 0;
}

// For a light shader this is the generic light rather than the argument block; for other classes
// it is the block.
void *RiShaderGetData(RtShader *shader) { return shader ? shader->data : nullptr; }

// Kinds 0, 1, 2 and 4 answer the value of a flag word, parameter, uniform or private slot, and
// kinds 5 to 8 the address of the same four in that order. Kind 3 is refused, and a kind above 8
// answers 0 without writing the output.
RtStatus RiShaderArgBlockGet(RtShaderArgBlock *b, RtNat32 kind, RtNat32 index, RtData *out) {
    if (!b || !out) return RI_NOTHING;
    RtData d{};
    switch (kind) {
    case 0:
        if (index >= 8) return RI_NOTHING;
        d.type = RI_TYPE_BITFIELD;
        d.u.n32 = b->flags[index];
        break;
    case 1:
        if (index >= b->parameterCount) return RI_NOTHING;
        d = b->parameters[index];
        break;
    case 2:
        if (index >= b->uniformCount) return RI_NOTHING;
        d = b->uniforms[index];
        break;
    case 4:
        if (index >= b->privateCount) return RI_NOTHING;
        d = b->privates[index];
        break;
    case 3: return RI_NOTHING;
    case 5:
        if (index >= 8) return RI_NOTHING;
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = &b->flags[index];
        break;
    case 6:
        if (index >= b->parameterCount) return RI_NOTHING;
        d.type = RI_TYPE_GENERICPTR;
        // The address is valid until the block is freed. Writing through it bypasses the text
        // ownership that RiShaderArgBlockSet maintains.
        d.u.ptr = &b->parameters[index];
        break;
    case 7:
        if (index >= b->uniformCount) return RI_NOTHING;
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = &b->uniforms[index];
        break;
    case 8:
        if (index >= b->privateCount) return RI_NOTHING;
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = &b->privates[index];
        break;
    default: return 0;
    }
    *out = d;
    return 0;
}

// Writes to the block alone; unlike the storing of defaults, it neither propagates the value nor
// touches updateState.
RtStatus RiShaderArgBlockSet(RtShaderArgBlock *b, RtNat32 kind, RtNat32 index, const RtData *value) {
    // Tested before the pointers, so an unknown kind answers 0 even with a null block.
    if (kind > 8) return 0;
    if (!b || !value) return RI_NOTHING;
    RtData *slot = nullptr;
    switch (kind) {
    case 0:
        if (index >= 8) return RI_NOTHING;
        b->flags[index] = value->u.n32;
        return 0;
    case 1:
        if (index >= b->parameterCount) return RI_NOTHING;
        slot = &b->parameters[index];
        break;
    case 2:
        if (index >= b->uniformCount) return RI_NOTHING;
        slot = &b->uniforms[index];
        break;
    case 4:
        if (index >= b->privateCount) return RI_NOTHING;
        // Private values are stored as they come, without copying a text, which matches
        // RiShaderArgBlockFree: it releases the private array but no texts in it.
        b->privates[index] = *value;
        return 0;
    default: return RI_NOTHING; // 3, and the read-only kinds 5 to 8
    }
    // Parameter and uniform values own their texts.
    RtData v = *value;
    if (v.type == RI_TYPE_STRING) {
        // Storing the slot's own text back changes nothing and keeps the pointer valid for whoever
        // holds it.
        if (slot->type == RI_TYPE_STRING && slot->u.str == v.u.str) return 0;
        v.u.str = shaddbCopyText(v.u.str);
        // The copy is made before the old text is released, so a failure leaves the slot
        // unchanged. A null text is accepted and not mistaken for lack of memory.
        if (value->u.str && !v.u.str) return RI_ERR_NO_MEMORY;
    }
    // The old type decides here, so a text is also released when a value of another type replaces
    // it.
    if (slot->type == RI_TYPE_STRING) RiDeallocate(slot->u.str);
    *slot = v;
    return 0;
}

RtInt32 RiShaderArgBlockGetDefaultMode(RtShaderArgBlock *b) { return b ? b->defaultMode : 0; }

} // extern "C"
