// Entity names: display texts of plain names and name ids, renaming with the
// notices that go with it, names made unique among siblings ("Light",
// "Light (2)", ...) and path texts.

#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "risesman/core/smint.h"
#include "risesman/tree/smvars.h"
#include "risesman/tree/smdirs.h"

namespace {

constexpr RtInt32 NAME_ID_BASE = 0x3000;
constexpr RtInt32 USER_RANGE = 0x5000;
constexpr RtInt32 NAME_ID_UNKNOWN = 0x3000;
constexpr RtInt32 PATH_CHARS = 2047;

const RtGStringFunctions *str() { return RiGStringCurrent(); }

// The three rotating display buffers. Their characters are as wide as any
// encoding's (four bytes at most).
alignas(8) char rotating[3][RI_NAME_TEXT_CHARS * 4];
RtInt32 rotatingNext;

void signatures() {
    RiSesmanMessageSignatureSet(116, "pss");
}

// The UTF-8 form of a text of the current encoding ("" when it cannot be had).
std::string utf8(const void *text) {
    if (!text) return std::string();
    const char *u = (const char *)RiGStringConvert(text, RI_GSTRING_CURRENT, RI_GSTRING_UTF8);
    return u ? std::string(u) : std::string();
}

// A new text of the current encoding from UTF-8; null when memory fails.
void *fromUtf8(const std::string &text) {
    const void *converted = RiGStringConvert(text.c_str(), RI_GSTRING_UTF8, RI_GSTRING_CURRENT);
    return converted ? str()->duplicate(converted) : nullptr;
}

// The number of a name ending in " (n)": n without a leading zero, the base
// before the blank; 0 and the name itself otherwise.
RtNat32 numberSuffix(const std::string &name, std::string *base) {
    if (base) *base = name;
    if (name.size() <= 4 || name.back() != ')') return 0;
    const size_t open = name.rfind(" (");
    if (open == std::string::npos) return 0;
    const std::string digits = name.substr(open + 2, name.size() - open - 3);
    if (digits.empty() || digits[0] == '0' || digits.size() > 9) return 0;
    for (char c : digits)
        if (c < '0' || c > '9') return 0;
    if (base) *base = name.substr(0, open);
    return (RtNat32)std::stoul(digits);
}

// Every child of the parent (hidden and excluded ones included).
std::vector<RtEntity *> childrenOf(RtEntity *parent) {
    std::vector<RtEntity *> out;
    RtEntityRef *list = nullptr;
    const RtNat32 bits = smState->tree.stateBits;
    smState->tree.stateBits |= RI_TREE_STATE_HIDDEN;
    RiEntityChildrenList(parent, RI_ENTITY_MASK_ALL, RI_CHILDREN_QUIET | RI_CHILDREN_HIDDEN, 0, &list);
    smState->tree.stateBits = bits;
    for (RtEntityRef *n = list; n; n = n->next)
        if (!smEntityGone(n->entity)) out.push_back(n->entity);
    RiEntityRefDestroyBody(list);
    return out;
}

std::string displayOf(RtEntity *e) { return utf8(RiEntityNameGetText(e->name, nullptr)); }

// Every locked entity below an entity hears of its new place or name.
void tellLockedBelow(RtEntity *e) {
    if (smEntityGone(e)) return;
    RtEntityClass *c = e->body->entityClass;
    if (!c || !c->callbacks[RI_ENTITY_CB_CHILDREN] || !e->body->instance) return;
    std::vector<RtEntity *> work = childrenOf(e), below;
    while (!work.empty()) {
        RtEntity *n = work.back();
        work.pop_back();
        below.push_back(n);
        for (RtEntity *c2 : childrenOf(n)) work.push_back(c2);
    }
    for (RtEntity *n : below)
        if (!smEntityGone(n) && RiEntityIsLocked(n)) RiReferencesNotifyTarget(n, RiEntityNameText(n), 123);
}

// The name becomes a copy of the text, without notices.
RtStatus takeOver(RtEntity *e, const void *name) {
    void *copy = str()->duplicate(name);
    if (!copy) return RI_ERR_NO_MEMORY;
    if (e->name) str()->free(e->name);
    e->name = copy;
    return RI_OK;
}

// Renames with the notices: message 116, the references, the locked
// entities below.
RtStatus renameTo(RtEntity *e, const void *name) {
    void *old = str()->duplicate(RiEntityNameText(e));
    const RtStatus status = takeOver(e, name);
    if (status != RI_OK) {
        if (old) str()->free(old);
        return status;
    }
    if (!(smState->tree.stateBits & RI_TREE_STATE_NO_MODIFY_NOTICES)) {
        signatures();
        void *now = str()->duplicate(RiEntityNameText(e));
        RiSesmanNotify(nullptr, 1, 116, nullptr, (void *)e, old ? old : (void *)RiGStringStandard(6),
                       now ? now : (void *)RiGStringStandard(6));
        if (now) str()->free(now);
    }
    if (old) str()->free(old);
    if (RiEntityIsLocked(e)) RiReferencesNotifyTarget(e, RiEntityNameText(e), 116);
    tellLockedBelow(e);
    return RI_OK;
}

// A one-character text of the current encoding.
void *character(RtInt32 c) {
    void *text = str()->allocate(2);
    if (text) str()->put(text, c);
    return text;
}

} // namespace

