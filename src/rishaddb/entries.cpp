// entries.cpp - how a prototype's entries run: the execute call by
// operation number, prerender, postrender, the inverse entry, automatic
// set-up and its records, the active shading entries, and the code a
// prototype carries per language (bytecode programs and GPU program texts).
//
// Program code attached to a prototype (from a definition or read from an
// archive) runs through the plug-in module's RiRunTimeInterpCallFunction,
// which hands it to the bytecode machine; the machine validates a program
// before it runs it, since the code may come from a file.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/risystem.h"
#include "rishaddb/shaddbint.h"
#include "quarn/riscrbuf.h"
#include "quarn/riplugin.h"

namespace {

// Runs the entries of a shader's prototype, either as native functions or as attached program
// code. Entry numbers are translated into slot and function numbers, and shaddbRunEntry then
// prefers bytecode over the native function. Shading takes another path: callActive calls the
// prototype's active entries, which are trampolines into the bytecode call when such code is
// installed. Code is kept in one record per language, made when the first code for that language
// is set. The abort word and the current automatic set-up record are shared through the module, so
// calls can affect each other through them.
enum {
    DIAG_PRERENDER_NULL = 662,
    DIAG_POSTRENDER_NULL = 978,
    DIAG_INVERSE_NULL = 989,
    DIAG_AUTO_SETUP_NULL = 1160,
    DIAG_SET_CODE_BAD_RECORD = 1326,
    DIAG_SET_CODE_NULL = 1327,
    DIAG_CODE_BAD_ENTRY = 1328,
    DIAG_GET_CODE_BAD_RECORD = 1329,
    DIAG_GET_CODE_NULL = 1330,
};

// Bit that marks a user interrupt, used both in the shared abort word and in the status
// RiShaderAutoSetup returns.
constexpr RtNat32 ABORT_USER = 0x40u;

using NativeEntry = RtStatus (*)(void *block);
using ShadeEntry3 = RtStatus (*)(void *prototype, void *globals, void *block);
using ShadeEntry4 = RtStatus (*)(void *prototype, void *globals, void *block, void *extra);

// Code slot of an entry (2-15, 17) in an entry-code record; -1 otherwise.
int codeSlot(RtNat32 entry) {
    // The position in this list is the slot number: entry 9 uses slot 0, entry 3 slot 10 and entry
    // 17 slot 14. Entries 1 and 16 are absent, so the set and get functions have to deal with them
    // before asking for a slot.
    static const RtNat32 order[SHADDB_CODE_SLOT_COUNT] = {9, 7, 5, 11, 13, 14, 15, 10, 12, 2, 3, 8, 4, 6, 17};
    for (RtNat32 i = 0; i < SHADDB_CODE_SLOT_COUNT; i++)
        if (order[i] == entry) return (int)i;
    return -1;
}

// Lists the entries that shaddbRunEntry can call natively. The shading entries 2 and 3 are absent
// because they run through the active entries instead.
int nativeSlotOf(RtNat32 entry) {
    switch (entry) {
    case 4: return SHADDB_SLOT_4;
    case 5: return SHADDB_SLOT_5;
    case 6: return SHADDB_SLOT_6;
    case 11: return SHADDB_SLOT_11;
    case 13: return SHADDB_SLOT_13;
    case 14: return SHADDB_SLOT_14;
    case 15: return SHADDB_SLOT_15;
    default: return -1;
    }
}

// Covers the same entry numbers as nativeSlotOf. An entry added to only one of the two could run
// in only one form, native or bytecode.
RtInt32 programFunctionOf(RtNat32 entry) {
    switch (entry) {
    case 4: return SHADDB_FN_UPDATE;
    case 5: return SHADDB_FN_INITIALISE;
    case 6: return SHADDB_FN_FREE;
    case 11: return SHADDB_FN_PRERENDER;
    case 13: return SHADDB_FN_POSTRENDER;
    case 14: return SHADDB_FN_INVERSE;
    case 15: return SHADDB_FN_AUTO_SETUP;
    default: return -1;
    }
}

RtData pointerValue(void *p) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = p;
    return d;
}

