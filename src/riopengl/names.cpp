// names.cpp - the renderer's small shared pieces: the tables that recognise
// kernel shaders by prototype name, the argument-name test, the power-of-two
// texture size rule, deletion of a display list or texture in the share
// group that owns it, the keyed cache of per-shader records, and the
// annotation functions run at the end of every picture, and the renderer's
// public functions by name for the bytecode machine.
#include <GL/gl.h>

#include <cstring>

#include "quarn/rishaddb.h"
#include "riopengl/glstate.h"
#include "riopengl/gldraw.h"
#include "riopengl/glhooks.h"
#include "riopengl/glmaterial.h"
#include "risystem/vmstub.h"

using namespace glren;

namespace {

struct Name {
    const char *name;
    RtInt32 kind;
};

// Exact, case-sensitive match, first entry wins. A null or unknown name returns other, which each
// caller sets one past its table's highest kind: the lights use 0 to 5 and pass 6.
RtInt32 lookup(const Name *table, size_t count, RtInt32 other, const char *name) {
    if (!name) return other;
    for (size_t i = 0; i < count; ++i)
        if (std::strcmp(table[i].name, name) == 0) return table[i].kind;
    return other;
}

const Name LIGHTS[] = {{"ambient", 0}, {"eye", 1}, {"distant", 2}, {"point", 3}, {"spot", 4}, {"sun", 5}};
const Name REFLECTANCES[] = {{"plastic", 0}, {"matte", 1},         {"constant", 2},
                             {"metal", 5},   {"phong", 4},         {"glass", 6},
                             {"metalic paint", 7}, {"surface brightness", 3}};
const Name BACKGROUNDS[] = {{"plain", 0},      {"graduated", 1}, {"clouds", 2}, {"mixed", 3},
                            {"two planes", 4}, {"ray cube", 6},  {"image", 7},  {"scaled image", 8},
                            {"environment", 5}, {"none", 9}};
// Several names may share a kind: "uv", "concatenate" and "uv layout" all give 3. A new kind must
// stay clear of 9, the value that means unknown.
const Name SPACES[] = {{"x plane", 0},        {"y plane", 1},    {"z plane", 2},
                       {"uv", 3},             {"concatenate", 3}, {"uv layout", 3},
                       {"spherical", 4},      {"arbitrary plane", 5}, {"auto axis", 6},
                       {"local auto axis", 8}, {"cylindrical", 7}};

// Works on real arrays only; given a pointer it would divide the pointer's size instead.
#define COUNT(t) (sizeof t / sizeof t[0])

// Makes share group g current for a deletion; false (with the status) when
// that fails. A negative g means the context already current.
bool groupBegin(RtInt32 g, RtStatus *status) {
    *status = 0;
    // Nothing is switched for a negative group, and groupEnd makes the same test, so each device
    // begin is matched by exactly one end.
    if (g < 0) return true;
    *status = RiOpenGLDeviceBegin(g);
    return *status == 0;
}

void groupEnd(RtInt32 g) {
    if (g >= 0) RiOpenGLDeviceEnd();
}

} // namespace

