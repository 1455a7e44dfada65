// pluginlights.cpp - plug-in lights: the light records and their callbacks,
// reference lists, the registration list of the shading state, the active
// list of each image, and the call points around the reflectance stage and
// around the evaluation of each reflectance class.
//
// Counting: every reference node (the registration list, the active list,
// callers' lists) and every node of a material's plug-in light lists holds
// one count of its light. Destroying a light that something still holds
// clears its callbacks and marks it; the record is freed with its last
// count, so no list is left pointing at freed memory.
#include <cstring>

#include "quarn/rilight.h"
#include "quarn/rireflect.h"
#include "rishader/shadint.h"

namespace {

// The plug-in record of the calling thread's state, or null without a state. The helpers that take
// a ShPlugins pointer and search the registration list accept that null.
ShPlugins *part() {
    RtShadingState *s = shState();
    return s ? &s->plugins : nullptr;
}

// Position of a callback type in the record: types 0 to 5, 10, 11, 6 to 9.
int slotOf(RtInt32 type) {
    // Each type gets its own slot: 0 to 5 stay, 10 and 11 go to 6 and 7, and 6 to 9 go to 8 to 11.
    // The setter, the getter and callback() must share this mapping; -1 marks a type that does not
    // exist.
    if (type < 0 || type > 11) return -1;
    if (type <= 5) return type;
    if (type >= 10) return type - 4;
    return type + 2;
}

// The slot is not checked here, so type must be one of the valid callback types; a -1 from slotOf
// would index before the array.
RtFunc callback(const RtPluginLight *light, RtInt32 type) { return light->callbacks[slotOf(type)]; }

// Frees the record alone; whatever its data pointer leads to belongs to whoever set it.
void freeLight(RtPluginLight *light) { RiDeallocate(light); }

void decrement(RtPluginLight *light) {
    // The count stops at zero, so a surplus release cannot wrap it or take it negative.
    if (light->references > 0) --light->references;
}

// Unlinks the light's node from the registration list; the unlinked node,
// or null when the light is not registered.
RtPluginLightReference *unlinkRegistered(ShPlugins *p, RtPluginLight *light) {
    if (!p) return nullptr;
    // link is the address of the pointer that leads to the current node, so the head and an inner
    // node are unlinked by the same assignment.
    RtPluginLightReference **link = &p->registered;
    while (*link) {
        RtPluginLightReference *n = *link;
        if (n->light == light) {
            *link = n->next;
            n->next = nullptr;
            return n;
        }
        link = &n->next;
    }
    return nullptr;
}

bool isRegistered(ShPlugins *p, const RtPluginLight *light) {
    // Without a state nothing counts as registered, which makes unregister a harmless no-op there.
    if (!p) return false;
    for (RtPluginLightReference *n = p->registered; n; n = n->next)
        if (n->light == light) return true;
    return false;
}

// Takes the light out of the registration list: its unregistered callback,
// then the node's removal with its count. keep is a node the caller frees
// itself. False when the light was not registered.
bool unregister(ShPlugins *p, RtPluginLight *light, RtStatus *status, RtPluginLightReference *keep = nullptr) {
    if (!isRegistered(p, light)) return false;
    // The callback runs while the light is still in the list and the list still holds its count.
    if (RtFunc f = callback(light, RI_PLUGIN_LIGHT_UNREGISTERED))
        *status |= ((RtPluginLightLightOnly)f)(light);
    // The callback may have changed the list: look again.
    RtPluginLightReference *n = unlinkRegistered(p, light);
    // Null when the callback has already taken the light out; its count was then given back at
    // that time and must not be given back twice.
    if (n) {
        decrement(light);
        // destroyNode passes the node it is working on as keep and frees it last; freeing it here
        // as well would be a double free.
        if (n != keep) RiDeallocate(n);
    }
    return true;
}

RtPluginLightReference *newNode(RtPluginLight *light, void *data) {
    auto *n = static_cast<RtPluginLightReference *>(RiAllocate(sizeof(RtPluginLightReference)));
    if (!n) return nullptr;
    n->next = nullptr;
    n->light = light;
    n->data = data;
    // The count is taken together with the node, so every node made here must go through a path
    // that gives it back. A node may also be made without a light and then holds no count.
    if (light) ++light->references;
    return n;
}

// Destroys one node: the light loses a count; with destroy set (or the
// light already destroyed) and no count left, the light goes too.
void destroyNode(ShPlugins *p, RtPluginLightReference *node, RtInt32 destroy) {
    // The node must already be out of its list, or the list must be on its way out: no neighbour's
    // link is mended here.
    RtPluginLight *light = node->light;
    if (light) {
        decrement(light);
        // A light that merely runs out of counts is kept, since its creator still owns it; it goes
        // only on request or when RiShadingPluginLightDestroy has already marked it.
        if (light->references == 0 && (destroy || light->destroyed)) {
            RtStatus ignored = 0;
            // A marked light was unregistered when it was marked. For the others the node being
            // destroyed may itself sit in the registration list, so the light is taken out before
            // it is freed.
            if (!light->destroyed) unregister(p, light, &ignored, node);
            // Asked again because the unregistered callback may have put the light into another
            // list, which then holds a count.
            if (light->references == 0) freeLight(light);
        }
    }
    RiDeallocate(node);
}

// Gives back the counts of a whole list without asking for its lights to be destroyed; only lights
// already marked as destroyed can go with their last count. The head is cleared first so that it
// never points at a freed node.
void emptyList(ShPlugins *p, RtPluginLightReference **list) {
    RtPluginLightReference *n = *list;
    *list = nullptr;
    while (n) {
        RtPluginLightReference *next = n->next;
        destroyNode(p, n, 0);
        n = next;
    }
}

// The material's nodes of a list (circular generic references holding
// RtMaterialLight records), visited from the first.
template <class Visit> void forMaterialLights(RtGenericReference *list, Visit visit) {
    if (!list) return;
    // The list pointer names the last node of the ring and its next is the first: with list at C
    // in the ring A, B, C the visits go A, B, C. A visit that answers false ends the walk.
    RtGenericReference *r = list->next;
    do {
        // Read before the visit, since a callback run by it may free the current node.
        RtGenericReference *next = r->next;
        auto *node = static_cast<RtMaterialLight *>(r->datum);
        if (node && node->light && !visit(static_cast<RtPluginLight *>(node->light), node->data)) return;
        r = next;
    } while (r != list->next);
}

} // namespace

