// lightgroups.cpp - light groups: sets of lights with their own intensity and
// colour, the group list and the default group into which the lights of the
// current light list are sorted by illumination model, the active list of
// the groups that are on, and the groups of a rendering thread's copy of the
// state, which hold light aliases.
#include <cstring>

#include "quarn/rilight.h"
#include "rishader/shadint.h"

namespace {

// Keeps light groups and sorts the lights of the current light list into them. RiLightGroupListSet
// is the centre: it empties the groups' chains, finds an owner for each light, links the light
// into the owner's chain for its model, and rebuilds the active list from the groups that are on.
// The functions that edit one group change its values and leave the chains as they are. A thread's
// copy of the state gets its own group records and light aliases from shLightGroupsCopy, and
// shLightGroupsFree gives them back. shLightGroupsStart has to run before a group can be made,
// because records come from its free list.
enum {
    DIAG_NOT_A_LIGHT = 990,
    DIAG_GROUP = 1159,
};

// The numbers diagnostic 1159 carries.
enum { GROUP_NULL = 1, GROUP_BAD_INDEX = 2, GROUP_BAD_VALUE = 3 };

void groupDiagnostic(const char *operation, RtInt32 number) {
    RtData args[2]{};
    args[0].type = RI_TYPE_STRING;
    args[0].u.str = const_cast<char *>(operation);
    args[1].type = RI_TYPE_INT32;
    args[1].u.i32 = number;
    shDiagnostic(SH_REFUSED, DIAG_GROUP, 2, args);
}

// Checks the arguments of the group argument operations, each fault with its
// diagnostic: a null group, an index other than 0 and 1, a value of the
// wrong type (set; looked at only with a good index) or a null out (get).
bool argCallRefused(const char *name, RtLightGroup *group, RtInt32 index, bool valueOk, bool setting) {
    // Faults are gathered instead of ending the check at the first one: a set call with a null
    // group and index 7 reports numbers 1 and 2, then returns true once.
    bool bad = false;
    if (!group) {
        groupDiagnostic(name, GROUP_NULL);
        bad = true;
    }
    const bool indexOk = index == 0 || index == 1;
    if (!indexOk) {
        groupDiagnostic(name, GROUP_BAD_INDEX);
        bad = true;
    }
    // For a set call the expected type depends on the index, so with a bad index the type says
    // nothing and is not reported. For a get call a null out is a fault at any index.
    if (!valueOk && (indexOk || !setting)) {
        groupDiagnostic(name, GROUP_BAD_VALUE);
        bad = true;
    }
    return bad;
}

bool isBlack(const RtDouble c[3]) { return c[0] == 0 && c[1] == 0 && c[2] == 0; }

// The colour counts as black only when all three components are exactly 0, so intensity 2 with
// colour (0, 0, 0.1) is on. A group without a light list is off whatever its intensity.
RtInt32 onOf(const RtLightGroup *g) { return g->lights && g->intensity != 0 && !isBlack(g->colour) ? 1 : 0; }

// Returns null when there is no free list or no record left. The record is zeroed first, so a new
// group has no lights, empty chains, no scale bits and is off; intensity 1 and white then make it
// neutral, in step with the multiplier of 1 and scale 0.
RtLightGroup *groupAllocate(ShLights &l) {
    if (!l.groupRecords) return nullptr;
    auto *g = static_cast<RtLightGroup *>(RiFreeListAllocate(l.groupRecords));
    if (!g) return nullptr;
    std::memset((void *)g, 0, sizeof *g);
    g->intensity = 1;
    for (int i = 0; i < 3; ++i) g->colour[i] = g->multiplier[i] = 1;
    // The number is used up even when the caller gives the group another id afterwards, and
    // freeing a group does not hand it back.
    g->id = l.nextGroupId++;
    return g;
}

// Releases the group's own light references before the record goes back to the free list. The
// lights in the chains are left alone, so aliases have to be destroyed before this call, as
// destroyCopiedGroup does.
void groupFree(ShLights &l, RtLightGroup *g) {
    RiShaderReferenceDestroy(g->lights, 0);
    g->lights = nullptr;
    if (l.groupRecords) RiFreeListDeallocate(l.groupRecords, g);
}

bool inChain(RtLight *chain, const RtLight *light) {
    for (RtLight *l = chain; l; l = l->groupLink)
        if (l == light) return true;
    return false;
}

// True when the light is a light of the current light list: it is sorted
// into a group's list of its own and must not be chained a second time.
bool isListLight(const ShLights &l, const RtLight *light) {
    // Reference lists are circular, and the walk starts at the node after the handle and ends with
    // the handle itself. A list of one node points to itself and is visited once. The other list
    // walks here work the same way.
    if (RtGenericReference *list = l.current) {
        RtGenericReference *n = list;
        do {
            n = n->next;
            auto *shader = static_cast<RtShader *>(n->datum);
            if (shader && RiLightAliasGetLight(shader) == light) return true;
        } while (n != list);
    }
    return false;
}

// True when the light is already an argument light of some group.
bool isArgumentLight(const ShLights &l, const RtLight *light) {
    // The default group is held outside the caller's group list, so its chain needs a search of
    // its own.
    if (l.defaultGroup && inChain(l.defaultGroup->argumentLights, light)) return true;
    if (RtGenericReference *groups = l.groups) {
        RtGenericReference *n = groups;
        do {
            n = n->next;
            auto *g = static_cast<RtLightGroup *>(n->datum);
            if (g && inChain(g->argumentLights, light)) return true;
        } while (n != groups);
    }
    return false;
}

// Collects the lights of the light shaders that shader takes as arguments.
// A light has one group link, so it joins one chain only: a light of the
// light list stays in its group's list, and an argument light shared by
// several lights (or groups) is chained once, where it was met first.
void collectArgumentLights(const ShLights &l, RtLightGroup *g, RtShader *shader) {
    RtBitfield flags = 0;
    // A shader whose flags cannot be read, or that lacks bit 0x10, is left without a look at its
    // arguments.
    if (RiShaderGetFlags(shader, 4, &flags) != 0 || !(flags & 0x10u)) return;
    const RtNat32 n = RiShaderGetArgCount(shader);
    for (RtNat32 i = 0; i < n; ++i) {
        RtData v{};
        if (RiShaderGetArgByIndex(shader, i, &v) != 0 || v.type != RI_TYPE_SHADER || !v.u.ptr) continue;
        auto *sub = static_cast<RtShader *>(v.u.ptr);
        RtLight *light = RiLightAliasGetLight(sub);
        // Both tests keep the single group link from being overwritten while it is in use. They
        // also end the recursion when shaders take each other as arguments: a light is chained
        // before its own arguments are visited, so meeting it again skips it.
        if (!light || isListLight(l, light) || isArgumentLight(l, light)) continue;
        light->shader = sub;
        // With a null group, RiLightIlluminatePoint neither tests an on word nor scales the colour
        // of an argument light.
        light->group = nullptr;
        light->groupLink = g->argumentLights;
        g->argumentLights = light;
        collectArgumentLights(l, g, sub);
    }
}

// Puts the light into the group's list for its model and type.
RtStatus sortLight(RtLightGroup *g, RtLight *light, RtShader *shader) {
    // Model and type together choose the chain for lights without a model; for the one-sample and
    // sample-list models the type is not looked at. A light that fits no chain is reported with
    // its shader and refused.
    RtLight **chain = nullptr;
    if (light->model == RI_LIGHT_MODEL_NONE && light->type == RI_LIGHT_TYPE_AMBIENT) chain = &g->ambient;
    else if (light->model == RI_LIGHT_MODEL_NONE && light->type == RI_LIGHT_TYPE_MODEL1) chain = &g->model1Type16;
    else if (light->model == RI_LIGHT_MODEL_ONE_SAMPLE) chain = &g->oneSample;
    else if (light->model == RI_LIGHT_MODEL_SAMPLE_LIST) chain = &g->sampleList;
    if (!chain) {
        RtData arg{};
        arg.type = RI_TYPE_GENERICPTR;
        arg.u.ptr = shader;
        shDiagnostic(SH_REFUSED, DIAG_NOT_A_LIGHT, 1, &arg);
        return SH_REFUSED;
    }
    // The light goes in at the head, so a chain runs backwards: list lights A, B, C that fit the
    // same chain end up as C, B, A.
    light->groupLink = *chain;
    *chain = light;
    return 0;
}

// Drops the chain heads only. The links inside the lights stay and are overwritten when a light is
// chained again. The group's light references are not touched.
void clearLists(RtLightGroup *g) {
    g->ambient = g->model1Type16 = g->oneSample = g->sampleList = g->argumentLights = nullptr;
}

// Compares shader pointers, so a group claims a light only through the same shader object that
// stands in the light list.
bool holds(const RtLightGroup *g, const RtShader *shader) {
    if (RtGenericReference *list = g->lights) {
        RtGenericReference *n = list;
        do {
            n = n->next;
            if (n->datum == shader) return true;
        } while (n != list);
    }
    return false;
}

// ---- The groups of a thread's copy ---------------------------------------------------------

// Aliases of a chain, in the same order, pointing at group (argument lights
// keep no group).
RtLight *aliasChain(RtLight *chain, RtLightGroup *group, RtStatus *st) {
    // The tail pointer addresses the link to be filled next, first the head and then the last
    // alias's group link, which is what keeps the order without a second pass.
    RtLight *head = nullptr, **tail = &head;
    shLightForEachInChain(chain, [&](RtLight *light) {
        RtLight *alias = RiLightAliasCreate(light);
        // A failed alias is left out and noted in the status; the rest of the chain is still
        // copied.
        if (!alias) {
            *st |= SH_NO_MEMORY;
            return;
        }
        // The alias must name the copied group, because the on word and the multiplier are read
        // through the light's group pointer.
        if (alias->group) alias->group = group;
        *tail = alias;
        tail = &alias->groupLink;
    });
    return head;
}

RtLightGroup *copyWithAliases(ShLights &l, const RtLightGroup *from, RtStatus *st) {
    RtLightGroup *g = groupAllocate(l);
    if (!g) {
        *st |= SH_NO_MEMORY;
        return nullptr;
    }
    // The byte copy brings over intensity, colour, multiplier, scale and the on word, but also the
    // source's id and pointers. The new id is therefore saved and put back, and the pointers are
    // replaced below.
    const RtNat32 id = g->id;
    std::memcpy((void *)g, from, sizeof *g);
    g->id = id;
    g->lights = from->lights ? RiShaderReferenceCopy(from->lights, 0) : nullptr;
    if (from->lights && !g->lights) *st |= SH_NO_MEMORY;
    // The samples belong to the source group. With evaluated at 0 the copy computes its own for
    // its first point.
    g->visibleSamples = nullptr;
    g->evaluated = 0;
    g->ambient = aliasChain(from->ambient, g, st);
    g->model1Type16 = aliasChain(from->model1Type16, g, st);
    g->oneSample = aliasChain(from->oneSample, g, st);
    g->sampleList = aliasChain(from->sampleList, g, st);
    g->argumentLights = aliasChain(from->argumentLights, g, st);
    return g;
}

void destroyCopiedGroup(ShLights &l, RtLightGroup *g) {
    RtLight *const chains[5] = {g->ambient, g->model1Type16, g->oneSample, g->sampleList, g->argumentLights};
    // The chain walk reads the next link before it calls the function, which is why an alias may
    // be destroyed while its chain is being walked.
    for (RtLight *chain : chains) shLightForEachInChain(chain, [](RtLight *alias) { RiLightAliasDestroy(alias); });
    clearLists(g);
    groupFree(l, g);
}

} // namespace