extern "C" {

RtInt32 RiOpenGLLightKindFromName(const char *name) { return lookup(LIGHTS, COUNT(LIGHTS), 6, name); }
RtInt32 RiOpenGLReflectanceKindFromName(const char *name) {
    return lookup(REFLECTANCES, COUNT(REFLECTANCES), 8, name);
}
RtInt32 RiOpenGLBackgroundKindFromName(const char *name) {
    return lookup(BACKGROUNDS, COUNT(BACKGROUNDS), 10, name);
}
RtInt32 RiOpenGLTextureSpaceKindFromName(const char *name) { return lookup(SPACES, COUNT(SPACES), 9, name); }

// Returns 1 only for an exact name match. A null shader, a null name, a failed enquiry and a
// shader without an argument list all count as not having the argument.
RtInt32 RiOpenGLShaderHasArgument(RtShader *shader, const char *name) {
    if (!shader || !name) return 0;
    RtShaderClass cls = 0;
    const char *proto = nullptr;
    RtNat32 count = 0;
    const char *const *names = nullptr;
    if (RiShaderEnquire(shader, &cls, &proto, &count, &names) != 0 || !names) return 0;
    for (RtNat32 i = 0; i < count; ++i)
        if (names[i] && std::strcmp(names[i], name) == 0) return 1;
    return 0;
}

// Finds the smallest power of two that holds n, kept within both the caller's limit and GL's
// maximum. For n = 100, limit = 128 and a larger GL maximum, c doubles up to 128. An n of 2 or
// less gives 2 whatever the limit.
RtNat32 RiOpenGLTextureSizeFit(RtNat32 n, RtNat32 limit) {
    if (n <= 2) return 2;
    RtNat32 b;
    State *s = state();
    if (s && s->current) {
        b = (RtNat32)s->current->maxTextureSize;
    } else {
        GLint v = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
        // If GL gives no usable size the bound is 0, and the function then returns 0 for any n
        // above 2.
        b = v > 0 ? (RtNat32)v : 0;
    }
    if (limit < b) b = limit;
    RtNat32 c = 1;
    while (c < n && c < b) c *= 2;
    // The doubling can step past a bound that isn't itself a power of two. For n = 300 and b =
    // 100, c goes from 64 to 128, which is over 100, so 64 is returned.
    return c <= b ? c : c / 2;
}

RtStatus RiOpenGLDisplayListDelete(RtNat32 list, RtInt32 group) {
    RtStatus status;
    if (!groupBegin(group, &status)) return status;
    // A name that isn't a list in this share group is passed over and the call still returns 0. A
    // nonzero status means the group could not be made current.
    if (glIsList(list)) glDeleteLists(list, 1);
    groupEnd(group);
    return 0;
}

RtStatus RiOpenGLTextureDelete(RtNat32 texture, RtInt32 group) {
    RtStatus status;
    if (!groupBegin(group, &status)) return status;
    const GLuint name = texture;
    // The same rule as for lists: a name GL doesn't know as a texture is skipped without an error.
    if (glIsTexture(name)) glDeleteTextures(1, &name);
    groupEnd(group);
    return 0;
}

// ---- Cache ----

RtInt32 RiOpenGLCacheKeyCompare(const void *key, const void *entry) {
    // Compares identity, not content: the entry's first member must be the key pointer itself. As
    // with strcmp, 0 means a match.
    return (entry && *static_cast<const void *const *>(entry) == key) ? 0 : 1;
}

// Both functions are required, because every search calls compare and every removal calls release,
// neither with a null test.
RtOpenGLCache *RiOpenGLCacheCreate(RtOpenGLCacheCompare compare, RtOpenGLCacheRelease release) {
    if (!compare || !release) return nullptr;
    auto *c = static_cast<RtOpenGLCache *>(RiAllocate(sizeof(RtOpenGLCache)));
    if (!c) return nullptr;
    c->compare = compare;
    c->release = release;
    c->lastHit = nullptr;
    c->head = nullptr;
    return c;
}

void *RiOpenGLCacheFind(RtOpenGLCache *cache, const void *key) {
    if (!cache) return nullptr;
    // Drawing tends to ask for the same key many times in a row, so the last entry found is tried
    // before the list is walked. A miss leaves lastHit as it was.
    if (cache->lastHit && cache->compare(key, cache->lastHit) == 0) return cache->lastHit;
    for (RtOpenGLCacheNode *n = cache->head; n; n = n->next)
        if (cache->compare(key, n->entry) == 0) {
            cache->lastHit = n->entry;
            return n->entry;
        }
    return nullptr;
}

// The key isn't used, since compare finds it inside the entry. Duplicates aren't looked for, so
// callers should search first. On failure the entry isn't released and stays with the caller.
RtStatus RiOpenGLCacheAdd(RtOpenGLCache *cache, const void *, void *entry) {
    State *s = state();
    if (!cache || !s || !s->nodePool) return RI_ERR_NO_MEMORY;
    auto *n = static_cast<RtOpenGLCacheNode *>(RiFreeListAllocate(s->nodePool));
    if (!n) return RI_ERR_NO_MEMORY;
    n->entry = entry;
    n->next = cache->head;
    cache->head = n;
    return 0;
}

RtStatus RiOpenGLCacheRemove(RtOpenGLCache *cache, const void *key) {
    if (!cache || !cache->head) return 0;
    // The shortcut must be dropped before the entry is released, or the next find would compare
    // against freed memory.
    if (cache->lastHit && cache->compare(key, cache->lastHit) == 0) cache->lastHit = nullptr;
    // p points at the link that leads to the node, so removing the head needs no special case. The
    // first match is removed and ends the walk.
    for (RtOpenGLCacheNode **p = &cache->head; *p; p = &(*p)->next) {
        RtOpenGLCacheNode *n = *p;
        if (cache->compare(key, n->entry) != 0) continue;
        *p = n->next;
        if (cache->lastHit == n->entry) cache->lastHit = nullptr;
        cache->release(n->entry);
        if (State *s = state()) RiFreeListDeallocate(s->nodePool, n);
        return 0;
    }
    // Reached when a cache with entries lacks the key; an empty or null cache returned 0 above.
    return REFUSED;
}

RtStatus RiOpenGLCacheClear(RtOpenGLCache *cache) {
    if (!cache) return 0;
    RtStatus r = 0;
    State *s = state();
    // The head is advanced before release runs, so the list no longer contains an entry that is
    // being freed. Release statuses are OR-ed and the walk goes on after a failure.
    while (RtOpenGLCacheNode *n = cache->head) {
        cache->head = n->next;
        r |= cache->release(n->entry);
        if (s) RiFreeListDeallocate(s->nodePool, n);
    }
    cache->lastHit = nullptr;
    return r;
}

RtStatus RiOpenGLCacheDestroy(RtOpenGLCache *cache) {
    if (!cache) return 0;
    // The entries and nodes have to go first, because the cache record holds the only link to
    // them.
    const RtStatus r = RiOpenGLCacheClear(cache);
    RiDeallocate(cache);
    return r;
}

// ---- Annotations ----

RtStatus RiOpenGLAnnotationClear(void) {
    State *s = state();
    if (!s) return 0;
    while (Annotation *a = s->annotations) {
        s->annotations = a->next;
        RiDeallocate(a);
    }
    return 0;
}

RtStatus RiOpenGLSetAnnotationFunction(RtOpenGLAnnotationFunction function, void *data) {
    State *s = state();
    if (!function && data) return REFUSED;
    if (!s) return REFUSED;
    // Null data means "replace": the list is emptied before the function is added. So (f, data)
    // appends, (f, null) leaves f alone in the list, (null, null) just clears it, and (null, data)
    // was refused above.
    if (!data) RiOpenGLAnnotationClear();
    if (!function) return 0;
    auto *a = static_cast<Annotation *>(RiAllocate(sizeof(Annotation)));
    if (!a) return RI_ERR_NO_MEMORY;
    a->function = function;
    a->data = data;
    a->next = nullptr;
    // Walks to the end so that the list keeps the order of registration.
    Annotation **p = &s->annotations;
    while (*p) p = &(*p)->next;
    *p = a;
    return 0;
}

RtStatus RiOpenGLRemoveAnnotationFunction(RtOpenGLAnnotationFunction function, void *data) {
    State *s = state();
    if (!function || !s) return 0;
    // Both function and data must match, so one function registered with two data pointers can be
    // removed separately. One entry goes per call, and finding none is still success.
    for (Annotation **p = &s->annotations; *p; p = &(*p)->next)
        if ((*p)->function == function && (*p)->data == data) {
            Annotation *a = *p;
            *p = a->next;
            RiDeallocate(a);
            break;
        }
    return 0;
}

} // extern "C"