void *currentGlobals() { return RiShaderGetGlobals(); }

// The trampolines installed as active entries for language-1 code.
RtStatus trampoline4(void *prototype, void *globals, void *block, void *extra) {
    // The program is looked up at each call, so the active entry itself needs no program pointer.
    void *program = shaddbProgramCode(static_cast<RtShaderPrototype *>(prototype), 3);
    const RtData args[4] = {pointerValue(prototype), pointerValue(globals), pointerValue(block), pointerValue(extra)};
    return shaddbProgramCall(program, SHADDB_FN_SHADE, 4, args, nullptr);
}
// Three-argument form for the classes other than vertex; the program still gets four arguments,
// the last one null.
RtStatus trampoline3(void *prototype, void *globals, void *block) {
    return trampoline4(prototype, globals, block, nullptr);
}

RtStatus callActive(RtShaderPrototype *p, RtFunc f, void *globals, void *block) {
    if (!f) return 0;
    // The cast has to match the real signature of the function. RiShaderPrototypeSetEntryCode
    // picks the trampoline by the same class test, so the two must change together.
    if (p->shaderClass == RI_SHADER_CLASS_VERTEX)
        return reinterpret_cast<ShadeEntry4>(f)(p, globals, block, nullptr);
    return reinterpret_cast<ShadeEntry3>(f)(p, globals, block);
}

void diagnosePointer(RtInt32 number, const void *p) {
    RiDiagnosticBegin(RI_NOTHING, number, RI_MODULE_SHADDB);
    RiDiagnosticGenericPtr(p);
    RiDiagnosticEnd();
}

void diagnose(RtInt32 number) {
    RiDiagnosticBegin(RI_NOTHING, number, RI_MODULE_SHADDB);
    RiDiagnosticEnd();
}

// True when p is a complete prototype record and the code (or the place to
// read it into) is given; otherwise reports badRecord or missing.
bool codeCallUsable(const RtShaderPrototype *p, const void *code, RtInt32 badRecord, RtInt32 missing) {
    if (!shaddbPrototypeIsComplete(p)) {
        diagnose(badRecord);
        return false;
    }
    if (!code) {
        diagnose(missing);
        return false;
    }
    return true;
}

// The code slot of an entry; -1 (reported) for an entry with no code slot.
int codeSlotReported(RtNat32 entry) {
    const int slot = codeSlot(entry);
    if (slot < 0) {
        RiDiagnosticBegin(RI_NOTHING, DIAG_CODE_BAD_ENTRY, RI_MODULE_SHADDB);
        RiDiagnosticInt32((RtInt32)entry);
        RiDiagnosticEnd();
    }
    return slot;
}

// Shared by the prerender, postrender and inverse calls. The diagnostic carries the shader pointer
// even when the block is what is missing, so a non-null pointer in the report means a null block.
// A shader without a prototype is refused without a report.
RtStatus runSingle(RtShader *shader, void *block, RtNat32 entry, RtInt32 diagnostic) {
    if (!shader || !block) {
        diagnosePointer(diagnostic, shader);
        return RI_NOTHING;
    }
    if (!shader->prototype) return RI_NOTHING;
    return shaddbRunEntry(shader->prototype, entry, block, nullptr);
}

// Called for each record when the collection is destroyed. Only the GPU languages have a text list
// to free; the pointers in the other slots are left alone.
RtStatus destroyCodeRecord(void *element, RtNat32) {
    auto *code = static_cast<RtShaderEntryCode *>(element);
    if (code->language == RI_SHADER_LANGUAGE_GPU_A || code->language == RI_SHADER_LANGUAGE_GPU_B) {
        auto *data = static_cast<RtShaderProgramData *>(code->slots[codeSlot(17)]);
        if (data && data->texts) {
            // The list has no count; a null pointer marks its end.
            for (char **t = data->texts; *t; t++) RiDeallocate(*t);
            RiDeallocate(data->texts);
            data->texts = nullptr;
        }
    }
    RiDeallocate(code);
    return 0;
}