// ---- Counting for the materials ------------------------------------------------

void shPluginLightRetain(RtPluginLight *light) {
    if (light) ++light->references;
}

// Counterpart of shPluginLightRetain. A light that was never destroyed survives at count zero,
// because it still belongs to its creator.
void shPluginLightRelease(RtPluginLight *light) {
    if (!light) return;
    decrement(light);
    if (light->destroyed && light->references == 0) freeLight(light);
}

RtStatus shPluginLightDetached(RtMaterial *material, RtPluginLight *light) {
    if (!light) return 0;
    // A light destroyed while a material held it has had its callbacks cleared, so detaching it
    // later calls nothing and answers 0.
    RtFunc f = callback(light, RI_PLUGIN_LIGHT_DETACHED);
    return f ? ((RtPluginLightDetached)f)(material, light) : 0;
}

// ---- The part's steps -----------------------------------------------------------

RtStatus shPluginsStart(RtShadingState *s) {
    // The list heads are overwritten, not freed, so a state that still holds lists has to pass
    // through shPluginsTerminate first.
    s->plugins.started = 1;
    s->plugins.registered = nullptr;
    s->plugins.active = nullptr;
    s->plugins.anyActive = 0;
    return 0;
}

RtStatus shPluginsUpdate(RtShadingState *) { return 0; }

RtStatus shPluginsTerminate(RtShadingState *s) {
    ShPlugins *p = &s->plugins;
    // The active list goes first and only gives back its counts. A light held by nothing but the
    // registration is then at 1 and is freed by the loop below.
    emptyList(p, &p->active);
    p->anyActive = 0;
    // The list is taken away first, so that no light is found registered
    // while its node goes: a light left without counts is freed without
    // its unregistered callback.
    RtPluginLightReference *n = p->registered;
    p->registered = nullptr;
    while (n) {
        RtPluginLightReference *next = n->next;
        // With destroy set, a light whose last count was its registration is freed here; one that
        // a material or a caller's list still holds lives on with the remaining counts.
        destroyNode(p, n, 1);
        n = next;
    }
    p->started = 0;
    return 0;
}