// ---- Shared with the other sources of the part ---------------------------------------------------

RtStatus shLightGroupsRebuildActive(RtShadingState *s) {
    // Throws the old active list away and builds it anew, the default group first and then the
    // caller's groups in list order. It trusts the on words, so they must be up to date before the
    // call. A group whose reference cannot be made is missing from the list, and the status says
    // so.
    ShLights &l = s->lights;
    RiGenericReferenceDestroy(l.active, nullptr);
    l.active = nullptr;
    RtStatus st = 0;
    auto add = [&](RtLightGroup *g) {
        if (!g->on) return;
        RtGenericReference *r = RiGenericReferenceCreate(g);
        if (!r) {
            st |= SH_NO_MEMORY;
            return;
        }
        l.active = RiGenericReferenceAppend(l.active, r);
    };
    if (l.defaultGroup) add(l.defaultGroup);
    if (RtGenericReference *list = l.groups) {
        RtGenericReference *n = list;
        do {
            n = n->next;
            if (n->datum) add(static_cast<RtLightGroup *>(n->datum));
        } while (n != list);
    }
    return st;
}

RtStatus shLightGroupsStart(RtShadingState *s) {
    ShLights &l = s->lights;
    // The counter is set before the default group is allocated, so that group takes id 1 and the
    // first group a caller creates takes 2.
    l.nextGroupId = 1;
    l.groups = l.active = nullptr;
    l.groupRecords = RiFreeListCreate(SH_FREELIST_LIGHT_GROUPS, sizeof(RtLightGroup));
    if (!l.groupRecords) return SH_NO_MEMORY;
    l.defaultGroup = groupAllocate(l);
    return l.defaultGroup ? 0 : SH_NO_MEMORY;
}

