// fuzz_plugin_archive.cpp - libFuzzer target: reads one plug-in archive file
// as the plug-ins are loaded at start-up: the plug-in folder is a folder of
// the process's kit folder that holds the input as its one archive file
// ("input.sma"), and each "PlugIn" object read goes to its class's handler
// (an interpreted shader's prototype is defined, a database plug-in is
// listed); an interpreted shader the seeds name is run once.
//
// What an input defines is taken away again before the next one, so that
// each input starts from the kit's state (and libFuzzer's leak check, run
// after any input that allocates more than it frees, stays for real leaks):
// a shader prototype defined is added to the session's shader table as a
// run-time entry with its arguments (the old entry of the name disabled),
// as a session keeps them; the entries, the prototypes they name and the
// flags of the entries they disabled are put back.
#include <vector>

#include "fuzz_kit.h"
#include "quarn/rishaddb.h"
#include "quarn/riplugin.h"
#include "quarn/rishader.h"
#include "risesman/appearance/smshade.h"

namespace {

// The shader table's run-time entries as they were before an input.
struct TableMark {
    RtNat16 nextId = 0;
    RtNat32 entries = 0;
    std::vector<RtNat16> flags; // of the entries below nextId

    static ShaderTable *table() { return smState && smState->shaderTable.enumPool ? &smState->shaderTable : nullptr; }

    void take() {
        ShaderTable *t = table();
        if (!t) return;
        nextId = t->nextDynamicId;
        entries = t->nEntries;
        if (flags.size() != t->size) {
            flags.assign(t->size, 0);
            for (RtNat32 id = 0; id < t->size; ++id)
                if (t->slots[id]) flags[id] = t->slots[id]->flags;
        }
    }

    // The entry's place in its parent's child list, or in the class or
    // definition list at the top.
    static void unlink(ShaderTable *t, ShaderTableEntry *e) {
        RtNat16 *link = nullptr;
        if (ShaderTableEntry *parent = RiShaderTableGetEntry(e->parent, 0)) link = &parent->firstChild;
        else if (e->kind == SHT_KIND_CLASS) link = &t->classHead;
        else if (e->kind == SHT_KIND_ENUM_DEF) link = &t->enumHead;
        for (RtNat32 steps = t->size; link && *link && steps--;) {
            if (*link == e->id) {
                *link = e->next;
                return;
            }
            ShaderTableEntry *n = RiShaderTableGetEntry(*link, 0);
            link = n ? &n->next : nullptr;
        }
    }

    // Takes the entries made since take() out, newest first, with the
    // prototypes their shaders name, and puts the others' flags back.
    void restore() {
        ShaderTable *t = table();
        if (!t || t->nextDynamicId == nextId) return;
        for (RtNat32 id = t->nextDynamicId; id-- > nextId;) {
            ShaderTableEntry *e = id < t->size ? t->slots[id] : nullptr;
            if (!e) continue;
            if (e->kind == SHT_KIND_SHADER) {
                ShaderTableEntry *cls = RiShaderTableGetEntry(e->parent, SHT_KIND_CLASS);
                if (RtShaderPrototype *p = cls ? RiShaderPrototypeFind(cls->word, e->name) : nullptr) {
                    RiShaderPrototypeUnregister(p);
                    RiShaderPrototypeDestroyInstance(p);
                }
            }
            unlink(t, e);
            t->slots[id] = nullptr;
            RiShaderTableEntryFree(t, e);
        }
        t->nextDynamicId = nextId;
        t->nEntries = entries;
        for (RtNat32 id = 0; id < flags.size() && id < t->size; ++id)
            if (t->slots[id]) t->slots[id]->flags = flags[id];
    }
};

// Shades once with the interpreted prototype "glow" the seeds carry, when the
// input defined it, and takes the prototype away again, so that the next
// input defines it anew.
void shadeAndForget() {
    RtShaderPrototype *p = RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, "glow");
    if (!p) return;
    if (RtShader *shader = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "glow")) {
        RtShadingGlobals g{};
        RiShaderCallActiveEntry(shader, &g, 2);
        RiShaderDestroy(shader);
    }
    RiShaderPrototypeUnregister(p);
    RiShaderPrototypeDestroyInstance(p);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = [] {
        if (!fuzz_kit::start()) return false;
        std::error_code e;
        std::filesystem::create_directory(fuzz_kit::path("plugins"), e);
        const std::string folder = fuzz_kit::path("plugins");
        RtData value{};
        value.type = RI_TYPE_STRING;
        value.u.str = (char *)folder.c_str();
        return !e && RiControlSet(RI_CONTROL_PLUGIN_FOLDER, &value) == RI_OK;
    }();
    if (size > (1u << 20) || !ready || !fuzz_kit::write("plugins/input.sma", data, size)) return 0;
    static TableMark mark;
    mark.take();
    {
        fuzz_kit::ArchiveFormFor form(data, size);
        RiPlugInsLoad();
        shadeAndForget();
    }
    mark.restore();
    return 0;
}
