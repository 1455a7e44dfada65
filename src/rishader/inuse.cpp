// inuse.cpp - the materials and shaders in use while an image is shaded:
// collected from the scene before the image, numbered so that a rendering
// thread finds its own copy of each by index, prerendered and postrendered
// per thread; each thread's copy of the shading state gets its own shallow
// shader copies and material snapshots re-pointed at them. The same record
// holds the per-thread texture-space state slots.
#include <cstring>

#include "quarn/rigeom.h"
#include "quarn/risyshash.h"
#include "rishader/shadint.h"


namespace {

constexpr RtNat32 MATERIAL_BUCKETS = 1000;
constexpr RtNat32 SHADER_BUCKETS = 4000;
constexpr RtNat32 NO_SLOT = 0xFFFFFFFFu;
constexpr RtBitfield SHADER_HAS_SHADER_ARGUMENTS = 0x10u;
constexpr RtStatus NO_MEMORY = 0x40000006u;
// Nesting beyond this is a group that contains itself.
constexpr int MAX_DEPTH = 256;

// Texture-space states are records of the texture-space methods, built
// later; until then a state is an empty data array of one element.
RtData *textureSpaceStateCreate() { return RiDataArrayCreate(1); }

// Both tables are keyed by address, so a material or shader met many times is stored and counted
// once. The counts later size the arrays, and failed gathers failures from nested shader
// arguments, which addShader does not return itself.
struct Collector {
    RtHashTable *materials = nullptr;
    RtHashTable *shaders = nullptr;
    RtNat32 materialCount = 0;
    RtNat32 shaderCount = 0;
    RtStatus failed = 0;
};

// Records a shader and then, through its arguments, the shaders it uses. A null shader counts as
// success, so callers can pass empty slots. Arguments are followed even if the shader is already
// recorded, and the depth limit is what ends a chain that leads back to itself.
RtStatus addShader(Collector &c, RtShader *shader, int depth) {
    if (!shader) return 0;
    if (depth > MAX_DEPTH) return SH_REFUSED;
    RtStatus st = 0;
    if (!RiHashTableExtractRecord(c.shaders, (uintptr_t)shader)) {
        st = RiHashTableStoreRecord(c.shaders, (uintptr_t)shader, shader);
        if (st == 0) ++c.shaderCount;
    }
    RtBitfield f4 = 0;
    if (RiShaderGetFlags(shader, 4, &f4) == 0 && (f4 & SHADER_HAS_SHADER_ARGUMENTS)) {
        RtShaderPrototype *p = nullptr;
        std::memcpy(&p, shader, sizeof p); // a shader's first word is its prototype
        const RtNat32 n = p ? RiShaderPrototypeGetArgCount(p) : 0;
        for (RtNat32 i = 0; i < n; ++i) {
            RtData d{};
            if (RiShaderGetArgByIndex(shader, i, &d) == 0 && d.type == RI_TYPE_SHADER && d.u.ptr)
                c.failed |= addShader(c, static_cast<RtShader *>(d.u.ptr), depth + 1) & RI_FAILED_BIT;
        }
    }
    return st;
}

RtStatus walk(Collector &c, RtShadersInUse *r, RtGeomReference *last, int depth);

// Records the primitive's material with its shaders, then descends into the members of a group or
// instance. It and walk call each other, and depth rises by one for each level of nesting.
RtStatus addPrimitive(Collector &c, RtShadersInUse *r, RtPrim *prim, int depth) {
    RtMaterial *m = RiPrimitiveGetMaterial(prim);
    if (m) {
        if (m->usesRayTracing) r->rayTracing = 1;
        // The shaders are gathered only when the material is first met; later primitives with the
        // same material go straight on to the group test.
        if (!RiHashTableExtractRecord(c.materials, (uintptr_t)m)) {
            RtStatus st = RiHashTableStoreRecord(c.materials, (uintptr_t)m, m);
            if (st) return st;
            ++c.materialCount;
            st = 0;
            for (RtShader *s : {m->colour, m->reflectance, m->transparency, m->displacement,
                                RiPrimitiveGetTextureSpace(prim), m->pipeline, m->vertex})
                st |= addShader(c, s, 0);
            for (RtShader *s : m->overrides.slot) st |= addShader(c, s, 0);
            st |= c.failed;
            if (RI_STATUS_FAILED(st)) return st;
        }
    }
    const RtNat32 type = RiPrimitiveGetFlags(prim) & RI_PRIM_TYPE_MASK;
    if (type != RI_PRIM_GROUP && type != RI_PRIM_INSTANCE) return 0;
    if (RiContentsFindOffset(RiPrimitiveGetContents(prim), RI_PROP_PREFS) < 0) return 0;
    RtData d{};
    if (RiPrimitiveGetProperty(prim, RI_PROP_PREFS, &d) != 0 || !d.u.ptr) return 0;
    RtGeomReference *members = nullptr;
    // The property's value is the address of a list pointer, so the pointer is copied out from
    // there.
    std::memcpy(&members, d.u.ptr, sizeof members);
    return walk(c, r, members, depth + 1);
}

// The list is a ring known by its last node. With C as the last of A, B and C, the visit runs A,
// B, C and stops on returning to A. The depth test counts nesting, not the number of members.
RtStatus walk(Collector &c, RtShadersInUse *r, RtGeomReference *last, int depth) {
    if (!last) return 0;
    if (depth > MAX_DEPTH) return SH_REFUSED;
    RtGeomReference *first = last->next;
    RtGeomReference *p = first;
    do {
        if (p->entity) {
            RtStatus st = addPrimitive(c, r, static_cast<RtPrim *>(p->entity), depth);
            if (RI_STATUS_FAILED(st)) return st;
        }
        p = p->next;
    } while (p != first);
    return 0;
}

// Frees only the pointer arrays; the materials and shaders in them are the scene's. The cleared
// pointers and counts leave a record that reads as empty.
void freeArrays(RtShadersInUse *r) {
    RiDeallocate(r->materials);
    RiDeallocate(r->shaders);
    r->materials = nullptr;
    r->shaders = nullptr;
    r->materialCount = r->shaderCount = 0;
}

} // namespace

