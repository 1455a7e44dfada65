// Entity search: a path or a name pattern walked below a base entity, with
// wildcards, masks, an acceptance callback, a depth and a limit.
#include <memory>
#include <string>
#include <vector>

#include "risesman/core/smfiles.h"
#include "risesman/tree/smfind.h"
#include "risesman/core/smint.h"
#include "risesman/tree/smmask.h"
#include "risesman/core/smstr.h"
#include "risesman/tree/smvars.h"
#include "risesman/scene/smarch.h"

namespace {

// Finds entities by walking depth first from a base entity. RiEntityFindBody splits the path into
// components, chooses between following them level by level and testing one pattern at every
// level, and fills a Search that the whole recursion shares. For each entity, walk tests the name,
// then the mask and callback, records a hit, and asks descendable whether to list the children.
// The steps must be complete before walk starts, since it indexes them without a check for an
// empty list.
bool referenceLike(const RtEntity *e) {
    return !smEntityGone(e) && e->body->entityClass && e->body->entityClass->callbacks[RI_ENTITY_CB_RESOLVE];
}

// A text of the current encoding as code points (through UTF-8).
std::u32string points(const void *text) {
    // Names are compared as code points so that "?" consumes one whole character, however many
    // bytes it takes in UTF-8.
    std::u32string out;
    const auto *p = (const unsigned char *)RiGStringConvert(text, RI_GSTRING_CURRENT, RI_GSTRING_UTF8);
    if (!p) return out;
    while (*p) {
        char32_t c = *p;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // Keeps the payload bits of the lead byte: for C3 A9, C3 & 1F gives 3, and the loop below
        // makes (3 << 6) | 29 = E9 (hex).
        if (extra) c &= (0x3Fu >> extra);
        ++p;
        // Stops at the first byte that is no continuation, the terminating zero included, so a
        // cut-off sequence cannot run past the end of the text.
        for (; extra > 0 && (*p & 0xC0) == 0x80; --extra, ++p) c = (c << 6) | (*p & 0x3Fu);
        out.push_back(c);
    }
    return out;
}

// "*" any run, "?" any one character, a backslash makes the next literal.
bool wildMatch(const std::u32string &pattern, size_t pi, const std::u32string &name, size_t ni) {
    while (pi < pattern.size()) {
        const char32_t c = pattern[pi];
        if (c == U'*') {
            while (pi < pattern.size() && pattern[pi] == U'*') ++pi;
            if (pi == pattern.size()) return true;
            // k runs up to and including name.size(), so the star may take nothing or all the
            // rest. For "a*b" against "acb" it fails at k = 1 and matches at k = 2.
            for (size_t k = ni; k <= name.size(); ++k)
                if (wildMatch(pattern, pi, name, k)) return true;
            return false;
        }
        if (ni >= name.size()) return false;
        if (c == U'?') {
            ++pi;
            ++ni;
            continue;
        }
        char32_t literal = c;
        // A backslash that ends the pattern has nothing to escape and stands for itself.
        if (c == U'\\' && pi + 1 < pattern.size()) literal = pattern[++pi];
        if (name[ni] != literal) return false;
        ++pi;
        ++ni;
    }
    // The pattern must cover the whole name; leftover characters are a mismatch.
    return ni == name.size();
}

struct Search {
    std::vector<std::u32string> steps; // path mode: the components; search: the pattern
    bool pathMode = false;
    RtEntityMask mask = RI_ENTITY_MASK_ALL;
    RtEntityFindFunc callback = nullptr;
    RtNat32 flags = 0;
    // Zero or less means no limit; path mode does not consult it.
    RtInt32 limit = 0;
    bool restricted = false;
    RtEntity *root = nullptr; // the archive root the search keeps to, or the value 1
    RtInt32 count = 0;
    RtEntityRef **list = nullptr;
};

bool nameMatches(RtEntity *e, const std::u32string &pattern, RtNat32 flags) {
    const void *name = (flags & RI_FIND_AS_STORED) ? e->name : RiEntityNameGetText(e->name, nullptr);
    if (!name) return false;
    const std::u32string text = points(name);
    if (flags & RI_FIND_EXACT) return text == pattern;
    return wildMatch(pattern, 0, text, 0);
}

// The mask is tested first, so the callback sees just the entities that pass it; a nonzero answer
// accepts.
bool accepted(Search &s, RtEntity *e) {
    if (s.mask != RI_ENTITY_MASK_ALL && !RiEntityMaskMatch(e, s.mask)) return false;
    return !s.callback || s.callback(e, s.mask, e->body->instance) != 0;
}

// Hits are prepended, so the list runs from last found to first. The count rises even if no node
// was made, so callers must check the list as well.
void found(Search &s, RtEntity *e) {
    ++s.count;
    if (s.list) {
        RtEntityRef *node = RiEntityRefPrependBody(*s.list, e);
        if (node) *s.list = node;
    }
}

RtEntity *topOf(RtEntity *e) {
    while (!smEntityGone(e->parent)) e = e->parent;
    return e;
}

bool descendable(Search &s, RtEntity *e) {
    if (smEntityGone(e)) return false;
    RtEntity *r = e;
    const bool archive = e->body->entityClass->type == 5;
    // A restricted search enters an archive only if it resolves to an entity under the same top as
    // the search root.
    if (archive && s.restricted) {
        RtEntity *resolved = RiEntityResolveFull(e);
        if (smEntityGone(resolved) || topOf(resolved) != s.root) return false;
    }
    if (referenceLike(e)) {
        if (!archive && !(s.flags & RI_FIND_THROUGH_REFERENCES)) return false;
        // A class with its own children callback is listed directly; otherwise the resolved entity
        // decides whether there is anything to list.
        if (!e->body->entityClass->callbacks[RI_ENTITY_CB_CHILDREN]) {
            r = RiEntityResolveFull(e);
            if (smEntityGone(r)) return false;
        }
    }
    RtEntityClass *c = r->body->entityClass;
    return c && c->callbacks[RI_ENTITY_CB_CHILDREN] && r->body->instance;
}

// Answers true when the whole walk stops.
bool walk(Search &s, RtEntity *p, size_t step, RtInt32 depth, RtNat32 flags) {
    if (smEntityGone(p)) return false;
    if (flags & RI_FIND_BASE_SKIPPED) {
        if (s.pathMode) {
            if (++step >= s.steps.size()) {
                found(s, p);
                return true;
            }
        }
    } else if (s.pathMode) {
        // A mismatch ends this branch alone; the caller goes on with the next sibling, which is
        // tested against the same step.
        if (!nameMatches(p, s.steps[step], flags)) return false;
        // The first entity to complete the path ends the walk, even when the mask or callback
        // turns it down.
        if (++step >= s.steps.size()) {
            if (accepted(s, p)) found(s, p);
            return true;
        }
    } else if (nameMatches(p, s.steps[0], flags) && accepted(s, p)) {
        found(s, p);
        if (s.limit > 0 && s.count >= s.limit) return true;
    }
    // Depth 1 marks the last level to be tested; 0 never reaches 1 and so leaves the walk
    // unbounded.
    if (depth == 1 || !descendable(s, p)) return false;
    RtEntityRef *children = nullptr;
    if (RiEntityGetChildrenBody(p, RI_ENTITY_MASK_ALL, flags & RI_FIND_CHILD_LIST_BITS, &children) < 0) {
        RiEntityRefDestroyBody(children);
        return false;
    }
    const RtInt32 below = depth > 1 ? depth - 1 : depth;
    bool stop = false;
    // The loop ends through stop rather than a return, so the child list is still released below.
    for (RtEntityRef *n = children; n && !stop; n = n->next)
        stop = walk(s, n->entity, step, below, flags & ~RI_FIND_BASE_SKIPPED);
    RiEntityRefDestroyBody(children);
    return stop;
}

} // namespace