// Returns the new record, or null with the reason in *status. The collection is made on first use
// and stays with the prototype even if the record cannot be added.
RtShaderEntryCode *codeRecordMake(RtShaderPrototype *p, RtInt32 language, RtStatus *status) {
    *status = 0;
    if (!p->entryCode) {
        p->entryCode = RiCollectionCreate("SMD:entry code");
        if (!p->entryCode) {
            *status = RI_ERR_NO_MEMORY;
            return nullptr;
        }
    }
    auto *code = static_cast<RtShaderEntryCode *>(RiAllocate(sizeof(RtShaderEntryCode)));
    if (!code) {
        *status = RI_ERR_NO_MEMORY;
        return nullptr;
    }
    std::memset(code, 0, sizeof *code);
    code->tag = 0x1000u;
    // Set before the add, since the language is the number by which shaddbEntryCodeFind searches
    // the collection.
    code->language = language;
    RtStatus st = RiCollectionAddElement(p->entryCode, code);
    if (RI_STATUS_FAILED(st)) {
        // The collection did not take the record, so it is freed here.
        RiDeallocate(code);
        *status = st;
        return nullptr;
    }
    return code;
}

} // namespace

// ---- Shared helpers ----

RtShaderEntryCode *shaddbEntryCodeFind(const RtShaderPrototype *p, RtInt32 language) {
    // No collection means that no program code was ever attached, which is the normal state of a
    // purely native prototype.
    if (!p || !p->entryCode) return nullptr;
    RtData key{};
    key.type = RI_TYPE_NAT32;
    key.u.n32 = (RtNat32)language;
    RtNat32 position = 0;
    void *found = nullptr;
    if (RiCollectionSearchBy(p->entryCode, RI_INDEX_NUMBER, &key, 0, &position, &found) != 0) return nullptr;
    return static_cast<RtShaderEntryCode *>(found);
}

// Looks only at the bytecode record; GPU texts are never returned here and so never reach
// shaddbProgramCall through it.
void *shaddbProgramCode(const RtShaderPrototype *p, RtNat32 entry) {
    const int slot = codeSlot(entry);
    RtShaderEntryCode *code = shaddbEntryCodeFind(p, RI_SHADER_LANGUAGE_BYTECODE);
    return code && slot >= 0 ? code->slots[slot] : nullptr;
}

RtStatus shaddbProgramCall(void *program, RtInt32 function, RtNat32, const RtData *args, RtData *results) {
    // The plug-in module runs programs through the bytecode machine, which
    // validates each image before it runs; without both nothing runs.
    if (RiModuleIsInitialised(RI_MODULE_PLUGIN, 0) != RI_OK ||
        RiModuleIsInitialised(RI_MODULE_VM, 0) != RI_OK)
        return RI_NOT_STARTED;
    return RiRunTimeInterpCallFunction(program, (RtNat32)function, const_cast<RtData *>(args), results);
}

// A return of 0 can mean success or nothing to run, and ran tells these apart. It is set before
// the call, so a program that fails still counts as having run.
RtStatus shaddbRunEntry(RtShaderPrototype *p, RtNat32 entry, void *blockWord, RtInt32 *ran) {
    if (ran) *ran = 0;
    if (!p) return RI_NOTHING;
    const RtInt32 function = programFunctionOf(entry);
    // Bytecode wins: if entry 13 has both a program and a native function, only the program runs.
    if (void *program = function >= 0 ? shaddbProgramCode(p, entry) : nullptr) {
        if (ran) *ran = 1;
        const RtData arg = pointerValue(blockWord);
        return shaddbProgramCall(program, function, 1, &arg, nullptr);
    }
    const int slot = nativeSlotOf(entry);
    if (slot < 0 || !p->entries[slot]) return 0;
    if (ran) *ran = 1;
    // The status of a native entry is not passed on; only a program's status reaches the caller.
    reinterpret_cast<NativeEntry>(p->entries[slot])(blockWord);
    return 0;
}