// A thread's copy reads the main state's lists; it owns nothing of them.
RtStatus shPluginsCopy(RtShadingState *, const RtShadingState *) { return 0; }
RtStatus shPluginsFree(RtShadingState *) { return 0; }
RtStatus shPluginsControlSet(RtShadingState *, RtControlId, const RtData *) { return SH_NOT_MINE; }
RtStatus shPluginsControlGet(RtShadingState *, RtControlId, RtData *) { return SH_NOT_MINE; }

// ---- Call points ----------------------------------------------------------------

RtStatus shPluginImageBegin(RtShadingState *s) {
    if (!s) return SH_REFUSED;
    ShPlugins *p = &s->plugins;
    // Releases whatever an earlier image left behind, so beginning twice without an end does not
    // pile up nodes.
    emptyList(p, &p->active);
    p->anyActive = 0;
    RtStatus st = 0;
    // tail points at the link to fill next, which keeps the active list in registration order.
    RtPluginLightReference **tail = &p->active;
    for (RtPluginLightReference *n = p->registered; n; n = n->next) {
        RtPluginLight *light = n->light;
        if (!light) continue;
        // A light without an image-begin callback takes part by default. One with a callback
        // starts from 0 and must write 1 to join.
        RtInt32 word = 1;
        if (RtFunc f = callback(light, RI_PLUGIN_LIGHT_IMAGE_BEGIN)) {
            word = 0;
            st |= ((RtPluginLightImageBegin)f)(light, &word);
        }
        // Only the value 1 puts the light on the active list, while anything but 0 sets anyActive:
        // a word of 2 sets the flag and adds no node.
        if (word == 1) {
            RtPluginLightReference *a = newNode(light, nullptr);
            if (!a) return st | SH_NO_MEMORY;
            *tail = a;
            tail = &a->next;
        }
        // The stage and class call points read this to tell whether a light listed with the
        // material has already been called through the active list.
        light->active = word;
        if (word) p->anyActive = 1;
    }
    return st;
}

RtStatus shPluginImageEnd(RtShadingState *s) {
    if (!s) return SH_REFUSED;
    ShPlugins *p = &s->plugins;
    // Emptied before the callbacks run, which therefore see no active lights. They go to every
    // registered light that has one, including those that did not join the image.
    emptyList(p, &p->active);
    RtStatus st = 0;
    for (RtPluginLightReference *n = p->registered; n; n = n->next)
        if (n->light)
            if (RtFunc f = callback(n->light, RI_PLUGIN_LIGHT_IMAGE_END)) st |= ((RtPluginLightLightOnly)f)(n->light);
    return st;
}

RtInt32 shPluginAnyRegistered(RtShadingState *s) { return s && s->plugins.registered ? 1 : 0; }

// Calls the lights active for the image first, with null as their list data, then those of the
// globals' material with the data stored in the material's node. The callbacks' statuses are ORed
// and none can stop the others.
RtStatus shPluginReflectanceStage(RtShadingState *s, RtShadingGlobals *g, RtInt32 after) {
    if (!s) return SH_REFUSED;
    const RtInt32 type = after ? RI_PLUGIN_LIGHT_STAGE_AFTER : RI_PLUGIN_LIGHT_STAGE_BEFORE;
    RtStatus st = 0;
    for (RtPluginLightReference *n = s->plugins.active; n; n = n->next)
        if (n->light)
            if (RtFunc f = callback(n->light, type)) st |= ((RtPluginLightStage)f)(n->light, n->light->data, nullptr, g);
    RtMaterial *m = g ? g->material : nullptr;
    if (m)
        forMaterialLights(m->lights, [&](RtPluginLight *light, void *data) {
            RtFunc f = callback(light, type);
            // A light with active equal to 1 has had its call in the loop above; without this test
            // a light both active and listed with the material would be called twice.
            if (f && light->active != 1) st |= ((RtPluginLightStage)f)(light, light->data, data, g);
            return true;
        });
    return st;
}