extern "C" {

RtInt32 RiEntityNameMatch(RtEntity *entity, const void *pattern, RtNat32 flags) {
    if (smEntityGone(entity) || !pattern) return 0;
    // The pattern gets the same treatment nameMatches gives the entity's name, so both sides are
    // compared in one form.
    const void *text = (flags & RI_FIND_AS_STORED) ? pattern : RiEntityNameGetText(pattern, nullptr);
    return nameMatches(entity, points(text), flags) ? 1 : 0;
}

RtInt32 RiEntityFindBody(RtEntity *base, const void *path, RtEntityMask mask, RtEntityFindFunc callback,
                         RtInt32 depth, RtNat32 flags, RtInt32 limit, RtEntityRef **list) {
    Search s;
    s.pathMode = depth < 0;
    // The base counts as a level: depth 1 becomes 2, the base and its children, while 0 or less
    // becomes 0, unbounded.
    const RtInt32 levels = depth < 1 ? 0 : depth + 1;
    if (path && !(flags & RI_FIND_LITERAL)) {
        auto reader = std::make_unique<RtPathSteps>();
        if (RiPathStepsBegin(reader.get(), path, RiGStringStandard(1), RiGStringFromSystem("\"'")) != RI_OK)
            return -1;
        // Two or more leading separators put the base's (or an archive's) name first.
        void *first = RiPathStepsRoot(reader.get());
        const bool rooted = first != nullptr;
        if (first) s.steps.push_back(points(first));
        // The archive is looked up while the first step is still in the
        // reader's step buffer, which the next steps overwrite.
        if (!base && rooted) base = RiArchiveFind(first);
        while (void *step = RiPathStepsNext(reader.get())) s.steps.push_back(points(step));
        if (s.steps.empty()) return -1;
        if (!base) return -1;
        // The leading name has already served to pick the base, so walk consumes that step without
        // comparing it.
        if (rooted) flags |= RI_FIND_BASE_SKIPPED;
        // Several components force path mode whatever the depth; a single one with a negative
        // depth is refused.
        if (s.steps.size() > 1)
            s.pathMode = true;
        else if (s.pathMode)
            return -1;
    } else {
        if (!base) return -1;
        s.pathMode = false;
        // The text stays one undivided pattern, separators included; a null path matches every
        // name.
        s.steps.push_back(path ? points(path) : std::u32string(U"*"));
    }
    if (smEntityGone(base)) return -1;
    if (!(flags & RI_FIND_NO_ROOT)) {
        s.restricted = true;
        s.root = RiEntityGetArchiveRoot(base, (flags & RI_FIND_THROUGH_REFERENCES) ? 1 : 0);
    }
    // With the mask replaced by "All", accepted skips the mask test, and the callback is handed
    // "All" too.
    if (mask == RI_ENTITY_MASK_ENTITIES) mask = RI_ENTITY_MASK_ALL;
    s.mask = mask;
    s.callback = callback;
    s.flags = flags;
    s.limit = limit;
    s.list = list;
    walk(s, base, 0, s.pathMode ? 0 : levels, flags);
    return s.count;
}

RtEntity *RiEntityFindFirst(RtEntity *base, const void *path) {
    if (!path || RiGStringCurrent()->isEmpty(path)) return nullptr;
    RtNat32 flags = 0x100000Eu;
    if (base) flags = 0x1000003u;
    RtEntityRef *list = nullptr;
    const RtInt32 n = RiEntityFindBody(base, path, RI_ENTITY_MASK_ALL, nullptr, -1, flags, 1, &list);
    // The entity is read before the list is destroyed; a result of -1 or 0 gives null.
    RtEntity *e = n > 0 && list ? list->entity : nullptr;
    RiEntityRefDestroyBody(list);
    return e;
}

} // extern "C"