// ---- The renderer's public functions by name ----
//
// Each name is bound in the bytecode machine's native registry with a stub
// that reads exactly the parameters its function takes. "RiEntryOpenGL" is
// first: it is the probe that keeps the list from being registered twice.
// The list is in character-code order. Function addresses handed in by
// programs (annotation functions, procedural-class callbacks) are taken only
// as handles the machine gave out, which the stubs check.

namespace {

#define B(f) VMSTUB_BIND(f)
// A function added here also needs the count in the assertion below raised. Keep the probe first
// and the rest in character-code order.
const vmstub::Binding NAMES[] = {
    B(RiEntryOpenGL),
    B(RiOpenGLBackgroundSet),
    B(RiOpenGLEvaluateTexCoords),
    B(RiOpenGLGetDrawBuffer),
    B(RiOpenGLImageBegin),
    B(RiOpenGLImageEnd),
    B(RiOpenGLInitialise),
    B(RiOpenGLInvalidateState),
    B(RiOpenGLLightGroupInvalidate),
    B(RiOpenGLLightGroupReferenceInvalidate),
    B(RiOpenGLLightListSet),
    B(RiOpenGLLightListShadowMapCreate),
    B(RiOpenGLLightSet),
    B(RiOpenGLMaterialBeginPass),
    B(RiOpenGLMaterialCreate),
    B(RiOpenGLMaterialDestroy),
    B(RiOpenGLMaterialEndPass),
    B(RiOpenGLMaterialGetNumPasses),
    B(RiOpenGLMaterialInvalidate),
    B(RiOpenGLMaterialIsBlend),
    B(RiOpenGLPolygonOffsetDisable),
    B(RiOpenGLPolygonOffsetEnable),
    B(RiOpenGLPrimitiveInvalidate),
    B(RiOpenGLPrimitiveListInvalidate),
    B(RiOpenGLPrimitiveListRender),
    B(RiOpenGLPrimitiveRender),
    B(RiOpenGLPrimitiveSetProceduralClass),
    B(RiOpenGLProcRenContextGetColour),
    B(RiOpenGLProcRenContextGetPass),
    B(RiOpenGLProcRenContextQuery),
    B(RiOpenGLProcRenEvalColour),
    B(RiOpenGLProcRenEvalLighting),
    B(RiOpenGLProcRenEvalLightingElements),
    B(RiOpenGLProcRenEvalTexCoords),
    B(RiOpenGLProceduralClassCreate),
    B(RiOpenGLProceduralClassDestroy),
    B(RiOpenGLProceduralClassSetCallback),
    B(RiOpenGLRemoveAnnotationFunction),
    B(RiOpenGLRender),
    B(RiOpenGLSceneBeginPass),
    B(RiOpenGLSceneEndPass),
    B(RiOpenGLSceneGetNumPasses),
    // Two parameters (function, data): the stub reads no third argument.
    B(RiOpenGLSetAnnotationFunction),
    B(RiOpenGLSetDrawBuffer),
    B(RiOpenGLSetTexCoords),
    B(RiOpenGLShaderInvalidate),
    B(RiOpenGLShadowMapCreate),
    B(RiOpenGLShadowMapIsAvailable),
    B(RiOpenGLShadowMapIsValid),
    B(RiOpenGLTerminate),
    B(RiOpenGLToneListInvalidate),
    B(RiOpenGLToneListSet),
    B(RiOpenGLViewGet),
    B(RiOpenGLViewSet),
};
#undef B
// Stops the build when a name is added or dropped without the count being changed on purpose.
static_assert(sizeof NAMES / sizeof NAMES[0] == 54, "54 names are bound");

} // namespace

extern "C" RtStatus RiOpenGLBindNames(void) { return vmstub::registerNames(NAMES, sizeof NAMES / sizeof NAMES[0]); }