RtStatus shPluginClassBefore(RtShadingState *s, RtShadingGlobals *g, RtLightGroup *group, RtReflectanceClass *cls,
                             RtBitfield *claim, RtDouble colour[3]) {
    if (!s) return SH_REFUSED;
    RtBitfield local = 0;
    // Callbacks get a word to write to even if the caller passes none, and a stop claimed by one
    // of them still works.
    if (!claim) claim = &local;
    const RtInt32 type = group ? RI_PLUGIN_LIGHT_GROUP_BEFORE : RI_PLUGIN_LIGHT_CLASS_BEFORE;
    RtStatus st = 0;
    auto call = [&](RtPluginLight *light, void *listData) {
        // Checked before the first callback too, since the caller's word may arrive with the stop
        // bit already set.
        if (*claim & RI_PLUGIN_LIGHT_CLAIM_STOP) return false;
        RtFunc f = callback(light, type);
        if (!f) return true;
        if (group)
            st |= ((RtPluginLightGroupBefore)f)(light, light->data, listData, g, group, cls, claim, colour);
        else
            st |= ((RtPluginLightClassBefore)f)(light, light->data, listData, g, cls, claim, colour);
        // A light that sets the stop bit is the last one called: the false answer ends the active
        // loop, and the material's lists are then not visited either.
        return !(*claim & RI_PLUGIN_LIGHT_CLAIM_STOP);
    };
    for (RtPluginLightReference *n = s->plugins.active; n; n = n->next)
        if (n->light && !call(n->light, nullptr)) return st;
    RtMaterial *m = g ? g->material : nullptr;
    // Only the thirteen lists of the built-in class ids exist.
    if (m && cls && cls->id < RI_MATERIAL_LIGHT_CLASSES)
        forMaterialLights(m->lightsByClass[cls->id], [&](RtPluginLight *light, void *data) {
            // Already called through the active list: passed over, and the walk goes on.
            return light->active == 1 ? true : call(light, data);
        });
    return st;
}

RtStatus shPluginClassAfter(RtShadingState *s, RtShadingGlobals *g, RtLightGroup *group, RtReflectanceClass *cls,
                            RtBitfield claim, RtDouble colour[3]) {
    if (!s) return SH_REFUSED;
    // Follows shPluginClassBefore in its choice of lights, but claim comes by value: callbacks can
    // read what was claimed, not change it. The stop bit is not looked at, so lights behind the
    // one that stopped the before calls still get their after call.
    const RtInt32 type = group ? RI_PLUGIN_LIGHT_GROUP_AFTER : RI_PLUGIN_LIGHT_CLASS_AFTER;
    RtStatus st = 0;
    auto call = [&](RtPluginLight *light, void *listData) {
        RtFunc f = callback(light, type);
        if (!f) return true;
        if (group)
            st |= ((RtPluginLightGroupAfter)f)(light, light->data, listData, g, group, cls, claim, colour);
        else
            st |= ((RtPluginLightClassAfter)f)(light, light->data, listData, g, cls, claim, colour);
        return true;
    };
    for (RtPluginLightReference *n = s->plugins.active; n; n = n->next)
        if (n->light) call(n->light, nullptr);
    RtMaterial *m = g ? g->material : nullptr;
    if (m && cls && cls->id < RI_MATERIAL_LIGHT_CLASSES)
        forMaterialLights(m->lightsByClass[cls->id], [&](RtPluginLight *light, void *data) {
            return light->active == 1 ? true : call(light, data);
        });
    return st;
}