RtStatus shaddbEntryCodeDestroyAll(RtShaderPrototype *p) {
    if (!p || !p->entryCode) return 0;
    RtStatus st = RiCollectionDestroy(p->entryCode, destroyCodeRecord);
    // Cleared so that later look-ups find no code and a second call does nothing.
    p->entryCode = nullptr;
    return st;
}

void shaddbAutoSetupDefaults(RtShaderAutoSetup *r) {
    r->buffer = nullptr;
    r->scale = 1.0;
    r->render = 1;
    // With keep at 0, RiShaderAutoSetupResetBuffer destroys the buffer instead of leaving it in
    // the record.
    r->keep = 0;
    r->renderStyle = nullptr;
}

// The index counts visible arguments only. If visibleSlots holds 0 and 2, index 1 stores into
// parameter 2.
RtStatus RiShaderSetArgAtIndex(RtShader *shader, RtNat32 index, const RtData *value) {
    if (!shader || !shader->prototype || !shader->block || !value) return RI_NOTHING;
    RtShaderVersion *v = shader->prototype->current;
    if (!v || index >= v->visibleCount) return RI_NOTHING;
    const RtNat32 slot = v->visibleSlots[index];
    // The slot comes from the version but the storage from the block, so it is checked against the
    // block's own parameter count as well.
    if (slot >= shader->block->parameterCount) return RI_NOTHING;
    RtStatus st = RiShaderStoreValue(shader, slot, value);
    st |= RiShaderPropagateValue(shader, slot, value);
    // Cleared whatever the two calls above returned, as the value may have been stored by one of
    // them.
    shader->block->updateState = 0;
    return st;
}