extern "C" {

const void *RiEntityNameGetText(const void *name, void *buffer) {
    if (!name) return RiGStringStandard(6);
    const void *catalogue = nullptr;
    const void *rest = nullptr;
    RtInt32 id = RiMessageNameIdParse(name, &catalogue, &rest);
    if (id <= 0 && !(id == 0 && catalogue)) return name;
    if ((uintptr_t)buffer <= 2) {
        buffer = rotating[rotatingNext];
        rotatingNext = (rotatingNext + 1) % 3;
    }
    const RtGStringFunctions *s = str();
    if (catalogue == RI_CATALOGUE_MAIN && id < USER_RANGE) id += NAME_ID_BASE;
    // A catalogue name parsed from the name id lives in a shared buffer.
    void *catalogueCopy = catalogue == RI_CATALOGUE_MAIN ? nullptr : s->duplicate(catalogue);
    const void *from = catalogue == RI_CATALOGUE_MAIN ? RI_CATALOGUE_MAIN : catalogueCopy;
    void *found = from ? RiMessageIdGetGStringBody(from, id, buffer) : nullptr;
    if (catalogueCopy) s->free(catalogueCopy);
    if (!found) {
        void *format = RiMessageIdGetGStringBody(RI_CATALOGUE_MAIN, NAME_ID_UNKNOWN, nullptr);
        // The catalogue's text is used only when it takes the one number.
        if (!format || !RiSesmanFormatFits(format, "u")) format = (void *)s->literal("Unknown entity name-ID (%u)");
        void *copy = s->duplicate(format);
        if (!copy || RiGStringFormat(buffer, RI_MESSAGE_TEXT_SIZE, copy, (unsigned)id) & RI_FAILED_BIT)
            s->copy(buffer, s->literal("?"));
        if (copy) s->free(copy);
    }
    if (rest) {
        // The trailing text, as much as fits.
        const RtInt32 have = s->length(buffer, nullptr);
        const RtInt32 more = s->length(rest, nullptr);
        if (have + more < RI_NAME_TEXT_CHARS) s->append(buffer, rest);
        else if (have < RI_NAME_TEXT_CHARS - 1) s->copyN(s->move(buffer, have), rest, RI_NAME_TEXT_CHARS - 1 - have);
    }
    return buffer;
}

const void *RiEntityNameText(RtEntity *e) {
    if (smEntityGone(e)) return nullptr;
    void *buffer = RiGStringWorkBuffer(8, RI_NAME_TEXT_CHARS);
    if (!buffer) return e->name ? e->name : RiGStringStandard(6);
    return RiEntityNameGetText(e->name, buffer);
}

} // extern "C"