extern "C" {

// ---- Plug-in light records -------------------------------------------------------

RtPluginLight *RiShadingPluginLightCreate(void) {
    // The zeroed record has no callbacks and no counts. It belongs to the caller until
    // RiShadingPluginLightDestroy; joining and leaving lists does not free it unless a destroy is
    // asked for.
    auto *light = static_cast<RtPluginLight *>(RiAllocate(sizeof(RtPluginLight)));
    if (light) std::memset((void *)light, 0, sizeof *light);
    return light;
}

RtStatus RiShadingPluginLightDestroy(RtPluginLight *light) {
    // A marked light is refused, so destroying it again while something still holds it changes
    // nothing.
    if (!light || light->destroyed) return SH_REFUSED;
    RtStatus st = 0;
    // Comes first so that the unregistered callback still finds the callbacks in place and the
    // registration's count is gone before the test below.
    unregister(part(), light, &st);
    if (light->references == 0) {
        freeLight(light);
        return 0;
    }
    // Still held by reference nodes or materials: the light takes no further
    // part and its record goes with the last count.
    std::memset((void *)light->callbacks, 0, sizeof light->callbacks);
    light->active = 0;
    light->destroyed = 1;
    return 0;
}

RtStatus RiShadingPluginLightSetData(RtPluginLight *light, void *data) {
    if (!light) return SH_REFUSED;
    // Stored as given and handed to the stage and class callbacks as their second argument.
    light->data = data;
    return 0;
}

RtStatus RiShadingPluginLightGetData(RtPluginLight *light, void **data) {
    if (!light || !data) return SH_REFUSED;
    *data = light->data;
    return 0;
}

RtStatus RiShadingPluginLightCallBackSet(RtPluginLight *light, RtInt32 type, RtFunc function) {
    const int slot = slotOf(type);
    if (!light || slot < 0) return SH_REFUSED;
    // A null function removes the callback, because the call points skip empty slots.
    light->callbacks[slot] = function;
    return 0;
}

RtStatus RiShadingPluginLightCallBackGet(RtPluginLight *light, RtInt32 type, RtFunc *function) {
    const int slot = slotOf(type);
    if (!light || !function || slot < 0) return SH_REFUSED;
    *function = light->callbacks[slot];
    return 0;
}

// ---- Registration -----------------------------------------------------------------

RtStatus RiShadingPluginLightRegister(RtPluginLight *light) {
    ShPlugins *p = part();
    if (!light) return SH_REFUSED;
    if (!p) return RI_NOT_STARTED;
    RtPluginLightReference **link = &p->registered;
    // Looks for a duplicate and for the end of the list in one walk. A light already registered
    // answers 0 without a second node or count; otherwise link ends at the last null link, where
    // the new node goes.
    for (; *link; link = &(*link)->next)
        if ((*link)->light == light) return 0;
    RtPluginLightReference *n = newNode(light, nullptr);
    if (!n) return SH_NO_MEMORY;
    *link = n;
    return 0;
}

RtStatus RiShadingPluginLightRegisterAsFirst(RtPluginLight *light) {
    ShPlugins *p = part();
    if (!light) return SH_REFUSED;
    if (!p) return RI_NOT_STARTED;
    // The node is had first, so that a failure leaves the registration as it was.
    auto *n = static_cast<RtPluginLightReference *>(RiAllocate(sizeof(RtPluginLightReference)));
    if (!n) return SH_NO_MEMORY;
    RtStatus st = 0;
    // A light that is already registered is moved: its unregistered callback runs and its old node
    // and count go. Its count may touch zero here, but unregister does not free lights.
    unregister(p, light, &st);
    n->light = light;
    n->data = nullptr;
    // The head is read only now, because the callback may have changed the list.
    n->next = p->registered;
    p->registered = n;
    ++light->references;
    return st;
}

RtStatus RiShadingPluginLightUnregister(RtPluginLight *light) {
    if (!light) return SH_REFUSED;
    RtStatus st = 0;
    // Taking a light out does not free it, even at count zero. A light that was not registered
    // answers 0 as well.
    unregister(part(), light, &st);
    return st;
}

RtStatus RiShadingPluginLightIsRegistered(RtPluginLight *light, RtInt32 *registered) {
    if (!light || !registered) return SH_REFUSED;
    *registered = isRegistered(part(), light) ? 1 : 0;
    return 0;
}

RtPluginLightReference *RiShadingPluginLightListGet(void) {
    ShPlugins *p = part();
    // This is the live list, not a copy, and no counts are taken for the caller. Use
    // RiPluginLightListCopy for a list that must outlast later changes of the registration.
    return p ? p->registered : nullptr;
}

RtPluginLightReference *RiShadingPluginLightListSet(RtPluginLightReference *list) {
    // Only the head is replaced: the former list is neither freed nor are its counts given back,
    // so a caller who needs it must fetch it beforehand. The new nodes pass to the state, which
    // destroys them at termination, so each must hold a count as newNode gives it.
    if (ShPlugins *p = part()) p->registered = list;
    return list;
}

// ---- Reference lists ----------------------------------------------------------------

RtPluginLightReference *RiPluginLightReferenceCreate(RtPluginLight *light) { return newNode(light, nullptr); }

RtPluginLightReference *RiPluginLightReferenceDestroy(RtPluginLightReference *reference, RtInt32 destroy) {
    // Meant for a node that stands alone: its next is not followed, and a list still pointing at
    // it is not mended. The constant null answer lets the caller clear its pointer in the same
    // statement.
    if (reference) destroyNode(part(), reference, destroy);
    return nullptr;
}

RtPluginLightReference *RiPluginLightListDestroy(RtPluginLightReference *list, RtInt32 destroy) {
    ShPlugins *p = part();
    while (list) {
        RtPluginLightReference *next = list->next;
        // Counts fall node by node, so with destroy set a light listed twice and held nowhere else
        // goes from 2 to 1 and is freed with the second node.
        destroyNode(p, list, destroy);
        list = next;
    }
    return nullptr;
}

RtPluginLightReference *RiPluginLightReferenceAppend(RtPluginLightReference *list, RtPluginLightReference *reference) {
    // An empty list is answered by the new node itself, so the caller must take the result as its
    // head. No counts change.
    if (!list) return reference;
    RtPluginLightReference *last = list;
    while (last->next) last = last->next;
    // The node's own next is kept, so a whole chain can be appended. A node already in the list
    // would close it into a ring that the list walks never leave.
    last->next = reference;
    return list;
}

RtPluginLightReference *RiPluginLightReferenceRemove(RtPluginLightReference *reference) {
    if (!reference) return nullptr;
    RtPluginLightReference *next = reference->next;
    // Only cuts the node off from what follows and answers the rest of the list. The node keeps
    // its count and is still the caller's to destroy; a predecessor pointing at it is not changed.
    reference->next = nullptr;
    return next;
}

RtPluginLightReference *RiPluginLightListRemove(RtPluginLightReference *list, RtPluginLight *light, RtInt32 destroy) {
    if (!light) return list;
    // Starts at the parameter itself, so that removing the first node changes the answer. The
    // caller must go on with the returned head, as the old one may be freed.
    RtPluginLightReference **link = &list;
    while (*link) {
        RtPluginLightReference *n = *link;
        if (n->light == light) {
            *link = n->next;
            n->next = nullptr;
            destroyNode(part(), n, destroy);
            // Only the first node of the light goes; a light listed twice stays in once.
            break;
        }
        link = &n->next;
    }
    return list;
}

RtPluginLightReference *RiPluginLightReferenceCopy(RtPluginLightReference *reference) {
    if (!reference) return nullptr;
    RtPluginLightReference *n = newNode(reference->light, reference->data);
    // The copy shares the nodes behind the original, so two heads lead to one tail. Destroying
    // both as lists would free that tail twice; RiPluginLightListCopy makes nodes of its own
    // throughout.
    if (n) n->next = reference->next;
    return n;
}

// A copy that cannot be completed is undone (its counts given back) and
// answers null.
RtPluginLightReference *RiPluginLightListCopy(RtPluginLightReference *list) {
    RtPluginLightReference *copy = nullptr;
    RtPluginLightReference **tail = &copy;
    for (RtPluginLightReference *n = list; n; n = n->next) {
        // Each copied node takes its own count of the light, while its data pointer is shared with
        // the original node.
        RtPluginLightReference *c = newNode(n->light, n->data);
        if (!c) {
            // destroy is 0 here, so the undo gives back just the counts taken above and leaves the
            // lights alone.
            RiPluginLightListDestroy(copy, 0);
            return nullptr;
        }
        *tail = c;
        tail = &c->next;
    }
    return copy;
}

} // extern "C"