RtStatus shLightGroupsTerminate(RtShadingState *s) {
    ShLights &l = s->lights;
    RtStatus st = RiGenericReferenceDestroy(l.active, nullptr);
    // The default group goes back before its free list is destroyed. The caller's group list is
    // just forgotten further down, since its nodes belong to the caller.
    if (l.defaultGroup) groupFree(l, l.defaultGroup);
    if (l.groupRecords) st |= RiFreeListDestroy(l.groupRecords);
    l.active = l.groups = nullptr;
    l.defaultGroup = nullptr;
    l.groupRecords = nullptr;
    return st;
}

RtStatus shLightGroupsCopy(RtShadingState *copy, const RtShadingState *original) {
    ShLights &l = copy->lights;
    const ShLights &o = original->lights;
    l.groupRecords = RiFreeListCreate(SH_FREELIST_LIGHT_GROUPS, sizeof(RtLightGroup));
    if (!l.groupRecords) return SH_NO_MEMORY;
    // Set only once the free list exists. shLightGroupsFree does nothing without this word, so a
    // copy that got no free list is not torn down as an owner.
    l.ownsGroups = 1;
    RtStatus st = 0;
    if (o.defaultGroup) l.defaultGroup = copyWithAliases(l, o.defaultGroup, &st);
    if (RtGenericReference *list = o.groups) {
        RtGenericReference *n = list;
        do {
            n = n->next;
            RtLightGroup *g = n->datum ? copyWithAliases(l, static_cast<RtLightGroup *>(n->datum), &st) : nullptr;
            // In a do-while loop, continue jumps to the condition, so the walk still ends at the
            // list's handle. A null entry of the source gets a null entry in the copy, but a group
            // that could not be copied gets none.
            if (n->datum && !g) continue;
            RtGenericReference *r = RiGenericReferenceCreate(g);
            if (!r) {
                // Without a node the group could not be found by shLightGroupsFree, so it is
                // destroyed on the spot.
                if (g) destroyCopiedGroup(l, g);
                st |= SH_NO_MEMORY;
                continue;
            }
            l.groups = RiGenericReferenceAppend(l.groups, r);
        } while (n != list);
    }
    st |= shLightGroupsRebuildActive(copy);
    return st;
}