extern "C" {

RtStatus RiShaderExecuteEntry(RtShader *shader, RtNat32 operation, RtData *data) {
    if (!shader || !shader->prototype) return RI_NOTHING;
    RtShaderPrototype *p = shader->prototype;
    const RtNat32 before = shaddbAbortStatus();
    // An abort already pending blocks every operation, even the ones that only read, and its word
    // becomes the status.
    if (before) return before;
    RtStatus result = 0;
    switch (operation) {
    case 1: break;
    // The status of the shading entry is dropped here; what the caller learns of a shading call is
    // the abort word added at the end.
    case 2: callActive(p, p->active[0], currentGlobals(), shader->data); break;
    case 3: callActive(p, p->active[1], currentGlobals(), shader->data); break;
    case 4: {
        RtInt32 ran = 0;
        result = shaddbRunEntry(p, 4, shader->data, &ran);
        // A missing entry 4 is answered with RI_NOTHING, whereas operations 5 and 6 treat a
        // missing entry as success.
        if (!ran) result = RI_NOTHING;
        break;
    }
    case 5: result = shaddbRunEntry(p, 5, shader->data, nullptr); break;
    case 6: result = shaddbRunEntry(p, 6, shader->data, nullptr); break;
    case 7:
    case 8: {
        // The block of a light shader lives inside its generic light, which
        // the shading core owns: neither operation touches it.
        if (shaddbIsLight(shader)) {
            result = RI_ERR_UNSUPPORTED;
            break;
        }
        result = RiShaderArgBlockFree(shader->block);
        // Both pointers are cleared before a new block is made, so neither points at freed memory
        // if the creation fails. Operation 8 ends in this state, with no block.
        shader->block = nullptr;
        shader->data = nullptr;
        if (operation == 7) {
            RtShaderArgBlock *b = nullptr;
            result = RiShaderArgBlockCreate(p, &b);
            shader->block = b;
            // The data and block pointers refer to the same block for shaders that are not lights,
            // so they must be replaced together.
            shader->data = b;
        }
        break;
    }
    case 9: {
        // Indexes are checked: the by-index operations take visible
        // arguments and flag words that exist, nothing beyond.
        RtShaderVersion *v = p->current;
        if (!data || !v || !shader->block || data[0].u.n32 >= v->visibleCount ||
            v->visibleSlots[data[0].u.n32] >= shader->block->parameterCount) {
            result = RI_NOTHING;
            break;
        }
        // data[0] holds the visible index and data[1] receives a plain copy of the value record,
        // so pointers inside it are shared with the block.
        data[1] = shader->block->parameters[v->visibleSlots[data[0].u.n32]];
        break;
    }
    case 10:
        result = data ? RiShaderSetArgAtIndex(shader, data[0].u.n32, &data[1]) : RI_NOTHING;
        break;
    case 12: {
        // data[1] selects one of eight flag words, 0 to 7. With data[0] equal to 1 the word is
        // taken from data[2]; otherwise it is returned there.
        if (!data || !shader->block || data[1].u.n32 >= 8) {
            result = RI_NOTHING;
            break;
        }
        RtBitfield &flag = shader->block->flags[data[1].u.n32];
        if (data[0].u.n32 == 1) {
            flag = data[2].u.n32;
        } else {
            RtData out{};
            out.type = RI_TYPE_ENUM;
            out.u.n32 = flag;
            data[2] = out;
        }
        break;
    }
    default: result = RI_NOTHING; break;
    }
    // An abort raised during the call is reported to the caller; the word
    // keeps it, so every other watcher of the word sees the interrupt too.
    return result | shaddbAbortStatus();
}

RtStatus RiShaderPrerender(RtShader *shader) {
    return runSingle(shader, shader ? shader->data : nullptr, 11, DIAG_PRERENDER_NULL);
}

RtStatus RiShaderPostrender(RtShader *shader) {
    return runSingle(shader, shader ? shader->data : nullptr, 13, DIAG_POSTRENDER_NULL);
}

RtStatus RiShaderInverse(RtShader *shader) {
    return runSingle(shader, shader ? shader->data : nullptr, 14, DIAG_INVERSE_NULL);
}

// Runs the shader's own entry on a block supplied by the caller. The shader is still needed,
// because it provides the prototype.
RtStatus RiShaderAliasPrerender(RtShader *shader, void *block) {
    return runSingle(shader, block, 11, DIAG_PRERENDER_NULL);
}

RtStatus RiShaderAliasPostrender(RtShader *shader, void *block) {
    return runSingle(shader, block, 13, DIAG_POSTRENDER_NULL);
}

// Runs entry 15 with a set-up record in force, which the entry can reach through
// RiShaderAutoSetupGet, then asks the driver whether the user has interrupted.
RtStatus RiShaderAutoSetup(RtShader *shader, RtShaderAutoSetup *record) {
    if (!shader) {
        diagnosePointer(DIAG_AUTO_SETUP_NULL, shader);
        return RI_NOTHING;
    }
    RtShaderPrototype *p = shader->prototype;
    RtShaderDatabaseState *s = shaddbState();
    if (!p || !s) return RI_NOTHING;
    // With neither a native function nor a program there is nothing to do, and the current record
    // and the driver are left alone.
    if (!p->entries[SHADDB_SLOT_15] && !shaddbProgramCode(p, 15)) return 0;
    RtShaderAutoSetup *previous = s->currentAutoSetup;
    // A given record takes over for this call. Without one, a nested call keeps the record of the
    // outer call, and an outermost call uses the module's default.
    const bool replaced = record || !previous;
    if (replaced) s->currentAutoSetup = record ? record : &s->defaultAutoSetup;
    RtStatus result = shaddbRunEntry(p, 15, shader->data, nullptr);
    // Put back after the entry has run, so an outer set-up goes on with its own record.
    if (replaced) s->currentAutoSetup = previous;
    // The entry may have changed arguments, so the state is cleared just as RiShaderSetArgAtIndex
    // does after a change.
    if (shader->block) shader->block->updateState = 0;
    using InterruptCheck = RtInt32 (*)(void *);
    RtInt32 interrupted = 0;
    if (s->driverCheckInterrupt) {
        // The driver callback is given the light's data for a light shader and the prototype for
        // any other.
        void *subject = shaddbIsLight(shader) ? shader->data : static_cast<void *>(p);
        interrupted = reinterpret_cast<InterruptCheck>(s->driverCheckInterrupt)(subject);
        // The bit is added to the word rather than replacing it, so other abort bits already
        // raised are kept.
        if (interrupted) shaddbAbortStatusSet(shaddbAbortStatus() | ABORT_USER);
    }
    // The word is tested too, since the entry itself may have raised the bit without the driver
    // reporting an interrupt.
    if (interrupted || (shaddbAbortStatus() & ABORT_USER)) result |= ABORT_USER;
    return result;
}

// Hands out the prototype's own table, not a copy: a change made through it affects every shader
// of that prototype.
RtFunc *RiShaderGetActiveEntries(RtShader *shader) {
    return shader && shader->prototype ? shader->prototype->active : nullptr;
}

// Unlike RiShaderExecuteEntry, this uses the caller's globals and does not look at the abort word.
// Mode 3 selects the second active entry and any other mode the first.
RtStatus RiShaderCallActiveEntry(RtShader *shader, void *globals, RtInt32 mode) {
    if (!shader || !shader->prototype) return RI_NOTHING;
    RtShaderPrototype *p = shader->prototype;
    callActive(p, mode == 3 ? p->active[1] : p->active[0], globals, shader->data);
    return 0;
}

// Native code is passed on to shaddbPrototypeSetEntry. Other languages store the pointer in the
// record of that language without copying it, so the code must live as long as the record uses it.
RtStatus RiShaderPrototypeSetEntryCode(RtShaderPrototype *p, RtNat32 entry, RtInt32 language, const RtData *code) {
    if (!codeCallUsable(p, code, DIAG_SET_CODE_BAD_RECORD, DIAG_SET_CODE_NULL)) return RI_NOTHING;
    if (language == RI_SHADER_LANGUAGE_NATIVE) return shaddbPrototypeSetEntry(p, entry, code);
    if (entry == 16) {
        if (language != RI_SHADER_LANGUAGE_BYTECODE) return RI_NOTHING;
        RtShaderVersion *v = nullptr;
        // Entry 16 belongs to a version rather than to a code record. The caller passes two
        // values: code[0] is the program and code[1] the version number.
        RtStatus st = shaddbVersionFind(p, code[1].u.n32, 0, &v);
        if (st) return st;
        v->upgradeCode = code[0].u.ptr;
        return 0;
    }
    // Entry 1 has no code slot; it is accepted and ignored so that the call does not report a bad
    // entry.
    if (entry == 1) return 0;
    const int slot = codeSlotReported(entry);
    if (slot < 0) return RI_NOTHING;
    RtShaderEntryCode *record = shaddbEntryCodeFind(p, language);
    if (!record) {
        RtStatus st = 0;
        record = codeRecordMake(p, language, &st);
        if (!record) return st;
    }
    record->slots[slot] = code->u.ptr;
    // Only bytecode for the shading entries changes what the active entries call. GPU texts are
    // merely stored, and the other bytecode entries are found by shaddbRunEntry when they run.
    if (language == RI_SHADER_LANGUAGE_BYTECODE && (entry == 2 || entry == 3)) {
        RtFunc t = p->shaderClass == RI_SHADER_CLASS_VERTEX ? (RtFunc)trampoline4 : (RtFunc)trampoline3;
        p->active[entry == 2 ? 0 : 1] = t;
        if (record->slots[codeSlot(2)] == record->slots[codeSlot(3)]) p->active[1] = t;
    }
    return 0;
}

RtStatus RiShaderPrototypeGetEntryCode(RtShaderPrototype *p, RtNat32 entry, RtInt32 language, RtData *out) {
    if (!codeCallUsable(p, out, DIAG_GET_CODE_BAD_RECORD, DIAG_GET_CODE_NULL)) return RI_NOTHING;
    if (language == RI_SHADER_LANGUAGE_NATIVE) return shaddbPrototypeGetEntry(p, entry, out);
    if (entry == 16) {
        if (language != RI_SHADER_LANGUAGE_BYTECODE) return RI_NOTHING;
        RtShaderVersion *v = nullptr;
        // For entry 16 the array works both ways: out[1] brings in the version number and out[0]
        // takes the program back.
        RtStatus st = shaddbVersionFind(p, out[1].u.n32, 0, &v);
        if (st) return st;
        out[0] = pointerValue(v->upgradeCode);
        return 0;
    }
    RtShaderEntryCode *record = shaddbEntryCodeFind(p, language);
    // A language without a record is not an error: the answer is a null pointer and status 0. This
    // comes before the slot check, so a bad entry number is reported only when a record exists.
    if (!record) {
        *out = pointerValue(nullptr);
        return 0;
    }
    if (entry == 1) return 0;
    const int slot = codeSlotReported(entry);
    if (slot < 0) return RI_NOTHING;
    *out = pointerValue(record->slots[slot]);
    return 0;
}

// Kinds 2 and 3 are themselves language numbers and give the text in the slot of entry 3. Kinds
// 100 and 101 stand for the same two languages but read the text from the data record of entry 17.
// If there is no code, the text is null and the status 0.
RtStatus RiShaderGetProgramText(RtShader *shader, RtInt32 kind, const char **text) {
    if (!shader || !shader->prototype || !text) return RI_NOTHING;
    *text = nullptr;
    RtShaderEntryCode *record = nullptr;
    switch (kind) {
    case 2:
    case 3:
        record = shaddbEntryCodeFind(shader->prototype, kind);
        if (record) *text = static_cast<const char *>(record->slots[codeSlot(3)]);
        return 0;
    case 100:
    case 101: {
        record = shaddbEntryCodeFind(shader->prototype, kind == 100 ? 2 : 3);
        auto *data = record ? static_cast<RtShaderProgramData *>(record->slots[codeSlot(17)]) : nullptr;
        if (data) *text = data->text;
        return 0;
    }
    default: return RI_NOTHING;
    }
}

RtStatus RiShaderGetProgramData(RtShader *shader, RtInt32 language, char ***texts) {
    if (!shader || !shader->prototype || !texts) return RI_NOTHING;
    *texts = nullptr;
    RtShaderEntryCode *record = shaddbEntryCodeFind(shader->prototype, language);
    auto *data = record ? static_cast<RtShaderProgramData *>(record->slots[codeSlot(17)]) : nullptr;
    // The list still belongs to the code record. For the GPU languages it is freed with that
    // record, so the caller must neither free it nor keep it beyond shaddbEntryCodeDestroyAll.
    if (data) *texts = data->texts;
    return 0;
}

// ---- Automatic set-up records ----

RtShaderAutoSetup *RiShaderAutoSetupCreate(void) {
    auto *r = static_cast<RtShaderAutoSetup *>(RiAllocate(sizeof(RtShaderAutoSetup)));
    if (r) shaddbAutoSetupDefaults(r);
    return r;
}

RtStatus RiShaderAutoSetupDestroy(RtShaderAutoSetup *r) {
    if (!r) return 0;
    RtShaderDatabaseState *s = shaddbState();
    // Stops the module from keeping a pointer to a freed record when the current one is destroyed.
    if (s && s->currentAutoSetup == r) s->currentAutoSetup = nullptr;
    RtStatus st = 0;
    // The buffer goes with the record whatever keep says; that flag matters only to
    // RiShaderAutoSetupResetBuffer.
    if (r->buffer) st = RiScreenBufferDestroy((RtScreenBuffer *)r->buffer);
    RiDeallocate(r);
    return st;
}

RtStatus RiShaderAutoSetupSetArg(RtShaderAutoSetup *r, RtNat32 item, const RtData *value) {
    if (!r || !value) return RI_NO_HANDLER;
    switch (item) {
    // The pointer is stored as it is, and the record later destroys this buffer, so the caller
    // must not destroy it as well.
    case 1: r->buffer = value->u.ptr; return 0;
    case 2: r->render = value->u.n32; return 0;
    case 3: r->scale = value->u.d; return 0;
    case 4: r->keep = value->u.n32; return 0;
    case 5: {
        auto *style = static_cast<RtShader *>(value->u.ptr);
        // Null is accepted and clears the style. A shader must have a prototype of the interface
        // class; otherwise the old style stays.
        if (style && (!style->prototype || style->prototype->shaderClass != RI_SHADER_CLASS_INTERFACE))
            return RI_ERR_FAILURE | RI_NOTHING;
        r->renderStyle = style;
        return 0;
    }
    default: return RI_NO_HANDLER;
    }
}

RtStatus RiShaderAutoSetupGetArg(RtShaderAutoSetup *r, RtNat32 item, RtData *out) {
    if (!r || !out) return RI_NO_HANDLER;
    // Filled locally first, so an unknown item leaves the caller's value untouched.
    RtData d{};
    switch (item) {
    case 1: d = pointerValue(r->buffer); break;
    case 2: d.type = RI_TYPE_ENUM; d.u.n32 = r->render; break;
    case 3: d.type = RI_TYPE_DOUBLE; d.u.d = r->scale; break;
    case 4: d.type = RI_TYPE_BOOLEAN; d.u.n32 = r->keep; break;
    case 5: d = pointerValue(r->renderStyle); break;
    default: return RI_NO_HANDLER;
    }
    *out = d;
    return 0;
}

// Null is a normal answer: it means that no set-up record is in force, or that the module has not
// started.
RtShaderAutoSetup *RiShaderAutoSetupGet(void) {
    RtShaderDatabaseState *s = shaddbState();
    return s ? s->currentAutoSetup : nullptr;
}

RtStatus RiShaderAutoSetupSet(RtShaderAutoSetup *r) {
    RtShaderDatabaseState *s = shaddbState();
    if (!s) return RI_NOT_STARTED;
    // Only the pointer is kept. The caller still owns the record, and null takes the current one
    // out of force.
    s->currentAutoSetup = r;
    return 0;
}

// Screen buffers, views and renderers are modules of later issues: until
// they are part of the build a buffer cannot be made or set, and the call
// answers 0x10000082.
RtStatus RiShaderAutoSetupSetBuffer(RtShaderAutoSetup *r) {
    if (!r) return RI_ERR_FAILURE | RI_NOTHING;
    if (r->buffer) return RiScreenBufferSet((RtScreenBuffer *)r->buffer);
    return RI_NOT_STARTED;
}

RtStatus RiShaderAutoSetupResetBuffer(RtShaderAutoSetup *r) {
    if (!r) return RI_ERR_BAD_ARG;
    RtStatus st = 0;
    // With keep set, the buffer stays in the record for later use and only stops being the current
    // one.
    if (!r->keep && r->buffer) {
        st |= RiScreenBufferDestroy((RtScreenBuffer *)r->buffer);
        // Cleared so that RiShaderAutoSetupDestroy does not destroy the same buffer a second time.
        r->buffer = nullptr;
    }
    st |= RiScreenBufferSet(nullptr);
    return st;
}

// Post-processing runs through the post-processing module's list
// callbacks; without them the answer is 2.
RtStatus RiShaderAutoSetupPostProcess(RtShader *shader) {
    if (!shader) return 0;
    RtShaderDatabaseState *s = shaddbState();
    if (!s || !s->postListSet || !s->postListGet) return RI_NO_HANDLER;
    // The shader reference lists of the shading core are not part of this
    // build yet either.
    return RI_NO_HANDLER;
}

} // extern "C"