// ---- Function table and names --------------------------------------------------------

namespace {
// The name binding passes no result for the list set.
void listSetByName(RtPluginLightReference *list) { RiShadingPluginLightListSet(list); }
} // namespace

// Brings functions of different signatures to one pointer type for the table; a pointer must be
// cast back to its real signature before it is called.
#define F(f) ((RtFunc)(f))
const ShFunction shPluginsFunctions[] = {
    {0x505F3u, F(RiLightOmniIlluminateRay)},
    {0x505F8u, F(RiLightGenericRayDataCreate)},
    {0x505F9u, F(RiLightGenericRayDataDestroy)},
    {0x50635u, F(RiShadingPluginLightListSet)},
    {0x50636u, F(RiShadingPluginLightListGet)},
    {0x50637u, F(RiShadingPluginLightIsRegistered)},
    {0x50638u, F(RiShadingPluginLightUnregister)},
    {0x50639u, F(RiShadingPluginLightRegisterAsFirst)},
    {0x5063Au, F(RiShadingPluginLightRegister)},
    {0x5063Bu, F(RiShadingPluginLightCallBackGet)},
    {0x5063Cu, F(RiShadingPluginLightCallBackSet)},
    {0x5063Du, F(RiShadingPluginLightGetData)},
    {0x5063Eu, F(RiShadingPluginLightSetData)},
    {0x5063Fu, F(RiShadingPluginLightDestroy)},
    {0x50640u, F(RiShadingPluginLightCreate)},
    {0x50641u, F(RiPluginLightListRemove)},
    {0x50642u, F(RiPluginLightListCopy)},
    {0x50643u, F(RiPluginLightReferenceCopy)},
    {0x50644u, F(RiPluginLightReferenceRemove)},
    {0x50645u, F(RiPluginLightReferenceAppend)},
    {0x50646u, F(RiPluginLightListDestroy)},
    {0x50647u, F(RiPluginLightReferenceDestroy)},
    {0x50648u, F(RiPluginLightReferenceCreate)},
    {0x50649u, F(RiLightDistantIlluminateRay)},
    {0x5064Au, F(RiLightSpotIlluminateRay)},
    {0x5064Bu, F(RiLightIlluminateRay)},
    {0x5064Cu, F(RiLightRayDataDestroy)},
    {0x5064Du, F(RiLightRayDataCreate)},
    {0x5064Eu, F(RiRayClipToSphere)},
    {0x5064Fu, F(RiRayClipToCone)},
    {0x50650u, F(RiRayClipToBounds)},
    {0x50651u, F(RiLightMediumShaderDensity)},
    {0x50652u, F(RiLightMediumDestroy)},
    {0x50653u, F(RiLightMediumCreate)},
    {0, nullptr},
};
#undef F