extern "C" {

// Needed before the first build, because building starts by freeing whatever arrays the record
// holds.
RtStatus RiShadingShadersInUseInitialise(RtShadersInUse *r) {
    if (r) std::memset(r, 0, sizeof *r);
    return 0;
}

// For the record that refers to the scene's own materials and shaders. A thread's record owns its
// copies and goes through RiShadingShadersInUseFreeThreadCopy instead.
RtStatus RiShadingShadersInUseTerminate(RtShadersInUse *r) {
    if (!r) return 0;
    freeArrays(r);
    for (RtNat32 i = 0; i < r->textureSpaceStateCount; ++i)
        if (r->textureSpaceStates[i]) RiDataArrayDestroy(r->textureSpaceStates[i]);
    RiDeallocate(r->textureSpaceStates);
    r->textureSpaceStates = nullptr;
    r->textureSpaceStateCount = 0;
    return 0;
}

// Collects into hash tables first, since the number of distinct materials and shaders is unknown
// until the scene has been walked, then moves them into arrays of the exact count. The previous
// arrays go first, so a failed build leaves an empty list, not an outdated one. Texture-space
// states are untouched.
RtStatus RiShadingShadersInUseBuild(RtShadersInUse *r) {
    if (!r) return SH_REFUSED;
    freeArrays(r);
    Collector c;
    c.materials = RiHashTableCreate(MATERIAL_BUCKETS);
    c.shaders = c.materials ? RiHashTableCreate(SHADER_BUCKETS) : nullptr;
    // One test covers both tables, because the second is created only if the first was.
    if (!c.shaders) {
        RiHashTableDestroy(c.materials);
        return NO_MEMORY;
    }
    r->rayTracing = 0;
    RtStatus st = 0;
    // The scene's primitive list holds primitives in kernel reference nodes.
    if (RtGenericReference *list = RiPrimitiveListGet()) {
        RtGenericReference *p = list->next;
        do {
            if (p->datum) st |= addPrimitive(c, r, static_cast<RtPrim *>(p->datum), 0);
            p = p->next;
        } while (p != list->next && !RI_STATUS_FAILED(st));
    }
    if (!RI_STATUS_FAILED(st)) {
        // These shaders belong to no material, so the walk over the primitives cannot find them.
        st |= addShader(c, RiBackgroundGet(), 0);
        st |= addShader(c, RiForegroundGet(), 0);
        RtShader *defaults[3];
        shExecDefaultShaders(shState(), defaults);
        for (RtShader *d : defaults) st |= addShader(c, d, 0);
        if (RtGenericReference *tones = RiToneListGet()) {
            RtGenericReference *p = tones->next;
            do {
                st |= addShader(c, static_cast<RtShader *>(p->datum), 0);
                p = p->next;
            } while (p != tones->next);
        }
        st |= c.failed;
    }
    if (!RI_STATUS_FAILED(st)) {
        // The extra element keeps the size above zero for an empty scene, so a null result can
        // only mean that memory ran out.
        auto **materials = static_cast<RtMaterial **>(RiAllocate(sizeof(RtMaterial *) * (c.materialCount + 1)));
        auto **shaders = static_cast<RtShader **>(RiAllocate(sizeof(RtShader *) * (c.shaderCount + 1)));
        if (!materials || !shaders) {
            RiDeallocate(materials);
            RiDeallocate(shaders);
            st |= NO_MEMORY;
        } else {
            RtNat32 i = 0;
            void *record = nullptr;
            for (RtInt32 more = RiHashTableGetFirst(c.materials, nullptr, &record); more && i < c.materialCount;
                 more = RiHashTableGetNext(c.materials, nullptr, &record)) {
                auto *m = static_cast<RtMaterial *>(record);
                // The material's number is its position in the array. Thread copies keep the same
                // order, so the number picks the matching snapshot in each thread.
                m->inUseIndex = i;
                materials[i++] = m;
            }
            RtNat32 j = 0;
            for (RtInt32 more = RiHashTableGetFirst(c.shaders, nullptr, &record); more && j < c.shaderCount;
                 more = RiHashTableGetNext(c.shaders, nullptr, &record)) {
                auto *s = static_cast<RtShader *>(record);
                // RiShadingShadersInUseCopyForThread uses this index to get from a shader held by
                // a material to the thread's copy of it.
                RiShaderSetTableIndex(s, j);
                shaders[j++] = s;
            }
            r->materials = materials;
            r->shaders = shaders;
            r->materialCount = i;
            r->shaderCount = j;
        }
    }
    RiHashTableDestroy(c.materials);
    RiHashTableDestroy(c.shaders);
    return st;
}

// Drops the lists after an image but keeps the texture-space states, which only ending the record
// destroys.
RtStatus RiShadingShadersInUseRelease(RtShadersInUse *r) {
    if (!r) return 0;
    freeArrays(r);
    r->rayTracing = 0;
    return 0;
}

// Works on the calling thread's own state, so each rendering thread must call it for itself. The
// statuses are merged, and one failing shader does not keep the rest from being prerendered.
RtStatus RiShadingShadersInUsePrerender(void) {
    RtShadingState *s = shState();
    if (!s) return 0;
    const RtShadersInUse &r = s->materials.inUse;
    RtStatus st = 0;
    for (RtNat32 i = 0; r.shaders && i < r.shaderCount; ++i) st |= RiShaderPrerender(r.shaders[i]);
    return st;
}

RtStatus RiShadingShadersInUsePostrender(void) {
    RtShadingState *s = shState();
    if (!s) return 0;
    const RtShadersInUse &r = s->materials.inUse;
    RtStatus st = 0;
    for (RtNat32 i = 0; r.shaders && i < r.shaderCount; ++i) st |= RiShaderPostrender(r.shaders[i]);
    return st;
}

// Expects r to be a plain copy of the source record, with pointers that still lead to the source's
// arrays. Those are read and then replaced, never freed, as they remain the source's. On success r
// owns its arrays and all that was made for them.
RtStatus RiShadingShadersInUseCopyForThread(RtShadersInUse *r) {
    if (!r) return SH_REFUSED;
    RtMaterial **fromMaterials = r->materials;
    RtShader **fromShaders = r->shaders;
    const RtNat32 nm = fromMaterials ? r->materialCount : 0;
    const RtNat32 ns = fromShaders ? r->shaderCount : 0;
    const RtNat32 nt = r->textureSpaceStateCount;
    // Cleared before anything can fail, so that an error never leaves the thread's record holding
    // arrays it does not own.
    r->materials = nullptr;
    r->shaders = nullptr;
    r->textureSpaceStates = nullptr;
    auto **shaders = static_cast<RtShader **>(RiAllocate(sizeof(RtShader *) * (ns + 1)));
    auto **materials = static_cast<RtMaterial **>(RiAllocate(sizeof(RtMaterial *) * (nm + 1)));
    auto **states = static_cast<RtData **>(RiAllocate(sizeof(RtData *) * (nt + 1)));
    RtNat32 madeShaders = 0, madeMaterials = 0, madeStates = 0;
    bool ok = shaders && materials && states;
    for (; ok && madeShaders < ns; ++madeShaders)
        if (!(shaders[madeShaders] = RiShaderRecordCopy(fromShaders[madeShaders]))) ok = false;
    // A snapshot's shaders are the thread's copies with the same table index.
    auto mine = [&](RtShader *held) -> RtShader * {
        if (!held) return nullptr;
        // The index alone is not enough, as a shader outside the collected list may carry an
        // unrelated one. With three shaders, index 1 gives copy 1 only if entry 1 is this very
        // shader; index 7, or a mismatch, keeps the original.
        const RtNat32 i = RiShaderGetTableIndex(held);
        return i < ns && fromShaders[i] == held ? shaders[i] : held;
    };
    // Must follow the shader loop, because the snapshots are pointed at the copies made there.
    for (; ok && madeMaterials < nm; ++madeMaterials) {
        RtMaterial *m = RiMaterialSnapshotCreate(fromMaterials[madeMaterials]);
        if (!(materials[madeMaterials] = m)) {
            ok = false;
            break;
        }
        m->colour = mine(m->colour);
        m->transparency = mine(m->transparency);
        m->reflectance = mine(m->reflectance);
        m->displacement = mine(m->displacement);
        for (RtShader *&o : m->overrides.slot) o = mine(o);
    }
    // The states are made new and take nothing from the source's contents; only the number of
    // slots carries over.
    for (; ok && madeStates < nt; ++madeStates)
        if (!(states[madeStates] = textureSpaceStateCreate())) ok = false;
    if (!ok) {
        for (RtNat32 i = 0; i < madeStates && states; ++i) RiDataArrayDestroy(states[i]);
        for (RtNat32 i = 0; i < madeMaterials && materials; ++i) RiMaterialSnapshotDestroy(materials[i]);
        for (RtNat32 i = 0; i < madeShaders && shaders; ++i) RiShaderRecordFree(shaders[i]);
        RiDeallocate(states);
        RiDeallocate(materials);
        RiDeallocate(shaders);
        r->materialCount = r->shaderCount = r->textureSpaceStateCount = 0;
        return NO_MEMORY;
    }
    // The record is filled only once everything exists. The order and counts match the source, so
    // indices handed out there hold here too.
    r->shaders = shaders;
    r->materials = materials;
    r->textureSpaceStates = states;
    r->materialCount = nm;
    r->shaderCount = ns;
    return 0;
}

// Destroys the shader copies and snapshots themselves, not just the arrays, so it must only be
// given a record filled by RiShadingShadersInUseCopyForThread. On any other it would free the
// scene's shaders.
RtStatus RiShadingShadersInUseFreeThreadCopy(RtShadersInUse *r) {
    if (!r) return 0;
    for (RtNat32 i = 0; r->shaders && i < r->shaderCount; ++i) RiShaderRecordFree(r->shaders[i]);
    for (RtNat32 i = 0; r->materials && i < r->materialCount; ++i) RiMaterialSnapshotDestroy(r->materials[i]);
    for (RtNat32 i = 0; r->textureSpaceStates && i < r->textureSpaceStateCount; ++i)
        if (r->textureSpaceStates[i]) RiDataArrayDestroy(r->textureSpaceStates[i]);
    RiDeallocate(r->shaders);
    RiDeallocate(r->materials);
    RiDeallocate(r->textureSpaceStates);
    r->shaders = nullptr;
    r->materials = nullptr;
    r->textureSpaceStates = nullptr;
    return 0;
}

// Takes the lowest empty slot, or else grows the array by one. With slots 0 to 2 in use and 1
// freed, the next call returns 1 and the one after it 3. NO_SLOT means that memory ran out or
// there was no record.
RtNat32 RiTextureSpaceStateAllocate(RtShadersInUse *r) {
    if (!r) return NO_SLOT;
    for (RtNat32 i = 0; i < r->textureSpaceStateCount; ++i)
        if (!r->textureSpaceStates[i]) {
            r->textureSpaceStates[i] = textureSpaceStateCreate();
            return r->textureSpaceStates[i] ? i : NO_SLOT;
        }
    RtData *state = textureSpaceStateCreate();
    if (!state) return NO_SLOT;
    const RtNat32 n = r->textureSpaceStateCount;
    // The old array is given up only after the new one is filled, so a failed allocation leaves
    // the record and its indices as they were.
    auto **grown = static_cast<RtData **>(RiAllocate(sizeof(RtData *) * (n + 1)));
    if (!grown) {
        RiDataArrayDestroy(state);
        return NO_SLOT;
    }
    if (n) std::memcpy(grown, r->textureSpaceStates, sizeof(RtData *) * n);
    grown[n] = state;
    RiDeallocate(r->textureSpaceStates);
    r->textureSpaceStates = grown;
    r->textureSpaceStateCount = n + 1;
    return n;
}

// The slot is emptied but the array does not shrink, so the other states keep their indices and
// this one can be given out again. An index out of range or already freed is accepted and does
// nothing.
RtStatus RiTextureSpaceStateFree(RtShadersInUse *r, RtNat32 index) {
    if (!r || index >= r->textureSpaceStateCount || !r->textureSpaceStates[index]) return 0;
    RtStatus st = RiDataArrayDestroy(r->textureSpaceStates[index]);
    r->textureSpaceStates[index] = nullptr;
    return st;
}

// Returns null both for an index out of range and for a slot that has been freed. The state stays
// owned by the record.
RtData *RiTextureSpaceStateGet(RtShadersInUse *r, RtNat32 index) {
    if (!r || index >= r->textureSpaceStateCount) return nullptr;
    return r->textureSpaceStates[index];
}

} // extern "C"