namespace {

void *makeUnique(RtEntity *p, RtEntity *e, const void *name) {
    const bool ownParent = !smEntityGone(e) && e->parent == p;
    const std::string wanted = utf8(RiEntityNameGetText(name, nullptr));
    std::vector<RtEntity *> children = smEntityGone(p) ? std::vector<RtEntity *>() : childrenOf(p);
    // 1. A sibling (not the entity itself) of that display text.
    bool clash = false;
    for (RtEntity *c : children)
        if (c != e && displayOf(c) == wanted) clash = true;
    if (!clash) return str()->duplicate(name);
    // 2. The base and number.
    std::string base;
    const RtNat32 own = numberSuffix(wanted, &base);
    // 3. The numbered siblings of the base.
    bool any = false;
    bool entityNumbered = false;
    RtNat32 entityNumber = 0, largest = own;
    const std::string head = base + " (";
    for (RtEntity *c : children) {
        const std::string text = displayOf(c);
        if (text.size() < head.size() + 1 || text.compare(0, head.size(), head) != 0 || text.back() != ')') continue;
        any = true;
        std::string ignored;
        const RtNat32 n = numberSuffix(text, &ignored);
        if (c == e && ownParent) {
            entityNumbered = n != 0;
            entityNumber = n;
            continue;
        }
        if (n > largest) largest = n;
    }
    if (!any) return fromUtf8(wanted + " (2)");
    // 4. The entity keeps its own number among its siblings; otherwise one
    // more than the largest.
    RtNat32 k = entityNumbered ? entityNumber : largest + 1;
    if (k < 2) k = 2;
    return fromUtf8(base + " (" + std::to_string(k) + ")");
}

// The rename; *made holds the unique name while it is in hand, for the
// caller to free when memory runs out part way.
RtStatus renameEntity(RtEntity *e, RtEntity *p, const void *n, void **made) {
    const RtGStringFunctions *s = str();
    auto displayEquals = [&](const void *a) { return displayOf(e) == utf8(RiEntityNameGetText(a, nullptr)); };
    auto sameAsName = [&](const void *a) {
        return (e->name && s->equal(a, e->name)) || displayOf(e) == utf8(a);
    };
    if (!p || p == e->parent) {
        if (sameAsName(n)) return RI_OK;
        if (displayEquals(n)) return takeOver(e, n);
        if (!p) return renameTo(e, n);
        void *r = RiEntityNameMakeUnique(p, e, n);
        if (!r) return RI_ERR_NO_MEMORY;
        *made = r;
        RtStatus status = RI_OK;
        if (sameAsName(r)) status = RI_OK;
        else if (displayEquals(r)) status = takeOver(e, r);
        else status = renameTo(e, r);
        *made = nullptr;
        s->free(r);
        return status;
    }
    // Attached under a new parent.
    void *r = RiEntityNameMakeUnique(p, e, n);
    if (!r) return RI_ERR_NO_MEMORY;
    *made = r;
    RtStatus status = RI_OK;
    if (!displayEquals(r)) {
        status = renameTo(e, r);
    } else {
        if (!sameAsName(r)) status = takeOver(e, r);
        if (status == RI_OK) {
            if (RiEntityIsLocked(e)) RiReferencesNotifyTarget(e, RiEntityNameText(e), 123);
            tellLockedBelow(e);
        }
    }
    *made = nullptr;
    s->free(r);
    return status;
}

} // namespace

extern "C" {

// The names' working texts and sibling lists are C++ containers: memory
// running out there answers null (no name could be made) or the memory
// status, and frees what was made.
void *RiEntityNameMakeUnique(RtEntity *p, RtEntity *e, const void *name) {
    if (!name) return nullptr;
    try {
        return makeUnique(p, e, name);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

RtStatus RiEntityRename(RtEntity *e, RtEntity *p, const void *n) {
    if (smEntityGone(e) || !n || RiEntityIsDestroyed(p)) return RI_ERR_BAD_ARG;
    void *made = nullptr;
    try {
        return renameEntity(e, p, n, &made);
    } catch (const std::bad_alloc &) {
        if (made) str()->free(made);
        return RI_ERR_NO_MEMORY;
    }
}

const void *RiEntityPathText(RtEntity *e) {
    if (smEntityGone(e)) return nullptr;
    const RtGStringFunctions *s = str();
    const RtInt32 separator = s->get(RiGStringStandard(1));
    const RtInt32 quote = s->get(RiGStringStandard(3));
    void *sep = character(separator);
    void *q = character(quote);
    if (!sep || !q) {
        if (sep) s->free(sep);
        if (q) s->free(q);
        return nullptr;
    }
    std::vector<RtEntity *> chain;
    for (RtEntity *a = e; !smEntityGone(a); a = a->parent) chain.push_back(a);
    RtEntity *top = chain.back();
    const bool archive = RiEntityGetArchiveRoot(top, 0) == top;
    // The whole text first, in a buffer of its own; then its last characters.
    RtInt32 total = 2;
    std::vector<const void *> parts;
    std::vector<void *> copies;
    for (size_t i = chain.size(); i-- > 0;) {
        void *name = s->duplicate(RiEntityNameGetText(chain[i]->name, nullptr));
        if (!name) continue;
        copies.push_back(name);
        total += s->length(name, nullptr) + 3;
    }
    void *whole = s->allocate(total + 1);
    if (whole) {
        if (archive) s->append(whole, sep);
        for (size_t i = 0; i < copies.size(); ++i) {
            if (i > 0 || archive) s->append(whole, sep);
            void *inside = nullptr;
            const bool quoted = s->find(copies[i], separator, &inside) >= 0 && inside;
            if (quoted) s->append(whole, q);
            s->append(whole, copies[i]);
            if (quoted) s->append(whole, q);
        }
    }
    for (void *c : copies) s->free(c);
    s->free(sep);
    s->free(q);
    if (!whole) return nullptr;
    void *buffer = RiGStringWorkBuffer(7, 4096);
    if (buffer) {
        const RtInt32 length = s->length(whole, nullptr);
        const void *from = length > PATH_CHARS ? s->move(whole, length - PATH_CHARS) : whole;
        s->copy(buffer, from);
    }
    s->free(whole);
    return buffer;
}

} // extern "C"