RtStatus shLightGroupsFree(RtShadingState *copy) {
    ShLights &l = copy->lights;
    if (!l.ownsGroups) return 0;
    // The active list refers to the groups destroyed below, so it goes first. The nodes of the
    // group list go after the walk that reads them, and the free list goes last, when the records
    // are back in it.
    RtStatus st = RiGenericReferenceDestroy(l.active, nullptr);
    l.active = nullptr;
    if (RtGenericReference *list = l.groups) {
        RtGenericReference *n = list;
        do {
            n = n->next;
            if (n->datum) destroyCopiedGroup(l, static_cast<RtLightGroup *>(n->datum));
        } while (n != list);
        st |= RiGenericReferenceDestroy(list, nullptr);
    }
    l.groups = nullptr;
    if (l.defaultGroup) destroyCopiedGroup(l, l.defaultGroup);
    l.defaultGroup = nullptr;
    if (l.groupRecords) st |= RiFreeListDestroy(l.groupRecords);
    l.groupRecords = nullptr;
    l.ownsGroups = 0;
    return st;
}

extern "C" {

// The new group is off and belongs to no list. It takes part in lighting after it has been given
// lights and set with RiLightGroupListSet.
RtLightGroup *RiLightGroupCreate(void) {
    RtShadingState *s = shState();
    return s ? groupAllocate(s->lights) : nullptr;
}

RtLightGroup *RiLightGroupCopy(RtLightGroup *group) {
    if (!group) {
        groupDiagnostic("RiLightGroupCopy", GROUP_NULL);
        return nullptr;
    }
    RtShadingState *s = shState();
    if (!s) return nullptr;
    RtLightGroup *g = groupAllocate(s->lights);
    if (!g) return nullptr;
    const RtNat32 id = g->id;
    std::memcpy((void *)g, group, sizeof *g);
    g->id = id;
    // The byte copy left the source's light list in the new group. Clearing it first keeps
    // groupFree from destroying that list when the copy below fails.
    g->lights = nullptr;
    if (group->lights) {
        g->lights = RiShaderReferenceCopy(group->lights, 0);
        if (!g->lights) {
            groupFree(s->lights, g);
            return nullptr;
        }
    }
    return g;
}

// Neither the group list nor the active list is updated, so a group still in one of them has to be
// taken out before it is destroyed.
RtStatus RiLightGroupDestroy(RtLightGroup *group) {
    if (!group) {
        groupDiagnostic("RiLightGroupDestroy", GROUP_NULL);
        return SH_REFUSED;
    }
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    groupFree(s->lights, group);
    return 0;
}

RtStatus RiLightGroupAddLights(RtLightGroup *group, RtGenericReference *lights) {
    if (!group) {
        groupDiagnostic("RiLightGroupAddLights", GROUP_NULL);
        return SH_REFUSED;
    }
    RtStatus st = 0;
    if (lights) {
        // A copy is appended, so the caller keeps its own list. Passing null instead of a list
        // empties the group, and the on word then becomes 0.
        RtGenericReference *copy = RiShaderReferenceCopy(lights, 0);
        if (copy) group->lights = RiGenericReferenceAppend(group->lights, copy);
        else st = SH_NO_MEMORY;
    } else {
        RiShaderReferenceDestroy(group->lights, 0);
        group->lights = nullptr;
    }
    group->on = onOf(group);
    return st;
}

// The caller owns the returned copy, and changes to it do not reach the group. Null is also the
// answer for a group without lights, with no diagnostic.
RtGenericReference *RiLightGroupGetLights(RtLightGroup *group) {
    if (!group) {
        groupDiagnostic("RiLightGroupGetLights", GROUP_NULL);
        return nullptr;
    }
    return group->lights ? RiShaderReferenceCopy(group->lights, 0) : nullptr;
}

RtStatus RiLightGroupSetId(RtLightGroup *group, RtNat32 id) {
    if (!group) {
        groupDiagnostic("RiLightGroupSetId", GROUP_NULL);
        return SH_REFUSED;
    }
    // No check for duplicates is made and the counter does not move: with the counter at 5,
    // setting id 7 here means the third group created later gets 7 as well.
    group->id = id;
    return 0;
}

RtNat32 RiLightGroupGetId(RtLightGroup *group) {
    if (!group) {
        groupDiagnostic("RiLightGroupGetId", GROUP_NULL);
        return 0;
    }
    return group->id;
}

RtStatus RiLightGroupSetArg(RtLightGroup *group, RtInt32 index, const RtData *value) {
    const bool valueOk = value && value->type == (index == 0 ? RI_TYPE_FLOAT : RI_TYPE_COLOUR);
    if (argCallRefused("RiLightGroupSetArg", group, index, valueOk, true)) return SH_REFUSED;
    if (index == 0) {
        // Bit 2 of scale says that the intensity differs from 1, bit 1 that the colour differs
        // from white; a scale of 0 lets the lighting code skip the multiplication. Intensity 2
        // with colour (1, 0.5, 0) gives scale 3 and multiplier (2, 1, 0).
        if (value->u.d != group->intensity) {
            group->intensity = value->u.d;
            if (group->intensity != 1) group->scale |= 2u;
            else group->scale &= ~2u;
        }
    } else {
        const RtDouble *c = value->u.dv;
        if (c[0] != group->colour[0] || c[1] != group->colour[1] || c[2] != group->colour[2]) {
            std::memcpy(group->colour, c, sizeof group->colour);
            if (c[0] != 1 || c[1] != 1 || c[2] != 1) group->scale |= 1u;
            else group->scale &= ~1u;
        }
    }
    for (int i = 0; i < 3; ++i) group->multiplier[i] = group->intensity * group->colour[i];
    const RtInt32 on = onOf(group);
    // The active list depends on the on words alone. Going from intensity 3 to 5 keeps it, while 3
    // to 0 on a lit group turns the group off and needs a rebuild.
    if (on == group->on) return 0;
    group->on = on;
    RtShadingState *s = shState();
    return s ? shLightGroupsRebuildActive(s) : 0;
}

RtStatus RiLightGroupGetArg(RtLightGroup *group, RtInt32 index, RtData *value) {
    if (argCallRefused("RiLightGroupGetArg", group, index, value != nullptr, false)) return SH_REFUSED;
    *value = RtData{};
    if (index == 0) {
        value->type = RI_TYPE_FLOAT;
        value->u.d = group->intensity;
    } else {
        value->type = RI_TYPE_COLOUR;
        std::memcpy(value->u.dv, group->colour, sizeof group->colour);
    }
    return 0;
}

RtStatus RiLightGroupListSet(RtGenericReference *groups) {
    RtShadingState *s = shState();
    if (!s || !s->lights.started) return RI_NOT_STARTED;
    ShLights &l = s->lights;
    RtStatus st = 0;
    // 1. The lists start empty.
    l.groups = groups;
    RtLightGroup *def = l.defaultGroup;
    if (def) {
        // The default group's references are made afresh on each call, whereas the caller's groups
        // keep theirs, because those say which lights they claim.
        RiShaderReferenceDestroy(def->lights, 0);
        def->lights = nullptr;
        clearLists(def);
    }
    if (groups) {
        RtGenericReference *n = groups;
        do {
            n = n->next;
            // Heads are cleared in all groups before the first light is sorted. isArgumentLight
            // searches these chains, and leftovers would make it pass over argument lights that
            // need chaining.
            if (n->datum) clearLists(static_cast<RtLightGroup *>(n->datum));
        } while (n != groups);
    }
    // 2, 3. Every light goes to the first group naming its shader, else to
    // the default group.
    if (RtGenericReference *lights = l.current) {
        RtGenericReference *n = lights;
        do {
            n = n->next;
            auto *shader = static_cast<RtShader *>(n->datum);
            RtLight *light = shader ? RiLightAliasGetLight(shader) : nullptr;
            if (!light) continue;
            light->group = nullptr;
            RtLightGroup *owner = nullptr;
            if (groups) {
                RtGenericReference *g = groups;
                do {
                    g = g->next;
                    auto *group = static_cast<RtLightGroup *>(g->datum);
                    // The inner loop stops at the first match, so when two groups name the same
                    // shader the earlier one in the list gets the light.
                    if (group && holds(group, shader)) owner = group;
                } while (!owner && g != groups);
            }
            if (!owner) {
                if (!def) continue;
                // The default group needs a reference for each light it takes in, since onOf
                // treats a group without a light list as off.
                RtGenericReference *r = RiShaderReferenceCreate(shader);
                if (!r) {
                    st |= SH_NO_MEMORY;
                    continue;
                }
                def->lights = RiGenericReferenceAppend(def->lights, r);
                owner = def;
            }
            light->group = owner;
            collectArgumentLights(l, owner, shader);
            st |= sortLight(owner, light, shader);
        } while (n != lights);
    }
    // 4, 5. The default group's on word and the active list.
    if (def) def->on = onOf(def);
    // Runs after the default group's on word has been computed, because the rebuild reads it.
    st |= shLightGroupsRebuildActive(s);
    return st;
}

RtGenericReference *RiLightGroupListGet(void) {
    RtShadingState *s = shState();
    // This is the state's own list, not a copy. Handing it back to RiLightGroupListSet sorts the
    // lights again, as RiLightListSet does after a change of lights.
    return s ? s->lights.groups : nullptr;
}

RtStatus RiLightGroupReferenceDestroy(RtGenericReference *list, RtInt32 destroyGroups) {
    RtShadingState *s = shState();
    if (!list) return 0;
    // Groups are freed in a walk of their own, while the nodes still exist. Without a state there
    // is no free list to return them to, so the nodes alone are destroyed.
    if (destroyGroups && s) {
        RtGenericReference *n = list;
        do {
            n = n->next;
            if (n->datum) groupFree(s->lights, static_cast<RtLightGroup *>(n->datum));
        } while (n != list);
    }
    RtStatus st = RiGenericReferenceDestroy(list, nullptr);
    // The active list refers to groups of the list just destroyed, so it goes too, the default
    // group's entry included, and stays empty until the next rebuild. The destroyed pointer is
    // compared but not followed.
    if (s && list == s->lights.groups) {
        st |= RiGenericReferenceDestroy(s->lights.active, nullptr);
        s->lights.active = nullptr;
        s->lights.groups = nullptr;
    }
    return st;
}

RtGenericReference *RiLightGroupReferenceCopy(RtGenericReference *list, RtInt32 copyGroups) {
    if (!list) return nullptr;
    RtGenericReference *copy = RiGenericReferenceCopy(list, nullptr);
    if (!copy || !copyGroups) return copy;
    RtGenericReference *n = copy;
    do {
        n = n->next;
        // Each copy gets a new id and its own light references. A failed copy leaves a null entry,
        // which the list walks skip. With copyGroups 0 both lists name the same groups.
        if (n->datum) n->datum = RiLightGroupCopy(static_cast<RtLightGroup *>(n->datum));
    } while (n != copy);
    return copy;
}

RtGenericReference *RiLightGroupReferenceCreate(RtLightGroup *group) { return RiGenericReferenceCreate(group); }

RtGenericReference *RiLightGroupReferenceAppend(RtGenericReference *list, RtGenericReference *other) {
    return RiGenericReferenceAppend(list, other);
}

RtGenericReference *RiLightGroupReferenceRemove(RtGenericReference *list, RtGenericReference **removed) {
    return RiGenericReferenceRemove(list, removed);
}

} // extern "C"