// Covers the same functions as the id table above, so an addition to one usually belongs in both.
// The list set has a written-out entry because it is bound through listSetByName under its public
// name.
const vmstub::Binding shPluginsNames[] = {
    VMSTUB_BIND(RiPluginLightListCopy),
    VMSTUB_BIND(RiPluginLightListDestroy),
    VMSTUB_BIND(RiPluginLightListRemove),
    VMSTUB_BIND(RiPluginLightReferenceAppend),
    VMSTUB_BIND(RiPluginLightReferenceCopy),
    VMSTUB_BIND(RiPluginLightReferenceCreate),
    VMSTUB_BIND(RiPluginLightReferenceDestroy),
    VMSTUB_BIND(RiPluginLightReferenceRemove),
    VMSTUB_BIND(RiShadingPluginLightCallBackGet),
    VMSTUB_BIND(RiShadingPluginLightCallBackSet),
    VMSTUB_BIND(RiShadingPluginLightCreate),
    VMSTUB_BIND(RiShadingPluginLightDestroy),
    VMSTUB_BIND(RiShadingPluginLightGetData),
    VMSTUB_BIND(RiShadingPluginLightIsRegistered),
    VMSTUB_BIND(RiShadingPluginLightListGet),
    {"RiShadingPluginLightListSet", vmstub::Marshal<listSetByName>::stub},
    VMSTUB_BIND(RiShadingPluginLightRegister),
    VMSTUB_BIND(RiShadingPluginLightRegisterAsFirst),
    VMSTUB_BIND(RiShadingPluginLightSetData),
    VMSTUB_BIND(RiShadingPluginLightUnregister),
    VMSTUB_BIND(RiLightDistantIlluminateRay),
    VMSTUB_BIND(RiLightGenericRayDataCreate),
    VMSTUB_BIND(RiLightGenericRayDataDestroy),
    VMSTUB_BIND(RiLightIlluminateRay),
    VMSTUB_BIND(RiLightMediumCreate),
    VMSTUB_BIND(RiLightMediumDestroy),
    VMSTUB_BIND(RiLightMediumShaderDensity),
    VMSTUB_BIND(RiLightOmniIlluminateRay),
    VMSTUB_BIND(RiLightRayDataCreate),
    VMSTUB_BIND(RiLightRayDataDestroy),
    VMSTUB_BIND(RiLightSpotIlluminateRay),
    VMSTUB_BIND(RiRayClipToBounds),
    VMSTUB_BIND(RiRayClipToCone),
    VMSTUB_BIND(RiRayClipToSphere),
    {nullptr, nullptr},
};
